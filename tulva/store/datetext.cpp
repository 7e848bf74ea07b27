// Date text: free-form date normalisation and the numeric day numbers that
// key the account-and-date index.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "datetext.h"
#include "platform.h"
#include "tulva.h"

namespace {

namespace plat = tulva::plat;

// Result codes of DateFix1.
enum : long {
    kNameDay = 1,
    kNameDayYear = 2,
    kNameYear = 3,
    kNameOnly = 4,
    kNumDay = 5,
    kNumDayYear = 6,
    kNumYear = 7,
    kNumOnly = 8,
    kCompact = 9,
    kEmpty = 257,
    kNotAMonth = 258,
    kTooShort = 259,
    kTwoYears = 260,
    kLongNumber = 261,
    kBadDay = 262,
    kBadCompactMonth = 263,
    kNotOnCalendar = 264,
    kTooManyNumbers = 265,
    kLeftOver = 266,
    kThreeDigits = 267,
};

constexpr const char *szMonths[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                      "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
// Shortest abbreviation accepted for each month.
constexpr int Unique[12] = {2, 1, 3, 2, 3, 3, 3, 2, 1, 1, 1, 1};
// February takes 29 here; the calendar check decides about the year.
constexpr int szMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char *szWeekdays[7] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                       "THURSDAY", "FRIDAY", "SATURDAY"};
constexpr const char *szSpecifier[3] = {"LAST", "THIS", "NEXT"};
constexpr const char *szDays[3] = {"YESTERDAY", "TODAY", "TOMORROW"};

// ASCII only: bytes above 0x7F are neither letters nor changed by upper-casing.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `word` is spelled at `text`; upper-cases each compared character
// in place, as the day-word scan leaves the text upper case.
bool spellsAt(char *text, const char *word) {
    for (std::size_t k = 0; word[k]; ++k) {
        text[k] = upper(text[k]);
        if (text[k] != word[k]) return false;
    }
    return true;
}

// Index of the first word of `words` spelled at `text`, or -1.
template <std::size_t N>
int matchWord(char *text, const char *const (&words)[N]) {
    for (std::size_t w = 0; w < N; ++w)
        if (spellsAt(text, words[w])) return static_cast<int>(w);
    return -1;
}

bool isLeap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

long monthLength(long year, int month) {
    return month == 2 ? (isLeap(year) ? 29 : 28) : szMonthDays[month - 1];
}

// The range of years the system takes as clock dates.
bool onCalendar(long year, long month, long day) {
    return year >= 1000 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= monthLength(year, static_cast<int>(month));
}

// `offset` days (-7..7) from the given date, rolling over months and years.
void shiftDate(plat::LocalDate &d, int offset) {
    d.day += offset;
    if (d.day > monthLength(d.year, d.month)) {
        d.day -= static_cast<int>(monthLength(d.year, d.month));
        if (++d.month > 12) {
            d.month = 1;
            ++d.year;
        }
    } else if (d.day < 1) {
        if (--d.month < 1) {
            d.month = 12;
            --d.year;
        }
        d.day += static_cast<int>(monthLength(d.year, d.month));
    }
}

// Writes `text` into a buffer of `size` bytes, cut to fit.
void putText(char *dst, std::size_t size, const char *text) {
    std::size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(dst, text, n);
    dst[n] = '\0';
}

// Upper-cases the text and, when it names a relative day, replaces it with
// that date as "M D YYYY".
void resolveRelative(char *Date, const plat::LocalDate &today) {
    int target = -1;
    bool backward = false;
    int specifier = -1;

    int dayWord = -1;
    for (std::size_t i = 0; Date[i]; ++i) {
        Date[i] = upper(Date[i]);
        if (dayWord < 0 && (dayWord = matchWord(Date + i, szDays)) >= 0)
            i += std::strlen(szDays[dayWord]) - 1;
    }
    switch (dayWord) {
    case 0:
        target = (today.weekday + 6) % 7;
        backward = true;
        break;
    case 1: target = today.weekday; break;
    case 2: target = (today.weekday + 1) % 7; break;
    default:
        for (std::size_t i = 0; Date[i]; ++i) {
            if (specifier < 0 && (specifier = matchWord(Date + i, szSpecifier)) >= 0)
                i += std::strlen(szSpecifier[specifier]) - 1;
            // tried at the position the specifier left, not the one before it
            if (target < 0 && (target = matchWord(Date + i, szWeekdays)) >= 0)
                i += std::strlen(szWeekdays[target]) - 1;
        }
        backward = specifier == 0;
        break;
    }
    if (target < 0) return;

    int offset = 0;
    for (int weekday = today.weekday; weekday != target && offset > -7 && offset < 7;) {
        weekday = (weekday + (backward ? 6 : 1)) % 7;
        offset += backward ? -1 : 1;
    }
    if (offset == 0) {
        if (specifier == 0) offset = -7;
        if (specifier == 2) offset = 7;
    }
    plat::LocalDate d = today;
    shiftDate(d, offset);
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %d", d.month, d.day, d.year);
    putText(Date, 11, text);
}

// First run of letters against the month names: 0 when the text has no
// letters, the month number, or a failure code (negated).
long monthName(const char *Date) {
    const char *run = Date;
    while (*run && !isLetter(*run)) ++run;
    if (!*run) return 0;
    std::size_t len = 0;
    while (isLetter(run[len])) ++len;
    int month = -1;
    for (int m = 0; m < 12 && month < 0; ++m)
        if (len <= std::strlen(szMonths[m]) && std::strncmp(run, szMonths[m], len) == 0) month = m;
    if (month < 0) return -kNotAMonth;
    if (len < static_cast<std::size_t>(Unique[month])) return -kTooShort;
    for (const char *p = run + len; *p; ++p)
        if (isLetter(*p)) return -kNotAMonth;
    return month + 1;
}

struct Run {
    long value = 0;
    int digits = 0;
    bool consumed = false;
};

// Decimal field as the C library reads one: leading white space, an optional
// sign, digits up to the first non-digit; no digits reads as 0.
long decimalField(const char *text, std::size_t width) {
    char buf[8] = {};
    std::memcpy(buf, text, width);
    const char *p = buf;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
    return negative ? -value : value;
}

}  // namespace

