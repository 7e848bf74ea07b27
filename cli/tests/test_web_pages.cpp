// tulva serve's pages, called as the server calls them: on a book whose
// payee holds control characters and markup (the program refuses to store
// such a payee, so the library stores it), each page shows it as text; the
// pages kept against the book's change counter, and the cache's bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common.h"
#include "pages.h"
#include "run_program.h"

namespace {

using namespace tulvacli;
using tulvatest::Sandbox;

TEST(WebPages, AStoredControlCharacterInAPayeeShowsAsText) {
    Sandbox box;
    ASSERT_EQ(box.tulva({"init"}).code, 0);
    ASSERT_EQ(box.tulva({"add-account", "Ann", "Checking"}).code, 0);
    ASSERT_EQ(box.tulva({"add", "Ann:Checking", "2025-01-02", "-5", "--payee", "Kiosk"}).code, 0);
    const char payee[] = "bell\x07ring\x1b[31m<b>red</b>\x7f";
    ASSERT_NE(box.tulva({"add", "Ann:Checking", "2025-01-03", "-1", "--payee", payee}).code, 0);

    Book book(Context{box.bookDir().string()}, Book::Mode::Change);
    std::optional<ACC_INFO> stored = findEntry(book, 1);
    ASSERT_TRUE(stored);
    ACC_INFO edited = *stored;
    std::memset(edited.Payee, 0, sizeof edited.Payee);
    std::memcpy(edited.Payee, payee, sizeof payee);
    ASSERT_EQ(DBUpdateAccountInfo(&*stored, &edited, nullptr), TULVA_OK);

    const std::string shownAsText = "bell\\x07ring\\x1b[31m&lt;b&gt;red&lt;/b&gt;\\x7f";
    web::SessionView session{"token", "", false};
    struct Page {
        const char *what;
        web::Reply reply;
    };
    const Page pages[] = {
        {"register", web::registerPage(book, {{"id", "1"}}, session)},
        {"searched register", web::registerPage(book, {{"id", "1"}, {"payee", "bell"}}, session)},
        {"entry", web::entryPage(book, {{"n", "1"}}, session)},
    };
    for (const Page &p : pages) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(p.reply.status, 200);
        EXPECT_NE(p.reply.body.find(shownAsText), std::string::npos) << p.reply.body;
        for (char c : {'\x07', '\x1b', '\x7f'}) EXPECT_EQ(p.reply.body.find(c), std::string::npos);
        EXPECT_EQ(p.reply.body.find("<b>red"), std::string::npos);
    }
}

TEST(WebPages, AKeptPageIsUsedUntilAnotherProcessChangesTheBook) {
    Sandbox box;
    ASSERT_EQ(box.tulva({"init"}).code, 0);
    ASSERT_EQ(box.tulva({"add-account", "Ann", "Checking", "--opening", "10", "--on", "2025-01-01"}).code, 0);
    Book book(Context{box.bookDir().string()}, Book::Mode::Change);
    web::SessionView session{"token", "", false};
    const std::size_t before = web::pageCache().size();
    const std::string first = web::accountsPage(book, {}, session).body;
    EXPECT_EQ(web::pageCache().size(), before + 1);
    std::optional<uint64_t> version = web::bookVersion();
    ASSERT_TRUE(version);
    EXPECT_EQ(web::accountsPage(book, {}, session).body, first);

    // A command beside the server: the counter moves, the page is made again.
    ASSERT_EQ(box.tulva({"add", "Ann:Checking", "2025-01-02", "-2345.67", "--payee", "Beside"}).code, 0);
    std::optional<uint64_t> moved = web::bookVersion();
    ASSERT_TRUE(moved);
    EXPECT_NE(*moved, *version);
    const std::string second = web::accountsPage(book, {}, session).body;
    EXPECT_EQ(first.find("-2,335.67"), std::string::npos);
    EXPECT_NE(second.find("-2,335.67"), std::string::npos);
}

TEST(WebPages, TheCacheKeepsTheRecentlyUsedWithinItsBound) {
    web::PageCache cache(3 * (128 + 1 + 1000));  // three results of 1000 bytes under one-letter keys
    auto kept = [](char c) { return std::make_shared<const web::Kept>(web::Kept{200, "", std::string(1000, c), ""}); };
    cache.put("a", 1, kept('a'));
    cache.put("b", 1, kept('b'));
    cache.put("c", 1, kept('c'));
    ASSERT_TRUE(cache.find("a", 1));  // a is now the most recently used
    cache.put("d", 1, kept('d'));     // so b goes
    struct Case {
        const char *key;
        uint64_t version;
        bool found;
    };
    for (const Case &c : {Case{"b", 1, false}, Case{"a", 1, true}, Case{"c", 1, true}, Case{"d", 1, true},
                          Case{"c", 2, false}, Case{"c", 1, false}}) {
        SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.version));
        EXPECT_EQ(cache.find(c.key, c.version) != nullptr, c.found);
    }
    EXPECT_LE(cache.used(), 3 * (128 + 1 + 1000));
    cache.put("huge", 1, std::make_shared<const web::Kept>(web::Kept{200, "", std::string(10000, 'x'), ""}));
    EXPECT_FALSE(cache.find("huge", 1));  // larger than the bound: not kept
}

}  // namespace
