// Accounts: index maintenance, account records and lookups, the update,
// the account cursors and the account types.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "store.h"
#include "support.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

std::vector<ACCOUNT_IDX> holderIndex() { return fileEntries<ACCOUNT_IDX>(bookPath("Accounts.idx")); }
std::vector<ACCOUNTNUMBER_IDX> numberIndex() { return fileEntries<ACCOUNTNUMBER_IDX>(bookPath("AccountNum.idx")); }

void setText(char *field, std::size_t size, const char *text) {
    ASSERT_LT(std::strlen(text), size);
    std::memcpy(field, text, std::strlen(text) + 1);
}

// A caller's record with junk after every terminator and in the gaps, so
// that anything copied past a terminator shows.
ACCOUNT junkAccount(const char *holder, const char *name, const char *number) {
    ACCOUNT a;
    std::memset(&a, 0xEE, sizeof a);
    setText(a.Account_Holder, 41, holder);
    setText(a.Account_Name, 41, name);
    setText(a.Account_Number, 41, number);
    setText(a.Comments, 100, "note");
    a.Account_Balance = 12.5;
    return a;
}

// The caller's record after a key lookup that found nothing: only the
// bytes after the given fields' terminators are zero.
template <std::size_t N>
void zeroAfterTerminator(char (&field)[N]) {
    std::size_t len = strnlen(field, N);
    std::memset(field + len, 0, N - len);
}

bool sameBytes(const void *a, const void *b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

std::string holderName(const ACCOUNT &a) { return std::string(a.Account_Holder) + "/" + a.Account_Name; }
std::string holderName(const ACCOUNT_IDX &e) { return std::string(e.Holder) + "/" + e.Name; }

class Accounts : public DirTest {
protected:
    void SetUp() override {
        DirTest::SetUp();
        connect();
    }

    ACCOUNT insert(const char *holder, const char *name, const char *number = "") {
        ACCOUNT a = junkAccount(holder, name, number);
        EXPECT_EQ(DBInsertAccount(&a), 0);
        return a;
    }

    // Every entry of both indexes points at a record with the entry's key
    // and record number.
    void expectIndexesConsistent() {
        for (const ACCOUNT_IDX &e : holderIndex()) {
            ACCOUNT r = recordAt<ACCOUNT>(e.ulAccts);
            EXPECT_EQ(holderName(r), holderName(e));
            EXPECT_EQ(r.Record_Number, e.ulRecNo);
        }
        for (const ACCOUNTNUMBER_IDX &e : numberIndex()) {
            ACCOUNT r = recordAt<ACCOUNT>(e.ulAccts);
            EXPECT_STREQ(r.Account_Number, e.Account_Number);
            EXPECT_EQ(r.Record_Number, e.ulRecNo);
        }
    }
};

std::vector<std::string> names(const std::vector<ACCOUNT_IDX> &v) {
    std::vector<std::string> out;
    for (const ACCOUNT_IDX &e : v) out.push_back(holderName(e));
    return out;
}

}  // namespace

// ---- insertion and the index files ---------------------------------------------

TEST_F(Accounts, FirstTwoInsertionsOfANewDatabase) {
    ACCOUNT a = insert("Ann", "Cheque", "100-7");
    EXPECT_EQ(a.Record_Number, 1);
    EXPECT_EQ(recordAt<ULONG>(0), 1u);  // the account counter's cell
    ACCOUNT stored = recordAt<ACCOUNT>(4);
    EXPECT_TRUE(sameBytes(&stored, &a, sizeof a));  // the whole image, junk included

    // Index entries: nothing but the key texts, position and number.
    ACCOUNT_IDX wantName{};
    wantName.ulAccts = 4;
    wantName.ulRecNo = 1;
    std::strcpy(wantName.Holder, "Ann");
    std::strcpy(wantName.Name, "Cheque");
    auto byName = holderIndex();
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_TRUE(sameBytes(&byName[0], &wantName, sizeof wantName));
    ACCOUNTNUMBER_IDX wantNumber{};
    wantNumber.ulAccts = 4;
    wantNumber.ulRecNo = 1;
    std::strcpy(wantNumber.Account_Number, "100-7");
    auto byNumber = numberIndex();
    ASSERT_EQ(byNumber.size(), 1u);
    EXPECT_TRUE(sameBytes(&byNumber[0], &wantNumber, sizeof wantNumber));
    EXPECT_EQ(fileSize(bookPath("Accounts.idx")), 92);
    EXPECT_EQ(fileSize(bookPath("AccountNum.idx")), 52);

    ACCOUNT b = insert("Bob", "Savings", "200-1");
    EXPECT_EQ(b.Record_Number, 2);
    EXPECT_EQ(recordAt<ACCOUNT>(392).Record_Number, 2);
    EXPECT_EQ(holderIndex()[1].ulAccts, 392u);
    EXPECT_EQ(numberIndex()[1].ulAccts, 392u);
}

