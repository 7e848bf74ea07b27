#include "import_store.h"

#include "import_log.h"
#include "reconcile.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <tuple>

namespace tulvacli {
namespace {

// An account the file's entries go to: one of the book's, or one to make.
struct Target {
    bool existing = false;
    ACCOUNT rec{};     // the book's account, or the account to make
    std::string label;  // Holder:Name
};

// A category: one of the book's, or one to make under a parent.
struct PlannedCategory {
    std::string name, description;
    std::string parentPath;  // empty at the top
    ULONG number = 0;        // the book's number, or the one it gets
    bool existing = false;
    // A category to make: the kind the file says (a !Type:Cat block's I or
    // E), and the kind it gets with the reason, for the summary.
    std::optional<CategoryKind> stated;
    CategoryKind kind = CategoryKind::Expense;
    const char *why = "";
    std::optional<int64_t> firstCents;  // the first amount the file books to it or below it
};

// One entry to store, or both sides of a transfer.
struct Node {
    std::size_t target = kNone;
    const ImportRecord *rec = nullptr;
    std::size_t linkTo = kNone;          // a transfer to this target
    const ImportRecord *other = nullptr;  // the other side, when the file has it too
    // The other side when the book has it already: a plain entry of the
    // other account that the record becomes the partner of.
    ULONG existing = 0;
    CivilDate existingDate;  // the transfer stands on it
    bool skip = false;
};

// One step of storing: a node's entry, or the other side of its transfer.
struct Step {
    std::size_t node;
    bool otherSide;
};

using DedupKey = std::tuple<std::size_t, std::string, int64_t, std::string>;

// Days since 1970-01-01 of a calendar date.
long daysOf(CivilDate d) {
    int y = d.year - (d.month <= 2 ? 1 : 0);
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153L * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The outcome of looking for a transfer's other side near a date.
struct Nearest {
    std::size_t found = kNone;
    std::vector<std::size_t> tied;  // equally near on either side of the date: none is taken
};

// The free candidate nearest to `day`, at most `window` days away.
// Candidates of one day are alike to the link and taken in their order;
// two equally near on either side of the date are a tie, and not guessed.
template <class DayOf, class Free>
Nearest nearestOf(const std::vector<std::size_t> &candidates, long day, long window, DayOf dayOf, Free isFree) {
    Nearest out;
    long best = 0, bestDay = 0;
    for (std::size_t c : candidates) {
        if (!isFree(c)) continue;
        long d = dayOf(c), distance = d > day ? d - day : day - d;
        if (distance > window) continue;
        if (out.found == kNone || distance < best) {
            best = distance, bestDay = d, out.found = c;
            out.tied.clear();
        } else if (distance == best && d != bestDay && out.tied.empty()) {
            out.tied = {out.found, c};
        }
    }
    if (!out.tied.empty()) out.found = kNone;
    return out;
}

// A file's text as a field holds it: control characters (a tab in a bank's
// memo, a C1 control of a Latin-1 file) as blanks, cut to the field's length.
std::string textFor(const std::string &s, std::size_t fieldSize) {
    std::string text;
    text.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            text += ' ';
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            text += ' ';
            ++i;
        } else {
            text += static_cast<char>(c);
        }
    }
    return cutToField(text, fieldSize - 1);
}

// What the signal handler sees. Until the import's group begins nothing of
// the book is changed, and an interruption ends the program at once; from
// then on it is noted, and the import stops where it can drop the group.
volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gDeferred = 0;

constexpr char kInterrupted[] = "tulva: interrupted: nothing stored\n";

extern "C" void onImportSignal(int sig) {
    gSignal = sig;
    if (!gDeferred) {
        ssize_t ignored = ::write(STDERR_FILENO, kInterrupted, sizeof kInterrupted - 1);
        (void)ignored;
        ::_exit(128 + sig);
    }
}

class Importer {
public:
    Importer(Book &book, const ImportFile &file, const ImportArgs &args, const ImportRules &rules)
        : book_(book), file_(file), args_(args), rules_(rules), ruleCounts_(rules.rules.size(), 0) {}

    void run() {
        if (args_.dryRun) {
            plan();
            summary();
            return;
        }
        // What the book holds already is read inside the group, under the
        // book's exclusive lock: an import running at the same time cannot
        // store the same entries between this one's look and its storing.
        tulva_set_lock_timeout(kLockWaitMs);
        std::optional<Group> group;
        try {
            group.emplace(book_);
        } catch (...) {
            tulva_set_lock_timeout(kDefaultLockMs);
            throw;
        }
        tulva_set_lock_timeout(kDefaultLockMs);
        gDeferred = 1;
        if (gSignal) throwInterrupted();
        plan();
        if (added_ + linkedExisting_ + categoriesCreated_ + accountsCreated_ == 0) {
            group.reset();  // nothing to store: the book stays byte for byte as it was
            summary();
            return;
        }
        store(*group);
    }

private:
    [[noreturn]] void bad(int line, const std::string &what) const { throw ParseError(file_.path, line, what); }

    // ---- accounts ----

    // The book's account the file means by `name`: "Holder:Name" exactly, or a
    // name alone when one account (of --holder, if given) has it.
    std::size_t bookAccountNamed(const std::string &name) const {
        for (std::size_t a = 0; a < model_.accounts.size(); ++a)
            if (model_.accountLabel(a) == name) return a;
        if (name.find(':') != std::string::npos) return kNone;
        std::size_t found = kNone;
        for (std::size_t a = 0; a < model_.accounts.size(); ++a) {
            const BookAccount &acc = model_.accounts[a];
            if (acc.name != name || (!args_.holder.empty() && acc.holder != args_.holder)) continue;
            if (found != kNone) return kNone;  // more than one: not this way
            found = a;
        }
        return found;
    }

