/*
 * Plays a long pseudo-random session against a book through the tulva calls and reduces it to a
 * digest, a tally of calls and a count of beeps. One generator with a fixed seed picks both the
 * next action and its inputs. The actions draw on lists of the accounts, categories and
 * transaction numbers made so far, so those lists must follow what the book holds. Results and
 * returned bytes go through one transcript, whose hash depends on their order. Categories and
 * accounts are made before the random steps, which pick from them. Adding, dropping or moving a
 * single draw shifts the choices after it and so changes the digest.
 */
#include "golden_workload.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "book_layout.h"
#include "platform.h"
#include "sha256.h"
#include "tulva.h"

namespace tulva::testing {
namespace {

// splitmix64: the same sequence on every build, unlike the standard
// library's distributions.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        // The state itself only moves by a fixed step; the shifts and multiplications below work
        // on a copy, so the mixing never feeds back into the sequence.
        uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    // Takes one draw whatever p is, so changing a percentage leaves the position in the sequence
    // alone, though the branch it opens may draw more.
    bool percent(uint32_t p) { return below(100) < p; }

private:
    uint64_t s_;
};

// Fills a fixed field from a text and cuts what does not fit: 11 characters put into an 11-byte
// field lose their last one. Clearing the whole field first supplies the terminator and keeps
// stale bytes out of records that are hashed whole. The text must not lie in the field itself,
// which is cleared before the copy.
template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Civil date of a day count (days since 1970-01-01).
struct Civil {
    int y, m, d;
};
// Counts in years that begin on March 1, which puts the leap day last, and in eras of 400 years,
// or 146097 days. Day 9131 becomes 728599, which is era 4 and day 144211 of that era.
Civil civilFromDays(long z) {
    z += 719468;
    // Division truncates toward zero, so a negative count is lowered first to get the floor: -1
    // gives era -1, where plain division would give 0.
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    // Takes the leap days out before dividing by 365: 144211 - 98 + 3 - 0 is 144116, which gives
    // year 394 of the era and so 1994 in March-based years.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Five months from March on always take 153 days, which lets one linear formula find the
    // month. Day 306 of the year gives month 10 counted from March, and the next line gives day 1.
    long mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1;
    long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year but open the next civil one, so 1994 with
    // month 1 comes out as 1995: day 9131 is 01-01-1995.
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Records every call: its name, its result and the bytes it handed back.
class Transcript {
public:
    // Hashes the name with its terminator, then the result, then the length ahead of the bytes, so
    // that neighbouring values cannot run together and give the same hash for different calls. The
    // result is handed back so that a caller can record and test a call in one expression.
    long call(const char *name, long rc, const void *out = nullptr, std::size_t len = 0) {
        ++calls_;
        hash_.update(name, std::strlen(name) + 1);
        // Widened to 64 bits, because long is 32 bits on some platforms and the hashed bytes would
        // differ in number.
        int64_t r = rc;
        hash_.update(&r, sizeof r);
        uint64_t l = len;
        hash_.update(&l, sizeof l);
        if (len) hash_.update(out, len);
        // The key joins name and result, such as "DBInsertAccount 0", so successes and each kind
        // of failure are tallied apart.
        ++byCall_[std::string(name) + " " + std::to_string(rc)];
        return rc;
    }
    // Takes the record by reference, so its bytes are read only after the tulva call in the same
    // expression has filled it. The whole object is hashed, any padding included, which is why
    // records are zeroed before use.
    template <class R>
    long call(const char *name, long rc, const R &out) {
        return call(name, rc, &out, sizeof out);
    }
    // Adds bytes to the hash alone: no length goes in with them and no call is counted.
    void note(const void *data, std::size_t len) { hash_.update(data, len); }
    std::size_t calls() const { return calls_; }
    const std::map<std::string, std::size_t> &byCall() const { return byCall_; }
    std::string digest() { return hash_.hex(); }

private:
    Sha256 hash_;
    std::size_t calls_ = 0;
    std::map<std::string, std::size_t> byCall_;
};

// The session's own copy of an account's keys, kept so that lookups can be built without asking
// the book for them.
struct Account {
    std::string holder;
    std::string name;
    std::string number;
    USHORT recNo = 0;
};

// Holds the state of one session. An object is good for one run, since run takes the first entries
// of categories_ to be the roots it has just added.
class Workload {
public:
    WorkloadOutcome run();

private:
    // ---- helpers -----------------------------------------------------------
    void fail(const std::string &why) {
        // Keeps the first reason only, as later ones may merely follow from it. The step loop in
        // run ends once this is set.
        if (error_.empty()) error_ = why;
    }

    // A date text for day `day` (days since 1970) in one of the typed forms
    // the date text normalises; checked against the stored form it must give.
    std::string dateText(long day) {
        Civil c = civilFromDays(day);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%02d-%02d-%04d", c.m, c.d, c.y);
        char typed[32];
        switch (rng_.below(6)) {
        case 0: std::snprintf(typed, sizeof typed, "%s", expected); break;
        case 1: std::snprintf(typed, sizeof typed, "%d/%d/%02d", c.m, c.d, c.y % 100); break;
        case 2: std::snprintf(typed, sizeof typed, "%d.%d.%d", c.m, c.d, c.y); break;
        case 3: std::snprintf(typed, sizeof typed, "%s %d %02d", kMonths[c.m - 1], c.d, c.y % 100); break;
        // A one-digit day fits the field, as "5 Sep 1996" has 10 characters; a two-digit day makes
        // 11 and is replaced by the stored form below.
        case 4: std::snprintf(typed, sizeof typed, "%d %s %d", c.d, kMonths[c.m - 1], c.y); break;
        default: std::snprintf(typed, sizeof typed, "%d %d %d", c.y, c.m, c.d); break;
        }
        // The text must fit the 11-byte date field ("15 Sep 1996" does not);
        // the probe sees what the field would hold.
        if (std::strlen(typed) >= sizeof(ACC_INFO{}.Acc_Date)) std::snprintf(typed, sizeof typed, "%s", expected);
        // The check works on a copy cut to the field's length, as DateFix1 rewrites the text in
        // place and the typed form is what must be returned.
        char probe[32] = {};
        std::memcpy(probe, typed, std::min(std::strlen(typed), sizeof(ACC_INFO{}.Acc_Date) - 1));
        char btrv[20] = {};
        char named[50] = {};
        DateFix1(probe, btrv, 0, named);
        if (std::strcmp(probe, expected) != 0) fail(std::string("date text ") + typed + " gives " + probe);
        return typed;
    }

    std::string payee() {
        static const char *kPayees[] = {"Market", "Rent", "Salary", "Bakery", "Petrol", "Pharmacy",
                                        "Books", "Cinema", "Insurance", "Phone", "Water", "Gift"};
        std::string p = kPayees[rng_.below(12)];
        if (rng_.percent(30)) {
            p += ' ';
            p += std::to_string(rng_.below(1000));
        }
        return p;
    }

    double amount() {
        // Gives -1500.00 to 499.99, so about three entries in four are payments. Zero cents
        // becomes one cent, so a fresh amount is never zero.
        long cents = static_cast<long>(rng_.below(200000)) - 150000;
        if (cents == 0) cents = 1;
        return static_cast<double>(cents) / 100.0;
    }

    ULONG someCategory() { return categories_.empty() ? 0 : categories_[rng_.below(categories_.size())]; }
    // Needs at least one account, since an empty list would mean a remainder by zero. The
    // reference points into accounts_ and must not be kept across an addAccount.
    const Account &someAccount() { return accounts_[rng_.below(accounts_.size())]; }

    // A transaction number that was handed out; most of them still stored.
    ULONG someNumber() { return numbers_.empty() ? 1 : numbers_[rng_.below(numbers_.size())]; }
    // Must follow whatever removes a transaction, or later steps would mostly draw numbers that
    // are gone. A number not in the list is ignored.
    void forget(ULONG number) { std::erase(numbers_, number); }

    // Clears the record first, because callers pass it uninitialised and the transcript hashes all
    // of it even when nothing is found. A failed lookup is an ordinary outcome here, recorded like
    // the others.
    bool select(ULONG number, ACC_INFO &rec) {
        std::memset(&rec, 0, sizeof rec);
        rec.Record_Number = number;
        return t_.call("DBSelectAccount_Info", DBSelectAccount_Info(&rec), rec) == TULVA_OK;
    }

    // The position the record-number index holds for a number, read from the
    // file; only the direct deletion calls need it.
    bool positionOf(ULONG number, ULONG &pos) {
        // A program that reads the files itself has the log written into
        // them first.
        if (tulva_checkpoint() != TULVA_OK) return false;
        // Found without regard to case, as the engine finds it.
        std::ifstream in(plat::hostPath(layout::kFiles[layout::kTransactionNumberIndex].name), std::ios::binary);
        // The braces matter: with parentheses this line would declare a function. A file that
        // cannot be opened gives no bytes, and the search then ends in false.
        std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (std::size_t i = 0; i + sizeof(ACCINFO_IDX) <= bytes.size(); i += sizeof(ACCINFO_IDX)) {
            ACCINFO_IDX e;
            // Copied out rather than read in place, as the byte buffer promises no alignment for
            // the entry type. The loop bound leaves out an incomplete entry at the end.
            std::memcpy(&e, bytes.data() + i, sizeof e);
            if (e.ulRecNum == number) {
                pos = e.ulAccts;
                return true;
            }
        }
        return false;
    }

    // ---- calls ---------------------------------------------------------------
    void connect() {
        char host[100] = "";
        char err[256] = "";
        if (t_.call("DBConnectFinance", DBConnectFinance(host, err)) != TULVA_OK) fail("connect failed");
    }

    void addCategory(const char *name, ULONG parent, ULONG type) {
        CATEGORY c{};
        setText(c.Name, name);
        setText(c.Descrip, std::string("about ") + name);
        c.Parent = parent;
        c.Cat_Type = type;
        c.Budget = rng_.below(500);
        t_.call("DBInsertCategory", DBInsertCategory(&c), c);
        // The order of this list counts: run finds the four roots at 0 to 3 and their children at
        // 4 to 15.
        categories_.push_back(c.Record_Number);
    }

    void addAccount(const char *holder, const char *name, const char *number, USHORT type) {
        ACCOUNT a{};
        setText(a.Account_Holder, holder);
        setText(a.Account_Name, name);
        setText(a.Account_Number, number);
        a.Account_Type = type;
        // Limit and rate are derived from the type, so type 3 gets 3000.0 and 0.75 and the
        // accounts differ without any draw.
        a.Account_Limit = 1000.0 * type;
        a.Interest_Rate = 0.25 * type;
        setText(a.Active_From, "01-01-1995");
        t_.call("DBInsertAccount", DBInsertAccount(&a), a);
        accounts_.push_back({holder, name, number, a.Record_Number});
    }

    void insert(long day) {
        const Account &a = someAccount();
        ACC_INFO t{};
        t.Account_Ref = a.recNo;
        setText(t.Acc_Date, dateText(day));
        setText(t.Payee, payee());
        if (rng_.percent(40)) setText(t.Memo, "memo " + std::to_string(rng_.below(100)));
        if (rng_.percent(20)) setText(t.Chk_Num, std::to_string(1000 + rng_.below(9000)));
        setText(t.Cleared, rng_.percent(50) ? "X" : "");
        t.Amount = amount();
        t.Category = someCategory();
        t.Trans_Num = static_cast<USHORT>(rng_.below(3));  // kept when there is no predecessor
        char err[256] = "";
        // Only a number from a successful insert joins the list, which later edits and deletions
        // draw from.
        if (t_.call("DBInsertAccountInfo", DBInsertAccountInfo(&t, 1, err), t) == TULVA_OK)
            numbers_.push_back(t.Record_Number);
    }

    // The call takes both records by non-const pointer, so the edited one is passed as a copy.
    // What the call leaves in before is what gets recorded.
    void update(ACC_INFO &before, const ACC_INFO &after) {
        ACC_INFO edited = after;
        char none[] = "";
        t_.call("DBUpdateAccountInfo", DBUpdateAccountInfo(&before, &edited, none), before);
    }

    void editText() {
        ACC_INFO before;
        if (!select(someNumber(), before)) return;
        ACC_INFO after = before;
        switch (rng_.below(5)) {
        case 0: setText(after.Payee, payee()); break;
        case 1: setText(after.Memo, "edited " + std::to_string(rng_.below(1000))); break;
        case 2: setText(after.Chk_Num, std::to_string(rng_.below(100000))); break;
        // Flips the mark: a set one is emptied, an empty one becomes R.
        case 3: setText(after.Cleared, before.Cleared[0] ? "" : "R"); break;
        default: after.Category = someCategory(); break;
        }
        update(before, after);
    }

    void editAmount() {
        ACC_INFO before;
        if (!select(someNumber(), before)) return;
        ACC_INFO after = before;
        // One edit in five only turns the sign, which moves the balance by twice the amount; the
        // others take a fresh amount.
        after.Amount = rng_.percent(20) ? -before.Amount : amount();
        if (rng_.percent(20)) setText(after.Memo, "amount fixed");
        update(before, after);
    }

    void editDate(long today) {
        ACC_INFO before;
        if (!select(someNumber(), before)) return;
        ACC_INFO after = before;
        // Reaches 0 to 89 days back from the current day, so an entry may move either way among
        // its account's dates.
        setText(after.Acc_Date, dateText(today - static_cast<long>(rng_.below(90))));
        if (rng_.percent(25)) after.Amount = amount();
        update(before, after);
    }

    // Names another account as the other side: makes a transfer of an entry
    // without a partner, or moves one that has a partner to a new partner
    // account (the old partner goes).
    void linkPartner(bool hasPartner) {
        ACC_INFO before;
        ULONG number = someNumber();
        if (!select(number, before)) return;
        if ((before.CrossNum > 0) != hasPartner) return;
        const Account *partner = nullptr;
        // The partner must be neither the entry's own account nor its present partner's. After
        // four unlucky draws the step gives up, which bounds the search.
        for (int tries = 0; tries < 4 && !partner; ++tries) {
            const Account &a = someAccount();
            if (a.recNo != before.Account_Ref && a.recNo != before.CrossAcc) partner = &a;
        }
        if (!partner) return;
        // Saved before the update, which receives before by non-const pointer and may change it.
        ULONG oldPartner = before.CrossNum;
        ACC_INFO after = before;
        setText(after.CrossHolder, partner->holder);
        setText(after.CrossName, partner->name);
        update(before, after);
        if (oldPartner) forget(oldPartner);
        ACC_INFO now;
        // The new partner's number is known only from the stored record, hence the second lookup.
        // It joins the list so that later steps also work from that side of the transfer. Had the
        // old partner stayed in place, its number would be read here and go back on the list.
        if (select(number, now) && now.CrossNum > 0) numbers_.push_back(now.CrossNum);
    }

    // Names no account: the partner goes and the entry is a transfer no more.
    void dissolve() {
        ACC_INFO before;
        if (!select(someNumber(), before) || before.CrossNum == 0) return;
        ULONG oldPartner = before.CrossNum;
        ACC_INFO after = before;
        setText(after.CrossHolder, "Nobody");
        setText(after.CrossName, "Nowhere");
        update(before, after);
        forget(oldPartner);
    }

    // A number that could not be deleted stays in the list and may be drawn again.
    void deleteEntry() {
        ACC_INFO t{};
        t.Record_Number = someNumber();
        if (t_.call("DBDeleteAccountInfo", DBDeleteAccountInfo(&t), t) == TULVA_OK) forget(t.Record_Number);
    }

    // The deletion done with its two index calls: the position is not put
    // on the free list. A wrong position first leaves everything as it was.
    void deleteDirectly() {
        ACC_INFO t;
        ULONG number = someNumber();
        ULONG pos = 0;
        // Both lookups come before any removal: the last call needs the record's account and date
        // as well as the position, and the index that yields the position loses its entry on the
        // way.
        if (!select(number, t) || !positionOf(number, pos)) return;
        t_.call("DBDeleteAccInfoRefDate", DBDeleteAccInfoRefDate(&t, pos + 4), t);
        t_.call("DBDeleteAccInfoRecNum", DBDeleteAccInfoRecNum(&t), t);
        t_.call("DBDeleteAccInfoRefDate", DBDeleteAccInfoRefDate(&t, pos), t);
        forget(number);
    }

    void deleteMissing() {
        ACC_INFO t{};
        // Gives 900000 to 900999, far beyond what 2600 steps can hand out in a book that starts
        // empty.
        t.Record_Number = 900000 + rng_.below(1000);
        t_.call("DBDeleteAccountInfo", DBDeleteAccountInfo(&t), t);
        t_.call("DBDeleteAccInfoRecNum", DBDeleteAccInfoRecNum(&t), t);
        t.Account_Ref = someAccount().recNo;
        // Lies before any date the session can produce: the earliest is 89 days before 01-01-1995,
        // where its calendar starts.
        setText(t.Acc_Date, "01-01-1990");
        t_.call("DBDeleteAccInfoRefDate", DBDeleteAccInfoRefDate(&t, 0), t);
    }

    void addSplit() {
        SPLIT_INFO s{};
        // This field holds a transaction number here, not an account number.
        s.Account_Ref = someNumber();
        s.Category = someCategory();
        setText(s.Memo, "part " + std::to_string(rng_.below(10)));
        s.Amount = amount();
        s.Memorized = static_cast<USHORT>(rng_.below(2));
        t_.call("DBInsertSplitInfo", DBInsertSplitInfo(&s), s);
    }

    void changeCategory() {
        CATEGORY c{};
        c.Record_Number = someCategory();
        if (t_.call("DBSelectCategory", DBSelectCategory(&c), c) != TULVA_OK) return;
        // The longer name is built in a temporary string first, as setText clears the field before
        // it copies.
        if (rng_.percent(50))
            setText(c.Name, std::string(c.Name) + "x");
        else
            c.Parent = rng_.percent(30) ? 0 : someCategory();
        t_.call("DBChangeCategory", DBChangeCategory(&c), c);
    }

    void readCategories() {
        CATEGORY c{};
        c.Record_Number = someCategory();
        char name[256] = "";
        t_.call("DBMakeCategoryName", DBMakeCategoryName(&c, name), c);
        t_.note(name, std::strlen(name));
        CATEGORY byName{};
        // Both texts begin several names, "Fo" those of Food, Fodder and Food court and "Car"
        // those of Car and Carwash, so the transcript shows how a partial name is answered.
        setText(byName.Name, rng_.percent(50) ? "Fo" : "Car");
        byName.Parent = rng_.percent(50) ? 0 : someCategory();
        t_.call("DBSelectCategoryName", DBSelectCategoryName(&byName), byName);
        CATEGORY parent{};
        parent.Record_Number = rng_.percent(30) ? 0 : someCategory();
        ULONG count = 0;
        t_.call("DBSelectNumCategory", DBSelectNumCategory(&parent, &count), count);
        if (t_.call("DBOpenCategoryCursor", DBOpenCategoryCursor(&parent)) == TULVA_OK) {
            CATEGORY row{};
            // The fetch that ends the loop is recorded too, so the result that marks the end of
            // the list is part of the digest.
            while (t_.call("DBFetchCategoryCursor", DBFetchCategoryCursor(&row), row) == TULVA_OK) {
            }
        }
        // Stands outside the condition, so closing a cursor that failed to open is exercised as
        // well.
        t_.call("DBCloseCategoryCursor", DBCloseCategoryCursor());
        short unused = 0;
        t_.call("DBSelectCategoryCount", DBSelectCategoryCount(&unused));
        t_.call("DBDeleteCategory", DBDeleteCategory(&c));
    }

    void readTransactions() {
        ACC_INFO t;
        // The result is not needed here, since select has already recorded it. One lookup in ten
        // asks for a number from 800000 up, to cover the failing case.
        select(rng_.percent(90) ? someNumber() : 800000 + rng_.below(10), t);
        ACC_INFO which{};
        which.Account_Ref = rng_.percent(95) ? someAccount().recNo : 999;
        t_.call("DBSelectAccount_InfoCount", DBSelectAccount_InfoCount(&which), which);
        which.Account_Ref = someAccount().recNo;
        t_.call("DBOpenAccount_InfoCursor", DBOpenAccount_InfoCursor(&which));
        ACC_INFO row{};
        while (t_.call("DBFetchAccount_InfoCursor", DBFetchAccount_InfoCursor(&row), row) == TULVA_OK) {
        }
        t_.call("DBCloseAccount_InfoCursor", DBCloseAccount_InfoCursor());
    }

    void readAccounts() {
        const Account &a = someAccount();
        ACCOUNT k{};
        setText(k.Account_Holder, a.holder);
        setText(k.Account_Name, a.name);
        // Otto starts with two accounts named Cash, so holder and name can fit both; the recorded
        // bytes pin down which one is given.
        t_.call("DBSelectAccount", DBSelectAccount(&k), k);
        ACCOUNT n{};
        setText(n.Account_Number, rng_.percent(90) ? a.number : "00-0000");
        t_.call("DBSelectAccountNumber", DBSelectAccountNumber(&n), n);
        ACCOUNT h{};
        setText(h.Account_Holder, a.holder);
        t_.call("DBSelectAccountHolder", DBSelectAccountHolder(&h), h);
        ACCOUNT r{};
        r.Record_Number = static_cast<USHORT>(rng_.percent(90) ? a.recNo : 500);
        t_.call("DBSelectAccountFromNumber", DBSelectAccountFromNumber(&r), r);
        ACCOUNT q{};
        setText(q.Account_Holder, a.holder);
        setText(q.Account_Name, a.name);
        t_.call("DBSelectAccountRecNum", DBSelectAccountRecNum(&q), q);
    }

    void accountCursors() {
        // One row serves all three cursors without being cleared, so a field that a fetch leaves
        // alone is hashed with the value from the fetch before it.
        ACCOUNT row{};
        t_.call("DBOpenAllAccountCursor", DBOpenAllAccountCursor());
        while (t_.call("DBFetchAllAccountsCursor", DBFetchAllAccountsCursor(&row), row) == TULVA_OK) {
        }
        t_.call("DBCloseAllAccountCursor", DBCloseAllAccountCursor());
        t_.call("DBOpenAccountHolderCursor", DBOpenAccountHolderCursor());
        while (t_.call("DBFetchAccountHolderCursor", DBFetchAccountHolderCursor(&row), row) == TULVA_OK) {
        }
        t_.call("DBCloseAccountHolderCursor", DBCloseAccountHolderCursor());
        ACCOUNT holder{};
        setText(holder.Account_Holder, someAccount().holder);
        t_.call("DBOpenAccountNameByHolderCursor", DBOpenAccountNameByHolderCursor(&holder), holder);
        while (t_.call("DBFetchAccountNameByHolderCursor", DBFetchAccountNameByHolderCursor(&row), row) ==
               TULVA_OK) {
        }
        t_.call("DBCloseAccountNameByHolderCursor", DBCloseAccountNameByHolderCursor());
    }

    // Renames, renumbers or annotates an account; the indexes follow.
    void changeAccount() {
        // Taken by reference, so the new name or number also lands in accounts_ and later lookups
        // ask for the current key. The holder is never changed here.
        Account &a = accounts_[rng_.below(accounts_.size())];
        ACCOUNT rec{};
        rec.Record_Number = a.recNo;
        if (t_.call("DBSelectAccountFromNumber", DBSelectAccountFromNumber(&rec), rec) != TULVA_OK) return;
        switch (rng_.below(3)) {
        case 0:
            a.name += "+";
            setText(rec.Account_Name, a.name);
            break;
        case 1:
            a.number = std::to_string(10 + rng_.below(90)) + "-" + std::to_string(1000 + rng_.below(9000));
            setText(rec.Account_Number, a.number);
            break;
        default: setText(rec.Comments, "note " + std::to_string(rng_.below(100))); break;
        }
        t_.call("DBUpdateAccount", DBUpdateAccount(&rec), rec);
    }

    // The index maintenance calls: an account's entries taken out and put
    // back, and a removal of a key the index does not hold.
    void reindexAccount() {
        const Account &a = someAccount();
        ACCOUNT rec{};
        rec.Record_Number = a.recNo;
        if (t_.call("DBSelectAccountFromNumber", DBSelectAccountFromNumber(&rec), rec) != TULVA_OK) return;
        ACCOUNT_IDX byName{};
        byName.ulRecNo = rec.Record_Number;
        setText(byName.Holder, rec.Account_Holder);
        setText(byName.Name, rec.Account_Name);
        t_.call("DeleteAccountIndex", DeleteAccountIndex(&byName), byName);
        // A copy takes this lookup, made while the name entry is out of the index, so that rec
        // still holds the account number needed below.
        ACCOUNT gone = rec;
        t_.call("DBSelectAccount", DBSelectAccount(&gone), gone);
        ACCOUNTNUMBER_IDX byNumber{};
        byNumber.ulRecNo = rec.Record_Number;
        setText(byNumber.Account_Number, rec.Account_Number);
        t_.call("DeleteAccountNumberIndex", DeleteAccountNumberIndex(&byNumber), byNumber);
        // The removal hands back the position of the entry it removed.
        byName.ulAccts = byNumber.ulAccts;
        // Both entries return with the position that the removal gave, so that later steps can
        // find the account by name and by number again.
        t_.call("AddAccountIndex", AddAccountIndex(&byName), byName);
        t_.call("AddAccountNumberIndex", AddAccountNumberIndex(&byNumber), byNumber);
        ACCOUNTNUMBER_IDX missing{};
        setText(missing.Account_Number, "no such number");
        t_.call("DeleteAccountNumberIndex", DeleteAccountNumberIndex(&missing), missing);
    }

    void adjustBalances() {
        ACC_INFO t{};
        t.Account_Ref = someAccount().recNo;
        t_.call("DBUpdateAccountBalance", DBUpdateAccountBalance(&t, 0.25), t);
        t.Account_Ref = 777;  // no such account: a beep, nothing written
        t_.call("DBUpdateAccountBalance", DBUpdateAccountBalance(&t, 1.0), t);
        ACC_INFO rec;
        if (select(someNumber(), rec)) t_.call("DBUpdateAccountInfoCross", DBUpdateAccountInfoCross(&rec), rec);
        ACC_INFO missing{};
        missing.Record_Number = 850000;
        missing.CrossAcc = 1;
        t_.call("DBUpdateAccountInfoCross", DBUpdateAccountInfoCross(&missing), missing);
    }

    void counters() {
        ULONG n = 0;
        t_.call("DBNumAccounts", DBNumAccounts(&n), n);
        t_.call("DBNumAccInfo", DBNumAccInfo(&n), n);
        ULONG types = 0;
        t_.call("DBNumAccount_Type", DBNumAccount_Type(&types), types);
        ACCOUNT_TYPES at{};
        t_.call("DBOpenAccount_TypesCursor", DBOpenAccount_TypesCursor());
        while (t_.call("DBFetchAccount_TypesCursor", DBFetchAccount_TypesCursor(&at), at) == TULVA_OK) {
        }
        t_.call("DBCloseAccount_TypesCursor", DBCloseAccount_TypesCursor());
        DB_VER v{};
        t_.call("DBGetVersion", DBGetVersion(&v), v);
        t_.call("isDBConnected", isDBConnected());
    }

    // What the listing program reads: every account, then its entries.
    void listing() {
        // All accounts are gathered and their cursor closed before the first entry cursor opens,
        // so the two kinds are never open together here.
        std::vector<ACCOUNT> all;
        ACCOUNT row{};
        t_.call("DBOpenAllAccountCursor", DBOpenAllAccountCursor());
        while (t_.call("DBFetchAllAccountsCursor", DBFetchAllAccountsCursor(&row), row) == TULVA_OK)
            all.push_back(row);
        t_.call("DBCloseAllAccountCursor", DBCloseAllAccountCursor());
        for (const ACCOUNT &a : all) {
            ACC_INFO which{};
            which.Account_Ref = a.Record_Number;
            t_.call("DBSelectAccount_InfoCount", DBSelectAccount_InfoCount(&which), which);
            // Set again because the count call hands back its answer in the same record.
            which.Account_Ref = a.Record_Number;
            t_.call("DBOpenAccount_InfoCursor", DBOpenAccount_InfoCursor(&which));
            ACC_INFO t{};
            while (t_.call("DBFetchAccount_InfoCursor", DBFetchAccount_InfoCursor(&t), t) == TULVA_OK) {
            }
            t_.call("DBCloseAccount_InfoCursor", DBCloseAccount_InfoCursor());
        }
    }

    // Changing the seed changes the whole session, and with it the digest and the tallies.
    Rng rng_{0x7475'6c76'6167'6f6cull};
    Transcript t_;
    std::string error_;
    std::vector<Account> accounts_;
    std::vector<ULONG> categories_;
    // Numbers of entries and of transfer partners alike; some may belong to entries that are gone,
    // so users of the list must cope with a failed lookup.
    std::vector<ULONG> numbers_;
};

WorkloadOutcome Workload::run() {
    // Only the difference is reported at the end, so beeps from before this run do not count.
    const std::size_t beepsBefore = plat::test::beepCount();
    connect();
    // Without a connection nothing else is tried, and the outcome carries the error alone.
    if (!error_.empty()) {
        WorkloadOutcome failed;
        failed.error = error_;
        return failed;
    }
    counters();

    // A category tree three levels deep, names sharing prefixes.
    addCategory("Food", 0, 1);
    addCategory("Auto", 0, 2);
    addCategory("Home", 0, 3);
    addCategory("Income", 0, 4);
    const char *kChildren[] = {"Groceries", "Restaurants", "Fuel", "Car", "Carwash", "Repairs",
                               "Rent", "Water", "Salary", "Bonus", "Fodder", "Food court"};
    // Deals the children out to the four roots in turn: i = 5 puts Repairs under Auto with type 2.
    for (int i = 0; i < 12; ++i) addCategory(kChildren[i], categories_[i % 4], 1 + i % 4);
    for (int i = 0; i < 14; ++i) {
        std::string name = std::string(kChildren[i % 12]) + " " + std::to_string(i);
        // Parents come from positions 4 to 15, the children just added, which makes these the
        // third level. The running number keeps reused names apart, as in "Groceries 12".
        addCategory(name.c_str(), categories_[4 + rng_.below(12)], 1 + rng_.below(4));
    }

    // Four holders, one with two accounts of the same name.
    addAccount("Anna", "Checking", "11-2233", 1);
    addAccount("Anna", "Savings", "11-2234", 2);
    addAccount("Anna", "Cash", "C-001", 4);
    addAccount("Mikko", "Credit Card", "4000-12", 3);
    addAccount("Mikko", "Checking", "22-1000", 1);
    addAccount("Liisa", "Checking", "33-1000", 1);
    addAccount("Liisa", "Money Market", "33-2000", 5);
    addAccount("Otto", "Cash", "C-002", 4);
    addAccount("Otto", "Cash", "C-003", 4);
    addAccount("Otto", "Car", "CAR-1", 12);
    accountCursors();

    long today = 9131;  // 01-01-1995
    for (int step = 0; step < 2600 && error_.empty(); ++step) {
        // Moves the calendar on in 45 of 100 steps, about 1170 days over the full loop, so the
        // entries reach into 1998 and several often share a date.
        if (rng_.percent(45)) ++today;
        // The bounds below are cumulative, in thousandths: 615 passes 560 but not 620 and so edits
        // an amount, which 6% of the steps do. Widening one range narrows its neighbour.
        uint32_t pick = rng_.below(1000);
        if (pick < 480) {
            long day = today;
            if (rng_.percent(12)) day -= 1 + rng_.below(60);  // back-dated
            insert(day);
        } else if (pick < 560) {
            editText();
        } else if (pick < 620) {
            editAmount();
        } else if (pick < 665) {
            editDate(today);
        } else if (pick < 705) {
            linkPartner(false);
        } else if (pick < 720) {
            linkPartner(true);
        } else if (pick < 732) {
            dissolve();
        } else if (pick < 785) {
            deleteEntry();
        } else if (pick < 795) {
            deleteDirectly();
        } else if (pick < 800) {
            deleteMissing();
        } else if (pick < 825) {
            addSplit();
        } else if (pick < 835) {
            changeCategory();
        } else if (pick < 850) {
            readCategories();
        } else if (pick < 910) {
            readTransactions();
        } else if (pick < 950) {
            readAccounts();
        } else if (pick < 958) {
            changeAccount();
        } else if (pick < 963) {
            reindexAccount();
        } else if (pick < 970) {
            adjustBalances();
        } else if (pick < 975) {
            accountCursors();
        } else if (pick < 977) {
            counters();
        } else if (pick < 979) {
            // A writable array, since the call takes a non-const string.
            char freeList[] = "KORVEL\\Account.del";
            t_.call("DBGetDelRec", DBGetDelRec(freeList));
        } else if (pick < 981) {
            // A new connection in the middle of the work.
            t_.call("DBDisconnect", DBDisconnect());
            connect();
        } else if (pick < 983 && accounts_.size() < 14) {
            // The count of accounts makes name and number: the eleventh account is "New 10" with
            // number 99-1010, held by Zoe as 10 is even. From 14 accounts on, these picks fall
            // through to a plain insert.
            std::string n = "New " + std::to_string(accounts_.size());
            std::string num = "99-" + std::to_string(1000 + accounts_.size());
            addAccount(accounts_.size() % 2 ? "Mikko" : "Zoe", n.c_str(), num.c_str(), 2);
        } else {
            insert(today);
        }
    }

    // Puts every account and its entries into the transcript at the end, so a difference in the
    // stored book shows even if no random read came across it. This also runs when an error ended
    // the loop early.
    listing();
    counters();
    t_.call("DBDisconnect", DBDisconnect());
    WorkloadOutcome out;
    out.error = error_;
    out.beeps = plat::test::beepCount() - beepsBefore;
    // Widened so that the same number of bytes is hashed on every platform.
    uint64_t beeps = out.beeps;
    t_.note(&beeps, sizeof beeps);
    out.calls = t_.calls();
    out.byCall = t_.byCall();
    // Taken last, after the beeps have gone into the hash.
    out.transcript = t_.digest();
    return out;
}

}  // namespace

// A new object for each call starts the generator, the lists and the transcript afresh. The book
// on disk is not reset here, so equal digests need equal starting books.
WorkloadOutcome runGoldenWorkload() { return Workload().run(); }

}  // namespace tulva::testing
