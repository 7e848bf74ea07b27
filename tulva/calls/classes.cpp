// Classes: tags with a name unique in the book and a description. CLASS
// records appended to the data file, numbered from a counter file of their
// own and found through one index by name. Classes are not deleted, so
// they have no free list. The files come with the first class.
//
// Invariants: no two classes the engine stores share a name, and none has
// an empty one; an entry holds its record's name, zero after it.
#include <cassert>
#include <string_view>
#include <vector>

#include "filenames.h"
#include "index_entries.h"
#include "platform.h"
#include "sorted_index.h"
#include "store.h"
#include "stored_tables.h"
#include "tulva.h"
#include "unit.h"

namespace tulva {
namespace {

constexpr const char *kCounterFile = fname::kClassCounter;
constexpr const char *kIndex = fname::kClassNameIndex;

using ClassIndex = sidx::Entries<CLASSNAME_IDX>;

// A name as the index holds it: at most the field less its terminator.
std::string_view keyName(const CLASS &c) { return {c.Name, strnlen(c.Name, sizeof c.Name - 1)}; }

// The first entry of `name` (number 0 sorts before every number of it).
ULONG firstOf(ClassIndex &idx, std::string_view name) {
    return sidx::firstNotLess(idx.n(), [&](ULONG i) { return entries::compareClassName(name, 0, idx.at(i)); });
}

bool holds(const CLASSNAME_IDX &e, std::string_view name) {
    return std::string_view(e.Name, strnlen(e.Name, sizeof e.Name)) == name;
}

}  // namespace
}  // namespace tulva

using namespace tulva;

extern "C" {

static long insertClass(CLASS *Class) {
    if (!Class || keyName(*Class).empty()) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    const std::string_view name = keyName(*Class);
    bool there = false;
    if (ULONG rc = tables::present(kIndex, there)) return rc;
    if (there) {
        ClassIndex idx;
        if (ULONG rc = idx.open(kIndex)) return rc;
        ULONG p = firstOf(idx, name);
        if (p < idx.n() && holds(idx.at(p), name)) return TULVA_INVALID_PARAMETER;
    }
    CLASS rec = *Class;
    ULONG pos = 0;
    if (ULONG rc = store::appendNumbered(kCounterFile, rec, pos)) return rc;
    const CLASSNAME_IDX entry = entries::className(pos, rec.Record_Number, rec.Name);
    assert(std::string_view(entry.Name) == name && !name.empty());
    ClassIndex idx;
    if (ULONG rc = idx.open(kIndex)) return rc;
    ULONG p = sidx::firstNotLess(idx.n(), [&](ULONG i) {
        return entries::compareClassName(name, entry.ulRecNum, idx.at(i));
    });
    if (ULONG rc = idx.insert(p, entry)) return rc;
    Class->Record_Number = rec.Record_Number;
    return TULVA_OK;
}

long DBInsertClass(CLASS *Class) {
    return unit::run(unit::Kind::Write, [&] { return insertClass(Class); });
}

static long selectClassName(CLASS *Class) {
    if (!Class) return TULVA_INVALID_PARAMETER;
    if (ULONG rc = store::requireData()) return rc;
    // The key is the name alone, bytes after it zero, as every lookup leaves it.
    const std::size_t len = keyName(*Class).size();
    std::memset(Class->Name + len, 0, sizeof Class->Name - len);
    const std::string_view name = keyName(*Class);
    bool there = false;
    if (ULONG rc = tables::present(kIndex, there)) return rc;
    if (!there) return TULVA_NO_ROW;
    ClassIndex idx;
    if (ULONG rc = idx.open(kIndex)) return rc;
    ULONG p = firstOf(idx, name);
    if (p >= idx.n()) return TULVA_NO_ROW;
    const CLASSNAME_IDX e = idx.at(p);
    if (!holds(e, name)) return TULVA_NO_ROW;
    CLASS rec{};
    if (ULONG rc = store::readRecord(e.ulAccts, rec)) return rc;
    *Class = rec;
    return TULVA_OK;
}

long DBSelectClassName(CLASS *Class) {
    return unit::run(unit::Kind::Read, [&] { return selectClassName(Class); });
}

long tulva_list_classes(CLASS *pClasses, ULONG ulMax, ULONG *pulCount) {
    return tables::listInto(pClasses, ulMax, pulCount, [](std::vector<CLASS> &rows) -> ULONG {
        bool there = false;
        if (ULONG rc = tables::present(kIndex, there)) return rc;
        if (!there) return plat::kNoError;
        ClassIndex idx;
        if (ULONG rc = idx.open(kIndex)) return rc;
        std::vector<ULONG> positions;
        for (const CLASSNAME_IDX &e : idx.loadAll()) positions.push_back(e.ulAccts);
        if (const unit::Unit *u = unit::active(); u && u->failure) return u->failure;
        return tables::readAll(positions, rows);
    });
}

}  // extern "C"
