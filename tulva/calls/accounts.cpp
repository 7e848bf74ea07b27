// Accounts: the holder/name and account-number indexes, the account
// records, the account cursors and the fixed list of account types.
#include <cstddef>
#include <cstring>
#include <vector>

#include "accounts.h"
#include "engine_state.h"
#include "filenames.h"
#include "index_entries.h"
#include "platform.h"
#include "write_point.h"
#include "sorted_index.h"
#include "store.h"
#include "tulva.h"
#include "unit.h"

namespace tulva {
namespace {

// The lookups and cursors create a missing index under a spelling of their
// own (see filenames.h); the maintenance under the main one.
constexpr const char *kHolderIndex = fname::kAccountHolderIndexAsLookedUp;
constexpr const char *kHolderIndexMaint = fname::kAccountHolderIndex;
constexpr const char *kNumberIndex = fname::kAccountNumberIndexAsLookedUp;
constexpr const char *kNumberIndexMaint = fname::kAccountNumberIndex;

constexpr std::size_t kText = 41;                  // one key text field
constexpr std::size_t kHolderNameKey = 2 * kText;  // holder followed by name

static_assert(offsetof(ACCOUNT, Account_Name) == offsetof(ACCOUNT, Account_Holder) + kText);
static_assert(offsetof(ACCOUNT_IDX, Name) == offsetof(ACCOUNT_IDX, Holder) + kText);

constexpr const char *kAccountTypes[] = {
    "CHECKING",  "SAVINGS",    "CREDIT CARD", "CASH",         "MONEY MARKET", "LIABILITY",
    "ASSET",     "INVESTMENT", "SHARES",      "RETAIL STORE", "GAS STATION",  "CAR",
};
constexpr ULONG kNumAccountTypes = sizeof kAccountTypes / sizeof kAccountTypes[0];

bool sameText(const char *a, const char *b) { return std::strncmp(a, b, kText) == 0; }

int compareHolderName(const ACCOUNT_IDX &key, const ACCOUNT_IDX &e) {
    return sidx::compareBytes(key.Holder, e.Holder, kHolderNameKey);
}

int compareNumber(const ACCOUNTNUMBER_IDX &key, const ACCOUNTNUMBER_IDX &e) {
    return sidx::compareBytes(key.Account_Number, e.Account_Number, kText);
}

// Inserts a copy of `entry` at its sorted place; an equal key goes before
// the equal entry the search reached.
template <class E, class Cmp>
[[nodiscard]] ULONG addEntry(const char *path, const E &entry, Cmp compare) {
    sidx::Entries<E> idx;
    if (ULONG rc = idx.open(path)) return rc;
    auto s = sidx::halvingSearch(idx.n(), sidx::Start::Insertion, [&](ULONG i) { return compare(entry, idx.at(i)); });
    return idx.insert(s.insertionPoint(), entry);
}

// Removes the entry with `entry`'s key. With `position` set, only the entry
// of that record position goes, so an update among equal keys removes its
// own entry. A key the index does not hold leaves the file as it was. The
// account indexes are deleted when their last entry goes. `removed` gets
// the removed entry's position, or `entry.ulAccts` when nothing was removed.
template <class E, class Cmp>
[[nodiscard]] ULONG removeEntry(const char *path, const E &entry, Cmp compare, const ULONG *position, ULONG &removed) {
    removed = entry.ulAccts;
    sidx::Entries<E> idx;
    if (ULONG rc = idx.open(path)) return rc;
    auto cmp = [&](ULONG i) { return compare(entry, idx.at(i)); };
    auto s = sidx::halvingSearch(idx.n(), sidx::Start::Insertion, cmp);
    if (!s.found()) return plat::kNoError;
    ULONG p = s.probe;
    if (position) {
        sidx::Run equal = sidx::runAround(idx.n(), s.probe, [&](ULONG i) { return cmp(i) == 0; });
        for (p = equal.begin; p < equal.end && idx.at(p).ulAccts != *position;) ++p;
        if (p == equal.end) return plat::kNoError;
    }
    ULONG at = idx.at(p).ulAccts;
    bool last = idx.n() == 1;
    if (ULONG rc = idx.remove(p)) return rc;
    if (last) {
        if (ULONG rc = idx.removeFile()) return rc;
    }
    removed = at;
    return plat::kNoError;
}

// Loads an index whole into `entries`, a copy private to the caller; the
// file is closed again on return.
template <class E>
ULONG loadIndex(const char *path, std::vector<E> &entries) {
    sidx::Entries<E> idx;
    if (ULONG rc = idx.open(path)) return rc;
    entries = idx.loadAll().toVector();
    return plat::kNoError;
}

// The lookups by key: `search` runs the halving search over the loaded
// copy and returns it. The caller's record is filled when an equal entry
// is found.
template <class E, class Search>
long lookUp(const char *path, ACCOUNT *Account, Search search) {
    if (ULONG rc = store::requireData()) return rc;
    std::vector<E> entries;
    if (ULONG rc = loadIndex(path, entries)) return rc;
    if (entries.empty()) return TULVA_NO_ROW;
    sidx::Search s = search(entries);
    if (!s.found()) return TULVA_NO_ROW;
    return store::readRecord(entries[s.probe].ulAccts, *Account);
}

// First entry of the holder/name index with this record number, or none.
const ACCOUNT_IDX *byRecordNumber(const std::vector<ACCOUNT_IDX> &entries, USHORT recNo) {
    for (const ACCOUNT_IDX &e : entries)
        if (e.ulRecNo == recNo) return &e;
    return nullptr;
}

// Replaces the cursor's state with `index` and the rows of `which` of its
// entries. The rows are read first: a read that fails leaves the open
// cursor as it was, and the open returns its code.
long fillCursor(std::vector<ACCOUNT_IDX> index, const std::vector<ULONG> &which) {
    std::vector<ACCOUNT> rows(which.size(), ACCOUNT{});
    for (std::size_t r = 0; r < which.size(); ++r)
        if (ULONG rc = store::readRecord(index[which[r]].ulAccts, rows[r])) return rc;
    AccountCursor &cur = engine().accounts;
    cur.index = std::move(index);
    cur.rows = std::move(rows);
    cur.count = static_cast<ULONG>(cur.rows.size());
    cur.next = 0;
    return TULVA_OK;
}

long fetchRow(ACCOUNT *Account) {
    AccountCursor &cur = engine().accounts;
    // After a close the rows are gone while the counters stay: no row then.
    if (cur.next >= cur.count || cur.next >= cur.rows.size()) return TULVA_NO_ROW;
    *Account = cur.rows[cur.next++];
    return TULVA_OK;
}

long closeCursor() {
    AccountCursor &cur = engine().accounts;
    std::vector<ACCOUNT_IDX>().swap(cur.index);
    std::vector<ACCOUNT>().swap(cur.rows);
    return TULVA_OK;
}

}  // namespace
}  // namespace tulva

