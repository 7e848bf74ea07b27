// A journal left behind beside a healthy book: the input describes its
// images (names from the book's files and from hostile ones, or spelled
// out, whether each file existed, its size and original bytes), which are
// encoded into a whole journal, or taken as the journal's raw bytes, and
// then perhaps torn. The book is connected, read, checked and connected
// again. Besides what the sanitizers catch, these are findings: a file
// outside KORVEL made or changed (beside the book, or through a link
// planted in it); a journal refused (13) or torn, yet the book changed; a
// check that cannot run on a connected book; a journal not finished by
// the connect that recovered it; and a second connect that changes bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fuzz_book.h"
#include "journal.h"
#include "tulva.h"

using namespace tulvafuzz;
namespace fs = std::filesystem;

namespace {

// Names an image may take by a selector byte; the rest are spelled out.
std::vector<std::string> knownNames(const std::string &here) {
    return {
        "KORVEL\\ZemDB.dat", "KORVEL\\AccNum.idx", "KORVEL\\AccInNum.idx", "KORVEL\\CatRecNo.idx",
        "KORVEL\\SplRecNo.idx", "KORVEL\\Account.del", "KORVEL\\AcctInfo.del", "KORVEL\\Accounts.Idx",
        "KORVEL\\AccountNum.Idx", "KORVEL\\Accounts.idx", "KORVEL\\AccInfo.idx", "KORVEL\\AInfRefD.idx",
        "KORVEL\\CatName.idx", "KORVEL\\CatTName.idx", "KORVEL\\SplInfo.idx", "korvel/zemdb.DAT",
        // Not the book's: each must be refused.
        "KORVEL\\ZemDB.jnl", "KORVEL\\ZemDB.chg", "KORVEL", "KORVEL\\", "", "..", "planted.sh",
        "KORVEL\\..\\planted.sh", "KORVEL\\lnk\\owned.txt", "KORVEL/lnk/owned.txt", here + "/outside/absolute",
        "KORVEL\\AccNum.idx\\x", "KORVEL\\Accounts.idx.bak",
    };
}

// The book's regular files but the journal and the change counter, which
// hold no book data.
Files bookData() {
    Files out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("KORVEL", ec)) {
        const std::string name = e.path().filename().string();
        if (name == "ZemDB.jnl" || name == "ZemDB.chg" || !e.is_regular_file(ec) || e.is_symlink(ec)) continue;
        out["KORVEL/" + name] = slurp(e.path());
    }
    return out;
}

bool sealedOrGone() {
    std::ifstream in("KORVEL/ZemDB.jnl", std::ios::binary);
    if (!in) return true;
    char head[28] = {};
    in.read(head, sizeof head);
    for (std::streamsize i = 0; i < in.gcount(); ++i)
        if (head[i] != 0) return false;
    return true;
}

void readSome() {
    ULONG count = 0;
    DBNumAccounts(&count);
    ACCOUNT a{};
    if (DBOpenAllAccountCursor() == 0) fetchAll("all accounts", [&] { return DBFetchAllAccountsCursor(&a); });
    DBCloseAllAccountCursor();
    for (USHORT n = 1; n < 4; ++n) {
        ACC_INFO t{};
        t.Account_Ref = n;
        if (DBOpenAccount_InfoCursor(&t) == 0) fetchAll("entries", [&] { return DBFetchAccount_InfoCursor(&t); });
        DBCloseAccount_InfoCursor();
    }
}

long connectAs(uint8_t how) {
    if (how & 1) return tulva_connect(TULVA_CONNECT_READ_ONLY | TULVA_CONNECT_EXISTING);
    return tulva_connect(0);
}

}  // namespace

