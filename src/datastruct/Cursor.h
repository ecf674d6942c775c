/* REDACursor: one worker's handle on one table. Bound once, then used over
 * and over, each time briefly: start, optionally lock the table, move to
 * records, read or change them, finish. A started cursor holds back the
 * freeing of every record removed from its table after it started.
 * REDACursorPerWorker gives each worker its own cursor on a table.
 * Layer: datastruct. Threads: a cursor belongs to one worker's thread.
 * Start, moves and reads take no lock; changes need the table locked
 * (REDACursor_lockTable) and, for a read-write area, the record's area. */
#ifndef DATASTRUCT_CURSOR_H
#define DATASTRUCT_CURSOR_H

#include "datastruct/Table.h"

#include "platform/BranchHint.h"
#include "platform/Invariant.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct REDADatabase;

/* Cursor flags. */
constexpr int32_t REDA_CURSOR_FLAG_BOUND = 0x01;
constexpr int32_t REDA_CURSOR_FLAG_STARTED = 0x02;
constexpr int32_t REDA_CURSOR_FLAG_POSITIONED = 0x04;
constexpr int32_t REDA_CURSOR_FLAG_LOCKED = 0x08;
constexpr int32_t REDA_CURSOR_FLAG_MODIFYING = 0x10;

/* A cursor. Memory provided by the binder, zero-filled before its first
 * binding. tableRemoved, tableDeleted and startEpoch are atomic words: the
 * table writes the first two and cleanup reads the third. */
struct REDACursor {
    REDAInlineListNode node;        /* link in the table's cursors */
    REDATable *table;               /* the bound table (not owned) */
    int32_t tableRemoved;           /* 1 once the table is removed */
    int32_t tableDeleted;           /* 1 once deleted: never touch it again */
    int32_t startEpoch;             /* 0 idle, 1 unbinding, else the table
                                       epoch read at start */
    int32_t flags;                  /* REDA_CURSOR_FLAG_* */
    REDAWorker *worker;             /* owner (not owned) */
    REDASkiplistNode *current;      /* current node, bucket head or NULL */
    REDASkiplistNode *previous;     /* node before the last gotoNext step */
    int32_t savedModificationEpoch; /* to publish when a modification ends */
    REDAExclusiveArea *adminExclusiveArea; /* the database's area */
};

/* A cursor per worker on one table. Owned by its creator; free with
 * REDADatabase_destroyCursorPerWorker. */
struct REDACursorPerWorker {
    REDAObjectPerWorker *registration; /* owned; makes a worker's cursor */
    REDADatabase *database;            /* not owned */
    REDAWeakReference table;           /* the table's record in the table of
                                          tables */
};

/* Message records the layers above log with a table's name. */
extern const JIXLogMessageRecord REDA_LOG_CURSOR_COPY_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_CREATE_WR_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_GOTO_WR_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_MODIFY_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_START_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_GET_KEY_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_GET_WR_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_FREEZE_FAILURE_s;
extern const JIXLogMessageRecord REDA_LOG_CURSOR_UNFREEZE_FAILURE_s;

/* ------------------------------------------------------------------------
 * Binding */

/* Binds cursor to the table named by table (its record in the table of
 * tables), through the worker's cursor on the table of tables.
 * Returns: 1, or 0 (logged). */
int REDADatabase_bindCursor(REDADatabase *database, REDACursor *cursor,
                            const REDAWeakReference *table, REDAWorker *worker);

/* Unlinks cursor from its table (unless deleted) and clears it.
 * Requires: not started. Returns: 1, or 0 (logged). */
