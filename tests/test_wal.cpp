// The write-ahead log seen through the public interface: what one process
// logs, another process sees on its next call while the book's other files
// stay as they were; a checkpoint, however it comes, leaves the files that
// write-through leaves; many writers at once lose nothing; a reader never
// sees a checkpoint half done; a log left by a killed process is replayed
// by the next connect.
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atomic_workload.h"
#include "busy_book.h"
#include "engine_state.h"
#include "support.h"
#include "coding.h"
#include "wal.h"

using namespace tulva;
using namespace tulva::testing;
using namespace tulva::testing::atomic;
using namespace tulva::testing::busy;

namespace {

namespace fs = std::filesystem;

constexpr const char *kLog = "KORVEL/ZemDB.wal";

// Thresholds no log of these tests reaches: nothing checkpoints before the
// disconnect.
constexpr unsigned long kNeverBytes = 1ul << 40;
constexpr unsigned long kNeverFrames = 1ul << 30;

// No log, or one that holds no frame.
bool logEmpty() { return coversNothing("ZemDB.wal", fileBytes(kLog)); }

using Files = std::map<std::string, std::vector<uint8_t>>;

// Every file in KORVEL but the log and the change counter, by name: what a
// changing call must leave alone while its frame is only in the log.
Files filesBesideLog() {
    Files out;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(layout::kDataDir, ec)) {
        const std::string name = entry.path().filename().string();
        if (strcasecmp(name.c_str(), "ZemDB.wal") == 0 || holdsNoBookData(name)) continue;
        out[name] = fileBytes(entry.path().string());
    }
    return out;
}

// How `is` differs from `was`, in words; "" when it does not.
std::string differences(const Files &was, const Files &is) {
    std::ostringstream o;
    for (const auto &[name, bytes] : was) {
        auto it = is.find(name);
        if (it == is.end()) {
            o << name << " is gone; ";
        } else if (it->second != bytes) {
            const auto at = std::mismatch(bytes.begin(), bytes.end(), it->second.begin(), it->second.end()).first;
            o << name << " of " << bytes.size() << " bytes has " << it->second.size() << ", the first change at "
              << (at - bytes.begin()) << "; ";
        }
    }
    for (const auto &[name, bytes] : is)
        if (!was.count(name)) o << name << " is new, of " << bytes.size() << " bytes; ";
    return o.str();
}

// The check's findings; a check that cannot run counts as a finding.
ULONG findings() {
    ULONG n = 0;
    const long rc = tulva_check(nullptr, nullptr, &n);
    return rc == TULVA_OK ? n : 1000 + static_cast<ULONG>(rc);
}

// Reads n bytes; false at the end of the input, or when another process
// (a writer that hangs) keeps them back for a minute.
bool readAll(int fd, void *buf, std::size_t n) {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 60000) == 0) return false;
        ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const void *buf, std::size_t n) {
    const auto *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Exit status of a child, or 128 + the signal that ended it.
int statusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Another process of this test, forked while this one has no connection:
// it runs its setup (which connects), then runs the steps it is sent one at
// a time and answers each with what the step gives. At the end of its input
// it disconnects and ends.
class Peer {
public:
    using Step = std::function<std::string()>;

    Peer(std::function<std::string()> setup, std::vector<Step> steps)
        : setup_(std::move(setup)), steps_(std::move(steps)) {}
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        for (int fd : {cmd_, reply_})
            if (fd >= 0) ::close(fd);
    }

    // What the setup gave ("" when it went well).
    std::string start() {
        int cmd[2], reply[2];
        if (::pipe(cmd) != 0 || ::pipe(reply) != 0) return "no pipe";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(cmd[1]);
            ::close(reply[0]);
            resetEngineState();  // this process's copy of the parent's state
            answer(reply[1], setup_());
            uint32_t step = 0;
            while (readAll(cmd[0], &step, sizeof step))
                answer(reply[1], step < steps_.size() ? steps_[step]() : "no such step");
            DBDisconnect();
            ::_exit(0);
        }
        ::close(cmd[0]);
        ::close(reply[1]);
        cmd_ = cmd[1];
        reply_ = reply[0];
        return pid_ < 0 ? "no fork" : heard();
    }

    std::string ask(std::size_t step) {
        const uint32_t s = static_cast<uint32_t>(step);
        if (!writeAll(cmd_, &s, sizeof s)) return "the other process is gone";
        return heard();
    }

    // Ends the input, waits for the disconnect; the exit status.
    int finish() {
        ::close(cmd_);
        cmd_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return statusOf(status);
    }

private:
    static void answer(int fd, const std::string &s) {
        const uint32_t n = static_cast<uint32_t>(s.size());
        (void)(writeAll(fd, &n, sizeof n) && writeAll(fd, s.data(), n));
    }
    std::string heard() {
        uint32_t n = 0;
        if (!readAll(reply_, &n, sizeof n)) return "the other process is gone";
        std::string s(n, '\0');
        if (n && !readAll(reply_, s.data(), n)) return "the other process is gone";
        return s;
    }

    std::function<std::string()> setup_;
    std::vector<Step> steps_;
    pid_t pid_ = -1;
    int cmd_ = -1;
    int reply_ = -1;
};

std::string connectWithLogOnly() {
    char host[1] = "", err[256] = "";
    if (long rc = DBConnectFinance(host, err)) return "connect " + std::to_string(rc);
    if (long rc = tulva_set_write_through(0)) return "write-through " + std::to_string(rc);
    if (long rc = tulva_set_checkpoint(kNeverBytes, kNeverFrames)) return "thresholds " + std::to_string(rc);
    return "";
}

