/*
 * tulva.h - public interface of the TULVA storage engine.
 *
 * TULVA keeps a personal-finance book: accounts, their transactions with
 * running balances and transfers, hierarchical categories and split lines,
 * as fixed-size records in the directory KORVEL below the process's
 * current directory. Every record below is the byte image kept in the
 * files, so the layouts are fixed: 4-byte packing, fixed-width integers,
 * little-endian. The header is C99 and C++.
 *
 * ---- Conventions --------------------------------------------------------
 *
 * Results. Every function returns a C long whose value fits in 32 bits
 * (isDBConnected a SHORT, Trim a short 0, tulva_finding_kind_name a
 * text): TULVA_OK (0) for success, TULVA_NO_ROW (100) for no row (a cursor
 * at its end, a lookup without a match), and otherwise one of the codes
 * below, most of them passed through from the file operation that failed.
 * Each function's block lists what it returns; "a platform code" there
 * means the code of the first file operation of the call that failed, and
 * the call then changed nothing (see Concurrency below). Every call that
 * reads or changes the book may also return TULVA_SHARING_VIOLATION (its
 * lock did not come in time) and TULVA_MISUSE (called where it may not
 * run); the blocks do not repeat these two. Five return something else:
 * DBGetDelRec a file position, NumberDate1 a day number, DateFix1 its own
 * codes 1 to 9 and 257 to 267, DBDeleteAccInfoRecNum a record-number
 * difference, and DBDeleteAccInfoRefDate also TULVA_MISSING_ENTRY (-100).
 * Nothing prints or logs, and the pszError and pszErrorMsg parameters are
 * never written.
 *
 * Out of memory. No C++ exception leaves the library. Any call that
 * allocates (every call that reads or changes the book, connects or
 * disconnects) may return TULVA_NO_MEMORY when memory runs out, and
 * TULVA_GENERAL_FAILURE for any other failure of the system inside the
 * library; the blocks do not repeat these two either. The call then
 * changed nothing: the book is as before it, the connection too (a
 * connect that fails after closing the earlier connection is not
 * connected, as when the book does not open), and so is every cursor (a
 * cursor's open that fails leaves it as its block says of a failure); in
 * a group it is the group's failure. The call may be made again. A call
 * whose result is no code returns its failure value instead (DBGetDelRec
 * 0). One failure may pass unseen: when the call's changes were already
 * stored in the log and the checkpoint after it ran out of memory, the
 * call returns TULVA_OK, as when that checkpoint fails otherwise (its
 * frames stay in the log for the next one).
 *
 * Connection. DBConnectFinance opens the book (and creates it when it is
 * missing); call it first. Record operations find no data file without it
 * and return TULVA_NOT_CONNECTED. There are no handles: the connection and
 * the cursors are process-wide.
 *
 * Buffers. The caller owns every record and text it passes, and keeps
 * ownership: the library reads keys from them, fills them, and keeps no
 * pointer to them after it returns. Pass whole records of the types below;
 * text fields hold a terminated text within their arrays. Text buffers
 * that the library fills have the minimum sizes that their functions give
 * (DBMakeCategoryName 256 bytes; DateFix1 11, 9 and 12). Lookups set the
 * bytes after the terminator of the caller's key fields to zero. The
 * library owns what it allocates (cursor rows, index copies) and frees it
 * at the cursor's close or before the call returns.
 *
 * Cursors. One cursor of each kind (accounts, account types, transactions,
 * categories, budget values, budget data, a year's budgets) per process: open, fetch until TULVA_NO_ROW, close. Opening
 * a cursor of a kind replaces the open one of that kind. The rows are
 * taken at the open (the category cursor reads each record at its fetch).
 *
 * Threads and processes, all-or-nothing calls, durability and read-only
 * books: see the Concurrency section below.
 *
 * Interfaces. Each function's block ends with one of
 *   Exported (ordinal N).  In the export table of libtulva.so, with that
 *                          ordinal (39 functions; every build of the same
 *                          major version exports them), and in libtulva.a.
 *   Static interface.      Only in libtulva.a: link the static library
 *                          (tulva::static, pkg-config --static tulva).
 * A block that begins "Reserved: stores nothing" is an entry point of a
 * table that the engine does not keep: it returns its fixed result at
 * once, reads and writes nothing, and takes NULL for every pointer.
 * Functions whose names begin with tulva_ are later additions, in sections
 * of their own after the original functions; they are all static
 * interface.
 *
 * Parameters are marked [in] (read), [out] (written) or [in,out].
 */
#ifndef TULVA_H
#define TULVA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef uint32_t BOOL;
typedef char CHAR;
typedef char *PSZ;
typedef double DOUBLE;

/* ---- Result codes ------------------------------------------------------
 * Every function returns one of these, unless its documentation says it
 * returns something else (a record-number difference, a date text code).
 *
 *   TULVA_OK                 success.
 *   TULVA_NO_ROW             no row: a cursor has no further row, a lookup
 *                            found nothing, an account type outside 1-12;
 *                            also the result of most reserved entry points.
 *   TULVA_MISSING_ENTRY      DBDeleteAccInfoRefDate only: the index has
 *                            entries for the transaction's account and day,
 *                            but not the one of its record.
 *   TULVA_MISUSE             a call made inside another call of the
 *                            library where it may not run: one that changes
 *                            the book inside one that only reads, a connect
 *                            or disconnect inside any call. It does nothing.
 *   TULVA_INVALID_JOURNAL    a journal left behind names a file that is
 *                            not one of the book's own (see its define).
 *   TULVA_FILE_EXISTS        tulva_backup only: the target directory is
 *                            there already; nothing is written.
 *   TULVA_REMOVED_FILE       the call met a file of the book that was
 *                            removed while the call held it (the data file
 *                            a journal's rollback took away): connect
 *                            again. Nothing is changed.
 * Platform codes, passed through from the file operation that failed (an
 * open at the start of an operation, and the reads and writes that a
 * function's block names):
 *   TULVA_FILE_NOT_FOUND     a file that must exist is missing.
 *   TULVA_PATH_NOT_FOUND     a directory is missing: KORVEL could not be
 *                            made, or the current directory went away.
 *   TULVA_TOO_MANY_OPEN      the process's or the system's file limit.
 *   TULVA_ACCESS_DENIED      no permission, a read-only file system, or
 *                            anything but a regular file where a file of
 *                            the book belongs (a directory, a symbolic
 *                            link, a fifo or device): the engine neither
 *                            follows nor reads it.
 *   TULVA_NOT_CONNECTED      no data file is open: DBConnectFinance first.
 *                            (Only this; a removed file has a code of its
 *                            own.)
 *   TULVA_NO_MEMORY          the system is out of memory: any call that
 *                            allocates may return it, and then changed
 *                            nothing (see Out of memory above).
 *   TULVA_WRITE_FAULT        a write failed (I/O error, file too large).
 *   TULVA_READ_FAULT         a read failed or found the file too short: a
 *                            damaged counter or record.
 *   TULVA_GENERAL_FAILURE    any other failure of the system, or inside
 *                            the library (never a misuse, which has a code
 *                            of its own); the call changed nothing.
 *   TULVA_SHARING_VIOLATION  the file is busy.
 *   TULVA_INVALID_PARAMETER  an argument the function cannot take, such as
 *                            a date DateFix1 cannot read.
 *   TULVA_DISK_FULL          no space left on the device, or over quota. */

#define TULVA_OK                 0L   /* success */
#define TULVA_FILE_NOT_FOUND     2L
#define TULVA_PATH_NOT_FOUND     3L
#define TULVA_TOO_MANY_OPEN      4L
#define TULVA_ACCESS_DENIED      5L   /* a read-only book, or a file that cannot be opened */
#define TULVA_NOT_CONNECTED      6L   /* invalid handle: no connection */
#define TULVA_NO_MEMORY          8L
#define TULVA_WRITE_FAULT       29L
#define TULVA_READ_FAULT        30L
#define TULVA_GENERAL_FAILURE   31L
#define TULVA_SHARING_VIOLATION 32L   /* the book's lock could not be had in time */
#define TULVA_INVALID_PARAMETER 87L
#define TULVA_DISK_FULL        112L
#define TULVA_NO_ROW           100L   /* end of a cursor, lookup without result */
#define TULVA_MISSING_ENTRY   (-100L) /* an expected index entry is missing */
#define TULVA_MISUSE          1000L   /* a call made where it may not run */
#define TULVA_REMOVED_FILE    1001L   /* a file of the book went while the call held it */
/* A journal left behind (KORVEL/ZemDB.jnl) that is whole but names a file
 * that is not one of the book's own (its data file, counters, free lists
 * and indexes, in any letter case): it did not come from this book's
 * calls, so nothing of it is applied and it is not removed. The connect,
 * and every call that finds it, returns this code and changes nothing,
 * until a person has looked at it and taken it away. */
#define TULVA_INVALID_JOURNAL   13L
#define TULVA_FILE_EXISTS       80L   /* tulva_backup: the target is there already */

/**
 * Names a result code in words, for messages: "no such file", "out of
 * memory", "invalid journal" and so on, one text for each code above, and
 * "unknown result code" for any other value.
 * @param[in] lCode  A result of any call.
 * @return A text of the library's own, valid for the life of the process;
 *         never null.
 * Static interface.
 */
const char *tulva_errstr(long lCode);


/* ---- Concurrency, atomicity and durability ------------------------------
 * All or nothing. Every call that changes the book is one unit: either all
 * of its changes are stored or none. Its changes are stored at its end as
 * one frame of the write-ahead log in KORVEL (ZemDB.wal; see
 * tulva_checkpoint); when a process dies in the middle, or the power goes,
 * the book is as it was before the unfinished call, or as the call left it
 * when its frame was whole; the next connect writes the log into the
 * files. A rollback journal (ZemDB.jnl) that an earlier build left behind
 * is rolled back at the next connect or call. When any file
 * operation of a changing call fails (an open of a file it needs, a read,
 * a write, a size change, a removal), nothing is changed and the call
 * returns that operation's code, whatever the call would have returned
 * otherwise. A missing index, free list or counter is no failure (it is
 * empty), nor is a lookup that finds nothing. tulva_begin groups several
 * calls into one unit.
 *
 * Durable. While syncing is on (the default; see tulva_set_sync), a call
 * that returned has its changes on the disk (one flush of the log): a
 * power cut afterwards keeps them, one during the call leaves the whole
 * call or none of it. With syncing off a power cut may lose recent calls,
 * but the book stays as some call left it: its files change only at
 * checkpoints, which always sync.
 *
 * Threads and processes. Every call holds a lock on the book for its
 * duration: shared for calls that only read, exclusive for calls that may
 * change a file (and for a group from tulva_begin to its end). Calls from
 * several threads of one process take turns. A call waits for the lock at
 * most the lock timeout (5 seconds unless tulva_set_lock_timeout says
 * otherwise); when it cannot have it in time it returns
 * TULVA_SHARING_VIOLATION (32) and has changed nothing. The locks are the
 * operating system's and end with the process that holds them. The
 * cursors stay process-wide: one cursor of each kind per process, shared
 * by all its threads.
 *
 * Read-only books. A book whose data file cannot be opened for writing (a
 * backup on read-only media, a read-only mount, no write permission) is
 * connected read-only: every listing, lookup and cursor works, and every
 * call that would change a file returns TULVA_ACCESS_DENIED (5) and
 * changes nothing. tulva_is_read_only tells which. DBCommit and
 * DBRollback do nothing, as before. */

#pragma pack(push, 4)

/* ---- Records of the data file ---------------------------------------- */

typedef struct _ACCOUNT {
    USHORT Record_Number;
    CHAR Account_Holder[41];
    CHAR Account_Name[41];
    CHAR Account_Number[41];
    DOUBLE Account_Balance;
    DOUBLE Account_Limit;
    DOUBLE Interest_Rate;
    USHORT Account_Type;
    CHAR Type_Name[41];
    CHAR Contact[41];
    CHAR Phone[20];
    CHAR Comments[100];
    CHAR Active_From[11];
    CHAR Active_To[11];
    CHAR Expired[2];
    ULONG Entries;
    BOOL bSelected;
} ACCOUNT;

typedef struct _ACC_INFO {
    ULONG Record_Number;
    USHORT Account_Ref;
    USHORT CrossRec;
    USHORT CrossAcc;
    ULONG CrossNum;
    CHAR CrossHolder[41];
    CHAR CrossName[41];
    CHAR Acc_Date[11];
    USHORT Trans_Num;
    DOUBLE Amount;
    DOUBLE Balance;
    DOUBLE CrossBalance;
    CHAR Cleared[2];
    CHAR Chk_Num[21];
    CHAR Payee[61];
    CHAR Memo[61];
    ULONG Category;
    DOUBLE StmtBal;
    USHORT ChkImg;
} ACC_INFO;

