// The book's change counter as callers see it: the cache's counter file
// (index_cache.h), which every unit that changes the book moves before its
// changes reach the files, in the log's mode and in write-through alike.
// Read under the book's shared lock, so that no change is half-way while
// it is read; the file alone is read, never an index or a record.
#include <cstdint>

#include "book_layout.h"
#include "coding.h"
#include "platform.h"
#include "store.h"
#include "tulva.h"
#include "unit.h"

using namespace tulva;

namespace {

constexpr const char *kCounterFile = layout::kFiles[layout::kChangeCounter].name;
constexpr ULONG kCounterBytes = layout::kFiles[layout::kChangeCounter].entrySize;
static_assert(kCounterBytes == 8, "the counter is eight bytes, little-endian");

ULONG readChangeCount(uint64_t &value) {
    if (ULONG rc = store::requireData()) return rc;
    // The lock and recovery first: a counter read outside them could pass
    // a change that is on its way.
    if (ULONG rc = unit::ensureStarted(*unit::active())) return rc;
    value = 0;
    plat::File file;
    // A book without the file is one no change has counted yet.
    ULONG rc = plat::open(kCounterFile, plat::OpenMode::OpenOnly, file, nullptr, plat::Access::ReadOnly);
    if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return plat::kNoError;
    if (rc) return rc;
    unsigned char bytes[kCounterBytes] = {};
    ULONG got = 0;
    rc = plat::readAt(file, 0, bytes, sizeof bytes, &got);
    (void)plat::close(file);
    if (rc) return rc;
    // A short read leaves the rest zeros, as the cache reads it.
    value = coding::get64(bytes);
    return plat::kNoError;
}

}  // namespace

extern "C" {

long tulva_change_count(unsigned long long *pullCount) {
    if (!pullCount) return TULVA_INVALID_PARAMETER;
    uint64_t value = 0;
    long rc = unit::run(unit::Kind::Read, [&] { return readChangeCount(value); });
    if (rc == TULVA_OK) *pullCount = value;
    return rc;
}

}  // extern "C"
