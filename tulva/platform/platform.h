// Platform layer: the only place that touches files, directories, the clock
// and the speaker. Paths are the library's fixed relative names with
// backslashes; they resolve without regard to letter case. Failures come
// back as OS/2-style codes (2 file not found, 3 path not found, 5 access
// denied, ...), which the library passes to its callers unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tulva.h"

namespace tulva::plat {

// Codes returned by this layer: the header's, under this layer's names.
inline constexpr ULONG kNoError = TULVA_OK;
inline constexpr ULONG kFileNotFound = TULVA_FILE_NOT_FOUND;
inline constexpr ULONG kPathNotFound = TULVA_PATH_NOT_FOUND;
inline constexpr ULONG kTooManyOpenFiles = TULVA_TOO_MANY_OPEN;
inline constexpr ULONG kAccessDenied = TULVA_ACCESS_DENIED;
inline constexpr ULONG kInvalidHandle = TULVA_NOT_CONNECTED;
inline constexpr ULONG kNotEnoughMemory = TULVA_NO_MEMORY;
inline constexpr ULONG kWriteFault = TULVA_WRITE_FAULT;
inline constexpr ULONG kReadFault = TULVA_READ_FAULT;
inline constexpr ULONG kGeneralFailure = TULVA_GENERAL_FAILURE;
inline constexpr ULONG kSharingViolation = TULVA_SHARING_VIOLATION;
inline constexpr ULONG kFileExists = TULVA_FILE_EXISTS;
inline constexpr ULONG kDiskFull = TULVA_DISK_FULL;

enum class OpenMode {
    OpenOrCreate,     // open if it exists, create empty if not
    ReplaceOrCreate,  // truncate if it exists, create empty if not
    OpenOnly,         // fail if missing
};

enum class Origin { Begin, End };

enum class Access { ReadWrite, ReadOnly };

enum class LockKind { Shared, Exclusive };

class File;

// Opens `path` (read-write unless `access` says otherwise). `existed`
// (optional) tells whether the file was there before. On failure `file` is
// left closed.
[[nodiscard]] ULONG open(std::string_view path, OpenMode mode, File &file, bool *existed = nullptr,
                         Access access = Access::ReadWrite);
[[nodiscard]] ULONG close(File &file);
[[nodiscard]] ULONG seek(File &file, LONG distance, Origin origin, ULONG *newPos = nullptr);
[[nodiscard]] ULONG setSize(File &file, ULONG size);
[[nodiscard]] ULONG remove(std::string_view path);
// Files whose last component only the library makes, and always as
// spelled, so no search of their directory is needed: openAsSpelled opens
// (read-write) or creates one, `existed` telling which; openExisting opens
// one read-only, `found` false (and 0) when it is not there.
[[nodiscard]] ULONG openAsSpelled(std::string_view path, File &file, bool &existed);
[[nodiscard]] ULONG openExisting(std::string_view path, File &file, bool &found);
// Whether an open file still has a name (another process may have removed
// it since it was opened).
[[nodiscard]] ULONG linked(File &file, bool &isLinked);

// Positioned reads and writes; they leave the file position alone. readAt
// without `got` counts a short read as a failure (30); with `got` it
// reports how many bytes came.
[[nodiscard]] ULONG readAt(File &file, ULONG pos, void *buf, ULONG len, ULONG *got = nullptr);
[[nodiscard]] ULONG writeAt(File &file, ULONG pos, const void *buf, ULONG len);
// Length of the file (seek to the end); 0 when the seek fails.
[[nodiscard]] ULONG length(File &file);
// The whole file, as long as it is now (a file that shrinks meanwhile
// gives what was there): the code of the failed seek or read, else 0.
[[nodiscard]] ULONG readWholeFile(File &file, std::vector<unsigned char> &bytes);

// Durability: a file's content and size reach the disk; a directory's
// entries (files created or removed in it) reach the disk.
[[nodiscard]] ULONG sync(File &file);
[[nodiscard]] ULONG syncDir(std::string_view dir);

// A read-only view of the first bytes of a file, shared with every process
// that has the file open: a read of it sees each write to the file at once.
// Gone when destroyed. For a few bytes that every call looks at.
class Mapping {
public:
    Mapping() = default;
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    Mapping(Mapping &&other) noexcept;
    Mapping &operator=(Mapping &&other) noexcept;
    ~Mapping();