// Input: a mode byte, then images until the input ends. Mode bit 0: the
// journal without the body's checksum; bit 1: the rest of the input is the
// journal's bytes as they are; bit 2: a byte of the journal is flipped;
// bit 3: the journal appears while a connection is open; bit 4: the
// connection is for reading. An image: a name selector (past the known
// names, a length and the name's bytes), a flags byte (bit 0 existed, bit 1
// ranges taken as given rather than fitted to the size), the size (16
// bits), a range count (0 to 3), per range its position (16 bits), length
// (8 bits) and bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    const uint8_t mode = in.byte();
    Scratch here;
    const std::string dir = fs::current_path().string();
    const std::vector<std::string> names = knownNames(dir);

    std::vector<uint8_t> journal;
    if (mode & 2) {
        journal.assign(data + in.at, data + size);
    } else {
        std::vector<tulva::jnl::FileImage> images;
        while (in.more() && images.size() < 8) {
            tulva::jnl::FileImage f;
            uint8_t pick = in.byte();
            if (pick < names.size()) {
                f.path = names[pick];
            } else {
                uint8_t len = in.byte();
                for (uint8_t i = 0; i < len && in.more(); ++i) f.path.push_back(static_cast<char>(in.byte()));
            }
            uint8_t flags = in.byte();
            f.existed = flags & 1;
            f.size = in.u16();
            uint8_t ranges = in.byte() % 4;
            for (uint8_t r = 0; r < ranges; ++r) {
                tulva::jnl::Range range;
                range.pos = in.u16();
                uint8_t len = in.byte();
                for (uint8_t i = 0; i < len; ++i) range.bytes.push_back(in.byte());
                f.ranges.push_back(std::move(range));
            }
            if (!(flags & 2)) {
                // Fitted, so that most journals are whole: ranges in order,
                // within the size; nothing for a file that was not there.
                if (!f.existed) {
                    f.size = 0;
                    f.ranges.clear();
                }
                ULONG end = 0;
                std::vector<tulva::jnl::Range> fitted;
                for (auto &r : f.ranges) {
                    if (r.pos < end) r.pos = end;
                    if (r.pos > f.size) break;
                    if (r.bytes.size() > f.size - r.pos) r.bytes.resize(f.size - r.pos);
                    end = r.pos + static_cast<ULONG>(r.bytes.size());
                    fitted.push_back(std::move(r));
                }
                f.ranges = std::move(fitted);
            }
            images.push_back(std::move(f));
        }
        journal = tulva::jnl::encode(images, !(mode & 1));
    }
    if ((mode & 4) && !journal.empty()) journal[(size * 31 + mode) % journal.size()] ^= 0x10;

    writeBook(healthyBook());
    // A link planted in the book, to a directory beside it.
    fs::create_directory("outside");
    if (::symlink((dir + "/outside").c_str(), "KORVEL/lnk") != 0) finding("no link could be planted");
    const Files before = bookData();
    const Files outside = outsideTheBook();
    auto writeJournal = [&] {
        std::ofstream out("KORVEL/ZemDB.jnl", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(journal.data()), static_cast<std::streamsize>(journal.size()));
    };
    std::vector<tulva::jnl::FileImage> decoded;
    const tulva::jnl::Verdict verdict = tulva::jnl::verdict(journal, decoded);
    // A journal that puts back a file of many megabytes (a flipped size
    // byte does it) makes a book whose check costs memory by the index's
    // size: the check's matter, not the journal's, and it would stop the run.
    for (const auto &f : decoded)
        if (f.size > (1u << 20)) return 0;

    long rc = 0;
    if (mode & 8) {
        rc = connectAs(mode >> 4);
        writeJournal();
        if (rc == 0) readSome();
    } else {
        writeJournal();
        rc = connectAs(mode >> 4);
        if (rc == 0) readSome();
    }
    if (outsideTheBook() != outside) finding("a file outside the book was made or changed");
    if (verdict != tulva::jnl::Verdict::Whole && bookData() != before)
        finding(verdict == tulva::jnl::Verdict::Torn ? "a torn journal changed the book"
                                                     : "a refused journal changed the book");
    if (verdict == tulva::jnl::Verdict::Refused) {
        if (rc != TULVA_INVALID_JOURNAL && !(mode & 8) && !(mode & 16))
            finding("a refused journal was not reported by the connect");
        if (rc == 0 && tulva_check(nullptr, nullptr, nullptr) != TULVA_INVALID_JOURNAL)
            finding("a refused journal was not reported by a call");
        return 0;
    }
    if (rc != 0) return 0;
    ULONG findings = 0;
    const long checked = tulva_check(nullptr, nullptr, &findings);
    if (checked != TULVA_OK) finding("the check could not run: " + std::to_string(checked));
    if (verdict == tulva::jnl::Verdict::Torn && findings != 0) finding("a torn journal left findings");
    if (mode & 16) return 0;  // read through its journal, which stays
    if (!sealedOrGone()) finding("the journal still covers changes after recovery");
    DBDisconnect();
    const Files recovered = bookData();
    if (connectAs(0) != 0) finding("a recovered book cannot be connected again");
    readSome();
    DBDisconnect();
    if (bookData() != recovered) finding("a second connect changed the book");
    if (outsideTheBook() != outside) finding("a file outside the book was made or changed");
    return 0;
}
