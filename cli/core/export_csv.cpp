// CSV for spreadsheets and scripts: a header row, then one row per entry in
// each account's order, quoted as RFC 4180 says, lines ending in CR LF.
#include "exchange.h"

namespace tulvacli {

namespace {

void row(std::ostream &out, const std::vector<std::string> &fields, std::FILE *to) {
    std::string line = csvLine(fields, to);
    line.pop_back();  // its line feed, for CR LF
    out << line << "\r\n";
}

}  // namespace

void writeCsv(const ExportView &view, std::ostream &out, std::FILE *to) {
    const BookModel &book = *view.book;
    row(out, {"account", "type", "date", "number", "payee", "memo", "category", "amount", "balance"}, to);
    for (std::size_t a : view.accounts) {
        std::string account = book.accountLabel(a);
        // The type by the name `add-account --type` takes, so that an
        // import makes the account as it was.
        std::string type = typeName(book.accounts[a].rec.Account_Type);
        type = type.empty() ? std::to_string(book.accounts[a].rec.Account_Type) : lowered(type);
        for (std::size_t e : book.accounts[a].entries) {
            const ACC_INFO &t = book.entries[e].rec;
            std::string category;
            if (std::size_t other = view.partnerOf[e]; other != kNone) {
                category = "[" + book.accountLabel(book.entries[other].account) + "]";
            } else if (t.Category) {
                category = book.categoryName(t.Category);
            }
            row(out,
                {account, type, isoDate(view.date[e]), textOf(t.Chk_Num), textOf(t.Payee), textOf(t.Memo), category,
                 exactAmount(t.Amount), exactAmount(t.Balance)},
                to);
        }
    }
}

}  // namespace tulvacli
