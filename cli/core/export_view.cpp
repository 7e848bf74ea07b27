// What every export format writes, worked out once: which accounts, the
// date each entry is written with, which entries are two sides of one
// transfer, and one order of transactions that keeps every account's order
// (a peer checking running balances walks each account in that order).
#include <algorithm>
#include <cctype>
#include <sstream>

#include "exchange.h"

namespace tulvacli {

namespace {

// The engine's fixed list of account types.
constexpr const char *kTypeNames[] = {"CHECKING",    "SAVINGS", "CREDIT CARD", "CASH",
                                      "MONEY MARKET", "LIABILITY", "ASSET",       "INVESTMENT",
                                      "SHARES",       "RETAIL STORE", "GAS STATION", "CAR"};
// These codes are positions in kTypeNames counted from 1, so kCreditCard = 3 is kTypeNames[2]. A
// change to one must be made in the other.
constexpr USHORT kChecking = 1, kCreditCard = 3, kCash = 4, kLiability = 6, kAsset = 7, kInvestment = 8,
                 kShares = 9, kRetailStore = 10, kGasStation = 11;

}  // namespace

bool isLiabilityType(USHORT type) {
    // Cards of banks, stores and gas stations, and loans, are owed.
    return type == kCreditCard || type == kLiability || type == kRetailStore || type == kGasStation;
}

// Codes start at 1, so 0 and anything above 12 give an empty name instead of reading outside the
// table. The QIF writer then leaves the name out of the account's description.
std::string typeName(USHORT type) { return type >= 1 && type <= 12 ? kTypeNames[type - 1] : ""; }

// Several codes share one QIF type, so the way back through typeOfQif loses detail: a store card
// (10) goes out as CCard and comes back as a credit card (3). Codes without a case, unknown ones
// among them, become Bank.
std::string qifTypeOf(USHORT type) {
    switch (type) {
        case kCash: return "Cash";
        case kCreditCard:
        case kRetailStore:
        case kGasStation: return "CCard";
        case kInvestment:
        case kShares: return "Invst";
        case kLiability: return "Oth L";
        case kAsset:
        case 12: return "Oth A";
        default: return "Bank";
    }
}

USHORT typeOfQif(const std::string &qifType) {
    std::string t;
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast before the call.
    for (char c : qifType) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "cash") return kCash;
    if (t == "ccard") return kCreditCard;
    if (t == "invst" || t == "port" || t == "mutual" || t == "401(k)/403(b)") return kInvestment;
    if (t == "oth a") return kAsset;
    if (t == "oth l") return kLiability;
    // An unknown type is not an error here: it is taken as a checking account, as Bank is.
    return kChecking;
}

// Gives one key the same name on every call, and two keys never the same name. The first key to
// ask gets the plain name, so the order of calls decides who gets a number. In QIF a transfer may
// claim its other account's name before that account's own block is written.
const std::string &UniqueNames::claim(const std::string &key, const std::string &name) {
    auto known = byKey_.find(key);
    if (known != byKey_.end()) return known->second;
    std::string candidate = name;
    // Numbers start at 2 and are put after the original name, not after the last candidate: with
    // "Cash" taken, the next key tries "Cash", the separator and 2, then the same with 3.
    for (int n = 2; ownerOf_.count(candidate); ++n) candidate = name + separator_ + std::to_string(n);
    ownerOf_.emplace(candidate, key);
    return byKey_.emplace(key, candidate).first->second;
}

// The last entry in the book's order counts, whatever its date. An account without entries takes
// the first date of the whole view.
CivilDate ExportView::lastDateOf(std::size_t account) const {
    const auto &entries = book->accounts[account].entries;
    return entries.empty() ? firstDate : date[entries.back()];
}

int64_t ExportView::adjustmentCents(std::size_t account) const {
    const BookAccount &a = book->accounts[account];
    double last = a.entries.empty() ? 0.0 : book->entries[a.entries.back()].rec.Balance;
    return amountToCents(a.rec.Account_Balance) - amountToCents(last);
}

