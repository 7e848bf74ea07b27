// The rules of the categories: their two indexes, their texts, and the
// tree their parents make.
#include "check_frame.h"
#include "index_entries.h"
#include "sorted_index.h"

namespace tulva::check {
namespace {

// A category entry with its number and its own parent or type and name
// (a name without a terminator is cut to the field).
template <class E>
E categoryEntry(ULONG pos, ULONG number, ULONG key, const char *name) {
    // The entry type picks the index: for CATPNAME_IDX the key is the parent, otherwise the type.
    if constexpr (std::is_same_v<E, CATPNAME_IDX>)
        return entries::categoryParentName(pos, number, key, name);
    else
        return entries::categoryTypeName(pos, number, key, name);
}

// These two overloads let one template and one pair of lambdas serve both category indexes.
ULONG categoryKey(const CATPNAME_IDX &e) { return e.ulParent; }
ULONG categoryKey(const CATTYPENAME_IDX &e) { return e.ulType; }

// Gives the entry one category index should hold for a record, and reports how the stored one
// differs. A stored entry keeps its own key and name; only its number and the bytes after its name
// are put right. The record's key and name are used just when the entry is missing, so recordKey
// matters in that case alone.
template <class E>
Out<E> categoryOut(Frame &b, int f, const std::pair<LONG, E> *was, ULONG pos, const CATEGORY &c, ULONG recordKey) {
    if (!was) {
        b.report(TULVA_FIND_ENTRY_MISSING, kFiles[f].name, TULVA_NO_ENTRY, pos, c.Record_Number,
                 "an entry for category " + num(c.Record_Number), "none",
                 "the category is in the other category index but not in this one");
        return {categoryEntry<E>(pos, c.Record_Number, recordKey, c.Name), -1, true};
    }
    const E &e = was->second;
    // Built from the entry's own key and name, so a difference in bytes can come only from the
    // number, a name without its terminator, or the bytes around them.
    E want = categoryEntry<E>(pos, c.Record_Number, categoryKey(e), e.Name);
    // A name that fills its field without a terminator comes back shorter. That changes a text the
    // order depends on, so it is passed on as a change of key.
    bool nameCut = textOf(e.Name) != textOf(want.Name);
    if (!sameBytes(e, want)) {
        // One finding for each entry at most: a wrong number hides a fault in the padding, though
        // both are mended by the same new entry.
        if (e.ulRecNum != c.Record_Number)
            b.report(TULVA_FIND_ENTRY_MISMATCH, kFiles[f].name, was->first, pos, c.Record_Number,
                     "category " + num(c.Record_Number), "category " + num(e.ulRecNum),
                     "the category entry names another number than its record");
        else
            b.report(TULVA_FIND_ENTRY_PADDING, kFiles[f].name, was->first, pos, c.Record_Number, "zero bytes",
                     nameCut ? "a name without its terminator" : "other bytes",
                     "the entry's bytes after its name are not zero");
    }
    return {want, was->first, nameCut};
}

}  // namespace

// Works in two passes. The first mends numbers and texts, collects the entries of both indexes and
// notes which numbers exist. The second reads the mended records again and judges parents, which
// it can do only when the numbers are complete, because a parent may come later in b.cats than its
// child.
void healCategories(Frame &b) {
    std::vector<Out<CATPNAME_IDX>> pOut;
    std::vector<Out<CATTYPENAME_IDX>> yOut;
    std::map<ULONG, ULONG> firstAt;
    std::set<ULONG> numbers;  // of every category in use
    for (const auto &row : b.cats) {
        CATEGORY c = b.rec<CATEGORY>(row.pos);
        // As with accounts, the record gives way only when both entries agree on another number.
        // If they disagree with each other, the record's number stands and categoryOut reports the
        // entries.
        if (!b.frozen(row.pos) && row.a && row.b && row.a->second.ulRecNum == row.b->second.ulRecNum &&
            row.a->second.ulRecNum != c.Record_Number) {
            b.reportData(TULVA_FIND_RECORD_NUMBER, row.pos, row.a->second.ulRecNum,
                         "category " + num(row.a->second.ulRecNum), "category " + num(c.Record_Number),
                         "the category record's number differs from the one both category indexes hold");
            c.Record_Number = row.a->second.ulRecNum;
            b.put(row.pos, c);
        }
        // Blanked before categoryOut is called, so that an entry made for a missing one takes the
        // blanked name.
        if (!b.frozen(row.pos)) {
            FieldList blanked;
            if (blankControls(c.Name)) blanked.add("name");
            if (blankControls(c.Descrip)) blanked.add("description");
            if (!blanked.empty()) {
                b.reportData(TULVA_FIND_RECORD_TEXT, row.pos, c.Record_Number, "texts without control characters",
                             "control characters in: " + blanked.text(),
                             "category texts hold control characters; the repair turns them into blanks",
                             TULVA_MEND_REPAIR);
                b.put(row.pos, c);
            }
        }
        pOut.push_back(categoryOut(b, kCatNameIdx, row.a, row.pos, c, c.Parent));
        yOut.push_back(categoryOut(b, kCatTypeIdx, row.b, row.pos, c, c.Cat_Type));
        numbers.insert(c.Record_Number);
        if (b.frozen(row.pos)) continue;
        auto [it, fresh] = firstAt.emplace(c.Record_Number, row.pos);
        if (!fresh)
            b.reportData(TULVA_FIND_NUMBER_SHARED, row.pos, c.Record_Number, "one category numbered " + num(c.Record_Number),
                         "another at position " + num(it->second), "two categories share one number");
    }
    // The parent or type decides first, and the name among entries with the same one.
    auto less = [](const auto &x, const auto &y) {
        return sidx::compareNumberText(categoryKey(x), textOf(x.Name), categoryKey(y), textOf(y.Name)) < 0;
    };
    auto show = [](const auto &e) { return num(categoryKey(e)) + " " + quoted(textOf(e.Name)); };
    b.finishIndex(kCatNameIdx, std::move(pOut), less, show);
    b.finishIndex(kCatTypeIdx, std::move(yOut), less, show);

    // Parents and circles, by the parents the records hold; frozen
    // records count as there but are not followed.
    std::map<ULONG, ULONG> parentOf;
    for (const auto &row : b.cats) {
        if (b.frozen(row.pos)) continue;
        CATEGORY c = b.rec<CATEGORY>(row.pos);
        // Where two categories share a number, emplace keeps the parent of the first, so the walk
        // has just one way on from each number.
        parentOf.emplace(c.Record_Number, c.Parent);
    }
    // A number not met yet reads as 0. The states last over all rows, so each chain is followed
    // once and a circle is reported once, however many categories lead into it.
    std::map<ULONG, int> state;  // 1 on the walk now, 2 done
    for (const auto &row : b.cats) {
        if (b.frozen(row.pos)) continue;
        CATEGORY c = b.rec<CATEGORY>(row.pos);
        if (!terminated(c.Name) || !terminated(c.Descrip))
            b.reportData(TULVA_FIND_RECORD_TEXT, row.pos, c.Record_Number, "terminated texts",
                         !terminated(c.Name) ? "unterminated: name" : "unterminated: description",
                         "category texts run to the end of their fields without a terminator");
        // Parent 0 marks a category at the top and needs no record.
        if (c.Parent != 0 && !numbers.count(c.Parent))
            b.reportData(TULVA_FIND_CATEGORY_PARENT, row.pos, c.Record_Number, "a category numbered " + num(c.Parent),
                         "none", "the category's parent does not exist");
        std::vector<ULONG> walk;
        ULONG n = c.Record_Number;
        while (true) {
            int &s = state[n];
            if (s == 2) break;
            if (s == 1) {
                // Back at a category of this walk: the circle runs from it.
                std::string circle;
                // Categories before the circle are left out. With parents 4 to 7, 7 to 9 and 9 to
                // 7, a walk from 4 holds 4, 7, 9 when it meets 7 again, and the text is "7 > 9 >
                // 7". The finding carries number 7 but the position of category 4, where the walk
                // began.
                auto from = std::find(walk.begin(), walk.end(), n);
                for (auto it = from; it != walk.end(); ++it) circle += num(*it) + " > ";
                circle += num(n);
                b.reportData(TULVA_FIND_CATEGORY_CYCLE, row.pos, n, "a chain of parents that ends at the top", circle,
                             "the categories' parents lead round in a circle");
                break;
            }
            s = 1;
            walk.push_back(n);
            auto p = parentOf.find(n);
            // The chain ends at the top, or at a parent that is absent or frozen, as neither of
            // these is in parentOf.
            if (p == parentOf.end() || p->second == 0 || !parentOf.count(p->second)) break;
            n = p->second;
        }
        // Marks the whole walk as done, also after a circle. Left at 1, these numbers would look
        // like a circle to the next walk that reaches them.
        for (ULONG w : walk) state[w] = 2;
    }
}

}  // namespace tulva::check
