#include "data_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>


namespace tulva::pages {
namespace {

// Positions are computed in 64 bits: a page near the 4 GiB limit ends past
// what a ULONG holds.
constexpr uint64_t kPage = kPageBytes;


// Reads pages [first, last] that are missing, each run of them in one read.
ULONG fill(DataPages &d, plat::File &data, ULONG first, ULONG last) {
    std::vector<unsigned char> run;
    ULONG p = first;
    while (p <= last) {
        if (d.pages.count(p)) {
            ++p;
            continue;
        }
        ULONG q = p;
        while (q < last && !d.pages.count(q + 1)) ++q;
        if (d.endKnown && p * kPage >= d.end) return plat::kNoError;  // past the end
        const ULONG len = (q - p + 1) * kPageBytes;
        run.resize(len);
        ULONG got = 0;
        if (ULONG rc = plat::readAt(data, p * kPageBytes, run.data(), len, &got)) return rc;
        for (ULONG k = p; k <= q; ++k) {
            ULONG off = (k - p) * kPageBytes;
            if (got <= off) break;
            Page page;
            page.valid = std::min(kPageBytes, got - off);
            page.bytes = std::make_unique<unsigned char[]>(kPageBytes);
            std::memcpy(page.bytes.get(), run.data() + off, page.valid);
            if (page.valid < kPageBytes) std::memset(page.bytes.get() + page.valid, 0, kPageBytes - page.valid);
            d.pages.emplace(k, std::move(page));
            d.bytes += kPageBytes;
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
    for (auto it = d.pages.lower_bound(static_cast<ULONG>(from / kPageBytes));
         it != d.pages.end() && it->first * kPage < to;) {
        const uint64_t start = it->first * kPage;
        const uint64_t a = std::max(from, start) - start;
        const uint64_t b = std::min(to, start + kPage) - start;
        Page &page = it->second;
        if (a > page.valid) {
            d.bytes -= kPageBytes;
            it = d.pages.erase(it);
            continue;
        }
        if (src)
            std::memcpy(page.bytes.get() + a, src + (start + a - from), b - a);
        else
            std::memset(page.bytes.get() + a, 0, b - a);
        page.valid = static_cast<ULONG>(std::max<uint64_t>(page.valid, b));
        ++it;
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
    if (span > most) return plat::readAt(data, pos, buf, len, got);  // larger than the bound: not kept
    if (d.bytes + span > most) d.clear();
    if (ULONG rc = fill(d, data, first, last)) return rc;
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
}

void resized(DataPages &d, ULONG size) {
    for (auto it = d.pages.begin(); it != d.pages.end();) {
        const uint64_t start = it->first * kPage;
        if (start >= size) {
            d.bytes -= kPageBytes;
            it = d.pages.erase(it);
            continue;
        }
        Page &page = it->second;
        const ULONG keep = static_cast<ULONG>(std::min<uint64_t>(kPage, size - start));
        if (keep > page.valid) std::memset(page.bytes.get() + page.valid, 0, keep - page.valid);
        page.valid = keep;
        ++it;
    }
    d.endKnown = true;
    d.end = size;
}

void knowEnd(DataPages &d, ULONG size) {
    if (!inUse()) return;
    d.endKnown = true;
    d.end = size;
}

bool knownEnd(const DataPages &d, ULONG &size) {
    if (!inUse() || !d.endKnown) return false;
    size = d.end;
    return true;
}


}  // namespace tulva::pages
