// The pieces the write-ahead log is built of, each against a plain model:
// the rope that holds an index whole (bytes in blocks), new bytes kept
// over a file (and put under newer ones), and the checksum taken in
// pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "checksum.h"
#include "overlay.h"
#include "rope.h"
#include "wal.h"

using namespace tulva;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ropeBytes(const Rope &r) {
    Bytes out(r.size());
    if (!out.empty()) r.read(0, out.data(), r.size());
    return out;
}

Bytes randomBytes(std::mt19937 &rng, std::size_t n) {
    Bytes b(n);
    for (auto &c : b) c = static_cast<unsigned char>(rng());
    return b;
}

// The bytes extents put over a file of `base` bytes, `size` long.
Bytes over(const Bytes &base, const ext::Extents &e, std::size_t size) {
    Bytes out(base);
    out.resize(size, 0);
    for (const auto &[pos, bytes] : e)
        for (std::size_t i = 0; i < bytes.size() && pos + i < size; ++i) out[pos + i] = bytes[i];
    return out;
}

}  // namespace

// Insertions and removals of entries anywhere, writes, cuts and growth,
// across many blocks: the rope holds what a vector would.
TEST(LogParts, TheRopeHoldsWhatAVectorWould) {
    std::mt19937 rng(7);
    Rope rope;
    Bytes model;
    for (int step = 0; step < 4000; ++step) {
        const std::size_t n = model.size();
        switch (rng() % 6) {
        case 0:
        case 1: {  // an entry in, mostly, as an index grows
            const Bytes e = randomBytes(rng, 1 + rng() % 90);
            const std::size_t at = n ? rng() % (n + 1) : 0;
            rope.insert(static_cast<ULONG>(at), e.data(), static_cast<ULONG>(e.size()));
            model.insert(model.begin() + static_cast<long>(at), e.begin(), e.end());
            break;
        }
        case 2: {  // an entry out
            if (!n) break;
            const std::size_t at = rng() % n;
            const std::size_t len = std::min<std::size_t>(1 + rng() % 90, n - at);
            rope.erase(static_cast<ULONG>(at), static_cast<ULONG>(len));
            model.erase(model.begin() + static_cast<long>(at), model.begin() + static_cast<long>(at + len));
            break;
        }
        case 3: {  // bytes over, perhaps past the end (a gap reads as zeros)
            const Bytes b = randomBytes(rng, 1 + rng() % 5000);
            const std::size_t at = rng() % (n + 100);
            rope.write(static_cast<ULONG>(at), b.data(), static_cast<ULONG>(b.size()));
            if (model.size() < at + b.size()) model.resize(at + b.size(), 0);
            std::copy(b.begin(), b.end(), model.begin() + static_cast<long>(at));
            break;
        }
        case 4: {  // a cut or a growth
            const std::size_t to = rng() % 2 ? rng() % (n + 1) : n + rng() % 70000;
            rope.resize(static_cast<ULONG>(to));
            model.resize(to, 0);
            break;
        }
        default: {  // a bulk append, as a group's tail
            const Bytes b = randomBytes(rng, rng() % 100000);
            rope.write(static_cast<ULONG>(n), b.data(), static_cast<ULONG>(b.size()));
            model.insert(model.end(), b.begin(), b.end());
            break;
        }
        }
        ASSERT_EQ(rope.size(), model.size()) << "step " << step;
        if (step % 97 == 0) {
            ASSERT_EQ(ropeBytes(rope), model) << "step " << step;
        }
    }
    EXPECT_EQ(ropeBytes(rope), model);
    // Spans cover a stretch in order.
    Bytes spans;
    const ULONG from = rope.size() / 3, to = rope.size() - rope.size() / 5;
    rope.forSpans(from, to, [&](const unsigned char *p, ULONG n) { spans.insert(spans.end(), p, p + n); });
    EXPECT_EQ(spans, Bytes(model.begin() + from, model.begin() + to));
}

