// The cache of index contents across processes: this process reads every
// index (so that each is cached), another process changes the book through
// the library, and this process's next call must see the change, for every
// index. Same-size rewrites are among the changes: a file's size and times
// cannot tell them. The other process is this program, started with
// --child DIR ACTION; its change stays in the write-ahead log, not yet
// checkpointed into the files, when this process looks.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "book_layout.h"
#include "index_cache.h"
#include "support.h"
#include "test_transactions_fixture.h"

extern char **environ;

namespace tulva::testing {
namespace {

namespace fs = std::filesystem;

ACCOUNT accountKey(const char *holder, const char *name) {
    ACCOUNT a{};
    setText(a.Account_Holder, holder);
    setText(a.Account_Name, name);
    return a;
}

long selectAccount(const char *holder, const char *name, ACCOUNT *out = nullptr) {
    ACCOUNT a = accountKey(holder, name);
    long rc = DBSelectAccount(&a);
    if (out) *out = a;
    return rc;
}

long selectByNumber(const char *number) {
    ACCOUNT a{};
    setText(a.Account_Number, number);
    return DBSelectAccountNumber(&a);
}

ULONG countOf(USHORT account) {
    ACC_INFO q{};
    q.Account_Ref = account;
    EXPECT_EQ(DBSelectAccount_InfoCount(&q), TULVA_OK);
    return q.Record_Number;
}

std::vector<double> amountsOf(USHORT account) {
    ACC_INFO q{};
    q.Account_Ref = account;
    EXPECT_EQ(DBOpenAccount_InfoCursor(&q), TULVA_OK);
    std::vector<double> out;
    ACC_INFO r{};
    while (DBFetchAccount_InfoCursor(&r) == TULVA_OK) out.push_back(r.Amount);
    DBCloseAccount_InfoCursor();
    return out;
}

long selectTransaction(ULONG number, ACC_INFO *out = nullptr) {
    ACC_INFO t{};
    t.Record_Number = number;
    long rc = DBSelectAccount_Info(&t);
    if (out) *out = t;
    return rc;
}

long selectCategory(ULONG parent, const char *name) {
    CATEGORY c{};
    c.Parent = parent;
    setText(c.Name, name);
    return DBSelectCategoryName(&c);
}

std::vector<std::string> childrenOf(ULONG parent) {
    CATEGORY c{};
    c.Record_Number = parent;
    std::vector<std::string> out;
    if (DBOpenCategoryCursor(&c) == TULVA_OK) {
        CATEGORY r{};
        while (DBFetchCategoryCursor(&r) == TULVA_OK) out.push_back(r.Name);
    }
    DBCloseCategoryCursor();
    return out;
}

ULONG insertTransaction(USHORT account, const char *date, double amount) {
    ACC_INFO t{};
    t.Account_Ref = account;
    setText(t.Acc_Date, date);
    t.Amount = amount;
    char err[256] = "";
    EXPECT_EQ(DBInsertAccountInfo(&t, 1, err), TULVA_OK);
    return t.Record_Number;
}

ULONG insertCategory(const char *name, ULONG parent, ULONG type) {
    CATEGORY c{};
    setText(c.Name, name);
    c.Parent = parent;
    c.Cat_Type = type;
    EXPECT_EQ(DBInsertCategory(&c), TULVA_OK);
    return c.Record_Number;
}

void insertSplit(ULONG reference, double amount) {
    SPLIT_INFO s{};
    s.Account_Ref = reference;
    s.Amount = amount;
    EXPECT_EQ(DBInsertSplitInfo(&s), TULVA_OK);
}

// The changes the other process makes, by name; 0 when all went well.
int childAction(const std::string &action) {
    char host[100] = "", err[256] = "";
    if (DBConnectFinance(host, err) != TULVA_OK) return 2;
    int failed = 0;
    auto check = [&](bool ok) { failed |= ok ? 0 : 1; };
    if (action == "rename-account") {
        // The same length of name: the index is rewritten at the same size.
        ACCOUNT a{};
        a.Record_Number = 1;
        check(DBSelectAccountFromNumber(&a) == TULVA_OK);
        setText(a.Account_Name, "Cask");
        check(DBUpdateAccount(&a) == TULVA_OK);
    } else if (action == "renumber-account") {
        ACCOUNT a{};
        a.Record_Number = 1;
        check(DBSelectAccountFromNumber(&a) == TULVA_OK);
        setText(a.Account_Number, "C-009");
        check(DBUpdateAccount(&a) == TULVA_OK);
    } else if (action == "annotate-account") {
        // Only the record changes; no index does.
        ACCOUNT a{};
        a.Record_Number = 2;
        check(DBSelectAccountFromNumber(&a) == TULVA_OK);
        setText(a.Comments, "seen elsewhere");
        check(DBUpdateAccount(&a) == TULVA_OK);
    } else if (action == "change-amount") {
        ACC_INFO before{};
        check(selectTransaction(3, &before) == TULVA_OK);
        ACC_INFO after = before;
        after.Amount = 40.0;
        char none[] = "";
        check(DBUpdateAccountInfo(&before, &after, none) == TULVA_OK);
    } else if (action == "add-transactions") {
        // One a day later than every other, one before all of account 1.
        ACC_INFO t{};
        t.Account_Ref = 1;
        setText(t.Acc_Date, "06-01-1996");
        t.Amount = 7.0;
        check(DBInsertAccountInfo(&t, 1, err) == TULVA_OK);
        t = ACC_INFO{};
        t.Account_Ref = 1;
        setText(t.Acc_Date, "01-01-1990");
        t.Amount = 11.0;
        check(DBInsertAccountInfo(&t, 1, err) == TULVA_OK);
    } else if (action == "delete-transaction") {
        ACC_INFO t{};
        t.Record_Number = 2;
        check(DBDeleteAccountInfo(&t) == TULVA_OK);
    } else if (action == "move-transaction") {
        // A date change: both transaction indexes keep their sizes.
        ACC_INFO before{};
        check(selectTransaction(1, &before) == TULVA_OK);
        ACC_INFO after = before;
        setText(after.Acc_Date, "07-01-1996");
        char none[] = "";
        check(DBUpdateAccountInfo(&before, &after, none) == TULVA_OK);
    } else if (action == "back-date-many") {
        // Entries before every other of both accounts, and one gone: every
        // entry of both transaction indexes moves in the files.
        for (int i = 0; i < 40; ++i) {
            ACC_INFO t{};
            t.Account_Ref = static_cast<USHORT>(1 + i % 2);
            setText(t.Acc_Date, "01-01-1990");
            t.Amount = 1000.0 + i;
            check(DBInsertAccountInfo(&t, 1, err) == TULVA_OK);
        }
        ACC_INFO t{};
        t.Record_Number = 100;
        check(DBDeleteAccountInfo(&t) == TULVA_OK);
    } else if (action == "add-category") {
        CATEGORY c{};
        setText(c.Name, "Fuel");
        c.Parent = 1;
        c.Cat_Type = 2;
        check(DBInsertCategory(&c) == TULVA_OK);
    } else if (action == "add-split") {
        SPLIT_INFO s{};
        s.Account_Ref = 5;
        s.Amount = 2.5;
        check(DBInsertSplitInfo(&s) == TULVA_OK);
    } else {
        failed = 3;
    }
    // No disconnect, which would checkpoint: the change stays a frame of
    // the log, which this test's process reads through.
    return failed;
}

class Cache : public TxTest {
protected:
    void SetUp() override {
        TxTest::SetUp();
        account("Anna", "Cash");  // 1
        account("Anna", "Bank");  // 2
        ACCOUNT a{};
        ASSERT_EQ(selectAccount("Anna", "Cash", &a), TULVA_OK);
        setText(a.Account_Number, "C-001");
        ASSERT_EQ(DBUpdateAccount(&a), TULVA_OK);
        insertTransaction(1, "03-01-1996", 1.0);
        insertTransaction(1, "03-02-1996", 2.0);
        insertTransaction(2, "03-01-1996", 4.0);
        ULONG food = insertCategory("Food", 0, 1);
        insertCategory("Groceries", food, 1);
        insertSplit(3, 1.0);
        warmEveryIndex();
    }

