// Units of work beyond the sweeps: journals left behind (whole, torn or
// foreign), groups, the lock between processes and between threads, and
// read-only books.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "atomic_workload.h"
#include "busy_book.h"
#include "engine_state.h"
#include "journal.h"
#include "platform.h"
#include "support.h"

using namespace tulva;
using namespace tulva::testing;
using namespace tulva::testing::atomic;
using namespace tulva::testing::busy;

namespace {

constexpr const char *kJournal = "KORVEL/ZemDB.jnl";
constexpr const char *kLog = "KORVEL/ZemDB.wal";

ULONG findings() {
    ULONG n = 0;
    EXPECT_EQ(tulva_check(nullptr, nullptr, &n), TULVA_OK);
    return n;
}

class Atomic : public DirTest {
protected:
    void SetUp() override {
        DirTest::SetUp();
        connect();
    }

    // A small book of two accounts and three entries.
    void smallBook() {
        ASSERT_EQ(newAccount("Ann", "Cash", "1"), 0);
        ASSERT_EQ(newAccount("Bob", "Bank", "2"), 0);
        ASSERT_EQ(newEntry(1, "03-01-1996", 10.0, "a"), 0);
        ASSERT_EQ(newEntry(2, "03-02-1996", 20.0, "b"), 0);
        ASSERT_EQ(newEntry(1, "02-01-1996", 5.0, "c"), 0);
    }

    static long accountCount() {
        long n = 0;
        if (DBOpenAllAccountCursor() != 0) return -1;
        ACCOUNT a;
        while (DBFetchAllAccountsCursor(&a) == 0) ++n;
        DBCloseAllAccountCursor();
        return n;
    }
};

// ---- journals left behind -----------------------------------------------------

// A journal that, were it used, would cut the data file to nothing and
// put a file where there is none.
std::vector<jnl::FileImage> harmfulImages() {
    jnl::FileImage data;
    data.path = "KORVEL\\ZemDB.dat";
    data.existed = true;
    data.size = 0;
    jnl::FileImage extra;
    extra.path = "KORVEL\\CatName.idx";
    extra.existed = true;
    extra.size = 3;
    extra.ranges.push_back({0, {1, 2, 3}});
    return {data, extra};
}

TEST_F(Atomic, ATornOrForeignJournalIsRemovedAndTheBookLeftAsItIs) {
    smallBook();
    DBDisconnect();
    const auto book = bookFiles();
    const std::vector<uint8_t> whole = jnl::encode(harmfulImages());
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"cut short in the header", {whole.begin(), whole.begin() + 20}});
    cases.push_back({"cut short in the body", {whole.begin(), whole.end() - 2}});
    auto flipped = whole;
    flipped.back() ^= 0x40;
    cases.push_back({"a body that is not what its checksum says", flipped});
    auto header = whole;
    header[12] ^= 1;
    cases.push_back({"a header that is not what its checksum says", header});
    auto magic = whole;
    std::memcpy(magic.data(), "NOTOURS!", 8);
    cases.push_back({"another magic", magic});
    cases.push_back({"garbage", std::vector<uint8_t>(300, 0xA5)});
    // The form without a body checksum says so with a zero there.
    auto unchecked = jnl::encode(harmfulImages(), false);
    unchecked[20] = 1;
    cases.push_back({"an unchecked journal with something in its checksum", unchecked});
    for (const Case &c : cases) {
        writeFileBytes(kJournal, c.bytes);
        connect();
        EXPECT_FALSE(fileExists(kJournal)) << c.what;
        EXPECT_EQ(bookFiles(), book) << c.what;
        EXPECT_EQ(accountCount(), 2) << c.what;
        DBDisconnect();
    }
}

