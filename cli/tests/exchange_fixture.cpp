/*
 * Makes a book with known contents, runs programs on it and turns what they print into values a
 * test can compare. The book is entered through the library and closed again before its record
 * numbers are handed back; a stored entry can then be changed directly in the data file. Balances
 * from tulva and from the other accounting programs both become maps from account name to cents,
 * through one shared conversion. A program can also be started in the background, signalled, and
 * then waited for, which is when its output is collected.
 */
#include "exchange_fixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "book_builder.h"
#include "tulva.h"

namespace fs = std::filesystem;

namespace tulvatest {

using namespace build;

SampleBook buildSampleBook(const fs::path &dir) {
    // Must come before the connect, since the book is made in the current directory. The change
    // holds for the whole process until the function returns.
    InDirectory here(dir);
    char host[100] = "";
    if (DBConnectFinance(host, szError) != TULVA_OK) throw std::runtime_error("cannot make the book");
    SampleBook s;

    // A child names its parent by the number addCategory returned, so parents are entered first.
    // Fuel sits three levels deep, under Auto and Car.
    ULONG autoCat = addCategory("Auto", 0, 2);
    ULONG car = addCategory("Car", autoCat, 2);
    ULONG fuel = addCategory("Fuel", car, 2);
    ULONG food = addCategory("Food", 0, 1);
    ULONG salary = addCategory("Salary", 0, 3);
    ULONG dividends = addCategory("Dividends", 0, 3);
    ULONG home = addCategory("Home", 0, 1);
    ULONG utilities = addCategory("Utilities", home, 1);
    addCategory("Power", utilities, 1);  // no entry names it

    ACCOUNT cash = makeAccount("Anna", "Cash", "C-001", 4);
    ACCOUNT bank = makeAccount("Anna", "Checking", "11-2233", 1);
    ACCOUNT savings = makeAccount("Anna", "Savings", "", 2);
    ACCOUNT card = makeAccount("Mikko", "Credit Card", "4000-12", 3, 3000);
    ACCOUNT broker = makeAccount("Mikko", "Brokerage", "B-77", 8);

    // The household sample.
    enter(bank, "3/5/96", "Salary", 2500.00, {salary});
    // The dates are deliberately written in several forms: 3/5/96, Mar 10 96, 3/6/1996 and 3.8.96.
    enter(bank, "Mar 10 96", "Rent", -950.00);
    enter(bank, "3/1/96", "Opening balance", 400.00);  // back-dated
    ULONG fee = enter(bank, "3/10/96", "Bank fee", -4.50);
    s.market = enter(cash, "3/6/1996", "Market", -23.40, {food});
    enter(cash, "3/6/1996", "Bakery", -6.80, {food});
    s.groceries = enter(card, "3/7/96", "Groceries", -81.15, {food});
    enter(card, "3.8.96", "Petrol", -52.00, {fuel});
    ACC_INFO gone{};
    // The record number alone names the entry to delete.
    gone.Record_Number = fee;
    DBDeleteAccountInfo(&gone);
    ULONG payment = enter(bank, "3/20/96", "Card payment", -81.15, {0, "March statement"});
    link(payment, card);
    // The two lines add up to the entry's whole amount: -61.15 and -20.00 make -81.15.
    split(s.groceries, food, -61.15, "weekly shop");
    split(s.groceries, fuel, -20.00, "");

    // Texts the formats must clean.
    s.bobAndAlice = enter(cash, "3/6/1996", "Bob; Alice", -5.00, {food, "He said \"hi\", then left"});
    // The braces fill Extra in order: category, memo, check number, cleared mark.
    enter(cash, "3/7/96", "*Star Market", -12.30, {food, "", "101", "*"});
    enter(cash, "3/7/96", "(cash back)", 40.00, {0, "see [03/07/96] date:1996-03-07"});
    enter(bank, "3/20/96", "Coffee", -3.00, {home});
    enter(bank, "3/22/96", "Power bill", -45.00, {utilities});

    // Two transfers of one day that the two accounts hold in opposite
    // orders: each side was stored before the other was linked.
    ULONG back = enter(savings, "3/21/96", "Back to checking", -50.00);
    ULONG save = enter(bank, "3/21/96", "To savings", -200.00);
    link(save, savings);
    link(back, bank);

    // An investment account: cash in, a dividend, a fee.
    ULONG invest = enter(bank, "3/12/96", "Invest", -500.00);
    link(invest, broker);
    enter(broker, "3/15/96", "Dividend", 12.34, {dividends});
    enter(broker, "3/16/96", "Fees", -2.00);

    DBDisconnect();
    return s;
}

// An empty list means the check ran and reported nothing. A failed connection or check comes back
// as a finding too, so a test that expects an empty list also notices those.
std::vector<std::string> checkFindings(const fs::path &dir) {
    InDirectory here(dir);
    char host[100] = "";
    std::vector<std::string> findings;
    if (DBConnectFinance(host, szError) != TULVA_OK) return {"cannot connect"};
    // The lambda captures nothing, so it can be passed as a plain function pointer; the list
    // reaches it through context.
    auto collect = [](const TULVA_FINDING *f, void *context) -> long {
        static_cast<std::vector<std::string> *>(context)->push_back(f->szText);
        return 0;
    };
    if (long rc = tulva_check(collect, &findings, nullptr); rc != TULVA_OK)
        findings.push_back("the check did not run: " + std::to_string(rc));
    DBDisconnect();
    return findings;
}

// Looks the entry up in the index, then overwrites bytes of its record in the data file without
// going through the library. offset counts from the start of the record, and the caller must keep
// offset plus size inside it.
void patchEntry(const fs::path &dir, uint32_t recordNumber, std::size_t offset, const void *bytes, std::size_t size) {
    std::string index = readFile(dir / "KORVEL" / "AccInfo.idx");
    for (std::size_t at = 0; at + sizeof(ACCINFO_IDX) <= index.size(); at += sizeof(ACCINFO_IDX)) {
        ACCINFO_IDX e;
        // Copied out because the bytes in the string need not be aligned for the struct.
        std::memcpy(&e, index.data() + at, sizeof e);
        if (e.ulRecNum != recordNumber) continue;
        // Opening for both reading and writing keeps the contents; with out alone the file would
        // be emptied.
        std::fstream data(dir / "KORVEL" / "ZemDB.dat", std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(e.ulAccts + offset);
        data.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
        return;
    }
    throw std::runtime_error("no entry " + std::to_string(recordNumber));
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

Result runPeer(const std::string &peer, const std::vector<std::string> &args, const fs::path &cwd) {
    static const std::map<std::string, std::string> kPaths = {
        {"hledger", HLEDGER_PATH}, {"ledger", LEDGER_PATH}, {"bean-check", BEAN_CHECK_PATH}};
    const std::string &path = kPaths.at(peer);
    // A path without a slash counts as not installed, like one that does not exist. The test is
    // marked as failed and goes on with an empty Result. A peer name that is not in the map throws
    // instead.
    if (path.find('/') == std::string::npos || !fs::exists(path)) {
        ADD_FAILURE() << peer << " is not installed (bash scripts/install-deps.sh test installs it)";
        return {};
    }
    return runProgram(path, args, cwd);
}

// Reads an amount as text, without floating point. "-1,234.5" loses its comma and sign, splits
// into 1234 and 5, the 5 is padded to 50, and the result is -123450. Digits past the second are
// cut off, not rounded.
long long cents(const std::string &amount) {
    std::string s;
    for (char c : amount)
        if (c != ',' && c != ' ') s += c;
    // The sign is taken off first, because "-0.50" has a whole part of -0, which as a number loses
    // it.
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s.erase(0, 1);
    std::size_t dot = s.find('.');
    std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    frac.resize(2, '0');
    long long v = std::stoll(whole.empty() ? "0" : whole) * 100 + std::stoll(frac);
    return negative ? -v : v;
}

std::map<std::string, long long> tulvaBalances(const Sandbox &box) {
    Result r = box.tulva({"accounts"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::map<std::string, long long> out;
    std::istringstream lines(r.out);
    std::string header, line;
    std::getline(lines, header);
    // The header's positions mark where each column starts, which works as long as these columns
    // are aligned left.
    std::size_t holderAt = header.find("Holder"), nameAt = header.find("Name"), typeAt = header.find("Type");
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == ' ') continue;  // a holder's total
        auto field = [&](std::size_t from, std::size_t to) {
            std::string f = line.substr(from, to - from);
            while (!f.empty() && f.back() == ' ') f.pop_back();
            return f;
        };
        // The balance is whatever follows the last space, so its own column position does not
        // matter.
        std::string balance = line.substr(line.find_last_of(' ') + 1);
        out[field(holderAt, nameAt) + ":" + field(nameAt, typeAt)] = cents(balance);
    }
    return out;
}

// Expects lines with an amount, at least two spaces, then the account. Splitting at the first
// double space keeps single spaces in names: "-81.15  Liabilities:Mikko:Credit Card" gives that
// account -8115. Blank lines and lines without such a gap, such as a rule of dashes, are skipped.
std::map<std::string, long long> peerBalances(const std::string &report) {
    std::map<std::string, long long> out;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        std::size_t gap = line.find("  ", start);
        if (gap == std::string::npos) continue;
        std::string amount = line.substr(start, gap - start);
        std::string account = line.substr(line.find_first_not_of(' ', gap));
        out[account] = cents(amount);
    }
    return out;
}

// Puts the holder:name key of tulvaBalances into the form of a journal account, so "Mikko:Credit
// Card" as a liability becomes "Liabilities:Mikko:Credit Card".
std::string journalName(const std::string &holderAndName, bool liability) {
    return std::string(liability ? "Liabilities:" : "Assets:") + holderAndName;
}

// A nonzero exit marks the test as failed and shows the command with its output, but the Result is
// still returned and the test goes on.
Result mustPass(const Sandbox &box, const std::vector<std::string> &args) {
    Result r = box.tulva(args);
    std::string all;
    for (const std::string &a : args) all += a + " ";
    EXPECT_EQ(r.code, 0) << "tulva " << all << "\n" << r.out << r.err;
    return r;
}

namespace {
// Only ever counts up, so each started program gets output files of its own, even when several run
// at once.
std::atomic<int> gRunning{0};
}

Running::Running(const Sandbox &box, const std::vector<std::string> &args, int stdinFd) {
    int n = gRunning++;
    out_ = box.root() / ("running-" + std::to_string(n) + ".out");
    err_ = box.root() / ("running-" + std::to_string(n) + ".err");
    std::vector<std::string> store{TULVA_PATH, "-C", "book"};
    store.insert(store.end(), args.begin(), args.end());
    // These pointers lead into the strings of store, so store must be complete before they are
    // taken and stay untouched until execv.
    std::vector<char *> argv;
    for (std::string &a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    // All strings are made before the fork, which leaves the child with little more than system
    // calls to make. That matters if the test process has other threads.
    std::string root = box.root().string(), out = out_.string(), err = err_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Without a given descriptor the child reads from /dev/null, so it meets end of file and
        // does not wait for the terminal.
        int in = stdinFd >= 0 ? stdinFd : ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The files are opened before chdir, so their paths are resolved from the parent's
        // directory. _exit skips the exit handlers and buffered output inherited from the test
        // process, which would otherwise run or appear twice.
        if (in < 0 || o < 0 || e < 0 || ::chdir(root.c_str()) != 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

Running::~Running() {
    // After wait() pid_ is -1 and there is nothing to do. Otherwise the child is killed and
    // reaped, so a test that stops early leaves no process behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// To be called only before wait(), which sets pid_ to -1; kill takes -1 as every process the
// caller may signal.
void Running::signal(int sig) const { ::kill(pid_, sig); }

Result Running::wait() {
    int status = 0;
    // wait4 also reports the resources this one child used, from which the peak memory is taken.
    struct rusage usage {};
    ::wait4(pid_, &status, 0, &usage);
    // The number may be given to another process once the child is reaped, so the destructor must
    // no longer use it.
    pid_ = -1;
    maxRssKb_ = usage.ru_maxrss;
    Result r;
    // A child ended by a signal has no exit code: code is then -1 and endSignal_ holds the signal.
    // The output is read only now, when the child has finished writing.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    endSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = readFile(out_);
    r.err = readFile(err_);
    return r;
}

// Joins columns 0, 2, 3, 4 and 5 of each CSV row with bars and leaves out column 1. Every row
// needs at least six cells, and no cell may contain a line break, since rows are read line by
// line.
std::vector<std::string> registerRows(const Sandbox &box, const std::string &account) {
    Result r = mustPass(box, {"register", account, "--csv"});
    std::vector<std::string> rows;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::string cell;
        bool quoted = false;
        // The added comma closes the last cell. A doubled quote switches quoted off and on again
        // and is dropped, so "a ""b"", c" is read as a b, c with its inner comma kept.
        for (char c : line + ",") {
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                cells.push_back(cell);
                cell.clear();
            } else {
                cell += c;
            }
        }
        rows.push_back(cells[0] + "|" + cells[2] + "|" + cells[3] + "|" + cells[4] + "|" + cells[5]);
    }
    return rows;
}

}  // namespace tulvatest
