// The sorted-index technique shared by every index file: a header-less file
// of fixed-size entries in key order, searched by halving and changed by
// inserting or removing one entry, read by position so that a call reads
// only what it looks at. Each index supplies only its entry type, its
// comparison and the start of its search.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstring>
#include <initializer_list>
#include <string>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <vector>

#include "index_cache.h"
#include "platform.h"
#include "seq.h"
#include "write_point.h"

namespace tulva::sidx {

// Where the halving search starts (lo, hi, first probe), for n entries.
enum class Start {
    Insertion,  // lo 0, hi n-1, probe n/2
    Midpoint,   // lo 0, hi n-1, probe (n-1)/2
    OpenEnd,    // lo 0, hi n,   probe n/2; position n counts as "key greater"
};

struct Search {
    ULONG probe;  // where the search stopped
    int c;        // sign of the last comparison (key against entry at probe)
    ULONG lo;
    ULONG hi;     // the final hi
    ULONG n;      // entries searched

    [[nodiscard]] bool found() const { return c == 0; }
    // Where a new entry goes: after the probe when the key was greater (the
    // open-end start can stop at n itself, which is already past the end).
    [[nodiscard]] ULONG insertionPoint() const { return c > 0 && probe < n ? probe + 1 : probe; }
};

[[nodiscard]] inline int sign(long long v) { return (v > 0) - (v < 0); }

// The halving search. `cmp(i)` compares the key with entry i (negative,
// zero, positive); it is never called for a position >= n. With no entries
// the search finds nothing and the insertion point is 0.
template <class Cmp>
[[nodiscard]] Search halvingSearch(ULONG n, Start start, Cmp &&cmp) {
    if (n == 0) return {0, -1, 0, 0, 0};
    ULONG lo = 0;
    ULONG hi = start == Start::OpenEnd ? n : n - 1;
    ULONG probe = start == Start::Midpoint ? (n - 1) / 2 : n / 2;
    auto compareAt = [&](ULONG p) { return p < n ? sign(cmp(p)) : 1; };
    int c = compareAt(probe);
    while (c != 0 && lo != hi) {
        if (c > 0) {
            if (probe == lo) ++probe;
            lo = probe;
        } else {
            hi = probe;
        }
        probe = lo + (hi - lo) / 2;
        c = compareAt(probe);
    }
    return {probe, c, lo, hi, n};
}

// Signed 32-bit difference, the comparison of the record-number indexes.
[[nodiscard]] inline int compareDifference(ULONG key, ULONG value) {
    return sign(static_cast<LONG>(key - value));
}

// Byte order of the key texts "%8x%s": the number in 8 blank-padded
// lower-case hex digits, then the text. The number part has a fixed width
// and blank < digits < a-f, so this is the number numerically, then the text
// bytes (unsigned), a text that begins a longer one sorting first.
[[nodiscard]] inline int compareNumberText(ULONG keyNum, std::string_view keyText, ULONG num, std::string_view text) {
    if (keyNum != num) return keyNum < num ? -1 : 1;
    std::size_t common = keyText.size() < text.size() ? keyText.size() : text.size();
    if (int c = common ? std::memcmp(keyText.data(), text.data(), common) : 0) return sign(c);
    return sign(static_cast<long long>(keyText.size()) - static_cast<long long>(text.size()));
}

// The first entry whose key is not less than the key (the first of several
// equal ones, or where the key would go): the halving search with equal keys
// counted as smaller, so that it never stops inside a run of equal keys.
template <class Cmp>
[[nodiscard]] ULONG firstNotLess(ULONG n, Cmp &&cmp) {
    return halvingSearch(n, Start::Insertion, [&](ULONG i) {
               int c = sign(cmp(i));
               return c == 0 ? -1 : c;
           }).insertionPoint();
}

// Placement among equal keys that goes forward: from the equal entry where
// the search stopped, over following equal entries, but not past the
// search's final hi. Without an equal entry, the usual insertion point.
template <class Eq>
[[nodiscard]] ULONG forwardOverEqualsToHi(const Search &s, Eq &&equalAt) {
    if (!s.found()) return s.insertionPoint();
    ULONG p = s.probe;
    while (p < s.hi && equalAt(p)) ++p;
    return p;
}

// Byte comparison of two field images, as unsigned bytes.
[[nodiscard]] inline int compareBytes(const void *a, const void *b, std::size_t len) {
    return sign(std::memcmp(a, b, len));
}

// Numeric order of unsigned 32-bit fields, first field first. It is also the
// byte order of their key texts made with "%8x" per field: every field is
// exactly 8 characters, and blank < digits < a-f.
[[nodiscard]] inline int compareFields(std::initializer_list<ULONG> key, std::initializer_list<ULONG> entry) {
    const ULONG *e = entry.begin();
    for (ULONG k : key) {
        if (e == entry.end()) return 1;
        if (k != *e) return k < *e ? -1 : 1;
        ++e;
    }
    return e == entry.end() ? 0 : -1;
}

// The run of consecutive entries around `at` for which `same(i)` holds, as
// [begin, end); empty at `at` when `at` is not one of them. Lets a caller go
// from wherever the search stopped to the first or past the last of a run.
struct Run {
    ULONG begin;
    ULONG end;
    [[nodiscard]] ULONG size() const { return end - begin; }
};

template <class Same>
[[nodiscard]] Run runAround(ULONG n, ULONG at, Same &&same) {
    if (at >= n || !same(at)) return {at, at};
    ULONG begin = at;
    while (begin > 0 && same(begin - 1)) --begin;
    ULONG end = at + 1;
    while (end < n && same(end)) ++end;
    return {begin, end};
}

// Clears every byte of an entry, alignment gaps included: the files keep
// them zero and the maintenance compares whole images.
template <class E>
void clear(E &entry) {
    static_assert(std::is_trivially_copyable_v<E>);
    std::memset(&entry, 0, sizeof entry);
}

// Sets every byte after the text's terminator to zero.
inline void zeroFill(char *field, std::size_t size) {
    std::size_t len = strnlen(field, size);
    if (len < size) std::memset(field + len, 0, size - len);
}

// Copies a text into a zeroed index field, terminator included.
inline void copyText(char *field, std::size_t size, const char *text) {
    std::memset(field, 0, size);
    std::size_t len = strnlen(text, size - 1);
    std::memcpy(field, text, len);
}

// An index file for the length of one call, read by position: the search
// reads the blocks around the entries it probes, a walk reads the blocks it
// passes, and a change moves only the entries after its point, in large
// positioned chunks. loadAll() brings every entry into memory for scans; a
// change then writes from memory. The bytes a change leaves in the file are
// those of rewriting it whole from the changed list.
//
// When the call may use the cache of index contents (index_cache.h), the
// entries come from the index's slot and the file is opened only to be
// written or to read what the slot has not read yet; inside a group a
// change stays in the slot until the group commits. A small index fills
// its slot at once; a large one fills it a piece at a time (64 KiB of the
// file, read as committed), as searches and changes reach its parts: the
// first call after a connect reads what it looks at, as later ones do.
// The searches that rely on the index's order (knownInOrder()) learn it,
// at the first question, by one pass over the file that keeps nothing but
// each block's last entry: the order of a file is not known without
// looking at every entry, and the answers must be those of the halving
// search wherever it does not hold.
template <class E, ULONG ChunkBytes = (1u << 20)>
class Entries {
    static_assert(std::is_trivially_copyable_v<E>);

public:
    Entries() = default;
    Entries(const Entries &) = delete;
    Entries &operator=(const Entries &) = delete;

