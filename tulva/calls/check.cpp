// The check's and the repair's calls: the edge over check/check.cpp.
#include "balances.h"
#include "check.h"
#include "guarded.h"
#include "tulva.h"

using namespace tulva;

extern "C" {

long tulva_check(TULVA_FINDING_FN pfnFinding, void *pContext, ULONG *pulFindings) {
    // A callback that throws, or a failed allocation while telling, is a
    // code as well.
    return guarded([&] {
        // Inside a group, the balances its insertions noted are the chain first.
        if (long rc = tx::settleGroupBalances()) return rc;
        return check::checkAndTell(pfnFinding, pContext, pulFindings);
    });
}

long tulva_repair(TULVA_FINDING_FN pfnChange, void *pContext, ULONG *pulChanges) {
    return guarded([&] {
        if (long rc = tx::settleGroupBalances()) return rc;
        return check::repairAndTell(pfnChange, pContext, pulChanges);
    });
}

const char *tulva_finding_kind_name(LONG lKind) {
    return check::kindName(lKind);
}

}  // extern "C"
