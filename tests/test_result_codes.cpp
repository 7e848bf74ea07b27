// The result codes each public call documents, driven one by one: a table
// of (call, what the book or the platform does, the code it must give).
// Each row starts from the same small book.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <functional>
#include <string>
#include <vector>

#include "test_transactions_fixture.h"
#include "unit.h"
#include "write_point.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

namespace fs = std::filesystem;

// What a row does before its call.
enum class Fault {
    Book,             // the book as made: an account, a transaction, a category
    NotConnected,     // after DBDisconnect
    HolderIndexOpen,  // the holder/name index cannot be opened (5)
    NumberIndexOpen,  // the account-number index cannot be opened (5)
    TxNumberOpen,     // the transactions' record-number index cannot be opened (5)
    TxDateOpen,       // the account-and-date index cannot be opened (5)
    TxDateRead,       // the account-and-date index opens but cannot be read (30)
    CategoryOpen,     // the categories' parent-and-name index cannot be opened (5)
    RecordRead,       // a record of the data file cannot be read (30)
    CounterShort,     // the account and transaction counter files hold 2 bytes (30)
    DataWrite,        // a write to the data file fails (29)
};

// Gives a fault its text for the SCOPED_TRACE line of a failing row. The switch has no default, so
// a compiler that warns about unhandled enumerators can point at one added without a text.
const char *name(Fault s) {
    switch (s) {
    case Fault::Book: return "book";
    case Fault::NotConnected: return "not connected";
    case Fault::HolderIndexOpen: return "holder/name index open fails";
    case Fault::NumberIndexOpen: return "account-number index open fails";
    case Fault::TxNumberOpen: return "record-number index open fails";
    case Fault::TxDateOpen: return "account-and-date index open fails";
    case Fault::TxDateRead: return "account-and-date index read fails";
    case Fault::CategoryOpen: return "category index open fails";
    case Fault::RecordRead: return "record read fails";
    case Fault::CounterShort: return "counter files damaged";
    case Fault::DataWrite: return "data file write fails";
    }
    // Reached only by a value outside the cases above; without it the function would run off its
    // end there.
    return "?";
}

// One row of the table. The test builds the small book, applies `setup`, calls `run` and compares
// what it returns with `expected`, so `run` must hand back the library's code unchanged.
struct Case {
    // Used for the trace only and never to choose a function, which is why some rows carry a
    // description such as "a write to a removed file" here.
    const char *call;
    Fault setup;
    long expected;
    // A std::function, so that plain library functions, lambdas without captures and the closures
    // made by `select` in cases() fit the same table.
    std::function<long()> run;
};

// Fills every field an account lookup may use as its key: holder, name, account number and record
// number. One record therefore serves all the lookups, and with A, a and the default number 1 it
// matches the account that freshBook makes.
ACCOUNT accountKey(const char *holder, const char *name, USHORT number = 1) {
    ACCOUNT a{};
    setText(a.Account_Holder, holder);
    setText(a.Account_Name, name);
    // The number is 100 whatever the other arguments are, so the key Z, z, 9 of the missing
    // account still carries the number of an existing one. It cannot stand for a missing account
    // in DBSelectAccountNumber, which has no such row below.
    setText(a.Account_Number, "100");
    a.Record_Number = number;
    return a;
}

// With number 1 the defaults describe the transaction freshBook stores, date and amount included.
// Rows that cannot read the stored record first rely on this; change a default here and they no
// longer describe the book.
ACC_INFO transaction(ULONG number, const char *date = "01-02-2024", double amount = 10.0) {
    ACC_INFO t{};
    t.Record_Number = number;
    // Always the book's only account, so inserts and balance updates have an account to work on.
    t.Account_Ref = 1;
    setText(t.Acc_Date, date);
    t.Amount = amount;
    return t;
}

// Serves as the record to insert, as a lookup key and as the parent given to the cursor. The
// default name Food is the one freshBook stores, so a row that needs a name not in the book passes
// Rent.
CATEGORY category(ULONG number, const char *name = "Food") {
    CATEGORY c{};
    c.Record_Number = number;
    setText(c.Name, name);
    return c;
}

// The stored transaction, as DBSelectAccount_Info gives it.
ACC_INFO stored(ULONG number) {
    // Only the record number matters as the key here; the select puts the stored record into `t`.
    // Usable only in rows where that select can succeed, since a failure is recorded against the
    // row even when its own call gives the right code.
    ACC_INFO t = transaction(number);
    EXPECT_EQ(DBSelectAccount_Info(&t), TULVA_OK);
    return t;
}

