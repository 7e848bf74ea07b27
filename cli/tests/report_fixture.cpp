/*
 * Stores a fixed set of categories, accounts and entries as a book, and separately splits CSV text
 * into rows of fields. Ids and account records returned by the first calls are passed into the
 * entries that follow, so categories and accounts have to come before them. The CSV reader shares
 * no state with the builder.
 */
#include "report_fixture.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "book_builder.h"
#include "tulva.h"

namespace fs = std::filesystem;

namespace tulvatest {

using namespace build;

namespace {

ACCOUNT account(const char *holder, const char *name, USHORT type) { return makeAccount(holder, name, "", type); }

// A transfer as the program makes one: the side in `from`, then the engine
// makes the other side in `to`.
void transfer(const ACCOUNT &from, const ACCOUNT &to, const char *date, const char *payee, double amount) {
    // The amount is given as positive and leaves `from`: 300.00 from checking to the loan is
    // entered as -300.00 in checking.
    link(enter(from, date, payee, -amount), to);
}

}  // namespace

// `here` is set up before connecting, since the connect call is given no directory, and it lives
// until the function returns, after the disconnect.
ReportBook buildReportBook(const fs::path &dir) {
    InDirectory here(dir);
    char host[100] = "";
    if (DBConnectFinance(host, szError) != TULVA_OK) throw std::runtime_error("cannot make the book");
    tulva_set_sync(0);
    ReportBook book;

    // The second argument is the parent's id, 0 at the top level, so a parent has to be added
    // before its children.
    ULONG food = addCategory("Food", 0, 1);
    ULONG groceries = addCategory("Groceries", food, 1);
    ULONG organic = addCategory("Organic", groceries, 1);
    ULONG dining = addCategory("Dining", food, 1);
    ULONG home = addCategory("Home", 0, 1);
    ULONG utilities = addCategory("Utilities", home, 1);
    ULONG power = addCategory("Power", utilities, 1);
    ULONG fees = addCategory("Fees", 0, 1);
    ULONG salary = addCategory("Salary", 0, 3);
    ULONG interest = addCategory("Interest", 0, 3);

    ACCOUNT annChecking = account("Anna", "Checking", 1);
    ACCOUNT annSavings = account("Anna", "Savings", 2);
    ACCOUNT annVisa = account("Anna", "Visa", 3);
    ACCOUNT benCash = account("Ben", "Cash", 4);
    ACCOUNT benChecking = account("Ben", "Checking", 1);
    ACCOUNT benLoan = account("Ben", "Loan", 6);
    ACCOUNT benStore = account("Ben", "Store Card", 10);
    ACCOUNT caraChecking = account("Cara", "Checking", 1);
    ACCOUNT caraBroker = account("Cara", "Brokerage", 8);
    ACCOUNT caraHouse = account("Cara", "House", 7);

    // December: the loan is drawn, Cara opens her account.
    transfer(benLoan, benChecking, "12/31/2023", "Loan drawn", 5000.00);
    enter(caraChecking, "12/30/2023", "Opening balance", 500.00);

    // January.
    enter(annChecking, "01/02/2024", "Employer", 3000.00, {salary});
    enter(annChecking, "01/05/2024", "Rent", -1200.00, {home});
    enter(annVisa, "01/06/2024", "Grocer", -85.40, {groceries});
    enter(annVisa, "01/08/2024", "Organic shop", -23.10, {organic});
    enter(benCash, "01/09/2024", "Cafe", -12.35, {dining});
    enter(benChecking, "01/10/2024", "Employer", 2100.00, {salary});
    enter(benChecking, "01/15/2024", "Power company", -64.99, {power});
    transfer(annChecking, annSavings, "01/20/2024", "To savings", 500.00);
    transfer(benChecking, benLoan, "01/25/2024", "Loan payment", 300.00);
    enter(caraChecking, "01/03/2024", "Employer", 1800.00, {salary});
    enter(caraChecking, "01/12/2024", "Kiosk", -45.00);  // no category

    // February.
    ULONG shop = enter(annVisa, "02/03/2024", "Grocer", -150.00, {groceries});
    // The parts add up to the entry's own amount: -110.00 and -40.00 make -150.00.
    split(shop, groceries, -110.00);
    split(shop, home, -40.00);
    enter(annChecking, "02/02/2024", "Employer", 3000.00, {salary});
    enter(benStore, "02/11/2024", "Store", -79.90, {home});
    enter(caraBroker, "02/15/2024", "Dividend", 42.17, {interest});
    // Pays exactly January's card purchases, 85.40 + 23.10 = 108.50, which leaves the card at
    // February's -150.00.
    transfer(annChecking, annVisa, "02/20/2024", "Card payment", 108.50);
    enter(caraChecking, "02/28/2024", "Cafe", -30.00, {dining});
    // Entered now, dated in January: it lands between Ben's January entries.
    book.bakery = enter(benCash, "01/20/2024", "Bakery", -7.65, {groceries});

    // March.
    transfer(caraChecking, caraHouse, "03/01/2024", "Down payment", 1000.00);
    enter(benLoan, "03/05/2024", "Interest charge", -20.00, {fees});
    enter(annSavings, "03/31/2024", "Bank", 3.21, {interest});
    enter(annChecking, "03/10/2024", "Restaurant", -60.00, {dining});

    DBDisconnect();
    return book;
}

// Goes through the text once, `quoted` telling whether a comma or line end is data or a separator.
// The line a,"b,""c""" gives the two fields a and b,"c". Carriage returns are dropped outside
// quotes and kept inside them, and a blank line gives a row with one empty field.
std::vector<std::vector<std::string>> csvRows(const std::string &csv) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        char c = csv[i];
        if (quoted) {
            // A doubled quote stands for one quote character; the extra ++i skips the second,
            // which would otherwise be read as the closing quote.
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\n') {
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    // Stores a last line that has no line end. After a final newline both are empty, so no extra
    // row appears.
    if (!field.empty() || !row.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace tulvatest
