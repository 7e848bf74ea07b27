// Reports on a fixture book: the tables against figures worked out by hand,
// the same reports against hledger reading the book's journal export, the
// filters and what they leave out, and the output forms.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <limits>
#include <set>
#include <sstream>

#include "exchange_fixture.h"
#include "report.h"
#include "report_fixture.h"
#include "tulva.h"

namespace fs = std::filesystem;
using namespace tulvatest;

namespace {

using Cells = std::map<std::pair<std::string, std::string>, long long>;

// (category or account, period) -> cents, from the CSV of a report whose
// name column is `nameField`, period column `periodField` and amount column
// `amountField`.
Cells cellsOf(const std::string &csv, std::size_t nameField, std::size_t periodField, std::size_t amountField) {
    // The caller picks columns by zero-based index, so each data row must reach the highest one.
    // Amounts go through cents and are compared as whole numbers: a Home row for 2024-01 with
    // 1264.99 becomes {"Home", "2024-01"} -> 126499.
    Cells out;
    auto rows = csvRows(csv);
    // Row 0 is the header, so an empty CSV or a header alone gives an empty map. A repeated name
    // and period overwrites the earlier amount instead of adding to it.
    for (std::size_t r = 1; r < rows.size(); ++r)
        out[{rows[r][nameField], rows[r][periodField]}] = cents(rows[r][amountField]);
    return out;
}

// GoogleTest builds a new fixture object for each test, so each one has its own sandbox and its
// own freshly built book. A test may therefore damage its book without affecting the others.
class ReportTest : public ::testing::Test {
protected:
    // The book's directory has to be made first, since buildReportBook is handed its path. What it
    // returns is kept, because the damage test needs book.bakery to find the entry to patch.
    void SetUp() override {
        fs::create_directories(box.bookDir());
        book = buildReportBook(box.bookDir());
    }
    // Exports the book as it is at the moment of the call and stores the text in the sandbox root,
    // beside the book and not in it. The returned path is what the hledger tests pass to -f, so
    // any change to the book must come before this call.
    std::string journal() {
        Result r = mustPass(box, {"export", "--format", "hledger"});
        writeFile(box.root() / "book.journal", r.out);
        return (box.root() / "book.journal").string();
    }
    Sandbox box;
    ReportBook book;
};

// Spending per category and month, worked out by hand from the fixture:
// subtotals of the tree, the split entry's two lines in two categories, the
// back-dated bakery entry in January.
const Cells kSpending = [] {
    // Category, then its amounts in December (nothing spent: the loan and an
    // opening balance), January, February and March.
    const std::vector<std::pair<std::string, std::vector<long long>>> table = {
        {"Home", {0, 126499, 11990, 0}},
        {"Home:Utilities", {0, 6499, 0, 0}},
        {"Home:Utilities:Power", {0, 6499, 0, 0}},
        {"Food", {0, 12850, 14000, 6000}},
        {"Food:Groceries", {0, 11615, 11000, 0}},
        {"Food:Groceries:Organic", {0, 2310, 0, 0}},
        {"Food:Dining", {0, 1235, 3000, 6000}},
        {"(uncategorised)", {0, 4500, 0, 0}},
        {"Fees", {0, 0, 0, 2000}},
        {"(total)", {0, 143849, 25990, 8000}},
    };
    // The order here must match the order of the amounts in the table above, as the two are joined
    // by position only.
    const char *months[] = {"2023-12", "2024-01", "2024-02", "2024-03"};
    Cells cells;
    // Each table row must hold exactly four amounts. Zeros are stored as cells of their own, so
    // the ten rows give 40 cells and a report that drops an empty month is not equal. Subtotals
    // include what lies below: Food in January is 11615 + 1235 = 12850, and the month's total adds
    // only top-level rows, 126499 + 12850 + 4500 = 143849.
    for (const auto &[category, amounts] : table)
        for (std::size_t m = 0; m < 4; ++m) cells[{category, months[m]}] = amounts[m];
    return cells;
}();

// Checks the same figures twice, once as CSV cells and once as the exact text a person sees. The
// Average column divides by all four months, the empty December included: Food is 328.50 / 4 =
// 82.125, shown as 82.13.
TEST_F(ReportTest, SpendingByMonthIsTheHandComputedTable) {
    Result csv = mustPass(box, {"report", "spending", "--monthly", "--format", "csv"});
    // Pins the column order that the indices 0, 2 and 5 (category, period, amount) rely on in the
    // cellsOf calls for spending and income.
    EXPECT_EQ(csvRows(csv.out).front(),
              (std::vector<std::string>{"category", "depth", "period", "from", "to", "amount"}));
    // Comparing whole maps also catches a category or month that is missing or should not be
    // there, not only a wrong amount.
    EXPECT_EQ(cellsOf(csv.out, 0, 2, 5), kSpending);

    // The same as a person reads it: a tree sorted by total, a total and an
    // average column, a rule over the total, what was left out.
    EXPECT_EQ(mustPass(box, {"report", "spending", "-M"}).out,
              "Spending by category, 2023-12-01 to 2024-03-31\n"
              "\n"
              "Category         2023-12  2024-01  2024-02  2024-03    Total  Average\n"
              "Home                0.00  1264.99   119.90     0.00  1384.89   346.22\n"
              "  Utilities         0.00    64.99     0.00     0.00    64.99    16.25\n"
              "    Power           0.00    64.99     0.00     0.00    64.99    16.25\n"
              "Food                0.00   128.50   140.00    60.00   328.50    82.13\n"
              "  Groceries         0.00   116.15   110.00     0.00   226.15    56.54\n"
              "    Organic         0.00    23.10     0.00     0.00    23.10     5.78\n"
              "  Dining            0.00    12.35    30.00    60.00   102.35    25.59\n"
              "(uncategorised)     0.00    45.00     0.00     0.00    45.00    11.25\n"
              "Fees                0.00     0.00     0.00    20.00    20.00     5.00\n"
              "---------------------------------------------------------------------\n"
              "Total               0.00  1438.49   259.90    80.00  1778.39   444.60\n"
              "\n"
              "left out: 10 transfers (0.00), 6 income entries (9945.38), 1 opening balance (500.00)\n");
}

TEST_F(ReportTest, IncomeNetWorthCashFlowAndPastBalancesAreTheHandComputedTables) {
    EXPECT_EQ(cellsOf(mustPass(box, {"report", "income", "-M", "--flat", "--format", "csv"}).out, 0, 2, 5),
              (Cells{{{"Salary", "2023-12"}, 0},
                     {{"Salary", "2024-01"}, 690000},
                     {{"Salary", "2024-02"}, 300000},
                     {{"Salary", "2024-03"}, 0},
                     {{"Interest", "2023-12"}, 0},
                     {{"Interest", "2024-01"}, 0},
                     {{"Interest", "2024-02"}, 4217},
                     {{"Interest", "2024-03"}, 321},
                     {{"(total)", "2023-12"}, 0},
                     {{"(total)", "2024-01"}, 690000},
                     {{"(total)", "2024-02"}, 304217},
                     {{"(total)", "2024-03"}, 321}}));

    // At the end of February; what is owed shows above zero.
    EXPECT_EQ(mustPass(box, {"report", "networth", "--on", "2024-02-29"}).out,
              "Net worth on 2024-02-29\n"
              "\n"
              "Account           2024-02-29\n"
              "Assets              13673.68\n"
              "  Anna:Checking      4191.50\n"
              "  Anna:Savings        500.00\n"
              "  Ben:Cash            -20.00\n"
              "  Ben:Checking       6735.01\n"
              "  Cara:Brokerage       42.17\n"
              "  Cara:Checking      2225.00\n"
              "  Cara:House            0.00\n"
              "Liabilities          4929.90\n"
              "  Anna:Visa           150.00\n"
              "  Ben:Loan           4700.00\n"
              "  Ben:Store Card       79.90\n"
              "----------------------------\n"
              "Net worth            8743.78\n"
              "\n"
              "left out: nothing\n");

    // With --transfers, the down payment into Cara's house is money in and out.
    EXPECT_EQ(mustPass(box, {"report", "cashflow", "--holder", "cara", "--from", "2024", "--transfers"}).out,
              "Cash flow by account, 2024-01-01 to 2024-03-31 \u2014 accounts Cara:Brokerage, Cara:Checking, Cara:House\n"
              "\n"
              "Account              In       Out      Net\n"
              "Cara:Brokerage    42.17      0.00    42.17\n"
              "Cara:Checking   1800.00  -1075.00   725.00\n"
              "Cara:House      1000.00      0.00  1000.00\n"
              "------------------------------------------\n"
              "Total           2842.17  -1075.00  1767.17\n"
              "\n"
              "left out: 22 entries of accounts filtered away (6399.82), 1 entry before 2024-01-01 (500.00)\n");

    // Balances as they were, from the running balances: Anna at the end of January.
    EXPECT_EQ(mustPass(box, {"accounts", "--holder", "anna", "--on", "Jan 2024"}).out,
              "#  Holder  Name      Type         Number  Balance\n"
              "1  Anna    Checking  checking             1300.00\n"
              "2  Anna    Savings   savings               500.00\n"
              "3  Anna    Visa      credit card          -108.50\n"
              "   Anna    total                          1691.50\n"
              "balances at the end of 2024-01-31\n");
}

// Cash flow is what came in and went out: moving money between the book's
// own accounts and opening an account's balance are neither.
TEST_F(ReportTest, CashFlowLeavesOutOwnTransfersAndOpeningBalances) {
    EXPECT_EQ(mustPass(box, {"report", "cashflow", "--holder", "cara"}).out,
              "Cash flow by account, 2023-12-30 to 2024-03-31 \u2014 accounts Cara:Brokerage, Cara:Checking, Cara:House\n"
              "\n"
              "Account              In     Out      Net\n"
              "Cara:Brokerage    42.17    0.00    42.17\n"
              "Cara:Checking   1800.00  -75.00  1725.00\n"
              "----------------------------------------\n"
              "Total           1842.17  -75.00  1767.17\n"
              "\n"
              "left out: 22 entries of accounts filtered away (6399.82), 2 transfer sides between the book's own "
              "accounts (1000.00 moved), 1 opening balance (500.00)\n");
    // The whole book: in is the salaries and interest, out the spending;
    // the loan drawn, the savings, the card and loan payments are moves.
    auto rows = csvRows(mustPass(box, {"report", "cashflow", "--format", "csv"}).out);
    ASSERT_FALSE(rows.empty());
    const std::vector<std::string> &total = rows.back();
    ASSERT_EQ(total[0], "(total)");
    EXPECT_EQ(cents(total[4]), 690000 + 300000 + 4217 + 321);
    EXPECT_EQ(cents(total[5]), -(143849 + 25990 + 8000));
}

// Each filter narrows the spending report's total to a figure worked out by
// hand, the line under the table names what it took away, and the title
// what the figures are of (the dates are in it already).
TEST_F(ReportTest, FiltersNarrowTheTotalAndSayWhatTheyLeftOut) {
    struct Case {
        std::vector<std::string> args;
        long long total;
        std::string leftOut, title;
    } cases[] = {
        {{"--from", "Feb 2024"}, 33990, "entries before 2024-02-01", ""},
        {{"--to", "Jan 2024"}, 143849, "entries after 2024-01-31", ""},
        {{"--from", "2024", "--to", "2024"}, 177839, "3 entries before 2024-01-01 (500.00)", ""},
        {{"--holder", "ben"}, 18489, "of accounts filtered away", "4 of 10 accounts"},
        {{"--account", "Anna:Visa", "--account", "cara:ch"}, 33350, "of accounts filtered away",
         "accounts Anna:Visa, Cara:Checking"},
        {{"--category", "Food"}, 32850, "of other categories", "category Food"},
        {{"--category", "Food:Groceries"}, 22615, "of other categories", "category Food:Groceries"},
        {{"--payee", "GROCER"}, 23540, "of other payees", "payee \"grocer\""},
        {{"--min", "100"}, 131000, "outside the amount bounds", "amounts from 100.00"},
        {{"--max", "20"}, 4000, "outside the amount bounds", "amounts up to 20.00"},
        {{"--transfers"}, 868689, "5 transfers (6908.50), 6 income entries", ""},
        // Of Anna:Visa's Food entries (85.40, 23.10, 150.00) the organic shop's alone.
        {{"--category", "Food", "--account", "Anna:Visa", "--min", "5", "--max", "50"}, 2310, "of other categories",
         "category Food; account Anna:Visa; amounts 5.00 to 50.00"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"report", "spending", "--format", "csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        long long total = 0;
        for (const auto &[key, amount] : cellsOf(mustPass(box, args).out, 0, 2, 5))
            if (key.first == "(total)") total += amount;
        EXPECT_EQ(total, c.total) << args[4];
        args.resize(2);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string text = mustPass(box, args).out;
        EXPECT_NE(text.find(c.leftOut), std::string::npos) << text;
        const std::string title = text.substr(0, text.find('\n'));
        const std::size_t dash = title.find(" \u2014 ");
        EXPECT_EQ(dash == std::string::npos ? "" : title.substr(dash + 5), c.title) << title;
    }

    // Folding and flat names.
    EXPECT_EQ(cellsOf(mustPass(box, {"report", "spending", "--depth", "1", "--format", "csv"}).out, 0, 2, 5),
              (Cells{{{"Home", "total"}, 138489},
                     {{"Food", "total"}, 32850},
                     {{"(uncategorised)", "total"}, 4500},
                     {{"Fees", "total"}, 2000},
                     {{"(total)", "total"}, 177839}}));
    Cells flat = cellsOf(mustPass(box, {"report", "spending", "--flat", "--format", "csv"}).out, 0, 2, 5);
    EXPECT_EQ(flat.at({"Food:Groceries", "total"}), 20305);  // without Organic below it
    EXPECT_EQ(flat.count({"Food", "total"}), 0u);

    // Refusals name what is wrong.
    struct Bad {
        std::vector<std::string> args;
        int code;
        std::string says;
    } bad[] = {
        {{"report", "spending", "--from", "Mar 2024", "--to", "Jan 2024"}, 1, "--from 2024-03-01 is after --to"},
        {{"report", "spending", "--category", "Toys"}, 1, "Toys"},
        {{"report", "spending", "--holder", "Zed"}, 1, "Zed"},
        {{"report", "spending", "--min", "-5"}, 1, "without a sign"},
        {{"report", "networth", "--payee", "x"}, 2, "do not apply"},
        {{"report", "spending", "--format", "html"}, 2, "-o FILE"},
        {{"report", "spending", "-M", "-Y"}, 2, "excludes"},
        {{"register", "--all", "Anna:Visa"}, 2, "not both"},
    };
    for (const Bad &b : bad) {
        Result r = box.tulva(b.args);
        EXPECT_EQ(r.code, b.code) << b.args[1] << " " << r.err;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    }
}

// ---- against hledger ----------------------------------------------------------------

// hledger's CSV balance report: account -> period -> cents, with the total
// row under "total". Periods are named by its column headers.
Cells hledgerCells(const std::string &csv, bool negate) {
    // With negate set the sign of each amount is turned. hledger shows income below zero, as the
    // credit side of a posting, while tulva reports it above zero: -6900.00 becomes 690000.
    Cells out;
    auto rows = csvRows(csv);
    // Row 0 supplies the period names and column 0 the account, so both loops start at 1. A blank
    // cell makes no entry at all, which is different from a zero when maps are compared.
    for (std::size_t r = 1; r < rows.size(); ++r)
        for (std::size_t c = 1; c < rows[r].size(); ++c)
            if (!rows[r][c].empty()) out[{rows[r][0], rows[0][c]}] = negate ? -cents(rows[r][c]) : cents(rows[r][c]);
    return out;
}

// Turns a name from tulva's report into the account hledger shows for it. With top "Expenses",
// "Food:Dining" becomes "Expenses:Food:Dining" and "(uncategorised)" becomes
// "Expenses:Uncategorised"; the total row has no top account and is matched first.
std::string journalCategory(const std::string &top, const std::string &name) {
    if (name == "(total)") return "total";
    return top + ":" + (name == "(uncategorised)" ? std::string("Uncategorised") : name);
}

// Spending and income by month, flat and as a tree, against hledger's
// balance of Expenses and Income and its income statement on the export.
void expectReportsEqualHledger(const Sandbox &box, const std::string &file) {
    for (const char *side : {"spending", "income"}) {
        std::string top = side == std::string("spending") ? "Expenses" : "Income";
        Result peer = runPeer("hledger", {"-f", file, "balance", "-M", top, "-O", "csv"}, box.root());
        ASSERT_EQ(peer.code, 0) << peer.err;
        Cells theirs = hledgerCells(peer.out, top == "Income");

        // Flat: every category with its own amounts, every month, the totals.
        Cells flat;
        for (const auto &[key, amount] :
             cellsOf(mustPass(box, {"report", side, "-M", "--flat", "--format", "csv"}).out, 0, 2, 5))
            flat[{journalCategory(top, key.first), key.second}] = amount;
        EXPECT_EQ(flat, theirs) << side;

        // The tree: each subtotal is the sum of hledger's rows at and below it.
        Cells tree = cellsOf(mustPass(box, {"report", side, "-M", "--format", "csv"}).out, 0, 2, 5);
        ASSERT_FALSE(tree.empty());
        for (const auto &[key, amount] : tree) {
            std::string name = journalCategory(top, key.first);
            long long sum = 0;
            for (const auto &[k, v] : theirs)
                if (k.second == key.second && (k.first == name || (name != "total" && k.first.starts_with(name + ":"))))
                    sum += v;
            EXPECT_EQ(amount, sum) << side << " " << key.first << " " << key.second;
        }
    }

    // The income statement: its Revenues rows are the income report's, its
    // Expenses rows the spending report's, each with its total.
    Result is = runPeer("hledger", {"-f", file, "incomestatement", "-M", "-O", "csv"}, box.root());
    ASSERT_EQ(is.code, 0) << is.err;
    auto rows = csvRows(is.out);
    ASSERT_GT(rows.size(), 2u);
    std::map<std::string, std::vector<std::string>> theirs;  // section -> "account month cents"
    std::string section;
    for (std::size_t r = 2; r < rows.size(); ++r) {
        const std::string &name = rows[r][0];
        if (name == "Revenues" || name == "Expenses") {
            section = name == "Revenues" ? "income" : "spending";
            continue;
        }
        if (name == "Net:") break;
        for (std::size_t c = 1; c < rows[r].size(); ++c)
            if (cents(rows[r][c]) != 0)
                theirs[section].push_back(name + " " + rows[1][c] + " " + std::to_string(cents(rows[r][c])));
    }
    for (const char *side : {"spending", "income"}) {
        std::string top = side == std::string("spending") ? "Expenses" : "Income";
        std::vector<std::string> mine;
        auto ours = csvRows(mustPass(box, {"report", side, "-M", "--flat", "--format", "csv"}).out);
        // hledger names its columns in its own way (Jan, or 2024-01 over
        // years): the n-th month of the report is its n-th column.
        std::vector<std::string> periods;
        for (std::size_t r = 1; r < ours.size(); ++r)
            if (std::find(periods.begin(), periods.end(), ours[r][2]) == periods.end()) periods.push_back(ours[r][2]);
        ASSERT_EQ(periods.size() + 1, rows[1].size()) << is.out;
        for (std::size_t r = 1; r < ours.size(); ++r) {
            auto at = std::find(periods.begin(), periods.end(), ours[r][2]) - periods.begin();
            const std::string &month = rows[1][static_cast<std::size_t>(at) + 1];
            if (cents(ours[r][5]) != 0)
                mine.push_back(journalCategory(top, ours[r][0]) + " " + month + " " + std::to_string(cents(ours[r][5])));
        }
        std::sort(mine.begin(), mine.end());
        std::sort(theirs[side].begin(), theirs[side].end());
        EXPECT_EQ(mine, theirs[side]) << side;
    }
}

TEST_F(ReportTest, SpendingAndIncomeByMonthEqualHledgerBalance) {
    expectReportsEqualHledger(box, journal());
}

// ---- kinds of categories --------------------------------------------------------------

// A book made with the program: a refund and a returned book in expense
// categories, a clawback in an income category, kinds taken from parents,
// from a top named Income and from the entries, uncategorised entries both
// ways, an entry of no amount and a move to savings.
class KindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        mustPass(box, {"init"});
        mustPass(box, {"add-account", "Anna", "Checking", "--opening", "1000", "--on", "2024-01-01"});
        mustPass(box, {"add-account", "Anna", "Savings", "--type", "savings"});
        mustPass(box, {"add-category", "Shopping", "--expense"});
        mustPass(box, {"add-category", "Shopping:Books"});
        mustPass(box, {"add-category", "Salary", "--income"});
        mustPass(box, {"add-category", "Salary:Bonus"});
        mustPass(box, {"add-category", "Fees"});
        mustPass(box, {"add-category", "Gifts", "--expense"});
        mustPass(box, {"add-category", "Income:Interest"});
        const std::vector<std::vector<std::string>> entries = {
            {"2024-01-05", "-350.08", "Store", "Shopping"},     {"2024-01-20", "23.99", "Return", "Shopping"},
            {"2024-01-22", "-15.00", "Bookshop", "Shopping:Books"}, {"2024-02-03", "40.00", "Bookshop", "Shopping:Books"},
            {"2024-01-31", "3000", "Employer", "Salary"},        {"2024-02-15", "-200", "Employer", "Salary"},
            {"2024-02-29", "500", "Employer", "Salary:Bonus"},  {"2024-02-12", "0.00", "Friend", "Gifts"},
            {"2024-02-13", "-30", "Bank", "Fees"},              {"2024-02-14", "5", "Bank", "Fees"},
            {"2024-02-20", "1.25", "Bank", "Income:Interest"},  {"2024-02-10", "-12.00", "Kiosk", ""},
            {"2024-02-11", "7.00", "Found", ""},
        };
        for (const auto &e : entries) {
            std::vector<std::string> args = {"add", "Anna:Checking", e[0], e[1], "--payee", e[2]};
            if (!e[3].empty()) args.insert(args.end(), {"--category", e[3]});
            mustPass(box, args);
        }
        mustPass(box, {"transfer", "Anna:Checking", "Anna:Savings", "2024-01-25", "500"});
    }
    Cells flat(const char *side) {
        return cellsOf(mustPass(box, {"report", side, "-M", "--flat", "--format", "csv"}).out, 0, 2, 5);
    }
    Sandbox box;
};