    bool valid() const { return addr_ != nullptr; }
    // Copies `len` bytes from `pos`, within the mapped length.
    void read(std::size_t pos, void *out, std::size_t len) const;

private:
    friend ULONG map(File &, ULONG, Mapping &);
    void release();
    void *addr_ = nullptr;
    std::size_t len_ = 0;
};

// Maps the first `len` bytes of an open file, which must be that long.
[[nodiscard]] ULONG map(File &file, ULONG len, Mapping &out);

// A hint that a large buffer of this process is better backed by large
// pages (fewer faults as it fills); nothing else changes.
void preferLargePages(void *addr, std::size_t len);

// Advisory lock on an open file, held by the open file itself and so gone
// when the process ends. Waits up to `timeoutMs` (0: one try) and returns
// 32 (sharing violation) when the lock does not come in time. Where the file
// system has no locks, the call succeeds without one.
[[nodiscard]] ULONG lock(File &file, LockKind kind, long timeoutMs);
[[nodiscard]] ULONG unlock(File &file);

class Mapping;

// An open file; closes itself. Shared with other processes.
class File {
public:
    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    ~File();

    bool isOpen() const { return fd_ >= 0 || unbacked_; }
    // Whether a descriptor stands behind the file (see unbacked()).
    bool backed() const { return fd_ >= 0; }
    const std::string &name() const { return names_ ? names_->name : noName(); }

    // A second handle on the same descriptor; closing it leaves the
    // descriptor open for its owner.
    File view() const;
    // An open file without a descriptor: it reads as empty and refuses
    // writes. The write point hands these out for files that exist only in
    // changes not yet applied, or that a read-only book lacks.
    static File unbacked(std::string_view name);