// What `look` gives inside a group that is then rolled back: for the calls
// that may write (taking a free position, handing out a number), so that
// looking changes nothing.
std::string rolledBack(const std::function<std::string()> &look) {
    if (long rc = tulva_begin()) return "begin " + std::to_string(rc);
    std::string seen = look();
    if (long rc = tulva_rollback()) seen += " rollback " + std::to_string(rc);
    return seen;
}

// ---- one process's view of the book, by the file each part reads ----------

enum PartId {
    kHolderIndex,
    kNumberIndex,
    kAccountCounter,
    kEntryNumberIndex,
    kEntryDateIndex,
    kEntryCounter,
    kFreeLists,
    kCategoryNameIndex,
    kCategoryTypeIndex,
    kCategoryCounter,
    kSplitIndex,
    kSplitCounter,
    kPartCount
};

const char *const kPartNames[kPartCount] = {
    "Accounts.Idx and the account records", "AccountNum.Idx", "AccNum.idx", "AccInfo.idx and the entry records",
    "AInfRefD.idx",  "AccInNum.idx", "the free lists and the data file's end", "CatName.idx and the category records",
    "CatTName.idx", "CatRecNo.idx", "SplInfo.idx and the split records", "SplRecNo.idx",
};

std::string lookAt(PartId part) {
    std::ostringstream o;
    switch (part) {
    case kHolderIndex: {
        const char *names[][2] = {
            {"Ann", "Cash"}, {"Ann", "Savings"}, {"Bob", "Loan"}, {"Bob", "Mortgage"}, {"Cid", "Wallet"}};
        for (const auto &n : names) {
            ACCOUNT a{};
            text(a.Account_Holder, n[0]);
            text(a.Account_Name, n[1]);
            const long rc = DBSelectAccount(&a);
            o << n[0] << '/' << n[1] << ' ' << rc;
            if (rc == 0)
                o << " #" << a.Record_Number << " number " << a.Account_Number << " balance " << a.Account_Balance
                  << " comments '" << a.Comments << "'";
            o << '\n';
        }
        for (USHORT r = 1; r <= 5; ++r) {
            ACCOUNT a{};
            a.Record_Number = r;
            const long rc = DBSelectAccountFromNumber(&a);
            o << "account #" << r << ' ' << rc;
            if (rc == 0) o << ' ' << a.Account_Holder << '/' << a.Account_Name;
            o << '\n';
        }
        ACCOUNT a{};
        o << "all:";
        if (DBOpenAllAccountCursor() == 0)
            while (DBFetchAllAccountsCursor(&a) == 0) o << ' ' << a.Record_Number << ':' << a.Account_Name;
        DBCloseAllAccountCursor();
        o << '\n';
        break;
    }
    case kNumberIndex:
        for (const char *number : {"100", "200", "300", "301", "400"}) {
            ACCOUNT a{};
            text(a.Account_Number, number);
            const long rc = DBSelectAccountNumber(&a);
            o << "number " << number << ' ' << rc;
            if (rc == 0) o << " #" << a.Record_Number << ' ' << a.Account_Name;
            o << '\n';
        }
        break;
    case kAccountCounter:
        o << rolledBack([] {
            ULONG n = 0;
            const long rc = DBNumAccounts(&n);
            return "last account " + std::to_string(rc) + " " + std::to_string(n);
        });
        break;
    case kEntryNumberIndex:
        for (ULONG n = 1; n <= 10; ++n) {
            ACC_INFO t{};
            t.Record_Number = n;
            const long rc = DBSelectAccount_Info(&t);
            o << "entry " << n << ' ' << rc;
            if (rc == 0)
                o << " account " << t.Account_Ref << ' ' << t.Acc_Date << ' ' << t.Amount << " balance " << t.Balance
                  << " '" << t.Payee << "' partner " << t.CrossNum << '@' << t.CrossAcc;
            o << '\n';
        }
        break;
    case kEntryDateIndex:
        for (USHORT acc = 1; acc <= 4; ++acc) {
            ACC_INFO q{};
            q.Account_Ref = acc;
            const long rc = DBSelectAccount_InfoCount(&q);
            o << "account " << acc << " count " << rc << ' ' << q.Record_Number << ':';
            q = ACC_INFO{};
            q.Account_Ref = acc;
            if (DBOpenAccount_InfoCursor(&q) == 0) {
                ACC_INFO t{};
                while (DBFetchAccount_InfoCursor(&t) == 0)
                    o << " #" << t.Record_Number << ' ' << t.Acc_Date << ' ' << t.Amount << '=' << t.Balance;
            }
            DBCloseAccount_InfoCursor();
            o << '\n';
        }
        break;
    case kEntryCounter:
        o << rolledBack([] {
            ULONG n = 0;
            const long rc = DBNumAccInfo(&n);
            return "last entry " + std::to_string(rc) + " " + std::to_string(n);
        });
        break;
    case kFreeLists:
        o << rolledBack([] {
            char entries[] = "KORVEL\\AcctInfo.del";
            char accounts[] = "KORVEL\\Account.del";
            const long e = DBGetDelRec(entries);
            const long a = DBGetDelRec(accounts);
            return "free entry place " + std::to_string(e) + ", free account place " + std::to_string(a);
        });
        break;
    case kCategoryNameIndex: {
        const std::pair<ULONG, const char *> keys[] = {{0, "Home"}, {1, "Rent"}, {1, "Water"}};
        for (const auto &[parent, name] : keys) {
            CATEGORY c{};
            c.Parent = parent;
            text(c.Name, name);
            const long rc = DBSelectCategoryName(&c);
            o << "category " << parent << '/' << name << ' ' << rc;
            if (rc == 0) o << " #" << c.Record_Number;
            o << '\n';
        }
        for (ULONG parent : {0u, 1u}) {
            CATEGORY c{};
            c.Record_Number = parent;
            ULONG count = 0;
            const long rc = DBSelectNumCategory(&c, &count);
            o << "children of " << parent << ' ' << rc << ' ' << count << '\n';
        }
        for (ULONG r = 1; r <= 4; ++r) {
            CATEGORY c{};
            c.Record_Number = r;
            const long rc = DBSelectCategory(&c);
            o << "category #" << r << ' ' << rc;
            if (rc == 0) o << ' ' << c.Name << " under " << c.Parent;
            o << '\n';
        }
        break;
    }
    case kCategoryTypeIndex:
        for (ULONG parent : {0u, 1u}) {
            CATEGORY c{};
            c.Record_Number = parent;
            o << "listed under " << parent << ':';
            if (DBOpenCategoryCursor(&c) == 0) {
                CATEGORY row{};
                while (DBFetchCategoryCursor(&row) == 0) o << ' ' << row.Name;
            }
            DBCloseCategoryCursor();
            o << '\n';
        }
        break;
    case kCategoryCounter:
        o << rolledBack([] {
            CATEGORY c{};
            text(c.Name, "Probe");
            const long rc = DBInsertCategory(&c);
            return "next category " + std::to_string(rc) + " " + std::to_string(c.Record_Number);
        });
        break;
    case kSplitIndex:
        for (ULONG ref = 1; ref <= 8; ++ref) {
            SPLIT_INFO lines[8]{};
            ULONG count = 0;
            const long rc = tulva_select_splits(ref, lines, 8, &count);
            o << "splits of " << ref << ' ' << rc << ' ' << count << ':';
            for (ULONG i = 0; i < count && i < 8; ++i) o << " #" << lines[i].Record_Number << ' ' << lines[i].Amount;
            o << '\n';
        }
        break;
    case kSplitCounter:
        o << rolledBack([] {
            SPLIT_INFO s{};
            s.Account_Ref = 1;
            const long rc = DBInsertSplitInfo(&s);
            return "next split " + std::to_string(rc) + " " + std::to_string(s.Record_Number);
        });
        break;
    case kPartCount: break;
    }
    return o.str();
}

