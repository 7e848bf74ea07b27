/*
 * Stands between the command line and the engine's C interface: it opens a book, groups changes,
 * turns typed text into dates, cents and records, and prints tables and CSV lines. A Book comes
 * first, since it makes its directory the current one and holds the engine's one connection,
 * through which the loaders here run their cursors. The resolvers load such a list and pick a
 * single record from it, or refuse with a message that says why. Refusals leave as Failure
 * exceptions, so a Group passed on the way out rolls back and a Book disconnects. Text bound for a
 * terminal has its control characters escaped first.
 */
#include "common.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <strings.h>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tulvacli {
namespace {

// Throws instead of exiting, so that destructors between here and the handler still run. Being
// [[noreturn]], it can also end a function that returns a value.
[[noreturn]] void fail(const std::string &message) { throw Failure(kExitData, message); }

std::string inQuotes(std::string_view text) { return "'" + std::string(text) + "'"; }

bool allDigits(std::string_view text) {
    // An empty text must be refused by hand, as all_of is true for an empty range, and callers
    // pass accepted text on to std::stoi and its kin, which throw on it. The lambda takes unsigned
    // char because isdigit is undefined for a negative char.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The book's directory and data file as people read their names.
constexpr const char *kBookDir = "KORVEL";
constexpr const char *kDataFileShown = "KORVEL/ZemDB.dat";

// Whether the current directory holds the book's directory in some letter
// case: only to say which part of a missing book is missing, once the
// engine has found none.
bool bookDirectoryThere() {
    // With an error_code the iterator does not throw: a directory that cannot be listed counts as
    // one without a book, and the caller's own message still goes out.
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec))
        if (::strcasecmp(it->path().filename().c_str(), kBookDir) == 0 && it->is_directory(ec)) return true;
    return false;
}

// The first entry of the book's directory that is not a regular file (a
// link, a directory, a fifo or a device), as "KORVEL/NAME is a symbolic
// link"; empty when there is none. The engine refuses such an entry where
// a book file belongs with "access denied", which does not name it.
std::string notAFileInBook() {
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        if (::strcasecmp(it->path().filename().c_str(), kBookDir) != 0 || !it->is_directory(ec)) continue;
        // Errors inside the book's directory are kept apart from ec, so that they end only the
        // inner walk.
        std::error_code inner;
        for (fs::directory_iterator f(it->path(), inner), fend; !inner && f != fend; f.increment(inner)) {
            // symlink_status does not follow links, so a link to a regular file is still reported
            // as a link.
            const fs::file_type type = f->symlink_status(inner).type();
            if (inner || type == fs::file_type::regular) continue;
            const char *what = type == fs::file_type::symlink     ? "a symbolic link"
                               : type == fs::file_type::directory ? "a directory"
                               : type == fs::file_type::fifo      ? "a fifo"
                                                                  : "not a regular file";
            return std::string(kBookDir) + "/" + f->path().filename().string() + " is " + what;
        }
    }
    return {};
}

// 2000 is a leap year and 1900 is not: a century counts only when 400 divides it.
bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked; callers test or derive it before
// they come here.
int daysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Why the engine's date text refused a text, by its result code.
std::string dateRefusal(long rc) {
    // parseDate comes here for every code outside 1 to 9, so the default also covers codes that
    // have no text of their own.
    switch (rc) {
    case 257: return "it is empty";
    case 258: return "it holds a word that is no month name";
    case 259: return "the month's abbreviation is too short";
    case 260: return "it names more than one year";
    case 261: return "it holds a number of more than four digits";
    case 262: return "that month has no such day";
    case 263: return "the month is not 1 to 12";
    case 264: return "it is not a day of the calendar";
    case 265: return "it holds more than three numbers";
    case 266:
        return "a number in it is neither day, month nor year (years have four digits, or two from 81 to 99)";
    case 267: return "it holds a number of three digits";
    default: return "the date text gives code " + std::to_string(rc);
    }
}

// The longest text read as a date; the longest form the engine reads
// ("last wednesday", "September 30, 1996") is well within it.
constexpr std::size_t kMaxDateText = 32;

// Counts characters of UTF-8 text (bytes that do not continue a character).
std::size_t displayWidth(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, which the mask singles out. "é" is the
    // bytes C3 A9 and counts as one, so padding worked out from this lines up where a byte count
    // would not.
    return std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; });
}

}  // namespace

// ---- the book -------------------------------------------------------------

Book::Book(const Context &ctx, Mode mode) {
    // Serves messages only and is put together from the directory as it was given: "." shows as
    // "KORVEL", "/data" as "/data/KORVEL".
    where_ = ctx.dir == "." ? kBookDir : ctx.dir + "/" + kBookDir;
    std::error_code ec;
    // The change holds for the whole process. The data file's path and the directory scans above
    // are relative and rely on it, and any relative path used later is resolved from here too.
    fs::current_path(ctx.dir, ec);
    if (ec) fail("cannot work in " + inQuotes(ctx.dir) + ": " + ec.message());

    // Creating takes two connections: a read-only one that must find nothing, then one without the
    // flag for an existing book.
    if (mode == Mode::Create) {
        // A data file that is there, even one that cannot be read, is a
        // book that a new one must not replace.
        long rc = tulva_connect(TULVA_CONNECT_EXISTING | TULVA_CONNECT_READ_ONLY);
        // Ends the probe whatever it returned, before the second connection is made.
        DBDisconnect();
        if (rc == TULVA_OK || rc == TULVA_ACCESS_DENIED) fail("there is a book already: " + where_);
        // Not finding the path is the one answer that lets creation go on; any other code left at
        // this point makes check throw.
        if (rc != TULVA_PATH_NOT_FOUND) check(rc, "cannot open the book " + where_);
        check(tulva_connect(0), "cannot open the book " + where_);
        return;
    }
    unsigned long flags = TULVA_CONNECT_EXISTING | (mode == Mode::Read ? TULVA_CONNECT_READ_ONLY : 0);
    long rc = tulva_connect(flags);
    // A missing book gets its own message, which tells a missing directory from a directory
    // without its data file.
    if (rc == TULVA_PATH_NOT_FOUND) {
        if (!bookDirectoryThere())
            fail("no book in " + inQuotes(ctx.dir) + ": there is no " + kBookDir + " directory (tulva init makes one)");
        fail("no book in " + inQuotes(ctx.dir) + ": " + kDataFileShown + " is missing");
    }
    check(rc, "cannot open the book " + where_);
    // A book the engine could only open for reading refuses every change;
    // saying so at once beats a refusal halfway through a command.
    if (mode == Mode::Change && tulva_is_read_only()) {
        // The destructor does not run for an object whose constructor throws, so the connection
        // has to be closed by hand here.
        DBDisconnect();
        fail(where_ + " is read-only here (" + describeCode(TULVA_ACCESS_DENIED) +
             "): it cannot be changed; nothing is stored");
    }
}

