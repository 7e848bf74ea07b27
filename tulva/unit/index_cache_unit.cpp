// The cache's part of a unit of work: whether the running unit may use it,
// the change counter looked at when a unit begins and moved before its
// changes reach the files, and a group's index changes written at its end.
#include <cstring>
#include <vector>

#include "book_layout.h"
#include "coding.h"
#include "index_cache.h"
#include "platform.h"
#include "unit.h"
#include "write_point.h"

namespace tulva::cache {
namespace {

// The counter as the file holds it: eight bytes, little-endian. A book
// without the file is one that no counting build has changed: 0. Once the
// file exists its handle stays open; the engine never removes it.
constexpr ULONG kCounterBytes = layout::kFiles[layout::kChangeCounter].entrySize;
const char *const kCounterFile = layout::kFiles[layout::kChangeCounter].name;

uint64_t decode(const unsigned char (&bytes)[kCounterBytes]) { return coding::get64(bytes); }

// Maps the counter, once the file holds it whole, so that later units read
// it without a call. A mapping that fails fails the unit, as any look at
// the book does.
ULONG mapCounter(State &s) {
    if (s.counterView.valid() || !s.counterFile.isOpen()) return plat::kNoError;
    return plat::map(s.counterFile, kCounterBytes, s.counterView);
}

ULONG readCounter(State &s, uint64_t &value) {
    value = 0;
    unsigned char bytes[kCounterBytes] = {};
    if (s.counterView.valid()) {
        s.counterView.read(0, bytes, sizeof bytes);
        value = decode(bytes);
        return plat::kNoError;
    }
    if (!s.counterFile.isOpen()) {
        bool exists = false;
        if (ULONG rc = plat::probe(kCounterFile, exists, false)) return rc;
        if (!exists) return plat::kNoError;
        auto access = unit::readOnly() ? plat::Access::ReadOnly : plat::Access::ReadWrite;
        if (ULONG rc = plat::open(kCounterFile, plat::OpenMode::OpenOnly, s.counterFile, nullptr, access))
            return rc == plat::kFileNotFound ? plat::kNoError : rc;
    }
    ULONG got = 0;
    if (ULONG rc = plat::readAt(s.counterFile, 0, bytes, sizeof bytes, &got)) return rc;
    value = decode(bytes);
    return got == sizeof bytes ? mapCounter(s) : plat::kNoError;
}

// Writes what a group kept back of one index: its entries from the first
// changed one on (read, as every change in a group reads them), and the
// length the changes left.
template <class E>
ULONG flushSlot(Slot<E> &slot) {
    if (!slot.valid || !slot.dirty) return plat::kNoError;
    OwnWrites own;
    plat::File f;
    if (ULONG rc = wp::open(slot.path, plat::OpenMode::OpenOrCreate, f)) return rc;
    const ULONG n = slot.entries.size();
    ULONG onDisk = wp::length(f);
    if (slot.dirtyFrom < n) {
        ULONG rc = plat::kNoError;
        ULONG at = static_cast<ULONG>(slot.dirtyFrom * sizeof(E));
        wp::expectRun(f, at, static_cast<ULONG>((n - slot.dirtyFrom) * sizeof(E)));
        slot.entries.forSpans(slot.dirtyFrom, n, [&](const E *data, ULONG count) {
            if (rc == plat::kNoError) rc = wp::writeAt(f, at, data, static_cast<ULONG>(count * sizeof(E)));
            at += static_cast<ULONG>(count * sizeof(E));
        });
        if (rc) return rc;
        if (n * sizeof(E) > onDisk) onDisk = static_cast<ULONG>(n * sizeof(E));
    }
    if (onDisk != slot.bytes) {
        if (ULONG rc = wp::setSize(f, slot.bytes)) return rc;
    }
    slot.dirty = false;
    return plat::kNoError;
}

}  // namespace

bool usable() {
    unit::Unit *u = unit::active();
    if (!u || u->kind == unit::Kind::Memory) return false;
    // The lock first: begin() runs when the unit starts.
    if (unit::ensureStarted(*u)) return false;
    return state().inUnit;
}

Handle *handleFor(const std::string &key) {
    if (!keepsHandles()) return nullptr;
    auto it = state().handles.find(key);
    return it == state().handles.end() ? nullptr : &it->second;
}

bool keepsHandles() { return state().enabled && usable(); }

bool keepingChanges() {
    unit::Unit *u = unit::active();
    return u && u->group;
}

bool unchangedSinceLastUnit() {
    State &s = state();
    if (!s.enabled || !s.known || !s.counterView.valid()) return false;
    unsigned char bytes[kCounterBytes] = {};
    s.counterView.read(0, bytes, sizeof bytes);
    return decode(bytes) == s.counter;
}

bool counterStood() { return state().stood; }

bool followed(bool reloaded, uint64_t frames, const std::array<bool, layout::kFileCount> &touched) {
    State &s = state();
    if (s.moves == 0) return false;
    const bool all = reloaded || s.moves != frames;
    // Every frame moved the counter once. Any other move (a log started
    // afresh after a checkpoint, a journal of an earlier build rolled back,
    // a call that failed) may have changed the files: all goes.
    if (all) {
        s.dropAll();
    } else {
        // The files are as they were; the frames changed these indexes.
        s.forEachSlot([&](auto &slot) {
            if (touched[layout::kIndexOf<typename std::decay_t<decltype(slot)>::Entry>]) slot.drop();
        });
    }
    s.moves = 0;
    return all;
}

ULONG begin() {
    State &s = state();
    s.inUnit = false;
    s.stood = false;
    if (!s.enabled || !unit::dataFile().isOpen()) return plat::kNoError;
    uint64_t value = 0;
    if (ULONG rc = readCounter(s, value)) {
        // Without the counter nothing cached can be trusted, now or later;
        // and like any look at the book that fails, it fails the call.
        s.dropAll();
        s.known = false;
        return rc;
    }
    s.stood = s.known && value == s.counter;
    s.moves = 0;
    if (!s.stood) {
        // Moved by others: what they did is settled once the log's new
        // frames are read (followed()); never seen: nothing is kept.
        if (s.known)
            s.moves = value - s.counter;
        else
            s.dropAll();
        s.counter = value;
        s.known = true;
    }
    s.inUnit = true;
    return plat::kNoError;
}

ULONG flush() {
    // Every slot in the table's order; the first failure is reported.
    ULONG first = plat::kNoError;
    state().forEachSlot([&](auto &slot) {
        ULONG rc = flushSlot(slot);
        if (first == plat::kNoError) first = rc;
    });
    return first;
}

ULONG moveChangeCounter() {
    State &s = state();
    // Under the exclusive lock: the counter begin() read in this unit, or,
    // when it did not read it (the cache is off), the file's.
    uint64_t now = s.counter;
    if (!s.inUnit) {
        if (ULONG rc = readCounter(s, now)) return rc;
    }
    uint64_t next = now + 1;
    unsigned char bytes[kCounterBytes];
    coding::set64(bytes, next);
    if (ULONG rc = wp::writeOutsideUnits(kCounterFile, s.counterFile, 0, bytes, sizeof bytes)) {
        // The unit fails and its end drops what is cached; until then its
        // kept handles stay, for it still holds them.
        s.known = false;
        return rc;
    }
    // The slots hold what this unit leaves: they stay good past this count.
    if (s.inUnit) s.counter = next;
    return mapCounter(s);
}

}  // namespace tulva::cache
