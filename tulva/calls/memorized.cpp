// Memorized entries: MEMORIZED records, each with its schedule right after
// it in one 192-byte slot of the data file (memorized_slot.h), numbered
// from a counter file of their own, placed from their own free list and
// found through one index by number. The files come with the first entry.
//
// Invariants: the schedule in a slot is the one of the record before it;
// the engine stores only a schedule that is none (all zero) or valid
// (memo::validSchedule); an update rewrites the record, never the
// schedule, and a schedule's change never the record.
#include <cassert>
#include <cstddef>
#include <vector>

#include "filenames.h"
#include "index_entries.h"
#include "memorized_slot.h"
#include "platform.h"
#include "sorted_index.h"
#include "store.h"
#include "stored_tables.h"
#include "tulva.h"
#include "unit.h"

namespace tulva {
namespace {

// Keeps memorized entries and their schedules by number. Each exported call runs its work through
// unit::run, as a write when it changes the book and as a read otherwise; the list calls get there
// through tables::listInto. A worker checks its argument, then store::requireData, and all but the
// insertion use find to turn a record number into an index place, whose ulAccts is the slot's
// position in the data file. Records are read and written at that position, schedules at a fixed
// offset after it. Nothing is kept in memory between calls here.
constexpr const char *kCounterFile = fname::kMemorizedCounter;
constexpr const char *kFreeList = fname::kMemorizedFreeList;
constexpr const char *kIndex = fname::kMemorizedIndex;

using MemorizedIndex = sidx::Entries<MEMORIZEDNUM_IDX>;

// Opens the index only once present() has seen its file, so a lookup in a book without memorized
// entries does not create one. When `there` comes back false, `idx` was never opened and must not
// be used.
ULONG openIfPresent(MemorizedIndex &idx, bool &there) {
    if (ULONG rc = tables::present(kIndex, there)) return rc;
    return there ? idx.open(kIndex) : plat::kNoError;
}

// Relies on the index being in number order. With numbers 2, 5, 9, a search for 5 gives 1, for 6
// gives 2 and for 10 gives 3, which is n: the caller must check the bound before reading there.
ULONG firstAtOrAfter(MemorizedIndex &idx, ULONG number) {
    return sidx::firstNotLess(idx.n(), [&](ULONG i) {
        ULONG other = idx.at(i).ulRecNum;
        return number < other ? -1 : number > other ? 1 : 0;
    });
}

// The index entry of the entry numbered `number`: its place in the index.
ULONG find(MemorizedIndex &idx, bool &there, ULONG number, bool &found, ULONG &at) {
    // Cleared before the first return, so a missing index reads as "not found" with code 0. `at`
    // means something only when `found` is true.
    found = false;
    if (ULONG rc = openIfPresent(idx, there)) return rc;
    if (!there) return plat::kNoError;
    at = firstAtOrAfter(idx, number);
    found = at < idx.n() && idx.at(at).ulRecNum == number;
    // idx.at() returns an entry, not a code; a failed index read shows only in the unit. Without
    // this check it could pass for a missing entry and be answered with TULVA_NO_ROW.
    if (const unit::Unit *u = unit::active(); u && u->failure) return u->failure;
    return plat::kNoError;
}

// Every slot, in number order.
ULONG allSlots(std::vector<memo::Slot> &slots) {
    MemorizedIndex idx;
    bool there = false;
    if (ULONG rc = openIfPresent(idx, there)) return rc;
    if (!there) return plat::kNoError;
    std::vector<ULONG> positions;
    for (const MEMORIZEDNUM_IDX &e : idx.loadAll()) positions.push_back(e.ulAccts);
    // Checked before the positions are used, since a failed load would leave the list incomplete
    // or wrong.
    if (const unit::Unit *u = unit::active(); u && u->failure) return u->failure;
    return tables::readAll(positions, slots);
}

}  // namespace
}  // namespace tulva

using namespace tulva;

