// reconcile: an account against a bank's statement.
#include <memory>

#include "commands.h"
#include "common.h"
#include "reconcile.h"

namespace tulvacli {
namespace {

struct ReconcileOptions {
    std::string account, date, balance;
    bool all = false, force = false;
    std::vector<std::string> entries;
};

// Asks on the terminal about one entry: y clears it, n leaves it, q stops.
Answer askOnTerminal(const ACC_INFO &e) {
    for (;;) {
        std::printf("clear entry %s? [y/n/q] ",
                    shown(std::to_string(e.Record_Number) + " " + isoDate(e.Acc_Date) + " " + formatAmount(e.Amount) +
                          " " + textOf(e.Payee))
                        .c_str());
        std::fflush(stdout);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) return Answer::Stop;
        switch (line[0]) {
            case 'y': case 'Y': return Answer::Yes;
            case 'n': case 'N': case '\n': return Answer::No;
            case 'q': case 'Q': return Answer::Stop;
            default: break;
        }
    }
}

void runReconcile(const Context &ctx, const ReconcileOptions &opts) {
    if (opts.all && !opts.entries.empty()) throw Failure(kExitUsage, "give --all or --entry, not both");
    Book book(ctx, Book::Mode::Change);
    ACCOUNT account = resolveAccount(book, opts.account);
    Date date = parseDate(opts.date);
    long long statement = parseCents(opts.balance, "statement balance");
    std::vector<ULONG> numbers;
    for (const std::string &n : opts.entries) numbers.push_back(parseEntryNumber(n));

    Reconciliation r = readReconciliation(book, account, date, statement);
    std::string label = accountLabel(account);
    if (r.uncleared.empty()) {
        std::printf("%s: no uncleared entries up to %s\n", shown(label).c_str(), date.iso().c_str());
    } else {
        std::printf("%s: uncleared entries up to %s\n", shown(label).c_str(), date.iso().c_str());
        using A = Table::Align;
        Table table({"Date", "#", "Payee", "Amount"}, {A::Left, A::Right, A::Left, A::Right});
        for (const ACC_INFO &e : r.uncleared)
            table.add({isoDate(e.Acc_Date), std::to_string(e.Record_Number), textOf(e.Payee), formatAmount(e.Amount)});
        table.print();
    }

    std::vector<ACC_INFO> chosen;
    if (opts.all)
        chosen = chooseAll(r);
    else if (!numbers.empty())
        chosen = chooseNumbered(book, r, numbers);
    else if (!r.uncleared.empty() && isTerminal(stdin) && isTerminal(stdout))
        chosen = chooseAsked(r, askOnTerminal);

    long long cleared = statement - r.differenceWith(chosen);
    long long difference = r.differenceWith(chosen);
    std::printf("statement balance %s, cleared balance %s, difference %s\n",
                formatAmount(centsToAmount(statement)).c_str(), formatAmount(centsToAmount(cleared)).c_str(),
                formatAmount(centsToAmount(difference)).c_str());
    if (difference != 0 && !opts.force)
        throw Failure(kExitData, "the statement and the cleared entries differ by " +
                                     formatAmount(centsToAmount(difference)) +
                                     "; nothing is marked (choose other entries, or --force to mark them anyway)");
    if (chosen.empty()) {
        std::printf("nothing to mark\n");
        return;
    }
    Group group(book);
    markCleared(group, book, chosen);
    group.say(std::string(difference == 0 ? "reconciled" : "marked, with a difference left,") + " " +
              std::to_string(chosen.size()) + (chosen.size() == 1 ? " entry" : " entries") + " of " + label +
              " up to " + date.iso());
    group.commit("the cleared marks");
}

}  // namespace

void addReconcileCommand(CLI::App &app, Context &ctx) {
    auto opts = std::make_shared<ReconcileOptions>();
    CLI::App *cmd = app.add_subcommand("reconcile", "Match an account's cleared entries to a bank statement");
    cmd->add_option("ACCOUNT", opts->account, "Holder:Name (a prefix of each will do) or number")->required();
    cmd->add_option("--statement-date", opts->date, "The statement's closing date")->required()->option_text("DATE");
    cmd->add_option("--statement-balance", opts->balance, "The balance the statement shows on that date")
        ->required()
        ->option_text("AMOUNT");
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
