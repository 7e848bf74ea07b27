// Date text: free-form date normalisation, day numbers and trimming.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datetext.h"
#include "support.h"

namespace {

// Day number of a literal date. The copy gives NumberDate1 a writable buffer that holds only the
// text and its terminator, and whatever the routine writes there is dropped with the copy.
long dayNumber(const char *text) {
    std::string copy(text);
    return NumberDate1(copy.data());
}

// Runs Trim in place on a writable copy and hands back what is left. The return code is checked
// here, so each use of this helper also asserts that Trim reports 0.
std::string trimmed(const char *text) {
    std::string copy(text);
    EXPECT_EQ(Trim(copy.data()), 0);
    // Building the result from the C string ends it at the terminator. The copy still has its old
    // size: for "Food   " that is 7 characters, which would not compare equal to the 4 of "Food".
    return copy.c_str();
}

// The current date that a row pretends to have. The weekday is a separate value and nothing here
// derives it from the date, so a new constant must state the right one: 2 is Tuesday, 3 Wednesday,
// 5 Friday.
struct Today {
    int year, month, day, weekday;
};
constexpr Today kWed{1996, 3, 6, 3};      // Wednesday, March 6, 1996
constexpr Today kFriMar1{1996, 3, 1, 5};  // Friday after a February 29
// The last day of February in a year without a 29th, so TOMORROW must step to March 1.
constexpr Today kFriFeb28{1997, 2, 28, 5};
// Together with the January 1 below this crosses the year end both ways: TOMORROW from here is
// 01-01-1997, and LAST WEDNESDAY from there is 12-25-1996.
constexpr Today kTueDec31{1996, 12, 31, 2};
constexpr Today kWedJan1{1997, 1, 1, 3};
// Shows that a missing year comes from the current date: "3/5" is 03-05-2001 under this one and
// 03-05-1996 under kWed.
constexpr Today kTue2001{2001, 7, 10, 2};
constexpr Today kYear999{999, 3, 6, 3};  // only to see a relative form fail

// What a failure leaves in the readable form: the caller's bytes.
constexpr const char *kUntouched = "untouched!";

// One call of DateFix1: the text and settings that go in, then the three buffers and the result
// expected back. Failing rows state their buffers too, because what a failure leaves behind is
// part of the tested behaviour.
struct FixCase {
    const char *input;
    Today today;
    // Decides the day when the text gives none or gives 0. With 0 it is the first of the month,
    // and with the 1 or -1 used here the last: "3/96" becomes 03-01-1996 or 03-31-1996. For an
    // empty text it chooses between all zeros and all nines in btrvDate.
    long days;
    // The input buffer is also the output. After a failure it shows how far the rewriting got: the
    // text in upper case ("MARCHES"), or only the month and a separator ("02-") when the day does
    // not fit the month.
    const char *date;  // Date afterwards
    // Year, month and day as eight digits. Most failures leave it empty, but a February 29 in a
    // common year (264) still has its digits here.
    const char *btrv;  // btrvDate afterwards, as text
    const char *name;  // NameDate afterwards
    // Rows that produce a date expect 1 to 9, which tells the form that was recognised: "3/5/96"
    // gives 6, "3/5" gives 5, "3/96" gives 7 and "030596" gives 9. The other rows, the empty text
    // included, expect 257 to 267.
    long result;
};

// clang-format off
const FixCase kFixCases[] = {
    // numbers with any separators
    {"3/5/96",        kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 6},
    {"03-05-1996",    kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 6},
    {"3.5.1996",      kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 6},
    {"1996 3 5",      kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 6},
    {"25/12/1996",    kWed, 0, "12-25-1996", "19961225", "Dec 25 1996", 6},
    {"5/3/96",        kWed, 0, "05-03-1996", "19960503", "May 03 1996", 6},
    {"13/5/96",       kWed, 0, "05-13-1996", "19960513", "May 13 1996", 6},
    {"3/5/81",        kWed, 0, "03-05-1981", "19810305", "Mar 05 1981", 6},
    {"3\xe9" "5\xe9" "96", kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 6},
    {"3/5",           kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 5},
    {"3/5",           kTue2001, 0, "03-05-2001", "20010305", "Mar 05 2001", 5},
    {"3/96",          kWed, 0, "03-01-1996", "19960301", "Mar 01 1996", 7},
    {"3/96",          kWed, 1, "03-31-1996", "19960331", "Mar 31 1996", 7},
    {"3",             kWed, 0, "03-01-1996", "19960301", "Mar 01 1996", 8},
    {"9",             kWed, -1, "09-30-1996", "19960930", "Sep 30 1996", 8},
    {"3/0/96",        kWed, 0, "03-01-1996", "19960301", "Mar 01 1996", 6},
    {"3/0/96",        kWed, 1, "03-31-1996", "19960331", "Mar 31 1996", 6},
    // February and the calendar check
    {"2/29/1996",     kWed, 0, "02-29-1996", "19960229", "Feb 29 1996", 6},
    {"2/29/2000",     kWed, 0, "02-29-2000", "20000229", "Feb 29 2000", 6},
    {"2/1997",        kWed, 1, "02-28-1997", "19970228", "Feb 28 1997", 7},
    {"2/1996",        kWed, 1, "02-29-1996", "19960229", "Feb 29 1996", 7},
    {"2/1900",        kWed, 1, "02-28-1900", "19000228", "Feb 28 1900", 7},
    {"2/29/1997",     kWed, 0, "02-29-1997", "19970229", kUntouched, 264},
    {"2/29/1900",     kWed, 0, "02-29-1900", "19000229", kUntouched, 264},
    {"1/1/1000",      kWed, 0, "01-01-1000", "10000101", "Jan 01 1000", 6},
    {"12/31/9999",    kWed, 0, "12-31-9999", "99991231", "Dec 31 9999", 6},
    {"3/5/0999",      kWed, 0, "03-05-999",  "999",      kUntouched, 264},
    {"2/30/1996",     kWed, 0, "02-",        "",         kUntouched, 262},
    {"4/31",          kWed, 0, "04-",        "",         kUntouched, 262},
    // compact forms
    {"030596",        kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 9},
    {"30596",         kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 9},
    {"010100",        kWed, 0, "01-01-2000", "20000101", "Jan 01 2000", 9},
    {"123179",        kWed, 0, "12-31-2079", "20791231", "Dec 31 2079", 9},
    {"010180",        kWed, 0, "01-01-1980", "19800101", "Jan 01 1980", 9},
    {"022997",        kWed, 0, "02-29-1997", "19970229", kUntouched, 264},
    {"133196",        kWed, 0, "13",         "",         kUntouched, 263},
    {"00596",         kWed, 0, "0",          "",         kUntouched, 263},
    {"023096",        kWed, 0, "02",         "",         kUntouched, 262},
    {"10096",         kWed, 0, "1",          "",         kUntouched, 262},
    // month names
    {"MARCH 5 1996",  kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 2},
    {"mar 5 96",      kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 2},
    {"5 Mar 1996",    kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 2},
    {"March 5",       kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 1},
    {"MAR 1996",      kWed, 0, "03-01-1996", "19960301", "Mar 01 1996", 3},
    {"SEPT",          kWed, 0, "09-01-1996", "19960901", "Sep 01 1996", 4},
    {"feb",           kFriFeb28, 1, "02-28-1997", "19970228", "Feb 28 1997", 4},
    {"MAY 5",         kWed, 0, "05-05-1996", "19960505", "May 05 1996", 1},
    {"JUN",           kWed, 0, "06-01-1996", "19960601", "Jun 01 1996", 4},
    {"JUL",           kWed, 0, "07-01-1996", "19960701", "Jul 01 1996", 4},
    {"AU",            kWed, 0, "08-01-1996", "19960801", "Aug 01 1996", 4},
    {"MARCH 0",       kWed, 1, "03-31-1996", "19960331", "Mar 31 1996", 1},
    {"MA",            kWed, 0, "MA",         "",         kUntouched, 259},
    {"JU",            kWed, 0, "JU",         "",         kUntouched, 259},
    {"a",             kWed, 0, "A",          "",         kUntouched, 259},
    {"MARCHES",       kWed, 0, "MARCHES",    "",         kUntouched, 258},
    {"march 5 x",     kWed, 0, "MARCH 5 X",  "",         kUntouched, 258},
    {"5 FOO 96",      kWed, 0, "5 FOO 96",   "",         kUntouched, 258},
    {"1ST MARCH",     kWed, 0, "1ST MARCH",  "",         kUntouched, 258},
    {"APRIL 31",      kWed, 0, "04-",        "",         kUntouched, 262},
    {"MARCH 32",      kWed, 0, "MARCH 32",   "",         kUntouched, 266},
    // number runs
    {"3/5/45",        kWed, 0, "3/5/45",     "",         kUntouched, 266},
    {"3/5/80",        kWed, 0, "3/5/80",     "",         kUntouched, 266},
    {"0/5/96",        kWed, 0, "0/5/96",     "",         kUntouched, 266},
    {"96",            kWed, 0, "96",         "",         kUntouched, 266},
    {"0305",          kWed, 0, "0305",       "",         kUntouched, 266},
    {"3/5/1996/2",    kWed, 0, "3/5/1996/2", "",         kUntouched, 265},
    {"1996/3/5/2001", kWed, 0, "1996/3/5/2001", "",      kUntouched, 265},
    {"3/5/19960",     kWed, 0, "3/5/19960",  "",         kUntouched, 261},
    {"0305961",       kWed, 0, "0305961",    "",         kUntouched, 261},
    {"3/5/996",       kWed, 0, "3/5/996",    "",         kUntouched, 267},
    {"3/1996/2001",   kWed, 0, "3/1996/2001", "",        kUntouched, 260},
    {"MAR 96 97",     kWed, 0, "MAR 96 97",  "",         kUntouched, 260},
    // day words, anywhere in the text; the first one found wins
    {"TODAY",         kWed, 0, "03-06-1996", "19960306", "Mar 06 1996", 6},
    {"yesterday",     kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 6},
    {"TOMORROW",      kWed, 0, "03-07-1996", "19960307", "Mar 07 1996", 6},
    {"3/5 todays",    kWed, 0, "03-06-1996", "19960306", "Mar 06 1996", 6},
    {"TOMORROW TODAY", kWed, 0, "03-07-1996", "19960307", "Mar 07 1996", 6},
    {"LAST YESTERDAY", kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 6},
    // weekday names
    {"next tuesday",  kWed, 0, "03-12-1996", "19960312", "Mar 12 1996", 6},
    {"TUESDAY",       kWed, 0, "03-12-1996", "19960312", "Mar 12 1996", 6},
    {"THIS TUESDAY",  kWed, 0, "03-12-1996", "19960312", "Mar 12 1996", 6},
    {"LAST TUESDAY",  kWed, 0, "03-05-1996", "19960305", "Mar 05 1996", 6},
    {"LAST THURSDAY", kWed, 0, "02-29-1996", "19960229", "Feb 29 1996", 6},
    {"LAST WEDNESDAY", kWed, 0, "02-28-1996", "19960228", "Feb 28 1996", 6},
    {"NEXT WEDNESDAY", kWed, 0, "03-13-1996", "19960313", "Mar 13 1996", 6},
    {"WEDNESDAY NEXT", kWed, 0, "03-13-1996", "19960313", "Mar 13 1996", 6},
    {"THIS WEDNESDAY", kWed, 0, "03-06-1996", "19960306", "Mar 06 1996", 6},
    {"WEDNESDAY",     kWed, 0, "03-06-1996", "19960306", "Mar 06 1996", 6},
    {"MONDAY",        kWed, 0, "03-11-1996", "19960311", "Mar 11 1996", 6},
    // the weekday is tried where the specifier's last letter is
    {"NEXTUESDAY",    kWed, 0, "03-12-1996", "19960312", "Mar 12 1996", 6},
    {"NEXT",          kWed, 0, "NEXT",       "",         kUntouched, 258},
    {"mon",           kWed, 0, "MON",        "",         kUntouched, 258},
    // rollovers of month and year
    {"YESTERDAY",     kFriMar1, 0, "02-29-1996", "19960229", "Feb 29 1996", 6},
    {"LAST MONDAY",   kFriMar1, 0, "02-26-1996", "19960226", "Feb 26 1996", 6},
    {"TOMORROW",      kFriFeb28, 0, "03-01-1997", "19970301", "Mar 01 1997", 6},
    {"TOMORROW",      kTueDec31, 0, "01-01-1997", "19970101", "Jan 01 1997", 6},
    {"LAST WEDNESDAY", kWedJan1, 0, "12-25-1996", "19961225", "Dec 25 1996", 6},
    {"NEXT WEDNESDAY", kTueDec31, 0, "01-01-1997", "19970101", "Jan 01 1997", 6},
    // a relative form that fails leaves its generated text
    {"TODAY",         kYear999, 0, "3 6 999",    "",         kUntouched, 267},
    // empty text
    {"",              kWed, 0, "",           "00000000", kUntouched, 257},
    {"",              kWed, 1, "",           "99999999", kUntouched, 257},
};
// clang-format on

}  // namespace

