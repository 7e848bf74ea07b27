// The one definition of a healthy book. The check and the repair share it:
// both run the rules below over the book's files, each difference found on
// the way is a finding; the check reports them, the repair stores the book
// the rules mended. Where a difference cannot be settled from the book
// itself, the finding needs a person and nothing is changed. A rule's
// change can break a rule that ran before it (a transfer side unlinked
// under a split entry, which then agrees with what it leads into), so the
// repair runs the rules again over what it stored until they find nothing
// more to mend, within one unit.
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
// Budgets, memorized entries and classes (one index each)
//  - An entry leads to a record holding its number, clear of the
//    records taken (entry-stray R, as above); a budget entry holds its
//    record's category, year and month, a class entry its name
//    (entry-mismatch R).
//  - A budget's category exists (no-category P); its month is 0-12
//    and its year 1-9999 (bad-period P); its amount is a number
//    within 10^13 (bad-amount P).
//  - A memorized entry's schedule is none (all zero) or a period 1-3
//    with a step, an account and a day of the month 0-31 (bad-period P)
//    and dates in the stored form (bad-date P).
//  - Numbers are unique within each (number-shared P).
// Records in use
//  - Every text field holds its terminator (record-text P) and no
//    control character (record-text R: they become blanks).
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

#include "check_frame.h"
#include "datetext.h"
#include "filenames.h"
#include "index_cache.h"
#include "memorized_slot.h"
#include "store.h"
#include "unit.h"
#include "write_point.h"

