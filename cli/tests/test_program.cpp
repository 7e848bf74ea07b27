// The tulva program run as a user runs it: a book made and filled from the
// command line, compared with korvel's listing of the same book, and bad
// input that must change nothing.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_program.h"

namespace fs = std::filesystem;
using tulvatest::Result;
using tulvatest::Sandbox;

namespace {

// Single quotes around each argument keep an empty one visible as '' and show where a text with
// spaces ends, so {"add", "foo 5"} reads 'add' 'foo 5' in a failure message. An empty list gives
// an empty string.
std::string joined(const std::vector<std::string> &args) {
    std::string s;
    for (const std::string &a : args) s += (s.empty() ? "" : " ") + ("'" + a + "'");
    return s;
}

// A nonzero exit is recorded as a failure with the command line and its stderr, but the result is
// returned all the same and the test goes on. GoogleTest's ASSERT macros need a function that
// returns void, so EXPECT is used here, and callers may go on to inspect the output of a failed
// run.
Result mustPass(const Sandbox &box, const std::vector<std::string> &args) {
    Result r = box.tulva(args);
    EXPECT_EQ(r.code, 0) << "tulva " << joined(args) << "\n" << r.err;
    return r;
}

// n separators give n + 1 parts, so "a\nb\n" split at "\n" is "a", "b" and an empty last part, and
// an empty text is one empty part. Callers rely on both: front() can be called on the result, and
// the last part must be skipped or counted. The separator must not be empty, or start would stop
// advancing.
std::vector<std::string> split(const std::string &text, const std::string &sep) {
    std::vector<std::string> parts;
    std::size_t start = 0, at;
    while ((at = text.find(sep, start)) != std::string::npos) {
        parts.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Today plus `days`, as YYYY-MM-DD in local time (the clock the engine reads).
std::string localDate(int days) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The day may run past either end of the month here; mktime brings it back into range. On 31
    // January plus 1 the day is 32, which becomes 1 February, and on the 1st minus 1 it is 0, the
    // last day of the month before.
    tm.tm_mday += days;
    // Noon leaves room for a change of daylight saving between today and the target: an hour
    // either way gives 11 or 13 o'clock, still the same date.
    tm.tm_hour = 12;
    std::mktime(&tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Counts from 0 for Sunday to 6 for Saturday, as struct tm does, so Friday is 5.
int todayWeekday() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_wday;
}

// One transaction line of korvel's listing, or one row of a register.
struct Line {
    // Amounts stay as the text that was printed, so a comparison also covers the number format:
    // 100.0 and 100.00 would differ.
    std::string payee, amount, balance;
    // Comparing vectors of Line with EXPECT_EQ needs this operator; it holds when the three texts
    // are equal.
    bool operator==(const Line &) const = default;
};
// GoogleTest finds this operator through the type's namespace and uses it to print the lines of a
// failed comparison; without it a Line would be shown as raw bytes.
std::ostream &operator<<(std::ostream &os, const Line &l) {
    return os << l.payee << " " << l.amount << " " << l.balance;
}

struct KorvelAccount {
    std::string label;  // "Holder Name"
    std::string balance;
    std::vector<Line> lines;
};

// Parses korvel's listing: "Holder Name : balance", then one
// "payee : amount  balance" per transaction, CR LF after each.
std::vector<KorvelAccount> parseKorvel(const std::string &out) {
    std::vector<KorvelAccount> accounts;
    // The CR LF after the last line leaves an empty last part, which the next check drops along
    // with blank lines.
    for (const std::string &line : split(out, "\r\n")) {
        if (line.empty()) continue;
        // The last " : " is taken, so a payee that holds the same three characters stays whole in
        // the head.
        std::size_t colon = line.rfind(" : ");
        if (colon == std::string::npos) {
            ADD_FAILURE() << "korvel line without ' : ': " << line;
            continue;
        }
        std::string head = line.substr(0, colon), tail = line.substr(colon + 3);
        // The gap of two spaces tells the two kinds of line apart. "Ann Cash : -7.00" has none
        // after the colon and opens an account; "Shop : -12.50  2887.50" has one and belongs to
        // the account opened last. A transaction line that comes before any account line is
        // dropped.
        std::size_t gap = tail.find("  ");
        if (gap == std::string::npos) {
            accounts.push_back({head, tail, {}});
        } else if (!accounts.empty()) {
            // The cut is made at the first double space, so further padding lands at the front of
            // the balance. Leading spaces are removed from both texts because they are compared
            // with CSV fields, which carry no padding.
            std::string amount = tail.substr(0, gap), balance = tail.substr(gap + 2);
            amount.erase(0, amount.find_first_not_of(' '));
            balance.erase(0, balance.find_first_not_of(' '));
            accounts.back().lines.push_back({head, amount, balance});
        }
    }
    return accounts;
}

// The rows of `register ACCOUNT --csv` (the fixture's texts hold no commas).
std::vector<std::vector<std::string>> registerRows(const Sandbox &box, const std::string &account) {
    Result r = mustPass(box, {"register", account, "--csv"});
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> lines = split(r.out, "\n");
    // The tests pick fields by position: 0 date, 1 number, 2 payee, 3 category, 4 amount, 5
    // balance. Checking the heading makes a moved column fail here and not as a puzzling mismatch
    // later. front() exists even for empty output, since split returns at least one part.
    EXPECT_EQ(lines.front(), "date,number,payee,category,amount,balance");
    // Row 0 is the heading, and the newline at the end leaves an empty part that is no row. An
    // account without entries therefore gives an empty list.
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (!lines[i].empty()) rows.push_back(split(lines[i], ","));
    return rows;
}

// A small book made through the program: three accounts of two holders, a
// category, an entry and a transfer.
void fillSmallBook(const Sandbox &box) {
    mustPass(box, {"init"});
    // The order of these calls fixes the account numbers: Cash is 1, Checking 2 and Visa 3.
    // Checking is given no type and is listed as checking; the type 3 of Visa is listed as credit
    // card.
    mustPass(box, {"add-account", "Ann", "Cash", "--type", "cash"});
    mustPass(box, {"add-account", "Ann", "Checking", "--number", "11-22"});
    mustPass(box, {"add-account", "Bob", "Visa", "--type", "3"});
    mustPass(box, {"add-category", "Food"});
    // This becomes entry 1, and the transfer below entries 2 and 3, its paying side first. Tests
    // name entries by these numbers, so a command put in between would shift them. The balances
    // end at -12.50 for Cash, -100.00 for Checking and 100.00 for Visa.
    mustPass(box, {"add", "Ann:Cash", "3/5/96", "-12.50", "--payee", "Shop", "--category", "Food"});
    mustPass(box, {"transfer", "Ann:Checking", "Bob:Visa", "3/6/96", "100"});
}

}  // namespace

TEST(TulvaProgram, SessionMatchesKorvelListing) {
    Sandbox box;
    mustPass(box, {"init"});
    EXPECT_TRUE(fs::is_directory(box.bookDir() / "KORVEL"));

    // Two holders, three types; an opening balance through add-account.
    Result r = mustPass(box, {"add-account", "Ann", "Checking", "--number", "11-22", "--opening", "400", "--on", "3/1/96"});
    // The opening balance is an ordinary entry with number 1, which is why the entries added below
    // start at 2.
    EXPECT_NE(r.out.find("added entry 1: 1996-03-01"), std::string::npos) << r.out;
    mustPass(box, {"add-account", "Ann", "Cash", "--type", "cash"});
    mustPass(box, {"add-account", "Bob", "Visa", "--type", "credit card", "--limit", "2000"});

    mustPass(box, {"add-category", "Auto:Car:Fuel"});
    mustPass(box, {"add-category", "Food"});
    // One path of three levels makes three categories, numbered from the top down, so Food gets
    // number 4. No kind was given to the command, and the listing marks the kind it shows as
    // inferred.
    EXPECT_EQ(mustPass(box, {"categories"}).out,
              "#  Category  Kind\n1  Auto      expense (inferred)\n2    Car     expense (inferred)\n"
              "3      Fuel  expense (inferred)\n4  Food      expense (inferred)\n");
    EXPECT_NE(mustPass(box, {"categories", "--full"}).out.find("3  Auto:Car:Fuel  expense (inferred)\n"),
              std::string::npos);

    // Dates in six forms, accounts named in four ways.
    struct Entry {
        std::vector<std::string> args;
        std::string expect;  // start of the confirmation line
    };
    // The + 7 keeps the left side of % from going negative: on Saturday 5 - 6 is -1, and -1 % 7 is
    // -1 in C++, while 6 % 7 gives the 6 days wanted. On Sunday it is 12 % 7 = 5.
    int daysToFriday = (5 - todayWeekday() + 7) % 7;
    if (daysToFriday == 0) daysToFriday = 7;  // on a Friday, next friday is a week on
    // The numbers in the expected texts depend on the order of the list. "ann:check" is a
    // beginning of the full name in another letter case, "Visa" is an account name without its
    // holder, and "2" is the number of Ann:Cash. The expected texts for the relative dates are
    // worked out from the local clock.
    const Entry entries[] = {
        {{"add", "Ann:Checking", "3/5/96", "2500", "--payee", "Salary"}, "added entry 2: 1996-03-05 Ann:Checking 2500.00"},
        {{"add", "ann:check", "1996-03-07", "-12.50", "--payee", "Shop", "--category", "Food"},
         "added entry 3: 1996-03-07 Ann:Checking -12.50"},
        {{"add", "Ann:Checking", "Mar 10 96", "-950", "--payee", "Rent"}, "added entry 4: 1996-03-10 Ann:Checking -950.00"},
        {{"add", "Visa", "5 March 1996", "-40", "--payee", "Shell", "--category", "Auto:Car:Fuel"},
         "added entry 5: 1996-03-05 Bob:Visa -40.00"},
        {{"add", "Cash", "yesterday", "-3", "--payee", "Coffee"}, "added entry 6: " + localDate(-1) + " Ann:Cash -3.00"},
        {{"add", "2", "next friday", "-4", "--payee", "Bakery"},
         "added entry 7: " + localDate(daysToFriday) + " Ann:Cash -4.00"},
    };
    for (const Entry &e : entries) {
        r = mustPass(box, e.args);
        // rfind with position 0 tests whether the output starts with the text, without searching
        // further on. What follows, such as the payee, is left open.
        EXPECT_EQ(r.out.rfind(e.expect, 0), 0u) << joined(e.args) << " said: " << r.out;
    }

    // A transfer: two linked sides, each naming the other.
    r = mustPass(box, {"transfer", "Ann:Checking", "Bob:Visa", "3/12/96", "300", "--payee", "Card payment"});
    EXPECT_EQ(r.out,
              "added entry 8: 1996-03-12 Ann:Checking -300.00 Card payment\n"
              "added entry 9: 1996-03-12 Bob:Visa 300.00 Card payment\n");
    // Rows run by date, so the transfer of 12 March comes after Shell of 5 March, and its balance
    // is -40 + 300 = 260. A transfer shows the other account in brackets where a category would
    // stand.
    EXPECT_EQ(registerRows(box, "Bob:Visa").back(),
              (std::vector<std::string>{"1996-03-12", "9", "Card payment", "[Ann:Checking]", "300.00", "260.00"}));

    // Editing the amount of one side moves the other; deleting an entry
    // corrects the balances after it.
    r = mustPass(box, {"edit", "9", "--amount", "250"});
    // Entry 9 was given 250, so entry 8 has to become -250; the confirmation reports the side that
    // was not named in the command.
    EXPECT_NE(r.out.find("other side entry 8: 1996-03-12 Ann:Checking -250.00"), std::string::npos) << r.out;
    mustPass(box, {"delete", "4"});

    using Rows = std::vector<std::vector<std::string>>;
    // Entry 4, the rent of -950, is gone and its number is not reused. The balances after it are
    // worked out anew: 400 + 2500 - 12.50 = 2887.50, then 2887.50 - 250 = 2637.50.
    EXPECT_EQ(registerRows(box, "Ann:Checking"),
              (Rows{{"1996-03-01", "1", "Opening balance", "", "400.00", "400.00"},
                    {"1996-03-05", "2", "Salary", "", "2500.00", "2900.00"},
                    {"1996-03-07", "3", "Shop", "Food", "-12.50", "2887.50"},
                    {"1996-03-12", "8", "Card payment", "[Bob:Visa]", "-250.00", "2637.50"}}));
    EXPECT_EQ(registerRows(box, "Bob:Visa"),
              (Rows{{"1996-03-05", "5", "Shell", "Auto:Car:Fuel", "-40.00", "-40.00"},
                    {"1996-03-12", "9", "Card payment", "[Ann:Checking]", "250.00", "210.00"}}));
    // Rows are ordered by holder and name, not by number, so account 2 comes before account 1. The
    // -7.00 of Cash is -3 from yesterday and -4 from next friday, so an entry dated ahead counts
    // in the balance. 2637.50 - 7.00 gives Ann's 2630.50, and Bob's 210.00 makes it 2840.50.
    EXPECT_EQ(mustPass(box, {"accounts"}).out,
              "#  Holder       Name      Type         Number  Balance\n"
              "2  Ann          Cash      cash                   -7.00\n"
              "1  Ann          Checking  checking     11-22   2637.50\n"
              "   Ann          total                          2630.50\n"
              "3  Bob          Visa      credit card           210.00\n"
              "   Bob          total                           210.00\n"
              "   all holders  total                          2840.50\n");
    // One holder's total is the whole.
    EXPECT_EQ(mustPass(box, {"accounts", "--holder", "bob"}).out,
              "#  Holder  Name   Type         Number  Balance\n"
              "3  Bob     Visa   credit card           210.00\n"
              "   Bob     total                        210.00\n");

    // A period keeps the account's running balances.
    EXPECT_EQ(mustPass(box, {"register", "Ann:Checking", "--from", "3/6/96", "--to", "Mar 1996"}).out,
              "Date        #  Payee         Category     Amount  Balance\n"
              "1996-03-07  3  Shop          Food         -12.50  2887.50\n"
              "1996-03-12  8  Card payment  [Bob:Visa]  -250.00  2637.50\n");

    // The search ignores letter case and finds the payee "Card payment" on both sides of the
    // transfer.
    r = mustPass(box, {"find", "CARD"});
    EXPECT_NE(r.out.find("1996-03-12  8  Ann:Checking"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1996-03-12  9  Bob:Visa"), std::string::npos) << r.out;
    // Three parts are two lines of output and the empty part after the last newline, so a second
    // match would make it four.
    EXPECT_EQ(split(mustPass(box, {"find", "shop", "--account", "Checking"}).out, "\n").size(), 3u);

    // korvel lists the same book: every account's transactions, amounts and
    // running balances in the register's order, and the account balance.
    Result listing = box.korvel();
    // The checks from here on build on each other, so the test stops if korvel failed or listed a
    // different number of accounts.
    ASSERT_EQ(listing.code, 0);
    std::vector<KorvelAccount> accounts = parseKorvel(listing.out);
    ASSERT_EQ(accounts.size(), 3u) << listing.out;
    for (const KorvelAccount &a : accounts) {
        std::string label = a.label;
        // korvel's "Ann Checking" becomes the "Ann:Checking" that tulva takes. Replacing the first
        // space is enough because the holders here have names of one word.
        label[label.find(' ')] = ':';
        std::vector<Line> lines;
        // Payee, amount and balance are the fields that both programs print; date, number and
        // category have no counterpart in a parsed korvel line.
        for (const auto &row : registerRows(box, label)) lines.push_back({row[2], row[4], row[5]});
        EXPECT_EQ(lines, a.lines) << label;
        // back() on an empty vector is undefined, so this must stop the test before the next line.
        // The last running balance has to equal the balance in korvel's account line.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().balance, a.balance) << label;
    }
}

TEST(TulvaProgram, BadInputChangesNothing) {
    Sandbox box;
    fillSmallBook(box);
    // Taken once, as each command below must leave the book as it is. If one does change it, the
    // cases after it are reported as well, so the first failure is the one to look at.
    const auto before = box.snapshot();

    struct Case {
        std::vector<std::string> args;
        // 1 is for a command that was understood but refused; 2 is for a command line that is
        // itself wrong, such as a missing argument, an unknown option or an unknown subcommand.
        int code;
        std::string named;  // what the message must name
    };
    // Starts with a valid date, so a parser that stopped after the part it understood would accept
    // it. The message must also repeat the whole text, not a shortened one.
    const std::string longDate = "March 5 1996, in the afternoon, I think";
    // Several cases sit next to a valid form: 1997 is no leap year, 3/5/24 is refused where 3/5/96
    // is taken, and "12,50" has a comma for the point. "Cash" and "Ann:Cash" are two spellings of
    // one account, so that transfer would go to itself. "Ann:X" is refused as a holder because the
    // colon separates holder and account. An account or category that is in the book already is
    // refused too.
    const Case cases[] = {
        {{"add", "Nobody:X", "3/5/96", "1"}, 1, "Nobody:X"},
        {{"add", "Ann:C", "3/5/96", "1"}, 1, "Ann:C"},  // Cash or Checking
        {{"add", "Ann:Cash", "31/31/96", "1"}, 1, "31/31/96"},
        {{"add", "Ann:Cash", "foo 5", "1"}, 1, "foo 5"},
        {{"add", "Ann:Cash", "2/29/1997", "1"}, 1, "2/29/1997"},
        {{"add", "Ann:Cash", "Mar 1996", "1"}, 1, "Mar 1996"},  // no day
        {{"add", "Ann:Cash", "3/5/24", "1"}, 1, "3/5/24"},
        {{"add", "Ann:Cash", longDate, "1"}, 1, longDate},
        {{"add", "Ann:Cash", "3/5/96", "12,50"}, 1, "12,50"},
        {{"add", "Ann:Cash", "3/5/96", "12.345"}, 1, "12.345"},
        {{"add", "Ann:Cash", "3/5/96", "1e5"}, 1, "1e5"},
        {{"add", "Ann:Cash", "3/5/96", "1", "--payee", std::string(61, 'x')}, 1, std::string(61, 'x')},
        {{"add", "Ann:Cash", "3/5/96", "1", "--category", "Nope"}, 1, "Nope"},
        {{"add", "Ann:Cash", "3/5/96"}, 2, "AMOUNT"},
        {{"add", "Ann:Cash", "3/5/96", "1", "--bogus"}, 2, "--bogus"},
        {{"transfer", "Cash", "Ann:Cash", "3/5/96", "1"}, 1, "Ann:Cash"},
        {{"transfer", "Ann:Cash", "Bob:Visa", "3/5/96", "-5"}, 1, "-5"},
        {{"transfer", "Ann:Cash", "Bob:Visa", "someday", "5"}, 1, "someday"},
        {{"edit", "999", "--amount", "1"}, 1, "999"},
        {{"edit", "1", "--amount", "1,5"}, 1, "1,5"},
        {{"edit", "1", "--date", "13/13/96"}, 1, "13/13/96"},
        {{"edit", "1", "--to", "Ann:Cash"}, 1, "Ann:Cash"},  // its own account
        {{"edit", "x"}, 1, "'x'"},
        {{"delete", "999"}, 1, "999"},
        {{"add-account", "Ann", "Cash"}, 1, "Ann:Cash"},
        {{"add-account", "Ann", "Savings", "--number", "11-22"}, 1, "11-22"},
        {{"add-account", "Ann", "Savings", "--type", "rocket"}, 1, "rocket"},
        {{"add-account", "Ann:X", "Savings"}, 1, "Ann:X"},
        {{"add-account", std::string(41, 'h'), "Savings"}, 1, std::string(41, 'h')},
        {{"add-account", "Ann", "Savings", "--opening", "5", "--on", "someday"}, 1, "someday"},
        {{"add-account", "Ann", "Savings", "--opening", "5"}, 2, "--on"},
        {{"add-category", "Food"}, 1, "Food"},
        {{"add-category", "Auto::Fuel"}, 1, "Auto::Fuel"},
        {{"register", "Nobody"}, 1, "Nobody"},
        {{"register", "Ann:Cash", "--from", "3/5/96", "--to", "3/1/96"}, 1, "--from"},
        {{"accounts", "--holder", "Zed"}, 1, "Zed"},
        {{"find", "shop", "--account", "Nobody"}, 1, "Nobody"},
        {{"frobnicate"}, 2, "frobnicate"},
        {{}, 2, "subcommand"},
    };
    for (const Case &c : cases) {
        Result r = box.tulva(c.args);
        EXPECT_EQ(r.code, c.code) << joined(c.args) << "\n" << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << joined(c.args) << " said: " << r.err;
        // Comparing inside EXPECT_TRUE makes a failure print the command, where EXPECT_EQ would
        // print the contents of both snapshots.
        EXPECT_TRUE(box.snapshot() == before) << joined(c.args) << " changed the book";
    }
}

TEST(TulvaProgram, ListingChangesNothing) {
    Sandbox box;
    fillSmallBook(box);
    const auto before = box.snapshot();
    // Edit without any option is among them: it must succeed and leave the book as it was.
    const std::vector<std::vector<std::string>> reads = {
        {"accounts"}, {"accounts", "--holder", "ann"}, {"register", "Ann:Cash"}, {"register", "Visa", "--csv"},
        {"categories"}, {"categories", "--full"}, {"find", "shop"}, {"edit", "1"},
    };
    for (const auto &args : reads) {
        mustPass(box, args);
        EXPECT_TRUE(box.snapshot() == before) << joined(args) << " changed the book";
    }
}

TEST(TulvaProgram, NoBookIsReportedAndNoneIsMade) {
    Sandbox box;
    const std::vector<std::vector<std::string>> commands = {
        {"accounts"}, {"register", "Ann:Cash"}, {"categories"}, {"find", "x"},
        {"add", "Ann:Cash", "3/5/96", "1"}, {"add-account", "Ann", "Cash"}, {"add-category", "Food"},
        {"edit", "1", "--amount", "2"}, {"delete", "1"}, {"transfer", "A:B", "C:D", "3/5/96", "1"},
    };
    for (const auto &args : commands) {
        Result r = box.tulva(args);
        // The accounts and entries named here do not exist either, but the message must be about
        // the book, so that check has to come before any lookup.
        EXPECT_EQ(r.code, 1) << joined(args);
        EXPECT_NE(r.err.find("no book in 'book'"), std::string::npos) << joined(args) << " said: " << r.err;
        EXPECT_TRUE(box.snapshot().empty()) << joined(args) << " made files";
    }
    // is_empty also notices a bare KORVEL directory, so a command that prepared the directory
    // before failing would be caught here.
    EXPECT_TRUE(fs::is_empty(box.root() / "book"));

    // A book directory without its data file is no book either.
    fs::create_directory(box.bookDir() / "KORVEL");
    Result r = box.tulva({"accounts"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("ZemDB.dat is missing"), std::string::npos) << r.err;
    // Reporting the missing data file must not create it, or the next run would find a book that
    // was never made.
    EXPECT_TRUE(fs::is_empty(box.bookDir() / "KORVEL"));

    // Started directly, with a -C of its own, to name a directory that does not exist; the message
    // has to quote that name.
    r = tulvatest::runProgram(TULVA_PATH, {"-C", "nowhere", "accounts"}, box.root());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("'nowhere'"), std::string::npos) << r.err;
}

TEST(TulvaProgram, BookWrittenInOtherLetterCaseOpens) {
    Sandbox box;
    fillSmallBook(box);
    // Kept from before the renaming, so the comparison below shows that the same accounts and
    // balances are read.
    std::string listed = mustPass(box, {"accounts"}).out;
    // Another build may have spelled every name in lower case.
    fs::path dir = box.bookDir() / "KORVEL", lower = box.bookDir() / "korvel";
    fs::rename(dir, lower);
    // Files are renamed while the directory is being read, so an entry may come up a second time.
    // That does no harm: its name is in lower case by then, and renaming a file to its own name
    // does nothing.
    for (const auto &e : fs::directory_iterator(lower)) {
        std::string name = e.path().filename().string();
        // tolower is defined for EOF and the values of unsigned char, and a plain char may be
        // negative, hence the cast before the call.
        for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        fs::rename(e.path(), lower / name);
    }
    EXPECT_EQ(mustPass(box, {"accounts"}).out, listed);
    EXPECT_EQ(mustPass(box, {"register", "Ann:Cash", "--csv"}).out,
              "date,number,payee,category,amount,balance\n1996-03-05,1,Shop,Food,-12.50,-12.50\n");
}

TEST(TulvaProgram, HelpAndVersion) {
    Sandbox box;
    for (const char *sub : {"init", "accounts", "add-account", "add", "transfer", "edit", "delete", "register", "find",
                            "categories", "add-category"}) {
        Result r = box.tulva({sub, "--help"});
        EXPECT_EQ(r.code, 0) << sub;
        EXPECT_NE(r.out.find(std::string("Usage: tulva ") + sub), std::string::npos) << r.out;
    }
    Result r = box.tulva({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("register"), std::string::npos);
    r = box.tulva({"--version"});
    EXPECT_EQ(r.code, 0);
    // Checks the major number of the library and leaves the rest open, so a minor release does not
    // break the test.
    EXPECT_NE(r.out.find("(library 1."), std::string::npos) << r.out;
    // No init was run, so whatever is found here was made by a help or version call.
    EXPECT_TRUE(fs::is_empty(box.bookDir()));
}

TEST(TulvaProgram, TransferSidesFollowEditsAndGoTogether) {
    Sandbox box;
    fillSmallBook(box);  // entry 2: Ann:Checking -100, entry 3: Bob:Visa +100, on 1996-03-06
    using Rows = std::vector<std::vector<std::string>>;

    // A new date moves both sides; another account takes the other side.
    mustPass(box, {"edit", "2", "--date", "3/8/96", "--to", "Ann:Cash"});
    // The side in Bob:Visa is removed, not left behind as a plain entry; a new one stands in
    // Ann:Cash instead.
    EXPECT_EQ(registerRows(box, "Bob:Visa"), Rows{});
    Rows cash = registerRows(box, "Ann:Cash");
    // Guards the indexing below. Row 0 is the Shop entry of 5 March, row 1 the new side of the
    // transfer, whose balance is -12.50 + 100 = 87.50.
    ASSERT_EQ(cash.size(), 2u);
    EXPECT_EQ(cash[1][0], "1996-03-08");
    EXPECT_EQ(cash[1][3], "[Ann:Checking]");
    EXPECT_EQ(cash[1][4], "100.00");
    EXPECT_EQ(cash[1][5], "87.50");
    Rows checking = registerRows(box, "Ann:Checking");
    ASSERT_EQ(checking.size(), 1u);
    // Entry 2 keeps its number and amount while its date and its other account change. The payee
    // is empty because the small book's transfer was made without one.
    EXPECT_EQ(checking[0], (std::vector<std::string>{"1996-03-08", "2", "", "[Ann:Cash]", "-100.00", "-100.00"}));

    // Deleting one side deletes the other.
    std::string other = cash[1][1];
    // The number of the new side is read from the register, so the test does not depend on which
    // number it was given.
    Result r = mustPass(box, {"delete", other});
    // The command named the side in Ann:Cash; the output must also report entry 2, the side in
    // Ann:Checking that went with it.
    EXPECT_NE(r.out.find("deleted entry 2:"), std::string::npos) << r.out;
    EXPECT_EQ(registerRows(box, "Ann:Checking"), Rows{});
    EXPECT_EQ(registerRows(box, "Ann:Cash"), (Rows{{"1996-03-05", "1", "Shop", "Food", "-12.50", "-12.50"}}));
    EXPECT_EQ(mustPass(box, {"accounts"}).out,
              "#  Holder       Name      Type         Number  Balance\n"
              "1  Ann          Cash      cash                  -12.50\n"
              "2  Ann          Checking  checking     11-22      0.00\n"
              "   Ann          total                           -12.50\n"
              "3  Bob          Visa      credit card             0.00\n"
              "   Bob          total                             0.00\n"
              "   all holders  total                           -12.50\n");
}

// A stored text that holds a terminal's escape sequence (a book written by
// another program) reaches no terminal as one: listings and messages show
// it as an escape; CSV into a pipe keeps the bytes, quoted.
TEST(TulvaProgram, StoredAndTypedControlCharactersAreShownAsEscapes) {
    Sandbox box;
    fillSmallBook(box);
    // The payee "Shop" becomes ESC [ 2 J, of the same length, in place.
    const fs::path data = box.bookDir() / "KORVEL" / "ZemDB.dat";
    // A snapshot maps each path relative to the book directory to the bytes of that file; at()
    // throws if the data file is absent.
    std::string bytes = box.snapshot().at("KORVEL/ZemDB.dat");
    // The first and last positions being equal means there is one occurrence at most. Two npos
    // values are equal too, so the next line rules out that there is none.
    ASSERT_EQ(bytes.find("Shop"), bytes.rfind("Shop"));
    ASSERT_NE(bytes.find("Shop"), std::string::npos);
    // Both texts are four bytes long, so nothing after them in the file moves. The hex escape in
    // the literal ends at the bracket, which is no hex digit.
    bytes.replace(bytes.find("Shop"), 4, "\x1b[2J");
    {
        // The inner block closes the stream, which writes out its buffer before the program opens
        // the file.
        std::ofstream out(data, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    const std::string esc = "\x1b";

    Result reg = mustPass(box, {"register", "Ann:Cash"});
    EXPECT_NE(reg.out.find("\\x1b[2J"), std::string::npos) << reg.out;
    // The search text has a small j and the stored text a capital J, so this also needs the match
    // to ignore letter case. It runs on the stored text, not on the escaped form that is shown.
    Result found = mustPass(box, {"find", "[2j"});
    EXPECT_NE(found.out.find("\\x1b[2J"), std::string::npos) << found.out;
    // The exit codes are not looked at here, since the list mixes listings with refused commands.
    // The checks below pick results by position: 3 is the register error and 4 the refused payee,
    // so new cases belong at the end.
    const Result quiet[] = {
        reg,
        found,
        box.tulva({"find", "\x1b[2Jx"}),                                          // echoed in "no entry holds"
        box.tulva({"register", "\x1b[2J"}),                                       // echoed in the error
        box.tulva({"add", "Ann:Cash", "3/5/96", "1", "--payee", "\x1b]0;owned\x07"}),  // refused, echoed
        box.tulva({"add", "Ann:Cash", "3/5/96", "1", "--\x1b[2J"}),               // the parser's error
        box.tulva({"\x1b[2J"}),                                                   // no such subcommand
    };
    for (const Result &r : quiet) {
        EXPECT_EQ(r.out.find(esc), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(esc), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    }
    EXPECT_NE(quiet[3].err.find("'\\x1b[2J'"), std::string::npos) << quiet[3].err;
    EXPECT_NE(quiet[4].err.find("\\x1b]0;owned\\x07"), std::string::npos) << quiet[4].err;

    // Into a pipe CSV is data: the stored bytes, quoted as one field.
    Result csv = mustPass(box, {"register", "Ann:Cash", "--csv"});
    // The payee is quoted although it holds no comma, quote or line break: the control character
    // alone is reason enough.
    EXPECT_EQ(csv.out, "date,number,payee,category,amount,balance\n1996-03-05,1,\"\x1b[2J\",Food,-12.50,-12.50\n");
}

// A change that is refused before it starts makes no file, even in a new
// book that has none of the files its reads look for.
TEST(TulvaProgram, RefusedChangeOnANewBookMakesNoFile) {
    Sandbox box;
    mustPass(box, {"init"});
    const auto before = box.snapshot();
    // A new book has neither accounts nor entries, so each of these fails at a lookup. The last
    // one would also miss its category.
    const std::vector<std::vector<std::string>> refused = {
        {"add", "Ann:Cash", "3/5/96", "1"},
        {"edit", "1", "--amount", "2"},
        {"delete", "1"},
        {"transfer", "A:B", "C:D", "3/5/96", "1"},
        {"add", "Ann:Cash", "3/5/96", "1", "--category", "Food"},
    };
    for (const auto &args : refused) {
        Result r = box.tulva(args);
        EXPECT_EQ(r.code, 1) << joined(args) << "\n" << r.err;
        EXPECT_TRUE(box.snapshot() == before) << joined(args) << " made a file";
    }
    // Reading an empty book succeeds, and a file that is not there yet counts as empty and is not
    // created.
    for (const auto &args : std::vector<std::vector<std::string>>{{"accounts"}, {"categories"}, {"find", "x"}}) {
        mustPass(box, args);
        EXPECT_TRUE(box.snapshot() == before) << joined(args) << " made a file";
    }
}

// A link or a directory where a book file belongs: the engine refuses it
// without naming it, and the message names it, for the data file and for
// a side file a later call opens.
TEST(TulvaProgram, ALinkWhereABookFileBelongsIsNamed) {
    Sandbox box;
    mustPass(box, {"init"});
    // The entry gives the book its data and side files. The loop moves them aside, and fs::rename
    // throws if one is missing.
    mustPass(box, {"add-account", "Ann", "Cash", "--opening", "5", "--on", "3/1/96"});
    const fs::path korvel = box.bookDir() / "KORVEL";
    // Lies outside the book directory but inside the sandbox. The link points to it, so the engine
    // would have to leave the book to follow the link.
    const fs::path outside = box.root() / "elsewhere.idx";
    struct Case {
        const char *file;
        bool directory;
        std::vector<std::string> args;
    } cases[] = {
        {"AInfRefD.idx", false, {"register", "Ann:Cash"}},
        {"ZemDB.dat", false, {"accounts"}},
        {"ZemDB.dat", true, {"accounts"}},
    };
    for (const Case &c : cases) {
        const fs::path file = korvel / c.file;
        const fs::path kept = box.root() / "kept";
        fs::rename(file, kept);
        if (c.directory) {
            fs::create_directory(file);
        } else {
            // The link leads to an exact copy of the real file, so the refusal can only come from
            // the link and not from bad contents. Overwriting is needed because the copy from the
            // case before is still there.
            fs::copy_file(kept, outside, fs::copy_options::overwrite_existing);
            fs::create_symlink(outside, file);
        }
        Result r = box.tulva(c.args);
        EXPECT_EQ(r.code, 1) << c.file;
        const std::string named = std::string("KORVEL/") + c.file + (c.directory ? " is a directory" : " is a symbolic link");
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        // Removes the link itself, not its target, or the empty directory; the real file can then
        // go back to its name for the next case.
        fs::remove(file);
        fs::rename(kept, file);
    }
    // With the real files back in place the command works again, so the refused runs have not
    // harmed the book.
    mustPass(box, {"register", "Ann:Cash"});
}

TEST(TulvaProgram, DottedDatesAndNamedPeriods) {
    Sandbox box;
    mustPass(box, {"init"});
    mustPass(box, {"add-account", "Ann", "Cash"});
    Result r = mustPass(box, {"add", "Cash", "13.03.2025", "-1", "--payee", "A"});
    EXPECT_EQ(r.out.rfind("added entry 1: 2025-03-13", 0), 0u) << r.out;
    // Both numbers could be a month here, so this is the entry that shows the day comes first with
    // dots: 5 March. With slashes the month does, as 3/5/96 is 5 March too.
    r = mustPass(box, {"add", "Cash", "05.03.2025", "-2", "--payee", "B"});
    EXPECT_EQ(r.out.rfind("added entry 2: 2025-03-05", 0), 0u) << r.out;
    r = mustPass(box, {"edit", "2", "--date", "1.4.2025"});
    EXPECT_EQ(r.out.rfind("changed entry 2: 2025-04-01", 0), 0u) << r.out;
    // Added last but dated first, so the register must put it before the others.
    mustPass(box, {"add", "Cash", "31.12.2024", "-4", "--payee", "C"});

    auto before = box.snapshot();
    // There is no month 13, and the date must not be read the other way round as 13 May.
    r = box.tulva({"add", "Cash", "05.13.2025", "-1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("'05.13.2025' is not a calendar date"), std::string::npos) << r.err;
    EXPECT_EQ(box.snapshot(), before);

    // A quarter as both bounds is the quarter; dotted bounds are day first.
    auto payees = [&](const std::vector<std::string> &bounds) {
        // Runs the register with the given bounds and strings the payees together in row order.
        // With payees of one letter, the result "CA" says both which entries are in the period and
        // how they are ordered.
        std::vector<std::string> args{"register", "Cash", "--csv"};
        args.insert(args.end(), bounds.begin(), bounds.end());
        std::string out;
        for (const std::string &line : split(mustPass(box, args).out, "\n"))
            if (!line.empty() && line.rfind("date,", 0) != 0) out += split(line, ",")[2];
        return out;
    };
    // The entries are C on 2024-12-31, A on 2025-03-13 and B on 2025-04-01, the day after the
    // first quarter ends.
    EXPECT_EQ(payees({"--from", "Q1 2025", "--to", "Q1 2025"}), "A");
    EXPECT_EQ(payees({"--from", "2025-Q2", "--to", "2025-Q2"}), "B");
    // As a lower bound the year means its first day, so C is inside. The upper bound is included,
    // which brings in A on that very day.
    EXPECT_EQ(payees({"--from", "2024", "--to", "13.03.2025"}), "CA");
    EXPECT_EQ(payees({"--to", "31.12.2024"}), "C");
}

TEST(TulvaProgram, TransferUnlinkedKeepsBothSides) {
    Sandbox box;
    fillSmallBook(box);  // entry 2: Ann:Checking -100, entry 3: Bob:Visa +100, on 1996-03-06
    // An empty account name for --to cuts the link. The other side stays as an entry of its own,
    // where moving the link to another account would remove it.
    Result r = mustPass(box, {"edit", "2", "--to", ""});
    EXPECT_NE(r.out.find("no longer a transfer, kept entry 3: 1996-03-06 Bob:Visa 100.00"), std::string::npos) << r.out;
    EXPECT_EQ(registerRows(box, "Bob:Visa"),
              (std::vector<std::vector<std::string>>{{"1996-03-06", "3", "", "", "100.00", "100.00"}}));
    EXPECT_EQ(registerRows(box, "Ann:Checking"),
              (std::vector<std::vector<std::string>>{{"1996-03-06", "2", "", "", "-100.00", "-100.00"}}));
    // Unlinked from an account, it links to the same one again, and unlinks again.
    r = mustPass(box, {"edit", "2", "--to", "Bob:Visa"});
    // Entry 3 is not picked up again although it has the same date and amount: the new link makes
    // an entry 4.
    EXPECT_NE(r.out.find("other side entry 4: 1996-03-06 Bob:Visa 100.00"), std::string::npos) << r.out;
    // --no-transfer does the same as an empty --to and can be combined with another change to the
    // entry.
    r = mustPass(box, {"edit", "2", "--no-transfer", "--memo", "mine"});
    EXPECT_NE(r.out.find("no longer a transfer, kept entry 4: 1996-03-06 Bob:Visa 100.00"), std::string::npos) << r.out;
    // Entries 3 and 4 both remain, one from each time the link was cut.
    EXPECT_EQ(registerRows(box, "Bob:Visa").size(), 2u);
    EXPECT_EQ(registerRows(box, "Ann:Checking").at(0).at(3), "");

    auto before = box.snapshot();
    r = box.tulva({"edit", "1", "--no-transfer"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("entry 1 is not a transfer"), std::string::npos) << r.err;
    // The two options contradict each other, which is an error of the command line and so gives 2;
    // an entry that is no transfer gives 1.
    EXPECT_EQ(box.tulva({"edit", "2", "--no-transfer", "--to", "Cash"}).code, 2);
    EXPECT_EQ(box.snapshot(), before);
}

TEST(TulvaProgram, SplitLinesAddUpToTheAmount) {
    Sandbox box;
    fillSmallBook(box);
    mustPass(box, {"add-category", "Home"});
    // The lines carry the sign of the entry, and -20 - 10 makes its -30.
    Result r = mustPass(box, {"add", "Cash", "3/7/96", "-30", "--payee", "Market", "--split", "Food=-20", "--split",
                              "Home=-10"});
    EXPECT_EQ(r.out, "added entry 4: 1996-03-07 Ann:Cash -30.00 Market\n  split Food -20.00\n  split Home -10.00\n");
    // The entry held -12.50 before, and the lines add up to the -15 given in the same command, so
    // they are checked against the new amount and not the stored one.
    r = mustPass(box, {"edit", "1", "--amount", "-15", "--split", "Food=-5", "--split", "Home=-10"});
    EXPECT_EQ(r.out, "changed entry 1: 1996-03-05 Ann:Cash -15.00 Shop\n  split Food -5.00\n  split Home -10.00\n");
    r = mustPass(box, {"report", "spending", "--format", "csv"});
    EXPECT_NE(r.out.find("Food"), std::string::npos);
    // Spending is shown as a positive figure, and split lines count under their own categories.
    // The two dates are those of the first and last entries in the book.
    EXPECT_NE(r.out.find("Food,0,total,1996-03-05,1996-03-07,25.00"), std::string::npos) << r.out;  // 20 + 5
    EXPECT_NE(r.out.find("Home,0,total,1996-03-05,1996-03-07,20.00"), std::string::npos) << r.out;  // 10 + 10

    auto before = box.snapshot();
    // Entry 4 was split above and entry 2 is a side of the small book's transfer; the first case
    // leaves -10 of its -30 without a category.
    const struct {
        std::vector<std::string> args;
        const char *why;
    } refused[] = {
        {{"add", "Cash", "3/7/96", "-30", "--split", "Food=-20"}, "add up to -20.00, not to the entry's amount -30.00"},
        {{"add", "Cash", "3/7/96", "-30", "--split", "Food"}, "is not CATEGORY=AMOUNT"},
        {{"add", "Cash", "3/7/96", "-30", "--split", "Nope=-30"}, "Nope"},
        {{"edit", "4", "--split", "Food=-30"}, "has split lines already"},
        {{"edit", "2", "--split", "Food=-100"}, "is a transfer"},
    };
    for (const auto &c : refused) {
        r = box.tulva(c.args);
        EXPECT_EQ(r.code, 1) << joined(c.args);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << joined(c.args) << ": " << r.err;
    }
    EXPECT_EQ(box.snapshot(), before);
}

namespace {

// A book for moving entries between categories: plain entries, a transfer
// and a split entry, all paid to one shop.
void fillShopBook(const Sandbox &box) {
    // The order fixes the numbers that the tests use. Entry 1 is the opening balance, 2 to 4 have
    // a category, 5 has none, 6 is split, and 7 and 8 are the transfer. The categories are 1 Food,
    // 2 Food:Groceries, 3 Books and 4 Household.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"init"},
             {"add-account", "Anna", "Checking", "--opening", "500", "--on", "2024-01-01"},
             {"add-account", "Anna", "Savings"},
             {"add-category", "Food", "--expense"},
             {"add-category", "Food:Groceries"},
             {"add-category", "Books", "--expense"},
             {"add-category", "Household", "--expense"},
             {"add", "Checking", "2024-01-05", "-10", "--payee", "Corner Shop", "--category", "Food"},
             {"add", "Checking", "2024-02-05", "-20", "--payee", "corner shop", "--category", "Food:Groceries"},
             {"add", "Checking", "2024-02-06", "-30", "--payee", "Bookshop", "--category", "Books"},
             {"add", "Checking", "2024-02-07", "-5", "--payee", "Corner Shop"},
             {"add", "Checking", "2024-03-05", "-40", "--payee", "Corner Shop", "--split", "Food=-15", "--split",
              "Books=-25"},
             {"transfer", "Checking", "Savings", "2024-03-06", "50", "--payee", "Corner Shop"},
         })
        mustPass(box, args);
}

std::string spendingCsv(const Sandbox &box) {
    return mustPass(box, {"report", "spending", "--flat", "--format", "csv"}).out;
}

}  // namespace

TEST(TulvaProgram, RecategoriseMovesTheChosenEntriesAsOneGroup) {
    Sandbox box;
    fillShopBook(box);
    auto before = box.snapshot();
    std::string reportBefore = spendingCsv(box);
    // "corner" matches part of the payee in any letter case, so "corner shop" is in and "Bookshop"
    // is not. Split entries and transfers that match are reported as skipped and not counted.
    Result dry = mustPass(box, {"recategorise", "--payee", "corner", "--to", "Household", "--dry-run"});
    EXPECT_EQ(dry.out,
              "would move entry 2: 2024-01-05 Anna:Checking -10.00 Corner Shop (was Food)\n"
              "would move entry 3: 2024-02-05 Anna:Checking -20.00 corner shop (was Food:Groceries)\n"
              "would move entry 5: 2024-02-07 Anna:Checking -5.00 Corner Shop (was no category)\n"
              "skipped entry 6: 2024-03-05 Anna:Checking -40.00 Corner Shop (split into lines)\n"
              "skipped entry 7: 2024-03-06 Anna:Checking -50.00 Corner Shop (a transfer)\n"
              "skipped entry 8: 2024-03-06 Anna:Savings 50.00 Corner Shop (a transfer)\n"
              "would move 3 entries to Household\n");
    EXPECT_EQ(box.snapshot(), before) << "a dry run changed the book";

    // The date filter is --until, as --to names the category.
    Result moved = mustPass(box, {"recategorise", "--payee", "corner", "--until", "2024-02-28", "--to", "Household"});
    // Entries 6 to 8 are dated in March and fall outside, so the three moved are 2, 3 and 5, the
    // same ones as in the dry run.
    EXPECT_NE(moved.out.find("moved 3 entries to Household\n"), std::string::npos) << moved.out;
    // Household is 10 + 20 + 5 = 35. Food keeps the 15 of the split entry, whose lines were not
    // moved, and Books is 30 + 25 = 55. The transfer and the opening balance are no spending.
    EXPECT_EQ(spendingCsv(box),
              "category,depth,period,from,to,amount\n"
              "Books,0,total,2024-01-01,2024-03-06,55.00\n"
              "Household,0,total,2024-01-01,2024-03-06,35.00\n"
              "Food,0,total,2024-01-01,2024-03-06,15.00\n"
              "(total),-1,total,2024-01-01,2024-03-06,105.00\n")
        << reportBefore;
    // A second run finds the same three entries in place already and counts them apart, so
    // repeating the command does no harm.
    EXPECT_EQ(mustPass(box, {"recategorise", "--payee", "corner", "--until", "2024-02-28", "--to", "Household"}).out,
              "moved 0 entries to Household; 3 in Household already\n");

    // Refused: no filter, a category that is not there; neither changes a byte.
    auto after = box.snapshot();
    // --to is the target and not a filter. Without a filter the command would reach the whole
    // book, so that is an error of the command line.
    EXPECT_EQ(box.tulva({"recategorise", "--to", "Household"}).code, 2);
    EXPECT_EQ(box.tulva({"recategorise", "--payee", "shop", "--to", "Nowhere"}).code, 1);
    EXPECT_EQ(box.snapshot(), after);
}

namespace {

std::string replacedAll(std::string text, const std::string &from, const std::string &to) {
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // is not replaced again. The searched text must not be empty, or the loop would not end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(TulvaProgram, CategoryRenameMovesEntriesSplitLinesAndTheCategoriesBelow) {
    Sandbox box;
    fillShopBook(box);
    // Adds entries 9 and 10, two sides that both carry a category, which the book's first transfer
    // does not.
    mustPass(box, {"transfer", "Checking", "Savings", "2024-03-07", "5", "--category", "Food"});
    const std::string reportBefore = spendingCsv(box);
    const std::string exportBefore = mustPass(box, {"export", "--format", "hledger"}).out;

    Result r = mustPass(box, {"category", "rename", "Food", "Eating"});
    // The rename works by making a new category with the next free number and moving the entries
    // to it; number 1 stays with the old one.
    EXPECT_NE(r.out.find("added category #5 Eating (expense, for #1 Food)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("added category #6 Eating:Groceries"), std::string::npos) << r.out;
    // Entries 2 and 3, both sides of the new transfer, and the split entry.
    EXPECT_NE(r.out.find("moved 5 entries and 1 split line"), std::string::npos) << r.out;
    // The book held ten entries, so the split entry comes back as number 11. Whoever noted the
    // number 6 needs this line to find it again.
    EXPECT_NE(r.out.find("entries stored anew with their split lines: 6 is 11"), std::string::npos) << r.out;

    // Every later process sees the new names where the old ones were, the
    // figures unchanged, and the old names nowhere.
    EXPECT_EQ(spendingCsv(box), replacedAll(reportBefore, "Food", "Eating"));
    // Apart from the names, the new number of the split entry is the one difference allowed. The
    // newline in the pattern keeps it from matching a longer number that starts with 6.
    EXPECT_EQ(mustPass(box, {"export", "--format", "hledger"}).out,
              replacedAll(replacedAll(exportBefore, "Food", "Eating"), "; entry: 6\n", "; entry: 11\n"));
    EXPECT_EQ(mustPass(box, {"categories", "--full"}).out,
              "#  Full name         Kind\n"
              "3  Books             expense\n"
              "5  Eating            expense\n"
              "6  Eating:Groceries  expense\n"
              "4  Household         expense\n");
    // The old categories are missing from the normal listing but still in the book, each with a
    // note of where its entries went.
    const std::string hidden = mustPass(box, {"categories", "--hidden"}).out;
    EXPECT_NE(hidden.find("hidden: moved to Eating\n"), std::string::npos) << hidden;
    EXPECT_NE(hidden.find("hidden: moved to Eating:Groceries\n"), std::string::npos) << hidden;
    const auto savings = registerRows(box, "Savings");
    // Row 0 is the transfer of 6 March and row 1 the one of 7 March that carries the category.
    ASSERT_EQ(savings.size(), 2u);
    EXPECT_NE(savings[1][3].find("Eating"), std::string::npos) << "the transfer's other side kept its category";

    // The old name points to the new one, and is free for a new category.
    auto before = box.snapshot();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"add", "Checking", "2024-04-01", "-1", "--category", "Food"},
          {"report", "spending", "--category", "Food:Groceries"}}) {
        r = box.tulva(args);
        EXPECT_EQ(r.code, 1) << joined(args);
        // The text stops before the closing quote so that it fits both cases: 'Eating' for Food
        // and 'Eating:Groceries' for the category below it.
        EXPECT_NE(r.err.find("was renamed or merged: its entries are in 'Eating"), std::string::npos) << r.err;
    }
    EXPECT_EQ(box.snapshot(), before);
    // The old Food is hidden and no longer holds its name, so adding it again makes a fresh
    // category that takes entries.
    mustPass(box, {"add-category", "Food"});
    mustPass(box, {"add", "Checking", "2024-04-01", "-1", "--category", "Food"});
}

TEST(TulvaProgram, CategoryMergeJoinsTheTreesAndRefusalsChangeNothing) {
    Sandbox box;
    fillShopBook(box);
    // Gives the merge a category of the same name to join; in the rename test no such category
    // existed and one had to be made.
    mustPass(box, {"add-category", "Household:Groceries"});
    mustPass(box, {"add-category", "Refunds", "--income"});
    mustPass(box, {"add", "Checking", "2024-03-08", "7", "--category", "Refunds"});

    // Food's Groceries goes into Household's: no category is made.
    Result r = mustPass(box, {"category", "merge", "Food", "Household"});
    EXPECT_EQ(r.out.find("added category"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hid Food, Food:Groceries"), std::string::npos) << r.out;
    // An income category merged into an expense one: its refund lowers the spending.
    r = mustPass(box, {"category", "merge", "Refunds", "household"});
    EXPECT_NE(r.out.find("the entries of Refunds (income) count as expense in Household now"), std::string::npos)
        << r.out;
    // Groceries has the 20 of entry 3, Books 30 + 25, and entry 5 is the uncategorised 5. 55 + 20
    // + 18 + 5 makes the total of 98.
    EXPECT_EQ(spendingCsv(box),
              "category,depth,period,from,to,amount\n"
              "Books,0,total,2024-01-01,2024-03-08,55.00\n"
              "Household:Groceries,0,total,2024-01-01,2024-03-08,20.00\n"
              "Household,0,total,2024-01-01,2024-03-08,18.00\n"  // 10 + 15 (a split line) - 7
              "(uncategorised),0,total,2024-01-01,2024-03-08,5.00\n"
              "(total),-1,total,2024-01-01,2024-03-08,98.00\n");

    auto before = box.snapshot();
    // A rename onto an existing name is refused even in another letter case, with a pointer to
    // merge. A category can go neither below itself nor into one of its own. The last case is
    // refused because a description of that form is how a hidden category is marked.
    const struct {
        std::vector<std::string> args;
        const char *why;
    } refused[] = {
        {{"category", "rename", "Household", "Books"}, "category Books exists already (tulva category merge"},
        {{"category", "rename", "Household", "BOOKS"}, "category Books exists already"},
        {{"category", "rename", "Household", "Household:Old"}, "cannot go below itself"},
        {{"category", "rename", "Books", "Books"}, "is named so already"},
        {{"category", "merge", "Household", "Household:Groceries"}, "which is below it"},
        {{"category", "merge", "Books", "Books"}, "into itself"},
        {{"category", "merge", "Food", "Books"}, "was renamed or merged: its entries are in 'Household'"},
        {{"category", "rename", "Nope", "Books2"}, "no category 'Nope'"},
        {{"add-category", "Spare", "--description", "hidden, moved to #3"}, "marks a hidden category"},
    };
    for (const auto &c : refused) {
        r = box.tulva(c.args);
        EXPECT_EQ(r.code, 1) << joined(c.args);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << joined(c.args) << ": " << r.err;
    }
    EXPECT_EQ(box.snapshot(), before);
}
