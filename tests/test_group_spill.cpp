// A group that appends more than a log's worth of records writes them into
// the data file before its commit instead of holding them in memory: every
// read in the group sees them, the commit leaves the book the same calls
// one by one make, and whatever ends the group otherwise (a rollback, a
// disconnect, a stop or a power cut at any write) leaves the book as it
// was, as the next process finds it. A process that was connected all
// along reads the committed records from the file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_state.h"
#include "platform.h"
#include "test_transactions_fixture.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

namespace fs = std::filesystem;

// The bound of a log's worth the tests set: a group spills every ~200 entries.
constexpr unsigned long kBound = 64 * 1024;
constexpr int kEntries = 700;

struct Row {
    std::string date;
    double amount;
    double balance;
    bool operator==(const Row &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Row &r) {
    return out << r.date << " " << r.amount << " -> " << r.balance;
}

std::vector<Row> rowsOf(USHORT acc) {
    std::vector<Row> out;
    ACC_INFO t{};
    t.Account_Ref = acc;
    EXPECT_EQ(DBOpenAccount_InfoCursor(&t), 0);
    while (DBFetchAccount_InfoCursor(&t) == 0) out.push_back({t.Acc_Date, t.Amount, t.Balance});
    EXPECT_EQ(DBCloseAccount_InfoCursor(), 0);
    return out;
}

double accountBalance(USHORT acc) {
    ACCOUNT a{};
    a.Record_Number = acc;
    EXPECT_EQ(DBSelectAccountFromNumber(&a), 0);
    return a.Account_Balance;
}

// The i-th entry of the import: in date order, except every 50th, which
// goes back to the first days, so that the group's one rewrite of running
// balances reaches records written to the file long before.
std::string dateOf(int i) {
    const int d = i % 50 == 49 ? (i / 50) % 28 : i / 3;
    char b[32];
    std::snprintf(b, sizeof b, "%02d-%02d-1997", 1 + (d / 28) % 12, 1 + d % 28);
    return b;
}
double amountOf(int i) { return (i % 7 - 3) * 0.25 + 1.0; }  // quarters: sums are exact

ULONG dataFileSize() { return static_cast<ULONG>(fs::file_size(dbFile("ZemDB.dat"))); }

// Runs `body` in a child process; its exit status (-1 when it did not exit).
int inChild(const std::function<void()> &body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh copy of the book in `from` at `to`.
void copyBook(const fs::path &from, const fs::path &to) {
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(from / "KORVEL", to / "KORVEL", fs::copy_options::recursive);
}

class GroupSpill : public TxTest {
protected:
    void SetUp() override {
        TxTest::SetUp();
        ASSERT_EQ(tulva_set_checkpoint(kBound, 0), TULVA_OK);
    }
    // The import's entries into `acc`, one call each.
    void importInto(USHORT acc) {
        for (int i = 0; i < kEntries; ++i) {
            ACC_INFO t = tx(acc, dateOf(i).c_str(), amountOf(i), "spill");
            char err[256] = "";
            ASSERT_EQ(DBInsertAccountInfo(&t, 1, err), 0) << "entry " << i;
        }
    }
    static void expectSame(USHORT oneByOne, USHORT grouped) {
        EXPECT_EQ(rowsOf(grouped), rowsOf(oneByOne));
        EXPECT_EQ(accountBalance(grouped), accountBalance(oneByOne));
    }
    // The book's files at rest, the change counter aside.
    static std::map<std::string, std::vector<uint8_t>> filesAtRest() {
        auto files = bookFiles();
        std::erase_if(files, [](const auto &f) { return holdsNoBookData(f.first); });
        return files;
    }
};

}  // namespace

TEST_F(GroupSpill, TheGroupReadsWhatItSpilledAndCommitsTheBookOfOneByOne) {
    USHORT single = account("Ann", "one by one");
    USHORT grouped = account("Ann", "grouped");
    // The one-by-one calls' frames stay in the log (the default bound): the
    // group's records go past the data file's end as the log has it,
    // beyond the file's own end.
    ASSERT_EQ(tulva_set_checkpoint(0, 0), TULVA_OK);
    importInto(single);
    const ULONG before = dataFileSize();
    ASSERT_EQ(tulva_set_checkpoint(kBound, 0), TULVA_OK);
    ASSERT_EQ(tulva_begin(), TULVA_OK);
    ACC_INFO first = tx(grouped, dateOf(0).c_str(), 123.5, "first");
    char err[256] = "";
    ASSERT_EQ(DBInsertAccountInfo(&first, 1, err), 0);
    importInto(grouped);
    EXPECT_GT(dataFileSize(), before + 2 * kBound) << "the group's records went to the file";
    // The first record lies in the file now; a read finds it, and a change
    // of it lands there too.
    ACC_INFO found{};
    found.Record_Number = first.Record_Number;
    ASSERT_EQ(DBSelectAccount_Info(&found), 0);
    EXPECT_EQ(found.Amount, 123.5);
    EXPECT_STREQ(found.Payee, "first");
    ASSERT_EQ(DBDeleteAccountInfo(&found), 0);
    expectSame(single, grouped);
    ASSERT_EQ(tulva_commit(), TULVA_OK);
    expectSame(single, grouped);
    checkConsistent();
    // The next process finds the same book, and finds it healthy.
    ASSERT_EQ(DBDisconnect(), 0);
    const auto files = bookFiles();
    EXPECT_EQ(bookAsTheNextProcessFindsIt(), files);
    connect();
    expectSame(single, grouped);
    checkConsistent();
}

TEST_F(GroupSpill, ARollbackOrADisconnectLeavesTheFilesAsTheyWere) {
    USHORT acc = account("Ann", "spill");
    importInto(acc);
    ASSERT_EQ(DBDisconnect(), 0);
    const auto atRest = filesAtRest();
    const ULONG size = dataFileSize();
    for (bool rollback : {true, false}) {
        SCOPED_TRACE(rollback ? "rollback" : "disconnect");
        connect();
        ASSERT_EQ(tulva_set_checkpoint(kBound, 0), TULVA_OK);
        ASSERT_EQ(tulva_begin(), TULVA_OK);
        importInto(acc);
        EXPECT_GT(dataFileSize(), size + 2 * kBound);
        if (rollback) {
            ASSERT_EQ(tulva_rollback(), TULVA_OK);
            EXPECT_EQ(dataFileSize(), size);
            EXPECT_EQ(rowsOf(acc).size(), static_cast<std::size_t>(kEntries));
        }
        ASSERT_EQ(DBDisconnect(), 0);
        EXPECT_EQ(filesAtRest(), atRest);
        EXPECT_EQ(bookAsTheNextProcessFindsIt(), bookFiles());
    }
}

// A child makes a few entries one by one into a copy of the book (their
// frames stay in the log), then imports in one group, armed to stop (or
// cut the power) at its k-th write from the group's begin; whatever k, the
// next process finds the book before the group or after it.
TEST_F(GroupSpill, AStopOrAPowerCutAtAnyWriteLeavesTheBookBeforeOrAfter) {
    USHORT acc = account("Ann", "spill");
    ASSERT_EQ(DBDisconnect(), 0);
    const fs::path base = dir();
    auto child = [&](const fs::path &where, std::size_t k, bool powerCut, bool group = true) {
        copyBook(base, where);
        return inChild([&] {
            freshEngineIn(where.string(), true, false);
            if (tulva_set_checkpoint(kBound, 0) != TULVA_OK) ::_exit(2);
            for (int i = 0; i < 3; ++i) {
                ACC_INFO t = tx(acc, "12-28-1997", 5.0 + i, "one by one");
                char err[256] = "";
                if (DBInsertAccountInfo(&t, 1, err) != 0) ::_exit(2);
            }
            if (!group) ::_exit(0);  // the entries' frames left in the log
            if (k && powerCut) plat::test::powerCutAtWrite(k, static_cast<unsigned>(k));
            if (k && !powerCut) plat::test::stopAtWrite(k);
            if (tulva_begin() != TULVA_OK) ::_exit(2);
            for (int i = 0; i < kEntries; ++i) {
                ACC_INFO t = tx(acc, dateOf(i).c_str(), amountOf(i), "spill");
                char err[256] = "";
                if (DBInsertAccountInfo(&t, 1, err) != 0) ::_exit(2);
            }
            ::_exit(tulva_commit() == TULVA_OK && DBDisconnect() == 0 ? 0 : 2);
        });
    };
    auto nextProcessFinds = [](const fs::path &where) {
        EXPECT_EQ(::chdir(where.c_str()), 0);
        return bookAsTheNextProcessFindsIt();
    };
    ASSERT_EQ(child(base / "before", 0, false, false), 0);
    const auto before = nextProcessFinds(base / "before");
    ASSERT_EQ(child(base / "whole", 0, false), 0);
    const auto after = nextProcessFinds(base / "whole");
    ASSERT_NE(after, before);
    // Under the sanitizers every fifth write, from the first.
    const std::size_t step = kAddressSanitizer ? 5 : 1;
    for (bool powerCut : {false, true}) {
        std::size_t k = 1;
        for (; k < 400; k += step) {
            const fs::path where = base / ("k" + std::to_string(k));
            const int status = child(where, k, powerCut);
            if (status == 0) break;  // the group had fewer writes
            ASSERT_EQ(status, plat::test::kStoppedExit) << "k " << k;
            const auto found = nextProcessFinds(where);
            EXPECT_TRUE(found == before || found == after) << (powerCut ? "power cut" : "stop") << " at write " << k;
            fs::remove_all(where);
        }
        EXPECT_GT(k, 10u) << "the group wrote too little to spill";
        EXPECT_LT(k, 400u) << "the sweep ended before the group did";
    }
    ASSERT_EQ(::chdir((base / "whole").c_str()), 0);
    connect();
    std::vector<Row> rows = rowsOf(acc);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kEntries) + 3);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].balance, (i ? rows[i - 1].balance : 0.0) + rows[i].amount) << rows[i];
    checkConsistent();
    ASSERT_EQ(DBDisconnect(), 0);
    ASSERT_EQ(::chdir(base.c_str()), 0);
}

