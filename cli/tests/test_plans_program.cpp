// Reconciliation, schedules and budgets as a person uses them: the tulva
// program run on a book in a sandbox, each promise judged by a fresh run
// (and by the peers reading the export).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "exchange_fixture.h"

using namespace tulvatest;

namespace {

bool holds(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Checking opened at 1000 on Feb 28, and March's entries: two the March
// statement shows, one it does not yet (dated after it), and a transfer.
void marchBook(const Sandbox &box) {
    mustPass(box, {"init"});
    mustPass(box, {"add-account", "Ann", "Checking", "--opening", "1000", "--on", "2025-02-28"});
    mustPass(box, {"add-account", "Ann", "Savings"});
    mustPass(box, {"add-category", "Food"});
    mustPass(box, {"add", "Ann:Checking", "2025-03-03", "-45.10", "--payee", "Market", "--category", "Food"});
    mustPass(box, {"add", "Ann:Checking", "2025-03-25", "2500", "--payee", "Salary"});
    mustPass(box, {"transfer", "Ann:Checking", "Ann:Savings", "2025-03-26", "500", "--payee", "Saving"});
    mustPass(box, {"add", "Ann:Checking", "2025-04-02", "-20", "--payee", "Cafe"});
}

// Entry numbers as register lists them, by payee.
std::map<std::string, std::string> numbersByPayee(const Sandbox &box, const std::string &account) {
    std::map<std::string, std::string> out;
    Result r = mustPass(box, {"register", account, "--csv"});
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream cellsIn(line);
        std::string cell;
        while (std::getline(cellsIn, cell, ',')) cells.push_back(cell);
        out[cells[2]] = cells[1];
    }
    return out;
}

TEST(Reconcile, AMonthsStatementEndsAtZeroAndTheMarksReachTheExports) {
    Sandbox box;
    marchBook(box);
    std::map<std::string, std::string> n = numbersByPayee(box, "Ann:Checking");
    // Statement of March 31: 1000 - 45.10 + 2500 - 500 = 2954.90.
    const std::vector<std::string> statement = {"reconcile", "Ann:Checking", "--statement-date", "2025-03-31",
                                                "--statement-balance", "2954.90"};

    // Too few entries chosen: a difference is left, nothing is marked.
    auto before = box.snapshot();
    std::vector<std::string> partial = statement;
    for (const char *p : {"Opening balance", "Market"}) partial.insert(partial.end(), {"--entry", n[p]});
    Result r = box.tulva(partial);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(holds(r.out, "difference 2000.00")) << r.out;
    EXPECT_TRUE(holds(r.err, "nothing is marked")) << r.err;
    EXPECT_EQ(box.snapshot(), before);
    // The April entry is not the statement's to clear.
    std::vector<std::string> later = statement;
    later.insert(later.end(), {"--entry", n["Cafe"]});
    r = box.tulva(later);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(holds(r.err, "after the statement's date")) << r.err;

    // Every uncleared entry up to the date: the difference is zero.
    std::vector<std::string> all = statement;
    all.push_back("--all");
    r = mustPass(box, all);
    EXPECT_TRUE(holds(r.out, "difference 0.00")) << r.out;
    EXPECT_TRUE(holds(r.out, "reconciled 4 entries")) << r.out;
    EXPECT_FALSE(holds(r.out, "Cafe  ")) << "the April entry is listed for March:\n" << r.out;

    // A fresh run finds nothing left to clear up to March 31, and the
    // marks in the register: the transfer's other side cleared as well.
    r = mustPass(box, statement);
    EXPECT_TRUE(holds(r.out, "no uncleared entries")) << r.out;
    EXPECT_TRUE(holds(r.out, "difference 0.00")) << r.out;
    std::string checking = mustPass(box, {"register", "Ann:Checking"}).out;
    EXPECT_TRUE(holds(checking, "2954.90  *\n")) << checking;
    EXPECT_TRUE(holds(checking, "2934.90\n")) << "the April entry is marked:\n" << checking;
    EXPECT_TRUE(holds(mustPass(box, {"register", "Ann:Savings"}).out, "500.00  *")) << "transfer partner unmarked";

    // The peers see the marks: hledger's status, beancount's flags, QIF's C*.
    mustPass(box, {"export", "--format", "hledger", "-o", "book.journal"});
    Result h = runPeer("hledger", {"-f", "book.journal", "print", "-O", "csv"}, box.root());
    ASSERT_EQ(h.code, 0) << h.err;
    EXPECT_TRUE(holds(h.out, "\"*\",\"\",\"Market\"")) << h.out;
    EXPECT_TRUE(holds(h.out, "\"\",\"\",\"Cafe\"")) << h.out;
    Result u = runPeer("hledger", {"-f", "book.journal", "balance", "-U", "--flat", "--no-total", "Assets"}, box.root());
    EXPECT_TRUE(holds(u.out, "-20")) << "only the cafe is uncleared:\n" << u.out;
    mustPass(box, {"export", "--format", "beancount", "-o", "book.beancount"});
    std::string bean = readFile(box.root() / "book.beancount");
    EXPECT_TRUE(holds(bean, "2025-03-03 * \"Market\"")) << bean;
    EXPECT_TRUE(holds(bean, "2025-04-02 ! \"Cafe\"")) << bean;
    EXPECT_EQ(runPeer("bean-check", {"book.beancount"}, box.root()).code, 0);
    mustPass(box, {"export", "--format", "qif", "-o", "book.qif"});
    std::string qif = readFile(box.root() / "book.qif");
    EXPECT_TRUE(holds(qif, "T-45.10\nC*\n")) << qif;

    // A mark set by mistake is taken back with edit, the transfer's other
    // side following; the statement then lists both again.
    mustPass(box, {"edit", n["Market"], "--cleared", "none"});
    mustPass(box, {"edit", n["Saving"], "--cleared", ""});
    EXPECT_FALSE(holds(mustPass(box, {"register", "Ann:Savings"}).out, "*")) << "the other side kept its mark";
    r = box.tulva(statement);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(holds(r.out, "Market")) << r.out;
    EXPECT_TRUE(holds(r.out, "difference -545.10")) << r.out;
    EXPECT_EQ(box.tulva({"edit", n["Market"], "--cleared", "maybe"}).code, 1);
}

// On a terminal without --all or --entry the command asks about each
// entry: too few yeses leave a difference and mark nothing; the right ones
// reconcile.
TEST(Reconcile, OnATerminalItAsksAboutEachEntry) {
    Sandbox box;
    marchBook(box);
    const std::vector<std::string> statement = {"reconcile", "Ann:Checking", "--statement-date", "2025-03-31",
                                                "--statement-balance", "3454.90"};
    auto before = box.snapshot();
    Result r = box.tulvaOnTerminal(statement, true, "y\nn\nq\n");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(holds(r.out, "clear entry 2 2025-03-03 -45.10 Market? [y/n/q]")) << r.out;
    EXPECT_TRUE(holds(r.out, "Salary? [y/n/q]")) << r.out;  // answered q
    EXPECT_FALSE(holds(r.out, "Saving? [y/n/q]")) << "asked on after q:\n" << r.out;
    EXPECT_TRUE(holds(r.out, "difference 2454.90")) << r.out;
    EXPECT_EQ(box.snapshot(), before);
    // Without the market and the saving, 1000 + 2500 meets a statement of 3500.
    r = box.tulvaOnTerminal({"reconcile", "Ann:Checking", "--statement-date", "2025-03-31", "--statement-balance",
                             "3500"},
                            true, "y\nn\ny\nn\n");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(holds(r.out, "reconciled 2 entries")) << r.out;
    std::string reg = mustPass(box, {"register", "Ann:Checking"}).out;
    EXPECT_TRUE(holds(reg, "1000.00  1000.00  *\n")) << reg;
    EXPECT_TRUE(holds(reg, "2500.00  3454.90  *\n")) << reg;
    EXPECT_TRUE(holds(reg, "-45.10   954.90\n")) << reg;
}

// QIF's C* (cleared) and CX (reconciled) are read and written back as they are.
TEST(Reconcile, QifMarksGoInAndOut) {
    Sandbox box;
    mustPass(box, {"init"});
    writeFile(box.root() / "in.qif",
              "!Type:Bank\nD03/01/2025\nT-10.00\nC*\nPOne\n^\nD03/02/2025\nT-20.00\nCX\nPTwo\n^\n"
              "D03/03/2025\nT-30.00\nPThree\n^\n");
    mustPass(box, {"add-account", "Ann", "Checking"});
    mustPass(box, {"import", "in.qif", "--format", "qif", "--account", "Ann:Checking"});
    std::string reg = mustPass(box, {"register", "Ann:Checking"}).out;
    EXPECT_TRUE(holds(reg, "-10.00  *\n")) << reg;
    EXPECT_TRUE(holds(reg, "-30.00  X\n")) << reg;
    EXPECT_TRUE(holds(reg, "-60.00\n")) << reg;
    mustPass(box, {"export", "--format", "qif", "-o", "out.qif"});
    std::string out = readFile(box.root() / "out.qif");
    EXPECT_TRUE(holds(out, "T-10.00\nC*\n")) << out;
    EXPECT_TRUE(holds(out, "T-20.00\nCX\n")) << out;
    EXPECT_FALSE(holds(out, "T-30.00\nC")) << out;
}


// ---- schedules ---------------------------------------------------------------

// Rent on the 1st, salary on the 25th, a monthly saving transfer that ends,
// and a 25-year loan: posted to a date twice, each entry is entered once,
// and every payment splits into interest and principal.
TEST(Schedule, PostedTwiceEntersEachEntryOnceAndSplitsTheLoan) {
    Sandbox box;
    mustPass(box, {"init"});
    mustPass(box, {"add-account", "Ann", "Checking", "--opening", "5000", "--on", "2024-12-31"});
    mustPass(box, {"add-account", "Ann", "Savings"});
    for (const char *c : {"Housing:Rent", "Loan:Interest", "Loan:Principal"}) mustPass(box, {"add-category", c});
    mustPass(box, {"add-category", "Salary", "--income"});
    mustPass(box, {"schedule", "add", "Ann:Checking", "-1200", "--payee", "Landlord", "--category", "Housing:Rent",
                   "--monthly", "--from", "2025-01-01"});
    mustPass(box, {"schedule", "add", "Ann:Checking", "3000", "--payee", "Employer", "--category", "Salary",
                   "--monthly", "--from", "2025-01-25"});
    mustPass(box, {"schedule", "add", "Ann:Checking", "-100", "--payee", "Saving", "--to", "Ann:Savings", "--monthly",
                   "--from", "2025-01-28", "--until", "2025-02-28"});
    // The terms give 1389.58 a month; another amount is refused, naming it.
    std::vector<std::string> loan = {"schedule", "add", "Ann:Checking", "-1389.00", "--payee", "Bank", "--loan",
                                     "--principal", "250000", "--rate", "4.5", "--years", "25", "--category",
                                     "Loan:Interest", "--principal-category", "Loan:Principal", "--monthly",
                                     "--from", "2025-01-15"};
    Result r = box.tulva(loan);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(holds(r.err, "1389.58")) << r.err;
    loan[3] = "-1389.58";
    mustPass(box, loan);

    r = mustPass(box, {"schedule", "post", "--until", "2025-03-01"});
    EXPECT_TRUE(holds(r.out, "posted 9 entries")) << r.out;
    auto once = box.snapshot();
    r = mustPass(box, {"schedule", "post", "--until", "2025-03-01"});
    EXPECT_TRUE(holds(r.out, "posted 0 entries")) << r.out;
    EXPECT_EQ(box.snapshot(), once);
    std::vector<std::string> rows = registerRows(box, "Ann:Checking");
    const std::vector<std::string> want = {
        "2024-12-31|Opening balance||5000.00|5000.00",  "2025-01-01|Landlord|Housing:Rent|-1200.00|3800.00",
        "2025-01-15|Bank||-1389.58|2410.42",            "2025-01-25|Employer|Salary|3000.00|5410.42",
        "2025-01-28|Saving|[Ann:Savings]|-100.00|5310.42", "2025-02-01|Landlord|Housing:Rent|-1200.00|4110.42",
        "2025-02-15|Bank||-1389.58|2720.84",            "2025-02-25|Employer|Salary|3000.00|5720.84",
        "2025-02-28|Saving|[Ann:Savings]|-100.00|5620.84", "2025-03-01|Landlord|Housing:Rent|-1200.00|4420.84"};
    EXPECT_EQ(rows, want);
    EXPECT_EQ(registerRows(box, "Ann:Savings").size(), 2u);
    // The loan's lines: 250000 * 4.5 % / 12 = 937.50 interest first, the
    // rest principal; then interest on what is still owed.
    Result spent = mustPass(box, {"report", "spending", "--flat", "--format", "csv"});
    EXPECT_TRUE(holds(spent.out, "Loan:Interest,0,total,2024-12-31,2025-03-01,1873.30")) << spent.out;  // 937.50 + 935.80
    EXPECT_TRUE(holds(spent.out, "Loan:Principal,0,total,2024-12-31,2025-03-01,905.86")) << spent.out;  // 452.08 + 453.78
    std::string list = mustPass(box, {"schedule", "list"}).out;
    EXPECT_TRUE(holds(list, "2 of 300 paid, 249094.14 owed")) << list;
    EXPECT_TRUE(holds(list, "2025-04-01")) << list;  // rent's next

    // hledger forecasts what is still to come from the export: the rent of
    // April 1st, the salary of March 25th, no more saving (it ended), and
    // the loan only as a comment.
    mustPass(box, {"export", "--format", "hledger", "-o", "book.journal"});
    Result f = runPeer("hledger", {"-f", "book.journal", "register", "--forecast=2025-03-02..2025-04-02", "-O", "csv",
                                   "Assets:Ann:Checking"},
                       box.root());
    ASSERT_EQ(f.code, 0) << f.err;
    EXPECT_TRUE(holds(f.out, "\"2025-03-25\",\"\",\"Employer\",\"Assets:Ann:Checking\",\"3000.00\"")) << f.out;
    EXPECT_TRUE(holds(f.out, "\"2025-04-01\",\"\",\"Landlord\",\"Assets:Ann:Checking\",\"-1200.00\"")) << f.out;
    EXPECT_FALSE(holds(f.out, "\"2025-03-28\"")) << f.out;  // the saving
    EXPECT_FALSE(holds(f.out, "\"2025-03-15\"")) << f.out;  // the loan
    EXPECT_TRUE(holds(readFile(box.root() / "book.journal"), "; ~ every 15th day of month from 2025-03-15  Bank"));

    // A later post enters only what came due since; the loan ends after its
    // 300th payment, which leaves nothing owed.
    r = mustPass(box, {"schedule", "post", "--until", "2050-01-31"});
    EXPECT_TRUE(holds(r.out, "payment 300 of 300")) << r.out;
    EXPECT_FALSE(holds(r.out, "payment 301")) << r.out;
    list = mustPass(box, {"schedule", "list"}).out;
    EXPECT_TRUE(holds(list, "300 of 300 paid, 0.00 owed")) << list;
    Result principal = mustPass(box, {"report", "spending", "--flat", "--category", "Loan:Principal", "--format", "csv"});
    EXPECT_TRUE(holds(principal.out, "Loan:Principal,0,total,2024-12-31,2050-01-25,250000.00")) << principal.out;
    r = mustPass(box, {"schedule", "post", "--until", "2050-01-31"});
    EXPECT_TRUE(holds(r.out, "posted 0 entries")) << r.out;
}

// ---- budgets -------------------------------------------------------------------

// A year's book: a category tree with budgets on parents and children (one
// changing in July, one only for some months), rent and salary from
// schedules, groceries that vary, a refund, a split entry and a transfer
// (which counts nowhere).
void budgetYear(const Sandbox &box) {
    mustPass(box, {"init"});
    mustPass(box, {"add-account", "Ann", "Checking", "--opening", "2000", "--on", "2024-12-31"});
    mustPass(box, {"add-account", "Ann", "Savings"});
    for (const char *c : {"Food", "Food:Groceries", "Food:Restaurants", "Housing:Rent", "Transport"})
        mustPass(box, {"add-category", c});
    mustPass(box, {"add-category", "Salary", "--income"});
    mustPass(box, {"schedule", "add", "Ann:Checking", "-1200", "--payee", "Landlord", "--category", "Housing:Rent",
                   "--monthly", "--from", "2025-01-01"});
    mustPass(box, {"schedule", "add", "Ann:Checking", "3000", "--payee", "Employer", "--category", "Salary",
                   "--monthly", "--from", "2025-01-25", "--until", "2025-11-30"});
    mustPass(box, {"schedule", "post", "--until", "2025-12-31"});
    for (int month = 1; month <= 12; ++month) {
        char day[16];
        std::snprintf(day, sizeof day, "2025-%02d-%02d", month, 3 + month);
        std::string groceries = std::to_string(-280 - 13 * month) + ".45";
        mustPass(box, {"add", "Ann:Checking", day, groceries, "--payee", "Market", "--category", "Food:Groceries"});
        if (month % 3 == 0)
            mustPass(box, {"add", "Ann:Checking", day, "-61.20", "--payee", "Bistro", "--category", "Food:Restaurants"});
    }
    mustPass(box, {"add", "Ann:Checking", "2025-05-20", "25.55", "--payee", "Refund", "--category", "Food:Groceries"});
    mustPass(box, {"add", "Ann:Checking", "2025-08-10", "-120", "--payee", "Trip", "--split", "Transport=-80",
                   "--split", "Food=-40"});
    mustPass(box, {"transfer", "Ann:Checking", "Ann:Savings", "2025-06-30", "400"});
    mustPass(box, {"budget", "set", "Food", "50", "--from", "2025-01", "--to", "2025-12"});
    mustPass(box, {"budget", "set", "Food:Groceries", "350", "--from", "2025-01", "--to", "2025-06"});
    mustPass(box, {"budget", "set", "Food:Groceries", "380", "--from", "2025-07", "--to", "2025-12"});
    mustPass(box, {"budget", "set", "Housing:Rent", "1200", "--from", "2025"});
    mustPass(box, {"budget", "set", "Transport", "60", "--from", "2025-06", "--to", "2025-09"});
    mustPass(box, {"budget", "set", "Salary", "3000", "--from", "2025"});
}

// The CSV of tulva report budget: by category and period, budget, actual
// and percent.
struct Cell {
    long long budget = 0, actual = 0;
    std::string percent;
};
std::map<std::pair<std::string, std::string>, Cell> tulvaBudget(const Sandbox &box, const std::string &interval) {
    Result r = mustPass(box, {"report", "budget", interval, "--format", "csv"});
    std::map<std::pair<std::string, std::string>, Cell> out;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "category,kind,period,from,to,budget,actual,difference,percent");
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) f.push_back(cell);
        if (f.size() == 8) f.push_back("");
        std::string name = (f[1] == "income" ? "Income:" : "Expenses:") + f[0];
        out[{name, f[2]}] = {cents(f[5]), cents(f[6]), f[8]};
        EXPECT_EQ(cents(f[7]), cents(f[5]) - cents(f[6])) << line;
    }
    return out;
}

