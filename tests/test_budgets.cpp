// Budgets, memorized entries with their schedules, and classes, through
// the public interface.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

// Runs budgets, memorized entries with schedules, and classes against a book on disk, checking
// return codes, the records read back and the bytes of the files. Each fixture connects in its
// SetUp, small builders fill records, and the cursor helpers drain a query into plain rows that
// compare whole. Return code 0 is success and 100 means no row. Several tests switch the index
// cache off so that reads come from the files, and switch it on again. The name lists below are
// for checking that a lookup, or a group rolled back, leaves none of these files behind.
constexpr const char *kBudgetFiles[] = {"KORVEL/BudRecNo.idx", "KORVEL/Budget.del", "KORVEL/BudCat.idx"};
constexpr const char *kMemorizedFiles[] = {"KORVEL/MemRecNo.idx", "KORVEL/Memorized.del", "KORVEL/MemNum.idx"};
constexpr const char *kClassFiles[] = {"KORVEL/ClsRecNo.idx", "KORVEL/ClsName.idx"};

// The tests read these structs straight from the files and compare them byte for byte, so a
// changed size must stop the build. The 44 of BUDGET is also the growth of the data file expected
// after one insertion.
static_assert(sizeof(BUDGET) == 44 && sizeof(MEMORIZED) == 152 && sizeof(CLASS) == 88);
static_assert(sizeof(TULVA_SCHEDULE) == 40 && sizeof(BUDGETCAT_IDX) == 16 && sizeof(MEMORIZEDNUM_IDX) == 8 &&
              sizeof(CLASSNAME_IDX) == 52);

BUDGET budget(ULONG category, SHORT month, SHORT year, double amount) {
    BUDGET b{};
    // A refused insertion must leave this 999 in place, which is how the refusal test sees that no
    // number was handed out.
    b.Record_Number = 999;  // the insertion numbers it
    b.Category = category;
    b.Month = month;
    b.Year = year;
    b.Amount = amount;
    // The remainder keeps the year at four digits, so the text always has the same length. Year
    // 10000, used by a refusal case, gives 01-01-0000.
    std::snprintf(b.Begin_Date, sizeof b.Begin_Date, "01-01-%04u", static_cast<unsigned>(year) % 10000u);
    std::snprintf(b.End_Date, sizeof b.End_Date, "12-31-%04u", static_cast<unsigned>(year) % 10000u);
    return b;
}

// {number, category, month, year, amount} of a budget.
using Row = std::tuple<ULONG, ULONG, int, int, double>;
Row rowOf(const BUDGET &b) { return {b.Record_Number, b.Category, b.Month, b.Year, double{b.Amount}}; }

// Opens a cursor, fetches until the first code that is not 0, and returns the rows. The checks are
// EXPECT because a function that returns a value cannot use ASSERT.
template <class Open, class Fetch>
std::vector<Row> rowsOf(Open open, Fetch fetch, long expectedOpen) {
    EXPECT_EQ(open(), expectedOpen);
    std::vector<Row> out;
    BUDGET b{};
    while (fetch(&b) == 0) out.push_back(rowOf(b));
    // The loop stops on any code but 0, so this further fetch also tells a proper end from an
    // error.
    EXPECT_EQ(fetch(&b), 100);  // stays at its end
    return out;
}

// Every budget of one category. The close must return 0 even when the open found nothing and
// returned 100.
std::vector<Row> valuesOf(ULONG category, long expectedOpen = 0) {
    BUDGET key{};
    key.Category = category;
    auto rows = rowsOf([&] { return DBOpenBudgetValuesCursor(&key); }, DBFetchBudgetValuesCursor, expectedOpen);
    EXPECT_EQ(DBCloseBudgetValuesCursor(), 0);
    return rows;
}

// Every budget of one year, whatever its category; only Year is set in the key.
std::vector<Row> yearOf(SHORT year, long expectedOpen = 0) {
    BUDGET key{};
    key.Year = year;
    auto rows = rowsOf([&] { return DBBudgetAllYearOpen(&key); }, DBBudgetAllYearCursor, expectedOpen);
    EXPECT_EQ(DBBudgetAllYearClose(), 0);
    return rows;
}

// {name, category, amount, parent} of each line of a period.
using Line = std::tuple<std::string, int, double, int>;
// Collects the summed lines of a period, one for each category with something to add. Unlike
// rowsOf, it does not check which code ended the loop.
std::vector<Line> linesOf(const char *begin, const char *end, long expectedOpen = 0) {
    char b[16], e[16];
    std::snprintf(b, sizeof b, "%s", begin);
    std::snprintf(e, sizeof e, "%s", end);
    EXPECT_EQ(DBBudgets(b, e), expectedOpen);
    std::vector<Line> out;
    char name[41];
    short cat = 0, parent = 0;
    double amount = 0;
    while (DBFetchBudgetDataCursor(name, &cat, &amount, &parent) == 0) out.push_back({name, cat, amount, parent});
    EXPECT_EQ(DBCloseBudgetDataCursor(), 0);
    return out;
}


}  // namespace