// Another process commits a spilling group and dies before any checkpoint;
// this process, connected all along with the data file's pages cached,
// reads the group's records from the file through the log.
TEST_F(GroupSpill, AProcessConnectedAllAlongReadsTheCommittedRecordsFromTheFile) {
    USHORT single = account("Ann", "one by one");
    USHORT grouped = account("Ann", "grouped");
    importInto(single);
    ASSERT_EQ(tulva_checkpoint(), TULVA_OK);
    EXPECT_EQ(rowsOf(grouped).size(), 0u);
    EXPECT_EQ(rowsOf(single).size(), static_cast<std::size_t>(kEntries));  // its pages cached
    const int status = inChild([&] {
        freshEngineIn(dir(), true, false);
        // A bound the group's frame stays under: the log keeps it.
        if (tulva_set_checkpoint(4 * kBound, 0) != TULVA_OK) ::_exit(2);
        if (tulva_begin() != TULVA_OK) ::_exit(2);
        for (int round = 0; round < 4; ++round)
            for (int i = 0; i < kEntries; ++i) {
                ACC_INFO t = tx(grouped, dateOf(i).c_str(), amountOf(i), "spill");
                char err[256] = "";
                if (DBInsertAccountInfo(&t, 1, err) != 0) ::_exit(2);
            }
        ::_exit(tulva_commit() == TULVA_OK ? 0 : 2);  // no disconnect: the frame stays in the log
    });
    ASSERT_EQ(status, 0);
    ASSERT_LT(dateIndex().size(), static_cast<std::size_t>(5 * kEntries)) << "the child's frames are in the log alone";
    const std::vector<Row> rows = rowsOf(grouped);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(4 * kEntries));
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].balance, (i ? rows[i - 1].balance : 0.0) + rows[i].amount) << rows[i];
    checkConsistent();
    ASSERT_EQ(DBDisconnect(), 0);
    const auto files = bookFiles();
    EXPECT_EQ(bookAsTheNextProcessFindsIt(), files);
}

