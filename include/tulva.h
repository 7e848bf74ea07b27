/*
 * tulva.h - public interface of the TULVA storage engine.
 *
 * Every record below is the byte image kept in the files, so the layouts
 * are fixed: 4-byte packing, fixed-width integers, little-endian.
 * Results are C long; their values always fit in 32 bits.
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
 * returns something else (a record-number difference, a date text code). */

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

long DBStart(void);
long DBConnectFinance(PSZ pszHost, PSZ pszErrorMsg);
long DBMakeFinance(PSZ pszDrive);
long DBDisconnect(void);
long DBCommit(void);
long DBRollback(void);
SHORT isDBConnected(void);
long DBGetVersion(DB_VER *DB_Ver);

/* ---- Record store, free lists and counters --------------------------- */

long DBGetDelRec(PSZ szDelFile);
long DBNumAccounts(ULONG *ulCount);
long DBNumAccountsNew(ULONG *ulCount);
long DBNumAccInfo(ULONG *ulCount);
long DBNumAccInfoNew(ULONG *ulCount);

/* ---- Accounts -------------------------------------------------------- */

long AddAccountIndex(ACCOUNT_IDX *AcctIdx);
long DeleteAccountIndex(ACCOUNT_IDX *AcctIdx);
long AddAccountNumberIndex(ACCOUNTNUMBER_IDX *AcctNumIdx);
long DeleteAccountNumberIndex(ACCOUNTNUMBER_IDX *AcctNumIdx);

long DBInsertAccount(ACCOUNT *Account);
long DBSelectAccount(ACCOUNT *Account);
long DBSelectAccountNumber(ACCOUNT *Account);
long DBSelectAccountHolder(ACCOUNT *Account);
long DBSelectAccountFromNumber(ACCOUNT *Account);
long DBSelectAccountRecNum(ACCOUNT *Account);
long DBUpdateAccount(ACCOUNT *Account);

long DBOpenAllAccountCursor(void);
long DBFetchAllAccountsCursor(ACCOUNT *Account);
long DBCloseAllAccountCursor(void);
long DBOpenAccountHolderCursor(void);
long DBFetchAccountHolderCursor(ACCOUNT *Account);
long DBCloseAccountHolderCursor(void);
long DBOpenAccountNameByHolderCursor(ACCOUNT *Account);
long DBFetchAccountNameByHolderCursor(ACCOUNT *Account);
long DBCloseAccountNameByHolderCursor(void);

long DBSelectAccount_Type(ACCOUNT_TYPES *Account_Types);
long DBSelectAccount_TypeByDescrip(ACCOUNT_TYPES *Account_Types);
long DBNumAccount_Type(ULONG *ulCount);
long DBOpenAccount_TypesCursor(void);
long DBFetchAccount_TypesCursor(ACCOUNT_TYPES *Account_Types);
long DBCloseAccount_TypesCursor(void);

/* ---- Transactions ---------------------------------------------------- */

long DBInsertAccountInfo(ACC_INFO *Acc_Info, BOOL bUpdate, PSZ pszError);
long DBUpdateAccountBalance(ACC_INFO *Acc_Info, double dAmount);
long DBUpdateAccountInfoCross(ACC_INFO *Acc_Info);

long DBSelectAccount_InfoCount(ACC_INFO *Acc_Info);
long DBSelectAccount_Info(ACC_INFO *Acc_Info);
long DBOpenAccount_InfoCursor(ACC_INFO *Acc_Info);
long DBFetchAccount_InfoCursor(ACC_INFO *Acc_Info);
long DBCloseAccount_InfoCursor(void);

long DBUpdateAccountInfo(ACC_INFO *Acc_Info1, ACC_INFO *Acc_Info2, PSZ pszChkImg);

long DBDeleteAccountInfo(ACC_INFO *Acc_Info);
long DBDeleteAccInfoRecNum(ACC_INFO *Acc_Info);
long DBDeleteAccInfoRefDate(ACC_INFO *Acc_Info, ULONG ulRecPos);

/* ---- Categories ------------------------------------------------------ */

long DBInsertCategory(CATEGORY *Category);
long DBChangeCategory(CATEGORY *Category);
long DBDeleteCategory(CATEGORY *Category);

long DBSelectCategoryName(CATEGORY *Category);
long DBSelectCategory(CATEGORY *Category);
long DBSelectNumCategory(CATEGORY *Category, ULONG *ulTemp);
long DBSelectCategoryCount(short *sRecordNum);
long DBMakeCategoryName(CATEGORY *Category, PSZ pszMyName);
long DBOpenCategoryCursor(CATEGORY *Category);
long DBFetchCategoryCursor(CATEGORY *Category);
long DBCloseCategoryCursor(void);

