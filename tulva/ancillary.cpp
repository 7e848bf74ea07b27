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
long DBSelectClassName(CLASS * /*Class*/) { return TULVA_OK; }
long DBInsertClass(CLASS * /*Class*/) { return TULVA_OK; }
long DBSelectBudget(BUDGET * /*Budget*/) { return TULVA_NO_ROW; }
long DBInsertBudget(BUDGET * /*Budget*/) { return TULVA_NO_ROW; }
long DBInsertMemorized(MEMORIZED * /*Memorized*/) { return TULVA_NO_ROW; }
long DBSelectMemorized(MEMORIZED * /*Memorized*/) { return TULVA_NO_ROW; }
long DBOpenBudgetValuesCursor(BUDGET * /*Budget*/) { return TULVA_NO_ROW; }
long DBFetchBudgetValuesCursor(BUDGET * /*Budget*/) { return TULVA_NO_ROW; }
long DBCloseBudgetValuesCursor(void) { return TULVA_NO_ROW; }
long DBInsertGas_Rec(GAS_REC * /*Gas_Rec*/) { return TULVA_NO_ROW; }
long DBBudgets(PSZ /*szBegin*/, PSZ /*szEnd*/) { return TULVA_NO_ROW; }
long DBFetchBudgetDataCursor(PSZ /*szName*/, short * /*sCat*/, double * /*dAmount*/, short * /*sParent*/) {
    return TULVA_NO_ROW;
}
long DBCloseBudgetDataCursor(void) { return TULVA_NO_ROW; }
long DBCategoryName(short /*sCategory*/, PSZ /*pszName*/, short * /*psParent*/) { return TULVA_NO_ROW; }
long DBBudgetMonthYearAmount(short /*sCat*/, short /*sMonth*/, short /*sYear*/, double * /*dAmount*/) {
    return TULVA_NO_ROW;
}
long DBCategoryAllData(void) { return TULVA_NO_ROW; }
long DBCategoryAllDataCursor(CATEGORY * /*Category*/) { return TULVA_NO_ROW; }
long DBCloseCategoryAllDataCursor(void) { return TULVA_NO_ROW; }
long DBBudgetAllYearOpen(BUDGET * /*Budget*/) { return TULVA_NO_ROW; }
long DBBudgetAllYearCursor(BUDGET * /*Budget*/) { return TULVA_NO_ROW; }
long DBBudgetAllYearClose(void) { return TULVA_NO_ROW; }
long DBBudgetUpdate(BUDGET * /*Budget*/) { return TULVA_NO_ROW; }

}  // extern "C"
