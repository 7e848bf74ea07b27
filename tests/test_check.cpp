// The check and the repair of a book. A healthy book is built through the
// interface, then damaged byte by byte in one way per rule; the check must
// name that kind of finding and no other, and the repair must mend what it
// claims to, leave a healthy book as it is, and change nothing the second
// time. Also the faults through which damage used to get in.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "engine_state.h"
#include "test_transactions_fixture.h"

namespace tulva::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

std::vector<TULVA_FINDING> check() {
    std::vector<TULVA_FINDING> out;
    EXPECT_EQ(tulva_check(
                  [](const TULVA_FINDING *f, void *ctx) -> long {
                      static_cast<std::vector<TULVA_FINDING> *>(ctx)->push_back(*f);
                      return 0;
                  },
                  &out, nullptr),
              TULVA_OK);
    return out;
}

std::vector<TULVA_FINDING> repair(long expect = TULVA_OK) {
    std::vector<TULVA_FINDING> out;
    ULONG count = 12345;
    EXPECT_EQ(tulva_repair(
                  [](const TULVA_FINDING *f, void *ctx) -> long {
                      static_cast<std::vector<TULVA_FINDING> *>(ctx)->push_back(*f);
                      return 0;
                  },
                  &out, &count),
              expect);
    EXPECT_EQ(count, out.size());
    return out;
}

std::set<std::string> kinds(const std::vector<TULVA_FINDING> &findings) {
    std::set<std::string> out;
    for (const TULVA_FINDING &f : findings) out.insert(tulva_finding_kind_name(f.lKind));
    return out;
}

std::string describe(const std::vector<TULVA_FINDING> &findings) {
    std::string out;
    for (const TULVA_FINDING &f : findings)
        out += std::string(tulva_finding_kind_name(f.lKind)) + " " + f.szFile + " #" + std::to_string(f.lEntry) + " @" +
               std::to_string(f.ulPosition) + ": " + f.szText + " (expected " + f.szExpected + ", found " +
               f.szFound + ")\n";
    return out;
}

// Every file of the book, by name (a sealed journal covers nothing and is
// left out).
Files bookFiles() { return tulva::testing::bookFiles(); }

// ---- byte-level damage ------------------------------------------------------

// A record's text as an index entry holds it.
template <std::size_t N>
std::string_view keyOf(const char (&field)[N]) {
    return {field, strnlen(field, N - 1)};
}

Bytes readBook(const std::string &name) { return fileBytes(dbFile(name)); }
void writeBook(const std::string &name, const Bytes &b) { writeFileBytes(dbFile(name), b); }

template <class T>
void poke(const std::string &name, std::size_t at, const T &value) {
    Bytes b = readBook(name);
    ASSERT_LE(at + sizeof value, b.size()) << name;
    std::memcpy(b.data() + at, &value, sizeof value);
    writeBook(name, b);
}