// The position of a transaction's record, from the record-number index.
ULONG positionOf(ULONG number) {
    // Scans the index entries from the front for the record number. The position is a different
    // number from the record number: the DBDeleteAccInfoRefDate row that passes 1 as the position
    // expects TULVA_MISSING_ENTRY, while the row that passes positionOf(1) expects TULVA_OK.
    for (const ACCINFO_IDX &e : fileEntries<ACCINFO_IDX>(dbFile("AccInfo.idx")))
        if (e.ulRecNum == number) return e.ulAccts;
    // ADD_FAILURE marks the test failed but does not leave the function, so a value must still be
    // returned after it.
    ADD_FAILURE() << "transaction " << number << " is not indexed";
    return 0;
}

long insertAccount() {
    // Holder and name differ from the book's account, but accountKey gives it the same number,
    // 100. The row on the untouched book expects TULVA_OK, so a repeated account number must not
    // be refused.
    ACCOUNT a = accountKey("B", "b");
    return DBInsertAccount(&a);
}

// The date is the only part that varies: "3/5/96" is expected to be accepted and "13/45/96" to
// give TULVA_INVALID_PARAMETER. The record number is passed as 0, and the transaction goes to
// account 1.
long insertTransaction(const char *date) {
    ACC_INFO t = transaction(0, date);
    char err[256] = "";
    return DBInsertAccountInfo(&t, 1, err);
}

// `run` made from inside a call of the given kind; the outer call's own
// end must report what `run` gave when `run` failed the unit.
template <class Fn>
long inside(unit::Kind kind, Fn run) {
    // The outer unit must be open before `run` starts and stay open until it returns, because
    // being inside it is what the rows test.
    unit::Guard outer(kind);
    const long rc = run();
    // Ended explicitly rather than left to the destructor, since the code that the end reports is
    // needed for the check below.
    const ULONG ended = outer.end();
    // A zero end is accepted even when `run` was refused, as a refusal need not fail the outer
    // unit. Only an end that reports a failure has to carry the same code as `run`.
    if (ended) {
        EXPECT_EQ(static_cast<long>(ended), rc) << "the outer call ends with another code";
    }
    return rc;
}

// A change through the write point to the handle of a side file the same
// unit has removed.
long changeRemoved(bool resize) {
    // The three steps share one writing unit: open the file, remove it, then use the handle that
    // is still held. The handle has to be taken before the removal, as the case under test is a
    // handle that outlives its file.
    const long rc = inside(unit::Kind::Write, [resize] {
        // This is the account counter file, one that freshBook has already caused to exist, so the
        // open with OpenOnly can succeed.
        const char *path = "KORVEL\\AccNum.idx";
        plat::File f;
        // A failure of the open or the removal is returned as the result and so shows up as a code
        // other than TULVA_REMOVED_FILE. Each return is cast to long because a lambda without a
        // declared return type must return one type throughout.
        if (ULONG rc = wp::open(path, plat::OpenMode::OpenOnly, f)) return static_cast<long>(rc);
        if (ULONG rc = wp::remove(path)) return static_cast<long>(rc);
        return static_cast<long>(resize ? wp::setSize(f, 0) : wp::writeAt(f, 0, "x", 1));
    });
    // The refused change fails the unit, so the removal made earlier in the same unit must be
    // undone as well. The check runs after `inside` has returned, when the unit has ended.
    EXPECT_TRUE(fs::exists(dbFile("AccNum.idx"))) << "the failed unit's removal reached the book";
    return rc;
}

// Takes a plain function pointer, which a lambda without captures converts to. Each row edits one
// field of the copy, so old and new record differ in that field alone.
long updateTransaction(void (*edit)(ACC_INFO &)) {
    // The old record comes from the book, so it agrees with what the indexes hold. The row without
    // a connection builds both records by hand instead, because stored() would record a failure of
    // its own there.
    ACC_INFO was = stored(1);
    ACC_INFO now = was;
    edit(now);
    return DBUpdateAccountInfo(&was, &now, nullptr);
}

// Calls `fn` on a local key and returns only its code; whatever the call writes into the record is
// dropped. The defaults name the book's account.
template <class Fn>
long onAccount(Fn fn, const char *holder = "A", const char *name = "a", USHORT number = 1) {
    ACCOUNT a = accountKey(holder, name, number);
    return fn(&a);
}

// The same for transactions. Number 1 is the stored one, and rows that need a missing transaction
// pass 9.
template <class Fn>
long onTransaction(Fn fn, ULONG number = 1) {
    ACC_INFO t = transaction(number);
    return fn(&t);
}

