/*
 * Renames and merges categories by planning first and writing afterwards. renameCategory and
 * mergeCategory each fill a Move in memory: the categories to make, a map from each old category
 * to its new place, and the list to hide. apply then sorts the affected entries by how they can be
 * changed, refuses the whole move if one of them cannot, and only then opens the group that makes
 * categories, moves entries, hides the old categories and commits. That order matters, because new
 * categories have no number until they are stored, and both the entries and the hidden marks need
 * it.
 */
#include "category_moves.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "book_model.h"

namespace tulvacli {
namespace {

char noImage[] = "";

// Where one old category's entries go: a category of the book, or one made
// by the move (an index into Move::made).
struct Target {
    // Used when `made` is empty; as a parent, 0 stands for the top level.
    ULONG number = 0;
    // An index and not a pointer, because Move::made grows while the plan is built and its
    // elements may shift in memory.
    std::optional<std::size_t> made;
};

// A category still to be stored. Its rec.Record_Number stays 0 until apply inserts it, and when
// madeParent is set rec.Parent is filled in only then.
struct MadeCategory {
    CATEGORY rec{};
    std::optional<std::size_t> madeParent;  // the parent is made by the move too
    std::string fullName;
    ULONG madeFor = 0;  // the old category it takes the place of; 0 for a missing parent
};

// The plan that apply carries out. `hidden` points into `tree`, so the tree must not be changed or
// reloaded once the subtree is taken. Each category in `hidden` needs an entry in `to`, since its
// mark names the category that replaces it.
struct Move {
    std::vector<CategoryNode> tree;  // the categories a person sees
    std::vector<MadeCategory> made;  // parents first
    std::map<ULONG, Target> to;      // every old category of the subtree
    std::vector<const CategoryNode *> hidden;  // the subtree, from its top
    ULONG mergedFrom = 0, mergedInto = 0;      // a merge's two categories
};

// The reference returned points into `tree` and lasts only as long as it does.
const CategoryNode &nodeOf(const std::vector<CategoryNode> &tree, ULONG number) {
    for (const CategoryNode &n : tree)
        if (n.record.Record_Number == number) return n;
    throw Failure(kExitData, "category #" + std::to_string(number) + " is not in the book");
}

// The category and everything below it, from the top down.
std::vector<const CategoryNode *> subtreeOf(const std::vector<CategoryNode> &tree, ULONG top) {
    // Relies on the tree being listed parents first, so that a subtree is the run of deeper nodes
    // after its top. With depths Food 0, Dining 1, Lunch 2, Groceries 1, the subtree of Dining is
    // Dining and Lunch: Groceries is not deeper than Dining and ends the run. An unknown `top`
    // gives an empty list.
    std::vector<const CategoryNode *> out;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree[i].record.Record_Number != top) continue;
        out.push_back(&tree[i]);
        for (std::size_t j = i + 1; j < tree.size() && tree[j].depth > tree[i].depth; ++j) out.push_back(&tree[j]);
        break;
    }
    return out;
}

bool inSubtree(const std::vector<const CategoryNode *> &subtree, ULONG number) {
    return std::any_of(subtree.begin(), subtree.end(),
                       [&](const CategoryNode *n) { return n->record.Record_Number == number; });
}

// Makes `old` anew below `parent`, and everything below it below the copy.
void remake(Move &m, const CategoryNode &old, Target parent, const std::string &name, const std::string &parentName) {
    // Appends the copy before going on to the children, which keeps `made` in parents-first order.
    // Renaming Food to Groceries with a child Dining gives made[0] Groceries, then made[1] Dining
    // with madeParent 0 and the full name Groceries:Dining.
    MadeCategory c;
    c.rec = old.record;  // kind, description, budget and tax schedule go along
    // Cleared because the copy is to be stored as a new record.
    c.rec.Record_Number = 0;
    c.rec.Parent = parent.number;
    setText(c.rec.Name, name, "category name");
    c.madeParent = parent.made;
    c.fullName = parentName.empty() ? name : parentName + ":" + name;
    c.madeFor = old.record.Record_Number;
    m.made.push_back(c);
    Target self{0, m.made.size() - 1};
    // Entered ahead of the recursion, whose test on `to` then lets a category be made only once.
    m.to[old.record.Record_Number] = self;
    std::string fullName = c.fullName;
    for (const CategoryNode &child : m.tree)
        if (child.record.Parent == old.record.Record_Number && m.to.count(child.record.Record_Number) == 0)
            remake(m, child, self, textOf(child.record.Name), fullName);
}

