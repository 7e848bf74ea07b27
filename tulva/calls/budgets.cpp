// Budgets: the amount planned for a category in a month (Month 1-12) or a
// whole year (Month 0). Records of 44 bytes in the data file, numbered from
// a counter file of their own, placed from their own free list, and found
// through one sorted index by category, year, month and number; every
// query walks that index. The three files come with the first budget: a
// lookup on a book without budgets makes none of them.
//
// Invariants: a budget the engine stores has a month 0-12, a year 1-9999
// and a category that was there when it was stored; its entry holds the
// record's category, year, month and number (a change moves the entry
// with the key); a number is handed out once and never reused, a position
// is reused only after the budget there was removed.
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "datetext.h"
#include "engine_state.h"
#include "filenames.h"
#include "index_entries.h"
#include "platform.h"
#include "sorted_index.h"
#include "store.h"
#include "stored_tables.h"
#include "tulva.h"
#include "unit.h"

namespace tulva {
namespace {

constexpr const char *kCounterFile = fname::kBudgetCounter;
constexpr const char *kFreeList = fname::kBudgetFreeList;
constexpr const char *kIndex = fname::kBudgetIndex;

using BudgetIndex = sidx::Entries<BUDGETCAT_IDX>;

bool validMonth(long month) { return month >= 0 && month <= 12; }
bool validYear(long year) { return year >= 1 && year <= 9999; }

int compareKey(const BUDGETCAT_IDX &key, const BUDGETCAT_IDX &e) {
    if (entries::budgetBefore(key, e)) return -1;
    return entries::budgetBefore(e, key) ? 1 : 0;
}

// A budget the engine stores: a month and year in range, a category that is there.
ULONG admissible(const BUDGET &b, bool &ok) {
    ok = false;
    if (!validMonth(b.Month) || !validYear(b.Year)) return plat::kNoError;
    ULONG pos = 0;
    return tables::categoryAt(b.Category, ok, pos);
}

ULONG insertEntry(const BUDGETCAT_IDX &entry) {
    BudgetIndex idx;
    if (ULONG rc = idx.open(kIndex)) return rc;
    ULONG p = sidx::firstNotLess(idx.n(), [&](ULONG i) { return compareKey(entry, idx.at(i)); });
    return idx.insert(p, entry);
}

// The entry of the budget numbered `number` (a scan: the index is by category).
bool findNumber(BudgetIndex &idx, ULONG number, ULONG &at) {
    const auto &all = idx.loadAll();
    for (ULONG i = 0; i < all.size(); ++i)
        if (all[i].ulRecNum == number) {
            at = i;
            return true;
        }
    return false;
}

// Opens the index when the book has one; `there` false: no budgets.
ULONG openIfPresent(BudgetIndex &idx, bool &there) {
    if (ULONG rc = tables::present(kIndex, there)) return rc;
    return there ? idx.open(kIndex) : plat::kNoError;
}

// The records of the entries that `pick` chooses, in index order.
template <class Pick>
ULONG budgetsWhere(std::vector<BUDGET> &rows, Pick &&pick) {
    BudgetIndex idx;
    bool there = false;
    if (ULONG rc = openIfPresent(idx, there)) return rc;
    if (!there) return plat::kNoError;
    std::vector<ULONG> positions;
    for (const BUDGETCAT_IDX &e : idx.loadAll())
        if (pick(e)) positions.push_back(e.ulAccts);
    if (const unit::Unit *u = unit::active(); u && u->failure) return u->failure;
    return tables::readAll(positions, rows);
}

// Months counted from year 0: the order of (year, month).
long monthIndex(long year, long month) { return year * 12 + month - 1; }

bool periodOf(PSZ text, long &at) {
    if (!text) return false;
    char field[11] = {};
    std::size_t n = strnlen(text, sizeof field);
    if (n != 10) return false;
    std::memcpy(field, text, n);
    if (!datetext::isStoredDate(field)) return false;
    long month = (field[0] - '0') * 10 + (field[1] - '0');
    long year = std::strtol(field + 6, nullptr, 10);
    at = monthIndex(year, month);
    return true;
}

}  // namespace
}  // namespace tulva

using namespace tulva;

