// The write point: changes kept with the unit of work, reads that see them.
#include "write_point.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "book_layout.h"
#include "coding.h"
#include "data_pages.h"
#include "overlay.h"
#include "filenames.h"
#include "group_spill.h"
#include "index_cache.h"
#include "unit.h"

namespace tulva::wp {
namespace {

using layout::fileKey;
using layout::isKeyOf;

// The unit this thread runs, with its lock taken; null outside a unit (and
// in one that touches no file). `rc` is the failure that ended it, if any.
unit::Unit *current(ULONG &rc) {
    rc = plat::kNoError;
    unit::Unit *u = unit::active();
    if (!u || u->kind == unit::Kind::Memory) return nullptr;
    rc = unit::ensureStarted(*u);
    return u;
}

// The data file's pages are kept between calls (data_pages.h).
bool isDataFile(const unit::UnitFile *e) { return e && e->key == fname::kDataFileKey; }

void learnSize(unit::UnitFile &e, ULONG size);

// Reads bytes as the disk holds them: the data file through its pages, a
// small side file from the bytes its kept handle knows (read whole the
// first time), anything else from the file. As plat::readAt.
ULONG rawRead(unit::UnitFile *e, plat::File &file, ULONG pos, void *buf, ULONG len, ULONG *got) {
    if (isDataFile(e)) return pages::read(pages::ofDataFile(), file, pos, buf, len, got);
    cache::Handle *h = e && e->diskExists ? e->kept : nullptr;
    if (!h) return plat::readAt(file, pos, buf, len, got);
    if (h->sizeKnown && h->size > cache::kSmallFile) return pages::read(h->pages, file, pos, buf, len, got);
    if (!h->contentKnown) {
        ULONG size = 0;
        if (ULONG rc = plat::seek(file, 0, plat::Origin::End, &size)) return rc;
        learnSize(*e, size);
        if (size > cache::kSmallFile) return pages::read(h->pages, file, pos, buf, len, got);
        std::vector<unsigned char> bytes(size);
        ULONG read = 0;
        if (ULONG rc = plat::readAt(file, 0, bytes.data(), size, &read)) return rc;
        bytes.resize(read);
        h->content = std::move(bytes);
        h->contentKnown = true;
    }
    const ULONG have = static_cast<ULONG>(h->content.size());
    const ULONG n = pos < have ? std::min(len, have - pos) : 0;
    if (n) std::memcpy(buf, h->content.data() + pos, n);
    if (got) {
        *got = n;
        return plat::kNoError;
    }
    return n == len ? plat::kNoError : plat::kReadFault;
}

// Reads bytes as committed: through the write-ahead log's view when it
// says something of the file, else as the disk holds them.
ULONG diskRead(unit::UnitFile *e, plat::File &file, ULONG pos, void *buf, ULONG len, ULONG *got) {
    if (!e || !e->committed) return rawRead(e, file, pos, buf, len, got);
    return wal::read(*e->committed, pos, buf, len, got, [&](ULONG at, void *out, ULONG n, ULONG *read) {
        return e->file.backed() ? rawRead(e, e->file, at, out, n, read) : (*read = 0, plat::kNoError);
    });
}

unit::UnitFile *fileOf(unit::Unit &u, const plat::File &file) {
    if (file.slot < 0 || static_cast<std::size_t>(file.slot) >= u.files.size()) return nullptr;
    return &u.files[static_cast<std::size_t>(file.slot)];
}

// The file's size on disk, learnt once per unit.
void learnSize(unit::UnitFile &e, ULONG size) {
    if (!e.committed) {
        e.diskSize = size;
        e.sizeKnown = true;
    }
    if (e.kept) {
        e.kept->sizeKnown = true;
        e.kept->size = size;
    }
    if (isDataFile(&e)) pages::knowEnd(pages::ofDataFile(), size);
}

ULONG knowSize(unit::UnitFile &e) {
    if (e.sizeKnown) return plat::kNoError;
    if (e.kept && e.kept->sizeKnown && e.diskExists) {
        e.diskSize = e.kept->size;
        e.sizeKnown = true;
        return plat::kNoError;
    }
    ULONG end = 0;
    if (e.diskExists) {
        if (ULONG rc = plat::seek(e.file, 0, plat::Origin::End, &end)) return unit::fail(rc);
    }
    e.diskSize = end;
    e.sizeKnown = true;
    return plat::kNoError;
}

// From here on the entry answers reads itself.
ULONG entryOpsToBytes(unit::UnitFile &e);

ULONG overlay(unit::UnitFile &e) {
    if (e.entryOps) return entryOpsToBytes(e);
    if (e.overlaid) return plat::kNoError;
    if (ULONG rc = knowSize(e)) return rc;
    e.overlaid = true;
    e.exists = e.diskExists;
    e.size = e.diskSize;
    e.floor = e.diskSize;
    return plat::kNoError;
}

// A change may be made: the unit changes files and the book can be changed.
ULONG mayChange(unit::Unit &u) {
    if (u.failure) return u.failure;
    if (unit::readOnly()) return unit::fail(plat::kAccessDenied);
    if (u.kind != unit::Kind::Write) return unit::fail(TULVA_MISUSE);
    return plat::kNoError;
}

// The cache hears of every change of an index's file (it drops the slot
// when the change was not made through it); whether the file is an
// index's is settled once per unit.
void changedBehindSlot(unit::UnitFile &e) {
    if (e.indexFile < 0) {
        const layout::FileId f = layout::fileOf(e.key);
        e.indexFile = f < layout::kFileCount && layout::kFiles[f].kind == layout::Kind::Index ? 1 : 0;
    }
    if (e.indexFile) cache::changed(e.key);
}

// Drops every byte from `size` on.
void cut(unit::UnitFile &e, ULONG size) {
    (void)unit::cutSpilled(e, size);  // a failure fails the unit
    ext::cut(e.extents, size);
    e.floor = std::min(e.floor, size);
    e.size = size;
}

// The file exists from now on in this unit, empty (a creating or
// truncating open).
ULONG makeEmpty(unit::Unit &u, unit::UnitFile &e) {
    if (ULONG rc = mayChange(u)) return rc;
    if (ULONG rc = overlay(e)) return rc;
    e.changed = true;
    changedBehindSlot(e);
    e.exists = true;
    cut(e, 0);
    return plat::kNoError;
}

// Puts new bytes over [pos, pos+len), merging with the extents they touch.
void put(unit::UnitFile &e, ULONG pos, const unsigned char *data, ULONG len) {
    ext::Buffers buffers;
    buffers.fresh = unit::spareBuffer;
    buffers.room = e.runBytes && e.runAt == pos ? e.runBytes : 0;
    ext::put(e.extents, pos, data, len, buffers);
}

// The unit's entry for `path`, found again or made by looking at the disk.
ULONG enter(unit::Unit &u, std::string_view path, plat::OpenMode mode, int &slot, bool &createdNow) {
    createdNow = false;
    // The same name asked for again, mostly from the same address.
    auto &hint = u.found[(reinterpret_cast<std::uintptr_t>(path.data()) >> 3) % u.found.size()];
    if (hint.name == path.data() && static_cast<std::size_t>(hint.slot) < u.files.size() &&
        std::string_view(u.files[static_cast<std::size_t>(hint.slot)].path) == path) {
        slot = hint.slot;
        return plat::kNoError;
    }
    auto remember = [&](int found) {
        hint.name = path.data();
        hint.slot = found;
    };
    // The names come from one header, so most are asked for as first spelt.
    for (std::size_t i = 0; i < u.files.size(); ++i)
        if (std::string_view(u.files[i].path) == path) {
            slot = static_cast<int>(i);
            remember(slot);
            return plat::kNoError;
        }
    for (std::size_t i = 0; i < u.files.size(); ++i)
        if (isKeyOf(u.files[i].key, path)) {
            slot = static_cast<int>(i);
            return plat::kNoError;
        }
    std::string key = fileKey(path);
    unit::UnitFile e;
    e.path = std::string(path);
    e.key = std::move(key);
    const bool changing = u.kind == unit::Kind::Write && !unit::readOnly();
    const wal::FileChanges *view = wal::changesOf(unit::bookAccess().log, e.key);
    const bool creating = !changing && mode == plat::OpenMode::OpenOrCreate && unit::readsCreate() &&
                          !(view && view->exists);
    // A handle an earlier unit kept, while nothing else changed the book.
    if (cache::Handle *kept = cache::handleFor(e.key)) {
        if (!kept->missing) {
            e.file = kept->file.view();
            e.diskExists = true;
            e.kept = kept;
            if (kept->sizeKnown) {
                e.sizeKnown = true;
                e.diskSize = kept->size;
            }
            seeCommitted(e);
            u.files.push_back(std::move(e));
            slot = static_cast<int>(u.files.size() - 1);
            return plat::kNoError;
        }
        if (!creating) {
            e.missingCode = kept->missingCode;
            seeCommitted(e);
            u.files.push_back(std::move(e));
            slot = static_cast<int>(u.files.size() - 1);
            return plat::kNoError;
        }
    }
    // A handle to keep is opened for writing too, when the book allows it,
    // so that it serves a later changing unit.
    const bool keep = cache::keepsHandles();
    auto access = changing || (keep && !unit::readOnly()) ? plat::Access::ReadWrite : plat::Access::ReadOnly;
    auto openIt = [&] {
        ULONG rc = 0;
        if (creating) {
            // A reading call creates a missing side file empty, as it always
            // has: an empty side file reads as a missing one does.
            bool existed = false;
            rc = plat::open(path, mode, e.file, &existed, access);
            createdNow = rc == 0 && !existed;
        } else {
            rc = plat::open(path, plat::OpenMode::OpenOnly, e.file, nullptr, access);
        }
        return rc;
    };
    ULONG rc = openIt();
    bool keepThis = keep;
    if (rc == plat::kAccessDenied && !changing && access == plat::Access::ReadWrite) {
        // A side file this process may only read: read it, keep nothing.
        access = plat::Access::ReadOnly;
        keepThis = false;
        rc = openIt();
    }
    if (rc == 0) {
        e.diskExists = true;
        if (createdNow) {
            e.sizeKnown = true;
            e.diskSize = 0;
        }
        if (keepThis) {
            e.file = cache::keepHandle(e.key, std::move(e.file)).view();
            e.kept = cache::handleFor(e.key);
            if (createdNow) {
                e.kept->sizeKnown = true;
                e.kept->size = 0;
                e.kept->contentKnown = true;
            }
        }
    } else if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) {
        e.missingCode = rc;
        if (keepThis) cache::keepMissing(e.key, rc);
    } else {
        return unit::fail(rc);
    }
    seeCommitted(e);
    u.files.push_back(std::move(e));
    slot = static_cast<int>(u.files.size() - 1);
    return plat::kNoError;
}

// What an open hands out for the unit's file in `slot`: a view of its
// descriptor, or, while it is not on disk, of an unbacked handle.
void handOut(unit::UnitFile &e, std::string_view path, int slot, plat::File &file) {
    if (e.file.backed()) {
        file = e.file.view();
    } else {
        if (!e.unbacked.isOpen()) e.unbacked = plat::File::unbacked(path);
        file = e.unbacked.view();
    }
    file.slot = slot;
}

// The entry changes of an index, which the unit kept as such, turned into
// bytes over the file as committed, for a look at or change of its bytes.
ULONG entryOpsToBytes(unit::UnitFile &e) {
    if (!e.entryOps) return plat::kNoError;
    e.entryOps = false;  // the reads below see the file as committed
    if (ULONG rc = knowSize(e)) return rc;
    std::vector<unsigned char> bytes(e.diskExists ? e.diskSize : 0);
    ULONG got = 0;
    if (!bytes.empty()) {
        if (ULONG rc = diskRead(&e, e.file, 0, bytes.data(), static_cast<ULONG>(bytes.size()), &got))
            return unit::fail(rc);
    }
    bytes.resize(got);
    const std::size_t es = layout::kFiles[layout::fileOf(e.key)].entrySize;
    for (std::size_t at = 0; at + 5 <= e.ops.size();) {
        const unsigned char op = e.ops[at];
        const ULONG place = coding::get32(e.ops.data() + at + 1);
        at += 5;
        const std::size_t n = bytes.size() / es;
        bytes.resize(n * es);  // a damaged tail goes
        const std::size_t p = std::min<std::size_t>(place, n);
        if (op == 1) {
            bytes.insert(bytes.begin() + static_cast<long>(p * es), e.ops.begin() + static_cast<long>(at),
                         e.ops.begin() + static_cast<long>(at + es));
            at += es;
        } else if (p < n) {
            bytes.erase(bytes.begin() + static_cast<long>(p * es), bytes.begin() + static_cast<long>((p + 1) * es));
        }
    }
    e.ops.clear();
    e.opCount = 0;
    e.overlaid = true;
    e.exists = true;
    e.floor = 0;
    e.size = static_cast<ULONG>(bytes.size());
    e.extents.clear();
    if (!bytes.empty()) e.extents.emplace(0, std::move(bytes));
    return plat::kNoError;
}

// Records an entry put in (with its bytes) or taken out at `place`.
bool entryChange(plat::File &file, unsigned char op, ULONG place, const void *entry, ULONG size, ULONG &rc) {
    rc = plat::kNoError;
    ULONG startCode = 0;
    unit::Unit *u = current(startCode);
    if (!u) return false;
    if ((rc = mayChange(*u))) return true;
    unit::UnitFile *e = fileOf(*u, file);
    if (!e || e->overlaid) return false;  // its bytes are changed already: bytes go on
    const layout::FileId f = layout::fileOf(e->key);
    if (f >= layout::kFileCount || layout::kFiles[f].kind != layout::Kind::Index ||
        layout::kFiles[f].entrySize != size || !e->diskExists)
        return false;
    e->ops.push_back(op);
    coding::append32(e->ops, place);
    if (entry) {
        const auto *b = static_cast<const unsigned char *>(entry);
        e->ops.insert(e->ops.end(), b, b + size);
    }
    ++e->opCount;
    e->entryOps = true;
    e->changed = true;
    changedBehindSlot(*e);
    return true;
}

}  // namespace

