#include "index_cache.h"

#include <cstring>
#include <vector>

#include "engine_state.h"
#include "filenames.h"
#include "platform.h"
#include "write_point.h"

namespace tulva::cache {
namespace {

// The counter as the file holds it: eight bytes, little-endian. A missing
// file is a book no call has changed since counters came: 0.
ULONG readCounter(uint64_t &value) {
    value = 0;
    plat::File f;
    ULONG rc = plat::open(fname::kChangeCounter, plat::OpenMode::OpenOnly, f);
    if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return plat::kNoError;
    if (rc) return rc;
    unsigned char bytes[8] = {};
    ULONG got = 0;
    if (ULONG r = plat::readAt(f, 0, bytes, sizeof bytes, &got)) return r;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return plat::kNoError;
}

ULONG writeCounter(uint64_t value) {
    plat::File f;
    if (ULONG rc = wp::open(fname::kChangeCounter, plat::OpenMode::OpenOrCreate, f)) return rc;
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    return wp::writeAt(f, 0, bytes, sizeof bytes);
}

// Writes what a group kept back of one index: its entries from the first
// changed one on, and the length the changes left.
template <class E>
ULONG flush(Slot<E> &slot) {
    if (!slot.valid || !slot.dirty) return plat::kNoError;
    plat::File f;
    if (ULONG rc = wp::open(slot.path, plat::OpenMode::OpenOrCreate, f)) return rc;
    const ULONG n = slot.entries.size();
    ULONG onDisk = plat::length(f);
    if (slot.dirtyFrom < n) {
        std::vector<E> tail(n - slot.dirtyFrom);
        slot.entries.copyTo(slot.dirtyFrom, n, tail.data());
        if (ULONG rc = wp::writeAt(f, slot.dirtyFrom * sizeof(E), tail.data(),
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

ULONG begin() {
    State &s = state();
    s.inCall = false;
    if (!s.enabled) return plat::kNoError;
    uint64_t value = 0;
    if (ULONG rc = readCounter(value)) {
        s.dropAll();
        s.known = false;
        return rc;
    }
    if (!s.known || value != s.counter) {
        s.dropAll();
        s.counter = value;
        s.known = true;
    }
    s.inCall = true;
    return plat::kNoError;
}

ULONG commit() {
    State &s = state();
    if (!s.enabled || !s.inCall) return writeCounter(s.counter + 1);
    for (ULONG rc : {flush(s.holderName), flush(s.accountNumber), flush(s.transactionNumber),
                     flush(s.transactionDate), flush(s.categoryParentName), flush(s.categoryTypeName),
                     flush(s.split)})
        if (rc) return rc;
    if (ULONG rc = writeCounter(s.counter + 1)) return rc;
    ++s.counter;
    return plat::kNoError;
}

void end(bool applied) {
    State &s = state();
    if (!applied) {
        s.dropAll();
        s.known = false;
    }
    s.inCall = false;
    s.group = false;
}

void setEnabled(bool on) {
    State &s = state();
    s.enabled = on;
    s.dropAll();
    s.known = false;
}

void reset() {
    State &s = state();
    bool enabled = s.enabled;
    s = State{};
    s.enabled = enabled;
}

}  // namespace tulva::cache