// A rope standing for a file it has not read: changes anywhere, each after
// the load the log does before it, read as a vector would, and a change
// reads only the blocks it reaches; a failed read says so and is retried.
TEST(LogParts, ALazyRopeReadsOnlyTheBlocksAChangeReaches) {
    std::mt19937 rng(19);
    const Bytes disk = randomBytes(rng, 40 * Rope::kFill + 123);
    std::size_t readBytes = 0;
    bool failNext = false;
    Rope rope;
    rope.assignLazy(static_cast<ULONG>(disk.size()), [&](ULONG pos, unsigned char *out, ULONG len) -> ULONG {
        if (failNext) {
            failNext = false;
            return 30;
        }
        std::memcpy(out, disk.data() + pos, len);
        readBytes += len;
        return 0;
    });
    Bytes model = disk;
    EXPECT_EQ(rope.size(), model.size());
    EXPECT_FALSE(rope.loaded(0, 1));
    // Twenty entry changes of 60 bytes, as calls make them.
    for (int step = 0; step < 20; ++step) {
        const std::size_t at = rng() % model.size() / 60 * 60;
        if (step == 3) {
            failNext = true;
            EXPECT_EQ(rope.load(static_cast<ULONG>(at), static_cast<ULONG>(at + 60)), 30u);
        }
        ASSERT_EQ(rope.load(static_cast<ULONG>(at), static_cast<ULONG>(at + 60)), 0u);
        if (step % 2) {
            const Bytes e = randomBytes(rng, 60);
            rope.insert(static_cast<ULONG>(at), e.data(), 60);
            model.insert(model.begin() + static_cast<long>(at), e.begin(), e.end());
        } else {
            rope.erase(static_cast<ULONG>(at), 60);
            model.erase(model.begin() + static_cast<long>(at), model.begin() + static_cast<long>(at + 60));
        }
    }
    EXPECT_LE(readBytes, 2 * 20 * Rope::kFill) << "a change reads the blocks it reaches, not the file";
    // A cut and growth need no read; a write past the end neither.
    rope.resize(static_cast<ULONG>(model.size() - 1000));
    model.resize(model.size() - 1000);
    const Bytes tail = randomBytes(rng, 5000);
    rope.write(static_cast<ULONG>(model.size() + 10), tail.data(), static_cast<ULONG>(tail.size()));
    model.resize(model.size() + 10, 0);
    model.insert(model.end(), tail.begin(), tail.end());
    ASSERT_EQ(rope.size(), model.size());
    ASSERT_EQ(rope.loadAll(), 0u);
    EXPECT_EQ(ropeBytes(rope), model);
    EXPECT_LE(readBytes, disk.size()) << "no block is read twice";
}

// Newer bytes with older ones put under them read as the older ones
// overwritten by the newer, wherever the two overlap, touch or leave gaps.
TEST(LogParts, OlderBytesGoUnderNewerOnes) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        const std::size_t size = 1 + rng() % 3000;
        const Bytes base(size, 0xEE);
        ext::Extents older, newer;
        auto fill = [&](ext::Extents &e) {
            for (int i = rng() % 8; i > 0; --i) {
                const ULONG at = rng() % size;
                const Bytes b = randomBytes(rng, 1 + rng() % std::min<std::size_t>(400, size - at));
                ext::put(e, at, b.data(), static_cast<ULONG>(b.size()));
            }
        };
        fill(older);
        fill(newer);
        const Bytes want = over(over(base, older, size), newer, size);
        ext::Extents top = newer;
        ext::underlay(top, older);
        EXPECT_EQ(over(base, top, size), want) << "round " << round;
        // Still disjoint and in order.
        ULONG end = 0;
        for (const auto &[pos, bytes] : top) {
            EXPECT_GE(pos, end) << "round " << round;
            end = pos + static_cast<ULONG>(bytes.size());
        }
    }
}

// The checksum of bytes taken in pieces of any sizes is the checksum of
// the bytes taken at once; a changed byte or a changed seed changes it.
TEST(LogParts, TheChecksumInPiecesIsTheChecksumAtOnce) {
    std::mt19937 rng(3);
    for (std::size_t n : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 63u, 64u, 65u, 1000u, 70000u}) {
        const Bytes b = randomBytes(rng, n);
        const uint64_t whole = sum::of(42, b);
        sum::Checksum pieces(42);
        for (std::size_t at = 0; at < n;) {
            const std::size_t take = std::min<std::size_t>(n - at, rng() % 50);
            pieces.add(b.data() + at, take);
            at += take;
        }
        EXPECT_EQ(pieces.result(), whole) << n << " bytes";
        EXPECT_NE(sum::of(43, b), whole) << n << " bytes";
        if (n) {
            Bytes flipped = b;
            flipped[rng() % n] ^= 0x01;
            EXPECT_NE(sum::of(42, flipped), whole) << n << " bytes";
        }
    }
}

// The invariants are asserted in the test build: a frame whose new bytes
// overlap, or lie past the file's end, stops the process before anything
// of it is written.
TEST(LogPartsDeathTest, AFrameBreakingItsInvariantsStopsTheProcess) {
#if !TULVA_ASSERTS_ON
    GTEST_SKIP() << "this build does not assert the engine's invariants";
#endif
    const std::string path = "KORVEL\\ZemDB.dat";
    auto frameOf = [&](ext::Extents extents, ULONG size) {
        tulva::wal::State state;
        tulva::wal::Change c;
        c.path = &path;
        c.exists = true;
        c.size = size;
        c.extents = &extents;
        (void)tulva::wal::append(state, std::span<tulva::wal::Change>(&c, 1), false);
    };
    const std::vector<unsigned char> ten(10, 7);
    EXPECT_DEATH(frameOf({{0, ten}, {5, ten}}, 100), "disjoint and within the file");
    EXPECT_DEATH(frameOf({{95, ten}}, 100), "disjoint and within the file");
}
