// The platform layer's test seams: injected failures, call counters,
// stops, the power-cut model, the fixed date and observed beeps. Compiled
// only into the test build of the library.
#include "platform_seams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>

namespace tulva::plat {
namespace seams {
namespace {

using test::Beep;
using test::Op;

// The seams' state.
struct Fault {
    Op op;
    std::string suffix;
    ULONG code;
    int times;
    int skip;
};

// What the power-cut model keeps of one file: its state when the model was
// armed (or when it was first touched after) and every change since, each
// marked once a sync has made it durable.
struct ModelFile {
    bool existed = false;
    std::vector<unsigned char> base;
    std::vector<Change> changes;
};

struct SeamState {
    std::vector<Fault> faults;
    std::optional<LocalDate> fixedDate;
    std::size_t beeps = 0;
    Beep last{0, 0};
    std::size_t calls = 0;

    std::size_t fallible = 0;
    std::size_t writes = 0;
    std::size_t syncs = 0;
    std::size_t failAt = 0;  // fallible call number that fails; 0 none
    ULONG failCode = 0;
    ULONG failWriteCode = 0;
    std::size_t stopAt = 0;  // write-type call number that ends the process
    bool powerCut = false;
    unsigned seed = 0;
    bool skipSync = false;
    std::map<std::string, ModelFile> model;  // host path -> its history
};

}  // namespace

// The seams' state is their own, outside the engine's: a test arms them
// around a reset of the engine.
SeamState &seam() {
    static SeamState s;
    return s;
}

void countCall() { ++seam().calls; }

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size()) return false;
    std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(tail[i]);
        unsigned char b = static_cast<unsigned char>(suffix[i]);
        if (a == '/') a = '\\';
        if (b == '/') b = '\\';
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

void powerCutNow();

// Counts the call and returns the injected code for it, or 0. Write-type
// calls may end the process here, before they do anything.
ULONG injected(test::Op op, std::string_view name, bool writeType) {
    SeamState &s = seam();
    ++s.calls;
    ++s.fallible;
    if (writeType) {
        ++s.writes;
        if (s.stopAt != 0 && s.writes == s.stopAt) {
            if (s.powerCut) powerCutNow();
            ::_exit(test::kStoppedExit);
        }
    }
    if (s.failAt != 0 && s.fallible == s.failAt) {
        s.failAt = 0;
        return writeType ? s.failWriteCode : s.failCode;
    }
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->op != op || !endsWithNoCase(name, it->suffix)) continue;
        if (it->skip > 0) {
            --it->skip;
            return 0;
        }
        ULONG code = it->code;
        if (--it->times <= 0) s.faults.erase(it);
        return code;
    }
    return 0;
}

// ---- the power-cut model -------------------------------------------------------

bool modelOn() { return seam().powerCut; }


std::string canonicalDir(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.rfind("./", 0) == 0) dir.erase(0, 2);
    return dir.empty() ? std::string(".") : dir;
}

// The file's history, begun with what is on disk now.
ModelFile &modelled(const std::string &host) {
    auto &model = seam().model;
    auto it = model.find(host);
    if (it != model.end()) return it->second;
    ModelFile f;
    int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        f.existed = true;
        unsigned char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            f.base.insert(f.base.end(), buf, buf + n);
        }
        ::close(fd);
    }
    return model.emplace(host, std::move(f)).first->second;
}

void record(const std::string &host, Change change) {
    if (!modelOn() || host.empty()) return;
    modelled(host).changes.push_back(std::move(change));
}

// Before a change: the file's history must begin before it.
void beforeChange(const std::string &host) {
    if (modelOn() && !host.empty()) (void)modelled(host);
}

// Writes what survives the cut: each file from its base with the durable
// changes and a seeded random choice of the others, in their order.
void powerCutNow() {
    SeamState &s = seam();
    std::mt19937 rng(s.seed);
    for (auto &[host, f] : s.model) {
        bool exists = f.existed;
        std::vector<unsigned char> bytes = f.base;
        for (const Change &c : f.changes) {
            if (c.lost || (!c.durable && (rng() & 1u) == 0)) continue;
            switch (c.kind) {
            case Change::Create:
                if (!exists) bytes.clear();
                exists = true;
                break;
            case Change::Remove:
                exists = false;
                bytes.clear();
                break;
            case Change::Write:
                if (!exists) break;
                if (bytes.size() < c.pos + c.bytes.size()) bytes.resize(c.pos + c.bytes.size(), 0);
                std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.pos);
                break;
            case Change::Truncate:
                if (exists) bytes.resize(c.pos, 0);
                break;
            }
        }
        if (!exists) {
            (void)::unlink(host.c_str());
            continue;
        }
        int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
}

