// The sorted-index module: the halving search and its starts, and the
// insertion and removal of one entry in an index file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sorted_index.h"
#include "support.h"

using namespace tulva;
using namespace tulva::testing;

namespace {

struct Trace {
    std::vector<char> probes;
    sidx::Search result;
};

// Searches `keys` (one letter per entry) for `key`, recording the probes.
Trace search(const std::string &keys, char key, sidx::Start start) {
    Trace t;
    t.result = sidx::halvingSearch(static_cast<ULONG>(keys.size()), start, [&](ULONG i) {
        t.probes.push_back(keys[i]);
        return key - keys[i];
    });
    return t;
}

std::string str(const std::vector<char> &v) { return {v.begin(), v.end()}; }

}  // namespace

TEST(HalvingSearch, KeyBetweenEntriesProbesOneTwiceAndInsertsBetween) {
    Trace t = search("BDFH", 'E', sidx::Start::Insertion);
    EXPECT_EQ(str(t.probes), "FDDF");  // D is compared twice
    EXPECT_FALSE(t.result.found());
    EXPECT_EQ(t.result.insertionPoint(), 2u);
}

TEST(HalvingSearch, OpenEndStartFindsAnInnerKeyInTwoProbes) {
    Trace t = search("BDFH", 'D', sidx::Start::OpenEnd);
    EXPECT_EQ(str(t.probes), "FD");
    EXPECT_TRUE(t.result.found());
    EXPECT_EQ(t.result.probe, 1u);
}

TEST(HalvingSearch, ProbeSequencesOfEachStart) {
    struct Case {
        const char *keys;
        char key;
        sidx::Start start;
        const char *probes;
        int c;
        ULONG probe;
    };
    const Case cases[] = {
        // insertion start: lo 0, hi n-1, probe n/2
        {"BDFH", 'A', sidx::Start::Insertion, "FDBB", -1, 0},
        {"BDFH", 'Z', sidx::Start::Insertion, "FFH", +1, 3},
        {"B", 'B', sidx::Start::Insertion, "B", 0, 0},
        {"B", 'C', sidx::Start::Insertion, "B", +1, 0},
        {"BDD", 'D', sidx::Start::Insertion, "D", 0, 1},
        // midpoint start: probe (n-1)/2
        {"BDFH", 'F', sidx::Start::Midpoint, "DF", 0, 2},
        {"BDFH", 'B', sidx::Start::Midpoint, "DB", 0, 0},
        {"BB", 'B', sidx::Start::Midpoint, "B", 0, 0},
        // open-end start: hi n; position n is never compared
        {"BDFH", 'Z', sidx::Start::OpenEnd, "FHH", +1, 4},
        {"B", 'C', sidx::Start::OpenEnd, "B", +1, 1},
        {"BDFH", 'A', sidx::Start::OpenEnd, "FDBB", -1, 0},
        {"DD", 'D', sidx::Start::OpenEnd, "D", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " key " + c.key);
        Trace t = search(c.keys, c.key, c.start);
        EXPECT_EQ(str(t.probes), c.probes);
        EXPECT_EQ(t.result.c, c.c);
        EXPECT_EQ(t.result.probe, c.probe);
    }
}

TEST(HalvingSearch, OpenEndPastEveryEntryInsertsAtTheEnd) {
    Trace t = search("BDFH", 'Z', sidx::Start::OpenEnd);
    EXPECT_EQ(t.result.probe, 4u);
    EXPECT_EQ(t.result.insertionPoint(), 4u);
}

TEST(HalvingSearch, NoEntriesFindsNothingAndInsertsAtZero) {
    for (auto start : {sidx::Start::Insertion, sidx::Start::Midpoint, sidx::Start::OpenEnd}) {
        Trace t = search("", 'A', start);
        EXPECT_TRUE(t.probes.empty());
        EXPECT_FALSE(t.result.found());
        EXPECT_EQ(t.result.insertionPoint(), 0u);
    }
}

