#include "import_store.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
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
};

// One entry to store, or both sides of a transfer.
struct Node {
    std::size_t target = kNone;
    const ImportRecord *rec = nullptr;
    std::size_t linkTo = kNone;          // a transfer to this target
    const ImportRecord *other = nullptr;  // the other side, when the file has it too
    bool skip = false;
};

// One step of storing: a node's entry, or the other side of its transfer.
struct Step {
    std::size_t node;
    bool otherSide;
};

using DedupKey = std::tuple<std::size_t, std::string, int64_t, std::string>;

// A file's text as a field holds it: control characters (a tab in a bank's
// memo) as blanks, cut to the field's length.
std::string textFor(const std::string &s, std::size_t fieldSize) {
    std::string text = s;
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return cutToField(text, fieldSize - 1);
}

class Importer {
public:
    Importer(Book &book, const ImportFile &file, const ImportArgs &args)
        : book_(book), file_(file), args_(args), model_(loadBookModel(book, false)) {}

    void run() {
        planAccounts();
        planTransfers();
        planCategories();
        planNodes();
        std::vector<Step> order = storingOrder();
        if (!args_.dryRun) store(order);
        summary();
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
                    throw Failure(kExitUsage, file_.path + " does not name the account of its entries: give --account");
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

    void planTransfers() {
        for (std::size_t i = 0; i < file_.accounts.size(); ++i)
            for (const ImportRecord &r : file_.accounts[i].records) {
                if (r.transferTo.empty()) continue;
                std::size_t to = transferTarget(r.transferTo);
                if (to == kNone) {
                    unknownTransfers_.insert(r.transferTo);
                } else if (to != targetOfFileAccount_[i]) {
                    linkOf_[&r] = to;
                }
                // A transfer to its own account (how some programs write an
                // opening balance) is an entry like any other.
            }
    }

    // ---- categories ----

    // The category a full name stands for, planned when the book lacks it.
    std::string planCategory(const std::string &fullName, int line, const std::string &description = "") {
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
            if (i + 1 == parts.size() && !known->second.existing && !description.empty())
                known->second.description = description;
            parentExists = known->second.existing;
            parent = known->second.number;
        }
        return path;
    }

    void planCategories() {
        for (const auto &[number, c] : model_.categories) bookChildren_.emplace(std::make_pair(c.rec.Parent, c.name), number);
        for (const ImportCategory &c : file_.categories) planCategory(c.name, c.line, c.description);
        for (const ImportAccount &fa : file_.accounts)
            for (const ImportRecord &r : fa.records) {
                if (!r.category.empty()) planCategory(r.category, r.line);
                for (const ImportSplit &s : r.splits)
                    if (!s.category.empty()) planCategory(s.category, s.line);
            }
    }

    // ---- entries ----

    DedupKey keyOf(std::size_t target, const ImportRecord &r) const {
        return {target, storedDate(r.date), r.cents, textFor(r.payee, sizeof(ACC_INFO::Payee))};
    }

    // Takes one stored entry with this key, when the book has one not yet
    // taken: the record is then already in the book.
    bool takeStored(const DedupKey &key) {
        auto it = stored_.find(key);
        if (it == stored_.end() || it->second == 0) return false;
        --it->second;
        return true;
    }

