// schedule add, schedule list, schedule post.
#include <cmath>
#include <memory>

#include "commands.h"
#include "schedule_store.h"

namespace tulvacli {
namespace {

// Connects three subcommands to the schedule store. Adding and posting open the book for change
// and pass the work on to the store's functions; listing opens it for reading and builds a table,
// one row per schedule, with names looked up for the numbers the schedule holds. The parser
// settles most rules about which options go together, and the callback for adding checks the one
// it leaves open before the book is opened.
void runScheduleAdd(const Context &ctx, const ScheduleAddOptions &o) {
    Book book(ctx, Book::Mode::Change);
    addScheduleAs(book, o);
}

void runScheduleList(const Context &ctx) {
    Book book(ctx, Book::Mode::Read);
    std::vector<StoredSchedule> all = loadSchedules(book);
    // An empty list is an ordinary result: a line says so and no table with bare headers is drawn.
    if (all.empty()) {
        std::printf("no schedules\n");
        return;
    }
    CategoryNames names(book);
    using A = Table::Align;
    // The headers, the alignments and each row added below list the same nine columns in the same
    // order; a change to one needs the other two.
    Table table({"#", "Account", "Amount", "Payee", "Category", "Every", "Next", "Until", "Loan"},
                {A::Right, A::Left, A::Right, A::Left, A::Left, A::Left, A::Left, A::Left, A::Left});
    for (const StoredSchedule &s : all) {
        std::string what = names(s.entry.Category);
        // A nonzero Transfer_Ref is an account number, and resolveAccount takes text, so it goes
        // in as a string. The bracketed account then replaces the category in this column.
        if (s.schedule.Transfer_Ref)
            what = "[" + accountLabel(resolveAccount(book, std::to_string(s.schedule.Transfer_Ref))) + "]";
        std::string loan;
        // Comes after the transfer test, so for a loan this text wins. The entry's Address is
        // looked up as a second category here, giving the interest category first and the
        // principal's after the slash.
        if (s.isLoan()) {
            LoanTerms t = s.loanTerms();
            what = names(s.entry.Category) + " / " + names(s.entry.Address);
            // With 3 payments made of a term of 12, the text begins "3 of 12 paid"; the balance
            // still owed is turned into cents before it is formatted.
            loan = std::to_string(s.entry.AmortNumPaid) + " of " + std::to_string(t.payments()) + " paid, " +
                   formatCents(amountToCents(s.entry.AmortBal)) + " owed";
        }
        // isLoan() is tested first so that loanTerms() is asked only of a loan. Having made as
        // many payments as the terms give counts as done.
        bool done = s.isLoan() && s.entry.AmortNumPaid >= s.loanTerms().payments();
        // A dash stands for the next date when a loan is paid up or the next date lies past the
        // last one allowed. If the two dates are equal the date still shows, since an entry may
        // fall on the last day itself.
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
    // Opened for change because posting both enters entries and moves the schedules' next dates.
    Book book(ctx, Book::Mode::Change);
    postDueSchedules(book, civil(parseDate(o.until)));
}

}  // namespace

void addScheduleCommands(CLI::App &app, Context &ctx) {
    CLI::App *schedule = app.add_subcommand("schedule", "Entries that come again: add, list, post what is due");
    schedule->require_subcommand(1);

    // Held by the callback as well as by this function, since parsing fills the fields only after
    // the function has returned.
    auto a = std::make_shared<ScheduleAddOptions>();
    CLI::App *add =
        schedule->add_subcommand("add", "Add a schedule: an entry (or transfer, or loan payment) that comes again");
    add->add_option("ACCOUNT", a->account, "Holder:Name (a prefix of each will do) or number")->required();
    add->add_option("AMOUNT", a->amount, "Amount of each entry: negative for money out")->required();
    add->add_option("--payee", a->payee, "Who is paid, or who pays")->required()->option_text("P");
    add->add_option("--memo", a->memo, "A note")->option_text("M");
    // Kept in a variable so that --to can exclude it: the list's single column shows either a
    // category or the other account, and a transfer is added without a category.
    CLI::Option *cat = add->add_option("--category", a->category, "Category of each entry (of a loan: of the interest)")
                           ->option_text("A:B:C");
    add->add_option("--to", a->to, "Each entry is a transfer to (or from) this account")
        ->option_text("ACCOUNT")
        ->excludes(cat);
    CLI::Option *m = add->add_flag("--monthly", a->monthly, "Every month, on --from's day (a shorter month: its last)");
    CLI::Option *w = add->add_flag("--weekly", a->weekly, "Every week, on --from's weekday");
    CLI::Option *y = add->add_flag("--yearly", a->yearly, "Every year, on --from's day");
    // Rules out any two of the three flags together. It does not demand one, which is left to the
    // callback below.
    m->excludes(w)->excludes(y);
    w->excludes(y);
    add->add_option("--every", a->every, "Every N weeks, months or years (default 1: every fortnight is --weekly --every 2)")
        ->check(CLI::Range(1, 99))
        ->option_text("N");
    add->add_option("--from", a->from, "The first entry's date")->required()->option_text("DATE");
    add->add_option("--until", a->until, "The last date an entry may have (default: no end)")->option_text("DATE");
    add->add_flag("--loan", a->loan, "Each entry is a loan's payment, split into interest and principal");
    // The parser doesn't tie the loan options to --loan or to each other; whatever combination is
    // given goes to addScheduleAs as it stands.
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
        // Together with the exclusions above this ensures that exactly one period flag is set when
        // runScheduleAdd is called.
        if (!a->monthly && !a->weekly && !a->yearly)
            throw Failure(kExitUsage, "say how often: --monthly, --weekly or --yearly");
        runScheduleAdd(ctx, *a);
    });

    CLI::App *list = schedule->add_subcommand("list", "List the schedules with their next dates");
    // Captures only ctx, as listing has no options to keep alive.
    list->callback([&ctx] { runScheduleList(ctx); });

    auto p = std::make_shared<SchedulePostOptions>();
    CLI::App *post = schedule->add_subcommand("post", "Enter every scheduled entry due up to a date");
    // Required, so the text parsed in runSchedulePost always comes from the command line and the
    // empty default is never used.
    post->add_option("--until", p->until, "Enter what is due up to and including DATE")
        ->required()
        ->option_text("DATE");
    post->footer("Every schedule's entries due up to DATE are entered, and the schedule's next date moved past them, "
                 "all in one group: a second post to the same date enters nothing.");
    post->callback([&ctx, p] { runSchedulePost(ctx, *p); });
}

}  // namespace tulvacli
