// QIF as banks and other programs write it: headers !Type:Bank, Cash, CCard,
// Oth A, Oth L (and Invst, whose cash records are read and whose security
// records are skipped), an !Account list naming several accounts, records of
// one field per line ended by ^. The whole file is read and checked before
// anything is stored.
#include <cctype>
#include <map>

#include "exchange.h"

namespace tulvacli {
namespace {

enum class Section { None, Entries, Investment, Accounts, Categories, Skipped };

struct Field {
    char code;
    std::string value;
    int line;
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

class QifReader {
public:
    QifReader(const std::string &path, const std::string &name, const QifOptions &options)
        : openPath_(path), options_(options) {
        file_.path = name;
    }

    ImportFile read() {
        // Amounts wait for the end of the file: the decimal mark is the one
        // most of the file's amounts show.
        ImportLines in(openPath_, file_.path, options_.encoding);
        std::string line;
        while (in.next(line)) {
            int number = in.number();
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            if (line[0] == '!') {
                finish();
                header(trimmed(line.substr(1)), number);
            } else if (line[0] == '^') {
                finish();
            } else {
                if (section_ == Section::None) bad(number, "a record before any !Type: header");
                if (fields_.empty()) recordLine_ = number;
                if (line[0] == 'T' || line[0] == 'U' || line[0] == '$' || (line[0] == 'L' && section_ == Section::Accounts))
                    tally(line.substr(1));
                fields_.push_back({line[0], line.substr(1), number});
            }
        }
        finish();  // a last record without its ^
        settleAmounts();
        return std::move(file_);
    }

private:
    [[noreturn]] void bad(int line, const std::string &what) const { throw ParseError(file_.path, line, what); }

    std::size_t account(const std::string &name, int line) {
        auto it = accountIndex_.find(name);
        if (it != accountIndex_.end()) return it->second;
        ImportAccount a;
        a.name = name;
        a.line = line;
        file_.accounts.push_back(a);
        accountIndex_.emplace(name, file_.accounts.size() - 1);
        return file_.accounts.size() - 1;
    }

    void header(const std::string &text, int line) {
        std::string h = lower(text);
        static const std::map<std::string, std::string> kEntryTypes = {
            {"type:bank", "Bank"}, {"type:cash", "Cash"}, {"type:ccard", "CCard"},
            {"type:oth a", "Oth A"}, {"type:oth l", "Oth L"}};
        if (auto t = kEntryTypes.find(h); t != kEntryTypes.end()) {
            enterAccount(line, t->second);
            section_ = Section::Entries;
        } else if (h == "type:invst" || h == "type:port") {
            enterAccount(line, "Invst");
            section_ = Section::Investment;
        } else if (h == "type:cat") {
            section_ = Section::Categories;
        } else if (h == "type:class" || h == "type:memorized" || h == "type:prices" || h == "type:security" ||
                   h == "type:budget" || h == "type:template" || h == "type:invitem") {
            section_ = Section::Skipped;
        } else if (h == "account") {
            section_ = Section::Accounts;
            namedInSection_ = 0;
        } else if (h == "option:autoswitch") {
            autoSwitch_ = true;
        } else if (h == "clear:autoswitch") {
            autoSwitch_ = false;
        } else if (h.starts_with("option:") || h.starts_with("clear:")) {
            // Options of other programs change nothing here.
        } else {
            bad(line, "unknown header '!" + text + "'");
        }
    }

    // Entries go to the account the last !Account record named, else to the
    // account of the command.
    void enterAccount(int line, const std::string &qifType) {
        // An !Account block of one record right before the entries names
        // their account, also where an AutoSwitch list was never cleared.
        if (section_ == Section::Accounts && namedInSection_ == 1) current_ = lastNamed_;
        if (current_ == kNone) current_ = account("", line);
        ImportAccount &a = file_.accounts[current_];
        if (a.qifType.empty()) a.qifType = qifType;
    }

