// Editing a stored transaction: text fields, amounts with their running and
// account balances, dates, and the partner of a transfer.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "test_transactions_fixture.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

// Each test starts from three empty accounts and edits a stored transaction through a pair of
// records: one as it stands in the files and a changed copy. The update works from the difference
// between the two, so the first must be read fresh from the files before each edit. What the call
// stored is then read back from the data and index files, not from the records passed in.
class Update : public TxTest {
protected:
    // Applies `change` to a copy of the stored transaction and updates with
    // it; Acc_Info1 as the call left it.
    static ACC_INFO edit(ULONG number, const std::function<void(ACC_INFO &)> &change, const char *image = "") {
        // Read anew on every call, so that several edits of one transaction in a test each start
        // from its present state.
        ACC_INFO before = stored(number);
        ACC_INFO after = before;
        change(after);
        // The call gets a writable buffer of its own here, not the caller's const text.
        std::string img = image;
        EXPECT_EQ(DBUpdateAccountInfo(&before, &after, img.data()), 0);
        // The call writes into this record too; tests compare it with the stored one to see that
        // both got the same values.
        return before;
    }

    // Makes `number` a transfer to the account holder/name by naming it.
    static ACC_INFO transferTo(ULONG number, const char *holder, const char *name) {
        // Only the two names are set. CrossAcc and CrossNum stay as they were, and the update must
        // work them out from the names.
        return edit(number, [&](ACC_INFO &t) {
            setText(t.CrossHolder, holder);
            setText(t.CrossName, name);
        });
    }

    void SetUp() override {
        // Must come first: it makes the connection that the account inserts below need.
        TxTest::SetUp();
        cash = account("Ann", "Cash");
        savings = account("Ann", "Savings");
        loan = account("Bob", "Loan");
    }

    // Record numbers, filled anew for each test because the framework builds a fresh fixture
    // object every time.
    USHORT cash = 0, savings = 0, loan = 0;
};

}  // namespace

TEST_F(Update, NothingDiffersTouchesNothing) {
    ULONG n = add(cash, "03-01-1996", 5.0, "Shop");
    ACC_INFO t1 = stored(n);
    ACC_INFO t2 = t1;
    // Fields that are never compared differ too.
    t2.Account_Ref = loan;
    t2.Balance = 77.0;
    t2.Trans_Num = 9;
    t2.CrossNum = 3;
    t2.ChkImg = 2;
    // Taken after stored() and right before the update. The equality below also needs fileBytes to
    // make no counted call, since it runs in between.
    std::size_t calls = plat::test::callCount();
    auto data = fileBytes("KORVEL/ZemDB.dat");
    char none[1] = "";
    EXPECT_EQ(DBUpdateAccountInfo(&t1, &t2, none), 0);
    EXPECT_EQ(plat::test::callCount(), calls);
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), data);
    // The caller's loan in Account_Ref was not taken over: the entry still belongs to cash.
    EXPECT_EQ(stored(n).Account_Ref, cash);
}

TEST_F(Update, APartnerNamedForATransactionWithoutOneIsCreatedWithTheNegatedAmount) {
    add(savings, "02-01-1996", 100.0);
    ULONG n = add(cash, "03-01-1996", -40.0, "to savings");
    ACC_INFO t1 = transferTo(n, "Ann", "Savings");

    ACC_INFO t = stored(n);
    // Fatal on failure, because the partner is looked up by this number below.
    ASSERT_GT(t.CrossNum, 0u);
    EXPECT_EQ(t.CrossAcc, savings);
    EXPECT_EQ(t1.CrossNum, t.CrossNum);
    EXPECT_STREQ(t.CrossHolder, "Ann");
    EXPECT_STREQ(t.CrossName, "Savings");
    ACC_INFO p = stored(t.CrossNum);
    EXPECT_EQ(p.Account_Ref, savings);
    EXPECT_EQ(p.Amount, 40.0);
    EXPECT_EQ(p.CrossRec, 1);
    EXPECT_EQ(p.CrossAcc, cash);
    EXPECT_EQ(p.CrossNum, n);
    EXPECT_STREQ(p.CrossHolder, "Ann");  // each side names the other
    EXPECT_STREQ(p.CrossName, "Cash");
    EXPECT_STREQ(p.Payee, "to savings");
    EXPECT_STREQ(p.Acc_Date, "03-01-1996");
    // The partner is dated after the 100.0 of 02-01, so its running balance is 100 + 40 = 140,
    // which is also the account's balance.
    EXPECT_EQ(p.Balance, 140.0);
    // The two transactions added above and the partner the update made.
    EXPECT_EQ(numberIndex().size(), 3u);  // nothing deleted
    EXPECT_EQ(balanceOf(savings), 140.0);
    EXPECT_EQ(balanceOf(cash), -40.0);
    checkConsistent();
}

