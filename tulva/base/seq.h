// The entries of an index in memory, for the sorted-index module and the
// cache of index contents.
//
// A sequence is a list of blocks, each a run of consecutive entries. A
// block is read (its entries are here) or unread: it then stands for
// `count` entries of the index's file from entry `from` on, not read yet,
// and may know its last entry (`last`), so that a search can pass over it.
// A sequence may be made of unread blocks only (assignUnread), so that an
// index costs nothing until a search or a change reaches a part of it; a
// block is read when something needs its entries (read()).
//
// Invariants (valid(), asserted after every change in test builds):
// - `starts_[b]` is the number of entries in the blocks before b, and `n_`
//   the number in all of them;
// - a read block holds at least one entry, an unread one stands for at
//   least one and holds none;
// - `unread_` counts the unread blocks.
// Nothing changes an unread block: a change reads the block first. Two
// unread blocks side by side need not stand for entries side by side in
// the file (a read block between them may have been emptied); a read of
// several takes only those that do.
// Only entries of read blocks are handed out; asking for others is a
// fault of the caller (asserted).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "tulva.h"

namespace tulva::sidx {

// The entries of an index in memory, in order, kept in blocks of a few
// hundred: an insertion or removal anywhere moves only the entries of one
// block, so that a group of many changes to a large index stays cheap.
template <class E>
class Seq {
    struct Block {
        std::vector<E> entries;  // empty while unread
        bool read = true;
        bool lastKnown = false;  // an unread block's last entry is `last`
        ULONG count = 0;         // an unread block's entries
        ULONG from = 0;          // and where they are in the file
        E last{};
        ULONG size() const { return read ? static_cast<ULONG>(entries.size()) : count; }
        const E &back() const {
            assert((read || lastKnown) && "the last entry of an unread block is known");
            return read ? entries.back() : last;
        }
    };

public:
    static constexpr std::size_t kSplit = 1024;  // a block this full is halved
    static constexpr std::size_t kFill = 512;    // entries per block when filled at once

    ULONG size() const { return n_; }
    bool empty() const { return n_ == 0; }
    // Every block is read.
    bool whole() const { return unread_ == 0; }

    void clear() {
        blocks_.clear();
        starts_.clear();
        n_ = 0;
        unread_ = 0;
    }

    // Takes `count` entries from `data`.
    void assign(const E *data, ULONG count) {
        clear();
        for (ULONG i = 0; i < count; i += kFill) {
            ULONG take = count - i < kFill ? count - i : static_cast<ULONG>(kFill);
            starts_.push_back(i);
            Block &b = blocks_.emplace_back();
            b.entries.assign(data + i, data + i + take);
        }
        n_ = count;
        assert(valid());
    }

    // Stands for the `count` entries of a file, none read yet: blocks of
    // kFill, as assign() would make them once they are read.
    void assignUnread(ULONG count) {
        clear();
        for (ULONG i = 0; i < count; i += kFill) {
            Block &b = blocks_.emplace_back();
            b.read = false;
            b.count = count - i < kFill ? count - i : static_cast<ULONG>(kFill);
            b.from = i;
            starts_.push_back(i);
        }
        n_ = count;
        unread_ = blocks_.size();
        assert(valid());
    }

    // Appends `count` entries at the end in blocks of kFill, topping up the
    // last block first: an index read in pieces ends as assign() leaves it.
    void append(const E *data, ULONG count) {
        assert(whole() && "appended to a sequence that is read");
        while (count > 0) {
            if (blocks_.empty() || blocks_.back().entries.size() >= kFill) {
                starts_.push_back(n_);
                blocks_.emplace_back().entries.reserve(kFill);
            }
            std::vector<E> &last = blocks_.back().entries;
            const ULONG take = std::min<ULONG>(count, static_cast<ULONG>(kFill - last.size()));
            last.insert(last.end(), data, data + take);
            data += take;
            count -= take;
            n_ += take;
        }
    }

    // The blocks, for a search over their last entries and for reading.
    std::size_t blockCount() const { return blocks_.size(); }
    // The block that holds entry i (< size()).
    std::size_t blockAt(ULONG i) const { return blockOf(i); }
    bool isRead(std::size_t b) const { return blocks_[b].read; }
    ULONG blockStart(std::size_t b) const { return starts_[b]; }
    ULONG blockSize(std::size_t b) const { return blocks_[b].size(); }
    bool lastKnown(std::size_t b) const { return blocks_[b].read || blocks_[b].lastKnown; }
    const E &blockLast(std::size_t b) const { return blocks_[b].back(); }
    // An unread block's place in the file, and its last entry once known.
    ULONG fileFrom(std::size_t b) const { return blocks_[b].from; }
    void knowLast(std::size_t b, const E &e) {
        assert(!blocks_[b].read);
        blocks_[b].last = e;
        blocks_[b].lastKnown = true;
    }
    // A read block's entries.
    const E *blockData(std::size_t b) const {
        assert(blocks_[b].read);
        return blocks_[b].entries.data();
    }

