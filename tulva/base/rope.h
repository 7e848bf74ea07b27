// A file's bytes in memory in blocks of a few tens of kilobytes, so that
// putting an index entry in or taking one out anywhere moves only the bytes
// of one block: the write-ahead log keeps an index it has changes for whole
// in one of these, and a call's change costs the same in a large book as in
// a small one. Blocks are never empty.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "tulva.h"

namespace tulva {

class Rope {
public:
    static constexpr std::size_t kFill = 32 * 1024;   // bytes per block when filled at once
    static constexpr std::size_t kSplit = 64 * 1024;  // a block this full is halved

    ULONG size() const { return size_; }

    void clear() {
        blocks_.clear();
        size_ = 0;
    }

    void assign(std::span<const unsigned char> bytes) {
        clear();
        append(bytes.data(), bytes.size());
    }

    // Copies [pos, pos + len) out; the range lies within the size.
    void read(ULONG pos, void *out, ULONG len) const {
        auto *to = static_cast<unsigned char *>(out);
        auto [b, off] = locate(pos);
        while (len > 0 && b < blocks_.size()) {
            const std::size_t n = std::min<std::size_t>(len, blocks_[b].size() - off);
            std::memcpy(to, blocks_[b].data() + off, n);
            to += n;
            len -= static_cast<ULONG>(n);
            ++b;
            off = 0;
        }
    }

    // Calls f(data, count) for each stretch of [from, to), in order.
    template <class F>
    void forSpans(ULONG from, ULONG to, F &&f) const {
        if (from >= to) return;
        auto [b, off] = locate(from);
        ULONG left = to - from;
        while (left > 0 && b < blocks_.size()) {
            const std::size_t n = std::min<std::size_t>(left, blocks_[b].size() - off);
            f(blocks_[b].data() + off, static_cast<ULONG>(n));
            left -= static_cast<ULONG>(n);
            ++b;
            off = 0;
        }
    }

    // Cuts or grows to `n` bytes; grown bytes are zero.
    void resize(ULONG n) {
        if (n < size_) {
            auto [b, off] = locate(n);
            if (b < blocks_.size()) {
                blocks_[b].resize(off);
                blocks_.erase(blocks_.begin() + static_cast<long>(b + (off ? 1 : 0)), blocks_.end());
            }
            size_ = n;
        } else if (n > size_) {
            const std::vector<unsigned char> zeros(std::min<std::size_t>(n - size_, kFill), 0);
            while (size_ < n) append(zeros.data(), std::min<std::size_t>(zeros.size(), n - size_));
        }
    }

    // Puts bytes over [pos, pos + len), growing the rope when they reach
    // past its end (a gap before pos reads as zeros).
    void write(ULONG pos, const void *data, ULONG len) {
        const auto *from = static_cast<const unsigned char *>(data);
        if (pos > size_) resize(pos);
        const ULONG inside = pos < size_ ? std::min(len, size_ - pos) : 0;
        auto [b, off] = locate(pos);
        ULONG done = 0;
        while (done < inside) {
            const std::size_t n = std::min<std::size_t>(inside - done, blocks_[b].size() - off);
            std::memcpy(blocks_[b].data() + off, from + done, n);
            done += static_cast<ULONG>(n);
            ++b;
            off = 0;
        }
        if (inside < len) append(from + inside, len - inside);
    }

    void insert(ULONG pos, const void *data, ULONG len) {
        if (pos >= size_) {
            write(pos, data, len);
            return;
        }
        auto [b, off] = locate(pos);
        auto &block = blocks_[b];
        const auto *from = static_cast<const unsigned char *>(data);
        block.insert(block.begin() + static_cast<long>(off), from, from + len);
        size_ += len;
        if (block.size() >= kSplit) {
            std::vector<unsigned char> back(block.begin() + static_cast<long>(block.size() / 2), block.end());
            block.resize(block.size() / 2);
            blocks_.insert(blocks_.begin() + static_cast<long>(b + 1), std::move(back));
        }
    }

    // Takes out [pos, pos + len), which lies within the size.
    void erase(ULONG pos, ULONG len) {
        while (len > 0) {
            auto [b, off] = locate(pos);
            if (b >= blocks_.size()) return;
            auto &block = blocks_[b];
            const std::size_t n = std::min<std::size_t>(len, block.size() - off);
            block.erase(block.begin() + static_cast<long>(off), block.begin() + static_cast<long>(off + n));
            size_ -= static_cast<ULONG>(n);
            len -= static_cast<ULONG>(n);
            if (block.empty()) blocks_.erase(blocks_.begin() + static_cast<long>(b));
        }
    }

private:
    // The block holding byte `pos` and the offset in it; past the end, the
    // block count and 0.
    std::pair<std::size_t, std::size_t> locate(ULONG pos) const {
        std::size_t at = 0;
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            if (pos < at + blocks_[b].size()) return {b, pos - at};
            at += blocks_[b].size();
        }
        return {blocks_.size(), 0};
    }

    void append(const unsigned char *data, std::size_t len) {
        while (len > 0) {
            if (blocks_.empty() || blocks_.back().size() >= kFill) {
                blocks_.emplace_back();
                blocks_.back().reserve(kFill);
            }
            auto &last = blocks_.back();
            const std::size_t n = std::min(len, kFill - last.size());
            last.insert(last.end(), data, data + n);
            data += n;
            len -= n;
            size_ += static_cast<ULONG>(n);
        }
    }

    std::vector<std::vector<unsigned char>> blocks_;
    ULONG size_ = 0;
};

}  // namespace tulva
