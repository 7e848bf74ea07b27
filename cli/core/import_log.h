// The record of the book's imports, so that one can be taken back: what
// each import added and linked, with the entries as it stored them. The
// engine keeps no record of imported files, so the record is a text file
// beside the book (DIR/tulva-imports.txt), replaced whole, written while the
// import's or the undo's group holds the book's lock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common.h"

namespace tulvacli {

// An entry's own fields as a text: what an edit changes, not the running
// balance or the place within its day that later entries move.
std::string entryImage(const ACC_INFO &e);

struct ImportLogEntry {
    ULONG number = 0;
    std::string image;  // entryImage as the import left it
};

struct ImportLogItem {
    unsigned id = 0;
    std::string when;  // UTC, 2027-01-03T12:00:00Z
    std::string file;  // as the person named it
    std::size_t added = 0, linked = 0, categories = 0, accounts = 0;
    std::vector<ImportLogEntry> entries;  // added by the import, other sides of transfers included
    std::vector<ImportLogEntry> relinked;  // entries the book had that the import made transfers
    std::string undone;  // when it was taken back; empty while it stands
};

// The file in the book's directory (the current directory while a Book is open).
inline constexpr char kImportLogFile[] = "tulva-imports.txt";

// The record as the file holds it; none when there is no file. Throws
// Failure for a file that cannot be read or is not such a record.
std::vector<ImportLogItem> readImportLog();
// The text of the file as it is now ("" when there is none), and the whole
// record written over it.
std::string importLogText();
void writeImportLog(const std::vector<ImportLogItem> &items);
void restoreImportLog(const std::string &text);

// The recorded imports less those none of whose entries the book holds as
// the import stored them (the book put back from a copy, or every entry
// deleted): nothing of them can be undone, and their numbers may be taken
// again. Read before an import stores anything.
std::vector<ImportLogItem> standingImports();
// Adds an import to `items` (from standingImports) and writes the record;
// returns its id. `entries` and `relinked` are read back from the book as
// they stand now (inside the import's group).
unsigned recordImport(std::vector<ImportLogItem> items, ImportLogItem item, const std::vector<ULONG> &entries,
                      const std::vector<ULONG> &relinked);

// `tulva imports`: each import with its counts.
void listImports(Book &book);
// `tulva import --undo ID`: removes the entries the import added and makes
// the entries it linked plain again, as one group; refuses, naming them,
// when entries changed since.
void undoImport(Book &book, unsigned id);

}  // namespace tulvacli
