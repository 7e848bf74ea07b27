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
// Blocks are never empty.
template <class E>
class Seq {
public:
    static constexpr std::size_t kSplit = 1024;  // a block this full is halved
    static constexpr std::size_t kFill = 512;    // entries per block when filled at once

    ULONG size() const { return n_; }
    bool empty() const { return n_ == 0; }

    void clear() {
        blocks_.clear();
        starts_.clear();
        n_ = 0;
    }

    // Takes `count` entries from `data`.
    void assign(const E *data, ULONG count) {
        clear();
        for (ULONG i = 0; i < count; i += kFill) {
            ULONG take = count - i < kFill ? count - i : static_cast<ULONG>(kFill);
            starts_.push_back(i);
            blocks_.emplace_back(data + i, data + i + take);
        }
        n_ = count;
    }

    // Appends `count` entries at the end in blocks of kFill, topping up the
    // last block first: an index read in pieces ends as assign() leaves it.
    void append(const E *data, ULONG count) {
        while (count > 0) {
            if (blocks_.empty() || blocks_.back().size() >= kFill) {
                starts_.push_back(n_);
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
    }

    const E &operator[](ULONG i) const {
        std::size_t b = blockOf(i);
        return blocks_[b][i - starts_[b]];
    }

    void insert(ULONG p, const E &e) {
        if (blocks_.empty()) {
            blocks_.emplace_back(1, e);
            starts_.push_back(0);
            n_ = 1;
            return;
        }
        // The end of the sequence belongs to the last block.
        std::size_t b = p >= n_ ? blocks_.size() - 1 : blockOf(p);
        std::vector<E> &block = blocks_[b];
        block.insert(block.begin() + (p - starts_[b]), e);
        ++n_;
        if (block.size() >= kSplit) {
            std::vector<E> upper(block.begin() + block.size() / 2, block.end());
            block.resize(block.size() / 2);
            blocks_.insert(blocks_.begin() + b + 1, std::move(upper));
            starts_.insert(starts_.begin() + b + 1, 0);
        }
        renumberFrom(b);
    }

    void erase(ULONG p) {
        std::size_t b = blockOf(p);
        std::vector<E> &block = blocks_[b];
        block.erase(block.begin() + (p - starts_[b]));
        --n_;
        if (block.empty()) {
            blocks_.erase(blocks_.begin() + b);
            starts_.erase(starts_.begin() + b);
            if (b > 0) --b;
        }
        renumberFrom(b);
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
        return starts_[lo] + static_cast<ULONG>(it - block.begin());
    }

    // Hands entries [from, to) to `span(data, count)` a block's run at a time.
    template <class Span>
    void forSpans(ULONG from, ULONG to, Span &&span) const {
        if (from >= to) return;
        std::size_t b = blockOf(from);
        ULONG k = from - starts_[b];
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
    std::size_t blockOf(ULONG i) const {
        // The last block whose first entry is at or before i.
        auto it = std::upper_bound(starts_.begin(), starts_.end(), i);
        return static_cast<std::size_t>(it - starts_.begin()) - 1;
    }
    void renumberFrom(std::size_t b) {
        ULONG at = b == 0 ? 0 : starts_[b - 1] + static_cast<ULONG>(blocks_[b - 1].size());
        for (; b < blocks_.size(); ++b) {
            starts_[b] = at;
            at += static_cast<ULONG>(blocks_[b].size());
        }
    }

    std::vector<std::vector<E>> blocks_;
    std::vector<ULONG> starts_;
    ULONG n_ = 0;
};

}  // namespace tulva::sidx
