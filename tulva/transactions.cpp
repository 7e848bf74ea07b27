// Transactions: the record-number and account-and-date index files, insertion
// with running balances, the queries and the cursor, editing (transfers
// included) and deletion.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "datetext.h"
#include "engine_state.h"
#include "filenames.h"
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

// Day number of a record's date; a field without a terminator is read as
// its 10 characters rather than past its end.
ULONG dayNumber(const ACC_INFO &rec) {
    char date[sizeof rec.Acc_Date + 1] = {};
    std::memcpy(date, rec.Acc_Date, sizeof rec.Acc_Date);
    return static_cast<ULONG>(NumberDate1(date));
}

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
    if (datetext::inStoredForm(field)) {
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

// Adds `amount` to the running balance of entry `from` and every later entry
// of `account`, each record read and written back whole (records close
// together are read in one run). `rc` receives the code of the last record
// read or write.
void addToBalances(RefDateIndex &idx, ULONG from, ULONG account, double amount, ULONG &rc) {
    std::vector<ULONG> positions;
    for (ULONG i = from; i < idx.n(); ++i) {
        ACCINFOREFDT_IDX e = idx.at(i);
        if (e.ulAccRef != account) break;
        positions.push_back(e.ulAccts);
    }
    store::visitRecords<ACC_INFO>(positions, [&](std::size_t k, ACC_INFO &rec, ULONG readRc) {
        if (readRc != plat::kNoError) {
            rc = readRc;  // a record that cannot be read is not written back
            return;
        }
        rec.Balance += amount;
        rc = store::writeRecord(positions[k], rec);
    });
}

// Rewrites the stored transaction `number` with `change`, through an open
// record-number index; false when it has no entry.
template <class Change>
bool rewriteByNumber(RecNumIndex &idx, ULONG number, Change &&change) {
    std::optional<ACCINFO_IDX> entry = findRecordNumber(idx, number);
    // The edits that use this report nothing; an unreadable record is left
    // as it is.
    if (entry) (void)rewriteRecord(entry->ulAccts, change);
    return entry.has_value();
}

// Rewrites the transaction and, when it has one, its partner with the same change.
template <class Change>
void rewriteWithPartner(const ACC_INFO &txn, Change &&change) {
    RecNumIndex idx;
    if (idx.open(kRecNumIndex) || idx.n() == 0) return;
    rewriteByNumber(idx, txn.Record_Number, change);
    if (txn.CrossNum > 0) rewriteByNumber(idx, txn.CrossNum, change);
}

// ---- accounts -------------------------------------------------------------

// The holder/name index entry of the account with record number `ref`.
// The first entry with that number; record numbers are unique.
struct AccountLookup {
    bool opened;
    bool found;
    ULONG position;
};

AccountLookup findAccount(ULONG ref) {
    sidx::Entries<ACCOUNT_IDX> idx;
    if (idx.open(kAccountIndex)) return {false, false, 0};
    const sidx::Seq<ACCOUNT_IDX> &e = idx.loadAll();
    auto it = std::find_if(e.begin(), e.end(), [&](const ACCOUNT_IDX &x) { return x.ulRecNo == ref; });
    if (it == e.end()) return {true, false, 0};
    return {true, true, it->ulAccts};
}

// ---- running-balance correction of an amount change -----------------------

// The record's entry is found by its position among the entries of its
// account and day, so the correction starts at the record whatever its
// Trans_Num and whether the day's first transaction still exists. The
// record and every later transaction of its account move by `difference`;
// earlier ones keep their balances.
void correctFrom(const ACC_INFO &rec, ULONG pos, double difference) {
    RefDateIndex idx;
    if (idx.open(kRefDateIndex) || idx.n() == 0) return;
    ULONG at = findOwnEntry(idx, rec.Account_Ref, dayNumber(rec), pos).at;
    ULONG rc = plat::kNoError;
    if (at < idx.n()) addToBalances(idx, at, rec.Account_Ref, difference, rc);
}

// A new amount for the transaction; its partner takes the negation.
void changeAmount(ACC_INFO &txn, double amount) {
    double difference = amount - txn.Amount;
    txn.Amount = amount;
    bool partnerMissing = false;
    {
        RecNumIndex idx;
        if (idx.open(kRecNumIndex) == plat::kNoError && idx.n() > 0) {
            if (std::optional<ACCINFO_IDX> e = findRecordNumber(idx, txn.Record_Number)) {
                ACC_INFO stored{};
                if (store::readRecord(e->ulAccts, stored) == plat::kNoError) {
                    stored.Amount = amount;
                    // The update reports nothing; the balances are corrected
                    // from the index entries whether or not this write landed.
                    (void)store::writeRecord(e->ulAccts, stored);
                    correctFrom(stored, e->ulAccts, difference);
                }
            }
            if (txn.CrossNum > 0) {
                std::optional<ACCINFO_IDX> e = findRecordNumber(idx, txn.CrossNum);
                // A partner deleted earlier is still named by the transaction;
                // its account no longer holds it and must not move.
                partnerMissing = !e;
                ACC_INFO partner{};
                if (e && store::readRecord(e->ulAccts, partner) == plat::kNoError) {
                    partner.Amount = -amount;
                    (void)store::writeRecord(e->ulAccts, partner);  // as for the transaction itself
                    correctFrom(partner, e->ulAccts, -difference);
                }
            }
        }
    }
    DBUpdateAccountBalance(&txn, difference);
    if (txn.CrossNum > 0 && !partnerMissing) {
        ACC_INFO other{};
        other.Account_Ref = txn.CrossAcc;
        DBUpdateAccountBalance(&other, -difference);
    }
}

// The partner account named by the edited values replaces the old partner.
// Both sides name each other afterwards.
void changePartner(ACC_INFO &txn, const ACC_INFO &edited) {
    char szError[256] = {};
    if (txn.CrossNum > 0) {
        ACC_INFO old{};
        old.Record_Number = txn.CrossNum;
        DBDeleteAccountInfo(&old);
    }
    copyField(txn.CrossHolder, edited.CrossHolder);
    copyField(txn.CrossName, edited.CrossName);
    {
        RecNumIndex idx;
        if (idx.open(kRecNumIndex) == plat::kNoError)
            rewriteByNumber(idx, txn.Record_Number, [&](ACC_INFO &rec) {
                copyField(rec.CrossHolder, txn.CrossHolder);
                copyField(rec.CrossName, txn.CrossName);
            });
    }

    ACCOUNT account{};
    copyField(account.Account_Holder, edited.CrossHolder);
    copyField(account.Account_Name, edited.CrossName);
    if (DBSelectAccount(&account) == TULVA_OK) {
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
        ACCOUNT mine{};
        if (own.found && store::readRecord(own.position, mine) == plat::kNoError) {
            copyField(partner.CrossHolder, mine.Account_Holder);
            copyField(partner.CrossName, mine.Account_Name);
        }
        if (DBInsertAccountInfo(&partner, 1, szError) == TULVA_OK) {
            txn.CrossAcc = partner.Account_Ref;
            txn.CrossNum = partner.Record_Number;
            if (DBUpdateAccountInfoCross(&txn) == TULVA_OK) DBCommit();
        }
    } else {
        txn.CrossAcc = 0;
        txn.CrossNum = 0;
        if (DBUpdateAccountInfoCross(&txn) == TULVA_OK) DBCommit();
    }
}

// A new date, by deletion and re-insertion. The transaction comes back at
// its old position (the last freed one) under its own number.
// `date` is the new date already normalised; both sides take that one
// text, so they cannot come out on different days.
void changeDate(ACC_INFO &txn, const char (&date)[11]) {
    char szError[256] = {};
    if (DBDeleteAccountInfo(&txn) != TULVA_OK) {
        // Nothing was deleted: inserting it again would store it twice and
        // count its amount twice in every balance.
        copyField(txn.Acc_Date, date);
        return;
    }
    copyField(txn.Acc_Date, date);
    DBInsertAccountInfo(&txn, 0, szError);
    if (txn.CrossNum > 0) {
        ACC_INFO partner{};
        partner.Record_Number = txn.CrossNum;
        DBSelectAccount_Info(&partner);
        if (DBDeleteAccountInfo(&partner) == TULVA_OK) {
            copyField(partner.Acc_Date, date);
            DBInsertAccountInfo(&partner, 0, szError);
        }
    }
}

}  // namespace
}  // namespace tulva::tx

