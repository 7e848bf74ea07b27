// What a file of the book was, or is to be put back to: its existence,
// size and the bytes of the stretches that change. The rollback journal of
// earlier builds holds such images, and a write-through checkpoint keeps
// them to undo itself; and which names are the book's own files that a
// unit, a journal or a frame may change.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "tulva.h"

namespace tulva::img {

// Original bytes of one stretch of a file.
struct Range {
    ULONG pos = 0;
    std::vector<unsigned char> bytes;
};

// How one file was before the unit: whether it existed, its size, and the
// original bytes of every stretch the unit overwrites or cuts away.
struct FileImage {
    std::string path;  // the library's name for the file
    bool existed = false;
    ULONG size = 0;
    std::vector<Range> ranges;
};

// A file's name as a unit keys its files, so that two spellings of one
// file compare equal: lower case (ASCII only), backslashes.
std::string keyOf(std::string_view name);

// Whether `name` is one of the book's own files that a unit may change,
// without regard to case or to the kind of slash: the data file, the
// counters, free lists and indexes. Never the journal itself, the change
// counter, the directory, or anything outside it.
bool bookFileName(std::string_view name);

// Puts every file back as its image says; with `durable`, syncs each file
// and the directory.
ULONG restore(std::span<const FileImage> images, bool durable);

}  // namespace tulva::img
