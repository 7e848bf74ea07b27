// Import of QIF and CSV as banks and other programs write them, run as a
// user runs tulva: what lands in the registers, duplicates skipped, and a
// bad record that leaves the book byte for byte as it was.
#include <gtest/gtest.h>

#include <sstream>

#include "exchange_fixture.h"

using namespace tulvatest;

namespace {

// A book with three accounts and no entries.
void prepare(const Sandbox &box) {
    // The book has to exist before accounts can go into it, so init comes first.
    mustPass(box, {"init"});
    mustPass(box, {"add-account", "Anna", "Checking", "--type", "checking"});
    // Later files and options join holder and name with a colon, as in Anna:Savings. Just one
    // account here is called Savings, and the case AccountListWithBothSidesOfATransfer relies on
    // that: it writes NSavings and L[Savings] without a holder and expects both to mean
    // Anna:Savings.
    mustPass(box, {"add-account", "Anna", "Savings", "--type", "savings"});
    mustPass(box, {"add-account", "Mikko", "Brokerage", "--type", "investment"});
}

// One file, the options it is imported with and what must come of it. A register row reads
// date|payee|category|amount|running balance, with a transfer's other account in square brackets
// as its category. Accounts missing from registers are not compared. The summary is searched for
// as a part of the output, so "2 entries added" leaves the other counts unchecked.
struct ImportCase {
    const char *name;
    const char *format;
    const char *text;
    std::vector<std::string> args;
    std::map<std::string, std::vector<std::string>> registers;
    const char *summary;
    const char *note;  // on standard error; "" for none
};

// The first case must stay first, because two tests below take its text as kCases[0]. Its balances
// run -1234.56, then +2000.00 = 765.44, then -100.00 = 665.44, and its 6 categories count parents
// too: Gifts, Gifts:Family, Salary, Food, Home and Home:Cleaning. Some literals are cut in two
// after a hex escape, as in "B\xC3\xA4" "ckerei", since the escape would otherwise take the
// following c as another hex digit.
const ImportCase kCases[] = {
    {"QuickenBankFile", "qif",
     "!Type:Bank\n"
     "D12/25/99\nT-1,234.56\nU-1,234.56\nN101\nPChristmas\nMGifts for all\nLGifts:Family\n^\n"
     "D1/ 5'04\nT2,000.00\nC*\nPEmployer\nLSalary\n^\n"
     "D1/6'04\nT-100.00\nPSupermarket\nLFood\nSFood\nEWeek\n$-80.00\nSHome:Cleaning\n$-20.00\n^\n",
     {"--account", "Anna:Checking"},
     {{"Anna:Checking",
       {"1999-12-25|Christmas|Gifts:Family|-1234.56|-1234.56", "2004-01-05|Employer|Salary|2000.00|765.44",
        "2004-01-06|Supermarket|Food|-100.00|665.44"}}},
     "3 entries added, 0 skipped (already in the book), 0 transfers linked, 6 categories created",
     ""},
    {"AccountListWithBothSidesOfATransfer", "qif",
     "!Type:Cat\nNGifts\nDPresents\nI\n^\n"
     "!Option:AutoSwitch\n!Account\nNAnna:Checking\nTBank\n^\nNSavings\nTBank\n^\n!Clear:AutoSwitch\n"
     "!Account\nNAnna:Checking\nTBank\n^\n!Type:Bank\n"
     "D2004-01-10\nT-300.00\nPTo savings\nL[Savings]\n^\n"
     "D2004-01-10\nT-5.00\nPCoffee\n^\n"
     "!Account\nNSavings\nTBank\n^\n!Type:Bank\n"
     "D2004-01-10\nT300.00\nPTo savings\nL[Anna:Checking]\n^\n",
     {},
     {{"Anna:Checking",
       {"2004-01-10|To savings|[Anna:Savings]|-300.00|-300.00", "2004-01-10|Coffee||-5.00|-305.00"}},
      {"Anna:Savings", {"2004-01-10|To savings|[Anna:Checking]|300.00|300.00"}}},
     "3 entries added, 0 skipped (already in the book), 1 transfer linked, 1 category created",
     ""},
    {"EuropeanBankDayFirst", "qif",
     "!Type:Bank\nD05.01.2004\nT-12,50\nPBakery\n^\nD06.01.2004\nT1.234,56\nPRefund\n^\n",
     {"--account", "Anna:Checking", "--date-order", "dmy"},
     {{"Anna:Checking", {"2004-01-05|Bakery||-12.50|-12.50", "2004-01-06|Refund||1234.56|1222.06"}}},
     "2 entries added",
     ""},
    {"InvestmentCashRecords", "qif",
     "!Type:Invst\n"
     "D01/05/2004\nNBuy\nYACME\nI10.00\nQ5\nT50.00\n^\n"
     "D01/06/2004\nNMiscInc\nPInterest\nT12.34\n^\n"
     "D01/07/2004\nNXOut\nPTo checking\nT100.00\nL[Anna:Checking]\n$100.00\n^\n",
     {"--account", "Mikko:Brokerage"},
     {{"Mikko:Brokerage",
       {"2004-01-06|Interest||12.34|12.34", "2004-01-07|To checking|[Anna:Checking]|-100.00|-87.66"}},
      {"Anna:Checking", {"2004-01-07|To checking|[Mikko:Brokerage]|100.00|100.00"}}},
     "2 entries added, 0 skipped (already in the book), 1 transfer linked",
     "1 investment record of securities skipped"},
    {"OtherLiabilityYearFirst", "qif",
     "!Type:Oth L\nD2004/01/05\nT-1000.00\nPLoan payout\nL[Nobody:There]\n^\n",
     {"--account", "Anna:Savings"},
     {{"Anna:Savings", {"2004-01-05|Loan payout||-1000.00|-1000.00"}}},
     "1 entry added, 0 skipped (already in the book), 0 transfers linked",
     "no account 'Nobody:There': its transfers are stored as entries without a category"},
    {"CsvBankPreambleDebitCredit", "csv",
     "Account statement\nAccount;12345678\nPeriod;01.01.2004 - 31.01.2004\n"
     "Booking date;Payee;Reference;Debit;Credit;Balance\n"
     "05.01.2004;Grocer;\"card; 1234\";12,50;;987,50\n"
     "06.01.2004;Employer;Salary January;;2.000,00;2.987,50\n"
     "15.01.2004;Landlord;Rent;950,00;;2.037,50\n",
     {"--account", "Anna:Checking", "--skip", "3"},
     {{"Anna:Checking",
       {"2004-01-05|Grocer||-12.50|-12.50", "2004-01-06|Employer||2000.00|1987.50",
        "2004-01-15|Landlord||-950.00|1037.50"}}},
     "3 entries added",
     ""},
    // A list whose AutoSwitch is never cleared: the block that names its
    // account gets its entries, --account those before any block.
    {"AutoSwitchNeverClearedWithAccount", "qif",
     "!Type:Bank\nD2004-01-05\nT-20.00\nPCash machine\n^\n"
     "!Option:AutoSwitch\n!Account\nNAnna:Savings\nTBank\n^\n!Type:Bank\nD2004-01-31\nT1.50\nPInterest\n^\n",
     {"--account", "Anna:Checking"},
     {{"Anna:Checking", {"2004-01-05|Cash machine||-20.00|-20.00"}}, {"Anna:Savings", {"2004-01-31|Interest||1.50|1.50"}}},
     "2 entries added",
     ""},
    {"Windows1252Text", "qif", "!Type:Bank\nD1/5/2004\nT100.00\nPD\xC9P\xD4T \x80 5\nMCaf\xE9\n^\n",
     {"--account", "Anna:Checking", "--encoding", "cp1252"},
     {{"Anna:Checking", {"2004-01-05|D\xC3\x89P\xC3\x94T \xE2\x82\xAC 5||100.00|100.00"}}},
     "1 entry added",
     ""},
    {"Latin1Csv", "csv", "date,payee,amount\n2004-01-05,Caf\xE9 M\xFCller,-4.20\n",
     {"--account", "Anna:Checking", "--encoding", "latin1"},
     {{"Anna:Checking", {"2004-01-05|Caf\xC3\xA9 M\xC3\xBCller||-4.20|-4.20"}}},
     "1 entry added",
     ""},
    {"Utf8WithBom", "csv", "\xEF\xBB\xBF" "Date,Payee,Amount\n2004-01-05,D\xC3\x89P\xC3\x94T,5.00\n",
     {"--account", "Anna:Checking"},
     {{"Anna:Checking", {"2004-01-05|D\xC3\x89P\xC3\x94T||5.00|5.00"}}},
     "1 entry added",
     ""},
    // Headers in other languages; a column no table knows is said once.
    {"CsvGermanHeader", "csv",
     "Buchungstag;Empf\xC3\xA4nger;Verwendungszweck;Betrag (EUR);Kategorie;Saldo;Gross/Net\n"
     "05.01.2004;B\xC3\xA4" "ckerei;Br\xC3\xB6tchen;-3,20;Essen;996,80;G\n",
     {"--account", "Anna:Checking", "--date-order", "dmy"},
     {{"Anna:Checking", {"2004-01-05|B\xC3\xA4" "ckerei|Essen|-3.20|-3.20"}}},
     "1 entry added",
     "bank.csv: ignored columns: Gross/Net"},
    {"CsvFrenchDebitCredit", "csv",
     "Date d'op\xC3\xA9ration;Libell\xC3\xA9;D\xC3\x89" "BIT;Cr\xC3\xA9" "dit;Cat\xC3\xA9gorie\n"
     "05/01/2004;Boulangerie;3,20;;Alimentation\n06/01/2004;Salaire;;1 500,00;\n",
     {"--account", "Anna:Checking", "--date-order", "dmy"},
     {{"Anna:Checking",
       {"2004-01-05|Boulangerie|Alimentation|-3.20|-3.20", "2004-01-06|Salaire||1500.00|1496.80"}}},
     "2 entries added",
     ""},
    {"CsvSpanishHeader", "csv",
     "Fecha,Concepto,Importe,Referencia,N\xC3\xBAmero\n2004-01-05,Panader\xC3\xAD" "a,-3.20,Pan,17\n",
     {"--account", "Anna:Checking"},
     {{"Anna:Checking", {"2004-01-05|Panader\xC3\xAD" "a||-3.20|-3.20"}}},
     "1 entry added",
     ""},
    {"CsvDutchHeader", "csv",
     "Datum,Naam / Omschrijving,Af,Bij,Mededelingen,Rekening-IBAN\n2004-01-05,Bakker,3.20,,brood,NL00\n",
     {"--account", "Anna:Checking"},
     {{"Anna:Checking", {"2004-01-05|Bakker||-3.20|-3.20"}}},
     "1 entry added",
     "bank.csv: ignored columns: Rekening-IBAN"},
    {"CsvFinnishHeader", "csv",
     "Kirjausp\xC3\xA4iv\xC3\xA4;Saaja/Maksaja;M\xC3\xA4\xC3\xA4r\xC3\xA4 EUR;Viesti;Arkistointitunnus;Narrative\n"
     "05.01.2004;Leipomo;-3,20;pulla;A1;x\n",
     {"--account", "Anna:Checking", "--date-order", "dmy"},
     {{"Anna:Checking", {"2004-01-05|Leipomo||-3.20|-3.20"}}},
     "1 entry added",
     "bank.csv: ignored columns: Narrative"},
    {"CsvColumnsGivenNoHeader", "csv",
     "2004-02-01,x,Shop,-10.00,Food\r\n2004-02-02,y,\"Shop, again\",-2.50,\r\n",
     {"--account", "Anna:Checking", "--no-header", "--columns", "date,-,payee,amount,category"},
     {{"Anna:Checking", {"2004-02-01|Shop|Food|-10.00|-10.00", "2004-02-02|Shop, again||-2.50|-12.50"}}},
     "2 entries added, 0 skipped (already in the book), 0 transfers linked, 1 category created",
     ""},
};

// Adds nothing to the base class; it exists to give the TEST_P and its INSTANTIATE_TEST_SUITE_P a
// common suite name and GetParam() its type.
class ImportDialect : public ::testing::TestWithParam<ImportCase> {};

// GoogleTest finds this by argument-dependent lookup, so it has to live in the same namespace as
// ImportCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ImportCase &c, std::ostream *os) { *os << c.name; }

}  // namespace