int REDACursor_unbind(REDACursor *cursor, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Cursors per worker */

/* Registers a cursor per worker on table. Returns: it, or NULL (logged). */
REDACursorPerWorker *REDADatabase_createCursorPerWorker(
    REDADatabase *database, const REDAWeakReference *table);

/* The registration's constructor and destructor. */
void *REDADatabase_newCursorFromCursorPerWorker(void *record,
                                                REDAWorker *worker);
void REDADatabase_deleteCursorFromCursorPerWorker(void *cursor, void *param,
                                                  REDAWorker *worker);

/* Gets the worker's cursor (*cursorOut) and starts it.
 * Returns: 1, or 0 (no cursor, or the start failed). Inline, below. */
inline int REDACursorPerWorker_assertAndStartCursorFnc(
    REDACursorPerWorker *record, REDACursor **cursorOut, int *failReason,
    REDAWorker *worker);

/* Destroys every worker's cursor and frees record (NULL ignored). */
void REDADatabase_destroyCursorPerWorker(REDADatabase *database,
                                         REDACursorPerWorker *record,
                                         REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Sessions */

/* Starts cursor. Returns: 1, or 0 (table removed). Inline, below. */
inline int REDACursor_startFnc(REDACursor *cursor, int *failReason);

/* Enters / leaves the table's area through the cursor's worker.
 * Returns: 1, or 0 (the area operation logged). */
int REDACursor_lockTable(REDACursor *cursor, int *failReason);
int REDACursor_unlockTable(REDACursor *cursor);

/* Ends an open modification and a table lock, and stops the cursor.
 * Inline, below: a cursor that holds neither stops in two stores. */
inline void REDACursor_finish(REDACursor *cursor);

/* The part of REDACursor_finish that ends an open modification and a table
 * lock; called by it only. */
void REDACursor_finishAreas(REDACursor *cursor);

/* ------------------------------------------------------------------------
 * Moving */

/* Goes before the first record. */
void REDACursor_gotoTopFnc(REDACursor *cursor);

/* Goes to the next record (also from a removed one, to the record that
 * followed it). Returns: 1 positioned, or 0 after the last. Inline, below. */
inline int REDACursor_gotoNextFnc(REDACursor *cursor);

/* Goes to the next record of the current one's hash bucket (also from a
 * removed one, as REDACursor_gotoNextFnc): at the bucket's end the cursor
 * is left after the last record, and the buckets after it are not looked
 * at. For walks over records that share one bucket because the table
 * hashes only the words they share. Returns: 1 positioned, or 0 at the
 * bucket's end. Inline, below. */
inline int REDACursor_gotoNextInBucketFnc(REDACursor *cursor);

/* Goes to the record whose key equals key.
 * Returns: 1, or 0 with *failReason 0x0204B003. */
int REDACursor_gotoKeyEqual(REDACursor *cursor, int *failReason,
                            const void *key);

/* Goes to the first record of key's bucket at or after key.
 * Returns: 1, or 0 with *failReason 0x0204B003. */
int REDACursor_gotoKeyLargerOrEqual(REDACursor *cursor, int *failReason,
                                    const void *key);

/* Goes to the record of reference. No lock.
 * Returns: 1, or 0 with *failReason 0x0204B007 when the reference is stale,
 * empty, or names a record of another table. */
inline int REDACursor_gotoWeakReference(REDACursor *cursor, int *failReason,
                                        const REDAWeakReference *reference);

/* ------------------------------------------------------------------------
 * Reading (positioned; unchecked) */

inline void *REDACursor_getKeyFnc(const REDACursor *cursor)
{
    return cursor->current->userData;
}

inline void *REDACursor_getReadOnlyAreaFnc(const REDACursor *cursor)
{
    return REDATable_getReadOnlyArea(cursor->table, cursor->current->userData);
}

inline REDAExclusiveArea *REDACursor_getRecordEAFnc(const REDACursor *cursor)
{
    return REDATable_getAdminArea(cursor->table, cursor->current->userData)
        ->exclusiveArea;
}

inline REDAExclusiveArea *REDACursor_getTableEAFnc(const REDACursor *cursor)
{
    return cursor->table->exclusiveArea;
}

inline void *REDACursor_getTableUserDataFnc(const REDACursor *cursor)
{
    return cursor->table->userData;
}

inline int REDACursor_getTableRecordCountFnc(const REDACursor *cursor)
{
    return REDAHashedSkiplist_getNodeCount(cursor->table->records);
}

/* Copies length bytes at offset of the current read-write area: an
 * optimistic copy checked by the modification epoch, else (unless noLock)
 * under the record's area. A record without area is copied directly.
 * Returns: 1, or 0 (noLock and a modification under way or never modified,
 * or an area failure). */
int REDACursor_copyReadWriteArea(REDACursor *cursor, int *failReason,
                                 void *destination, int length, int offset,
                                 int noLock);

/* Returns the current record's reference, issuing it on first request.
 * Requires: the table locked. Returns: 1, or 0. */
int REDACursor_getWeakReference(REDACursor *cursor, int *failReason,
                                REDAWeakReference *out);

/* Returns the current record's reference when it has one (no lock), as
 * REDAWeakReferenceManager_lookupWeakReference. Returns: 1, or 0 (*out
 * empty). Inline: the write path looks up a few per message. */
inline int REDACursor_lookupWeakReference(REDACursor *cursor, int *failReason,
                                          REDAWeakReference *out)
{
    (void)failReason;
    REDATable *const table = cursor->table;
    return REDAWeakReferenceManager_lookupByRecordIndex(
        table->weakReferenceManager, out,
        &REDATable_getAdminArea(table, cursor->current->userData)->weakReferenceIndex);
}

/* ------------------------------------------------------------------------
 * Changing (the table locked) */

/* Opens the current record's read-write area for modification.
 * Writers whose area optimistic readers copy store it in atomic words
 * (REDACursor_storeReadWriteWords).
 * Returns: the area, or NULL (0x0204B00A when another cursor has it open or
 * the record has no area; logged). */
void *REDACursor_modifyReadWriteArea(REDACursor *cursor, int *failReason);

/* Ends the open modification and publishes the new modification epoch.
 * Returns: 1, or 0 when the area cannot be left (stays open). */
int REDACursor_finishReadWriteArea(REDACursor *cursor);

/* Clears the record's modifying mark (this cursor's or none), keeping the
 * record's area entered. Returns: 1. Inline: the reader gives up two claims
 * per received DATA. The mark is read and written under the record's area,
 * which the caller holds; a mark that is already clear is left as it is. */
inline int REDACursor_unfreezeReadWriteAreaFnc(REDACursor *cursor)
{
    REDARecordAdminArea *const admin =
        REDATable_getAdminArea(cursor->table, cursor->current->userData);
    if (admin->modifyingCursor == cursor) admin->modifyingCursor = nullptr;
    return 1;
}

/* Stores the bytes of source from offset i on into destination as relaxed
 * atomic units of Unit bytes while a whole unit is left, when destination
 * plus i is aligned to a unit. Returns: the offset after the last unit. */
template <typename Unit>
inline size_t REDACursor_storeReadWriteUnits(unsigned char *to, const unsigned char *from,
                                             size_t i, size_t n)
{
    if ((reinterpret_cast<uintptr_t>(to + i) & (sizeof(Unit) - 1)) != 0) return i;
    for (; i + sizeof(Unit) <= n; i += sizeof(Unit)) {
        Unit w;
        std::memcpy(&w, from + i, sizeof w);
        __atomic_store_n(reinterpret_cast<Unit *>(to + i), w, __ATOMIC_RELAXED);
    }
    return i;
}

/* Copies length bytes of source into destination as relaxed atomic words,
 * the store side of the optimistic copy: pointer-sized words from an
 * aligned destination, then four- and two-byte units where aligned, then
 * single bytes. Inline: the callers store one field of a known size, whose
 * copy then needs no loop. A field of a word or more is aligned in the
 * usual record layout: its narrower copy is laid out as the rare side; a
 * field shorter than a word (a count, a flag) skips the word test and is
 * stored as one unit of its size when aligned to it. */
inline void REDACursor_storeReadWriteWords(void *destination, const void *source,
                                           int length)
{
    unsigned char *to = static_cast<unsigned char *>(destination);
    const unsigned char *from = static_cast<const unsigned char *>(source);
    size_t i = 0;
    const size_t n = static_cast<size_t>(length);
    if (n >= sizeof(uintptr_t) &&
        JIX_LIKELY((reinterpret_cast<uintptr_t>(to) & (sizeof(uintptr_t) - 1)) == 0)) {
        i = REDACursor_storeReadWriteUnits<uintptr_t>(to, from, 0, n);
        if (JIX_LIKELY(i == n)) return;
    }
    if (sizeof(uintptr_t) > sizeof(uint32_t) && n - i >= sizeof(uint32_t)) {
        i = REDACursor_storeReadWriteUnits<uint32_t>(to, from, i, n);
    }
    if (n - i >= sizeof(uint16_t)) i = REDACursor_storeReadWriteUnits<uint16_t>(to, from, i, n);
    for (; i < n; ++i) __atomic_store_n(to + i, from[i], __ATOMIC_RELAXED);
}

/* Asserts a record without record area (zero-filled read-write area);
 * positions on it and takes its reference into *out when given.
 * Returns: 1, or 0 (not positioned). */
int REDACursor_assertRecord(REDACursor *cursor, int *failReason, int *existed,
                            REDAWeakReference *out, const void *key,
                            const void *readOnly);

/* Asserts the record with area recordArea and replaces its read-write area
 * with readWriteSource. Returns: 1 positioned, or 0 with *failReason
 * (0x0204B00A also when another cursor has it open). */
int REDACursor_assertAndReplaceRecord(REDACursor *cursor, int *failReason,
                                      int *existed, REDAWeakReference *out,
                                      const void *key, const void *readOnly,
                                      const void *readWriteSource,
                                      REDAExclusiveArea *recordArea);

/* Asserts the record with area recordArea and opens its read-write area
 * (zero-filled when new). Returns: the area (the record's area held until
 * finishReadWriteArea or finish), or NULL. */
void *REDACursor_assertAndModifyReadWriteArea(
    REDACursor *cursor, int *failReason, int *existed, REDAWeakReference *out,
    const void *key, const void *readOnly, REDAExclusiveArea *recordArea);

/* Removes the current record (*alreadyRemoved 1 when it was). The cursor
 * stays on it; gotoNext continues to the record that followed.
 * Returns: 1, or 0. */
int REDACursor_removeRecord(REDACursor *cursor, int *failReason,
                            int *alreadyRemoved);

/* Removes every record and marks the table removed. Returns: 1, or 0. */
int REDACursor_removeTable(REDACursor *cursor, int *failReason,
                           int *alreadyRemoved);

/* ------------------------------------------------------------------------
 * Printing (debug printer) */

void REDACursor_printKey(REDACursor *cursor, int indent);
void REDACursor_printReadOnlyArea(REDACursor *cursor, int indent);
void REDACursor_printReadWriteArea(REDACursor *cursor, int indent);
void REDACursor_printAdminArea(REDACursor *cursor, int indent);
void REDACursor_printTableStatus(REDACursor *cursor, int indent);

/* ------------------------------------------------------------------------
 * Inline session paths: every worker starts, moves and finishes cursors a
 * few dozen times per message, so these run in the caller's frame. */

/* Memory model: see the design notes on epochs in Table.cpp. The start
 * epoch 1, published before the first read of the table, holds back the
 * table's deletion (and the free of its structure) while the cursor checks
 * it; the epoch read then, published before the first read of a record,
 * holds back the free of every record removed since. Each store is followed
 * by the start fence, which cleanup's fence pairs with. The fence form is
 * read once for both fences: it changes at most once, from the full fence
 * to the process-wide one, so a start that read the full form passes two
 * full fences (never less than the second read would give). */
inline int REDATableEpoch_startCursor(REDACursor *cursor, int *failReason)
{
    const int32_t fenceMode = __atomic_load_n(&REDATableEpoch_fenceMode, __ATOMIC_RELAXED);
    __atomic_store_n(&cursor->startEpoch, 1, __ATOMIC_RELAXED);
    REDATableEpoch_startFenceOfMode(fenceMode);
    if (__builtin_expect(!__atomic_load_n(&cursor->tableRemoved, __ATOMIC_RELAXED), 1)) {
        const int32_t epoch = REDATable_loadEpoch(cursor->table);
        if (__builtin_expect(epoch != REDA_TABLE_EPOCH_REMOVED, 1)) {
            /* Design note 2 of Table.cpp: a live table's epoch is never a
             * cursor state. */
            JIX_INVARIANT(static_cast<uint32_t>(epoch) >=
                          static_cast<uint32_t>(REDA_TABLE_EPOCH_INITIAL));
            __atomic_store_n(&cursor->startEpoch, epoch, __ATOMIC_RELAXED);
            REDATableEpoch_startFenceOfMode(fenceMode);
            return 1;
        }
    }
    return REDATableEpoch_startCursorFailed(cursor, failReason);
}

inline int REDACursor_startFnc(REDACursor *cursor, int *failReason)
{
    if (!REDATableEpoch_startCursor(cursor, failReason)) return 0;
    cursor->flags = REDA_CURSOR_FLAG_BOUND | REDA_CURSOR_FLAG_STARTED;
    return 1;
}

inline int REDACursorPerWorker_assertAndStartCursorFnc(
    REDACursorPerWorker *record, REDACursor **cursorOut, int *failReason,
    REDAWorker *worker)
{
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, record->registration));
    *cursorOut = cursor;
    if (JIX_UNLIKELY(cursor == nullptr)) return 0;
    return REDACursor_startFnc(cursor, failReason);
}

