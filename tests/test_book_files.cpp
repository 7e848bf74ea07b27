// The book's files as the file system holds them: the table of files, what
// may stand where a book file belongs (a regular file, nothing else: no
// link, directory or fifo), and the modes of a new book.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "book_layout.h"
#include "engine_state.h"
#include "filenames.h"
#include "support.h"
#include "test_transactions_fixture.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

mode_t modeOf(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Restores the umask a test changed.
class Umask {
public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

ACCOUNT newAccount(const char *holder, const char *name) {
    ACCOUNT a{};
    setText(a.Account_Holder, holder);
    setText(a.Account_Name, name);
    return a;
}

}  // namespace

// The table names every file once, and two files never share a key.
TEST(BookLayout, EveryFileOnceAndFoundByEitherSpelling) {
    std::set<std::string> keys;
    for (const layout::BookFile &f : layout::kFiles) {
        EXPECT_TRUE(keys.insert(layout::fileKey(f.name)).second) << f.name;
        EXPECT_EQ(layout::fileOf(f.name), &f - layout::kFiles) << f.name;
        if (f.otherName) {
            EXPECT_EQ(layout::fileOf(f.otherName), &f - layout::kFiles) << f.otherName;
        }
    }
    EXPECT_EQ(layout::fileOf("korvel/ACCINFO.IDX"), layout::kTransactionNumberIndex);
    EXPECT_EQ(layout::fileOf("KORVEL\\nothing.idx"), layout::kFileCount);
    EXPECT_EQ(layout::kIndexOf<ACCINFOREFDT_IDX>, layout::kTransactionDateIndex);
    EXPECT_EQ(layout::kIndexOf<ACC_INFO>, layout::kFileCount);
    // The key folds ASCII letters only: a byte past ASCII is not a letter
    // of any locale here.
    EXPECT_EQ(layout::fileKey("KORVEL/\xC4pfel.IDX"), "korvel\\\xC4pfel.idx");
}

class BookFiles : public DirTest {};

// Whatever is planted where the data file belongs other than a regular
// file, the connect refuses it with 5 and nothing is written through it.
TEST_F(BookFiles, OnlyARegularFileIsTakenAsTheDataFile) {
    struct Case {
        const char *what;
        void (*plant)();
    };
    const Case cases[] = {
        {"a link to a file", [] { ASSERT_EQ(::symlink("../elsewhere", "KORVEL/ZemDB.dat"), 0); }},
        {"a link to nothing", [] { ASSERT_EQ(::symlink("../nowhere", "KORVEL/ZemDB.dat"), 0); }},
        {"a directory", [] { ASSERT_EQ(::mkdir("KORVEL/ZemDB.dat", 0700), 0); }},
        {"a fifo", [] { ASSERT_EQ(::mkfifo("KORVEL/ZemDB.dat", 0600), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::mkdir("KORVEL", 0700), 0);
        writeFileBytes("elsewhere", {});
        c.plant();
        char host[1] = "", err[256] = "";
        EXPECT_EQ(DBConnectFinance(host, err), TULVA_ACCESS_DENIED);
        EXPECT_EQ(tulva_is_read_only(), 0);
        ACCOUNT a = newAccount("Ann", "Cash");
        EXPECT_NE(DBInsertAccount(&a), TULVA_OK);
        EXPECT_EQ(fileSize("elsewhere"), 0);
        EXPECT_FALSE(fileExists("nowhere"));
        resetEngineState();
        std::error_code ec;
        std::filesystem::remove_all("KORVEL", ec);
        std::filesystem::remove("elsewhere", ec);
    }
}

// A link or a fifo where a side file or the journal belongs: the call that
// needs the file fails with 5, changes nothing, and writes nothing through
// the link; the book works again once the planted thing is gone.
TEST_F(BookFiles, ALinkOrFifoWhereASideFileBelongsFailsTheCall) {
    connect();
    ACCOUNT first = newAccount("Ann", "Cash");
    ASSERT_EQ(DBInsertAccount(&first), TULVA_OK);
    DBDisconnect();
    // Each file with a call that needs it.
    auto insertAccount = [] {
        ACCOUNT a = newAccount("Bob", "Bank");
        return DBInsertAccount(&a);
    };
    auto insertEntry = [&first] {
        ACC_INFO t{};
        t.Account_Ref = first.Record_Number;
        setText(t.Acc_Date, "03-01-1996");
        t.Amount = 1;
        char err[256] = "";
        return DBInsertAccountInfo(&t, 1, err);
    };
    const std::vector<std::pair<std::string, std::function<long()>>> cases = {
        {"AccountNum.Idx", insertAccount},
        {"AccNum.idx", insertAccount},
        {"AInfRefD.idx", insertEntry},
        {"ZemDB.jnl", insertAccount},
    };
    for (const auto &[leaf, call] : cases) {
        for (bool fifo : {false, true}) {
            SCOPED_TRACE(leaf + (fifo ? " as a fifo" : " as a link"));
            const std::string path = dbFile(leaf);
            std::vector<uint8_t> saved = fileBytes(path);
            const bool had = fileExists(path);
            if (had) {
                ASSERT_EQ(::unlink(path.c_str()), 0);
            }
            writeFileBytes("target", {});
            if (fifo)
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            else
                ASSERT_EQ(::symlink("../target", path.c_str()), 0);
            resetEngineState();
            const auto before = bookFiles();
            char host[1] = "", err[256] = "";
            long rc = DBConnectFinance(host, err);
            if (rc == TULVA_OK) rc = call();
            EXPECT_EQ(rc, TULVA_ACCESS_DENIED);
            EXPECT_EQ(fileSize("target"), 0) << "written through the link";
            EXPECT_EQ(bookFiles(), before);
            resetEngineState();
            ASSERT_EQ(::unlink(path.c_str()), 0);
            if (had) writeFileBytes(path, saved);
            connect();
            ACCOUNT again = newAccount("Ann", "Cash");
            EXPECT_EQ(DBSelectAccount(&again), TULVA_OK);
            DBDisconnect();
        }
    }
}

// A new book is its owner's alone whatever the umask; the files of a book
// that exists keep their modes.
TEST_F(BookFiles, ANewBookIsPrivateAndAnOldOneKeepsItsModes) {
    for (mode_t mask : {022, 0, 0277}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        {
            Umask umask(mask);
            connect();
            ACCOUNT a = newAccount("Ann", "Cash");
            ASSERT_EQ(DBInsertAccount(&a), TULVA_OK);
            CATEGORY c{};
            setText(c.Name, "Food");
            ASSERT_EQ(DBInsertCategory(&c), TULVA_OK);
            DBDisconnect();
        }
        EXPECT_EQ(modeOf("KORVEL"), 0700u);
        std::size_t files = 0;
        for (const auto &entry : std::filesystem::directory_iterator("KORVEL")) {
            EXPECT_EQ(modeOf(entry.path().string()), 0600u) << entry.path();
            ++files;
        }
        EXPECT_GE(files, 5u);
        resetEngineState();
        std::filesystem::remove_all("KORVEL");
    }

    // Shared on purpose: the owner opened it up, and the engine leaves it so.
    ASSERT_EQ(::mkdir("KORVEL", 0755), 0);
    ASSERT_EQ(::chmod("KORVEL", 0755), 0);
    writeFileBytes("KORVEL/ZemDB.dat", {});
    ASSERT_EQ(::chmod("KORVEL/ZemDB.dat", 0644), 0);
    connect();
    ACCOUNT a = newAccount("Ann", "Cash");
    ASSERT_EQ(DBInsertAccount(&a), TULVA_OK);
    DBDisconnect();
    EXPECT_EQ(modeOf("KORVEL"), 0755u);
    EXPECT_EQ(modeOf("KORVEL/ZemDB.dat"), 0644u);
    EXPECT_EQ(modeOf(dbFile("Accounts.Idx")), 0600u);  // made now: private
}
