// The record store: the one data file that the connection opens, record
// positions from the free lists or the data file's end, and the counters
// that number accounts and transactions (cells in the data file, found
// through their counter files), with their public calls.
#include "store.h"

#include "filenames.h"
#include "guarded.h"
#include "journal.h"
#include "platform.h"
#include "tulva.h"
#include "unit.h"
#include "write_point.h"

namespace tulva::store {

long counter(std::string_view counterFile, ULONG *ulCount, bool advance) {
    if (ULONG rc = requireData()) return rc;
    plat::File file;
    bool existed = false;
    // A counter not made yet reads as 0 where reads make nothing.
    const auto mode = advance || unit::readsCreate() ? plat::OpenMode::OpenOrCreate : plat::OpenMode::OpenOnly;
    ULONG opened = wp::open(counterFile, mode, file, &existed);
    if (mode == plat::OpenMode::OpenOnly && (opened == plat::kFileNotFound || opened == plat::kPathNotFound)) {
        *ulCount = 0;
        return TULVA_OK;
    }
    if (opened) return opened;
    if (!existed) {
        // A new counter: its cell goes at the current end of the data file.
        ULONG value = advance ? 1 : 0;
        ULONG cell = dataEnd();
        if (ULONG rc = wp::writeAt(file, 0, &cell, sizeof cell)) return rc;
        if (ULONG rc = writeRecord(cell, value)) return rc;
        *ulCount = value;
        return TULVA_OK;
    }
    ULONG cell = 0;
    if (ULONG rc = wp::readAt(file, 0, &cell, sizeof cell)) return rc;  // damaged counter file
    ULONG value = 0;
    // A cell that cannot be read is reported: advancing it blindly would
    // hand out a number twice.
    if (ULONG rc = readRecord(cell, value)) return rc;
    if (advance) {
        ++value;
        // A number whose cell was not advanced does not go out: the next
        // call would hand it out again.
        if (ULONG rc = writeRecord(cell, value)) return rc;
    }
    *ulCount = value;
    return TULVA_OK;
}

ULONG requireData() { return dataFile().isOpen() ? plat::kNoError : plat::kInvalidHandle; }

ULONG dataEnd() { return wp::length(dataFile()); }

ULONG appendFreePosition(std::string_view listFile, ULONG position) {
    plat::File list;
    if (ULONG rc = wp::open(listFile, plat::OpenMode::OpenOrCreate, list)) return rc;
    ULONG end = wp::length(list) / 4 * 4;  // over any partial trailing entry
    return wp::writeAt(list, end, &position, sizeof position);
}

ULONG takeFreePosition(std::string_view listFile) {
    if (requireData()) return 0;  // no position without a connection
    plat::File list;
    if (wp::open(listFile, plat::OpenMode::OpenOrCreate, list)) return dataEnd();
    // Only whole entries count; a damaged tail of 1 to 3 bytes is dropped.
    ULONG whole = wp::length(list) / 4 * 4;
    if (whole == 0) return dataEnd();
    ULONG last = 0;
    if (wp::readAt(list, whole - 4, &last, sizeof last)) return dataEnd();
    // The popped position is handed out only once it is off the list.
    ULONG rc = plat::kNoError;
    if (whole == 4) {
        (void)plat::close(list);  // the removal below reports the outcome
        rc = wp::remove(listFile);
    } else {
        rc = wp::setSize(list, whole - 4);
    }
    if (rc) return dataEnd();
    return last;
}

ULONG nextStoredNumber(std::string_view counterFile, ULONG &number) {
    plat::File file;
    if (ULONG rc = wp::open(counterFile, plat::OpenMode::OpenOrCreate, file)) return rc;
    ULONG last = 0;
    // A damaged counter is reported: starting again from 0 would repeat numbers.
    if (wp::length(file) > 0) {
        if (ULONG rc = wp::readAt(file, 0, &last, sizeof last)) return rc;
    }
    // A number goes out only with the counter advanced past it.
    const ULONG next = last + 1;
    if (ULONG rc = wp::writeAt(file, 0, &next, sizeof next)) return rc;
    number = next;
    return plat::kNoError;
}

}  // namespace tulva::store