    static constexpr ULONG kEntrySize = sizeof(E);
    // Entries read around a probe: a few kilobytes, one read.
    static constexpr ULONG kBlockEntries = 4096 / kEntrySize ? 4096 / kEntrySize : 1;
    // An index this small is read whole at its open.
    static constexpr ULONG kSmallBytes = 3 * 4096;
    // Entries moved by one read and one write.
    static constexpr ULONG kChunkEntries = ChunkBytes / kEntrySize ? ChunkBytes / kEntrySize : 1;
    // Entries read at a time into a slot: a piece that stays in the
    // processor's cache while it is copied into the slot's blocks.
    static constexpr ULONG kFillEntries = (64u << 10) / kEntrySize ? (64u << 10) / kEntrySize : 1;

    // Opens the index (open or create) and takes its length. Trailing bytes
    // that are not a whole entry (damage) do not count as an entry.
    // `path` is one of the names of filenames.h, which live as long as the
    // program: it is kept, not copied (an index is opened on every call).
    ULONG open(const char *path) {
        path_ = path;
        if (cache::Slot<E> *slot = cache::slotFor<E>()) {
            if (!slot->valid) {
                if (ULONG rc = openFile()) return rc;
                ULONG len = wp::length(file_);
                const ULONG count = len / kEntrySize;
                if (count > kFillEntries && !slot->touched && asCommitted(len)) {
                    // Read as searches and changes reach it.
                    slot->entries.assignUnread(count);
                    slot->bytes = len;
                    slot->orderKnown = !cache::kHasOrder<E>;
                    slot->ascending = false;
                    slot->valid = true;
                    slot_ = slot;
                    mem_ = &slot->entries;
                    whole_ = true;
                    n_ = count;
                    bytes_ = len;
                    return plat::kNoError;
                }
                // Read a piece at a time into the slot's blocks: a copy of a
                // large index whole first costs more in fresh pages than the
                // read itself.
                std::vector<E> chunk(std::min(count, kFillEntries));
                cache::SlotReads into;
                slot->entries.clear();
                bool failed = false;
                bool ascending = cache::inOrder<E>(nullptr, 0, nullptr);  // an empty index's answer
                E last{};
                for (ULONG at = 0; at < count && !failed;) {
                    const ULONG k = std::min(count - at, kFillEntries);
                    failed = readRange(at, at + k, chunk.data()) != plat::kNoError;
                    slot->entries.append(chunk.data(), k);
                    ascending = ascending && cache::inOrder(chunk.data(), k, at ? &last : nullptr);
                    last = chunk[k - 1];
                    at += k;
                }
                if (failed) {
                    // For this call only: what a failed read gave is not the file.
                    std::vector<E> read(count);
                    slot->entries.copyTo(0, slot->entries.size(), read.data());
                    slot->entries.clear();
                    n_ = count;
                    bytes_ = len;
                    all_.assign(read.data(), n_);
                    whole_ = true;
                    return plat::kNoError;
                }
                slot->bytes = len;
                slot->ascending = ascending;
                slot->orderKnown = true;
                assert(ascending == cache::inOrder(slot->entries) && "the order taken as read is the index's");
                slot->valid = true;
            }
            slot_ = slot;
            mem_ = &slot->entries;
            whole_ = true;
            n_ = mem_->size();
            bytes_ = slot->bytes;
            return plat::kNoError;
        }
        if (ULONG rc = openFile()) return rc;
        bytes_ = wp::length(file_);
        n_ = bytes_ / kEntrySize;
        // A small index is read in one go: fewer reads than its blocks.
        if (n_ * kEntrySize <= kSmallBytes) loadAll();
        return plat::kNoError;
    }

