// Split lines and the reserved entry points.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

constexpr const char *kCounter = "KORVEL/SplRecNo.idx";
constexpr const char *kIndex = "KORVEL/SplInfo.idx";

// The 999 also serves as a marker: a failed insertion must leave it in place, which the failure
// tests check. Fields not set here are zero, so whole records can be compared byte by byte.
SPLIT_INFO split(ULONG ref, const char *memo = "memo") {
    SPLIT_INFO s{};
    s.Record_Number = 999;  // overwritten by the insertion
    s.Account_Ref = ref;
    s.Category = 4;
    // snprintf cuts a long memo to the field and still ends it with a zero byte, so Memo can be
    // read back as a string.
    std::snprintf(s.Memo, sizeof s.Memo, "%s", memo);
    s.Amount = 12.5;
    s.Memorized = 1;
    return s;
}

}  // namespace

class Splits : public DirTest {
protected:
    // The base set-up runs before connect(), and each test then starts with an open connection and
    // inserts at once.
    void SetUp() override {
        DirTest::SetUp();
        connect();
    }
    ULONG add(ULONG ref) {
        SPLIT_INFO s = split(ref);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in
        // void functions. The number returned is the one the insertion wrote into s.
        EXPECT_EQ(DBInsertSplitInfo(&s), 0);
        return s.Record_Number;
    }
    // {reference, record number read through the entry's position}.
    static std::vector<std::pair<ULONG, ULONG>> index() {
        std::vector<std::pair<ULONG, ULONG>> out;
        // In an index entry ulRecNum holds the account reference and ulAccts the byte position in
        // the data file. Entries are kept in file order, so the tests see the order on disk.
        for (const auto &e : fileEntries<SPLITINFO_IDX>(kIndex))
            out.push_back({e.ulRecNum, recordAt<SPLIT_INFO>(e.ulAccts).Record_Number});
        return out;
    }
};

TEST_F(Splits, FirstLineIsNumberedOneAndAppendedAtTheEnd) {
    // The 104 bytes already in the data file give the first record a position other than zero. As
    // 104 is no multiple of the 88-byte record, the index must be storing a byte offset and not a
    // record count.
    writeFileBytes("KORVEL/ZemDB.dat", std::vector<uint8_t>(104, 3));
    SPLIT_INFO s = split(7, "lunch");
    ASSERT_EQ(DBInsertSplitInfo(&s), 0);
    EXPECT_EQ(s.Record_Number, 1u);
    // The counter holds the last number given out, as four bytes with the lowest first.
    EXPECT_EQ(fileBytes(kCounter), (std::vector<uint8_t>{1, 0, 0, 0}));
    // Position 104 comes first, then reference 7, four bytes each: one entry is 8 bytes.
    EXPECT_EQ(fileBytes(kIndex), (std::vector<uint8_t>{104, 0, 0, 0, 7, 0, 0, 0}));
    SPLIT_INFO stored = recordAt<SPLIT_INFO>(104);
    // s already carries its new number here, so equality shows that the record was written with
    // the number filled in and not with 999.
    EXPECT_EQ(std::memcmp(&stored, &s, sizeof s), 0);
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 104 + 88);

    // A counter brought along with the directory goes on from its value.
    writeFileBytes(kCounter, {0x29, 0, 0, 0});
    // 0x29 is 41, so the next line gets 42.
    EXPECT_EQ(add(7), 42u);
}

TEST_F(Splits, IndexIsOrderedByReferenceAndEqualReferencesStandTogether) {
    add(7);
    add(3);
    add(5);
    using V = std::vector<std::pair<ULONG, ULONG>>;
    // The second of each pair tells when the line was added: 7 came first, 3 second and 5 third.
    EXPECT_EQ(index(), (V{{3, 2}, {5, 3}, {7, 1}}));
    add(5);  // between 5 and 7
    EXPECT_EQ(index(), (V{{3, 2}, {5, 3}, {5, 4}, {7, 1}}));
    add(0x90000000u);  // sorts by the signed difference, as stored files expect
    // 0x90000000 - 3 is 0x8FFFFFFD, negative as a signed 32-bit value, so this reference goes
    // before 3. An unsigned comparison would put it last.
    EXPECT_EQ(index().front().first, 0x90000000u);
}