TEST_F(Accounts, IndexesSortKeysAsBytesAndPutEqualKeysFirst) {
    // Upper case sorts before lower case; a shorter holder before a longer
    // one that begins with it.
    insert("b", "a", "5");
    insert("B", "z", "3");
    insert("A", "y", "4");
    insert("AB", "", "1");
    insert("A", "x", "2");
    EXPECT_EQ(names(holderIndex()), (std::vector<std::string>{"A/x", "A/y", "AB/", "B/z", "b/a"}));
    std::vector<std::string> numbers;
    for (const auto &e : numberIndex()) numbers.push_back(e.Account_Number);
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3", "4", "5"}));

    // A second account with an existing key goes before the equal entry.
    ACCOUNT dup = insert("A", "y", "4");
    auto v = holderIndex();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(holderName(v[1]), "A/y");
    EXPECT_EQ(v[1].ulRecNo, dup.Record_Number);
    EXPECT_EQ(v[2].ulRecNo, 3u);
    auto n = numberIndex();
    EXPECT_EQ(n[3].ulRecNo, dup.Record_Number);
    EXPECT_EQ(n[4].ulRecNo, 3u);
    expectIndexesConsistent();
}

TEST_F(Accounts, RecordNumberKeepsTheLow16BitsOfTheCounter) {
    insert("A", "a");
    ASSERT_EQ(store::writeRecord(0, ULONG{65534}), 0u);
    EXPECT_EQ(insert("A", "b").Record_Number, 65535);
    EXPECT_EQ(insert("A", "c").Record_Number, 0);  // the 65536th number
    EXPECT_EQ(insert("A", "d").Record_Number, 1);
    auto v = holderIndex();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[1].ulRecNo, 65535u);
    EXPECT_EQ(v[2].ulRecNo, 0u);
    EXPECT_EQ(v[3].ulRecNo, 1u);
}

TEST_F(Accounts, InsertionTakesAFreedPositionFirst) {
    insert("A", "a");
    ASSERT_EQ(store::appendFreePosition("KORVEL\\Account.del", 4), 0u);
    ACCOUNT b = insert("B", "b");
    EXPECT_EQ(holderIndex()[1].ulAccts, 4u);
    EXPECT_EQ(recordAt<ACCOUNT>(4).Record_Number, b.Record_Number);

    // A freed position whose record would end past the data file (damage)
    // is popped, and the account goes to the end.
    for (uint32_t (*past)(uint32_t) : {+[](uint32_t end) { return end + 700u * 1000 * 1000; },
                                       +[](uint32_t) { return 0xFFFFFF00u; }, +[](uint32_t end) { return end - 1; }}) {
        const uint32_t end = static_cast<uint32_t>(fileSize(bookPath("ZemDB.dat")));
        SCOPED_TRACE(past(end));
        ASSERT_EQ(store::appendFreePosition("KORVEL\\Account.del", past(end)), 0u);
        ACCOUNT c = insert("C", "c");
        EXPECT_EQ(fileSize(bookPath("ZemDB.dat")), end + 388);
        EXPECT_EQ(recordAt<ACCOUNT>(end).Record_Number, c.Record_Number);
        EXPECT_FALSE(fileExists(bookPath("Account.del")));
    }
}

TEST_F(Accounts, InsertionFailures) {
    // Without a connection nothing is touched.
    DBDisconnect();
    ACCOUNT a = junkAccount("A", "a", "1");
    ACCOUNT before = a;
    EXPECT_EQ(DBInsertAccount(&a), 6);
    EXPECT_FALSE(fileExists(bookPath("AccNum.idx")));
    connect();

    // A counter that cannot be opened: its code, and nothing written.
    plat::test::failCall(plat::test::Op::Open, "AccNum.idx", 32);
    EXPECT_EQ(DBInsertAccount(&a), 32);
    EXPECT_TRUE(sameBytes(&a, &before, sizeof a));
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 0);

    // An index that cannot be opened: its code, and the book as it was; the
    // number is not used up.
    auto book = bookFiles();
    plat::test::failCall(plat::test::Op::Open, "AccountNum.Idx", 5);
    EXPECT_EQ(DBInsertAccount(&a), 5);
    EXPECT_EQ(bookFiles(), book);
    EXPECT_EQ(DBInsertAccount(&a), 0);
    EXPECT_EQ(holderIndex().size(), 1u);
    EXPECT_EQ(recordAt<ACCOUNT>(4).Record_Number, 1);
}

