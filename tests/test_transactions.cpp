// Transaction queries and the cursor, on index files and records written
// directly, and the account range they share.
#include <algorithm>
#include <string>
#include <vector>

#include "store.h"
#include "test_transactions_fixture.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

struct Row {
    ULONG number;
    USHORT account;
    const char *date;
    ULONG day;  // as the index holds it
    double amount;
};

// Writes the rows as records at 0, 300, 600, ... and indexes them: the
// account-and-date index in the order given (which must be the index order),
// the record-number index sorted by number.
class Queries : public TxTest {
protected:
    void write(const std::vector<Row> &rows) {
        std::vector<uint8_t> data;
        std::vector<ACCINFOREFDT_IDX> byDate;
        std::vector<ACCINFO_IDX> byNumber;
        for (const Row &r : rows) {
            ACC_INFO t = tx(r.account, r.date, r.amount, ("payee " + std::to_string(r.number)).c_str());
            t.Record_Number = r.number;
            ULONG pos = static_cast<ULONG>(data.size());
            data.insert(data.end(), reinterpret_cast<uint8_t *>(&t), reinterpret_cast<uint8_t *>(&t) + sizeof t);
            byDate.push_back({pos, r.account, r.day, 0});
            byNumber.push_back({pos, r.number});
        }
        std::sort(byNumber.begin(), byNumber.end(), [](auto &a, auto &b) { return a.ulRecNum < b.ulRecNum; });
        writeFileBytes("KORVEL/ZemDB.dat", data);
        writeEntries("KORVEL/AInfRefD.idx", byDate);
        writeEntries("KORVEL/AccInfo.idx", byNumber);
    }
    template <class E>
    static void writeEntries(const std::string &path, const std::vector<E> &v) {
        std::vector<uint8_t> bytes(v.size() * sizeof(E));
        if (!v.empty()) std::memcpy(bytes.data(), v.data(), bytes.size());
        writeFileBytes(path, bytes);
    }

    static ULONG count(USHORT acc) {
        ACC_INFO q{};
        q.Account_Ref = acc;
        q.Record_Number = 12345;
        EXPECT_EQ(DBSelectAccount_InfoCount(&q), 0);
        return q.Record_Number;
    }

    // Record numbers handed out by a fresh cursor on the account.
    static std::vector<ULONG> walk(USHORT acc) {
        ACC_INFO q{};
        q.Account_Ref = acc;
        EXPECT_EQ(DBOpenAccount_InfoCursor(&q), 0);
        std::vector<ULONG> out;
        ACC_INFO r{};
        while (DBFetchAccount_InfoCursor(&r) == 0) out.push_back(r.Record_Number);
        EXPECT_EQ(DBCloseAccount_InfoCursor(), 0);
        return out;
    }

    // Accounts 1, 3 and 7 with transactions; 2 lies between, 9 after all.
    void threeAccounts() {
        write({
            {11, 1, "02-29-1996", 729099, 1.0},
            {12, 1, "03-01-1996", 729100, 2.0},
            {10, 1, "03-01-1996", 729100, 4.0},
            {20, 3, "01-01-1997", 729406, 8.0},
            {30, 7, "12-31-1996", 729405, 16.0},
            {31, 7, "01-01-1997", 729406, 32.0},
        });
    }
};

}  // namespace

TEST_F(Queries, CountAndCursorSeeExactlyTheAccountsRangeInIndexOrder) {
    threeAccounts();
    struct Case {
        USHORT account;
        std::vector<ULONG> numbers;
    };
    const Case cases[] = {
        {1, {11, 12, 10}},  // first account: index order, not record-number order
        {2, {}},            // between two accounts with transactions
        {3, {20}},
        {7, {30, 31}},      // the last account
        {9, {}},            // after every account
        {0, {}},            // before every account
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("account " + std::to_string(c.account));
        EXPECT_EQ(count(c.account), c.numbers.size());
        EXPECT_EQ(walk(c.account), c.numbers);
    }
}