void seeCommitted(unit::UnitFile &e) {
    wal::FileChanges *c = wal::changesOf(unit::bookAccess().log, e.key);
    e.committed = c;
    if (!c) return;
    e.diskExists = c->exists;
    e.sizeKnown = true;
    e.diskSize = c->exists ? c->size : 0;
    if (!c->exists) e.missingCode = plat::kFileNotFound;
}

bool putEntry(plat::File &file, ULONG place, const void *entry, ULONG size, ULONG &rc) {
    return entryChange(file, 1, place, entry, size, rc);
}

bool takeEntry(plat::File &file, ULONG place, ULONG size, ULONG &rc) {
    return entryChange(file, 2, place, nullptr, size, rc);
}

ULONG open(std::string_view path, plat::OpenMode mode, plat::File &file, bool *existed) {
    ULONG startCode = 0;
    unit::Unit *u = current(startCode);
    if (!u) return plat::open(path, mode, file, existed);
    if (file.isOpen()) (void)plat::close(file);  // a view or a handle of this unit's
    if (startCode) return startCode;
    int slot = -1;
    bool createdNow = false;
    if (ULONG rc = enter(*u, path, mode, slot, createdNow)) return rc;
    unit::UnitFile &e = u->files[static_cast<std::size_t>(slot)];
    const bool present = e.overlaid ? e.exists : e.diskExists;
    if (existed) *existed = present && !createdNow;
    switch (mode) {
    case plat::OpenMode::OpenOnly:
        if (!present) return e.missingCode;
        break;
    case plat::OpenMode::OpenOrCreate:
        if (present) break;
        // A file in a directory that is not there cannot be made either.
        if (e.missingCode == plat::kPathNotFound) return unit::fail(plat::kPathNotFound);
        if (u->kind != unit::Kind::Write) {
            if (!unit::readsCreate()) break;  // read as empty
            bool was = false;
            if (ULONG rc = plat::open(path, mode, e.file, &was, plat::Access::ReadOnly)) return rc;
            e.diskExists = true;
            e.sizeKnown = true;
            e.diskSize = 0;
            break;
        }
        if (ULONG rc = makeEmpty(*u, e)) return rc;
        break;
    case plat::OpenMode::ReplaceOrCreate:
        if (!present && e.missingCode == plat::kPathNotFound) return unit::fail(plat::kPathNotFound);
        if (ULONG rc = makeEmpty(*u, e)) return rc;
        break;
    }
    handOut(e, path, slot, file);
    return plat::kNoError;
}

