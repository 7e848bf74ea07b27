/* A workload of changing calls on a book, against the shipped library, for
 * the log's fault sweep (run.sh): accounts, entries in and out of date
 * order, amount updates, deletions, groups and checkpoints, syncing on.
 *   log_workload run SEED   makes the calls and prints every entry that the
 *                           calls which returned 0 left, one line each
 *   log_workload read       connects afresh and prints the entries the book
 *                           holds, the same way, then the check's findings */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tulva.h"

/* kMost sizes the arrays of run() and bounds the entry numbers readBook() tries, so a number run()
   prints is one readBook() looks up. */
enum { kOps = 300, kMost = 2000 };

static unsigned seed = 1;
/* Draws 0 to 32767 from a generator whose unsigned arithmetic wraps, so the same seed gives the
   same draws. */
static unsigned next(void) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
}

/* Clears the whole field first; copying at most size - 1 characters then leaves a terminator
   however long the value is. */
static void text(char *field, size_t size, const char *value) {
    memset(field, 0, size);
    strncpy(field, value, size - 1);
}

/* Returns 1 on success and 0 on failure, the reverse of the library's own results. */
static int insert(USHORT account, const char *date, double amount) {
    ACC_INFO t;
    char err[256] = "";
    memset(&t, 0, sizeof t);
    t.Account_Ref = account;
    text(t.Acc_Date, sizeof t.Acc_Date, date);
    text(t.Payee, sizeof t.Payee, "payee");
    t.Amount = amount;
    return DBInsertAccountInfo(&t, 1, err) == 0;
}

static void print(ULONG number, USHORT account, double amount) {
    printf("%lu %u %.2f\n", (unsigned long)number, (unsigned)account, amount);
}

/* Keeps its own account of the book in three arrays indexed by entry number, and changes it only
   after a call returned 0. It counts on entries being numbered 1, 2, 3 in order and on a failed
   insert using up no number. */
static int run(void) {
    static int live[kMost];
    static USHORT account[kMost];
    static double amount[kMost];
    ULONG n = 1; /* the next entry's number */
    for (int k = 0; k < 3; ++k) {
        ACCOUNT a;
        char name[16];
        memset(&a, 0, sizeof a);
        snprintf(name, sizeof name, "A%d", k);
        text(a.Account_Holder, sizeof a.Account_Holder, "Ann");
        text(a.Account_Name, sizeof a.Account_Name, name);
        text(a.Account_Number, sizeof a.Account_Number, name);
        if (DBInsertAccount(&a) != 0) --k; /* a failed call is made again */
    }
    /* The bound leaves room for the largest step, a group of three entries. */
    for (int i = 0; i < kOps && n + 3 < kMost; ++i) {
        const unsigned op = next() % 10;
        /* Until one entry exists, every draw inserts: the other branches take a remainder by n -
           1, which would be zero. */
        if (op < 5 || n == 1) {
            char date[12];
            const USHORT acc = (USHORT)(1 + next() % 3);
            const double amt = (double)(next() % 1000);
            snprintf(date, sizeof date, "03-%02u-1996", 1 + next() % 28);
            if (insert(acc, date, amt)) {
                live[n] = 1;
                account[n] = acc;
                amount[n++] = amt;
            }
        } else if (op < 7) {
            /* Picks from the numbers handed out so far: with n at 5, r is 1 to 4. A deleted one is
               passed over. */
            const ULONG r = 1 + next() % (n - 1);
            ACC_INFO before, after;
            char none[1] = "";
            if (!live[r]) continue;
            memset(&before, 0, sizeof before);
            before.Record_Number = r;
            if (DBSelectAccount_Info(&before) != 0) continue;
            after = before;
            after.Amount += 1;
            if (DBUpdateAccountInfo(&before, &after, none) == 0) amount[r] = after.Amount;
        } else if (op == 7) {
            const ULONG r = 1 + next() % (n - 1);
            ACC_INFO t;
            if (!live[r]) continue;
            memset(&t, 0, sizeof t);
            t.Record_Number = r;
            if (DBDeleteAccountInfo(&t) == 0) live[r] = 0;
        } else if (op == 8) {
            int ok = tulva_begin() == 0;
            /* Stops at the first insert that fails, and the whole group is then rolled back with n
               unchanged. */
            for (int g = 0; g < 3 && ok; ++g) ok = insert(1, "03-09-1996", 5.0 + g);
            if (!ok) {
                (void)tulva_rollback();
                continue;
            }
            /* Only a commit that returned 0 records the group: with n at 7, entries 7, 8 and 9 get
               5.00, 6.00 and 7.00. */
            if (tulva_commit() == 0)
                for (int g = 0; g < 3; ++g) {
                    live[n] = 1;
                    account[n] = 1;
                    amount[n++] = 5.0 + g;
                }
        } else {
            (void)tulva_checkpoint();
        }
    }
    DBDisconnect();
    for (ULONG r = 1; r < n; ++r)
        if (live[r]) print(r, account[r], amount[r]);
    return 0;
}

/* Tries every possible number, since deletions leave gaps, and prints in run()'s order and format
   so that the two outputs can be compared. */
static int readBook(void) {
    ULONG findings = 0;
    for (ULONG r = 1; r < kMost; ++r) {
        ACC_INFO t;
        memset(&t, 0, sizeof t);
        t.Record_Number = r;
        if (DBSelectAccount_Info(&t) == 0) print(r, t.Account_Ref, t.Amount);
    }
    if (tulva_check(NULL, NULL, &findings) != 0 || findings != 0) {
        printf("the check found %lu things wrong\n", (unsigned long)findings);
        return 1;
    }
    DBDisconnect();
    return 0;
}

/* Exits with 2 without an argument, 3 when the connect fails and 1 when the check finds something;
   any word but "run" reads. */
int main(int argc, char **argv) {
    char host[1] = "", err[256] = "";
    if (argc < 2) return 2;
    if (DBConnectFinance(host, err) != 0) return 3;
    if (strcmp(argv[1], "run") == 0) {
        seed = argc > 2 ? (unsigned)atoi(argv[2]) : 1;
        return run();
    }
    return readBook();
}
