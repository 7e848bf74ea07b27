// Transaction insertion with running balances and account balances, the
// transfer link, and deletion.
#include <functional>
#include <iomanip>
#include <string>
#include <vector>

#include "test_transactions_fixture.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

class Insertion : public TxTest {
protected:
    char err[256] = "untouched";
};

class Deletion : public TxTest {
protected:
    char err[256] = "";
    // Deletes by record number with every other field of the caller's record
    // set to garbage; the result, and the record as the call left it.
    static long remove(ULONG number, ACC_INFO *out = nullptr) {
        ACC_INFO q = tx(77, "garbage", 1e9, "caller's");
        q.Record_Number = number;
        long rc = DBDeleteAccountInfo(&q);
        if (out) *out = q;
        return rc;
    }
    // Every file of the database, to show that nothing changed.
    static std::vector<std::vector<uint8_t>> snapshot() {
        std::vector<std::vector<uint8_t>> out;
        for (const char *f : {"KORVEL/ZemDB.dat", "KORVEL/AccInfo.idx", "KORVEL/AInfRefD.idx", "KORVEL/AcctInfo.del",
                              "KORVEL/Accounts.idx"})
            out.push_back(fileBytes(dbFile(std::string(f).substr(7))));
        out.push_back({static_cast<uint8_t>(fileExists("KORVEL/AcctInfo.del"))});
        return out;
    }
};

}  // namespace

// ---- insertion --------------------------------------------------------------

TEST_F(Insertion, FirstTransactionOfANewDatabase) {
    USHORT a = account("Ann", "Cash");
    ACC_INFO t = tx(a, "3/5/96", 12.5, "Shop");
    t.Balance = 99.0;
    t.Trans_Num = 4;
    ASSERT_EQ(DBInsertAccountInfo(&t, 1, err), 0);
    EXPECT_STREQ(err, "untouched");
    // The caller's record: the new number, Balance 0, the normalised date.
    EXPECT_EQ(t.Record_Number, 1u);
    EXPECT_EQ(t.Balance, 0.0);
    EXPECT_STREQ(t.Acc_Date, "03-05-1996");
    EXPECT_EQ(t.Trans_Num, 4);

    // Account counter cell at 0, account at 4, transaction counter cell at
    // 392, the transaction at 396.
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 396 + 300);
    auto byNumber = numberIndex();
    ASSERT_EQ(byNumber.size(), 1u);
    EXPECT_EQ(byNumber[0].ulAccts, 396u);
    EXPECT_EQ(byNumber[0].ulRecNum, 1u);
    auto byDate = dateIndex();
    ASSERT_EQ(byDate.size(), 1u);
    EXPECT_EQ(byDate[0].ulAccts, 396u);
    EXPECT_EQ(byDate[0].ulAccRef, a);
    EXPECT_EQ(byDate[0].ulDate, 729104u);  // 5 March 1996
    EXPECT_EQ(byDate[0].ulTrans, 0u);

    ACC_INFO s = recordAt<ACC_INFO>(396);
    EXPECT_EQ(s.Balance, 12.5);
    EXPECT_EQ(s.Trans_Num, 4);  // no predecessor: the caller's number stays
    EXPECT_STREQ(s.Payee, "Shop");
    EXPECT_STREQ(s.Acc_Date, "03-05-1996");
    EXPECT_EQ(balanceOf(a), 12.5);
    EXPECT_EQ(plat::test::beepCount(), 0u);
    checkConsistent();
}

