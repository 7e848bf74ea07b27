// What the subcommands share: opening the book, finding accounts, entries
// and categories by what a person types, reading dates and amounts, and
// printing aligned tables. Everything that can fail throws Failure with a
// message that names the input or the file and the cause.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "failure.h"
#include "tulva.h"

namespace tulvacli {

// Where the book is: what every command, and every front end, names first.
struct Context {
    std::string dir = ".";  // -C DIR; the book is DIR/KORVEL
};

// ---- the book -------------------------------------------------------------

// An open connection to the book below Context::dir; disconnects when it
// goes. The engine works relative to the current directory, so opening
// changes into DIR first. One Book at a time: the engine's state is
// process-wide. The engine alone opens the book's files: a Read or Change
// connection is to an existing book only, on which no read makes a file.
class Book {
public:
    enum class Mode {
        Read,    // the book must exist; connected read-only, nothing is created
        Change,  // the book must exist and be writable here
        Create,  // there must be no book yet; the engine creates it
    };
    Book(const Context &ctx, Mode mode);
    Book(const Book &) = delete;
    Book &operator=(const Book &) = delete;
    ~Book();

    // "DIR/KORVEL", for messages.
    const std::string &where() const { return where_; }

private:
    std::string where_;
};

// The changes of one command as one unit of the book: every engine call
// from the group's making to commit() is stored together, or nothing is.
// A group that goes without a commit (a Failure thrown on the way) stores
// nothing. What the command has to say about its changes waits for the
// commit, so that nothing is reported stored that is not.
class Group {
public:
    explicit Group(Book &book);
    Group(const Group &) = delete;
    Group &operator=(const Group &) = delete;
    ~Group();

