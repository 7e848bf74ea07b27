/*
 * Steps a schedule from one due date to the next and splits a loan's payments into interest and
 * principal. dueDates walks forward by calling nextDue again and again; loanPayment builds the
 * whole plan through amortisation and picks one row of it. amortisation passes its terms through
 * checkLoanTerms before it calculates, while levelPaymentCents divides by them unchecked. Nothing
 * is kept between calls, and amounts leave each calculation as whole cents.
 */
#include "schedule.h"

#include <cmath>

namespace tulvacli {

namespace {

int daysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

int64_t roundCents(double cents) { return static_cast<int64_t>(std::llround(cents)); }

}  // namespace

const char *recurrenceName(Recurrence p) {
    switch (p) {
        case Recurrence::Weekly: return "weekly";
        case Recurrence::Monthly: return "monthly";
        case Recurrence::Yearly: return "yearly";
    }
    return "monthly";
}

CivilDate nextDue(CivilDate d, Recurrence p, int dayOfMonth, int every) {
    // With a step of zero the date would stand still and the loop in dueDates would not end.
    every = std::max(every, 1);
    if (p == Recurrence::Weekly) {
        for (int i = 0; i < 7 * every; ++i) d = nextDay(d);
        return d;
    }
    if (p == Recurrence::Monthly) {
        d.month += every;
        // Carries months past December into the year: November plus 3 gives 14, so the year goes
        // up by 1 and the month becomes 2.
        d.year += (d.month - 1) / 12;
        d.month = (d.month - 1) % 12 + 1;
    } else {
        d.year += every;
    }
    d.day = std::min(dayOfMonth, daysIn(d.year, d.month));
    return d;
}

std::vector<CivilDate> dueDates(CivilDate next, Recurrence p, int dayOfMonth, std::optional<CivilDate> until,
                                CivilDate upTo, int every) {
    std::vector<CivilDate> out;
    for (CivilDate d = next; d <= upTo && (!until || d <= *until); d = nextDue(d, p, dayOfMonth, every))
        out.push_back(d);
    return out;
}

void checkLoanTerms(const LoanTerms &t) {
    if (t.principalCents <= 0) throw Failure(kExitData, "a loan's principal must be above zero");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(t.annualRatePercent >= 0 && t.annualRatePercent < 100))
        throw Failure(kExitData, "a loan's annual rate must be a percentage from 0 to below 100");
    if (t.years < 1 || t.years > 100) throw Failure(kExitData, "a loan's term must be 1 to 100 years");
    if (t.perYear < 1 || t.perYear > 365) throw Failure(kExitData, "a loan needs 1 to 365 payments a year");
    if (t.payments() > 65535) throw Failure(kExitData, "a loan of more than 65535 payments cannot be stored");
}

int64_t levelPaymentCents(const LoanTerms &t) {
    double r = t.annualRatePercent / 100.0 / t.perYear;
    double n = t.payments();
    double p = static_cast<double>(t.principalCents);
    // Without interest the formula below would divide zero by zero.
    if (r == 0) return roundCents(p / n);
    return roundCents(p * r / (1 - std::pow(1 + r, -n)));
}

std::vector<LoanPayment> amortisation(const LoanTerms &t) {
    checkLoanTerms(t);
    double r = t.annualRatePercent / 100.0 / t.perYear;
    int64_t level = levelPaymentCents(t);
    int64_t owed = t.principalCents;
    std::vector<LoanPayment> out;
    for (int n = 1; n <= t.payments(); ++n) {
        LoanPayment pay;
        pay.number = n;
        // 1000.00 at 12 % over 12 monthly payments has a level of 8885 cents: the first pays 1000
        // interest and 7885 principal, leaving 92115, so the second pays 921 and 7964.
        pay.interestCents = roundCents(static_cast<double>(owed) * r);
        // The last payment takes what is left; a payment never repays more
        // than is owed.
        pay.principalCents = n == t.payments() ? owed : std::min(owed, level - pay.interestCents);
        pay.paymentCents = pay.interestCents + pay.principalCents;
        owed -= pay.principalCents;
        pay.balanceCents = owed;
        out.push_back(pay);
    }
    return out;
}

LoanPayment loanPayment(const LoanTerms &t, int number) {
    std::vector<LoanPayment> all = amortisation(t);
    if (number < 1 || number > static_cast<int>(all.size()))
        throw Failure(kExitData, "the loan has no payment " + std::to_string(number));
    return all[static_cast<std::size_t>(number - 1)];
}

}  // namespace tulvacli
