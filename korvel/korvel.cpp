// korvel: lists every account of the database in the current directory,
// each followed by its transactions with their running balances.
#include <cstdio>
#include <cstring>

#include "korvel.h"

namespace {

// The most characters a text field holds: its size less the terminator.
template <std::size_t N>
constexpr int kText(const char (&)[N]) {
    return static_cast<int>(N - 1);
}

}  // namespace

int korvel_main(int /*argc*/, char ** /*argv*/) {
    char szHost[100] = {};
    char szErrorMsg[256] = {};
    if (DBConnectFinance(szHost, szErrorMsg) != 0) return 0;

    ULONG ulCount = 0;
    if (DBNumAccounts(&ulCount) == 0 && ulCount != 0 && DBOpenAllAccountCursor() == 0) {
        ACCOUNT Account;
        ACC_INFO Acc_Info;
        std::memset(&Account, 0, sizeof Account);
        std::memset(&Acc_Info, 0, sizeof Acc_Info);
        while (DBFetchAllAccountsCursor(&Account) != 100) {
            // Texts are printed bounded by their fields: a damaged record
            // may hold no terminator.
            std::printf("%.*s %.*s : %4.2f\r\n", kText(Account.Account_Holder), Account.Account_Holder,
                        kText(Account.Account_Name), Account.Account_Name, Account.Account_Balance);
            Acc_Info.Account_Ref = Account.Record_Number;
            DBSelectAccount_InfoCount(&Acc_Info);
            if (Acc_Info.Record_Number == 0) continue;
            Acc_Info.Account_Ref = Account.Record_Number;
            if (DBOpenAccount_InfoCursor(&Acc_Info) != 0) continue;
            while (DBFetchAccount_InfoCursor(&Acc_Info) == 0)
                std::printf("%.*s : %4.2f  %4.2f\r\n", kText(Acc_Info.Payee), Acc_Info.Payee, Acc_Info.Amount,
                            Acc_Info.Balance);
            DBCloseAccount_InfoCursor();
        }
        DBCloseAllAccountCursor();
    }
    DBDisconnect();
    return 0;
}

// Cuts trailing blanks; the first character is never examined, so a text of
// blanks keeps one. The length is taken whole: a 16-bit length would turn
// negative on a long text and put the terminator before the buffer.
extern "C" long TrimTrailing(PSZ pszData) {
    std::size_t len = std::strlen(pszData);
    if (len > 0) {
        std::size_t x = len - 1;
        while (pszData[x] == ' ' && x > 0) --x;
        pszData[x + 1] = '\0';
    }
    return 0;
}
