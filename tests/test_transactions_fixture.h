// Helpers shared by the transaction tests: accounts and transactions made
// through the library, the stored state read straight from the files, and
// the consistency check that every sequence of changes must keep.
#pragma once

#include <strings.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace tulva::testing {

// The file below "KORVEL" whose name matches without regard to case, as the
// library resolves it ("Accounts.Idx" and "Accounts.idx" are one file).
inline std::string dbFile(const std::string &name) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("KORVEL", ec))
        if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) return entry.path().string();
    return "KORVEL/" + name;
}

template <std::size_t N>
void setText(char (&field)[N], const char *text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, strnlen(text, N - 1));
}

class TxTest : public DirTest {
protected:
    void SetUp() override {
        DirTest::SetUp();
        connect();
    }

    // A new account with balance 0; its record number.
    USHORT account(const char *holder, const char *name) {
        ACCOUNT a{};
        setText(a.Account_Holder, holder);
        setText(a.Account_Name, name);
        EXPECT_EQ(DBInsertAccount(&a), 0);
        return a.Record_Number;
    }

    static ACC_INFO tx(USHORT acc, const char *date, double amount, const char *payee = "") {
        ACC_INFO t{};
        t.Account_Ref = acc;
        setText(t.Acc_Date, date);
        setText(t.Payee, payee);
        t.Amount = amount;
        return t;
    }

    // Inserts a transaction with a new record number; the number.
    ULONG add(USHORT acc, const char *date, double amount, const char *payee = "") {
        ACC_INFO t = tx(acc, date, amount, payee);
        char err[256] = "";
        EXPECT_EQ(DBInsertAccountInfo(&t, 1, err), 0);
        return t.Record_Number;
    }

    static std::vector<ACCINFO_IDX> numberIndex() { return fileEntries<ACCINFO_IDX>(dbFile("AccInfo.idx")); }
    static std::vector<ACCINFOREFDT_IDX> dateIndex() { return fileEntries<ACCINFOREFDT_IDX>(dbFile("AInfRefD.idx")); }

    // Position of a stored transaction, from the record-number index; -1 if none.
    static long long positionOf(ULONG number) {
        for (const ACCINFO_IDX &e : numberIndex())
            if (e.ulRecNum == number) return e.ulAccts;
        return -1;
    }

    // The stored transaction, read from the data file at its indexed position.
    static ACC_INFO stored(ULONG number) {
        long long pos = positionOf(number);
        EXPECT_GE(pos, 0) << "transaction " << number << " is not indexed";
        return pos < 0 ? ACC_INFO{} : recordAt<ACC_INFO>(static_cast<uint32_t>(pos));
    }

    static ACCOUNT storedAccount(USHORT number) {
        for (const ACCOUNT_IDX &e : fileEntries<ACCOUNT_IDX>(dbFile("Accounts.idx")))
            if (e.ulRecNo == number) return recordAt<ACCOUNT>(e.ulAccts);
        ADD_FAILURE() << "no account " << number;
        return {};
    }

    static double balanceOf(USHORT number) { return storedAccount(number).Account_Balance; }

    // Record numbers of an account's transactions in account-and-date order.
    static std::vector<ULONG> order(USHORT acc) {
        std::vector<ULONG> out;
        for (const ACCINFOREFDT_IDX &e : dateIndex())
            if (e.ulAccRef == acc) out.push_back(recordAt<ACC_INFO>(e.ulAccts).Record_Number);
        return out;
    }

    // The stored running balances of an account, in index order.
    static std::vector<double> balances(USHORT acc) {
        std::vector<double> out;
        for (const ACCINFOREFDT_IDX &e : dateIndex())
            if (e.ulAccRef == acc) out.push_back(recordAt<ACC_INFO>(e.ulAccts).Balance);
        return out;
    }

    // Everything the library promises to keep consistent:
    // - both indexes lead to the same records, and each entry agrees with
    //   its record (number, account, day number);
    // - the account-and-date index is ordered by account, then day;
    // - in every account each Balance is the previous one plus its Amount,
    //   and Account_Balance is the sum of the amounts;
    // - a transfer's two sides name each other and have negated amounts.
    static void checkConsistent() {
        SCOPED_TRACE("consistency");
        auto byNumber = numberIndex();
        auto byDate = dateIndex();
        ASSERT_EQ(byNumber.size(), byDate.size());
        std::map<ULONG, ULONG> numberAt;  // position -> record number
        for (std::size_t i = 0; i < byNumber.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(byNumber[i - 1].ulRecNum, byNumber[i].ulRecNum);
            }
            EXPECT_EQ(recordAt<ACC_INFO>(byNumber[i].ulAccts).Record_Number, byNumber[i].ulRecNum);
            numberAt[byNumber[i].ulAccts] = byNumber[i].ulRecNum;
        }
        std::map<ULONG, double> sums;
        std::map<ULONG, double> running;
        for (std::size_t i = 0; i < byDate.size(); ++i) {
            const ACCINFOREFDT_IDX &e = byDate[i];
            EXPECT_EQ(numberAt.count(e.ulAccts), 1u) << "date entry at " << e.ulAccts << " has no number entry";
            ACC_INFO r = recordAt<ACC_INFO>(e.ulAccts);
            EXPECT_EQ(e.ulAccRef, r.Account_Ref);
            EXPECT_EQ(e.ulDate, static_cast<ULONG>(NumberDate1(r.Acc_Date)));
            if (i > 0) {
                const ACCINFOREFDT_IDX &p = byDate[i - 1];
                EXPECT_TRUE(p.ulAccRef < e.ulAccRef || (p.ulAccRef == e.ulAccRef && p.ulDate <= e.ulDate));
            }
            double expected = (running.count(e.ulAccRef) ? running[e.ulAccRef] : 0.0) + r.Amount;
            EXPECT_DOUBLE_EQ(r.Balance, expected) << "transaction " << r.Record_Number;
            running[e.ulAccRef] = r.Balance;
            sums[e.ulAccRef] += r.Amount;
        }
        for (const ACCOUNT_IDX &a : fileEntries<ACCOUNT_IDX>(dbFile("Accounts.idx"))) {
            double sum = sums.count(a.ulRecNo) ? sums[a.ulRecNo] : 0.0;
            EXPECT_DOUBLE_EQ(recordAt<ACCOUNT>(a.ulAccts).Account_Balance, sum) << "account " << a.ulRecNo;
        }
        for (const ACCINFO_IDX &e : byNumber) {
            ACC_INFO t = recordAt<ACC_INFO>(e.ulAccts);
            if (t.CrossNum == 0) continue;
            long long pos = positionOf(t.CrossNum);
            if (pos < 0) continue;  // a deleted partner is still named
            ACC_INFO p = recordAt<ACC_INFO>(static_cast<uint32_t>(pos));
            EXPECT_EQ(p.CrossNum, t.Record_Number) << "transfer " << t.Record_Number;
            EXPECT_EQ(p.CrossAcc, t.Account_Ref);
            EXPECT_EQ(t.CrossAcc, p.Account_Ref);
            EXPECT_DOUBLE_EQ(p.Amount, -t.Amount) << "transfer " << t.Record_Number;
        }
    }
};

}  // namespace tulva::testing
