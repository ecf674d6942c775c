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

#include <cstdint>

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
 * Returns: 1, or 0 (no cursor, or the start failed). */
int REDACursorPerWorker_assertAndStartCursorFnc(REDACursorPerWorker *record,
                                                REDACursor **cursorOut,
                                                int *failReason,
                                                REDAWorker *worker);

/* Destroys every worker's cursor and frees record (NULL ignored). */
void REDADatabase_destroyCursorPerWorker(REDADatabase *database,
                                         REDACursorPerWorker *record,
                                         REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Sessions */

/* Starts cursor. Returns: 1, or 0 (table removed). */
int REDACursor_startFnc(REDACursor *cursor, int *failReason);

/* Enters / leaves the table's area through the cursor's worker.
 * Returns: 1, or 0 (the area operation logged). */
int REDACursor_lockTable(REDACursor *cursor, int *failReason);
int REDACursor_unlockTable(REDACursor *cursor);

/* Ends an open modification and a table lock, and stops the cursor. */
void REDACursor_finish(REDACursor *cursor);

/* ------------------------------------------------------------------------
 * Moving */

/* Goes before the first record. */
void REDACursor_gotoTopFnc(REDACursor *cursor);

/* Goes to the next record (also from a removed one, to the record that
 * followed it). Returns: 1 positioned, or 0 after the last. */
int REDACursor_gotoNextFnc(REDACursor *cursor);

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
int REDACursor_gotoWeakReference(REDACursor *cursor, int *failReason,
                                 const REDAWeakReference *reference);

/* ------------------------------------------------------------------------
 * Reading (positioned; unchecked) */

void *REDACursor_getKeyFnc(const REDACursor *cursor);
void *REDACursor_getReadOnlyAreaFnc(const REDACursor *cursor);
REDAExclusiveArea *REDACursor_getRecordEAFnc(const REDACursor *cursor);
REDAExclusiveArea *REDACursor_getTableEAFnc(const REDACursor *cursor);
void *REDACursor_getTableUserDataFnc(const REDACursor *cursor);
int REDACursor_getTableRecordCountFnc(const REDACursor *cursor);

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

/* Returns the current record's reference when it has one (no lock).
 * Returns: 1, or 0. */
int REDACursor_lookupWeakReference(REDACursor *cursor, int *failReason,
                                   REDAWeakReference *out);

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
 * record's area entered. Returns: 1. */
int REDACursor_unfreezeReadWriteAreaFnc(REDACursor *cursor);

/* Copies length bytes of source into destination as relaxed atomic words,
 * the store side of the optimistic copy. */
void REDACursor_storeReadWriteWords(void *destination, const void *source,
                                    int length);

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

#endif
