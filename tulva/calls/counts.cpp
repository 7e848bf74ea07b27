// The calls on the book's counters and free lists: how many accounts and
// transactions there are or will be, and a freed position taken for reuse.
#include "filenames.h"
#include "guarded.h"
#include "journal.h"
#include "store.h"
#include "tulva.h"
#include "unit.h"

using namespace tulva;

extern "C" {

// A position, not a code: on a failure nothing changes and the result is 0,
// as without a connection.
long DBGetDelRec(PSZ szDelFile) {
    return guardedValue(0L, [&] {
        // Only the book's own free lists: any other name is taken as a list that
        // cannot be opened (the data file's end), so that no file outside the
        // book is made or changed, and no journal names one.
        const bool ownList =
            szDelFile != nullptr && (jnl::keyOf(szDelFile) == jnl::keyOf(fname::kAccountFreeList) ||
                                     jnl::keyOf(szDelFile) == jnl::keyOf(fname::kTransactionFreeList));
        return unit::runValue(unit::Kind::Write, 0, [&] {
            if (!ownList) return static_cast<long>(store::requireData() ? 0 : store::dataEnd());
            return static_cast<long>(store::takeFreePosition(szDelFile));
        });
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
