// tulva check and tulva repair as a user runs them: their output, their exit
// codes, the backup the repair makes first, and what each leaves unchanged.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "run_program.h"

namespace fs = std::filesystem;
using tulvatest::Result;
using tulvatest::Sandbox;

namespace {

using Files = std::map<std::string, std::string>;

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const fs::path &p, const std::string &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every file of one directory, by name.
Files filesOf(const fs::path &dir) {
    Files out;
    for (const auto &e : fs::directory_iterator(dir)) out[e.path().filename().string()] = slurp(e.path());
    return out;
}

// The files of a book that hold its data: the change counter moves with
// every change, and a journal that covers nothing is left behind empty.
Files bookDataOf(const fs::path &dir) {
    Files out = filesOf(dir);
    out.erase("ZemDB.chg");
    out.erase("ZemDB.jnl");
    return out;
}

std::vector<fs::path> backups(const Sandbox &box) {
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(box.bookDir()))
        if (e.path().filename().string().starts_with("KORVEL-backup-")) out.push_back(e.path());
    return out;
}

// A book of one account with two entries, the first on 03-01-1996.
fs::path makeBook(const Sandbox &box) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"init"}, {"add-account", "Ann", "Cash", "--opening", "100", "--on", "3/1/96"},
          {"add", "Ann:Cash", "3/5/96", "-20", "--payee", "Market"}}) {
        Result r = box.tulva(args);
        EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
    }
    return box.bookDir() / "KORVEL";
}

// Position of the record of the n-th entry (from 0) of the record-number
// index.
uint32_t entryAt(const fs::path &book, std::size_t n) {
    std::string idx = slurp(book / "AccInfo.idx");
    uint32_t pos = 0;
    if (idx.size() >= 8 * n + 4) std::memcpy(&pos, idx.data() + 8 * n, 4);
    return pos;
}

uint32_t firstEntryAt(const fs::path &book) { return entryAt(book, 0); }

std::size_t linesStartingWith(const std::string &out, const std::string &start) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        n += out.compare(at, start.size(), start) == 0;
        at = end + 1;
    }
    return n;
}

void overwrite(const fs::path &file, std::size_t at, const void *bytes, std::size_t n) {
    std::string b = slurp(file);
    ASSERT_LE(at + n, b.size());
    std::memcpy(b.data() + at, bytes, n);
    spill(file, b);
}

