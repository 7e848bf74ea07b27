#include "data_pages.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <vector>


namespace tulva::pages {
namespace {

// Positions are computed in 64 bits: a page near the 4 GiB limit ends past
// what a ULONG holds.
constexpr uint64_t kPage = kPageBytes;
constexpr ULONG kLastPage = static_cast<ULONG>(0xFFFFFFFFull / kPage);
// The first read ahead, in pages; each further read in order doubles it.
constexpr ULONG kFirstAhead = 16;

using PageMap = std::unordered_map<ULONG, Page>;
constexpr std::size_t kMostSpare = 64;

void checkCounts(const DataPages &d) {
    assert(d.bytes == d.pages.size() * static_cast<std::size_t>(kPageBytes) && "bytes count the pages");
    assert(d.recent.size() == d.pages.size() && "every page is on the recent list once");
    (void)d;
}

void touch(DataPages &d, Page &page) { d.recent.splice(d.recent.begin(), d.recent, page.recent); }

PageMap::iterator drop(DataPages &d, PageMap::iterator it) {
    d.recent.erase(it->second.recent);
    d.bytes -= kPageBytes;
    if (d.spare.size() < kMostSpare) d.spare.push_back(std::move(it->second.bytes));
    return d.pages.erase(it);
}

std::unique_ptr<unsigned char[]> newBuffer(DataPages &d) {
    if (d.spare.empty()) return std::make_unique_for_overwrite<unsigned char[]>(kPageBytes);
    std::unique_ptr<unsigned char[]> b = std::move(d.spare.back());
    d.spare.pop_back();
    return b;
}

// Calls f(iterator) for each page held whose number is `first` or more.
// By number when that is fewer steps than a look at every page.
template <class F>
void eachFrom(DataPages &d, ULONG first, F &&f) {
    if (first >= d.top) return;
    if (d.top - first <= d.pages.size()) {
        for (ULONG p = first; p < d.top; ++p) {
            auto it = d.pages.find(p);
            if (it != d.pages.end()) f(it);
        }
        return;
    }
    std::vector<ULONG> numbers;
    for (const auto &[p, page] : d.pages)
        if (p >= first) numbers.push_back(p);
    for (ULONG p : numbers) f(d.pages.find(p));
}

// Lets the least recently used pages go until `more` pages fit under `most`.
void makeRoom(DataPages &d, std::size_t more, std::size_t most) {
    while (!d.recent.empty() && d.bytes + more * kPageBytes > most) drop(d, d.pages.find(d.recent.back()));
}

// Reads pages [first, last] that are missing, each run of them in one read.
ULONG fill(DataPages &d, plat::File &data, ULONG first, ULONG last) {
    std::vector<unsigned char> run;
    uint64_t p = first;
    while (p <= last) {
        if (d.pages.count(static_cast<ULONG>(p))) {
            ++p;
            continue;
        }
        uint64_t q = p;
        while (q < last && !d.pages.count(static_cast<ULONG>(q + 1))) ++q;
        if (d.endKnown && p * kPage >= d.end) return plat::kNoError;  // past the end
        const ULONG len = static_cast<ULONG>((q - p + 1) * kPage);
        // One page is read into its own buffer; a run through one buffer.
        std::unique_ptr<unsigned char[]> one = q == p ? newBuffer(d) : nullptr;
        if (!one) run.resize(len);
        unsigned char *into = one ? one.get() : run.data();
        ULONG got = 0;
        if (ULONG rc = plat::readAt(data, static_cast<ULONG>(p * kPage), into, len, &got)) {
            if (one && d.spare.size() < kMostSpare) d.spare.push_back(std::move(one));
            return rc;
        }
        for (uint64_t k = p; k <= q; ++k) {
            const ULONG off = static_cast<ULONG>((k - p) * kPage);
            if (got <= off) break;
            Page page;
            page.valid = std::min(kPageBytes, got - off);
            if (one) {
                page.bytes = std::move(one);
            } else {
                page.bytes = newBuffer(d);
                std::memcpy(page.bytes.get(), run.data() + off, page.valid);
            }
            if (page.valid < kPageBytes) std::memset(page.bytes.get() + page.valid, 0, kPageBytes - page.valid);
            d.recent.push_front(static_cast<ULONG>(k));
            page.recent = d.recent.begin();
            d.pages.emplace(static_cast<ULONG>(k), std::move(page));
            d.bytes += kPageBytes;
            d.top = std::max(d.top, static_cast<ULONG>(k + 1));
        }
        if (got < len) {
            d.endKnown = true;
            d.end = static_cast<ULONG>(std::min<uint64_t>(p * kPage + got, 0xFFFFFFFFu));
        }
        p = q + 1;
    }
    return plat::kNoError;
}

// Sets bytes [from, to) of the cached pages that hold them, extending a
// page's valid bytes when the range starts within them or where they end.
// A page the range would leave with a hole is forgotten.
void put(DataPages &d, uint64_t from, uint64_t to, const unsigned char *src) {
    const ULONG last = static_cast<ULONG>((to - 1) / kPageBytes);
    for (ULONG p = static_cast<ULONG>(from / kPageBytes); p <= last && p < d.top; ++p) {
        auto it = d.pages.find(p);
        if (it == d.pages.end()) continue;
        const uint64_t start = p * kPage;
        const uint64_t a = std::max(from, start) - start;
        const uint64_t b = std::min(to, start + kPage) - start;
        Page &page = it->second;
        if (a > page.valid) {
            drop(d, it);
            continue;
        }
        if (src)
            std::memcpy(page.bytes.get() + a, src + (start + a - from), b - a);
        else
            std::memset(page.bytes.get() + a, 0, b - a);
        page.valid = static_cast<ULONG>(std::max<uint64_t>(page.valid, b));
    }
}

}  // namespace

ULONG read(DataPages &d, plat::File &data, ULONG pos, void *buf, ULONG len, ULONG *got) {
    if (!inUse() || len == 0) return plat::readAt(data, pos, buf, len, got);
    if (got) *got = 0;
    const uint64_t endPos = static_cast<uint64_t>(pos) + len;
    if (endPos > 0x100000000ull) return plat::readAt(data, pos, buf, len, got);  // past what a position holds
    const ULONG first = pos / kPageBytes;
    const ULONG last = static_cast<ULONG>((endPos - 1) / kPageBytes);
    const std::size_t span = (last - first + 1) * static_cast<std::size_t>(kPageBytes);
    const std::size_t most = limit();
    if ((len >= kWalkBytes && !walksKept(d)) || span > most) return plat::readAt(data, pos, buf, len, got);  // not kept

    // In order: at or less than a page after where the last read ended (a
    // walk of one account's records steps over a few of the others'
    // between). Reads further apart would leave most of a page read ahead
    // unused.
    const bool inOrder = pos >= d.nextRead && pos - d.nextRead < kPageBytes;
    if (!inOrder) d.ahead = 0;
    d.nextRead = endPos;
    bool missing = false;
    for (ULONG p = first; p <= last; ++p) {
        auto it = d.pages.find(p);
        if (it == d.pages.end())
            missing = true;
        else
            touch(d, it->second);  // kept while the pages it lacks come in
    }
    if (missing) {
        ULONG fillLast = last;
        if (inOrder) {
            const ULONG most_ahead = static_cast<ULONG>(std::min<std::size_t>(kMostAhead, most / 4) / kPageBytes);
            d.ahead = std::max<ULONG>(1, d.ahead ? std::min(d.ahead * 2, most_ahead) : std::min(kFirstAhead, most_ahead));
            const uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(last) + d.ahead, kLastPage);
            const uint64_t within = first + most / kPageBytes - 1;  // the whole read stays under the bound
            fillLast = static_cast<ULONG>(std::max<uint64_t>(last, std::min(wanted, within)));
            if (d.endKnown && d.end > 0) fillLast = std::max(last, std::min(fillLast, (d.end - 1) / kPageBytes));
        }
        makeRoom(d, fillLast - first + 1, most);
        if (ULONG rc = fill(d, data, first, fillLast)) return rc;
    }
    checkCounts(d);
    auto *out = static_cast<unsigned char *>(buf);
    ULONG done = 0;
    for (ULONG p = first; p <= last && done < len; ++p) {
        auto it = d.pages.find(p);
        if (it == d.pages.end()) break;  // past the end of the file
        const ULONG off = static_cast<ULONG>((static_cast<uint64_t>(pos) + done) - p * kPage);
        if (off >= it->second.valid) break;
        ULONG take = std::min(len - done, it->second.valid - off);
        std::memcpy(out + done, it->second.bytes.get() + off, take);
        done += take;
        if (off + take < kPageBytes) break;  // the end of the file within this page
    }
    if (got) {
        *got = done;
        return plat::kNoError;
    }
    return done == len ? plat::kNoError : plat::kReadFault;
}