typedef struct _CATEGORY {
    ULONG Record_Number;
    ULONG Parent;
    CHAR Name[41];
    CHAR Descrip[41];
    ULONG Cat_Type;
    ULONG Budget;
    ULONG Tax_Schedule;
} CATEGORY;

typedef struct _SPLIT_INFO {
    ULONG Record_Number;
    ULONG Account_Ref;
    ULONG Category;
    CHAR Memo[61];
    DOUBLE Amount;
    USHORT Memorized;
} SPLIT_INFO;

/* ---- Index entries (every byte after a text's terminator is zero) ---- */

typedef struct _ACCOUNT_IDX {
    ULONG ulAccts;
    ULONG ulRecNo;
    CHAR Holder[41];
    CHAR Name[41];
} ACCOUNT_IDX;

typedef struct _ACCOUNTNUMBER_IDX {
    ULONG ulAccts;
    ULONG ulRecNo;
    CHAR Account_Number[41];
} ACCOUNTNUMBER_IDX;

typedef struct _ACCINFO_IDX {
    ULONG ulAccts;
    ULONG ulRecNum;
} ACCINFO_IDX;

typedef struct _ACCINFOREFDT_IDX {
    ULONG ulAccts;
    ULONG ulAccRef;
    ULONG ulDate;
    ULONG ulTrans;
} ACCINFOREFDT_IDX;

typedef struct _CATPNAME_IDX {
    ULONG ulAccts;
    ULONG ulRecNum;
    ULONG ulParent;
    CHAR Name[41];
} CATPNAME_IDX;

typedef struct _CATTYPENAME_IDX {
    ULONG ulAccts;
    ULONG ulRecNum;
    ULONG ulType;
    CHAR Name[41];
} CATTYPENAME_IDX;

typedef struct _CATRECNO_IDX {
    ULONG ulRecCount;
} CATRECNO_IDX;

typedef struct _SPLITINFO_IDX {
    ULONG ulAccts;
    ULONG ulRecNum;
} SPLITINFO_IDX;

typedef struct _SPLITRECNO_IDX {
    ULONG ulRecCount;
} SPLITRECNO_IDX;

/* Budgets: ordered by ulCategory, then sYear, sMonth and ulRecNum. */
typedef struct _BUDGETCAT_IDX {
    ULONG ulAccts;
    ULONG ulRecNum;
    ULONG ulCategory;
    SHORT sYear;
    SHORT sMonth;
} BUDGETCAT_IDX;

/* Memorized entries: ordered by ulRecNum. */
typedef struct _MEMORIZEDNUM_IDX {
    ULONG ulAccts;
    ULONG ulRecNum;
} MEMORIZEDNUM_IDX;

/* Classes: ordered by Name (bytes), then ulRecNum. */
typedef struct _CLASSNAME_IDX {
    ULONG ulAccts;
    ULONG ulRecNum;
    CHAR Name[41];
} CLASSNAME_IDX;

/* ---- Records filled by the library, never stored --------------------- */

typedef struct _ACCOUNT_TYPES {
    ULONG Record_Number;
    CHAR Description[41];
    USHORT Selected;
} ACCOUNT_TYPES;

typedef struct _DB_VER {
    CHAR szDB[10];
    USHORT usVerMajor;
    USHORT usVerMinor;
} DB_VER;

/* ---- Records of the reserved entry points ---------------------------- */

typedef struct _ACC_ADDRESS {
    ULONG Info_Rec_Num;
    ULONG Record_Number;
    CHAR Info_Address[61];
} ACC_ADDRESS;

typedef struct _IMPORTFILE {
    ULONG Account_Ref;
    CHAR File_Name[1024];
    CHAR Import_Timestamp[30];
    CHAR Import_Date[11];
    CHAR Import_Time[15];
} IMPORTFILE;

typedef struct _TAXFORMS {
    ULONG Account_Ref;
    CHAR Form_Num[21];
} TAXFORMS;

typedef struct _TAXFORMDATA {
    LONG Record_Num;
    CHAR Form_Num[21];
    SHORT LineNum;
    CHAR Descrip[31];
} TAXFORMDATA;

typedef struct _ACC_TAXINFO {
    LONG FormData_Num;
    LONG AccInfo_Num;
} ACC_TAXINFO;

typedef struct _CLASS {
    ULONG Record_Number;
    CHAR Name[41];
    CHAR Descrip[41];
} CLASS;

typedef struct _BUDGET {
    ULONG Record_Number;
    ULONG Category;
    CHAR Begin_Date[11];
    CHAR End_Date[11];
    SHORT Month;
    SHORT Year;
    DOUBLE Amount;
} BUDGET;

typedef struct _MEMORIZED {
    ULONG Record_Number;
    USHORT Trans_Type;
    DOUBLE Amount;
    USHORT Cleared;
    CHAR Payee[41];
    CHAR Memo[41];
    USHORT Address;
    ULONG Category;
    CHAR Amort1PayDate[11];
    USHORT AmortYears;
    USHORT AmortNumPaid;
    USHORT AmortNumPer;
    DOUBLE AmortInterest;
    DOUBLE AmortBal;
    DOUBLE AmortOrgAmt;
} MEMORIZED;

/* The schedule of a memorized entry (TULVA_SCHEDULE, 40 bytes): what
 * posting it needs beside the MEMORIZED record. It is kept in the data file
 * right after its MEMORIZED record (at the record's position + 152), so
 * that the two are stored, freed and checked together; see
 * tulva_set_schedule. */
#define TULVA_PERIOD_NONE     0  /* no schedule */
#define TULVA_PERIOD_WEEKLY   1
#define TULVA_PERIOD_MONTHLY  2
#define TULVA_PERIOD_YEARLY   3

typedef struct _TULVA_SCHEDULE {
    ULONG Record_Number;   /* the MEMORIZED record's number */
    ULONG Account_Ref;     /* the account its entries go to */
    ULONG Transfer_Ref;    /* the other account of a transfer; 0 none */
    USHORT Period;         /* TULVA_PERIOD_... */
    USHORT Every;          /* periods from one entry to the next, 1 or more */
    CHAR Next_Date[11];    /* the next entry's date, stored form MM-DD-YYYY */
    CHAR Until_Date[11];   /* the last date an entry may have, or empty: no end */
    USHORT Day_Of_Month;   /* 1-31: the day a monthly or yearly schedule keeps
                              (a shorter month takes its last); 0: Next_Date's */
} TULVA_SCHEDULE;

typedef struct _GAS_REC {
    ULONG Record_Number;
    ULONG Account_Ref;
    ULONG Car_Ref;
    CHAR Acc_Date[11];
    ULONG Fuel_Type;
    DOUBLE Fuel_Amt;
    DOUBLE Fuel_Price;
    DOUBLE Cost;
    UCHAR Cleared;
    ULONG Category;
    DOUBLE Trip_ODO;
    DOUBLE Odometer;
    UCHAR Fill_UP;
} GAS_REC;

#pragma pack(pop)

/* ---- Connection, version and library boundary ------------------------ */

/**
 * Does nothing; kept for applications that call it first.
 * @return TULVA_OK.
 * Exported (ordinal 1).
 */
long DBStart(void);

/**
 * Opens the book in the current directory.
 *
 * Creates the directory KORVEL below the current directory and its data
 * file KORVEL/ZemDB.dat when they are missing, and opens the data file,
 * which stays open until DBDisconnect. The current directory is the same
 * afterwards. A second connect closes the first data file and opens it
 * again. Call it before any record operation. A write-ahead log left
 * behind (a process that died, a power cut) is written into the book's
 * files first, and a journal of an earlier build rolled back.
 *
 * @param[in] pszHost      Not used; may be NULL.
 * @param[in] pszErrorMsg  Not used and never written; may be NULL.
 * @return TULVA_OK when the data file is open; otherwise the platform code of
 *         the failed open, e.g. TULVA_PATH_NOT_FOUND (KORVEL could not be
 *         created), TULVA_ACCESS_DENIED (also a directory where the data
 *         file belongs), TULVA_TOO_MANY_OPEN; TULVA_INVALID_JOURNAL for a
 *         journal left behind that names a file not of the book; the
 *         platform code of a log left behind that could not be written
 *         into the files (it stays; the next connect tries again).
 * Exported (ordinal 2).
 */
long DBConnectFinance(PSZ pszHost, PSZ pszErrorMsg);

/**
 * Does nothing; a book is made by DBConnectFinance.
 * @param[in] pszDrive  Not used; may be NULL.
 * @return TULVA_OK.
 * Exported (ordinal 3).
 */
long DBMakeFinance(PSZ pszDrive);

/**
 * Closes the data file. isDBConnected keeps answering 1. Before, it
 * checkpoints the write-ahead log into the book's files and removes it
 * (see tulva_checkpoint), waiting for the book's lock at most the lock
 * timeout; when the lock does not come, or the checkpoint fails, the log
 * stays for the next connect or disconnect, and nothing is lost. Out of
 * memory it keeps the connection, and may be made again.
 * @return TULVA_OK, also when nothing was open.
 * Exported (ordinal 4).
 */
long DBDisconnect(void);

/**
 * Does nothing: every call stores its changes before it returns.
 * @return TULVA_OK.
 * Exported (ordinal 5).
 */
long DBCommit(void);

/**
 * Does nothing: there is nothing to roll back.
 * @return TULVA_OK.
 * Exported (ordinal 6).
 */
long DBRollback(void);

/**
 * Tells whether this process has ever connected.
 * @return 0 before the first successful DBConnectFinance, 1 from then on,
 *         also after DBDisconnect.
 * Exported (ordinal 7).
 */
SHORT isDBConnected(void);

/**
 * Reports the book format: "FLAT", major 1, minor 13.
 * @param[out] DB_Ver  Receives "FLAT" with its terminator in szDB (the rest
 *                     of szDB is left as it was), usVerMajor 1 and
 *                     usVerMinor 13.
 * @return TULVA_OK.
 * Static interface.
 */
long DBGetVersion(DB_VER *DB_Ver);

/* ---- Record store, free lists and counters --------------------------- */

/**
 * Takes the position for a new record from a free list.
 *
 * Pops the last position of the free list, or gives the end of the data file
 * when the list is empty.
 *
 * @param[in] szDelFile  Name of the free list, relative to the current
 *                       directory: "KORVEL\\Account.del" (accounts) or
 *                       "KORVEL\\AcctInfo.del" (transactions), in any
 *                       letter case. Any other name (or NULL) is taken as
 *                       a list that cannot be opened: the end of the data
 *                       file, and no file is touched.
 * @return The byte position in the data file (not a result code); 0 when no
 *         data file is open or a file operation failed (nothing is changed
 *         then).
 * Static interface.
 */
long DBGetDelRec(PSZ szDelFile);

/**
 * Reads the account counter: the last account number handed out.
 *
 * A book without one gets its counter here (a 4-byte cell at the end of the
 * data file and the file KORVEL/AccNum.idx), with the value 0.
 *
 * @param[out] ulCount  Receives the last number handed out, 0 when none.
 * @return TULVA_OK; TULVA_NOT_CONNECTED; TULVA_READ_FAULT for a damaged
 *         counter (a counter file of fewer than 4 bytes, or a cell outside the
 *         data file, which is never written there); another platform code
 *         (nothing changed).
 * Exported (ordinal 8).
 */
long DBNumAccounts(ULONG *ulCount);

/**
 * Hands out the next account number (1 for the first).
 * @param[out] ulCount  Receives the new number.
 * @return As DBNumAccounts.
 * Static interface.
 */
long DBNumAccountsNew(ULONG *ulCount);

/**
 * Reads the transaction counter, as DBNumAccounts the account counter.
 * @param[out] ulCount  Receives the last transaction number handed out.
 * @return As DBNumAccounts.
 * Static interface.
 */
long DBNumAccInfo(ULONG *ulCount);

/**
 * Hands out the next transaction number (1 for the first).
 * @param[out] ulCount  Receives the new number.
 * @return As DBNumAccounts.
 * Static interface.
 */
long DBNumAccInfoNew(ULONG *ulCount);

/* ---- Accounts -------------------------------------------------------- */

/**
 * Adds an entry to the holder/name index, at its place in key order.
 *
 * An entry of an equal key goes before the existing one. Index maintenance: DBInsertAccount and DBUpdateAccount keep the
 * account indexes; call these only to mend an index.
 *
 * @param[in] AcctIdx  The entry: record position (ulAccts), record number,
 *                     holder and name, every byte after a terminator zero.
 * @return TULVA_OK; a platform code (nothing added).
 * Static interface.
 */
