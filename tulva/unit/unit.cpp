// Units of work: the gate, the book's lock, recovery at the start of every
// unit, and the commit that stores a unit's changes as a frame of the
// write-ahead log, with the checkpoints that follow.
#include "unit.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <mutex>
#include <set>
#include <string_view>

#include "data_pages.h"
#include "filenames.h"
#include "group_spill.h"
#include "index_cache.h"
#include "journal.h"
#include "wal.h"
#include "write_point.h"

namespace tulva::unit {
namespace {

ULONG checkpointNow(ULONG undoFrom = 0);

constexpr const char *kDataFileKey = fname::kDataFileKey;

// The gate: one thread at a time runs a unit. It lives outside the engine
// state, which a reset replaces wholesale.
std::timed_mutex &gate() {
    static std::timed_mutex g;
    return g;
}

BookAccess &state() { return bookAccess(); }
wal::State &log() { return bookAccess().log; }

// A journal of an earlier build rolled back; a torn or foreign one removed
// once other processes have been told (the counter moved).
ULONG recoverJournal(bool durable, bool &rolledBack) {
    bool toRemove = false;
    if (ULONG rc = jnl::recover(durable, rolledBack, toRemove)) return rc;
    if (!toRemove) return plat::kNoError;
    if (ULONG rc = cache::moveChangeCounter()) return rc;
    return jnl::removeJournal(durable);
}

// How deep this thread is in calls of the unit it runs (0: none). A group
// holds one level from begin to commit.
thread_local int depth = 0;

using Clock = std::chrono::steady_clock;

long remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<long>(left) : 0;
}

// ---- the lock and recovery --------------------------------------------------

// Opens the data file as the connect asks: for reading only (`readOnly`
// then true) when `how` says so or the file cannot be opened for writing;
// made when missing unless `how` is existing only, when a missing data
// file is a missing book (3). Anything that cannot be read as a file where
// the data file belongs (a directory) is refused (5), read-only too.
ULONG openDataFile(plat::File &data, OpenHow how, bool &readOnly) {
    readOnly = false;
    auto openForReading = [&] {
        return plat::open(fname::kDataFile, plat::OpenMode::OpenOnly, data, nullptr, plat::Access::ReadOnly);
    };
    ULONG rc = 0;
    if (how.readOnly) {
        rc = openForReading();
        if (rc == plat::kFileNotFound && !how.existingOnly) {
            // A missing book is made first, then opened for reading.
            plat::File made;
            rc = plat::open(fname::kDataFile, plat::OpenMode::OpenOrCreate, made);
            if (rc == 0) rc = openForReading();
        }
        readOnly = rc == 0;
    } else {
        const auto mode = how.existingOnly ? plat::OpenMode::OpenOnly : plat::OpenMode::OpenOrCreate;
        bool existed = true;
        rc = plat::open(fname::kDataFile, mode, data, &existed);  // made at once, outside the unit's changes
        // A new data file's name, as the new directory's, must survive a
        // power cut; a directory that cannot sync loses nothing yet.
        if (rc == 0 && !existed && state().syncOn) (void)plat::syncDir(fname::kDataDir);
        // A book on read-only media or without write permission is read.
        if (rc == plat::kAccessDenied && openForReading() == 0) {
            readOnly = true;
            rc = 0;
        }
    }
    if (rc == 0 && readOnly) {
        unsigned char first = 0;
        ULONG got = 0;
        if (plat::readAt(data, 0, &first, 1, &got) != 0) rc = plat::kAccessDenied;
    }
    if (how.existingOnly && rc == plat::kFileNotFound) rc = plat::kPathNotFound;
    if (rc) (void)plat::close(data);
    return rc;
}

// The connection's data file must still be the file under the name: a
// recovery (this process's or another's) may have removed it. Then the
// data file is opened again under its name and locked as the old one was,
// before the old one is let go. When that fails the unit fails and the
// old handle stays unused: a failed unit leaves the cache unsure of the
// book, so the next unit looks again.
ULONG keepDataFileNamed(Unit &u, plat::LockKind held) {
    plat::File &data = dataFile();
    if (!data.isOpen()) return plat::kNoError;
    bool named = false;
    if (ULONG rc = plat::linked(data, named)) return rc;
    if (named) return plat::kNoError;
    plat::File fresh;
    bool readOnly = false;
    OpenHow how;
    how.existingOnly = state().existingOnly;
    if (ULONG rc = openDataFile(fresh, how, readOnly)) return rc;
    if (readOnly) return plat::kAccessDenied;  // it was writable a moment ago
    if (ULONG rc = plat::lock(fresh, held, remainingMs(u.deadline))) return rc;
    if (u.locked) (void)plat::unlock(u.lockFile);
    fresh.slot = data.slot;
    data = std::move(fresh);  // the old handle closes
    u.lockFile = data.view();
    u.locked = true;
    cache::forget();  // what was cached came from the old file
    return plat::kNoError;
}

// The lock lives on the data file: on the connection's handle, or, without
// a connection, on a handle of its own for the unit (no data file, no book
// and so nothing to lock).
void takeLockHandle(Unit &u) {
    plat::File &data = dataFile();
    if (data.isOpen()) {
        u.lockFile = data.view();
        return;
    }
    if (plat::open(fname::kDataFile, plat::OpenMode::OpenOnly, u.lockFile, nullptr, plat::Access::ReadOnly) != 0)
        u.lockFile = plat::File();
}

// A read-only book cannot be rolled back on disk; its units read it as the
// journal says it was.
ULONG seedFromJournal(Unit &u) {
    std::vector<jnl::FileImage> images;
    bool valid = false;
    if (ULONG rc = jnl::load(images, valid)) return rc;
    if (!valid) return plat::kNoError;
    for (jnl::FileImage &img : images) {
        UnitFile e;
        e.path = img.path;
        e.key = layout::fileKey(img.path);
        ULONG rc = plat::open(img.path, plat::OpenMode::OpenOnly, e.file, nullptr, plat::Access::ReadOnly);
        e.diskExists = rc == 0;
        if (rc != 0 && rc != plat::kFileNotFound && rc != plat::kPathNotFound) return rc;
        ULONG now = 0;
        if (e.diskExists) {
            if (ULONG r = plat::seek(e.file, 0, plat::Origin::End, &now)) return r;
        }
        e.sizeKnown = true;
        e.diskSize = now;
        e.overlaid = true;
        e.exists = img.existed;
        e.size = img.existed ? img.size : 0;
        e.floor = img.existed ? std::min(now, img.size) : 0;
        for (jnl::Range &r : img.ranges) e.extents.emplace(r.pos, std::move(r.bytes));
        u.files.push_back(std::move(e));
    }
    return plat::kNoError;
}

// Locks the book for the unit and rolls back what a dead process left.
// Runs at the unit's first look at any file, so that a call that touches
// nothing takes no lock.
ULONG startUnit(Unit &u) {
    BookAccess &s = state();
    takeLockHandle(u);
    if (u.lockFile.isOpen()) {
        auto how = u.kind == Kind::Write ? plat::LockKind::Exclusive : plat::LockKind::Shared;
        if (ULONG rc = plat::lock(u.lockFile, how, remainingMs(u.deadline))) return rc;
        u.locked = true;
        bool hot = false;
        // Every unit moves the change counter before its changes reach the
        // files, so while the counter stands where this process last saw it
        // no journal can cover a change: one left by a process that died
        // before moving the counter covers bytes that were never touched.
        // A read-only book reads through its journal every time.
        const bool untouched = !s.readOnly && dataFile().isOpen() && cache::unchangedSinceLastUnit();
        if (!untouched) {
            if (ULONG rc = jnl::present(hot, dataFile().isOpen() ? &s.journal : nullptr)) return rc;
        }
        if (hot) {
            if (s.readOnly) {
                if (ULONG rc = seedFromJournal(u)) return rc;
            } else {
                // Only the exclusive holder may roll back; the journal is
                // looked at again once the lock is exclusive.
                if (u.kind != Kind::Write) {
                    if (ULONG rc = plat::lock(u.lockFile, plat::LockKind::Exclusive, remainingMs(u.deadline)))
                        return rc;
                    how = plat::LockKind::Exclusive;
                }
                bool rolledBack = false;
                (void)plat::close(s.journal);  // recovery opens the journal itself
                if (ULONG rc = recoverJournal(s.syncOn, rolledBack)) return rc;
                // Whatever was cached may have been part of what went back.
                if (rolledBack) cache::forget();
            }
        }
        // Whoever changed the book since may have removed the data file.
        if (!untouched && !s.readOnly) {
            if (ULONG rc = keepDataFileNamed(u, how)) return rc;
        }
    }
    plat::File &data = dataFile();
    if (!data.isOpen()) return plat::kNoError;
    // Under the lock: is what this process cached still the book, and
    // which frames of the log has it not seen?
    if (ULONG rc = cache::begin()) return rc;
    bool reloaded = false;
    if (ULONG rc = wal::catchUp(log(), !cache::counterStood(), reloaded)) return rc;
    if (cache::followed(reloaded, log().framesRead, log().touched)) wal::dropKeptIndexes(log());
    // After a failed write or sync of the log nothing goes after what it
    // may have lost: the view, which holds every committed call, is written
    // into the files first. Before the unit reads anything, so that nothing
    // it holds points into the view that this replaces.
    if (u.kind == Kind::Write && !s.readOnly && wal::mustCheckpointFirst(log())) {
        if (ULONG rc = checkpointNow()) return rc;
    }
    // The data file is slot 0, also for a read-only book whose journal put
    // it into the table already.
    std::size_t at = u.files.size();
    for (std::size_t i = 0; i < u.files.size(); ++i)
        if (u.files[i].key == kDataFileKey) at = i;
    if (at == u.files.size()) {
        UnitFile e;
        e.path = fname::kDataFile;
        e.key = kDataFileKey;
        e.diskExists = true;
        // Its size as the last unit left it, while nothing else changed the book.
        e.sizeKnown = pages::knownEnd(pages::ofDataFile(), e.diskSize);
        u.files.push_back(std::move(e));
    }
    if (at != 0) std::swap(u.files[0], u.files[at]);
    assert(u.files[0].key == kDataFileKey && "the data file is the unit's slot 0");
    u.files[0].file = data.view();
    wp::seeCommitted(u.files[0]);
    return plat::kNoError;
}

// ---- commit -------------------------------------------------------------------

// What a checkpoint wrote, into what this process keeps of the disk: the
// data file's pages follow its bytes (or go, when it was written in part
// or whole); a side file's kept handle goes (it is opened again, and its
// size and bytes learnt, by the next unit).
void followWrites(const wal::Wrote &wrote) {
    for (const std::string &key : wrote.keys) {
        if (key != kDataFileKey) {
            cache::dropHandle(key);
            continue;
        }
        pages::DataPages &p = pages::ofDataFile();
        const wal::FileChanges *c = wrote.data.get();
        // Past the floor the pages would read as zeros where no new bytes
        // lie, which a group's stretches on the disk are not.
        if (!c || c->whole || !c->exists || !c->onDisk.empty()) {
            p.clear();
            continue;
        }
        pages::resized(p, std::min(c->floor, c->size));
        for (const auto &[pos, bytes] : c->extents)
            if (!bytes.empty()) pages::wrote(p, pos, bytes.data(), static_cast<ULONG>(bytes.size()));
        pages::resized(p, c->size);
    }
}

// Under the exclusive lock: the log's frames into the book's files. Other
// processes learn of it first (their pages of the files go stale).
ULONG checkpointNow(ULONG undoFrom) {
    if (!log().empty() || wal::mustCheckpointFirst(log())) {
        if (ULONG rc = cache::moveChangeCounter()) {
            if (undoFrom) wal::cutBack(log(), undoFrom, state().syncOn);
            return rc;
        }
    }
    wal::Wrote wrote;
    const ULONG rc = wal::checkpoint(log(), dataFile(), wrote, undoFrom, state().syncOn);
    followWrites(wrote);
    return rc;
}

// The unit's changes as one frame of the log.
ULONG commit(Unit &u) {
    BookAccess &s = state();
    // What a group kept back of the cached indexes joins the unit's changes.
    if (ULONG rc = cache::flush()) return rc;
    std::vector<wal::Change> changes;
    for (UnitFile &e : u.files) {
        if (!e.changed) continue;
        wal::Change c;
        c.path = &e.path;
        if (e.entryOps) {
            c.exists = true;
            c.entryOps = true;
            c.opCount = e.opCount;
            c.ops = e.ops;
        } else {
            c.exists = e.exists;
            c.floor = e.floor;
            c.size = e.size;
            c.extents = &e.extents;
            c.movable = true;
            if (ULONG rc = finishSpill(e, c)) return rc;
        }
        changes.push_back(c);
    }
    if (changes.empty()) return plat::kNoError;
    // Other processes learn of the change before the log shows it.
    if (ULONG rc = cache::moveChangeCounter()) return rc;
    return wal::append(log(), changes, s.syncOn);
}

// A unit that logged a great deal (a group) gives its buffer back.
void trimFrameBuffer() {
    std::vector<unsigned char> &bytes = log().frame;
    if (bytes.capacity() > (4u << 20)) std::vector<unsigned char>().swap(bytes);
}

// Back to a unit that has not begun, keeping the table's memory: every call
// is a unit, a cursor's fetch too, so this is done very often.
void keepBuffers(Unit &u) {
    constexpr std::size_t kKept = 8;
    constexpr std::size_t kMostBytes = 8u << 20;  // a group's large changes go back to the allocator
    auto &spare = state().spareBuffers;
    std::size_t held = 0;
    for (const auto &b : spare) held += b.capacity();
    for (UnitFile &e : u.files)
        for (auto &[pos, bytes] : e.extents) {
            if (spare.size() >= kKept) return;
            if (bytes.capacity() < 4096 || held + bytes.capacity() > kMostBytes) continue;
            held += bytes.capacity();
            bytes.clear();
            // Ending a unit must not throw: without room for it, the
            // buffer goes back to the allocator instead.
            try {
                spare.push_back(std::move(bytes));
            } catch (const std::bad_alloc &) {
                return;
            }
        }
}

void clear(Unit &u) {
    keepBuffers(u);
    u.kind = Kind::Read;
    u.group = false;
    u.started = false;
    u.deadline = {};
    u.failure = 0;
    u.files.clear();
    u.lockFile = plat::File();
    u.locked = false;
    u.checkpointAsked = false;
    u.found = {};
}

// Ends the unit of this thread: applies its changes when `keep` and nothing
// failed. Returns the failure's or the commit's code.
ULONG endUnit(bool keep) {
    BookAccess &s = state();
    Unit &u = s.work;
    ULONG rc = u.failure;
    bool stored = false;  // the unit's frame is in the log
    if (rc == 0 && keep && u.kind == Kind::Write) {
        const ULONG frameAt = wal::frameStart(log());
        const ULONG framesBefore = log().frames;
        rc = commit(u);
        stored = rc == 0 && log().frames > framesBefore;
        // The call's changes are stored once the frame is: a checkpoint
        // that runs by itself and fails leaves them in the log, for the
        // next one, and the call reports success; one asked for reports.
        // With write-through the checkpoint is part of the call: when it
        // fails, the files are put back and the frame cut off, and the
        // call changed nothing.
        const bool through = log().settings.writeThrough;
        if (rc == 0 && (u.checkpointAsked || ((through || wal::due(log())) && !log().empty()))) {
            const bool ownFrame = log().frames > framesBefore;
            ULONG c = checkpointNow(through && ownFrame ? std::max<ULONG>(frameAt, 32) : 0);
            if (u.checkpointAsked || through) rc = c;
            if (through && ownFrame && c) stored = false;  // the frame was cut off again
        }
        trimFrameBuffer();
    }
    settleSpills(u, stored);
    // A unit whose changes did not reach the files leaves the cache holding
    // what the book does not.
    if (u.started && u.kind != Kind::Memory) cache::end(rc == 0 && keep);
    if (u.locked) (void)plat::unlock(u.lockFile);  // closing the handle drops it too
    clear(u);
    dataFile().slot = -1;
    return rc;
}

// Enters a unit as its outermost caller.
ULONG enter(Kind kind) {
    BookAccess &s = state();
    auto deadline = Clock::now() + std::chrono::milliseconds(s.lockTimeoutMs);
    if (!gate().try_lock_until(deadline)) return plat::kSharingViolation;
    depth = 1;
    runningUnit = &s.work;
    clear(s.work);
    s.work.kind = kind;
    s.work.deadline = deadline;
    if (dataFile().isOpen()) dataFile().slot = 0;
    return plat::kNoError;
}

ULONG leave(bool keep) {
    ULONG rc = endUnit(keep);
    depth = 0;
    runningUnit = nullptr;
    gate().unlock();
    return rc;
}

// A group open on this thread ends without its changes.
void dropGroup() {
    if (depth > 0 && state().work.group) (void)leave(false);
}

// Whether a call of the unit in progress threw: what the process holds of
// the log may be half-updated then (an exception in the middle of reading
// frames, or of taking a frame in), and is read again by the next unit.
thread_local bool threwInUnit = false;

// The end of a unit whose commit threw. Its frame either became part of
// the log (the log counts one more: the exception came from the
// checkpoint after it, which resets the count only as its last step), and
// then the call's changes are stored and it succeeded, as when such a
// checkpoint fails, unless the checkpoint was what it asked for; or it did
// not, and then whatever of it reached the log's file is cut off and the
// unit fails. Either way the unit ends without keeping anything of it in
// memory: the cache and the view of the log are built afresh.
ULONG endAfterThrow(ULONG code, ULONG frameAt, ULONG framesBefore) noexcept {
    Unit &u = state().work;
    wal::State &view = log();
    const bool stored = view.frames > framesBefore;
    if (!stored) wal::cutBack(view, frameAt, state().syncOn);
    settleSpills(u, stored);
    view.known = false;
    if ((!stored || u.checkpointAsked) && u.failure == 0) u.failure = code;
    return leave(false);
}

// leave(), for the guard and the group's commit: nothing thrown inside the
// unit's end gets out of it.
ULONG leaveCatching(bool keep) noexcept {
    const ULONG frameAt = wal::frameStart(log());
    const ULONG framesBefore = log().frames;
    ULONG rc = 0;
    try {
        rc = leave(keep);
    } catch (...) {
        rc = endAfterThrow(static_cast<ULONG>(exceptionCode()), frameAt, framesBefore);
    }
    if (threwInUnit) {
        threwInUnit = false;
        log().known = false;
    }
    return rc;
}

}  // namespace


