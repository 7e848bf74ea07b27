// Journals that ledger and hledger read: one transaction per entry (a
// transfer once, with both accounts), each account posting asserting the
// running balance the book keeps after it.
#include <cctype>
#include <set>

#include "exchange.h"
#include "reconcile.h"

namespace tulvacli {

namespace {

// One part of an account name: a colon would start a sub-account, two
// blanks or a tab end the name, and a semicolon may start a comment.
std::string accountPart(std::string_view raw) {
    // Control characters turn into blanks before the blank test, so a tab cannot survive and runs
    // of blanks shrink to one. "Joint:\tVisa ;old" gives "Joint- Visa ,old".
    std::string out;
    for (unsigned char c : toUtf8(raw)) {
        char ch = static_cast<char>(c);
        if (c < 0x20 || c == 0x7f) ch = ' ';
        if (ch == ':') ch = '-';
        if (ch == ';') ch = ',';
        if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // A part with nothing left still needs a name, or the account path would hold an empty level
    // between two colons.
    return out.empty() ? "Unnamed" : out;
}

// Texts on one line: no control characters.
std::string oneLine(std::string_view raw) {
    std::string out;
    // Only control bytes are replaced. Bytes from 0x80 up pass through, so UTF-8 letters stay
    // whole.
    for (unsigned char c : toUtf8(raw)) out += c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
    return trimmed(out);
}

// A comment's text: a bracketed date would give ledger a posting date and a
// date: tag would give hledger one.
std::string commentText(std::string_view raw) {
    // Line breaks go first, since a note running onto a second line would be read there as journal
    // text.
    std::string s = oneLine(raw), out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '[') c = '(';
        if (c == ']') c = ')';
        out += c;
        // The current character is already in `out`, so the one before it sits at size - 2. This
        // leaves "update:" alone, because a letter precedes its d.
        bool wordStart = out.size() == 1 || !std::isalnum(static_cast<unsigned char>(out[out.size() - 2]));
        if (wordStart && (c == 'd' || c == 'D')) {
            for (const char *tag : {"date:", "date2:"}) {
                std::size_t n = std::char_traits<char>::length(tag);
                std::string word = s.substr(i, n);
                for (char &w : word) w = static_cast<char>(std::tolower(static_cast<unsigned char>(w)));
                if (word == tag) {
                    // The d is already written, so this adds the rest of the word without its
                    // colon, and the index moves onto that colon. "Due date: 5" becomes "Due date
                    // - 5", and "date2:" becomes "date2 -".
                    out += s.substr(i + 1, n - 2) + " -";
                    i += n - 1;
                    break;
                }
            }
        }
    }
    return out;
}

// Writes one journal in a single pass. Names are settled before any output, because the account
// directives at the top must list what the transactions below use. It keeps references to the
// view, its book and the stream, so these must outlive the writer.
class JournalWriter {
public:
    JournalWriter(const ExportView &view, JournalDialect dialect, std::ostream &out)
        : view_(view), book_(*view.book), dialect_(dialect), out_(out) {}

