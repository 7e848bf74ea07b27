// Date text: day numbers and trimming.
#include <string>

#include "support.h"

namespace {

long dayNumber(const char *text) {
    std::string copy(text);
    return NumberDate1(copy.data());
}

std::string trimmed(const char *text) {
    std::string copy(text);
    EXPECT_EQ(Trim(copy.data()), 0);
    return copy.c_str();
}

}  // namespace

TEST(NumberDate1, WorkedValues) {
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
    EXPECT_EQ(dayNumber("02-30-1996"), dayNumber("03-01-1996"));
    EXPECT_EQ(dayNumber("13-01-1996"), dayNumber("12-01-1996"));
    EXPECT_EQ(dayNumber("00-01-1996"), dayNumber("01-01-1996"));
}

TEST(NumberDate1, TextsThatAreNotTenCharactersGiveZero) {
    EXPECT_EQ(dayNumber("1-5-1996"), 0);
    EXPECT_EQ(dayNumber(""), 0);
    EXPECT_EQ(dayNumber("01-01-19960"), 0);
}

TEST(NumberDate1, FieldsReadLikeDecimalTextToInteger) {
    EXPECT_EQ(dayNumber(" 1-01-1996"), dayNumber("01-01-1996"));  // leading blank skipped
    EXPECT_EQ(dayNumber("01-01-  96"), dayNumber("01-01-0096"));
    EXPECT_EQ(dayNumber("xx-01-1996"), dayNumber("00-01-1996"));  // no digits reads as 0
}

TEST(Trim, CutsTrailingBlanksOnly) {
    EXPECT_EQ(trimmed("Food   "), "Food");
    EXPECT_EQ(trimmed("A   "), "A");
    EXPECT_EQ(trimmed("   "), " ");  // the first character is never examined
    EXPECT_EQ(trimmed(""), "");
    EXPECT_EQ(trimmed("a\tb"), "a\tb");
    EXPECT_EQ(trimmed("ab\t "), "ab\t");
}
