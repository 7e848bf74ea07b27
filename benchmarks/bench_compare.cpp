// The engine beside SQLite doing the same bookkeeping (benchmarks/sql_book.h:
// WAL, synchronous=OFF, one SQL transaction per entry, or one around a whole
// import), and beside the I/O floor of the file format for insertions. Both
// run in one process, case by case, alternating which goes first; the table
// gives the median of the repetitions.
//
//   bench_compare [--quick] [--reps N] [--budget SECONDS] [--dir DIR] [--only TEXT]
//
// --quick is the one-minute version. --budget stops an insertion run that
// takes longer (both sides then insert as many as the slower one did; the
// row is marked "part"). --only runs the rows whose name contains TEXT.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sql_book.h"
#include "tulva.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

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

// n entries over `accounts` accounts, round robin, spread over kSpanDays
// days in date order; back-dated moves every tenth entry of each account 30
// days back; random shuffles the date-order list.
std::vector<Planned> plan(int n, int accounts, Order order) {
    std::vector<Planned> out;
    out.reserve(static_cast<std::size_t>(n));
    std::vector<int> perAccount(static_cast<std::size_t>(accounts), 0);
    for (int i = 0; i < n; ++i) {
        int a = i % accounts;
        int day = kFirstDay + static_cast<int>(static_cast<long long>(i) * kSpanDays / n);
        int k = perAccount[static_cast<std::size_t>(a)]++;
        if (order == Order::BackDated && k % 10 == 9) day -= 30;
        double amount = static_cast<double>((i * 7919) % 20000 - 10000) / 100.0;
        out.push_back({a, day, amount});
    }
    if (order == Order::Random) Rng(0x5eed).shuffle(out);
    return out;
}

std::string holderOf(int a) { return "Holder " + std::to_string(a % 7); }
std::string nameOf(int a) { return "Account " + std::to_string(a); }
std::string numberOf(int a) { return std::to_string(10000000 + a * 7919 % 1000000); }
std::string payeeOf(int i) { return "Payee " + std::to_string(i % 97); }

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

// ---- the engine's side --------------------------------------------------------

