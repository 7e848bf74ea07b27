// The frame the rules of the check and the repair share: the book as read
// (the side files whole, the data file in bounded pieces), the findings,
// and the changes the repair is to store. The rules of each table live in
// their own file (check_accounts.cpp, check_transactions.cpp,
// check_categories.cpp, check_splits.cpp, check_budgets.cpp,
// check_memorized.cpp, check_classes.cpp, check_side_files.cpp); check.cpp
// lists them in their order and holds the frame's own steps.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "check.h"
#include "check_files.h"
#include "coding.h"
#include "platform.h"
#include "tulva.h"

namespace tulva::check {

using Bytes = std::vector<uint8_t>;

// ---- kinds ------------------------------------------------------------------

struct KindInfo {
    LONG kind;
    LONG mend;  // how findings of the kind are mended, unless a finding says otherwise
    const char *name;
};

const KindInfo *kindInfo(LONG kind);

// ---- small helpers ----------------------------------------------------------

inline ULONG get32(const Bytes &b, std::size_t at) { return coding::get32(b.data() + at); }

inline void put32(Bytes &b, std::size_t at, ULONG v) { coding::set32(b.data() + at, v); }

template <class E>
std::vector<E> entriesOf(const Bytes &b) {
    std::vector<E> out(b.size() / sizeof(E));
    if (!out.empty()) std::memcpy(out.data(), b.data(), out.size() * sizeof(E));
    return out;
}

template <class E>
Bytes bytesOf(const std::vector<E> &entries) {
    Bytes out(entries.size() * sizeof(E));
    if (!out.empty()) std::memcpy(out.data(), entries.data(), out.size());
    return out;
}

template <class E>
bool sameBytes(const E &a, const E &b) {
    return std::memcmp(&a, &b, sizeof(E)) == 0;
}

template <std::size_t N>
std::string_view textOf(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

// A record's text as an index entry holds it: at most the field less its
// terminator.
template <std::size_t N>
std::string_view keyOf(const char (&field)[N]) {
    return {field, strnlen(field, N - 1)};
}

template <std::size_t N>
bool terminated(const char (&field)[N]) {
    return strnlen(field, N) < N;
}

// Turns the control characters of a text into blanks, as the import does
// with what it reads; whether there were any.
template <std::size_t N>
bool blankControls(char (&field)[N]) {
    bool any = false;
    for (std::size_t i = 0, n = strnlen(field, N); i < n; ++i) {
        auto c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c == 0x7f) {
            field[i] = ' ';
            any = true;
        }
    }
    return any;
}

// The names of a record's fields that break a text rule, joined by commas.
class FieldList {
public:
    void add(const char *name) { text_ += text_.empty() ? name : std::string(", ") + name; }
    bool empty() const { return text_.empty(); }
    const std::string &text() const { return text_; }

private:
    std::string text_;
};

std::string quoted(std::string_view text);
std::string num(unsigned long long v);
std::string exact(double v);
// Two amounts shown with cents, or with every digit when cents do not tell
// them apart.
std::pair<std::string, std::string> amounts(double expected, double found);

// The largest size of an amount, or of a sum of amounts, that the book
// holds: the programs count in whole cents, and every cent of it stays
// exact in a double.
inline constexpr double kAmountLimit = 1e13;
inline bool countable(double v) { return std::isfinite(v) && std::fabs(v) <= kAmountLimit; }

// The rounding that adding amounts in another order can give.
inline double tolerance(double sumOfSizes) { return 1e-9 * std::max(1.0, sumOfSizes); }

inline bool closeTo(double found, double expected, double tol) {
    return std::isfinite(found) && std::fabs(found - expected) <= tol;
}

ULONG dayOf(const ACC_INFO &t);
inline bool sameDateText(const ACC_INFO &a, const ACC_INFO &b) {
    return std::strncmp(a.Acc_Date, b.Acc_Date, sizeof a.Acc_Date) == 0;
}

// ---- ranges of the data file --------------------------------------------------

struct Range {
    ULONG begin;
    unsigned long long end;
};

// Ranges of the data file, possibly overlapping, asked whether a range
// overlaps any of them.
class RangeSet {
public:
    void add(ULONG begin, std::size_t size);
    bool overlaps(ULONG pos, std::size_t size);

private:
    void sort();
    std::vector<Range> ranges_;
    std::vector<unsigned long long> reach_;  // the furthest end up to each range
    bool sorted_ = true;
};

// ---- the data file ------------------------------------------------------------

// The data file read on demand through the write point, so through the
// data file's one page cache and the log's view, with the bytes the rules
// change kept apart in blocks: what the check holds of the data file does
// not grow with its size, only with what the repair changes.
class DataView {
public:
    static constexpr std::size_t kBlock = 4096;