    std::size_t addTarget(std::size_t bookAccount) {
        for (std::size_t t = 0; t < targets_.size(); ++t)
            if (targets_[t].existing && targets_[t].rec.Record_Number == model_.accounts[bookAccount].rec.Record_Number)
                return t;
        Target t;
        t.existing = true;
        t.rec = model_.accounts[bookAccount].rec;
        t.label = model_.accountLabel(bookAccount);
        targets_.push_back(t);
        bookIndexOf_.push_back(bookAccount);
        return targets_.size() - 1;
    }

    // An account to make, from the file's !Account block.
    std::size_t newTarget(const ImportAccount &fa) {
        std::string holder, name;
        std::size_t colon = fa.name.find(':');
        if (colon != std::string::npos) {
            holder = fa.name.substr(0, colon);
            name = fa.name.substr(colon + 1);
        } else if (!args_.holder.empty()) {
            holder = args_.holder, name = fa.name;
        } else if (defaultHolder_) {
            holder = *defaultHolder_, name = fa.name;
        } else {
            bad(fa.line, "account '" + fa.name + "' is not in the book and names no holder (Holder:Name, or --holder H)");
        }
        for (const Target &t : targets_)
            if (!t.existing && t.label == holder + ":" + name) return &t - targets_.data();
        Target t;
        try {
            setText(t.rec.Account_Holder, holder, "holder");
            setText(t.rec.Account_Name, name, "account name");
        } catch (const Failure &f) {
            bad(fa.line, f.what());
        }
        // The type as the book had it (its name heads the description), else
        // the one the QIF type stands for.
        USHORT type = typeOfQif(fa.qifType);
        std::string number;
        for (USHORT n = 1; n <= 12; ++n) {
            std::string typeText = typeName(n);
            if (fa.description == typeText || fa.description.starts_with(typeText + ", ")) {
                type = n;
                std::string rest = fa.description.substr(typeText.size());
                if (rest.starts_with(", number ")) number = rest.substr(9);
                break;
            }
        }
        if (!fa.typeName.empty()) {
            USHORT byName = 0;
            for (USHORT n = 1; n <= 12 && !byName; ++n)
                if (lowered(typeName(n)) == lowered(fa.typeName) || std::to_string(n) == fa.typeName) byName = n;
            if (!byName) bad(fa.line, "'" + fa.typeName + "' is not an account type (tulva add-account --help lists them)");
            type = byName;
        }
        t.rec.Account_Type = type;
        if (!number.empty()) {
            try {
                setText(t.rec.Account_Number, number, "account number");
            } catch (const Failure &f) {
                bad(fa.line, f.what());
            }
        }
        if (fa.hasLimit) t.rec.Account_Limit = centsToAmount(fa.limitCents);
        t.label = holder + ":" + name;
        targets_.push_back(t);
        bookIndexOf_.push_back(kNone);
        ++accountsCreated_;
        return targets_.size() - 1;
    }

    void plan() {
        model_ = loadBookModel(book_, true);
        if (gSignal) throwInterrupted();
        planAccounts();
        applyTransferRules();
        planTransfers();
        planNodes();
        applyRules();
        planCategories();
        order_ = storingOrder();
    }

    void planAccounts() {
        if (!args_.account.empty()) {
            ACCOUNT a = resolveAccount(book_, args_.account);
            defaultHolder_ = textOf(a.Account_Holder);
            for (std::size_t i = 0; i < model_.accounts.size(); ++i)
                if (model_.accounts[i].rec.Record_Number == a.Record_Number) defaultAccount_ = i;
        }
        for (const ImportAccount &fa : file_.accounts) {
            std::size_t t = kNone;
            if (fa.name.empty()) {
                if (defaultAccount_ == kNone)
                    throw Failure(kExitUsage, file_.path + " does not name the account of its entries from line " +
                                                  std::to_string(fa.line) +
                                                  ": give --account ACCOUNT for them (entries of blocks that name "
                                                  "their own account go to that account)");
                t = addTarget(defaultAccount_);
            } else if (std::size_t a = bookAccountNamed(fa.name); a != kNone) {
                t = addTarget(a);
            } else {
                t = newTarget(fa);
            }
            targetOfFileAccount_.push_back(t);
        }
    }

    // ---- transfers ----

    // The target an [Account] names: an account of the file, else of the book
    // (which then becomes a target, so that its partner side is counted).
    std::size_t transferTarget(const std::string &name) {
        for (std::size_t i = 0; i < file_.accounts.size(); ++i)
            if (file_.accounts[i].name == name && !name.empty()) return targetOfFileAccount_[i];
        std::size_t byName = kNone, named = 0;
        for (std::size_t t = 0; t < targets_.size(); ++t) {
            if (targets_[t].label == name) return t;
            if (textOf(targets_[t].rec.Account_Name) == name) byName = t, ++named;
        }
        if (std::size_t a = bookAccountNamed(name); a != kNone) return addTarget(a);
        // A name alone for an account the file makes.
        if (name.find(':') == std::string::npos && named == 1) return byName;
        return kNone;
    }

    // The account a record's transfer names: its own [Account], or the one
    // a transfer rule gives it.
    const std::string &transferOf(const ImportRecord &r) const {
        auto it = ruleTransfer_.find(&r);
        return it != ruleTransfer_.end() ? rules_.rules[it->second].transferTo : r.transferTo;
    }

    // Transfers by rules, before transfers are paired: a record without a
    // category, transfer or split lines whose first matching rule is a
    // transfer's becomes a transfer like a file's [Account].
    void applyTransferRules() {
        for (const ImportAccount &fa : file_.accounts)
            for (const ImportRecord &r : fa.records) {
                if (!r.category.empty() || !r.transferTo.empty() || !r.splits.empty()) continue;
                for (std::size_t k = 0; k < rules_.rules.size(); ++k)
                    if (rules_.rules[k].matches(r.payee) || rules_.rules[k].matches(r.memo)) {
                        if (!rules_.rules[k].transferTo.empty()) ruleTransfer_[&r] = k;
                        break;
                    }
            }
    }

