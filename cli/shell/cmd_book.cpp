// init, accounts, add-account.
#include <memory>

#include "commands.h"
#include "common.h"
#include "report.h"

namespace tulvacli {
namespace {

// Makes a book, lists its accounts with balances and adds an account. addBookCommands ties each
// subcommand to a run function through a callback; the options struct sits in a shared_ptr that
// the callback holds, because parsing fills it after addBookCommands has returned. Each run
// function opens the Book in the mode it needs (Create, Read or Change) and throws a Failure when
// it cannot go on, which runProgram prints and turns into the exit code.
void runInit(const Context &ctx) {
    Book book(ctx, Book::Mode::Create);
    std::printf("made a new book in %s\n", shown(book.where()).c_str());
}

// An empty holder means all holders; a missing on means the current balances.
struct AccountsOptions {
    std::string holder;
    std::optional<std::string> on;
};

void runAccounts(const Context &ctx, const AccountsOptions &opts) {
    Book book(ctx, Book::Mode::Read);
    std::vector<ACCOUNT> accounts = loadAccounts(book);
    // The holder is resolved against the book's own accounts first, so the loop below can compare
    // names exactly. An empty one stays empty and filters nothing.
    std::string holder = opts.holder.empty() ? "" : resolveHolder(accounts, opts.holder);
    // On a past day each balance is the running balance after the account's
    // last entry of that day, as the book stores it.
    std::optional<Ledger> ledger;
    std::optional<CivilDate> on;
    if (opts.on) {
        on = civil(periodDate(*opts.on, DateUse::PeriodEnd));
        // The ledger is loaded only when a day is asked for. It and on are set together, so a set
        // on is enough to know that ledger may be dereferenced.
        ledger = loadLedger(book);
    }
    // The same index serves the account list and the ledger, so both must hold the accounts in the
    // same order.
    auto balanceOf = [&](std::size_t i) {
        return on ? balanceOn(*ledger, i, *on) : amountToCents(accounts[i].Account_Balance);
    };
    using A = Table::Align;
    Table table({"#", "Holder", "Name", "Type", "Number", "Balance"}, {A::Right, A::Left, A::Left, A::Left, A::Left, A::Right});
    // Accounts come ordered by holder; a total closes each holder's run, and
    // with more than one holder the household's total closes the table.
    std::string current;
    // Sums are kept in whole cents, so adding many balances does not round.
    int64_t total = 0, household = 0;
    // inRun counts the rows of the current holder. Zero also means that no run is open yet, so the
    // first account starts one without a total row above it.
    std::size_t inRun = 0, holders = 0;
    auto closeRun = [&] {
        if (inRun > 0) table.add({"", current, "total", "", "", formatCents(total)});
    };
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const ACCOUNT &a = accounts[i];
        std::string h = textOf(a.Account_Holder);
        if (!holder.empty() && h != holder) continue;
        // With accounts of holders A, A and B holding 100.00, 50.00 and 20.00, reaching B adds A's
        // total of 150.00 first. closeRun reads current and total, so it must come before they are
        // reset.
        if (inRun == 0 || h != current) {
            closeRun();
            current = h;
            total = 0;
            inRun = 0;
            ++holders;
        }
        int64_t balance = balanceOf(i);
        table.add({std::to_string(a.Record_Number), h, textOf(a.Account_Name), accountTypeName(a.Account_Type),
                   textOf(a.Account_Number), formatCents(balance)});
        total += balance;
        household += balance;
        ++inRun;
    }
    // No further holder follows the last run, so its total has to be added here.
    closeRun();
    if (holders > 1) table.add({"", "all holders", "total", "", "", formatCents(household)});
    if (table.empty()) {
        std::printf("no accounts in %s\n", book.where().c_str());
        return;
    }
    table.print();
    if (on) {
        std::printf("balances at the end of %s\n", isoDay(*on).c_str());
        // Warnings go to stderr, which keeps them out of a table sent to a file or a pipe.
        for (const std::string &w : ledger->warnings) std::fprintf(stderr, "tulva: warning: %s\n", shown(w).c_str());
    }
}

// Empty text stands for an option not given.
struct AddAccountOptions {
    std::string holder, name, type, number, limit, opening, on;
};

// Fills the account and its opening entry in memory, compares them with the accounts the book has,
// and only then opens the group and inserts them.
void runAddAccount(const Context &ctx, const AddAccountOptions &opts) {
    Book book(ctx, Book::Mode::Change);

    // Everything is checked before the first change.
    ACCOUNT account{};
    if (opts.holder.empty()) throw Failure(kExitData, "the holder is empty");
    if (opts.name.empty()) throw Failure(kExitData, "the account name is empty");
    // An account is named Holder:Name, so the holder cannot hold the colon.
    if (opts.holder.find(':') != std::string::npos)
        throw Failure(kExitData, "holder '" + opts.holder + "' holds a colon, which separates holder and name");
    setText(account.Account_Holder, opts.holder, "holder");
    setText(account.Account_Name, opts.name, "account name");
    setText(account.Account_Number, opts.number, "account number");
    // The resolved type supplies both the number and the name stored in the account, so the two
    // agree whether the type was typed as a name or as a number.
    ACCOUNT_TYPES type = resolveAccountType(opts.type.empty() ? "checking" : opts.type);
    account.Account_Type = static_cast<USHORT>(type.Record_Number);
    setText(account.Type_Name, textOf(type.Description), "type name");
    if (!opts.limit.empty()) account.Account_Limit = centsToAmount(parseCents(opts.limit, "limit"));

    ACC_INFO opening{};
    bool withOpening = !opts.opening.empty();
    if (withOpening) {
        opening.Amount = centsToAmount(parseCents(opts.opening, "opening amount"));
        // The parser lets --opening through only together with --on, so a date was given whenever
        // this is reached.
        Date on = parseDate(opts.on);
        setText(opening.Acc_Date, on.stored, "date");
        setText(opening.Payee, "Opening balance", "payee");
    }

    // The engine allows a second account of the same holder and name, or a
    // second of the same number; a person never means either.
    for (const ACCOUNT &a : loadAccounts(book)) {
        if (textOf(a.Account_Holder) == opts.holder && textOf(a.Account_Name) == opts.name)
            throw Failure(kExitData, "there is an account " + accountLabel(a) + " already (#" +
                                         std::to_string(a.Record_Number) + ")");
        // Numbers are compared across all holders. An empty number is skipped, so several accounts
        // can go without one.
        if (!opts.number.empty() && textOf(a.Account_Number) == opts.number)
            throw Failure(kExitData, "account number '" + opts.number + "' belongs to " + accountLabel(a) +
                                         " already");
    }

    // The account and its opening entry are one group: an account without
    // the balance it was meant to open with is not what was asked for.
    Group group(book);
    // The insert puts the new record number into account. The message and the opening entry's
    // Account_Ref read it, so the account must go in first.
    check(DBInsertAccount(&account), "cannot add the account " + accountLabel(account) + " to " + book.where());
    group.say("added account #" + std::to_string(account.Record_Number) + " " + accountLabel(account) + " (" +
              accountTypeName(account.Account_Type) + ")");
    if (withOpening) {
        opening.Account_Ref = account.Record_Number;
        char error[256] = {};
        check(DBInsertAccountInfo(&opening, 1, error),
              "cannot add the opening entry of " + accountLabel(account) + " to " + book.where());
        group.say("added entry " + std::to_string(opening.Record_Number) + ": " + isoDate(opening.Acc_Date) +
                  " opening balance " + formatAmount(opening.Amount));
    }
    // A failed check above throws past this line, so the group is committed only when every insert
    // worked.
    group.commit("the account " + accountLabel(account));
}

}  // namespace

