// The report engine: the book read once into postings in whole cents, the
// filters, and the tables built from them. Every sum is of integers; an
// amount is rounded to cents once, when it is read.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "exchange.h"

namespace tulvacli {

// ---- The book as postings ------------------------------------------------------

namespace {

// The rules of the check that bear on sums and dates, over what the report
// reads anyway: the running balances chained entry by entry, each account's
// balance against its entries, the dates, both sides of every transfer and
// the category tree. Each costs a step per record read, so a report pays
// no pass of its own over the book; `tulva check` still checks the whole
// (indexes, free lists, counters). An entry that an index lost breaks the
// chain of balances after it, or its account's balance, so it shows here.
class FigureRules {
public:
    // Calls go startAccount, entry for every entry in the account's stored order, endAccount, and
    // once after the last account warning(). Only the sums start anew here; the findings, the
    // entry numbers and the transfer sides are gathered over the whole book.
    void startAccount() {
        running_ = total_ = sizes_ = 0;
        first_ = true;
    }
    void entry(const ACC_INFO &t) {
        // Each entry's balance must be the one stored before it plus its own amount: after 100.00,
        // an entry of -30.00 must hold 70.00. The first entry of an account must hold just its own
        // amount.
        double expected = first_ ? t.Amount : running_ + t.Amount;
        total_ += t.Amount;
        // The sum of sizes, signs aside. The rounding error of added doubles grows with the
        // amounts added, not with their net, so near() scales its tolerance by this.
        sizes_ += std::fabs(t.Amount);
        if (!near(t.Balance, expected, sizes_)) ++kinds_[TULVA_FIND_RUNNING_BALANCE];
        // Takes the stored balance, not the expected one, so that one wrong balance is not counted
        // again at every later entry. With amounts 10, 20, 30 and balances 10, 35, 65, the second
        // is off by 5 and the third chains on from 35 without a finding.
        running_ = t.Balance;
        first_ = false;
        CivilDate d;
        if (!parseStoredDate(textOf(t.Acc_Date), d)) ++kinds_[TULVA_FIND_BAD_DATE];
        numbers_.push_back(t.Record_Number);
        if (t.CrossNum == 0) return;
        // Copied out, as the caller may reuse the record for its next row while the sides are
        // paired only after the whole book was read.
        Side side{t.Record_Number, t.CrossNum, t.Account_Ref, t.CrossAcc, t.Amount, {}};
        std::memcpy(side.date, t.Acc_Date, sizeof side.date);
        sides_.push_back(side);
    }
    // Compares with the sum of the amounts, not with the last running balance, so it also notices
    // an entry missing from the end of the chain. An account without entries must have a balance
    // of about zero.
    void endAccount(const ACCOUNT &a) {
        if (!near(a.Account_Balance, total_, sizes_)) ++kinds_[TULVA_FIND_ACCOUNT_BALANCE];
    }
    // Every entry's number, sorted once warning() ran.
    const std::vector<ULONG> &numbers() const { return numbers_; }
    // The warning, when a rule finds something.
    std::optional<std::string> warning(const BookModel &m) {
        // Both sides of each transfer, as the check pairs them: a side names
        // an entry that names it back, in the account it says, and each pair
        // has negated amounts and one date.
        std::sort(numbers_.begin(), numbers_.end());
        // A second copy sorted for searching, while the walk below goes over sides_ in reading
        // order. The sort is stable, so of two sides under one number the search finds the one
        // read first.
        std::vector<Side> byNumber = sides_;
        std::stable_sort(byNumber.begin(), byNumber.end(),
                         [](const Side &a, const Side &b) { return a.number < b.number; });
        for (const Side &t : sides_) {
            if (t.cross == t.number) {
                ++kinds_[TULVA_FIND_PARTNER_LINK];
                continue;
            }
            // Looking among all entry numbers first tells a partner that does not exist from one
            // that exists but is no transfer, which the search among the sides below finds out.
            if (!std::binary_search(numbers_.begin(), numbers_.end(), t.cross)) {
                ++kinds_[TULVA_FIND_PARTNER_GONE];
                continue;
            }
            auto o = std::lower_bound(byNumber.begin(), byNumber.end(), t.cross,
                                      [](const Side &x, ULONG n) { return x.number < n; });
            if (o == byNumber.end() || o->number != t.cross || o->cross != t.number) {
                ++kinds_[TULVA_FIND_PARTNER_LINK];  // the other side is no transfer, or another's
                continue;
            }
            if (o->account != t.crossAccount) ++kinds_[TULVA_FIND_PARTNER_ACCOUNT];
            if (t.number > o->number) continue;  // each pair once
            // An exact comparison is right here: negating a double loses nothing, so the two sides
            // of a sound pair match to the bit.
            if (!(o->amount == -t.amount)) ++kinds_[TULVA_FIND_PARTNER_AMOUNT];
            if (std::strncmp(o->date, t.date, sizeof t.date) != 0) ++kinds_[TULVA_FIND_PARTNER_DATE];
        }
        for (const auto &[number, c] : m.categories) {
            // A top category has neither a parent to miss nor a cycle above it.
            if (c.rec.Parent == 0) continue;
            if (!m.categories.count(c.rec.Parent)) {
                ++kinds_[TULVA_FIND_CATEGORY_PARENT];
                continue;
            }
            // The walk up ends where it repeats: a top with a parent that is there.
            ULONG up = m.categories.at(m.categoryChain(number).front()).rec.Parent;
            // In a sound tree the chain's front has no parent. If A lies under B and B under A,
            // the walk stops at one of them, and its parent is still in the map.
            if (up != 0 && m.categories.count(up)) ++kinds_[TULVA_FIND_CATEGORY_CYCLE];
        }
        if (kinds_.empty()) return std::nullopt;
        std::size_t total = 0;
        // Two kinds may carry one name; the set lists it once and puts the names in alphabetical
        // order, while the count above still adds up both.
        std::set<std::string> names;
        for (const auto &[kind, n] : kinds_) {
            total += n;
            names.insert(tulva_finding_kind_name(kind));
        }
        std::string list;
        for (const std::string &name : names) list += (list.empty() ? "" : ", ") + name;
        return "the book has " + std::to_string(total) + (total == 1 ? " finding" : " findings") +
               " that bear on these figures (" + list + "); tulva check lists them";
    }

private:
    // The tolerance is a billionth of the amounts added, and at least 1e-9: with 5,000,000.00
    // moved through an account it is half a cent. A stored balance that is infinite or not a
    // number is never near.
    static bool near(double found, double expected, double sizes) {
        return std::isfinite(found) && std::fabs(found - expected) <= 1e-9 * std::max(1.0, sizes);
    }
    // A transfer side; of the other entries only the number counts.
    struct Side {
        // The entry's own number and the one it names as its other side, then the accounts of both
        // in the same order.
        ULONG number, cross;
        USHORT account, crossAccount;
        double amount;
        char date[sizeof(ACC_INFO::Acc_Date)];
    };
    // running_ is the stored balance of the entry before, total_ the sum of the amounts so far;
    // they are kept apart because they answer two different checks.
    double running_ = 0, total_ = 0, sizes_ = 0;
    bool first_ = true;
    std::vector<Side> sides_;
    std::vector<ULONG> numbers_;
    // Findings by kind. A kind gets a key only when it is found, so an empty map means no warning.
    std::map<long, std::size_t> kinds_;
};

// Lasts as long as one reading of the book; the bodies stand further down, by the register. It
// cannot be copied, since the copy's destructor would put the default back while the reading still
// goes on.
struct OnePassReads {
    OnePassReads();
    ~OnePassReads();
    OnePassReads(const OnePassReads &) = delete;
    OnePassReads &operator=(const OnePassReads &) = delete;
};

// Walks the loaded entries account by account, in the order the chain of balances needs, and adds
// at most one warning to the ledger.
void figureFindings(Ledger &ledger) {
    const BookModel &m = ledger.model;
    FigureRules rules;
    for (const BookAccount &a : m.accounts) {
        rules.startAccount();
        for (std::size_t e : a.entries) rules.entry(m.entries[e].rec);
        rules.endAccount(a.rec);
    }
    if (auto w = rules.warning(m)) ledger.warnings.push_back(*w);
}

}  // namespace

// Builds the ledger in four steps that depend on each other: cents and dates for each entry, a day
// for the entries without a valid date, the postings, and last the warnings. entryDate and
// balanceCents run parallel to model.entries, and an entry's index serves all three.
Ledger loadLedger(const Book &book) {
    Ledger ledger;
    ledger.model = loadBookModel(book, true);
    // Must come before the first amountToCents below, so that an amount that cannot be counted
    // ends the report instead of entering a sum.
    refuseUncountableAmounts(ledger.model, "report");
    const BookModel &m = ledger.model;
    const std::size_t n = m.entries.size();
    ledger.entryDate.assign(n, CivilDate{});
    ledger.balanceCents.assign(n, 0);
    // Tells the entries whose date was read from those still holding an empty CivilDate, which
    // must not be lent to their neighbours.
    std::vector<bool> dated(n, false);
    for (std::size_t e = 0; e < n; ++e) {
        const ACC_INFO &t = m.entries[e].rec;
        ledger.balanceCents[e] = amountToCents(t.Balance);
        CivilDate d;
        if (!parseStoredDate(textOf(t.Acc_Date), d)) continue;
        dated[e] = true;
        ledger.entryDate[e] = d;
        if (!ledger.anyEntry || d < ledger.firstDate) ledger.firstDate = d;
        if (!ledger.anyEntry || ledger.finalDate < d) ledger.finalDate = d;
        ledger.anyEntry = true;
    }
    // Without a single dated entry today stands in for both ends, so that the steps below have a
    // real day to fall back on. anyEntry stays false, and spanPeriods goes by that.
    if (!ledger.anyEntry) ledger.firstDate = ledger.finalDate = today();
    // An entry whose stored date is no calendar date counts where the book
    // sorts it: at the next dated entry of its account, else the one before.
    std::size_t undated = 0;
    for (const BookAccount &a : m.accounts)
        for (std::size_t i = 0; i < a.entries.size(); ++i) {
            if (dated[a.entries[i]]) continue;
            ++undated;
            CivilDate d = ledger.firstDate;
            bool found = false;
            // With 1 March, no date, 5 March the middle entry counts on 5 March. With nothing
            // dated after it, it takes 1 March, and in an account with no dated entry at all the
            // ledger's first day.
            for (std::size_t j = i + 1; j < a.entries.size() && !found; ++j)
                if (dated[a.entries[j]]) d = ledger.entryDate[a.entries[j]], found = true;
            // Starts at the entry just before i: the test lowers j before the body runs, which
            // also lets an unsigned index stop at 0.
            for (std::size_t j = i; j-- > 0 && !found;)
                if (dated[a.entries[j]]) d = ledger.entryDate[a.entries[j]], found = true;
            ledger.entryDate[a.entries[i]] = d;
        }

    // An account without entries keeps the ledger's first day, and an unexplained balance of such
    // an account is dated there.
    ledger.lastDate.assign(m.accounts.size(), ledger.firstDate);
    // Room for one posting an entry and an eighth more for split lines; only a guess that saves
    // copying, not a limit.
    ledger.postings.reserve(n + n / 8);
    for (std::size_t a = 0; a < m.accounts.size(); ++a) {
        const BookAccount &acc = m.accounts[a];
        for (std::size_t e : acc.entries) {
            const ACC_INFO &t = m.entries[e].rec;
            Posting p;
            p.date = ledger.entryDate[e];
            p.account = a;
            p.entry = e;
            // What is still to be placed. Split lines take their part away from it, and the rest
            // goes under the entry's own category.
            int64_t cents = amountToCents(t.Amount);
            // A transfer side is a single posting without a category, even when the entry names
            // one or has split lines.
            if (t.CrossNum != 0) {
                p.kind = Posting::Transfer;
                p.cents = cents;
                ledger.postings.push_back(p);
                continue;
            }
            // A category number that the model does not hold counts as uncategorised, so later
            // lookups with at() cannot fail on it.
            auto known = [&](ULONG c) { return c != 0 && m.categories.count(c) ? c : 0; };
            auto lines = m.splits.find(t.Record_Number);
            if (lines != m.splits.end()) {
                // An entry of -100.00 with lines of -60.00 and -30.00 gives three postings: -6000,
                // -3000, and the remaining -1000 cents. The postings of an entry therefore always
                // add up to its amount.
                for (const SPLIT_INFO &line : lines->second) {
                    p.category = known(line.Category);
                    p.cents = amountToCents(line.Amount);
                    cents -= p.cents;
                    ledger.postings.push_back(p);
                }
                if (cents == 0) continue;
            } else if (t.Category == 0 && isOpeningPayee(textOf(t.Payee))) {
                // Only for an entry with neither split lines nor a category; a categorised entry
                // counts under its category whatever its payee says.
                p.kind = Posting::Opening;
            }
            p.category = known(t.Category);
            p.cents = cents;
            ledger.postings.push_back(p);
        }
        if (!acc.entries.empty()) ledger.lastDate[a] = ledger.entryDate[acc.entries.back()];
        int64_t last = acc.entries.empty() ? 0 : ledger.balanceCents[acc.entries.back()];
        // What the account's balance holds beyond its last entry's balance. An account at 500.00
        // whose last entry stands at 480.00 gets an adjustment of 20.00 on that entry's day, with
        // no entry behind it.
        int64_t unexplained = amountToCents(acc.rec.Account_Balance) - last;
        if (unexplained != 0) {
            Posting p;
            p.kind = Posting::Adjustment;
            p.date = ledger.lastDate[a];
            p.account = a;
            p.cents = unexplained;
            ledger.postings.push_back(p);
        }
    }

    figureFindings(ledger);
    if (undated > 0 && ledger.warnings.empty())
        ledger.warnings.push_back(
            std::to_string(undated) + (undated == 1 ? " entry has" : " entries have") +
            " a stored date that is no calendar date, counted where the book sorts it; tulva check lists them");
    if (!m.splitsRead)
        ledger.warnings.push_back(
            "the split lines could not be read, so split entries count under their own category; "
            "tulva check tells more");
    return ledger;
}

namespace {

// The top category comes first and the category itself last. The callers build on that order:
// front() is the top, and cutting the end off gives the category above.
std::vector<ULONG> chainOf(const BookModel &m, ULONG category) {
    return m.categoryChain(category);
}

// Whether a categorised posting belongs to income: its category's kind, or
// the sign of one without a category.
bool isIncome(const BookModel &m, const Posting &p) {
    // The kind outranks the sign, so a refund of 20.00 in an expense category still belongs to
    // spending. Without a category, money in is income and money out is not.
    return p.category != 0 ? m.kindOf(p.category) == CategoryKind::Income : p.cents > 0;
}

}  // namespace

// ---- Filters -------------------------------------------------------------------

std::string resolveHolder(const std::vector<ACCOUNT> &accounts, const std::string &text) {
    // Matches in three rounds: the exact text, then the same text in any letter case, then the
    // start of a name. The distinct holders are gathered first, so one person with five accounts
    // is one match and not five.
    std::vector<std::string> holders;
    for (const ACCOUNT &a : accounts) {
        std::string h = textOf(a.Account_Holder);
        if (std::find(holders.begin(), holders.end(), h) == holders.end()) holders.push_back(h);
    }
    for (const std::string &h : holders)
        if (h == text) return h;
    for (bool prefix : {false, true}) {
        std::vector<std::string> found;
        for (const std::string &h : holders)
            if (prefix ? lowered(h).starts_with(lowered(text)) : lowered(h) == lowered(text)) found.push_back(h);
        // A round with any match decides. Two names that differ only in letter case are ambiguous
        // here, though a longer prefix round might still follow; an exact spelling was already
        // taken above.
        if (found.size() == 1) return found.front();
        if (found.size() > 1) throw Failure(kExitData, "holder '" + shown(text) + "' is ambiguous");
    }
    throw Failure(kExitData, "no account has the holder '" + shown(text) + "'");
}

Date periodDate(std::string_view text, DateUse use) {
    return periodBound(text, use);
}

CivilDate civil(const Date &d) {
    return CivilDate{d.year, d.month, d.day};
}

// Turns the options as typed into tests that are cheap for each posting. Of the ledger it reads
// only the accounts and categories of the model, which is why the passes below can call it before
// any entry is read.
Filter resolveFilter(const Book &book, const Ledger &ledger, const FilterOptions &options) {
    const BookModel &m = ledger.model;
    Filter f;
    if (options.from) f.from = civil(periodDate(*options.from, DateUse::PeriodStart));
    if (options.to) f.to = civil(periodDate(*options.to, DateUse::PeriodEnd));
    if (f.from && f.to && *f.to < *f.from)
        throw Failure(kExitData, "--from " + isoDay(*f.from) + " is after --to " + isoDay(*f.to));

    f.account.assign(m.accounts.size(), true);
    if (!options.accounts.empty()) {
        // Accounts named one by one add to each other. The holder further down then narrows the
        // choice, so an account must satisfy both when both are given.
        std::vector<bool> chosen(m.accounts.size(), false);
        for (const std::string &text : options.accounts) {
            ACCOUNT a = resolveAccount(book, text);
            auto at = m.accountByNumber.find(a.Record_Number);
            if (at != m.accountByNumber.end()) chosen[at->second] = true;
        }
        f.account = chosen;
    }
    if (options.holder) {
        std::vector<ACCOUNT> records;
        for (const BookAccount &a : m.accounts) records.push_back(a.rec);
        std::string holder = resolveHolder(records, *options.holder);
        for (std::size_t a = 0; a < m.accounts.size(); ++a)
            if (m.accounts[a].holder != holder) f.account[a] = false;
    }

    if (!options.categories.empty()) {
        std::set<ULONG> asked;
        for (const std::string &text : options.categories) asked.insert(resolveCategory(book, text).Record_Number);
        // Asking for a category takes in everything below it: with Food asked, Food:Groceries is
        // added because Food is in its chain. After this, testing a posting needs one search for
        // its own category and no walk up the tree.
        for (const auto &[number, c] : m.categories) {
            std::vector<ULONG> chain = chainOf(m, number);
            if (std::any_of(chain.begin(), chain.end(), [&](ULONG x) { return asked.count(x) > 0; }))
                f.categories.push_back(number);
        }
        // The order binary_search relies on in every test against this list. An empty list means
        // no category filter.
        std::sort(f.categories.begin(), f.categories.end());
    }
    if (options.payee) {
        if (options.payee->empty()) throw Failure(kExitData, "--payee is empty");
        f.payee = lowered(*options.payee);
    }
    // The bounds are compared with the size of an amount regardless of sign, so a negative bound
    // could only mislead and is refused.
    auto bound = [](const std::string &text, const char *what) {
        int64_t c = parseCents(text, what);
        if (c < 0)
            throw Failure(kExitData, std::string(what) + " '" + shown(text) +
                                         "' is a size: give it without a sign (it bounds money in and out alike)");
        return c;
    };
    if (options.minAmount) f.min = bound(*options.minAmount, "--min");
    if (options.maxAmount) f.max = bound(*options.maxAmount, "--max");
    if (f.min && f.max && *f.max < *f.min) throw Failure(kExitData, "--min is above --max");
    return f;
}

namespace {

// The filter on a posting of `entry` (none for an adjustment).
Reason filteredWith(const Filter &f, const Posting &p, const ACC_INFO *entry) {
    // The first test that fails names the reason, so each posting is left out for one reason only:
    // an entry before --from by another payee is told as before the span, not twice.
    if (!f.account[p.account]) return Reason::Account;
    if (f.from && p.date < *f.from) return Reason::Before;
    if (f.to && *f.to < p.date) return Reason::After;
    // While a category filter is set, transfers, opening balances and adjustments never pass,
    // since they belong to no category.
    if (!f.categories.empty() &&
        (p.kind != Posting::Category || !std::binary_search(f.categories.begin(), f.categories.end(), p.category)))
        return Reason::Category;
    if (!f.payee.empty()) {
        // An adjustment has no entry and so no payee that could match.
        if (!entry) return Reason::Payee;
        if (lowered(textOf(entry->Payee)).find(f.payee) == std::string::npos) return Reason::Payee;
    }
    // Both bounds are inclusive: a posting of -25.00 passes --min 25.00 as well as --max 25.00.
    int64_t size = p.cents < 0 ? -p.cents : p.cents;
    if ((f.min && size < *f.min) || (f.max && size > *f.max)) return Reason::Amount;
    return Reason::None;
}

}  // namespace

Reason filtered(const Ledger &ledger, const Filter &f, const Posting &p) {
    return filteredWith(f, p, p.entry == kNoEntry ? nullptr : &ledger.model.entries[p.entry].rec);
}

void LeftOut::add(Reason why, const Posting &p) {
    // Each reason remembers the last entry it counted, which works because the postings of one
    // entry arrive one after another. An adjustment has no entry and always counts as one more. A
    // split entry left out for two reasons is counted under both.
    Tally &t = tallies_[static_cast<int>(why)];
    // The lines of one split entry count as one entry.
    if (p.entry == kNoEntry || p.entry != t.lastEntry) ++t.count;
    t.lastEntry = p.entry;
    // Both sides of a move between own accounts add up to nothing: what
    // moved is what came in.
    if (why != Reason::OwnTransfer || p.cents > 0) t.cents += p.cents;
}

// For a caller that has already counted the entries itself and learns the reason only at the end.
void LeftOut::addCounted(Reason why, std::size_t entries, int64_t cents) {
    Tally &t = tallies_[static_cast<int>(why)];
    t.count += entries;
    t.cents += cents;
}

// Must be given the filter the tallies were made with: the lines for Before and After read its
// bounds, which are set whenever those reasons occur. The parts appear in the order of the Reason
// values, and otherSide names what the report's opposite is.
std::string LeftOut::line(const Filter &filter, const std::string &otherSide) const {
    std::string out;
    for (int r = 1; r < static_cast<int>(Reason::Count); ++r) {
        const Tally &t = tallies_[r];
        if (t.count == 0) continue;
        std::string n = std::to_string(t.count), entries = t.count == 1 ? " entry" : " entries";
        std::string what;
        switch (static_cast<Reason>(r)) {
            case Reason::Before: what = n + entries + " before " + isoDay(*filter.from); break;
            case Reason::After: what = n + entries + " after " + isoDay(*filter.to); break;
            case Reason::Account: what = n + entries + " of accounts filtered away"; break;
            case Reason::Category: what = n + entries + " of other categories"; break;
            case Reason::Payee: what = n + entries + " of other payees"; break;
            case Reason::Amount: what = n + entries + " outside the amount bounds"; break;
            case Reason::Transfer: what = n + (t.count == 1 ? " transfer" : " transfers"); break;
            case Reason::OwnTransfer:
                what = n + (t.count == 1 ? " transfer side" : " transfer sides") + " between the book's own accounts";
                break;
            case Reason::OtherSide: what = n + " " + otherSide + entries; break;
            case Reason::Opening: what = n + (t.count == 1 ? " opening balance" : " opening balances"); break;
            case Reason::Unexplained:
                what = n + (t.count == 1 ? " account balance" : " account balances") + " that no entry explains";
                break;
            default: break;
        }
        // Moves between own accounts were summed from the incoming side alone, so their figure is
        // called moved.
        out += (out.empty() ? "" : ", ") + what + " (" + formatCents(t.cents) +
               (r == static_cast<int>(Reason::OwnTransfer) ? " moved)" : ")");
    }
    return "left out: " + (out.empty() ? std::string("nothing") : out);
}

// ---- Periods ---------------------------------------------------------------------

namespace {

// The month runs from 1 to 12. The century rule makes February 29 days long in 2000 but 28 in
// 1900.
int daysIn(int year, int month) {
    static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kLengths[month - 1];
}

}  // namespace

std::string isoDay(CivilDate d) {
    return isoDate(d);
}

// Cuts a span into whole calendar periods, so the first may begin before `first` and the last may
// end after `last`. By quarter, 10 February to 3 May 2024 gives 2024-Q1 from 1 January and 2024-Q2
// up to 30 June. Interval::None keeps the exact days, and a span that ends before it begins gives
// no periods.
std::vector<Period> makePeriods(Interval interval, CivilDate first, CivilDate last) {
    std::vector<Period> out;
    if (last < first) return out;
    if (interval == Interval::None) {
        out.push_back({first, last, "total"});
        return out;
    }
    int months = interval == Interval::Month ? 1 : interval == Interval::Quarter ? 3 : 12;
    int year = first.year;
    // The first month of the period that holds `first`. For a quarter the division drops the
    // remainder: August gives (8 - 1) / 3 * 3 + 1 = 7, so July.
    int month = interval == Interval::Month     ? first.month
                : interval == Interval::Quarter ? (first.month - 1) / 3 * 3 + 1
                                                : 1;
    while (true) {
        Period p;
        p.first = {year, month, 1};
        // Never passes 12, because the start month is aligned to the interval: the last quarter
        // starts in October and a year in January.
        int endMonth = month + months - 1;
        p.last = {year, endMonth, daysIn(year, endMonth)};
        char name[24];
        if (interval == Interval::Month)
            std::snprintf(name, sizeof name, "%04d-%02d", year, month);
        else if (interval == Interval::Quarter)
            std::snprintf(name, sizeof name, "%04d-Q%d", year, (month - 1) / 3 + 1);
        else
            std::snprintf(name, sizeof name, "%04d", year);
        p.name = name;
        out.push_back(p);
        // Stops with the period that reaches the last day, so the final column always covers it.
        if (!(p.last < last)) break;
        month += months;
        if (month > 12) month -= 12, ++year;
    }
    return out;
}

namespace {

// Counts months from year 0, which makes crossing a year plain arithmetic: January 2024 less one
// month is index 24287, that is year 2023 and month 12. A day the new month lacks becomes its last
// day, so 31 January plus one month is 29 February 2024. With toMonthEnd the result is the month's
// end even when the new month is longer.
CivilDate addMonths(CivilDate d, int months, bool toMonthEnd) {
    int index = d.year * 12 + (d.month - 1) + months;
    CivilDate out{index / 12, index % 12 + 1, 1};
    out.day = toMonthEnd ? daysIn(out.year, out.month) : std::min(d.day, daysIn(out.year, out.month));
    return out;
}

// Days since 1970-01-01 and back, for spans that are not whole months.
long dayNumber(CivilDate d) {
    // Years are counted from March here, which puts the leap day at the end of the year and lets
    // one formula give the days before each month. An era is 400 years, or 146097 days, and the
    // last subtraction sets 1970-01-01 to 0.
    int y = d.year - (d.month <= 2);
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The exact reverse of dayNumber. It shifts to the same March-based count, then takes out the era,
// the year within it, the day of that year and the month; January and February belong to the next
// calendar year, which the last line adds.
CivilDate fromDayNumber(long z) {
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400) + (month <= 2), month, day};
}

}  // namespace

