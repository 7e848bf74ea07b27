// Transactions: the record-number and account-and-date index files, insertion
// with running balances, the queries and the cursor, editing (transfers
// included) and deletion.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "accounts.h"
#include "balances.h"
#include "datetext.h"
#include "engine_state.h"
#include "filenames.h"
#include "index_entries.h"
#include "platform.h"
#include "write_point.h"
#include "sorted_index.h"
#include "store.h"
#include "tulva.h"
#include "unit.h"

namespace tulva::tx {
namespace {

constexpr const char *kRecNumIndex = fname::kTransactionNumberIndex;
constexpr const char *kRefDateIndex = fname::kTransactionDateIndex;
constexpr const char *kAccountIndex = fname::kAccountHolderIndex;
constexpr const char *kFreeList = fname::kTransactionFreeList;

constexpr ULONG kBeepHz = 1200;
constexpr ULONG kBeepMs = 100;

using RecNumIndex = sidx::Entries<ACCINFO_IDX>;
using RefDateIndex = sidx::Entries<ACCINFOREFDT_IDX>;

// ---- fields ---------------------------------------------------------------

ULONG dayNumber(const ACC_INFO &rec) { return static_cast<ULONG>(datetext::dayNumber(rec.Acc_Date)); }

template <std::size_t N>
bool textDiffers(const char (&a)[N], const char (&b)[N]) {
    return std::strncmp(a, b, N) != 0;
}

// Copies a text field as strcpy would: the text and its terminator, the
// bytes after them left as they were. Record fields are not zero-filled;
// only index entries and lookup keys are.
template <std::size_t N>
void copyField(char (&to)[N], const char (&from)[N]) {
    std::size_t len = strnlen(from, N - 1);
    std::memmove(to, from, len);
    to[len] = '\0';
}

// A date field as the date text normalises it, worked on a copy: false when
// the date text does not understand it or the field has no terminator. A
// date stored as typed would sort first and skew the running balances.
bool normalisedDate(const char (&field)[11], char (&out)[11]) {
    if (strnlen(field, sizeof field) == sizeof field) return false;
    // The usual case, a date already in the stored form, which the date
    // text would leave as it is.
    if (datetext::isStoredDate(field)) {
        std::memcpy(out, field, sizeof out);
        return true;
    }
    char work[sizeof field];  // the date text needs 11 bytes whatever the text
    std::memcpy(work, field, sizeof work);
    char btrv[20] = {};
    char nameDate[50] = {};
    long rc = DateFix1(work, btrv, 0, nameDate);
    if (rc < 1 || rc > 9) return false;
    std::memcpy(out, work, sizeof out);
    return true;
}

// ---- the account-and-date index -------------------------------------------

// The order of the key texts "%8x%8x" of (account, day number).
int compareAccountDay(ULONG account, ULONG day, const ACCINFOREFDT_IDX &e) {
    return sidx::compareFields({account, day}, {e.ulAccRef, e.ulDate});
}

// Where a new entry of (account, day) goes: after every entry whose account
// and day are less or equal, so it is the last of its account and day.
// The predecessor is the entry before it when that is of the same account.
struct Placement {
    ULONG point;
    bool hasPredecessor;
    ULONG predecessor;
};

Placement placeAccountDay(RefDateIndex &idx, ULONG account, ULONG day) {
    ULONG n = idx.n();
    if (idx.knownInOrder()) {
        // In order, the halving search ends after the last entry not greater.
        ULONG point = idx.partitionPoint([&](const ACCINFOREFDT_IDX &e) { return compareAccountDay(account, day, e) >= 0; });
        bool before = point > 0 && idx.at(point - 1).ulAccRef == account;
        return {point, before, before ? point - 1 : 0};
    }
    auto cmp = [&](ULONG i) { return compareAccountDay(account, day, idx.at(i)); };
    sidx::Search s = sidx::halvingSearch(n, sidx::Start::Insertion, cmp);
    ULONG point = s.found() ? sidx::runAround(n, s.probe, [&](ULONG i) { return cmp(i) == 0; }).end
                            : s.insertionPoint();
    bool before = point > 0 && idx.at(point - 1).ulAccRef == account;
    return {point, before, before ? point - 1 : 0};
}

// The entries of one account. The search for (account, 0) may stop on any
// of several day-0 entries; the range still begins at the account's first.
sidx::Run accountRange(RefDateIndex &idx, ULONG account) {
    ULONG n = idx.n();
    if (idx.knownInOrder()) {
        // In order, the search ends among the account's entries if it has
        // any: the range is all of them.
        ULONG begin = idx.partitionPoint([&](const ACCINFOREFDT_IDX &e) { return e.ulAccRef < account; });
        ULONG end = idx.partitionPoint([&](const ACCINFOREFDT_IDX &e) { return e.ulAccRef <= account; });
        return {begin, end};
    }
    sidx::Search s = sidx::halvingSearch(n, sidx::Start::Insertion,
                                         [&](ULONG i) { return compareAccountDay(account, 0, idx.at(i)); });
    return sidx::runAround(n, s.probe, [&](ULONG i) { return idx.at(i).ulAccRef == account; });
}

// The entry of the record at `pos` among the entries of its account and day.
// `dayFound` tells whether the account and day have entries at all; `at` is
// n when none of them is at that position.
struct OwnEntry {
    sidx::Search search;
    ULONG at;
    bool dayFound() const { return search.found(); }
};

OwnEntry findOwnEntry(RefDateIndex &idx, ULONG account, ULONG day, ULONG pos) {
    ULONG n = idx.n();
    auto cmp = [&](ULONG i) { return compareAccountDay(account, day, idx.at(i)); };
    sidx::Search s = sidx::halvingSearch(n, sidx::Start::Insertion, cmp);
    if (!s.found()) return {s, n};
    sidx::Run group = sidx::runAround(n, s.probe, [&](ULONG i) { return cmp(i) == 0; });
    for (ULONG i = group.begin; i < group.end; ++i)
        if (idx.at(i).ulAccts == pos) return {s, i};
    return {s, n};
}

// ---- the record-number index ----------------------------------------------

// Insertion: after every smaller and before every greater record number.
[[nodiscard]] ULONG insertRecordNumber(RecNumIndex &idx, const ACCINFO_IDX &entry) {
    if (idx.knownInOrder()) {
        // In order and without the number, the halving search ends where
        // the first greater number is.
        ULONG p = idx.partitionPoint([&](const ACCINFO_IDX &e) { return e.ulRecNum < entry.ulRecNum; });
        if (p == idx.n() || idx.at(p).ulRecNum != entry.ulRecNum) return idx.insert(p, entry);
    }
    sidx::Search s = sidx::halvingSearch(idx.n(), sidx::Start::Insertion, [&](ULONG i) {
        return sidx::compareDifference(entry.ulRecNum, idx.at(i).ulRecNum);
    });
    return idx.insert(s.insertionPoint(), entry);
}

// The halving search of the deletion; found() when the number has an entry.
sidx::Search searchRecordNumber(RecNumIndex &idx, ULONG number) {
    return sidx::halvingSearch(idx.n(), sidx::Start::Midpoint,
                               [&](ULONG i) { return sidx::compareDifference(number, idx.at(i).ulRecNum); });
}

// The lookup by number: the first entry with the number, as a scan from the
// start finds it; none when there is no such entry.
std::optional<ACCINFO_IDX> findRecordNumber(RecNumIndex &idx, ULONG number) {
    if (idx.knownInOrder()) {
        // In number order the first entry of the number, where a scan from
        // the start stops, is the first not below it.
        ULONG first = idx.partitionPoint([&](const ACCINFO_IDX &e) { return e.ulRecNum < number; });
        if (first == idx.n() || idx.at(first).ulRecNum != number) return std::nullopt;
        return idx.at(first);
    }
    const sidx::Seq<ACCINFO_IDX> &e = idx.loadAll();
    auto it = std::find_if(e.begin(), e.end(), [&](const ACCINFO_IDX &x) { return x.ulRecNum == number; });
    if (it == e.end()) return std::nullopt;
    return *it;
}

// ---- records --------------------------------------------------------------

// Reads the record at `pos`, lets `change` edit it and writes it back. A
// record that cannot be read is not written back: its bytes are unknown.
template <class Change>
[[nodiscard]] ULONG rewriteRecord(ULONG pos, Change &&change) {
    ACC_INFO rec{};
    if (ULONG rc = store::readRecord(pos, rec)) return rc;
    change(rec);
    return store::writeRecord(pos, rec);
}

// The record positions of entry `from` and every later entry of `account`.
std::vector<ULONG> laterPositions(RefDateIndex &idx, ULONG from, ULONG account) {
    std::vector<ULONG> positions;
    for (ULONG i = from; i < idx.n(); ++i) {
        ACCINFOREFDT_IDX e = idx.at(i);
        if (e.ulAccRef != account) break;
        positions.push_back(e.ulAccts);
    }
    return positions;
}

// Adds `amount` to the running balance of entry `from` and every later entry
// of `account`, each record read and written back whole (records close
// together are read in one run). The code of the first read or write that
// failed, else 0.
[[nodiscard]] ULONG addToBalances(RefDateIndex &idx, ULONG from, ULONG account, double amount) {
    const std::vector<ULONG> positions = laterPositions(idx, from, account);
    ULONG rc = plat::kNoError;
    store::visitRecords<ACC_INFO>(positions, [&](std::size_t k, ACC_INFO &rec, ULONG readRc) {
        if (rc != plat::kNoError) return;
        if (readRc != plat::kNoError) {
            rc = readRc;  // a record that cannot be read is not written back
            return;
        }
        rec.Balance += amount;
        rc = store::writeRecord(positions[k], rec);
    });
    return rc;
}

// Rewrites the running balance of entry `from` and of every later entry of
// `account` as the chain: the balance of the entry before plus the record's
// own amount, the account's first record its amount alone. Each balance is
// then exactly what inserting the transactions in this order stores; adding
// a difference instead would leave its rounding behind (a large amount
// added and taken away again does not give back the small balance).
[[nodiscard]] ULONG rechainBalances(RefDateIndex &idx, ULONG from, ULONG account) {
    bool havePrevious = false;
    double previous = 0.0;
    if (from > 0 && from <= idx.n()) {
        ACCINFOREFDT_IDX before = idx.at(from - 1);
        if (before.ulAccRef == account) {
            ACC_INFO rec{};
            if (ULONG rc = store::readRecord(before.ulAccts, rec)) return rc;
            previous = rec.Balance;
            havePrevious = true;
        }
    }
    const std::vector<ULONG> positions = laterPositions(idx, from, account);
    ULONG rc = plat::kNoError;
    store::visitRecords<ACC_INFO>(positions, [&](std::size_t k, ACC_INFO &rec, ULONG readRc) {
        if (rc != plat::kNoError) return;
        if (readRc != plat::kNoError) {
            rc = readRc;  // the chain cannot go on past a record it cannot read
            return;
        }
        rec.Balance = havePrevious ? previous + rec.Amount : rec.Amount;
        previous = rec.Balance;
        havePrevious = true;
        rc = store::writeRecord(positions[k], rec);
    });
    return rc;
}

// Rewrites the stored transaction `number` with `change`, through an open
// record-number index. A number without an entry changes nothing: the
// partner of a transfer may have been deleted before.
template <class Change>
[[nodiscard]] ULONG rewriteByNumber(RecNumIndex &idx, ULONG number, Change &&change) {
    std::optional<ACCINFO_IDX> entry = findRecordNumber(idx, number);
    if (!entry) return plat::kNoError;
    return rewriteRecord(entry->ulAccts, change);
}

// Rewrites the transaction and, when it has one, its partner with the same change.
template <class Change>
[[nodiscard]] ULONG rewriteWithPartner(const ACC_INFO &txn, Change &&change) {
    RecNumIndex idx;
    if (ULONG rc = idx.open(kRecNumIndex)) return rc;
    if (idx.n() == 0) return plat::kNoError;
    if (ULONG rc = rewriteByNumber(idx, txn.Record_Number, change)) return rc;
    if (txn.CrossNum > 0) return rewriteByNumber(idx, txn.CrossNum, change);
    return plat::kNoError;
}

// ---- accounts -------------------------------------------------------------

// The holder/name index entry of the account with record number `ref`.
// The first entry with that number; record numbers are unique.
struct AccountLookup {
    ULONG rc;  // the open's code
    bool found;
    ULONG position;
};

AccountLookup findAccount(ULONG ref) {
    sidx::Entries<ACCOUNT_IDX> idx;
    if (ULONG rc = idx.open(kAccountIndex)) return {rc, false, 0};
    const sidx::Seq<ACCOUNT_IDX> &e = idx.loadAll();
    auto it = std::find_if(e.begin(), e.end(), [&](const ACCOUNT_IDX &x) { return x.ulRecNo == ref; });
    if (it == e.end()) return {plat::kNoError, false, 0};
    return {plat::kNoError, true, it->ulAccts};
}

// Adds `amount` to the balance of the account `ref`. An account that is
// not there beeps and changes nothing; the transaction stays all the same.
[[nodiscard]] ULONG addToAccountBalance(ULONG ref, double amount) {
    AccountLookup account = findAccount(ref);
    if (account.rc) return account.rc;
    if (!account.found) {
        plat::beep(kBeepHz, kBeepMs);
        return plat::kNoError;
    }
    ACCOUNT rec{};
    if (ULONG rc = store::readRecord(account.position, rec)) return rc;
    rec.Account_Balance += amount;
    return store::writeRecord(account.position, rec);
}

// The running balance of an account's last transaction: what its
// Account_Balance is when only the engine changed both. `has` is false for
// an account without entries.
struct AccountEnd {
    bool has = false;
    double balance = 0.0;
};

[[nodiscard]] ULONG accountEnd(RefDateIndex &idx, ULONG account, AccountEnd &end) {
    end = {};
    sidx::Run range = accountRange(idx, account);
    if (range.size() == 0) return plat::kNoError;
    ACC_INFO last{};
    if (ULONG rc = store::readRecord(idx.at(range.end - 1).ulAccts, last)) return rc;
    end = {true, last.Balance};
    return plat::kNoError;
}

// Moves the account's Account_Balance with its running balances, after they
// were rewritten as the chain: the new last running balance plus whatever
// the account's balance held beyond the old one (nothing, unless a caller
// stored a balance of its own). Adding the amount instead would leave the
// chain's rounding between the two. Without a last running balance before,
// the amount `delta` is added.
[[nodiscard]] ULONG settleAccountBalance(ULONG ref, const AccountEnd &before, const AccountEnd &after, double delta) {
    AccountLookup account = findAccount(ref);
    if (account.rc) return account.rc;
    if (!account.found) {
        plat::beep(kBeepHz, kBeepMs);
        return plat::kNoError;
    }
    ACCOUNT rec{};
    if (ULONG rc = store::readRecord(account.position, rec)) return rc;
    if (before.has) {
        double beyond = rec.Account_Balance - before.balance;
        rec.Account_Balance = after.has ? after.balance + beyond : beyond;
    } else {
        rec.Account_Balance += delta;
    }
    return store::writeRecord(account.position, rec);
}

// ---- insertion, lookup, link, deletion --------------------------------------

// How an insertion moves the running balances after the new transaction:
// by its amount; rewritten as the chain (a transaction that only moves
// to another date, whose old balances were rewritten so by its deletion);
// or, in a group, noted to be rewritten as the chain before anything reads
// them (balances.h).
enum class Later { Add, Chain, Note };

// Notes that the balances of `account` from its first entry of `day` on
// are to be rewritten as the chain.
void noteBalances(ULONG account, ULONG day) {
    auto [it, added] = engine().balances.fromDay.try_emplace(account, day);
    if (!added && day < it->second) it->second = day;
}

// The first entry of `account` on `day` or later; the account's first
// entry when the index is not known to be in order.
ULONG firstFrom(RefDateIndex &idx, ULONG account, ULONG day) {
    if (idx.knownInOrder())
        return idx.partitionPoint([&](const ACCINFOREFDT_IDX &e) { return compareAccountDay(account, day, e) > 0; });
    return accountRange(idx, account).begin;
}

[[nodiscard]] ULONG insertTxn(ACC_INFO &txn, bool newNumber, Later later) {
    if (ULONG rc = store::requireData()) return rc;
    // The date first: one the date text cannot normalise stores nothing,
    // not even a record number.
    char date[sizeof txn.Acc_Date];
    if (!normalisedDate(txn.Acc_Date, date)) return TULVA_INVALID_PARAMETER;
    if (newNumber) {
        // Without a number nothing is stored: it could never be found again.
        ULONG number = 0;
        if (long rc = store::counter(fname::kTransactionCounter, &number, true)) return static_cast<ULONG>(rc);
        txn.Record_Number = number;
    }
    txn.Balance = 0.0;
    std::memcpy(txn.Acc_Date, date, sizeof date);

    // The record is written once, below, with its running balance: nothing
    // in between reads it, and a unit applies all of it or nothing.
    ULONG pos = store::placeRecord<ACC_INFO>(kFreeList);
    ACCINFOREFDT_IDX byDate = entries::accountDay(pos, txn.Account_Ref, dayNumber(txn), 0);
    {
        RecNumIndex idx;
        if (ULONG rc = idx.open(kRecNumIndex)) return rc;
        if (ULONG rc = insertRecordNumber(idx, entries::transactionNumber(pos, txn.Record_Number))) return rc;
    }
    if (later != Later::Chain) {
        if (ULONG rc = addToAccountBalance(txn.Account_Ref, txn.Amount)) return rc;
    }

    RefDateIndex idx;
    if (ULONG rc = idx.open(kRefDateIndex)) return rc;
    AccountEnd before;
    if (later == Later::Chain) {
        if (ULONG rc = accountEnd(idx, byDate.ulAccRef, before)) return rc;
    }
    Placement at = placeAccountDay(idx, byDate.ulAccRef, byDate.ulDate);
    // What is written at the position, without reading it back.
    ACC_INFO rec = txn;
    if (at.hasPredecessor) {
        ACC_INFO before{};
        if (ULONG rc = store::readRecord(idx.at(at.predecessor).ulAccts, before)) return rc;
        rec.Balance = before.Balance + rec.Amount;
        rec.Trans_Num = std::strncmp(before.Acc_Date, rec.Acc_Date, sizeof rec.Acc_Date) == 0
                            ? static_cast<USHORT>(before.Trans_Num + 1)
                            : 0;
        byDate.ulTrans = rec.Trans_Num;
    } else {
        rec.Balance = rec.Amount;  // Trans_Num stays the caller's
    }
    if (ULONG rc = store::writeRecord(pos, rec)) return rc;
    if (ULONG rc = idx.insert(at.point, byDate)) return rc;
    if (later == Later::Add) return addToBalances(idx, at.point + 1, byDate.ulAccRef, rec.Amount);
    if (later == Later::Note) {
        // Only entries after it move; the last of its account moves none.
        const ULONG next = at.point + 1;
        if (next < idx.n() && idx.at(next).ulAccRef == byDate.ulAccRef) noteBalances(byDate.ulAccRef, byDate.ulDate);
        return plat::kNoError;
    }
    if (ULONG rc = rechainBalances(idx, at.point + 1, byDate.ulAccRef)) return rc;
    AccountEnd after;
    if (ULONG rc = accountEnd(idx, byDate.ulAccRef, after)) return rc;
    return settleAccountBalance(byDate.ulAccRef, before, after, rec.Amount);
}

[[nodiscard]] ULONG updateCross(const ACC_INFO &txn) {
    if (ULONG rc = store::requireData()) return rc;
    RecNumIndex idx;
    if (ULONG rc = idx.open(kRecNumIndex)) return rc;
    return rewriteByNumber(idx, txn.Record_Number, [&](ACC_INFO &rec) {
        rec.CrossAcc = txn.CrossAcc;
        rec.CrossNum = txn.CrossNum;
    });
}

[[nodiscard]] ULONG selectTxn(ACC_INFO &txn) {
    if (ULONG rc = store::requireData()) return rc;
    RecNumIndex idx;
    if (ULONG rc = idx.open(kRecNumIndex)) return rc;
    std::optional<ACCINFO_IDX> entry = findRecordNumber(idx, txn.Record_Number);
    if (!entry) return TULVA_NO_ROW;
    ACC_INFO rec{};
    if (ULONG rc = store::readRecord(entry->ulAccts, rec)) return rc;
    txn = rec;
    return plat::kNoError;
}

// The record-number entry's removal. `outcome` is 0 when it was removed,
// else the last comparison value (the difference of the numbers, not only
// its sign). Returns the code of what failed, else 0.
[[nodiscard]] ULONG deleteRecNum(const ACC_INFO &txn, long &outcome) {
    outcome = TULVA_OK;
    RecNumIndex idx;
    if (ULONG rc = idx.open(kRecNumIndex)) return rc;
    sidx::Search s = searchRecordNumber(idx, txn.Record_Number);
    if (!s.found()) {
        outcome = idx.n() == 0 ? s.c : static_cast<LONG>(txn.Record_Number - idx.at(s.probe).ulRecNum);
        return plat::kNoError;
    }
    return idx.remove(s.probe);
}

// The account-and-date entry's removal, with the later running balances of
// the account rewritten as the chain and the account's balance lowered.
// `outcome` is 0 when removed, the last comparison when the account and
// day have no entry, TULVA_MISSING_ENTRY when none of theirs is at `pos`.
[[nodiscard]] ULONG deleteRefDate(const ACC_INFO &txn, ULONG pos, long &outcome) {
    outcome = TULVA_OK;
    if (ULONG rc = store::requireData()) return rc;
    RefDateIndex idx;
    if (ULONG rc = idx.open(kRefDateIndex)) return rc;
    ULONG account = txn.Account_Ref;
    OwnEntry own = findOwnEntry(idx, account, dayNumber(txn), pos);
    if (!own.dayFound()) {
        outcome = own.search.c;
        return plat::kNoError;
    }
    ULONG at = own.at;
    if (at >= idx.n()) {
        plat::beep(kBeepHz, kBeepMs);
        outcome = TULVA_MISSING_ENTRY;
        return plat::kNoError;
    }
    AccountEnd before;
    if (ULONG rc = accountEnd(idx, account, before)) return rc;
    if (ULONG rc = idx.remove(at)) return rc;
    if (ULONG rc = rechainBalances(idx, at, account)) return rc;
    AccountEnd after;
    if (ULONG rc = accountEnd(idx, account, after)) return rc;
    return settleAccountBalance(account, before, after, 0.0 - txn.Amount);
}

// 0 deleted, 100 no such transaction, else the code of what failed. On 0
// `txn` holds the record as it was stored.
[[nodiscard]] ULONG deleteTxn(ACC_INFO &txn) {
    if (ULONG rc = store::requireData()) return rc;
    // The free list is opened (created empty if missing) before the search.
    plat::File freeList;
    if (ULONG rc = wp::open(kFreeList, plat::OpenMode::OpenOrCreate, freeList)) return rc;
    ULONG pos = 0;
    {
        RecNumIndex idx;
        // An index that cannot be opened is a failure, not a deletion.
        if (ULONG rc = idx.open(kRecNumIndex)) return rc;
        sidx::Search s = searchRecordNumber(idx, txn.Record_Number);
        if (!s.found()) return TULVA_NO_ROW;
        pos = idx.at(s.probe).ulAccts;
    }
    // After the last whole entry, over any damaged tail.
    if (ULONG rc = wp::writeAt(freeList, wp::length(freeList) / 4 * 4, &pos, sizeof pos)) return rc;
    if (ULONG rc = store::readRecord(pos, txn)) return rc;
    // The outcomes of the two removals are dropped: an entry that is not
    // there (a damaged index) leaves that index as it is, and the
    // transaction is gone from what finds it all the same.
    long outcome = 0;
    if (ULONG rc = deleteRecNum(txn, outcome)) return rc;
    return deleteRefDate(txn, pos, outcome);
}

// ---- update -----------------------------------------------------------------

// A new amount for the transaction; its partner takes the negation. The
// running balances from each on are rewritten as the chain, and each
// account's balance moves with them.
[[nodiscard]] ULONG changeAmount(ACC_INFO &txn, double amount) {
    double difference = amount - txn.Amount;
    txn.Amount = amount;
    RecNumIndex idx;
    if (ULONG rc = idx.open(kRecNumIndex)) return rc;
    // Sets the amount of the stored transaction `number`, rechains its
    // account from it and moves that account's balance by `delta`.
    // `found` tells whether it is stored.
    auto setAmount = [&](ULONG number, double value, ULONG account, double delta, bool &found) -> ULONG {
        std::optional<ACCINFO_IDX> e = idx.n() > 0 ? findRecordNumber(idx, number) : std::nullopt;
        found = e.has_value();
        if (!e) return plat::kNoError;
        ACC_INFO stored{};
        if (ULONG rc = store::readRecord(e->ulAccts, stored)) return rc;
        stored.Amount = value;
        if (ULONG rc = store::writeRecord(e->ulAccts, stored)) return rc;
        RefDateIndex dates;
        if (ULONG rc = dates.open(kRefDateIndex)) return rc;
        ULONG at = findOwnEntry(dates, stored.Account_Ref, dayNumber(stored), e->ulAccts).at;
        // Not in the date index: no running balance to move.
        if (at >= dates.n() || stored.Account_Ref != account) return addToAccountBalance(account, delta);
        AccountEnd before;
        if (ULONG rc = accountEnd(dates, account, before)) return rc;
        if (ULONG rc = rechainBalances(dates, at, account)) return rc;
        AccountEnd after;
        if (ULONG rc = accountEnd(dates, account, after)) return rc;
        return settleAccountBalance(account, before, after, delta);
    };
    bool found = false;
    if (ULONG rc = setAmount(txn.Record_Number, amount, txn.Account_Ref, difference, found)) return rc;
    if (!found) {
        // The transaction is not stored: its account's balance moves all the same.
        if (ULONG rc = addToAccountBalance(txn.Account_Ref, difference)) return rc;
    }
    if (txn.CrossNum == 0) return plat::kNoError;
    // A partner deleted earlier is still named by the transaction; its
    // account no longer holds it and does not move.
    return setAmount(txn.CrossNum, -amount, txn.CrossAcc, -difference, found);
}

// The partner account named by the edited values replaces the old partner.
// Both sides name each other afterwards.
[[nodiscard]] ULONG changePartner(ACC_INFO &txn, const ACC_INFO &edited) {
    if (txn.CrossNum > 0) {
        ACC_INFO old{};
        old.Record_Number = txn.CrossNum;
        // An old partner deleted before (100) leaves nothing to delete.
        if (ULONG rc = deleteTxn(old); rc != plat::kNoError && rc != TULVA_NO_ROW) return rc;
    }
    copyField(txn.CrossHolder, edited.CrossHolder);
    copyField(txn.CrossName, edited.CrossName);
    {
        RecNumIndex idx;
        if (ULONG rc = idx.open(kRecNumIndex)) return rc;
        ULONG rc = rewriteByNumber(idx, txn.Record_Number, [&](ACC_INFO &rec) {
            copyField(rec.CrossHolder, txn.CrossHolder);
            copyField(rec.CrossName, txn.CrossName);
        });
        if (rc) return rc;
    }

    ACCOUNT account{};
    copyField(account.Account_Holder, edited.CrossHolder);
    copyField(account.Account_Name, edited.CrossName);
    long found = accounts::selectByHolderName(account);
    if (found != TULVA_OK && found != TULVA_NO_ROW) return static_cast<ULONG>(found);
    if (found == TULVA_NO_ROW) {
        txn.CrossAcc = 0;
        txn.CrossNum = 0;
        return updateCross(txn);
    }
    ACC_INFO partner = txn;
    partner.CrossAcc = txn.Account_Ref;
    partner.CrossNum = txn.Record_Number;
    partner.Account_Ref = account.Record_Number;
    partner.Amount = txn.Amount * -1.0;
    partner.CrossRec = 1;
    // The partner names the transaction's own account.
    std::memset(partner.CrossHolder, 0, sizeof partner.CrossHolder);
    std::memset(partner.CrossName, 0, sizeof partner.CrossName);
    AccountLookup own = findAccount(txn.Account_Ref);
    if (own.rc) return own.rc;
    if (own.found) {
        ACCOUNT mine{};
        if (ULONG rc = store::readRecord(own.position, mine)) return rc;
        copyField(partner.CrossHolder, mine.Account_Holder);
        copyField(partner.CrossName, mine.Account_Name);
    }
    if (ULONG rc = insertTxn(partner, true, Later::Add)) return rc;
    txn.CrossAcc = partner.Account_Ref;
    txn.CrossNum = partner.Record_Number;
    return updateCross(txn);
}

// A new date, by deletion and re-insertion. The transaction comes back at
// its old position (the last freed one) under its own number.
// `date` is the new date already normalised; both sides take that one
// text, so they cannot come out on different days.
[[nodiscard]] ULONG changeDate(ACC_INFO &txn, const char (&date)[11]) {
    ULONG rc = deleteTxn(txn);
    if (rc != plat::kNoError) {
        // Nothing was deleted: inserting it again would store it twice and
        // count its amount twice in every balance.
        copyField(txn.Acc_Date, date);
        return rc == TULVA_NO_ROW ? plat::kNoError : rc;
    }
    copyField(txn.Acc_Date, date);
    if (ULONG rc2 = insertTxn(txn, false, Later::Chain)) return rc2;
    if (txn.CrossNum == 0) return plat::kNoError;
    ACC_INFO partner{};
    partner.Record_Number = txn.CrossNum;
    // A partner deleted before is not there to move.
    rc = deleteTxn(partner);
    if (rc == TULVA_NO_ROW) return plat::kNoError;
    if (rc) return rc;
    copyField(partner.Acc_Date, date);
    return insertTxn(partner, false, Later::Chain);
}

[[nodiscard]] ULONG updateTxn(ACC_INFO &txn, const ACC_INFO &edited) {
    if (ULONG rc = store::requireData()) return rc;

    // A new date the date text cannot normalise changes nothing at all, so
    // that no step of the edit is stored without the others.
    bool newDate = textDiffers(txn.Acc_Date, edited.Acc_Date);
    char date[sizeof edited.Acc_Date] = {};
    if (newDate && !normalisedDate(edited.Acc_Date, date)) return TULVA_INVALID_PARAMETER;

    // The text fields, copied to the transaction and its partner.
    auto editText = [&](auto field) -> ULONG {
        if (!textDiffers(txn.*field, edited.*field)) return plat::kNoError;
        copyField(txn.*field, edited.*field);
        return rewriteWithPartner(txn, [&](ACC_INFO &rec) { copyField(rec.*field, txn.*field); });
    };
    if (ULONG rc = editText(&ACC_INFO::Payee)) return rc;
    if (ULONG rc = editText(&ACC_INFO::Memo)) return rc;
    if (ULONG rc = editText(&ACC_INFO::Chk_Num)) return rc;
    if (ULONG rc = editText(&ACC_INFO::Cleared)) return rc;

    if (newDate) {
        if (ULONG rc = changeDate(txn, date)) return rc;
    }
    if (txn.Amount != edited.Amount) {
        if (ULONG rc = changeAmount(txn, edited.Amount)) return rc;
    }
    if (txn.Category != edited.Category) {
        txn.Category = edited.Category;
        if (ULONG rc = rewriteWithPartner(txn, [&](ACC_INFO &rec) { rec.Category = txn.Category; })) return rc;
    }
    if (textDiffers(txn.CrossHolder, edited.CrossHolder) || textDiffers(txn.CrossName, edited.CrossName)) {
        if (ULONG rc = changePartner(txn, edited)) return rc;
    }
    return plat::kNoError;
}

// ---- the cursor's rows ------------------------------------------------------

// The records at `positions` into `rows`, in that order. They are read in
// the order of their positions, which back-dated entries and reused places
// leave apart from the index's: a walk forward through the file reads each
// page once and reads ahead. The first failed read's code, else 0 (`rows`
// is then left empty). Positions already in order, as entries added in
// date order leave them, are read as they are, without the reordering's
// two lists (12 bytes a row) or rows zeroed first only to be overwritten.
[[nodiscard]] ULONG readRows(std::span<const ULONG> positions, std::vector<ACC_INFO> &rows) {
    std::vector<ACC_INFO> read;
    read.reserve(positions.size());
    ULONG failed = plat::kNoError;
    if (std::is_sorted(positions.begin(), positions.end())) {
        store::visitRecords<ACC_INFO>(positions, [&](std::size_t, ACC_INFO &rec, ULONG rc) {
            read.push_back(rec);
            if (!failed) failed = rc;
        });
    } else {
        std::vector<std::pair<ULONG, ULONG>> byPosition(positions.size());  // position, row
        for (ULONG i = 0; i < positions.size(); ++i) byPosition[i] = {positions[i], i};
        std::sort(byPosition.begin(), byPosition.end());
        std::vector<ULONG> sorted(positions.size());
        for (ULONG k = 0; k < positions.size(); ++k) sorted[k] = byPosition[k].first;
        read.resize(positions.size());
        store::visitRecords<ACC_INFO>(sorted, [&](std::size_t k, ACC_INFO &rec, ULONG rc) {
            read[byPosition[k].second] = rec;
            if (!failed) failed = rc;
        });
    }
    if (failed) return failed;
    rows = std::move(read);
    return plat::kNoError;
}

void dropCursor() {
    TransactionCursor &cur = engine().transactions;
    std::vector<ACC_INFO>().swap(cur.rows);
    cur.next = 0;
}

}  // namespace

ULONG settleBalances() {
    std::map<ULONG, ULONG> &noted = engine().balances.fromDay;
    if (noted.empty()) return plat::kNoError;
    const unit::Unit *u = unit::active();
    // The notes go before the rewrite: one that fails fails the group.
    const std::map<ULONG, ULONG> pending = std::move(noted);
    noted.clear();
    if (!u || !u->group) return plat::kNoError;  // a group that was dropped
    RefDateIndex idx;
    if (ULONG rc = idx.open(kRefDateIndex)) return rc;
    for (const auto &[account, day] : pending)
        if (ULONG rc = rechainBalances(idx, firstFrom(idx, account, day), account)) return rc;
    return plat::kNoError;
}

long settleGroupBalances() {
    if (!unit::insideCall() || engine().balances.fromDay.empty()) return TULVA_OK;
    return unit::run(unit::Kind::Write, [] { return settleBalances(); });
}

void forgetBalances() { engine().balances.fromDay.clear(); }

}  // namespace tulva::tx

