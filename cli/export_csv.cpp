// CSV for spreadsheets and scripts: a header row, then one row per entry in
// each account's order, quoted as RFC 4180 says.
#include "exchange.h"

namespace tulvacli {

namespace {

std::string cell(std::string_view text) {
    bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                 (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

void writeCsv(const ExportView &view, std::ostream &out) {
    const BookModel &book = *view.book;
    out << "account,type,date,number,payee,memo,category,amount,balance\r\n";
    for (std::size_t a : view.accounts) {
        std::string account = cell(book.accountLabel(a));
        // The type by the name `add-account --type` takes, so that an
        // import makes the account as it was.
        std::string type = typeName(book.accounts[a].rec.Account_Type);
        type = cell(type.empty() ? std::to_string(book.accounts[a].rec.Account_Type) : lowered(type));
        for (std::size_t e : book.accounts[a].entries) {
            const ACC_INFO &t = book.entries[e].rec;
            std::string category;
            if (std::size_t other = view.partnerOf[e]; other != kNone) {
                category = "[" + book.accountLabel(book.entries[other].account) + "]";
            } else if (t.Category) {
                category = book.categoryName(t.Category);
            }
            out << account << ',' << type << ',' << isoDate(view.date[e]) << ',' << cell(textOf(t.Chk_Num)) << ','
                << cell(textOf(t.Payee)) << ',' << cell(textOf(t.Memo)) << ',' << cell(category) << ','
                << exactAmount(t.Amount) << ',' << exactAmount(t.Balance) << "\r\n";
        }
    }
}

}  // namespace tulvacli
