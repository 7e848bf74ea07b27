// add, transfer, edit, delete, find, recategorise: the options; what they
// store is the core's (entry_change.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "commands.h"
#include "common.h"
#include "entry_change.h"
#include "exchange.h"

namespace tulvacli {
namespace {

// An array and not a literal, because C++ does not let a string literal pass as a pointer to
// writable characters.
char noImage[] = "";

// The options of the texts that add, transfer and edit share.
void addTextOptions(CLI::App *cmd, EntryTexts &texts) {
    // The options are bound to the fields of the caller's texts and written at parsing, so the
    // texts must still exist then. The callers keep them in shared options.
    cmd->add_option("--payee", texts.payee, "Who was paid, or who paid")->option_text("P");
    cmd->add_option("--memo", texts.memo, "A note")->option_text("M");
    cmd->add_option("--category", texts.category, "Category by full name (Auto:Car:Fuel) or number")
        ->option_text("A:B:C");
    cmd->add_option("--check", texts.check, "Check number")->option_text("N");
}

// This runner and the three after it open the book for changing and hand the options on as typed;
// reading the dates, amounts and account names is left to the core.
void runAdd(const Context &ctx, const AddOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    addEntry(book, opts);
}

void runTransfer(const Context &ctx, const TransferOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    addTransfer(book, opts);
}

void runEdit(const Context &ctx, const EditOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    editEntry(book, opts);
}

void runDelete(const Context &ctx, const DeleteOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    deleteEntry(book, opts);
}

// ---- find -----------------------------------------------------------------

struct FindOptions {
    std::string text;
    // Unset means that every account is searched.
    std::optional<std::string> account;
};

// Gathers hits account by account, then sorts them by date into one table. Finding nothing is an
// ordinary result with a message, not a failure.
void runFind(const Context &ctx, const FindOptions &opts) {
    // An empty text is part of every payee and would list the whole book, so it is refused before
    // the book is opened.
    if (opts.text.empty()) throw Failure(kExitData, "the text to find is empty");
    Book book(ctx, Book::Mode::Read);
    std::vector<ACCOUNT> accounts;
    if (opts.account)
        accounts.push_back(resolveAccount(book, *opts.account));
    else
        accounts = loadAccounts(book);
    // Both sides are lowered before they are compared, so "shell" finds "SHELL OIL". The wanted
    // text is lowered once, outside the loops.
    std::string wanted = lowered(opts.text);

    struct Hit {
        // The date as a number, kept for sorting, as the stored text of a date need not sort in
        // calendar order.
        long day;
        ACC_INFO entry;
        std::string account;
    };
    std::vector<Hit> hits;
    for (const ACCOUNT &a : accounts) {
        for (const ACC_INFO &e : loadEntries(book, a.Record_Number)) {
            if (lowered(textOf(e.Payee)).find(wanted) == std::string::npos &&
                lowered(textOf(e.Memo)).find(wanted) == std::string::npos)
                continue;
            // The loop's entry is const, so the date is handed to NumberDate1 from a copy that may
            // be written to.
            ACC_INFO copy = e;
            hits.push_back({NumberDate1(copy.Acc_Date), e, accountLabel(a)});
        }
    }
    if (hits.empty()) {
        std::printf("no entry's payee or memo holds '%s'\n", shown(opts.text).c_str());
        return;
    }
    // The stable sort keeps entries of the same day in the order they were gathered: by account,
    // and within an account as loadEntries gave them.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &x, const Hit &y) { return x.day < y.day; });
    using A = Table::Align;
    Table table({"Date", "#", "Account", "Payee", "Memo", "Amount"},
                {A::Left, A::Right, A::Left, A::Left, A::Left, A::Right});
    for (const Hit &h : hits)
        table.add({isoDate(h.entry.Acc_Date), std::to_string(h.entry.Record_Number), h.account,
                   textOf(h.entry.Payee), textOf(h.entry.Memo), formatAmount(h.entry.Amount)});
    table.print();
}

// ---- recategorise ---------------------------------------------------------

struct RecategoriseOptions {
    // The same filters the reports use; here they choose the entries to move.
    FilterOptions filter;
    std::string category;
    bool dryRun = false;
};

// Works in three steps: mark the entries whose postings pass the filters, sort them into moving,
// skipped and already there, then store the moves in one group or just list them. Whatever can
// refuse the command as a whole, such as an unknown category, comes before the first change.
void runRecategorise(const Context &ctx, const RecategoriseOptions &opts) {
    const FilterOptions &f = opts.filter;
    // Without a filter every posting would pass and the whole book would move to one category.
    // This is tested before the book is opened. A filter added to FilterOptions must be added here
    // too, or it would be refused when given alone.
    if (!f.from && !f.to && !f.holder && !f.payee && !f.minAmount && !f.maxAmount && f.accounts.empty() &&
        f.categories.empty())
        throw Failure(kExitUsage, "recategorise needs a filter (--payee TEXT, --category A:B, ...) of what to move");
    // A dry run only reads, so it cannot change a byte of the book.
    Book book(ctx, opts.dryRun ? Book::Mode::Read : Book::Mode::Change);
    CATEGORY target = resolveCategory(book, opts.category);
    Ledger ledger = loadLedger(book);
    // The filters are resolved against the same ledger whose postings are tested below, so both
    // speak of the same accounts and categories.
    Filter filter = resolveFilter(book, ledger, f);
    const BookModel &m = ledger.model;
    // Without its split lines a split entry looks plain, and would move whole.
    check(m.splitsResult, "cannot read the split lines of " + book.where() + ", so nothing is moved");
    std::string targetName = m.categoryName(target.Record_Number);

    // An entry moves when the filters keep any of its amount.
    std::vector<bool> matched(m.entries.size(), false);
    // An entry can have several postings, and one that passes is enough. Postings that belong to
    // no entry carry kNoEntry, which must be kept from use as an index into matched.
    for (const Posting &p : ledger.postings)
        if (p.entry != kNoEntry && filtered(ledger, filter, p) == Reason::None) matched[p.entry] = true;

    // Holds indexes into m.entries, not record numbers; the loops below use them to reach both the
    // record and its account.
    std::vector<std::size_t> moving;
    std::vector<std::string> skipped;
    std::size_t already = 0;
    // Walking by account and not by entry index makes the printed lists come out grouped by
    // account.
    for (const BookAccount &a : m.accounts)
        for (std::size_t e : a.entries) {
            if (!matched[e]) continue;
            const ACC_INFO &t = m.entries[e].rec;
            ACCOUNT account = a.rec;
            // A transfer moves money between the book's accounts and counts
            // under no category; the lines of a split entry cannot be
            // rewritten, so moving only its own category would split it wrongly.
            const char *why = t.CrossNum != 0                            ? "a transfer"
                              : m.splits.count(t.Record_Number) != 0      ? "split into lines"
                              : t.Category == 0 && isOpeningPayee(textOf(t.Payee)) ? "an opening balance"
                                                                                   : nullptr;
            // The reasons to skip are tested before the category, so a transfer that already
            // carries the target category is listed as skipped and not counted as already there.
            if (why) {
                skipped.push_back(entryLine("skipped", t, account) + " (" + why + ")");
            } else if (t.Category == target.Record_Number) {
                // Entries already in the target category are counted for the closing line but
                // neither listed nor written.
                ++already;
            } else {
                moving.push_back(e);
            }
        }
    // Must be given the record as it was loaded. With the edited one it would name the new
    // category as the old.
    auto from = [&](const ACC_INFO &t) {
        return " (was " + (t.Category == 0 ? std::string("no category") : m.categoryName(t.Category)) + ")";
    };
    // With 3 such entries and the target Auto:Fuel the tail is "; 3 in Auto:Fuel already"; with
    // none it is empty.
    std::string tail = already ? "; " + std::to_string(already) + " in " + targetName + " already" : "";
    // A dry run and a run with nothing to move both end here, before a group is opened. A real run
    // without moves prints the skipped lines and then "moved 0 entries to" the category.
    if (opts.dryRun || moving.empty()) {
        for (std::size_t e : moving)
            std::printf("%s\n", shown(entryLine("would move", m.entries[e].rec, m.accounts[m.entries[e].account].rec) +
                                      from(m.entries[e].rec))
                                    .c_str());
        for (const std::string &line : skipped) std::printf("%s\n", shown(line).c_str());
        std::printf("%s %zu %s to %s%s\n", opts.dryRun ? "would move" : "moved", moving.size(),
                    moving.size() == 1 ? "entry" : "entries", shown(targetName).c_str(), shown(tail).c_str());
        return;
    }
    // Every move is one group: all are stored, or none.
    Group group(book);
    for (std::size_t e : moving) {
        // A copy, so that the model keeps the entry as loaded; the line said below still needs its
        // old category.
        ACC_INFO work = m.entries[e].rec;
        // A plain entry compares as naming no account, so that the engine
        // makes no other side of names left from an earlier transfer.
        work.CrossHolder[0] = '\0';
        work.CrossName[0] = '\0';
        // Copied after the names are emptied, so that the old and the new record differ in the
        // category alone.
        ACC_INFO edited = work;
        edited.Category = target.Record_Number;
        // Each change is made inside the open group. A failure throws before the commit, so the
        // moves made before it are not stored either.
        check(DBUpdateAccountInfo(&work, &edited, noImage),
              "cannot change entry " + std::to_string(work.Record_Number));
        // The line shows the edited record, but its "was" part comes from the untouched record in
        // the model.
        group.say(entryLine("moved", edited, m.accounts[m.entries[e].account].rec) + from(m.entries[e].rec));
    }
    for (const std::string &line : skipped) group.say(line);
    group.say("moved " + std::to_string(moving.size()) + (moving.size() == 1 ? " entry" : " entries") + " to " +
              targetName + tail);
    group.commit("the moves to " + targetName);
}

}  // namespace

// Each command keeps its options in a shared struct that its callback holds too, as CLI11 fills
// them and runs the callback after this function has returned.
void addEntryCommands(CLI::App &app, Context &ctx) {
    const std::string dates =
        "Dates: 3/5/96, 1996-03-05, Mar 5 96, 5 March 1996, 05.03.1996 (dots: day first), yesterday, next friday "
        "(two-digit years 81 to 99 only).";
    const std::string amounts = "Amounts like -12.50: a dot for decimals, at most two.";

    auto addOpts = std::make_shared<AddOptions>();
    CLI::App *add = app.add_subcommand("add", "Add an entry to an account");
    add->add_option("ACCOUNT", addOpts->account, "Holder:Name (a prefix of each will do) or number")->required();
    add->add_option("DATE", addOpts->date, "Date of the entry")->required();
    add->add_option("AMOUNT", addOpts->amount, "Amount: negative for money out")->required();
    addTextOptions(add, addOpts->texts);
    // May be repeated; each use adds one line to the splits.
    add->add_option("--split", addOpts->splits, "A split line CATEGORY=AMOUNT (repeat; the lines add up to AMOUNT)")
        ->option_text("A:B=AMOUNT");
    add->footer(dates + " " + amounts);
    add->callback([&ctx, addOpts] { runAdd(ctx, *addOpts); });

    auto transferOpts = std::make_shared<TransferOptions>();
    CLI::App *transfer = app.add_subcommand("transfer", "Move money from one account to another");
    transfer->add_option("FROM", transferOpts->from, "Account the money leaves")->required();
    transfer->add_option("TO", transferOpts->to, "Account the money goes to")->required();
    transfer->add_option("DATE", transferOpts->date, "Date of the transfer")->required();
    transfer->add_option("AMOUNT", transferOpts->amount, "Amount, above zero")->required();
    addTextOptions(transfer, transferOpts->texts);
    transfer->footer(dates + " " + amounts + " Both sides carry the same payee, memo and category.");
    transfer->callback([&ctx, transferOpts] { runTransfer(ctx, *transferOpts); });

    auto editOpts = std::make_shared<EditOptions>();
    CLI::App *edit = app.add_subcommand("edit", "Change an entry (both sides of a transfer follow)");
    edit->add_option("NUMBER", editOpts->number, "Number of the entry (register and find show it)")->required();
    edit->add_option("--amount", editOpts->amount, "New amount")->option_text("AMOUNT");
    edit->add_option("--date", editOpts->date, "New date")->option_text("DATE");
    addTextOptions(edit, editOpts->texts);
    // Kept in a variable because --no-transfer below names it as the option it cannot be combined
    // with.
    CLI::Option *to =
        edit->add_option("--to", editOpts->to,
                         "Make it a transfer to this account, or move its other side there (\"\": no transfer)")
            ->option_text("ACCOUNT");
    edit->add_option("--cleared", editOpts->cleared,
                     "The clearing mark: cleared (*), reconciled (X) or none (\"\"); a transfer's other side follows")
        ->option_text("MARK");
    edit->add_flag("--no-transfer", editOpts->noTransfer,
                   "Make a transfer two plain entries: the other side is kept as it was, unlinked")
        ->excludes(to);
    edit->add_option("--split", editOpts->splits,
                     "A split line CATEGORY=AMOUNT (repeat; the lines add up to the amount; only for an entry "
                     "without split lines)")
        ->option_text("A:B=AMOUNT");
    edit->footer(dates + " " + amounts + " An empty --category clears it.");
    edit->callback([&ctx, editOpts] { runEdit(ctx, *editOpts); });

    auto deleteOpts = std::make_shared<DeleteOptions>();
    CLI::App *del = app.add_subcommand("delete", "Delete an entry (both sides of a transfer)");
    del->add_option("NUMBER", deleteOpts->number, "Number of the entry")->required();
    del->callback([&ctx, deleteOpts] { runDelete(ctx, *deleteOpts); });

    auto findOpts = std::make_shared<FindOptions>();
    CLI::App *find = app.add_subcommand("find", "Find entries whose payee or memo holds a text");
    find->add_option("TEXT", findOpts->text, "Text to look for, without regard to letter case")->required();
    find->add_option("--account", findOpts->account, "Only this account")->option_text("ACCOUNT");
    find->callback([&ctx, findOpts] { runFind(ctx, *findOpts); });

    auto recatOpts = std::make_shared<RecategoriseOptions>();
    CLI::App *recat =
        app.add_subcommand("recategorise", "Move every entry the filters choose to one category, all at once");
    recat->add_option("--to", recatOpts->category, "The category to move them to (A:B:C or number)")
        ->required()
        ->option_text("A:B:C");
    // The name of the closing date is passed in because --to already means the target category in
    // this command.
    addFilterOptions(recat, recatOpts->filter, "--until");
    recat->add_flag("--dry-run", recatOpts->dryRun, "List what would move and change nothing");
    recat->footer(filterFooter() +
                  " --until closes the dates, as --to does for the reports. An entry moves when the filters "
                  "keep any of its amount; transfers, split entries and opening balances are listed as skipped.");
    recat->callback([&ctx, recatOpts] { runRecategorise(ctx, *recatOpts); });
}

}  // namespace tulvacli
