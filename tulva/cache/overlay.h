// New bytes of a file kept in memory over the file as it was: disjoint
// stretches by position (extents), and the overlay they make with the
// file's existence, size and floor. A unit of work keeps its changes so
// (unit.h), and the write-ahead log its view of what the frames changed
// (wal.h); both read through the one overlay below.
//
// Invariants (asserted in the test and sanitizer builds, each where it is
// cheap: around a put, and over a frame's changes as the log takes them):
// extents are disjoint; within an overlay they lie inside its size.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "platform.h"
#include "tulva.h"

namespace tulva::ext {

using Extents = std::map<ULONG, std::vector<unsigned char>>;

// Appends past this many bytes of one extent start the next one.
inline constexpr std::size_t kChunk = 8u << 20;

// Room for `need` bytes. A group's appended records make one extent of
// many megabytes: filling fresh memory costs a fault per page, so a large
// one asks for large pages.
inline void grow(std::vector<unsigned char> &bytes, std::size_t need) {
    if (bytes.capacity() >= need) return;
    const std::size_t room = std::max(need, bytes.capacity() * 2);
    constexpr std::size_t kLarge = 4u << 20;
    if (room < kLarge) {
        bytes.reserve(room);
        return;
    }
    // The advice before the bytes move in, so that their pages come large.
    std::vector<unsigned char> fresh;
    fresh.reserve(room);
    plat::preferLargePages(fresh.data(), fresh.capacity());
    fresh.assign(bytes.begin(), bytes.end());
    bytes.swap(fresh);
}

// Where new buffers come from (a unit reuses those of earlier units), and
// how much room a new one is to have for a run of writes announced.
struct Buffers {
    std::vector<unsigned char> (*fresh)() = nullptr;
    std::size_t room = 0;
    std::vector<unsigned char> take() const { return fresh ? fresh() : std::vector<unsigned char>(); }
};

// Whether the extent at `it` keeps clear of its neighbours: what a put
// must leave (checked around the change, so that it costs nothing more
// in a large map).
inline bool disjointAround(const Extents &ext, Extents::const_iterator it) {
    if (it == ext.end()) return true;
    const ULONG end = it->first + static_cast<ULONG>(it->second.size());
    if (it != ext.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second.size() > it->first) return false;
    }
    auto next = std::next(it);
    return next == ext.end() || end <= next->first;
}

// Whether every extent keeps clear of the next and ends by `size`.
inline bool disjointWithin(const Extents &ext, ULONG size) {
    uint64_t reached = 0;
    for (const auto &[pos, bytes] : ext) {
        if (pos < reached) return false;
        reached = static_cast<uint64_t>(pos) + bytes.size();
    }
    return reached <= size;
}

// Puts new bytes over [pos, pos+len), merging with the extents they touch.
inline void put(Extents &ext, ULONG pos, const unsigned char *data, ULONG len, const Buffers &buffers = {}) {
    const ULONG end = pos + len;
    auto it = ext.upper_bound(pos);
    if (it != ext.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second.size() >= pos) it = prev;
    }
    // Common cases: inside or at the end of one extent that nothing follows
    // within the new bytes.
    if (it != ext.end() && it->first <= pos) {
        auto next = std::next(it);
        if (next == ext.end() || next->first >= end) {
            std::vector<unsigned char> &bytes = it->second;
            std::size_t off = pos - it->first;
            // A long run of appends goes on in an extent of its own rather
            // than moving a full one to larger memory.
            if (off == bytes.size() && bytes.size() >= kChunk && bytes.size() + len > bytes.capacity()) {
                std::vector<unsigned char> fresh = buffers.take();
                grow(fresh, std::max<std::size_t>(kChunk, len));
                fresh.insert(fresh.end(), data, data + len);
                ext.emplace_hint(next, pos, std::move(fresh));
                return;
            }
            // What lies past the extent's end is appended, not first cleared.
            std::size_t inside = off < bytes.size() ? std::min<std::size_t>(len, bytes.size() - off) : 0;
            if (inside) std::memcpy(bytes.data() + off, data, inside);
            if (inside < len) {
                grow(bytes, bytes.size() + (len - inside));
                bytes.insert(bytes.end(), data + inside, data + len);
            }
            return;
        }
    }
    ULONG start = pos;
    std::vector<unsigned char> bytes = buffers.take();
    if (buffers.room) grow(bytes, std::max<std::size_t>(buffers.room, len));
    if (it != ext.end() && it->first < pos) {
        start = it->first;
        bytes.assign(it->second.begin(), it->second.begin() + (pos - it->first));
    }
    bytes.insert(bytes.end(), data, data + len);
    while (it != ext.end() && it->first <= end) {
        ULONG itEnd = it->first + static_cast<ULONG>(it->second.size());
        if (itEnd > end) bytes.insert(bytes.end(), it->second.begin() + (end - it->first), it->second.end());
        it = ext.erase(it);
    }
    [[maybe_unused]] auto placed = ext.emplace(start, std::move(bytes)).first;
    assert(disjointAround(ext, placed));
}

