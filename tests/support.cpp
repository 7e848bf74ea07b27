/*
 * Gives tests a freshly reset engine and a book of their own, and reads the book's files back for
 * comparison. The directory fixture moves the process into a temporary directory, because the book
 * is found relative to the current one. bookFiles gathers the files that bear on the book's
 * contents, and bookAsTheNextProcessFindsIt runs it in a forked child on a copy, so that this
 * process's engine and files stay as they were. The engine's state and the current directory
 * belong to the whole process, so tests sharing one must run one at a time.
 */
#include "support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>


#include "engine_state.h"
#include "index_cache.h"

namespace tulva::testing {

void EngineTest::SetUp() {
    resetEngineState();
    plat::test::reset();
    // Every sync is still made and counted, only not passed to the disk:
    // thousands of calls at a few real disk flushes each would take minutes.
    plat::test::skipRealSync(true);
    // The tests look at the book's files after each call: every call
    // checkpoints its frame into them.
    tulva_set_write_through(1);
}

void EngineTest::TearDown() {
    resetEngineState();
    plat::test::reset();
}

// A failed ASSERT returns at once, leaving previous_ or dir_ empty, which TearDown checks before
// using them.
void DirTest::SetUp() {
    EngineTest::SetUp();
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    previous_ = buf;
    std::string tmpl = (std::filesystem::temp_directory_path() / "tulva-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name.data();
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
}

// The engine is reset while the book's directory still exists; the process then steps out of it
// before it is removed. The error code keeps a failed removal from throwing.
void DirTest::TearDown() {
    EngineTest::TearDown();
    if (!previous_.empty()) (void)::chdir(previous_.c_str());
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void DirTest::connect() {
    char host[100] = "";
    char err[256] = "";
    ASSERT_EQ(DBConnectFinance(host, err), 0);
}

// A file that cannot be opened gives an empty vector, just as an empty file does; fileSize tells
// the two apart with -1 and 0.
std::vector<uint8_t> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool fileExists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

long long fileSize(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string bookPath(std::string_view leaf) {
    return plat::hostPath(std::string(layout::kDataDir) + "\\" + std::string(leaf));
}

namespace {
// The kind of a book file by its last component; none for a stranger.
bool isKind(const std::string &leaf, layout::Kind kind) {
    // A name that is no book file gets an id outside the table, so the range is checked before
    // kFiles is indexed.
    const layout::FileId f = layout::fileOf(std::string(layout::kDataDir) + "\\" + leaf);
    return f < layout::kFileCount && layout::kFiles[f].kind == kind;
}
}  // namespace

// Looks at the first 28 bytes only, or at all of a shorter file: an empty journal counts as
// sealed, a nonzero byte 27 makes it unsealed, and byte 28 is not looked at.
bool sealedJournal(const std::string &name, const std::vector<uint8_t> &bytes) {
    if (!isKind(name, layout::Kind::Journal)) return false;
    for (std::size_t i = 0; i < bytes.size() && i < 28; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// For a log, compares bytes 16 to 23 with bytes 48 to 55; the size test comes first so that both
// ranges lie inside the buffer.
bool coversNothing(const std::string &name, const std::vector<uint8_t> &bytes) {
    // A log emptied by a checkpoint has no frame of its header's salt
    // after the header (what follows is left over from before).
    if (isKind(name, layout::Kind::Log))
        return bytes.size() < 64 || !std::equal(bytes.begin() + 16, bytes.begin() + 24, bytes.begin() + 48);
    return sealedJournal(name, bytes);
}

bool holdsNoBookData(const std::string &name) { return isKind(name, layout::Kind::ChangeCounter); }

// Keyed by file name, so two books compare with ==. Files that cover nothing are left out, so a
// book with an emptied log equals one without a log. A missing data directory gives an empty map.
std::map<std::string, std::vector<uint8_t>> bookFiles() {
    std::map<std::string, std::vector<uint8_t>> files;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(layout::kDataDir, ec)) {
        if (!entry.is_regular_file()) continue;
        std::string name = entry.path().filename().string();
        if (holdsNoBookData(name)) continue;
        std::vector<uint8_t> bytes = fileBytes(entry.path().string());
        if (!coversNothing(name, bytes)) files[name] = std::move(bytes);
    }
    return files;
}

// Aborts on failure instead of using ASSERT, so it also serves outside a test body. The process
// stays in dir afterwards.
void freshEngineIn(const std::string &dir, bool sync, bool writeThrough) {
    resetEngineState();
    plat::test::reset();
    plat::test::skipRealSync(true);
    plat::test::fixDate(1996, 3, 10, 0);
    std::filesystem::create_directories(dir);
    if (::chdir(dir.c_str()) != 0) std::abort();
    if (tulva_connect(0) != TULVA_OK) std::abort();
    tulva_set_sync(sync ? 1 : 0);
    tulva_set_write_through(writeThrough ? 1 : 0);
}

namespace {

// A pipe may take fewer bytes than offered, hence the loop. Only the forked child calls this, so
// failure leaves through _exit, which skips the exit handlers and buffered output inherited from
// the parent.
void putAll(int fd, const void *p, std::size_t n) {
    const auto *b = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t w = ::write(fd, b, n);
        if (w <= 0) ::_exit(3);
        b += w;
        n -= static_cast<std::size_t>(w);
    }
}

// False when the pipe ends before n bytes came, as when the child died early.
bool getAll(int fd, void *p, std::size_t n) {
    auto *b = static_cast<char *>(p);
    while (n > 0) {
        ssize_t r = ::read(fd, b, n);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

// The child connects to a copy of the data directory, disconnects, and sends back the connect's
// result and the files. The copy lies beside the current directory, under its name with ".next"
// added.
std::map<std::string, std::vector<uint8_t>> bookAsTheNextProcessFindsIt(long *connectResult) {
    namespace fs = std::filesystem;
    const fs::path here = fs::current_path();
    const fs::path aside = here.parent_path() / (here.filename().string() + ".next");
    fs::remove_all(aside);
    fs::create_directories(aside);
    fs::copy(here / layout::kDataDir, aside / layout::kDataDir, fs::copy_options::recursive);
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // A fresh engine, as a new program starts with; the parent's
        // handles close in this process only.
        resetEngineState();
        plat::test::reset();
        plat::test::skipRealSync(true);
        if (::chdir(aside.c_str()) != 0) ::_exit(2);
        char host[1] = "", err[256] = "";
        long rc = DBConnectFinance(host, err);
        if (rc == 0) DBDisconnect();
        std::map<std::string, std::vector<uint8_t>> files = bookFiles();
        // The parent reads in exactly this order: result, file count, then for each file its
        // name's length, name, size and bytes. Lengths go as raw size_t, which suits two processes
        // of one program.
        putAll(fds[1], &rc, sizeof rc);
        const std::size_t count = files.size();
        putAll(fds[1], &count, sizeof count);
        for (const auto &[name, bytes] : files) {
            const std::size_t n = name.size(), b = bytes.size();
            putAll(fds[1], &n, sizeof n);
            putAll(fds[1], name.data(), n);
            putAll(fds[1], &b, sizeof b);
            putAll(fds[1], bytes.data(), b);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::map<std::string, std::vector<uint8_t>> files;
    long rc = -1;
    std::size_t count = 0;
    // Read before waiting for the child: a book larger than the pipe's buffer would otherwise
    // block the child's write while the parent waited for its exit.
    bool ok = getAll(fds[0], &rc, sizeof rc) && getAll(fds[0], &count, sizeof count);
    for (std::size_t i = 0; ok && i < count; ++i) {
        std::size_t n = 0, b = 0;
        std::string name;
        std::vector<uint8_t> bytes;
        ok = getAll(fds[0], &n, sizeof n);
        name.resize(n);
        ok = ok && getAll(fds[0], name.data(), n) && getAll(fds[0], &b, sizeof b);
        bytes.resize(ok ? b : 0);
        ok = ok && getAll(fds[0], bytes.data(), b);
        if (ok) files[name] = std::move(bytes);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A short message or a nonzero exit fails the test and turns the result into -1, whatever the
    // child had sent.
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the next process did not report the book";
        rc = -1;
    }
    // A caller that passes connectResult judges the result itself; without it, a failed connect
    // fails the test.
    if (connectResult) *connectResult = rc;
    else if (rc != 0) ADD_FAILURE() << "the next process's connect returned " << rc;
    fs::remove_all(aside);
    return files;
}

void writeFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the cache is dropped, so that the engine's next read finds the new bytes in
    // the file.
    out.close();
    // A change behind the engine's back, which no change counter announces.
    cache::forget();
}

}  // namespace tulva::testing