TEST(HalvingSearch, DifferenceComparisonIsSigned32Bit) {
    EXPECT_EQ(sidx::compareDifference(5, 3), 1);
    EXPECT_EQ(sidx::compareDifference(3, 5), -1);
    EXPECT_EQ(sidx::compareDifference(7, 7), 0);
    EXPECT_EQ(sidx::compareDifference(0x80000001u, 1), -1);  // wraps as the stored files expect
}

TEST(ZeroFill, ClearsBytesAfterTheTerminator) {
    char field[8] = {'a', 'b', 0, 'x', 'y', 'z', 'w', 'v'};
    sidx::zeroFill(field, sizeof field);
    EXPECT_EQ(std::string(field, 8), std::string("ab\0\0\0\0\0\0", 8));
    char copy[6];
    std::memset(copy, 'q', sizeof copy);
    sidx::copyText(copy, sizeof copy, "hi");
    EXPECT_EQ(std::string(copy, 6), std::string("hi\0\0\0\0", 6));
}

class IndexFile : public DirTest {
protected:
    struct E {
        ULONG key;
        ULONG tag;
    };
    static std::vector<ULONG> keys(const std::vector<E> &v) {
        std::vector<ULONG> out;
        for (const E &e : v) out.push_back(e.key);
        return out;
    }
    void insert(ULONG key, ULONG tag) {
        sidx::Entries<E> idx;
        ASSERT_EQ(idx.open("ix.idx"), 0u);
        auto s = sidx::halvingSearch(idx.n(), sidx::Start::Insertion,
                                     [&](ULONG i) { return sidx::compareDifference(key, idx.at(i).key); });
        ASSERT_EQ(idx.insert(s.insertionPoint(), E{key, tag}), 0u);
    }
};

TEST_F(IndexFile, InsertionKeepsOrderAndEqualKeysGoBeforeTheEqualEntry) {
    insert(5, 1);
    EXPECT_EQ(fileSize("ix.idx"), 8);
    insert(9, 2);
    insert(1, 3);
    insert(5, 4);
    auto v = fileEntries<E>("ix.idx");
    EXPECT_EQ(keys(v), (std::vector<ULONG>{1, 5, 5, 9}));
    EXPECT_EQ(v[1].tag, 4u);
    EXPECT_EQ(v[2].tag, 1u);
}

TEST_F(IndexFile, RemovalShiftsTheRestAndCutsTheFile) {
    for (ULONG k : {1u, 2u, 3u, 4u}) insert(k, k);
    sidx::Entries<E> idx;
    ASSERT_EQ(idx.open("ix.idx"), 0u);
    EXPECT_EQ(idx.remove(1), 0u);
    EXPECT_EQ(keys(fileEntries<E>("ix.idx")), (std::vector<ULONG>{1, 3, 4}));
    EXPECT_EQ(fileSize("ix.idx"), 24);
    EXPECT_EQ(idx.remove(2), 0u);  // the last entry
    EXPECT_EQ(keys(fileEntries<E>("ix.idx")), (std::vector<ULONG>{1, 3}));
    EXPECT_EQ(idx.remove(7), 0u);  // no such entry: unchanged
    EXPECT_EQ(fileSize("ix.idx"), 16);
    EXPECT_EQ(idx.remove(0), 0u);
    EXPECT_EQ(idx.remove(0), 0u);
    EXPECT_EQ(fileSize("ix.idx"), 0);  // an emptied index stays as an empty file
}

TEST_F(IndexFile, DamagedTailIsIgnoredAndOverwritten) {
    insert(2, 0);
    auto bytes = fileBytes("ix.idx");
    bytes.push_back(0xAB);
    bytes.push_back(0xCD);
    writeFileBytes("ix.idx", bytes);
    {
        sidx::Entries<E> idx;
        ASSERT_EQ(idx.open("ix.idx"), 0u);
        EXPECT_EQ(idx.n(), 1u);
    }
    insert(3, 0);
    EXPECT_EQ(fileSize("ix.idx"), 16);
    EXPECT_EQ(keys(fileEntries<E>("ix.idx")), (std::vector<ULONG>{2, 3}));
}

// ---- key texts "%8x%s", first-not-less and the forward placement ------------

