// POSIX implementation of the platform layer.
#include "platform.h"
#include "platform_seams.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <unordered_map>
#include <vector>

namespace tulva::plat {
namespace {

using namespace seams;



// ---- errors and paths -------------------------------------------------------

bool isDirectory(const std::string &path) {
    // Follows symbolic links, so a link to a directory counts as one. When stat fails for whatever
    // reason the answer is no.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Purely textual: "korvel/a.dat" gives "korvel", "a.dat" gives "." and "/a.dat" gives "/", so the
// result can always be handed to isDirectory().
std::string parentOf(const std::string &path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Takes the error as a value because the ENOENT branch makes a system call of its own, which may
// overwrite errno. Callers pass the host path they tried, not the library's name.
ULONG mapErrno(int err, const std::string &hostPath) {
    switch (err) {
    case 0: return kNoError;
    // POSIX has one error for a missing file and a missing directory, so the parent decides: for
    // "korvel/a.dat" the answer is file not found if "korvel" is a directory, otherwise path not
    // found.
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

// A book's files are private: made for the owner alone, whatever the
// umask. Existing files keep the modes they have.
constexpr mode_t kPrivateFile = 0600;
// Directories need the execute bit as well, or the owner could not reach the files inside.
constexpr mode_t kPrivateDir = 0700;

// Opens a file of the book: never through a symbolic link planted where the
// file belongs, and only a regular file (a directory, fifo or device there
// is refused, and a fifo does not hold the open up). Either refusal fails
// with EACCES, which the callers report as access denied. With O_CREAT the
// file is made private.
int openRegular(const std::string &host, int flags) {
    // O_NOFOLLOW guards only the last component; links among the directories before it are still
    // followed.
    int fd = ::open(host.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFile);
    if (fd < 0) {
        // Left as ELOOP, mapErrno() would report path not found. Neither value is ENOENT, so the
        // callers do not go on to search or create.
        if (errno == ELOOP) errno = EACCES;  // the name is a link
        return -1;
    }
    struct stat st {};
    // The check is made on the descriptor rather than the name, so the file examined is the one
    // that was opened even if the name changes hands in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = EACCES;
        return -1;
    }
    // O_EXCL proves that this call made the file, so changing its mode cannot touch an existing
    // one. The umask can only remove bits: with 0277 the file would start as 0400, and this
    // restores 0600.
    if ((flags & O_EXCL) && (st.st_mode & 07777) != kPrivateFile) (void)::fchmod(fd, kPrivateFile);
    const int fl = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was wanted for the open alone, so the descriptor is handed out without it.
    if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// Finds the entry of `dir` whose name equals `component` without regard to
// case; an exact match wins.
std::optional<std::string> findNoCase(const std::string &dir, const std::string &component) {
    struct stat st {};
    std::string exact = dir == "/" ? "/" + component : dir + "/" + component;
    // lstat rather than stat, so a link whose target is gone still counts as an entry with this
    // name.
    if (::lstat(exact.c_str(), &st) == 0) return component;
    DIR *d = ::opendir(dir.c_str());
    // A directory that cannot be listed looks the same to resolve() as one without a match.
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (dirent *e = ::readdir(d)) {
        // If several entries differ only in case, the first one readdir returns is taken, and that
        // order is up to the file system.
        if (::strcasecmp(e->d_name, component.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Turns a library path ("KORVEL\ZemDB.dat") into the host path of the
// existing file whatever the case of its components; components that do not
// exist keep the spelling given, so a new file gets the library's name.
std::string resolve(std::string_view path) {
    // With "korvel" on disk and no such file in it, "KORVEL\ZemDB.dat" goes from "." to "./korvel"
    // to "./korvel/ZemDB.dat", and comes back as "korvel/ZemDB.dat". An empty path comes back as
    // ".".
    std::string p(path);
    for (char &c : p)
        if (c == '\\') c = '/';
    bool absolute = !p.empty() && p[0] == '/';
    std::string out = absolute ? "/" : ".";
    bool missing = false;
    std::size_t i = 0;
    // The last component ends at p.size(), which puts i one past it and ends the loop. Doubled or
    // trailing slashes give empty components, which are skipped.
    while (i <= p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string comp = p.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") continue;
        std::string name = comp;
        // Below a missing component nothing can be found, so the rest is appended without
        // searching. ".." is a step and not a name to look up.
        if (!missing && comp != "..") {
            if (auto hit = findNoCase(out, comp))
                name = *hit;
            else
                missing = true;
        }
        out = (out == "/") ? "/" + name : out + "/" + name;
    }
    // Dropping the "./" the walk began with lets callers compare the result with the spelling they
    // were given and skip a second try when both are equal.
    if (!absolute && out.rfind("./", 0) == 0) out.erase(0, 2);
    return out;
}


// Keys are spellings with forward slashes that missed; values are the names resolve() gave for
// them. open() reads and fills the map.
std::unordered_map<std::string, std::string> &foundNames() { return layerState().foundNames; }

}  // namespace

// ---- File -------------------------------------------------------------------

File::File(File &&other) noexcept
    : slot(other.slot),
      fd_(other.fd_),
      owns_(other.owns_),
      unbacked_(other.unbacked_),
      names_(std::move(other.names_)) {
    // The descriptor now belongs to this object; leaving it in the source would close it twice.
    other.fd_ = -1;
    other.unbacked_ = false;
    other.slot = -1;
}

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        // The file held so far is given up first, or its descriptor would leak. The
        // self-assignment test above keeps this from closing the very file being moved.
        release();
        slot = other.slot;
        fd_ = other.fd_;
        owns_ = other.owns_;
        unbacked_ = other.unbacked_;
        names_ = std::move(other.names_);
        other.fd_ = -1;
        other.unbacked_ = false;
        other.slot = -1;
    }
    return *this;
}

File::~File() { release(); }

// Closes only an owned descriptor, so a view can go away without harming the file it came from.
// The object returns to its default state except for names_, and a second call does nothing.
void File::release() {
    if (fd_ >= 0 && owns_) ::close(fd_);
    fd_ = -1;
    // Back to owning, so that a descriptor stored here later is closed again.
    owns_ = true;
    unbacked_ = false;
    slot = -1;
}

// Takes over fd, which this object will close. The name is the library's and host is the path
// really opened, the one under which later changes are recorded.
void File::adopt(int fd, std::string_view name, std::string host) {
    release();
    fd_ = fd;
    names_ = std::make_shared<const Names>(Names{std::string(name), std::move(host)});
}

// Callers get a reference, so the empty string has to outlive the call.
const std::string &File::noName() {
    static const std::string none;
    return none;
}

// Shares the descriptor without owning it. The view must not be used after the original closes,
// because the system may give the same number to another file.
File File::view() const {
    File v;
    v.fd_ = fd_;
    v.owns_ = false;
    v.unbacked_ = unbacked_;
    v.names_ = names_;
    v.slot = slot;
    return v;
}

// Stands for a file with nothing behind it: reads find it empty, writes and size changes are
// refused with access denied, and sync succeeds.
File File::unbacked(std::string_view name) {
    File f;
    f.unbacked_ = true;
    f.names_ = std::make_shared<const Names>(Names{std::string(name), {}});
    return f;
}

// Tries up to three names in turn: the spelling given, the one remembered for it, and the one
// resolve() finds. Creation comes last. Only ENOENT leads from one step to the next; an error such
// as access denied ends the call, so a second file is not made beside one that cannot be opened.
ULONG open(std::string_view path, OpenMode mode, File &file, bool *existed, Access access) {
    // Closing first means that a failed open leaves the file closed rather than still on its
    // former one.
    if (file.isOpen()) (void)close(file);
    const bool creating = mode != OpenMode::OpenOnly;
    if (ULONG code = injected(test::Op::Open, path, creating)) return code;
    const int rw = access == Access::ReadOnly ? O_RDONLY : O_RDWR;
    const int flags = rw | (mode == OpenMode::ReplaceOrCreate ? O_TRUNC : 0);
    // Most opens name an existing file in the spelling it was created with;
    // only a miss pays for the search without regard to case.
    std::string host(path);
    for (char &c : host)
        if (c == '\\') c = '/';
    // The model must know a file before a truncating open changes it.
    if (modelOn() && mode == OpenMode::ReplaceOrCreate) beforeChange(resolve(path));
    int fd = openRegular(host, flags);
    bool was = fd >= 0;
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        auto known = foundNames().find(host);
        if (known != foundNames().end()) {
            fd = openRegular(known->second, flags);
            if (fd >= 0) host = known->second;
            was = fd >= 0;
        }
    }
    if (fd < 0 && errno == ENOENT) {
        std::string resolved = resolve(path);
        // The same name has just missed, so only a different one is worth another open.
        if (resolved != host) {
            fd = openRegular(resolved, flags);
            if (fd >= 0) foundNames()[host] = resolved;
        }
        was = fd >= 0;
        host = std::move(resolved);
        if (fd < 0 && errno == ENOENT && mode != OpenMode::OpenOnly) {
            beforeChange(host);
            // With O_EXCL the call fails if the name has appeared since the search, which keeps
            // created and existed truthful when two processes race.
            fd = openRegular(host, flags | O_CREAT | O_EXCL);
            created = fd >= 0;
            if (fd < 0 && errno == EEXIST) {  // another process created it meanwhile
                // The loser of the race opens the winner's file and reports it as existing. The
                // flags still carry O_TRUNC when the mode is ReplaceOrCreate.
                fd = openRegular(host, flags);
                was = fd >= 0;
            }
        }
    }
    if (fd < 0) return mapErrno(errno, host);
    // A file just created is already empty, so it gets one Create record and no Truncate. An
    // existing file opened to be replaced gets the Truncate.
    if (created) record(host, {Change::Create, 0, {}, false});
    else if (mode == OpenMode::ReplaceOrCreate) record(host, {Change::Truncate, 0, {}, false});
    file.fd_ = fd;
    file.owns_ = true;
    file.unbacked_ = false;
    file.slot = -1;
    // Both names are kept: the library's for fault matching, the host's for recording changes and
    // reporting errors.
    file.names_ = std::make_shared<const File::Names>(File::Names{std::string(path), std::move(host)});
    if (existed) *existed = was;
    return kNoError;
}

ULONG close(File &file) {
    if (!file.isOpen()) return kInvalidHandle;
    countCall();
    // Closing a view succeeds and only makes the view forget the descriptor.
    int rc = file.fd_ >= 0 && file.owns_ ? ::close(file.fd_) : 0;
    // Forgotten even when close fails, since a retry could hit a number that has already been
    // reused.
    file.fd_ = -1;
    file.owns_ = true;
    file.unbacked_ = false;
    file.slot = -1;
    return rc == 0 ? kNoError : kInvalidHandle;
}

// Moves the descriptor's own offset, which readAt() and writeAt() neither use nor change. With
// Origin::End the distance is added to the length, so -16 in a file of 100 bytes gives 84.
ULONG seek(File &file, LONG distance, Origin origin, ULONG *newPos) {
    if (ULONG code = injected(test::Op::Seek, file.name())) return code;
    if (file.unbacked_) {
        // Behaves like an empty file: from the end the position is 0, and a negative distance from
        // the start also gives 0.
        if (newPos) *newPos = origin == Origin::Begin && distance > 0 ? static_cast<ULONG>(distance) : 0;
        return kNoError;
    }
    if (file.fd_ < 0) return kInvalidHandle;
    off_t at = ::lseek(file.fd_, distance, origin == Origin::Begin ? SEEK_SET : SEEK_END);
    if (at < 0) return errno == EBADF ? kInvalidHandle : kGeneralFailure;
    // Positions are 32-bit in every file format; a larger file cannot be addressed.
    if (at > static_cast<off_t>(UINT32_MAX)) return kGeneralFailure;
    if (newPos) *newPos = static_cast<ULONG>(at);
    return kNoError;
}

// Cuts the file or extends it with zero bytes.
ULONG setSize(File &file, ULONG size) {
    if (ULONG code = injected(test::Op::SetSize, file.name(), true)) return code;
    if (file.unbacked_) return kAccessDenied;
    if (file.fd_ < 0) return kInvalidHandle;
    beforeChange(file.host());
    if (::ftruncate(file.fd_, static_cast<off_t>(size)) != 0) {
        int err = errno;
        // The descriptor was checked above, so EBADF or EINVAL here points to a file opened
        // read-only, which is reported as access denied.
        return err == ENOSPC || err == EDQUOT ? kDiskFull : err == EBADF || err == EINVAL ? kAccessDenied : kWriteFault;
    }
    record(file.host(), {Change::Truncate, size, {}, false});
    return kNoError;
}

ULONG remove(std::string_view path) {
    if (ULONG code = injected(test::Op::Remove, path, true)) return code;
    // The name as spelled first; only a miss pays for the search.
    std::string host(path);
    for (char &c : host)
        if (c == '\\') c = '/';
    // beforeChange() has to come ahead of the unlink, and is called again below for the other
    // spelling, since that is a different host name.
    beforeChange(host);
    if (::unlink(host.c_str()) == 0) {
        record(host, {Change::Remove, 0, {}, false});
        return kNoError;
    }
    if (errno != ENOENT) return mapErrno(errno, host);
    std::string resolved = resolve(path);
    // The resolved name has already missed. ENOENT is passed explicitly because the system calls
    // inside resolve() may have changed errno.
    if (resolved == host) return mapErrno(ENOENT, host);
    beforeChange(resolved);
    if (::unlink(resolved.c_str()) != 0) return mapErrno(errno, resolved);
    record(resolved, {Change::Remove, 0, {}, false});
    return kNoError;
}

namespace {

// Changes the separators only; case is left as given.
std::string hostName(std::string_view path) {
    std::string host(path);
    for (char &c : host)
        if (c == '\\') c = '/';
    return host;
}

// After a miss on `host`: the same name below its directory found without
// regard to case, or empty when the directory is as spelled (so the miss
// stands) or not there.
std::string respelled(const std::string &host) {
    auto slash = host.find_last_of('/');
    if (slash == std::string::npos) return {};
    std::string dir = host.substr(0, slash);
    // If "KORVEL" is on disk, "korvel/a.dat" becomes "KORVEL/a.dat"; the last component keeps its
    // spelling even if another one exists.
    std::string found = resolve(dir);
    if (found == dir) return {};
    return found + host.substr(slash);
}

}  // namespace

// Opens read-write and creates the file if it is missing. Unlike open(), it accepts another case
// only in the directories, so it neither lists the file's own directory for a match nor uses the
// remembered names.
ULONG openAsSpelled(std::string_view path, File &file, bool &existed) {
    if (file.isOpen()) (void)close(file);
    existed = false;
    if (ULONG code = injected(test::Op::Open, path, true)) return code;
    std::string host = hostName(path);
    int fd = openRegular(host, O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        std::string other = respelled(host);
        if (!other.empty()) {
            host = std::move(other);
            fd = openRegular(host, O_RDWR);
        }
    }
    if (fd >= 0) {
        existed = true;
    } else if (errno == ENOENT) {
        beforeChange(host);
        // O_EXCL separates creating from finding: only a file made here is recorded, while one
        // that another process made first is simply opened.
        fd = openRegular(host, O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0) record(host, {Change::Create, 0, {}, false});
        else if (errno == EEXIST) fd = openRegular(host, O_RDWR);
    }
    if (fd < 0) return mapErrno(errno, host);
    file.adopt(fd, path, std::move(host));
    return kNoError;
}

// A missing file is not an error: the result is kNoError with found false and the file closed, so
// callers must test found before reading. The file is opened read-only, and a later writeAt() on
// it gives access denied.
ULONG openExisting(std::string_view path, File &file, bool &found) {
    if (file.isOpen()) (void)close(file);
    found = false;
    if (ULONG code = injected(test::Op::Open, path)) return code;
    std::string host = hostName(path);
    int fd = openRegular(host, O_RDONLY);
    if (fd < 0 && errno == ENOENT) {
        std::string other = respelled(host);
        if (other.empty()) return kNoError;
        host = std::move(other);
        fd = openRegular(host, O_RDONLY);
    }
    // ENOTDIR means that something on the way is not a directory, so the file cannot exist either.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kNoError : mapErrno(errno, host);
    found = true;
    file.adopt(fd, path, std::move(host));
    return kNoError;
}

ULONG linked(File &file, bool &isLinked) {
    isLinked = false;
    if (ULONG code = injected(test::Op::Probe, file.name())) return code;
    if (file.fd_ < 0) return kInvalidHandle;
    struct stat st {};
    if (::fstat(file.fd_, &st) != 0) return mapErrno(errno, file.host());
    // The link count falls to 0 when the last name is removed while the descriptor keeps the file
    // alive. A count above 0 does not prove that the file still has the name it was opened by.
    isLinked = st.st_nlink > 0;
    return kNoError;
}

// If 60 of 100 bytes are left after pos, a caller passing got receives kNoError and 60, and one
// without it receives kReadFault. After an error *got is 0, though part of buf may already be
// filled.
ULONG readAt(File &file, ULONG pos, void *buf, ULONG len, ULONG *got) {
    if (got) *got = 0;
    if (ULONG code = injected(test::Op::Read, file.name())) return code;
    if (file.unbacked_) return len == 0 || got ? kNoError : kReadFault;
    if (file.fd_ < 0) return kInvalidHandle;
    ULONG total = 0;
    auto *p = static_cast<unsigned char *>(buf);
    while (total < len) {
        // pread may return fewer bytes than asked, so the loop continues where it stopped. pos is
        // widened before the addition so that the sum is not limited to the range of ULONG.
        ssize_t n = ::pread(file.fd_, p + total, len - total, static_cast<off_t>(pos) + total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? kInvalidHandle : kReadFault;
        }
        // Zero means the end of the file.
        if (n == 0) break;
        total += static_cast<ULONG>(n);
    }
    if (got) *got = total;
    return total == len || got ? kNoError : kReadFault;
}

// Writes everything or returns an error; after an error the first part of the data may already be
// in the file.
ULONG writeAt(File &file, ULONG pos, const void *buf, ULONG len) {
    if (ULONG code = injected(test::Op::Write, file.name(), true)) return code;
    if (file.unbacked_) return kAccessDenied;
    if (file.fd_ < 0) return kInvalidHandle;
    beforeChange(file.host());
    ULONG total = 0;
    const auto *p = static_cast<const unsigned char *>(buf);
    while (total < len) {
        ssize_t n = ::pwrite(file.fd_, p + total, len - total, static_cast<off_t>(pos) + total);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            // The descriptor is known to be set, so EBADF means it was not opened for writing.
            return err == ENOSPC || err == EDQUOT ? kDiskFull : err == EBADF ? kAccessDenied : kWriteFault;
        }
        total += static_cast<ULONG>(n);
    }
    // Tested here so that the buffer is copied only when a model is there to take it.
    if (modelOn()) record(file.host(), {Change::Write, pos, std::vector<unsigned char>(p, p + len), false});
    return kNoError;
}

ULONG sync(File &file) {
    if (ULONG code = injected(test::Op::Sync, file.name(), true)) {
        // An injected failure also tells the model that the unsynced content is lost, so the code
        // cannot be returned alone.
        markContentLost(file.host());
        return code;
    }
    if (file.unbacked_) return kNoError;
    if (file.fd_ < 0) return kInvalidHandle;
    countSync();
    // Counting and marking come before the test that skips the real sync, so both also happen when
    // the disk is not touched.
    markContentDurable(file.host());
    if (skipSync() || modelOn()) return kNoError;
    // fdatasync writes the data and the metadata needed to read it back, such as a new length, but
    // may leave out timestamps.
    return ::fdatasync(file.fd_) == 0 ? kNoError : kWriteFault;
}

// Syncing a file does not secure its name: after a create or remove, the entry is durable only
// once its directory is synced too.
ULONG syncDir(std::string_view dir) {
    if (ULONG code = injected(test::Op::Sync, dir, true)) return code;
    std::string host = resolve(dir);
    countSync();
    markEntriesDurable(host);
    if (skipSync() || modelOn()) return kNoError;
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return mapErrno(errno, host);
    int rc = ::fsync(fd);
    // Saved because the close that follows may overwrite errno.
    int err = errno;
    ::close(fd);
    // Some file systems cannot sync a directory; their entries need nothing.
    if (rc != 0 && err != EINVAL && err != EROFS) return kWriteFault;
    return kNoError;
}

// Absence is a successful answer with exists false. stat follows links, and a directory counts as
// existing too. nameAnyCase chooses whether the last component may differ in case or only the
// directories before it.
ULONG probe(std::string_view path, bool &exists, bool nameAnyCase) {
    exists = false;
    if (ULONG code = injected(test::Op::Probe, path)) return code;
    std::string host(path);
    for (char &c : host)
        if (c == '\\') c = '/';
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0) {
        exists = true;
        return kNoError;
    }
    if (errno != ENOENT) return mapErrno(errno, host);
    // Another spelling of the name may be on disk; of a name that is only
    // ever made as spelled, only the directories may differ.
    std::string resolved;
    if (nameAnyCase) {
        resolved = resolve(path);
    } else {
        auto slash = host.find_last_of('/');
        // Without a directory part there is nothing left that could be spelled differently.
        if (slash == std::string::npos) return kNoError;
        std::string dir = host.substr(0, slash);
        std::string where = resolve(dir);
        if (where == dir) return kNoError;
        resolved = where + host.substr(slash);
    }
    if (resolved == host) return kNoError;
    if (::stat(resolved.c_str(), &st) == 0) {
        exists = true;
        return kNoError;
    }
    return errno == ENOENT || errno == ENOTDIR ? kNoError : mapErrno(errno, resolved);
}

// ---- mappings -------------------------------------------------------------

Mapping::Mapping(Mapping &&other) noexcept : addr_(other.addr_), len_(other.len_) {
    // The source must forget the address, or the same range would be unmapped twice.
    other.addr_ = nullptr;
    other.len_ = 0;
}

Mapping &Mapping::operator=(Mapping &&other) noexcept {
    if (this != &other) {
        release();
        addr_ = other.addr_;
        len_ = other.len_;
        other.addr_ = nullptr;
        other.len_ = 0;
    }
    return *this;
}

Mapping::~Mapping() { release(); }

// May be called repeatedly; an empty mapping has a null address and a length of 0.
void Mapping::release() {
    if (addr_) ::munmap(addr_, len_);
    addr_ = nullptr;
    len_ = 0;
}

void Mapping::read(std::size_t pos, void *out, std::size_t len) const {
    // Byte by byte through a volatile view: another process changes these
    // bytes, so no read of them may be kept from an earlier one.
    const volatile unsigned char *from = static_cast<const volatile unsigned char *>(addr_) + pos;
    auto *to = static_cast<unsigned char *>(out);
    // Stops at the end of the mapping without telling the caller: with 64 bytes mapped, a read of
    // 8 at 60 copies 4 and leaves the rest of out as it was. The bytes are not read as one unit,
    // so a value of several bytes may mix old and new.
    for (std::size_t i = 0; i < len && pos + i < len_; ++i) to[i] = from[i];
}

ULONG map(File &file, ULONG len, Mapping &out) {
    // Released first, so after a failure out is empty rather than still showing an earlier file.
    out.release();
    if (ULONG code = injected(test::Op::Read, file.name())) return code;
    if (file.fd_ < 0 || len == 0) return kInvalidHandle;
    // MAP_SHARED makes writes by other processes visible. The mapping starts at offset 0 and stays
    // valid after the file is closed.
    void *addr = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, file.fd_, 0);
    if (addr == MAP_FAILED) return mapErrno(errno, file.host());
    out.addr_ = addr;
    out.len_ = len;
    return kNoError;
}

// flock has no timeout, so the lock is tried without blocking and retried after a pause until
// timeoutMs has passed. With a timeout of 0 there is one attempt, apart from retries after a
// signal. The lock belongs to the open file, so a view shares it, while a second open of the same
// file competes for it even within one process.
ULONG lock(File &file, LockKind kind, long timeoutMs) {
    if (ULONG code = injected(test::Op::Lock, file.name())) return code;
    if (file.fd_ < 0) return kInvalidHandle;
    const int how = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    // The monotonic clock is not moved by changes to the system time, which could otherwise cut
    // the wait short or stretch it.
    timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    long pauseUs = 20;
    for (;;) {
        if (::flock(file.fd_, how) == 0) return kNoError;
        if (errno == EINTR) continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return kNoError;  // no locks here
        if (errno != EWOULDBLOCK) return mapErrno(errno, file.host());
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still come out right: from 5.9 s to 7.1 s gives
        // 2000 - 800 = 1200 ms.
        long waitedMs = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (waitedMs >= timeoutMs) return kSharingViolation;
        timespec pause {0, pauseUs * 1000L};
        ::nanosleep(&pause, nullptr);
        // Pauses double from 20 microseconds to 2560 and then stay there, so a short wait ends
        // quickly and a long one costs little processor time.
        if (pauseUs < 2000) pauseUs *= 2;
    }
}

ULONG unlock(File &file) {
    countCall();
    if (file.fd_ < 0) return kInvalidHandle;
    return ::flock(file.fd_, LOCK_UN) == 0 ? kNoError : kGeneralFailure;
}

ULONG length(File &file) {
    ULONG end = 0;
    // An empty file and a failed seek both give 0; a caller that must tell them apart uses seek()
    // itself.
    if (seek(file, 0, Origin::End, &end) != kNoError) return 0;
    return end;
}

ULONG readWholeFile(File &file, std::vector<unsigned char> &bytes) {
    ULONG end = 0;
    // Seeking here rather than calling length() keeps the error code.
    if (ULONG rc = seek(file, 0, Origin::End, &end)) return rc;
    bytes.assign(end, 0);
    if (end == 0) return kNoError;
    ULONG got = 0;
    if (ULONG rc = readAt(file, 0, bytes.data(), end, &got)) return rc;
    // The file may have shrunk since its length was taken. Passing got makes that a short result
    // instead of an error, and the unused tail is cut off.
    bytes.resize(got);
    return kNoError;
}

std::string hostPath(std::string_view path) { return resolve(path); }

// ---- directories --------------------------------------------------------------

ULONG currentDir(std::string &dir) {
    countCall();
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
    // For a directory, a missing last component is path not found too; mapErrno() would say file
    // not found whenever the parent exists.
    return err == ENOENT ? kPathNotFound : mapErrno(err, host);
}

// Takes the host path exactly as currentDir() gave it. It skips resolve(), which builds strings
// and could throw out of a noexcept function, and reports any failure as path not found.
ULONG returnToDir(const std::string &dir) noexcept {
    countCall();
    return ::chdir(dir.c_str()) == 0 ? kNoError : kPathNotFound;
}

ULONG createDir(std::string_view dir) {
    if (ULONG code = injected(test::Op::CreateDir, dir, true)) return code;
    std::string host = resolve(dir);
    if (::mkdir(host.c_str(), kPrivateDir) != 0) return mapErrno(errno, host);
    // The umask may take from the owner too; the directory is the owner's.
    struct stat st {};
    // The directory exists by now, so a failure to read or correct its mode does not fail the
    // call.
    if (::stat(host.c_str(), &st) == 0 && (st.st_mode & 07777) != kPrivateDir) (void)::chmod(host.c_str(), kPrivateDir);
    return kNoError;
}

ULONG createPrivateDir(std::string_view dir) {
    if (ULONG code = injected(test::Op::CreateDir, dir, true)) return code;
    std::string host = resolve(dir);
    if (::mkdir(host.c_str(), 0700) != 0) return mapErrno(errno, host);
    // Here the mode is part of the promise: it is set unconditionally and a failure is reported,
    // although the new directory then remains.
    return ::chmod(host.c_str(), 0700) == 0 ? kNoError : mapErrno(errno, host);
}

// Gives the permission bits and the last component as it is spelled on disk: for
// "KORVEL\ZEMDB.DAT" stored as "ZemDB.dat", spelled is "ZemDB.dat". Both outputs are left
// untouched on failure.
ULONG modeOf(std::string_view path, unsigned &mode, std::string &spelled) {
    if (ULONG code = injected(test::Op::Probe, path)) return code;
    std::string host = resolve(path);
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return mapErrno(errno, host);
    if (S_ISLNK(st.st_mode)) {
        // As the opens: a link where a file of the book belongs is neither
        // followed nor read; a link to a directory is a path the opens of
        // its files go through too.
        if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kAccessDenied;
    }
    // For a link to a directory, the stat above has replaced the link's own data, so this is the
    // directory's mode. The mask drops the file type bits.
    mode = static_cast<unsigned>(st.st_mode) & 07777u;
    auto slash = host.find_last_of('/');
    spelled = slash == std::string::npos ? host : host.substr(slash + 1);
    return kNoError;
}

ULONG setMode(std::string_view path, unsigned mode) {
    if (ULONG code = injected(test::Op::Write, path, true)) return code;
    std::string host = resolve(path);
    // The mask matches the one in modeOf(), so a mode read there can be put back here unchanged.
    return ::chmod(host.c_str(), static_cast<mode_t>(mode & 07777u)) == 0 ? kNoError : mapErrno(errno, host);
}

// ---- clock and speaker --------------------------------------------------------

LocalDate today() {
    countCall();
    // A date fixed by a test takes the place of the clock; a null pointer means none is set.
    if (const LocalDate *fixed = fixedDate()) return *fixed;
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 96 and 0 become 1996 and 1. tm_wday already
    // runs from 0 for Sunday.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday};
}

void preferLargePages(void *addr, std::size_t len) {
#ifdef MADV_HUGEPAGE
    // Only whole pages inside the buffer; where the system has no large
    // pages the advice is refused, which is fine.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise needs a start on a page boundary, so the start is rounded up and the end down. With
    // pages of 4096, address 5000 and length 10000 give 8192 to 12288, one page.
    auto begin = (reinterpret_cast<std::uintptr_t>(addr) + page - 1) / page * page;
    auto end = (reinterpret_cast<std::uintptr_t>(addr) + len) / page * page;
    // A buffer without a whole page can put end below begin, and the unsigned difference would
    // then wrap to a huge length.
    if (end > begin) (void)::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)addr;
    (void)len;
#endif
}

void beep(ULONG frequency, ULONG durationMs) {
    countCall();
    // Frequency and duration are only noted here, since the bell has a sound of its own.
    countBeep(frequency, durationMs);
    // The terminal bell is the nearest thing to a speaker; it never waits.
    if (::isatty(STDERR_FILENO)) {
        // Reached only when stderr is a terminal, so redirected output gets no control characters.
        // A failed write is ignored because a missing beep changes nothing for the caller.
        ssize_t ignored = ::write(STDERR_FILENO, "\a", 1);
        (void)ignored;
    }
}


}  // namespace tulva::plat