/* ---- Date text ------------------------------------------------------- */

long DateFix1(PSZ Date, PSZ btrvDate, long Days, PSZ NameDate);
long NumberDate1(PSZ Date1);
short Trim(PSZ pszTemp);

/* ---- Ancillary tables ------------------------------------------------ */

long DBInsertSplitInfo(SPLIT_INFO *Split_Info);

long DBOpenCrossAccCursor(ACC_INFO *Acc_Info);
long DBFetchCrossAccCursor(ACC_INFO *Acc_Info);
long DBCloseCrossAccCursor(void);
long DBInsertAcc_Address(ACC_ADDRESS *Acc_Address);
long DBInsertImportFile(IMPORTFILE *ImportFile);
long DBSelectImportFile(IMPORTFILE *ImportFile);
long DBInsertChkImg(PSZ pszFileName, ULONG ulLen, ULONG Account_Ref);
long DBGetChkImg(ULONG Account_Ref, PSZ pszFileName);
long DBGetChkCount(ULONG Account_Ref, USHORT *usCount);
long DBDeleteChkImage(ULONG Account_Ref);
long DBInsertTaxForm(TAXFORMS *TaxForms);
long DBOpenTaxFormsCursor(TAXFORMS *TaxForms);
long DBFetchTaxFormsCursor(TAXFORMS *TaxForms);
long DBCloseTaxFormsCursor(void);
long DBTaxFormDataCount(TAXFORMDATA *TaxFormData);
long DBOpenTaxFormDataCursor(TAXFORMDATA *TaxFormData);
long DBFetchTaxFormDataCursor(TAXFORMDATA *TaxFormData);
long DBCloseTaxFormDataCursor(void);
long DBInsertAccTaxInfo(ACC_TAXINFO *Acc_TaxInfo);
long DBSelectClassName(CLASS *Class);
long DBInsertClass(CLASS *Class);
long DBSelectBudget(BUDGET *Budget);
long DBInsertBudget(BUDGET *Budget);
long DBInsertMemorized(MEMORIZED *Memorized);
long DBSelectMemorized(MEMORIZED *Memorized);
long DBOpenBudgetValuesCursor(BUDGET *Budget);
long DBFetchBudgetValuesCursor(BUDGET *Budget);
long DBCloseBudgetValuesCursor(void);
long DBInsertGas_Rec(GAS_REC *Gas_Rec);
long DBBudgets(PSZ szBegin, PSZ szEnd);
long DBFetchBudgetDataCursor(PSZ szName, short *sCat, double *dAmount, short *sParent);
long DBCloseBudgetDataCursor(void);
long DBCategoryName(short sCategory, PSZ pszName, short *psParent);
long DBBudgetMonthYearAmount(short sCat, short sMonth, short sYear, double *dAmount);
long DBCategoryAllData(void);
long DBCategoryAllDataCursor(CATEGORY *Category);
long DBCloseCategoryAllDataCursor(void);
long DBBudgetAllYearOpen(BUDGET *Budget);
long DBBudgetAllYearCursor(BUDGET *Budget);
long DBBudgetAllYearClose(void);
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
 * links to transfer partners that are gone) and drops index and free-list
 * entries that lead nowhere, as one unit: every change is made or none.
 * What only a person can decide (a date that is no calendar date, an entry
 * whose account does not exist, ...) is reported and left as it is. */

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
#define TULVA_FIND_RUNNING_BALANCE  12L  /* an entry's running balance is not the previous one plus its amount */
#define TULVA_FIND_DAY_SEQUENCE     13L  /* day sequence numbers of an account's day do not increase */
#define TULVA_FIND_ACCOUNT_BALANCE  14L  /* an account's balance is not the sum of its entries */
#define TULVA_FIND_PARTNER_GONE     15L  /* a transfer side names a partner that is not stored */
#define TULVA_FIND_PARTNER_ACCOUNT  16L  /* a transfer side names another account than its partner's */
#define TULVA_FIND_FREE_OUTSIDE     17L  /* a free-list position past the data file's end */
#define TULVA_FIND_FREE_LIVE        18L  /* a free-list position inside a record in use */
#define TULVA_FIND_FREE_DUPLICATE   19L  /* a free-list position listed twice, or overlapping another */
#define TULVA_FIND_NUMBER_SHARED    20L  /* two records of a table share one number */
#define TULVA_FIND_NO_ACCOUNT       21L  /* an entry whose account does not exist */
#define TULVA_FIND_BAD_DATE         22L  /* a stored date that is no calendar date in the form MM-DD-YYYY */
#define TULVA_FIND_BAD_AMOUNT       23L  /* an amount that is no finite number, or whose sums are not */
#define TULVA_FIND_RECORD_TEXT      24L  /* a text field of a record without its terminator */
#define TULVA_FIND_RECORD_OVERLAP   25L  /* two records in use overlap in the data file */
#define TULVA_FIND_PARTNER_LINK     26L  /* the partner of a transfer side does not name it back */
#define TULVA_FIND_PARTNER_AMOUNT   27L  /* the two sides of a transfer are not negated amounts */
#define TULVA_FIND_PARTNER_DATE     28L  /* the two sides of a transfer have different dates */
#define TULVA_FIND_CATEGORY_PARENT  29L  /* a category's parent does not exist */
#define TULVA_FIND_CATEGORY_CYCLE   30L  /* categories whose parents lead round in a circle */
#define TULVA_FIND_SPLIT_ENTRY      31L  /* a split index entry names another reference than its record */

