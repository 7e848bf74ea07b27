// Categories: records appended to the data file, numbered from a counter
// file of their own, and found through two sorted indexes, one by parent and
// name and one by type and name (both ordered by "%8x%s" key texts). The
// indexes keep the values a category had at insertion; only the record
// changes afterwards.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine_state.h"
#include "filenames.h"
#include "index_entries.h"
#include "platform.h"
#include "sorted_index.h"
#include "store.h"
#include "tulva.h"
#include "unit.h"

namespace tulva {
namespace {

constexpr const char *kCounterFile = fname::kCategoryCounter;
constexpr const char *kParentNameIndex = fname::kCategoryParentNameIndex;
constexpr const char *kTypeNameIndex = fname::kCategoryTypeNameIndex;

// Longest full name, without its terminator.
constexpr std::size_t kMaxFullName = 255;

template <std::size_t N>
std::string_view text(const CHAR (&field)[N]) {
    return {field, strnlen(field, N)};
}

// A name as an index entry would hold it: at most the field less its terminator.
std::string_view keyName(const CATEGORY &cat) { return {cat.Name, strnlen(cat.Name, sizeof cat.Name - 1)}; }

// Inserts an entry at its key-text place; an equal key goes before the
// equal entry the search stopped on.
template <class E, class Number>
ULONG insertEntry(const char *path, const E &entry, Number number) {
    sidx::Entries<E> idx;
    if (ULONG rc = idx.open(path)) return rc;
    auto s = sidx::halvingSearch(idx.n(), sidx::Start::Insertion, [&](ULONG i) {
        const E e = idx.at(i);
        return sidx::compareNumberText(number(entry), text(entry.Name), number(e), text(e.Name));
    });
    return idx.insert(s.insertionPoint(), entry);
}

using ParentNameIndex = sidx::Entries<CATPNAME_IDX>;

// Position of the first parent-and-name entry holding the number (a scan).
const CATPNAME_IDX *findByNumber(ParentNameIndex &idx, ULONG number) {
    for (const CATPNAME_IDX &e : idx.loadAll())
        if (e.ulRecNum == number) return &e;
    return nullptr;
}

}  // namespace
}  // namespace tulva

using namespace tulva;