using namespace tulva;
using namespace tulva::tx;

extern "C" {

// ---- insertion and balances -----------------------------------------------

static long insertAccountInfo(ACC_INFO *Acc_Info, BOOL bUpdate, PSZ /*pszError*/) {
    if (ULONG rc = store::requireData()) return rc;
    // The date first: one the date text cannot normalise stores nothing,
    // not even a record number.
    char date[sizeof Acc_Info->Acc_Date];
    if (!normalisedDate(Acc_Info->Acc_Date, date)) return TULVA_INVALID_PARAMETER;
    if (bUpdate == 1) {
        // Without a number nothing is stored: it could never be found again.
        ULONG number = 0;
        if (long rc = DBNumAccInfoNew(&number)) return rc;
        Acc_Info->Record_Number = number;
    }
    Acc_Info->Balance = 0.0;
    std::memcpy(Acc_Info->Acc_Date, date, sizeof date);

    // The record is written once, below, with its running balance: nothing
    // in between reads it, and a unit applies all of it or nothing.
    ULONG pos = store::takeFreePosition(kFreeList);

    // The new entries of both indexes, every byte cleared before the fill.
    ACCINFO_IDX byNumber;
    sidx::clear(byNumber);
    byNumber.ulAccts = pos;
    byNumber.ulRecNum = Acc_Info->Record_Number;
    ACCINFOREFDT_IDX byDate;
    sidx::clear(byDate);
    byDate.ulAccts = pos;
    byDate.ulAccRef = Acc_Info->Account_Ref;
    byDate.ulDate = dayNumber(*Acc_Info);

    {
        RecNumIndex idx;
        // Neither this index's open nor its write is reported: the
        // insertion answers with its last record write.
        if (idx.open(kRecNumIndex) == plat::kNoError) (void)insertRecordNumber(idx, byNumber);
    }
    DBUpdateAccountBalance(Acc_Info, Acc_Info->Amount);

    RefDateIndex idx;
    if (ULONG rc = idx.open(kRefDateIndex)) return rc;
    Placement at = placeAccountDay(idx, byDate.ulAccRef, byDate.ulDate);

    ULONG rc = plat::kNoError;
    ACC_INFO before{};
    bool hasBefore = false;
    if (at.hasPredecessor) {
        rc = store::readRecord(idx.at(at.predecessor).ulAccts, before);
        hasBefore = rc == plat::kNoError;
    }
    // What was written at the position, without reading it back.
    ACC_INFO rec = *Acc_Info;
    if (hasBefore) {
        rec.Balance = before.Balance + rec.Amount;
        rec.Trans_Num = std::strncmp(before.Acc_Date, rec.Acc_Date, sizeof rec.Acc_Date) == 0
                            ? static_cast<USHORT>(before.Trans_Num + 1)
                            : 0;
        byDate.ulTrans = rec.Trans_Num;
    } else {
        rec.Balance = rec.Amount;  // Trans_Num stays the caller's
    }
    rc = store::writeRecord(pos, rec);

    (void)idx.insert(at.point, byDate);  // as the other index
    addToBalances(idx, at.point + 1, byDate.ulAccRef, rec.Amount, rc);
    return rc;
}

long DBInsertAccountInfo(ACC_INFO *Acc_Info, BOOL bUpdate, PSZ pszError) {
    return unit::run(unit::Kind::Write, [&] { return insertAccountInfo(Acc_Info, bUpdate, pszError); });
}

static long updateAccountBalance(ACC_INFO *Acc_Info, double dAmount) {
    if (ULONG rc = store::requireData()) return rc;
    AccountLookup account = findAccount(Acc_Info->Account_Ref);
    if (!account.opened) return TULVA_OK;
    if (!account.found) {
        plat::beep(kBeepHz, kBeepMs);
        return TULVA_OK;
    }
    ACCOUNT rec{};
    if (store::readRecord(account.position, rec) == plat::kNoError) {
        rec.Account_Balance += dAmount;
        // The balance update answers 0 whenever the account index opened.
        (void)store::writeRecord(account.position, rec);
    }
    return TULVA_OK;
}

long DBUpdateAccountBalance(ACC_INFO *Acc_Info, double dAmount) {
    return unit::run(unit::Kind::Write, [&] { return updateAccountBalance(Acc_Info, dAmount); });
}

static long updateAccountInfoCross(ACC_INFO *Acc_Info) {
    if (ULONG rc = store::requireData()) return rc;
    RecNumIndex idx;
    if (ULONG rc = idx.open(kRecNumIndex)) return rc;
    std::optional<ACCINFO_IDX> entry = findRecordNumber(idx, Acc_Info->Record_Number);
    if (!entry) return TULVA_OK;
    return rewriteRecord(entry->ulAccts, [&](ACC_INFO &rec) {
        rec.CrossAcc = Acc_Info->CrossAcc;
        rec.CrossNum = Acc_Info->CrossNum;
    });
}

long DBUpdateAccountInfoCross(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Write, [&] { return updateAccountInfoCross(Acc_Info); });
}

