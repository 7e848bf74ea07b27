// Units of work. Every public call runs as one unit: it holds the book's
// lock for its duration (shared when it only reads, exclusive when it may
// change a file) and the process's gate (so that threads take turns), and
// every change it makes is kept back by the write point until the unit
// ends. A unit that ends well stores its changes as one frame of the
// write-ahead log (see wal.cpp), which every later unit reads the files
// through; one in which a platform call failed discards them, so the book
// stays byte for byte as it was, and the call returns that failure's code.
// A group (begin to commit) is one unit across calls.
//
// Calls made from inside a unit (public calls call other public calls)
// belong to it: the outermost guard owns the unit.
//
// Failures follow one rule: a call returns its code, and the unit's state
// follows from it. Every function below the public calls returns the code
// of what failed, and its caller passes it on (or drops it and says why).
// The write point records the first failed platform call of a unit as the
// unit's failure (fail()): that is the same code the call passes up, and
// from it follows what the unit does: it drops its changes, refuses the
// calls nested in it that come after, and its guard returns that code. A
// call that passed its codes on returns it anyway; the guard's answer only
// decides for a call whose result is no code (a position), or one that
// did not look at a code it was given.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "guarded.h"
#include "overlay.h"
#include "platform.h"
#include "tulva.h"
#include "wal.h"

namespace tulva::cache {
struct Handle;
}

namespace tulva::unit {

enum class Kind {
    Memory,  // touches only the process's own state (a cursor's rows): the gate alone
    Read,    // reads files: the shared lock
    Write,   // may change files: the exclusive lock, a frame of the log
};

// One file as the unit sees it (a unit's file; "entry" is kept for the
// entries of an index). Until the unit commits, its changes live in its
// overlay: the new bytes, what the file is now (exists, size), and the
// floor from which its committed bytes are gone (cut away or removed).
struct UnitFile : ext::Overlay {
    std::string path;  // the library's name, as first used in the unit
    std::string key;   // the name without regard to case, for finding it again
    plat::File file;   // a descriptor on the file on disk, when it is there
    plat::File unbacked;  // what opens of it hand out while it is not on disk
    bool diskExists = false;
    ULONG missingCode = plat::kFileNotFound;  // the open's code when it is not there
    bool sizeKnown = false;
    ULONG diskSize = 0;

    bool overlaid = false;  // reads come from the overlay, not from the disk alone
    bool changed = false;   // the unit changed it: to be applied at commit
    // A run of writes announced from `runAt` on, `runBytes` long in all.
    ULONG runAt = 0;
    ULONG runBytes = 0;

    // What the write-ahead log says of the file over its disk bytes, or
    // null: the unit's "disk" is the file as committed, the log's view over
    // the file (diskExists, diskSize and reads below the floor follow it).
    wal::FileChanges *committed = nullptr;
    // An index changed by entries put in and taken out (wal.h's encoding),
    // not by bytes; any look at its bytes turns them into bytes first.
    bool entryOps = false;
    ULONG opCount = 0;
    std::vector<unsigned char> ops;

    // The data file in a group whose new records went to the file already
    // (group_spill.cpp): the file holds them from `spillFrom` (the committed
    // end) to `spillTo`, which reads take from it; it was `spillDiskLength`
    // long before and is `spillDiskEnd` long now. `heldPastEnd` counts the
    // new bytes past the committed end written since the last spill.
    bool spilled = false;
    bool noSpill = false;
    ULONG spillFrom = 0;
    ULONG spillTo = 0;
    ULONG spillDiskLength = 0;
    ULONG spillDiskEnd = 0;
    std::size_t heldPastEnd = 0;

