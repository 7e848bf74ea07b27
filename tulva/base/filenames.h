// The names of the book's files by the names the code has always used for
// them: a view of the table of files (book_layout.h), which holds each name
// once. The platform layer resolves them without regard to letter case.
#pragma once

#include "book_layout.h"

namespace tulva::fname {

inline constexpr const char *kDataDir = layout::kDataDir;
inline constexpr const char *kDataFile = layout::kFiles[layout::kData].name;
// The data file as a unit of work keys its files (layout::fileKey).
inline constexpr const char *kDataFileKey = "korvel\\zemdb.dat";
static_assert(layout::isKeyOf(kDataFileKey, kDataFile));

// Counter files: the account and transaction counters lead to a cell of the
// data file; the category and split counters hold the number themselves.
inline constexpr const char *kAccountCounter = layout::kFiles[layout::kAccountCounter].name;
inline constexpr const char *kTransactionCounter = layout::kFiles[layout::kTransactionCounter].name;
inline constexpr const char *kCategoryCounter = layout::kFiles[layout::kCategoryCounter].name;
inline constexpr const char *kSplitCounter = layout::kFiles[layout::kSplitCounter].name;
inline constexpr const char *kBudgetCounter = layout::kFiles[layout::kBudgetCounter].name;
inline constexpr const char *kMemorizedCounter = layout::kFiles[layout::kMemorizedCounter].name;
inline constexpr const char *kClassCounter = layout::kFiles[layout::kClassCounter].name;

// Free lists of reusable record positions.
inline constexpr const char *kAccountFreeList = layout::kFiles[layout::kAccountFreeList].name;
inline constexpr const char *kTransactionFreeList = layout::kFiles[layout::kTransactionFreeList].name;
inline constexpr const char *kBudgetFreeList = layout::kFiles[layout::kBudgetFreeList].name;
inline constexpr const char *kMemorizedFreeList = layout::kFiles[layout::kMemorizedFreeList].name;

// Sorted index files.
inline constexpr const char *kAccountHolderIndex = layout::kFiles[layout::kAccountHolderIndex].name;
inline constexpr const char *kAccountNumberIndex = layout::kFiles[layout::kAccountNumberIndex].name;
// The account lookups and cursors create a missing account index empty under
// a spelling of their own, and books carry it under that name. They open
// through these so that such a book stays byte for byte and name for name
// what it always was; an existing index is found under either spelling.
inline constexpr const char *kAccountHolderIndexAsLookedUp = layout::kFiles[layout::kAccountHolderIndex].otherName;
inline constexpr const char *kAccountNumberIndexAsLookedUp = layout::kFiles[layout::kAccountNumberIndex].otherName;
inline constexpr const char *kTransactionNumberIndex = layout::kFiles[layout::kTransactionNumberIndex].name;
inline constexpr const char *kTransactionDateIndex = layout::kFiles[layout::kTransactionDateIndex].name;
inline constexpr const char *kCategoryParentNameIndex = layout::kFiles[layout::kCategoryParentNameIndex].name;
inline constexpr const char *kCategoryTypeNameIndex = layout::kFiles[layout::kCategoryTypeNameIndex].name;
inline constexpr const char *kSplitIndex = layout::kFiles[layout::kSplitIndex].name;
inline constexpr const char *kBudgetIndex = layout::kFiles[layout::kBudgetIndex].name;
inline constexpr const char *kMemorizedIndex = layout::kFiles[layout::kMemorizedIndex].name;
inline constexpr const char *kClassNameIndex = layout::kFiles[layout::kClassNameIndex].name;

// The rollback journal of the unit of work in progress; present only while
// a unit runs, or after a process died in one.
inline constexpr const char *kJournal = layout::kFiles[layout::kJournal].name;

// The book's change counter: advanced by every call that changes the book,
// so that a process sees whether what it has cached is still the book.
inline constexpr const char *kChangeCounter = layout::kFiles[layout::kChangeCounter].name;
inline constexpr const char *kLog = layout::kFiles[layout::kLog].name;

}  // namespace tulva::fname
