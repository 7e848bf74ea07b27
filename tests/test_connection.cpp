// Record layouts, connection, version, free lists and counters.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

#include "engine_state.h"
#include "store.h"
#include "support.h"

// Pins the byte layout of the record structs at compile time, then tests connecting, counters and
// free lists against real files in a test directory. The tests drive the library through its
// public calls and a few store functions, then compare return codes with the names, sizes and raw
// bytes of the files left under KORVEL. A counter file holds a position in ZemDB.dat, and the
// count itself sits in a four-byte cell there; a free list holds four-byte positions for reuse.
// The connection belongs to the engine, not to a handle, so a test has to connect before record
// calls can work. Errors that real files won't readily give are arranged with failCall just before
// the call under test.
extern "C" int tulva_header_c99_sizes_ok(void);

using namespace tulva;
using namespace tulva::testing;

// ---- layouts ------------------------------------------------------------------

static_assert(sizeof(ACCOUNT) == 388);
// These numbers match records stored as raw bytes, so adding, resizing or reordering a member
// shifts everything after it. The offsets catch two changes that cancel out and leave the size the
// same.
static_assert(offsetof(ACCOUNT, Account_Holder) == 2);
static_assert(offsetof(ACCOUNT, Account_Number) == 84);
static_assert(offsetof(ACCOUNT, Account_Balance) == 128);
static_assert(offsetof(ACCOUNT, Account_Type) == 152);
static_assert(offsetof(ACCOUNT, Phone) == 236);
static_assert(offsetof(ACCOUNT, Expired) == 378);
static_assert(offsetof(ACCOUNT, Entries) == 380);
static_assert(offsetof(ACCOUNT, bSelected) == 384);

// 300 is not a multiple of 8, and a struct's size is always a multiple of its alignment, so this
// record can't be aligned to eight bytes. A change of packing that raised the alignment to 8 would
// fail here.
static_assert(sizeof(ACC_INFO) == 300);
static_assert(offsetof(ACC_INFO, CrossAcc) == 8);
static_assert(offsetof(ACC_INFO, CrossNum) == 12);
static_assert(offsetof(ACC_INFO, Acc_Date) == 98);
static_assert(offsetof(ACC_INFO, Trans_Num) == 110);
static_assert(offsetof(ACC_INFO, Amount) == 112);
static_assert(offsetof(ACC_INFO, Balance) == 120);
static_assert(offsetof(ACC_INFO, Cleared) == 136);
static_assert(offsetof(ACC_INFO, Memo) == 220);
static_assert(offsetof(ACC_INFO, Category) == 284);
static_assert(offsetof(ACC_INFO, StmtBal) == 288);
static_assert(offsetof(ACC_INFO, ChkImg) == 296);

static_assert(sizeof(CATEGORY) == 104);
// An odd offset such as 49 holds only while the member needs no alignment, so giving it a wider
// element type would move it.
static_assert(offsetof(CATEGORY, Descrip) == 49);
static_assert(offsetof(CATEGORY, Cat_Type) == 92);
static_assert(offsetof(CATEGORY, Tax_Schedule) == 100);

static_assert(sizeof(SPLIT_INFO) == 88);
// Amount has the eight bytes from 76 up to Memorized at 84. As 76 is not a multiple of 8, an
// eight-byte member can only sit here if members are aligned to four bytes at most.
static_assert(offsetof(SPLIT_INFO, Amount) == 76);
static_assert(offsetof(SPLIT_INFO, Memorized) == 84);

static_assert(sizeof(ACCOUNT_IDX) == 92);
static_assert(offsetof(ACCOUNT_IDX, Name) == 49);
static_assert(sizeof(ACCOUNTNUMBER_IDX) == 52);
static_assert(sizeof(ACCINFO_IDX) == 8);
static_assert(sizeof(ACCINFOREFDT_IDX) == 16);
static_assert(offsetof(ACCINFOREFDT_IDX, ulTrans) == 12);
static_assert(sizeof(CATPNAME_IDX) == 56);
static_assert(offsetof(CATPNAME_IDX, Name) == 12);
static_assert(sizeof(CATTYPENAME_IDX) == 56);
static_assert(sizeof(CATRECNO_IDX) == 4);
static_assert(sizeof(SPLITINFO_IDX) == 8);
static_assert(sizeof(SPLITRECNO_IDX) == 4);