ULONG writeAt(plat::File &file, ULONG pos, const void *buf, ULONG len) {
    ULONG startCode = 0;
    unit::Unit *u = current(startCode);
    if (!u) {
        cache::forget();  // a change no unit announces
        return plat::writeAt(file, pos, buf, len);
    }
    if (ULONG rc = mayChange(*u)) return rc;
    unit::UnitFile *e = fileOf(*u, file);
    if (!e) return unit::fail(plat::kInvalidHandle);
    if (ULONG rc = overlay(*e)) return rc;
    if (!e->exists) return unit::fail(TULVA_REMOVED_FILE);  // a handle of a removed file
    if (len == 0) return plat::kNoError;
    put(*e, pos, static_cast<const unsigned char *>(buf), len);
    e->size = std::max(e->size, pos + len);
    e->changed = true;
    changedBehindSlot(*e);
    if (u->group && pos + len > (e->spilled ? e->spillFrom : e->diskSize) && isDataFile(e)) {
        e->heldPastEnd += len;
        return unit::spillIfLarge(*e);
    }
    return plat::kNoError;
}

void expectRun(plat::File &file, ULONG pos, ULONG len) {
    unit::Unit *u = unit::active();
    if (!u || u->kind != unit::Kind::Write) return;
    if (unit::UnitFile *e = fileOf(*u, file)) {
        e->runAt = pos;
        e->runBytes = len;
    }
}