Cells monthly(const std::vector<std::pair<std::string, std::vector<long long>>> &table) {
    Cells cells;
    for (const auto &[category, amounts] : table)
        for (std::size_t m = 0; m < amounts.size(); ++m) cells[{category, m == 0 ? "2024-01" : "2024-02"}] = amounts[m];
    return cells;
}

TEST_F(KindsTest, RefundsLowerSpendingAndClawbacksLowerIncome) {
    // The return lowers Shopping; the returned book leaves Books below
    // zero in February; Fees is expense by its entries; Gifts, with an
    // entry of no amount, makes no row.
    EXPECT_EQ(flat("spending"), monthly({{"Shopping", {32609, 0}},
                                         {"Shopping:Books", {1500, -4000}},
                                         {"Fees", {0, 2500}},
                                         {"(uncategorised)", {0, 1200}},
                                         {"(total)", {34109, -300}}}));
    // The clawback lowers Salary; Bonus is income by its parent, Interest
    // by the top it is under.
    EXPECT_EQ(flat("income"), monthly({{"Salary", {300000, -20000}},
                                       {"Salary:Bonus", {0, 50000}},
                                       {"Interest", {0, 125}},
                                       {"(uncategorised)", {0, 700}},
                                       {"(total)", {300000, 30825}}}));
    std::string text = mustPass(box, {"report", "spending", "--chart"}).out;
    EXPECT_EQ(text.find("Gifts"), std::string::npos) << text;
    EXPECT_NE(text.find("  Books          -25.00\n"), std::string::npos) << text;
    EXPECT_EQ(mustPass(box, {"categories", "--full"}).out,
              "#  Full name        Kind\n"
              "5  Fees             expense (inferred)\n"
              "6  Gifts            expense\n"
              "1  Shopping         expense\n"
              "2  Shopping:Books   expense\n"
              "7  Income           income\n"
              "8  Income:Interest  income\n"
              "3  Salary           income\n"
              "4  Salary:Bonus     income\n");
}

