// POSIX implementation of the platform layer.
#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tulva::plat {
namespace {

// ---- test seam state ------------------------------------------------------

struct Fault {
    test::Op op;
    std::string suffix;
    ULONG code;
    int times;
    int skip;
};

struct SeamState {
    std::vector<Fault> faults;
    std::optional<LocalDate> fixedDate;
    std::size_t beeps = 0;
    test::Beep last{0, 0};
    std::size_t calls = 0;
};

SeamState &seam() {
    static SeamState state;
    return state;
}

// Compares the tail of `text` byte by byte, with both kinds of slash equal: "korvel/zemdb.dat"
// matches "KORVEL\ZemDB.dat". An empty suffix matches every name.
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

// Counts the call and returns the injected code for it, or 0.
ULONG injected(test::Op op, std::string_view name) {
    SeamState &s = seam();
    ++s.calls;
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

// ---- errors and paths -------------------------------------------------------

bool isDirectory(const std::string &path) {
    // stat() follows links, so a link to a directory counts as one; a failed look counts as no
    // directory.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "KORVEL/ZemDB.dat" gives "KORVEL", a bare "ZemDB.dat" gives "." and "/ZemDB.dat" gives "/", so
// the result can always be handed to a system call.
std::string parentOf(const std::string &path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The error comes in as a value because the look at the parent directory below may itself change
// errno.
ULONG mapErrno(int err, const std::string &hostPath) {
    switch (err) {
    case 0: return kNoError;
    // The system has one code for both misses. If "KORVEL" is there and only "ZemDB.dat" is not,
    // the file was not found; if "KORVEL" is not there either, the path was not found.
    case ENOENT: return isDirectory(parentOf(hostPath)) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    case ETXTBSY:
    case EBUSY: return kSharingViolation;
    case EEXIST: return kFileExists;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EFBIG:
    case EIO: return kWriteFault;
    default: return kGeneralFailure;
    }
}

// Finds the entry of `dir` whose name equals `component` without regard to
// case; an exact match wins.
std::optional<std::string> findNoCase(const std::string &dir, const std::string &component) {
    struct stat st {};
    std::string exact = dir == "/" ? "/" + component : dir + "/" + component;
    // lstat() and not stat(), so a link that leads nowhere still counts as an entry with this
    // name; openRegular() then refuses it, and no other spelling is tried in its place. A hit here
    // also spares reading the directory.
    if (::lstat(exact.c_str(), &st) == 0) return component;
    DIR *d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (dirent *e = ::readdir(d)) {
        // If several entries differ only in case and none is exact, the first one the directory
        // happens to list is taken.
        if (::strcasecmp(e->d_name, component.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Turns a library path ("KORVEL\Accounts.idx") into the host path of the
// existing file whatever the case of its components; components that do not
// exist keep the spelling given, so a new file gets the library's name.
std::string resolve(std::string_view path) {
    std::string p(path);
    for (char &c : p)
        if (c == '\\') c = '/';
    bool absolute = !p.empty() && p[0] == '/';
    std::string out = absolute ? "/" : ".";
    bool missing = false;
    std::size_t i = 0;
    // Runs up to and including the end of the text, so that the last component, which has no slash
    // after it, is handled too; `i` then becomes size + 1 and ends the loop. An empty path has no
    // components and comes out as ".".
    while (i <= p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string comp = p.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") continue;
        std::string name = comp;
        // Nothing can exist below a component that was not found, so from there on the spelling is
        // kept without a search. ".." is passed on for the system to follow.
        if (!missing && comp != "..") {
            if (auto hit = findNoCase(out, comp))
                name = *hit;
            else
                missing = true;
        }
        out = (out == "/") ? "/" + name : out + "/" + name;
    }
    // "korvel\zemdb.dat" has grown through "./KORVEL" to "./KORVEL/ZemDB.dat" and leaves as
    // "KORVEL/ZemDB.dat". The callers compare the result with the plain spelling to see whether
    // the search found another name, and a "./" left in front would make every one of them look
    // different.
    if (!absolute && out.rfind("./", 0) == 0) out.erase(0, 2);
    return out;
}

// Host names that a search without regard to case found, by the spelling
// that missed: a book whose file carries another spelling is searched once
// per process, not at every open. A remembered name that no longer opens is
// searched for again.
std::unordered_map<std::string, std::string> &foundNames() {
    static std::unordered_map<std::string, std::string> names;
    return names;
}

}  // namespace

// ---- File -------------------------------------------------------------------

File::File(File &&other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) { other.fd_ = -1; }

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        name_ = std::move(other.name_);
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

ULONG open(std::string_view path, OpenMode mode, File &file, bool *existed) {
    // The handle is taken over whatever it held; one that was not open
    // reports 6, which means nothing here.
    (void)close(file);
    if (ULONG code = injected(test::Op::Open, path)) return code;
    const int flags = O_RDWR | O_CLOEXEC | (mode == OpenMode::ReplaceOrCreate ? O_TRUNC : 0);
    // Most opens name an existing file in the spelling it was created with;
    // only a miss pays for the search without regard to case.
    std::string host(path);
    for (char &c : host)
        if (c == '\\') c = '/';
    int fd = ::open(host.c_str(), flags);
    bool was = fd >= 0;
    if (fd < 0 && errno == ENOENT) {
        auto known = foundNames().find(host);
        if (known != foundNames().end()) {
            fd = ::open(known->second.c_str(), flags);
            if (fd >= 0) host = known->second;
            was = fd >= 0;
        }
    }
    if (fd < 0 && errno == ENOENT) {
        std::string resolved = resolve(path);
        if (resolved != host) {
            fd = ::open(resolved.c_str(), flags);
            if (fd >= 0) foundNames()[host] = resolved;
        }
        was = fd >= 0;
        host = std::move(resolved);
        if (fd < 0 && errno == ENOENT && mode != OpenMode::OpenOnly) {
            fd = ::open(host.c_str(), flags | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno == EEXIST) {  // another process created it meanwhile
                fd = ::open(host.c_str(), flags);
                was = fd >= 0;
            }
        }
    }
    if (fd < 0) return mapErrno(errno, host);
    file.fd_ = fd;
    file.name_ = std::string(path);
    if (existed) *existed = was;
    return kNoError;
}

ULONG close(File &file) {
    if (file.fd_ < 0) return kInvalidHandle;
    ++seam().calls;
    int rc = ::close(file.fd_);
    file.fd_ = -1;
    return rc == 0 ? kNoError : kInvalidHandle;
}

ULONG seek(File &file, LONG distance, Origin origin, ULONG *newPos) {
    if (ULONG code = injected(test::Op::Seek, file.name_)) return code;
    if (file.fd_ < 0) return kInvalidHandle;
    off_t at = ::lseek(file.fd_, distance, origin == Origin::Begin ? SEEK_SET : SEEK_END);
    if (at < 0) return errno == EBADF ? kInvalidHandle : kGeneralFailure;
    // Positions are 32-bit in every file format; a larger file cannot be addressed.
    if (at > static_cast<off_t>(UINT32_MAX)) return kGeneralFailure;
    if (newPos) *newPos = static_cast<ULONG>(at);
    return kNoError;
}

ULONG setSize(File &file, ULONG size) {
    if (ULONG code = injected(test::Op::SetSize, file.name_)) return code;
    if (file.fd_ < 0) return kInvalidHandle;
    return ::ftruncate(file.fd_, static_cast<off_t>(size)) == 0 ? kNoError : kWriteFault;
}

ULONG remove(std::string_view path) {
    if (ULONG code = injected(test::Op::Remove, path)) return code;
    std::string host = resolve(path);
    return ::unlink(host.c_str()) == 0 ? kNoError : mapErrno(errno, host);
}

ULONG readAt(File &file, ULONG pos, void *buf, ULONG len, ULONG *got) {
    if (got) *got = 0;
    if (ULONG code = injected(test::Op::Read, file.name_)) return code;
    if (file.fd_ < 0) return kInvalidHandle;
    ULONG total = 0;
    auto *p = static_cast<unsigned char *>(buf);
    while (total < len) {
        ssize_t n = ::pread(file.fd_, p + total, len - total, static_cast<off_t>(pos) + total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? kInvalidHandle : kReadFault;
        }
        if (n == 0) break;
        total += static_cast<ULONG>(n);
    }
    if (got) *got = total;
    return total == len || got ? kNoError : kReadFault;
}

ULONG writeAt(File &file, ULONG pos, const void *buf, ULONG len) {
    if (ULONG code = injected(test::Op::Write, file.name_)) return code;
    if (file.fd_ < 0) return kInvalidHandle;
    ULONG total = 0;
    const auto *p = static_cast<const unsigned char *>(buf);
    while (total < len) {
        ssize_t n = ::pwrite(file.fd_, p + total, len - total, static_cast<off_t>(pos) + total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == ENOSPC ? kDiskFull : errno == EBADF ? kInvalidHandle : kWriteFault;
        }
        total += static_cast<ULONG>(n);
    }
    return kNoError;
}

ULONG length(File &file) {
    ULONG end = 0;
    // A failure looks like an empty file here. Where the difference matters, call seek() or
    // readWholeFile(), which return the code.
    if (seek(file, 0, Origin::End, &end) != kNoError) return 0;
    return end;
}

// ---- directories --------------------------------------------------------------

ULONG currentDir(std::string &dir) {
    ++seam().calls;
    std::vector<char> buf(PATH_MAX + 1);
    if (!::getcwd(buf.data(), buf.size())) return mapErrno(errno, ".");
    dir = buf.data();
    return kNoError;
}

ULONG setCurrentDir(std::string_view dir) {
    if (ULONG code = injected(test::Op::SetCurrentDir, dir)) return code;
    // An absolute path is one that currentDir() gave: the host's own, where a
    // backslash belongs to a name. Only the library's names are resolved.
    std::string host = !dir.empty() && dir[0] == '/' ? std::string(dir) : resolve(dir);
    if (::chdir(host.c_str()) == 0) return kNoError;
    int err = errno;
    // What is missing is a directory in either case, so the distinction that mapErrno() makes for
    // files is not wanted here.
    return err == ENOENT ? kPathNotFound : mapErrno(err, host);
}

ULONG createDir(std::string_view dir) {
    if (ULONG code = injected(test::Op::CreateDir, dir)) return code;
    std::string host = resolve(dir);
    return ::mkdir(host.c_str(), 0777) == 0 ? kNoError : mapErrno(errno, host);
}

// ---- clock and speaker --------------------------------------------------------

LocalDate today() {
    ++seam().calls;
    if (seam().fixedDate) return *seam().fixedDate;
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday};
}

void beep(ULONG frequency, ULONG durationMs) {
    SeamState &s = seam();
    ++s.calls;
    ++s.beeps;
    s.last = {frequency, durationMs};
    // The terminal bell is the nearest thing to a speaker; it never waits.
    if (::isatty(STDERR_FILENO)) {
        ssize_t ignored = ::write(STDERR_FILENO, "\a", 1);
        (void)ignored;
    }
}

// ---- test seam ----------------------------------------------------------------

namespace test {

void failCall(Op op, std::string_view nameSuffix, ULONG code, int times, int skip) {
    seam().faults.push_back({op, std::string(nameSuffix), code, times, skip});
}

void clearFaults() { seam().faults.clear(); }

void fixDate(int year, int month, int day, int weekday) { seam().fixedDate = LocalDate{year, month, day, weekday}; }

void clearDate() { seam().fixedDate.reset(); }

std::size_t beepCount() { return seam().beeps; }

Beep lastBeep() { return seam().last; }

void resetBeeps() {
    seam().beeps = 0;
    seam().last = {0, 0};
}

std::size_t callCount() { return seam().calls; }

void reset() {
    clearFaults();
    clearDate();
    resetBeeps();
}

}  // namespace test

}  // namespace tulva::plat