TEST_F(Splits, SecondLineBesideTheFirstWhenItIsTheLast) {
    add(3);
    add(5);
    add(5);  // the search's final hi is the 5 itself: between 3 and 5
    using V = std::vector<std::pair<ULONG, ULONG>>;
    // Record 3 stands before record 2 here, whereas in the test above the newer 5 went after the
    // older one. Callers can't rely on index order among equal references.
    EXPECT_EQ(index(), (V{{3, 1}, {5, 3}, {5, 2}}));
}

TEST_F(Splits, FailedOpens) {
    add(1);
    auto data = fileBytes("KORVEL/ZemDB.dat");
    // No fresh number: nothing is stored.
    plat::test::failCall(plat::test::Op::Open, "SplRecNo.idx", 32);
    SPLIT_INFO s = split(2);
    EXPECT_EQ(DBInsertSplitInfo(&s), 32);
    // The marker is still there, so the caller's record is not altered when no number could be
    // had.
    EXPECT_EQ(s.Record_Number, 999u);
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), data);
    EXPECT_EQ(fileSize(kIndex), 8);

    // The index failing is reported, and the record and its number go too.
    auto book = bookFiles();
    plat::test::failCall(plat::test::Op::Open, "SplInfo.idx", 5);
    EXPECT_EQ(DBInsertSplitInfo(&s), 5);
    EXPECT_EQ(bookFiles(), book);
    // Number 2 is given out now, so the failed attempt did not use it up. The record also lands at
    // 88, straight after the first, so no gap was left in the data file.
    EXPECT_EQ(add(2), 2u);
    EXPECT_EQ(recordAt<SPLIT_INFO>(88).Account_Ref, 2u);
    EXPECT_EQ(fileSize(kIndex), 16);
}

TEST_F(Splits, WithoutConnectionNothingIsTouched) {
    DBDisconnect();
    SPLIT_INFO s = split(1);
    // Without a connection the result is 6, and it comes before the counter or index file would be
    // made.
    EXPECT_EQ(DBInsertSplitInfo(&s), 6);
    EXPECT_EQ(s.Record_Number, 999u);
    EXPECT_FALSE(fileExists(kCounter));
    EXPECT_FALSE(fileExists(kIndex));
}

// ---- reserved entry points ---------------------------------------------------

namespace {

// Every argument a reserved entry point can be given, filled with a pattern.
struct Args {
    ACC_INFO accInfo;
    ACC_ADDRESS address;
    IMPORTFILE importFile;
    TAXFORMS taxForms;
    TAXFORMDATA taxFormData;
    ACC_TAXINFO accTaxInfo;
    CLASS klass;
    BUDGET budget;
    MEMORIZED memorized;
    GAS_REC gas;
    CATEGORY category;
    char text1[256];
    char text2[256];
    USHORT us;
    short s1;
    short s2;
    double d;
};

// Maps each path under dir to its bytes. A directory gets an empty value, so a new empty directory
// shows up as well. The relative name is also what fileBytes opens, so dir must be the directory
// that names such as KORVEL/ZemDB.dat start from.
std::map<std::string, std::vector<uint8_t>> snapshot(const std::string &dir) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        std::string rel = std::filesystem::relative(entry.path(), dir).string();
        out[rel] = entry.is_regular_file() ? fileBytes(rel) : std::vector<uint8_t>{};
    }
    return out;
}

}  // namespace

class Reserved : public DirTest {};