// Each case gets a sandbox and a book of its own, so balances start from zero and no case sees the
// entries or categories of another.
TEST_P(ImportDialect, EntriesLandInTheirRegisters) {
    const ImportCase &c = GetParam();
    Sandbox box;
    prepare(box);
    // Expected notes quote this name, as in "bank.csv: ignored columns: Gross/Net", so a change to
    // the stem has to be made in the table too.
    std::string file = std::string("bank.") + c.format;
    writeFile(box.root() / file, c.text);
    std::vector<std::string> args{"import", "--format", c.format, file};
    // The options of a case go after the file name. They may be empty: a QIF file with !Account
    // blocks names its accounts itself and needs no --account.
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = mustPass(box, args);
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    // An empty note skips the check; it does not demand that standard error is empty.
    if (*c.note) {
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
    // Whole registers are compared, so a row too many fails as much as a missing one. For a
    // transfer that the file holds from one side only, the other register shows whether the
    // matching row was made: in InvestmentCashRecords the -100.00 in Mikko:Brokerage must appear
    // as 100.00 in Anna:Checking.
    for (const auto &[account, rows] : c.registers) EXPECT_EQ(registerRows(box, account), rows) << account;
    EXPECT_EQ(checkFindings(box.bookDir()), std::vector<std::string>{});
}

// The lambda makes the case name part of the test name. GoogleTest takes only letters, digits and
// underscores there and wants each name once, which binds the name field of every new case.
INSTANTIATE_TEST_SUITE_P(Files, ImportDialect, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Register rows show neither splits, memos, numbers nor cleared marks, so this test imports them
// and looks for them in a QIF export of the book.
TEST(Import, SplitLinesAndMemosAreStored) {
    Sandbox box;
    prepare(box);
    writeFile(box.root() / "bank.qif", kCases[0].text);
    mustPass(box, {"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking"});
    std::string qif = mustPass(box, {"export", "--format", "qif"}).out;
    // The search starts at the payee line, which leaves the written form of date and total open,
    // but fixes the order of the splits and ties the memo "Week" to the Food split. The closing ^
    // shows that no third split follows.
    EXPECT_NE(qif.find("PSupermarket\nLFood\nSFood\nEWeek\n$-80.00\nSHome:Cleaning\n$-20.00\n^\n"), std::string::npos)
        << qif;
    EXPECT_NE(qif.find("N101\nPChristmas\nMGifts for all\n"), std::string::npos);
    EXPECT_NE(qif.find("C*\nPEmployer\n"), std::string::npos);
}

namespace {

struct BadFile {
    const char *name;
    const char *format;
    std::string text;
    std::vector<std::string> args;
    int line;
    const char *what;
};

// Records before the bad one would be stored if the file were not read whole first.
std::string qifWithBadDateAtLine40() {
    std::string text = "!Type:Bank\n";
    // Counts the lines already in the text; the header is the first.
    int line = 1;
    for (int i = 0; line < 39 - 4; ++i, line += 4) text += "D1/" + std::to_string(i % 28 + 1) + "/2004\nT-1.00\nPShop\n^\n";
    while (line < 39) text += "MPadding\n", ++line;
    return text + "D13/45/2004\nT-1.00\n^\n";
}

std::string csvWithBadDateAtLine40() {
    std::string text = "date,payee,amount\n";
    for (int i = 2; i < 40; ++i) text += "2004-01-" + std::to_string(i % 28 + 1) + ",Shop,-1.00\n";
    return text + "2004-02-30,Shop,-1.00\n2004-03-01,Shop,-1.00\n";
}

// Cases that test one limit must stay clear of the others. The unclosed quote is followed by just
// 3000 bytes, far below the 65536 at which a record is too long. The UTF-16 text passes its
// length, 10, because a std::string made from the bare literal would end at the first zero byte.
// Columns in messages count from 1: in "PD\xC9" the byte 0xC9 is at column 3.
const BadFile kBadFiles[] = {
    {"QifDateAtLine40", "qif", qifWithBadDateAtLine40(), {"--account", "Anna:Checking"}, 40,
     "'13/45/2004' is not a calendar date"},
    {"CsvDateAtLine40", "csv", csvWithBadDateAtLine40(), {"--account", "Anna:Checking"}, 40,
     "'2004-02-30' is not a calendar date"},
    {"SplitsThatDoNotAddUp", "qif", "!Type:Bank\nD1/5/2004\nT-10.00\nPShop\n^\nD1/6/2004\nT-10.00\nSFood\n$-6.00\n^\n",
     {"--account", "Anna:Checking"}, 6, "the split lines add up to -6.00, the entry is -10.00"},
    {"FractionOfACent", "qif", "!Type:Bank\nD1/5/2004\nT-10.005\n^\nD1/6/2004\nT-1.50\n^\n",
     {"--account", "Anna:Checking"}, 3,
     "'-10.005' is not an amount in cents"},
    {"AmbiguousSeparator", "qif", "!Type:Bank\nD1/5/2004\nT-10.000\n^\n", {"--account", "Anna:Checking"}, 3,
     "'-10.000' could mean decimals or thousands; give --decimal-mark"},
    {"UnknownHeader", "qif", "!Type:Bank\nD1/5/2004\nT-1.00\n^\n!Type:Invoice\nD1/6/2004\n^\n",
     {"--account", "Anna:Checking"}, 5, "unknown header '!Type:Invoice'"},
    {"NewAccountWithoutHolder", "qif", "!Account\nNHoliday fund\nTBank\n^\n!Type:Bank\nD1/5/2004\nT5.00\n^\n", {}, 2,
     "account 'Holiday fund' is not in the book and names no holder"},
    {"CsvWithoutAmountColumn", "csv", "date,payee\n2004-01-05,Shop\n", {"--account", "Anna:Checking"}, 1,
     "no column holds the amount"},
    {"Windows1252WithoutEncoding", "qif", "!Type:Bank\nD1/5/2004\nT100.00\n^\nD1/6/2004\nT1.00\nPD\xC9P\xD4T\n^\n",
     {"--account", "Anna:Checking"}, 7, "byte 0xC9 (at column 3) is not UTF-8; give --encoding cp1252"},
    {"ByteCp1252DoesNotHave", "qif", "!Type:Bank\nD1/5/2004\nT100.00\nPA\x81\n^\n",
     {"--account", "Anna:Checking", "--encoding", "cp1252"}, 4, "byte 0x81 (at column 3) has no character in cp1252"},
    {"Utf16", "csv", std::string("\xFF\xFE" "d\0a\0t\0e\0", 10), {"--account", "Anna:Checking"}, 1,
     "the file is UTF-16"},
    {"QifLineTooLong", "qif", "!Type:Bank\nD1/5/2004\nT1.00\nM" + std::string(70000, 'x') + "\n^\n",
     {"--account", "Anna:Checking"}, 4, "the line is longer than 65536 bytes"},
    {"CsvQuoteNeverClosed", "csv", "date,payee,amount\n2004-01-05,\"Shop,1.00\n" + std::string(3000, 'x') + "\n",
     {"--account", "Anna:Checking"}, 2, "a quoted field is not closed"},
    {"CsvRecordTooLong", "csv",
     [] {
         std::string t = "date,payee,amount\n2004-01-05,\"Shop";
         // Each line is only 60 bytes, well within the limit for a line, but 2000 of them with
         // their line breaks make 122000 bytes in one quoted field. So it is the record that is
         // too long.
         for (int i = 0; i < 2000; ++i) t += "\n" + std::string(60, 'y');
         // The quote is closed here so that the case cannot be taken for one of a quote left open.
         return t + "\",1.00\n";
     }(),
     {"--account", "Anna:Checking"}, 2, "the record is longer than 65536 bytes"},
};

class ImportBadFile : public ::testing::TestWithParam<BadFile> {};

void PrintTo(const BadFile &c, std::ostream *os) { *os << c.name; }

}  // namespace

// Checks three things for every bad file: the exit code, a message that begins with the place of
// the fault, and a book that equals its state before the attempt.
TEST_P(ImportBadFile, StopsWithFileAndLineAndChangesNothing) {
    const BadFile &c = GetParam();
    Sandbox box;
    prepare(box);
    std::string file = std::string("bad.") + c.format;
    writeFile(box.root() / file, c.text);
    // Taken after the accounts and the input file are in place, so that a difference can come only
    // from the import.
    auto before = box.snapshot();
    std::vector<std::string> args{"import", "--format", c.format, file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Called directly and not through mustPass, because here the program is expected to fail.
    Result r = box.tulva(args);
    // A fault in the file's contents gives exit code 1; wrong options give 2, as UsageErrors
    // checks.
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    std::string where = "tulva: " + file + ":" + std::to_string(c.line) + ": ";
    EXPECT_EQ(r.err.rfind(where, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
    // snapshots.
    EXPECT_TRUE(box.snapshot() == before) << "the book changed";
}

INSTANTIATE_TEST_SUITE_P(Files, ImportBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto &info) { return std::string(info.param.name); });

// The second import of one file finds everything stored already; two equal
// entries in the file are two entries the first time.
TEST(Import, SameFileTwiceAddsNothingTheSecondTime) {
    Sandbox box;
    prepare(box);
    std::string text =
        "!Account\nNAnna:Checking\nTBank\n^\n!Type:Bank\n"
        "D2004-01-10\nT-300.00\nPTo savings\nL[Anna:Savings]\n^\n"
        "D2004-01-11\nT-5.00\nPCoffee\n^\nD2004-01-11\nT-5.00\nPCoffee\n^\n"
        "!Account\nNAnna:Savings\nTBank\n^\n!Type:Bank\n"
        "D2004-01-10\nT300.00\nPTo savings\nL[Anna:Checking]\n^\n";
    writeFile(box.root() / "bank.qif", text);
    Result first = mustPass(box, {"import", "--format", "qif", "bank.qif"});
    // The four are three records under Checking and one under Savings. The Savings record is the
    // other side of the first transfer and must pair up with it; a further pair of entries would
    // show in the register count at the end.
    EXPECT_NE(first.out.find("4 entries added, 0 skipped"), std::string::npos) << first.out;
    auto after = box.snapshot();
    Result second = mustPass(box, {"import", "--format", "qif", "bank.qif"});
    // Both coffees have to be skipped, so equal records in the file must be matched against as
    // many equal entries in the book.
    EXPECT_NE(second.out.find("0 entries added, 4 skipped (already in the book), 0 transfers linked"),
              std::string::npos)
        << second.out;
    EXPECT_TRUE(box.snapshot() == after) << "the book changed";
    // One transfer and two coffees. Dropping the second coffee as a duplicate within the file
    // would leave 2 rows.
    EXPECT_EQ(registerRows(box, "Anna:Checking").size(), 3u);
}

// Uses the same file as the first import case, so the figures, 3 entries and 6 categories, must
// agree with what a real import reports there; only the wording differs.
TEST(Import, DryRunSaysWhatItWouldDoAndStoresNothing) {
    Sandbox box;
    prepare(box);
    writeFile(box.root() / "bank.qif", kCases[0].text);
    auto before = box.snapshot();
    Result r = mustPass(box, {"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking", "--dry-run"});
    EXPECT_NE(r.out.find("3 entries to add, 0 to skip (already in the book), 0 transfers to link, 6 categories to "
                         "create (dry run: nothing stored)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(box.snapshot() == before) << "the book changed";
}

TEST(Import, UsageErrors) {
    Sandbox box;
    prepare(box);
    writeFile(box.root() / "bank.qif", "!Type:Bank\nD1/5/2004\nT-1.00\n^\n");
    // No number in these dates is above 12, so the file fits both day first and month first. One
    // date such as 15.01.2004 would settle the order, as it does in CsvBankPreambleDebitCredit,
    // and the error would not occur.
    writeFile(box.root() / "ambiguous.csv", "date,amount\n01/02/2004,-1.00\n03/04/2004,-2.00\n");
    // One snapshot serves all the cases below, since none of them may change the book.
    auto before = box.snapshot();
    struct {
        std::vector<std::string> args;
        const char *what;
    } cases[] = {
        {{"import", "--format", "qif", "bank.qif"}, "does not name the account of its entries from line 1: give --account"},
        {{"import", "--format", "csv", "ambiguous.csv", "--account", "Anna:Checking"}, "give --date-order"},
        {{"import", "--format", "csv", "ambiguous.csv", "--account", "Anna:Checking", "--columns", "date,sum"},
         "'sum' is not a column"},
        {{"import", "--format", "ofx", "bank.qif"}, "--format"},
        {{"import", "bank.qif"}, "--format is required"},
        {{"import", "--undo", "1", "bank.qif"}, "--undo ID takes no file and no other option"},
        {{"import", "--undo", "1"}, "no import 1 (tulva imports lists them)"},
    };
    for (const auto &c : cases) {
        Result r = box.tulva(c.args);
        // Exit code 2 sets a wrong command line apart from a bad file, which gives 1. An --undo
        // with an unknown number counts as a wrong command line too.
        EXPECT_EQ(r.code, 2) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
    }
    EXPECT_TRUE(box.snapshot() == before) << "the book changed";
}

// Categories an import makes take a kind: the one a !Type:Cat block says
// (even against the sign of their first amount), else their parent's, the
// kind their name says, or the sign of the first amount booked to them; the
// summary names each with its kind, and `categories` shows it recorded.
TEST(Import, NewCategoriesTakeAKind) {
    // The amounts are chosen to contradict a simpler rule. Gifts is an expense although its entry
    // is +50.00, and Bonus an income although its entry is -10.00, because the file says so.
    // Auto:Fuel gets -40.00 and then 45.00, a sum of +5.00, yet its parent Auto is an expense, as
    // the first amount decides and not the total.
    const struct {
        const char *name, *format, *text;
        std::vector<std::string> kinds;  // "Path: kind (why)" lines of the summary
        std::vector<std::string> listed;  // rows of `categories --full`
    } cases[] = {
        {"qif !Type:Cat", "qif",
         "!Type:Cat\nNBonus\nDYearly bonus\nI\n^\nNGifts\nE\n^\nNHome:Rent\nE\n^\n"
         "!Type:Bank\n"
         "D2024-03-01\nT-1000.00\nPLandlord\nLHome:Rent\n^\n"
         "D2024-03-02\nT50.00\nPAunt\nLGifts\n^\n"
         "D2024-03-03\nT-10.00\nPClawback\nLBonus\n^\n"
         "D2024-03-04\nT20.00\nPFound\nLMisc\n^\n",
         {"  category Bonus: income (as the file says)", "  category Gifts: expense (as the file says)",
          "  category Home: expense (by its first amount)", "  category Home:Rent: expense (as the file says)",
          "  category Misc: income (by its first amount)"},
         {"Bonus  income", "Gifts  expense", "Home  expense", "Home:Rent  expense", "Misc  income"}},
        {"csv first amounts", "csv",
         "date,payee,amount,category\n"
         "2024-03-01,Bank,5.00,Interest\n2024-03-02,Shell,-40.00,Auto:Fuel\n2024-03-03,Shell,45.00,Auto:Fuel\n"
         "2024-03-04,Cafe,-3.00,Income:Tips\n",
         {"  category Interest: income (by its first amount)", "  category Auto: expense (by its first amount)",
          "  category Auto:Fuel: expense (as its parent)", "  category Income: income (by its name)",
          "  category Income:Tips: income (as its parent)"},
         {"Auto  expense", "Auto:Fuel  expense", "Income  income", "Income:Tips  income", "Interest  income"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        prepare(box);
        std::string file = std::string("bank.") + c.format;
        writeFile(box.root() / file, c.text);
        // The dry run has to come before the real import: once the categories are stored, an
        // import has no new ones to name.
        Result dry = mustPass(box, {"import", "--format", c.format, file, "--account", "Anna:Checking", "--dry-run"});
        Result r = mustPass(box, {"import", "--format", c.format, file, "--account", "Anna:Checking"});
        for (const std::string &line : c.kinds) {
            // The line break is part of the search, so nothing may follow the reason in brackets.
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
            EXPECT_NE(dry.out.find(line + "\n"), std::string::npos) << line << "\n" << dry.out;
        }
        std::string listed = mustPass(box, {"categories", "--full"}).out;
        std::string squeezed;  // blanks between columns as one gap
        for (std::size_t i = 0; i < listed.size(); ++i) {
            // A run of two or more blanks shrinks to exactly two, while a single blank stays, so
            // the expected rows need not know the column widths. The inner loop stops on the last
            // blank of the run and the outer ++i steps past it.
            if (listed[i] == ' ' && i + 1 < listed.size() && listed[i + 1] == ' ') {
                while (i + 1 < listed.size() && listed[i + 1] == ' ') ++i;
                squeezed += "  ";
            } else {
                squeezed += listed[i];
            }
        }
        // The two leading blanks demand that the name starts a column, so a row cannot be found in
        // the tail of a longer name.
        for (const std::string &row : c.listed) EXPECT_NE(squeezed.find("  " + row), std::string::npos) << row << "\n" << listed;
        EXPECT_EQ(squeezed.find("inferred"), std::string::npos) << listed;
        // A second import makes nothing and names no category.
        Result again = mustPass(box, {"import", "--format", c.format, file, "--account", "Anna:Checking"});
        // The lines naming a category start with two blanks. The count in the summary, as in "1
        // category created", has one blank before the word and does not match.
        EXPECT_EQ(again.out.find("  category "), std::string::npos) << again.out;
    }
}

// An import taken back leaves the entries as they were before it: the ones
// it added gone (other sides of transfers too), the entry of the book it
// made a transfer plain again. An entry changed since makes the undo refuse,
// name it, and change nothing.
TEST(Import, UndoTakesAnImportBack) {
    Sandbox box;
    prepare(box);
    // This is the entry the import should link to: same day as the file's -300.00 to Anna:Savings,
    // and the opposite amount.
    mustPass(box, {"add", "Anna:Savings", "2024-01-10", "300.00", "--payee", "From checking"});
    mustPass(box, {"add", "Anna:Checking", "2024-01-01", "1000.00", "--payee", "Opening balance"});
    // Compares entries and accounts as the user sees them and not the book's files, because an
    // undone import leaves a trace: a second undo can still say when it was undone.
    auto entries = [&] {
        return mustPass(box, {"export", "--format", "csv"}).out + mustPass(box, {"accounts"}).out;
    };
    std::string before = entries();
    writeFile(box.root() / "bank.qif",
              "!Type:Bank\nD2024-01-10\nT-300.00\nPTo savings\nL[Anna:Savings]\n^\n"
              "D2024-01-11\nT-5.00\nPCoffee\nLFood\n^\nD2024-01-12\nT-20.00\nPCab\nL[Mikko:Brokerage]\n^\n");
    Result imported = mustPass(box, {"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking"});
    EXPECT_NE(imported.out.find("1 linked to an existing entry"), std::string::npos) << imported.out;
    EXPECT_NE(imported.out.find("  import 1 (tulva import --undo 1 takes it back)"), std::string::npos) << imported.out;
    // Without this, an import that stored nothing would pass the comparison after the undo.
    ASSERT_NE(entries(), before);
    std::string listed = mustPass(box, {"imports"}).out;
    EXPECT_NE(listed.find("bank.qif"), std::string::npos) << listed;

    // Edited since: refused, named, nothing changed.
    std::istringstream found(mustPass(box, {"find", "Coffee"}).out);
    std::string coffee;
    found.ignore(1000, '\n');  // the header
    // The second read overwrites the first, so the variable ends up with the number and the date
    // is dropped.
    found >> coffee >> coffee;  // the date, then the entry's number
    // Stops the test here if the search found nothing, as the edits below need a real number.
    ASSERT_FALSE(coffee.empty());
    mustPass(box, {"edit", coffee, "--memo", "with cake"});
    auto edited = box.snapshot();
    Result refused = box.tulva({"import", "--undo", "1"});
    EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("entries changed since it was stored: entry " + coffee + " Anna:Checking 2024-01-11 Coffee"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(box.snapshot() == edited) << "the refused undo changed the book";

    // Put back as the import stored it, the undo goes through.
    mustPass(box, {"edit", coffee, "--memo", ""});
    // The undo has to go by what the entry holds, not by whether it was ever edited: the memo was
    // changed and then emptied again, as the file gave none.
    Result undone = mustPass(box, {"import", "--undo", "1"});
    // The file has three records, but Cab is a transfer to Mikko:Brokerage, where the import made
    // the other side as well: three entries in Checking and one in Brokerage. The entry in Savings
    // was there before and is only unlinked.
    EXPECT_NE(undone.out.find("undid import 1 of bank.qif: 4 entries removed"), std::string::npos) << undone.out;
    EXPECT_NE(undone.out.find("1 linked entry plain again"), std::string::npos) << undone.out;
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(checkFindings(box.bookDir()), std::vector<std::string>{});
    Result twice = box.tulva({"import", "--undo", "1"});
    EXPECT_EQ(twice.code, 2);
    EXPECT_NE(twice.err.find("was undone at"), std::string::npos) << twice.err;
    // The file again: stored as the first time, linked to the same entry.
    Result again = mustPass(box, {"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking"});
    // Coffee and Cab are the 2 entries added; the transfer to Savings is reported as the one
    // linked to an existing entry. None is skipped, so entries taken back no longer count as
    // already in the book.
    EXPECT_NE(again.out.find("2 entries added, 0 skipped"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("1 linked to an existing entry"), std::string::npos) << again.out;
    // The number of the undone import is not used again. The blank after the 2 keeps a number such
    // as 20 from matching.
    EXPECT_NE(again.out.find("import 2 "), std::string::npos) << again.out;
}