long AddAccountIndex(ACCOUNT_IDX *AcctIdx);

/**
 * Removes the entry of a holder and name from the holder/name index.
 *
 * The first entry the search finds with that key goes; the index file is
 * removed with its last entry. A key the index does not hold changes
 * nothing. Index maintenance: DBInsertAccount and DBUpdateAccount keep the
 * account indexes; call these only to mend an index.
 *
 * @param[in] AcctIdx  The key: Holder and Name.
 * @return TULVA_OK, whether or not an entry was removed; a platform code
 *         (nothing removed).
 * Static interface.
 */
long DeleteAccountIndex(ACCOUNT_IDX *AcctIdx);

/**
 * Adds an entry to the account-number index, at its place in key order.
 * Index maintenance: DBInsertAccount and DBUpdateAccount keep the
 * account indexes; call these only to mend an index.
 *
 * @param[in] AcctNumIdx  The entry: record position, record number and
 *                        Account_Number, every byte after its terminator zero.
 * @return TULVA_OK; a platform code (nothing added).
 * Static interface.
 */
long AddAccountNumberIndex(ACCOUNTNUMBER_IDX *AcctNumIdx);

/**
 * Removes the entry of an account number from the account-number index.
 *
 * The index file is removed with its last entry. Index maintenance: DBInsertAccount and DBUpdateAccount keep the
 * account indexes; call these only to mend an index.
 *
 * @param[in,out] AcctNumIdx  The key, Account_Number; ulAccts receives the
 *                            position of the removed entry (unchanged when
 *                            none was removed).
 * @return TULVA_OK, whether or not an entry was removed; a platform code
 *         (nothing removed).
 * Static interface.
 */
long DeleteAccountNumberIndex(ACCOUNTNUMBER_IDX *AcctNumIdx);

/**
 * Stores a new account.
 *
 * Numbers it from the account counter, writes the record at a freed account
 * position or at the end of the data file (a freed position whose record
 * would not lie wholly inside the data file is dropped from the list), and
 * adds its entries to the holder/name and account-number indexes. Nothing
 * checks that the holder and name, or the account number, are new: look
 * them up first.
 *
 * @param[in,out] Account  The account, stored whole as given; receives its
 *                         Record_Number (the counter's low 16 bits).
 * @return TULVA_OK; TULVA_NOT_CONNECTED; a failure of the counter (as
 *         DBNumAccounts) or another platform code, in which case nothing is
 *         stored.
 * Exported (ordinal 18).
 */
long DBInsertAccount(ACCOUNT *Account);

/**
 * Finds an account by holder and name.
 *
 * The key is the two 41-byte fields, compared byte for byte after the bytes
 * behind each terminator are set to zero in the caller's record (so the
 * caller sees that change even when nothing is found).
 *
 * @param[in,out] Account  Account_Holder and Account_Name give the key; on
 *                         success the whole record is filled.
 * @return TULVA_OK, found; TULVA_NO_ROW, no such account (also in a book
 *         without accounts); TULVA_NOT_CONNECTED; a platform code: the index
 *         or the record could not be read.
 * Exported (ordinal 19).
 */
long DBSelectAccount(ACCOUNT *Account);

/**
 * Finds an account by its Account_Number (zero-filled as DBSelectAccount does).
 * @param[in,out] Account  Account_Number gives the key; on success the whole
 *                         record is filled.
 * @return TULVA_OK, found; TULVA_NO_ROW, no such account (also in a book
 *         without accounts); TULVA_NOT_CONNECTED; a platform code: the index
 *         or the record could not be read.
 * Static interface.
 */
long DBSelectAccountNumber(ACCOUNT *Account);

/**
 * Finds an account of a holder: one of them, not necessarily the first.
 * @param[in,out] Account  Account_Holder gives the key (zero-filled); on
 *                         success the whole record is filled.
 * @return TULVA_OK, found; TULVA_NO_ROW, no such account (also in a book
 *         without accounts); TULVA_NOT_CONNECTED; a platform code: the index
 *         or the record could not be read.
 * Static interface.
 */
long DBSelectAccountHolder(ACCOUNT *Account);

/**
 * Finds an account by its Record_Number.
 * @param[in,out] Account  Record_Number gives the account; on success the
 *                         whole record is filled.
 * @return TULVA_OK, found; TULVA_NO_ROW, no such account (also in a book
 *         without accounts); TULVA_NOT_CONNECTED; a platform code: the index
 *         or the record could not be read.
 * Static interface.
 */
long DBSelectAccountFromNumber(ACCOUNT *Account);

/**
 * Looks up the Record_Number of an account by holder and name.
 * @param[in,out] Account  Account_Holder and Account_Name give the key (the
 *                         caller's fields are not zero-filled); on success
 *                         only Record_Number is written.
 * @return As DBSelectAccount.
 * Exported (ordinal 25).
 */
long DBSelectAccountRecNum(ACCOUNT *Account);

/**
 * Rewrites an account, found by its Record_Number.
 *
 * The stored record is replaced whole, Account_Balance included: start from
 * the record as selected. When the holder, name or account number change,
 * the account's index entries move with them.
 *
 * @param[in] Account  The account as it is to be stored.
 * @return TULVA_OK; TULVA_NO_ROW, no account has that number;
 *         TULVA_NOT_CONNECTED; a platform code (nothing changed).
 * Static interface.
 */
long DBUpdateAccount(ACCOUNT *Account);

/**
 * Opens the account cursor on every account, in holder, then name order.
 *
 * The three account cursors share one set of state: opening any of them
 * replaces the open one, and their fetch and close functions are
 * interchangeable. The rows are read at the open; the cursor holds them
 * until its close.
 *
 * @return TULVA_OK (also for a cursor without rows); TULVA_NOT_CONNECTED; a
 *         platform code: the index or a row could not be read, and the open
 *         cursor stays as it was.
 * Exported (ordinal 9).
 */
long DBOpenAllAccountCursor(void);

/**
 * Fetches the next account of the account cursor.
 * @param[out] Account  Receives the next row.
 * @return TULVA_OK; TULVA_NO_ROW when no row is left, or after the close.
 * Exported (ordinal 10).
 */
long DBFetchAllAccountsCursor(ACCOUNT *Account);

/**
 * Closes the account cursor and frees its rows.
 * @return TULVA_OK.
 * Exported (ordinal 11).
 */
long DBCloseAllAccountCursor(void);

/**
 * Opens the account cursor on one account per holder: each holder's first by name.
 *
 * Accounts with an empty holder give no row. The three account cursors share one set of state: opening any of them
 * replaces the open one, and their fetch and close functions are
 * interchangeable. The rows are read at the open; the cursor holds them
 * until its close.
 *
 * @return TULVA_OK (also for a cursor without rows); TULVA_NOT_CONNECTED; a
 *         platform code: the index or a row could not be read, and the open
 *         cursor stays as it was.
 * Exported (ordinal 12).
 */
long DBOpenAccountHolderCursor(void);

/**
 * Fetches the next row of the account cursor (as DBFetchAllAccountsCursor).
 * @param[out] Account  Receives the next row.
 * @return TULVA_OK; TULVA_NO_ROW when no row is left.
 * Exported (ordinal 13).
 */
long DBFetchAccountHolderCursor(ACCOUNT *Account);

/**
 * Closes the account cursor (as DBCloseAllAccountCursor).
 * @return TULVA_OK.
 * Exported (ordinal 14).
 */
long DBCloseAccountHolderCursor(void);

/**
 * Opens the account cursor on the accounts of one holder, in name order.
 *
 * The three account cursors share one set of state: opening any of them
 * replaces the open one, and their fetch and close functions are
 * interchangeable. The rows are read at the open; the cursor holds them
 * until its close.
 *
 * @param[in,out] Account  Account_Holder selects the holder; the bytes after
 *                         its terminator are set to zero, and Account_Name is
 *                         cleared to all zero bytes.
 * @return TULVA_OK (also for a cursor without rows); TULVA_NOT_CONNECTED; a
 *         platform code: the index or a row could not be read, and the open
 *         cursor stays as it was.
 * Exported (ordinal 15).
 */
long DBOpenAccountNameByHolderCursor(ACCOUNT *Account);

/**
 * Fetches the next row of the account cursor (as DBFetchAllAccountsCursor).
 * @param[out] Account  Receives the next row.
 * @return TULVA_OK; TULVA_NO_ROW when no row is left.
 * Exported (ordinal 16).
 */
long DBFetchAccountNameByHolderCursor(ACCOUNT *Account);

/**
 * Closes the account cursor (as DBCloseAllAccountCursor).
 * @return TULVA_OK.
 * Exported (ordinal 17).
 */
long DBCloseAccountNameByHolderCursor(void);

/**
 * Names an account type: 1 CHECKING, 2 SAVINGS, 3 CREDIT CARD, 4 CASH,
 * 5 MONEY MARKET, 6 LIABILITY, 7 ASSET, 8 INVESTMENT, 9 SHARES, 10 RETAIL
 * STORE, 11 GAS STATION, 12 CAR.
 * @param[in,out] Account_Types  Record_Number gives the type; Description
 *                               receives its name with the terminator (later
 *                               bytes stay as they were).
 * @return TULVA_OK; TULVA_NO_ROW for a number outside 1 to 12 (Description
 *         untouched).
 * Exported (ordinal 20).
 */
long DBSelectAccount_Type(ACCOUNT_TYPES *Account_Types);

/**
 * Finds the number of an account type by its name (exact, upper case).
 * @param[in,out] Account_Types  Description gives the name; Record_Number
 *                               receives the type number, or 0.
 * @return TULVA_OK; TULVA_NO_ROW when no type has that name.
 * Static interface.
 */
long DBSelectAccount_TypeByDescrip(ACCOUNT_TYPES *Account_Types);

/**
 * Counts the account types.
 * @param[out] ulCount  Receives 12.
 * @return TULVA_OK.
 * Exported (ordinal 21).
 */
long DBNumAccount_Type(ULONG *ulCount);

/**
 * Opens the account-type cursor at type 1.
 * @return TULVA_OK.
 * Exported (ordinal 22).
 */
long DBOpenAccount_TypesCursor(void);

/**
 * Fetches the next account type, as DBSelectAccount_Type does for it.
 * @param[out] Account_Types  Receives Record_Number and Description.
 * @return TULVA_OK for types 1 to 12; TULVA_NO_ROW after the last.
 * Exported (ordinal 23).
 */
long DBFetchAccount_TypesCursor(ACCOUNT_TYPES *Account_Types);

/**
 * Closes the account-type cursor; open it again before the next fetch.
 * @return TULVA_OK.
 * Exported (ordinal 24).
 */
long DBCloseAccount_TypesCursor(void);

/* ---- Transactions ---------------------------------------------------- */

/**
 * Stores a transaction of an account, with its running balance.
 *
 * Normalises the date (as DateFix1 with Days 0), writes the record at a
 * freed transaction position (one whose record would lie wholly inside the
 * data file) or at the end of the data file, adds it to the record-number
 * and account-and-date indexes, raises the account's Account_Balance by the
 * amount and every later running balance of the account. The stored
 * record's Balance is the running balance after it and its Trans_Num its
 * sequence within the day (0 for the day's first; the caller's value when
 * it is the account's first). A date that DateFix1 cannot read stores
 * nothing and takes no number. An account that does not exist gets no
 * balance (the speaker beeps). To make
 * a transfer, store one side, then name the other account in CrossHolder
 * and CrossName through DBUpdateAccountInfo, which stores the other side
 * and links the two.
 *
 * @param[in,out] Acc_Info  The transaction: Account_Ref (the account's
 *                          Record_Number), Acc_Date (free-form text of
 *                          at most 10 characters), Amount and the others,
 *                          stored as given. Receives the normalised Acc_Date,
 *                          Balance 0.0 and, with bUpdate 1, its new
 *                          Record_Number.
 * @param[in] bUpdate       1: number the transaction from the transaction
 *                          counter; anything else: keep Acc_Info's
 *                          Record_Number (storing an existing transaction
 *                          again).
 * @param[in] pszError      Not used and never written; may be NULL.
 * @return TULVA_OK; TULVA_INVALID_PARAMETER, a date DateFix1 cannot read;
 *         TULVA_NOT_CONNECTED; a failure of the counter (as DBNumAccounts) or
 *         another platform code. On every result but TULVA_OK nothing is
 *         stored.
 * Exported (ordinal 27).
 */
long DBInsertAccountInfo(ACC_INFO *Acc_Info, BOOL bUpdate, PSZ pszError);

