// Transfers that come in two files (one per account, as banks hand them
// out), imports that run at the same time, and imports interrupted: the
// book ends with each transfer once, each entry once, or unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "exchange_fixture.h"

using namespace tulvatest;

namespace {

// Checking's side of one transfer: -100.00 against [Anna:Visa]. The day and amount agree with the
// Visa file but the payee differs, so the match cannot rest on the payee. With the salary the
// account ends at -100.00 + 1000.00 = 900.00.
const char kCheckingFile[] =
    "!Account\nNAnna:Checking\nTBank\n^\n!Type:Bank\n"
    "D2024-01-10\nT-100.00\nPCard payment\nL[Anna:Visa]\n^\n"
    "D2024-01-11\nT1000.00\nPSalary\n^\n";
// The same transfer from Visa's side, with the sign turned and the link pointing back. The second
// record is an ordinary purchase, so Visa ends at 100.00 - 30.00 = 70.00.
const char kVisaFile[] =
    "!Account\nNAnna:Visa\nTCCard\n^\n!Type:CCard\n"
    "D2024-01-10\nT100.00\nPPayment, thank you\nL[Anna:Checking]\n^\n"
    "D2024-01-12\nT-30.00\nPShop\n^\n";

// A summary without the phrase counts as 0, so callers can add up the results of several imports
// whether or not one of them linked anything.
long long linkedToExisting(const std::string &summary) {
    std::smatch m;
    return std::regex_search(summary, m, std::regex("(\\d+) linked to an existing entry")) ? std::stoll(m[1]) : 0;
}

}  // namespace

