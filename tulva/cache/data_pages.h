// Pages of a file as it is on disk, kept between calls with the cache of
// index contents (index_cache.h) and valid under the same rule: until
// another process changes the book. The data file has them, and each large
// side file whose handle is kept. Reads come from here; the changes this
// process's units apply to the file are copied in as they reach the disk.
//
// A page is 4 KiB at a multiple of 4 KiB: a lookup of one record reads
// one page (two where the record crosses a border), not a large block of
// records it does not want. Reads that follow on from the last one (less
// than a page after it) read ahead, the run growing to 256 KiB, so a walk
// in file order costs a few large reads. Past the bound the least recently used pages go, one by
// one.
//
// Invariants: `bytes` is kPageBytes times the number of pages; every page
// is on `recent` once, and `recent` holds nothing else; every page number
// is below `top`; a page's first
// `valid` bytes are the file's, the rest zeros; only a page at the file's
// end has valid < kPageBytes, and with endKnown none starts at or past
// `end` unless a write put bytes there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform.h"

namespace tulva::pages {

inline constexpr ULONG kPageBytes = 4 * 1024;
// The most a read ahead takes at once.
inline constexpr ULONG kMostAhead = 256 * 1024;
// A process keeps at most this much of a file unless told otherwise
// (tulva_set_cache_limit); past it, the least recently used pages go.
inline constexpr std::size_t kDefaultLimit = 64u << 20;
// A read this large goes to the file and is not kept, unless the whole
// file fits the bound: it is a walk through the file, whose pages would
// push out the ones lookups come back to, and copying them in would cost
// more than the read.
inline constexpr ULONG kWalkBytes = 64 * 1024;
// The smallest bound a caller may set (tulva_set_cache_limit); a read
// ahead takes at most a quarter of the bound.
inline constexpr std::size_t kLeastLimit = 64 * 1024;

struct Page {
    ULONG valid = 0;  // bytes of the page the file held when it was read (less at its end)
    std::unique_ptr<unsigned char[]> bytes;
    std::list<ULONG>::iterator recent;  // its place in DataPages::recent
};

struct DataPages {
    std::unordered_map<ULONG, Page> pages;  // by page number
    std::list<ULONG> recent;                // page numbers, the most recently used first
    std::size_t bytes = 0;
    ULONG top = 0;  // above every page number held since the last clear()
    std::vector<std::unique_ptr<unsigned char[]>> spare;  // buffers of pages let go, for the next ones
    // The end of the file as the partly filled page shows it; a page at or
    // past it may only be known after a write reaches it.
    bool endKnown = false;
    ULONG end = 0;
    // Where the last read ended, and how many pages the next read that
    // starts there reads ahead.
    uint64_t nextRead = 0;
    ULONG ahead = 0;

    void clear() {
        pages.clear();
        recent.clear();
        bytes = 0;
        top = 0;
        endKnown = false;
        end = 0;
        nextRead = 0;
        ahead = 0;
    }
};

// The data file's pages, and whether reads come from pages in this unit:
// the cache holds them and answers (index_cache.cpp).
DataPages &ofDataFile();
bool inUse();
// The most bytes of pages a file keeps (the cache's setting).
std::size_t limit();
// Whether the sorted-index module is reading into an index's slot: large
// reads are then not kept, whatever the file's size, for the slot keeps
// what they bring.
bool intoSlot();

// Reads [pos, pos + len) of the file through its pages, as plat::readAt
// would (`got` as there).
ULONG read(DataPages &d, plat::File &file, ULONG pos, void *buf, ULONG len, ULONG *got);
// After `len` bytes at `pos` reached the file on disk.
void wrote(DataPages &d, ULONG pos, const void *buf, ULONG len);
// After the file was cut or grown to `size` on disk.
void resized(DataPages &d, ULONG size);
// Whether reads of kWalkBytes or more are kept: the whole file fits the
// bound, and they are not read into an index's slot.
bool walksKept(const DataPages &d);
// The file's size on disk, learnt by looking; and whether it is known.
void knowEnd(DataPages &d, ULONG size);
bool knownEnd(const DataPages &d, ULONG &size);

}  // namespace tulva::pages
