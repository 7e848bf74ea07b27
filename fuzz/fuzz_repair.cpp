// The repair on a damaged book. Besides what the sanitizers catch, these
// are findings: a repair that cannot be stored; a repair whose changes do
// not begin with what the check before it called repairable; a check after
// the repair that still finds something the repair mends; and a second
// repair that changes anything.
#include <string>
#include <vector>

#include "fuzz_book.h"
#include "tulva.h"

using namespace tulvafuzz;

namespace {

long collect(const TULVA_FINDING *f, void *ctx) {
    static_cast<std::vector<TULVA_FINDING> *>(ctx)->push_back(*f);
    return 0;
}

std::string describe(const TULVA_FINDING &f) {
    return std::string(tulva_finding_kind_name(f.lKind)) + " " + f.szFile + " #" + std::to_string(f.lEntry) + " @" +
           std::to_string(f.ulPosition) + ": " + f.szText + " (expected " + f.szExpected + ", found " + f.szFound +
           ")\n";
}

std::string describe(const std::vector<TULVA_FINDING> &fs) {
    std::string s;
    for (const TULVA_FINDING &f : fs) s += describe(f);
    return s;
}

std::vector<TULVA_FINDING> mendable() {
    std::vector<TULVA_FINDING> all, out;
    if (tulva_check(collect, &all, nullptr) != TULVA_OK) finding("the check could not run");
    for (const TULVA_FINDING &f : all)
        if (f.lMend == TULVA_MEND_REPAIR) out.push_back(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Files book = healthyBook();
    damage(book, data, size);
    Scratch here;
    writeBook(book);
    char host[100] = "", err[256] = "";
    if (DBConnectFinance(host, err) != 0) return 0;
    tulva_set_sync(0);

    std::vector<TULVA_FINDING> told = mendable();
    std::vector<TULVA_FINDING> changes;
    if (tulva_repair(collect, &changes, nullptr) != TULVA_OK) finding("the repair could not be stored");
    // The repair's first pass is the check's own reading of the book.
    if (changes.size() < told.size() || describe(std::vector(changes.begin(), changes.begin() + told.size())) !=
                                            describe(told))
        finding("the repair's changes are not what the check told:\n" + describe(told) + "--- changes:\n" +
                describe(changes));
    std::vector<TULVA_FINDING> left = mendable();
    if (!left.empty()) finding("one repair left what it mends:\n" + describe(left));
    Files repaired = readBook();
    changes.clear();
    if (tulva_repair(collect, &changes, nullptr) != TULVA_OK) finding("the second repair could not run");
    if (!changes.empty()) finding("a second repair changed:\n" + describe(changes));
    if (readBook() != repaired) finding("a second repair changed bytes");
    DBDisconnect();
    return 0;
}