    // A read of every index, so that each is in the cache.
    void warmEveryIndex() {
        EXPECT_EQ(selectAccount("Anna", "Cash"), TULVA_OK);
        EXPECT_EQ(selectByNumber("C-001"), TULVA_OK);
        EXPECT_EQ(selectTransaction(1), TULVA_OK);
        EXPECT_EQ(countOf(1), 2u);
        EXPECT_EQ(selectCategory(1, "Groceries"), TULVA_OK);
        EXPECT_EQ(childrenOf(1), (std::vector<std::string>{"Groceries"}));
        insertSplit(3, 1.5);  // the split index is only written, never read back
    }

    // Runs the other process in this test's directory.
    void otherProcess(const std::string &action) {
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string mode = "--child";
        std::string dirArg = dir();
        std::string act = action;
        char *argv[] = {self.data(), mode.data(), dirArg.data(), act.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << action << " failed in the other process";
    }
};

// Holder/name index (same size after the rename) and account-number index.
TEST_F(Cache, AnAccountChangedByAnotherProcessIsSeen) {
    otherProcess("rename-account");
    EXPECT_EQ(selectAccount("Anna", "Cash"), TULVA_NO_ROW);
    ACCOUNT a{};
    EXPECT_EQ(selectAccount("Anna", "Cask", &a), TULVA_OK);
    EXPECT_EQ(a.Record_Number, 1);

    otherProcess("renumber-account");
    EXPECT_EQ(selectByNumber("C-001"), TULVA_NO_ROW);
    EXPECT_EQ(selectByNumber("C-009"), TULVA_OK);
    // And the balance update, which finds the account through the holder
    // index, reaches the account under its new name.
    insertTransaction(1, "04-01-1996", 100.0);
    EXPECT_EQ(selectAccount("Anna", "Cask", &a), TULVA_OK);
    EXPECT_DOUBLE_EQ(a.Account_Balance, 103.0);

    EXPECT_EQ(selectAccount("Anna", "Bank", &a), TULVA_OK);  // its record is in memory now
    otherProcess("annotate-account");
    EXPECT_EQ(selectAccount("Anna", "Bank", &a), TULVA_OK);
    EXPECT_STREQ(a.Comments, "seen elsewhere");
}

// The repair writes the indexes itself, not through the cache: this
// process's next call sees what it wrote.
TEST_F(Cache, WhatTheRepairWritesIsSeen) {
    auto bytes = fileBytes(dbFile("AccountNum.Idx"));
    ASSERT_EQ(bytes.size(), 2 * sizeof(ACCOUNTNUMBER_IDX));
    bytes.resize(sizeof(ACCOUNTNUMBER_IDX));  // damage: one account's entry gone
    writeFileBytes(dbFile("AccountNum.Idx"), bytes);
    EXPECT_EQ(selectByNumber("C-001"), TULVA_NO_ROW);  // the damaged index is in memory now
    ULONG changes = 0;
    ASSERT_EQ(tulva_repair(nullptr, nullptr, &changes), TULVA_OK);
    EXPECT_GT(changes, 0u);
    EXPECT_EQ(selectByNumber("C-001"), TULVA_OK);
    EXPECT_EQ(fileEntries<ACCOUNTNUMBER_IDX>(dbFile("AccountNum.Idx")).size(), 2u);
}

// The other process's frames are followed: the pages of the data file and
// the indexes its change did not touch stay in memory, and the change is
// seen (a record rewritten, no index changed).
TEST_F(Cache, FramesOfAnotherProcessAreFollowedNotReadAgain) {
    ACCOUNT a{};
    ASSERT_EQ(selectAccount("Anna", "Bank", &a), TULVA_OK);
    cache::State &c = cache::state();
    const std::size_t pages = c.pages.pages.size();
    ASSERT_GT(pages, 0u);
    ASSERT_TRUE(std::get<cache::Slot<CATPNAME_IDX>>(c.slots).valid);
    otherProcess("annotate-account");
    ASSERT_EQ(selectAccount("Anna", "Bank", &a), TULVA_OK);
    EXPECT_STREQ(a.Comments, "seen elsewhere");
    EXPECT_GE(c.pages.pages.size(), pages) << "the data file's pages were dropped";
    EXPECT_TRUE(std::get<cache::Slot<CATPNAME_IDX>>(c.slots).valid) << "an index no frame touched was dropped";
    // A frame that changes an index drops that index alone.
    otherProcess("add-category");
    EXPECT_EQ(childrenOf(1), (std::vector<std::string>{"Groceries", "Fuel"}));
    EXPECT_GE(c.pages.pages.size(), pages);
}

// A record the other process rewrites in place, indexes untouched.
TEST_F(Cache, ARecordRewrittenByAnotherProcessIsSeen) {
    ACC_INFO t{};
    ASSERT_EQ(selectTransaction(3, &t), TULVA_OK);
    otherProcess("change-amount");
    ASSERT_EQ(selectTransaction(3, &t), TULVA_OK);
    EXPECT_DOUBLE_EQ(t.Amount, 40.0);
    EXPECT_DOUBLE_EQ(t.Balance, 40.0);
    EXPECT_EQ(amountsOf(2), (std::vector<double>{40.0}));
    ACCOUNT a{};
    ASSERT_EQ(selectAccount("Anna", "Bank", &a), TULVA_OK);
    EXPECT_DOUBLE_EQ(a.Account_Balance, 40.0);
}

// Both transaction indexes: insertions (which grow them), a deletion, and
// a date change (which leaves both the same size).
TEST_F(Cache, TransactionsChangedByAnotherProcessAreSeen) {
    otherProcess("add-transactions");
    EXPECT_EQ(countOf(1), 4u);
    EXPECT_EQ(amountsOf(1), (std::vector<double>{11.0, 1.0, 2.0, 7.0}));
    EXPECT_EQ(selectTransaction(4), TULVA_OK);
    EXPECT_EQ(selectTransaction(5), TULVA_OK);

    otherProcess("delete-transaction");
    EXPECT_EQ(selectTransaction(2), TULVA_NO_ROW);
    EXPECT_EQ(amountsOf(1), (std::vector<double>{11.0, 1.0, 7.0}));

    otherProcess("move-transaction");
    EXPECT_EQ(amountsOf(1), (std::vector<double>{11.0, 7.0, 1.0}));
    // This process's own change goes in where the other left things.
    ULONG mine = insertTransaction(1, "05-15-1996", 0.5);
    EXPECT_EQ(amountsOf(1), (std::vector<double>{11.0, 0.5, 7.0, 1.0}));
    ACC_INFO t{};
    ASSERT_EQ(selectTransaction(mine, &t), TULVA_OK);
    EXPECT_DOUBLE_EQ(t.Balance, 11.5);
    EXPECT_EQ(dateIndex().size(), 5u);
    EXPECT_EQ(numberIndex().size(), 5u);
}

// Both category indexes.
TEST_F(Cache, ACategoryAddedByAnotherProcessIsSeen) {
    otherProcess("add-category");
    EXPECT_EQ(selectCategory(1, "Fuel"), TULVA_OK);
    EXPECT_EQ(childrenOf(1), (std::vector<std::string>{"Groceries", "Fuel"}));
    ULONG mine = insertCategory("Drinks", 1, 1);
    EXPECT_EQ(mine, 4u);
    EXPECT_EQ(childrenOf(1), (std::vector<std::string>{"Drinks", "Groceries", "Fuel"}));
}

// The split index is never read back: what shows a stale copy is this
// process's next insertion writing the index without the other's entry.
TEST_F(Cache, ASplitAddedByAnotherProcessIsKeptByTheNextInsertion) {
    otherProcess("add-split");
    insertSplit(4, 3.0);
    auto entries = fileEntries<SPLITINFO_IDX>(dbFile("SplInfo.idx"));
    std::vector<ULONG> references;
    for (const SPLITINFO_IDX &e : entries) references.push_back(e.ulRecNum);
    EXPECT_EQ(references, (std::vector<ULONG>{3, 3, 4, 5}));
}

// A mixed run of changes with reads between them: accounts, transactions
// in and out of date order, edits, a transfer, deletions, categories and
// splits. Returns what the reads gave.
std::vector<long> mixedChanges() {
    std::vector<long> seen;
    const char *holders[] = {"Anna", "Mikko", "Otto"};
    for (int a = 0; a < 6; ++a) {
        ACCOUNT acc = accountKey(holders[a % 3], ("Account " + std::to_string(a)).c_str());
        setText(acc.Account_Number, ("N-" + std::to_string(100 - a)).c_str());
        seen.push_back(DBInsertAccount(&acc));
    }
    ULONG food = insertCategory("Food", 0, 1);
    insertCategory("Fuel", food, 2);
    char date[16];
    for (int i = 0; i < 300; ++i) {
        int day = i % 7 == 6 ? i / 4 : i / 3;  // every seventh entry back-dated
        std::snprintf(date, sizeof date, "%02d-%02d-1996", day / 28 % 12 + 1, day % 28 + 1);
        ULONG n = insertTransaction(static_cast<USHORT>(i % 6 + 1), date, (i % 13) - 6.5);
        if (i % 25 == 0) insertSplit(n, 1.25);
        if (i % 17 == 5) {
            ACC_INFO before{};
            seen.push_back(selectTransaction(n - 3, &before));
            ACC_INFO after = before;
            after.Amount += 3.0;
            if (i % 2) setText(after.Acc_Date, "02-02-1996");
            if (i == 39) {
                setText(after.CrossHolder, "Mikko");
                setText(after.CrossName, "Account 1");
            }
            char none[] = "";
            seen.push_back(DBUpdateAccountInfo(&before, &after, none));
        }
        if (i % 31 == 30) {
            ACC_INFO gone{};
            gone.Record_Number = n - 10;
            seen.push_back(DBDeleteAccountInfo(&gone));
        }
        if (i % 50 == 0) {
            seen.push_back(static_cast<long>(countOf(static_cast<USHORT>(i % 6 + 1))));
            seen.push_back(selectAccount("Otto", "Account 2"));
            seen.push_back(selectByNumber("N-97"));
        }
    }
    ACCOUNT acc{};
    acc.Record_Number = 3;
    seen.push_back(DBSelectAccountFromNumber(&acc));
    setText(acc.Account_Name, "Renamed");
    seen.push_back(DBUpdateAccount(&acc));
    seen.push_back(selectAccount("Otto", "Renamed"));
    seen.push_back(selectCategory(food, "Fuel"));
    return seen;
}

class Groups : public DirTest {
protected:
    std::vector<long> runIn(const std::string &sub, bool grouped) {
        fs::create_directory(sub);
        EXPECT_EQ(::chdir(sub.c_str()), 0);
        connect();
        EXPECT_EQ(tulva_set_sync(0), TULVA_OK);
        if (grouped) {
            EXPECT_EQ(tulva_begin(), TULVA_OK);
        }
        std::vector<long> seen = mixedChanges();
        if (grouped) {
            EXPECT_EQ(tulva_commit(), TULVA_OK);
        }
        // Read back after the group, so that what the reads see is the book.
        for (USHORT a = 1; a <= 6; ++a) seen.push_back(static_cast<long>(countOf(a)));
        files_[sub] = bookFiles();
        DBDisconnect();
        EXPECT_EQ(::chdir(".."), 0);
        return seen;
    }
    std::map<std::string, std::map<std::string, std::vector<uint8_t>>> files_;
};

// A group keeps every index in memory and writes each once at its commit;
// what it leaves, and what every call in it answers, is what the calls
// leave and answer one by one, with the cache and without it.
TEST_F(Groups, AGroupLeavesTheBytesOfTheSameCallsMadeOneByOne) {
    std::vector<long> oneByOne = runIn("calls", false);
    EXPECT_EQ(runIn("group", true), oneByOne);
    EXPECT_EQ(files_["group"], files_["calls"]);
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);
    EXPECT_EQ(runIn("uncached", false), oneByOne);
    EXPECT_EQ(files_["uncached"], files_["calls"]);
    ASSERT_EQ(tulva_set_index_cache(1), TULVA_OK);
    ASSERT_EQ(files_["calls"].count("AInfRefD.idx"), 1u);
}

// A group rolled back leaves the book as it was, and this process's next
// calls do not see what the group had in memory.
TEST_F(Groups, ARolledBackGroupLeavesNothingBehindInTheCache) {
    connect();
    ASSERT_EQ(tulva_set_sync(0), TULVA_OK);
    ACCOUNT acc = accountKey("Anna", "Cash");
    ASSERT_EQ(DBInsertAccount(&acc), TULVA_OK);
    insertTransaction(1, "03-01-1996", 1.0);
    auto before = bookFiles();
    ASSERT_EQ(tulva_begin(), TULVA_OK);
    insertTransaction(1, "03-02-1996", 2.0);
    ACCOUNT other = accountKey("Anna", "Bank");
    ASSERT_EQ(DBInsertAccount(&other), TULVA_OK);
    insertCategory("Food", 0, 1);
    EXPECT_EQ(countOf(1), 2u);
    EXPECT_EQ(selectAccount("Anna", "Bank"), TULVA_OK);
    ASSERT_EQ(tulva_rollback(), TULVA_OK);
    EXPECT_EQ(bookFiles(), before);
    EXPECT_EQ(countOf(1), 1u);
    EXPECT_EQ(selectAccount("Anna", "Bank"), TULVA_NO_ROW);
    EXPECT_EQ(selectCategory(0, "Food"), TULVA_NO_ROW);
    EXPECT_EQ(insertTransaction(1, "03-03-1996", 4.0), 2u);  // the group's number went back too
    EXPECT_EQ(amountsOf(1), (std::vector<double>{1.0, 4.0}));
}

// An index out of its order (damage) is searched as the halving search and
// the scan go over the file, with the cache as without it: the shortcuts
// that order allows are not taken.
TEST_F(Groups, AnIndexOutOfOrderIsSearchedAsTheFileSays) {
    auto damagedBook = [&](const std::string &sub, bool cached) {
        fs::create_directory(sub);
        EXPECT_EQ(::chdir(sub.c_str()), 0);
        connect();
        EXPECT_EQ(tulva_set_index_cache(cached ? 1 : 0), TULVA_OK);
        ACCOUNT a = accountKey("Anna", "Cash");
        EXPECT_EQ(DBInsertAccount(&a), TULVA_OK);
        ACCOUNT b = accountKey("Anna", "Bank");
        EXPECT_EQ(DBInsertAccount(&b), TULVA_OK);
        for (int i = 0; i < 6; ++i) insertTransaction(static_cast<USHORT>(1 + i % 2), i % 3 ? "03-02-1996" : "03-01-1996", i + 1.0);
        // Swap two entries of each transaction index.
        for (const char *name : {"AccInfo.idx", "AInfRefD.idx"}) {
            auto bytes = fileBytes(dbFile(name));
            std::size_t entry = bytes.size() / 6;
            std::swap_ranges(bytes.begin() + entry, bytes.begin() + 2 * entry, bytes.begin() + 4 * entry);
            writeFileBytes(dbFile(name), bytes);
        }
        std::vector<long> seen;
        for (ULONG n = 1; n <= 8; ++n) {
            ACC_INFO t{};
            seen.push_back(selectTransaction(n, &t));
            seen.push_back(static_cast<long>(t.Account_Ref));
            seen.push_back(static_cast<long>(t.Amount));
        }
        insertTransaction(1, "03-01-1996", 10.0);
        insertTransaction(2, "03-02-1996", 20.0);
        insertTransaction(7, "03-01-1996", 30.0);
        for (USHORT acc = 1; acc <= 2; ++acc)
            for (double amount : amountsOf(acc)) seen.push_back(static_cast<long>(amount));
        files_[sub] = bookFiles();
        DBDisconnect();
        EXPECT_EQ(::chdir(".."), 0);
        return seen;
    };
    std::vector<long> uncached = damagedBook("uncached", false);
    EXPECT_EQ(damagedBook("cached", true), uncached);
    EXPECT_EQ(files_["cached"], files_["uncached"]);
}

// The data file's pages at the smallest bound (16 pages, of a book more
// than twelve times larger): lookups scattered over the book, walks of each
// account (read ahead where its records lie close), and changes and
// checkpoints between them that move, grow and cut what the pages hold.
// Every read answers as with the cache off, and the books end alike.
class Pages : public DirTest {
protected:
    std::vector<double> runIn(const std::string &sub, bool cached) {
        fs::create_directory(sub);
        EXPECT_EQ(::chdir(sub.c_str()), 0);
        EXPECT_EQ(tulva_set_index_cache(cached ? 1 : 0), TULVA_OK);
        EXPECT_EQ(tulva_set_cache_limit(cached ? 65536 : 0), TULVA_OK);
        connect();
        EXPECT_EQ(tulva_set_sync(0), TULVA_OK);
        std::vector<double> seen;
        for (const char *name : {"Cash", "Bank", "Card"}) {
            ACCOUNT a = accountKey("Ann", name);
            EXPECT_EQ(DBInsertAccount(&a), TULVA_OK);
        }
        // Account 1's entries lie close together, 2's and 3's alternate.
        char date[32];
        ULONG n = 0;
        for (int i = 0; i < 3000; ++i) {
            std::snprintf(date, sizeof date, "%02d-%02d-1995", 1 + i / 300 % 12, 1 + i % 28);
            insertTransaction(static_cast<USHORT>(i < 1500 ? 1 : 2 + i % 2), date, (i % 40) * 0.25);
            ++n;
        }
        uint64_t r = 12345;
        auto next = [&] { return (r = r * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
        for (int round = 0; round < 6; ++round) {
            for (int k = 0; k < 300; ++k) {
                ACC_INFO t{};
                seen.push_back(static_cast<double>(selectTransaction(static_cast<ULONG>(1 + next() % (n + 5)), &t)));
                seen.push_back(t.Balance);
            }
            for (USHORT acc = 1; acc <= 3; ++acc)
                for (double v : amountsOf(acc)) seen.push_back(v);
            // Changes: an amount (balances after it move), a deletion (a
            // place freed), an insertion (into it), a new entry at the end.
            ACC_INFO t{};
            if (selectTransaction(static_cast<ULONG>(1 + next() % n), &t) == TULVA_OK) {
                ACC_INFO edited = t;
                edited.Amount += 1.5;
                char none[] = "";
                seen.push_back(static_cast<double>(DBUpdateAccountInfo(&t, &edited, none)));
            }
            ACC_INFO gone{};
            gone.Record_Number = static_cast<ULONG>(1 + next() % n);
            seen.push_back(static_cast<double>(DBDeleteAccountInfo(&gone)));
            insertTransaction(2, "06-15-1995", 7.25);
            insertTransaction(1, "12-31-1995", -3.5);
            n += 2;
            if (round % 2) seen.push_back(static_cast<double>(tulva_checkpoint()));
        }
        files_[sub] = bookFiles();
        DBDisconnect();
        EXPECT_EQ(::chdir(".."), 0);
        return seen;
    }
    void TearDown() override {
        (void)tulva_set_index_cache(1);
        (void)tulva_set_cache_limit(0);
        DirTest::TearDown();
    }
    std::map<std::string, std::map<std::string, std::vector<uint8_t>>> files_;
};

TEST_F(Pages, AtTheSmallestBoundEveryReadAnswersAsWithoutTheCache) {
    std::vector<double> uncached = runIn("off", false);
    EXPECT_EQ(runIn("small", true), uncached);
    EXPECT_EQ(files_["small"], files_["off"]);
    ASSERT_GT(fileSize("small/KORVEL/ZemDB.dat"), 12 * 65536);
}

// The write point's one word to the cache: a change of one index's file,
// by either of its spellings and any case, drops that index's slot and no
// other; a file that is no index drops none; the sorted-index module's own
// writes drop nothing, also across a forget().
// ---- large indexes, read a piece at a time ---------------------------------

// Entries enough that both transaction indexes are filled lazily (more
// than a piece of 64 KiB each), made in one group; the dates ascend.
constexpr ULONG kLarge = 12000;

void importLarge() {
    ASSERT_EQ(tulva_begin(), TULVA_OK);
    for (ULONG i = 0; i < kLarge; ++i) {
        const ULONG day = i * 300 / kLarge;
        char date[11];
        std::snprintf(date, sizeof date, "%02u-%02u-1997", 1 + day / 28, 1 + day % 28);
        insertTransaction(static_cast<USHORT>(1 + i % 2), date, static_cast<double>(i % 97));
    }
    ASSERT_EQ(tulva_commit(), TULVA_OK);
}

template <class E>
const cache::Slot<E> &slotOf() {
    return std::get<cache::Slot<E>>(cache::state().slots);
}

// What reads over the whole book answer: lookups spread over it (and past
// it), each account's count and every amount of its listing.
std::vector<double> readsOverTheBook() {
    std::vector<double> seen;
    for (ULONG n = 1; n <= kLarge + 60; n += 331) {
        ACC_INFO t{};
        seen.push_back(static_cast<double>(selectTransaction(n, &t)));
        seen.push_back(t.Amount);
        seen.push_back(t.Balance);
    }
    for (USHORT a = 1; a <= 2; ++a) {
        seen.push_back(countOf(a));
        std::vector<double> amounts = amountsOf(a);
        seen.insert(seen.end(), amounts.begin(), amounts.end());
    }
    return seen;
}

// Changes at the start, middle and end of the indexes, one by one and in a
// group, with lookups between them; what each answers, then the reads.
std::vector<double> changesOverTheBook() {
    std::vector<double> seen;
    auto look = [&](ULONG n) {
        ACC_INFO t{};
        seen.push_back(static_cast<double>(selectTransaction(n, &t)));
        seen.push_back(t.Balance);
    };
    look(kLarge - 1);
    look(7);
    seen.push_back(insertTransaction(1, "01-01-1990", 5.0));
    seen.push_back(insertTransaction(2, "06-15-1997", 6.0));
    seen.push_back(insertTransaction(1, "12-31-1997", 7.0));
    ACC_INFO gone{};
    gone.Record_Number = kLarge / 3;
    seen.push_back(static_cast<double>(DBDeleteAccountInfo(&gone)));
    ACC_INFO before{};
    seen.push_back(static_cast<double>(selectTransaction(kLarge / 4, &before)));
    ACC_INFO after = before;
    after.Amount += 2.5;
    char none[] = "";
    seen.push_back(static_cast<double>(DBUpdateAccountInfo(&before, &after, none)));
    look(kLarge / 2);
    EXPECT_EQ(tulva_begin(), TULVA_OK);
    seen.push_back(insertTransaction(2, "02-02-1997", 8.0));
    seen.push_back(insertTransaction(1, "03-03-1997", 9.0));
    look(kLarge / 5);
    EXPECT_EQ(tulva_commit(), TULVA_OK);
    std::vector<double> reads = readsOverTheBook();
    seen.insert(seen.end(), reads.begin(), reads.end());
    return seen;
}

class LargeIndexes : public Cache {
protected:
    void SetUp() override {
        Cache::SetUp();
        importLarge();
        // The next calls start as a program's first after its connect.
        DBDisconnect();
        connect();
        ASSERT_EQ(tulva_set_sync(0), TULVA_OK);
    }
};

// A large index answers, and is changed, as when the cache reads it whole
// and as without the cache, intact, with a damaged tail (bytes that are
// not a whole entry) and out of its order (two entries far apart swapped,
// which the searches that rely on the order must notice).
TEST_F(LargeIndexes, ALazilyFilledSlotAnswersAsTheFileDoes) {
    enum class Damage { None, Tail, Order };
    const fs::path book = fs::current_path();
    const fs::path original = book.parent_path() / (book.filename().string() + ".original");
    DBDisconnect();
    fs::remove_all(original);
    fs::copy(book / layout::kDataDir, original, fs::copy_options::recursive);
    for (Damage damage : {Damage::None, Damage::Tail, Damage::Order}) {
        SCOPED_TRACE(static_cast<int>(damage));
        std::map<std::string, std::vector<uint8_t>> files[2];
        std::vector<double> seen[2];
        for (int cached = 0; cached < 2; ++cached) {
            fs::remove_all(book / layout::kDataDir);
            fs::copy(original, book / layout::kDataDir, fs::copy_options::recursive);
            for (const char *name : {"AccInfo.idx", "AInfRefD.idx"}) {
                std::vector<uint8_t> bytes = fileBytes(dbFile(name));
                const std::size_t entry = std::string(name) == "AccInfo.idx" ? sizeof(ACCINFO_IDX) : sizeof(ACCINFOREFDT_IDX);
                if (damage == Damage::Tail) bytes.insert(bytes.end(), {1, 2, 3});
                if (damage == Damage::Order)
                    std::swap_ranges(bytes.begin() + 100 * entry, bytes.begin() + 101 * entry, bytes.begin() + 9000 * entry);
                writeFileBytes(dbFile(name), bytes);
            }
            connect();
            ASSERT_EQ(tulva_set_sync(0), TULVA_OK);
            ASSERT_EQ(tulva_set_index_cache(cached), TULVA_OK);
            ACC_INFO t{};
            EXPECT_EQ(selectTransaction(kLarge / 2, &t), TULVA_OK);
            if (cached) {
                // The first lookup read a part of the index, not all of it.
                const cache::Slot<ACCINFO_IDX> &slot = slotOf<ACCINFO_IDX>();
                EXPECT_TRUE(slot.valid);
                EXPECT_EQ(slot.entries.whole(), damage == Damage::Order);  // out of order, the lookup scans
            }
            seen[cached] = changesOverTheBook();
            files[cached] = bookAsTheNextProcessFindsIt();
            DBDisconnect();
        }
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_EQ(files[1], files[0]);
    }
    fs::remove_all(original);
    connect();
}

// Another process changes the book between two calls of this one, whose
// slots hold a few pieces of each index: every entry of the files moved,
// and what this process reads next is the book as the other left it.
TEST_F(LargeIndexes, ASlotFilledInPartAndChangedByAnotherProcessIsReadAgain) {
    ACC_INFO t{};
    ASSERT_EQ(selectTransaction(kLarge / 2, &t), TULVA_OK);
    EXPECT_EQ(countOf(2), kLarge / 2 + 1);
    ASSERT_TRUE(slotOf<ACCINFO_IDX>().valid);
    ASSERT_FALSE(slotOf<ACCINFO_IDX>().entries.whole());
    ASSERT_FALSE(slotOf<ACCINFOREFDT_IDX>().entries.whole());
    // A change of this process's own, so that the log goes on and the
    // other's calls are frames this process follows.
    insertTransaction(2, "12-30-1997", 1.0);
    otherProcess("back-date-many");
    const std::vector<double> cached = readsOverTheBook();
    EXPECT_EQ(selectTransaction(100), TULVA_NO_ROW);
    ULONG mine = insertTransaction(2, "05-05-1997", 3.0);
    const std::vector<double> cachedAfter = readsOverTheBook();
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);
    EXPECT_EQ(readsOverTheBook(), cachedAfter);
    ASSERT_EQ(tulva_set_index_cache(1), TULVA_OK);
    ACC_INFO m{};
    ASSERT_EQ(selectTransaction(mine, &m), TULVA_OK);
    EXPECT_EQ(cached.size() + 1, cachedAfter.size());  // one more amount in account 2's listing
}

// A read of a large index that fails, at each of the first call's reads
// of it in turn (the pass that learns its order, the pieces it reaches):
// the call fails with the read's code and leaves the book as it was, and
// the calls after it read the index again and answer as without the cache.
TEST_F(LargeIndexes, AFailedReadOfAPieceFailsTheCallAndChangesNothing) {
    const auto before = bookAsTheNextProcessFindsIt();
    for (const char *name : {"AccInfo.idx", "AInfRefD.idx"}) {
        SCOPED_TRACE(name);
        int failures = 0;
        long rc = -1;
        for (int skip = 0; skip < 40 && rc != TULVA_OK; ++skip) {
            // The insertion is the first call after a connect: its reads
            // learn each index's order and read the pieces it reaches.
            DBDisconnect();
            connect();
            ASSERT_EQ(tulva_set_sync(0), TULVA_OK);
            plat::test::failCall(plat::test::Op::Read, name, 30, 1, skip);
            ACC_INFO txn = TxTest::tx(1, "04-04-1997", 12.0);
            char err[256] = "";
            rc = DBInsertAccountInfo(&txn, 1, err);
            plat::test::clearFaults();
            if (rc == TULVA_OK) break;
            ++failures;
            ASSERT_EQ(rc, 30) << "at read " << skip;
            ASSERT_EQ(bookAsTheNextProcessFindsIt(), before) << "at read " << skip;
        }
        EXPECT_EQ(rc, TULVA_OK);
        EXPECT_GT(failures, 0);
        DBDisconnect();  // the next index's sweep starts from a book as it was, with a fresh cache
        fs::remove_all(layout::kDataDir);
        fs::create_directory(layout::kDataDir);
        for (const auto &[file, bytes] : before) writeFileBytes(std::string(layout::kDataDir) + "/" + file, bytes);
        connect();
        ASSERT_EQ(tulva_set_sync(0), TULVA_OK);
    }
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);
    const std::vector<double> uncached = readsOverTheBook();
    ASSERT_EQ(tulva_set_index_cache(1), TULVA_OK);
    EXPECT_EQ(readsOverTheBook(), uncached);
}

class CacheSlots : public EngineTest {};

TEST_F(CacheSlots, AChangeDropsTheSlotOfItsIndexAlone) {
    constexpr std::size_t kLastIndex = layout::kAccountHolderIndex + layout::kIndexCount - 1;
    cache::State &s = cache::state();
    auto validity = [&] {
        std::vector<bool> v;
        s.forEachSlot([&](auto &slot) { v.push_back(slot.valid); });
        return v;
    };
    auto fill = [&] { s.forEachSlot([](auto &slot) { slot.valid = true; }); };
    for (std::size_t f = 0; f < layout::kFileCount; ++f) {
        const layout::BookFile &file = layout::kFiles[f];
        for (const char *name : {file.name, file.otherName}) {
            if (!name) continue;
            SCOPED_TRACE(name);
            std::string shouted(name);
            for (char &c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string &spelling : {std::string(name), shouted}) {
                fill();
                cache::changed(layout::fileKey(spelling));
                std::vector<bool> want(layout::kIndexCount, true);
                if (file.kind == layout::Kind::Index) want[f - layout::kAccountHolderIndex] = false;
                EXPECT_EQ(validity(), want);
            }
        }
    }
    fill();
    {
        cache::OwnWrites own;
        cache::forget();  // a recovery inside the module's own write
        fill();
        cache::changed(layout::fileKey(layout::kFiles[kLastIndex].name));
        EXPECT_EQ(validity(), std::vector<bool>(layout::kIndexCount, true));
    }
    EXPECT_FALSE(cache::writingOwn());
    cache::changed(layout::fileKey(layout::kFiles[kLastIndex].name));
    EXPECT_FALSE(validity().back());
    cache::dropIndexes();
    EXPECT_EQ(validity(), std::vector<bool>(layout::kIndexCount, false));
}

}  // namespace
}  // namespace tulva::testing

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        if (::chdir(argv[2]) != 0) return 2;
        return tulva::testing::childAction(argv[3]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
