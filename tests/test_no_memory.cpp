// Out of memory: every allocation a call makes is failed in turn. The
// test program replaces the global operator new; while armed, its n-th
// allocation from the arming on throws std::bad_alloc, once. The call must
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

// The allocator's arming: the allocation number that throws (0: none), the
// count since the arming, and whether it threw.
std::size_t gFailAt = 0;
std::size_t gCount = 0;
bool gFired = false;

void *allocate(std::size_t n) {
    if (gFailAt != 0 && ++gCount == gFailAt) {
        gFailAt = 0;
        gFired = true;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void *allocateAligned(std::size_t n, std::align_val_t a) {
    if (gFailAt != 0 && ++gCount == gFailAt) {
        gFailAt = 0;
        gFired = true;
        throw std::bad_alloc();
    }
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

// Runs `call` with the n-th allocation from now failing; whether it did.
template <class Call>
bool failingAllocation(std::size_t n, Call &&call) {
    gFired = false;
    gCount = 0;
    gFailAt = n;
    call();
    gFailAt = 0;
    return gFired;
}

// A fresh engine in a fresh book directory, connected, syncing (the syncs
// modelled, not made), with the calls' frames going into the log as a
// program runs, or with write-through (a checkpoint at every call).
void freshEngine(const std::string &dir, bool writeThrough) {
    resetEngineState();
    plat::test::reset();
    plat::test::skipRealSync(true);
    plat::test::fixDate(1996, 3, 10, 0);
    std::filesystem::create_directories(dir);
    if (::chdir(dir.c_str()) != 0) std::abort();
    if (tulva_connect(0) != TULVA_OK) std::abort();
    tulva_set_write_through(writeThrough ? 1 : 0);
}

// The book as a fresh process finds it: a child with the engine's state
// reset connects afresh (its recovery writes the log into the files) and
// compares the files with `want`.
bool freshProcessFinds(const Files &want) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        resetEngineState();
        plat::test::reset();
        plat::test::skipRealSync(true);
        if (tulva_connect(0) != TULVA_OK) ::_exit(2);
        const Files got = bookFiles();
        for (const auto &[name, bytes] : want)
            if (!got.count(name) || got.at(name) != bytes) std::fprintf(stderr, "  %s differs or is missing\n", name.c_str());
        for (const auto &[name, bytes] : got)
            if (!want.count(name)) std::fprintf(stderr, "  %s is extra\n", name.c_str());
        ::_exit(got == want ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
int failedStepChild(const Reference &ref, const std::string &dir, bool writeThrough, std::size_t i, std::size_t n) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        const auto steps = workload();
        freshEngine(dir, writeThrough);
        for (std::size_t j = 0; j < i; ++j)
            if (steps[j].run() != ref.results[j]) ::_exit(1);
        auto bad = [&](const char *what, long rc) {
            std::fprintf(stderr, "step %zu (%s), allocation %zu: %s (result %ld)\n", i, steps[i].what, n, what, rc);
            ::_exit(1);
        };
        long rc = 0;
        if (!failingAllocation(n, [&] { rc = steps[i].run(); })) {
            if (rc != ref.results[i]) bad("the step's result differs", rc);
            ::_exit(kPastTheEnd);
        }
        if (rc == ref.results[i]) {
            if (!freshProcessFinds(ref.states[i + 1])) bad("succeeded, but the book is not as after it", rc);
            ::_exit(kAbsorbed);
        }
        if (rc != failureOf(steps[i])) bad("not the failure's result", rc);
        if (!freshProcessFinds(ref.states[i])) bad("failed, but the book is not as before it", rc);
        rc = steps[i].run();
        if (rc != ref.results[i]) bad("made again, the step does not work", rc);
        if (!freshProcessFinds(ref.states[i + 1])) bad("made again, the book is not as after it", rc);
        ::_exit(kChecked);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr std::size_t kShards = 6;

// A shard (every kShards-th allocation of each step), and whether the calls
// write through.
class NoMemorySweep : public DirTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(NoMemorySweep, EveryFailedAllocationIsReportedAndChangesNothing) {
    const auto [shard, writeThrough] = GetParam();
    const std::string base = dir();
    const Reference ref = reference(base + "/reference");
    ASSERT_EQ(::chdir(base.c_str()), 0);
    const auto steps = workload();
    std::size_t failed = 0, absorbed = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (std::size_t n = 1 + static_cast<std::size_t>(shard);; n += kShards) {
            const std::string dir = base + "/s" + std::to_string(i) + "-" + std::to_string(n);
            const int outcome = failedStepChild(ref, dir, writeThrough, i, n);
            std::filesystem::remove_all(dir);
            if (outcome == kPastTheEnd) break;
            ASSERT_TRUE(outcome == kChecked || outcome == kAbsorbed)
                << "step " << i << " (" << steps[i].what << "), allocation " << n << ": outcome " << outcome;
            ++(outcome == kChecked ? failed : absorbed);
        }
    }
    std::printf("shard %d%s: %zu failed allocations reported, %zu absorbed\n", shard,
                writeThrough ? " with write-through" : "", failed, absorbed);
}

INSTANTIATE_TEST_SUITE_P(Shards, NoMemorySweep,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(kShards)), ::testing::Bool()));

}  // namespace
