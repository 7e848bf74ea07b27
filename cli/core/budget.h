// Budgets: what a person plans to spend or receive per category, stored as
// the engine's BUDGET records (one per category and month, or per category
// and year with Month 0), and the report of budget against actual.
//
// An amount is what is planned, above zero for an expense and an income
// category alike; the category's kind says which way it goes. A month's
// budget counts in its month and in its year; a year's budget (Month 0)
// only in the yearly report, since it says nothing of any one month.
#pragma once

#include <optional>
#include <vector>

#include "common.h"
#include "report.h"

namespace tulvacli {

// Every stored budget, by category, year and month.
std::vector<BUDGET> loadBudgets(const Book &book);

enum class BudgetSpan { Monthly, Yearly };

// Sets the budget of a category to `cents` for each month (or year) from
// `from` to `to`, within `group`: a month that has a budget already gets it
// changed (any second one of the same month is removed), the others get a
// new one. Says each change.
void setBudget(Group &group, const std::vector<BUDGET> &stored, const CATEGORY &category,
               const std::string &categoryName, BudgetSpan span, int64_t cents, CivilDate from, CivilDate to);

// The budget of one category in one period: its month budgets within the
// period, and for a whole year its year budgets too.
int64_t budgetCents(const std::vector<BUDGET> &budgets, ULONG category, const Period &period, bool wholeYears);

struct BudgetOptions {
    Interval interval = Interval::Month;  // Month or Year
    std::optional<CivilDate> from, to;    // default: the months the budgets cover
};

// Budget, actual, difference (budget less actual: what is left) and the
// percent of the budget reached, per category and period, over the
// category tree: each category that has a budget, or one below it, with
// its figures including everything below it. Actual is what the report
// spending (or income) counts for the category. `chart` receives, per
// period, the budgeted and the actual spending of the top-level expense rows.
Report budgetReport(const Ledger &ledger, const std::vector<BUDGET> &budgets, const BudgetOptions &options,
                    ChartData *chart = nullptr);

}  // namespace tulvacli