    // Reads block b and the unread blocks beside it that stand for the
    // entries next to its own in the same piece of `piece` entries of the
    // file, in one read: `read(from, count, out)`
    // puts the file's entries [from, from + count) into `out` and returns
    // its code (what it could not read it leaves zero). The blocks hold
    // what it gave even when it failed: the caller's unit fails then, and
    // drops what it cached. Returns the read's code.
    template <class Read>
    ULONG read(std::size_t b, ULONG piece, Read &&reader) {
        if (blocks_[b].read) return 0;
        const ULONG area = blocks_[b].from / piece;
        std::size_t first = b, end = b + 1;
        auto joins = [&](std::size_t k) {  // block k follows block k - 1 in the file, in the piece
            const Block &a = blocks_[k - 1], &c = blocks_[k];
            return !a.read && !c.read && a.from + a.count == c.from && c.from / piece == area &&
                   a.from / piece == area;
        };
        while (first > 0 && joins(first)) --first;
        while (end < blocks_.size() && joins(end)) ++end;
        ULONG total = 0;
        for (std::size_t k = first; k < end; ++k) total += blocks_[k].count;
        std::vector<E> buf(total);
        const ULONG rc = reader(blocks_[first].from, total, buf.data());
        const E *at = buf.data();
        for (std::size_t k = first; k < end; ++k) {
            Block &block = blocks_[k];
            block.entries.assign(at, at + block.count);
            at += block.count;
            block.read = true;
            block.count = 0;
            --unread_;
        }
        assert(valid());
        return rc;
    }

    // Reads every block that holds an entry of [from, to); the first
    // failed read's code.
    template <class Read>
    ULONG readRange(ULONG from, ULONG to, ULONG piece, Read &&reader) {
        if (from >= to || whole()) return 0;
        ULONG rc = 0;
        for (std::size_t b = blockOf(from); b < blocks_.size() && starts_[b] < to; ++b) {
            ULONG r = read(b, piece, reader);
            if (rc == 0) rc = r;
        }
        return rc;
    }

    // After the file came to hold this sequence (the unit that changed it
    // reached the book): each unread block's entries are where the
    // sequence has them. Changes at `from` or later moved only the blocks
    // from the one that holds it on.
    void rebase(ULONG from = 0) {
        if (whole() || from >= n_) return;
        for (std::size_t b = blockOf(from); b < blocks_.size(); ++b)
            if (!blocks_[b].read) blocks_[b].from = starts_[b];
        assert(valid());
    }

    const E &operator[](ULONG i) const { return entryIn(blockOf(i), i); }
    // Entry i, which block b holds (blockAt(i)).
    const E &entryIn(std::size_t b, ULONG i) const {
        assert(blocks_[b].read && "an entry handed out is read");
        return blocks_[b].entries[i - starts_[b]];
    }

    void insert(ULONG p, const E &e) {
        if (blocks_.empty()) {
            blocks_.emplace_back().entries.assign(1, e);
            starts_.push_back(0);
            n_ = 1;
            return;
        }
        // The end of the sequence belongs to the last block.
        std::size_t b = p >= n_ ? blocks_.size() - 1 : blockOf(p);
        assert(blocks_[b].read && "a change is made to a read block");
        std::vector<E> &block = blocks_[b].entries;
        block.insert(block.begin() + (p - starts_[b]), e);
        ++n_;
        if (block.size() >= kSplit) {
            Block upper;
            upper.entries.assign(block.begin() + block.size() / 2, block.end());
            block.resize(block.size() / 2);
            const ULONG upperStart = starts_[b] + static_cast<ULONG>(block.size());
            blocks_.insert(blocks_.begin() + b + 1, std::move(upper));
            starts_.insert(starts_.begin() + b + 1, upperStart);
            ++b;
        }
        shiftFrom(b + 1, 1);
        assert(valid());
    }

