// Scheduled entries: when they fall due, and how a loan's payment splits
// into interest and principal. Pure calendar and money arithmetic; the
// stored schedules are in schedule_store.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "book_model.h"

namespace tulvacli {

enum class Recurrence { Weekly, Monthly, Yearly };
const char *recurrenceName(Recurrence p);  // "weekly", "monthly", "yearly"

// The date `every` periods after `d`: weeks on, or months or years on to
// the day of the month `dayOfMonth` (1-31), a shorter month taking its last
// day; so a schedule from the 31st falls on Feb 28 and then Mar 31 again.
CivilDate nextDue(CivilDate d, Recurrence p, int dayOfMonth, int every = 1);

// Every date from `next` on (`next` itself first) up to and including
// `upTo`, and not after `until` when there is one.
std::vector<CivilDate> dueDates(CivilDate next, Recurrence p, int dayOfMonth, std::optional<CivilDate> until,
                                CivilDate upTo, int every = 1);

// ---- loans ----------------------------------------------------------------

struct LoanTerms {
    int64_t principalCents = 0;  // what was borrowed, above zero
    double annualRatePercent = 0;  // 4.5 for 4.5 %
    int years = 0;
    int perYear = 12;  // payments a year
    int payments() const { return years * perYear; }
};

// Throws Failure naming the term that makes no loan.
void checkLoanTerms(const LoanTerms &terms);

// The level payment that pays the loan off over its term, rounded to the
// cent: P r / (1 - (1 + r)^-n) with r the rate of one period.
int64_t levelPaymentCents(const LoanTerms &terms);

struct LoanPayment {
    int number = 0;  // from 1
    int64_t paymentCents = 0, interestCents = 0, principalCents = 0;
    int64_t balanceCents = 0;  // owed after it
};

// Payment `number` (1 to terms.payments()): the interest is the balance
// owed times the period's rate, to the cent; the rest of the level payment
// repays principal. The last payment repays whatever is still owed, so the
// principal parts add up to the loan exactly.
LoanPayment loanPayment(const LoanTerms &terms, int number);
std::vector<LoanPayment> amortisation(const LoanTerms &terms);

}  // namespace tulvacli