// A Group keeps a reference to its Book and must be gone first. Declared after the Book in the
// same scope it is destroyed before it, so its rollback still finds the connection open.
Book::~Book() { DBDisconnect(); }

mode_t bookFileMode() {
    // The path is relative, so this gives the book's mode only after a Book has changed the
    // directory. Only read and write bits are kept, 0755 becoming 0644; with no regular data file
    // the mode is 0600, for the owner alone.
    struct stat st {};
    if (::stat(kDataFileShown, &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0666;
    return 0600;
}

// Set only once the engine has begun the group. If check throws, the object was never finished and
// its destructor does not roll back.
Group::Group(Book &book) : book_(book) {
    check(tulva_begin(), "cannot change the book " + book_.where());
    open_ = true;
}

// Rolls back when the scope is left without a commit, as when an exception passes through.
Group::~Group() {
    if (!open_) return;
    (void)tulva_rollback();  // ends the group; a failed one has nothing to drop
}

// Lines wait here until commit has succeeded, so the output does not report a change that was then
// dropped.
void Group::say(std::string line) { said_.push_back(std::move(line)); }

void Group::commit(const std::string &what) {
    // Cleared before the engine is called: the failure thrown below would otherwise lead the
    // destructor to roll back a group whose commit has already been tried.
    open_ = false;
    long rc = tulva_commit();
    if (rc != TULVA_OK) {
        // Builds its message here instead of calling check, to add that the book is unchanged.
        std::string message = "cannot store " + what + " in " + book_.where() + ": " + describeCode(rc);
        if (rc == TULVA_ACCESS_DENIED) message += "; the book cannot be changed here (read-only?)";
        fail(message + "; the book is as it was");
    }
    // Reached only after a successful commit. The lines may contain names out of the book, so
    // their control characters are escaped on the way out.
    for (const std::string &line : said_) std::printf("%s\n", shown(line).c_str());
    said_.clear();
}

std::string describeCode(long rc) { return std::string(tulva_errstr(rc)) + " (" + std::to_string(rc) + ")"; }

// Does nothing on TULVA_OK and throws on every other code. Callers for whom another code is a
// normal answer, such as TULVA_NO_ROW, must test for it before they call this.
void check(long rc, const std::string &what) {
    if (rc == TULVA_OK) return;
    std::string message = what + ": " + describeCode(rc);
    if (rc == TULVA_ACCESS_DENIED) {
        // The disk is searched only after a refusal, to name the entry that may be behind it; the
        // search depends on the current directory the Book has set.
        if (std::string odd = notAFileInBook(); !odd.empty())
            message += "; " + odd + ", and the book's files are read and written only as regular files";
        else
            message += "; the book cannot be changed here (read-only?)";
    }
    fail(message);
}

// ---- texts ----------------------------------------------------------------

void setText(char *field, std::size_t size, std::string_view value, std::string_view what) {
    // One byte is kept for the terminating zero, so a field of 50 takes 49 bytes. Both checks come
    // before the first write, and a refused value leaves the field as it was.
    if (value.size() >= size)
        fail(std::string(what) + " " + inQuotes(value) + " is too long: at most " + std::to_string(size - 1) +
             " characters");
    // Bytes from 0x80 up pass, which lets UTF-8 text through.
    if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        fail(std::string(what) + " " + inQuotes(value) + " holds a control character");
    // The whole field is cleared first, so that nothing of a longer earlier text remains behind
    // the new one; the copy then ends in a zero.
    std::memset(field, 0, size);
    std::memcpy(field, value.data(), value.size());
}

std::string lowered(std::string_view text) {
    std::string s(text);
    // Works byte by byte; the cast keeps negative char values away from tolower, for which they
    // are undefined.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string shown(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // The increment consumes the second byte of the pair, whose value equals the
            // character's code.
            const auto d = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[d >> 4];
            out += kHex[d & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// ---- dates ----------------------------------------------------------------

std::string Date::iso() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

long Date::dayNumber() const {
    // Works on a copy, so that whatever the engine does with the text, this const method leaves
    // the stored form alone.
    std::string copy = stored;
    return NumberDate1(copy.data());
}

namespace {

// Whether a date typed in numbers names a month above 12 or a day its month
// does not have, read as the engine reads numbers: the year first when it
// has four digits, else the month first. The engine would take such a month
// for the day and store another date than the one typed; a person's typo is
// refused instead. Texts with letters, and shapes the engine refuses on its
// own, are left to it.
bool numericDateIsNoDay(std::string_view text) {
    // Collects the runs of digits and ignores what separates them, so "2/30/2025", "2-30-2025" and
    // "2 30 2025" are judged alike.
    std::vector<std::string> runs;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // One letter anywhere, as in "May 5", leaves the whole text to the engine.
        if (std::isalpha(c)) return false;
        if (!std::isdigit(c)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        runs.emplace_back(text.substr(i, j - i));
        i = j;
    }
    auto small = [](const std::string &r) { return r.size() <= 2; };
    // Two digits from 81 up belong to the 1900s and the rest to the 2000s: "96" is 1996, "05" is
    // 2005.
    auto yearOf = [](const std::string &r) {
        int y = std::stoi(r);
        return r.size() == 4 ? y : y >= 81 ? 1900 + y : 2000 + y;
    };
    auto badMonth = [](int m) { return m < 1 || m > 12; };
    // A year of 0 stands for one not typed. February is then allowed 29 days, since "2/29" may be
    // meant for a leap year; the other months take their length from 2001.
    auto badDay = [](int y, int m, int d) { return d < 1 || d > (y ? daysInMonth(y, m) : m == 2 ? 29 : daysInMonth(2001, m)); };
    if (runs.size() == 3) {
        bool yearFirst = runs[0].size() == 4;
        const std::string &ms = yearFirst ? runs[1] : runs[0], &ds = yearFirst ? runs[2] : runs[1];
        const std::string &ys = yearFirst ? runs[0] : runs[2];
        // Checked before the conversions below, which keeps std::stoi within range; a shape not
        // covered here is for the engine to judge.
        if (!small(ms) || !small(ds) || (ys.size() != 2 && ys.size() != 4)) return false;
        int m = std::stoi(ms);
        // The month is tested first, as badDay looks up its length. "2025-13-01" fails on month
        // 13, and "2/30/2025" on day 30 of a month of 28.
        return badMonth(m) || badDay(yearOf(ys), m, std::stoi(ds));
    }
    if (runs.size() == 2) {
        // With two numbers a four-digit one is the year and the other the month, so "2025-13" and
        // "13/2025" are both refused.
        if (runs[0].size() == 4 && small(runs[1])) return badMonth(std::stoi(runs[1]));
        if (small(runs[0]) && runs[1].size() == 4) return badMonth(std::stoi(runs[0]));
        if (small(runs[0]) && small(runs[1])) {
            int m = std::stoi(runs[0]);
            // Month and day without a year: "2/30" is refused, as 30 is more than the 29 allowed.
            return badMonth(m) || badDay(0, m, std::stoi(runs[1]));
        }
    }
    return false;
}

// A date typed with dots is day first, as wherever dots separate a date:
// "05.03.2025" and "5.3." are the 5th of March. The engine reads numbers
// month first, so the day and month change places before it sees them. A
// year first ("2025.03.05") or a month and year ("03.2025") is left alone.
std::string dayFirstForEngine(std::string_view text) {
    // Only text made up of nothing but digits and dots is reordered; anything else goes on
    // unchanged.
    if (text.find('.') == std::string_view::npos) return std::string(text);
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; }))
        return std::string(text);
    std::vector<std::string> runs;
    for (std::size_t i = 0; i < text.size();) {
        // Dots are skipped one at a time and leave no empty run, so the final dot of "5.3." does
        // no harm.
        if (text[i] == '.') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] != '.') ++j;
        runs.emplace_back(text.substr(i, j - i));
        i = j;
    }
    bool dayMonth = runs.size() >= 2 && runs[0].size() <= 2 && runs[1].size() <= 2;
    // The first two runs must have at most two digits. "2025.03.05" fails on its first run and
    // "03.2025" on its second, and both keep their order.
    if (!dayMonth || runs.size() > 3) return std::string(text);
    // "05.03.2025" becomes "03/05/2025", and "5.3." becomes "3/5".
    std::string out = runs[1] + "/" + runs[0];
    if (runs.size() == 3) out += "/" + runs[2];
    return out;
}

}  // namespace