using namespace tulva;
using namespace tulva::tx;

extern "C" {

// ---- insertion and balances -----------------------------------------------

long DBInsertAccountInfo(ACC_INFO *Acc_Info, BOOL bUpdate, PSZ /*pszError*/) {
    return unit::run(unit::Kind::Write, [&] {
        const unit::Unit *u = unit::active();
        return insertTxn(*Acc_Info, bUpdate == 1, u && u->group ? Later::Note : Later::Add);
    });
}

long DBUpdateAccountBalance(ACC_INFO *Acc_Info, double dAmount) {
    return unit::run(unit::Kind::Write, [&]() -> ULONG {
        if (ULONG rc = store::requireData()) return rc;
        return addToAccountBalance(Acc_Info->Account_Ref, dAmount);
    });
}

long DBUpdateAccountInfoCross(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Write, [&] { return updateCross(*Acc_Info); });
}

// ---- queries and cursor ---------------------------------------------------

static long selectAccount_InfoCount(ACC_INFO *Acc_Info) {
    RefDateIndex idx;
    if (ULONG rc = idx.open(kRefDateIndex)) return rc;
    ULONG count = accountRange(idx, Acc_Info->Account_Ref).size();
    // A failed read of the index gives no count: nothing is stored.
    if (const unit::Unit *u = unit::active(); u && u->failure) return u->failure;
    Acc_Info->Record_Number = count;
    return TULVA_OK;
}

