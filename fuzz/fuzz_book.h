// What the fuzz targets on damaged books share: a healthy book built once
// through the interface and kept as file images, a fresh directory per
// input with the book written into it, and the damage an input describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tulvafuzz {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;  // host path below the directory -> bytes

// The healthy book: accounts, transactions out of date order and on one day,
// a transfer, a deletion, a category tree and split lines. Built once.
const Files &healthyBook();

// Every file below "KORVEL" of the current directory.
Files readBook();

// A fresh empty directory made the current one for the life of the object;
// the engine is reset before and after, and the directory removed.
class Scratch {
public:
    Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch();

private:
    std::string dir_;
    std::string previous_;
};

// An input read byte by byte; past its end, zeros.
struct Input {
    const uint8_t *p;
    std::size_t n;
    std::size_t at = 0;
    bool more() const { return at < n; }
    uint8_t byte() { return at < n ? p[at++] : 0; }
    uint32_t u16() {
        uint32_t lo = byte();
        return lo | static_cast<uint32_t>(byte()) << 8;
    }
};

// A file's bytes (none when it cannot be read).
Bytes slurp(const std::filesystem::path &p);

// Everything below the current directory but the book's own directory, by
// path, with its bytes (a directory or link by its kind alone): what a
// target watches for a file made or changed outside the book.
Files outsideTheBook();

// Writes `files` into the current directory.
void writeBook(const Files &files);

// Applies the damage an input describes to `files`: six bytes per change,
// (file, operation, offset low, offset high, value low, value high). The
// operations set or flip a byte, write a 32-bit value, cut the file, add
// bytes at its end, or remove it.
void damage(Files &files, const uint8_t *data, std::size_t size);

// Aborts with a message: what the fuzzer must report as a finding.
[[noreturn]] void finding(const std::string &what);

// Fetches until 100; a loop that does not end within `limit` fetches is a
// finding.
template <class Fetch>
void fetchAll(const char *what, Fetch &&fetch, int limit = 100000) {
    for (int i = 0; i < limit; ++i)
        if (fetch() == 100) return;
    finding(std::string(what) + ": the fetch loop does not end");
}

}  // namespace tulvafuzz