namespace {

// Dates: each entry's stored date, or, for one that is not a calendar date,
// the date of the next dated entry of its account (the book sorts it just
// before that one), else of the one before it.
void assignDates(ExportView &view) {
    const BookModel &book = *view.book;
    // Both vectors are indexed by the entry's place in the book, not in the view, so that an entry
    // number from any account can be used directly.
    view.date.assign(book.entries.size(), CivilDate{});
    view.badDate.assign(book.entries.size(), std::string());
    bool any = false;
    CivilDate first{};
    std::vector<std::size_t> bad;
    for (std::size_t a : view.accounts)
        for (std::size_t e : book.accounts[a].entries) {
            CivilDate d;
            std::string text = textOf(book.entries[e].rec.Acc_Date);
            if (parseStoredDate(text, d)) {
                view.date[e] = d;
                // Until one date has been read, first holds only a default value, so the first
                // valid date is taken without comparing.
                if (!any || d < first) first = d;
                any = true;
            } else {
                view.badDate[e] = text;
                bad.push_back(e);
            }
        }
    view.firstDate = any ? first : today();
    // The check waits until all accounts are read, so that one message lists every entry at fault
    // and not just the first.
    if (!bad.empty() && !view.options.lenient) {
        std::ostringstream msg;
        msg << bad.size() << (bad.size() == 1 ? " entry has a date" : " entries have dates")
            << " that the book stores as typed, not as a calendar date:";
        for (std::size_t e : bad)
            msg << "\n  entry " << book.entries[e].rec.Record_Number << " (" << book.accountLabel(book.entries[e].account)
                << "): '" << view.badDate[e] << "'";
        msg << "\n(--lenient writes each at the date where the book sorts it)";
        throw Failure(kExitData, msg.str());
    }
    for (std::size_t a : view.accounts) {
        const auto &entries = book.accounts[a].entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (view.badDate[entries[i]].empty()) continue;
            CivilDate d = view.firstDate;
            bool found = false;
            // The test is on badDate, which stays set after a date is filled in, so a borrowed
            // date is never passed on as a real one. With 5 March, a bad date, another bad date
            // and 9 March, both bad ones become 9 March.
            for (std::size_t j = i + 1; j < entries.size() && !found; ++j)
                if (view.badDate[entries[j]].empty()) d = view.date[entries[j]], found = true;
            // The index is compared before it is lowered, so the walk starts at i - 1 and ends
            // after 0 without wrapping the unsigned value. It runs only when no dated entry
            // follows.
            for (std::size_t j = i; j-- > 0 && !found;)
                if (view.badDate[entries[j]].empty()) d = view.date[entries[j]], found = true;
            view.date[entries[i]] = d;
        }
    }
}

// Adds an item that carries just one side of a transfer. Pushing may move the vector's storage, so
// a caller must not use a reference into view.items afterwards.
std::size_t halfItem(ExportView &view, std::size_t entry, const std::string &note) {
    ExportItem item;
    item.entry = entry;
    item.halfTransfer = true;
    item.note = note;
    view.items.push_back(item);
    view.itemOf[entry] = view.items.size() - 1;
    return view.items.size() - 1;
}