TEST_F(Queries, RangeBeginsAtTheAccountsFirstEntryAmongSeveralDayZeroEntries) {
    // The search for (1, 0) stops on entry 1, a day-0 entry that is not the
    // account's first.
    write({
        {1, 1, "1-2-96", 0, 1.0},
        {2, 1, "", 0, 2.0},
        {3, 1, "x", 0, 4.0},
        {4, 1, "02-29-1996", 729099, 8.0},
        {5, 2, "1-1-96", 0, 16.0},
        {6, 2, "2-2-96", 0, 32.0},
    });
    EXPECT_EQ(count(1), 4u);
    EXPECT_EQ(walk(1), (std::vector<ULONG>{1, 2, 3, 4}));
    EXPECT_EQ(count(2), 2u);
    EXPECT_EQ(walk(2), (std::vector<ULONG>{5, 6}));
}

TEST_F(Queries, EmptyOrMissingIndexCountsZeroAndTheCursorIsEmpty) {
    EXPECT_EQ(count(1), 0u);
    EXPECT_EQ(fileSize("KORVEL/AInfRefD.idx"), 0);  // created empty by the open
    EXPECT_TRUE(walk(1).empty());
}

TEST_F(Queries, CountPassesAFailedOpenAndStoresNothing) {
    threeAccounts();
    plat::test::failCall(plat::test::Op::Open, "AInfRefD.idx", 32);
    ACC_INFO q{};
    q.Account_Ref = 1;
    q.Record_Number = 77;
    EXPECT_EQ(DBSelectAccount_InfoCount(&q), 32);
    EXPECT_EQ(q.Record_Number, 77u);
    // Nor when the index opens but cannot be read.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);
    plat::test::failCall(plat::test::Op::Read, "AInfRefD.idx", 30);
    EXPECT_EQ(DBSelectAccount_InfoCount(&q), 30);
    EXPECT_EQ(q.Record_Number, 77u);
    EXPECT_EQ(count(1), 3u);
    // The cursor's open reports it too, and holds no rows.
    plat::test::failCall(plat::test::Op::Open, "AInfRefD.idx", 32);
    EXPECT_EQ(DBOpenAccount_InfoCursor(&q), 32);
    ACC_INFO r{};
    EXPECT_EQ(DBFetchAccount_InfoCursor(&r), 100);
}

TEST_F(Queries, CursorHandsOutCopiesAndKeepsReturning100AtTheEndAndAfterClose) {
    threeAccounts();
    ACC_INFO q{};
    q.Account_Ref = 7;
    ASSERT_EQ(DBOpenAccount_InfoCursor(&q), 0);
    ACC_INFO r{};
    ASSERT_EQ(DBFetchAccount_InfoCursor(&r), 0);
    EXPECT_EQ(std::memcmp(&r, fileBytes("KORVEL/ZemDB.dat").data() + 4 * 300, sizeof r), 0);
    writeFileBytes("KORVEL/ZemDB.dat", {});  // the snapshot no longer depends on the file
    ASSERT_EQ(DBFetchAccount_InfoCursor(&r), 0);
    EXPECT_STREQ(r.Payee, "payee 31");
    ACC_INFO untouched = r;
    std::strcpy(untouched.Memo, "mine");
    r = untouched;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DBFetchAccount_InfoCursor(&r), 100);
    EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);

    // A new open replaces the snapshot; after a close nothing is left to fetch.
    q.Account_Ref = 1;
    threeAccounts();
    ASSERT_EQ(DBOpenAccount_InfoCursor(&q), 0);
    ASSERT_EQ(DBFetchAccount_InfoCursor(&r), 0);
    EXPECT_EQ(r.Record_Number, 11u);
    EXPECT_EQ(DBCloseAccount_InfoCursor(), 0);
    EXPECT_EQ(DBFetchAccount_InfoCursor(&r), 100);
    EXPECT_EQ(DBCloseAccount_InfoCursor(), 0);
    EXPECT_EQ(DBFetchAccount_InfoCursor(&r), 100);
}

