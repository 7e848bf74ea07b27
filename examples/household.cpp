// Builds a small household database in the current directory through the
// public interface: two holders with their accounts, transactions typed the
// way a user types dates, entries out of date order, a deletion, a transfer,
// a small category tree and a split. Run korvel afterwards to list it.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "tulva.h"

namespace {

char szError[256];

ACCOUNT makeAccount(const char *holder, const char *name, const char *number, USHORT type) {
    ACCOUNT a;
    std::memset(&a, 0, sizeof a);
    std::snprintf(a.Account_Holder, sizeof a.Account_Holder, "%s", holder);
    std::snprintf(a.Account_Name, sizeof a.Account_Name, "%s", name);
    std::snprintf(a.Account_Number, sizeof a.Account_Number, "%s", number);
    a.Account_Type = type;
    return a;
}

// Enters a transaction and returns its record number (0 on failure).
ULONG enter(const ACCOUNT &account, const char *date, const char *payee, double amount, ULONG category = 0) {
    ACC_INFO t;
    std::memset(&t, 0, sizeof t);
    // A date longer than the field would be cut short and mean another day.
    if (std::strlen(date) >= sizeof t.Acc_Date) {
        std::fprintf(stderr, "household: date %s does not fit the date field\n", date);
        return 0;
    }
    t.Account_Ref = account.Record_Number;
    std::snprintf(t.Acc_Date, sizeof t.Acc_Date, "%s", date);
    std::snprintf(t.Payee, sizeof t.Payee, "%s", payee);
    t.Amount = amount;
    t.Category = category;
    long rc = DBInsertAccountInfo(&t, 1, szError);
    if (rc != 0) {
        std::fprintf(stderr, "household: transaction %s not stored (%ld)\n", payee, rc);
        return 0;
    }
    return t.Record_Number;
}

ULONG addCategory(const char *name, ULONG parent, ULONG type) {
    CATEGORY c;
    std::memset(&c, 0, sizeof c);
    std::snprintf(c.Name, sizeof c.Name, "%s", name);
    c.Parent = parent;
    c.Cat_Type = type;
    if (DBInsertCategory(&c) != 0) std::fprintf(stderr, "household: category %s not stored\n", name);
    return c.Record_Number;
}

}  // namespace

int main() {
    char szHost[100] = "";
    if (long rc = DBConnectFinance(szHost, szError); rc != 0) {
        std::fprintf(stderr, "household: cannot open the database here (%ld)\n", rc);
        return 1;
    }

    // A category tree: Auto > Car > Fuel, and Food at the top.
    ULONG autoCat = addCategory("Auto", 0, 2);
    ULONG car = addCategory("Car", autoCat, 2);
    ULONG fuel = addCategory("Fuel", car, 2);
    ULONG food = addCategory("Food", 0, 1);

    ACCOUNT cash = makeAccount("Anna", "Cash", "C-001", 4);
    ACCOUNT bank = makeAccount("Anna", "Checking", "11-2233", 1);
    ACCOUNT card = makeAccount("Mikko", "Credit Card", "4000-12", 3);
    for (ACCOUNT *a : {&cash, &bank, &card}) {
        if (DBInsertAccount(a) != 0) {
            std::fprintf(stderr, "household: account %s not stored\n", a->Account_Name);
            DBDisconnect();
            return 1;
        }
    }

    enter(bank, "3/5/96", "Salary", 2500.00);
    enter(bank, "Mar 10 96", "Rent", -950.00);
    enter(bank, "3/1/96", "Opening balance", 400.00);  // back-dated: later balances move
    ULONG fee = enter(bank, "3/10/96", "Bank fee", -4.50);
    enter(cash, "3/6/1996", "Market", -23.40, food);
    enter(cash, "yesterday", "Bakery", -6.80, food);
    ULONG groceries = enter(card, "March 7 96", "Groceries", -81.15, food);
    enter(card, "3.8.96", "Petrol", -52.00, fuel);

    // The fee was a mistake.
    ACC_INFO del;
    std::memset(&del, 0, sizeof del);
    del.Record_Number = fee;
    DBDeleteAccountInfo(&del);

    // Anna pays Mikko's card from her checking account: naming the partner
    // account turns the payment into a transfer with its other side.
    ULONG payment = enter(bank, "3/20/96", "Card payment", -81.15);
    ACC_INFO before;
    std::memset(&before, 0, sizeof before);
    before.Record_Number = payment;
    if (DBSelectAccount_Info(&before) == 0) {
        ACC_INFO after = before;
        std::snprintf(after.CrossHolder, sizeof after.CrossHolder, "%s", card.Account_Holder);
        std::snprintf(after.CrossName, sizeof after.CrossName, "%s", card.Account_Name);
        std::snprintf(after.Memo, sizeof after.Memo, "%s", "March statement");
        DBUpdateAccountInfo(&before, &after, const_cast<PSZ>(""));
    }

    // The groceries were partly fuel.
    SPLIT_INFO split;
    std::memset(&split, 0, sizeof split);
    split.Account_Ref = groceries;
    split.Category = food;
    split.Amount = -61.15;
    DBInsertSplitInfo(&split);
    split.Category = fuel;
    split.Amount = -20.00;
    DBInsertSplitInfo(&split);

    CATEGORY c;
    std::memset(&c, 0, sizeof c);
    c.Record_Number = fuel;
    char fullName[256];
    if (DBMakeCategoryName(&c, fullName) == 0) std::printf("category %lu: %s\n", (unsigned long)fuel, fullName);

    DBDisconnect();
    return 0;
}