TEST_F(Update, TextFieldsAndCategoryReachBothSidesAndNothingElse) {
    ULONG n = add(cash, "03-01-1996", -40.0, "old payee");
    transferTo(n, "Ann", "Savings");
    ULONG p = stored(n).CrossNum;
    // Copied after the transfer exists, so that the index entries of both sides are in the
    // comparison. Text and category are not part of an index entry, so neither file may change by
    // a byte.
    auto byNumber = fileBytes("KORVEL/AccInfo.idx");
    auto byDate = fileBytes("KORVEL/AInfRefD.idx");
    ACC_INFO t1 = edit(n, [](ACC_INFO &t) {
        setText(t.Payee, "new payee");
        setText(t.Memo, "rent");
        setText(t.Chk_Num, "1001");
        setText(t.Cleared, "*");
        t.Category = 12;
    });
    for (ULONG which : {n, p}) {
        SCOPED_TRACE(which);
        ACC_INFO s = stored(which);
        EXPECT_STREQ(s.Payee, "new payee");
        EXPECT_STREQ(s.Memo, "rent");
        EXPECT_STREQ(s.Chk_Num, "1001");
        EXPECT_STREQ(s.Cleared, "*");
        EXPECT_EQ(s.Category, 12u);
    }
    // The caller's first record is brought up to date along with the stored one.
    EXPECT_STREQ(t1.Memo, "rent");
    EXPECT_EQ(t1.Category, 12u);
    EXPECT_EQ(fileBytes("KORVEL/AccInfo.idx"), byNumber);
    EXPECT_EQ(fileBytes("KORVEL/AInfRefD.idx"), byDate);
    EXPECT_EQ(stored(n).Amount, -40.0);
    checkConsistent();

    // Only the memo, on a plain transaction: the other side is not invented.
    ULONG plain = add(loan, "03-02-1996", 1.0);
    edit(plain, [](ACC_INFO &t) { setText(t.Memo, "solo"); });
    EXPECT_STREQ(stored(plain).Memo, "solo");
    EXPECT_STREQ(stored(n).Memo, "rent");
}

TEST_F(Update, ATextEditWritesTheNewTextAndItsTerminatorOnly) {
    // Like strcpy: the bytes after the shorter text's terminator stay, in
    // the caller's record and in the stored one.
    ULONG n = add(cash, "03-01-1996", 5.0, "Grocery Store");
    // A plain strcpy and not setText, which would zero the whole field and so wipe the tail this
    // test looks for.
    ACC_INFO t1 = edit(n, [](ACC_INFO &t) { std::strcpy(t.Payee, "Shop"); });
    // "Shop" and its terminator cover the five bytes "Groce" of "Grocery Store", which leaves "ry
    // Store" behind. The sizeof takes in the final terminator, so 14 bytes are compared.
    static const char kPayee[] = "Shop\0ry Store";
    EXPECT_EQ(std::memcmp(t1.Payee, kPayee, sizeof kPayee), 0);
    EXPECT_EQ(std::memcmp(stored(n).Payee, kPayee, sizeof kPayee), 0);
}