// Gives one period for each in `periods`, at the same index, so that figures can be set side by
// side by index alone.
std::vector<Period> comparedPeriods(const std::vector<Period> &periods, Interval interval, Compare compare) {
    std::vector<Period> out;
    if (compare == Compare::None || periods.empty()) return out;
    for (std::size_t i = 0; i < periods.size(); ++i) {
        const Period &p = periods[i];
        Period q;
        // Whole months move by months, so that March is set beside February
        // and a leap day does not shift a year's span.
        bool wholeMonths = p.first.day == 1 && p.last.day == daysIn(p.last.year, p.last.month);
        // Stays 0 for a span that is not whole months, which is then moved by its length in days.
        int months = 0;
        if (compare == Compare::PreviousYear) {
            months = 12;
        } else if (wholeMonths) {
            // The number of months the period covers. January to March gives 3, so it is set
            // beside October to December of the year before.
            months = (p.last.year - p.first.year) * 12 + (p.last.month - p.first.month) + 1;
        }
        if (months > 0) {
            q.first = addMonths(p.first, -months, false);
            // Whole months end at a month's end again: February's last day moved back one month is
            // 31 January, not the 28th or 29th.
            q.last = addMonths(p.last, -months, wholeMonths);
        } else {
            // The same number of days, ending the day before the period starts. 10 to 20 March
            // 2024 is 11 days and is set beside 28 February to 9 March.
            long length = dayNumber(p.last) - dayNumber(p.first) + 1;
            q.first = fromDayNumber(dayNumber(p.first) - length);
            q.last = fromDayNumber(dayNumber(p.first) - 1);
        }
        if (interval == Interval::None) {
            q.name = "previous";
        } else {
            // Borrows the name from the calendar period that holds the compared period's first
            // day, so both sets of columns are named alike.
            std::vector<Period> named = makePeriods(interval, q.first, q.first);
            q.name = named.empty() ? isoDay(q.first) : named.front().name;
        }
        out.push_back(std::move(q));
    }
    return out;
}

