// The rules of the split lines: their index and their texts.
#include "check_frame.h"

namespace tulva::check {

// Checks the split lines whose entries agree with their records, then joins to them the entries
// that name another reference, and hands both to finishIndex, so that no entry of either list is
// lost when the index is set anew in order of reference. Control characters in a memo are the one
// thing changed in a record. The other flaws are only reported.
void healSplits(Frame &b) {
    std::vector<Out<SPLITINFO_IDX>> out;
    for (const auto &[at, e] : b.splits) {
        out.push_back({e, at, false});
        SPLIT_INFO s = b.rec<SPLIT_INFO>(e.ulAccts);
        if (e.ulRecNum >= 0x80000000u)
            b.report(TULVA_FIND_NUMBER_RANGE, kFiles[kSplitIdx].name, at, e.ulAccts, s.Record_Number,
                     "a reference below 2147483648", "reference " + num(e.ulRecNum),
                     "the split line's reference is beyond the order of the split index");
        if (!b.frozen(e.ulAccts) && !countable(s.Amount))
            b.reportData(TULVA_FIND_BAD_AMOUNT, e.ulAccts, s.Record_Number, "an amount within 10^13 either way",
                         exact(s.Amount), "the split line's amount is not a number or lies beyond 10^13 either way");
        if (!terminated(s.Memo))
            b.reportData(TULVA_FIND_RECORD_TEXT, e.ulAccts, s.Record_Number, "terminated texts", "unterminated: memo",
                         "the split line's memo runs to the end of its field without a terminator");
        // The frozen test must come first, for blankControls alters the copy as it looks. The
        // blanks reach the book only through the put below.
        if (!b.frozen(e.ulAccts) && blankControls(s.Memo)) {
            b.reportData(TULVA_FIND_RECORD_TEXT, e.ulAccts, s.Record_Number, "texts without control characters",
                         "control characters in: memo",
                         "the split line's memo holds control characters; the repair turns them into blanks",
                         TULVA_MEND_REPAIR);
            b.put(e.ulAccts, s);
        }
    }
    // Entries that name another reference than their records stay: what
    // the line's reference was is for a person to say.
    for (const auto &[at, e] : b.splitMismatch) {
        ULONG pos = e.ulAccts;
        SPLIT_INFO s = b.rec<SPLIT_INFO>(pos);
        b.report(TULVA_FIND_SPLIT_ENTRY, kFiles[kSplitIdx].name, at, pos, s.Record_Number,
                 "reference " + num(s.Account_Ref), "reference " + num(e.ulRecNum),
                 "the split entry names another reference than the record at its position");
        // These come after all the others here, whatever their entry numbers; finishIndex first
        // sorts by entry number, so order is still judged as the file has it. The entry keeps its
        // own reference as its key.
        out.push_back({e, at, false});
    }
    b.finishIndex(kSplitIdx, std::move(out),
                  [](const SPLITINFO_IDX &x, const SPLITINFO_IDX &y) { return x.ulRecNum < y.ulRecNum; },
                  [](const SPLITINFO_IDX &e) { return "reference " + num(e.ulRecNum); });
}

}  // namespace tulva::check
