// The whole book in memory, read through the C interface, and what every
// exchange format shares: dates, amounts, texts, the order in which entries
// of several accounts can be written so that each account's own order holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common.h"
#include "tulva.h"

namespace tulvacli {

// ---- Dates ----------------------------------------------------------------

struct CivilDate {
    int year = 0, month = 0, day = 0;
    bool operator==(const CivilDate &) const = default;
    auto operator<=>(const CivilDate &) const = default;
};

// A real Gregorian date in the years the engine's date text accepts.
bool isCalendarDate(int year, int month, int day);
// The stored form MM-DD-YYYY of a calendar date; false for anything else
// (books written before dates were checked may hold texts as typed).
bool parseStoredDate(std::string_view text, CivilDate &out);
std::string storedDate(CivilDate d);  // MM-DD-YYYY
std::string isoDate(CivilDate d);     // YYYY-MM-DD
std::string qifDate(CivilDate d);     // MM/DD/YYYY
CivilDate nextDay(CivilDate d);
CivilDate today();

enum class DateOrder { MDY, DMY, YMD };

// A date as files write it: numbers with any separators (the apostrophe
// some programs put before the year among them), two-digit years (below 80
// taken as 20xx, else 19xx), a four-digit first number read as the year,
// YYYYMMDD, or a month name with day and year. `why` says what is wrong when it returns false.
bool parseFileDate(std::string_view text, DateOrder order, CivilDate &out, std::string &why);

// ---- Amounts --------------------------------------------------------------

// (Whole cents: amountToCents and centsToAmount of common.h.)
// Two decimals when the value is whole cents, otherwise as many as it takes
// (up to six), so that a peer adding the amounts meets the stored balances.
std::string exactAmount(double amount);
std::string formatCents(int64_t cents);
// The decimal mark ('.' or ',') that a file's amounts show: the later
// separator of an amount that has both, or a lone one before one or two
// digits, by majority; 0 when no amount shows it.
char decimalMarkOf(const std::vector<std::string> &amounts);
// An amount as banks and other programs write it: sign, trailing minus or
// parentheses, a currency sign around it, the other separator grouping
// thousands. With no mark known (0), a lone separator before three digits
// is refused as ambiguous. Fractions of a cent are refused.
bool parseFileAmount(std::string_view text, char decimalMark, int64_t &cents, std::string &why);

// ---- Texts ----------------------------------------------------------------

// Valid UTF-8 as it is; any other text read as Latin-1.
std::string toUtf8(std::string_view bytes);
std::string trimmed(std::string_view s);
// Cuts a text to at most `max` bytes without splitting a UTF-8 character.
std::string cutToField(std::string_view s, std::size_t max);

// ---- The book ---------------------------------------------------------------

struct BookAccount {
    ACCOUNT rec{};
    std::string holder, name, number;
    std::vector<std::size_t> entries;  // into BookModel::entries, in the engine's order
};

struct BookEntry {
    ACC_INFO rec{};
    std::size_t account = 0;  // into BookModel::accounts
    std::size_t seq = 0;      // place in its account's order
};

// ---- Category kinds ----------------------------------------------------------

// Every category is an expense or an income category, whatever the sign of
// one entry: a refund in an expense category lowers the spending, a
// clawback in an income category lowers the income. The kind is kept in the
// record's Cat_Type, which the engine only orders its type-and-name index
// by: 'E' (69) for an expense category, 'I' (73) for an income one. Letters
// rather than 1 and 2, because books written by other programs hold small
// type numbers of their own meaning. 0, what this program wrote before
// categories had kinds, and every other value mean "not recorded": such a
// category has its parent's kind, and at the top the kind its name says
// (Income, Expenses) or else the sign of what it and everything below it
// add up to in the book (income above zero, expense otherwise).
enum class CategoryKind : unsigned char { Expense, Income };
inline constexpr ULONG kCatTypeExpense = 'E', kCatTypeIncome = 'I';

std::optional<CategoryKind> recordedKind(ULONG catType);
ULONG catTypeOf(CategoryKind kind);
const char *kindName(CategoryKind kind);  // "expense", "income"
// The kind a top-level name says: Income, Expenses (any letter case).
std::optional<CategoryKind> kindNamed(std::string_view name);

// The kind a category made now gets when nobody said one (add-category
// without --income or --expense, a category an import makes): its parent's
// kind when the parent has one, else at the top the kind its name says
// (Income, Expenses), else income when the first amount booked to it is
// above zero and expense otherwise (0 when there is no amount yet).
CategoryKind kindForNewCategory(std::optional<CategoryKind> parentKind, std::string_view name, int64_t firstCents);

struct BookCategory {
    CATEGORY rec{};
    std::string name;  // without trailing blanks
    CategoryKind kind = CategoryKind::Expense;  // recorded, or as the book infers it
    bool inferred = false;                      // the record holds no kind
    // Left by a rename or a merge; in the model only when an entry or a
    // split line still names it (another program wrote it there).
    bool hidden = false;
};

struct BookModel {
    std::vector<BookAccount> accounts;  // by holder, then name
    std::vector<BookEntry> entries;
    std::map<ULONG, BookCategory> categories;
    std::map<ULONG, std::vector<SPLIT_INFO>> splits;  // by the entry's record number
    std::unordered_map<ULONG, std::size_t> entryByNumber;
    std::unordered_map<ULONG, std::size_t> accountByNumber;
    bool splitsRead = false;
    long splitsResult = TULVA_OK;  // the engine's code when they could not be read

    // Names from the top down; empty when the category is unknown. A chain of
    // parents that leads back to itself ends where it repeats.
    std::vector<std::string> categoryPath(ULONG number) const;
    // The numbers of the same walk, from the top down.
    std::vector<ULONG> categoryChain(ULONG number) const;
    // The category's kind; expense for a number the book does not hold.
    CategoryKind kindOf(ULONG number) const;
    std::string categoryName(ULONG number) const;  // joined with ':'
    std::string accountLabel(std::size_t account) const;  // Holder:Name
};

// Reads every account with its entries, every category reachable from the
// top or named by an entry, and (with `withSplits`) every split line; gives
// each category its kind (inferred from the entries and, when read, the
// split lines where the record holds none). Throws
// Failure when the engine reports an error.
BookModel loadBookModel(const Book &book, bool withSplits);

// Throws Failure, naming each entry, split line and account, when the book
// holds an amount, a balance or a limit that is no number or lies beyond
// kAmountLimit either way: its cents cannot be counted, and no figure made
// of them would be true. `what` is what is refused ("report", "export").
void refuseUncountableAmounts(const BookModel &book, const std::string &what);

// The split lines of the entries (stored under each entry's record number),
// in the order stored. Returns the engine's code, with `out` empty, when it
// cannot read them; TULVA_OK otherwise.
long readSplitLines(const std::vector<BookEntry> &entries, std::map<ULONG, std::vector<SPLIT_INFO>> &out);

// ---- Writing entries of many accounts in one sequence ------------------------

// Orders nodes so that, for every chain (one account's entries), the nodes of
// the chain come in chain order; among the nodes free to go next the least by
// `before` goes first. A node may stand in two chains (a transfer). When no
// node is free (two chains disagree), `stuck` receives the chain heads and
// returns the node to place anyway.
std::vector<std::size_t> chainOrder(std::size_t nodeCount, const std::vector<std::vector<std::size_t>> &chains,
                                    const std::function<bool(std::size_t, std::size_t)> &before,
                                    const std::function<std::size_t(const std::vector<std::size_t> &)> &stuck);

}  // namespace tulvacli
