// The sweeps: the workload of atomic_workload.h interrupted at every
// write-type platform call (the process stops dead, or the power goes),
// and failed at every fallible platform call. The workload runs as a
// program does, its calls going into the write-ahead log, with a
// checkpoint after every third step, so that the interruptions fall in
// frames and in checkpoints alike. After each, a fresh connect recovers
// the book, which must be exactly as it was before the interrupted call or
// as it is after it, and pass the check (with syncing off, after a power
// cut, as some earlier call left it); a failed call must report its
// failure, leave the book as it was, and work when made again. The
// reference books come from a run with write-through, whose files are the
// book after each call. A recovery interrupted at any point recovers too.
//
// Each sweep is cut into shards (every n-th point), so that ctest runs them
// side by side. Under the sanitizers a sample of each step's points is
// tried (see kSample).
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_workload.h"
#include "engine_state.h"
#include "platform.h"
#include "support.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

constexpr int kShards = 6;

// Under the sanitizers every thirteenth point of each step is tried, starting
// at the step's first, so that every call of the workload and every
// checkpoint is still interrupted and failed; the normal build tries every
// point.
constexpr std::size_t kSample = kAddressSanitizer ? 13 : 1;

// The points of one shard, of the points 1..before.back() split into steps
// by the counts before each step: every kSample-th point of each step from
// its first, dealt to the shards in turn (with every point taken, shard s
// has the points s+1, s+1+kShards, ...).
std::vector<std::size_t> shardPoints(const std::vector<std::size_t> &before, int shard) {
    std::vector<std::size_t> sampled;
    for (std::size_t i = 0; i + 1 < before.size(); ++i)
        for (std::size_t k = before[i] + 1; k <= before[i + 1]; k += kSample) sampled.push_back(k);
    std::vector<std::size_t> mine;
    for (std::size_t j = static_cast<std::size_t>(shard); j < sampled.size(); j += kShards) mine.push_back(sampled[j]);
    return mine;
}

ULONG findings() {
    ULONG n = 0;
    EXPECT_EQ(tulva_check(nullptr, nullptr, &n), TULVA_OK);
    return n;
}

void freshEngine(const std::string &dir, bool sync, bool writeThrough = false) {
    freshEngineIn(dir, sync, writeThrough);
}

// Step i as the sweeps run it: a checkpoint after every third step.
long runStep(const std::vector<atomic::Step> &steps, std::size_t i) {
    long rc = steps[i].run();
    if (i % 3 == 2) (void)tulva_checkpoint();
    return rc;
}

// The workload run through once: the book before each step and after the
// last, each step's result, and the counts of write-type and fallible
// calls before each step (from the connect on).
struct Reference {
    std::vector<Files> states;
    std::vector<ULONG> findings;
    std::vector<long> results;
    std::vector<std::size_t> writes;
    std::vector<std::size_t> calls;
};

Reference reference(const std::string &base, bool sync) {
    Reference r;
    auto steps = atomic::workload();
    // The books and results, with the check run between the steps; with
    // write-through, the files are the book after each call.
    freshEngine(base + "/reference", sync, true);
    for (const atomic::Step &s : steps) {
        r.states.push_back(bookFiles());
        r.findings.push_back(findings());
        r.results.push_back(s.run());
    }
    r.states.push_back(bookFiles());
    r.findings.push_back(findings());
    DBDisconnect();
    // The counts, from a run with nothing between the steps, as in a sweep.
    freshEngine(base + "/counts", sync);
    const std::size_t w0 = plat::test::writeCalls(), c0 = plat::test::fallibleCalls();
    for (std::size_t i = 0; i <= steps.size(); ++i) {
        r.writes.push_back(plat::test::writeCalls() - w0);
        r.calls.push_back(plat::test::fallibleCalls() - c0);
        if (i < steps.size()) {
            EXPECT_EQ(runStep(steps, i), r.results[i]) << "step " << i << " (" << steps[i].what << ")";
        }
    }
    DBDisconnect();
    return r;
}

// The step during which the point-th call (1 = the first after the
// connect) happens, by the counts before each step.
std::size_t stepOf(const std::vector<std::size_t> &before, std::size_t point) {
    std::size_t i = 0;
    while (i + 1 < before.size() && before[i + 1] < point) ++i;
    return i;
}

