// Export, checked by the real peers: hledger and ledger must accept every
// balance assertion (the book's running balances) and end with the balances
// tulva lists, bean-check must accept the beancount file, and a QIF export
// imported into an empty book must give the same book back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "exchange_fixture.h"
#include "tulva.h"

namespace fs = std::filesystem;
using namespace tulvatest;

namespace {

const std::map<std::string, bool> kSampleAccounts = {{"Anna:Cash", false},
                                                     {"Anna:Checking", false},
                                                     {"Anna:Savings", false},
                                                     {"Mikko:Brokerage", false},
                                                     {"Mikko:Credit Card", true}};

// The balance report of a journal peer, one line per account.
Result balanceReport(const std::string &peer, const Sandbox &box, const std::string &file) {
    if (peer == "hledger") return runPeer("hledger", {"-f", file, "balance", "--flat", "--no-total", "-E"}, box.root());
    return runPeer("ledger", {"-f", file, "balance", "--flat", "--no-total", "--empty"}, box.root());
}

void expectPeerMatchesTulva(const std::string &peer, const Sandbox &box, const std::string &file,
                            const std::map<std::string, bool> &accounts) {
    Result r = balanceReport(peer, box, file);
    ASSERT_EQ(r.code, 0) << peer << " refused the journal:\n" << r.err << r.out;
    std::map<std::string, long long> reported = peerBalances(r.out), listed = tulvaBalances(box);
    for (const auto &[account, liability] : accounts) {
        std::string name = journalName(account, liability);
        ASSERT_TRUE(listed.count(account)) << account << " is not listed by tulva accounts";
        // A zero balance may be left out of a flat report.
        long long got = reported.count(name) ? reported[name] : 0;
        EXPECT_EQ(got, listed[account]) << peer << " and tulva disagree on " << account << "\n" << r.out;
    }
}

// A listing without its first column (record numbers), sorted if asked.
std::string withoutNumbers(const std::string &listing, bool sorted) {
    std::vector<std::string> lines;
    std::istringstream in(listing);
    std::string line;
    std::getline(in, line);
    std::size_t column = line.find_first_not_of(' ', line.find(' '));
    while (std::getline(in, line)) lines.push_back(line.substr(std::min(column, line.size())));
    if (sorted) std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

class Export : public ::testing::Test {
protected:
    void SetUp() override { sample = buildSampleBook(box.bookDir()); }
    Sandbox box;
    SampleBook sample;
};

}  // namespace

TEST_F(Export, JournalPeersReachTheBalancesTulvaLists) {
    for (std::string peer : {"hledger", "ledger"}) {
        SCOPED_TRACE(peer);
        mustPass(box, {"export", "--format", peer, "-o", peer + ".journal"});
        expectPeerMatchesTulva(peer, box, peer + ".journal", kSampleAccounts);
    }
}

TEST_F(Export, BeancountFileIsAccepted) {
    mustPass(box, {"export", "--format", "beancount", "-o", "book.beancount"});
    Result r = runPeer("bean-check", {"book.beancount"}, box.root());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    std::string text = readFile(box.root() / "book.beancount");
    // Every account is opened at the first date, before any entry.
    EXPECT_NE(text.find("1996-03-01 open Liabilities:Mikko:Credit-Card USD"), std::string::npos) << text;
    EXPECT_NE(text.find("balance Assets:Anna:Checking"), std::string::npos);
}

// The assertions are the point: a running balance the engine got wrong
// must make every peer refuse the file.
TEST_F(Export, PeersRefuseAWrongRunningBalance) {
    double wrong = -99.99;
    // The last entry of its day, so that beancount's day-end check sees it too.
    patchEntry(box.bookDir(), sample.bobAndAlice, offsetof(ACC_INFO, Balance), &wrong, sizeof wrong);
    EXPECT_FALSE(checkFindings(box.bookDir()).empty());
    mustPass(box, {"export", "--format", "hledger", "-o", "book.journal"});
    mustPass(box, {"export", "--format", "beancount", "-o", "book.beancount"});
    for (std::string peer : {"hledger", "ledger"}) {
        Result r = balanceReport(peer, box, "book.journal");
        EXPECT_NE(r.code, 0) << peer << " accepted a wrong running balance:\n" << r.out;
        EXPECT_NE(r.err.find("-99.99"), std::string::npos) << peer << ": " << r.err;
    }
    Result r = runPeer("bean-check", {"book.beancount"}, box.root());
    EXPECT_NE(r.code, 0);
    EXPECT_NE((r.out + r.err).find("-99.99"), std::string::npos) << r.out << r.err;
}

// Payees that would read as a status, a code or a comment keep their text.
TEST_F(Export, TextsAreCleanedForTheJournalPeers) {
    mustPass(box, {"export", "--format", "hledger", "-o", "book.journal"});
    Result h = runPeer("hledger", {"-f", "book.journal", "print", "-O", "csv"}, box.root());
    ASSERT_EQ(h.code, 0) << h.err;
    // txnidx,date,date2,status,code,description,...: the entry is cleared,
    // its check number is the code, and the star stays in the payee.
    EXPECT_NE(h.out.find("\"*\",\"101\",\"*Star Market\""), std::string::npos) << h.out;
    EXPECT_EQ(h.out.find(",\"Star Market\""), std::string::npos);
    EXPECT_NE(h.out.find("\"(cash back)\""), std::string::npos);
    EXPECT_NE(h.out.find("\"Bob, Alice\""), std::string::npos);
    Result l = runPeer("ledger", {"-f", "book.journal", "csv"}, box.root());
    ASSERT_EQ(l.code, 0) << l.err;
    for (const char *payee : {"\"*Star Market\"", "\"(cash back)\"", "\"Bob, Alice\""})
        EXPECT_NE(l.out.find(payee), std::string::npos) << payee << "\n" << l.out;
    // The stored text, semicolon and all, stays in a comment.
    EXPECT_NE(readFile(box.root() / "book.journal").find("; payee as stored: Bob; Alice"), std::string::npos);
}

TEST_F(Export, CsvHasOneQuotedRowPerEntry) {
    Result r = mustPass(box, {"export", "--format", "csv"});
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "account,type,date,number,payee,memo,category,amount,balance\r");
    std::size_t rows = 0;
    while (std::getline(lines, line)) ++rows;
    EXPECT_EQ(rows, 22u);  // 19 entries entered, 1 deleted, 4 other sides of transfers
    EXPECT_NE(r.out.find("Anna:Cash,cash,1996-03-06,,Bob; Alice,\"He said \"\"hi\"\", then left\",Food,-5.00,-35.20\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Anna:Checking,checking,1996-03-20,,Card payment,March statement,[Mikko:Credit Card],-81.15,"),
              std::string::npos);
}

