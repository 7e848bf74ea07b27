// An account's entries read in windows (tulva_select_entries) and by the
// transaction cursor, which holds its rows' places and reads their records
// as it hands them out; and the book's change counter (tulva_change_count)
// as this and another process see it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine_state.h"
#include "test_transactions_fixture.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

// The rows a fresh cursor hands out, whole records.
std::vector<ACC_INFO> cursorRows(ULONG account) {
    ACC_INFO q{};
    q.Account_Ref = account;
    EXPECT_EQ(DBOpenAccount_InfoCursor(&q), TULVA_OK);
    std::vector<ACC_INFO> out;
    ACC_INFO r{};
    while (DBFetchAccount_InfoCursor(&r) == TULVA_OK) out.push_back(r);
    EXPECT_EQ(DBCloseAccount_InfoCursor(), TULVA_OK);
    return out;
}

// Every row of an account, read in windows of `size`, and the total each
// window reported.
std::vector<ACC_INFO> windowRows(ULONG account, ULONG size, bool newestFirst, ULONG &total) {
    std::vector<ACC_INFO> out;
    std::vector<ACC_INFO> buf(size);
    for (ULONG first = 0;; first += size) {
        ULONG n = 7777, t = 7777;
        long rc = tulva_select_entries(account, first, size, newestFirst, buf.data(), &n, &t);
        total = t;
        if (rc == TULVA_NO_ROW) {
            EXPECT_EQ(n, 0u);
            break;
        }
        EXPECT_EQ(rc, TULVA_OK);
        EXPECT_TRUE(n >= 1 && n <= size) << n;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        if (n < size) break;
    }
    return out;
}