// Reorders dotted dates, refuses impossible numbers, lets the engine read the rest and then checks
// what it gives back. A Date returned from here has a real calendar day, a year from 1000 on and a
// stored form of MM-DD-YYYY.
Date parseDate(std::string_view typed, DateUse use) {
    // Messages quote the text as it was typed, not the form reordered for the engine.
    std::string shown = inQuotes(typed);
    std::string engineText = dayFirstForEngine(typed);
    std::string_view text = engineText;
    if (typed.empty()) fail("date " + shown + " is empty");
    if (text.size() > kMaxDateText)
        fail("date " + shown + " is too long: at most " + std::to_string(kMaxDateText) + " characters");
    // The import's words for the same text.
    if (numericDateIsNoDay(text)) fail(shown + " is not a calendar date");

    // The engine rewrites its text in place; it works on a copy large
    // enough for the typed text and its stored form.
    char buf[kMaxDateText + 16] = {};
    // The length check above leaves at least 16 bytes of the zeroed buffer free, so the text is
    // terminated.
    std::memcpy(buf, text.data(), text.size());
    char sortable[20] = {};
    char readable[50] = {};
    // Codes 1 to 9 mean the text was read and tell in which form; any other is a refusal. The
    // third argument tells the engine whether the date is to end a period.
    long rc = DateFix1(buf, sortable, use == DateUse::PeriodEnd ? 1 : 0, readable);
    if (rc < 1 || rc > 9) fail("date " + shown + " is not understood: " + dateRefusal(rc));
    // Month and year without a day (3, 7), a month alone (4, 8).
    bool noDay = rc == 3 || rc == 4 || rc == 7 || rc == 8;
    // An entry needs a definite day, while a period's bound may be typed as a month alone.
    if (use == DateUse::Entry && noDay) fail("date " + shown + " names no day");

    Date d;
    // The buffer now holds the engine's rewritten text, no longer the typed one.
    d.stored = buf;
    const std::string &s = d.stored;
    // The shape is proven before the fixed positions are cut out and converted. In "03-05-2025"
    // the month is 03, the day 05 and the year 2025.
    bool shaped = s.size() == 10 && s[2] == '-' && s[5] == '-' && allDigits(s.substr(0, 2)) &&
                  allDigits(s.substr(3, 2)) && allDigits(s.substr(6, 4));
    if (!shaped) fail("date " + shown + " gives " + inQuotes(s) + ", which is no stored date");
    d.month = std::stoi(s.substr(0, 2));
    d.day = std::stoi(s.substr(3, 2));
    d.year = std::stoi(s.substr(6, 4));
    // The month's range is tested ahead of daysInMonth, which would otherwise read outside its
    // table.
    if (d.year < 1000 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > daysInMonth(d.year, d.month))
        fail("date " + shown + " gives " + d.iso() + ", which is not a day of the calendar");
    return d;
}