// Builds the whole table before any row runs, so nothing here may touch the book: every library
// call belongs inside a `run`.
std::vector<Case> cases() {
    using S = Fault;
    // Turns an account function into a `run` that calls it with the existing account. The pointer
    // is captured by value, since the closure is called long after `fn` has gone out of scope.
    auto select = [](long (*fn)(ACCOUNT *)) { return [fn] { return onAccount(fn); }; };
    // The same with a key that differs from the book's account in holder, name and record number,
    // for the rows that expect TULVA_NO_ROW.
    auto selectMissing = [](long (*fn)(ACCOUNT *)) { return [fn] { return onAccount(fn, "Z", "z", 9); }; };
    std::vector<Case> out = {
        // Record store and counters.
        {"DBNumAccounts", S::Book, TULVA_OK, [] { ULONG n = 0; return DBNumAccounts(&n); }},
        {"DBNumAccounts", S::NotConnected, TULVA_NOT_CONNECTED, [] { ULONG n = 0; return DBNumAccounts(&n); }},
        {"DBNumAccounts", S::CounterShort, TULVA_READ_FAULT, [] { ULONG n = 0; return DBNumAccounts(&n); }},
        {"DBNumAccInfoNew", S::CounterShort, TULVA_READ_FAULT, [] { ULONG n = 0; return DBNumAccInfoNew(&n); }},
        {"DBNumAccInfoNew", S::DataWrite, TULVA_WRITE_FAULT, [] { ULONG n = 0; return DBNumAccInfoNew(&n); }},
        {"DBGetDelRec", S::NotConnected, 0, [] { char list[] = "KORVEL\\AcctInfo.del"; return DBGetDelRec(list); }},

        // Account index maintenance.
        {"AddAccountIndex", S::Book, TULVA_OK, [] { ACCOUNT_IDX e{}; return AddAccountIndex(&e); }},
        {"AddAccountIndex", S::HolderIndexOpen, TULVA_ACCESS_DENIED, [] { ACCOUNT_IDX e{}; return AddAccountIndex(&e); }},
        {"DeleteAccountIndex", S::Book, TULVA_OK, [] { ACCOUNT_IDX e{}; return DeleteAccountIndex(&e); }},
        {"DeleteAccountIndex", S::HolderIndexOpen, TULVA_ACCESS_DENIED,
         [] { ACCOUNT_IDX e{}; return DeleteAccountIndex(&e); }},
        {"AddAccountNumberIndex", S::NumberIndexOpen, TULVA_ACCESS_DENIED,
         [] { ACCOUNTNUMBER_IDX e{}; return AddAccountNumberIndex(&e); }},
        {"DeleteAccountNumberIndex", S::Book, TULVA_OK, [] { ACCOUNTNUMBER_IDX e{}; return DeleteAccountNumberIndex(&e); }},
        {"DeleteAccountNumberIndex", S::NumberIndexOpen, TULVA_ACCESS_DENIED,
         [] { ACCOUNTNUMBER_IDX e{}; return DeleteAccountNumberIndex(&e); }},

        // Accounts.
        {"DBInsertAccount", S::Book, TULVA_OK, insertAccount},
        {"DBInsertAccount", S::NotConnected, TULVA_NOT_CONNECTED, insertAccount},
        {"DBInsertAccount", S::CounterShort, TULVA_READ_FAULT, insertAccount},
        {"DBInsertAccount", S::HolderIndexOpen, TULVA_ACCESS_DENIED, insertAccount},
        {"DBInsertAccount", S::DataWrite, TULVA_WRITE_FAULT, insertAccount},
        {"DBUpdateAccount", S::Book, TULVA_OK, select(DBUpdateAccount)},
        {"DBUpdateAccount", S::Book, TULVA_NO_ROW, selectMissing(DBUpdateAccount)},
        {"DBUpdateAccount", S::NotConnected, TULVA_NOT_CONNECTED, select(DBUpdateAccount)},
        {"DBUpdateAccount", S::HolderIndexOpen, TULVA_ACCESS_DENIED, select(DBUpdateAccount)},
        {"DBUpdateAccount", S::RecordRead, TULVA_READ_FAULT, select(DBUpdateAccount)},
        {"DBUpdateAccount", S::DataWrite, TULVA_WRITE_FAULT, select(DBUpdateAccount)},
        {"DBOpenAllAccountCursor", S::Book, TULVA_OK, DBOpenAllAccountCursor},
        {"DBOpenAllAccountCursor", S::NotConnected, TULVA_NOT_CONNECTED, DBOpenAllAccountCursor},
        {"DBOpenAllAccountCursor", S::HolderIndexOpen, TULVA_ACCESS_DENIED, DBOpenAllAccountCursor},
        {"DBOpenAllAccountCursor", S::RecordRead, TULVA_READ_FAULT, DBOpenAllAccountCursor},
        {"DBOpenAccountHolderCursor", S::RecordRead, TULVA_READ_FAULT, DBOpenAccountHolderCursor},
        {"DBOpenAccountNameByHolderCursor", S::RecordRead, TULVA_READ_FAULT,
         [] { return onAccount(DBOpenAccountNameByHolderCursor); }},
        {"DBFetchAllAccountsCursor", S::Book, TULVA_NO_ROW, [] { DBCloseAllAccountCursor(); return onAccount(DBFetchAllAccountsCursor); }},
        {"DBSelectAccount_Type", S::Book, TULVA_NO_ROW, [] { ACCOUNT_TYPES t{}; t.Record_Number = 13; return DBSelectAccount_Type(&t); }},
        {"DBSelectAccount_TypeByDescrip", S::Book, TULVA_NO_ROW,
         [] { ACCOUNT_TYPES t{}; setText(t.Description, "checking"); return DBSelectAccount_TypeByDescrip(&t); }},

        // Transactions.
        {"DBInsertAccountInfo", S::Book, TULVA_OK, [] { return insertTransaction("3/5/96"); }},
        {"DBInsertAccountInfo", S::Book, TULVA_INVALID_PARAMETER, [] { return insertTransaction("13/45/96"); }},
        {"DBInsertAccountInfo", S::NotConnected, TULVA_NOT_CONNECTED, [] { return insertTransaction("3/5/96"); }},
        {"DBInsertAccountInfo", S::CounterShort, TULVA_READ_FAULT, [] { return insertTransaction("3/5/96"); }},
        {"DBInsertAccountInfo", S::TxDateOpen, TULVA_ACCESS_DENIED, [] { return insertTransaction("3/5/96"); }},
        {"DBInsertAccountInfo", S::HolderIndexOpen, TULVA_ACCESS_DENIED, [] { return insertTransaction("3/5/96"); }},
        {"DBInsertAccountInfo", S::DataWrite, TULVA_WRITE_FAULT, [] { return insertTransaction("3/5/96"); }},
        {"DBUpdateAccountBalance", S::Book, TULVA_OK, [] { return onTransaction([](ACC_INFO *t) { return DBUpdateAccountBalance(t, 1.0); }); }},
        {"DBUpdateAccountBalance", S::NotConnected, TULVA_NOT_CONNECTED,
         [] { return onTransaction([](ACC_INFO *t) { return DBUpdateAccountBalance(t, 1.0); }); }},
        {"DBUpdateAccountBalance", S::HolderIndexOpen, TULVA_ACCESS_DENIED,
         [] { return onTransaction([](ACC_INFO *t) { return DBUpdateAccountBalance(t, 1.0); }); }},
        {"DBUpdateAccountInfoCross", S::Book, TULVA_OK, [] { return onTransaction(DBUpdateAccountInfoCross, 9); }},
        {"DBUpdateAccountInfoCross", S::TxNumberOpen, TULVA_ACCESS_DENIED, [] { return onTransaction(DBUpdateAccountInfoCross); }},
        {"DBUpdateAccountInfoCross", S::NotConnected, TULVA_NOT_CONNECTED, [] { return onTransaction(DBUpdateAccountInfoCross); }},
        {"DBSelectAccount_InfoCount", S::Book, TULVA_OK, [] { return onTransaction(DBSelectAccount_InfoCount); }},
        {"DBSelectAccount_InfoCount", S::NotConnected, TULVA_OK, [] { return onTransaction(DBSelectAccount_InfoCount); }},
        {"DBSelectAccount_InfoCount", S::TxDateOpen, TULVA_ACCESS_DENIED, [] { return onTransaction(DBSelectAccount_InfoCount); }},
        {"DBSelectAccount_InfoCount", S::TxDateRead, TULVA_READ_FAULT, [] { return onTransaction(DBSelectAccount_InfoCount); }},
        {"DBSelectAccount_Info", S::Book, TULVA_OK, [] { return onTransaction(DBSelectAccount_Info); }},
        {"DBSelectAccount_Info", S::Book, TULVA_NO_ROW, [] { return onTransaction(DBSelectAccount_Info, 9); }},
        {"DBSelectAccount_Info", S::NotConnected, TULVA_NOT_CONNECTED, [] { return onTransaction(DBSelectAccount_Info); }},
        {"DBSelectAccount_Info", S::TxNumberOpen, TULVA_ACCESS_DENIED, [] { return onTransaction(DBSelectAccount_Info); }},
        {"DBSelectAccount_Info", S::RecordRead, TULVA_READ_FAULT, [] { return onTransaction(DBSelectAccount_Info); }},
        {"DBOpenAccount_InfoCursor", S::Book, TULVA_OK, [] { return onTransaction(DBOpenAccount_InfoCursor); }},
        {"DBOpenAccount_InfoCursor", S::NotConnected, TULVA_NOT_CONNECTED, [] { return onTransaction(DBOpenAccount_InfoCursor); }},
        {"DBOpenAccount_InfoCursor", S::TxDateOpen, TULVA_ACCESS_DENIED, [] { return onTransaction(DBOpenAccount_InfoCursor); }},
        {"DBOpenAccount_InfoCursor", S::RecordRead, TULVA_READ_FAULT, [] { return onTransaction(DBOpenAccount_InfoCursor); }},
        {"DBFetchAccount_InfoCursor", S::Book, TULVA_NO_ROW, [] { DBCloseAccount_InfoCursor(); return onTransaction(DBFetchAccount_InfoCursor); }},
        {"DBUpdateAccountInfo", S::Book, TULVA_OK, [] { return updateTransaction([](ACC_INFO &t) { t.Amount = 2.0; }); }},
        {"DBUpdateAccountInfo", S::Book, TULVA_INVALID_PARAMETER,
         [] { return updateTransaction([](ACC_INFO &t) { setText(t.Acc_Date, "31/31/96"); }); }},
        {"DBUpdateAccountInfo", S::NotConnected, TULVA_NOT_CONNECTED,
         [] { ACC_INFO a = transaction(1), b = transaction(1, "01-03-2024"); return DBUpdateAccountInfo(&a, &b, nullptr); }},
        {"DBUpdateAccountInfo", S::TxDateOpen, TULVA_ACCESS_DENIED,
         [] { ACC_INFO a = transaction(1), b = transaction(1, "01-02-2024", 3.0); return DBUpdateAccountInfo(&a, &b, nullptr); }},
        {"DBUpdateAccountInfo", S::DataWrite, TULVA_WRITE_FAULT,
         [] { ACC_INFO a = transaction(1), b = transaction(1, "01-02-2024", 3.0); return DBUpdateAccountInfo(&a, &b, nullptr); }},
        {"DBDeleteAccountInfo", S::Book, TULVA_OK, [] { return onTransaction(DBDeleteAccountInfo); }},
        {"DBDeleteAccountInfo", S::Book, TULVA_NO_ROW, [] { return onTransaction(DBDeleteAccountInfo, 9); }},
        {"DBDeleteAccountInfo", S::NotConnected, TULVA_NOT_CONNECTED, [] { return onTransaction(DBDeleteAccountInfo); }},
        {"DBDeleteAccountInfo", S::TxNumberOpen, TULVA_ACCESS_DENIED, [] { return onTransaction(DBDeleteAccountInfo); }},
        {"DBDeleteAccountInfo", S::TxDateOpen, TULVA_ACCESS_DENIED, [] { return onTransaction(DBDeleteAccountInfo); }},
        {"DBDeleteAccountInfo", S::DataWrite, TULVA_WRITE_FAULT, [] { return onTransaction(DBDeleteAccountInfo); }},
        {"DBDeleteAccInfoRecNum", S::Book, TULVA_OK, [] { return onTransaction(DBDeleteAccInfoRecNum); }},
        {"DBDeleteAccInfoRecNum", S::Book, 8, [] { return onTransaction(DBDeleteAccInfoRecNum, 9); }},
        {"DBDeleteAccInfoRecNum", S::TxNumberOpen, TULVA_ACCESS_DENIED, [] { return onTransaction(DBDeleteAccInfoRecNum); }},
        {"DBDeleteAccInfoRefDate", S::Book, TULVA_OK, [] { ACC_INFO t = stored(1); return DBDeleteAccInfoRefDate(&t, positionOf(1)); }},
        {"DBDeleteAccInfoRefDate", S::Book, TULVA_MISSING_ENTRY,
         [] { ACC_INFO t = stored(1); return DBDeleteAccInfoRefDate(&t, 1); }},
        {"DBDeleteAccInfoRefDate", S::Book, 1,
         [] { ACC_INFO t = stored(1); setText(t.Acc_Date, "01-03-2024"); return DBDeleteAccInfoRefDate(&t, 1); }},
        {"DBDeleteAccInfoRefDate", S::NotConnected, TULVA_NOT_CONNECTED,
         [] { ACC_INFO t = transaction(1); return DBDeleteAccInfoRefDate(&t, 1); }},
        {"DBDeleteAccInfoRefDate", S::TxDateOpen, TULVA_ACCESS_DENIED,
         [] { ACC_INFO t = transaction(1); return DBDeleteAccInfoRefDate(&t, 1); }},

        // Categories.
        {"DBInsertCategory", S::Book, TULVA_OK, [] { CATEGORY c = category(0, "Rent"); return DBInsertCategory(&c); }},
        {"DBInsertCategory", S::NotConnected, TULVA_NOT_CONNECTED, [] { CATEGORY c = category(0); return DBInsertCategory(&c); }},
        {"DBInsertCategory", S::CategoryOpen, TULVA_ACCESS_DENIED, [] { CATEGORY c = category(0); return DBInsertCategory(&c); }},
        {"DBChangeCategory", S::Book, TULVA_OK, [] { CATEGORY c = category(1); return DBChangeCategory(&c); }},
        {"DBChangeCategory", S::Book, TULVA_NO_ROW, [] { CATEGORY c = category(9); return DBChangeCategory(&c); }},
        {"DBChangeCategory", S::CategoryOpen, TULVA_ACCESS_DENIED, [] { CATEGORY c = category(1); return DBChangeCategory(&c); }},
        {"DBChangeCategory", S::NotConnected, TULVA_NOT_CONNECTED, [] { CATEGORY c = category(1); return DBChangeCategory(&c); }},
        {"DBSelectCategory", S::Book, TULVA_OK, [] { CATEGORY c = category(1); return DBSelectCategory(&c); }},
        {"DBSelectCategory", S::Book, TULVA_NO_ROW, [] { CATEGORY c = category(9); return DBSelectCategory(&c); }},
        {"DBSelectCategory", S::RecordRead, TULVA_READ_FAULT, [] { CATEGORY c = category(1); return DBSelectCategory(&c); }},
        {"DBSelectCategoryName", S::Book, TULVA_NO_ROW, [] { CATEGORY c = category(0, "Rent"); return DBSelectCategoryName(&c); }},
        {"DBSelectCategoryName", S::CategoryOpen, TULVA_ACCESS_DENIED,
         [] { CATEGORY c = category(0); return DBSelectCategoryName(&c); }},
        {"DBSelectNumCategory", S::CategoryOpen, TULVA_ACCESS_DENIED,
         [] { CATEGORY c = category(0); ULONG n = 0; return DBSelectNumCategory(&c, &n); }},
        {"DBMakeCategoryName", S::Book, TULVA_OK, [] { CATEGORY c = category(1); char full[256]; return DBMakeCategoryName(&c, full); }},
        {"DBMakeCategoryName", S::Book, TULVA_NO_ROW, [] { CATEGORY c = category(9); char full[256]; return DBMakeCategoryName(&c, full); }},
        {"DBMakeCategoryName", S::NotConnected, TULVA_NOT_CONNECTED,
         [] { CATEGORY c = category(1); char full[256]; return DBMakeCategoryName(&c, full); }},
        {"DBMakeCategoryName", S::RecordRead, TULVA_READ_FAULT,
         [] { CATEGORY c = category(1); char full[256]; return DBMakeCategoryName(&c, full); }},
        {"DBOpenCategoryCursor", S::Book, TULVA_OK, [] { CATEGORY c = category(0); return DBOpenCategoryCursor(&c); }},
        {"DBOpenCategoryCursor", S::NotConnected, TULVA_NOT_CONNECTED, [] { CATEGORY c = category(0); return DBOpenCategoryCursor(&c); }},
        {"DBOpenCategoryCursor", S::RecordRead, TULVA_READ_FAULT, [] { CATEGORY c = category(0); return DBOpenCategoryCursor(&c); }},
        {"DBFetchCategoryCursor", S::Book, TULVA_NO_ROW, [] { DBCloseCategoryCursor(); CATEGORY c{}; return DBFetchCategoryCursor(&c); }},

        // Split lines.
        {"DBInsertSplitInfo", S::Book, TULVA_OK, [] { SPLIT_INFO s{}; return DBInsertSplitInfo(&s); }},
        {"DBInsertSplitInfo", S::NotConnected, TULVA_NOT_CONNECTED, [] { SPLIT_INFO s{}; return DBInsertSplitInfo(&s); }},
        {"DBInsertSplitInfo", S::DataWrite, TULVA_WRITE_FAULT, [] { SPLIT_INFO s{}; return DBInsertSplitInfo(&s); }},

        // Calls made where they may not run, and a removed file's handle.
        {"DBInsertAccount in a reading call", S::Book, TULVA_MISUSE, [] { return inside(unit::Kind::Read, insertAccount); }},
        {"DBDeleteAccountInfo in a reading call", S::Book, TULVA_MISUSE,
         [] { return inside(unit::Kind::Read, [] { return onTransaction(DBDeleteAccountInfo); }); }},
        {"DBSelectAccount in a cursor's call", S::Book, TULVA_MISUSE,
         [select] { return inside(unit::Kind::Memory, select(DBSelectAccount)); }},
        {"DBConnectFinance in a call", S::Book, TULVA_MISUSE,
         [] { return inside(unit::Kind::Read, [] { return DBConnectFinance(nullptr, nullptr); }); }},
        {"DBDisconnect in a call", S::Book, TULVA_MISUSE, [] { return inside(unit::Kind::Write, DBDisconnect); }},
        {"a write in a reading unit", S::Book, TULVA_MISUSE, [] {
             // The open is expected to work in a reading unit and the write to be refused. Should
             // the open fail, its own code is returned and the row fails, so TULVA_MISUSE can't be
             // reached without a file to write to unless the open itself gives it.
             return inside(unit::Kind::Read, [] {
                 plat::File f;
                 if (ULONG rc = wp::open("KORVEL\\ZemDB.dat", plat::OpenMode::OpenOnly, f)) return static_cast<long>(rc);
                 return static_cast<long>(wp::writeAt(f, 0, "x", 1));
             });
         }},
        {"a write to a removed file", S::Book, TULVA_REMOVED_FILE, [] { return changeRemoved(false); }},
        {"a new size of a removed file", S::Book, TULVA_REMOVED_FILE, [] { return changeRemoved(true); }},
    };
    // The account lookups share their codes.
    using Lookup = std::pair<const char *, long (*)(ACCOUNT *)>;
    // Each function is paired with its name because the trace needs the text. The loop adds four
    // rows for each lookup, and a fifth for all but one.
    for (const Lookup &fn : {Lookup{"DBSelectAccount", DBSelectAccount}, Lookup{"DBSelectAccountHolder", DBSelectAccountHolder},
                             Lookup{"DBSelectAccountFromNumber", DBSelectAccountFromNumber},
                             Lookup{"DBSelectAccountRecNum", DBSelectAccountRecNum}}) {
        // The same key works for all four lookups, whichever field they search by, because
        // accountKey fills them all.
        out.push_back({fn.first, S::Book, TULVA_OK, select(fn.second)});
        out.push_back({fn.first, S::Book, TULVA_NO_ROW, selectMissing(fn.second)});
        out.push_back({fn.first, S::NotConnected, TULVA_NOT_CONNECTED, select(fn.second)});
        // The holder/name index is the one made to fail for all four, the lookups by account
        // number and by record number included. DBSelectAccountNumber below is tested against the
        // account-number index instead.
        out.push_back({fn.first, S::HolderIndexOpen, TULVA_ACCESS_DENIED, select(fn.second)});
        // DBSelectAccountRecNum is left out, so the table says nothing about its code when a
        // record cannot be read.
        if (fn.second != DBSelectAccountRecNum) out.push_back({fn.first, S::RecordRead, TULVA_READ_FAULT, select(fn.second)});
    }
    out.push_back({"DBSelectAccountNumber", S::Book, TULVA_OK, select(DBSelectAccountNumber)});
    out.push_back({"DBSelectAccountNumber", S::NumberIndexOpen, TULVA_ACCESS_DENIED, select(DBSelectAccountNumber)});
    out.push_back({"DBSelectAccountNumber", S::RecordRead, TULVA_READ_FAULT, select(DBSelectAccountNumber)});
    return out;
}

