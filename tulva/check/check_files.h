// The files of a book that the check reads and the backup copies, beside
// the data file: a view of the table of files (book_layout.h), so that both
// go through the same list and a new file of the table reaches both.
#pragma once

#include <cstddef>

#include "book_layout.h"

namespace tulva::check {

// A side file's place in the view: its row of the table, counted from the
// first side file.
constexpr int sideFile(layout::FileId f) { return static_cast<int>(f - layout::kFirstSideFile); }

enum FileId : int {
    kAccCounter = sideFile(layout::kAccountCounter),
    kTxCounter = sideFile(layout::kTransactionCounter),
    kCatCounter = sideFile(layout::kCategoryCounter),
    kSplitCounter = sideFile(layout::kSplitCounter),
    kBudgetCounter = sideFile(layout::kBudgetCounter),
    kMemCounter = sideFile(layout::kMemorizedCounter),
    kClassCounter = sideFile(layout::kClassCounter),
    kAccFree = sideFile(layout::kAccountFreeList),
    kTxFree = sideFile(layout::kTransactionFreeList),
    kBudgetFree = sideFile(layout::kBudgetFreeList),
    kMemFree = sideFile(layout::kMemorizedFreeList),
    kHolderIdx = sideFile(layout::kAccountHolderIndex),
    kNumberIdx = sideFile(layout::kAccountNumberIndex),
    kTxNumIdx = sideFile(layout::kTransactionNumberIndex),
    kTxDateIdx = sideFile(layout::kTransactionDateIndex),
    kCatNameIdx = sideFile(layout::kCategoryParentNameIndex),
    kCatTypeIdx = sideFile(layout::kCategoryTypeNameIndex),
    kSplitIdx = sideFile(layout::kSplitIndex),
    kBudgetIdx = sideFile(layout::kBudgetIndex),
    kMemIdx = sideFile(layout::kMemorizedIndex),
    kClassIdx = sideFile(layout::kClassNameIndex),
    kFileCount = static_cast<int>(layout::kSideFileCount)
};

// The side files' rows, indexed by FileId.
inline constexpr const layout::BookFile *kFiles = layout::kFiles + layout::kFirstSideFile;

constexpr bool isCounter(int f) {
    return kFiles[f].kind == layout::Kind::CellCounter || kFiles[f].kind == layout::Kind::StoredCounter;
}

}  // namespace tulva::check
