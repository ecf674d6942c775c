/* REDACursorFrame: the cursors one operation starts, held on a small fixed
 * stack and finished in reverse, last started first, when the operation
 * ends (explicitly or by leaving the scope). Each step that can fail logs
 * one line through the owner's logger and fails: starting a worker's
 * cursor (optionally locking its table), going to a record by weak
 * reference, opening the record's read-write area.
 * Layer: datastruct. Threads: a frame belongs to its worker's thread, like
 * the cursors it holds.
 * Ownership: the frame owns the sessions it started (not the cursors,
 * which stay bound to their worker) until it finishes them or hands one
 * over to its caller (release); it borrows the logger, the context
 * text and the worker for its lifetime.
 * Cost: the steps are inline and allocate nothing; every failure branch
 * goes to an out-of-line cold function. */
#ifndef DATASTRUCT_CURSORFRAME_H
#define DATASTRUCT_CURSORFRAME_H

#include "datastruct/Cursor.h"

#include "platform/BranchHint.h"
#include "platform/Invariant.h"

/* How a frame's owner prints a failure: through its layer's masks, under
 * its submodule. Only message records taking one string (the table name)
 * are passed. */
struct REDACursorFrameLogger {
    /* Prints message with tableName at level under context, when the
     * owner's masks let level and submodule through. */
    void (*log)(int level, int submodule, const char *context,
                const JIXLogMessageRecord *message, const char *tableName);
    int submodule; /* the owner's submodule bit */
};

/* The areas of the record a frame's cursor was opened on. */
struct REDACursorFrameRecord {
    const void *key;      /* the record's key */
    void *readOnly;       /* its read-only area (as the cursor gives it) */
    void *readWrite;      /* its read-write area, open for change */
};

/* The cursors one operation of one worker started, on the storage of a
 * REDACursorFrameOf<N>. Functions that start cursors for their caller's
 * operation take a REDACursorFrame &. */
class REDACursorFrame {
public:
    REDACursorFrame(const REDACursorFrame &) = delete;
    REDACursorFrame &operator=(const REDACursorFrame &) = delete;

    /* Starts the worker's cursor of perWorker and, when lock, locks its
     * table. Failure (no per-worker record, a full frame, the start or the
     * lock refused) logs "!start %s" or "!lock %s" with tableName at the
     * exception level; nothing of this start stays started.
     * Returns: the cursor, on top of the frame, or NULL. */
    REDACursor *start(REDACursorPerWorker *perWorker, const char *tableName, bool lock = false)
    {
        return startFor(logger_, context_, perWorker, tableName, lock);
    }

    /* The same, but a table already removed (a shutdown under way) fails
     * without a line: for events that may still fire after it. *removed
     * (when given) is set when the start itself is refused: true for a
     * removed table (no line), false for a logged refusal; a success or a
     * refused lock leaves it as it was. */
    REDACursor *startUnlessRemoved(REDACursorPerWorker *perWorker, const char *tableName,
                                   bool lock = false, bool *removed = nullptr)
    {
        REDACursor *cursor = nullptr;
        int reason = 0;
        if (JIX_UNLIKELY(perWorker == nullptr || depth_ >= capacity_ ||
                         !REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, &reason,
                                                                      worker_))) {
            const bool gone = reason == REDA_FAIL_REASON_TABLE_REMOVED;
            if (removed != nullptr) *removed = gone;
            if (gone) return nullptr;
            return startFailed(logger_, context_, tableName);
        }
        if (lock && JIX_UNLIKELY(!REDACursor_lockTable(cursor, nullptr))) {
            return lockFailed(logger_, context_, cursor, tableName);
        }
        cursors_[depth_++] = cursor;
        return cursor;
    }

    /* The same, logging a failure through logger under context: for a
     * module that starts cursors on its caller's frame but logs as itself. */
    REDACursor *startFor(const REDACursorFrameLogger *logger, const char *context,
                         REDACursorPerWorker *perWorker, const char *tableName, bool lock)
    {
        REDACursor *cursor = nullptr;
        if (JIX_UNLIKELY(perWorker == nullptr || depth_ >= capacity_ ||
                         !REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor,
                                                                      nullptr, worker_))) {
            return startFailed(logger, context, tableName);
        }
        if (lock && JIX_UNLIKELY(!REDACursor_lockTable(cursor, nullptr))) {
            return lockFailed(logger, context, cursor, tableName);
        }
        cursors_[depth_++] = cursor;
        return cursor;
    }

    /* Takes over cursor, started by a helper of the operation: the frame
     * finishes it with the others. A full frame finishes it at once.
     * Returns: true held, or false (full). */
    bool adopt(REDACursor *cursor)
    {
        if (JIX_UNLIKELY(depth_ >= capacity_)) {
            REDACursor_finish(cursor);
            return false;
        }
        cursors_[depth_++] = cursor;
        return true;
    }

    /* Hands the cursor started last over to the caller, for an operation
     * that returns an open cursor (an iterator, a record left open for
     * the caller): the frame no longer holds it, and the caller finishes
     * it. Failure paths before the hand-over leave it to the frame.
     * Requires: depth() > 0. Returns: that cursor. */
    REDACursor *release()
    {
        JIX_INVARIANT(depth_ > 0);
        return cursors_[--depth_];
    }

    /* Moves cursor to the record of reference. A stale, empty or foreign
     * reference logs "!goto WR %s" with tableName at level; level 0 fails
     * without a line (for callers to whom a gone record is no fault).
     * Returns: true positioned, or false. */
    bool gotoReference(REDACursor *cursor, const REDAWeakReference *reference,
                       const char *tableName, int level = JIX_LOG_BIT_EXCEPTION)
    {
        if (JIX_LIKELY(REDACursor_gotoWeakReference(cursor, nullptr, reference))) return true;
        return fail(level, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, tableName);
    }

    /* Opens the read-write area of cursor's current record for change.
     * Failure logs message with tableName at the exception level.
     * Requires: cursor positioned (and its table locked where the record
     * demands it). Returns: the area, or NULL. */
    void *modify(REDACursor *cursor, const char *tableName,
                 const JIXLogMessageRecord *message = &REDA_LOG_CURSOR_MODIFY_FAILURE_s)
    {
        void *area = REDACursor_modifyReadWriteArea(cursor, nullptr);
        if (JIX_UNLIKELY(area == nullptr)) fail(JIX_LOG_BIT_EXCEPTION, message, tableName);
        return area;
    }

    /* Goes to the record of reference and opens it: its key and read-only
     * area, and its read-write area for change. The failed step logs its
     * one line (the move at gotoLevel, as gotoReference; the opening with
     * modifyMessage, as modify). Returns: true with *out set, or false. */
    bool open(REDACursor *cursor, const REDAWeakReference *reference, const char *tableName,
              REDACursorFrameRecord *out, int gotoLevel = JIX_LOG_BIT_EXCEPTION,
              const JIXLogMessageRecord *modifyMessage = &REDA_LOG_CURSOR_MODIFY_FAILURE_s)
    {
        if (!gotoReference(cursor, reference, tableName, gotoLevel)) return false;
        out->key = REDACursor_getKeyFnc(cursor);
        out->readOnly = REDACursor_getReadOnlyAreaFnc(cursor);
        out->readWrite = modify(cursor, tableName, modifyMessage);
        return out->readWrite != nullptr;
    }

    /* Logs message with tableName at level (no line for level 0 or a NULL
     * message). The cursors stay started until the frame ends.
     * Returns: false, for the caller's failure return. */
    bool fail(int level, const JIXLogMessageRecord *message, const char *tableName)
    {
        return failFor(logger_, context_, level, message, tableName);
    }

    /* Finishes every cursor of the frame, the last started first; the
     * frame is empty after and may start again. */
    void finish()
    {
        while (depth_ > 0) REDACursor_finish(cursors_[--depth_]);
    }

    /* Finishes the cursors started after the first depth, last first. */
    void finishTo(int depth)
    {
        JIX_INVARIANT(depth >= 0 && depth <= depth_);
        while (depth_ > depth) REDACursor_finish(cursors_[--depth_]);
    }

    /* Returns: how many cursors the frame holds. */
    int depth() const { return depth_; }

    /* Returns: the cursor started index-th (0 the first). */
    REDACursor *at(int index) const
    {
        JIX_INVARIANT(index >= 0 && index < depth_);
        return cursors_[index];
    }

    /* Returns: the context the frame's lines are logged under. */
    const char *context() const { return context_; }

    /* Returns: the frame's worker. */
    REDAWorker *worker() const { return worker_; }