bool sameBytes(const std::vector<ACC_INFO> &a, const std::vector<ACC_INFO> &b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// A book written straight into its files: accounts with the given numbers
// of entries, three a day in ascending days, their records placed in the
// data file in a shuffled order (as back-dated entries and reused places
// leave them), so that the index's order is not the file's.
class Windows : public DirTest {
protected:
    void writeBook(const std::vector<ULONG> &sizes) {
        connect();  // the book's files, then their contents
        struct Entry {
            ULONG account, day, number;
        };
        std::vector<Entry> entries;
        ULONG number = 1;
        for (ULONG a = 0; a < sizes.size(); ++a)
            for (ULONG i = 0; i < sizes[a]; ++i) entries.push_back({a + 1, 730000 + i / 3, number++});
        std::vector<ULONG> place(entries.size());
        std::iota(place.begin(), place.end(), 0u);
        std::shuffle(place.begin(), place.end(), std::mt19937(33));
        std::vector<uint8_t> data(entries.size() * sizeof(ACC_INFO));
        std::vector<ACCINFOREFDT_IDX> byDate;
        std::vector<ACCINFO_IDX> byNumber;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const Entry &e = entries[k];
            ACC_INFO t{};
            t.Record_Number = e.number;
            t.Account_Ref = e.account;
            setText(t.Acc_Date, "01-01-2000");
            setText(t.Payee, ("payee " + std::to_string(e.number)).c_str());
            t.Amount = e.number;
            const ULONG pos = place[k] * static_cast<ULONG>(sizeof t);
            std::memcpy(data.data() + pos, &t, sizeof t);
            byDate.push_back({pos, e.account, e.day, 0});  // entries are in (account, day, insertion) order
            byNumber.push_back({pos, e.number});
        }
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
};

// Windows read one after another give the cursor's rows, oldest first, and
// reversed newest first, whatever the window's size against the cursor's
// own windows (4096 rows) and the account's size.
TEST_F(Windows, WindowsOneAfterAnotherAreTheCursorsRows) {
    const std::vector<ULONG> sizes = {0, 1, 4095, 4096, 4097, 9000, 3};
    writeBook(sizes);
    for (ULONG account = 1; account <= sizes.size() + 1; ++account) {
        const ULONG expected = account <= sizes.size() ? sizes[account - 1] : 0;  // the last has none
        const std::vector<ACC_INFO> walk = cursorRows(account);
        ASSERT_EQ(walk.size(), expected);
        std::vector<ACC_INFO> reversed(walk.rbegin(), walk.rend());
        for (ULONG size : {1u, 50u, 4096u, 5000u}) {
            for (bool newest : {false, true}) {
                SCOPED_TRACE("account " + std::to_string(account) + ", windows of " + std::to_string(size) +
                             (newest ? ", newest first" : ""));
                ULONG total = 0;
                EXPECT_TRUE(sameBytes(windowRows(account, size, newest, total), newest ? reversed : walk));
                EXPECT_EQ(total, expected);
            }
        }
    }
}

TEST_F(Windows, ArgumentsAndFailuresLeaveTheCallersBuffersAlone) {
    writeBook({300});
    ACC_INFO rows[2]{};
    ULONG n = 5, total = 6;
    EXPECT_EQ(tulva_select_entries(1, 0, 2, 0, rows, nullptr, &total), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(tulva_select_entries(1, 0, 2, 0, nullptr, &n, &total), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(n, 5u);
    // The count alone, without a buffer; the total is optional.
    EXPECT_EQ(tulva_select_entries(1, 0, 0, 0, nullptr, &n, &total), TULVA_NO_ROW);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(total, 300u);
    EXPECT_EQ(tulva_select_entries(1, 299, 2, 0, rows, &n, nullptr), TULVA_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(rows[0].Record_Number, 300u);
    EXPECT_EQ(tulva_select_entries(1, 300, 2, 1, rows, &n, &total), TULVA_NO_ROW);

    // A record that cannot be read: its code, and nothing written.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);
    std::memset(rows, 0x5a, sizeof rows);
    n = 5, total = 6;
    plat::test::failCall(plat::test::Op::Read, "ZemDB.dat", 30);
    EXPECT_EQ(tulva_select_entries(1, 10, 2, 1, rows, &n, &total), 30);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(total, 6u);
    EXPECT_EQ(rows[0].Account_Ref, 0x5a5a);
    ASSERT_EQ(DBDisconnect(), TULVA_OK);
    EXPECT_EQ(tulva_select_entries(1, 0, 2, 0, rows, &n, &total), TULVA_NOT_CONNECTED);
}

// A 10^5-entry account: windows give the cursor's rows, and a window of the
// newest 50 reads a bounded number of times from the data file, where the
// cursor's walk reads far more (the armed faults are the proof: the window
// and the cursor's open never reach theirs, the walk does).
TEST_F(Windows, ALargeAccountsWindowReadsItsRowsNotTheAccount) {
    writeBook({3, 100000, 2});
    const std::vector<ACC_INFO> walk = cursorRows(2);
    ASSERT_EQ(walk.size(), 100000u);
    for (std::size_t i = 1; i < walk.size(); ++i) ASSERT_LT(walk[i - 1].Record_Number, walk[i].Record_Number);
    ULONG total = 0;
    EXPECT_TRUE(sameBytes(windowRows(2, 1000, false, total), walk));
    EXPECT_EQ(total, 100000u);

    // Without the data file's pages, so that every record read is a read.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);
    constexpr int kReads = 60;
    std::vector<ACC_INFO> newest(50);
    ULONG n = 0;
    plat::test::failCall(plat::test::Op::Read, "ZemDB.dat", 30, 1, kReads);
    ASSERT_EQ(tulva_select_entries(2, 0, 50, 1, newest.data(), &n, &total), TULVA_OK);
    EXPECT_TRUE(sameBytes(newest, std::vector<ACC_INFO>(walk.rbegin(), walk.rbegin() + 50)));
    // The cursor's open reads one window of 4096 rows, far below the account.
    ACC_INFO q{};
    q.Account_Ref = 2;
    plat::test::clearFaults();
    plat::test::failCall(plat::test::Op::Read, "ZemDB.dat", 30, 1, 5000);
    EXPECT_EQ(DBOpenAccount_InfoCursor(&q), TULVA_OK);
    // A walk of the whole account reaches the fault.
    ACC_INFO r{};
    long rc = TULVA_OK;
    ULONG fetched = 0;
    while ((rc = DBFetchAccount_InfoCursor(&r)) == TULVA_OK) ++fetched;
    EXPECT_EQ(rc, 30);
    // The fetch that failed moved nothing: the walk goes on from there.
    while ((rc = DBFetchAccount_InfoCursor(&r)) == TULVA_OK) ++fetched;
    EXPECT_EQ(rc, TULVA_NO_ROW);
    EXPECT_EQ(fetched, 100000u);
    EXPECT_EQ(r.Record_Number, walk.back().Record_Number);
    plat::test::clearFaults();
}

// The cursor's rows stay the open's while this process changes the
// account (edits, a back-dated entry that moves every later balance, a
// deletion whose place a new entry takes) and disconnects, past its first
// window.
class CursorRows : public TxTest {};

TEST_F(CursorRows, TheOpensRowsSurviveThisProcesssChangesAndTheDisconnect) {
    const USHORT acc = account("Ann", "Cheque");
    const USHORT other = account("Ann", "Savings");
    ASSERT_EQ(tulva_begin(), TULVA_OK);
    for (int i = 0; i < 9000; ++i) {
        char date[11];
        std::snprintf(date, sizeof date, "%02d-%02d-1999", 1 + i / 750, 1 + i % 28);
        add(acc, date, 1.0 + i, "p");
    }
    ASSERT_EQ(tulva_commit(), TULVA_OK);
    const std::vector<ACC_INFO> before = cursorRows(acc);
    ASSERT_EQ(before.size(), 9000u);

    struct Change {
        const char *what;
        std::function<void()> make;
    };
    const std::vector<Change> changes = {
        {"an edit of a later entry", [&] {
             ACC_INFO old = before[8000], edited = before[8000];
             setText(edited.Payee, "changed");
             edited.Amount = 99.0;
             ASSERT_EQ(DBUpdateAccountInfo(&old, &edited, nullptr), TULVA_OK);
         }},
        {"a back-dated entry", [&] { add(acc, "01-01-1999", 5.0, "early"); }},
        {"a deletion and an entry in its place", [&] {
             ACC_INFO gone = before[8500];
             ASSERT_EQ(DBDeleteAccountInfo(&gone), TULVA_OK);
             add(other, "06-06-1999", 7.0, "reuses the place");
         }},
        {"the disconnect", [&] { ASSERT_EQ(DBDisconnect(), TULVA_OK); }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        const bool last = &c == &changes.back();
        const std::vector<ACC_INFO> now = cursorRows(acc);
        ACC_INFO q{};
        q.Account_Ref = acc;
        ASSERT_EQ(DBOpenAccount_InfoCursor(&q), TULVA_OK);
        std::vector<ACC_INFO> got(10);
        for (ACC_INFO &r : got) ASSERT_EQ(DBFetchAccount_InfoCursor(&r), TULVA_OK);
        c.make();
        ACC_INFO r{};
        while (DBFetchAccount_InfoCursor(&r) == TULVA_OK) got.push_back(r);
        EXPECT_EQ(DBCloseAccount_InfoCursor(), TULVA_OK);
        EXPECT_TRUE(sameBytes(got, now));
        if (!last) {
            EXPECT_FALSE(sameBytes(cursorRows(acc), now));  // the change is there
        }
    }
}

// The change counter, as this process and another see it, in the log's
// mode and write-through, with the index cache on and off: it stands while
// nothing changes (reads included), and moves with every change, this
// process's or another's.
class ChangeCount : public TxTest {
protected:
    static unsigned long long count() {
        unsigned long long c = 0;
        EXPECT_EQ(tulva_change_count(&c), TULVA_OK);
        return c;
    }
    // A child process runs `body` on the book and exits with its result;
    // true when it returned 0.
    template <class Body>
    static bool inAnotherProcess(Body &&body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            resetEngineState();  // the parent's handles are the parent's
            char host[1] = "", err[256] = "";
            if (DBConnectFinance(host, err) != 0) ::_exit(3);
            long rc = body();
            ::_exit(rc == 0 && DBDisconnect() == 0 ? 0 : 4);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_F(ChangeCount, StandsWhileNothingChangesAndMovesWithEveryChangeOfAnyProcess) {
    unsigned long long *none = nullptr;
    EXPECT_EQ(tulva_change_count(none), TULVA_INVALID_PARAMETER);
    const USHORT acc = account("Ann", "Cheque");
    for (bool through : {false, true}) {
        for (bool cache : {true, false}) {
            SCOPED_TRACE(std::string(through ? "write-through" : "log") + (cache ? ", cache on" : ", cache off"));
            ASSERT_EQ(tulva_set_write_through(through), TULVA_OK);
            ASSERT_EQ(tulva_set_index_cache(cache), TULVA_OK);
            add(acc, "03-01-1996", 1.0);
            const unsigned long long c0 = count();
            // Reads move nothing. (Another process's connect or disconnect
            // may: its checkpoint rewrites the files.)
            ACC_INFO q{};
            q.Account_Ref = acc;
            ASSERT_EQ(DBSelectAccount_InfoCount(&q), TULVA_OK);
            const ULONG entries = q.Record_Number;
            ULONG n = 0;
            ASSERT_EQ(tulva_select_entries(acc, 0, 0, 0, nullptr, &n, nullptr), TULVA_NO_ROW);
            EXPECT_EQ(count(), c0);
            // A change by another process, while this one stays connected.
            ASSERT_TRUE(inAnotherProcess([&] {
                if (long rc = tulva_set_write_through(through)) return rc;
                ACC_INFO t = tx(acc, "03-02-1996", 2.0, "other");
                char err[256] = "";
                return DBInsertAccountInfo(&t, 1, err);
            }));
            const unsigned long long c1 = count();
            EXPECT_NE(c1, c0);
            ASSERT_EQ(DBSelectAccount_InfoCount(&q), TULVA_OK);
            EXPECT_EQ(q.Record_Number, entries + 1);  // this process sees the change the counter told of
            // A change of this process; a group moves it once, at its commit.
            add(acc, "03-03-1996", 3.0);
            const unsigned long long c2 = count();
            EXPECT_NE(c2, c1);
            ASSERT_EQ(tulva_begin(), TULVA_OK);
            add(acc, "03-04-1996", 4.0);
            EXPECT_EQ(count(), c2);
            ASSERT_EQ(tulva_commit(), TULVA_OK);
            EXPECT_NE(count(), c2);
            const unsigned long long c3 = count();
            ACC_INFO gone{};
            ASSERT_EQ(tulva_select_entries(acc, 0, 1, 1, &gone, &n, nullptr), TULVA_OK);
            ASSERT_EQ(DBDeleteAccountInfo(&gone), TULVA_OK);
            EXPECT_NE(count(), c3);
        }
    }
    ASSERT_EQ(DBDisconnect(), TULVA_OK);
    unsigned long long c = 0;
    EXPECT_EQ(tulva_change_count(&c), TULVA_NOT_CONNECTED);
}

}  // namespace