    void planTransfers() {
        for (std::size_t i = 0; i < file_.accounts.size(); ++i)
            for (const ImportRecord &r : file_.accounts[i].records) {
                const std::string &name = transferOf(r);
                if (name.empty()) continue;
                std::size_t to = transferTarget(name);
                if (to == kNone) {
                    unknownTransfers_.insert(name);
                } else if (to != targetOfFileAccount_[i]) {
                    linkOf_[&r] = to;
                }
                // A transfer to its own account (how some programs write an
                // opening balance) is an entry like any other.
            }
        for (std::size_t i = 0; i < file_.accounts.size(); ++i)
            for (const ImportRecord &r : file_.accounts[i].records)
                for (const ImportSplit &s : r.splits) {
                    if (s.transferTo.empty()) continue;
                    std::size_t to = transferTarget(s.transferTo);
                    if (to != kNone && to != targetOfFileAccount_[i]) splitTarget_[&s] = to;
                }
    }

    // A record naming an account back whose other side is a split line of
    // that account's entry: the engine links no split line, so the record is
    // stored as an entry of its own account, the split line's other side.
    // The nearest split line in date within the window is taken; a tie is
    // told and pairs neither.
    void pairWithSplitLines(std::set<const ImportRecord *> &used) {
        using SideKey = std::tuple<std::size_t, std::size_t, int64_t>;
        struct Line {
            const ImportRecord *rec;
            const ImportSplit *split;
        };
        std::vector<Line> lines;
        std::map<SideKey, std::vector<std::size_t>> byKey;
        for (std::size_t i = 0; i < file_.accounts.size(); ++i)
            for (const ImportRecord &r : file_.accounts[i].records)
                for (const ImportSplit &s : r.splits)
                    if (auto t = splitTarget_.find(&s); t != splitTarget_.end()) {
                        byKey[{targetOfFileAccount_[i], t->second, s.cents}].push_back(lines.size());
                        lines.push_back({&r, &s});
                    }
        if (lines.empty()) return;
        std::set<const ImportSplit *> taken;
        auto dayOf = [&](std::size_t k) { return daysOf(lines[k].rec->date); };
        for (std::size_t i = 0; i < file_.accounts.size(); ++i) {
            std::size_t from = targetOfFileAccount_[i];
            for (const ImportRecord &r : file_.accounts[i].records) {
                auto l = linkOf_.find(&r);
                if (l == linkOf_.end() || used.count(&r) || tied_.count(&r) || !r.splits.empty()) continue;
                auto candidates = byKey.find({l->second, from, -r.cents});
                if (candidates == byKey.end()) continue;
                Nearest n = nearestOf(candidates->second, daysOf(r.date), args_.transferWindow, dayOf,
                                      [&](std::size_t k) { return !taken.count(lines[k].split); });
                if (!n.tied.empty()) {
                    tied_.insert(&r);
                    tieNotes_.push_back(at(r) + ": the split lines at lines " + std::to_string(lines[n.tied[0]].split->line) +
                                        " and " + std::to_string(lines[n.tied[1]].split->line) +
                                        " are equally near; not linked to either");
                    continue;
                }
                if (n.found == kNone) continue;
                taken.insert(lines[n.found].split);
                used.insert(&r);
                splitSideOf_[lines[n.found].split] = &r;
                linkOf_.erase(l);
            }
        }
    }

    // ---- categories ----

    // The category a full name stands for, planned when the book lacks it.
    std::string planCategory(const std::string &fullName, int line, const std::string &description = "",
                             std::optional<CategoryKind> stated = std::nullopt) {
        std::vector<std::string> parts;
        try {
            parts = splitCategoryName(fullName);
        } catch (const Failure &f) {
            bad(line, f.what());
        }
        std::string path;
        ULONG parent = 0;
        bool parentExists = true;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::string parentPath = path;
            path = path.empty() ? parts[i] : path + ":" + parts[i];
            auto known = categories_.find(path);
            if (known == categories_.end()) {
                PlannedCategory c;
                c.name = parts[i];
                c.parentPath = parentPath;
                if (parentExists) {
                    auto child = bookChildren_.find({parent, parts[i]});
                    if (child != bookChildren_.end()) {
                        c.existing = true;
                        c.number = child->second;
                    }
                }
                if (!c.existing) ++categoriesCreated_;
                known = categories_.emplace(path, c).first;
                categoryOrder_.push_back(path);
            }
            // A file's description that reads as the hidden mark would hide
            // the category it makes; it is not kept.
            if (i + 1 == parts.size() && !known->second.existing && !description.empty() &&
                !hiddenMarkTarget(description))
                known->second.description = description;
            if (i + 1 == parts.size() && !known->second.existing && stated) known->second.stated = stated;
            parentExists = known->second.existing;
            parent = known->second.number;
        }
        return path;
    }

    void planCategories() {
        // A hidden category's name is free: the file's category is made anew.
        for (const auto &[number, c] : model_.categories)
            if (!c.hidden) bookChildren_.emplace(std::make_pair(c.rec.Parent, c.name), number);
        for (const ImportCategory &c : file_.categories) {
            std::optional<CategoryKind> stated;
            if (c.income) stated = CategoryKind::Income;
            if (c.expense) stated = CategoryKind::Expense;
            planCategory(c.name, c.line, c.description, stated);
        }
        for (const ImportAccount &fa : file_.accounts)
            for (const ImportRecord &r : fa.records) {
                if (!categoryOf(r).empty()) planCategory(categoryOf(r), r.line);
                for (const ImportSplit &s : r.splits)
                    if (!s.category.empty()) planCategory(s.category, s.line);
            }
        planKinds();
    }

