// What the engine keeps of the book between calls: the contents of the
// indexes (a slot each, one per index of the table of files), the side
// files' open handles with what is known of them (size, and the bytes of a
// small file), and the data file's pages (data_pages.h). All of it is valid
// only while nothing else has changed the book: every unit that changes the
// book moves a change counter, kept in a small file of the book and read
// through a shared mapping, before its changes reach the files; a unit that
// finds the counter moved since this process last saw it drops everything
// before it reads. Inside a group the cached indexes are the indexes:
// changes stay in memory and each changed index is written once, when the
// group commits.
//
// Its life in a unit of work (unit.h): begin() (under the book's lock)
// checks the counter; the sorted-index module takes an index from its slot
// or fills the slot, the write point takes handles and bytes from here;
// flush() writes what a group kept back, and moveChangeCounter() moves the counter
// before the unit's changes reach the files; end() drops everything when
// the unit's changes did not reach the book. The cache alone touches its
// slots: the write point tells it of every change of a file (changed());
// a change of an index not made through its slot drops the slot. Changes
// made to the files behind the engine's back (not through a unit) are not
// seen: forget() is for whoever makes them.
//
// This header and index_cache.cpp are the cache itself and include nothing
// above it; the part that runs inside a unit (begin, flush, moveChangeCounter, and
// whether a unit may use the cache) is in index_cache_unit.cpp, a layer
// higher, beside the unit and the write point it uses.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "book_layout.h"
#include "data_pages.h"
#include "platform.h"
#include "seq.h"
#include "tulva.h"

namespace tulva::cache {

// An index's entries as the book holds them, a damaged tail aside. A large
// index is filled lazily: the slot starts as unread blocks that stand for
// the file's entries (Seq::assignUnread), and a block is read, from the
// file as committed before the running unit, when a search or a change
// first reaches it. So that those places stay right:
// - an unread block's `from` is its place in the file as committed when
//   the running unit began: the unit's own changes move the sequence, not
//   the file it reads from (until the commit), and once a unit's changes
//   reached the book the blocks are rebased (end(), `movedFrom`);
// - a slot is filled lazily only from a file that the running unit has
//   not changed behind it (`touched`): else from what the unit sees, whole;
// - inside a group every block from `dirtyFrom` on is read: the commit
//   writes them.
// The order of a lazily filled index is not known until asked for
// (`orderKnown`); finding it reads the unread blocks once, without keeping
// them, and notes each block's last entry for the searches.
template <class E>
struct Slot {
    using Entry = E;
    bool valid = false;
    sidx::Seq<E> entries;
    ULONG bytes = 0;  // the file's length, a damaged tail included
    // Group changes not yet written: entries from `dirtyFrom` on, and the
    // length on disk to cut to.
    bool dirty = false;
    ULONG dirtyFrom = 0;
    // The index's order holds throughout (see inOrder), so that a search
    // may go straight to where the halving search would end. Meaningful
    // once `orderKnown`; while the order is known to hold, every unread
    // block knows its last entry.
    bool ascending = false;
    bool orderKnown = true;
    // The running unit changed the sequence from `movedFrom` on (the unread
    // blocks' places in the file move at its end), or changed the file
    // behind the slot.
    bool changedInUnit = false;
    ULONG movedFrom = 0;
    bool touched = false;
    void moved(ULONG p) {
        if (!changedInUnit || p < movedFrom) movedFrom = p;
        changedInUnit = true;
    }
    std::string path;  // the name a group's changes are written under

    void drop() {
        valid = false;
        dirty = false;
        changedInUnit = false;
        orderKnown = true;
        ascending = false;
        entries.clear();
    }
};

// A side file's handle kept open between units, or the news that the file
// is not there.
struct Handle {
    plat::File file;
    bool missing = false;
    ULONG missingCode = 0;
    // What is known of the file on disk: its size, and for a small file its
    // bytes, so that a unit need not look again.
    bool sizeKnown = false;
    ULONG size = 0;
    bool contentKnown = false;
    std::vector<unsigned char> content;
    pages::DataPages pages;  // for a larger file, what was read of it
};

// A side file this small keeps its bytes in its handle.
inline constexpr ULONG kSmallFile = 64 * 1024;

// A slot for each index of the table of files, in its order.
template <class Types>
struct SlotsOf;
template <class... Es>
struct SlotsOf<layout::Types<Es...>> {
    using type = std::tuple<Slot<Es>...>;
};
using IndexSlots = SlotsOf<layout::IndexEntryTypes>::type;

struct State {
    bool enabled = true;  // off: every call reads the files (for timings and tests)
    std::size_t pageLimit = pages::kDefaultLimit;  // of each file's pages
    uint64_t forgets = 0;  // how often forget() ran: what others keep of the files goes too
    bool inUnit = false;  // begin() saw the counter; slots may be used
    bool known = false;   // `counter` is the book's counter as this process saw it
    bool stood = false;   // begin() found the counter where this process last saw it
    uint64_t moves = 0;   // how far others moved it since (see followed())
    uint64_t counter = 0;
    plat::File counterFile;  // kept open once the counter file exists
    plat::Mapping counterView;  // and its eight bytes mapped, read without a call

