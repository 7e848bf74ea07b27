// check, repair.
#include <strings.h>

#include <ctime>
#include <memory>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "common.h"
#include "filenames.h"

namespace tulvacli {
namespace {

namespace fs = std::filesystem;

long collect(const TULVA_FINDING *f, void *ctx) {
    static_cast<std::vector<TULVA_FINDING> *>(ctx)->push_back(*f);
    return 0;
}

std::vector<TULVA_FINDING> runCheck() {
    std::vector<TULVA_FINDING> found;
    check(tulva_check(collect, &found, nullptr), "cannot check the book");
    return found;
}

// "KORVEL/ZemDB.dat position 1860 record 2"
std::string place(const TULVA_FINDING &f) {
    std::string s = f.szFile;
    for (char &c : s)
        if (c == '\\') c = '/';
    if (f.lEntry != TULVA_NO_ENTRY) s += " entry " + std::to_string(f.lEntry);
    if (f.ulPosition != TULVA_NO_POSITION) s += " position " + std::to_string(f.ulPosition);
    if (f.ulRecord != 0) s += " record " + std::to_string(f.ulRecord);
    return s;
}

void printFinding(const TULVA_FINDING &f) {
    const char *who = f.lMend == TULVA_MEND_REPAIR ? "repairable" : "needs a person";
    std::printf("%s (%s) %s: %s (expected %s, found %s)\n", tulva_finding_kind_name(f.lKind), who, place(f).c_str(),
                f.szText, f.szExpected, f.szFound);
}

// Prints the findings and a closing line; true when there were none.
bool report(const std::vector<TULVA_FINDING> &found, const Book &book) {
    std::size_t person = 0;
    for (const TULVA_FINDING &f : found) {
        printFinding(f);
        if (f.lMend == TULVA_MEND_PERSON) ++person;
    }
    if (found.empty()) {
        std::printf("%s is healthy\n", book.where().c_str());
        return true;
    }
    std::printf("%zu finding%s in %s: %zu the repair can mend, %zu need%s a person\n", found.size(),
                found.size() == 1 ? "" : "s", book.where().c_str(), found.size() - person, person,
                person == 1 ? "s" : "");
    return false;
}

void runCheckCommand(const Context &ctx) {
    Book book(ctx, Book::Mode::Read);
    if (!report(runCheck(), book)) throw Failure(kExitData, "the book has findings");
}

// The book's directory as it is spelled on disk, in the current directory.
fs::path bookDirectory() {
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec))
        if (::strcasecmp(it->path().filename().c_str(), tulva::fname::kDataDir) == 0) return it->path();
    return tulva::fname::kDataDir;
}

// Copies the book to "KORVEL-backup-YYYYMMDD-HHMMSS" beside it (with a
// number added when that exists already); the copy's path.
fs::path backUp() {
    fs::path from = bookDirectory();
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string base = from.filename().string() + "-backup-" + stamp;
    fs::path to = from.parent_path() / base;
    std::error_code ec;
    for (int n = 2; fs::exists(to, ec); ++n) to = from.parent_path() / (base + "-" + std::to_string(n));
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) throw Failure(kExitData, "cannot copy the book to " + to.string() + ": " + ec.message() + "; nothing repaired");
    return to;
}

struct RepairOptions {
    bool noBackup = false;
};

void runRepair(const Context &ctx, const RepairOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    std::vector<TULVA_FINDING> before = runCheck();
    bool mendable = false;
    for (const TULVA_FINDING &f : before) mendable = mendable || f.lMend == TULVA_MEND_REPAIR;
    if (!mendable) {
        std::printf("nothing to repair\n");
    } else {
        if (!opts.noBackup) {
            fs::path copy = backUp();
            std::string shown = ctx.dir == "." ? copy.filename().string() : ctx.dir + "/" + copy.filename().string();
            std::printf("copied the book to %s\n", shown.c_str());
        }
        std::vector<TULVA_FINDING> changes;
        long rc = tulva_repair(collect, &changes, nullptr);
        if (rc != TULVA_OK)
            throw Failure(kExitData, "cannot store the repair: " + describeCode(rc) + "; the book is as it was");
        for (const TULVA_FINDING &f : changes)
            std::printf("mended %s %s: %s (now %s, was %s)\n", tulva_finding_kind_name(f.lKind), place(f).c_str(),
                        f.szText, f.szExpected, f.szFound);
        std::printf("%zu change%s stored\n", changes.size(), changes.size() == 1 ? "" : "s");
    }
    if (!report(runCheck(), book)) throw Failure(kExitData, "the book still has findings that need a person");
}

}  // namespace

void addCheckCommands(CLI::App &app, Context &ctx) {
    CLI::App *checkCmd = app.add_subcommand("check", "Check the book; exit 1 when anything is found");
    checkCmd->callback([&ctx] { runCheckCommand(ctx); });

    auto opts = std::make_shared<RepairOptions>();
    CLI::App *repairCmd =
        app.add_subcommand("repair", "Mend what can be recomputed, after copying the book beside itself; then check");
    repairCmd->add_flag("--no-backup", opts->noBackup, "Do not copy the book first");
    repairCmd->callback([&ctx, opts] { runRepair(ctx, *opts); });
}

}  // namespace tulvacli