TEST_F(Insertion, RunningBalancesFollowTheDateOrderWhateverTheInsertionOrder) {
    USHORT a = account("Ann", "Cash");
    ULONG t1 = add(a, "03-01-1996", 100.0);
    ULONG t2 = add(a, "03-02-1996", 20.0);
    ULONG t3 = add(a, "03-03-1996", 3.0);
    EXPECT_EQ(balances(a), (std::vector<double>{100.0, 120.0, 123.0}));
    EXPECT_EQ(stored(t2).Trans_Num, 0);
    EXPECT_EQ(stored(t3).Trans_Num, 0);
    checkConsistent();

    // A fourth on the second's day goes after it, numbered one more.
    ULONG t4 = add(a, "03-02-1996", 0.5);
    EXPECT_EQ(order(a), (std::vector<ULONG>{t1, t2, t4, t3}));
    EXPECT_EQ(stored(t4).Trans_Num, 1);
    EXPECT_EQ(dateIndex()[2].ulTrans, 1u);
    EXPECT_EQ(stored(t4).Balance, 120.5);
    EXPECT_EQ(stored(t3).Balance, 123.5);
    EXPECT_EQ(stored(t1).Balance, 100.0);  // earlier ones keep theirs
    checkConsistent();

    // A back-dated negative one: its own amount, every other one lowered.
    ULONG t5 = add(a, "02-29-1996", -40.0);
    EXPECT_EQ(order(a), (std::vector<ULONG>{t5, t1, t2, t4, t3}));
    EXPECT_EQ(balances(a), (std::vector<double>{-40.0, 60.0, 80.0, 80.5, 83.5}));
    EXPECT_EQ(balanceOf(a), 83.5);
    checkConsistent();
}

TEST_F(Insertion, TransactionsOfOneDayAreNumberedAndListedInInsertionOrder) {
    USHORT a = account("Ann", "Cash");
    ULONG x = add(a, "03-01-1996", 1.0);
    ULONG y = add(a, "02-29-1996", 2.0);
    ULONG z = add(a, "03-01-1996", 4.0);
    ULONG w = add(a, "03-01-1996", 8.0);
    std::vector<ULONG> trans;
    for (const ACCINFOREFDT_IDX &e : dateIndex()) trans.push_back(e.ulTrans);
    EXPECT_EQ(trans, (std::vector<ULONG>{0, 0, 1, 2}));

    // The cursor hands out 02-29 first, then 03-01 in insertion order; the
    // count equals the fetches.
    ACC_INFO q{};
    q.Account_Ref = a;
    ASSERT_EQ(DBSelectAccount_InfoCount(&q), 0);
    EXPECT_EQ(q.Record_Number, 4u);
    q.Account_Ref = a;
    ASSERT_EQ(DBOpenAccount_InfoCursor(&q), 0);
    std::vector<ULONG> fetched;
    std::vector<double> running;
    ACC_INFO r{};
    while (DBFetchAccount_InfoCursor(&r) == 0) {
        fetched.push_back(r.Record_Number);
        running.push_back(r.Balance);
    }
    DBCloseAccount_InfoCursor();
    EXPECT_EQ(fetched, (std::vector<ULONG>{y, x, z, w}));
    EXPECT_EQ(running, (std::vector<double>{2.0, 3.0, 7.0, 15.0}));
    checkConsistent();
}

TEST_F(Insertion, AccountsOrderTheIndexAndAMissingAccountOnlyBeeps) {
    USHORT a = account("Ann", "Cash");
    USHORT b = account("Ann", "Savings");
    USHORT c = account("Bob", "Cash");
    add(a, "03-01-1996", 1.0);
    add(c, "01-01-1990", 2.0);
    ULONG mid = add(b, "12-31-1999", 4.0);  // first of an account between two others
    EXPECT_EQ(dateIndex()[1].ulAccRef, b);
    EXPECT_EQ(stored(mid).Balance, 4.0);
    EXPECT_EQ(plat::test::beepCount(), 0u);

    // Accounts 16 and 15 do not exist: stored and indexed all the same, in
    // account order (15 before 16), one beep each, no account changed.
    auto dataBefore = fileBytes("KORVEL/ZemDB.dat");
    std::vector<uint8_t> accountsBefore(dataBefore.begin() + 4, dataBefore.begin() + 4 + 3 * 388);
    ULONG sixteen = add(16, "03-01-1996", 8.0);
    EXPECT_EQ(plat::test::beepCount(), 1u);
    EXPECT_EQ(plat::test::lastBeep().frequency, 1200u);
    EXPECT_EQ(plat::test::lastBeep().durationMs, 100u);
    ULONG fifteen = add(15, "03-01-1996", 16.0);
    EXPECT_EQ(plat::test::beepCount(), 2u);
    auto data = fileBytes("KORVEL/ZemDB.dat");
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 4, data.begin() + 4 + 3 * 388), accountsBefore);
    auto byDate = dateIndex();
    ASSERT_EQ(byDate.size(), 5u);
    EXPECT_EQ(byDate[3].ulAccRef, 15u);
    EXPECT_EQ(byDate[4].ulAccRef, 16u);
    EXPECT_EQ(stored(fifteen).Balance, 16.0);
    EXPECT_EQ(stored(sixteen).Balance, 8.0);
    checkConsistent({TULVA_FIND_NO_ACCOUNT});
}

