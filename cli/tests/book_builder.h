// Building a book through the library's calls, for the program's test
// fixtures: the records as a program enters them, each call's failure
// thrown, so that a fixture that did not store what it meant stops at once.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tulva.h"

namespace tulvatest::build {

inline char szError[256];

// The library works in the current directory: the book is built from there.
class InDirectory {
public:
    explicit InDirectory(const std::filesystem::path &dir) : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir); }
    ~InDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

inline ACCOUNT makeAccount(const char *holder, const char *name, const char *number, USHORT type, double limit = 0) {
    ACCOUNT a{};
    std::snprintf(a.Account_Holder, sizeof a.Account_Holder, "%s", holder);
    std::snprintf(a.Account_Name, sizeof a.Account_Name, "%s", name);
    std::snprintf(a.Account_Number, sizeof a.Account_Number, "%s", number);
    a.Account_Type = type;
    a.Account_Limit = limit;
    if (DBInsertAccount(&a) != TULVA_OK) throw std::runtime_error("account not stored");
    return a;
}

struct Extra {
    ULONG category = 0;
    const char *memo = "";
    const char *check = "";
    const char *cleared = "";
};

inline ULONG enter(const ACCOUNT &account, const char *date, const char *payee, double amount, Extra x = {}) {
    ACC_INFO t{};
    t.Account_Ref = account.Record_Number;
    std::snprintf(t.Acc_Date, sizeof t.Acc_Date, "%s", date);
    std::snprintf(t.Payee, sizeof t.Payee, "%s", payee);
    std::snprintf(t.Memo, sizeof t.Memo, "%s", x.memo);
    std::snprintf(t.Chk_Num, sizeof t.Chk_Num, "%s", x.check);
    std::snprintf(t.Cleared, sizeof t.Cleared, "%s", x.cleared);
    t.Amount = amount;
    t.Category = x.category;
    if (DBInsertAccountInfo(&t, 1, szError) != TULVA_OK) throw std::runtime_error("entry not stored");
    return t.Record_Number;
}

// Names `to` as the other side of a stored entry: the engine makes that side.
inline void link(ULONG entry, const ACCOUNT &to) {
    ACC_INFO before{};
    before.Record_Number = entry;
    if (DBSelectAccount_Info(&before) != TULVA_OK) throw std::runtime_error("entry not found");
    ACC_INFO after = before;
    std::memcpy(after.CrossHolder, to.Account_Holder, sizeof after.CrossHolder);
    std::memcpy(after.CrossName, to.Account_Name, sizeof after.CrossName);
    char noImage[] = "";
    if (DBUpdateAccountInfo(&before, &after, noImage) != TULVA_OK) throw std::runtime_error("transfer not made");
}

inline ULONG addCategory(const char *name, ULONG parent, ULONG type) {
    CATEGORY c{};
    std::snprintf(c.Name, sizeof c.Name, "%s", name);
    c.Parent = parent;
    c.Cat_Type = type;
    if (DBInsertCategory(&c) != TULVA_OK) throw std::runtime_error("category not stored");
    return c.Record_Number;
}

inline void split(ULONG entry, ULONG category, double amount, const char *memo = "") {
    SPLIT_INFO s{};
    s.Account_Ref = entry;
    s.Category = category;
    s.Amount = amount;
    std::snprintf(s.Memo, sizeof s.Memo, "%s", memo);
    if (DBInsertSplitInfo(&s) != TULVA_OK) throw std::runtime_error("split line not stored");
}

}  // namespace tulvatest::build
