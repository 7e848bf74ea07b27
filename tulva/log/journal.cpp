// The rollback journal of earlier builds. Units of work now store their
// changes in the write-ahead log (wal.cpp); a journal that an earlier
// build left behind is still rolled back at the connect (or read through,
// for a book that cannot be changed), as it always was. What follows is
// how those builds wrote it.
//
// Invariants
// - A unit of work (one public call, or a group) changes no byte, size or
//   existence of a book's file before the journal that covers the change is
//   complete in "KORVEL\ZemDB.jnl", and, when syncing is on, on the disk
//   together with its directory entry.
// - The journal holds, for every file the unit changes: whether it existed,
//   its size, and the original bytes of every stretch the unit overwrites or
//   cuts away (a whole file that the unit removes). Appended bytes need no
//   copy: cutting the file back to its size removes them.
// - Putting the images back is idempotent, so a recovery that is itself
//   interrupted is simply run again.
// - Clearing the journal's header (sealing it) is the unit's commit point.
//   Before it, every changed file is synced (when syncing is on), and so is
//   the directory when files were created or removed; the clearing itself
//   is synced too. A sealed, empty or missing journal covers nothing. The
//   sealed file stays for the next unit to write over (making and removing
//   a file per call costs more than the rest of a small call); the
//   disconnect removes it, so that a book at rest has no journal.
// - A journal is only ever present while its unit holds the book's
//   exclusive lock, or after the process that held it died. Whoever next
//   holds the exclusive lock rolls it back before reading anything else.
// - A journal that is torn (short, bad checksum) or foreign (another magic
//   or version) is not used: it is removed and the book left as it is.
//   Such a journal never covered a change, since no change is made before
//   the journal is whole.
// - A whole journal names only the book's own files, each once: the data
//   file, counters, free lists and indexes, by the names of the book's
//   table of files, without regard to case. One that names anything else
//   (a file beside the book, a path through another directory, the
//   journal, the change counter, the directory itself) did not come from a
//   unit of this book: it is refused, neither applied nor removed, and
//   every connect or call that finds it reports so, until a person looks. A new journal is written
//   over the sealed one; bytes past its body are left over from earlier
//   ones and mean nothing.
// - A unit that syncs writes the journal in one write and syncs it; its
//   body's checksum tells a journal torn by a power cut. A unit that does
//   not sync promises wholeness only when its process dies, and writes the
//   body first and the header after: the pages of one process's writes
//   reach the files in their order, so a header that is there has its body
//   whole behind it, and reading the body through once more for a checksum
//   (the cost of a large change) is spared.
// - Whoever removes the journal moves the book's change counter first, so a
//   process whose counter has not moved may write through the handle it
//   kept on the journal without looking whether the file still has its name.
//
// Format (little-endian)
//   0   8  magic "TULVAJNL"; a sealed journal has 28 zero bytes here
//   8   4  format version: 1, the body checksummed; 2, the body not
//          checksummed (0 here), for a unit that does not sync
//  12   4  number of file images
//  16   4  length of the body in bytes
//  20   4  checksum of the body (version 1), else 0
//  24   4  checksum of bytes 0 to 23
//          (see checksum() below: 64-bit multiply-rotate rounds, folded to 32 bits)
//  28      body: the file images, one after the other:
//            2  length of the name, then the name (the library's name,
//               relative, with backslashes)
//            1  1 when the file existed, else 0
//            1  0
//            4  size of the file
//            4  number of ranges, then per range:
//                 4 position, 4 length, and the original bytes
//          ranges lie within the size and do not overlap.
#include "journal.h"

#include <algorithm>
#include <cstring>

#include "book_layout.h"
#include "checksum.h"
#include "coding.h"
#include "filenames.h"
#include "platform.h"

