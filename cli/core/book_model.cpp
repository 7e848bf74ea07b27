/*
 * Turns engine records into a linked book in memory, and text from outside into checked dates and
 * whole cents. loadBookModel drives the first part: accounts come first, then the entries tied to
 * them by index, then categories and split lines, and last the category kinds, which are worked
 * out from all of these. The file parsers report a reason and return false instead of throwing,
 * and set their result only on success. refuseUncountableAmounts is a separate call, since the
 * loader itself counts such amounts as zero. chainOrder knows nothing of the book and works on
 * plain indices and callbacks.
 */
#include "book_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <queue>
#include <set>

#include "failure.h"

namespace tulvacli {

// ---- Dates ----------------------------------------------------------------

namespace {

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12 already, since it indexes the table unchecked.
int monthLength(int y, int m) {
    static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kLengths[m - 1];
}

// An empty text fails here, because all_of alone would accept it.
bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and has no overflow check; callers limit the length first, to four digits at
// most. An empty text gives 0.
int number(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// The date text's result for a month name with day and year.
constexpr long kMonthNameDayYear = 2;

}  // namespace

bool isCalendarDate(int year, int month, int day) {
    // The order of the tests matters: the month is known to be in range before monthLength uses it
    // as an index.
    return year >= 1000 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= monthLength(year, month);
}

bool parseStoredDate(std::string_view text, CivilDate &out) {
    if (text.size() != 10 || text[2] != '-' || text[5] != '-') return false;
    std::string_view mm = text.substr(0, 2), dd = text.substr(3, 2), yyyy = text.substr(6, 4);
    if (!allDigits(mm) || !allDigits(dd) || !allDigits(yyyy)) return false;
    // Digits alone are not enough: 02-30-2024 passes the shape test and is refused by the calendar
    // check below, with `out` left as it was.
    CivilDate d{number(yyyy), number(mm), number(dd)};
    if (!isCalendarDate(d.year, d.month, d.day)) return false;
    out = d;
    return true;
}

std::string storedDate(CivilDate d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d.month, d.day, d.year);
    return buf;
}

std::string isoDate(CivilDate d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string qifDate(CivilDate d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.month, d.day, d.year);
    return buf;
}

CivilDate nextDay(CivilDate d) {
    // Month lengths decide the carry: 2024-02-28 becomes 02-29, 2023-02-28 becomes 03-01, and
    // 12-31 carries through the month into the next year.
    if (++d.day > monthLength(d.year, d.month)) {
        d.day = 1;
        if (++d.month > 12) {
            d.month = 1;
            ++d.year;
        }
    }
    return d;
}

CivilDate today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // struct tm counts years from 1900 and months from 0, hence the two corrections.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

bool parseFileDate(std::string_view text, DateOrder order, CivilDate &out, std::string &why) {
    std::string t = trimmed(text);
    auto notADate = [&](const char *what) {
        why = "'" + t + "' is not a date" + what;
        return false;
    };
    if (t.empty()) {
        why = "the date is empty";
        return false;
    }
    if (std::any_of(t.begin(), t.end(), [](unsigned char c) { return std::isalpha(c); })) {
        // Month names go to the engine's date text; only a date naming its
        // day and year counts (a bank's file never means "next friday").
        if (t.size() > 50) return notADate("");
        // The buffer is zeroed and larger than the 50 bytes let through above, so the copied text
        // stays terminated.
        char buf[64] = {}, sortable[20] = {}, readable[50] = {};
        std::memcpy(buf, t.data(), t.size());
        // The engine rewrites `buf` in place, so the second test reads the stored form it left
        // there, not the text that was copied in. The order of the two tests is therefore fixed.
        if (DateFix1(buf, sortable, 0, readable) != kMonthNameDayYear || !parseStoredDate(buf, out))
            return notADate(" (a month name needs a day and a year)");
        return true;
    }
    // Whatever is not a digit separates, so "1/15'24" and "1-15-24" both give the runs 1, 15, 24.
    std::vector<std::string> runs;
    for (std::size_t i = 0; i < t.size();) {
        if (t[i] >= '0' && t[i] <= '9') {
            std::size_t j = i;
            while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
            runs.emplace_back(t.substr(i, j - i));
            i = j;
        } else {
            ++i;
        }
    }
    std::string ys, ms, ds;
    // Eight digits in one run are read as year, month, day whatever `order` says: 20240115 is
    // 2024-01-15.
    if (runs.size() == 1 && runs[0].size() == 8) {
        ys = runs[0].substr(0, 4);
        ms = runs[0].substr(4, 2);
        ds = runs[0].substr(6, 2);
    } else if (runs.size() == 3) {
        // A four-digit first number overrides the caller's order, so 2024-01-15 reads the same
        // under MDY and DMY.
        if (runs[0].size() == 4 || order == DateOrder::YMD) {
            ys = runs[0], ms = runs[1], ds = runs[2];
        } else if (order == DateOrder::MDY) {
            ms = runs[0], ds = runs[1], ys = runs[2];
        } else {
            ds = runs[0], ms = runs[1], ys = runs[2];
        }
    } else {
        return notADate(" (day, month and year expected)");
    }
    // Bounds the lengths before number() runs, which keeps its int from overflowing. A three-digit
    // year is refused since neither the century rule nor a full year fits it.
    if (ms.size() > 2 || ds.size() > 2 || ys.size() == 3 || ys.size() > 4) return notADate("");
    int year = number(ys);
    // 79 becomes 2079 and 80 becomes 1980; a single digit counts too, so 5 becomes 2005.
    if (ys.size() <= 2) year += year < 80 ? 2000 : 1900;
    CivilDate d{year, number(ms), number(ds)};
    if (!isCalendarDate(d.year, d.month, d.day)) {
        why = "'" + t + "' is not a calendar date";
        return false;
    }
    out = d;
    return true;
}

// ---- Amounts --------------------------------------------------------------

std::string formatCents(int64_t cents) {
    // The negation happens in unsigned arithmetic because the lowest int64_t has no positive
    // counterpart. The sign is printed separately, so -5 gives "-0.05" although its whole part is
    // zero.
    uint64_t a = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%llu.%02llu", cents < 0 ? "-" : "", static_cast<unsigned long long>(a / 100),
                  static_cast<unsigned long long>(a % 100));
    return buf;
}