// Needs periods sorted by their first day and not overlapping. It takes the last one that starts
// on or before the day and then checks that it reaches that far. The size of the list stands for
// no period, which callers must test before using it as an index.
std::size_t periodOf(const std::vector<Period> &periods, CivilDate d) {
    auto it =
        std::upper_bound(periods.begin(), periods.end(), d, [](CivilDate x, const Period &p) { return x < p.first; });
    if (it == periods.begin()) return periods.size();
    --it;
    return d <= it->last ? static_cast<std::size_t>(it - periods.begin()) : periods.size();
}

namespace {

std::string spanTitle(const std::vector<Period> &periods) {
    if (periods.empty()) return "";
    return isoDay(periods.front().first) + " to " + isoDay(periods.back().last);
}

// The span a report covers: the filter's bounds, or else the book's dates,
// so that every report of one book has the same columns.
std::vector<Period> spanPeriods(const Ledger &ledger, const Filter &f, Interval interval) {
    // With no dated entry the ledger's first and final day are merely today, so no span is made of
    // them unless the filter gives both ends.
    if (!ledger.anyEntry && !(f.from && f.to)) return {};
    return makePeriods(interval, f.from ? *f.from : ledger.firstDate, f.to ? *f.to : ledger.finalDate);
}

// The division drops the fraction and the remainder decides the rounding: 100 over 3 is 33, and -5
// over 2 is -2 with remainder -1, which becomes -3. No periods give 0.
int64_t average(int64_t total, std::size_t count) {
    if (count == 0) return 0;
    auto n = static_cast<int64_t>(count);
    int64_t q = total / n, r = total % n;
    if (2 * (r < 0 ? -r : r) >= n) q += total < 0 ? -1 : 1;  // half away from zero
    return q;
}

// The header cells of amount columns: one per period, then a total and an
// average when there is more than one period.
std::vector<std::string> amountHeaders(const std::vector<Period> &periods, Interval interval, bool compare = false) {
    std::vector<std::string> h;
    // The cells of amountCells must come out in this same order and number. Without an interval a
    // comparison gives three columns; with one, every period has its own three, while the total
    // and the average have no compared figure.
    if (interval == Interval::None) {
        if (compare) return {"Amount", "Previous", "Change"};
        return {"Amount"};
    }
    for (const Period &p : periods) {
        h.push_back(p.name);
        if (compare) {
            h.push_back("Previous");
            h.push_back("Change");
        }
    }
    h.push_back("Total");
    h.push_back("Average");
    return h;
}

// With `previous` (one per period), each figure is followed by the compared
// one and the change from it.
void amountCells(std::vector<Value> &cells, const std::vector<int64_t> &amounts, Interval interval,
                 const std::vector<int64_t> *previous = nullptr) {
    int64_t total = 0;
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        int64_t a = amounts[i];
        total += a;
        // Without an interval the one amount is shown as the total after the loop, so it is not
        // listed here as well.
        if (interval == Interval::None) continue;
        cells.push_back(Value::money(a));
        if (previous) {
            cells.push_back(Value::money((*previous)[i]));
            cells.push_back(Value::money(a - (*previous)[i]));
        }
    }
    cells.push_back(Value::money(total));
    if (interval == Interval::None && previous) {
        int64_t before = 0;
        for (int64_t b : *previous) before += b;
        cells.push_back(Value::money(before));
        cells.push_back(Value::money(total - before));
    }
    // Divides by all periods shown, those without any amount included.
    if (interval != Interval::None) cells.push_back(Value::money(average(total, amounts.size())));
}

}  // namespace

// ---- Spending and income ------------------------------------------------------------

namespace {

// The tree of a category report and its rows, from the amounts `feed` gives:
// feed(add) calls add(transfer, category, period, value, previous) for each
// counted amount, in the order the book holds them (the order in which the
// tree's nodes first appear).
template <class Feed>
void categoryTree(Report &r, const BookModel &m, const CategoryOptions &options, const std::vector<Period> &before,
                  Feed &&feed) {
    // Works in three steps: feed() fills the nodes, the totals then order them, and emit writes
    // rows and records from the top down. No node may be added once emit runs, since it holds
    // references into the list.
    const bool spending = options.side == Side::Spending;
    const std::size_t np = r.periods.size();
    const bool comparing = options.compare != Compare::None;
    // The tree: one node per category shown; the lines of a posting add to
    // its category and every category above it.
    struct Node {
        // `name` is what an indented row shows, `full` the whole path, which the records carry and
        // which settles ties.
        std::string name, full;
        int depth = 0;
        std::vector<std::size_t> children;
        std::vector<int64_t> amounts, previous;
        // The sum over the report's own periods. Compared amounts stay out, so the order of the
        // rows follows the current figures.
        int64_t total = 0;
    };
    std::vector<Node> nodes;
    std::vector<std::size_t> tops;
    std::map<std::pair<std::size_t, ULONG>, std::size_t> index;  // (parent + 1 or 0, category) -> node
    // Keys for the two rows that are no category of the book. 0 is what a posting without a
    // category carries, and the largest number keeps transfers apart from it.
    constexpr ULONG kUncategorised = 0, kTransfers = static_cast<ULONG>(-1);
    auto nodeFor = [&](std::size_t parent, ULONG category, const std::string &name, const std::string &full,
                       int depth) {
        // The parent is part of the key and is shifted by one so that 0 can mean the top level.
        auto key = std::make_pair(parent == kNoEntry ? 0 : parent + 1, category);
        auto it = index.find(key);
        if (it != index.end()) return it->second;
        Node n;
        n.name = name;
        n.full = full;
        n.depth = depth;
        n.amounts.assign(np, 0);
        n.previous.assign(np, 0);
        nodes.push_back(std::move(n));
        // Nodes refer to each other by index because adding to the vector may move them, which
        // would break pointers and references.
        std::size_t at = nodes.size() - 1;
        (parent == kNoEntry ? tops : nodes[parent].children).push_back(at);
        index.emplace(key, at);
        return at;
    };
    // A chain is looked up once for each category, however many postings share it.
    std::map<ULONG, std::vector<ULONG>> chains;
    // The nodes a posting adds to: its category and every one above it.
    auto pathOf = [&](bool transfer, ULONG category) {
        std::vector<std::size_t> path;
        if (transfer) {
            path.push_back(nodeFor(kNoEntry, kTransfers, "(transfers)", "(transfers)", 0));
        } else if (category == 0) {
            path.push_back(nodeFor(kNoEntry, kUncategorised, "(uncategorised)", "(uncategorised)", 0));
        } else {
            auto found = chains.find(category);
            if (found == chains.end()) found = chains.emplace(category, chainOf(m, category)).first;
            // A copy, since it is shortened below while the stored chain must stay whole.
            std::vector<ULONG> chain = found->second;
            // A top named as the report's own root (Income in the income
            // report) stands for the root, as the journal export writes it.
            if (chain.size() > 1 && lowered(m.categories.at(chain.front()).name) == (spending ? "expenses" : "income"))
                chain.erase(chain.begin());
            // Done after the root's removal, so the depth counts the levels shown. The amounts
            // below are not lost: at depth 2, Food:Out:Lunch adds to Food:Out and to Food.
            if (options.depth > 0 && chain.size() > static_cast<std::size_t>(options.depth))
                chain.resize(static_cast<std::size_t>(options.depth));
            std::string full;
            std::size_t parent = kNoEntry;
            for (std::size_t k = 0; k < chain.size(); ++k) {
                const std::string &part = m.categories.at(chain[k]).name;
                full += (full.empty() ? "" : ":") + part;
                // A flat report has one node for each posting, named by its full path. The levels
                // above it are passed over once their names are in `full`.
                if (options.flat && k + 1 < chain.size()) continue;
                parent = nodeFor(options.flat ? kNoEntry : parent, chain[k], options.flat ? full : part, full,
                                 options.flat ? 0 : static_cast<int>(k));
                path.push_back(parent);
            }
        }
        return path;
    };
    feed([&](bool transfer, ULONG category, std::size_t period, int64_t value, bool previous) {
        // An amount is added to every node on the path, so a parent's figure already includes its
        // children. A category with money in the compared periods alone gets a row too, with zeros
        // for the current ones.
        for (std::size_t n : pathOf(transfer, category)) {
            if (previous) {
                nodes[n].previous[period] += value;
            } else {
                nodes[n].amounts[period] += value;
                nodes[n].total += value;
            }
        }
    });

    auto byTotal = [&](std::size_t a, std::size_t b) {
        // Largest total first. The full name breaks ties, so equal amounts come out in the same
        // order each time.
        if (nodes[a].total != nodes[b].total) return nodes[a].total > nodes[b].total;
        return nodes[a].full < nodes[b].full;
    };
    r.title = std::string(spending ? "Spending" : "Income") + " by category" +
              (r.periods.empty() ? "" : ", " + spanTitle(r.periods));
    if (comparing && !r.periods.empty())
        r.title += options.compare == Compare::PreviousYear ? ", beside the same period a year before"
                   : options.interval == Interval::None
                       ? ", beside " + spanTitle(before)
                       : ", beside the period before each";
    r.headers = {"Category"};
    for (std::string &h : amountHeaders(r.periods, options.interval, comparing)) r.headers.push_back(h);
    r.fields = {"category", "depth", "period", "from", "to", "amount"};
    if (comparing) {
        r.fields.push_back("previous");
        r.fields.push_back("change");
    }
    // A record for scripts, with the compared figure when there is one.
    auto record = [&](const std::string &name, int64_t depth, std::size_t p, int64_t amount, int64_t previous) {
        // One record for each node and period, in the order of r.fields.
        std::vector<Value> rec{Value::of(name), Value::count(depth), Value::of(r.periods[p].name),
                               Value::of(isoDay(r.periods[p].first)), Value::of(isoDay(r.periods[p].last)),
                               Value::money(amount)};
        if (comparing) {
            rec.push_back(Value::money(previous));
            rec.push_back(Value::money(amount - previous));
        }
        r.records.push_back(std::move(rec));
    };
    std::vector<int64_t> columnTotals(np, 0), previousTotals(np, 0);
    // A lambda cannot name itself, so it is handed itself as `self` to go down the tree. A node's
    // row is written before those of its children, which are sorted just before they are visited.
    auto emit = [&](auto &self, std::size_t n) -> void {
        Node &node = nodes[n];
        std::sort(node.children.begin(), node.children.end(), byTotal);
        ReportRow row;
        row.style = node.children.empty() ? ReportRow::Plain : ReportRow::Subtotal;
        row.depth = node.depth;
        row.cells.push_back(Value::of(node.name));
        amountCells(row.cells, node.amounts, options.interval, comparing ? &node.previous : nullptr);
        r.rows.push_back(std::move(row));
        for (std::size_t p = 0; p < np; ++p) record(node.full, node.depth, p, node.amounts[p], node.previous[p]);
        for (std::size_t c : node.children) self(self, c);
    };
    std::sort(tops.begin(), tops.end(), byTotal);
    for (std::size_t t : tops) {
        for (std::size_t p = 0; p < np; ++p) {
            // Only the top nodes are summed. Their figures include everything below, and adding
            // the inner nodes too would count that money again for every level.
            columnTotals[p] += nodes[t].amounts[p];
            previousTotals[p] += nodes[t].previous[p];
        }
        r.bars.emplace_back(nodes[t].full, nodes[t].total);
        emit(emit, t);
    }
    ReportRow total;
    total.style = ReportRow::Total;
    total.cells.push_back(Value::of("Total"));
    amountCells(total.cells, columnTotals, options.interval, comparing ? &previousTotals : nullptr);
    r.rows.push_back(std::move(total));
    // Depth -1 sets the totals apart from the categories, whose depth starts at 0.
    for (std::size_t p = 0; p < np; ++p) record("(total)", -1, p, columnTotals[p], previousTotals[p]);
}

}  // namespace