/**
 * Adds an amount to the Account_Balance of a transaction's account.
 *
 * An account that does not exist changes nothing; the speaker beeps.
 *
 * @param[in] Acc_Info  Only Account_Ref is read.
 * @param[in] dAmount   The amount to add (negative to lower).
 * @return TULVA_OK, also when the account was not found; TULVA_NOT_CONNECTED;
 *         a platform code (nothing changed).
 * Static interface.
 */
long DBUpdateAccountBalance(ACC_INFO *Acc_Info, double dAmount);

/**
 * Stores the transfer link of a transaction: its CrossAcc and CrossNum.
 *
 * No other stored field changes.
 *
 * @param[in] Acc_Info  Record_Number names the stored transaction; CrossAcc
 *                      and CrossNum are copied into it.
 * @return TULVA_OK (also when no transaction has that number);
 *         TULVA_NOT_CONNECTED; a platform code (nothing changed).
 * Static interface.
 */
long DBUpdateAccountInfoCross(ACC_INFO *Acc_Info);

/**
 * Counts the transactions of an account.
 * @param[in,out] Acc_Info  Account_Ref names the account; Record_Number
 *                          receives the count.
 * @return TULVA_OK; a platform code: the account-and-date index could not be
 *         read (nothing written then). Needs no connection: it reads no
 *         record.
 * Exported (ordinal 28).
 */
long DBSelectAccount_InfoCount(ACC_INFO *Acc_Info);

/**
 * Finds a transaction by its Record_Number.
 * @param[in,out] Acc_Info  Record_Number names the transaction; on success
 *                          the whole stored record (300 bytes) is copied in.
 * @return TULVA_OK; TULVA_NO_ROW, no such transaction; TULVA_NOT_CONNECTED; a
 *         platform code: the index or the record could not be read (the
 *         caller's record is as it was).
 * Static interface.
 */
long DBSelectAccount_Info(ACC_INFO *Acc_Info);

/**
 * Opens the transaction cursor on one account's transactions, in date order.
 *
 * Entries of one day keep the order in which they were stored. The rows are
 * read at the open: the cursor is the account as it was then, whatever this
 * or another process changes before the fetches (tulva_select_entries reads
 * a window of a large account instead). Opening again replaces the cursor.
 *
 * @param[in] Acc_Info  Account_Ref names the account.
 * @return TULVA_OK, also for an account without transactions;
 *         TULVA_NOT_CONNECTED; a platform code: the index or a record could
 *         not be read (no rows then).
 * Exported (ordinal 29).
 */
long DBOpenAccount_InfoCursor(ACC_INFO *Acc_Info);

/**
 * Fetches the next transaction of the transaction cursor.
 * @param[out] Acc_Info  Receives the next row: the record with its running
 *                       Balance.
 * @return TULVA_OK; TULVA_NO_ROW when no row is left, or after the close.
 * Exported (ordinal 30).
 */
long DBFetchAccount_InfoCursor(ACC_INFO *Acc_Info);

/**
 * Closes the transaction cursor and frees its rows.
 * @return TULVA_OK.
 * Exported (ordinal 31).
 */
long DBCloseAccount_InfoCursor(void);

/**
 * Changes a stored transaction; a transfer's other side follows.
 *
 * Compares the transaction as stored with the edited copy and applies each
 * difference: payee, memo, check number, cleared mark and category to both
 * sides; a new date by deleting and storing the transaction (and its other
 * side) again under the same numbers; a new amount to the running balances
 * and account balances of both sides (the other side takes the negated
 * amount); a new CrossHolder and CrossName by removing the old other side
 * and storing a new one in the account they name (none when they name no
 * account). Running balances are rewritten as the chain (each the one before
 * plus its own amount), the account balances moving with them. When a step
 * fails, nothing is changed.
 *
 * @param[in,out] Acc_Info1  The transaction as stored (from
 *                           DBSelectAccount_Info or a cursor); updated in place
 *                           to what is stored afterwards, its CrossAcc and
 *                           CrossNum included.
 * @param[in] Acc_Info2      The edited copy of it.
 * @param[in] pszChkImg      Not used (check images are not stored); may be
 *                           NULL.
 * @return TULVA_OK; TULVA_INVALID_PARAMETER, a new date DateFix1 cannot read;
 *         TULVA_NOT_CONNECTED; a platform code. On every result but TULVA_OK
 *         nothing is changed.
 * Static interface.
 */
long DBUpdateAccountInfo(ACC_INFO *Acc_Info1, ACC_INFO *Acc_Info2, PSZ pszChkImg);

/**
 * Deletes a transaction.
 *
 * Removes it from both indexes, puts its position on the free list for
 * reuse, and rewrites every later running balance of the account as the one
 * before plus its own amount, the account's Account_Balance moving with
 * them: they are exactly what storing the other transactions in order
 * gives. The other side of a transfer stays: delete it with a second call
 * (its number is in CrossNum).
 *
 * @param[in,out] Acc_Info  Record_Number names the transaction; on success
 *                          the deleted record's stored bytes are copied in.
 * @return TULVA_OK; TULVA_NO_ROW, no such transaction; TULVA_NOT_CONNECTED; a
 *         platform code (nothing deleted).
 * Exported (ordinal 40).
 */
long DBDeleteAccountInfo(ACC_INFO *Acc_Info);

/**
 * Removes a transaction's entry from the record-number index only.
 *
 * A step of DBDeleteAccountInfo, for mending an index.
 *
 * @param[in] Acc_Info  Record_Number names the entry.
 * @return TULVA_OK, removed; a platform code (nothing removed);
 *         otherwise, no such entry: the signed difference between the number
 *         and that of the entry where the search ended (-1 for an empty
 *         index), never 0.
 * Static interface.
 */
long DBDeleteAccInfoRecNum(ACC_INFO *Acc_Info);

/**
 * Removes a transaction's entry from the account-and-date index, and its amount
 * from the balances.
 *
 * A step of DBDeleteAccountInfo: the entry of the record at ulRecPos among
 * the entries of its account and day goes, and the later running balances
 * are rewritten as the chain, the account's Account_Balance moving with
 * them.
 *
 * @param[in] Acc_Info  Account_Ref, Acc_Date (stored form) and Amount of the
 *                      transaction.
 * @param[in] ulRecPos  Byte position of its record in the data file.
 * @return TULVA_OK, removed; TULVA_NOT_CONNECTED; a platform code (nothing
 *         changed); TULVA_MISSING_ENTRY (-100) when the account and day have
 *         entries but none at ulRecPos (the speaker beeps); -1 or 1 when the
 *         account and day have no entry at all.
 * Static interface.
 */
long DBDeleteAccInfoRefDate(ACC_INFO *Acc_Info, ULONG ulRecPos);

/* ---- Categories ------------------------------------------------------ */

/**
 * Stores a new category.
 *
 * Numbers it from the category counter, appends the record to the data file
 * and adds an entry to the parent-and-name and the type-and-name index. The
 * indexes keep the parent, type and name of the insertion.
 *
 * @param[in,out] Category  Parent (0 for the top level), Name, Descrip,
 *                          Cat_Type, Budget and Tax_Schedule, stored as given;
 *                          receives its Record_Number.
 * @return TULVA_OK; TULVA_NOT_CONNECTED; a platform code, of the counter file
 *         or an index (nothing stored).
 * Static interface.
 */
long DBInsertCategory(CATEGORY *Category);

/**
 * Rewrites a category, found by its Record_Number.
 *
 * The stored record is replaced whole; the index entries keep the values of
 * the insertion, so a changed Parent or Name is not what the name lookups
 * and DBSelectNumCategory see.
 *
 * @param[in] Category  The category as it is to be stored.
 * @return TULVA_OK when written; TULVA_OK without writing when the book has no
 *         categories; TULVA_NO_ROW when no category has that number;
 *         TULVA_NOT_CONNECTED; a platform code (nothing changed).
 * Static interface.
 */
long DBChangeCategory(CATEGORY *Category);

/**
 * Reserved: stores nothing. Categories are not deleted.
 * @param[in] Category  Not used; may be NULL.
 * @return TULVA_OK.
 * Static interface.
 */
long DBDeleteCategory(CATEGORY *Category);

/**
 * Finds a category by parent and name.
 *
 * The exact name when there is one, else the first name under the parent
 * (in byte order) that begins with the given text.
 *
 * @param[in,out] Category  Parent and Name give the key; on success the
 *                          whole record is filled.
 * @return TULVA_OK; TULVA_NO_ROW, no match; TULVA_NOT_CONNECTED; a platform
 *         code: the index or the record could not be read.
 * Static interface.
 */
long DBSelectCategoryName(CATEGORY *Category);

/**
 * Finds a category by its Record_Number.
 * @param[in,out] Category  Record_Number names the category; on success the
 *                          whole record is filled.
 * @return TULVA_OK; TULVA_NO_ROW, no such category; TULVA_NOT_CONNECTED; a
 *         platform code: the index or the record could not be read.
 * Static interface.
 */
long DBSelectCategory(CATEGORY *Category);

/**
 * Counts the children of a category (by the parent given at their insertion).
 * @param[in] Category  Record_Number names the parent (0 for the top level).
 * @param[out] ulTemp   Receives the count; 0 on failure.
 * @return TULVA_OK; a platform code: the index could not be read (ulTemp is 0
 *         then). Needs no connection: it reads no record.
 * Static interface.
 */
long DBSelectNumCategory(CATEGORY *Category, ULONG *ulTemp);

/**
 * Reserved: stores nothing.
 * @param[in] sRecordNum  Not used and not written; may be NULL.
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBSelectCategoryCount(short *sRecordNum);

/**
 * Makes the full name of a category: its ancestors' names and its own,
 * joined by ":" (Auto:Car:Fuel), each without trailing blanks.
 *
 * The name holds at most 255 characters: ancestors that would make it
 * longer are left off, as is the rest of a chain of parents that comes back
 * on itself or names a missing category.
 *
 * @param[in,out] Category  Record_Number names the category. Used as work
 *                          storage: on return it holds the last ancestor
 *                          read, its Name trimmed.
 * @param[out] pszMyName    Buffer of at least 256 bytes; receives the full
 *                          name, or the empty text on failure.
 * @return TULVA_OK; TULVA_NO_ROW when the category is not found;
 *         TULVA_NOT_CONNECTED; a platform code: an index or a record could not
 *         be read.
 * Static interface.
 */
long DBMakeCategoryName(CATEGORY *Category, PSZ pszMyName);

/**
 * Opens the category cursor on the children of a category.
 *
 * Children are chosen by the Parent of their stored records, in the order
 * of type, then name. Opening again replaces the cursor.
 *
 * @param[in] Category  Record_Number names the parent (0 for the top level).
 * @return TULVA_OK; TULVA_NO_ROW when the book has no categories (the open
 *         cursor stays as it was); TULVA_NOT_CONNECTED; a platform code: the
 *         index or a record could not be read (the open cursor stays as it
 *         was).
 * Static interface.
 */
long DBOpenCategoryCursor(CATEGORY *Category);

/**
 * Fetches the next category of the category cursor, read afresh from the
 * data file.
 * @param[out] Category  Receives the record.
 * @return TULVA_OK; TULVA_NO_ROW when no category is left;
 *         TULVA_NOT_CONNECTED; a platform code: the record could not be read.
 * Static interface.
 */
long DBFetchCategoryCursor(CATEGORY *Category);

/**
 * Closes the category cursor and frees its list.
 * @return TULVA_OK.
 * Static interface.
 */
long DBCloseCategoryCursor(void);

/* ---- Date text ------------------------------------------------------- */

/**
 * Turns a date as a person types it into the stored form MM-DD-YYYY.
 *
 * Reads numbers with any separators (3/5/96, 1996-03-05, 030596), month
 * names and their abbreviations (Mar 5 96, 5 March 1996), weekday names with
 * LAST, THIS or NEXT, and YESTERDAY, TODAY and TOMORROW, without regard to
 * letter case. A missing year is the current one; a two-digit year above
 * 80 is 19xx, and the compact forms (MMDDYY, MDDYY) read 00 to 79 as 20xx.
 * Reads the clock.
 *
 * @param[in,out] Date      Buffer of at least 11 bytes holding the text. It
 *                          is upper-cased; on results 1 to 9 and 264 it
 *                          holds the stored form. On the other failures it
 *                          may be partly rewritten.
 * @param[out] btrvDate     Buffer of at least 9 bytes: YYYYMMDD on results
 *                          1 to 9 and 264; for an empty text "00000000"
 *                          (Days 0) or "99999999"; otherwise empty.
 * @param[in] Days          0: a missing day is the month's first; otherwise
 *                          its last.
 * @param[out] NameDate     Buffer of at least 12 bytes: "Mar 05 1996" on
 *                          results 1 to 9; otherwise untouched.
 * @return Not a TULVA_ code. How the date was given: 1 month name and day,
 *         2 month name, day and year, 3 month name and year, 4 month name
 *         only, 5 month and day, 6 month, day and year (also every weekday
 *         and day word), 7 month and year, 8 month only, 9 compact digits.
 *         Why it was not understood: 257 empty text, 258 a word that is no
 *         month, 259 a month abbreviation too short, 260 two years, 261 a
 *         number of more than four digits, 262 a day beyond the month, 263 a
 *         compact month outside 1 to 12, 264 not a calendar date (year outside
 *         1000 to 9999, or 29 February of a common year), 265 more than three
 *         numbers, 266 a number left over or no month, 267 a number of three
 *         digits.
 * Static interface.
 */