std::string exactAmount(double amount) {
    // A double seldom holds cents exactly, so a value within 0.00005 of a cent of a whole cent
    // counts as whole. 1.005 is half a cent off; it is printed as "1.005000" below and loses zeros
    // down to "1.005", with two decimals as the minimum.
    if (std::fabs(amount * 100.0 - std::round(amount * 100.0)) < 5e-5) return formatCents(amountToCents(amount));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", amount);
    std::string s = buf;
    while (s.back() == '0' && s.size() > s.find('.') + 3) s.pop_back();
    if (s == "-0.00") s = "0.00";
    return s;
}

namespace {

// What an amount's separators say about the decimal mark: the later of two
// kinds, or a lone one before one or two digits; 0 when they say nothing.
char markShown(std::string_view text) {
    std::size_t dot = text.rfind('.'), comma = text.rfind(',');
    // With both kinds present the later one is the decimal mark: "1.234,56" gives ',' and
    // "1,234.56" gives '.'.
    if (dot != std::string_view::npos && comma != std::string_view::npos) return dot > comma ? '.' : ',';
    std::size_t pos = dot != std::string_view::npos ? dot : comma;
    // A separator that occurs twice, as in "1,234,567", can only be grouping and so does not show
    // the decimal mark here.
    if (pos == std::string_view::npos || text.find(text[pos]) != pos) return 0;
    std::size_t digits = 0;
    while (pos + 1 + digits < text.size() && std::isdigit(static_cast<unsigned char>(text[pos + 1 + digits]))) ++digits;
    // "12.5" and "12.50" show a point, while "1.234" stays open because the point may be grouping
    // thousands.
    return digits == 1 || digits == 2 ? text[pos] : 0;
}

}  // namespace