    // The kind of each category to make: as the file says, else as
    // kindForNewCategory gives it from its parent, its name, or the first
    // amount stored under it (the entries of the file in the order stored).
    void planKinds() {
        auto book = [&](const std::string &fullName, int64_t cents) {
            for (std::string path = fullName;;) {
                PlannedCategory &c = categories_.at(path);
                if (!c.existing && !c.firstCents) c.firstCents = cents;
                if (c.parentPath.empty()) break;
                path = c.parentPath;
            }
        };
        for (const Node &n : nodes_) {
            if (n.skip || n.existing) continue;
            for (const ImportRecord *r : {n.rec, n.other}) {
                if (!r) continue;
                if (!categoryOf(*r).empty() && n.linkTo == kNone) book(categoryOf(*r), r->cents);
                for (const ImportSplit &s : r->splits)
                    if (!s.category.empty()) book(s.category, s.cents);
            }
        }
        for (const std::string &path : categoryOrder_) {  // parents first
            PlannedCategory &c = categories_.at(path);
            if (c.existing) continue;
            std::optional<CategoryKind> parentKind;
            if (!c.parentPath.empty()) {
                const PlannedCategory &p = categories_.at(c.parentPath);
                parentKind = p.existing ? model_.kindOf(p.number) : p.kind;
            }
            if (c.stated) {
                c.kind = *c.stated, c.why = "as the file says";
                continue;
            }
            c.kind = kindForNewCategory(parentKind, c.name, c.firstCents.value_or(0));
            c.why = parentKind                    ? "as its parent"
                    : kindNamed(c.name)           ? "by its name"
                    : c.firstCents                ? "by its first amount"
                                                  : "no amount booked to it";
        }
    }

    // ---- entries ----

    // The category a record is stored with: its own, or the one a rule gives it.
    const std::string &categoryOf(const ImportRecord &r) const {
        auto it = ruleCategory_.find(&r);
        return it != ruleCategory_.end() ? it->second : r.category;
    }

    // An entry that may become one side of a transfer: not one already, no
    // category and no split lines.
    bool plainRecord(const ImportRecord &r) const {
        return transferOf(r).empty() && r.category.empty() && r.splits.empty();
    }
    bool plainEntry(const BookEntry &e) const {
        return e.rec.CrossNum == 0 && e.rec.Category == 0 && model_.splits.count(e.rec.Record_Number) == 0;
    }

    DedupKey keyOf(std::size_t target, const ImportRecord &r) const {
        return {target, storedDate(r.date), r.cents, textFor(r.payee, sizeof(ACC_INFO::Payee))};
    }

    // Takes the first entry of a list that no record has taken yet.
    std::size_t take(std::map<DedupKey, std::vector<std::size_t>> &lists, const DedupKey &key) {
        auto it = lists.find(key);
        if (it == lists.end()) return kNone;
        for (std::size_t e : it->second)
            if (!taken_[e]) {
                taken_[e] = true;
                return e;
            }
        return kNone;
    }

    // Takes the book's entry of a list nearest to the record's date, within
    // the transfer window; a tie is told and takes none.
    std::size_t takeNear(std::map<DedupKey, std::vector<std::size_t>> &lists, const DedupKey &key,
                         const ImportRecord &r, bool &tie) {
        tie = false;
        auto it = lists.find(key);
        if (it == lists.end()) return kNone;
        Nearest n = nearestOf(
            it->second, daysOf(r.date), args_.transferWindow, [&](std::size_t e) { return entryDay_[e]; },
            [&](std::size_t e) { return !taken_[e] && entryDay_[e] != kNoDay; });
        if (!n.tied.empty()) {
            tie = true;
            std::string list;
            for (std::size_t e : n.tied)
                list += (list.empty() ? "entry " : " and entry ") + std::to_string(model_.entries[e].rec.Record_Number) +
                        " (" + isoDate(entryDate_[e]) + ")";
            tieNotes_.push_back(at(r) + ": " + list + " of " + targets_[std::get<0>(key)].label +
                                " are equally near; not linked to either");
            return kNone;
        }
        if (n.found != kNone) taken_[n.found] = true;
        return n.found;
    }

    // Whether the record is in the book already: an entry of its account with
    // its date, amount and payee; for a transfer also a transfer side of its
    // account with its amount, within the transfer window, whose other side
    // is in the account it names (the payee then may be the other file's);
    // for a plain record a transfer side of its account with its amount
    // within the window (made from the other account's file, which named
    // this account).
    std::size_t storedAs(std::size_t target, const ImportRecord &r, std::size_t linkTo) {
        if (std::size_t e = take(byKey_, keyOf(target, r)); e != kNone) return e;
        bool tie = false;
        if (linkTo == kNone) {
            if (!plainRecord(r)) return kNone;
            return takeNear(byTransferSide_, {target, "", r.cents, ""}, r, tie);
        }
        if (!targets_[linkTo].existing) return kNone;
        DedupKey transfer{target, "", r.cents, "[" + std::to_string(targets_[linkTo].rec.Record_Number) + "]"};
        return takeNear(byTransfer_, transfer, r, tie);
    }

    void indexStored() {
        taken_.assign(model_.entries.size(), false);
        entryDay_.assign(model_.entries.size(), kNoDay);
        entryDate_.assign(model_.entries.size(), CivilDate{});
        for (std::size_t t = 0; t < targets_.size(); ++t) {
            if (!targets_[t].existing) continue;
            for (std::size_t e : model_.accounts[bookIndexOf_[t]].entries) {
                const ACC_INFO &rec = model_.entries[e].rec;
                std::string date = textOf(rec.Acc_Date);
                CivilDate civil;
                if (parseStoredDate(date, civil)) entryDay_[e] = daysOf(civil), entryDate_[e] = civil;
                int64_t cents = amountToCents(rec.Amount);
                byKey_[{t, date, cents, textOf(rec.Payee)}].push_back(e);
                if (rec.CrossNum != 0) {
                    byTransfer_[{t, "", cents, "[" + std::to_string(rec.CrossAcc) + "]"}].push_back(e);
                    byTransferSide_[{t, "", cents, ""}].push_back(e);
                }
                if (plainEntry(model_.entries[e])) byPlain_[{t, "", cents, ""}].push_back(e);
            }
        }
    }

