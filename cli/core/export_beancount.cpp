// The book for beancount: accounts opened at the first date, one transaction
// per entry (a transfer once), and after every day with entries a balance
// check of each account it touched, holding the running balance the book
// keeps after that day's last entry (beancount checks balances at the start
// of a day, so the check stands on the day after).
#include <cctype>
#include <map>
#include <set>

#include "exchange.h"
#include "reconcile.h"

namespace tulvacli {

namespace {

// One part of an account name: letters, digits and dashes, opening with a
// capital or a digit. Letters beyond ASCII are kept (beancount reads UTF-8).
std::string accountPart(std::string_view raw) {
    std::string out;
    for (unsigned char c : toUtf8(raw)) {
        if (std::isalnum(c) || c >= 0x80) {
            out += static_cast<char>(c);
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.empty()) return "Unnamed";
    if (std::islower(static_cast<unsigned char>(out[0]))) out[0] = static_cast<char>(std::toupper(out[0]));
    return out;
}

std::string beanString(std::string_view raw) {
    std::string out = "\"";
    for (unsigned char c : toUtf8(raw)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
    }
    return out + "\"";
}

std::string commentText(std::string_view raw) {
    std::string out;
    for (unsigned char c : toUtf8(raw)) out += c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
    return out;
}

class BeancountWriter {
public:
    BeancountWriter(const ExportView &view, std::ostream &out) : view_(view), book_(*view.book), out_(out) {
        currency_ = view.options.commodity.empty() ? "USD" : view.options.commodity;
    }

    void write() {
        std::vector<Txn> txns = doubleEntryTransactions(view_);
        std::vector<std::string> opened;
        std::set<std::string> seen;
        auto open = [&](const std::string &name) {
            if (seen.insert(name).second) opened.push_back(name);
        };
        for (std::size_t a : view_.accounts) open(accountName(a));
        for (const Txn &t : txns)
            for (const TxnPosting &p : t.postings) open(postingAccount(p));

        out_ << "; A book of accounts exported by tulva for beancount. Accounts are Assets\n"
             << "; or Liabilities by their type, categories Expenses or Income by their\n"
             << "; kind (entries without a category by the sign). Each balance check holds\n"
             << "; the running balance the book keeps after the last entry of the day before.\n\n"
             << "option \"operating_currency\" " << beanString(currency_) << "\n\n";
        CivilDate first = view_.firstDate;
        for (const Txn &t : txns)
            if (t.date < first) first = t.date;
        for (const std::string &name : opened) out_ << isoDate(first) << " open " << name << " " << currency_ << "\n";

        // Running balance after the last posting of the day, by account.
        std::map<std::size_t, double> dayEnd;
        CivilDate day{};
        auto closeDay = [&] {
            for (const auto &[account, balance] : dayEnd)
                out_ << isoDate(nextDay(day)) << " balance " << accountName(account) << "  " << exactAmount(balance)
                     << " " << currency_ << "\n";
            dayEnd.clear();
        };
        for (const Txn &t : txns) {
            // An adjustment stands on the day after the account's last entry,
            // so that the check of that day still sees the running balance.
            CivilDate date = t.head == kNone ? nextDay(t.date) : t.date;
            if (date != day) {
                closeDay();
                day = date;
            }
            transaction(t, date);
            for (const TxnPosting &p : t.postings)
                if (p.asserted) dayEnd[p.account] = p.balance;
        }
        closeDay();
    }

private:
    const std::string &accountName(std::size_t a) {
        const BookAccount &acc = book_.accounts[a];
        std::string top = isLiabilityType(acc.rec.Account_Type) ? "Liabilities" : "Assets";
        return names_.claim("a" + std::to_string(a), top + ":" + accountPart(acc.holder) + ":" + accountPart(acc.name));
    }

    std::string postingAccount(const TxnPosting &p) {
        switch (p.kind) {
            case TxnPosting::Account: return accountName(p.account);
            case TxnPosting::Transfers: return "Equity:Transfers";
            case TxnPosting::Adjustments: return "Equity:Adjustments";
            case TxnPosting::Opening: return "Equity:Opening-Balances";
            case TxnPosting::Category: break;
        }
        std::vector<std::string> parts = categoryAccountPath(book_, p);
        if (p.category == 0 || p.unknownCategory) return parts[0] + ":" + parts[1];
        std::string path = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) path += ":" + accountPart(parts[i]);
        return names_.claim("c" + parts[0] + std::to_string(p.category), path);
    }

    void transaction(const Txn &t, CivilDate date) {
        std::string payee, narration, number;
        // Cleared entries are complete ("*"); the rest the bank has not shown yet ("!").
        const char *flag = "*";
        std::vector<std::string> notes = t.notes;
        if (t.head != kNone) {
            const ACC_INFO &e = book_.entries[t.head].rec;
            payee = textOf(e.Payee);
            number = textOf(e.Chk_Num);
            if (!isCleared(e)) flag = "!";
            // The memo is the narration; the other notes stay comments.
            if (!notes.empty() && !textOf(e.Memo).empty()) {
                narration = notes.front();
                notes.erase(notes.begin());
            }
        } else {
            narration = "Balance not explained by entries";
        }
        out_ << "\n";
        for (const std::string &note : notes) out_ << "; " << commentText(note) << "\n";
        out_ << isoDate(date) << " " << flag << " " << beanString(payee) << " " << beanString(narration) << "\n";
        if (!trimmed(number).empty()) out_ << "  number: " << beanString(trimmed(number)) << "\n";
        for (const TxnPosting &p : t.postings) {
            out_ << "  " << postingAccount(p) << "  " << exactAmount(p.amount) << " " << currency_ << "\n";
            if (p.kind == TxnPosting::Account && p.entry != kNone)
                out_ << "    entry: " << book_.entries[p.entry].rec.Record_Number << "\n";
            if (!p.memo.empty()) out_ << "    memo: " << beanString(p.memo) << "\n";
        }
    }

    const ExportView &view_;
    const BookModel &book_;
    std::ostream &out_;
    std::string currency_;
    UniqueNames names_{"-"};
};

}  // namespace

void writeBeancount(const ExportView &view, std::ostream &out) { BeancountWriter(view, out).write(); }

}  // namespace tulvacli