TEST_F(Update, AnAmountChangeMovesTheTransactionAndLaterOnesOnly) {
    // The amounts are powers of two, so a wrong sum shows which transaction was left out or
    // counted twice.
    ULONG first = add(cash, "03-01-1996", 1.0);
    ULONG second = add(cash, "03-01-1996", 2.0);
    ULONG third = add(cash, "03-01-1996", 4.0);
    ULONG later = add(cash, "03-04-1996", 8.0);
    add(loan, "01-01-1996", 16.0);
    // Trans_Num counts from 0 within a day, so the third of the day has 2.
    ASSERT_EQ(stored(third).Trans_Num, 2);
    ACC_INFO t1 = edit(third, [](ACC_INFO &t) { t.Amount += 10.0; });
    EXPECT_EQ(t1.Amount, 14.0);
    EXPECT_EQ(stored(first).Balance, 1.0);
    EXPECT_EQ(stored(second).Balance, 3.0);
    // 1 + 2 + 14 = 17, and the later day follows with 17 + 8 = 25. The two before it keep 1 and 3.
    EXPECT_EQ(stored(third).Balance, 17.0);
    EXPECT_EQ(stored(third).Amount, 14.0);
    EXPECT_EQ(stored(later).Balance, 25.0);
    EXPECT_EQ(balanceOf(cash), 25.0);
    EXPECT_EQ(balanceOf(loan), 16.0);
    checkConsistent();

    // The second of the day, where a search for the day stops elsewhere.
    edit(second, [](ACC_INFO &t) { t.Amount = 3.0; });
    // Raising the second from 2 to 3 adds 1 to it and to the two after it: 3, 17, 25 become 4, 18,
    // 26.
    EXPECT_EQ(balances(cash), (std::vector<double>{1.0, 4.0, 18.0, 26.0}));
    checkConsistent();

    // The smallest possible difference still counts.
    edit(first, [](ACC_INFO &t) { t.Amount = std::nextafter(1.0, 2.0); });
    // The step is the last bit of the double, so a comparison with a tolerance would take the
    // amounts as equal and store nothing.
    EXPECT_EQ(stored(first).Amount, std::nextafter(1.0, 2.0));
    checkConsistent();
}

TEST_F(Update, AnAmountChangeFindsItsEntryWhateverTheDaysNumbering) {
    // The day's first transaction is deleted: no entry of the day has number 0.
    ULONG first = add(cash, "03-01-1996", 1.0);
    add(cash, "03-01-1996", 2.0);
    ULONG third = add(cash, "03-01-1996", 4.0);
    ACC_INFO gone{};
    // The record number alone is enough to name the transaction to delete.
    gone.Record_Number = first;
    ASSERT_EQ(DBDeleteAccountInfo(&gone), 0);
    edit(third, [](ACC_INFO &t) { t.Amount = -6.0; });
    // The remaining entries are 2 and -6, so the balances run 2, then 2 - 6 = -4.
    EXPECT_EQ(balances(cash), (std::vector<double>{2.0, -4.0}));
    EXPECT_EQ(balanceOf(cash), -4.0);
    checkConsistent();

    // A transaction without predecessor keeps the Trans_Num its caller gave
    // (here 5) while its entry is numbered 0.
    ACC_INFO lone = tx(loan, "03-01-1996", 10.0);
    lone.Trans_Num = 5;
    char err[256] = "";
    ASSERT_EQ(DBInsertAccountInfo(&lone, 1, err), 0);
    ULONG next = add(loan, "03-01-1996", 1.0);
    // Numbered after the stored Trans_Num of its predecessor, 5 + 1 = 6, not after the 0 in that
    // one's index entry. The edit must therefore find its entry although record and index
    // disagree.
    ASSERT_EQ(stored(next).Trans_Num, 6);
    edit(lone.Record_Number, [](ACC_INFO &t) { t.Amount = 20.0; });
    EXPECT_EQ(balances(loan), (std::vector<double>{20.0, 21.0}));
    checkConsistent();
}

TEST_F(Update, AnAmountChangeOnATransferKeepsBothAccountsConsistent) {
    add(savings, "01-01-1996", 100.0);
    ULONG n = add(cash, "03-01-1996", -40.0);
    add(cash, "03-09-1996", 3.0);
    add(savings, "03-09-1996", 5.0);
    transferTo(n, "Ann", "Savings");
    ULONG p = stored(n).CrossNum;
    edit(n, [](ACC_INFO &t) { t.Amount = -50.0; });
    EXPECT_EQ(stored(n).Amount, -50.0);
    EXPECT_EQ(stored(p).Amount, 50.0);
    EXPECT_EQ(balances(cash), (std::vector<double>{-50.0, -47.0}));
    // The partner goes from 40 to 50, so savings runs 100, 150, 155, the last being the later 5.0
    // carried along.
    EXPECT_EQ(balances(savings), (std::vector<double>{100.0, 150.0, 155.0}));
    EXPECT_EQ(balanceOf(cash), -47.0);
    EXPECT_EQ(balanceOf(savings), 155.0);
    checkConsistent();

    // The partner deleted earlier: its account no longer moves with the transaction.
    ACC_INFO gone{};
    gone.Record_Number = p;
    ASSERT_EQ(DBDeleteAccountInfo(&gone), 0);
    edit(n, [](ACC_INFO &t) { t.Amount = -60.0; });
    // Only 100 + 5 is left in savings. The transaction still names the deleted partner, and the
    // edit must succeed without it.
    EXPECT_EQ(balanceOf(savings), 105.0);
    EXPECT_EQ(balanceOf(cash), -57.0);
    checkConsistent();
}