void addBookCommands(CLI::App &app, Context &ctx) {
    CLI::App *init = app.add_subcommand("init", "Make a new, empty book (DIR/KORVEL)");
    // ctx is held by reference because -C fills it during parsing; it must outlive the parse.
    init->callback([&ctx] { runInit(ctx); });

    auto accountsOpts = std::make_shared<AccountsOptions>();
    CLI::App *accounts = app.add_subcommand("accounts", "List the accounts with their balances, a total per holder");
    accounts->add_option("--holder", accountsOpts->holder, "Only the accounts of this holder")->option_text("H");
    accounts->add_option("--on", accountsOpts->on,
                         "Balances as they were at the end of DATE, from the stored running balances (a month or "
                         "year alone: its last day)")
        ->option_text("DATE");
    accounts->callback([&ctx, accountsOpts] { runAccounts(ctx, *accountsOpts); });

    auto addOpts = std::make_shared<AddAccountOptions>();
    CLI::App *add = app.add_subcommand("add-account", "Add an account");
    add->add_option("HOLDER", addOpts->holder, "Whose account it is")->required();
    add->add_option("NAME", addOpts->name, "Its name, unique for the holder")->required();
    add->add_option("--type", addOpts->type, "Type by name or number (default: checking); see below")
        ->option_text("TYPE");
    add->add_option("--number", addOpts->number, "The bank's account number")->option_text("N");
    add->add_option("--limit", addOpts->limit, "Credit limit")->option_text("X");
    CLI::Option *opening =
        add->add_option("--opening", addOpts->opening, "Opening balance, entered as a first entry")
            ->option_text("AMOUNT");
    CLI::Option *on = add->add_option("--on", addOpts->on, "Date of the opening balance")->option_text("DATE");
    // Each option needs the other: an opening amount must have a date, and a date alone would have
    // nothing to apply to.
    opening->needs(on);
    on->needs(opening);
    std::string types;
    // This runs at every start of the program, before a book is opened, so accountTypes() must
    // work without one.
    for (const ACCOUNT_TYPES &t : accountTypes())
        types += (types.empty() ? "" : ", ") + std::to_string(t.Record_Number) + " " + lowered(textOf(t.Description));
    add->footer("Types: " + types + ".");
    add->callback([&ctx, addOpts] { runAddAccount(ctx, *addOpts); });
}

}  // namespace tulvacli