// Whichever file comes first, and whether the accounts are there or the
// files make them, the transfer is one pair and Checking ends at 900.00.
TEST(TransfersAcrossFiles, EveryOrderGivesTheSameBook) {
    const struct {
        const char *name;
        bool accountsFirst;
        std::vector<std::string> order;
        // Summed over both imports. It is 0 where both accounts exist beforehand, since no
        // transfer then waits for the second file to bring its other side.
        long long linked;  // entries linked to one the other file stored
    } cases[] = {
        {"checking first", false, {"checking.qif", "visa.qif"}, 1},
        {"visa first", false, {"visa.qif", "checking.qif"}, 1},
        {"accounts made first", true, {"checking.qif", "visa.qif"}, 0},
        // The file of both accounts after the one of checking alone.
        {"checking, then both", false, {"checking.qif", "both.qif"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new book, because the links found depend on what was stored before.
        Sandbox box;
        mustPass(box, {"init"});
        if (c.accountsFirst) {
            mustPass(box, {"add-account", "Anna", "Checking", "--type", "checking"});
            mustPass(box, {"add-account", "Anna", "Visa", "--type", "credit card"});
        }
        writeFile(box.root() / "checking.qif", kCheckingFile);
        writeFile(box.root() / "visa.qif", kVisaFile);
        // Each text opens with its own !Account block, so joining them gives a valid file of two
        // accounts with four records.
        writeFile(box.root() / "both.qif", std::string(kCheckingFile) + kVisaFile);
        long long linked = 0;
        for (const std::string &file : c.order) linked += linkedToExisting(mustPass(box, {"import", "--format", "qif", file}).out);
        EXPECT_EQ(linked, c.linked);
        // Balances are in cents: 90000 is 900.00. An account missing from the map reads as 0
        // through operator[], which fails the checks below too.
        std::map<std::string, long long> balances = tulvaBalances(box);
        EXPECT_EQ(balances["Anna:Checking"], 90000);
        EXPECT_EQ(balances["Anna:Visa"], 7000);
        std::vector<std::string> checking = registerRows(box, "Anna:Checking");
        // A fatal check, because the next line reads checking[0].
        ASSERT_EQ(checking.size(), 2u);
        // The bars around the text pin whole columns: the category must be the other account in
        // brackets and the amount must keep Checking's sign.
        EXPECT_NE(checking[0].find("|[Anna:Visa]|-100.00|"), std::string::npos) << checking[0];
        EXPECT_EQ(registerRows(box, "Anna:Visa").size(), 2u);
        EXPECT_EQ(checkFindings(box.bookDir()), std::vector<std::string>{});
        // Both files again: everything is in the book.
        auto after = box.snapshot();
        for (const std::string &file : c.order) {
            Result again = mustPass(box, {"import", "--format", "qif", file});
            // Each single file has two records and both.qif has four. A transfer's side counts as
            // one skipped entry, though its pair may have come from the other file.
            EXPECT_NE(again.out.find("0 entries added, " + std::string(file == "both.qif" ? "4" : "2") + " skipped"),
                      std::string::npos)
                << again.out;
            EXPECT_EQ(linkedToExisting(again.out), 0) << again.out;
        }
        // EXPECT_TRUE with == keeps a failure short; EXPECT_EQ would print the contents of both
        // snapshots.
        EXPECT_TRUE(box.snapshot() == after) << "the book changed";
    }
}

// One multi-account file whose bank wrote the other side without the
// transfer: the plain record becomes the transfer's other side.
TEST(TransfersAcrossFiles, PlainOtherSideInOneFileIsLinked) {
    Sandbox box;
    mustPass(box, {"init"});
    // The plain Visa record stands before the Checking record that names Visa, so the link has to
    // be made backwards, to an entry already read from the same file. Day and amount agree, with
    // opposite signs.
    writeFile(box.root() / "both.qif",
              "!Account\nNAnna:Visa\nTCCard\n^\n!Type:CCard\n"
              "D2024-01-10\nT100.00\nPPayment received\n^\n"
              "!Account\nNAnna:Checking\nTBank\n^\n!Type:Bank\n"
              "D2024-01-10\nT-100.00\nPCard payment\nL[Anna:Visa]\n^\n");
    Result r = mustPass(box, {"import", "--format", "qif", "both.qif"});
    // Two records must give two entries. A count of 3 would mean that the transfer made a Visa
    // side of its own beside the plain record.
    EXPECT_NE(r.out.find("2 entries added, 0 skipped (already in the book), 1 transfer linked"), std::string::npos)
        << r.out;
    EXPECT_EQ(registerRows(box, "Anna:Visa").size(), 1u);
    EXPECT_EQ(tulvaBalances(box)["Anna:Checking"], -10000);
    EXPECT_EQ(checkFindings(box.bookDir()), std::vector<std::string>{});
}

namespace {

// A card payment as a household's two banks write it: the checking
// account's QIF names the card on the 28th, the card's CSV (newest first)
// posts the payment on the 29th and names nothing.
const char kBenChecking[] =
    "!Account\nNBen:Checking\nTBank\n^\n!Type:Bank\n"
    "D01/02/2024\nT2000.00\nPSalary\n^\n"
    "D01/28/2024\nT-500.00\nPVisa payment\nL[Ben:Visa]\n^\n";
const char kBenCard[] =
    "Transaction Date,Description,Amount\n"
    "01/29/2024,AUTOMATIC PAYMENT - THANK YOU,500.00\n"
    "01/15/2024,GROCERY,-42.10\n";

void benBook(Sandbox &box) {
    mustPass(box, {"init"});
    mustPass(box, {"add-account", "Ben", "Checking", "--type", "checking"});
    mustPass(box, {"add-account", "Ben", "Visa", "--type", "credit card"});
    writeFile(box.root() / "checking.qif", kBenChecking);
    writeFile(box.root() / "card.csv", kBenCard);
}

std::vector<std::string> benImport(const std::string &file, const std::string &window = "") {
    std::vector<std::string> args = file == "card.csv"
                                        ? std::vector<std::string>{"import", "--format", "csv", "--account", "Ben:Visa", file}
                                        : std::vector<std::string>{"import", "--format", "qif", file};
    if (!window.empty()) args.insert(args.end(), {"--transfer-window", window});
    return args;
}

}  // namespace

// The two sides a day apart are one transfer whichever file comes first;
// the second file's side is found in the book and not stored again.
TEST(TransfersAcrossFiles, SidesPostedDaysApartAreLinked) {
    const struct {
        const char *name;
        std::vector<std::string> order;
        std::string window;
        long long visa;  // cents
        std::size_t visaRows;
    } cases[] = {
        {"checking first", {"checking.qif", "card.csv"}, "", 45790, 2},
        {"card first", {"card.csv", "checking.qif"}, "", 45790, 2},
        {"card first, window 1", {"card.csv", "checking.qif"}, "1", 45790, 2},
        // Sides a day apart are not linked with a window of 0: the payment twice.
        {"checking first, window 0", {"checking.qif", "card.csv"}, "0", 95790, 3},
        {"card first, window 0", {"card.csv", "checking.qif"}, "0", 95790, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        benBook(box);
        for (const std::string &file : c.order) mustPass(box, benImport(file, c.window));
        std::map<std::string, long long> balances = tulvaBalances(box);
        EXPECT_EQ(balances["Ben:Checking"], 150000);
        EXPECT_EQ(balances["Ben:Visa"], c.visa);
        EXPECT_EQ(registerRows(box, "Ben:Visa").size(), c.visaRows);
        EXPECT_EQ(checkFindings(box.bookDir()), std::vector<std::string>{});
        if (c.visaRows != 2) continue;
        std::vector<std::string> checking = registerRows(box, "Ben:Checking");
        ASSERT_EQ(checking.size(), 2u);
        EXPECT_NE(checking[1].find("|[Ben:Visa]|-500.00|"), std::string::npos) << checking[1];
        auto after = box.snapshot();
        for (const std::string &file : c.order) {
            Result again = mustPass(box, benImport(file, c.window));
            EXPECT_NE(again.out.find("0 entries added"), std::string::npos) << again.out;
        }
        EXPECT_TRUE(box.snapshot() == after) << "the book changed";
    }
}

// Two card entries equally near the transfer, one before and one after:
// neither is guessed; both are named, and the transfer side is stored
// without its transfer.
TEST(TransfersAcrossFiles, EquallyNearOtherSidesAreToldAndNotLinked) {
    Sandbox box;
        benBook(box);
    writeFile(box.root() / "card.csv",
              "Transaction Date,Description,Amount\n"
              "01/30/2024,PAYMENT,500.00\n"
              "01/26/2024,PAYMENT,500.00\n");
    mustPass(box, benImport("card.csv"));
    Result r = mustPass(box, benImport("checking.qif"));
    EXPECT_NE(r.err.find("checking.qif:10: entry "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(2024-01-26) and entry "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(2024-01-30) of Ben:Visa are equally near; not linked to either"), std::string::npos)
        << r.err;
    EXPECT_EQ(linkedToExisting(r.out), 0) << r.out;
    EXPECT_EQ(registerRows(box, "Ben:Visa").size(), 2u);
    std::vector<std::string> checking = registerRows(box, "Ben:Checking");
    ASSERT_EQ(checking.size(), 2u);
    EXPECT_EQ(checking[1].find("[Ben:Visa]"), std::string::npos) << checking[1];
    EXPECT_EQ(tulvaBalances(box)["Ben:Checking"], 150000);

    // In one file: two records of the card equally near.
    Sandbox one;
    mustPass(one, {"init"});
    writeFile(one.root() / "both.qif",
              std::string(kBenChecking) +
                  "!Account\nNBen:Visa\nTCCard\n^\n!Type:CCard\n"
                  "D01/26/2024\nT500.00\nPPayment\n^\nD01/30/2024\nT500.00\nPPayment\n^\n");
    Result both = mustPass(one, {"import", "--format", "qif", "both.qif"});
    EXPECT_NE(both.err.find("both.qif:10: the records at lines 20 and 24 are equally near; not linked to either"),
              std::string::npos)
        << both.err;
    EXPECT_EQ(registerRows(one, "Ben:Visa").size(), 2u);
    EXPECT_EQ(tulvaBalances(one)["Ben:Visa"], 100000);
}

// A rule whose target is an account makes a transfer, linked to the other
// account's entry as a file's [Account] is; it makes no category.
TEST(TransfersAcrossFiles, RuleToAnAccountMakesATransfer) {
    for (const char *target : {"[Ben:Visa]", "transfer Ben:Visa"}) {
        SCOPED_TRACE(target);
        Sandbox box;
        benBook(box);
        writeFile(box.root() / "rules.txt", std::string("GROCERY -> Food\nAUTOMATIC PAYMENT -> ") + target + "\n");
        writeFile(box.root() / "checking.csv",
                  "Date,Payee,Amount\n2024-01-02,Salary,2000.00\n2024-01-28,AUTOMATIC PAYMENT,-500.00\n");
        mustPass(box, {"import", "--format", "csv", "--account", "Ben:Visa", "card.csv"});
        Result r = mustPass(box, {"import", "--format", "csv", "--account", "Ben:Checking", "checking.csv", "--rules",
                                  "rules.txt"});
        EXPECT_EQ(linkedToExisting(r.out), 1) << r.out;
        EXPECT_NE(r.out.find("(AUTOMATIC PAYMENT -> [Ben:Visa]): 1 entry"), std::string::npos) << r.out;
        std::vector<std::string> checking = registerRows(box, "Ben:Checking");
        ASSERT_EQ(checking.size(), 2u);
        EXPECT_NE(checking[1].find("|[Ben:Visa]|-500.00|"), std::string::npos) << checking[1];
        EXPECT_EQ(registerRows(box, "Ben:Visa").size(), 2u);
        EXPECT_EQ(tulvaBalances(box)["Ben:Visa"], 45790);
        EXPECT_EQ(mustPass(box, {"categories"}).out.find("Ben"), std::string::npos);
        EXPECT_EQ(checkFindings(box.bookDir()), std::vector<std::string>{});
    }
    // A bracket not closed is no category either.
    Sandbox box;
    benBook(box);
    writeFile(box.root() / "rules.txt", "AUTOMATIC PAYMENT -> [Ben:Visa\n");
    Result bad = box.tulva({"import", "--format", "csv", "--account", "Ben:Visa", "card.csv", "--rules", "rules.txt"});
    EXPECT_NE(bad.code, 0);
    EXPECT_NE(bad.err.find("rules.txt:1: a transfer names its account in brackets"), std::string::npos) << bad.err;
}

namespace {

struct Household {
    std::vector<std::pair<std::string, std::string>> accounts;  // label, QIF type
    // Indexed in step with accounts: records[a] belongs to accounts[a].
    std::vector<std::vector<std::string>> records;              // by account: QIF records, in date order
    // Counts pairs, not sides, so the finished book holds twice this many transfer rows.
    std::size_t transfers = 0;
};

// Five accounts, 120 transfers among them (one pair of twins: same day,
// accounts, amount and payee) and 40 other entries, over two months.
Household makeHousehold() {
    Household h;
    h.accounts = {{"Anna:Checking", "Bank"}, {"Anna:Savings", "Bank"}, {"Mikko:Checking", "Bank"},
                  {"Mikko:Visa", "CCard"},   {"Home:Cash", "Cash"}};
    std::vector<std::vector<std::pair<int, std::string>>> byDay(h.accounts.size());
    // The fixed seed gives the same household on every run. The numbers are taken with % and not
    // through a standard distribution, whose results may differ between libraries.
    std::mt19937 random(20240101);
    auto date = [](int day) {
        char buf[32];
        // Days run from 0 to 55 and every month is cut to 28 days, so each date is valid: day 55
        // gives month 1 + 1 and day 1 + 27, which is 2024-02-28.
        std::snprintf(buf, sizeof buf, "2024-%02d-%02d", 1 + day / 28, 1 + day % 28);
        return std::string(buf);
    };
    auto money = [](long cents) {
        char buf[32];
        // The sign is written apart from the digits, because an amount such as -50 cents divides
        // to 0 and would lose it: it comes out as -0.50.
        std::snprintf(buf, sizeof buf, "%s%ld.%02ld", cents < 0 ? "-" : "", std::labs(cents) / 100, std::labs(cents) % 100);
        return std::string(buf);
    };
    for (int t = 0; t < 120; ++t) {
        // The step from one account to the other is 1 to 4 modulo 5, so it never lands on the same
        // account: from 4 with a step of 4 gives 8 % 5 = 3.
        std::size_t from = random() % 5, to = (from + 1 + random() % 4) % 5;
        int day = static_cast<int>(random() % 56);
        long cents = 100 + static_cast<long>(random() % 90000);
        std::string payee = "Transfer " + std::to_string(t);
        // The random numbers are drawn before being replaced here, so the twins leave the later
        // transfers as they are. Their records are identical, and an import that took the second
        // for a duplicate would lose a transfer.
        if (t <= 1) {  // twins
            from = 0, to = 1, day = 3, cents = 4200;
            payee = "Transfer 0";
        }
        // Every transfer is written twice, once in each account's records, with opposite amounts
        // and each side naming the other account.
        byDay[from].push_back({day, "D" + date(day) + "\nT" + money(-cents) + "\nP" + payee + "\nL[" +
                                        h.accounts[to].first + "]\n^\n"});
        byDay[to].push_back({day, "D" + date(day) + "\nT" + money(cents) + "\nP" + payee + "\nL[" +
                                      h.accounts[from].first + "]\n^\n"});
        ++h.transfers;
    }
    for (int e = 0; e < 40; ++e) {
        std::size_t a = random() % 5;
        int day = static_cast<int>(random() % 56);
        long cents = -(100 + static_cast<long>(random() % 20000));
        // The category has no brackets, so these rows are not counted as transfer sides later.
        byDay[a].push_back({day, "D" + date(day) + "\nT" + money(cents) + "\nPShop " + std::to_string(e) + "\nLFood\n^\n"});
    }
    h.records.resize(h.accounts.size());
    for (std::size_t a = 0; a < h.accounts.size(); ++a) {
        // Sorted by day alone. The stable sort keeps same-day records in the order they were made,
        // so the files do not depend on the library's sorting.
        std::stable_sort(byDay[a].begin(), byDay[a].end(),
                         [](const auto &x, const auto &y) { return x.first < y.first; });
        for (auto &[day, text] : byDay[a]) h.records[a].push_back(text);
    }
    return h;
}

// One account's complete QIF file. As it starts with its own !Account block, the texts of several
// accounts can be joined into one file.
std::string accountFile(const Household &h, std::size_t a) {
    std::string text = "!Account\nN" + h.accounts[a].first + "\nT" + h.accounts[a].second + "\n^\n!Type:" +
                       h.accounts[a].second + "\n";
    for (const std::string &r : h.records[a]) text += r;
    return text;
}

// Each account's entries without their running balances (same-day entries
// may stand in another order from book to book), sorted.
std::map<std::string, std::vector<std::string>> entriesOf(const Sandbox &box, const Household &h) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto &[label, type] : h.accounts) {
        // The running balance is the last column, so cutting at the last bar removes just that.
        for (std::string row : registerRows(box, label)) out[label].push_back(row.substr(0, row.rfind('|')));
        // Also makes the key for an account without rows, so two books are compared over the same
        // accounts.
        std::sort(out[label].begin(), out[label].end());
    }
    return out;
}

}  // namespace

TEST(TransfersAcrossFiles, HouseholdFilesInAnyOrderGiveTheOneFileBook) {
    Household h = makeHousehold();
    Sandbox whole;
    mustPass(whole, {"init"});
    std::string all;
    for (std::size_t a = 0; a < h.accounts.size(); ++a) all += accountFile(h, a);
    // This book, filled from a single file, is the reference for every case below.
    writeFile(whole.root() / "household.qif", all);
    Result one = mustPass(whole, {"import", "--format", "qif", "household.qif"});
    EXPECT_NE(one.out.find(std::to_string(h.transfers) + " transfers linked"), std::string::npos) << one.out;
    std::map<std::string, long long> balances = tulvaBalances(whole);
    auto entries = entriesOf(whole, h);
    std::size_t transferSides = 0;
    // A bracketed category marks a transfer side. With 120 transfers there must be 240 of them;
    // fewer would mean that a pair, such as the twins, was merged.
    for (const auto &[label, rows] : entries)
        for (const std::string &row : rows) transferSides += row.find("|[") != std::string::npos;
    EXPECT_EQ(transferSides, 2 * h.transfers);

    const struct {
        const char *name;
        std::vector<std::size_t> order;
        bool accountsFirst;
    } cases[] = {
        {"first to last", {0, 1, 2, 3, 4}, false},
        {"last to first", {4, 3, 2, 1, 0}, false},
        {"mixed, accounts made first", {2, 0, 4, 1, 3}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        mustPass(box, {"init"});
        if (c.accountsFirst)
            for (const auto &[label, type] : h.accounts) {
                // "Mikko:Visa" splits into holder Mikko and name Visa. Home:Cash is made as a
                // checking account here, which does not matter, since only entries and balances
                // are compared.
                std::string holder = label.substr(0, label.find(':')), name = label.substr(label.find(':') + 1);
                mustPass(box, {"add-account", holder, name, "--type", type == "CCard" ? "credit card" : "checking"});
            }
        long long linked = 0;
        for (std::size_t a : c.order) {
            std::string file = "account" + std::to_string(a) + ".qif";
            writeFile(box.root() / file, accountFile(h, a));
            linked += linkedToExisting(mustPass(box, {"import", "--format", "qif", file}).out);
        }
        // Without the accounts, every transfer's first file stores its side
        // alone and the second file links to it.
        EXPECT_EQ(linked, c.accountsFirst ? 0 : static_cast<long long>(h.transfers));
        // Whole maps are compared, so an account too many or too few fails as well as a wrong
        // amount.
        EXPECT_EQ(tulvaBalances(box), balances);
        EXPECT_EQ(entriesOf(box, h), entries);
        EXPECT_EQ(checkFindings(box.bookDir()), std::vector<std::string>{});
    }
}

namespace {

// There is no !Account block, so the import must be told the account with --account. The number in
// the payee makes each record unique, so within one file nothing can pass for a duplicate. Record
// 0 is 2023-01-01, -1.00, Shop 0, Food.
std::string entriesFile(int count) {
    std::string text = "!Type:Bank\n";
    const char *categories[] = {"Food", "Home:Rent", "Auto:Fuel", "Fun", "Gifts"};
    for (int i = 0; i < count; ++i) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "D2023-%02d-%02d\nT-%d.%02d\nPShop %d\nL%s\n^\n", 1 + i % 12, 1 + i % 28,
                      1 + i % 97, i % 100, i, categories[i % 5]);
        text += buf;
    }
    return text;
}

// Counts line ends, so a last line without one is not counted.
std::size_t lines(const std::string &text) { return std::count(text.begin(), text.end(), '\n'); }

}  // namespace

