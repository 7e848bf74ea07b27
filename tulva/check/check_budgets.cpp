// The rules of budgets: a category that exists, a month and year in range,
// an amount the book can hold, and the budget index holding each record's
// category, year, month and number in that order.
#include "check_frame.h"
#include "index_entries.h"

namespace tulva::check {

// Goes through the budget index entry by entry; ulAccts leads from an entry to its record. The
// record is the master: its faults are only reported, while the entry is built anew from it and
// handed to finishIndex.
void healBudgets(Frame &b) {
    std::set<ULONG> categories;
    // Frozen categories are included, so a budget that names one is not reported as having no
    // category.
    for (const auto &row : b.cats) categories.insert(b.rec<CATEGORY>(row.pos).Record_Number);
    std::set<ULONG> numbers;
    std::vector<Out<BUDGETCAT_IDX>> out;
    for (const auto &[at, e] : b.budgets) {
        const ULONG pos = e.ulAccts;
        const BUDGET r = b.rec<BUDGET>(pos);
        // The first budget with a number passes and each later one is reported. Frozen budgets
        // take part, as this comes before the test for them.
        if (!numbers.insert(r.Record_Number).second)
            b.reportData(TULVA_FIND_NUMBER_SHARED, pos, r.Record_Number, "a number of its own",
                         "number " + num(r.Record_Number), "another budget has this number");
        if (b.frozen(pos)) {
            // The entry of a frozen record is passed on just as it is stored, so that the new list
            // still holds it.
            out.push_back({e, at, false});
            continue;
        }
        // A category of 0 gets no exception here, unlike the parent of a category.
        if (!categories.count(r.Category))
            b.reportData(TULVA_FIND_NO_CATEGORY, pos, r.Record_Number, "a stored category",
                         "category " + num(r.Category), "the budget names a category that does not exist");
        // Month 0 is allowed beside 1 to 12; month 13 or year 0 is reported.
        if (r.Month < 0 || r.Month > 12 || r.Year < 1 || r.Year > 9999)
            b.reportData(TULVA_FIND_BAD_PERIOD, pos, r.Record_Number, "month 0-12 of a year 1-9999",
                         "month " + std::to_string(r.Month) + " of " + std::to_string(r.Year),
                         "the budget's month or year is out of range");
        if (!countable(r.Amount))
            b.reportData(TULVA_FIND_BAD_AMOUNT, pos, r.Record_Number, "an amount within 10^13 either way",
                         exact(r.Amount), "the budget's amount is not a number or lies beyond 10^13 either way");
        FieldList open;
        if (!terminated(r.Begin_Date)) open.add("begin date");
        if (!terminated(r.End_Date)) open.add("end date");
        if (!open.empty())
            b.reportData(TULVA_FIND_RECORD_TEXT, pos, r.Record_Number, "terminated texts", "unterminated: " + open.text(),
                         "a text of the budget runs to the end of its field without a terminator");
        const BUDGETCAT_IDX want = entries::budget(pos, r);
        // Any differing byte counts here, so an entry that differs only in its padding is also
        // reported as a mismatch and marked as moved.
        const bool moved = !sameBytes(want, e);
        if (moved)
            b.report(TULVA_FIND_ENTRY_MISMATCH, kFiles[kBudgetIdx].name, at, pos, r.Record_Number,
                     "category " + num(want.ulCategory) + ", " + std::to_string(want.sMonth) + "/" +
                         std::to_string(want.sYear),
                     "category " + num(e.ulCategory) + ", " + std::to_string(e.sMonth) + "/" + std::to_string(e.sYear),
                     "the budget entry's key is not its record's");
        out.push_back({want, at, moved});
    }
    // The number is shown as well, since two budgets can share category, month and year: "category
    // 4, 3/2024, number 17".
    b.finishIndex(kBudgetIdx, std::move(out), entries::budgetBefore, [](const BUDGETCAT_IDX &e) {
        return "category " + num(e.ulCategory) + ", " + std::to_string(e.sMonth) + "/" + std::to_string(e.sYear) +
               ", number " + num(e.ulRecNum);
    });
}

}  // namespace tulva::check