namespace {

// Words are compared without regard to letter case or runs of blanks.
std::string folded(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            // A blank is added only after a character that is not one, which drops leading blanks
            // and joins runs; the loop below removes a trailing one. "  Last   Month " becomes
            // "last month".
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Fills the numbers and the stored text together, so that they agree, in the same MM-DD-YYYY form
// parseDate accepts. The day is not checked; callers pass real ones.
Date dateOf(int year, int month, int day) {
    Date d;
    d.year = year;
    d.month = month;
    d.day = day;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", month, day, year);
    d.stored = buf;
    return d;
}

// The first or the last day of the months first..last of a year.
Date spanBound(int year, int first, int last, DateUse use) {
    // For months 1 to 3 of 2025 this gives 2025-03-31 as the end of a period and 2025-01-01
    // otherwise.
    return use == DateUse::PeriodEnd ? dateOf(year, last, daysInMonth(year, last)) : dateOf(year, first, 1);
}

// "Q1 2025", "Q1-2025", "2025-Q1", "2025 Q1": the quarter and the year.
bool quarterOf(const std::string &t, int &quarter, int &year) {
    // Expects text that has been through folded: the quarter is recognised by a small "q".
    auto isYear = [](std::string_view s) { return s.size() == 4 && allDigits(s) && s[0] != '0'; };
    auto isQuarter = [](std::string_view s) { return s.size() == 2 && s[0] == 'q' && s[1] >= '1' && s[1] <= '4'; };
    // All accepted forms have seven characters, which makes the fixed positions below valid. The
    // two results are written only on a match.
    if (t.size() != 7) return false;
    std::string_view v = t;
    if (isQuarter(v.substr(0, 2)) && (t[2] == ' ' || t[2] == '-') && isYear(v.substr(3))) {
        quarter = t[1] - '0';
        year = std::stoi(t.substr(3));
        return true;
    }
    if (isYear(v.substr(0, 4)) && (t[4] == ' ' || t[4] == '-') && isQuarter(v.substr(5))) {
        quarter = t[6] - '0';
        year = std::stoi(t.substr(0, 4));
        return true;
    }
    return false;
}

}  // namespace

// Tries whole years, the fixed phrases and quarters in turn. What matches none of them goes to
// parseDate as it was typed, so single dates and months follow its rules.
Date periodBound(std::string_view text, DateUse use, const Date &today) {
    std::string t = folded(text);
    if (t.size() == 4 && allDigits(t) && t[0] != '0') return spanBound(std::stoi(t), 1, 12, use);
    if (t == "this year") return spanBound(today.year, 1, 12, use);
    if (t == "last year") return spanBound(today.year - 1, 1, 12, use);
    if (t == "this month") return spanBound(today.year, today.month, today.month, use);
    if (t == "last month") {
        // In January the month before is December of the previous year: from 2025-01 this gives
        // year 2024, month 12.
        int y = today.month == 1 ? today.year - 1 : today.year, m = today.month == 1 ? 12 : today.month - 1;
        return spanBound(y, m, m, use);
    }
    int quarter = 0, year = 0;
    // Quarter 3 covers months 3 * 3 - 2 = 7 to 3 * 3 = 9.
    if (quarterOf(t, quarter, year)) return spanBound(year, quarter * 3 - 2, quarter * 3, use);
    return parseDate(text, use);
}

// Asks the engine for today on every call. The form above takes the day instead, so that several
// bounds can be counted from the same one.
Date periodBound(std::string_view text, DateUse use) {
    return periodBound(text, use, parseDate("today"));
}

std::string isoDate(const char *stored) {
    // strnlen stops at the field's size, so a field filled to its last byte is not read past its
    // end.
    std::string s(stored, strnlen(stored, sizeof(ACC_INFO::Acc_Date)));
    bool shaped = s.size() == 10 && s[2] == '-' && s[5] == '-' && allDigits(s.substr(0, 2)) &&
                  allDigits(s.substr(3, 2)) && allDigits(s.substr(6, 4));
    // Text of another shape is handed back as it is stored, not refused, so it can still be shown.
    // "03-05-2025" becomes "2025-03-05"; whether such a day exists is not checked.
    if (!shaped) return s;
    return s.substr(6, 4) + "-" + s.substr(0, 2) + "-" + s.substr(3, 2);
}

// ---- amounts --------------------------------------------------------------

long long parseCents(std::string_view text, std::string_view what) {
    std::string shown = std::string(what) + " " + inQuotes(text);
    // Refused outright, because "1,250" could mean a thousand or a decimal fraction.
    if (text.find(',') != std::string_view::npos)
        fail(shown + " has a comma: write decimals with a dot (12.50) and no thousands separator");
    std::size_t i = 0;
    bool negative = false;
    // Takes at most one sign. A second one stays in the whole part and fails the digit check.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::string_view whole, cents;
    std::size_t dot = text.find('.', i);
    // Either side of the dot may be empty but not both: ".5" and "12." are amounts, "." and "-"
    // are not. A second dot falls into the cents and is refused there.
    whole = text.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (dot != std::string_view::npos) cents = text.substr(dot + 1);
    bool wholeOk = whole.empty() || allDigits(whole);
    bool centsOk = cents.empty() || allDigits(cents);
    if (!wholeOk || !centsOk || (whole.empty() && cents.empty()))
        fail(shown + " is not an amount (write it like -12.50)");
    if (cents.size() > 2) fail(shown + " has more than two decimals");
    // Twelve digits and two decimals give at most 99999999999999 cents, so the sums below cannot
    // overflow a long long.
    if (whole.size() > 12) fail(shown + " is too large");
    long long value = 0;
    for (char c : whole) value = value * 10 + (c - '0');
    long long fraction = 0;
    // Fills missing decimals with zeros: "12.5" gives a fraction of 50 and a value of 1250,
    // "12.05" gives 1205.
    for (std::size_t k = 0; k < 2; ++k) fraction = fraction * 10 + (k < cents.size() ? cents[k] - '0' : 0);
    value = value * 100 + fraction;
    // The sign is applied last, so "-0.50" becomes -50 even though its whole part is zero.
    return negative ? -value : value;
}

double centsToAmount(long long cents) { return static_cast<double>(cents) / 100.0; }

long long amountToCents(double amount) {
    // Written as a negated comparison because NaN compares false with everything; "> kAmountLimit"
    // would let it through to llround.
    if (!(std::fabs(amount) <= kAmountLimit)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", amount);
        throw Failure(kExitData, std::string("an amount of ") + buf +
                                     " is no number or lies beyond 10^13 either way; tulva check names its entry");
    }
    // Rounds instead of cutting off, because most decimal fractions have no exact double: 19.99 *
    // 100 comes out just below 1999 and must still give 1999.
    return std::llround(amount * 100.0);
}

std::string formatAmount(double amount) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", amount);
    // A tiny negative amount such as -0.001 rounds to "-0.00", which is shown without its sign.
    if (std::strcmp(buf, "-0.00") == 0) return "0.00";
    return buf;
}