using namespace tulva;

extern "C" {

// ---- index maintenance -------------------------------------------------------

long AddAccountIndex(ACCOUNT_IDX *AcctIdx) {
    return unit::run(unit::Kind::Write, [&] { return addEntry(kHolderIndexMaint, *AcctIdx, compareHolderName); });
}

long DeleteAccountIndex(ACCOUNT_IDX *AcctIdx) {
    return unit::run(unit::Kind::Write, [&] {
        ULONG removed = 0;
        return removeEntry(kHolderIndexMaint, *AcctIdx, compareHolderName, nullptr, removed);
    });
}

long AddAccountNumberIndex(ACCOUNTNUMBER_IDX *AcctNumIdx) {
    return unit::run(unit::Kind::Write, [&] { return addEntry(kNumberIndexMaint, *AcctNumIdx, compareNumber); });
}

long DeleteAccountNumberIndex(ACCOUNTNUMBER_IDX *AcctNumIdx) {
    return unit::run(unit::Kind::Write, [&] {
        ULONG removed = 0;
        ULONG rc = removeEntry(kNumberIndexMaint, *AcctNumIdx, compareNumber, nullptr, removed);
        if (rc == plat::kNoError) AcctNumIdx->ulAccts = removed;
        return rc;
    });
}

// ---- account records ---------------------------------------------------------

static long insertAccount(ACCOUNT *Account) {
    if (ULONG rc = store::requireData()) return rc;
    ULONG number = 0;
    if (long rc = store::counter(fname::kAccountCounter, &number, true)) return rc;
    Account->Record_Number = static_cast<USHORT>(number);  // the field keeps 16 bits
    ULONG pos = store::placeRecord<ACCOUNT>(fname::kAccountFreeList);
    if (ULONG rc = store::writeRecord(pos, *Account)) return rc;
    ACCOUNT_IDX byName = entries::holderName(pos, Account->Record_Number, Account->Account_Holder, Account->Account_Name);
    ACCOUNTNUMBER_IDX byNumber = entries::accountNumber(pos, Account->Record_Number, Account->Account_Number);
    if (ULONG rc = addEntry(kHolderIndexMaint, byName, compareHolderName)) return rc;
    return addEntry(kNumberIndexMaint, byNumber, compareNumber);
}

long DBInsertAccount(ACCOUNT *Account) {
    return unit::run(unit::Kind::Write, [&] { return insertAccount(Account); });
}

}  // extern "C"

