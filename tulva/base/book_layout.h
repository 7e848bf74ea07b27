// Every file of a book, once: its name, what kind of file it is, and the
// type and size of its entries. Everything that lists the book's files (the
// names in filenames.h, the cache's index slots, the check's file list, the
// tests' helpers) is built over this table.
//
// The engine's layers are the folders of tulva/ (the README's module map
// says what each owns); a file includes only headers of its own layer or
// below, and the build enforces it.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "tulva.h"

namespace tulva::layout {

enum class Kind {
    Data,           // the records and the two counter cells
    CellCounter,    // holds the position of a counter's cell in the data file
    StoredCounter,  // holds the last number handed out itself
    FreeList,       // positions of freed records, popped from the end
    Index,          // sorted fixed-size entries, read whole
    Journal,        // an earlier build's rollback journal, only rolled back and removed
    ChangeCounter,  // moved by every change, so a process sees its cache is stale
    Log,            // the write-ahead log: committed changes not yet in the files
};

struct BookFile {
    // The library's relative name with backslashes, as the engine creates it.
    const char *name;
    // Another spelling the engine creates the file under (the account
    // lookups make a missing account index as "...idx"), or null. Books
    // carry either; both name one file on a case-blind lookup.
    const char *otherName;
    Kind kind;
    const char *entryType;  // what one entry is
    std::size_t entrySize;  // 0: not a file of entries
};

// The data directory below the current directory.
inline constexpr const char *kDataDir = "KORVEL";

enum FileId : std::size_t {
    kData,
    kAccountCounter,
    kTransactionCounter,
    kCategoryCounter,
    kSplitCounter,
    kBudgetCounter,
    kMemorizedCounter,
    kClassCounter,
    kAccountFreeList,
    kTransactionFreeList,
    kBudgetFreeList,
    kMemorizedFreeList,
    kAccountHolderIndex,
    kAccountNumberIndex,
    kTransactionNumberIndex,
    kTransactionDateIndex,
    kCategoryParentNameIndex,
    kCategoryTypeNameIndex,
    kSplitIndex,
    kBudgetIndex,
    kMemorizedIndex,
    kClassNameIndex,
    kJournal,
    kChangeCounter,
    kLog,
    kFileCount
};

inline constexpr BookFile kFiles[kFileCount] = {
    {"KORVEL\\ZemDB.dat", nullptr, Kind::Data, "record", 0},
    {"KORVEL\\AccNum.idx", nullptr, Kind::CellCounter, "ULONG", sizeof(ULONG)},
    {"KORVEL\\AccInNum.idx", nullptr, Kind::CellCounter, "ULONG", sizeof(ULONG)},
    {"KORVEL\\CatRecNo.idx", nullptr, Kind::StoredCounter, "CATRECNO_IDX", sizeof(CATRECNO_IDX)},
    {"KORVEL\\SplRecNo.idx", nullptr, Kind::StoredCounter, "SPLITRECNO_IDX", sizeof(SPLITRECNO_IDX)},
    {"KORVEL\\BudRecNo.idx", nullptr, Kind::StoredCounter, "ULONG", sizeof(ULONG)},
    {"KORVEL\\MemRecNo.idx", nullptr, Kind::StoredCounter, "ULONG", sizeof(ULONG)},
    {"KORVEL\\ClsRecNo.idx", nullptr, Kind::StoredCounter, "ULONG", sizeof(ULONG)},
    {"KORVEL\\Account.del", nullptr, Kind::FreeList, "ULONG", sizeof(ULONG)},
    {"KORVEL\\AcctInfo.del", nullptr, Kind::FreeList, "ULONG", sizeof(ULONG)},
    {"KORVEL\\Budget.del", nullptr, Kind::FreeList, "ULONG", sizeof(ULONG)},
    {"KORVEL\\Memorized.del", nullptr, Kind::FreeList, "ULONG", sizeof(ULONG)},
    {"KORVEL\\Accounts.Idx", "KORVEL\\Accounts.idx", Kind::Index, "ACCOUNT_IDX", sizeof(ACCOUNT_IDX)},
    {"KORVEL\\AccountNum.Idx", "KORVEL\\AccountNum.idx", Kind::Index, "ACCOUNTNUMBER_IDX", sizeof(ACCOUNTNUMBER_IDX)},
    {"KORVEL\\AccInfo.idx", nullptr, Kind::Index, "ACCINFO_IDX", sizeof(ACCINFO_IDX)},
    {"KORVEL\\AInfRefD.idx", nullptr, Kind::Index, "ACCINFOREFDT_IDX", sizeof(ACCINFOREFDT_IDX)},
    {"KORVEL\\CatName.idx", nullptr, Kind::Index, "CATPNAME_IDX", sizeof(CATPNAME_IDX)},
    {"KORVEL\\CatTName.idx", nullptr, Kind::Index, "CATTYPENAME_IDX", sizeof(CATTYPENAME_IDX)},
    {"KORVEL\\SplInfo.idx", nullptr, Kind::Index, "SPLITINFO_IDX", sizeof(SPLITINFO_IDX)},
    {"KORVEL\\BudCat.idx", nullptr, Kind::Index, "BUDGETCAT_IDX", sizeof(BUDGETCAT_IDX)},
    {"KORVEL\\MemNum.idx", nullptr, Kind::Index, "MEMORIZEDNUM_IDX", sizeof(MEMORIZEDNUM_IDX)},
    {"KORVEL\\ClsName.idx", nullptr, Kind::Index, "CLASSNAME_IDX", sizeof(CLASSNAME_IDX)},
    {"KORVEL\\ZemDB.jnl", nullptr, Kind::Journal, "journal", 0},
    {"KORVEL\\ZemDB.chg", nullptr, Kind::ChangeCounter, "uint64", 8},
    {"KORVEL\\ZemDB.wal", nullptr, Kind::Log, "frame", 0},
};

// The files the check reads beside the data file, in table order: the
// counters, the free lists, the indexes.
inline constexpr std::size_t kFirstSideFile = kAccountCounter;
inline constexpr std::size_t kSideFileCount = kClassNameIndex - kAccountCounter + 1;
inline constexpr std::span<const BookFile, kSideFileCount> kSideFiles{kFiles + kFirstSideFile, kSideFileCount};

// The index entry types, in the order of their files in the table.
template <class... Es>
struct Types {};
using IndexEntryTypes = Types<ACCOUNT_IDX, ACCOUNTNUMBER_IDX, ACCINFO_IDX, ACCINFOREFDT_IDX, CATPNAME_IDX,
                              CATTYPENAME_IDX, SPLITINFO_IDX, BUDGETCAT_IDX, MEMORIZEDNUM_IDX, CLASSNAME_IDX>;

namespace detail {
template <class E, class... Es>
constexpr std::size_t positionOf(Types<Es...>) {
    std::size_t at = 0;
    bool found = false;
    ((found = found || std::is_same_v<E, Es>, at += found ? 0 : 1), ...);
    return found ? at : sizeof...(Es);
}
template <class... Es>
constexpr std::size_t countOf(Types<Es...>) {
    return sizeof...(Es);
}
}  // namespace detail

inline constexpr std::size_t kIndexCount = detail::countOf(IndexEntryTypes{});
static_assert(kFirstSideFile + kSideFileCount == kAccountHolderIndex + kIndexCount);

// Whether E is an index entry type, and the file of its index.
template <class E>
inline constexpr bool kIsIndexEntry = detail::positionOf<E>(IndexEntryTypes{}) < kIndexCount;
template <class E>
inline constexpr FileId kIndexOf =
    kIsIndexEntry<E> ? static_cast<FileId>(kAccountHolderIndex + detail::positionOf<E>(IndexEntryTypes{})) : kFileCount;

// Every index's table row agrees with its entry type.
template <class... Es>
constexpr bool indexRowsAgree(Types<Es...>) {
    return ((kFiles[kIndexOf<Es>].kind == Kind::Index && kFiles[kIndexOf<Es>].entrySize == sizeof(Es)) && ...);
}
static_assert(indexRowsAgree(IndexEntryTypes{}));

// The key of a library name without regard to case: ASCII letters lower
// case, '/' as '\'. What tells two spellings of one file apart from two
// files (bytes past ASCII are kept as they are, whatever the locale).
constexpr char keyChar(char c) {
    if (c == '/') return '\\';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string fileKey(std::string_view name) {
    std::string key(name);
    for (char &c : key) c = keyChar(c);
    return key;
}
// Whether `key` is fileKey(name), without making the key.
constexpr bool isKeyOf(std::string_view key, std::string_view name) {
    if (key.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (key[i] != keyChar(name[i])) return false;
    return true;
}

// The file of the table whose name (either spelling) a library name is,
// without regard to case; kFileCount for none.
constexpr FileId fileOf(std::string_view name) {
    for (std::size_t f = 0; f < kFileCount; ++f) {
        std::string_view a = kFiles[f].name;
        if (a.size() == name.size()) {
            bool same = true;
            for (std::size_t i = 0; i < a.size() && same; ++i) same = keyChar(a[i]) == keyChar(name[i]);
            if (same) return static_cast<FileId>(f);
        }
    }
    return kFileCount;
}

// The last component of a library name ("ZemDB.dat").
constexpr std::string_view leafOf(std::string_view name) {
    auto slash = name.find_last_of("\\/");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace tulva::layout