// Holds the two steps before each row's call: freshBook, then apply. The order matters, as
// freshBook clears the faults, connects and turns the index cache on, all of which apply may then
// reverse.
class ResultCodes : public DirTest {
protected:
    // The book every row starts from: account 1 (A, a), its transaction 1
    // on 01-02-2024, category 1.
    void freshBook() {
        // Comes first, since a fault left by the row before would otherwise strike the calls that
        // build the new book.
        plat::test::clearFaults();
        // The files can only be replaced once the old connection is closed. The result is ignored
        // because there may be no connection, as at the first row or after a NotConnected one.
        DBDisconnect();
        // With an error code the removal does not throw.
        std::error_code ec;
        fs::remove_all("KORVEL", ec);
        connect();
        // The cache setting is put back for every row, because each row with a fault turns it off.
        ASSERT_EQ(tulva_set_index_cache(1), TULVA_OK);
        ACCOUNT a = accountKey("A", "a");
        ASSERT_EQ(DBInsertAccount(&a), TULVA_OK);
        // Passed with record number 0 and stored as transaction 1, the number the rows then look
        // up.
        ACC_INFO t = transaction(0);
        char err[256] = "";
        ASSERT_EQ(DBInsertAccountInfo(&t, 1, err), TULVA_OK);
        CATEGORY c = category(0);
        ASSERT_EQ(DBInsertCategory(&c), TULVA_OK);
    }