// Sorts every posting into counted or left out, once for the report's span and once more for the
// compared periods, and hands the counted ones to categoryTree. Both rounds go through reasonOf,
// so the two columns always follow the same rules.
Report categoryReport(const Ledger &ledger, const Filter &filter, const CategoryOptions &options) {
    const BookModel &m = ledger.model;
    const bool spending = options.side == Side::Spending;
    Report r;
    r.kind = spending ? "spending" : "income";

    struct Counted {
        std::size_t posting;
        // Turned so that the side reported is positive: money out of 25.00 is 2500 in a spending
        // report, and a refund there is negative.
        int64_t value;
    };
    // Why a posting is not counted under `f`, or None.
    auto reasonOf = [&](const Filter &f, const Posting &p) {
        Reason why = filtered(ledger, f, p);
        // Transfers by their sign; categories by their kind, so that a
        // refund lowers the spending rather than showing as income.
        bool ours = p.kind == Posting::Transfer ? (spending ? p.cents < 0 : p.cents > 0)
                                                : isIncome(m, p) != spending;
        // The filter's own reason comes first: an opening balance before --from is told as before
        // the span, not as an opening balance.
        if (why == Reason::None) {
            if (p.kind == Posting::Adjustment)
                why = Reason::Unexplained;
            else if (p.kind == Posting::Opening)
                why = Reason::Opening;
            else if (p.kind == Posting::Transfer && (!options.transfers || !ours))
                why = Reason::Transfer;
            else if (!ours)
                why = Reason::OtherSide;
        }
        return why;
    };
    std::vector<Counted> counted;
    LeftOut left;
    for (std::size_t i = 0; i < ledger.postings.size(); ++i) {
        const Posting &p = ledger.postings[i];
        // An entry of no amount changes no figure and makes no row.
        if (p.cents == 0) continue;
        Reason why = reasonOf(filter, p);
        if (why != Reason::None) {
            left.add(why, p);
            continue;
        }
        counted.push_back({i, spending ? -p.cents : p.cents});
    }
    r.periods = spanPeriods(ledger, filter, options.interval);
    const std::size_t np = r.periods.size();
    const bool comparing = options.compare != Compare::None;
    const std::vector<Period> before = comparedPeriods(r.periods, options.interval, options.compare);
    // The compared periods count under the same filters but their own dates;
    // what they leave out is not told, as they are not the report's span.
    std::vector<std::pair<Counted, std::size_t>> earlier;  // with its compared period
    if (comparing) {
        Filter undated = filter;
        undated.from.reset();
        undated.to.reset();
        for (std::size_t i = 0; i < ledger.postings.size(); ++i) {
            const Posting &p = ledger.postings[i];
            if (p.cents == 0 || reasonOf(undated, p) != Reason::None) continue;
            std::size_t at = periodOf(before, p.date);
            // The filter had no dates here, so a posting outside every compared period is dropped
            // at this point.
            if (at < before.size()) earlier.push_back({{i, spending ? -p.cents : p.cents}, at});
        }
    }

    categoryTree(r, m, options, before, [&](auto &&add) {
        for (const Counted &c : counted) {
            const Posting &p = ledger.postings[c.posting];
            std::size_t period = periodOf(r.periods, p.date);
            if (period >= np) continue;  // cannot happen: the span holds every date counted
            add(p.kind == Posting::Transfer, p.category, period, c.value, false);
        }
        // `period` is an index into the compared periods. It serves as the column as well, because
        // comparedPeriods keeps the positions of the report's own periods.
        for (const auto &[c, period] : earlier) {
            const Posting &p = ledger.postings[c.posting];
            add(p.kind == Posting::Transfer, p.category, period, c.value, true);
        }
    });
    r.leftOut = left.line(filter, spending ? "income" : "spending");
    r.warnings = ledger.warnings;
    return r;
}

namespace {

// What a pass over the book hands out: each entry of each account with the
// day it counts on (in its account's order), each posting as loadLedger
// makes them (the record of its entry, none for an unexplained balance),
// and the end of each entry's postings.
struct PassCalls {
    // May be left empty. When set, it is called before the postings of the same entry.
    std::function<void(std::size_t account, const ACC_INFO &t, CivilDate day)> entry;
    // Must be set: it is called without a test, and an empty std::function throws when called.
    std::function<void(const Posting &p, const ACC_INFO *t)> posting;
    std::function<void()> entryEnd;
};

// What is known after the pass: the frame of the book (accounts and the
// categories met), the filter, the dates and warnings loadLedger would
// give (no entry kept), each category's own sums, and every entry's number.
struct Pass {
    // Its postings, entryDate and balanceCents stay empty, so functions that look entries up by
    // index cannot be used on it.
    Ledger ledger;
    Filter filter;
    // Gathered while reading; the categories' kinds are worked out from it after the last entry.
    std::map<ULONG, int64_t> own;
    std::vector<ULONG> numbers;  // sorted
};

// One pass over the book, account by account through the engine's cursor,
// with the split lines read in a few calls: memory follows the accounts and
// categories, not the entries (but for 4 bytes an entry, the numbers the
// transfers are paired by). Throws as loadLedger and resolveFilter do.
void passBook(const Book &book, const FilterOptions &filterOptions, Pass &pass, const PassCalls &calls) {
    // The frame and the filter are ready before the first call goes out, so a callback may read
    // pass.ledger and pass.filter by reference. Three things are settled only when this returns:
    // the categories' kinds, the ledger's first and final day, and the sorted numbers. A callback
    // must put off whatever depends on them.
    OnePassReads reads;
    Ledger &ledger = pass.ledger;
    ledger.model = loadBookFrame(book);
    BookModel &m = ledger.model;
    pass.filter = resolveFilter(book, ledger, filterOptions);
    Filter &filter = pass.filter;
    std::map<ULONG, std::vector<SPLIT_INFO>> splits;
    const bool splitsRead = readAllSplitLines(splits) == TULVA_OK;

    AmountGuard guard;
    // The guard is shown each account's record here and each entry below. Its verdict is asked for
    // once, after everything was read.
    for (std::size_t a = 0; a < m.accounts.size(); ++a) guard.account(m, a);
    FigureRules rules;
    std::size_t entryId = 0;
    auto known = [&](ULONG c) { return c != 0 && m.categories.count(c) ? c : 0; };
    auto endEntry = [&] {
        // Called on every way out of an entry's postings, so that a callback gathering over one
        // entry can close it.
        if (calls.entryEnd) calls.entryEnd();
    };
    // The postings of one entry, as loadLedger makes them.
    auto entryPostings = [&](std::size_t a, const ACC_INFO &t, CivilDate date) {
        if (calls.entry) calls.entry(a, t, date);
        Posting p;
        p.date = date;
        p.account = a;
        // A running number and no index into the model, which holds no entries here. It lets
        // LeftOut::add see that several postings are of one entry.
        p.entry = entryId++;
        int64_t cents = amountToCents(t.Amount);
        if (t.CrossNum != 0) {
            p.kind = Posting::Transfer;
            p.cents = cents;
            calls.posting(p, &t);
            endEntry();
            return;
        }
        auto lines = splits.find(t.Record_Number);
        // Same rule as in loadLedger: each line under its own category, then whatever the lines
        // leave over under the entry's. The two must stay in step, or the streamed report and the
        // one from a ledger would differ.
        if (lines != splits.end()) {
            for (const SPLIT_INFO &line : lines->second) {
                p.category = known(line.Category);
                p.cents = amountToCents(line.Amount);
                cents -= p.cents;
                calls.posting(p, &t);
            }
            if (cents == 0) {
                endEntry();
                return;
            }
        } else if (t.Category == 0 && isOpeningPayee(textOf(t.Payee))) {
            p.kind = Posting::Opening;
        }
        p.category = known(t.Category);
        p.cents = cents;
        calls.posting(p, &t);
        endEntry();
    };

    // A category met on the way (its parent is missing) is asked for when
    // one above it is, as if the frame had held it.
    auto underAsked = [&] {
        std::vector<ULONG> &asked = filter.categories;
        if (asked.empty()) return;
        // Collected first and added afterwards, since the loop searches the sorted list while it
        // runs and inserting would upset both the order and the iteration.
        std::vector<ULONG> more;
        for (const auto &[number, c] : m.categories)
            if (!std::binary_search(asked.begin(), asked.end(), number))
                for (ULONG up : chainOf(m, number))
                    if (std::binary_search(asked.begin(), asked.end(), up)) {
                        more.push_back(number);
                        break;
                    }
        asked.insert(asked.end(), more.begin(), more.end());
        std::sort(asked.begin(), asked.end());
    };

    // Entries and balances dated by the book's first day, known only at the end.
    std::vector<std::pair<std::size_t, ACC_INFO>> atFirstDay;
    std::vector<Posting> adjustmentsAtFirstDay;
    // The day of the last entry placed in each account; it stays empty for an account whose
    // entries all lack a date or that has none.
    std::vector<std::optional<CivilDate>> lastOf(m.accounts.size());
    std::size_t undated = 0;
    for (std::size_t a = 0; a < m.accounts.size(); ++a) {
        const BookAccount &acc = m.accounts[a];
        rules.startAccount();
        // Two accounts under one number share one run of entries; it belongs to
        // the first. The rows come straight from the cursor; an entry whose
        // stored date is no calendar date waits for the next dated one of
        // its account, where the book sorts it, else takes the one before.
        std::optional<CivilDate> &last = lastOf[a];
        // The balance of the last row read, dated or not, as the unexplained rest of the account
        // is measured from it.
        std::optional<double> lastBalanceOf;
        std::vector<ACC_INFO> undatedRun;
        auto place = [&](const ACC_INFO &t, CivilDate d) {
            last = d;
            entryPostings(a, t, d);
        };
        // accountByNumber names one account for each number, so the shared entries are read for
        // that account alone and not counted twice.
        if (m.accountByNumber.at(acc.rec.Record_Number) == a) {
            ACC_INFO key{};
            key.Account_Ref = acc.rec.Record_Number;
            check(DBOpenAccount_InfoCursor(&key), "cannot read the entries of " + book.where());
            ACC_INFO t{};
            while (DBFetchAccount_InfoCursor(&t) == TULVA_OK) {
                // Taken before the guard may skip the rest of the loop's body; converting to cents
                // waits until the guard found nothing.
                lastBalanceOf = t.Balance;
                auto lines = splits.find(t.Record_Number);
                const std::vector<SPLIT_INFO> *of = lines == splits.end() ? nullptr : &lines->second;
                guard.entry(m, a, t, of);
                if (guard.any()) continue;  // the report is refused; the rest is only searched for amounts
                // Loading a chain can only add categories, so a changed size is enough to tell
                // that the filter's list must be worked out again. It has to happen before the
                // entry's postings are tested against that list.
                const std::size_t categoriesBefore = m.categories.size();
                if (t.Category) loadCategoryChain(m, t.Category);
                if (of)
                    for (const SPLIT_INFO &line : *of)
                        if (line.Category) loadCategoryChain(m, line.Category);
                if (m.categories.size() != categoriesBefore) underAsked();
                // The rules see the rows as the cursor gives them, undated ones included. place()
                // may hold an entry back, which would break the chain of balances if the check ran
                // there.
                rules.entry(t);
                addOwnSums(pass.own, t, of);
                CivilDate d;
                if (!parseStoredDate(textOf(t.Acc_Date), d)) {
                    ++undated;
                    undatedRun.push_back(t);
                    continue;
                }
                if (!ledger.anyEntry || d < ledger.firstDate) ledger.firstDate = d;
                if (!ledger.anyEntry || ledger.finalDate < d) ledger.finalDate = d;
                ledger.anyEntry = true;
                // The waiting entries go out first and in the order read, on this entry's day, so
                // the account's order is kept and its days do not step back.
                for (const ACC_INFO &u : undatedRun) place(u, d);
                undatedRun.clear();
                place(t, d);
            }
            DBCloseAccount_InfoCursor();
        }
        if (!guard.any())
            for (const ACC_INFO &u : undatedRun) {
                // Nothing dated follows in this account, so these take the day of the last dated
                // entry. Without one they wait for the book's first day, which another account may
                // still move.
                if (last)
                    place(u, *last);
                else
                    atFirstDay.emplace_back(a, u);
            }
        rules.endAccount(acc.rec);
        if (guard.any()) continue;
        // Zero for an account without entries, so its whole balance is then unexplained.
        int64_t lastBalance = lastBalanceOf ? amountToCents(*lastBalanceOf) : 0;
        int64_t unexplained = amountToCents(acc.rec.Account_Balance) - lastBalance;
        if (unexplained != 0) {
            Posting p;
            p.kind = Posting::Adjustment;
            p.account = a;
            p.cents = unexplained;
            if (last) {
                p.date = *last;
                calls.posting(p, nullptr);
            } else {
                adjustmentsAtFirstDay.push_back(p);
            }
        }
    }
    // Throws only after all accounts were searched. Callbacks may have run by then, so what they
    // gathered counts for nothing until this function returns.
    guard.refuse("report");
    if (!ledger.anyEntry) ledger.firstDate = ledger.finalDate = today();
    // The first day is final only now. These entries therefore come after those of all accounts,
    // and an order first met can differ from the book's.
    for (const auto &[a, t] : atFirstDay) entryPostings(a, t, ledger.firstDate);
    for (Posting p : adjustmentsAtFirstDay) {
        p.date = ledger.firstDate;
        calls.posting(p, nullptr);
    }
    ledger.lastDate.assign(m.accounts.size(), ledger.firstDate);
    for (std::size_t a = 0; a < m.accounts.size(); ++a)
        if (lastOf[a]) ledger.lastDate[a] = *lastOf[a];
    // Needs the sums of the whole book, so a callback must not ask for a category's kind while the
    // reading goes on.
    assignKinds(m, pass.own);

    if (auto w = rules.warning(m)) ledger.warnings.push_back(*w);
    // Taken after warning(), which leaves the numbers sorted.
    pass.numbers = rules.numbers();
    if (undated > 0 && ledger.warnings.empty())
        ledger.warnings.push_back(
            std::to_string(undated) + (undated == 1 ? " entry has" : " entries have") +
            " a stored date that is no calendar date, counted where the book sorts it; tulva check lists them");
    if (!splitsRead)
        ledger.warnings.push_back(
            "the split lines could not be read, so split entries count under their own category; "
            "tulva check tells more");
}

}  // namespace

