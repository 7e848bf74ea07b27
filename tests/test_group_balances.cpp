// Running balances in a group: back-dated insertions leave the later
// balances to one rewrite, which every read in the group sees done and
// the commit stores. The book after a group is the book after the same
// calls one by one; a rollback, a disconnect, a stop or a power cut in the
// commit leaves the book before the group or after it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_state.h"
#include "platform.h"
#include "test_transactions_fixture.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

namespace fs = std::filesystem;

// What the cursor hands out of an entry, its number aside (the two sides
// of a comparison number their entries differently).
struct Row {
    std::string date;
    double amount;
    double balance;
    USHORT trans;
    bool operator==(const Row &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Row &r) {
    return out << r.date << " " << r.amount << " -> " << r.balance << " #" << r.trans;
}

std::vector<Row> rowsOf(USHORT acc) {
    std::vector<Row> out;
    ACC_INFO t{};
    t.Account_Ref = acc;
    EXPECT_EQ(DBOpenAccount_InfoCursor(&t), 0);
    while (DBFetchAccount_InfoCursor(&t) == 0) out.push_back({t.Acc_Date, t.Amount, t.Balance, t.Trans_Num});
    EXPECT_EQ(DBCloseAccount_InfoCursor(), 0);
    return out;
}

double accountBalance(USHORT acc) {
    ACCOUNT a{};
    a.Record_Number = acc;
    EXPECT_EQ(DBSelectAccountFromNumber(&a), 0);
    return a.Account_Balance;
}

struct Entry {
    std::string date;
    double amount;  // quarters: every sum is exact, in any order
};

std::string day(int d) {
    char b[32];
    std::snprintf(b, sizeof b, "%02d-%02d-1996", 1 + d / 28, 1 + d % 28);
    return b;
}

// An account's entries spread over days 0, 3, 6, ... 57.
std::vector<Entry> spread() {
    std::vector<Entry> out;
    for (int i = 0; i < 20; ++i) out.push_back({day(3 * i), 10.0 + i * 0.25});
    return out;
}

class GroupBalances : public TxTest {
protected:
    // Inserts `entries` into `acc`; their record numbers.
    std::vector<ULONG> insert(USHORT acc, const std::vector<Entry> &entries) {
        std::vector<ULONG> numbers;
        for (const Entry &e : entries) numbers.push_back(add(acc, e.date.c_str(), e.amount));
        return numbers;
    }
    // A new account holding the spread entries, made one by one.
    USHORT spreadAccount(const char *name, bool withEntries = true) {
        USHORT acc = account("Ann", name);
        if (withEntries) insert(acc, spread());
        return acc;
    }
    static void expectSame(USHORT oneByOne, USHORT grouped) {
        EXPECT_EQ(rowsOf(grouped), rowsOf(oneByOne));
        EXPECT_EQ(accountBalance(grouped), accountBalance(oneByOne));
    }
};

}  // namespace

// Each import, one by one into one account and in a group into another
// that held the same entries: the same entries, balances, numbers of the
// day and account balance.
TEST_F(GroupBalances, AGroupLeavesTheBalancesOfTheSameInsertionsOneByOne) {
    struct Case {
        const char *what;
        bool spreadFirst;
        std::vector<Entry> import;
    };
    std::vector<Entry> sameDays, beforeAll, oneDay, mixed;
    for (int i = 19; i >= 0; --i) sameDays.push_back({day(3 * i), -1.5 - i});
    for (int i = 0; i < 10; ++i) beforeAll.push_back({"12-3" + std::to_string(i % 2) + "-1995", 2.25 * i - 7});
    for (int i = 0; i < 12; ++i) oneDay.push_back({day(30), 0.75 * i});
    for (int i = 0; i < 30; ++i) mixed.push_back({day((i * 17) % 70), (i % 2 ? -1 : 1) * (4.5 + i)});
    const std::vector<Case> cases = {
        {"on the days of the entries, latest first", true, sameDays},
        {"before every entry", true, beforeAll},
        {"many on one day", true, oneDay},
        {"back-dated and later ones mixed", true, mixed},
        {"into an empty account, out of order", false, mixed},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "Case " + std::to_string(++n);
        USHORT oneByOne = spreadAccount((name + " one by one").c_str(), c.spreadFirst);
        USHORT grouped = spreadAccount((name + " grouped").c_str(), c.spreadFirst);
        insert(oneByOne, c.import);
        ASSERT_EQ(tulva_begin(), TULVA_OK);
        insert(grouped, c.import);
        ASSERT_EQ(tulva_commit(), TULVA_OK);
        expectSame(oneByOne, grouped);
    }
    checkConsistent();
}

