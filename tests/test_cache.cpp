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

// The write point's one word to the cache: a change of one index's file,
// by either of its spellings and any case, drops that index's slot and no
// other; a file that is no index drops none; the sorted-index module's own
// writes drop nothing, also across a forget().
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