// A failed platform call anywhere in a spilling group (a read, a write of
// its records into the file, a sync) fails the group and leaves the book
// as it was; the same import then made again commits, and a power cut
// after it loses none of it, as the next process finds the book.
TEST_F(GroupSpill, AFailedCallInTheGroupLeavesTheBookAsItWasAndTheImportMadeAgainStays) {
    USHORT acc = account("Ann", "spill");
    ASSERT_EQ(DBDisconnect(), 0);
    const fs::path base = dir();
    auto import = [&] {
        if (tulva_begin() != TULVA_OK) return false;
        bool ok = true;
        for (int i = 0; i < kEntries && ok; ++i) {
            ACC_INFO t = tx(acc, dateOf(i).c_str(), amountOf(i), "spill");
            char err[256] = "";
            ok = DBInsertAccountInfo(&t, 1, err) == 0;
        }
        if (ok) return tulva_commit() == TULVA_OK;
        (void)tulva_rollback();
        return false;
    };
    // The child's exit: 10 when the faulted import failed, 11 when it
    // went through (the fault came after its calls), then the power cut's.
    // With write-through the commit's checkpoint is part of it: a failure
    // there puts the files back, the spilled records included.
    auto child = [&](const fs::path &where, std::size_t n, bool writeThrough) {
        copyBook(base, where);
        return inChild([&] {
            freshEngineIn(where.string(), true, writeThrough);
            if (tulva_set_checkpoint(kBound, 0) != TULVA_OK) ::_exit(2);
            plat::test::powerCutModel(static_cast<unsigned>(n));
            plat::test::failAtCall(n, plat::kReadFault, n % 2 == 0 ? plat::kDiskFull : plat::kWriteFault);
            const bool first = import();
            plat::test::clearFaults();
            if (!first && !import()) ::_exit(3);
            if (first) ::_exit(11);  // nothing failed: no power cut
            plat::test::cutPower();
        });
    };
    auto nextProcessFinds = [](const fs::path &where) {
        EXPECT_EQ(::chdir(where.c_str()), 0);
        return bookAsTheNextProcessFindsIt();
    };
    ASSERT_EQ(child(base / "whole", 1u << 30, false), 11);
    const auto after = nextProcessFinds(base / "whole");
    const std::size_t step = kAddressSanitizer ? 7 : 1;
    for (bool writeThrough : {false, true}) {
        std::size_t n = 1;
        for (; n < 2000; n += step) {
            const fs::path where = base / ("n" + std::to_string(n));
            const int status = child(where, n, writeThrough);
            if (status == 11) break;  // the import made fewer calls
            ASSERT_EQ(status, plat::test::kStoppedExit) << "failing call " << n;
            EXPECT_EQ(nextProcessFinds(where), after) << "failing call " << n << (writeThrough ? ", write-through" : "");
            fs::remove_all(where);
        }
        std::printf("failed calls tried%s: %zu\n", writeThrough ? " with write-through" : "", n);
        EXPECT_GT(n, 10u) << "the import made too few calls to spill";
        EXPECT_LT(n, 2000u) << "the sweep ended before the import did";
    }
    ASSERT_EQ(::chdir(base.c_str()), 0);
}

