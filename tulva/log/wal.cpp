// The write-ahead log.
//
// Invariants
// - A unit of work (one public call, or a group) that changes the book
//   appends one frame to "KORVEL\ZemDB.wal" and changes no other file of
//   the book (but for a group's records past the data file's committed
//   end, which no reader looks at: see group_spill.cpp). The frame holds what the unit changed: for a file of bytes
//   (the data file, counters, free lists) its new bytes, its size and
//   whether it exists; for an index, the entries put in and taken out with
//   their places (not the entries that move), or its new bytes when that
//   is less. A frame that is whole and follows from the one before is
//   committed: when syncing is on the unit syncs the log once after writing
//   the frame (and the directory, once, when the log is new) before it
//   returns; when off, nothing. When syncing, the log is grown ahead of
//   its frames by zeros (a zero frame header is no frame), so that the
//   sync does not also commit a new length.
// - Every frame carries the log's salt and a checksum chained over the
//   frames before it. Reading stops at the first frame whose salt, number
//   or checksum does not follow: a frame torn or half-written by a power
//   cut, and whatever lies after it, counts for nothing. So the log always
//   says the book as some call left it, and, with syncing on, as the last
//   call that returned left it.
// - The book is the book's files with the log's frames applied, in order.
//   Every process keeps the frames it has read as a view over the files
//   (per file: new bytes, or an index whole, whose blocks are read from
//   its file as the frames and reads reach them) and reads through it. Frames
//   are appended, and the files and the log changed, only under the book's
//   exclusive lock, after the change counter moved; a process whose
//   counter stands has seen every frame.
// - A checkpoint writes the view into the files, under the exclusive lock.
//   Putting entries in and taking them out is not idempotent, so before it
//   writes an index it appends a frame with the index's bytes from the
//   lowest place the frames changed, and syncs the log: from then on,
//   replaying the whole log over the files, however far the checkpoint
//   got, ends with the right bytes (entries replayed over a half-written
//   index give wrong bytes only at or past that place, and the last frame
//   writes them all). Then every changed file is written once, from its
//   lowest changed byte, and synced, with its directory when files were
//   made or removed. Only then is the log emptied: a new header with a new
//   salt, synced, so that no older frame follows from it (the file keeps
//   its length, up to a bound, for the next frames to overwrite). The
//   checkpoint syncs also when syncing is off: the book's files change
//   only after what changes them is on the disk, so a power cut with
//   syncing off loses recent calls but never leaves the book damaged.
// - Recovery is a checkpoint: a connect that finds frames (a process died,
//   the power went) applies them and empties the log. A book that cannot
//   be changed is read through its log.
// - Whoever removes the log (at rest a book has none) moves the change
//   counter first, so a process whose counter stands may write through the
//   handle it kept.
//
// Format (little-endian)
//   header, 32 bytes:
//     0  8  magic "TULVAWAL"
//     8  4  version 1
//    12  4  0
//    16  8  salt
//    24  8  checksum of bytes 0 to 23 (seeded with 0)
//   then frames, each:
//     0  4  magic "FRM1"
//     4  4  length of the body
//     8  4  number of the frame (1 for the first after the header)
//    12  4  number of file records in the body
//    16  8  salt (the header's)
//    24  8  checksum of bytes 0 to 23 and the body, seeded with the
//           checksum of the frame before (the salt for the first)
//    32     body: file records, each:
//             2  length of the name, then the name (the library's name,
//                relative, with backslashes): a file of the book's table
//                that a unit changes
//             1  1 when the file exists after the frame, else 0
//             1  kind: 0 bytes, 1 index entries, 2 bytes and disk bytes
//             kind 0 (existing file): 4 floor (bytes from it on are gone
//               before the new ones go in), 4 size, 4 number of ranges,
//               then per range 4 position, 4 length, the bytes
//             kind 2 (a file of bytes): as kind 0, then 4 from, 4 to: the
//               disk's bytes in [from, to) are the file's (from at or
//               above the floor, to within the size); the ranges lie over
//               them. A group writes its new records there and syncs the
//               file before the frame (see group_spill.cpp), so they are
//               written once, not into the log and again by the checkpoint.
//             kind 1: 4 number of entry changes, 4 their bytes, then each:
//               1 kind (1 in, 2 out), 4 the entry's place, and for an
//               entry put in its bytes (the index's entry size)
//           An entry change acts on the whole entries of the index: bytes
//           past them (a damaged tail) go, then the entry goes in at its
//           place (at most the count) or the entry at its place goes out.
#include "wal.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "checksum.h"
#include "coding.h"
#include "overlay.h"
#include "filenames.h"
#include "index_cache.h"
#include "file_images.h"

namespace tulva::wal {
namespace {

constexpr char kMagic[8] = {'T', 'U', 'L', 'V', 'A', 'W', 'A', 'L'};
constexpr char kFrameMagic[4] = {'F', 'R', 'M', '1'};
constexpr ULONG kVersion = 1;
constexpr ULONG kHeader = kHeaderBytes;
constexpr ULONG kFrameHeader = kFrameHeaderBytes;
constexpr unsigned char kInsert = 1;
constexpr unsigned char kRemove = 2;

// ---- checksum -------------------------------------------------------------------

using sum::Checksum;

uint64_t checksum(uint64_t seed, std::span<const unsigned char> bytes) { return sum::of(seed, bytes); }

// ---- bytes ----------------------------------------------------------------------

using coding::get32;
using coding::get64;
using coding::Reader;
using coding::set32;
inline void put32(std::vector<unsigned char> &out, ULONG v) { coding::append32(out, v); }
inline void put64(unsigned char *at, uint64_t v) { coding::set64(at, v); }

bool headerValid(const unsigned char *h, uint64_t &salt) {
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0 || get32(h + 8) != kVersion) return false;
    if (get64(h + 24) != checksum(0, {h, 24})) return false;
    salt = get64(h + 16);
    return true;
}

// A salt no earlier log of this book had: the time and the process.
uint64_t freshSalt() {
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    return sum::mix(static_cast<uint64_t>(now), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&now))) | 1;
}