    ULONG n() const { return n_; }
    // The file's length in bytes, a damaged tail included.
    ULONG bytes() const { return bytes_; }
    // The entries are in memory, or in the slot (read as they are reached).
    bool loaded() const { return whole_; }
    // The entries are known to be in the index's order (cache::ordered), so
    // that a search may go straight to where the halving search ends. The
    // first question about a lazily filled slot looks at every entry.
    bool knownInOrder() {
        if (!slot_) return false;
        if (!slot_->orderKnown) learnOrder();
        return slot_->orderKnown && slot_->ascending;
    }
    // As Seq::partitionPoint, over entries in memory (loaded()), known to
    // be in order: a lazily filled slot's blocks are passed over by their
    // last entries, and only the block the point lies in is read.
    template <class Pred>
    ULONG partitionPoint(Pred &&before) {
        assert(!slot_ || (slot_->orderKnown && slot_->ascending) || mem_->whole());
        std::size_t b = mem_->partitionBlock(before);
        if (b < mem_->blockCount()) readBlockOf(b);
        return mem_->partitionIn(b, before);
    }

    // Entry i (< n). An entry that cannot be read is all zero bytes.
    E at(ULONG i) {
        if (whole_) {
            if (mem_->whole()) return (*mem_)[i];
            const std::size_t b = mem_->blockAt(i);
            readBlockOf(b);
            return mem_->entryIn(b, i);
        }
        for (const Block &b : blocks_)
            if (i >= b.first && i < b.first + b.entries.size()) return b.entries[i - b.first];
        return readBlock(i);
    }

