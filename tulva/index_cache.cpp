#include "index_cache.h"

#include <cstring>
#include <vector>

#include "engine_state.h"
#include "filenames.h"
#include "platform.h"
#include "store.h"
#include "unit.h"
#include "write_point.h"

namespace tulva::cache {
namespace {

// The counter as the file holds it: eight bytes, little-endian. A book
// without the file is one that no counting build has changed: 0. Once the
// file exists its handle stays open; the engine never removes it.
ULONG readCounter(State &s, uint64_t &value) {
    value = 0;
    if (!s.counterFile.isOpen()) {
        bool exists = false;
        if (ULONG rc = plat::probe(fname::kChangeCounter, exists, false)) return rc;
        if (!exists) return plat::kNoError;
        auto access = unit::readOnly() ? plat::Access::ReadOnly : plat::Access::ReadWrite;
        if (ULONG rc = plat::open(fname::kChangeCounter, plat::OpenMode::OpenOnly, s.counterFile, nullptr, access))
            return rc == plat::kFileNotFound ? plat::kNoError : rc;
    }
    unsigned char bytes[8] = {};
    ULONG got = 0;
    if (ULONG rc = plat::readAt(s.counterFile, 0, bytes, sizeof bytes, &got)) return rc;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return plat::kNoError;
}

// Writes what a group kept back of one index: its entries from the first
// changed one on, and the length the changes left.
template <class E>
ULONG flushSlot(Slot<E> &slot) {
    if (!slot.valid || !slot.dirty) return plat::kNoError;
    plat::File f;
    if (ULONG rc = wp::open(slot.path, plat::OpenMode::OpenOrCreate, f)) return rc;
    const ULONG n = slot.entries.size();
    ULONG onDisk = wp::length(f);
    if (slot.dirtyFrom < n) {
        std::vector<E> tail(n - slot.dirtyFrom);
        slot.entries.copyTo(slot.dirtyFrom, n, tail.data());
        if (ULONG rc = wp::writeAt(f, static_cast<ULONG>(slot.dirtyFrom * sizeof(E)), tail.data(),
                                   static_cast<ULONG>(tail.size() * sizeof(E))))
            return rc;
        if (n * sizeof(E) > onDisk) onDisk = static_cast<ULONG>(n * sizeof(E));
    }
    if (onDisk != slot.bytes) {
        if (ULONG rc = wp::setSize(f, slot.bytes)) return rc;
    }
    slot.dirty = false;
    return plat::kNoError;
}

}  // namespace

State &state() { return engine().cache; }

bool usable() {
    unit::Unit *u = unit::active();
    if (!u || u->kind == unit::Kind::Memory) return false;
    // The lock first: begin() runs when the unit starts.
    if (unit::ensureStarted(*u)) return false;
    return state().inUnit;
}

bool keepingChanges() {
    unit::Unit *u = unit::active();
    return u && u->group;
}

ULONG begin() {
    State &s = state();
    s.inUnit = false;
    if (!s.enabled || !store::dataFile().isOpen()) return plat::kNoError;
    uint64_t value = 0;
    if (ULONG rc = readCounter(s, value)) {
        // Without the counter nothing cached can be trusted, now or later;
        // and like any look at the book that fails, it fails the call.
        s.dropAll();
        s.known = false;
        return rc;
    }
    if (!s.known || value != s.counter) {
        s.dropAll();
        s.counter = value;
        s.known = true;
    }
    s.inUnit = true;
    return plat::kNoError;
}

ULONG flush() {
    State &s = state();
    for (ULONG rc : {flushSlot(s.holderName), flushSlot(s.accountNumber), flushSlot(s.transactionNumber),
                     flushSlot(s.transactionDate), flushSlot(s.categoryParentName), flushSlot(s.categoryTypeName),
                     flushSlot(s.split)})
        if (rc) return rc;
    return plat::kNoError;
}

ULONG advance() {
    State &s = state();
    // Under the exclusive lock: the counter begin() read in this unit, or,
    // when it did not read it (the cache is off), the file's.
    uint64_t now = s.counter;
    if (!s.inUnit) {
        if (ULONG rc = readCounter(s, now)) return rc;
    }
    uint64_t next = now + 1;
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(next >> (8 * i));
    if (ULONG rc = wp::writeOutsideUnits(fname::kChangeCounter, s.counterFile, 0, bytes, sizeof bytes)) {
        // Other processes cannot be told: nothing this process keeps helps
        // them, and it must not trust its own view either.
        s.dropAll();
        s.known = false;
        return rc;
    }
    // The slots hold what this unit leaves: they stay good past this count.
    if (s.inUnit) s.counter = next;
    return plat::kNoError;
}

void end(bool applied) {
    State &s = state();
    if (!applied) {
        s.dropAll();
        s.known = false;
    }
    s.inUnit = false;
}

void setEnabled(bool on) {
    State &s = state();
    s.enabled = on;
    s.dropAll();
    s.known = false;
}

void forget() {
    State &s = state();
    bool enabled = s.enabled;
    s = State{};
    s.enabled = enabled;
}

}  // namespace tulva::cache

using namespace tulva;

extern "C" {

long tulva_set_index_cache(int on) {
    // Not inside a group: what it kept back lives in the cache.
    if (unit::active()) return TULVA_INVALID_PARAMETER;
    // Another thread's call in progress ends first.
    if (ULONG rc = unit::enterConnection()) return static_cast<long>(rc);
    cache::setEnabled(on != 0);
    unit::leaveConnection();
    return TULVA_OK;
}

}  // extern "C"