// ---- index maintenance ------------------------------------------------------------

TEST_F(Accounts, RemovalFromTheHolderNameIndex) {
    insert("A", "a");
    insert("B", "b");
    insert("C", "c");
    ACCOUNT_IDX key{};
    std::strcpy(key.Holder, "B");
    std::strcpy(key.Name, "b");
    EXPECT_EQ(DeleteAccountIndex(&key), 0);
    EXPECT_EQ(names(holderIndex()), (std::vector<std::string>{"A/a", "C/c"}));
    EXPECT_EQ(fileSize(bookPath("Accounts.idx")), 184);

    // Keys the index does not hold leave the file as it was, including one
    // that differs only after its terminator.
    auto bytes = fileBytes(bookPath("Accounts.idx"));
    ACCOUNT_IDX junk{};
    std::strcpy(junk.Holder, "A");
    std::strcpy(junk.Name, "a");
    junk.Name[5] = 'x';
    ACCOUNT_IDX missing{};
    std::strcpy(missing.Holder, "Zed");
    ACCOUNT_IDX before{};  // sorts before every entry
    for (ACCOUNT_IDX *k : {&junk, &missing, &before}) {
        EXPECT_EQ(DeleteAccountIndex(k), 0);
        EXPECT_EQ(fileBytes(bookPath("Accounts.idx")), bytes);
    }

    std::strcpy(key.Holder, "A");
    std::strcpy(key.Name, "a");
    DeleteAccountIndex(&key);
    std::strcpy(key.Holder, "C");
    std::strcpy(key.Name, "c");
    DeleteAccountIndex(&key);
    EXPECT_FALSE(fileExists(bookPath("Accounts.idx")));  // the last entry takes the file with it

    // From an empty index file: unchanged and still there.
    writeFileBytes("KORVEL/Accounts.idx", {});
    EXPECT_EQ(DeleteAccountIndex(&key), 0);
    EXPECT_EQ(fileSize("KORVEL/Accounts.idx"), 0);
}

TEST_F(Accounts, RemovalFromTheNumberIndexReportsTheRemovedPosition) {
    insert("A", "a", "111");
    insert("B", "b", "222");
    ACCOUNTNUMBER_IDX key{};
    key.ulAccts = 777;
    std::strcpy(key.Account_Number, "222");
    EXPECT_EQ(DeleteAccountNumberIndex(&key), 0);
    EXPECT_EQ(key.ulAccts, 392u);
    ASSERT_EQ(numberIndex().size(), 1u);

    key.ulAccts = 777;
    std::strcpy(key.Account_Number, "333");
    EXPECT_EQ(DeleteAccountNumberIndex(&key), 0);
    EXPECT_EQ(key.ulAccts, 777u);  // nothing removed, nothing reported
    EXPECT_EQ(numberIndex().size(), 1u);

    std::strcpy(key.Account_Number, "111");
    DeleteAccountNumberIndex(&key);
    EXPECT_EQ(key.ulAccts, 4u);
    EXPECT_FALSE(fileExists(bookPath("AccountNum.idx")));
}

TEST_F(Accounts, MaintenanceWithAnIndexThatCannotBeOpened) {
    insert("A", "a", "1");
    auto bytes = fileBytes(bookPath("Accounts.idx"));
    ACCOUNT_IDX key{};
    std::strcpy(key.Holder, "A");
    std::strcpy(key.Name, "a");
    plat::test::failCall(plat::test::Op::Open, "Accounts.idx", 32, 2);
    EXPECT_EQ(AddAccountIndex(&key), 32);
    EXPECT_EQ(DeleteAccountIndex(&key), 32);
    EXPECT_EQ(fileBytes(bookPath("Accounts.idx")), bytes);
}

// ---- lookups -------------------------------------------------------------------------