TEST_F(Reserved, FixedResultsForAnyArgumentsAndNothingTouched) {
    connect();
    // A stored split line and category give the book real content, so a reserved call that changed
    // or removed something would show in the snapshot.
    SPLIT_INFO s = split(1);
    ASSERT_EQ(DBInsertSplitInfo(&s), 0);
    CATEGORY cat{};
    ASSERT_EQ(DBInsertCategory(&cat), 0);

    struct Entry {
        const char *name;
        long result;
        std::function<long(Args *)> call;  // a null Args means null pointers
    };
    // The tax form cursors open with 0 and fetch with 100, so a caller's usual loop finds no rows
    // and ends normally. The cross-account cursor already answers 100 when opened.
    const Entry entries[] = {
        {"DBOpenCrossAccCursor", 100, [](Args *a) { return DBOpenCrossAccCursor(a ? &a->accInfo : nullptr); }},
        {"DBFetchCrossAccCursor", 100, [](Args *a) { return DBFetchCrossAccCursor(a ? &a->accInfo : nullptr); }},
        {"DBCloseCrossAccCursor", 100, [](Args *) { return DBCloseCrossAccCursor(); }},
        {"DBInsertAcc_Address", 100, [](Args *a) { return DBInsertAcc_Address(a ? &a->address : nullptr); }},
        {"DBInsertImportFile", 100, [](Args *a) { return DBInsertImportFile(a ? &a->importFile : nullptr); }},
        {"DBSelectImportFile", 100, [](Args *a) { return DBSelectImportFile(a ? &a->importFile : nullptr); }},
        {"DBInsertChkImg", 100, [](Args *a) { return DBInsertChkImg(a ? a->text1 : nullptr, 4096, 7); }},
        {"DBGetChkImg", 100, [](Args *a) { return DBGetChkImg(7, a ? a->text1 : nullptr); }},
        {"DBGetChkCount", 100, [](Args *a) { return DBGetChkCount(7, a ? &a->us : nullptr); }},
        {"DBDeleteChkImage", 100, [](Args *) { return DBDeleteChkImage(7); }},
        {"DBInsertTaxForm", 0, [](Args *a) { return DBInsertTaxForm(a ? &a->taxForms : nullptr); }},
        {"DBOpenTaxFormsCursor", 0, [](Args *a) { return DBOpenTaxFormsCursor(a ? &a->taxForms : nullptr); }},
        {"DBFetchTaxFormsCursor", 100, [](Args *a) { return DBFetchTaxFormsCursor(a ? &a->taxForms : nullptr); }},
        {"DBCloseTaxFormsCursor", 0, [](Args *) { return DBCloseTaxFormsCursor(); }},
        {"DBTaxFormDataCount", 100, [](Args *a) { return DBTaxFormDataCount(a ? &a->taxFormData : nullptr); }},
        {"DBOpenTaxFormDataCursor", 0,
         [](Args *a) { return DBOpenTaxFormDataCursor(a ? &a->taxFormData : nullptr); }},
        {"DBFetchTaxFormDataCursor", 100,
         [](Args *a) { return DBFetchTaxFormDataCursor(a ? &a->taxFormData : nullptr); }},
        {"DBCloseTaxFormDataCursor", 0, [](Args *) { return DBCloseTaxFormDataCursor(); }},
        {"DBInsertAccTaxInfo", 0, [](Args *a) { return DBInsertAccTaxInfo(a ? &a->accTaxInfo : nullptr); }},
        {"DBInsertGas_Rec", 100, [](Args *a) { return DBInsertGas_Rec(a ? &a->gas : nullptr); }},
        {"DBCategoryName", 100,
         [](Args *a) { return DBCategoryName(1, a ? a->text1 : nullptr, a ? &a->s1 : nullptr); }},
        {"DBCategoryAllData", 100, [](Args *) { return DBCategoryAllData(); }},
        {"DBCategoryAllDataCursor", 100,
         [](Args *a) { return DBCategoryAllDataCursor(a ? &a->category : nullptr); }},
        {"DBCloseCategoryAllDataCursor", 100, [](Args *) { return DBCloseCategoryAllDataCursor(); }},
        {"DBSelectCategoryCount", 100, [](Args *a) { return DBSelectCategoryCount(a ? &a->s1 : nullptr); }},
        {"DBDeleteCategory", 0, [](Args *a) { return DBDeleteCategory(a ? &a->category : nullptr); }},
    };

    Args args;
    // With each byte set to 0xA5, a call that writes even a zero into its argument is caught by
    // the comparison with pattern.
    std::memset(&args, 0xA5, sizeof args);
    Args pattern = args;
    auto files = snapshot(dir());
    // Counted after the first snapshot and compared before the second, so the snapshots' own file
    // access cannot disturb it. The count catches opens and reads, which leave the files
    // unchanged.
    std::size_t calls = plat::test::callCount();
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.name);
        // Twice each, so that a fetch after an open or a second call shows
        // no state either.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(e.call(nullptr), e.result);
            EXPECT_EQ(e.call(&args), e.result);
        }
        EXPECT_EQ(std::memcmp(&args, &pattern, sizeof args), 0);
    }
    EXPECT_EQ(plat::test::callCount(), calls);
    EXPECT_EQ(snapshot(dir()), files);

    // Also without a connection.
    DBDisconnect();
    // The results stay the same here, where a working call such as DBInsertSplitInfo would return
    // 6.
    for (const Entry &e : entries) EXPECT_EQ(e.call(&args), e.result) << e.name;
}

