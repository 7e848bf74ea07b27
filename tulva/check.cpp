// The one definition of a healthy book. The check and the repair share it:
// both build, in memory, the healthy book that the files describe, and each
// difference found on the way is a finding; the check reports them, the
// repair stores the healthy book. Where a difference cannot be settled from
// the book itself, the finding needs a person and nothing is changed.
//
// The rules, with the kind of finding a broken rule gives
// (R: the repair mends it; P: it needs a person):
//
// Files
//  - Index and free-list files hold whole entries.                   file-tail R
//  - A counter file holds 4 bytes. The account and transaction counter
//    files lead to a 4-byte cell inside the data file that no record
//    in use and no other counter overlaps.                           counter-cell R
//  - Every counter hands out a number above every number in use next,
//    one its table can hold (account numbers are cut to 16 bits,
//    transaction numbers stay below 2^31).                           counter-low R
// Index entries
//  - Every entry leads to a whole record inside the data file.       entry-outside R
//  - No index names one position twice.                              entry-duplicate R
//  - The two indexes of a table (accounts: holder/name and account
//    number; transactions: record number and account-and-date;
//    categories: parent-and-name and type-and-name) lead to the same
//    records. A position in one index only (and every split line) is a
//    record of the table when the record there agrees with the entry
//    and lies clear of the records taken before it: the other index
//    then lacks it (entry-missing R); otherwise the entry leads
//    nowhere and goes.                                               entry-stray R
//  - An entry agrees with its record: number, holder and name,
//    account number; account, day number and day sequence of a
//    transaction (the sequence may be 0: a transaction stored without
//    a predecessor keeps the caller's number in its record). Category
//    entries keep the parent, type and name the category had when it
//    was stored (a change rewrites only the record), so only their
//    number is compared.                                             entry-mismatch R
//  - Bytes after a text's terminator and in gaps are zero.           entry-padding R
//  - Every index is in key order.                                    entry-order R
//  - Where both indexes of accounts or of categories hold one number
//    for a record, the record holds it too; a transaction record
//    whose number lies above the transaction counter while its entry's
//    does not takes its entry's.                                     record-number R
//  - Transaction numbers and split references lie below 2^31: the
//    record-number order compares them by their signed difference.   number-range P
//  - Numbers are unique within a table.                              number-shared P
//  - A split entry names the reference of its record.                split-entry P
// The transactions of each account, in account-and-date order
//  - The running balance is the previous one plus the amount; the
//    first one's is its amount (within the rounding of the sums).    running-balance R
//  - In a row of transactions with the same date text, the day sequence
//    numbers increase.                                               day-sequence R
//  - The date is a calendar date in the stored form MM-DD-YYYY.      bad-date P
//  - Amounts and their sums are finite numbers.                      bad-amount P
//  - The account exists.                                             no-account P
// Accounts
//  - The balance is the sum of the account's transactions.           account-balance R
// Transfers
//  - A side's partner is stored (partner-gone R: the side is
//    unlinked), names the side back (partner-link P), belongs to the
//    account the side names (partner-account R), has the negated
//    amount (partner-amount P) and the same date (partner-date P).
// Categories
//  - A parent exists (category-parent P); following parents never
//    comes back to a category (category-cycle P).
// Records in use
//  - Every text field holds its terminator.                          record-text P
//  - No two records overlap. Records that do are changed in no way:
//    a change of one would change the other.                         record-overlap P
// Free lists
//  - Positions leave a whole record inside the data file
//    (free-outside R), overlap no record in use and no counter cell
//    (free-live R), and overlap no other free position
//    (free-duplicate R). Mended by dropping the position.
//
// Balances are compared within the rounding that adding the amounts in
// another order can give (a billionth of the sum of the amounts' sizes),
// so that a book whose transactions came out of date order counts as healthy
// and is left byte for byte as it is.
#include "check.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "filenames.h"
#include "index_cache.h"
#include "platform.h"
#include "sorted_index.h"
#include "store.h"
#include "unit.h"
#include "write_point.h"

