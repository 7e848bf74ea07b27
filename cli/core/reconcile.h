// The clearing mark every entry carries (ACC_INFO's Cleared, one character)
// and the reconciliation of an account against a bank's statement.
//
// The marks, as stored:
//   ""  (or a blank)  not cleared: the bank has not shown the entry yet;
//   "*"               cleared: the entry is on a statement;
//   "X"               reconciled: cleared and counted in a statement whose
//                     balance was matched (other programs' files write it so).
// Files from other programs may hold other letters: "c" counts as cleared,
// "R" as reconciled, anything else as not cleared. The engine copies the
// mark of one side of a transfer to the other side when it changes, so a
// transfer cleared in one account is cleared in both.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"

namespace tulvacli {

enum class ClearMark { None, Cleared, Reconciled };

inline constexpr const char *kMarkCleared = "*";
inline constexpr const char *kMarkReconciled = "X";

// What a stored mark (or a mark a file writes) means.
ClearMark clearMarkOf(std::string_view mark);
ClearMark clearMarkOf(const ACC_INFO &entry);
inline bool isCleared(const ACC_INFO &entry) { return clearMarkOf(entry) != ClearMark::None; }
// The stored text of a mark: "", "*" or "X".
const char *markText(ClearMark mark);
// A mark as a person names it: "*" or "cleared", "X" or "reconciled", ""
// or "none"; Failure for anything else.
ClearMark clearMarkNamed(std::string_view text);

// An account as its statement finds it: the entries up to the statement's
// date that are not cleared yet, and what the cleared ones add up to.
struct Reconciliation {
    ACCOUNT account{};
    Date statementDate;
    long long statementCents = 0;
    std::vector<ACC_INFO> uncleared;  // up to the date, in the engine's order
    long long clearedCents = 0;       // of the cleared and reconciled entries up to the date

    // The statement's balance less the cleared balance with `chosen`
    // cleared as well.
    long long differenceWith(const std::vector<ACC_INFO> &chosen) const;
};

Reconciliation readReconciliation(const Book &book, const ACCOUNT &account, const Date &statementDate,
                                  long long statementCents);

// Which of the uncleared entries to clear: every one, the ones named by
// number (each must be an uncleared entry up to the date; Failure naming
// it otherwise), or the ones `ask` says yes to, in order (ask returns
// false to stop asking).
enum class Answer { Yes, No, Stop };
std::vector<ACC_INFO> chooseAll(const Reconciliation &r);
std::vector<ACC_INFO> chooseNumbered(const Book &book, const Reconciliation &r, const std::vector<ULONG> &numbers);
std::vector<ACC_INFO> chooseAsked(const Reconciliation &r, const std::function<Answer(const ACC_INFO &)> &ask);

// Marks each entry cleared within `group`, saying so; the other side of a
// transfer gets the mark from the engine, and is named.
void markCleared(Group &group, const Book &book, const std::vector<ACC_INFO> &entries);

}  // namespace tulvacli