namespace tulva::check {

// ---- kinds ----------------------------------------------------------------

namespace {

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
    // A text without its terminator needs a person; one with control
    // characters the repair blanks (that finding says so itself).
    {TULVA_FIND_RECORD_TEXT, TULVA_MEND_PERSON, "record-text"},
    {TULVA_FIND_RECORD_OVERLAP, TULVA_MEND_PERSON, "record-overlap"},
    {TULVA_FIND_PARTNER_LINK, TULVA_MEND_PERSON, "partner-link"},
    {TULVA_FIND_PARTNER_AMOUNT, TULVA_MEND_PERSON, "partner-amount"},
    {TULVA_FIND_PARTNER_DATE, TULVA_MEND_PERSON, "partner-date"},
    {TULVA_FIND_CATEGORY_PARENT, TULVA_MEND_PERSON, "category-parent"},
    {TULVA_FIND_CATEGORY_CYCLE, TULVA_MEND_PERSON, "category-cycle"},
    {TULVA_FIND_SPLIT_ENTRY, TULVA_MEND_PERSON, "split-entry"},
    {TULVA_FIND_NUMBER_RANGE, TULVA_MEND_PERSON, "number-range"},
    {TULVA_FIND_NO_CATEGORY, TULVA_MEND_PERSON, "no-category"},
    {TULVA_FIND_BAD_PERIOD, TULVA_MEND_PERSON, "bad-period"},
};

template <std::size_t N>
void fill(char (&field)[N], std::string_view text) {
    std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

std::string amount(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

}  // namespace

const KindInfo *kindInfo(LONG kind) {
    for (const KindInfo &k : kKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

// ---- the findings, counted and kept up to a bound -------------------------

std::size_t Findings::keptOf(LONG kind, LONG mend) const {
    auto it = keptByKind_.find({kind, mend});
    return it == keptByKind_.end() ? 0 : it->second;
}

void Findings::add(const TULVA_FINDING &f) {
    if (!room(f.lKind, f.lMend)) {
        count(f.lKind, f.lMend);
        return;
    }
    ++total_;
    ++keptByKind_[{f.lKind, f.lMend}];
    kept_.push_back(f);
}

void Findings::count(LONG kind, LONG mend) {
    ++total_;
    ++unlisted_[{kind, mend}];
}

// ---- texts for findings ---------------------------------------------------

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

std::string exact(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::pair<std::string, std::string> amounts(double expected, double found) {
    std::string e = amount(expected), f = amount(found);
    if (e == f) return {exact(expected), exact(found)};
    return {e, f};
}

ULONG dayOf(const ACC_INFO &t) { return static_cast<ULONG>(datetext::dayNumber(t.Acc_Date)); }

// ---- ranges -----------------------------------------------------------------

void RangeSet::add(ULONG begin, std::size_t size) {
    ranges_.push_back({begin, static_cast<unsigned long long>(begin) + size});
    sorted_ = false;
}

bool RangeSet::overlaps(ULONG pos, std::size_t size) {
    sort();
    unsigned long long end = static_cast<unsigned long long>(pos) + size;
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), end,
                               [](const Range &r, unsigned long long e) { return r.begin < e; });
    std::size_t n = static_cast<std::size_t>(it - ranges_.begin());
    return n > 0 && reach_[n - 1] > pos;
}

void RangeSet::sort() {
    if (sorted_) return;
    std::sort(ranges_.begin(), ranges_.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
    reach_.resize(ranges_.size());
    unsigned long long far = 0;
    for (std::size_t i = 0; i < ranges_.size(); ++i) reach_[i] = far = std::max(far, ranges_[i].end);
    sorted_ = true;
}

// ---- the data file in blocks ------------------------------------------------------

void DataView::attach(plat::File &file) {
    file_ = &file;
    disk_ = size_ = wp::length(file);
    changed_.clear();
    failure_ = 0;
}

namespace {

// Calls visit(block, offset in it, bytes, done) for each piece of
// [pos, pos + len) that lies in one block, in order.
template <class Visit>
void eachBlockPiece(ULONG pos, std::size_t len, std::size_t blockSize, Visit visit) {
    unsigned long long at = pos;
    std::size_t done = 0;
    while (done < len) {
        const unsigned long long block = at / blockSize;
        const std::size_t off = static_cast<std::size_t>(at % blockSize);
        const std::size_t n = std::min(len - done, blockSize - off);
        visit(block, off, n, done);
        at += n;
        done += n;
    }
}

}  // namespace

// The file's bytes come through the write point, and so from the data
// file's one page cache and the log's view; past the file's end, or where
// a read fails, they are zeros.
void DataView::readDisk(ULONG pos, void *out, std::size_t len) {
    auto *to = static_cast<uint8_t *>(out);
    std::memset(to, 0, len);
    if (pos >= disk_) return;
    const auto n = static_cast<ULONG>(std::min<unsigned long long>(len, disk_ - pos));
    ULONG got = 0;
    ULONG rc = wp::readAt(*file_, pos, to, n, &got);
    if (rc == plat::kNoError && got < n) rc = plat::kReadFault;
    if (rc != plat::kNoError) {
        if (failure_ == 0) failure_ = rc;
        std::memset(to, 0, len);
    }
}

void DataView::read(ULONG pos, void *out, std::size_t len) {
    auto *to = static_cast<uint8_t *>(out);
    if (changed_.empty()) return readDisk(pos, to, len);
    eachBlockPiece(pos, len, kBlock, [&](unsigned long long block, std::size_t off, std::size_t n, std::size_t done) {
        auto c = changed_.find(block);
        if (c != changed_.end()) {
            std::memcpy(to + done, c->second.data() + off, n);
        } else {
            readDisk(static_cast<ULONG>(block * kBlock + off), to + done, n);
        }
    });
}

void DataView::write(ULONG pos, const void *in, std::size_t len) {
    const auto *from = static_cast<const uint8_t *>(in);
    eachBlockPiece(pos, len, kBlock, [&](unsigned long long block, std::size_t off, std::size_t n, std::size_t done) {
        auto c = changed_.find(block);
        if (c == changed_.end()) {
            Bytes whole(kBlock);
            readDisk(static_cast<ULONG>(block * kBlock), whole.data(), kBlock);
            c = changed_.emplace(block, std::move(whole)).first;
        }
        std::memcpy(c->second.data() + off, from + done, n);
    });
}

ULONG DataView::grow(std::size_t len) {
    auto at = static_cast<ULONG>(size_);
    size_ += len;
    Bytes zero(len, 0);
    write(at, zero.data(), len);
    return at;
}

// ---- the frame ----------------------------------------------------------------

ULONG Frame::load() {
    if (ULONG rc = store::requireData()) return rc;
    // The files are read through the write point, past the cache: inside a
    // group the cache holds changes the files do not have yet, which go to
    // the unit first. What the repair writes later reaches the cache as
    // every change does, through the write point.
    if (ULONG rc = cache::flush()) return rc;
    data.attach(store::dataFile());
    for (int f = 0; f < kFileCount; ++f) {
        plat::File file;
        ULONG rc = wp::open(kFiles[f].name, plat::OpenMode::OpenOnly, file);
        if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) continue;  // an empty index, an unused counter
        if (rc) return rc;
        existed_[f] = true;
        disk_[f] = wp::length(file);
        if (!isCounter(f)) {
            onDisk_[f] = true;
            keep_[f] = disk_[f];
            continue;
        }
        // A counter is its first 4 bytes; what lies after them is cut.
        want[f].assign(std::min<std::size_t>(disk_[f], 4), 0);
        ULONG got = 0;
        if (!want[f].empty())
            if (ULONG rr = wp::readAt(file, 0, want[f].data(), static_cast<ULONG>(want[f].size()), &got)) return rr;
        want[f].resize(std::min<std::size_t>(got, want[f].size()));
    }
    return plat::kNoError;
}

void Frame::setWant(int f, Bytes bytes) {
    want[f] = std::move(bytes);
    onDisk_[f] = false;
}

void Frame::eachDiskPiece(int f, std::size_t len, std::size_t entrySize,
                          const std::function<void(const uint8_t *, std::size_t)> &piece) {
    if (!existed_[f] || len < entrySize) return;
    plat::File file;
    if (ULONG rc = wp::open(kFiles[f].name, plat::OpenMode::OpenOnly, file)) {
        if (failure_ == 0) failure_ = rc;
        return;
    }
    constexpr std::size_t kPiece = 1 << 20;
    const std::size_t step = std::max<std::size_t>(1, kPiece / entrySize) * entrySize;
    Bytes buf(std::min(step, len));
    for (std::size_t at = 0; at + entrySize <= len; at += step) {
        const std::size_t n = std::min(step, len - at) / entrySize * entrySize;
        ULONG got = 0;
        ULONG rc = wp::readAt(file, static_cast<ULONG>(at), buf.data(), static_cast<ULONG>(n), &got);
        if (rc == plat::kNoError && got < n) rc = plat::kReadFault;
        if (rc != plat::kNoError) {
            if (failure_ == 0) failure_ = rc;
            return;
        }
        piece(buf.data(), n / entrySize);
    }
}

void Frame::eachPiece(int f, std::size_t entrySize, const std::function<void(const uint8_t *, std::size_t)> &piece) {
    if (onDisk_[f]) {
        eachDiskPiece(f, keep_[f], entrySize, piece);
        return;
    }
    if (want[f].size() >= entrySize) piece(want[f].data(), want[f].size() / entrySize);
}

void Frame::report(LONG kind, const char *file, LONG entry, ULONG pos, ULONG record, std::string_view expected,
                   std::string_view found, std::string_view text, LONG mend) {
    if (counted(kind, mend)) return;
    TULVA_FINDING f{};
    f.lKind = kind;
    const KindInfo *k = kindInfo(kind);
    f.lMend = mend != 0 ? mend : k ? k->mend : TULVA_MEND_PERSON;
    fill(f.szFile, file);
    f.lEntry = entry;
    f.ulPosition = pos;
    f.ulRecord = record;
    fill(f.szExpected, expected);
    fill(f.szFound, found);
    fill(f.szText, text);
    if (f.lMend == TULVA_MEND_REPAIR) ++mended_;
    out_.add(f);
}

bool Frame::counted(LONG kind, LONG mend) {
    const KindInfo *k = kindInfo(kind);
    LONG m = mend != 0 ? mend : k ? k->mend : TULVA_MEND_PERSON;
    if (repairing() && m != TULVA_MEND_REPAIR) return true;  // the repair tells only its changes
    if (out_.room(kind, m)) return false;
    if (m == TULVA_MEND_REPAIR) ++mended_;
    out_.count(kind, m);
    return true;
}

void Frame::reportData(LONG kind, ULONG pos, ULONG record, std::string_view expected, std::string_view found,
                       std::string_view text, LONG mend) {
    report(kind, fname::kDataFile, TULVA_NO_ENTRY, pos, record, expected, found, text, mend);
}

void Frame::putBytes(ULONG pos, const void *bytes, std::size_t len) {
    data.write(pos, bytes, len);
    if (repairing()) dirty_.push_back({pos, static_cast<unsigned long long>(pos) + len});
}

ULONG Frame::appendCell(ULONG value) {
    ULONG at = data.grow(4);
    putBytes(at, &value, sizeof value);
    return at;
}

bool Frame::fileChanged(int f) {
    if (!existed_[f]) return !want[f].empty();
    if (onDisk_[f]) return keep_[f] != disk_[f];
    if (want[f].size() != disk_[f]) return true;
    bool differs = false;
    std::size_t at = 0;
    eachDiskPiece(f, disk_[f], 1, [&](const uint8_t *bytes, std::size_t n) {
        differs = differs || std::memcmp(bytes, want[f].data() + at, n) != 0;
        at += n;
    });
    return differs;
}

std::vector<Range> Frame::dataWrites() {
    std::vector<Range> out;
    std::vector<Range> d = dirty_;
    std::sort(d.begin(), d.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
    Bytes now, was;
    for (const Range &r : d) {
        if (!out.empty() && out.back().begin == r.begin && out.back().end == r.end) continue;
        auto len = static_cast<std::size_t>(r.end - r.begin);
        if (r.end > data.diskSize()) {  // reaches what was added at the end: written whole
            out.push_back(r);
            continue;
        }
        now.resize(len);
        was.resize(len);
        data.read(r.begin, now.data(), len);
        data.readDisk(r.begin, was.data(), len);
        if (now != was) out.push_back(r);
    }
    return out;
}

// ---- which records are in use ---------------------------------------------------

namespace {

// Entries of an index that lead to whole records, each position once.
template <class E, class Number>
Screened<E> screen(Frame &b, int f, std::size_t recordSize, const char *what, Number number) {
    Screened<E> out;
    std::set<ULONG> seen;
    b.eachEntry<E>(f, [&](LONG at, const E &e) {
        if (!b.fits(e.ulAccts, recordSize)) {
            if (b.counted(TULVA_FIND_ENTRY_OUTSIDE)) return;
            std::string last = b.dataSize() >= recordSize ? "position at most " + num(b.dataSize() - recordSize)
                                                          : std::string("no position (the data file is too short)");
            b.report(TULVA_FIND_ENTRY_OUTSIDE, kFiles[f].name, at, e.ulAccts, number(e), last,
                     "position " + num(e.ulAccts), std::string("the ") + what + " entry leads past the end of the data file");
            return;
        }
        if (!seen.insert(e.ulAccts).second) {
            if (!b.counted(TULVA_FIND_ENTRY_DUPLICATE))
                b.report(TULVA_FIND_ENTRY_DUPLICATE, kFiles[f].name, at, e.ulAccts, number(e),
                         "one entry for the position", "a second entry",
                         std::string("the ") + what + " index names this position twice");
            return;
        }
        out.push_back({at, e});
    });
    return out;
}

template <class E1, class E2>
void addBoth(Frame &b, const Screened<E1> &as, const Screened<E2> &bs, std::size_t size) {
    std::set<ULONG> inB;
    for (const auto &e : bs) inB.insert(e.second.ulAccts);
    for (const auto &a : as)
        if (inB.count(a.second.ulAccts)) b.both.add(a.second.ulAccts, size);
}

}  // namespace

// A record one index names alone is taken when it lies clear of every
// record taken so far: otherwise it is part of another record.
bool claimSingle(Frame &b, ULONG pos, std::size_t size) {
    unsigned long long end = static_cast<unsigned long long>(pos) + size;
    if (b.both.overlaps(pos, size)) return false;
    auto next = b.single.lower_bound(pos);
    if (next != b.single.end() && next->first < end) return false;
    if (next != b.single.begin() && std::prev(next)->second > pos) return false;
    b.single[pos] = end;
    return true;
}

namespace {

// The entries of a table with one index whose records hold the entry's
// number and lie clear of the records taken; the others lead nowhere.
template <class R, class E>
Screened<E> claimOneIndex(Frame &b, const Screened<E> &entries, int f, std::size_t size, const char *what) {
    Screened<E> taken;
    for (const auto &[at, e] : entries) {
        R r = b.rec<R>(e.ulAccts);
        const bool own = r.Record_Number == e.ulRecNum;
        if (!own || !claimSingle(b, e.ulAccts, size)) {
            if (!b.counted(TULVA_FIND_ENTRY_STRAY))
                b.report(TULVA_FIND_ENTRY_STRAY, kFiles[f].name, at, e.ulAccts, e.ulRecNum,
                         std::string("the ") + what + " it names at this position",
                         own ? std::string("a part of another record") : "a record numbered " + num(r.Record_Number),
                         std::string("the ") + what + " entry leads to a record that is not it");
            continue;
        }
        taken.push_back({at, e});
    }
    return taken;
}

// The positions both indexes of a table name, and those one names whose
// record agrees with its entry and overlaps no record taken; the other
// entries lead nowhere.
template <class E1, class E2, class Ok1, class Ok2, class Num1, class Num2>
std::vector<Row<E1, E2>> pairUp(Frame &b, const Screened<E1> &as, int fa, Ok1 okA, Num1 numA,
                                const Screened<E2> &bs, int fb, Ok2 okB, Num2 numB, std::size_t size,
                                const char *what) {
    std::map<ULONG, std::size_t> inB;
    for (std::size_t k = 0; k < bs.size(); ++k) inB[bs[k].second.ulAccts] = k;
    std::set<ULONG> inA;
    std::vector<Row<E1, E2>> rows;
    auto stray = [&](int f, LONG at, ULONG pos, ULONG number) {
        if (b.counted(TULVA_FIND_ENTRY_STRAY)) return;
        b.report(TULVA_FIND_ENTRY_STRAY, kFiles[f].name, at, pos, number,
                 std::string("the ") + what + " it names at this position", "a record that is not it",
                 std::string("the ") + what + " entry is in this index only and its record does not agree with it");
    };
    for (const auto &a : as) {
        ULONG pos = a.second.ulAccts;
        inA.insert(pos);
        auto it = inB.find(pos);
        const std::pair<LONG, E2> *other = it == inB.end() ? nullptr : &bs[it->second];
        if (!other && !(okA(a.second) && claimSingle(b, pos, size))) {
            stray(fa, a.first, pos, numA(a.second));
            continue;
        }
        rows.push_back({pos, &a, other});
    }
    for (const auto &e : bs) {
        ULONG pos = e.second.ulAccts;
        if (inA.count(pos)) continue;
        if (!(okB(e.second) && claimSingle(b, pos, size))) {
            stray(fb, e.first, pos, numB(e.second));
            continue;
        }
        rows.push_back({pos, nullptr, &e});
    }
    return rows;
}

}  // namespace

void screenEntries(Frame &b) {
    auto recNo = [](const auto &e) { return e.ulRecNo; };
    auto recNum = [](const auto &e) { return e.ulRecNum; };
    auto txOf = [&](const ACCINFOREFDT_IDX &e) {
        return b.fits(e.ulAccts, sizeof(ACC_INFO)) ? b.rec<ACC_INFO>(e.ulAccts).Record_Number : 0;
    };
    b.hs = screen<ACCOUNT_IDX>(b, kHolderIdx, sizeof(ACCOUNT), "account", recNo);
    b.ns = screen<ACCOUNTNUMBER_IDX>(b, kNumberIdx, sizeof(ACCOUNT), "account", recNo);
    b.xs = screen<ACCINFO_IDX>(b, kTxNumIdx, sizeof(ACC_INFO), "transaction", recNum);
    b.ds = screen<ACCINFOREFDT_IDX>(b, kTxDateIdx, sizeof(ACC_INFO), "transaction", txOf);
    b.ps = screen<CATPNAME_IDX>(b, kCatNameIdx, sizeof(CATEGORY), "category", recNum);
    b.ys = screen<CATTYPENAME_IDX>(b, kCatTypeIdx, sizeof(CATEGORY), "category", recNum);
    b.ss = screen<SPLITINFO_IDX>(b, kSplitIdx, sizeof(SPLIT_INFO), "split", recNum);
    b.budgetEntries = screen<BUDGETCAT_IDX>(b, kBudgetIdx, sizeof(BUDGET), "budget", recNum);
    b.memorizedEntries = screen<MEMORIZEDNUM_IDX>(b, kMemIdx, sizeof(memo::Slot), "memorized", recNum);
    b.classEntries = screen<CLASSNAME_IDX>(b, kClassIdx, sizeof(CLASS), "class", recNum);
}

void claimRecords(Frame &b) {
    addBoth(b, b.hs, b.ns, sizeof(ACCOUNT));
    addBoth(b, b.xs, b.ds, sizeof(ACC_INFO));
    addBoth(b, b.ps, b.ys, sizeof(CATEGORY));

    auto recNo = [](const auto &e) { return e.ulRecNo; };
    auto okH = [&](const ACCOUNT_IDX &e) {
        ACCOUNT a = b.rec<ACCOUNT>(e.ulAccts);
        return e.ulRecNo == a.Record_Number && textOf(e.Holder) == keyOf(a.Account_Holder) &&
               textOf(e.Name) == keyOf(a.Account_Name);
    };
    auto okN = [&](const ACCOUNTNUMBER_IDX &e) {
        ACCOUNT a = b.rec<ACCOUNT>(e.ulAccts);
        return e.ulRecNo == a.Record_Number && textOf(e.Account_Number) == keyOf(a.Account_Number);
    };
    b.accounts = pairUp(b, b.hs, kHolderIdx, okH, recNo, b.ns, kNumberIdx, okN, recNo, sizeof(ACCOUNT), "account");

    auto okX = [&](const ACCINFO_IDX &e) { return e.ulRecNum == b.rec<ACC_INFO>(e.ulAccts).Record_Number; };
    auto okD = [&](const ACCINFOREFDT_IDX &e) {
        ACC_INFO t = b.rec<ACC_INFO>(e.ulAccts);
        return e.ulAccRef == t.Account_Ref && e.ulDate == dayOf(t);
    };
    auto numX = [](const ACCINFO_IDX &e) { return e.ulRecNum; };
    auto numD = [&](const ACCINFOREFDT_IDX &e) { return b.rec<ACC_INFO>(e.ulAccts).Record_Number; };
    b.txs = pairUp(b, b.xs, kTxNumIdx, okX, numX, b.ds, kTxDateIdx, okD, numD, sizeof(ACC_INFO), "transaction");

    auto recNum = [](const auto &e) { return e.ulRecNum; };
    auto okC = [&](const auto &e) { return e.ulRecNum == b.rec<CATEGORY>(e.ulAccts).Record_Number; };
    b.cats = pairUp(b, b.ps, kCatNameIdx, okC, recNum, b.ys, kCatTypeIdx, okC, recNum, sizeof(CATEGORY), "category");

    // Split lines have one index: a line is taken when its record names
    // the entry's reference and it lies clear of every record taken.
    for (const auto &[at, e] : b.ss) {
        SPLIT_INFO s = b.rec<SPLIT_INFO>(e.ulAccts);
        if (e.ulRecNum != s.Account_Ref) {
            b.splitMismatch.push_back({at, e});
            continue;
        }
        if (!claimSingle(b, e.ulAccts, sizeof(SPLIT_INFO))) {
            b.report(TULVA_FIND_ENTRY_STRAY, kFiles[kSplitIdx].name, at, e.ulAccts, s.Record_Number,
                     "a split line of its own at this position", "a part of another record",
                     "the split entry leads into another record in use");
            continue;
        }
        b.splits.push_back({at, e});
    }

    b.budgets = claimOneIndex<BUDGET>(b, b.budgetEntries, kBudgetIdx, sizeof(BUDGET), "budget");
    b.memorizedSlots =
        claimOneIndex<MEMORIZED>(b, b.memorizedEntries, kMemIdx, sizeof(memo::Slot), "memorized");
    b.classes = claimOneIndex<CLASS>(b, b.classEntries, kClassIdx, sizeof(CLASS), "class");
}

// Records in use that overlap others: each is told, and none is changed,
// for a change of one would change the other.
void freezeOverlaps(Frame &b) {
    struct Live {
        Range r;
        ULONG record;
    };
    std::vector<Live> all;
    for (const auto &row : b.accounts)
        all.push_back({{row.pos, row.pos + 0ULL + sizeof(ACCOUNT)}, b.rec<ACCOUNT>(row.pos).Record_Number});
    for (const auto &row : b.txs)
        all.push_back({{row.pos, row.pos + 0ULL + sizeof(ACC_INFO)}, b.rec<ACC_INFO>(row.pos).Record_Number});
    for (const auto &row : b.cats)
        all.push_back({{row.pos, row.pos + 0ULL + sizeof(CATEGORY)}, b.rec<CATEGORY>(row.pos).Record_Number});
    for (const auto &[at, e] : b.splits)
        all.push_back({{e.ulAccts, e.ulAccts + 0ULL + sizeof(SPLIT_INFO)}, b.rec<SPLIT_INFO>(e.ulAccts).Record_Number});
    for (const auto &[at, e] : b.budgets) all.push_back({{e.ulAccts, e.ulAccts + 0ULL + sizeof(BUDGET)}, e.ulRecNum});
    for (const auto &[at, e] : b.memorizedSlots)
        all.push_back({{e.ulAccts, e.ulAccts + 0ULL + sizeof(memo::Slot)}, e.ulRecNum});
    for (const auto &[at, e] : b.classes) all.push_back({{e.ulAccts, e.ulAccts + 0ULL + sizeof(CLASS)}, e.ulRecNum});
    for (const Live &l : all) b.live.add(l.r.begin, static_cast<std::size_t>(l.r.end - l.r.begin));
    std::stable_sort(all.begin(), all.end(), [](const Live &x, const Live &y) { return x.r.begin < y.r.begin; });
    unsigned long long far = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        bool before = i > 0 && far > all[i].r.begin;
        bool after = i + 1 < all.size() && all[i + 1].r.begin < all[i].r.end;
        far = std::max(far, all[i].r.end);
        if (!before && !after) continue;
        b.frozenAt.insert(all[i].r.begin);
        b.reportData(TULVA_FIND_RECORD_OVERLAP, all[i].r.begin, all[i].record, "a record of its own",
                     "a record overlapping another in use",
                     "two records in use overlap; neither is changed until a person settles which is which");
    }
}

// ---- the rules, in order ------------------------------------------------------------

namespace {

using Rule = void (*)(Frame &);

// First which records are in use, settled for every table before any
// record changes; then each table's own rules; the counters and free lists
// last, once every record in use is known.
constexpr Rule kRules[] = {
    cutTails,
    screenEntries,
    claimRecords,
    freezeOverlaps,
    healAccounts,
    healTransactionEntries,
    walkTransactions,
    healAccountBalances,
    healTransfers,
    healCategories,
    healSplits,
    healBudgets,
    healMemorized,
    healClasses,
    healCounters,
    healFreeLists,
};

// A repair that still finds something to mend after this many passes
// stops there; the check after it tells what is left.
constexpr int kMaxRepairPasses = 8;

ULONG runRules(Frame &b) {
    if (ULONG rc = b.load()) return rc;
    for (Rule rule : kRules) rule(b);
    return b.failure() ? b.failure() : b.data.failure();
}

ULONG writeWhole(const char *name, const Bytes &bytes) {
    plat::File file;
    if (ULONG rc = wp::open(name, plat::OpenMode::ReplaceOrCreate, file)) return rc;
    if (bytes.empty()) return plat::kNoError;
    return wp::writeAt(file, 0, bytes.data(), static_cast<ULONG>(bytes.size()));
}

// Writes what the rules changed. The caller runs it as one unit of work,
// so that the book takes every change or, when a write fails, none.
ULONG store(Frame &b) {
    // Which side files change is settled before anything is written.
    bool changed[kFileCount];
    for (int f = 0; f < kFileCount; ++f) changed[f] = b.fileChanged(f);
    if (ULONG rc = b.failure()) return rc;
    Bytes bytes;
    for (const Range &r : b.dataWrites()) {
        auto len = static_cast<std::size_t>(r.end - r.begin);
        bytes.resize(len);
        b.data.read(r.begin, bytes.data(), len);
        if (ULONG rc = wp::writeAt(store::dataFile(), r.begin, bytes.data(), static_cast<ULONG>(len))) return rc;
    }
    for (int f = 0; f < kFileCount; ++f)
        if (changed[f])
            if (ULONG rc = writeWhole(kFiles[f].name, b.want[f])) return rc;
    return plat::kNoError;
}

ULONG clampCount(unsigned long long n) { return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(n); }

// Tells the findings kept, then a count of each kind's findings left out;
// how many were told, the counted ones included. `stoppable`: a result
// other than 0 from fn ends the telling.
ULONG tell(const Findings &all, TULVA_FINDING_FN fn, void *context, bool stoppable, const char *what) {
    unsigned long long told = 0;
    for (const TULVA_FINDING &f : all.kept()) {
        ++told;
        if (fn && fn(&f, context) != 0 && stoppable) return clampCount(told);
    }
    for (const auto &[key, n] : all.unlisted()) {
        told += n;
        if (!fn) continue;
        TULVA_FINDING f{};
        f.lKind = key.first;
        f.lMend = key.second;
        f.lEntry = TULVA_UNLISTED;
        f.ulPosition = TULVA_NO_POSITION;
        f.ulRecord = clampCount(n);
        fill(f.szFound, num(n));
        fill(f.szText, num(n) + " more " + what + " of this kind, not listed one by one");
        if (fn(&f, context) != 0 && stoppable) break;
    }
    return clampCount(told);
}

}  // namespace

ULONG run(Findings &findings) {
    Frame b(Purpose::Check, findings);
    return runRules(b);
}

ULONG repair(Findings &changes) {
    for (int pass = 0; pass < kMaxRepairPasses; ++pass) {
        Frame b(Purpose::Repair, changes);
        if (ULONG rc = runRules(b)) return rc;
        if (b.mended() == 0) break;
        if (ULONG rc = store(b)) return rc;
    }
    return plat::kNoError;
}

long checkAndTell(TULVA_FINDING_FN fn, void *context, ULONG *told, std::size_t keptPerKind) {
    if (told) *told = 0;
    Findings findings(keptPerKind);
    // The findings are told after the unit, so that the callback may call
    // the library as it likes.
    if (long rc = unit::run(unit::Kind::Read, [&] { return static_cast<long>(run(findings)); })) return rc;
    ULONG n = tell(findings, fn, context, true, "findings");
    if (told) *told = n;
    return TULVA_OK;
}

long repairAndTell(TULVA_FINDING_FN fn, void *context, ULONG *told, std::size_t keptPerKind) {
    if (told) *told = 0;
    Findings changes(keptPerKind);
    // One unit: the repair is stored whole or not at all.
    if (long rc = unit::run(unit::Kind::Write, [&] { return static_cast<long>(repair(changes)); })) return rc;
    ULONG n = tell(changes, fn, context, false, "changes");
    if (told) *told = n;
    return TULVA_OK;
}

const char *kindName(LONG kind) {
    const KindInfo *k = kindInfo(kind);
    return k ? k->name : "unknown";
}

}  // namespace tulva::check