// ---- the view -------------------------------------------------------------------

FileChanges &changesFor(State &s, layout::FileId f, std::string_view path) {
    auto &slot = s.files[f];
    if (!slot) {
        slot = std::make_unique<FileChanges>();
        slot->path = std::string(path);
        // A file of bytes starts as its file on disk, whatever that holds:
        // its first record says what of it stays.
        slot->exists = true;
        slot->floor = 0xFFFFFFFFu;
    }
    return *slot;
}

// An index's content starts as its file on disk, read block by block as
// changes and reads reach it (Rope::assignLazy) through a handle of its
// own: the file does not change while the view stands for it (only a
// checkpoint writes it, which starts the view afresh or keeps what it
// wrote; another process's checkpoint changes the log's salt).
ULONG readWhole(State &s, layout::FileId id, FileChanges &c) {
    if (c.whole) return plat::kNoError;
    // Files changed behind the engine's back make the cache forget; what is
    // kept here goes with it.
    if (s.keptAt != cache::state().forgets) dropKeptIndexes(s);
    if (std::unique_ptr<FileChanges> &kept = s.keptIndexes[id]) {
        c.content = std::move(kept->content);
        c.exists = true;
        c.size = c.content.size();
        c.lowest = c.size;
        c.whole = true;
        kept.reset();
        return plat::kNoError;
    }
    auto f = std::make_shared<plat::File>();
    ULONG rc = plat::open(c.path, plat::OpenMode::OpenOnly, *f, nullptr, plat::Access::ReadOnly);
    ULONG size = 0;
    if (rc == 0) {
        rc = plat::seek(*f, 0, plat::Origin::End, &size);
        if (rc) return rc;
        c.exists = true;
    } else if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) {
        c.exists = false;
    } else {
        return rc;
    }
    if (c.exists)
        c.content.assignLazy(size,
                             [f](ULONG pos, unsigned char *out, ULONG len) { return plat::readAt(*f, pos, out, len); });
    else
        c.content.clear();
    c.size = size;
    c.lowest = c.size;
    c.whole = true;
    return plat::kNoError;
}

// An index the view holds is whole. One whose file could not be read goes
// from the view again, so that its file stands for it: kept empty, it would
// read as an index of no entries, and the next change would store that.
ULONG loadWhole(State &s, layout::FileId id, FileChanges &c) {
    const ULONG rc = readWhole(s, id, c);
    if (rc != plat::kNoError && !c.whole && s.files[id].get() == &c) s.files[id].reset();
    return rc;
}

bool isIndex(layout::FileId f) { return layout::kFiles[f].kind == layout::Kind::Index; }

// The disk's stretches of a file of bytes (FileChanges::onDisk): cut at a
// floor or size, and one added (merged with those it touches).
void cutOnDisk(std::map<ULONG, ULONG> &on, ULONG at) {
    on.erase(on.lower_bound(at), on.end());
    if (!on.empty() && on.rbegin()->second > at) on.rbegin()->second = at;
}

void addOnDisk(std::map<ULONG, ULONG> &on, ULONG from, ULONG to) {
    auto it = on.upper_bound(from);
    if (it != on.begin() && std::prev(it)->second >= from) {
        --it;
        from = it->first;
    }
    while (it != on.end() && it->first <= to) {
        to = std::max(to, it->second);
        it = on.erase(it);
    }
    on.emplace(from, to);
}

// Takes the new bytes in [from, to) out of `ext`.
void dropRange(ext::Extents &ext, ULONG from, ULONG to) {
    auto it = ext.upper_bound(from);
    if (it != ext.begin()) --it;
    while (it != ext.end() && it->first < to) {
        const ULONG start = it->first;
        const ULONG end = start + static_cast<ULONG>(it->second.size());
        if (end <= from) {
            ++it;
            continue;
        }
        std::vector<unsigned char> bytes = std::move(it->second);
        it = ext.erase(it);
        if (end > to) it = ext.emplace_hint(it, to, std::vector<unsigned char>(bytes.begin() + (to - start), bytes.end()));
        if (start < from) {
            bytes.resize(from - start);
            ext.emplace(start, std::move(bytes));
        }
    }
}

// A unit's new bytes of a file past this much are taken over by the view,
// not copied into it.
constexpr std::size_t kTakeOver = 1u << 20;

// One file's record of a frame: read from the log, or taken from a unit.
struct Record {
    std::string_view path;
    bool exists = false;
    bool entryOps = false;
    ULONG floor = 0;
    ULONG size = 0;
    std::vector<std::pair<ULONG, std::span<const unsigned char>>> ranges;
    // Kind 2: the disk's bytes in [diskFrom, diskTo) are the file's.
    ULONG diskFrom = 0;
    ULONG diskTo = 0;
    // A unit's own new bytes, which the view may take over rather than copy.
    ext::Extents *movable = nullptr;
    ULONG opCount = 0;
    std::span<const unsigned char> ops;
};