TEST_F(KindsTest, EditCategoryChangesTheKindOfItAndWhatFollowsIt) {
    mustPass(box, {"edit-category", "Shopping", "--income"});
    EXPECT_EQ(flat("income").at({"Shopping", "2024-01"}), -32609);
    // Books records a kind of its own and stays an expense.
    Cells spending = flat("spending");
    EXPECT_EQ(spending.count({"Shopping", "2024-01"}), 0u);
    EXPECT_EQ(spending.at({"Shopping:Books", "2024-02"}), -4000);
    mustPass(box, {"edit-category", "Fees", "--income"});
    EXPECT_EQ(flat("income").at({"Fees", "2024-02"}), -2500);
    Result r = box.tulva({"edit-category", "Fees"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--income or --expense"), std::string::npos) << r.err;
}

TEST_F(KindsTest, HledgerOnTheExportEqualsTheReportsAndBeanCheckPasses) {
    Result r = mustPass(box, {"export", "--format", "hledger"});
    writeFile(box.root() / "kinds.journal", r.out);
    expectReportsEqualHledger(box, (box.root() / "kinds.journal").string());
    mustPass(box, {"export", "--format", "beancount", "-o", "kinds.beancount"});
    std::string bean = readFile(box.root() / "kinds.beancount");
    EXPECT_NE(bean.find("  Expenses:Shopping  -23.99 USD"), std::string::npos) << bean;
    EXPECT_NE(bean.find("  Income:Salary  200.00 USD"), std::string::npos) << bean;
    Result check = runPeer("bean-check", {"kinds.beancount"}, box.root());
    EXPECT_EQ(check.code, 0) << check.out << check.err;
}

// Both outputs are brought to one set of keys, (account or total, month-end date), and compared as
// whole maps. hledger's sections are told apart by their title rows, tulva's by its second column.
TEST_F(ReportTest, NetWorthByMonthEqualsHledgerBalanceSheet) {
    std::string file = journal();
    Result peer = runPeer("hledger", {"-f", file, "balancesheet", "--monthly", "-O", "csv"}, box.root());
    ASSERT_EQ(peer.code, 0) << peer.err;
    // Its rows: a title, the dates, then sections with a total each and Net:.
    auto rows = csvRows(peer.out);
    // rows[1] is read next, so a shorter output has to stop the test before that.
    ASSERT_GT(rows.size(), 3u);
    const std::vector<std::string> &dates = rows[1];
    Cells theirs;
    // Remembers which section the current row is in. Both sections end in a row named just
    // "total", so without this the liabilities total would overwrite the assets total under the
    // same key.
    std::string section;
    for (std::size_t r = 2; r < rows.size(); ++r) {
        const std::string &name = rows[r][0];
        if (name == "Assets" || name == "Liabilities") section = name == "Assets" ? "(assets)" : "(liabilities)";
        // Column 0 is the name and the rest line up with the dates row. Blank cells are skipped so
        // that they add no keys of their own.
        for (std::size_t c = 1; c < rows[r].size(); ++c) {
            if (rows[r][c].empty()) continue;
            std::string key = name == "total" ? section : name == "Net:" ? "(net worth)" : name;
            theirs[{key, dates[c]}] = cents(rows[r][c]);
        }
    }
    Result ours = mustPass(box, {"report", "networth", "--monthly", "--format", "csv"});
    Cells mine;
    auto rows2 = csvRows(ours.out);
    for (std::size_t r = 1; r < rows2.size(); ++r) {
        const auto &row = rows2[r];
        std::string name = row[0];
        // Names in parentheses are the totals and already match the keys made above. An account
        // gets hledger's top account from its section, so "Anna:Visa" under liabilities becomes
        // "Liabilities:Anna:Visa".
        if (name[0] != '(') name = (row[1] == "liabilities" ? "Liabilities:" : "Assets:") + name;
        mine[{name, row[3]}] = cents(row[4]);
    }
    EXPECT_EQ(mine, theirs);
    // Two empty maps would be equal as well, so the number of cells is checked: 4 times 13 is 52.
    EXPECT_EQ(theirs.size(), 4u * 13u);  // four month ends: ten accounts, two sections, net worth
}

// Cash flow's net per account and month is hledger's change of that account.
TEST_F(ReportTest, CashFlowNetByMonthEqualsHledgerChange) {
    std::string file = journal();
    // With --transfers; cash flow leaves opening balances out all the same.
    Result peer = runPeer(
        "hledger", {"-f", file, "balance", "-M", "^Assets", "^Liabilities", "not:desc:^Opening balance$", "-O", "csv"},
        box.root());
    ASSERT_EQ(peer.code, 0) << peer.err;
    Cells theirs;
    for (const auto &[key, amount] : hledgerCells(peer.out, false))
        if (key.first != "total") theirs[{key.first.substr(key.first.find(':') + 1), key.second}] = amount;
    auto rows = csvRows(mustPass(box, {"report", "cashflow", "-M", "--transfers", "--format", "csv"}).out);
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(rows.front(), (std::vector<std::string>{"account", "period", "from", "to", "in", "out", "net"}));
    Cells mine;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (rows[r][0] == "(total)") continue;
        EXPECT_EQ(cents(rows[r][4]) + cents(rows[r][5]), cents(rows[r][6])) << rows[r][0] << " " << rows[r][1];
        mine[{rows[r][0], rows[r][1]}] = cents(rows[r][6]);
    }
    // tulva lists an account in a month when money moved; hledger shows 0 otherwise.
    for (const auto &[key, amount] : theirs) {
        if (!mine.count(key)) {
            EXPECT_EQ(amount, 0) << key.first << " " << key.second;
        }
    }
    for (const auto &[key, amount] : mine) EXPECT_EQ(theirs.count(key) ? theirs.at(key) : -1, amount) << key.first;
    EXPECT_EQ(mine.size(), 19u);  // December 2 accounts, January 7, February 5, March 5
}

// The rows are compared by position, so the test checks the order of the entries as well as their
// contents. The two patterns keep hledger to the account side of each entry; the category side
// would otherwise be listed as a posting too.
TEST_F(ReportTest, RegisterOfAllAccountsEqualsHledgerRegister) {
    std::string file = journal();
    Result peer = runPeer("hledger", {"-f", file, "register", "^Assets", "^Liabilities", "-O", "csv"}, box.root());
    ASSERT_EQ(peer.code, 0) << peer.err;
    auto theirs = csvRows(peer.out);
    auto mine = csvRows(mustPass(box, {"register", "--all", "--csv"}).out);
    ASSERT_EQ(mine.front(),
              (std::vector<std::string>{"date", "number", "account", "payee", "category", "amount", "total"}));
    // The loop below indexes both lists with one counter, so a difference in length must end the
    // test first.
    ASSERT_EQ(mine.size(), theirs.size());
    ASSERT_EQ(mine.size(), 30u);  // 19 entries, 5 transfers of two sides, the header
    // hledger: txnidx,date,code,description,account,amount,total.
    for (std::size_t r = 1; r < mine.size(); ++r) {
        // The columns are laid out differently: tulva's date, account, payee, amount and total are
        // 0, 2, 3, 5 and 6, hledger's are 1, 4, 3, 5 and 6. The account loses its top name before
        // it is compared. Entry number and category are not compared.
        const auto &m = mine[r], &t = theirs[r];
        EXPECT_EQ(m[0], t[1]) << r;
        EXPECT_EQ(t[4].substr(t[4].find(':') + 1), m[2]) << r;
        EXPECT_EQ(m[3], t[3]) << r;
        EXPECT_EQ(cents(m[5]), cents(t[5])) << r;
        EXPECT_EQ(cents(m[6]), cents(t[6])) << r;
    }
}

// Two accounts from February: their entries in date order, both sides of
// the card payment together, the running total of what is listed.
TEST_F(ReportTest, RegisterOfSeveralAccountsKeepsDateOrderAndSaysWhatItLeftOut) {
    EXPECT_EQ(mustPass(box, {"register", "Anna:Visa", "Anna:Checking", "--from", "Feb 2024"}).out,
              "Entries in date order \u2014 accounts Anna:Checking, Anna:Visa\n"
              "\n"
              "Date         #  Account        Payee         Category          Amount    Total\n"
              "2024-02-02  18  Anna:Checking  Employer      Salary           3000.00  3000.00\n"
              "2024-02-03  17  Anna:Visa      Grocer        Food:Groceries   -150.00  2850.00\n"
              "2024-02-20  21  Anna:Checking  Card payment  [Anna:Visa]      -108.50  2741.50\n"
              "2024-02-20  22  Anna:Visa      Card payment  [Anna:Checking]   108.50  2850.00\n"
              "2024-03-10  29  Anna:Checking  Restaurant    Food:Dining       -60.00  2790.00\n"
              "\n"
              "left out: 19 entries of accounts filtered away (4685.49), 5 entries before 2024-02-01 (1191.50)\n");
    // One account alone keeps the running balances the book stores.
    EXPECT_EQ(mustPass(box, {"register", "Anna:Visa", "--from", "Feb 2024", "--csv"}).out,
              "date,number,payee,category,amount,balance\n"
              "2024-02-03,17,Grocer,Food:Groceries,-150.00,-258.50\n"
              "2024-02-20,22,Card payment,[Anna:Checking],108.50,-150.00\n");
}

// ---- what the book says about itself ---------------------------------------------------

TEST_F(ReportTest, ABookWithFindingsStillReportsWithAWarningNamingCheck) {
    // The bakery entry's running balance is off; then its date is no date.
    // Either way the figures come, with a warning naming the finding and
    // tulva check; the bakery still counts in January, where the book sorts it.
    double wrong = 1234.56;
    // Describes one patch of the stored record: size bytes written at offset within ACC_INFO, and
    // the kind of finding the warning must name. The bytes are only pointed to, so what they point
    // at has to outlive the loop.
    struct Damage {
        std::size_t offset;
        const void *bytes;
        std::size_t size;
        const char *kind;
    } damages[] = {
        {offsetof(ACC_INFO, Balance), &wrong, sizeof wrong, "running-balance"},
        {offsetof(ACC_INFO, Acc_Date), "13-45-2024", 10, "date"},
    };
    // The patches add up: the second round runs on a book whose running balance is still wrong
    // from the first, with the date now broken as well.
    for (const Damage &d : damages) {
        patchEntry(box.bookDir(), book.bakery, d.offset, d.bytes, d.size);
        Result r = box.tulva({"report", "spending", "-M"});
        EXPECT_EQ(r.code, 0) << r.err;
        // These are the same totals as for the undamaged book. They show that spending is summed
        // from the amounts and not from running balances, and that an unreadable date does not
        // drop the entry or move it to another month.
        EXPECT_NE(r.out.find("Total               0.00  1438.49   259.90    80.00  1778.39"), std::string::npos)
            << r.out;
        EXPECT_NE(r.err.find(d.kind), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tulva check"), std::string::npos) << r.err;
        // Scripts get it too, beside the figures.
        r = box.tulva({"report", "networth", "--format", "json"});
        EXPECT_EQ(r.code, 0) << r.err;
        // In JSON the warning is part of the document, so a script that reads only standard output
        // still sees it.
        EXPECT_NE(r.out.find("\"warnings\": [\"the book has"), std::string::npos) << r.out;
    }
    // A sound book has nothing to warn about.
    Sandbox clean;
    // A second sandbox is needed because the book in box has been patched by now.
    fs::create_directories(clean.bookDir());
    buildReportBook(clean.bookDir());
    EXPECT_EQ(clean.tulva({"report", "spending"}).err, "");
}

// A stored amount that is no number or lies beyond 10^13 either way: the
// reports and exports refuse the book, naming the entry, rather than show
// figures made of a rounding that means nothing. Right inside the bound,
// once the repair has mended the balances it moved, both take it.
TEST_F(ReportTest, AnAmountBeyondTheBoundIsRefusedNamingItsEntry) {
    const std::string entry =
        "entry " + std::to_string(book.bakery) + " of Ben:Cash on 2024-01-20, payee 'Bakery': amount ";
    const std::pair<double, const char *> cases[] = {{1e300, "1.0000000000000001e+300"},
                                                     {std::numeric_limits<double>::infinity(), "inf"},
                                                     {std::numeric_limits<double>::quiet_NaN(), "nan"},
                                                     {-2e13, "-20000000000000"}};
    const std::vector<std::vector<std::string>> refused = {{"report", "cashflow"},
                                                           {"report", "spending", "-M"},
                                                           {"export", "--format", "hledger"},
                                                           {"export", "--format", "csv"}};
    for (const auto &[value, shown] : cases) {
        SCOPED_TRACE(shown);
        patchEntry(box.bookDir(), book.bakery, offsetof(ACC_INFO, Amount), &value, sizeof value);
        for (const auto &args : refused) {
            Result r = box.tulva(args);
            EXPECT_EQ(r.code, 1) << args[0] << " " << args[1];
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(entry + shown + ")"), std::string::npos) << r.err;
        }
    }
    // Ben's cash spends 12.35 besides the bakery.
    const std::pair<double, const char *> inside[] = {
        {9.99e12, "Ben:Cash,total,2023-12-30,2024-03-31,9990000000000.00,-12.35,9989999999987.65\n"},
        {-9.99e12, "Ben:Cash,total,2023-12-30,2024-03-31,0.00,-9990000000012.35,-9990000000012.35\n"}};
    for (const auto &[value, row] : inside) {
        patchEntry(box.bookDir(), book.bakery, offsetof(ACC_INFO, Amount), &value, sizeof value);
        Result fix = box.tulva({"repair", "--no-backup"});
        EXPECT_EQ(fix.code, 0) << fix.out << fix.err;
        std::string figure = value < 0 ? "-9990000000000.00" : "9990000000000.00";
        EXPECT_NE(mustPass(box, {"export", "--format", "csv"}).out.find(figure), std::string::npos);
        EXPECT_NE(mustPass(box, {"report", "cashflow", "--format", "csv"}).out.find(row), std::string::npos);
    }
}

// ---- output forms ------------------------------------------------------------------------

// Every option a report's help lists is described in the manual page.
TEST(ReportHelp, EveryOptionOfTheHelpIsInTheManualPage) {
    std::string man = readFile(fs::path(MAN_PAGE_PATH));
    std::string plain;
    for (std::size_t i = 0; i < man.size(); ++i)
        if (!(man[i] == '\\' && i + 1 < man.size() && man[i + 1] == '-')) plain += man[i];
    Sandbox box;
    std::set<std::string> options;
    for (const char *sub : {"spending", "income", "networth", "cashflow"}) {
        Result r = box.tulva({"report", sub, "--help"});
        ASSERT_EQ(r.code, 0) << r.err;
        std::string text = r.out;
        for (char &c : text)
            if (c == ',' || c == '=' || c == '[' || c == '(') c = ' ';
        std::istringstream words(text);
        std::string w;
        while (words >> w)
            if (w.starts_with("--") && w.size() > 2 && std::isalpha(static_cast<unsigned char>(w[2]))) {
                while (!std::isalpha(static_cast<unsigned char>(w.back()))) w.pop_back();
                options.insert(w);
            }
    }
    for (const char *expected :
         {"--monthly", "--format", "--depth", "--flat", "--transfers", "--chart", "--on", "--from", "--account",
          "--holder", "--category", "--payee", "--min", "--max", "--output", "--compare"})
        EXPECT_TRUE(options.count(expected)) << expected;
    for (const std::string &o : options) EXPECT_NE(plain.find(o), std::string::npos) << o << " is not in tulva.1";
}

TEST_F(ReportTest, JsonHoldsOneRowPerCategoryAndPeriodAsPlainNumbers) {
    Result r = mustPass(box, {"report", "spending", "-M", "--format", "json", "-o", "spending.json"});
    EXPECT_EQ(r.out, "wrote spending.json\n");
    // Python reads it and adds up each month's top-level rows.
    std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "assert d['report']=='spending' and [p['name'] for p in "
        "d['periods']]==['2023-12','2024-01','2024-02','2024-03']\n"
        "rows=[x for x in d['rows'] if x['depth']==0]\n"
        "assert all(isinstance(x['amount'],float) for x in d['rows'])\n"
        "for p in d['periods']:\n"
        "  s=round(sum(x['amount'] for x in rows if x['period']==p['name']),2)\n"
        "  t=[x['amount'] for x in d['rows'] if x['category']=='(total)' and x['period']==p['name']][0]\n"
        "  print(p['name'],'%.2f'%s,'%.2f'%t)\n";
    writeFile(box.root() / "check.py", script);
    Result py =
        runProgram("/usr/bin/python3", {"check.py", (box.root() / "spending.json").string()}, box.root());
    EXPECT_EQ(py.code, 0) << py.err;
    EXPECT_EQ(py.out, "2023-12 0.00 0.00\n2024-01 1438.49 1438.49\n2024-02 259.90 259.90\n2024-03 80.00 80.00\n");
}

// tulva on a terminal: what it writes there, with NO_COLOR set or not.
std::string onTerminal(const Sandbox &box, const std::vector<std::string> &args, bool noColour) {
    const Result r = box.tulvaOnTerminal(args, noColour);
    EXPECT_EQ(r.code, 0) << r.out;
    return r.out;
}

TEST_F(ReportTest, ColourOnATerminalUnlessNoColorIsSet) {
    std::string coloured = onTerminal(box, {"report", "networth", "--on", "2024-02-29"}, false);
    // Code 31 is red, used for an amount below zero, and code 1 in the next check is bold.
    EXPECT_NE(coloured.find("\x1b[31m"), std::string::npos) << coloured;  // Ben:Cash is below zero
    EXPECT_NE(coloured.find("\x1b[1mNet worth"), std::string::npos) << coloured;
    std::string plain = onTerminal(box, {"report", "networth", "--on", "2024-02-29"}, true);
    // Looks for the escape byte itself, so no styling of any kind may remain with NO_COLOR set.
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    EXPECT_NE(plain.find("Net worth            8743.78"), std::string::npos) << plain;
}

TEST_F(ReportTest, TextIsColouredOnlyWhenAskedAndTextsAreShownSafely) {
    // Through a pipe: no colour.
    Result piped = mustPass(box, {"report", "spending", "-M", "--chart"});
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
    // Home is the largest category, so its bar is the one drawn at full length.
    Result chart = mustPass(box, {"report", "spending", "--chart", "--depth", "1"});
    EXPECT_NE(chart.out.find("Home             ######################################## 1384.89"), std::string::npos)
        << chart.out;

    // Built by hand so that a title and a cell can hold terminal control sequences. The amounts
    // are in cents: -150 is shown as -1.50.
    tulvacli::Report r;
    r.title = "A\x1b]0;owned\x07 title";
    r.headers = {"Name", "Amount"};
    r.rows.push_back(
        {tulvacli::ReportRow::Plain, 0, {tulvacli::Value::of("Pay\x1b[2Jee"), tulvacli::Value::money(-150)}});
    r.rows.push_back({tulvacli::ReportRow::Total, 0, {tulvacli::Value::of("Total"), tulvacli::Value::money(-150)}});
    r.leftOut = "left out: nothing";
    std::string plain = tulvacli::reportText(r, false, false), coloured = tulvacli::reportText(r, true, false);
    // Control bytes are written out as visible text, and column widths are counted on that text:
    // the escaped name takes 12 columns, the gap 2 and "Amount" 6, which makes the rule 20 dashes
    // long.
    EXPECT_EQ(plain,
              "A\\x1b]0;owned\\x07 title\n\n"
              "Name          Amount\n"
              "Pay\\x1b[2Jee   -1.50\n"
              "--------------------\n"
              "Total          -1.50\n"
              "\nleft out: nothing\n");
    // The padding lies inside the colour codes, so the amount is aligned before it is coloured and
    // the codes do not count as width.
    EXPECT_NE(coloured.find("\x1b[31m -1.50\x1b[0m"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\x1b[1mTotal"), std::string::npos) << coloured;
}

// Names with quotes, commas, backslashes, control characters and markup
// reach scripts as they are stored and the page as text, never as markup.
TEST(ReportOutput, TextsReachCsvJsonAndThePageIntact) {
    // An accented letter in UTF-8, quotes, a comma, a backslash, a control byte and a tag: between
    // them they need the quoting of each of the three formats.
    const std::string name = "Caf\xc3\xa9 \"Le Bar\", 5\\6\x01<script>";
    tulvacli::Report r;
    r.kind = "spending";
    r.title = "t";
    r.headers = {"Category", "Amount"};
    // The report carries its data twice: headers and rows for people, fields and records for CSV
    // and JSON. The name is put in both so that each output form has to deal with it.
    r.rows.push_back({tulvacli::ReportRow::Plain, 0, {tulvacli::Value::of(name), tulvacli::Value::money(-1234)}});
    r.fields = {"category", "amount"};
    r.records.push_back({tulvacli::Value::of(name), tulvacli::Value::money(-1234)});
    auto rows = csvRows(tulvacli::reportCsv(r));
    // One header row and one record; the comma in the name must not split the record, nor may
    // anything else in it start another row.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{name, "-12.34"}));

    Sandbox box;
    writeFile(box.root() / "r.json", tulvacli::reportJson(r));
    // ascii() prints the accented letter and the control byte as escapes, so the comparison does
    // not depend on the encoding of Python's output.
    writeFile(box.root() / "read.py",
              "import json\nd=json.load(open('r.json'))\nrow=d['rows'][0]\n"
              "print(ascii(row['category']), repr(row['amount']))\n");
    Result py = runProgram("/usr/bin/python3", {"read.py"}, box.root());
    EXPECT_EQ(py.code, 0) << py.err;
    EXPECT_EQ(py.out, "'Caf\\xe9 \"Le Bar\", 5\\\\6\\x01<script>' -12.34\n");

    tulvacli::ChartData charts;
    std::string page = tulvacli::reportHtml(r, charts);
    // With empty chart data the page has no script element of its own either, so the bare
    // beginning of the tag must not occur anywhere.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // The control byte appears on the page as the visible text \x01, while CSV and JSON give back
    // the byte itself.
    EXPECT_NE(page.find("Caf\xc3\xa9 &quot;Le Bar&quot;, 5\\6\\x01&lt;script&gt;"), std::string::npos) << page;
}

}  // namespace

namespace {

// Two years and a day of spending, for the comparisons.
class CompareTest : public ::testing::Test {
protected:
    void SetUp() override {
        mustPass(box, {"init"});
        mustPass(box, {"add-account", "Anna", "Checking"});
        for (const char *c : {"Food", "Rent", "Books"}) mustPass(box, {"add-category", c, "--expense"});
        mustPass(box, {"add-category", "Food:Groceries"});
        const std::vector<std::vector<std::string>> entries = {
            {"2022-12-31", "-7", "Shop", "Food"},          {"2023-02-01", "-100", "Shop", "Food:Groceries"},
            {"2023-05-01", "-500", "Landlord", "Rent"},    {"2023-06-01", "-30", "Shop", "Books"},
            {"2024-03-01", "-150", "Shop", "Food:Groceries"}, {"2024-04-01", "-20", "Cafe", "Food"},
            {"2024-05-01", "-550", "Landlord", "Rent"},
        };
        for (const auto &e : entries)
            mustPass(box, {"add", "Anna:Checking", e[0], e[1], "--payee", e[2], "--category", e[3]});
    }
    // (category, period) -> {amount, previous, change} in cents.
    std::map<std::pair<std::string, std::string>, std::vector<long long>> compared(std::vector<std::string> args) {
        args.insert(args.begin(), {"report", "spending"});
        args.insert(args.end(), {"--format", "csv"});
        auto rows = csvRows(mustPass(box, args).out);
        EXPECT_EQ(rows.at(0), (std::vector<std::string>{"category", "depth", "period", "from", "to", "amount",
                                                         "previous", "change"}));
        std::map<std::pair<std::string, std::string>, std::vector<long long>> out;
        for (std::size_t r = 1; r < rows.size(); ++r)
            out[{rows[r][0], rows[r][2]}] = {cents(rows[r][5]), cents(rows[r][6]), cents(rows[r][7])};
        return out;
    }
    Sandbox box;
};

}  // namespace

TEST_F(CompareTest, EachYearIsSetBesideTheOneBefore) {
    auto y = compared({"-Y", "--compare"});
    using Row = std::vector<long long>;
    // The first year is set beside 2021, in which nothing was spent.
    EXPECT_EQ(y.at({"Food", "2022"}), (Row{700, 0, 700}));
    EXPECT_EQ(y.at({"Food", "2023"}), (Row{10000, 700, 9300}));
    EXPECT_EQ(y.at({"Food", "2024"}), (Row{17000, 10000, 7000}));
    EXPECT_EQ(y.at({"Food:Groceries", "2024"}), (Row{15000, 10000, 5000}));
    EXPECT_EQ(y.at({"Rent", "2024"}), (Row{55000, 50000, 5000}));
    EXPECT_EQ(y.at({"Books", "2024"}), (Row{0, 3000, -3000}));
    EXPECT_EQ(y.at({"(total)", "2023"}), (Row{63000, 700, 62300}));
    EXPECT_EQ(y.at({"(total)", "2024"}), (Row{72000, 63000, 9000}));

    // One range: the year before it counts although --from leaves it out of
    // the figures, and the filters hold for it too.
    auto one = compared({"--from", "2024", "--to", "2024", "--compare", "--payee", "shop"});
    EXPECT_EQ(one.at({"Food", "total"}), (Row{15000, 10000, 5000}));
    EXPECT_EQ(one.at({"Books", "total"}), (Row{0, 3000, -3000}));
    EXPECT_EQ(one.count({"Rent", "total"}), 0u);
    // A month beside the one before, and beside the same month a year before.
    EXPECT_EQ(compared({"--from", "Apr 2024", "--to", "Apr 2024", "--compare"}).at({"(total)", "total"}),
              (Row{2000, 15000, -13000}));
    EXPECT_EQ(compared({"--from", "Feb 2024", "--to", "Feb 2024", "--compare", "previous-year"})
                  .at({"Food", "total"}),
              (Row{0, 10000, -10000}));

    std::string text = mustPass(box, {"report", "spending", "-Y", "--compare", "--from", "2023"}).out;
    EXPECT_NE(text.find("Category       2023  Previous  Change    2024  Previous  Change    Total  Average\n"
                        "Rent         500.00      0.00  500.00  550.00    500.00   50.00  1050.00   525.00\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("left out: 1 entry before 2023-01-01 (-7.00)"), std::string::npos) << text;
    std::string json = mustPass(box, {"report", "spending", "-Y", "--compare", "--format", "json"}).out;
    EXPECT_NE(json.find("\"category\": \"Rent\", \"depth\": 0, \"period\": \"2024\", \"from\": \"2024-01-01\", "
                        "\"to\": \"2024-12-31\", \"amount\": 550.00, \"previous\": 500.00, \"change\": 50.00}"),
              std::string::npos)
        << json;
    EXPECT_EQ(box.tulva({"report", "spending", "--compare", "next-year"}).code, 2);
}

// ---- one pass that keeps no entry ---------------------------------------------------

namespace {

using namespace tulvacli;

// The spending, income, net worth and cash flow reports read in one pass
// against the same reports of the whole ledger, cell for cell and line for
// line, over filters and options that touch every way a figure is counted
// or left out.
void expectStreamedEqualsLedger(const fs::path &dir, const std::string &someCategory) {
    struct Case {
        const char *what;
        FilterOptions filter;
        CategoryOptions options;
    };
    auto opts = [](Side side, Interval interval, int depth = 0, bool flat = false, bool transfers = false) {
        CategoryOptions o;
        o.side = side;
        o.interval = interval;
        o.depth = depth;
        o.flat = flat;
        o.transfers = transfers;
        return o;
    };
    FilterOptions none, dates, payee, bounds, category, holder;
    dates.from = "Jan 2024";
    dates.to = "2024-02-15";
    payee.payee = "o";
    bounds.minAmount = "20";
    bounds.maxAmount = "200";
    category.categories = {someCategory};
    holder.holder = "Anna";
    const Case cases[] = {
        {"spending", none, opts(Side::Spending, Interval::None)},
        {"spending by month", none, opts(Side::Spending, Interval::Month)},
        {"income by quarter", none, opts(Side::Income, Interval::Quarter)},
        {"flat, one level", none, opts(Side::Spending, Interval::Year, 1, true)},
        {"transfers", none, opts(Side::Spending, Interval::Month, 0, false, true)},
        {"income with transfers", none, opts(Side::Income, Interval::Month, 0, true, true)},
        {"dates", dates, opts(Side::Spending, Interval::Month)},
        {"payee", payee, opts(Side::Income, Interval::Month)},
        {"amount bounds", bounds, opts(Side::Spending, Interval::Month)},
        {"category", category, opts(Side::Spending, Interval::Month)},
        {"holder", holder, opts(Side::Income, Interval::None)},
    };
    const fs::path back = fs::current_path();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Report> streamed;
        {
            Book book(Context{dir.string()}, Book::Mode::Read);
            streamed = streamCategoryReport(book, c.filter, c.options);
        }
        fs::current_path(back);
        ASSERT_TRUE(streamed);
        Book book(Context{dir.string()}, Book::Mode::Read);
        Ledger ledger = loadLedger(book);
        Report whole = categoryReport(ledger, resolveFilter(book, ledger, c.filter), c.options);
        fs::current_path(back);
        EXPECT_EQ(reportText(*streamed, false, true), reportText(whole, false, true));
        EXPECT_EQ(reportJson(*streamed), reportJson(whole));
    }

    // Net worth and cash flow, the same way; a filter that net worth
    // refuses is refused by both.
    struct BalanceCase {
        const char *what;
        FilterOptions filter;
        Interval interval;
        bool transfers = false;
        std::optional<std::string> on;
    };
    FilterOptions midMonth;
    midMonth.to = "2024-02-10";
    const BalanceCase balances[] = {
        {"whole span", none, Interval::None, false, {}},
        {"by month", none, Interval::Month, false, {}},
        {"by quarter", none, Interval::Quarter, false, {}},
        {"by year, holder", holder, Interval::Year, false, {}},
        {"dates", dates, Interval::Month, false, {}},
        {"to the middle of a month", midMonth, Interval::None, false, {}},
        {"on a day", none, Interval::None, false, "2024-01-20"},
        {"payee", payee, Interval::Month, false, {}},
        {"amount bounds", bounds, Interval::Quarter, false, {}},
        {"category", category, Interval::Month, false, {}},
        {"own transfers counted", none, Interval::Month, true, {}},
    };
    for (const BalanceCase &c : balances) {
        SCOPED_TRACE(c.what);
        BalanceOptions o;
        o.interval = c.interval;
        if (c.on) o.on = civil(periodDate(*c.on, DateUse::PeriodEnd));
        auto both = [&](auto &&streamed, auto &&whole) {
            std::string a, b;
            {
                Book book(Context{dir.string()}, Book::Mode::Read);
                try {
                    Report r = streamed(book);
                    a = reportText(r, false, true) + reportJson(r) + reportCsv(r);
                } catch (const Failure &f) {
                    a = std::string("refused: ") + f.what();
                }
            }
            fs::current_path(back);
            {
                Book book(Context{dir.string()}, Book::Mode::Read);
                Ledger ledger = loadLedger(book);
                try {
                    Report r = whole(ledger, resolveFilter(book, ledger, c.filter));
                    b = reportText(r, false, true) + reportJson(r) + reportCsv(r);
                } catch (const Failure &f) {
                    b = std::string("refused: ") + f.what();
                }
            }
            fs::current_path(back);
            EXPECT_EQ(a, b);
        };
        if (!c.transfers)
            both([&](const Book &book) { return streamNetworthReport(book, c.filter, o); },
                 [&](const Ledger &l, const Filter &f) { return networthReport(l, f, o); });
        if (!c.on)
            both([&](const Book &book) { return streamCashflowReport(book, c.filter, c.interval, c.transfers); },
                 [&](const Ledger &l, const Filter &f) { return cashflowReport(l, f, c.interval, c.transfers); });
    }
}

// What a writer of FILE * wrote.
template <class Write>
std::string written(Write &&write) {
    std::FILE *f = std::tmpfile();
    write(f);
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

// The register read in one pass against the one of the whole ledger, in
// each format and under each filter; `streams` says whether the pass takes
// the book or leaves it to the ledger.
void expectRegisterEqualsLedger(const fs::path &dir, const std::string &someCategory, bool streams) {
    FilterOptions none, dates, payee, bounds, category, holder;
    dates.from = "Jan 2024";
    dates.to = "2024-02-15";
    payee.payee = "o";
    bounds.minAmount = "20";
    bounds.maxAmount = "200";
    category.categories = {someCategory};
    holder.holder = "Anna";
    const fs::path back = fs::current_path();
    for (const FilterOptions &f : {none, dates, payee, bounds, category, holder})
        for (const char *format : {"text", "csv", "json"}) {
            SCOPED_TRACE(format);
            bool took = false;
            std::string streamed = written([&](std::FILE *to) {
                Book book(Context{dir.string()}, Book::Mode::Read);
                took = streamRegister(book, f, format, true, to);
            });
            fs::current_path(back);
            EXPECT_EQ(took, streams);
            if (!took) continue;
            std::string whole = written([&](std::FILE *to) {
                Book book(Context{dir.string()}, Book::Mode::Read);
                Ledger ledger = loadLedger(book);
                writeRegister(ledger, resolveFilter(book, ledger, f), format, true, to);
            });
            fs::current_path(back);
            EXPECT_EQ(streamed, whole);
        }
}

}  // namespace

TEST_F(ReportTest, OnePassRegisterGivesTheLedgersOrLeavesTheBookToIt) {
    expectRegisterEqualsLedger(box.bookDir(), "Food", true);
    double wrong = 1234.56;
    patchEntry(box.bookDir(), book.bakery, offsetof(ACC_INFO, Balance), &wrong, sizeof wrong);
    expectRegisterEqualsLedger(box.bookDir(), "Food", true);
    // A date that is no date is the ledger's to place.
    patchEntry(box.bookDir(), book.bakery, offsetof(ACC_INFO, Acc_Date), "13-45-2024", 10);
    expectRegisterEqualsLedger(box.bookDir(), "Food", false);
}

TEST_F(ReportTest, OnePassGivesTheLedgersReportsOnSoundAndDamagedBooks) {
    expectStreamedEqualsLedger(box.bookDir(), "Food");
    // A running balance off, then a date that is no date: the same figures and warnings.
    double wrong = 1234.56;
    patchEntry(box.bookDir(), book.bakery, offsetof(ACC_INFO, Balance), &wrong, sizeof wrong);
    expectStreamedEqualsLedger(box.bookDir(), "Food");
    patchEntry(box.bookDir(), book.bakery, offsetof(ACC_INFO, Acc_Date), "13-45-2024", 10);
    expectStreamedEqualsLedger(box.bookDir(), "Food");
}

TEST_F(KindsTest, OnePassGivesTheLedgersReportsWithInferredKinds) {
    expectStreamedEqualsLedger(box.bookDir(), "Shopping");
    expectRegisterEqualsLedger(box.bookDir(), "Shopping", true);
}
