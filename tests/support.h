// Shared test fixtures: every test starts from the engine's load-time state
// with the platform seam reset, and leaves neither a connection nor a cursor
// behind, so a test program passes run whole as well as one test per process.
// DirTest also runs each test in a fresh empty directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "book_layout.h"
#include "platform.h"
#include "tulva.h"

namespace tulva::testing {

// Whether the tests run under AddressSanitizer, whose allocator keeps
// freed memory back and reserves a vast address space: measures of a
// process's memory mean nothing there, and an address-space bound stops
// the sanitizer itself (it still stops an allocation past any bound).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

class DirTest : public EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Connects in the test directory; fails the test if that fails.
    void connect();

    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
    std::string previous_;
};

// The host path of a book file by its last component ("AccInfo.idx"),
// found without regard to case by the engine's lookup; the name as spelled
// below KORVEL when no such file exists.
std::string bookPath(std::string_view leaf);

// Whole content of a file below the test directory (host path, e.g.
// "KORVEL/Accounts.idx"); empty when missing.
std::vector<uint8_t> fileBytes(const std::string &path);
bool fileExists(const std::string &path);
// Size in bytes, or -1 when missing.
long long fileSize(const std::string &path);
void writeFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// Every file of the book below the test directory ("KORVEL/..."), name to
// content: what "the book is byte for byte as it was" compares. A sealed
// journal (its header cleared) covers nothing and is left out; one that
// still covers changes is a file like any other.
std::map<std::string, std::vector<uint8_t>> bookFiles();
// A fresh engine in a fresh book directory `dir` (made, and made the
// current directory), connected, with the fixed date of the sweeps and the
// syncing asked for (its syncs modelled, not made), the calls going into
// the log or, with write-through, into the files; the seams' counters
// start here. For the sweeps, which run many books in one process.
void freshEngineIn(const std::string &dir, bool sync, bool writeThrough);

// The book as the next process finds it: the book's directory (files and
// log, as this process left them between calls) copied aside, connected to
// by a fresh child process, which recovers it, and disconnected; the
// child's files then. This process's view and files stay as they are. The
// child's connect result is in `connectResult` (0 when it connected).
std::map<std::string, std::vector<uint8_t>> bookAsTheNextProcessFindsIt(long *connectResult = nullptr);
// The book's change counter is no book data: it moves with every change,
// also one that was rolled back.
bool holdsNoBookData(const std::string &name);
bool sealedJournal(const std::string &name, const std::vector<uint8_t> &bytes);
// A sealed journal, or a log that holds no frame: neither covers a change.
bool coversNothing(const std::string &name, const std::vector<uint8_t> &bytes);

// Reads a whole file as entries of one index type.
template <class E>
std::vector<E> fileEntries(const std::string &path) {
    auto bytes = fileBytes(path);
    std::vector<E> out(bytes.size() / sizeof(E));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(E));
    return out;
}

// A record image read straight from the data file.
template <class R>
R recordAt(uint32_t pos) {
    auto bytes = fileBytes(bookPath(layout::leafOf(layout::kFiles[layout::kData].name)));
    R r{};
    if (pos + sizeof(R) <= bytes.size()) std::memcpy(&r, bytes.data() + pos, sizeof(R));
    return r;
}

}  // namespace tulva::testing
