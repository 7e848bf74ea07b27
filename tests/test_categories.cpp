// Categories: numbering, the two key-text indexes, the change, lookups,
// counts, full names and the category cursor.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

constexpr const char *kCounter = "KORVEL/CatRecNo.idx";
constexpr const char *kByParent = "KORVEL/CatName.idx";
constexpr const char *kByType = "KORVEL/CatTName.idx";

CATEGORY category(ULONG parent, const char *name, ULONG type = 0) {
    CATEGORY c{};
    c.Record_Number = 999;  // overwritten by the insertion
    c.Parent = parent;
    std::snprintf(c.Name, sizeof c.Name, "%s", name);
    std::snprintf(c.Descrip, sizeof c.Descrip, "about %s", name);
    c.Cat_Type = type;
    c.Budget = 11;
    c.Tax_Schedule = 22;
    return c;
}

template <class E>
std::string keyText(ULONG number, const E &e) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%8x%s", number, e.Name);
    return buf;
}

// The "%8x%s" key texts of an index file, in file order.
std::vector<std::string> parentKeys() {
    std::vector<std::string> out;
    for (const auto &e : fileEntries<CATPNAME_IDX>(kByParent)) out.push_back(keyText(e.ulParent, e));
    return out;
}
std::vector<std::string> typeKeys() {
    std::vector<std::string> out;
    for (const auto &e : fileEntries<CATTYPENAME_IDX>(kByType)) out.push_back(keyText(e.ulType, e));
    return out;
}

std::string key(ULONG number, const char *name) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%8x%s", number, name);
    return buf;
}

}  // namespace

class Categories : public DirTest {
protected:
    void SetUp() override {
        DirTest::SetUp();
        connect();
    }
    // Inserts and returns the new number.
    ULONG add(ULONG parent, const char *name, ULONG type = 0) {
        CATEGORY c = category(parent, name, type);
        EXPECT_EQ(DBInsertCategory(&c), 0);
        return c.Record_Number;
    }
    static std::string fullName(ULONG number) {
        CATEGORY c{};
        c.Record_Number = number;
        char buf[256];
        std::memset(buf, 'x', sizeof buf);
        long rc = DBMakeCategoryName(&c, buf);
        return std::to_string(rc) + " " + buf;
    }
};

// ---- insertion ------------------------------------------------------------

TEST_F(Categories, FirstInsertionNumbersFromOneAndWritesRecordAndEntries) {
    writeFileBytes("KORVEL/ZemDB.dat", std::vector<uint8_t>(300, 7));  // whatever lies there already
    CATEGORY c = category(26, "Food", 3);
    ASSERT_EQ(DBInsertCategory(&c), 0);
    EXPECT_EQ(c.Record_Number, 1u);
    EXPECT_EQ(fileBytes(kCounter), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 404);
    CATEGORY stored = recordAt<CATEGORY>(300);
    EXPECT_EQ(std::memcmp(&stored, &c, sizeof c), 0);

    // Entries are zero-filled images: position, number, parent or type, name.
    CATPNAME_IDX p{};
    p.ulAccts = 300;
    p.ulRecNum = 1;
    p.ulParent = 26;
    std::memcpy(p.Name, "Food", 4);
    CATTYPENAME_IDX t{};
    t.ulAccts = 300;
    t.ulRecNum = 1;
    t.ulType = 3;
    std::memcpy(t.Name, "Food", 4);
    auto pb = fileBytes(kByParent);
    auto tb = fileBytes(kByType);
    ASSERT_EQ(pb.size(), 56u);
    ASSERT_EQ(tb.size(), 56u);
    EXPECT_EQ(std::memcmp(pb.data(), &p, 56), 0);
    EXPECT_EQ(std::memcmp(tb.data(), &t, 56), 0);
    EXPECT_EQ(parentKeys(), (std::vector<std::string>{"      1aFood"}));

    EXPECT_EQ(add(0, "Home"), 2u);
    EXPECT_EQ(fileEntries<CATPNAME_IDX>(kByParent)[0].ulAccts, 404u);
    EXPECT_EQ(fileBytes(kCounter), (std::vector<uint8_t>{2, 0, 0, 0}));
}

TEST_F(Categories, NumberingGoesOnInANewProcess) {
    EXPECT_EQ(add(0, "Food"), 1u);
    DBDisconnect();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char host[1] = "";
        char err[1] = "";
        CATEGORY c = category(0, "Home");
        bool ok = DBConnectFinance(host, err) == 0 && DBInsertCategory(&c) == 0 && c.Record_Number == 2;
        DBDisconnect();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    connect();
    EXPECT_EQ(add(0, "Auto"), 3u);

    writeFileBytes(kCounter, {0x29, 0, 0, 0});  // a counter the data directory brought along
    EXPECT_EQ(add(0, "Gifts"), 42u);
}