TEST_F(Insertion, OnlyUpdateOneTakesANewNumberAndNumbersAreIndexedInOrder) {
    USHORT a = account("Ann", "Cash");
    const struct {
        BOOL update;
        ULONG given;
        ULONG want;
    } cases[] = {{0, 50, 50}, {2, 7, 7}, {0, 30, 30}, {1, 999, 1}, {1, 0, 2}, {0, 3, 3}};
    long long size = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        ACC_INFO t = tx(a, "03-01-1996", 1.0);
        t.Record_Number = c.given;
        ASSERT_EQ(DBInsertAccountInfo(&t, c.update, err), 0);
        EXPECT_EQ(t.Record_Number, c.want);
        EXPECT_EQ(fileSize("KORVEL/AccInfo.idx"), size += 8);
    }
    std::vector<ULONG> numbers;
    for (const ACCINFO_IDX &e : numberIndex()) numbers.push_back(e.ulRecNum);
    EXPECT_EQ(numbers, (std::vector<ULONG>{1, 2, 3, 7, 30, 50}));
    // The caller's numbers run ahead of the counter.
    checkConsistent({TULVA_FIND_COUNTER_LOW});
}

TEST_F(Insertion, ACounterThatCannotBeOpenedStoresNothing) {
    USHORT a = account("Ann", "Cash");
    long long size = fileSize("KORVEL/ZemDB.dat");
    plat::test::failCall(plat::test::Op::Open, "AccInNum.idx", 5);
    ACC_INFO t = tx(a, "03-01-1996", 1.0);
    t.Record_Number = 42;
    EXPECT_EQ(DBInsertAccountInfo(&t, 1, err), 5);
    EXPECT_EQ(t.Record_Number, 42u);
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), size);
    EXPECT_FALSE(fileExists("KORVEL/AccInfo.idx"));
    EXPECT_FALSE(fileExists("KORVEL/AInfRefD.idx"));
    EXPECT_EQ(balanceOf(a), 0.0);
}

TEST_F(Insertion, IndexFilesThatCannotBeOpened) {
    USHORT a = account("Ann", "Cash");
    add(a, "03-01-1996", 1.0);

    // Any index that cannot be opened: its open's code, and nothing of the
    // entry stored (no number used up, no balance moved), without a beep.
    auto book = bookFiles();
    for (const char *index : {"AInfRefD.idx", "AccInfo.idx", "Accounts.idx"}) {
        plat::test::failCall(plat::test::Op::Open, index, 32);
        ACC_INFO t = tx(a, "03-02-1996", 2.0);
        EXPECT_EQ(DBInsertAccountInfo(&t, 1, err), 32) << index;
        EXPECT_EQ(bookFiles(), book) << index;
    }
    EXPECT_EQ(plat::test::beepCount(), 0u);
    EXPECT_EQ(add(a, "03-02-1996", 2.0), 2u);
    EXPECT_EQ(balances(a), (std::vector<double>{1.0, 3.0}));
    EXPECT_EQ(balanceOf(a), 3.0);
}

TEST_F(Insertion, AFailedWriteIsReportedAndStoresNothing) {
    USHORT a = account("Ann", "Cash");
    add(a, "03-01-1996", 1.0);
    auto book = bookFiles();
    for (const char *file : {"ZemDB.dat", "AInfRefD.idx", "AccInfo.idx"}) {
        plat::test::failCall(plat::test::Op::Write, file, 29);
        ACC_INFO t = tx(a, "03-02-1996", 2.0);
        EXPECT_EQ(DBInsertAccountInfo(&t, 1, err), 29) << file;
        EXPECT_EQ(bookFiles(), book) << file;
        plat::test::clearFaults();
    }
    add(a, "03-02-1996", 2.0);
    EXPECT_EQ(balances(a), (std::vector<double>{1.0, 3.0}));
    checkConsistent();
}

