// CSV as banks write it: lines of preamble to pass over, a header row whose
// names say what each column holds (or a list of columns given), the amount
// in one column or in debit and credit columns, RFC 4180 quoting.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "exchange.h"

namespace tulvacli {
namespace {

// Several columns may have the same role; column() then takes the leftmost. Ignore marks a column
// that is read past.
enum class Role { Ignore, Date, Payee, Memo, Amount, Debit, Credit, Number, Category, Account };

// One parsed row, with the line of the file on which it starts; a quoted field can stretch it over
// several lines.
struct Row {
    int line = 0;
    std::vector<std::string> cells;
};

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters for bytes above 127, such as those of UTF-8 text: std::tolower is undefined
    // for negative values other than EOF.
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Role names for --columns.
bool roleNamed(const std::string &name, Role &role) {
    // An empty name also skips a column, so "date,,amount" passes over the second one.
    static const std::map<std::string, Role> kRoles = {
        {"date", Role::Date},     {"payee", Role::Payee},   {"memo", Role::Memo},     {"amount", Role::Amount},
        {"debit", Role::Debit},   {"credit", Role::Credit}, {"number", Role::Number}, {"category", Role::Category},
        {"-", Role::Ignore},      {"", Role::Ignore},       {"skip", Role::Ignore},   {"balance", Role::Ignore},
        {"account", Role::Account}};
    auto it = kRoles.find(name);
    // The role is left untouched for an unknown name, so the caller must look at the result before
    // using it.
    if (it == kRoles.end()) return false;
    role = it->second;
    return true;
}

// What a header name says a column holds.
Role roleOfHeader(const std::string &raw) {
    // Case and outer blanks do not count, so " Booking Date" is found as "booking date".
    std::string h = lower(trimmed(raw));
    static const std::map<std::string, Role> kNames = {
        {"date", Role::Date},
        {"booking date", Role::Date},
        {"transaction date", Role::Date},
        {"posting date", Role::Date},
        {"posted date", Role::Date},
        {"value date", Role::Date},
        {"payee", Role::Payee},
        {"description", Role::Payee},
        {"name", Role::Payee},
        {"counterparty", Role::Payee},
        {"beneficiary", Role::Payee},
        {"merchant", Role::Payee},
        {"memo", Role::Memo},
        {"note", Role::Memo},
        {"notes", Role::Memo},
        {"reference", Role::Memo},
        {"details", Role::Memo},
        {"amount", Role::Amount},
        {"value", Role::Amount},
        {"debit", Role::Debit},
        {"debit amount", Role::Debit},
        {"withdrawal", Role::Debit},
        {"withdrawals", Role::Debit},
        {"paid out", Role::Debit},
        {"money out", Role::Debit},
        {"credit", Role::Credit},
        {"credit amount", Role::Credit},
        {"deposit", Role::Credit},
        {"deposits", Role::Credit},
        {"paid in", Role::Credit},
        {"money in", Role::Credit},
        {"number", Role::Number},
        {"check", Role::Number},
        {"check number", Role::Number},
        {"cheque", Role::Number},
        {"cheque number", Role::Number},
        {"category", Role::Category},
        {"account", Role::Account},
    };
    auto it = kNames.find(h);
    if (it != kNames.end()) return it->second;
    if (h.starts_with("amount")) return Role::Amount;  // "Amount (EUR)"
    // An unknown header is no error; its column is skipped, as happens with "balance".
    return Role::Ignore;
}

// Takes one file from raw text to records, with read() running the steps in a fixed order. Each
// step leaves in a member what the next ones need: text_ without its preamble, then delimiter_,
// then roles_, then mark_. The cell lookups depend on roles_, so the date order and the decimal
// mark can be worked out only after the columns are known.
class CsvReader {
public:
    CsvReader(const std::string &path, const std::string &name, const CsvOptions &options)
        : openPath_(path), path_(name), options_(options) {}

