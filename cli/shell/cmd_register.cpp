// register: one account's entries with its running balances, or the entries
// of several accounts (or all) in date order with a running total.
#include <memory>

#include "commands.h"
#include "reconcile.h"
#include "report.h"

namespace tulvacli {
namespace {

// Lists entries in one of two ways, picked by runRegister from the options. One account with at
// most date limits is read directly and printed with the balance stored in each entry. Every other
// request loads the whole ledger, resolves the filters against it and hands the result to the
// report writer. The parser fills one shared options object, which the command's callback reads
// once parsing is done.
struct RegisterOptions {
    std::vector<std::string> accounts;
    bool all = false;
    FilterOptions filter;
    bool csv = false;
    std::string format = "text";
};

// What the category column shows: the category, or for a transfer the
// account on its other side in brackets.
// A side that carries no names of the other account (written by another
// program) is named by the other account's number.
std::string categoryColumn(const ACC_INFO &e, const CategoryNames &names, const std::vector<ACCOUNT> &accounts) {
    std::string category = names(e.Category);
    // A zero CrossNum marks an entry with no other side, so the plain category, perhaps empty, is
    // the whole answer.
    if (e.CrossNum == 0) return category;
    // The colon is put in even when both names are empty, so a label of exactly ":" means that
    // neither name is there.
    std::string label = textOf(e.CrossHolder) + ":" + textOf(e.CrossName);
    if (label == ":") {
        // The number stays as the label when no account in the list matches, so a CrossAcc of 7
        // then shows as "[#7]".
        label = "#" + std::to_string(e.CrossAcc);
        for (const ACCOUNT &a : accounts)
            if (a.Record_Number == e.CrossAcc) label = accountLabel(a);
    }
    std::string other = "[" + label + "]";
    return category.empty() ? other : other + " " + category;
}

// One account, its entries in the engine's order and the running balances
// the book stores.
void runAccountRegister(const Context &ctx, const RegisterOptions &opts) {
    // Relies on runRegister having checked that exactly one account was named; front() on an empty
    // list would be undefined.
    Book book(ctx, Book::Mode::Read);
    ACCOUNT account = resolveAccount(book, opts.accounts.front());
    std::optional<Date> from, to;
    // The two uses widen a partial date in opposite directions: 1996 as --from opens on its first
    // day, as --to it closes on its last.
    if (opts.filter.from) from = periodDate(*opts.filter.from, DateUse::PeriodStart);
    if (opts.filter.to) to = periodDate(*opts.filter.to, DateUse::PeriodEnd);
    // Equal dates pass and give a register of a single day. The test needs both ends, since either
    // may be left open.
    if (from && to && from->dayNumber() > to->dayNumber())
        throw Failure(kExitData, "--from " + from->iso() + " is after --to " + to->iso());
    CategoryNames names(book);
    std::vector<ACCOUNT> accounts = loadAccounts(book);

    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> marks;
    bool anyMark = false;
    for (const ACC_INFO &e : loadEntries(book, account.Record_Number)) {
        ACC_INFO copy = e;
        long day = NumberDate1(copy.Acc_Date);
        // Both ends are inclusive. Entries skipped here don't disturb the balance column, because
        // it is stored in each entry and not summed from the rows shown.
        if ((from && day < from->dayNumber()) || (to && day > to->dayNumber())) continue;
        rows.push_back({isoDate(e.Acc_Date), std::to_string(e.Record_Number), textOf(e.Payee),
                        categoryColumn(e, names, accounts), formatAmount(e.Amount), formatAmount(e.Balance)});
        // Pushed for the same entries as rows, so marks[i] belongs to rows[i]; a new skip
        // condition must come before both pushes.
        marks.push_back(markText(clearMarkOf(e)));
        anyMark = anyMark || !marks.back().empty();
    }
    if (opts.csv || opts.format == "csv") {
        std::fputs(csvLine({"date", "number", "payee", "category", "amount", "balance"}).c_str(), stdout);
        for (const auto &row : rows) std::fputs(csvLine(row).c_str(), stdout);
        return;
    }
    if (rows.empty()) {
        std::printf("%s: no entries%s\n", shown(accountLabel(account)).c_str(), from || to ? " in that period" : "");
        return;
    }
    using A = Table::Align;
    // C, the clearing mark (* cleared, X reconciled), once any entry listed has one.
    std::vector<std::string> headers{"Date", "#", "Payee", "Category", "Amount", "Balance"};
    std::vector<A> aligns{A::Left, A::Right, A::Left, A::Left, A::Right, A::Right};
    // Headers, alignments and each row must grow by the same column, so this test and the one in
    // the loop below go together: six columns without marks, seven with.
    if (anyMark) {
        headers.push_back("C");
        aligns.push_back(A::Left);
    }
    Table table(headers, aligns);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (anyMark) rows[i].push_back(marks[i]);
        table.add(std::move(rows[i]));
    }
    table.print();
}

void runRegister(const Context &ctx, const RegisterOptions &opts) {
    const FilterOptions &f = opts.filter;
    // Leaves out --from and --to, which runAccountRegister applies itself. An account given
    // through --account counts as a filter here and so leads to the ledger.
    bool onlyDates =
        !f.holder && !f.payee && !f.minAmount && !f.maxAmount && f.accounts.empty() && f.categories.empty();
    if (opts.all && !opts.accounts.empty()) throw Failure(kExitUsage, "give ACCOUNT arguments or --all, not both");
    if (!opts.all && opts.accounts.empty()) throw Failure(kExitUsage, "name an ACCOUNT, several, or give --all");
    if (opts.format == "json" && opts.csv) throw Failure(kExitUsage, "--csv and --format json exclude each other");
    // JSON takes the ledger route even for one account, because runAccountRegister writes only
    // text and CSV.
    if (!opts.all && opts.accounts.size() == 1 && onlyDates && opts.format != "json") {
        runAccountRegister(ctx, opts);
        return;
    }
    Book book(ctx, Book::Mode::Read);
    Ledger ledger = loadLedger(book);
    // The accounts named as arguments join those from --account in one list, on a copy because the
    // options are const. With --all nothing is added.
    FilterOptions wanted = f;
    for (const std::string &a : opts.accounts) wanted.accounts.push_back(a);
    Filter filter = resolveFilter(book, ledger, wanted);
    Report report = registerReport(ledger, filter);
    OutputOptions out;
    // --csv overrides the format, so it works with the default "text"; only its pairing with json
    // was refused above.
    out.format = opts.csv ? "csv" : opts.format;
    out.colour = colourWanted();
    writeReport(report, ledger, filter, out);
}

}  // namespace

void addRegisterCommand(CLI::App &app, Context &ctx) {
    // Shared because the parser writes into these fields and runs the callback after this function
    // has returned; the callback's copy of the pointer keeps them alive.
    auto opts = std::make_shared<RegisterOptions>();
    CLI::App *reg = app.add_subcommand("register", "List entries with running balances: one account, several, or all");
    reg->add_option("ACCOUNT", opts->accounts,
                    "Holder:Name (a prefix of each will do) or number; several may be given");
    reg->add_flag("--all", opts->all, "Every account's entries");
    addFilterOptions(reg, opts->filter);
    reg->add_flag("--csv", opts->csv, "Comma-separated values with a header line, for scripts");
    reg->add_option("--format", opts->format, "text (default), csv or json")
        ->check(CLI::IsMember({"text", "csv", "json"}))
        ->option_text("FORMAT");
    reg->footer(filterFooter() +
                " One ACCOUNT with at most --from and --to shows the account's running balance as the book stores "
                "it. Several accounts, --all or any other filter list the entries in date order (both sides of a "
                "transfer together) with a running total of the amounts listed, and a line saying what was left out.");
    reg->callback([&ctx, opts] { runRegister(ctx, *opts); });
}

}  // namespace tulvacli
