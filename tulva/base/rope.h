// A file's bytes in memory in blocks of a few tens of kilobytes, so that
// putting an index entry in or taking one out anywhere moves only the bytes
// of one block: the write-ahead log keeps an index it has changes for in
// one of these, and a call's change costs the same in a large book as in
// a small one. Blocks are never empty.
//
// A rope may stand for a file it has not read (assignLazy): its blocks
// then start as stretches of the file, read the first time a change or a
// read reaches them (load), so that a change reads the blocks it touches,
// not the file. Invariant: every operation but load, size, resize and an
// append at the end acts only on loaded blocks (asserted where it touches
// them); an unloaded block's bytes are those of the file at its source,
// which nothing changes while the rope stands for it.
//
// Where each block starts is a sum of the sizes before it, kept in a
// binary indexed tree over the blocks (as in seq.h), so that finding the
// block of a place costs a few steps however large the file: the tree
// sums the blocks' sizes, loaded or not.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "tulva.h"

namespace tulva {

class Rope {
public:
    static constexpr std::size_t kFill = 32 * 1024;   // bytes per block when filled at once
    static constexpr std::size_t kSplit = 64 * 1024;  // a block this full is halved

    // Reads [pos, pos + len) of the file a lazy rope stands for into `out`:
    // 0, or the code of the failure.
    using Loader = std::function<ULONG(ULONG pos, unsigned char *out, ULONG len)>;

    ULONG size() const { return size_; }

    void clear() {
        blocks_.clear();
        tree_.clear();
        top_ = 0;
        size_ = 0;
        unloaded_ = 0;
        loader_ = nullptr;
    }

    void assign(std::span<const unsigned char> bytes) {
        clear();
        append(bytes.data(), bytes.size());
    }

    // Stands for `size` bytes that `loader` reads, none of them read yet.
    void assignLazy(ULONG size, Loader loader) {
        clear();
        loader_ = std::move(loader);
        for (ULONG at = 0; at < size; at += static_cast<ULONG>(kFill)) {
            Block &b = blocks_.emplace_back();
            b.len = static_cast<ULONG>(std::min<std::size_t>(kFill, size - at));
            b.source = at;
            b.loaded = false;
            ++unloaded_;
        }
        size_ = size;
        rebuild();
    }

    // Reads the blocks that [from, to) reaches, and the one a put at `from`
    // goes into: 0, or the loader's code (the blocks read so far stay).
    ULONG load(ULONG from, ULONG to) const {
        if (unloaded_ == 0) return 0;
        to = std::max(to, from + 1);
        if (from >= size_) return 0;
        auto [first, off] = locate(from);
        ULONG at = from - static_cast<ULONG>(off);
        for (std::size_t i = first; i < blocks_.size(); ++i) {
            Block &b = blocks_[i];
            const ULONG n = b.size();
            if (at >= to) break;
            if (at + n > from && !b.loaded) {
                b.bytes.resize(n);
                if (ULONG rc = loader_(b.source, b.bytes.data(), n)) {
                    std::vector<unsigned char>().swap(b.bytes);
                    return rc;
                }
                b.loaded = true;
                --unloaded_;
            }
            at += n;
        }
        return 0;
    }
    ULONG loadAll() const { return load(0, size_); }
    // Whether [from, to) lies in loaded blocks.
    bool loaded(ULONG from, ULONG to) const {
        if (unloaded_ == 0 || from >= size_) return true;
        auto [first, off] = locate(from);
        ULONG at = from - static_cast<ULONG>(off);
        for (std::size_t i = first; i < blocks_.size(); ++i) {
            const Block &b = blocks_[i];
            if (at >= to) break;
            if (at + b.size() > from && !b.loaded) return false;
            at += b.size();
        }
        return true;
    }

    // Copies [pos, pos + len) out; the range lies within the size, loaded.
    void read(ULONG pos, void *out, ULONG len) const {
        auto *to = static_cast<unsigned char *>(out);
        auto [b, off] = locate(pos);
        while (len > 0 && b < blocks_.size()) {
            assert(blocks_[b].loaded && "a rope reads loaded blocks only");
            const std::size_t n = std::min<std::size_t>(len, blocks_[b].bytes.size() - off);
            std::memcpy(to, blocks_[b].bytes.data() + off, n);
            to += n;
            len -= static_cast<ULONG>(n);
            ++b;
            off = 0;
        }
    }