    // Learns the file's length; reads nothing yet.
    void attach(plat::File &file);
    // Length as the rules see it (cells added at the end included), and as
    // the file had it.
    unsigned long long size() const { return size_; }
    unsigned long long diskSize() const { return disk_; }

    // [pos, pos + len) must lie within size().
    void read(ULONG pos, void *out, std::size_t len);
    void write(ULONG pos, const void *in, std::size_t len);
    // Adds `len` zero bytes at the end; their position.
    ULONG grow(std::size_t len);
    // The bytes as the file holds them, without the changes.
    void readDisk(ULONG pos, void *out, std::size_t len);

    // The code of the first read that failed (its bytes read as zero), or 0.
    ULONG failure() const { return failure_; }

private:
    plat::File *file_ = nullptr;
    unsigned long long disk_ = 0;
    unsigned long long size_ = 0;
    std::map<unsigned long long, Bytes> changed_;  // whole blocks, by number
    ULONG failure_ = 0;
};

// ---- what the rules work on ---------------------------------------------------

// An entry as it is to be stored: where it came from (its entry number, or
// -1 when it is added) and whether its key moved it.
template <class E>
struct Out {
    E e;
    LONG from;
    bool moved;
};

template <class E>
using Screened = std::vector<std::pair<LONG, E>>;  // entry number, entry

// A record found through the two indexes of its table: its position and its
// entry in each (null where that index lacks it).
template <class E1, class E2>
struct Row {
    ULONG pos;
    const std::pair<LONG, E1> *a;
    const std::pair<LONG, E2> *b;
};

// The check keeps neither the side files as they were read nor the list of
// writes, which only storing needs. The rules' changes to records are kept
// either way: later rules read what earlier ones mended, so that the check
// tells what the repair's first pass mends.
enum class Purpose {
    Check,   // findings only
    Repair,  // findings, and the book as it is to be
};

struct AccountStats {
    double total = 0.0;
    double sizes = 0.0;
    bool broken = false;
};

class Frame {
public:
    // The findings go to `out`: all of them for the check, the changes
    // (those the repair mends) for the repair.
    Frame(Purpose purpose, Findings &out) : purpose_(purpose), out_(out) {}
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // Learns the side files (reading the counters) and attaches the data
    // file.
    [[nodiscard]] ULONG load();

    bool repairing() const { return purpose_ == Purpose::Repair; }

    // ---- findings ----
    // `mend` 0: the kind's own.
    void report(LONG kind, const char *file, LONG entry, ULONG pos, ULONG record, std::string_view expected,
                std::string_view found, std::string_view text, LONG mend = 0);
    void reportData(LONG kind, ULONG pos, ULONG record, std::string_view expected, std::string_view found,
                    std::string_view text, LONG mend = 0);
    // Counts a finding that the list has no room for, so that the caller
    // need not put it into words; false when it is to be reported. For the
    // rules that go through raw entries, where damage gives one finding per
    // entry.
    bool counted(LONG kind, LONG mend = 0);
    // Findings of this run that the repair mends.
    unsigned long long mended() const { return mended_; }