// hledger's budget report: actual and goal from its CSV, the percent from
// its table; income as hledger books it, below zero.
std::map<std::pair<std::string, std::string>, Cell> hledgerBudget(const Sandbox &box, const std::string &interval,
                                                                  std::vector<std::string> &periods) {
    std::vector<std::string> args = {"-f", "book.journal", "balance", "--budget", interval, "-b", "2025-01-01",
                                     "-e", "2026-01-01"};
    std::vector<std::string> csvArgs = args;
    csvArgs.insert(csvArgs.end(), {"-O", "csv"});
    Result csv = runPeer("hledger", csvArgs, box.root());
    Result text = runPeer("hledger", args, box.root());
    EXPECT_EQ(csv.code, 0) << csv.err;
    std::map<std::pair<std::string, std::string>, Cell> out;
    std::istringstream in(csv.out);
    std::string line;
    auto fields = [](const std::string &l) {
        std::vector<std::string> f;
        std::regex cell("\"([^\"]*)\"");
        for (std::sregex_iterator it(l.begin(), l.end(), cell), end; it != end; ++it) f.push_back((*it)[1]);
        return f;
    };
    std::getline(in, line);
    std::vector<std::string> head = fields(line);
    for (std::size_t i = 1; i + 1 < head.size(); i += 2) periods.push_back(head[i]);
    std::map<std::string, std::vector<std::string>> percents;
    std::istringstream tin(text.out);
    std::regex pct("\\[\\s*(\\d+)% of");
    while (std::getline(tin, line)) {
        std::size_t bar = line.find("||");
        if (bar == std::string::npos) continue;
        std::string name = line.substr(0, bar);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        std::string rest = line.substr(bar + 2);
        // One cell per period: the actual and, with a goal, "[ N% of GOAL]" or "[ GOAL]".
        std::regex cellRe("(-?[0-9.]+)\\s*(\\[[^\\]]*\\])?");
        std::vector<std::string> ps;
        for (std::sregex_iterator it(rest.begin(), rest.end(), cellRe), end; it != end; ++it) {
            std::smatch m_pct;
            std::string goal = (*it)[2];
            ps.push_back(std::regex_search(goal, m_pct, pct) ? m_pct[1].str() : "");
        }
        percents[name] = ps;
    }
    while (std::getline(in, line)) {
        std::vector<std::string> f = fields(line);
        for (std::size_t p = 0; p < periods.size(); ++p) {
            Cell c;
            c.actual = cents(f[1 + 2 * p]);
            c.budget = f[2 + 2 * p].empty() ? -1 : cents(f[2 + 2 * p]);
            c.percent = p < percents[f[0]].size() ? percents[f[0]][p] : "";
            out[{f[0], periods[p]}] = c;
        }
    }
    return out;
}