    // Every entry, read at once; later changes keep the copy current.
    const Seq<E> &loadAll() {
        if (whole_) {
            readEntries(0, n_);
        } else {
            std::vector<E> read(n_);
            (void)readRange(0, n_, read.data());  // what cannot be read is zero, as an entry read alone
            all_.assign(read.data(), n_);
            blocks_.clear();
            whole_ = true;
        }
        return *mem_;
    }

    // Inserts `entry` at point p (0..n).
    ULONG insert(ULONG p, const E &entry) {
        cache::OwnWrites own;  // the slot follows these writes itself
        if (p > n_) p = n_;
        blocks_.clear();
        if (whole_) {
            // The block the entry goes into, and the one before it for the order.
            readEntries(p > 0 ? p - 1 : 0, std::min(p + 1, n_));
            if (slot_ && slot_->orderKnown) slot_->ascending = slot_->ascending && cache::fitsOrder(*mem_, p, entry);
            mem_->insert(p, entry);
            ++n_;
            if (slot_) slot_->moved(p);
            assert((!slot_ || !slot_->orderKnown || !slot_->ascending || cache::orderedAround(*mem_, p)) &&
                   "an index kept in order is in order around the entry put in");
            ULONG rc = kept(p) ? plat::kNoError : changeAt(p, &entry);
            if (rc == plat::kNoError) setBytes(std::max(bytes_, n_ * kEntrySize));
            return failed(rc);
        }
        if (ULONG rc = openFile()) return rc;
        ULONG tail = n_ - p;
        ULONG rc = plat::kNoError;
        if (tail < kChunkEntries) {
            // One read of the tail, one write of the entry and the tail.
            std::vector<E> buf(tail + 1);
            buf[0] = entry;
            rc = readRange(p, n_, buf.data() + 1);
            if (rc == plat::kNoError) rc = wp::writeAt(file_, p * kEntrySize, buf.data(), (tail + 1) * kEntrySize);
        } else {
            // From the end backwards, so that no entry is overwritten before it moved.
            std::vector<E> buf(kChunkEntries);
            for (ULONG end = n_; end > p && rc == plat::kNoError;) {
                ULONG begin = end - p > kChunkEntries ? end - kChunkEntries : p;
                rc = readRange(begin, end, buf.data());
                if (rc == plat::kNoError)
                    rc = wp::writeAt(file_, (begin + 1) * kEntrySize, buf.data(), (end - begin) * kEntrySize);
                end = begin;
            }
            if (rc == plat::kNoError) rc = wp::writeAt(file_, p * kEntrySize, &entry, kEntrySize);
        }
        ++n_;
        if (rc == plat::kNoError) bytes_ = std::max(bytes_, n_ * kEntrySize);
        return rc;
    }

    // Removes entry p (0..n-1): the entries after it move one place
    // earlier, then the file is cut to the new length. An emptied index
    // stays as an empty file.
    ULONG remove(ULONG p) {
        cache::OwnWrites own;
        if (p >= n_) return plat::kNoError;
        blocks_.clear();
        if (whole_) {
            readEntries(p, p + 1);
            mem_->erase(p);
            --n_;
            if (slot_) slot_->moved(p);
            ULONG rc = kept(p) ? plat::kNoError : changeAt(p, nullptr);
            if (rc == plat::kNoError) setBytes(n_ * kEntrySize);
            return failed(rc);
        }
        if (ULONG rc = openFile()) return rc;
        ULONG rc = plat::kNoError;
        std::vector<E> buf(std::min(n_ - p - 1, kChunkEntries));
        for (ULONG begin = p + 1; begin < n_ && rc == plat::kNoError;) {
            ULONG end = n_ - begin > kChunkEntries ? begin + kChunkEntries : n_;
            rc = readRange(begin, end, buf.data());
            if (rc == plat::kNoError)
                rc = wp::writeAt(file_, (begin - 1) * kEntrySize, buf.data(), (end - begin) * kEntrySize);
            begin = end;
        }
        --n_;
        ULONG rs = wp::setSize(file_, n_ * kEntrySize);
        if (rs == plat::kNoError) bytes_ = n_ * kEntrySize;
        return rc ? rc : rs;
    }

