// The one point every change of a book's files passes: writes, size
// changes, creation and removal. The record store, the sorted-index module,
// the counters, free lists and the connection call these instead of the
// platform layer. Inside a unit of work (see unit.h) a change is not made
// at once: it is kept with the unit, as an overlay over the file as
// committed, and stored as one frame of the write-ahead log when the unit
// commits. Reads come here too, so that a unit reads its own changes
// through the log's view, and so that a failed read ends the unit.
//
// In a changing unit, any failed call (an open of a needed file, a read, a
// length) is recorded, and the unit then drops its changes and reports that
// code. A book connected read-only refuses every change with 5 (access
// denied).
#pragma once

#include <string_view>
#include <vector>

#include "platform.h"

namespace tulva::unit {
struct UnitFile;
}

namespace tulva::wp {

// Opens a file. The modes that may create or truncate a file
// (OpenOrCreate, ReplaceOrCreate) change the book and so come here;
// `existed` (optional) tells whether the file was there before. A file the
// opening does not find is no failure of the unit by itself.
[[nodiscard]] ULONG open(std::string_view path, plat::OpenMode mode, plat::File &file, bool *existed = nullptr);

[[nodiscard]] ULONG writeAt(plat::File &file, ULONG pos, const void *buf, ULONG len);
// A hint before a run of writes that together fill [pos, pos+len) from pos
// on: the unit keeps room for all of it at once. Changes nothing else.
void expectRun(plat::File &file, ULONG pos, ULONG len);
[[nodiscard]] ULONG setSize(plat::File &file, ULONG size);
[[nodiscard]] ULONG remove(std::string_view path);
[[nodiscard]] ULONG createDir(std::string_view dir);

// An index entry put in at `place` (0..count), or the entry at `place`
// taken out, kept as such rather than as the bytes of every entry after
// it: true when the unit took it (`rc` then its code), false when the
// caller is to write the bytes itself (the unit changed the file's bytes
// already, or runs no unit). For an index whose cached entries follow the
// change, so that nobody reads the file's bytes in the unit after it.
[[nodiscard]] bool putEntry(plat::File &file, ULONG place, const void *entry, ULONG size, ULONG &rc);
[[nodiscard]] bool takeEntry(plat::File &file, ULONG place, ULONG size, ULONG &rc);

// A unit's file looks at the write-ahead log: what the log says of it is
// the file as committed (its existence, size and bytes).
void seeCommitted(unit::UnitFile &e);

// Writes at once, outside every unit and the log, into `file` (opened,
// and the file at `path` created, when not open yet). Only for the book's
// change counter, which holds no book data: it must move before a unit's
// changes reach the files, needs no rollback, and need not be synced.
[[nodiscard]] ULONG writeOutsideUnits(std::string_view path, plat::File &file, ULONG pos, const void *buf, ULONG len);

// A file as committed, without the unit's own changes (a copy of the book
// inside a group): opened whatever the unit did to it, whether it exists
// and its size, and its bytes.
[[nodiscard]] ULONG openCommitted(std::string_view path, plat::File &file);
[[nodiscard]] ULONG committedSize(plat::File &file, bool &exists, ULONG &size);
[[nodiscard]] ULONG readCommitted(plat::File &file, ULONG pos, void *buf, ULONG len);

// As plat::readAt and plat::length, seeing the unit's own changes.
[[nodiscard]] ULONG readAt(plat::File &file, ULONG pos, void *buf, ULONG len, ULONG *got = nullptr);
// Length of the file; 0 when it cannot be had (a failure of the unit).
ULONG length(plat::File &file);
// The whole file as the unit sees it: as plat::readWholeFile.
[[nodiscard]] ULONG readWholeFile(plat::File &file, std::vector<unsigned char> &bytes);

}  // namespace tulva::wp
