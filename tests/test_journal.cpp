// Journals left behind and what recovery makes of them: the connection
// keeps no handle on a file that recovery took away, and a journal that
// names anything but the book's own files is refused, not applied.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "atomic_workload.h"
#include "engine_state.h"
#include "journal.h"
#include "support.h"

using namespace tulva;
using namespace tulva::testing;
using namespace tulva::testing::atomic;

namespace {

constexpr const char *kJournal = "KORVEL/ZemDB.jnl";

class Journal : public DirTest {
protected:
    static jnl::FileImage absent(const char *path) {
        jnl::FileImage f;
        f.path = path;
        return f;
    }

    static long accountFound(const char *holder, const char *name) {
        ACCOUNT a{};
        text(a.Account_Holder, holder);
        text(a.Account_Name, name);
        return DBSelectAccount(&a);
    }
};

// ---- recovery and the connection's handles ------------------------------------

// A connect that made the data file and died leaves a journal saying the
// data file was not there. Recovery removes the file; the connection must
// then work on the file under the name, not on the removed one.
TEST_F(Journal, AChangeAfterRecoveryRemovedTheDataFileIsStoredForGood) {
    // At connect, and at the start of a later call (another process died).
    for (bool atConnect : {true, false}) {
        SCOPED_TRACE(atConnect ? "recovered at connect" : "recovered at a call");
        std::filesystem::remove_all("KORVEL");
        ASSERT_EQ(::mkdir("KORVEL", 0777), 0);
        writeFileBytes("KORVEL/ZemDB.dat", {});
        const auto journal = jnl::encode(std::vector<jnl::FileImage>{absent("KORVEL\\ZemDB.dat")});
        if (atConnect) {
            writeFileBytes(kJournal, journal);
            connect();
        } else {
            connect();
            writeFileBytes(kJournal, journal);
        }
        long rc = newAccount("Ann", "Cash", "1");
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(accountFound("Ann", "Cash"), 0);
        DBDisconnect();
        resetEngineState();
        connect();
        EXPECT_EQ(accountFound("Ann", "Cash"), 0) << "stored, then lost";
        ULONG findings = 0;
        EXPECT_EQ(tulva_check(nullptr, nullptr, &findings), 0);
        EXPECT_EQ(findings, 0u);
        DBDisconnect();
    }
}

// The same, recovered by another process while this one is connected and
// its cache current: its next call must not write to the removed file.
TEST_F(Journal, AChangeAfterAnotherProcessRecoveryRemovedTheDataFileIsStoredForGood) {
    connect();
    ASSERT_EQ(newAccount("Ann", "Cash", "1"), 0);
    EXPECT_EQ(accountFound("Ann", "Cash"), 0);  // this process's cache is current
    pid_t other = ::fork();
    if (other == 0) {
        resetEngineState();  // the child's copies of this process's handles
        writeFileBytes(kJournal, jnl::encode(std::vector<jnl::FileImage>{absent("KORVEL\\ZemDB.dat")}));
        char host[1] = "", err[1] = "";
        if (DBConnectFinance(host, err) != 0) ::_exit(3);
        if (fileSize("KORVEL/ZemDB.dat") != 0) ::_exit(4);  // recovered: the data file made anew
        DBDisconnect();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(other, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const long rc = newAccount("Bob", "Bank", "2");
    if (rc == 0) {
        DBDisconnect();
        resetEngineState();
        connect();
        EXPECT_EQ(accountFound("Bob", "Bank"), 0) << "stored, then lost";
    } else {
        // Failing is sound too, as long as nothing claims to be stored.
        EXPECT_NE(accountFound("Bob", "Bank"), 0);
    }
    ULONG findings = 0;
    EXPECT_EQ(tulva_check(nullptr, nullptr, &findings), 0);
}

// ---- the names a journal may hold ---------------------------------------------

// A whole journal whose images put back the data file as empty and a file
// of three bytes at `name`: were it applied, the book would be damaged and
// the file made.
std::vector<uint8_t> journalNaming(const std::string &name) {
    jnl::FileImage data;
    data.path = "KORVEL\\ZemDB.dat";
    data.existed = true;
    jnl::FileImage other;
    other.path = name;
    other.existed = true;
    other.size = 3;
    other.ranges.push_back({0, {1, 2, 3}});
    return jnl::encode(std::vector<jnl::FileImage>{data, other});
}

TEST_F(Journal, AJournalNamingAnythingButTheBooksOwnFilesIsRefusedNotApplied) {
    connect();
    ASSERT_EQ(newAccount("Ann", "Cash", "1"), 0);
    ASSERT_EQ(newEntry(1, "03-01-1996", 10.0, "a"), 0);
    DBDisconnect();
    // A link planted in the book, to a directory outside it.
    ASSERT_EQ(::mkdir("outside", 0777), 0);
    ASSERT_EQ(::symlink((dir() + "/outside").c_str(), "KORVEL/lnk"), 0);
    const std::string absolute = dir() + "/absolute.txt";
    struct Case {
        std::string name;
        const char *made;  // the file it would make, below the test directory
    };
    const std::vector<Case> cases = {
        {"planted.sh", "planted.sh"},
        {"KORVEL\\..\\planted.sh", "planted.sh"},
        {"KORVEL\\lnk\\owned.txt", "outside/owned.txt"},
        {"KORVEL/lnk/owned.txt", "outside/owned.txt"},
        {absolute, "absolute.txt"},
        {"..", nullptr},
        {"", nullptr},
        {"KORVEL", nullptr},
        {"KORVEL\\", nullptr},
        {"KORVEL\\ZemDB.jnl", nullptr},
        {"KORVEL\\ZemDB.chg", nullptr},
        {"KORVEL\\ZemDB.dat\\x", nullptr},
        {"KORVEL\\Accounts.idx.bak", "KORVEL/Accounts.idx.bak"},
        {".\\KORVEL\\AccNum.idx", nullptr},
        {std::string("KORVEL\\AccNum.idx\0x", 19), nullptr},  // a name with a zero byte in it
        // The data file a second time, in another spelling.
        {"korvel/zemdb.DAT", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("named: " + c.name);
        const auto journal = journalNaming(c.name);
        writeFileBytes(kJournal, journal);
        const auto book = bookFiles();
        char host[1] = "", err[1] = "";
        EXPECT_EQ(DBConnectFinance(host, err), TULVA_INVALID_JOURNAL);
        EXPECT_EQ(bookFiles(), book);
        EXPECT_EQ(fileBytes(kJournal), journal) << "kept for a person to look at";
        if (c.made) {
            EXPECT_FALSE(fileExists(c.made));
        }

        // Found by a call of a connection made before it appeared, or by a
        // connection for reading: the call refuses it alike.
        ASSERT_EQ(::unlink(kJournal), 0);
        connect();
        writeFileBytes(kJournal, journal);
        EXPECT_EQ(accountFound("Ann", "Cash"), TULVA_INVALID_JOURNAL);
        EXPECT_EQ(newAccount("Bob", "Bank", "2"), TULVA_INVALID_JOURNAL);
        ASSERT_EQ(tulva_connect(TULVA_CONNECT_READ_ONLY | TULVA_CONNECT_EXISTING), TULVA_OK);
        EXPECT_EQ(accountFound("Ann", "Cash"), TULVA_INVALID_JOURNAL);
        DBDisconnect();
        EXPECT_EQ(bookFiles(), book);
        if (c.made) {
            EXPECT_FALSE(fileExists(c.made));
        }

        // Once a person has taken it away the book is as it was.
        ASSERT_EQ(::unlink(kJournal), 0);
        connect();
        EXPECT_EQ(accountFound("Ann", "Cash"), 0);
        DBDisconnect();
    }
}

TEST_F(Journal, EverySpellingOfTheBooksOwnFilesIsTheirs) {
    connect();
    ASSERT_EQ(newAccount("Ann", "Cash", "1"), 0);
    DBDisconnect();
    const auto before = bookFiles();
    // What a dead unit left: the account's holder overwritten, the account
    // counter made anew, an account index that was not there.
    auto data = fileBytes("KORVEL/ZemDB.dat");
    const ULONG at = 4 + offsetof(ACCOUNT, Account_Holder);
    jnl::FileImage d;
    d.path = "korvel/ZEMDB.DAT";
    d.existed = true;
    d.size = static_cast<ULONG>(data.size());
    d.ranges.push_back({at, {data.begin() + at, data.begin() + at + 4}});
    jnl::FileImage counter;
    counter.path = "KORVEL\\accnum.IDX";
    counter.existed = true;
    counter.size = 4;
    counter.ranges.push_back({0, fileBytes("KORVEL/AccNum.idx")});
    jnl::FileImage made;
    made.path = "Korvel\\CatTName.idx";
    writeFileBytes(kJournal, jnl::encode(std::vector<jnl::FileImage>{d, counter, made}));
    std::memcpy(data.data() + at, "Zed", 4);
    writeFileBytes("KORVEL/ZemDB.dat", data);
    writeFileBytes("KORVEL/AccNum.idx", {9, 9, 9, 9, 9});
    writeFileBytes("KORVEL/CatTName.idx", {7});
    connect();
    EXPECT_EQ(bookFiles(), before);
    EXPECT_EQ(accountFound("Ann", "Cash"), 0);
}

}  // namespace