// Reads, changes and the check inside the group see the balances as one by
// one; what the group stores is what the calls store one by one.
TEST_F(GroupBalances, EveryCallInTheGroupSeesTheBalancesOfOneByOne) {
    USHORT oneByOne = spreadAccount("one by one");
    USHORT grouped = spreadAccount("grouped");
    const std::vector<Entry> first = {{day(40), 3.25}, {day(10), -8.5}, {day(25), 1.75}};
    const std::vector<Entry> later = {{day(2), 6.0}, {day(50), -2.25}, {day(1), 0.5}};
    // The same calls on either account; `numbers` are its own entries'.
    // Before each call that reads or moves a balance, a back-dated entry
    // leaves balances to rewrite, so that each call is the first to read.
    auto calls = [&](USHORT acc, std::vector<ULONG> &numbers, bool inGroup) {
        SCOPED_TRACE(inGroup ? "in the group" : "one by one");
        auto backDated = [&](int d, double amount) { numbers.push_back(add(acc, day(d).c_str(), amount)); };
        numbers = insert(acc, first);
        ACC_INFO t{};
        t.Record_Number = numbers[0];  // day 40, after entries that moved
        EXPECT_EQ(DBSelectAccount_Info(&t), 0);
        backDated(12, 1.5);
        std::vector<Row> rows = rowsOf(acc);
        backDated(13, -0.5);
        checkConsistent();
        backDated(14, 2.0);
        // A change of amount and a deletion rewrite the balances from the
        // entry before: it must be right already.
        ACC_INFO edited = t;
        edited.Amount = 9.75;
        char none[] = "";
        EXPECT_EQ(DBUpdateAccountInfo(&t, &edited, none), 0);
        backDated(15, 0.25);
        ACC_INFO gone{};
        gone.Record_Number = numbers[2];
        EXPECT_EQ(DBDeleteAccountInfo(&gone), 0);
        for (ULONG k : insert(acc, later)) numbers.push_back(k);
        return std::make_pair(t, rows);
    };
    std::vector<ULONG> a, b;
    auto [seenA, rowsA] = calls(oneByOne, a, false);
    ASSERT_EQ(tulva_begin(), TULVA_OK);
    auto [seenB, rowsB] = calls(grouped, b, true);
    EXPECT_EQ(seenB.Balance, seenA.Balance);
    EXPECT_EQ(rowsB, rowsA);
    EXPECT_EQ(rowsOf(grouped), rowsOf(oneByOne));  // the group's last insertions, before the commit
    checkConsistent();
    ASSERT_EQ(tulva_commit(), TULVA_OK);
    expectSame(oneByOne, grouped);
    checkConsistent();
}