    // Both sides of each transfer the file holds: first a record of the
    // other account that names this one back, with the negated amount;
    // failing that a plain record of the other account with that amount (a
    // bank writes the other side without the transfer). Either is the one
    // nearest in date within the transfer window; a tie is told and leaves
    // the record without its transfer. Returns the side of each pair that
    // is stored second.
    std::map<const ImportRecord *, const ImportRecord *> pairInFile(std::set<const ImportRecord *> &second) {
        using SideKey = std::tuple<std::size_t, std::size_t, int64_t>;
        std::vector<const ImportRecord *> records;
        std::map<SideKey, std::vector<std::size_t>> named, plain;
        for (std::size_t i = 0; i < file_.accounts.size(); ++i)
            for (const ImportRecord &r : file_.accounts[i].records) {
                std::size_t from = targetOfFileAccount_[i];
                if (auto l = linkOf_.find(&r); l != linkOf_.end())
                    named[{from, l->second, r.cents}].push_back(records.size());
                else if (plainRecord(r))
                    plain[{from, kNone, r.cents}].push_back(records.size());
                records.push_back(&r);
            }
        std::map<const ImportRecord *, const ImportRecord *> otherOf;
        std::set<const ImportRecord *> used;
        auto dayOf = [&](std::size_t k) { return daysOf(records[k]->date); };
        for (int pass = 0; pass < 2; ++pass) {
            // A split line naming the account back comes before a plain record.
            if (pass == 1) pairWithSplitLines(used);
            for (std::size_t i = 0; i < file_.accounts.size(); ++i) {
                std::size_t from = targetOfFileAccount_[i];
                for (const ImportRecord &r : file_.accounts[i].records) {
                    auto l = linkOf_.find(&r);
                    if (l == linkOf_.end() || used.count(&r) || tied_.count(&r)) continue;
                    auto &lists = pass == 0 ? named : plain;
                    auto other = lists.find({l->second, pass == 0 ? from : kNone, -r.cents});
                    if (other == lists.end()) continue;
                    Nearest n = nearestOf(other->second, daysOf(r.date), args_.transferWindow, dayOf,
                                          [&](std::size_t k) { return !used.count(records[k]) && records[k] != &r; });
                    if (!n.tied.empty()) {
                        tied_.insert(&r);
                        tieNotes_.push_back(at(r) + ": the records at lines " + std::to_string(records[n.tied[0]]->line) +
                                            " and " + std::to_string(records[n.tied[1]]->line) +
                                            " are equally near; not linked to either");
                        continue;
                    }
                    if (n.found == kNone) continue;
                    const ImportRecord *o = records[n.found];
                    used.insert(&r);
                    used.insert(o);
                    otherOf[&r] = o;
                    second.insert(o);
                }
            }
        }
        return otherOf;
    }

    void planNodes() {
        indexStored();
        std::set<const ImportRecord *> second;
        std::map<const ImportRecord *, const ImportRecord *> otherOf = pairInFile(second);
        for (std::size_t i = 0; i < file_.accounts.size(); ++i) {
            std::size_t from = targetOfFileAccount_[i];
            for (const ImportRecord &r : file_.accounts[i].records) {
                if (second.count(&r)) continue;
                Node n;
                n.target = from;
                n.rec = &r;
                if (auto l = linkOf_.find(&r); l != linkOf_.end() && !tied_.count(&r)) {
                    n.linkTo = l->second;
                    if (auto o = otherOf.find(&r); o != otherOf.end()) n.other = o->second;
                }
                std::size_t mine = storedAs(from, r, n.linkTo);
                std::size_t theirs = n.other ? storedAs(n.linkTo, *n.other, from) : kNone;
                if (n.other && (mine == kNone) != (theirs == kNone)) {
                    // One side is in the book already, stored alone by an
                    // import of its account's file: the other links to it.
                    std::size_t stored = mine != kNone ? mine : theirs;
                    if (plainEntry(model_.entries[stored])) {
                        if (mine != kNone) {
                            std::swap(n.target, n.linkTo);
                            n.rec = n.other;
                        }
                        n.other = nullptr;
                        n.existing = model_.entries[stored].rec.Record_Number;
                        n.existingDate = entryDate_[stored];
                        ++skipped_;
                        ++linkedExisting_;
                        nodes_.push_back(n);
                        continue;
                    }
                }
                n.skip = mine != kNone || theirs != kNone;
                std::size_t records = n.other ? 2 : 1;
                if (n.skip) {
                    skipped_ += records;
                } else if (n.linkTo != kNone && !n.other && targets_[n.linkTo].existing) {
                    // The other account's own file may have brought the other
                    // side already, as an entry without the transfer.
                    bool tie = false;
                    std::size_t e = takeNear(byPlain_, {n.linkTo, "", -r.cents, ""}, r, tie);
                    if (e != kNone) n.existing = model_.entries[e].rec.Record_Number, n.existingDate = entryDate_[e];
                    if (tie) n.linkTo = kNone;  // stored as an entry without the transfer
                }
                if (n.skip) {
                } else if (n.existing) {
                    ++linkedExisting_;
                } else {
                    added_ += records;
                    if (n.linkTo != kNone) ++transfers_;
                    textsCut_ += cuts(r) + (n.other ? cuts(*n.other) : 0);
                }
                nodes_.push_back(n);
                planSplitSides(r, n.skip);
            }
        }
        for (const ImportAccount &fa : file_.accounts) recordCount_ += fa.records.size();
    }

