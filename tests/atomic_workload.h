// The workload of the crash, power-cut and fault sweeps: a small book
// changed by every kind of changing call, one step at a time. Each step
// builds its inputs afresh, so that a step can be run again after it
// failed; every step is deterministic, so that two runs make the same
// platform calls in the same order.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support.h"
#include "tulva.h"

namespace tulva::testing::atomic {

struct Step {
    const char *what;
    std::function<long()> run;
};

template <std::size_t N>
void text(char (&field)[N], const char *value) {
    std::memset(field, 0, N);
    std::memcpy(field, value, strnlen(value, N - 1));
}

inline long newAccount(const char *holder, const char *name, const char *number) {
    ACCOUNT a{};
    text(a.Account_Holder, holder);
    text(a.Account_Name, name);
    text(a.Account_Number, number);
    return DBInsertAccount(&a);
}

inline long newEntry(USHORT account, const char *date, double amount, const char *payee) {
    ACC_INFO t{};
    t.Account_Ref = account;
    text(t.Acc_Date, date);
    text(t.Payee, payee);
    t.Amount = amount;
    char err[256] = "";
    return DBInsertAccountInfo(&t, 1, err);
}

// Edits stored transaction `number` through the update.
inline long edit(ULONG number, const std::function<void(ACC_INFO &)> &change) {
    ACC_INFO before{};
    before.Record_Number = number;
    if (long rc = DBSelectAccount_Info(&before)) return rc;
    ACC_INFO after = before;
    change(after);
    char none[1] = "";
    return DBUpdateAccountInfo(&before, &after, none);
}

inline long transferTo(ULONG number, const char *holder, const char *name) {
    return edit(number, [&](ACC_INFO &t) {
        text(t.CrossHolder, holder);
        text(t.CrossName, name);
    });
}

inline long deleteEntry(ULONG number) {
    ACC_INFO t{};
    t.Record_Number = number;
    return DBDeleteAccountInfo(&t);
}

inline long newCategory(ULONG parent, const char *name) {
    CATEGORY c{};
    c.Parent = parent;
    text(c.Name, name);
    return DBInsertCategory(&c);
}

inline long newSplit(ULONG ref, double amount) {
    SPLIT_INFO s{};
    s.Account_Ref = ref;
    s.Amount = amount;
    text(s.Memo, "part");
    return DBInsertSplitInfo(&s);
}

inline long newBudget(ULONG category, SHORT month, double amount) {
    BUDGET b{};
    b.Category = category;
    b.Month = month;
    b.Year = 1996;
    b.Amount = amount;
    return DBInsertBudget(&b);
}

// Accounts 1 Ann/Cash, 2 Ann/Savings, 3 Bob/Loan; transactions numbered in
// the order they are entered.
inline std::vector<Step> workload() {
    return {
        {"account", [] { return newAccount("Ann", "Cash", "100"); }},
        {"account", [] { return newAccount("Ann", "Savings", "200"); }},
        {"account", [] { return newAccount("Bob", "Loan", "300"); }},
        {"entry in order", [] { return newEntry(1, "03-01-1996", 100.0, "Salary"); }},  // 1
        {"entry in order", [] { return newEntry(1, "03-05-1996", -20.0, "Shop"); }},    // 2
        {"entry", [] { return newEntry(2, "03-02-1996", 50.0, "Gift"); }},             // 3
        {"entry back-dated", [] { return newEntry(1, "02-20-1996", 10.0, "Refund"); }},  // 4
        {"entry", [] { return newEntry(3, "03-03-1996", -7.5, "Fee"); }},              // 5
        {"amount", [] { return edit(2, [](ACC_INFO &t) { t.Amount = -25.0; }); }},
        {"date", [] { return edit(1, [](ACC_INFO &t) { text(t.Acc_Date, "03-07-1996"); }); }},
        {"texts",
         [] {
             return edit(3, [](ACC_INFO &t) {
                 text(t.Payee, "Aunt");
                 text(t.Memo, "birthday");
             });
         }},
        {"transfer made", [] { return transferTo(2, "Ann", "Savings"); }},  // partner 6
        {"transfer moved", [] { return transferTo(2, "Bob", "Loan"); }},    // partner 7
        {"transfer amount", [] { return edit(2, [](ACC_INFO &t) { t.Amount = -30.0; }); }},
        {"transfer date", [] { return edit(2, [](ACC_INFO &t) { text(t.Acc_Date, "02-28-1996"); }); }},
        {"transfer dissolved", [] { return transferTo(2, "Nobody", "Nowhere"); }},
        {"delete", [] { return deleteEntry(4); }},
        {"entry into a freed place", [] { return newEntry(2, "03-04-1996", 12.0, "Interest"); }},  // 8
        {"delete by its pieces",
         [] {
             ACC_INFO t{};
             t.Record_Number = 8;
             if (long rc = DBSelectAccount_Info(&t)) return rc;
             return DBDeleteAccInfoRecNum(&t);
         }},
        {"delete by its pieces, the date entry",
         [] {
             // The record still holds number 8's image; its position is
             // what the date index names.
             ACC_INFO t{};
             t.Account_Ref = 2;
             text(t.Acc_Date, "03-04-1996");
             t.Amount = 12.0;
             // Read from the file, which takes the log's frames first.
             if (long rc = tulva_checkpoint()) return rc;
             std::vector<uint8_t> idx = fileBytes("KORVEL/AInfRefD.idx");
             ULONG pos = 0;
             for (std::size_t i = 0; i + sizeof(ACCINFOREFDT_IDX) <= idx.size(); i += sizeof(ACCINFOREFDT_IDX)) {
                 ACCINFOREFDT_IDX e;
                 std::memcpy(&e, idx.data() + i, sizeof e);
                 if (e.ulAccRef == 2 && e.ulDate == static_cast<ULONG>(NumberDate1(t.Acc_Date))) pos = e.ulAccts;
             }
             return DBDeleteAccInfoRefDate(&t, pos);
         }},
        {"free position taken", [] { return DBGetDelRec(const_cast<PSZ>("KORVEL\\AcctInfo.del")); }},
        {"account changed",
         [] {
             ACCOUNT a{};
             a.Record_Number = 3;
             if (long rc = DBSelectAccountFromNumber(&a)) return rc;
             text(a.Account_Name, "Mortgage");
             text(a.Account_Number, "301");
             return DBUpdateAccount(&a);
         }},
        {"category", [] { return newCategory(0, "Home"); }},
        {"category child", [] { return newCategory(1, "Rent"); }},
        {"category changed",
         [] {
             CATEGORY c{};
             c.Record_Number = 2;
             if (long rc = DBSelectCategory(&c)) return rc;
             text(c.Descrip, "monthly");
             return DBChangeCategory(&c);
         }},
        {"split", [] { return newSplit(5, -5.0); }},
        {"split", [] { return newSplit(5, -2.5); }},
        {"group",
         [] {
             if (long rc = tulva_begin()) return rc;
             long rc = newEntry(3, "03-09-1996", -1.0, "Group one");
             if (rc == 0) rc = newEntry(3, "03-08-1996", -2.0, "Group two");
             if (rc == 0) rc = newAccount("Cid", "Wallet", "400");
             if (rc) {
                 (void)tulva_rollback();
                 return rc;
             }
             return tulva_commit();
         }},
        // After the group, so that the steps before keep their places
        // between the checkpoints; the group of these right after one.
        {"budget", [] { return newBudget(2, 3, 800.0); }},  // 1
        {"budget moved",
         [] {
             BUDGET b{};
             b.Record_Number = 1;
             if (long rc = DBSelectBudget(&b)) return rc;
             b.Month = 4;
             b.Amount = 820.0;
             return DBBudgetUpdate(&b);
         }},
        {"memorized with its schedule, a class, a budget into a freed place",
         [] {
             MEMORIZED m{};
             text(m.Payee, "Landlord");
             m.Amount = -800.0;
             CLASS c{};
             text(c.Name, "home");
             if (long rc = tulva_begin()) return rc;
             long rc = DBInsertMemorized(&m);
             TULVA_SCHEDULE s{};
             s.Record_Number = m.Record_Number;
             s.Account_Ref = 1;
             s.Period = TULVA_PERIOD_MONTHLY;
             s.Every = 1;
             text(s.Next_Date, "04-01-1996");
             if (rc == 0) rc = tulva_set_schedule(&s);
             if (rc == 0) rc = DBInsertClass(&c);
             if (rc == 0) rc = tulva_delete_budget(1);
             if (rc == 0) rc = newBudget(1, 0, 9600.0);  // 2
             if (rc) {
                 (void)tulva_rollback();
                 return rc;
             }
             return tulva_commit();
         }},
    };
}

// The steps after which the book is, by the workload's design, not whole:
// a deletion made of its two pieces is whole only after both.
inline bool wholeAfter(std::size_t step, const std::vector<Step> &steps) {
    return std::string(steps[step].what) != "delete by its pieces";
}

}  // namespace tulva::testing::atomic
