// The files of a book that the check reads and the backup copies, beside
// the data file: one table, so that both go through the same list.
#pragma once

#include <cstddef>

#include "filenames.h"
#include "tulva.h"

namespace tulva::check {

enum FileId : int {
    kAccCounter,
    kTxCounter,
    kCatCounter,
    kSplitCounter,
    kAccFree,
    kTxFree,
    kHolderIdx,
    kNumberIdx,
    kTxNumIdx,
    kTxDateIdx,
    kCatNameIdx,
    kCatTypeIdx,
    kSplitIdx,
    kFileCount
};

struct FileSpec {
    const char *name;
    std::size_t entry;  // entry size; 4 for counters and free lists
};

inline constexpr FileSpec kFiles[kFileCount] = {
    {fname::kAccountCounter, 4},
    {fname::kTransactionCounter, 4},
    {fname::kCategoryCounter, 4},
    {fname::kSplitCounter, 4},
    {fname::kAccountFreeList, 4},
    {fname::kTransactionFreeList, 4},
    {fname::kAccountHolderIndex, sizeof(ACCOUNT_IDX)},
    {fname::kAccountNumberIndex, sizeof(ACCOUNTNUMBER_IDX)},
    {fname::kTransactionNumberIndex, sizeof(ACCINFO_IDX)},
    {fname::kTransactionDateIndex, sizeof(ACCINFOREFDT_IDX)},
    {fname::kCategoryParentNameIndex, sizeof(CATPNAME_IDX)},
    {fname::kCategoryTypeNameIndex, sizeof(CATTYPENAME_IDX)},
    {fname::kSplitIndex, sizeof(SPLITINFO_IDX)},
};

inline bool isCounter(int f) { return f <= kSplitCounter; }

}  // namespace tulva::check
