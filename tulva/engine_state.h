// The engine's process-wide state, in one structure with one owner: the
// connection and the cursors of every subsystem. The C interface works on
// the single instance that engine() returns; nothing else keeps state
// between calls (each operation's index copies and work entries are its
// own and go when it returns).
#pragma once

#include <vector>

#include "index_cache.h"
#include "platform.h"
#include "tulva.h"
#include "unit.h"

namespace tulva {

// The data file, open from a successful connect until the disconnect, and
// the connected flag, which only a successful connect sets and nothing but
// a reset clears.
struct ConnectionState {
    plat::File dataFile;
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

// How the engine works on the book: the unit in progress, whether changes
// are synced to the disk, how long a call waits for the book's lock, and
// whether the book is connected read-only.
struct BookAccess {
    unit::Unit work;
    // The journal, kept open from one unit to the next while connected, and
    // the buffer its bytes are built in.
    plat::File journal;
    std::vector<unsigned char> journalBytes;
    // Buffers of ended units' changes, emptied, for the next units: a
    // change of an index tail is large, and allocating it afresh each call
    // makes the allocator hand pages back and fault them in again.
    std::vector<std::vector<unsigned char>> spareBuffers;
    bool syncOn = true;
    long lockTimeoutMs = 5000;
    bool readOnly = false;
    // Connected with TULVA_CONNECT_EXISTING: reads make no missing file.
    bool existingOnly = false;
};

struct EngineState {
    ConnectionState conn;
    AccountCursor accounts;
    AccountTypeCursor accountTypes;
    TransactionCursor transactions;
    CategoryCursor categories;

    // The unit of work in progress (its files, its changes not yet applied,
    // the book's lock it holds) and the settings of every unit.
    BookAccess book;

    // The cache of index contents between calls, and the change counter
    // that tells whether it is still the book.
    cache::State cache;

    // ---- reserved -------------------------------------------------------
    // The state the next work brings lives here, beside the connection it
    // belongs to: the cache of loaded indexes. resetEngineState() must
    // release each.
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