TEST_F(Insertion, AccountBalanceOfAnEmptyAccountIndexBeepsAndWritesNothing) {
    USHORT a = account("Ann", "Cash");
    writeFileBytes(dbFile("Accounts.idx"), {});
    auto before = fileBytes("KORVEL/ZemDB.dat");
    ACC_INFO t = tx(a, "", 5.0);
    EXPECT_EQ(DBUpdateAccountBalance(&t, 5.0), 0);
    EXPECT_EQ(plat::test::beepCount(), 1u);
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), before);
}

TEST_F(Insertion, AccountBalanceChangesOnlyTheAccountNamedByAccountRef) {
    USHORT a = account("Ann", "Cash");
    USHORT b = account("Bob", "Cash");
    ACC_INFO t = tx(b, "", 0.0);
    t.Record_Number = a;  // not read
    EXPECT_EQ(DBUpdateAccountBalance(&t, -2.25), 0);
    EXPECT_EQ(balanceOf(a), 0.0);
    EXPECT_EQ(balanceOf(b), -2.25);
    ACCOUNT rec = storedAccount(b);
    EXPECT_STREQ(rec.Account_Holder, "Bob");
}

TEST_F(Insertion, CrossLinkWritesOnlyTheTwoLinkFields) {
    // Failed opens of index files: the calls must open them, not answer from the cache.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    USHORT a = account("Ann", "Cash");
    ULONG n = add(a, "03-01-1996", 1.0, "Shop");
    ACC_INFO before = stored(n);
    ACC_INFO link = tx(9, "01-01-2000", 5.0, "other");
    link.Record_Number = n;
    link.CrossAcc = 3;
    link.CrossNum = 17;
    EXPECT_EQ(DBUpdateAccountInfoCross(&link), 0);
    ACC_INFO after = stored(n);
    EXPECT_EQ(after.CrossAcc, 3);
    EXPECT_EQ(after.CrossNum, 17u);
    after.CrossAcc = before.CrossAcc;
    after.CrossNum = before.CrossNum;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);

    auto data = fileBytes("KORVEL/ZemDB.dat");
    link.Record_Number = 99;
    EXPECT_EQ(DBUpdateAccountInfoCross(&link), 0);
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), data);
    plat::test::failCall(plat::test::Op::Open, "AccInfo.idx", 32);
    EXPECT_EQ(DBUpdateAccountInfoCross(&link), 32);
}

// ---- deletion ---------------------------------------------------------------

TEST_F(Deletion, TheOnlyTransactionLeavesEmptyIndexFilesAndItsPositionFree) {
    USHORT a = account("Ann", "Cash");
    ULONG n = add(a, "03-01-1996", 12.5, "Shop");
    ULONG pos = static_cast<ULONG>(positionOf(n));
    ACC_INFO was = stored(n);
    ACC_INFO out{};
    ASSERT_EQ(remove(n, &out), 0);
    EXPECT_EQ(std::memcmp(&out, &was, sizeof out), 0);  // the stored version
    EXPECT_EQ(fileSize("KORVEL/AccInfo.idx"), 0);
    EXPECT_EQ(fileSize("KORVEL/AInfRefD.idx"), 0);
    EXPECT_EQ(fileEntries<ULONG>("KORVEL/AcctInfo.del"), (std::vector<ULONG>{pos}));
    EXPECT_EQ(balanceOf(a), 0.0);
    checkConsistent();

    // The same number again: 100, nothing changes.
    auto before = snapshot();
    EXPECT_EQ(remove(n), 100);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Deletion, MiddleOfThreeOnOneDayLowersOnlyTheLaterOnes) {
    USHORT a = account("Ann", "Cash");
    USHORT b = account("Bob", "Cash");
    ULONG first = add(a, "03-01-1996", 1.0);
    ULONG mid = add(a, "03-01-1996", 2.0);
    ULONG last = add(a, "03-01-1996", 4.0);
    ULONG later = add(a, "03-05-1996", 8.0);
    ULONG other = add(b, "03-06-1996", 16.0);
    ASSERT_EQ(remove(mid), 0);
    EXPECT_EQ(order(a), (std::vector<ULONG>{first, last, later}));
    EXPECT_EQ(balances(a), (std::vector<double>{1.0, 5.0, 13.0}));
    EXPECT_EQ(stored(last).Trans_Num, 2);  // the day's numbers keep a gap
    EXPECT_EQ(dateIndex()[1].ulTrans, 2u);
    EXPECT_EQ(stored(other).Balance, 16.0);
    EXPECT_EQ(balanceOf(a), 13.0);
    EXPECT_EQ(balanceOf(b), 16.0);
    EXPECT_EQ(numberIndex().size(), 4u);
    checkConsistent();
}

