// check, repair.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"

namespace tulvacli {
namespace {

// What tulva_backup returns when the directory for the copy exists.
constexpr long kTargetExists = 80;

// Callback for both tulva_check and tulva_repair. `ctx` must point to a vector of TULVA_FINDING,
// since the cast is unchecked. The finding is copied, so the list does not depend on the engine's
// own record after the call.
long collect(const TULVA_FINDING *f, void *ctx) {
    static_cast<std::vector<TULVA_FINDING> *>(ctx)->push_back(*f);
    return 0;
}

// A failure of the check itself is reported through check(); findings are not a failure here, and
// each caller decides what they mean.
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
    // A number is added only when the finding has one. Entry and position have their own "none"
    // constants, while record number 0 means none.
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
    // Three findings of which one needs a person read "3 findings in ...: 2 the repair can mend, 1
    // needs a person". The verb takes its "s" from the count of one, the noun from any other
    // count.
    std::printf("%zu finding%s in %s: %zu the repair can mend, %zu need%s a person\n", found.size(),
                found.size() == 1 ? "" : "s", book.where().c_str(), found.size() - person, person,
                person == 1 ? "s" : "");
    return false;
}

void runCheckCommand(const Context &ctx) {
    Book book(ctx, Book::Mode::Read);
    // Throwing after the report is printed is what gives the command a failing exit code when
    // there are findings.
    if (!report(runCheck(), book)) throw Failure(kExitData, "the book has findings");
}

// Copies the book through the engine, under its lock, to
// "KORVEL-backup-YYYYMMDD-HHMMSS/KORVEL" beside it (with a number added to
// the directory when that exists already); the directory's name.
std::string backUp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    // Local time to the second, 15 characters such as 20240131-235959. Two copies within one
    // second get the same stamp, as can two made in the hour that is repeated when clocks go back,
    // hence the numbered names below.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string base = std::string("KORVEL-backup-") + stamp;
    std::string to = base;
    // Tries the plain name first, then -2, -3 and so on up to -100. Only an existing directory
    // leads to another try; any other error throws at once, so the caller never goes on to repair
    // without the copy it asked for.
    for (int n = 2;; ++n) {
        long rc = tulva_backup(to.c_str());
        if (rc == TULVA_OK) return to;
        if (rc != kTargetExists || n > 100)
            throw Failure(kExitData, "cannot copy the book to " + to + ": " + describeCode(rc) + "; nothing repaired");
        to = base + "-" + std::to_string(n);
    }
}

struct RepairOptions {
    bool noBackup = false;
};

// Check, copy, repair and second check all run while the one Book is open for change. The copy has
// to come before tulva_repair, as it is meant to hold the state before the repair.
void runRepair(const Context &ctx, const RepairOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    std::vector<TULVA_FINDING> before = runCheck();
    bool mendable = false;
    for (const TULVA_FINDING &f : before) mendable = mendable || f.lMend == TULVA_MEND_REPAIR;
    // With nothing mendable no copy is made either, so repeated runs do not pile up backup
    // directories.
    if (!mendable) {
        std::printf("nothing to repair\n");
    } else {
        if (!opts.noBackup) {
            std::string copy = backUp();
            // backUp returns a name relative to the book's directory. With `ctx.dir` "books" the
            // path shown is "books/KORVEL-backup-..."; for "." the prefix is dropped.
            std::string shown = ctx.dir == "." ? copy : ctx.dir + "/" + copy;
            std::printf("copied the book to %s\n", shown.c_str());
        }
        std::vector<TULVA_FINDING> changes;
        long rc = tulva_repair(collect, &changes, nullptr);
        if (rc != TULVA_OK)
            throw Failure(kExitData, "cannot store the repair: " + describeCode(rc) + "; the book is as it was");
        // In a change, szExpected is the value now stored and szFound the one it replaced.
        for (const TULVA_FINDING &f : changes)
            std::printf("mended %s %s: %s (now %s, was %s)\n", tulva_finding_kind_name(f.lKind), place(f).c_str(),
                        f.szText, f.szExpected, f.szFound);
        std::printf("%zu change%s stored\n", changes.size(), changes.size() == 1 ? "" : "s");
    }
    // Checks again even when nothing was mended, so findings that need a person are still printed
    // and still make the command fail.
    std::vector<TULVA_FINDING> left = runCheck();
    bool person = false;
    // Looks at what is left and not at `before`, because this picks the message: either a person
    // has to act, or another run is suggested.
    for (const TULVA_FINDING &f : left) person = person || f.lMend == TULVA_MEND_PERSON;
    if (!report(left, book))
        throw Failure(kExitData, person ? "the book still has findings that need a person"
                                        : "the repair did not settle every finding; run it again");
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
