// A book that cannot be changed (a backup on read-only media, a copy of
// another user's): the programs list it as they list a writable book, and
// every change is refused with exit 1 and a message, leaving every byte.
// The copy is made unwritable for real: its files read-only and root's, the
// programs run as another user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace fs = std::filesystem;
using tulvatest::Result;
using tulvatest::Sandbox;

namespace {

std::string joined(const std::vector<std::string> &args) {
    std::string s;
    for (const std::string &a : args) s += (s.empty() ? "" : " ") + ("'" + a + "'");
    return s;
}

void setModes(const fs::path &bookDir, fs::perms files, fs::perms dirs) {
    for (const auto &e : fs::recursive_directory_iterator(bookDir))
        fs::permissions(e.path(), e.is_directory() ? dirs : files);
    fs::permissions(bookDir, dirs);
}

class ReadOnlyBook : public ::testing::Test {
protected:
    void SetUp() override {
        // The sample book, made by the sample program in the book's directory.
        Result made = tulvatest::runProgram(HOUSEHOLD_PATH, {}, box_.bookDir());
        ASSERT_EQ(made.code, 0) << made.err;
        // The other user must reach the programs and the book: copies of the
        // programs beside it, every directory on the way open to all.
        fs::create_directory(bin());
        for (const char *program : {TULVA_PATH, KORVEL_PATH})
            fs::copy_file(program, bin() / fs::path(program).filename());
        fs::permissions(box_.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        std::ofstream(box_.root() / "bank.qif") << "!Type:Bank\nD3/14'96\nT-12.00\nPNewsagent\n^\n";
    }
    void TearDown() override {
        // Writable again, so that the sandbox can go.
        setModes(box_.bookDir(), fs::perms::owner_read | fs::perms::owner_write, fs::perms::owner_all);
    }

    fs::path bin() const { return box_.root() / "bin"; }
    void makeReadOnly() const {
        const auto r = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
        const auto x = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        setModes(box_.bookDir(), r, r | x);
    }
    // tulva -C book ARGS as the other user (root's own writes are not refused).
    Result tulvaAsOther(const std::vector<std::string> &args) const {
        std::vector<std::string> all{"-C", "book"};
        all.insert(all.end(), args.begin(), args.end());
        return tulvatest::runProgramAsOther((bin() / "tulva").string(), all, box_.root());
    }
    Result korvelAsOther() const {
        return tulvatest::runProgramAsOther((bin() / "korvel").string(), {}, box_.bookDir());
    }

    Sandbox box_;
};

TEST_F(ReadOnlyBook, ListsAsAWritableBookDoes) {
    const std::vector<std::vector<std::string>> reads = {
        {"accounts"},
        {"accounts", "--holder", "Mikko"},
        {"register", "Anna:Checking"},
        {"register", "Cash", "--csv"},
        {"categories", "--full"},
        {"find", "a"},
        {"export", "--format", "hledger"},
        {"export", "--format", "qif"},
        {"check"},
        {"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking", "--dry-run"},
    };
    std::vector<Result> writable;
    for (const auto &args : reads) writable.push_back(box_.tulva(args));
    const Result korvel = box_.korvel();
    ASSERT_EQ(korvel.code, 0);
    ASSERT_NE(korvel.out, "");

    makeReadOnly();
    const auto before = box_.snapshot();
    for (std::size_t i = 0; i < reads.size(); ++i) {
        ASSERT_EQ(writable[i].code, 0) << joined(reads[i]) << "\n" << writable[i].err;
        Result r = tulvaAsOther(reads[i]);
        EXPECT_EQ(r.code, 0) << joined(reads[i]) << "\n" << r.err;
        EXPECT_EQ(r.out, writable[i].out) << joined(reads[i]);
        EXPECT_EQ(r.err, writable[i].err) << joined(reads[i]);
    }
    Result listing = korvelAsOther();
    EXPECT_EQ(listing.code, 0) << listing.err;
    EXPECT_EQ(listing.out, korvel.out);
    EXPECT_TRUE(box_.snapshot() == before) << "a listing changed the book";
}

TEST_F(ReadOnlyBook, EveryChangeIsRefusedAndChangesNothing) {
    makeReadOnly();
    const auto before = box_.snapshot();
    const std::vector<std::vector<std::string>> changes = {
        {"add", "Anna:Checking", "3/20/96", "-5", "--payee", "Kiosk"},
        {"add-account", "Anna", "Savings", "--opening", "100", "--on", "3/1/96"},
        {"add-category", "Home:Rent"},
        {"transfer", "Anna:Checking", "Anna:Cash", "3/20/96", "50"},
        {"edit", "1", "--amount", "1"},
        {"delete", "1"},
        {"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking"},
        {"repair"},
        {"repair", "--no-backup"},
    };
    for (const auto &args : changes) {
        Result r = tulvaAsOther(args);
        EXPECT_EQ(r.code, 1) << joined(args) << "\n" << r.err;
        EXPECT_EQ(r.out, "") << joined(args);
        EXPECT_EQ(r.err, "tulva: book/KORVEL is read-only here (access denied (5)): it cannot be changed; nothing is stored\n")
            << joined(args);
        EXPECT_TRUE(box_.snapshot() == before) << joined(args) << " changed the book";
    }
    // Nothing beside the book either (a repair's backup copy).
    std::size_t entries = 0;
    for (const auto &e : fs::directory_iterator(box_.root())) entries += e.path().filename() != "bank.qif";
    EXPECT_EQ(entries, 2u) << "only bin and book";
}

}  // namespace