char decimalMarkOf(const std::vector<std::string> &amounts) {
    std::size_t dots = 0, commas = 0;
    for (const std::string &a : amounts) {
        char m = markShown(a);
        // The comparison adds 1 or 0. An amount that shows nothing votes for neither side.
        dots += m == '.';
        commas += m == ',';
    }
    // A tie with votes on both sides goes to the point.
    return dots == 0 && commas == 0 ? 0 : commas > dots ? ',' : '.';
}

// Peels the text from the outside in: blanks, currency, parentheses, sign, then currency again at
// each stage. What remains must be digits and separators. `cents` is written only at the end, so a
// refusal leaves it alone.
bool parseFileAmount(std::string_view text, char decimalMark, int64_t &cents, std::string &why) {
    std::string original = trimmed(text);
    auto bad = [&](const std::string &what) {
        why = "'" + original + "' is not an amount" + what;
        return false;
    };
    std::string s;
    // Blanks and apostrophes serve as thousands separators in some files, so "1'234.50" and "1
    // 234.50" both become "1234.50". Unlike points and commas, their positions are not checked.
    for (char c : original)
        if (c != ' ' && c != '\t' && c != '\'') s += c;
    bool negative = false;
    // Bytes from 0x80 up count as currency so that a sign such as the euro, several bytes long in
    // UTF-8, is stripped byte by byte. Letters cover codes like EUR.
    auto isCurrency = [](unsigned char c) { return std::isalpha(c) || c == '$' || c >= 0x80; };
    auto stripCurrency = [&] {
        while (!s.empty() && isCurrency(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
        while (!s.empty() && isCurrency(static_cast<unsigned char>(s.back()))) s.pop_back();
    };
    stripCurrency();
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
        negative = true;
        s = s.substr(1, s.size() - 2);
        // The currency may stand inside the parentheses as well: "($5.00)" reaches this point as
        // "$5.00".
        stripCurrency();
    }
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        // A minus inside parentheses cancels them, so "(-5.00)" is positive; a plus leaves the
        // sign as it was.
        negative = negative != (s.front() == '-');
        s.erase(s.begin());
        stripCurrency();
    } else if (!s.empty() && s.back() == '-') {
        negative = !negative;
        s.pop_back();
        stripCurrency();
    }
    if (s.empty()) return bad("");
    for (char c : s)
        if (!(c >= '0' && c <= '9') && c != '.' && c != ',') return bad("");
    // The caller's mark wins over what this single amount shows. With '.' given, "1,234" is
    // 1234.00 instead of ambiguous.
    char mark = decimalMark ? decimalMark : markShown(s);
    if (!mark) {
        // Nothing says which mark is the decimal one. A separator used more
        // than once groups; one used once before three digits could do either.
        std::size_t sep = s.find_first_of(".,");
        bool repeated = sep != std::string::npos && s.find(s[sep], sep + 1) != std::string::npos;
        if (sep != std::string::npos && !repeated) {
            why = "'" + original + "' could mean decimals or thousands; give --decimal-mark . or ,";
            return false;
        }
        // A repeated point must be grouping, which leaves the comma as the decimal mark:
        // "1.234.567" is 1234567.00. A repeated comma, or no separator at all, leaves the point.
        mark = repeated && s[sep] == '.' ? ',' : '.';
    }
    char grouping = mark == '.' ? ',' : '.';
    std::size_t decimalPos = s.find(mark);
    // Nothing but digits may follow the decimal mark; this refuses a second mark and grouping
    // within the fraction, as in "1.234,5" when the mark is '.'.
    if (decimalPos != std::string::npos && s.find_first_of(".,", decimalPos + 1) != std::string::npos) return bad("");
    std::string whole = s.substr(0, decimalPos);
    std::string frac = decimalPos == std::string::npos ? "" : s.substr(decimalPos + 1);
    if (whole.find(grouping) != std::string::npos) {
        // Groups of three digits after a first group of one to three.
        std::vector<std::string> groups;
        std::size_t start = 0;
        // Runs one step past the last character so that the final group is closed too: "1,234"
        // gives the groups "1" and "234".
        for (std::size_t i = 0; i <= whole.size(); ++i)
            if (i == whole.size() || whole[i] == grouping) {
                groups.push_back(whole.substr(start, i - start));
                start = i + 1;
            }
        whole.clear();
        for (std::size_t g = 0; g < groups.size(); ++g) {
            // Strict group sizes catch a wrongly chosen mark: "12,34" with '.' as the mark is
            // refused, where dropping the comma would make it 1234.00.
            if (groups[g].empty() || groups[g].size() > 3 || (g > 0 && groups[g].size() != 3)) return bad("");
            whole += groups[g];
        }
    }
    if (whole.empty() && frac.empty()) return bad("");
    if (frac.size() > 2) {
        // Zeros beyond the cents do no harm, so "1.500" is cut to 1.50; "1.505" is refused because
        // no rounding is done here.
        if (frac.find_first_not_of('0', 2) != std::string::npos) return bad(" in cents (it has fractions of a cent)");
        frac.resize(2);
    }
    while (frac.size() < 2) frac += '0';
    // Leading zeros go first so that they do not count towards the length limit. For "000" the
    // search finds nothing, and min turns that into the full length, leaving an empty text that
    // sums to 0.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    // Thirteen digits of units make at most fifteen digits of cents, well within int64_t, so the
    // sums below cannot overflow.
    if (whole.size() > 13) return bad(" (too large)");
    int64_t v = 0;
    for (char c : whole) v = v * 10 + (c - '0');
    // The fraction has exactly two digits by now: "1.234,5" with ',' as the mark has whole 1234
    // and fraction "50", giving 123450.
    v = v * 100 + number(frac);
    cents = negative ? -v : v;
    return true;
}