// Reads one record, and whether it is of this format: a book file that a
// unit changes, its ranges within its size, entry changes only for an
// index, each an entry in or out.
bool readRecord(Reader &r, Record &rec) {
    const unsigned nameLen = r.u8() | r.u8() << 8;
    const unsigned char *name = r.take(nameLen);
    const unsigned exists = r.u8();
    const unsigned kind = r.u8();
    if (!r.ok || exists > 1 || kind > 2 || (!exists && kind)) return false;
    rec.path = std::string_view(reinterpret_cast<const char *>(name), nameLen);
    if (!img::bookFileName(rec.path)) return false;
    const layout::FileId f = layout::fileOf(rec.path);
    rec.exists = exists == 1;
    rec.entryOps = kind == 1;
    if (!rec.exists) return true;
    if (kind == 2 && isIndex(f)) return false;
    if (!rec.entryOps) {
        rec.floor = r.u32();
        rec.size = r.u32();
        const ULONG ranges = r.u32();
        // Every count is bounded by the bytes that hold what it counts.
        if (!r.ok || rec.floor > rec.size || ranges > r.left / 8) return false;
        rec.ranges.reserve(ranges);
        for (ULONG i = 0; i < ranges; ++i) {
            const ULONG pos = r.u32();
            const ULONG len = r.u32();
            const unsigned char *bytes = r.take(len);
            if (!bytes || pos > rec.size || len > rec.size - pos) return false;
            rec.ranges.emplace_back(pos, std::span<const unsigned char>(bytes, len));
        }
        if (kind == 2) {
            rec.diskFrom = r.u32();
            rec.diskTo = r.u32();
            if (!r.ok || rec.diskFrom < rec.floor || rec.diskFrom >= rec.diskTo || rec.diskTo > rec.size) return false;
        }
        return true;
    }
    if (!isIndex(f)) return false;
    const std::size_t es = layout::kFiles[f].entrySize;
    rec.opCount = r.u32();
    const ULONG bytes = r.u32();
    if (!r.ok || bytes > r.left || rec.opCount > bytes / 5) return false;
    const unsigned char *start = r.p;
    const std::size_t left = r.left;
    for (ULONG i = 0; i < rec.opCount && r.ok; ++i) {
        const unsigned op = r.u8();
        (void)r.u32();
        if (op == kInsert)
            (void)r.take(es);
        else if (op != kRemove)
            return false;
    }
    if (!r.ok || left - r.left != bytes) return false;
    rec.ops = std::span<const unsigned char>(start, bytes);
    return true;
}

// Takes one record into the view (it is of this format).
ULONG applyRecord(State &s, Record &rec) {
    const layout::FileId f = layout::fileOf(rec.path);
    FileChanges &c = changesFor(s, f, rec.path);
    s.touched[f] = true;
    if (isIndex(f)) {
        if (ULONG rc = loadWhole(s, f, c)) return rc;
    }
    if (!rec.exists) {
        c.exists = false;
        c.size = 0;
        c.floor = 0;
        c.extents.clear();
        c.onDisk.clear();
        c.content.clear();
        c.lowest = 0;
        return plat::kNoError;
    }
    if (!c.exists) {
        c.floor = 0;
        c.size = 0;
        c.extents.clear();
        c.onDisk.clear();
        c.content.clear();
    }
    c.exists = true;
    if (rec.entryOps) {
        const ULONG es = static_cast<ULONG>(layout::kFiles[f].entrySize);
        Reader r{rec.ops.data(), rec.ops.size()};
        for (ULONG i = 0; i < rec.opCount; ++i) {
            const unsigned op = r.u8();
            const ULONG at = r.u32();
            const unsigned char *entry = op == kInsert ? r.take(es) : nullptr;
            const ULONG n = c.content.size() / es;
            c.content.resize(n * es);  // a damaged tail goes
            const ULONG place = std::min(at, n);
            if (ULONG rc = c.content.load(place * es, place * es + es)) return rc;
            if (op == kInsert) {
                c.content.insert(place * es, entry, es);
            } else if (at < n) {
                c.content.erase(at * es, es);
            }
            c.lowest = std::min(c.lowest, place * es);
            c.size = c.content.size();
        }
        return plat::kNoError;
    }
    if (c.whole) {
        if (rec.floor < c.content.size()) c.content.resize(rec.floor);
        c.content.resize(rec.size);
        c.lowest = std::min(c.lowest, rec.floor);
        for (const auto &[pos, bytes] : rec.ranges) {
            if (bytes.empty()) continue;
            if (ULONG rc = c.content.load(pos, pos + static_cast<ULONG>(bytes.size()))) return rc;
            c.content.write(pos, bytes.data(), static_cast<ULONG>(bytes.size()));
            c.lowest = std::min(c.lowest, pos);
        }
        c.size = rec.size;
        return plat::kNoError;
    }
    ext::cut(c.extents, rec.floor);
    c.floor = std::min(c.floor, rec.floor);
    ext::cut(c.extents, rec.size);
    cutOnDisk(c.onDisk, std::min(rec.floor, rec.size));
    c.size = rec.size;
    if (rec.diskTo > rec.diskFrom) {
        // The disk's bytes there are the file's: older new bytes over them go.
        dropRange(c.extents, rec.diskFrom, rec.diskTo);
        addOnDisk(c.onDisk, rec.diskFrom, rec.diskTo);
    }
    std::size_t newBytes = 0;
    for (const auto &range : rec.ranges) newBytes += range.second.size();
    if (rec.movable && newBytes >= kTakeOver) {
        // A group's many megabytes change hands rather than being copied;
        // what the view held before (at most a log's worth) goes under them.
        ext::Extents older = std::move(c.extents);
        c.extents = std::move(*rec.movable);
        rec.movable->clear();
        ext::underlay(c.extents, older);
        return plat::kNoError;
    }
    for (const auto &[pos, bytes] : rec.ranges)
        if (!bytes.empty()) ext::put(c.extents, pos, bytes.data(), static_cast<ULONG>(bytes.size()));
    assert(c.floor <= c.size && (c.extents.empty() || c.extents.rbegin()->first + c.extents.rbegin()->second.size() <=
                                                          c.size) &&
           "the view's floor and new bytes lie within the file");
    return plat::kNoError;
}

// The length of a file on disk (0 when it is not there).
ULONG diskLength(std::string_view path, uint64_t &length) {
    plat::File file;
    length = 0;
    ULONG rc = plat::open(path, plat::OpenMode::OpenOnly, file, nullptr, plat::Access::ReadOnly);
    if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return plat::kNoError;
    if (rc) return rc;
    ULONG at = 0;
    rc = plat::seek(file, 0, plat::Origin::End, &at);
    (void)plat::close(file);
    length = at;
    return rc;
}

// Takes a frame's body into the view. A body that does not parse was not
// written by this format: it ends the log as a torn one does (it is read
// whole first, so that nothing of it reaches the view).
// The size of a file as the view says it before a frame: an index's whole
// content, or a file of bytes as the view or, when it says nothing yet,
// the disk has it.
ULONG sizeBefore(State &s, layout::FileId f, std::string_view path, uint64_t &size) {
    if (isIndex(f)) {
        FileChanges &c = changesFor(s, f, path);
        if (ULONG rc = loadWhole(s, f, c)) return rc;
        size = c.exists ? c.content.size() : 0;
        return plat::kNoError;
    }
    // A file of bytes has a slot once a record has said what it is.
    if (const FileChanges *c = s.files[f].get()) {
        size = c->exists ? c->size : 0;
        return plat::kNoError;
    }
    return diskLength(path, size);
}

