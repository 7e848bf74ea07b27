// Journals left behind and what recovery makes of them: the connection
// keeps no handle on a file that recovery took away, and a journal that
// names anything but the book's own files is refused, not applied.
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