// The spending or income report without keeping the entries. The pass gathers sums by month and
// category; once the kinds are known, the sums of the side asked for go into the same tree as
// categoryReport's. Memory follows the months and categories in use.
std::optional<Report> streamCategoryReport(const Book &book, const FilterOptions &filterOptions,
                                           const CategoryOptions &options) {
    // A comparison needs days outside the report's own months as well; the empty result tells the
    // caller to build the report from a ledger.
    if (options.compare != Compare::None) return std::nullopt;
    Pass pass;
    const Filter &filter = pass.filter;
    const bool spending = options.side == Side::Spending;
    LeftOut left;

    // What is counted, by what it adds to and month, in the order first
    // met; a category's amounts wait for its kind, which the sums of the
    // whole book may decide.
    struct Cell {
        // `waits` marks a categorised amount whose side is not known yet. Its cents keep the sign
        // of the book until then, while the cents of the other cells are already turned to the
        // report's side.
        bool transfer = false, waits = false;
        ULONG category = 0;
        CivilDate date;  // one of its days: every day of a month lies in one period
        int64_t cents = 0;
    };
    std::vector<Cell> cells;
    std::map<std::tuple<bool, ULONG, int>, std::size_t> cellAt;
    auto addCell = [&](bool transfer, bool waits, ULONG category, CivilDate date, int64_t cents) {
        // The key of March 2024 is 2024 * 12 + 3 = 24291. `waits` needs no place in the key,
        // because it follows from the rest: it holds for exactly the cells that have a category.
        auto key = std::make_tuple(transfer, category, date.year * 12 + date.month);
        auto [it, fresh] = cellAt.emplace(key, cells.size());
        if (fresh) cells.push_back({transfer, waits, category, date, 0});
        cells[it->second].cents += cents;
    };
    // An entry is of the other side when one of its amounts is: by its sign
    // now, or by the kind of a category at the end.
    std::map<std::pair<bool, std::vector<ULONG>>, std::size_t> otherSides;
    // Kept beside the cells because these cents may turn out to be of the other side, and the
    // left-out line then needs their sum with the book's sign.
    std::map<ULONG, int64_t> waiting;  // by category: the cents of its waiting amounts
    int64_t otherCents = 0;
    bool entryOther = false;
    std::vector<ULONG> entryWaits;

    PassCalls calls;
    calls.posting = [&](const Posting &p, const ACC_INFO *t) {
        // A zero amount changes no figure, and skipping it keeps its entry out of the counts as
        // well.
        if (p.cents == 0) return;
        Reason why = filteredWith(filter, p, t);
        if (why == Reason::None) {
            if (p.kind == Posting::Adjustment) {
                why = Reason::Unexplained;
            } else if (p.kind == Posting::Opening) {
                why = Reason::Opening;
            } else if (p.kind == Posting::Transfer) {
                bool ours = spending ? p.cents < 0 : p.cents > 0;
                if (!options.transfers || !ours)
                    why = Reason::Transfer;
                else
                    addCell(true, false, 0, p.date, spending ? -p.cents : p.cents);
            } else if (p.category == 0) {
                // Without a category the sign decides at once: money in is of the other side in a
                // spending report, money out in an income report.
                if ((p.cents > 0) == spending) {
                    entryOther = true;
                    otherCents += p.cents;
                } else {
                    addCell(false, false, 0, p.date, spending ? -p.cents : p.cents);
                }
            } else {
                // The filter was passed but the side is open, so the amount is noted in three
                // places: its cell for the table, the category's sum for the left-out cents, and
                // the entry's list for counting entries.
                addCell(false, true, p.category, p.date, p.cents);
                waiting[p.category] += p.cents;
                entryWaits.push_back(p.category);
            }
        }
        // Amounts of the other side are not added here. Their number and sum go in together after
        // the pass, through addCounted.
        if (why != Reason::None) left.add(why, p);
    };
    calls.entryEnd = [&] {
        if (entryOther || !entryWaits.empty()) {
            // Sorted and without repeats, so that entries using the same categories share one key
            // whatever the order of their lines. Two entries split between categories 4 and 7
            // become one signature with the count 2.
            std::sort(entryWaits.begin(), entryWaits.end());
            entryWaits.erase(std::unique(entryWaits.begin(), entryWaits.end()), entryWaits.end());
            ++otherSides[{entryOther, entryWaits}];
        }
        entryOther = false;
        entryWaits.clear();
    };
    passBook(book, filterOptions, pass, calls);
    const Ledger &ledger = pass.ledger;
    const BookModel &m = ledger.model;
    // Valid only after passBook, which settles the kinds.
    auto ours = [&](ULONG category) { return (m.kindOf(category) == CategoryKind::Income) != spending; };

    // An entry counts once even when several of its amounts are of the other side: its signature
    // is tested as a whole and its count added once.
    std::size_t others = 0;
    for (const auto &[signature, n] : otherSides)
        if (signature.first || std::any_of(signature.second.begin(), signature.second.end(),
                                           [&](ULONG c) { return !ours(c); }))
            others += n;
    for (const auto &[category, cents] : waiting)
        if (!ours(category)) otherCents += cents;
    if (others > 0) left.addCounted(Reason::OtherSide, others, otherCents);

    Report r;
    r.kind = spending ? "spending" : "income";
    r.periods = spanPeriods(ledger, filter, options.interval);
    categoryTree(r, m, options, {}, [&](auto &&add) {
        for (const Cell &c : cells) {
            if (c.waits && !ours(c.category)) continue;
            std::size_t period = periodOf(r.periods, c.date);
            if (period >= r.periods.size()) continue;
            // Only the cells that waited still have the book's sign; turning the others again
            // would undo the turn made when they were added.
            add(c.transfer, c.category, period, c.waits && spending ? -c.cents : c.cents, false);
        }
    });
    r.leftOut = left.line(filter, spending ? "income" : "spending");
    r.warnings = ledger.warnings;
    r.filtersNamed = filterWords(ledger, filter, false, [](int64_t cents) { return formatCents(cents); });
    return r;
}

// ---- Balances --------------------------------------------------------------------------

int64_t balanceOn(const Ledger &ledger, std::size_t account, CivilDate day) {
    // The balance at the end of the day, from the stored balances. With entries of 1 and 5 March
    // standing at 100.00 and 80.00, 3 March gives 100.00 and 28 February gives 0. Of several
    // entries on one day the last one holds. The search needs the account's entries in the order
    // of their days.
    const BookAccount &a = ledger.model.accounts[account];
    // From the last entry's day on, the account's own balance holds (it
    // includes what no entry explains, dated there).
    if (!(day < ledger.lastDate[account])) return amountToCents(a.rec.Account_Balance);
    auto after = std::upper_bound(a.entries.begin(), a.entries.end(), day,
                                  [&](CivilDate d, std::size_t e) { return d < ledger.entryDate[e]; });
    if (after == a.entries.begin()) return 0;
    return ledger.balanceCents[*(after - 1)];
}

namespace {

// Balances cannot be split up by entry, so a filter on entries is refused rather than passed over
// in silence.
void refuseEntryFilters(const Filter &f, const char *report) {
    if (!f.categories.empty() || !f.payee.empty() || f.min || f.max)
        throw Failure(
            kExitUsage,
            std::string(report) + " adds whole account balances: --category, --payee, --min and --max do not apply");
}

// "left out: 2 accounts filtered away (Anna:Cash, Mikko:Card)".
std::string accountsLeftOut(const Ledger &ledger, const Filter &f) {
    std::string names;
    std::size_t n = 0;
    for (std::size_t a = 0; a < f.account.size(); ++a)
        if (!f.account[a]) {
            ++n;
            names += (names.empty() ? "" : ", ") + ledger.model.accountLabel(a);
        }
    if (n == 0) return "left out: nothing";
    return "left out: " + std::to_string(n) + (n == 1 ? " account" : " accounts") + " filtered away (" + names + ")";
}

// The report from the balances `balanceAt` gives for an account at the
// end of a day; the days asked are the ends of calendar months, the day of
// --on or --to, and days from the book's last entry on.
Report networthFrom(const Ledger &ledger, const Filter &filter, const BalanceOptions &options,
                    const std::function<int64_t(std::size_t, CivilDate)> &balanceAt) {
    // Shared by the ledger and the streamed form, which differ only in how balanceAt finds a
    // balance. A change to the days asked for here must fit what streamNetworthReport keeps.
    refuseEntryFilters(filter, "networth");
    const BookModel &m = ledger.model;
    Report r;
    r.kind = "networth";
    std::vector<CivilDate> ends;
    // A day given by name outranks the interval. Periods of a single day have the same first and
    // last day, and only the last one is read for balances.
    if (options.on) {
        r.periods.push_back({*options.on, *options.on, isoDay(*options.on)});
    } else if (options.interval == Interval::None) {
        CivilDate end = filter.to ? *filter.to : ledger.finalDate;
        r.periods.push_back({end, end, isoDay(end)});
    } else {
        CivilDate first = filter.from ? *filter.from : ledger.firstDate;
        CivilDate last = filter.to ? *filter.to : ledger.finalDate;
        // Without this the list of periods would be empty, and the code below takes its last and
        // first element.
        if (last < first) throw Failure(kExitData, "the book's entries end before --from " + isoDay(first));
        r.periods = makePeriods(options.interval, first, last);
        // The last column ends at --to, not after it.
        if (filter.to) r.periods.back().last = *filter.to;
    }
    const std::size_t np = r.periods.size();
    r.title = "Net worth" + (np == 1 ? " on " + isoDay(r.periods[0].last) : ", " + spanTitle(r.periods));
    r.headers = {"Account"};
    for (const Period &p : r.periods) r.headers.push_back(p.name);
    r.fields = {"account", "side", "period", "date", "amount"};

    struct Side {
        const char *name, *field;
        bool liability;
        std::vector<std::size_t> accounts;
        std::vector<int64_t> totals;
    };
    Side sides[2] = {{"Assets", "assets", false, {}, std::vector<int64_t>(np, 0)},
                     {"Liabilities", "liabilities", true, {}, std::vector<int64_t>(np, 0)}};
    // Indexed by the account's position in the model. A filtered account keeps an empty list, and
    // no row below asks for it.
    std::vector<std::vector<int64_t>> shownAmount(m.accounts.size());
    for (std::size_t a = 0; a < m.accounts.size(); ++a) {
        if (!filter.account[a]) continue;
        // Picks the side by the account's type, not by the sign of its balance: an overdrawn bank
        // account stays an asset with a negative figure.
        Side &s = sides[isLiabilityType(m.accounts[a].rec.Account_Type) ? 1 : 0];
        s.accounts.push_back(a);
        for (std::size_t p = 0; p < np; ++p) {
            int64_t b = balanceAt(a, r.periods[p].last);
            // What is owed shows as a positive amount.
            int64_t v = s.liability ? -b : b;
            shownAmount[a].push_back(v);
            s.totals[p] += v;
        }
    }
    for (Side &s : sides) {
        // The heading carries the side's totals, so all balances had to be read in the loop
        // before.
        ReportRow head;
        head.style = ReportRow::Subtotal;
        head.cells.push_back(Value::of(s.name));
        for (int64_t t : s.totals) head.cells.push_back(Value::money(t));
        r.rows.push_back(std::move(head));
        for (std::size_t a : s.accounts) {
            ReportRow row;
            row.depth = 1;
            row.cells.push_back(Value::of(m.accountLabel(a)));
            for (std::size_t p = 0; p < np; ++p) {
                row.cells.push_back(Value::money(shownAmount[a][p]));
                r.records.push_back({Value::of(m.accountLabel(a)), Value::of(s.field), Value::of(r.periods[p].name),
                                     Value::of(isoDay(r.periods[p].last)), Value::money(shownAmount[a][p])});
            }
            r.rows.push_back(std::move(row));
        }
    }
    ReportRow net;
    net.style = ReportRow::Total;
    net.cells.push_back(Value::of("Net worth"));
    for (std::size_t p = 0; p < np; ++p) {
        // Liabilities were turned positive above, so they are subtracted: 1000.00 in the bank and
        // a card at -300.00 show as 1000.00 and 300.00, and the net is 700.00.
        int64_t v = sides[0].totals[p] - sides[1].totals[p];
        net.cells.push_back(Value::money(v));
        for (const Side &s : sides)
            r.records.push_back({Value::of(std::string("(") + s.field + ")"), Value::of(s.field),
                                 Value::of(r.periods[p].name), Value::of(isoDay(r.periods[p].last)),
                                 Value::money(s.totals[p])});
        r.records.push_back({Value::of("(net worth)"), Value::of("net"), Value::of(r.periods[p].name),
                             Value::of(isoDay(r.periods[p].last)), Value::money(v)});
    }
    r.rows.push_back(std::move(net));
    r.leftOut = accountsLeftOut(ledger, filter);
    r.warnings = ledger.warnings;
    return r;
}

}  // namespace

