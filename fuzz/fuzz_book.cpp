/*
 * Builds a small account book through the engine's own interface, keeps its files as byte images
 * and damages copies of them as fuzz input directs. The images are made once, inside a temporary
 * directory, and held in a function static; a caller copies them, alters the copy, opens its own
 * scratch directory and writes the copy there. Paths are relative, so the current directory is
 * shared state that ties reading, writing and the engine calls together. A failed setup step
 * aborts the process, so a broken fixture cannot pass for a fuzzed result.
 */
#include "fuzz_book.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine_state.h"
#include "platform.h"
#include "tulva.h"

namespace tulvafuzz {
namespace {

namespace fs = std::filesystem;

// N is deduced from the array, so a pointer will not compile here. At most N - 1 bytes are copied
// over zeros, which keeps the terminator and leaves no stray bytes after short text.
template <std::size_t N>
void setText(char (&field)[N], const char *text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, strnlen(text, N - 1));
}

USHORT account(const char *holder, const char *name, const char *number) {
    ACCOUNT a{};
    setText(a.Account_Holder, holder);
    setText(a.Account_Name, name);
    setText(a.Account_Number, number);
    if (DBInsertAccount(&a) != 0) finding("the healthy book: an account was not stored");
    return a.Record_Number;
}

ULONG entry(USHORT acc, const char *date, double amount, const char *payee) {
    ACC_INFO t{};
    t.Account_Ref = acc;
    setText(t.Acc_Date, date);
    setText(t.Payee, payee);
    t.Amount = amount;
    char err[256] = "";
    if (DBInsertAccountInfo(&t, 1, err) != 0) finding("the healthy book: an entry was not stored");
    return t.Record_Number;
}

ULONG category(const char *name, ULONG parent, ULONG type) {
    CATEGORY c{};
    setText(c.Name, name);
    c.Parent = parent;
    c.Cat_Type = type;
    if (DBInsertCategory(&c) != 0) finding("the healthy book: a category was not stored");
    return c.Record_Number;
}

// The order of the calls matters: accounts come before their entries, and the record numbers
// returned here are used for the transfer, the deletion, the category parents and the splits.
void build() {
    char host[100] = "", err[256] = "";
    if (DBConnectFinance(host, err) != 0) finding("the healthy book: no connection");
    USHORT cash = account("Ann", "Cash", "C-1");
    USHORT savings = account("Ann", "Savings", "S-2");
    USHORT card = account("Bob", "Card", "K-3");
    account("Cy", "Spare", "X-4");
    entry(cash, "03-01-1996", 100.0, "Opening");
    entry(cash, "03-05-1996", -20.0, "Market");
    ULONG bakery = entry(cash, "03-05-1996", -5.0, "Bakery");
    entry(cash, "03-03-1996", 40.0, "Refund");
    entry(savings, "03-02-1996", 500.0, "Deposit");
    entry(card, "03-04-1996", -12.0, "Shop");
    ULONG pay = entry(cash, "03-20-1996", -30.0, "Card payment");
    ACC_INFO before{};
    before.Record_Number = pay;
    DBSelectAccount_Info(&before);
    // The update takes both the old and the new record, so the stored entry is fetched first and
    // only the partner fields differ in the copy.
    ACC_INFO after = before;
    setText(after.CrossHolder, "Bob");
    setText(after.CrossName, "Card");
    char none[] = "";
    DBUpdateAccountInfo(&before, &after, none);
    ACC_INFO gone{};
    gone.Record_Number = entry(savings, "03-21-1996", -1.0, "Mistake");
    DBDeleteAccountInfo(&gone);
    ULONG autoCat = category("Auto", 0, 2);
    category("Car", autoCat, 2);
    ULONG food = category("Food", 0, 1);
    for (ULONG ref : {ULONG{1}, bakery}) {
        SPLIT_INFO s{};
        s.Account_Ref = ref;
        s.Category = ref == 1 ? autoCat : food;
        setText(s.Memo, "part");
        s.Amount = -5.0;
        DBInsertSplitInfo(&s);
    }
    DBDisconnect();
}


}  // namespace

Bytes slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    // A file that did not open gives size 0, and the seek and read then do nothing.
    Bytes out(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(out.size()));
    return out;
}