long DateFix1(PSZ Date, PSZ btrvDate, long Days, PSZ NameDate);

/**
 * Gives the day number of a stored date, the date key of the transaction
 * index.
 *
 * Counts every fourth year as a leap year and adds the day without checking
 * it against the month: the numbers sort in calendar order but are not a
 * calendar's day count.
 *
 * @param[in] Date1  A date in the stored form MM-DD-YYYY.
 * @return The day number (not a result code); 0 when the text is not exactly
 *         ten characters long.
 * Static interface.
 */
long NumberDate1(PSZ Date1);

/**
 * Cuts the trailing blanks off a text in place; a text of blanks keeps its
 * first.
 * @param[in,out] pszTemp  The text.
 * @return 0.
 * Static interface.
 */
short Trim(PSZ pszTemp);

/* ---- Ancillary tables ------------------------------------------------ */

/**
 * Stores a split line: a part of an amount with its own category and memo.
 *
 * Numbers it from the split counter, appends it to the data file and adds an
 * entry to the split index, ordered by Account_Ref. tulva_select_splits
 * reads the lines of a reference back.
 *
 * @param[in,out] Split_Info  Account_Ref (the reference that groups the
 *                            lines of one split), Category, Memo, Amount and
 *                            Memorized, stored as given; receives its
 *                            Record_Number.
 * @return TULVA_OK; TULVA_NOT_CONNECTED; a platform code, of the counter file
 *         or the index (nothing stored).
 * Exported (ordinal 38).
 */
long DBInsertSplitInfo(SPLIT_INFO *Split_Info);

/**
 * Reserved: stores nothing (the cursor over transfers across accounts).
 * @param[in] Acc_Info  Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBOpenCrossAccCursor(ACC_INFO *Acc_Info);

/**
 * Reserved: stores nothing (the cursor over transfers across accounts).
 * @param[in] Acc_Info  Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBFetchCrossAccCursor(ACC_INFO *Acc_Info);

/**
 * Reserved: stores nothing (the cursor over transfers across accounts).
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBCloseCrossAccCursor(void);

/**
 * Reserved: stores nothing (addresses of transactions).
 * @param[in] Acc_Address  Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Exported (ordinal 32).
 */
long DBInsertAcc_Address(ACC_ADDRESS *Acc_Address);

/**
 * Reserved: stores nothing (records of imported files).
 * @param[in] ImportFile  Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Exported (ordinal 33).
 */
long DBInsertImportFile(IMPORTFILE *ImportFile);

/**
 * Reserved: stores nothing (records of imported files).
 * @param[in] ImportFile  Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Exported (ordinal 34).
 */
long DBSelectImportFile(IMPORTFILE *ImportFile);

/**
 * Reserved: stores nothing (check images).
 * @param[in] pszFileName  Not used; may be NULL.
 * @param[in] ulLen        Not used.
 * @param[in] Account_Ref  Not used.
 * @return TULVA_NO_ROW.
 * Exported (ordinal 35).
 */
long DBInsertChkImg(PSZ pszFileName, ULONG ulLen, ULONG Account_Ref);

/**
 * Reserved: stores nothing (check images).
 * @param[in] Account_Ref  Not used.
 * @param[in] pszFileName  Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Exported (ordinal 36).
 */
long DBGetChkImg(ULONG Account_Ref, PSZ pszFileName);

/**
 * Reserved: stores nothing (check images).
 * @param[in] Account_Ref  Not used.
 * @param[in] usCount      Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Exported (ordinal 37).
 */
long DBGetChkCount(ULONG Account_Ref, USHORT *usCount);

/**
 * Reserved: stores nothing (check images).
 * @param[in] Account_Ref  Not used.
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBDeleteChkImage(ULONG Account_Ref);

/**
 * Reserved: stores nothing (tax forms).
 * @param[in] TaxForms  Not used; may be NULL.
 * @return TULVA_OK.
 * Exported (ordinal 39).
 */
long DBInsertTaxForm(TAXFORMS *TaxForms);

/**
 * Reserved: stores nothing (tax forms).
 * @param[in] TaxForms  Not used; may be NULL.
 * @return TULVA_OK.
 * Static interface.
 */
long DBOpenTaxFormsCursor(TAXFORMS *TaxForms);

/**
 * Reserved: stores nothing (tax forms).
 * @param[in] TaxForms  Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBFetchTaxFormsCursor(TAXFORMS *TaxForms);

/**
 * Reserved: stores nothing (tax forms).
 * @return TULVA_OK.
 * Static interface.
 */
long DBCloseTaxFormsCursor(void);

/**
 * Reserved: stores nothing (tax form lines).
 * @param[in] TaxFormData  Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBTaxFormDataCount(TAXFORMDATA *TaxFormData);

/**
 * Reserved: stores nothing (tax form lines).
 * @param[in] TaxFormData  Not used; may be NULL.
 * @return TULVA_OK.
 * Static interface.
 */
long DBOpenTaxFormDataCursor(TAXFORMDATA *TaxFormData);

/**
 * Reserved: stores nothing (tax form lines).
 * @param[in] TaxFormData  Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBFetchTaxFormDataCursor(TAXFORMDATA *TaxFormData);

/**
 * Reserved: stores nothing (tax form lines).
 * @return TULVA_OK.
 * Static interface.
 */
long DBCloseTaxFormDataCursor(void);

/**
 * Reserved: stores nothing (the tax lines of transactions).
 * @param[in] Acc_TaxInfo  Not used; may be NULL.
 * @return TULVA_OK.
 * Static interface.
 */
long DBInsertAccTaxInfo(ACC_TAXINFO *Acc_TaxInfo);

/**
 * Finds a class by its name.
 *
 * Classes are tags: a name, unique in the book, with a description.
 *
 * @param[in,out] Class  Name gives the key (the exact name, bytes compared);
 *                       on success the whole record is filled.
 * @return TULVA_OK; TULVA_NO_ROW, no class has that name;
 *         TULVA_INVALID_PARAMETER for NULL; TULVA_NOT_CONNECTED; a platform
 *         code: the index or the record could not be read.
 * Static interface.
 */
long DBSelectClassName(CLASS *Class);

/**
 * Stores a new class.
 *
 * Numbers it from the class counter, appends the record to the data file
 * and adds an entry to the class-name index ("KORVEL\ClsName.idx").
 *
 * @param[in,out] Class  Name (not empty, unique in the book) and Descrip,
 *                       stored as given; receives its Record_Number.
 * @return TULVA_OK; TULVA_INVALID_PARAMETER for NULL, an empty Name or a
 *         Name a class has already (nothing stored); TULVA_NOT_CONNECTED; a
 *         platform code, of the counter file or the index (nothing stored).
 * Static interface.
 */
long DBInsertClass(CLASS *Class);

/**
 * Reads a budget by its number.
 *
 * @param[in,out] Budget  Record_Number gives the key; on success the whole
 *                        record is filled.
 * @return TULVA_OK; TULVA_NO_ROW, no budget has that number;
 *         TULVA_INVALID_PARAMETER for NULL; TULVA_NOT_CONNECTED; a platform
 *         code: the index or the record could not be read.
 * Static interface.
 */
long DBSelectBudget(BUDGET *Budget);

/**
 * Stores a new budget: the amount planned for a category in a month, or in
 * a whole year.
 *
 * Numbers it from the budget counter ("KORVEL\BudRecNo.idx"), writes the
 * record at a position from the budget free list ("KORVEL\Budget.del") or
 * at the end of the data file, and adds an entry to the budget index
 * ("KORVEL\BudCat.idx", by category, year and month). A book gets these
 * files with its first budget. Several budgets may share a category, month
 * and year; the queries add them up.
 *
 * @param[in,out] Budget  Category (the Record_Number of a stored category),
 *                        Month (1-12 for that month, 0 for the whole year),
 *                        Year (1-9999), Amount, and Begin_Date and End_Date
 *                        (texts for the caller, stored as given, not read);
 *                        receives its Record_Number.
 * @return TULVA_OK; TULVA_INVALID_PARAMETER for NULL, a Month or Year out of
 *         range, or a Category that no category has (nothing stored);
 *         TULVA_NOT_CONNECTED; a platform code (nothing stored).
 * Static interface.
 */
long DBInsertBudget(BUDGET *Budget);

/**
 * Stores a new memorized entry: an entry kept to be entered again, such as
 * a rent, a salary or a loan's payment (the Amort... fields hold the loan's
 * terms, stored as given).
 *
 * Numbers it from the memorized counter ("KORVEL\MemRecNo.idx"), writes the
 * record, and after it an empty schedule (TULVA_SCHEDULE), at a position
 * from the free list ("KORVEL\Memorized.del") or at the end of the data
 * file, and adds an entry to the number index ("KORVEL\MemNum.idx"). A
 * book gets these files with its first memorized entry.
 *
 * @param[in,out] Memorized  Every field but Record_Number, stored as given;
 *                           receives its Record_Number.
 * @return TULVA_OK; TULVA_INVALID_PARAMETER for NULL; TULVA_NOT_CONNECTED; a
 *         platform code (nothing stored).
 * Static interface.
 */
long DBInsertMemorized(MEMORIZED *Memorized);

/**
 * Reads a memorized entry by its number.
 *
 * @param[in,out] Memorized  Record_Number gives the key; on success the
 *                           whole record is filled.
 * @return TULVA_OK; TULVA_NO_ROW, no memorized entry has that number;
 *         TULVA_INVALID_PARAMETER for NULL; TULVA_NOT_CONNECTED; a platform
 *         code: the index or the record could not be read.
 * Static interface.
 */
long DBSelectMemorized(MEMORIZED *Memorized);

/**
 * Opens the budget-values cursor on the budgets of one category.
 *
 * The rows are the category's budgets, read at the open, in the order of
 * Year, Month (a year's budget, Month 0, first) and Record_Number. Opening
 * it again replaces the rows.
 *
 * @param[in] Budget  Category names the category; the other fields are not
 *                    read.
 * @return TULVA_OK when there is at least one row; TULVA_NO_ROW when there
 *         is none (the cursor is open and empty); TULVA_INVALID_PARAMETER for
 *         NULL; TULVA_NOT_CONNECTED; a platform code (the cursor is as it
 *         was).
 * Static interface.
 */
long DBOpenBudgetValuesCursor(BUDGET *Budget);

/**
 * Fetches the next row of the budget-values cursor.
 *
 * @param[out] Budget  Receives the budget.
 * @return TULVA_OK; TULVA_NO_ROW at the end (or when no cursor is open);
 *         TULVA_INVALID_PARAMETER for NULL.
 * Static interface.
 */
long DBFetchBudgetValuesCursor(BUDGET *Budget);

/**
 * Closes the budget-values cursor and frees its rows.
 *
 * @return TULVA_OK, also when it was not open.
 * Static interface.
 */
long DBCloseBudgetValuesCursor(void);

/**
 * Reserved: stores nothing (fuel records).
 * @param[in] Gas_Rec  Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBInsertGas_Rec(GAS_REC *Gas_Rec);

/**
 * Opens the budget-data cursor on the budget lines of a period: one line
 * per category that has budgets in it, in the order of category numbers,
 * with their amounts added up.
 *
 * The period is every month from szBegin's to szEnd's, both included. A
 * month's budget counts when its month is one of them; a year's budget
 * (Month 0) when all twelve months of its year are. Opening it again
 * replaces the lines.
 *
 * @param[in] szBegin  First day of the period, stored form MM-DD-YYYY (only
 *                     the month and year are read).
 * @param[in] szEnd    Last day of the period, stored form MM-DD-YYYY.
 * @return TULVA_OK when there is at least one line; TULVA_NO_ROW when there
 *         is none (the cursor is open and empty); TULVA_INVALID_PARAMETER for
 *         NULL, a text that is not in the stored form, or an end before the
 *         beginning; TULVA_NOT_CONNECTED; a platform code (the cursor is as
 *         it was).
 * Static interface.
 */
