// A healthy book damaged as the input says, then every read path, the
// check, the repair and a few changes run on it. Besides what the
// sanitizers catch, these are findings: a fetch loop that does not end; a
// repair after which the check still finds what the repair can mend; a
// second repair that changes anything; and changes through the interface
// that make a healthy book unhealthy.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_book.h"
#include "tulva.h"

using namespace tulvafuzz;

namespace {

template <std::size_t N>
void setText(char (&field)[N], const char *text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, strnlen(text, N - 1));
}

long collect(const TULVA_FINDING *f, void *ctx) {
    static_cast<std::vector<TULVA_FINDING> *>(ctx)->push_back(*f);
    return 0;
}

std::vector<TULVA_FINDING> check() {
    std::vector<TULVA_FINDING> out;
    if (tulva_check(collect, &out, nullptr) != TULVA_OK) out.clear();
    return out;
}

std::string describe(const std::vector<TULVA_FINDING> &fs) {
    std::string s;
    for (const TULVA_FINDING &f : fs)
        s += std::string(tulva_finding_kind_name(f.lKind)) + " " + f.szFile + " #" + std::to_string(f.lEntry) + " @" +
             std::to_string(f.ulPosition) + ": " + f.szText + " (expected " + f.szExpected + ", found " + f.szFound +
             ")\n";
    return s;
}

std::vector<TULVA_FINDING> mendable(const std::vector<TULVA_FINDING> &fs) {
    std::vector<TULVA_FINDING> out;
    for (const TULVA_FINDING &f : fs)
        if (f.lMend == TULVA_MEND_REPAIR) out.push_back(f);
    return out;
}

// A balance finding whose two balances agree to the cent.
bool underACent(const TULVA_FINDING &f) {
    if (f.lKind != TULVA_FIND_RUNNING_BALANCE && f.lKind != TULVA_FIND_ACCOUNT_BALANCE) return false;
    auto value = [](const char *text) { return std::strtod(text + std::strlen("balance "), nullptr); };
    return std::fabs(value(f.szExpected) - value(f.szFound)) < 0.005;
}

void readEverything() {
    ULONG count = 0;
    DBNumAccounts(&count);
    DBNumAccInfo(&count);
    ACCOUNT a{};
    if (DBOpenAllAccountCursor() == 0) fetchAll("all accounts", [&] { return DBFetchAllAccountsCursor(&a); });
    DBCloseAllAccountCursor();
    if (DBOpenAccountHolderCursor() == 0) fetchAll("holders", [&] { return DBFetchAccountHolderCursor(&a); });
    DBCloseAccountHolderCursor();
    for (const char *holder : {"Ann", "Bob", "", "Zed"}) {
        ACCOUNT k{};
        setText(k.Account_Holder, holder);
        if (DBOpenAccountNameByHolderCursor(&k) == 0)
            fetchAll("accounts of a holder", [&] { return DBFetchAccountNameByHolderCursor(&a); });
        DBCloseAccountNameByHolderCursor();
    }
    struct Key {
        const char *holder, *name, *number;
    };
    for (const Key &key : {Key{"Ann", "Cash", "C-1"}, Key{"Bob", "Card", "K-3"}, Key{"Cy", "Nope", "Z"}}) {
        ACCOUNT k{};
        setText(k.Account_Holder, key.holder);
        setText(k.Account_Name, key.name);
        setText(k.Account_Number, key.number);
        ACCOUNT c = k;
        DBSelectAccount(&c);
        c = k;
        DBSelectAccountNumber(&c);
        c = k;
        DBSelectAccountHolder(&c);
        c = k;
        DBSelectAccountRecNum(&c);
    }
    for (USHORT n = 0; n < 6; ++n) {
        ACCOUNT k{};
        k.Record_Number = n;
        DBSelectAccountFromNumber(&k);
        ACC_INFO t{};
        t.Account_Ref = n;
        DBSelectAccount_InfoCount(&t);
        t.Account_Ref = n;
        if (DBOpenAccount_InfoCursor(&t) == 0) fetchAll("entries", [&] { return DBFetchAccount_InfoCursor(&t); });
        DBCloseAccount_InfoCursor();
    }
    for (ULONG n = 0; n < 12; ++n) {
        ACC_INFO t{};
        t.Record_Number = n;
        DBSelectAccount_Info(&t);
    }
    ACCOUNT_TYPES types{};
    DBOpenAccount_TypesCursor();
    fetchAll("account types", [&] { return DBFetchAccount_TypesCursor(&types); }, 100);
    DBCloseAccount_TypesCursor();
    for (ULONG n = 0; n < 5; ++n) {
        CATEGORY c{};
        c.Record_Number = n;
        DBSelectCategory(&c);
        c.Record_Number = n;
        ULONG children = 0;
        DBSelectNumCategory(&c, &children);
        std::vector<char> name(256);  // the most a full name takes, and its terminator
        c.Record_Number = n;
        DBMakeCategoryName(&c, name.data());
        c.Record_Number = n;
        if (DBOpenCategoryCursor(&c) == 0) fetchAll("categories", [&] { return DBFetchCategoryCursor(&c); });
        DBCloseCategoryCursor();
    }
    for (const char *name : {"Auto", "Car", "Fo", ""}) {
        CATEGORY c{};
        setText(c.Name, name);
        DBSelectCategoryName(&c);
    }
}