// Every part of the view, those named first looked at first, in that order.
std::vector<std::string> view(const std::vector<PartId> &first = {}) {
    std::vector<std::string> seen(kPartCount);
    std::vector<bool> done(kPartCount, false);
    for (PartId p : first) {
        seen[p] = lookAt(p);
        done[p] = true;
    }
    for (int p = 0; p < kPartCount; ++p)
        if (!done[p]) seen[p] = lookAt(static_cast<PartId>(p));
    return seen;
}

class Wal : public DirTest {
protected:
    void SetUp() override {
        DirTest::SetUp();
        plat::test::fixDate(1996, 3, 10, 0);
        connect();
    }

    // Accounts 1 Ann/Cash, 2 Ann/Savings, 3 Bob/Loan; entries 1..5;
    // categories 1 Home and 2 Rent below it; a split line of entry 5.
    static void smallBook() {
        ASSERT_EQ(newAccount("Ann", "Cash", "100"), 0);
        ASSERT_EQ(newAccount("Ann", "Savings", "200"), 0);
        ASSERT_EQ(newAccount("Bob", "Loan", "300"), 0);
        ASSERT_EQ(newEntry(1, "03-01-1996", 100.0, "Salary"), 0);
        ASSERT_EQ(newEntry(1, "03-05-1996", -20.0, "Shop"), 0);
        ASSERT_EQ(newEntry(2, "03-02-1996", 50.0, "Gift"), 0);
        ASSERT_EQ(newEntry(3, "03-03-1996", -7.5, "Fee"), 0);
        ASSERT_EQ(newEntry(1, "03-06-1996", -5.0, "Market"), 0);
        ASSERT_EQ(newCategory(0, "Home"), 0);
        ASSERT_EQ(newCategory(1, "Rent"), 0);
        ASSERT_EQ(newSplit(5, -2.5), 0);
    }
};

// ---- another process sees what the log holds --------------------------------------

struct Change {
    const char *what;
    std::function<long()> run;
    std::vector<PartId> touches;  // the parts it must visibly change, looked at first
};

std::vector<Change> everyKindOfChange() {
    return {
        {"account added", [] { return newAccount("Cid", "Wallet", "400"); },
         {kHolderIndex, kNumberIndex, kAccountCounter, kFreeLists}},
        {"account renamed and renumbered",
         [] {
             ACCOUNT a{};
             a.Record_Number = 3;
             if (long rc = DBSelectAccountFromNumber(&a)) return rc;
             text(a.Account_Name, "Mortgage");
             text(a.Account_Number, "301");
             text(a.Comments, "fixed rate");
             return DBUpdateAccount(&a);
         },
         {kHolderIndex, kNumberIndex}},
        {"category added", [] { return newCategory(1, "Water"); },
         {kCategoryNameIndex, kCategoryTypeIndex, kCategoryCounter, kFreeLists}},
        {"entry added back-dated", [] { return newEntry(1, "02-20-1996", 10.0, "Refund"); },
         {kEntryDateIndex, kEntryNumberIndex, kEntryCounter, kHolderIndex, kFreeLists}},
        {"entry's amount and date changed",
         [] {
             return edit(2, [](ACC_INFO &t) {
                 t.Amount = -25.0;
                 text(t.Acc_Date, "03-07-1996");
             });
         },
         {kEntryDateIndex, kEntryNumberIndex, kHolderIndex}},
        {"entry made a transfer", [] { return transferTo(3, "Bob", "Mortgage"); },
         {kEntryNumberIndex, kEntryDateIndex, kEntryCounter, kHolderIndex, kFreeLists}},
        {"entry deleted", [] { return deleteEntry(4); },
         {kFreeLists, kEntryNumberIndex, kEntryDateIndex, kHolderIndex}},
        {"entry into the freed place", [] { return newEntry(2, "03-04-1996", 12.0, "Interest"); },
         {kFreeLists, kEntryNumberIndex, kEntryDateIndex, kEntryCounter, kHolderIndex}},
        {"split added", [] { return newSplit(5, -1.0); }, {kSplitIndex, kSplitCounter, kFreeLists}},
    };
}