void markContentDurable(const std::string &host) {
    if (!modelOn()) return;
    auto it = seam().model.find(host);
    if (it == seam().model.end()) return;
    for (Change &c : it->second.changes)
        if (c.kind == Change::Write || c.kind == Change::Truncate) c.durable = true;
}

// A sync of the file failed: what it was to make durable may never be.
void markContentLost(const std::string &host) {
    if (!modelOn()) return;
    auto it = seam().model.find(host);
    if (it == seam().model.end()) return;
    for (Change &c : it->second.changes)
        if ((c.kind == Change::Write || c.kind == Change::Truncate) && !c.durable) c.lost = true;
}

void markEntriesDurable(const std::string &dir) {
    if (!modelOn()) return;
    std::string want = canonicalDir(dir);
    for (auto &[host, f] : seam().model) {
        if (canonicalDir(std::string(directoryOf(host))) != want) continue;
        for (Change &c : f.changes)
            if (c.kind == Change::Create || c.kind == Change::Remove) c.durable = true;
    }
}

void countSync() { ++seam().syncs; }
bool skipSync() { return seam().skipSync; }
const LocalDate *fixedDate() { return seam().fixedDate ? &*seam().fixedDate : nullptr; }
void countBeep(ULONG frequency, ULONG durationMs) {
    ++seam().beeps;
    seam().last = {frequency, durationMs};
}

}  // namespace seams

// ---- test seam ----------------------------------------------------------------

namespace test {

using namespace seams;


void failCall(Op op, std::string_view nameSuffix, ULONG code, int times, int skip) {
    seam().faults.push_back({op, std::string(nameSuffix), code, times, skip});
}

// Also disarms a failAtCall the last run did not reach, so that it cannot
// strike a later run.
void clearFaults() {
    seam().faults.clear();
    seam().failAt = 0;
}

void fixDate(int year, int month, int day, int weekday) { seam().fixedDate = LocalDate{year, month, day, weekday}; }

void clearDate() { seam().fixedDate.reset(); }

std::size_t beepCount() { return seam().beeps; }

Beep lastBeep() { return seam().last; }

void resetBeeps() {
    seam().beeps = 0;
    seam().last = {0, 0};
}

std::size_t callCount() { return seam().calls; }

std::size_t fallibleCalls() { return seam().fallible; }

std::size_t writeCalls() { return seam().writes; }

void failAtCall(std::size_t n, ULONG code, ULONG writeCode) {
    SeamState &s = seam();
    s.failAt = n == 0 ? 0 : s.fallible + n;
    s.failCode = code;
    s.failWriteCode = writeCode;
}

void stopAtWrite(std::size_t k) {
    SeamState &s = seam();
    s.stopAt = k == 0 ? 0 : s.writes + k;
    s.powerCut = false;
    s.model.clear();
}

void powerCutAtWrite(std::size_t k, unsigned seed) {
    SeamState &s = seam();
    s.stopAt = k == 0 ? 0 : s.writes + k;
    s.powerCut = k != 0;
    s.seed = seed;
    s.model.clear();
}

void powerCutModel(unsigned seed) {
    SeamState &s = seam();
    s.stopAt = 0;
    s.powerCut = true;
    s.seed = seed;
    s.model.clear();
}

void cutPower() {
    powerCutNow();
    ::_exit(test::kStoppedExit);
}

void skipRealSync(bool skip) { seam().skipSync = skip; }

std::size_t syncCount() { return seam().syncs; }

void reset() {
    clearFaults();
    clearDate();
    resetBeeps();
    SeamState &s = seam();
    s.failAt = 0;
    s.stopAt = 0;
    s.powerCut = false;
    s.skipSync = false;
    s.model.clear();
}

}  // namespace test
}  // namespace tulva::plat