// ---- queries and cursor ---------------------------------------------------

static long selectAccount_InfoCount(ACC_INFO *Acc_Info) {
    RefDateIndex idx;
    if (ULONG rc = idx.open(kRefDateIndex)) return rc;
    Acc_Info->Record_Number = accountRange(idx, Acc_Info->Account_Ref).size();
    return TULVA_OK;
}

long DBSelectAccount_InfoCount(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Read, [&] { return selectAccount_InfoCount(Acc_Info); });
}

static long selectAccount_Info(ACC_INFO *Acc_Info) {
    if (ULONG rc = store::requireData()) return rc;
    RecNumIndex idx;
    if (ULONG rc = idx.open(kRecNumIndex)) return rc;
    std::optional<ACCINFO_IDX> entry = findRecordNumber(idx, Acc_Info->Record_Number);
    if (!entry) return TULVA_NO_ROW;
    ACC_INFO rec{};
    ULONG rc = store::readRecord(entry->ulAccts, rec);
    if (rc == plat::kNoError) *Acc_Info = rec;
    return rc;
}

long DBSelectAccount_Info(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Read, [&] { return selectAccount_Info(Acc_Info); });
}

static long openAccount_InfoCursor(ACC_INFO *Acc_Info) {
    if (ULONG rc = store::requireData()) return rc;
    TransactionCursor &cur = engine().transactions;
    cur.rows.clear();
    cur.next = 0;
    RefDateIndex idx;
    if (idx.open(kRefDateIndex)) return TULVA_OK;
    sidx::Run range = accountRange(idx, Acc_Info->Account_Ref);
    std::vector<ULONG> positions(range.size());
    for (ULONG i = 0; i < range.size(); ++i) positions[i] = idx.at(range.begin + i).ulAccts;
    // A record that cannot be read leaves its slot as zero bytes.
    std::vector<ACC_INFO> rows(range.size());
    store::visitRecords<ACC_INFO>(positions, [&](std::size_t i, ACC_INFO &rec, ULONG) { rows[i] = rec; });
    cur.rows = std::move(rows);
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
    TransactionCursor &cur = engine().transactions;
    std::vector<ACC_INFO>().swap(cur.rows);
    cur.next = 0;
    return TULVA_OK;
}

