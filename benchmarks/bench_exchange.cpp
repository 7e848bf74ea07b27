// Timings of import and export as a person runs them: the tulva program on
// a book of N entries over ten accounts (one in ten a transfer, both sides
// in the file), for each N given (default 10000 and 100000).
//
//   build/benchmarks/bench_exchange [N ...]
//
// Prints entries per second of the QIF import into an empty book, of a CSV
// import into one account, and of each export format.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kAccounts = 10;

// Runs tulva -C DIR ARGS, its output thrown away; returns the exit code.
int tulva(const fs::path &dir, std::vector<std::string> args) {
    args.insert(args.begin(), {TULVA_PATH, "-C", dir.string()});
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds(const std::chrono::steady_clock::time_point &start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string date(int day) {  // day 0 is 2000-01-01; months of 28 days keep it simple
    int year = 2000 + day / (12 * 28), month = day / 28 % 12 + 1, dom = day % 28 + 1;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", month, dom, year);
    return buf;
}

std::string account(int a) { return "Holder" + std::to_string(a % 3) + ":Account " + std::to_string(a); }

// N entries in date order, some 25 a day; every tenth a transfer to the
// next account, written in both accounts' blocks.
void writeQif(const fs::path &file, long n) {
    std::vector<std::string> blocks(kAccounts);
    long written = 0;
    for (long i = 0; written < n; ++i) {
        int a = static_cast<int>(i % kAccounts), day = static_cast<int>(i / 25);
        long cents = 100 + (i * 7919) % 50000;
        std::string amount = (i % 3 ? "-" : "") + std::to_string(cents / 100) + "." +
                             (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
        if (i % 10 == 9 && written + 2 <= n) {
            int b = (a + 1) % kAccounts;
            blocks[a] += "D" + date(day) + "\nT-" + amount.substr(amount[0] == '-') + "\nPTransfer " +
                         std::to_string(i) + "\nL[" + account(b) + "]\n^\n";
            blocks[b] += "D" + date(day) + "\nT" + amount.substr(amount[0] == '-') + "\nPTransfer " +
                         std::to_string(i) + "\nL[" + account(a) + "]\n^\n";
            written += 2;
        } else {
            blocks[a] += "D" + date(day) + "\nT" + amount + "\nPPayee " + std::to_string(i % 500) + "\nMEntry " +
                         std::to_string(i) + "\nLGroup " + std::to_string(i % 4) + ":Item " + std::to_string(i % 20) +
                         "\n^\n";
            ++written;
        }
    }
    std::ofstream out(file);
    for (int a = 0; a < kAccounts; ++a) out << "!Account\nN" << account(a) << "\nTBank\n^\n!Type:Bank\n" << blocks[a];
}

void writeCsv(const fs::path &file, long n) {
    std::ofstream out(file);
    out << "date,payee,memo,amount\n";
    for (long i = 0; i < n; ++i) {
        int day = static_cast<int>(i / 25);
        int year = 2000 + day / (12 * 28), month = day / 28 % 12 + 1, dom = day % 28 + 1;
        char buf[96];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d,Payee %ld,Entry %ld,%s%ld.%02ld\n", year, month, dom, i % 500, i,
                      i % 3 ? "-" : "", (100 + (i * 7919) % 50000) / 100, (100 + (i * 7919) % 50000) % 100);
        out << buf;
    }
}

void report(const char *what, long n, double s) {
    std::printf("  %-32s %9.2f s  %10.0f entries/s\n", what, s, static_cast<double>(n) / s);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000};
    fs::path root = fs::temp_directory_path() / ("tulva-bench-exchange-" + std::to_string(::getpid()));
    for (long n : sizes) {
        fs::remove_all(root);
        fs::create_directories(root / "qif");
        fs::create_directories(root / "csv");
        std::printf("%ld entries, %d accounts, one in ten a transfer:\n", n, kAccounts);
        writeQif(root / "book.qif", n);
        writeCsv(root / "bank.csv", n);

        if (tulva(root / "qif", {"init"}) != 0) return 1;
        auto start = std::chrono::steady_clock::now();
        if (tulva(root / "qif", {"import", "--format", "qif", (root / "book.qif").string()}) != 0) return 1;
        report("import qif", n, seconds(start));

        for (const char *format : {"hledger", "ledger", "beancount", "qif", "csv"}) {
            start = std::chrono::steady_clock::now();
            std::string out = (root / (std::string("out.") + format)).string();
            if (tulva(root / "qif", {"export", "--format", format, "-o", out}) != 0) return 1;
            report((std::string("export ") + format).c_str(), n, seconds(start));
        }

        start = std::chrono::steady_clock::now();
        if (tulva(root / "qif", {"import", "--format", "qif", (root / "book.qif").string()}) != 0) return 1;
        report("import qif again (all skipped)", n, seconds(start));

        if (tulva(root / "csv", {"init"}) != 0 || tulva(root / "csv", {"add-account", "Holder", "Bank"}) != 0) return 1;
        start = std::chrono::steady_clock::now();
        if (tulva(root / "csv", {"import", "--format", "csv", (root / "bank.csv").string(), "--account", "Holder:Bank"}) != 0)
            return 1;
        report("import csv, one account", n, seconds(start));
    }
    fs::remove_all(root);
    return 0;
}