TEST(NumberText, OrderIsTheByteOrderOfTheFormattedTexts) {
    struct Key {
        ULONG num;
        const char *name;
    };
    const Key keys[] = {
        {15, "Food"}, {16, "Food"}, {0x1a, "Food"}, {0, ""}, {0, "Car"}, {0, "Car Loan"},
        {0, "Car repair"}, {0, "car"}, {0, "Ca"}, {0, "Z"}, {0, "\xe9t\xe9"}, {9, "z"},
        {10, ""}, {0xffffffffu, "a"}, {0x7fffffffu, "a"}, {0x80000000u, ""}, {1, "Car"},
    };
    auto formatted = [](const Key &k) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%8x%s", k.num, k.name);
        return std::string(buf);
    };
    for (const Key &a : keys) {
        for (const Key &b : keys) {
            std::string ta = formatted(a);
            std::string tb = formatted(b);
            SCOPED_TRACE("'" + ta + "' against '" + tb + "'");
            int want = sidx::sign(std::memcmp(ta.data(), tb.data(), std::min(ta.size(), tb.size())));
            if (want == 0) want = sidx::sign(static_cast<long long>(ta.size()) - static_cast<long long>(tb.size()));
            EXPECT_EQ(sidx::compareNumberText(a.num, a.name, b.num, b.name), want);
        }
    }
}

TEST(FirstNotLess, FindsTheFirstOfEqualKeysOrWhereTheKeyWouldGo) {
    struct Case {
        const char *keys;
        char key;
        ULONG want;
    };
    const Case cases[] = {
        {"BDDDF", 'D', 1}, {"DDDD", 'D', 0}, {"BDDDDDDF", 'D', 1}, {"BBBBBBBD", 'D', 7},
        {"BD", 'Z', 2},    {"BD", 'A', 0},   {"", 'A', 0},         {"BCE", 'D', 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " key " + c.key);
        std::string keys = c.keys;
        ULONG got = sidx::firstNotLess(static_cast<ULONG>(keys.size()), [&](ULONG i) { return c.key - keys[i]; });
        EXPECT_EQ(got, c.want);
    }
}

TEST(ForwardOverEquals, GoesPastEqualEntriesButNotPastTheFinalHi) {
    struct Case {
        const char *keys;
        char key;
        ULONG want;
    };
    const Case cases[] = {
        {"357", '5', 2},    // between 5 and 7
        {"35", '5', 1},     // the final hi is the 5 itself: between 3 and 5
        {"3557", '5', 3},   // after both 5s
        {"5555", '5', 3},   // stops at hi, before the last equal entry
        {"3", '3', 0},      // a single equal entry: before it
        {"37", '5', 1},     // no equal entry: the usual insertion point
        {"37", '9', 2},
        {"", '1', 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " key " + c.key);
        std::string keys = c.keys;
        Trace t = search(keys, c.key, sidx::Start::Insertion);
        EXPECT_EQ(sidx::forwardOverEqualsToHi(t.result, [&](ULONG i) { return keys[i] == c.key; }), c.want);
    }
}

TEST(CompareFields, AgreesWithTheByteOrderOfTheHexKeyTexts) {
    // Blank against digit against a-f, 15 against 16, widths 1 to 8 digits.
    const ULONG values[] = {0, 1, 9, 0xa, 0xf, 0x10, 0x1f, 0xff, 0x100, 729406, 0x7fffffffu, 0x80000000u, 0xffffffffu};
    auto text = [](ULONG a, ULONG b, ULONG c) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%8x%8x%8x", a, b, c);
        return std::string(buf);
    };
    for (ULONG a : values)
        for (ULONG b : values) {
            // two fields, as the account-and-date key
            for (ULONG d : {0u, 729406u}) {
                std::string x = text(a, d, 0).substr(0, 16), y = text(b, 729099, 0).substr(0, 16);
                SCOPED_TRACE(x + "|" + y);
                EXPECT_EQ(sidx::compareFields({a, d}, {b, 729099}), sidx::sign(std::memcmp(x.data(), y.data(), 16)));
            }
            // three fields: the first two equal, the third decides
            std::string x = text(7, 7, a), y = text(7, 7, b);
            EXPECT_EQ(sidx::compareFields({7, 7, a}, {7, 7, b}), sidx::sign(std::memcmp(x.data(), y.data(), 24)));
        }
    // One key text in full: account 5, 1 January 1997; account 15 sorts before 16.
    EXPECT_EQ(text(5, 729406, 0).substr(0, 16), "       5   b213e");
    EXPECT_EQ(text(15, 0, 0).substr(0, 8), "       f");
    EXPECT_EQ(text(16, 0, 0).substr(0, 8), "      10");
    EXPECT_LT(sidx::compareFields({15, 0xffffffffu}, {16, 0}), 0);
}