TEST_F(Categories, IndexesAreInKeyTextOrder) {
    // Parent 15 is "       f", 16 is "      10": numeric order despite the text.
    add(16, "Food", 2);
    add(0x1a, "Food", 1);
    add(15, "Food", 3);
    add(0, "car", 0x10);
    add(0, "Car repair", 0xf);
    add(0, "Car Loan", 0x100);
    add(0, "Car", 0x0);  // goes before Car Loan and Car repair
    EXPECT_EQ(parentKeys(), (std::vector<std::string>{key(0, "Car"), key(0, "Car Loan"), key(0, "Car repair"),
                                                      key(0, "car"), key(15, "Food"), key(16, "Food"),
                                                      key(0x1a, "Food")}));
    EXPECT_EQ(typeKeys(), (std::vector<std::string>{key(0, "Car"), key(1, "Food"), key(2, "Food"), key(3, "Food"),
                                                    key(0xf, "Car repair"), key(0x10, "car"),
                                                    key(0x100, "Car Loan")}));

    // A larger mixed set stays sorted by the formatted texts in both files.
    const char *names[] = {"Zoo", "a", "", "Tax", "T", "\xe9t\xe9", "Ta", "Ab"};
    for (ULONG i = 0; i < 40; ++i) add((i * 7) % 5, names[i % 8], (i * 3) % 17);
    auto pk = parentKeys();
    auto tk = typeKeys();
    EXPECT_EQ(pk.size(), 47u);
    EXPECT_EQ(tk.size(), 47u);
    EXPECT_TRUE(std::is_sorted(pk.begin(), pk.end()));  // std::string compares bytes as unsigned
    EXPECT_TRUE(std::is_sorted(tk.begin(), tk.end()));
}

TEST_F(Categories, EqualKeyGoesBeforeTheEntryTheSearchStoppedOn) {
    add(0, "Car");
    add(0, "Car");
    auto numbers = [] {
        std::vector<ULONG> out;
        for (const auto &e : fileEntries<CATPNAME_IDX>(kByParent)) out.push_back(e.ulRecNum);
        return out;
    };
    EXPECT_EQ(numbers(), (std::vector<ULONG>{2, 1}));
    // With two equal entries the search stops on the second one.
    add(0, "Car");
    EXPECT_EQ(numbers(), (std::vector<ULONG>{2, 3, 1}));
    EXPECT_EQ(fileSize(kByType), 3 * 56);
}

TEST_F(Categories, FailedCounterOpenStoresNothing) {
    add(0, "Food");
    auto data = fileBytes("KORVEL/ZemDB.dat");
    auto byParent = fileBytes(kByParent);
    auto byType = fileBytes(kByType);
    plat::test::failCall(plat::test::Op::Open, "CatRecNo.idx", 32);
    CATEGORY c = category(0, "Home");
    EXPECT_EQ(DBInsertCategory(&c), 32);
    EXPECT_EQ(c.Record_Number, 999u);
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), data);
    EXPECT_EQ(fileBytes(kByParent), byParent);
    EXPECT_EQ(fileBytes(kByType), byType);
    EXPECT_EQ(add(0, "Home"), 2u);  // no number was used up or given twice
}

TEST_F(Categories, DamagedCounterFileIsReportedAndStoresNothing) {
    add(0, "Food");
    writeFileBytes(kCounter, {1, 0});
    auto data = fileBytes("KORVEL/ZemDB.dat");
    CATEGORY c = category(0, "Home");
    EXPECT_NE(DBInsertCategory(&c), 0);
    EXPECT_EQ(c.Record_Number, 999u);
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), data);
    EXPECT_EQ(fileBytes(kCounter), (std::vector<uint8_t>{1, 0}));
}

TEST_F(Categories, FailedIndexOpens) {
    // Either index failing is reported, and nothing is stored: no record,
    // no number used up, neither index changed.
    add(0, "Food");
    auto book = bookFiles();
    for (const char *index : {"CatName.idx", "CatTName.idx"}) {
        plat::test::failCall(plat::test::Op::Open, index, 32);
        CATEGORY c = category(0, "Home");
        EXPECT_EQ(DBInsertCategory(&c), 32) << index;
        EXPECT_EQ(bookFiles(), book) << index;
    }
    EXPECT_EQ(add(0, "Home"), 2u);
    EXPECT_EQ(recordAt<CATEGORY>(104).Record_Number, 2u);
    EXPECT_EQ(fileSize(kByParent), 112);
    EXPECT_EQ(fileSize(kByType), 112);
}