long DBCloseAccount_InfoCursor(void) {
    return unit::run(unit::Kind::Memory, [&] { return closeAccount_InfoCursor(); });
}

// ---- update ---------------------------------------------------------------

static long updateAccountInfo(ACC_INFO *Acc_Info1, ACC_INFO *Acc_Info2, PSZ pszChkImg) {
    if (ULONG rc = store::requireData()) return rc;
    ACC_INFO &txn = *Acc_Info1;
    const ACC_INFO &edited = *Acc_Info2;

    // A new date the date text cannot normalise changes nothing at all, so
    // that no step of the edit is stored without the others.
    bool newDate = textDiffers(txn.Acc_Date, edited.Acc_Date);
    char date[sizeof edited.Acc_Date] = {};
    if (newDate && !normalisedDate(edited.Acc_Date, date)) return TULVA_INVALID_PARAMETER;

    // The text fields, copied to the transaction and its partner.
    auto editText = [&](auto field) {
        if (!textDiffers(txn.*field, edited.*field)) return;
        copyField(txn.*field, edited.*field);
        rewriteWithPartner(txn, [&](ACC_INFO &rec) { copyField(rec.*field, txn.*field); });
    };
    editText(&ACC_INFO::Payee);
    editText(&ACC_INFO::Memo);
    editText(&ACC_INFO::Chk_Num);
    editText(&ACC_INFO::Cleared);

    if (newDate) changeDate(txn, date);
    if (txn.Amount != edited.Amount) changeAmount(txn, edited.Amount);
    if (txn.Category != edited.Category) {
        txn.Category = edited.Category;
        rewriteWithPartner(txn, [&](ACC_INFO &rec) { rec.Category = txn.Category; });
    }
    if (textDiffers(txn.CrossHolder, edited.CrossHolder) || textDiffers(txn.CrossName, edited.CrossName))
        changePartner(txn, edited);

    if (pszChkImg && *pszChkImg) {
        if (txn.ChkImg > 0) DBDeleteChkImage(txn.Record_Number);
        plat::File image;
        if (plat::open(pszChkImg, plat::OpenMode::OpenOnly, image) == plat::kNoError) {
            ULONG size = plat::length(image);
            (void)plat::close(image);  // opened only to measure; nothing written
            DBInsertChkImg(pszChkImg, size, txn.Record_Number);
        }
    }
    return TULVA_OK;
}