    // Calls f(data, count) for each stretch of [from, to), in order (loaded).
    template <class F>
    void forSpans(ULONG from, ULONG to, F &&f) const {
        if (from >= to) return;
        auto [b, off] = locate(from);
        ULONG left = to - from;
        while (left > 0 && b < blocks_.size()) {
            assert(blocks_[b].loaded && "a rope reads loaded blocks only");
            const std::size_t n = std::min<std::size_t>(left, blocks_[b].bytes.size() - off);
            f(blocks_[b].bytes.data() + off, static_cast<ULONG>(n));
            left -= static_cast<ULONG>(n);
            ++b;
            off = 0;
        }
    }

    // Cuts or grows to `n` bytes; grown bytes are zero. Needs no block read.
    void resize(ULONG n) {
        if (n < size_) {
            auto [b, off] = locate(n);
            if (b < blocks_.size()) {
                for (std::size_t i = b + (off ? 1 : 0); i < blocks_.size(); ++i)
                    if (!blocks_[i].loaded) --unloaded_;
                Block &cut = blocks_[b];
                if (cut.loaded)
                    cut.bytes.resize(off);
                else
                    cut.len = static_cast<ULONG>(off);
                blocks_.erase(blocks_.begin() + static_cast<long>(b + (off ? 1 : 0)), blocks_.end());
                rebuild();
            }
            size_ = n;
        } else if (n > size_) {
            const std::vector<unsigned char> zeros(std::min<std::size_t>(n - size_, kFill), 0);
            while (size_ < n) append(zeros.data(), std::min<std::size_t>(zeros.size(), n - size_));
        }
    }

    // Puts bytes over [pos, pos + len), growing the rope when they reach
    // past its end (a gap before pos reads as zeros). What lies inside the
    // size is loaded.
    void write(ULONG pos, const void *data, ULONG len) {
        const auto *from = static_cast<const unsigned char *>(data);
        if (pos > size_) resize(pos);
        const ULONG inside = pos < size_ ? std::min(len, size_ - pos) : 0;
        auto [b, off] = locate(pos);
        ULONG done = 0;
        while (done < inside) {
            assert(blocks_[b].loaded && "a rope writes over loaded blocks only");
            const std::size_t n = std::min<std::size_t>(inside - done, blocks_[b].bytes.size() - off);
            std::memcpy(blocks_[b].bytes.data() + off, from + done, n);
            done += static_cast<ULONG>(n);
            ++b;
            off = 0;
        }
        if (inside < len) append(from + inside, len - inside);
    }

    // Puts bytes in at `pos`, into a loaded block (at the end, none needed).
    void insert(ULONG pos, const void *data, ULONG len) {
        if (pos >= size_) {
            write(pos, data, len);
            return;
        }
        auto [b, off] = locate(pos);
        auto &block = blocks_[b].bytes;
        assert(blocks_[b].loaded && "a rope puts bytes into loaded blocks only");
        const auto *from = static_cast<const unsigned char *>(data);
        block.insert(block.begin() + static_cast<long>(off), from, from + len);
        size_ += len;
        if (block.size() >= kSplit) {
            Block back;
            back.bytes.assign(block.begin() + static_cast<long>(block.size() / 2), block.end());
            block.resize(block.size() / 2);
            blocks_.insert(blocks_.begin() + static_cast<long>(b + 1), std::move(back));
            rebuild();
        } else {
            add(b, len);
        }
    }