class Budgets : public DirTest {
protected:
    // The base SetUp runs first, then the connection, then the categories. Their order matters:
    // Food, Groceries and Rent become 1, 2 and 3, and the expected row orders in the tests follow
    // from those numbers.
    void SetUp() override {
        DirTest::SetUp();
        connect();
        food = category(0, "Food");
        groceries = category(food, "Groceries");
        rent = category(0, "Rent");
    }
    // Returns the number that the insertion wrote into the record. Parent 0 makes a category of
    // the top level.
    ULONG category(ULONG parent, const char *name) {
        CATEGORY c{};
        c.Parent = parent;
        std::snprintf(c.Name, sizeof c.Name, "%s", name);
        EXPECT_EQ(DBInsertCategory(&c), 0);
        return c.Record_Number;
    }
    // Returns the number given by the insertion. Tests count on 1, 2, 3 in the order of their add
    // calls.
    ULONG add(ULONG cat, SHORT month, SHORT year, double amount) {
        BUDGET b = budget(cat, month, year, amount);
        EXPECT_EQ(DBInsertBudget(&b), 0);
        return b.Record_Number;
    }
    ULONG food = 0, groceries = 0, rent = 0;
};

TEST_F(Budgets, AreStoredNumberedAndReadBackByNumber) {
    // A book without budgets gets no budget file from a lookup.
    BUDGET b{};
    b.Record_Number = 1;
    EXPECT_EQ(DBSelectBudget(&b), 100);
    // Starts at -1 so that the check below proves the call itself wrote 0.0 along with its 100.
    double amount = -1;
    EXPECT_EQ(DBBudgetMonthYearAmount(static_cast<short>(groceries), 3, 2026, &amount), 100);
    EXPECT_EQ(amount, 0.0);
    EXPECT_EQ(valuesOf(groceries, 100), std::vector<Row>{});
    for (const char *f : kBudgetFiles) EXPECT_FALSE(fileExists(f)) << f;

    const long dataEnd = fileSize("KORVEL/ZemDB.dat");
    BUDGET first = budget(groceries, 3, 2026, 400.0);
    ASSERT_EQ(DBInsertBudget(&first), 0);
    EXPECT_EQ(first.Record_Number, 1u);
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), dataEnd + 44);
    // Month 0 is a budget for the year as a whole, and is stored like one for a month.
    EXPECT_EQ(add(rent, 0, 2026, 12000.0), 2u);

    // From the files alone, in a new connection.
    DBDisconnect();
    // Without the cache the lookups below have to read the index files, so they test what was
    // written and not what was kept in memory.
    tulva_set_index_cache(0);
    connect();
    BUDGET back{};
    back.Record_Number = 1;
    ASSERT_EQ(DBSelectBudget(&back), 0);
    // The insertion put number 1 into first, so all 44 bytes must agree, including the zeros
    // behind the date texts.
    EXPECT_EQ(std::memcmp(&back, &first, sizeof back), 0);
    back.Record_Number = 3;
    EXPECT_EQ(DBSelectBudget(&back), 100);
    tulva_set_index_cache(1);
}