TEST_F(Accounts, KeyLookupsFoundAndNotFound) {
    insert("Ann", "Cheque", "100");
    insert("Bob", "Savings", "200");
    insert("Bob", "Visa", "300");
    insert("Cid", "Loan", "400");

    struct Case {
        const char *what;
        long (*fn)(ACCOUNT *);
        const char *holder, *name, *number;
        long rc;
        USHORT recNo;  // when found
    };
    const Case cases[] = {
        {"by holder and name", DBSelectAccount, "Bob", "Savings", "", 0, 2},
        {"by holder and name, first", DBSelectAccount, "Ann", "Cheque", "", 0, 1},
        {"by holder and name, last", DBSelectAccount, "Cid", "Loan", "", 0, 4},
        {"by holder and name, other case", DBSelectAccount, "bob", "Savings", "", 100, 0},
        {"by holder and name, no such name", DBSelectAccount, "Bob", "Cash", "", 100, 0},
        {"by holder and name, before all", DBSelectAccount, "", "", "", 100, 0},
        {"by number", DBSelectAccountNumber, "", "", "300", 0, 3},
        {"by number, first", DBSelectAccountNumber, "", "", "100", 0, 1},
        {"by number, after all", DBSelectAccountNumber, "", "", "999", 100, 0},
        {"by number, before all", DBSelectAccountNumber, "", "", "0", 100, 0},
        {"by holder", DBSelectAccountHolder, "Cid", "", "", 0, 4},
        {"by holder, after all", DBSelectAccountHolder, "Dan", "", "", 100, 0},
        {"by holder, prefix only", DBSelectAccountHolder, "Bo", "", "", 100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ACCOUNT a = junkAccount(c.holder, c.name, c.number);
        ACCOUNT want = a;
        long rc = c.fn(&a);
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            EXPECT_EQ(a.Record_Number, c.recNo);
            ACCOUNT stored = recordAt<ACCOUNT>(4 + 388u * (c.recNo - 1));
            EXPECT_TRUE(sameBytes(&stored, &a, sizeof a));
        } else {
            // Only the key fields the lookup compares are zero-filled.
            if (c.fn == DBSelectAccount || c.fn == DBSelectAccountHolder) zeroAfterTerminator(want.Account_Holder);
            if (c.fn == DBSelectAccount) zeroAfterTerminator(want.Account_Name);
            if (c.fn == DBSelectAccountNumber) zeroAfterTerminator(want.Account_Number);
            EXPECT_TRUE(sameBytes(&a, &want, sizeof a));
        }
    }

    // A holder with several accounts gives one of them.
    ACCOUNT h = junkAccount("Bob", "", "");
    EXPECT_EQ(DBSelectAccountHolder(&h), 0);
    EXPECT_STREQ(h.Account_Holder, "Bob");
    EXPECT_TRUE(h.Record_Number == 2 || h.Record_Number == 3);
}

TEST_F(Accounts, LookupsZeroFillTheEntriesTheyProbeOnlyInMemory) {
    // An index whose entries carry junk after their terminators (a writer
    // that did not zero-fill) is still searched by text.
    insert("Ann", "Cheque", "100");
    auto bytes = fileBytes(bookPath("Accounts.idx"));
    bytes[8 + 10] = 'q';   // inside Holder, after "Ann"
    bytes[49 + 20] = 'q';  // inside Name
    writeFileBytes(bookPath("Accounts.idx"), bytes);
    ACCOUNT a = junkAccount("Ann", "Cheque", "");
    EXPECT_EQ(DBSelectAccount(&a), 0);
    EXPECT_EQ(a.Record_Number, 1);
    EXPECT_EQ(fileBytes(bookPath("Accounts.idx")), bytes);
}

TEST_F(Accounts, LookupsOnAMissingIndexCreateItEmpty) {
    for (auto fn : {DBSelectAccount, DBSelectAccountHolder, DBSelectAccountFromNumber}) {
        ACCOUNT a = junkAccount("A", "a", "1");
        a.Record_Number = 1;
        EXPECT_EQ(fn(&a), 100);
        EXPECT_EQ(fileSize("KORVEL/Accounts.idx"), 0);
    }
    ACCOUNT a = junkAccount("A", "a", "1");
    EXPECT_EQ(DBSelectAccountNumber(&a), 100);
    EXPECT_EQ(fileSize("KORVEL/AccountNum.idx"), 0);
}

TEST_F(Accounts, LookupsReportAFailedOpenAndAMissingConnection) {
    // Failed opens of index files: the calls must open them, not answer from the cache.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    insert("A", "a", "1");
    struct Case {
        long (*fn)(ACCOUNT *);
        const char *file;
    };
    const Case cases[] = {
        {DBSelectAccount, "Accounts.idx"},         {DBSelectAccountHolder, "Accounts.idx"},
        {DBSelectAccountFromNumber, "Accounts.idx"}, {DBSelectAccountRecNum, "Accounts.idx"},
        {DBUpdateAccount, "Accounts.idx"},         {DBSelectAccountNumber, "AccountNum.idx"},
    };
    for (const Case &c : cases) {
        ACCOUNT a = junkAccount("A", "a", "1");
        a.Record_Number = 1;
        ACCOUNT before = a;
        plat::test::failCall(plat::test::Op::Open, c.file, 32);
        EXPECT_EQ(c.fn(&a), 32);
        EXPECT_TRUE(sameBytes(&a, &before, sizeof a));
        plat::test::clearFaults();
    }
    DBDisconnect();
    for (const Case &c : cases) {
        ACCOUNT a = junkAccount("A", "a", "1");
        a.Record_Number = 1;
        EXPECT_EQ(c.fn(&a), 6);
    }
}

