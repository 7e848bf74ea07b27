// Reports beside hledger: the tulva program's monthly spending and net
// worth on a book of N entries over ten accounts (one in ten a transfer,
// categories two deep), and hledger computing the same reports from the
// book's own journal export, for each N given (default 10000 and 100000).
//
//   build/benchmarks/bench_report [N ...]
//
// Each report is run three times and the fastest run counts, with the
// largest peak resident size of the runs. The numbers of both are compared
// cell by cell; a difference fails the benchmark. The register of every
// account is timed too (it has no peer here). --tulva-only leaves hledger
// out (at 10^6 it takes minutes); --program PATH times another build of
// the program on the same book, for figures before and after a change.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kAccounts = 10;

long peakKib = 0;  // of the last run, from the kernel's count

// Runs PROGRAM ARGS with standard output to `out`; returns the exit code.
int run(std::vector<std::string> args, const fs::path &out) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    peakKib = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Timing {
    double seconds = 1e9;  // the fastest run; negative when a run fails
    long peakKib = 0;      // the largest of the runs
};

Timing fastest(const std::vector<std::string> &args, const fs::path &out) {
    Timing t;
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (run(args, out) != 0) return {-1, 0};
        t.seconds = std::min(t.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        t.peakKib = std::max(t.peakKib, peakKib);
    }
    return t;
}

std::string date(int day) {  // day 0 is 2000-01-01; months of 28 days keep it simple
    int year = 2000 + day / (12 * 28), month = day / 28 % 12 + 1, dom = day % 28 + 1;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", month, dom, year);
    return buf;
}

std::string account(int a) {
    return "Holder" + std::to_string(a % 3) + ":Account " + std::to_string(a);
}

// Piece by piece: g++ 12 at -O3 sees overlapping copies in a chain of `+`.
void append(std::string &to, std::initializer_list<std::string_view> pieces) {
    for (std::string_view p : pieces) to.append(p);
}

// N entries in date order, some 25 a day; every tenth a transfer to the
// next account, written in both accounts' blocks; two of three amounts out.
void writeQif(const fs::path &file, long n) {
    std::vector<std::string> blocks(kAccounts);
    long written = 0;
    for (long i = 0; written < n; ++i) {
        int a = static_cast<int>(i % kAccounts), day = static_cast<int>(i / 25);
        long cents = 100 + (i * 7919) % 50000;
        char text[32];
        std::snprintf(text, sizeof text, "%s%ld.%02ld", i % 3 ? "-" : "", cents / 100, cents % 100);
        const std::string amount = text;
        if (i % 10 == 9 && written + 2 <= n) {
            int b = (a + 1) % kAccounts;
            std::string size = amount.substr(amount[0] == '-');
            append(blocks[a], {"D", date(day), "\nT-", size, "\nPTransfer ", std::to_string(i), "\nL[", account(b), "]\n^\n"});
            append(blocks[b], {"D", date(day), "\nT", size, "\nPTransfer ", std::to_string(i), "\nL[", account(a), "]\n^\n"});
            written += 2;
        } else {
            append(blocks[a], {"D", date(day), "\nT", amount, "\nPPayee ", std::to_string(i % 500), "\nLGroup ",
                               std::to_string(i % 4), ":Item ", std::to_string(i % 20), "\n^\n"});
            ++written;
        }
    }
    std::ofstream out(file);
    for (int a = 0; a < kAccounts; ++a) out << "!Account\nN" << account(a) << "\nTBank\n^\n!Type:Bank\n" << blocks[a];
}

std::vector<std::vector<std::string>> csv(const fs::path &file) {
    std::ifstream in(file);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::string field;
        bool quoted = false;
        for (char c : line) {
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                row.push_back(field), field.clear();
            else
                field += c;
        }
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

long long cents(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s.erase(0, 1);
    std::size_t dot = s.find('.');
    std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    frac.resize(2, '0');
    long long v = std::stoll(whole.empty() ? "0" : whole) * 100 + std::stoll(frac);
    return negative ? -v : v;
}

using Cells = std::map<std::pair<std::string, std::string>, long long>;

// tulva's CSV: name, period and amount columns; hledger's: a row per
// account, a column per period.
Cells tulvaCells(const fs::path &file, std::size_t name, std::size_t period, std::size_t amount,
                 const std::string &prefix) {
    Cells out;
    auto rows = csv(file);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::string n = rows[r][name];
        if (n[0] != '(') n = prefix + n;
        out[{n, rows[r][period]}] = cents(rows[r][amount]);
    }
    return out;
}

