// The rules of the side files: whole entries in every index and list, the
// counters, and the free lists.
#include "check_frame.h"
#include "memorized_slot.h"

namespace tulva::check {
namespace {

// A counter must hand out a number above every number in use next, and
// one its table can hold: account numbers are cut to 16 bits (`mask`),
// and transaction numbers must stay below 2^31, the reach of the
// record-number order. `top` is the first value from which the next
// number would start again from 0 or lie beyond that reach.
void checkValue(Frame &b, int f, ULONG value, ULONG highest, ULONG mask, ULONG top, ULONG cell, bool inData,
                const std::string &counter) {
    ULONG low = value & mask;
    if (highest >= top || (low >= highest && low < top)) return;
    b.report(TULVA_FIND_COUNTER_LOW, kFiles[f].name, 0, inData ? cell : TULVA_NO_POSITION, highest,
             "from " + num(highest) + " to " + num(top - 1) + (mask == 0xFFFFFFFF ? std::string() : " in its low 16 bits"),
             num(value),
             low >= top ? counter + " is at the end of its numbers; the next would be 0 or out of reach"
                        : counter + " is below the highest number in use");
    if (inData) {
        b.put(cell, highest);
    } else {
        b.want[f].assign(4, 0);
        put32(b.want[f], 0, highest);
    }
}

// A counter whose file leads to a cell of the data file. A cell that lies
// outside the data file, or inside a record or the other counter's cell,
// is given up for a new one at the end.
void healCellCounter(Frame &b, int k, int f, ULONG highest, bool inUse, const char *what) {
    std::string counter = std::string("the ") + what + " counter";
    std::string problem;
    ULONG cell = 0;
    if (!b.existed(f)) {
        if (!inUse) return;
        problem = "the counter file is missing while numbers are in use";
    } else if (b.want[f].size() < 4) {
        problem = "the counter file is shorter than 4 bytes";
    } else {
        cell = get32(b.want[f], 0);
        if (!b.fits(cell, 4))
            problem = "the counter's cell lies past the end of the data file";
        else if (b.live.overlaps(cell, 4) ||
                 (k == 1 && b.hasCell[0] && b.cells[0] + 4ULL > cell && cell + 4ULL > b.cells[0]))
            problem = "the counter's cell lies inside a record or another counter";
    }
    if (!problem.empty()) {
        ULONG fresh = b.appendCell(highest);
        b.report(TULVA_FIND_COUNTER_CELL, kFiles[f].name, 0, fresh, highest,
                 "a cell at " + num(fresh) + " holding " + num(highest),
                 b.existed(f) && b.want[f].size() >= 4 ? "a cell at " + num(cell) : std::string("no cell"),
                 problem + " (" + counter + ")");
        b.want[f].assign(4, 0);
        put32(b.want[f], 0, fresh);
        b.cells[k] = fresh;
        b.hasCell[k] = true;
        return;
    }
    b.cells[k] = cell;
    b.hasCell[k] = true;
    ULONG value = 0;
    b.data.read(cell, &value, sizeof value);
    checkValue(b, f, value, highest, k == 0 ? 0xFFFF : 0xFFFFFFFF, k == 0 ? 0xFFFF : 0x7FFFFFFF, cell, true, counter);
}

// A counter whose file holds the number itself.
void healStoredCounter(Frame &b, int f, ULONG highest, const char *what) {
    Bytes &file = b.want[f];
    std::string counter = std::string("the ") + what + " counter";
    if (!file.empty() && file.size() < 4) {
        b.report(TULVA_FIND_COUNTER_CELL, kFiles[f].name, 0, TULVA_NO_POSITION, highest,
                 "4 bytes holding " + num(highest), num(file.size()) + " bytes",
                 "the counter file is shorter than 4 bytes (" + counter + ")");
        file.assign(4, 0);
        put32(file, 0, highest);
        return;
    }
    if (file.empty() && highest == 0) return;  // none handed out yet
    checkValue(b, f, file.empty() ? 0 : get32(file, 0), highest, 0xFFFFFFFF, 0xFFFFFFFF, 0, false, counter);
}

// Positions that leave no whole record in the data file, that lie in a
// record in use or a counter's cell, or in a position kept before (of
// either list) are dropped.
void healFreeList(Frame &b, std::map<ULONG, unsigned long long> &kept, int f, std::size_t size) {
    std::vector<ULONG> keep;
    b.eachEntry<ULONG>(f, [&](LONG at, ULONG pos) {
        unsigned long long end = static_cast<unsigned long long>(pos) + size;
        if (!b.fits(pos, size)) {
            if (!b.counted(TULVA_FIND_FREE_OUTSIDE))
                b.report(TULVA_FIND_FREE_OUTSIDE, kFiles[f].name, at, pos, 0, "a position inside the data file",
                         "position " + num(pos), "the free position lies past the end of the data file");
            return;
        }
        if (b.live.overlaps(pos, size)) {
            if (!b.counted(TULVA_FIND_FREE_LIVE))
                b.report(TULVA_FIND_FREE_LIVE, kFiles[f].name, at, pos, 0, "a position no record uses",
                         "position " + num(pos), "the free position lies inside a record in use");
            return;
        }
        auto next = kept.lower_bound(pos);
        bool clash = (next != kept.end() && next->first < end) || (next != kept.begin() && std::prev(next)->second > pos);
        if (clash) {
            if (!b.counted(TULVA_FIND_FREE_DUPLICATE))
                b.report(TULVA_FIND_FREE_DUPLICATE, kFiles[f].name, at, pos, 0, "a position listed once",
                         "position " + num(pos), "the free position is listed twice or overlaps another");
            return;
        }
        kept[pos] = end;
        keep.push_back(pos);
    });
    b.setWant(f, bytesOf(keep));
}

}  // namespace

void cutTails(Frame &b) {
    for (int f = 0; f < kFileCount; ++f) {
        // A counter is read as its first 4 bytes already.
        std::size_t size = b.diskLength(f);
        std::size_t keep = isCounter(f) ? std::min<std::size_t>(size, 4)
                                        : size / kFiles[f].entrySize * kFiles[f].entrySize;
        if (keep == size) continue;
        b.report(TULVA_FIND_FILE_TAIL, kFiles[f].name, static_cast<LONG>(keep / kFiles[f].entrySize), TULVA_NO_POSITION, 0,
                 "length " + num(keep), "length " + num(size),
                 isCounter(f) ? "the counter file holds more than its 4 bytes"
                              : "the file ends in a part of an entry, which the engine ignores");
        if (!isCounter(f)) b.cutTo(f, keep);
    }
}

void healCounters(Frame &b) {
    ULONG maxAccount = 0, maxTx = 0, maxCategory = 0, maxSplit = 0;
    for (const auto &row : b.accounts)
        if (!b.frozen(row.pos)) maxAccount = std::max<ULONG>(maxAccount, b.rec<ACCOUNT>(row.pos).Record_Number);
    for (const auto &row : b.txs)
        if (!b.frozen(row.pos)) maxTx = std::max(maxTx, b.rec<ACC_INFO>(row.pos).Record_Number);
    for (const auto &row : b.cats)
        if (!b.frozen(row.pos)) maxCategory = std::max(maxCategory, b.rec<CATEGORY>(row.pos).Record_Number);
    for (const auto &[at, e] : b.splits) maxSplit = std::max(maxSplit, b.rec<SPLIT_INFO>(e.ulAccts).Record_Number);
    // The records of the one-index tables hold their entries' numbers.
    auto highest = [](const auto &taken) {
        ULONG top = 0;
        for (const auto &[at, e] : taken) top = std::max(top, e.ulRecNum);
        return top;
    };
    healCellCounter(b, 0, kAccCounter, maxAccount, !b.accounts.empty(), "account");
    healCellCounter(b, 1, kTxCounter, maxTx, !b.txs.empty(), "transaction");
    healStoredCounter(b, kCatCounter, maxCategory, "category");
    healStoredCounter(b, kSplitCounter, maxSplit, "split");
    healStoredCounter(b, kBudgetCounter, highest(b.budgets), "budget");
    healStoredCounter(b, kMemCounter, highest(b.memorizedSlots), "memorized");
    healStoredCounter(b, kClassCounter, highest(b.classes), "class");
    for (int k = 0; k < 2; ++k)
        if (b.hasCell[k]) b.live.add(b.cells[k], 4);
}

void healFreeLists(Frame &b) {
    std::map<ULONG, unsigned long long> kept;  // the positions kept, of both lists
    healFreeList(b, kept, kAccFree, sizeof(ACCOUNT));
    healFreeList(b, kept, kTxFree, sizeof(ACC_INFO));
    healFreeList(b, kept, kBudgetFree, sizeof(BUDGET));
    healFreeList(b, kept, kMemFree, sizeof(memo::Slot));
}

}  // namespace tulva::check