TEST_F(Accounts, LookupByRecordNumber) {
    insert("A", "a");
    insert("B", "b");
    ACCOUNT a{};
    a.Record_Number = 2;
    EXPECT_EQ(DBSelectAccountFromNumber(&a), 0);
    EXPECT_EQ(holderName(a), "B/b");
    a.Record_Number = 3;
    setText(a.Comments, 100, "mine");
    EXPECT_EQ(DBSelectAccountFromNumber(&a), 100);
    EXPECT_STREQ(a.Comments, "mine");
}

TEST_F(Accounts, RecordNumberOfAHolderAndName) {
    insert("A", "a");
    insert("B", "b");
    ACCOUNT a = junkAccount("B", "b", "");
    a.Record_Number = 0;
    ACCOUNT want = a;
    want.Record_Number = 2;
    EXPECT_EQ(DBSelectAccountRecNum(&a), 0);
    EXPECT_TRUE(sameBytes(&a, &want, sizeof a));  // no zero-filling, no other field

    ACCOUNT m = junkAccount("B", "c", "");
    m.Record_Number = 9;
    ACCOUNT before = m;
    EXPECT_EQ(DBSelectAccountRecNum(&m), 100);
    EXPECT_TRUE(sameBytes(&m, &before, sizeof m));
}

// ---- update --------------------------------------------------------------------------

TEST_F(Accounts, UpdateOfOtherFieldsLeavesTheIndexesAlone) {
    insert("A", "a", "1");
    ACCOUNT b = insert("B", "b", "2");
    auto names = fileBytes(bookPath("Accounts.idx"));
    auto numbers = fileBytes(bookPath("AccountNum.idx"));
    setText(b.Comments, 100, "changed");
    b.Account_Balance = -3;
    b.Account_Holder[20] = 'j';  // after the terminator: not a change of key
    EXPECT_EQ(DBUpdateAccount(&b), 0);
    ACCOUNT stored = recordAt<ACCOUNT>(392);
    EXPECT_TRUE(sameBytes(&stored, &b, sizeof b));
    EXPECT_EQ(fileBytes(bookPath("Accounts.idx")), names);
    EXPECT_EQ(fileBytes(bookPath("AccountNum.idx")), numbers);
}

TEST_F(Accounts, UpdateMovesChangedKeysWithTheirPositionAndNumber) {
    insert("A", "a", "1");
    ACCOUNT b = insert("B", "b", "2");
    insert("C", "c", "3");
    setText(b.Account_Name, 41, "z");
    setText(b.Account_Holder, 41, "C");
    setText(b.Account_Number, 41, "9");
    EXPECT_EQ(DBUpdateAccount(&b), 0);
    auto v = holderIndex();
    EXPECT_EQ(names(v), (std::vector<std::string>{"A/a", "C/c", "C/z"}));
    EXPECT_EQ(v[2].ulAccts, 392u);
    EXPECT_EQ(v[2].ulRecNo, 2u);
    auto n = numberIndex();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_STREQ(n[2].Account_Number, "9");
    EXPECT_EQ(n[2].ulAccts, 392u);
    EXPECT_EQ(n[2].ulRecNo, 2u);
    expectIndexesConsistent();

    // The new entries are zero-filled although the caller's fields are not.
    ACCOUNT_IDX want{};
    want.ulAccts = 392;
    want.ulRecNo = 2;
    std::strcpy(want.Holder, "C");
    std::strcpy(want.Name, "z");
    EXPECT_TRUE(sameBytes(&v[2], &want, sizeof want));
}