    ImportFile read() {
        // Opened as binary so that the bytes arrive unchanged on every platform; parseRows deals
        // with the \r of CRLF line ends.
        std::ifstream in(openPath_, std::ios::binary);
        if (!in) throw Failure(kExitData, "cannot read " + path_ + ": " + std::strerror(errno));
        std::ostringstream all;
        all << in.rdbuf();
        text_ = all.str();
        // A UTF-8 byte order mark would otherwise stick to the first header name, and "date" would
        // not be recognised.
        if (text_.starts_with("\xEF\xBB\xBF")) text_.erase(0, 3);
        // Must run before the delimiter is guessed, because the guess looks only at the first line
        // that is left.
        skipPreamble();
        if (options_.delimiter) delimiter_ = options_.delimiter;
        else guessDelimiter();
        std::vector<Row> rows = parseRows();

        std::size_t first = 0;
        if (options_.columns.empty()) {
            if (!options_.header) throw Failure(kExitUsage, "a CSV file without a header needs --columns");
            if (rows.empty()) throw Failure(kExitData, path_ + ": no header line");
            for (const std::string &cell : rows[0].cells) roles_.push_back(roleOfHeader(cell));
            headerLine_ = rows[0].line;
        } else {
            // This list is split at commas whatever delimiter the file itself uses.
            std::stringstream list(options_.columns);
            std::string item;
            while (std::getline(list, item, ',')) {
                Role role;
                if (!roleNamed(lower(trimmed(item)), role))
                    throw Failure(kExitUsage, "--columns: '" + item +
                                                  "' is not a column (date, payee, memo, amount, debit, credit, "
                                                  "number, category, or - to skip one)");
                roles_.push_back(role);
            }
            // Only used to place an error message; with no rows at all it points to the line after
            // the skipped ones.
            headerLine_ = rows.empty() ? static_cast<int>(options_.skip) + 1 : rows[0].line;
        }
        // Columns given by the caller replace the names in the header, but the header row itself
        // still has to be stepped over.
        if (options_.header && !rows.empty()) first = 1;
        checkRoles();

        // These point into rows, which must not change from here on. Rows with nothing but blank
        // cells are left out, such as an empty line, which parses as one empty cell.
        std::vector<const Row *> data;
        for (std::size_t i = first; i < rows.size(); ++i) {
            bool empty = true;
            for (const std::string &c : rows[i].cells) empty = empty && trimmed(c).empty();
            if (!empty) data.push_back(&rows[i]);
        }
        DateOrder order = options_.orderGiven ? options_.order : guessOrder(data);
        mark_ = options_.decimalMark;
        if (!mark_) {
            // The mark is chosen once, from the amount cells of all rows together, because a
            // single "1,234" could be read as 1234 or as 1.234.
            std::vector<std::string> amounts;
            for (const Row *row : data)
                for (Role role : {Role::Amount, Role::Debit, Role::Credit}) amounts.push_back(cell(*row, role));
            mark_ = decimalMarkOf(amounts);
        }

        // An account column (as the export writes one) names each row's
        // account, unless the command names the one account of every row.
        bool byAccount = !options_.oneAccount && column(Role::Account) != kNone;
        ImportFile file;
        file.path = path_;
        std::map<std::string, std::size_t> accountIndex;
        for (const Row *row : data) {
            // Without an account column in use the name is empty for each row, so all records land
            // in a single unnamed account.
            std::string name = byAccount ? cell(*row, Role::Account) : "";
            // emplace offers the next free index and keeps the old one when the name is known:
            // rows for A, B and A give 0, 1 and 0. Accounts thus stand in order of first
            // appearance, and their rows need not be together.
            auto [it, added] = accountIndex.emplace(name, file.accounts.size());
            if (added) {
                ImportAccount account;
                account.name = name;
                account.line = row->line;
                file.accounts.push_back(std::move(account));
            }
            file.accounts[it->second].records.push_back(record(*row, order));
        }
        return file;
    }

private:
    [[noreturn]] void bad(int line, const std::string &what) const { throw ParseError(path_, line, what); }

    void skipPreamble() {
        std::size_t pos = 0;
        // Counts plain line ends and takes no notice of quotes. If the file has fewer lines than
        // are to be skipped, the text ends up empty.
        for (std::size_t n = 0; n < options_.skip && pos < text_.size(); ++n) {
            std::size_t nl = text_.find('\n', pos);
            pos = nl == std::string::npos ? text_.size() : nl + 1;
        }
        text_.erase(0, pos);
        lineBase_ = static_cast<int>(options_.skip);
    }

    // The one of comma, semicolon and tab that the first line has most of,
    // outside quotes.
    void guessDelimiter() {
        std::map<char, int> count;
        bool quoted = false;
        for (char c : text_) {
            // A doubled quote flips the state twice and so changes nothing. In "Name,
            // first";Date;Amount the comma is inside quotes, which leaves two semicolons and no
            // comma.
            if (c == '"') quoted = !quoted;
            if (!quoted && c == '\n') break;
            if (!quoted && (c == ',' || c == ';' || c == '\t')) ++count[c];
        }
        delimiter_ = ',';
        // Only a higher count replaces the choice, so a tie goes to the earlier of comma,
        // semicolon and tab, and a line with none of them gets the comma.
        int best = 0;
        for (char c : {',', ';', '\t'})
            if (count[c] > best) best = count[c], delimiter_ = c;
    }

