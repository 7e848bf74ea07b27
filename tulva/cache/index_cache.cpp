// The cache itself: its slots, kept handles and what changes drop them.
// Nothing here looks at the unit; index_cache_unit.cpp does.
#include "index_cache.h"

#include <cstring>
#include <vector>

#include "book_layout.h"
#include "data_pages.h"
#include "platform.h"

namespace tulva::cache {

OwnWrites::OwnWrites() { ++state().ownWrites; }
OwnWrites::~OwnWrites() { --state().ownWrites; }
bool writingOwn() { return state().ownWrites > 0; }
SlotReads::SlotReads() { ++state().slotReads; }
SlotReads::~SlotReads() { --state().slotReads; }

void changed(const std::string &key) {
    if (writingOwn()) return;
    const layout::FileId f = layout::fileOf(key);
    state().forEachSlot([f](auto &slot) {
        if (layout::kIndexOf<typename std::decay_t<decltype(slot)>::Entry> != f) return;
        slot.drop();
        slot.touched = true;  // what the unit reads of the file is not the file as committed
    });
}

void dropIndexes() {
    state().forEachSlot([](auto &slot) { slot.drop(); });
}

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

void end(bool applied) {
    State &s = state();
    if (!applied) {
        s.dropAll();
        s.known = false;
    }
    s.forEachSlot([](auto &slot) {
        if (slot.changedInUnit) slot.entries.rebase(slot.movedFrom);
        slot.changedInUnit = false;
        slot.touched = false;
    });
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
    const bool enabled = s.enabled;
    const std::size_t pageLimit = s.pageLimit;
    const uint64_t forgets = s.forgets + 1;
    // A forget inside the sorted-index module's own writes (a recovery its
    // write started) leaves it still writing its own.
    const int own = s.ownWrites;
    const int reads = s.slotReads;
    s = State{};
    s.slotReads = reads;
    s.enabled = enabled;
    s.pageLimit = pageLimit;
    s.forgets = forgets;
    s.ownWrites = own;
}

}  // namespace tulva::cache

namespace tulva::pages {

// The pages are the cache's, used only inside a unit that checked the
// change counter.
DataPages &ofDataFile() { return cache::state().pages; }

std::size_t limit() { return cache::state().pageLimit; }

bool intoSlot() { return cache::state().slotReads > 0; }

bool inUse() {
    const cache::State &s = cache::state();
    return s.enabled && s.inUnit;
}

}  // namespace tulva::pages