// Changes a book as a person would.
void change() {
    ACCOUNT a{};
    setText(a.Account_Holder, "Dee");
    setText(a.Account_Name, "Purse");
    DBInsertAccount(&a);
    char err[256] = "";
    for (USHORT acc : {USHORT{1}, a.Record_Number}) {
        ACCOUNT exists{};
        exists.Record_Number = acc;
        if (DBSelectAccountFromNumber(&exists) != 0) continue;  // an entry of no account is a person's doing
        ACC_INFO t{};
        t.Account_Ref = acc;
        setText(t.Acc_Date, "3/4/96");
        t.Amount = 7.25;
        DBInsertAccountInfo(&t, 1, err);
    }
    char none[] = "";
    for (ULONG n : {ULONG{2}, ULONG{3}}) {
        ACC_INFO before{};
        before.Record_Number = n;
        if (DBSelectAccount_Info(&before) != 0) continue;
        ACC_INFO after = before;
        if (n == 2) after.Amount += 1.5;
        else setText(after.Acc_Date, "02-27-1996");
        DBUpdateAccountInfo(&before, &after, none);
    }
    ACC_INFO gone{};
    gone.Record_Number = 4;
    DBDeleteAccountInfo(&gone);
    CATEGORY c{};
    setText(c.Name, "Gifts");
    DBInsertCategory(&c);
    SPLIT_INFO s{};
    s.Account_Ref = 2;
    DBInsertSplitInfo(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Files book = healthyBook();
    damage(book, data, size);
    Scratch here;
    writeBook(book);
    char host[100] = "", err[256] = "";
    if (DBConnectFinance(host, err) != 0) return 0;

    readEverything();
    check();
    std::vector<TULVA_FINDING> changes;
    if (tulva_repair(collect, &changes, nullptr) != TULVA_OK) finding("the repair could not be stored");
    std::vector<TULVA_FINDING> after = check();
    if (!mendable(after).empty()) finding("the repair left what it mends:\n" + describe(mendable(after)));
    Files repaired = readBook();
    changes.clear();
    tulva_repair(collect, &changes, nullptr);
    if (!changes.empty()) finding("a second repair changed:\n" + describe(changes));
    if (readBook() != repaired) finding("a second repair changed bytes");

    change();
    readEverything();
    std::vector<TULVA_FINDING> later = check();
    if (after.empty()) {
        // A healthy book stays healthy under the interface's changes; only
        // the deletion of a transfer side leaves its partner naming it. A
        // balance off by less than a cent is damage the check let pass as
        // rounding (a byte of an amount's last digits) that shows once the
        // entry moves in its account: not a fault of the changes.
        std::vector<TULVA_FINDING> bad;
        for (const TULVA_FINDING &f : later)
            if (f.lKind != TULVA_FIND_PARTNER_GONE && !underACent(f)) bad.push_back(f);
        if (!bad.empty()) finding("changes made a healthy book unhealthy:\n" + describe(bad));
    }
    tulva_repair(nullptr, nullptr, nullptr);

    // Callers fetch until 100 whatever the open answered, also after the
    // connection went: those loops must end too.
    CATEGORY top{};
    DBOpenCategoryCursor(&top);
    DBOpenAllAccountCursor();
    DBDisconnect();
    ACCOUNT a{};
    ACC_INFO t{};
    fetchAll("categories after the disconnect", [&] { return DBFetchCategoryCursor(&top); });
    fetchAll("accounts after the disconnect", [&] { return DBFetchAllAccountsCursor(&a); });
    DBOpenCategoryCursor(&top);
    fetchAll("categories without a connection", [&] { return DBFetchCategoryCursor(&top); });
    DBOpenAccount_InfoCursor(&t);
    fetchAll("entries without a connection", [&] { return DBFetchAccount_InfoCursor(&t); });
    return 0;
}