// ---- change ---------------------------------------------------------------

TEST_F(Categories, ChangeRewritesTheRecordAndKeepsTheIndexEntries) {
    // Failed opens of index files: the calls must open them, not answer from the cache.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    add(0, "Auto");
    add(0, "Food");
    add(0, "Home");
    auto byParent = fileBytes(kByParent);
    auto byType = fileBytes(kByType);

    CATEGORY c = category(1, "Groceries", 9);
    c.Record_Number = 2;
    EXPECT_EQ(DBChangeCategory(&c), 0);
    CATEGORY stored = recordAt<CATEGORY>(104);
    EXPECT_EQ(std::memcmp(&c, &stored, sizeof c), 0);
    EXPECT_EQ(fileBytes(kByParent), byParent);
    EXPECT_EQ(fileBytes(kByType), byType);

    // Found by the old values, read as the new record.
    CATEGORY q = category(0, "Food");
    EXPECT_EQ(DBSelectCategoryName(&q), 0);
    EXPECT_STREQ(q.Name, "Groceries");
    q = category(1, "Groceries");
    EXPECT_EQ(DBSelectCategoryName(&q), 100);

    c.Record_Number = 4;
    EXPECT_EQ(DBChangeCategory(&c), 100);
    // An index that cannot be opened is reported as such.
    plat::test::failCall(plat::test::Op::Open, "CatName.idx", 5);
    c.Record_Number = 2;
    EXPECT_EQ(DBChangeCategory(&c), 5);
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 3 * 104);
}

TEST_F(Categories, ChangeWithAnEmptyIndexWritesNothing) {
    CATEGORY c = category(0, "Food");
    c.Record_Number = 1;
    EXPECT_EQ(DBChangeCategory(&c), 0);
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 0);
    EXPECT_EQ(fileSize(kByParent), 0);
}

// A file shorter than one entry is not an empty index: it holds no category.
TEST_F(Categories, IndexWithoutAWholeEntryIsNotEmpty) {
    add(0, "B", 2);
    add(0, "A", 2);
    CATEGORY c{};
    ASSERT_EQ(DBOpenCategoryCursor(&c), 0);
    writeFileBytes(kByParent, std::vector<uint8_t>(30, 0));
    writeFileBytes(kByType, std::vector<uint8_t>(30, 0));
    auto data = fileBytes("KORVEL/ZemDB.dat");

    CATEGORY changed = category(0, "Z");
    changed.Record_Number = 1;
    EXPECT_EQ(DBChangeCategory(&changed), 100);
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), data);

    // The open replaces the list of the earlier open with none.
    EXPECT_EQ(DBOpenCategoryCursor(&c), 0);
    EXPECT_EQ(DBFetchCategoryCursor(&c), 100);
}

// ---- lookups and counts -----------------------------------------------------

TEST_F(Categories, LookUpByParentAndName) {
    ULONG car = add(0, "Car");
    add(0, "Car Loan");
    add(0, "Car repair");
    add(car, "Fuel");
    add(0, "Cab");

    struct Case {
        ULONG parent;
        const char *name;
        long rc;
        const char *found;
    };
    const Case cases[] = {
        {0, "Car", 0, "Car"},  // the exact name wins over longer names
        {0, "Ca", 0, "Cab"},   // otherwise the first in index order that begins with it
        {0, "Car ", 0, "Car Loan"},
        {0, "Car r", 0, "Car repair"},
        {0, "Cars", 100, ""},
        {0, "car", 100, ""},
        {car, "Fuel", 0, "Fuel"},
        {car, "F", 0, "Fuel"},
        {0, "Fuel", 100, ""},  // the right name under another parent
        {7, "Car", 100, ""},
        {car, "", 0, "Fuel"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.parent) + " '" + k.name + "'");
        CATEGORY c = category(k.parent, k.name);
        c.Descrip[0] = '\0';
        EXPECT_EQ(DBSelectCategoryName(&c), k.rc);
        if (k.rc == 0) {
            EXPECT_STREQ(c.Name, k.found);
            EXPECT_EQ(std::string(c.Descrip), std::string("about ") + k.found);  // the whole stored record
        }
    }
}

TEST_F(Categories, LookUpByNumber) {
    CATEGORY c{};
    c.Record_Number = 1;
    EXPECT_EQ(DBSelectCategory(&c), 100);  // empty index
    add(0, "Auto");
    add(1, "Car", 4);
    c = CATEGORY{};
    c.Record_Number = 2;
    EXPECT_EQ(DBSelectCategory(&c), 0);
    EXPECT_STREQ(c.Name, "Car");
    EXPECT_EQ(c.Parent, 1u);
    EXPECT_EQ(c.Cat_Type, 4u);
    EXPECT_EQ(c.Tax_Schedule, 22u);
    c.Record_Number = 3;
    EXPECT_EQ(DBSelectCategory(&c), 100);
}

