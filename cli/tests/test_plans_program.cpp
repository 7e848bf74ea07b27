// Reconciliation, schedules and budgets as a person uses them: the tulva
// program run on a book in a sandbox, each promise judged by a fresh run
// (and by the peers reading the export).
#include <gtest/gtest.h>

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

}  // namespace