TEST(RunAround, FindsTheWholeRunFromAnyMemberAndNothingElsewhere) {
    const std::string keys = "aabbbc";
    auto isB = [&](ULONG i) { return keys[i] == 'b'; };
    for (ULONG at : {2u, 3u, 4u}) {
        sidx::Run r = sidx::runAround(6, at, isB);
        EXPECT_EQ(r.begin, 2u);
        EXPECT_EQ(r.end, 5u);
        EXPECT_EQ(r.size(), 3u);
    }
    sidx::Run none = sidx::runAround(6, 1, isB);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.begin, 1u);
    EXPECT_EQ(sidx::runAround(6, 6, isB).size(), 0u);  // past the end: nothing is read
    sidx::Run all = sidx::runAround(2, 1, [&](ULONG i) { return keys[i] == 'a'; });
    EXPECT_EQ(all.begin, 0u);
    EXPECT_EQ(all.end, 2u);
}

// ---- access by position ---------------------------------------------------------

// Random insertions and removals through Entries, read by position, by
// blocks or loaded whole, and moved in one piece or in many small chunks,
// must leave exactly the bytes of the whole-file rewrite each time.
TEST_F(IndexFile, PositionalChangesLeaveTheBytesOfAWholeRewrite) {
    struct Variant {
        const char *name;
        bool loadWhole;
        bool smallChunks;
    };
    const Variant variants[] = {{"by position", false, false}, {"by position, small chunks", false, true},
                                {"loaded whole", true, false}};
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        std::string path = std::string("pos-") + (v.loadWhole ? "w" : "p") + (v.smallChunks ? "s" : "") + ".idx";
        // A damaged tail of 3 bytes is not an entry and is overwritten.
        writeFileBytes(path, {1, 2, 3});
        std::vector<E> model;
        uint64_t seed = 7;
        auto next = [&](ULONG n) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<ULONG>((seed >> 33) % n);
        };
        for (ULONG step = 0; step < 400; ++step) {
            auto change = [&](auto &idx) {
                ASSERT_EQ(idx.open(path.c_str()), 0u);
                ASSERT_EQ(idx.n(), model.size());
                if (v.loadWhole) idx.loadAll();
                // Reads by position agree with the model wherever they land.
                for (int probe = 0; probe < 3 && !model.empty(); ++probe) {
                    ULONG i = next(static_cast<ULONG>(model.size()));
                    EXPECT_EQ(idx.at(i).tag, model[i].tag);
                }
                if (model.empty() || next(3) != 0) {
                    ULONG p = next(static_cast<ULONG>(model.size()) + 1);
                    E e{step, step * 3};
                    ASSERT_EQ(idx.insert(p, e), 0u);
                    model.insert(model.begin() + p, e);
                } else {
                    ULONG p = next(static_cast<ULONG>(model.size()));
                    ASSERT_EQ(idx.remove(p), 0u);
                    model.erase(model.begin() + p);
                }
                EXPECT_EQ(idx.n(), model.size());
            };
            if (v.smallChunks) {
                sidx::Entries<E, 3 * sizeof(E)> idx;
                change(idx);
            } else {
                sidx::Entries<E> idx;
                change(idx);
            }
            auto onDisk = fileEntries<E>(path);
            ASSERT_EQ(fileSize(path), static_cast<long long>(model.size() * sizeof(E))) << "after step " << step;
            ASSERT_EQ(std::memcmp(onDisk.data(), model.data(), model.size() * sizeof(E)), 0) << "after step " << step;
        }
        // Removing down to nothing leaves an empty file.
        while (!model.empty()) {
            sidx::Entries<E> idx;
            ASSERT_EQ(idx.open(path.c_str()), 0u);
            ASSERT_EQ(idx.remove(0), 0u);
            model.erase(model.begin());
        }
        EXPECT_EQ(fileSize(path), 0);
    }
}

