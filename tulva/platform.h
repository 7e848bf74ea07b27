// Platform layer: the only place that touches files, directories, the clock
// and the speaker. Paths are the library's fixed relative names with
// backslashes; they resolve without regard to letter case. Failures come
// back as OS/2-style codes (2 file not found, 3 path not found, 5 access
// denied, ...), which the library passes to its callers unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tulva.h"

namespace tulva::plat {

// Codes returned by this layer.
inline constexpr ULONG kNoError = 0;
inline constexpr ULONG kFileNotFound = 2;
inline constexpr ULONG kPathNotFound = 3;
inline constexpr ULONG kTooManyOpenFiles = 4;
inline constexpr ULONG kAccessDenied = 5;
inline constexpr ULONG kInvalidHandle = 6;
inline constexpr ULONG kNotEnoughMemory = 8;
inline constexpr ULONG kWriteFault = 29;
inline constexpr ULONG kReadFault = 30;
inline constexpr ULONG kGeneralFailure = 31;
inline constexpr ULONG kSharingViolation = 32;
inline constexpr ULONG kFileExists = 80;
inline constexpr ULONG kDiskFull = 112;

enum class OpenMode {
    OpenOrCreate,     // open if it exists, create empty if not
    ReplaceOrCreate,  // truncate if it exists, create empty if not
    OpenOnly,         // fail if missing
};

enum class Origin { Begin, End };

class File;

// Opens `path` read-write. `existed` (optional) tells whether the file was
// there before. On failure `file` is left closed.
[[nodiscard]] ULONG open(std::string_view path, OpenMode mode, File &file, bool *existed = nullptr);
[[nodiscard]] ULONG close(File &file);
[[nodiscard]] ULONG seek(File &file, LONG distance, Origin origin, ULONG *newPos = nullptr);
[[nodiscard]] ULONG setSize(File &file, ULONG size);
[[nodiscard]] ULONG remove(std::string_view path);

// Positioned reads and writes; they leave the file position alone. readAt
// without `got` counts a short read as a failure (30); with `got` it
// reports how many bytes came.
[[nodiscard]] ULONG readAt(File &file, ULONG pos, void *buf, ULONG len, ULONG *got = nullptr);
[[nodiscard]] ULONG writeAt(File &file, ULONG pos, const void *buf, ULONG len);
// Length of the file (seek to the end); 0 when the seek fails.
[[nodiscard]] ULONG length(File &file);

// An open file; closes itself. Read-write, shared with other processes.
class File {
public:
    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    ~File();

    bool isOpen() const { return fd_ >= 0; }
    const std::string &name() const { return name_; }

private:
    friend ULONG open(std::string_view, OpenMode, File &, bool *);
    friend ULONG close(File &);
    friend ULONG seek(File &, LONG, Origin, ULONG *);
    friend ULONG setSize(File &, ULONG);
    friend ULONG readAt(File &, ULONG, void *, ULONG, ULONG *);
    friend ULONG writeAt(File &, ULONG, const void *, ULONG);
    int fd_ = -1;
    std::string name_;  // the library's name for the file, for fault matching
};

// The current directory as the host's absolute path; setCurrentDir takes
// such a path back as it is, and a library name (no leading '/') resolved.
[[nodiscard]] ULONG currentDir(std::string &dir);
[[nodiscard]] ULONG setCurrentDir(std::string_view dir);
[[nodiscard]] ULONG createDir(std::string_view dir);

struct LocalDate {
    int year;     // e.g. 1996
    int month;    // 1..12
    int day;      // 1..31
    int weekday;  // 0 = Sunday .. 6 = Saturday
};
[[nodiscard]] LocalDate today();

// Sounds a tone; never blocks.
void beep(ULONG frequency, ULONG durationMs);

// Test seam. Tests fix the date, observe beeps and make chosen calls fail.
// Nothing in the product calls these.
namespace test {
enum class Op { Open, Read, Write, Seek, SetSize, Remove, CreateDir, SetCurrentDir };

// The next `times` calls of `op` on a file whose library name ends with
// `nameSuffix` (case-insensitive; empty matches every file) fail with
// `code`, after `skip` matching calls have gone through.
void failCall(Op op, std::string_view nameSuffix, ULONG code, int times = 1, int skip = 0);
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

// Resets every seam above.
void reset();
}  // namespace test

}  // namespace tulva::plat