ULONG startOnce(Unit &u) {
    u.started = true;
    if (u.kind == Kind::Memory) return plat::kNoError;
    // Without the lock, or with a journal that could not be rolled back,
    // the call may read nothing: every kind of unit stops here.
    if (ULONG rc = startUnit(u)) u.failure = rc;
    return u.failure;
}

ULONG fail(ULONG code) {
    Unit *u = active();
    if (u && u->kind != Kind::Memory && u->failure == 0 && code != 0) u->failure = code;
    return code;
}

std::vector<unsigned char> spareBuffer() {
    auto &spare = state().spareBuffers;
    if (spare.empty()) return {};
    // The roomiest: the first change of a unit is mostly its largest.
    auto most = std::max_element(spare.begin(), spare.end(),
                                 [](const auto &a, const auto &b) { return a.capacity() < b.capacity(); });
    std::vector<unsigned char> b = std::move(*most);
    *most = std::move(spare.back());
    spare.pop_back();
    return b;
}

void setSync(bool on) { state().syncOn = on; }
bool syncing() { return state().syncOn; }
void setLockTimeout(long ms) { state().lockTimeoutMs = ms < 0 ? 0 : ms; }
bool readOnly() { return state().readOnly; }
bool readsCreate() { return !state().readOnly && !state().existingOnly; }

