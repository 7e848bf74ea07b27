// The rollback journal of earlier builds: what a unit of work was about to
// overwrite, kept in one file of the book until the unit was complete. One
// left behind is rolled back at the connect. See journal.cpp for its
// invariants and its format.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_images.h"
#include "platform.h"
#include "tulva.h"

namespace tulva::jnl {

using img::FileImage;
using img::Range;
using img::bookFileName;
using img::keyOf;
using img::restore;

// The code of a journal that is whole but names a file that is not one of
// the book's own (TULVA_INVALID_JOURNAL): it is neither applied nor
// removed, and the connect or call that finds it returns this.
inline constexpr ULONG kRefused = TULVA_INVALID_JOURNAL;

// What a journal's bytes are.
enum class Verdict {
    Whole,    // intact, and every image names a file of the book once
    Torn,     // not a whole, intact journal of this format: covers nothing
    Refused,  // intact, but it names something else (see kRefused)
};

// The journal's bytes for a set of images (as an earlier build wrote
// them), and what a journal's bytes are: `images` is left empty unless the
// journal is whole.
std::vector<unsigned char> encode(std::span<const FileImage> images, bool checked = true);
Verdict verdict(std::span<const unsigned char> bytes, std::vector<FileImage> &images);

// The commit point of a unit: the journal's header is cleared, after which
// the journal covers nothing. With `durable`, the clearing is synced.
ULONG seal(plat::File &file, bool durable);

// Whether a journal that may cover changes is there: a file whose header
// is not cleared. A missing, empty or sealed journal covers nothing.
// `cached` (optional) is a handle kept open on the journal, looked through
// while the journal still has its name.
// `cachedNamed` (optional) tells whether `cached` was found to name it.
ULONG present(bool &exists, plat::File *cached = nullptr, bool *cachedNamed = nullptr);

// What a journal left behind says, for a book that cannot be changed:
// `valid` is false when there is none or it is torn or foreign. A journal
// that names a file not of the book is kRefused.
ULONG load(std::vector<FileImage> &images, bool &valid);

// Recovery: a journal left behind by a unit that did not finish is rolled
// back and sealed; a torn or foreign one covers nothing and is to be
// removed (`toRemove`), the book left as it is. One that names a file not
// of the book is kRefused: nothing is put back and the journal stays for a
// person to look at. `rolledBack` tells whether anything was put back.
//
// Whoever removes the journal (removeJournal) moves the change counter
// first, so that a process whose counter has not moved knows the journal
// it keeps open still has its name; when that fails, the journal stays.
ULONG recover(bool durable, bool &rolledBack, bool &toRemove);

// Whether a sealed journal is there, which a book at rest need not keep;
// the journal removed (its directory synced when `durable`). The caller
// holds the exclusive lock.
ULONG sealedThere(bool &there);
ULONG removeJournal(bool durable);

}  // namespace tulva::jnl