// Everything below the scratch directory but the book's own directory, by
// path, with its bytes (a directory or link by its kind alone).
Files outsideTheBook() {
    // Links are tested before directories because is_directory follows a link and would record a
    // linked directory as a plain one.
    Files out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(".", ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) break;
        const fs::path rel = it->path().lexically_relative(".");
        if (*rel.begin() == "KORVEL") {
            if (rel == "KORVEL/lnk") out["KORVEL/lnk"] = {'L'};
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(ec)) {
            out[rel.string()] = {'L'};
        } else if (it->is_directory(ec)) {
            out[rel.string()] = {'D'};
        } else {
            out[rel.string()] = slurp(it->path());
        }
    }
    return out;
}

void finding(const std::string &what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

// Keys keep the KORVEL/ prefix so that writeBook can use them directly as paths. A missing
// directory gives an empty map.
Files readBook() {
    Files out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("KORVEL", ec))
        out["KORVEL/" + e.path().filename().string()] = slurp(e.path());
    return out;
}

void writeBook(const Files &files) {
    fs::create_directory("KORVEL");
    for (const auto &[name, bytes] : files) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// The first call opens and closes a Scratch of its own, which resets the engine, so make it before
// opening another Scratch.
const Files &healthyBook() {
    static const Files book = [] {
        Scratch here;
        tulva::plat::test::fixDate(1996, 3, 6, 3);
        build();
        return readBook();
    }();
    return book;
}

Scratch::Scratch() {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) finding("no current directory");
    previous_ = buf;
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tulva-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    if (!::mkdtemp(pattern.data())) finding("mkdtemp failed");
    dir_ = pattern;
    if (::chdir(dir_.c_str()) != 0) finding("chdir failed");
    tulva::resetEngineState();
    tulva::plat::test::reset();
    tulva::plat::test::fixDate(1996, 3, 6, 3);
    // The syncs are made and modelled, not passed to the disk: a flush per
    // call would slow every input a hundredfold.
    tulva::plat::test::skipRealSync(true);
}

Scratch::~Scratch() {
    tulva::resetEngineState();
    tulva::plat::test::reset();
    // The process must leave the directory before it is removed, and later inputs depend on being
    // back where they started.
    if (::chdir(previous_.c_str()) != 0) std::abort();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void damage(Files &files, const uint8_t *data, std::size_t size) {
    // The names are fixed before any change, so an index picks the same file even after an earlier
    // change erased another.
    std::vector<std::string> names;
    for (const auto &[name, bytes] : files) names.push_back(name);
    if (names.empty()) return;
    // A tail shorter than six bytes is ignored: 13 bytes make two changes.
    for (std::size_t i = 0; i + 6 <= size; i += 6) {
        const uint8_t *c = data + i;
        auto it = files.find(names[c[0] % names.size()]);
        if (it == files.end()) continue;  // removed earlier
        Bytes &b = it->second;
        std::size_t offset = c[2] | (c[3] << 8);
        uint32_t value = c[4] | (c[5] << 8);
        // Two input bytes reach only 65535, so the top value is widened to set all 32 bits.
        if (value == 0xffff) value = 0xffffffffu;
        switch (c[1] % 6) {
        case 0:
            if (!b.empty()) b[offset % b.size()] = static_cast<uint8_t>(value);
            break;
        case 1:
            // Setting the low bit keeps the mask from being zero, so the byte does change: value 4
            // flips with 5.
            if (!b.empty()) b[offset % b.size()] ^= static_cast<uint8_t>(value | 1);
            break;
        case 2:
            if (b.size() >= 4) {
                // The last start is size - 4, so the write stays inside: with 10 bytes, offset 9
                // gives 9 % 7 = 2 and covers bytes 2 to 5.
                std::size_t at = offset % (b.size() - 3);
                std::memcpy(b.data() + at, &value, 4);
            }
            break;
        case 3:
            // The new length runs from 0 to the present size, so this cuts or leaves the file but
            // does not grow it.
            b.resize(offset % (b.size() + 1));
            break;
        case 4:
            // Adds one to eight equal bytes: value 17 appends two bytes of 2.
            for (std::size_t k = 0; k < 1 + value % 8; ++k) b.push_back(static_cast<uint8_t>(value >> 3));
            break;
        default:
            files.erase(it);
            break;
        }
    }
}

}  // namespace tulvafuzz