// Every buffer has exactly the size the routine may use (the text's own
// size when longer), so a sanitizer build catches any write past them.
TEST(DateFix1, Table) {
    for (const FixCase &c : kFixCases) {
        // The trace lives until the end of the iteration, so a failure in any of the four checks
        // below names its row.
        SCOPED_TRACE(std::string("input \"") + c.input + "\" days " + std::to_string(c.days));
        // Must come before the call, and for each row anew, since relative words and missing years
        // are resolved against this date.
        tulva::plat::test::fixDate(c.today.year, c.today.month, c.today.day, c.today.weekday);
        // Eleven bytes hold "MM-DD-YYYY" and its terminator; a longer text such as "TOMORROW
        // TODAY" gets its own 14 characters plus one. The filler is not zero, so a result longer
        // than the input only compares equal if the routine ends it itself.
        std::vector<char> date(std::max<std::size_t>(11, std::strlen(c.input) + 1), 'z');
        std::memcpy(date.data(), c.input, std::strlen(c.input) + 1);
        // Eight digits and a terminator. The filler reads as "########" if nobody touches it, so a
        // row that expects an empty text proves that the routine cleared the buffer.
        std::vector<char> btrv(9, '#');
        btrv[8] = '\0';
        // "Mar 05 1996" takes 11 characters and the terminator. The marker copied in next is one
        // shorter and fits as well.
        std::vector<char> name(12, '\0');
        std::strcpy(name.data(), kUntouched);

        EXPECT_EQ(DateFix1(date.data(), btrv.data(), c.days, name.data()), c.result);
        EXPECT_STREQ(date.data(), c.date);
        EXPECT_STREQ(btrv.data(), c.btrv);
        EXPECT_STREQ(name.data(), c.name);
    }
}