    void erase(ULONG p) {
        std::size_t b = blockOf(p);
        assert(blocks_[b].read && "a change is made to a read block");
        std::vector<E> &block = blocks_[b].entries;
        block.erase(block.begin() + (p - starts_[b]));
        --n_;
        if (block.empty()) {
            blocks_.erase(blocks_.begin() + b);
            starts_.erase(starts_.begin() + b);
            shiftFrom(b, -1);
        } else {
            shiftFrom(b + 1, -1);
        }
        assert(valid());
    }

    // Copies entries [from, to) to `out`.
    void copyTo(ULONG from, ULONG to, E *out) const {
        forSpans(from, to, [&](const E *data, ULONG count) {
            std::memcpy(static_cast<void *>(out), data, count * sizeof(E));
            out += count;
        });
    }

    // The first block whose last entry `before` is false for, or
    // blockCount(): where the first entry of partitionPoint() lies.
    template <class Pred>
    std::size_t partitionBlock(Pred &&before) const {
        std::size_t lo = 0, hi = blocks_.size();
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            if (before(blocks_[mid].back()))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // partitionPoint() within block b (read), found by partitionBlock().
    template <class Pred>
    ULONG partitionIn(std::size_t b, Pred &&before) const {
        if (b == blocks_.size()) return n_;
        const std::vector<E> &block = blocks_[b].entries;
        assert(blocks_[b].read);
        auto it = std::partition_point(block.begin(), block.end(), before);
        return starts_[b] + static_cast<ULONG>(it - block.begin());
    }

    // The first entry for which `before` is false, where it holds for every
    // entry up to some point and for none after (as std::partition_point).
    template <class Pred>
    ULONG partitionPoint(Pred &&before) const {
        return partitionIn(partitionBlock(before), before);
    }

    // Hands entries [from, to) to `span(data, count)` a block's run at a time.
    template <class Span>
    void forSpans(ULONG from, ULONG to, Span &&span) const {
        if (from >= to) return;
        std::size_t b = blockOf(from);
        ULONG k = from - starts_[b];
        while (from < to) {
            const Block &block = blocks_[b];
            assert(block.read && "entries handed out are read");
            ULONG take = std::min<ULONG>(block.size() - k, to - from);
            span(block.entries.data() + k, take);
            from += take;
            ++b;
            k = 0;
        }
    }

    std::vector<E> toVector() const {
        std::vector<E> out(n_);
        copyTo(0, n_, out.data());
        return out;
    }

    class Iterator {
    public:
        using value_type = E;
        using difference_type = std::ptrdiff_t;
        using reference = const E &;
        using pointer = const E *;
        using iterator_category = std::forward_iterator_tag;
        Iterator() = default;
        Iterator(const Seq *s, std::size_t b, std::size_t k) : s_(s), b_(b), k_(k) {}
        const E &operator*() const { return s_->blocks_[b_].entries[k_]; }
        const E *operator->() const { return &**this; }
        Iterator &operator++() {
            if (++k_ == s_->blocks_[b_].entries.size()) {
                ++b_;
                k_ = 0;
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator &o) const { return b_ == o.b_ && k_ == o.k_; }

    private:
        const Seq *s_ = nullptr;
        std::size_t b_ = 0;
        std::size_t k_ = 0;
    };
    // Only over a sequence that is read whole.
    Iterator begin() const {
        assert(whole() && "a sequence walked is read whole");
        return {this, 0, 0};
    }
    Iterator end() const { return {this, blocks_.size(), 0}; }

    // The invariants of the top of this file.
    bool valid() const {
        ULONG at = 0;
        std::size_t unread = 0;
        if (starts_.size() != blocks_.size()) return false;
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const Block &block = blocks_[b];
            if (starts_[b] != at) return false;
            if (block.read ? block.entries.empty() : block.count == 0 || !block.entries.empty()) return false;
            if (!block.read) ++unread;
            at += block.size();
        }
        return at == n_ && unread == unread_;
    }

private:
    std::size_t blockOf(ULONG i) const {
        // The last block whose first entry is at or before i.
        auto it = std::upper_bound(starts_.begin(), starts_.end(), i);
        return static_cast<std::size_t>(it - starts_.begin()) - 1;
    }
    // The blocks from b on begin `by` entries later (an entry went in or
    // out before them): only the starts move.
    void shiftFrom(std::size_t b, int by) {
        for (; b < starts_.size(); ++b) starts_[b] += static_cast<ULONG>(by);
    }

    std::vector<Block> blocks_;
    std::vector<ULONG> starts_;
    ULONG n_ = 0;
    std::size_t unread_ = 0;
};

}  // namespace tulva::sidx