TEST_F(Wal, AnotherProcessSeesEveryChangeWhileOnlyTheLogHoldsIt) {
    smallBook();
    DBDisconnect();
    const std::vector<Change> changes = everyKindOfChange();
    // The writer's steps: each change, then each part of its own view.
    std::vector<Peer::Step> steps;
    for (const Change &c : changes) steps.push_back([run = c.run] { return std::to_string(run()); });
    for (int p = 0; p < kPartCount; ++p) steps.push_back([p] { return lookAt(static_cast<PartId>(p)); });
    auto writersView = [&](Peer &w) {
        std::vector<std::string> seen;
        for (int p = 0; p < kPartCount; ++p) seen.push_back(w.ask(changes.size() + p));
        return seen;
    };

    Peer writer(connectWithLogOnly, steps);
    ASSERT_EQ(writer.start(), "");
    connect();
    ASSERT_EQ(tulva_set_write_through(0), TULVA_OK);
    ASSERT_EQ(tulva_set_checkpoint(kNeverBytes, kNeverFrames), TULVA_OK);
    std::vector<std::string> before = view();  // and every index is in this process's cache
    ASSERT_EQ(writersView(writer), before);
    const Files files = filesBesideLog();
    std::vector<uint8_t> log = fileBytes(kLog);

    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change &c = changes[i];
        SCOPED_TRACE(c.what);
        ASSERT_EQ(writer.ask(i), "0");
        const std::vector<std::string> now = view(c.touches);
        for (PartId p : c.touches) EXPECT_NE(now[p], before[p]) << "the change does not show in " << kPartNames[p];
        const std::vector<std::string> theirs = writersView(writer);
        for (int p = 0; p < kPartCount; ++p) EXPECT_EQ(now[p], theirs[p]) << kPartNames[p];
        EXPECT_EQ(differences(files, filesBesideLog()), "") << "a file beside the log changed";
        // A frame more, at the end or over what an earlier checkpoint left.
        EXPECT_NE(fileBytes(kLog), log) << "the change is not in the log";
        EXPECT_FALSE(logEmpty());
        log = fileBytes(kLog);
        before = now;
    }

    // The writer's disconnect checkpoints: the files change, the log is
    // empty, and this process's view stays what it was.
    EXPECT_EQ(writer.finish(), 0);
    EXPECT_TRUE(logEmpty());
    EXPECT_NE(differences(files, filesBesideLog()), "");
    EXPECT_EQ(view(), before);
    EXPECT_EQ(findings(), 0u);
    // And the files alone say the same to a new connection.
    DBDisconnect();
    connect();
    EXPECT_EQ(view(), before) << "after the checkpoint, by the files alone";
}

// A read-only connection reads the frames too, from a writer that is
// connected and from one that was killed, and leaves them in the log: it
// may not checkpoint. The next read-write connect does.
TEST_F(Wal, AReadOnlyConnectionReadsTheBookAsTheLogSays) {
    // The parts that need no group: a read-only book has none.
    const std::vector<PartId> readable = {kHolderIndex,       kNumberIndex,       kEntryNumberIndex, kEntryDateIndex,
                                          kCategoryNameIndex, kCategoryTypeIndex, kSplitIndex};
    auto look = [&] {
        std::vector<std::string> seen;
        for (PartId p : readable) seen.push_back(lookAt(p));
        return seen;
    };
    smallBook();
    const std::vector<std::string> atRest = look();
    DBDisconnect();
    const Files files = filesBesideLog();
    const std::vector<Change> changes = everyKindOfChange();
    std::vector<Peer::Step> steps = {
        [&changes] {
            for (const Change &c : changes)
                if (long rc = c.run()) return std::string(c.what) + " " + std::to_string(rc);
            return std::string();
        },
        [&look] {
            std::string all;
            for (const std::string &part : look()) all += part;
            return all;
        },
    };
    auto joined = [](const std::vector<std::string> &parts) {
        std::string all;
        for (const std::string &part : parts) all += part;
        return all;
    };
    auto readOnly = [&](const std::string &want) {
        ASSERT_EQ(tulva_connect(TULVA_CONNECT_READ_ONLY), TULVA_OK);
        EXPECT_EQ(joined(look()), want);
        EXPECT_EQ(tulva_checkpoint(), TULVA_ACCESS_DENIED);
        DBDisconnect();
        EXPECT_EQ(differences(files, filesBesideLog()), "");
        EXPECT_FALSE(logEmpty()) << "the read-only connection emptied the log";
    };

    std::string written;
    {
        Peer writer(connectWithLogOnly, steps);
        ASSERT_EQ(writer.start(), "");
        ASSERT_EQ(writer.ask(0), "");
        written = writer.ask(1);
        ASSERT_NE(written, joined(atRest));
        SCOPED_TRACE("the writer connected");
        readOnly(written);
    }  // the writer is killed here, its frames left in the log
    {
        SCOPED_TRACE("the writer killed");
        readOnly(written);
    }
    connect();
    EXPECT_TRUE(logEmpty());
    EXPECT_EQ(joined(look()), written);
    EXPECT_EQ(findings(), 0u);
}