TEST_F(Categories, FailedIndexOpenIsReportedByTheLookups) {
    // Failed opens of index files: the calls must open them, not answer from the cache.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    add(0, "Auto");
    CATEGORY c = category(0, "Auto");
    c.Record_Number = 1;
    plat::test::failCall(plat::test::Op::Open, "CatName.idx", 32, 3);
    EXPECT_EQ(DBSelectCategoryName(&c), 32);
    EXPECT_EQ(DBSelectCategory(&c), 32);
    c.Record_Number = 0;
    ULONG count = 77;
    EXPECT_EQ(DBSelectNumCategory(&c, &count), 32);
    EXPECT_EQ(count, 0u);
}

TEST_F(Categories, CountsChildrenByParentAtInsertion) {
    CATEGORY c{};
    ULONG count = 77;
    EXPECT_EQ(DBSelectNumCategory(&c, &count), 0);  // empty index
    EXPECT_EQ(count, 0u);

    ULONG autoN = add(0, "Auto");
    add(0, "Food");
    ULONG home = add(0, "Home");
    ULONG car = add(autoN, "Car");
    add(autoN, "Bike");
    ULONG fuel = add(car, "Fuel");
    add(home, "");  // an empty name is still a child
    add(15, "Orphan");
    add(16, "Orphan");
    add(16, "Other");

    struct Case {
        ULONG parent;
        ULONG count;
    };
    const Case cases[] = {{0, 3}, {autoN, 2}, {car, 1}, {fuel, 0}, {home, 1}, {15, 1}, {16, 2}, {99, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.parent);
        c.Record_Number = k.parent;
        count = 77;
        EXPECT_EQ(DBSelectNumCategory(&c, &count), 0);
        EXPECT_EQ(count, k.count);
    }
}

// ---- full names -------------------------------------------------------------

TEST_F(Categories, FullNamesJoinTheAncestors) {
    ULONG autoN = add(0, "Auto");
    ULONG car = add(autoN, "Car   ");
    ULONG fuel = add(car, "Fuel");
    ULONG food = add(0, "Food  ");
    ULONG orphan = add(50, "Orphan");
    EXPECT_EQ(fullName(food), "0 Food");
    EXPECT_EQ(fullName(fuel), "0 Auto:Car:Fuel");
    EXPECT_EQ(fullName(car), "0 Auto:Car");
    EXPECT_EQ(fullName(orphan), "0 Orphan");  // a missing ancestor ends the name
    EXPECT_EQ(fullName(77), "100 ");

    // The caller's record ends as the topmost ancestor read.
    CATEGORY c{};
    c.Record_Number = fuel;
    char buf[256];
    ASSERT_EQ(DBMakeCategoryName(&c, buf), 0);
    EXPECT_EQ(c.Record_Number, autoN);
    EXPECT_STREQ(c.Name, "Auto");
    c.Record_Number = orphan;
    ASSERT_EQ(DBMakeCategoryName(&c, buf), 0);
    EXPECT_EQ(c.Record_Number, 50u);
    EXPECT_EQ(c.Parent, 0u);
}

TEST_F(Categories, FullNameWalkEndsOnACycleOrAtTheLengthLimit) {
    ULONG self = add(1, "Self");  // its own parent
    EXPECT_EQ(fullName(self), "0 Self");
    // Two categories naming each other: 2 -> 3 -> 2.
    add(3, "Ping");
    ULONG pong = add(2, "Pong");
    EXPECT_EQ(fullName(pong), "0 Ping:Pong");

    // Ten levels of 40-character names: only six fit in 255 characters.
    std::vector<std::string> names;
    ULONG parent = 0;
    for (int level = 0; level < 10; ++level) {
        names.push_back(std::string(39, static_cast<char>('a' + level)) + std::to_string(level));
        parent = add(parent, names.back().c_str());
    }
    CATEGORY c{};
    c.Record_Number = parent;
    char buf[300];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(DBMakeCategoryName(&c, buf), 0);
    std::string want = names[4];
    for (int level = 5; level < 10; ++level) want += ":" + names[level];
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(want.size(), 245u);
    EXPECT_EQ(buf[246], 'x');  // nothing written past the terminator
}

// ---- cursor -----------------------------------------------------------------