TEST_F(Queries, ACursorOpenThatCannotReadARecordReportsIt) {
    // Failed reads of the data file: the calls must read it, not answer from the cache.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    threeAccounts();
    ACC_INFO q{};
    q.Account_Ref = 1;
    auto rows = [&] {
        std::vector<ULONG> numbers;
        ACC_INFO r{};
        while (DBFetchAccount_InfoCursor(&r) == 0) numbers.push_back(r.Record_Number);
        return numbers;
    };
    ASSERT_EQ(DBOpenAccount_InfoCursor(&q), 0);
    const std::vector<ULONG> all = rows();
    ASSERT_EQ(all.size(), 3u);
    // A read that fails is not a row of zero bytes: the open reports it.
    plat::test::failCall(plat::test::Op::Read, "ZemDB.dat", 30);
    EXPECT_EQ(DBOpenAccount_InfoCursor(&q), 30);
    ASSERT_EQ(DBOpenAccount_InfoCursor(&q), 0);
    EXPECT_EQ(rows(), all);
}

TEST_F(Queries, SelectByRecordNumberCopiesTheStoredRecordOr100) {
    threeAccounts();
    ACC_INFO r{};
    r.Record_Number = 20;
    ASSERT_EQ(DBSelectAccount_Info(&r), 0);
    EXPECT_EQ(std::memcmp(&r, fileBytes("KORVEL/ZemDB.dat").data() + 3 * 300, sizeof r), 0);

    for (ULONG missing : {0u, 13u, 99u}) {
        SCOPED_TRACE(missing);
        ACC_INFO q = tx(5, "garbage", 9.0, "keep");
        q.Record_Number = missing;
        ACC_INFO before = q;
        EXPECT_EQ(DBSelectAccount_Info(&q), 100);
        EXPECT_EQ(std::memcmp(&q, &before, sizeof q), 0);
    }
}

TEST_F(Queries, SelectTakesTheFirstEntryOfANumberAndReportsOpenAndReadFailures) {
    // Failed opens of index files: the calls must open them, not answer from the cache.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    // The lookup scans: a number that appears twice (damage) is read from
    // its first entry even though the entries are out of order.
    write({{5, 1, "01-01-1997", 729406, 1.0}, {9, 1, "01-01-1997", 729406, 2.0}});
    writeEntries<ACCINFO_IDX>("KORVEL/AccInfo.idx", {{300, 9}, {0, 5}, {0, 9}});
    ACC_INFO r{};
    r.Record_Number = 9;
    ASSERT_EQ(DBSelectAccount_Info(&r), 0);
    EXPECT_DOUBLE_EQ(r.Amount, 2.0);

    plat::test::failCall(plat::test::Op::Open, "AccInfo.idx", 5);
    EXPECT_EQ(DBSelectAccount_Info(&r), 5);
    plat::test::failCall(plat::test::Op::Read, "ZemDB.dat", 30);
    ACC_INFO q{};
    q.Record_Number = 5;
    EXPECT_EQ(DBSelectAccount_Info(&q), 30);
    EXPECT_EQ(q.Amount, 0.0);  // a failed read leaves the caller's record alone

    writeFileBytes("KORVEL/AccInfo.idx", {});
    EXPECT_EQ(DBSelectAccount_Info(&q), 100);
}

TEST_F(Queries, OperationsOnTheDataFileNeedAConnection) {
    threeAccounts();
    DBDisconnect();
    ACC_INFO r{};
    r.Record_Number = 20;
    r.Account_Ref = 1;
    EXPECT_EQ(DBSelectAccount_Info(&r), 6);
    EXPECT_EQ(DBOpenAccount_InfoCursor(&r), 6);
    EXPECT_EQ(DBFetchAccount_InfoCursor(&r), 100);
    char err[256] = "";
    EXPECT_EQ(DBInsertAccountInfo(&r, 1, err), 6);
    EXPECT_EQ(DBDeleteAccountInfo(&r), 6);
    EXPECT_EQ(DBUpdateAccountInfo(&r, &r, err), 6);
    EXPECT_EQ(fileSize("KORVEL/AccInNum.idx"), -1);
}

