// Export and import formats: what the export and import subcommands hand to
// each format's file, and what those give back.
#pragma once

#include <cstddef>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "book_model.h"

namespace tulvacli {

// ---- Export -------------------------------------------------------------------

struct ExportOptions {
    std::string commodity;  // empty: amounts without one (beancount: USD)
    std::string holder;     // empty: every holder
    bool lenient = false;   // entries with non-calendar dates written where the book sorts them
};

inline constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// One transaction of the written file: an entry, or both sides of a transfer.
struct ExportItem {
    std::size_t entry = kNone;    // into BookModel::entries; its payee and memo head the transaction
    std::size_t partner = kNone;  // the other side of a transfer written with it
    bool partnerOutside = false;  // the partner's account is not exported (--holder)
    bool halfTransfer = false;    // a transfer side written alone, against the transfer clearing account
    std::string note;             // why a transfer side stands alone
};

struct ExportView {
    const BookModel *book = nullptr;
    ExportOptions options;
    std::vector<std::size_t> accounts;  // exported, in the book's order
    std::vector<bool> exported;         // by account
    std::vector<CivilDate> date;        // by entry: the date written
    std::vector<std::string> badDate;   // by entry: the stored text when it is not a calendar date
    std::vector<std::size_t> itemOf;    // by entry
    // By entry: the other side of its transfer when both name each other, in
    // two accounts, with one date and negated amounts; otherwise kNone.
    std::vector<std::size_t> partnerOf;
    std::vector<ExportItem> items;      // in the order written
    CivilDate firstDate;                // of every exported entry, or today
    // The book's budgets, for the journals' periodic transactions (the
    // export command reads them; empty: none written).
    std::vector<BUDGET> budgets;
    // The schedules' entries still to come, for hledger's periodic
    // transactions (a loan's payment, whose split changes each time, is
    // written as a comment).
    struct Scheduled {
        std::string period;  // hledger's period expression: "every 25th day of month from 2025-03-25"
        std::string payee, memo;
        std::size_t account = kNone, other = kNone;  // into BookModel::accounts; other: a transfer's
        ULONG category = 0;
        double amount = 0;
        bool loan = false;
    };
    std::vector<Scheduled> schedules;