    const Field *first(char code) const {
        for (const Field &f : fields_)
            if (f.code == code) return &f;
        return nullptr;
    }

    // The last of several lines with one code wins, as in the programs that
    // write them.
    std::string text(char code) const {
        std::string out;
        for (const Field &f : fields_)
            if (f.code == code) out = f.value;
        return out;
    }

    void tally(const std::string &amount) {
        char m = decimalMarkOf({amount});
        dots_ += m == '.';
        commas_ += m == ',';
    }

    int64_t amount(const std::string &text, int line) const {
        int64_t cents = 0;
        std::string why;
        if (!parseFileAmount(text, mark_, cents, why)) bad(line, why);
        return cents;
    }

    // Every amount of the file, now that its decimal mark is known; split
    // lines checked against their entry.
    void settleAmounts() {
        mark_ = options_.decimalMark;
        if (!mark_ && (dots_ || commas_)) mark_ = commas_ > dots_ ? ',' : '.';
        for (ImportAccount &a : file_.accounts) {
            if (a.hasLimit) a.limitCents = amount(a.limitText, a.limitLine);
            for (ImportRecord &r : a.records) {
                int64_t sum = 0;
                for (ImportSplit &s : r.splits) {
                    s.cents = amount(s.amountText, s.line);
                    sum += s.cents;
                }
                if (r.amountLine == 0) {
                    r.cents = sum;
                    continue;
                }
                r.cents = amount(r.amountText, r.amountLine);
                if (r.amountSign) r.cents = r.amountSign * (r.cents < 0 ? -r.cents : r.cents);
                if (!r.splits.empty() && sum != r.cents)
                    bad(r.line, "the split lines add up to " + formatCents(sum) + ", the entry is " + formatCents(r.cents));
            }
        }
    }

    CivilDate date() const {
        const Field *d = first('D');
        if (!d) bad(recordLine_, "an entry without a date (no D line)");
        CivilDate out;
        std::string why;
        if (!parseFileDate(d->value, options_.order, out, why)) bad(d->line, why);
        return out;
    }

    // L: a category (A:B:C, a class after a slash dropped) or [Account].
    void category(const std::string &value, int line, std::string &category, std::string &transferTo) const {
        std::string v = trimmed(value);
        if (v.starts_with("[")) {
            std::size_t close = v.rfind(']');
            if (close == std::string::npos) bad(line, "'" + v + "' opens a bracket it does not close");
            transferTo = trimmed(v.substr(1, close - 1));
            return;
        }
        std::size_t slash = v.find('/');
        if (slash != std::string::npos) v = trimmed(v.substr(0, slash));
        if (v == "--Split--") v.clear();
        category = v;
    }

    void finish() {
        if (fields_.empty()) return;
        switch (section_) {
            case Section::Accounts: accountRecord(); break;
            case Section::Categories: categoryRecord(); break;
            case Section::Entries: entryRecord(); break;
            case Section::Investment: investmentRecord(); break;
            case Section::Skipped: ++file_.otherSkipped; break;
            case Section::None: break;
        }
        fields_.clear();
    }

    void accountRecord() {
        std::string name = trimmed(text('N'));
        if (name.empty()) bad(recordLine_, "an account without a name (no N line)");
        std::size_t index = account(name, recordLine_);
        ImportAccount &a = file_.accounts[index];
        if (const Field *t = first('T')) a.qifType = trimmed(t->value);
        if (first('D')) a.description = trimmed(text('D'));
        if (const Field *l = first('L'); l && !trimmed(l->value).empty()) {
            a.hasLimit = true;
            a.limitText = l->value;
            a.limitLine = l->line;
        }
        ++namedInSection_;
        lastNamed_ = index;
        // In an AutoSwitch list the records only name accounts.
        if (!autoSwitch_) current_ = index;
    }