static_assert(sizeof(ACCOUNT_TYPES) == 48);
static_assert(offsetof(ACCOUNT_TYPES, Selected) == 46);
static_assert(sizeof(DB_VER) == 14);
// With usVerMinor at 12 and a total of 14, two bytes are left for it and nothing pads the end.
static_assert(offsetof(DB_VER, usVerMinor) == 12);

static_assert(sizeof(ACC_ADDRESS) == 72);
static_assert(sizeof(IMPORTFILE) == 1084);
static_assert(offsetof(IMPORTFILE, Import_Time) == 1069);
static_assert(sizeof(TAXFORMS) == 28);
static_assert(sizeof(TAXFORMDATA) == 60);
static_assert(offsetof(TAXFORMDATA, LineNum) == 26);
static_assert(offsetof(TAXFORMDATA, Descrip) == 28);
static_assert(sizeof(ACC_TAXINFO) == 8);
static_assert(sizeof(CLASS) == 88);
static_assert(sizeof(BUDGET) == 44);
static_assert(offsetof(BUDGET, Month) == 30);
static_assert(offsetof(BUDGET, Amount) == 36);
static_assert(sizeof(MEMORIZED) == 152);
static_assert(offsetof(MEMORIZED, Amount) == 8);
static_assert(offsetof(MEMORIZED, Payee) == 18);
static_assert(offsetof(MEMORIZED, Category) == 104);
static_assert(offsetof(MEMORIZED, AmortYears) == 120);
static_assert(offsetof(MEMORIZED, AmortInterest) == 128);
static_assert(sizeof(GAS_REC) == 80);
static_assert(offsetof(GAS_REC, Fuel_Type) == 24);
static_assert(offsetof(GAS_REC, Fuel_Amt) == 28);
static_assert(offsetof(GAS_REC, Category) == 56);
static_assert(offsetof(GAS_REC, Trip_ODO) == 60);
static_assert(offsetof(GAS_REC, Fill_UP) == 76);

// The assertions above cover only what the C++ compiler sees. The C side reports on its own sizes
// through a function, which has to be called at run time.
TEST(Layout, HeaderCompilesAsC99WithTheSameSizes) { EXPECT_EQ(tulva_header_c99_sizes_ok(), 1); }

// ---- connection ---------------------------------------------------------------

class Connection : public DirTest {};

TEST_F(Connection, CreatesDirectoryAndEmptyDataFileAndKeepsCurrentDir) {
    EXPECT_EQ(isDBConnected(), 0);
    // Both buffers start with known text so that the checks after the connect can show that
    // neither was written to.
    char host[100] = "host";
    char err[256] = "error text";
    EXPECT_EQ(DBConnectFinance(host, err), 0);
    EXPECT_EQ(isDBConnected(), 1);
    // Size 0 shows that the file is there and that connecting writes no header or counter into it.
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 0);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // Data file names are relative to KORVEL's parent, so a connect that left the process in
    // another directory would break the caller's own relative paths.
    EXPECT_EQ(std::string(cwd), dir());
    EXPECT_STREQ(host, "host");
    EXPECT_STREQ(err, "error text");
    // Since the flag stays 1 after this, isDBConnected tells whether a connect has succeeded, not
    // whether record calls will work now.
    EXPECT_EQ(DBDisconnect(), 0);
    EXPECT_EQ(isDBConnected(), 1);  // the flag is never cleared
}

TEST_F(Connection, RestoresACurrentDirWhoseNameHoldsABackslash) {
    // The saved directory is a host path; a backslash in it is part of a name.
    ASSERT_EQ(::mkdir("a\\b", 0777), 0);
    ASSERT_EQ(::chdir("a\\b"), 0);
    connect();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir() + "/a\\b");
    // The relative path is found from inside the new directory, so the book was made there and not
    // in its parent.
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 0);
}

TEST_F(Connection, FindsExistingDirectoryWhateverItsCase) {
    ASSERT_EQ(::mkdir("korvel", 0777), 0);
    // The data file is one four-byte cell, lowest byte first: 1, 2, 3, 4 reads as 0x04030201. The
    // counter file below holds position 0, which points at that cell.
    writeFileBytes("korvel/zemdb.DAT", {1, 2, 3, 4});
    writeFileBytes("korvel/ACCNUM.IDX", {0, 0, 0, 0});
    connect();
    // If the lookup had missed the lower-case directory, a second one named KORVEL would now stand
    // beside it.
    EXPECT_FALSE(fileExists("KORVEL"));
    ULONG count = 99;
    EXPECT_EQ(DBNumAccounts(&count), 0);
    EXPECT_EQ(count, 0x04030201u);  // the cell the counter file points to
}