extern "C" {

static long insertMemorized(MEMORIZED *Memorized) {
    if (!Memorized) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    // Zeroed, so the new entry starts without a schedule. The whole slot is written below, which
    // also clears a schedule left in a reused place.
    memo::Slot slot{};
    slot.record = *Memorized;
    // The number goes into the copy; the caller's record gets it only at the end, once the slot
    // and the index entry are both stored.
    if (ULONG rc = store::nextStoredNumber(kCounterFile, slot.record.Record_Number)) return rc;
    const ULONG pos = store::placeRecord<memo::Slot>(kFreeList);
    if (ULONG rc = store::writeRecord(pos, slot)) return rc;
    MemorizedIndex idx;
    if (ULONG rc = idx.open(kIndex)) return rc;
    const MEMORIZEDNUM_IDX entry = entries::memorized(pos, slot.record.Record_Number);
    if (ULONG rc = idx.insert(firstAtOrAfter(idx, entry.ulRecNum), entry)) return rc;
    Memorized->Record_Number = slot.record.Record_Number;
    return TULVA_OK;
}

long DBInsertMemorized(MEMORIZED *Memorized) {
    return unit::run(unit::Kind::Write, [&] { return insertMemorized(Memorized); });
}

static long selectMemorized(MEMORIZED *Memorized) {
    if (!Memorized) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    MemorizedIndex idx;
    bool there = false, found = false;
    ULONG at = 0;
    if (ULONG rc = find(idx, there, Memorized->Record_Number, found, at)) return rc;
    if (!found) return TULVA_NO_ROW;
    MEMORIZED rec{};
    // Reads only the record at the front of the slot, into a local, so a failed read leaves the
    // caller's record as it was.
    if (ULONG rc = store::readRecord(idx.at(at).ulAccts, rec)) return rc;
    *Memorized = rec;
    return TULVA_OK;
}

long DBSelectMemorized(MEMORIZED *Memorized) {
    return unit::run(unit::Kind::Read, [&] { return selectMemorized(Memorized); });
}

static long updateMemorized(const MEMORIZED *pMemorized) {
    if (!pMemorized) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    MemorizedIndex idx;
    bool there = false, found = false;
    ULONG at = 0;
    if (ULONG rc = find(idx, there, pMemorized->Record_Number, found, at)) return rc;
    if (!found) return TULVA_NO_ROW;
    // Writes just the size of a MEMORIZED at the slot's start, which is why the schedule behind it
    // survives. This holds only while the record is the slot's first member.
    return store::writeRecord(idx.at(at).ulAccts, *pMemorized);
}

long tulva_update_memorized(const MEMORIZED *pMemorized) {
    return unit::run(unit::Kind::Write, [&] { return updateMemorized(pMemorized); });
}

static long deleteMemorized(ULONG ulRecord) {
    if (ULONG rc = store::requireData()) return rc;
    MemorizedIndex idx;
    bool there = false, found = false;
    ULONG at = 0;
    if (ULONG rc = find(idx, there, ulRecord, found, at)) return rc;
    if (!found) return TULVA_NO_ROW;
    // Taken before the removal: afterwards `at` no longer names this entry.
    const ULONG pos = idx.at(at).ulAccts;
    if (ULONG rc = idx.remove(at)) return rc;
    // The slot's bytes stay as they are; with its index entry gone no lookup reaches them, and the
    // place can be given to a later insertion.
    return store::appendFreePosition(kFreeList, pos);
}

long tulva_delete_memorized(ULONG ulRecord) {
    return unit::run(unit::Kind::Write, [&] { return deleteMemorized(ulRecord); });
}

long tulva_list_memorized(MEMORIZED *pMemorized, ULONG ulMax, ULONG *pulCount) {
    return tables::listInto(pMemorized, ulMax, pulCount, [](std::vector<MEMORIZED> &rows) {
        std::vector<memo::Slot> slots;
        ULONG rc = allSlots(slots);
        // Rows are copied even when a read failed; listInto drops them all on a nonzero code.
        for (const memo::Slot &s : slots) rows.push_back(s.record);
        return rc;
    });
}

static long setSchedule(const TULVA_SCHEDULE *pSchedule) {
    // Checked before anything is looked up, so an invalid schedule is refused whether or not its
    // entry exists.
    if (!pSchedule || !memo::validSchedule(*pSchedule)) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    MemorizedIndex idx;
    bool there = false, found = false;
    ULONG at = 0;
    if (ULONG rc = find(idx, there, pSchedule->Record_Number, found, at)) return rc;
    if (!found) return TULVA_NO_ROW;
    // No schedule is all zero bytes; a schedule's texts are zero after their terminators.
    TULVA_SCHEDULE s{};
    // With TULVA_PERIOD_NONE `s` stays zero, its Record_Number included, and writing it removes
    // the schedule. That is how a schedule is deleted while its entry stays.
    if (pSchedule->Period != TULVA_PERIOD_NONE) {
        s.Record_Number = pSchedule->Record_Number;
        s.Account_Ref = pSchedule->Account_Ref;
        s.Transfer_Ref = pSchedule->Transfer_Ref;
        s.Period = pSchedule->Period;
        s.Every = pSchedule->Every;
        sidx::copyText(s.Next_Date, sizeof s.Next_Date, pSchedule->Next_Date);
        sidx::copyText(s.Until_Date, sizeof s.Until_Date, pSchedule->Until_Date);
        s.Day_Of_Month = pSchedule->Day_Of_Month;
    }
    assert(memo::validSchedule(s) && (s.Period == TULVA_PERIOD_NONE) == (s.Record_Number == 0));
    // Skips the record and writes the schedule part alone, so the record needs no reading back.
    return store::writeRecord(idx.at(at).ulAccts + static_cast<ULONG>(offsetof(memo::Slot, schedule)), s);
}

long tulva_set_schedule(const TULVA_SCHEDULE *pSchedule) {
    return unit::run(unit::Kind::Write, [&] { return setSchedule(pSchedule); });
}

static long selectSchedule(TULVA_SCHEDULE *pSchedule) {
    if (!pSchedule) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    MemorizedIndex idx;
    bool there = false, found = false;
    ULONG at = 0;
    if (ULONG rc = find(idx, there, pSchedule->Record_Number, found, at)) return rc;
    if (!found) return TULVA_NO_ROW;
    memo::Slot slot{};
    if (ULONG rc = store::readRecord(idx.at(at).ulAccts, slot)) return rc;
    // An entry without a schedule gets the same answer as a missing entry, and the caller's struct
    // is left alone.
    if (slot.schedule.Period == TULVA_PERIOD_NONE) return TULVA_NO_ROW;
    *pSchedule = slot.schedule;
    return TULVA_OK;
}

long tulva_select_schedule(TULVA_SCHEDULE *pSchedule) {
    return unit::run(unit::Kind::Read, [&] { return selectSchedule(pSchedule); });
}

// Reads every slot but counts only those with a schedule: of 5 entries with 2 scheduled, a buffer
// of 1 receives the first and the count is 2. If none has one, the answer is TULVA_NO_ROW with a
// count of 0.
long tulva_list_schedules(TULVA_SCHEDULE *pSchedules, ULONG ulMax, ULONG *pulCount) {
    return tables::listInto(pSchedules, ulMax, pulCount, [](std::vector<TULVA_SCHEDULE> &rows) {
        std::vector<memo::Slot> slots;
        ULONG rc = allSlots(slots);
        for (const memo::Slot &s : slots)
            if (s.schedule.Period != TULVA_PERIOD_NONE) rows.push_back(s.schedule);
        return rc;
    });
}

}  // extern "C"