// A changing call's frame is its only write to the disk that needs a sync:
// one with syncing on, none with it off; the files beside the log stay.
// A commit reads the indexes it changes that the log's view does not hold
// yet. When that read fails, the call fails and the view says of the index
// what it said before: the call made again, and the next process, find
// every entry the file holds. Each fallible call of a group's insertion
// fails once, from a fresh connection, whose view holds no index.
TEST_F(Wal, ACommitThatCannotReadAnIndexLeavesTheIndexAsItWas) {
    smallBook();
    // As a new process: nothing of the book kept from the last checkpoint.
    // The log holds a frame already, of a file the group does not change.
    auto fresh = [&] {
        DBDisconnect();
        resetEngineState();
        connect();
        ASSERT_EQ(newSplit(5, -1.0), 0);
    };
    // In a group, whose commit is the one call that logs.
    auto insert = [](const std::string &name) {
        if (long rc = tulva_begin()) return rc;
        long rc = newAccount("Cy", name.c_str(), "400");
        if (rc) {
            (void)tulva_rollback();
            return rc;
        }
        return tulva_commit();
    };
    fresh();
    const std::size_t c0 = plat::test::fallibleCalls();
    ASSERT_EQ(insert("Wallet 0"), 0);
    const std::size_t calls = plat::test::fallibleCalls() - c0;
    std::size_t accounts = 4;
    for (std::size_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        fresh();
        const std::string name = "Wallet " + std::to_string(n);
        plat::test::failAtCall(n, plat::kReadFault, plat::kWriteFault);
        if (insert(name) != 0) {
            plat::test::clearFaults();
            ASSERT_EQ(insert(name), 0);
        }
        plat::test::clearFaults();
        ++accounts;
        DBDisconnect();
        EXPECT_EQ(fileEntries<ACCOUNT_IDX>("KORVEL/Accounts.Idx").size(), accounts);
        EXPECT_EQ(fileEntries<ACCOUNTNUMBER_IDX>("KORVEL/AccountNum.Idx").size(), accounts);
        connect();
    }
}

TEST_F(Wal, AChangingCallSyncsTheLogOnceOrNotAtAll) {
    DBDisconnect();
    for (const bool syncing : {true, false}) {
        SCOPED_TRACE(syncing ? "syncing on" : "syncing off");
        const char *sub = syncing ? "on" : "off";
        fs::create_directory(sub);
        ASSERT_EQ(::chdir(sub), 0);
        connect();
        smallBook();
        ASSERT_EQ(tulva_set_write_through(0), TULVA_OK);
        ASSERT_EQ(tulva_set_checkpoint(kNeverBytes, kNeverFrames), TULVA_OK);
        ASSERT_EQ(tulva_set_sync(syncing ? 1 : 0), TULVA_OK);
        // The first frame makes the log, whose directory may be synced too.
        ASSERT_EQ(newEntry(2, "03-08-1996", 1.0, "the log begins"), 0);
        const Files files = filesBesideLog();
        for (const Change &c : everyKindOfChange()) {
            const std::size_t before = plat::test::syncCount();
            EXPECT_EQ(c.run(), 0) << c.what;
            EXPECT_EQ(plat::test::syncCount() - before, syncing ? 1u : 0u) << c.what;
        }
        EXPECT_EQ(differences(files, filesBesideLog()), "");
        DBDisconnect();
        ASSERT_EQ(::chdir(".."), 0);
    }
}

// ---- many writers at once ----------------------------------------------------------

constexpr int kEntriesEach = 2000;

// Each writer checkpoints every so many frames of its own count, so that
// checkpoints of either fall between the other's frames.
TEST_F(Wal, TwoProcessesEnteringAtOnceLoseNothing) {
    DBDisconnect();
    const char *holders[2] = {"First", "Second"};
    const unsigned long frames[2] = {100, 37};
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        pids[p] = ::fork();
        if (pids[p] == 0) {
            resetEngineState();
            tulva_set_lock_timeout(20000);
            char host[1] = "", err[256] = "";
            if (DBConnectFinance(host, err) != 0) ::_exit(3);
            if (tulva_set_write_through(0) != 0 || tulva_set_checkpoint(0, frames[p]) != 0) ::_exit(4);
            const int rc = enterMany(holders[p], kEntriesEach);
            DBDisconnect();
            ::_exit(rc);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(statusOf(status), 0) << "a writer failed";
    }
    connect();
    EXPECT_TRUE(logEmpty());
    expectWholeBook(2 * kEntriesEach, 8);
}

TEST_F(Wal, TwoThreadsEnteringAtOnceLoseNothing) {
    ASSERT_EQ(tulva_set_lock_timeout(20000), 0);
    ASSERT_EQ(tulva_set_write_through(0), 0);
    ASSERT_EQ(tulva_set_checkpoint(0, 50), 0);
    std::atomic<int> failures{0};
    std::thread a([&] { failures += enterMany("First", kEntriesEach); });
    std::thread b([&] { failures += enterMany("Second", kEntriesEach); });
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    DBDisconnect();
    connect();
    EXPECT_TRUE(logEmpty());
    expectWholeBook(2 * kEntriesEach, 8);
}

// ---- a reader while checkpoints run ------------------------------------------------