// A frame is bounded before anything is made of it: the records it counts
// must fit its body (each takes at least 4 bytes), a file grows no further
// than the frame's bytes reach, and an index, which the view holds whole,
// by no more than the bytes the frame brings.
ULONG applyBody(State &s, std::span<const unsigned char> body, ULONG records, bool &valid) {
    Reader r{body.data(), body.size()};
    valid = records <= body.size() / 4;
    if (!valid) return plat::kNoError;
    std::vector<Record> recs(records);
    for (ULONG i = 0; i < records && valid; ++i) valid = readRecord(r, recs[i]);
    valid = valid && r.ok && r.left == 0;
    if (!valid) return plat::kNoError;
    std::array<uint64_t, layout::kFileCount> sizes{};
    std::array<bool, layout::kFileCount> sized{};
    for (const Record &rec : recs) {
        const layout::FileId f = layout::fileOf(rec.path);
        if (!sized[f]) {
            if (ULONG rc = sizeBefore(s, f, rec.path, sizes[f])) return rc;
            sized[f] = true;
        }
        if (!rec.exists) {
            sizes[f] = 0;
        } else if (rec.entryOps) {
            sizes[f] += rec.ops.size();
        } else {
            // A file ends where it ended (or at its floor) or where the
            // frame's last bytes end, never past both.
            const uint64_t kept = std::min<uint64_t>(sizes[f], rec.floor);
            uint64_t brought = 0, reach = 0;
            for (const auto &[pos, bytes] : rec.ranges) {
                brought += bytes.size();
                reach = std::max<uint64_t>(reach, static_cast<uint64_t>(pos) + bytes.size());
            }
            if (rec.diskTo > rec.diskFrom) {
                // Bytes the frame names on the disk must be there.
                uint64_t onDisk = 0;
                if (ULONG rc = diskLength(rec.path, onDisk)) return rc;
                if (onDisk < rec.diskTo) {
                    valid = false;
                    return plat::kNoError;
                }
                reach = std::max<uint64_t>(reach, rec.diskTo);
            }
            if (rec.size > std::max(kept, reach) || (isIndex(f) && rec.size > kept + brought)) {
                valid = false;
                return plat::kNoError;
            }
            sizes[f] = rec.size;
        }
    }
    for (Record &rec : recs) {
        if (ULONG rc = applyRecord(s, rec)) return rc;
    }
    return plat::kNoError;
}

// ---- the log file ----------------------------------------------------------------

// Opens the log when it is there (a missing one is an empty log).
ULONG openLog(State &s, bool &exists) {
    exists = s.log.isOpen();
    if (exists) return plat::kNoError;
    ULONG rc = plat::open(fname::kLog, plat::OpenMode::OpenOnly, s.log);
    if (rc == plat::kAccessDenied)
        rc = plat::open(fname::kLog, plat::OpenMode::OpenOnly, s.log, nullptr, plat::Access::ReadOnly);
    if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return plat::kNoError;
    if (rc) return rc;
    exists = true;
    s.nameSynced = false;  // whoever made it may not have synced its name
    return plat::kNoError;
}

// Reads the whole log afresh into an empty view.
ULONG reload(State &s) {
    s.dropChanges();
    for (auto &w : s.keptIndexes) w.reset();
    s.known = false;
    s.end = 0;
    s.salt = 0;
    s.chain = 0;
    bool exists = false;
    if (ULONG rc = openLog(s, exists)) return rc;
    if (!exists) {
        s.known = true;
        return plat::kNoError;
    }
    unsigned char h[kHeader] = {};
    ULONG got = 0;
    if (ULONG rc = plat::readAt(s.log, 0, h, kHeader, &got)) return rc;
    uint64_t salt = 0;
    if (got == kHeader && headerValid(h, salt)) {
        s.salt = salt;
        s.chain = salt;
        s.end = kHeader;
    }
    s.known = true;
    return plat::kNoError;
}

// Reads the frames from `end` on, as far as they follow.
ULONG readFrames(State &s) {
    if (!s.log.isOpen() || s.end == 0) return plat::kNoError;
    ULONG size = 0;
    if (ULONG rc = plat::seek(s.log, 0, plat::Origin::End, &size)) return rc;
    std::vector<unsigned char> body;
    while (size >= s.end && size - s.end >= kFrameHeader) {
        unsigned char h[kFrameHeader];
        if (ULONG rc = plat::readAt(s.log, s.end, h, kFrameHeader)) return rc;
        const ULONG len = get32(h + 4);
        if (std::memcmp(h, kFrameMagic, 4) != 0 || get32(h + 8) != s.frames + 1 || get64(h + 16) != s.salt ||
            len > size - s.end - kFrameHeader)
            break;
        body.resize(len);
        if (len) {
            if (ULONG rc = plat::readAt(s.log, s.end + kFrameHeader, body.data(), len)) return rc;
        }
        const uint64_t sum = frameChecksum(s.chain, {h, 24}, body);
        if (sum != get64(h + 24)) break;
        bool valid = false;
        if (ULONG rc = applyBody(s, body, get32(h + 12), valid)) return rc;
        if (!valid) break;  // the log ends before it
        s.chain = sum;
        s.end += kFrameHeader + len;
        ++s.frames;
        ++s.framesRead;
        assert(s.end <= size && "a frame read lies inside the log");
    }
    return plat::kNoError;
}

// A stretch of a frame as written: bytes of s.frame (the frame's own
// bytes) or a unit's new bytes where they lie.
struct Piece {
    bool own;
    std::size_t at;  // in s.frame, for an own piece
    const unsigned char *p;
    std::size_t n;
};

// New bytes this long go into the log from where they lie, not copied.
constexpr std::size_t kInPlace = 64 * 1024;

