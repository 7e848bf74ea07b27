// Ancillary tables: split lines, stored with their own counter and an index
// by reference, and the entry points of the tables that are not stored,
// which answer at once and touch nothing.
#include "filenames.h"
#include "index_entries.h"
#include "platform.h"
#include "sorted_index.h"
#include "store.h"
#include "tulva.h"
#include "unit.h"

using namespace tulva;

extern "C" {

static long insertSplitInfo(SPLIT_INFO *Split_Info) {
    if (ULONG rc = store::requireData()) return rc;
    ULONG pos = 0;
    if (ULONG rc = store::appendNumbered(fname::kSplitCounter, *Split_Info, pos)) return rc;

    SPLITINFO_IDX entry = entries::split(pos, Split_Info->Account_Ref);
    sidx::Entries<SPLITINFO_IDX> idx;
    if (ULONG rc = idx.open(fname::kSplitIndex)) return rc;
    ULONG key = entry.ulRecNum;
    auto s = sidx::halvingSearch(idx.n(), sidx::Start::Insertion,
                                 [&](ULONG i) { return sidx::compareDifference(key, idx.at(i).ulRecNum); });
    // A line of a reference already present goes after the equal entries
    // from where the search stopped, up to the search's final hi.
    ULONG p = sidx::forwardOverEqualsToHi(s, [&](ULONG i) { return idx.at(i).ulRecNum == key; });
    return idx.insert(p, entry);
}

long DBInsertSplitInfo(SPLIT_INFO *Split_Info) {
    return unit::run(unit::Kind::Write, [&] { return insertSplitInfo(Split_Info); });
}

// ---- reserved entry points: fixed results, nothing read or written ----------

long DBOpenCrossAccCursor(ACC_INFO * /*Acc_Info*/) { return TULVA_NO_ROW; }
long DBFetchCrossAccCursor(ACC_INFO * /*Acc_Info*/) { return TULVA_NO_ROW; }
long DBCloseCrossAccCursor(void) { return TULVA_NO_ROW; }
long DBInsertAcc_Address(ACC_ADDRESS * /*Acc_Address*/) { return TULVA_NO_ROW; }
long DBInsertImportFile(IMPORTFILE * /*ImportFile*/) { return TULVA_NO_ROW; }
long DBSelectImportFile(IMPORTFILE * /*ImportFile*/) { return TULVA_NO_ROW; }
long DBInsertChkImg(PSZ /*pszFileName*/, ULONG /*ulLen*/, ULONG /*Account_Ref*/) { return TULVA_NO_ROW; }
long DBGetChkImg(ULONG /*Account_Ref*/, PSZ /*pszFileName*/) { return TULVA_NO_ROW; }
long DBGetChkCount(ULONG /*Account_Ref*/, USHORT * /*usCount*/) { return TULVA_NO_ROW; }
long DBDeleteChkImage(ULONG /*Account_Ref*/) { return TULVA_NO_ROW; }
long DBInsertTaxForm(TAXFORMS * /*TaxForms*/) { return TULVA_OK; }
long DBOpenTaxFormsCursor(TAXFORMS * /*TaxForms*/) { return TULVA_OK; }
long DBFetchTaxFormsCursor(TAXFORMS * /*TaxForms*/) { return TULVA_NO_ROW; }
long DBCloseTaxFormsCursor(void) { return TULVA_OK; }
long DBTaxFormDataCount(TAXFORMDATA * /*TaxFormData*/) { return TULVA_NO_ROW; }
long DBOpenTaxFormDataCursor(TAXFORMDATA * /*TaxFormData*/) { return TULVA_OK; }
long DBFetchTaxFormDataCursor(TAXFORMDATA * /*TaxFormData*/) { return TULVA_NO_ROW; }
long DBCloseTaxFormDataCursor(void) { return TULVA_OK; }
long DBInsertAccTaxInfo(ACC_TAXINFO * /*Acc_TaxInfo*/) { return TULVA_OK; }
long DBInsertGas_Rec(GAS_REC * /*Gas_Rec*/) { return TULVA_NO_ROW; }
long DBCategoryName(short /*sCategory*/, PSZ /*pszName*/, short * /*psParent*/) { return TULVA_NO_ROW; }
long DBCategoryAllData(void) { return TULVA_NO_ROW; }
long DBCategoryAllDataCursor(CATEGORY * /*Category*/) { return TULVA_NO_ROW; }
long DBCloseCategoryAllDataCursor(void) { return TULVA_NO_ROW; }

}  // extern "C"

// ---- reading split lines back ------------------------------------------------

extern "C" {

// The lines of one reference stand together in the index, which is ordered
// by reference: a halving search finds the first, a walk the rest. A missing
// index holds no line and is not made.
static long selectSplits(ULONG ulTransaction, std::vector<SPLIT_INFO> &lines) {
    if (ULONG rc = store::requireData()) return rc;
    {
        plat::File present;
        ULONG rc = wp::open(fname::kSplitIndex, plat::OpenMode::OpenOnly, present);
        if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return TULVA_NO_ROW;
        if (rc) return rc;
    }
    sidx::Entries<SPLITINFO_IDX> idx;
    if (ULONG rc = idx.open(fname::kSplitIndex)) return rc;
    const ULONG key = ulTransaction;
    ULONG first =
        sidx::firstNotLess(idx.n(), [&](ULONG i) { return sidx::compareDifference(key, idx.at(i).ulRecNum); });
    std::vector<ULONG> positions;
    for (ULONG i = first; i < idx.n(); ++i) {
        SPLITINFO_IDX e = idx.at(i);
        if (e.ulRecNum != key) break;
        positions.push_back(e.ulAccts);
    }
    // A read that fails ends the call with its code (the unit reports it);
    // an entry whose record names another reference is not one of its lines.
    store::visitRecords<SPLIT_INFO>(positions, [&](std::size_t, SPLIT_INFO &rec, ULONG rc) {
        if (rc == plat::kNoError && rec.Account_Ref == key) lines.push_back(rec);
    });
    // In the order they were stored, whatever the index's order of equals.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const SPLIT_INFO &a, const SPLIT_INFO &b) { return a.Record_Number < b.Record_Number; });
    return lines.empty() ? TULVA_NO_ROW : TULVA_OK;
}

long tulva_select_splits(ULONG ulTransaction, SPLIT_INFO *pSplits, ULONG ulMax, ULONG *pulCount) {
    if (!pulCount || (ulMax > 0 && !pSplits)) return TULVA_INVALID_PARAMETER;
    std::vector<SPLIT_INFO> lines;
    long rc = unit::run(unit::Kind::Read, [&] { return selectSplits(ulTransaction, lines); });
    // Nothing reaches the caller's buffers unless the call succeeds.
    if (rc != TULVA_OK && rc != TULVA_NO_ROW) return rc;
    for (std::size_t i = 0; i < ulMax && i < lines.size(); ++i) pSplits[i] = lines[i];
    *pulCount = static_cast<ULONG>(lines.size());
    return rc;
}

}  // extern "C"