TEST_F(Connection, DirectoryThatCannotBeCreatedGivesPathNotFound) {
    // A plain file with the directory's name keeps the directory from being made.
    writeFileBytes("KORVEL", {'x'});
    char host[100] = "h";
    char err[256] = "e";
    EXPECT_EQ(DBConnectFinance(host, err), 3);
    EXPECT_EQ(isDBConnected(), 0);
    EXPECT_STREQ(host, "h");
    EXPECT_STREQ(err, "e");
}

TEST_F(Connection, FailedOpenPassesThePlatformCode) {
    // The open of the data file is made to fail with 32, and the connect has to return that number
    // unchanged and leave the flag at 0.
    plat::test::failCall(plat::test::Op::Open, "ZemDB.dat", 32);
    char host[100] = "";
    char err[256] = "";
    EXPECT_EQ(DBConnectFinance(host, err), 32);
    EXPECT_EQ(isDBConnected(), 0);
}

TEST_F(Connection, RepeatedConnectsLeakNoDescriptor) {
    connect();
    // dup gives the lowest free descriptor number, so it works as a probe. It is taken after a
    // first connect so that whatever an open book holds is already part of the baseline.
    int before = ::dup(0);
    ASSERT_GE(before, 0);
    ::close(before);
    // There is no disconnect between these connects, so each has to release what the one before it
    // had open; otherwise the later probe would give a higher number.
    for (int i = 0; i < 3000; ++i) connect();
    int after = ::dup(0);
    ASSERT_GE(after, 0);
    ::close(after);
    EXPECT_EQ(after, before);
}

TEST_F(Connection, NoOpsAndVersion) {
    EXPECT_EQ(DBStart(), 0);
    EXPECT_EQ(DBMakeFinance(nullptr), 0);
    EXPECT_EQ(DBCommit(), 0);
    EXPECT_EQ(DBRollback(), 0);
    // None of the four calls needs a connection, and none of them makes the directory.
    EXPECT_FALSE(fileExists("KORVEL"));

    DB_VER ver;
    // Filling the struct first makes untouched bytes visible: "FLAT" and its terminator take
    // indexes 0 to 4, so index 5 must still be 'x'.
    std::memset(&ver, 'x', sizeof ver);
    EXPECT_EQ(DBGetVersion(&ver), 0);
    EXPECT_STREQ(ver.szDB, "FLAT");
    EXPECT_EQ(ver.szDB[5], 'x');  // the rest of szDB is left alone
    EXPECT_EQ(ver.usVerMajor, 1);
    EXPECT_EQ(ver.usVerMinor, 13);
}

TEST_F(Connection, WithoutConnectionRecordOperationsChangeNothing) {
    // The directory is made by hand so that the refusal comes from the missing connection and not
    // from a missing path.
    ASSERT_EQ(::mkdir("KORVEL", 0777), 0);
    ULONG count = 7;
    // 6 is the code for not connected. The caller's 7 must survive it, and no counter file may
    // appear.
    EXPECT_EQ(DBNumAccounts(&count), 6);
    EXPECT_EQ(DBNumAccountsNew(&count), 6);
    EXPECT_EQ(count, 7u);
    EXPECT_FALSE(fileExists("KORVEL/AccNum.idx"));

    connect();
    // The flag still reads 1 after this disconnect, yet the next counter call must be refused, so
    // record calls don't go by the flag.
    DBDisconnect();
    EXPECT_EQ(DBNumAccInfoNew(&count), 6);
    EXPECT_FALSE(fileExists("KORVEL/AccInNum.idx"));
}