long DBUpdateAccountInfo(ACC_INFO *Acc_Info1, ACC_INFO *Acc_Info2, PSZ pszChkImg) {
    return unit::run(unit::Kind::Write, [&] { return updateAccountInfo(Acc_Info1, Acc_Info2, pszChkImg); });
}

// ---- deletion -------------------------------------------------------------

static long deleteAccountInfo(ACC_INFO *Acc_Info) {
    if (ULONG rc = store::requireData()) return rc;
    // The free list is opened (created empty if missing) before the search;
    // one that cannot be opened only loses the position for reuse.
    plat::File freeList;
    (void)wp::open(kFreeList, plat::OpenMode::OpenOrCreate, freeList);
    ULONG pos = 0;
    {
        RecNumIndex idx;
        // An index that cannot be opened is a failure, not a deletion.
        if (ULONG rc = idx.open(kRecNumIndex)) return rc;
        sidx::Search s = searchRecordNumber(idx, Acc_Info->Record_Number);
        if (!s.found()) return TULVA_NO_ROW;
        pos = idx.at(s.probe).ulAccts;
    }
    if (freeList.isOpen()) {
        // After the last whole entry, over any damaged tail. A failed write
        // only loses the position for reuse: nothing points at it any more.
        (void)wp::writeAt(freeList, wp::length(freeList) / 4 * 4, &pos, sizeof pos);
        (void)plat::close(freeList);  // the write above is all that went through it
    }
    // The deletion answers 0 once the entry is found; a record that cannot
    // be read leaves the caller's fields, and the removals below use those.
    (void)store::readRecord(pos, *Acc_Info);
    DBDeleteAccInfoRecNum(Acc_Info);
    DBDeleteAccInfoRefDate(Acc_Info, pos);
    return TULVA_OK;
}

long DBDeleteAccountInfo(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Write, [&] { return deleteAccountInfo(Acc_Info); });
}

static long deleteAccInfoRecNum(ACC_INFO *Acc_Info) {
    RecNumIndex idx;
    if (ULONG rc = idx.open(kRecNumIndex)) return rc;
    sidx::Search s = searchRecordNumber(idx, Acc_Info->Record_Number);
    if (!s.found()) {
        // The last comparison value: the difference, not only its sign.
        if (idx.n() == 0) return s.c;
        return static_cast<LONG>(Acc_Info->Record_Number - idx.at(s.probe).ulRecNum);
    }
    // The entry was found, which is what this answers; an index that could
    // not be rewritten keeps it.
    (void)idx.remove(s.probe);
    return TULVA_OK;
}

long DBDeleteAccInfoRecNum(ACC_INFO *Acc_Info) {
    return unit::run(unit::Kind::Write, [&] { return deleteAccInfoRecNum(Acc_Info); });
}

static long deleteAccInfoRefDate(ACC_INFO *Acc_Info, ULONG ulRecPos) {
    if (ULONG rc = store::requireData()) return rc;
    RefDateIndex idx;
    if (ULONG rc = idx.open(kRefDateIndex)) return rc;
    ULONG account = Acc_Info->Account_Ref;
    ULONG day = dayNumber(*Acc_Info);
    OwnEntry own = findOwnEntry(idx, account, day, ulRecPos);
    if (!own.dayFound()) return own.search.c;
    ULONG at = own.at;
    if (at >= idx.n()) {
        plat::beep(kBeepHz, kBeepMs);
        return TULVA_MISSING_ENTRY;
    }
    // An index that could not be rewritten still holds the entry; the
    // balances then stay as they are too.
    if (idx.remove(at)) return TULVA_OK;
    ULONG rc = plat::kNoError;
    addToBalances(idx, at, account, -Acc_Info->Amount, rc);
    DBUpdateAccountBalance(Acc_Info, 0.0 - Acc_Info->Amount);
    return TULVA_OK;
}

long DBDeleteAccInfoRefDate(ACC_INFO *Acc_Info, ULONG ulRecPos) {
    return unit::run(unit::Kind::Write, [&] { return deleteAccInfoRefDate(Acc_Info, ulRecPos); });
}

}  // extern "C"
