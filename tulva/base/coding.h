// Fixed-width little-endian coding, and a reader over bytes that refuses
// to run past their end: the one way the log, the journal, the change
// counter, the unit's index entry changes and the check read and write
// the numbers in their bytes (the record images themselves are the
// structures of tulva.h, copied as they are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tulva::coding {

template <class T>
inline T getLE(const unsigned char *p) {
    T v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>(v << 8 | p[i]);
    return v;
}

template <class T>
inline void setLE(unsigned char *p, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

template <class T>
inline void appendLE(std::vector<unsigned char> &out, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

inline uint32_t get32(const unsigned char *p) { return getLE<uint32_t>(p); }
inline uint64_t get64(const unsigned char *p) { return getLE<uint64_t>(p); }
inline void set32(unsigned char *p, uint32_t v) { setLE(p, v); }
inline void set64(unsigned char *p, uint64_t v) { setLE(p, v); }
inline void append32(std::vector<unsigned char> &out, uint32_t v) { appendLE(out, v); }

// Reads numbers and stretches off a span of bytes; once a read would pass
// the end, it and every later one fail (`ok` false, numbers 0, stretches
// null), so that a caller checks once at the end.
struct Reader {
    const unsigned char *p;
    std::size_t left;
    bool ok = true;

    const unsigned char *take(std::size_t n) {
        if (!ok || n > left) {
            ok = false;
            return nullptr;
        }
        const unsigned char *at = p;
        p += n;
        left -= n;
        return at;
    }
    unsigned u8() {
        const unsigned char *at = take(1);
        return at ? *at : 0;
    }
    uint32_t u16() {
        const unsigned char *at = take(2);
        return at ? getLE<uint16_t>(at) : 0;
    }
    uint32_t u32() {
        const unsigned char *at = take(4);
        return at ? get32(at) : 0;
    }
};

}  // namespace tulva::coding