// The writer enters its entries in batches, each on the reader's word, and
// checkpoints every few calls; the reader reads the whole book over and
// over while each batch is under way.
TEST_F(Wal, AReaderDuringCheckpointsSeesAWholeBook) {
    DBDisconnect();
    const std::string data = bookPath("ZemDB.dat");
    constexpr int kBatches = 20, kBatch = 100, kEntries = kBatches * kBatch;
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go[1]);
        ::close(done[0]);
        resetEngineState();
        tulva_set_lock_timeout(20000);
        char host[1] = "", err[256] = "";
        if (DBConnectFinance(host, err) != 0) ::_exit(3);
        if (tulva_set_write_through(0) != 0 || tulva_set_checkpoint(4096, 20) != 0) ::_exit(4);
        std::vector<USHORT> mine;
        if (!openAccounts("Writer", mine)) ::_exit(5);
        char c = 0;
        for (int b = 0; b < kBatches; ++b) {
            if (!readAll(go[0], &c, 1)) ::_exit(6);
            if (!enterEntries(mine, b * kBatch, (b + 1) * kBatch, kEntries)) ::_exit(7);
            if (!writeAll(done[1], &c, 1)) ::_exit(8);
        }
        DBDisconnect();
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(done[1]);
    // A failed round leaves the test at once; the writer goes with it.
    struct Reaper {
        pid_t pid;
        int fds[2];
        ~Reaper() {
            for (int fd : fds) ::close(fd);
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid, {go[1], done[0]}};
    connect();
    ASSERT_EQ(tulva_set_lock_timeout(20000), 0);
    long lastCount = 0;
    int rounds = 0;
    std::set<long long> sizesOnDisk;  // the data file's, before each batch
    for (int b = 0; b < kBatches; ++b) {
        sizesOnDisk.insert(fileSize(data));
        ASSERT_TRUE(writeAll(go[1], "g", 1));
        bool batchDone = false;
        while (!batchDone) {
            const long count = listedEntries();
            const ULONG found = findings();
            ++rounds;
            ASSERT_EQ(found, 0u) << "round " << rounds << ", " << count << " entries listed";
            ASSERT_GE(count, lastCount) << "round " << rounds << ": entries went missing";
            lastCount = count;
            pollfd p{done[0], POLLIN, 0};
            batchDone = ::poll(&p, 1, 0) == 1;
        }
        char c = 0;
        ASSERT_TRUE(readAll(done[0], &c, 1)) << "the writer failed in batch " << b;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    reaper.pid = -1;
    EXPECT_EQ(statusOf(status), 0) << "the writer failed";
    EXPECT_EQ(listedEntries(), kEntries);
    EXPECT_EQ(findings(), 0u);
    // Checkpoints ran while the writer was connected: the data file grew on
    // disk from batch to batch.
    EXPECT_EQ(sizesOnDisk.size(), static_cast<std::size_t>(kBatches)) << "over " << rounds << " rounds";
}

// ---- checkpoints and disconnects leave the files write-through leaves -------------

TEST_F(Wal, EveryWayOfCheckpointingLeavesTheFilesOfWriteThrough) {
    DBDisconnect();
    std::vector<Step> steps;
    for (const Step &s : workload())
        // Those two read an index file themselves, which only write-through keeps current.
        if (std::string(s.what).rfind("delete by its pieces", 0) != 0) steps.push_back(s);

    struct Book {
        const char *what;
        std::function<long()> settings;
        bool checkpointAfterEach = false;
        std::vector<long> results{};
        std::vector<Files> after{};  // [0] after the connect, [k] after step k
        Files atRest{};
        bool framesBeforeDisconnect = false;
    };
    Book books[] = {
        {"write-through", [] { return tulva_set_write_through(1); }},
        {"log until the disconnect", [] { return tulva_set_checkpoint(kNeverBytes, kNeverFrames); }},
        {"tulva_checkpoint after each call", [] { return tulva_set_checkpoint(kNeverBytes, kNeverFrames); }, true},
        {"a log past one byte", [] { return tulva_set_checkpoint(1, kNeverFrames); }},
        {"a log of three frames", [] { return tulva_set_checkpoint(kNeverBytes, 3); }},
    };
    for (Book &b : books) {
        SCOPED_TRACE(b.what);
        fs::create_directory(b.what);
        ASSERT_EQ(::chdir(b.what), 0);
        connect();
        ASSERT_EQ(tulva_set_write_through(0), TULVA_OK);
        ASSERT_EQ(b.settings(), TULVA_OK);
        b.after.push_back(filesBesideLog());
        for (const Step &s : steps) {
            b.results.push_back(s.run());
            if (b.checkpointAfterEach) {
                EXPECT_EQ(tulva_checkpoint(), TULVA_OK) << s.what;
                EXPECT_TRUE(logEmpty()) << s.what;
            }
            b.after.push_back(filesBesideLog());
        }
        b.framesBeforeDisconnect = !logEmpty();
        DBDisconnect();
        EXPECT_TRUE(logEmpty()) << "after the disconnect";
        b.atRest = filesBesideLog();
        EXPECT_EQ(tulva_set_write_through(0), TULVA_OK);
        EXPECT_EQ(tulva_set_checkpoint(0, 0), TULVA_OK);
        ASSERT_EQ(::chdir(".."), 0);
    }

    const Book &through = books[0];
    for (std::size_t k = 0; k < steps.size(); ++k)
        if (std::string(steps[k].what) != "free position taken") {
            EXPECT_EQ(through.results[k], 0) << steps[k].what;
        }
    EXPECT_FALSE(through.framesBeforeDisconnect) << "write-through left frames in the log";
    EXPECT_EQ(differences(through.after.back(), through.atRest), "") << "write-through: the disconnect changed a file";
    for (const Book &b : books) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(b.results, through.results);
        EXPECT_EQ(differences(through.atRest, b.atRest), "") << "the book at rest";
        EXPECT_EQ(differences(through.after[0], b.after[0]), "") << "after the connect";
    }
    const Book &logOnly = books[1];
    EXPECT_TRUE(logOnly.framesBeforeDisconnect);
    for (std::size_t k = 1; k <= steps.size(); ++k) {
        SCOPED_TRACE(std::string("after ") + steps[k - 1].what);
        EXPECT_EQ(differences(logOnly.after[0], logOnly.after[k]), "")
            << "the log until the disconnect: a file changed";
        EXPECT_EQ(differences(through.after[k], books[2].after[k]), "") << "tulva_checkpoint after each call";
        EXPECT_EQ(differences(through.after[k], books[3].after[k]), "") << "a log past one byte";
        // Three frames: the log holds at most three calls, so the files
        // are those after one of the last three calls or this one.
        bool recent = false;
        for (std::size_t j = k >= 3 ? k - 3 : 0; j <= k; ++j) recent = recent || books[4].after[k] == through.after[j];
        EXPECT_TRUE(recent) << "a log of three frames holds more than three calls";
    }
    EXPECT_NE(differences(books[4].after[0], books[4].after.back()), "") << "a log of three frames never checkpointed";
}