TEST_F(Atomic, AJournalLeftBehindIsRolledBackAtConnectAndAtTheStartOfAnyCall) {
    smallBook();
    const auto before = bookFiles();
    // The journal a dying unit would have left after changing the data
    // file and making an index.
    const auto data = fileBytes("KORVEL/ZemDB.dat");
    jnl::FileImage d;
    d.path = "KORVEL\\ZemDB.dat";
    d.existed = true;
    d.size = static_cast<ULONG>(data.size());
    d.ranges.push_back({4, std::vector<uint8_t>(data.begin() + 4, data.begin() + 20)});
    jnl::FileImage made;
    made.path = "KORVEL\\CatName.idx";
    // Both forms: with the body's checksum (a synced unit's) and without.
    for (bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "checked" : "unchecked");
        const auto journal = jnl::encode(std::vector<jnl::FileImage>{d, made}, checked);
        auto damage = [&] {
            auto bytes = data;
            std::memset(bytes.data() + 4, 0xEE, 16);
            bytes.resize(bytes.size() + 300, 0xEE);
            writeFileBytes("KORVEL/ZemDB.dat", bytes);
            writeFileBytes("KORVEL/CatName.idx", {9, 9});
            writeFileBytes(kJournal, journal);
        };

        DBDisconnect();
        damage();
        connect();
        EXPECT_EQ(bookFiles(), before) << "at connect";
        EXPECT_EQ(findings(), 0u);

        // Another process died while this one is connected: the next call,
        // a reading one here, puts the book back before it reads.
        damage();
        ACCOUNT a{};
        text(a.Account_Holder, "Ann");
        text(a.Account_Name, "Cash");
        EXPECT_EQ(DBSelectAccount(&a), 0);
        EXPECT_STREQ(a.Account_Number, "1");
        EXPECT_EQ(bookFiles(), before) << "at a call";
    }
}

