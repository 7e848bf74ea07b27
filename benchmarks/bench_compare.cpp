// The engine beside SQLite doing the same bookkeeping (benchmarks/sql_book.h:
// WAL, one SQL transaction per entry, or one around a whole import), and
// beside the I/O floor of the file format for insertions. Both run in one
// process, case by case, alternating which goes first; the tables give the
// median of the repetitions, and every ratio comes from the same run.
//
//   bench_compare [--quick] [--no-cache] [--reps N] [--budget SECONDS] [--max N] [--dir DIR] [--only TEXT]
//
// The first table is the engine without syncing beside SQLite with
// synchronous=OFF: insertions in three orders, lookups, listing, changes of
// 10% of a book, grouped imports, and a back-dated group import (25,000
// entries into an account whose 25,000 entries spread over the same days;
// its goal is in seconds, and SQLite's side stops at the budget). Then a call each in date order, with
// syncing on (SQLite synchronous=FULL, with its default locking and with
// locking_mode=EXCLUSIVE) and off (synchronous=OFF): up to 10^4 entries the
// book is built by the timed insertions; at 10^5 and 10^6 it is built in
// one group (one SQL transaction) and 1,000 calls are timed on it. Amount
// updates and deletions touch the newest 1,000 entries, as a household
// corrects recent entries, so the later balances each call moves are alike
// at every size. Beside each rate, the bytes each call hands to write(2)
// and its kin (the wchar of /proc/self/io, the log's later checkpoint
// included; stores through a memory mapping, such as SQLite's shared
// index, are not seen); then
// the first call after a connect, and the peak memory of an import and of
// a listing, each in a process of its own.
//
// --quick is the one-minute version (10^3 and 10^4 entries only). --max
// leaves out the sizes above N. --budget stops a run of calls that takes
// longer (every side then does as many as the first one did; the row is
// marked "part"). --only runs the rows whose name contains TEXT (a per-call
// row's name ends in ", syncing on" or ", syncing off"; the memory rows'
// begin with "memory", the first calls' is "first call after connect").
// --no-cache runs the engine without its cache of index contents.
//
// Last, a register page ("window" rows): the newest 50 entries of one
// account of 10^5 and 10^6 entries (a book of that one account), by
// tulva_select_entries, by the transaction cursor walked to its end (what
// a caller had before the windows), and by SQLite's LIMIT query; with the
// peak memory of a process that lists the account. Built with
// -DTULVA_BENCH_WITHOUT_WINDOW_CALL it runs on a library without
// tulva_select_entries, for figures from before it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sql_book.h"
#include "tulva.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }


// Bytes this process has handed to write(2) and its kin so far: what each
// side writes, whether or not the page cache has sent it to the disk yet.
long long bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

// The peak resident size of this process, in KiB.
long long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

// splitmix64, so both sides see the same sequence on every build.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    template <class T>
    void shuffle(std::vector<T> &v) {
        for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[below(static_cast<uint32_t>(i))]);
    }

private:
    uint64_t s_;
};

// ---- the workloads ----------------------------------------------------------

enum class Order { Date, BackDated, Random };
const char *orderName(Order o) { return o == Order::Date ? "date order" : o == Order::BackDated ? "back-dated" : "random order"; }

struct Planned {
    int account;  // 0-based
    int day;      // days since 1970
    double amount;
};

constexpr int kFirstDay = 9131;  // 01-01-1995
constexpr int kSpanDays = 1000;

// Entry i of n over `accounts` accounts, round robin, spread over kSpanDays
// days in date order. Computed one at a time, so that an import of 10^6
// entries needs no list of them in memory.
Planned planned(long long i, long long n, int accounts) {
    int a = static_cast<int>(i % accounts);
    int day = kFirstDay + static_cast<int>(i * kSpanDays / n);
    double amount = static_cast<double>((i * 7919) % 20000 - 10000) / 100.0;
    return {a, day, amount};
}

// Entry j of the calls timed on a built book of n entries: after every
// entry of the book, ten a day; `batch` counts the runs on one book.
Planned later(long long j, long long n, int accounts, int batch) {
    long long k = static_cast<long long>(batch) * 1000 + j;
    Planned p = planned(n + k, n + k + 1, accounts);
    p.day = kFirstDay + kSpanDays + static_cast<int>(k / 10);
    return p;
}

// n entries in date order; back-dated moves every tenth entry of each
// account 30 days back; random shuffles the date-order list.
std::vector<Planned> plan(int n, int accounts, Order order) {
    std::vector<Planned> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Planned p = planned(i, n, accounts);
        if (order == Order::BackDated && (i / accounts) % 10 == 9) p.day -= 30;
        out.push_back(p);
    }
    if (order == Order::Random) Rng(0x5eed).shuffle(out);
    return out;
}

std::string holderOf(int a) { return "Holder " + std::to_string(a % 7); }
std::string nameOf(int a) { return "Account " + std::to_string(a); }
std::string numberOf(int a) { return std::to_string(10000000 + a * 7919 % 1000000); }
std::string payeeOf(long long i) { return "Payee " + std::to_string(i % 97); }

