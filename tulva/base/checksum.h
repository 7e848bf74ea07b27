// The checksum of the book's journals and logs: four lanes of 64-bit
// multiply-rotate rounds over 8-byte words taken little-endian (so that
// every build checks alike), folded together, seeded. It spots bytes torn
// by a power cut at memory speed, which matters because a frame or a
// journal may hold a whole import. It takes the bytes in pieces, with the
// result of taking them at once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace tulva::sum {

inline constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
inline constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
inline constexpr uint64_t kP3 = 0x165667B19E3779F9ull;

inline uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
inline uint64_t mix(uint64_t acc, uint64_t w) { return rotl(acc + w * kP2, 31) * kP1; }

inline uint64_t word(const unsigned char *p) {
    uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

class Checksum {
public:
    explicit Checksum(uint64_t seed) : lane_{seed + kP1 + kP2, seed + kP2, seed, seed - kP1} {}

    void add(const unsigned char *p, std::size_t n) {
        if (n == 0) return;
        total_ += n;
        if (held_) {
            const std::size_t take = std::min(n, sizeof buf_ - held_);
            std::memcpy(buf_ + held_, p, take);
            held_ += take;
            p += take;
            n -= take;
            if (held_ < sizeof buf_) return;
            block(buf_);
            held_ = 0;
        }
        for (; n >= 32; p += 32, n -= 32) block(p);
        std::memcpy(buf_, p, n);
        held_ = n;
    }

    uint64_t result() const {
        uint64_t h = rotl(lane_[0], 1) + rotl(lane_[1], 7) + rotl(lane_[2], 12) + rotl(lane_[3], 18);
        h += total_;
        const unsigned char *p = buf_;
        std::size_t n = held_;
        for (; n >= 8; p += 8, n -= 8) h = rotl(h ^ mix(0, word(p)), 27) * kP1 + kP3;
        for (; n > 0; --n) h = rotl(h ^ (*p++ * kP3), 11) * kP1;
        h ^= h >> 33;
        h *= kP2;
        h ^= h >> 29;
        h *= kP3;
        return h ^ (h >> 32);
    }

private:
    void block(const unsigned char *p) {
        for (uint64_t &l : lane_) {
            l = mix(l, word(p));
            p += 8;
        }
    }
    uint64_t lane_[4];
    unsigned char buf_[32] = {};
    std::size_t held_ = 0;
    uint64_t total_ = 0;
};


inline uint64_t of(uint64_t seed, std::span<const unsigned char> bytes) {
    Checksum c(seed);
    c.add(bytes.data(), bytes.size());
    return c.result();
}

}  // namespace tulva::sum
