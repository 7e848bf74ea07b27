// The budget and reconciliation pages of tulva serve, on the core's
// budget.h and reconcile.h, as the budget and reconcile commands use them.
#include <functional>
#include <map>
#include <optional>

#include "budget.h"
#include "pages.h"
#include "reconcile.h"
#include "report.h"
#include "spans.h"

namespace tulvacli::web {
namespace {

// Missing and blank parameters both come out as an empty string, so callers test only empty(). It
// gives one value per name; reconcileAction reads the repeated "entry" with equal_range instead.
std::string get(const Params &q, const std::string &key) {
    auto it = q.find(key);
    return it == q.end() ? std::string() : trimmed(it->second);
}

// The leading space lets the result follow a tag name or another attribute directly. The value
// goes through esc, so a quote in it cannot end the attribute; the name is written as it is and
// has to be a plain literal.
std::string attr(std::string_view name, std::string_view value) { return " " + std::string(name) + "=\"" + esc(value) + "\""; }

std::string hidden(const std::string &name, const std::string &value) {
    return "<input type=\"hidden\"" + attr("name", name) + attr("value", value) + ">";
}

// The field's name is also its key in errors: an entry there adds the "bad" class, aria-invalid
// and a message that aria-describedby points to. The prefix keeps ids apart when two forms on a
// page have a field of the same name, as "s-from" and "f-from" on the budget page. key is
// dereferenced, so pass "" for no access key, not null.
std::string textField(const std::string &name, const std::string &label, const std::string &value,
                      const std::map<std::string, std::string> &errors, const std::string &hint = "", const char *key = "",
                      const std::string &prefix = "f-") {
    std::string id = prefix + name;
    auto err = errors.find(name);
    std::string s = "<div class=\"field" + std::string(err == errors.end() ? "" : " bad") + "\"><label" + attr("for", id) + ">" +
                    esc(label) + "</label><input type=\"text\"" + attr("id", id) + attr("name", name) + attr("value", value) +
                    (*key ? attr("accesskey", key) : "") +
                    (err == errors.end() ? "" : " aria-invalid=\"true\"" + attr("aria-describedby", id + "-error")) + ">";
    if (!hint.empty()) s += "<small>" + esc(hint) + "</small>";
    if (err != errors.end()) s += "<strong class=\"error\"" + attr("id", id + "-error") + ">" + esc(err->second) + "</strong>";
    return s + "</div>";
}

// Escapes line by line and puts the newlines back itself, since esc turns control characters into
// visible escapes. Empty text gives no element at all, so callers add the result without a test.
std::string said(const std::string &text, const char *cls) {
    if (text.empty()) return "";
    std::string lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines += esc(text.substr(start, end - start)) + "\n";
        // Steps over the newline. For "a\n" start becomes 2, the size, and the loop ends without
        // an extra blank line.
        start = end + 1;
    }
    return std::string("<pre class=\"") + cls + "\" role=\"status\">" + lines + "</pre>";
}

std::string amountCell(int64_t cents) {
    return std::string("<td class=\"n") + (cents < 0 ? " neg" : "") + "\">" + money(cents) + "</td>";
}

// The flash is cleared only after layout has put it in the page. withView in serve.cpp copies the
// cleared text back to the session, which is what makes the message show once. An action that
// redirects does not come through here, so its message lasts until the next page.
Reply page(const std::string &title, const std::string &body, SessionView &s, const std::string &current, int status) {
    Reply r;
    r.status = status;
    r.body = layout(title, body, s, current);
    s.flash.clear();
    return r;
}

// Reads the budget page's options as the report budget command does.
BudgetOptions budgetOptionsOf(const Params &q) {
    BudgetOptions o;
    // Any value but "year", a missing one too, means months.
    o.interval = get(q, "interval") == "year" ? Interval::Year : Interval::Month;
    // An empty bound keeps the default of BudgetOptions. A date that cannot be read throws
    // Failure, so the call belongs inside a try, as in budgetsWith.
    if (!get(q, "from").empty()) o.from = civil(periodDate(get(q, "from"), DateUse::PeriodStart));
    if (!get(q, "to").empty()) o.to = civil(periodDate(get(q, "to"), DateUse::PeriodEnd));
    return o;
}

// Serves both the plain page and a refused form. q holds the report's filter, form the values
// typed into the set form, errors the messages by field name, and failed a message for the form as
// a whole.
Reply budgetsWith(Book &book, const Params &q, SessionView &s, const Params &form,
                  const std::map<std::string, std::string> &errors, const std::string &failed) {
    ReadSpan span;
    std::string body = "<h1>Budgets</h1>";
    std::vector<BUDGET> budgets = loadBudgets(book);
    // The id is the one that the category field's list attribute names further down.
    std::string categories = "<datalist id=\"categories\">";
    for (const CategoryNode &c : loadCategoryTree(book)) categories += "<option" + attr("value", c.fullName) + ">";
    body += categories + "</datalist>";
    int status = errors.empty() && failed.empty() ? 200 : 422;
    if (budgets.empty()) {
        body += "<p>No budgets yet: the form below sets one.</p>";
    } else {
        // A failure here, such as a bad date in the filter, must not take the set form away: it is
        // told in place of the report and the page goes on. The calls that read and compute come
        // before the first addition to body, so no half report is left in it.
        try {
            Ledger ledger = loadLedger(book);
            BudgetOptions options = budgetOptionsOf(q);
            ChartData charts;
            Report report = budgetReport(ledger, budgets, options, &charts);
            // One flag for each account of the ledger, all set: the charts leave no account out.
            Filter filter;
            filter.account.assign(ledger.model.accounts.size(), true);
            // The charts get the span from the start of the report's first period to the end of
            // its last, so that they cover the same time as the table.
            ChartData drawn = chartData(ledger, filter, options.interval,
                                        std::make_pair(report.periods.front().first, report.periods.back().last));
            // The budget series come from budgetReport, which filled charts through the pointer.
            // Their periods are taken along with them, so that values and periods stay matched.
            drawn.budget = charts.budget;
            drawn.budgetActual = charts.budgetActual;
            drawn.periods = charts.periods;
            ReportPageParts parts = reportPageParts(report, ledger, filter, options.interval, drawn);
            std::string per = get(q, "interval") == "year" ? "year" : "month";
            body += "<form method=\"get\" action=\"/budgets\" class=\"filters\">" +
                    std::string("<div class=\"field\"><label for=\"s-interval\">By</label><select id=\"s-interval\" name=\"interval\">") +
                    "<option value=\"month\"" + (per == "month" ? " selected" : "") + ">month</option><option value=\"year\"" +
                    (per == "year" ? " selected" : "") + ">year</option></select></div>" +
                    textField("from", "From", get(q, "from"), {}, "", "", "s-") + textField("to", "To", get(q, "to"), {}, "", "", "s-") +
                    "<button type=\"submit\">Show</button></form>";
            body += "<style>" + parts.style + "</style><div class=\"report\">" + parts.body + "</div>";
        } catch (const Failure &f) {
            body += said(f.what(), "error");
            status = 422;
        }
    }
    body += said(failed, "error");
    body += "<form method=\"post\" action=\"/budget/set\" class=\"entry\"><fieldset><legend>Set a budget</legend>" +
            hidden("csrf", s.csrf);
    std::string cat = textField("category", "Category", get(form, "category"), errors);
    // textField has no parameter for extra attributes, so they are put in just after "<input ",
    // which is 7 characters long. This relies on textField writing that text exactly: if find gave
    // npos, npos + 7 would wrap to 6 and the insertion would land inside the opening div tag.
    cat.insert(cat.find("<input ") + 7, "list=\"categories\" required ");
    body += cat + textField("amount", "Amount each month (or year)", get(form, "amount"), errors, "above zero, for spending and income alike") +
            "<div class=\"field\"><label for=\"f-span\">For</label><select id=\"f-span\" name=\"span\"><option value=\"month\">each month</option>"
            "<option value=\"year\"" + (get(form, "span") == "year" ? " selected" : "") + ">each whole year</option></select></div>" +
            textField("from", "From", get(form, "from"), errors, "a month (2025-03) or a year; default: this year") +
            textField("to", "To", get(form, "to"), errors, "default: the end of the year from") +
            "<button type=\"submit\">Set</button></fieldset></form>";
    return page("Budgets", body, s, "/budgets", status);
}

}  // namespace

