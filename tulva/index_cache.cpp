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
constexpr ULONG kCounterBytes = 8;

uint64_t decode(const unsigned char (&bytes)[kCounterBytes]) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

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
        if (ULONG rc = plat::probe(fname::kChangeCounter, exists, false)) return rc;
        if (!exists) return plat::kNoError;
        auto access = unit::readOnly() ? plat::Access::ReadOnly : plat::Access::ReadWrite;
        if (ULONG rc = plat::open(fname::kChangeCounter, plat::OpenMode::OpenOnly, s.counterFile, nullptr, access))
            return rc == plat::kFileNotFound ? plat::kNoError : rc;
    }
    ULONG got = 0;
    if (ULONG rc = plat::readAt(s.counterFile, 0, bytes, sizeof bytes, &got)) return rc;
    value = decode(bytes);
    return got == sizeof bytes ? mapCounter(s) : plat::kNoError;
}

// Writes what a group kept back of one index: its entries from the first
// changed one on, and the length the changes left.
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

State &state() { return engine().cache; }

namespace {
thread_local int ownWrites = 0;

// The write point's key of a file name: lower case, backslashes.
std::string keyOfName(const char *name) {
    std::string key(name);
    for (char &c : key) c = c == '/' ? '\\' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return key;
}
}  // namespace

OwnWrites::OwnWrites() { ++ownWrites; }
OwnWrites::~OwnWrites() { --ownWrites; }
bool writingOwn() { return ownWrites > 0; }

bool isIndexKey(const std::string &key) {
    for (const char *name : {fname::kAccountHolderIndex, fname::kAccountNumberIndex, fname::kTransactionNumberIndex,
                             fname::kTransactionDateIndex, fname::kCategoryParentNameIndex,
                             fname::kCategoryTypeNameIndex, fname::kSplitIndex})
        if (key == keyOfName(name)) return true;
    return false;
}

void foreignChange(const std::string &key) {
    static const std::string holder = keyOfName(fname::kAccountHolderIndex);
    static const std::string number = keyOfName(fname::kAccountNumberIndex);
    static const std::string txNumber = keyOfName(fname::kTransactionNumberIndex);
    static const std::string txDate = keyOfName(fname::kTransactionDateIndex);
    static const std::string catName = keyOfName(fname::kCategoryParentNameIndex);
    static const std::string catType = keyOfName(fname::kCategoryTypeNameIndex);
    static const std::string split = keyOfName(fname::kSplitIndex);
    State &s = state();
    if (key == holder) s.holderName.drop();
    else if (key == number) s.accountNumber.drop();
    else if (key == txNumber) s.transactionNumber.drop();
    else if (key == txDate) s.transactionDate.drop();
    else if (key == catName) s.categoryParentName.drop();
    else if (key == catType) s.categoryTypeName.drop();
    else if (key == split) s.split.drop();
}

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

plat::File &keepHandle(const std::string &key, plat::File &&file) {
    Handle &h = state().handles[key];
    h.file = std::move(file);
    h.missing = false;
    return h.file;
}

void keepMissing(const std::string &key, ULONG code) {
    Handle &h = state().handles[key];
    h.file = plat::File();
    h.missing = true;
    h.missingCode = code;
}

void dropHandle(const std::string &key) { state().handles.erase(key); }

void applied(Handle &h, ULONG floor, ULONG size, const std::map<ULONG, std::vector<unsigned char>> &extents) {
    h.sizeKnown = true;
    h.size = size;
    if (!h.pages.pages.empty() || h.pages.endKnown) {
        pages::resized(h.pages, floor);
        for (const auto &[pos, bytes] : extents)
            if (!bytes.empty()) pages::wrote(h.pages, pos, bytes.data(), static_cast<ULONG>(bytes.size()));
        pages::resized(h.pages, size);
    }
    if (!h.contentKnown && floor > 0) return;  // the bytes that stayed are not known
    if (size > kSmallFile) {
        h.contentKnown = false;
        h.content.clear();
        return;
    }
    if (!h.contentKnown) h.content.clear();
    if (h.content.size() > floor) h.content.resize(floor);
    h.content.resize(size, 0);
    for (const auto &[pos, bytes] : extents) {
        if (pos >= size) continue;
        std::size_t n = std::min<std::size_t>(bytes.size(), size - pos);
        std::memcpy(h.content.data() + pos, bytes.data(), n);
    }
    h.contentKnown = true;
}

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
        // The unit fails and its end drops what is cached; until then its
        // kept handles stay, for it still holds them.
        s.known = false;
        return rc;
    }
    // The slots hold what this unit leaves: they stay good past this count.
    if (s.inUnit) s.counter = next;
    return mapCounter(s);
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
