// Connection, version and the record store: the data file, free lists and
// the account and transaction counters.
#include <cstring>
#include <string>

#include "engine_state.h"
#include "index_cache.h"
#include "journal.h"
#include "filenames.h"
#include "platform.h"
#include "write_point.h"
#include "store.h"
#include "tulva.h"
#include "unit.h"

namespace tulva::store {
namespace {

// Reads (advance false) or advances (advance true) the counter whose cell
// the counter file points to.
long counter(std::string_view counterFile, ULONG *ulCount, bool advance) {
    if (ULONG rc = requireData()) return rc;
    plat::File file;
    bool existed = false;
    // A counter not made yet reads as 0 where reads make nothing.
    const auto mode = advance || unit::readsCreate() ? plat::OpenMode::OpenOrCreate : plat::OpenMode::OpenOnly;
    ULONG opened = wp::open(counterFile, mode, file, &existed);
    if (mode == plat::OpenMode::OpenOnly && (opened == plat::kFileNotFound || opened == plat::kPathNotFound)) {
        *ulCount = 0;
        return TULVA_OK;
    }
    if (opened) return opened;
    if (!existed) {
        // A new counter: its cell goes at the current end of the data file.
        ULONG value = advance ? 1 : 0;
        ULONG cell = dataEnd();
        // Neither write is reported: a counter file left empty or a cell left
        // unwritten fails the next call's read, so no number goes out twice.
        (void)wp::writeAt(file, 0, &cell, sizeof cell);
        (void)writeRecord(cell, value);
        *ulCount = value;
        return TULVA_OK;
    }
    ULONG cell = 0;
    if (ULONG rc = wp::readAt(file, 0, &cell, sizeof cell)) return rc;  // damaged counter file
    ULONG value = 0;
    // A cell that cannot be read is reported: advancing it blindly would
    // hand out a number twice.
    if (ULONG rc = readRecord(cell, value)) return rc;
    if (advance) {
        ++value;
        // Not reported: the number goes out, and a cell left behind hands it
        // out again next time.
        (void)writeRecord(cell, value);
    }
    *ulCount = value;
    return TULVA_OK;
}

}  // namespace

plat::File &dataFile() { return engine().conn.dataFile; }

ULONG requireData() { return dataFile().isOpen() ? plat::kNoError : plat::kInvalidHandle; }

ULONG dataEnd() { return wp::length(dataFile()); }

ULONG appendFreePosition(std::string_view listFile, ULONG position) {
    plat::File list;
    if (ULONG rc = wp::open(listFile, plat::OpenMode::OpenOrCreate, list)) return rc;
    ULONG end = wp::length(list) / 4 * 4;  // over any partial trailing entry
    return wp::writeAt(list, end, &position, sizeof position);
}

ULONG takeFreePosition(std::string_view listFile) {
    if (requireData()) return 0;  // no position without a connection
    plat::File list;
    if (wp::open(listFile, plat::OpenMode::OpenOrCreate, list)) return dataEnd();
    // Only whole entries count; a damaged tail of 1 to 3 bytes is dropped.
    ULONG whole = wp::length(list) / 4 * 4;
    if (whole == 0) return dataEnd();
    ULONG last = 0;
    if (wp::readAt(list, whole - 4, &last, sizeof last)) return dataEnd();
    // The popped position is handed out only once it is off the list.
    ULONG rc = plat::kNoError;
    if (whole == 4) {
        (void)plat::close(list);  // the removal below reports the outcome
        rc = wp::remove(listFile);
    } else {
        rc = wp::setSize(list, whole - 4);
    }
    if (rc) return dataEnd();
    return last;
}

ULONG nextStoredNumber(std::string_view counterFile, ULONG &number) {
    plat::File file;
    if (ULONG rc = wp::open(counterFile, plat::OpenMode::OpenOrCreate, file)) return rc;
    ULONG last = 0;
    // A damaged counter is reported: starting again from 0 would repeat numbers.
    if (wp::length(file) > 0) {
        if (ULONG rc = wp::readAt(file, 0, &last, sizeof last)) return rc;
    }
    number = last + 1;
    // Only the open and the read are reported; a number whose write failed
    // goes out and is handed out again by the next call.
    (void)wp::writeAt(file, 0, &number, sizeof number);
    return plat::kNoError;
}

}  // namespace tulva::store