std::string describe(const Files &got, const Files &want) {
    std::ostringstream out;
    for (const auto &[name, bytes] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            out << " missing " << name << ";";
        } else if (it->second != bytes) {
            out << " " << name << " differs (" << it->second.size() << " vs " << bytes.size() << " bytes);";
        }
    }
    for (const auto &[name, bytes] : got)
        if (!want.count(name)) out << " extra " << name << ";";
    return out.str();
}

// Runs the workload in a child process in `dir`, which ends at the k-th
// write-type call, by a stop or a power cut. The child's exit status.
int interruptedChild(const std::string &dir, bool sync, std::size_t k, bool powerCut, unsigned seed) {
    pid_t pid = ::fork();
    if (pid == 0) {
        freshEngine(dir, sync);
        if (powerCut) {
            plat::test::powerCutAtWrite(k, seed);
        } else {
            plat::test::stopAtWrite(k);
        }
        const auto steps = atomic::workload();
        for (std::size_t i = 0; i < steps.size(); ++i) (void)runStep(steps, i);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh connect in `dir`, which recovers the book: its files then, and
// the check's findings.
void recovered(const std::string &dir, Files &got, ULONG &found, const std::string &where) {
    resetEngineState();
    plat::test::reset();
    plat::test::skipRealSync(true);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    char host[1] = "", err[256] = "";
    ASSERT_EQ(DBConnectFinance(host, err), 0) << where;
    got = bookFiles();
    found = findings();
    DBDisconnect();
    EXPECT_EQ(bookFiles(), got) << where << ": the disconnect changed the recovered book";
}

// After an interruption during `step`: a fresh connect recovers the book,
// which must then be as before or after the step, and as whole as that.
// With `earlierToo` (a power cut with syncing off) it may also be as an
// earlier step left it.
void expectBeforeOrAfter(const Reference &ref, const std::string &dir, std::size_t step, const std::string &where,
                         bool earlierToo = false) {
    Files got;
    ULONG found = 0;
    recovered(dir, got, found, where);
    for (std::size_t j = step + 2; j-- > (earlierToo ? 0 : step);) {
        if (got != ref.states[j]) continue;
        EXPECT_EQ(found, ref.findings[j]) << where;
        return;
    }
    ADD_FAILURE() << where << ": neither before nor after; against before:" << describe(got, ref.states[step])
                  << " against after:" << describe(got, ref.states[step + 1]);
}

// A fresh connect in `dir` recovers the book as the whole workload left it.
void expectRecoveredWhole(const Reference &ref, const std::string &dir, const std::string &where) {
    Files got;
    ULONG found = 0;
    recovered(dir, got, found, where);
    EXPECT_EQ(got, ref.states.back()) << where << ":" << describe(got, ref.states.back());
    EXPECT_EQ(found, ref.findings.back()) << where;
}

class Sweep : public DirTest, public ::testing::WithParamInterface<int> {
public:
    std::string dirPath() const { return dir(); }
};

void killSweep(Sweep &t, bool sync) {
    const std::string base = t.dirPath();
    Reference ref = reference(base, sync);
    const auto steps = atomic::workload();
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (atomic::wholeAfter(i, steps)) {
            ASSERT_EQ(ref.findings[i + 1], 0u) << "the workload itself leaves findings after step " << i;
        }
    const std::size_t total = ref.writes.back();
    ASSERT_GT(total, steps.size());
    std::size_t tried = 0;
    for (std::size_t k : shardPoints(ref.writes, t.GetParam())) {
        std::string dir = base + "/k" + std::to_string(k);
        ASSERT_EQ(interruptedChild(dir, sync, k, false, 0), plat::test::kStoppedExit) << "k " << k;
        std::size_t step = stepOf(ref.writes, k);
        expectBeforeOrAfter(ref, dir, step, "stopped at write " + std::to_string(k) + " in step " +
                                                std::to_string(step) + " (" + steps[step].what + ")");
        std::filesystem::remove_all(dir);
        ++tried;
    }
    std::printf("kill sweep, sync %s: %zu of %zu write-type calls\n", sync ? "on" : "off", tried, total);
}

TEST_P(Sweep, AProcessStoppedAtAnyWriteLeavesTheBookBeforeOrAfterTheCall) { killSweep(*this, true); }

TEST_P(Sweep, WithoutSyncingToo) { killSweep(*this, false); }

TEST_P(Sweep, APowerCutAtAnyWriteLosesNoReturnedCallAndLeavesTheRestWhole) {
    const std::string base = dirPath();
    Reference ref = reference(base, true);
    const auto steps = atomic::workload();
    const std::size_t total = ref.writes.back();
    std::size_t tried = 0;
    for (std::size_t k : shardPoints(ref.writes, GetParam())) {
        for (unsigned seed : {1u, 2u, 3u}) {
            std::string dir = base + "/p" + std::to_string(k) + "-" + std::to_string(seed);
            ASSERT_EQ(interruptedChild(dir, true, k, true, seed * 7919u + static_cast<unsigned>(k)),
                      plat::test::kStoppedExit)
                << "k " << k;
            std::size_t step = stepOf(ref.writes, k);
            expectBeforeOrAfter(ref, dir, step, "power cut at write " + std::to_string(k) + ", seed " +
                                                    std::to_string(seed) + ", in step " + std::to_string(step) + " (" +
                                                    steps[step].what + ")");
            std::filesystem::remove_all(dir);
            ++tried;
        }
    }
    std::printf("power-cut sweep: %zu cuts over %zu write-type calls\n", tried, total);
}

// Fails the n-th fallible call once, for every n, with checkpoints between
// the steps as in the other sweeps. After every step the book is judged as
// the next process finds it (copied aside, connected to by a fresh process,
// which recovers it), never through this process's view: a call that
// failed must have changed nothing, and every call that returned 0 must be
// there. With write-through the files themselves are looked at too. At
// the end the book is disconnected and judged by a fresh process again.
void faultSweep(Sweep &t, bool writeThrough) {
    const std::string base = t.dirPath();
    Reference ref = reference(base, true);
    const auto steps = atomic::workload();
    auto look = [&] { return bookAsTheNextProcessFindsIt(); };
    // The fallible calls of the whole run, counted as the sweep makes them.
    freshEngine(base + "/fault-counts", true, writeThrough);
    const std::size_t c00 = plat::test::fallibleCalls();
    std::vector<std::size_t> before;  // the count before each step, and at the end
    for (std::size_t i = 0; i < steps.size(); ++i) {
        before.push_back(plat::test::fallibleCalls() - c00);
        EXPECT_EQ(steps[i].run(), ref.results[i]) << "step " << i;
        if (i % 3 == 2) {
            EXPECT_EQ(tulva_checkpoint(), TULVA_OK) << "step " << i;
        }
    }
    const std::size_t total = plat::test::fallibleCalls() - c00;
    before.push_back(total);
    DBDisconnect();
    std::size_t tried = 0;
    for (std::size_t n : shardPoints(before, t.GetParam())) {
        const bool diskFull = n % 2 == 0;  // writes fail with no space, or with an I/O error
        std::string dir = base + "/f" + std::to_string(n);
        freshEngine(dir, true, writeThrough);
        plat::test::failAtCall(n, plat::kReadFault, diskFull ? plat::kDiskFull : plat::kWriteFault);
        const std::size_t c0 = plat::test::fallibleCalls();
        auto inside = [&](std::size_t before) {
            const std::size_t after = plat::test::fallibleCalls() - c0;
            return before < n && n <= after;
        };
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string where = "failing call " + std::to_string(n) + " in step " + std::to_string(i) + " (" +
                                      steps[i].what + ")";
            std::size_t before = plat::test::fallibleCalls() - c0;
            long rc = steps[i].run();
            if (inside(before)) {
                EXPECT_NE(rc, ref.results[i]) << where << ": the failure was not reported";
                const Files now = look();
                EXPECT_EQ(now, ref.states[i]) << where << ":" << describe(now, ref.states[i]);
                if (writeThrough) {
                    EXPECT_EQ(bookFiles(), ref.states[i]) << where << ": the files";
                }
                rc = steps[i].run();
                if (writeThrough && rc == ref.results[i]) {
                    const Files next = look();
                    EXPECT_EQ(next, ref.states[i + 1]) << where << ", made again:" << describe(next, ref.states[i + 1]);
                }
            }
            ASSERT_EQ(rc, ref.results[i]) << where;
            if (i % 3 == 2) {
                // A checkpoint that fails is reported, loses nothing, and
                // works when asked again.
                before = plat::test::fallibleCalls() - c0;
                long c = tulva_checkpoint();
                if (inside(before)) {
                    EXPECT_NE(c, TULVA_OK) << where << ", its checkpoint: the failure was not reported";
                    c = tulva_checkpoint();
                }
                EXPECT_EQ(c, TULVA_OK) << where << ", its checkpoint";
            }
            // With write-through the files are the book; the next process
            // looks after the failed call and at the end.
            const Files now = writeThrough ? bookFiles() : look();
            ASSERT_EQ(now, ref.states[i + 1]) << where << ":" << describe(now, ref.states[i + 1]);
        }
        EXPECT_EQ(findings(), ref.findings.back()) << "failing call " << n;
        DBDisconnect();
        const Files last = look();
        EXPECT_EQ(last, ref.states.back()) << "failing call " << n << ", after the disconnect:"
                                           << describe(last, ref.states.back());
        ASSERT_EQ(::chdir(base.c_str()), 0);
        std::filesystem::remove_all(dir);
        ++tried;
    }
    std::printf("fault sweep%s: %zu of %zu fallible calls failed once\n", writeThrough ? " with write-through" : "",
                tried, total);
}

// Fails the n-th fallible call once, for every n, then cuts the power at
// the end of the run. A failed sync may have dropped the pages it was to
// write (the model keeps them from the disk for good): every call that
// returned 0 after it must still be on the disk, syncing being on.
void faultThenPowerCutSweep(Sweep &t) {
    const std::string base = t.dirPath();
    Reference ref = reference(base, true);
    const auto steps = atomic::workload();
    const std::size_t total = ref.calls.back();
    std::size_t tried = 0;
    for (std::size_t n : shardPoints(ref.calls, t.GetParam())) {
        for (unsigned seed : {1u, 2u}) {
            const std::string dir = base + "/c" + std::to_string(n) + "-" + std::to_string(seed);
            const pid_t pid = ::fork();
            if (pid == 0) {
                freshEngine(dir, true);
                plat::test::powerCutModel(seed * 7919u + static_cast<unsigned>(n));
                plat::test::failAtCall(n, plat::kReadFault, n % 2 == 0 ? plat::kDiskFull : plat::kWriteFault);
                for (std::size_t i = 0; i < steps.size(); ++i) {
                    long rc = steps[i].run();
                    if (rc != ref.results[i]) rc = steps[i].run();
                    if (rc != ref.results[i]) ::_exit(1);
                    if (i % 3 == 2 && tulva_checkpoint() != TULVA_OK && tulva_checkpoint() != TULVA_OK) ::_exit(2);
                }
                plat::test::cutPower();
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            const std::string where = "failing call " + std::to_string(n) + ", seed " + std::to_string(seed);
            ASSERT_TRUE(WIFEXITED(status)) << where;
            ASSERT_EQ(WEXITSTATUS(status), plat::test::kStoppedExit) << where << ": a call did not work again";
            expectRecoveredWhole(ref, dir, where + ", after the power cut");
            std::filesystem::remove_all(dir);
            ++tried;
        }
    }
    std::printf("fault then power cut: %zu runs over %zu fallible calls\n", tried, total);
}

TEST_P(Sweep, AFailedCallLosesNoLaterCallToAPowerCut) { faultThenPowerCutSweep(*this); }

TEST_P(Sweep, AFailureAtAnyCallIsReportedChangesNothingAndTheCallWorksAgain) { faultSweep(*this, false); }

TEST_P(Sweep, AFailureAtAnyCallWithWriteThroughLeavesTheFilesAsTheyWere) { faultSweep(*this, true); }

TEST_P(Sweep, APowerCutWithoutSyncingLeavesTheBookAsSomeCallLeftIt) {
    const std::string base = dirPath();
    Reference ref = reference(base, false);
    const auto steps = atomic::workload();
    const std::size_t total = ref.writes.back();
    std::size_t tried = 0;
    for (std::size_t k : shardPoints(ref.writes, GetParam())) {
        for (unsigned seed : {1u, 2u}) {
            std::string dir = base + "/q" + std::to_string(k) + "-" + std::to_string(seed);
            ASSERT_EQ(interruptedChild(dir, false, k, true, seed * 104729u + static_cast<unsigned>(k)),
                      plat::test::kStoppedExit)
                << "k " << k;
            std::size_t step = stepOf(ref.writes, k);
            expectBeforeOrAfter(ref, dir, step,
                                "power cut without syncing at write " + std::to_string(k) + ", seed " +
                                    std::to_string(seed) + ", in step " + std::to_string(step),
                                true);
            std::filesystem::remove_all(dir);
            ++tried;
        }
    }
    std::printf("power-cut sweep without syncing: %zu cuts over %zu write-type calls\n", tried, total);
}

// A book whose log holds every step's frame (the process died before any
// checkpoint), recovered by a connect that is itself stopped, or cut off
// by a power cut, at each of its writes: the next connect recovers it all.
TEST_P(Sweep, ARecoveryInterruptedAtAnyWriteRecovers) {
    const std::string base = dirPath();
    Reference ref = reference(base, true);
    const auto steps = atomic::workload();
    const std::string left = base + "/left";
    pid_t pid = ::fork();
    if (pid == 0) {
        freshEngine(left, true);
        for (const atomic::Step &st : steps) (void)st.run();
        ::_exit(0);  // no disconnect: the frames stay in the log
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(fileSize(left + "/KORVEL/ZemDB.wal"), 32) << "the frames are in the log";
    // The writes of one recovery.
    const std::string probeDir = base + "/probe";
    std::filesystem::copy(left, probeDir, std::filesystem::copy_options::recursive);
    resetEngineState();
    plat::test::reset();
    plat::test::skipRealSync(true);
    ASSERT_EQ(::chdir(probeDir.c_str()), 0);
    char host[1] = "", err[256] = "";
    const std::size_t w0 = plat::test::writeCalls();
    ASSERT_EQ(DBConnectFinance(host, err), 0);
    const std::size_t total = plat::test::writeCalls() - w0;
    EXPECT_EQ(bookFiles(), ref.states.back()) << "the recovery writes the whole log";
    DBDisconnect();
    ASSERT_GT(total, 3u);
    std::size_t tried = 0;
    for (std::size_t k : shardPoints({0, total}, GetParam())) {
        for (int cut = 0; cut < 3; ++cut) {
            const std::string dir = base + "/r" + std::to_string(k) + "-" + std::to_string(cut);
            std::filesystem::copy(left, dir, std::filesystem::copy_options::recursive);
            pid_t child = ::fork();
            if (child == 0) {
                resetEngineState();
                plat::test::reset();
                plat::test::skipRealSync(true);
                if (::chdir(dir.c_str()) != 0) ::_exit(1);
                if (cut == 0)
                    plat::test::stopAtWrite(k);
                else
                    plat::test::powerCutAtWrite(k, static_cast<unsigned>(k * 31 + cut));
                char h[1] = "", e[256] = "";
                (void)DBConnectFinance(h, e);
                ::_exit(0);
            }
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == plat::test::kStoppedExit) << "k " << k;
            expectRecoveredWhole(ref, dir,
                                 "recovery stopped at write " + std::to_string(k) + (cut ? " by a power cut" : ""));
            std::filesystem::remove_all(dir);
            ++tried;
        }
    }
    std::printf("recovery sweep: %zu interruptions over %zu write-type calls\n", tried, total);
}

// The recovery's checkpoint of indexes of many blocks, from near their
// start (back-dated entries) to their end, stopped or cut at each of its
// writes: the log's frame of their tails, the files and the log's reset
// each interrupted part-way, and the next connect still finds the book as
// the frames say it, byte for byte.
class LongTails : public DirTest {};

TEST_F(LongTails, ARecoveryOfIndexesOfManyBlocksInterruptedAtAnyWriteRecovers) {
    const std::string base = dir();
    const std::string left = base + "/left";
    constexpr int kEntries = 6000;
    pid_t pid = ::fork();
    if (pid == 0) {
        freshEngine(left, true);
        if (atomic::newAccount("Ann", "Cash", "100") != 0 || atomic::newAccount("Bob", "Bank", "200") != 0) ::_exit(2);
        char date[16];
        if (tulva_begin() != 0) ::_exit(3);
        for (int i = 0; i < kEntries; ++i) {
            std::snprintf(date, sizeof date, "%02d-%02d-1996", 1 + i % 12, 1 + i % 28);
            if (atomic::newEntry(static_cast<USHORT>(1 + i % 2), date, i, "entry") != 0) ::_exit(3);
        }
        if (tulva_commit() != 0 || tulva_checkpoint() != 0 || tulva_set_checkpoint(1ul << 40, 1ul << 30) != 0) ::_exit(4);
        if (atomic::newEntry(1, "01-02-1990", 1.0, "early") != 0 || atomic::newEntry(2, "06-15-1996", 2.0, "mid") != 0 ||
            atomic::newEntry(2, "01-01-1990", 3.0, "earliest") != 0)
            ::_exit(5);
        ::_exit(0);  // no disconnect: the frames stay in the log
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ASSERT_GT(fileSize(left + "/KORVEL/AccInfo.idx"), 32 * 1024ll) << "an index of several blocks";

    // The book as an uninterrupted recovery leaves it, and its writes.
    const std::string probeDir = base + "/probe";
    std::filesystem::copy(left, probeDir, std::filesystem::copy_options::recursive);
    resetEngineState();
    plat::test::reset();
    plat::test::skipRealSync(true);
    ASSERT_EQ(::chdir(probeDir.c_str()), 0);
    char host[1] = "", err[256] = "";
    const std::size_t w0 = plat::test::writeCalls();
    ASSERT_EQ(DBConnectFinance(host, err), 0);
    const std::size_t total = plat::test::writeCalls() - w0;
    const Files whole = bookFiles();
    EXPECT_EQ(findings(), 0u);
    DBDisconnect();
    ASSERT_GT(total, 8u) << "the tails are written in many pieces";

    // Every write of the log's frame of the tails (the first) and of the
    // indexes and the log's reset (the last); a sample of the data file's
    // rewritten balances between.
    std::vector<std::size_t> points;
    constexpr std::size_t kEnds = 32;
    const std::size_t lastFrom = total > 2 * kEnds ? total - kEnds + 1 : kEnds + 1;
    for (std::size_t k = 1; k <= std::min(kEnds, total); k += kSample) points.push_back(k);
    const std::size_t stride = std::max<std::size_t>(total / (kAddressSanitizer ? 5 : 20), 1);
    for (std::size_t k = kEnds + 1; k < lastFrom; k += stride) points.push_back(k);
    for (std::size_t k = lastFrom; k <= total; k += kSample) points.push_back(k);
    for (std::size_t k : points) {
        for (int cut = 0; cut < 2; ++cut) {
            const std::string where = "recovery stopped at write " + std::to_string(k) + (cut ? " by a power cut" : "");
            const std::string at = base + "/r" + std::to_string(k) + "-" + std::to_string(cut);
            std::filesystem::copy(left, at, std::filesystem::copy_options::recursive);
            pid_t child = ::fork();
            if (child == 0) {
                resetEngineState();
                plat::test::reset();
                plat::test::skipRealSync(true);
                if (::chdir(at.c_str()) != 0) ::_exit(1);
                if (cut == 0)
                    plat::test::stopAtWrite(k);
                else
                    plat::test::powerCutAtWrite(k, static_cast<unsigned>(k * 31 + 7));
                char h[1] = "", e[256] = "";
                (void)DBConnectFinance(h, e);
                ::_exit(0);
            }
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == plat::test::kStoppedExit) << where;
            Files got;
            ULONG found = 0;
            recovered(at, got, found, where);
            EXPECT_EQ(got, whole) << where << ":" << describe(got, whole);
            EXPECT_EQ(found, 0u) << where;
            std::filesystem::remove_all(at);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, Sweep, ::testing::Range(0, kShards));

}  // namespace
