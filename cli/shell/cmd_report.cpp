// report spending, income, networth, cashflow: options in, the report
// engine's tables out.
#include <memory>

#include "commands.h"
#include "report.h"

namespace tulvacli {

namespace {

// Turns the options of four report subcommands into one finished report and writes it out. Each
// subcommand has its own options object, filled by the parser and copied into runReport when its
// callback runs. Formats other than html first try a streaming pass over the book; html, or a
// streaming call that returns nothing, goes through a loaded ledger and a resolved filter. Both
// routes share the same category, balance and output settings, so these are prepared before the
// routes part. The filter options and their help text are also offered to other commands.
struct ReportOptions {
    FilterOptions filter;
    bool monthly = false, quarterly = false, yearly = false;
    int depth = 0;
    bool flat = false, transfers = false, chart = false;
    std::optional<std::string> on, output, compare;
    std::string format = "text";
};

// The parser lets at most one of the three flags through, so the order of the tests decides
// nothing; with none set the report has no period columns.
Interval intervalOf(const ReportOptions &o) {
    return o.monthly ? Interval::Month : o.quarterly ? Interval::Quarter : o.yearly ? Interval::Year : Interval::None;
}

enum class Which { Spending, Income, Networth, Cashflow };

// Takes the options by value because the output path is rewritten below, while the callback's
// shared copy stays as parsed.
void runReport(const Context &ctx, ReportOptions opts, Which which) {
    // This check and the next come before the book is opened, so a wrong combination fails without
    // touching it.
    if (opts.chart && opts.format != "text")
        throw Failure(kExitUsage, "--chart draws in the terminal: it needs --format text");
    if (opts.format == "html" && !opts.output)
        throw Failure(kExitUsage, "--format html needs -o FILE: the page is written to a file");
    // Keeps the path as typed, since the next line replaces it with the absolute one; the output
    // options carry both. It is empty when no file was named.
    const std::string named = opts.output.value_or("");
    // Must stay ahead of the Book below: once opening it has changed directory, a relative path
    // would resolve somewhere else.
    if (opts.output) opts.output = absolutePath(*opts.output);
    Book book(ctx, Book::Mode::Read);
    Interval interval = intervalOf(opts);
    OutputOptions out;
    out.format = opts.format;
    out.file = opts.output;
    out.named = named;
    out.chart = opts.chart;
    out.colour = colourWanted();
    out.interval = interval;
    CategoryOptions c;
    // Net worth and cash flow also get Side::Income here, which has no effect, because c is passed
    // on only for spending and income.
    c.side = which == Which::Spending ? Side::Spending : Side::Income;
    c.interval = interval;
    c.depth = opts.depth;
    c.flat = opts.flat;
    c.transfers = opts.transfers;
    // The parser admits just two words, so whatever is not previous-year is previous-period.
    // Without --compare the field keeps its own default.
    if (opts.compare) c.compare = *opts.compare == "previous-year" ? Compare::PreviousYear : Compare::PreviousPeriod;
    BalanceOptions b;
    b.interval = interval;
    // A partial date counts to its end, so --on 1996 gives the balances at the close of that year.
    // Without --on the field is left as BalanceOptions sets it.
    if (opts.on) b.on = civil(periodDate(*opts.on, DateUse::PeriodEnd));
    // Each report in one pass that keeps no entry; the page's charts need the whole ledger.
    if (opts.format != "html") {
        // Stays empty when the streaming call yields no report; control then falls through to the
        // ledger route below, which must therefore handle text, csv and json as well as html.
        std::optional<Report> streamed;
        // Spending and income share one call and differ only in c.side, set above. The ledger
        // switch further down pairs the cases the same way, so a new kind of report needs a case
        // in both.
        switch (which) {
            case Which::Spending:
            case Which::Income: streamed = streamCategoryReport(book, opts.filter, c); break;
            case Which::Networth: streamed = streamNetworthReport(book, opts.filter, b); break;
            case Which::Cashflow: streamed = streamCashflowReport(book, opts.filter, interval, opts.transfers); break;
        }
        if (streamed) {
            // This route has no ledger and no resolved filter, so empty ones are passed; what is
            // written for these formats has to come from the report itself.
            writeReport(*streamed, Ledger{}, Filter{}, out);
            return;
        }
    }
    Ledger ledger = loadLedger(book);
    // Needs the loaded ledger, so it cannot move above loadLedger.
    Filter filter = resolveFilter(book, ledger, opts.filter);
    Report report;
    switch (which) {
        case Which::Spending:
        case Which::Income: report = categoryReport(ledger, filter, c); break;
        case Which::Networth: report = networthReport(ledger, filter, b); break;
        case Which::Cashflow: report = cashflowReport(ledger, filter, interval, opts.transfers); break;
    }
    writeReport(report, ledger, filter, out);
}

}  // namespace

const std::string &filterFooter() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid and callers can append it to their own text.
    static const std::string text =
        "Dates: 3/5/96, 1996-03-05, Mar 5 96, 05.03.1996 (dots: day first), yesterday; --from and --to also take "
        "a month (\"Mar 1996\"), a year (1996), a quarter (\"Q1 1996\", 1996-Q1), \"this month\", \"last month\", "
        "\"this year\" or \"last year\", which open at its first day and close at its last. Amounts in whole cents; each entry is "
        "rounded to cents once, so a column's total is the sum of its rows.";
    return text;
}

