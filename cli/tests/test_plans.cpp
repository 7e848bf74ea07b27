// The calendar and the arithmetic of schedules: due dates and a loan's
// amortisation.
#include <gtest/gtest.h>

#include <cmath>

#include "schedule.h"

using namespace tulvacli;

namespace {

// Turns dates into ISO text, so each case can list its expected dates as plain strings and a
// mismatch prints readable dates.
std::vector<std::string> iso(const std::vector<CivilDate> &dates) {
    std::vector<std::string> out;
    for (CivilDate d : dates) out.push_back(isoDate(d));
    return out;
}

TEST(DueDates, EachPeriodKeepsItsDayAndStopsAtTheBounds) {
    struct Case {
        const char *what;
        CivilDate next;
        Recurrence r;
        // The wanted day of the month is passed apart from next, because a clamped date alone
        // would lose it: from Aug 31 every third month gives Nov 30, Feb 28, then May 31 again,
        // not May 28.
        int day;
        std::optional<CivilDate> until;
        // Inclusive: the salary case has upTo on Mar 25 and still expects that date.
        CivilDate upTo;
        std::vector<std::string> want;
        // Last and defaulted, so a row that leaves it out steps by single periods.
        int every = 1;
    };
    const Case cases[] = {
        {"rent on the 1st", {2025, 1, 1}, Recurrence::Monthly, 1, std::nullopt, {2025, 3, 31},
         {"2025-01-01", "2025-02-01", "2025-03-01"}},
        {"salary on the 25th, up to the day itself", {2025, 1, 25}, Recurrence::Monthly, 25, std::nullopt,
         {2025, 3, 25}, {"2025-01-25", "2025-02-25", "2025-03-25"}},
        {"the 31st takes a short month's last day and comes back", {2024, 1, 31}, Recurrence::Monthly, 31,
         std::nullopt, {2024, 5, 1}, {"2024-01-31", "2024-02-29", "2024-03-31", "2024-04-30"}},
        {"weekly across a year's end", {2024, 12, 23}, Recurrence::Weekly, 23, std::nullopt, {2025, 1, 13},
         {"2024-12-23", "2024-12-30", "2025-01-06", "2025-01-13"}},
        {"yearly from Feb 29", {2024, 2, 29}, Recurrence::Yearly, 29, std::nullopt, {2028, 3, 1},
         {"2024-02-29", "2025-02-28", "2026-02-28", "2027-02-28", "2028-02-29"}},
        {"until ends it before upTo", {2025, 1, 1}, Recurrence::Monthly, 1, CivilDate{2025, 2, 15}, {2025, 6, 30},
         {"2025-01-01", "2025-02-01"}},
        {"nothing due yet", {2025, 5, 1}, Recurrence::Monthly, 1, std::nullopt, {2025, 4, 30}, {}},
        {"every second week", {2025, 1, 3}, Recurrence::Weekly, 3, std::nullopt, {2025, 2, 14},
         {"2025-01-03", "2025-01-17", "2025-01-31", "2025-02-14"}, 2},
        {"every third month from the 31st, across a year", {2025, 8, 31}, Recurrence::Monthly, 31, std::nullopt,
         {2026, 6, 1}, {"2025-08-31", "2025-11-30", "2026-02-28", "2026-05-31"}, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(iso(dueDates(c.next, c.r, c.day, c.until, c.upTo, c.every)), c.want) << c.what;
}

// A 25-year loan of 250,000.00 at 4.5 %, monthly: the level payment is the
// annuity's, each interest is the balance times the monthly rate, and the
// principal parts add up to the loan to the cent.
TEST(Loan, PaymentsSplitIntoInterestAndPrincipalThatAddUpToTheLoan) {
    // Besides the ordinary loan, the terms cover a zero rate, where the annuity formula would come
    // to 0/0, weekly payments, and a single year at 1 % a month.
    for (const LoanTerms t : {LoanTerms{25000000, 4.5, 25, 12}, LoanTerms{1000000, 0, 3, 12},
                              LoanTerms{1234567, 7.25, 5, 52}, LoanTerms{99999, 12, 1, 12}}) {
        std::vector<LoanPayment> plan = amortisation(t);
        // Must stop the test on failure, since plan.back() below is undefined on an empty plan.
        ASSERT_EQ(static_cast<int>(plan.size()), t.payments());
        // A second set of books, kept from the principal parts alone, against which each reported
        // balance is checked.
        int64_t principal = 0, owed = t.principalCents;
        double rate = t.annualRatePercent / 100 / t.perYear;
        for (const LoanPayment &p : plan) {
            // Interest is rounded to whole cents each period, on the balance before this payment.
            // For the first loan's second payment, 24954792 * 0.00375 = 93580.47 gives 93580.
            EXPECT_EQ(p.interestCents, std::llround(static_cast<double>(owed) * rate)) << p.number;
            EXPECT_EQ(p.interestCents + p.principalCents, p.paymentCents);
            // Numbers start at 1, so this leaves out just the last payment, which may differ from
            // the level one.
            if (p.number < t.payments()) {
                EXPECT_EQ(p.paymentCents, levelPaymentCents(t)) << p.number;
            }
            EXPECT_GE(p.principalCents, 0);
            principal += p.principalCents;
            // Lowered only after the interest check, which needs the balance from before the
            // payment.
            owed -= p.principalCents;
            EXPECT_EQ(p.balanceCents, owed);
        }
        EXPECT_EQ(principal, t.principalCents);
        EXPECT_EQ(plan.back().balanceCents, 0);
        // The last payment absorbs the rounding: within a few cents of the others.
        EXPECT_LE(std::llabs(plan.back().paymentCents - levelPaymentCents(t)), t.payments());
    }
    LoanTerms house{25000000, 4.5, 25, 12};
    EXPECT_EQ(levelPaymentCents(house), 138958);  // 1389.5812 a month
    std::vector<LoanPayment> plan = amortisation(house);
    EXPECT_EQ(plan.size(), 300u);
    EXPECT_EQ(plan[0].interestCents, 93750);  // 250000 * 0.045 / 12
    // The rest of the level payment: 138958 - 93750.
    EXPECT_EQ(plan[0].principalCents, 45208);
    // Asks for one payment by its number, counted from 1, so 300 is the last.
    EXPECT_EQ(loanPayment(house, 300).balanceCents, 0);
}

TEST(Loan, TermsThatMakeNoLoanAreRefused) {
    // Each set breaks one term: no principal, a negative rate, no years, no payments in a year,
    // and a rate of 100 %, which is already too high.
    for (const LoanTerms t : {LoanTerms{0, 4, 10, 12}, LoanTerms{100000, -1, 10, 12}, LoanTerms{100000, 4, 0, 12},
                              LoanTerms{100000, 4, 10, 0}, LoanTerms{100000, 100, 10, 12}})
        EXPECT_THROW(amortisation(t), Failure) << t.principalCents << " " << t.annualRatePercent << " " << t.years;
}

}  // namespace
