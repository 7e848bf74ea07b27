// The write-ahead log: every committing unit's changes, as frames at the
// end of one file of the book, in front of the book's other files until a
// checkpoint writes them there. See wal.cpp for its invariants and format.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "book_layout.h"
#include "overlay.h"
#include "platform.h"
#include "rope.h"
#include "tulva.h"

namespace tulva::wal {

// What the log says of one file, over what its file on disk holds: for a
// file of bytes, the overlay of its new bytes (exists and size after the
// changes, disk bytes from the floor on gone); for an index, its whole
// content (the disk's, with the changes: read from the disk block by block
// as changes and reads reach it), and the lowest byte the changes touched.
struct FileChanges : ext::Overlay {
    std::string path;  // the name the file is made under
    bool whole = false;
    Rope content;
    ULONG lowest = 0;
    // A file of bytes: stretches above the floor (start to end) whose bytes
    // are the disk's, put there by a group before the frame that names
    // them (record kind 2); the new bytes lie over them.
    std::map<ULONG, ULONG> onDisk;
};

// A file's changes in a frame, as a unit keeps them (unit.h): new bytes
// over the file as it was, or, for an index, entries put in and taken out.
struct Change {
    const std::string *path = nullptr;
    bool exists = false;
    ULONG floor = 0;
    ULONG size = 0;
    std::map<ULONG, std::vector<unsigned char>> *extents = nullptr;
    // The view may take the extents over (they are the unit's, which ends).
    bool movable = false;
    // Index entries: each op is 1 byte (1 in, 2 out), 4 the entry's place,
    // then for an insertion the entry's bytes.
    bool entryOps = false;
    ULONG opCount = 0;
    std::span<const unsigned char> ops;
    // A file of bytes whose bytes in [diskFrom, diskTo) are on the disk
    // already, written and synced before the frame (a group's new records).
    ULONG diskFrom = 0;
    ULONG diskTo = 0;
};

struct Settings {
    ULONG checkpointBytes = 8u << 20;
    ULONG checkpointFrames = 10000;
    bool writeThrough = false;
};

struct State {
    plat::File log;       // kept open while the log has its name
    bool known = false;   // the frames below `end` are in `files`
    uint64_t salt = 0;
    uint64_t chain = 0;   // the last frame's checksum (the salt's before any)
    ULONG end = 0;        // where the next frame goes
    ULONG frames = 0;
    // What the last catchUp() read: how many frames, and the files they
    // changed.
    ULONG framesRead = 0;
    std::array<bool, layout::kFileCount> touched{};
    // The log's name in its directory is on the disk (synced after this
    // process made it, or before this process's first checkpoint).
    bool nameSynced = false;
    // A write, size change or sync of the log or of a checkpoint failed:
    // what it wrote may not be on the disk, and after a failed sync never
    // will be (the system may have dropped the pages while marking them
    // clean). Nothing is appended after such bytes: the next changing unit
    // first checkpoints the view, which rewrites every changed file from
    // memory, syncs the directory and starts the log afresh.
    bool unsure = false;
    std::array<std::unique_ptr<FileChanges>, layout::kFileCount> files;
    // The indexes this process's last checkpoint wrote, as their files now
    // hold them: the next change of one starts from here, not from a read
    // of the whole file. Gone when the files may have changed otherwise.
    std::array<std::unique_ptr<FileChanges>, layout::kFileCount> keptIndexes;
    uint64_t keptAt = 0;  // the cache's forgets when they were kept
    std::vector<unsigned char> frame;  // the frame being built, kept for its room
    Settings settings;

