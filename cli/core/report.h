// Reports: the book read once into postings (whole cents, one date each),
// filters on them, and the tables of spending, income, net worth and cash
// flow with what each left out. The commands only parse options and print
// what these give back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "book_model.h"
#include "common.h"

namespace tulvacli {

inline constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

// ---- The book as postings ------------------------------------------------------

// One amount of the book with one date: an entry, a split line of one, the
// rest of an entry its lines do not cover, or the part of an account balance
// that no entry explains. Categories and transfers follow the journal
// export, so that a peer reading the export adds up the same figures.
struct Posting {
    // Opening: an uncategorised entry that opens an account's balance, which
    // the journal export books against equity, not income.
    enum Kind : unsigned char { Category, Transfer, Adjustment, Opening };
    CivilDate date;
    Kind kind = Category;
    std::size_t account = 0;       // into BookModel::accounts
    std::size_t entry = kNoEntry;  // into BookModel::entries; none for an adjustment
    ULONG category = 0;            // 0: uncategorised, or a number the book does not hold
    int64_t cents = 0;
};

struct Ledger {
    BookModel model;
    std::vector<Posting> postings;      // account by account, each in the engine's order
    std::vector<CivilDate> entryDate;   // by entry: the stored date, or where the book sorts it
    std::vector<int64_t> balanceCents;  // by entry: its stored running balance
    std::vector<CivilDate> lastDate;    // by account: where an unexplained balance is dated
    bool anyEntry = false;
    CivilDate firstDate, finalDate;  // of every entry, when there is one
    // Things a person should know before trusting a total; each names `tulva check`.
    std::vector<std::string> warnings;
};

// Reads every account, entry, category and split line once, and asks the
// library's check for findings that bear on sums and dates.
Ledger loadLedger(const Book &book);

// ---- Filters -------------------------------------------------------------------

// A bound of a period as parseDate reads it (DateUse::PeriodStart or
// PeriodEnd), and a year alone ("2024"), which opens at its first day and
// closes at its last.
Date periodDate(std::string_view text, DateUse use);
CivilDate civil(const Date &d);

// What a person typed.
struct FilterOptions {
    std::optional<std::string> from, to, holder, payee, minAmount, maxAmount;
    std::vector<std::string> accounts, categories;
};

// The same, resolved against the book.
struct Filter {
    std::optional<CivilDate> from, to;
    std::vector<bool> account;        // by account: chosen by --account and --holder
    std::vector<ULONG> categories;    // the categories asked for and everything below them; empty: all
    std::string payee;                // lower case; empty: every payee
    std::optional<int64_t> min, max;  // bounds on the size of an amount, in cents
};

// Throws Failure naming what does not resolve (an account, holder, category,
// date or amount) or a range that ends before it starts.
Filter resolveFilter(const Book &book, const Ledger &ledger, const FilterOptions &options);

// The holder a person means: exact, or else the one holder it names without
// regard to letter case or as a prefix. Throws Failure.
std::string resolveHolder(const std::vector<ACCOUNT> &accounts, const std::string &text);

// Why a posting is not counted; None when it is.
enum class Reason {
    None, Account, Before, After, Category, Payee, Amount, Transfer, OwnTransfer, OtherSide, Opening, Unexplained, Count
};

// The filters in words for a title ("category Food; account Ann:Checking;
// payee "corner""), each amount as `amount` writes it; empty with no filter
// but the dates. `accountsOnly`: for balances, which only the choice of
// accounts changes.
std::string filterWords(const Ledger &ledger, const Filter &filter, bool accountsOnly,
                        const std::function<std::string(int64_t)> &amount);

// The reason a filter gives for leaving a posting out, before what a
// report itself leaves out; None when the filter keeps it.
Reason filtered(const Ledger &ledger, const Filter &f, const Posting &p);

// Counts and sums what a report left out, by reason, and says it in one line.
class LeftOut {
public:
    void add(Reason why, const Posting &p);
    // Entries counted elsewhere, for a reader that decides some reasons only at its end.
    void addCounted(Reason why, std::size_t entries, int64_t cents);
    // "left out: 3 entries before 1996-03-01 (-120.00), 2 transfers (-300.00)"
    // or "left out: nothing".
    std::string line(const Filter &filter, const std::string &otherSide) const;

private:
    struct Tally {
        std::size_t count = 0;
        int64_t cents = 0;
        std::size_t lastEntry = kNoEntry;
    };
    Tally tallies_[static_cast<int>(Reason::Count)];
};

// ---- Periods ---------------------------------------------------------------------

enum class Interval { None, Month, Quarter, Year };

struct Period {
    CivilDate first, last;
    std::string name;  // "1996-03", "1996-Q1", "1996"; for one column "total"
};

// Calendar periods covering [first, last]; one period from first to last for None.
std::vector<Period> makePeriods(Interval interval, CivilDate first, CivilDate last);
// The period holding a date; periods.size() when none does.
std::size_t periodOf(const std::vector<Period> &periods, CivilDate d);
std::string isoDay(CivilDate d);  // YYYY-MM-DD

// ---- Reports -----------------------------------------------------------------------

// A value of a report: a text, whole cents or a count.
struct Value {
    enum Kind { Text, Cents, Count } kind = Text;
    std::string text;
    int64_t number = 0;
    static Value of(std::string t) { return {Text, std::move(t), 0}; }
    static Value money(int64_t c) { return {Cents, {}, c}; }
    static Value count(int64_t n) { return {Count, {}, n}; }
};

// What people read: rows of the table, with subtotal and total rows marked.
struct ReportRow {
    enum Style { Plain, Subtotal, Total } style = Plain;
    int depth = 0;  // indent of the first cell
    std::vector<Value> cells;
};

struct Report {
    std::string kind;   // spending, income, networth, cashflow, register
    std::string title;  // "Spending by category, 1996-03-01 to 1996-03-31"
    std::vector<std::string> headers;
    std::vector<ReportRow> rows;
    // What scripts read: one record per category (or account) and period,
    // under stable field names.
    std::vector<std::string> fields;
    std::vector<std::vector<Value>> records;
    std::string leftOut;
    std::vector<std::string> warnings;
    std::vector<Period> periods;
    // The filters in words, for a report made without a ledger to name them
    // from (a streamed one); empty: writeReport names them.
    std::string filtersNamed;
    // For the terminal chart: a label and a total per bar.
    std::vector<std::pair<std::string, int64_t>> bars;
};

enum class Side { Spending, Income };

// What each figure is set beside: the period just before it (for one
// column, a span as long just before it), or the same period a year before.
enum class Compare { None, PreviousPeriod, PreviousYear };

// The periods that `periods` are compared with, one for each.
std::vector<Period> comparedPeriods(const std::vector<Period> &periods, Interval interval, Compare compare);

struct CategoryOptions {
    Side side = Side::Spending;
    Interval interval = Interval::None;
    int depth = 0;  // 0: every level
    bool flat = false;
    bool transfers = false;
    // Each period's figure is followed by the compared period's and the
    // change from it; the records gain "previous" and "change".
    Compare compare = Compare::None;
};
Report categoryReport(const Ledger &ledger, const Filter &filter, const CategoryOptions &options);
// The same report read in one pass over the book, each account's entries
// tallied as they are read and none kept: its memory follows the categories
// and months, not the entries. Nothing when it needs the whole ledger (a
// comparison with earlier periods); then loadLedger and categoryReport.
// Throws as loadLedger and resolveFilter do.
std::optional<Report> streamCategoryReport(const Book &book, const FilterOptions &filter,
                                           const CategoryOptions &options);

struct BalanceOptions {
    Interval interval = Interval::None;
    std::optional<CivilDate> on;
};
// Assets and liabilities by the account's type, as the journal export names them.
Report networthReport(const Ledger &ledger, const Filter &filter, const BalanceOptions &options);

// The same report read in one pass over the book, as streamCategoryReport
// reads it: its memory follows the accounts and months, not the entries.
Report streamNetworthReport(const Book &book, const FilterOptions &filter, const BalanceOptions &options);

// Transfers between the book's own accounts and opening balances are left
// out, the transfers unless `transfers`: they move money, they do not earn
// or spend it.
Report cashflowReport(const Ledger &ledger, const Filter &filter, Interval interval, bool transfers = false);

// The same in one pass, as streamNetworthReport (a transfer is kept till the
// end of the pass, to be told from one whose other side is gone).
Report streamCashflowReport(const Book &book, const FilterOptions &filter, Interval interval, bool transfers = false);

// An account's balance at the end of a day, from the stored running balances.
int64_t balanceOn(const Ledger &ledger, std::size_t account, CivilDate day);

// Entries of several accounts in date order (each account's own order kept,
// both sides of a transfer together) with a running total of what is listed.
Report registerReport(const Ledger &ledger, const Filter &filter);

// ---- Charts for the page -------------------------------------------------------------

// Per period of one interval (a month when the report has one column):
// spending by top-level category, income, spending (each by the
// categories' kinds), and net worth at the period's end, over the same filter.
struct ChartData {
    std::vector<Period> periods;
    std::vector<std::string> categories;           // top-level, largest first
    std::vector<std::vector<int64_t>> spending;    // [category][period]
    std::vector<int64_t> income, spent, networth;  // [period]
    // The budget report's: budgeted and actual spending.
    std::vector<int64_t> budget, budgetActual;  // [period]
};
// `span` is the report's, when it has periods; else the filter's dates or the book's.
ChartData chartData(const Ledger &ledger, const Filter &filter, Interval interval,
                    std::optional<std::pair<CivilDate, CivilDate>> span = std::nullopt);

// ---- Output --------------------------------------------------------------------------

struct OutputOptions {
    std::string format = "text";      // text, csv, json, html
    std::optional<std::string> file;  // -o, made absolute before the book is opened
    std::string named;                // FILE as it was typed, for the message
    bool chart = false;
    bool colour = false;                 // only for text on a terminal without NO_COLOR
    Interval interval = Interval::None;  // of the page's charts; None: by month
};

// Whether colour is wanted: standard output is a terminal and NO_COLOR unset.
bool colourWanted();

// Writes the report as asked; the page needs the ledger for its charts.
// Throws Failure when the file cannot be written or a format is unknown.
void writeReport(const Report &report, const Ledger &ledger, const Filter &filter, const OutputOptions &options);

// Writes a report of plain rows (the register) as its rows come, so that no
// row is kept: the bytes writeReport gives for the same report in text, csv
// or json. Text lines its columns up, so it needs every row twice: each to
// measure(), then startRows(), then each to row(); the other formats only
// row(). finish() ends it and tells the warnings on standard error.
class RowWriter {
public:
    // Throws Failure for a format other than text, csv and json.
    RowWriter(const Report &head, std::string format, bool colour, std::FILE *to);
    bool measures() const { return format_ == "text"; }
    void measure(const std::vector<Value> &cells);
    void startRows();
    void row(const std::vector<Value> &cells);
    void finish(const std::string &leftOut);

private:
    void put(const std::string &text);
    const Report &head_;
    std::string format_;
    bool colour_;
    std::FILE *to_;
    std::vector<std::size_t> widths_;
    std::vector<bool> right_;
    std::size_t rows_ = 0;
};

// The register written as it is read, in `format` (text, csv or json) to
// `to`; the same bytes as writeReport of registerReport, without keeping a row.
void writeRegister(const Ledger &ledger, const Filter &filter, const std::string &format, bool colour,
                   std::FILE *to);

// The same, read in one pass that keeps no record: each entry's figures and
// texts are kept small, the order is made across the accounts, and the
// rows are written. False, with nothing written, when the register needs the
// whole ledger (a stored date that is no calendar date, a transfer whose
// sides do not pair, accounts that order a day's entries differently); then
// loadLedger and writeRegister. Throws as loadLedger and resolveFilter do.
bool streamRegister(const Book &book, const FilterOptions &filter, const std::string &format, bool colour,
                    std::FILE *to);

std::string reportText(const Report &report, bool colour, bool chart);
std::string reportCsv(const Report &report);
std::string reportJson(const Report &report);
std::string reportHtml(const Report &report, const ChartData &charts);
// The page with charts of each side by category and its title naming the filters.
std::string reportHtml(const Report &report, const Ledger &ledger, const Filter &filter, Interval interval,
                       const ChartData &charts);

// The page's parts, for a front end that sets them in a page of its own:
// the title (HTML), the style sheet the charts and the table need, and the
// body (heading, warnings, charts, table, what was left out).
struct ReportPageParts {
    std::string title, style, body;
};
ReportPageParts reportPageParts(const Report &report, const Ledger &ledger, const Filter &filter, Interval interval,
                                const ChartData &charts);
// The chart of net worth at the end of each of the charts' periods, as the
// page draws it.
std::string networthFigure(const ChartData &charts);
// The style sheet of the page's charts and table.
const char *reportPageStyle();

}  // namespace tulvacli