// ---- accounts -------------------------------------------------------------

std::vector<ACCOUNT> loadAccounts(const Book &book) {
    // Reads the whole table before returning, copying each row, since every fetch fills the same
    // struct. The Book is used for the message and requires callers to have one open.
    std::vector<ACCOUNT> accounts;
    check(DBOpenAllAccountCursor(), "cannot read the accounts of " + book.where());
    ACCOUNT a{};
    while (DBFetchAllAccountsCursor(&a) == TULVA_OK) accounts.push_back(a);
    DBCloseAllAccountCursor();
    return accounts;
}

std::string accountLabel(const ACCOUNT &account) {
    // The same holder:name form that resolveAccount accepts, so a label from a list can be typed
    // back.
    return textOf(account.Account_Holder) + ":" + textOf(account.Account_Name);
}

// A text of digits is matched against record and account numbers only; any other text is matched
// by name, with an optional holder in front of a colon. Returns a copy of the one match, and
// throws when there is none or more than one.
ACCOUNT resolveAccount(const Book &book, std::string_view text) {
    std::string shown = inQuotes(text);
    std::vector<ACCOUNT> accounts = loadAccounts(book);
    auto ambiguous = [&](const std::vector<ACCOUNT> &found) {
        std::string list;
        for (const ACCOUNT &a : found)
            list += (list.empty() ? "" : ", ") + accountLabel(a) + " (#" + std::to_string(a.Record_Number) + ")";
        fail("account " + shown + " is ambiguous: " + list);
    };

    if (allDigits(text)) {
        std::vector<ACCOUNT> byRecord, byNumber;
        // Leading zeros aside, a record number has at most five digits.
        std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
        std::string_view significant = text.substr(first);
        // Zero stands for no record number, and the length limit keeps the conversion in range.
        // For "000" the min above stops at the last digit, so the number is 0 and only account
        // numbers can match.
        unsigned long record = significant.size() <= 5 ? std::stoul(std::string(significant)) : 0;
        for (const ACCOUNT &a : accounts) {
            // An account that matches both ways is put in the first list only, so it cannot be
            // ambiguous with itself. Account numbers are compared as text with their leading
            // zeros: "007" means record 7 or the account number "007", but not the account number
            // "7".
            if (record != 0 && a.Record_Number == record)
                byRecord.push_back(a);
            else if (textOf(a.Account_Number) == text)
                byNumber.push_back(a);
        }
        if (byRecord.size() == 1 && byNumber.empty()) return byRecord.front();
        if (byRecord.empty() && byNumber.size() == 1) return byNumber.front();
        if (byRecord.size() + byNumber.size() > 1) {
            byRecord.insert(byRecord.end(), byNumber.begin(), byNumber.end());
            ambiguous(byRecord);
        }
        fail("no account has the number " + shown + " (tulva accounts lists them)");
    }

    // Splits at the first colon; later ones belong to the name.
    std::size_t colon = text.find(':');
    bool withHolder = colon != std::string_view::npos;
    std::string holder(withHolder ? text.substr(0, colon) : std::string_view{});
    std::string name(withHolder ? text.substr(colon + 1) : text);
    std::string holderLow = lowered(holder), nameLow = lowered(name);

    // Tiers, the first with a match decides: exact, exact without regard to
    // letter case, prefixes without regard to letter case.
    using Test = std::function<bool(const ACCOUNT &)>;
    Test tiers[] = {
        [&](const ACCOUNT &a) {
            return textOf(a.Account_Name) == name && (!withHolder || textOf(a.Account_Holder) == holder);
        },
        [&](const ACCOUNT &a) {
            return lowered(textOf(a.Account_Name)) == nameLow &&
                   (!withHolder || lowered(textOf(a.Account_Holder)) == holderLow);
        },
        [&](const ACCOUNT &a) {
            // An empty name is a prefix of every name, so a holder followed by a bare colon finds
            // that holder's account when there is just one.
            return lowered(textOf(a.Account_Name)).starts_with(nameLow) &&
                   (!withHolder || lowered(textOf(a.Account_Holder)).starts_with(holderLow));
        },
    };
    for (const Test &matches : tiers) {
        std::vector<ACCOUNT> found;
        for (const ACCOUNT &a : accounts)
            if (matches(a)) found.push_back(a);
        if (found.size() == 1) return found.front();
        // Several matches end the search here: a looser test could only match more accounts.
        if (found.size() > 1) ambiguous(found);
    }
    fail("no account matches " + shown + " (tulva accounts lists them)");
}

