// reconcile: an account against a bank's statement.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commands.h"
#include "common.h"
#include "reconcile.h"

namespace tulvacli {
namespace {

struct ReconcileOptions {
    std::string account, date, balance;
    // Both flags start off: no entry is chosen unasked, and a difference stops the marking.
    bool all = false, force = false;
    std::vector<std::string> entries;
};

// The lines a table prints.
std::vector<std::string> tableLines(const Table &table) {
    // The table prints to a FILE, so it is given a stream in memory whose text is then cut into
    // lines for the listing.
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *out = ::open_memstream(&text, &size);
    if (!out) throw Failure(kExitData, "cannot make the listing: out of memory");
    table.print(out);
    // The text pointer and the size are sure to be set only after the stream is flushed or closed,
    // so the close must come before they are used.
    std::fclose(out);
    // The stream's buffer comes from malloc and must go to free; the owner sees to that even if
    // building the lines throws.
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    std::vector<std::string> lines;
    std::string all(text, size);
    // Cuts at each newline and keeps a last line that lacks one. "a\nb\n" gives "a" and "b", with
    // no empty line at the end.
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Asks on the terminal about one entry: y clears it, n leaves it, q stops.
Answer askOnTerminal(const ACC_INFO &e) {
    for (;;) {
        std::printf("clear entry %s? [y/n/q] ",
                    shown(std::to_string(e.Record_Number) + " " + isoDate(e.Acc_Date) + " " + formatAmount(e.Amount) +
                          " " + textOf(e.Payee))
                        .c_str());
        // The prompt ends without a newline, so without the flush it could stay in the buffer
        // while the program waits.
        std::fflush(stdout);
        char line[64];
        // The end of input or a read error counts as stop, or the loop would ask forever.
        if (!std::fgets(line, sizeof line, stdin)) return Answer::Stop;
        // The first character decides. An empty line means no, so pressing Enter leaves the entry
        // uncleared; anything else unknown asks again.
        switch (line[0]) {
            case 'y': case 'Y': return Answer::Yes;
            case 'n': case 'N': case '\n': return Answer::No;
            case 'q': case 'Q': return Answer::Stop;
            default: break;
        }
    }
}

// Reads the account's state, chooses the entries to clear, weighs them against the statement and
// marks them if the difference is zero or forced. Amounts are counted in whole cents, so the test
// against zero is exact.
void runReconcile(const Context &ctx, const ReconcileOptions &opts) {
    if (opts.all && !opts.entries.empty()) throw Failure(kExitUsage, "give --all or --entry, not both");
    Book book(ctx, Book::Mode::Change);
    ACCOUNT account = resolveAccount(book, opts.account);
    Date date = parseDate(opts.date);
    long long statement = parseCents(opts.balance, "statement balance");
    std::vector<ULONG> numbers;
    // Every number is parsed before the account's entries are read, so a mistyped one stops the
    // run early.
    for (const std::string &n : opts.entries) numbers.push_back(parseEntryNumber(n));

    Reconciliation r = readReconciliation(book, account, date, statement);
    std::string label = accountLabel(account);
    // What is listed is said with the marks once they are stored, so that a
    // run that fails has said nothing; asking shows it first.
    std::vector<std::string> listing;
    if (r.uncleared.empty()) {
        listing.push_back(label + ": no uncleared entries up to " + date.iso());
    } else {
        listing.push_back(label + ": uncleared entries up to " + date.iso());
        using A = Table::Align;
        Table table({"Date", "#", "Payee", "Amount"}, {A::Left, A::Right, A::Left, A::Right});
        for (const ACC_INFO &e : r.uncleared)
            table.add({isoDate(e.Acc_Date), std::to_string(e.Record_Number), textOf(e.Payee), formatAmount(e.Amount)});
        for (std::string &line : tableLines(table)) listing.push_back(std::move(line));
    }
    // Empties the listing once it is printed, so that lines shown before the questions are not
    // said again with the marks.
    auto printListing = [&] {
        for (const std::string &line : listing) std::printf("%s\n", shown(line).c_str());
        listing.clear();
    };

    std::vector<ACC_INFO> chosen;
    // --all comes first, then the numbered entries, then questions, which need a terminal on both
    // input and output. In a script without either option nothing is chosen, and the run just
    // shows the listing and the difference.
    if (opts.all)
        chosen = chooseAll(r);
    else if (!numbers.empty())
        chosen = chooseNumbered(book, r, numbers);
    else if (!r.uncleared.empty() && isTerminal(stdin) && isTerminal(stdout)) {
        printListing();
        chosen = chooseAsked(r, askOnTerminal);
    }

    // Worked back from the difference: for a statement of 100.00 and 20.00 still missing after the
    // choice, the cleared balance is 80.00. It includes the chosen entries, though they are not
    // marked yet.
    long long cleared = statement - r.differenceWith(chosen);
    long long difference = r.differenceWith(chosen);
    listing.push_back("statement balance " + formatAmount(centsToAmount(statement)) + ", cleared balance " +
                      formatAmount(centsToAmount(cleared)) + ", difference " +
                      formatAmount(centsToAmount(difference)));
    // Ends the run before a group is opened when a difference is left without --force, or when
    // nothing was chosen. The difference is told first as a failure; with --force, or with no
    // difference, an empty choice ends normally.
    if ((difference != 0 && !opts.force) || chosen.empty()) {
        printListing();
        if (difference != 0 && !opts.force)
            throw Failure(kExitData, "the statement and the cleared entries differ by " +
                                         formatAmount(centsToAmount(difference)) +
                                         "; nothing is marked (choose other entries, or --force to mark them anyway)");
        std::printf("nothing to mark\n");
        return;
    }
    Group group(book);
    // If the questions were asked, only the balance line is left here, as the entries were printed
    // before them.
    for (std::string &line : listing) group.say(std::move(line));
    // The marks are made within the group and stored by the commit below, so a failure between the
    // two leaves none of them.
    markCleared(group, book, chosen);
    group.say(std::string(difference == 0 ? "reconciled" : "marked, with a difference left,") + " " +
              std::to_string(chosen.size()) + (chosen.size() == 1 ? " entry" : " entries") + " of " + label +
              " up to " + date.iso());
    group.commit("the cleared marks");
}

}  // namespace

void addReconcileCommand(CLI::App &app, Context &ctx) {
    // Shared with the callback, since the options are filled after this function returns.
    auto opts = std::make_shared<ReconcileOptions>();
    CLI::App *cmd = app.add_subcommand("reconcile", "Match an account's cleared entries to a bank statement");
    cmd->add_option("ACCOUNT", opts->account, "Holder:Name (a prefix of each will do) or number")->required();
    cmd->add_option("--statement-date", opts->date, "The statement's closing date")->required()->option_text("DATE");
    cmd->add_option("--statement-balance", opts->balance, "The balance the statement shows on that date")
        ->required()
        ->option_text("AMOUNT");
    // Kept so that --entry can exclude it at parsing; runReconcile tests for the same clash
    // itself.
    CLI::Option *all = cmd->add_flag("--all", opts->all, "Clear every uncleared entry up to the date");
    cmd->add_option("--entry", opts->entries, "Clear this entry (repeat for several)")->option_text("N")->excludes(all);
    cmd->add_flag("--force", opts->force, "Mark the chosen entries even when a difference is left");
    cmd->footer("Lists the uncleared entries up to the statement's date and clears the chosen ones: --all, each "
                "--entry, or on a terminal those answered y. The cleared balance (every cleared entry up to the "
                "date) must meet the statement's balance; otherwise nothing is marked unless --force is given. "
                "All marks are stored together. Clearing one side of a transfer clears the other side too.");
    cmd->callback([&ctx, opts] { runReconcile(ctx, *opts); });
}

}  // namespace tulvacli
