// A copy of the connected book in a directory of its own: every file of
// the book that exists, byte for byte, with its permission bits. It runs as
// a reading unit: under the book's shared lock, which every changing call
// holds exclusively, and after a journal a dead process left behind has
// been rolled back; so the copy is the book as the last call that changed
// it stored it. The copy reads the files as committed, the write-ahead
// log's frames included, so inside a group it is the book without the
// group's changes.
#include <algorithm>
#include <string>
#include <vector>

#include "balances.h"
#include "book_layout.h"
#include "filenames.h"
#include "platform.h"
#include "store.h"
#include "unit.h"
#include "write_point.h"

namespace tulva {
namespace {

constexpr ULONG kPiece = 1u << 20;  // copied at a time

// Copies the book's file `name` (open through the write point as `from`,
// so that what the log holds of it is copied too) into `dir` under its
// name as spelled on disk, with its permission bits; a file that only the
// log holds yet gets the name and the mode the library makes files with.
ULONG copyFile(plat::File &from, const char *name, const std::string &dir, std::vector<unsigned char> &buf) {
    unsigned mode = 0600;
    std::string spelled(layout::leafOf(name));
    if (ULONG rc = plat::modeOf(name, mode, spelled); rc && rc != plat::kFileNotFound) return rc;
    bool exists = false;
    ULONG len = 0;
    if (ULONG rc = wp::committedSize(from, exists, len)) return rc;
    if (!exists) return plat::kNoError;  // made in the group, not stored yet
    std::string to = dir + "/" + spelled;
    plat::File out;
    if (ULONG rc = plat::open(to, plat::OpenMode::ReplaceOrCreate, out)) return rc;
    for (ULONG at = 0; at < len;) {
        ULONG n = std::min(kPiece, len - at);
        buf.resize(n);
        if (ULONG rc = wp::readCommitted(from, at, buf.data(), n)) return rc;
        if (ULONG rc = plat::writeAt(out, at, buf.data(), n)) return rc;
        at += n;
    }
    if (ULONG rc = plat::sync(out)) return rc;
    if (ULONG rc = plat::close(out)) return rc;
    return plat::setMode(to, mode);
}

ULONG backUp(const std::string &target) {
    if (ULONG rc = store::requireData()) return rc;
    // The lock, and the rollback of a journal left behind, come first.
    unit::Unit *u = unit::active();
    if (!u) return plat::kGeneralFailure;
    if (ULONG rc = unit::ensureStarted(*u)) return rc;
    unsigned bookMode = 0;
    std::string bookDir;
    if (ULONG rc = plat::modeOf(fname::kDataDir, bookMode, bookDir)) return rc;
    if (ULONG rc = plat::createPrivateDir(target)) return rc;
    std::string dir = target + "/" + bookDir;
    if (ULONG rc = plat::createPrivateDir(dir)) return rc;

    std::vector<unsigned char> buf;
    if (ULONG rc = copyFile(store::dataFile(), fname::kDataFile, dir, buf)) return rc;
    for (const layout::BookFile &f : layout::kSideFiles) {
        plat::File file;
        if (ULONG rc = wp::openCommitted(f.name, file)) return rc;  // one the book has not made is skipped below
        if (ULONG rr = copyFile(file, f.name, dir, buf)) return rr;
    }
    if (ULONG rc = plat::setMode(dir, bookMode)) return rc;
    if (ULONG rc = plat::syncDir(dir)) return rc;
    return plat::syncDir(target);
}

}  // namespace
}  // namespace tulva

using namespace tulva;

extern "C" {

long tulva_backup(const char *pszTargetDir) {
    if (!pszTargetDir || !*pszTargetDir) return TULVA_INVALID_PARAMETER;
    return guarded([&] {
        std::string target(pszTargetDir);
        while (target.size() > 1 && target.back() == '/') target.pop_back();
        return unit::run(unit::Kind::Read, [&]() -> long {
            if (ULONG rc = tx::settleBalances()) return static_cast<long>(rc);
            return static_cast<long>(backUp(target));
        });
    });
}

}  // extern "C"
