// A write-ahead log left behind beside a healthy book: the input describes
// its frames (file records for the book's files and hostile names, bytes
// or index entries put in and taken out), which are chained into a log
// whose checksums follow, or taken as the log's raw bytes after a whole
// header, and then perhaps torn or flipped. The book is read through the
// log by a connect for reading, then recovered by a connect that may
// change it, read again for reading, and connected twice more. Besides what the
// sanitizers catch, these are findings: a file outside KORVEL made or
// changed; what a reader sees through the log differing from what the
// recovered files say; a check that cannot run on a connected book; a log
// left holding frames after its recovery; and a second connect that
// changes bytes.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "book_layout.h"
#include "coding.h"
#include "fuzz_book.h"
#include "tulva.h"
#include "wal.h"

using namespace tulvafuzz;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> knownNames() {
    std::vector<std::string> names;
    for (const auto &f : tulva::layout::kFiles) names.emplace_back(f.name);
    // Not files a frame may change: each must end the log.
    for (const char *n : {"KORVEL", "", "..", "planted.sh", "KORVEL\\..\\planted.sh", "KORVEL\\lnk\\owned.txt",
                          "/tmp/outside", "KORVEL\\AccNum.idx\\x"})
        names.emplace_back(n);
    return names;
}

void put32(Bytes &out, uint32_t v) { tulva::coding::append32(out, v); }
void put64(uint8_t *at, uint64_t v) { tulva::coding::set64(at, v); }

// A count or size for a hostile frame: one near a bound, or any 32 bits.
uint32_t hostile(Input &in, uint32_t fair) {
    static constexpr uint32_t kNear[] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 0x7FFFFFFFu, 0x10000000u, 0x01000000u};
    const uint8_t pick = in.byte();
    if (pick < 128) return fair;
    if (pick < 224) return kNear[pick % (sizeof kNear / sizeof kNear[0])];
    return in.u16() | in.u16() << 16;
}

// One file record as the log's format has it. When `hostileCounts`, the
// counts and sizes it states may be far from what its bytes hold; the
// frame's checksum is made over them all the same.
void record(Input &in, const std::vector<std::string> &names, Bytes &body, bool hostileCounts) {
    auto stated = [&](uint32_t fair) { return hostileCounts ? hostile(in, fair) : fair; };
    const uint8_t pick = in.byte();
    const std::string name = names[pick % names.size()];
    body.push_back(static_cast<uint8_t>(name.size()));
    body.push_back(static_cast<uint8_t>(name.size() >> 8));
    body.insert(body.end(), name.begin(), name.end());
    const uint8_t flags = in.byte();
    const bool exists = !(flags & 1);
    const bool entries = flags & 2;
    body.push_back(exists ? 1 : 0);
    body.push_back(exists && entries ? 1 : 0);
    if (!exists) return;
    if (entries) {
        const tulva::layout::FileId f = tulva::layout::fileOf(name);
        const std::size_t es = f < tulva::layout::kFileCount ? tulva::layout::kFiles[f].entrySize : 4;
        const uint8_t count = in.byte() % 5;
        Bytes ops;
        for (uint8_t i = 0; i < count; ++i) {
            const uint8_t op = in.byte() & 1 ? 1 : 2;
            ops.push_back(op);
            put32(ops, in.byte() % 16);
            if (op == 1)
                for (std::size_t b = 0; b < es; ++b) ops.push_back(in.byte());
        }
        put32(body, stated(count));
        put32(body, stated(static_cast<uint32_t>(ops.size())));
        body.insert(body.end(), ops.begin(), ops.end());
        return;
    }
    uint32_t size = in.u16() % 6000;
    uint32_t floor = std::min<uint32_t>(in.u16(), size);
    const uint8_t ranges = in.byte() % 4;
    const uint32_t statedSize = stated(size);
    put32(body, std::min(floor, statedSize));
    put32(body, statedSize);
    put32(body, stated(ranges));
    uint32_t end = 0;
    for (uint8_t r = 0; r < ranges; ++r) {
        uint32_t pos = std::max<uint32_t>(end, in.u16() % (size + 1));
        uint32_t len = std::min<uint32_t>(in.byte(), size - pos);
        put32(body, stated(pos));
        put32(body, stated(len));
        for (uint32_t i = 0; i < len; ++i) body.push_back(in.byte());
        end = pos + len;
    }
}

// The log an input describes: frames until the input ends.
Bytes buildLog(Input &in, uint8_t mode) {
    const uint64_t salt = 0x5eed0000ull | mode;
    const auto header = tulva::wal::headerBytes(salt);
    Bytes log(header.begin(), header.end());
    if (mode & 1) {
        log.insert(log.end(), in.p + in.at, in.p + in.n);
        return log;
    }
    const std::vector<std::string> names = knownNames();
    uint64_t chain = salt;
    for (uint32_t number = 1; in.more() && number <= 8; ++number) {
        const uint8_t records = in.byte() % 4 + 1;
        const bool hostileCounts = mode & 8;
        Bytes body;
        for (uint8_t i = 0; i < records; ++i) record(in, names, body, hostileCounts);
        const uint32_t statedRecords = hostileCounts ? hostile(in, records) : records;
        uint8_t head[32] = {'F', 'R', 'M', '1'};
        for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(body.size() >> (8 * i));
        for (int i = 0; i < 4; ++i) head[8 + i] = static_cast<uint8_t>(number >> (8 * i));
        for (int i = 0; i < 4; ++i) head[12 + i] = static_cast<uint8_t>(statedRecords >> (8 * i));
        put64(head + 16, salt);
        chain = tulva::wal::frameChecksum(chain, {head, 24}, body);
        put64(head + 24, chain);
        log.insert(log.end(), head, head + 32);
        log.insert(log.end(), body.begin(), body.end());
    }
    return log;
}