    IndexSlots slots;

    // The data file's pages, and the side files' handles, under the same rule.
    pages::DataPages pages;
    std::map<std::string, Handle> handles;  // by the file's key (layout::fileKey)

    // How deep the sorted-index module is in writes of its own slots, and
    // in reads into them.
    int ownWrites = 0;
    int slotReads = 0;

    template <class F>
    void forEachSlot(F &&f) {
        std::apply([&](auto &...slot) { (f(slot), ...); }, slots);
    }

    void dropAll() {
        pages.clear();
        handles.clear();
        forEachSlot([](auto &slot) { slot.drop(); });
    }
};

// The process's one cache, held by the engine state (engine_state.cpp).
State &state();

// Whether the running unit may use the slots: it reads the book under its
// lock, and begin() found the counter.
bool usable();
// Whether changes to cached indexes wait for the end of a group.
bool keepingChanges();

// The handle kept for a side file (by its key), or null when
// none is kept or the unit may not use them.
Handle *handleFor(const std::string &key);
// Whether the unit may keep handles for the next units.
bool keepsHandles();
// Keeps a file's handle; returns the kept one.
plat::File &keepHandle(const std::string &key, plat::File &&file);
void keepMissing(const std::string &key, ULONG code);
// A unit created or removed the file.
void dropHandle(const std::string &key);
// A unit's changes reached a kept file: its bytes below `floor` stayed, it
// is `size` long, and `extents` hold the new bytes.
void applied(Handle &h, ULONG floor, ULONG size, const std::map<ULONG, std::vector<unsigned char>> &extents);

// The slot of an index entry type, or null for a type that is not cached
// or while the running unit may not use the slots.
template <class E>
Slot<E> *slotFor() {
    if constexpr (!layout::kIsIndexEntry<E>) {
        return nullptr;
    } else {
        State &s = state();
        if (!s.enabled || !usable()) return nullptr;
        return &std::get<Slot<E>>(s.slots);
    }
}

// Whether the index type has an order that the searches rely on.
template <class E>
inline constexpr bool kHasOrder = std::is_same_v<E, ACCINFO_IDX> || std::is_same_v<E, ACCINFOREFDT_IDX>;

// The order an index is kept in, for the two that the transactions search
// most: the record numbers ascending, each below 2^31 (where the index's
// signed comparison agrees with their order); the account-and-date entries
// by account, then day. Other indexes answer false.
template <class E>
bool ordered(const E &a, const E &b) {
    if constexpr (std::is_same_v<E, ACCINFO_IDX>) {
        return a.ulRecNum <= b.ulRecNum && b.ulRecNum < 0x80000000u;
    } else if constexpr (std::is_same_v<E, ACCINFOREFDT_IDX>) {
        return a.ulAccRef != b.ulAccRef ? a.ulAccRef < b.ulAccRef : a.ulDate <= b.ulDate;
    } else {
        return false;
    }
}

// Whether the whole index (read whole) is in that order.
template <class E>
bool inOrder(const sidx::Seq<E> &entries) {
    if constexpr (kHasOrder<E>) {
        const E *previous = nullptr;
        for (const E &e : entries) {
            if (previous ? !ordered(*previous, e) : !ordered(e, e)) return false;
            previous = &e;
        }
        return true;
    } else {
        return false;
    }
}

// Whether `count` entries read in a row are in that order, after the entry
// before them (`previous`, null at the start): the whole index's order
// taken as it is read. As ordered() entry by entry, without a branch per
// entry: a million entries are looked at when a large index's order is
// first asked for.
template <class E>
bool inOrder(const E *entries, ULONG count, const E *previous) {
    if constexpr (std::is_same_v<E, ACCINFO_IDX>) {
        // Every number below 2^31 and none below the one before it.
        if (count == 0) return true;
        if (previous && previous->ulRecNum > entries[0].ulRecNum) return false;
        ULONG high = entries[0].ulRecNum;
        unsigned down = 0;
        for (ULONG i = 1; i < count; ++i) {
            high |= entries[i].ulRecNum;
            down |= entries[i - 1].ulRecNum > entries[i].ulRecNum;
        }
        return down == 0 && high < 0x80000000u;
    } else if constexpr (std::is_same_v<E, ACCINFOREFDT_IDX>) {
        // (account, day) in the order of the two as one number.
        auto key = [](const E &e) { return static_cast<uint64_t>(e.ulAccRef) << 32 | e.ulDate; };
        if (count == 0) return true;
        if (previous && key(*previous) > key(entries[0])) return false;
        unsigned down = 0;
        for (ULONG i = 1; i < count; ++i) {
            const E &a = entries[i - 1], &b = entries[i];
            down |= (a.ulAccRef > b.ulAccRef) | ((a.ulAccRef == b.ulAccRef) & (a.ulDate > b.ulDate));
        }
        return down == 0;
    } else {
        return false;
    }
}

// Whether the entry at p is in that order with its neighbours (those that
// are read: the entry at p is).
template <class E>
bool orderedAround(const sidx::Seq<E> &entries, ULONG p) {
    auto readAt = [&](ULONG i) { return entries.isRead(entries.blockAt(i)); };
    if (p >= entries.size() || !ordered(entries[p], entries[p])) return false;
    if (p > 0 && readAt(p - 1) && !ordered(entries[p - 1], entries[p])) return false;
    return p + 1 >= entries.size() || !readAt(p + 1) || ordered(entries[p], entries[p + 1]);
}

// Whether `entry` put at point p keeps that order (the entries at p - 1
// and p are read).
template <class E>
bool fitsOrder(const sidx::Seq<E> &entries, ULONG p, const E &entry) {
    if constexpr (kHasOrder<E>) {
        if (!ordered(entry, entry)) return false;
        if (p > 0 && !ordered(entries[p - 1], entry)) return false;
        return p >= entries.size() || ordered(entry, entries[p]);
    } else {
        return false;
    }
}

// Whether the change counter, read without a call, stands where this
// process last saw it (false when that cannot be told so cheaply).
bool unchangedSinceLastUnit();
// The start of a unit, under the book's lock: reads the change counter and
// drops what another process's changes made stale. Returns the code of a
// failed look at the counter.
ULONG begin();
// Whether the unit's begin() found the counter where this process last
// saw it: then no other process changed the book (or its log) since.
bool counterStood();
// After begin() found the counter moved by others and the unit read the
// log's new frames: `frames` of them, which changed the files marked in
// `touched`, or the view built afresh (`reloaded`). When the counter moved
// once per frame, the book's files are as this process last saw them: the
// pages and handles stay, and only the changed indexes are read again;
// else everything cached goes.
// True when everything went.
bool followed(bool reloaded, uint64_t frames, const std::array<bool, layout::kFileCount> &touched);
// Writes, through the unit, what a group kept back of each index.
ULONG flush();
// Before a unit's changes reach the files: moves the counter on, at once and
// outside the journal. A counter that moved for changes that were then
// rolled back costs other processes a reload, nothing more.
ULONG moveChangeCounter();
// The end of a unit: `applied` false (its changes were dropped, or it
// failed part-way) drops every slot, since memory may hold what the book
// does not; else the slots that the unit changed hold what the file now
// holds, and their unread blocks are rebased on it.
void end(bool applied);

// The sorted-index module's own changes of an index, which keep its slot
// current; every other change of an index's file drops its slot (and marks
// it `touched` for the rest of the unit).
class OwnWrites {
public:
    OwnWrites();
    ~OwnWrites();
    OwnWrites(const OwnWrites &) = delete;
    OwnWrites &operator=(const OwnWrites &) = delete;
};
bool writingOwn();
// The sorted-index module reads entries into a slot: the data pages keep
// none of its large reads (pages::intoSlot).
class SlotReads {
public:
    SlotReads();
    ~SlotReads();
    SlotReads(const SlotReads &) = delete;
    SlotReads &operator=(const SlotReads &) = delete;
};
// The write point's one word to the cache: the file with key `key`
// (layout::fileKey) changed. A slot of that index that did not make the
// change itself is dropped.
void changed(const std::string &key);
// Drops every index's slot (and only those: the kept file handles and data
// pages belong to the unit that runs, which keeps them in step with what it
// writes).
void dropIndexes();

// Turns the cache on or off; off drops every slot.
void setEnabled(bool on);
// Forgets everything cached and the counter (connect, disconnect, and
// changes made to the files outside the engine).
void forget();

}  // namespace tulva::cache