TEST_F(Accounts, UpdateAmongEqualKeysMovesTheAccountsOwnEntries) {
    // Three accounts of a holder share name and number; renaming the first,
    // second or third of them must leave every entry pointing at a record
    // with its key. Each holder has a number of its own.
    for (int target = 0; target < 3; ++target) {
        SCOPED_TRACE(target);
        std::string holder = "H";
        holder += std::to_string(target);
        std::string number = std::to_string(target) + "0";
        std::vector<ACCOUNT> accts;
        for (int i = 0; i < 3; ++i) accts.push_back(insert(holder.c_str(), "same", number.c_str()));
        ACCOUNT a = accts[target];
        setText(a.Account_Name, 41, "zmoved");
        setText(a.Account_Number, 41, (number + "9").c_str());
        EXPECT_EQ(DBUpdateAccount(&a), 0);
        expectIndexesConsistent();
        auto v = holderIndex();
        auto it = std::find_if(v.begin(), v.end(), [&](const ACCOUNT_IDX &e) { return holderName(e) == holder + "/zmoved"; });
        ASSERT_NE(it, v.end());
        EXPECT_EQ(it->ulRecNo, a.Record_Number);
        EXPECT_EQ(std::count_if(v.begin(), v.end(), [&](const ACCOUNT_IDX &e) { return e.ulRecNo == a.Record_Number; }), 1);
        auto n = numberIndex();
        EXPECT_EQ(std::count_if(n.begin(), n.end(), [&](const ACCOUNTNUMBER_IDX &e) { return e.ulRecNo == a.Record_Number; }), 1);
    }
    EXPECT_EQ(holderIndex().size(), 9u);
    EXPECT_EQ(numberIndex().size(), 9u);
}

TEST_F(Accounts, UpdateOfAnUnknownAccountWritesNothing) {
    insert("A", "a", "1");
    auto data = fileBytes("KORVEL/ZemDB.dat");
    ACCOUNT a = junkAccount("X", "x", "x");
    a.Record_Number = 5;
    EXPECT_EQ(DBUpdateAccount(&a), 100);
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), data);
    EXPECT_EQ(holderIndex().size(), 1u);
}

// ---- cursors -------------------------------------------------------------------------

class AccountCursors : public Accounts {
protected:
    void SetUp() override {
        Accounts::SetUp();
        insert("B", "z");
        insert("A", "y");
        insert("", "e");
        insert("A", "x");
    }
    // Fetches until the end, with the given fetch function.
    static std::vector<std::string> drain(long (*fetch)(ACCOUNT *) = DBFetchAllAccountsCursor) {
        std::vector<std::string> out;
        ACCOUNT a;
        while (fetch(&a) == 0) out.push_back(holderName(a));
        return out;
    }
    static std::vector<std::string> byHolder(const char *holder) {
        ACCOUNT a = junkAccount(holder, "junk", "");
        EXPECT_EQ(DBOpenAccountNameByHolderCursor(&a), 0);
        auto rows = drain(DBFetchAccountNameByHolderCursor);
        DBCloseAccountNameByHolderCursor();
        return rows;
    }
};

using Rows = std::vector<std::string>;

TEST_F(AccountCursors, RowsOfEachKind) {
    EXPECT_EQ(DBOpenAllAccountCursor(), 0);
    EXPECT_EQ(drain(), (Rows{"/e", "A/x", "A/y", "B/z"}));
    EXPECT_EQ(DBCloseAllAccountCursor(), 0);

    EXPECT_EQ(DBOpenAccountHolderCursor(), 0);
    EXPECT_EQ(drain(DBFetchAccountHolderCursor), (Rows{"A/x", "B/z"}));  // never the empty holder
    EXPECT_EQ(DBCloseAccountHolderCursor(), 0);

    EXPECT_EQ(byHolder("A"), (Rows{"A/x", "A/y"}));
    EXPECT_EQ(byHolder("B"), (Rows{"B/z"}));
    EXPECT_EQ(byHolder(""), (Rows{"/e"}));
    for (const char *none : {"C", "AA", "a", "0"}) EXPECT_EQ(byHolder(none), Rows{}) << none;
}

TEST_F(AccountCursors, NameByHolderClearsTheCallersName) {
    ACCOUNT a = junkAccount("A", "junk", "");
    ACCOUNT want = a;
    zeroAfterTerminator(want.Account_Holder);
    std::memset(want.Account_Name, 0, 41);
    EXPECT_EQ(DBOpenAccountNameByHolderCursor(&a), 0);
    EXPECT_TRUE(sameBytes(&a, &want, sizeof a));
}

TEST_F(AccountCursors, NameByHolderReturnsEveryEmptyNamedAccount) {
    // Equal keys (holder, empty name) may stop the search inside their run.
    insert("A", "");
    insert("A", "");
    insert("A", "");
    EXPECT_EQ(byHolder("A"), (Rows{"A/", "A/", "A/", "A/x", "A/y"}));
}

