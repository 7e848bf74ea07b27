// The engine's process-wide state, in one structure with one owner: the
// connection, the cursors of every subsystem, the unit of work and its
// settings, the cache, and what the platform layer remembers (with, in the
// test build, its seams). The C interface works on the single instance that
// engine() returns; the lower layers reach their part through accessors
// they declare and engine_state.cpp defines (cache::state(),
// unit::bookAccess(), plat::layerState()). Each
// operation's index copies and work entries are its own and go when it
// returns. What is not here is per thread or must outlive a reset: the gate
// that lets one thread at a time run a unit, and each thread's depth in its
// unit (unit.h, unit.cpp).
#pragma once

#include <map>
#include <vector>

#include "index_cache.h"
#include "platform.h"
#include "tulva.h"
#include "unit.h"
#include "wal.h"

namespace tulva {

// The connected flag, which only a successful connect sets and nothing but
// a reset clears (the data file is the unit layer's, unit::dataFile()).
struct ConnectionState {
    SHORT connected = 0;
};

// The one account cursor, shared by its three kinds: the holder/name index
// copy it was opened on, its rows, the row count and the next row. A close
// frees the copy and the rows but leaves the count and the next row.
struct AccountCursor {
    std::vector<ACCOUNT_IDX> index;
    std::vector<ACCOUNT> rows;
    ULONG count = 0;
    ULONG next = 0;
};

// The account-type cursor: the type number the next fetch returns.
struct AccountTypeCursor {
    USHORT next = 1;
};

// The transaction cursor: a snapshot of one account's records.
struct TransactionCursor {
    std::vector<ACC_INFO> rows;
    ULONG next = 0;
};

// The category cursor: its own copy of the selected type-and-name entries,
// whose records each fetch reads afresh.
struct CategoryCursor {
    std::vector<CATTYPENAME_IDX> entries;
    ULONG next = 0;
};

// The budget cursors: the budget-values and the all-year cursor hold their
// rows, read at the open; the budget-data cursor its lines.
struct BudgetCursor {
    std::vector<BUDGET> rows;
    ULONG next = 0;
};
struct BudgetLine {
    CHAR name[41] = {};
    ULONG category = 0;
    double amount = 0.0;
    ULONG parent = 0;
};
struct BudgetDataCursor {
    std::vector<BudgetLine> lines;
    ULONG next = 0;
};

// The running balances a group's back-dated insertions left to recompute
// (balances.h): by account, the lowest day number from whose first entry
// on the balances may not be the chain yet. Empty outside a group.
struct PendingBalances {
    std::map<ULONG, ULONG> fromDay;
};

struct EngineState {
    ConnectionState conn;
    AccountCursor accounts;
    AccountTypeCursor accountTypes;
    TransactionCursor transactions;
    CategoryCursor categories;
    BudgetCursor budgetValues;
    BudgetCursor budgetYear;
    BudgetDataCursor budgetData;
    PendingBalances balances;

    // The data file, the unit of work in progress (its files, its changes
    // not yet applied, the book's lock it holds), the settings of every
    // unit, and the write-ahead log's view and settings.
    unit::BookAccess book;

    // The cache of index contents between calls, and the change counter
    // that tells whether it is still the book.
    cache::State cache;

    // What the platform layer remembers between calls.
    plat::LayerState platform;
};

// The single instance of the process (inline: every call asks for it many
// times).
inline EngineState &engine() {
    static EngineState state;
    return state;
}

// Puts the engine back to its load-time values: drops any unit or group in
// progress, closes the data file, frees every cursor and clears the
// connected flag. For tests, between cases.
void resetEngineState();

}  // namespace tulva