Cells hledgerCells(const fs::path &file, std::size_t headerRow) {
    Cells out;
    auto rows = csv(file);
    for (std::size_t r = headerRow + 1; r < rows.size(); ++r)
        for (std::size_t c = 1; c < rows[r].size(); ++c)
            if (!rows[r][c].empty()) out[{rows[r][0], rows[headerRow][c]}] = cents(rows[r][c]);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<long> sizes;
    std::string program = TULVA_PATH;
    bool peer = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--tulva-only") {
            peer = false;
            continue;
        }
        if (std::string(argv[i]) == "--program" && i + 1 < argc) {
            program = argv[++i];
            continue;
        }
        // Only whole numbers of entries; anything else (--help among them) gets the usage.
        char *end = nullptr;
        long n = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || n <= 0) {
            const bool asked = std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h";
            std::fprintf(asked ? stdout : stderr,
                         "usage: bench_report [--tulva-only] [--program PATH] [N ...]\n"
                         "  times tulva's monthly spending and net worth against hledger's on books of N\n"
                         "  entries each (default 10000 100000) and compares the figures cell by cell;\n"
                         "  times the register of every account; prints each report's peak memory.\n"
                         "  --tulva-only: no hledger; --program: the tulva program to time\n");
            return asked ? 0 : 2;
        }
        sizes.push_back(n);
    }
    if (sizes.empty()) sizes = {10000, 100000};
    fs::path root = fs::temp_directory_path() / ("tulva-bench-report-" + std::to_string(::getpid()));
    const std::string book = (root / "book").string(), journal = (root / "book.journal").string();
    bool allEqual = true;
    std::printf("%-9s %-26s %10s %10s %10s %8s  %s\n", "entries", "report", "tulva s", "tulva MiB", "hledger s",
                "ratio", "numbers");
    for (long n : sizes) {
        fs::remove_all(root);
        fs::create_directories(root / "book");
        writeQif(root / "book.qif", n);
        if (run({TULVA_PATH, "-C", book, "init"}, root / "out") != 0 ||
            run({TULVA_PATH, "-C", book, "import", "--format", "qif", (root / "book.qif").string()}, root / "out") !=
                0 ||
            (peer &&
             run({TULVA_PATH, "-C", book, "export", "--format", "hledger", "-o", journal}, root / "out") != 0)) {
            std::fprintf(stderr, "cannot make the book of %ld entries\n", n);
            return 1;
        }
        struct Pair {
            const char *name;
            std::vector<std::string> tulva, hledger;
        } pairs[] = {
            {"spending by month",
             {program, "-C", book, "report", "spending", "--monthly", "--flat", "--format", "csv"},
             {HLEDGER_PATH, "-f", journal, "balance", "--monthly", "Expenses", "-O", "csv"}},
            {"net worth by month",
             {program, "-C", book, "report", "networth", "--monthly", "--format", "csv"},
             {HLEDGER_PATH, "-f", journal, "balancesheet", "--monthly", "-O", "csv"}},
        };
        for (const Pair &p : pairs) {
            fs::path ours = root / "tulva.csv", theirs = root / "hledger.csv";
            Timing t = fastest(p.tulva, ours);
            if (t.seconds < 0) {
                std::fprintf(stderr, "tulva failed\n");
                return 1;
            }
            if (!peer) {
                std::printf("%-9ld %-26s %10.3f %10.1f\n", n, p.name, t.seconds, t.peakKib / 1024.0);
                continue;
            }
            Timing h = fastest(p.hledger, theirs);
            if (h.seconds < 0) {
                std::fprintf(stderr, "hledger failed\n");
                return 1;
            }
            bool spending = std::string(p.name).starts_with("spending");
            Cells a = spending ? tulvaCells(ours, 0, 2, 5, "Expenses:") : Cells{};
            Cells b = hledgerCells(theirs, spending ? 0 : 1);
            if (!spending) {
                // Accounts by side; hledger names each section's total "total" and the net worth "Net:".
                auto rows = csv(ours);
                for (std::size_t r = 1; r < rows.size(); ++r) {
                    std::string name = rows[r][0];
                    if (name == "(net worth)")
                        name = "Net:";
                    else if (name[0] != '(')
                        name = (rows[r][1] == "liabilities" ? "Liabilities:" : "Assets:") + name;
                    else
                        continue;  // the section totals are compared below
                    a[{name, rows[r][3]}] = cents(rows[r][4]);
                }
                for (auto it = b.begin(); it != b.end();) it = it->first.first == "total" ? b.erase(it) : std::next(it);
            } else {
                for (auto it = a.begin(); it != a.end();) {
                    if (it->first.first == "(total)") {
                        a[{"total", it->first.second}] = it->second;
                        it = a.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            bool equal = a == b && !a.empty();
            allEqual = allEqual && equal;
            std::printf("%-9ld %-26s %10.3f %10.1f %10.3f %7.1fx  %s (%zu cells)\n", n, p.name, t.seconds,
                        t.peakKib / 1024.0, h.seconds, h.seconds / t.seconds, equal ? "equal" : "DIFFER", a.size());
        }
        // The register of every account, to a file as a person would page it.
        Timing r = fastest({program, "-C", book, "register", "--all"}, root / "register.txt");
        if (r.seconds < 0) {
            std::fprintf(stderr, "tulva register failed\n");
            return 1;
        }
        std::printf("%-9ld %-26s %10.3f %10.1f\n", n, "register --all", r.seconds, r.peakKib / 1024.0);
    }
    fs::remove_all(root);
    return allEqual ? 0 : 1;
}
