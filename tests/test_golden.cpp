// The book that a fixed workload of a few thousand mixed calls builds must
// be, file by file and byte by byte, the golden copy; and every call must
// give the same result and hand back the same bytes. The golden copy
// (tests/golden/book.txt) holds each file's size and SHA-256 and the digest
// of the call transcript; `test_golden --record DIR` builds the book in DIR
// and prints a new one.
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "golden_workload.h"
#include "sha256.h"
#include "support.h"

extern char **environ;

// Every disconnect of this program passes through here (its link wraps
// DBDisconnect), so that a test can look at the book just before and just
// after one the workload makes.
namespace tulva::testing {
namespace {
std::function<void(bool after)> aroundDisconnect;
}  // namespace
}  // namespace tulva::testing

extern "C" long __real_DBDisconnect(void);
extern "C" long __wrap_DBDisconnect(void) {
    using tulva::testing::aroundDisconnect;
    if (aroundDisconnect) aroundDisconnect(false);
    const long rc = __real_DBDisconnect();
    if (aroundDisconnect) aroundDisconnect(true);
    return rc;
}

namespace tulva::testing {
namespace {

namespace fs = std::filesystem;

struct FileDigest {
    std::string sha;
    unsigned long long size = 0;
};

struct GoldenCopy {
    std::string transcript;
    std::size_t calls = 0;
    std::size_t beeps = 0;
    std::map<std::string, FileDigest> files;  // name as the engine wrote it
};

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

using Book = std::map<std::string, std::pair<std::string, FileDigest>>;

// Every file of the book below `dir`/KORVEL, by its name in lower case:
// names match without regard to letter case, as the engine opens them. A
// write-ahead log that holds nothing, like a sealed journal, covers nothing
// and is left out.
Book bookFiles(const fs::path &dir) {
    Book out;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir / "KORVEL", ec)) {
        std::string name = entry.path().filename().string();
        if (holdsNoBookData(name)) continue;
        std::vector<uint8_t> bytes = fileBytes(entry.path().string());
        if (coversNothing(name, bytes)) continue;
        Sha256 h;
        if (!bytes.empty()) h.update(bytes.data(), bytes.size());
        FileDigest d{h.hex(), bytes.size()};
        std::string key = lower(name);
        if (out.count(key)) d.sha = "two files named " + out[key].first + " and " + name;
        out[key] = {name, d};
    }
    return out;
}

GoldenCopy readGolden() {
    GoldenCopy g;
    std::ifstream in(GOLDEN_MANIFEST);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "transcript") {
            fields >> g.transcript >> g.calls >> g.beeps;
        } else if (kind == "file") {
            FileDigest d;
            std::string name;
            fields >> d.sha >> d.size >> name;
            g.files[name] = d;
        }
    }
    return g;
}

void writeGolden(std::ostream &out, const WorkloadOutcome &w, const fs::path &dir) {
    out << "# Golden copy of the book that tests/golden_workload.cpp builds: the digest of\n"
           "# the call transcript (calls, beeps), then each file of KORVEL (SHA-256, size).\n";
    out << "transcript " << w.transcript << " " << w.calls << " " << w.beeps << "\n";
    for (const auto &[key, file] : bookFiles(dir))
        out << "file " << file.second.sha << " " << file.second.size << " " << file.first << "\n";
}

bool sameBook(const Book &a, const Book &b) {
    if (a.size() != b.size()) return false;
    for (const auto &[key, file] : a) {
        auto it = b.find(key);
        if (it == b.end() || it->second.second.sha != file.second.sha || it->second.second.size != file.second.size)
            return false;
    }
    return true;
}

// Compares a book's files with the golden copy's.
void expectGoldenFiles(Book book) {
    GoldenCopy g = readGolden();
    ASSERT_FALSE(g.files.empty()) << "no golden copy at " << GOLDEN_MANIFEST;
    for (const auto &[name, want] : g.files) {
        auto it = book.find(lower(name));
        if (it == book.end()) {
            ADD_FAILURE() << name << " is missing";
            continue;
        }
        const FileDigest &got = it->second.second;
        EXPECT_EQ(got.size, want.size) << name;
        EXPECT_EQ(got.sha, want.sha) << name;
        book.erase(it);
    }
    for (const auto &[key, file] : book) ADD_FAILURE() << file.first << " is not in the golden copy";
}