TEST_F(Export, QifRoundTripGivesTheSameBook) {
    mustPass(box, {"export", "--format", "qif", "-o", "book.qif"});
    Sandbox copy;
    mustPass(copy, {"init"});
    Result imported = mustPass(copy, {"import", "--format", "qif", (box.root() / "book.qif").string()});
    EXPECT_NE(imported.out.find("22 entries added, 0 skipped"), std::string::npos) << imported.out;
    EXPECT_NE(imported.out.find("4 transfers linked, 9 categories created, 5 accounts created"), std::string::npos)
        << imported.out;
    EXPECT_EQ(checkFindings(box.bookDir()), std::vector<std::string>{});
    EXPECT_EQ(checkFindings(copy.bookDir()), std::vector<std::string>{});

    // Accounts (holder, name, type, number, balance) and categories; their
    // record numbers are the new book's own.
    EXPECT_EQ(withoutNumbers(mustPass(copy, {"accounts"}).out, false),
              withoutNumbers(mustPass(box, {"accounts"}).out, false));
    // The file says each kind, so the copy records what the sample infers.
    EXPECT_EQ(withoutNumbers(mustPass(copy, {"categories", "--full"}).out, true),
              std::regex_replace(withoutNumbers(mustPass(box, {"categories", "--full"}).out, true),
                                 std::regex(" \\(inferred\\)"), ""));
    // Entries in each account's order with their running balances and
    // transfer partners, and split lines: both books export alike.
    for (std::string format : {"csv", "qif"})
        EXPECT_EQ(mustPass(copy, {"export", "--format", format}).out, mustPass(box, {"export", "--format", format}).out)
            << format;
    for (const char *account : {"Anna:Checking", "Anna:Savings"})
        EXPECT_EQ(mustPass(copy, {"register", account}).out.size(), mustPass(box, {"register", account}).out.size());

    Result again = mustPass(copy, {"import", "--format", "qif", (box.root() / "book.qif").string()});
    EXPECT_NE(again.out.find("0 entries added, 22 skipped"), std::string::npos) << again.out;
}

