// The rules of memorized entries: texts with their terminators, an amount
// the book can hold, a schedule that is none or one the engine stores, and
// the index in number order.
#include "check_frame.h"
#include "datetext.h"
#include "index_entries.h"
#include "memorized_slot.h"

namespace tulva::check {

// Goes through the memorized entries whose records hold their entry's number and checks each slot,
// a record with its schedule behind it. No record is written here: a flaw is only reported, at the
// record's position or at its schedule's. Every entry is queued for the index whatever its slot
// holds, so that none is lost when finishIndex puts the queue in number order and sets it as the
// index to be stored.
void healMemorized(Frame &b) {
    std::set<ULONG> numbers;
    std::vector<Out<MEMORIZEDNUM_IDX>> out;
    for (const auto &[at, e] : b.memorizedSlots) {
        out.push_back({e, at, false});
        const ULONG pos = e.ulAccts;
        const memo::Slot slot = b.rec<memo::Slot>(pos);
        const MEMORIZED &r = slot.record;
        if (!numbers.insert(r.Record_Number).second)
            b.reportData(TULVA_FIND_NUMBER_SHARED, pos, r.Record_Number, "a number of its own",
                         "number " + num(r.Record_Number), "another memorized entry has this number");
        // The slot shares bytes with another record, so its contents are not judged; its entry is
        // queued already and stays in the index.
        if (b.frozen(pos)) continue;
        for (double v : {r.Amount, r.AmortInterest, r.AmortBal, r.AmortOrgAmt})
            if (!countable(v)) {
                b.reportData(TULVA_FIND_BAD_AMOUNT, pos, r.Record_Number, "amounts within 10^13 either way", exact(v),
                             "an amount of the memorized entry is not a number or lies beyond 10^13 either way");
                // One finding per record: the first bad amount in the order listed is the one
                // shown.
                break;
            }
        FieldList open;
        if (!terminated(r.Payee)) open.add("payee");
        if (!terminated(r.Memo)) open.add("memo");
        if (!terminated(r.Amort1PayDate)) open.add("first payment date");
        if (!open.empty())
            b.reportData(TULVA_FIND_RECORD_TEXT, pos, r.Record_Number, "terminated texts", "unterminated: " + open.text(),
                         "a text of the memorized entry runs to the end of its field without a terminator");
        const TULVA_SCHEDULE &s = slot.schedule;
        if (memo::validSchedule(s)) continue;
        // Picks the finding for a schedule that validSchedule turned down. Period 2 every 1,
        // account 5, day 31 leaves only the dates to blame; with day 32 it is told as out of
        // range.
        const bool datesOnly = s.Period >= 1 && s.Period <= 3 && s.Every != 0 && s.Account_Ref != 0 && s.Day_Of_Month <= 31;
        if (datesOnly)
            b.reportData(TULVA_FIND_BAD_DATE, pos + static_cast<ULONG>(sizeof(MEMORIZED)), r.Record_Number,
                         "dates MM-DD-YYYY (the last may be empty)",
                         quoted(textOf(s.Next_Date)) + ", " + quoted(textOf(s.Until_Date)),
                         "a date of the memorized entry's schedule is not a calendar date in the stored form");
        else
            b.reportData(TULVA_FIND_BAD_PERIOD, pos + static_cast<ULONG>(sizeof(MEMORIZED)), r.Record_Number,
                         "no schedule, or period 1-3 every 1 or more, an account and a day 0-31",
                         "period " + num(s.Period) + " every " + num(s.Every) + ", account " + num(s.Account_Ref) +
                             ", day " + num(s.Day_Of_Month),
                         "the memorized entry's schedule is out of range");
    }
    // No entry is marked as moved, so each one out of order is told before the sort; entries with
    // equal numbers keep their order.
    b.finishIndex(kMemIdx, std::move(out),
                  [](const MEMORIZEDNUM_IDX &x, const MEMORIZEDNUM_IDX &y) { return x.ulRecNum < y.ulRecNum; },
                  [](const MEMORIZEDNUM_IDX &e) { return "number " + num(e.ulRecNum); });
}

}  // namespace tulva::check
