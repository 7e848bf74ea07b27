// Date text: free-form date normalisation and the numeric day numbers that
// key the account-and-date index.
#include <cctype>
#include <cstring>

#include "tulva.h"

namespace {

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

extern "C" {

// The day number is a file format: every year divisible by 4 is a leap
// year, and the day is added without checking it against the month.
long NumberDate1(PSZ Date1) {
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

short Trim(PSZ pszTemp) {
    std::size_t len = std::strlen(pszTemp);
    if (len == 0) return 0;
    std::size_t x = len - 1;
    while (x > 0 && pszTemp[x] == ' ') --x;
    pszTemp[x + 1] = '\0';
    return 0;
}

}  // extern "C"