long tulva::accounts::selectByHolderName(ACCOUNT &account) {
    ACCOUNT *Account = &account;
    return lookUp<ACCOUNT_IDX>(kHolderIndex, Account, [&](std::vector<ACCOUNT_IDX> &entries) {
        sidx::zeroFill(Account->Account_Holder, kText);
        sidx::zeroFill(Account->Account_Name, kText);
        return sidx::halvingSearch(static_cast<ULONG>(entries.size()), sidx::Start::Midpoint, [&](ULONG i) {
            sidx::zeroFill(entries[i].Holder, kText);
            sidx::zeroFill(entries[i].Name, kText);
            return sidx::compareBytes(Account->Account_Holder, entries[i].Holder, kHolderNameKey);
        });
    });
}

extern "C" {

long DBSelectAccount(ACCOUNT *Account) {
    return unit::run(unit::Kind::Read, [&] { return accounts::selectByHolderName(*Account); });
}

static long selectAccountNumber(ACCOUNT *Account) {
    return lookUp<ACCOUNTNUMBER_IDX>(kNumberIndex, Account, [&](std::vector<ACCOUNTNUMBER_IDX> &entries) {
        sidx::zeroFill(Account->Account_Number, kText);
        return sidx::halvingSearch(static_cast<ULONG>(entries.size()), sidx::Start::OpenEnd, [&](ULONG i) {
            sidx::zeroFill(entries[i].Account_Number, kText);
            return sidx::compareBytes(Account->Account_Number, entries[i].Account_Number, kText);
        });
    });
}

long DBSelectAccountNumber(ACCOUNT *Account) {
    return unit::run(unit::Kind::Read, [&] { return selectAccountNumber(Account); });
}

static long selectAccountHolder(ACCOUNT *Account) {
    return lookUp<ACCOUNT_IDX>(kHolderIndex, Account, [&](std::vector<ACCOUNT_IDX> &entries) {
        sidx::zeroFill(Account->Account_Holder, kText);
        return sidx::halvingSearch(static_cast<ULONG>(entries.size()), sidx::Start::OpenEnd, [&](ULONG i) {
            sidx::zeroFill(entries[i].Holder, kText);
            return sidx::compareBytes(Account->Account_Holder, entries[i].Holder, kText);
        });
    });
}

long DBSelectAccountHolder(ACCOUNT *Account) {
    return unit::run(unit::Kind::Read, [&] { return selectAccountHolder(Account); });
}

static long selectAccountFromNumber(ACCOUNT *Account) {
    if (ULONG rc = store::requireData()) return rc;
    std::vector<ACCOUNT_IDX> entries;
    if (ULONG rc = loadIndex(kHolderIndex, entries)) return rc;
    const ACCOUNT_IDX *e = byRecordNumber(entries, Account->Record_Number);
    if (!e) return TULVA_NO_ROW;
    return store::readRecord(e->ulAccts, *Account);
}

long DBSelectAccountFromNumber(ACCOUNT *Account) {
    return unit::run(unit::Kind::Read, [&] { return selectAccountFromNumber(Account); });
}

static long selectAccountRecNum(ACCOUNT *Account) {
    // The lookup's zero-filling stays in the copy.
    ACCOUNT copy = *Account;
    long rc = accounts::selectByHolderName(copy);
    if (rc == TULVA_OK) Account->Record_Number = copy.Record_Number;
    return rc;
}

long DBSelectAccountRecNum(ACCOUNT *Account) {
    return unit::run(unit::Kind::Read, [&] { return selectAccountRecNum(Account); });
}

static long updateAccount(ACCOUNT *Account) {
    if (ULONG rc = store::requireData()) return rc;
    std::vector<ACCOUNT_IDX> entries;
    if (ULONG rc = loadIndex(kHolderIndex, entries)) return rc;
    const ACCOUNT_IDX *e = byRecordNumber(entries, Account->Record_Number);
    if (!e) return TULVA_NO_ROW;
    const ULONG pos = e->ulAccts;
    const ULONG recNo = Account->Record_Number;

    ACCOUNT stored{};
    if (ULONG rc = store::readRecord(pos, stored)) return rc;

    // Among equal keys the entry of this account's position is the one that
    // moves, so both indexes keep pointing at the right records.
    ULONG removed = 0;
    if (!sameText(stored.Account_Holder, Account->Account_Holder) ||
        !sameText(stored.Account_Name, Account->Account_Name)) {
        ACCOUNT_IDX old = entries::holderName(pos, recNo, stored.Account_Holder, stored.Account_Name);
        if (ULONG rc = removeEntry(kHolderIndexMaint, old, compareHolderName, &pos, removed)) return rc;
        ACCOUNT_IDX now = entries::holderName(pos, recNo, Account->Account_Holder, Account->Account_Name);
        if (ULONG rc = addEntry(kHolderIndexMaint, now, compareHolderName)) return rc;
    }
    if (!sameText(stored.Account_Number, Account->Account_Number)) {
        ACCOUNTNUMBER_IDX old = entries::accountNumber(pos, recNo, stored.Account_Number);
        if (ULONG rc = removeEntry(kNumberIndexMaint, old, compareNumber, &pos, removed)) return rc;
        ACCOUNTNUMBER_IDX now = entries::accountNumber(pos, recNo, Account->Account_Number);
        if (ULONG rc = addEntry(kNumberIndexMaint, now, compareNumber)) return rc;
    }
    return store::writeRecord(pos, *Account);
}

long DBUpdateAccount(ACCOUNT *Account) {
    return unit::run(unit::Kind::Write, [&] { return updateAccount(Account); });
}

// ---- account cursors ---------------------------------------------------------

static long openAllAccountCursor(void) {
    if (ULONG rc = store::requireData()) return rc;
    std::vector<ACCOUNT_IDX> index;
    if (ULONG rc = loadIndex(kHolderIndex, index)) return rc;
    std::vector<ULONG> rows(index.size());
    for (ULONG i = 0; i < rows.size(); ++i) rows[i] = i;
    return fillCursor(std::move(index), rows);
}

long DBOpenAllAccountCursor(void) { return unit::run(unit::Kind::Read, [&] { return openAllAccountCursor(); }); }

static long openAccountHolderCursor(void) {
    if (ULONG rc = store::requireData()) return rc;
    std::vector<ACCOUNT_IDX> index;
    if (ULONG rc = loadIndex(kHolderIndex, index)) return rc;
    // The first entry of each holder; the previous holder starts empty, so
    // accounts with the empty holder give no row.
    std::vector<ULONG> rows;
    const char *previous = "";
    for (ULONG i = 0; i < index.size(); ++i) {
        if (!sameText(index[i].Holder, previous)) {
            rows.push_back(i);
            previous = index[i].Holder;
        }
    }
    return fillCursor(std::move(index), rows);
}

long DBOpenAccountHolderCursor(void) {
    return unit::run(unit::Kind::Read, [&] { return openAccountHolderCursor(); });
}

static long openAccountNameByHolderCursor(ACCOUNT *Account) {
    if (ULONG rc = store::requireData()) return rc;
    std::vector<ACCOUNT_IDX> index;
    if (ULONG rc = loadIndex(kHolderIndex, index)) return rc;
    sidx::zeroFill(Account->Account_Holder, kText);
    std::memset(Account->Account_Name, 0, kText);

    // With an all-zero name the key sorts before every other account of the
    // holder, so the search ends on the holder's first entry (or inside the
    // run of its empty-named accounts, from which we step back).
    const ULONG n = static_cast<ULONG>(index.size());
    auto cmp = [&](ULONG i) {
        sidx::zeroFill(index[i].Holder, kText);
        return sidx::compareBytes(Account->Account_Holder, index[i].Holder, kHolderNameKey);
    };
    sidx::Search s = sidx::halvingSearch(n, sidx::Start::OpenEnd, cmp);
    ULONG first = s.found() ? sidx::runAround(n, s.probe, [&](ULONG i) { return cmp(i) == 0; }).begin : s.probe;

    std::vector<ULONG> rows;
    for (ULONG i = first; i < n && std::memcmp(index[i].Holder, Account->Account_Holder, kText) == 0; ++i)
        rows.push_back(i);
    return fillCursor(std::move(index), rows);
}

long DBOpenAccountNameByHolderCursor(ACCOUNT *Account) {
    return unit::run(unit::Kind::Read, [&] { return openAccountNameByHolderCursor(Account); });
}

long DBFetchAllAccountsCursor(ACCOUNT *Account) {
    return unit::run(unit::Kind::Memory, [&] { return fetchRow(Account); });
}
long DBFetchAccountHolderCursor(ACCOUNT *Account) {
    return unit::run(unit::Kind::Memory, [&] { return fetchRow(Account); });
}
long DBFetchAccountNameByHolderCursor(ACCOUNT *Account) {
    return unit::run(unit::Kind::Memory, [&] { return fetchRow(Account); });
}

long DBCloseAllAccountCursor(void) { return unit::run(unit::Kind::Memory, [&] { return closeCursor(); }); }
long DBCloseAccountHolderCursor(void) { return unit::run(unit::Kind::Memory, [&] { return closeCursor(); }); }
long DBCloseAccountNameByHolderCursor(void) { return unit::run(unit::Kind::Memory, [&] { return closeCursor(); }); }

// ---- account types -----------------------------------------------------------

static long selectAccountType(ACCOUNT_TYPES *Account_Types) {
    ULONG number = Account_Types->Record_Number;
    if (number < 1 || number > kNumAccountTypes) return TULVA_NO_ROW;
    const char *name = kAccountTypes[number - 1];
    std::memcpy(Account_Types->Description, name, std::strlen(name) + 1);  // later bytes stay
    return TULVA_OK;
}

long DBSelectAccount_Type(ACCOUNT_TYPES *Account_Types) { return selectAccountType(Account_Types); }

long DBSelectAccount_TypeByDescrip(ACCOUNT_TYPES *Account_Types) {
    Account_Types->Record_Number = 0;
    for (ULONG i = 0; i < kNumAccountTypes; ++i)
        if (sameText(Account_Types->Description, kAccountTypes[i])) Account_Types->Record_Number = i + 1;
    return Account_Types->Record_Number != 0 ? TULVA_OK : TULVA_NO_ROW;
}

long DBNumAccount_Type(ULONG *ulCount) {
    *ulCount = kNumAccountTypes;
    return TULVA_OK;
}

static long openAccount_TypesCursor(void) {
    engine().accountTypes.next = 1;
    return TULVA_OK;
}

long DBOpenAccount_TypesCursor(void) {
    return unit::run(unit::Kind::Memory, [&] { return openAccount_TypesCursor(); });
}

static long fetchAccount_TypesCursor(ACCOUNT_TYPES *Account_Types) {
    Account_Types->Record_Number = engine().accountTypes.next++;  // advances even past the end
    return selectAccountType(Account_Types);
}

long DBFetchAccount_TypesCursor(ACCOUNT_TYPES *Account_Types) {
    return unit::run(unit::Kind::Memory, [&] { return fetchAccount_TypesCursor(Account_Types); });
}

static long closeAccount_TypesCursor(void) {
    engine().accountTypes.next = 0;
    return TULVA_OK;
}

long DBCloseAccount_TypesCursor(void) {
    return unit::run(unit::Kind::Memory, [&] { return closeAccount_TypesCursor(); });
}

}  // extern "C"