// The book's files but the log and the change counter.
Files bookData() {
    Files out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("KORVEL", ec)) {
        const std::string name = e.path().filename().string();
        if (name == "ZemDB.wal" || name == "ZemDB.chg" || !e.is_regular_file(ec)) continue;
        out["KORVEL/" + name] = slurp(e.path());
    }
    return out;
}

// What the calls read: every account and every account's entries, and the
// check's count, as bytes.
Bytes readAll() {
    Bytes seen;
    auto take = [&](const void *p, std::size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        seen.insert(seen.end(), b, b + n);
    };
    ULONG count = 0;
    long rc = DBNumAccounts(&count);
    take(&rc, sizeof rc);
    take(&count, sizeof count);
    ACCOUNT a{};
    if (DBOpenAllAccountCursor() == 0) fetchAll("all accounts", [&] {
            long r = DBFetchAllAccountsCursor(&a);
            if (r == 0) take(&a, sizeof a);
            return r;
        });
    DBCloseAllAccountCursor();
    for (USHORT n = 1; n < 5; ++n) {
        ACC_INFO t{};
        t.Account_Ref = n;
        if (DBOpenAccount_InfoCursor(&t) == 0) fetchAll("entries", [&] {
                long r = DBFetchAccount_InfoCursor(&t);
                if (r == 0) take(&t, sizeof t);
                return r;
            });
        DBCloseAccount_InfoCursor();
    }
    ULONG findings = 0;
    const long checked = tulva_check(nullptr, nullptr, &findings);
    if (checked != TULVA_OK) finding("the check could not run: " + std::to_string(checked));
    take(&findings, sizeof findings);
    return seen;
}

}  // namespace

// Input: a mode byte, then frames until the input ends. Mode bit 0: the
// rest of the input is the log's bytes after its header; bit 1: a byte of
// the log is flipped; bit 2: the log is cut short; bit 3: the frames state
// hostile counts and sizes (records, ranges, entry changes, positions,
// lengths, a file's size), their checksums made over them, so that only
// the bounds of the format stand between them and the memory. A frame: a record count
// (1 to 4), then records: a name selector, flags (bit 0 removed, bit 1
// index entries), then for entries a count (0 to 4) and per entry a kind,
// a place and, put in, the entry's bytes; for bytes a size and a floor
// (16 bits each) and up to three ranges (position 16 bits, length 8 bits,
// the bytes).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    const uint8_t mode = in.byte();
    Scratch here;
    Bytes log = buildLog(in, mode);
    if ((mode & 2) && log.size() > 32) log[32 + (size * 31 + mode) % (log.size() - 32)] ^= 0x20;
    if ((mode & 4) && log.size() > 32) log.resize(32 + (size * 7) % (log.size() - 32));

    writeBook(healthyBook());
    {
        std::ofstream out("KORVEL/ZemDB.wal", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(log.data()), static_cast<std::streamsize>(log.size()));
    }
    const Files before = bookData();
    const Files outside = outsideTheBook();

    // Read through the log, the files untouched.
    if (tulva_connect(TULVA_CONNECT_READ_ONLY | TULVA_CONNECT_EXISTING) != TULVA_OK)
        finding("the book cannot be connected for reading");
    const Bytes throughLog = readAll();
    DBDisconnect();
    if (bookData() != before) finding("a connect for reading changed the book");

    // Recovered into the files: what a reader reads is the same. (A
    // changing connection's reads may make what a damaged book lacks, so
    // both looks are for reading.)
    if (tulva_connect(0) != TULVA_OK) finding("the book cannot be connected");
    {
        // Left-over bytes may follow the header; a frame of its salt may not.
        const Bytes after = fs::exists("KORVEL/ZemDB.wal") ? slurp(fs::path("KORVEL/ZemDB.wal")) : Bytes();
        if (after.size() >= 64 && std::equal(after.begin() + 16, after.begin() + 24, after.begin() + 48))
            finding("the log holds frames after its recovery");
    }
    DBDisconnect();
    if (fs::exists("KORVEL/ZemDB.wal")) finding("the log is there after the disconnect");
    if (tulva_connect(TULVA_CONNECT_READ_ONLY | TULVA_CONNECT_EXISTING) != TULVA_OK)
        finding("the recovered book cannot be connected for reading");
    if (readAll() != throughLog) finding("the recovered book reads otherwise than through its log");
    DBDisconnect();
    if (tulva_connect(0) != TULVA_OK) finding("the recovered book cannot be connected");
    (void)readAll();
    DBDisconnect();
    const Files recovered = bookData();
    if (tulva_connect(0) != TULVA_OK) finding("a recovered book cannot be connected again");
    (void)readAll();
    DBDisconnect();
    if (bookData() != recovered) finding("a second connect changed the book");
    if (outsideTheBook() != outside) finding("a file outside the book was made or changed");
    return 0;
}