TEST_F(Deletion, ANegativeAmountRaisesTheLaterBalances) {
    USHORT a = account("Ann", "Cash");
    add(a, "03-01-1996", 100.0);
    ULONG debit = add(a, "03-02-1996", -30.0);
    add(a, "03-03-1996", 5.0);
    ASSERT_EQ(remove(debit), 0);
    EXPECT_EQ(balances(a), (std::vector<double>{100.0, 105.0}));
    EXPECT_EQ(balanceOf(a), 105.0);
    checkConsistent();
}

// A large back-dated amount that comes and goes again, by deletion, by an
// amount of 0 or by a move past the others, must leave every later running
// balance exactly what inserting the rest in order stores: each the one
// before plus its amount. Taking the amount away again by subtraction left
// 15.099999904632568 where 15.1 stood, which the check then reported.
TEST_F(Deletion, ALargeBackDatedAmountTakenAwayLeavesTheChainExact) {
    const double big = 1234567890.91;
    const double first = 10.0;
    const double second = first + 5.1;  // what the insertion in order stores
    struct Case {
        const char *how;
        std::function<void(ULONG)> undo;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"deleted", [](ULONG n) { ASSERT_EQ(remove(n), 0); }, {first, second}},
        {"its amount set to 0",
         [](ULONG n) {
             ACC_INFO was = stored(n);
             ACC_INFO now = was;
             now.Amount = 0.0;
             ASSERT_EQ(DBUpdateAccountInfo(&was, &now, nullptr), 0);
         },
         {0.0, first, second}},
        {"moved after the others",
         [](ULONG n) {
             ACC_INFO was = stored(n);
             ACC_INFO now = was;
             setText(now.Acc_Date, "01-10-2024");
             ASSERT_EQ(DBUpdateAccountInfo(&was, &now, nullptr), 0);
         },
         {first, second, second + big}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        USHORT a = account("Ann", c.how);
        add(a, "01-02-2024", 10.0);
        add(a, "01-03-2024", 5.1);
        ASSERT_EQ(balances(a), (std::vector<double>{first, second}));
        ULONG n = add(a, "01-01-2024", big);
        c.undo(n);
        std::vector<double> got = balances(a);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], c.expected[i]) << "balance " << i << " is " << std::setprecision(17) << got[i];
        checkConsistent();
    }
    // The check finds nothing at all in the book these leave.
    std::vector<TULVA_FINDING> found;
    ASSERT_EQ(tulva_check(
                  [](const TULVA_FINDING *f, void *ctx) -> long {
                      static_cast<std::vector<TULVA_FINDING> *>(ctx)->push_back(*f);
                      return 0;
                  },
                  &found, nullptr),
              TULVA_OK);
    EXPECT_TRUE(found.empty()) << found.size() << " findings, the first " << tulva_finding_kind_name(found[0].lKind);
}

TEST_F(Deletion, ThePartnerOfATransferIsUntouched) {
    USHORT a = account("Ann", "Cash");
    USHORT b = account("Ann", "Savings");
    ACC_INFO t = tx(a, "03-01-1996", -50.0, "to savings");
    ACC_INFO p = tx(b, "03-01-1996", 50.0, "to savings");
    ASSERT_EQ(DBInsertAccountInfo(&t, 1, err), 0);
    ASSERT_EQ(DBInsertAccountInfo(&p, 1, err), 0);
    t.CrossAcc = b;
    t.CrossNum = p.Record_Number;
    p.CrossAcc = a;
    p.CrossNum = t.Record_Number;
    DBUpdateAccountInfoCross(&t);
    DBUpdateAccountInfoCross(&p);
    checkConsistent();
    ACC_INFO partner = stored(p.Record_Number);

    ASSERT_EQ(remove(t.Record_Number), 0);
    ACC_INFO after = stored(p.Record_Number);
    EXPECT_EQ(std::memcmp(&after, &partner, sizeof after), 0);
    EXPECT_EQ(after.CrossNum, t.Record_Number);
    EXPECT_EQ(balanceOf(b), 50.0);
    EXPECT_EQ(balanceOf(a), 0.0);
    checkConsistent();
}

