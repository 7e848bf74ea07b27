// A group's new records written into the data file as the group makes
// them, rather than kept in memory and logged whole (group_spill.cpp).
#pragma once

#include "unit.h"
#include "wal.h"

namespace tulva::unit {

// After a write of the data file in a group: once the group holds more new
// bytes past the committed end than a log's worth, they go to the file.
ULONG spillIfLarge(UnitFile &e);
// Reads of the data file below the unit's floor: the committed bytes
// through the log's view, the spilled ones from the file. As plat::readAt.
template <class Committed, class Disk>
ULONG readBelow(const UnitFile &e, ULONG pos, void *buf, ULONG len, ULONG *got, Committed &&committed, Disk &&disk);
// The file is cut to `size` in the group: spilled bytes past it go.
ULONG cutSpilled(UnitFile &e, ULONG size);
// At the commit: the rest of the new bytes past the committed end written,
// the file synced, and the change names them as on the disk.
ULONG finishSpill(UnitFile &e, wal::Change &c);
// The group ended: when its frame was not stored, the file is cut back to
// what it was (the log's first frame of the group cuts it too otherwise).
void settleSpills(Unit &u, bool stored) noexcept;

// ---- inline ------------------------------------------------------------------

template <class Committed, class Disk>
ULONG readBelow(const UnitFile &e, ULONG pos, void *buf, ULONG len, ULONG *got, Committed &&committed, Disk &&disk) {
    if (!e.spilled || pos + len <= e.spillFrom) return committed(pos, buf, len, got);
    auto *out = static_cast<unsigned char *>(buf);
    ULONG first = 0;
    if (pos < e.spillFrom) {
        const ULONG n = e.spillFrom - pos;
        if (ULONG rc = committed(pos, out, n, &first)) return rc;
        if (first < n) {
            if (got) *got = first;
            return got ? plat::kNoError : plat::kReadFault;
        }
    }
    const ULONG at = pos + first;
    ULONG second = 0;
    if (ULONG rc = disk(at, out + first, len - first, &second)) return rc;
    if (got) *got = first + second;
    return got || first + second == len ? plat::kNoError : plat::kReadFault;
}

}  // namespace tulva::unit