TEST(Budget, ReportEqualsHledgersBudgetReportInEveryCell) {
    Sandbox box;
    budgetYear(box);
    mustPass(box, {"export", "--format", "hledger", "-o", "book.journal"});
    for (const std::string interval : {"-M", "-Y"}) {
        std::vector<std::string> periods;
        auto ours = tulvaBudget(box, interval);
        auto theirs = hledgerBudget(box, interval, periods);
        ASSERT_EQ(periods.size(), interval == "-M" ? 12u : 1u);
        std::size_t compared = 0, percents = 0;
        const std::set<std::string> ownBudget = {"Expenses:Food", "Expenses:Food:Groceries", "Expenses:Housing:Rent",
                                                 "Expenses:Transport", "Income:Salary"};
        for (const auto &[key, cell] : ours) {
            const auto &[account, period] = key;
            if (period == "total") continue;
            SCOPED_TRACE(account + " " + period + " " + interval);
            // hledger leaves out a parent without a goal of its own and one
            // child (Housing above Rent); every budgeted category it shows.
            if (!theirs.count(key)) {
                EXPECT_FALSE(ownBudget.count(account)) << "hledger has no cell";
                continue;
            }
            const Cell &h = theirs[key];
            long long sign = account.rfind("Income:", 0) == 0 ? -1 : 1;
            EXPECT_EQ(h.actual, sign * cell.actual);
            // hledger gives a goal where the account has one of its own.
            if (h.budget != -1) {
                EXPECT_EQ(h.budget, sign * cell.budget);
                EXPECT_EQ(h.percent, cell.budget == 0 ? "" : cell.percent);
                ++compared;
                percents += !h.percent.empty();
            }
        }
        // Every budgeted category's every period was compared.
        EXPECT_GE(compared, interval == "-M" ? 12u * 4 : 5u);
        EXPECT_GE(percents, interval == "-M" ? 12u * 4 : 5u);
    }
}