    void planNodes() {
        for (std::size_t t = 0; t < targets_.size(); ++t) {
            if (!targets_[t].existing) continue;
            for (std::size_t e : model_.accounts[bookIndexOf_[t]].entries) {
                const ACC_INFO &rec = model_.entries[e].rec;
                ++stored_[{t, textOf(rec.Acc_Date), amountToCents(rec.Amount), textOf(rec.Payee)}];
            }
        }
        // Both sides of a transfer in the file: the first unpaired side in
        // the other account with the same date and the negated amount.
        std::map<std::tuple<std::size_t, std::size_t, CivilDate, int64_t>, std::deque<const ImportRecord *>> sides;
        for (std::size_t i = 0; i < file_.accounts.size(); ++i)
            for (const ImportRecord &r : file_.accounts[i].records)
                if (auto l = linkOf_.find(&r); l != linkOf_.end())
                    sides[{targetOfFileAccount_[i], l->second, r.date, r.cents}].push_back(&r);
        std::set<const ImportRecord *> paired;
        for (std::size_t i = 0; i < file_.accounts.size(); ++i) {
            std::size_t from = targetOfFileAccount_[i];
            for (const ImportRecord &r : file_.accounts[i].records) {
                if (paired.count(&r)) continue;
                Node n;
                n.target = from;
                n.rec = &r;
                if (auto l = linkOf_.find(&r); l != linkOf_.end()) {
                    n.linkTo = l->second;
                    auto other = sides.find({l->second, from, r.date, -r.cents});
                    if (other != sides.end()) {
                        auto &queue = other->second;
                        while (!queue.empty() && (paired.count(queue.front()) || queue.front() == &r)) queue.pop_front();
                        if (!queue.empty()) {
                            n.other = queue.front();
                            queue.pop_front();
                            paired.insert(n.other);
                        }
                    }
                }
                paired.insert(&r);
                bool mine = takeStored(keyOf(from, r));
                bool theirs = n.other && takeStored(keyOf(n.linkTo, *n.other));
                n.skip = mine || theirs;
                std::size_t records = n.other ? 2 : 1;
                if (n.skip) {
                    skipped_ += records;
                } else {
                    added_ += records;
                    if (n.linkTo != kNone) ++transfers_;
                    textsCut_ += cuts(r) + (n.other ? cuts(*n.other) : 0);
                }
                nodes_.push_back(n);
            }
        }
        for (const ImportAccount &fa : file_.accounts) recordCount_ += fa.records.size();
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
        auto dateOf = [&](const Step &st) {
            return st.otherSide ? nodes_[st.node].other->date : nodes_[st.node].rec->date;
        };
        // Place in the file, which orders the entries of one day.
        std::map<const ImportRecord *, std::size_t> place;
        for (const ImportAccount &fa : file_.accounts)
            for (const ImportRecord &r : fa.records) place.emplace(&r, place.size());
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

    // The whole import is one group: a record the engine refuses, or a
    // write that fails, leaves the book as it was.
    void store(const std::vector<Step> &order) {
        showProgress_ = ::isatty(STDERR_FILENO) && added_ > kProgressAbove;
        Group group(book_);
        try {
            storeAll(order);
        } catch (const Failure &f) {
            if (showProgress_ && lastPercent_ != 100) std::fputc('\n', stderr);
            throw Failure(f.code, std::string(f.what()) + "; nothing is stored");
        }
        group.commit("the import of " + file_.path);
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
            check(DBInsertCategory(&rec), "cannot add the category " + path + " to " + book_.where());
            c.number = rec.Record_Number;
            c.existing = true;
        }
        std::vector<ULONG> firstSide(nodes_.size(), 0);  // record number of a pair's side stored first
        std::size_t done = 0;
        for (const Step &st : order) {
            const Node &n = nodes_[st.node];
            const ImportRecord &r = st.otherSide ? *n.other : *n.rec;
            std::size_t target = st.otherSide ? n.linkTo : n.target;
            std::size_t linkTo = st.otherSide ? n.target : n.linkTo;
            std::string where = "stopped at " + at(r) + ": ";
            if (!n.other) {
                ULONG number = storeEntry(r, target, where);
                if (n.linkTo != kNone) link(number, linkTo, where);
            } else if (firstSide[st.node] == 0) {
                firstSide[st.node] = storeEntry(r, target, where);
            } else {
                link(firstSide[st.node], target, where);
            }
            progress(++done, added_);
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
        setText(e.Cleared, textFor(r.cleared, sizeof e.Cleared), "cleared mark");
        e.Category = categoryNumber(r.category);
        char error[256] = {};
        check(DBInsertAccountInfo(&e, 1, error), where + "cannot add the entry to " + book_.where());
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
        if (dry) line += " (dry run: nothing stored)";
        std::printf("%s\n", line.c_str());
        auto note = [](const std::string &s) { std::fprintf(stderr, "tulva: %s\n", s.c_str()); };
        if (file_.investmentSkipped)
            note(plural(file_.investmentSkipped, "investment record", "investment records") +
                 " of securities skipped");
        if (file_.otherSkipped) note(plural(file_.otherSkipped, "record", "records") + " of other lists skipped");
        if (textsCut_) note(plural(textsCut_, "text", "texts") + " cut to the length their field holds");
        for (const std::string &name : unknownTransfers_)
            note("no account '" + name + "': its transfers are stored as entries without a category");
    }

    static constexpr std::size_t kProgressAbove = 300;

    Book &book_;
    const ImportFile &file_;
    const ImportArgs &args_;
    BookModel model_;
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
    std::map<DedupKey, std::size_t> stored_;
    std::vector<Node> nodes_;
    std::size_t recordCount_ = 0, added_ = 0, skipped_ = 0, transfers_ = 0, textsCut_ = 0;
    std::size_t categoriesCreated_ = 0, accountsCreated_ = 0;
    bool showProgress_ = false;
    std::size_t lastPercent_ = 1000;
};

}  // namespace

void importFile(Book &book, const ImportFile &file, const ImportArgs &args) {
    Importer(book, file, args).run();
}

}  // namespace tulvacli
