// tulva serve's pages, called as the server calls them, on a book whose
// payee holds control characters and markup: the program refuses to store
// such a payee, so the library stores it, and each page shows it as text.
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

}  // namespace
