// The record store: the one data file that the connection opens, and the
// helpers the record subsystems share to place and free records.
#pragma once

#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "data_pages.h"
#include "platform.h"
#include "unit.h"
#include "write_point.h"

namespace tulva::store {

// The data file "KORVEL\ZemDB.dat" while connected; closed otherwise.
[[nodiscard]] inline plat::File &dataFile() { return unit::dataFile(); }

// 0 when the data file is open, else 6 (invalid handle). Every operation that
// reads or writes the data file asks first, before it changes any file:
// without a connection the handle is not the data file.
[[nodiscard]] ULONG requireData();

// Pops the last freed record position of a free list; the end of the data
// file when the list is empty or cannot be read or shortened, 0 without a
// connection.
[[nodiscard]] ULONG takeFreePosition(std::string_view listFile);

// Where a new record of type R goes: the last freed position of
// `listFile`, or the end of the data file. A freed position whose record
// would not lie wholly inside the data file (only damage lists one) is
// popped all the same, and the record is appended instead: writing there
// would grow the file far past its records.
template <class R>
[[nodiscard]] ULONG placeRecord(std::string_view listFile);

// Appends a freed record position to a free list (open or create, at the
// end of its whole entries). Returns the open's or the write's code.
[[nodiscard]] ULONG appendFreePosition(std::string_view listFile, ULONG position);

// Reads (advance false) or advances (advance true) the account or
// transaction counter whose cell in the data file `counterFile` leads to.
// The open's code, or the read's when the counter file or its cell is
// damaged (a cell outside the data file cannot be read: it is never
// written there); `*ulCount` is set only on 0.
[[nodiscard]] long counter(std::string_view counterFile, ULONG *ulCount, bool advance);

// Hands out the next number of a counter file that holds the last number
// handed out itself (a missing or empty file: none yet). Returns the open's
// code, the read's when the file is damaged, or the write's; `number` is
// set only on 0.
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

// Visits the records at `positions`, in that order, as if each were read
// alone: `visit(i, rec, rc)` gets record i and its read's code (a record
// that cannot be read is all zero bytes, rc its read's code). Records that
// follow one another in ascending positions with small gaps are read in one
// run; a run that cannot be read whole is read record by record. Below
// kMinRun records a run saves little, and they are read one by one. `visit`
// may change `rec`: a later record of the same run that overlaps it sees
// the change, as it would reading the file again after a write.
inline constexpr ULONG kMinRun = 4;
inline constexpr ULONG kMaxRunGap = 4096;
inline constexpr ULONG kMaxRunBytes = 1u << 18;

template <class R, class Visit>
void visitRecords(std::span<const ULONG> positions, Visit &&visit) {
    constexpr ULONG size = sizeof(R);
    std::vector<unsigned char> run;
    std::size_t i = 0;
    while (i < positions.size()) {
        // The run: ascending positions, each close after the one before.
        std::size_t end = i + 1;
        while (end < positions.size() && positions[end] >= positions[end - 1] &&
               positions[end] - positions[end - 1] <= size + kMaxRunGap &&
               positions[end] + size - positions[i] <= kMaxRunBytes)
            ++end;
        ULONG first = positions[i];
        ULONG span = positions[end - 1] + size - first;
        ULONG got = 0;
        bool whole = false;
        // Through pages that are kept a record is read alone: a run would
        // copy the records between as well. A run of a walk's size in a
        // file larger than the pages' bound goes to the file in one read.
        const bool toFile = !pages::inUse() || (span >= pages::kWalkBytes && !pages::walksKept(pages::ofDataFile()));
        if (end - i >= kMinRun && toFile) {
            run.resize(span);
            whole = wp::readAt(dataFile(), first, run.data(), span, &got) == plat::kNoError;
        }
        for (std::size_t k = i; k < end; ++k) {
            R rec{};
            ULONG off = positions[k] - first;
            ULONG rc = plat::kNoError;
            if (whole && off + size <= got) {
                std::memcpy(&rec, run.data() + off, size);
            } else {
                rc = readRecord(positions[k], rec);
                if (rc != plat::kNoError) rec = R{};
            }
            visit(k, rec, rc);
            if (whole && off + size <= got) std::memcpy(run.data() + off, &rec, size);
        }
        i = end;
    }
}

// Numbers a record from its counter file (see nextStoredNumber) and appends
// it at the end of the data file; `pos` receives its position. Without a
// fresh number nothing is written: reusing one would give two records the
// same number. Returns the counter's code, else the record write's.
template <class R>
[[nodiscard]] ULONG appendNumbered(std::string_view counterFile, R &rec, ULONG &pos) {
    ULONG number = 0;
    if (ULONG rc = nextStoredNumber(counterFile, number)) return rc;
    pos = wp::length(dataFile());
    rec.Record_Number = number;
    return writeRecord(pos, rec);
}

// Current end of the data file: where a record without a reusable position goes.
[[nodiscard]] ULONG dataEnd();

template <class R>
ULONG placeRecord(std::string_view listFile) {
    ULONG pos = takeFreePosition(listFile);
    unsigned long long end = dataEnd();
    if (static_cast<unsigned long long>(pos) + sizeof(R) > end) return static_cast<ULONG>(end);
    return pos;
}

}  // namespace tulva::store
