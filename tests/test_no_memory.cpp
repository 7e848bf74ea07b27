// Out of memory: every allocation a call makes is failed in turn. The
// test program replaces the global operator new; while armed, its n-th
// allocation from the arming on throws std::bad_alloc (that one alone, or
// it and every later one until the call returns). The call must
// return TULVA_NO_MEMORY (or its documented failure value) instead of
// letting the exception out, the book as a fresh process finds it must be
// as before the call, and the call made again must work. A failed
// allocation may also be absorbed: one the standard library has a way
// around (a sort without its buffer), or one in a checkpoint after the
// call's changes were stored in the log; the call then reports success and
// the book is as after it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "atomic_workload.h"
#include "engine_state.h"
#include "platform.h"
#include "support.h"

namespace {

// The allocator's arming: the allocation number that throws (0: none),
// whether every one after it throws too (memory that stays short, so that
// what a call does about the failure cannot allocate either), the count
// since the arming, and whether one threw.
std::size_t gFailAt = 0;
bool gFailAfter = false;
std::size_t gCount = 0;
bool gFired = false;

bool failsNow() {
    if (gFailAt == 0) return false;
    ++gCount;
    if (gCount < gFailAt || (gCount > gFailAt && !gFailAfter)) return false;
    gFired = true;
    return true;
}

void *allocate(std::size_t n) {
    if (failsNow()) throw std::bad_alloc();
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void *allocateAligned(std::size_t n, std::align_val_t a) {
    if (failsNow()) throw std::bad_alloc();
    const std::size_t align = static_cast<std::size_t>(a);
    if (void *p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t n) { return allocate(n); }
void *operator new[](std::size_t n) { return allocate(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void *operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void *operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

using namespace tulva;
using namespace tulva::testing;

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// Runs `call` with the n-th allocation from now failing (and, `after`,
// every later one until it returns); whether one did.
template <class Call>
bool failingAllocation(std::size_t n, Call &&call, bool after = false) {
    gFired = false;
    gCount = 0;
    gFailAfter = after;
    gFailAt = n;
    call();
    gFailAt = 0;
    return gFired;
}

// A fresh engine in a fresh book directory, connected, syncing (the syncs
// modelled, not made), with the calls' frames going into the log as a
// program runs, or with write-through (a checkpoint at every call).
void freshEngine(const std::string &dir, bool writeThrough) { freshEngineIn(dir, true, writeThrough); }

// Runs `body` in a child process; its result is the child's exit status,
// 5 when an exception left the library, -1 when the child died.
template <class Body>
int inChild(Body &&body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        try {
            ::_exit(body());
        } catch (...) {
            std::fprintf(stderr, "an exception left the library\n");
            ::_exit(5);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The book as a fresh process finds it: a child with the engine's state
// reset connects afresh (its recovery writes the log into the files) and
// compares the files with `want`.
bool freshProcessFinds(const Files &want) {
    return inChild([&] {
        resetEngineState();
        plat::test::reset();
        plat::test::skipRealSync(true);
        if (tulva_connect(0) != TULVA_OK) return 2;
        const Files got = bookFiles();
        for (const auto &[name, bytes] : want)
            if (!got.count(name) || got.at(name) != bytes) std::fprintf(stderr, "  %s differs or is missing\n", name.c_str());
        for (const auto &[name, bytes] : got)
            if (!want.count(name)) std::fprintf(stderr, "  %s is extra\n", name.c_str());
        return got == want ? 0 : 1;
    }) == 0;
}

// Walks a cursor: open, fetch until no row, close. 1000 plus the rows, or
// the first failing call's code.
template <class Row, class Open, class Fetch, class Close>
long walk(Open open, Fetch fetch, Close close) {
    if (long rc = open()) return rc;
    long rows = 0;
    Row row{};
    long rc = 0;
    while ((rc = fetch(&row)) == TULVA_OK) ++rows;
    if (long c = close()) return c;
    return rc == TULVA_NO_ROW ? 1000 + rows : rc;
}

// The workload: the changing calls of atomic_workload.h (all but the one
// step that reads the book's files itself), with read calls and cursor
// walks among them.
std::vector<atomic::Step> workload() {
    std::vector<atomic::Step> steps;
    for (atomic::Step &s : atomic::workload())
        if (std::string(s.what) != "delete by its pieces, the date entry") steps.push_back(std::move(s));
    auto reads = std::vector<atomic::Step>{
        {"lookups",
         [] {
             ACCOUNT a{};
             atomic::text(a.Account_Holder, "Ann");
             atomic::text(a.Account_Name, "Savings");
             if (long rc = DBSelectAccount(&a)) return rc;
             ACCOUNT b{};
             atomic::text(b.Account_Number, "300");
             if (long rc = DBSelectAccountNumber(&b)) return rc;
             ACC_INFO t{};
             t.Account_Ref = 1;
             if (long rc = DBSelectAccount_InfoCount(&t)) return rc;
             ULONG count = 0;
             if (long rc = DBNumAccounts(&count)) return rc;
             return static_cast<long>(a.Record_Number * 10000 + b.Record_Number * 100 + t.Record_Number + count);
         }},
        {"account cursor",
         [] {
             return walk<ACCOUNT>([] { return DBOpenAllAccountCursor(); },
                                  [](ACCOUNT *a) { return DBFetchAllAccountsCursor(a); },
                                  [] { return DBCloseAllAccountCursor(); });
         }},
        {"transaction cursor",
         [] {
             ACC_INFO key{};
             key.Account_Ref = 1;
             return walk<ACC_INFO>([&] { return DBOpenAccount_InfoCursor(&key); },
                                   [](ACC_INFO *t) { return DBFetchAccount_InfoCursor(t); },
                                   [] { return DBCloseAccount_InfoCursor(); });
         }},
        {"category name",
         [] {
             CATEGORY c{};
             c.Record_Number = 2;
             char name[256] = "";
             if (long rc = DBMakeCategoryName(&c, name)) return rc;
             return std::string_view(name) == "Home:Rent" ? 1L : 2L;
         }},
        {"category cursor",
         [] {
             CATEGORY parent{};
             parent.Record_Number = 1;
             return walk<CATEGORY>([&] { return DBOpenCategoryCursor(&parent); },
                                   [](CATEGORY *c) { return DBFetchCategoryCursor(c); },
                                   [] { return DBCloseCategoryCursor(); });
         }},
        {"split lines",
         [] {
             SPLIT_INFO lines[4]{};
             ULONG n = 0;
             if (long rc = tulva_select_splits(5, lines, 4, &n)) return rc;
             return static_cast<long>(1000 + n);
         }},
        {"every split line",
         [] {
             SPLIT_INFO lines[4]{};
             ULONG n = 0;
             if (long rc = tulva_select_splits_from(0, lines, 4, &n)) return rc;
             return static_cast<long>(1000 + n);
         }},
        {"checkpoint", [] { return tulva_checkpoint(); }},
        {"check",
         [] {
             ULONG found = 0;
             if (long rc = tulva_check(nullptr, nullptr, &found)) return rc;
             return static_cast<long>(1000 + found);
         }},
    };
    // The reads once the book holds categories and split lines, before the group.
    steps.insert(steps.end() - 1, std::make_move_iterator(reads.begin()), std::make_move_iterator(reads.end()));
    return steps;
}

// The result a step gives when an allocation inside it fails.
long failureOf(const atomic::Step &s) {
    return std::string(s.what) == "free position taken" ? 0 : TULVA_NO_MEMORY;
}

struct Reference {
    std::vector<Files> states;  // before each step, and after the last
    std::vector<long> results;
};

// The workload run through once with write-through, whose files are the
// book after each call.
Reference reference(const std::string &dir) {
    Reference r;
    auto steps = workload();
    freshEngine(dir, true);
    for (const atomic::Step &s : steps) {
        r.states.push_back(bookFiles());
        r.results.push_back(s.run());
    }
    r.states.push_back(bookFiles());
    DBDisconnect();
    return r;
}

// How one failed allocation went, as the child that made it reports.
enum Outcome { kChecked = 0, kAbsorbed = 3, kPastTheEnd = 4 };

// In a child: the workload up to step `i` in `dir`, then step `i` with its
// n-th allocation failing, judged against the reference. Its exit status
// is an Outcome, else 1 (with what went wrong on stderr).
int failedStepChild(const Reference &ref, const std::string &dir, bool writeThrough, bool after, std::size_t i,
                    std::size_t n) {
    return inChild([&] {
        const auto steps = workload();
        freshEngine(dir, writeThrough);
        for (std::size_t j = 0; j < i; ++j)
            if (steps[j].run() != ref.results[j]) ::_exit(1);
        auto bad = [&](const char *what, long rc) {
            std::fprintf(stderr, "step %zu (%s), allocation %zu: %s (result %ld)\n", i, steps[i].what, n, what, rc);
            ::_exit(1);
        };
        long rc = 0;
        if (!failingAllocation(n, [&] { rc = steps[i].run(); }, after)) {
            if (rc != ref.results[i]) bad("the step's result differs", rc);
            return static_cast<int>(kPastTheEnd);
        }
        if (rc == ref.results[i]) {
            if (!freshProcessFinds(ref.states[i + 1])) bad("succeeded, but the book is not as after it", rc);
            return static_cast<int>(kAbsorbed);
        }
        if (rc != failureOf(steps[i])) bad("not the failure's result", rc);
        if (!freshProcessFinds(ref.states[i])) bad("failed, but the book is not as before it", rc);
        rc = steps[i].run();
        if (rc != ref.results[i]) bad("made again, the step does not work", rc);
        if (!freshProcessFinds(ref.states[i + 1])) bad("made again, the book is not as after it", rc);
        return static_cast<int>(kChecked);
    });
}

constexpr std::size_t kShards = 6;

// Under the sanitizers every thirteenth allocation of each step is failed,
// starting at the step's first, so that every step still meets a failure;
// the normal build fails every allocation.
constexpr std::size_t kSample = kAddressSanitizer ? 13 : 1;

// A shard (of the allocations of each step that are failed, every
// kShards-th), whether the calls write through, and whether the
// allocations after the failed one fail too.
class NoMemorySweep : public DirTest, public ::testing::WithParamInterface<std::tuple<int, bool, bool>> {};

TEST_P(NoMemorySweep, EveryFailedAllocationIsReportedAndChangesNothing) {
    const auto [shard, writeThrough, after] = GetParam();
    const std::string base = dir();
    const Reference ref = reference(base + "/reference");
    ASSERT_EQ(::chdir(base.c_str()), 0);
    const auto steps = workload();
    std::size_t failed = 0, absorbed = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (std::size_t n = 1 + kSample * static_cast<std::size_t>(shard);; n += kSample * kShards) {
            const std::string dir = base + "/s" + std::to_string(i) + "-" + std::to_string(n);
            const int outcome = failedStepChild(ref, dir, writeThrough, after, i, n);
            std::filesystem::remove_all(dir);
            if (outcome == kPastTheEnd) break;
            ASSERT_TRUE(outcome == kChecked || outcome == kAbsorbed)
                << "step " << i << " (" << steps[i].what << "), allocation " << n << ": outcome " << outcome;
            ++(outcome == kChecked ? failed : absorbed);
        }
    }
    std::printf("shard %d%s%s: %zu failed allocations reported, %zu absorbed\n", shard,
                writeThrough ? ", write-through" : "", after ? ", and all after it" : "", failed, absorbed);
}

INSTANTIATE_TEST_SUITE_P(Shards, NoMemorySweep,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(kShards)), ::testing::Bool(),
                                            ::testing::Bool()));

// The book after the first steps, their frames still in the log.
constexpr std::size_t kConnectedSteps = 6;

class NoMemory : public DirTest {};

std::string currentDir() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

bool readsWork() {
    ACCOUNT a{};
    atomic::text(a.Account_Holder, "Ann");
    atomic::text(a.Account_Name, "Savings");
    return DBSelectAccount(&a) == TULVA_OK && a.Record_Number == 2;
}

// A connect that runs out of memory (made while connected, so that it
// closes the connection first, checkpointing its log): it reports it, the
// current directory is where it was, the book is as it was, and a connect
// made again works. A disconnect that runs out of memory leaves the
// connection as it was (its reads work), and works when made again.
TEST_F(NoMemory, ConnectAndDisconnectReportItAndChangeNothing) {
    const std::string base = dir();
    const Reference ref = reference(base + "/reference");
    ASSERT_EQ(::chdir(base.c_str()), 0);
    const Files want = ref.states[kConnectedSteps];
    struct Case {
        const char *what;
        long (*call)();
        bool connectedAfterFailure;  // what a failed call must leave
    };
    const Case cases[] = {
        {"connect", [] { return tulva_connect(0); }, false},
        {"disconnect", [] { return DBDisconnect(); }, true},
    };
    for (const Case &c : cases)
      for (bool after : {false, true}) {
        std::size_t failures = 0;
        for (std::size_t n = 1;; ++n) {
            const std::string where = std::string(c.what) + ", allocation " + std::to_string(n) +
                                      (after ? " and all after it" : "");
            const std::string dir = base + "/c" + std::to_string(n);
            const int outcome = inChild([&] {
                const auto steps = workload();
                freshEngine(dir, false);
                for (std::size_t j = 0; j < kConnectedSteps; ++j)
                    if (steps[j].run() != ref.results[j]) return 1;
                const std::string cwd = currentDir();
                long rc = 0;
                if (!failingAllocation(n, [&] { rc = c.call(); }, after)) return rc == TULVA_OK ? 4 : 1;
                if (rc == TULVA_OK) return freshProcessFinds(want) ? 3 : 1;
                auto bad = [&](const char *what) {
                    std::fprintf(stderr, "%s: %s (result %ld)\n", where.c_str(), what, rc);
                    return 1;
                };
                if (rc != TULVA_NO_MEMORY) return bad("not the failure's result");
                if (currentDir() != cwd) return bad("the current directory moved");
                if (!freshProcessFinds(want)) return bad("the book is not as it was");
                if (c.connectedAfterFailure && !readsWork()) return bad("the connection is gone");
                if (c.call() != TULVA_OK || !freshProcessFinds(want)) return bad("made again, it does not work");
                if (std::string(c.what) == "connect" && !readsWork()) return bad("made again, it reads nothing");
                return 0;
            });
            std::filesystem::remove_all(dir);
            if (outcome == 4) break;
            ASSERT_TRUE(outcome == 0 || outcome == 3) << where << ": outcome " << outcome;
            failures += outcome == 0;
        }
        EXPECT_GT(failures, 0u) << c.what << " made no allocation that could fail";
      }
}

// A failed fetch of the category cursor (which reads its record at the
// fetch) leaves the entry for the next fetch; a failed open of the account
// cursor leaves the open cursor as it was.
TEST_F(NoMemory, CursorsKeepTheirPlace) {
    tulva_set_write_through(0);
    connect();
    const auto steps = workload();
    for (std::size_t j = 0; j < steps.size(); ++j)
        if (std::string(steps[j].what) == "category child") {
            for (std::size_t k = 0; k <= j; ++k) (void)steps[k].run();
            break;
        }

    CATEGORY parent{};
    parent.Record_Number = 1;
    ASSERT_EQ(DBOpenCategoryCursor(&parent), TULVA_OK);
    std::size_t failures = 0;
    CATEGORY row{};
    for (std::size_t n = 1;; ++n) {
        long rc = 0;
        if (!failingAllocation(n, [&] { rc = DBFetchCategoryCursor(&row); })) break;
        ASSERT_EQ(rc, TULVA_NO_MEMORY) << "allocation " << n;
        row = CATEGORY{};
        ++failures;
    }
    EXPECT_GT(failures, 0u);
    EXPECT_STREQ(row.Name, "Rent");
    EXPECT_EQ(DBFetchCategoryCursor(&row), TULVA_NO_ROW);
    EXPECT_EQ(DBCloseCategoryCursor(), TULVA_OK);

    ACCOUNT a{};
    ASSERT_EQ(DBOpenAllAccountCursor(), TULVA_OK);
    ASSERT_EQ(DBFetchAllAccountsCursor(&a), TULVA_OK);
    EXPECT_STREQ(a.Account_Name, "Cash");
    failures = 0;
    for (std::size_t n = 1;; ++n) {
        long rc = 0;
        if (!failingAllocation(n, [&] { rc = DBOpenAccountHolderCursor(); })) {
            ASSERT_EQ(rc, TULVA_OK);
            break;
        }
        ASSERT_EQ(rc, TULVA_NO_MEMORY) << "allocation " << n;
        ++failures;
        // Still the cursor of all accounts, at its second row.
        ACCOUNT next{};
        ASSERT_EQ(DBFetchAllAccountsCursor(&next), TULVA_OK) << "allocation " << n;
        EXPECT_STREQ(next.Account_Name, "Savings") << "allocation " << n;
        ASSERT_EQ(DBOpenAllAccountCursor(), TULVA_OK);
        ASSERT_EQ(DBFetchAllAccountsCursor(&next), TULVA_OK);
    }
    EXPECT_GT(failures, 0u);
    // The holder cursor opened at last: one row per holder.
    ASSERT_EQ(DBFetchAccountHolderCursor(&a), TULVA_OK);
    ASSERT_EQ(DBFetchAccountHolderCursor(&a), TULVA_OK);
    EXPECT_STREQ(a.Account_Holder, "Bob");
    EXPECT_EQ(DBCloseAccountHolderCursor(), TULVA_OK);
}

}  // namespace