// Each child of `from` goes into `into`'s child of the same name, or is made
// anew below `into`.
void mergeChildren(Move &m, const CategoryNode &from, const CategoryNode &into,
                   const std::vector<const CategoryNode *> &subtree) {
    // Matches level by level, and a child without a counterpart takes its whole subtree along
    // through remake. Either way each category below `from` ends up in `to`.
    for (const CategoryNode &child : m.tree) {
        if (child.record.Parent != from.record.Record_Number || m.to.count(child.record.Record_Number)) continue;
        const CategoryNode *same = childNamed(m.tree, into.record.Record_Number, textOf(child.record.Name));
        // A namesake inside the subtree will itself be hidden, so it cannot receive entries.
        // Merging Food:Dining into Food when Food:Dining:Dining exists finds Food:Dining as the
        // namesake of the lowest one, which is therefore made anew below Food.
        if (same && !inSubtree(subtree, same->record.Record_Number)) {
            m.to[child.record.Record_Number] = Target{same->record.Record_Number, std::nullopt};
            mergeChildren(m, child, *same, subtree);
        } else {
            remake(m, child, Target{into.record.Record_Number, std::nullopt}, textOf(child.record.Name), into.fullName);
        }
    }
}

std::string plural(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Stores the move as one group: the categories to make, the entries and
// split lines, and the old categories hidden.
void apply(Book &book, Move &m, const std::string &what) {
    // Everything is read before anything is written, so the checks and the later rewriting work
    // from one state of the book.
    BookModel model = loadBookModel(book, true);
    // Without the split lines an entry whose lines must move would look like a plain one, and its
    // lines would stay on a hidden category.
    check(model.splitsResult, "cannot read the split lines of " + book.where() + ", so nothing is moved");

    // Category 0 means none and is left alone.
    auto moves = [&](ULONG category) { return category != 0 && m.to.count(category) != 0; };
    // A transfer's category is rewritten on both sides by the engine, so its
    // sides must agree; a transfer's split lines could only move by storing
    // the side anew, which would part it from its other side.
    std::vector<std::size_t> plain, rehome, transfers;
    std::vector<std::string> refused;
    std::set<ULONG> pairDone;
    for (std::size_t i = 0; i < model.entries.size(); ++i) {
        const ACC_INFO &t = model.entries[i].rec;
        auto lines = model.splits.find(t.Record_Number);
        // One line in a moved category is enough to have the entry stored anew. If only the
        // entry's own category moves, its lines stay as they are and it counts as plain.
        bool linesMove = lines != model.splits.end() &&
                         std::any_of(lines->second.begin(), lines->second.end(),
                                     [&](const SPLIT_INFO &s) { return moves(s.Category); });
        if (!linesMove && !moves(t.Category)) continue;
        std::string label = "entry " + std::to_string(t.Record_Number) + " of " +
                            model.accountLabel(model.entries[i].account);
        if (t.CrossNum == 0) {
            (linesMove ? rehome : plain).push_back(i);
            continue;
        }
        if (linesMove) {
            refused.push_back(label + " (a transfer with split lines)");
            continue;
        }
        // Keeps one update per pair. With entries 10 and 11 as the two sides, entry 10 is queued
        // and 11 noted, so 11 is passed over when its turn comes. The split line test stands
        // earlier, so a second side with moving lines is still refused.
        if (pairDone.count(t.Record_Number)) continue;
        auto partner = model.entryByNumber.find(t.CrossNum);
        // Both sides must name each other; a link in one direction is not taken as a pair.
        if (partner == model.entryByNumber.end() || model.entries[partner->second].rec.CrossNum != t.Record_Number) {
            refused.push_back(label + " (a transfer whose other side is not there; tulva check tells more)");
        } else if (model.entries[partner->second].rec.Category != t.Category) {
            refused.push_back(label + " (a transfer whose other side has another category)");
        } else {
            pairDone.insert(t.CrossNum);
            transfers.push_back(i);
        }
    }
    // Refusals are gathered so that one message names them all, and thrown before the group is
    // opened.
    if (!refused.empty()) {
        std::string list;
        for (const std::string &r : refused) list += (list.empty() ? " " : "; ") + r;
        throw Failure(kExitData, "nothing is moved: these entries cannot be moved to another category:" + list);
    }

    Group group(book);
    for (MadeCategory &c : m.made) {
        // The parent comes earlier in `made`, so the insert has already given it a number.
        if (c.madeParent) c.rec.Parent = m.made[*c.madeParent].rec.Record_Number;
        check(DBInsertCategory(&c.rec), "cannot add the category " + c.fullName + " to " + book.where());
        std::optional<CategoryKind> kind = recordedKind(c.rec.Cat_Type);
        std::string line = "added category #" + std::to_string(c.rec.Record_Number) + " " + c.fullName + " (" +
                           (kind ? kindName(*kind) : "kind from its entries");
        if (c.madeFor) line += ", for #" + std::to_string(c.madeFor) + " " + nodeOf(m.tree, c.madeFor).fullName;
        group.say(line + ")");
    }
    // Usable only after the loop above, as a made category's number is 0 before it is inserted.
    // at() throws for a category that is not part of the move.
    auto numberFor = [&](ULONG old) {
        const Target &t = m.to.at(old);
        return t.made ? m.made[*t.made].rec.Record_Number : t.number;
    };
    auto mapped = [&](ULONG category) { return moves(category) ? numberFor(category) : category; };

    std::size_t lineCount = 0;
    for (std::size_t i : plain) {
        // The engine is handed the entry before and after the change. `edited` is copied once the
        // names are blanked, so the two differ in the category alone.
        ACC_INFO work = model.entries[i].rec;
        // A plain entry compares as naming no account, so that the engine
        // makes no other side of names left from an earlier transfer.
        work.CrossHolder[0] = '\0';
        work.CrossName[0] = '\0';
        ACC_INFO edited = work;
        edited.Category = mapped(work.Category);
        check(DBUpdateAccountInfo(&work, &edited, noImage), "cannot change entry " + std::to_string(work.Record_Number));
    }
    for (std::size_t i : transfers) {
        // Here the account names stay in place, unlike for plain entries, because the engine has
        // to reach the other side.
        ACC_INFO work = model.entries[i].rec;
        ACC_INFO edited = work;
        edited.Category = mapped(work.Category);
        check(DBUpdateAccountInfo(&work, &edited, noImage),
              "cannot change the transfer of entry " + std::to_string(work.Record_Number));
    }
    std::vector<std::string> renumbered;
    for (std::size_t i : rehome) {
        const ACC_INFO &old = model.entries[i].rec;
        // The engine gets a copy to work on, so `old` still holds the full entry for storing it
        // anew.
        ACC_INFO gone = old;
        check(DBDeleteAccountInfo(&gone), "cannot take entry " + std::to_string(old.Record_Number) + " away");
        ACC_INFO fresh = old;
        fresh.Category = mapped(old.Category);
        fresh.Balance = 0;
        char error[256] = {};
        check(DBInsertAccountInfo(&fresh, 1, error),
              "cannot store entry " + std::to_string(old.Record_Number) + " anew with its split lines");
        // All lines are stored again, not just the moved ones, because they must refer to the
        // entry's new number. Of three lines with one in a moved category, three are inserted and
        // lineCount grows by one.
        for (const SPLIT_INFO &line : model.splits.at(old.Record_Number)) {
            SPLIT_INFO s = line;
            s.Account_Ref = fresh.Record_Number;
            s.Category = mapped(line.Category);
            lineCount += moves(line.Category);
            check(DBInsertSplitInfo(&s), "cannot store a split line of entry " + std::to_string(fresh.Record_Number));
        }
        renumbered.push_back(std::to_string(old.Record_Number) + " is " + std::to_string(fresh.Record_Number));
    }
    if (m.mergedInto && model.kindOf(m.mergedFrom) != model.kindOf(m.mergedInto))
        group.say("  the entries of " + model.categoryName(m.mergedFrom) + " (" + kindName(model.kindOf(m.mergedFrom)) +
                  ") count as " + kindName(model.kindOf(m.mergedInto)) + " in " + model.categoryName(m.mergedInto) +
                  " now");
    std::string hiddenNames;
    for (const CategoryNode *n : m.hidden) {
        CATEGORY c = n->record;
        // The mark carries the number of the category that took this one's place, and replaces the
        // description. The field is cleared first so that nothing of a longer old text remains
        // behind it.
        std::string mark = hiddenMarkFor(numberFor(c.Record_Number));
        std::fill(std::begin(c.Descrip), std::end(c.Descrip), '\0');
        setText(c.Descrip, mark, "description");
        check(DBChangeCategory(&c), "cannot hide the category " + n->fullName + " in " + book.where());
        hiddenNames += (hiddenNames.empty() ? "" : ", ") + n->fullName;
    }
    // `transfers` holds one index per pair but both sides changed: 3 plain, 1 stored anew and 2
    // transfers make 8 entries.
    std::size_t entryCount = plain.size() + rehome.size() + 2 * transfers.size();
    group.say("moved " + plural(entryCount, "entry", "entries") + " and " +
              plural(lineCount, "split line", "split lines") + " (" + what + ")");
    if (!renumbered.empty()) {
        std::string list;
        for (const std::string &r : renumbered) list += (list.empty() ? "" : ", ") + r;
        group.say("  entries stored anew with their split lines: " + list);
    }
    group.say("hid " + hiddenNames + " (the book keeps them; tulva categories --hidden lists them)");
    // The last step, so a failure thrown earlier leaves the group uncommitted.
    group.commit("the move of " + what);
}

}  // namespace