namespace tulva::datetext {

bool isStoredDate(const char (&field)[11]) {
    auto digit = [&](int i) { return field[i] >= '0' && field[i] <= '9'; };
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (!digit(i)) return false;
    if (field[2] != '-' || field[5] != '-' || field[10] != '\0') return false;
    long month = (field[0] - '0') * 10 + (field[1] - '0');
    long day = (field[3] - '0') * 10 + (field[4] - '0');
    long year = ((field[6] - '0') * 10 + (field[7] - '0')) * 100 + (field[8] - '0') * 10 + (field[9] - '0');
    return onCalendar(year, month, day);
}

unsigned long dayNumber(const char (&field)[11]) {
    char date[sizeof field + 1] = {};
    std::memcpy(date, field, sizeof field);
    return static_cast<ULONG>(numberDate(date));
}

// The day number is a file format: every year divisible by 4 is a leap
// year, and the day is added without checking it against the month.
long numberDate(PSZ Date1) {
    if (std::strlen(Date1) != 10) return 0;
    long years = decimalField(Date1 + 6, 4);
    long month = decimalField(Date1, 2);
    long day = decimalField(Date1 + 3, 2);

    long leapDays = years / 4;
    if (years % 4 > 0) ++leapDays;
    long yrDays = years * 365 + leapDays;

    static const int kMonthLengths[] = {31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30};
    long monDays = 0;
    for (int m = 1; m <= 11; ++m) {
        if (month <= m) break;
        monDays += m == 2 ? (years % 4 > 0 ? 28 : 29) : kMonthLengths[m - 1];
    }
    return static_cast<LONG>(yrDays + monDays + day);
}

long fix(PSZ Date, PSZ btrvDate, long Days, PSZ NameDate) {
    const plat::LocalDate today = plat::today();
    btrvDate[0] = '\0';
    if (Date[0] == '\0') {
        std::strcpy(btrvDate, Days ? "99999999" : "00000000");
        return kEmpty;
    }

    resolveRelative(Date, today);

    long month = monthName(Date);
    if (month < 0) return -month;
    const bool named = month > 0;

    long year = 0, day = 0;
    bool daySupplied = false, yearSupplied = false, compact = false;

    const std::size_t len = std::strlen(Date);
    bool allDigits = true;
    for (std::size_t i = 0; i < len; ++i) allDigits = allDigits && isDigit(Date[i]);

    if (!named && (len == 5 || len == 6) && allDigits) {
        // MMDDYY or MDDYY; each field is cut off the text as it is read, so
        // a failure leaves only the month digits.
        const std::size_t m = len - 4;
        year = (Date[m + 2] - '0') * 10 + (Date[m + 3] - '0');
        Date[m + 2] = '\0';
        day = (Date[m] - '0') * 10 + (Date[m + 1] - '0');
        Date[m] = '\0';
        month = m == 2 ? (Date[0] - '0') * 10 + (Date[1] - '0') : Date[0] - '0';
        if (month < 1 || month > 12) return kBadCompactMonth;
        if (day < 1 || day > szMonthDays[month - 1]) return kBadDay;
        year += year < 80 ? 2000 : 1900;
        daySupplied = yearSupplied = compact = true;
    } else {
        Run runs[3];
        int count = 0;
        bool inRun = false;
        for (std::size_t i = 0; i < len; ++i) {
            if (!isDigit(Date[i])) {
                inRun = false;
                continue;
            }
            if (!inRun) {
                if (count == 3) return kTooManyNumbers;
                ++count;
                inRun = true;
            }
            Run &r = runs[count - 1];
            if (++r.digits == 5) return kLongNumber;
            r.value = r.value * 10 + (Date[i] - '0');
        }
        for (int i = 0; i < count; ++i)
            if (runs[i].digits == 3) return kThreeDigits;

        for (int i = 0; i < count; ++i) {
            Run &r = runs[i];
            if (r.digits != 4 && !(r.digits == 2 && r.value > 80)) continue;
            if (yearSupplied) return kTwoYears;
            year = r.digits == 4 ? r.value : 1900 + r.value;
            yearSupplied = r.consumed = true;
        }
        if (!yearSupplied) year = today.year;

        auto take = [&](long below) -> Run * {
            for (int i = 0; i < count; ++i)
                if (!runs[i].consumed && runs[i].digits <= 2 && runs[i].value < below) {
                    runs[i].consumed = true;
                    return &runs[i];
                }
            return nullptr;
        };
        if (!named)
            if (Run *r = take(13)) month = r->value;
        if (Run *r = take(32)) {
            day = r->value;
            daySupplied = true;
        }
        for (int i = 0; i < count; ++i)
            if (!runs[i].consumed) return kLeftOver;
    }
    if (month <= 0 || year <= 0) return kLeftOver;

    // The stored form is built whole and copied in, so the text never holds
    // more than its 11 bytes and no stale bytes follow it.
    char stored[11] = {};
    stored[0] = static_cast<char>('0' + month / 10);
    stored[1] = static_cast<char>('0' + month % 10);
    stored[2] = '-';
    if (day == 0) {
        if (Days) {
            day = month == 2 ? (onCalendar(year, 2, 29) ? 29 : 28) : szMonthDays[month - 1];
        } else {
            day = 1;
        }
    } else if (day > szMonthDays[month - 1]) {
        std::memcpy(Date, stored, sizeof stored);
        return kBadDay;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%02ld-%02ld", day, year);
    putText(stored + 3, sizeof stored - 3, text);
    std::memcpy(Date, stored, sizeof stored);

    static constexpr int kSortable[8] = {6, 7, 8, 9, 0, 1, 3, 4};
    for (int i = 0; i < 8; ++i) btrvDate[i] = Date[kSortable[i]];
    btrvDate[8] = '\0';

    if (!onCalendar(year, month, day)) return kNotOnCalendar;

    const char *name = szMonths[month - 1];
    std::snprintf(text, sizeof text, "%c%c%c %02ld %ld", name[0], name[1] - 'A' + 'a', name[2] - 'A' + 'a', day, year);
    putText(NameDate, 12, text);

    if (named) {
        if (daySupplied) return yearSupplied ? kNameDayYear : kNameDay;
        return yearSupplied ? kNameYear : kNameOnly;
    }
    if (compact) return kCompact;
    if (daySupplied) return yearSupplied ? kNumDayYear : kNumDay;
    return yearSupplied ? kNumYear : kNumOnly;
}

short trim(PSZ pszTemp) {
    std::size_t len = std::strlen(pszTemp);
    if (len == 0) return TULVA_OK;
    std::size_t x = len - 1;
    while (x > 0 && pszTemp[x] == ' ') --x;
    pszTemp[x + 1] = '\0';
    return TULVA_OK;
}

}  // namespace tulva::datetext