// Each case is tried as an insertion and as an update, and the files must be the same afterwards
// as before.
TEST_F(Budgets, RefuseWhatTheBookCannotHoldAndChangeNothing) {
    add(groceries, 1, 2026, 1.0);
    auto before = bookFiles();
    struct Case {
        const char *what;
        BUDGET b;
    };
    const Case cases[] = {
        {"month 13", budget(groceries, 13, 2026, 1.0)},
        {"month -1", budget(groceries, -1, 2026, 1.0)},
        {"year 0", budget(groceries, 1, 0, 1.0)},
        {"year 10000", budget(groceries, 1, 10000, 1.0)},
        {"no such category", budget(77, 1, 2026, 1.0)},
        {"category 0", budget(0, 1, 2026, 1.0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BUDGET b = c.b;
        EXPECT_EQ(DBInsertBudget(&b), TULVA_INVALID_PARAMETER);
        EXPECT_EQ(b.Record_Number, 999u);
        // Budget 1 exists, so the update can only be refused for the bad field and not for a
        // missing record.
        b.Record_Number = 1;
        EXPECT_EQ(DBBudgetUpdate(&b), TULVA_INVALID_PARAMETER);
    }
    EXPECT_EQ(DBInsertBudget(nullptr), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(DBSelectBudget(nullptr), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(DBBudgetUpdate(nullptr), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(DBBudgetMonthYearAmount(1, 1, 2026, nullptr), TULVA_INVALID_PARAMETER);
    double d = 0;
    EXPECT_EQ(DBBudgetMonthYearAmount(static_cast<short>(groceries), 13, 2026, &d), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(bookFiles(), before);

    DBDisconnect();
    // This budget was acceptable while connected, so the missing connection is the only reason
    // left to refuse it.
    BUDGET b = budget(groceries, 1, 2026, 1.0);
    EXPECT_EQ(DBInsertBudget(&b), TULVA_NOT_CONNECTED);
    EXPECT_EQ(DBSelectBudget(&b), TULVA_NOT_CONNECTED);
    EXPECT_EQ(DBBudgetMonthYearAmount(1, 1, 2026, &d), TULVA_NOT_CONNECTED);
}

TEST_F(Budgets, QueriesAddUpTheBudgetsOfTheirKey) {
    // The seven insertions get the numbers 1 to 7 in this order; the expected rows below name them
    // by those numbers.
    add(groceries, 3, 2026, 400.0);
    add(groceries, 3, 2026, 25.5);  // a second budget of the same month adds to it
    add(groceries, 4, 2026, 410.0);
    add(groceries, 0, 2026, 5000.0);
    add(groceries, 12, 2025, 390.0);
    add(rent, 3, 2026, 1000.0);
    add(food, 0, 2027, 7000.0);

    struct Case {
        ULONG cat;
        short month, year;
        long rc;
        double amount;
    };
    // Months and whole years are kept apart. March gives 400 + 25.5 = 425.5, month 0 gives the
    // 5000 alone without the months, and Food's 7000 for 2027 is not spread out, so its January
    // has no row. The amounts are exact in binary, so they can be compared with ==.
    const Case cases[] = {
        {groceries, 3, 2026, 0, 425.5}, {groceries, 4, 2026, 0, 410.0}, {groceries, 0, 2026, 0, 5000.0},
        {groceries, 5, 2026, 100, 0.0}, {rent, 3, 2026, 0, 1000.0},     {rent, 3, 2025, 100, 0.0},
        {food, 0, 2027, 0, 7000.0},     {food, 1, 2027, 100, 0.0},
    };
    for (const Case &c : cases) {
        double amount = -1;
        EXPECT_EQ(DBBudgetMonthYearAmount(static_cast<short>(c.cat), c.month, c.year, &amount), c.rc);
        EXPECT_EQ(amount, c.amount) << c.cat << " " << c.month << "/" << c.year;
    }

    // A category's values by year and month, the year's own first.
    using V = std::vector<Row>;
    // Ordered by year, then month, so 12/2025 comes before month 0 of 2026. The two budgets of
    // March have equal keys and come in the order of their numbers.
    EXPECT_EQ(valuesOf(groceries), (V{{5, groceries, 12, 2025, 390.0},
                                      {4, groceries, 0, 2026, 5000.0},
                                      {1, groceries, 3, 2026, 400.0},
                                      {2, groceries, 3, 2026, 25.5},
                                      {3, groceries, 4, 2026, 410.0}}));
    // Asking for a category that does not exist is simply an empty result here, while inserting a
    // budget for it is an invalid parameter.
    EXPECT_EQ(valuesOf(77, 100), V{});

    // A year's budgets by category and month.
    EXPECT_EQ(yearOf(2026), (V{{4, groceries, 0, 2026, 5000.0},
                               {1, groceries, 3, 2026, 400.0},
                               {2, groceries, 3, 2026, 25.5},
                               {3, groceries, 4, 2026, 410.0},
                               {6, rent, 3, 2026, 1000.0}}));
    EXPECT_EQ(yearOf(2024, 100), V{});

    // The lines of a period: a month's budgets whose month it holds, a
    // year's whose every month it holds.
    using L = std::vector<Line>;
    // March alone does not hold all of 2026, so the 5000 for the year stays out and only 400 +
    // 25.5 is counted.
    EXPECT_EQ(linesOf("03-01-2026", "03-31-2026"),
              (L{{"Groceries", int(groceries), 425.5, int(food)}, {"Rent", int(rent), 1000.0, 0}}));
    // A month touched by the period counts in full: December from the 15th gives its whole 390 and
    // April up to the 2nd its whole 410, so Groceries has 390 + 425.5 + 410 = 1225.5.
    EXPECT_EQ(linesOf("12-15-2025", "04-02-2026"),
              (L{{"Groceries", int(groceries), 390.0 + 425.5 + 410.0, int(food)}, {"Rent", int(rent), 1000.0, 0}}));
    // Both years are held completely, so their yearly budgets join in: Groceries has 5000 + 425.5
    // + 410 = 5835.5, and Food its 7000. The 390 of December 2025 lies before the period.
    EXPECT_EQ(linesOf("01-01-2026", "12-31-2027"),
              (L{{"Food", int(food), 7000.0, 0},
                 {"Groceries", int(groceries), 5000.0 + 425.5 + 410.0, int(food)},
                 {"Rent", int(rent), 1000.0, 0}}));
    // The yearly 5000 covers June too, but a period of one month does not take it in, so there is
    // no line at all.
    EXPECT_EQ(linesOf("06-01-2026", "06-30-2026", 100), L{});

    // Every budget, in the index's order.
    ULONG count = 0;
    // A null buffer with room for 0 only asks for the count; the second call then fills a buffer
    // of that size.
    ASSERT_EQ(tulva_list_budgets(nullptr, 0, &count), 0);
    ASSERT_EQ(count, 7u);
    std::vector<BUDGET> all(count);
    ASSERT_EQ(tulva_list_budgets(all.data(), count, &count), 0);
    std::vector<ULONG> numbers;
    for (const BUDGET &b : all) numbers.push_back(b.Record_Number);
    // Food (1) 2027; Groceries (2) 12/2025, 2026, 3/2026 twice, 4/2026; Rent (3).
    EXPECT_EQ(numbers, (std::vector<ULONG>{7, 5, 4, 1, 2, 3, 6}));
    // Three ways for a period to be wrong: a date in another form, a day that does not exist, and
    // an end before its beginning.
    for (auto [b, e] : std::vector<std::pair<const char *, const char *>>{
             {"2026-03-01", "03-31-2026"}, {"03-01-2026", "02-30-2026"}, {"04-01-2026", "03-31-2026"}}) {
        char bb[16], ee[16];
        std::snprintf(bb, sizeof bb, "%s", b);
        std::snprintf(ee, sizeof ee, "%s", e);
        EXPECT_EQ(DBBudgets(bb, ee), TULVA_INVALID_PARAMETER) << b << " " << e;
    }
    EXPECT_EQ(DBBudgets(nullptr, nullptr), TULVA_INVALID_PARAMETER);
}

// The values cursor and the year cursor are open side by side here, and a row is deleted between
// their opens and their fetches.
TEST_F(Budgets, CursorsHoldTheirRowsUntilTheyCloseAndReplaceOnReopen) {
    add(groceries, 1, 2026, 1.0);
    add(groceries, 2, 2026, 2.0);
    add(rent, 1, 2026, 3.0);
    BUDGET key{};
    key.Category = groceries;
    ASSERT_EQ(DBOpenBudgetValuesCursor(&key), 0);
    key.Year = 2026;
    ASSERT_EQ(DBBudgetAllYearOpen(&key), 0);
    BUDGET b{};
    ASSERT_EQ(DBFetchBudgetValuesCursor(&b), 0);
    EXPECT_EQ(double{b.Amount}, 1.0);
    // Changes after the open do not reach the rows taken.
    ASSERT_EQ(tulva_delete_budget(2), 0);
    ASSERT_EQ(DBFetchBudgetValuesCursor(&b), 0);
    EXPECT_EQ(double{b.Amount}, 2.0);
    EXPECT_EQ(DBFetchBudgetValuesCursor(&b), 100);
    // The kinds are apart: the year's cursor is where it was.
    ASSERT_EQ(DBBudgetAllYearCursor(&b), 0);
    EXPECT_EQ(b.Record_Number, 1u);
    // Opening again without a close drops the old rows and starts on Rent's, so the first fetch
    // gives budget 3.
    key.Category = rent;
    ASSERT_EQ(DBOpenBudgetValuesCursor(&key), 0);
    ASSERT_EQ(DBFetchBudgetValuesCursor(&b), 0);
    EXPECT_EQ(b.Record_Number, 3u);
    EXPECT_EQ(DBFetchBudgetValuesCursor(nullptr), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(DBCloseBudgetValuesCursor(), 0);
    // A fetch from a closed cursor looks the same as one at its end: 100, not an error.
    EXPECT_EQ(DBFetchBudgetValuesCursor(&b), 100);
    EXPECT_EQ(DBBudgetAllYearClose(), 0);
    EXPECT_EQ(DBBudgetAllYearCursor(&b), 100);
    // With no period open the answer is 100 even for null outputs.
    EXPECT_EQ(DBFetchBudgetDataCursor(nullptr, nullptr, nullptr, nullptr), 100);
}

TEST_F(Budgets, UpdateMovesTheEntryAndDeleteFreesThePositionForTheNext) {
    ULONG a = add(groceries, 1, 2026, 1.0);
    ULONG b = add(groceries, 2, 2026, 2.0);
    // Changes category, month and year at once, so the index entry has to leave its old place and
    // appear under the new key.
    BUDGET moved = budget(rent, 6, 2027, 9.0);
    moved.Record_Number = a;
    ASSERT_EQ(DBBudgetUpdate(&moved), 0);
    using V = std::vector<Row>;
    EXPECT_EQ(valuesOf(groceries), (V{{b, groceries, 2, 2026, 2.0}}));
    EXPECT_EQ(valuesOf(rent), (V{{a, rent, 6, 2027, 9.0}}));
    moved.Record_Number = 42;
    EXPECT_EQ(DBBudgetUpdate(&moved), 100);

    auto idx = fileEntries<BUDGETCAT_IDX>("KORVEL/BudCat.idx");
    ASSERT_EQ(idx.size(), 2u);
    // The index is ordered by category: b under Groceries (2) is entry 0 and the moved budget
    // under Rent (3) is entry 1. Its ulAccts is the record's position in the data file, needed
    // below to follow the freed slot.
    const ULONG posA = idx[1].ulAccts;
    ASSERT_EQ(tulva_delete_budget(a), 0);
    EXPECT_EQ(tulva_delete_budget(a), 100);
    EXPECT_EQ(fileEntries<ULONG>("KORVEL/Budget.del"), std::vector<ULONG>{posA});
    const long size = fileSize("KORVEL/ZemDB.dat");
    // The new budget must go into the slot just freed, so the data file keeps its size. That was
    // the only free position, so the list of them disappears as well.
    ULONG c = add(food, 3, 2026, 3.0);
    EXPECT_EQ(c, 3u);  // numbers are not reused, positions are
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), size);
    EXPECT_FALSE(fileExists("KORVEL/Budget.del"));
    EXPECT_EQ(recordAt<BUDGET>(posA).Record_Number, c);
}

TEST_F(Budgets, AGroupRolledBackLeavesNoBudgetFile) {
    ASSERT_EQ(tulva_begin(), 0);
    add(groceries, 1, 2026, 1.0);
    double d = 0;
    // Inside the group the budget can already be read; after the rollback the same query finds
    // nothing and the files made for it are gone.
    EXPECT_EQ(DBBudgetMonthYearAmount(static_cast<short>(groceries), 1, 2026, &d), 0);
    EXPECT_EQ(d, 1.0);
    ASSERT_EQ(tulva_rollback(), 0);
    EXPECT_EQ(DBBudgetMonthYearAmount(static_cast<short>(groceries), 1, 2026, &d), 100);
    for (const char *f : kBudgetFiles) EXPECT_FALSE(fileExists(f)) << f;
}

// ---- memorized entries and their schedules ------------------------------------

namespace {

// Fills the loan fields as well as the payee and amount, so the byte comparison after reading back
// covers more than zeros. The 999 is replaced by the insertion.
MEMORIZED memorized(const char *payee, double amount) {
    MEMORIZED m{};
    m.Record_Number = 999;
    m.Trans_Type = 2;
    m.Amount = amount;
    std::snprintf(m.Payee, sizeof m.Payee, "%s", payee);
    std::snprintf(m.Memo, sizeof m.Memo, "memo of %s", payee);
    m.Category = 3;
    std::snprintf(m.Amort1PayDate, sizeof m.Amort1PayDate, "02-01-2026");
    m.AmortYears = 25;
    m.AmortNumPer = 12;
    m.AmortInterest = 4.5;
    m.AmortOrgAmt = 250000.0;
    return m;
}

// Builds a schedule that passes every check, so a test can spoil one field and know which one was
// refused. Starting from zeros also makes two of them comparable byte by byte.
TULVA_SCHEDULE schedule(ULONG number, USHORT period, const char *next, const char *until = "") {
    TULVA_SCHEDULE s{};
    s.Record_Number = number;
    s.Account_Ref = 1;
    s.Transfer_Ref = 2;
    s.Period = period;
    s.Every = 1;
    std::snprintf(s.Next_Date, sizeof s.Next_Date, "%s", next);
    std::snprintf(s.Until_Date, sizeof s.Until_Date, "%s", until);
    s.Day_Of_Month = 31;
    return s;
}

// Lists in two steps, count first and then the entries, and returns them as number:payee. Both
// calls must give the same code: 100 for an empty list, otherwise 0.
std::vector<std::string> payees() {
    ULONG count = 0;
    long rc = tulva_list_memorized(nullptr, 0, &count);
    EXPECT_EQ(rc, count ? 0 : 100);
    std::vector<MEMORIZED> all(count);
    ULONG again = 0;
    EXPECT_EQ(tulva_list_memorized(all.data(), count, &again), rc);
    std::vector<std::string> out;
    for (const MEMORIZED &m : all) out.push_back(std::to_string(m.Record_Number) + ":" + m.Payee);
    return out;
}

}  // namespace

class Memorized : public DirTest {
protected:
    void SetUp() override {
        DirTest::SetUp();
        connect();
    }
    ULONG add(const char *payee) {
        MEMORIZED m = memorized(payee, -100.0);
        EXPECT_EQ(DBInsertMemorized(&m), 0);
        return m.Record_Number;
    }
};

TEST_F(Memorized, AreStoredWholeAndReadListedUpdatedAndDeletedByNumber) {
    using V = std::vector<std::string>;
    EXPECT_EQ(payees(), V{});
    MEMORIZED key{};
    key.Record_Number = 1;
    EXPECT_EQ(DBSelectMemorized(&key), 100);
    TULVA_SCHEDULE none{};
    none.Record_Number = 1;
    EXPECT_EQ(tulva_select_schedule(&none), 100);
    for (const char *f : kMemorizedFiles) EXPECT_FALSE(fileExists(f)) << f;

    MEMORIZED loan = memorized("Bank", -1389.58);
    ASSERT_EQ(DBInsertMemorized(&loan), 0);
    EXPECT_EQ(loan.Record_Number, 1u);
    add("Landlord");
    add("Employer");
    EXPECT_EQ(payees(), (V{"1:Bank", "2:Landlord", "3:Employer"}));

    DBDisconnect();
    tulva_set_index_cache(0);
    connect();
    MEMORIZED back{};
    back.Record_Number = 1;
    ASSERT_EQ(DBSelectMemorized(&back), 0);
    EXPECT_EQ(std::memcmp(&back, &loan, sizeof back), 0);
    tulva_set_index_cache(1);

    back.AmortNumPaid = 7;
    std::snprintf(back.Payee, sizeof back.Payee, "Bank of the town");
    ASSERT_EQ(tulva_update_memorized(&back), 0);
    MEMORIZED again{};
    again.Record_Number = 1;
    ASSERT_EQ(DBSelectMemorized(&again), 0);
    EXPECT_EQ(std::memcmp(&again, &back, sizeof again), 0);
    back.Record_Number = 9;
    EXPECT_EQ(tulva_update_memorized(&back), 100);

    // The index is ordered by number, so entry 1 belongs to memorized entry 2. The position is
    // kept to see that the next insertion reuses it.
    const ULONG posOf2 = fileEntries<MEMORIZEDNUM_IDX>("KORVEL/MemNum.idx")[1].ulAccts;
    const TULVA_SCHEDULE old = schedule(2, TULVA_PERIOD_MONTHLY, "02-01-2026");
    ASSERT_EQ(tulva_set_schedule(&old), 0);
    ASSERT_EQ(tulva_delete_memorized(2), 0);
    EXPECT_EQ(tulva_delete_memorized(2), 100);
    EXPECT_EQ(payees(), (V{"1:Bank of the town", "3:Employer"}));
    // The next entry takes the slot and starts without the old schedule.
    EXPECT_EQ(add("Grocer"), 4u);
    // The numbers left are 1, 3 and 4, so the new entry is the third in the index while its record
    // lies where entry 2 was.
    EXPECT_EQ(fileEntries<MEMORIZEDNUM_IDX>("KORVEL/MemNum.idx")[2].ulAccts, posOf2);
    TULVA_SCHEDULE s{};
    s.Record_Number = 4;
    EXPECT_EQ(tulva_select_schedule(&s), 100);

    EXPECT_EQ(DBInsertMemorized(nullptr), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(DBSelectMemorized(nullptr), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(tulva_update_memorized(nullptr), TULVA_INVALID_PARAMETER);
    ULONG count = 5;
    // A null buffer is allowed only with room for 0. The refused calls must also leave count at 5.
    EXPECT_EQ(tulva_list_memorized(nullptr, 1, &count), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(tulva_list_memorized(nullptr, 0, nullptr), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(count, 5u);
}

TEST_F(Memorized, SchedulesAreKeptBesideTheirEntriesAndChecked) {
    add("Landlord");
    add("Employer");
    add("Grocer");
    TULVA_SCHEDULE rent = schedule(1, TULVA_PERIOD_MONTHLY, "02-01-2026");
    TULVA_SCHEDULE salary = schedule(3, TULVA_PERIOD_WEEKLY, "01-25-2026", "12-31-2026");
    salary.Every = 2;
    // No transfer is allowed, while a schedule without an account is refused in the cases below.
    salary.Transfer_Ref = 0;
    ASSERT_EQ(tulva_set_schedule(&rent), 0);
    ASSERT_EQ(tulva_set_schedule(&salary), 0);

    ULONG count = 0;
    // Room for three, but entry 2 has no schedule and is passed over, so only two come back, in
    // the order of their entries.
    TULVA_SCHEDULE all[3];
    ASSERT_EQ(tulva_list_schedules(all, 3, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::memcmp(&all[0], &rent, sizeof rent), 0);
    EXPECT_EQ(std::memcmp(&all[1], &salary, sizeof salary), 0);

    // Moving the next date is a rewrite of the schedule alone.
    std::snprintf(rent.Next_Date, sizeof rent.Next_Date, "03-01-2026");
    ASSERT_EQ(tulva_set_schedule(&rent), 0);
    TULVA_SCHEDULE back{};
    back.Record_Number = 1;
    ASSERT_EQ(tulva_select_schedule(&back), 0);
    EXPECT_STREQ(back.Next_Date, "03-01-2026");
    MEMORIZED m{};
    m.Record_Number = 1;
    ASSERT_EQ(DBSelectMemorized(&m), 0);
    EXPECT_STREQ(m.Payee, "Landlord");

    // Taken away: all zero, and no longer listed.
    TULVA_SCHEDULE off{};
    // The record number is still needed to say whose schedule goes; everything else being zero is
    // what takes it away.
    off.Record_Number = 1;
    ASSERT_EQ(tulva_set_schedule(&off), 0);
    EXPECT_EQ(tulva_select_schedule(&back), 100);
    ASSERT_EQ(tulva_list_schedules(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 1u);

    auto before = bookFiles();
    struct Case {
        const char *what;
        std::function<void(TULVA_SCHEDULE &)> spoil;
        long rc;
    };
    const Case cases[] = {
        {"period 4", [](TULVA_SCHEDULE &s) { s.Period = 4; }, TULVA_INVALID_PARAMETER},
        {"every 0", [](TULVA_SCHEDULE &s) { s.Every = 0; }, TULVA_INVALID_PARAMETER},
        {"no account", [](TULVA_SCHEDULE &s) { s.Account_Ref = 0; }, TULVA_INVALID_PARAMETER},
        {"day 32", [](TULVA_SCHEDULE &s) { s.Day_Of_Month = 32; }, TULVA_INVALID_PARAMETER},
        {"next date no date", [](TULVA_SCHEDULE &s) { std::strcpy(s.Next_Date, "02-30-2026"); },
         TULVA_INVALID_PARAMETER},
        {"next date other form", [](TULVA_SCHEDULE &s) { std::strcpy(s.Next_Date, "2026-02-01"); },
         TULVA_INVALID_PARAMETER},
        {"until no date", [](TULVA_SCHEDULE &s) { std::strcpy(s.Until_Date, "13-01-2026"); },
         TULVA_INVALID_PARAMETER},
        {"no such entry", [](TULVA_SCHEDULE &s) { s.Record_Number = 9; }, TULVA_NO_ROW},
    };
    for (const Case &c : cases) {
        // Entry 2 exists and this schedule is good as it stands, so each refusal comes from the
        // one field that spoil changes.
        TULVA_SCHEDULE s = schedule(2, TULVA_PERIOD_YEARLY, "05-31-2026");
        c.spoil(s);
        EXPECT_EQ(tulva_set_schedule(&s), c.rc) << c.what;
    }
    EXPECT_EQ(tulva_set_schedule(nullptr), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(bookFiles(), before);
}

// ---- classes --------------------------------------------------------------------

class Classes : public DirTest {
protected:
    void SetUp() override {
        DirTest::SetUp();
        connect();
    }
};

TEST_F(Classes, AreTagsWithUniqueNamesFoundByName) {
    CLASS key{};
    std::strcpy(key.Name, "holiday");
    EXPECT_EQ(DBSelectClassName(&key), 100);
    for (const char *f : kClassFiles) EXPECT_FALSE(fileExists(f)) << f;

    // They get the numbers 1 to 4 in this order. The name hol is there because it begins holiday,
    // which a search by prefix would mix up.
    for (const char *name : {"work", "holiday", "home", "hol"}) {
        CLASS c{};
        std::snprintf(c.Name, sizeof c.Name, "%s", name);
        std::snprintf(c.Descrip, sizeof c.Descrip, "about %s", name);
        ASSERT_EQ(DBInsertClass(&c), 0) << name;
    }
    auto before = bookFiles();
    // A name already taken and an empty name are both refused, and neither may change a file.
    CLASS dup{};
    std::strcpy(dup.Name, "home");
    EXPECT_EQ(DBInsertClass(&dup), TULVA_INVALID_PARAMETER);
    CLASS empty{};
    EXPECT_EQ(DBInsertClass(&empty), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(DBInsertClass(nullptr), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(bookFiles(), before);

    // The exact name, not a name it begins; bytes after the key's terminator
    // do not count and are cleared.
    std::memset(&key, 0, sizeof key);
    std::strcpy(key.Name, "hol");
    // Lies behind the terminator at index 3, so the key is still hol and must find class 4.
    key.Name[10] = 'x';
    ASSERT_EQ(DBSelectClassName(&key), 0);
    EXPECT_EQ(key.Record_Number, 4u);
    EXPECT_STREQ(key.Descrip, "about hol");
    // Begins three of the stored names but equals none, so the answer is no row.
    std::strcpy(key.Name, "ho");
    EXPECT_EQ(DBSelectClassName(&key), 100);
    EXPECT_EQ(DBSelectClassName(nullptr), TULVA_INVALID_PARAMETER);

    DBDisconnect();
    tulva_set_index_cache(0);
    connect();
    ULONG count = 0;
    CLASS all[4];
    ASSERT_EQ(tulva_list_classes(all, 4, &count), 0);
    ASSERT_EQ(count, 4u);
    std::vector<std::string> names;
    for (const CLASS &c : all) names.push_back(std::to_string(c.Record_Number) + ":" + c.Name);
    // Listed by name, not by number; the shorter hol comes before holiday.
    EXPECT_EQ(names, (std::vector<std::string>{"4:hol", "2:holiday", "3:home", "1:work"}));
    tulva_set_index_cache(1);
}

// ---- failures ---------------------------------------------------------------------

// A read that fails reports the platform's code and leaves the caller's
// buffers, and an open cursor, as they were.
TEST_F(Budgets, AFailedReadWritesNothingAndLeavesTheCursorAsItWas) {
    add(groceries, 1, 2026, 1.0);
    add(groceries, 2, 2026, 2.0);
    MEMORIZED m = memorized("Landlord", -1.0);
    ASSERT_EQ(DBInsertMemorized(&m), 0);
    CLASS c{};
    std::strcpy(c.Name, "home");
    ASSERT_EQ(DBInsertClass(&c), 0);
    BUDGET key{};
    key.Category = groceries;
    ASSERT_EQ(DBOpenBudgetValuesCursor(&key), 0);

    struct Case {
        const char *what;
        const char *file;
        std::function<long()> call;
    };
    MEMORIZED memos[2];
    CLASS classes[2];
    TULVA_SCHEDULE schedules[2];
    // The 77, the -1 and the 0xA5 bytes set below are marks: if one has changed after a failed
    // call, that call wrote to its output.
    ULONG count = 77;
    double amount = -1;
    const Case cases[] = {
        {"values cursor", "BudCat.idx", [&] { return DBOpenBudgetValuesCursor(&key); }},
        {"amount", "BudCat.idx", [&] { return DBBudgetMonthYearAmount(static_cast<short>(groceries), 1, 2026, &amount); }},
        {"memorized list", "MemNum.idx", [&] { return tulva_list_memorized(memos, 2, &count); }},
        {"schedule list", "MemNum.idx", [&] { return tulva_list_schedules(schedules, 2, &count); }},
        {"class list", "ClsName.idx", [&] { return tulva_list_classes(classes, 2, &count); }},
        {"class by name", "ClsName.idx", [&] { return DBSelectClassName(&c); }},
        {"memorized record", "ZemDB.dat", [&] { return tulva_list_memorized(memos, 2, &count); }},
    };
    // Each round makes one file fail, expects exactly that code from the call, and then checks
    // every output, not just those of the call tried.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // With the cache on, an index might be answered from memory and the planted failure never
        // met.
        tulva_set_index_cache(0);
        std::memset(memos, 0xA5, sizeof memos);
        std::memset(classes, 0xA5, sizeof classes);
        const CLASS classBefore = c;
        // The data file fails on a read with 30 and the index files fail on opening with 5; two
        // different codes show that the platform's own code is passed on.
        if (std::string(k.file) == "ZemDB.dat")
            plat::test::failCall(plat::test::Op::Read, k.file, 30);
        else
            plat::test::failCall(plat::test::Op::Open, k.file, 5);
        EXPECT_EQ(k.call(), std::string(k.file) == "ZemDB.dat" ? 30 : 5);
        // Cleared before the checks, so that the failure cannot reach the next round or the fetch
        // at the end.
        plat::test::clearFaults();
        tulva_set_index_cache(1);
        EXPECT_EQ(count, 77u);
        EXPECT_EQ(amount, -1.0);
        EXPECT_EQ(memos[0].Record_Number, 0xA5A5A5A5u);
        EXPECT_EQ(classes[0].Record_Number, 0xA5A5A5A5u);
        EXPECT_EQ(std::memcmp(&c, &classBefore, sizeof c), 0);
    }
    // The cursor opened before the failures still gives its rows.
    BUDGET b{};
    // The first case tried to reopen this very cursor and failed. A successful open would have
    // replaced the rows; after a failed one the old rows remain, still at the first.
    ASSERT_EQ(DBFetchBudgetValuesCursor(&b), 0);
    EXPECT_EQ(double{b.Amount}, 1.0);
    EXPECT_EQ(DBCloseBudgetValuesCursor(), 0);
}
