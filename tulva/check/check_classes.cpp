// The rules of classes: texts with their terminators, and the class index
// holding each record's name, zero after it, in name order.
#include "check_frame.h"
#include "index_entries.h"

namespace tulva::check {

// Follows each entry of the class index to its record through ulAccts. The record is only reported
// on; the entry is built anew from the record's name and number and handed to finishIndex with the
// others.
void healClasses(Frame &b) {
    std::set<ULONG> numbers;
    std::vector<Out<CLASSNAME_IDX>> out;
    for (const auto &[at, e] : b.classes) {
        const ULONG pos = e.ulAccts;
        const CLASS r = b.rec<CLASS>(pos);
        // The first class with a number passes and later ones are reported, frozen ones included.
        if (!numbers.insert(r.Record_Number).second)
            b.reportData(TULVA_FIND_NUMBER_SHARED, pos, r.Record_Number, "a number of its own",
                         "number " + num(r.Record_Number), "another class has this number");
        if (b.frozen(pos)) {
            // A frozen record's entry stays as stored, so that the index does not lose it.
            out.push_back({e, at, false});
            continue;
        }
        FieldList open;
        if (!terminated(r.Name)) open.add("name");
        if (!terminated(r.Descrip)) open.add("description");
        if (!open.empty())
            b.reportData(TULVA_FIND_RECORD_TEXT, pos, r.Record_Number, "terminated texts", "unterminated: " + open.text(),
                         "a text of the class runs to the end of its field without a terminator");
        const CLASSNAME_IDX want = entries::className(pos, r.Record_Number, r.Name);
        // A differing name can belong at another place in the order, so it marks the entry as
        // moved. With the same name, differing bytes are reported as padding and the entry is
        // replaced without that mark.
        const bool moved = textOf(want.Name) != textOf(e.Name);
        if (moved)
            b.report(TULVA_FIND_ENTRY_MISMATCH, kFiles[kClassIdx].name, at, pos, r.Record_Number,
                     quoted(textOf(want.Name)), quoted(textOf(e.Name)), "the class entry's name is not its record's");
        else if (!sameBytes(want, e))
            b.report(TULVA_FIND_ENTRY_PADDING, kFiles[kClassIdx].name, at, pos, r.Record_Number, "zero bytes",
                     "other bytes", "the class entry has bytes other than zero after its name or in its gap");
        out.push_back({want, at, moved});
    }
    b.finishIndex(kClassIdx, std::move(out),
                  [](const CLASSNAME_IDX &x, const CLASSNAME_IDX &y) {
                      // The number is passed along with the name so that classes of the same name
                      // still have a fixed order.
                      return entries::compareClassName(textOf(x.Name), x.ulRecNum, y) < 0;
                  },
                  [](const CLASSNAME_IDX &e) { return quoted(textOf(e.Name)) + ", number " + num(e.ulRecNum); });
}

}  // namespace tulva::check
