// budget set, budget list, report budget.
#include <filesystem>
#include <memory>

#include "budget.h"
#include "commands.h"

namespace tulvacli {
namespace {

// Sets budgets for a category over a span of months or years, lists them, and reports them against
// what was actually spent or received. Setting works out category, amount and dates first and then
// changes the book through a Group; listing and reporting open it for reading only. The report
// takes one of two ways out: text, csv and json go through writeReport, while html is built as a
// page with charts and replaces a file. addBudgetCommands hangs the report below a report command
// that must exist by then.
struct BudgetSetOptions {
    std::string category, amount;
    bool monthly = false, yearly = false;
    std::optional<std::string> from, to;
};

void runBudgetSet(const Context &ctx, const BudgetSetOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    CATEGORY category = resolveCategory(book, opts.category);
    int64_t cents = parseCents(opts.amount, "budget amount");
    // Zero is accepted; only an amount below zero is refused.
    if (cents < 0)
        throw Failure(kExitData, "budget amount '" + opts.amount +
                                     "' is below zero; a budget is what is planned, above zero for spending and "
                                     "income alike");
    // Without dates: this year, from its first month or its first day.
    CivilDate now = today();
    // With neither date on a day in 2025, the span is 2025-01-01 to 2025-12-31. With only --from
    // 2024-03 it is 2024-03-01 to 2024-12-31, because the end takes its year from the start and
    // not from today.
    CivilDate from = opts.from ? civil(periodDate(*opts.from, DateUse::PeriodStart)) : CivilDate{now.year, 1, 1};
    CivilDate to = opts.to ? civil(periodDate(*opts.to, DateUse::PeriodEnd)) : CivilDate{from.year, 12, 31};
    // This also stops a lone --to in an earlier year: in 2025, --to 2024-06 ends the span on
    // 2024-06-30 while it still starts on 2025-01-01.
    if (to < from) throw Failure(kExitData, "--to is before --from");
    std::vector<BUDGET> stored = loadBudgets(book);
    std::string name = CategoryNames(book)(category.Record_Number);
    Group group(book);
    // Only yearly is looked at; without it the span is monthly, whether or not --monthly was
    // given.
    setBudget(group, stored, category, name, opts.yearly ? BudgetSpan::Yearly : BudgetSpan::Monthly, cents, from, to);
    group.commit("the budget of " + name);
}

struct BudgetListOptions {
    std::optional<std::string> category;
};

void runBudgetList(const Context &ctx, const BudgetListOptions &opts) {
    Book book(ctx, Book::Mode::Read);
    std::vector<BUDGET> budgets = loadBudgets(book);
    std::optional<ULONG> only;
    // The filter goes by record number, so it keeps the budgets of this category alone and not
    // those of categories below it.
    if (opts.category) only = resolveCategory(book, *opts.category).Record_Number;
    CategoryNames names(book);
    using A = Table::Align;
    Table table({"#", "Category", "Period", "Amount"}, {A::Right, A::Left, A::Left, A::Right});
    for (const BUDGET &b : budgets) {
        if (only && b.Category != *only) continue;
        char period[16];
        // A Month of zero marks a budget for the whole year and prints as 2025; month 3 prints as
        // 2025-03. The year-only format leaves the last argument unread, which printf allows.
        std::snprintf(period, sizeof period, b.Month ? "%04d-%02d" : "%04d", b.Year, b.Month);
        table.add({std::to_string(b.Record_Number), names(b.Category), period, formatAmount(b.Amount)});
    }
    // The table is empty when the book has no budgets and also when the filter matched none, so
    // the message tells the two apart.
    if (table.empty()) {
        std::printf("no budgets%s\n", only ? " for that category" : "");
        return;
    }
    table.print();
}

struct BudgetReportOptions {
    bool monthly = false, yearly = false;
    std::optional<std::string> from, to, output;
    std::string format = "text";
};

// Takes its options by value because the output path is rewritten below.
void runBudgetReport(const Context &ctx, BudgetReportOptions opts) {
    // Checked before the book is opened; the html branch further down dereferences opts.output
    // without asking again.
    if (opts.format == "html" && !opts.output)
        throw Failure(kExitUsage, "--format html needs -o FILE: the page is written to a file");
    // Opening the book changes into its directory; FILE is where it was named.
    if (opts.output) {
        // The error_code form does not throw on a file system error; if the path cannot be made
        // absolute, it stays as typed.
        std::error_code ec;
        std::filesystem::path p = std::filesystem::absolute(*opts.output, ec);
        if (!ec) opts.output = p.string();
    }
    Book book(ctx, Book::Mode::Read);
    Ledger ledger = loadLedger(book);
    std::vector<BUDGET> budgets = loadBudgets(book);
    BudgetOptions options;
    options.interval = opts.yearly ? Interval::Year : Interval::Month;
    // A date that was not given stays unset in options, which leaves that end of the range to
    // budgetReport.
    if (opts.from) options.from = civil(periodDate(*opts.from, DateUse::PeriodStart));
    if (opts.to) options.to = civil(periodDate(*opts.to, DateUse::PeriodEnd));
    // budgetReport fills this beside the report; only the html branch uses it.
    ChartData charts;
    Report report = budgetReport(ledger, budgets, options, &charts);
    if (opts.format != "html") {
        OutputOptions out;
        out.format = opts.format;
        out.file = opts.output;
        out.colour = colourWanted();
        writeReport(report, ledger, Filter{}, out);
        return;
    }
    // The page's charts of spending and income cover the report's periods.
    Filter filter;
    // One true per account, so the charts take in all accounts.
    filter.account.assign(ledger.model.accounts.size(), true);
    // The range runs from the first period's first day to the last period's last day, such as
    // 2025-01-01 to 2025-03-31 for three monthly periods. front() and back() need at least one
    // period in the report.
    ChartData page = chartData(ledger, filter, options.interval,
                               std::make_pair(report.periods.front().first, report.periods.back().last));
    // The budget series come from budgetReport, not from chartData. Their periods are copied with
    // them so that values and labels stay in step.
    page.budget = charts.budget;
    page.budgetActual = charts.budgetActual;
    page.periods = charts.periods;
    // The page is complete before replaceFile is entered, so a failure while building it does not
    // touch the existing file.
    replaceFile(*opts.output, reportHtml(report, ledger, filter, options.interval, page), bookFileMode());
    // This branch does not pass through writeReport, so it prints the report's warnings itself.
    for (const std::string &w : report.warnings) std::fprintf(stderr, "tulva: warning: %s\n", shown(w).c_str());
    std::printf("wrote %s\n", shown(*opts.output).c_str());
}

}  // namespace

void addBudgetCommands(CLI::App &app, Context &ctx) {
    CLI::App *budget = app.add_subcommand("budget", "Plan what to spend or receive per category: set, list");
    budget->require_subcommand(1);

    auto setOpts = std::make_shared<BudgetSetOptions>();
    CLI::App *set = budget->add_subcommand("set", "Set a category's budget for each month (or year) of a period");
    set->add_option("CATEGORY", setOpts->category, "Category by full name (Food:Groceries) or number")->required();
    set->add_option("AMOUNT", setOpts->amount, "What is planned per month (or year), above zero")->required();
    CLI::Option *m = set->add_flag("--monthly,-M", setOpts->monthly, "A budget for each month (the default)");
    set->add_flag("--yearly,-Y", setOpts->yearly, "A budget for each whole year")->excludes(m);
    set->add_option("--from", setOpts->from, "First month or year (default: January of this year)")
        ->option_text("DATE");
    set->add_option("--to", setOpts->to, "Last month or year (default: the end of --from's year)")->option_text("DATE");
    set->footer("Amounts are what is planned, above zero for expense and income categories alike. Setting a month "
                "(or year) that has a budget changes it. Dates may name a month (2025-03, Mar 2025) or a year (2025).");
    set->callback([&ctx, setOpts] { runBudgetSet(ctx, *setOpts); });

    auto listOpts = std::make_shared<BudgetListOptions>();
    CLI::App *list = budget->add_subcommand("list", "List the budgets by category, year and month");
    list->add_option("--category", listOpts->category, "Only this category's budgets")->option_text("A:B:C");
    list->callback([&ctx, listOpts] { runBudgetList(ctx, *listOpts); });

    // get_subcommand throws if there is no report command yet, so the function that adds it must
    // be called before this one.
    CLI::App *report = app.get_subcommand("report");
    auto reportOpts = std::make_shared<BudgetReportOptions>();
    CLI::App *cmd = report->add_subcommand(
        "budget", "Budget, actual, difference and percent per category and month (or year), with subtotals");
    CLI::Option *rm = cmd->add_flag("--monthly,-M", reportOpts->monthly, "A block per calendar month (the default)");
    cmd->add_flag("--yearly,-Y", reportOpts->yearly, "A block per year")->excludes(rm);
    cmd->add_option("--from", reportOpts->from, "First day (default: the first month with a budget)")
        ->option_text("DATE");
    cmd->add_option("--to", reportOpts->to, "Last day (default: the last month with a budget)")->option_text("DATE");
    // Other formats are refused while parsing, so runBudgetReport can hand whatever is not html to
    // writeReport.
    cmd->add_option("--format", reportOpts->format, "text (default), csv or json for scripts, html for a page")
        ->check(CLI::IsMember({"text", "csv", "json", "html"}))
        ->option_text("FORMAT");
    cmd->add_option("-o,--output", reportOpts->output, "Write to FILE instead of standard output (needed for html)")
        ->option_text("FILE");
    cmd->footer("Each category with a budget, and the categories above it as subtotals, with everything below "
                "it counted; actual is what the spending (or income) report counts there. Difference is budget "
                "less actual (what is left; below zero when over), % the part of the budget reached. A month's "
                "budget counts in its month and its year, a year's budget only in --yearly. The page draws "
                "budgeted against actual spending per period.");
    cmd->callback([&ctx, reportOpts] { runBudgetReport(ctx, *reportOpts); });
}

}  // namespace tulvacli