/* Who mends it: TULVA_FINDING.lMend. */
#define TULVA_MEND_REPAIR  1L  /* tulva_repair mends it */
#define TULVA_MEND_PERSON  2L  /* needs a person; the repair leaves it as it is */

#define TULVA_NO_ENTRY     (-1L)          /* TULVA_FINDING.lEntry: no entry of the file */
#define TULVA_NO_POSITION  0xFFFFFFFFUL   /* TULVA_FINDING.ulPosition: no record position */

/* One finding of the check, or one change of the repair. Texts are
 * terminated and cut to their fields. */
typedef struct _TULVA_FINDING {
    LONG lKind;          /* TULVA_FIND_... */
    LONG lMend;          /* TULVA_MEND_REPAIR or TULVA_MEND_PERSON */
    CHAR szFile[32];     /* the book's file, e.g. "KORVEL\AInfRefD.idx" */
    LONG lEntry;         /* entry of szFile, from 0; TULVA_NO_ENTRY for a record of the data file or an entry that is missing */
    ULONG ulPosition;    /* position of the record concerned in the data file, or TULVA_NO_POSITION */
    ULONG ulRecord;      /* number of the record concerned (account, entry, category, split); 0 when none */
    CHAR szExpected[64]; /* what a healthy book holds there (for a change: what is stored now) */
    CHAR szFound[64];    /* what the book holds (for a change: what was stored before) */
    CHAR szText[160];    /* the finding in words, for a person */
} TULVA_FINDING;

/* Receives each finding or change. pFinding (in) lives only during the
 * call; pContext (in) is what the caller passed. For the check, a result
 * other than 0 stops it; the repair ignores the result. */
typedef long (*TULVA_FINDING_FN)(const TULVA_FINDING *pFinding, void *pContext);

/* Checks the connected book; changes nothing.
 *   pfnFinding  (in)  called once per finding, in file order; may be NULL
 *   pContext    (in)  passed to pfnFinding
 *   pulFindings (out) number of findings reported; may be NULL
 * Returns TULVA_OK when the check ran (whatever it found),
 * TULVA_NOT_CONNECTED without a connection, or the platform's code of a
 * file of the book that cannot be read. */
long tulva_check(TULVA_FINDING_FN pfnFinding, void *pContext, ULONG *pulFindings);

/* Mends every finding of kind TULVA_MEND_REPAIR, in one unit. A healthy
 * book, and one repaired before, is left byte for byte as it is.
 *   pfnChange  (in)  called once per change made (lMend TULVA_MEND_REPAIR),
 *                    after all of them are stored; may be NULL
 *   pContext   (in)  passed to pfnChange
 *   pulChanges (out) number of changes made; may be NULL
 * Returns TULVA_OK when the book needed nothing or every change is stored;
 * TULVA_NOT_CONNECTED; the code of a file that cannot be read (nothing is
 * changed); or the code of a failed write, after which the book is put
 * back as it was. If even that fails, a copy of each file as it was stays
 * beside it, named as the file with ".repair" appended. */
long tulva_repair(TULVA_FINDING_FN pfnChange, void *pContext, ULONG *pulChanges);

/* A short name for a kind of finding, such as "running-balance"; "unknown"
 * for a number that is none. The text is constant.
 *   lKind (in) TULVA_FIND_... */
const char *tulva_finding_kind_name(LONG lKind);

#ifdef __cplusplus
}
#endif

#endif /* TULVA_H */
