// The calls that set how the engine works (syncing, the lock's wait, the
// log's checkpoints, the cache), and those of groups and checkpoints: each
// a thin edge over the unit layer, the log's settings and the cache.
#include <algorithm>

#include "balances.h"
#include "data_pages.h"
#include "engine_state.h"
#include "index_cache.h"
#include "tulva.h"
#include "unit.h"
#include "wal.h"

using namespace tulva;

extern "C" {

long tulva_set_sync(int on) {
    unit::setSync(on != 0);
    return TULVA_OK;
}

long tulva_set_lock_timeout(long ms) {
    if (ms < 0) return TULVA_INVALID_PARAMETER;
    unit::setLockTimeout(ms);
    return TULVA_OK;
}

int tulva_is_read_only(void) { return unit::readOnly() ? 1 : 0; }

long tulva_set_write_through(int on) {
    unit::bookAccess().log.settings.writeThrough = on != 0;
    return TULVA_OK;
}

long tulva_set_checkpoint(unsigned long ulBytes, unsigned long ulFrames) {
    const wal::Settings defaults;
    wal::Settings &set = unit::bookAccess().log.settings;
    set.checkpointBytes =
        ulBytes ? static_cast<ULONG>(std::min<unsigned long>(ulBytes, 0xFFFFFFFFul)) : defaults.checkpointBytes;
    set.checkpointFrames =
        ulFrames ? static_cast<ULONG>(std::min<unsigned long>(ulFrames, 0xFFFFFFFFul)) : defaults.checkpointFrames;
    return TULVA_OK;
}

long tulva_checkpoint(void) { return static_cast<long>(unit::checkpointAsked()); }

long tulva_begin(void) {
    ULONG rc = unit::beginGroup();
    if (rc == 0) tx::forgetBalances();  // notes of a group a disconnect dropped
    return static_cast<long>(rc);
}

long tulva_commit(void) {
    // The noted balances go into the group's frame; a rewrite that fails
    // fails the group, and the commit reports it.
    (void)tx::settleGroupBalances();
    return static_cast<long>(unit::endGroup(true));
}

long tulva_rollback(void) {
    if (unit::insideCall()) tx::forgetBalances();
    return static_cast<long>(unit::endGroup(false));
}

}  // extern "C"

extern "C" {

long tulva_set_cache_limit(unsigned long ulBytes) {
    if (ulBytes != 0 && ulBytes < pages::kLeastLimit) return TULVA_INVALID_PARAMETER;
    if (unit::active()) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = unit::enterConnection()) return static_cast<long>(rc);
    cache::State &s = cache::state();
    s.pageLimit = ulBytes ? ulBytes : pages::kDefaultLimit;
    s.pages.clear();  // kept under the old bound
    unit::leaveConnection();
    return TULVA_OK;
}

long tulva_set_index_cache(int on) {
    // Not inside a group: what it kept back lives in the cache.
    if (unit::active()) return TULVA_INVALID_PARAMETER;
    // Another thread's call in progress ends first.
    if (ULONG rc = unit::enterConnection()) return static_cast<long>(rc);
    cache::setEnabled(on != 0);
    unit::leaveConnection();
    return TULVA_OK;
}

}  // extern "C"
