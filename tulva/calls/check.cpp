// The check's and the repair's calls: the edge over check/check.cpp.
#include "check.h"
#include "guarded.h"
#include "tulva.h"

using namespace tulva;

extern "C" {

long tulva_check(TULVA_FINDING_FN pfnFinding, void *pContext, ULONG *pulFindings) {
    // A callback that throws, or a failed allocation while telling, is a
    // code as well.
    return guarded([&] { return check::checkAndTell(pfnFinding, pContext, pulFindings); });
}

long tulva_repair(TULVA_FINDING_FN pfnChange, void *pContext, ULONG *pulChanges) {
    return guarded([&] { return check::repairAndTell(pfnChange, pContext, pulChanges); });
}

const char *tulva_finding_kind_name(LONG lKind) {
    return check::kindName(lKind);
}

}  // extern "C"
