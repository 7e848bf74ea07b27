/*
 * Keeps a line-based text record of imports and uses it to take one back. Each import is one
 * tab-separated line, followed by lines for its entries, which carry a hex image of the stored
 * fields, and a closing line once it is undone. Recording reads the entries back from the book and
 * images them. Undoing images them again and goes ahead only if every image still matches. The
 * caller of recordImport passes in the list from standingImports, read before the import stored
 * anything, because the new id follows from it and the whole file is rewritten from it.
 */
#include "import_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "book_model.h"

namespace tulvacli {
namespace {

// readImportLog compares the whole first line with this, so a changed text makes it refuse every
// record written before the change.
constexpr char kHeader[] = "tulva imports 1";

// Two lowercase digits per byte, so an image never holds a tab or line end and needs no escaping.
// The unsigned char keeps bytes from 0x80 up from becoming negative indexes.
std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) out += digits[c >> 4], out += digits[c & 15];
    return out;
}

// A file name on one line of the record: tabs, line ends and % escaped.
std::string escaped(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '%' || c < 0x20) {
            // Exactly '%', two digits and the closing NUL: a tab becomes %09 and '%' itself %25.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Reverses escaped: "a%09b" gives a, tab, b. A '%' without two characters after it is kept as it
// stands. Two that are no hex number, as in "%zz", make stoi throw, which readImportLog reports as
// a bad line.
std::string unescaped(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        // With no tab left, tab is npos and the huge length is cut to the rest of the line. Empty
        // fields are kept, so the field count is always the number of tabs plus one.
        out.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

std::string nowUtc() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string serialised(const std::vector<ImportLogItem> &items) {
    std::ostringstream out;
    out << kHeader << "\n";
    for (const ImportLogItem &i : items) {
        out << "import\t" << i.id << "\t" << i.when << "\t" << i.added << "\t" << i.linked << "\t" << i.categories
            << "\t" << i.accounts << "\t" << escaped(i.file) << "\n";
        // These lines carry no import id: the reader gives them to the last import line above, so
        // they must directly follow their own.
        for (const ImportLogEntry &e : i.entries) out << "entry\t" << e.number << "\t" << e.image << "\n";
        for (const ImportLogEntry &e : i.relinked) out << "linked\t" << e.number << "\t" << e.image << "\n";
        if (!i.undone.empty()) out << "undone\t" << i.undone << "\n";
    }
    return out.str();
}

bool readEntry(ULONG number, ACC_INFO &e) {
    e = ACC_INFO{};
    e.Record_Number = number;
    long rc = DBSelectAccount_Info(&e);
    // A missing row is an answer, not an error, so it must be told apart before check sees the
    // result.
    if (rc == TULVA_NO_ROW) return false;
    check(rc, "cannot read entry " + std::to_string(number));
    return true;
}

std::string accountLabelOf(USHORT number) {
    ACCOUNT a{};
    a.Record_Number = number;
    // The label only serves a message, so a failed lookup falls back to the number, such as
    // "account 12", and does not hide the refusal being reported.
    if (DBSelectAccountFromNumber(&a) != TULVA_OK) return "account " + std::to_string(number);
    return textOf(a.Account_Holder) + ":" + textOf(a.Account_Name);
}

}  // namespace

// Images in the file are compared with fresh ones as plain strings. Adding, dropping or reordering
// a field here makes every image already recorded differ, so those imports could no longer be
// undone and standingImports would drop them.
std::string entryImage(const ACC_INFO &e) {
    std::string own;
    // The separator ends each field, so 1 followed by 23 cannot look like 12 followed by 3. Record
    // number 7 starts the image with "371f".
    auto add = [&](const std::string &s) { own += s + '\x1f'; };
    add(std::to_string(e.Record_Number));
    add(std::to_string(e.Account_Ref));
    add(std::to_string(e.CrossAcc));
    add(std::to_string(e.CrossNum));
    add(textOf(e.CrossHolder));
    add(textOf(e.CrossName));
    add(textOf(e.Acc_Date));
    add(std::to_string(amountToCents(e.Amount)));
    add(textOf(e.Cleared));
    add(textOf(e.Chk_Num));
    add(textOf(e.Payee));
    add(textOf(e.Memo));
    add(std::to_string(e.Category));
    return hex(own);
}

std::string importLogText() {
    std::ifstream in(kImportLogFile, std::ios::binary);
    if (!in) {
        // Only an absent file counts as an empty record. Any other failure throws, since taking it
        // for empty would let the next write replace the existing record.
        if (errno == ENOENT) return "";
        throw Failure(kExitData, std::string("cannot read ") + kImportLogFile + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<ImportLogItem> readImportLog() {
    std::string text = importLogText();
    std::vector<ImportLogItem> items;
    if (text.empty()) return items;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto bad = [&] {
        throw Failure(kExitData, std::string(kImportLogFile) + ":" + std::to_string(number) +
                                     ": not a line of the record of imports");
    };
    while (std::getline(in, line)) {
        ++number;
        if (number == 1) {
            if (line != kHeader) bad();
            continue;
        }
        std::vector<std::string> f = fields(line);
        try {
            // The tag and seven values. The count must match exactly, so a field added in
            // serialised has to be added here too.
            if (f[0] == "import" && f.size() == 8) {
                ImportLogItem i;
                i.id = static_cast<unsigned>(std::stoul(f[1]));
                i.when = f[2];
                i.added = std::stoul(f[3]);
                i.linked = std::stoul(f[4]);
                i.categories = std::stoul(f[5]);
                i.accounts = std::stoul(f[6]);
                i.file = unescaped(f[7]);
                items.push_back(i);
            } else if ((f[0] == "entry" || f[0] == "linked") && f.size() == 3 && !items.empty()) {
                ImportLogEntry e{static_cast<ULONG>(std::stoul(f[1])), f[2]};
                (f[0] == "entry" ? items.back().entries : items.back().relinked).push_back(e);
            } else if (f[0] == "undone" && f.size() == 2 && !items.empty()) {
                items.back().undone = f[1];
            } else {
                bad();
            }
        } catch (const std::logic_error &) {
            // stoul and stoi throw logic errors for text that is no number or is out of range;
            // this turns them into the same message with the line number.
            bad();
        }
    }
    return items;
}

void writeImportLog(const std::vector<ImportLogItem> &items) { replaceFile(kImportLogFile, serialised(items), 0644); }

// Takes what importLogText returned earlier. Empty text stands for no file, so the file is
// removed: an empty one would not be the same state.
void restoreImportLog(const std::string &text) {
    if (text.empty()) {
        ::unlink(kImportLogFile);
    } else {
        replaceFile(kImportLogFile, text, 0644);
    }
}

std::vector<ImportLogItem> standingImports() {
    std::vector<ImportLogItem> items = readImportLog(), standing;
    for (ImportLogItem &i : items) {
        // An undone import stays listed although its entries are gone. For the others one matching
        // entry is enough, so an import with no entries at all is dropped.
        bool stands = !i.undone.empty();
        for (const auto *list : {&i.entries, &i.relinked})
            for (const ImportLogEntry &logged : *list) {
                ACC_INFO e{};
                if (!stands && readEntry(logged.number, e) && entryImage(e) == logged.image) stands = true;
            }
        if (stands) standing.push_back(std::move(i));
    }
    return standing;
}

unsigned recordImport(std::vector<ImportLogItem> items, ImportLogItem item, const std::vector<ULONG> &entries,
                      const std::vector<ULONG> &relinked) {
    // Follows the last id, not the count: after 1, 2 and 5 comes 6. If 5 was dropped by
    // standingImports, the next import is 3.
    item.id = items.empty() ? 1 : items.back().id + 1;
    item.when = nowUtc();
    for (auto [numbers, into] : {std::pair{&entries, &item.entries}, std::pair{&relinked, &item.relinked}})
        for (ULONG n : *numbers) {
            // The image is taken from the stored row, not from the data sent to the engine, so a
            // later undo compares like with like.
            ACC_INFO e{};
            if (!readEntry(n, e)) throw Failure(kExitData, "entry " + std::to_string(n) + " the import stored is not there");
            into->push_back({n, entryImage(e)});
        }
    items.push_back(std::move(item));
    writeImportLog(items);
    return items.back().id;
}

// Shows the record as written, without comparing it with the book, so an import that
// standingImports would drop is still listed until the next recordImport.
void listImports(Book &) {
    std::vector<ImportLogItem> items = readImportLog();
    if (items.empty()) {
        std::printf("no imports recorded\n");
        return;
    }
    using A = Table::Align;
    Table table({"#", "When", "File", "Added", "Linked", "Undone"}, {A::Right, A::Left, A::Left, A::Right, A::Right, A::Left});
    for (const ImportLogItem &i : items)
        table.add({std::to_string(i.id), i.when, i.file, std::to_string(i.added), std::to_string(i.linked), i.undone});
    table.print();
}

// Works in a fixed order: open the group, check every entry, unlink, delete, rewrite the record,
// commit. A refusal from the checks comes before the first change to the book.
void undoImport(Book &book, unsigned id) {
    Group group(book);
    std::vector<ImportLogItem> items = readImportLog();
    // Points into items, so setting undone through it changes the list written below; items must
    // not grow or be reordered meanwhile.
    ImportLogItem *item = nullptr;
    for (ImportLogItem &i : items)
        if (i.id == id) item = &i;
    if (!item) throw Failure(kExitUsage, "no import " + std::to_string(id) + " (tulva imports lists them)");
    if (!item->undone.empty())
        throw Failure(kExitUsage, "import " + std::to_string(id) + " was undone at " + item->undone);
    // Every entry as the import left it, or nothing is taken back.
    std::vector<std::string> changed;
    for (const auto *list : {&item->entries, &item->relinked})
        for (const ImportLogEntry &logged : *list) {
            ACC_INFO e{};
            if (!readEntry(logged.number, e)) {
                changed.push_back("entry " + std::to_string(logged.number) + " (deleted)");
            } else if (entryImage(e) != logged.image) {
                changed.push_back("entry " + std::to_string(logged.number) + " " + accountLabelOf(e.Account_Ref) + " " +
                                  isoDate(e.Acc_Date) + " " + textOf(e.Payee));
            }
        }
    if (!changed.empty()) {
        std::string list;
        for (const std::string &c : changed) list += (list.empty() ? " " : "; ") + c;
        throw Failure(kExitData, "import " + std::to_string(id) + " of " + item->file +
                                     " is not undone: entries changed since it was stored:" + list);
    }
    // The entries the book had become plain again; the engine removes the
    // other side it made for each.
    for (const ImportLogEntry &logged : item->relinked) {
        ACC_INFO stored{};
        readEntry(logged.number, stored);
        // The engine gets the row as stored and a copy that differs only in the two emptied cross
        // names.
        ACC_INFO plain = stored;
        std::memset(plain.CrossHolder, 0, sizeof plain.CrossHolder);
        std::memset(plain.CrossName, 0, sizeof plain.CrossName);
        char noImage[] = "";
        check(DBUpdateAccountInfo(&stored, &plain, noImage), "cannot unlink entry " + std::to_string(logged.number));
    }
    // Runs after the unlinking, which may already have removed some of these rows. The check above
    // found them all present, so a missing one here is expected and skipped.
    for (const ImportLogEntry &logged : item->entries) {
        ACC_INFO e{};
        if (!readEntry(logged.number, e)) continue;  // an other side the unlinking removed
        check(DBDeleteAccountInfo(&e), "cannot delete entry " + std::to_string(logged.number));
    }
    std::size_t removed = item->entries.size();
    // Read before the record is rewritten, so that a failed commit can put back exactly the
    // earlier text.
    std::string before = importLogText();
    item->undone = nowUtc();
    std::string file = item->file;
    std::size_t linked = item->relinked.size(), categories = item->categories, accounts = item->accounts;
    // Written before the commit, so a failed write throws while the book's changes are still
    // uncommitted. If the commit itself throws, the earlier text is restored and the import still
    // counts as standing.
    writeImportLog(items);
    try {
        group.commit("the undo of import " + std::to_string(id));
    } catch (...) {
        restoreImportLog(before);
        throw;
    }
    // Only 1 takes the singular: "1 entry", but "0 entries".
    auto plural = [](std::size_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::printf("undid import %u of %s: %s removed (other sides of transfers included), %s plain again\n", id,
                file.c_str(), plural(removed, "entry", "entries").c_str(),
                plural(linked, "linked entry", "linked entries").c_str());
    // The engine deletes no category and no account.
    if (categories + accounts)
        std::printf("  %s and %s it made stay in the book\n", plural(categories, "category", "categories").c_str(),
                    plural(accounts, "account", "accounts").c_str());
}

}  // namespace tulvacli
