// The entries of an index in memory, for the sorted-index module and the
// cache of index contents.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "tulva.h"

namespace tulva::sidx {

// The entries of an index in memory, in order, kept in blocks of a few
// hundred: an insertion or removal anywhere moves only the entries of one
// block, so that a group of many changes to a large index stays cheap.
// Where each block starts is a sum of the sizes before it, kept in a
// binary indexed tree over the blocks: an insertion updates it in a few
// steps rather than renumbering every block after its own.
// Invariants: blocks are never empty; the tree sums the blocks' sizes.
template <class E>
class Seq {
public:
    static constexpr std::size_t kSplit = 1024;  // a block this full is halved
    static constexpr std::size_t kFill = 512;    // entries per block when filled at once

    ULONG size() const { return n_; }
    bool empty() const { return n_ == 0; }

    void clear() {
        blocks_.clear();
        tree_.clear();
        top_ = 0;
        n_ = 0;
    }

    // Takes `count` entries from `data`.
    void assign(const E *data, ULONG count) {
        clear();
        for (ULONG i = 0; i < count; i += kFill) {
            ULONG take = count - i < kFill ? count - i : static_cast<ULONG>(kFill);
            blocks_.emplace_back(data + i, data + i + take);
        }
        n_ = count;
        rebuild();
    }

    // Appends `count` entries at the end in blocks of kFill, topping up the
    // last block first: an index read in pieces ends as assign() leaves it.
    void append(const E *data, ULONG count) {
        while (count > 0) {
            if (blocks_.empty() || blocks_.back().size() >= kFill) {
                blocks_.emplace_back();
                blocks_.back().reserve(kFill);
            }
            std::vector<E> &last = blocks_.back();
            const ULONG take = std::min<ULONG>(count, static_cast<ULONG>(kFill - last.size()));
            last.insert(last.end(), data, data + take);
            data += take;
            count -= take;
            n_ += take;
        }
        rebuild();
    }

    const E &operator[](ULONG i) const {
        ULONG k = 0;
        std::size_t b = blockOf(i, k);
        return blocks_[b][k];
    }

    void insert(ULONG p, const E &e) {
        if (blocks_.empty()) {
            blocks_.emplace_back(1, e);
            n_ = 1;
            rebuild();
            return;
        }
        // The end of the sequence belongs to the last block.
        ULONG k = 0;
        std::size_t b = p >= n_ ? blocks_.size() - 1 : blockOf(p, k);
        std::vector<E> &block = blocks_[b];
        if (p >= n_) k = static_cast<ULONG>(block.size());
        block.insert(block.begin() + k, e);
        ++n_;
        if (block.size() >= kSplit) {
            std::vector<E> upper(block.begin() + block.size() / 2, block.end());
            block.resize(block.size() / 2);
            blocks_.insert(blocks_.begin() + b + 1, std::move(upper));
            rebuild();
        } else {
            add(b, 1);
        }
    }

    void erase(ULONG p) {
        ULONG k = 0;
        std::size_t b = blockOf(p, k);
        std::vector<E> &block = blocks_[b];
        block.erase(block.begin() + k);
        --n_;
        if (block.empty()) {
            blocks_.erase(blocks_.begin() + b);
            rebuild();
        } else {
            add(b, static_cast<ULONG>(-1));
        }
    }

    // Copies entries [from, to) to `out`.
    void copyTo(ULONG from, ULONG to, E *out) const {
        forSpans(from, to, [&](const E *data, ULONG count) {
            std::memcpy(static_cast<void *>(out), data, count * sizeof(E));
            out += count;
        });
    }

    // The first entry for which `before` is false, where it holds for every
    // entry up to some point and for none after (as std::partition_point).
    template <class Pred>
    ULONG partitionPoint(Pred &&before) const {
        std::size_t lo = 0, hi = blocks_.size();
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            if (before(blocks_[mid].back()))
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == blocks_.size()) return n_;
        const std::vector<E> &block = blocks_[lo];
        auto it = std::partition_point(block.begin(), block.end(), before);
        return startOf(lo) + static_cast<ULONG>(it - block.begin());
    }

    // Hands entries [from, to) to `span(data, count)` a block's run at a time.
    template <class Span>
    void forSpans(ULONG from, ULONG to, Span &&span) const {
        if (from >= to) return;
        ULONG k = 0;
        std::size_t b = blockOf(from, k);
        while (from < to) {
            const std::vector<E> &block = blocks_[b];
            ULONG take = std::min<ULONG>(static_cast<ULONG>(block.size()) - k, to - from);
            span(block.data() + k, take);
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
        const E &operator*() const { return s_->blocks_[b_][k_]; }
        const E *operator->() const { return &**this; }
        Iterator &operator++() {
            if (++k_ == s_->blocks_[b_].size()) {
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
    Iterator begin() const { return {this, 0, 0}; }
    Iterator end() const { return {this, blocks_.size(), 0}; }

private:
    // The block that holds entry i (below the size), and i's place in it:
    // the tree's descent to the last block whose first entry is at or
    // before i.
    std::size_t blockOf(ULONG i, ULONG &k) const {
        std::size_t at = 0;
        ULONG rest = i;
        for (std::size_t step = top_; step > 0; step >>= 1) {
            if (at + step < tree_.size() && tree_[at + step] <= rest) {
                at += step;
                rest -= tree_[at];
            }
        }
        k = rest;
        return at;
    }
    // Entries before block b.
    ULONG startOf(std::size_t b) const {
        ULONG sum = 0;
        for (std::size_t i = b; i > 0; i -= i & (~i + 1)) sum += tree_[i];
        return sum;
    }
    // Block b grew or shrank by `delta` entries (wrapping for a decrease).
    void add(std::size_t b, ULONG delta) {
        for (std::size_t i = b + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
    }
    void rebuild() {
        if (blocks_.empty()) {
            tree_.clear();
            top_ = 0;
            return;
        }
        tree_.assign(blocks_.size() + 1, 0);
        for (std::size_t i = 1; i < tree_.size(); ++i) {
            tree_[i] += static_cast<ULONG>(blocks_[i - 1].size());
            const std::size_t up = i + (i & (~i + 1));
            if (up < tree_.size()) tree_[up] += tree_[i];
        }
        top_ = 1;
        while (top_ * 2 < tree_.size()) top_ *= 2;
    }

    std::vector<std::vector<E>> blocks_;
    std::vector<ULONG> tree_;  // 1-based: tree_[i] sums blocks (i - lowbit(i), i]; empty with no block
    std::size_t top_ = 0;      // the largest power of two below tree_.size(), 0 with no block
    ULONG n_ = 0;
};

}  // namespace tulva::sidx
