// Entering, changing and deleting entries, transfers and split lines: what
// every front end stores through, each change one group of the book.
#include "entry_change.h"

#include <cstring>

#include "exchange.h"
#include "reconcile.h"

namespace tulvacli {
namespace {

// Puts the given texts into an entry; an empty --category clears it.
void applyTexts(const Book &book, const EntryTexts &texts, ACC_INFO &entry) {
    if (texts.payee) setText(entry.Payee, *texts.payee, "payee");
    if (texts.memo) setText(entry.Memo, *texts.memo, "memo");
    if (texts.check) setText(entry.Chk_Num, *texts.check, "check number");
    if (texts.category)
        entry.Category = texts.category->empty() ? 0 : resolveCategory(book, *texts.category).Record_Number;
}

}  // namespace

std::string entryLine(const char *verb, const ACC_INFO &e, const ACCOUNT &account) {
    std::string payee = textOf(e.Payee);
    return std::string(verb) + " entry " + std::to_string(e.Record_Number) + ": " + isoDate(e.Acc_Date) + " " +
           accountLabel(account) + " " + formatAmount(e.Amount) + (payee.empty() ? "" : " ") + payee;
}

namespace {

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

}  // namespace

// ---- add ------------------------------------------------------------------

void addEntry(Book &book, const AddOptions &opts) {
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

// A transfer is what the engine keeps: the entry in FROM, then the engine's
// update names TO as its other side, which makes the entry in TO with the
// negated amount and links both ways. Both steps are one group: one side
// alone is no transfer.
void addTransfer(Book &book, const TransferOptions &opts) {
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

void editEntry(Book &book, const EditOptions &opts) {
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

// Deleting one side of a transfer deletes the other, in one group: the
// engine's deletion leaves it, and a half transfer is never what a person
// means.
void deleteEntry(Book &book, const DeleteOptions &opts) {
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

}  // namespace tulvacli
