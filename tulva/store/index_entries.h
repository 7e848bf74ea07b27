// The index entries of every index type, built from what a record holds:
// every byte cleared first (alignment gaps included), texts copied with
// their terminator and zero after it. The tables build their new entries
// here, and the check builds here what an entry of a record must be.
#pragma once

#include <cstring>
#include <string_view>

#include "sorted_index.h"
#include "tulva.h"

namespace tulva::entries {

// The holder/name index.
inline ACCOUNT_IDX holderName(ULONG pos, ULONG recNo, const char *holder, const char *name) {
    ACCOUNT_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNo = recNo;
    sidx::copyText(e.Holder, sizeof e.Holder, holder);
    sidx::copyText(e.Name, sizeof e.Name, name);
    return e;
}

// The account-number index.
inline ACCOUNTNUMBER_IDX accountNumber(ULONG pos, ULONG recNo, const char *number) {
    ACCOUNTNUMBER_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNo = recNo;
    sidx::copyText(e.Account_Number, sizeof e.Account_Number, number);
    return e;
}

// The transactions' record-number index.
inline ACCINFO_IDX transactionNumber(ULONG pos, ULONG recNum) {
    ACCINFO_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNum = recNum;
    return e;
}

// The account-and-date index; `day` is the date's day number.
inline ACCINFOREFDT_IDX accountDay(ULONG pos, ULONG account, ULONG day, ULONG trans) {
    ACCINFOREFDT_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulAccRef = account;
    e.ulDate = day;
    e.ulTrans = trans;
    return e;
}

// The categories' parent-and-name index.
inline CATPNAME_IDX categoryParentName(ULONG pos, ULONG recNum, ULONG parent, const char *name) {
    CATPNAME_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNum = recNum;
    e.ulParent = parent;
    sidx::copyText(e.Name, sizeof e.Name, name);
    return e;
}

// The categories' type-and-name index.
inline CATTYPENAME_IDX categoryTypeName(ULONG pos, ULONG recNum, ULONG type, const char *name) {
    CATTYPENAME_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNum = recNum;
    e.ulType = type;
    sidx::copyText(e.Name, sizeof e.Name, name);
    return e;
}

// The split index: the line's position and the transaction it belongs to.
inline SPLITINFO_IDX split(ULONG pos, ULONG reference) {
    SPLITINFO_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNum = reference;
    return e;
}

// The budget index: ordered by category, year, month and number.
inline BUDGETCAT_IDX budget(ULONG pos, const BUDGET &b) {
    BUDGETCAT_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNum = b.Record_Number;
    e.ulCategory = b.Category;
    e.sYear = b.Year;
    e.sMonth = b.Month;
    return e;
}
inline bool budgetBefore(const BUDGETCAT_IDX &a, const BUDGETCAT_IDX &b) {
    if (a.ulCategory != b.ulCategory) return a.ulCategory < b.ulCategory;
    if (a.sYear != b.sYear) return a.sYear < b.sYear;
    if (a.sMonth != b.sMonth) return a.sMonth < b.sMonth;
    return a.ulRecNum < b.ulRecNum;
}

// The memorized index: ordered by number.
inline MEMORIZEDNUM_IDX memorized(ULONG pos, ULONG recNum) {
    MEMORIZEDNUM_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNum = recNum;
    return e;
}

// The class index: ordered by name (bytes), then number.
inline CLASSNAME_IDX className(ULONG pos, ULONG recNum, const char *name) {
    CLASSNAME_IDX e;
    sidx::clear(e);
    e.ulAccts = pos;
    e.ulRecNum = recNum;
    sidx::copyText(e.Name, sizeof e.Name, name);
    return e;
}
inline int compareClassName(std::string_view name, ULONG recNum, const CLASSNAME_IDX &e) {
    std::string_view other(e.Name, strnlen(e.Name, sizeof e.Name));
    if (int c = name.compare(other)) return c < 0 ? -1 : 1;
    return recNum < e.ulRecNum ? -1 : recNum > e.ulRecNum ? 1 : 0;
}

}  // namespace tulva::entries