// The CSV export names each row's account, so it reads back too: same
// entries in the same order, same running balances and transfer links.
TEST_F(Export, CsvReadsBackIntoAnEmptyBook) {
    mustPass(box, {"export", "--format", "csv", "-o", "book.csv"});
    Sandbox copy;
    mustPass(copy, {"init"});
    Result imported = mustPass(copy, {"import", "--format", "csv", (box.root() / "book.csv").string()});
    EXPECT_NE(imported.out.find("22 entries added, 0 skipped (already in the book), 4 transfers linked"),
              std::string::npos)
        << imported.out;
    EXPECT_EQ(tulvaBalances(copy), tulvaBalances(box));
    EXPECT_EQ(mustPass(copy, {"export", "--format", "csv"}).out, readFile(box.root() / "book.csv"));
    EXPECT_EQ(checkFindings(copy.bookDir()), std::vector<std::string>{});
}

// Books written before dates were checked may hold a date as typed (the
// README's sample once stored "MARCH 7 19"): the export names such entries,
// and --lenient writes each where the book sorts it.
TEST_F(Export, DateThatIsNoCalendarDateNeedsLenient) {
    const char typed[11] = "MARCH 7 19";
    patchEntry(box.bookDir(), sample.groceries, offsetof(ACC_INFO, Acc_Date), typed, sizeof typed);
    auto before = box.snapshot();
    for (std::string format : {"hledger", "ledger", "beancount", "qif", "csv"}) {
        Result r = box.tulva({"export", "--format", format, "-o", "out." + format});
        EXPECT_EQ(r.code, 1) << format;
        EXPECT_NE(r.err.find("entry " + std::to_string(sample.groceries) + " (Mikko:Credit Card): 'MARCH 7 19'"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(box.root() / ("out." + format))) << format;
    }
    EXPECT_TRUE(box.snapshot() == before) << "the book changed";

    mustPass(box, {"export", "--format", "hledger", "--lenient", "-o", "book.journal"});
    mustPass(box, {"export", "--format", "beancount", "--lenient", "-o", "book.beancount"});
    std::string journal = readFile(box.root() / "book.journal");
    // The first dated entry of the card is Petrol, on 1996-03-08.
    EXPECT_NE(journal.find("1996-03-08 Groceries\n    ; entry " + std::to_string(sample.groceries) +
                           " has the stored date 'MARCH 7 19'"),
              std::string::npos)
        << journal;
    for (std::string peer : {"hledger", "ledger"}) {
        SCOPED_TRACE(peer);
        expectPeerMatchesTulva(peer, box, "book.journal", kSampleAccounts);
    }
    Result r = runPeer("bean-check", {"book.beancount"}, box.root());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
}

TEST_F(Export, HolderChoosesTheAccounts) {
    mustPass(box, {"export", "--format", "hledger", "--holder", "Anna", "-o", "anna.journal"});
    std::map<std::string, bool> anna;
    for (const auto &[account, liability] : kSampleAccounts)
        if (account.starts_with("Anna:")) anna[account] = liability;
    expectPeerMatchesTulva("hledger", box, "anna.journal", anna);
    std::string journal = readFile(box.root() / "anna.journal");
    // The other side of Anna's card payment is written, without assertion.
    EXPECT_NE(journal.find("    Liabilities:Mikko:Credit Card  81.15  ; entry: "), std::string::npos) << journal;
    EXPECT_EQ(journal.find("Liabilities:Mikko:Credit Card  81.15 ="), std::string::npos);

    Result none = box.tulva({"export", "--format", "qif", "--holder", "Nobody"});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("'Nobody'"), std::string::npos);
}

// An account stored with a balance of its own (the engine adds amounts to
// whatever the record held): the journals explain the difference.
TEST_F(Export, BalanceTheEntriesDoNotExplainIsAnAdjustment) {
    ACCOUNT a{};
    std::string index = readFile(box.bookDir() / "KORVEL" / "Accounts.Idx");
    ACCOUNT_IDX first;
    std::memcpy(&first, index.data(), sizeof first);  // Anna:Cash, first by holder and name
    std::fstream data(box.bookDir() / "KORVEL" / "ZemDB.dat", std::ios::in | std::ios::out | std::ios::binary);
    data.seekg(first.ulAccts);
    data.read(reinterpret_cast<char *>(&a), sizeof a);
    a.Account_Balance += 15.00;
    data.seekp(first.ulAccts);
    data.write(reinterpret_cast<const char *>(&a), sizeof a);
    data.close();

    for (std::string peer : {"hledger", "ledger"}) {
        mustPass(box, {"export", "--format", peer, "-o", "book." + peer});
        expectPeerMatchesTulva(peer, box, "book." + peer, kSampleAccounts);
    }
    mustPass(box, {"export", "--format", "beancount", "-o", "book.beancount"});
    Result r = runPeer("bean-check", {"book.beancount"}, box.root());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(readFile(box.root() / "book.hledger").find("Equity:Adjustments  -15.00"), std::string::npos);
    Result qif = mustPass(box, {"export", "--format", "qif"});
    EXPECT_NE(qif.err.find("account Anna:Cash: its balance differs from its last running balance by 15.00"),
              std::string::npos)
        << qif.err;
}

