// Several writers entering at once (processes or threads), and what the
// book must show afterwards: the writers' shares and the look at the whole
// book that the lock and log tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "atomic_workload.h"
#include "support.h"
#include "tulva.h"

namespace tulva::testing::busy {

// Writer `holder`'s accounts: four of its own.
inline bool openAccounts(const char *holder, std::vector<USHORT> &mine) {
    for (int i = 0; i < 4; ++i) {
        ACCOUNT a{};
        atomic::text(a.Account_Holder, holder);
        const std::string name = "Account " + std::to_string(i);
        atomic::text(a.Account_Name, name.c_str());
        if (DBInsertAccount(&a) != 0) return false;
        mine.push_back(a.Record_Number);
    }
    return true;
}

// Entries `from` to `to` (not included) of `total`, over the writer's
// accounts in date order.
inline bool enterEntries(const std::vector<USHORT> &mine, int from, int to, int total) {
    char err[256] = "";
    for (int i = from; i < to; ++i) {
        ACC_INFO t{};
        t.Account_Ref = mine[static_cast<std::size_t>(i) % mine.size()];
        const int day = i * 360 / total;
        char date[32];
        std::snprintf(date, sizeof date, "%02d-%02d-1996", day / 30 % 12 + 1, day % 28 + 1);
        atomic::text(t.Acc_Date, date);
        t.Amount = (i % 7) - 3.0;
        if (DBInsertAccountInfo(&t, 1, err) != 0) return false;
    }
    return true;
}

// One writer's share; 0 when every call returned 0.
inline int enterMany(const char *holder, int entries) {
    std::vector<USHORT> mine;
    if (!openAccounts(holder, mine)) return 1;
    return enterEntries(mine, 0, entries, entries) ? 0 : 2;
}

// Entries listed through the calls, over every account.
inline long listedEntries() {
    std::vector<USHORT> accounts;
    if (DBOpenAllAccountCursor() != 0) return -1;
    ACCOUNT a{};
    while (DBFetchAllAccountsCursor(&a) == 0) accounts.push_back(a.Record_Number);
    DBCloseAllAccountCursor();
    long n = 0;
    for (USHORT acc : accounts) {
        ACC_INFO q{};
        q.Account_Ref = acc;
        if (DBOpenAccount_InfoCursor(&q) != 0) continue;
        ACC_INFO t{};
        while (DBFetchAccount_InfoCursor(&t) == 0) ++n;
        DBCloseAccount_InfoCursor();
    }
    return n;
}

// A busy book: every entry stored once (no number or data position twice,
// none shared with an account), every account once, the counter at the
// last number, and a clean check. The files are read, so they must hold
// the book (write-through, or after a checkpoint).
inline void expectWholeBook(std::size_t entries, std::size_t accounts) {
    const auto numbers = fileEntries<ACCINFO_IDX>(bookPath("AccInfo.idx"));
    EXPECT_EQ(numbers.size(), entries);
    std::set<ULONG> recNos, positions;
    for (const ACCINFO_IDX &e : numbers) {
        recNos.insert(e.ulRecNum);
        positions.insert(e.ulAccts);
    }
    EXPECT_EQ(recNos.size(), entries) << "an entry number handed out twice";
    EXPECT_EQ(positions.size(), entries) << "a data position handed out twice";
    const auto holders = fileEntries<ACCOUNT_IDX>(bookPath("Accounts.Idx"));
    EXPECT_EQ(holders.size(), accounts);
    std::set<ULONG> accountNos, accountPositions;
    for (const ACCOUNT_IDX &e : holders) {
        accountNos.insert(e.ulRecNo);
        accountPositions.insert(e.ulAccts);
    }
    EXPECT_EQ(accountNos.size(), accounts);
    EXPECT_EQ(accountPositions.size(), accounts);
    for (const ACCINFO_IDX &e : numbers) EXPECT_EQ(accountPositions.count(e.ulAccts), 0u);
    EXPECT_EQ(listedEntries(), static_cast<long>(entries));
    ULONG last = 0;
    ASSERT_EQ(tulva_begin(), 0);
    EXPECT_EQ(DBNumAccInfo(&last), 0);
    EXPECT_EQ(tulva_rollback(), 0);
    EXPECT_EQ(last, entries);
    ULONG found = 0;
    EXPECT_EQ(tulva_check(nullptr, nullptr, &found), TULVA_OK);
    EXPECT_EQ(found, 0u);
}

}  // namespace tulva::testing::busy