std::vector<ACCOUNT_TYPES> accountTypes() {
    std::vector<ACCOUNT_TYPES> types;
    DBOpenAccount_TypesCursor();
    ACCOUNT_TYPES t{};
    while (DBFetchAccount_TypesCursor(&t) == TULVA_OK) types.push_back(t);
    DBCloseAccount_TypesCursor();
    return types;
}

ACCOUNT_TYPES resolveAccountType(std::string_view text) {
    std::vector<ACCOUNT_TYPES> types = accountTypes();
    std::string names;
    // The list of types is put together up front because each refusal below ends with it.
    for (const ACCOUNT_TYPES &t : types) names += (names.empty() ? "" : ", ") + lowered(textOf(t.Description));
    std::string hint = " (types: " + names + ", or their numbers 1 to " + std::to_string(types.size()) + ")";
    if (allDigits(text)) {
        // The length limit keeps std::stoul from throwing on a very long number.
        unsigned long number = text.size() <= 3 ? std::stoul(std::string(text)) : 0;
        for (const ACCOUNT_TYPES &t : types)
            if (t.Record_Number == number) return t;
        fail("no account type has the number " + inQuotes(text) + hint);
    }
    std::string wanted = lowered(text);
    // Hyphens and underscores count as blanks, so a name of two words can be typed without quotes:
    // "credit-card" is compared as "credit card".
    std::replace(wanted.begin(), wanted.end(), '-', ' ');
    std::replace(wanted.begin(), wanted.end(), '_', ' ');
    std::vector<ACCOUNT_TYPES> prefixed;
    for (const ACCOUNT_TYPES &t : types) {
        std::string name = lowered(textOf(t.Description));
        // An exact name wins at once, even if it is also the start of a longer one or prefixes
        // were collected before it.
        if (name == wanted) return t;
        if (!wanted.empty() && name.starts_with(wanted)) prefixed.push_back(t);
    }
    if (prefixed.size() == 1) return prefixed.front();
    if (prefixed.size() > 1) fail("account type " + inQuotes(text) + " is ambiguous" + hint);
    fail("no account type " + inQuotes(text) + hint);
}

std::string accountTypeName(USHORT type) {
    ACCOUNT_TYPES t{};
    t.Record_Number = type;
    // Falls back on the number, so a list can still be printed when the type cannot be read.
    if (DBSelectAccount_Type(&t) != TULVA_OK) return std::to_string(type);
    return lowered(textOf(t.Description));
}

// ---- entries --------------------------------------------------------------

std::vector<ACC_INFO> loadEntries(const Book &book, USHORT accountRef) {
    std::vector<ACC_INFO> entries;
    ACC_INFO key{};
    // The key row only carries the account whose entries are wanted into the cursor; the rows come
    // back in a struct of their own.
    key.Account_Ref = accountRef;
    check(DBOpenAccount_InfoCursor(&key), "cannot read the entries of " + book.where());
    ACC_INFO e{};
    while (DBFetchAccount_InfoCursor(&e) == TULVA_OK) entries.push_back(e);
    DBCloseAccount_InfoCursor();
    return entries;
}

std::optional<ACC_INFO> findEntry(const Book &book, ULONG recordNumber) {
    ACC_INFO e{};
    e.Record_Number = recordNumber;
    long rc = DBSelectAccount_Info(&e);
    // A missing entry is an ordinary answer and gives nullopt; other failures throw.
    if (rc == TULVA_NO_ROW) return std::nullopt;
    check(rc, "cannot read entry " + std::to_string(recordNumber) + " of " + book.where());
    return e;
}

ULONG parseEntryNumber(std::string_view text) {
    // The order matters: digits and length are tested before the conversion, which would throw on
    // other text. Nine digits fit an unsigned 32-bit number, and 0 is refused.
    if (!allDigits(text) || text.size() > 9 || std::stoul(std::string(text)) == 0)
        fail("entry number " + inQuotes(text) + " is not a number of an entry (register and find show them)");
    return static_cast<ULONG>(std::stoul(std::string(text)));
}

// ---- categories -----------------------------------------------------------

namespace {

std::vector<CATEGORY> childrenOf(ULONG parent) {
    std::vector<CATEGORY> children;
    CATEGORY key{};
    key.Record_Number = parent;
    long rc = DBOpenCategoryCursor(&key);
    // On opening, TULVA_NO_ROW means that the category has no children.
    if (rc == TULVA_NO_ROW) return children;
    check(rc, "cannot read the categories");
    CATEGORY c{};
    while ((rc = DBFetchCategoryCursor(&c)) == TULVA_OK) children.push_back(c);
    // Closed before the last code is checked, so that a failed fetch does not leave the cursor
    // open. The list is complete by then, and the walk can descend without two category cursors
    // open at once.
    DBCloseCategoryCursor();
    if (rc != TULVA_NO_ROW) check(rc, "cannot read a category");
    return children;
}

// Depth first, each category ahead of its children, so the output reads as an indented tree. The
// set of seen numbers is shared by all levels, which is what stops a loop of parents.
void walkCategories(ULONG parent, const std::string &prefix, int depth, bool withHidden, std::set<ULONG> &seen,
                    std::vector<CategoryNode> &out) {
    for (const CATEGORY &c : childrenOf(parent)) {
        // A chain of parents that leads back is walked once.
        if (!seen.insert(c.Record_Number).second) continue;
        // Skips the children too, as the walk does not go below a hidden category.
        if (!withHidden && hiddenMovedTo(c)) continue;
        CategoryNode node;
        node.record = c;
        std::string name = textOf(c.Name);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // "Rent" below "Home" becomes "Home:Rent", at a depth one greater than that of "Home".
        node.fullName = prefix.empty() ? name : prefix + ":" + name;
        node.depth = depth;
        out.push_back(node);
        // Passes the name from the local node, not from the copy in out, whose elements move when
        // the vector grows.
        walkCategories(c.Record_Number, node.fullName, depth + 1, withHidden, seen, out);
    }
}

}  // namespace