template <class T>
T peek(const std::string &name, std::size_t at) {
    Bytes b = readBook(name);
    T v{};
    if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// Changes a record of the data file in place.
template <class R>
void editRecord(ULONG pos, const std::function<void(R &)> &edit) {
    R r = recordAt<R>(pos);
    edit(r);
    poke("ZemDB.dat", pos, r);
}

template <class E>
std::size_t indexOf(const std::string &file, const std::function<bool(const E &)> &which) {
    auto entries = fileEntries<E>(dbFile(file));
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (which(entries[i])) return i;
    ADD_FAILURE() << "no such entry in " << file;
    return 0;
}

template <class E>
void editEntry(const std::string &file, std::size_t i, const std::function<void(E &)> &edit) {
    E e = peek<E>(file, i * sizeof(E));
    edit(e);
    poke(file, i * sizeof(E), e);
}

template <class E>
void removeEntry(const std::string &file, std::size_t i) {
    Bytes b = readBook(file);
    b.erase(b.begin() + i * sizeof(E), b.begin() + (i + 1) * sizeof(E));
    writeBook(file, b);
}

template <class E>
void insertEntry(const std::string &file, std::size_t i, const E &e) {
    Bytes b = readBook(file);
    const auto *p = reinterpret_cast<const uint8_t *>(&e);
    b.insert(b.begin() + i * sizeof(E), p, p + sizeof(E));
    writeBook(file, b);
}

// ---- the healthy book ---------------------------------------------------------

// What the damage needs to know about the book.
struct Book {
    USHORT cash, savings, card, spare;
    ULONG t1, t2, t3, t4, t5, t7, t8, t9;
    ULONG cAuto, cCar, cFood;

    static ULONG txAt(ULONG number) {
        for (const ACCINFO_IDX &e : fileEntries<ACCINFO_IDX>(dbFile("AccInfo.idx")))
            if (e.ulRecNum == number) return e.ulAccts;
        ADD_FAILURE() << "no entry " << number;
        return 0;
    }
    static ULONG accountAt(USHORT number) {
        for (const ACCOUNT_IDX &e : fileEntries<ACCOUNT_IDX>(dbFile("Accounts.idx")))
            if (e.ulRecNo == number) return e.ulAccts;
        ADD_FAILURE() << "no account " << number;
        return 0;
    }
    static ULONG categoryAt(ULONG number) {
        for (const CATPNAME_IDX &e : fileEntries<CATPNAME_IDX>(dbFile("CatName.idx")))
            if (e.ulRecNum == number) return e.ulAccts;
        ADD_FAILURE() << "no category " << number;
        return 0;
    }
    static std::size_t dateEntryOf(ULONG pos) {
        return indexOf<ACCINFOREFDT_IDX>("AInfRefD.idx", [&](const ACCINFOREFDT_IDX &e) { return e.ulAccts == pos; });
    }
};

class CheckTest : public TxTest {
protected:
    void SetUp() override {
        TxTest::SetUp();
        b.cash = account("Ann", "Cash");
        b.savings = account("Ann", "Savings");
        b.card = account("Bob", "Card");
        b.spare = account("Cy", "Spare");
        b.t1 = add(b.cash, "03-01-1996", 100.0, "Opening");
        b.t2 = add(b.cash, "03-05-1996", -20.0, "Market");
        b.t3 = add(b.cash, "03-05-1996", -5.0, "Bakery");  // the day's second
        b.t4 = add(b.cash, "03-03-1996", 40.0, "Refund");  // back-dated
        b.t5 = add(b.savings, "03-02-1996", 500.0, "Deposit");
        b.t9 = add(b.card, "03-04-1996", -12.0, "Shop");
        b.t7 = add(b.cash, "03-20-1996", -30.0, "Card payment");
        // Naming Bob's card makes it a transfer; its other side is the last
        // entry of the card.
        ACC_INFO before = stored(b.t7);
        ACC_INFO after = before;
        setText(after.CrossHolder, "Bob");
        setText(after.CrossName, "Card");
        char none[] = "";
        ASSERT_EQ(DBUpdateAccountInfo(&before, &after, none), 0);
        b.t8 = stored(b.t7).CrossNum;
        ASSERT_NE(b.t8, 0u);
        // A deleted entry leaves its position on the free list.
        ACC_INFO gone{};
        gone.Record_Number = add(b.savings, "03-21-1996", -1.0, "Mistake");
        ASSERT_EQ(DBDeleteAccountInfo(&gone), 0);

        b.cAuto = category("Auto", 0, 2);
        b.cCar = category("Car", b.cAuto, 2);
        b.cFood = category("Food", 0, 1);
        // The first line's reference and category are both 1, which the
        // overlap damage needs (see there).
        split(1, b.cAuto, "part a", -60.0);
        split(b.t3, b.cFood, "part b", -5.0);

        // Budgets in category order Car, Food 3/1996, Food 4/1996; the
        // second one's position on the free list.
        budget(b.cFood, 3, 200.0);
        budget(b.cAuto, 0, 1200.0);
        budget(b.cCar, 3, 50.0);
        budget(b.cFood, 4, 210.0);
        ASSERT_EQ(tulva_delete_budget(2), 0);
        MEMORIZED rent{};
        setText(rent.Payee, "Landlord");
        rent.Amount = -700.0;
        ASSERT_EQ(DBInsertMemorized(&rent), 0);
        MEMORIZED loan{};
        setText(loan.Payee, "Bank");
        ASSERT_EQ(DBInsertMemorized(&loan), 0);
        TULVA_SCHEDULE monthly{};
        monthly.Record_Number = rent.Record_Number;
        monthly.Account_Ref = b.cash;
        monthly.Period = TULVA_PERIOD_MONTHLY;
        monthly.Every = 1;
        setText(monthly.Next_Date, "04-01-1996");
        ASSERT_EQ(tulva_set_schedule(&monthly), 0);
        for (const char *name : {"work", "home"}) {
            CLASS c{};
            setText(c.Name, name);
            ASSERT_EQ(DBInsertClass(&c), 0);
        }

        ASSERT_EQ(describe(check()), "") << "the book is not healthy to start with";
        healthy = bookFiles();
    }

    ULONG category(const char *name, ULONG parent, ULONG type) {
        CATEGORY c{};
        setText(c.Name, name);
        c.Parent = parent;
        c.Cat_Type = type;
        EXPECT_EQ(DBInsertCategory(&c), 0);
        return c.Record_Number;
    }

    void split(ULONG ref, ULONG cat, const char *memo, double amount) {
        SPLIT_INFO s{};
        s.Account_Ref = ref;
        s.Category = cat;
        setText(s.Memo, memo);
        s.Amount = amount;
        EXPECT_EQ(DBInsertSplitInfo(&s), 0);
    }

    void budget(ULONG cat, SHORT month, double amount) {
        BUDGET g{};
        g.Category = cat;
        g.Month = month;
        g.Year = 1996;
        g.Amount = amount;
        EXPECT_EQ(DBInsertBudget(&g), 0);
    }

    Book b{};
    Files healthy;
};

// The last budget entry (Food 4/1996) and its record, changed alike: the
// entry stays in its place and agrees with its record.
void editLastBudget(const std::function<void(BUDGET &)> &edit) {
    const std::size_t last = fileEntries<BUDGETCAT_IDX>(dbFile("BudCat.idx")).size() - 1;
    const BUDGETCAT_IDX e = peek<BUDGETCAT_IDX>("BudCat.idx", last * sizeof e);
    editRecord<BUDGET>(e.ulAccts, edit);
    const BUDGET r = recordAt<BUDGET>(e.ulAccts);
    editEntry<BUDGETCAT_IDX>("BudCat.idx", last, [&](BUDGETCAT_IDX &x) {
        x.ulCategory = r.Category;
        x.sMonth = r.Month;
        x.sYear = r.Year;
    });
}

// ---- one damage per rule ------------------------------------------------------

struct Damage {
    const char *name;
    void (*apply)(const Book &);
    LONG kind;
    bool restores;  // the repair gives back the healthy book byte for byte
};

const Damage kDamages[] = {
    {"IndexEndsInPartOfAnEntry", [](const Book &) {
         Bytes d = readBook("AInfRefD.idx");
         d.insert(d.end(), {1, 2, 3});
         writeBook("AInfRefD.idx", d);
     }, TULVA_FIND_FILE_TAIL, true},
    {"CounterCellPastTheEnd", [](const Book &) { poke("AccNum.idx", 0, ULONG{0x7ffffff0}); },
     TULVA_FIND_COUNTER_CELL, false},
    {"StoredCounterCut", [](const Book &) { writeBook("CatRecNo.idx", {3, 0}); }, TULVA_FIND_COUNTER_CELL, true},
    {"AccountCounterBelowNumbersInUse", [](const Book &) {
         poke("ZemDB.dat", peek<ULONG>("AccNum.idx", 0), ULONG{1});
     }, TULVA_FIND_COUNTER_LOW, true},
    // Account numbers are cut to 16 bits: 65538 hands out 3 again.
    {"AccountCounterWrapsIntoNumbersInUse", [](const Book &) {
         poke("ZemDB.dat", peek<ULONG>("AccNum.idx", 0), ULONG{65538});
     }, TULVA_FIND_COUNTER_LOW, true},
    // The next number would start again from 0.
    {"CategoryCounterAtItsLastNumber", [](const Book &) { poke("CatRecNo.idx", 0, ULONG{0xffffffff}); },
     TULVA_FIND_COUNTER_LOW, true},
    // Transaction numbers must stay below 2^31, the reach of their index's order.
    {"TransactionCounterBeyondTheOrder", [](const Book &) {
         poke("ZemDB.dat", peek<ULONG>("AccInNum.idx", 0), ULONG{0xc2c2c2c2});
     }, TULVA_FIND_COUNTER_LOW, false},
    {"SplitCounterBelowNumbersInUse", [](const Book &) { poke("SplRecNo.idx", 0, ULONG{0}); },
     TULVA_FIND_COUNTER_LOW, true},
    {"SplitEntryPastTheEnd", [](const Book &) {
         editEntry<SPLITINFO_IDX>("SplInfo.idx", 1, [](SPLITINFO_IDX &e) {
             e.ulAccts = static_cast<ULONG>(fileSize("KORVEL/ZemDB.dat"));
         });
     }, TULVA_FIND_ENTRY_OUTSIDE, false},
    {"SplitIndexNamesAPositionTwice", [](const Book &) {
         SPLITINFO_IDX first = peek<SPLITINFO_IDX>("SplInfo.idx", 0);
         poke("SplInfo.idx", sizeof first, first);
     }, TULVA_FIND_ENTRY_DUPLICATE, false},
    {"NumberEntryLeadsToAnAccount", [](const Book &) {
         ACCINFO_IDX e{Book::accountAt(1), 99};
         Bytes d = readBook("AccInfo.idx");
         const auto *p = reinterpret_cast<const uint8_t *>(&e);
         d.insert(d.end(), p, p + sizeof e);
         writeBook("AccInfo.idx", d);
     }, TULVA_FIND_ENTRY_STRAY, true},
    {"DateEntryMissing", [](const Book &b) {
         removeEntry<ACCINFOREFDT_IDX>("AInfRefD.idx", Book::dateEntryOf(b.txAt(b.t3)));
     }, TULVA_FIND_ENTRY_MISSING, true},
    {"HolderEntryMissing", [](const Book &b) {
         removeEntry<ACCOUNT_IDX>("Accounts.idx", indexOf<ACCOUNT_IDX>("Accounts.idx", [&](const ACCOUNT_IDX &e) {
                                      return e.ulRecNo == b.savings;
                                  }));
     }, TULVA_FIND_ENTRY_MISSING, true},
    {"DateEntryNamesAnotherDay", [](const Book &b) {
         editEntry<ACCINFOREFDT_IDX>("AInfRefD.idx", Book::dateEntryOf(b.txAt(b.t4)),
                                     [](ACCINFOREFDT_IDX &e) { e.ulDate += 1; });
     }, TULVA_FIND_ENTRY_MISMATCH, true},
    {"NumberEntryNamesAnotherNumber", [](const Book &b) {
         editEntry<ACCINFO_IDX>("AccInfo.idx", indexOf<ACCINFO_IDX>("AccInfo.idx", [&](const ACCINFO_IDX &e) {
                                    return e.ulRecNum == b.t2;
                                }),
                                [](ACCINFO_IDX &e) { e.ulRecNum = 77; });
     }, TULVA_FIND_ENTRY_MISMATCH, true},
    {"HolderEntryNamesAnotherHolder", [](const Book &b) {
         editEntry<ACCOUNT_IDX>("Accounts.idx", indexOf<ACCOUNT_IDX>("Accounts.idx", [&](const ACCOUNT_IDX &e) {
                                    return e.ulRecNo == b.card;
                                }),
                                [](ACCOUNT_IDX &e) { e.Holder[1] = 'a'; });
     }, TULVA_FIND_ENTRY_MISMATCH, true},
    {"HolderEntryNotZeroFilled", [](const Book &) {
         editEntry<ACCOUNT_IDX>("Accounts.idx", 0, [](ACCOUNT_IDX &e) { e.Holder[5] = 'x'; });
     }, TULVA_FIND_ENTRY_PADDING, true},
    {"NumberIndexOutOfOrder", [](const Book &) {
         ACCINFO_IDX a = peek<ACCINFO_IDX>("AccInfo.idx", 0), c = peek<ACCINFO_IDX>("AccInfo.idx", 8);
         poke("AccInfo.idx", 0, c);
         poke("AccInfo.idx", 8, a);
     }, TULVA_FIND_ENTRY_ORDER, true},
    {"AccountRecordRenumbered", [](const Book &b) {
         editRecord<ACCOUNT>(Book::accountAt(b.spare), [](ACCOUNT &a) { a.Record_Number = 9; });
     }, TULVA_FIND_RECORD_NUMBER, true},
    // Above every number the counter handed out, while the entry holds one.
    {"TransactionRecordRenumbered", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t2), [](ACC_INFO &t) { t.Record_Number = 500; });
     }, TULVA_FIND_RECORD_NUMBER, true},
    {"RunningBalanceOff", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t2), [](ACC_INFO &t) { t.Balance += 5.0; });
     }, TULVA_FIND_RUNNING_BALANCE, true},
    {"DaySequenceRepeats", [](const Book &b) {
         ULONG pos = b.txAt(b.t3);
         editRecord<ACC_INFO>(pos, [](ACC_INFO &t) { t.Trans_Num = 0; });
         editEntry<ACCINFOREFDT_IDX>("AInfRefD.idx", Book::dateEntryOf(pos), [](ACCINFOREFDT_IDX &e) { e.ulTrans = 0; });
     }, TULVA_FIND_DAY_SEQUENCE, true},
    {"AccountBalanceOff", [](const Book &b) {
         editRecord<ACCOUNT>(Book::accountAt(b.savings), [](ACCOUNT &a) { a.Account_Balance += 7.0; });
     }, TULVA_FIND_ACCOUNT_BALANCE, true},
    {"PartnerNeverStored", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t1), [](ACC_INFO &t) { t.CrossNum = 999; });
     }, TULVA_FIND_PARTNER_GONE, true},
    {"TransferNamesAnotherAccount", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t7), [&](ACC_INFO &t) { t.CrossAcc = b.savings; });
     }, TULVA_FIND_PARTNER_ACCOUNT, true},
    {"FreePositionPastTheEnd", [](const Book &) {
         poke("AcctInfo.del", 0, static_cast<ULONG>(fileSize("KORVEL/ZemDB.dat") + 8));
     }, TULVA_FIND_FREE_OUTSIDE, false},
    {"FreePositionInUse", [](const Book &b) { poke("AcctInfo.del", 0, b.txAt(b.t2)); }, TULVA_FIND_FREE_LIVE, false},
    {"FreePositionListedTwice", [](const Book &) {
         Bytes d = readBook("AcctInfo.del");
         Bytes twice = d;
         twice.insert(twice.end(), d.begin(), d.end());
         writeBook("AcctInfo.del", twice);
     }, TULVA_FIND_FREE_DUPLICATE, true},
    // ---- findings that need a person: the repair changes nothing ----
    {"TwoAccountsShareANumber", [](const Book &b) {
         ULONG pos = Book::accountAt(b.spare);
         editRecord<ACCOUNT>(pos, [](ACCOUNT &a) { a.Record_Number = 1; });
         auto one = [](auto &e) { e.ulRecNo = 1; };
         editEntry<ACCOUNT_IDX>("Accounts.idx",
                                indexOf<ACCOUNT_IDX>("Accounts.idx", [&](const ACCOUNT_IDX &e) { return e.ulAccts == pos; }),
                                one);
         editEntry<ACCOUNTNUMBER_IDX>(
             "AccountNum.idx",
             indexOf<ACCOUNTNUMBER_IDX>("AccountNum.idx", [&](const ACCOUNTNUMBER_IDX &e) { return e.ulAccts == pos; }),
             one);
     }, TULVA_FIND_NUMBER_SHARED, false},
    // The engine stores an entry of an account that does not exist (it
    // beeps); no byte change makes one more plainly.
    {"EntryOfNoAccount", [](const Book &) {
         ACC_INFO t{};
         t.Account_Ref = 77;
         setText(t.Acc_Date, "03-01-1996");
         t.Amount = 3.0;
         char err[256] = "";
         ASSERT_EQ(DBInsertAccountInfo(&t, 1, err), 0);
     }, TULVA_FIND_NO_ACCOUNT, false},
    // The same day number as 03-01-1996, so the index still agrees.
    {"DateNotOnTheCalendar", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t1), [](ACC_INFO &t) { std::memcpy(t.Acc_Date, "02-30-1996", 11); });
     }, TULVA_FIND_BAD_DATE, false},
    {"AmountNotANumber", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t2), [](ACC_INFO &t) { t.Amount = std::numeric_limits<double>::quiet_NaN(); });
     }, TULVA_FIND_BAD_AMOUNT, false},
    // Beyond 10^13 either way the programs cannot count an amount in cents.
    {"AmountInfinite", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t2), [](ACC_INFO &t) { t.Amount = -std::numeric_limits<double>::infinity(); });
     }, TULVA_FIND_BAD_AMOUNT, false},
    {"AmountFarBeyondTheBound", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t2), [](ACC_INFO &t) { t.Amount = 1e300; });
     }, TULVA_FIND_BAD_AMOUNT, false},
    {"AmountJustBeyondTheBound", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t2), [](ACC_INFO &t) { t.Amount = -2e13; });
     }, TULVA_FIND_BAD_AMOUNT, false},
    {"SplitAmountBeyondTheBound", [](const Book &) {
         SPLITINFO_IDX first = peek<SPLITINFO_IDX>("SplInfo.idx", 0);
         editRecord<SPLIT_INFO>(first.ulAccts, [](SPLIT_INFO &s) { s.Amount = 2e13; });
     }, TULVA_FIND_BAD_AMOUNT, false},
    {"AccountLimitNotANumber", [](const Book &b) {
         editRecord<ACCOUNT>(Book::accountAt(b.card),
                             [](ACCOUNT &a) { a.Account_Limit = std::numeric_limits<double>::quiet_NaN(); });
     }, TULVA_FIND_BAD_AMOUNT, false},
    {"PayeeWithoutTerminator", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t5), [](ACC_INFO &t) { std::memset(t.Payee, 'P', sizeof t.Payee); });
     }, TULVA_FIND_RECORD_TEXT, false},
    // A second split entry 4 bytes into the first line: there the
    // reference reads the line's category, which is the same 1, so the
    // entry agrees with what it leads to; but it leads into a line in use.
    {"SplitEntryLeadsIntoAnotherLine", [](const Book &) {
         SPLITINFO_IDX first = peek<SPLITINFO_IDX>("SplInfo.idx", 0);
         insertEntry("SplInfo.idx", 1, SPLITINFO_IDX{first.ulAccts + 4, first.ulRecNum});
     }, TULVA_FIND_ENTRY_STRAY, true},
    // An account both account indexes name, 2 bytes before Cy's (and into
    // the end of Bob's): the entries agree with what lies there, so no
    // record can be told from the others and none is changed.
    {"AccountsOverlap", [](const Book &b) {
         ULONG pos = Book::accountAt(b.spare) - 2;
         ACCOUNT a = recordAt<ACCOUNT>(pos);
         ACCOUNT_IDX h{};
         h.ulAccts = pos;
         h.ulRecNo = a.Record_Number;
         setText(h.Holder, std::string(keyOf(a.Account_Holder)).c_str());
         setText(h.Name, std::string(keyOf(a.Account_Name)).c_str());
         ACCOUNTNUMBER_IDX n{};
         n.ulAccts = pos;
         n.ulRecNo = a.Record_Number;
         setText(n.Account_Number, std::string(keyOf(a.Account_Number)).c_str());
         // Both sort first: a holder of a control character (Cy's number),
         // and an empty number like every other.
         ASSERT_LT(h.Holder[0], 'A');
         ASSERT_EQ(n.Account_Number[0], '\0');
         insertEntry("Accounts.idx", 0, h);
         insertEntry("AccountNum.idx", 0, n);
     }, TULVA_FIND_RECORD_OVERLAP, false},
    {"PartnerNamesAnotherEntry", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t8), [&](ACC_INFO &t) { t.CrossNum = b.t1; });
     }, TULVA_FIND_PARTNER_LINK, false},
    // The partner is the card's last entry: its balance and the card's move
    // with it, so only the pair disagrees.
    {"PartnerAmountNotNegated", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t8), [](ACC_INFO &t) {
             t.Amount += 1.0;
             t.Balance += 1.0;
         });
         editRecord<ACCOUNT>(Book::accountAt(b.card), [](ACCOUNT &a) { a.Account_Balance += 1.0; });
     }, TULVA_FIND_PARTNER_AMOUNT, false},
    {"PartnerOnAnotherDay", [](const Book &b) {
         ULONG pos = b.txAt(b.t8);
         editRecord<ACC_INFO>(pos, [](ACC_INFO &t) { std::memcpy(t.Acc_Date, "03-25-1996", 11); });
         char later[] = "03-25-1996";
         editEntry<ACCINFOREFDT_IDX>("AInfRefD.idx", Book::dateEntryOf(pos),
                                     [&](ACCINFOREFDT_IDX &e) { e.ulDate = static_cast<ULONG>(NumberDate1(later)); });
     }, TULVA_FIND_PARTNER_DATE, false},
    {"CategoryParentMissing", [](const Book &b) {
         editRecord<CATEGORY>(Book::categoryAt(b.cFood), [](CATEGORY &c) { c.Parent = 99; });
     }, TULVA_FIND_CATEGORY_PARENT, false},
    {"CategoriesInACircle", [](const Book &b) {
         editRecord<CATEGORY>(Book::categoryAt(b.cAuto), [&](CATEGORY &c) { c.Parent = b.cCar; });
     }, TULVA_FIND_CATEGORY_CYCLE, false},
    // The last split line's reference, in its record and its entry.
    {"SplitReferenceBeyondTheOrder", [](const Book &) {
         SPLITINFO_IDX last = peek<SPLITINFO_IDX>("SplInfo.idx", sizeof(SPLITINFO_IDX));
         editRecord<SPLIT_INFO>(last.ulAccts, [](SPLIT_INFO &s) { s.Account_Ref = 0x90000000u; });
         editEntry<SPLITINFO_IDX>("SplInfo.idx", 1, [](SPLITINFO_IDX &e) { e.ulRecNum = 0x90000000u; });
     }, TULVA_FIND_NUMBER_RANGE, false},
    {"SplitEntryNamesAnotherReference", [](const Book &) {
         editEntry<SPLITINFO_IDX>("SplInfo.idx", 1, [](SPLITINFO_IDX &e) { e.ulRecNum = 9; });
     }, TULVA_FIND_SPLIT_ENTRY, false},
    {"BudgetNamesACategoryThatIsNotThere", [](const Book &) { editLastBudget([](BUDGET &g) { g.Category = 99; }); },
     TULVA_FIND_NO_CATEGORY, false},
    {"BudgetMonthOutOfRange", [](const Book &) { editLastBudget([](BUDGET &g) { g.Month = 13; }); },
     TULVA_FIND_BAD_PERIOD, false},
    {"BudgetAmountNotANumber", [](const Book &) {
         editLastBudget([](BUDGET &g) { g.Amount = std::numeric_limits<double>::quiet_NaN(); });
     }, TULVA_FIND_BAD_AMOUNT, false},
    // The entry goes back to its place with its record's key.
    {"BudgetEntryKeyIsNotItsRecords", [](const Book &) {
         editEntry<BUDGETCAT_IDX>("BudCat.idx", 0, [](BUDGETCAT_IDX &e) { e.sMonth = 11; });
     }, TULVA_FIND_ENTRY_MISMATCH, true},
    // An entry on a category's record, which holds the number it names.
    {"BudgetEntryLeadsIntoAnotherRecord", [](const Book &b) {
         insertEntry("BudCat.idx", 3, BUDGETCAT_IDX{Book::categoryAt(b.cFood), b.cFood, 0xFFFFFFFFu, 1, 1});
     }, TULVA_FIND_ENTRY_STRAY, true},
    {"BudgetCounterBelowNumbersInUse", [](const Book &) { poke("BudRecNo.idx", 0, ULONG{1}); },
     TULVA_FIND_COUNTER_LOW, false},
    {"BudgetFreePositionInsideARecord", [](const Book &b) {
         Bytes d = readBook("Budget.del");
         const ULONG at = Book::categoryAt(b.cCar);
         const auto *p = reinterpret_cast<const uint8_t *>(&at);
         d.insert(d.begin(), p, p + sizeof at);
         writeBook("Budget.del", d);
     }, TULVA_FIND_FREE_LIVE, true},
    {"ScheduleWithAPeriodOutOfRange", [](const Book &) {
         const MEMORIZEDNUM_IDX first = peek<MEMORIZEDNUM_IDX>("MemNum.idx", 0);
         poke("ZemDB.dat", first.ulAccts + sizeof(MEMORIZED) + offsetof(TULVA_SCHEDULE, Period), USHORT{7});
     }, TULVA_FIND_BAD_PERIOD, false},
    {"ScheduleWithADateThatIsNoDate", [](const Book &) {
         const MEMORIZEDNUM_IDX first = peek<MEMORIZEDNUM_IDX>("MemNum.idx", 0);
         poke("ZemDB.dat", first.ulAccts + sizeof(MEMORIZED) + offsetof(TULVA_SCHEDULE, Next_Date), '9');
     }, TULVA_FIND_BAD_DATE, false},
    {"MemorizedIndexOutOfOrder", [](const Book &) {
         const MEMORIZEDNUM_IDX first = peek<MEMORIZEDNUM_IDX>("MemNum.idx", 0);
         const MEMORIZEDNUM_IDX second = peek<MEMORIZEDNUM_IDX>("MemNum.idx", sizeof first);
         poke("MemNum.idx", 0, second);
         poke("MemNum.idx", sizeof first, first);
     }, TULVA_FIND_ENTRY_ORDER, true},
    {"MemorizedEntryLeadsPastTheEnd", [](const Book &) {
         editEntry<MEMORIZEDNUM_IDX>("MemNum.idx", 1, [](MEMORIZEDNUM_IDX &e) {
             e.ulAccts = static_cast<ULONG>(fileSize("KORVEL/ZemDB.dat")) - 100;
         });
     }, TULVA_FIND_ENTRY_OUTSIDE, false},
    {"ClassEntryNameIsNotItsRecords", [](const Book &) {
         editEntry<CLASSNAME_IDX>("ClsName.idx", 0, [](CLASSNAME_IDX &e) { e.Name[0] = 'z'; });
     }, TULVA_FIND_ENTRY_MISMATCH, true},
    {"ClassEntryBytesAfterItsName", [](const Book &) {
         editEntry<CLASSNAME_IDX>("ClsName.idx", 1, [](CLASSNAME_IDX &e) { e.Name[30] = 'x'; });
     }, TULVA_FIND_ENTRY_PADDING, true},
};