long DBSelectAccount_InfoCount(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Read, [&] { return selectAccount_InfoCount(Acc_Info); });
}

long DBSelectAccount_Info(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Read, [&]() -> ULONG {
        if (ULONG rc = settleBalances()) return rc;
        return selectTxn(*Acc_Info);
    });
}

static long openAccount_InfoCursor(ACC_INFO *Acc_Info) {
    if (ULONG rc = store::requireData()) return rc;
    dropCursor();
    if (ULONG rc = settleBalances()) return rc;
    RefDateIndex idx;
    // The cursor has no rows when the index or a record cannot be read.
    if (ULONG rc = idx.open(kRefDateIndex)) return rc;
    sidx::Run range = accountRange(idx, Acc_Info->Account_Ref);
    std::vector<ULONG> positions(range.size());
    for (ULONG i = 0; i < range.size(); ++i) positions[i] = idx.at(range.begin + i).ulAccts;
    if (const unit::Unit *u = unit::active(); u && u->failure) return u->failure;  // the index's read
    // Every row is read at the open: the cursor is the account as it was
    // then, whatever this or another process changes before the fetches.
    std::vector<ACC_INFO> rows;
    if (ULONG rc = readRows(positions, rows)) return rc;
    engine().transactions.rows = std::move(rows);
    return TULVA_OK;
}