TEST_F(Categories, CursorListsChildrenInTypeAndNameOrder) {
    CATEGORY c{};
    EXPECT_EQ(DBOpenCategoryCursor(&c), 100);  // empty index
    EXPECT_EQ(DBFetchCategoryCursor(&c), 100);

    ULONG b = add(0, "B", 2);
    add(0, "A", 2);
    add(0, "C", 1);
    add(b, "Child", 0);

    auto fetchAll = [] {
        std::string out;
        CATEGORY r{};
        while (DBFetchCategoryCursor(&r) == 0) out += r.Name;
        return out;
    };
    c.Record_Number = 0;
    ASSERT_EQ(DBOpenCategoryCursor(&c), 0);
    EXPECT_EQ(fetchAll(), "CAB");
    EXPECT_EQ(DBFetchCategoryCursor(&c), 100);  // after the end, every time
    EXPECT_EQ(DBFetchCategoryCursor(&c), 100);

    c.Record_Number = b;
    ASSERT_EQ(DBOpenCategoryCursor(&c), 0);
    EXPECT_EQ(DBCloseCategoryCursor(), 0);
    EXPECT_EQ(DBFetchCategoryCursor(&c), 100);

    c.Record_Number = 3;  // no children
    EXPECT_EQ(DBOpenCategoryCursor(&c), 0);
    EXPECT_EQ(DBFetchCategoryCursor(&c), 100);
}

TEST_F(Categories, CursorReadsRecordsAfreshAndKeepsItsList) {
    // Failed opens of index files: the calls must open them, not answer from the cache.
    ASSERT_EQ(tulva_set_index_cache(0), TULVA_OK);

    add(0, "B", 2);
    add(0, "A", 2);
    ULONG cN = add(0, "C", 1);
    CATEGORY c{};
    ASSERT_EQ(DBOpenCategoryCursor(&c), 0);

    // Changes after the open show; an insertion does not disturb the list.
    CATEGORY changed = category(0, "A2", 2);
    changed.Record_Number = 2;
    ASSERT_EQ(DBChangeCategory(&changed), 0);
    add(0, "AA", 1);
    CATEGORY r{};
    ASSERT_EQ(DBFetchCategoryCursor(&r), 0);
    EXPECT_STREQ(r.Name, "C");

    // A failed open leaves the open cursor as it was.
    plat::test::failCall(plat::test::Op::Open, "CatTName.idx", 32);
    EXPECT_EQ(DBOpenCategoryCursor(&c), 32);
    ASSERT_EQ(DBFetchCategoryCursor(&r), 0);
    EXPECT_STREQ(r.Name, "A2");
    ASSERT_EQ(DBFetchCategoryCursor(&r), 0);
    EXPECT_STREQ(r.Name, "B");
    EXPECT_EQ(DBFetchCategoryCursor(&r), 100);

    // The selection uses the parent in the records at open; the order stays
    // that of the index (type and name at insertion).
    CATEGORY moved = category(cN, "A2", 2);
    moved.Record_Number = 2;
    ASSERT_EQ(DBChangeCategory(&moved), 0);
    c.Record_Number = 0;
    ASSERT_EQ(DBOpenCategoryCursor(&c), 0);
    std::string top;
    while (DBFetchCategoryCursor(&r) == 0) top += std::string(r.Name) + ",";
    EXPECT_EQ(top, "AA,C,B,");
    c.Record_Number = cN;
    ASSERT_EQ(DBOpenCategoryCursor(&c), 0);
    ASSERT_EQ(DBFetchCategoryCursor(&r), 0);
    EXPECT_STREQ(r.Name, "A2");
    EXPECT_EQ(DBFetchCategoryCursor(&r), 100);
}

// ---- without a connection -------------------------------------------------------

TEST_F(Categories, WithoutConnectionNothingIsTouched) {
    add(0, "Food");
    auto before = fileBytes(kByParent);
    DBDisconnect();
    CATEGORY c = category(0, "Food");
    c.Record_Number = 1;
    char name[256] = "old";
    EXPECT_EQ(DBInsertCategory(&c), 6);
    EXPECT_EQ(DBChangeCategory(&c), 6);
    EXPECT_EQ(DBSelectCategoryName(&c), 6);
    EXPECT_EQ(DBSelectCategory(&c), 6);
    EXPECT_EQ(DBMakeCategoryName(&c, name), 6);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(DBOpenCategoryCursor(&c), 6);
    // The cursor holds nothing: the fetch ends the caller's loop.
    EXPECT_EQ(DBFetchCategoryCursor(&c), 100);
    EXPECT_EQ(fileBytes(kCounter), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(fileBytes(kByParent), before);
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 104);
}
