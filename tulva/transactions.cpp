// Transactions: the record-number and account-and-date index files, insertion
// with running balances, the queries and the cursor, editing (transfers
// included) and deletion.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine_state.h"
#include "filenames.h"
#include "platform.h"
#include "write_point.h"
#include "sorted_index.h"
#include "store.h"
#include "tulva.h"

namespace tulva::tx {
namespace {

constexpr const char *kRecNumIndex = fname::kTransactionNumberIndex;
constexpr const char *kRefDateIndex = fname::kTransactionDateIndex;
constexpr const char *kAccountIndex = fname::kAccountHolderIndex;
constexpr const char *kFreeList = fname::kTransactionFreeList;

constexpr ULONG kBeepHz = 1200;
constexpr ULONG kBeepMs = 100;

using RecNumIndex = sidx::Loaded<ACCINFO_IDX>;
using RefDateIndex = sidx::Loaded<ACCINFOREFDT_IDX>;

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

Placement placeAccountDay(const std::vector<ACCINFOREFDT_IDX> &e, ULONG account, ULONG day) {
    ULONG n = static_cast<ULONG>(e.size());
    auto same = [&](ULONG i) { return compareAccountDay(account, day, e[i]) == 0; };
    sidx::Search s =
        sidx::halvingSearch(n, sidx::Start::Insertion, [&](ULONG i) { return compareAccountDay(account, day, e[i]); });
    ULONG point = s.found() ? sidx::runAround(n, s.probe, same).end : s.insertionPoint();
    bool before = point > 0 && e[point - 1].ulAccRef == account;
    return {point, before, before ? point - 1 : 0};
}

// The entries of one account. The search for (account, 0) may stop on any
// of several day-0 entries; the range still begins at the account's first.
sidx::Run accountRange(const std::vector<ACCINFOREFDT_IDX> &e, ULONG account) {
    ULONG n = static_cast<ULONG>(e.size());
    sidx::Search s =
        sidx::halvingSearch(n, sidx::Start::Insertion, [&](ULONG i) { return compareAccountDay(account, 0, e[i]); });
    return sidx::runAround(n, s.probe, [&](ULONG i) { return e[i].ulAccRef == account; });
}

// The entry of the record at `pos` among the entries of its account and day.
// `dayFound` tells whether the account and day have entries at all; `at` is
// n when none of them is at that position.
struct OwnEntry {
    sidx::Search search;
    ULONG at;
    bool dayFound() const { return search.found(); }
};

OwnEntry findOwnEntry(const std::vector<ACCINFOREFDT_IDX> &e, ULONG account, ULONG day, ULONG pos) {
    ULONG n = static_cast<ULONG>(e.size());
    auto cmp = [&](ULONG i) { return compareAccountDay(account, day, e[i]); };
    sidx::Search s = sidx::halvingSearch(n, sidx::Start::Insertion, cmp);
    if (!s.found()) return {s, n};
    sidx::Run group = sidx::runAround(n, s.probe, [&](ULONG i) { return cmp(i) == 0; });
    for (ULONG i = group.begin; i < group.end; ++i)
        if (e[i].ulAccts == pos) return {s, i};
    return {s, n};
}

// ---- the record-number index ----------------------------------------------

// Insertion: after every smaller and before every greater record number.
ULONG insertRecordNumber(RecNumIndex &idx, const ACCINFO_IDX &entry) {
    sidx::Search s = sidx::halvingSearch(idx.n(), sidx::Start::Insertion, [&](ULONG i) {
        return sidx::compareDifference(entry.ulRecNum, idx.entries[i].ulRecNum);
    });
    return sidx::insertAt(idx.file, idx.entries, s.insertionPoint(), entry);
}

// The halving search of the deletion; found() when the number has an entry.
sidx::Search searchRecordNumber(const std::vector<ACCINFO_IDX> &e, ULONG number) {
    return sidx::halvingSearch(static_cast<ULONG>(e.size()), sidx::Start::Midpoint,
                               [&](ULONG i) { return sidx::compareDifference(number, e[i].ulRecNum); });
}

// The scanning lookup: the first entry with the number, or null.
const ACCINFO_IDX *findRecordNumber(const std::vector<ACCINFO_IDX> &e, ULONG number) {
    auto it = std::find_if(e.begin(), e.end(), [&](const ACCINFO_IDX &x) { return x.ulRecNum == number; });
    return it == e.end() ? nullptr : &*it;
}

// ---- records --------------------------------------------------------------

// Reads the record at `pos`, lets `change` edit it and writes it back. A
// record that cannot be read is not written back: its bytes are unknown.
template <class Change>
ULONG rewriteRecord(ULONG pos, Change &&change) {
    ACC_INFO rec{};
    if (ULONG rc = store::readRecord(pos, rec)) return rc;
    change(rec);
    return store::writeRecord(pos, rec);
}

// Adds `amount` to the running balance of entry `from` and every later entry
// of `account`. `rc` receives the code of the last record read or write.
void addToBalances(const std::vector<ACCINFOREFDT_IDX> &e, ULONG from, ULONG account, double amount, ULONG &rc) {
    for (ULONG i = from; i < e.size() && e[i].ulAccRef == account; ++i)
        rc = rewriteRecord(e[i].ulAccts, [&](ACC_INFO &r) { r.Balance += amount; });
}

// Rewrites the stored transaction `number` with `change`, through a loaded
// record-number index; false when it has no entry.
template <class Change>
bool rewriteByNumber(const RecNumIndex &idx, ULONG number, Change &&change) {
    const ACCINFO_IDX *entry = findRecordNumber(idx.entries, number);
    if (entry) rewriteRecord(entry->ulAccts, change);
    return entry != nullptr;
}

// Rewrites T and, when it has one, its partner with the same change.
template <class Change>
void rewriteWithPartner(const ACC_INFO &t, Change &&change) {
    RecNumIndex idx;
    if (sidx::openAndLoad(kRecNumIndex, idx) || idx.entries.empty()) return;
    rewriteByNumber(idx, t.Record_Number, change);
    if (t.CrossNum > 0) rewriteByNumber(idx, t.CrossNum, change);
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
    sidx::Loaded<ACCOUNT_IDX> idx;
    if (sidx::openAndLoad(kAccountIndex, idx)) return {false, false, 0};
    auto it = std::find_if(idx.entries.begin(), idx.entries.end(),
                           [&](const ACCOUNT_IDX &e) { return e.ulRecNo == ref; });
    if (it == idx.entries.end()) return {true, false, 0};
    return {true, true, it->ulAccts};
}

// ---- running-balance correction of an amount change -----------------------

// R's entry is found by its position among the entries of its account and
// day, so the correction starts at R whatever its Trans_Num and whether the
// day's first transaction still exists. R and every later transaction of
// its account move by `difference`; earlier ones keep their balances.
void correctFrom(const ACC_INFO &r, ULONG pos, double difference) {
    RefDateIndex idx;
    if (sidx::openAndLoad(kRefDateIndex, idx) || idx.entries.empty()) return;
    ULONG at = findOwnEntry(idx.entries, r.Account_Ref, dayNumber(r), pos).at;
    ULONG rc = 0;
    if (at < idx.n()) addToBalances(idx.entries, at, r.Account_Ref, difference, rc);
}

// Step 6 of the update: a new amount for T; its partner takes the negation.
void changeAmount(ACC_INFO &t, double amount) {
    double difference = amount - t.Amount;
    t.Amount = amount;
    bool partnerMissing = false;
    {
        RecNumIndex idx;
        if (sidx::openAndLoad(kRecNumIndex, idx) == 0 && !idx.entries.empty()) {
            if (const ACCINFO_IDX *e = findRecordNumber(idx.entries, t.Record_Number)) {
                ACC_INFO r{};
                if (store::readRecord(e->ulAccts, r) == 0) {
                    r.Amount = amount;
                    store::writeRecord(e->ulAccts, r);
                    correctFrom(r, e->ulAccts, difference);
                }
            }
            if (t.CrossNum > 0) {
                const ACCINFO_IDX *e = findRecordNumber(idx.entries, t.CrossNum);
                // A partner deleted earlier is still named by T; its account
                // no longer holds it and must not move.
                partnerMissing = e == nullptr;
                ACC_INFO p{};
                if (e && store::readRecord(e->ulAccts, p) == 0) {
                    p.Amount = -amount;
                    store::writeRecord(e->ulAccts, p);
                    correctFrom(p, e->ulAccts, -difference);
                }
            }
        }
    }
    DBUpdateAccountBalance(&t, difference);
    if (t.CrossNum > 0 && !partnerMissing) {
        ACC_INFO other{};
        other.Account_Ref = t.CrossAcc;
        DBUpdateAccountBalance(&other, -difference);
    }
}

// Step 8 of the update: the partner account named by Acc_Info2 replaces the
// old partner. Both sides name each other afterwards.
void changePartner(ACC_INFO &t, const ACC_INFO &edited) {
    char szError[256] = {};
    if (t.CrossNum > 0) {
        ACC_INFO old{};
        old.Record_Number = t.CrossNum;
        DBDeleteAccountInfo(&old);
    }
    copyField(t.CrossHolder, edited.CrossHolder);
    copyField(t.CrossName, edited.CrossName);
    {
        RecNumIndex idx;
        if (sidx::openAndLoad(kRecNumIndex, idx) == 0)
            rewriteByNumber(idx, t.Record_Number, [&](ACC_INFO &r) {
                copyField(r.CrossHolder, t.CrossHolder);
                copyField(r.CrossName, t.CrossName);
            });
    }

    ACCOUNT account{};
    copyField(account.Account_Holder, edited.CrossHolder);
    copyField(account.Account_Name, edited.CrossName);
    if (DBSelectAccount(&account) == 0) {
        ACC_INFO partner = t;
        partner.CrossAcc = t.Account_Ref;
        partner.CrossNum = t.Record_Number;
        partner.Account_Ref = account.Record_Number;
        partner.Amount = t.Amount * -1.0;
        partner.CrossRec = 1;
        // The partner names T's own account.
        std::memset(partner.CrossHolder, 0, sizeof partner.CrossHolder);
        std::memset(partner.CrossName, 0, sizeof partner.CrossName);
        AccountLookup own = findAccount(t.Account_Ref);
        ACCOUNT mine{};
        if (own.found && store::readRecord(own.position, mine) == 0) {
            copyField(partner.CrossHolder, mine.Account_Holder);
            copyField(partner.CrossName, mine.Account_Name);
        }
        if (DBInsertAccountInfo(&partner, 1, szError) == 0) {
            t.CrossAcc = partner.Account_Ref;
            t.CrossNum = partner.Record_Number;
            if (DBUpdateAccountInfoCross(&t) == 0) DBCommit();
        }
    } else {
        t.CrossAcc = 0;
        t.CrossNum = 0;
        if (DBUpdateAccountInfoCross(&t) == 0) DBCommit();
    }
}

// Step 5 of the update: a new date, by deletion and re-insertion. T comes
// back at its old position (the last freed one) under its own number.
void changeDate(ACC_INFO &t, const ACC_INFO &edited) {
    char szError[256] = {};
    if (DBDeleteAccountInfo(&t) != 0) {
        // Nothing was deleted: inserting T again would store it twice and
        // count its amount twice in every balance.
        copyField(t.Acc_Date, edited.Acc_Date);
        return;
    }
    copyField(t.Acc_Date, edited.Acc_Date);
    DBInsertAccountInfo(&t, 0, szError);
    if (t.CrossNum > 0) {
        ACC_INFO partner{};
        partner.Record_Number = t.CrossNum;
        DBSelectAccount_Info(&partner);
        if (DBDeleteAccountInfo(&partner) == 0) {
            copyField(partner.Acc_Date, edited.Acc_Date);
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

long DBInsertAccountInfo(ACC_INFO *Acc_Info, BOOL bUpdate, PSZ /*pszError*/) {
    if (ULONG rc = store::requireData()) return rc;
    if (bUpdate == 1) {
        // Without a number nothing is stored: it could never be found again.
        ULONG number = 0;
        if (long rc = DBNumAccInfoNew(&number)) return rc;
        Acc_Info->Record_Number = number;
    }
    Acc_Info->Balance = 0.0;
    char btrv[20] = {};
    char nameDate[50] = {};
    DateFix1(Acc_Info->Acc_Date, btrv, 0, nameDate);

    ULONG pos = store::takeFreePosition(kFreeList);
    store::writeRecord(pos, *Acc_Info);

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
        if (sidx::openAndLoad(kRecNumIndex, idx) == 0) insertRecordNumber(idx, byNumber);
    }
    DBUpdateAccountBalance(Acc_Info, Acc_Info->Amount);

    RefDateIndex idx;
    if (ULONG rc = sidx::openAndLoad(kRefDateIndex, idx)) return rc;
    Placement at = placeAccountDay(idx.entries, byDate.ulAccRef, byDate.ulDate);

    ULONG rc = 0;
    ACC_INFO before{};
    bool hasBefore = false;
    if (at.hasPredecessor) {
        rc = store::readRecord(idx.entries[at.predecessor].ulAccts, before);
        hasBefore = rc == 0;
    }
    ACC_INFO rec{};
    rc = store::readRecord(pos, rec);
    if (rc) rec = *Acc_Info;  // what was written at P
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

    sidx::insertAt(idx.file, idx.entries, at.point, byDate);
    addToBalances(idx.entries, at.point + 1, byDate.ulAccRef, rec.Amount, rc);
    return rc;
}

long DBUpdateAccountBalance(ACC_INFO *Acc_Info, double dAmount) {
    if (ULONG rc = store::requireData()) return rc;
    AccountLookup account = findAccount(Acc_Info->Account_Ref);
    if (!account.opened) return 0;
    if (!account.found) {
        plat::beep(kBeepHz, kBeepMs);
        return 0;
    }
    ACCOUNT rec{};
    if (store::readRecord(account.position, rec) == 0) {
        rec.Account_Balance += dAmount;
        store::writeRecord(account.position, rec);
    }
    return 0;
}

long DBUpdateAccountInfoCross(ACC_INFO *Acc_Info) {
    if (ULONG rc = store::requireData()) return rc;
    RecNumIndex idx;
    if (ULONG rc = sidx::openAndLoad(kRecNumIndex, idx)) return rc;
    const ACCINFO_IDX *entry = findRecordNumber(idx.entries, Acc_Info->Record_Number);
    if (!entry) return 0;
    return rewriteRecord(entry->ulAccts, [&](ACC_INFO &r) {
        r.CrossAcc = Acc_Info->CrossAcc;
        r.CrossNum = Acc_Info->CrossNum;
    });
}

// ---- queries and cursor ---------------------------------------------------

long DBSelectAccount_InfoCount(ACC_INFO *Acc_Info) {
    RefDateIndex idx;
    if (ULONG rc = sidx::openAndLoad(kRefDateIndex, idx)) return rc;
    Acc_Info->Record_Number = accountRange(idx.entries, Acc_Info->Account_Ref).size();
    return 0;
}

long DBSelectAccount_Info(ACC_INFO *Acc_Info) {
    if (ULONG rc = store::requireData()) return rc;
    RecNumIndex idx;
    if (ULONG rc = sidx::openAndLoad(kRecNumIndex, idx)) return rc;
    const ACCINFO_IDX *entry = findRecordNumber(idx.entries, Acc_Info->Record_Number);
    if (!entry) return 100;
    ACC_INFO rec{};
    ULONG rc = store::readRecord(entry->ulAccts, rec);
    if (rc == 0) *Acc_Info = rec;
    return rc;
}

long DBOpenAccount_InfoCursor(ACC_INFO *Acc_Info) {
    if (ULONG rc = store::requireData()) return rc;
    TransactionCursor &cur = engine().transactions;
    cur.rows.clear();
    cur.next = 0;
    RefDateIndex idx;
    if (sidx::openAndLoad(kRefDateIndex, idx)) return 0;
    sidx::Run range = accountRange(idx.entries, Acc_Info->Account_Ref);
    // A record that cannot be read leaves its slot as zero bytes.
    std::vector<ACC_INFO> rows(range.size());
    for (ULONG i = 0; i < range.size(); ++i) {
        ACC_INFO rec{};
        if (store::readRecord(idx.entries[range.begin + i].ulAccts, rec) == 0) rows[i] = rec;
    }
    cur.rows = std::move(rows);
    return 0;
}

long DBFetchAccount_InfoCursor(ACC_INFO *Acc_Info) {
    TransactionCursor &cur = engine().transactions;
    if (cur.next >= cur.rows.size()) return 100;
    *Acc_Info = cur.rows[cur.next++];
    return 0;
}

long DBCloseAccount_InfoCursor(void) {
    // The rows go, so a fetch after the close finds none left.
    TransactionCursor &cur = engine().transactions;
    std::vector<ACC_INFO>().swap(cur.rows);
    cur.next = 0;
    return 0;
}

// ---- update ---------------------------------------------------------------

long DBUpdateAccountInfo(ACC_INFO *Acc_Info1, ACC_INFO *Acc_Info2, PSZ pszChkImg) {
    if (ULONG rc = store::requireData()) return rc;
    ACC_INFO &t = *Acc_Info1;
    const ACC_INFO &edited = *Acc_Info2;

    // Steps 1 to 4: text fields, copied to T and its partner.
    auto textStep = [&](auto field) {
        if (!textDiffers(t.*field, edited.*field)) return;
        copyField(t.*field, edited.*field);
        rewriteWithPartner(t, [&](ACC_INFO &r) { copyField(r.*field, t.*field); });
    };
    textStep(&ACC_INFO::Payee);
    textStep(&ACC_INFO::Memo);
    textStep(&ACC_INFO::Chk_Num);
    textStep(&ACC_INFO::Cleared);

    if (textDiffers(t.Acc_Date, edited.Acc_Date)) changeDate(t, edited);
    if (t.Amount != edited.Amount) changeAmount(t, edited.Amount);
    if (t.Category != edited.Category) {
        t.Category = edited.Category;
        rewriteWithPartner(t, [&](ACC_INFO &r) { r.Category = t.Category; });
    }
    if (textDiffers(t.CrossHolder, edited.CrossHolder) || textDiffers(t.CrossName, edited.CrossName))
        changePartner(t, edited);

    if (pszChkImg && *pszChkImg) {
        if (t.ChkImg > 0) DBDeleteChkImage(t.Record_Number);
        plat::File image;
        if (plat::open(pszChkImg, plat::OpenMode::OpenOnly, image) == 0) {
            ULONG size = plat::length(image);
            plat::close(image);
            DBInsertChkImg(pszChkImg, size, t.Record_Number);
        }
    }
    return 0;
}

// ---- deletion -------------------------------------------------------------

long DBDeleteAccountInfo(ACC_INFO *Acc_Info) {
    if (ULONG rc = store::requireData()) return rc;
    // The free list is opened (created empty if missing) before the search;
    // one that cannot be opened only loses the position for reuse.
    plat::File freeList;
    (void)wp::open(kFreeList, plat::OpenMode::OpenOrCreate, freeList);
    ULONG pos = 0;
    {
        RecNumIndex idx;
        // An index that cannot be opened is a failure, not a deletion.
        if (ULONG rc = sidx::openAndLoad(kRecNumIndex, idx)) return rc;
        sidx::Search s = searchRecordNumber(idx.entries, Acc_Info->Record_Number);
        if (!s.found()) return 100;
        pos = idx.entries[s.probe].ulAccts;
    }
    if (freeList.isOpen()) {
        // After the last whole entry, over any damaged tail. A failed write
        // only loses the position for reuse: nothing points at it any more.
        (void)wp::writeAt(freeList, plat::length(freeList) / 4 * 4, &pos, sizeof pos);
        plat::close(freeList);
    }
    store::readRecord(pos, *Acc_Info);
    DBDeleteAccInfoRecNum(Acc_Info);
    DBDeleteAccInfoRefDate(Acc_Info, pos);
    return 0;
}

long DBDeleteAccInfoRecNum(ACC_INFO *Acc_Info) {
    RecNumIndex idx;
    if (ULONG rc = sidx::openAndLoad(kRecNumIndex, idx)) return rc;
    sidx::Search s = searchRecordNumber(idx.entries, Acc_Info->Record_Number);
    if (!s.found()) {
        // The last comparison value: the difference, not only its sign.
        if (idx.entries.empty()) return s.c;
        return static_cast<LONG>(Acc_Info->Record_Number - idx.entries[s.probe].ulRecNum);
    }
    sidx::removeAt(idx.file, idx.entries, s.probe);
    return 0;
}

long DBDeleteAccInfoRefDate(ACC_INFO *Acc_Info, ULONG ulRecPos) {
    if (ULONG rc = store::requireData()) return rc;
    RefDateIndex idx;
    if (ULONG rc = sidx::openAndLoad(kRefDateIndex, idx)) return rc;
    ULONG account = Acc_Info->Account_Ref;
    ULONG day = dayNumber(*Acc_Info);
    OwnEntry own = findOwnEntry(idx.entries, account, day, ulRecPos);
    if (!own.dayFound()) return own.search.c;
    ULONG at = own.at;
    if (at >= idx.n()) {
        plat::beep(kBeepHz, kBeepMs);
        return -100;
    }
    // An index that could not be rewritten still holds the entry; the
    // balances then stay as they are too.
    if (sidx::removeAt(idx.file, idx.entries, at)) return 0;
    ULONG rc = 0;
    addToBalances(idx.entries, at, account, -Acc_Info->Amount, rc);
    DBUpdateAccountBalance(Acc_Info, 0.0 - Acc_Info->Amount);
    return 0;
}

}  // extern "C"