TEST_F(Connection, ResetReturnsEveryPieceOfStateToItsLoadTimeValue) {
    // The steps up to the reset put each piece of state into a used condition: an open data file,
    // open cursors for accounts, transactions and categories, and a type cursor past its start.
    connect();
    ACCOUNT a{};
    std::strcpy(a.Account_Holder, "A");
    ASSERT_EQ(DBInsertAccount(&a), 0);
    ASSERT_EQ(DBOpenAllAccountCursor(), 0);
    ACC_INFO t{};
    t.Account_Ref = a.Record_Number;
    std::strcpy(t.Acc_Date, "03-01-1996");
    char err[256] = "";
    ASSERT_EQ(DBInsertAccountInfo(&t, 1, err), 0);
    ASSERT_EQ(DBOpenAccount_InfoCursor(&t), 0);
    CATEGORY c{};
    std::strcpy(c.Name, "Food");
    ASSERT_EQ(DBInsertCategory(&c), 0);
    c.Record_Number = 0;
    ASSERT_EQ(DBOpenCategoryCursor(&c), 0);
    ACCOUNT_TYPES type{};
    // Two fetches move this cursor beyond its first row. The check for Record_Number 1 at the end
    // then proves a restart, which a single fetch could not.
    ASSERT_EQ(DBFetchAccount_TypesCursor(&type), 0);
    ASSERT_EQ(DBFetchAccount_TypesCursor(&type), 0);

    resetEngineState();
    EXPECT_EQ(isDBConnected(), 0);
    EXPECT_FALSE(store::dataFile().isOpen());
    // The account is still stored in the book, so 100 here means that the cursor is no longer
    // open, not that there are no rows.
    EXPECT_EQ(DBFetchAllAccountsCursor(&a), 100);
    EXPECT_EQ(DBFetchAccount_InfoCursor(&t), 100);
    connect();  // the category fetch needs the data file
    EXPECT_EQ(DBFetchCategoryCursor(&c), 100);
    EXPECT_EQ(DBFetchAccount_TypesCursor(&type), 0);
    EXPECT_EQ(type.Record_Number, 1u);
}

// ---- connecting with flags ------------------------------------------------------

// Every name below the test directory, directories too.
std::set<std::string> namesHere() {
    // A sorted set makes two snapshots comparable whatever order the directory is walked in. Only
    // names are recorded, so a change of content has to be checked separately.
    std::set<std::string> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator("."))
        out.insert(e.path().lexically_relative(".").string());
    return out;
}

