// A group's new records go into the data file once.
//
// A group holds the book's exclusive lock from its first call to its
// commit, and the records it appends lie past the data file's committed
// end E, where no reader looks. Kept in memory they would take as much
// memory as the import, be written whole into the log, and again into the
// data file by the checkpoint. Instead, once the group holds more new
// bytes past E than a log's worth (the checkpoint's byte bound), they are
// written into the data file at their places:
//
// - First a frame that says the data file is E long (record kind 0, floor
//   and size E), synced whatever the syncing setting: from then on a
//   replay of the log cuts off whatever the group wrote past E, so a group
//   that never commits (a rollback, a failure, a kill, a power cut)
//   leaves the book as it was. The change counter moves once more than the
//   frames, so that other processes forget what they cached of the files.
// - The bytes past E are written to the file, and the unit reads them from
//   there (its floor rises past them); bytes below E stay in memory.
// - At the commit the rest past E is written, the data file synced, and
//   the group's frame names [E, end) as the disk's (record kind 2, wal.cpp)
//   beside the bytes below E.
// - A group that ends without its frame cuts the file back to its length
//   before the group; should that fail, the first frame cuts it at the
//   next checkpoint.
//
// Invariants: spilled only in a group, for the data file, with the unit's
// floor at or above E; spillFrom <= spillTo <= the unit's size, and no new
// bytes kept at or past spillFrom right after a spill.
#include "group_spill.h"

#include <algorithm>
#include <cassert>

#include "data_pages.h"
#include "filenames.h"
#include "index_cache.h"
#include "write_point.h"

