// CSV as banks write it: lines of preamble to pass over, a header row whose
// names say what each column holds (or a list of columns given), the amount
// in one column (its sign there or in a column of its own) or in debit and
// credit columns, RFC 4180 quoting.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <sstream>

#include "exchange.h"

namespace tulvacli {
namespace {

// Kind: what sort of booking a row is (a debit, a standing order); the memo
// when no column holds the purpose. Sign: whether the amount beside it is
// money out or in ("Af"/"Bij", "Debit"/"Credit", "S"/"H"), for banks that
// write every amount without a sign.
enum class Role {
    Ignore, Date, Payee, Memo, Kind, Amount, Sign, Debit, Credit, Number, Category, Account, Type, Balance
};

struct Row {
    int line = 0;
    std::vector<std::string> cells;
};

// Lower case, for the letters of English and of the Latin-1 range in UTF-8
// ("DÉBIT", "Päivämäärä"), with runs of blanks as one.
std::string folded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == 0xC3 && i + 1 < s.size()) {
            auto d = static_cast<unsigned char>(s[i + 1]);
            out += static_cast<char>(c);
            out += static_cast<char>(d >= 0x80 && d <= 0x9E && d != 0x97 ? d + 0x20 : d);
            ++i;
        } else if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += static_cast<char>(std::tolower(c));
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Role names for --columns.
bool roleNamed(const std::string &name, Role &role) {
    static const std::map<std::string, Role> kRoles = {
        {"date", Role::Date},     {"payee", Role::Payee},   {"memo", Role::Memo},     {"amount", Role::Amount},
        {"debit", Role::Debit},   {"credit", Role::Credit}, {"number", Role::Number}, {"category", Role::Category},
        {"-", Role::Ignore},      {"", Role::Ignore},       {"skip", Role::Ignore},   {"balance", Role::Balance},
        {"account", Role::Account}, {"type", Role::Type}, {"sign", Role::Sign}};
    auto it = kRoles.find(name);
    if (it == kRoles.end()) return false;
    role = it->second;
    return true;
}

// What banks name their columns, by role, in lower case. A name in another
// language, or another bank's, is one more word in its role's line.
struct HeaderNames {
    Role role;
    std::vector<const char *> names;
};
const HeaderNames kHeaderNames[] = {
    {Role::Date,
     {// English
      "date", "booking date", "transaction date", "posting date", "posted date", "value date", "trans. date",
      // German
      "datum", "buchungstag", "buchungsdatum", "valuta", "valutadatum", "wertstellung",
      // French
      "date d'opération", "date de l'opération", "date opération", "date de valeur", "date comptable",
      // Spanish
      "fecha", "fecha operación", "fecha de operación", "fecha valor", "fecha contable",
      // Dutch
      "boekdatum", "transactiedatum", "rentedatum",
      // Finnish
      "päivämäärä", "kirjauspäivä", "arvopäivä", "maksupäivä", "tapahtumapäivä"}},
    {Role::Payee,
     {"payee", "description", "name", "counterparty", "beneficiary", "merchant", "recipient",
      "empfänger", "zahlungsempfänger", "auftraggeber", "begünstigter", "beschreibung",
      "auftraggeber / begünstigter", "beguenstigter/zahlungspflichtiger", "empfänger/zahlungspflichtiger",
      "bénéficiaire", "libellé", "tiers", "nom",
      "beneficiario", "concepto", "descripción", "nombre",
      "naam", "omschrijving", "tegenpartij", "begunstigde", "naam / omschrijving",
      "saaja", "maksaja", "saaja/maksaja", "saaja / maksaja", "selite", "kuvaus", "nimi"}},
    {Role::Memo,
     {"memo", "note", "notes", "reference", "details", "comment",
      "verwendungszweck", "notiz", "referenz", "vermerk", "vorgang/verwendungszweck",
      "mémo", "référence", "commentaire", "détail", "détails",
      "nota", "referencia", "observaciones", "detalle",
      "mededelingen", "notitie", "kenmerk", "referentie",
      "viesti", "viite", "lisätiedot", "huomautus"}},
    {Role::Kind,
     {"transaction type", "booking type", "buchungstext", "umsatzart", "buchungsart", "type d'opération",
      "type de transaction", "tipo de operación", "tipo de movimiento", "mutatiesoort", "tapahtumalaji"}},
    {Role::Amount,
     {"amount", "value", "sum",
      "betrag", "umsatz",
      "montant",
      "importe", "cantidad", "monto",
      "bedrag",
      "summa", "määrä", "euroa"}},
    {Role::Sign,
     {"debit/credit", "credit/debit", "debit credit", "credit debit", "dr/cr", "cr/dr", "d/c", "c/d",
      "credit/debit indicator", "debit/credit indicator", "credit debit indicator",
      "soll/haben", "s/h",
      "débit/crédit", "crédit/débit", "sens",
      "cargo/abono", "debe/haber",
      "af bij", "af/bij", "bij/af", "bij af", "debet/credit", "credit/debet"}},
    {Role::Debit,
     {"debit", "debit amount", "withdrawal", "withdrawals", "paid out", "money out",
      "soll", "belastung", "ausgang",
      "débit", "débits",
      "cargo", "cargos", "débito", "debe",
      "af", "debet",
      "veloitus", "otto"}},
    {Role::Credit,
     {"credit", "credit amount", "deposit", "deposits", "paid in", "money in",
      "haben", "gutschrift", "eingang",
      "crédit", "crédits",
      "abono", "abonos", "crédito", "haber",
      "bij",
      "hyvitys", "pano"}},
    {Role::Number,
     {"number", "check", "check number", "check no", "cheque", "cheque number", "cheque no",
      "schecknummer", "belegnummer", "nummer",
      "numéro", "numéro de chèque", "chèque",
      "número", "cheque", "número de cheque",
      "volgnummer", "chequenummer",
      "numero", "shekki", "arkistointitunnus"}},
    {Role::Category,
     {"category", "kategorie", "catégorie", "categoría", "categorie", "kategoria", "luokka"}},
    {Role::Balance,
     {"balance", "running balance", "saldo", "kontostand", "solde", "saldo (eur)"}},
    // The columns the export writes.
    {Role::Account, {"account"}},
    {Role::Type, {"type"}},
};

// What a header name says a column holds: its name in the table, also
// without a currency after it ("Betrag (EUR)", "Amount EUR").
Role roleOfHeader(const std::string &raw) {
    static const std::map<std::string, Role> kByName = [] {
        std::map<std::string, Role> m;
        for (const HeaderNames &h : kHeaderNames)
            for (const char *n : h.names) m.emplace(n, h.role);
        return m;
    }();
    std::string h = folded(trimmed(raw));
    if (auto it = kByName.find(h); it != kByName.end()) return it->second;
    std::size_t paren = h.find(" (");
    if (paren != std::string::npos && h.back() == ')')
        if (auto it = kByName.find(h.substr(0, paren)); it != kByName.end()) return it->second;
    std::size_t blank = h.rfind(' ');
    if (blank != std::string::npos && h.size() - blank == 4)  // a currency code
        if (auto it = kByName.find(h.substr(0, blank)); it != kByName.end()) return it->second;
    return Role::Ignore;
}

class CsvReader {
public:
    CsvReader(const std::string &path, const std::string &name, const CsvOptions &options)
        : openPath_(path), path_(name), options_(options) {}