extern "C" {

static long insertBudget(BUDGET *Budget) {
    if (!Budget) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    bool ok = false;
    if (ULONG rc = admissible(*Budget, ok)) return rc;
    if (!ok) return TULVA_INVALID_PARAMETER;
    BUDGET rec = *Budget;
    if (ULONG rc = store::nextStoredNumber(kCounterFile, rec.Record_Number)) return rc;
    const ULONG pos = store::placeRecord<BUDGET>(kFreeList);
    assert(validMonth(rec.Month) && validYear(rec.Year) && rec.Record_Number != 0);
    if (ULONG rc = store::writeRecord(pos, rec)) return rc;
    if (ULONG rc = insertEntry(entries::budget(pos, rec))) return rc;
    Budget->Record_Number = rec.Record_Number;
    return TULVA_OK;
}

long DBInsertBudget(BUDGET *Budget) {
    return unit::run(unit::Kind::Write, [&] { return insertBudget(Budget); });
}

static long selectBudget(BUDGET *Budget) {
    if (!Budget) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    BudgetIndex idx;
    bool there = false;
    if (ULONG rc = openIfPresent(idx, there)) return rc;
    ULONG at = 0;
    if (!there || !findNumber(idx, Budget->Record_Number, at)) return TULVA_NO_ROW;
    BUDGET rec{};
    if (ULONG rc = store::readRecord(idx.at(at).ulAccts, rec)) return rc;
    *Budget = rec;
    return TULVA_OK;
}

long DBSelectBudget(BUDGET *Budget) {
    return unit::run(unit::Kind::Read, [&] { return selectBudget(Budget); });
}

static long updateBudget(BUDGET *Budget) {
    if (!Budget) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    BudgetIndex idx;
    bool there = false;
    if (ULONG rc = openIfPresent(idx, there)) return rc;
    ULONG at = 0;
    if (!there || !findNumber(idx, Budget->Record_Number, at)) return TULVA_NO_ROW;
    bool ok = false;
    if (ULONG rc = admissible(*Budget, ok)) return rc;
    if (!ok) return TULVA_INVALID_PARAMETER;
    const BUDGETCAT_IDX old = idx.at(at);
    if (ULONG rc = store::writeRecord(old.ulAccts, *Budget)) return rc;
    const BUDGETCAT_IDX now = entries::budget(old.ulAccts, *Budget);
    if (compareKey(now, old) == 0) return TULVA_OK;
    // A new key moves the entry to its place.
    if (ULONG rc = idx.remove(at)) return rc;
    ULONG p = sidx::firstNotLess(idx.n(), [&](ULONG i) { return compareKey(now, idx.at(i)); });
    return idx.insert(p, now);
}

long DBBudgetUpdate(BUDGET *Budget) {
    return unit::run(unit::Kind::Write, [&] { return updateBudget(Budget); });
}

static long deleteBudget(ULONG ulRecord) {
    if (ULONG rc = store::requireData()) return rc;
    BudgetIndex idx;
    bool there = false;
    if (ULONG rc = openIfPresent(idx, there)) return rc;
    ULONG at = 0;
    if (!there || !findNumber(idx, ulRecord, at)) return TULVA_NO_ROW;
    const ULONG pos = idx.at(at).ulAccts;
    if (ULONG rc = idx.remove(at)) return rc;
    return store::appendFreePosition(kFreeList, pos);
}

long tulva_delete_budget(ULONG ulRecord) {
    return unit::run(unit::Kind::Write, [&] { return deleteBudget(ulRecord); });
}

static long monthYearAmount(short sCat, short sMonth, short sYear, double *dAmount) {
    if (!dAmount || !validMonth(sMonth) || !validYear(sYear)) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    const auto category = static_cast<ULONG>(static_cast<USHORT>(sCat));
    std::vector<BUDGET> rows;
    if (ULONG rc = budgetsWhere(rows, [&](const BUDGETCAT_IDX &e) {
            return e.ulCategory == category && e.sYear == sYear && e.sMonth == sMonth;
        }))
        return rc;
    double sum = 0.0;
    for (const BUDGET &b : rows) sum += b.Amount;
    *dAmount = sum;
    return rows.empty() ? TULVA_NO_ROW : TULVA_OK;
}

long DBBudgetMonthYearAmount(short sCat, short sMonth, short sYear, double *dAmount) {
    return unit::run(unit::Kind::Read, [&] { return monthYearAmount(sCat, sMonth, sYear, dAmount); });
}

// ---- the budget-values and all-year cursors: rows read at the open ----------

static long openRows(BudgetCursor &cur, std::vector<BUDGET> rows) {
    cur.rows = std::move(rows);
    cur.next = 0;
    return cur.rows.empty() ? TULVA_NO_ROW : TULVA_OK;
}

static long fetchRow(BudgetCursor &cur, BUDGET *Budget) {
    if (!Budget) return TULVA_INVALID_PARAMETER;
    if (cur.next >= cur.rows.size()) return TULVA_NO_ROW;
    *Budget = cur.rows[cur.next++];
    return TULVA_OK;
}

static long closeRows(BudgetCursor &cur) {
    cur.rows.clear();
    cur.rows.shrink_to_fit();
    cur.next = 0;
    return TULVA_OK;
}

static long openValues(BUDGET *Budget) {
    if (!Budget) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    const ULONG category = Budget->Category;
    std::vector<BUDGET> rows;
    if (ULONG rc = budgetsWhere(rows, [&](const BUDGETCAT_IDX &e) { return e.ulCategory == category; })) return rc;
    return openRows(engine().budgetValues, std::move(rows));
}

long DBOpenBudgetValuesCursor(BUDGET *Budget) {
    return unit::run(unit::Kind::Read, [&] { return openValues(Budget); });
}

long DBFetchBudgetValuesCursor(BUDGET *Budget) {
    return unit::run(unit::Kind::Memory, [&] { return fetchRow(engine().budgetValues, Budget); });
}

long DBCloseBudgetValuesCursor(void) {
    return unit::run(unit::Kind::Memory, [&] { return closeRows(engine().budgetValues); });
}

static long openYear(BUDGET *Budget) {
    if (!Budget) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    const SHORT year = Budget->Year;
    std::vector<BUDGET> rows;
    // The index's order within a year: category, month, number.
    if (ULONG rc = budgetsWhere(rows, [&](const BUDGETCAT_IDX &e) { return e.sYear == year; })) return rc;
    return openRows(engine().budgetYear, std::move(rows));
}

long DBBudgetAllYearOpen(BUDGET *Budget) {
    return unit::run(unit::Kind::Read, [&] { return openYear(Budget); });
}

long DBBudgetAllYearCursor(BUDGET *Budget) {
    return unit::run(unit::Kind::Memory, [&] { return fetchRow(engine().budgetYear, Budget); });
}

long DBBudgetAllYearClose(void) {
    return unit::run(unit::Kind::Memory, [&] { return closeRows(engine().budgetYear); });
}

// ---- the budget-data cursor: a period's lines, one per category ---------------

static long openPeriod(PSZ szBegin, PSZ szEnd) {
    long first = 0, last = 0;
    if (!periodOf(szBegin, first) || !periodOf(szEnd, last) || last < first) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    auto inPeriod = [&](const BUDGETCAT_IDX &e) {
        if (!validYear(e.sYear) || !validMonth(e.sMonth)) return false;
        if (e.sMonth != 0) {
            long at = monthIndex(e.sYear, e.sMonth);
            return at >= first && at <= last;
        }
        return monthIndex(e.sYear, 1) >= first && monthIndex(e.sYear, 12) <= last;
    };
    std::vector<BUDGET> rows;
    if (ULONG rc = budgetsWhere(rows, inPeriod)) return rc;
    std::map<ULONG, double> sums;  // by category, in number order
    for (const BUDGET &b : rows) sums[b.Category] += b.Amount;
    std::vector<BudgetLine> lines;
    for (const auto &[category, amount] : sums) {
        BudgetLine line;
        line.category = category;
        line.amount = amount;
        bool found = false;
        ULONG pos = 0;
        if (ULONG rc = tables::categoryAt(category, found, pos)) return rc;
        if (found) {
            CATEGORY c{};
            if (ULONG rc = store::readRecord(pos, c)) return rc;
            sidx::copyText(line.name, sizeof line.name, c.Name);
            line.parent = c.Parent;
        }
        lines.push_back(line);
    }
    BudgetDataCursor &cur = engine().budgetData;
    cur.lines = std::move(lines);
    cur.next = 0;
    return cur.lines.empty() ? TULVA_NO_ROW : TULVA_OK;
}

long DBBudgets(PSZ szBegin, PSZ szEnd) {
    return unit::run(unit::Kind::Read, [&] { return openPeriod(szBegin, szEnd); });
}

static long fetchLine(PSZ szName, short *sCat, double *dAmount, short *sParent) {
    BudgetDataCursor &cur = engine().budgetData;
    if (cur.next >= cur.lines.size()) return TULVA_NO_ROW;
    const BudgetLine &line = cur.lines[cur.next++];
    if (szName) std::memcpy(szName, line.name, sizeof line.name);
    if (sCat) *sCat = static_cast<short>(line.category);
    if (dAmount) *dAmount = line.amount;
    if (sParent) *sParent = static_cast<short>(line.parent);
    return TULVA_OK;
}

long DBFetchBudgetDataCursor(PSZ szName, short *sCat, double *dAmount, short *sParent) {
    return unit::run(unit::Kind::Memory, [&] { return fetchLine(szName, sCat, dAmount, sParent); });
}

static long closeLines(void) {
    BudgetDataCursor &cur = engine().budgetData;
    cur.lines.clear();
    cur.lines.shrink_to_fit();
    cur.next = 0;
    return TULVA_OK;
}

long DBCloseBudgetDataCursor(void) { return unit::run(unit::Kind::Memory, [&] { return closeLines(); }); }

}  // extern "C"