// Day 1 is January 1 of year 0. Before 1996 lie 1996 * 365 = 728540 days plus 499 leap days,
// 729039 in all; February 29 is the 60th day of its year, which gives 729099.
TEST(NumberDate1, DayNumbersOfDatesAcrossLeapYearsAndCenturies) {
    struct Case {
        const char *date;
        long day;
    };
    const Case cases[] = {
        {"01-01-0000", 1},      {"02-29-1996", 729099}, {"03-01-1996", 729100}, {"12-31-1996", 729405},
        {"01-01-1997", 729406}, {"12-31-1999", 730500}, {"01-01-2000", 730501},
        // every year divisible by 4 leaves room for February 29, 2100 too
        {"03-01-2100", 767086}, {"02-28-2100", 767084},
    };
    for (const Case &c : cases) EXPECT_EQ(dayNumber(c.date), c.day) << c.date;
}

TEST(NumberDate1, SeparatorsDayAndMonthAreNotExamined) {
    EXPECT_EQ(dayNumber("12/31/1996"), 729405);
    EXPECT_EQ(dayNumber("12 31 1996"), 729405);
    // The day is simply added to the days before its month, so in a leap year the 30th of February
    // lands on March 1.
    EXPECT_EQ(dayNumber("02-30-1996"), dayNumber("03-01-1996"));
    // A month of 13 counts as December, and in the next check a month of 0 counts as January.
    EXPECT_EQ(dayNumber("13-01-1996"), dayNumber("12-01-1996"));
    EXPECT_EQ(dayNumber("00-01-1996"), dayNumber("01-01-1996"));
}