    // Walks the text once with i. Each turn of the inner loop reads one cell and then looks at
    // what stopped it: a delimiter goes on with the row, a line end or the end of the text closes
    // it.
    std::vector<Row> parseRows() {
        std::vector<Row> rows;
        int line = lineBase_ + 1;
        std::size_t i = 0;
        while (i < text_.size()) {
            Row row;
            row.line = line;
            std::string cell;
            bool done = false;
            while (!done) {
                if (i < text_.size() && text_[i] == '"') {
                    // An unclosed quote swallows the text to its end, so the message names the
                    // line where the field began.
                    int opened = line;
                    ++i;
                    for (;;) {
                        if (i >= text_.size()) bad(opened, "a quoted field is not closed");
                        char c = text_[i++];
                        if (c == '"') {
                            // Two quotes in a row stand for one quote in the text; a single one
                            // ends the quoted part.
                            if (i < text_.size() && text_[i] == '"') {
                                cell += '"';
                                ++i;
                                continue;
                            }
                            break;
                        }
                        // Line ends inside a quoted field belong to the cell but still count, or
                        // the rows after it would be reported too high up in the file.
                        if (c == '\n') ++line;
                        cell += c;
                    }
                }
                while (i < text_.size() && text_[i] != delimiter_ && text_[i] != '\n') cell += text_[i++];
                // In a file with CRLF line ends the last cell of a row still has the \r on it
                // here.
                if (!cell.empty() && cell.back() == '\r') cell.pop_back();
                row.cells.push_back(cell);
                cell.clear();
                // A last line without a line end still makes a row, while a line end at the very
                // end adds no empty one, since the outer loop then stops.
                if (i >= text_.size()) {
                    done = true;
                } else if (text_[i] == delimiter_) {
                    ++i;
                } else {  // end of the line
                    ++i;
                    ++line;
                    done = true;
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::size_t column(Role role) const {
        // The leftmost match wins: with both "Booking date" and "Value date" in the header, the
        // one that comes first gives the date.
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
        // A row shorter than the header gives empty text for the cells it lacks, the same as for a
        // role that no column has.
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
            // A date with letters in it, such as a month name, says nothing about the order of the
            // numbers.
            if (std::any_of(d.begin(), d.end(), [](unsigned char c) { return std::isalpha(c); })) continue;
            std::vector<std::string> runs;
            std::string digits;
            // The added blank ends the last run of digits, which would otherwise not be stored.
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
            // Zero stands for not seen yet, and the first line that settles the question is kept
            // for the message below. 13/02/2025 speaks for day first, 02/13/2025 for month first,
            // and 03/04/2025 for neither.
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
        // Reached when no row had a short number first, so the dates start with the year or have
        // letters, or there are no rows.
        return DateOrder::YMD;
    }

    ImportRecord record(const Row &row, DateOrder order) const {
        ImportRecord r;
        r.line = row.line;
        std::string why;
        if (!parseFileDate(cell(row, Role::Date), order, r.date, why)) bad(row.line, why);
        std::string amount = cell(row, Role::Amount), debit = cell(row, Role::Debit), credit = cell(row, Role::Credit);
        // A filled amount cell wins over debit and credit; an empty one falls through to them, so
        // a file may have all three columns.
        if (column(Role::Amount) != kNone && !amount.empty()) {
            if (!parseFileAmount(amount, mark_, r.cents, why)) bad(row.line, why);
        } else if (!debit.empty() || !credit.empty()) {
            int64_t d = 0, c = 0;
            if (!debit.empty() && !parseFileAmount(debit, mark_, d, why)) bad(row.line, why);
            if (!credit.empty() && !parseFileAmount(credit, mark_, c, why)) bad(row.line, why);
            // The column decides the direction and a sign in the cell is dropped, as some files
            // write debits as negative numbers: 50.00 and -50.00 under debit both give -5000
            // cents. With both cells filled the result is credit less debit.
            r.cents = (c < 0 ? -c : c) - (d < 0 ? -d : d);
        } else {
            bad(row.line, "no amount");
        }
        r.payee = cell(row, Role::Payee);
        r.memo = cell(row, Role::Memo);
        r.number = cell(row, Role::Number);
        std::string category = cell(row, Role::Category);
        // Square brackets mark the other account of a transfer, the form in which writeCsv puts it
        // in the category column.
        if (category.starts_with("[") && category.ends_with("]"))
            r.transferTo = trimmed(category.substr(1, category.size() - 2));
        else
            r.category = category;
        return r;
    }

    std::string openPath_, path_;
    CsvOptions options_;
    std::string text_;
    int lineBase_ = 0;
    char delimiter_ = ',';
    std::vector<Role> roles_;
    // The line that checkRoles names when a needed column is absent.
    int headerLine_ = 1;
    // Zero until the options or the amounts themselves settle the decimal mark.
    char mark_ = 0;
};

}  // namespace

// The file is opened by path, while name is what messages and the result show, so the two may
// differ. Each call makes a reader of its own, and no state passes from one file to the next.
ImportFile parseCsv(const std::string &path, const std::string &name, const CsvOptions &options) {
    return CsvReader(path, name, options).read();
}

}  // namespace tulvacli