TEST_F(Deletion, AnInsertionAfterADeletionReusesThePosition) {
    USHORT a = account("Ann", "Cash");
    add(a, "03-01-1996", 1.0);
    ULONG gone = add(a, "03-02-1996", 2.0);
    add(a, "03-03-1996", 4.0);
    long long pos = positionOf(gone);
    long long size = fileSize("KORVEL/ZemDB.dat");
    ASSERT_EQ(remove(gone), 0);
    ULONG fresh = add(a, "02-01-1996", 8.0);
    EXPECT_EQ(positionOf(fresh), pos);
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), size);
    EXPECT_FALSE(fileExists("KORVEL/AcctInfo.del"));
    EXPECT_EQ(balances(a), (std::vector<double>{8.0, 9.0, 13.0}));
    checkConsistent();
}

TEST_F(Deletion, AnUnopenableNumberIndexIsReportedAndDeletesNothing) {
    USHORT a = account("Ann", "Cash");
    ULONG n = add(a, "03-01-1996", 1.0);
    auto before = snapshot();
    plat::test::failCall(plat::test::Op::Open, "AccInfo.idx", 32);
    EXPECT_EQ(remove(n), 32);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(fileSize("KORVEL/AcctInfo.del"), 0);  // left empty by the insertion's pop
}

TEST_F(Deletion, AFreeListThatCannotBeOpenedIsReportedAndDeletesNothing) {
    // A failed open of a side file: the call must open it, not use a handle kept from before.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    USHORT a = account("Ann", "Cash");
    add(a, "03-01-1996", 1.0);
    ULONG n = add(a, "03-02-1996", 2.0);
    auto before = bookFiles();
    plat::test::failCall(plat::test::Op::Open, "AcctInfo.del", 32);
    EXPECT_EQ(remove(n), 32);
    EXPECT_EQ(bookFiles(), before);
    EXPECT_EQ(remove(n), 0);
    EXPECT_EQ(positionOf(n), -1);
    EXPECT_EQ(balances(a), (std::vector<double>{1.0}));
    checkConsistent();
}

TEST_F(Deletion, NotFoundInAnEmptyOrMissingIndexIs100) {
    USHORT a = account("Ann", "Cash");
    (void)a;
    EXPECT_EQ(remove(1), 100);
    writeFileBytes("KORVEL/AccInfo.idx", {});
    EXPECT_EQ(remove(1), 100);
    // The free list is opened first, so a missing one is left behind empty.
    EXPECT_EQ(fileSize("KORVEL/AcctInfo.del"), 0);
}

TEST_F(Deletion, TheInternalRemovalsReportWhatTheyMissed) {
    USHORT a = account("Ann", "Cash");
    ULONG n = add(a, "03-01-1996", 1.0);
    ACC_INFO s = stored(n);
    ULONG pos = static_cast<ULONG>(positionOf(n));
    auto before = snapshot();

    // The account and date have an entry, but not at this position.
    EXPECT_EQ(DBDeleteAccInfoRefDate(&s, pos + 1), -100);
    EXPECT_EQ(plat::test::beepCount(), 1u);
    EXPECT_EQ(plat::test::lastBeep().frequency, 1200u);
    // No entry for the account and date at all: non-zero, no beep.
    ACC_INFO elsewhere = s;
    std::strcpy(elsewhere.Acc_Date, "03-02-1996");
    long rc = DBDeleteAccInfoRefDate(&elsewhere, pos);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, -100);
    EXPECT_EQ(plat::test::beepCount(), 1u);
    // A missing number: the last comparison, the difference itself.
    ACC_INFO unknown = s;
    unknown.Record_Number = n + 5;
    EXPECT_EQ(DBDeleteAccInfoRecNum(&unknown), 5);
    EXPECT_EQ(snapshot(), before);

    // Each removes its own entry only.
    EXPECT_EQ(DBDeleteAccInfoRecNum(&s), 0);
    EXPECT_EQ(fileSize("KORVEL/AccInfo.idx"), 0);
    EXPECT_EQ(dateIndex().size(), 1u);
    EXPECT_EQ(DBDeleteAccInfoRefDate(&s, pos), 0);
    EXPECT_EQ(fileSize("KORVEL/AInfRefD.idx"), 0);
    EXPECT_EQ(balanceOf(a), 0.0);
}
