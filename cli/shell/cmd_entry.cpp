// add, transfer, edit, delete, find, recategorise.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "commands.h"
#include "common.h"
#include "exchange.h"
#include "reconcile.h"

namespace tulvacli {
namespace {

// Texts that add, transfer and edit share.
struct EntryTexts {
    std::optional<std::string> payee, memo, category, check;
};

void addTextOptions(CLI::App *cmd, EntryTexts &texts) {
    cmd->add_option("--payee", texts.payee, "Who was paid, or who paid")->option_text("P");
    cmd->add_option("--memo", texts.memo, "A note")->option_text("M");
    cmd->add_option("--category", texts.category, "Category by full name (Auto:Car:Fuel) or number")
        ->option_text("A:B:C");
    cmd->add_option("--check", texts.check, "Check number")->option_text("N");
}

// Puts the given texts into an entry; an empty --category clears it.
void applyTexts(const Book &book, const EntryTexts &texts, ACC_INFO &entry) {
    if (texts.payee) setText(entry.Payee, *texts.payee, "payee");
    if (texts.memo) setText(entry.Memo, *texts.memo, "memo");
    if (texts.check) setText(entry.Chk_Num, *texts.check, "check number");
    if (texts.category)
        entry.Category = texts.category->empty() ? 0 : resolveCategory(book, *texts.category).Record_Number;
}

// One line about an entry as stored.
std::string entryLine(const char *verb, const ACC_INFO &e, const ACCOUNT &account) {
    std::string payee = textOf(e.Payee);
    return std::string(verb) + " entry " + std::to_string(e.Record_Number) + ": " + isoDate(e.Acc_Date) + " " +
           accountLabel(account) + " " + formatAmount(e.Amount) + (payee.empty() ? "" : " ") + payee;
}

ACCOUNT accountOf(const Book &book, const ACC_INFO &e) {
    return resolveAccount(book, std::to_string(e.Account_Ref));
}

ACC_INFO requireEntry(const Book &book, ULONG number) {
    std::optional<ACC_INFO> e = findEntry(book, number);
    if (!e) throw Failure(kExitData, "there is no entry " + std::to_string(number) + " in " + book.where());
    return *e;
}

// An entry a group has just stored or changed: its index may not be on the
// disk yet, so it is asked for directly.
ACC_INFO readBack(const Book &book, ULONG number) {
    ACC_INFO e{};
    e.Record_Number = number;
    check(DBSelectAccount_Info(&e), "cannot read back entry " + std::to_string(number) + " of " + book.where());
    return e;
}

// The other side of a transfer, when it is there and names this side back.
std::optional<ACC_INFO> partnerOf(const Book &book, const ACC_INFO &e) {
    if (e.CrossNum == 0) return std::nullopt;
    std::optional<ACC_INFO> p = findEntry(book, e.CrossNum);
    if (p && p->CrossNum == e.Record_Number) return p;
    return std::nullopt;
}

char noImage[] = "";

// ---- split lines ----------------------------------------------------------

struct SplitLine {
    ULONG category = 0;
    std::string name;
    long long cents = 0;
};

// "CATEGORY=AMOUNT" for each --split; the lines must add up to the entry's
// amount, so that no part of it is left without a category.
std::vector<SplitLine> parseSplits(const Book &book, const std::vector<std::string> &texts, long long amount) {
    std::vector<SplitLine> lines;
    long long sum = 0;
    for (const std::string &text : texts) {
        std::size_t eq = text.rfind('=');
        if (eq == std::string::npos || eq == 0)
            throw Failure(kExitData, "--split '" + text + "' is not CATEGORY=AMOUNT");
        CATEGORY c = resolveCategory(book, text.substr(0, eq));
        SplitLine line{c.Record_Number, text.substr(0, eq), parseCents(text.substr(eq + 1), "split amount")};
        sum += line.cents;
        lines.push_back(line);
    }
    if (!lines.empty() && sum != amount)
        throw Failure(kExitData, "the split lines add up to " + formatAmount(centsToAmount(sum)) +
                                     ", not to the entry's amount " + formatAmount(centsToAmount(amount)));
    return lines;
}

// How many split lines are stored under an entry.
ULONG storedSplitCount(const Book &book, ULONG entry) {
    ULONG count = 0;
    long rc = tulva_select_splits(entry, nullptr, 0, &count);
    if (rc == TULVA_NO_ROW) return 0;
    check(rc, "cannot read the split lines of entry " + std::to_string(entry) + " in " + book.where());
    return count;
}

void storeSplits(Group &group, ULONG entry, const std::vector<SplitLine> &lines) {
    for (const SplitLine &line : lines) {
        SPLIT_INFO s{};
        s.Account_Ref = entry;
        s.Category = line.category;
        s.Amount = centsToAmount(line.cents);
        check(DBInsertSplitInfo(&s), "cannot store the split line " + line.name + " of entry " + std::to_string(entry));
        group.say("  split " + line.name + " " + formatAmount(s.Amount));
    }
}

// ---- add ------------------------------------------------------------------

struct AddOptions {
    std::string account, date, amount;
    EntryTexts texts;
    std::vector<std::string> splits;
};

void runAdd(const Context &ctx, const AddOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    ACCOUNT account = resolveAccount(book, opts.account);
    ACC_INFO e{};
    e.Account_Ref = account.Record_Number;
    setText(e.Acc_Date, parseDate(opts.date).stored, "date");
    long long cents = parseCents(opts.amount);
    e.Amount = centsToAmount(cents);
    applyTexts(book, opts.texts, e);
    std::vector<SplitLine> lines = parseSplits(book, opts.splits, cents);
    Group group(book);
    char error[256] = {};
    check(DBInsertAccountInfo(&e, 1, error), "cannot add the entry to " + book.where());
    group.say(entryLine("added", e, account));
    storeSplits(group, e.Record_Number, lines);
    group.commit("the entry");
}

// ---- transfer -------------------------------------------------------------

struct TransferOptions {
    std::string from, to, date, amount;
    EntryTexts texts;
};

// A transfer is what the engine keeps: the entry in FROM, then the engine's
// update names TO as its other side, which makes the entry in TO with the
// negated amount and links both ways. Both steps are one group: one side
// alone is no transfer.
void runTransfer(const Context &ctx, const TransferOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    ACCOUNT from = resolveAccount(book, opts.from);
    ACCOUNT to = resolveAccount(book, opts.to);
    if (from.Record_Number == to.Record_Number)
        throw Failure(kExitData, "a transfer needs two accounts; '" + opts.from + "' and '" + opts.to +
                                     "' are both " + accountLabel(from));
    long long cents = parseCents(opts.amount);
    if (cents <= 0)
        throw Failure(kExitData, "amount '" + opts.amount +
                                     "' of a transfer must be above zero; it moves from the first account to the second");
    ACC_INFO e{};
    e.Account_Ref = from.Record_Number;
    setText(e.Acc_Date, parseDate(opts.date).stored, "date");
    e.Amount = -centsToAmount(cents);
    applyTexts(book, opts.texts, e);

    Group group(book);
    char error[256] = {};
    check(DBInsertAccountInfo(&e, 1, error), "cannot add the transfer to " + book.where());
    ACC_INFO stored = readBack(book, e.Record_Number);
    ACC_INFO linked = stored;
    setText(linked.CrossHolder, textOf(to.Account_Holder), "holder");
    setText(linked.CrossName, textOf(to.Account_Name), "account name");
    std::string otherSide = "the other side of the transfer in " + accountLabel(to);
    check(DBUpdateAccountInfo(&stored, &linked, noImage), "cannot make " + otherSide);
    ACC_INFO side = readBack(book, e.Record_Number);
    std::optional<ACC_INFO> other = partnerOf(book, side);
    if (!other) throw Failure(kExitData, otherSide + " was not made; nothing is stored");
    group.say(entryLine("added", side, from));
    group.say(entryLine("added", *other, to));
    group.commit("the transfer");
}

// ---- edit -----------------------------------------------------------------

struct EditOptions {
    std::string number;
    std::optional<std::string> amount, date, to, cleared;
    bool noTransfer = false;
    EntryTexts texts;
    std::vector<std::string> splits;
};

void runEdit(const Context &ctx, const EditOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    ACC_INFO stored = requireEntry(book, parseEntryNumber(opts.number));
    ACCOUNT account = accountOf(book, stored);
    ACC_INFO edited = stored;
    if (opts.date) setText(edited.Acc_Date, parseDate(*opts.date).stored, "date");
    if (opts.amount) edited.Amount = centsToAmount(parseCents(*opts.amount));
    if (opts.cleared) setText(edited.Cleared, markText(clearMarkNamed(*opts.cleared)), "cleared mark");
    applyTexts(book, opts.texts, edited);
    std::optional<ACC_INFO> partner = partnerOf(book, stored);
    bool unlink = opts.noTransfer || (opts.to && opts.to->empty());
    // What the engine compares the edit with: the stored entry, except for
    // the names of the other side, which it keeps from the last transfer
    // even once the entry is none; an entry that is no transfer compares as
    // naming no account, so that linking it always makes the other side.
    ACC_INFO work = stored;
    if (stored.CrossNum == 0) {
        work.CrossHolder[0] = '\0';
        work.CrossName[0] = '\0';
    }
    std::vector<SplitLine> lines;
    if (!opts.splits.empty()) {
        if (stored.CrossNum != 0 || (opts.to && !unlink))
            throw Failure(kExitData, "entry " + opts.number + " is a transfer, which has no split lines");
        if (storedSplitCount(book, stored.Record_Number) > 0)
            throw Failure(kExitData, "entry " + opts.number +
                                         " has split lines already, which the book cannot remove or change");
        lines = parseSplits(book, opts.splits, amountToCents(edited.Amount));
    }
    if (unlink) {
        if (!partner)
            throw Failure(kExitData, "entry " + opts.number + " is not a transfer" +
                                         (stored.CrossNum != 0 ? " whose other side is there (tulva check tells more)" : ""));
        // Names of no account: the engine deletes the other side and
        // unlinks this one; the other side is then stored again as a plain
        // entry under its own number, as it was.
        edited.CrossHolder[0] = '\0';
        edited.CrossName[0] = '\0';
        if (work.CrossHolder[0] == '\0' && work.CrossName[0] == '\0') setText(work.CrossName, "?", "account name");
    } else if (opts.to) {
        ACCOUNT other = resolveAccount(book, *opts.to);
        if (other.Record_Number == account.Record_Number)
            throw Failure(kExitData, "entry " + opts.number + " is in " + accountLabel(account) +
                                         "; a transfer cannot go to its own account");
        setText(edited.CrossHolder, textOf(other.Account_Holder), "holder");
        setText(edited.CrossName, textOf(other.Account_Name), "account name");
    }
    ACC_INFO before = stored;
    // The change and the reading back of what it made are one group, so
    // that a command that fails has stored nothing.
    Group group(book);
    check(DBUpdateAccountInfo(&work, &edited, noImage), "cannot change entry " + opts.number);
    ACC_INFO after = readBack(book, before.Record_Number);
    if (unlink) {
        if (after.CrossNum != 0) throw Failure(kExitData, "entry " + opts.number + " is still a transfer; nothing is stored");
        ACC_INFO plain = *partner;
        plain.CrossAcc = 0;
        plain.CrossNum = 0;
        plain.CrossRec = 0;
        plain.CrossHolder[0] = '\0';
        plain.CrossName[0] = '\0';
        char error[256] = {};
        check(DBInsertAccountInfo(&plain, 0, error),
              "cannot keep entry " + std::to_string(partner->Record_Number) + " as a plain entry");
    }
    bool same = std::memcmp(&before, &after, sizeof before) == 0 && lines.empty();
    group.say(entryLine(same ? "unchanged" : "changed", after, account));
    storeSplits(group, after.Record_Number, lines);
    if (unlink) {
        ACC_INFO other = readBack(book, partner->Record_Number);
        group.say(entryLine("  no longer a transfer, kept", other, accountOf(book, other)));
    } else if (std::optional<ACC_INFO> other = partnerOf(book, after)) {
        group.say(entryLine("  other side", *other, accountOf(book, *other)));
    }
    group.commit("the change of entry " + opts.number);
}

// ---- delete ---------------------------------------------------------------

struct DeleteOptions {
    std::string number;
};

// Deleting one side of a transfer deletes the other, in one group: the
// engine's deletion leaves it, and a half transfer is never what a person
// means.
void runDelete(const Context &ctx, const DeleteOptions &opts) {
    Book book(ctx, Book::Mode::Change);
    ACC_INFO e = requireEntry(book, parseEntryNumber(opts.number));
    ACCOUNT account = accountOf(book, e);
    std::optional<ACC_INFO> other = partnerOf(book, e);
    std::optional<ACCOUNT> otherAccount;
    if (other) otherAccount = accountOf(book, *other);

    Group group(book);
    ACC_INFO gone = e;
    check(DBDeleteAccountInfo(&gone), "cannot delete entry " + opts.number);
    group.say(entryLine("deleted", e, account));
    if (other) {
        ACC_INFO otherGone = *other;
        check(DBDeleteAccountInfo(&otherGone),
              "cannot delete entry " + std::to_string(other->Record_Number) + ", the other side of " + opts.number);
        group.say(entryLine("deleted", *other, *otherAccount));
    }
    group.commit(other ? "the deletion of both sides" : "the deletion");
}

// ---- find -----------------------------------------------------------------

struct FindOptions {
    std::string text;
    std::optional<std::string> account;
};

void runFind(const Context &ctx, const FindOptions &opts) {
    if (opts.text.empty()) throw Failure(kExitData, "the text to find is empty");
    Book book(ctx, Book::Mode::Read);
    std::vector<ACCOUNT> accounts;
    if (opts.account)
        accounts.push_back(resolveAccount(book, *opts.account));
    else
        accounts = loadAccounts(book);
    std::string wanted = lowered(opts.text);

    struct Hit {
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
            ACC_INFO copy = e;
            hits.push_back({NumberDate1(copy.Acc_Date), e, accountLabel(a)});
        }
    }
    if (hits.empty()) {
        std::printf("no entry's payee or memo holds '%s'\n", shown(opts.text).c_str());
        return;
    }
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
    FilterOptions filter;
    std::string category;
    bool dryRun = false;
};

void runRecategorise(const Context &ctx, const RecategoriseOptions &opts) {
    const FilterOptions &f = opts.filter;
    if (!f.from && !f.to && !f.holder && !f.payee && !f.minAmount && !f.maxAmount && f.accounts.empty() &&
        f.categories.empty())
        throw Failure(kExitUsage, "recategorise needs a filter (--payee TEXT, --category A:B, ...) of what to move");
    // A dry run only reads, so it cannot change a byte of the book.
    Book book(ctx, opts.dryRun ? Book::Mode::Read : Book::Mode::Change);
    CATEGORY target = resolveCategory(book, opts.category);
    Ledger ledger = loadLedger(book);
    Filter filter = resolveFilter(book, ledger, f);
    const BookModel &m = ledger.model;
    // Without its split lines a split entry looks plain, and would move whole.
    check(m.splitsResult, "cannot read the split lines of " + book.where() + ", so nothing is moved");
    std::string targetName = m.categoryName(target.Record_Number);

    // An entry moves when the filters keep any of its amount.
    std::vector<bool> matched(m.entries.size(), false);
    for (const Posting &p : ledger.postings)
        if (p.entry != kNoEntry && filtered(ledger, filter, p) == Reason::None) matched[p.entry] = true;

    std::vector<std::size_t> moving;
    std::vector<std::string> skipped;
    std::size_t already = 0;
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
            if (why) {
                skipped.push_back(entryLine("skipped", t, account) + " (" + why + ")");
            } else if (t.Category == target.Record_Number) {
                ++already;
            } else {
                moving.push_back(e);
            }
        }
    auto from = [&](const ACC_INFO &t) {
        return " (was " + (t.Category == 0 ? std::string("no category") : m.categoryName(t.Category)) + ")";
    };
    std::string tail = already ? "; " + std::to_string(already) + " in " + targetName + " already" : "";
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
        ACC_INFO work = m.entries[e].rec;
        // A plain entry compares as naming no account, so that the engine
        // makes no other side of names left from an earlier transfer.
        work.CrossHolder[0] = '\0';
        work.CrossName[0] = '\0';
        ACC_INFO edited = work;
        edited.Category = target.Record_Number;
        check(DBUpdateAccountInfo(&work, &edited, noImage),
              "cannot change entry " + std::to_string(work.Record_Number));
        group.say(entryLine("moved", edited, m.accounts[m.entries[e].account].rec) + from(m.entries[e].rec));
    }
    for (const std::string &line : skipped) group.say(line);
    group.say("moved " + std::to_string(moving.size()) + (moving.size() == 1 ? " entry" : " entries") + " to " +
              targetName + tail);
    group.commit("the moves to " + targetName);
}

}  // namespace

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
    addFilterOptions(recat, recatOpts->filter, "--until");
    recat->add_flag("--dry-run", recatOpts->dryRun, "List what would move and change nothing");
    recat->footer(filterFooter() +
                  " --until closes the dates, as --to does for the reports. An entry moves when the filters "
                  "keep any of its amount; transfers, split entries and opening balances are listed as skipped.");
    recat->callback([&ctx, recatOpts] { runRecategorise(ctx, *recatOpts); });
}

}  // namespace tulvacli
