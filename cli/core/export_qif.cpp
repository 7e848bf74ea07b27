// QIF as the programs that import it expect: the category list, then for
// each account an !Account block and its entries. Texts go out as stored, so
// that an import gives them back byte for byte.
#include <map>

#include "exchange.h"
#include "reconcile.h"

namespace tulvacli {

namespace {

// A text on one line of a record.
std::string field(std::string_view raw) {
    std::string out(raw);
    for (char &c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

// A part of a category name: a colon separates levels, a slash the class.
std::string categoryPart(std::string_view raw) {
    std::string out = field(raw);
    for (char &c : out)
        if (c == ':' || c == '/') c = '-';
    return out;
}

class QifWriter {
public:
    QifWriter(const ExportView &view, std::ostream &out) : view_(view), book_(*view.book), out_(out) {}

    void write() {
        categories();
        for (std::size_t a : view_.accounts) account(a);
    }

private:
    std::string categoryName(ULONG number) const {
        std::string out;
        for (const std::string &part : book_.categoryPath(number)) out += (out.empty() ? "" : ":") + categoryPart(part);
        return out;
    }

    const std::string &accountName(std::size_t a) {
        std::string name = field(book_.accountLabel(a));
        for (char &c : name) {
            if (c == '[') c = '(';
            if (c == ']') c = ')';
        }
        return names_.claim(std::to_string(a), name);
    }

    void categories() {
        if (book_.categories.empty()) return;
        out_ << "!Type:Cat\n";
        for (const auto &[number, category] : book_.categories) {
            out_ << "N" << categoryName(number) << "\n";
            std::string description = field(textOf(category.rec.Descrip));
            if (!description.empty()) out_ << "D" << description << "\n";
            out_ << (category.kind == CategoryKind::Income ? "I" : "E") << "\n";
            if (category.rec.Tax_Schedule != 0) out_ << "R" << category.rec.Tax_Schedule << "\n";
            out_ << "^\n";
        }
    }

    void account(std::size_t a) {
        const BookAccount &acc = book_.accounts[a];
        std::string type = qifTypeOf(acc.rec.Account_Type);
        out_ << "!Account\nN" << accountName(a) << "\nT" << type << "\n";
        std::string about = typeName(acc.rec.Account_Type);
        if (!acc.number.empty()) about += (about.empty() ? "" : ", ") + std::string("number ") + field(acc.number);
        if (!about.empty()) out_ << "D" << about << "\n";
        if (amountToCents(acc.rec.Account_Limit) != 0) out_ << "L" << formatCents(amountToCents(acc.rec.Account_Limit)) << "\n";
        out_ << "^\n!Type:" << type << "\n";
        for (std::size_t e : acc.entries) {
            if (type == "Invst")
                investmentEntry(e);
            else
                entry(e);
        }
    }

    // The account of the other side when the entry is one side of a transfer.
    std::string transferAccount(std::size_t e) {
        std::size_t other = view_.partnerOf[e];
        return other == kNone ? "" : accountName(book_.entries[other].account);
    }

    void common(const ACC_INFO &t) {
        // C* cleared, CX reconciled.
        if (ClearMark m = clearMarkOf(t); m != ClearMark::None) out_ << "C" << markText(m) << "\n";
    }

    void entry(std::size_t e) {
        const ACC_INFO &t = book_.entries[e].rec;
        out_ << "D" << qifDate(view_.date[e]) << "\n";
        out_ << "T" << formatCents(amountToCents(t.Amount)) << "\n";
        common(t);
        std::string number = textOf(t.Chk_Num);
        if (!number.empty()) out_ << "N" << field(number) << "\n";
        std::string payee = textOf(t.Payee), memo = textOf(t.Memo);
        if (!payee.empty()) out_ << "P" << field(payee) << "\n";
        if (!memo.empty()) out_ << "M" << field(memo) << "\n";
        std::string other = transferAccount(e);
        if (!other.empty()) {
            out_ << "L[" << other << "]\n";
        } else {
            std::string category = t.Category ? categoryName(t.Category) : "";
            if (!category.empty()) out_ << "L" << category << "\n";
            auto lines = book_.splits.find(t.Record_Number);
            if (lines != book_.splits.end()) {
                int64_t rest = amountToCents(t.Amount);
                for (const SPLIT_INFO &line : lines->second) {
                    out_ << "S" << (line.Category ? categoryName(line.Category) : "") << "\n";
                    std::string lineMemo = textOf(line.Memo);
                    if (!lineMemo.empty()) out_ << "E" << field(lineMemo) << "\n";
                    out_ << "$" << formatCents(amountToCents(line.Amount)) << "\n";
                    rest -= amountToCents(line.Amount);
                }
                // A split must add up to the entry; what the lines leave goes to
                // the entry's own category.
                if (rest != 0) out_ << "S" << category << "\n$" << formatCents(rest) << "\n";
            }
        }
        out_ << "^\n";
    }

    // Investment accounts hold cash entries only: income and expense, or
    // cash moved in and out.
    void investmentEntry(std::size_t e) {
        const ACC_INFO &t = book_.entries[e].rec;
        int64_t cents = amountToCents(t.Amount);
        int64_t size = cents < 0 ? -cents : cents;
        std::string other = transferAccount(e);
        out_ << "D" << qifDate(view_.date[e]) << "\n";
        out_ << "N" << (other.empty() ? (cents < 0 ? "MiscExp" : "MiscInc") : (cents < 0 ? "XOut" : "XIn")) << "\n";
        out_ << "T" << formatCents(size) << "\n";
        common(t);
        std::string payee = textOf(t.Payee), memo = textOf(t.Memo);
        if (!payee.empty()) out_ << "P" << field(payee) << "\n";
        if (!memo.empty()) out_ << "M" << field(memo) << "\n";
        if (!other.empty()) {
            out_ << "L[" << other << "]\n$" << formatCents(size) << "\n";
        } else if (t.Category) {
            out_ << "L" << categoryName(t.Category) << "\n";
        }
        out_ << "^\n";
    }

    const ExportView &view_;
    const BookModel &book_;
    std::ostream &out_;
    UniqueNames names_;
};

}  // namespace

void writeQif(const ExportView &view, std::ostream &out) { QifWriter(view, out).write(); }

}  // namespace tulvacli