    // Removes the index file itself (an index whose last entry went).
    ULONG removeFile() {
        cache::OwnWrites own;
        if (file_.isOpen()) (void)plat::close(file_);  // opened here; the removal needs it closed
        if (slot_) {
            slot_->drop();
            slot_->touched = true;
        }
        slot_ = nullptr;
        return wp::remove(path_);
    }

private:
    struct Block {
        ULONG first;
        std::vector<E> entries;
    };

    ULONG openFile() {
        cache::OwnWrites own;
        if (file_.isOpen()) return plat::kNoError;
        return wp::open(path_, plat::OpenMode::OpenOrCreate, file_);
    }

    // Whether the file, as the unit sees it, is the file as committed: a
    // slot may then be read from the latter a piece at a time.
    bool asCommitted(ULONG len) {
        bool exists = false;
        ULONG committed = 0;
        return wp::committedSize(file_, exists, committed) == plat::kNoError && exists && committed == len;
    }

    // Reads a lazily filled slot's entries [from, to) that are not read yet.
    void readEntries(ULONG from, ULONG to) {
        if (!mem_->whole()) (void)mem_->readRange(from, to, kFillEntries, unreadEntries());
    }
    void readBlockOf(std::size_t b) {
        if (!mem_->isRead(b)) (void)mem_->read(b, kFillEntries, unreadEntries());
    }
    // How an unread block is read: from the file as committed before the
    // unit, where its entries are whatever the unit changed. A failed read
    // fails the unit (the write point), which then drops the slot.
    auto unreadEntries() {
        return [this](ULONG from, ULONG count, E *out) -> ULONG {
            cache::SlotReads into;  // the slot keeps these entries; the file's pages need not
            ULONG rc = openFile();
            if (rc == plat::kNoError) rc = wp::readCommitted(file_, from * kEntrySize, out, count * kEntrySize);
            if (rc != plat::kNoError) std::memset(static_cast<void *>(out), 0, count * kEntrySize);
            return rc;
        };
    }

    // The order of a lazily filled slot: its read blocks as they are, its
    // unread ones read from the file a piece at a time into one buffer,
    // each noting its last entry. Stops at the first entry out of order;
    // a failed read leaves the order unknown (the unit fails).
    void learnOrder() {
        if constexpr (cache::kHasOrder<E>) {
            Seq<E> &seq = *mem_;
            std::vector<E> buf;
            bool ascending = true;
            bool any = false;
            E previous{};
            auto take = [&](const E *data, ULONG count) {
                if (count == 0) return;
                ascending = ascending && cache::inOrder(data, count, any ? &previous : nullptr);
                previous = data[count - 1];
                any = true;
            };
            for (std::size_t b = 0; b < seq.blockCount() && ascending; ++b) {
                if (seq.isRead(b)) {
                    take(seq.blockData(b), seq.blockSize(b));
                    continue;
                }
                // A run of unread blocks that follow each other in the file, read in pieces.
                std::size_t end = b + 1;
                while (end < seq.blockCount() && !seq.isRead(end) &&
                       seq.fileFrom(end) == seq.fileFrom(end - 1) + seq.blockSize(end - 1))
                    ++end;
                const ULONG from = seq.fileFrom(b);
                const ULONG count = seq.fileFrom(end - 1) + seq.blockSize(end - 1) - from;
                std::size_t k = b;  // the next block whose last entry is to be noted
                for (ULONG at = 0; at < count && ascending;) {
                    const ULONG part = std::min(count - at, kFillEntries);
                    buf.resize(part);
                    if (unreadEntries()(from + at, part, buf.data()) != plat::kNoError) return;
                    take(buf.data(), part);
                    for (; k < end && seq.fileFrom(k) + seq.blockSize(k) <= from + at + part; ++k)
                        seq.knowLast(k, buf[seq.fileFrom(k) + seq.blockSize(k) - 1 - (from + at)]);
                    at += part;
                }
                b = end - 1;
            }
            slot_->ascending = ascending;
            slot_->orderKnown = true;
        }
    }