ULONG setSize(plat::File &file, ULONG size) {
    ULONG startCode = 0;
    unit::Unit *u = current(startCode);
    if (!u) {
        cache::forget();
        return plat::setSize(file, size);
    }
    if (ULONG rc = mayChange(*u)) return rc;
    unit::UnitFile *e = fileOf(*u, file);
    if (!e) return unit::fail(plat::kInvalidHandle);
    if (ULONG rc = overlay(*e)) return rc;
    if (!e->exists) return unit::fail(TULVA_REMOVED_FILE);
    if (size < e->size) cut(*e, size);
    e->size = size;
    e->changed = true;
    changedBehindSlot(*e);
    return plat::kNoError;
}

ULONG remove(std::string_view path) {
    ULONG startCode = 0;
    unit::Unit *u = current(startCode);
    if (!u) {
        cache::forget();
        return plat::remove(path);
    }
    if (startCode) return startCode;
    int slot = -1;
    bool createdNow = false;
    if (ULONG rc = enter(*u, path, plat::OpenMode::OpenOnly, slot, createdNow)) return rc;
    unit::UnitFile &e = u->files[static_cast<std::size_t>(slot)];
    const bool present = e.overlaid ? e.exists : e.diskExists;
    if (!present) return e.missingCode;  // as the platform reports it
    if (ULONG rc = mayChange(*u)) return rc;
    if (ULONG rc = overlay(e)) return rc;
    cut(e, 0);
    e.exists = false;
    e.changed = true;
    changedBehindSlot(e);
    return plat::kNoError;
}