long DBBudgets(PSZ szBegin, PSZ szEnd);

/**
 * Fetches the next line of the budget-data cursor.
 *
 * The category's name and parent are read at the open; a budget whose
 * category is not stored (damage) gives an empty name and parent 0.
 *
 * @param[out] szName   Receives the category's Name (at least 41 bytes); may
 *                      be NULL.
 * @param[out] sCat     Receives the category's number (cut to 16 bits); may
 *                      be NULL.
 * @param[out] dAmount  Receives the sum of its budgets in the period; may be
 *                      NULL.
 * @param[out] sParent  Receives the category's Parent (cut to 16 bits); may
 *                      be NULL.
 * @return TULVA_OK; TULVA_NO_ROW at the end (or when no cursor is open).
 * Static interface.
 */
long DBFetchBudgetDataCursor(PSZ szName, short *sCat, double *dAmount, short *sParent);

/**
 * Closes the budget-data cursor and frees its lines.
 *
 * @return TULVA_OK, also when it was not open.
 * Static interface.
 */
long DBCloseBudgetDataCursor(void);

/**
 * Reserved: stores nothing (category names by number).
 * @param[in] sCategory  Not used.
 * @param[in] pszName    Not used; may be NULL.
 * @param[in] psParent   Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBCategoryName(short sCategory, PSZ pszName, short *psParent);

/**
 * The amount budgeted for a category in a month and year: the sum of the
 * category's budgets of exactly that Month and Year (sMonth 0: of its
 * budgets for the whole year).
 *
 * @param[in]  sCat     The category's number, read as 0-65535 (a number
 *                      above 32767 is passed as the short it is cut to).
 * @param[in]  sMonth   0-12.
 * @param[in]  sYear    1-9999.
 * @param[out] dAmount  Receives the sum; 0 when there is no such budget.
 * @return TULVA_OK when there is at least one such budget; TULVA_NO_ROW when
 *         there is none; TULVA_INVALID_PARAMETER for a NULL dAmount or a
 *         month or year out of range; TULVA_NOT_CONNECTED; a platform code
 *         (*dAmount is not written).
 * Static interface.
 */
long DBBudgetMonthYearAmount(short sCat, short sMonth, short sYear, double *dAmount);

/**
 * Reserved: stores nothing (the cursor over all categories).
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBCategoryAllData(void);

/**
 * Reserved: stores nothing (the cursor over all categories).
 * @param[in] Category  Not used; may be NULL.
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBCategoryAllDataCursor(CATEGORY *Category);

/**
 * Reserved: stores nothing (the cursor over all categories).
 * @return TULVA_NO_ROW.
 * Static interface.
 */
long DBCloseCategoryAllDataCursor(void);

/**
 * Opens the all-year cursor on every budget of one year.
 *
 * The rows are the year's budgets, months' and the whole year's, read at
 * the open, in the order of Category, Month (0 first) and Record_Number.
 * Opening it again replaces the rows.
 *
 * @param[in] Budget  Year names the year; the other fields are not read.
 * @return TULVA_OK when there is at least one row; TULVA_NO_ROW when there
 *         is none (the cursor is open and empty); TULVA_INVALID_PARAMETER for
 *         NULL; TULVA_NOT_CONNECTED; a platform code (the cursor is as it
 *         was).
 * Static interface.
 */
long DBBudgetAllYearOpen(BUDGET *Budget);

/**
 * Fetches the next row of the all-year cursor.
 *
 * @param[out] Budget  Receives the budget.
 * @return TULVA_OK; TULVA_NO_ROW at the end (or when no cursor is open);
 *         TULVA_INVALID_PARAMETER for NULL.
 * Static interface.
 */
long DBBudgetAllYearCursor(BUDGET *Budget);

/**
 * Closes the all-year cursor and frees its rows.
 *
 * @return TULVA_OK, also when it was not open.
 * Static interface.
 */
long DBBudgetAllYearClose(void);

/**
 * Rewrites a budget, found by its Record_Number.
 *
 * The record is replaced whole in place; when its Category, Year or Month
 * changes, its index entry moves with it.
 *
 * @param[in] Budget  The budget as it is to be stored, under the rules of
 *                    DBInsertBudget.
 * @return TULVA_OK; TULVA_NO_ROW, no budget has that number (nothing
 *         changed); TULVA_INVALID_PARAMETER for NULL, a Month or Year out of
 *         range, or a Category that no category has (nothing changed);
 *         TULVA_NOT_CONNECTED; a platform code (nothing changed).
 * Static interface.
 */
long DBBudgetUpdate(BUDGET *Budget);


/* ==== Check and repair of a book =======================================
 * Functions added to the engine; the shared library does not export them
 * (static interface).
 *
 * The check reads every file of the connected book and reports each place
 * where it breaks a rule that a healthy book keeps (the rules are listed
 * with the check's source). It changes nothing. The repair recomputes what
 * is derived from other data (running balances, day sequence numbers,
 * account balances, the second index of each table, counters, free lists,
 * links to transfer partners that are gone), turns control characters in
 * texts into blanks and drops index and free-list entries that lead
 * nowhere, as one unit: every change is made or none.
 * What only a person can decide (a date that is no calendar date, a
 * transaction whose account does not exist, ...) is reported and left as it
 * is. */

/* What a finding is about: TULVA_FINDING.lKind. */
#define TULVA_FIND_FILE_TAIL         1L  /* an index or list ends in a part of an entry */
#define TULVA_FIND_COUNTER_CELL      2L  /* a counter file or its cell cannot be used */
#define TULVA_FIND_COUNTER_LOW       3L  /* a counter is below a number in use */
#define TULVA_FIND_ENTRY_OUTSIDE     4L  /* an index entry leads past the data file's end */
#define TULVA_FIND_ENTRY_DUPLICATE   5L  /* an index names one position twice */
#define TULVA_FIND_ENTRY_STRAY       6L  /* an entry in one index only, whose record is not it */
#define TULVA_FIND_ENTRY_MISSING     7L  /* a record that one index of its table lacks */
#define TULVA_FIND_ENTRY_MISMATCH    8L  /* an index entry disagrees with its record */
#define TULVA_FIND_ENTRY_PADDING     9L  /* an entry's bytes after a text or in a gap are not zero */
#define TULVA_FIND_ENTRY_ORDER      10L  /* an index entry out of key order */
#define TULVA_FIND_RECORD_NUMBER    11L  /* a record's number differs from what both its indexes hold */
#define TULVA_FIND_RUNNING_BALANCE  12L  /* a transaction's running balance is not the previous one plus its amount */
#define TULVA_FIND_DAY_SEQUENCE     13L  /* day sequence numbers of an account's day do not increase */
#define TULVA_FIND_ACCOUNT_BALANCE  14L  /* an account's balance is not the sum of its transactions */
#define TULVA_FIND_PARTNER_GONE     15L  /* a transfer side names a partner that is not stored */
#define TULVA_FIND_PARTNER_ACCOUNT  16L  /* a transfer side names another account than its partner's */
#define TULVA_FIND_FREE_OUTSIDE     17L  /* a free-list position past the data file's end */
#define TULVA_FIND_FREE_LIVE        18L  /* a free-list position inside a record in use */
#define TULVA_FIND_FREE_DUPLICATE   19L  /* a free-list position listed twice, or overlapping another */
#define TULVA_FIND_NUMBER_SHARED    20L  /* two records of a table share one number */
#define TULVA_FIND_NO_ACCOUNT       21L  /* a transaction whose account does not exist */
#define TULVA_FIND_BAD_DATE         22L  /* a stored date that is no calendar date in the form MM-DD-YYYY */
#define TULVA_FIND_BAD_AMOUNT       23L  /* an amount (of a transaction, a split line, an account's limit) that is no finite number or lies beyond +-10^13, or an account's amounts whose sums do */
#define TULVA_FIND_RECORD_TEXT      24L  /* a text field of a record without its terminator (for a person), or with control characters (the repair blanks them) */
#define TULVA_FIND_RECORD_OVERLAP   25L  /* two records in use overlap in the data file */
#define TULVA_FIND_PARTNER_LINK     26L  /* the partner of a transfer side does not name it back */
#define TULVA_FIND_PARTNER_AMOUNT   27L  /* the two sides of a transfer are not negated amounts */
#define TULVA_FIND_PARTNER_DATE     28L  /* the two sides of a transfer have different dates */
#define TULVA_FIND_CATEGORY_PARENT  29L  /* a category's parent does not exist */
#define TULVA_FIND_CATEGORY_CYCLE   30L  /* categories whose parents lead round in a circle */
#define TULVA_FIND_SPLIT_ENTRY      31L  /* a split index entry names another reference than its record */
#define TULVA_FIND_NUMBER_RANGE     32L  /* a transaction number or split reference of 2^31 or more, beyond the order of its index */
#define TULVA_FIND_NO_CATEGORY      33L  /* a budget whose category does not exist */
#define TULVA_FIND_BAD_PERIOD       34L  /* a budget's month or year, or a schedule's period, out of range */

/* Who mends it: TULVA_FINDING.lMend. */
#define TULVA_MEND_REPAIR  1L  /* tulva_repair mends it */
#define TULVA_MEND_PERSON  2L  /* needs a person; the repair leaves it as it is */

#define TULVA_NO_ENTRY     (-1L)          /* TULVA_FINDING.lEntry: no entry of the file */
#define TULVA_UNLISTED     (-2L)          /* TULVA_FINDING.lEntry: a count of findings not told one by one (see tulva_check) */
#define TULVA_NO_POSITION  0xFFFFFFFFUL   /* TULVA_FINDING.ulPosition: no record position */

/* Findings of one kind and way of mending told one by one; the rest are
 * only counted. */
#define TULVA_FINDINGS_KEPT 1000UL

/* One finding of the check, or one change of the repair. Texts are
 * terminated and cut to their fields. */
typedef struct _TULVA_FINDING {
    LONG lKind;          /* TULVA_FIND_... */
    LONG lMend;          /* TULVA_MEND_REPAIR or TULVA_MEND_PERSON */
    CHAR szFile[32];     /* the book's file, e.g. "KORVEL\AInfRefD.idx" */
    LONG lEntry;         /* entry of szFile, from 0; TULVA_NO_ENTRY for a record of the data file or an entry that is missing */
    ULONG ulPosition;    /* position of the record concerned in the data file, or TULVA_NO_POSITION */
    ULONG ulRecord;      /* number of the record concerned (account, transaction, category, split); 0 when none */
    CHAR szExpected[64]; /* what a healthy book holds there (for a change: what is stored now) */
    CHAR szFound[64];    /* what the book holds (for a change: what was stored before) */
    CHAR szText[160];    /* the finding in words, for a person */
} TULVA_FINDING;

/* Receives each finding or change. pFinding (in) lives only during the
 * call; pContext (in) is what the caller passed. For the check, a result
 * other than 0 stops it; the repair ignores the result. */
typedef long (*TULVA_FINDING_FN)(const TULVA_FINDING *pFinding, void *pContext);

/**
 * Checks the connected book; changes nothing.
 *
 * The first TULVA_FINDINGS_KEPT findings of each kind and way of mending
 * are kept and told one by one, in file order; the others are only counted, so that what the
 * check holds does not grow with the damage. After the findings told one
 * by one comes, for each kind and way of mending with findings left out, one
 * count of them: a TULVA_FINDING with that lKind and lMend, lEntry
 * TULVA_UNLISTED, ulPosition TULVA_NO_POSITION, ulRecord the number of
 * findings it stands for (also in szFound) and szFile empty.
 *
 * @param[in] pfnFinding    Called once per finding kept and once per count
 *                          of findings left out; may be NULL.
 * @param[in] pContext      Passed to pfnFinding.
 * @param[out] pulFindings  Number of findings, those only counted included:
 *                          every one the check found, or when pfnFinding
 *                          stops it, those told up to there (a count of
 *                          findings left out adds the number it stands
 *                          for); may be NULL.
 * @return TULVA_OK when the check ran (whatever it found);
 *         TULVA_NOT_CONNECTED without a connection; the platform's code of a
 *         file of the book that cannot be read.
 * Static interface.
 */
long tulva_check(TULVA_FINDING_FN pfnFinding, void *pContext, ULONG *pulFindings);