namespace tulva::unit {
namespace {

bool isData(const UnitFile &e) { return e.key == fname::kDataFileKey; }

// A spilled extent's buffer serves the next ones: fresh memory of that size
// costs a fault and a zeroed page per 4 KiB. Two are kept at most, and they
// go when the group ends.
constexpr std::size_t kKeptSpillBuffers = 2;

void recycle(std::vector<unsigned char> &&bytes) {
    auto &spare = bookAccess().spareBuffers;
    if (bytes.capacity() < (1u << 20)) return;
    std::size_t large = 0;
    for (const auto &b : spare) large += b.capacity() >= (1u << 20) ? 1 : 0;
    if (large >= kKeptSpillBuffers) return;
    bytes.clear();
    spare.push_back(std::move(bytes));
}

// Bytes past the committed end a group keeps in memory at most.
std::size_t spillBound() {
    const std::size_t bytes = bookAccess().log.settings.checkpointBytes;
    return std::max<std::size_t>(bytes, 4096);
}

// The first spill of the group: the frame that cuts back a group that
// never commits, then the file as long as the committed bytes at most.
ULONG startSpill(UnitFile &e) {
    BookAccess &s = bookAccess();
    const ULONG end = e.diskExists ? e.diskSize : 0;
    if (!e.exists || !e.diskExists || e.floor < end) {
        e.noSpill = true;  // the group cut committed bytes: it keeps all in memory
        return plat::kNoError;
    }
    ext::Extents none;
    wal::Change c;
    c.path = &e.path;
    c.exists = true;
    c.floor = end;
    c.size = end;
    c.extents = &none;
    if (ULONG rc = cache::moveChangeCounter()) return fail(rc);
    if (ULONG rc = wal::append(s.log, {&c, 1}, true)) return fail(rc);
    wp::seeCommitted(e);
    if (ULONG rc = cache::moveChangeCounter()) return fail(rc);
    ULONG length = 0;
    if (ULONG rc = plat::seek(s.dataFile, 0, plat::Origin::End, &length)) return fail(rc);
    if (length > end) {
        // Bytes no frame names (a write that failed before): not the book's.
        if (ULONG rc = plat::setSize(s.dataFile, end)) return fail(rc);
        length = end;
    }
    pages::resized(pages::ofDataFile(), length);
    e.spilled = true;
    e.spillFrom = end;
    e.spillTo = end;
    e.spillDiskLength = length;
    e.spillDiskEnd = length;
    return plat::kNoError;
}

// The new bytes at or past spillFrom into the file; the unit reads them
// from there on.
ULONG spillNow(UnitFile &e) {
    plat::File &data = bookAccess().dataFile;
    pages::DataPages &pages = pages::ofDataFile();
    auto write = [&](ULONG pos, const unsigned char *bytes, ULONG len) {
        if (ULONG rc = plat::writeAt(data, pos, bytes, len)) return fail(rc);
        pages::wrote(pages, pos, bytes, len);
        e.spillDiskEnd = std::max(e.spillDiskEnd, pos + len);
        return plat::kNoError;
    };
    auto it = e.extents.lower_bound(e.spillFrom);
    if (it != e.extents.begin()) {
        auto prev = std::prev(it);
        const ULONG start = prev->first;
        std::vector<unsigned char> &bytes = prev->second;
        if (start + bytes.size() > e.spillFrom) {
            const ULONG keep = e.spillFrom - start;
            if (ULONG rc = write(e.spillFrom, bytes.data() + keep, static_cast<ULONG>(bytes.size()) - keep)) return rc;
            bytes.resize(keep);
        }
    }
    while (it != e.extents.end()) {
        if (ULONG rc = write(it->first, it->second.data(), static_cast<ULONG>(it->second.size()))) return rc;
        std::vector<unsigned char> bytes = std::move(it->second);
        it = e.extents.erase(it);
        recycle(std::move(bytes));
    }
    if (e.spillDiskEnd < e.size) {
        if (ULONG rc = plat::setSize(data, e.size)) return fail(rc);
        pages::resized(pages, e.size);
        e.spillDiskEnd = e.size;
    }
    e.spillTo = e.size;
    e.floor = std::max(e.floor, e.size);
    e.heldPastEnd = 0;
    assert(e.spillFrom <= e.spillTo && e.spillTo <= e.size && e.spillDiskEnd == e.size &&
           (e.extents.empty() || e.extents.rbegin()->first + e.extents.rbegin()->second.size() <= e.spillFrom) &&
           "a spill leaves the bytes past the committed end in the file alone");
    return plat::kNoError;
}

}  // namespace

ULONG spillIfLarge(UnitFile &e) {
    Unit *u = active();
    if (!u || !u->group || e.noSpill || !isData(e) || e.heldPastEnd < spillBound()) return plat::kNoError;
    if (!e.spilled) {
        if (ULONG rc = startSpill(e)) return rc;
        if (!e.spilled) return plat::kNoError;
    }
    return spillNow(e);
}

ULONG cutSpilled(UnitFile &e, ULONG size) {
    if (!e.spilled || size >= e.spillTo) return plat::kNoError;
    plat::File &data = bookAccess().dataFile;
    // Below the committed end the spilled bytes all go, and the group keeps
    // the rest in memory; past it, the file is cut with the unit.
    const ULONG to = size < e.spillFrom ? e.spillDiskLength : size;
    if (ULONG rc = plat::setSize(data, to)) return fail(rc);
    pages::resized(pages::ofDataFile(), to);
    e.spillDiskEnd = to;
    if (size < e.spillFrom) {
        e.spilled = false;
        e.noSpill = true;
        e.spillTo = e.spillFrom;
    } else {
        e.spillTo = size;
    }
    return plat::kNoError;
}

ULONG finishSpill(UnitFile &e, wal::Change &c) {
    if (!e.spilled) return plat::kNoError;
    if (!e.exists) return plat::kNoError;  // removed: the frame says so, and the file goes
    if (ULONG rc = spillNow(e)) return rc;
    // The bytes are on the disk before the frame that names them.
    if (ULONG rc = plat::sync(bookAccess().dataFile)) return fail(rc);
    c.floor = e.spillFrom;
    c.size = e.size;
    c.diskFrom = e.spillFrom;
    c.diskTo = e.spillTo;
    return plat::kNoError;
}

void settleSpills(Unit &u, bool stored) noexcept {
    for (UnitFile &e : u.files) {
        if (!e.spilled) continue;
        e.spilled = false;
        std::vector<std::vector<unsigned char>>().swap(bookAccess().spareBuffers);
        if (stored) continue;
        if (plat::setSize(bookAccess().dataFile, e.spillDiskLength) == 0)
            pages::resized(pages::ofDataFile(), e.spillDiskLength);
        else
            pages::ofDataFile().clear();
    }
}

}  // namespace tulva::unit