    // Inside a group a change of a cached index waits for the commit,
    // which writes the entries from the first changed one on: they are read.
    bool kept(ULONG p) {
        if (!slot_ || !cache::keepingChanges()) return false;
        readEntries(p, n_);
        if (!slot_->dirty || p < slot_->dirtyFrom) slot_->dirtyFrom = p;
        slot_->dirty = true;
        if (slot_->path != path_) slot_->path = path_;
        return true;
    }

    void setBytes(ULONG b) {
        bytes_ = b;
        if (slot_) slot_->bytes = b;
    }

    // A cached index whose file could not be changed no longer shows the
    // file: it is read again by the next call.
    ULONG failed(ULONG rc) {
        if (rc != plat::kNoError && slot_) {
            all_ = *mem_;
            mem_ = &all_;
            slot_->drop();
            slot_->touched = true;
            slot_ = nullptr;
        }
        return rc;
    }

    // A change at p of an index in memory: the entry put in (`entry`) or
    // taken out. A cached index tells the write point of the change itself,
    // so that the entries after p are not written; else they are, and the
    // file is cut after a removal.
    ULONG changeAt(ULONG p, const E *entry) {
        if (ULONG rc = openFile()) return rc;
        ULONG rc = plat::kNoError;
        if (slot_ && (entry ? wp::putEntry(file_, p, entry, kEntrySize, rc) : wp::takeEntry(file_, p, kEntrySize, rc)))
            return rc;
        if (entry) return writeFrom(p);
        if (p < n_) rc = writeFrom(p);
        return rc ? rc : wp::setSize(file_, n_ * kEntrySize);
    }

    // Writes the entries in memory from p to the end, in one write.
    // Block by block: the bytes are those of one write, without a copy.
    ULONG writeFrom(ULONG p) {
        if (ULONG rc = openFile()) return rc;
        readEntries(p, n_);
        ULONG rc = plat::kNoError;
        ULONG at = p * kEntrySize;
        wp::expectRun(file_, at, (n_ - p) * kEntrySize);
        mem_->forSpans(p, n_, [&](const E *data, ULONG count) {
            if (rc == plat::kNoError) rc = wp::writeAt(file_, at, data, count * kEntrySize);
            at += count * kEntrySize;
        });
        return rc;
    }

    // Reads entries [begin, end) into `out`; what cannot be read is zero.
    ULONG readRange(ULONG begin, ULONG end, E *out) {
        if (end <= begin) return plat::kNoError;
        ULONG len = (end - begin) * kEntrySize;
        ULONG got = 0;
        ULONG rc = wp::readAt(file_, begin * kEntrySize, out, len, &got);
        if (got < len) std::memset(reinterpret_cast<unsigned char *>(out) + got, 0, len - got);
        return rc;
    }

    E readBlock(ULONG i) {
        ULONG first = i / kBlockEntries * kBlockEntries;
        ULONG end = first + kBlockEntries < n_ ? first + kBlockEntries : n_;
        // A handful of blocks: the last probes of a search and a walk's
        // current block stay; older ones make room.
        if (blocks_.size() >= 8) blocks_.erase(blocks_.begin());
        Block &b = blocks_.emplace_back(Block{first, std::vector<E>(end - first)});
        (void)readRange(first, end, b.entries.data());  // what cannot be read is zero
        return b.entries[i - first];
    }

    const char *path_ = "";
    plat::File file_;
    ULONG n_ = 0;
    ULONG bytes_ = 0;
    bool whole_ = false;
    Seq<E> all_;
    Seq<E> *mem_ = &all_;
    cache::Slot<E> *slot_ = nullptr;
    std::vector<Block> blocks_;
};

}  // namespace tulva::sidx