TEST_F(Wal, ACheckpointIsRefusedWhereItCannotRun) {
    smallBook();
    // Inside a group: refused, and the group goes on to its commit.
    ASSERT_EQ(tulva_begin(), 0);
    ASSERT_EQ(newAccount("Cid", "Wallet", "400"), 0);
    EXPECT_EQ(tulva_checkpoint(), TULVA_INVALID_PARAMETER);
    EXPECT_EQ(tulva_commit(), TULVA_OK);
    ACCOUNT a{};
    text(a.Account_Holder, "Cid");
    text(a.Account_Name, "Wallet");
    EXPECT_EQ(DBSelectAccount(&a), 0);
    // An empty log checkpoints to nothing.
    EXPECT_EQ(tulva_checkpoint(), TULVA_OK);
    EXPECT_TRUE(logEmpty());
    EXPECT_EQ(tulva_checkpoint(), TULVA_OK);

    DBDisconnect();
    EXPECT_EQ(tulva_checkpoint(), TULVA_NOT_CONNECTED);
    const Files rest = filesBesideLog();
    ASSERT_EQ(tulva_connect(TULVA_CONNECT_READ_ONLY), TULVA_OK);
    EXPECT_EQ(tulva_checkpoint(), TULVA_ACCESS_DENIED);
    EXPECT_EQ(differences(rest, filesBesideLog()), "");
    EXPECT_TRUE(logEmpty());
}

// ---- a log left behind -------------------------------------------------------------

// Call i of the killed writer: entries, and every fifth call a change of the
// entry before the last one.
long killedWritersCall(int i, int &entries) {
    if (i % 5 == 0)
        return edit(static_cast<ULONG>(entries - 1), [i](ACC_INFO &t) {
            t.Amount += 1000.0;
            std::snprintf(t.Memo, sizeof t.Memo, "edited by %d", i);
        });
    const int n = entries + 1;
    char date[16];
    std::snprintf(date, sizeof date, "03-%02d-1996", 1 + n % 28);
    const long rc = newEntry(static_cast<USHORT>(1 + n % 2), date, n, "entry");
    if (rc == 0) entries = n;
    return rc;
}

// The book after the writer's first `calls` calls, as this test expects it
// and as the calls read it: entries with their amounts and memos, the
// last entry number and the balances of both accounts.
std::string expectedAfter(int calls) {
    std::map<int, std::pair<double, std::string>> entries;
    double balance[3] = {0, 0, 0};
    int n = 1;  // the book's own entry
    for (int i = 1; i <= calls; ++i) {
        if (i % 5 == 0) {
            entries[n - 1].first += 1000.0;
            entries[n - 1].second = "edited by " + std::to_string(i);
            balance[1 + (n - 1) % 2] += 1000.0;
        } else {
            ++n;
            entries[n] = {static_cast<double>(n), ""};
            balance[1 + n % 2] += n;
        }
    }
    std::ostringstream o;
    for (const auto &[number, e] : entries) o << '#' << number << ' ' << e.first << " '" << e.second << "'\n";
    o << "last " << n << " balances " << balance[1] << ' ' << balance[2] << '\n';
    return o.str();
}

std::string storedAfterReplay() {
    std::map<ULONG, std::pair<double, std::string>> entries;
    for (USHORT acc = 1; acc <= 2; ++acc) {
        ACC_INFO q{};
        q.Account_Ref = acc;
        if (DBOpenAccount_InfoCursor(&q) != 0) continue;
        ACC_INFO t{};
        while (DBFetchAccount_InfoCursor(&t) == 0) entries[t.Record_Number] = {t.Amount, t.Memo};
        DBCloseAccount_InfoCursor();
    }
    std::ostringstream o;
    for (const auto &[number, e] : entries) o << '#' << number << ' ' << e.first << " '" << e.second << "'\n";
    ULONG last = 0;
    if (tulva_begin() == 0) {
        (void)DBNumAccInfo(&last);
        (void)tulva_rollback();
    }
    double balance[3] = {0, 0, 0};
    for (USHORT acc = 1; acc <= 2; ++acc) {
        ACCOUNT a{};
        a.Record_Number = acc;
        if (DBSelectAccountFromNumber(&a) == 0) balance[acc] = a.Account_Balance;
    }
    o << "last " << last << " balances " << balance[1] << ' ' << balance[2] << '\n';
    return o.str();
}