namespace tulva::jnl {
namespace {

constexpr char kMagic[8] = {'T', 'U', 'L', 'V', 'A', 'J', 'N', 'L'};
constexpr ULONG kChecked = 1;    // the body checksummed
constexpr ULONG kUnchecked = 2;  // the body written before the header
constexpr std::size_t kHeader = 28;

// The body's checksum (checksum.h), folded to 32 bits.
uint32_t checksum(std::span<const unsigned char> bytes) {
    const uint64_t h = sum::of(0, bytes);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

using coding::get32;
using coding::Reader;

void putAt(unsigned char *p, uint32_t v) { coding::set32(p, v); }

// Whether the journal handle kept from an earlier unit still names the
// journal; a stale one is closed. A failed look is reported.
ULONG stillTheJournal(plat::File &file, bool &usable) {
    usable = false;
    if (!file.isOpen()) return plat::kNoError;
    bool isLinked = false;
    if (ULONG rc = plat::linked(file, isLinked)) return rc;
    if (!isLinked) (void)plat::close(file);  // a read-write handle on a removed file, nothing to lose
    usable = isLinked;
    return plat::kNoError;
}

}  // namespace

namespace {

// Builds a journal's bytes in place, in a buffer the caller keeps. The
// buffer only grows (its bytes are not cleared first); bytes() is the
// journal.
class Builder {
public:
    explicit Builder(std::vector<unsigned char> &out);
    // A file with `ranges` ranges to follow.
    void file(std::string_view path, bool existed, ULONG size, ULONG ranges);
    // Room for the original bytes of [pos, pos+len), to be filled.
    unsigned char *range(ULONG pos, ULONG len);
    // Completes the header; `checked` puts the body's checksum in it (for a
    // journal that is synced; see journal.cpp).
    void finish(bool checked = true);
    std::span<const unsigned char> bytes() const { return {out_.data(), len_}; }

private:
    unsigned char *grow(std::size_t n);
    void put(uint32_t v, int width);
    std::vector<unsigned char> &out_;
    std::size_t len_ = 0;
    ULONG files_ = 0;
};

}  // namespace

Builder::Builder(std::vector<unsigned char> &out) : out_(out) { std::memset(grow(kHeader), 0, kHeader); }

unsigned char *Builder::grow(std::size_t n) {
    if (out_.size() < len_ + n) out_.resize(std::max(len_ + n, out_.size() * 2));
    unsigned char *p = out_.data() + len_;
    len_ += n;
    return p;
}

void Builder::put(uint32_t v, int width) {
    unsigned char *p = grow(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Builder::file(std::string_view path, bool existed, ULONG size, ULONG ranges) {
    put(static_cast<uint32_t>(path.size()), 2);
    if (!path.empty()) std::memcpy(grow(path.size()), path.data(), path.size());
    put(existed ? 1 : 0, 1);
    put(0, 1);
    put(size, 4);
    put(ranges, 4);
    ++files_;
}

unsigned char *Builder::range(ULONG pos, ULONG len) {
    put(pos, 4);
    put(len, 4);
    return grow(len);
}

void Builder::finish(bool checked) {
    std::span<const unsigned char> body(out_.data() + kHeader, len_ - kHeader);
    std::memcpy(out_.data(), kMagic, sizeof kMagic);
    putAt(out_.data() + 8, checked ? kChecked : kUnchecked);
    putAt(out_.data() + 12, files_);
    putAt(out_.data() + 16, static_cast<uint32_t>(body.size()));
    putAt(out_.data() + 20, checked ? checksum(body) : 0);
    putAt(out_.data() + 24, checksum(std::span<const unsigned char>(out_.data(), 24)));
}

std::vector<unsigned char> encode(std::span<const FileImage> images, bool checked) {
    std::vector<unsigned char> out;
    Builder b(out);
    for (const FileImage &f : images) {
        b.file(f.path, f.existed, f.size, static_cast<ULONG>(f.ranges.size()));
        for (const Range &r : f.ranges) {
            unsigned char *p = b.range(r.pos, static_cast<ULONG>(r.bytes.size()));
            if (!r.bytes.empty()) std::memcpy(p, r.bytes.data(), r.bytes.size());
        }
    }
    b.finish(checked);
    out.resize(b.bytes().size());
    return out;
}

Verdict verdict(std::span<const unsigned char> bytes, std::vector<FileImage> &images) {
    images.clear();
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return Verdict::Torn;
    if (get32(bytes.data() + 24) != checksum(bytes.first(24))) return Verdict::Torn;
    const uint32_t version = get32(bytes.data() + 8);
    if (version != kChecked && version != kUnchecked) return Verdict::Torn;
    const uint32_t count = get32(bytes.data() + 12);
    const uint32_t bodyLen = get32(bytes.data() + 16);
    if (bytes.size() - kHeader < bodyLen) return Verdict::Torn;
    std::span<const unsigned char> body = bytes.subspan(kHeader, bodyLen);
    if (version == kChecked && get32(bytes.data() + 20) != checksum(body)) return Verdict::Torn;
    if (version == kUnchecked && get32(bytes.data() + 20) != 0) return Verdict::Torn;

    // The form is checked to the end before any name is judged: a journal
    // torn after a strange name is torn, not refused.
    bool foreignName = false;
    std::vector<std::string> keys;
    Reader in{body.data(), body.size()};
    for (uint32_t i = 0; i < count && in.ok; ++i) {
        FileImage f;
        uint32_t nameLen = in.u16();
        const unsigned char *name = in.take(nameLen);
        if (!name) break;
        f.path.assign(reinterpret_cast<const char *>(name), nameLen);
        f.existed = in.u8() == 1;
        (void)in.u8();  // reserved
        f.size = in.u32();
        uint32_t ranges = in.u32();
        ULONG end = 0;
        for (uint32_t r = 0; r < ranges && in.ok; ++r) {
            Range range;
            range.pos = in.u32();
            uint32_t len = in.u32();
            const unsigned char *p = in.take(len);
            if (!p) break;
            // In order, within the size, without overlap.
            if (range.pos < end || range.pos > f.size || f.size - range.pos < len) in.ok = false;
            end = range.pos + len;
            range.bytes.assign(p, p + len);
            f.ranges.push_back(std::move(range));
        }
        if (!f.existed && (f.size != 0 || !f.ranges.empty())) in.ok = false;
        std::string key = keyOf(f.path);
        // Each file once: two images of one file cannot both be what it was.
        if (!bookFileName(f.path) || std::find(keys.begin(), keys.end(), key) != keys.end()) foreignName = true;
        keys.push_back(std::move(key));
        images.push_back(std::move(f));
    }
    if (!in.ok || in.left != 0 || images.size() != count) {
        images.clear();
        return Verdict::Torn;
    }
    if (foreignName) {
        images.clear();
        return Verdict::Refused;
    }
    return Verdict::Whole;
}

ULONG seal(plat::File &file, bool durable) {
    const unsigned char zero[kHeader] = {};
    if (ULONG rc = plat::writeAt(file, 0, zero, sizeof zero)) return rc;
    if (durable) return plat::sync(file);
    return plat::kNoError;
}

ULONG present(bool &exists, plat::File *cached, bool *cachedNamed) {
    exists = false;
    if (cachedNamed) *cachedNamed = false;
    plat::File own;
    bool usable = false;
    if (cached) {
        if (ULONG rc = stillTheJournal(*cached, usable)) return rc;
        if (cachedNamed) *cachedNamed = usable;
    }
    plat::File *file = usable ? cached : &own;
    if (file == &own) {
        bool found = false;
        if (ULONG rc = plat::openExisting(fname::kJournal, own, found)) return rc;
        if (!found) return plat::kNoError;
    }
    unsigned char head[kHeader] = {};
    ULONG got = 0;
    if (ULONG rc = plat::readAt(*file, 0, head, sizeof head, &got)) return rc;
    for (ULONG i = 0; i < got; ++i)
        if (head[i] != 0) exists = true;
    return plat::kNoError;
}

ULONG load(std::vector<FileImage> &images, bool &valid) {
    images.clear();
    valid = false;
    plat::File file;
    ULONG rc = plat::open(fname::kJournal, plat::OpenMode::OpenOnly, file, nullptr, plat::Access::ReadOnly);
    if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return plat::kNoError;
    if (rc) return rc;
    std::vector<unsigned char> bytes;
    if (ULONG r = plat::readWholeFile(file, bytes)) return r;
    const Verdict v = verdict(bytes, images);
    if (v == Verdict::Refused) return kRefused;
    valid = v == Verdict::Whole;
    return plat::kNoError;
}

ULONG recover(bool durable, bool &rolledBack, bool &toRemove) {
    rolledBack = false;
    toRemove = false;
    bool exists = false;
    if (ULONG rc = present(exists)) return rc;
    if (!exists) return plat::kNoError;
    std::vector<FileImage> images;
    bool valid = false;
    if (ULONG rc = load(images, valid)) return rc;
    if (!valid) {
        // Torn or foreign: it covers nothing and goes (removeJournal).
        toRemove = true;
        return plat::kNoError;
    }
    if (ULONG rc = restore(images, durable)) return rc;
    rolledBack = true;
    plat::File file;
    bool existed = true;
    if (ULONG rc = plat::openAsSpelled(fname::kJournal, file, existed)) return rc;
    return seal(file, durable);
}

ULONG sealedThere(bool &there) {
    there = false;
    bool hot = false;
    if (ULONG rc = present(hot)) return rc;
    if (hot) return plat::kNoError;
    return plat::probe(fname::kJournal, there, false);
}

ULONG removeJournal(bool durable) {
    if (ULONG rc = plat::remove(fname::kJournal)) return rc;
    return durable ? plat::syncDir(plat::directoryOf(fname::kJournal)) : plat::kNoError;
}

}  // namespace tulva::jnl