TEST_F(Connection, ConnectingToAnExistingBookMakesNothingWhenThereIsNone) {
    // In an empty directory, and beside a KORVEL without its data file.
    for (bool withDir : {false, true}) {
        SCOPED_TRACE(withDir ? "KORVEL without data file" : "empty directory");
        // The first pass runs in the empty directory. The second makes KORVEL, which stays for the
        // checks after the loop.
        if (withDir) {
            ASSERT_EQ(::mkdir("KORVEL", 0777), 0);
        }
        // Taken after the directory is made, so any difference later comes from the connect or the
        // count call.
        const auto before = namesHere();
        for (unsigned long flags : {TULVA_CONNECT_EXISTING, TULVA_CONNECT_EXISTING | TULVA_CONNECT_READ_ONLY}) {
            EXPECT_EQ(tulva_connect(flags), TULVA_PATH_NOT_FOUND) << flags;
            EXPECT_EQ(isDBConnected(), 0);
            EXPECT_EQ(namesHere(), before) << flags;
            ULONG n = 7;
            EXPECT_EQ(DBNumAccounts(&n), TULVA_NOT_CONNECTED);
        }
    }
    // Values with bits beyond the known flags are refused before anything is made, as the name
    // check two lines down confirms.
    EXPECT_EQ(tulva_connect(4), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(tulva_connect(~0UL), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(namesHere(), (std::set<std::string>{"KORVEL"}));
    // Without EXISTING a missing book is made, also for reading.
    EXPECT_EQ(tulva_connect(TULVA_CONNECT_READ_ONLY), TULVA_OK);
    // Read-only mode limits changes to records. It does not stop this connect from making the
    // directory and an empty data file.
    EXPECT_EQ(tulva_is_read_only(), 1);
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 0);
    // Connecting again without a disconnect replaces the mode, so read-only does not stick.
    EXPECT_EQ(tulva_connect(0), TULVA_OK);
    EXPECT_EQ(tulva_is_read_only(), 0);
}

TEST_F(Connection, ReadsOfAnExistingBookMakeNoMissingSideFile) {
    connect();
    ACCOUNT a{};
    std::strcpy(a.Account_Holder, "Ann");
    std::strcpy(a.Account_Name, "Cash");
    ASSERT_EQ(DBInsertAccount(&a), 0);
    ACC_INFO t{};
    t.Account_Ref = a.Record_Number;
    std::strcpy(t.Acc_Date, "03-01-1996");
    t.Amount = 5;
    char err[256] = "";
    ASSERT_EQ(DBInsertAccountInfo(&t, 1, err), 0);
    ASSERT_EQ(DBDisconnect(), 0);
    // A book missing its counters and an index, and never given categories.
    ASSERT_EQ(::unlink("KORVEL/AccNum.idx"), 0);
    ASSERT_EQ(::unlink("KORVEL/AccInNum.idx"), 0);
    ASSERT_EQ(::unlink("KORVEL/AccountNum.Idx"), 0);
    const auto before = namesHere();
    for (unsigned long flags : {TULVA_CONNECT_EXISTING, TULVA_CONNECT_EXISTING | TULVA_CONNECT_READ_ONLY}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(tulva_connect(flags), TULVA_OK);
        EXPECT_EQ(tulva_is_read_only(), (flags & TULVA_CONNECT_READ_ONLY) ? 1 : 0);
        // Starting from 9 shows that the 0 below was really written by the call.
        ULONG n = 9;
        EXPECT_EQ(DBNumAccounts(&n), 0);
        EXPECT_EQ(n, 0u);  // a missing counter reads as none handed out
        EXPECT_EQ(DBNumAccInfo(&n), 0);
        EXPECT_EQ(n, 0u);
        ASSERT_EQ(DBOpenAllAccountCursor(), 0);
        ACCOUNT row{};
        EXPECT_EQ(DBFetchAllAccountsCursor(&row), 0);
        EXPECT_STREQ(row.Account_Holder, "Ann");
        EXPECT_EQ(DBFetchAllAccountsCursor(&row), TULVA_NO_ROW);
        DBCloseAllAccountCursor();
        ACCOUNT byNumber{};
        std::strcpy(byNumber.Account_Number, "1");
        // The account exists, but the lookup goes through the number index and does not fall back
        // to scanning the accounts.
        EXPECT_EQ(DBSelectAccountFromNumber(&byNumber), TULVA_NO_ROW);  // its index is missing: empty
        ACC_INFO q{};
        q.Account_Ref = a.Record_Number;
        EXPECT_EQ(DBSelectAccount_InfoCount(&q), 0);
        // The count call returns its result in Record_Number, so 1 is the number of transactions
        // and not a record's identity.
        EXPECT_EQ(q.Record_Number, 1u);
        CATEGORY c{};
        c.Record_Number = 1;
        EXPECT_EQ(DBSelectCategory(&c), TULVA_NO_ROW);
        ULONG findings = 0;
        EXPECT_EQ(tulva_check(nullptr, nullptr, &findings), 0);
        EXPECT_EQ(namesHere(), before);
        ASSERT_EQ(DBDisconnect(), 0);
        // Checked again after the disconnect, in case closing the book writes side files that the
        // reads had held back.
        EXPECT_EQ(namesHere(), before);
    }
    // A change under EXISTING alone is made, with the files it needs.
    ASSERT_EQ(tulva_connect(TULVA_CONNECT_EXISTING), TULVA_OK);
    ACCOUNT b{};
    std::strcpy(b.Account_Holder, "Bob");
    // This insert needs the next account number, so the counter file deleted above has to come
    // back, although the connect itself did not make it.
    EXPECT_EQ(DBInsertAccount(&b), 0);
    EXPECT_TRUE(fileExists("KORVEL/AccNum.idx"));
}

TEST_F(Connection, ADirectoryWhereTheDataFileBelongsIsRefused) {
    ASSERT_EQ(::mkdir("KORVEL", 0777), 0);
    ASSERT_EQ(::mkdir("KORVEL/ZemDB.dat", 0777), 0);
    // A journal beside it is not passed over as if the book were readable.
    writeFileBytes("KORVEL/ZemDB.jnl", std::vector<uint8_t>(64, 0x5A));
    const auto before = namesHere();
    // All four combinations of the two flags are tried, because the refusal must not depend on
    // whether the connect may create or write.
    for (unsigned long flags : {0UL, TULVA_CONNECT_READ_ONLY, TULVA_CONNECT_EXISTING,
                                TULVA_CONNECT_EXISTING | TULVA_CONNECT_READ_ONLY}) {
        EXPECT_EQ(tulva_connect(flags), TULVA_ACCESS_DENIED) << flags;
        EXPECT_EQ(isDBConnected(), 0) << flags;
        EXPECT_EQ(tulva_is_read_only(), 0) << flags;
        EXPECT_EQ(namesHere(), before) << flags;
        EXPECT_EQ(fileBytes("KORVEL/ZemDB.jnl"), std::vector<uint8_t>(64, 0x5A)) << flags;
    }
}

TEST_F(Connection, ADirectoryWhereTheJournalBelongsIsAnErrorNotAnEmptyJournal) {
    connect();
    ACCOUNT a{};
    std::strcpy(a.Account_Holder, "Ann");
    ASSERT_EQ(DBInsertAccount(&a), 0);
    ASSERT_EQ(DBDisconnect(), 0);
    // Made after a clean disconnect, so the book is complete and the directory is the only
    // obstacle.
    ASSERT_EQ(::mkdir("KORVEL/ZemDB.jnl", 0777), 0);
    const auto book = bookFiles();
    // One byte is room for an empty string only, so this relies on the connect leaving both texts
    // alone, as the tests above check.
    char host[1] = "", err[1] = "";
    // Only failure is required here, not a particular code. Taking the directory for a missing
    // journal would let the connect succeed.
    EXPECT_NE(DBConnectFinance(host, err), TULVA_OK);
    EXPECT_EQ(bookFiles(), book);
    ASSERT_EQ(::rmdir("KORVEL/ZemDB.jnl"), 0);
    connect();
    ULONG n = 0;
    EXPECT_EQ(DBNumAccounts(&n), 0);
    // Once the directory is gone the same book opens with its one account still counted, so the
    // refused connect did no lasting harm.
    EXPECT_EQ(n, 1u);
}

// ---- counters -----------------------------------------------------------------

class Counters : public DirTest {};

// Even a plain read makes the counter when it is missing: a zero cell is appended to the empty
// data file, and its position, 0, goes into the counter file.
TEST_F(Counters, FirstReadCreatesCellAtDataEnd) {
    connect();
    ULONG count = 55;
    EXPECT_EQ(DBNumAccounts(&count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(fileBytes("KORVEL/AccNum.idx"), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), (std::vector<uint8_t>{0, 0, 0, 0}));

    EXPECT_EQ(DBNumAccountsNew(&count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(DBNumAccountsNew(&count), 0);
    EXPECT_EQ(count, 2u);
    // Two increments rewrote the same cell. The file is still four bytes long, so no new cell was
    // appended for each number handed out.
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(DBNumAccounts(&count), 0);
    EXPECT_EQ(count, 2u);
}

TEST_F(Counters, EachCounterHasItsOwnCellWhereverTheEndWas) {
    connect();
    ULONG a = 0;
    ULONG t = 0;
    ASSERT_EQ(DBNumAccountsNew(&a), 0);  // cell at 0
    ASSERT_EQ(DBNumAccInfoNew(&t), 0);   // cell at 4
    ASSERT_EQ(DBNumAccInfoNew(&t), 0);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(t, 2u);
    // The first counter's cell filled bytes 0 to 3, so the data end was 4 when this counter was
    // made, and 4 is the position it keeps. Cells have no fixed places; only the counter file
    // tells where its cell is.
    EXPECT_EQ(fileBytes("KORVEL/AccInNum.idx"), (std::vector<uint8_t>{4, 0, 0, 0}));
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(DBNumAccInfo(&t), 0);
    EXPECT_EQ(t, 2u);
}

TEST_F(Counters, FailedOpenLeavesCallersValue) {
    connect();
    // The open fails with 5 before any cell exists. The data file must stay empty, or a cell would
    // be left there with nothing pointing to it.
    plat::test::failCall(plat::test::Op::Open, "AccNum.idx", 5);
    ULONG count = 42;
    EXPECT_EQ(DBNumAccountsNew(&count), 5);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 0);
}

TEST_F(Counters, DamagedCounterFileIsReportedNotReset) {
    connect();
    ULONG count = 0;
    ASSERT_EQ(DBNumAccountsNew(&count), 0);
    // Two bytes are too few for a position. Treating this as a missing counter would start a new
    // cell at zero and hand out account numbers that are already in use.
    writeFileBytes("KORVEL/AccNum.idx", {0, 0});
    count = 42;
    EXPECT_NE(DBNumAccountsNew(&count), 0);
    // Both the read and the increment have to refuse, and neither may repair the counter file or
    // touch the old cell.
    EXPECT_NE(DBNumAccounts(&count), 0);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(fileBytes("KORVEL/AccNum.idx"), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST_F(Counters, CellThatCannotBeReadIsReportedNotAdvanced) {
    connect();
    ULONG count = 0;
    ASSERT_EQ(DBNumAccountsNew(&count), 0);
    // Lowest byte first, 0, 1, 0, 0 is position 256, while the data file is only four bytes long.
    writeFileBytes("KORVEL/AccNum.idx", {0, 1, 0, 0});  // a cell past the data end
    count = 42;
    EXPECT_NE(DBNumAccountsNew(&count), 0);
    EXPECT_EQ(count, 42u);
    // The old cell still holds 1 and the file has not grown to reach 256, so nothing was written
    // at the bad position.
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), (std::vector<uint8_t>{1, 0, 0, 0}));
}

// ---- free lists ---------------------------------------------------------------

class FreeList : public DirTest {
protected:
    // Builds the bytes of a free list: four per position, lowest first, with nothing before or
    // between them. For example, 300 is 0x12C and becomes 2C 01 00 00.
    static std::vector<uint8_t> positions(std::initializer_list<ULONG> list) {
        std::vector<uint8_t> out;
        for (ULONG p : list)
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(p >> (8 * i)));
        return out;
    }
};

TEST_F(FreeList, MissingListIsCreatedEmptyAndTheDataEndReturned) {
    connect();
    writeFileBytes("KORVEL/ZemDB.dat", std::vector<uint8_t>(392, 0));
    EXPECT_EQ(DBGetDelRec(const_cast<PSZ>("KORVEL\\Account.del")), 392);
    EXPECT_EQ(fileSize("KORVEL/Account.del"), 0);
    // The same end comes back because asking reserves nothing. The data file has to grow before
    // another call gives a new place.
    EXPECT_EQ(DBGetDelRec(const_cast<PSZ>("KORVEL\\Account.del")), 392);
}

// A pop reads the last four bytes and shortens the list by them: 12 bytes become 8, then 4. Taking
// the last entry removes the file instead of leaving it empty, and the next call falls back to the
// data end, 1000.
TEST_F(FreeList, PopsLastFreedFirstAndDeletesTheEmptiedList) {
    connect();
    writeFileBytes("KORVEL/ZemDB.dat", std::vector<uint8_t>(1000, 0));
    writeFileBytes("KORVEL/AcctInfo.del", positions({100, 200, 300}));
    PSZ name = const_cast<PSZ>("KORVEL\\AcctInfo.del");
    EXPECT_EQ(DBGetDelRec(name), 300);
    EXPECT_EQ(fileBytes("KORVEL/AcctInfo.del"), positions({100, 200}));
    EXPECT_EQ(DBGetDelRec(name), 200);
    EXPECT_EQ(fileBytes("KORVEL/AcctInfo.del"), positions({100}));
    EXPECT_EQ(DBGetDelRec(name), 100);
    EXPECT_FALSE(fileExists("KORVEL/AcctInfo.del"));
    EXPECT_EQ(DBGetDelRec(name), 1000);
}

TEST_F(FreeList, AppendCreatesListAndNamesResolveWithoutCase) {
    connect();
    // Two spellings of one name must reach one file. If each made its own, positions put on one
    // list would not be found through the other.
    EXPECT_EQ(store::appendFreePosition("korvel\\AcctInfo.del", 600), 0u);
    EXPECT_EQ(store::appendFreePosition("KORVEL\\ACCTINFO.DEL", 900), 0u);
    EXPECT_EQ(fileBytes("KORVEL/AcctInfo.del"), positions({600, 900}));
    EXPECT_EQ(DBGetDelRec(const_cast<PSZ>("KORVEL\\AcctInfo.del")), 900);
}

TEST_F(FreeList, DamagedTailIsDropped) {
    connect();
    writeFileBytes("KORVEL/ZemDB.dat", std::vector<uint8_t>(50, 0));
    // Two whole entries and two stray bytes make 10 bytes. Only 10 / 4 = 2 entries count, so the
    // pop takes 12 from bytes 4 to 7 and cuts the list to four bytes, which drops the stray ones
    // too.
    auto bytes = positions({8, 12});
    bytes.push_back(0xEE);
    bytes.push_back(0xEE);
    writeFileBytes("KORVEL/Account.del", bytes);
    PSZ name = const_cast<PSZ>("KORVEL\\Account.del");
    EXPECT_EQ(DBGetDelRec(name), 12);
    EXPECT_EQ(fileBytes("KORVEL/Account.del"), positions({8}));

    writeFileBytes("KORVEL/Account.del", {1, 2, 3});  // shorter than one entry
    // Three bytes hold no whole entry, so the list counts as empty and the data end is returned.
    EXPECT_EQ(DBGetDelRec(name), 50);

    // An append after damage starts at a whole entry, so pops stay aligned.
    writeFileBytes("KORVEL/Account.del", {4, 0, 0, 0, 9});
    // The list has five bytes, so the new entry goes to offset 4, over the stray byte. Written at
    // offset 5, it would make the next pop read bytes from two different entries.
    EXPECT_EQ(store::appendFreePosition("KORVEL\\Account.del", 20), 0u);
    EXPECT_EQ(DBGetDelRec(name), 20);
    EXPECT_EQ(DBGetDelRec(name), 4);
}

// If a position were returned while still on the list, the next call would return it again and two
// records would share one place. Shortening and removing the list are separate steps, so each is
// made to fail in turn.
TEST_F(FreeList, PositionThatCannotBeTakenOffTheListIsNotHandedOut) {
    connect();
    writeFileBytes("KORVEL/ZemDB.dat", std::vector<uint8_t>(700, 0));
    writeFileBytes("KORVEL/AcctInfo.del", positions({100, 200}));
    PSZ name = const_cast<PSZ>("KORVEL\\AcctInfo.del");
    // The pop fails as a whole: no position (0), the list as it was.
    plat::test::failCall(plat::test::Op::SetSize, "AcctInfo.del", 5);
    EXPECT_EQ(DBGetDelRec(name), 0);
    EXPECT_EQ(fileBytes("KORVEL/AcctInfo.del"), positions({100, 200}));

    // With a single entry the pop has to remove the file, which brings the Remove failure into
    // play.
    writeFileBytes("KORVEL/AcctInfo.del", positions({100}));
    plat::test::failCall(plat::test::Op::Remove, "AcctInfo.del", 32);
    EXPECT_EQ(DBGetDelRec(name), 0);
    EXPECT_EQ(fileBytes("KORVEL/AcctInfo.del"), positions({100}));
    // The arranged failure applies to one call only, so this pop succeeds and gives the entry that
    // was kept.
    EXPECT_EQ(DBGetDelRec(name), 100);
}

TEST_F(FreeList, OnlyTheBooksOwnListsAreTaken) {
    connect();
    writeFileBytes("KORVEL/ZemDB.dat", std::vector<uint8_t>(500, 0));
    // This list is left alone until the last check, so a refused name that reached it by mistake
    // would show up there.
    writeFileBytes("KORVEL/Account.del", positions({100}));
    writeFileBytes("KORVEL/Other.del", positions({200}));
    writeFileBytes("outside.del", positions({300}));
    const auto before = namesHere();
    // Any other name is a list that cannot be opened: the data file's end,
    // and the file is neither read nor changed.
    for (const char *name : {"KORVEL\\Other.del", "outside.del", "KORVEL\\..\\outside.del", "KORVEL\\ZemDB.dat",
                             "KORVEL\\ZemDB.jnl", "KORVEL\\new.del"}) {
        EXPECT_EQ(DBGetDelRec(const_cast<PSZ>(name)), 500) << name;
    }
    // A null name is handled like an unknown one and gives the data end, 500.
    EXPECT_EQ(DBGetDelRec(nullptr), 500);
    EXPECT_EQ(namesHere(), before);
    EXPECT_EQ(fileBytes("KORVEL/Other.del"), positions({200}));
    EXPECT_EQ(fileBytes("outside.del"), positions({300}));
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 500);
    // The book's own, in any case.
    EXPECT_EQ(DBGetDelRec(const_cast<PSZ>("korvel/ACCOUNT.del")), 100);
    EXPECT_FALSE(fileExists("KORVEL/Account.del"));
}