    // The date at which an account's adjustment (see below) is written.
    CivilDate lastDateOf(std::size_t account) const;
    // The account balance less its last running balance: what the entries do
    // not explain (an account stored with a balance of its own).
    int64_t adjustmentCents(std::size_t account) const;
};

// Accounts of the chosen holder, dates checked (a Failure listing every entry
// whose stored date is not a calendar date, unless lenient), transfers
// paired, and the transactions in an order that keeps each account's own.
ExportView makeExportView(const BookModel &book, const ExportOptions &options);

// Double-entry transactions of the view, for the journal formats. Each
// account posting carries the running balance the book stores after it.
struct TxnPosting {
    // Opening: an uncategorised entry that opens an account's balance.
    enum Kind { Account, Category, Transfers, Adjustments, Opening } kind = Account;
    std::size_t account = kNone;  // Account
    ULONG category = 0;           // Category (0: uncategorised)
    bool income = false;          // Category: under Income rather than Expenses (the kind, or the sign)
    bool unknownCategory = false;  // Category: a number the book does not hold
    double amount = 0;
    bool asserted = false;
    double balance = 0;           // with `asserted`
    std::size_t entry = kNone;    // the entry the posting comes from
    std::string memo;             // a split line's memo
};

struct Txn {
    CivilDate date;
    std::size_t head = kNone;  // the entry whose payee, memo and number head it; none for an adjustment
    std::vector<std::string> notes;  // comments: the memo first, then what the reader should know
    std::vector<TxnPosting> postings;
};

std::vector<Txn> doubleEntryTransactions(const ExportView &view);

// Whether an entry's payee says that it opens its account's balance
// ("Opening balance", as this program and others write it).
bool isOpeningPayee(std::string_view payee);

// The journal account of a category posting as its names from the top:
// Income or Expenses by the category's kind (by the sign for a posting
// without a known category), a top named as that root standing for it.
std::vector<std::string> categoryAccountPath(const BookModel &book, const TxnPosting &posting);

// Names made unique within one file: a second owner of a name gets it with
// " 2" (or the separator given), a third " 3", and so on.
class UniqueNames {
public:
    explicit UniqueNames(std::string separator = " ") : separator_(std::move(separator)) {}
    // The same key always gets the same name.
    const std::string &claim(const std::string &key, const std::string &name);

private:
    std::string separator_;
    std::map<std::string, std::string> byKey_;
    std::map<std::string, std::string> ownerOf_;
};

// Account types: the engine's fixed list, numbered from 1.
bool isLiabilityType(USHORT type);
std::string typeName(USHORT type);  // "CHECKING", ...; empty for an unknown number

enum class JournalDialect { Ledger, Hledger };
void writeJournal(const ExportView &view, JournalDialect dialect, std::ostream &out);
void writeBeancount(const ExportView &view, std::ostream &out);
void writeQif(const ExportView &view, std::ostream &out);
// `to` is where the text goes, for csvLine: on a terminal control
// characters are shown as escapes; into a file (nullptr) or a pipe the
// bytes are kept.
void writeCsv(const ExportView &view, std::ostream &out, std::FILE *to);

// ---- Import -------------------------------------------------------------------

struct ImportSplit {
    int line = 0;
    std::string category;    // A:B:C, or empty
    std::string transferTo;  // an account named in brackets (kept in the memo; the engine links no split)
    std::string memo;
    int64_t cents = 0;
    std::string amountText;  // as the file writes it, until the file's decimal mark is known
};

struct ImportRecord {
    int line = 0;  // where the record starts
    CivilDate date;
    int64_t cents = 0;
    std::string payee, memo, number, cleared;
    std::string category;    // A:B:C, or empty
    std::string transferTo;  // the account of [Account]
    int transferLine = 0;
    std::vector<ImportSplit> splits;
    // The amount as the file writes it, read once the whole file is: its
    // line (0: the sum of the split lines), and a sign it must take (0: as
    // written).
    std::string amountText;
    int amountLine = 0;
    int amountSign = 0;
};

struct ImportAccount {
    int line = 0;
    std::string name;         // as the file names it; empty: the --account of the command
    std::string qifType;      // Bank, Cash, CCard, Invst, Oth A, Oth L; empty when not said
    std::string description;  // the account's D field
    std::string typeName;     // a CSV type column: a type as add-account takes it
    bool hasLimit = false;
    int64_t limitCents = 0;
    std::string limitText;  // as written, read with the file's amounts
    int limitLine = 0;
    std::vector<ImportRecord> records;
};

struct ImportCategory {
    int line = 0;
    std::string name;  // A:B:C
    std::string description;
    bool income = false;   // an I line
    bool expense = false;  // an E line (without I)
};

struct ImportFile {
    std::string path;  // as the person gave it, for messages
    std::vector<ImportAccount> accounts;  // one per account named, in the order first named
    std::vector<ImportCategory> categories;
    std::size_t investmentSkipped = 0;  // security records of investment blocks
    std::size_t otherSkipped = 0;       // records of lists without entries (classes, memorized, ...)
};

// A bad record: "FILE:LINE: what is wrong".
struct ParseError : Failure {
    ParseError(const std::string &path, int line, const std::string &what)
        : Failure(kExitData, path + ":" + std::to_string(line) + ": " + what) {}
};

// ---- Reading import files ------------------------------------------------------

enum class TextEncoding {
    Auto,    // UTF-8, and a file that is not UTF-8 is refused with advice
    Utf8,
    Cp1252,  // Windows-1252, as many banks write
    Latin1,  // ISO 8859-1
};
// By the names --encoding takes; throws a usage Failure for another.
TextEncoding encodingNamed(const std::string &name);
// Where a text stops being valid UTF-8; npos when it is valid throughout.
std::size_t invalidUtf8At(std::string_view text);

// The longest line (and CSV record) read; a longer one is refused at its
// line rather than read without end.
inline constexpr std::size_t kMaxImportLine = 64 * 1024;

// The lines of a file to import, each turned into UTF-8, read a block at a
// time. Opens only a regular file, or standard input for "-"; anything else
// is refused (a Failure naming what it is). Throws ParseError at a line
// that is too long or holds a byte the encoding does not have, and Failure
// when a read fails or the import is interrupted.
class ImportLines {
public:
    ImportLines(const std::string &openPath, const std::string &name, TextEncoding encoding);
    ImportLines(const ImportLines &) = delete;
    ImportLines &operator=(const ImportLines &) = delete;
    ~ImportLines();

    // The next line without its end (LF or CR LF); false after the last one.
    bool next(std::string &line);
    int number() const { return number_; }  // of the line `next` gave last

private:
    bool fill();
    void decode(std::string &line) const;

    int fd_ = -1;
    bool ownFd_ = false;
    std::string name_;
    TextEncoding encoding_;
    std::vector<char> block_;
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    int number_ = 0;
};

// SIGINT or SIGTERM came while an import ran (see import_store.h).
bool importInterrupted();
// Throws the Failure that tells a person the import stopped and stored nothing.
[[noreturn]] void throwInterrupted();

struct QifOptions {
    DateOrder order = DateOrder::MDY;
    TextEncoding encoding = TextEncoding::Auto;
    char decimalMark = 0;  // 0: as the file's amounts show it
};
// `path` is opened; `name` (the path as the person gave it) heads messages.
ImportFile parseQif(const std::string &path, const std::string &name, const QifOptions &options);

struct CsvOptions {
    DateOrder order = DateOrder::YMD;
    TextEncoding encoding = TextEncoding::Auto;
    bool orderGiven = false;
    std::string columns;  // roles by position, e.g. "date,payee,amount"; empty: from the header
    std::size_t skip = 0;  // lines before the header (a bank's preamble)
    bool header = true;
    char delimiter = 0;  // 0: whichever of , ; tab the header uses most
    char decimalMark = 0;  // 0: as the file's amounts show it
    bool oneAccount = false;  // every row goes to the command's account, whatever an account column says
};
ImportFile parseCsv(const std::string &path, const std::string &name, const CsvOptions &options);

// QIF account types and the engine's types they stand for.
std::string qifTypeOf(USHORT type);  // Bank, Cash, CCard, Invst, Oth A, Oth L
USHORT typeOfQif(const std::string &qifType);

}  // namespace tulvacli