// Compares the book below `dir` and the workload's outcome with the golden copy.
void expectGolden(const fs::path &dir, const WorkloadOutcome &w) {
    GoldenCopy g = readGolden();
    ASSERT_FALSE(g.transcript.empty()) << "no golden copy at " << GOLDEN_MANIFEST;
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(w.calls, g.calls);
    EXPECT_EQ(w.beeps, g.beeps);
    EXPECT_EQ(w.transcript, g.transcript) << "a call gave another result or handed back other bytes";
    expectGoldenFiles(bookFiles(dir));
}

// Runs the workload in `dir` in this process.
WorkloadOutcome runIn(const fs::path &dir) {
    fs::create_directories(dir);
    fs::path previous = fs::current_path();
    fs::current_path(dir);
    WorkloadOutcome w = runGoldenWorkload();
    fs::current_path(previous);
    return w;
}

// Runs the workload in `dir` in a new process of this program.
WorkloadOutcome runInChild(const fs::path &dir) {
    fs::create_directories(dir);
    fs::path report = dir / "outcome.txt";
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string mode = "--run-workload";
    std::string dirArg = dir.string();
    std::string reportArg = report.string();
    char *argv[] = {self.data(), mode.data(), dirArg.data(), reportArg.data(), nullptr};
    pid_t pid = 0;
    WorkloadOutcome w;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
        w.error = "cannot start a new process";
        return w;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        w.error = "the new process failed";
        return w;
    }
    std::ifstream in(report);
    in >> w.transcript >> w.calls >> w.beeps;
    std::getline(in >> std::ws, w.error);
    fs::remove(report);
    return w;
}

class Golden : public DirTest {};

TEST_F(Golden, ANewProcessBuildsTheGoldenBook) {
    fs::path dir = fs::current_path() / "fresh";
    WorkloadOutcome w = runInChild(dir);
    expectGolden(dir, w);
}

// The same process builds the book again and again: whatever it keeps
// between calls (or connections) must not change a byte, also when a book
// disappears and a new one grows in its place.
TEST_F(Golden, OneProcessBuildsTheGoldenBookWithWhatItKeeps) {
    fs::path first = fs::current_path() / "first";
    expectGolden(first, runIn(first));

    fs::path second = fs::current_path() / "second";
    expectGolden(second, runIn(second));

    std::error_code ec;
    fs::remove_all(first / "KORVEL", ec);
    expectGolden(first, runIn(first));
}

// With write-through every call leaves the files as they are at rest: the
// book is golden already before the last disconnect, and no disconnect of
// the workload (there are some in its middle too) changes a byte.
TEST_F(Golden, WithWriteThroughTheBookIsGoldenBeforeTheLastDisconnect) {
    ASSERT_EQ(tulva_set_write_through(1), TULVA_OK);
    Book before, lastBefore;
    std::size_t disconnects = 0;
    std::vector<std::string> changedBy;
    aroundDisconnect = [&](bool after) {
        if (!after) {
            before = bookFiles(fs::current_path());
            return;
        }
        ++disconnects;
        if (!sameBook(before, bookFiles(fs::current_path())))
            changedBy.push_back("disconnect " + std::to_string(disconnects));
        lastBefore = before;
    };
    struct Unhook {
        ~Unhook() { aroundDisconnect = nullptr; }
    } unhook;

    fs::path dir = fs::current_path() / "through";
    WorkloadOutcome w = runIn(dir);
    expectGolden(dir, w);
    ASSERT_GT(disconnects, 0u);
    {
        SCOPED_TRACE("before the last disconnect");
        expectGoldenFiles(lastBefore);
    }
    EXPECT_EQ(changedBy, std::vector<std::string>{}) << "of " << disconnects << " disconnects";
}

}  // namespace
}  // namespace tulva::testing

int main(int argc, char **argv) {
    using namespace tulva::testing;
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--run-workload" && argc == 4) {
        WorkloadOutcome w = runIn(argv[2]);
        std::ofstream out(argv[3]);
        out << w.transcript << " " << w.calls << " " << w.beeps << "\n" << w.error << "\n";
        return out ? 0 : 1;
    }
    if (mode == "--record" && argc == 3) {
        WorkloadOutcome w = runIn(argv[2]);
        if (!w.error.empty()) {
            std::cerr << "workload: " << w.error << "\n";
            return 1;
        }
        writeGolden(std::cout, w, argv[2]);
        for (const auto &[call, count] : w.byCall) std::cerr << count << " " << call << "\n";
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