namespace tulva::check {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- kinds ----------------------------------------------------------------

struct KindInfo {
    LONG kind;
    LONG mend;
    const char *name;
};

constexpr KindInfo kKinds[] = {
    {TULVA_FIND_FILE_TAIL, TULVA_MEND_REPAIR, "file-tail"},
    {TULVA_FIND_COUNTER_CELL, TULVA_MEND_REPAIR, "counter-cell"},
    {TULVA_FIND_COUNTER_LOW, TULVA_MEND_REPAIR, "counter-low"},
    {TULVA_FIND_ENTRY_OUTSIDE, TULVA_MEND_REPAIR, "entry-outside"},
    {TULVA_FIND_ENTRY_DUPLICATE, TULVA_MEND_REPAIR, "entry-duplicate"},
    {TULVA_FIND_ENTRY_STRAY, TULVA_MEND_REPAIR, "entry-stray"},
    {TULVA_FIND_ENTRY_MISSING, TULVA_MEND_REPAIR, "entry-missing"},
    {TULVA_FIND_ENTRY_MISMATCH, TULVA_MEND_REPAIR, "entry-mismatch"},
    {TULVA_FIND_ENTRY_PADDING, TULVA_MEND_REPAIR, "entry-padding"},
    {TULVA_FIND_ENTRY_ORDER, TULVA_MEND_REPAIR, "entry-order"},
    {TULVA_FIND_RECORD_NUMBER, TULVA_MEND_REPAIR, "record-number"},
    {TULVA_FIND_RUNNING_BALANCE, TULVA_MEND_REPAIR, "running-balance"},
    {TULVA_FIND_DAY_SEQUENCE, TULVA_MEND_REPAIR, "day-sequence"},
    {TULVA_FIND_ACCOUNT_BALANCE, TULVA_MEND_REPAIR, "account-balance"},
    {TULVA_FIND_PARTNER_GONE, TULVA_MEND_REPAIR, "partner-gone"},
    {TULVA_FIND_PARTNER_ACCOUNT, TULVA_MEND_REPAIR, "partner-account"},
    {TULVA_FIND_FREE_OUTSIDE, TULVA_MEND_REPAIR, "free-outside"},
    {TULVA_FIND_FREE_LIVE, TULVA_MEND_REPAIR, "free-live"},
    {TULVA_FIND_FREE_DUPLICATE, TULVA_MEND_REPAIR, "free-duplicate"},
    {TULVA_FIND_NUMBER_SHARED, TULVA_MEND_PERSON, "number-shared"},
    {TULVA_FIND_NO_ACCOUNT, TULVA_MEND_PERSON, "no-account"},
    {TULVA_FIND_BAD_DATE, TULVA_MEND_PERSON, "bad-date"},
    {TULVA_FIND_BAD_AMOUNT, TULVA_MEND_PERSON, "bad-amount"},
    {TULVA_FIND_RECORD_TEXT, TULVA_MEND_PERSON, "record-text"},
    {TULVA_FIND_RECORD_OVERLAP, TULVA_MEND_PERSON, "record-overlap"},
    {TULVA_FIND_PARTNER_LINK, TULVA_MEND_PERSON, "partner-link"},
    {TULVA_FIND_PARTNER_AMOUNT, TULVA_MEND_PERSON, "partner-amount"},
    {TULVA_FIND_PARTNER_DATE, TULVA_MEND_PERSON, "partner-date"},
    {TULVA_FIND_CATEGORY_PARENT, TULVA_MEND_PERSON, "category-parent"},
    {TULVA_FIND_CATEGORY_CYCLE, TULVA_MEND_PERSON, "category-cycle"},
    {TULVA_FIND_SPLIT_ENTRY, TULVA_MEND_PERSON, "split-entry"},
    {TULVA_FIND_NUMBER_RANGE, TULVA_MEND_PERSON, "number-range"},
};

const KindInfo *kindInfo(LONG kind) {
    for (const KindInfo &k : kKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

// ---- the book's files -----------------------------------------------------

enum FileId : int {
    kAccCounter,
    kTxCounter,
    kCatCounter,
    kSplitCounter,
    kAccFree,
    kTxFree,
    kHolderIdx,
    kNumberIdx,
    kTxNumIdx,
    kTxDateIdx,
    kCatNameIdx,
    kCatTypeIdx,
    kSplitIdx,
    kFileCount
};

struct FileSpec {
    const char *name;
    std::size_t entry;  // entry size; 4 for counters and free lists
};

constexpr FileSpec kFiles[kFileCount] = {
    {fname::kAccountCounter, 4},
    {fname::kTransactionCounter, 4},
    {fname::kCategoryCounter, 4},
    {fname::kSplitCounter, 4},
    {fname::kAccountFreeList, 4},
    {fname::kTransactionFreeList, 4},
    {fname::kAccountHolderIndex, sizeof(ACCOUNT_IDX)},
    {fname::kAccountNumberIndex, sizeof(ACCOUNTNUMBER_IDX)},
    {fname::kTransactionNumberIndex, sizeof(ACCINFO_IDX)},
    {fname::kTransactionDateIndex, sizeof(ACCINFOREFDT_IDX)},
    {fname::kCategoryParentNameIndex, sizeof(CATPNAME_IDX)},
    {fname::kCategoryTypeNameIndex, sizeof(CATTYPENAME_IDX)},
    {fname::kSplitIndex, sizeof(SPLITINFO_IDX)},
};

bool isCounter(int f) { return f <= kSplitCounter; }

struct FileImage {
    bool exists = false;
    Bytes bytes;
};

// Every file of the book as it was read.
struct Snapshot {
    Bytes data;
    FileImage files[kFileCount];
};

ULONG readAll(plat::File &file, Bytes &out) {
    ULONG len = wp::length(file);
    out.assign(len, 0);
    if (len == 0) return plat::kNoError;
    ULONG got = 0;
    if (ULONG rc = wp::readAt(file, 0, out.data(), len, &got)) return rc;
    out.resize(got);
    return plat::kNoError;
}

ULONG loadSnapshot(Snapshot &snap) {
    if (ULONG rc = store::requireData()) return rc;
    // Inside a group the index cache holds changes the files do not have
    // yet: they go to the unit first, so that the check reads them.
    if (ULONG rc = cache::flush()) return rc;
    if (ULONG rc = readAll(store::dataFile(), snap.data)) return rc;
    for (int f = 0; f < kFileCount; ++f) {
        plat::File file;
        ULONG rc = wp::open(kFiles[f].name, plat::OpenMode::OpenOnly, file);
        if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) continue;  // an empty index, an unused counter
        if (rc) return rc;
        snap.files[f].exists = true;
        if (ULONG rr = readAll(file, snap.files[f].bytes)) return rr;
    }
    return plat::kNoError;
}

ULONG get32(const Bytes &b, std::size_t at) {
    ULONG v = 0;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

void put32(Bytes &b, std::size_t at, ULONG v) { std::memcpy(b.data() + at, &v, sizeof v); }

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

// ---- texts for findings ---------------------------------------------------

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

// A text quoted, with bytes that do not print shown as \xNN.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::string num(unsigned long long v) { return std::to_string(v); }

std::string amount(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string exact(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Two amounts shown with cents, or with every digit when cents do not tell
// them apart.
std::pair<std::string, std::string> amounts(double expected, double found) {
    std::string e = amount(expected), f = amount(found);
    if (e == f) return {exact(expected), exact(found)};
    return {e, f};
}

template <std::size_t N>
void fill(char (&field)[N], std::string_view text) {
    std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// ---- the stored forms -------------------------------------------------------

ULONG dayOf(const ACC_INFO &t) {
    char date[sizeof t.Acc_Date + 1] = {};
    std::memcpy(date, t.Acc_Date, sizeof t.Acc_Date);
    return static_cast<ULONG>(NumberDate1(date));
}

bool sameDateText(const ACC_INFO &a, const ACC_INFO &b) {
    return std::strncmp(a.Acc_Date, b.Acc_Date, sizeof a.Acc_Date) == 0;
}

// MM-DD-YYYY, a day of the Gregorian calendar in the years the date text
// accepts.
bool isStoredDate(const char (&d)[11]) {
    auto digit = [&](int i) { return d[i] >= '0' && d[i] <= '9'; };
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (!digit(i)) return false;
    if (d[2] != '-' || d[5] != '-' || d[10] != '\0') return false;
    int month = (d[0] - '0') * 10 + (d[1] - '0');
    int day = (d[3] - '0') * 10 + (d[4] - '0');
    int year = (d[6] - '0') * 1000 + (d[7] - '0') * 100 + (d[8] - '0') * 10 + (d[9] - '0');
    if (year < 1000 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int last = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= last;
}

// The rounding that adding amounts in another order can give.
double tolerance(double sumOfSizes) { return 1e-9 * std::max(1.0, sumOfSizes); }

bool closeTo(double found, double expected, double tol) {
    return std::isfinite(found) && std::fabs(found - expected) <= tol;
}

ACCOUNT_IDX holderEntry(ULONG pos, const ACCOUNT &a) {
    ACCOUNT_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNo = a.Record_Number;
    sidx::copyText(e.Holder, sizeof e.Holder, a.Account_Holder);
    sidx::copyText(e.Name, sizeof e.Name, a.Account_Name);
    return e;
}

ACCOUNTNUMBER_IDX numberEntry(ULONG pos, const ACCOUNT &a) {
    ACCOUNTNUMBER_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNo = a.Record_Number;
    sidx::copyText(e.Account_Number, sizeof e.Account_Number, a.Account_Number);
    return e;
}

// A category entry with its number and its own parent or type and name,
// zero-filled (a name without a terminator is cut to the field).
template <class E>
E categoryEntry(ULONG pos, ULONG number, ULONG key, const char *name) {
    E e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNum = number;
    if constexpr (std::is_same_v<E, CATPNAME_IDX>)
        e.ulParent = key;
    else
        e.ulType = key;
    sidx::copyText(e.Name, sizeof e.Name, name);
    return e;
}

ULONG categoryKey(const CATPNAME_IDX &e) { return e.ulParent; }
ULONG categoryKey(const CATTYPENAME_IDX &e) { return e.ulType; }

// ---- building the healthy book --------------------------------------------

// An entry as it is to be stored: where it came from (its entry number, or
// -1 when it is added) and whether its key moved it.
template <class E>
struct Out {
    E e;
    LONG from;
    bool moved;
};

struct Range {
    ULONG begin;
    unsigned long long end;
};

// Ranges of the data file, possibly overlapping, asked whether a range
// overlaps any of them.
class RangeSet {
public:
    void add(ULONG begin, std::size_t size) {
        ranges_.push_back({begin, static_cast<unsigned long long>(begin) + size});
        sorted_ = false;
    }
    bool overlaps(ULONG pos, std::size_t size) {
        sort();
        unsigned long long end = static_cast<unsigned long long>(pos) + size;
        auto it = std::lower_bound(ranges_.begin(), ranges_.end(), end,
                                   [](const Range &r, unsigned long long e) { return r.begin < e; });
        std::size_t n = static_cast<std::size_t>(it - ranges_.begin());
        return n > 0 && reach_[n - 1] > pos;
    }

private:
    void sort() {
        if (sorted_) return;
        std::sort(ranges_.begin(), ranges_.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
        reach_.resize(ranges_.size());
        unsigned long long far = 0;
        for (std::size_t i = 0; i < ranges_.size(); ++i) reach_[i] = far = std::max(far, ranges_[i].end);
        sorted_ = true;
    }
    std::vector<Range> ranges_;
    std::vector<unsigned long long> reach_;  // the furthest end up to each range
    bool sorted_ = true;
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

class Healer {
public:
    explicit Healer(const Snapshot &snap) : snap_(snap), work_(snap.data) {
        for (int f = 0; f < kFileCount; ++f) want_[f] = snap.files[f].bytes;
    }

    // First which records are in use, settled for every table before any
    // record changes: a change must never write into another record.
    void run() {
        cutTails();
        screenAll();
        claimRecords();
        freezeOverlaps();
        healAccounts();
        healEntries();
        walkAccounts();
        healAccountBalances();
        healTransfers();
        healCategories();
        healSplits();
        healCounters();
        healFreeList(kAccFree, sizeof(ACCOUNT));
        healFreeList(kTxFree, sizeof(ACC_INFO));
    }

    std::vector<TULVA_FINDING> findings;

    bool fileChanged(int f) const {
        const FileImage &was = snap_.files[f];
        if (!was.exists) return !want_[f].empty();
        return want_[f] != was.bytes;
    }
    const Bytes &want(int f) const { return want_[f]; }

    // Ranges of the data file to write: every record or cell whose bytes
    // changed, and what was added at the end.
    std::vector<Range> dataWrites() const {
        std::vector<Range> out;
        std::vector<Range> d = dirty_;
        std::sort(d.begin(), d.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
        for (const Range &r : d) {
            if (!out.empty() && out.back().begin == r.begin && out.back().end == r.end) continue;
            if (std::memcmp(work_.data() + r.begin, snap_.data.data() + r.begin, r.end - r.begin) != 0)
                out.push_back(r);
        }
        if (work_.size() > snap_.data.size())
            out.push_back({static_cast<ULONG>(snap_.data.size()), work_.size()});
        return out;
    }
    const Bytes &work() const { return work_; }

private:
    const Snapshot &snap_;
    Bytes work_;  // the data file as it is to be
    Bytes want_[kFileCount];
    std::vector<Range> dirty_;

    // The entries of each index that lead to whole records, each position once.
    Screened<ACCOUNT_IDX> hs_;
    Screened<ACCOUNTNUMBER_IDX> ns_;
    Screened<ACCINFO_IDX> xs_;
    Screened<ACCINFOREFDT_IDX> ds_;
    Screened<CATPNAME_IDX> ps_;
    Screened<CATTYPENAME_IDX> ys_;
    Screened<SPLITINFO_IDX> ss_;

    // The records in use, table by table.
    std::vector<Row<ACCOUNT_IDX, ACCOUNTNUMBER_IDX>> accounts_;
    std::vector<Row<ACCINFO_IDX, ACCINFOREFDT_IDX>> txs_;
    std::vector<Row<CATPNAME_IDX, CATTYPENAME_IDX>> cats_;
    std::vector<std::pair<LONG, SPLITINFO_IDX>> splits_;  // split entries that agree with their records
    std::set<std::pair<LONG, ULONG>> splitMismatch_;      // (entry, position) naming another reference

    RangeSet both_;          // records both indexes of their table name
    std::map<ULONG, unsigned long long> single_;  // records one index names, accepted one by one; disjoint
    RangeSet live_;          // every record in use, and the counter cells once settled
    std::set<ULONG> frozen_;  // positions of records that overlap others: nothing in them is changed or told

    std::set<ULONG> accountNumbers_;
    std::set<ULONG> sharedAccountNumbers_;
    std::vector<ACCINFOREFDT_IDX> dateIdx_;  // the account-and-date index as it is to be
    std::vector<ACCINFO_IDX> numIdx_;
    ULONG cells_[2] = {0, 0};  // the account and transaction counter cells, once settled
    bool hasCell_[2] = {false, false};

    struct AccountStats {
        double total = 0.0;
        double sizes = 0.0;
        bool broken = false;
    };
    std::map<ULONG, AccountStats> stats_;

    bool frozen(ULONG pos) const { return frozen_.count(pos) != 0; }

    // ---- findings ----

    void report(LONG kind, const char *file, LONG entry, ULONG pos, ULONG record, std::string_view expected,
                std::string_view found, std::string_view text) {
        TULVA_FINDING f{};
        f.lKind = kind;
        const KindInfo *k = kindInfo(kind);
        f.lMend = k ? k->mend : TULVA_MEND_PERSON;
        fill(f.szFile, file);
        f.lEntry = entry;
        f.ulPosition = pos;
        f.ulRecord = record;
        fill(f.szExpected, expected);
        fill(f.szFound, found);
        fill(f.szText, text);
        findings.push_back(f);
    }

    void reportData(LONG kind, ULONG pos, ULONG record, std::string_view expected, std::string_view found,
                    std::string_view text) {
        report(kind, fname::kDataFile, TULVA_NO_ENTRY, pos, record, expected, found, text);
    }

    // ---- records ----

    std::size_t dataSize() const { return snap_.data.size(); }
    bool fits(ULONG pos, std::size_t size) const {
        return static_cast<unsigned long long>(pos) + size <= snap_.data.size();
    }
    template <class R>
    R rec(ULONG pos) const {
        R r;
        std::memcpy(&r, work_.data() + pos, sizeof r);
        return r;
    }
    template <class R>
    void put(ULONG pos, const R &r) {
        std::memcpy(work_.data() + pos, &r, sizeof r);
        dirty_.push_back({pos, static_cast<unsigned long long>(pos) + sizeof r});
    }

    // ---- files ----

    void cutTails() {
        for (int f = 0; f < kFileCount; ++f) {
            Bytes &b = want_[f];
            std::size_t keep = isCounter(f) ? (b.size() > 4 ? 4 : b.size()) : b.size() / kFiles[f].entry * kFiles[f].entry;
            if (keep == b.size()) continue;
            report(TULVA_FIND_FILE_TAIL, kFiles[f].name, static_cast<LONG>(keep / kFiles[f].entry), TULVA_NO_POSITION, 0,
                   "length " + num(keep), "length " + num(b.size()),
                   isCounter(f) ? "the counter file holds more than its 4 bytes"
                                : "the file ends in a part of an entry, which the engine ignores");
            b.resize(keep);
        }
    }

    // Entries of an index that lead to whole records, each position once.
    template <class E, class Number>
    Screened<E> screen(int f, std::size_t recordSize, const char *what, Number number) {
        std::vector<E> all = entriesOf<E>(want_[f]);
        Screened<E> out;
        std::set<ULONG> seen;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const E &e = all[i];
            LONG at = static_cast<LONG>(i);
            if (!fits(e.ulAccts, recordSize)) {
                std::string last = dataSize() >= recordSize ? "position at most " + num(dataSize() - recordSize)
                                                            : std::string("no position (the data file is too short)");
                report(TULVA_FIND_ENTRY_OUTSIDE, kFiles[f].name, at, e.ulAccts, number(e), last,
                       "position " + num(e.ulAccts), std::string("the ") + what + " entry leads past the end of the data file");
                continue;
            }
            if (!seen.insert(e.ulAccts).second) {
                report(TULVA_FIND_ENTRY_DUPLICATE, kFiles[f].name, at, e.ulAccts, number(e), "one entry for the position",
                       "a second entry", std::string("the ") + what + " index names this position twice");
                continue;
            }
            out.push_back({at, e});
        }
        return out;
    }

    void screenAll() {
        auto recNo = [](const auto &e) { return e.ulRecNo; };
        auto recNum = [](const auto &e) { return e.ulRecNum; };
        auto txOf = [&](const ACCINFOREFDT_IDX &e) {
            return fits(e.ulAccts, sizeof(ACC_INFO)) ? rec<ACC_INFO>(e.ulAccts).Record_Number : 0;
        };
        hs_ = screen<ACCOUNT_IDX>(kHolderIdx, sizeof(ACCOUNT), "account", recNo);
        ns_ = screen<ACCOUNTNUMBER_IDX>(kNumberIdx, sizeof(ACCOUNT), "account", recNo);
        xs_ = screen<ACCINFO_IDX>(kTxNumIdx, sizeof(ACC_INFO), "transaction", recNum);
        ds_ = screen<ACCINFOREFDT_IDX>(kTxDateIdx, sizeof(ACC_INFO), "transaction", txOf);
        ps_ = screen<CATPNAME_IDX>(kCatNameIdx, sizeof(CATEGORY), "category", recNum);
        ys_ = screen<CATTYPENAME_IDX>(kCatTypeIdx, sizeof(CATEGORY), "category", recNum);
        ss_ = screen<SPLITINFO_IDX>(kSplitIdx, sizeof(SPLIT_INFO), "split", recNum);
    }

    // ---- the records in use ----

    template <class E1, class E2>
    void addBoth(const Screened<E1> &as, const Screened<E2> &bs, std::size_t size) {
        std::set<ULONG> inB;
        for (const auto &b : bs) inB.insert(b.second.ulAccts);
        for (const auto &a : as)
            if (inB.count(a.second.ulAccts)) both_.add(a.second.ulAccts, size);
    }

    // A record one index names alone is taken when it lies clear of every
    // record taken so far: otherwise it is part of another record.
    bool claimSingle(ULONG pos, std::size_t size) {
        unsigned long long end = static_cast<unsigned long long>(pos) + size;
        if (both_.overlaps(pos, size)) return false;
        auto next = single_.lower_bound(pos);
        if (next != single_.end() && next->first < end) return false;
        if (next != single_.begin() && std::prev(next)->second > pos) return false;
        single_[pos] = end;
        return true;
    }

    // The positions both indexes of a table name, and those one names whose
    // record agrees with its entry and overlaps no record taken; the other
    // entries lead nowhere.
    template <class E1, class E2, class Ok1, class Ok2, class Num1, class Num2>
    std::vector<Row<E1, E2>> pairUp(const Screened<E1> &as, int fa, Ok1 okA, Num1 numA, const Screened<E2> &bs,
                                    int fb, Ok2 okB, Num2 numB, std::size_t size, const char *what) {
        std::unordered_map<ULONG, std::size_t> inB;
        for (std::size_t k = 0; k < bs.size(); ++k) inB[bs[k].second.ulAccts] = k;
        std::set<ULONG> inA;
        std::vector<Row<E1, E2>> rows;
        auto stray = [&](int f, LONG at, ULONG pos, ULONG number) {
            report(TULVA_FIND_ENTRY_STRAY, kFiles[f].name, at, pos, number,
                   std::string("the ") + what + " it names at this position", "a record that is not it",
                   std::string("the ") + what + " entry is in this index only and its record does not agree with it");
        };
        for (const auto &a : as) {
            ULONG pos = a.second.ulAccts;
            inA.insert(pos);
            auto it = inB.find(pos);
            const std::pair<LONG, E2> *b = it == inB.end() ? nullptr : &bs[it->second];
            if (!b && !(okA(a.second) && claimSingle(pos, size))) {
                stray(fa, a.first, pos, numA(a.second));
                continue;
            }
            rows.push_back({pos, &a, b});
        }
        for (const auto &b : bs) {
            ULONG pos = b.second.ulAccts;
            if (inA.count(pos)) continue;
            if (!(okB(b.second) && claimSingle(pos, size))) {
                stray(fb, b.first, pos, numB(b.second));
                continue;
            }
            rows.push_back({pos, nullptr, &b});
        }
        return rows;
    }

    void claimRecords() {
        addBoth(hs_, ns_, sizeof(ACCOUNT));
        addBoth(xs_, ds_, sizeof(ACC_INFO));
        addBoth(ps_, ys_, sizeof(CATEGORY));

        auto recNo = [](const auto &e) { return e.ulRecNo; };
        auto okH = [&](const ACCOUNT_IDX &e) {
            ACCOUNT a = rec<ACCOUNT>(e.ulAccts);
            return e.ulRecNo == a.Record_Number && textOf(e.Holder) == keyOf(a.Account_Holder) &&
                   textOf(e.Name) == keyOf(a.Account_Name);
        };
        auto okN = [&](const ACCOUNTNUMBER_IDX &e) {
            ACCOUNT a = rec<ACCOUNT>(e.ulAccts);
            return e.ulRecNo == a.Record_Number && textOf(e.Account_Number) == keyOf(a.Account_Number);
        };
        accounts_ = pairUp(hs_, kHolderIdx, okH, recNo, ns_, kNumberIdx, okN, recNo, sizeof(ACCOUNT), "account");

        auto okX = [&](const ACCINFO_IDX &e) { return e.ulRecNum == rec<ACC_INFO>(e.ulAccts).Record_Number; };
        auto okD = [&](const ACCINFOREFDT_IDX &e) {
            ACC_INFO t = rec<ACC_INFO>(e.ulAccts);
            return e.ulAccRef == t.Account_Ref && e.ulDate == dayOf(t);
        };
        auto numX = [](const ACCINFO_IDX &e) { return e.ulRecNum; };
        auto numD = [&](const ACCINFOREFDT_IDX &e) { return rec<ACC_INFO>(e.ulAccts).Record_Number; };
        txs_ = pairUp(xs_, kTxNumIdx, okX, numX, ds_, kTxDateIdx, okD, numD, sizeof(ACC_INFO), "transaction");

        auto recNum = [](const auto &e) { return e.ulRecNum; };
        auto okC = [&](const auto &e) { return e.ulRecNum == rec<CATEGORY>(e.ulAccts).Record_Number; };
        cats_ = pairUp(ps_, kCatNameIdx, okC, recNum, ys_, kCatTypeIdx, okC, recNum, sizeof(CATEGORY), "category");

        // Split lines have one index: a line is taken when its record names
        // the entry's reference and it lies clear of every record taken.
        for (const auto &[at, e] : ss_) {
            SPLIT_INFO s = rec<SPLIT_INFO>(e.ulAccts);
            if (e.ulRecNum != s.Account_Ref) {
                splitMismatch_.insert({at, e.ulAccts});
                continue;
            }
            if (!claimSingle(e.ulAccts, sizeof(SPLIT_INFO))) {
                report(TULVA_FIND_ENTRY_STRAY, kFiles[kSplitIdx].name, at, e.ulAccts, s.Record_Number,
                       "a split line of its own at this position", "a part of another record",
                       "the split entry leads into another record in use");
                continue;
            }
            splits_.push_back({at, e});
        }
    }

    // Records in use that overlap others: each is told, and none is
    // changed, for a change of one would change the other.
    void freezeOverlaps() {
        struct Live {
            Range r;
            ULONG record;
        };
        std::vector<Live> all;
        for (const auto &row : accounts_)
            all.push_back({{row.pos, row.pos + 0ULL + sizeof(ACCOUNT)}, rec<ACCOUNT>(row.pos).Record_Number});
        for (const auto &row : txs_)
            all.push_back({{row.pos, row.pos + 0ULL + sizeof(ACC_INFO)}, rec<ACC_INFO>(row.pos).Record_Number});
        for (const auto &row : cats_)
            all.push_back({{row.pos, row.pos + 0ULL + sizeof(CATEGORY)}, rec<CATEGORY>(row.pos).Record_Number});
        for (const auto &[at, e] : splits_)
            all.push_back({{e.ulAccts, e.ulAccts + 0ULL + sizeof(SPLIT_INFO)}, rec<SPLIT_INFO>(e.ulAccts).Record_Number});
        for (const Live &l : all) live_.add(l.r.begin, static_cast<std::size_t>(l.r.end - l.r.begin));
        std::stable_sort(all.begin(), all.end(), [](const Live &a, const Live &b) { return a.r.begin < b.r.begin; });
        unsigned long long far = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            bool before = i > 0 && far > all[i].r.begin;
            bool after = i + 1 < all.size() && all[i + 1].r.begin < all[i].r.end;
            far = std::max(far, all[i].r.end);
            if (!before && !after) continue;
            frozen_.insert(all[i].r.begin);
            reportData(TULVA_FIND_RECORD_OVERLAP, all[i].r.begin, all[i].record, "a record of its own",
                       "a record overlapping another in use",
                       "two records in use overlap; neither is changed until a person settles which is which");
        }
    }

    // Puts an index in key order: entries that kept their key are checked in
    // the order they had (each that sorts before the one ahead of it is a
    // finding); moved and added entries go to their place.
    template <class E, class Less, class Show>
    void finishIndex(int f, std::vector<Out<E>> out, Less less, Show show) {
        std::stable_sort(out.begin(), out.end(), [](const Out<E> &a, const Out<E> &b) {
            return (a.from < 0 ? LONG_MAX : a.from) < (b.from < 0 ? LONG_MAX : b.from);
        });
        const Out<E> *prev = nullptr;
        for (const Out<E> &o : out) {
            if (o.moved) continue;
            if (prev && less(o.e, prev->e))
                report(TULVA_FIND_ENTRY_ORDER, kFiles[f].name, o.from, o.e.ulAccts, 0, "after " + show(prev->e),
                       show(o.e), "the entry sorts before the one ahead of it");
            prev = &o;
        }
        std::stable_sort(out.begin(), out.end(), [&](const Out<E> &a, const Out<E> &b) { return less(a.e, b.e); });
        std::vector<E> entries;
        entries.reserve(out.size());
        for (const Out<E> &o : out) entries.push_back(o.e);
        want_[f] = bytesOf(entries);
    }

    // ---- accounts ----

    void healAccounts() {
        std::vector<Out<ACCOUNT_IDX>> hOut;
        std::vector<Out<ACCOUNTNUMBER_IDX>> nOut;
        std::map<ULONG, ULONG> firstAt;  // number -> position
        for (const auto &row : accounts_) {
            ACCOUNT a = rec<ACCOUNT>(row.pos);
            bool cold = frozen(row.pos);
            if (!cold && row.a && row.b && row.a->second.ulRecNo == row.b->second.ulRecNo &&
                row.a->second.ulRecNo <= 0xFFFF && row.a->second.ulRecNo != a.Record_Number) {
                reportData(TULVA_FIND_RECORD_NUMBER, row.pos, row.a->second.ulRecNo,
                           "account " + num(row.a->second.ulRecNo), "account " + num(a.Record_Number),
                           "the account record's number differs from the one both account indexes hold");
                a.Record_Number = static_cast<USHORT>(row.a->second.ulRecNo);
                put(row.pos, a);
            }
            ACCOUNT_IDX h = holderEntry(row.pos, a);
            ACCOUNTNUMBER_IDX n = numberEntry(row.pos, a);
            std::string label = quoted(keyOf(a.Account_Holder)) + ":" + quoted(keyOf(a.Account_Name));
            if (row.a) {
                const ACCOUNT_IDX &was = row.a->second;
                bool sameKey = was.ulRecNo == h.ulRecNo && textOf(was.Holder) == textOf(h.Holder) &&
                               textOf(was.Name) == textOf(h.Name);
                if (!sameBytes(was, h)) {
                    if (sameKey)
                        report(TULVA_FIND_ENTRY_PADDING, kFiles[kHolderIdx].name, row.a->first, row.pos, a.Record_Number,
                               "zero bytes", "other bytes", "the entry's bytes after its texts are not zero");
                    else
                        report(TULVA_FIND_ENTRY_MISMATCH, kFiles[kHolderIdx].name, row.a->first, row.pos,
                               a.Record_Number, "account " + num(h.ulRecNo) + " " + label,
                               "account " + num(was.ulRecNo) + " " + quoted(textOf(was.Holder)) + ":" +
                                   quoted(textOf(was.Name)),
                               "the holder/name entry disagrees with its account record");
                }
                hOut.push_back({h, row.a->first, !(textOf(was.Holder) == textOf(h.Holder) && textOf(was.Name) == textOf(h.Name))});
            } else {
                report(TULVA_FIND_ENTRY_MISSING, kFiles[kHolderIdx].name, TULVA_NO_ENTRY, row.pos, a.Record_Number,
                       "an entry for account " + num(a.Record_Number), "none",
                       "the account is in the account-number index but not in the holder/name index");
                hOut.push_back({h, -1, true});
            }
            if (row.b) {
                const ACCOUNTNUMBER_IDX &was = row.b->second;
                bool sameKey = was.ulRecNo == n.ulRecNo && textOf(was.Account_Number) == textOf(n.Account_Number);
                if (!sameBytes(was, n)) {
                    if (sameKey)
                        report(TULVA_FIND_ENTRY_PADDING, kFiles[kNumberIdx].name, row.b->first, row.pos, a.Record_Number,
                               "zero bytes", "other bytes", "the entry's bytes after its text are not zero");
                    else
                        report(TULVA_FIND_ENTRY_MISMATCH, kFiles[kNumberIdx].name, row.b->first, row.pos,
                               a.Record_Number, "account " + num(n.ulRecNo) + " " + quoted(keyOf(a.Account_Number)),
                               "account " + num(was.ulRecNo) + " " + quoted(textOf(was.Account_Number)),
                               "the account-number entry disagrees with its account record");
                }
                nOut.push_back({n, row.b->first, textOf(was.Account_Number) != textOf(n.Account_Number)});
            } else {
                report(TULVA_FIND_ENTRY_MISSING, kFiles[kNumberIdx].name, TULVA_NO_ENTRY, row.pos, a.Record_Number,
                       "an entry for account " + num(a.Record_Number), "none",
                       "the account is in the holder/name index but not in the account-number index");
                nOut.push_back({n, -1, true});
            }
            accountNumbers_.insert(a.Record_Number);
            if (cold) continue;
            auto [it, fresh] = firstAt.emplace(a.Record_Number, row.pos);
            if (!fresh) {
                sharedAccountNumbers_.insert(a.Record_Number);
                reportData(TULVA_FIND_NUMBER_SHARED, row.pos, a.Record_Number, "one account numbered " + num(a.Record_Number),
                           "another at position " + num(it->second), "two accounts share one number");
            }
            std::string missing;
            auto need = [&](const auto &field, const char *name) {
                if (!terminated(field)) missing += missing.empty() ? name : std::string(", ") + name;
            };
            need(a.Account_Holder, "holder");
            need(a.Account_Name, "name");
            need(a.Account_Number, "account number");
            need(a.Type_Name, "type name");
            need(a.Contact, "contact");
            need(a.Phone, "phone");
            need(a.Comments, "comments");
            need(a.Active_From, "active from");
            need(a.Active_To, "active to");
            need(a.Expired, "expired");
            if (!missing.empty())
                reportData(TULVA_FIND_RECORD_TEXT, row.pos, a.Record_Number, "terminated texts", "unterminated: " + missing,
                           "account texts run to the end of their fields without a terminator");
        }
        auto showH = [](const ACCOUNT_IDX &e) { return quoted(textOf(e.Holder)) + ":" + quoted(textOf(e.Name)); };
        auto showN = [](const ACCOUNTNUMBER_IDX &e) { return quoted(textOf(e.Account_Number)); };
        finishIndex(kHolderIdx, std::move(hOut),
                    [](const ACCOUNT_IDX &a, const ACCOUNT_IDX &b) {
                        return std::memcmp(a.Holder, b.Holder, sizeof a.Holder + sizeof a.Name) < 0;
                    },
                    showH);
        finishIndex(kNumberIdx, std::move(nOut),
                    [](const ACCOUNTNUMBER_IDX &a, const ACCOUNTNUMBER_IDX &b) {
                        return std::memcmp(a.Account_Number, b.Account_Number, sizeof a.Account_Number) < 0;
                    },
                    showN);
    }

    // ---- transactions: the two indexes ----

    // The transaction counter's value, when its file and cell can be read.
    bool txCounter(ULONG &value) const {
        const Bytes &f = want_[kTxCounter];
        if (f.size() < 4) return false;
        ULONG cell = get32(f, 0);
        if (!fits(cell, 4)) return false;
        value = get32(snap_.data, cell);
        return true;
    }

    void healEntries() {
        std::vector<Out<ACCINFO_IDX>> xOut;
        std::vector<Out<ACCINFOREFDT_IDX>> dOut;
        ULONG counter = 0;
        bool haveCounter = txCounter(counter);
        for (const auto &row : txs_) {
            ACC_INFO t = rec<ACC_INFO>(row.pos);
            // A number above every number handed out is the record's damage,
            // when its entry holds one that was handed out.
            if (row.a && !frozen(row.pos) && haveCounter && t.Record_Number > counter &&
                row.a->second.ulRecNum <= counter && row.a->second.ulRecNum != 0) {
                reportData(TULVA_FIND_RECORD_NUMBER, row.pos, row.a->second.ulRecNum,
                           "transaction " + num(row.a->second.ulRecNum), "transaction " + num(t.Record_Number),
                           "the transaction record's number lies above the transaction counter; its entry's is taken");
                t.Record_Number = row.a->second.ulRecNum;
                put(row.pos, t);
            }
            if (!frozen(row.pos) && t.Record_Number >= 0x80000000u)
                reportData(TULVA_FIND_NUMBER_RANGE, row.pos, t.Record_Number, "a number below 2147483648",
                           num(t.Record_Number), "the transaction's number is beyond the order of the record-number index");
            ACCINFO_IDX x;
            sidx::clear(x);
            x.ulAccts = row.pos;
            x.ulRecNum = t.Record_Number;
            if (row.a) {
                if (!sameBytes(row.a->second, x))
                    report(TULVA_FIND_ENTRY_MISMATCH, kFiles[kTxNumIdx].name, row.a->first, row.pos, t.Record_Number,
                           "transaction " + num(t.Record_Number), "transaction " + num(row.a->second.ulRecNum),
                           "the record-number entry names another number than its record");
                xOut.push_back({x, row.a->first, row.a->second.ulRecNum != x.ulRecNum});
            } else {
                report(TULVA_FIND_ENTRY_MISSING, kFiles[kTxNumIdx].name, TULVA_NO_ENTRY, row.pos, t.Record_Number,
                       "an entry for transaction " + num(t.Record_Number), "none",
                       "the transaction is in the account-and-date index but not in the record-number index");
                xOut.push_back({x, -1, true});
            }
            ACCINFOREFDT_IDX d;
            sidx::clear(d);
            d.ulAccts = row.pos;
            d.ulAccRef = t.Account_Ref;
            d.ulDate = dayOf(t);
            d.ulTrans = t.Trans_Num;
            if (row.b) {
                const ACCINFOREFDT_IDX &was = row.b->second;
                if (was.ulTrans == 0) d.ulTrans = 0;  // stored without a predecessor
                if (!sameBytes(was, d))
                    report(TULVA_FIND_ENTRY_MISMATCH, kFiles[kTxDateIdx].name, row.b->first, row.pos, t.Record_Number,
                           "account " + num(d.ulAccRef) + " day " + num(d.ulDate) + " sequence " + num(d.ulTrans),
                           "account " + num(was.ulAccRef) + " day " + num(was.ulDate) + " sequence " + num(was.ulTrans),
                           "the account-and-date entry disagrees with its record");
                dOut.push_back({d, row.b->first, was.ulAccRef != d.ulAccRef || was.ulDate != d.ulDate});
            } else {
                report(TULVA_FIND_ENTRY_MISSING, kFiles[kTxDateIdx].name, TULVA_NO_ENTRY, row.pos, t.Record_Number,
                       "an entry for transaction " + num(t.Record_Number), "none",
                       "the transaction is in the record-number index but not in the account-and-date index");
                dOut.push_back({d, -1, true});
            }
        }

        finishIndex(kTxNumIdx, std::move(xOut),
                    [](const ACCINFO_IDX &a, const ACCINFO_IDX &b) { return a.ulRecNum < b.ulRecNum; },
                    [](const ACCINFO_IDX &e) { return "transaction " + num(e.ulRecNum); });
        numIdx_ = entriesOf<ACCINFO_IDX>(want_[kTxNumIdx]);
        const ACCINFO_IDX *first = nullptr;  // of the run of one number, leaving out frozen records
        for (const ACCINFO_IDX &x : numIdx_) {
            if (frozen(x.ulAccts)) continue;
            if (first && first->ulRecNum == x.ulRecNum)
                reportData(TULVA_FIND_NUMBER_SHARED, x.ulAccts, x.ulRecNum, "one transaction numbered " + num(x.ulRecNum),
                           "another at position " + num(first->ulAccts), "two transactions share one number");
            else
                first = &x;
        }

        finishDateIndex(std::move(dOut));
    }

    // The account-and-date index keeps the order of insertion within an
    // account and day, so it is not sorted whole: entries that kept their
    // key keep their order, and each moved or added one goes among the
    // entries of its account and day before the first of the same date with
    // a higher day sequence number.
    void finishDateIndex(std::vector<Out<ACCINFOREFDT_IDX>> out) {
        auto key = [](const ACCINFOREFDT_IDX &e) { return std::pair{e.ulAccRef, e.ulDate}; };
        std::vector<Out<ACCINFOREFDT_IDX>> base, moved;
        for (auto &o : out) (o.moved ? moved : base).push_back(o);
        std::stable_sort(base.begin(), base.end(), [](const auto &a, const auto &b) { return a.from < b.from; });
        const Out<ACCINFOREFDT_IDX> *prev = nullptr;
        for (const auto &o : base) {
            if (prev && key(o.e) < key(prev->e))
                report(TULVA_FIND_ENTRY_ORDER, kFiles[kTxDateIdx].name, o.from, o.e.ulAccts,
                       rec<ACC_INFO>(o.e.ulAccts).Record_Number,
                       "after account " + num(prev->e.ulAccRef) + " day " + num(prev->e.ulDate),
                       "account " + num(o.e.ulAccRef) + " day " + num(o.e.ulDate),
                       "the entry sorts before the one ahead of it");
            prev = &o;
        }
        std::stable_sort(base.begin(), base.end(), [&](const auto &a, const auto &b) { return key(a.e) < key(b.e); });
        auto trans = [&](const ACCINFOREFDT_IDX &e) { return rec<ACC_INFO>(e.ulAccts).Trans_Num; };
        std::stable_sort(moved.begin(), moved.end(), [&](const auto &a, const auto &b) {
            if (key(a.e) != key(b.e)) return key(a.e) < key(b.e);
            return trans(a.e) < trans(b.e);
        });
        dateIdx_.clear();
        std::size_t i = 0, j = 0;
        while (i < base.size() || j < moved.size()) {
            bool takeMoved;
            if (j == moved.size()) {
                takeMoved = false;
            } else if (i == base.size()) {
                takeMoved = true;
            } else if (key(moved[j].e) != key(base[i].e)) {
                takeMoved = key(moved[j].e) < key(base[i].e);
            } else {
                ACC_INFO b = rec<ACC_INFO>(base[i].e.ulAccts);
                ACC_INFO m = rec<ACC_INFO>(moved[j].e.ulAccts);
                takeMoved = sameDateText(b, m) && b.Trans_Num > m.Trans_Num;
            }
            dateIdx_.push_back(takeMoved ? moved[j++].e : base[i++].e);
        }
        want_[kTxDateIdx] = bytesOf(dateIdx_);
    }

    // ---- the transactions of each account, in date order ----

    void walkAccounts() {
        std::size_t runStart = 0;
        double running = 0.0;  // the balance the next transaction of the account builds on
        for (std::size_t i = 0; i < dateIdx_.size(); ++i) {
            ACCINFOREFDT_IDX &d = dateIdx_[i];
            ACC_INFO t = rec<ACC_INFO>(d.ulAccts);
            bool first = i == 0 || dateIdx_[i - 1].ulAccRef != d.ulAccRef;
            bool cold = frozen(d.ulAccts);

            if (!cold) {
                if (!isStoredDate(t.Acc_Date))
                    reportData(TULVA_FIND_BAD_DATE, d.ulAccts, t.Record_Number, "a date MM-DD-YYYY",
                               quoted(textOf(t.Acc_Date)), "the transaction's date is not a calendar date in the stored form");
                if (!accountNumbers_.count(t.Account_Ref))
                    reportData(TULVA_FIND_NO_ACCOUNT, d.ulAccts, t.Record_Number,
                               "an account numbered " + num(t.Account_Ref), "none",
                               "the transaction belongs to an account that does not exist");
                std::string missing;
                auto need = [&](const auto &field, const char *name) {
                    if (!terminated(field)) missing += missing.empty() ? name : std::string(", ") + name;
                };
                need(t.CrossHolder, "partner holder");
                need(t.CrossName, "partner name");
                need(t.Cleared, "cleared");
                need(t.Chk_Num, "check number");
                need(t.Payee, "payee");
                need(t.Memo, "memo");
                if (!missing.empty())
                    reportData(TULVA_FIND_RECORD_TEXT, d.ulAccts, t.Record_Number, "terminated texts",
                               "unterminated: " + missing,
                               "transaction texts run to the end of their fields without a terminator");
            }

            // Day sequence: in a row of the same date text each number is
            // higher than the one before it.
            if (first) {
                runStart = i;
            } else {
                ACC_INFO p = rec<ACC_INFO>(dateIdx_[i - 1].ulAccts);
                if (!sameDateText(p, t)) {
                    runStart = i;
                } else if (t.Trans_Num <= p.Trans_Num && !cold) {
                    if (p.Trans_Num < 0xFFFF) {
                        renumber(i, static_cast<USHORT>(p.Trans_Num + 1));
                    } else {
                        // No higher number is left: the whole row starts again from 0.
                        for (std::size_t k = runStart; k <= i; ++k) renumber(k, static_cast<USHORT>(k - runStart));
                    }
                    t = rec<ACC_INFO>(d.ulAccts);
                }
            }

            // Running balance.
            AccountStats &s = stats_[d.ulAccRef];
            if (s.broken) continue;
            if (!std::isfinite(t.Amount)) {
                if (!cold)
                    reportData(TULVA_FIND_BAD_AMOUNT, d.ulAccts, t.Record_Number, "a finite amount", exact(t.Amount),
                               "the transaction's amount is not a number; the account's balances cannot be told");
                s.broken = true;
                continue;
            }
            double expected = first ? t.Amount : running + t.Amount;
            s.total += t.Amount;
            s.sizes += std::fabs(t.Amount);
            if (!std::isfinite(expected) || !std::isfinite(s.total) || !std::isfinite(s.sizes)) {
                if (!cold)
                    reportData(TULVA_FIND_BAD_AMOUNT, d.ulAccts, t.Record_Number, "finite sums", "a sum beyond any number",
                               "the account's amounts add up beyond any number; its balances cannot be told");
                s.broken = true;
                continue;
            }
            if (cold) {
                running = expected;  // its own balance is not told
                continue;
            }
            if (!closeTo(t.Balance, expected, tolerance(s.sizes))) {
                auto [e, f] = amounts(expected, t.Balance);
                reportData(TULVA_FIND_RUNNING_BALANCE, d.ulAccts, t.Record_Number, "balance " + e, "balance " + f,
                           "the running balance is not the previous one plus the amount");
                t.Balance = expected;
                put(d.ulAccts, t);
            }
            running = t.Balance;
        }
    }

    // Gives entry i of the account-and-date index a new day sequence number,
    // in its record and in its entry. Frozen records keep theirs.
    void renumber(std::size_t i, USHORT number) {
        ACCINFOREFDT_IDX &d = dateIdx_[i];
        if (frozen(d.ulAccts)) return;
        ACC_INFO t = rec<ACC_INFO>(d.ulAccts);
        if (t.Trans_Num == number) return;
        reportData(TULVA_FIND_DAY_SEQUENCE, d.ulAccts, t.Record_Number, "sequence " + num(number),
                   "sequence " + num(t.Trans_Num), "the day sequence numbers of the account's day do not increase");
        t.Trans_Num = number;
        put(d.ulAccts, t);
        d.ulTrans = number;
    }

    void healAccountBalances() {
        want_[kTxDateIdx] = bytesOf(dateIdx_);
        for (const auto &row : accounts_) {
            if (frozen(row.pos)) continue;
            ACCOUNT a = rec<ACCOUNT>(row.pos);
            if (sharedAccountNumbers_.count(a.Record_Number)) continue;  // whose transactions are whose cannot be told
            AccountStats s = stats_.count(a.Record_Number) ? stats_[a.Record_Number] : AccountStats{};
            if (s.broken) continue;
            if (closeTo(a.Account_Balance, s.total, tolerance(s.sizes))) continue;
            auto [e, f] = amounts(s.total, a.Account_Balance);
            reportData(TULVA_FIND_ACCOUNT_BALANCE, row.pos, a.Record_Number, "balance " + e, "balance " + f,
                       "the account's balance is not the sum of its transactions");
            a.Account_Balance = s.total;
            put(row.pos, a);
        }
    }

    // ---- transfers ----

    void healTransfers() {
        std::unordered_map<ULONG, ULONG> at;  // number -> position, the first of shared numbers
        for (const ACCINFO_IDX &x : numIdx_) at.emplace(x.ulRecNum, x.ulAccts);
        for (const ACCINFO_IDX &x : numIdx_) {
            if (frozen(x.ulAccts)) continue;
            ACC_INFO t = rec<ACC_INFO>(x.ulAccts);
            if (t.CrossNum == 0) continue;
            if (t.CrossNum == t.Record_Number) {
                reportData(TULVA_FIND_PARTNER_LINK, x.ulAccts, t.Record_Number, "another transaction as partner",
                           "transaction " + num(t.CrossNum), "the transfer side names itself as its partner");
                continue;
            }
            auto it = at.find(t.CrossNum);
            if (it == at.end()) {
                reportData(TULVA_FIND_PARTNER_GONE, x.ulAccts, t.Record_Number, "no partner",
                           "partner " + num(t.CrossNum) + " of account " + num(t.CrossAcc),
                           "the transfer's other side is not stored; this side becomes a plain transaction");
                t.CrossNum = 0;
                t.CrossAcc = 0;
                put(x.ulAccts, t);
                continue;
            }
            if (frozen(it->second)) continue;
            ACC_INFO p = rec<ACC_INFO>(it->second);
            if (p.CrossNum != t.Record_Number) {
                reportData(TULVA_FIND_PARTNER_LINK, x.ulAccts, t.Record_Number,
                           "transaction " + num(t.CrossNum) + " naming " + num(t.Record_Number),
                           "transaction " + num(t.CrossNum) + " naming " + num(p.CrossNum),
                           "the transfer's other side does not name this side");
                continue;
            }
            if (t.CrossAcc != p.Account_Ref) {
                reportData(TULVA_FIND_PARTNER_ACCOUNT, x.ulAccts, t.Record_Number, "account " + num(p.Account_Ref),
                           "account " + num(t.CrossAcc), "the transfer side names another account than its partner's");
                t.CrossAcc = p.Account_Ref;
                put(x.ulAccts, t);
            }
            if (t.Record_Number > p.Record_Number) continue;  // each pair once
            if (!(p.Amount == -t.Amount)) {
                auto [e, f] = amounts(-t.Amount, p.Amount);
                reportData(TULVA_FIND_PARTNER_AMOUNT, it->second, p.Record_Number, "amount " + e, "amount " + f,
                           "the two sides of the transfer with transaction " + num(t.Record_Number) +
                               " are not negated amounts");
            }
            if (!sameDateText(t, p))
                reportData(TULVA_FIND_PARTNER_DATE, it->second, p.Record_Number, quoted(textOf(t.Acc_Date)),
                           quoted(textOf(p.Acc_Date)),
                           "the two sides of the transfer with transaction " + num(t.Record_Number) +
                               " have different dates");
        }
    }

    // ---- categories ----

    template <class E>
    Out<E> categoryOut(int f, const std::pair<LONG, E> *was, ULONG pos, const CATEGORY &c, ULONG recordKey) {
        if (!was) {
            report(TULVA_FIND_ENTRY_MISSING, kFiles[f].name, TULVA_NO_ENTRY, pos, c.Record_Number,
                   "an entry for category " + num(c.Record_Number), "none",
                   "the category is in the other category index but not in this one");
            return {categoryEntry<E>(pos, c.Record_Number, recordKey, c.Name), -1, true};
        }
        const E &e = was->second;
        E want = categoryEntry<E>(pos, c.Record_Number, categoryKey(e), e.Name);
        bool nameCut = textOf(e.Name) != textOf(want.Name);
        if (!sameBytes(e, want)) {
            if (e.ulRecNum != c.Record_Number)
                report(TULVA_FIND_ENTRY_MISMATCH, kFiles[f].name, was->first, pos, c.Record_Number,
                       "category " + num(c.Record_Number), "category " + num(e.ulRecNum),
                       "the category entry names another number than its record");
            else
                report(TULVA_FIND_ENTRY_PADDING, kFiles[f].name, was->first, pos, c.Record_Number, "zero bytes",
                       nameCut ? "a name without its terminator" : "other bytes",
                       "the entry's bytes after its name are not zero");
        }
        return {want, was->first, nameCut};
    }

    void healCategories() {
        std::vector<Out<CATPNAME_IDX>> pOut;
        std::vector<Out<CATTYPENAME_IDX>> yOut;
        std::map<ULONG, ULONG> firstAt;
        std::set<ULONG> numbers;  // of every category in use
        for (const auto &row : cats_) {
            CATEGORY c = rec<CATEGORY>(row.pos);
            if (!frozen(row.pos) && row.a && row.b && row.a->second.ulRecNum == row.b->second.ulRecNum &&
                row.a->second.ulRecNum != c.Record_Number) {
                reportData(TULVA_FIND_RECORD_NUMBER, row.pos, row.a->second.ulRecNum,
                           "category " + num(row.a->second.ulRecNum), "category " + num(c.Record_Number),
                           "the category record's number differs from the one both category indexes hold");
                c.Record_Number = row.a->second.ulRecNum;
                put(row.pos, c);
            }
            pOut.push_back(categoryOut(kCatNameIdx, row.a, row.pos, c, c.Parent));
            yOut.push_back(categoryOut(kCatTypeIdx, row.b, row.pos, c, c.Cat_Type));
            numbers.insert(c.Record_Number);
            if (frozen(row.pos)) continue;
            auto [it, fresh] = firstAt.emplace(c.Record_Number, row.pos);
            if (!fresh)
                reportData(TULVA_FIND_NUMBER_SHARED, row.pos, c.Record_Number, "one category numbered " + num(c.Record_Number),
                           "another at position " + num(it->second), "two categories share one number");
        }
        auto less = [](const auto &a, const auto &b) {
            return sidx::compareNumberText(categoryKey(a), textOf(a.Name), categoryKey(b), textOf(b.Name)) < 0;
        };
        auto show = [](const auto &e) { return num(categoryKey(e)) + " " + quoted(textOf(e.Name)); };
        finishIndex(kCatNameIdx, std::move(pOut), less, show);
        finishIndex(kCatTypeIdx, std::move(yOut), less, show);

        // Parents and circles, by the parents the records hold; frozen
        // records count as there but are not followed.
        std::map<ULONG, ULONG> parentOf;
        for (const auto &row : cats_) {
            if (frozen(row.pos)) continue;
            CATEGORY c = rec<CATEGORY>(row.pos);
            parentOf.emplace(c.Record_Number, c.Parent);
        }
        std::map<ULONG, int> state;  // 1 on the walk now, 2 done
        for (const auto &row : cats_) {
            if (frozen(row.pos)) continue;
            CATEGORY c = rec<CATEGORY>(row.pos);
            if (!terminated(c.Name) || !terminated(c.Descrip))
                reportData(TULVA_FIND_RECORD_TEXT, row.pos, c.Record_Number, "terminated texts",
                           !terminated(c.Name) ? "unterminated: name" : "unterminated: description",
                           "category texts run to the end of their fields without a terminator");
            if (c.Parent != 0 && !numbers.count(c.Parent))
                reportData(TULVA_FIND_CATEGORY_PARENT, row.pos, c.Record_Number, "a category numbered " + num(c.Parent),
                           "none", "the category's parent does not exist");
            std::vector<ULONG> walk;
            ULONG n = c.Record_Number;
            while (true) {
                int &s = state[n];
                if (s == 2) break;
                if (s == 1) {
                    // Back at a category of this walk: the circle runs from it.
                    std::string circle;
                    auto from = std::find(walk.begin(), walk.end(), n);
                    for (auto it = from; it != walk.end(); ++it) circle += num(*it) + " > ";
                    circle += num(n);
                    reportData(TULVA_FIND_CATEGORY_CYCLE, row.pos, n, "a chain of parents that ends at the top", circle,
                               "the categories' parents lead round in a circle");
                    break;
                }
                s = 1;
                walk.push_back(n);
                auto p = parentOf.find(n);
                if (p == parentOf.end() || p->second == 0 || !parentOf.count(p->second)) break;
                n = p->second;
            }
            for (ULONG w : walk) state[w] = 2;
        }
    }

    // ---- splits ----

    void healSplits() {
        std::vector<Out<SPLITINFO_IDX>> out;
        for (const auto &[at, e] : splits_) {
            out.push_back({e, at, false});
            SPLIT_INFO s = rec<SPLIT_INFO>(e.ulAccts);
            if (e.ulRecNum >= 0x80000000u)
                report(TULVA_FIND_NUMBER_RANGE, kFiles[kSplitIdx].name, at, e.ulAccts, s.Record_Number,
                       "a reference below 2147483648", "reference " + num(e.ulRecNum),
                       "the split line's reference is beyond the order of the split index");
            if (!terminated(s.Memo))
                reportData(TULVA_FIND_RECORD_TEXT, e.ulAccts, s.Record_Number, "terminated texts", "unterminated: memo",
                           "the split line's memo runs to the end of its field without a terminator");
        }
        // Entries that name another reference than their records stay: what
        // the line's reference was is for a person to say.
        for (const auto &[at, pos] : splitMismatch_) {
            SPLITINFO_IDX e = entriesOf<SPLITINFO_IDX>(want_[kSplitIdx])[static_cast<std::size_t>(at)];
            SPLIT_INFO s = rec<SPLIT_INFO>(pos);
            report(TULVA_FIND_SPLIT_ENTRY, kFiles[kSplitIdx].name, at, pos, s.Record_Number,
                   "reference " + num(s.Account_Ref), "reference " + num(e.ulRecNum),
                   "the split entry names another reference than the record at its position");
            out.push_back({e, at, false});
        }
        finishIndex(kSplitIdx, std::move(out),
                    [](const SPLITINFO_IDX &a, const SPLITINFO_IDX &b) { return a.ulRecNum < b.ulRecNum; },
                    [](const SPLITINFO_IDX &e) { return "reference " + num(e.ulRecNum); });
    }

    // ---- counters ----

    void healCounters() {
        ULONG maxAccount = 0, maxTx = 0, maxCategory = 0, maxSplit = 0;
        for (const auto &row : accounts_)
            if (!frozen(row.pos)) maxAccount = std::max<ULONG>(maxAccount, rec<ACCOUNT>(row.pos).Record_Number);
        for (const auto &row : txs_)
            if (!frozen(row.pos)) maxTx = std::max(maxTx, rec<ACC_INFO>(row.pos).Record_Number);
        for (const auto &row : cats_)
            if (!frozen(row.pos)) maxCategory = std::max(maxCategory, rec<CATEGORY>(row.pos).Record_Number);
        for (const auto &[at, e] : splits_) maxSplit = std::max(maxSplit, rec<SPLIT_INFO>(e.ulAccts).Record_Number);
        healCellCounter(0, kAccCounter, maxAccount, !accounts_.empty(), "account");
        healCellCounter(1, kTxCounter, maxTx, !txs_.empty(), "transaction");
        healStoredCounter(kCatCounter, maxCategory, "category");
        healStoredCounter(kSplitCounter, maxSplit, "split");
        for (int k = 0; k < 2; ++k)
            if (hasCell_[k]) live_.add(cells_[k], 4);
    }

    // A counter must hand out a number above every number in use next, and
    // one its table can hold: account numbers are cut to 16 bits (`mask`),
    // and transaction numbers must stay below 2^31, the reach of the
    // record-number order. `top` is the first value from which the next
    // number would start again from 0 or lie beyond that reach.
    void checkValue(int f, ULONG value, ULONG highest, ULONG mask, ULONG top, ULONG cell, bool inData,
                    const std::string &counter) {
        ULONG low = value & mask;
        if (highest >= top || (low >= highest && low < top)) return;
        report(TULVA_FIND_COUNTER_LOW, kFiles[f].name, 0, inData ? cell : TULVA_NO_POSITION, highest,
               "from " + num(highest) + " to " + num(top - 1) + (mask == 0xFFFFFFFF ? std::string() : " in its low 16 bits"),
               num(value),
               low >= top ? counter + " is at the end of its numbers; the next would be 0 or out of reach"
                          : counter + " is below the highest number in use");
        if (inData) {
            put32(work_, cell, highest);
            dirty_.push_back({cell, static_cast<unsigned long long>(cell) + 4});
        } else {
            want_[f].assign(4, 0);
            put32(want_[f], 0, highest);
        }
    }

    // A counter whose file leads to a cell of the data file.
    void healCellCounter(int k, int f, ULONG highest, bool inUse, const char *what) {
        const FileImage &img = snap_.files[f];
        std::string counter = std::string("the ") + what + " counter";
        std::string problem;
        ULONG cell = 0;
        if (!img.exists) {
            if (!inUse) return;
            problem = "the counter file is missing while numbers are in use";
        } else if (want_[f].size() < 4) {
            problem = "the counter file is shorter than 4 bytes";
        } else {
            cell = get32(want_[f], 0);
            if (!fits(cell, 4))
                problem = "the counter's cell lies past the end of the data file";
            else if (live_.overlaps(cell, 4) || (k == 1 && hasCell_[0] && cells_[0] + 4ULL > cell && cell + 4ULL > cells_[0]))
                problem = "the counter's cell lies inside a record or another counter";
        }
        if (!problem.empty()) {
            // A new cell at the end of the data file, holding the highest number in use.
            ULONG fresh = static_cast<ULONG>(work_.size());
            report(TULVA_FIND_COUNTER_CELL, kFiles[f].name, 0, fresh, highest,
                   "a cell at " + num(fresh) + " holding " + num(highest),
                   img.exists && want_[f].size() >= 4 ? "a cell at " + num(cell) : std::string("no cell"),
                   problem + " (" + counter + ")");
            work_.resize(work_.size() + 4);
            put32(work_, fresh, highest);
            want_[f].assign(4, 0);
            put32(want_[f], 0, fresh);
            cells_[k] = fresh;
            hasCell_[k] = true;
            return;
        }
        cells_[k] = cell;
        hasCell_[k] = true;
        checkValue(f, get32(work_, cell), highest, k == 0 ? 0xFFFF : 0xFFFFFFFF, k == 0 ? 0xFFFF : 0x7FFFFFFF, cell,
                   true, counter);
    }

    // A counter whose file holds the number itself.
    void healStoredCounter(int f, ULONG highest, const char *what) {
        Bytes &b = want_[f];
        std::string counter = std::string("the ") + what + " counter";
        if (!b.empty() && b.size() < 4) {
            report(TULVA_FIND_COUNTER_CELL, kFiles[f].name, 0, TULVA_NO_POSITION, highest, "4 bytes holding " + num(highest),
                   num(b.size()) + " bytes", "the counter file is shorter than 4 bytes (" + counter + ")");
            b.assign(4, 0);
            put32(b, 0, highest);
            return;
        }
        if (b.empty() && highest == 0) return;  // none handed out yet
        checkValue(f, b.empty() ? 0 : get32(b, 0), highest, 0xFFFFFFFF, 0xFFFFFFFF, 0, false, counter);
    }

    // ---- free lists ----

    std::map<ULONG, unsigned long long> freeRanges_;  // the positions kept, of both lists

    void healFreeList(int f, std::size_t size) {
        std::vector<ULONG> list = entriesOf<ULONG>(want_[f]);
        std::vector<ULONG> keep;
        for (std::size_t i = 0; i < list.size(); ++i) {
            ULONG pos = list[i];
            LONG at = static_cast<LONG>(i);
            unsigned long long end = static_cast<unsigned long long>(pos) + size;
            if (!fits(pos, size)) {
                report(TULVA_FIND_FREE_OUTSIDE, kFiles[f].name, at, pos, 0, "a position inside the data file",
                       "position " + num(pos), "the free position lies past the end of the data file");
                continue;
            }
            if (live_.overlaps(pos, size)) {
                report(TULVA_FIND_FREE_LIVE, kFiles[f].name, at, pos, 0, "a position no record uses",
                       "position " + num(pos), "the free position lies inside a record in use");
                continue;
            }
            auto next = freeRanges_.lower_bound(pos);
            bool clash = (next != freeRanges_.end() && next->first < end) ||
                         (next != freeRanges_.begin() && std::prev(next)->second > pos);
            if (clash) {
                report(TULVA_FIND_FREE_DUPLICATE, kFiles[f].name, at, pos, 0, "a position listed once",
                       "position " + num(pos), "the free position is listed twice or overlaps another");
                continue;
            }
            freeRanges_[pos] = end;
            keep.push_back(pos);
        }
        want_[f] = bytesOf(keep);
    }
};

// ---- storing the repair ---------------------------------------------------

ULONG writeWhole(const char *name, const Bytes &bytes) {
    plat::File file;
    if (ULONG rc = wp::open(name, plat::OpenMode::ReplaceOrCreate, file)) return rc;
    if (bytes.empty()) return plat::kNoError;
    return wp::writeAt(file, 0, bytes.data(), static_cast<ULONG>(bytes.size()));
}

// Writes what the healer changed. The caller runs it as one unit of work,
// so that the book takes every change or, when a write fails, none.
ULONG storeHealed(const Healer &h) {
    for (const Range &r : h.dataWrites())
        if (ULONG rc = wp::writeAt(store::dataFile(), r.begin, h.work().data() + r.begin,
                                   static_cast<ULONG>(r.end - r.begin)))
            return rc;
    for (int f = 0; f < kFileCount; ++f)
        if (h.fileChanged(f))
            if (ULONG rc = writeWhole(kFiles[f].name, h.want(f))) return rc;
    return plat::kNoError;
}

}  // namespace

// Drops the cache's copies of the indexes (and only those: the kept file
// handles and data pages belong to the unit that runs, which keeps them in
// step with what it writes).
void forgetCachedIndexes() {
    cache::State &c = cache::state();
    c.holderName.drop();
    c.accountNumber.drop();
    c.transactionNumber.drop();
    c.transactionDate.drop();
    c.categoryParentName.drop();
    c.categoryTypeName.drop();
    c.split.drop();
}

ULONG run(std::vector<TULVA_FINDING> &findings) {
    Snapshot snap;
    if (ULONG rc = loadSnapshot(snap)) return rc;
    Healer h(snap);
    h.run();
    findings = std::move(h.findings);
    return plat::kNoError;
}

ULONG repair(std::vector<TULVA_FINDING> &changes) {
    Snapshot snap;
    if (ULONG rc = loadSnapshot(snap)) return rc;
    Healer h(snap);
    h.run();
    if (ULONG rc = storeHealed(h)) return rc;
    // The indexes were written past the cache: what it holds of them is old.
    forgetCachedIndexes();
    changes.clear();
    for (const TULVA_FINDING &f : h.findings)
        if (f.lMend == TULVA_MEND_REPAIR) changes.push_back(f);
    return plat::kNoError;
}

}  // namespace tulva::check

using namespace tulva;

extern "C" {

long tulva_check(TULVA_FINDING_FN pfnFinding, void *pContext, ULONG *pulFindings) {
    if (pulFindings) *pulFindings = 0;
    std::vector<TULVA_FINDING> findings;
    // The findings are told after the unit, so that the callback may call
    // the library as it likes.
    if (long rc = unit::run(unit::Kind::Read, [&] { return static_cast<long>(check::run(findings)); })) return rc;
    ULONG told = 0;
    for (const TULVA_FINDING &f : findings) {
        ++told;
        if (pfnFinding && pfnFinding(&f, pContext) != 0) break;
    }
    if (pulFindings) *pulFindings = told;
    return TULVA_OK;
}

long tulva_repair(TULVA_FINDING_FN pfnChange, void *pContext, ULONG *pulChanges) {
    if (pulChanges) *pulChanges = 0;
    std::vector<TULVA_FINDING> changes;
    // One unit: the repair is stored whole or not at all.
    if (long rc = unit::run(unit::Kind::Write, [&] { return static_cast<long>(check::repair(changes)); })) return rc;
    for (const TULVA_FINDING &f : changes)
        if (pfnChange) (void)pfnChange(&f, pContext);
    if (pulChanges) *pulChanges = static_cast<ULONG>(changes.size());
    return TULVA_OK;
}

const char *tulva_finding_kind_name(LONG lKind) {
    const check::KindInfo *k = nullptr;
    for (const auto &info : check::kKinds)
        if (info.kind == lKind) k = &info;
    return k ? k->name : "unknown";
}

}  // extern "C"
