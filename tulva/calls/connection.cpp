// The connection: connecting to a book (with flags or as the original call
// does), disconnecting, the version and the calls that do nothing. The
// record store's calls live in store.cpp.
#include <cstring>
#include <string>

#include "engine_state.h"
#include "filenames.h"
#include "guarded.h"
#include "index_cache.h"
#include "platform.h"
#include "tulva.h"
#include "unit.h"
#include "version.h"
#include "wal.h"
#include "write_point.h"

using namespace tulva;

namespace {

// What a connect or disconnect that threw leaves: the view of the log and
// the cache may be half-built, and go; the book's lock goes (the close
// below takes it on the connection's handle); the gate is let go.
void afterThrow(plat::File &data) noexcept {
    (void)plat::unlock(data);
    wal::forget(unit::bookAccess().log);
    cache::forget();
    unit::leaveConnection();
}

// Back to the directory the connect started in: now(), which may throw as
// any call, or, when the connect threw in between, at the end of the scope.
struct BackTo {
    const std::string &dir;
    bool done = false;
    void now() {
        (void)plat::setCurrentDir(dir);
        done = true;
    }
    ~BackTo() {
        if (!done) (void)plat::returnToDir(dir);
    }
};

}  // namespace

extern "C" {

long DBStart(void) { return TULVA_OK; }

long tulva_connect(unsigned long ulFlags) {
    constexpr unsigned long kKnown = TULVA_CONNECT_EXISTING | TULVA_CONNECT_READ_ONLY;
    if (ulFlags & ~kKnown) return TULVA_INVALID_PARAMETER;
    unit::OpenHow how;
    how.existingOnly = (ulFlags & TULVA_CONNECT_EXISTING) != 0;
    how.readOnly = (ulFlags & TULVA_CONNECT_READ_ONLY) != 0;
    // Connecting ends a group this thread left open (its changes dropped)
    // and waits for any other thread's call to end.
    if (ULONG rc = unit::enterConnection()) return rc;
    ConnectionState &conn = engine().conn;
    // Out of memory while the earlier connection closes, it stays; later,
    // the connect failed as when the book does not open.
    bool closed = false;
    return guarded(
        [&]() -> long {
            // A second connect replaces the handle; the earlier one is closed first.
            unit::closeBook(unit::dataFile());
            closed = true;
            cache::forget();  // nothing cached belongs to the book about to open

            // Only the data file's open is reported: a directory that could not be
            // found or made shows as that open's failure (3), and the directory
            // changes are undone by the last one, or were never made.
            if (!how.existingOnly) {
                std::string saved;
                (void)plat::currentDir(saved);
                BackTo back{saved};
                if (plat::setCurrentDir(fname::kDataDir) == plat::kPathNotFound) {
                    if (wp::createDir(fname::kDataDir) == plat::kNoError) {
                        // The new directory's entry in its parent, the current
                        // directory still, for a book that must survive a power cut;
                        // a parent that cannot sync loses nothing yet.
                        if (unit::syncing()) (void)plat::syncDir(".");
                        (void)plat::setCurrentDir(fname::kDataDir);
                    }
                }
                back.now();
            }

            ULONG rc = unit::openBook(unit::dataFile(), how);
            if (rc == plat::kNoError) conn.connected = 1;
            unit::leaveConnection();
            return rc;
        },
        [&]() noexcept {
            if (closed) (void)plat::close(unit::dataFile());
            afterThrow(unit::dataFile());
        });
}

long DBConnectFinance(PSZ /*pszHost*/, PSZ /*pszErrorMsg*/) { return tulva_connect(0); }

long DBMakeFinance(PSZ /*pszDrive*/) { return TULVA_OK; }

long DBDisconnect(void) {
    // A group this thread left open ends without its changes. Another
    // thread's call in progress is waited for; only if it does not end in
    // time is the handle left alone (32).
    if (ULONG rc = unit::enterConnection()) return rc;
    // Out of memory, the connection stays (the book as it was), and the
    // disconnect may be made again.
    plat::File &data = unit::dataFile();
    return guarded(
        [&]() -> long {
            unit::closeBook(data);
            cache::forget();
            unit::leaveConnection();
            return TULVA_OK;
        },
        [&]() noexcept { afterThrow(data); });
}

long DBCommit(void) { return TULVA_OK; }

long DBRollback(void) { return TULVA_OK; }

SHORT isDBConnected(void) { return engine().conn.connected; }

long DBGetVersion(DB_VER *DB_Ver) {
    std::memcpy(DB_Ver->szDB, "FLAT", 5);
    DB_Ver->usVerMajor = TULVA_VERSION_MAJOR;
    DB_Ver->usVerMinor = TULVA_VERSION_MINOR;
    return TULVA_OK;
}

}  // extern "C"