TEST_F(AccountCursors, SharedStateAndTheEnds) {
    ACCOUNT a;
    EXPECT_EQ(DBFetchAllAccountsCursor(&a), 100);  // nothing opened yet
    ASSERT_EQ(DBOpenAllAccountCursor(), 0);
    ASSERT_EQ(DBFetchAllAccountsCursor(&a), 0);
    // Every fetch continues the cursor opened last.
    ASSERT_EQ(DBFetchAccountHolderCursor(&a), 0);
    EXPECT_EQ(holderName(a), "A/x");
    ASSERT_EQ(DBFetchAccountNameByHolderCursor(&a), 0);
    ASSERT_EQ(DBFetchAllAccountsCursor(&a), 0);
    EXPECT_EQ(holderName(a), "B/z");
    ACCOUNT mine = junkAccount("keep", "me", "");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DBFetchAllAccountsCursor(&mine), 100);
    EXPECT_EQ(holderName(mine), "keep/me");

    // Any close closes it; a fetch after the close has no row.
    ASSERT_EQ(DBOpenAccountHolderCursor(), 0);
    EXPECT_EQ(DBCloseAllAccountCursor(), 0);
    EXPECT_EQ(DBFetchAccountHolderCursor(&mine), 100);
    EXPECT_EQ(holderName(mine), "keep/me");
    // A new open starts from its own first row.
    ASSERT_EQ(DBOpenAllAccountCursor(), 0);
    EXPECT_EQ(drain().size(), 4u);
    DBCloseAllAccountCursor();
}

TEST_F(AccountCursors, LookupsAndUpdatesLeaveAnOpenCursorAlone) {
    ASSERT_EQ(DBOpenAllAccountCursor(), 0);
    ACCOUNT a;
    ASSERT_EQ(DBFetchAllAccountsCursor(&a), 0);
    ACCOUNT k = junkAccount("B", "z", "");
    EXPECT_EQ(DBSelectAccount(&k), 0);
    EXPECT_EQ(DBSelectAccountHolder(&k), 0);
    EXPECT_EQ(DBSelectAccountNumber(&k), 0);
    EXPECT_EQ(DBSelectAccountFromNumber(&k), 0);
    setText(k.Account_Name, 41, "w");
    EXPECT_EQ(DBUpdateAccount(&k), 0);
    insert("Z", "z");
    // The rest of the snapshot taken at open, nothing of the changes.
    EXPECT_EQ(drain(), (Rows{"A/x", "A/y", "B/z"}));
    DBCloseAllAccountCursor();
}

TEST_F(AccountCursors, FailedOpenKeepsTheCursorThatWasOpen) {
    // Failed opens of index files: the calls must open them, not answer from the cache.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    ASSERT_EQ(DBOpenAccountHolderCursor(), 0);
    plat::test::failCall(plat::test::Op::Open, "Accounts.idx", 32, 3);
    ACCOUNT k = junkAccount("A", "", "");
    EXPECT_EQ(DBOpenAllAccountCursor(), 32);
    EXPECT_EQ(DBOpenAccountHolderCursor(), 32);
    EXPECT_EQ(DBOpenAccountNameByHolderCursor(&k), 32);
    // A row that cannot be read fails the open as well, the first or a later one.
    for (int skip : {0, 2}) {
        plat::test::failCall(plat::test::Op::Read, "ZemDB.dat", 30, 1, skip);
        EXPECT_EQ(DBOpenAllAccountCursor(), 30);
        plat::test::clearFaults();
    }
    EXPECT_EQ(drain(), (Rows{"A/x", "B/z"}));
    DBCloseAllAccountCursor();
}

TEST_F(AccountCursors, AnOpenThatCannotReadARowReportsIt) {
    // Failed reads of the data file: the calls must read it, not answer from the cache.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    // A failed read of any row shows, the last as well as an earlier one.
    plat::test::failCall(plat::test::Op::Read, "ZemDB.dat", 30, 1, 3);
    EXPECT_EQ(DBOpenAllAccountCursor(), 30);
    plat::test::failCall(plat::test::Op::Read, "ZemDB.dat", 30, 1, 0);
    EXPECT_EQ(DBOpenAllAccountCursor(), 30);
    EXPECT_EQ(DBOpenAllAccountCursor(), 0);
    EXPECT_EQ(drain().size(), 4u);
    DBCloseAllAccountCursor();
}