ULONG createDir(std::string_view dir) {
    if (unit::active() && unit::readOnly()) return unit::fail(plat::kAccessDenied);
    return plat::createDir(dir);
}

ULONG openCommitted(std::string_view path, plat::File &file) {
    ULONG startCode = 0;
    unit::Unit *u = current(startCode);
    if (!u) return plat::kInvalidHandle;
    if (startCode) return startCode;
    int slot = -1;
    bool createdNow = false;
    if (ULONG rc = enter(*u, path, plat::OpenMode::OpenOnly, slot, createdNow)) return rc;
    unit::UnitFile &e = u->files[static_cast<std::size_t>(slot)];
    handOut(e, path, slot, file);
    return plat::kNoError;
}

ULONG committedSize(plat::File &file, bool &exists, ULONG &size) {
    ULONG startCode = 0;
    unit::Unit *u = current(startCode);
    if (startCode) return startCode;
    unit::UnitFile *e = u ? fileOf(*u, file) : nullptr;
    if (!e) return plat::kInvalidHandle;
    if (ULONG rc = knowSize(*e)) return rc;
    exists = e->diskExists;
    size = e->diskExists ? e->diskSize : 0;
    return plat::kNoError;
}

ULONG readCommitted(plat::File &file, ULONG pos, void *buf, ULONG len) {
    ULONG startCode = 0;
    unit::Unit *u = current(startCode);
    if (startCode) return startCode;
    unit::UnitFile *e = u ? fileOf(*u, file) : nullptr;
    if (!e) return plat::kInvalidHandle;
    ULONG rc = diskRead(e, e->file, pos, buf, len, nullptr);
    return rc ? unit::fail(rc) : rc;
}