// The options are bound to the fields of f by reference, so f must live until parsing is over;
// callers here pass a field of a shared options object.
void addFilterOptions(CLI::App *cmd, FilterOptions &f, const char *toName) {
    cmd->add_option("--from", f.from, "Only entries on or after DATE (a month or year opens at its first day)")
        ->option_text("DATE");
    // Whatever name the caller picks for the option, its value lands in f.to, so the code behind
    // it needs no special case.
    cmd->add_option(toName, f.to, "Only entries on or before DATE (a month or year closes at its last day)")
        ->option_text("DATE");
    cmd->add_option("--account", f.accounts, "Only this account (Holder:Name, a prefix of each, or number); repeatable")
        ->option_text("ACCOUNT");
    cmd->add_option("--holder", f.holder, "Only the accounts of this holder")->option_text("H");
    cmd->add_option("--category", f.categories, "Only this category and those below it (A:B:C or number); repeatable")
        ->option_text("A:B:C");
    cmd->add_option("--payee", f.payee, "Only entries whose payee holds TEXT, in any letter case")->option_text("TEXT");
    cmd->add_option("--min", f.minAmount, "Only amounts of at least this size, in or out")->option_text("AMOUNT");
    cmd->add_option("--max", f.maxAmount, "Only amounts of at most this size, in or out")->option_text("AMOUNT");
}