extern "C" {

static long insertCategory(CATEGORY *Category) {
    if (ULONG rc = store::requireData()) return rc;
    ULONG pos = 0;
    if (ULONG rc = store::appendNumbered(kCounterFile, *Category, pos)) return rc;
    const ULONG number = Category->Record_Number;

    CATPNAME_IDX byParent = entries::categoryParentName(pos, number, Category->Parent, Category->Name);
    CATTYPENAME_IDX byType = entries::categoryTypeName(pos, number, Category->Cat_Type, Category->Name);
    if (ULONG rc = insertEntry(kParentNameIndex, byParent, [](const CATPNAME_IDX &e) { return e.ulParent; }))
        return rc;
    return insertEntry(kTypeNameIndex, byType, [](const CATTYPENAME_IDX &e) { return e.ulType; });
}

long DBInsertCategory(CATEGORY *Category) {
    return unit::run(unit::Kind::Write, [&] { return insertCategory(Category); });
}

static long changeCategory(CATEGORY *Category) {
    if (ULONG rc = store::requireData()) return rc;
    ParentNameIndex idx;
    if (ULONG rc = idx.open(kParentNameIndex)) return rc;
    // Only a file of no bytes counts as empty; a damaged one without a whole
    // entry holds no such category.
    if (idx.bytes() == 0) return TULVA_OK;
    const CATPNAME_IDX *e = findByNumber(idx, Category->Record_Number);
    if (!e) return TULVA_NO_ROW;
    return store::writeRecord(e->ulAccts, *Category);
}

long DBChangeCategory(CATEGORY *Category) {
    return unit::run(unit::Kind::Write, [&] { return changeCategory(Category); });
}

long DBDeleteCategory(CATEGORY * /*Category*/) { return TULVA_OK; }

static long selectCategoryName(CATEGORY *Category) {
    if (ULONG rc = store::requireData()) return rc;
    ParentNameIndex idx;
    if (ULONG rc = idx.open(kParentNameIndex)) return rc;
    ULONG parent = Category->Parent;
    std::string_view name = keyName(*Category);
    // The first entry not below (parent, name): the exact name when there is
    // one (it sorts before every longer name beginning with it), else the
    // first name under the parent that begins with the searched text.
    ULONG p = sidx::firstNotLess(idx.n(), [&](ULONG i) {
        const CATPNAME_IDX e = idx.at(i);
        return sidx::compareNumberText(parent, name, e.ulParent, text(e.Name));
    });
    if (p >= idx.n()) return TULVA_NO_ROW;
    const CATPNAME_IDX e = idx.at(p);
    if (e.ulParent != parent || !text(e.Name).starts_with(name)) return TULVA_NO_ROW;
    return store::readRecord(e.ulAccts, *Category);
}

long DBSelectCategoryName(CATEGORY *Category) {
    return unit::run(unit::Kind::Read, [&] { return selectCategoryName(Category); });
}

static long selectCategory(CATEGORY *Category) {
    if (ULONG rc = store::requireData()) return rc;
    ParentNameIndex idx;
    if (ULONG rc = idx.open(kParentNameIndex)) return rc;
    const CATPNAME_IDX *e = findByNumber(idx, Category->Record_Number);
    if (!e) return TULVA_NO_ROW;
    return store::readRecord(e->ulAccts, *Category);
}

long DBSelectCategory(CATEGORY *Category) {
    return unit::run(unit::Kind::Read, [&] { return selectCategory(Category); });
}

static long selectNumCategory(CATEGORY *Category, ULONG *ulTemp) {
    *ulTemp = 0;
    ParentNameIndex idx;
    if (ULONG rc = idx.open(kParentNameIndex)) return rc;
    ULONG parent = Category->Record_Number;
    // An empty name sorts before every name of the parent.
    ULONG p = sidx::firstNotLess(idx.n(), [&](ULONG i) {
        const CATPNAME_IDX e = idx.at(i);
        return sidx::compareNumberText(parent, {}, e.ulParent, text(e.Name));
    });
    ULONG count = 0;
    while (p + count < idx.n() && idx.at(p + count).ulParent == parent) ++count;
    // An index that cannot be read gives no count.
    if (const unit::Unit *u = unit::active(); u && u->failure) return u->failure;
    *ulTemp = count;
    return TULVA_OK;
}

long DBSelectNumCategory(CATEGORY *Category, ULONG *ulTemp) {
    return unit::run(unit::Kind::Read, [&] { return selectNumCategory(Category, ulTemp); });
}

long DBSelectCategoryCount(short * /*sRecordNum*/) { return TULVA_NO_ROW; }

static long makeCategoryName(CATEGORY *Category, PSZ pszMyName) {
    pszMyName[0] = '\0';
    if (ULONG rc = store::requireData()) return rc;
    if (long rc = selectCategory(Category)) return rc;

    // The caller's record is the work record: it ends holding the last
    // category read, with its name trimmed.
    auto trimmedName = [&] {
        Category->Name[sizeof Category->Name - 1] = '\0';
        Trim(Category->Name);
        return std::string(Category->Name);
    };
    std::string full = trimmedName();
    std::vector<ULONG> visited{Category->Record_Number};
    // Parents are not validated: a chain that comes back to a category
    // already named, or grows past the limit, ends where it is.
    while (Category->Parent != 0) {
        ULONG parent = Category->Parent;
        bool seen = false;
        for (ULONG v : visited) seen = seen || v == parent;
        if (seen) break;
        Category->Record_Number = parent;
        if (long rc = selectCategory(Category)) {
            if (rc != TULVA_NO_ROW) return rc;  // a parent that cannot be read gives no name
            Category->Parent = 0;
            break;
        }
        visited.push_back(parent);
        std::string name = trimmedName();
        if (name.size() + 1 + full.size() > kMaxFullName) break;
        full = name + ":" + full;
    }
    std::memcpy(pszMyName, full.c_str(), full.size() + 1);
    return TULVA_OK;
}

long DBMakeCategoryName(CATEGORY *Category, PSZ pszMyName) {
    return unit::run(unit::Kind::Read, [&] { return makeCategoryName(Category, pszMyName); });
}

static long openCategoryCursor(CATEGORY *Category) {
    if (ULONG rc = store::requireData()) return rc;
    sidx::Entries<CATTYPENAME_IDX> idx;
    if (ULONG rc = idx.open(kTypeNameIndex)) return rc;
    // A damaged file without a whole entry still replaces the list (with
    // none), so that no earlier parent's children are handed out.
    if (idx.bytes() == 0) return TULVA_NO_ROW;
    // Children are chosen by the parent in the records, which a change may
    // have moved; the order stays that of the index.
    std::vector<CATTYPENAME_IDX> list;
    for (const CATTYPENAME_IDX &e : idx.loadAll()) {
        CATEGORY rec{};
        if (ULONG rc = store::readRecord(e.ulAccts, rec)) return rc;  // the open cursor stays
        if (rec.Parent == Category->Record_Number) list.push_back(e);
    }
    CategoryCursor &cur = engine().categories;
    cur.entries = std::move(list);
    cur.next = 0;
    return TULVA_OK;
}

long DBOpenCategoryCursor(CATEGORY *Category) {
    return unit::run(unit::Kind::Read, [&] { return openCategoryCursor(Category); });
}

static long fetchCategoryCursor(CATEGORY *Category) {
    // The end of the list comes first, whatever the connection, and a fetch
    // that cannot read uses its entry up all the same: the loop that
    // fetches until 100 must end. One that ran out of memory (it threw on
    // the way) leaves the entry for the next fetch.
    CategoryCursor &cur = engine().categories;
    if (cur.next >= cur.entries.size()) return TULVA_NO_ROW;
    const ULONG pos = cur.entries[cur.next].ulAccts;
    ULONG rc = store::requireData();
    // Read afresh, so that a change after the open shows.
    if (rc == plat::kNoError) rc = store::readRecord(pos, *Category);
    ++cur.next;
    return rc;
}

long DBFetchCategoryCursor(CATEGORY *Category) {
    return unit::run(unit::Kind::Read, [&] { return fetchCategoryCursor(Category); });
}

static long closeCategoryCursor(void) {
    CategoryCursor &cur = engine().categories;
    cur.entries.clear();
    cur.entries.shrink_to_fit();
    cur.next = 0;
    return TULVA_OK;
}

long DBCloseCategoryCursor(void) { return unit::run(unit::Kind::Memory, [&] { return closeCategoryCursor(); }); }

}  // extern "C"