/**
 * Mends every finding of kind TULVA_MEND_REPAIR, in one unit.
 *
 * A mend can break a rule checked before it; the repair then checks what
 * it stored again and mends that too, within the same unit, so that after
 * it tulva_check finds nothing the repair mends. A healthy book, and one
 * repaired before, is left byte for byte as it is.
 *
 * What needs a person (an amount beyond +-10^13, a date that is no date,
 * ...) is left as it is and not told here; tulva_check names it.
 *
 * @param[in] pfnChange    Called once per change made (lMend
 *                         TULVA_MEND_REPAIR), after all of them are stored;
 *                         the first TULVA_FINDINGS_KEPT changes of each
 *                         kind one by one, then one count per kind of
 *                         those left out, as tulva_check tells them; may be
 *                         NULL.
 * @param[in] pContext     Passed to pfnChange.
 * @param[out] pulChanges  Number of changes made, those only counted
 *                         included; may be NULL.
 * @return TULVA_OK when the book needed nothing or every change is stored;
 *         TULVA_NOT_CONNECTED; the code of a file that cannot be read
 *         (nothing is changed); or the code of a failed write, after which
 *         the book is as it was (the repair is one unit).
 * Static interface.
 */
long tulva_repair(TULVA_FINDING_FN pfnChange, void *pContext, ULONG *pulChanges);

/**
 * Names a kind of finding briefly, such as "running-balance".
 *
 * @param[in] lKind  TULVA_FIND_...
 * @return A constant text that the caller does not free; "unknown" for a
 *         number that is no kind.
 * Static interface.
 */
const char *tulva_finding_kind_name(LONG lKind);

/* ---- Units of work, syncing and the lock ------------------------------- */

/**
 * Turns syncing to the disk on or off, for every call after it.
 *
 * With syncing on (the default) each changing call waits until its frame
 * of the log is on the disk (one flush), so that a power cut loses no call
 * that returned. With it off the calls stay all or nothing when a process
 * dies, and a power cut may lose recent calls but leaves the book as some
 * earlier call left it (checkpoints sync either way): for bulk work that
 * can be redone, and for tests.
 *
 * @param[in] on  Non-zero for on, 0 for off.
 * @return TULVA_OK.
 * Static interface.
 */
long tulva_set_sync(int on);

/**
 * Sets how long a call waits for the book's lock (and for another thread
 * of the process) before it returns TULVA_SHARING_VIOLATION.
 *
 * @param[in] ms  Milliseconds, 0 for one try; 5000 at the start.
 * @return TULVA_OK; TULVA_INVALID_PARAMETER for a negative time.
 * Static interface.
 */
long tulva_set_lock_timeout(long ms);

/**
 * Tells whether the book is connected read-only.
 *
 * @return 1 when the connected book could only be opened for reading, or
 *         was connected with TULVA_CONNECT_READ_ONLY (every changing call
 *         then returns TULVA_ACCESS_DENIED), else 0.
 * Static interface.
 */
int tulva_is_read_only(void);

/**
 * Begins a group: every call of this thread until tulva_commit or
 * tulva_rollback belongs to one unit, all or nothing, synced once at the
 * end (an import, a repair). The group holds the book's exclusive lock
 * throughout; other processes' calls, and other threads' calls, wait for it
 * (and return TULVA_SHARING_VIOLATION after the lock timeout). When a call
 * inside the group fails, the group's changes are dropped at once; every
 * later call of the group then returns that failure's code, until the
 * group ends. Groups do not nest. A connect or disconnect ends the group
 * without its changes.
 *
 * A group keeps its changes in memory, except the records it appends:
 * once they pass the checkpoint's byte bound (tulva_set_checkpoint) they
 * are written into the data file past its committed end, which readers do
 * not look at, and the commit names them there (a group that ends
 * otherwise, or a process that dies in it, leaves the data file as it
 * was). So an import's memory stays bounded and its records are written
 * once.
 *
 * @return TULVA_OK; TULVA_SHARING_VIOLATION when the lock does not come in
 *         time; TULVA_INVALID_PARAMETER when this thread has a group open
 *         already.
 * Static interface.
 */
long tulva_begin(void);

/**
 * Ends the group of this thread and stores its changes.
 *
 * @return TULVA_OK when every change is stored (and synced, when syncing
 *         is on); the code of the failure that ended the group, or of a
 *         failed write while storing, after which nothing of the group is
 *         stored; TULVA_INVALID_PARAMETER when no group is open.
 * Static interface.
 */
long tulva_commit(void);

/**
 * Ends the group of this thread without its changes: the book stays as it
 * was at tulva_begin.
 *
 * @return TULVA_OK; TULVA_INVALID_PARAMETER when no group is open.
 * Static interface.
 */
long tulva_rollback(void);

/* ---- The cache of index contents --------------------------------------- */

/**
 * Turns the cache of index contents on or off, for every call after it.
 *
 * With the cache on (the default) the library keeps the indexes and the
 * parts of the data file it has read in memory from one call to the next,
 * and reads a file again only when another process has changed the book
 * since (every changing call advances a change counter, the file
 * "KORVEL\ZemDB.chg", which holds no book data); inside a group the
 * indexes change in memory and each is written once, when the group
 * commits. Results and file contents are the
 * same either way. Files changed other than through the library (by
 * another program, or by hand) are not seen while the cache is on.
 *
 * @param[in] on  Non-zero for on, 0 for off (every call reads the files).
 * @return TULVA_OK; TULVA_INVALID_PARAMETER inside a group of this thread;
 *         TULVA_SHARING_VIOLATION when another thread's call does not end
 *         within the lock timeout.
 * Static interface.
 */
long tulva_set_index_cache(int on);

/**
 * Sets how much of each file's pages the cache keeps in memory between
 * calls: the data file's, and each large side file's, in pages of 4 KiB.
 * Past the limit the least recently used pages go, to be read again as
 * calls need them; the indexes a process uses are kept whole besides
 * (about 8 to 90 bytes an entry). 64 MiB unless set.
 *
 * @param[in] ulBytes  The limit in bytes, at least 65536; 0 for the default.
 * @return TULVA_OK; TULVA_INVALID_PARAMETER for a limit below 65536 or
 *         inside a group of this thread; TULVA_SHARING_VIOLATION when
 *         another thread's call does not end within the lock timeout.
 * Static interface.
 */
long tulva_set_cache_limit(unsigned long ulBytes);

/* ---- The write-ahead log and checkpoints ------------------------------ */

/**
 * Writes what the write-ahead log holds into the book's files and empties
 * the log (a checkpoint).
 *
 * A changing call stores its changes as one frame at the end of the log
 * "KORVEL\ZemDB.wal" and leaves the book's other files as they are; every
 * call of every process reads the book as its files and the log together
 * say. A checkpoint runs by itself when the log grows past the size or
 * the number of frames that tulva_set_checkpoint sets, at every connect
 * that finds frames left behind (a process that died, a power cut), and
 * at every disconnect; after it, the book's files alone are the book, byte
 * for byte what the library has always written. A checkpoint that stops
 * part-way is finished by the next one.
 *
 * @return TULVA_OK (also when the log was empty);
 *         TULVA_NOT_CONNECTED without a connection;
 *         TULVA_INVALID_PARAMETER inside a group of this thread;
 *         TULVA_ACCESS_DENIED for a read-only book;
 *         TULVA_SHARING_VIOLATION when the lock does not come in time;
 *         the platform's code of a file that cannot be written or synced
 *         (the log then keeps every frame, and the book reads as before).
 * Static interface.
 */
long tulva_checkpoint(void);

/**
 * Sets when a changing call checkpoints the log after its frame.
 *
 * @param[in] ulBytes   The log's size in bytes past which the call
 *                      checkpoints (8 MiB unless set; 0 for the default).
 * @param[in] ulFrames  The number of frames past which it checkpoints
 *                      (10000 unless set; 0 for the default).
 * @return TULVA_OK.
 * Static interface.
 */
long tulva_set_checkpoint(unsigned long ulBytes, unsigned long ulFrames);

/**
 * Turns write-through on or off, for every call after it.
 *
 * With write-through on, every changing call also checkpoints before it
 * returns, so that after each call the book's files are byte for byte
 * what they are at rest: for programs that read the files themselves while
 * the book is in use, and for tests that look at the files after each
 * call. It costs a checkpoint per call (several syncs with syncing on).
 * Off by default.
 *
 * @param[in] on  Non-zero for on, 0 for off.
 * @return TULVA_OK.
 * Static interface.
 */
long tulva_set_write_through(int on);

/* ---- Connecting with flags -------------------------------------------- */

#define TULVA_CONNECT_EXISTING  1UL  /* create nothing: no KORVEL, no data file, no side file */
#define TULVA_CONNECT_READ_ONLY 2UL  /* open for reading; every change returns 5 */

/**
 * Connects to the book in KORVEL below the current directory, as
 * DBConnectFinance does, with flags; tulva_connect(0) is DBConnectFinance.
 *
 * TULVA_CONNECT_EXISTING connects only to a book that is there: it makes
 * no directory and no data file, and no reading call of the connection
 * makes a missing side file (an index, free list or counter that is not
 * there reads as empty; a counter read as 0). Changing calls still make
 * the files they change.
 *
 * TULVA_CONNECT_READ_ONLY opens the book for reading, as a book on
 * read-only media: tulva_is_read_only returns 1, every call that would
 * change a file returns TULVA_ACCESS_DENIED and changes nothing, and a
 * journal left behind is read through, not rolled back. Without
 * TULVA_CONNECT_EXISTING a missing book is still made first.
 *
 * Like DBConnectFinance it ends a group of this thread and replaces an
 * earlier connection.
 *
 * @param[in] ulFlags  0, or TULVA_CONNECT_EXISTING and TULVA_CONNECT_READ_ONLY
 *                     or-ed together.
 * @return TULVA_OK when the data file is open; TULVA_PATH_NOT_FOUND with
 *         TULVA_CONNECT_EXISTING when KORVEL or its data file is missing
 *         (nothing is made); TULVA_ACCESS_DENIED when a directory or
 *         anything else that cannot be read as a file is where the data
 *         file belongs; TULVA_INVALID_JOURNAL when a journal left behind
 *         names a file that is not the book's (not with
 *         TULVA_CONNECT_READ_ONLY, whose first reading call returns it);
 *         TULVA_INVALID_PARAMETER for any other flag bit (nothing is
 *         opened); otherwise the codes of DBConnectFinance.
 * Static interface.
 */
long tulva_connect(unsigned long ulFlags);

/* ---- Reading split lines back --------------------------------------------- */

/**
 * Reads the split lines stored under one reference (SPLIT_INFO.Account_Ref,
 * by which DBInsertSplitInfo groups the lines of one split; a program that
 * splits a transaction gives its Record_Number). Reads only: a missing split
 * index holds no line and is not made.
 *
 * The lines come in the order they were stored (ascending Record_Number).
 * An index entry whose record names another reference (a damaged book) is
 * left out. *pulCount receives the number of lines there are, also when it
 * is more than ulMax; then only the first ulMax are written, and a second
 * call with a buffer of *pulCount lines reads them all.
 *
 * @param[in]  ulTransaction  The reference whose lines are read.
 * @param[out] pSplits        Receives up to ulMax lines; may be NULL when
 *                            ulMax is 0 (to ask for the number alone).
 * @param[in]  ulMax          Room in pSplits, in lines.
 * @param[out] pulCount       Receives the number of lines of the reference.
 * @return TULVA_OK when there is at least one line; TULVA_NO_ROW when there
 *         is none (*pulCount is 0); TULVA_INVALID_PARAMETER when pulCount is
 *         NULL, or pSplits is NULL with ulMax above 0; TULVA_NOT_CONNECTED;
 *         TULVA_SHARING_VIOLATION when the lock does not come in time; the
 *         platform code of a failed open or read of the split index or the
 *         data file. On every result but TULVA_OK and TULVA_NO_ROW nothing is
 *         written to pSplits or *pulCount.
 * Static interface.
 */
long tulva_select_splits(ULONG ulTransaction, SPLIT_INFO *pSplits, ULONG ulMax, ULONG *pulCount);

/* ==== Budgets, memorized entries and classes ===============================
 * Functions added to the engine beside the budget, memorized and class
 * entry points above; the shared library does not export them (static
 * interface).
 *
 * Schedules. A memorized entry may carry a schedule (TULVA_SCHEDULE): the
 * account its entries go to, the other account of a transfer, the period
 * and the next date. The schedule is stored in the data file right after
 * its MEMORIZED record, in the same place for the record's whole life, so
 * that both go together. A program posts what is due by entering the
 * entries and moving Next_Date past them in one group (tulva_begin ...
 * tulva_commit): the entries and the new date are stored together or not
 * at all, so a schedule posted twice enters its entries once. */

/**
 * Removes a budget: its index entry goes and its position goes to the
 * budget free list for the next budget.
 *
 * @param[in] ulRecord  The budget's Record_Number.
 * @return TULVA_OK; TULVA_NO_ROW, no budget has that number;
 *         TULVA_NOT_CONNECTED; a platform code (nothing changed).
 * Static interface.
 */
