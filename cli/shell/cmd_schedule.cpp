// schedule add, schedule list, schedule post.
#include <cmath>
#include <memory>

#include "commands.h"
#include "schedule_store.h"

namespace tulvacli {
namespace {

// "monthly", or "every 2 weeks".
std::string howOften(Recurrence r, int every) {
    if (every <= 1) return recurrenceName(r);
    const char *unit = r == Recurrence::Weekly ? " weeks" : r == Recurrence::Yearly ? " years" : " months";
    return "every " + std::to_string(every) + unit;
}

struct ScheduleAddOptions {
    std::string account, amount, payee, from;
    std::optional<std::string> memo, category, to, until, principalCategory, principal, rate;
    bool monthly = false, weekly = false, yearly = false, loan = false;
    int years = 0, perYear = 0, every = 1;
};

void runScheduleAdd(const Context &ctx, const ScheduleAddOptions &o) {
    Book book(ctx, Book::Mode::Change);
    ACCOUNT account = resolveAccount(book, o.account);
    int64_t cents = parseCents(o.amount);
    if (cents == 0) throw Failure(kExitData, "a schedule's amount must not be zero");
    Recurrence rec = o.weekly ? Recurrence::Weekly : o.yearly ? Recurrence::Yearly : Recurrence::Monthly;
    CivilDate from = civil(parseDate(o.from));
    std::optional<CivilDate> until;
    if (o.until) {
        until = civil(parseDate(*o.until));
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
            if (used != o.rate->size()) throw std::invalid_argument("rate");
        } catch (const std::exception &) {
            throw Failure(kExitData, "--rate '" + *o.rate + "' is not a percentage such as 4.5");
        }
        t.years = o.years;
        int natural = rec == Recurrence::Weekly ? 52 : rec == Recurrence::Yearly ? 1 : 12;
        t.perYear = o.perYear ? o.perYear : natural;
        if (t.perYear != natural)
            throw Failure(kExitData, "a " + std::string(recurrenceName(rec)) + " loan has " + std::to_string(natural) +
                                         " payments a year, not " + std::to_string(t.perYear));
        checkLoanTerms(t);
        int64_t level = levelPaymentCents(t);
        if (std::llabs(cents) != level)
            throw Failure(kExitData, "the loan's terms give a payment of " + formatCents(level) + ", not " +
                                         formatCents(std::llabs(cents)) + "; give that as the amount (below zero "
                                         "for a payment made)");
        CATEGORY principal = resolveCategory(book, *o.principalCategory);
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
}

void runScheduleList(const Context &ctx) {
    Book book(ctx, Book::Mode::Read);
    std::vector<StoredSchedule> all = loadSchedules(book);
    if (all.empty()) {
        std::printf("no schedules\n");
        return;
    }
    CategoryNames names(book);
    using A = Table::Align;
    Table table({"#", "Account", "Amount", "Payee", "Category", "Every", "Next", "Until", "Loan"},
                {A::Right, A::Left, A::Right, A::Left, A::Left, A::Left, A::Left, A::Left, A::Left});
    for (const StoredSchedule &s : all) {
        std::string what = names(s.entry.Category);
        if (s.schedule.Transfer_Ref)
            what = "[" + accountLabel(resolveAccount(book, std::to_string(s.schedule.Transfer_Ref))) + "]";
        std::string loan;
        if (s.isLoan()) {
            LoanTerms t = s.loanTerms();
            what = names(s.entry.Category) + " / " + names(s.entry.Address);
            loan = std::to_string(s.entry.AmortNumPaid) + " of " + std::to_string(t.payments()) + " paid, " +
                   formatCents(amountToCents(s.entry.AmortBal)) + " owed";
        }
        bool done = s.isLoan() && s.entry.AmortNumPaid >= s.loanTerms().payments();
        table.add({std::to_string(s.entry.Record_Number),
                   accountLabel(resolveAccount(book, std::to_string(s.schedule.Account_Ref))),
                   formatAmount(s.entry.Amount), textOf(s.entry.Payee), what, howOften(s.recurrence, s.schedule.Every),
                   done || (s.until && *s.until < s.next) ? "-" : isoDate(s.next), s.until ? isoDate(*s.until) : "",
                   loan});
    }
    table.print();
}

struct SchedulePostOptions {
    std::string until;
};

void runSchedulePost(const Context &ctx, const SchedulePostOptions &o) {
    Book book(ctx, Book::Mode::Change);
    CivilDate upTo = civil(parseDate(o.until));
    std::vector<StoredSchedule> all = loadSchedules(book);
    Group group(book);
    std::size_t made = postSchedules(group, book, all, upTo);
    group.say("posted " + std::to_string(made) + (made == 1 ? " entry" : " entries") + " due up to " + isoDate(upTo));
    group.commit("the scheduled entries");
}

}  // namespace

void addScheduleCommands(CLI::App &app, Context &ctx) {
    CLI::App *schedule = app.add_subcommand("schedule", "Entries that come again: add, list, post what is due");
    schedule->require_subcommand(1);

    auto a = std::make_shared<ScheduleAddOptions>();
    CLI::App *add =
        schedule->add_subcommand("add", "Add a schedule: an entry (or transfer, or loan payment) that comes again");
    add->add_option("ACCOUNT", a->account, "Holder:Name (a prefix of each will do) or number")->required();
    add->add_option("AMOUNT", a->amount, "Amount of each entry: negative for money out")->required();
    add->add_option("--payee", a->payee, "Who is paid, or who pays")->required()->option_text("P");
    add->add_option("--memo", a->memo, "A note")->option_text("M");
    CLI::Option *cat = add->add_option("--category", a->category, "Category of each entry (of a loan: of the interest)")
                           ->option_text("A:B:C");
    add->add_option("--to", a->to, "Each entry is a transfer to (or from) this account")
        ->option_text("ACCOUNT")
        ->excludes(cat);
    CLI::Option *m = add->add_flag("--monthly", a->monthly, "Every month, on --from's day (a shorter month: its last)");
    CLI::Option *w = add->add_flag("--weekly", a->weekly, "Every week, on --from's weekday");
    CLI::Option *y = add->add_flag("--yearly", a->yearly, "Every year, on --from's day");
    m->excludes(w)->excludes(y);
    w->excludes(y);
    add->add_option("--every", a->every, "Every N weeks, months or years (default 1: every fortnight is --weekly --every 2)")
        ->check(CLI::Range(1, 99))
        ->option_text("N");
    add->add_option("--from", a->from, "The first entry's date")->required()->option_text("DATE");
    add->add_option("--until", a->until, "The last date an entry may have (default: no end)")->option_text("DATE");
    add->add_flag("--loan", a->loan, "Each entry is a loan's payment, split into interest and principal");
    add->add_option("--principal", a->principal, "With --loan: what was borrowed")->option_text("AMOUNT");
    add->add_option("--rate", a->rate, "With --loan: the annual interest rate in percent (4.5)")
        ->option_text("PERCENT");
    add->add_option("--years", a->years, "With --loan: its term in years")->check(CLI::Range(1, 100))->option_text("N");
    add->add_option("--per-year", a->perYear, "With --loan: payments a year (12 monthly, 52 weekly, 1 yearly)")
        ->check(CLI::Range(1, 365))
        ->option_text("N");
    add->add_option("--principal-category", a->principalCategory, "With --loan: the category of the principal")
        ->option_text("A:B:C");
    add->footer("One of --monthly, --weekly or --yearly. A loan's AMOUNT is the level payment its terms give (the "
                "command says it when another is given); each payment's interest is what is owed times the "
                "period's rate, to the cent, the rest repays principal, and the last payment repays what is left, "
                "so the principal parts add up to the loan exactly.");
    add->callback([&ctx, a] {
        if (!a->monthly && !a->weekly && !a->yearly)
            throw Failure(kExitUsage, "say how often: --monthly, --weekly or --yearly");
        runScheduleAdd(ctx, *a);
    });

    CLI::App *list = schedule->add_subcommand("list", "List the schedules with their next dates");
    list->callback([&ctx] { runScheduleList(ctx); });

    auto p = std::make_shared<SchedulePostOptions>();
    CLI::App *post = schedule->add_subcommand("post", "Enter every scheduled entry due up to a date");
    post->add_option("--until", p->until, "Enter what is due up to and including DATE")
        ->required()
        ->option_text("DATE");
    post->footer("Every schedule's entries due up to DATE are entered, and the schedule's next date moved past them, "
                 "all in one group: a second post to the same date enters nothing.");
    post->callback([&ctx, p] { runSchedulePost(ctx, *p); });
}

}  // namespace tulvacli