// A category is hidden by a mark in its description, followed by the number of the category its
// entries went to.
std::optional<ULONG> hiddenMovedTo(const CATEGORY &c) { return hiddenMarkTarget(textOf(c.Descrip)); }

std::optional<ULONG> hiddenMarkTarget(std::string_view text) {
    constexpr std::size_t prefix = sizeof kHiddenMark - 1;
    // One to nine digits must follow the mark, which keeps the number within ULONG; a description
    // that merely starts like a mark is not taken for one.
    if (text.size() <= prefix || text.size() > prefix + 9 || text.compare(0, prefix, kHiddenMark) != 0)
        return std::nullopt;
    std::string_view number = text.substr(prefix);
    if (!allDigits(number)) return std::nullopt;
    return static_cast<ULONG>(std::stoul(std::string(number)));
}

// The counterpart of hiddenMarkTarget, which reads the number back if it has at most nine digits.
std::string hiddenMarkFor(ULONG movedTo) { return kHiddenMark + std::to_string(movedTo); }

std::vector<CategoryNode> loadCategoryTree(const Book &, bool withHidden) {
    std::vector<CategoryNode> tree;
    std::set<ULONG> seen;
    // Parent 0 is the root: the categories directly below it are the top level.
    walkCategories(0, "", 0, withHidden, seen, tree);
    return tree;
}