// ---- Texts ----------------------------------------------------------------

namespace {

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // Counts the continuation bytes the lead byte asks for; 9 stands for a byte that cannot
        // start a character.
        std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        // 0xC0 and 0xC1 would encode plain ASCII in two bytes and are refused. The last test
        // refuses a character cut off by the end of the text; adding (n == 0) keeps it from
        // rejecting a final ASCII byte.
        if (n == 9 || (n == 1 && c < 0xC2) || i + n >= s.size() + (n == 0)) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

std::string toUtf8(std::string_view bytes) {
    // One invalid sequence makes the whole text Latin-1, since a mixture is not looked for.
    if (validUtf8(bytes)) return std::string(bytes);
    std::string out;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Latin-1 bytes equal the code points up to 0xFF, so two bytes always suffice: 0xE9
            // becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string cutToField(std::string_view s, std::size_t max) {
    if (s.size() <= max) return std::string(s);
    // s[cut] is the first byte to be dropped. While it is a continuation byte its character began
    // earlier, so the cut moves back to that start; a two-byte character with max 1 leaves an
    // empty text.
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut));
}

// ---- The book ---------------------------------------------------------------

std::vector<std::string> BookModel::categoryPath(ULONG number) const {
    std::vector<std::string> path;
    std::set<ULONG> seen;
    // The insert fails on a number met before, which ends the walk when parents form a loop. An
    // unknown parent ends it too, and the names found so far are kept.
    while (number != 0 && seen.insert(number).second) {
        auto it = categories.find(number);
        if (it == categories.end()) break;
        path.push_back(it->second.name);
        number = it->second.rec.Parent;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<ULONG> BookModel::categoryChain(ULONG number) const {
    std::vector<ULONG> chain;
    std::set<ULONG> seen;
    while (number != 0 && seen.insert(number).second) {
        auto it = categories.find(number);
        if (it == categories.end()) break;
        // Only numbers present in `categories` enter the chain, which is what lets assignKinds use
        // at() on them.
        chain.push_back(number);
        number = it->second.rec.Parent;
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

CategoryKind BookModel::kindOf(ULONG number) const {
    auto it = categories.find(number);
    return it == categories.end() ? CategoryKind::Expense : it->second.kind;
}

std::string BookModel::categoryName(ULONG number) const {
    std::string out;
    for (const auto &part : categoryPath(number)) out += (out.empty() ? "" : ":") + part;
    return out;
}

std::string BookModel::accountLabel(std::size_t account) const {
    return accounts[account].holder + ":" + accounts[account].name;
}

// ---- Category kinds ----------------------------------------------------------

std::optional<CategoryKind> recordedKind(ULONG catType) {
    if (catType == kCatTypeExpense) return CategoryKind::Expense;
    if (catType == kCatTypeIncome) return CategoryKind::Income;
    return std::nullopt;
}

ULONG catTypeOf(CategoryKind kind) {
    return kind == CategoryKind::Income ? kCatTypeIncome : kCatTypeExpense;
}

const char *kindName(CategoryKind kind) {
    return kind == CategoryKind::Income ? "income" : "expense";
}

// As journals name their roots.
std::optional<CategoryKind> kindNamed(std::string_view name) {
    std::string n;
    for (char c : trimmed(name)) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "income") return CategoryKind::Income;
    if (n == "expenses" || n == "expense") return CategoryKind::Expense;
    return std::nullopt;
}

// The order is the rule: a parent's kind beats the name, and the name beats the sign. A category
// called Income below an expense parent is therefore an expense.
CategoryKind kindForNewCategory(std::optional<CategoryKind> parentKind, std::string_view name, int64_t firstCents) {
    if (parentKind) return *parentKind;
    if (auto named = kindNamed(name)) return *named;
    return firstCents > 0 ? CategoryKind::Income : CategoryKind::Expense;
}

namespace {

// Cents of an amount that can be counted; 0 for one that cannot (the
// reports and exports refuse such a book before they add anything).
int64_t countedCents(double v) {
    // The comparison is false for NaN, so it gives 0 as well and is not converted to an integer.
    return std::fabs(v) <= kAmountLimit ? amountToCents(v) : 0;
}

// Gives every category its kind: recorded, or its parent's, or at the top
// by its name or the sign of its subtree's sum. Transfers name no category
// and the rest of a split entry counts under the entry's own.
void assignKinds(BookModel &book) {
    // First pass: the cents booked directly to each category. An entry of -100.00 with split lines
    // of -30.00 and -20.00 adds those to the lines' categories and the remaining -50.00 to its
    // own. If the split lines were not read, the full amount goes to the entry's category.
    std::map<ULONG, int64_t> own;
    for (const BookEntry &e : book.entries) {
        if (e.rec.CrossNum != 0) continue;
        int64_t rest = countedCents(e.rec.Amount);
        auto lines = book.splits.find(e.rec.Record_Number);
        if (lines != book.splits.end())
            for (const SPLIT_INFO &line : lines->second) {
                int64_t c = countedCents(line.Amount);
                own[line.Category] += c;
                rest -= c;
            }
        own[e.rec.Category] += rest;
    }
    // Second pass: a chain includes the category itself, so each sum is added to its category and
    // to every ancestor found. Number 0, meaning no category, is left out.
    std::map<ULONG, int64_t> subtree;
    for (const auto &[number, cents] : own)
        if (number != 0)
            for (ULONG up : book.categoryChain(number)) subtree[up] += cents;
    for (auto &[number, c] : book.categories) {
        std::vector<ULONG> chain = book.categoryChain(number);
        // The nearest recorded kind on the way up decides; else the top's.
        std::optional<CategoryKind> kind;
        // Walks from the category itself upward and stops at the first recorded kind, so a nearer
        // ancestor overrides a farther one.
        for (auto it = chain.rbegin(); it != chain.rend() && !kind; ++it)
            kind = recordedKind(book.categories.at(*it).rec.Cat_Type);
        c.inferred = !recordedKind(c.rec.Cat_Type);
        if (!kind && !chain.empty()) {
            const BookCategory &top = book.categories.at(chain.front());
            kind = kindNamed(top.name);
            // operator[] gives 0 for a top with nothing booked below it, which makes it an
            // expense.
            if (!kind) kind = subtree[chain.front()] > 0 ? CategoryKind::Income : CategoryKind::Expense;
        }
        c.kind = kind.value_or(CategoryKind::Expense);
    }
}

// Keeps at least one character, so a name made of blanks does not become empty.
std::string withoutTrailingBlanks(std::string s) {
    while (s.size() > 1 && s.back() == ' ') s.pop_back();
    return s;
}

void addCategory(BookModel &book, const CATEGORY &c) {
    BookCategory bc;
    bc.rec = c;
    bc.name = withoutTrailingBlanks(textOf(c.Name));
    bc.hidden = hiddenMovedTo(c).has_value();
    // emplace keeps the record already held under this number, if there is one.
    book.categories.emplace(c.Record_Number, std::move(bc));
}

// A category named by an entry but not reachable from the top (its parent is
// missing): looked up by number, with its ancestors as far as they exist.
void loadCategoryByNumber(BookModel &book, ULONG number) {
    std::set<ULONG> seen;
    // Climbs until a parent is already in the model, which joins the found branch to it, or until
    // the numbers repeat. A failed lookup just ends the climb; the entry then names a number the
    // model does not hold, and its path is empty.
    while (number != 0 && !book.categories.count(number) && seen.insert(number).second) {
        CATEGORY c{};
        c.Record_Number = number;
        if (DBSelectCategory(&c) != TULVA_OK) return;
        addCategory(book, c);
        number = c.Parent;
    }
}

}  // namespace

long readSplitLines(const std::vector<BookEntry> &entries, std::map<ULONG, std::vector<SPLIT_INFO>> &out) {
    // One buffer serves every entry. It starts at eight lines and only grows, so a larger entry
    // costs a second call but later ones of that size do not.
    std::vector<SPLIT_INFO> buf(8);
    for (const BookEntry &e : entries) {
        ULONG number = e.rec.Record_Number, count = 0;
        long rc = tulva_select_splits(number, buf.data(), static_cast<ULONG>(buf.size()), &count);
        if (rc == TULVA_OK && count > buf.size()) {
            buf.resize(count);
            rc = tulva_select_splits(number, buf.data(), static_cast<ULONG>(buf.size()), &count);
        }
        // Having no lines is normal: the entry simply gets no key in `out`, which callers test
        // with find().
        if (rc == TULVA_NO_ROW) continue;
        if (rc != TULVA_OK) {
            // Half-read lines would give wrong remainders for split entries, so what was collected
            // is thrown away.
            out.clear();
            return rc;
        }
        // The count may still exceed the buffer after the second read; the minimum keeps the copy
        // within what the buffer holds.
        out[number].assign(buf.begin(), buf.begin() + std::min<std::size_t>(count, buf.size()));
    }
    return TULVA_OK;
}

BookModel loadBookModel(const Book &source, bool withSplits) {
    BookModel book;
    for (const ACCOUNT &a : loadAccounts(source)) {
        BookAccount ba;
        ba.rec = a;
        ba.holder = textOf(a.Account_Holder);
        ba.name = textOf(a.Account_Name);
        ba.number = textOf(a.Account_Number);
        book.accounts.push_back(std::move(ba));
    }

    // Accounts are linked by index, not pointer, and all of them are in place before any entry
    // refers to one.
    for (std::size_t i = 0; i < book.accounts.size(); ++i) {
        BookAccount &acc = book.accounts[i];
        // Two accounts under one number share one run of entries; it belongs
        // to the first.
        if (!book.accountByNumber.emplace(acc.rec.Record_Number, i).second) continue;
        for (const ACC_INFO &t : loadEntries(source, acc.rec.Record_Number)) {
            BookEntry e;
            e.rec = t;
            e.account = i;
            // Both sizes are taken before the matching push_back, so they are the positions this
            // entry is about to occupy. The pushes must stay after them.
            e.seq = acc.entries.size();
            acc.entries.push_back(book.entries.size());
            // When a record number occurs twice the map keeps the first entry; the later one is
            // still in `entries`.
            book.entryByNumber.emplace(t.Record_Number, book.entries.size());
            book.entries.push_back(e);
        }
    }

    for (const CategoryNode &node : loadCategoryTree(source)) addCategory(book, node.record);
    if (withSplits) {
        // A failure here is recorded, not thrown, so the caller can decide whether it can do
        // without split lines.
        book.splitsResult = readSplitLines(book.entries, book.splits);
        book.splitsRead = book.splitsResult == TULVA_OK;
    }
    // Runs after the split lines are read, since they can name unreachable categories too, and
    // before assignKinds, which works only on categories already loaded.
    for (const BookEntry &e : book.entries) {
        if (e.rec.Category) loadCategoryByNumber(book, e.rec.Category);
        auto s = book.splits.find(e.rec.Record_Number);
        if (s != book.splits.end())
            for (const SPLIT_INFO &line : s->second)
                if (line.Category) loadCategoryByNumber(book, line.Category);
    }
    assignKinds(book);
    return book;
}

namespace {

bool countable(double v) { return std::fabs(v) <= kAmountLimit; }  // false for NaN too

std::string exactly(double v) {
    char buf[64];
    // Seventeen significant digits identify a double exactly, so a value just past the limit does
    // not print as the limit itself.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

void refuseUncountableAmounts(const BookModel &book, const std::string &what) {
    constexpr std::size_t kNamed = 10;
    std::vector<std::string> bad;
    std::size_t count = 0;
    // Takes a function instead of a finished text so that the wording is built only for the first
    // ten; the rest are merely counted.
    auto add = [&](const std::function<std::string()> &text) {
        if (++count <= kNamed) bad.push_back(text());
    };
    for (std::size_t a = 0; a < book.accounts.size(); ++a) {
        const ACCOUNT &acc = book.accounts[a].rec;
        if (!countable(acc.Account_Balance))
            add([&] { return "account " + book.accountLabel(a) + ": balance " + exactly(acc.Account_Balance); });
        if (!countable(acc.Account_Limit))
            add([&] { return "account " + book.accountLabel(a) + ": limit " + exactly(acc.Account_Limit); });
    }
    for (const BookEntry &e : book.entries) {
        const ACC_INFO &t = e.rec;
        // A date that does not parse is shown in quotes as stored, so the entry can still be
        // recognised.
        auto entry = [&] {
            CivilDate d;
            std::string date = parseStoredDate(textOf(t.Acc_Date), d) ? isoDate(d) : "'" + textOf(t.Acc_Date) + "'";
            return "entry " + std::to_string(t.Record_Number) + " of " + book.accountLabel(e.account) + " on " + date +
                   ", payee '" + textOf(t.Payee) + "'";
        };
        if (!countable(t.Amount)) add([&] { return entry() + ": amount " + exactly(t.Amount); });
        if (!countable(t.Balance)) add([&] { return entry() + ": running balance " + exactly(t.Balance); });
        auto lines = book.splits.find(t.Record_Number);
        if (lines == book.splits.end()) continue;
        for (const SPLIT_INFO &line : lines->second)
            if (!countable(line.Amount))
                add([&] { return entry() + ": split line " + std::to_string(line.Record_Number) + " amount " +
                                 exactly(line.Amount); });
    }
    if (count == 0) return;
    std::string list;
    for (const std::string &b : bad) list += (list.empty() ? "" : "; ") + b;
    // With thirteen bad amounts, ten are named and the list ends in "and 3 more".
    if (count > bad.size()) list += "; and " + std::to_string(count - bad.size()) + " more";
    const bool one = count == 1;
    throw Failure(kExitData, "no " + what + " of this book: " + std::to_string(count) + (one ? " amount" : " amounts") +
                                 " in it " + (one ? "is no number or lies" : "are no number or lie") +
                                 " beyond 10^13 either way, so no cents can be counted of " + (one ? "it" : "them") +
                                 " (" + list + "); tulva check names " + (one ? "it" : "them") +
                                 ": the repair mends a balance, an amount needs a person");
}

// ---- Order across accounts ----------------------------------------------------

std::vector<std::size_t> chainOrder(std::size_t nodeCount, const std::vector<std::vector<std::size_t>> &chains,
                                    const std::function<bool(std::size_t, std::size_t)> &before,
                                    const std::function<std::size_t(const std::vector<std::size_t> &)> &stuck) {
    // Every adjacent pair in a chain becomes an edge. `next` holds a node's successors and
    // `waiting` counts the predecessors not yet placed. A pair occurring in two chains is counted
    // twice and released twice, so the numbers agree.
    std::vector<std::vector<std::size_t>> next(nodeCount);
    std::vector<long> waiting(nodeCount, 0);
    for (const auto &chain : chains)
        for (std::size_t i = 1; i < chain.size(); ++i)
            if (chain[i - 1] != chain[i]) {
                next[chain[i - 1]].push_back(chain[i]);
                ++waiting[chain[i]];
            }
    // priority_queue puts the greatest on top; swapping the arguments brings the least by `before`
    // there.
    auto later = [&](std::size_t a, std::size_t b) { return before(b, a); };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> free(later);
    for (std::size_t n = 0; n < nodeCount; ++n)
        if (waiting[n] == 0) free.push(n);

    std::vector<bool> placed(nodeCount, false);
    std::vector<std::size_t> heads(chains.size(), 0);
    std::vector<std::size_t> order;
    order.reserve(nodeCount);
    while (order.size() < nodeCount) {
        // Nodes remain but each waits for another, so the chains contradict each other. The heads
        // offered are the first unplaced node of each chain, and `heads` only moves forward, so
        // repeated searches do not start over.
        if (free.empty()) {
            std::vector<std::size_t> blocked;
            for (std::size_t c = 0; c < chains.size(); ++c) {
                while (heads[c] < chains[c].size() && placed[chains[c][heads[c]]]) ++heads[c];
                if (heads[c] < chains[c].size()) blocked.push_back(chains[c][heads[c]]);
            }
            if (blocked.empty())  // only nodes outside every chain are left; they are never blocked
                for (std::size_t m = 0; m < nodeCount && blocked.empty(); ++m)
                    if (!placed[m]) blocked.push_back(m);
            // The callback must return an unplaced node: a placed one would be skipped below and
            // nothing would advance.
            std::size_t forced = stuck(blocked);
            // Zero now means the node is free; when its true predecessors are placed later the
            // count goes below zero and does not release it again. For chains 0,1 and 1,0 with 0
            // forced, 1 is freed next, and placing 1 takes the count of 0 to -1.
            waiting[forced] = 0;
            free.push(forced);
        }
        std::size_t n = free.top();
        free.pop();
        if (placed[n]) continue;
        placed[n] = true;
        order.push_back(n);
        for (std::size_t m : next[n])
            if (--waiting[m] == 0) free.push(m);
    }
    return order;
}

}  // namespace tulvacli
