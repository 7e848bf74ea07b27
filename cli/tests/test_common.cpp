// The program's readers of amounts and dates, and its CSV lines, on their
// own: each accepted text with what it gives, each refused one with a
// message that names it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common.h"

using namespace tulvacli;

namespace {

// Runs tables of literal texts through the parsing and formatting functions and compares the
// results, with the text or its shown form attached to most checks so that a failing row can be
// told from its neighbours. Refusals pass through one helper that turns a thrown Failure into its
// message, which the tests then search as a plain string. Output that depends on a stream goes to
// a temporary file or a pseudo-terminal. The tests share no mutable state and can run in any
// order, but the date tests read the local clock for today and this year.
template <class F>
std::string refusal(F &&f) {
    // Another kind of exception is not caught here, so it leaves the helper and the test fails
    // instead of passing as a refusal.
    try {
        f();
    } catch (const Failure &e) {
        // A non-fatal check, so the message is still returned and examined when the exit code is
        // wrong.
        EXPECT_EQ(e.code, kExitData);
        return e.what();
    }
    // Holds no quoted text and no reason, so a text accepted by mistake fails the searches made by
    // the callers.
    return "<accepted>";
}

}  // namespace

TEST(Amounts, AcceptedExactlyToCents) {
    const struct {
        const char *text;
        // Whole cents, so the comparison is exact: "12.5" is 1250 because a lone decimal counts
        // tens of cents, and "-0.01" must keep its sign although its whole part is zero. The
        // largest row has twelve digits before the dot; thirteen are refused in the next test.
        long long cents;
    } cases[] = {
        {"-12.50", -1250}, {"12.5", 1250},  {"3", 300},    {"+0.05", 5},   {".5", 50},
        {"12.", 1200},     {"0", 0},        {"-0.01", -1}, {"007.10", 710}, {"999999999999.99", 99999999999999},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseCents(c.text), c.cents) << c.text;
        // The engine's double gives back the same cents and prints them.
        EXPECT_EQ(amountToCents(centsToAmount(c.cents)), c.cents) << c.text;
    }
    EXPECT_EQ(formatAmount(centsToAmount(-1250)), "-12.50");
    EXPECT_EQ(formatAmount(-0.001), "0.00");  // never a negative zero
    // In binary floating point this sum is a tiny positive remainder, not zero, so it shows that
    // formatting rounds to cents.
    EXPECT_EQ(formatAmount(0.1 + 0.2 - 0.3), "0.00");
}

TEST(Amounts, RefusedWithTheTextNamed) {
    for (const char *text : {"12,50", "1,234.50", "12.345", "1e5", "", "-", ".", "12.3.4", "abc", "--5", "1 000",
                             "1234567890123", " 5", "5-", "0x10"}) {
        std::string why = refusal([&] { parseCents(text); });
        // The text must stand between single quotes, so even the empty text leaves a trace in the
        // message: two quotes side by side.
        EXPECT_NE(why.find(std::string("'") + text + "'"), std::string::npos) << why;
    }
    // For a decimal comma the message must also mention the dot.
    EXPECT_NE(refusal([] { parseCents("12,50"); }).find("dot"), std::string::npos);
}

TEST(Dates, EngineFormsGiveCalendarDays) {
    const struct {
        const char *text;
        // Decides which day a text with just a month and year stands for: "2/1996" as a period end
        // is the 29th, since 1996 is a leap year, and "2/1997" is the 28th.
        DateUse use;
        const char *iso;
    } cases[] = {
        {"3/5/96", DateUse::Entry, "1996-03-05"},
        {"1996-03-05", DateUse::Entry, "1996-03-05"},
        {"Mar 5 96", DateUse::Entry, "1996-03-05"},
        {"5 March 1996", DateUse::Entry, "1996-03-05"},
        {"030596", DateUse::Entry, "1996-03-05"},
        {"2/29/2000", DateUse::Entry, "2000-02-29"},
        {"2024-02-29", DateUse::Entry, "2024-02-29"},
        {"12/31/2024", DateUse::Entry, "2024-12-31"},
        {"September 30, 1996", DateUse::Entry, "1996-09-30"},  // longer than the stored form
        {"Mar 1996", DateUse::PeriodStart, "1996-03-01"},
        {"Mar 1996", DateUse::PeriodEnd, "1996-03-31"},
        {"2/1996", DateUse::PeriodEnd, "1996-02-29"},
        {"2/1997", DateUse::PeriodEnd, "1997-02-28"},
    };
    for (const auto &c : cases) {
        Date d = parseDate(c.text, c.use);
        EXPECT_EQ(d.iso(), c.iso) << c.text;
        // The stored form has ten characters whatever the length of the input, so "September 30,
        // 1996" must be rewritten, not copied.
        EXPECT_EQ(d.stored.size(), 10u) << c.text;
        // Reads the stored form back, so a date that parses well but is stored wrongly is caught
        // too.
        EXPECT_EQ(isoDate(d.stored.c_str()), c.iso) << c.text;
    }

    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Local time, so the expected day is the user's calendar day and not the UTC one.
    localtime_r(&now, &tm);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
    EXPECT_EQ(parseDate("today").iso(), today);
}

