/*
 * Reads the clearing marks of entries and settles an account against a statement.
 * readReconciliation takes the entries up to the statement's date and parts them into a cleared
 * sum and a list of uncleared ones. One of the three choose functions then picks from that list,
 * and differenceWith tells how far the statement would still be off. Nothing is written until
 * markCleared, which needs an open group and stores the choice entry by entry. Amounts are summed
 * as whole cents.
 */
#include "reconcile.h"

#include <algorithm>
#include <set>

namespace tulvacli {

// Blanks around the mark are dropped, so " * " is cleared; what remains must be exactly one known
// character, and "**" counts as no mark.
ClearMark clearMarkOf(std::string_view mark) {
    while (!mark.empty() && mark.front() == ' ') mark.remove_prefix(1);
    while (!mark.empty() && mark.back() == ' ') mark.remove_suffix(1);
    if (mark == "*" || mark == "c" || mark == "C") return ClearMark::Cleared;
    if (mark == "X" || mark == "x" || mark == "R" || mark == "r") return ClearMark::Reconciled;
    return ClearMark::None;
}

ClearMark clearMarkOf(const ACC_INFO &entry) { return clearMarkOf(textOf(entry.Cleared)); }

const char *markText(ClearMark mark) {
    switch (mark) {
        case ClearMark::Cleared: return kMarkCleared;
        case ClearMark::Reconciled: return kMarkReconciled;
        case ClearMark::None: break;
    }
    return "";
}

// Stricter than clearMarkOf: a text it does not know is refused rather than taken as not cleared.
ClearMark clearMarkNamed(std::string_view text) {
    std::string t = lowered(text);
    if (t == "*" || t == "cleared") return ClearMark::Cleared;
    if (t == "x" || t == "reconciled") return ClearMark::Reconciled;
    if (t.empty() || t == "none") return ClearMark::None;
    throw Failure(kExitData, "cleared mark '" + std::string(text) + "' is none of cleared (*), reconciled (X) and none");
}

// Zero means the statement is matched. With a statement of 1000.00, 900.00 cleared, and entries of
// 150.00 and -50.00 chosen, it is 100000 - (90000 + 15000 - 5000) = 0 cents.
long long Reconciliation::differenceWith(const std::vector<ACC_INFO> &chosen) const {
    long long cleared = clearedCents;
    for (const ACC_INFO &e : chosen) cleared += amountToCents(e.Amount);
    return statementCents - cleared;
}

Reconciliation readReconciliation(const Book &book, const ACCOUNT &account, const Date &statementDate,
                                  long long statementCents) {
    Reconciliation r;
    r.account = account;
    r.statementDate = statementDate;
    r.statementCents = statementCents;
    for (const ACC_INFO &e : loadEntries(book, account.Record_Number)) {
        ACC_INFO copy = e;
        if (NumberDate1(copy.Acc_Date) > statementDate.dayNumber()) continue;
        if (isCleared(e))
            r.clearedCents += amountToCents(e.Amount);
        else
            r.uncleared.push_back(e);
    }
    return r;
}

std::vector<ACC_INFO> chooseAll(const Reconciliation &r) { return r.uncleared; }

// A number given twice counts once, and the result follows the order of r.uncleared, not that of
// the numbers. Each number is checked before any entry is chosen, so one wrong number refuses the
// whole choice.
std::vector<ACC_INFO> chooseNumbered(const Book &book, const Reconciliation &r, const std::vector<ULONG> &numbers) {
    std::set<ULONG> wanted(numbers.begin(), numbers.end());
    for (ULONG n : wanted) {
        bool open = std::any_of(r.uncleared.begin(), r.uncleared.end(),
                                [n](const ACC_INFO &e) { return e.Record_Number == n; });
        if (open) continue;
        std::optional<ACC_INFO> e = findEntry(book, n);
        std::string entry = "entry " + std::to_string(n);
        if (!e) throw Failure(kExitData, "there is no " + entry + " in " + book.where());
        // The tests run from the broadest cause to the narrowest. An entry that exists, is in this
        // account and is not cleared can be absent from the list only because of its date, which
        // the last message relies on.
        if (e->Account_Ref != r.account.Record_Number)
            throw Failure(kExitData, entry + " is not in " + accountLabel(r.account));
        if (isCleared(*e)) throw Failure(kExitData, entry + " is cleared already");
        throw Failure(kExitData, entry + " is dated " + isoDate(e->Acc_Date) + ", after the statement's date " +
                                     r.statementDate.iso());
    }
    std::vector<ACC_INFO> chosen;
    for (const ACC_INFO &e : r.uncleared)
        if (wanted.count(e.Record_Number)) chosen.push_back(e);
    return chosen;
}

std::vector<ACC_INFO> chooseAsked(const Reconciliation &r, const std::function<Answer(const ACC_INFO &)> &ask) {
    std::vector<ACC_INFO> chosen;
    for (const ACC_INFO &e : r.uncleared) {
        Answer a = ask(e);
        // Stopping keeps the entries already said yes to.
        if (a == Answer::Stop) break;
        if (a == Answer::Yes) chosen.push_back(e);
    }
    return chosen;
}

void markCleared(Group &group, const Book &book, const std::vector<ACC_INFO> &entries) {
    static char noImage[] = "";
    for (const ACC_INFO &e : entries) {
        ACC_INFO work = e;
        // A plain entry compares as naming no account, so that the engine
        // makes no other side of names left from an earlier transfer.
        if (work.CrossNum == 0) {
            work.CrossHolder[0] = '\0';
            work.CrossName[0] = '\0';
        }
        // The update is given the record before and after. Both start from the same copy, so the
        // mark is the one field that differs.
        ACC_INFO edited = work;
        setText(edited.Cleared, kMarkCleared, "cleared mark");
        std::string number = std::to_string(e.Record_Number);
        check(DBUpdateAccountInfo(&work, &edited, noImage), "cannot mark entry " + number + " cleared");
        std::string payee = textOf(e.Payee);
        group.say("cleared entry " + number + ": " + isoDate(e.Acc_Date) + " " + formatAmount(e.Amount) +
                  (payee.empty() ? "" : " " + payee));
        if (e.CrossNum != 0) {
            // Read after the update and named only when it points back at this entry.
            ACC_INFO other{};
            other.Record_Number = e.CrossNum;
            if (DBSelectAccount_Info(&other) == TULVA_OK && other.CrossNum == e.Record_Number)
                group.say("  and its other side, entry " + std::to_string(other.Record_Number) + " in " +
                          accountLabel(resolveAccount(book, std::to_string(other.Account_Ref))));
        }
    }
}

}  // namespace tulvacli