void civil(int z, int &y, int &m, int &d) {
    z += 719468;
    int era = (z >= 0 ? z : z - 146096) / 146097;
    int doe = z - era * 146097;
    int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

template <std::size_t N>
void setText(char (&field)[N], const std::string &text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// ---- the sides -----------------------------------------------------------------

// What the per-call rows ask of either side. `entries` holds the numbers
// of the entries the side added, oldest first, 0 once deleted; `picks`
// the places in it that the next run of changes touches.
class Side {
public:
    virtual ~Side() = default;
    virtual unsigned long long add(const Planned &p, long long i) = 0;
    virtual void raise(unsigned long long number) = 0;
    virtual void remove(unsigned long long number) = 0;
    // Writes what a log holds into the book's files: counted in the bytes
    // of a run of calls, not in its time.
    virtual void settle() = 0;

    std::vector<unsigned long long> entries;
    std::vector<std::size_t> picks;
};

// ---- the engine's side --------------------------------------------------------

class EngineBook : public Side {
public:
    // Without syncing unless asked, as the first table's SQLite side runs
    // with synchronous=OFF. `keep` leaves the book behind (for the next
    // process of the memory rows).
    explicit EngineBook(const fs::path &dir, bool sync = false, bool keep = false) : dir_(dir), keep_(keep) {
        fs::create_directories(dir_);
        previous_ = fs::current_path();
        fs::current_path(dir_);
        connect();
        setSync(sync);
    }
    ~EngineBook() override {
        tulva_set_write_through(0);
        DBDisconnect();
        fs::current_path(previous_);
        std::error_code ec;
        if (!keep_) fs::remove_all(dir_, ec);
    }

    void setSync(bool on) { tulva_set_sync(on ? 1 : 0); }

    // Disconnects and connects again; the connect's seconds.
    double reconnect() {
        DBDisconnect();
        auto start = Clock::now();
        connect();
        return seconds(start);
    }

    void addAccounts(int accounts) {
        for (int a = 0; a < accounts; ++a) {
            ACCOUNT acc{};
            setText(acc.Account_Holder, holderOf(a));
            setText(acc.Account_Name, nameOf(a));
            setText(acc.Account_Number, numberOf(a));
            DBInsertAccount(&acc);
            refs_.push_back(acc.Record_Number);
        }
    }

    ULONG addEntry(const Planned &p, long long i) {
        ACC_INFO t{};
        t.Account_Ref = refs_[static_cast<std::size_t>(p.account)];
        int y, m, d;
        civil(p.day, y, m, d);
        char date[40];
        std::snprintf(date, sizeof date, "%02d-%02d-%04d", m, d, y);
        setText(t.Acc_Date, date);
        setText(t.Payee, payeeOf(i));
        t.Amount = p.amount;
        char err[256];
        if (DBInsertAccountInfo(&t, 1, err) != TULVA_OK) return 0;
        return t.Record_Number;
    }

    bool deleteEntry(ULONG number) {
        ACC_INFO t{};
        t.Record_Number = number;
        return DBDeleteAccountInfo(&t) == 0;
    }

    bool raiseAmount(ULONG number, double by) {
        ACC_INFO before{};
        before.Record_Number = number;
        if (DBSelectAccount_Info(&before) != 0) return false;
        ACC_INFO after = before;
        after.Amount += by;
        char none[] = "";
        DBUpdateAccountInfo(&before, &after, none);
        return true;
    }

    unsigned long long add(const Planned &p, long long i) override {
        unsigned long long number = addEntry(p, i);
        entries.push_back(number);
        return number;
    }
    void raise(unsigned long long number) override { raiseAmount(static_cast<ULONG>(number), 1.25); }
    void remove(unsigned long long number) override { deleteEntry(static_cast<ULONG>(number)); }
    void settle() override {
        tulva_checkpoint();
    }

    bool accountByName(int a, double &balance) {
        ACCOUNT acc{};
        setText(acc.Account_Holder, holderOf(a));
        setText(acc.Account_Name, nameOf(a));
        bool found = DBSelectAccount(&acc) == 0;
        balance = acc.Account_Balance;
        return found;
    }

    bool accountByNumber(int a, double &balance) {
        ACCOUNT acc{};
        setText(acc.Account_Number, numberOf(a));
        bool found = DBSelectAccountNumber(&acc) == 0;
        balance = acc.Account_Balance;
        return found;
    }

    bool entry(ULONG number, double &balance) {
        ACC_INFO t{};
        t.Record_Number = number;
        bool found = DBSelectAccount_Info(&t) == 0;
        balance = t.Balance;
        return found;
    }

    // What the listing program reads: every account, its count, its entries.
    long long list(double &sum) {
        std::vector<ACCOUNT> all;
        ACCOUNT acc{};
        DBOpenAllAccountCursor();
        while (DBFetchAllAccountsCursor(&acc) == 0) all.push_back(acc);
        DBCloseAllAccountCursor();
        long long rows = 0;
        for (const ACCOUNT &a : all) {
            ACC_INFO t{};
            t.Account_Ref = a.Record_Number;
            DBSelectAccount_InfoCount(&t);
            if (t.Record_Number == 0) continue;
            t.Account_Ref = a.Record_Number;
            DBOpenAccount_InfoCursor(&t);
            while (DBFetchAccount_InfoCursor(&t) == 0) {
                sum += t.Balance;
                ++rows;
            }
            DBCloseAccount_InfoCursor();
        }
        return rows;
    }

    void connect() {
        char host[100] = "", err[256] = "";
        if (DBConnectFinance(host, err) != 0) {
            std::fprintf(stderr, "tulva: cannot connect in %s\n", dir_.c_str());
            std::exit(2);
        }
    }

private:
    fs::path dir_;
    bool keep_;
    fs::path previous_;
    std::vector<USHORT> refs_;
};

// ---- SQLite's side ------------------------------------------------------------

class SqlSide : public Side {
public:
    using Sync = bench::SqlBook::Sync;

    // `from` (when given) is a closed book whose file this one starts as.
    explicit SqlSide(const fs::path &dir, Sync sync = Sync::Off, bool exclusive = false, bool keep = false,
                     const SqlSide *from = nullptr)
        : dir_(dir), keep_(keep) {
        fs::create_directories(dir_);
        if (from) {
            fs::copy_file(from->file(), file(), fs::copy_options::overwrite_existing);
            ids_ = from->ids_;
            entries = from->entries;
        }
        book_.open(file().string(), sync, exclusive);
    }
    ~SqlSide() override {
        book_.close();
        std::error_code ec;
        if (!keep_) fs::remove_all(dir_, ec);
    }
    fs::path file() const { return dir_ / "book.db"; }
    void shut() { book_.close(); }

    // Opens the book again; the open's seconds.
    double reopen(Sync sync, bool exclusive = false) {
        book_.close();
        auto start = Clock::now();
        book_.open(file().string(), sync, exclusive);
        return seconds(start);
    }

    void addAccounts(int accounts) {
        for (int a = 0; a < accounts; ++a) ids_.push_back(book_.addAccount(holderOf(a), nameOf(a), numberOf(a)));
    }
    long long addEntry(const Planned &p, long long i, bool own = true) {
        return book_.addEntry(static_cast<int>(ids_[static_cast<std::size_t>(p.account)]), p.day, p.amount, payeeOf(i),
                              own);
    }
    unsigned long long add(const Planned &p, long long i) override {
        auto id = static_cast<unsigned long long>(addEntry(p, i));
        entries.push_back(id);
        return id;
    }
    void raise(unsigned long long number) override { book_.setAmount(static_cast<long long>(number), 1.25, true); }
    void remove(unsigned long long number) override { book_.deleteEntry(static_cast<long long>(number)); }
    void settle() override { book_.checkpoint(); }
    bench::SqlBook &book() { return book_; }

private:
    fs::path dir_;
    bool keep_;
    bench::SqlBook book_;
    std::vector<long long> ids_;
};

// ---- the I/O floor of an insertion ------------------------------------------------

// Only what the file format makes an insertion do: write the record, put the
// record-number entry in place, move the account-and-date entries after the
// insertion point by one entry, rewrite the account, rewrite the later
// records of the account; the side files opened and closed per call. The
// places are computed in memory, which is not counted as I/O.
class FloorBook {
public:
    explicit FloorBook(const fs::path &dir) : dir_(dir) {
        fs::create_directories(dir_);
        data_ = ::open((dir_ / "data").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    }
    ~FloorBook() {
        ::close(data_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void addAccounts(int accounts) {
        char rec[388] = {};
        for (int a = 0; a < accounts; ++a) {
            accountPos_.push_back(end_);
            put(data_, rec, sizeof rec, end_);
            end_ += sizeof rec;
        }
    }
    void addEntry(const Planned &p, int /*i*/) {
        char rec[300] = {};
        uint32_t pos = end_;
        end_ += sizeof rec;
        put(data_, rec, sizeof rec, pos);

        uint32_t number = static_cast<uint32_t>(numbers_.size() + 1);
        int f = ::open((dir_ / "number.idx").c_str(), O_RDWR | O_CREAT, 0644);
        uint32_t ne[2] = {pos, number};
        put(f, ne, sizeof ne, numbers_.size() * sizeof ne);
        ::close(f);
        numbers_.push_back(pos);

        // The account-and-date order: after every entry of a smaller
        // (account, day) or the same.
        Key key{p.account, p.day, pos};
        auto at = std::upper_bound(order_.begin(), order_.end(), key);
        std::size_t point = static_cast<std::size_t>(at - order_.begin());
        f = ::open((dir_ / "date.idx").c_str(), O_RDWR | O_CREAT, 0644);
        std::size_t tail = (order_.size() - point) * 16;
        buf_.resize(tail + 16);
        if (tail) get(f, buf_.data() + 16, tail, point * 16);
        std::memset(buf_.data(), 0, 16);
        put(f, buf_.data(), tail + 16, point * 16);
        ::close(f);
        order_.insert(at, key);

        char acc[388];
        uint32_t apos = accountPos_[static_cast<std::size_t>(p.account)];
        get(data_, acc, sizeof acc, apos);
        put(data_, acc, sizeof acc, apos);
        for (std::size_t i = point + 1; i < order_.size() && order_[i].account == p.account; ++i) {
            get(data_, rec, sizeof rec, order_[i].pos);
            put(data_, rec, sizeof rec, order_[i].pos);
        }
    }

private:
    struct Key {
        int account;
        int day;
        uint32_t pos;
        bool operator<(const Key &o) const { return account != o.account ? account < o.account : day < o.day; }
    };
    static void put(int f, const void *b, std::size_t n, std::size_t at) {
        if (::pwrite(f, b, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) std::exit(3);
    }
    static void get(int f, void *b, std::size_t n, std::size_t at) {
        if (::pread(f, b, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) std::exit(3);
    }
    fs::path dir_;
    int data_ = -1;
    uint32_t end_ = 0;
    std::vector<uint32_t> accountPos_;
    std::vector<uint32_t> numbers_;
    std::vector<Key> order_;
    std::vector<char> buf_;
};

// ---- measuring ----------------------------------------------------------------------

struct Options {
    bool quick = false;
    bool noCache = false;
    int reps = 3;
    double budget = 30;
    long long maxN = 1000000;
    fs::path dir = fs::temp_directory_path();
    std::string only;
};

struct Row {
    std::string name;
    int n = 0;
    int accounts = 0;
    std::vector<double> tulva, sql, floor;  // per second, one per repetition
    std::string goal;
    double goalRatio = 0;  // minimum tulva/SQLite, 0 when none
    double goalSeconds = 0;  // most seconds for tulva's n entries, 0 when none
    bool partial = false;
    long long done = 0;
};

std::deque<Row> rows;  // references stay valid as rows are added
Row &row(const std::string &name, int n, int accounts, const std::string &goal = "", double goalRatio = 0) {
    for (Row &r : rows)
        if (r.name == name && r.n == n && r.accounts == accounts) return r;
    rows.push_back({name, n, accounts, {}, {}, {}, goal, goalRatio, 0, false, 0});
    return rows.back();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Repeats `once` (which does `items` units) until `minSeconds` have passed;
// units per second.
double rate(double minSeconds, long long items, const std::function<void()> &once) {
    auto start = Clock::now();
    long long done = 0;
    do {
        once();
        done += items;
    } while (seconds(start) < minSeconds);
    return static_cast<double>(done) / seconds(start);
}

// Inserts `list` until it is done or the budget is spent; how many went in.
template <class Book>
std::size_t insertAll(Book &book, const std::vector<Planned> &list, std::size_t limit, double budget, double &secs) {
    auto start = Clock::now();
    std::size_t i = 0;
    for (; i < limit; ++i) {
        book.addEntry(list[i], static_cast<int>(i));
        if ((i & 63) == 63 && seconds(start) > budget) {
            ++i;
            break;
        }
    }
    secs = seconds(start);
    return i;
}

// --only's text, or any of its parts between '|'.
bool wanted(const Options &o, const std::string &name) {
    if (o.only.empty()) return true;
    std::size_t from = 0;
    while (true) {
        const std::size_t bar = o.only.find('|', from);
        const std::string part = o.only.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        if (!part.empty() && name.find(part) != std::string::npos) return true;
        if (bar == std::string::npos) return false;
        from = bar + 1;
    }
}

int caseNumber = 0;
fs::path caseDir(const Options &o, const char *side) {
    return o.dir / ("tulva-compare-" + std::to_string(::getpid()) + "-" + std::to_string(++caseNumber) + "-" + side);
}

// Lookups and listing on a whole book of n entries numbered 1 to n.
void readRows(const Options &o, int n, int accounts, EngineBook &engine, SqlSide &sql, bool tulvaFirst) {
    const double minTime = o.quick ? 0.05 : 0.25;
    Rng rng(0xfeed + static_cast<uint64_t>(n) + static_cast<uint64_t>(accounts));
    std::vector<int> accountKeys(1000);
    for (int &k : accountKeys) k = static_cast<int>(rng.below(static_cast<uint32_t>(accounts)));
    double sink = 0;
    auto both = [&](const std::string &what, const std::string &g, double gr, const std::function<double()> &t,
                    const std::function<double()> &s) {
        if (!wanted(o, what)) return;
        Row &x = row(what, n, accounts, g, gr);
        if (tulvaFirst) {
            x.tulva.push_back(t());
            x.sql.push_back(s());
        } else {
            x.sql.push_back(s());
            x.tulva.push_back(t());
        }
    };
    bool at4 = n == 10000;
    bool at6 = n == 1000000;
    both("lookup account by holder and name", at4 ? ">= 1.0" : "", at4 ? 1.0 : 0,
         [&] {
             return rate(minTime, 1000, [&] {
                 for (int k : accountKeys) engine.accountByName(k, sink);
             });
         },
         [&] {
             return rate(minTime, 1000, [&] {
                 for (int k : accountKeys) sql.book().accountByName(holderOf(k), nameOf(k), sink);
             });
         });
    both("lookup account by number", at4 ? ">= 1.0" : "", at4 ? 1.0 : 0,
         [&] {
             return rate(minTime, 1000, [&] {
                 for (int k : accountKeys) engine.accountByNumber(k, sink);
             });
         },
         [&] {
             return rate(minTime, 1000, [&] {
                 for (int k : accountKeys) sql.book().accountByNumber(numberOf(k), sink);
             });
         });
    // Keys drawn afresh on every pass, the same sequence on both sides: a
    // lookup finds its record in no cache unless the book fits one.
    const uint64_t entrySeed = 0xe27 + static_cast<uint64_t>(n) + static_cast<uint64_t>(accounts);
    both("lookup entry by number", at4 || at6 ? ">= 1.0" : "", at4 || at6 ? 1.0 : 0,
         [&] {
             Rng keys(entrySeed);
             return rate(minTime, 1000, [&] {
                 for (int j = 0; j < 1000; ++j) engine.entry(1 + keys.below(static_cast<uint32_t>(n)), sink);
             });
         },
         [&] {
             Rng keys(entrySeed);
             return rate(minTime, 1000, [&] {
                 bench::SqlEntry e;
                 for (int j = 0; j < 1000; ++j) sql.book().entry(1 + keys.below(static_cast<uint32_t>(n)), e);
             });
         });
    bool listGoal = n == 100000 || at6;
    both("listing every entry", listGoal ? ">= 1.5" : "", listGoal ? 1.5 : 0,
         [&] { return rate(minTime, n, [&] { engine.list(sink); }); },
         [&] { return rate(minTime, n, [&] { sql.book().list([&](const bench::SqlEntry &e) { sink += e.balance; }); }); });

    (void)sink;
}

// One repetition of an insertion case; `tulvaFirst` alternates the order.
// A date-order case goes on to the workloads that need a whole book.
void insertionCase(const Options &o, int n, int accounts, Order order, bool tulvaFirst) {
    std::string name = std::string("insert, ") + orderName(order);
    bool insertWanted = wanted(o, name);
    bool bookWanted = order == Order::Date && (wanted(o, "amount update of 10%") || wanted(o, "deletion of 10%") ||
                                               wanted(o, "lookup account by holder and name") ||
                                               wanted(o, "lookup account by number") ||
                                               wanted(o, "lookup entry by number") || wanted(o, "listing every entry"));
    if (!insertWanted && !bookWanted) return;
    std::vector<Planned> list = plan(n, accounts, order);

    // The goals of date-order insertions are in the per-call tables.
    Row &r = row(name, n, accounts);

    EngineBook engine(caseDir(o, "tulva"));
    SqlSide sql(caseDir(o, "sqlite"));
    engine.addAccounts(accounts);
    sql.addAccounts(accounts);

    double tSecs = 0, sSecs = 0;
    std::size_t limit = list.size();
    std::size_t tDone = 0, sDone = 0;
    double budget = bookWanted ? 1e9 : o.budget;  // the later workloads need the whole book
    if (tulvaFirst) {
        tDone = insertAll(engine, list, limit, budget, tSecs);
        sDone = insertAll(sql, list, tDone, budget, sSecs);
    } else {
        sDone = insertAll(sql, list, limit, budget, sSecs);
        tDone = insertAll(engine, list, sDone, budget, tSecs);
    }
    if (tDone != sDone) {
        // The second side stopped earlier: both must do the same work.
        std::fprintf(stderr, "note: %s at %d: sides inserted %zu and %zu\n", name.c_str(), n, tDone, sDone);
    }
    if (tDone < list.size() || sDone < list.size()) {
        r.partial = true;
        r.done = static_cast<long long>(std::min(tDone, sDone));
    }
    r.tulva.push_back(static_cast<double>(tDone) / tSecs);
    r.sql.push_back(static_cast<double>(sDone) / sSecs);
    {
        FloorBook floor(caseDir(o, "floor"));
        floor.addAccounts(accounts);
        double fSecs = 0;
        std::size_t fDone = insertAll(floor, list, std::min(tDone, sDone), 1e9, fSecs);
        r.floor.push_back(static_cast<double>(fDone) / fSecs);
    }
    if (!bookWanted) return;

    // Lookups and listing on the whole book, then the changes of 10%.
    readRows(o, n, accounts, engine, sql, tulvaFirst);
    Rng rng(0xfeed + static_cast<uint64_t>(n) + static_cast<uint64_t>(accounts));
    // 10% of the entries change: amounts first, then deletions. Each change
    // of an early entry moves every later balance of its account, so a big
    // book can take long: the first side stops when the budget is spent and
    // the second does as many.
    std::vector<ULONG> changed;
    for (ULONG k = 5; k <= static_cast<ULONG>(n); k += 10) changed.push_back(k);
    rng.shuffle(changed);
    auto counted = [&](const std::string &what, const std::function<void(ULONG)> &t,
                       const std::function<void(ULONG)> &s) {
        if (!wanted(o, what)) return;
        Row &x = row(what, n, accounts);
        auto run = [&](const std::function<void(ULONG)> &f, std::size_t limit, double &secs) {
            auto start = Clock::now();
            std::size_t i = 0;
            while (i < limit) {
                f(changed[i++]);
                if ((i & 15) == 0 && seconds(start) > o.budget) break;
            }
            secs = seconds(start);
            return i;
        };
        double tSecs = 0, sSecs = 0;
        std::size_t tDone = 0, sDone = 0;
        if (tulvaFirst) {
            tDone = run(t, changed.size(), tSecs);
            sDone = run(s, tDone, sSecs);
        } else {
            sDone = run(s, changed.size(), sSecs);
            tDone = run(t, sDone, tSecs);
        }
        x.tulva.push_back(static_cast<double>(tDone) / tSecs);
        x.sql.push_back(static_cast<double>(sDone) / sSecs);
        if (std::min(tDone, sDone) < changed.size()) {
            x.partial = true;
            x.done = static_cast<long long>(std::min(tDone, sDone));
        }
    };
    counted("amount update of 10%", [&](ULONG k) { engine.raiseAmount(k, 1.25); },
            [&](ULONG k) { sql.book().setAmount(k, 1.25, true); });
    for (ULONG &k : changed) k += 5;
    counted("deletion of 10%", [&](ULONG k) { engine.deleteEntry(k); },
            [&](ULONG k) { sql.book().deleteEntry(static_cast<long long>(k)); });
}

// The import of n entries in date order as one unit: SQLite in one
// transaction, the engine in one group.
void importCase(const Options &o, int n, int accounts, bool tulvaFirst) {
    std::string name = "grouped import";
    if (!wanted(o, name)) return;
    std::vector<Planned> list = plan(n, accounts, Order::Date);
    bool goal = n >= 10000;
    Row &r = row(name, n, accounts, goal ? ">= 5.0" : "", goal ? 5.0 : 0);
    auto engineRun = [&] {
        EngineBook engine(caseDir(o, "tulva"));
        engine.addAccounts(accounts);
        auto start = Clock::now();
        // One group: every index stays in memory and is written once.
        if (tulva_begin() != TULVA_OK) std::exit(2);
        for (std::size_t i = 0; i < list.size(); ++i) engine.addEntry(list[i], static_cast<int>(i));
        if (tulva_commit() != TULVA_OK) std::exit(2);
        r.tulva.push_back(static_cast<double>(list.size()) / seconds(start));
    };
    auto sqlRun = [&] {
        SqlSide sql(caseDir(o, "sqlite"));
        sql.addAccounts(accounts);
        auto start = Clock::now();
        sql.book().begin();
        for (std::size_t i = 0; i < list.size(); ++i) sql.addEntry(list[i], static_cast<int>(i), false);
        sql.book().commit();
        r.sql.push_back(static_cast<double>(list.size()) / seconds(start));
    };
    if (tulvaFirst) {
        engineRun();
        sqlRun();
    } else {
        sqlRun();
        engineRun();
    }
}

// 25,000 entries in one group into an account whose 25,000 entries
// already spread over the same days: each lands between entries of the
// account, so the bookkeeping of one by one moves most of its later
// balances. The book before it is built in a group, untimed.
constexpr int kSpreadEntries = 25000;
void spreadImportCase(const Options &o, bool tulvaFirst) {
    std::string name = "back-dated group import";
    if (!wanted(o, name)) return;
    const int n = kSpreadEntries;
    Row &r = row(name, n, 1, "< 0.5 s", 0);
    r.goalSeconds = 0.5;
    // Entry i of the import: the day of the book's entry i, so it goes in
    // after that day's entries and before every later day's.
    auto imported = [&](long long i) {
        Planned p = planned(i, n, 1);
        p.amount = static_cast<double>((i * 104729) % 20000 - 10000) / 100.0;
        return p;
    };
    auto engineRun = [&] {
        EngineBook engine(caseDir(o, "tulva"));
        engine.addAccounts(1);
        if (tulva_begin() != TULVA_OK) std::exit(2);
        for (int i = 0; i < n; ++i) engine.addEntry(planned(i, n, 1), i);
        if (tulva_commit() != TULVA_OK) std::exit(2);
        auto start = Clock::now();
        if (tulva_begin() != TULVA_OK) std::exit(2);
        for (int i = 0; i < n; ++i) engine.addEntry(imported(i), n + i);
        if (tulva_commit() != TULVA_OK) std::exit(2);
        r.tulva.push_back(n / seconds(start));
    };
    // SQLite's bookkeeping moves the later balances of each entry: the
    // budget stops it, and its rate is that of the entries it did (the
    // first ones, which move the most).
    auto sqlRun = [&] {
        SqlSide sql(caseDir(o, "sqlite"));
        sql.addAccounts(1);
        sql.book().begin();
        for (int i = 0; i < n; ++i) sql.addEntry(planned(i, n, 1), i, false);
        sql.book().commit();
        auto start = Clock::now();
        sql.book().begin();
        int i = 0;
        while (i < n) {
            sql.addEntry(imported(i), n + i, false);
            if ((++i & 63) == 0 && seconds(start) > o.budget) break;
        }
        sql.book().commit();
        if (i < n) {
            r.partial = true;
            r.done = r.done ? std::min<long long>(r.done, i) : i;
        }
        r.sql.push_back(i / seconds(start));
    };
    if (tulvaFirst) {
        engineRun();
        sqlRun();
    } else {
        sqlRun();
        engineRun();
    }
}

// ---- a call each, syncing on and off ----------------------------------------------

struct CallRow {
    std::string call;
    bool sync = false;
    int n = 0;
    int accounts = 0;
    std::vector<double> rate[3];   // calls per second: tulva, SQLite, SQLite with exclusive locking
    std::vector<double> bytes[3];  // bytes written per call, alike
    std::size_t calls = 0;         // the calls a run sets out to time
    long long done = -1;           // the fewest a run did, when a budget stopped one
};

std::deque<CallRow> callRows;
CallRow &callRow(const std::string &call, bool sync, int n, int accounts) {
    for (CallRow &r : callRows)
        if (r.call == call && r.sync == sync && r.n == n && r.accounts == accounts) return r;
    callRows.push_back({});
    CallRow &r = callRows.back();
    r.call = call;
    r.sync = sync;
    r.n = n;
    r.accounts = accounts;
    return r;
}

std::string callName(const std::string &call, bool sync) { return call + (sync ? ", syncing on" : ", syncing off"); }

// Times `call` on each side in turn, beginning with side `first`: the
// first runs `limit` calls or until the budget is spent, each later one as
// many as the fewest before it. The bytes include the side's settling of
// its log after the calls.
void runSides(CallRow &r, const std::vector<Side *> &sides, std::size_t first, std::size_t limit, double budget,
              const std::function<void(Side &, std::size_t)> &call) {
    if (limit == 0) return;
    r.calls = limit;
    std::size_t fewest = limit;
    for (std::size_t k = 0; k < sides.size(); ++k) {
        std::size_t which = (first + k) % sides.size();
        Side &s = *sides[which];
        long long before = bytesWritten();
        auto start = Clock::now();
        std::size_t i = 0;
        while (i < fewest) {
            call(s, i++);
            if ((i & 15) == 0 && seconds(start) > budget) break;
        }
        double secs = seconds(start);
        s.settle();
        long long written = bytesWritten() - before;
        r.rate[which].push_back(static_cast<double>(i) / secs);
        r.bytes[which].push_back(static_cast<double>(written) / static_cast<double>(i));
        fewest = std::min(fewest, i);
    }
    if (fewest < limit) {
        auto did = static_cast<long long>(fewest);
        r.done = r.done < 0 ? did : std::min(r.done, did);
    }
}

// Chooses the places of `k` of the newest `window` entries a side holds,
// in an order of `seed`; alike on every side that holds the same entries.
void pick(Side &s, std::size_t window, std::size_t k, uint64_t seed) {
    std::vector<std::size_t> places;
    for (std::size_t i = s.entries.size(); i-- > 0 && places.size() < window;)
        if (s.entries[i] != 0) places.push_back(i);
    std::reverse(places.begin(), places.end());
    Rng(seed).shuffle(places);
    places.resize(std::min(k, places.size()));
    s.picks = std::move(places);
}

std::size_t fewestPicks(const std::vector<Side *> &sides) {
    std::size_t n = sides.front()->picks.size();
    for (const Side *s : sides) n = std::min(n, s->picks.size());
    return n;
}

// Amount updates, then deletions, of k of the newest 1,000 entries.
void changeRuns(const Options &o, const std::vector<Side *> &sides, std::size_t first, bool sync, int n, int accounts,
                std::size_t k, uint64_t seed) {
    if (wanted(o, callName("amount update", sync))) {
        for (Side *s : sides) pick(*s, 1000, k, seed);
        runSides(callRow("amount update", sync, n, accounts), sides, first % sides.size(), fewestPicks(sides),
                 o.budget, [](Side &s, std::size_t j) { s.raise(s.entries[s.picks[j]]); });
    }
    if (wanted(o, callName("deletion", sync))) {
        for (Side *s : sides) pick(*s, 1000, k, seed + 1);
        runSides(callRow("deletion", sync, n, accounts), sides, (first + 1) % sides.size(), fewestPicks(sides),
                 o.budget, [](Side &s, std::size_t j) {
                     std::size_t at = s.picks[j];
                     s.remove(s.entries[at]);
                     s.entries[at] = 0;
                 });
    }
}

// Up to 10^4 entries: every side starts empty and the timed insertions
// build its book; then the changes. With `writeThrough` the engine
// checkpoints after every call, and only the insertions are timed.
void freshCase(const Options &o, int n, int accounts, bool sync, std::size_t first, bool writeThrough = false) {
    using Sync = SqlSide::Sync;
    std::string insertion = writeThrough ? "insertion, write-through" : "insertion";
    bool insertWanted = wanted(o, callName(insertion, sync));
    bool changesWanted =
        !writeThrough && (wanted(o, callName("amount update", sync)) || wanted(o, callName("deletion", sync)));
    if (!insertWanted && !changesWanted) return;

    EngineBook engine(caseDir(o, "tulva"), sync);
    if (writeThrough) tulva_set_write_through(1);
    SqlSide sql(caseDir(o, "sqlite"), sync ? Sync::Full : Sync::Off);
    std::unique_ptr<SqlSide> exclusive;
    if (sync && !writeThrough) exclusive = std::make_unique<SqlSide>(caseDir(o, "sqlite-x"), Sync::Full, true);
    std::vector<Side *> sides = {&engine, &sql};
    if (exclusive) sides.push_back(exclusive.get());
    engine.addAccounts(accounts);
    sql.addAccounts(accounts);
    if (exclusive) exclusive->addAccounts(accounts);

    std::vector<Planned> list = plan(n, accounts, Order::Date);
    CallRow scratch;
    runSides(insertWanted ? callRow(insertion, sync, n, accounts) : scratch, sides, first % sides.size(), list.size(),
             o.budget, [&](Side &s, std::size_t j) { s.add(list[j], static_cast<long long>(j)); });
    if (changesWanted)
        changeRuns(o, sides, first + 1, sync, n, accounts,
                   std::min<std::size_t>(1000, static_cast<std::size_t>(n / 10)),
                   0xc0de + static_cast<uint64_t>(n + accounts));
}

// At 10^5 and 10^6: 1,000 insertions after the book's last date, then the
// changes of those newest entries.
void laterRuns(const Options &o, const std::vector<Side *> &sides, std::size_t first, bool sync, int n, int accounts,
               int batch) {
    if (wanted(o, callName("insertion", sync)))
        runSides(callRow("insertion", sync, n, accounts), sides, first % sides.size(), 1000, o.budget,
                 [&](Side &s, std::size_t j) {
                     s.add(later(static_cast<long long>(j), n, accounts, batch), n + static_cast<long long>(j));
                 });
    changeRuns(o, sides, first + 1, sync, n, accounts, 1000, 0xbeef + static_cast<uint64_t>(n + accounts + batch));
}

// The first calls after a connect, in seconds: [0] tulva, [1] SQLite.
struct FirstRow {
    int n = 0;
    int accounts = 0;
    std::vector<double> connect[2], lookup[2], change[2], insert[2];
    // With a full log (calls up to just under the checkpoint's bound):
    // the disconnect, the connect after it and the first insertion.
    std::vector<double> shutFull[2], openFull[2], insertFull[2];
    // A connect after a process died with a full log (recovery), and the
    // first insertion after it: the engine's side only.
    std::vector<double> openCrashed, insertCrashed;
};
std::deque<FirstRow> firstRows;
FirstRow &firstRow(int n, int accounts) {
    for (FirstRow &r : firstRows)
        if (r.n == n && r.accounts == accounts) return r;
    firstRows.push_back({});
    firstRows.back().n = n;
    firstRows.back().accounts = accounts;
    return firstRows.back();
}

// Per-call times over a long run of insertions (checkpoints inside it), for
// what a user waits for: [0] tulva, [1] SQLite; per repetition the mean,
// the 99th percentile and the slowest call, in seconds.
struct LatencyRow {
    std::string what;
    int n = 0;
    int accounts = 0;
    std::size_t calls = 0;
    std::vector<double> mean[2], p99[2], most[2];
};
std::deque<LatencyRow> latencyRows;
LatencyRow &latencyRow(const std::string &what, int n, int accounts) {
    for (LatencyRow &r : latencyRows)
        if (r.what == what && r.n == n && r.accounts == accounts) return r;
    latencyRows.push_back({});
    latencyRows.back().what = what;
    latencyRows.back().n = n;
    latencyRows.back().accounts = accounts;
    return latencyRows.back();
}

// `calls` insertions after the book's last date on each side in turn, each
// call timed by itself.
void latencyRun(LatencyRow &r, const std::vector<Side *> &sides, std::size_t first, std::size_t calls, int n,
                int accounts, int batch) {
    r.calls = calls;
    for (std::size_t k = 0; k < sides.size(); ++k) {
        const std::size_t which = (first + k) % sides.size();
        Side &s = *sides[which];
        std::vector<double> t(calls);
        for (std::size_t j = 0; j < calls; ++j) {
            auto start = Clock::now();
            s.add(later(static_cast<long long>(j), n, accounts, batch), n + static_cast<long long>(j));
            t[j] = seconds(start);
        }
        double sum = 0;
        for (double v : t) sum += v;
        std::sort(t.begin(), t.end());
        r.mean[which].push_back(sum / static_cast<double>(calls));
        r.p99[which].push_back(t[calls * 99 / 100]);
        r.most[which].push_back(t.back());
    }
}

// What a grouped import writes (its log and checkpoints, settled after it)
// per byte of the book it makes: [0] tulva, [1] SQLite.
struct ImportBytesRow {
    int n = 0;
    int accounts = 0;
    std::vector<double> perByte[2];
};
std::deque<ImportBytesRow> importBytesRows;
ImportBytesRow &importBytesRow(int n, int accounts) {
    for (ImportBytesRow &r : importBytesRows)
        if (r.n == n && r.accounts == accounts) return r;
    importBytesRows.push_back({});
    importBytesRows.back().n = n;
    importBytesRows.back().accounts = accounts;
    return importBytesRows.back();
}

// The bytes of the book under `dir`: every file but the logs, which keep
// their length for the next frames (tulva's up to twice the checkpoint
// bound, SQLite's until it is reset) and hold none of the book once settled.
double bytesUnder(const fs::path &dir) {
    double sum = 0;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        const auto endsWith = [&](const char *tail) {
            const std::size_t n = std::strlen(tail);
            return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, tail) == 0;
        };
        if (endsWith(".wal") || endsWith("-wal") || endsWith("-shm")) continue;
        if (e.is_regular_file(ec)) sum += static_cast<double>(e.file_size(ec));
    }
    return sum;
}

// A book of n entries (10^5, 10^6) built in one group and one SQL
// transaction (the grouped import rows), read (lookups, listing), connected
// again (the first call), then a call each with syncing on and off.
void largeCase(const Options &o, int n, int accounts, std::size_t first) {
    using Sync = SqlSide::Sync;
    auto any = [&](bool sync) {
        return wanted(o, callName("insertion", sync)) || wanted(o, callName("amount update", sync)) ||
               wanted(o, callName("deletion", sync));
    };
    bool callsOn = any(true), callsOff = any(false);
    bool reads = wanted(o, "lookup account by holder and name") || wanted(o, "lookup account by number") ||
                 wanted(o, "lookup entry by number") || wanted(o, "listing every entry");
    bool firstCall = wanted(o, "first call after connect");
    bool latency = wanted(o, "30,000 insertions");
    bool through = wanted(o, "write-through");
    if (!callsOn && !callsOff && !reads && !firstCall && !latency && !through && !wanted(o, "grouped import")) return;
    bool tulvaFirst = first % 2 == 0;

    const fs::path engineDir = caseDir(o, "tulva"), sqlDir = caseDir(o, "sqlite");
    EngineBook engine(engineDir);
    SqlSide sql(sqlDir);
    engine.addAccounts(accounts);
    sql.addAccounts(accounts);
    Row scratch;
    Row &imp = wanted(o, "grouped import") ? row("grouped import", n, accounts, ">= 4.0", 4.0) : scratch;
    ImportBytesRow &ib = importBytesRow(n, accounts);
    auto engineBuild = [&] {
        const long long before = bytesWritten();
        auto start = Clock::now();
        if (tulva_begin() != TULVA_OK) std::exit(2);
        for (long long i = 0; i < n; ++i) engine.add(planned(i, n, accounts), i);
        if (tulva_commit() != TULVA_OK) std::exit(2);
        imp.tulva.push_back(n / seconds(start));
        engine.settle();
        ib.perByte[0].push_back(static_cast<double>(bytesWritten() - before) / bytesUnder(engineDir));
    };
    auto sqlBuild = [&] {
        const long long before = bytesWritten();
        auto start = Clock::now();
        sql.book().begin();
        for (long long i = 0; i < n; ++i)
            sql.entries.push_back(static_cast<unsigned long long>(sql.addEntry(planned(i, n, accounts), i, false)));
        sql.book().commit();
        imp.sql.push_back(n / seconds(start));
        sql.settle();
        ib.perByte[1].push_back(static_cast<double>(bytesWritten() - before) / bytesUnder(sqlDir));
    };
    if (tulvaFirst) {
        engineBuild();
        sqlBuild();
    } else {
        sqlBuild();
        engineBuild();
    }

    if (reads) readRows(o, n, accounts, engine, sql, tulvaFirst);

    if (firstCall) {
        // The engine's caches are gone after the connect, the system's
        // page cache is not: this is the engine's own loading work. The
        // change is to the newest entry, which moves no later balance.
        FirstRow &f = firstRow(n, accounts);
        Rng rng(0xf1257 + static_cast<uint64_t>(n));
        std::size_t at = rng.below(static_cast<uint32_t>(n));
        double sink = 0;
        f.connect[0].push_back(engine.reconnect());
        engine.setSync(false);
        auto start = Clock::now();
        engine.entry(static_cast<ULONG>(engine.entries[at]), sink);
        f.lookup[0].push_back(seconds(start));
        start = Clock::now();
        engine.raise(engine.entries.back());
        f.change[0].push_back(seconds(start));

        f.connect[1].push_back(sql.reopen(Sync::Off));
        start = Clock::now();
        bench::SqlEntry e;
        sql.book().entry(static_cast<long long>(sql.entries[at]), e);
        f.lookup[1].push_back(seconds(start));
        start = Clock::now();
        sql.raise(sql.entries.back());
        f.change[1].push_back(seconds(start));
        (void)sink;

        // The first insertion after a connect: it changes the indexes.
        long long j = 0;
        auto insertOnce = [&](Side &side) {
            auto at = Clock::now();
            side.add(later(j, n, accounts, 20), n + 20000 + j);
            return seconds(at);
        };
        (void)engine.reconnect();
        engine.setSync(false);
        f.insert[0].push_back(insertOnce(engine));
        (void)sql.reopen(Sync::Off);
        f.insert[1].push_back(insertOnce(sql));
        ++j;

        // A full log: calls up to just under the checkpoint's bound (8 MiB
        // or 10,000 frames), then the disconnect and connect it is left to.
        for (; j < 9000; ++j) {
            engine.add(later(j, n, accounts, 20), n + 20000 + j);
            sql.add(later(j, n, accounts, 20), n + 20000 + j);
        }
        start = Clock::now();
        DBDisconnect();
        f.shutFull[0].push_back(seconds(start));
        start = Clock::now();
        engine.connect();
        f.openFull[0].push_back(seconds(start));
        engine.setSync(false);
        f.insertFull[0].push_back(insertOnce(engine));
        start = Clock::now();
        sql.shut();
        f.shutFull[1].push_back(seconds(start));
        f.openFull[1].push_back(sql.reopen(Sync::Off));
        f.insertFull[1].push_back(insertOnce(sql));

        // A process that dies with a full log: the next connect recovers.
        DBDisconnect();
        std::fflush(nullptr);
        const pid_t writer = ::fork();
        if (writer == 0) {
            engine.connect();
            engine.setSync(false);
            for (long long k = 0; k < 9000; ++k) engine.add(later(k, n, accounts, 30), n + 30000 + k);
            ::_exit(0);  // no disconnect: the log stays full
        }
        int status = 0;
        ::waitpid(writer, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(2);
        start = Clock::now();
        engine.connect();
        f.openCrashed.push_back(seconds(start));
        engine.setSync(false);
        j = 9000;
        f.insertCrashed.push_back(insertOnce(engine));
    }

    int batch = 0;
    if (callsOn) {
        // The reference side starts as a copy of SQLite's book.
        sql.shut();
        SqlSide exclusive(caseDir(o, "sqlite-x"), Sync::Full, true, false, &sql);
        sql.reopen(Sync::Full);
        engine.setSync(true);
        laterRuns(o, {&engine, &sql, &exclusive}, first, true, n, accounts, batch++);
    }
    if (callsOff) {
        sql.book().setSync(Sync::Off);
        engine.setSync(false);
        laterRuns(o, {&engine, &sql}, first, false, n, accounts, batch++);
    }
    if (latency && n == 1000000) {
        // 30,000 calls: three or more of the engine's checkpoints inside.
        sql.book().setSync(Sync::Off);
        engine.setSync(false);
        latencyRun(latencyRow("30,000 insertions, syncing off", n, accounts), {&engine, &sql}, first, 30000, n,
                   accounts, 40);
        sql.book().setSync(Sync::Full);
        engine.setSync(true);
        latencyRun(latencyRow("30,000 insertions, syncing on", n, accounts), {&engine, &sql}, first + 1, 30000, n,
                   accounts, 80);
    }
    if (through) {
        // Write-through: a checkpoint in every call, beside SQLite FULL.
        sql.book().setSync(Sync::Full);
        engine.setSync(true);
        tulva_set_write_through(1);
        latencyRun(latencyRow("insertion, write-through, syncing on", n, accounts), {&engine, &sql}, first, 200, n,
                   accounts, 120);
        tulva_set_write_through(0);
    }
}

// ---- memory, each in a process of its own ----------------------------------------------

// This program again, as a child (see childMain): its peak resident size
// in KiB and the entries it saw, or {-1, -1} when it failed.
std::pair<long long, long long> child(const std::vector<std::string> &args) {
    std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --child";
    for (const std::string &a : args) command += " '" + a + "'";
    std::fflush(stdout);
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return {-1, -1};
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int rc = ::pclose(p);
    long long kib = -1, seen = -1;
    std::size_t at = out.find("peak-kib ");
    if (rc != 0 || at == std::string::npos ||
        std::sscanf(out.c_str() + at, "peak-kib %lld rows %lld", &kib, &seen) != 2) {
        std::fprintf(stderr, "note: %s failed\n", command.c_str());
        return {-1, -1};
    }
    return {kib, seen};
}

// What a child does: import n entries in one group (one SQL transaction),
// list a book's entries, or nothing; then it prints its peak size.
int childMain(int argc, char **argv) {
    std::string what = argc > 2 ? argv[2] : "";
    long long count = 0;
    if (what == "import" && argc == 7) {
        bool engineSide = std::string(argv[3]) == "tulva";
        fs::path dir = argv[4];
        long long n = std::atoll(argv[5]);
        int accounts = std::atoi(argv[6]);
        if (engineSide) {
            EngineBook engine(dir, false, true);
            engine.addAccounts(accounts);
            if (tulva_begin() != TULVA_OK) return 2;
            for (long long i = 0; i < n; ++i) engine.addEntry(planned(i, n, accounts), i);
            if (tulva_commit() != TULVA_OK) return 2;
        } else {
            SqlSide sql(dir, SqlSide::Sync::Off, false, true);
            sql.addAccounts(accounts);
            sql.book().begin();
            for (long long i = 0; i < n; ++i) sql.addEntry(planned(i, n, accounts), i, false);
            sql.book().commit();
        }
        count = n;
    } else if (what == "list" && argc == 5) {
        bool engineSide = std::string(argv[3]) == "tulva";
        fs::path dir = argv[4];
        double sum = 0;
        if (engineSide) {
            EngineBook engine(dir, false, true);
            count = engine.list(sum);
        } else {
            SqlSide sql(dir, SqlSide::Sync::Off, false, true);
            count = sql.book().list([&](const bench::SqlEntry &e) { sum += e.balance; });
        }
        (void)sum;
    } else if (what != "start") {
        return 2;
    }
    std::printf("peak-kib %lld rows %lld\n", peakKiB(), count);
    return 0;
}

struct MemoryRow {
    std::string name;
    long long n = 0;
    long long kib[2] = {-1, -1};  // tulva, SQLite
    double goalMiB = 0;
};
std::vector<MemoryRow> memoryRows;

void memoryCase(const Options &o, int n) {
    if (!wanted(o, "memory")) return;
    constexpr int accounts = 10;
    bool at6 = n == 1000000;
    MemoryRow start{"memory: a process that only starts", 0, {}, 0};
    MemoryRow import{"memory: import in one group", n, {}, at6 ? 150.0 : 0};
    MemoryRow listing{"memory: listing every entry", n, {}, at6 ? 100.0 : 0};
    const char *names[2] = {"tulva", "sqlite"};
    for (int side = 0; side < 2; ++side) {
        fs::path dir = caseDir(o, names[side]);
        start.kib[side] = child({"start"}).first;
        auto made = child({"import", names[side], dir.string(), std::to_string(n), std::to_string(accounts)});
        import.kib[side] = made.first;
        auto seen = child({"list", names[side], dir.string()});
        listing.kib[side] = seen.first;
        if (made.second != seen.second)
            std::fprintf(stderr, "note: %s listed %lld of %lld entries\n", names[side], seen.second, made.second);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    memoryRows = {start, import, listing};
}

// ---- a register page: the newest 50 entries of one account ------------------------------

struct WindowRow {
    long long n = 0;
    double call = -1, cursor = -1, sql = -1;  // seconds a page, medians
    long long listKiB[2] = {-1, -1};          // a process listing the account: tulva, SQLite
};
std::vector<WindowRow> windowRows;

constexpr ULONG kPage = 50;

// The newest kPage entries by a walk of the cursor to the account's end.
long long pageByCursor(ULONG account, std::vector<ACC_INFO> &page) {
    std::deque<ACC_INFO> last;
    ACC_INFO t{};
    t.Account_Ref = account;
    DBOpenAccount_InfoCursor(&t);
    while (DBFetchAccount_InfoCursor(&t) == 0) {
        last.push_back(t);
        if (last.size() > kPage) last.pop_front();
    }
    DBCloseAccount_InfoCursor();
    page.assign(last.rbegin(), last.rend());
    return static_cast<long long>(page.size());
}

// Median seconds of `once` over `times` runs.
double medianSeconds(int times, const std::function<void()> &once) {
    std::vector<double> v;
    for (int i = 0; i < times; ++i) {
        auto start = Clock::now();
        once();
        v.push_back(seconds(start));
    }
    return median(v);
}

void windowCase(const Options &o, int n) {
    if (!wanted(o, "window")) return;
    WindowRow w;
    w.n = n;
    const char *names[2] = {"tulva", "sqlite"};
    for (int side = 0; side < 2; ++side) {
        fs::path dir = caseDir(o, names[side]);
        auto made = child({"import", names[side], dir.string(), std::to_string(n), "1"});
        auto seen = child({"list", names[side], dir.string()});
        w.listKiB[side] = seen.first;
        if (made.second != seen.second)
            std::fprintf(stderr, "note: %s listed %lld of %lld entries\n", names[side], seen.second, made.second);
        if (side == 0) {
            EngineBook engine(dir, false, true);
            ACCOUNT a{};
            DBOpenAllAccountCursor();
            DBFetchAllAccountsCursor(&a);
            DBCloseAllAccountCursor();
            const ULONG account = a.Record_Number;
            std::vector<ACC_INFO> byCursor;
            pageByCursor(account, byCursor);  // the first read of the book, outside the timing
            w.cursor = medianSeconds(o.quick ? 1 : 3, [&] { pageByCursor(account, byCursor); });
#ifndef TULVA_BENCH_WITHOUT_WINDOW_CALL
            std::vector<ACC_INFO> page(kPage);
            ULONG got = 0, total = 0;
            w.call = medianSeconds(o.quick ? 50 : 500, [&] {
                tulva_select_entries(account, 0, kPage, 1, page.data(), &got, &total);
            });
            if (got != kPage || total != static_cast<ULONG>(n) || byCursor.size() != kPage ||
                std::memcmp(page.data(), byCursor.data(), kPage * sizeof page[0]) != 0)
                std::fprintf(stderr, "note: the window and the cursor disagree at %d\n", n);
#endif
        } else {
            SqlSide sql(dir, SqlSide::Sync::Off, false, true);
            sqlite3_stmt *page = nullptr;
            sqlite3_prepare_v2(sql.book().handle(),
                               "SELECT id, account, day, seq, amount, balance, payee, memo FROM entry"
                               " WHERE account=?1 ORDER BY day DESC, seq DESC LIMIT ?2",
                               -1, &page, nullptr);
            double sink = 0;
            w.sql = medianSeconds(o.quick ? 50 : 500, [&] {
                sqlite3_bind_int(page, 1, 1);
                sqlite3_bind_int(page, 2, static_cast<int>(kPage));
                while (sqlite3_step(page) == SQLITE_ROW) {
                    sink += sqlite3_column_double(page, 5);
                    volatile const unsigned char *t = sqlite3_column_text(page, 6);
                    t = sqlite3_column_text(page, 7);
                    (void)t;
                }
                sqlite3_reset(page);
            });
            sqlite3_finalize(page);
            (void)sink;
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    windowRows.push_back(w);
}

void printWindows() {
    if (windowRows.empty()) return;
    std::printf("\na register page: the newest %u entries of a book's one account (ms a page, median); peak resident "
                "size of a process listing the account (MiB)\n",
                kPage);
    std::printf("%-8s %12s %14s %10s %9s %13s %13s\n", "entries", "tulva window", "tulva cursor", "SQLite",
                "x SQLite", "listing tulva", "listing SQLite");
    for (const WindowRow &w : windowRows) {
        std::printf("%-8lld %12.3f %14.3f %10.3f %9.2f %13.1f %13.1f\n", w.n, w.call * 1e3, w.cursor * 1e3,
                    w.sql * 1e3, w.call > 0 ? w.sql / w.call : 0.0, static_cast<double>(w.listKiB[0]) / 1024,
                    static_cast<double>(w.listKiB[1]) / 1024);
    }
    std::fflush(stdout);
}

// ---- the tables ------------------------------------------------------------------------

std::string fmtRate(double v) {
    char b[32];
    if (v >= 1e6)
        std::snprintf(b, sizeof b, "%.2fM", v / 1e6);
    else if (v >= 1e4)
        std::snprintf(b, sizeof b, "%.1fk", v / 1e3);
    else
        std::snprintf(b, sizeof b, "%.0f", v);
    return b;
}

std::string fmtBytes(double v) {
    char b[32];
    if (v >= 1e6)
        std::snprintf(b, sizeof b, "%.2fM", v / 1e6);
    else if (v >= 1e4)
        std::snprintf(b, sizeof b, "%.1fk", v / 1e3);
    else
        std::snprintf(b, sizeof b, "%.0f", v);
    return b;
}

std::string verdict(bool met) { return met ? "met" : "not met"; }

void printTable() {
    if (rows.empty()) return;
    std::printf("\nsyncing off beside synchronous=OFF\n");
    std::printf("\n%-34s %7s %5s %10s %10s %7s %9s %9s %6s  %s\n", "workload (per second)", "entries", "accts", "tulva",
                "SQLite", "ratio", "tulva us", "floor us", "/floor", "goal");
    for (const Row &r : rows) {
        double t = median(r.tulva), s = median(r.sql);
        double ratio = s > 0 ? t / s : 0;
        std::string floorCols = "        -         -      -";
        if (!r.floor.empty()) {
            double f = median(r.floor);
            char b[64];
            std::snprintf(b, sizeof b, "%9.1f %9.1f %6.2f", 1e6 / t, 1e6 / f, f / t);
            floorCols = b;
        }
        std::string goal = r.goal;
        if (r.goalRatio > 0) goal += ratio >= r.goalRatio ? "  met" : "  not met";
        if (r.goalSeconds > 0) {
            char b[48];
            std::snprintf(b, sizeof b, " (tulva %.2f s)  %s", t > 0 ? r.n / t : 0, verdict(t * r.goalSeconds >= r.n).c_str());
            goal += b;
        }
        if (r.partial) goal += "  (part: " + std::to_string(r.done) + ")";
        std::printf("%-34s %7d %5d %10s %10s %7.2f %s  %s\n", r.name.c_str(), r.n, r.accounts, fmtRate(t).c_str(),
                    fmtRate(s).c_str(), ratio, floorCols.c_str(), goal.c_str());
    }
    std::fflush(stdout);
}

// The goal of a per-call row: tulva/SQLite at least this.
double callGoal(const CallRow &r) {
    if (r.call == "insertion, write-through") return 0;
    if (r.sync) return r.n >= 10000 ? 1.0 : 0;
    return r.n == 10000 ? 1.5 : r.n > 10000 ? 1.0 : 0;
}

void printCalls(bool sync) {
    bool any = false;
    for (const CallRow &r : callRows) any = any || (r.sync == sync && !r.rate[0].empty());
    if (!any) return;
    if (sync)
        std::printf("\na call each, syncing on: tulva beside SQLite WAL synchronous=FULL (default locking; and, for "
                    "reference, locking_mode=EXCLUSIVE as \"excl\"); calls per second\n");
    else
        std::printf("\na call each, syncing off: tulva beside SQLite WAL synchronous=OFF; calls per second\n");
    std::printf("%-25s %7s %5s %6s %9s %9s %6s %9s %6s  %-16s %9s %9s %6s  %s\n", "call", "entries", "accts", "calls",
                "tulva", "SQLite", "ratio", "excl", "ratio", "goal", "tulva B", "SQLite B", "B x", "bytes goal");
    for (const CallRow &r : callRows) {
        if (r.sync != sync || r.rate[0].empty()) continue;
        double t = median(r.rate[0]), s = median(r.rate[1]);
        double ratio = s > 0 ? t / s : 0;
        std::string excl = "        -      -";
        if (!r.rate[2].empty()) {
            double x = median(r.rate[2]);
            char b[40];
            std::snprintf(b, sizeof b, "%9s %6.2f", fmtRate(x).c_str(), x > 0 ? t / x : 0);
            excl = b;
        }
        double g = callGoal(r);
        std::string goal = g > 0 ? ">= " + std::to_string(g).substr(0, 3) + "  " + verdict(ratio >= g) : "";
        double tb = median(r.bytes[0]), sb = median(r.bytes[1]);
        double bratio = sb > 0 ? tb / sb : 0;
        std::string bgoal = "<= 2.0  " + verdict(bratio <= 2.0);
        if (r.done >= 0) bgoal += "  (part: " + std::to_string(r.done) + ")";
        std::printf("%-25s %7d %5d %6zu %9s %9s %6.2f %s  %-16s %9s %9s %6.2f  %s\n", r.call.c_str(), r.n, r.accounts,
                    r.calls, fmtRate(t).c_str(), fmtRate(s).c_str(), ratio, excl.c_str(), goal.c_str(),
                    fmtBytes(tb).c_str(), fmtBytes(sb).c_str(), bratio, bgoal.c_str());
    }
    std::fflush(stdout);
}

// A call's cost on the biggest book beside its cost at 10^3 entries,
// syncing off; the goal holds at 10^6.
void printScale(int biggest) {
    bool header = false;
    for (const char *call : {"insertion", "amount update", "deletion"}) {
        for (int accounts : {10, 100}) {
            const CallRow *small = nullptr, *big = nullptr;
            for (const CallRow &r : callRows) {
                if (r.sync || r.call != call || r.accounts != accounts || r.rate[0].empty()) continue;
                if (r.n == 1000) small = &r;
                if (r.n == biggest) big = &r;
            }
            if (!small || !big || small == big) continue;
            if (!header) {
                std::printf("\na call's cost as the book grows, syncing off: us per call at 1000 entries and at %d, "
                            "and the second over the first\n",
                            biggest);
                std::printf("%-25s %5s %10s %10s %8s %10s %10s %8s  %s\n", "call", "accts", "tulva", "tulva", "x",
                            "SQLite", "SQLite", "x", "goal (tulva)");
                header = true;
            }
            double t1 = 1e6 / median(small->rate[0]), tn = 1e6 / median(big->rate[0]);
            double s1 = 1e6 / median(small->rate[1]), sn = 1e6 / median(big->rate[1]);
            std::string goal = biggest == 1000000 ? "<= 1.5  " + verdict(tn / t1 <= 1.5) : "";
            std::printf("%-25s %5d %10.1f %10.1f %8.2f %10.1f %10.1f %8.2f  %s\n", call, accounts, t1, tn, tn / t1, s1,
                        sn, sn / s1, goal.c_str());
        }
    }
    std::fflush(stdout);
}

void printFirst() {
    if (firstRows.empty()) return;
    std::printf("\nthe first calls after a connect, syncing off (ms; the system's page cache warm)\n");
    std::printf("%7s %5s %14s %12s %12s %13s %12s %12s  %s\n", "entries", "accts", "tulva connect", "first lookup",
                "first change", "SQLite open", "first lookup", "first change", "goal (tulva's first calls)");
    for (const FirstRow &r : firstRows) {
        double lookup = median(r.lookup[0]) * 1e3, change = median(r.change[0]) * 1e3;
        std::string goal = r.n == 1000000 ? "< 10 ms  " + verdict(lookup < 10 && change < 10) : "";
        std::printf("%7d %5d %14.2f %12.2f %12.2f %13.2f %12.2f %12.2f  %s\n", r.n, r.accounts,
                    median(r.connect[0]) * 1e3, lookup, change, median(r.connect[1]) * 1e3,
                    median(r.lookup[1]) * 1e3, median(r.change[1]) * 1e3, goal.c_str());
    }
    std::printf("\nan insertion first after a connect, and a full log (9,000 calls) left to a disconnect and a "
                "connect, syncing off (ms)\n");
    std::printf("%7s %5s %10s %10s %10s %10s %10s %10s %10s %10s  %s\n", "entries", "accts", "insert", "SQL", "shut",
                "SQL", "open", "SQL", "insert", "SQL", "goal (< 5 ms; < 20, < 20)");
    for (const FirstRow &r : firstRows) {
        double t[4] = {median(r.insert[0]), median(r.shutFull[0]), median(r.openFull[0]), median(r.insertFull[0])};
        double q[4] = {median(r.insert[1]), median(r.shutFull[1]), median(r.openFull[1]), median(r.insertFull[1])};
        std::string goal = r.n == 1000000 ? verdict(t[0] < 5e-3) + "; " + verdict(t[1] < 20e-3 && t[2] < 20e-3) : "";
        std::printf("%7d %5d %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f  %s\n", r.n, r.accounts,
                    t[0] * 1e3, q[0] * 1e3, t[1] * 1e3, q[1] * 1e3, t[2] * 1e3, q[2] * 1e3, t[3] * 1e3, q[3] * 1e3,
                    goal.c_str());
    }
    std::printf("\nthe connect after a process died with a full log (9,000 calls), and the insertion after it, "
                "syncing off (ms)\n");
    std::printf("%7s %5s %10s %10s  %s\n", "entries", "accts", "connect", "insert", "goal (< 20)");
    for (const FirstRow &r : firstRows) {
        if (r.openCrashed.empty()) continue;
        const double c = median(r.openCrashed);
        std::printf("%7d %5d %10.2f %10.2f  %s\n", r.n, r.accounts, c * 1e3, median(r.insertCrashed) * 1e3,
                    r.n == 1000000 ? verdict(c < 20e-3).c_str() : "");
    }
    std::fflush(stdout);
}

void printImportBytes() {
    if (importBytesRows.empty()) return;
    std::printf("\na grouped import: bytes written (log and checkpoints) per byte of the book it makes\n");
    std::printf("%7s %5s %8s %8s  %s\n", "entries", "accts", "tulva", "SQLite", "goal (tulva)");
    for (const ImportBytesRow &r : importBytesRows) {
        const double t = median(r.perByte[0]);
        std::printf("%7d %5d %8.2f %8.2f  %s\n", r.n, r.accounts, t, median(r.perByte[1]),
                    ("<= 1.3  " + verdict(t <= 1.3)).c_str());
    }
    std::fflush(stdout);
}

void printLatency() {
    if (latencyRows.empty()) return;
    std::printf("\nper-call times over a run of insertions after the last date, checkpoints included (ms)\n");
    std::printf("%-38s %7s %5s %7s %8s %8s %8s %8s %8s %8s %8s  %s\n", "run", "entries", "accts", "calls", "mean",
                "SQL", "p99", "SQL", "slowest", "SQL", "rate x", "goal");
    for (const LatencyRow &r : latencyRows) {
        double t[3] = {median(r.mean[0]), median(r.p99[0]), median(r.most[0])};
        double q[3] = {median(r.mean[1]), median(r.p99[1]), median(r.most[1])};
        double ratio = q[0] / t[0];
        std::string goal;
        if (r.what.find("write-through") != std::string::npos) {
            goal = "mean within 3x SQLite's  " + verdict(t[0] <= 3 * q[0]);
        } else {
            const double want = r.what.find("syncing on") != std::string::npos ? 1.0 : 1.2;
            char g[96];
            std::snprintf(g, sizeof g, "slowest < 10, p99 <= 2x, rate >= %.1fx  ", want);
            goal = g + verdict(t[2] < 10e-3 && t[1] <= 2 * q[1] && ratio >= want);
        }
        std::printf("%-38s %7d %5d %7zu %8.3f %8.3f %8.3f %8.3f %8.2f %8.2f %8.2f  %s\n", r.what.c_str(), r.n,
                    r.accounts, r.calls, t[0] * 1e3, q[0] * 1e3, t[1] * 1e3, q[1] * 1e3, t[2] * 1e3, q[2] * 1e3, ratio,
                    goal.c_str());
    }
    std::fflush(stdout);
}

void printMemory() {
    if (memoryRows.empty()) return;
    std::printf("\npeak resident size of a process of its own (VmHWM, MiB), 10 accounts\n");
    std::printf("%-36s %7s %9s %9s  %s\n", "process", "entries", "tulva", "SQLite", "goal (tulva)");
    for (const MemoryRow &r : memoryRows) {
        double t = static_cast<double>(r.kib[0]) / 1024, s = static_cast<double>(r.kib[1]) / 1024;
        char goal[48] = "";
        if (r.goalMiB > 0)
            std::snprintf(goal, sizeof goal, "< %.0f  %s", r.goalMiB,
                          r.kib[0] < 0 ? "not measured" : verdict(t < r.goalMiB).c_str());
        std::printf("%-36s %7lld %9.1f %9.1f  %s\n", r.name.c_str(), r.n, t, s, goal);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) == "--child") return childMain(argc, argv);
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--no-cache") {
            o.noCache = true;
        } else if (a == "--reps" && i + 1 < argc) {
            o.reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--budget" && i + 1 < argc) {
            o.budget = std::atof(argv[++i]);
        } else if (a == "--max" && i + 1 < argc) {
            o.maxN = std::atoll(argv[++i]);
        } else if (a == "--dir" && i + 1 < argc) {
            o.dir = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            o.only = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--quick] [--no-cache] [--reps N] [--budget SECONDS] [--max N] [--dir DIR] "
                         "[--only TEXT]\n",
                         argv[0]);
            return 2;
        }
    }
    if (o.quick) {
        o.reps = 1;
        o.budget = std::min(o.budget, 5.0);
        o.maxN = std::min(o.maxN, 10000LL);
    }
    fs::create_directories(o.dir);
    o.dir = fs::absolute(o.dir);  // the engine's side works in its book's folder
    if (o.noCache) tulva_set_index_cache(0);

    std::vector<int> small, large;
    for (int n : {1000, 10000})
        if (n <= o.maxN) small.push_back(n);
    for (int n : {100000, 1000000})
        if (n <= o.maxN) large.push_back(n);
    int biggest = large.empty() ? (small.empty() ? 0 : small.back()) : large.back();
    std::vector<int> accountCounts = {10, 100};
    auto start = Clock::now();
    for (int rep = 0; rep < o.reps; ++rep) {
        bool tulvaFirst = rep % 2 == 0;
        std::size_t first = static_cast<std::size_t>(rep);
        for (int n : small) {
            for (int accounts : accountCounts) {
                for (Order order : {Order::Date, Order::BackDated, Order::Random}) {
                    if (o.quick && order == Order::Random && n > 1000) continue;
                    insertionCase(o, n, accounts, order, tulvaFirst);
                    tulvaFirst = !tulvaFirst;
                }
                importCase(o, n, accounts, tulvaFirst);
            }
        }
        for (int n : small) {
            for (int accounts : accountCounts) {
                freshCase(o, n, accounts, false, first++);
                if (n >= 10000) freshCase(o, n, accounts, true, first++);
            }
            if (n == 10000)
                for (bool sync : {true, false}) freshCase(o, n, 10, sync, first++, true);
        }
        spreadImportCase(o, tulvaFirst);
        for (int n : large)
            for (int accounts : accountCounts) largeCase(o, n, accounts, first++);
        std::fprintf(stderr, "repetition %d of %d done after %.0f s\n", rep + 1, o.reps, seconds(start));
    }
    if (biggest > 0) memoryCase(o, biggest);
    for (int n : large) windowCase(o, n);

    std::printf("tulva beside SQLite %s (WAL; one SQL transaction per entry, one per import); medians of %d; %s\n",
                sqlite3_libversion(), o.reps,
                o.noCache ? "the engine without its cache of index contents"
                          : "the engine with its cache of index contents");
    printTable();
    printCalls(true);
    printCalls(false);
    printScale(biggest);
    printFirst();
    printLatency();
    printImportBytes();
    printMemory();
    printWindows();
    return 0;
}