TEST(CheckProgram, AHealthyBookChecksCleanAndRepairTouchesNothing) {
    Sandbox box;
    fs::path book = makeBook(box);
    Files before = filesOf(book);
    Result r = box.tulva({"check"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("is healthy"), std::string::npos) << r.out;
    r = box.tulva({"repair"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("nothing to repair"), std::string::npos) << r.out;
    EXPECT_TRUE(backups(box).empty());
    EXPECT_EQ(filesOf(book), before);
}

TEST(CheckProgram, RepairCopiesTheBookFirstThenMendsAndChecks) {
    Sandbox box;
    fs::path book = makeBook(box);
    spill(book / "AInfRefD.idx", slurp(book / "AInfRefD.idx") + "xyz");
    double off = 1.0;
    overwrite(book / "ZemDB.dat", firstEntryAt(book) + 120, &off, sizeof off);  // its running balance
    Files damaged = filesOf(book);

    Result r = box.tulva({"check"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("file-tail (repairable) KORVEL/AInfRefD.idx"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("running-balance (repairable) KORVEL/ZemDB.dat"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 findings in book/KORVEL: 2 the repair can mend, 0 need a person"), std::string::npos)
        << r.out;
    EXPECT_EQ(filesOf(book), damaged) << "the check changed the book";

    r = box.tulva({"repair"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("copied the book to book/KORVEL-backup-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mended running-balance"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 changes stored"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("is healthy"), std::string::npos) << r.out;
    auto copies = backups(box);
    ASSERT_EQ(copies.size(), 1u);
    Files wasData = damaged;
    wasData.erase("ZemDB.chg");
    wasData.erase("ZemDB.jnl");
    EXPECT_EQ(bookDataOf(copies[0] / "KORVEL"), wasData) << "the backup is not the book as it was";
    EXPECT_EQ((fs::status(copies[0]).permissions() & fs::perms::all), fs::perms::owner_all);
    EXPECT_EQ(box.tulva({"check"}).code, 0);

    // Without a backup, on another damaged book.
    spill(book / "AInfRefD.idx", slurp(book / "AInfRefD.idx") + "x");
    r = box.tulva({"repair", "--no-backup"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("copied"), std::string::npos) << r.out;
    EXPECT_EQ(backups(box).size(), 1u);
    EXPECT_EQ(box.tulva({"check"}).code, 0);
}

TEST(CheckProgram, WhatNeedsAPersonIsReportedAndLeftAsItIs) {
    Sandbox box;
    fs::path book = makeBook(box);
    // The same day number as 03-01-1996, but no calendar date.
    overwrite(book / "ZemDB.dat", firstEntryAt(book) + 98, "02-30-1996", 11);
    Files damaged = filesOf(book);

    Result r = box.tulva({"check"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("bad-date (needs a person)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("found \"02-30-1996\""), std::string::npos) << r.out;
    r = box.tulva({"repair"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("nothing to repair"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("need a person"), std::string::npos) << r.err;
    EXPECT_TRUE(backups(box).empty());
    EXPECT_EQ(filesOf(book), damaged);
    // The listings still work on it.
    EXPECT_EQ(box.korvel().code, 0);
    EXPECT_EQ(box.tulva({"register", "Ann:Cash"}).code, 0);
}

// Another process adds entries through the program while the repair first
// copies the book: each copy holds the one damage the repair then mends,
// and nothing torn by the writer.
TEST(CheckProgram, TheBackupBesideAWriterHoldsTheBookAsOneCallLeftIt) {
    Sandbox box;
    fs::path book = makeBook(box);
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        spill(book / "AccNum.idx", slurp(book / "AccNum.idx") + "x");  // which adding entries does not touch
        pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            for (int i = 0; i < 20; ++i)
                if (box.tulva({"add", "Ann:Cash", "3/6/96", "-1", "--payee", "Beside"}).code != 0) ::_exit(1);
            ::_exit(0);
        }
        Result r = box.tulva({"repair"});
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
        EXPECT_EQ(r.code, 0) << r.out << r.err;
    }
    auto copies = backups(box);
    ASSERT_EQ(copies.size(), static_cast<std::size_t>(kRounds));
    for (const fs::path &copy : copies) {
        Result r = tulvatest::runProgram(TULVA_PATH, {"-C", copy.string(), "check"}, box.root());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')).rfind("file-tail (repairable) KORVEL/AccNum.idx", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("1 finding in "), std::string::npos) << copy << ":\n" << r.out;
    }
    EXPECT_EQ(box.tulva({"check"}).code, 0);
}

// A payee that would clear the screen of whoever lists it: the check names
// it, and the repair blanks its control characters.
TEST(CheckProgram, ControlCharactersInAPayeeAreFoundAndBlanked) {
    Sandbox box;
    fs::path book = makeBook(box);
    const std::size_t payee = 159;  // of an entry's record
    overwrite(book / "ZemDB.dat", firstEntryAt(book) + payee, "\x1b[2Jx", 6);

    Result r = box.tulva({"check"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("record-text (repairable) KORVEL/ZemDB.dat"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "the check printed the escape itself";
    r = box.tulva({"repair", "--no-backup"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("is healthy"), std::string::npos) << r.out;
    std::string data = slurp(book / "ZemDB.dat");
    EXPECT_EQ(data.substr(firstEntryAt(book) + payee, 6), std::string(" [2Jx\0", 6));
}

// A record-number index with thousands of copies of one entry: the first
// of them are printed one by one, then how many more there are, and the
// totals count them all.
TEST(CheckProgram, ManyFindingsOfAKindArePrintedUpToTheBoundThenCounted) {
    Sandbox box;
    fs::path book = makeBook(box);
    std::string idx = slurp(book / "AccInfo.idx");
    std::string first = idx.substr(0, 8);
    for (int i = 0; i < 1500; ++i) idx += first;
    spill(book / "AccInfo.idx", idx);

    Result r = box.tulva({"check"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(linesStartingWith(r.out, "entry-duplicate (repairable) KORVEL/AccInfo.idx entry "), 1000u);
    EXPECT_NE(r.out.find("\nentry-duplicate (repairable): 500 more findings of this kind, not listed one by one\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("1500 findings in book/KORVEL: 1500 the repair can mend, 0 need a person"), std::string::npos);

    r = box.tulva({"repair", "--no-backup"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(linesStartingWith(r.out, "mended entry-duplicate KORVEL/AccInfo.idx entry "), 1000u);
    EXPECT_NE(r.out.find("\nmended entry-duplicate: 500 more changes of this kind, not listed one by one\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("1500 changes stored"), std::string::npos);
    EXPECT_NE(r.out.find("is healthy"), std::string::npos);
    EXPECT_EQ(box.tulva({"check"}).code, 0);
}

// An amount that no cents can be counted of: the check names it for a
// person, and the repair leaves it as it is and says so.
TEST(CheckProgram, AnAmountBeyondTenToTheThirteenthIsForAPerson) {
    const std::size_t amount = 112;  // of an entry's record
    for (double v : {1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 2e13}) {
        SCOPED_TRACE(v);
        Sandbox box;
        fs::path book = makeBook(box);
        uint32_t market = entryAt(book, 1);
        overwrite(book / "ZemDB.dat", market + amount, &v, sizeof v);
        Files damaged = filesOf(book);

        Result r = box.tulva({"check"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("bad-amount (needs a person) KORVEL/ZemDB.dat position " + std::to_string(market) +
                             " record 2:"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("1 finding in book/KORVEL: 0 the repair can mend, 1 needs a person"), std::string::npos)
            << r.out;
        r = box.tulva({"repair"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("nothing to repair"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("bad-amount (needs a person)"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("need a person"), std::string::npos) << r.err;
        EXPECT_EQ(filesOf(book), damaged);
    }
}

TEST(CheckProgram, NoBookAndBadUsage) {
    Sandbox box;
    Result r = box.tulva({"check"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no book"), std::string::npos) << r.err;
    EXPECT_EQ(box.tulva({"repair"}).code, 1);
    EXPECT_FALSE(fs::exists(box.bookDir() / "KORVEL"));
    EXPECT_EQ(box.tulva({"check", "extra"}).code, 2);
    EXPECT_EQ(box.tulva({"repair", "--bogus"}).code, 2);
}

}  // namespace