    // ---- records ----
    // Whether a whole record of `size` at `pos` lies in the data file as it
    // was read.
    bool fits(ULONG pos, std::size_t size) const {
        return static_cast<unsigned long long>(pos) + size <= data.diskSize();
    }
    unsigned long long dataSize() const { return data.diskSize(); }
    template <class R>
    R rec(ULONG pos) {
        R r;
        data.read(pos, &r, sizeof r);
        return r;
    }
    template <class R>
    void put(ULONG pos, const R &r) {
        putBytes(pos, &r, sizeof r);
    }
    void putBytes(ULONG pos, const void *bytes, std::size_t len);
    // A new 4-byte cell at the end of the data file holding `value`.
    ULONG appendCell(ULONG value);

    // ---- side files ----
    // What each side file is to hold: a counter as read (its first 4
    // bytes), an index or free list once a rule sets it (setWant). Until
    // then an index or list is its file's first length(f) bytes, read in
    // pieces by eachEntry, so that a file of millions of entries is never
    // held whole.
    Bytes want[kFileCount];
    void setWant(int f, Bytes bytes);
    bool existed(int f) const { return existed_[f]; }
    std::size_t length(int f) const { return onDisk_[f] ? keep_[f] : want[f].size(); }
    std::size_t diskLength(int f) const { return disk_[f]; }
    // Leaves out what lies past `len` of an index or list not set yet.
    void cutTo(int f, std::size_t len) { keep_[f] = std::min(keep_[f], len); }
    // Calls visit(entry number, entry) for each entry of an index or list
    // as it is to be.
    template <class E, class Visit>
    void eachEntry(int f, Visit visit);
    // Whether the file is to change (repair only; reads the file again).
    bool fileChanged(int f);
    // The code of the first read of a side file that failed, or 0.
    ULONG failure() const { return failure_; }

    // Puts an index in key order: entries that kept their key are checked in
    // the order they had (each that sorts before the one ahead of it is a
    // finding); moved and added entries go to their place.
    template <class E, class Less, class Show>
    void finishIndex(int f, std::vector<Out<E>> out, Less less, Show show);

    // ---- what the rules settle for the rules after them ----
    DataView data;

    // The entries of each index that lead to whole records, each position once.
    Screened<ACCOUNT_IDX> hs;
    Screened<ACCOUNTNUMBER_IDX> ns;
    Screened<ACCINFO_IDX> xs;
    Screened<ACCINFOREFDT_IDX> ds;
    Screened<CATPNAME_IDX> ps;
    Screened<CATTYPENAME_IDX> ys;
    Screened<SPLITINFO_IDX> ss;
    Screened<BUDGETCAT_IDX> budgetEntries;
    Screened<MEMORIZEDNUM_IDX> memorizedEntries;
    Screened<CLASSNAME_IDX> classEntries;

    // The records in use, table by table.
    std::vector<Row<ACCOUNT_IDX, ACCOUNTNUMBER_IDX>> accounts;
    std::vector<Row<ACCINFO_IDX, ACCINFOREFDT_IDX>> txs;
    std::vector<Row<CATPNAME_IDX, CATTYPENAME_IDX>> cats;
    std::vector<std::pair<LONG, SPLITINFO_IDX>> splits;  // split entries that agree with their records
    Screened<SPLITINFO_IDX> splitMismatch;                // split entries naming another reference
    // Entries of the one-index tables whose records hold their number.
    Screened<BUDGETCAT_IDX> budgets;
    Screened<MEMORIZEDNUM_IDX> memorizedSlots;
    Screened<CLASSNAME_IDX> classes;

    RangeSet both;                               // records both indexes of their table name
    std::map<ULONG, unsigned long long> single;  // records one index names, accepted one by one; disjoint
    RangeSet live;                               // every record in use, and the counter cells once settled
    std::set<ULONG> frozenAt;  // positions of records that overlap others: nothing in them is changed or told
    bool frozen(ULONG pos) const { return frozenAt.count(pos) != 0; }

