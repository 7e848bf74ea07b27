// The cache of index contents kept between calls. It is valid only while
// nothing else has changed the book: every call that changes the book
// advances a change counter kept in a small file of the book, and a call
// that finds the counter moved since this process last saw it drops
// everything cached before it reads. Inside a group the cached indexes are
// the indexes: changes stay in memory and each changed index is written
// once, when the group commits.
//
// Its life in a unit of work (unit.h): begin() (under the book's lock)
// checks the counter; the sorted-index module takes an index from its slot
// or fills the slot; flush() writes what a group kept back, and advance()
// moves the counter before the unit's changes reach the files; end() drops
// everything when the unit's changes did not reach the book. Changes made
// to the files behind the engine's back (not through a unit) are not seen:
// forget() is for whoever makes them.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "platform.h"
#include "seq.h"
#include "tulva.h"

namespace tulva::cache {

template <class E>
struct Slot {
    bool valid = false;
    sidx::Seq<E> entries;
    ULONG bytes = 0;  // the file's length, a damaged tail included
    // Group changes not yet written: entries from `dirtyFrom` on, and the
    // length on disk to cut to.
    bool dirty = false;
    ULONG dirtyFrom = 0;
    // The record-number order holds (each number below 2^31, none smaller
    // than the one before), so a lookup by halving finds the entry a scan
    // from the start would.
    bool ascending = false;
    std::string path;  // the name a group's changes are written under

    void drop() {
        valid = false;
        dirty = false;
        entries.clear();
    }
};

struct State {
    bool enabled = true;  // off: every call reads the files (for timings and tests)
    bool inUnit = false;  // begin() saw the counter; slots may be used
    bool known = false;   // `counter` is the book's counter as this process saw it
    uint64_t counter = 0;
    plat::File counterFile;  // kept open once the counter file exists

    Slot<ACCOUNT_IDX> holderName;
    Slot<ACCOUNTNUMBER_IDX> accountNumber;
    Slot<ACCINFO_IDX> transactionNumber;
    Slot<ACCINFOREFDT_IDX> transactionDate;
    Slot<CATPNAME_IDX> categoryParentName;
    Slot<CATTYPENAME_IDX> categoryTypeName;
    Slot<SPLITINFO_IDX> split;

    void dropAll() {
        holderName.drop();
        accountNumber.drop();
        transactionNumber.drop();
        transactionDate.drop();
        categoryParentName.drop();
        categoryTypeName.drop();
        split.drop();
    }
};

State &state();

// Whether the running unit may use the slots: it reads the book under its
// lock, and begin() found the counter.
bool usable();
// Whether changes to cached indexes wait for the end of a group.
bool keepingChanges();

// The slot of an index entry type, or null for a type that is not cached.
template <class E>
Slot<E> *slotFor() {
    State &s = state();
    if (!s.enabled || !usable()) return nullptr;
    if constexpr (std::is_same_v<E, ACCOUNT_IDX>) return &s.holderName;
    else if constexpr (std::is_same_v<E, ACCOUNTNUMBER_IDX>) return &s.accountNumber;
    else if constexpr (std::is_same_v<E, ACCINFO_IDX>) return &s.transactionNumber;
    else if constexpr (std::is_same_v<E, ACCINFOREFDT_IDX>) return &s.transactionDate;
    else if constexpr (std::is_same_v<E, CATPNAME_IDX>) return &s.categoryParentName;
    else if constexpr (std::is_same_v<E, CATTYPENAME_IDX>) return &s.categoryTypeName;
    else if constexpr (std::is_same_v<E, SPLITINFO_IDX>) return &s.split;
    else return nullptr;
}

// Whether the record numbers of a record-number index ascend, each below
// 2^31 (where the index's signed comparison agrees with their order). Other
// indexes are not looked up by number and answer false.
template <class E>
bool inOrder(const sidx::Seq<E> &entries) {
    if constexpr (std::is_same_v<E, ACCINFO_IDX>) {
        ULONG previous = 0;
        for (const E &e : entries) {
            if (e.ulRecNum < previous || e.ulRecNum >= 0x80000000u) return false;
            previous = e.ulRecNum;
        }
        return true;
    } else {
        return false;
    }
}

// Whether `entry` put at point p keeps that order.
template <class E>
bool fitsOrder(const sidx::Seq<E> &entries, ULONG p, const E &entry) {
    if constexpr (std::is_same_v<E, ACCINFO_IDX>) {
        if (entry.ulRecNum >= 0x80000000u) return false;
        if (p > 0 && entries[p - 1].ulRecNum > entry.ulRecNum) return false;
        return p >= entries.size() || entry.ulRecNum <= entries[p].ulRecNum;
    } else {
        return false;
    }
}

// The start of a unit, under the book's lock: reads the change counter and
// drops what another process's changes made stale. Returns the code of a
// failed look at the counter.
ULONG begin();
// Writes, through the unit, what a group kept back of each index.
ULONG flush();
// Before a unit's changes reach the files: moves the counter on, at once and
// outside the journal. A counter that moved for changes that were then
// rolled back costs other processes a reload, nothing more.
ULONG advance();
// The end of a unit: `applied` false (its changes were dropped, or it
// failed part-way) drops every slot, since memory may hold what the book
// does not.
void end(bool applied);

// Turns the cache on or off; off drops every slot.
void setEnabled(bool on);
// Forgets everything cached and the counter (connect, disconnect, and
// changes made to the files outside the engine).
void forget();

}  // namespace tulva::cache
