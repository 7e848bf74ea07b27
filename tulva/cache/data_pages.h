// Pages of a file as it is on disk, kept between calls with the cache of
// index contents (index_cache.h) and valid under the same rule: until
// another process changes the book. The data file has them, and each large
// side file whose handle is kept. Reads come from here (missing pages are
// read in one go); the changes this process's units apply to the file are
// copied in as they reach the disk.
#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "platform.h"

namespace tulva::pages {

inline constexpr ULONG kPageBytes = 64 * 1024;
// A process keeps at most this much of a file unless told otherwise
// (tulva_set_cache_limit); past it, it starts over.
inline constexpr std::size_t kDefaultLimit = 64u << 20;

struct Page {
    ULONG valid = 0;  // bytes of the page the file held when it was read (less at its end)
    std::unique_ptr<unsigned char[]> bytes;
};

struct DataPages {
    std::map<ULONG, Page> pages;  // by page number
    std::size_t bytes = 0;
    // The end of the file as the partly filled page shows it; a page at or
    // past it may only be known after a write reaches it.
    bool endKnown = false;
    ULONG end = 0;

    void clear() {
        pages.clear();
        bytes = 0;
        endKnown = false;
        end = 0;
    }
};

// The data file's pages, and whether reads come from pages in this unit:
// the cache holds them and answers (index_cache.cpp).
DataPages &ofDataFile();
bool inUse();
// The most bytes of pages a file keeps (the cache's setting).
std::size_t limit();

// Reads [pos, pos + len) of the file through its pages, as plat::readAt
// would (`got` as there).
ULONG read(DataPages &d, plat::File &file, ULONG pos, void *buf, ULONG len, ULONG *got);
// After `len` bytes at `pos` reached the file on disk.
void wrote(DataPages &d, ULONG pos, const void *buf, ULONG len);
// After the file was cut or grown to `size` on disk.
void resized(DataPages &d, ULONG size);
// The file's size on disk, learnt by looking; and whether it is known.
void knowEnd(DataPages &d, ULONG size);
bool knownEnd(const DataPages &d, ULONG &size);

}  // namespace tulva::pages