    void write() {
        std::vector<Txn> txns = doubleEntryTransactions(view_);
        // Names first, so that the account list can head the file.
        for (std::size_t a : view_.accounts) accountName(a);
        // From here to the header, postingAccount is called for its side effect: it fills
        // otherAccounts_ and claims names. A posting left out here would still be written further
        // down, but its account would be missing from the directives.
        std::vector<Periodic> budgets = budgetTransactions();
        for (const Periodic &b : budgets)
            for (const TxnPosting &p : b.postings) postingAccount(p);
        // A loan schedule is written only as a comment, and a transfer names a book account, so
        // neither has a category account to declare.
        for (const ExportView::Scheduled &e : view_.schedules)
            if (e.other == kNone && !e.loan) postingAccount(scheduledCategory(e));
        for (const Txn &t : txns)
            for (const TxnPosting &p : t.postings) postingAccount(p);
        out_ << "; A book of accounts exported by tulva for "
             << (dialect_ == JournalDialect::Hledger ? "hledger" : "ledger") << ".\n"
             << "; Accounts are Assets or Liabilities by their type, categories Expenses or\n"
             << "; Income by their kind (entries without a category by the sign). Every\n"
             << "; account posting asserts the running balance the book keeps after it.\n\n";
        for (std::size_t a : view_.accounts) {
            const BookAccount &acc = book_.accounts[a];
            std::string about = typeName(acc.rec.Account_Type);
            if (about.empty()) about = "type " + std::to_string(acc.rec.Account_Type);
            if (!acc.number.empty()) about += ", number " + oneLine(acc.number);
            out_ << "; " << commentText(about) << "\n";
            out_ << "account " << accountName(a) << "\n";
        }
        for (const std::string &name : otherAccounts_) out_ << "account " << name << "\n";
        if (!budgets.empty())
            out_ << "\n; The budgets: goals of " << (dialect_ == JournalDialect::Hledger ? "hledger balance --budget"
                                                                                    : "ledger --budget")
                 << ",\n; spending above zero and income below it.\n";
        for (const Periodic &b : budgets) {
            // hledger takes a description after two blanks (--budget=budget picks these); ledger does not.
            out_ << "\n~ " << b.period << (dialect_ == JournalDialect::Hledger ? "  budget" : "") << "\n";
            // The parentheses make virtual postings, which need not balance, so a goal can stand
            // without an opposite account.
            for (const TxnPosting &p : b.postings)
                out_ << "    (" << postingAccount(p) << ")  " << money(p.amount) << "\n";
        }
        for (const ExportView::Scheduled &e : view_.schedules) scheduled(e);
        for (const Txn &t : txns) transaction(t);
    }

private:
    // A periodic transaction: its period expression and virtual postings.
    struct Periodic {
        std::string period;
        std::vector<TxnPosting> postings;
    };

    // The budgets as periodic transactions: the months that plan the same
    // amounts for the same categories, one after another, make one
    // "~ monthly from A to B" (B the first day after them); a year's
    // budgets one "~ yearly from A to B".
    std::vector<Periodic> budgetTransactions() const {
        using Plan = std::map<ULONG, int64_t>;
        // Keyed by year and month, so walking a map goes forward in time. Month 0 marks a budget
        // for the whole year and goes into the second map.
        std::map<std::pair<int, int>, Plan> months, years;
        for (const BUDGET &b : view_.budgets) {
            if (!book_.categories.count(b.Category)) continue;
            auto &plan = b.Month == 0 ? years : months;
            // Several budgets for one category and period add up. Whole cents make the comparison
            // of two plans below exact, which sums of doubles would not be.
            plan[{b.Year, b.Month}][b.Category] += amountToCents(b.Amount);
        }
        std::vector<Periodic> out;
        auto postings = [&](const Plan &plan) {
            std::vector<TxnPosting> ps;
            for (const auto &[category, cents] : plan) {
                TxnPosting p;
                p.kind = TxnPosting::Category;
                p.category = category;
                p.income = book_.kindOf(category) == CategoryKind::Income;
                // Income is negative in double entry, so a planned income of 2000.00 is written as
                // -2000.00, while a spending goal keeps its sign.
                p.amount = centsToAmount(p.income ? -cents : cents);
                ps.push_back(p);
            }
            return ps;
        };
        auto after = [](int year, int month) {
            return month == 12 ? std::pair{year + 1, 1} : std::pair{year, month + 1};
        };
        auto day = [](std::pair<int, int> ym) { return isoDate(CivilDate{ym.first, ym.second, 1}); };
        // Joins a run of equal months. With the same plan for January to March 2025 and another
        // for April, `end` moves from February to April, giving "monthly from 2025-01-01 to
        // 2025-04-01". A month without budgets also ends the run, as the next key no longer equals
        // `end`.
        for (auto it = months.begin(); it != months.end();) {
            auto start = it->first, end = after(start.first, start.second);
            const Plan &plan = it->second;
            ++it;
            while (it != months.end() && it->first == end && it->second == plan) {
                end = after(end.first, end.second);
                ++it;
            }
            out.push_back({"monthly from " + day(start) + " to " + day(end), postings(plan)});
        }
        // The same joining by year: equal plans for 2024 and 2025 give one period from 2024-01-01
        // to 2026-01-01. These keys hold month 0, so the dates are built with month 1.
        for (auto it = years.begin(); it != years.end();) {
            int start = it->first.first, end = start + 1;
            const Plan &plan = it->second;
            ++it;
            while (it != years.end() && it->first.first == end && it->second == plan) ++end, ++it;
            out.push_back({"yearly from " + day({start, 1}) + " to " + day({end, 1}), postings(plan)});
        }
        return out;
    }

