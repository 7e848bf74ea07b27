// Every changing command of the program is all or nothing. The program runs
// inside this test's process, so that the platform seam can make any one of
// its platform calls fail: at every fallible call of a command, one after
// the other, the run must either end with exit 1, a message naming the
// failure, nothing said on standard output and the book byte for byte as it
// was, or (a failure the engine may pass over, such as tidying up after the
// commit) do all of its work as a run without the failure does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "engine_state.h"
#include "platform.h"
#include "support.h"

using namespace tulva;
using namespace tulva::testing;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

struct Outcome {
    int code = -1;
    std::string out, err;
};

// Runs `tulva ARGS` on the book in the current directory, starting from the
// engine's load-time state as a new process would. Faults set on the seam
// before stay in force.
Outcome tulva(const std::vector<std::string> &args) {
    resetEngineState();
    std::vector<std::string> all{"tulva"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path cwd = fs::current_path();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Outcome r;
    r.code = tulvacli::runProgram(static_cast<int>(all.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    fs::current_path(cwd);
    return r;
}

// Puts the book's files back to `files`, and nothing else.
void putBook(const Files &files) {
    fs::remove_all("KORVEL");
    fs::create_directory("KORVEL");
    for (const auto &[name, bytes] : files) writeFileBytes("KORVEL/" + name, bytes);
}

void writeText(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string joined(const std::vector<std::string> &args) {
    std::string s;
    for (const std::string &a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

std::string differences(const Files &got, const Files &want) {
    std::string out;
    for (const auto &[name, bytes] : want) {
        auto it = got.find(name);
        if (it == got.end())
            out += " missing " + name + ";";
        else if (it->second != bytes)
            out += " " + name + " differs;";
    }
    for (const auto &[name, bytes] : got)
        if (!want.count(name)) out += " extra " + name + ";";
    return out;
}

// A bank's QIF download for Ann:Checking: a category three deep, a
// transfer to a book account, split lines.
const char *kBankQif =
    "!Type:Bank\n"
    "D3/14'96\nT-1,234.50\nPLandlord\nLHome:Rent:Flat\n^\n"
    "D3/15'96\nT-300.00\nPTo card\nL[Bob:Visa]\n^\n"
    "D3/16'96\nT-60.00\nPMarket\nLFood\nSFood:Fruit\n$-40.00\nSFood:Bread\n$-20.00\n^\n";

// A file of another program: an account to make, with a transfer from the
// book's checking account.
const char *kAccountsQif =
    "!Account\nNCid:Wallet\nTCash\n^\n"
    "!Type:Cash\n"
    "D3/17/1996\nT-5.00\nPKiosk\n^\n"
    "D3/18/1996\nT50.00\nPFrom bank\nL[Ann:Checking]\n^\n";

const char *kCardCsv =
    "date,payee,amount\n"
    "1996-03-20,Grocer,-30.00\n"
    "1996-03-21,Refund,12.00\n";

// The book every command is tried on: two holders, two categories, an
// entry, a transfer (entries 3 and 4), a split entry, an entry without a
// category and a monthly schedule, made by the program itself.
void makeBook() {
    const std::vector<std::vector<std::string>> steps = {
        {"init"},
        {"add-account", "Ann", "Checking", "--opening", "400", "--on", "3/1/96"},
        {"add-account", "Bob", "Visa", "--type", "credit card"},
        {"add-category", "Auto"},
        {"add", "Ann:Checking", "3/5/96", "-20", "--payee", "Shop", "--category", "Auto"},
        {"transfer", "Ann:Checking", "Bob:Visa", "3/6/96", "100", "--payee", "Card"},
        {"add-category", "Home"},
        {"add", "Ann:Checking", "3/7/96", "-9", "--payee", "Shop", "--split", "Auto=-4", "--split", "Home=-5"},
        {"add", "Bob:Visa", "3/8/96", "-7", "--payee", "Shop"},
        {"schedule", "add", "Ann:Checking", "-300", "--payee", "Landlord", "--category", "Auto", "--monthly", "--from",
         "3/10/96"},
    };
    for (const auto &args : steps) {
        Outcome r = tulva(args);
        ASSERT_EQ(r.code, 0) << joined(args) << "\n" << r.err;
    }
    writeText("bank.qif", kBankQif);
    writeText("accounts.qif", kAccountsQif);
    writeText("card.csv", kCardCsv);
}

// The book as the next program finds it, judged by a fresh process: its
// connect first writes into the files what a run left in the log (a failed
// checkpoint at the run's disconnect leaves the run's changes there).
Files storedBook() {
    long connected = -1;
    Files files = bookAsTheNextProcessFindsIt(&connected);
    EXPECT_EQ(connected, 0);
    return files;
}

struct Command {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const Command &c, std::ostream *os) { *os << c.name; }

class CommandUnit : public DirTest, public ::testing::WithParamInterface<Command> {};

TEST_P(CommandUnit, AFailureAtAnyCallStoresNothingAndSaysSo) {
    plat::test::fixDate(1996, 3, 25, 1);
    makeBook();
    if (HasFatalFailure()) return;
    const std::vector<std::string> &args = GetParam().args;
    const Files before = bookFiles();

    // The run without a failure: what it stores and says, and how many
    // fallible calls it makes, from the book as each run below starts from
    // it (put back from its files, which the engine reads afresh).
    putBook(before);
    const std::size_t first = plat::test::fallibleCalls();
    const Outcome reference = tulva(args);
    const std::size_t calls = plat::test::fallibleCalls() - first;
    ASSERT_EQ(reference.code, 0) << reference.err;
    const Files after = bookFiles();
    ASSERT_NE(after, before) << "the command changed nothing";

    // Under the sanitizers every other call and the last (the commit's
    // own) are failed; the normal build fails every call.
    const std::size_t step = kAddressSanitizer ? 2 : 1;
    auto nextCall = [&](std::size_t n) { return n < calls && n + step > calls ? calls : n + step; };
    std::size_t readFailures = 0, writeFailures = 0;
    for (std::size_t n = 1; n <= calls; n = nextCall(n)) {
        putBook(before);
        plat::test::failAtCall(n, plat::kReadFault, plat::kDiskFull);
        const Outcome r = tulva(args);
        plat::test::clearFaults();
        const Files now = storedBook();
        SCOPED_TRACE("failure at fallible call " + std::to_string(n) + " of " + std::to_string(calls));
        if (r.code == 0) {
            EXPECT_EQ(r.out, reference.out);
            EXPECT_TRUE(now == after) << "a run that went through stored another book:" << differences(now, after);
            continue;
        }
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.out, "") << "reported as done what is not stored";
        EXPECT_TRUE(now == before) << r.err << "the book changed:" << differences(now, before);
        // The message names a failure of the platform, not some other
        // reason (a failed read taken for a missing account, say). The
        // connect reports its own code for whatever failed on its way.
        const bool read = r.err.find("read fault (30)") != std::string::npos;
        const bool write = r.err.find("disk full (112)") != std::string::npos;
        const bool connect = r.err.find("cannot open the book KORVEL: path not found (3)") != std::string::npos;
        EXPECT_TRUE(r.err.rfind("tulva: ", 0) == 0 && (read || write || connect)) << r.err;
        readFailures += read;
        writeFailures += write;
    }
    // Both halves of the unit were hit: its calls, and storing it.
    EXPECT_GT(readFailures, 0u);
    EXPECT_GT(writeFailures, 0u);

    // And the book takes the command afterwards.
    putBook(before);
    const Outcome again = tulva(args);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, reference.out);
    EXPECT_TRUE(bookFiles() == after);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandUnit,
    ::testing::Values(
        Command{"AddAccountWithOpening", {"add-account", "Cid", "Savings", "--opening", "250", "--on", "3/2/96"}},
        Command{"AddCategoryWithParents", {"add-category", "Auto:Car:Fuel"}},
        Command{"Add", {"add", "Bob:Visa", "3/9/96", "-12.50", "--payee", "Fuel", "--category", "Auto"}},
        Command{"Transfer", {"transfer", "Bob:Visa", "Ann:Checking", "3/7/96", "40", "--payee", "Refund"}},
        Command{"EditTransfer", {"edit", "4", "--amount", "150", "--date", "3/8/96"}},
        Command{"DeleteTransfer", {"delete", "4"}},
        Command{"ImportQif", {"import", "--format", "qif", "bank.qif", "--account", "Ann:Checking"}},
        Command{"ImportQifAccounts", {"import", "--format", "qif", "accounts.qif"}},
        Command{"ImportCsv", {"import", "--format", "csv", "card.csv", "--account", "Bob:Visa"}},
        // Two plain entries move; the split entry is skipped.
        Command{"Recategorise", {"recategorise", "--payee", "Shop", "--to", "Home"}},
        // A category made, entries changed, a split entry stored anew, one hidden.
        Command{"CategoryRename", {"category", "rename", "Auto", "Car"}},
        Command{"CategoryMerge", {"category", "merge", "Home", "Auto"}},
        Command{"ReconcileAll",
                {"reconcile", "Ann:Checking", "--statement-date", "3/6/96", "--statement-balance", "280", "--all"}},
        Command{"BudgetSet", {"budget", "set", "Auto", "50", "--from", "1996-03", "--to", "1996-04"}},
        Command{"ScheduleAddLoan",
                {"schedule", "add", "Bob:Visa", "-87.92", "--payee", "Bank", "--loan", "--principal", "1000", "--rate",
                 "10", "--years", "1", "--category", "Auto", "--principal-category", "Auto", "--monthly", "--from",
                 "3/15/96"}},
        Command{"SchedulePost", {"schedule", "post", "--until", "5/31/96"}}),
    [](const ::testing::TestParamInfo<Command> &info) { return std::string(info.param.name); });

}  // namespace