protected:
    /* Ownership: borrows logger, context and worker until the frame ends,
     * and cursors, capacity entries, for the frame's life. */
    REDACursorFrame(const REDACursorFrameLogger *logger, const char *context, REDAWorker *worker,
                    REDACursor **cursors, int capacity)
        : logger_(logger), context_(context), worker_(worker), cursors_(cursors),
          capacity_(capacity)
    {
    }
    ~REDACursorFrame() { finish(); }

private:
    /* The failure paths are static and take no frame: the frame's address
     * never leaves the operation, so its depth stays in registers and a
     * finish at a known depth needs no loop. */
    JIX_COLD __attribute__((noinline)) static bool failFor(const REDACursorFrameLogger *logger,
                                                           const char *context, int level,
                                                           const JIXLogMessageRecord *message,
                                                           const char *tableName)
    {
        if (level != 0 && message != nullptr) {
            logger->log(level, logger->submodule, context, message, tableName);
        }
        return false;
    }

    JIX_COLD __attribute__((noinline)) static REDACursor *startFailed(
        const REDACursorFrameLogger *logger, const char *context, const char *tableName)
    {
        failFor(logger, context, JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_START_FAILURE_s,
                tableName);
        return nullptr;
    }

    JIX_COLD __attribute__((noinline)) static REDACursor *lockFailed(
        const REDACursorFrameLogger *logger, const char *context, REDACursor *cursor,
        const char *tableName)
    {
        failFor(logger, context, JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s,
                tableName);
        REDACursor_finish(cursor);
        return nullptr;
    }

    const REDACursorFrameLogger *logger_; /* not owned */
    const char *context_;                 /* not owned */
    REDAWorker *worker_;                  /* not owned */
    REDACursor **cursors_;                /* the first depth_ are started; not owned */
    int capacity_;                        /* entries of cursors_ */
    int depth_ = 0;                       /* cursors started, at most capacity_ */
};

/* A frame of at most Capacity cursors, with its storage: declared on the
 * stack of the operation (or in its call record). */
template <int Capacity>
class REDACursorFrameOf : public REDACursorFrame {
public:
    /* Starts an empty frame whose failures log through logger under
     * context. Ownership: borrows all three until the frame ends. */
    REDACursorFrameOf(const REDACursorFrameLogger *logger, const char *context,
                      REDAWorker *worker)
        : REDACursorFrame(logger, context, worker, storage_, Capacity)
    {
    }
    ~REDACursorFrameOf() { finish(); }

private:
    REDACursor *storage_[Capacity]; /* the frame's entries (uninitialised) */
};

#endif