// ---- reading split lines back ------------------------------------------------

namespace {

// The lines of `ref` as the read gives them: {record number, memo}.
std::vector<std::pair<ULONG, std::string>> linesOf(ULONG ref) {
    ULONG count = 0;
    // A null buffer with a maximum of 0 only asks for the count. The result is 100 when there are
    // no lines and 0 otherwise.
    long rc = tulva_select_splits(ref, nullptr, 0, &count);
    EXPECT_EQ(rc, count ? 0 : 100);
    // The spare element gives the second call a real buffer even when the count is 0, and leaves
    // room for one line too many to show itself.
    std::vector<SPLIT_INFO> buf(count + 1);
    ULONG again = 0;
    EXPECT_EQ(tulva_select_splits(ref, buf.data(), static_cast<ULONG>(buf.size()), &again), rc);
    EXPECT_EQ(again, count);
    std::vector<std::pair<ULONG, std::string>> out;
    for (ULONG i = 0; i < again; ++i) {
        EXPECT_EQ(buf[i].Account_Ref, ref);
        out.push_back({buf[i].Record_Number, buf[i].Memo});
    }
    return out;
}

}  // namespace

TEST_F(Splits, ReadBackByReferenceInTheOrderStored) {
    using V = std::vector<std::pair<ULONG, std::string>>;
    EXPECT_EQ(linesOf(5), V{});
    // Nothing to read is no reason to make a file.
    EXPECT_FALSE(fileExists(kIndex));
    EXPECT_FALSE(fileExists(kCounter));

    // Numbers follow the order of this list, 1 to 7, with the references mixed so that lines of
    // one reference are not neighbours in the data file.
    for (auto [ref, memo] : std::vector<std::pair<ULONG, const char *>>{
             {5, "a"}, {3, "b"}, {5, "c"}, {7, "d"}, {5, "e"}, {0x90000000u, "f"}, {3, "g"}}) {
        SPLIT_INFO s = split(ref, memo);
        ASSERT_EQ(DBInsertSplitInfo(&s), 0);
    }
    // Among equal references the index's order is not the order stored
    // (a line can go before the last equal one); the read gives the latter.
    EXPECT_EQ(linesOf(5), (V{{1, "a"}, {3, "c"}, {5, "e"}}));
    EXPECT_EQ(linesOf(3), (V{{2, "b"}, {7, "g"}}));
    EXPECT_EQ(linesOf(7), (V{{4, "d"}}));
    EXPECT_EQ(linesOf(0x90000000u), (V{{6, "f"}}));
    EXPECT_EQ(linesOf(4), V{});
    EXPECT_EQ(linesOf(0), V{});

    // A buffer too small takes what fits and the count says how many there are.
    SPLIT_INFO one[2];
    // The pattern shows whether the second element is written although the maximum is 1.
    std::memset(one, 0xA5, sizeof one);
    ULONG count = 0;
    EXPECT_EQ(tulva_select_splits(5, one, 1, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(one[0].Record_Number, 1u);
    EXPECT_EQ(std::string(one[0].Memo), "a");
    const double amount = one[0].Amount;  // a packed field: copied before it is compared
    EXPECT_EQ(amount, 12.5);
    EXPECT_EQ(one[1].Record_Number, 0xA5A5A5A5u);

    // After a restart, from the files alone.
    DBDisconnect();
    // With the index cache off, the read has to work from the files and cannot answer from entries
    // kept in memory.
    tulva_set_index_cache(0);
    connect();
    EXPECT_EQ(linesOf(5), (V{{1, "a"}, {3, "c"}, {5, "e"}}));
    tulva_set_index_cache(1);
}

TEST_F(Splits, ReadFindsWhatTheGroupStoredAndNoMore) {
    ASSERT_EQ(tulva_begin(), 0);
    SPLIT_INFO s = split(9, "in the group");
    ASSERT_EQ(DBInsertSplitInfo(&s), 0);
    using V = std::vector<std::pair<ULONG, std::string>>;
    // The read must see the group's own insertion before any commit. After the rollback the line
    // is gone, and so is the index file, which did not exist before the group.
    EXPECT_EQ(linesOf(9), (V{{1, "in the group"}}));
    ASSERT_EQ(tulva_rollback(), 0);
    EXPECT_EQ(linesOf(9), V{});
    EXPECT_FALSE(fileExists(kIndex));
}

TEST_F(Splits, ReadOfADamagedOrUnreadableBook) {
    add(2);
    add(2);
    add(3);
    // An entry whose record is of another reference is not one of its lines.
    auto idx = fileEntries<SPLITINFO_IDX>(kIndex);
    ASSERT_EQ(idx.size(), 3u);
    // Line 2's entry leads to line 3, of reference 3.
    for (auto &e : idx)
        if (recordAt<SPLIT_INFO>(e.ulAccts).Record_Number == 2) e.ulAccts = idx.back().ulAccts;
    std::vector<uint8_t> bytes(idx.size() * sizeof(SPLITINFO_IDX));
    std::memcpy(bytes.data(), idx.data(), bytes.size());
    writeFileBytes(kIndex, bytes);
    DBDisconnect();
    connect();
    using V = std::vector<std::pair<ULONG, std::string>>;
    EXPECT_EQ(linesOf(2), (V{{1, "memo"}}));

    // Failures and misuse write nothing to the caller's buffers.
    struct Case {
        const char *what;
        std::function<void()> setUp;
        ULONG *count;
        ULONG max;
        long expected;
    };
    SPLIT_INFO buf[4];
    // The 77 is a marker: no failing call below may change it, not even to 0.
    ULONG count = 77;
    const Case cases[] = {
        {"index open", [] { plat::test::failCall(plat::test::Op::Open, "SplInfo.idx", 5); }, &count, 4, 5},
        {"data read", [] { plat::test::failCall(plat::test::Op::Read, "ZemDB.dat", 30); }, &count, 4, 30},
        {"no count", [] {}, nullptr, 4, 87},
        {"lock", [] { plat::test::failCall(plat::test::Op::Lock, "", 32); }, &count, 4, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cache goes off before the fault is armed, so that the read really opens the index
        // and reads the data file, where the faults wait.
        tulva_set_index_cache(0);
        c.setUp();
        std::memset(buf, 0xA5, sizeof buf);
        SPLIT_INFO pattern[4];
        std::memcpy(pattern, buf, sizeof buf);
        // Reference 3 still has one line, so a call that missed its fault would return 0 and set
        // the count to 1.
        EXPECT_EQ(tulva_select_splits(3, buf, c.max, c.count), c.expected);
        EXPECT_EQ(count, 77u);
        EXPECT_EQ(std::memcmp(buf, pattern, sizeof buf), 0);
        // Clears the fault so that it cannot reach the next case.
        plat::test::clearFaults();
        tulva_set_index_cache(1);
    }
    // A null buffer is accepted only with a maximum of 0, as linesOf uses it. With room claimed
    // for one line it is refused with 87.
    EXPECT_EQ(tulva_select_splits(3, nullptr, 1, &count), 87);
    EXPECT_EQ(count, 77u);
    DBDisconnect();
    EXPECT_EQ(tulva_select_splits(3, buf, 4, &count), 6);
    EXPECT_EQ(count, 77u);
}