    // The other side of each split line naming another account: the record
    // of that account the file pairs it with (a node of its own), or else an
    // entry made for it there, once: with the split's entry when that is
    // stored, skipped with it when the book has it.
    void planSplitSides(const ImportRecord &r, bool skip) {
        for (const ImportSplit &s : r.splits) {
            auto t = splitTarget_.find(&s);
            if (t == splitTarget_.end()) continue;
            ++splitMoves_;
            if (splitSideOf_.count(&s)) continue;
            ImportRecord &made = madeSides_.emplace_back();
            made.line = s.line;
            made.date = r.date;
            made.cents = -s.cents;
            made.payee = r.payee;
            made.memo = s.memo;
            madeFrom_[&made] = &r;
            Node n;
            n.target = t->second;
            n.rec = &made;
            n.skip = skip;
            if (skip) {
                ++skipped_;
            } else {
                ++added_;
                textsCut_ += cuts(made);
            }
            nodes_.push_back(n);
        }
    }

    // Categories for the entries to store that have none, by the first rule
    // whose pattern the payee or the memo holds.
    void applyRules() {
        if (rules_.rules.empty()) return;
        auto consider = [&](const ImportRecord &r) {
            if (!r.category.empty() || !transferOf(r).empty() || !r.splits.empty() || madeFrom_.count(&r)) return;
            for (std::size_t k = 0; k < rules_.rules.size(); ++k)
                if (rules_.rules[k].matches(r.payee) || rules_.rules[k].matches(r.memo)) {
                    ruleCategory_[&r] = rules_.rules[k].category;
                    ++ruleCounts_[k];
                    return;
                }
        };
        for (const Node &n : nodes_) {
            if (n.skip) continue;
            for (const ImportRecord *r : {n.rec, n.other})
                if (auto t = r ? ruleTransfer_.find(r) : ruleTransfer_.end(); t != ruleTransfer_.end()) ++ruleCounts_[t->second];
            if (n.existing) continue;
            // A transfer is no category's; its sides stay as they are.
            if (n.linkTo == kNone) consider(*n.rec);
        }
    }

    static std::size_t cuts(const ImportRecord &r) {
        auto over = [](const std::string &s, std::size_t size) { return s.size() > size - 1 ? 1u : 0u; };
        std::size_t n = over(r.payee, sizeof(ACC_INFO::Payee)) + over(r.memo, sizeof(ACC_INFO::Memo)) +
                        over(r.number, sizeof(ACC_INFO::Chk_Num));
        for (const ImportSplit &s : r.splits) n += over(s.memo, sizeof(SPLIT_INFO::Memo));
        return n;
    }

