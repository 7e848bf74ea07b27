/* Lists the book in the current directory as korvel does: every account
 * with its balance, then its transactions with amount and running balance.
 * Built by each consumer project against an installed tulva; with
 * SHOW_FORMAT it also names the book format, which only the static
 * library's fuller interface offers. */
#include <stdio.h>
#include <string.h>

#include <tulva.h>

int main(void) {
    char host[100] = "";
    char error[256] = "";
    ULONG count = 0;
    ACCOUNT account;
    ACC_INFO entry;
    int listed = 0;

#ifdef SHOW_FORMAT
    DB_VER ver;
    memset(&ver, 0, sizeof ver);
    if (DBGetVersion(&ver) != TULVA_OK) return 1;
    fprintf(stderr, "format %s %u.%u\n", ver.szDB, ver.usVerMajor, ver.usVerMinor);
#endif
    long rc = DBConnectFinance(host, error);
    if (rc != TULVA_OK) {
        fprintf(stderr, "list_book: cannot open the book (%ld)\n", rc);
        return 1;
    }
    if (DBNumAccounts(&count) == TULVA_OK && count != 0 && DBOpenAllAccountCursor() == TULVA_OK) {
        memset(&account, 0, sizeof account);
        memset(&entry, 0, sizeof entry);
        while (DBFetchAllAccountsCursor(&account) == TULVA_OK) {
            printf("%s %s : %4.2f\r\n", account.Account_Holder, account.Account_Name, account.Account_Balance);
            ++listed;
            entry.Account_Ref = account.Record_Number;
            if (DBSelectAccount_InfoCount(&entry) != TULVA_OK || entry.Record_Number == 0) continue;
            entry.Account_Ref = account.Record_Number;
            if (DBOpenAccount_InfoCursor(&entry) != TULVA_OK) continue;
            while (DBFetchAccount_InfoCursor(&entry) == TULVA_OK)
                printf("%s : %4.2f  %4.2f\r\n", entry.Payee, entry.Amount, entry.Balance);
            DBCloseAccount_InfoCursor();
        }
        DBCloseAllAccountCursor();
    }
    DBDisconnect();
    return listed > 0 ? 0 : 2;
}