TEST_F(Update, ANewDateWhoseDeletionCannotOpenItsIndexIsReportedAndChangesNothing) {
    // A failed open of a side file: the call must open it, not use a handle kept from before.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    add(cash, "03-01-1996", 5.0);
    ULONG n = add(cash, "03-02-1996", -40.0);
    auto book = bookFiles();
    // Set before stored() reads the same index below, so the test relies on the helpers' own reads
    // not using up the failure.
    plat::test::failCall(plat::test::Op::Open, "AccInfo.idx", 32);
    ACC_INFO before = stored(n);
    ACC_INFO after = before;
    setText(after.Acc_Date, "03-09-1996");
    char none[1] = "";
    // Called directly because edit() expects 0. The code of the failed open must come back
    // unchanged.
    EXPECT_EQ(DBUpdateAccountInfo(&before, &after, none), 32);
    EXPECT_EQ(bookFiles(), book);
    EXPECT_EQ(balanceOf(cash), -35.0);
    checkConsistent();
}

TEST_F(Update, ANewDateKeepsNumberAndPositionAndMovesThePartner) {
    add(cash, "03-05-1996", 1.0);
    ULONG n = add(cash, "03-01-1996", -40.0);
    add(cash, "03-09-1996", 2.0);
    add(savings, "03-05-1996", 4.0);
    transferTo(n, "Ann", "Savings");
    ULONG p = stored(n).CrossNum;
    long long tPos = positionOf(n);
    long long pPos = positionOf(p);
    long long size = fileSize("KORVEL/ZemDB.dat");

    // The short form is accepted and stored as 03-05-1996, in the caller's record as well.
    ACC_INFO t1 = edit(n, [](ACC_INFO &t) { setText(t.Acc_Date, "3/5/96"); });
    EXPECT_STREQ(t1.Acc_Date, "03-05-1996");
    EXPECT_EQ(positionOf(n), tPos);
    EXPECT_EQ(positionOf(p), pPos);
    // Both records are rewritten in their old places; a delete and insert that appended would make
    // the file longer.
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), size);
    EXPECT_STREQ(stored(n).Acc_Date, "03-05-1996");
    EXPECT_STREQ(stored(p).Acc_Date, "03-05-1996");
    // Last of its account's transactions of the new day, on both sides.
    std::vector<ULONG> cashOrder = order(cash);
    std::vector<ULONG> savingsOrder = order(savings);
    ASSERT_EQ(cashOrder.size(), 3u);
    EXPECT_EQ(cashOrder[1], n);
    EXPECT_EQ(savingsOrder.back(), p);
    // The day already holds one transaction, numbered 0, so the moved one becomes 1.
    EXPECT_EQ(stored(n).Trans_Num, 1);
    // The moved -40 now follows the 1.0 of the same day: 1, -39, then -37 with the 2.0 of 03-09.
    EXPECT_EQ(balances(cash), (std::vector<double>{1.0, -39.0, -37.0}));
    EXPECT_EQ(balances(savings), (std::vector<double>{4.0, 44.0}));
    checkConsistent();
}

TEST_F(Update, PartnerNamesMatchingNoAccountEndTheTransfer) {
    ULONG n = add(cash, "03-01-1996", -40.0);
    transferTo(n, "Ann", "Savings");
    ULONG p = stored(n).CrossNum;
    ACC_INFO t1 = transferTo(n, "Nobody", "Nowhere");
    EXPECT_EQ(positionOf(p), -1);  // the old partner is deleted
    ACC_INFO t = stored(n);
    EXPECT_EQ(t.CrossAcc, 0);
    EXPECT_EQ(t.CrossNum, 0u);
    EXPECT_EQ(t1.CrossNum, 0u);
    // The names stay as the caller typed them although no account has them; only the link by
    // number is cleared.
    EXPECT_STREQ(t.CrossHolder, "Nobody");
    EXPECT_STREQ(t.CrossName, "Nowhere");
    EXPECT_EQ(balanceOf(savings), 0.0);
    EXPECT_EQ(balanceOf(cash), -40.0);
    checkConsistent();
}

