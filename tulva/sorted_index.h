// The sorted-index technique shared by every index file: a header-less file
// of fixed-size entries in key order, loaded whole, searched by halving and
// changed by inserting or removing one entry. Each index supplies only its
// entry type, its comparison and the start of its search.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform.h"
#include "write_point.h"

namespace tulva::sidx {

// Where the halving search starts (lo, hi, first probe), for n entries.
enum class Start {
    Insertion,  // lo 0, hi n-1, probe n/2
    Midpoint,   // lo 0, hi n-1, probe (n-1)/2
    OpenEnd,    // lo 0, hi n,   probe n/2; position n counts as "key greater"
};

struct Search {
    ULONG probe;  // where the search stopped
    int c;        // sign of the last comparison (key against entry at probe)
    ULONG lo;
    ULONG hi;     // the final hi
    ULONG n;      // entries searched

    [[nodiscard]] bool found() const { return c == 0; }
    // Where a new entry goes: after the probe when the key was greater (the
    // open-end start can stop at n itself, which is already past the end).
    [[nodiscard]] ULONG insertionPoint() const { return c > 0 && probe < n ? probe + 1 : probe; }
};

[[nodiscard]] inline int sign(long long v) { return (v > 0) - (v < 0); }

// The halving search. `cmp(i)` compares the key with entry i (negative,
// zero, positive); it is never called for a position >= n. With no entries
// the search finds nothing and the insertion point is 0.
template <class Cmp>
[[nodiscard]] Search halvingSearch(ULONG n, Start start, Cmp &&cmp) {
    if (n == 0) return {0, -1, 0, 0, 0};
    ULONG lo = 0;
    ULONG hi = start == Start::OpenEnd ? n : n - 1;
    ULONG probe = start == Start::Midpoint ? (n - 1) / 2 : n / 2;
    auto compareAt = [&](ULONG p) { return p < n ? sign(cmp(p)) : 1; };
    int c = compareAt(probe);
    while (c != 0 && lo != hi) {
        if (c > 0) {
            if (probe == lo) ++probe;
            lo = probe;
        } else {
            hi = probe;
        }
        probe = lo + (hi - lo) / 2;
        c = compareAt(probe);
    }
    return {probe, c, lo, hi, n};
}

// Signed 32-bit difference, the comparison of the record-number indexes.
[[nodiscard]] inline int compareDifference(ULONG key, ULONG value) {
    return sign(static_cast<LONG>(key - value));
}

// Byte order of the key texts "%8x%s": the number in 8 blank-padded
// lower-case hex digits, then the text. The number part has a fixed width
// and blank < digits < a-f, so this is the number numerically, then the text
// bytes (unsigned), a text that begins a longer one sorting first.
[[nodiscard]] inline int compareNumberText(ULONG keyNum, std::string_view keyText, ULONG num, std::string_view text) {
    if (keyNum != num) return keyNum < num ? -1 : 1;
    std::size_t common = keyText.size() < text.size() ? keyText.size() : text.size();
    if (int c = common ? std::memcmp(keyText.data(), text.data(), common) : 0) return sign(c);
    return sign(static_cast<long long>(keyText.size()) - static_cast<long long>(text.size()));
}

// The first entry whose key is not less than the key (the first of several
// equal ones, or where the key would go): the halving search with equal keys
// counted as smaller, so that it never stops inside a run of equal keys.
template <class Cmp>
[[nodiscard]] ULONG firstNotLess(ULONG n, Cmp &&cmp) {
    return halvingSearch(n, Start::Insertion, [&](ULONG i) {
               int c = sign(cmp(i));
               return c == 0 ? -1 : c;
           }).insertionPoint();
}

// Placement among equal keys that goes forward: from the equal entry where
// the search stopped, over following equal entries, but not past the
// search's final hi. Without an equal entry, the usual insertion point.
template <class Eq>
[[nodiscard]] ULONG forwardOverEqualsToHi(const Search &s, Eq &&equalAt) {
    if (!s.found()) return s.insertionPoint();
    ULONG p = s.probe;
    while (p < s.hi && equalAt(p)) ++p;
    return p;
}

// Byte comparison of two field images, as unsigned bytes.
[[nodiscard]] inline int compareBytes(const void *a, const void *b, std::size_t len) {
    return sign(std::memcmp(a, b, len));
}

// Numeric order of unsigned 32-bit fields, first field first. It is also the
// byte order of their key texts made with "%8x" per field: every field is
// exactly 8 characters, and blank < digits < a-f.
[[nodiscard]] inline int compareFields(std::initializer_list<ULONG> key, std::initializer_list<ULONG> entry) {
    const ULONG *e = entry.begin();
    for (ULONG k : key) {
        if (e == entry.end()) return 1;
        if (k != *e) return k < *e ? -1 : 1;
        ++e;
    }
    return e == entry.end() ? 0 : -1;
}

// The run of consecutive entries around `at` for which `same(i)` holds, as
// [begin, end); empty at `at` when `at` is not one of them. Lets a caller go
// from wherever the search stopped to the first or past the last of a run.
struct Run {
    ULONG begin;
    ULONG end;
    [[nodiscard]] ULONG size() const { return end - begin; }
};

template <class Same>
[[nodiscard]] Run runAround(ULONG n, ULONG at, Same &&same) {
    if (at >= n || !same(at)) return {at, at};
    ULONG begin = at;
    while (begin > 0 && same(begin - 1)) --begin;
    ULONG end = at + 1;
    while (end < n && same(end)) ++end;
    return {begin, end};
}

// Clears every byte of an entry, alignment gaps included: the files keep
// them zero and the maintenance compares whole images.
template <class E>
void clear(E &entry) {
    static_assert(std::is_trivially_copyable_v<E>);
    std::memset(&entry, 0, sizeof entry);
}

// Sets every byte after the text's terminator to zero.
inline void zeroFill(char *field, std::size_t size) {
    std::size_t len = strnlen(field, size);
    if (len < size) std::memset(field + len, 0, size - len);
}

// Copies a text into a zeroed index field, terminator included.
inline void copyText(char *field, std::size_t size, const char *text) {
    std::memset(field, 0, size);
    std::size_t len = strnlen(text, size - 1);
    std::memcpy(field, text, len);
}

// Reads the whole file: every whole entry; trailing bytes that are not a
// whole entry (damage) are ignored.
template <class E>
[[nodiscard]] std::vector<E> load(plat::File &file) {
    static_assert(std::is_trivially_copyable_v<E>);
    ULONG len = wp::length(file);
    std::vector<E> entries(len / sizeof(E));
    if (!entries.empty()) {
        ULONG got = 0;
        // `got` tells what came; a file that cannot be read loads with the
        // entries that did, none at worst, as the index callers expect.
        (void)wp::readAt(file, 0, entries.data(), static_cast<ULONG>(entries.size() * sizeof(E)), &got);
        entries.resize(got / sizeof(E));
    }
    return entries;
}

// An index file opened (or created empty) and loaded whole.
template <class E>
struct Loaded {
    plat::File file;
    std::vector<E> entries;
    ULONG n() const { return static_cast<ULONG>(entries.size()); }
};

// Opens the index (open or create) and loads it; returns the open's code.
template <class E>
[[nodiscard]] ULONG openAndLoad(std::string_view path, Loaded<E> &out) {
    if (ULONG rc = wp::open(path, plat::OpenMode::OpenOrCreate, out.file)) return rc;
    out.entries = load<E>(out.file);
    return plat::kNoError;
}

// Inserts `entry` at point p (0..n) of the loaded index and writes the file
// from the first entry that changes onward. The bytes are those of a whole
// rewrite; the entries before p are not written again.
template <class E>
[[nodiscard]] ULONG insertAt(plat::File &file, std::vector<E> &entries, ULONG p, const E &entry) {
    if (p > entries.size()) p = static_cast<ULONG>(entries.size());
    entries.insert(entries.begin() + p, entry);
    ULONG bytes = static_cast<ULONG>((entries.size() - p) * sizeof(E));
    return wp::writeAt(file, static_cast<ULONG>(p * sizeof(E)), entries.data() + p, bytes);
}

// Removes entry p (0..n-1): writes the entries after it one place earlier,
// then cuts the file to the new length. The file is left as an empty file
// when the last entry goes; callers that delete emptied indexes do so.
template <class E>
[[nodiscard]] ULONG removeAt(plat::File &file, std::vector<E> &entries, ULONG p) {
    if (p >= entries.size()) return plat::kNoError;
    entries.erase(entries.begin() + p);
    ULONG rc = plat::kNoError;
    if (p < entries.size()) {
        ULONG bytes = static_cast<ULONG>((entries.size() - p) * sizeof(E));
        rc = wp::writeAt(file, static_cast<ULONG>(p * sizeof(E)), entries.data() + p, bytes);
    }
    ULONG rs = wp::setSize(file, static_cast<ULONG>(entries.size() * sizeof(E)));
    return rc ? rc : rs;
}

}  // namespace tulva::sidx