    // Expects a connected book fresh from freshBook. It prepares exactly one fault, which stays in
    // place while the row's call runs.
    void apply(Fault s) {
        // Faults must reach the files: nothing is answered from the cache.
        if (s != Fault::Book) {
            ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);
        }
        using plat::test::Op;
        // The numbers given to failCall are the codes the rows expect back under their names: 5
        // for a failed open as TULVA_ACCESS_DENIED, 30 for a failed read as TULVA_READ_FAULT and
        // 29 for a failed write as TULVA_WRITE_FAULT.
        switch (s) {
        case Fault::Book: break;
        case Fault::NotConnected: DBDisconnect(); break;
        case Fault::HolderIndexOpen: plat::test::failCall(Op::Open, "Accounts.idx", 5); break;
        // Not to be confused with AccNum.idx, the account counter that CounterShort damages.
        case Fault::NumberIndexOpen: plat::test::failCall(Op::Open, "AccountNum.idx", 5); break;
        case Fault::TxNumberOpen: plat::test::failCall(Op::Open, "AccInfo.idx", 5); break;
        case Fault::TxDateOpen: plat::test::failCall(Op::Open, "AInfRefD.idx", 5); break;
        // The open still succeeds here, so the row meets TULVA_READ_FAULT instead of the
        // TULVA_ACCESS_DENIED that TxDateOpen gives for the same file.
        case Fault::TxDateRead: plat::test::failCall(Op::Read, "AInfRefD.idx", 30); break;
        case Fault::CategoryOpen:
            plat::test::failCall(Op::Open, "CatName.idx", 5);
            break;
        // Accounts, transactions and categories are all read from this one file, so the single
        // fault serves the rows of all three.
        case Fault::RecordRead: plat::test::failCall(Op::Read, "ZemDB.dat", 30); break;
        case Fault::CounterShort:
            // The files stay present and can be opened, but are too short for the counter a call
            // wants from them. No fault is injected: the expected TULVA_READ_FAULT has to come
            // from the short content itself.
            writeFileBytes(dbFile("AccNum.idx"), {1, 0});
            writeFileBytes(dbFile("AccInNum.idx"), {1, 0});
            break;
        case Fault::DataWrite: plat::test::failCall(Op::Write, "ZemDB.dat", 29); break;
        }
    }
};