    // Each account's entries in date order, the file's order within a day.
    // The engine keeps same-day entries in the order they are stored, so
    // entries are stored in an order that keeps every account's order at
    // once. A transfer whose both sides the file has is two steps: its first
    // side in its account's turn is stored alone, and linking it makes the
    // other side in the other account's turn. So no two accounts can ask for
    // opposite orders.
    std::vector<Step> storingOrder() {
        std::vector<Step> steps;
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (nodes_[i].skip) continue;
            steps.push_back({i, false});
            if (nodes_[i].other) steps.push_back({i, true});
        }
        auto targetOf = [&](const Step &st) { return st.otherSide ? nodes_[st.node].linkTo : nodes_[st.node].target; };
        // The engine makes a transfer's second side on the date of the side
        // it is made from.
        auto dateOf = [&](const Step &st) {
            const Node &n = nodes_[st.node];
            return n.existing ? n.existingDate : n.rec->date;
        };
        // Place in the file, which orders the entries of one day.
        std::map<const ImportRecord *, std::size_t> place;
        for (const ImportAccount &fa : file_.accounts)
            for (const ImportRecord &r : fa.records) place.emplace(&r, place.size());
        for (const auto &[made, from] : madeFrom_) place.emplace(made, place.at(from));
        auto recordOf = [&](const Step &st) { return st.otherSide ? nodes_[st.node].other : nodes_[st.node].rec; };
        std::vector<std::vector<std::size_t>> chains(targets_.size());
        for (std::size_t k = 0; k < steps.size(); ++k) chains[targetOf(steps[k])].push_back(k);
        for (auto &chain : chains)
            std::sort(chain.begin(), chain.end(), [&](std::size_t a, std::size_t b) {
                CivilDate da = dateOf(steps[a]), db = dateOf(steps[b]);
                return da != db ? da < db : place[recordOf(steps[a])] < place[recordOf(steps[b])];
            });
        auto before = [&](std::size_t a, std::size_t b) {
            CivilDate da = dateOf(steps[a]), db = dateOf(steps[b]);
            return da != db ? da < db : a < b;
        };
        // Each step stands in one chain only, so no step ever waits on another chain.
        auto stuck = [](const std::vector<std::size_t> &blocked) { return blocked.front(); };
        std::vector<Step> order;
        for (std::size_t k : chainOrder(steps.size(), chains, before, stuck)) order.push_back(steps[k]);
        return order;
    }

    // ---- storing ----

    void progress(std::size_t done, std::size_t total) {
        if (!showProgress_) return;
        std::size_t percent = total ? done * 100 / total : 100;
        if (percent == lastPercent_ && done != total) return;
        lastPercent_ = percent;
        constexpr std::size_t kWidth = 40;
        std::string bar(kWidth * percent / 100, '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\rimporting [%s] %3zu%% %zu/%zu", bar.c_str(), percent, done, total);
        if (done == total) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    std::string at(const ImportRecord &r) const { return file_.path + ":" + std::to_string(r.line); }

    ULONG categoryNumber(const std::string &fullName) const {
        return fullName.empty() ? 0 : categories_.at(fullName).number;
    }

    // The whole import is one group: a record the engine refuses, a write
    // that fails, or an interruption leaves the book as it was. The signals
    // wait while the group is stored, so that what is printed afterwards
    // says what the book holds.
    void store(Group &group) {
        showProgress_ = ::isatty(STDERR_FILENO) && added_ + linkedExisting_ > kProgressAbove;
        std::vector<ImportLogItem> standing;
        try {
            standing = standingImports();
            storeAll(order_);
        } catch (const Failure &f) {
            if (showProgress_ && lastPercent_ != 100) std::fputc('\n', stderr);
            if (gSignal) throwInterrupted();
            throw Failure(f.code, std::string(f.what()) + "; nothing is stored");
        }
        if (gSignal) throwInterrupted();
        sigset_t signals, before;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, &before);
        // The record is written while the group holds the book's lock, so
        // that imports at the same time each find the other's; a commit
        // that fails puts the record back as it was.
        std::string logBefore;
        try {
            logBefore = importLogText();
            ImportLogItem item;
            item.file = file_.path;
            item.added = added_;
            item.linked = transfers_ + linkedExisting_;
            item.categories = categoriesCreated_;
            item.accounts = accountsCreated_;
            importId_ = recordImport(std::move(standing), item, storedEntries_, relinkedEntries_);
        } catch (const Failure &f) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            throw Failure(f.code, std::string(f.what()) + "; nothing is stored");
        }
        try {
            group.commit("the import of " + file_.path);
        } catch (...) {
            try {
                restoreImportLog(logBefore);
            } catch (...) {
            }
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            throw;
        }
        summary();
        std::fflush(stdout);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (gSignal) std::fprintf(stderr, "tulva: the interruption came after the import was stored\n");
    }

    void storeAll(const std::vector<Step> &order) {
        for (Target &t : targets_) {
            if (t.existing) continue;
            check(DBInsertAccount(&t.rec), "cannot add the account " + t.label + " to " + book_.where());
            t.existing = true;
        }
        for (const std::string &path : categoryOrder_) {
            PlannedCategory &c = categories_.at(path);
            if (c.existing) continue;
            CATEGORY rec{};
            rec.Parent = c.parentPath.empty() ? 0 : categories_.at(c.parentPath).number;
            setText(rec.Name, c.name, "category name");
            setText(rec.Descrip, textFor(c.description, sizeof rec.Descrip), "description");
            rec.Cat_Type = catTypeOf(c.kind);
            check(DBInsertCategory(&rec), "cannot add the category " + path + " to " + book_.where());
            c.number = rec.Record_Number;
            c.existing = true;
            createdHere_.insert(path);
        }
        std::vector<ULONG> firstSide(nodes_.size(), 0);  // record number of a pair's side stored first
        std::size_t done = 0;
        for (const Step &st : order) {
            if (gSignal) throwInterrupted();
            const Node &n = nodes_[st.node];
            const ImportRecord &r = st.otherSide ? *n.other : *n.rec;
            std::size_t target = st.otherSide ? n.linkTo : n.target;
            std::size_t linkTo = st.otherSide ? n.target : n.linkTo;
            std::string where = "stopped at " + at(r) + ": ";
            if (n.existing) {
                link(n.existing, target, where);
                relinkedEntries_.push_back(n.existing);
            } else if (!n.other) {
                ULONG number = storeEntry(r, target, where);
                if (n.linkTo != kNone) link(number, linkTo, where);
            } else if (firstSide[st.node] == 0) {
                firstSide[st.node] = storeEntry(r, target, where);
            } else {
                link(firstSide[st.node], target, where);
            }
            progress(++done, added_ + linkedExisting_);
        }
    }

    // Stores one entry with its split lines; returns its record number.
    ULONG storeEntry(const ImportRecord &r, std::size_t target, const std::string &where) {
        ACC_INFO e{};
        e.Account_Ref = targets_[target].rec.Record_Number;
        setText(e.Acc_Date, storedDate(r.date), "date");
        e.Amount = centsToAmount(r.cents);
        setText(e.Payee, textFor(r.payee, sizeof e.Payee), "payee");
        setText(e.Memo, textFor(r.memo, sizeof e.Memo), "memo");
        setText(e.Chk_Num, textFor(r.number, sizeof e.Chk_Num), "check number");
        setText(e.Cleared, markText(clearMarkOf(r.cleared)), "cleared mark");
        e.Category = categoryNumber(categoryOf(r));
        char error[256] = {};
        check(DBInsertAccountInfo(&e, 1, error), where + "cannot add the entry to " + book_.where());
        storedEntries_.push_back(e.Record_Number);
        for (const ImportSplit &s : r.splits) {
            SPLIT_INFO line{};
            line.Account_Ref = e.Record_Number;
            line.Category = categoryNumber(s.category);
            std::string memo = s.transferTo.empty() ? s.memo : "[" + s.transferTo + "] " + s.memo;
            setText(line.Memo, textFor(trimmed(memo), sizeof line.Memo), "split memo");
            line.Amount = centsToAmount(s.cents);
            check(DBInsertSplitInfo(&line), where + "cannot add a split line");
        }
        return e.Record_Number;
    }

    // Makes a stored entry a transfer: the engine's update names the other
    // account, which stores the other side there, linked both ways.
    void link(ULONG number, std::size_t to, const std::string &where) {
        ACC_INFO stored{};
        stored.Record_Number = number;
        check(DBSelectAccount_Info(&stored), where + "cannot read back entry " + std::to_string(number));
        ACC_INFO linked = stored;
        const ACCOUNT &account = targets_[to].rec;
        std::memcpy(linked.CrossHolder, account.Account_Holder, sizeof linked.CrossHolder);
        std::memcpy(linked.CrossName, account.Account_Name, sizeof linked.CrossName);
        char noImage[] = "";
        check(DBUpdateAccountInfo(&stored, &linked, noImage), where + "cannot link the transfer");
        ACC_INFO side{};
        side.Record_Number = number;
        check(DBSelectAccount_Info(&side), where + "cannot read back entry " + std::to_string(number));
        if (side.CrossNum == 0)
            throw Failure(kExitData, where + "the other side of the transfer in " + targets_[to].label + " was not made");
        storedEntries_.push_back(side.CrossNum);
    }

    void summary() const {
        auto plural = [](std::size_t n, const char *one, const char *many) {
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        bool dry = args_.dryRun;
        std::string line = std::string(dry ? "checked " : "imported ") + file_.path + ": " +
                           plural(added_, "entry", "entries") + (dry ? " to add, " : " added, ") +
                           std::to_string(skipped_) + (dry ? " to skip" : " skipped") + " (already in the book), " +
                           plural(transfers_, "transfer", "transfers") + (dry ? " to link, " : " linked, ") +
                           plural(categoriesCreated_, "category", "categories") + (dry ? " to create" : " created");
        if (accountsCreated_)
            line += ", " + plural(accountsCreated_, "account", "accounts") + (dry ? " to create" : " created");
        if (linkedExisting_)
            line += ", " + std::to_string(linkedExisting_) + (dry ? " to link" : " linked") + " to an existing entry";
        if (splitMoves_)
            line += ", " + plural(splitMoves_, "split line", "split lines") + " to another account";
        if (dry) line += " (dry run: nothing stored)";
        std::printf("%s\n", line.c_str());
        for (const std::string &path : categoryOrder_) {
            const PlannedCategory &c = categories_.at(path);
            if (!createdHere_.count(path) && (c.existing || !dry)) continue;
            std::printf("  category %s: %s (%s)\n", path.c_str(), kindName(c.kind), c.why);
        }
        for (std::size_t k = 0; k < rules_.rules.size(); ++k) {
            const CategoryRule &rule = rules_.rules[k];
            std::printf("  rule %s:%d (%s -> %s): %s\n", rules_.path.c_str(), rule.line, rule.pattern.c_str(),
                        rule.transferTo.empty() ? rule.category.c_str() : ("[" + rule.transferTo + "]").c_str(), plural(ruleCounts_[k], "entry", "entries").c_str());
        }
        if (importId_)
            std::printf("  import %u (tulva import --undo %u takes it back)\n", importId_, importId_);
        auto note = [](const std::string &s) { std::fprintf(stderr, "tulva: %s\n", s.c_str()); };
        if (file_.investmentSkipped)
            note(plural(file_.investmentSkipped, "investment record", "investment records") +
                 " of securities skipped");
        if (file_.otherSkipped) note(plural(file_.otherSkipped, "record", "records") + " of other lists skipped");
        if (textsCut_) note(plural(textsCut_, "text", "texts") + " cut to the length their field holds");
        for (const std::string &tie : tieNotes_) note(tie);
        for (const std::string &name : unknownTransfers_)
            note("no account '" + name + "': its transfers are stored as entries without a category");
    }

    static constexpr std::size_t kProgressAbove = 300;
    // Another import may hold the book for a while; a person's second
    // import waits for it rather than fail.
    static constexpr long kLockWaitMs = 120000, kDefaultLockMs = 5000;

    Book &book_;
    const ImportFile &file_;
    const ImportArgs &args_;
    const ImportRules &rules_;
    std::vector<std::size_t> ruleCounts_;
    std::map<const ImportRecord *, std::string> ruleCategory_;
    std::map<const ImportRecord *, std::size_t> ruleTransfer_;  // the transfer rule of a record
    BookModel model_;
    std::vector<Step> order_;
    std::vector<Target> targets_;
    std::vector<std::size_t> bookIndexOf_;          // by target: the model's account, or kNone
    std::vector<std::size_t> targetOfFileAccount_;  // by file account
    std::optional<std::string> defaultHolder_;
    std::size_t defaultAccount_ = kNone;
    std::map<const ImportRecord *, std::size_t> linkOf_;
    std::set<std::string> unknownTransfers_;
    std::map<std::string, PlannedCategory> categories_;  // by full name
    std::vector<std::string> categoryOrder_;              // parents first
    std::map<std::pair<ULONG, std::string>, ULONG> bookChildren_;
    // The book's entries of the targets by payee key, transfer sides by the
    // other account, plain entries by amount, transfer sides by amount; each
    // taken once.
    std::map<DedupKey, std::vector<std::size_t>> byKey_, byTransfer_, byPlain_, byTransferSide_;
    std::vector<bool> taken_;
    static constexpr long kNoDay = std::numeric_limits<long>::min();
    std::vector<long> entryDay_;       // by entry: its day, kNoDay for a text that is no date
    std::vector<CivilDate> entryDate_;  // by entry
    std::set<const ImportRecord *> tied_;  // transfers left without their other side: two fit equally
    std::vector<std::string> tieNotes_;
    std::vector<Node> nodes_;
    std::size_t recordCount_ = 0, added_ = 0, skipped_ = 0, transfers_ = 0, textsCut_ = 0, linkedExisting_ = 0;
    std::size_t categoriesCreated_ = 0, accountsCreated_ = 0, splitMoves_ = 0;
    std::set<std::string> createdHere_;  // categories this import made
    std::vector<ULONG> storedEntries_;     // entries made, other sides of transfers included
    std::vector<ULONG> relinkedEntries_;   // entries of the book made transfers
    unsigned importId_ = 0;                // in the record of imports
    std::map<const ImportSplit *, std::size_t> splitTarget_;  // a split line naming another account: its target
    std::map<const ImportSplit *, const ImportRecord *> splitSideOf_;  // the record of the file that is its other side
    std::deque<ImportRecord> madeSides_;                       // other sides the file lacks
    std::map<const ImportRecord *, const ImportRecord *> madeFrom_;  // a made side: the split's entry
    bool showProgress_ = false;
    std::size_t lastPercent_ = 1000;
};

}  // namespace

void importFile(Book &book, const ImportFile &file, const ImportArgs &args, const ImportRules &rules) {
    Importer(book, file, args, rules).run();
}

ImportSignals::ImportSignals() {
    gSignal = 0;
    gDeferred = 0;
    struct sigaction sa {};
    sa.sa_handler = onImportSignal;
    sigemptyset(&sa.sa_mask);
    // Calls the engine makes go on after the handler; the import looks at
    // what it noted between its steps.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
}

ImportSignals::~ImportSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    gDeferred = 0;
}

bool importInterrupted() { return gSignal != 0; }

void throwInterrupted() { throw Failure(128 + (gSignal ? gSignal : SIGINT), "interrupted: nothing stored"); }

}  // namespace tulvacli