class Damaged : public CheckTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(Damaged, CheckNamesTheFindingAndRepairMendsWhatItClaims) {
    const Damage &d = GetParam();
    d.apply(b);
    Files damaged = bookFiles();
    ASSERT_NE(damaged, healthy) << "the damage changed nothing";

    auto found = check();
    EXPECT_EQ(kinds(found), std::set<std::string>{tulva_finding_kind_name(d.kind)}) << describe(found);
    ASSERT_FALSE(found.empty());
    bool mendable = found[0].lMend == TULVA_MEND_REPAIR;
    for (const TULVA_FINDING &f : found) {
        EXPECT_EQ(f.lMend, found[0].lMend) << "one kind, one way of mending";
        EXPECT_NE(f.szText[0], '\0');
        EXPECT_NE(std::string(f.szFile).find("KORVEL\\"), std::string::npos);
    }
    EXPECT_EQ(bookFiles(), damaged) << "the check changed the book";

    auto changes = repair();
    if (!mendable) {
        EXPECT_TRUE(changes.empty()) << describe(changes);
        EXPECT_EQ(bookFiles(), damaged) << "the repair changed what needs a person";
        EXPECT_EQ(describe(check()), describe(found));
        return;
    }
    EXPECT_EQ(describe(changes), describe(found)) << "each finding is one change";
    EXPECT_EQ(describe(check()), "") << "the repair left findings";
    Files repaired = bookFiles();
    if (d.restores) {
        EXPECT_EQ(repaired, healthy) << "the repair did not give back the healthy book";
    }
    EXPECT_TRUE(repair().empty()) << "a second repair found more to do";
    EXPECT_EQ(bookFiles(), repaired) << "a second repair changed bytes";
}