Guard::Guard(Kind kind) {
    if (depth > 0) {
        Unit &u = state().work;
        nested_ = true;
        ++depth;
        // The rest of a failed group, or of a failed call, does nothing.
        if (u.failure) refused_ = u.failure;
        // A change inside a reading unit would have no exclusive lock.
        else if (kind == Kind::Write && u.kind != Kind::Write)
            refused_ = TULVA_MISUSE;
        else if (kind != Kind::Memory && u.kind == Kind::Memory)
            refused_ = TULVA_MISUSE;
        return;
    }
    refused_ = enter(kind);
    if (refused_) done_ = true;
}

Guard::~Guard() {
    if (!done_) (void)end();
}

ULONG Guard::threw(ULONG code) noexcept {
    Unit &u = state().work;
    if (u.failure == 0) u.failure = code;
    threwInUnit = true;
    return code;
}

ULONG Guard::end() noexcept {
    if (done_) return refused_;
    done_ = true;
    if (nested_) {
        --depth;
        return refused_ ? refused_ : state().work.failure;
    }
    return leaveCatching(true);
}

ULONG enterConnection() {
    dropGroup();
    BookAccess &s = state();
    auto deadline = Clock::now() + std::chrono::milliseconds(s.lockTimeoutMs);
    if (depth > 0) return TULVA_MISUSE;  // connect from inside a call
    if (!gate().try_lock_until(deadline)) return plat::kSharingViolation;
    return plat::kNoError;
}

