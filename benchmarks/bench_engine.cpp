// Timings of the engine's main paths on databases of a few sizes. Each
// benchmark builds its database in a fresh directory below /tmp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tulva.h"

namespace {

// Times account and transaction inserts, account lookups and cursor scans against a database that
// lives only as long as one ScratchDir object. The DB calls take no path, so the object moves the
// process into its new directory before connecting, and this working directory is shared by the
// whole process. The make functions derive each row from its index alone, so every run sees the
// same data.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/tulva-bench-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        char cwd[4096];
        // Read before the chdir below, since the destructor needs the old directory to return to.
        previous_ = ::getcwd(cwd, sizeof cwd);
        (void)::chdir(dir_.c_str());
        char host[100] = "", err[256] = "";
        DBConnectFinance(host, err);
    }
    ~ScratchDir() {
        // Disconnects while the directory still exists, then leaves it before deleting it;
        // otherwise the next getcwd would run in a removed directory.
        DBDisconnect();
        (void)::chdir(previous_.c_str());
        std::filesystem::remove_all(dir_);
    }

private:
    std::string dir_;
    std::string previous_;
};

ACCOUNT makeAccount(int i) {
    ACCOUNT a;
    std::memset(&a, 0, sizeof a);
    std::snprintf(a.Account_Holder, sizeof a.Account_Holder, "Holder %03d", i % 37);
    std::snprintf(a.Account_Name, sizeof a.Account_Name, "Account %05d", i);
    // 7919 shares no factor with 100000, so numbers do not repeat for i below 100000; i = 38 gives
    // 00000922.
    std::snprintf(a.Account_Number, sizeof a.Account_Number, "%08d", i * 7919 % 100000);
    return a;
}

ACC_INFO makeTransaction(USHORT account, long n) {
    // Expects n to be non-negative. Months have 28 days, so every date is valid: n = 500 gives
    // 06-25-1991 and an amount of -0.25.
    unsigned day = static_cast<unsigned>(n % 20000);
    ACC_INFO t;
    std::memset(&t, 0, sizeof t);
    t.Account_Ref = account;
    std::snprintf(t.Acc_Date, sizeof t.Acc_Date, "%02u-%02u-%04u", day / 28 % 12 + 1, day % 28 + 1,
                  1990 + day / 336 % 100);
    std::snprintf(t.Payee, sizeof t.Payee, "Payee %u", day);
    t.Amount = (day % 7) - 3.25;
    return t;
}

// Accounts inserted one by one: each insertion rewrites both account indexes.
void BM_InsertAccounts(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new database per iteration, so the same accounts never meet those of the previous
        // round.
        ScratchDir dir;
        state.ResumeTiming();
        for (int i = 0; i < state.range(0); ++i) {
            ACCOUNT a = makeAccount(i);
            DBInsertAccount(&a);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertAccounts)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Transactions of 10 accounts in date order, then back-dated ones.
void BM_InsertTransactions(benchmark::State &state) {
    char err[256];
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir dir;
        for (int i = 0; i < 10; ++i) {
            ACCOUNT a = makeAccount(i);
            DBInsertAccount(&a);
        }
        state.ResumeTiming();
        for (int i = 0; i < state.range(0); ++i) {
            // Accounts are used in rotation as 1 to 10. With a nonzero second argument the day
            // counts down, from 1000 to 1 for 1000 rows.
            ACC_INFO t = makeTransaction(static_cast<USHORT>(i % 10 + 1), state.range(1) ? state.range(0) - i : i);
            DBInsertAccountInfo(&t, 1, err);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertTransactions)->Args({1000, 0})->Args({1000, 1})->Args({5000, 0})->Unit(benchmark::kMillisecond);

// Looking one account up by holder and name among many.
void BM_SelectAccount(benchmark::State &state) {
    ScratchDir dir;
    for (int i = 0; i < state.range(0); ++i) {
        ACCOUNT a = makeAccount(i);
        DBInsertAccount(&a);
    }
    int i = 0;
    for (auto _ : state) {
        // Cycles through the inserted accounts, so every lookup has a match.
        ACCOUNT a = makeAccount(i++ % static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(DBSelectAccount(&a));
    }
}
BENCHMARK(BM_SelectAccount)->Arg(1000)->Arg(10000);

// Opening the transaction cursor of one account and fetching every row.
void BM_ListAccount(benchmark::State &state) {
    ScratchDir dir;
    char err[256];
    for (int i = 0; i < 10; ++i) {
        ACCOUNT a = makeAccount(i);
        DBInsertAccount(&a);
    }
    for (int i = 0; i < state.range(0); ++i) {
        ACC_INFO t = makeTransaction(static_cast<USHORT>(i % 10 + 1), i);
        DBInsertAccountInfo(&t, 1, err);
    }
    for (auto _ : state) {
        ACC_INFO t;
        std::memset(&t, 0, sizeof t);
        // One row in ten belongs to account 3, so 5000 inserts leave 500 to fetch. The same struct
        // passes the key in and receives each row.
        t.Account_Ref = 3;
        DBOpenAccount_InfoCursor(&t);
        while (DBFetchAccount_InfoCursor(&t) == 0) benchmark::DoNotOptimize(t.Balance);
        DBCloseAccount_InfoCursor();
    }
}
BENCHMARK(BM_ListAccount)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
