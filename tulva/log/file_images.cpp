// File images and the book's own names (file_images.h).
#include "file_images.h"

#include "book_layout.h"
#include "filenames.h"

namespace tulva::img {

std::string keyOf(std::string_view name) { return layout::fileKey(name); }

// The files a unit changes, and so a journal may name: every file of the
// book's table but the journal itself, the change counter and the log.
bool bookFileName(std::string_view name) {
    const layout::FileId f = layout::fileOf(name);
    if (f >= layout::kFileCount) return false;
    const layout::Kind k = layout::kFiles[f].kind;
    return k != layout::Kind::Journal && k != layout::Kind::ChangeCounter && k != layout::Kind::Log;
}

ULONG restore(std::span<const FileImage> images, bool durable) {
    bool entriesChanged = false;
    for (const FileImage &f : images) {
        bool exists = false;
        if (ULONG rc = plat::probe(f.path, exists)) return rc;
        if (!f.existed) {
            if (exists) {
                if (ULONG rc = plat::remove(f.path)) return rc;
                entriesChanged = true;
            }
            continue;
        }
        plat::File file;
        if (ULONG rc = plat::open(f.path, plat::OpenMode::OpenOrCreate, file)) return rc;
        entriesChanged = entriesChanged || !exists;
        for (const Range &r : f.ranges) {
            if (r.bytes.empty()) continue;
            if (ULONG rc = plat::writeAt(file, r.pos, r.bytes.data(), static_cast<ULONG>(r.bytes.size()))) return rc;
        }
        ULONG end = 0;
        if (ULONG rc = plat::seek(file, 0, plat::Origin::End, &end)) return rc;
        if (end != f.size) {
            if (ULONG rc = plat::setSize(file, f.size)) return rc;
        }
        if (durable) {
            if (ULONG rc = plat::sync(file)) return rc;
        }
    }
    if (durable && entriesChanged) {
        if (ULONG rc = plat::syncDir(plat::directoryOf(fname::kJournal))) return rc;
    }
    return plat::kNoError;
}

}  // namespace tulva::img