INSTANTIATE_TEST_SUITE_P(Check, Damaged, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

// ---- one pass -------------------------------------------------------------------

// Damage whose mending touches what other rules look at (a counter's cell,
// a record under another entry, the two sides of a transfer): after one
// repair the check finds nothing the repair can mend, and a second repair
// changes no byte.
struct Settle {
    const char *name;
    void (*apply)(const Book &);
    bool healthyAfter;  // nothing at all is left for a person
};

const Settle kSettles[] = {
    // The transaction counter's cell inside an entry's record: the cell
    // moves to the end, and the record keeps its bytes.
    {"CounterCellInsideARecord", [](const Book &b) {
         poke("AccInNum.idx", 0, static_cast<ULONG>(b.txAt(b.t2) + 8));
     }, true},
    // Both counters in one record, one of them on the other's cell.
    {"BothCounterCellsInsideOneRecord", [](const Book &b) {
         ULONG at = Book::accountAt(b.savings) + 16;
         poke("AccNum.idx", 0, at);
         poke("AccInNum.idx", 0, at + 2);
     }, true},
    // A split entry whose line would lie on a transfer side, its reference
    // on the side's partner number: it names another reference (for a
    // person) until the repair unlinks the side, whose partner is gone, and
    // makes the reference 0 as the entry says; then it leads into a record
    // in use and goes.
    {"SplitEntryMadeStrayByTheRepair", [](const Book &b) {
         ULONG pos = b.txAt(b.t1);
         editRecord<ACC_INFO>(pos, [](ACC_INFO &t) {
             t.CrossNum = 999;
             t.CrossAcc = 3;
         });
         ULONG line = pos + offsetof(ACC_INFO, CrossNum) - offsetof(SPLIT_INFO, Account_Ref);
         insertEntry("SplInfo.idx", 0, SPLITINFO_IDX{line, 0});
     }, true},
    // A transfer whose side's record number is damaged above the counter
    // and whose other side names the wrong account: the number comes back
    // from the entry before the links are followed.
    {"TransferSideRenumberedAndNamingAnotherAccount", [](const Book &b) {
         editRecord<ACC_INFO>(b.txAt(b.t8), [](ACC_INFO &t) { t.Record_Number = 700; });
         editRecord<ACC_INFO>(b.txAt(b.t7), [&](ACC_INFO &t) { t.CrossAcc = b.savings; });
     }, true},
    // A transfer side whose partner is gone, while the partner's entry
    // lies into another record: the stray entry goes and the side is
    // unlinked in the same repair.
    {"TransferPartnerEntryStray", [](const Book &b) {
         ULONG side = b.txAt(b.t8);
         removeEntry<ACCINFOREFDT_IDX>("AInfRefD.idx", Book::dateEntryOf(side));
         editEntry<ACCINFO_IDX>("AccInfo.idx", indexOf<ACCINFO_IDX>("AccInfo.idx", [&](const ACCINFO_IDX &e) {
                                    return e.ulAccts == side;
                                }),
                                [&](ACCINFO_IDX &e) { e.ulAccts = b.txAt(b.t1) + 4; });
     }, false},
};

class Settles : public CheckTest, public ::testing::WithParamInterface<Settle> {};

TEST_P(Settles, OneRepairLeavesNothingToMend) {
    GetParam().apply(b);
    auto found = check();
    ASSERT_FALSE(found.empty());
    auto changes = repair();
    EXPECT_FALSE(changes.empty());
    auto left = check();
    for (const TULVA_FINDING &f : left) EXPECT_EQ(f.lMend, TULVA_MEND_PERSON) << describe({f});
    if (GetParam().healthyAfter) {
        EXPECT_EQ(describe(left), "");
    }
    Files repaired = bookFiles();
    EXPECT_EQ(describe(repair()), "") << "a second repair found more to do";
    EXPECT_EQ(bookFiles(), repaired) << "a second repair changed bytes";
}

INSTANTIATE_TEST_SUITE_P(Check, Settles, ::testing::ValuesIn(kSettles),
                         [](const ::testing::TestParamInfo<Settle> &i) { return std::string(i.param.name); });

// ---- texts with control characters ------------------------------------------------

// A payee that would clear a person's screen, a name of an account, a
// category's name and a split line's memo: each is a finding the repair
// mends with blanks, and the account's index entries follow its name.
TEST_F(CheckTest, ControlCharactersInTextsAreBlanked) {
    editRecord<ACC_INFO>(b.txAt(b.t5), [](ACC_INFO &t) { setText(t.Payee, "Dep\x1b[2Josit"); });
    editRecord<ACCOUNT>(Book::accountAt(b.card), [](ACCOUNT &a) { setText(a.Account_Name, "Ca\trd"); });
    editRecord<CATEGORY>(Book::categoryAt(b.cFood), [](CATEGORY &c) { setText(c.Descrip, "bell\x07\x7f"); });
    SPLITINFO_IDX line = peek<SPLITINFO_IDX>("SplInfo.idx", 0);
    editRecord<SPLIT_INFO>(line.ulAccts, [](SPLIT_INFO &s) { setText(s.Memo, "part\ra"); });
    Files damaged = bookFiles();

    auto found = check();
    std::vector<TULVA_FINDING> texts;
    for (const TULVA_FINDING &f : found)
        if (f.lKind == TULVA_FIND_RECORD_TEXT) texts.push_back(f);
    ASSERT_EQ(texts.size(), 4u) << describe(found);
    for (const TULVA_FINDING &f : texts) EXPECT_EQ(f.lMend, TULVA_MEND_REPAIR) << describe({f});
    EXPECT_STREQ(texts[0].szFound, "control characters in: name");  // accounts come first
    // The holder/name entry still holds the tab: it disagrees with the
    // record once the name is blanked.
    EXPECT_EQ(kinds(found), (std::set<std::string>{"record-text", "entry-mismatch"})) << describe(found);
    EXPECT_EQ(bookFiles(), damaged);

    repair();
    EXPECT_EQ(describe(check()), "");
    EXPECT_STREQ(recordAt<ACC_INFO>(b.txAt(b.t5)).Payee, "Dep [2Josit");
    EXPECT_STREQ(recordAt<ACCOUNT>(Book::accountAt(b.card)).Account_Name, "Ca rd");
    EXPECT_STREQ(recordAt<CATEGORY>(Book::categoryAt(b.cFood)).Descrip, "bell  ");
    EXPECT_STREQ(recordAt<SPLIT_INFO>(line.ulAccts).Memo, "part a");
    ACCOUNT key{};
    setText(key.Account_Holder, "Bob");
    setText(key.Account_Name, "Ca rd");
    EXPECT_EQ(DBSelectAccount(&key), 0) << "the holder/name index follows the blanked name";
    EXPECT_EQ(key.Record_Number, b.card);
}

// A text with control characters that also has no terminator: the
// blanks are the repair's, the terminator a person's.
TEST_F(CheckTest, AnUnterminatedTextIsForAPersonItsControlCharactersForTheRepair) {
    editRecord<ACC_INFO>(b.txAt(b.t5), [](ACC_INFO &t) {
        std::memset(t.Memo, 'M', sizeof t.Memo);
        t.Memo[3] = '\x1b';
    });
    auto found = check();
    ASSERT_EQ(found.size(), 2u) << describe(found);
    EXPECT_EQ(found[0].lMend, TULVA_MEND_PERSON);
    EXPECT_STREQ(found[0].szFound, "unterminated: memo");
    EXPECT_EQ(found[1].lMend, TULVA_MEND_REPAIR);
    EXPECT_EQ(repair().size(), 1u);
    auto left = check();
    ASSERT_EQ(left.size(), 1u) << describe(left);
    EXPECT_EQ(left[0].lMend, TULVA_MEND_PERSON);
    EXPECT_EQ(recordAt<ACC_INFO>(b.txAt(b.t5)).Memo[3], ' ');
}

// ---- positions past the end of the data file ---------------------------------------

// The check reads the data file in bounded pieces: a free position far past
// the end of a large, mostly empty data file is named, and the check's
// memory does not grow with the file. Measured in a child process, whose
// peak resident size starts at what it shares with this one.
TEST_F(CheckTest, PositionsFarPastTheEndAreNamedWithBoundedMemory) {
    constexpr ULONG kGrown = 1u << 30;  // the data file, sparse past its records
    constexpr ULONG kFar = kGrown + 700u * 1024 * 1024;
    DBDisconnect();
    std::filesystem::resize_file(dbFile("ZemDB.dat"), kGrown);
    poke("AcctInfo.del", 0, kFar);
    connect();

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        std::vector<TULVA_FINDING> found;
        long rc = tulva_check(
            [](const TULVA_FINDING *f, void *ctx) -> long {
                static_cast<std::vector<TULVA_FINDING> *>(ctx)->push_back(*f);
                return 0;
            },
            &found, nullptr);
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        bool named = found.size() == 1 && found[0].lKind == TULVA_FIND_FREE_OUTSIDE && found[0].ulPosition == kFar;
        long grewKiB = after.ru_maxrss - before.ru_maxrss;
        std::fprintf(stderr, "check: %ld, %zu findings, peak grew by %ld KiB\n", rc, found.size(), grewKiB);
        ::_exit(rc == TULVA_OK && named && grewKiB < 64 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's line above";

    EXPECT_EQ(repair().size(), 1u);
    EXPECT_EQ(describe(check()), "");
}

// ---- amounts at the bound -----------------------------------------------------------

// Right inside 10^13 either way all is well; an account whose amounts each
// lie inside but add up beyond it is for a person, named at the entry
// where its balance leaves the bound.
TEST_F(CheckTest, AmountsInsideTheBoundPassAndSumsBeyondItAreForAPerson) {
    add(b.spare, "04-01-1996", 9.99e12, "Big");
    add(b.spare, "04-02-1996", -9.99e12, "Back");
    add(b.spare, "04-03-1996", 6e12, "Half");
    EXPECT_EQ(describe(check()), "");
    ULONG over = add(b.spare, "04-04-1996", 6e12, "Over");
    auto found = check();
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_EQ(found[0].lKind, TULVA_FIND_BAD_AMOUNT);
    EXPECT_EQ(found[0].lMend, TULVA_MEND_PERSON);
    EXPECT_EQ(found[0].ulRecord, over);
    Files before = bookFiles();
    EXPECT_TRUE(repair().empty());
    EXPECT_EQ(bookFiles(), before);
}

// ---- many findings of one kind ----------------------------------------------------

// An index and a free list with thousands of bad entries: the first
// TULVA_FINDINGS_KEPT of each kind are told one by one, in file order, then
// one count per kind of the rest; the total counts them all. The repair
// tells its changes the same way and gives back the healthy book.
TEST_F(CheckTest, ManyFindingsOfAKindAreListedUpToTheBoundAndCounted) {
    constexpr std::size_t kDuplicates = 3000, kOutside = 1500, kKept = TULVA_FINDINGS_KEPT;
    Bytes idx = readBook("AccInfo.idx");
    Bytes first(idx.begin(), idx.begin() + sizeof(ACCINFO_IDX));
    const std::size_t entries = idx.size() / sizeof(ACCINFO_IDX);
    for (std::size_t i = 0; i < kDuplicates; ++i) idx.insert(idx.end(), first.begin(), first.end());
    writeBook("AccInfo.idx", idx);
    Bytes del = readBook("AcctInfo.del");
    const std::size_t listed = del.size() / 4;
    for (std::size_t i = 0; i < kOutside; ++i) {
        ULONG far = 0x70000000u + static_cast<ULONG>(i) * 300;
        const auto *p = reinterpret_cast<const uint8_t *>(&far);
        del.insert(del.end(), p, p + 4);
    }
    writeBook("AcctInfo.del", del);

    ULONG total = 0;
    auto found = [&] {
        std::vector<TULVA_FINDING> out;
        EXPECT_EQ(tulva_check(
                      [](const TULVA_FINDING *f, void *ctx) -> long {
                          static_cast<std::vector<TULVA_FINDING> *>(ctx)->push_back(*f);
                          return 0;
                      },
                      &out, &total),
                  TULVA_OK);
        return out;
    }();
    EXPECT_EQ(total, kDuplicates + kOutside);
    ASSERT_EQ(found.size(), 2 * kKept + 2);
    for (std::size_t i = 0; i < kKept; ++i) {
        EXPECT_EQ(found[i].lKind, TULVA_FIND_ENTRY_DUPLICATE);
        EXPECT_EQ(found[i].lEntry, static_cast<LONG>(entries + i));
        EXPECT_EQ(found[kKept + i].lKind, TULVA_FIND_FREE_OUTSIDE);
        EXPECT_EQ(found[kKept + i].lEntry, static_cast<LONG>(listed + i));
    }
    const TULVA_FINDING &dup = found[2 * kKept], &out = found[2 * kKept + 1];
    EXPECT_EQ(dup.lKind, TULVA_FIND_ENTRY_DUPLICATE);
    EXPECT_EQ(dup.lEntry, TULVA_UNLISTED);
    EXPECT_EQ(dup.ulRecord, kDuplicates - kKept);
    EXPECT_EQ(dup.ulPosition, TULVA_NO_POSITION);
    EXPECT_STREQ(dup.szFile, "");
    EXPECT_STREQ(dup.szFound, "2000");
    EXPECT_EQ(out.lKind, TULVA_FIND_FREE_OUTSIDE);
    EXPECT_EQ(out.lEntry, TULVA_UNLISTED);
    EXPECT_EQ(out.ulRecord, kOutside - kKept);

    // A caller that stops at the first count was told what it stands for.
    ULONG told = 0;
    EXPECT_EQ(tulva_check([](const TULVA_FINDING *f, void *) -> long { return f->lEntry == TULVA_UNLISTED; }, nullptr,
                          &told),
              TULVA_OK);
    EXPECT_EQ(told, 2 * kKept + (kDuplicates - kKept));

    std::vector<TULVA_FINDING> changes;
    ULONG changed = 0;
    EXPECT_EQ(tulva_repair(
                  [](const TULVA_FINDING *f, void *ctx) -> long {
                      static_cast<std::vector<TULVA_FINDING> *>(ctx)->push_back(*f);
                      return 0;
                  },
                  &changes, &changed),
              TULVA_OK);
    EXPECT_EQ(changed, kDuplicates + kOutside);
    ASSERT_EQ(changes.size(), 2 * kKept + 2);
    EXPECT_EQ(changes.back().lEntry, TULVA_UNLISTED);
    EXPECT_EQ(changes.back().ulRecord, kOutside - kKept);
    DBDisconnect();
    EXPECT_EQ(bookFiles(), healthy);
    connect();
    EXPECT_EQ(describe(check()), "");
}

// An index of zeros, tens of MiB of it: every entry names position 0, so
// all but the first are findings. The check's memory stays far below the
// index's size (beside the cache's pages, held small here). Measured in a
// child process, as the test of positions far past the end does.
TEST_F(CheckTest, AnIndexOfZerosIsCheckedWithBoundedMemory) {
    constexpr std::size_t kIndex = 48u << 20;
    DBDisconnect();
    writeBook("AInfRefD.idx", Bytes(kIndex, 0));
    connect();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (tulva_set_cache_limit(1u << 20) != TULVA_OK) ::_exit(2);
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        ULONG total = 0, told = 0;
        long rc = tulva_check(
            [](const TULVA_FINDING *, void *ctx) -> long {
                ++*static_cast<ULONG *>(ctx);
                return 0;
            },
            &told, &total);
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        long grewKiB = after.ru_maxrss - before.ru_maxrss;
        std::fprintf(stderr, "check: %ld, %lu findings, %lu told, peak grew by %ld KiB\n", rc,
                     static_cast<unsigned long>(total), static_cast<unsigned long>(told), grewKiB);
        const ULONG entries = kIndex / sizeof(ACCINFOREFDT_IDX);
        const bool bounded = kAddressSanitizer || grewKiB < 16 * 1024;
        ::_exit(rc == TULVA_OK && total >= entries - 1 && told < 2 * TULVA_FINDINGS_KEPT && bounded ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's line above";
}

// ---- the healthy book, the findings' fields, one unit ----------------------------

TEST_F(CheckTest, RepairLeavesAHealthyBookByteForByte) {
    EXPECT_TRUE(repair().empty());
    EXPECT_EQ(bookFiles(), healthy);
}

TEST_F(CheckTest, AFindingNamesFileEntryPositionRecordAndValues) {
    ULONG pos = b.txAt(b.t2);
    editRecord<ACC_INFO>(pos, [](ACC_INFO &t) { t.Balance = 125.0; });
    auto found = check();
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_EQ(found[0].lKind, TULVA_FIND_RUNNING_BALANCE);
    EXPECT_EQ(found[0].lMend, TULVA_MEND_REPAIR);
    EXPECT_STREQ(found[0].szFile, "KORVEL\\ZemDB.dat");
    EXPECT_EQ(found[0].lEntry, TULVA_NO_ENTRY);
    EXPECT_EQ(found[0].ulPosition, pos);
    EXPECT_EQ(found[0].ulRecord, b.t2);
    // 100 + 40 (back-dated) - 20
    EXPECT_STREQ(found[0].szExpected, "balance 120.00");
    EXPECT_STREQ(found[0].szFound, "balance 125.00");

    // An index finding names the entry in its file.
    editEntry<ACCOUNT_IDX>("Accounts.idx", 2, [](ACCOUNT_IDX &e) { e.Name[7] = 1; });
    found = check();
    ASSERT_EQ(found.size(), 2u) << describe(found);
    EXPECT_EQ(found[0].lKind, TULVA_FIND_ENTRY_PADDING);
    EXPECT_STREQ(found[0].szFile, "KORVEL\\Accounts.Idx");
    EXPECT_EQ(found[0].lEntry, 2);
    EXPECT_EQ(found[0].ulPosition, Book::accountAt(b.card));
    EXPECT_EQ(found[0].ulRecord, b.card);

    // A caller may stop the check; the count says how many it was told.
    ULONG told = 0;
    EXPECT_EQ(tulva_check([](const TULVA_FINDING *, void *) -> long { return 1; }, nullptr, &told), TULVA_OK);
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(tulva_check(nullptr, nullptr, &told), TULVA_OK);
    EXPECT_EQ(told, 2u);
    EXPECT_STREQ(tulva_finding_kind_name(TULVA_FIND_RUNNING_BALANCE), "running-balance");
    EXPECT_STREQ(tulva_finding_kind_name(0), "unknown");
}

TEST_F(CheckTest, SeveralKindsAtOnceAreMendedTogether) {
    editRecord<ACC_INFO>(b.txAt(b.t2), [](ACC_INFO &t) { t.Balance += 5.0; });
    removeEntry<ACCINFOREFDT_IDX>("AInfRefD.idx", Book::dateEntryOf(b.txAt(b.t3)));
    editRecord<ACCOUNT>(Book::accountAt(b.savings), [](ACCOUNT &a) { a.Account_Balance = 0.0; });
    Bytes d = readBook("AccNum.idx");
    writeBook("AccInNum.idx", d);  // both counters on one cell
    EXPECT_EQ(kinds(check()), (std::set<std::string>{"running-balance", "entry-missing", "account-balance",
                                                      "counter-cell"}));
    EXPECT_EQ(repair().size(), 4u);
    EXPECT_EQ(describe(check()), "");
    // The entry counter has a cell of its own again, holding the highest
    // number in use; the next entry takes the one after it.
    ULONG last = 0;
    ASSERT_EQ(DBNumAccInfo(&last), 0);
    EXPECT_EQ(last, numberIndex().back().ulRecNum);
    checkConsistent();
}

TEST_F(CheckTest, ChangesAfterARepairWorkOnTheRepairedIndexes) {
    // Damaged while closed, as a copy would be; the listing after the
    // connect reads the damaged index, so a cache holds it when the repair
    // rewrites the file.
    DBDisconnect();
    removeEntry<ACCINFOREFDT_IDX>("AInfRefD.idx", Book::dateEntryOf(b.txAt(b.t3)));
    connect();
    ACC_INFO key{};
    key.Account_Ref = b.cash;
    ASSERT_EQ(DBOpenAccount_InfoCursor(&key), 0);
    ACC_INFO row{};
    while (DBFetchAccount_InfoCursor(&row) == 0) {
    }
    ASSERT_EQ(DBCloseAccount_InfoCursor(), 0);
    ASSERT_EQ(kinds(check()), std::set<std::string>{"entry-missing"});
    EXPECT_EQ(repair().size(), 1u);
    add(b.cash, "03-25-1996", 1.0, "After the repair");
    EXPECT_EQ(describe(check()), "");
}

TEST_F(CheckTest, AFailedWriteLeavesTheBookAsItWas) {
    editRecord<ACC_INFO>(b.txAt(b.t2), [](ACC_INFO &t) { t.Balance += 5.0; });
    removeEntry<ACCINFOREFDT_IDX>("AInfRefD.idx", Book::dateEntryOf(b.txAt(b.t3)));
    Files damaged = bookFiles();

    // The index is written after the record: the record is put back.
    plat::test::failCall(plat::test::Op::Write, "AInfRefD.idx", plat::kDiskFull);
    repair(plat::kDiskFull);
    EXPECT_EQ(bookFiles(), damaged);

    // The repair is one unit: a failed write of the data file leaves the
    // book as it was too.
    plat::test::failCall(plat::test::Op::Write, "ZemDB.dat", plat::kDiskFull);
    repair(plat::kDiskFull);
    EXPECT_EQ(bookFiles(), damaged);

    plat::test::clearFaults();
    EXPECT_EQ(repair().size(), 2u);
    EXPECT_EQ(bookFiles(), healthy);
}

// The index cache keeps what calls read; the repair writes the indexes
// itself, so what the cache held of them must not come back with the next
// change.
TEST_F(CheckTest, ChangesAfterARepairBuildOnTheRepairedIndexes) {
    removeEntry<ACCINFOREFDT_IDX>("AInfRefD.idx", Book::dateEntryOf(b.txAt(b.t3)));
    DBDisconnect();
    connect();
    ACC_INFO count{};
    count.Account_Ref = b.cash;
    ASSERT_EQ(DBSelectAccount_InfoCount(&count), 0);  // reads the damaged index
    EXPECT_EQ(count.Record_Number, 4u);  // t3 is not in it
    EXPECT_EQ(repair().size(), 1u);
    add(b.cash, "03-06-1996", 1.0, "After");
    EXPECT_EQ(describe(check()), "");
    count.Account_Ref = b.cash;
    ASSERT_EQ(DBSelectAccount_InfoCount(&count), 0);
    EXPECT_EQ(count.Record_Number, 6u);
}

// Inside a group the cache holds the group's index changes until the
// commit; the check sees them all the same.
TEST_F(CheckTest, TheCheckInAGroupSeesTheGroupsChanges) {
    ASSERT_EQ(tulva_begin(), TULVA_OK);
    add(b.cash, "03-06-1996", 1.0, "In the group");
    EXPECT_EQ(describe(check()), "");
    ASSERT_EQ(tulva_rollback(), TULVA_OK);
    EXPECT_EQ(bookFiles(), healthy);
}

TEST_F(CheckTest, NothingWithoutAConnection) {
    DBDisconnect();
    ULONG n = 7;
    EXPECT_EQ(tulva_check(nullptr, nullptr, &n), TULVA_NOT_CONNECTED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(tulva_repair(nullptr, nullptr, &n), TULVA_NOT_CONNECTED);
    EXPECT_EQ(bookFiles(), healthy);
}

// ---- the backup ----------------------------------------------------------------------

// Every file below `dir`, with its permission bits, by name.
std::map<std::string, std::pair<Bytes, unsigned>> filesWithModes(const std::string &dir) {
    std::map<std::string, std::pair<Bytes, unsigned>> out;
    for (const auto &e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        Bytes bytes = fileBytes(e.path().string());
        if (holdsNoBookData(name) || coversNothing(name, bytes)) continue;
        auto mode = static_cast<unsigned>(fs::status(e.path()).permissions()) & 07777u;
        out[name] = {bytes, mode};
    }
    return out;
}

unsigned modeOf(const std::string &path) {
    return static_cast<unsigned>(fs::status(path).permissions()) & 07777u;
}

TEST_F(CheckTest, ABackupIsTheBookWithItsModesInADirectoryOfItsOwn) {
    fs::permissions("KORVEL/AInfRefD.idx", fs::perms(0600));
    fs::permissions("KORVEL/ZemDB.dat", fs::perms(0640));
    fs::permissions("KORVEL", fs::perms(0750));
    ASSERT_EQ(tulva_backup("copy"), TULVA_OK);
    EXPECT_EQ(modeOf("copy"), 0700u);
    EXPECT_EQ(modeOf("copy/KORVEL"), 0750u);
    EXPECT_EQ(filesWithModes("copy/KORVEL"), filesWithModes("KORVEL"));

    // Inside a group the copy is the book as stored, without the group's
    // changes.
    ASSERT_EQ(tulva_begin(), TULVA_OK);
    add(b.cash, "03-06-1996", 1.0, "In the group");
    ASSERT_EQ(tulva_backup("grouped"), TULVA_OK);
    ASSERT_EQ(tulva_rollback(), TULVA_OK);
    EXPECT_EQ(filesWithModes("grouped/KORVEL"), filesWithModes("KORVEL"));

    // A directory that exists is not written into; nor is anything without
    // a path or a connection.
    fs::create_directory("there");
    EXPECT_EQ(tulva_backup("there"), 80);
    EXPECT_TRUE(fs::is_empty("there"));
    EXPECT_EQ(tulva_backup(""), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(tulva_backup(nullptr), TULVA_INVALID_PARAMETER);
    DBDisconnect();
    EXPECT_EQ(tulva_backup("later"), TULVA_NOT_CONNECTED);
    EXPECT_FALSE(fs::exists("later"));

    // The copy is a book of its own.
    ASSERT_EQ(::chdir("copy"), 0);
    connect();
    EXPECT_EQ(describe(check()), "");
    ULONG entries = 0;
    EXPECT_EQ(DBNumAccInfo(&entries), 0);
    EXPECT_EQ(entries, b.t9 > b.t8 ? b.t9 : b.t8 + 1);  // the deleted entry's number was handed out too
    DBDisconnect();
    ASSERT_EQ(::chdir(".."), 0);
}

// Another process adds and deletes entries as fast as it can while this one
// takes backups: each backup is a book as one of the writer's calls left
// it, and passes the check.
TEST_F(CheckTest, BackupsBesideAWriterInAnotherProcessPassTheCheck) {
    DBDisconnect();
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(stop[1]);
        resetEngineState();  // the child's copies of this process's handles
        char host[1] = "", err[256] = "";
        if (DBConnectFinance(host, err) != 0) ::_exit(3);
        tulva_set_sync(0);
        (void)::fcntl(stop[0], F_SETFL, O_NONBLOCK);
        char c;
        for (int i = 0; i < 20000 && ::read(stop[0], &c, 1) < 0; ++i) {
            ACC_INFO t = tx(static_cast<USHORT>(1 + i % 3), i % 2 ? "03-02-1996" : "03-30-1996", 1.0 + i, "Writer");
            if (DBInsertAccountInfo(&t, 1, err) != 0) ::_exit(4);
            if (i % 3 == 2 && DBDeleteAccountInfo(&t) != 0) ::_exit(5);
        }
        DBDisconnect();
        ::_exit(0);
    }
    ::close(stop[0]);
    connect();
    constexpr int kCopies = 8;
    for (int k = 0; k < kCopies; ++k) {
        ASSERT_EQ(tulva_backup(("copy" + std::to_string(k)).c_str()), TULVA_OK) << k;
        ::usleep(20000);
    }
    DBDisconnect();
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer failed";

    std::set<ULONG> counts;
    for (int k = 0; k < kCopies; ++k) {
        std::string dir = "copy" + std::to_string(k);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        resetEngineState();
        connect();
        EXPECT_EQ(describe(check()), "") << dir;
        ULONG entries = 0;
        EXPECT_EQ(DBNumAccInfo(&entries), 0);
        counts.insert(entries);
        DBDisconnect();
        ASSERT_EQ(::chdir(".."), 0);
    }
    EXPECT_GT(counts.size(), 1u) << "the writer made no progress between the backups";
}

// ---- the listing on damaged books ------------------------------------------------

std::string runKorvel(int &exitCode) {
    std::string out;
    FILE *p = ::popen(KORVEL_PATH, "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST_F(CheckTest, ABadDateIsReportedAndEveryListingStillWorks) {
    editRecord<ACC_INFO>(b.txAt(b.t1), [](ACC_INFO &t) { std::memcpy(t.Acc_Date, "02-", 4); });
    // A day number of 0 sorts first, which the entry already is.
    editEntry<ACCINFOREFDT_IDX>("AInfRefD.idx", Book::dateEntryOf(b.txAt(b.t1)),
                                [](ACCINFOREFDT_IDX &e) { e.ulDate = 0; });
    EXPECT_EQ(kinds(check()), std::set<std::string>{"bad-date"});
    int rc = -1;
    std::string listing = runKorvel(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(listing.find("Opening : 100.00  100.00\r\n"), std::string::npos) << listing;
    ACC_INFO t{};
    t.Record_Number = b.t1;
    EXPECT_EQ(DBSelectAccount_Info(&t), 0);
    EXPECT_STREQ(t.Acc_Date, "02-");
}

// A fuzz finding: records whose texts have no terminator anywhere. The
// listing prints each text bounded by its field.
TEST_F(CheckTest, RecordsWithoutAnyTerminatorListBounded) {
    editRecord<ACCOUNT>(Book::accountAt(b.spare), [](ACCOUNT &a) {
        USHORT number = a.Record_Number;
        std::memset(&a, 'A', sizeof a);
        a.Record_Number = number;
        a.Account_Balance = 0.0;
    });
    ACC_INFO t = tx(b.spare, "03-09-1996", 2.5, "x");
    char err[256] = "";
    ASSERT_EQ(DBInsertAccountInfo(&t, 1, err), 0);
    editRecord<ACC_INFO>(b.txAt(t.Record_Number), [](ACC_INFO &r) {
        ACC_INFO keep = r;
        std::memset(&r, 'B', sizeof r);
        r.Record_Number = keep.Record_Number;
        r.Account_Ref = keep.Account_Ref;
        std::memcpy(r.Acc_Date, keep.Acc_Date, sizeof r.Acc_Date);
        r.Trans_Num = keep.Trans_Num;
        r.Amount = keep.Amount;
        r.Balance = keep.Balance;
        r.CrossNum = 0;
        r.CrossAcc = 0;
    });
    int rc = -1;
    std::string listing = runKorvel(rc);
    EXPECT_EQ(rc, 0);
    std::string holder(40, 'A');
    EXPECT_NE(listing.find(holder + " " + holder + " : 2.50\r\n" + std::string(60, 'B') + " : 2.50  2.50\r\n"),
              std::string::npos)
        << listing;
    // The account's index entries now disagree with its record: the repair
    // takes the record's texts (cut to the key's 40 characters).
    EXPECT_EQ(kinds(check()), (std::set<std::string>{"record-text", "entry-mismatch"}));
    EXPECT_EQ(kinds(repair()), std::set<std::string>{"entry-mismatch"});
    EXPECT_EQ(kinds(check()), std::set<std::string>{"record-text"});
    EXPECT_NE(runKorvel(rc).find(holder + " " + holder + " : 2.50\r\n"), std::string::npos);
}

// ---- the faults through which damage got in -------------------------------------

class RefusedDates : public TxTest {};

TEST_F(RefusedDates, ADateTheDateTextCannotNormaliseStoresNothing) {
    USHORT a = account("Ann", "Cash");
    add(a, "03-01-1996", 10.0);
    // What the date text refuses, and a field without a terminator.
    for (const char *date : {"2/30/1996", "2/29/1997", "MARCH 5 X", "13/45/1996", "3/5/19960", "", "12345678901"}) {
        SCOPED_TRACE(date);
        Files before = bookFiles();
        ACC_INFO t = tx(a, "", 5.0, "Shop");
        std::memcpy(t.Acc_Date, date, std::min(std::strlen(date), sizeof t.Acc_Date));
        t.Record_Number = 4242;
        ACC_INFO given = t;
        char err[256] = "";
        EXPECT_EQ(DBInsertAccountInfo(&t, 1, err), TULVA_INVALID_PARAMETER);
        EXPECT_EQ(std::memcmp(&t, &given, sizeof t), 0) << "the caller's record changed";
        EXPECT_EQ(DBInsertAccountInfo(&t, 0, err), TULVA_INVALID_PARAMETER);
        EXPECT_EQ(bookFiles(), before);
    }
    ULONG last = 0;
    ASSERT_EQ(DBNumAccInfo(&last), 0);
    EXPECT_EQ(last, 1u) << "a refused entry took a number";
    checkConsistent();
}

TEST_F(RefusedDates, ADateChangeTheDateTextCannotNormaliseChangesNothing) {
    USHORT a = account("Ann", "Cash");
    USHORT c = account("Bob", "Card");
    ULONG n = add(a, "03-01-1996", 10.0, "Shop");
    ACC_INFO before = stored(n);
    ACC_INFO after = before;
    setText(after.CrossHolder, "Bob");
    setText(after.CrossName, "Card");
    char none[] = "";
    ASSERT_EQ(DBUpdateAccountInfo(&before, &after, none), 0);

    Files files = bookFiles();
    before = stored(n);
    after = before;
    setText(after.Acc_Date, "2/30/1996");
    setText(after.Memo, "with a new memo");
    ACC_INFO was = before;
    EXPECT_EQ(DBUpdateAccountInfo(&before, &after, none), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(bookFiles(), files);
    EXPECT_EQ(std::memcmp(&before, &was, sizeof was), 0);

    // A date the text understands moves both sides to the one stored date.
    setText(after.Acc_Date, "Mar 7 96");
    EXPECT_EQ(DBUpdateAccountInfo(&before, &after, none), 0);
    EXPECT_STREQ(stored(n).Acc_Date, "03-07-1996");
    EXPECT_STREQ(stored(stored(n).CrossNum).Acc_Date, "03-07-1996");
    EXPECT_EQ(stored(stored(n).CrossNum).Account_Ref, c);
    checkConsistent();
}

// A fuzz finding: without a connection the category fetch answered 6 for
// ever, so the loop that fetches until 100 never ended.
TEST_F(RefusedDates, TheCategoryFetchEndsItsListWithoutAConnection) {
    DBDisconnect();
    CATEGORY c{};
    EXPECT_EQ(DBOpenCategoryCursor(&c), TULVA_NOT_CONNECTED);
    EXPECT_EQ(DBFetchCategoryCursor(&c), TULVA_NO_ROW);

    // A list opened while connected is used up entry by entry all the same.
    connect();
    for (const char *name : {"Auto", "Food"}) {
        CATEGORY k{};
        setText(k.Name, name);
        ASSERT_EQ(DBInsertCategory(&k), 0);
    }
    ASSERT_EQ(DBOpenCategoryCursor(&c), 0);
    DBDisconnect();
    int fetches = 0;
    while (DBFetchCategoryCursor(&c) != TULVA_NO_ROW && fetches < 10) ++fetches;
    EXPECT_EQ(fetches, 2);
}

// The sample program's book is healthy: its dates fit the field.
class SampleBook : public DirTest {};

TEST_F(SampleBook, PassesTheCheck) {
    std::string command = std::string(HOUSEHOLD_PATH) + " 2>&1";
    FILE *p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("household:"), std::string::npos) << out;
    connect();
    EXPECT_EQ(describe(check()), "");
}

}  // namespace
}  // namespace tulva::testing