// Turns entries into items and needs the dates from assignDates, since two sides are joined only
// when their dates agree.
void pairTransfers(ExportView &view) {
    const BookModel &book = *view.book;
    view.itemOf.assign(book.entries.size(), kNone);
    view.partnerOf.assign(book.entries.size(), kNone);
    for (std::size_t a : view.accounts)
        for (std::size_t e : book.accounts[a].entries) {
            // The entry was already taken in as the other side of an earlier one; going on would
            // write the transfer twice.
            if (view.itemOf[e] != kNone) continue;
            const ACC_INFO &t = book.entries[e].rec;
            if (t.CrossNum == 0) {
                ExportItem item;
                item.entry = e;
                view.items.push_back(item);
                view.itemOf[e] = view.items.size() - 1;
                continue;
            }
            std::string number = std::to_string(t.CrossNum);
            auto found = book.entryByNumber.find(t.CrossNum);
            if (found == book.entryByNumber.end()) {
                halfItem(view, e, "a transfer whose other side, entry " + number + ", is not in the book");
                continue;
            }
            std::size_t p = found->second;
            const BookEntry &other = book.entries[p];
            // The link must hold both ways: the other entry names this one's record number, and it
            // lies in the account this one names.
            if (other.rec.CrossNum != t.Record_Number || book.accounts[other.account].rec.Record_Number != t.CrossAcc) {
                halfItem(view, e, "a transfer whose other side, entry " + number + ", does not name it back");
                continue;
            }
            // Joined into one item, the two sides would put that item twice into the same
            // account's chain, where it would have to come before itself.
            if (other.account == book.entries[e].account) {
                halfItem(view, e, "a transfer to its own account");
                continue;
            }
            if (!view.exported[other.account]) {
                if (view.date[e] == view.date[p] && amountToCents(t.Amount) == -amountToCents(other.rec.Amount))
                    view.partnerOf[e] = p;
                // The partner's index is kept so that the posting can name its account, but itemOf
                // is set for this side alone: the other account is not exported and has no chain
                // to order.
                ExportItem item;
                item.entry = e;
                item.partner = p;
                item.partnerOutside = true;
                view.items.push_back(item);
                view.itemOf[e] = view.items.size() - 1;
                continue;
            }
            // Amounts are compared in cents, so that rounding noise in the stored doubles does not
            // part two sides: -50.00 pairs with 50.00, not with 49.00. Both halves are made at
            // once, each with a note naming the other. When date and amount both differ, the note
            // gives the date.
            if (view.date[e] != view.date[p] || amountToCents(t.Amount) != -amountToCents(other.rec.Amount)) {
                std::string why = view.date[e] != view.date[p] ? "another date" : "an amount that is not its negation";
                std::string mine = std::to_string(t.Record_Number);
                halfItem(view, e, "a transfer whose other side, entry " + number + ", has " + why);
                halfItem(view, p, "a transfer whose other side, entry " + mine + ", has " + why);
                continue;
            }
            // partnerOf is separate from the item: it stays set when orderItems later splits the
            // transfer, so the QIF writer can still name the other account.
            view.partnerOf[e] = p;
            view.partnerOf[p] = e;
            // The side the transfer was made from heads it.
            bool partnerFirst = t.CrossRec != 0 && other.rec.CrossRec == 0;
            ExportItem item;
            // When both sides or neither have CrossRec set, the entry reached first heads the
            // item.
            item.entry = partnerFirst ? p : e;
            item.partner = partnerFirst ? e : p;
            view.items.push_back(item);
            // Both entries point to one item, which ties the chains of their two accounts together
            // at that place.
            view.itemOf[e] = view.itemOf[p] = view.items.size() - 1;
        }
}

// Splits a transfer into its two halves when the two accounts order their
// entries of the day so that no single place fits it in both.
void splitTransfer(ExportView &view, std::size_t item) {
    // The partner is read before it is cleared, and halfItem comes last because its push can leave
    // this reference dangling. The head keeps its index; the partner gets a new item at the end.
    ExportItem &it = view.items[item];
    std::size_t partner = it.partner;
    const std::string why = "a transfer written as two halves: its accounts order that day's entries differently";
    it.partner = kNone;
    it.halfTransfer = true;
    it.note = why;
    halfItem(view, partner, why);
}

// Looks for one order that follows every account's chain, and starts again after splitting
// transfers that prevent it. If one account has X before Y and another Y before X, each waits for
// the other until one is split. Every new round has fewer whole transfers, so the loop ends.
void orderItems(ExportView &view) {
    const BookModel &book = *view.book;
    for (;;) {
        std::vector<std::vector<std::size_t>> chains;
        for (std::size_t a : view.accounts) {
            std::vector<std::size_t> chain;
            for (std::size_t e : book.accounts[a].entries) chain.push_back(view.itemOf[e]);
            chains.push_back(std::move(chain));
        }
        // Compares items by their head entry alone: date, then account, then place in the account.
        auto before = [&](std::size_t x, std::size_t y) {
            const BookEntry &ex = book.entries[view.items[x].entry], &ey = book.entries[view.items[y].entry];
            CivilDate dx = view.date[view.items[x].entry], dy = view.date[view.items[y].entry];
            if (dx != dy) return dx < dy;
            if (ex.account != ey.account) return ex.account < ey.account;
            return ex.seq < ey.seq;
        };
        std::vector<std::size_t> toSplit;
        // Picks a transfer with both sides exported, since only such an item stands in two chains
        // and can be freed by splitting. It is noted now and split after the pass, as the chains
        // in use still hold the old indices. The fallback needs a list that is not empty.
        auto stuck = [&](const std::vector<std::size_t> &blocked) {
            for (std::size_t b : blocked)
                if (view.items[b].partner != kNone && !view.items[b].partnerOutside) {
                    toSplit.push_back(b);
                    return b;
                }
            return blocked.front();
        };
        std::vector<std::size_t> order = chainOrder(view.items.size(), chains, before, stuck);
        // An order that needed a forced choice breaks some account's chain, so it is used only
        // when nothing was marked for splitting.
        if (toSplit.empty()) {
            std::vector<ExportItem> sorted;
            sorted.reserve(order.size());
            for (std::size_t i : order) sorted.push_back(std::move(view.items[i]));
            view.items = std::move(sorted);
            // Sorting changed the items' indices, so itemOf is written anew for both sides of a
            // joined transfer.
            for (std::size_t i = 0; i < view.items.size(); ++i) {
                view.itemOf[view.items[i].entry] = i;
                if (view.items[i].partner != kNone && !view.items[i].partnerOutside) view.itemOf[view.items[i].partner] = i;
            }
            return;
        }
        for (std::size_t item : toSplit) splitTransfer(view, item);
    }
}

}  // namespace