TEST_F(Update, ANewPartnerAccountReplacesTheOldPartner) {
    ULONG n = add(cash, "03-01-1996", -40.0, "move");
    transferTo(n, "Ann", "Savings");
    ULONG old = stored(n).CrossNum;
    edit(n, [](ACC_INFO &t) {
        setText(t.CrossHolder, "Bob");
        setText(t.CrossName, "Loan");
        setText(t.Memo, "repay");  // an earlier step, seen by the new partner
    });
    EXPECT_EQ(positionOf(old), -1);
    ACC_INFO t = stored(n);
    EXPECT_EQ(t.CrossAcc, loan);
    ACC_INFO p = stored(t.CrossNum);
    EXPECT_EQ(p.Account_Ref, loan);
    EXPECT_EQ(p.Amount, 40.0);
    EXPECT_STREQ(p.Memo, "repay");
    EXPECT_STREQ(p.CrossHolder, "Ann");
    // The new partner names the account of the edited transaction, not the savings account of the
    // partner it replaces.
    EXPECT_STREQ(p.CrossName, "Cash");
    EXPECT_STREQ(t.CrossHolder, "Bob");
    EXPECT_EQ(balanceOf(savings), 0.0);
    EXPECT_EQ(balanceOf(loan), 40.0);
    checkConsistent();
}

TEST_F(Update, ACheckImageStoresNothing) {
    ULONG n = add(cash, "03-01-1996", 5.0);
    // One image name has no file behind it and the other has one, yet both must give the same
    // result.
    writeFileBytes("scan.img", std::vector<uint8_t>(123, 7));
    auto data = fileBytes("KORVEL/ZemDB.dat");
    for (const char *image : {"missing.img", "scan.img"}) {
        SCOPED_TRACE(image);
        ACC_INFO t1 = stored(n);
        t1.ChkImg = 1;  // an image attached before is let go first
        // Copied after ChkImg is set, so the two records agree and the image name is all that asks
        // for a change.
        ACC_INFO t2 = t1;
        std::string img = image;
        EXPECT_EQ(DBUpdateAccountInfo(&t1, &t2, img.data()), 0);
        EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), data);
        EXPECT_EQ(stored(n).ChkImg, 0);
    }
    // The call must not create the file it was asked to read.
    EXPECT_FALSE(fileExists("missing.img"));
}

TEST_F(Update, ASequenceOfEditsKeepsEveryAccountConsistent) {
    ULONG a = add(cash, "03-01-1996", 100.0);
    ULONG b = add(cash, "03-02-1996", -20.0);
    ULONG c = add(savings, "03-02-1996", 5.0);
    transferTo(b, "Ann", "Savings");
    checkConsistent();
    // Moves the transfer in front of the 100.0 of 03-01, so the order of the cash account changes.
    edit(b, [](ACC_INFO &t) { setText(t.Acc_Date, "02-27-1996"); });
    checkConsistent();
    // Amount and date change in one call, so both steps must work on the same transaction and its
    // partner.
    edit(b, [](ACC_INFO &t) {
        t.Amount = -25.0;
        setText(t.Acc_Date, "03-03-1996");
    });
    checkConsistent();
    edit(c, [](ACC_INFO &t) {
        t.Amount = 6.0;
        setText(t.CrossHolder, "Bob");
        setText(t.CrossName, "Loan");
    });
    checkConsistent();
    edit(a, [](ACC_INFO &t) { setText(t.Acc_Date, "04-01-1996"); });
    checkConsistent();
    // Cash holds 100 - 25 = 75, savings the partner's 25 plus 6 = 31, and loan the negated 6.
    // Changing dates moves no money.
    EXPECT_EQ(balanceOf(cash), 75.0);
    EXPECT_EQ(balanceOf(savings), 31.0);
    EXPECT_EQ(balanceOf(loan), -6.0);
}