// Encodes a frame of the changes: its header and its own bytes into
// s.frame, and the pieces it is written as, in order.
ULONG encode(State &s, std::span<const Change> changes, std::vector<Piece> &pieces) {
    std::vector<unsigned char> &out = s.frame;
    out.assign(kFrameHeader, 0);
    pieces.clear();
    std::size_t own = 0;        // where the current own piece starts
    uint64_t length = 0;        // of the body
    auto cutHere = [&] {
        if (out.size() > own) pieces.push_back({true, own, nullptr, out.size() - own});
        own = out.size();
    };
    ULONG records = 0;
    for (const Change &c : changes) {
        const std::string &name = *c.path;
        out.push_back(static_cast<unsigned char>(name.size()));
        out.push_back(static_cast<unsigned char>(name.size() >> 8));
        out.insert(out.end(), name.begin(), name.end());
        const bool onDisk = c.exists && !c.entryOps && c.diskTo > c.diskFrom;
        out.push_back(c.exists ? 1 : 0);
        out.push_back(c.exists && c.entryOps ? 1 : onDisk ? 2 : 0);
        ++records;
        if (!c.exists) continue;
        if (c.entryOps) {
            put32(out, c.opCount);
            put32(out, static_cast<ULONG>(c.ops.size()));
            if (c.ops.size() < kInPlace) {
                out.insert(out.end(), c.ops.begin(), c.ops.end());
                continue;
            }
            cutHere();
            pieces.push_back({false, 0, c.ops.data(), c.ops.size()});
            length += c.ops.size();
            continue;
        }
        put32(out, c.floor);
        put32(out, c.size);
        ULONG ranges = 0;
        for (const auto &[pos, bytes] : *c.extents) ranges += bytes.empty() ? 0 : 1;
        put32(out, ranges);
        for (const auto &[pos, bytes] : *c.extents) {
            if (bytes.empty()) continue;
            put32(out, pos);
            put32(out, static_cast<ULONG>(bytes.size()));
            if (bytes.size() < kInPlace) {
                out.insert(out.end(), bytes.begin(), bytes.end());
                continue;
            }
            cutHere();
            pieces.push_back({false, 0, bytes.data(), bytes.size()});
            length += bytes.size();
        }
        if (onDisk) {
            put32(out, c.diskFrom);
            put32(out, c.diskTo);
        }
    }
    cutHere();
    length += out.size() - kFrameHeader;
    if (length > 0xFFFFFFFFull - kHeader - s.end) return plat::kDiskFull;  // past what a position holds
    for (Piece &piece : pieces)
        if (piece.own) piece.p = out.data() + piece.at;
    unsigned char *h = out.data();
    std::memcpy(h, kFrameMagic, 4);
    set32(h + 4, static_cast<ULONG>(length));
    set32(h + 8, s.frames + 1);
    set32(h + 12, records);
    put64(h + 16, s.salt);
    return plat::kNoError;
}

// Starts the log afresh: a new salt, cut to its header. Made when missing;
// the directory synced then when `durable`.
// A log emptied by a checkpoint keeps its length (`keepRoom`), up to twice
// the checkpoint size: the next frames overwrite the old ones, and a sync
// of a file that does not grow costs less.
ULONG startLog(State &s, uint64_t salt, bool durable, bool syncIt, bool keepRoom = false) {
    bool existed = true;
    if (!s.log.isOpen()) {
        if (ULONG rc = plat::openAsSpelled(fname::kLog, s.log, existed)) return rc;
    }
    const auto h = headerBytes(salt);
    if (ULONG rc = plat::writeAt(s.log, 0, h.data(), kHeader)) return rc;
    ULONG size = kHeader;
    if (keepRoom) {
        if (ULONG rc = plat::seek(s.log, 0, plat::Origin::End, &size)) return rc;
        if (size / 2 > s.settings.checkpointBytes) size = kHeader;
    }
    if (size == kHeader) {
        if (ULONG rc = plat::setSize(s.log, kHeader)) return rc;
    }
    if (syncIt) {
        if (ULONG rc = plat::sync(s.log)) return rc;
    }
    if (!existed) s.nameSynced = false;
    if (!s.nameSynced && durable) {
        if (ULONG rc = plat::syncDir(plat::directoryOf(fname::kLog))) return rc;
        s.nameSynced = true;
    }
    s.dropChanges();
    s.salt = salt;
    s.chain = salt;
    s.end = kHeader;
    s.known = true;
    return plat::kNoError;
}

// When syncing, the log grows ahead of its frames by zeros (which read as
// no frame): a sync of a file whose length stays flushes its data alone,
// one that grows it the file system's own journal too. It grows by its
// length, from 64 KiB up to 1 MiB at a time, so that a short session
// writes little.
constexpr uint64_t kLeast = 64 * 1024;
constexpr uint64_t kMost = 1u << 20;

ULONG growAhead(State &s, uint64_t need) {
    ULONG length = 0;
    if (ULONG rc = plat::seek(s.log, 0, plat::Origin::End, &length)) return rc;
    if (need <= length) return plat::kNoError;
    const uint64_t step = std::clamp<uint64_t>(length, kLeast, kMost);
    uint64_t to = std::max<uint64_t>(need, length + step);
    to = std::min<uint64_t>((to + kLeast - 1) / kLeast * kLeast, 0xFFFFFFFFull);
    static const unsigned char zeros[64 * 1024] = {};
    for (uint64_t at = length; at < to;) {
        const ULONG n = static_cast<ULONG>(std::min<uint64_t>(sizeof zeros, to - at));
        if (ULONG rc = plat::writeAt(s.log, static_cast<ULONG>(at), zeros, n)) return rc;
        at += n;
    }
    return plat::kNoError;
}

