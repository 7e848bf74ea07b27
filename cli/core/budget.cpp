/*
 * Reads, sets and reports planned amounts per category for a month or a year. loadBudgets produces
 * the list that the other functions take as an argument; setBudget writes to the book but leaves
 * that list as it was, so a caller that reads on afterwards has to load again. budgetReport
 * chooses the budgets and periods that count, picks the tree of category rows, sums budget and
 * actual in cents per row and period, and turns the sums into table rows, records and chart
 * figures. Sums come first and output last, because a parent's figures include everything below
 * it.
 */
#include "budget.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tulvacli {

namespace {

// `month` must be 1 to 12, as it indexes the table at month - 1; a budget's Month 0 has to be
// replaced first, as budgetLast does. February has 29 days in 2000, which 400 divides, but 28 in
// 1900.
int daysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Month 0 picks the shorter format, which ignores the spare argument: (2025, 3) gives "2025-03"
// and (2025, 0) gives "2025".
std::string monthName(int year, int month) {
    char buf[16];
    std::snprintf(buf, sizeof buf, month ? "%04d-%02d" : "%04d", year, month);
    return buf;
}

// The first and last day a budget covers.
CivilDate budgetFirst(const BUDGET &b) { return {b.Year, b.Month ? b.Month : 1, 1}; }
// A year's budget ends with December, so 2024 with Month 0 gives 2024-12-31, and February 2024
// gives 2024-02-29.
CivilDate budgetLast(const BUDGET &b) {
    int m = b.Month ? b.Month : 12;
    return {b.Year, m, daysIn(b.Year, m)};
}

}  // namespace

// Opens one cursor per category of the tree, so the list is grouped in tree order and leaves out
// budgets of categories the tree does not hold.
std::vector<BUDGET> loadBudgets(const Book &book) {
    std::vector<BUDGET> out;
    for (const CategoryNode &node : loadCategoryTree(book)) {
        BUDGET key{};
        key.Category = node.record.Record_Number;
        long rc = DBOpenBudgetValuesCursor(&key);
        // Tested ahead of check, since a category without budgets is an ordinary case and not an
        // error.
        if (rc == TULVA_NO_ROW) continue;
        check(rc, "cannot read the budgets of " + book.where());
        BUDGET b{};
        while (DBFetchBudgetValuesCursor(&b) == TULVA_OK) out.push_back(b);
        DBCloseBudgetValuesCursor();
    }
    return out;
}

// Turns the span into slots of year and month and matches each against `stored`, which must be
// fresh because its record numbers are updated and deleted here. The days of `from` and `to` play
// no part, and a `from` later than `to` gives no slots and changes nothing. Committing the group
// is left to the caller.
void setBudget(Group &group, const std::vector<BUDGET> &stored, const CATEGORY &category,
               const std::string &categoryName, BudgetSpan span, int64_t cents, CivilDate from, CivilDate to) {
    std::vector<std::pair<int, int>> slots;  // year, month (0: the year)
    if (span == BudgetSpan::Yearly) {
        for (int y = from.year; y <= to.year; ++y) slots.emplace_back(y, 0);
    } else {
        // Both ends are included. From 2024-11 to 2025-02 the slots are 2024-11, 2024-12, 2025-01
        // and 2025-02: after December ++m gives 13, which becomes month 1 of the next year.
        for (int y = from.year, m = from.month; y < to.year || (y == to.year && m <= to.month);) {
            slots.emplace_back(y, m);
            if (++m > 12) m = 1, ++y;
        }
    }
    // Checked before the first write; exactly 1200 slots, 100 years of months, still pass.
    if (slots.size() > 1200) throw Failure(kExitData, "a budget of more than 100 years at once is refused");
    for (auto [year, month] : slots) {
        BUDGET b{};
        b.Category = category.Record_Number;
        b.Year = static_cast<SHORT>(year);
        b.Month = static_cast<SHORT>(month);
        b.Amount = centsToAmount(cents);
        // The dates are derived from Year and Month, so those two must be set by now.
        setText(b.Begin_Date, storedDate(budgetFirst(b)), "budget's first day");
        setText(b.End_Date, storedDate(budgetLast(b)), "budget's last day");
        std::string what = "budget " + categoryName + " " + monthName(year, month) + " " + formatCents(cents);
        bool found = false;
        // Goes through the whole list instead of stopping at the first match. The first record of
        // the slot is updated under its own number and later ones are deleted, because budgetCents
        // would add them all up.
        for (const BUDGET &old : stored) {
            if (old.Category != b.Category || old.Year != b.Year || old.Month != b.Month) continue;
            if (found) {
                check(tulva_delete_budget(old.Record_Number),
                      "cannot remove the second budget " + std::to_string(old.Record_Number));
                continue;
            }
            found = true;
            b.Record_Number = old.Record_Number;
            check(DBBudgetUpdate(&b), "cannot change the " + what);
            // The record is written even when the amount is unchanged; only the wording tells the
            // two cases apart.
            int64_t was = amountToCents(old.Amount);
            group.say((was == cents ? "kept " : "set ") + what +
                      (was == cents ? "" : " (was " + formatCents(was) + ")"));
        }
        if (!found) {
            check(DBInsertBudget(&b), "cannot store the " + what);
            group.say("set " + what);
        }
    }
}