// The length must be exactly ten. The result 0 stands apart from the earliest date, 01-01-0000,
// which is day 1.
TEST(NumberDate1, TextsThatAreNotTenCharactersGiveZero) {
    EXPECT_EQ(dayNumber("1-5-1996"), 0);
    EXPECT_EQ(dayNumber(""), 0);
    // The first ten characters alone would be a good date, so this shows that the text is not just
    // cut to length.
    EXPECT_EQ(dayNumber("01-01-19960"), 0);
}

TEST(NumberDate1, FieldsReadLikeDecimalTextToInteger) {
    EXPECT_EQ(dayNumber(" 1-01-1996"), dayNumber("01-01-1996"));  // leading blank skipped
    EXPECT_EQ(dayNumber("01-01-  96"), dayNumber("01-01-0096"));
    // The month reads as 0, which in turn counts as January.
    EXPECT_EQ(dayNumber("xx-01-1996"), dayNumber("00-01-1996"));  // no digits reads as 0
}

TEST(Trim, CutsTrailingBlanksOnly) {
    EXPECT_EQ(trimmed("Food   "), "Food");
    EXPECT_EQ(trimmed("A   "), "A");
    EXPECT_EQ(trimmed("   "), " ");  // the first character is never examined
    EXPECT_EQ(trimmed(""), "");
    EXPECT_EQ(trimmed("a\tb"), "a\tb");
    // Only the space goes. A tab is not a blank to Trim, and it ends the cutting.
    EXPECT_EQ(trimmed("ab\t "), "ab\t");
}