void addReportCommands(CLI::App &app, Context &ctx) {
    CLI::App *report = app.add_subcommand("report", "Spending, income, net worth and cash flow, by period");
    // Plain "report" is refused by the parser, so no callback is needed on this level.
    report->require_subcommand(1);
    report->footer(
        "Every report takes --monthly (-M), --quarterly (-Q) or --yearly (-Y) for a column per period with a total "
        "and an average; --format text, csv, json or html (html needs -o FILE); -o FILE; and the filters --from DATE, "
        "--to DATE, --account ACCOUNT (repeatable), --holder H, --category A:B:C (repeatable, with everything below "
        "it), --payee TEXT, --min AMOUNT and --max AMOUNT. spending and income also take --depth N, --flat, "
        "--transfers, --chart and --compare [previous-period|previous-year]; cashflow takes --transfers; networth takes --on DATE. tulva report SUBCOMMAND --help describes each.");

    // Called once for each kind of report, and each call makes its own options object, so values
    // given to one subcommand never reach another. Captures by reference are fine for this lambda,
    // which is used only inside the function; the callback it registers outlives it and captures
    // differently.
    auto addCommon = [&](const char *name, const char *about, Which which) {
        auto opts = std::make_shared<ReportOptions>();
        CLI::App *cmd = report->add_subcommand(name, about);
        addFilterOptions(cmd, opts->filter);
        CLI::Option *m = cmd->add_flag("--monthly,-M", opts->monthly, "A column per calendar month");
        CLI::Option *q = cmd->add_flag("--quarterly,-Q", opts->quarterly, "A column per quarter");
        CLI::Option *y = cmd->add_flag("--yearly,-Y", opts->yearly, "A column per year");
        // Exclusion works in both directions, so three calls cover the three pairs: monthly with
        // quarterly, monthly with yearly, quarterly with yearly.
        m->excludes(q)->excludes(y);
        q->excludes(y);
        cmd->add_option("--format", opts->format,
                        "text (default), csv or json for scripts, html for a page with charts")
            ->check(CLI::IsMember({"text", "csv", "json", "html"}))
            ->option_text("FORMAT");
        cmd->add_option("-o,--output", opts->output, "Write to FILE instead of standard output (needed for html)")
            ->option_text("FILE");
        // The other reports don't know these options, so their fields keep the defaults; chart
        // stays false there and the --chart check in runReport passes.
        if (which == Which::Spending || which == Which::Income) {
            // The range starts at 1, so a depth of 0 reaches the report only when the option was
            // not given.
            cmd->add_option("--depth", opts->depth,
                            "Fold categories below level N into their parent (1: top level only)")
                ->check(CLI::Range(1, 100))
                ->option_text("N");
            cmd->add_flag("--flat", opts->flat, "Full names (Food:Groceries), one per row, without subtotals");
            cmd->add_flag("--transfers", opts->transfers, "Count transfers between accounts, as a row of their own");
            cmd->add_flag("--chart", opts->chart, "Draw a bar per row in the terminal under the table");
            // May stand alone: a bare --compare takes the default word, while leaving the option
            // out keeps the optional empty and compares nothing.
            cmd->add_option("--compare", opts->compare,
                            "Set each figure beside the period before it (previous-period, the default) or the "
                            "same period a year before (previous-year), with the change")
                ->expected(0, 1)
                ->default_str("previous-period")
                ->check(CLI::IsMember({"previous-period", "previous-year"}))
                ->option_text("[WHAT]");
        }
        // Fills the same field as for spending and income, but runReport hands it to the cash flow
        // functions as an argument of its own and not through the category options.
        if (which == Which::Cashflow)
            cmd->add_flag("--transfers", opts->transfers, "Count transfers between the book's own accounts");
        if (which == Which::Networth)
            cmd->add_option("--on", opts->on, "Balances at the end of DATE (default: the last entry's day)")
                ->option_text("DATE");
        // A copy, because the text behind filterFooter is shared by all callers and each report
        // appends its own paragraphs.
        std::string footer = filterFooter();
        if (which == Which::Spending || which == Which::Income)
            footer +=
                " Categories show as a tree with subtotals, rows by total; entries without a category and "
                "(with --transfers) transfers are rows of their own. Spending is what the expense categories "
                "add up to and income what the income categories do, so a refund lowers its category's "
                "spending (a category can show below zero); an entry without a category is income when its "
                "amount is above zero, spending otherwise. Entries of no amount make no row.";
        if (which == Which::Networth)
            footer +=
                " Assets and liabilities by the account's type; what is owed shows above zero. With a period "
                "flag, the balances at the end of each period.";
        if (which == Which::Cashflow)
            footer +=
                " Money in, money out and net per account. Transfers between the book's own accounts (unless "
                "--transfers) and opening balances are left out: they move money, they neither earn nor spend it.";
        footer +=
            " A line under the table says what was left out; a book with findings of tulva check still "
            "reports, with a warning.";
        cmd->footer(footer);
        // The pointer and the kind are captured by value because both are locals of a call that
        // has ended when the callback runs. ctx is held by reference and has to outlive the app.
        cmd->callback([&ctx, opts, which] { runReport(ctx, *opts, which); });
    };
    addCommon("spending", "Spending by category (a tree with subtotals), per period", Which::Spending);
    addCommon("income", "Income by category, per period", Which::Income);
    addCommon("networth", "Assets, liabilities and net worth on a date or at the end of each period", Which::Networth);
    addCommon("cashflow", "Money in, out and net per account and period", Which::Cashflow);
}

}  // namespace tulvacli
