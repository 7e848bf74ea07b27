// What the budget, memorized and class tables share: lookups that never
// make a missing file, the category lookup by number the budgets need,
// and the copy of a list into the caller's buffer.
#pragma once

#include <cstring>
#include <vector>

#include "filenames.h"
#include "platform.h"
#include "sorted_index.h"
#include "store.h"
#include "tulva.h"
#include "unit.h"
#include "write_point.h"

namespace tulva::tables {

// Whether a file of the book exists: a table's files come with its first
// record, and a lookup on a book without them makes none.
[[nodiscard]] inline ULONG present(const char *path, bool &there) {
    plat::File file;
    ULONG rc = wp::open(path, plat::OpenMode::OpenOnly, file);
    there = rc == plat::kNoError;
    if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return plat::kNoError;
    return rc;
}

// The position of the category numbered `number`, through the
// parent-and-name index (a scan, as the category lookups by number do).
[[nodiscard]] inline ULONG categoryAt(ULONG number, bool &found, ULONG &pos) {
    found = false;
    bool there = false;
    if (ULONG rc = present(fname::kCategoryParentNameIndex, there)) return rc;
    if (!there || number == 0) return plat::kNoError;
    sidx::Entries<CATPNAME_IDX> idx;
    if (ULONG rc = idx.open(fname::kCategoryParentNameIndex)) return rc;
    for (const CATPNAME_IDX &e : idx.loadAll())
        if (e.ulRecNum == number) {
            found = true;
            pos = e.ulAccts;
            return plat::kNoError;
        }
    return plat::kNoError;
}

// Reads the records at `positions` in order; the first failed read's code.
template <class R>
[[nodiscard]] ULONG readAll(const std::vector<ULONG> &positions, std::vector<R> &out) {
    ULONG failure = plat::kNoError;
    out.reserve(out.size() + positions.size());
    store::visitRecords<R>(positions, [&](std::size_t, R &rec, ULONG rc) {
        if (rc != plat::kNoError && failure == plat::kNoError) failure = rc;
        out.push_back(rec);
    });
    return failure;
}

// Runs `collect` as a read and copies what it found into the caller's
// buffer: nothing is written unless the call succeeds; the count is the
// whole list's.
template <class R, class Collect>
long listInto(R *out, ULONG max, ULONG *count, Collect &&collect) {
    if (!count || (max > 0 && !out)) return TULVA_INVALID_PARAMETER;
    std::vector<R> rows;
    long rc = unit::run(unit::Kind::Read, [&] {
        if (ULONG r = store::requireData()) return static_cast<long>(r);
        return static_cast<long>(collect(rows));
    });
    if (rc != TULVA_OK) return rc;
    for (std::size_t i = 0; i < max && i < rows.size(); ++i) out[i] = rows[i];
    *count = static_cast<ULONG>(rows.size());
    return rows.empty() ? TULVA_NO_ROW : TULVA_OK;
}

}  // namespace tulva::tables
