// Dates and amounts as files write them, amounts as the peers must read
// them back, and the one order of entries that keeps every account's own.
#include <gtest/gtest.h>

#include "book_model.h"

using namespace tulvacli;

// The order passed in only settles dates made of short numbers: "05-01-2004" is 1 May under MDY,
// "05.01.2004" is 5 January under DMY. A four-digit first number, a run of eight digits or a
// month's name overrides it.
TEST(FileDate, FormsBanksAndProgramsWrite) {
    struct {
        const char *text;
        DateOrder order;
        CivilDate want;
    } cases[] = {
        {"12/25/99", DateOrder::MDY, {1999, 12, 25}},
        {"1/ 5'04", DateOrder::MDY, {2004, 1, 5}},   // an apostrophe before the year
        {"1/5' 4", DateOrder::MDY, {2004, 1, 5}},
        {"3/14'96", DateOrder::MDY, {1996, 3, 14}},
        {"1/5/04", DateOrder::MDY, {2004, 1, 5}},    // two-digit years below 80 are 20xx
        {"05.01.2004", DateOrder::DMY, {2004, 1, 5}},
        {"05-01-2004", DateOrder::MDY, {2004, 5, 1}},
        {"2004-01-05", DateOrder::DMY, {2004, 1, 5}},  // a four-digit first number is the year
        {"2004/1/5", DateOrder::MDY, {2004, 1, 5}},
        {"04/01/05", DateOrder::YMD, {2004, 1, 5}},
        {"20040105", DateOrder::MDY, {2004, 1, 5}},
        {"Jan 5 2004", DateOrder::DMY, {2004, 1, 5}},
        {"5 January 2004", DateOrder::MDY, {2004, 1, 5}},
        {" 2/29/2000 ", DateOrder::MDY, {2000, 2, 29}},
    };
    for (const auto &c : cases) {
        CivilDate got;
        std::string why;
        EXPECT_TRUE(parseFileDate(c.text, c.order, got, why)) << c.text << ": " << why;
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(FileDate, RefusesWhatIsNoDay) {
    // Under MDY "13/1/2004" is not turned round into 13 January, 1900 had no leap day although
    // 2000 did, and a three-digit year is refused rather than guessed.
    for (const char *text : {"", "2/29/1900", "13/1/2004", "1/32/2004", "1/5", "1/5/123", "1/5/2004/1", "yesterday",
                             "Jan 2004", "0/5/2004"}) {
        CivilDate got;
        std::string why;
        EXPECT_FALSE(parseFileDate(text, DateOrder::MDY, got, why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

TEST(FileAmount, SeparatorsSignsAndCurrency) {
    struct {
        const char *text;
        // The file's decimal mark, or 0 when it is not known. With 0 the amount must explain
        // itself: "12,50" has two digits after the comma, so that is no thousands group, and
        // "1,234,567" repeats its comma, so that is no decimal mark.
        char mark;
        int64_t cents;
    } cases[] = {
        {"-12.50", '.', -1250},      {"1,234.56", '.', 123456},  {"1,234", '.', 123400},
        {"1,234,567", '.', 123456700}, {"(12.50)", '.', -1250},   {"12.50-", '.', -1250},
        {"+3", '.', 300},            {"$1,000.00", '.', 100000}, {"-$5.10", '.', -510},
        {"EUR 7.5", '.', 750},       {"1'234.50", '.', 123450},  {".5", '.', 50},
        {"10.000000", '.', 1000},    {"-0.00", '.', 0},          {"12,50", ',', 1250},
        {"1.234,56", ',', 123456},   {"1.234.567", ',', 123456700}, {"-1.000", ',', -100000},
        {"12,50", 0, 1250},          {"1.234,56", 0, 123456},    {"1,234,567", 0, 123456700},
        {"12", 0, 1200},
    };
    for (const auto &c : cases) {
        int64_t got = 0;
        std::string why;
        ASSERT_TRUE(parseFileAmount(c.text, c.mark, got, why)) << c.text << ": " << why;
        EXPECT_EQ(got, c.cents) << c.text << " with mark '" << c.mark << "'";
    }
    // Digits beyond the cent are refused unless they are zeros: "0.125" fails where "10.000000"
    // passed above. Thousands groups need three digits, so "1,2345.00" fails, and with mark 0
    // "1,000" could be one or a thousand.
    struct {
        const char *text;
        char mark;
    } refused[] = {{"", '.'},          {"-", '.'},        {"abc", '.'},     {"0.125", '.'},  {"1,2.3", '.'},
                   {"12.34.5", '.'},   {"1,2345.00", '.'}, {"12,50", '.'},   {"1.5,5", ','},  {"1.000", 0},
                   {"1,000", 0}};
    for (const auto &c : refused) {
        int64_t got = 0;
        std::string why;
        EXPECT_FALSE(parseFileAmount(c.text, c.mark, got, why)) << c.text;
        EXPECT_FALSE(why.empty()) << c.text;
    }
}

TEST(FileAmount, DecimalMarkOfAFile) {
    EXPECT_EQ(decimalMarkOf({"-12,50", "1.234,56", "5"}), ',');
    EXPECT_EQ(decimalMarkOf({"1,234.56", "-3.00", "7"}), '.');
    // 0 means undecided. The repeated dot of "1.234.567" is not taken as proof that the comma
    // marks decimals.
    EXPECT_EQ(decimalMarkOf({"1,000", "5", "1.234.567"}), 0);
}

// The peers add the written amounts and compare with the written balances,
// so amounts that are not whole cents keep their digits.
TEST(ExactAmount, WholeCentsAndBeyond) {
    EXPECT_EQ(exactAmount(-81.15), "-81.15");
    // The sum is held as 0.30000000000000004; an error that small is dropped and whole cents are
    // written.
    EXPECT_EQ(exactAmount(0.1 + 0.2), "0.30");
    EXPECT_EQ(exactAmount(-0.0), "0.00");
    EXPECT_EQ(exactAmount(1868.85000000001), "1868.85");
    EXPECT_EQ(exactAmount(1.005), "1.005");
    // The seventh decimal is rounded away: 2.1234567 becomes 2.123457.
    EXPECT_EQ(exactAmount(-2.1234567), "-2.123457");
}

TEST(ChainOrder, KeepsEveryChainAndTakesTheLeastFreeNodeFirst) {
    // Node 2 stands in both chains (a transfer); nodes 0 and 3 are in one each.
    std::vector<std::vector<std::size_t>> chains = {{0, 2, 4}, {3, 2, 1}};
    // Counts the calls that ask for a way out when no node is free. These chains agree, so it must
    // stay 0.
    int stuck = 0;
    auto order = chainOrder(
        5, chains, [](std::size_t a, std::size_t b) { return a < b; },
        [&](const std::vector<std::size_t> &blocked) {
            ++stuck;
            return blocked.front();
        });
    // Nodes 0 and 3 are free at first and 0 is the lesser. Node 2 waits for both; once it is
    // taken, 4 and 1 are free together and 1 goes first.
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 3, 2, 1, 4}));
    EXPECT_EQ(stuck, 0);
}

TEST(ChainOrder, ChainsThatDisagreeAreReportedOnce) {
    // Chain 0 wants 1 before 2, chain 1 wants 2 before 1.
    std::vector<std::vector<std::size_t>> chains = {{0, 1, 2}, {2, 1}};
    std::vector<std::size_t> seen;
    auto order = chainOrder(
        3, chains, [](std::size_t a, std::size_t b) { return a < b; },
        [&](const std::vector<std::size_t> &blocked) {
            seen = blocked;
            // The node returned is taken next, against its chain. Answering with the last one, 2,
            // makes it visible in the order that the answer was used.
            return blocked.back();
        });
    // Node 0 was free and is already taken, so it is not among the blocked. After 2 is taken
    // nothing holds back 1.
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 2, 1}));
}