// A free-list position whose record would not lie wholly inside the data
// file (only damage lists one: the last page below 4 GiB, far past the end,
// or straddling it) is popped, and the record goes to the end instead of
// growing the file to the position.
TEST_F(Queries, AFreePositionOutsideTheDataFileIsPoppedAndTheRecordAppended) {
    USHORT acc = account("Anna", "Checking");
    ULONG first = add(acc, "01-02-2024", 10.0, "first");
    ASSERT_GT(first, 0u);
    // The position, from the data file's length.
    struct Case {
        const char *what;
        uint32_t (*position)(uint32_t end);
    };
    const Case cases[] = {
        {"in the last page below 4 GiB", [](uint32_t) { return 0xFFFF0100u; }},
        {"700 MB past the end", [](uint32_t end) { return end + 700u * 1000 * 1000; }},
        {"straddling the end", [](uint32_t end) { return end - 100; }},
    };
    long long size = fileSize("KORVEL/ZemDB.dat");
    double balance = 10.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> list(8);
        const uint32_t kept = 4;  // an earlier entry stays for the next insertion
        std::memcpy(list.data(), &kept, 4);
        const uint32_t position = c.position(static_cast<uint32_t>(size));
        std::memcpy(list.data() + 4, &position, 4);
        writeFileBytes(dbFile("AcctInfo.del"), list);
        ULONG n = add(acc, "01-03-2024", 5.0, c.what);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), size + 300);
        EXPECT_EQ(positionOf(n), size);
        EXPECT_EQ(fileBytes(dbFile("AcctInfo.del")), std::vector<uint8_t>(list.begin(), list.begin() + 4));
        size += 300;
        balance += 5.0;
        ACC_INFO got{};
        got.Record_Number = n;
        ASSERT_EQ(DBSelectAccount_Info(&got), TULVA_OK);
        EXPECT_STREQ(got.Payee, c.what);
        EXPECT_EQ(got.Balance, balance);
    }
    checkConsistent({TULVA_FIND_FREE_LIVE});  // the entry left names a live position on purpose
}

// A counter cell outside the data file is damage: the insertion reports
// it, never writing the cell there, and stores nothing.
TEST_F(Queries, ACounterCellOutsideTheDataFileIsAnErrorThatWritesNothing) {
    USHORT acc = account("Anna", "Checking");
    ASSERT_GT(add(acc, "01-02-2024", 10.0), 0u);
    const long long end = fileSize("KORVEL/ZemDB.dat");
    const std::vector<std::string> files = {"ZemDB.dat", "AccInfo.idx", "AInfRefD.idx", "Accounts.idx", "AccountNum.idx"};
    auto book = [&] {
        std::vector<std::vector<uint8_t>> out;
        for (const std::string &f : files) out.push_back(fileBytes(dbFile(f)));
        return out;
    };
    const auto before = book();
    for (uint32_t cell : {static_cast<uint32_t>(end) + 700u * 1000 * 1000, 0xFFFFFFF0u, static_cast<uint32_t>(end) - 2}) {
        SCOPED_TRACE(cell);
        std::vector<uint8_t> counter(4);
        std::memcpy(counter.data(), &cell, 4);
        for (const char *counterFile : {"AccInNum.idx", "AccNum.idx"}) {
            SCOPED_TRACE(counterFile);
            const auto good = fileBytes(dbFile(counterFile));
            writeFileBytes(dbFile(counterFile), counter);
            ACC_INFO t = tx(acc, "01-03-2024", 5.0);
            char err[256] = "";
            ACCOUNT a{};
            long rc = std::string(counterFile) == "AccNum.idx" ? DBInsertAccount(&a) : DBInsertAccountInfo(&t, 1, err);
            EXPECT_EQ(rc, TULVA_READ_FAULT);
            EXPECT_EQ(book(), before);
            writeFileBytes(dbFile(counterFile), good);
        }
    }
}