TEST(ConcurrentImports, TheSameFileTwiceAtOnceIsStoredOnce) {
    Sandbox box;
    mustPass(box, {"init"});
    mustPass(box, {"add-account", "Anna", "Checking", "--type", "checking"});
    writeFile(box.root() / "bank.qif", entriesFile(2000));
    std::vector<std::string> args{"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking"};
    // Both are started before either is waited for; waiting for the first in between would run
    // them one after the other.
    Running first(box, args), second(box, args);
    Result a = first.wait(), b = second.wait();
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    std::multiset<std::string> summaries;
    // Cuts the counts out of the summary: from behind the colon and its space up to " (already",
    // as in "2000 entries added, 0 skipped". Taking 2 off the length makes up for the colon and
    // space.
    for (const Result &r : {a, b}) summaries.insert(r.out.substr(r.out.find(':') + 2, r.out.find(" (already") - r.out.find(':') - 2));
    // Either import may come first, so the two summaries are compared without regard to order. Two
    // partial counts, such as 1200 and 800, would fail.
    EXPECT_EQ(summaries, (std::multiset<std::string>{"2000 entries added, 0 skipped", "0 entries added, 2000 skipped"}))
        << a.out << b.out;
    EXPECT_EQ(registerRows(box, "Anna:Checking").size(), 2000u);
    // Food, Home, Home:Rent, Auto, Auto:Fuel, Fun, Gifts: once each.
    EXPECT_EQ(lines(mustPass(box, {"categories", "--full"}).out), 1u + 7u);
    EXPECT_EQ(checkFindings(box.bookDir()), std::vector<std::string>{});
}