Reply budgetsPage(Book &book, const Params &q, SessionView &s) { return budgetsWith(book, q, s, {}, {}, ""); }

// Reads all the fields first, so that one reply can show every field's error, and only then opens
// a group to store. A refusal gives the form back with what was typed; success redirects to the
// budget page.
Reply setBudgetAction(Book &book, const Params &f, SessionView &s) {
    std::map<std::string, std::string> errors;
    std::optional<CATEGORY> category;
    int64_t cents = 0;
    // With today in 2025 the defaults are 2025-01-01 and 2025-12-31.
    CivilDate now = today(), from{now.year, 1, 1}, to{now.year, 12, 31};
    std::vector<BUDGET> stored;
    {
        // The block ends this span before the Group below is made, or before budgetsWith opens a
        // span of its own.
        ReadSpan span;
        // Runs one field's reader and files its Failure under the field's name, which must be the
        // name textField is given or the message would not be shown. The fields after it are still
        // read.
        auto field = [&](const char *name, const std::function<void()> &read) {
            try {
                read();
            } catch (const Failure &e) {
                errors[name] = e.what();
            }
        };
        field("category", [&] { category = resolveCategory(book, get(f, "category")); });
        field("amount", [&] {
            cents = parseCents(get(f, "amount"), "budget amount");
            if (cents < 0) throw Failure(kExitData, "a budget is what is planned: above zero, for spending and income alike");
        });
        field("from", [&] {
            if (!get(f, "from").empty()) from = civil(periodDate(get(f, "from"), DateUse::PeriodStart));
        });
        // Has to come after "from", whose year gives the default end: from 2024-03 with no end
        // runs to 2024-12-31. If "from" failed, it still holds 1 January of this year and the end
        // is compared with that. Equal dates pass.
        field("to", [&] {
            to = get(f, "to").empty() ? CivilDate{from.year, 12, 31} : civil(periodDate(get(f, "to"), DateUse::PeriodEnd));
            if (to < from) throw Failure(kExitData, "the end is before the start");
        });
        if (errors.empty()) stored = loadBudgets(book);
    }
    // The report is shown with its default filter, since the posted "from" and "to" belong to the
    // budget and not to the report.
    if (!errors.empty()) return budgetsWith(book, {}, s, f, errors, "");
    try {
        // Declared before the group, so it outlives it. On a Failure both are destroyed before the
        // handler runs, so budgetsWith reads the book with the group already gone.
        Captured out;
        Group group(book);
        // category holds a value here: had resolveCategory thrown, errors would not be empty.
        std::string name = CategoryNames(book)(category->Record_Number);
        setBudget(group, stored, *category, name, get(f, "span") == "year" ? BudgetSpan::Yearly : BudgetSpan::Monthly, cents,
                  from, to);
        group.commit("the budget of " + name);
        // Taken after the commit, so the message is set only for a change that went through; the
        // page redirected to shows it.
        s.flash = out.text();
    } catch (const Failure &e) {
        return budgetsWith(book, {}, s, f, {}, e.what());
    }
    Reply r;
    // After a 303 the browser fetches the page with GET, so reloading it does not post the budget
    // again.
    r.status = 303;
    r.location = "/budgets";
    return r;
}