inline void REDACursor_finish(REDACursor *cursor)
{
    JIX_INVARIANT(cursor->flags & REDA_CURSOR_FLAG_BOUND);
    if (cursor->flags & (REDA_CURSOR_FLAG_MODIFYING | REDA_CURSOR_FLAG_LOCKED)) {
        REDACursor_finishAreas(cursor);
    }
    /* The flags are reset before the release store: once startEpoch is 0
     * the cursor may be unbound or reused by a table deletion. */
    cursor->flags = REDA_CURSOR_FLAG_BOUND;
    __atomic_store_n(&cursor->startEpoch, 0, __ATOMIC_RELEASE);
}

inline int REDACursor_gotoNextFnc(REDACursor *cursor)
{
    REDASkiplistNode *next = cursor->current;
    cursor->previous = next;
    if (next != nullptr) {
        REDASkiplistNode *const from = next;
        next = REDASkiplistNode_getNext(from);
        if (next == nullptr) {
            /* The end of a bucket: the walk goes on in the next non-empty
             * bucket, of which a table of one bucket has none. */
            const REDAHashedSkiplist *const records = cursor->table->records;
            if (records->bucketCount > 1) {
                next = from;
                REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(records, &next);
            }
        }
    }
    cursor->current = next;
    if (next != nullptr) {
        cursor->flags |= REDA_CURSOR_FLAG_POSITIONED;
        return 1;
    }
    cursor->flags &= ~REDA_CURSOR_FLAG_POSITIONED;
    return 0;
}