ULONG writeOutsideUnits(std::string_view path, plat::File &file, ULONG pos, const void *buf, ULONG len) {
    if (unit::readOnly()) return plat::kAccessDenied;
    if (!file.isOpen()) {
        if (ULONG rc = plat::open(path, plat::OpenMode::OpenOrCreate, file)) return rc;
    }
    return plat::writeAt(file, pos, buf, len);
}

ULONG readAt(plat::File &file, ULONG pos, void *buf, ULONG len, ULONG *got) {
    ULONG startCode = 0;
    unit::Unit *u = current(startCode);
    unit::UnitFile *e = u ? fileOf(*u, file) : nullptr;
    if (e && e->entryOps) {
        if (ULONG rc = entryOpsToBytes(*e)) return rc;
    }
    if (!e || !e->overlaid) {
        if (u && u->failure) {
            if (got) *got = 0;
            return u->failure;
        }
        ULONG rc = diskRead(e, file, pos, buf, len, got);
        return rc ? unit::fail(rc) : rc;
    }
    if (got) *got = 0;
    if (u->failure) return u->failure;
    const ULONG rc = e->read(pos, buf, len, got, [&](ULONG at, void *out, ULONG n, ULONG *read) {
        return unit::readBelow(
            *e, at, out, n, read,
            [&](ULONG p, void *o, ULONG k, ULONG *r) { return diskRead(e, e->file, p, o, k, r); },
            [&](ULONG p, void *o, ULONG k, ULONG *r) { return rawRead(e, e->file, p, o, k, r); });
    });
    return rc ? unit::fail(rc) : rc;
}

ULONG length(plat::File &file) {
    ULONG startCode = 0;
    unit::Unit *u = current(startCode);
    unit::UnitFile *e = u ? fileOf(*u, file) : nullptr;
    if (e && e->entryOps && entryOpsToBytes(*e)) return 0;
    if (e && e->overlaid) return e->exists ? e->size : 0;
    if (u && u->failure) return 0;
    // Nothing changes a file on disk while the unit holds the lock, so its
    // length is learnt once.
    if (e && e->sizeKnown) return e->diskExists ? e->diskSize : 0;
    ULONG end = 0;
    if (ULONG rc = plat::seek(file, 0, plat::Origin::End, &end)) {
        (void)unit::fail(rc);
        return 0;
    }
    if (e && e->diskExists && file.backed()) learnSize(*e, end);
    return end;
}

ULONG readWholeFile(plat::File &file, std::vector<unsigned char> &bytes) {
    const ULONG len = wp::length(file);
    bytes.assign(len, 0);
    if (len == 0) return plat::kNoError;
    ULONG got = 0;
    if (ULONG rc = wp::readAt(file, 0, bytes.data(), len, &got)) return rc;
    bytes.resize(got);
    return plat::kNoError;
}

}  // namespace tulva::wp