namespace {

// Builds the statement form and, once account, date and balance are all read, a second form with
// the uncleared entries. reconcileAction calls it with the same three parameters to show a
// refusal.
Reply reconcileWith(Book &book, const Params &q, SessionView &s, const std::string &failed) {
    ReadSpan span;
    std::vector<ACCOUNT> accounts = loadAccounts(book);
    std::map<std::string, std::string> errors;
    std::string body = "<h1>Reconcile</h1><p>Against a bank's statement: its date and closing balance, then the entries it "
                       "shows, which are marked cleared once the cleared balance meets the statement's.</p>";
    std::string chosenAccount = get(q, "account");
    std::string form = "<form method=\"get\" action=\"/reconcile\" class=\"entry\"><fieldset><legend>The statement</legend>"
                       "<div class=\"field\"><label for=\"f-account\">Account</label><select id=\"f-account\" name=\"account\">";
    for (const ACCOUNT &a : accounts)
        form += "<option" + attr("value", std::to_string(a.Record_Number)) +
                (chosenAccount == std::to_string(a.Record_Number) ? " selected" : "") + ">" + esc(accountLabel(a)) + "</option>";
    form += "</select></div>";
    std::optional<Reconciliation> r;
    // With neither filled in, the page was just opened and shows no errors. One filled in is
    // enough to have both read and checked.
    if (!get(q, "date").empty() || !get(q, "balance").empty()) {
        std::optional<Date> date;
        long long balance = 0;
        try {
            date = parseDate(get(q, "date"));
        } catch (const Failure &f) {
            errors["date"] = f.what();
        }
        try {
            balance = parseCents(get(q, "balance"), "statement balance");
        } catch (const Failure &f) {
            errors["balance"] = f.what();
        }
        std::optional<ACCOUNT> account;
        // Compared as text, so the parameter needs no parsing, and one that is no account's number
        // simply matches nothing.
        for (const ACCOUNT &a : accounts)
            if (std::to_string(a.Record_Number) == chosenAccount) account = a;
        if (!account) errors["account"] = "choose an account";
        // account and date are dereferenced only here, where an empty errors proves that both were
        // set.
        if (errors.empty()) r = readReconciliation(book, *account, *date, balance);
    }
    form += textField("date", "Statement date", get(q, "date"), errors, "", "s") +
            textField("balance", "Statement balance", get(q, "balance"), errors) + "<button type=\"submit\">Show the entries</button></fieldset></form>";
    body += said(failed, "error") + form;
    if (r) {
        // The hidden fields carry the statement into the post, because reconcileAction keeps
        // nothing from this page and reads everything anew.
        body += "<form method=\"post\" action=\"/reconcile\" class=\"reconcile\">" + hidden("csrf", s.csrf) +
                hidden("account", chosenAccount) + hidden("date", get(q, "date")) + hidden("balance", get(q, "balance")) +
                "<table class=\"statement\"><caption>Not cleared up to " + esc(r->statementDate.iso()) +
                "</caption><thead><tr><th scope=\"col\">Cleared</th><th scope=\"col\">Date</th><th scope=\"col\" class=\"n\">#</th>"
                "<th scope=\"col\">Payee</th><th scope=\"col\" class=\"n\">Amount</th></tr></thead><tbody>";
        // Every box has the name "entry", and a browser sends only the ticked ones, so the post
        // carries one "entry" value for each chosen number.
        for (const ACC_INFO &e : r->uncleared) {
            std::string n = std::to_string(e.Record_Number);
            body += "<tr data-entry=\"" + n + "\"><td><input type=\"checkbox\" name=\"entry\"" + attr("value", n) + attr("id", "c-" + n) +
                    "><label class=\"visually-hidden\"" + attr("for", "c-" + n) + "> clear " + n + "</label></td><td class=\"date\">" +
                    esc(isoDate(e.Acc_Date)) + "</td><td class=\"n\">" + n + "</td><td>" + esc(textOf(e.Payee)) + "</td>" +
                    amountCell(amountToCents(e.Amount)) + "</tr>";
        }
        if (r->uncleared.empty()) body += "<tr><td colspan=\"5\">Every entry up to the date is cleared.</td></tr>";
        body += "</tbody></table><p>Cleared balance before these <span class=\"n\" id=\"cleared\">" + money(r->clearedCents) +
                "</span>, statement <span class=\"n\">" + money(r->statementCents) + "</span>, difference with none chosen <span class=\"n\" id=\"difference\">" +
                money(r->differenceWith({})) + "</span>.</p>"
                "<div class=\"field\"><label><input type=\"checkbox\" name=\"force\" value=\"yes\"> Mark them even when a difference is left</label></div>"
                "<button type=\"submit\">Mark the chosen entries cleared</button></form>";
    }
    return page("Reconcile", body, s, "/reconcile", errors.empty() && failed.empty() ? 200 : 422);
}

}  // namespace