TEST_F(IndexFile, SearchByPositionReadsBlocksNotTheWholeFile) {
    std::vector<E> entries;
    for (ULONG k = 0; k < 100000; ++k) entries.push_back({2 * k, k});
    writeFileBytes("big.idx", std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(entries.data()),
                                                   reinterpret_cast<const uint8_t *>(entries.data() + entries.size())));
    sidx::Entries<E> idx;
    ASSERT_EQ(idx.open("big.idx"), 0u);
    std::size_t before = plat::test::callCount();
    for (ULONG key : {0u, 77777u, 131072u, 199998u, 5u}) {
        SCOPED_TRACE(key);
        auto s = sidx::halvingSearch(idx.n(), sidx::Start::Insertion,
                                     [&](ULONG i) { return sidx::compareDifference(key, idx.at(i).key); });
        auto whole = sidx::halvingSearch(static_cast<ULONG>(entries.size()), sidx::Start::Insertion,
                                         [&](ULONG i) { return sidx::compareDifference(key, entries[i].key); });
        EXPECT_EQ(s.probe, whole.probe);
        EXPECT_EQ(s.c, whole.c);
    }
    // Five searches of about 17 probes each, most of them in blocks read before.
    EXPECT_LT(plat::test::callCount() - before, 60u);
    EXPECT_FALSE(idx.loaded());
}

// The blocks of the in-memory list split and vanish as it changes; every
// way of reading it must keep agreeing with a plain vector.
TEST(Seq, AgreesWithAPlainVectorThroughSplitsAndEmptiedBlocks) {
    std::vector<ULONG> model(3000);
    for (ULONG i = 0; i < model.size(); ++i) model[i] = i;
    // Appended in uneven pieces, as a slot is filled from its file, it
    // holds what one assign() does.
    sidx::Seq<ULONG> seq, whole;
    whole.assign(model.data(), static_cast<ULONG>(model.size()));
    for (ULONG at = 0, piece = 1; at < model.size(); at += piece, piece = piece * 7 % 1300 + 1)
        seq.append(model.data() + at, std::min<ULONG>(piece, static_cast<ULONG>(model.size()) - at));
    ASSERT_EQ(seq.toVector(), whole.toVector());
    uint64_t seed = 11;
    auto next = [&](ULONG n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<ULONG>((seed >> 33) % n);
    };
    for (ULONG step = 0; step < 20000; ++step) {
        // Insertions cluster at a few points (as an import's do), removals
        // empty whole stretches now and then.
        bool grow = step < 8000 ? next(4) != 0 : next(3) == 0;
        if (grow || model.empty()) {
            ULONG p = next(5) == 0 ? static_cast<ULONG>(model.size()) : next(static_cast<ULONG>(model.size()) + 1);
            model.insert(model.begin() + p, 100000 + step);
            seq.insert(p, 100000 + step);
        } else {
            ULONG p = next(static_cast<ULONG>(model.size()));
            model.erase(model.begin() + p);
            seq.erase(p);
        }
        ASSERT_EQ(seq.size(), model.size());
        if (step % 997 == 0 || model.size() < 3) {
            ASSERT_EQ(seq.toVector(), model) << "after step " << step;
            ASSERT_TRUE(std::equal(seq.begin(), seq.end(), model.begin(), model.end()));
        }
        if (!model.empty()) {
            ULONG i = next(static_cast<ULONG>(model.size()));
            ASSERT_EQ(seq[i], model[i]);
            ULONG to = i + next(static_cast<ULONG>(model.size()) - i + 1);
            std::vector<ULONG> part(to - i);
            seq.copyTo(i, to, part.data());
            ASSERT_TRUE(std::equal(part.begin(), part.end(), model.begin() + i));
        }
    }
    while (!model.empty()) {
        model.erase(model.begin());
        seq.erase(0);
    }
    EXPECT_TRUE(seq.empty());
    EXPECT_EQ(seq.begin(), seq.end());
    seq.insert(0, 7);
    EXPECT_EQ(seq.toVector(), std::vector<ULONG>{7});
}