// budget set changes a month it has already, list shows what is stored,
// and the report's page draws budget against actual.
TEST(Budget, SetChangesAMonthListShowsItAndThePageDrawsIt) {
    Sandbox box;
    budgetYear(box);
    Result r = mustPass(box, {"budget", "set", "Food:Groceries", "400", "--from", "2025-07", "--to", "2025-07"});
    EXPECT_TRUE(holds(r.out, "set budget Food:Groceries 2025-07 400.00 (was 380.00)")) << r.out;
    std::string list = mustPass(box, {"budget", "list", "--category", "Food:Groceries"}).out;
    EXPECT_TRUE(holds(list, "Food:Groceries  2025-07  400.00")) << list;
    EXPECT_TRUE(holds(list, "Food:Groceries  2025-08  380.00")) << list;
    std::size_t lines = static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n'));
    EXPECT_EQ(lines, 13u) << list;  // a header and one budget a month: the change made none new
    EXPECT_EQ(box.tulva({"budget", "set", "Food", "-5"}).code, 1);

    // July: groceries 280 + 13*7 = 371.45 against 400, the tree's Food
    // subtotal with its own 50 on top.
    std::string text = mustPass(box, {"report", "budget", "--from", "2025-07", "--to", "2025-07"}).out;
    EXPECT_TRUE(holds(text, "Food            2025-07   450.00   371.45       78.55   83")) << text;
    EXPECT_TRUE(holds(text, "  Groceries     2025-07   400.00   371.45       28.55   93")) << text;
    std::string json = mustPass(box, {"report", "budget", "-Y", "--format", "json"}).out;
    EXPECT_TRUE(holds(json, "\"category\": \"Salary\", \"kind\": \"income\", \"period\": \"2025\"")) << json;
    EXPECT_TRUE(holds(json, "\"budget\": 36000.00, \"actual\": 33000.00, \"difference\": 3000.00, \"percent\": 92"))
        << json;
    mustPass(box, {"report", "budget", "--format", "html", "-o", "budget.html"});
    std::string page = readFile(box.root() / "budget.html");
    EXPECT_TRUE(holds(page, "Budgeted spending against actual spending")) << page.substr(0, 400);
    std::regex bars("<rect class=\"budget\"");
    EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), bars), std::sregex_iterator()), 2 * 12)
        << "a budget bar per month in each of the page's two sizes";
}

}  // namespace