    cache::Handle *kept = nullptr;  // the handle an earlier unit kept for it (index_cache.h)
    int indexFile = -1;             // whether it is a cached index's file: -1 not known yet, 0, 1
};

// (clear() in unit.cpp sets every field back; a new field goes there too.)
struct Unit {
    Kind kind = Kind::Read;
    bool group = false;
    bool started = false;     // the lock is taken and recovery done
    std::chrono::steady_clock::time_point deadline;  // for the lock
    ULONG failure = 0;        // the first failed platform call's code
    std::deque<UnitFile> files;  // a file's slot is its index here
    plat::File lockFile;      // what the book's lock is held on
    bool locked = false;
    // tulva_checkpoint: the unit checkpoints at its end and reports how that went.
    bool checkpointAsked = false;
    // The file a name was last found as, by the name's address (the names
    // come from one header): a hint, checked against the name.
    struct Found {
        const char *name = nullptr;
        int slot = -1;
    };
    std::array<Found, 8> found{};
};

// How the engine works on the book: the unit in progress, whether changes
// are synced to the disk, how long a call waits for the book's lock, and
// whether the book is connected read-only.
struct BookAccess {
    // The data file "KORVEL\ZemDB.dat", open from a successful connect
    // (openBook) until the disconnect (closeBook); the book's lock is held
    // on it.
    plat::File dataFile;
    // The write-ahead log: the frames this process has read, as a view over
    // the book's files, and the log's settings. The unit passes it to the
    // log's entry points.
    wal::State log;
    Unit work;
    // A journal of an earlier build, kept open from one unit to the next
    // while connected (see startUnit).
    plat::File journal;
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

// The one instance, part of the engine's state (defined in
// engine_state.cpp, in the calls' layer).
BookAccess &bookAccess();

// The connection's data file (closed while not connected).
inline plat::File &dataFile() { return bookAccess().dataFile; }

// The unit this thread runs, or null (asked on every read and write, so
// inline).
inline thread_local Unit *runningUnit = nullptr;
inline Unit *active() { return runningUnit; }

// The part of ensureStarted() below that runs once per unit.
ULONG startOnce(Unit &u);
// Takes the book's lock, rolls back a journal left behind and reads the
// log's new frames, once per
// unit, before its first look at any file. The code of what failed (then
// also the unit's failure, whatever its kind), else 0.
inline ULONG ensureStarted(Unit &u) { return u.started ? u.failure : startOnce(u); }

// Records a failed platform call as the unit's failure (the first one
// counts), and returns `code` for the caller to pass on. The unit then
// ends without its changes and its call reports `code` (a reading call
// too: a lookup that could not read must not look like one that found).
ULONG fail(ULONG code);

// An empty buffer for a unit's new bytes, with room kept from an earlier
// unit when there is one.
std::vector<unsigned char> spareBuffer();

// Process-wide settings.
void setSync(bool on);
bool syncing();
void setLockTimeout(long ms);
bool readOnly();
// Whether a reading call makes a missing side file empty (as it always
// has), or reads it as empty and makes nothing (a read-only book, or one
// connected to as existing only).
bool readsCreate();

// The guard of one public call.
class Guard {
public:
    explicit Guard(Kind kind);
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    ~Guard();

    // Non-zero when the call cannot run (the gate or the lock did not come
    // in time, recovery failed, the group it belongs to failed): the call
    // returns this and does nothing.
    ULONG refused() const { return refused_; }

    // The call's body threw (`code` from exceptionCode()): the unit fails
    // as by a failed platform call, so its changes go, and what the process
    // holds of the log is read again after it. Returns `code`.
    ULONG threw(ULONG code) noexcept;

    // Ends the call (the outermost one ends the unit: its changes are
    // applied or dropped). 0 when all went well, else the failure's code.
    // It throws nothing: an exception out of the commit ends the unit as a
    // failed one, unless its frame was stored already.
    ULONG end() noexcept;
    // The result to return: `rc` unless the unit failed.
    long finish(long rc) {
        ULONG f = end();
        return f ? static_cast<long>(f) : rc;
    }

private:
    bool nested_ = false;
    bool done_ = false;
    ULONG refused_ = 0;
};

// Runs `body` as a unit of the given kind. An exception out of it is the
// unit's failure (unit::Guard::threw), and its code the call's result.
template <class Body>
long run(Kind kind, Body &&body) noexcept {
    Guard guard(kind);
    if (ULONG rc = guard.refused()) return static_cast<long>(rc);
    long rc = 0;
    try {
        rc = body();
    } catch (...) {
        rc = static_cast<long>(guard.threw(static_cast<ULONG>(exceptionCode())));
    }
    return guard.finish(rc);
}

// The same for a call whose result is not a code (a record position): on a
// failure, an exception or a refusal it returns `onFailure`.
template <class Body>
long runValue(Kind kind, long onFailure, Body &&body) noexcept {
    Guard guard(kind);
    if (guard.refused()) return onFailure;
    long value = onFailure;
    try {
        value = body();
    } catch (...) {
        (void)guard.threw(static_cast<ULONG>(exceptionCode()));
    }
    return guard.end() ? onFailure : value;
}

// The connection's part: connect and disconnect end any group of this
// thread (its changes are dropped) and take the gate themselves.
ULONG enterConnection();
void leaveConnection();
// How the connect opens the book.
struct OpenHow {
    bool existingOnly = false;  // make no data file, and reads make no side file
    bool readOnly = false;      // open for reading only
};
// Opens the data file at connect, read-only when the book cannot be
// changed or `how` asks so, and rolls back what a dead process left
// behind. A missing data file under `existingOnly` is 3 (path not found).
ULONG openBook(plat::File &data, OpenHow how = {});
void closeBook(plat::File &data);

// Back to load-time values (tests): drops any unit, clears the settings.
void reset();

// For the calls: whether this thread is inside a call or a group; a group
// begun (87 inside one), committed or rolled back (87 outside one; a
// rollback returns 0); a checkpoint asked for (tulva_checkpoint).
bool insideCall();
ULONG beginGroup();
ULONG endGroup(bool keep);
ULONG checkpointAsked();

}  // namespace tulva::unit
