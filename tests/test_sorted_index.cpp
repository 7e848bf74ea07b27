// The sorted-index module: the halving search and its starts, and the
// insertion and removal of one entry in an index file.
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

TEST(HalvingSearch, WorkedExampleInsertE) {
    Trace t = search("BDFH", 'E', sidx::Start::Insertion);
    EXPECT_EQ(str(t.probes), "FDDF");  // D is compared twice
    EXPECT_FALSE(t.result.found());
    EXPECT_EQ(t.result.insertionPoint(), 2u);
}

TEST(HalvingSearch, WorkedExampleLookUpD) {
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
        sidx::Loaded<E> idx;
        ASSERT_EQ(sidx::openAndLoad("ix.idx", idx), 0u);
        auto s = sidx::halvingSearch(idx.n(), sidx::Start::Insertion,
                                     [&](ULONG i) { return sidx::compareDifference(key, idx.entries[i].key); });
        sidx::insertAt(idx.file, idx.entries, s.insertionPoint(), E{key, tag});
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
    sidx::Loaded<E> idx;
    ASSERT_EQ(sidx::openAndLoad("ix.idx", idx), 0u);
    sidx::removeAt(idx.file, idx.entries, 1);
    EXPECT_EQ(keys(fileEntries<E>("ix.idx")), (std::vector<ULONG>{1, 3, 4}));
    EXPECT_EQ(fileSize("ix.idx"), 24);
    sidx::removeAt(idx.file, idx.entries, 2);  // the last entry
    EXPECT_EQ(keys(fileEntries<E>("ix.idx")), (std::vector<ULONG>{1, 3}));
    sidx::removeAt(idx.file, idx.entries, 7);  // no such entry: unchanged
    EXPECT_EQ(fileSize("ix.idx"), 16);
    sidx::removeAt(idx.file, idx.entries, 0);
    sidx::removeAt(idx.file, idx.entries, 0);
    EXPECT_EQ(fileSize("ix.idx"), 0);  // an emptied index stays as an empty file
}

TEST_F(IndexFile, DamagedTailIsIgnoredAndOverwritten) {
    insert(2, 0);
    auto bytes = fileBytes("ix.idx");
    bytes.push_back(0xAB);
    bytes.push_back(0xCD);
    writeFileBytes("ix.idx", bytes);
    {
        sidx::Loaded<E> idx;
        ASSERT_EQ(sidx::openAndLoad("ix.idx", idx), 0u);
        EXPECT_EQ(idx.n(), 1u);
    }
    insert(3, 0);
    EXPECT_EQ(fileSize("ix.idx"), 16);
    EXPECT_EQ(keys(fileEntries<E>("ix.idx")), (std::vector<ULONG>{2, 3}));
}