Report networthReport(const Ledger &ledger, const Filter &filter, const BalanceOptions &options) {
    return networthFrom(ledger, filter, options, [&](std::size_t a, CivilDate day) { return balanceOn(ledger, a, day); });
}

// Keeps a few balances for each account instead of its entries, chosen to fit the days
// networthFrom asks for: month ends, the day of --on or --to, and days from the account's last
// entry on.
Report streamNetworthReport(const Book &book, const FilterOptions &filterOptions, const BalanceOptions &options) {
    Pass pass;
    // By account: the stored balance of its last entry in each month that
    // has one, and of its last entry up to each day asked by name.
    struct Balances {
        // Month key and balance in rising order of month; months without an entry are absent.
        std::vector<std::pair<int, int64_t>> months;
        std::optional<int64_t> onDay, toDay;
    };
    std::vector<Balances> kept;
    PassCalls calls;
    // This report needs no postings, but passBook calls this for each one, so it must hold
    // something callable.
    calls.posting = [](const Posting &, const ACC_INFO *) {};
    calls.entry = [&](std::size_t a, const ACC_INFO &t, CivilDate day) {
        // Sized at the first entry, because the number of accounts is known only after passBook
        // has read the frame.
        if (kept.size() <= a) kept.resize(pass.ledger.model.accounts.size());
        Balances &b = kept[a];
        const int64_t cents = amountToCents(t.Balance);
        const int month = day.year * 12 + day.month;
        // A later entry of the same month replaces the one before, which leaves the month's
        // closing balance. This relies on an account's days coming in order.
        if (b.months.empty() || b.months.back().first != month) b.months.emplace_back(month, cents);
        else b.months.back().second = cents;
        // Overwritten by every entry up to the day, so the last of them stays. A day inside a
        // month needs this of its own, as the month's closing balance may lie after it.
        if (options.on && !(*options.on < day)) b.onDay = cents;
        if (pass.filter.to && !(*pass.filter.to < day)) b.toDay = cents;
    };
    passBook(book, filterOptions, pass, calls);
    const Ledger &ledger = pass.ledger;
    // Again here for a book in which no entry was read, where the callback never sized the list.
    kept.resize(ledger.model.accounts.size());
    Report r = networthFrom(ledger, pass.filter, options, [&](std::size_t a, CivilDate day) -> int64_t {
        // From the last entry's day on, the account's own balance holds, as balanceOn has it.
        if (!(day < ledger.lastDate[a])) return amountToCents(ledger.model.accounts[a].rec.Account_Balance);
        const Balances &b = kept[a];
        // The named days come before the months, since they may fall inside one. No entry up to
        // that day means a balance of 0.
        if (options.on && day == *options.on) return b.onDay.value_or(0);
        if (pass.filter.to && day == *pass.filter.to) return b.toDay.value_or(0);
        // Only month ends are left, so the last month kept up to this one answers. With 100.00
        // closing January and 80.00 closing March, February gives 100.00.
        const int month = day.year * 12 + day.month;
        auto after = std::upper_bound(b.months.begin(), b.months.end(), month,
                                      [](int m, const std::pair<int, int64_t> &x) { return m < x.first; });
        return after == b.months.begin() ? 0 : (after - 1)->second;
    });
    r.filtersNamed = filterWords(ledger, pass.filter, true, [](int64_t cents) { return formatCents(cents); });
    return r;
}

// ---- Cash flow ---------------------------------------------------------------------------

namespace {

// A transfer side whose other side is an entry of this book.
bool ownTransfer(const Ledger &ledger, const Posting &p) {
    // A transfer naming an entry that the book does not hold is not the book's own: its money
    // really came in or went out.
    if (p.entry == kNoEntry) return false;
    const ACC_INFO &t = ledger.model.entries[p.entry].rec;
    return t.CrossNum != 0 && ledger.model.entryByNumber.count(t.CrossNum) > 0;
}


// Why a posting the filter keeps is not counted as cash in or out; None
// when it is. `own`: the posting moves money between the book's own accounts.
Reason cashflowReason(const Posting &p, bool transfers, const std::function<bool()> &own) {
    // The filter has already been applied by the caller. `own` is asked last and only for a
    // transfer that is not counted anyway, so the lookup behind it costs nothing for the rest.
    if (p.kind == Posting::Adjustment) return Reason::Unexplained;
    // Money that only moves between the household's own accounts, or
    // that opens a balance, neither comes in nor goes out.
    if (p.kind == Posting::Opening) return Reason::Opening;
    if (p.kind == Posting::Transfer && !transfers && own()) return Reason::OwnTransfer;
    return Reason::None;
}

// The report from the counted amounts `feed` gives: feed(add) calls
// add(date, account, cents) for each, in the book's order.
template <class Feed>
Report cashflowFrom(const Ledger &ledger, const Filter &filter, Interval interval, const LeftOut &left, Feed &&feed) {
    // Adds the amounts up by period and account, then writes the periods in turn. `left` must be
    // complete before the call, since its line is made here.
    const BookModel &m = ledger.model;
    Report r;
    r.kind = "cashflow";
    r.periods = spanPeriods(ledger, filter, interval);
    const std::size_t np = r.periods.size(), na = m.accounts.size();
    // [period][account]: in, out.
    std::vector<std::vector<std::pair<int64_t, int64_t>>> flows(np, std::vector<std::pair<int64_t, int64_t>>(na));
    // Decides which accounts get a row. The sums could not tell, because an account whose only
    // amount was 0 would look untouched.
    std::vector<std::vector<bool>> moved(np, std::vector<bool>(na, false));
    feed([&](CivilDate date, std::size_t account, int64_t cents) {
        std::size_t at = periodOf(r.periods, date);
        // A day in no period is dropped without a word; periodOf gives the size of the list for
        // it.
        if (at >= np) return;
        (cents > 0 ? flows[at][account].first : flows[at][account].second) += cents;
        moved[at][account] = true;
    });
    r.title = "Cash flow by account" + (np == 0 ? "" : ", " + spanTitle(r.periods));
    r.headers = {interval == Interval::None ? "Account" : "Period / account", "In", "Out", "Net"};
    r.fields = {"account", "period", "from", "to", "in", "out", "net"};
    std::vector<int64_t> grand(3, 0);
    for (std::size_t p = 0; p < np; ++p) {
        int64_t in = 0, out = 0;
        // The outgoing sums are negative, so the net is found by adding the two.
        for (std::size_t a = 0; a < na; ++a) in += flows[p][a].first, out += flows[p][a].second;
        auto record = [&](const std::string &label, int64_t i, int64_t o) {
            r.records.push_back({Value::of(label), Value::of(r.periods[p].name), Value::of(isoDay(r.periods[p].first)),
                                 Value::of(isoDay(r.periods[p].last)), Value::money(i), Value::money(o),
                                 Value::money(i + o)});
        };
        // Without an interval there is one period, and the Total row already says what this
        // heading would.
        if (interval != Interval::None) {
            ReportRow head;
            head.style = ReportRow::Subtotal;
            head.cells = {Value::of(r.periods[p].name), Value::money(in), Value::money(out), Value::money(in + out)};
            r.rows.push_back(std::move(head));
        }
        for (std::size_t a = 0; a < na; ++a) {
            if (!moved[p][a]) continue;
            auto [i, o] = flows[p][a];
            ReportRow row;
            row.depth = interval == Interval::None ? 0 : 1;
            row.cells = {Value::of(m.accountLabel(a)), Value::money(i), Value::money(o), Value::money(i + o)};
            r.rows.push_back(std::move(row));
            record(m.accountLabel(a), i, o);
        }
        record("(total)", in, out);
        grand[0] += in;
        grand[1] += out;
    }
    ReportRow total;
    total.style = ReportRow::Total;
    total.cells = {Value::of("Total"), Value::money(grand[0]), Value::money(grand[1]),
                   Value::money(grand[0] + grand[1])};
    r.rows.push_back(std::move(total));
    r.leftOut = left.line(filter, "");
    r.warnings = ledger.warnings;
    return r;
}

}  // namespace

// Two walks, because the left-out line needs every posting judged before the report is put
// together; the first keeps the indexes of the counted ones for the second.
Report cashflowReport(const Ledger &ledger, const Filter &filter, Interval interval, bool transfers) {
    LeftOut left;
    std::vector<std::size_t> counted;
    for (std::size_t i = 0; i < ledger.postings.size(); ++i) {
        const Posting &p = ledger.postings[i];
        Reason why = filtered(ledger, filter, p);
        if (why == Reason::None) why = cashflowReason(p, transfers, [&] { return ownTransfer(ledger, p); });
        if (why != Reason::None) {
            left.add(why, p);
            continue;
        }
        counted.push_back(i);
    }
    return cashflowFrom(ledger, filter, interval, left, [&](auto &&add) {
        for (std::size_t i : counted) add(ledger.postings[i].date, ledger.postings[i].account, ledger.postings[i].cents);
    });
}