    ImportFile read() {
        ImportLines in(openPath_, path_, options_.encoding);
        for (std::size_t n = 0; n < options_.skip; ++n)
            if (!nextLine(in)) break;
        if (options_.header && options_.columns.empty() && options_.skip == 0) findHeader(in);
        std::vector<Row> rows;
        std::vector<std::string> names;  // the header's, for messages
        Row row;
        bool haveHeader = false;
        while (nextRow(in, row)) {
            if (!haveHeader && options_.header) {
                haveHeader = true;
                headerLine_ = row.line;
                names = row.cells;
                continue;
            }
            bool empty = true;
            for (const std::string &c : row.cells) empty = empty && trimmed(c).empty();
            if (!empty) rows.push_back(std::move(row));
        }
        if (options_.columns.empty()) {
            if (!options_.header) throw Failure(kExitUsage, "a CSV file without a header needs --columns");
            if (!haveHeader) throw Failure(kExitData, path_ + ": no header line");
            for (const std::string &cell : names) roles_.push_back(roleOfHeader(cell));
        } else {
            std::stringstream list(options_.columns);
            std::string item;
            while (std::getline(list, item, ',')) {
                Role role;
                if (!roleNamed(lowered(trimmed(item)), role))
                    throw Failure(kExitUsage, "--columns: '" + item +
                                                  "' is not a column (date, payee, memo, amount, sign, debit, "
                                                  "credit, number, category, or - to skip one)");
                roles_.push_back(role);
                named_.push_back(true);
            }
            if (!haveHeader) headerLine_ = rows.empty() ? static_cast<int>(options_.skip) + 1 : rows[0].line;
        }
        checkRoles();
        reportIgnored(names, rows);

        std::vector<const Row *> data;
        for (const Row &r : rows) data.push_back(&r);
        DateOrder order = options_.orderGiven ? options_.order : guessOrder(data);
        mark_ = options_.decimalMark;
        if (!mark_) {
            std::vector<std::string> amounts;
            for (const Row *r : data)
                for (Role role : {Role::Amount, Role::Debit, Role::Credit}) amounts.push_back(cell(*r, role));
            mark_ = decimalMarkOf(amounts);
        }

        // An account column (as the export writes one) names each row's
        // account, unless the command names the one account of every row.
        bool byAccount = !options_.oneAccount && column(Role::Account) != kNone;
        ImportFile file;
        file.path = path_;
        std::map<std::string, std::size_t> accountIndex;
        for (const Row *r : data) {
            std::string name = byAccount ? cell(*r, Role::Account) : "";
            auto [it, added] = accountIndex.emplace(name, file.accounts.size());
            if (added) {
                ImportAccount account;
                account.name = name;
                account.line = r->line;
                if (byAccount) account.typeName = cell(*r, Role::Type);
                file.accounts.push_back(std::move(account));
            }
            file.accounts[it->second].records.push_back(record(*r, order));
        }
        return file;
    }

private:
    [[noreturn]] void bad(int line, const std::string &what) const { throw ParseError(path_, line, what); }