    void categoryRecord() {
        ImportCategory c;
        c.line = recordLine_;
        c.name = trimmed(text('N'));
        if (c.name.empty()) bad(recordLine_, "a category without a name (no N line)");
        c.description = trimmed(text('D'));
        c.income = first('I') != nullptr;
        c.expense = !c.income && first('E') != nullptr;
        file_.categories.push_back(c);
    }

    void entryRecord() {
        ImportRecord r;
        r.line = recordLine_;
        r.date = date();
        const Field *t = first('T');
        if (!t) t = first('U');
        r.payee = trimmed(text('P'));
        r.memo = trimmed(text('M'));
        r.number = trimmed(text('N'));
        r.cleared = trimmed(text('C'));
        if (const Field *l = first('L')) {
            r.transferLine = l->line;
            category(l->value, l->line, r.category, r.transferTo);
        }
        // Split lines: S opens one, E and $ belong to the last one opened.
        std::vector<bool> hasAmount;
        for (const Field &f : fields_) {
            if (f.code != 'S' && f.code != 'E' && f.code != '$') continue;
            if (f.code == 'S' || r.splits.empty()) {
                ImportSplit s;
                s.line = f.line;
                r.splits.push_back(s);
                hasAmount.push_back(false);
            }
            ImportSplit &s = r.splits.back();
            if (f.code == 'S') category(f.value, f.line, s.category, s.transferTo);
            if (f.code == 'E') s.memo = trimmed(f.value);
            if (f.code == '$') {
                s.amountText = f.value;
                s.line = f.line;
                hasAmount.back() = true;
            }
        }
        for (std::size_t i = 0; i < r.splits.size(); ++i)
            if (!hasAmount[i]) bad(r.splits[i].line, "a split line without an amount (no $ line)");
        if (t) {
            r.amountText = t->value;
            r.amountLine = t->line;
        } else if (r.splits.empty()) {
            bad(r.line, "an entry without an amount (no T line)");
        }
        if (current_ == kNone) current_ = account("", r.line);
        file_.accounts[current_].records.push_back(std::move(r));
    }

    // Cash records of an investment account: income and expense, cash moved
    // in and out. Trades of securities are counted and passed over.
    void investmentRecord() {
        std::string action = lower(trimmed(text('N')));
        int sign = 0;
        if (action == "miscinc" || action == "intinc" || action == "div" || action == "xin" || action == "cash")
            sign = 1;
        if (action == "miscexp" || action == "margint" || action == "xout") sign = -1;
        if (sign == 0) {
            ++file_.investmentSkipped;
            return;
        }
        ImportRecord r;
        r.line = recordLine_;
        r.date = date();
        const Field *t = first('T');
        if (!t) t = first('U');
        if (!t) t = first('$');
        if (!t) bad(r.line, "an investment record without an amount (no T line)");
        r.amountText = t->value;
        r.amountLine = t->line;
        if (action != "cash") r.amountSign = sign;
        r.payee = trimmed(text('P'));
        if (r.payee.empty()) r.payee = trimmed(text('Y'));
        r.memo = trimmed(text('M'));
        r.cleared = trimmed(text('C'));
        if (const Field *l = first('L')) category(l->value, l->line, r.category, r.transferTo);
        if (current_ == kNone) current_ = account("", r.line);
        file_.accounts[current_].records.push_back(std::move(r));
    }

    std::string openPath_;
    QifOptions options_;
    ImportFile file_;
    Section section_ = Section::None;
    bool autoSwitch_ = false;
    std::size_t current_ = kNone;
    std::size_t namedInSection_ = 0, lastNamed_ = kNone;  // of the last !Account block
    std::map<std::string, std::size_t> accountIndex_;
    std::vector<Field> fields_;
    int recordLine_ = 0;
    char mark_ = 0;
    std::size_t dots_ = 0, commas_ = 0;  // amounts that show each mark
};

}  // namespace

ImportFile parseQif(const std::string &path, const std::string &name, const QifOptions &options) {
    return QifReader(path, name, options).read();
}

}  // namespace tulvacli
