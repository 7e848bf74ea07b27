// The rules of the accounts: their two indexes, their texts and their
// balances.
#include "check_frame.h"
#include "index_entries.h"

namespace tulva::check {
namespace {

// Every text field of an account, with its name for a person.
template <class A, class Visit>
void eachText(A &a, Visit &&visit) {
    visit(a.Account_Holder, "holder");
    visit(a.Account_Name, "name");
    visit(a.Account_Number, "account number");
    visit(a.Type_Name, "type name");
    visit(a.Contact, "contact");
    visit(a.Phone, "phone");
    visit(a.Comments, "comments");
    visit(a.Active_From, "active from");
    visit(a.Active_To, "active to");
    visit(a.Expired, "expired");
}

// Control characters in the texts become blanks (a terminal would act on
// them when the texts are shown).
void blankTexts(Frame &b, ULONG pos, ACCOUNT &a) {
    FieldList blanked;
    // The visitor takes each field by reference, so the blanking changes the caller's record
    // itself and healAccounts goes on with the blanked texts.
    eachText(a, [&](auto &field, const char *name) {
        if (blankControls(field)) blanked.add(name);
    });
    // A record without control characters is neither reported nor written.
    if (blanked.empty()) return;
    b.reportData(TULVA_FIND_RECORD_TEXT, pos, a.Record_Number, "texts without control characters",
                 "control characters in: " + blanked.text(),
                 "account texts hold control characters; the repair turns them into blanks", TULVA_MEND_REPAIR);
    b.put(pos, a);
}

}  // namespace

// One pass over the accounts. A row joins a record's position with its entry in the holder/name
// index (row.a) and in the account-number index (row.b); either can be absent. From the record it
// builds the two entries that ought to be there, reports where the stored ones differ, and
// collects the built ones for finishIndex, which gets both lists after the loop. It also fills
// accountNumbers and sharedAccountNumbers; healAccountBalances reads the latter, so it has to run
// after this.
void healAccounts(Frame &b) {
    std::vector<Out<ACCOUNT_IDX>> hOut;
    std::vector<Out<ACCOUNTNUMBER_IDX>> nOut;
    std::map<ULONG, ULONG> firstAt;  // number -> position
    for (const auto &row : b.accounts) {
        ACCOUNT a = b.rec<ACCOUNT>(row.pos);
        // A frozen record is not changed and its own data is not judged, but its entries are still
        // compared and its number still counts as present.
        bool cold = b.frozen(row.pos);
        // The record's number gives way only when both indexes hold the same other number, two
        // against one. With 12 in both entries and 7 in the record, the record becomes 12; with 12
        // and 13 in the entries it stays 7, and both entries are reported as mismatches further
        // down. The bound of 0xFFFF protects the cast to USHORT: 65537 would be cut to 1.
        if (!cold && row.a && row.b && row.a->second.ulRecNo == row.b->second.ulRecNo &&
            row.a->second.ulRecNo <= 0xFFFF && row.a->second.ulRecNo != a.Record_Number) {
            b.reportData(TULVA_FIND_RECORD_NUMBER, row.pos, row.a->second.ulRecNo,
                         "account " + num(row.a->second.ulRecNo), "account " + num(a.Record_Number),
                         "the account record's number differs from the one both account indexes hold");
            // Done before h and n are built, so that they carry the mended number and agree with
            // the entries.
            a.Record_Number = static_cast<USHORT>(row.a->second.ulRecNo);
            b.put(row.pos, a);
        }
        // Before the entries are made: they take the texts as blanked.
        if (!cold) blankTexts(b, row.pos, a);
        ACCOUNT_IDX h = entries::holderName(row.pos, a.Record_Number, a.Account_Holder, a.Account_Name);
        ACCOUNTNUMBER_IDX n = entries::accountNumber(row.pos, a.Record_Number, a.Account_Number);
        std::string label = quoted(keyOf(a.Account_Holder)) + ":" + quoted(keyOf(a.Account_Name));
        if (row.a) {
            const ACCOUNT_IDX &was = row.a->second;
            // The same number and texts mean the entry still names the right account, so any bytes
            // that differ are reported as padding and not as a mismatch.
            bool sameKey = was.ulRecNo == h.ulRecNo && textOf(was.Holder) == textOf(h.Holder) &&
                           textOf(was.Name) == textOf(h.Name);
            if (!sameBytes(was, h)) {
                if (sameKey)
                    b.report(TULVA_FIND_ENTRY_PADDING, kFiles[kHolderIdx].name, row.a->first, row.pos, a.Record_Number,
                             "zero bytes", "other bytes", "the entry's bytes after its texts are not zero");
                else
                    b.report(TULVA_FIND_ENTRY_MISMATCH, kFiles[kHolderIdx].name, row.a->first, row.pos,
                             a.Record_Number, "account " + num(h.ulRecNo) + " " + label,
                             "account " + num(was.ulRecNo) + " " + quoted(textOf(was.Holder)) + ":" +
                               quoted(textOf(was.Name)),
                             "the holder/name entry disagrees with its account record");
            }
            // The built entry goes on whether or not the stored one was right. The last value
            // tells whether the texts that decide the order have changed; a wrong number or
            // padding alone leaves it false.
            hOut.push_back({h, row.a->first, !(textOf(was.Holder) == textOf(h.Holder) && textOf(was.Name) == textOf(h.Name))});
        } else {
            b.report(TULVA_FIND_ENTRY_MISSING, kFiles[kHolderIdx].name, TULVA_NO_ENTRY, row.pos, a.Record_Number,
                     "an entry for account " + num(a.Record_Number), "none",
                     "the account is in the account-number index but not in the holder/name index");
            // No entry is stored, so there is no old place to give: -1 stands for it, and the
            // entry counts as changed.
            hOut.push_back({h, -1, true});
        }
        if (row.b) {
            const ACCOUNTNUMBER_IDX &was = row.b->second;
            bool sameKey = was.ulRecNo == n.ulRecNo && textOf(was.Account_Number) == textOf(n.Account_Number);
            if (!sameBytes(was, n)) {
                if (sameKey)
                    b.report(TULVA_FIND_ENTRY_PADDING, kFiles[kNumberIdx].name, row.b->first, row.pos, a.Record_Number,
                             "zero bytes", "other bytes", "the entry's bytes after its text are not zero");
                else
                    b.report(TULVA_FIND_ENTRY_MISMATCH, kFiles[kNumberIdx].name, row.b->first, row.pos,
                             a.Record_Number, "account " + num(n.ulRecNo) + " " + quoted(keyOf(a.Account_Number)),
                             "account " + num(was.ulRecNo) + " " + quoted(textOf(was.Account_Number)),
                             "the account-number entry disagrees with its account record");
            }
            // As for the holder index, only a changed text sets the last value, since this index
            // is ordered by the account number's text alone.
            nOut.push_back({n, row.b->first, textOf(was.Account_Number) != textOf(n.Account_Number)});
        } else {
            b.report(TULVA_FIND_ENTRY_MISSING, kFiles[kNumberIdx].name, TULVA_NO_ENTRY, row.pos, a.Record_Number,
                     "an entry for account " + num(a.Record_Number), "none",
                     "the account is in the holder/name index but not in the account-number index");
            nOut.push_back({n, -1, true});
        }
        // This stands before the test for cold, so that frozen accounts count as existing. They do
        // not enter firstAt, so a frozen account never makes another one's number a shared one.
        b.accountNumbers.insert(a.Record_Number);
        if (cold) continue;
        // emplace leaves the first position in place when the number is already known. With number
        // 5 at positions 3, 8 and 9, the findings are made at 8 and 9, and both name position 3.
        auto [it, fresh] = firstAt.emplace(a.Record_Number, row.pos);
        if (!fresh) {
            b.sharedAccountNumbers.insert(a.Record_Number);
            b.reportData(TULVA_FIND_NUMBER_SHARED, row.pos, a.Record_Number, "one account numbered " + num(a.Record_Number),
                         "another at position " + num(it->second), "two accounts share one number");
        }
        // The limit is only reported; the record is not changed for it.
        if (!countable(a.Account_Limit))
            b.reportData(TULVA_FIND_BAD_AMOUNT, row.pos, a.Record_Number, "a limit within 10^13 either way",
                         exact(a.Account_Limit), "the account's limit is not a number or lies beyond 10^13 either way");
        FieldList missing;
        eachText(a, [&](auto &field, const char *name) {
            if (!terminated(field)) missing.add(name);
        });
        if (!missing.empty())
            b.reportData(TULVA_FIND_RECORD_TEXT, row.pos, a.Record_Number, "terminated texts",
                         "unterminated: " + missing.text(),
                         "account texts run to the end of their fields without a terminator");
    }
    auto showH = [](const ACCOUNT_IDX &e) { return quoted(textOf(e.Holder)) + ":" + quoted(textOf(e.Name)); };
    auto showN = [](const ACCOUNTNUMBER_IDX &e) { return quoted(textOf(e.Account_Number)); };
    b.finishIndex(kHolderIdx, std::move(hOut),
                  [](const ACCOUNT_IDX &x, const ACCOUNT_IDX &y) {
                    // Holder and Name are compared as one run of bytes, Name lying directly behind
                    // Holder, so the holder decides first and the name second. The bytes after a
                    // terminator take part too, which is why the entries must be zero there: "Ann"
                    // then comes before "Anna", as 0 is less than "a".
                    return std::memcmp(x.Holder, y.Holder, sizeof x.Holder + sizeof x.Name) < 0;
                  },
                  showH);
    b.finishIndex(kNumberIdx, std::move(nOut),
                  [](const ACCOUNTNUMBER_IDX &x, const ACCOUNTNUMBER_IDX &y) {
                    // The order is that of the bytes, not of the numbers' values: "10" comes
                    // before "9".
                    return std::memcmp(x.Account_Number, y.Account_Number, sizeof x.Account_Number) < 0;
                  },
                  showN);
}

// Sets each balance to the sum of the account's transactions as gathered in b.stats. It needs
// those stats and the shared numbers from healAccounts to be complete, and it reads the records
// again, so that it works on the numbers mended there.
void healAccountBalances(Frame &b) {
    for (const auto &row : b.accounts) {
        if (b.frozen(row.pos)) continue;
        ACCOUNT a = b.rec<ACCOUNT>(row.pos);
        if (b.sharedAccountNumbers.count(a.Record_Number)) continue;  // whose transactions are whose cannot be told
        // The test with count() keeps operator[] from adding an empty entry to b.stats for an
        // account that has none.
        AccountStats s = b.stats.count(a.Record_Number) ? b.stats[a.Record_Number] : AccountStats{};
        // With broken stats the balance is neither reported nor changed.
        if (s.broken) continue;
        // Floating-point sums can differ in their last digits with the order of adding, so a
        // difference within a tolerance taken from s.sizes counts as equal and the record is not
        // written.
        if (closeTo(a.Account_Balance, s.total, tolerance(s.sizes))) continue;
        auto [e, f] = amounts(s.total, a.Account_Balance);
        b.reportData(TULVA_FIND_ACCOUNT_BALANCE, row.pos, a.Record_Number, "balance " + e, "balance " + f,
                     "the account's balance is not the sum of its transactions");
        a.Account_Balance = s.total;
        b.put(row.pos, a);
    }
}

}  // namespace tulva::check