TEST(Dates, RefusedWithTheTextNamed) {
    const struct {
        const char *text;
        // A fragment of the message that tells the refusals apart: "3/5/24" must ask for a
        // four-digit year, although "3/5/96" is accepted with two.
        const char *why;
    } cases[] = {
        // Numbers that name no month or no day of it, refused rather than
        // read with day and month swapped.
        {"31/31/96", "is not a calendar date"},
        {"25/12/1996", "is not a calendar date"},
        {"2024-13-05", "is not a calendar date"},
        {"13/5", "is not a calendar date"},
        {"2024-13", "is not a calendar date"},
        {"2/29/1997", "is not a calendar date"},
        {"2/30/1996", "is not a calendar date"},
        {"4/31/2024", "is not a calendar date"},
        {"Mar 1996", "names no day"},
        {"3/5/24", "four digits"},
        {"next fridday", "no month name"},
        {"", "empty"},
        {"3/5/96 and then some more words here", "too long"},
    };
    for (const auto &c : cases) {
        // No use is passed, and the default wants a full day: "Mar 1996" is refused here but
        // accepted as a period start or end.
        std::string why = refusal([&] { parseDate(c.text); });
        EXPECT_NE(why.find(std::string("'") + c.text + "'"), std::string::npos) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST(Dates, DottedDatesAreDayFirst) {
    // Days up to 12 are the telling rows: "05.03.2025" read month first would be a valid 3 May, so
    // a wrong order would show up as a wrong date and not as a refusal.
    const struct {
        const char *text;
        DateUse use;
        const char *iso;
    } cases[] = {
        {"05.03.2025", DateUse::Entry, "2025-03-05"},
        {"13.03.2025", DateUse::Entry, "2025-03-13"},
        {"5.3.2025", DateUse::Entry, "2025-03-05"},
        {"31.12.1996", DateUse::Entry, "1996-12-31"},
        {"29.02.2024", DateUse::Entry, "2024-02-29"},
        {"05.03.96", DateUse::Entry, "1996-03-05"},
        {"2025.03.05", DateUse::Entry, "2025-03-05"},  // a year first stays year, month, day
        {"03.2025", DateUse::PeriodStart, "2025-03-01"},
        {"03.2025", DateUse::PeriodEnd, "2025-03-31"},
        {"3/5/2025", DateUse::Entry, "2025-03-05"},  // slashes keep the month first
    };
    for (const auto &c : cases) EXPECT_EQ(parseDate(c.text, c.use).iso(), c.iso) << c.text;

    // The day and month of this year.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The year is left out and taken from the clock, where tm_year counts from 1900. The closing
    // dot is optional, as the next line shows.
    EXPECT_EQ(parseDate("5.3.").iso(), std::to_string(tm.tm_year + 1900) + "-03-05");
    EXPECT_EQ(parseDate("25.12").iso(), std::to_string(tm.tm_year + 1900) + "-12-25");

    // "05.13.2025" must not fall back to month first, which would make it 13 May. "29.02.2025"
    // fails because 2025 is not a leap year.
    for (const char *text : {"05.13.2025", "32.01.2025", "30.02.2024", "29.02.2025"}) {
        std::string why = refusal([&] { parseDate(text); });
        EXPECT_NE(why.find(std::string("'") + text + "'"), std::string::npos) << why;
        EXPECT_NE(why.find("is not a calendar date"), std::string::npos) << why;
    }
}

TEST(Dates, PeriodBoundsByName) {
    // A fixed day stands in for the clock, so "this month" and "last year" have constant answers.
    const Date today = parseDate("2025-01-15");
    const struct {
        const char *text;
        // Each text is read twice, once for each end of the period; a full date such as
        // "01.02.2024" gives the same day for both.
        const char *from, *to;
    } cases[] = {
        {"Q1 2025", "2025-01-01", "2025-03-31"},
        {"2025-Q1", "2025-01-01", "2025-03-31"},
        {"q4 2024", "2024-10-01", "2024-12-31"},
        {"2024 Q2", "2024-04-01", "2024-06-30"},
        {"Q3-2024", "2024-07-01", "2024-09-30"},
        {"this month", "2025-01-01", "2025-01-31"},
        {"last month", "2024-12-01", "2024-12-31"},  // across the turn of the year
        {"This  Year", "2025-01-01", "2025-12-31"},
        {"last year", "2024-01-01", "2024-12-31"},
        {"2024", "2024-01-01", "2024-12-31"},
        {"Feb 2024", "2024-02-01", "2024-02-29"},
        {"01.02.2024", "2024-02-01", "2024-02-01"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(periodBound(c.text, DateUse::PeriodStart, today).iso(), c.from) << c.text;
        EXPECT_EQ(periodBound(c.text, DateUse::PeriodEnd, today).iso(), c.to) << c.text;
    }
    const Date march = parseDate("2024-03-31");
    // February has no 31st, so stepping back from 31 March must yield the last day of February and
    // not spill over into March.
    EXPECT_EQ(periodBound("last month", DateUse::PeriodEnd, march).iso(), "2024-02-29");
    EXPECT_EQ(periodBound("this month", DateUse::PeriodStart, march).iso(), "2024-03-01");

    // A quarter outside one to four, a quarter without a year or number, and relative names that
    // are not supported. The wording of the message is left open.
    for (const char *text : {"Q5 2025", "Q1", "2025-Q", "next year", "last quarter"})
        EXPECT_NE(refusal([&] { periodBound(text, DateUse::PeriodStart, today); }), "<accepted>") << text;
}

TEST(Csv, QuotesWhatNeedsIt) {
    // A comma, a quote, a leading space or a line break brings quotes, and inner quotes are
    // doubled; an empty field stays bare.
    EXPECT_EQ(csvLine({"a", "b,c", "say \"hi\"", "", " x", "two\nlines"}),
              "a,\"b,c\",\"say \"\"hi\"\"\",,\" x\",\"two\nlines\"\n");
}

TEST(Shown, ControlCharactersBecomeVisibleEscapes) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"Shell", "Shell"},
        {"D\xc3\x89P\xc3\x94T", "D\xc3\x89P\xc3\x94T"},  // UTF-8 letters stay
        {"\x1b[2Jgone", "\\x1b[2Jgone"},
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b" "2J", "c1\\u009b2J"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    // The label is the escaped form, so a failure does not send raw control characters to the
    // terminal.
    for (const auto &c : cases) EXPECT_EQ(shown(c.text), c.shown) << c.shown;
}

namespace {

// What a table prints, read back from a file.
std::string printed(const Table &table) {
    std::FILE *f = std::tmpfile();
    table.print(f);
    // A stream open for both must be repositioned between writing and reading; this also moves
    // back to the first byte.
    std::rewind(f);
    std::string out;
    // An int keeps EOF distinct from every byte value, including 0xff.
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
    return out;
}

}  // namespace

TEST(Table, CellsAreShownAndAlignedAsShown) {
    // The columns stand two spaces apart: "1.00" gets two more to fill the six characters of
    // "Amount", which makes four after the escape.
    Table table({"Payee", "Amount"}, {Table::Align::Left, Table::Align::Right});
    table.add({"\x1b[2J", "1.00"});
    table.add({"Caf\xc3\xa9", "-12.50"});
    // The column is as wide as the escape shown (seven characters); the
    // UTF-8 letter counts one.
    EXPECT_EQ(printed(table),
              "Payee    Amount\n"
              "\\x1b[2J    1.00\n"
              "Caf\xc3\xa9     -12.50\n");
}

TEST(Csv, ControlCharactersAreQuotedAndShownOnlyToATerminal) {
    const std::vector<std::string> fields = {"\x1b[2J", "tab\there", "plain"};
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(isTerminal(file));
    // A file receives the control bytes unchanged, so the data survives; they still cause quoting.
    EXPECT_EQ(csvLine(fields, file), "\"\x1b[2J\",\"tab\there\",plain\n");
    std::fclose(file);

    // A terminal of our own: the far side of a pseudo-terminal.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The far side can be opened after access is granted and the lock released, so these calls
    // come before the open.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_WRONLY | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // The stream takes over the descriptor, so closing the stream closes both.
    std::FILE *tty = ::fdopen(slave, "w");
    ASSERT_NE(tty, nullptr);
    EXPECT_TRUE(isTerminal(tty));
    // The quotes remain although the escaped text no longer holds a control character.
    EXPECT_EQ(csvLine(fields, tty), "\"\\x1b[2J\",\"tab\\x09here\",plain\n");
    std::fclose(tty);
    ::close(master);
}

// The program's messages name a result code in the library's words, the
// newest codes included, with the number after them.
TEST(Codes, DescribedInTheLibrarysWordsWithTheNumber) {
    const struct {
        // The number at the end of each text pins the value of the constant as well as its
        // wording; a code with no description, such as -7, still shows its number.
        long code;
        const char *text;
    } cases[] = {
        {TULVA_DISK_FULL, "disk full (112)"},
        {TULVA_ACCESS_DENIED, "access denied (5)"},
        {TULVA_INVALID_JOURNAL, "a journal left behind names a file that is not the book's (13)"},
        {TULVA_MISUSE, "a call made where it may not run (1000)"},
        {TULVA_REMOVED_FILE, "a file of the book was removed while in use (1001)"},
        {-7, "unknown result code (-7)"},
    };
    for (const auto &c : cases) EXPECT_EQ(describeCode(c.code), c.text) << c.code;
}