std::vector<std::string> splitCategoryName(std::string_view fullName) {
    std::vector<std::string> parts;
    std::string shown = inQuotes(fullName);
    std::size_t start = 0;
    while (true) {
        std::size_t end = fullName.find(':', start);
        std::string part(fullName.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // An empty text, a leading or trailing colon and a doubled colon all produce an empty part
        // and are refused here.
        if (part.empty() || part.front() == ' ' || part.back() == ' ')
            fail("category " + shown + " has an empty part or blanks around a part");
        // The array's size includes the terminating zero, hence >= here and one less in the
        // message.
        if (part.size() >= sizeof(CATEGORY::Name))
            fail("category " + shown + ": the part " + inQuotes(part) + " is too long: at most " +
                 std::to_string(sizeof(CATEGORY::Name) - 1) + " characters");
        if (std::any_of(part.begin(), part.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
            fail("category " + shown + " holds a control character");
        parts.push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// Tries a number, then the exact full name, then the name in any letter case, all among visible
// categories. Hidden ones are searched only afterwards, to explain where the entries went; they
// are not returned.
CATEGORY resolveCategory(const Book &book, std::string_view text) {
    std::vector<CategoryNode> tree = loadCategoryTree(book);
    std::string shown = inQuotes(text);
    if (allDigits(text)) {
        // The length limit keeps the conversion in range. A longer number becomes 0, which is
        // taken as no match.
        unsigned long long number = text.size() <= 10 ? std::stoull(std::string(text)) : 0;
        for (const CategoryNode &n : tree)
            if (number != 0 && n.record.Record_Number == number) return n.record;
        fail("no category has the number " + shown + " (tulva categories lists them)");
    }
    for (const CategoryNode &n : tree)
        if (n.fullName == text) return n.record;
    std::vector<const CategoryNode *> found;
    for (const CategoryNode &n : tree)
        if (lowered(n.fullName) == lowered(text)) found.push_back(&n);
    if (found.size() == 1) return found.front()->record;
    if (found.size() > 1) fail("category " + shown + " is ambiguous; write it with its letter case");
    // A name a rename or a merge took away: where its entries are now, the
    // latest such category first when the name was taken away twice.
    // A category renamed twice moved on again: the walk follows the marks.
    std::vector<CategoryNode> all = loadCategoryTree(book, true);
    // Holds pointers into all, which must not change while they are in use.
    std::map<ULONG, const CategoryNode *> byNumber;
    const CategoryNode *hidden = nullptr;
    for (const CategoryNode &n : all) {
        byNumber[n.record.Record_Number] = &n;
        if (lowered(n.fullName) == lowered(text) && hiddenMovedTo(n.record)) hidden = &n;
    }
    if (hidden) {
        const CategoryNode *now = hidden;
        // The step limit ends the walk when marks lead round in a circle. If "Food" is marked as
        // moved to 12 and 12 as moved to 15, the walk stops at 15, provided that one has no mark.
        for (std::size_t step = 0; now && hiddenMovedTo(now->record) && step < all.size(); ++step) {
            // A mark naming a category that is not in the tree ends the walk with null, and the
            // message then says only that it is hidden.
            auto next = byNumber.find(*hiddenMovedTo(now->record));
            now = next == byNumber.end() ? nullptr : next->second;
        }
        std::string where = now && !hiddenMovedTo(now->record) ? " its entries are in " + inQuotes(now->fullName) + " now"
                                                                : " it is hidden";
        fail("category " + shown + " was renamed or merged:" + where + " (tulva add-category " + std::string(text) +
             " makes a new one)");
    }
    fail("no category " + shown + " (tulva add-category " + std::string(text) + " adds it)");
}

// An exact name wins; otherwise a name differing only in letter case counts if it is the only one.
// The pointer leads into the caller's tree and lasts only as long as that vector is unchanged;
// null means no match or several.
const CategoryNode *childNamed(const std::vector<CategoryNode> &tree, ULONG parent, const std::string &name) {
    const CategoryNode *loose = nullptr;
    int looseCount = 0;
    for (const CategoryNode &n : tree) {
        if (n.record.Parent != parent) continue;
        std::string own = textOf(n.record.Name);
        if (own == name) return &n;
        if (lowered(own) == lowered(name)) {
            loose = &n;
            ++looseCount;
        }
    }
    return looseCount == 1 ? loose : nullptr;
}

CategoryNames::CategoryNames(const Book &book) {
    // Hidden categories are left out of the map, so their numbers are printed in the "#12" form.
    for (const CategoryNode &n : loadCategoryTree(book)) names_[n.record.Record_Number] = n.fullName;
}

std::string CategoryNames::operator()(ULONG number) const {
    // Number 0 stands for no category and gives an empty cell.
    if (number == 0) return "";
    auto it = names_.find(number);
    return it != names_.end() ? it->second : "#" + std::to_string(number);
}

// ---- output ---------------------------------------------------------------

Table::Table(std::vector<std::string> headers, std::vector<Align> aligns)
    : headers_(std::move(headers)), aligns_(std::move(aligns)) {
    // Columns without a given alignment are set left, and surplus alignments are dropped, so print
    // can index this by column.
    aligns_.resize(headers_.size(), Align::Left);
}

void Table::add(std::vector<std::string> row) {
    // Each row is brought to the number of headers: missing cells become empty and extra ones are
    // cut. print relies on this when it indexes the widths.
    row.resize(headers_.size());
    rows_.push_back(std::move(row));
}

void Table::print(std::FILE *out) const {
    // Cells are escaped before they are measured, because escaping lengthens them: one control
    // byte becomes four characters.
    auto visible = [](const std::vector<std::string> &row) {
        std::vector<std::string> v;
        v.reserve(row.size());
        for (const std::string &cell : row) v.push_back(shown(cell));
        return v;
    };
    const std::vector<std::string> headers = visible(headers_);
    std::vector<std::vector<std::string>> rows;
    rows.reserve(rows_.size());
    for (const auto &row : rows_) rows.push_back(visible(row));

    std::vector<std::size_t> widths(headers.size());
    auto measure = [&](const std::vector<std::string> &row) {
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], displayWidth(row[c]));
    };
    measure(headers);
    for (const auto &row : rows) measure(row);
    auto line = [&](const std::vector<std::string> &row) {
        std::string text;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // The width is the maximum over these same cells, so the subtraction cannot go below
            // zero. The padding is built by hand because printf's field widths count bytes, not
            // characters.
            std::string pad(widths[c] - displayWidth(row[c]), ' ');
            if (c > 0) text += "  ";
            text += aligns_[c] == Align::Right ? pad + row[c] : row[c] + pad;
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::fprintf(out, "%s\n", text.c_str());
    };
    line(headers);
    for (const auto &row : rows) line(row);
}

namespace {

// Writes all of `text` to `fd`; false with errno set when a write fails.
bool writeAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text; the loop goes on from where it stopped.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A write of nothing would repeat for ever. It is treated as a failure and given an
            // errno, because the caller reports one.
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Holds the signals that end the program back for as long as it lives, so
// that one comes after a temporary file is renamed or removed, not between.
class HeldSignals {
public:
    HeldSignals() {
        // Blocks the signals for the calling thread only. One that arrives meanwhile stays pending
        // and is delivered once the destructor restores the old mask.
        sigset_t held;
        sigemptyset(&held);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
        ::pthread_sigmask(SIG_BLOCK, &held, &old_);
    }
    // A copy would restore the old mask a second time, at the end of its own life.
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;
    ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

}  // namespace

// Writes a temporary file beside the target and renames it over it, so that a reader finds either
// the old content or the new, not a half-written file. On failure before the rename takes effect,
// the temporary is removed and the target stays as it was.
void replaceFile(const std::string &path, std::string_view text, mode_t newMode) {
    auto failure = [&](int why) { return Failure(kExitData, "cannot write " + path + ": " + std::strerror(why)); };
    const fs::path target(path);
    mode_t mode = newMode & 0777;
    struct stat st {};
    // An existing regular file keeps its permissions, and newMode is for other cases. lstat looks
    // at a link itself, which fits the rename below: it replaces the link, not the file it points
    // to.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
    // At most 200 bytes of the name, so that with its suffix the temporary's
    // name stays within the file system's limit.
    const fs::path dir = target.parent_path();
    // In the same directory, because rename does not work across file systems.
    std::string temporary = (dir / ("." + target.filename().string().substr(0, 200) + ".tulva-XXXXXX")).string();
    // Created ahead of the temporary file and alive until the function is left, by a throw as
    // well.
    HeldSignals held;
    // Fills in the X's in place, so from here on the string holds the real name that rename and
    // unlink need.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw failure(errno);
    // Mode and content are settled before the rename: the target does not appear with the
    // temporary's permissions, and after a crash the new name should not lead to content that was
    // not yet stored.
    bool written = writeAll(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // Saved at once, since close and unlink may set errno themselves.
    int why = errno;
    // A failed close can be the first sign of a failed write, so it counts, but it does not
    // displace an earlier error.
    if (::close(fd) != 0 && written) written = false, why = errno;
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = false, why = errno;
    if (!written) {
        ::unlink(temporary.c_str());
        throw failure(why);
    }
    // The directory synced too, so that the new name lasts as the content does.
    int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Errors in this step are not reported, as the file has already been replaced.
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
}

bool isTerminal(std::FILE *out) { return out && ::isatty(::fileno(out)) == 1; }

std::string csvLine(const std::vector<std::string> &fields, std::FILE *to) {
    // Only a person at a terminal gets escaped text; a file or a pipe receives the fields' own
    // bytes.
    const bool forPerson = isTerminal(to);
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string f = forPerson ? shown(fields[i]) : fields[i];
        if (i > 0) out += ',';
        // Besides separators, quotes and line breaks, a field with other control characters or
        // with blanks at either end is quoted. The test for control characters looks at the
        // original field, so it is quoted the same way on a terminal, where they are already
        // escaped.
        bool quote = f.find_first_of(",\"\r\n") != std::string::npos || shown(fields[i]) != fields[i] ||
                     (!f.empty() && (f.front() == ' ' || f.back() == ' '));
        if (!quote) {
            out += f;
            continue;
        }
        out += '"';
        for (char c : f) {
            // A quote inside a quoted field is doubled: a"b is written as "a""b".
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += '\n';
    return out;
}

}  // namespace tulvacli