Reply reconcilePage(Book &book, const Params &q, SessionView &s) { return reconcileWith(book, q, s, ""); }

// Works from the posted numbers and statement alone: it reads the reconciliation again inside the
// group, checks the difference there, then marks and commits. Any Failure on the way ends in the
// handler, before the commit has succeeded.
Reply reconcileAction(Book &book, const Params &f, SessionView &s) {
    std::vector<ULONG> numbers;
    try {
        auto [lo, hi] = f.equal_range("entry");
        for (auto it = lo; it != hi; ++it) numbers.push_back(parseEntryNumber(it->second));
        if (numbers.empty()) throw Failure(kExitData, "choose the entries the statement shows");
        std::optional<ACCOUNT> account;
        for (const ACCOUNT &a : loadAccounts(book))
            if (std::to_string(a.Record_Number) == get(f, "account")) account = a;
        if (!account) throw Failure(kExitData, "there is no such account");
        Date date = parseDate(get(f, "date"));
        long long statement = parseCents(get(f, "balance"), "statement balance");
        Captured out;
        Group group(book);
        // What the book holds is read inside the group, as the command does.
        Reconciliation r = readReconciliation(book, *account, date, statement);
        std::vector<ACC_INFO> chosen = chooseNumbered(book, r, numbers);
        // What is still open once the chosen entries count as cleared. With 250 cents left and no
        // force the throw skips markCleared and the commit, and the message gives the amount as
        // 2.50; with force set to "yes" the entries are marked all the same.
        long long difference = r.differenceWith(chosen);
        if (difference != 0 && get(f, "force") != "yes")
            throw Failure(kExitData, "the statement and the cleared entries differ by " + formatAmount(centsToAmount(difference)) +
                                         "; nothing is marked (choose other entries, or mark them even so)");
        markCleared(group, book, chosen);
        // One entry and no difference reads "reconciled 1 entry of" the account; three with a
        // difference read "marked, with a difference left, 3 entries of" it.
        group.say(std::string(difference == 0 ? "reconciled" : "marked, with a difference left,") + " " +
                  std::to_string(chosen.size()) + (chosen.size() == 1 ? " entry" : " entries") + " of " + accountLabel(*account));
        group.commit("the clearing marks");
        s.flash = out.text();
    } catch (const Failure &e) {
        // Only the statement is carried back, so the entries are listed again with no box ticked.
        // A date or balance that could not be read is parsed again there and so also marked at its
        // field.
        Params q{{"account", get(f, "account")}, {"date", get(f, "date")}, {"balance", get(f, "balance")}};
        return reconcileWith(book, q, s, e.what());
    }
    Reply r;
    r.status = 303;
    // The value needs no URL escaping: it has matched the decimal text of an account's record
    // number.
    r.location = "/account?id=" + get(f, "account");
    return r;
}

}  // namespace tulvacli::web
