// The engine's bookkeeping done in SQL, for side-by-side timings: accounts
// with balances, entries with running balances kept in account-and-date
// order, one SQL transaction per entry (or one around a whole import).
// Benchmarks only; the library never links SQLite.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace bench {

// One row of the entry table, as read() fills it. `balance` is the account's running balance after
// this entry, and `seq` orders the entries of one day, counting from 0.
struct SqlEntry {
    long long id = 0;
    int account = 0;
    int day = 0;
    int seq = 0;
    double amount = 0;
    double balance = 0;
    std::string payee;
    std::string memo;
};

// Owns one SQLite connection and the statements prepared on it, so copying is deleted: two copies
// would finalize and close the same handles. open() has to come before any other call that reaches
// the database. The rule kept by all changes is that an entry's balance is the sum of its
// account's amounts up to it in (day, seq) order, and the account's balance is the sum of them
// all. Most SQLite errors end the process with exit code 2, so callers get no error codes.
class SqlBook {
public:
    enum class Sync { Off, Normal, Full };

    SqlBook() = default;
    SqlBook(const SqlBook &) = delete;
    SqlBook &operator=(const SqlBook &) = delete;
    ~SqlBook() { close(); }

    // Opens (creating) the book at `path` in WAL mode with the given syncing;
    // `exclusive` holds the file's lock from the first access to the close
    // (locking_mode=EXCLUSIVE), which spares the shared-memory index.
    void open(const std::string &path, Sync sync, bool exclusive = false) {
        // Opening again on the same object first releases the former connection and its
        // statements.
        close();
        check(sqlite3_open(path.c_str(), &db_), "open");
        // The locking mode has to be set before the first access in WAL mode; after that, SQLite
        // has already set up the shared-memory index.
        if (exclusive) exec("PRAGMA locking_mode=EXCLUSIVE");
        exec("PRAGMA journal_mode=WAL");
        setSync(sync);
        // The tables must exist before the statements below are prepared, since SQLite resolves
        // table and column names when it compiles them.
        exec("CREATE TABLE IF NOT EXISTS account(id INTEGER PRIMARY KEY, holder TEXT, name TEXT, number TEXT,"
             " balance REAL NOT NULL DEFAULT 0)");
        exec("CREATE INDEX IF NOT EXISTS account_holder_name ON account(holder, name)");
        exec("CREATE INDEX IF NOT EXISTS account_number ON account(number)");
        exec("CREATE TABLE IF NOT EXISTS entry(id INTEGER PRIMARY KEY, account INTEGER NOT NULL, day INTEGER NOT NULL,"
             " seq INTEGER NOT NULL, amount REAL NOT NULL, balance REAL NOT NULL, payee TEXT, memo TEXT,"
             " category INTEGER, cross_account INTEGER, cross_id INTEGER)");
        // Serves the search for the previous entry, the range of later balances and the sorted
        // listing, so none of them has to scan or sort the whole table.
        exec("CREATE INDEX IF NOT EXISTS entry_account_day ON entry(account, day, seq)");

        // The last entry on or before the day: a new entry goes behind those already stored for
        // the same day.
        prevEntry_ = prepare("SELECT balance, day, seq FROM entry WHERE account=?1 AND day<=?2"
                             " ORDER BY day DESC, seq DESC LIMIT 1");
        insertEntry_ = prepare("INSERT INTO entry(account, day, seq, amount, balance, payee, memo)"
                               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        // Strictly after (day, seq), so the entry that causes the shift is never moved by it.
        laterBalances_ = prepare("UPDATE entry SET balance = balance + ?4 WHERE account=?1"
                                 " AND (day > ?2 OR (day = ?2 AND seq > ?3))");
        accountBalance_ = prepare("UPDATE account SET balance = balance + ?2 WHERE id=?1");
        insertAccount_ = prepare("INSERT INTO account(holder, name, number) VALUES(?1, ?2, ?3)");
        entryById_ = prepare("SELECT id, account, day, seq, amount, balance, payee, memo FROM entry WHERE id=?1");
        deleteEntry_ = prepare("DELETE FROM entry WHERE id=?1");
        // Shifts the entry's own balance by the difference ?3, because laterBalances_ leaves that
        // row out.
        setAmount_ = prepare("UPDATE entry SET amount=?2, balance = balance + ?3 WHERE id=?1");
        accountByName_ = prepare("SELECT id, holder, name, number, balance FROM account WHERE holder=?1 AND name=?2");
        accountByNumber_ = prepare("SELECT id, holder, name, number, balance FROM account WHERE number=?1");
        listing_ = prepare("SELECT id, account, day, seq, amount, balance, payee, memo FROM entry"
                           " ORDER BY account, day, seq");
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
    }

    void close() {
        // Statements go before the connection, as sqlite3_close refuses to close while any are
        // left. Finalizing null does nothing, so close() also works before open() or twice in a
        // row.
        for (sqlite3_stmt **s : {&prevEntry_, &insertEntry_, &laterBalances_, &accountBalance_, &insertAccount_,
                                 &entryById_, &deleteEntry_, &setAmount_, &accountByName_, &accountByNumber_,
                                 &listing_, &begin_, &commit_}) {
            sqlite3_finalize(*s);
            *s = nullptr;
        }
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }

    // In WAL mode FULL syncs the log at each commit, NORMAL leaves syncing to the checkpoints, and
    // OFF does not sync. SQLite refuses this change inside a transaction, and exec() would then
    // end the process.
    void setSync(Sync sync) {
        exec(sync == Sync::Off ? "PRAGMA synchronous=OFF"
                               : sync == Sync::Normal ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
    }

    // Writes what the log holds into the database file and empties the log.
    void checkpoint() { exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

    // SQLite transactions do not nest. Between begin() and commit() only addEntry with `own` false
    // may change the book; addAccount, deleteEntry and setAmount start their own transaction and
    // would fail.
    void begin() { step(begin_); }
    void commit() { step(commit_); }

    long long addAccount(const std::string &holder, const std::string &name, const std::string &number) {
        begin();
        bindText(insertAccount_, 1, holder);
        bindText(insertAccount_, 2, name);
        bindText(insertAccount_, 3, number);
        step(insertAccount_);
        commit();
        // The row id belongs to the connection and outlasts the commit, so it is still that of the
        // account just added.
        return sqlite3_last_insert_rowid(db_);
    }

    // One entry: its running balance from the entry before it, its sequence
    // number within the day, the later balances of its account and the
    // account's balance. `own` false leaves the transaction to the caller.
    long long addEntry(int account, int day, double amount, const std::string &payee, bool own = true) {
        // Example: an account has 10 on day 5 (seq 0, balance 10) and 20 on day 7 (balance 30).
        // Adding 4 on day 5 finds the first entry, stores seq 1 with balance 14, and moveLater
        // raises day 7 to 34.
        if (own) begin();
        double balance = amount;
        int seq = 0;
        sqlite3_bind_int(prevEntry_, 1, account);
        sqlite3_bind_int(prevEntry_, 2, day);
        if (sqlite3_step(prevEntry_) == SQLITE_ROW) {
            balance = sqlite3_column_double(prevEntry_, 0) + amount;
            // When the entry before is from an earlier day, seq stays 0 and only the balance
            // carries over.
            if (sqlite3_column_int(prevEntry_, 1) == day) seq = sqlite3_column_int(prevEntry_, 2) + 1;
        }
        // Without the reset the statement would stay in the middle of its result, and the next
        // call could not bind new values to it.
        sqlite3_reset(prevEntry_);
        sqlite3_bind_int(insertEntry_, 1, account);
        sqlite3_bind_int(insertEntry_, 2, day);
        sqlite3_bind_int(insertEntry_, 3, seq);
        sqlite3_bind_double(insertEntry_, 4, amount);
        sqlite3_bind_double(insertEntry_, 5, balance);
        bindText(insertEntry_, 6, payee);
        bindText(insertEntry_, 7, "");
        step(insertEntry_);
        long long id = sqlite3_last_insert_rowid(db_);
        moveLater(account, day, seq, amount);
        moveAccount(account, amount);
        if (own) commit();
        return id;
    }

    // Leaves `out` untouched and returns false when no entry has this id.
    bool entry(long long id, SqlEntry &out) {
        sqlite3_bind_int64(entryById_, 1, id);
        bool found = sqlite3_step(entryById_) == SQLITE_ROW;
        if (found) read(entryById_, out);
        sqlite3_reset(entryById_);
        return found;
    }

    // The entry is read first because its amount, day and seq are needed to take it out of the
    // later balances. The remaining seq numbers are not closed up; only their order matters. An
    // unknown id commits an empty transaction.
    bool deleteEntry(long long id) {
        begin();
        SqlEntry e;
        bool found = entry(id, e);
        if (found) {
            sqlite3_bind_int64(deleteEntry_, 1, id);
            step(deleteEntry_);
            moveLater(e.account, e.day, e.seq, -e.amount);
            moveAccount(e.account, -e.amount);
        }
        commit();
        return found;
    }

    // A new amount, or (relative) the stored amount raised by `amount`.
    bool setAmount(long long id, double amount, bool relative = false) {
        begin();
        SqlEntry e;
        bool found = entry(id, e);
        if (found) {
            // With 10 stored, a relative 1.25 becomes the new amount 11.25, and the difference is
            // 1.25 again. The later balances and the account move by the difference, not by the
            // amount.
            if (relative) amount += e.amount;
            double difference = amount - e.amount;
            sqlite3_bind_int64(setAmount_, 1, id);
            sqlite3_bind_double(setAmount_, 2, amount);
            sqlite3_bind_double(setAmount_, 3, difference);
            step(setAmount_);
            moveLater(e.account, e.day, e.seq, difference);
            moveAccount(e.account, difference);
        }
        commit();
        return found;
    }

    // Account lookups; the row's balance, or false when there is none.
    bool accountByName(const std::string &holder, const std::string &name, double &balance) {
        bindText(accountByName_, 1, holder);
        bindText(accountByName_, 2, name);
        return account(accountByName_, balance);
    }
    bool accountByNumber(const std::string &number, double &balance) {
        bindText(accountByNumber_, 1, number);
        return account(accountByNumber_, balance);
    }

    // Every entry in account-and-date order; `row` sees each one.
    template <class Row>
    long long list(Row &&row) {
        long long n = 0;
        // One record is reused for all rows, so a reference kept by `row` would show the next
        // entry after the call returns.
        SqlEntry e;
        while (sqlite3_step(listing_) == SQLITE_ROW) {
            read(listing_, e);
            row(e);
            ++n;
        }
        sqlite3_reset(listing_);
        return n;
    }

    // The handle stays owned by the book and is invalid after close().
    sqlite3 *handle() { return db_; }

    void exec(const char *sql) {
        char *err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
            std::exit(2);
        }
    }

private:
    void moveLater(int account, int day, int seq, double amount) {
        sqlite3_bind_int(laterBalances_, 1, account);
        sqlite3_bind_int(laterBalances_, 2, day);
        sqlite3_bind_int(laterBalances_, 3, seq);
        sqlite3_bind_double(laterBalances_, 4, amount);
        step(laterBalances_);
    }
    void moveAccount(int account, double amount) {
        sqlite3_bind_int(accountBalance_, 1, account);
        sqlite3_bind_double(accountBalance_, 2, amount);
        step(accountBalance_);
    }
    // Shared by both lookups, which must select the same columns in the same order: the balance is
    // column 4. The caller binds the key first. Several matches yield just the first row.
    bool account(sqlite3_stmt *s, double &balance) {
        bool found = sqlite3_step(s) == SQLITE_ROW;
        if (found) {
            balance = sqlite3_column_double(s, 4);
            // Read the texts too, as a caller filling a record would.
            volatile const unsigned char *t = sqlite3_column_text(s, 1);
            t = sqlite3_column_text(s, 2);
            t = sqlite3_column_text(s, 3);
            (void)t;
        }
        sqlite3_reset(s);
        return found;
    }
    // The column numbers follow the SELECT lists of entryById_ and listing_, which have to stay
    // alike. A NULL text becomes an empty string.
    static void read(sqlite3_stmt *s, SqlEntry &e) {
        e.id = sqlite3_column_int64(s, 0);
        e.account = sqlite3_column_int(s, 1);
        e.day = sqlite3_column_int(s, 2);
        e.seq = sqlite3_column_int(s, 3);
        e.amount = sqlite3_column_double(s, 4);
        e.balance = sqlite3_column_double(s, 5);
        const unsigned char *p = sqlite3_column_text(s, 6);
        e.payee.assign(p ? reinterpret_cast<const char *>(p) : "");
        const unsigned char *m = sqlite3_column_text(s, 7);
        e.memo.assign(m ? reinterpret_cast<const char *>(m) : "");
    }
    sqlite3_stmt *prepare(const char *sql) {
        sqlite3_stmt *s = nullptr;
        check(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), sql);
        return s;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text at once. addEntry passes a temporary string for
    // the memo, which is gone before the statement runs.
    void bindText(sqlite3_stmt *s, int i, const std::string &text) {
        sqlite3_bind_text(s, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // Resets before looking at the result, so the statement can be bound again and holds no read
    // open. The values bound to it stay until they are replaced.
    void step(sqlite3_stmt *s) {
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            std::fprintf(stderr, "sqlite: %s: %s\n", sqlite3_sql(s), sqlite3_errmsg(db_));
            std::exit(2);
        }
    }
    // A failed open can leave no handle at all, in which case there is no message to ask for.
    void check(int rc, const char *what) {
        if (rc != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s: %s\n", what, db_ ? sqlite3_errmsg(db_) : "?");
            std::exit(2);
        }
    }

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *prevEntry_ = nullptr, *insertEntry_ = nullptr, *laterBalances_ = nullptr,
                 *accountBalance_ = nullptr, *insertAccount_ = nullptr, *entryById_ = nullptr,
                 *deleteEntry_ = nullptr, *setAmount_ = nullptr, *accountByName_ = nullptr,
                 *accountByNumber_ = nullptr, *listing_ = nullptr, *begin_ = nullptr, *commit_ = nullptr;
};

}  // namespace bench
