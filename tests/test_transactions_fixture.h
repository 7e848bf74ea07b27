// Helpers shared by the transaction tests: accounts and transactions made
// through the library, the stored state read straight from the files, and
// the consistency check that every sequence of changes must keep.
#pragma once

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace tulva::testing {

// The host path of a file below "KORVEL" ("Accounts.idx"), as the engine's
// own case-blind lookup resolves it ("Accounts.Idx" and "Accounts.idx" are
// one file).
inline std::string dbFile(const std::string &name) { return bookPath(name); }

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

    // Everything the library promises to keep consistent, by the library's
    // own check. A transfer side whose partner was deleted still names it:
    // the deletion leaves the other side as it is. `alsoAllowed` names kinds
    // a test's book holds on purpose (an entry of no account, say).
    static void checkConsistent(std::initializer_list<LONG> alsoAllowed = {}) {
        SCOPED_TRACE("consistency");
        std::vector<TULVA_FINDING> found;
        ASSERT_EQ(tulva_check(
                      [](const TULVA_FINDING *f, void *ctx) -> long {
                          static_cast<std::vector<TULVA_FINDING> *>(ctx)->push_back(*f);
                          return 0;
                      },
                      &found, nullptr),
                  TULVA_OK);
        for (const TULVA_FINDING &f : found) {
            if (f.lKind == TULVA_FIND_PARTNER_GONE) continue;
            if (std::find(alsoAllowed.begin(), alsoAllowed.end(), f.lKind) != alsoAllowed.end()) continue;
            ADD_FAILURE() << tulva_finding_kind_name(f.lKind) << " in " << f.szFile << " entry " << f.lEntry
                          << " at " << f.ulPosition << " record " << f.ulRecord << ": " << f.szText << " (expected "
                          << f.szExpected << ", found " << f.szFound << ")";
        }
    }
};

}  // namespace tulva::testing