// An opening balance comes from equity, not income; a category the book
// names under Income or Expenses is written as it is named, whatever the
// sign of an entry.
TEST_F(Export, OpeningBalancesAndCategoriesNamedUnderIncome) {
    mustPass(box, {"add-category", "Income:Bonus"});
    mustPass(box, {"add", "Anna:Checking", "1996-03-25", "100.00", "--payee", "Bonus", "--category", "Income:Bonus"});
    mustPass(box, {"add", "Anna:Checking", "1996-03-26", "-10.00", "--payee", "Bonus back", "--category", "Income:Bonus"});
    for (std::string peer : {"hledger", "ledger"}) {
        SCOPED_TRACE(peer);
        mustPass(box, {"export", "--format", peer, "-o", peer + ".journal"});
        std::string journal = readFile(box.root() / (peer + ".journal"));
        EXPECT_NE(journal.find("1996-03-01 Opening balance\n    Assets:Anna:Checking  400.00 = 400.00  ; entry: "),
                  std::string::npos)
            << journal;
        EXPECT_NE(journal.find("    Equity:Opening-Balances  -400.00\n"), std::string::npos) << journal;
        EXPECT_NE(journal.find("    Income:Bonus  -100.00\n"), std::string::npos) << journal;
        EXPECT_NE(journal.find("    Income:Bonus  10.00\n"), std::string::npos) << journal;
        for (const char *wrong : {"Income:Income", "Expenses:Income", "Income:Uncategorised  -400.00"})
            EXPECT_EQ(journal.find(wrong), std::string::npos) << wrong;
        expectPeerMatchesTulva(peer, box, peer + ".journal", kSampleAccounts);
    }
    mustPass(box, {"export", "--format", "beancount", "-o", "book.beancount"});
    std::string bean = readFile(box.root() / "book.beancount");
    EXPECT_NE(bean.find("  Equity:Opening-Balances  -400.00 USD\n"), std::string::npos) << bean;
    EXPECT_EQ(bean.find("Income:Income"), std::string::npos);
    Result r = runPeer("bean-check", {"book.beancount"}, box.root());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
}

// The export is written to a file of its own that nobody could name in
// advance, then renamed: a link planted at the temporary name an older
// build used is not written through, nor does it become the export. A new
// export has the book's mode, an export over a file keeps that file's.
TEST_F(Export, OutputIsAFileOfItsOwnWithTheBooksMode) {
    fs::create_symlink(box.root() / "victim.txt", box.root() / "out.csv.tulva-tmp");
    writeFile(box.root() / "kept.txt", "keep");
    fs::create_symlink(box.root() / "kept.txt", box.root() / "other.csv.tulva-tmp");
    mode_t old = ::umask(022);
    fs::permissions(box.bookDir() / "KORVEL" / "ZemDB.dat", fs::perms::owner_read | fs::perms::owner_write);
    writeFile(box.root() / "shared.csv", "old");
    fs::permissions(box.root() / "shared.csv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    for (const char *out : {"out.csv", "other.csv", "shared.csv"}) mustPass(box, {"export", "--format", "csv", "-o", out});
    ::umask(old);
    std::string csv = mustPass(box, {"export", "--format", "csv"}).out;
    for (const char *out : {"out.csv", "other.csv", "shared.csv"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.root() / out))) << out;
        EXPECT_EQ(readFile(box.root() / out), csv) << out;
    }
    EXPECT_FALSE(fs::exists(box.root() / "victim.txt"));
    EXPECT_EQ(readFile(box.root() / "kept.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(box.root() / "out.csv.tulva-tmp"));
    auto mode = [&](const char *name) {
        struct stat st {};
        ::stat((box.root() / name).c_str(), &st);
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode("out.csv"), 0600u);
    EXPECT_EQ(mode("shared.csv"), 0640u);
    // Nothing is left beside the exports.
    std::size_t files = 0;
    for (const auto &entry : fs::directory_iterator(box.root())) files += entry.path().filename().string().starts_with(".");
    EXPECT_EQ(files, 0u);
}