    // Free for the write point: which entry of its table this file is.
    int slot = -1;

private:
    friend ULONG open(std::string_view, OpenMode, File &, bool *, Access);
    friend ULONG close(File &);
    friend ULONG seek(File &, LONG, Origin, ULONG *);
    friend ULONG setSize(File &, ULONG);
    friend ULONG readAt(File &, ULONG, void *, ULONG, ULONG *);
    friend ULONG writeAt(File &, ULONG, const void *, ULONG);
    friend ULONG sync(File &);
    friend ULONG openAsSpelled(std::string_view, File &, bool &);
    friend ULONG openExisting(std::string_view, File &, bool &);
    friend ULONG linked(File &, bool &);
    friend ULONG lock(File &, LockKind, long);
    friend ULONG unlock(File &);
    friend ULONG map(File &, ULONG, Mapping &);
    void release();
    void adopt(int fd, std::string_view name, std::string host);
    int fd_ = -1;
    bool owns_ = true;
    bool unbacked_ = false;
    // The library's name for the file (for fault matching) and the host path
    // it was opened under, shared by its views.
    struct Names {
        std::string name;
        std::string host;
    };
    std::shared_ptr<const Names> names_;
    const std::string &host() const { return names_ ? names_->host : noName(); }
    static const std::string &noName();
};

// The current directory as the host's absolute path; setCurrentDir takes
// such a path back as it is, and a library name (no leading '/') resolved.
[[nodiscard]] ULONG currentDir(std::string &dir);
[[nodiscard]] ULONG setCurrentDir(std::string_view dir);
// Back to a directory that currentDir() gave, allocating nothing: for
// putting the current directory back when a call fails for want of memory.
[[nodiscard]] ULONG returnToDir(const std::string &dir) noexcept;
[[nodiscard]] ULONG createDir(std::string_view dir);

// The host path a library name resolves to: the existing file's whatever
// the case of its components, else the name as spelled. The one case-blind
// lookup of the engine; opens, probes and removals go through it.
std::string hostPath(std::string_view path);

// The directory part of a library or host name ("." when it has none).
constexpr std::string_view directoryOf(std::string_view path) {
    auto slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

// Whether a file exists (0 with `exists` set), or the code of a failed look.
// With `nameAnyCase` false the last component is taken as spelled (a name
// the library alone makes), which spares a search of the directory.
[[nodiscard]] ULONG probe(std::string_view path, bool &exists, bool nameAnyCase = true);

struct LocalDate {
    int year;     // e.g. 1996
    int month;    // 1..12
    int day;      // 1..31
    int weekday;  // 0 = Sunday .. 6 = Saturday
};
[[nodiscard]] LocalDate today();

// Sounds a tone; never blocks.
void beep(ULONG frequency, ULONG durationMs);

// What the platform layer keeps between calls: the host spellings that a
// search without regard to case found, by the spelling that missed, so that
// a book whose file carries another spelling is searched once per process.
// A remembered name that no longer opens is searched for again. The one
// instance lives in the engine's state (engine_state.h).
struct LayerState;
LayerState &layerState();

// Test seam: fixed date, observed beeps, injected failures, call counters,
// stops and the power-cut model (platform_seams.cpp, whose state is its
// own). It is compiled only into the test build of the library
// (TULVA_TEST_SEAMS); the shipped libraries have none of it, and the
// platform's object is the only one the two builds make differently.
namespace test {
enum class Op { Open, Read, Write, Seek, SetSize, Remove, CreateDir, SetCurrentDir, Probe, Sync, Lock };
}  // namespace test

#ifdef TULVA_TEST_SEAMS
namespace test {

// The next `times` calls of `op` on a file whose library name ends with
// `nameSuffix` (case-insensitive; empty matches every file) fail with
// `code`, after `skip` matching calls have gone through.
void failCall(Op op, std::string_view nameSuffix, ULONG code, int times = 1, int skip = 0);
// Drops every armed fault, failAtCall's included.
void clearFaults();

void fixDate(int year, int month, int day, int weekday);
void clearDate();

struct Beep {
    ULONG frequency;
    ULONG durationMs;
};
std::size_t beepCount();
Beep lastBeep();
void resetBeeps();

// Number of platform calls made so far (every kind), to show that an
// operation touched nothing.
std::size_t callCount();

// The sweeps. Calls that can fail are counted, and among them the
// write-type calls (writes, size changes, creating or truncating opens,
// removals, directory creation, syncs), from the last reset on.
std::size_t fallibleCalls();
std::size_t writeCalls();

// The n-th fallible call from now (1 = the next) fails: with `writeCode`
// when it is a write-type call, else with `code`.
void failAtCall(std::size_t n, ULONG code, ULONG writeCode);

// Exit status of a process stopped by the two seams below.
inline constexpr int kStoppedExit = 86;

// The process ends at once (_exit) at the k-th write-type call from now,
// before the call does anything.
void stopAtWrite(std::size_t k);

// A power cut at the k-th write-type call from now: every file changed since
// this call falls back to what was last synced of it (its content by a sync
// of the file, its existence by a sync of its directory), keeping a random
// subset, chosen by `seed`, of the changes made after; then the process
// ends as stopAtWrite does. What is on disk now counts as synced.
void powerCutAtWrite(std::size_t k, unsigned seed);

// The power-cut model armed as above, but with no write that cuts: the
// cut comes when cutPower() is called (it ends the process likewise).
void powerCutModel(unsigned seed);
[[noreturn]] void cutPower();

// Syncs are counted and modelled but not passed to the disk (quick sweeps).
void skipRealSync(bool skip);
std::size_t syncCount();

// Resets every seam above.
void reset();

}  // namespace test
#endif

struct LayerState {
    std::unordered_map<std::string, std::string> foundNames;
};

// For copies of a book (the backup): a directory made for the copy alone,
// mode 0700 whatever the umask (80 when the path exists already); the
// permission bits of an existing file or directory and its last component
// as spelled on disk; and permission bits set on one.
[[nodiscard]] ULONG createPrivateDir(std::string_view dir);
[[nodiscard]] ULONG modeOf(std::string_view path, unsigned &mode, std::string &spelled);
[[nodiscard]] ULONG setMode(std::string_view path, unsigned mode);

}  // namespace tulva::plat
