// Running balances inside a group. A group's insertion that lands before
// later entries of its account leaves their balances as they were and
// notes the account and day instead (PendingBalances, engine_state.h);
// the balances of each noted account are rewritten as the chain once,
// from the first entry of its lowest noted day, before anything in the
// group reads a balance and before the group commits. A back-dated import
// in a group then costs one pass over each account, not one per entry.
// The chain is what one-by-one insertions keep (each balance the one
// before plus its own amount); where one by one each later balance has an
// amount added instead, the two can differ in the last bit of a double.
//
// What a caller sees does not change: every call that reads or moves a
// running balance, the check and the backup settle first; the commit
// stores the rewritten balances in the group's one frame; a rollback, or a
// group that failed or was ended by a disconnect, forgets the notes with
// the group's changes.
#pragma once

#include "platform.h"

namespace tulva::tx {

// In a unit's body: the noted balances rewritten, when the unit is a group;
// outside a group the notes are a dropped group's and are forgotten. The
// code of the first read or write that failed, else 0.
[[nodiscard]] ULONG settleBalances();

// For a call of this thread outside a unit's body (the check, the commit):
// settles inside this thread's group, when it is in one. A code as a
// call's.
[[nodiscard]] long settleGroupBalances();

// Drops the notes (a group begun or rolled back); under the gate, as
// inside this thread's group.
void forgetBalances();

}  // namespace tulva::tx