// Writes a frame encoded by encode() after the last one, and takes the
// changes into the view.
ULONG writeFrame(State &s, bool durable, std::span<Change> changes, const std::vector<Piece> &pieces,
                 bool apply = true) {
    unsigned char *h = s.frame.data();
    Checksum sum(checksum(s.chain, {h, 24}));
    uint64_t length = 0;
    for (const Piece &piece : pieces) {
        const std::size_t skip = piece.own && piece.at == 0 ? kFrameHeader : 0;  // the header is not summed
        sum.add(piece.p + skip, piece.n - skip);
        length += piece.n;
    }
    const uint64_t chain = sum.result();
    put64(h + 24, chain);
    const ULONG at = s.end;
    auto undo = [&] {
        // A frame that may have reached the file must not follow from the
        // last: its magic goes, and the file is cut back before it.
        const unsigned char zero[4] = {};
        if (plat::writeAt(s.log, at, zero, sizeof zero) == 0) (void)plat::setSize(s.log, at);
        s.known = false;
        s.unsure = true;
    };
    // An index's records go into the view before the frame is written:
    // they may read blocks of the index, which may fail, and a failure
    // before the frame is written leaves the log as it was (the view is
    // read again). The files of bytes' records, which read nothing, follow
    // the frame.
    auto take = [&](bool indexes) {
        for (Change &c : changes) {
            if (!apply) break;
            if (isIndex(layout::fileOf(*c.path)) != indexes) continue;
            Record rec;
            rec.path = *c.path;
            rec.exists = c.exists;
            rec.entryOps = c.exists && c.entryOps;
            rec.floor = c.floor;
            rec.size = c.size;
            rec.diskFrom = c.diskFrom;
            rec.diskTo = c.diskTo;
            if (c.exists && !c.entryOps) {
                for (const auto &[p, bytes] : *c.extents)
                    if (!bytes.empty()) rec.ranges.emplace_back(p, std::span<const unsigned char>(bytes));
                rec.movable = c.movable ? c.extents : nullptr;
            }
            rec.opCount = c.opCount;
            rec.ops = c.ops;
            if (ULONG rc = applyRecord(s, rec)) {
                s.known = false;
                return rc;
            }
        }
        return plat::kNoError;
    };
    if (ULONG rc = take(true)) return rc;
    if (durable) {
        if (ULONG rc = growAhead(s, static_cast<uint64_t>(at) + length)) {
            undo();
            return rc;
        }
    }
    ULONG pos = at;
    for (const Piece &piece : pieces) {
        if (ULONG rc = plat::writeAt(s.log, pos, piece.p, static_cast<ULONG>(piece.n))) {
            undo();
            return rc;
        }
        pos += static_cast<ULONG>(piece.n);
    }
    if (durable) {
        if (ULONG rc = plat::sync(s.log)) {
            undo();
            return rc;
        }
    }
    // The frame is in the log; on a failure the view is read again from it.
    if (ULONG rc = take(false)) return rc;
    s.chain = chain;
    s.end = at + static_cast<ULONG>(length);
    ++s.frames;
    assert(get32(h + 8) == s.frames && "frames are numbered one after another from 1");
    return plat::kNoError;
}

// A frame with each changed index's bytes from its lowest changed place,
// before a checkpoint writes them: one range per index (record kind 0),
// written from the view's blocks where they lie. A copy of the tails
// would allocate and fill as many bytes again as the frame holds, which
// at a million entries is tens of megabytes per checkpoint.
ULONG appendIndexBytes(State &s) {
    std::vector<unsigned char> &out = s.frame;
    out.assign(kFrameHeader, 0);
    std::vector<Piece> pieces;
    std::size_t own = 0;
    uint64_t length = 0;  // of the body
    auto cutHere = [&] {
        if (out.size() > own) pieces.push_back({true, own, nullptr, out.size() - own});
        own = out.size();
    };
    ULONG records = 0;
    for (std::size_t f = 0; f < layout::kFileCount; ++f) {
        const FileChanges *c = s.files[f].get();
        if (!c || !c->whole || !c->exists) continue;
        const ULONG from = std::min(c->lowest, c->size);
        // Read before anything is written: the checkpoint then writes the
        // file over where these blocks came from.
        if (ULONG rc = c->content.load(from, c->size)) return rc;
        const std::string &name = c->path;
        out.push_back(static_cast<unsigned char>(name.size()));
        out.push_back(static_cast<unsigned char>(name.size() >> 8));
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(1);  // exists
        out.push_back(0);  // bytes
        put32(out, from);
        put32(out, c->size);
        ++records;
        if (from == c->size) {
            put32(out, 0);
            continue;
        }
        put32(out, 1);
        put32(out, from);
        put32(out, c->size - from);
        cutHere();
        c->content.forSpans(from, c->size, [&](const unsigned char *p, ULONG n) {
            pieces.push_back({false, 0, p, n});
        });
        length += c->size - from;
    }
    if (records == 0) return plat::kNoError;
    cutHere();
    length += out.size() - kFrameHeader;
    if (length > 0xFFFFFFFFull - kHeader - s.end) return plat::kDiskFull;  // past what a position holds
    for (Piece &piece : pieces)
        if (piece.own) piece.p = out.data() + piece.at;
    unsigned char *h = out.data();
    std::memcpy(h, kFrameMagic, 4);
    set32(h + 4, static_cast<ULONG>(length));
    set32(h + 8, s.frames + 1);
    set32(h + 12, records);
    put64(h + 16, s.salt);
    return writeFrame(s, false, {}, pieces, false);  // the view holds these bytes already
}

// Writes zeros over the parts of [from, to) that no new bytes cover.
ULONG zeroGaps(plat::File &f, const ext::Extents &ext, ULONG from, ULONG to) {
    static const unsigned char zeros[64 * 1024] = {};
    auto it = ext.upper_bound(from);
    if (it != ext.begin()) --it;
    while (from < to) {
        while (it != ext.end() && it->first + it->second.size() <= from) ++it;
        const ULONG gapEnd = it == ext.end() ? to : std::min(to, std::max(from, it->first));
        for (ULONG at = from; at < gapEnd;) {
            const ULONG n = std::min<ULONG>(sizeof zeros, gapEnd - at);
            if (ULONG rc = plat::writeAt(f, at, zeros, n)) return rc;
            at += n;
        }
        if (it == ext.end()) break;
        from = std::max(gapEnd, it->first + static_cast<ULONG>(it->second.size()));
    }
    return plat::kNoError;
}