    bool empty() const { return frames == 0; }
    void dropChanges() {
        for (auto &f : files) f.reset();
        frames = 0;
    }
};

// What the log says of the file with key `key` (layout::fileKey), or null
// when it says nothing.
FileChanges *changesOf(State &s, const std::string &key);

// Reads [pos, pos+len) of a file as the log says it is (`got` as
// plat::readAt). `below` reads the disk's bytes under the floor.
template <class Below>
ULONG read(const FileChanges &c, ULONG pos, void *buf, ULONG len, ULONG *got, Below &&below);

// Brings the process's view up to the log, under the book's lock: reads
// the frames it has not seen. `mayBeStale` false when nothing can have
// changed the log since this process last looked (the change counter
// stands), so that nothing is looked at. `reloaded` tells whether the view
// was built afresh (another process reset the log: the book's files
// changed too).
ULONG catchUp(State &s, bool mayBeStale, bool &reloaded);

// Appends one frame of the changes, syncing the log when `durable`, and
// takes it into the view. On a failure the frame counts for nothing.
ULONG append(State &s, std::span<Change> changes, bool durable);

// What a checkpoint wrote into the book's files, for what is cached of the
// disk to follow: every file written, by key (layout::fileKey), and the
// data file's changes when it was written whole (after a failure it may
// have been written in part, and they are not there).
struct Wrote {
    std::vector<std::string> keys;
    std::unique_ptr<FileChanges> data;
};

// The checkpoint, under the exclusive lock: every file the log changes
// written once and synced, then the log emptied. `data` is the
// connection's handle on the data file (it holds the lock); `wrote` tells
// what reached the files, also when the checkpoint failed.
// With `undoFrom` (the log's length before the frames of one call) a
// checkpoint that fails puts the files back as they were and cuts those
// frames off, so that the call changed nothing (syncing as `durable`).
ULONG checkpoint(State &s, plat::File &data, Wrote &wrote, ULONG undoFrom = 0, bool durable = true);

// Where the next frame goes: the log's length as far as its frames count.
ULONG frameStart(const State &s);
// Cuts the log back to `at` (from frameStart()), so that the frames after
// it count for nothing; the view is read again.
void cutBack(State &s, ULONG at, bool durable);

// Whether a unit that just appended should checkpoint now.
bool due(const State &s);
// Whether the log must be checkpointed before anything is appended to it
// (State::unsure).
bool mustCheckpointFirst(const State &s);

// Forgets the view and closes the log (disconnect, reset); the log itself
// stays as it is.
void forget(State &s);
// The book's files may have changed behind this process's view (another
// process rolled back a journal, or checkpointed): the indexes the last
// checkpoint kept (State::keptIndexes) go.
void dropKeptIndexes(State &s);

// Whether the log holds no frame and is there to be removed, so that a
// book at rest has none; its removal. The caller holds the exclusive lock
// and moves the change counter between the two.
ULONG emptyLogThere(const State &s, bool &there);
ULONG removeLog(State &s);

// ---- the format (wal.cpp's top) ------------------------------------------------

inline constexpr ULONG kHeaderBytes = 32;
inline constexpr ULONG kFrameHeaderBytes = 32;

// The log's header for a salt.
std::array<unsigned char, kHeaderBytes> headerBytes(uint64_t salt);
// A frame's checksum: over its header's first 24 bytes and its body,
// chained from the checksum before it (the salt for the first frame).
uint64_t frameChecksum(uint64_t previous, std::span<const unsigned char> head, std::span<const unsigned char> body);

// ---- inline ------------------------------------------------------------------

template <class Below>
ULONG read(const FileChanges &c, ULONG pos, void *buf, ULONG len, ULONG *got, Below &&below) {
    if (!c.whole && c.onDisk.empty()) return c.Overlay::read(pos, buf, len, got, below);
    if (!c.whole) {
        if (ULONG rc = c.Overlay::read(pos, buf, len, got, below)) return rc;
        // The disk's stretches, then the new bytes over them again.
        auto *out = static_cast<unsigned char *>(buf);
        const ULONG have = c.exists ? c.size : 0;
        const ULONG end = pos < have ? pos + std::min(len, have - pos) : pos;
        auto r = c.onDisk.upper_bound(pos);
        if (r != c.onDisk.begin()) --r;
        for (; r != c.onDisk.end() && r->first < end; ++r) {
            const ULONG from = std::max(pos, r->first);
            const ULONG to = std::min(end, r->second);
            if (from >= to) continue;
            ULONG n = 0;
            if (ULONG rc = below(from, out + (from - pos), to - from, &n)) return rc;
            if (n < to - from) return plat::kReadFault;  // the disk holds them: it is damaged
            auto it = c.extents.upper_bound(from);
            if (it != c.extents.begin()) --it;
            for (; it != c.extents.end() && it->first < to; ++it) {
                const ULONG b = std::max(from, it->first);
                const ULONG x = std::min(to, it->first + static_cast<ULONG>(it->second.size()));
                if (b < x) std::memcpy(out + (b - pos), it->second.data() + (b - it->first), x - b);
            }
        }
        return plat::kNoError;
    }
    const ULONG size = c.exists ? c.size : 0;
    const ULONG avail = pos < size ? std::min(len, size - pos) : 0;
    if (got) *got = avail;
    if (avail > 0) {
        if (ULONG rc = c.content.load(pos, pos + avail)) return rc;
        c.content.read(pos, static_cast<unsigned char *>(buf), avail);
    }
    if (got) return plat::kNoError;
    return avail == len ? plat::kNoError : plat::kReadFault;
}

}  // namespace tulva::wal