void leaveConnection() { gate().unlock(); }

// A checkpoint outside a unit (connect, disconnect), under the exclusive
// lock on `data`.
ULONG checkpointAt(plat::File &data) {
    // Other processes learn of it first; cutting a torn frame off changes
    // nothing they see.
    if (!log().empty() || wal::mustCheckpointFirst(log())) {
        if (ULONG rc = cache::moveChangeCounter()) return rc;
    }
    wal::Wrote wrote;
    return wal::checkpoint(log(), data, wrote);
}

ULONG recoverLog(plat::File &data) {
    wal::forget(log());
    bool reloaded = false;
    if (ULONG rc = wal::catchUp(log(), true, reloaded)) return rc;
    return checkpointAt(data);
}

ULONG openBook(plat::File &data, OpenHow how) {
    BookAccess &s = state();
    s.readOnly = false;
    s.existingOnly = false;
    // The lock is taken on an open of its own, and recovery runs under it
    // before the connection opens the handle it keeps: recovery may remove
    // the data file (a journal that says it was not there), and a handle on
    // a removed file takes changes that nobody ever reads again.
    plat::File lockOn;
    bool readOnly = false;
    ULONG rc = openDataFile(lockOn, how, readOnly);
    if (rc) return rc;
    if (readOnly) {
        // Never rolled back on disk: its units read it as its journal says.
        data = std::move(lockOn);
    } else {
        // Nobody else may be inside a unit while this one looks for a journal.
        auto deadline = Clock::now() + std::chrono::milliseconds(s.lockTimeoutMs);
        if (ULONG r = plat::lock(lockOn, plat::LockKind::Exclusive, remainingMs(deadline))) return r;
        bool rolledBack = false;
        rc = recoverJournal(s.syncOn, rolledBack);
        if (rc == 0) rc = openDataFile(data, how, readOnly);
        // Frames left behind (a process died, the power went) go into the
        // files: recovery is a checkpoint.
        if (rc == 0) rc = recoverLog(data);
        (void)plat::unlock(lockOn);  // the next unit locks the kept handle
    }
    if (rc) {
        (void)plat::close(data);
        return rc;
    }
    s.readOnly = readOnly;
    s.existingOnly = how.existingOnly;
    return plat::kNoError;
}

