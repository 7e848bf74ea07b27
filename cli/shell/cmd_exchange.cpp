// export and import: the book to and from the files other programs read
// and write. The formats live in files of their own; this file chooses one,
// reads the book, and stores what an import brings.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "budget.h"
#include "commands.h"
#include "schedule_store.h"
#include "common.h"
#include "exchange.h"
#include "import_log.h"
#include "import_store.h"

namespace tulvacli {
namespace {

namespace fs = std::filesystem;

// Goes to standard error, so that a warning cannot get into an export written to standard output.
void warn(const std::string &message) { std::fprintf(stderr, "tulva: %s\n", message.c_str()); }

// Paths are taken before the book is opened: opening changes into -C DIR.
std::string absolute(const std::string &path) {
    // With the error code, a failure does not throw; the path is then used as it was given. The
    // file need not exist, which matters for an export's new output file.
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return ec ? path : p.string();
}

// ---- export -----------------------------------------------------------------

struct ExportArgs {
    // An empty string means that the option was not given.
    std::string format, output, commodity, holder;
    bool lenient = false;
};

// Accepts 2 to 24 characters that begin with a capital and end with a capital or a digit. Between
// them an apostrophe, dot, underscore or hyphen may stand too: "US-D" passes, while "E", "eur" and
// "EUR." do not.
bool beancountCurrency(const std::string &c) {
    if (c.size() < 2 || c.size() > 24 || !std::isupper(static_cast<unsigned char>(c.front())) ||
        !(std::isupper(static_cast<unsigned char>(c.back())) || std::isdigit(static_cast<unsigned char>(c.back()))))
        return false;
    // The loop reads unsigned chars because isupper and isdigit are undefined for negative values,
    // which bytes above 127 would give where char is signed.
    for (unsigned char ch : c)
        if (!std::isupper(ch) && !std::isdigit(ch) && ch != '\'' && ch != '.' && ch != '_' && ch != '-') return false;
    return true;
}

// The export goes to standard output, or replaces the file it names (see
// replaceFile) with the mode of the file it replaces, or else the book's.
void writeOut(const std::string &path, const std::string &text) {
    if (path.empty() || path == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Flushed here so that the export is out before anything printed later.
        std::fflush(stdout);
        return;
    }
    replaceFile(path, text, bookFileMode());
}

// Takes the arguments by value because it rewrites the output path. It loads the book into a
// model, makes a view of what is exported, adds budgets and schedules where the format has them,
// writes the text in memory and puts it out last.
void runExport(const Context &ctx, ExportArgs args) {
    // Refused before the book is opened. An empty commodity passes, as it means the default.
    if (args.format == "beancount" && !args.commodity.empty() && !beancountCurrency(args.commodity))
        throw Failure(kExitUsage, "commodity '" + args.commodity +
                                      "' is no beancount currency: capitals and digits, like EUR or USD");
    if (!args.output.empty() && args.output != "-") args.output = absolute(args.output);
    Book book(ctx, Book::Mode::Read);
    BookModel model = loadBookModel(book, true);
    // An export goes on without the split lines, with a warning, whereas recategorise stops in the
    // same case because it would store the result.
    if (!model.splitsRead) warn("the split lines cannot be read; entries are written with their own categories");

    ExportOptions options;
    options.commodity = args.commodity;
    options.holder = args.holder;
    options.lenient = args.lenient;
    ExportView view = makeExportView(model, options);
    // The two journal formats get the budgets; the schedules below go to hledger alone.
    if (args.format == "ledger" || args.format == "hledger") view.budgets = loadBudgets(book);
    if (args.format == "hledger")
        for (const StoredSchedule &s : loadSchedules(book)) {
            ExportView::Scheduled e;
            e.period = hledgerPeriod(s);
            // An empty period means that the schedule has no form in hledger's terms, so it is
            // left out.
            if (e.period.empty()) continue;
            auto account = model.accountByNumber.find(s.schedule.Account_Ref);
            // A schedule is written only when its account exists in the model and is part of this
            // export, which the holder option can narrow.
            if (account == model.accountByNumber.end() || !view.exported[account->second]) continue;
            e.account = account->second;
            // A reference of 0 means no transfer. If the account it names is not in the model, the
            // other side stays at its default and the schedule is still written.
            if (auto other = model.accountByNumber.find(s.schedule.Transfer_Ref); s.schedule.Transfer_Ref &&
                                                                                  other != model.accountByNumber.end())
                e.other = other->second;
            e.payee = textOf(s.entry.Payee);
            e.memo = textOf(s.entry.Memo);
            e.category = s.entry.Category;
            e.amount = s.entry.Amount;
            e.loan = s.isLoan();
            view.schedules.push_back(e);
        }
    // badDate and date run parallel to the model's entries. A text in badDate is the stored date
    // that could not be used; the warning shows it beside the date written in its place.
    for (std::size_t e = 0; e < model.entries.size(); ++e)
        if (!view.badDate[e].empty())
            warn("entry " + std::to_string(model.entries[e].rec.Record_Number) + " (" +
                 model.accountLabel(model.entries[e].account) + "): the stored date '" + view.badDate[e] +
                 "' is not a calendar date; written as " + isoDate(view.date[e]));

    // The whole export is built in memory first, so a writer that throws leaves the output file
    // untouched.
    std::ostringstream out;
    if (args.format == "ledger" || args.format == "hledger") {
        writeJournal(view, args.format == "ledger" ? JournalDialect::Ledger : JournalDialect::Hledger, out);
    } else if (args.format == "beancount") {
        writeBeancount(view, out);
    } else {
        // QIF and CSV carry entries but no balance adjustment, so a difference that is not zero is
        // told as a warning and does not stop the export.
        for (std::size_t a : view.accounts)
            if (int64_t diff = view.adjustmentCents(a))
                warn("account " + model.accountLabel(a) + ": its balance differs from its last running balance by " +
                     formatCents(diff) + ", which " + args.format + " has no place for");
        if (args.format == "qif")
            writeQif(view, out);
        else
            writeCsv(view, out, args.output.empty() || args.output == "-" ? stdout : nullptr);
    }
    writeOut(args.output, out.str());
}

// ---- import -----------------------------------------------------------------

void runImport(const Context &ctx, ImportArgs args) {
    // Made before all else, so it stays in force while the file is read and stored and is
    // destroyed after the book.
    ImportSignals signals;
    // The path made absolute opens the file, while the name as typed is passed along beside it.
    // The "-" for standard input must stay as it is, or it would become the path of a file.
    std::string path = args.file == "-" ? args.file : absolute(args.file);
    // A mark of 0 tells the parser that none was given. The option's check admits just a dot or a
    // comma, so the first character is the whole mark.
    char mark = args.decimalMark.empty() ? 0 : args.decimalMark[0];
    TextEncoding encoding = args.encoding.empty() ? TextEncoding::Auto : encodingNamed(args.encoding);
    ImportRules rules;
    // The rules and the import file are both read before the book is opened, so an error in either
    // ends the run before the book is touched.
    if (!args.rules.empty()) rules = readRules(absolute(args.rules), args.rules);
    ImportFile file;
    if (args.format == "qif") {
        QifOptions options;
        options.encoding = encoding;
        options.order = args.order;
        options.decimalMark = mark;
        file = parseQif(path, args.file, options);
    } else {
        CsvOptions options;
        options.encoding = encoding;
        options.order = args.order;
        // Tells an order the user asked for from the default value, which the order alone cannot
        // show.
        options.orderGiven = args.orderGiven;
        options.columns = args.columns;
        options.skip = args.skip;
        options.header = !args.noHeader;
        options.decimalMark = mark;
        // Tells the CSV parser that the user named the account for the entries.
        options.oneAccount = !args.account.empty();
        if (!args.delimiter.empty()) {
            // The word tab and the two typed characters \t both become a real tab, as a tab is
            // hard to type in a shell. The length is counted in bytes, so a character outside
            // ASCII is refused as well.
            std::string d = args.delimiter == "tab" || args.delimiter == "\\t" ? "\t" : args.delimiter;
            if (d.size() != 1) throw Failure(kExitUsage, "delimiter '" + args.delimiter + "' is not one character");
            options.delimiter = d[0];
        }
        file = parseCsv(path, args.file, options);
    }
    // A dry run stores nothing, so a read-only book will do.
    Book book(ctx, args.dryRun ? Book::Mode::Read : Book::Mode::Change);
    // The file is fully parsed by now; this call matches it to the book's accounts and categories
    // by the arguments and rules.
    importFile(book, file, args, rules);
}

}  // namespace

void addExchangeCommands(CLI::App &app, Context &ctx) {
    auto ex = std::make_shared<ExportArgs>();
    CLI::App *exportCmd = app.add_subcommand("export", "Write the book for hledger, ledger, beancount, QIF or CSV");
    exportCmd->add_option("--format", ex->format, "ledger, hledger, beancount, qif or csv")
        ->required()
        ->check(CLI::IsMember({"ledger", "hledger", "beancount", "qif", "csv"}));
    exportCmd->add_option("-o", ex->output, "Write to FILE (default: standard output)")->option_text("FILE");
    exportCmd->add_option("--commodity", ex->commodity, "Currency of the amounts (beancount: default USD)")
        ->option_text("CUR");
    exportCmd->add_option("--holder", ex->holder, "Only the accounts of this holder")->option_text("H");
    exportCmd->add_flag("--lenient", ex->lenient,
                        "Write entries whose stored date is no calendar date at the date where the book sorts them");
    exportCmd->callback([&ctx, ex] { runExport(ctx, *ex); });

    auto im = std::make_shared<ImportArgs>();
    // Held as text apart from the import arguments, where the order is an enum; the callback turns
    // one into the other.
    auto order = std::make_shared<std::string>();
    CLI::App *importCmd = app.add_subcommand("import", "Add the entries of a QIF or CSV file to the book");
    // 0 means that --undo was not given. A typed 0 cannot be mistaken for that, because the option
    // accepts positive numbers only.
    auto undo = std::make_shared<unsigned>(0);
    // Not marked as required, since --undo works without it; the callback asks for it when a file
    // is imported.
    importCmd->add_option("--format", im->format, "qif or csv (needed with FILE)")->check(CLI::IsMember({"qif", "csv"}));
    importCmd->add_option("FILE", im->file, "The file to import (- for standard input)");
    importCmd->add_option("--undo", *undo,
                          "Take back import ID (tulva imports lists them): remove the entries it added and unlink "
                          "what it linked; refused when any of them changed since")
        ->option_text("ID")
        ->check(CLI::PositiveNumber);
    importCmd->add_option("--account", im->account,
                          "The account the entries go to (Holder:Name or number); a QIF file with !Account blocks, "
                          "or a CSV file with an account column, names its own")
        ->option_text("ACCOUNT");
    importCmd->add_option("--holder", im->holder, "Holder of accounts the file names without one")->option_text("H");
    importCmd->add_option("--date-order", *order, "How numeric dates are written (QIF default: mdy)")
        ->check(CLI::IsMember({"mdy", "dmy", "ymd"}));
    importCmd->add_option("--decimal-mark", im->decimalMark,
                          "The decimal mark of the amounts, . or , (default: as the amounts show it)")
        ->check(CLI::IsMember({".", ","}));
    importCmd->add_option("--encoding", im->encoding,
                          "The file's text: utf-8, cp1252 or latin1 (default: UTF-8, and a file that is not is "
                          "refused)")
        ->option_text("ENC");
    importCmd->add_option("--rules", im->rules,
                          "Categories for entries without one, by lines PATTERN -> Category (a text of the payee or "
                          "memo, or /regex/); the first rule that matches wins")
        ->option_text("FILE");
    importCmd->add_option("--transfer-window", im->transferWindow,
                          "Days apart the two sides of a transfer may be posted and still be linked (default: 5)")
        ->option_text("N")
        ->check(CLI::Range(0L, 366L));
    importCmd->add_flag("--dry-run", im->dryRun, "Read and check the file, say what would be added, store nothing");
    importCmd->add_option("--columns", im->columns,
                          "CSV: what each column holds, in order: date, payee, memo, amount, sign (Af/Bij, Debit/Credit, "
                          "S/H beside an amount), debit, credit, number, category, or - to skip one (default: from the "
                          "header's names)")
        ->option_text("LIST");
    importCmd->add_option("--skip", im->skip, "CSV: lines before the header to pass over (a bank's preamble)")
        ->option_text("N");
    importCmd->add_flag("--no-header", im->noHeader, "CSV: the file has no header line (needs --columns)");
    importCmd->add_option("--delimiter", im->delimiter, "CSV: the field separator (default: , ; or tab, as the header has)")
        ->option_text("C");
    // Chooses between taking an import back and making one, and makes the checks that depend on
    // which it is. It holds the command itself to see which options were given.
    importCmd->callback([&ctx, im, order, undo, importCmd] {
        if (*undo) {
            bool others = false;
            // Going through the command's own options means that one added later is refused beside
            // --undo without a change here. The positional FILE is among them.
            for (const CLI::Option *o : importCmd->get_options())
                if (o->count() > 0 && o->get_name() != "--undo") others = true;
            if (others)
                throw Failure(kExitUsage, "--undo ID takes no file and no other option");
            Book book(ctx, Book::Mode::Change);
            undoImport(book, *undo);
            return;
        }
        if (im->file.empty()) throw Failure(kExitUsage, "import needs FILE and --format (or --undo ID)");
        if (im->format.empty()) throw Failure(kExitUsage, "--format is required: qif or csv");
        // A copy, so that the date order is set without changing the parsed arguments.
        ImportArgs args = *im;
        if (!order->empty()) {
            args.orderGiven = true;
            // The option's check has let through mdy, dmy or ymd, so what is neither dmy nor ymd
            // is mdy.
            args.order = *order == "dmy" ? DateOrder::DMY : *order == "ymd" ? DateOrder::YMD : DateOrder::MDY;
        }
        runImport(ctx, args);
    });

    // Has no options, so its callback needs only the context.
    app.add_subcommand("imports", "List the imports with what each added and linked (import --undo takes one back)")
        ->callback([&ctx] {
            Book book(ctx, Book::Mode::Read);
            listImports(book);
        });
}

}  // namespace tulvacli