    // A line for standard output, printed (as shown() shows it) once the
    // changes are stored.
    void say(std::string line);
    // Stores the changes and prints what was said. Throws Failure naming
    // `what` (what the command stores) when they cannot be stored; the
    // book is then as it was.
    void commit(const std::string &what);

private:
    Book &book_;
    bool open_ = false;
    std::vector<std::string> said_;
};

// The mode for a file made from the open book (an export, a report): the
// permission bits of its data file, so that a private book does not leak
// through what is made of it; 0600 when they cannot be read. The book is
// in the current directory while it is open.
mode_t bookFileMode();

// Words for an engine result code, the library's own with the number:
// "access denied (5)".
std::string describeCode(long rc);

// Throws Failure(kExitData, "<what>: <cause>") unless rc is TULVA_OK. An
// access denial is explained as a book that cannot be changed.
void check(long rc, const std::string &what);

// ---- texts ----------------------------------------------------------------

// Copies `value` into a fixed text field of a record. Refuses (Failure,
// naming `what` and the value) a text longer than the field holds or one
// with control characters; nothing is cut short silently.
void setText(char *field, std::size_t size, std::string_view value, std::string_view what);
template <std::size_t N>
void setText(char (&field)[N], std::string_view value, std::string_view what) {
    setText(field, N, value, what);
}

// A text field as a string, up to its terminator or the end of the field.
template <std::size_t N>
std::string textOf(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}

// Lower-cases ASCII letters.
std::string lowered(std::string_view text);

// A text as it may reach a person's terminal: control characters (C0, DEL
// and the C1 range in UTF-8) are shown as escapes ("\x1b", "\u009b"), so a
// stored or typed text cannot move the cursor, clear the screen or retitle
// the window. Everything else is kept as it is.
std::string shown(std::string_view text);

// ---- dates ----------------------------------------------------------------

// What a date is for: an entry needs a day; the bounds of a period may name
// only a month or a year, which then opens at its first day or closes at its
// last.
enum class DateUse { Entry, PeriodStart, PeriodEnd };

struct Date {
    std::string stored;  // MM-DD-YYYY, the engine's form
    int year = 0, month = 0, day = 0;
    std::string iso() const;  // YYYY-MM-DD
    long dayNumber() const;   // the engine's sort key
};

// Reads a date the way the engine's date text does (3/5/96, 1996-03-05,
// Mar 5 96, yesterday, next friday; relative forms count from today).
// Throws Failure naming the text when the engine does not understand it,
// when the result is no calendar date, or, for an entry, when it names no
// day.
// A dotted date is day first, as people write it with dots: 05.03.2025 and
// 5.3. are the 5th of March, 13.03.2025 the 13th; a year first (2025.03.05)
// stays year, month, day.
Date parseDate(std::string_view text, DateUse use = DateUse::Entry);

// A bound of a period (DateUse::PeriodStart or PeriodEnd): what parseDate
// reads, or a year alone ("2025"), a quarter ("Q1 2025", "2025-Q1"), or
// "this month", "last month", "this year", "last year" counted from
// `today`; each opens at its first day and closes at its last, so the same
// text as both bounds is the whole period.
Date periodBound(std::string_view text, DateUse use, const Date &today);
// The same, counted from the clock's today.
Date periodBound(std::string_view text, DateUse use);

// A stored date (MM-DD-YYYY) as YYYY-MM-DD; any other stored text as it is.
std::string isoDate(const char *stored);

// ---- amounts --------------------------------------------------------------

// Reads an amount as people type it: an optional sign, digits, and at most
// two decimals after a dot ("-12.50", "3", "+0.5"). A comma is refused with
// a hint to use a dot; more than two decimals, or anything else, is refused.
// Returns whole cents.
long long parseCents(std::string_view text, std::string_view what = "amount");
double centsToAmount(long long cents);
// The largest size of an amount the programs count in whole cents.
inline constexpr double kAmountLimit = 1e13;
// The engine's double rounded to whole cents. An amount that is no number
// or lies beyond kAmountLimit has no cents (its rounding is undefined):
// Failure. The commands that count refuse such a book, naming its entries,
// before they get here.
long long amountToCents(double amount);
// Two decimals, no grouping, never "-0.00".
std::string formatAmount(double amount);

// ---- accounts -------------------------------------------------------------

// Every account, ordered by holder and name (empty when there is none).
std::vector<ACCOUNT> loadAccounts(const Book &book);

// "Holder:Name".
std::string accountLabel(const ACCOUNT &account);

// Finds one account by what a person types:
//  - digits: the account's record number, or else its account number;
//  - "Holder:Name": exact, or else an unambiguous prefix of each part
//    without regard to letter case ("ann:ch");
//  - a name alone: the one account with that name, or an unambiguous prefix.
// Throws Failure naming the text when nothing or more than one matches.
ACCOUNT resolveAccount(const Book &book, std::string_view text);

// The engine's fixed list of account types: number and name.
std::vector<ACCOUNT_TYPES> accountTypes();
// A type by number or by name (any case; "-" or "_" for a blank; an
// unambiguous prefix). Throws Failure naming the text.
ACCOUNT_TYPES resolveAccountType(std::string_view text);
// The name of a type number, or the number as text when it is not on the list.
std::string accountTypeName(USHORT type);

// ---- entries --------------------------------------------------------------

// The entries of one account in the engine's order (date, then entry).
std::vector<ACC_INFO> loadEntries(const Book &book, USHORT accountRef);

// The entry with this record number, if the book has one.
std::optional<ACC_INFO> findEntry(const Book &book, ULONG recordNumber);

// Reads an entry number as typed ("17"); throws Failure naming the text.
ULONG parseEntryNumber(std::string_view text);

// ---- categories -----------------------------------------------------------

struct CategoryNode {
    CATEGORY record{};
    std::string fullName;  // "Auto:Car:Fuel"
    int depth = 0;         // 0 at the top
};

// A category that a rename or a merge left behind. The engine deletes no
// category, so the program hides it: its description (Descrip, which the
// engine stores as given) becomes the mark "hidden, moved to #N", N the
// category that took its entries. A hidden category, and everything below
// it, is left out of the listings, the reports, the exports and the names
// a person can type; add-category refuses the mark as a description.
inline constexpr char kHiddenMark[] = "hidden, moved to #";
// The category a hidden one moved to; none for a category that is not hidden.
std::optional<ULONG> hiddenMovedTo(const CATEGORY &c);
// The same of a description's text: a description that reads as the mark.
std::optional<ULONG> hiddenMarkTarget(std::string_view description);
std::string hiddenMarkFor(ULONG movedTo);

// Every category that is not hidden, depth first: each category followed
// by its children, in the engine's order of children (type, then name).
// With `withHidden` the hidden ones too, in their places.
std::vector<CategoryNode> loadCategoryTree(const Book &book, bool withHidden = false);

// Splits "A:B:C" into its names; throws Failure naming the text when a part
// is empty or too long for the engine's name field.
std::vector<std::string> splitCategoryName(std::string_view fullName);

// Finds a category by its full name ("Auto:Car:Fuel", exact; or else without
// regard to letter case when that is unambiguous) or by its number. Throws
// Failure naming the text when none matches, with the hint to add it, or,
// for a hidden category, the name of the one its entries went to.
CATEGORY resolveCategory(const Book &book, std::string_view text);

// The child of `parent` in `tree` named `name`: exact, or else the one
// that matches without regard to letter case (a person does not mean Food
// and food); null when none or more than one does.
const CategoryNode *childNamed(const std::vector<CategoryNode> &tree, ULONG parent, const std::string &name);

// Full names by number, read once per book.
class CategoryNames {
public:
    explicit CategoryNames(const Book &book);
    // "" for 0, "#N" for a number that no category has.
    std::string operator()(ULONG number) const;

private:
    std::map<ULONG, std::string> names_;
};

// ---- output ---------------------------------------------------------------

// Columns of text, aligned: each column as wide as its widest cell, two
// blanks between columns, no trailing blanks. Widths count characters, not
// bytes, so names in UTF-8 line up. A table is for people: every cell is
// printed as shown() shows it.
class Table {
public:
    enum class Align { Left, Right };
    explicit Table(std::vector<std::string> headers, std::vector<Align> aligns = {});
    void add(std::vector<std::string> row);
    void print(std::FILE *out = stdout) const;
    bool empty() const { return rows_.empty(); }

private:
    std::vector<std::string> headers_;
    std::vector<Align> aligns_;
    std::vector<std::vector<std::string>> rows_;
};

// Whether `out` goes to a terminal, where a person reads it.
bool isTerminal(std::FILE *out);

// Replaces the file at `path` with `text`. It is written to a new file of
// its own beside the target (made under a name no one can foresee, with
// O_EXCL, so that nothing planted there is written through), synced, and
// renamed over the target: a link at `path` is replaced, not followed, and
// a dangling link's target is never made. The file keeps the permission
// bits of the regular file it replaces; a new one gets `newMode`. Anything
// that fails removes the temporary again and throws Failure ("cannot write
// PATH: cause"), the target as it was. Interruptions wait until the
// temporary is renamed or removed.
void replaceFile(const std::string &path, std::string_view text, mode_t newMode);

// One CSV line (RFC 4180 quoting), ending in a line feed, for output to
// `to`. A field holding a control character is quoted as well, so that a
// reader takes it as one field. CSV is data: its bytes are kept as stored,
// for the scripts and files it goes to; only when `to` is a terminal are
// control characters shown as escapes (shown()), since a person reads it
// there and a stored text must not drive the terminal.
std::string csvLine(const std::vector<std::string> &fields, std::FILE *to = stdout);

}  // namespace tulvacli