// The insertion takes a date already in the stored form as it is, without
// the whole normalisation: that must be exactly what the normalisation
// gives, for every date it takes so, and the stored dates it leaves alone
// must all be taken.
TEST(DateText, TheStoredFormIsTakenAsTheNormalisationLeavesIt) {
    std::size_t taken = 0;
    // The ends of the four-digit range, centuries with and without a leap day, and ordinary years.
    // The total at the end depends on this list, so a year added here changes it.
    for (int year : {1000, 1001, 1099, 1899, 1900, 1901, 1995, 1996, 1999, 2000, 2001, 2024, 2100, 9998, 9999}) {
        // Month and day both run one step past their valid range at either end, so impossible
        // dates are compared as well: 14 * 33 = 462 fields for each year.
        for (int month = 0; month <= 13; ++month) {
            for (int day = 0; day <= 32; ++day) {
                char field[11];
                std::snprintf(field, sizeof field, "%02d-%02d-%04d", month, day, year);
                // DateFix1 rewrites its buffer, so it works on a copy and the field stays as the
                // reference for both comparisons below.
                char work[11];
                std::memcpy(work, field, sizeof work);
                char btrv[20] = {};
                char name[50] = {};
                long rc = DateFix1(work, btrv, 0, name);
                // Both conditions are needed. "03-00-1996" succeeds but is rewritten to
                // 03-01-1996, and "02-29-1997" keeps its bytes but fails with 264; neither counts
                // as left alone. The comparison covers the terminator too.
                bool leftAlone = rc >= 1 && rc <= 9 && std::memcmp(work, field, sizeof field) == 0;
                EXPECT_EQ(tulva::datetext::isStoredDate(field), leftAlone) << field << " gives " << rc;
                taken += leftAlone;
            }
        }
    }
    // The checks in the loop would also hold if both sides refused every field. The total, 5478,
    // rules that out: each real date of the 15 years must have been taken once.
    EXPECT_EQ(taken, 15u * 365 + 3);  // three leap years: 1996, 2000, 2024 (not 1000, 1900 or 2100)
}
