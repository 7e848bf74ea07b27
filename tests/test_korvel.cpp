// The listing program, run as a separate process on small databases.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "korvel.h"
#include "support.h"

using namespace tulva::testing;

namespace {

// The exit code is -1 when the program could not be started or did not exit normally, so a crash
// can't pass for an exit with 0.
struct Listing {
    std::string out;
    int exitCode;
};

// The child inherits the working directory, so it opens the same KORVEL directory the test reaches
// by relative paths. Only standard output is captured.
Listing runKorvel() {
    Listing r{"", -1};
    FILE *p = ::popen(KORVEL_PATH, "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Output is read to its end before this wait; closing the pipe earlier could kill a child that
    // is still writing.
    int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Adds the object's memory as it stands, padding included, so T must be trivially copyable and
// structs should be zeroed before they are filled.
template <class T>
void append(std::vector<uint8_t> &bytes, const T &value) {
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof value);
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Zeroing leaves no stray bytes after the strings or in padding, which matters where the record is
// written raw to a file. Record_Number stays 0 until the caller or an insert sets it. Neither
// string's length is checked.
ACCOUNT account(const char *holder, const char *name) {
    ACCOUNT a;
    std::memset(&a, 0, sizeof a);
    std::strcpy(a.Account_Holder, holder);
    std::strcpy(a.Account_Name, name);
    return a;
}

ACC_INFO transaction(USHORT account, const char *date, const char *payee, double amount) {
    ACC_INFO t;
    std::memset(&t, 0, sizeof t);
    t.Account_Ref = account;
    std::strcpy(t.Acc_Date, date);
    std::strcpy(t.Payee, payee);
    t.Amount = amount;
    return t;
}

}  // namespace

class Korvel : public DirTest {};

TEST_F(Korvel, EmptyDirectoryGetsADatabaseAndPrintsNothing) {
    Listing r = runKorvel();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fileSize("KORVEL/ZemDB.dat"), 4);
    EXPECT_EQ(fileBytes("KORVEL/AccNum.idx"), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// A plain file takes the name the database directory needs. The exit code doesn't tell this
// failure from an empty listing.
TEST_F(Korvel, FailedConnectPrintsNothingAndExitsZero) {
    writeFileBytes("KORVEL", {'x'});
    Listing r = runKorvel();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

// A database written file by file, as another build of the engine leaves it.
TEST_F(Korvel, ListsStoredFilesByteForByte) {
    ASSERT_EQ(::mkdir("KORVEL", 0777), 0);
    ACCOUNT ann = account("Ann", "Cash");
    ann.Record_Number = 1;
    ann.Account_Balance = 12.5;
    ACC_INFO shop = transaction(1, "03-05-1996", "Shop", -2.5);
    shop.Record_Number = 1;
    shop.Balance = 10;

    // The index entries below refer to records by byte position in this buffer: the 4-byte counter
    // puts the account at 4, and its 388 bytes put the transaction at 392. Reordering these
    // appends or resizing ACCOUNT breaks those positions.
    std::vector<uint8_t> data;
    append(data, ULONG{1});  // account counter cell
    append(data, ann);       // position 4
    append(data, shop);      // position 392
    writeFileBytes("KORVEL/ZemDB.dat", data);
    writeFileBytes("KORVEL/AccNum.idx", {0, 0, 0, 0});

    ACCOUNT_IDX ai;
    std::memset(&ai, 0, sizeof ai);
    ai.ulAccts = 4;
    ai.ulRecNo = 1;
    std::strcpy(ai.Holder, "Ann");
    std::strcpy(ai.Name, "Cash");
    std::vector<uint8_t> idx;
    append(idx, ai);
    writeFileBytes("KORVEL/Accounts.idx", idx);

    ACCINFOREFDT_IDX rd{392, 1, 729104, 0};
    // The buffer is reused, so it is emptied first to keep each index file to its single entry.
    idx.clear();
    append(idx, rd);
    writeFileBytes("KORVEL/AInfRefD.idx", idx);
    ACCINFO_IDX rn{392, 1};
    idx.clear();
    append(idx, rn);
    writeFileBytes("KORVEL/AccInfo.idx", idx);

    Listing r = runKorvel();
    EXPECT_EQ(r.exitCode, 0);
    // Amounts come out as stored: the account line shows 12.50 although the transaction's own
    // balance is 10.00.
    EXPECT_EQ(r.out, "Ann Cash : 12.50\r\nShop : -2.50  10.00\r\n");
    EXPECT_EQ(fileBytes("KORVEL/ZemDB.dat"), data);  // the listing changes no record
}

// Accounts and transactions entered through the library, listed in holder
// and name order, each account's transactions in date order.
TEST_F(Korvel, ListsWhatTheLibraryStored) {
    connect();
    ACCOUNT bob = account("Bob", "Savings");
    ACCOUNT ann = account("Ann", "Cash");
    ACCOUNT ann2 = account("Ann", "Bank");
    // Accounts go in first because the insert fills in Record_Number, which the transactions below
    // take as their account reference.
    ASSERT_EQ(DBInsertAccount(&bob), 0);
    ASSERT_EQ(DBInsertAccount(&ann), 0);
    ASSERT_EQ(DBInsertAccount(&ann2), 0);
    char err[256] = "";
    // The later date is entered first, so storing Salary afterwards must also move Shop's balance,
    // from -12.30 to 1234.50 - 12.30 = 1222.20.
    ACC_INFO t1 = transaction(ann.Record_Number, "03-05-1996", "Shop", -12.3);
    ACC_INFO t2 = transaction(ann.Record_Number, "03-01-1996", "Salary", 1234.5);
    ACC_INFO t3 = transaction(bob.Record_Number, "03-02-1996", "Gift", 0.5);
    ASSERT_EQ(DBInsertAccountInfo(&t1, 1, err), 0);
    ASSERT_EQ(DBInsertAccountInfo(&t2, 1, err), 0);
    ASSERT_EQ(DBInsertAccountInfo(&t3, 1, err), 0);
    DBDisconnect();

    Listing r = runKorvel();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "Ann Bank : 0.00\r\n"
              "Ann Cash : 1222.20\r\n"
              "Salary : 1234.50  1234.50\r\n"
              "Shop : -12.30  1222.20\r\n"
              "Bob Savings : 0.50\r\n"
              "Gift : 0.50  0.50\r\n");
}

TEST(TrimTrailing, CutsBlanksButKeepsTheFirstCharacter) {
    struct Case {
        const char *in;
        const char *out;
    };
    // Only spaces are cut: a tab stops the trimming, and a string of three spaces keeps one.
    const Case cases[] = {{"abc  ", "abc"}, {"abc", "abc"}, {"", ""},
                          {"a  ", "a"},     {"   ", " "},   {"a\t ", "a\t"}};
    for (const Case &c : cases) {
        // The trimming writes into its argument, so it gets a writable copy.
        std::string s(c.in);
        EXPECT_EQ(TrimTrailing(s.data()), 0);
        EXPECT_STREQ(s.c_str(), c.out) << '"' << c.in << '"';
    }
    // 40000 is beyond what a signed 16-bit length or index can hold.
    std::string longText(40000, 'x');
    longText += "   ";
    TrimTrailing(longText.data());
    // The string object still counts 40003 characters, so the length is taken up to the
    // terminator.
    EXPECT_EQ(std::strlen(longText.c_str()), 40000u);
}