class EngineBook {
public:
    // Without syncing, as the SQLite side runs with synchronous=OFF; the
    // durability rows ask for it.
    explicit EngineBook(const fs::path &dir, bool sync = false) : dir_(dir) {
        fs::create_directories(dir_);
        previous_ = fs::current_path();
        fs::current_path(dir_);
        char host[100] = "", err[256] = "";
        if (DBConnectFinance(host, err) != 0) {
            std::fprintf(stderr, "tulva: cannot connect in %s\n", dir_.c_str());
            std::exit(2);
        }
        tulva_set_sync(sync ? 1 : 0);
    }
    ~EngineBook() {
        DBDisconnect();
        fs::current_path(previous_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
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

    void addEntry(const Planned &p, int i) {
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
        DBInsertAccountInfo(&t, 1, err);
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

private:
    fs::path dir_;
    fs::path previous_;
    std::vector<USHORT> refs_;
};

// ---- SQLite's side ------------------------------------------------------------

class SqlSide {
public:
    explicit SqlSide(const fs::path &dir, bench::SqlBook::Sync sync = bench::SqlBook::Sync::Off) : dir_(dir) {
        fs::create_directories(dir_);
        book_.open((dir_ / "book.db").string(), sync);
    }
    ~SqlSide() {
        book_.close();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void addAccounts(int accounts) {
        for (int a = 0; a < accounts; ++a) ids_.push_back(book_.addAccount(holderOf(a), nameOf(a), numberOf(a)));
    }
    void addEntry(const Planned &p, int i, bool own = true) {
        book_.addEntry(static_cast<int>(ids_[static_cast<std::size_t>(p.account)]), p.day, p.amount, payeeOf(i), own);
    }
    bench::SqlBook &book() { return book_; }

private:
    fs::path dir_;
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
    int reps = 3;
    double budget = 30;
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
    bool partial = false;
    long long done = 0;
};

std::deque<Row> rows;  // references stay valid as rows are added
Row &row(const std::string &name, int n, int accounts, const std::string &goal = "", double goalRatio = 0) {
    for (Row &r : rows)
        if (r.name == name && r.n == n && r.accounts == accounts) return r;
    rows.push_back({name, n, accounts, {}, {}, {}, goal, goalRatio, false, 0});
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

bool wanted(const Options &o, const std::string &name) { return o.only.empty() || name.find(o.only) != std::string::npos; }

int caseNumber = 0;
fs::path caseDir(const Options &o, const char *side) {
    return o.dir / ("tulva-compare-" + std::to_string(::getpid()) + "-" + std::to_string(++caseNumber) + "-" + side);
}

// One repetition of an insertion case; `tulvaFirst` alternates the order.
// A date-order case goes on to the workloads that need a whole book.
void insertionCase(const Options &o, int n, int accounts, Order order, bool tulvaFirst) {
    std::string name = std::string("insert, ") + orderName(order);
    bool insertWanted = wanted(o, name);
    bool bookWanted = order == Order::Date && (wanted(o, "delete") || wanted(o, "amount") || wanted(o, "lookup") ||
                                               wanted(o, "listing"));
    if (!insertWanted && !bookWanted) return;
    std::vector<Planned> list = plan(n, accounts, order);

    std::string goal;
    double goalRatio = 0;
    if (order == Order::Date && accounts == 10 && n == 10000) goal = ">= 0.75", goalRatio = 0.75;
    if (order == Order::Date && accounts == 10 && n == 100000) goal = ">= 0.35", goalRatio = 0.35;
    Row &r = row(name, n, accounts, goal, goalRatio);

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
    const double minTime = o.quick ? 0.05 : 0.25;
    Rng rng(0xfeed + static_cast<uint64_t>(n) + static_cast<uint64_t>(accounts));
    std::vector<int> accountKeys(1000);
    for (int &k : accountKeys) k = static_cast<int>(rng.below(static_cast<uint32_t>(accounts)));
    std::vector<ULONG> entryKeys(1000);
    for (ULONG &k : entryKeys) k = 1 + rng.below(static_cast<uint32_t>(n));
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
    both("lookup entry by number", at4 ? ">= 1.0" : "", at4 ? 1.0 : 0,
         [&] {
             return rate(minTime, 1000, [&] {
                 for (ULONG k : entryKeys) engine.entry(k, sink);
             });
         },
         [&] {
             return rate(minTime, 1000, [&] {
                 bench::SqlEntry e;
                 for (ULONG k : entryKeys) sql.book().entry(k, e);
             });
         });
    bool listGoal = n == 100000;
    both("listing every entry", listGoal ? ">= 1.5" : "", listGoal ? 1.5 : 0,
         [&] { return rate(minTime, n, [&] { engine.list(sink); }); },
         [&] { return rate(minTime, n, [&] { sql.book().list([&](const bench::SqlEntry &e) { sink += e.balance; }); }); });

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
    (void)sink;
}

// The import of n entries in date order as one unit: SQLite in one
// transaction; the engine with one call per entry.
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
        for (std::size_t i = 0; i < list.size(); ++i) engine.addEntry(list[i], static_cast<int>(i));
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

// The household workload (entries in date order over 10 accounts), each
// entry its own call or SQL transaction: tulva with syncing off and on,
// SQLite (WAL) with synchronous=OFF and FULL. Interleaved, medians.
struct DurabilityRow {
    const char *name;
    std::vector<double> rates;
};

std::vector<DurabilityRow> durability = {
    {"tulva, syncing off", {}},
    {"tulva, syncing on", {}},
    {"SQLite WAL, synchronous=OFF", {}},
    {"SQLite WAL, synchronous=FULL", {}},
};
int durabilityEntries = 0;

template <class Book>
double householdRate(Book &book, const std::vector<Planned> &list) {
    book.addAccounts(10);
    double secs = 0;
    std::size_t done = insertAll(book, list, list.size(), 1e9, secs);
    return static_cast<double>(done) / secs;
}

void durabilityCase(const Options &o, int rep) {
    if (!wanted(o, "durab")) return;
    durabilityEntries = o.quick ? 2000 : 10000;
    std::vector<Planned> list = plan(durabilityEntries, 10, Order::Date);
    for (int k = 0; k < 4; ++k) {
        int which = (k + rep) % 4;  // a different order in each repetition
        double r = 0;
        if (which < 2) {
            EngineBook engine(caseDir(o, "tulva"), which == 1);
            r = householdRate(engine, list);
        } else {
            SqlSide sql(caseDir(o, "sqlite"), which == 2 ? bench::SqlBook::Sync::Off : bench::SqlBook::Sync::Full);
            r = householdRate(sql, list);
        }
        durability[static_cast<std::size_t>(which)].rates.push_back(r);
    }
}

std::string fmtRate(double v);

void printDurability() {
    if (durability[0].rates.empty()) return;
    std::printf("\nhousehold workload, %d entries in date order over 10 accounts, each its own call or SQL transaction\n",
                durabilityEntries);
    double off = median(durability[0].rates);
    for (const DurabilityRow &r : durability) {
        double v = median(r.rates);
        std::printf("  %-30s %10s entries/s  %8.1f us each  %6.2f x tulva off\n", r.name, fmtRate(v).c_str(), 1e6 / v,
                    off / v);
    }
    std::fflush(stdout);
}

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

void printTable() {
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
        if (r.partial) goal += "  (part: " + std::to_string(r.done) + ")";
        std::printf("%-34s %7d %5d %10s %10s %7.2f %s  %s\n", r.name.c_str(), r.n, r.accounts, fmtRate(t).c_str(),
                    fmtRate(s).c_str(), ratio, floorCols.c_str(), goal.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--reps" && i + 1 < argc) {
            o.reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--budget" && i + 1 < argc) {
            o.budget = std::atof(argv[++i]);
        } else if (a == "--dir" && i + 1 < argc) {
            o.dir = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            o.only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--reps N] [--budget SECONDS] [--dir DIR] [--only TEXT]\n", argv[0]);
            return 2;
        }
    }
    if (o.quick) {
        o.reps = 1;
        o.budget = std::min(o.budget, 5.0);
    }
    fs::create_directories(o.dir);

    std::vector<int> sizes = o.quick ? std::vector<int>{1000, 10000} : std::vector<int>{1000, 10000, 100000};
    std::vector<int> accountCounts = {10, 100};
    auto start = Clock::now();
    for (int rep = 0; rep < o.reps; ++rep) {
        bool tulvaFirst = rep % 2 == 0;
        for (int n : sizes) {
            for (int accounts : accountCounts) {
                for (Order order : {Order::Date, Order::BackDated, Order::Random}) {
                    if (o.quick && order == Order::Random && n > 1000) continue;
                    insertionCase(o, n, accounts, order, tulvaFirst);
                    tulvaFirst = !tulvaFirst;
                }
                importCase(o, n, accounts, tulvaFirst);
            }
        }
        durabilityCase(o, rep);
        std::fprintf(stderr, "repetition %d of %d done after %.0f s\n", rep + 1, o.reps, seconds(start));
    }
    std::printf("tulva beside SQLite %s (WAL, synchronous=OFF; one SQL transaction per entry, one per import); "
                "medians of %d\n",
                sqlite3_libversion(), o.reps);
    printTable();
    printDurability();
    return 0;
}
