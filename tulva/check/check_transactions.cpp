// The rules of the transactions: their two indexes, the running balances
// and day sequence numbers of each account's transactions in date order,
// their texts, and the links between the two sides of a transfer.
#include <unordered_map>

#include "check_frame.h"
#include "datetext.h"
#include "index_entries.h"
#include "sorted_index.h"

namespace tulva::check {
namespace {

// Every text field of a transaction but its date, with its name for a
// person.
template <class Visit>
void eachText(ACC_INFO &t, Visit &&visit) {
    // Each field is handed over as the array itself, not as a pointer, so that the visitor knows
    // its size and can change the text in the caller's copy.
    visit(t.CrossHolder, "partner holder");
    visit(t.CrossName, "partner name");
    visit(t.Cleared, "cleared");
    visit(t.Chk_Num, "check number");
    visit(t.Payee, "payee");
    visit(t.Memo, "memo");
}

bool txCounter(Frame &b, ULONG &value);
void finishDateIndex(Frame &b, std::vector<Out<ACCINFOREFDT_IDX>> out);
void renumber(Frame &b, std::size_t i, USHORT number);

}  // namespace

namespace {

// The transaction counter's value, when its file and cell can be read.
bool txCounter(Frame &b, ULONG &value) {
    const Bytes &f = b.want[kTxCounter];
    // On false `value` is left as it was, so the caller must look at the result before using it.
    if (f.size() < 4) return false;
    ULONG cell = get32(f, 0);
    if (!b.fits(cell, 4)) return false;
    // The file holds the position of a cell, and the cell holds the number. It is read as the data
    // file has it, without what the rules changed.
    b.data.readDisk(cell, &value, sizeof value);
    return true;
}

}  // namespace

// Builds for each transaction the entry that its record calls for in either index and compares it
// with the one found. Where the two disagree the record wins, except for a number that was never
// handed out. It leaves numIdx for healTransfers and dateIdx for walkTransactions, so it must run
// before both.
void healTransactionEntries(Frame &b) {
    std::vector<Out<ACCINFO_IDX>> xOut;
    std::vector<Out<ACCINFOREFDT_IDX>> dOut;
    ULONG counter = 0;
    bool haveCounter = txCounter(b, counter);
    for (const auto &row : b.txs) {
        ACC_INFO t = b.rec<ACC_INFO>(row.pos);
        // A number above every number handed out is the record's damage,
        // when its entry holds one that was handed out.
        if (row.a && !b.frozen(row.pos) && haveCounter && t.Record_Number > counter &&
            row.a->second.ulRecNum <= counter && row.a->second.ulRecNum != 0) {
            // With the counter at 120, an entry naming 57 and a record numbered 9000, the record
            // becomes 57. An entry naming 0 or 130 is no better than the record, and the record's
            // number is kept.
            b.reportData(TULVA_FIND_RECORD_NUMBER, row.pos, row.a->second.ulRecNum,
                         "transaction " + num(row.a->second.ulRecNum), "transaction " + num(t.Record_Number),
                         "the transaction record's number lies above the transaction counter; its entry's is taken");
            // Changed before the entries are built from `t`, or the sound entry would be told as a
            // mismatch and replaced by one with the bad number.
            t.Record_Number = row.a->second.ulRecNum;
            b.put(row.pos, t);
        }
        if (!b.frozen(row.pos) && t.Record_Number >= 0x80000000u)
            b.reportData(TULVA_FIND_NUMBER_RANGE, row.pos, t.Record_Number, "a number below 2147483648",
                         num(t.Record_Number), "the transaction's number is beyond the order of the record-number index");
        ACCINFO_IDX x = entries::transactionNumber(row.pos, t.Record_Number);
        if (row.a) {
            if (!sameBytes(row.a->second, x))
                b.report(TULVA_FIND_ENTRY_MISMATCH, kFiles[kTxNumIdx].name, row.a->first, row.pos, t.Record_Number,
                         "transaction " + num(t.Record_Number), "transaction " + num(row.a->second.ulRecNum),
                         "the record-number entry names another number than its record");
            // Only another number moves the entry. One that differs in other bytes is put right
            // but still judged by the place it had.
            xOut.push_back({x, row.a->first, row.a->second.ulRecNum != x.ulRecNum});
        } else {
            b.report(TULVA_FIND_ENTRY_MISSING, kFiles[kTxNumIdx].name, TULVA_NO_ENTRY, row.pos, t.Record_Number,
                     "an entry for transaction " + num(t.Record_Number), "none",
                     "the transaction is in the account-and-date index but not in the record-number index");
            xOut.push_back({x, -1, true});
        }
        ACCINFOREFDT_IDX d = entries::accountDay(row.pos, t.Account_Ref, dayOf(t), t.Trans_Num);
        if (row.b) {
            const ACCINFOREFDT_IDX &was = row.b->second;
            // An entry with sequence 0 is accepted whatever its record's sequence: with 3 in the
            // record, an entry holding 0 passes and one holding 2 is a mismatch.
            if (was.ulTrans == 0) d.ulTrans = 0;  // stored without a predecessor
            if (!sameBytes(was, d))
                b.report(TULVA_FIND_ENTRY_MISMATCH, kFiles[kTxDateIdx].name, row.b->first, row.pos, t.Record_Number,
                         "account " + num(d.ulAccRef) + " day " + num(d.ulDate) + " sequence " + num(d.ulTrans),
                         "account " + num(was.ulAccRef) + " day " + num(was.ulDate) + " sequence " + num(was.ulTrans),
                         "the account-and-date entry disagrees with its record");
            // A wrong sequence alone does not move the entry, since its place depends on account
            // and day only; the order of insertion within the day would be lost otherwise.
            dOut.push_back({d, row.b->first, was.ulAccRef != d.ulAccRef || was.ulDate != d.ulDate});
        } else {
            b.report(TULVA_FIND_ENTRY_MISSING, kFiles[kTxDateIdx].name, TULVA_NO_ENTRY, row.pos, t.Record_Number,
                     "an entry for transaction " + num(t.Record_Number), "none",
                     "the transaction is in the record-number index but not in the account-and-date index");
            dOut.push_back({d, -1, true});
        }
    }

    b.finishIndex(kTxNumIdx, std::move(xOut),
                  [](const ACCINFO_IDX &a, const ACCINFO_IDX &b) { return a.ulRecNum < b.ulRecNum; },
                  [](const ACCINFO_IDX &e) { return "transaction " + num(e.ulRecNum); });
    // Read back from what finishIndex set, so that equal numbers stand next to each other for the
    // loop below.
    b.numIdx = entriesOf<ACCINFO_IDX>(b.want[kTxNumIdx]);
    const ACCINFO_IDX *first = nullptr;  // of the run of one number, leaving out frozen records
    for (const ACCINFO_IDX &x : b.numIdx) {
        if (b.frozen(x.ulAccts)) continue;
        // `first` stays at the start of a run, so three transactions numbered 8 give two findings,
        // both naming the position of the first.
        if (first && first->ulRecNum == x.ulRecNum)
            b.reportData(TULVA_FIND_NUMBER_SHARED, x.ulAccts, x.ulRecNum, "one transaction numbered " + num(x.ulRecNum),
                         "another at position " + num(first->ulAccts), "two transactions share one number");
        else
            first = &x;
    }

    finishDateIndex(b, std::move(dOut));
}

namespace {

// The account-and-date index keeps the order of insertion within an
// account and day, so it is not sorted whole: entries that kept their
// key keep their order, and each moved or added one goes among the
// entries of its account and day before the first of the same date with
// a higher day sequence number.
void finishDateIndex(Frame &b, std::vector<Out<ACCINFOREFDT_IDX>> out) {
    // The sequence number is left out of the key, because within one account and day the order of
    // insertion counts.
    auto key = [](const ACCINFOREFDT_IDX &e) { return std::pair{e.ulAccRef, e.ulDate}; };
    std::vector<Out<ACCINFOREFDT_IDX>> base, moved;
    for (auto &o : out) (o.moved ? moved : base).push_back(o);
    // The entries arrive in the order of the transaction rows. They are put back in file order
    // first, so that the loop below tells disorder as the file has it.
    std::stable_sort(base.begin(), base.end(), [](const auto &a, const auto &b) { return a.from < b.from; });
    const Out<ACCINFOREFDT_IDX> *prev = nullptr;
    for (const auto &o : base) {
        if (prev && key(o.e) < key(prev->e))
            b.report(TULVA_FIND_ENTRY_ORDER, kFiles[kTxDateIdx].name, o.from, o.e.ulAccts,
                     b.rec<ACC_INFO>(o.e.ulAccts).Record_Number,
                     "after account " + num(prev->e.ulAccRef) + " day " + num(prev->e.ulDate),
                     "account " + num(o.e.ulAccRef) + " day " + num(o.e.ulDate),
                     "the entry sorts before the one ahead of it");
        prev = &o;
    }
    // Must be a stable sort: entries of one account and day keep the order they had in the file.
    std::stable_sort(base.begin(), base.end(), [&](const auto &a, const auto &b) { return key(a.e) < key(b.e); });
    // Taken from the record and not from the entry, whose sequence may be 0 whatever the record
    // holds.
    auto trans = [&](const ACCINFOREFDT_IDX &e) { return b.rec<ACC_INFO>(e.ulAccts).Trans_Num; };
    std::stable_sort(moved.begin(), moved.end(), [&](const auto &a, const auto &b) {
        if (key(a.e) != key(b.e)) return key(a.e) < key(b.e);
        return trans(a.e) < trans(b.e);
    });
    b.dateIdx.clear();
    std::size_t i = 0, j = 0;
    // Merges the two sorted lists, one entry a round, so every entry of both ends up in dateIdx
    // exactly once.
    while (i < base.size() || j < moved.size()) {
        bool takeMoved;
        if (j == moved.size()) {
            takeMoved = false;
        } else if (i == base.size()) {
            takeMoved = true;
        } else if (key(moved[j].e) != key(base[i].e)) {
            takeMoved = key(moved[j].e) < key(base[i].e);
        } else {
            ACC_INFO kept = b.rec<ACC_INFO>(base[i].e.ulAccts);
            ACC_INFO m = b.rec<ACC_INFO>(moved[j].e.ulAccts);
            // An equal sequence lets the kept entry go first: kept 0, 1, 2 and a moved 1 give 0,
            // 1, 1, 2, which walkTransactions then renumbers to 0, 1, 2, 3. Where the date texts
            // differ the kept entry goes first as well.
            takeMoved = sameDateText(kept, m) && kept.Trans_Num > m.Trans_Num;
        }
        b.dateIdx.push_back(takeMoved ? moved[j++].e : base[i++].e);
    }
    b.setWant(kTxDateIdx, bytesOf(b.dateIdx));
}

}  // namespace

// Goes once through dateIdx, where the transactions of an account stand together in order of day,
// and carries the day sequence and the running balance from each to the next. What it mends is
// written at once, because the next step reads the transaction before it from the book again. It
// also leaves each account's total in `stats`, with `broken` set where the balances cannot be
// told.
void walkTransactions(Frame &b) {
    std::size_t runStart = 0;
    double running = 0.0;  // the balance the next transaction of the account builds on
    for (std::size_t i = 0; i < b.dateIdx.size(); ++i) {
        ACCINFOREFDT_IDX &d = b.dateIdx[i];
        ACC_INFO t = b.rec<ACC_INFO>(d.ulAccts);
        bool first = i == 0 || b.dateIdx[i - 1].ulAccRef != d.ulAccRef;
        bool cold = b.frozen(d.ulAccts);

        // A frozen record's contents are not judged, but its amount still counts in the balance
        // below, and its sequence number is still what the next one is compared with.
        if (!cold) {
            if (!datetext::isStoredDate(t.Acc_Date))
                b.reportData(TULVA_FIND_BAD_DATE, d.ulAccts, t.Record_Number, "a date MM-DD-YYYY",
                             quoted(textOf(t.Acc_Date)), "the transaction's date is not a calendar date in the stored form");
            // Needs accountNumbers filled by an earlier rule; with an empty set every transaction
            // would be told as having no account.
            if (!b.accountNumbers.count(t.Account_Ref))
                b.reportData(TULVA_FIND_NO_ACCOUNT, d.ulAccts, t.Record_Number,
                             "an account numbered " + num(t.Account_Ref), "none",
                             "the transaction belongs to an account that does not exist");
            FieldList missing, blanked;
            eachText(t, [&](auto &field, const char *name) {
                if (!terminated(field)) missing.add(name);
                // This alters the copy `t`. The two lists stay apart because blanks are mended by
                // the repair, whatever the kind's own way, while a missing terminator is only
                // reported here.
                if (blankControls(field)) blanked.add(name);
            });
            if (!missing.empty())
                b.reportData(TULVA_FIND_RECORD_TEXT, d.ulAccts, t.Record_Number, "terminated texts",
                             "unterminated: " + missing.text(),
                             "transaction texts run to the end of their fields without a terminator");
            if (!blanked.empty()) {
                b.reportData(TULVA_FIND_RECORD_TEXT, d.ulAccts, t.Record_Number, "texts without control characters",
                             "control characters in: " + blanked.text(),
                             "transaction texts hold control characters; the repair turns them into blanks",
                             TULVA_MEND_REPAIR);
                // Stored before the sequence step, which may read the record anew and would lose
                // the blanks otherwise.
                b.put(d.ulAccts, t);
            }
        }

        // Day sequence: in a row of the same date text each number is
        // higher than the one before it.
        if (first) {
            runStart = i;
        } else {
            ACC_INFO p = b.rec<ACC_INFO>(b.dateIdx[i - 1].ulAccts);
            if (!sameDateText(p, t)) {
                runStart = i;
            } else if (t.Trans_Num <= p.Trans_Num && !cold) {
                // Sequences 4, 4, 5 become 4, 5, 6: raising the second makes the third too low in
                // its turn. After 65535 a USHORT has no higher number, so a row 4, 65535, 3
                // becomes 0, 1, 2.
                if (p.Trans_Num < 0xFFFF) {
                    renumber(b, i, static_cast<USHORT>(p.Trans_Num + 1));
                } else {
                    // No higher number is left: the whole row starts again from 0.
                    for (std::size_t k = runStart; k <= i; ++k) renumber(b, k, static_cast<USHORT>(k - runStart));
                }
                // renumber wrote to the record, not to this copy. With the old copy, storing a
                // mended balance below would bring the old sequence back.
                t = b.rec<ACC_INFO>(d.ulAccts);
            }
        }

        // Running balance.
        AccountStats &s = b.stats[d.ulAccRef];
        // Once an account is broken, only its balances are passed over; dates, texts and sequence
        // numbers of its later transactions were handled above.
        if (s.broken) continue;
        // An amount beyond what the book counts cannot be told from a typo
        // of a real one: a person says what it was.
        if (!countable(t.Amount)) {
            if (!cold)
                b.reportData(TULVA_FIND_BAD_AMOUNT, d.ulAccts, t.Record_Number, "an amount within 10^13 either way",
                             exact(t.Amount),
                             "the transaction's amount is not a number or lies beyond 10^13 either way; the "
                             "account's balances cannot be told");
            s.broken = true;
            continue;
        }
        // An account's first transaction starts from nothing: amounts 100 and -30 call for
        // balances 100 and 70.
        double expected = first ? t.Amount : running + t.Amount;
        s.total += t.Amount;
        s.sizes += std::fabs(t.Amount);
        // Every amount may be within the limit while the sum is not: 6e12 twice gives 1.2e13. The
        // account is given up from here on, but balances mended earlier in the walk stay mended.
        if (!countable(expected) || !countable(s.total) || !std::isfinite(s.sizes)) {
            if (!cold)
                b.reportData(TULVA_FIND_BAD_AMOUNT, d.ulAccts, t.Record_Number, "sums within 10^13 either way",
                             "balance " + exact(countable(expected) ? s.total : expected),
                             "the account's amounts add up beyond 10^13 either way; its balances cannot be told");
            s.broken = true;
            continue;
        }
        if (cold) {
            running = expected;  // its own balance is not told
            continue;
        }
        // The tolerance grows with the sizes added so far, signs left out: up to 1 it is 1e-9, at
        // 5,000,000 it is 0.005. A balance that is not finite fails closeTo and is replaced.
        if (!closeTo(t.Balance, expected, tolerance(s.sizes))) {
            auto [e, f] = amounts(expected, t.Balance);
            b.reportData(TULVA_FIND_RUNNING_BALANCE, d.ulAccts, t.Record_Number, "balance " + e, "balance " + f,
                         "the running balance is not the previous one plus the amount");
            t.Balance = expected;
            b.put(d.ulAccts, t);
        }
        // Goes on from the stored balance, which may differ from the computed one by the rounding
        // allowed above.
        running = t.Balance;
    }
    // Set a second time, since renumber may have changed sequences in dateIdx after
    // finishDateIndex set the index.
    b.setWant(kTxDateIdx, bytesOf(b.dateIdx));
}

namespace {

// Gives entry i of the account-and-date index a new day sequence number,
// in its record and in its entry. Frozen records keep theirs.
void renumber(Frame &b, std::size_t i, USHORT number) {
    ACCINFOREFDT_IDX &d = b.dateIdx[i];
    if (b.frozen(d.ulAccts)) return;
    ACC_INFO t = b.rec<ACC_INFO>(d.ulAccts);
    // Nothing is told or written when the number is right already, as happens when a whole row
    // starts again from 0.
    if (t.Trans_Num == number) return;
    b.reportData(TULVA_FIND_DAY_SEQUENCE, d.ulAccts, t.Record_Number, "sequence " + num(number),
                 "sequence " + num(t.Trans_Num), "the day sequence numbers of the account's day do not increase");
    t.Trans_Num = number;
    b.put(d.ulAccts, t);
    // The entry changes with its record; an entry that held 0 gets the real number here.
    d.ulTrans = number;
}

}  // namespace

// Looks up the partner of each transfer side by number and compares the two. It needs numIdx from
// healTransactionEntries. Two things are mended, a partner that is gone and a wrong partner
// account; where the two sides contradict each other in link, amount or date, that is only
// reported.
void healTransfers(Frame &b) {
    std::unordered_map<ULONG, ULONG> at;  // number -> position, the first of shared numbers
    // emplace does not replace a number already there, so a shared number leads to its first entry
    // in the index.
    for (const ACCINFO_IDX &x : b.numIdx) at.emplace(x.ulRecNum, x.ulAccts);
    for (const ACCINFO_IDX &x : b.numIdx) {
        if (b.frozen(x.ulAccts)) continue;
        ACC_INFO t = b.rec<ACC_INFO>(x.ulAccts);
        if (t.CrossNum == 0) continue;
        if (t.CrossNum == t.Record_Number) {
            b.reportData(TULVA_FIND_PARTNER_LINK, x.ulAccts, t.Record_Number, "another transaction as partner",
                         "transaction " + num(t.CrossNum), "the transfer side names itself as its partner");
            continue;
        }
        auto it = at.find(t.CrossNum);
        if (it == at.end()) {
            b.reportData(TULVA_FIND_PARTNER_GONE, x.ulAccts, t.Record_Number, "no partner",
                         "partner " + num(t.CrossNum) + " of account " + num(t.CrossAcc),
                         "the transfer's other side is not stored; this side becomes a plain transaction");
            // Both fields are cleared together, so that no partner account is left without a
            // partner; a CrossNum of 0 is passed over above as no transfer.
            t.CrossNum = 0;
            t.CrossAcc = 0;
            b.put(x.ulAccts, t);
            continue;
        }
        // The partner's bytes overlap another record, so nothing read from them could be held
        // against this side.
        if (b.frozen(it->second)) continue;
        ACC_INFO p = b.rec<ACC_INFO>(it->second);
        // If 12 names 15 but 15 names 20, neither link is changed, and the comparisons below are
        // left out because the two are not known to be a pair.
        if (p.CrossNum != t.Record_Number) {
            b.reportData(TULVA_FIND_PARTNER_LINK, x.ulAccts, t.Record_Number,
                         "transaction " + num(t.CrossNum) + " naming " + num(t.Record_Number),
                         "transaction " + num(t.CrossNum) + " naming " + num(p.CrossNum),
                         "the transfer's other side does not name this side");
            continue;
        }
        // The account the partner's own record belongs to is taken as right. This comes before the
        // test for each pair once, because either side holds its own CrossAcc to be mended.
        if (t.CrossAcc != p.Account_Ref) {
            b.reportData(TULVA_FIND_PARTNER_ACCOUNT, x.ulAccts, t.Record_Number, "account " + num(p.Account_Ref),
                         "account " + num(t.CrossAcc), "the transfer side names another account than its partner's");
            t.CrossAcc = p.Account_Ref;
            b.put(x.ulAccts, t);
        }
        // For the pair 12 and 15, amount and date are compared when 12 is visited and passed over
        // for 15.
        if (t.Record_Number > p.Record_Number) continue;  // each pair once
        // Compared without a tolerance, as negating a double is exact. Written as a negated
        // equality, it also tells an amount that is not a number.
        if (!(p.Amount == -t.Amount)) {
            auto [e, f] = amounts(-t.Amount, p.Amount);
            b.reportData(TULVA_FIND_PARTNER_AMOUNT, it->second, p.Record_Number, "amount " + e, "amount " + f,
                         "the two sides of the transfer with transaction " + num(t.Record_Number) +
                           " are not negated amounts");
        }
        if (!sameDateText(t, p))
            b.reportData(TULVA_FIND_PARTNER_DATE, it->second, p.Record_Number, quoted(textOf(t.Acc_Date)),
                         quoted(textOf(p.Acc_Date)),
                         "the two sides of the transfer with transaction " + num(t.Record_Number) +
                           " have different dates");
    }
}

}  // namespace tulva::check