TEST_F(ResultCodes, EachCallGivesTheCodeItsBlockDocuments) {
    // Every row gets a book of its own, so rows may change or damage it freely and may be added in
    // any order.
    for (const Case &c : cases()) {
        // Several rows share both call and fault, such as DBUpdateAccount on the untouched book;
        // the expected code in the failure message tells those apart.
        SCOPED_TRACE(std::string(c.call) + ", " + name(c.setup));
        freshBook();
        apply(c.setup);
        // EXPECT rather than ASSERT, so one wrong code does not hide the rows after it.
        EXPECT_EQ(c.run(), c.expected);
    }
}


// Every code of the header's result-code block (the defines between its
// heading and the next section) has a text of its own in tulva_errstr.
TEST(ResultCodeTexts, EveryCodeOfTheHeaderHasItsOwnText) {
    std::ifstream in(TULVA_HEADER_PATH);
    ASSERT_TRUE(in) << TULVA_HEADER_PATH;
    std::string line;
    bool inBlock = false;
    std::map<std::string, long> codes;
    // Accepts a number with the suffix L, with or without brackets and a minus sign: a line ending
    // in (-1L) gives -1. A define written in another form is skipped without notice, as is a name
    // containing a digit.
    const std::regex define(R"(^#define (TULVA_[A-Z_]+) +\(?(-?[0-9]+)L\)?)");
    while (std::getline(in, line)) {
        // This test must come before the one for the next section, because the block's own heading
        // also starts with the general section mark and would otherwise end the loop at once.
        if (line.rfind("/* ---- Result codes", 0) == 0) inBlock = true;
        else if (inBlock && line.rfind("/* ---- ", 0) == 0) break;
        std::smatch m;
        // The matches refer to the text in `line`, so name and number are copied into the map
        // before the next getline overwrites it.
        if (inBlock && std::regex_search(line, m, define)) codes[m[1]] = std::stol(m[2]);
    }
    // Guards against passing with nothing checked: if the heading or the form of the defines
    // changes, the map stays small and the loop below would find no fault.
    ASSERT_GE(codes.size(), 19u) << "the header's code block was not found";
    std::map<std::string, std::string> seen;
    for (const auto &[name, code] : codes) {
        const std::string text = tulva_errstr(code);
        // 123456 stands for a code without a text, so equality with its answer means the code fell
        // through to the general one.
        EXPECT_NE(text, tulva_errstr(123456)) << name << " has no text";
        // Maps each text to the first name that has it; a failed insertion means a second code
        // reads the same, and seen[text] then names the first. Two defines with the same value
        // would fail here too, as they get one text between them.
        EXPECT_TRUE(seen.emplace(text, name).second) << name << " and " << seen[text] << " read alike: " << text;
    }
    // Pins the general answer itself, which the loop above only compares against.
    EXPECT_STREQ(tulva_errstr(-7), "unknown result code");
}

}  // namespace