// A sequence that stands for a file and reads it a piece at a time, from
// the file as it was when the changes began, while insertions and removals
// move its entries; now and then the changes reach the file (it becomes
// the sequence) and the unread blocks are rebased from the lowest change.
// Every entry read agrees with a plain vector, and each block is read once.
TEST(Seq, UnreadBlocksReadFromTheFileAsCommittedThroughChangesAndRebases) {
    constexpr ULONG kPiece = 2048;
    std::vector<ULONG> model(200000);  // some 400 blocks, most of them still unread at the end
    for (ULONG i = 0; i < model.size(); ++i) model[i] = i;
    std::vector<ULONG> file = model;
    std::size_t reads = 0;
    auto reader = [&](ULONG from, ULONG count, ULONG *out) -> ULONG {
        EXPECT_LE(from + count, file.size());
        EXPECT_LE(count, kPiece + sidx::Seq<ULONG>::kFill) << "a read takes about a piece";
        std::copy(file.begin() + from, file.begin() + from + count, out);
        ++reads;
        return 0;
    };
    sidx::Seq<ULONG> seq;
    seq.assignUnread(static_cast<ULONG>(file.size()));
    uint64_t seed = 5;
    auto next = [&](ULONG n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<ULONG>((seed >> 33) % n);
    };
    bool changed = false;
    ULONG lowest = 0;
    for (ULONG step = 0; step < 400; ++step) {
        const ULONG i = next(static_cast<ULONG>(model.size()));
        const std::size_t b = seq.blockAt(i);
        (void)seq.read(b, kPiece, reader);
        ASSERT_EQ(seq[i], model[i]) << "at step " << step;
        if (next(3) == 0) {
            const ULONG p = next(static_cast<ULONG>(model.size()));
            (void)seq.readRange(p, p + 1, kPiece, reader);
            seq.erase(p);
            model.erase(model.begin() + p);
            lowest = changed ? std::min(lowest, p) : p;
            changed = true;
        } else if (next(2) == 0) {
            const ULONG p = next(static_cast<ULONG>(model.size()) + 1);
            (void)seq.readRange(p > 0 ? p - 1 : 0, std::min<ULONG>(p + 1, static_cast<ULONG>(model.size())), kPiece, reader);
            seq.insert(p, 900000 + step);
            model.insert(model.begin() + p, 900000 + step);
            lowest = changed ? std::min(lowest, p) : p;
            changed = true;
        }
        if (step % 10 == 9 && changed) {
            file = model;  // the changes reached the file
            seq.rebase(lowest);
            changed = false;
        }
        ASSERT_TRUE(seq.valid());
    }
    const std::size_t before = reads;
    ASSERT_EQ(seq.readRange(0, seq.size(), kPiece, reader), 0u);
    EXPECT_TRUE(seq.whole());
    EXPECT_EQ(seq.toVector(), model);
    EXPECT_LE(reads - before, model.size() / sidx::Seq<ULONG>::kFill + 1);
    const std::size_t whole = reads;
    EXPECT_EQ(seq.readRange(0, seq.size(), kPiece, reader), 0u);
    EXPECT_EQ(reads, whole) << "a read block is not read again";
}