// The same report from one pass. Whether a transfer's other side is in the book cannot be known
// until all entries were read, so transfers are set aside and settled afterwards.
Report streamCashflowReport(const Book &book, const FilterOptions &filterOptions, Interval interval, bool transfers) {
    Pass pass;
    LeftOut left;
    // What is counted, by month and account, in the order first met: every
    // day of a month lies in one period. A transfer waits for the end, when
    // it is known whether its other side is an entry of the book.
    struct Cell {
        CivilDate date;
        std::size_t account;
        // Kept apart, as a net sum for the month would lose how much went each way.
        int64_t in = 0, out = 0;
    };
    std::vector<Cell> cells;
    std::map<std::pair<int, std::size_t>, std::size_t> cellAt;
    auto addCell = [&](CivilDate date, std::size_t account, int64_t cents) {
        auto [it, fresh] = cellAt.emplace(std::make_pair(date.year * 12 + date.month, account), cells.size());
        if (fresh) cells.push_back({date, account});
        (cents > 0 ? cells[it->second].in : cells[it->second].out) += cents;
    };
    std::vector<std::pair<Posting, ULONG>> transfersWaiting;
    PassCalls calls;
    calls.posting = [&](const Posting &p, const ACC_INFO *t) {
        Reason why = filteredWith(pass.filter, p, t);
        if (why == Reason::None && p.kind == Posting::Transfer && !transfers) {
            // The posting is copied and the partner's number taken along, since the entry's record
            // is gone once the callback returns.
            transfersWaiting.emplace_back(p, t->CrossNum);
            return;
        }
        // The constant answer is never used: a transfer gets this far only when transfers are
        // counted, and then cashflowReason does not ask.
        if (why == Reason::None) why = cashflowReason(p, transfers, [] { return false; });
        if (why != Reason::None) left.add(why, p);
        else addCell(p.date, p.account, p.cents);
    };
    passBook(book, filterOptions, pass, calls);
    for (const auto &[p, cross] : transfersWaiting) {
        // The numbers come sorted out of the pass. A partner among them makes this a move between
        // own accounts; otherwise the amount counts as cash.
        if (std::binary_search(pass.numbers.begin(), pass.numbers.end(), cross)) left.add(Reason::OwnTransfer, p);
        else addCell(p.date, p.account, p.cents);
    }
    Report r = cashflowFrom(pass.ledger, pass.filter, interval, left, [&](auto &&add) {
        for (const Cell &c : cells) {
            // One of the two may be 0, which changes no sum and only marks the account as moved,
            // as the other does.
            add(c.date, c.account, c.in);
            add(c.date, c.account, c.out);
        }
    });
    r.filtersNamed = filterWords(pass.ledger, pass.filter, false, [](int64_t cents) { return formatCents(cents); });
    return r;
}

// ---- Register -----------------------------------------------------------------------------

namespace {

// The register's rows in its order, each handed to `row` as it is made;
// gives what was left out.
template <class Row>
std::string registerRows(const Ledger &ledger, const Filter &filter, Row &&row) {
    // Makes the rows in one walk and keeps none of them, so a caller can collect, measure or write
    // them. Each call starts its running total and its left-out count anew.
    const BookModel &m = ledger.model;
    ExportOptions all;
    all.lenient = true;
    // The journal's order: by date, each account's own order kept, both
    // sides of a transfer together.
    ExportView view = makeExportView(m, all);
    LeftOut left;
    // Adds up the listed rows only, in their order; it is no account's balance.
    int64_t running = 0;
    std::vector<Value> cells;
    auto list = [&](std::size_t e) {
        const ACC_INFO &t = m.entries[e].rec;
        Posting p;
        p.date = ledger.entryDate[e];
        p.account = m.entries[e].account;
        p.entry = e;
        // The register lists whole entries, so an entry with split lines is one posting under its
        // own category, and opening balances are ordinary rows here. Unexplained balances have no
        // entry and do not appear.
        p.kind = t.CrossNum != 0 ? Posting::Transfer : Posting::Category;
        p.category = t.Category;
        p.cents = amountToCents(t.Amount);
        Reason why = filtered(ledger, filter, p);
        if (why == Reason::Category && p.kind == Posting::Category) {
            // A split entry counts when one of its lines is of the category.
            auto lines = m.splits.find(t.Record_Number);
            if (lines != m.splits.end())
                for (const SPLIT_INFO &line : lines->second)
                    if (std::binary_search(filter.categories.begin(), filter.categories.end(), line.Category))
                        why = Reason::None;
        }
        if (why != Reason::None) {
            left.add(why, p);
            return;
        }
        running += p.cents;
        std::string category = t.Category == 0 ? "" : m.categoryName(t.Category);
        if (t.CrossNum != 0) {
            std::string other = textOf(t.CrossHolder) + ":" + textOf(t.CrossName);
            // Both name fields were empty. The account is then looked up by its number, and the
            // bare number is shown when the book has no such account.
            if (other == ":") {
                auto at = m.accountByNumber.find(t.CrossAcc);
                other = at != m.accountByNumber.end() ? m.accountLabel(at->second) : "#" + std::to_string(t.CrossAcc);
            }
            category = "[" + other + "]" + (category.empty() ? "" : " " + category);
        }
        cells = {Value::of(isoDay(p.date)),  Value::count(t.Record_Number), Value::of(m.accountLabel(p.account)),
                 Value::of(textOf(t.Payee)), Value::of(std::move(category)), Value::money(p.cents),
                 Value::money(running)};
        row(cells);
    };
    for (const ExportItem &item : view.items) {
        // The partner follows its head directly, and each of the two is filtered by itself, so one
        // side of a transfer may be listed and the other left out.
        list(item.entry);
        if (item.partner != kNone && !item.partnerOutside) list(item.partner);
    }
    return left.line(filter, "");
}

// Title, headers and fields without any rows. Both the collected and the written register start
// from it, which keeps their columns alike.
Report registerHead() {
    Report r;
    r.kind = "register";
    r.title = "Entries in date order";
    r.headers = {"Date", "#", "Account", "Payee", "Category", "Amount", "Total"};
    r.fields = {"date", "number", "account", "payee", "category", "amount", "total"};
    return r;
}

}  // namespace

Report registerReport(const Ledger &ledger, const Filter &filter) {
    Report r = registerHead();
    r.leftOut = registerRows(ledger, filter, [&](const std::vector<Value> &cells) {
        ReportRow row;
        row.cells = cells;
        // Rows for people and records for scripts hold the same cells here, as an entry has no
        // subtotals.
        r.records.push_back(cells);
        r.rows.push_back(std::move(row));
    });
    r.warnings = ledger.warnings;
    return r;
}

namespace {

// The register's head as written: in text its title names the filters, as
// writeReport's does.
Report registerHead(const Ledger &ledger, const Filter &filter, const std::string &format) {
    Report head = registerHead();
    head.warnings = ledger.warnings;
    if (format == "text") {
        std::string words = filterWords(ledger, filter, false, [](int64_t cents) { return formatCents(cents); });
        if (!words.empty()) head.title += " \u2014 " + words;
    }
    return head;
}

}  // namespace

// Writes each row as it is made instead of collecting a Report, so the size of the table does not
// add to the memory in use.
void writeRegister(const Ledger &ledger, const Filter &filter, const std::string &format, bool colour,
                   std::FILE *to) {
    Report head = registerHead(ledger, filter, format);
    RowWriter writer(head, format, colour, to);
    // Text lines its columns up: a first walk measures, the second writes.
    if (writer.measures()) {
        // Its left-out line is ignored. The walk must make the very same cells as the second, as
        // the widths are fixed from it.
        registerRows(ledger, filter, [&](const std::vector<Value> &cells) { writer.measure(cells); });
        writer.startRows();
    }
    // Known only after the last row, so it is passed on with finish() and not with the head.
    head.leftOut = registerRows(ledger, filter, [&](const std::vector<Value> &cells) { writer.row(cells); });
    writer.finish(head.leftOut);
}

namespace {

// A pass reads each page of the data file once: the library need not keep
// them for a later call. The default again after it, for a process that
// goes on with other calls.
OnePassReads::OnePassReads() { tulva_set_cache_limit(1u << 20); }
OnePassReads::~OnePassReads() { tulva_set_cache_limit(0); }

// An entry as the register needs it, without its record: about 48 bytes
// where the record holds 300.
struct SlimEntry {
    ULONG number = 0, cross = 0, category = 0;
    // The partner's account number, and a field that is compared with zero below to decide which
    // side of a transfer heads the pair.
    USHORT crossAccount = 0, crossRec = 0;
    // The account's index in the model, and the entry's place in that account's own order, which
    // settles ties within a day.
    uint32_t account = 0, seq = 0;
    int64_t cents = 0;
    CivilDate date;
    uint32_t payee = 0, crossLabel = 0;  // into the texts met
};

// Each text once, by number.
class Texts {
public:
    // Gives a text the next free number when it is new, and its old number when it was met before.
    // Many entries share a payee, so each then costs four bytes instead of the text.
    uint32_t of(std::string text) {
        auto [it, fresh] = numbers_.emplace(std::move(text), static_cast<uint32_t>(texts_.size()));
        if (fresh) texts_.push_back(&it->first);
        return it->second;
    }
    const std::string &at(uint32_t n) const { return *texts_[n]; }

private:
    std::unordered_map<std::string, uint32_t> numbers_;
    // Points at the map's own keys. An unordered_map never moves its elements when it grows, so
    // the pointers stay good as long as nothing is erased; a copied Texts would still point into
    // the first one.
    std::vector<const std::string *> texts_;
};

}  // namespace