TEST_F(Wal, ALogLeftByAKilledProcessIsReplayedByTheNextConnect) {
    DBDisconnect();
    struct Case {
        const char *what;
        unsigned long bytes, frames;
        bool onlyTheLogHoldsIt;
    };
    const Case cases[] = {
        {"nothing checkpointed", kNeverBytes, kNeverFrames, true},
        {"a checkpoint every few calls", kNeverBytes, 4, false},
    };
    constexpr int kCallsBeforeTheKill = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directory(c.what);
        ASSERT_EQ(::chdir(c.what), 0);
        connect();
        // Every file the writer changes is there: only the log may take its calls.
        ASSERT_EQ(newAccount("Ann", "Cash", "1"), 0);
        ASSERT_EQ(newAccount("Bob", "Bank", "2"), 0);
        ASSERT_EQ(newAccount("Cid", "Base", "3"), 0);
        ASSERT_EQ(newEntry(3, "02-01-1996", 0.5, "base"), 0);
        DBDisconnect();
        const Files before = filesBesideLog();

        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(progress[0]);
            resetEngineState();
            plat::test::skipRealSync(false);
            char host[1] = "", err[256] = "";
            if (DBConnectFinance(host, err) != 0) ::_exit(3);
            if (tulva_set_sync(1) != 0 || tulva_set_write_through(0) != 0 ||
                tulva_set_checkpoint(c.bytes, c.frames) != 0)
                ::_exit(4);
            int entries = 1;  // the book's own
            for (int i = 1;; ++i) {
                if (killedWritersCall(i, entries) != 0) ::_exit(5);
                if (!writeAll(progress[1], &i, sizeof i)) ::_exit(6);
            }
        }
        ::close(progress[1]);
        int returned = 0;
        int i = 0;
        while (returned < kCallsBeforeTheKill && readAll(progress[0], &i, sizeof i)) returned = i;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        while (readAll(progress[0], &i, sizeof i)) returned = i;
        ::close(progress[0]);
        ASSERT_EQ(statusOf(status), 128 + SIGKILL) << "the writer ended before it was killed";
        ASSERT_GE(returned, kCallsBeforeTheKill);
        if (c.onlyTheLogHoldsIt) {
            EXPECT_FALSE(logEmpty()) << "no log left behind";
            EXPECT_EQ(differences(before, filesBesideLog()), "");
        }

        connect();
        EXPECT_TRUE(logEmpty()) << "the connect left the log as it was";
        EXPECT_EQ(findings(), 0u);
        // Every call that returned is there; the one under way when the kill
        // came is there whole or not at all.
        const std::string stored = storedAfterReplay();
        if (stored != expectedAfter(returned + 1)) {
            EXPECT_EQ(stored, expectedAfter(returned)) << returned << " calls returned";
        }
        DBDisconnect();
        ASSERT_EQ(::chdir(".."), 0);
    }
}


// Frames whose counts and sizes go beyond the bytes they hold, with
// checksums that follow: each ends the log as a torn frame does, and the
// connect that finds it allocates nothing of what it states (a child with
// a bounded address space, or under the sanitizer its bound of one
// allocation, recovers the book, which stays as it was).
TEST_F(Wal, AFrameStatingMoreThanItHoldsEndsTheLogAndCostsNoMemory) {
    smallBook();
    DBDisconnect();
    const Files before = filesBesideLog();
    const uint32_t dataSize = static_cast<uint32_t>(fileBytes(bookPath("ZemDB.dat")).size());
    using coding::append32;
    auto name = [](std::vector<uint8_t> &out, const std::string &n) {
        out.push_back(static_cast<uint8_t>(n.size()));
        out.push_back(0);
        out.insert(out.end(), n.begin(), n.end());
    };
    // A record of bytes: exists, kind 0, floor, size, ranges count.
    auto bytesRecord = [&](const std::string &file, uint32_t floor, uint32_t size, uint32_t ranges) {
        std::vector<uint8_t> b;
        name(b, file);
        b.push_back(1);
        b.push_back(0);
        append32(b, floor);
        append32(b, size);
        append32(b, ranges);
        return b;
    };
    // Bytes on the disk (kind 2) from the data file's end to 3 GiB, which
    // the file does not hold.
    std::vector<uint8_t> onDisk = bytesRecord("KORVEL\\ZemDB.dat", dataSize, 0xC0000000u, 0);
    onDisk[onDisk.size() - 13] = 2;
    append32(onDisk, dataSize);
    append32(onDisk, 0xC0000000u);
    std::vector<uint8_t> entries;
    name(entries, "KORVEL\\AccInfo.idx");
    entries.push_back(1);
    entries.push_back(1);
    append32(entries, 0xFFFFFFFFu);  // entry changes
    append32(entries, 0);
    struct Case {
        const char *what;
        std::vector<uint8_t> body;
        uint32_t records;
    };
    const Case cases[] = {
        {"four billion records", bytesRecord("KORVEL\\ZemDB.dat", dataSize, dataSize, 0), 0xFFFFFFFFu},
        {"an index of 4 GiB", bytesRecord("KORVEL\\AccInfo.idx", 0, 0xFFFFFF00u, 0), 1},
        {"a data file of 4 GiB", bytesRecord("KORVEL\\ZemDB.dat", dataSize, 0xF0000000u, 0), 1},
        {"a quarter billion ranges", bytesRecord("KORVEL\\ZemDB.dat", dataSize, dataSize, 0x10000000u), 1},
        {"four billion entry changes", entries, 1},
        {"3 GiB of the data file on the disk", onDisk, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t salt = 0x1234567ull;
        const auto header = wal::headerBytes(salt);
        std::vector<uint8_t> log(header.begin(), header.end());
        uint8_t head[32] = {'F', 'R', 'M', '1'};
        coding::set32(head + 4, static_cast<uint32_t>(c.body.size()));
        coding::set32(head + 8, 1);
        coding::set32(head + 12, c.records);
        coding::set64(head + 16, salt);
        coding::set64(head + 24, wal::frameChecksum(salt, {head, 24}, c.body));
        log.insert(log.end(), head, head + 32);
        log.insert(log.end(), c.body.begin(), c.body.end());
        writeFileBytes(kLog, log);

        const pid_t pid = ::fork();
        if (pid == 0) {
            resetEngineState();
            const rlimit bound{1ul << 30, 1ul << 30};
            if (!kAddressSanitizer && ::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(2);
            char host[1] = "", err[256] = "";
            if (DBConnectFinance(host, err) != 0) ::_exit(3);
            ULONG n = 0;
            if (DBNumAccInfo(&n) != 0 || n != 5) ::_exit(4);
            DBDisconnect();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(statusOf(status), 0);
        EXPECT_EQ(differences(before, filesBesideLog()), "");
        EXPECT_TRUE(logEmpty());
    }
}

}  // namespace