    bool nextLine(ImportLines &in) {
        std::string line;
        return in.next(line);
    }

    // The next line of the file, or of those the header's search read.
    bool rawLine(ImportLines &in, std::string &line, int &number) {
        if (!replay_.empty()) {
            number = replay_.front().first;
            line = std::move(replay_.front().second);
            replay_.pop_front();
            return true;
        }
        if (!in.next(line)) return false;
        number = in.number();
        return true;
    }

    // The cells of one line, quotes as RFC 4180 has them.
    static std::vector<std::string> cellsOf(const std::string &line, char delimiter) {
        std::vector<std::string> cells(1);
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
                cells.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == delimiter && !quoted) {
                cells.emplace_back();
            } else {
                cells.back() += c;
            }
        }
        return cells;
    }

    // A bank's preamble (its account, the period, a balance) before the
    // header: the header is the first line whose names hold a date and an
    // amount. Without one among the first lines, the first line is the
    // header, as it was read before.
    void findHeader(ImportLines &in) {
        constexpr int kPreambleLines = 30;
        std::deque<std::pair<int, std::string>> seen;
        std::string line;
        int number = 0;
        for (int k = 0; k < kPreambleLines && rawLine(in, line, number); ++k) {
            seen.emplace_back(number, line);
            char d = options_.delimiter ? options_.delimiter : guessDelimiter(line);
            std::set<Role> roles;
            for (const std::string &cell : cellsOf(line, d)) roles.insert(roleOfHeader(cell));
            if (!roles.count(Role::Date) ||
                !(roles.count(Role::Amount) || roles.count(Role::Debit) || roles.count(Role::Credit)))
                continue;
            if (k > 0) {
                delimiter_ = d;
                std::fprintf(stderr, "tulva: %s: the header is line %d; the %d lines before it are passed over\n",
                             path_.c_str(), number, k);
                seen.erase(seen.begin(), seen.end() - 1);
            }
            break;
        }
        replay_ = std::move(seen);
    }

    // One record: fields apart by the delimiter, RFC 4180 quotes, a quoted
    // field going on over line ends. The delimiter, unless given, is the one
    // of comma, semicolon and tab that the first record has most of.
    bool nextRow(ImportLines &in, Row &row) {
        std::string line;
        if (!rawLine(in, line, row.line)) return false;
        row.cells.clear();
        if (!delimiter_) delimiter_ = options_.delimiter ? options_.delimiter : guessDelimiter(line);
        std::string cell;
        std::size_t size = line.size();
        bool quoted = false, wasQuoted = false;
        for (std::size_t i = 0;;) {
            if (i == line.size()) {
                if (!quoted) break;
                // The quoted field goes on in the next line.
                std::string more;
                int moreLine = 0;
                if (!rawLine(in, more, moreLine)) bad(row.line, "a quoted field is not closed");
                size += more.size() + 1;
                if (size > kMaxImportLine)
                    bad(row.line, "the record is longer than " + std::to_string(kMaxImportLine) +
                                      " bytes (is a quote not closed?)");
                cell += '\n';
                line = std::move(more);
                i = 0;
                continue;
            }
            char c = line[i++];
            if (quoted) {
                if (c == '"') {
                    if (i < line.size() && line[i] == '"') {
                        cell += '"';
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    cell += c;
                }
            } else if (c == '"' && !wasQuoted && trimmed(cell).empty()) {
                cell.clear();
                quoted = wasQuoted = true;
            } else if (c == delimiter_) {
                row.cells.push_back(std::move(cell));
                cell.clear();
                wasQuoted = false;
            } else {
                cell += c;
            }
        }
        row.cells.push_back(std::move(cell));
        return true;
    }

    static char guessDelimiter(const std::string &line) {
        std::map<char, int> count;
        bool quoted = false;
        for (char c : line) {
            if (c == '"') quoted = !quoted;
            if (!quoted && (c == ',' || c == ';' || c == '\t')) ++count[c];
        }
        char best = ',';
        int most = 0;
        for (char c : {',', ';', '\t'})
            if (count[c] > most) most = count[c], best = c;
        return best;
    }

    // Columns that hold something but go nowhere: a name the table does not
    // know, a second column of a role, or one past those --columns lists.
    // Said once, so that a person knows what the book will not have; a
    // column --columns names "-" is meant to go and is not said.
    void reportIgnored(const std::vector<std::string> &names, const std::vector<Row> &rows) const {
        std::size_t width = roles_.size();
        for (const Row &r : rows) width = std::max(width, r.cells.size());
        std::vector<std::string> ignored;
        std::set<Role> seen;
        for (std::size_t c = 0; c < width; ++c) {
            Role role = c < roles_.size() ? roles_[c] : Role::Ignore;
            // Without an account of each row (--account names the one), a
            // type of each row's account goes nowhere either.
            bool byAccount = !options_.oneAccount && column(Role::Account) != kNone;
            if (!byAccount && (role == Role::Account || role == Role::Type)) role = Role::Ignore;
            // The kind of booking goes nowhere when a column holds the purpose.
            if (role == Role::Kind && column(Role::Memo) != kNone) role = Role::Ignore;
            // A sign column signs the amount column; beside debit and credit it says nothing.
            if (role == Role::Sign && column(Role::Amount) == kNone) role = Role::Ignore;
            bool meant = c < named_.size() && role == Role::Ignore;
            bool second = role != Role::Ignore && !seen.insert(role).second;
            if (meant || (role != Role::Ignore && !second)) continue;
            bool filled = c < names.size() && !trimmed(names[c]).empty();
            for (std::size_t k = 0; k < rows.size() && !filled; ++k)
                filled = c < rows[k].cells.size() && !trimmed(rows[k].cells[c]).empty();
            if (!filled) continue;
            std::string name = c < names.size() && !trimmed(names[c]).empty() ? trimmed(names[c])
                                                                               : "column " + std::to_string(c + 1);
            ignored.push_back(name);
        }
        if (ignored.empty()) return;
        std::string list;
        for (const std::string &n : ignored) list += (list.empty() ? "" : ", ") + n;
        std::fprintf(stderr, "tulva: %s: ignored columns: %s (--columns with - for each says they are meant to be)\n",
                     path_.c_str(), list.c_str());
    }

    std::size_t column(Role role) const {
        for (std::size_t i = 0; i < roles_.size(); ++i)
            if (roles_[i] == role) return i;
        return kNone;
    }

    void checkRoles() {
        if (column(Role::Date) == kNone) bad(headerLine_, "no column holds the date (name one date, or give --columns)");
        if (column(Role::Amount) == kNone && column(Role::Debit) == kNone && column(Role::Credit) == kNone)
            bad(headerLine_, "no column holds the amount (amount, or debit and credit; or give --columns)");
    }

    std::string cell(const Row &row, Role role) const {
        std::size_t c = column(role);
        return c == kNone || c >= row.cells.size() ? std::string() : trimmed(row.cells[c]);
    }

    // Day and month in that order or the other: a first number above 12
    // is a day, a second one above 12 is a day too. A file whose every
    // numeric date could be either needs --date-order.
    DateOrder guessOrder(const std::vector<const Row *> &rows) const {
        int dayFirstLine = 0, monthFirstLine = 0;
        bool ambiguous = false;
        for (const Row *row : rows) {
            std::string d = cell(*row, Role::Date);
            if (std::any_of(d.begin(), d.end(), [](unsigned char c) { return std::isalpha(c); })) continue;
            std::vector<std::string> runs;
            std::string digits;
            for (char c : d + " ") {
                if (c >= '0' && c <= '9') {
                    digits += c;
                } else if (!digits.empty()) {
                    runs.push_back(digits);
                    digits.clear();
                }
            }
            if (runs.size() != 3 || runs[0].size() > 2 || runs[1].size() > 2) continue;  // year first, or no date
            int first = std::stoi(runs[0]), second = std::stoi(runs[1]);
            if (first > 12 && !dayFirstLine) dayFirstLine = row->line;
            if (second > 12 && !monthFirstLine) monthFirstLine = row->line;
            ambiguous = true;
        }
        if (dayFirstLine && monthFirstLine)
            bad(monthFirstLine, "this date has the day second, the one at line " + std::to_string(dayFirstLine) +
                                    " has it first; give --date-order");
        if (dayFirstLine) return DateOrder::DMY;
        if (monthFirstLine) return DateOrder::MDY;
        if (ambiguous)
            throw Failure(kExitUsage, path_ + ": its dates could be month first or day first; give --date-order mdy "
                                              "or dmy");
        return DateOrder::YMD;
    }

    // The amount with the sign its sign column gives it. An amount written
    // below zero that the column calls credit says two things, and is refused.
    int64_t signed_(const Row &row, const std::string &sign, int64_t cents) const {
        static const std::set<std::string> kOut = {"af", "debit", "debet", "dr", "d", "soll", "s", "débit", "cargo", "-"};
        static const std::set<std::string> kIn = {"bij", "credit", "cr", "c", "haben", "h", "crédit", "abono", "+"};
        std::string word = folded(sign);
        int64_t size = cents < 0 ? -cents : cents;
        if (kOut.count(word)) return -size;
        if (!kIn.count(word))
            bad(row.line, "the sign column says '" + sign +
                              "', neither money out (Af, Debit, DR, S) nor money in (Bij, Credit, CR, H)");
        if (cents < 0) bad(row.line, "the amount is below zero, but the sign column says '" + sign + "' (money in)");
        return size;
    }

    ImportRecord record(const Row &row, DateOrder order) const {
        ImportRecord r;
        r.line = row.line;
        std::string why;
        if (!parseFileDate(cell(row, Role::Date), order, r.date, why)) bad(row.line, why);
        std::string amount = cell(row, Role::Amount), debit = cell(row, Role::Debit), credit = cell(row, Role::Credit);
        if (column(Role::Amount) != kNone && !amount.empty()) {
            if (!parseFileAmount(amount, mark_, r.cents, why)) bad(row.line, why);
            if (std::string sign = cell(row, Role::Sign); !sign.empty()) r.cents = signed_(row, sign, r.cents);
        } else if (!debit.empty() || !credit.empty()) {
            int64_t d = 0, c = 0;
            if (!debit.empty() && !parseFileAmount(debit, mark_, d, why)) bad(row.line, why);
            if (!credit.empty() && !parseFileAmount(credit, mark_, c, why)) bad(row.line, why);
            r.cents = (c < 0 ? -c : c) - (d < 0 ? -d : d);
        } else {
            bad(row.line, "no amount");
        }
        r.payee = cell(row, Role::Payee);
        r.memo = column(Role::Memo) != kNone ? cell(row, Role::Memo) : cell(row, Role::Kind);
        r.number = cell(row, Role::Number);
        std::string category = cell(row, Role::Category);
        if (category.starts_with("[") && category.ends_with("]"))
            r.transferTo = trimmed(category.substr(1, category.size() - 2));
        else
            r.category = category;
        return r;
    }

    std::string openPath_, path_;
    CsvOptions options_;
    char delimiter_ = 0;
    std::vector<Role> roles_;
    std::vector<bool> named_;  // by column: --columns gives its role
    std::deque<std::pair<int, std::string>> replay_;  // lines read in looking for the header
    int headerLine_ = 1;
    char mark_ = 0;
};

}  // namespace

ImportFile parseCsv(const std::string &path, const std::string &name, const CsvOptions &options) {
    return CsvReader(path, name, options).read();
}

}  // namespace tulvacli
