// Ancillary tables: split lines, stored with their own counter and an index
// by reference, and the entry points of the tables that are not stored,
// which answer at once and touch nothing.
#include "filenames.h"
#include "platform.h"
#include "sorted_index.h"
#include "store.h"
#include "tulva.h"

using namespace tulva;

extern "C" {

long DBInsertSplitInfo(SPLIT_INFO *Split_Info) {
    if (ULONG rc = store::requireData()) return rc;
    ULONG pos = 0;
    if (ULONG rc = store::appendNumbered(fname::kSplitCounter, *Split_Info, pos)) return rc;

    SPLITINFO_IDX entry;
    sidx::clear(entry);
    entry.ulAccts = pos;
    entry.ulRecNum = Split_Info->Account_Ref;

    // The record stays written when the index cannot be opened.
    sidx::Loaded<SPLITINFO_IDX> idx;
    if (ULONG rc = sidx::openAndLoad(fname::kSplitIndex, idx)) return rc;
    ULONG key = entry.ulRecNum;
    auto s = sidx::halvingSearch(idx.n(), sidx::Start::Insertion,
                                 [&](ULONG i) { return sidx::compareDifference(key, idx.entries[i].ulRecNum); });
    // A line of a reference already present goes after the equal entries
    // from where the search stopped, up to the search's final hi.
    ULONG p = sidx::forwardOverEqualsToHi(s, [&](ULONG i) { return idx.entries[i].ulRecNum == key; });
    sidx::insertAt(idx.file, idx.entries, p, entry);
    return 0;
}

// ---- reserved entry points: fixed results, nothing read or written ----------

long DBOpenCrossAccCursor(ACC_INFO * /*Acc_Info*/) { return 100; }
long DBFetchCrossAccCursor(ACC_INFO * /*Acc_Info*/) { return 100; }
long DBCloseCrossAccCursor(void) { return 100; }
long DBInsertAcc_Address(ACC_ADDRESS * /*Acc_Address*/) { return 100; }
long DBInsertImportFile(IMPORTFILE * /*ImportFile*/) { return 100; }
long DBSelectImportFile(IMPORTFILE * /*ImportFile*/) { return 100; }
long DBInsertChkImg(PSZ /*pszFileName*/, ULONG /*ulLen*/, ULONG /*Account_Ref*/) { return 100; }
long DBGetChkImg(ULONG /*Account_Ref*/, PSZ /*pszFileName*/) { return 100; }
long DBGetChkCount(ULONG /*Account_Ref*/, USHORT * /*usCount*/) { return 100; }
long DBDeleteChkImage(ULONG /*Account_Ref*/) { return 100; }
long DBInsertTaxForm(TAXFORMS * /*TaxForms*/) { return 0; }
long DBOpenTaxFormsCursor(TAXFORMS * /*TaxForms*/) { return 0; }
long DBFetchTaxFormsCursor(TAXFORMS * /*TaxForms*/) { return 100; }
long DBCloseTaxFormsCursor(void) { return 0; }
long DBTaxFormDataCount(TAXFORMDATA * /*TaxFormData*/) { return 100; }
long DBOpenTaxFormDataCursor(TAXFORMDATA * /*TaxFormData*/) { return 0; }
long DBFetchTaxFormDataCursor(TAXFORMDATA * /*TaxFormData*/) { return 100; }
long DBCloseTaxFormDataCursor(void) { return 0; }
long DBInsertAccTaxInfo(ACC_TAXINFO * /*Acc_TaxInfo*/) { return 0; }
long DBSelectClassName(CLASS * /*Class*/) { return 0; }
long DBInsertClass(CLASS * /*Class*/) { return 0; }
long DBSelectBudget(BUDGET * /*Budget*/) { return 100; }
long DBInsertBudget(BUDGET * /*Budget*/) { return 100; }
long DBInsertMemorized(MEMORIZED * /*Memorized*/) { return 100; }
long DBSelectMemorized(MEMORIZED * /*Memorized*/) { return 100; }
long DBOpenBudgetValuesCursor(BUDGET * /*Budget*/) { return 100; }
long DBFetchBudgetValuesCursor(BUDGET * /*Budget*/) { return 100; }
long DBCloseBudgetValuesCursor(void) { return 100; }
long DBInsertGas_Rec(GAS_REC * /*Gas_Rec*/) { return 100; }
long DBBudgets(PSZ /*szBegin*/, PSZ /*szEnd*/) { return 100; }
long DBFetchBudgetDataCursor(PSZ /*szName*/, short * /*sCat*/, double * /*dAmount*/, short * /*sParent*/) {
    return 100;
}
long DBCloseBudgetDataCursor(void) { return 100; }
long DBCategoryName(short /*sCategory*/, PSZ /*pszName*/, short * /*psParent*/) { return 100; }
long DBBudgetMonthYearAmount(short /*sCat*/, short /*sMonth*/, short /*sYear*/, double * /*dAmount*/) {
    return 100;
}
long DBCategoryAllData(void) { return 100; }
long DBCategoryAllDataCursor(CATEGORY * /*Category*/) { return 100; }
long DBCloseCategoryAllDataCursor(void) { return 100; }
long DBBudgetAllYearOpen(BUDGET * /*Budget*/) { return 100; }
long DBBudgetAllYearCursor(BUDGET * /*Budget*/) { return 100; }
long DBBudgetAllYearClose(void) { return 100; }
long DBBudgetUpdate(BUDGET * /*Budget*/) { return 100; }

}  // extern "C"