using namespace tulva;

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
    // A second connect replaces the handle; the earlier one is closed first.
    unit::closeBook(conn.dataFile);
    cache::forget();  // nothing cached belongs to the book about to open

    // Only the data file's open is reported: a directory that could not be
    // found or made shows as that open's failure (3), and the directory
    // changes are undone by the last one, or were never made.
    if (!how.existingOnly) {
        std::string saved;
        (void)plat::currentDir(saved);
        if (plat::setCurrentDir(fname::kDataDir) == plat::kPathNotFound) {
            if (wp::createDir(fname::kDataDir) == plat::kNoError) {
                (void)plat::setCurrentDir(fname::kDataDir);
                // The new directory's entry in its parent, for a book that must
                // survive a power cut; a parent that cannot sync loses nothing yet.
                if (unit::syncing()) (void)plat::syncDir(".");
            }
        }
        (void)plat::setCurrentDir(saved);
    }

    ULONG rc = unit::openBook(conn.dataFile, how);
    if (rc == plat::kNoError) conn.connected = 1;
    unit::leaveConnection();
    return rc;
}

long DBConnectFinance(PSZ /*pszHost*/, PSZ /*pszErrorMsg*/) { return tulva_connect(0); }

long DBMakeFinance(PSZ /*pszDrive*/) { return TULVA_OK; }

long DBDisconnect(void) {
    // A group this thread left open ends without its changes. Another
    // thread's call in progress is waited for; only if it does not end in
    // time is the handle left alone (32).
    if (ULONG rc = unit::enterConnection()) return rc;
    unit::closeBook(engine().conn.dataFile);
    cache::forget();
    unit::leaveConnection();
    return TULVA_OK;
}

long DBCommit(void) { return TULVA_OK; }

long DBRollback(void) { return TULVA_OK; }

SHORT isDBConnected(void) { return engine().conn.connected; }

long DBGetVersion(DB_VER *DB_Ver) {
    std::memcpy(DB_Ver->szDB, "FLAT", 5);
    DB_Ver->usVerMajor = 1;
    DB_Ver->usVerMinor = 13;
    return TULVA_OK;
}

// A position, not a code: on a failure nothing changes and the result is 0,
// as without a connection.
long DBGetDelRec(PSZ szDelFile) {
    // Only the book's own free lists: any other name is taken as a list that
    // cannot be opened (the data file's end), so that no file outside the
    // book is made or changed, and no journal names one.
    const bool ownList = szDelFile != nullptr && (jnl::keyOf(szDelFile) == jnl::keyOf(fname::kAccountFreeList) ||
                                                  jnl::keyOf(szDelFile) == jnl::keyOf(fname::kTransactionFreeList));
    return unit::runValue(unit::Kind::Write, 0, [&] {
        if (!ownList) return static_cast<long>(store::requireData() ? 0 : store::dataEnd());
        return static_cast<long>(store::takeFreePosition(szDelFile));
    });
}

long DBNumAccounts(ULONG *ulCount) {
    return unit::run(unit::Kind::Write, [&] { return store::counter(fname::kAccountCounter, ulCount, false); });
}

long DBNumAccountsNew(ULONG *ulCount) {
    return unit::run(unit::Kind::Write, [&] { return store::counter(fname::kAccountCounter, ulCount, true); });
}

long DBNumAccInfo(ULONG *ulCount) {
    return unit::run(unit::Kind::Write, [&] { return store::counter(fname::kTransactionCounter, ulCount, false); });
}

long DBNumAccInfoNew(ULONG *ulCount) {
    return unit::run(unit::Kind::Write, [&] { return store::counter(fname::kTransactionCounter, ulCount, true); });
}

}  // extern "C"