// Writes one file of the view into the book's files. `dirs` learns of a
// file made or removed.
ULONG writeFile(const FileChanges &c, plat::File &data, bool isData, bool &dirChanged) {
    plat::File own;
    plat::File *f = &data;
    if (!isData) {
        bool existed = false;
        if (!c.exists) {
            bool there = false;
            if (ULONG rc = plat::probe(c.path, there)) return rc;
            if (!there) return plat::kNoError;
            dirChanged = true;
            return plat::remove(c.path);
        }
        if (ULONG rc = plat::open(c.path, plat::OpenMode::OpenOrCreate, own, &existed)) return rc;
        if (!existed) dirChanged = true;
        f = &own;
    }
    if (c.whole) {
        const ULONG from = std::min(c.lowest, c.size);
        assert(c.content.loaded(from, c.size) && "what a checkpoint writes was read before it wrote");
        ULONG rc = plat::kNoError;
        ULONG at = from;
        c.content.forSpans(from, c.size, [&](const unsigned char *p, ULONG n) {
            if (rc == plat::kNoError) rc = plat::writeAt(*f, at, p, n);
            at += n;
        });
        if (rc) return rc;
    } else {
        ULONG onDisk = 0;
        if (ULONG rc = plat::seek(*f, 0, plat::Origin::End, &onDisk)) return rc;
        if (c.floor < onDisk && c.onDisk.empty()) {
            if (ULONG rc = plat::setSize(*f, c.floor)) return rc;
        } else if (c.floor < onDisk) {
            // The disk's stretches stay; what lies between them above the
            // floor, where no new bytes go, is zeros.
            ULONG at = c.floor;
            for (const auto &[from, to] : c.onDisk) {
                if (ULONG rc = zeroGaps(*f, c.extents, at, std::min(from, onDisk))) return rc;
                at = std::max(at, to);
            }
            if (ULONG rc = zeroGaps(*f, c.extents, at, std::min(onDisk, c.size))) return rc;
        }
        for (const auto &[pos, bytes] : c.extents) {
            if (bytes.empty()) continue;
            if (ULONG rc = plat::writeAt(*f, pos, bytes.data(), static_cast<ULONG>(bytes.size()))) return rc;
        }
    }
    if (ULONG rc = plat::setSize(*f, c.size)) return rc;
    return plat::sync(*f);
}

// What a checkpoint is about to overwrite or cut away of one file, read
// from the file, so that a checkpoint that must not stay half-done puts it
// back.
ULONG imageOf(const FileChanges &c, img::FileImage &img) {
    img.path = c.path;
    plat::File f;
    ULONG rc = plat::open(c.path, plat::OpenMode::OpenOnly, f, nullptr, plat::Access::ReadOnly);
    if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return plat::kNoError;
    if (rc) return rc;
    ULONG size = 0;
    if (ULONG r = plat::seek(f, 0, plat::Origin::End, &size)) return r;
    img.existed = true;
    img.size = size;
    std::vector<std::pair<ULONG, ULONG>> spans;
    if (!c.exists) {
        spans.emplace_back(0, size);
    } else if (c.whole) {
        spans.emplace_back(std::min(c.lowest, size), size);
    } else {
        for (const auto &[pos, bytes] : c.extents)
            spans.emplace_back(std::min(pos, size), std::min(pos + static_cast<ULONG>(bytes.size()), size));
        // Past the floor all is cut or zeroed, but the disk's stretches.
        ULONG at = c.floor;
        for (const auto &[from, to] : c.onDisk) {
            if (from > at) spans.emplace_back(std::min(at, size), std::min(from, size));
            at = std::max(at, to);
        }
        if (at < size) spans.emplace_back(at, size);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        auto [b, e] = spans[i];
        while (i + 1 < spans.size() && spans[i + 1].first <= e) e = std::max(e, spans[++i].second);
        if (b >= e) continue;
        img::Range &r = img.ranges.emplace_back();
        r.pos = b;
        r.bytes.resize(e - b);
        if (ULONG r2 = plat::readAt(f, b, r.bytes.data(), e - b)) return r2;
    }
    return plat::kNoError;
}

}  // namespace

std::array<unsigned char, kHeaderBytes> headerBytes(uint64_t salt) {
    std::array<unsigned char, kHeaderBytes> h{};
    std::memcpy(h.data(), kMagic, sizeof kMagic);
    set32(h.data() + 8, kVersion);
    put64(h.data() + 16, salt);
    put64(h.data() + 24, checksum(0, {h.data(), 24}));
    return h;
}

uint64_t frameChecksum(uint64_t previous, std::span<const unsigned char> head, std::span<const unsigned char> body) {
    return checksum(checksum(previous, head), body);
}

FileChanges *changesOf(State &s, const std::string &key) {
    if (s.empty()) return nullptr;
    const layout::FileId f = layout::fileOf(key);
    return f < layout::kFileCount ? s.files[f].get() : nullptr;
}

ULONG catchUp(State &s, bool mayBeStale, bool &reloaded) {
    reloaded = false;
    s.framesRead = 0;
    s.touched.fill(false);
    if (s.known && !mayBeStale) return plat::kNoError;
    if (s.known && s.log.isOpen()) {
        // Someone may have removed the log, or started it afresh.
        bool named = false;
        if (ULONG rc = plat::linked(s.log, named)) return rc;
        if (!named) {
            (void)plat::close(s.log);
            s.known = false;
        }
    } else if (s.known) {
        bool exists = false;
        if (ULONG rc = plat::probe(fname::kLog, exists)) return rc;
        if (exists) s.known = false;
    }
    if (s.known && s.log.isOpen()) {
        unsigned char h[kHeader] = {};
        ULONG got = 0;
        if (ULONG rc = plat::readAt(s.log, 0, h, kHeader, &got)) return rc;
        uint64_t salt = 0;
        const bool valid = got == kHeader && headerValid(h, salt);
        if (!valid || salt != s.salt || s.end == 0) s.known = false;
    }
    if (!s.known) {
        reloaded = true;
        if (ULONG rc = reload(s)) return rc;
    }
    if (ULONG rc = readFrames(s)) {
        s.known = false;
        return rc;
    }
    return plat::kNoError;
}