long tulva_delete_budget(ULONG ulRecord);

/**
 * Reads every budget, in the budget index's order: by Category, Year,
 * Month (a year's budget, Month 0, first) and Record_Number. Reads only.
 *
 * *pulCount receives the number there are, also when it is more than
 * ulMax; then only the first ulMax are written, and a second call with a
 * buffer of *pulCount budgets reads them all.
 *
 * @param[out] pBudgets  Receives up to ulMax budgets; may be NULL when ulMax
 *                       is 0.
 * @param[in]  ulMax     Room in pBudgets, in budgets.
 * @param[out] pulCount  Receives the number of budgets.
 * @return TULVA_OK when there is at least one; TULVA_NO_ROW when there is
 *         none (*pulCount is 0); TULVA_INVALID_PARAMETER when pulCount is
 *         NULL, or pBudgets is NULL with ulMax above 0; TULVA_NOT_CONNECTED;
 *         a platform code (nothing is written).
 * Static interface.
 */
long tulva_list_budgets(BUDGET *pBudgets, ULONG ulMax, ULONG *pulCount);

/**
 * Rewrites a memorized entry, found by its Record_Number, whole and in
 * place (its schedule stays).
 *
 * @param[in] pMemorized  The entry as it is to be stored.
 * @return TULVA_OK; TULVA_NO_ROW, no memorized entry has that number;
 *         TULVA_INVALID_PARAMETER for NULL; TULVA_NOT_CONNECTED; a platform
 *         code (nothing changed).
 * Static interface.
 */
long tulva_update_memorized(const MEMORIZED *pMemorized);

/**
 * Removes a memorized entry with its schedule: its index entry goes and
 * its position goes to the memorized free list.
 *
 * @param[in] ulRecord  The entry's Record_Number.
 * @return TULVA_OK; TULVA_NO_ROW, no memorized entry has that number;
 *         TULVA_NOT_CONNECTED; a platform code (nothing changed).
 * Static interface.
 */
long tulva_delete_memorized(ULONG ulRecord);

/**
 * Reads every memorized entry, in the order of Record_Number.
 *
 * *pulCount receives the number there are, also when it is more than
 * ulMax; then only the first ulMax are written, and a second call with a
 * buffer of *pulCount entries reads them all. Reads only.
 *
 * @param[out] pMemorized  Receives up to ulMax entries; may be NULL when
 *                         ulMax is 0.
 * @param[in]  ulMax       Room in pMemorized, in entries.
 * @param[out] pulCount    Receives the number of memorized entries.
 * @return TULVA_OK when there is at least one; TULVA_NO_ROW when there is
 *         none (*pulCount is 0); TULVA_INVALID_PARAMETER when pulCount is
 *         NULL, or pMemorized is NULL with ulMax above 0;
 *         TULVA_NOT_CONNECTED; a platform code (nothing is written).
 * Static interface.
 */
long tulva_list_memorized(MEMORIZED *pMemorized, ULONG ulMax, ULONG *pulCount);

/**
 * Stores the schedule of a memorized entry, replacing the one it had.
 * Period TULVA_PERIOD_NONE takes the schedule away (the record is stored
 * all zero).
 *
 * @param[in] pSchedule  Record_Number names the memorized entry. With a
 *                       period: Account_Ref (not 0), Transfer_Ref,
 *                       Period (1-3), Every (1 or more), Next_Date (stored
 *                       form MM-DD-YYYY, a calendar date), Until_Date
 *                       (empty, or a date in the stored form) and
 *                       Day_Of_Month (0-31). The accounts are not looked up.
 * @return TULVA_OK; TULVA_NO_ROW, no memorized entry has that number;
 *         TULVA_INVALID_PARAMETER for NULL or a field out of range (nothing
 *         changed); TULVA_NOT_CONNECTED; a platform code (nothing changed).
 * Static interface.
 */
long tulva_set_schedule(const TULVA_SCHEDULE *pSchedule);

/**
 * Reads the schedule of a memorized entry.
 *
 * @param[in,out] pSchedule  Record_Number names the memorized entry; on
 *                           success the whole record is filled.
 * @return TULVA_OK; TULVA_NO_ROW when no memorized entry has that number or
 *         it has no schedule; TULVA_INVALID_PARAMETER for NULL;
 *         TULVA_NOT_CONNECTED; a platform code.
 * Static interface.
 */
long tulva_select_schedule(TULVA_SCHEDULE *pSchedule);

/**
 * Reads every schedule, in the order of the memorized entries' numbers;
 * memorized entries without one are left out. Counts and buffers as
 * tulva_list_memorized.
 *
 * @param[out] pSchedules  Receives up to ulMax schedules; may be NULL when
 *                         ulMax is 0.
 * @param[in]  ulMax       Room in pSchedules, in schedules.
 * @param[out] pulCount    Receives the number of schedules.
 * @return TULVA_OK when there is at least one; TULVA_NO_ROW when there is
 *         none; TULVA_INVALID_PARAMETER when pulCount is NULL, or pSchedules
 *         is NULL with ulMax above 0; TULVA_NOT_CONNECTED; a platform code
 *         (nothing is written).
 * Static interface.
 */
long tulva_list_schedules(TULVA_SCHEDULE *pSchedules, ULONG ulMax, ULONG *pulCount);

/**
 * Reads every class, in the order of their names (bytes compared). Counts
 * and buffers as tulva_list_memorized.
 *
 * @param[out] pClasses  Receives up to ulMax classes; may be NULL when ulMax
 *                       is 0.
 * @param[in]  ulMax     Room in pClasses, in classes.
 * @param[out] pulCount  Receives the number of classes.
 * @return TULVA_OK when there is at least one; TULVA_NO_ROW when there is
 *         none; TULVA_INVALID_PARAMETER when pulCount is NULL, or pClasses
 *         is NULL with ulMax above 0; TULVA_NOT_CONNECTED; a platform code
 *         (nothing is written).
 * Static interface.
 */
long tulva_list_classes(CLASS *pClasses, ULONG ulMax, ULONG *pulCount);

/* ==== Split lines in pages ================================================ */

/**
 * Reads the split lines of every reference from ulFrom on, in the order of
 * references, each reference's lines in the order they were stored: the
 * lines of the whole book in a few calls rather than one call per
 * reference. Reads only: a missing split index holds no line and is not
 * made.
 *
 * Only whole references are written, as many as ulMax lines hold; the next
 * call gives ulFrom one above the Account_Ref of the last line received
 * (none is left after 0xFFFFFFFF). When the first reference from ulFrom on
 * alone has more lines than ulMax, nothing is written and *pulCount receives
 * its number of lines: a second call with a buffer that large reads it. An
 * index entry whose record names another reference (a damaged book) is left
 * out, as tulva_select_splits leaves it out. No reference below ulFrom is
 * written, so a walk of pages ends; a reference of 2^31 or more (beyond
 * the order of the index, a damaged book) may be passed over.
 *
 * @param[in]  ulFrom    The least reference read; 0 for every line.
 * @param[out] pSplits   Receives up to ulMax lines.
 * @param[in]  ulMax     Room in pSplits, in lines; at least 1.
 * @param[out] pulCount  Receives the number of lines written, or the
 *                       number the first reference needs when it is above
 *                       ulMax.
 * @return TULVA_OK when lines are written or *pulCount asks for more room;
 *         TULVA_NO_ROW when no reference from ulFrom on has a line
 *         (*pulCount is 0); TULVA_INVALID_PARAMETER when pSplits or pulCount
 *         is NULL or ulMax is 0; TULVA_NOT_CONNECTED;
 *         TULVA_SHARING_VIOLATION when the lock does not come in time; the
 *         platform code of a failed open or read of the split index or the
 *         data file. On every result but TULVA_OK and TULVA_NO_ROW nothing is
 *         written to pSplits or *pulCount.
 * Static interface.
 */
long tulva_select_splits_from(ULONG ulFrom, SPLIT_INFO *pSplits, ULONG ulMax, ULONG *pulCount);
/* ==== Entries in windows and the change counter ============================
 * Functions added to the engine; the shared library does not export them
 * (static interface). */

/**
 * Reads a window of one account's entries: at most ulMax of them from
 * position ulFirst on, in the transaction cursor's order (ascending date,
 * entries of one day in the order they were stored) or, with newestFirst,
 * in the reverse of that order. A register page of an account costs what
 * its window costs, not what the account holds. Reads only; a missing
 * account-and-date index holds no entry (it is made empty, as the cursor's
 * open makes it).
 *
 * The rows are the stored records, as DBFetchAccount_InfoCursor hands them
 * out: rows 0, 1, ... of a walk of the cursor are positions 0, 1, ... here,
 * so windows read one after another with nothing changed in between give
 * the cursor's rows.
 *
 * @param[in]  ulAccount    The account's Record_Number (the entries'
 *                          Account_Ref).
 * @param[in]  ulFirst      The position of the first row wanted, 0 for the
 *                          first (with newestFirst, 0 is the newest).
 * @param[in]  ulMax        Room in pRows, in rows.
 * @param[in]  newestFirst  0: oldest first; any other value: newest first.
 * @param[out] pRows        Receives up to ulMax rows; may be NULL when ulMax
 *                          is 0 (to ask for the count alone).
 * @param[out] pulCount     Receives the number of rows written.
 * @param[out] pulTotal     Receives the account's number of entries (what
 *                          DBSelectAccount_InfoCount counts); may be NULL.
 * @return TULVA_OK when at least one row is written; TULVA_NO_ROW when none
 *         is (the account has no entry at ulFirst or ulMax is 0; *pulCount
 *         is 0 and *pulTotal is set); TULVA_INVALID_PARAMETER when pulCount
 *         is NULL, or pRows is NULL with ulMax above 0; TULVA_NOT_CONNECTED;
 *         TULVA_SHARING_VIOLATION when the lock does not come in time; the
 *         platform code of a failed open or read of the index or the data
 *         file. On every result but TULVA_OK and TULVA_NO_ROW nothing is
 *         written to pRows, *pulCount or *pulTotal.
 * Static interface.
 */
long tulva_select_entries(ULONG ulAccount, ULONG ulFirst, ULONG ulMax, int newestFirst, ACC_INFO *pRows, ULONG *pulCount, ULONG *pulTotal);

/**
 * Reads the book's change counter: a number that moves whenever a call of
 * any process changes the book, in the log's mode and in write-through
 * alike, so that a program that keeps what it computed from the book (a
 * report, a page) can tell cheaply whether it still holds. The counter is
 * read under the book's lock from a small file of the book; no index or
 * record is read.
 *
 * Two reads that give the same number saw the same book. The number may
 * move without a visible change (a checkpoint, also the one of another
 * process's connect or disconnect; a call whose changes were rolled back),
 * never the other way round. Inside a group it is the
 * number of the book without the group's changes, which move it when the
 * group commits. A book that no call has changed yet reads 0.
 *
 * @param[out] pullCount  Receives the counter.
 * @return TULVA_OK; TULVA_INVALID_PARAMETER when pullCount is NULL;
 *         TULVA_NOT_CONNECTED; TULVA_SHARING_VIOLATION when the lock does
 *         not come in time; the platform code of a failed open or read of
 *         the counter's file (*pullCount is not written then).
 * Static interface.
 */
long tulva_change_count(unsigned long long *pullCount);

/* ==== Backup of a book ===================================================
 * A function added to the engine; the shared library does not export it
 * (static interface). */

/**
 * Copies the connected book into pszTargetDir/KORVEL: every file of the
 * book that exists, byte for byte, each with its permission bits (the
 * directory KORVEL with the book directory's). The copy is taken under the
 * book's lock after a journal left behind by a process that died has been
 * rolled back, so it is the book as the last changing call stored it, even
 * with writers in other processes (they wait for it); inside a group it is
 * the book without the group's changes. The copy is synced before the call
 * returns.
 *
 * @param[in] pszTargetDir  Directory to make for the copy, absolute or
 *                          relative to the current directory; it must not
 *                          exist yet, and it is made with mode 0700.
 * @return TULVA_OK when the whole copy is stored;
 *         TULVA_INVALID_PARAMETER for a NULL or empty path;
 *         TULVA_NOT_CONNECTED without a connection;
 *         TULVA_SHARING_VIOLATION when the lock does not come in time;
 *         80 when pszTargetDir exists already (nothing is written);
 *         the platform's code of a file that cannot be read or written,
 *         or of a directory that cannot be made (a copy that failed
 *         part-way is left as it is, and is no book to rely on).
 * Static interface.
 */
long tulva_backup(const char *pszTargetDir);

#ifdef __cplusplus
}
#endif

#endif /* TULVA_H */