long DBOpenAccount_InfoCursor(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Read, [&] { return openAccount_InfoCursor(Acc_Info); });
}

static long fetchAccount_InfoCursor(ACC_INFO *Acc_Info) {
    TransactionCursor &cur = engine().transactions;
    if (cur.next >= cur.rows.size()) return TULVA_NO_ROW;
    *Acc_Info = cur.rows[cur.next++];
    return TULVA_OK;
}

long DBFetchAccount_InfoCursor(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Memory, [&] { return fetchAccount_InfoCursor(Acc_Info); });
}

static long closeAccount_InfoCursor(void) {
    // The rows go, so a fetch after the close finds none left.
    dropCursor();
    return TULVA_OK;
}

long DBCloseAccount_InfoCursor(void) {
    return unit::run(unit::Kind::Memory, [&] { return closeAccount_InfoCursor(); });
}

// ---- windows and the change counter ----------------------------------------

static long selectEntries(ULONG account, ULONG first, ULONG max, bool newestFirst, std::vector<ACC_INFO> &rows,
                          ULONG &total) {
    if (ULONG rc = store::requireData()) return rc;
    if (ULONG rc = settleBalances()) return rc;
    RefDateIndex idx;
    if (ULONG rc = idx.open(kRefDateIndex)) return rc;
    sidx::Run range = accountRange(idx, account);
    total = range.size();
    const ULONG n = first < total ? std::min(max, total - first) : 0;
    std::vector<ULONG> positions(n);
    for (ULONG k = 0; k < n; ++k)
        positions[k] = idx.at(newestFirst ? range.end - 1 - first - k : range.begin + first + k).ulAccts;
    if (const unit::Unit *u = unit::active(); u && u->failure) return u->failure;  // the index's read
    if (ULONG rc = readRows(positions, rows)) return rc;
    return rows.empty() ? TULVA_NO_ROW : TULVA_OK;
}

