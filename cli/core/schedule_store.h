// Schedules as the book stores them: a MEMORIZED record (what is entered:
// amount, payee, memo, category, a loan's terms) with the engine's
// TULVA_SCHEDULE beside it (the account, the other account of a transfer,
// the period, the next date, the last date). Where the record has no field
// of its own for what a loan needs:
//   Trans_Type     0 an entry or a transfer, 1 a loan's payment;
//   Category       the category of the entry; of a loan, of the interest;
//   Address        a loan's principal category (a category number);
//   Amort1PayDate  a loan's first payment, AmortYears its years,
//   AmortNumPer    its payments a year, AmortInterest its annual rate in
//                  percent, AmortOrgAmt the principal, AmortNumPaid the
//                  payments entered, AmortBal what is still owed.
// The amount is the entry's in its account: below zero for money out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "schedule.h"

namespace tulvacli {

inline constexpr USHORT kScheduleEntry = 0, kScheduleLoan = 1;

struct StoredSchedule {
    MEMORIZED entry{};
    TULVA_SCHEDULE schedule{};
    Recurrence recurrence = Recurrence::Monthly;
    CivilDate next;
    std::optional<CivilDate> until;
    bool isLoan() const { return entry.Trans_Type == kScheduleLoan; }
    LoanTerms loanTerms() const;
};

// Every memorized entry that has a schedule, by number.
std::vector<StoredSchedule> loadSchedules(const Book &book);

// Stores a new schedule within `group`; returns its number.
ULONG addSchedule(Group &group, MEMORIZED entry, TULVA_SCHEDULE schedule);

// Enters, within `group`, each entry of each schedule due up to `upTo` (a
// loan's payment with its interest and principal as split lines, a transfer
// with its other side), and moves each schedule's next date past them; a
// loan also counts its payments and what is still owed. Returns how many
// entries it made.
std::size_t postSchedules(Group &group, const Book &book, const std::vector<StoredSchedule> &schedules,
                          CivilDate upTo);

// "monthly", or "every 2 weeks".
std::string howOften(Recurrence r, int every);

// A schedule as a person gives it (tulva schedule add, the server's form).
struct ScheduleAddOptions {
    std::string account, amount, payee, from;
    std::optional<std::string> memo, category, to, until, principalCategory, principal, rate;
    bool monthly = false, weekly = false, yearly = false, loan = false;
    int years = 0, perYear = 0, every = 1;
};

// Checks and stores it in a group of its own, saying what it added; returns
// its number. Throws Failure naming what does not hold.
ULONG addScheduleAs(Book &book, const ScheduleAddOptions &o);

// Enters every schedule's entries due up to `upTo` in one group, saying how
// many; returns that.
std::size_t postDueSchedules(Book &book, CivilDate upTo);

// A schedule's entries still to come in hledger's words:
// "every 25th day of month from 2025-03-25 to 2025-12-01" (the end the
// day after --until); "" when none is still to come, or when it comes every
// second (or later) period, which hledger counts from boundaries of its own.
std::string hledgerPeriod(const StoredSchedule &s);

}  // namespace tulvacli