void wrote(DataPages &d, ULONG pos, const void *buf, ULONG len) {
    const uint64_t endPos = static_cast<uint64_t>(pos) + len;
    if (endPos > 0xFFFFFFFFull) {  // a file this large is not kept
        d.clear();
        return;
    }
    if (d.pages.empty() || len == 0) {
        if (d.endKnown && endPos > d.end) d.end = static_cast<ULONG>(endPos);
        return;
    }
    // Past the end: what lies between is zeros now.
    if (d.endKnown && pos > d.end) put(d, d.end, pos, nullptr);
    put(d, pos, endPos, static_cast<const unsigned char *>(buf));
    if (d.endKnown && endPos > d.end) d.end = static_cast<ULONG>(endPos);
    checkCounts(d);
}

void resized(DataPages &d, ULONG size) {
    // Only a page at the file's end is partly valid: the pages below the
    // smaller of the old end and the new stay as they are.
    const ULONG from = d.endKnown ? std::min(size, d.end) : size;
    eachFrom(d, from / kPageBytes, [&](PageMap::iterator it) {
        const uint64_t start = it->first * kPage;
        if (start >= size) {
            drop(d, it);
            return;
        }
        Page &page = it->second;
        const ULONG keep = static_cast<ULONG>(std::min<uint64_t>(kPage, size - start));
        if (keep > page.valid) std::memset(page.bytes.get() + page.valid, 0, keep - page.valid);
        page.valid = keep;
    });
    d.endKnown = true;
    d.end = size;
    checkCounts(d);
}

void knowEnd(DataPages &d, ULONG size) {
    if (!inUse()) return;
    d.endKnown = true;
    d.end = size;
}

bool walksKept(const DataPages &d) { return inUse() && !intoSlot() && d.endKnown && d.end <= limit(); }

bool knownEnd(const DataPages &d, ULONG &size) {
    if (!inUse() || !d.endKnown) return false;
    size = d.end;
    return true;
}


}  // namespace tulva::pages