long tulva_select_entries(ULONG ulAccount, ULONG ulFirst, ULONG ulMax, int newestFirst, ACC_INFO *pRows,
                          ULONG *pulCount, ULONG *pulTotal) {
    if (!pulCount || (ulMax > 0 && !pRows)) return TULVA_INVALID_PARAMETER;
    std::vector<ACC_INFO> rows;
    ULONG total = 0;
    long rc = unit::run(unit::Kind::Read,
                        [&] { return selectEntries(ulAccount, ulFirst, ulMax, newestFirst != 0, rows, total); });
    // Nothing reaches the caller's buffers unless the call succeeds.
    if (rc != TULVA_OK && rc != TULVA_NO_ROW) return rc;
    std::copy(rows.begin(), rows.end(), pRows);
    *pulCount = static_cast<ULONG>(rows.size());
    if (pulTotal) *pulTotal = total;
    return rc;
}

// ---- update ---------------------------------------------------------------

// A check image is not stored (its entry points are reserved and keep
// nothing), so `pszChkImg` changes nothing.
long DBUpdateAccountInfo(ACC_INFO *Acc_Info1, ACC_INFO *Acc_Info2, PSZ /*pszChkImg*/) {
    return unit::run(unit::Kind::Write, [&]() -> ULONG {
        if (ULONG rc = settleBalances()) return rc;
        return updateTxn(*Acc_Info1, *Acc_Info2);
    });
}

// ---- deletion -------------------------------------------------------------

long DBDeleteAccountInfo(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Write, [&]() -> ULONG {
        if (ULONG rc = settleBalances()) return rc;
        return deleteTxn(*Acc_Info);
    });
}

long DBDeleteAccInfoRecNum(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Write, [&]() -> long {
        long outcome = 0;
        if (ULONG rc = deleteRecNum(*Acc_Info, outcome)) return static_cast<long>(rc);
        return outcome;
    });
}

long DBDeleteAccInfoRefDate(ACC_INFO *Acc_Info, ULONG ulRecPos) {
    return unit::run(unit::Kind::Write, [&]() -> long {
        long outcome = 0;
        if (ULONG rc = settleBalances()) return static_cast<long>(rc);
        if (ULONG rc = deleteRefDate(*Acc_Info, ulRecPos, outcome)) return static_cast<long>(rc);
        return outcome;
    });
}

}  // extern "C"