// A process commits a spilling group and dies with its frame in the log;
// the connect that recovers the book is itself stopped, or the power cut,
// at each of its writes; the next process still finds the group whole.
TEST_F(GroupSpill, ARecoveryOfASpilledGroupInterruptedAtAnyWriteRecovers) {
    USHORT acc = account("Ann", "spill");
    ASSERT_EQ(DBDisconnect(), 0);
    const fs::path base = dir();
    const fs::path died = base / "died";
    copyBook(base, died);
    ASSERT_EQ(inChild([&] {
                  freshEngineIn(died.string(), true, false);
                  // A bound the group's frame stays under: the log keeps it.
                  if (tulva_set_checkpoint(4 * kBound, 0) != TULVA_OK) ::_exit(2);
                  if (tulva_begin() != TULVA_OK) ::_exit(2);
                  for (int round = 0; round < 4; ++round)
                      for (int i = 0; i < kEntries; ++i) {
                          ACC_INFO t = tx(acc, dateOf(i).c_str(), amountOf(i), "spill");
                          char err[256] = "";
                          if (DBInsertAccountInfo(&t, 1, err) != 0) ::_exit(2);
                      }
                  ::_exit(tulva_commit() == TULVA_OK ? 0 : 2);
              }),
              0);
    // The frame is in the log alone: the index files do not hold the group yet.
    ASSERT_LT(fileEntries<ACCINFOREFDT_IDX>((died / "KORVEL" / "AInfRefD.idx").string()).size(),
              static_cast<std::size_t>(4 * kEntries));
    ASSERT_EQ(::chdir(died.c_str()), 0);
    const auto after = bookAsTheNextProcessFindsIt();
    for (bool powerCut : {false, true}) {
        std::size_t k = 1;
        for (; k < 200; ++k) {
            const fs::path where = base / ("k" + std::to_string(k));
            copyBook(died, where);
            const int status = inChild([&] {
                // As freshEngineIn, armed before the connect that recovers.
                resetEngineState();
                plat::test::reset();
                plat::test::skipRealSync(true);
                plat::test::fixDate(1996, 3, 10, 0);
                if (::chdir(where.c_str()) != 0) ::_exit(2);
                if (powerCut)
                    plat::test::powerCutAtWrite(k, static_cast<unsigned>(k));
                else
                    plat::test::stopAtWrite(k);
                if (tulva_connect(0) != TULVA_OK) ::_exit(2);
                ::_exit(DBDisconnect() == 0 ? 0 : 2);
            });
            if (status == 0) break;  // recovery and disconnect wrote less
            ASSERT_EQ(status, plat::test::kStoppedExit) << "k " << k;
            ASSERT_EQ(::chdir(where.c_str()), 0);
            EXPECT_EQ(bookAsTheNextProcessFindsIt(), after) << (powerCut ? "power cut" : "stop") << " at write " << k;
            fs::remove_all(where);
        }
        EXPECT_GT(k, 3u) << "the recovery wrote nothing";
    }
    ASSERT_EQ(::chdir(died.c_str()), 0);
    connect();
    const std::vector<Row> rows = rowsOf(acc);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(4 * kEntries));
    checkConsistent();
    ASSERT_EQ(DBDisconnect(), 0);
    ASSERT_EQ(::chdir(base.c_str()), 0);
}