// Puts `below` under `top`: its bytes where `top` has none. For new bytes
// that take over from older ones without a copy of the new.
inline void underlay(Extents &top, const Extents &below) {
    for (const auto &[start, bytes] : below) {
        ULONG at = start;
        const ULONG end = start + static_cast<ULONG>(bytes.size());
        auto it = top.upper_bound(at);
        if (it != top.begin()) --it;
        while (at < end) {
            // The next stretch of `top` at or after `at`.
            while (it != top.end() && it->first + it->second.size() <= at) ++it;
            const ULONG gapEnd = it == top.end() ? end : std::min<ULONG>(end, std::max<ULONG>(at, it->first));
            if (gapEnd > at) {
                put(top, at, bytes.data() + (at - start), gapEnd - at);
                it = top.upper_bound(at);
                if (it != top.begin()) --it;
                at = gapEnd;
                continue;
            }
            at = std::min<ULONG>(end, it->first + static_cast<ULONG>(it->second.size()));
        }
    }
}

// Drops every byte from `size` on.
inline void cut(Extents &ext, ULONG size) {
    auto it = ext.lower_bound(size);
    ext.erase(it, ext.end());
    if (!ext.empty()) {
        auto last = std::prev(ext.end());
        ULONG end = last->first + static_cast<ULONG>(last->second.size());
        if (end > size) last->second.resize(size - last->first);
    }
}

// A file as new bytes over what it was: whether it exists now, its size,
// the floor from which its old bytes are gone (cut away or removed), and
// the new bytes, disjoint and within the size.
struct Overlay {
    bool exists = false;
    ULONG size = 0;
    ULONG floor = 0;
    Extents extents;

    // Reads [pos, pos+len) as the overlay says: the old bytes below the
    // floor (`below(at, out, n, &got)` reads them), zeros above it, then
    // the new bytes. With `got` the bytes there are; without, fewer than
    // `len` is plat::kReadFault.
    template <class Below>
    ULONG read(ULONG pos, void *buf, ULONG len, ULONG *got, Below &&below) const;
};

template <class Below>
ULONG Overlay::read(ULONG pos, void *buf, ULONG len, ULONG *got, Below &&below) const {
    auto *out = static_cast<unsigned char *>(buf);
    const ULONG have = exists ? size : 0;
    const ULONG avail = pos < have ? std::min(len, have - pos) : 0;
    if (got) *got = avail;
    const ULONG end = pos + avail;
    auto at = extents.upper_bound(pos);
    if (avail && at != extents.begin()) {
        // Mostly the bytes lie inside one extent (a record just written).
        const auto &[first, bytes] = *std::prev(at);
        if (first + bytes.size() >= end) {
            std::memcpy(out, bytes.data() + (pos - first), avail);
            return got || avail == len ? plat::kNoError : plat::kReadFault;
        }
    }
    if (avail) {
        ULONG fromDisk = 0;
        const ULONG diskEnd = std::min(end, floor);
        if (diskEnd > pos) {
            if (ULONG rc = below(pos, out, diskEnd - pos, &fromDisk)) return rc;
        }
        if (fromDisk < avail) std::memset(out + fromDisk, 0, avail - fromDisk);
        auto it = at;
        if (it != extents.begin()) --it;
        for (; it != extents.end() && it->first < end; ++it) {
            const ULONG b = std::max(pos, it->first);
            const ULONG x = std::min(end, it->first + static_cast<ULONG>(it->second.size()));
            if (b < x) std::memcpy(out + (b - pos), it->second.data() + (b - it->first), x - b);
        }
    }
    return got || avail == len ? plat::kNoError : plat::kReadFault;
}

}  // namespace tulva::ext