// A rolled back group, and one a disconnect ended, leave the book as it
// was; nothing of their notes reaches a later call or group.
TEST_F(GroupBalances, AGroupThatEndsWithoutACommitLeavesNothing) {
    USHORT acc = spreadAccount("spread");
    USHORT other = spreadAccount("other");
    const std::vector<Row> rows = rowsOf(acc);
    const auto before = bookAsTheNextProcessFindsIt();
    const std::vector<Entry> import = {{day(20), 5.0}, {day(4), -3.0}, {day(4), 1.25}};

    ASSERT_EQ(tulva_begin(), TULVA_OK);
    insert(acc, import);
    ASSERT_EQ(tulva_rollback(), TULVA_OK);
    EXPECT_EQ(bookAsTheNextProcessFindsIt(), before);
    EXPECT_EQ(rowsOf(acc), rows);

    ASSERT_EQ(tulva_begin(), TULVA_OK);
    insert(acc, import);
    DBDisconnect();
    connect();
    EXPECT_EQ(bookAsTheNextProcessFindsIt(), before);
    EXPECT_EQ(rowsOf(acc), rows);

    // A later group moves only what it inserts into.
    ASSERT_EQ(tulva_begin(), TULVA_OK);
    insert(other, {{day(7), 2.5}});
    ASSERT_EQ(tulva_commit(), TULVA_OK);
    EXPECT_EQ(rowsOf(acc), rows);
    checkConsistent();
}

// A process stopped, or the power cut, at any write of a commit that
// rewrites noted balances: the next process finds the book as before the
// group or as after it, never between.
TEST_F(GroupBalances, AStopOrAPowerCutInTheCommitLeavesTheBookBeforeOrAfter) {
    USHORT acc = spreadAccount("spread");
    DBDisconnect();
    const fs::path base = dir();
    const std::vector<Entry> import = {{day(50), 1.0}, {day(20), -2.0}, {day(5), 3.5}, {day(35), 0.25}};
    // A child that imports in one group into a copy of the book at `where`,
    // armed to stop (or cut the power) at the commit's k-th write; 0 for
    // none. Its exit status.
    auto child = [&](const fs::path &where, std::size_t k, bool powerCut) {
        fs::remove_all(where);
        fs::create_directories(where);
        fs::copy(base / "KORVEL", where / "KORVEL", fs::copy_options::recursive);
        pid_t pid = ::fork();
        if (pid == 0) {
            freshEngineIn(where.string(), true, false);
            if (tulva_begin() != TULVA_OK) ::_exit(2);
            for (const Entry &e : import) {
                ACC_INFO t = tx(acc, e.date.c_str(), e.amount);
                char err[256] = "";
                if (DBInsertAccountInfo(&t, 1, err) != 0) ::_exit(2);
            }
            if (k && powerCut) plat::test::powerCutAtWrite(k, static_cast<unsigned>(k));
            if (k && !powerCut) plat::test::stopAtWrite(k);
            ::_exit(tulva_commit() == TULVA_OK && DBDisconnect() == 0 ? 0 : 2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    auto nextProcessFinds = [](const fs::path &where) {
        EXPECT_EQ(::chdir(where.c_str()), 0);
        return bookAsTheNextProcessFindsIt();
    };
    const auto before = nextProcessFinds(base);
    ASSERT_EQ(child(base / "whole", 0, false), 0);
    const auto after = nextProcessFinds(base / "whole");
    ASSERT_NE(after, before);
    for (bool powerCut : {false, true}) {
        std::size_t k = 1;
        for (; k < 200; ++k) {
            const fs::path where = base / ("k" + std::to_string(k));
            const int status = child(where, k, powerCut);
            if (status == 0) break;  // the commit had fewer writes
            ASSERT_EQ(status, plat::test::kStoppedExit) << "k " << k;
            const auto found = nextProcessFinds(where);
            EXPECT_TRUE(found == before || found == after) << (powerCut ? "power cut" : "stop") << " at write " << k;
            fs::remove_all(where);
        }
        EXPECT_GT(k, 1u) << "the commit wrote nothing";
    }
    // The whole group's book holds the balances of the same entries one by one.
    ASSERT_EQ(::chdir((base / "whole").c_str()), 0);
    connect();
    std::vector<Row> rows = rowsOf(acc);
    ASSERT_EQ(rows.size(), spread().size() + import.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].balance, (i ? rows[i - 1].balance : 0.0) + rows[i].amount) << rows[i];
    checkConsistent();
    DBDisconnect();
    ASSERT_EQ(::chdir(base.c_str()), 0);
}