ULONG append(State &s, std::span<Change> changes, bool durable) {
    for ([[maybe_unused]] const Change &c : changes)
        assert((!c.exists || c.entryOps || (c.floor <= c.size && ext::disjointWithin(*c.extents, c.size))) &&
               "a frame's new bytes are disjoint and within the file, whose floor is within it too");
    if (s.end == 0 || !s.log.isOpen()) {
        // No log yet (or one whose header never got whole): it starts here.
        if (ULONG rc = startLog(s, freshSalt(), durable, false)) {
            s.known = false;
            s.unsure = true;
            return rc;
        }
    }
    // An index the view does not hold yet is opened now (its blocks are
    // read as the frame's records reach them, before the frame is written:
    // once it is, nothing may fail).
    for (const Change &c : changes) {
        if (!img::bookFileName(*c.path)) return plat::kInvalidHandle;
        const layout::FileId f = layout::fileOf(*c.path);
        if (!isIndex(f)) continue;
        if (ULONG rc = loadWhole(s, f, changesFor(s, f, *c.path))) return rc;
    }
    std::vector<Piece> pieces;
    if (ULONG rc = encode(s, changes, pieces)) return rc;
    return writeFrame(s, durable, changes, pieces);
}

bool mustCheckpointFirst(const State &s) { return s.unsure; }

bool due(const State &s) {
    if (s.empty()) return false;
    return s.settings.writeThrough || s.end >= s.settings.checkpointBytes || s.frames >= s.settings.checkpointFrames;
}

ULONG checkpoint(State &s, plat::File &data, Wrote &wrote, ULONG undoFrom, bool durable) {
    if (s.empty() && s.unsure && s.log.isOpen()) {
        // No frame, but a header that may not be on the disk: written
        // afresh and synced.
        if (ULONG rc = startLog(s, freshSalt(), true, true, true)) return rc;
        s.unsure = false;
        return plat::kNoError;
    }
    if (s.empty()) {
        // Nothing to write; a torn frame after the header, or a torn
        // header, is cut off.
        if (!s.log.isOpen()) return plat::kNoError;
        ULONG size = 0;
        if (ULONG rc = plat::seek(s.log, 0, plat::Origin::End, &size)) return rc;
        return size > s.end ? plat::setSize(s.log, s.end) : plat::kNoError;
    }
    // Undone: the files put back as they were, and the log cut before the
    // frames that are not to count. A crash before the cut is synced
    // leaves the frames, which the next checkpoint writes: the book is
    // then as after them, never half-way.
    std::vector<img::FileImage> images;
    auto fail = [&](ULONG rc, bool filesTouched) {
        s.known = false;
        s.unsure = true;
        if (undoFrom == 0) return rc;
        if (filesTouched && img::restore(images, durable) != 0) return rc;
        cutBack(s, undoFrom, durable);
        return rc;
    };
    // The indexes' bytes first, then everything the files are to take is
    // on the disk before the first of them changes.
    if (ULONG rc = appendIndexBytes(s)) return fail(rc, false);
    if (ULONG rc = plat::sync(s.log)) return fail(rc, false);
    // A log made while syncing was off may have no name on the disk yet.
    if (!s.nameSynced) {
        if (ULONG rc = plat::syncDir(plat::directoryOf(fname::kLog))) return fail(rc, false);
        s.nameSynced = true;
    }
    if (undoFrom) {
        for (std::size_t f = 0; f < layout::kFileCount; ++f) {
            if (!s.files[f]) continue;
            if (ULONG rc = imageOf(*s.files[f], images.emplace_back())) return fail(rc, false);
        }
    }
    bool dirChanged = false;
    for (std::size_t f = 0; f < layout::kFileCount; ++f) {
        const FileChanges *c = s.files[f].get();
        if (!c) continue;
        // What reached the files is covered by the log still, which the
        // next checkpoint writes again; what this process cached of the
        // disk is no longer sure.
        if (ULONG rc = writeFile(*c, data, f == layout::kData, dirChanged)) return fail(rc, true);
        wrote.keys.push_back(layout::fileKey(c->path));
    }
    // After a failure the names an earlier checkpoint made may not be on
    // the disk either.
    if (dirChanged || s.unsure) {
        if (ULONG rc = plat::syncDir(fname::kDataDir)) return fail(rc, true);
    }
    // The indexes written stay for the next change; the data file's changes
    // go to the caller, whose pages of the file follow them.
    std::array<std::unique_ptr<FileChanges>, layout::kFileCount> indexes;
    for (std::size_t f = 0; f < layout::kFileCount; ++f)
        if (s.files[f] && s.files[f]->whole && s.files[f]->exists) indexes[f] = std::move(s.files[f]);
    std::unique_ptr<FileChanges> data_ = std::move(s.files[layout::kData]);
    if (ULONG rc = startLog(s, s.salt + 1, true, true, true)) return fail(rc, true);
    s.unsure = false;
    s.keptIndexes = std::move(indexes);
    wrote.data = std::move(data_);
    s.keptAt = cache::state().forgets;
    return plat::kNoError;
}

void dropKeptIndexes(State &s) {
    for (auto &w : s.keptIndexes) w.reset();
}

ULONG frameStart(const State &s) { return s.end; }

void cutBack(State &s, ULONG at, bool durable) {
    s.known = false;
    ULONG rc = plat::setSize(s.log, at);
    if (rc == 0 && durable) rc = plat::sync(s.log);
    if (rc) s.unsure = true;
}

void forget(State &s) {
    s.dropChanges();
    dropKeptIndexes(s);
    (void)plat::close(s.log);
    s.known = false;
    s.end = 0;
    s.salt = 0;
    s.chain = 0;
    std::vector<unsigned char>().swap(s.frame);
}

ULONG emptyLogThere(const State &s, bool &there) {
    there = false;
    if (!s.empty()) return plat::kNoError;
    return plat::probe(fname::kLog, there, false);
}

ULONG removeLog(State &s) {
    (void)plat::close(s.log);
    s.known = false;
    s.end = 0;
    return plat::remove(fname::kLog);
}

}  // namespace tulva::wal