    // Takes out [pos, pos + len), which lies within the size, loaded.
    void erase(ULONG pos, ULONG len) {
        while (len > 0) {
            auto [b, off] = locate(pos);
            if (b >= blocks_.size()) return;
            assert(blocks_[b].loaded && "a rope takes bytes out of loaded blocks only");
            auto &block = blocks_[b].bytes;
            const std::size_t n = std::min<std::size_t>(len, block.size() - off);
            block.erase(block.begin() + static_cast<long>(off), block.begin() + static_cast<long>(off + n));
            size_ -= static_cast<ULONG>(n);
            len -= static_cast<ULONG>(n);
            if (block.empty()) {
                blocks_.erase(blocks_.begin() + static_cast<long>(b));
                rebuild();
            } else {
                add(b, static_cast<ULONG>(0) - static_cast<ULONG>(n));
            }
        }
    }

private:
    // A block: its bytes once loaded, else `len` bytes of the file from
    // `source`.
    struct Block {
        std::vector<unsigned char> bytes;
        ULONG len = 0;
        ULONG source = 0;
        bool loaded = true;
        ULONG size() const { return loaded ? static_cast<ULONG>(bytes.size()) : len; }
    };

    // The block holding byte `pos` and the offset in it; past the end, the
    // block count and 0.
    std::pair<std::size_t, std::size_t> locate(ULONG pos) const {
        if (pos >= size_) return {blocks_.size(), 0};
        // The tree's descent to the last block that starts at or before pos.
        std::size_t at = 0;
        ULONG rest = pos;
        for (std::size_t step = top_; step > 0; step >>= 1) {
            if (at + step < tree_.size() && tree_[at + step] <= rest) {
                at += step;
                rest -= tree_[at];
            }
        }
        assert(at < blocks_.size() && rest < blocks_[at].size() && "a place inside the rope lies in a block");
        return {at, rest};
    }

    static std::size_t lowBit(std::size_t i) { return i & (~i + 1); }
    // Block b grew or shrank by `delta` bytes (wrapping for a decrease).
    void add(std::size_t b, ULONG delta) {
        for (std::size_t i = b + 1; i < tree_.size(); i += lowBit(i)) tree_[i] += delta;
    }
    // Bytes before block b.
    ULONG startOf(std::size_t b) const {
        ULONG sum = 0;
        for (std::size_t i = b; i > 0; i -= lowBit(i)) sum += tree_[i];
        return sum;
    }
    void rebuild() {
        if (blocks_.empty()) {
            tree_.clear();
            top_ = 0;
            return;
        }
        tree_.assign(blocks_.size() + 1, 0);
        for (std::size_t i = 1; i < tree_.size(); ++i) {
            tree_[i] += blocks_[i - 1].size();
            const std::size_t up = i + lowBit(i);
            if (up < tree_.size()) tree_[up] += tree_[i];
        }
        top_ = 1;
        while (top_ * 2 < tree_.size()) top_ *= 2;
    }
    // A block was put at the end: the tree grows by its node.
    void pushed() {
        if (tree_.empty()) tree_.push_back(0);
        const std::size_t i = tree_.size();  // the new block's node, 1-based
        const std::size_t from = i - lowBit(i);
        tree_.push_back(blocks_.back().size() + startOf(i - 1) - startOf(from));
        while (top_ * 2 < tree_.size()) top_ = top_ ? top_ * 2 : 1;
        if (top_ == 0) top_ = 1;
    }

    // Appends at the end, into a new block after one not loaded or full.
    void append(const unsigned char *data, std::size_t len) {
        while (len > 0) {
            if (blocks_.empty() || !blocks_.back().loaded || blocks_.back().bytes.size() >= kFill) {
                blocks_.emplace_back();
                blocks_.back().bytes.reserve(kFill);
                pushed();
            }
            auto &last = blocks_.back().bytes;
            const std::size_t n = std::min(len, kFill - last.size());
            last.insert(last.end(), data, data + n);
            add(blocks_.size() - 1, static_cast<ULONG>(n));
            data += n;
            len -= n;
            size_ += static_cast<ULONG>(n);
        }
    }

    // Loading changes what the blocks hold, never what they say.
    mutable std::vector<Block> blocks_;
    mutable std::size_t unloaded_ = 0;
    std::vector<ULONG> tree_;  // 1-based: tree_[i] sums blocks (i - lowBit(i), i]; empty with no block
    std::size_t top_ = 0;      // the largest power of two below tree_.size(), 0 with no block
    ULONG size_ = 0;
    Loader loader_;
};

}  // namespace tulva