inline int REDACursor_gotoNextInBucketFnc(REDACursor *cursor)
{
    REDASkiplistNode *next = cursor->current;
    cursor->previous = next;
    if (next != nullptr) next = REDASkiplistNode_getNext(next);
    cursor->current = next;
    if (next != nullptr) {
        cursor->flags |= REDA_CURSOR_FLAG_POSITIONED;
        return 1;
    }
    cursor->flags &= ~REDA_CURSOR_FLAG_POSITIONED;
    return 0;
}

/* The refusal of REDACursor_gotoWeakReference: unpositions the cursor and
 * stores *failReason (when given) 0x0204B007. Returns: 0. */
JIX_COLD int REDACursor_gotoWeakReferenceFailed(REDACursor *cursor, int *failReason);

inline int REDACursor_gotoWeakReference(REDACursor *cursor, int *failReason,
                                        const REDAWeakReference *reference)
{
    /* The follow's checks with the cursor's table (never NULL) in place of
     * the check of a record's table: one compare refuses a free slot and a
     * record of another table alike. */
    REDATable *const table = cursor->table;
    REDATable *slotTable = nullptr;
    REDASkiplistNode *node =
        REDAWeakReferenceManager_loadSlot(table->weakReferenceManager, reference, &slotTable);
    if (JIX_UNLIKELY(node == nullptr || slotTable != table)) {
        /* Stale, empty, or a record of another table. */
        return REDACursor_gotoWeakReferenceFailed(cursor, failReason);
    }
    cursor->current = node;
    cursor->flags |= REDA_CURSOR_FLAG_POSITIONED;
    return 1;
}

#endif