    std::set<ULONG> accountNumbers;
    std::set<ULONG> sharedAccountNumbers;
    std::vector<ACCINFOREFDT_IDX> dateIdx;  // the account-and-date index as it is to be
    std::vector<ACCINFO_IDX> numIdx;
    ULONG cells[2] = {0, 0};  // the account and transaction counter cells, once settled
    bool hasCell[2] = {false, false};
    std::map<ULONG, AccountStats> stats;  // by account number

    // Ranges of the data file to write: every record or cell whose bytes
    // changed, and what was added at the end (repair only).
    std::vector<Range> dataWrites();

private:
    // Calls piece(bytes, entries) for the file's first `len` bytes, in
    // pieces of whole entries of `entrySize`.
    void eachDiskPiece(int f, std::size_t len, std::size_t entrySize,
                       const std::function<void(const uint8_t *, std::size_t)> &piece);
    void eachPiece(int f, std::size_t entrySize, const std::function<void(const uint8_t *, std::size_t)> &piece);

    Purpose purpose_;
    Findings &out_;
    unsigned long long mended_ = 0;
    bool existed_[kFileCount] = {};
    bool onDisk_[kFileCount] = {};     // an index or list not set yet: want is empty, the file stands for it
    std::size_t disk_[kFileCount] = {};  // each file's length
    std::size_t keep_[kFileCount] = {};  // what of an index or list not set yet is read
    ULONG failure_ = 0;
    std::vector<Range> dirty_;  // what the rules wrote into the data file
};

template <class E, class Visit>
void Frame::eachEntry(int f, Visit visit) {
    static_assert(std::is_trivially_copyable_v<E>);
    LONG at = 0;
    eachPiece(f, sizeof(E), [&](const uint8_t *bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            E e;
            std::memcpy(&e, bytes + i * sizeof(E), sizeof(E));
            visit(at++, e);
        }
    });
}

template <class E, class Less, class Show>
void Frame::finishIndex(int f, std::vector<Out<E>> out, Less less, Show show) {
    std::stable_sort(out.begin(), out.end(), [](const Out<E> &a, const Out<E> &b) {
        return (a.from < 0 ? LONG_MAX : a.from) < (b.from < 0 ? LONG_MAX : b.from);
    });
    const Out<E> *prev = nullptr;
    for (const Out<E> &o : out) {
        if (o.moved) continue;
        if (prev && less(o.e, prev->e))
            report(TULVA_FIND_ENTRY_ORDER, kFiles[f].name, o.from, o.e.ulAccts, 0, "after " + show(prev->e), show(o.e),
                   "the entry sorts before the one ahead of it");
        prev = &o;
    }
    std::stable_sort(out.begin(), out.end(), [&](const Out<E> &a, const Out<E> &b) { return less(a.e, b.e); });
    std::vector<E> entries;
    entries.reserve(out.size());
    for (const Out<E> &o : out) entries.push_back(o.e);
    setWant(f, bytesOf(entries));
}

// ---- the rules, in the files of their tables ------------------------------------

// Which records are in use (check.cpp): settled for every table before any
// record changes, for a change must never write into another record.
void screenEntries(Frame &b);
void claimRecords(Frame &b);
void freezeOverlaps(Frame &b);

// Side files (check_side_files.cpp).
void cutTails(Frame &b);
void healCounters(Frame &b);
void healFreeLists(Frame &b);

// Accounts (check_accounts.cpp).
void healAccounts(Frame &b);
void healAccountBalances(Frame &b);

// Transactions (check_transactions.cpp).
void healTransactionEntries(Frame &b);
void walkTransactions(Frame &b);
void healTransfers(Frame &b);

// Categories (check_categories.cpp) and split lines (check_splits.cpp).
void healCategories(Frame &b);
void healSplits(Frame &b);
// Budgets (check_budgets.cpp), memorized entries (check_memorized.cpp) and
// classes (check_classes.cpp).
void healBudgets(Frame &b);
void healMemorized(Frame &b);
void healClasses(Frame &b);

// A record of a table with one index is taken when it holds its entry's
// number and lies clear of every record taken (check.cpp).
bool claimSingle(Frame &b, ULONG pos, std::size_t size);

}  // namespace tulva::check