TEST_F(Accounts, CursorsWithNoAccounts) {
    ACCOUNT k = junkAccount("A", "", "");
    for (auto open : {DBOpenAllAccountCursor, DBOpenAccountHolderCursor}) {
        EXPECT_EQ(open(), 0);
        ACCOUNT a;
        EXPECT_EQ(DBFetchAllAccountsCursor(&a), 100);
        DBCloseAllAccountCursor();
    }
    EXPECT_EQ(DBOpenAccountNameByHolderCursor(&k), 0);
    EXPECT_EQ(DBFetchAllAccountsCursor(&k), 100);
    EXPECT_EQ(fileSize("KORVEL/Accounts.idx"), 0);
    DBDisconnect();
    EXPECT_EQ(DBOpenAllAccountCursor(), 6);
}

// ---- account types -------------------------------------------------------------------

namespace {
const char *const kTypes[] = {"CHECKING", "SAVINGS",    "CREDIT CARD", "CASH",         "MONEY MARKET", "LIABILITY",
                              "ASSET",    "INVESTMENT", "SHARES",      "RETAIL STORE", "GAS STATION",  "CAR"};

ACCOUNT_TYPES junkType(ULONG number) {
    ACCOUNT_TYPES t;
    std::memset(&t, 'j', sizeof t);
    t.Description[40] = 0;
    t.Record_Number = number;
    return t;
}
}  // namespace

// No files: the account types are a fixed list. The fixture gives each test
// the cursor's load-time state.
class AccountTypes : public EngineTest {};

TEST_F(AccountTypes, CursorCountsOnPastTheEnd) {
    ASSERT_EQ(DBOpenAccount_TypesCursor(), 0);
    for (ULONG i = 1; i <= 12; ++i) {
        ACCOUNT_TYPES t = junkType(99);
        ASSERT_EQ(DBFetchAccount_TypesCursor(&t), 0);
        EXPECT_EQ(t.Record_Number, i);
        EXPECT_STREQ(t.Description, kTypes[i - 1]);
        EXPECT_EQ(t.Description[std::strlen(kTypes[i - 1]) + 1], 'j');  // later bytes as they were
        EXPECT_EQ(t.Selected, 0x6a6a);
    }
    for (ULONG i = 13; i <= 15; ++i) {
        ACCOUNT_TYPES t = junkType(99);
        ACCOUNT_TYPES before = t;
        EXPECT_EQ(DBFetchAccount_TypesCursor(&t), 100);
        EXPECT_EQ(t.Record_Number, i);
        EXPECT_TRUE(sameBytes(t.Description, before.Description, 41));
    }
    ASSERT_EQ(DBCloseAccount_TypesCursor(), 0);
    ACCOUNT_TYPES t = junkType(99);
    EXPECT_EQ(DBFetchAccount_TypesCursor(&t), 100);
    EXPECT_EQ(t.Record_Number, 0u);
    EXPECT_EQ(DBFetchAccount_TypesCursor(&t), 0);
    EXPECT_EQ(t.Record_Number, 1u);
    EXPECT_STREQ(t.Description, "CHECKING");
}

TEST_F(AccountTypes, FetchWithoutOpenStartsAtOne) {
    ACCOUNT_TYPES t = junkType(0);
    EXPECT_EQ(DBFetchAccount_TypesCursor(&t), 0);
    EXPECT_EQ(t.Record_Number, 1u);
}

TEST_F(AccountTypes, NamesAndNumbers) {
    for (ULONG bad : {0u, 13u, 0x10001u}) {
        ACCOUNT_TYPES t = junkType(bad);
        EXPECT_EQ(DBSelectAccount_Type(&t), 100);
        EXPECT_EQ(t.Description[0], 'j');
    }
    ACCOUNT_TYPES t = junkType(12);
    EXPECT_EQ(DBSelectAccount_Type(&t), 0);
    EXPECT_STREQ(t.Description, "CAR");

    struct Case {
        const char *text;
        long rc;
        ULONG number;
    };
    for (const Case &c : {Case{"GAS STATION", 0, 11}, Case{"CHECKING", 0, 1}, Case{"CAR", 0, 12},
                          Case{"gas station", 100, 0}, Case{"GAS STATION ", 100, 0}, Case{"", 100, 0}}) {
        ACCOUNT_TYPES d = junkType(77);
        std::strcpy(d.Description, c.text);
        EXPECT_EQ(DBSelectAccount_TypeByDescrip(&d), c.rc) << c.text;
        EXPECT_EQ(d.Record_Number, c.number) << c.text;
    }

    ULONG count = 0;
    EXPECT_EQ(DBNumAccount_Type(&count), 0);
    EXPECT_EQ(count, 12u);
}