void closeBook(plat::File &data) {
    // A book at rest is its files alone: the log is checkpointed and goes,
    // and so does a sealed journal of an earlier build, once no other
    // process is inside a unit (within the lock timeout; else the next
    // connect or disconnect does it).
    (void)plat::close(state().journal);  // a read-write handle; the journal is sealed
    if (data.isOpen() && !state().readOnly &&
        plat::lock(data, plat::LockKind::Exclusive, state().lockTimeoutMs) == 0) {
        // A journal left in place covers nothing.
        bool sealed = false;
        if (jnl::sealedThere(sealed) == 0 && sealed && cache::moveChangeCounter() == 0) (void)jnl::removeJournal(false);
        bool reloaded = false;
        bool there = false;
        if (wal::catchUp(log(), true, reloaded) == 0 && checkpointAt(data) == 0 && log().known &&
            wal::emptyLogThere(log(), there) == 0 && there && cache::moveChangeCounter() == 0)
            (void)wal::removeLog(log());
        (void)plat::unlock(data);  // the close below drops the lock anyway
    }
    wal::forget(log());
    (void)plat::close(data);  // a failed close of the data file changes nothing on disk
    state().readOnly = false;
    state().existingOnly = false;
}

void reset() {
    if (depth > 0) (void)leave(false);
}

// ---- groups and checkpoints, for the calls ------------------------------------

bool insideCall() { return depth > 0; }

ULONG beginGroup() {
    if (depth > 0) return TULVA_INVALID_PARAMETER;  // one group at a time, not inside a call
    if (ULONG rc = enter(Kind::Write)) return rc;
    state().work.group = true;
    return plat::kNoError;
}

ULONG endGroup(bool keep) {
    if (depth != 1 || !state().work.group) return TULVA_INVALID_PARAMETER;
    const ULONG rc = leaveCatching(keep);
    return keep ? rc : plat::kNoError;
}

ULONG checkpointAsked() {
    if (depth > 0) return TULVA_INVALID_PARAMETER;  // not inside a group or a call
    if (!dataFile().isOpen()) return TULVA_NOT_CONNECTED;
    if (readOnly()) return TULVA_ACCESS_DENIED;
    return static_cast<ULONG>(run(Kind::Write, [] {
        Unit *u = active();
        if (ULONG rc = ensureStarted(*u)) return static_cast<long>(rc);
        u->checkpointAsked = true;
        return static_cast<long>(TULVA_OK);
    }));
}

}  // namespace tulva::unit