// The register from slim entries. It handles only a book whose dates are all valid and whose
// transfers pair up cleanly. In any other case it returns false before a single row was written,
// and the caller can then go through a ledger. An amount that cannot be counted throws instead.
bool streamRegister(const Book &book, const FilterOptions &filterOptions, const std::string &format, bool colour,
                    std::FILE *to) {
    OnePassReads reads;
    Ledger ledger;
    ledger.model = loadBookFrame(book);
    BookModel &m = ledger.model;
    Filter filter = resolveFilter(book, ledger, filterOptions);
    std::map<ULONG, std::vector<SPLIT_INFO>> splits;
    const bool splitsRead = readAllSplitLines(splits) == TULVA_OK;
    AmountGuard guard;
    for (std::size_t a = 0; a < m.accounts.size(); ++a) guard.account(m, a);
    FigureRules rules;
    Texts texts;
    std::vector<SlimEntry> entries;
    std::vector<std::vector<uint32_t>> ofAccount(m.accounts.size());
    // One bad date is enough to give up, but the reading goes on to the end, so that the amounts
    // are still checked and refused first.
    bool plain = true;  // every date a calendar date
    for (std::size_t a = 0; a < m.accounts.size(); ++a) {
        const BookAccount &acc = m.accounts[a];
        rules.startAccount();
        if (m.accountByNumber.at(acc.rec.Record_Number) == a) {
            ACC_INFO key{};
            key.Account_Ref = acc.rec.Record_Number;
            check(DBOpenAccount_InfoCursor(&key), "cannot read the entries of " + book.where());
            ACC_INFO t{};
            while (DBFetchAccount_InfoCursor(&t) == TULVA_OK) {
                auto lines = splits.find(t.Record_Number);
                const std::vector<SPLIT_INFO> *of = lines == splits.end() ? nullptr : &lines->second;
                guard.entry(m, a, t, of);
                // Once the report is sure to be refused nothing more is kept; the remaining rows
                // only pass through the guard.
                if (guard.any()) continue;
                if (t.Category) loadCategoryChain(m, t.Category);
                if (of)
                    for (const SPLIT_INFO &line : *of)
                        if (line.Category) loadCategoryChain(m, line.Category);
                rules.entry(t);
                SlimEntry e;
                if (!parseStoredDate(textOf(t.Acc_Date), e.date)) plain = false;
                e.number = t.Record_Number;
                e.cross = t.CrossNum;
                e.category = t.Category;
                e.crossAccount = t.CrossAcc;
                e.crossRec = t.CrossRec;
                e.account = static_cast<uint32_t>(a);
                // Counts up from 0 within the account, in the order the cursor gives the rows.
                e.seq = static_cast<uint32_t>(ofAccount[a].size());
                e.cents = amountToCents(t.Amount);
                e.payee = texts.of(textOf(t.Payee));
                // Left at 0 for other entries, which is also the number of the first text met; it
                // must be read only when `cross` is set.
                if (t.CrossNum != 0) e.crossLabel = texts.of(textOf(t.CrossHolder) + ":" + textOf(t.CrossName));
                ofAccount[a].push_back(static_cast<uint32_t>(entries.size()));
                entries.push_back(e);
            }
            DBCloseAccount_InfoCursor();
        }
        rules.endAccount(acc.rec);
    }
    guard.refuse("report");
    // A date that is no date is written where the book sorts it: the ledger's work.
    if (!plain) return false;
    // Categories met on the way (their parent is missing) under an asked one.
    if (!filter.categories.empty()) {
        // Same extension as in passBook, but done once here, because no entry is tested against
        // the filter before all are read.
        std::vector<ULONG> more;
        for (const auto &[number, c] : m.categories)
            if (!std::binary_search(filter.categories.begin(), filter.categories.end(), number))
                for (ULONG up : chainOf(m, number))
                    if (std::binary_search(filter.categories.begin(), filter.categories.end(), up)) {
                        more.push_back(number);
                        break;
                    }
        filter.categories.insert(filter.categories.end(), more.begin(), more.end());
        std::sort(filter.categories.begin(), filter.categories.end());
    }
    if (auto w = rules.warning(m)) ledger.warnings.push_back(*w);
    if (!splitsRead)
        ledger.warnings.push_back(
            "the split lines could not be read, so split entries count under their own category; "
            "tulva check tells more");

    // Both sides of each transfer as one item, as the export pairs them;
    // a side that does not pair is the ledger's work.
    constexpr uint32_t kAlone = static_cast<uint32_t>(-1);
    // Finds an entry by the number a transfer names. The stable sort lets the one read first win
    // should a number occur twice.
    std::vector<std::pair<ULONG, uint32_t>> byNumber;
    byNumber.reserve(entries.size());
    for (uint32_t e = 0; e < entries.size(); ++e) byNumber.emplace_back(entries[e].number, e);
    std::stable_sort(byNumber.begin(), byNumber.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    std::vector<std::pair<uint32_t, uint32_t>> items;  // head entry, partner or kAlone
    std::vector<uint32_t> itemOf(entries.size(), kAlone);
    for (const auto &chain : ofAccount)
        for (uint32_t e : chain) {
            // Already placed together with its partner, which was met earlier.
            if (itemOf[e] != kAlone) continue;
            const SlimEntry &t = entries[e];
            if (t.cross == 0) {
                itemOf[e] = static_cast<uint32_t>(items.size());
                items.emplace_back(e, kAlone);
                continue;
            }
            auto found = std::lower_bound(byNumber.begin(), byNumber.end(), t.cross,
                                          [](const auto &x, ULONG n) { return x.first < n; });
            if (found == byNumber.end() || found->first != t.cross) return false;
            uint32_t p = found->second;
            const SlimEntry &o = entries[p];
            // The pair must name each other, lie in two different accounts that match the stored
            // number, and have the same day and opposite amounts. One that fails any of this could
            // not be written as a single item.
            if (o.cross != t.number || m.accounts[o.account].rec.Record_Number != t.crossAccount ||
                o.account == t.account || !(o.date == t.date) || o.cents != -t.cents)
                return false;
            // The side the transfer was made from heads it.
            bool partnerFirst = t.crossRec != 0 && o.crossRec == 0;
            // Both sides carry the item's index, so each account's order can be followed to the
            // item from either end.
            itemOf[e] = itemOf[p] = static_cast<uint32_t>(items.size());
            items.emplace_back(partnerFirst ? p : e, partnerFirst ? e : p);
        }
    // The export's order: the least item by date, account and place whose
    // entries lead every account they are in.
    auto before = [&](uint32_t x, uint32_t y) {
        // Items are compared by their head entry alone; the partner has the same day.
        const SlimEntry &ex = entries[items[x].first], &ey = entries[items[y].first];
        if (!(ex.date == ey.date)) return ex.date < ey.date;
        if (ex.account != ey.account) return ex.account < ey.account;
        return ex.seq < ey.seq;
    };
    // How far each account has been written, as a position in its own list.
    std::vector<std::size_t> heads(ofAccount.size(), 0);
    auto leads = [&](uint32_t entry) {
        const auto &chain = ofAccount[entries[entry].account];
        std::size_t h = heads[entries[entry].account];
        return h < chain.size() && chain[h] == entry;
    };
    std::vector<uint32_t> order;
    order.reserve(items.size());
    // Each round picks among the accounts' next entries. A transfer is ready only when both its
    // sides are next in their accounts: if its partner has an older entry before it, that one goes
    // first. This keeps every account's own order while the whole runs by date.
    while (order.size() < items.size()) {
        uint32_t best = kAlone;
        for (std::size_t a = 0; a < ofAccount.size(); ++a) {
            if (heads[a] >= ofAccount[a].size()) continue;
            uint32_t item = itemOf[ofAccount[a][heads[a]]];
            auto [head, partner] = items[item];
            if (!leads(head) || (partner != kAlone && !leads(partner))) continue;
            if (best == kAlone || before(item, best)) best = item;
        }
        // One account may have transfer T1 before T2 and the other T2 before T1 on the same day.
        // Each then waits for the other, and no order satisfies both.
        if (best == kAlone) return false;  // the accounts order a day's entries differently
        order.push_back(best);
        // Both accounts of a transfer move on together, otherwise its other side would be offered
        // again and hold up that account.
        ++heads[entries[items[best].first].account];
        if (items[best].second != kAlone) ++heads[entries[items[best].second].account];
    }

    std::map<ULONG, std::string> names;  // by category
    // The path of a category is put together once, since rows are made twice for text and many
    // entries share a category.
    auto categoryName = [&](ULONG c) -> const std::string & {
        auto it = names.find(c);
        if (it == names.end()) it = names.emplace(c, m.categoryName(c)).first;
        return it->second;
    };
    std::vector<std::string> labels;
    for (std::size_t a = 0; a < m.accounts.size(); ++a) labels.push_back(m.accountLabel(a));
    // One record filled again for each entry, as filteredWith reads the payee from an ACC_INFO.
    ACC_INFO payeeOf{};  // what the payee filter reads
    // Called twice when the widths are measured first, so everything that runs on, the total and
    // the left-out count, is created inside.
    auto rows = [&](auto &&row) {
        LeftOut left;
        int64_t running = 0;
        std::vector<Value> cells;
        auto list = [&](uint32_t e) {
            const SlimEntry &t = entries[e];
            Posting p;
            p.date = t.date;
            p.account = t.account;
            // Here an index into the slim entries. The left-out count only compares it with the
            // one before, so any number that is unique to the entry will do.
            p.entry = e;
            p.kind = t.cross != 0 ? Posting::Transfer : Posting::Category;
            p.category = t.category;
            p.cents = t.cents;
            const std::string &payee = texts.at(t.payee);
            // Cleared first, so that a short payee does not keep the end of a longer one before
            // it. At most the size less one is copied, which leaves the closing null in place.
            std::memset(payeeOf.Payee, 0, sizeof payeeOf.Payee);
            std::memcpy(payeeOf.Payee, payee.data(), std::min(payee.size(), sizeof payeeOf.Payee - 1));
            Reason why = filteredWith(filter, p, &payeeOf);
            if (why == Reason::Category && p.kind == Posting::Category) {
                // A split entry counts when one of its lines is of the category.
                auto lines = splits.find(t.number);
                if (lines != splits.end())
                    for (const SPLIT_INFO &line : lines->second)
                        if (std::binary_search(filter.categories.begin(), filter.categories.end(), line.Category))
                            why = Reason::None;
            }
            if (why != Reason::None) {
                left.add(why, p);
                return;
            }
            running += p.cents;
            std::string category = t.category == 0 ? "" : categoryName(t.category);
            if (t.cross != 0) {
                std::string other = texts.at(t.crossLabel);
                if (other == ":") {
                    auto at = m.accountByNumber.find(t.crossAccount);
                    other = at != m.accountByNumber.end() ? labels[at->second] : "#" + std::to_string(t.crossAccount);
                }
                category = "[" + other + "]" + (category.empty() ? "" : " " + category);
            }
            cells = {Value::of(isoDay(p.date)), Value::count(t.number), Value::of(labels[t.account]),
                     Value::of(payee),          Value::of(std::move(category)), Value::money(p.cents),
                     Value::money(running)};
            row(cells);
        };
        for (uint32_t item : order) {
            list(items[item].first);
            if (items[item].second != kAlone) list(items[item].second);
        }
        return left.line(filter, "");
    };
    Report head = registerHead(ledger, filter, format);
    RowWriter writer(head, format, colour, to);
    if (writer.measures()) {
        rows([&](const std::vector<Value> &cells) { writer.measure(cells); });
        writer.startRows();
    }
    // The rows are written while the argument is worked out, so finish() gets the left-out line
    // only after the last of them.
    writer.finish(rows([&](const std::vector<Value> &cells) { writer.row(cells); }));
    return true;
}

// ---- Charts ---------------------------------------------------------------------------------

ChartData chartData(const Ledger &ledger, const Filter &filter, Interval interval,
                    std::optional<std::pair<CivilDate, CivilDate>> span) {
    const BookModel &m = ledger.model;
    ChartData c;
    // A chart needs points along time, so no interval means months.
    if (interval == Interval::None) interval = Interval::Month;
    // A span given by the caller sets the columns in place of the filter's dates. The filter still
    // applies to the postings, so columns outside its dates stay at zero.
    CivilDate first = span ? span->first : filter.from ? *filter.from : ledger.firstDate;
    CivilDate last = span ? span->second : filter.to ? *filter.to : ledger.finalDate;
    c.periods = makePeriods(interval, first, last);
    const std::size_t np = c.periods.size();
    c.income.assign(np, 0);
    c.spent.assign(np, 0);
    c.networth.assign(np, 0);
    std::map<std::string, std::vector<int64_t>> byTop;
    for (const Posting &p : ledger.postings) {
        // Transfers, opening balances and adjustments are neither income nor spending and stay out
        // of the bars; they still show in the net worth, which is read from balances.
        if (p.kind != Posting::Category || p.cents == 0 || filtered(ledger, filter, p) != Reason::None) continue;
        std::size_t at = periodOf(c.periods, p.date);
        if (at >= np) continue;
        if (isIncome(m, p)) {
            c.income[at] += p.cents;
            continue;
        }
        // Money out is negative, so subtracting makes spending positive, and a refund lowers it.
        c.spent[at] -= p.cents;
        std::vector<ULONG> chain = chainOf(m, p.category);
        std::string top = chain.empty() ? "(uncategorised)" : m.categories.at(chain.front()).name;
        // Gathered by the name of the top category, so everything below it shares one bar. The row
        // gets its columns when the name is first met; after that resize changes nothing.
        auto &row = byTop[top];
        row.resize(np, 0);
        row[at] -= p.cents;
    }
    std::vector<std::pair<int64_t, std::string>> order;
    for (const auto &[name, amounts] : byTop) {
        int64_t t = 0;
        for (int64_t a : amounts) t += a;
        // The negated total makes a plain ascending sort put the largest spending first and equal
        // ones by name.
        order.emplace_back(-t, name);
    }
    std::sort(order.begin(), order.end());
    // Beyond seven colours the bars stop telling categories apart.
    constexpr std::size_t kShown = 7;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // With exactly eight categories the eighth keeps its own name, as "(other)" would take
        // just as much room for it. With nine, seven are named and two are put together.
        if (i < kShown || order.size() == kShown + 1) {
            c.categories.push_back(order[i].second);
            c.spending.push_back(byTop[order[i].second]);
        } else {
            // True only for the first category past the seventh: once "(other)" is added the list
            // has eight, and the rest add to its last row.
            if (c.categories.size() == kShown) {
                c.categories.push_back("(other)");
                c.spending.emplace_back(np, 0);
            }
            for (std::size_t p = 0; p < np; ++p) c.spending.back()[p] += byTop[order[i].second][p];
        }
    }
    for (std::size_t a = 0; a < m.accounts.size(); ++a) {
        if (!filter.account[a]) continue;
        // Of the filter only the choice of accounts matters here. Balances are added with their
        // own sign, so what is owed lowers the sum.
        for (std::size_t p = 0; p < np; ++p) c.networth[p] += balanceOn(ledger, a, c.periods[p].last);
    }
    return c;
}

// ---- The filters, in words ------------------------------------------------------

std::string filterWords(const Ledger &ledger, const Filter &filter, bool accountsOnly,
                        const std::function<std::string(int64_t)> &amount) {
    const BookModel &m = ledger.model;
    std::vector<std::string> parts;
    // Net worth reports pass accountsOnly, since the other filters do not apply to balances.
    if (!filter.categories.empty() && !accountsOnly) {
        std::set<ULONG> asked(filter.categories.begin(), filter.categories.end());
        std::vector<std::string> names;
        for (ULONG n : filter.categories) {  // the ones asked for, not everything below them
            std::vector<ULONG> chain = m.categoryChain(n);
            // The second to last of the chain is the parent. If it is in the list, this category
            // came in under it and need not be named; with Food asked, Food:Groceries is passed
            // over.
            if (chain.size() >= 2 && asked.count(chain[chain.size() - 2])) continue;
            names.push_back(m.categoryName(n));
        }
        std::sort(names.begin(), names.end());
        // Two categories may have the same full name; sorted neighbours that are equal become one.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::string joined;
        for (const std::string &n : names) joined += (joined.empty() ? "" : ", ") + n;
        parts.push_back((names.size() == 1 ? "category " : "categories ") + joined);
    }
    std::vector<std::size_t> chosen;
    for (std::size_t a = 0; a < filter.account.size(); ++a)
        if (filter.account[a]) chosen.push_back(a);
    // Nothing is said when every account is in. Up to three are named, and beyond that the number
    // is enough for a title.
    if (chosen.size() < filter.account.size()) {
        if (chosen.size() <= 3) {
            std::string joined;
            for (std::size_t a : chosen) joined += (joined.empty() ? "" : ", ") + m.accountLabel(a);
            parts.push_back((chosen.size() == 1 ? "account " : "accounts ") + joined);
        } else {
            parts.push_back(std::to_string(chosen.size()) + " of " + std::to_string(filter.account.size()) +
                            " accounts");
        }
    }
    // The text appears in lower case, as the filter keeps it for comparing.
    if (!filter.payee.empty() && !accountsOnly) parts.push_back("payee \"" + filter.payee + "\"");
    if (!accountsOnly && filter.min && filter.max)
        parts.push_back("amounts " + amount(*filter.min) + " to " + amount(*filter.max));
    else if (!accountsOnly && filter.min)
        parts.push_back("amounts from " + amount(*filter.min));
    else if (!accountsOnly && filter.max)
        parts.push_back("amounts up to " + amount(*filter.max));
    // Empty when no filter is set, which the callers use to leave the title as it is.
    std::string out;
    for (const std::string &p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}


}  // namespace tulvacli