    // Builds the category side of a scheduled entry, with the sign opposite to the account's: a
    // payment of -40.00 posts 40.00 to the category. A known category decides between Income and
    // Expenses by its kind; without one, money coming in counts as income.
    TxnPosting scheduledCategory(const ExportView::Scheduled &e) const {
        TxnPosting p;
        p.kind = TxnPosting::Category;
        p.category = e.category;
        p.unknownCategory = e.category != 0 && !book_.categories.count(e.category);
        p.income = e.category && !p.unknownCategory ? book_.kindOf(e.category) == CategoryKind::Income : e.amount > 0;
        p.amount = -e.amount;
        return p;
    }

    // A schedule's entries to come, for hledger's forecasts. These are
    // periodic transactions too: hledger balance --budget=budget keeps to
    // the budgets when the report reaches into the schedules' dates.
    void scheduled(const ExportView::Scheduled &e) {
        std::string payee = oneLine(e.payee);
        for (char &c : payee)
            if (c == ';') c = ',';
        // No fixed pair of amounts would be true for each payment, so the loan stays a comment and
        // forecasts do not pick it up.
        if (e.loan) {
            out_ << "\n; ~ " << e.period << "  " << payee
                 << ": a loan's payment, whose interest and principal change each time\n";
            return;
        }
        out_ << "\n~ " << e.period << "  " << payee << "\n";
        if (!e.memo.empty()) out_ << "    ; " << commentText(e.memo) << "\n";
        // The two postings carry the same amount with opposite signs, so the transaction balances.
        out_ << "    " << accountName(e.account) << "  " << money(e.amount) << "\n";
        out_ << "    " << (e.other != kNone ? accountName(e.other) : postingAccount(scheduledCategory(e))) << "  "
             << money(-e.amount) << "\n";
    }

    const std::string &accountName(std::size_t a) {
        const BookAccount &acc = book_.accounts[a];
        std::string top = isLiabilityType(acc.rec.Account_Type) ? "Liabilities" : "Assets";
        // The key is the account's index, not its name, so two accounts whose cleaned names agree
        // stay apart, the later claim getting a numbered name. Repeated calls for one account
        // return the same name.
        return names_.claim("a" + std::to_string(a), top + ":" + accountPart(acc.holder) + ":" + accountPart(acc.name));
    }

    // Returns the name to write and, on first use, notes it for the account directives. Exported
    // accounts return early because write() lists them itself; the other side of a transfer
    // outside the export is noted here like a category.
    std::string postingAccount(const TxnPosting &p) {
        std::string name;
        switch (p.kind) {
            case TxnPosting::Account:
                if (!view_.exported[p.account]) {
                    name = accountName(p.account);
                    break;
                }
                return accountName(p.account);
            case TxnPosting::Transfers: name = "Equity:Transfers"; break;
            case TxnPosting::Adjustments: name = "Equity:Adjustments"; break;
            case TxnPosting::Opening: name = "Equity:Opening-Balances"; break;
            case TxnPosting::Category: {
                std::vector<std::string> parts = categoryAccountPath(book_, p);
                if (p.category == 0 || p.unknownCategory) {
                    name = parts[0] + ":" + parts[1];
                } else {
                    std::string path = parts[0];
                    for (std::size_t i = 1; i < parts.size(); ++i) path += ":" + accountPart(parts[i]);
                    // The key joins the root and the category number, so a category keeps one name
                    // under each root, and the "c" keeps it apart from an account with the same
                    // number.
                    name = names_.claim("c" + parts[0] + std::to_string(p.category), path);
                }
                break;
            }
        }
        if (knownOther_.insert(name).second) otherAccounts_.push_back(name);
        return name;
    }