void renameCategory(Book &book, std::string_view from, std::string_view newName) {
    std::vector<std::string> parts = splitCategoryName(newName);
    Move m;
    m.tree = loadCategoryTree(book);
    // `old` refers into m.tree, which from here on must stay as loaded.
    const CategoryNode &old = nodeOf(m.tree, resolveCategory(book, from).Record_Number);
    std::vector<const CategoryNode *> subtree = subtreeOf(m.tree, old.record.Record_Number);
    if (old.fullName == newName)
        throw Failure(kExitData, "category " + old.fullName + " is named so already");

    // The parents NEW names: those the book has (with or without regard to
    // letter case), then those to make.
    ULONG parent = 0;
    std::string parentName;
    // Counts the leading parents found in the book. For Home:Garden:Tools with only Home present
    // it ends at 1, so Garden is made below and Tools is left to remake. The last name is not
    // looked up here, because it is the new name itself.
    std::size_t known = 0;
    for (; known + 1 < parts.size(); ++known) {
        const CategoryNode *n = childNamed(m.tree, parent, parts[known]);
        if (!n) break;
        // Catches Food renamed to Food:Old, where the parent found is the category being hidden.
        if (inSubtree(subtree, n->record.Record_Number))
            throw Failure(kExitData, "category " + old.fullName + " cannot go below itself (" + std::string(newName) + ")");
        parent = n->record.Record_Number;
        parentName = n->fullName;
    }
    // A sibling of the new name in another letter case is the same name to
    // a person; the category itself may change its letter case.
    if (known + 1 == parts.size())
        for (const CategoryNode &n : m.tree)
            if (n.record.Parent == parent && lowered(textOf(n.record.Name)) == lowered(parts.back()) &&
                n.record.Record_Number != old.record.Record_Number)
                throw Failure(kExitData, "category " + n.fullName + " exists already (tulva category merge " +
                                             old.fullName + " " + n.fullName + " moves the entries into it)");
    // Steps down through the parents to make: the first hangs below an existing category or the
    // top level, each later one below the index of the one before. madeFor stays 0 for them, as
    // they replace nothing.
    Target at{parent, std::nullopt};
    for (std::size_t i = known; i + 1 < parts.size(); ++i) {
        MadeCategory c;
        c.rec.Parent = at.number;
        c.rec.Cat_Type = old.record.Cat_Type;
        setText(c.rec.Name, parts[i], "category name");
        c.madeParent = at.made;
        c.fullName = parentName.empty() ? parts[i] : parentName + ":" + parts[i];
        m.made.push_back(c);
        at = Target{0, m.made.size() - 1};
        parentName = c.fullName;
    }
    // Must follow the loop, since the missing parents have to precede the copy in `made`.
    remake(m, old, at, parts.back(), parentName);
    m.hidden = subtree;
    apply(book, m, old.fullName + " renamed " + std::string(newName));
}