// The lookup by number relies on this: in an index in number order (with
// repeated numbers), the halving search of the record-number indexes finds
// every number that is there, and stepping back from where it stops reaches
// the entry a scan from the start finds first.
TEST(HalvingSearch, InNumberOrderFindsWhatTheScanFinds) {
    uint64_t seed = 3;
    auto next = [&](ULONG n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<ULONG>((seed >> 33) % n);
    };
    for (ULONG n = 0; n < 48; ++n) {
        for (int round = 0; round < 40; ++round) {
            std::vector<ULONG> numbers(n);
            ULONG v = next(3);
            for (ULONG &x : numbers) x = v += next(3);  // steps of 0, 1 or 2
            for (ULONG key = 0; key <= v + 2; ++key) {
                auto s = sidx::halvingSearch(n, sidx::Start::Midpoint,
                                             [&](ULONG i) { return sidx::compareDifference(key, numbers[i]); });
                auto scan = std::find(numbers.begin(), numbers.end(), key);
                ASSERT_EQ(s.found(), scan != numbers.end()) << "n " << n << " key " << key;
                if (!s.found()) continue;
                ULONG first = s.probe;
                while (first > 0 && numbers[first - 1] == key) --first;
                ASSERT_EQ(first, static_cast<ULONG>(scan - numbers.begin()));
            }
        }
    }
}

// The insertions take a shortcut when an index is known to be in order:
// there the halving search with the insertion start, for a key it does not
// hold, ends at the first greater entry; and run on to the end of the equal
// entries when it finds the key, at the first greater entry too.
TEST(HalvingSearch, InOrderTheInsertionPointIsTheFirstGreaterEntry) {
    uint64_t seed = 5;
    auto next = [&](ULONG n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<ULONG>((seed >> 33) % n);
    };
    for (ULONG n = 0; n < 40; ++n) {
        for (int round = 0; round < 30; ++round) {
            // Pairs (account, day) in order, as the account-and-date index.
            std::vector<std::pair<ULONG, ULONG>> keys(n);
            ULONG account = next(2), day = next(3);
            for (auto &k : keys) {
                if (next(4) == 0) {
                    account += 1 + next(2);
                    day = next(3);
                } else {
                    day += next(3);
                }
                k = {account, day};
            }
            for (ULONG a = 0; a <= account + 1; ++a) {
                for (ULONG d = 0; d <= day + 2; ++d) {
                    auto cmp = [&](ULONG i) { return sidx::compareFields({a, d}, {keys[i].first, keys[i].second}); };
                    auto s = sidx::halvingSearch(n, sidx::Start::Insertion, cmp);
                    ULONG point = s.found() ? sidx::runAround(n, s.probe, [&](ULONG i) { return cmp(i) == 0; }).end
                                            : s.insertionPoint();
                    auto greater = std::upper_bound(keys.begin(), keys.end(), std::make_pair(a, d));
                    ASSERT_EQ(point, static_cast<ULONG>(greater - keys.begin())) << "n " << n << " key " << a << "," << d;
                }
            }
            // An account's entries: the search for (account, 0) ends among
            // them when there are any, so the run around it is all of them.
            for (ULONG a = 0; a <= account + 1; ++a) {
                auto s = sidx::halvingSearch(n, sidx::Start::Insertion,
                                             [&](ULONG i) { return sidx::compareFields({a, 0}, {keys[i].first, keys[i].second}); });
                sidx::Run run = sidx::runAround(n, s.probe, [&](ULONG i) { return keys[i].first == a; });
                auto first = std::lower_bound(keys.begin(), keys.end(), std::make_pair(a, 0u));
                auto last = std::lower_bound(keys.begin(), keys.end(), std::make_pair(a + 1, 0u));
                ASSERT_EQ(run.size(), static_cast<ULONG>(last - first)) << "n " << n << " account " << a;
                if (run.size()) {
                    ASSERT_EQ(run.begin, static_cast<ULONG>(first - keys.begin()));
                }
            }
            // The days alone as record numbers, which the numbers' signed
            // comparison orders the same way.
            std::vector<ULONG> numbers;
            for (auto &k : keys) numbers.push_back(k.first * 100 + k.second);
            for (ULONG key = 0; key <= account * 100 + day + 2; ++key) {
                if (std::binary_search(numbers.begin(), numbers.end(), key)) continue;
                auto s = sidx::halvingSearch(n, sidx::Start::Insertion,
                                             [&](ULONG i) { return sidx::compareDifference(key, numbers[i]); });
                auto greater = std::upper_bound(numbers.begin(), numbers.end(), key);
                ASSERT_EQ(s.insertionPoint(), static_cast<ULONG>(greater - numbers.begin())) << "n " << n << " key " << key;
            }
        }
    }
}
