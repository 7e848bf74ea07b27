// The names of every file of a book, one spelling each: the one the engine
// creates. They are the library's relative names with backslashes; the
// platform layer resolves them, without regard to letter case when the
// spelling on disk differs (books written by other builds).
#pragma once

namespace tulva::fname {

inline constexpr const char *kDataDir = "KORVEL";
inline constexpr const char *kDataFile = "KORVEL\\ZemDB.dat";
// The data file as a unit of work keys its files: lower case, backslashes.
inline constexpr const char *kDataFileKey = "korvel\\zemdb.dat";

// Counter files: the account and transaction counters lead to a cell of the
// data file; the category and split counters hold the number themselves.
inline constexpr const char *kAccountCounter = "KORVEL\\AccNum.idx";
inline constexpr const char *kTransactionCounter = "KORVEL\\AccInNum.idx";
inline constexpr const char *kCategoryCounter = "KORVEL\\CatRecNo.idx";
inline constexpr const char *kSplitCounter = "KORVEL\\SplRecNo.idx";

// Free lists of reusable record positions.
inline constexpr const char *kAccountFreeList = "KORVEL\\Account.del";
inline constexpr const char *kTransactionFreeList = "KORVEL\\AcctInfo.del";

// Sorted index files.
inline constexpr const char *kAccountHolderIndex = "KORVEL\\Accounts.Idx";
inline constexpr const char *kAccountNumberIndex = "KORVEL\\AccountNum.Idx";
// The account lookups and cursors create a missing account index empty under
// a spelling of their own, and books carry it under that name. They open
// through these so that such a book stays byte for byte and name for name
// what it always was; an existing index is found under either spelling.
inline constexpr const char *kAccountHolderIndexAsLookedUp = "KORVEL\\Accounts.idx";
inline constexpr const char *kAccountNumberIndexAsLookedUp = "KORVEL\\AccountNum.idx";
inline constexpr const char *kTransactionNumberIndex = "KORVEL\\AccInfo.idx";
inline constexpr const char *kTransactionDateIndex = "KORVEL\\AInfRefD.idx";
inline constexpr const char *kCategoryParentNameIndex = "KORVEL\\CatName.idx";
inline constexpr const char *kCategoryTypeNameIndex = "KORVEL\\CatTName.idx";
inline constexpr const char *kSplitIndex = "KORVEL\\SplInfo.idx";

// The rollback journal of the unit of work in progress; present only while
// a unit runs, or after a process died in one.
inline constexpr const char *kJournal = "KORVEL\\ZemDB.jnl";

// The book's change counter: advanced by every call that changes the book,
// so that a process sees whether what it has cached is still the book.
inline constexpr const char *kChangeCounter = "KORVEL\\ZemDB.chg";

}  // namespace tulva::fname