// Interrupted anywhere, the import stores all or nothing, and says which:
// "imported" with every entry, or "interrupted: nothing stored" (or, before
// it has begun, nothing at all) with the book as it was.
TEST(InterruptedImport, StoresAllOrNothingAndSaysWhich) {
    std::random_device seed;
    // A new seed on each run tries other moments. The trace below shows it on failure, though the
    // moments also depend on the measured time.
    unsigned s = seed();
    SCOPED_TRACE("seed " + std::to_string(s));
    std::mt19937 random(s);
    const int kEntries = 3000;
    std::string text = entriesFile(kEntries);
    auto fresh = [&](Sandbox &box) {
        mustPass(box, {"init"});
        mustPass(box, {"add-account", "Anna", "Checking", "--type", "checking"});
        writeFile(box.root() / "bank.qif", text);
    };
    std::vector<std::string> args{"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking"};
    // How long a whole import takes here, for the points to interrupt it at.
    long wholeUs = 0;
    {
        Sandbox box;
        fresh(box);
        auto start = std::chrono::steady_clock::now();
        Running run(box, args);
        ASSERT_EQ(run.wait().code, 0);
        // Includes the start of the program, so some signals can arrive before the import has
        // begun.
        wholeUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    }
    int stored = 0, dropped = 0, early = 0;
    for (int round = 0; round < 12; ++round) {
        Sandbox box;
        fresh(box);
        // Taken after the accounts and the file are made, so it is the exact state that an
        // interrupted import must leave.
        auto before = box.snapshot();
        int sig = round % 2 ? SIGTERM : SIGINT;
        // From 0 up to and including the whole time. The + 1 also keeps the divisor from being
        // zero.
        long at = static_cast<long>(random() % static_cast<unsigned long>(wholeUs + 1));
        SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(at) + " us");
        Running run(box, args);
        std::this_thread::sleep_for(std::chrono::microseconds(at));
        run.signal(sig);
        Result r = run.wait();
        // What it printed decides; the exit may still come from the signal
        // when it arrives as the program ends after its import.
        if (r.out.find("imported") != std::string::npos) {
            ++stored;
            EXPECT_NE(r.out.find("imported bank.qif: 3000 entries added"), std::string::npos) << r.out;
            EXPECT_TRUE(r.code == 0 || run.endSignal() == sig) << r.code << r.err;
            EXPECT_EQ(r.err.find("nothing stored"), std::string::npos) << r.err;
            EXPECT_EQ(registerRows(box, "Anna:Checking").size(), static_cast<std::size_t>(kEntries));
            EXPECT_EQ(checkFindings(box.bookDir()), std::vector<std::string>{});
        } else {
            ++dropped;
            if (run.endSignal() == 0) {
                // The shell's convention for a program ended by a signal: 130 for SIGINT and 143
                // for SIGTERM. Here the program caught the signal and exits by itself.
                EXPECT_EQ(r.code, 128 + sig);
                EXPECT_NE(r.err.find("interrupted: nothing stored"), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(run.endSignal(), sig);  // before the import began
                EXPECT_EQ(r.err, "");
                ++early;
            }
            EXPECT_TRUE(box.snapshot() == before) << "the book changed";
        }
    }
    // The split is printed and not checked, because it depends on timing. Stored and dropped add
    // up to 12, and the early ones are part of the dropped.
    std::printf("of 12 interrupted imports: %d stored, %d stored nothing (%d ended before the import began)\n", stored,
                dropped, early);
}
