// Entering, changing and deleting entries, transfers and split lines, as
// every front end stores them. Each call reads what people typed (dates by
// parseDate, amounts by parseCents, accounts and categories as resolved
// elsewhere), stores its change as one group, and says what it stored in
// lines the group prints once stored. Everything that cannot be done
// throws Failure, with the book as it was.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common.h"

namespace tulvacli {

// Texts that add, transfer and edit share.
struct EntryTexts {
    std::optional<std::string> payee, memo, category, check;
};

struct AddOptions {
    std::string account, date, amount;
    EntryTexts texts;
    std::vector<std::string> splits;  // CATEGORY=AMOUNT, adding up to the amount
};
void addEntry(Book &book, const AddOptions &opts);

// The amount moves from `from` to `to`, above zero.
struct TransferOptions {
    std::string from, to, date, amount;
    EntryTexts texts;
};
void addTransfer(Book &book, const TransferOptions &opts);

// What is given changes; both sides of a transfer follow. `to` makes the
// entry a transfer (or moves its other side), an empty `to` or
// `noTransfer` makes it two plain entries. `cleared` sets the clearing
// mark by name (cleared, reconciled, none; see reconcile.h).
struct EditOptions {
    std::string number;
    std::optional<std::string> amount, date, to, cleared;
    bool noTransfer = false;
    EntryTexts texts;
    std::vector<std::string> splits;
};
void editEntry(Book &book, const EditOptions &opts);

// Deleting one side of a transfer deletes the other.
struct DeleteOptions {
    std::string number;
};
void deleteEntry(Book &book, const DeleteOptions &opts);

// "added entry 17: 1996-03-05 Ann:Checking -12.50 Grocer"
std::string entryLine(const char *verb, const ACC_INFO &e, const ACCOUNT &account);

}  // namespace tulvacli
