// check, repair.
#include <ctime>
#include <memory>
#include <string>

#include "commands.h"
#include "book_backup.h"
#include "common.h"

namespace tulvacli {
namespace {

// What the check or the repair told, counted as it came; findings are
// printed as they come and never gathered, for a damaged index can give
// millions of them.
struct Tally {
    bool changes = false;  // the repair's changes rather than the check's findings
    // Counts findings, not callbacks: an unlisted finding adds the whole number it stands for.
    // checkAndPrint subtracts this from the total to get the number the repair can mend.
    unsigned long long person = 0;
};

// "KORVEL/ZemDB.dat position 1860 record 2"
std::string place(const TULVA_FINDING &f) {
    // Builds the place from the parts the finding has. A sentinel marks an absent entry or
    // position, since 0 can be a real one, while record 0 itself means that no record is named.
    std::string s = f.szFile;
    for (char &c : s)
        if (c == '\\') c = '/';
    if (f.lEntry != TULVA_NO_ENTRY) s += " entry " + std::to_string(f.lEntry);
    if (f.ulPosition != TULVA_NO_POSITION) s += " position " + std::to_string(f.ulPosition);
    if (f.ulRecord != 0) s += " record " + std::to_string(f.ulRecord);
    return s;
}

// Serves both tulva_check and tulva_repair; the changes flag in the Tally chooses the wording. The
// context pointer must be a Tally.
long printFinding(const TULVA_FINDING *f, void *context) {
    Tally &t = *static_cast<Tally *>(context);
    const bool unlisted = f->lEntry == TULVA_UNLISTED;
    // An unlisted finding sums up many that are not told one by one, with their number in
    // ulRecord. One with ulRecord 900 adds 900 to the person count, so that the count stays in
    // step with the total.
    const unsigned long long n = unlisted ? f->ulRecord : 1;
    if (f->lMend == TULVA_MEND_PERSON) t.person += n;
    const char *kind = tulva_finding_kind_name(f->lKind);
    const char *who = f->lMend == TULVA_MEND_REPAIR ? "repairable" : "needs a person";
    if (t.changes && unlisted)
        std::printf("mended %s: %s\n", kind, f->szText);
    else if (t.changes)
        std::printf("mended %s %s: %s (now %s, was %s)\n", kind, place(*f).c_str(), f->szText, f->szExpected,
                    f->szFound);
    else if (unlisted)
        std::printf("%s (%s): %s\n", kind, who, f->szText);
    else
        std::printf("%s (%s) %s: %s (expected %s, found %s)\n", kind, who, place(*f).c_str(), f->szText,
                    f->szExpected, f->szFound);
    return 0;
}

// Prints the findings as the check tells them, and a closing line; what
// was found.
struct Found {
    unsigned long long total = 0, person = 0;
};

// Runs a whole check with a fresh Tally, so counts from an earlier repair do not leak in. The
// caller decides from the returned totals whether the command fails.
Found checkAndPrint(const Book &book) {
    Tally t;
    ULONG total = 0;
    check(tulva_check(printFinding, &t, &total), "cannot check the book");
    if (total == 0) {
        std::printf("%s is healthy\n", book.where().c_str());
        return {};
    }
    // With 5 findings of which 2 need a person, this says that the repair can mend 3 and that 2
    // need a person.
    std::printf("%lu finding%s in %s: %llu the repair can mend, %llu need%s a person\n",
                static_cast<unsigned long>(total), total == 1 ? "" : "s", book.where().c_str(), total - t.person,
                t.person, t.person == 1 ? "s" : "");
    return {total, t.person};
}

// Looks for one mendable finding and prints nothing. Returning 1 at the first one ends the search,
// as the rest cannot change the answer. The context must point to a bool that starts false.
long stopAtMendable(const TULVA_FINDING *f, void *context) {
    if (f->lMend != TULVA_MEND_REPAIR) return 0;
    *static_cast<bool *>(context) = true;
    return 1;
}

void runCheckCommand(const Context &ctx) {
    Book book(ctx, Book::Mode::Read);
    if (checkAndPrint(book).total != 0) throw Failure(kExitData, "the book has findings");
}

struct RepairOptions {
    bool noBackup = false;
};

// Goes in a fixed order: look for something mendable, copy the book, repair, then check afresh.
// The copy has to come before tulva_repair, or it would hold the changed book.
void runRepair(const Context &ctx, const RepairOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    bool mendable = false;
    check(tulva_check(stopAtMendable, &mendable, nullptr), "cannot check the book");
    if (!mendable) {
        std::printf("nothing to repair\n");
    } else {
        // Reached only when there is something to mend, so a healthy book gains no copy.
        if (!opts.noBackup) {
            std::string copy = backUpBook();
            // The copy's name is relative to the book's directory, so the directory is put in
            // front for the user: "books" and "copy" are shown as "books/copy".
            std::string shown = ctx.dir == "." ? copy : ctx.dir + "/" + copy;
            std::printf("copied the book to %s\n", shown.c_str());
        }
        Tally t;
        // Must be set before the repair starts, or printFinding would word the changes as
        // findings.
        t.changes = true;
        ULONG changes = 0;
        long rc = tulva_repair(printFinding, &t, &changes);
        if (rc != TULVA_OK)
            throw Failure(kExitData, "cannot store the repair: " + describeCode(rc) + "; the book is as it was");
        std::printf("%lu change%s stored\n", static_cast<unsigned long>(changes), changes == 1 ? "" : "s");
    }
    // Runs even when nothing was repaired, so that findings that need a person are still printed
    // and still make the command fail.
    Found left = checkAndPrint(book);
    if (left.total != 0)
        throw Failure(kExitData, left.person != 0 ? "the book still has findings that need a person"
                                                  : "the repair did not settle every finding; run it again");
}

}  // namespace

void addCheckCommands(CLI::App &app, Context &ctx) {
    CLI::App *checkCmd = app.add_subcommand("check", "Check the book; exit 1 when anything is found");
    checkCmd->callback([&ctx] { runCheckCommand(ctx); });

    // The callback holds a share of the options, because parsing fills them after this function
    // has returned. The context is held by reference and must outlive the app's parsing.
    auto opts = std::make_shared<RepairOptions>();
    CLI::App *repairCmd =
        app.add_subcommand("repair", "Mend what can be recomputed, after copying the book beside itself; then check");
    repairCmd->add_flag("--no-backup", opts->noBackup, "Do not copy the book first");
    repairCmd->callback([&ctx, opts] { runRepair(ctx, *opts); });
}

}  // namespace tulvacli