// A process that keeps the log open between its calls while another
// process, which only connects and disconnects, removes it: the first
// process's next frame must go into the log under the log's name, or the
// call is lost; stopped part-way, it must leave the book as it was.
TEST_F(Atomic, ALogRemovedByAnotherProcessIsNotWrittenThroughAStaleHandle) {
    smallBook();
    tulva_set_write_through(0);
    for (std::size_t k = 1; k <= 8; ++k) {
        SCOPED_TRACE("stopped at write " + std::to_string(k));
        // This process's journal handle is open and its cache current.
        ASSERT_EQ(newEntry(2, "03-03-1996", 1.0, "warm"), 0);
        pid_t other = ::fork();
        if (other == 0) {
            resetEngineState();  // the child's copies of this process's handles
            char host[1] = "", err[256] = "";
            if (DBConnectFinance(host, err) != 0) ::_exit(3);
            DBDisconnect();
            ::_exit(fileExists(kLog) ? 4 : 0);
        }
        int status = 0;
        ::waitpid(other, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const auto before = bookFiles();
        // The book after the call, made by the same call in a copy.
        const std::string copy = dir() + "/after" + std::to_string(k);
        std::filesystem::create_directories(copy);
        std::filesystem::copy("KORVEL", copy + "/KORVEL", std::filesystem::copy_options::recursive);
        pid_t whole = ::fork();
        if (whole == 0) {
            resetEngineState();  // the parent's handles are on the parent's book
            char host[1] = "", err[256] = "";
            if (::chdir(copy.c_str()) != 0 || DBConnectFinance(host, err) != 0) ::_exit(3);
            ::_exit(newEntry(1, "02-15-1996", 7.0, "cut") == 0 && DBDisconnect() == 0 ? 0 : 5);
        }
        ::waitpid(whole, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_EQ(::chdir(copy.c_str()), 0);
        const auto after = bookFiles();
        ASSERT_EQ(::chdir(dir().c_str()), 0);
        pid_t stopped = ::fork();
        if (stopped == 0) {
            plat::test::stopAtWrite(k);
            (void)newEntry(1, "02-15-1996", 7.0, "cut");
            ::_exit(0);  // no disconnect: the frame stays in the log
        }
        ::waitpid(stopped, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        const bool wasStopped = WEXITSTATUS(status) == plat::test::kStoppedExit;
        resetEngineState();
        connect();
        // A process stopped after its frame reached the log has made its call.
        if (wasStopped)
            EXPECT_TRUE(bookFiles() == before || bookFiles() == after);
        else
            EXPECT_EQ(bookFiles(), after) << "the call that returned is lost";
        EXPECT_EQ(findings(), 0u);
    }
}

// ---- groups ----------------------------------------------------------------------

TEST_F(Atomic, AGroupIsOneUnit) {
    smallBook();
    const auto before = bookFiles();

    // Rolled back: nothing of it stays, though its calls saw their changes.
    ASSERT_EQ(tulva_begin(), 0);
    EXPECT_EQ(newAccount("Cid", "Wallet", "3"), 0);
    EXPECT_EQ(newEntry(3, "03-03-1996", 7.0, "d"), 0);
    EXPECT_EQ(accountCount(), 3);
    EXPECT_EQ(bookFiles(), before) << "nothing reaches the files before the commit";
    EXPECT_EQ(tulva_rollback(), 0);
    EXPECT_EQ(bookFiles(), before);
    EXPECT_EQ(accountCount(), 2);

    // Committed: all of it, with one sync of each file at the end.
    ASSERT_EQ(tulva_begin(), 0);
    std::size_t syncs = plat::test::syncCount();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(newEntry(1, "03-04-1996", 1.0, "many"), 0);
    EXPECT_EQ(plat::test::syncCount(), syncs);
    EXPECT_EQ(tulva_commit(), 0);
    EXPECT_LE(plat::test::syncCount() - syncs, 8u);
    EXPECT_EQ(findings(), 0u);

    // Misuse.
    EXPECT_EQ(tulva_commit(), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(tulva_rollback(), TULVA_INVALID_PARAMETER);
    ASSERT_EQ(tulva_begin(), 0);
    EXPECT_EQ(tulva_begin(), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(tulva_rollback(), 0);
}

TEST_F(Atomic, AFailureInsideAGroupDropsTheWholeGroup) {
    // Failed reads of the data file: the calls must read it, not answer from the cache.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    smallBook();
    const auto before = bookFiles();
    ASSERT_EQ(tulva_begin(), 0);
    EXPECT_EQ(newEntry(1, "03-05-1996", 3.0, "kept?"), 0);
    plat::test::failCall(plat::test::Op::Read, "ZemDB.dat", plat::kReadFault);
    EXPECT_EQ(newEntry(2, "03-05-1996", 4.0, "fails"), TULVA_READ_FAULT);
    // The rest of the group does nothing and says why.
    EXPECT_EQ(newEntry(2, "03-06-1996", 5.0, "after"), TULVA_READ_FAULT);
    EXPECT_EQ(tulva_commit(), TULVA_READ_FAULT);
    EXPECT_EQ(bookFiles(), before);
    // And the next call works.
    EXPECT_EQ(newEntry(2, "03-06-1996", 5.0, "after"), 0);
    EXPECT_EQ(findings(), 0u);
}

// A group whose frame holds new bytes large enough to go into the log
// from where they lie, left in the log by a process that died: a reader
// sees it through the log, and the next connect writes it into the files.
TEST_F(Atomic, ALargeGroupLeftInTheLogIsReadAndRecovered) {
    smallBook();
    constexpr int kMany = 1500;  // some 200 KB of records
    pid_t writer = ::fork();
    if (writer == 0) {
        tulva_set_write_through(0);
        tulva_set_checkpoint(64u << 20, 1000000);
        if (tulva_begin() != 0) ::_exit(3);
        for (int i = 0; i < kMany; ++i)
            if (newEntry(1 + i % 2, "03-05-1996", 1.0 + i, "bulk") != 0) ::_exit(4);
        ::_exit(tulva_commit() == 0 ? 0 : 5);  // no disconnect: no checkpoint
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_GT(fileSize("KORVEL/ZemDB.wal"), 200000);
    auto entries = [] {
        ULONG n = 0;
        for (USHORT account = 1; account <= 2; ++account) {
            ACC_INFO t{};
            t.Account_Ref = account;
            if (DBOpenAccount_InfoCursor(&t) != 0) continue;
            while (DBFetchAccount_InfoCursor(&t) == 0) ++n;
            DBCloseAccount_InfoCursor();
        }
        return n;
    };
    resetEngineState();
    ASSERT_EQ(tulva_connect(TULVA_CONNECT_READ_ONLY), 0);
    EXPECT_EQ(entries(), 3u + kMany) << "read through the log";
    EXPECT_EQ(findings(), 0u);
    DBDisconnect();
    connect();
    EXPECT_EQ(entries(), 3u + kMany) << "recovered into the files";
    EXPECT_EQ(findings(), 0u);
    DBDisconnect();
    EXPECT_FALSE(fileExists(kLog));
}

TEST_F(Atomic, ADisconnectEndsAGroupWithoutItsChanges) {
    smallBook();
    DBDisconnect();
    const auto before = bookFiles();
    connect();
    ASSERT_EQ(tulva_begin(), 0);
    EXPECT_EQ(newAccount("Cid", "Wallet", "3"), 0);
    DBDisconnect();
    EXPECT_EQ(bookFiles(), before);
    EXPECT_FALSE(fileExists(kJournal)) << "a book at rest has no journal";
    connect();
    EXPECT_EQ(accountCount(), 2);
}

// ---- the lock --------------------------------------------------------------------

// A child process that connects, opens a group (holding the book's
// exclusive lock) and waits until told to end.
struct Holder {
    pid_t pid = -1;
    int go[2] = {-1, -1};
    int ready[2] = {-1, -1};

    void start() {
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(ready), 0);
        pid = ::fork();
        if (pid == 0) {
            char host[1] = "", err[256] = "";
            char c = DBConnectFinance(host, err) == 0 && tulva_begin() == 0 ? 'y' : 'n';
            (void)newAccount("Held", "Back", "9");
            (void)::write(ready[1], &c, 1);
            (void)::read(go[0], &c, 1);
            (void)tulva_rollback();
            DBDisconnect();
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
    }
    void stop() {
        char c = 'x';
        (void)::write(go[1], &c, 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
    }
};

TEST_F(Atomic, ACallThatCannotHaveTheLockInTimeReturns32AndChangesNothing) {
    smallBook();
    const auto before = bookFiles();
    Holder other;
    other.start();
    ASSERT_EQ(tulva_set_lock_timeout(150), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(newAccount("Cid", "Wallet", "3"), TULVA_SHARING_VIOLATION);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::seconds(3));
    // A reading call waits for the exclusive holder too.
    ACCOUNT a{};
    text(a.Account_Holder, "Ann");
    text(a.Account_Name, "Cash");
    EXPECT_EQ(DBSelectAccount(&a), TULVA_SHARING_VIOLATION);
    EXPECT_EQ(tulva_set_lock_timeout(-1), TULVA_INVALID_PARAMETER);
    other.stop();
    EXPECT_EQ(bookFiles(), before);
    // Once the holder is gone, the call goes through.
    EXPECT_EQ(newAccount("Cid", "Wallet", "3"), 0);
    EXPECT_EQ(accountCount(), 3);
}

constexpr int kEntriesEach = 2000;

TEST_F(Atomic, TwoProcessesEnteringAtOnceLoseNothing) {
    DBDisconnect();
    // The syncs stay modelled, not real, in the children too (the seam is
    // inherited), so this measures the lock, not the disk.
    pid_t pids[2];
    const char *holders[2] = {"First", "Second"};
    for (int p = 0; p < 2; ++p) {
        pids[p] = ::fork();
        if (pids[p] == 0) {
            resetEngineState();
            plat::test::skipRealSync(true);
            tulva_set_lock_timeout(20000);
            char host[1] = "", err[256] = "";
            if (DBConnectFinance(host, err) != 0) ::_exit(3);
            int rc = enterMany(holders[p], kEntriesEach);
            DBDisconnect();
            ::_exit(rc);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
    }
    connect();
    expectWholeBook(2 * kEntriesEach, 8);
}

TEST_F(Atomic, TwoThreadsEnteringAtOnceLoseNothing) {
    tulva_set_lock_timeout(20000);
    std::atomic<int> failures{0};
    std::thread a([&] { failures += enterMany("First", kEntriesEach); });
    std::thread b([&] { failures += enterMany("Second", kEntriesEach); });
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    expectWholeBook(2 * kEntriesEach, 8);
}

TEST_F(Atomic, AnotherThreadWaitsForAGroupAndTimesOut) {
    smallBook();
    ASSERT_EQ(tulva_begin(), 0);
    tulva_set_lock_timeout(100);
    long other = -1;
    std::thread t([&] { other = newAccount("Cid", "Wallet", "3"); });
    t.join();
    EXPECT_EQ(other, TULVA_SHARING_VIOLATION);
    EXPECT_EQ(tulva_commit(), 0);
    EXPECT_EQ(accountCount(), 2);
}

// ---- read-only books -------------------------------------------------------------

// Every changing call, once, on the small book.
std::vector<Step> changes() {
    return {
        {"account", [] { return newAccount("Cid", "Wallet", "3"); }},
        {"entry", [] { return newEntry(1, "03-09-1996", 1.0, "x"); }},
        {"amount", [] { return edit(1, [](ACC_INFO &t) { t.Amount = 11.0; }); }},
        {"transfer", [] { return transferTo(1, "Bob", "Bank"); }},
        {"delete", [] { return deleteEntry(2); }},
        {"category", [] { return newCategory(0, "Home"); }},
        {"split", [] { return newSplit(1, 1.0); }},
        {"counter", [] {
             ULONG n = 0;
             return DBNumAccInfoNew(&n);
         }},
        {"index entry", [] {
             ACCOUNT_IDX e{};
             text(e.Holder, "Zed");
             return AddAccountIndex(&e);
         }},
        {"group", [] {
             if (long rc = tulva_begin()) return rc;
             long rc = newAccount("Dee", "Purse", "4");
             (void)tulva_rollback();
             return rc;
         }},
    };
}

void expectReadOnlyBook(const std::map<std::string, std::vector<uint8_t>> &book) {
    EXPECT_EQ(tulva_is_read_only(), 1);
    // Listings and lookups work.
    ULONG count = 0;
    EXPECT_EQ(DBNumAccounts(&count), 0);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(DBOpenAllAccountCursor(), 0);
    ACCOUNT a;
    int rows = 0;
    while (DBFetchAllAccountsCursor(&a) == 0) ++rows;
    DBCloseAllAccountCursor();
    EXPECT_EQ(rows, 2);
    ACC_INFO q{};
    q.Account_Ref = 1;
    EXPECT_EQ(DBSelectAccount_InfoCount(&q), 0);
    EXPECT_EQ(q.Record_Number, 2u);
    // A side file the book lacks reads as empty and is not made.
    CATEGORY c{};
    c.Record_Number = 1;
    EXPECT_EQ(DBSelectCategory(&c), TULVA_NO_ROW);
    EXPECT_FALSE(fileExists("KORVEL/CatName.idx"));
    EXPECT_EQ(findings(), 0u);
    // Every change is refused and changes nothing.
    for (const Step &s : changes()) {
        EXPECT_EQ(s.run(), TULVA_ACCESS_DENIED) << s.what;
        EXPECT_EQ(bookFiles(), book) << s.what;
    }
}

TEST_F(Atomic, ABookThatCannotBeOpenedForWritingIsReadOnly) {
    smallBook();
    DBDisconnect();
    const auto book = bookFiles();
    // The read-write open is refused as on read-only media.
    plat::test::failCall(plat::test::Op::Open, "ZemDB.dat", plat::kAccessDenied);
    connect();
    expectReadOnlyBook(book);
    DBDisconnect();
    EXPECT_EQ(tulva_is_read_only(), 0);
    connect();
    EXPECT_EQ(tulva_is_read_only(), 0);
    EXPECT_EQ(newAccount("Cid", "Wallet", "3"), 0);
}

TEST_F(Atomic, ABookConnectedForReadingIsReadOnly) {
    smallBook();
    DBDisconnect();
    const auto book = bookFiles();
    for (unsigned long flags : {TULVA_CONNECT_READ_ONLY, TULVA_CONNECT_READ_ONLY | TULVA_CONNECT_EXISTING}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(tulva_connect(flags), TULVA_OK);
        expectReadOnlyBook(book);
        DBDisconnect();
    }
    ASSERT_EQ(tulva_connect(0), TULVA_OK);
    EXPECT_EQ(tulva_is_read_only(), 0);
    EXPECT_EQ(newAccount("Cid", "Wallet", "3"), 0);
}

TEST_F(Atomic, AReadOnlyBookWithAJournalLeftBehindReadsAsItWas) {
    smallBook();
    DBDisconnect();
    const auto book = bookFiles();
    // A dead writer changed the first account's number text and left its
    // journal; the copy is on read-only media.
    auto data = fileBytes("KORVEL/ZemDB.dat");
    const ULONG at = 4 + offsetof(ACCOUNT, Account_Number);
    jnl::FileImage d;
    d.path = "KORVEL\\ZemDB.dat";
    d.existed = true;
    d.size = static_cast<ULONG>(data.size());
    d.ranges.push_back({at, {data.begin() + at, data.begin() + at + 4}});
    writeFileBytes(kJournal, jnl::encode(std::vector<jnl::FileImage>{d}));
    std::memcpy(data.data() + at, "999", 4);
    data.resize(data.size() + 100, 0x55);
    writeFileBytes("KORVEL/ZemDB.dat", data);
    plat::test::failCall(plat::test::Op::Open, "ZemDB.dat", plat::kAccessDenied);
    connect();
    EXPECT_EQ(tulva_is_read_only(), 1);
    ACCOUNT a{};
    text(a.Account_Holder, "Ann");
    text(a.Account_Name, "Cash");
    EXPECT_EQ(DBSelectAccount(&a), 0);
    EXPECT_STREQ(a.Account_Number, "1");
    EXPECT_EQ(findings(), 0u);
    EXPECT_TRUE(fileExists(kJournal)) << "a read-only book keeps its journal";
    DBDisconnect();
    connect();  // writable again: rolled back for real
    EXPECT_EQ(bookFiles(), book);
}

TEST_F(Atomic, ABookOfAnotherUserIsReadOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    smallBook();
    DBDisconnect();
    const auto book = bookFiles();
    ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
    // A new book is its owner's alone; this one is shared for reading on purpose.
    ASSERT_EQ(::chmod("KORVEL", 0755), 0);
    for (const auto &f : std::filesystem::directory_iterator("KORVEL")) ASSERT_EQ(::chmod(f.path().c_str(), 0644), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
        resetEngineState();
        char host[1] = "", err[256] = "";
        if (DBConnectFinance(host, err) != 0) ::_exit(10);
        if (tulva_is_read_only() != 1) ::_exit(11);
        ACCOUNT a{};
        text(a.Account_Holder, "Bob");
        text(a.Account_Name, "Bank");
        if (DBSelectAccount(&a) != 0) ::_exit(12);
        if (newAccount("Cid", "Wallet", "3") != TULVA_ACCESS_DENIED) ::_exit(13);
        if (newEntry(1, "03-09-1996", 1.0, "x") != TULVA_ACCESS_DENIED) ::_exit(14);
        DBDisconnect();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become another user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's view failed at check " << WEXITSTATUS(status);
    EXPECT_EQ(bookFiles(), book);
}

}  // namespace
