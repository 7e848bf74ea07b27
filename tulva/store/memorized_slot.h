// A memorized entry's place in the data file: its MEMORIZED record and,
// right after it, its schedule (TULVA_SCHEDULE), 192 bytes in all. The two
// share one position for the record's whole life, so that they are stored,
// freed and reused together; the index and the free list of memorized
// entries hold positions of slots. A schedule of all zero bytes (Period
// TULVA_PERIOD_NONE) is no schedule.
#pragma once

#include <cstddef>

#include "datetext.h"
#include "tulva.h"

namespace tulva::memo {

struct Slot {
    MEMORIZED record;
    TULVA_SCHEDULE schedule;
};
static_assert(sizeof(MEMORIZED) == 152 && sizeof(TULVA_SCHEDULE) == 40);
static_assert(offsetof(Slot, schedule) == sizeof(MEMORIZED) && sizeof(Slot) == 192);

// A schedule the engine stores: none (all zero), or a period with its
// account, step and dates in range. The accounts are not looked up.
inline bool validSchedule(const TULVA_SCHEDULE &s) {
    if (s.Period == TULVA_PERIOD_NONE) return true;
    if (s.Period > TULVA_PERIOD_YEARLY || s.Every == 0 || s.Account_Ref == 0 || s.Day_Of_Month > 31) return false;
    if (!datetext::isStoredDate(s.Next_Date)) return false;
    return s.Until_Date[0] == '\0' || datetext::isStoredDate(s.Until_Date);
}

}  // namespace tulva::memo