// The steps build on each other: pairing compares the dates, and ordering reads the items that
// pairing made. The view keeps a pointer to the book, so the book must outlive it.
ExportView makeExportView(const BookModel &book, const ExportOptions &options) {
    refuseUncountableAmounts(book, "export");
    ExportView view;
    view.book = &book;
    view.options = options;
    view.exported.assign(book.accounts.size(), false);
    for (std::size_t a = 0; a < book.accounts.size(); ++a)
        if (options.holder.empty() || book.accounts[a].holder == options.holder) {
            view.accounts.push_back(a);
            view.exported[a] = true;
        }
    // Only a holder that matches nothing is refused; a book without accounts gives an empty view.
    if (!options.holder.empty() && view.accounts.empty())
        throw Failure(kExitData, "no account has the holder '" + options.holder + "'");
    assignDates(view);
    pairTransfers(view);
    orderItems(view);
    return view;
}

}  // namespace tulvacli

namespace tulvacli {

namespace {

// The amount and running balance are taken as stored. Callers pass asserted as false for an
// account outside the export, because its other entries are not written and its balance could not
// be reached.
TxnPosting accountPosting(const ExportView &view, std::size_t entry, bool asserted) {
    const BookEntry &e = view.book->entries[entry];
    TxnPosting p;
    p.kind = TxnPosting::Account;
    p.account = e.account;
    p.amount = e.rec.Amount;
    p.asserted = asserted;
    p.balance = e.rec.Balance;
    p.entry = entry;
    return p;
}

// The amount is negated so that it balances the account's posting: an expense of -20.00 books
// 20.00 under Expenses, and a refund of 15.00 books -15.00 there. A category number the book does
// not hold is treated like none when the sign decides the kind.
TxnPosting categoryPosting(const BookModel &book, ULONG category, double amount, std::size_t entry) {
    TxnPosting p;
    p.kind = TxnPosting::Category;
    p.amount = -amount;
    p.entry = entry;
    p.category = category;
    p.unknownCategory = category != 0 && book.categories.count(category) == 0;
    // A category books under its kind whatever the sign, so that a refund
    // lowers Expenses; without one, the sign decides.
    p.income = category != 0 && !p.unknownCategory ? book.kindOf(category) == CategoryKind::Income : amount > 0;
    return p;
}

void badDateNote(const ExportView &view, std::size_t entry, std::vector<std::string> &notes) {
    if (view.badDate[entry].empty()) return;
    notes.push_back("entry " + std::to_string(view.book->entries[entry].rec.Record_Number) + " has the stored date '" +
                    view.badDate[entry] + "', not a calendar date; written where the book sorts it");
}

}  // namespace

// The whole payee must match, apart from case and surrounding blanks, so "Opening balance savings"
// does not count.
bool isOpeningPayee(std::string_view payee) {
    std::string p = lowered(trimmed(payee));
    return p == "opening balance" || p == "opening balances";
}

std::vector<std::string> categoryAccountPath(const BookModel &book, const TxnPosting &posting) {
    std::vector<std::string> names = {posting.income ? "Income" : "Expenses"};
    if (posting.category == 0 || posting.unknownCategory) {
        names.push_back("Uncategorised");
        return names;
    }
    // An expense category with the path Expenses, Food gives Expenses, Food, not Expenses twice,
    // and a category named just Income gives the root alone. A top named Income in an expense
    // category stays below Expenses.
    std::vector<std::string> path = book.categoryPath(posting.category);
    // A top named as the root of its own kind is that root, not a level below it.
    if (!path.empty() && lowered(path.front()) == lowered(names[0])) path.erase(path.begin());
    names.insert(names.end(), path.begin(), path.end());
    return names;
}

// Makes one transaction per item, the head's account posting first and then whatever balances it,
// followed by the balance adjustments. The items' order is kept, so running balances can be
// checked on the way.
std::vector<Txn> doubleEntryTransactions(const ExportView &view) {
    const BookModel &book = *view.book;
    std::vector<Txn> out;
    out.reserve(view.items.size());
    for (const ExportItem &item : view.items) {
        const BookEntry &head = book.entries[item.entry];
        Txn t;
        t.date = view.date[item.entry];
        t.head = item.entry;
        std::string memo = textOf(head.rec.Memo);
        if (!memo.empty()) t.notes.push_back(memo);
        badDateNote(view, item.entry, t.notes);
        if (!item.note.empty()) t.notes.push_back(item.note);
        t.postings.push_back(accountPosting(view, item.entry, true));
        if (item.partner != kNone && !item.partnerOutside) {
            const BookEntry &other = book.entries[item.partner];
            std::string otherMemo = textOf(other.rec.Memo);
            if (otherMemo != memo && !otherMemo.empty()) t.notes.push_back("memo of the other side: " + otherMemo);
            badDateNote(view, item.partner, t.notes);
            t.postings.push_back(accountPosting(view, item.partner, true));
        } else if (item.partnerOutside) {
            TxnPosting p = accountPosting(view, item.partner, false);
            // The head's negated amount replaces the one stored on the other side, because pairing
            // accepts an outside partner even when the amounts differ, and the transaction must
            // still add up to zero.
            p.amount = -head.rec.Amount;
            t.notes.push_back("the other side, entry " + std::to_string(book.entries[item.partner].rec.Record_Number) +
                              ", is in an account not exported");
            t.postings.push_back(p);
        } else if (item.halfTransfer) {
            // The missing side goes to a common Transfers posting. The halves of a split 50.00
            // transfer put 50.00 and -50.00 there, which cancel out.
            TxnPosting p;
            p.kind = TxnPosting::Transfers;
            p.amount = -head.rec.Amount;
            p.entry = item.entry;
            t.postings.push_back(p);
        } else {
            auto lines = book.splits.find(head.rec.Record_Number);
            int64_t rest = amountToCents(head.rec.Amount);
            if (lines != book.splits.end()) {
                for (const SPLIT_INFO &line : lines->second) {
                    TxnPosting p = categoryPosting(book, line.Category, line.Amount, item.entry);
                    p.memo = textOf(line.Memo);
                    t.postings.push_back(p);
                    rest -= amountToCents(line.Amount);
                }
                // An entry of -100.00 with lines of -60.00 and -30.00 leaves -10.00, booked to the
                // entry's own category as 10.00. Counting in cents keeps rounding noise from
                // making a posting of its own.
                if (rest != 0) t.postings.push_back(categoryPosting(book, head.rec.Category, centsToAmount(rest), item.entry));
            } else {
                TxnPosting p = categoryPosting(book, head.rec.Category, head.rec.Amount, item.entry);
                // Only an entry with neither split lines nor a category can be an opening balance;
                // a category given to it takes precedence over the payee's text.
                if (head.rec.Category == 0 && isOpeningPayee(textOf(head.rec.Payee))) p.kind = TxnPosting::Opening;
                t.postings.push_back(p);
            }
        }
        out.push_back(std::move(t));
    }
    // These come after all items, whatever their dates, because each one starts from the account's
    // last running balance: 100.00 plus a difference of 20.00 reaches the stored 120.00 asserted
    // here. An account whose balances agree to the cent gets none.
    for (std::size_t a : view.accounts) {
        int64_t diff = view.adjustmentCents(a);
        if (diff == 0) continue;
        Txn t;
        t.date = view.lastDateOf(a);
        t.notes.push_back("the account's stored balance is not its last running balance; the difference has no entry");
        TxnPosting p;
        p.kind = TxnPosting::Account;
        p.account = a;
        p.amount = centsToAmount(diff);
        p.asserted = true;
        p.balance = book.accounts[a].rec.Account_Balance;
        t.postings.push_back(p);
        TxnPosting q;
        q.kind = TxnPosting::Adjustments;
        q.amount = -centsToAmount(diff);
        t.postings.push_back(q);
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace tulvacli