void mergeCategory(Book &book, std::string_view from, std::string_view into) {
    Move m;
    m.tree = loadCategoryTree(book);
    const CategoryNode &old = nodeOf(m.tree, resolveCategory(book, from).Record_Number);
    const CategoryNode &target = nodeOf(m.tree, resolveCategory(book, into).Record_Number);
    std::vector<const CategoryNode *> subtree = subtreeOf(m.tree, old.record.Record_Number);
    // Tested before the subtree check, which would also match because a subtree includes its own
    // top, but with a misleading message.
    if (target.record.Record_Number == old.record.Record_Number)
        throw Failure(kExitData, "category " + old.fullName + " cannot be merged into itself");
    if (inSubtree(subtree, target.record.Record_Number))
        throw Failure(kExitData, "category " + old.fullName + " cannot be merged into " + target.fullName +
                                     ", which is below it");
    // mergeChildren enters only what lies below `old`, so the top itself is mapped here.
    m.to[old.record.Record_Number] = Target{target.record.Record_Number, std::nullopt};
    mergeChildren(m, old, target, subtree);
    // Set for merges only: a rename keeps the recorded kind, while a merge may put entries under
    // another kind, which apply then reports.
    m.mergedFrom = old.record.Record_Number;
    m.mergedInto = target.record.Record_Number;
    m.hidden = subtree;
    apply(book, m, old.fullName + " merged into " + target.fullName);
}

}  // namespace tulvacli