    // Places the commodity by its characters: EUR gives "-12.50 EUR", $ gives "-$12.50", and a mix
    // such as US$ is quoted after the number, since digits, blanks or signs in a bare symbol could
    // not be told from the amount.
    std::string money(double v) const {
        std::string n = exactAmount(v);
        const std::string &c = view_.options.commodity;
        if (c.empty()) return n;
        bool letters = true, plain = true;
        for (unsigned char ch : c) {
            letters = letters && std::isalpha(ch);
            plain = plain && !std::isalnum(ch) && ch != ' ' && ch != '"' && ch != '-' && ch != '.' && ch != ',';
        }
        if (letters) return n + " " + c;
        if (plain) return n[0] == '-' ? "-" + c + n.substr(1) : c + n;  // a sign such as $ goes before the number
        return n + " \"" + c + "\"";
    }

    void transaction(const Txn &t) {
        std::string description, code, status;
        // A copy, because a note about the payee may be added below while the view's transactions
        // stay as built.
        std::vector<std::string> notes = t.notes;
        if (t.head != kNone) {
            const ACC_INFO &e = book_.entries[t.head].rec;
            std::string payee = textOf(e.Payee);
            description = oneLine(payee);
            for (char &c : description)
                if (c == ';') c = ',';  // hledger takes the rest of the line for a comment
            // When cleaning changed more than outer blanks, the stored payee is kept as a note:
            // "Ann; rent" heads the transaction as "Ann, rent" and the note still shows the
            // semicolon.
            if (description != trimmed(toUtf8(payee))) notes.push_back("payee as stored: " + payee);
            code = oneLine(textOf(e.Chk_Num));
            // The code is written between parentheses, so one inside it would end it early:
            // "12(3)" becomes "12-3-".
            for (char &c : code)
                if (c == '(' || c == ')') c = '-';
            if (isCleared(e)) status = "*";
        } else {
            description = "Balance not explained by entries";
        }
        out_ << "\n" << isoDate(t.date);
        if (!status.empty()) out_ << " " << status;
        // A payee opening with a status mark or a parenthesis would be read as one:
        // a code, empty if need be, comes first.
        bool guard = !description.empty() && (description[0] == '*' || description[0] == '!' || description[0] == '(');
        if (!code.empty() || guard) out_ << " (" << code << ")";
        if (!description.empty()) out_ << " " << description;
        out_ << "\n";
        for (const std::string &note : notes) out_ << "    ; " << commentText(note) << "\n";
        for (const TxnPosting &p : t.postings) {
            out_ << "    " << postingAccount(p) << "  " << money(p.amount);
            // The assertion is checked against the account's balance at this point, so the
            // transactions must be written in the order the view gives them.
            if (p.asserted) out_ << " = " << money(p.balance);
            std::string comment;
            if (p.kind == TxnPosting::Account && p.entry != kNone)
                comment = "entry: " + std::to_string(book_.entries[p.entry].rec.Record_Number);
            // A posting gets one comment, and later cases replace earlier ones: a split's memo
            // wins over the entry number, and an unknown category wins over both.
            if (!p.memo.empty()) comment = commentText(p.memo);
            if (p.unknownCategory) comment = "category " + std::to_string(p.category) + " is not in the book";
            if (!comment.empty()) out_ << "  ; " << comment;
            out_ << "\n";
        }
    }

    const ExportView &view_;
    const BookModel &book_;
    JournalDialect dialect_;
    std::ostream &out_;
    // Shared by accounts and categories, and claims depend on order: whichever asks first gets the
    // plain name.
    UniqueNames names_;
    // The set answers whether a name was already noted; the vector below keeps the order of first
    // use for the directives.
    std::set<std::string> knownOther_;
    std::vector<std::string> otherAccounts_;
};

}  // namespace

void writeJournal(const ExportView &view, JournalDialect dialect, std::ostream &out) {
    JournalWriter(view, dialect, out).write();
}

}  // namespace tulvacli