// A budget counts only when its days lie wholly within the period. A January budget counts in a
// period of the full year, but not in one starting on January 15. With wholeYears both sorts add
// up: twelve months of 100.00 and a year's 600.00 give 1800.00.
int64_t budgetCents(const std::vector<BUDGET> &budgets, ULONG category, const Period &period, bool wholeYears) {
    int64_t sum = 0;
    for (const BUDGET &b : budgets) {
        if (b.Category != category) continue;
        if (b.Month == 0 && !wholeYears) continue;
        if (budgetFirst(b) < period.first || period.last < budgetLast(b)) continue;
        sum += amountToCents(b.Amount);
    }
    return sum;
}

Report budgetReport(const Ledger &ledger, const std::vector<BUDGET> &budgets, const BudgetOptions &options,
                    ChartData *chart) {
    const BookModel &m = ledger.model;
    const bool yearly = options.interval == Interval::Year;
    // Pointers into `budgets`, so that list must outlive this use. Budgets of categories the model
    // does not know are dropped.
    std::vector<const BUDGET *> counted;
    for (const BUDGET &b : budgets)
        if (m.categories.count(b.Category) && (yearly || b.Month != 0)) counted.push_back(&b);
    if (counted.empty())
        throw Failure(kExitData, std::string("the book has no ") + (yearly ? "" : "monthly ") +
                                     "budgets (tulva budget set CATEGORY AMOUNT makes one)");
    // front() relies on the refusal of an empty list just above. A given `from` or `to` replaces
    // its end of the range, which is why the order is checked afterwards.
    CivilDate first = budgetFirst(*counted.front()), last = budgetLast(*counted.front());
    for (const BUDGET *b : counted) first = std::min(first, budgetFirst(*b)), last = std::max(last, budgetLast(*b));
    if (options.from) first = *options.from;
    if (options.to) last = *options.to;
    if (last < first) throw Failure(kExitData, "the report's period ends before it begins");
    std::vector<Period> periods = makePeriods(yearly ? Interval::Year : Interval::Month, first, last);

    // The rows: every budgeted category and the ones above it, as a tree.
    std::set<ULONG> budgeted, rows;
    for (const BUDGET *b : counted) {
        // Touching the reported span is enough to earn a row here, whereas the amounts come from
        // budgetCents, which wants the whole budget inside one period.
        if (budgetLast(*b) < periods.front().first || periods.back().last < budgetFirst(*b)) continue;
        budgeted.insert(b->Category);
        for (ULONG c : m.categoryChain(b->Category)) rows.insert(c);
    }
    std::vector<ULONG> order(rows.begin(), rows.end());
    // Spending first, then income; each as a tree by name.
    std::sort(order.begin(), order.end(), [&](ULONG a, ULONG b) {
        // The top category's kind decides, so a subtree stays together even if a category in it
        // has another kind.
        bool ia = m.kindOf(m.categoryChain(a).front()) == CategoryKind::Income;
        bool ib = m.kindOf(m.categoryChain(b).front()) == CategoryKind::Income;
        if (ia != ib) return ib;
        // Paths are compared name by name, which puts a parent directly before its own subtree. As
        // joined text, "Food 2" would sort between "Food" and "Food:Dining", since a space comes
        // before a colon. The number settles equal paths.
        std::vector<std::string> pa = m.categoryPath(a), pb = m.categoryPath(b);
        return pa != pb ? pa < pb : a < b;
    });

    // Actual by row and period, with everything below each row.
    const std::size_t np = periods.size();
    std::map<ULONG, std::vector<int64_t>> actual, budget;
    // Each row gets a zero per period, so the sums below can index by k and a row without postings
    // shows zero.
    for (ULONG r : order) actual[r].assign(np, 0), budget[r].assign(np, 0);
    for (const Posting &p : ledger.postings) {
        if (p.kind != Posting::Category || p.category == 0) continue;
        // A date outside the periods gives an index of np or more and is skipped.
        std::size_t k = periodOf(periods, p.date);
        if (k >= np) continue;
        // A posting of -500 in Food:Dining:Lunch adds -500 to Food and to Food:Dining if both have
        // rows, even when Lunch has none.
        for (ULONG c : m.categoryChain(p.category))
            if (rows.count(c)) actual[c][k] += p.cents;
    }
    for (ULONG c : budgeted)
        for (std::size_t k = 0; k < np; ++k) {
            // `budgeted` holds a category once however many budgets it has, because this call
            // already sums them all. A parent planned at 300.00 with a child at 100.00 shows
            // 400.00.
            int64_t own = budgetCents(budgets, c, periods[k], yearly);
            for (ULONG a : m.categoryChain(c))
                if (rows.count(a)) budget[a][k] += own;
        }
    // Shown as planned: spending and income both above zero.
    for (ULONG r : order)
        if (m.kindOf(r) == CategoryKind::Expense)
            for (int64_t &v : actual[r]) v = -v;

    Report report;
    report.kind = "budget";
    report.title = std::string("Budget against actual") + (yearly ? " by year" : " by month") + ", " +
                   isoDay(periods.front().first) + " to " + isoDay(periods.back().last);
    report.headers = {"Category", "Period", "Budget", "Actual", "Difference", "%"};
    report.fields = {"category", "kind", "period", "from", "to", "budget", "actual", "difference", "percent"};
    report.periods = periods;
    // Blank when nothing is budgeted, as there is nothing to divide by; otherwise rounded to a
    // whole number, so 4550 of 20000 cents, 22.75, gives 23.
    auto percent = [](int64_t a, int64_t b) {
        if (b == 0) return Value::of("");
        return Value::count(std::llround(static_cast<double>(a) * 100.0 / static_cast<double>(b)));
    };
    // The two amount lists run parallel to `ids`. Category rows go to both the table and the
    // records, the totals to the table only.
    auto addBlock = [&](const Period &period, const std::vector<int64_t> &budgetOf,
                        const std::vector<int64_t> &actualOf, const std::vector<ULONG> &ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ULONG c = ids[i];
            std::vector<ULONG> chain = m.categoryChain(c);
            ReportRow row;
            row.depth = static_cast<int>(chain.size()) - 1;
            bool parent = std::any_of(order.begin(), order.end(), [&](ULONG o) {
                std::vector<ULONG> oc = m.categoryChain(o);
                return o != c && std::find(oc.begin(), oc.end(), c) != oc.end();
            });
            row.style = parent ? ReportRow::Subtotal : ReportRow::Plain;
            int64_t b = budgetOf[i], a = actualOf[i];
            row.cells = {Value::of(m.categoryPath(c).back()), Value::of(period.name), Value::money(b), Value::money(a),
                         Value::money(b - a), percent(a, b)};
            report.rows.push_back(row);
            report.records.push_back({Value::of(m.categoryName(c)), Value::of(kindName(m.kindOf(c))),
                                      Value::of(period.name), Value::of(isoDay(period.first)),
                                      Value::of(isoDay(period.last)), Value::money(b), Value::money(a),
                                      Value::money(b - a), percent(a, b)});
        }
        // One total per kind over the top rows.
        for (CategoryKind kind : {CategoryKind::Expense, CategoryKind::Income}) {
            // Only top rows are added, since each already includes its subtree and adding lower
            // rows would count them twice.
            int64_t b = 0, a = 0;
            bool any = false;
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (m.categoryChain(ids[i]).size() == 1 && m.kindOf(ids[i]) == kind)
                    b += budgetOf[i], a += actualOf[i], any = true;
            if (!any) continue;
            ReportRow row;
            row.style = ReportRow::Total;
            std::string name = kind == CategoryKind::Expense ? "total spending" : "total income";
            row.cells = {Value::of(name), Value::of(period.name), Value::money(b), Value::money(a),
                         Value::money(b - a), percent(a, b)};
            report.rows.push_back(row);
        }
    };
    for (std::size_t k = 0; k < np; ++k) {
        std::vector<int64_t> b, a;
        for (ULONG r : order) b.push_back(budget[r][k]), a.push_back(actual[r][k]);
        addBlock(periods[k], b, a, order);
    }
    if (np > 1) {
        // With several periods a closing block sums them per row. Its records stand beside the
        // monthly or yearly ones under the period name "total", so adding up all records would
        // count amounts twice.
        Period whole{periods.front().first, periods.back().last, "total"};
        std::vector<int64_t> b, a;
        for (ULONG r : order) {
            int64_t sb = 0, sa = 0;
            for (std::size_t k = 0; k < np; ++k) sb += budget[r][k], sa += actual[r][k];
            b.push_back(sb), a.push_back(sa);
        }
        addBlock(whole, b, a, order);
    }
    report.leftOut = "actual: what the spending and income reports count under each category and below it; "
                     "difference: budget less actual";
    if (chart) {
        // Uses `actual` after its sign was turned for expense rows, so spending is positive here
        // too.
        chart->periods = periods;
        chart->budget.assign(np, 0);
        chart->budgetActual.assign(np, 0);
        for (ULONG r : order)
            if (m.categoryChain(r).size() == 1 && m.kindOf(r) == CategoryKind::Expense)
                for (std::size_t k = 0; k < np; ++k)
                    chart->budget[k] += budget[r][k], chart->budgetActual[k] += actual[r][k];
    }
    report.warnings = ledger.warnings;
    return report;
}

}  // namespace tulvacli
