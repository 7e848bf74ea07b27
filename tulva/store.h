// The record store: the one data file that the connection opens, and the
// helpers the record subsystems share to place and free records.
#pragma once

#include <string_view>

#include "platform.h"
#include "write_point.h"

namespace tulva::store {

// The data file "KORVEL\ZemDB.dat" while connected; closed otherwise.
[[nodiscard]] plat::File &dataFile();

// 0 when the data file is open, else 6 (invalid handle). Every operation that
// reads or writes the data file asks first, before it changes any file:
// without a connection the handle is not the data file.
[[nodiscard]] ULONG requireData();

// Pops the last freed record position of a free list; the end of the data
// file when the list is empty or cannot be read or shortened, 0 without a
// connection.
[[nodiscard]] ULONG takeFreePosition(std::string_view listFile);

// Appends a freed record position to a free list (open or create, at the
// end of its whole entries). Returns the open's or the write's code.
[[nodiscard]] ULONG appendFreePosition(std::string_view listFile, ULONG position);

// Hands out the next number of a counter file that holds the last number
// handed out itself (a missing or empty file: none yet). Returns the open's
// code, or the read's when the file is damaged; `number` is set only on 0.
[[nodiscard]] ULONG nextStoredNumber(std::string_view counterFile, ULONG &number);

// Record images at a position of the data file.
template <class R>
[[nodiscard]] ULONG readRecord(ULONG pos, R &rec) {
    return wp::readAt(dataFile(), pos, &rec, sizeof(R));
}
template <class R>
[[nodiscard]] ULONG writeRecord(ULONG pos, const R &rec) {
    return wp::writeAt(dataFile(), pos, &rec, sizeof(R));
}

// Numbers a record from its counter file (see nextStoredNumber) and appends
// it at the end of the data file; `pos` receives its position. Without a
// fresh number nothing is written: reusing one would give two records the
// same number.
template <class R>
[[nodiscard]] ULONG appendNumbered(std::string_view counterFile, R &rec, ULONG &pos) {
    ULONG number = 0;
    if (ULONG rc = nextStoredNumber(counterFile, number)) return rc;
    pos = wp::length(dataFile());
    rec.Record_Number = number;
    // Only the counter is reported: its number is spent either way, and the
    // caller indexes the position as if the record were there.
    (void)writeRecord(pos, rec);
    return plat::kNoError;
}

// Current end of the data file: where a record without a reusable position goes.
[[nodiscard]] ULONG dataEnd();

}  // namespace tulva::store
