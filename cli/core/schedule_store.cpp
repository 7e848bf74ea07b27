/*
 * Keeps recurring entries and loans in the book and turns what has come due into account entries.
 * Adding runs from addScheduleAs, which checks the options, to addSchedule, which stores the
 * memorized record and then the schedule row under the same number. Posting runs from
 * loadSchedules to postSchedules, which works out dates and loan amounts and has enter write each
 * entry with its split lines or its other side. Both addScheduleAs and postDueSchedules open one
 * Group for their writes and commit it as the last step, so a Failure thrown on the way leaves the
 * commit uncalled.
 */
#include "schedule_store.h"

#include <cstdlib>

#include "report.h"

namespace tulvacli {

namespace {

// A period that is neither weekly nor yearly is read as monthly.
Recurrence recurrenceOf(USHORT period) {
    return period == TULVA_PERIOD_WEEKLY ? Recurrence::Weekly
           : period == TULVA_PERIOD_YEARLY ? Recurrence::Yearly
                                           : Recurrence::Monthly;
}

char noImage[] = "";

// Fetches the entry again by its number, to see fields the engine has set itself, such as
// CrossNum.
ACC_INFO readBack(ULONG number) {
    ACC_INFO e{};
    e.Record_Number = number;
    check(DBSelectAccount_Info(&e), "cannot read back entry " + std::to_string(number));
    return e;
}

// One entry of a schedule on `day`; split lines when `lines` has any.
ULONG enter(const StoredSchedule &s, const ACCOUNT &account, CivilDate day, int64_t cents,
            const std::vector<std::pair<ULONG, int64_t>> &lines, const std::optional<ACCOUNT> &other) {
    ACC_INFO e{};
    e.Account_Ref = account.Record_Number;
    setText(e.Acc_Date, storedDate(day), "date");
    e.Amount = centsToAmount(cents);
    setText(e.Payee, textOf(s.entry.Payee), "payee");
    setText(e.Memo, textOf(s.entry.Memo), "memo");
    e.Category = lines.empty() ? s.entry.Category : 0;  // split lines carry the categories
    char error[256] = {};
    // The insert comes first because the split lines and the read back below use the Record_Number
    // it leaves in e.
    check(DBInsertAccountInfo(&e, 1, error), "cannot enter the scheduled entry " + textOf(s.entry.Payee));
    for (const auto &[category, lineCents] : lines) {
        SPLIT_INFO line{};
        line.Account_Ref = e.Record_Number;
        line.Category = category;
        line.Amount = centsToAmount(lineCents);
        check(DBInsertSplitInfo(&line), "cannot store a split line of entry " + std::to_string(e.Record_Number));
    }
    if (other) {
        // The engine makes the other side when the entry names its account.
        ACC_INFO stored = readBack(e.Record_Number), linked = stored;
        setText(linked.CrossHolder, textOf(other->Account_Holder), "holder");
        setText(linked.CrossName, textOf(other->Account_Name), "account name");
        // The update takes the record as it stands and the record as wanted, so linked starts as a
        // copy of stored and differs only in the two fields that name the other account.
        check(DBUpdateAccountInfo(&stored, &linked, noImage),
              "cannot make the other side in " + accountLabel(*other));
        // An update that reports success does not prove that the link exists, so the entry is read
        // once more; a CrossNum of zero stops the posting before the group is committed.
        if (readBack(e.Record_Number).CrossNum == 0)
            throw Failure(kExitData, "the other side in " + accountLabel(*other) + " was not made; nothing is stored");
    }
    return e.Record_Number;
}

}  // namespace

std::string hledgerPeriod(const StoredSchedule &s) {
    if (s.until && *s.until < s.next) return "";
    // A loan ends by its count of payments, even when it has no last date.
    if (s.isLoan() && s.entry.AmortNumPaid >= s.loanTerms().payments()) return "";
    static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    static const char *const kWeekdays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    auto nth = [](int n) {
        int last = n % 10;
        // 11, 12 and 13 take "th" although they end in 1, 2 and 3; 21, 22 and 23 follow their last
        // digit.
        bool teen = n >= 11 && n <= 13;
        const char *suffix = teen ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
        return std::to_string(n) + suffix;
    };
    // Zero means that no day was stored, and the day of the next date stands in.
    int day = s.schedule.Day_Of_Month ? s.schedule.Day_Of_Month : s.next.day;
    // hledger's words for every second week or month start the periods at
    // boundaries of its own; such a schedule is left out.
    if (s.schedule.Every > 1) return "";
    std::string every;
    if (s.recurrence == Recurrence::Weekly) {
        // Days from 1970-01-01, a Thursday.
        int y = s.next.year, m = s.next.month, d = s.next.day;
        // The count runs on years that begin in March, which puts a leap day at the very end of a
        // year; January and February therefore belong to the year before.
        y -= m <= 2;
        // Integer division rounds towards zero, so a negative year is shifted by 399 to round down
        // instead.
        long era = (y >= 0 ? y : y - 399) / 400;
        long yoe = y - era * 400, doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
        // 1970-01-01 gives 0 days, and 0 + 3 picks "thu" from a list that starts on Monday. The
        // added 7 keeps the index from going negative for dates before 1970.
        every = std::string("every ") + kWeekdays[((days % 7) + 7 + 3) % 7];
    } else if (s.recurrence == Recurrence::Monthly) {
        every = "every " + nth(day) + " day of month";
    } else {
        every = "every " + nth(day) + " " + kMonths[s.next.month - 1];
    }
    std::string out = every + " from " + isoDate(s.next);
    // hledger leaves the end date itself out of a period, so a last date of 2025-11-30 is written
    // as "to 2025-12-01".
    if (s.until) out += " to " + isoDate(nextDay(*s.until));
    return out;
}

LoanTerms StoredSchedule::loanTerms() const {
    LoanTerms t;
    t.principalCents = amountToCents(entry.AmortOrgAmt);
    t.annualRatePercent = entry.AmortInterest;
    t.years = entry.AmortYears;
    t.perYear = entry.AmortNumPer;
    return t;
}

std::vector<StoredSchedule> loadSchedules(const Book &book) {
    ULONG count = 0;
    // The first call passes no buffer and only asks for the count; the second fills a vector of
    // that size.
    long rc = tulva_list_schedules(nullptr, 0, &count);
    // A book without schedules is an empty result, not an error.
    if (rc == TULVA_NO_ROW) return {};
    check(rc, "cannot read the schedules of " + book.where());
    std::vector<TULVA_SCHEDULE> schedules(count);
    check(tulva_list_schedules(schedules.data(), count, &count), "cannot read the schedules of " + book.where());
    // The second call writes count again. A smaller number drops the unused tail, and a larger one
    // cannot grow the vector with rows that were not filled in.
    schedules.resize(std::min<std::size_t>(count, schedules.size()));
    std::vector<StoredSchedule> out;
    for (const TULVA_SCHEDULE &s : schedules) {
        StoredSchedule st;
        st.schedule = s;
        st.entry.Record_Number = s.Record_Number;
        // The memorized entry and its schedule share one record number, which is the key for this
        // read.
        check(DBSelectMemorized(&st.entry), "cannot read memorized entry " + std::to_string(s.Record_Number));
        st.recurrence = recurrenceOf(s.Period);
        // The next date is required, because posting starts from it. The last date below is
        // optional: one that does not parse leaves until empty, and the schedule runs on without
        // an end.
        if (!parseStoredDate(textOf(s.Next_Date), st.next))
            throw Failure(kExitData, "schedule " + std::to_string(s.Record_Number) + " has no next date (tulva check)");
        CivilDate until;
        if (parseStoredDate(textOf(s.Until_Date), until)) st.until = until;
        out.push_back(st);
    }
    return out;
}

ULONG addSchedule(Group &group, MEMORIZED entry, TULVA_SCHEDULE schedule) {
    // The insert gives the entry its Record_Number, and the schedule row must carry that same
    // number for loadSchedules to find the pair again. Both records are passed by value, so the
    // caller learns the number only from the result.
    check(DBInsertMemorized(&entry), "cannot store the schedule " + textOf(entry.Payee));
    schedule.Record_Number = entry.Record_Number;
    check(tulva_set_schedule(&schedule), "cannot store the schedule " + textOf(entry.Payee));
    (void)group;
    return entry.Record_Number;
}

std::size_t postSchedules(Group &group, const Book &book, const std::vector<StoredSchedule> &schedules,
                          CivilDate upTo) {
    std::size_t made = 0;
    for (const StoredSchedule &s : schedules) {
        int day = s.schedule.Day_Of_Month ? s.schedule.Day_Of_Month : s.next.day;
        int every = std::max<int>(s.schedule.Every, 1);
        std::vector<CivilDate> due = dueDates(s.next, s.recurrence, day, s.until, upTo, every);
        // A working copy: the loop advances its loan counters while s keeps the state that was
        // loaded.
        MEMORIZED entry = s.entry;
        std::vector<LoanPayment> plan;
        if (s.isLoan()) {
            plan = amortisation(s.loanTerms());
            // The inner min keeps the unsigned subtraction from wrapping when more payments are
            // counted than the plan has. With 360 payments, 358 of them entered and 5 dates due,
            // left is 2 and only the first 2 dates are posted.
            std::size_t left = plan.size() - std::min<std::size_t>(plan.size(), entry.AmortNumPaid);
            if (due.size() > left) due.resize(left);
        }
        // Stops here before anything is written for this schedule; due.back() further down also
        // needs at least one date.
        if (due.empty()) continue;
        ACCOUNT account = resolveAccount(book, std::to_string(s.schedule.Account_Ref));
        std::optional<ACCOUNT> other;
        if (s.schedule.Transfer_Ref) other = resolveAccount(book, std::to_string(s.schedule.Transfer_Ref));
        // The plan holds amounts without a direction, so the sign comes from the stored amount.
        // With -88.85 stored, a payment of 8885 cents is entered as -8885, with split lines of
        // -1000 and -7885.
        int64_t sign = entry.Amount < 0 ? -1 : 1;
        for (CivilDate d : due) {
            int64_t cents = amountToCents(entry.Amount);
            std::vector<std::pair<ULONG, int64_t>> lines;
            std::string detail;
            if (s.isLoan()) {
                // The number of payments already entered is also the index of the next one, as the
                // plan counts from zero: after 12 payments plan[12] is payment 13. The count must
                // go up only after this lookup.
                const LoanPayment &p = plan[entry.AmortNumPaid];
                cents = sign * p.paymentCents;
                lines = {{entry.Category, sign * p.interestCents}, {entry.Address, sign * p.principalCents}};
                ++entry.AmortNumPaid;
                entry.AmortBal = centsToAmount(p.balanceCents);
                detail = " (payment " + std::to_string(p.number) + " of " + std::to_string(plan.size()) +
                         ": interest " + formatCents(p.interestCents) + ", principal " +
                         formatCents(p.principalCents) + ")";
            }
            ULONG number = enter(s, account, d, cents, lines, other);
            group.say("posted entry " + std::to_string(number) + ": " + isoDate(d) + " " + accountLabel(account) +
                      " " + formatCents(cents) + " " + textOf(entry.Payee) + detail);
            ++made;
        }
        TULVA_SCHEDULE next = s.schedule;
        // Moves on from the last date posted, so that a later run does not enter the same dates
        // again. A monthly schedule on day 31 that has just posted Jan 31 and Feb 28 gets Mar 31
        // as its next date.
        setText(next.Next_Date, storedDate(nextDue(due.back(), s.recurrence, day, every)), "next date");
        check(tulva_set_schedule(&next), "cannot move schedule " + std::to_string(s.entry.Record_Number) + " on");
        // The payment count and the balance are written once, after the loop, and must stay in
        // step with the next date stored above: the date says when the next payment falls, the
        // count says which one it is.
        if (s.isLoan()) check(tulva_update_memorized(&entry), "cannot count the loan's payments");
    }
    return made;
}

// "monthly", or "every 2 weeks".
std::string howOften(Recurrence r, int every) {
    if (every <= 1) return recurrenceName(r);
    const char *unit = r == Recurrence::Weekly ? " weeks" : r == Recurrence::Yearly ? " years" : " months";
    return "every " + std::to_string(every) + unit;
}

// Resolves and checks everything before the Group is opened at the end, so a refused option throws
// before the first write. New checks belong above that point.
ULONG addScheduleAs(Book &book, const ScheduleAddOptions &o) {
    ACCOUNT account = resolveAccount(book, o.account);
    int64_t cents = parseCents(o.amount);
    if (cents == 0) throw Failure(kExitData, "a schedule's amount must not be zero");
    // Weekly wins if both flags are set, and with neither of them the schedule is monthly.
    Recurrence rec = o.weekly ? Recurrence::Weekly : o.yearly ? Recurrence::Yearly : Recurrence::Monthly;
    CivilDate from = civil(parseDate(o.from));
    std::optional<CivilDate> until;
    if (o.until) {
        until = civil(parseDate(*o.until));
        // The same day for both is allowed and gives a schedule of one entry.
        if (*until < from) throw Failure(kExitData, "--until is before --from");
    }
    MEMORIZED m{};
    m.Trans_Type = kScheduleEntry;
    m.Amount = centsToAmount(cents);
    setText(m.Payee, o.payee, "payee");
    if (o.memo) setText(m.Memo, *o.memo, "memo");
    if (o.category) m.Category = resolveCategory(book, *o.category).Record_Number;
    TULVA_SCHEDULE s{};
    s.Account_Ref = account.Record_Number;
    if (o.to) {
        ACCOUNT other = resolveAccount(book, *o.to);
        if (other.Record_Number == account.Record_Number)
            throw Failure(kExitData, "a transfer cannot go to its own account " + accountLabel(account));
        s.Transfer_Ref = other.Record_Number;
    }
    s.Period = rec == Recurrence::Weekly ? TULVA_PERIOD_WEEKLY
               : rec == Recurrence::Yearly ? TULVA_PERIOD_YEARLY
                                           : TULVA_PERIOD_MONTHLY;
    s.Every = static_cast<USHORT>(o.every);
    if (o.loan && o.every != 1) throw Failure(kExitUsage, "a loan's payments come every period: --every is 1");
    setText(s.Next_Date, storedDate(from), "date");
    if (until) setText(s.Until_Date, storedDate(*until), "date");
    // Keeps the day of the first date, since later dates may have been cut to the end of a shorter
    // month.
    s.Day_Of_Month = static_cast<USHORT>(from.day);

    std::string about;
    if (o.loan) {
        if (!o.principal || !o.rate || o.years == 0 || !o.category || !o.principalCategory)
            throw Failure(kExitUsage, "--loan needs --principal, --rate, --years, --category (of the interest) and "
                                      "--principal-category");
        LoanTerms t;
        t.principalCents = parseCents(*o.principal, "principal");
        try {
            std::size_t used = 0;
            t.annualRatePercent = std::stod(*o.rate, &used);
            // std::stod stops at the first character it cannot read, so "4.5%" would pass as 4.5;
            // comparing the length used with the whole text refuses it. The throw lands in the
            // catch below, together with the exceptions of stod itself.
            if (used != o.rate->size()) throw std::invalid_argument("rate");
        } catch (const std::exception &) {
            throw Failure(kExitData, "--rate '" + *o.rate + "' is not a percentage such as 4.5");
        }
        t.years = o.years;
        // The rate of one period is the annual rate divided by perYear, so that number has to
        // match how often the schedule comes. Zero in the options means not given and takes the
        // natural number.
        int natural = rec == Recurrence::Weekly ? 52 : rec == Recurrence::Yearly ? 1 : 12;
        t.perYear = o.perYear ? o.perYear : natural;
        if (t.perYear != natural)
            throw Failure(kExitData, "a " + std::string(recurrenceName(rec)) + " loan has " + std::to_string(natural) +
                                         " payments a year, not " + std::to_string(t.perYear));
        checkLoanTerms(t);
        int64_t level = levelPaymentCents(t);
        // The amount must match the calculated payment to the cent, whichever its sign: for
        // 1000.00 at 12 % over one year of monthly payments, -88.85 and 88.85 are taken and 88.84
        // is refused.
        if (std::llabs(cents) != level)
            throw Failure(kExitData, "the loan's terms give a payment of " + formatCents(level) + ", not " +
                                         formatCents(std::llabs(cents)) + "; give that as the amount (below zero "
                                         "for a payment made)");
        CATEGORY principal = resolveCategory(book, *o.principalCategory);
        // Address is filled through a cast to USHORT, which would turn category 65536 into 0
        // without a word.
        if (principal.Record_Number > 0xFFFF)
            throw Failure(kExitData, "the principal's category number " + std::to_string(principal.Record_Number) +
                                         " is too large for the schedule to store");
        m.Trans_Type = kScheduleLoan;
        m.Address = static_cast<USHORT>(principal.Record_Number);
        setText(m.Amort1PayDate, storedDate(from), "date");
        m.AmortYears = static_cast<USHORT>(t.years);
        m.AmortNumPer = static_cast<USHORT>(t.perYear);
        m.AmortInterest = t.annualRatePercent;
        m.AmortOrgAmt = centsToAmount(t.principalCents);
        m.AmortBal = m.AmortOrgAmt;
        m.AmortNumPaid = 0;
        if (o.to) throw Failure(kExitUsage, "a loan's payment has split lines; it cannot be a transfer (--to)");
        about = ", loan of " + formatCents(t.principalCents) + " over " + std::to_string(t.payments()) + " payments";
    }
    Group group(book);
    ULONG number = addSchedule(group, m, s);
    std::string often = howOften(rec, o.every);
    group.say("added schedule " + std::to_string(number) + ": " + accountLabel(account) + " " + formatCents(cents) +
              " " + o.payee + " " + often + " from " + isoDate(from) +
              (until ? " until " + isoDate(*until) : "") + about);
    group.commit("the schedule");
    return number;
}

// The schedules share one group, so a Failure in any of them comes before the commit for all. With
// nothing due it still reports 0 entries and commits.
std::size_t postDueSchedules(Book &book, CivilDate upTo) {
    std::vector<StoredSchedule> all = loadSchedules(book);
    Group group(book);
    std::size_t made = postSchedules(group, book, all, upTo);
    group.say("posted " + std::to_string(made) + (made == 1 ? " entry" : " entries") + " due up to " + isoDate(upTo));
    group.commit("the scheduled entries");
    return made;
}

}  // namespace tulvacli
