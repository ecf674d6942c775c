/* REDATable: one table of the in-memory database: fixed-size records of
 * key | admin | read-only | read-write areas, from one pool per table, in a
 * hashed skiplist ordered by the key. Records are reached through cursors
 * (Cursor.h); a removed record stays allocated until REDATable_cleanup finds
 * that no cursor started before its removal is still started.
 *
 * Table epoch: starts at 3, +1 per record removal, a value that would fall
 * below 3 (after 0xFFFFFFFF) becomes 3; 2 means removed; compared by signed
 * 32-bit difference. Area levels: table < record < database.
 *
 * Reclamation invariant: cleanup frees a removed record only when every
 * cursor of the table is idle or started at or after the record's removal
 * epoch, and deletes a removed table only when no cursor of it is starting
 * or started; a cursor's start is such that cleanup either sees its start
 * epoch or the cursor's reads see the record unlinked (the table removed).
 * That needs the cursor's store of its start epoch ordered before its
 * following reads (store then load), against cleanup's removal then its
 * load of the start epochs. Where the kernel offers an expedited
 * process-wide barrier, the rare side (cleanup) pays it and a start needs
 * only compiler barriers; elsewhere both sides fence
 * (REDATableEpoch_startFenceOfMode below, the Epochs notes of Table.cpp).
 *
 * Layer: datastruct. Threads: TableEA operations run with the table's area
 * held, AdminEA ones with the database's area; readers need no lock (see the
 * design notes of Table.cpp for the memory model). */
#ifndef DATASTRUCT_TABLE_H
#define DATASTRUCT_TABLE_H

#include "datastruct/HashedSkiplist.h"
#include "datastruct/InlineList.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/RecordAllocatorDefault.h"
#include "datastruct/WeakReferenceManager.h"
#include "datastruct/Worker.h"
#include "datastruct/fastBuffer.h"

#include "platform/BranchHint.h"

#include <cstdint>

struct REDACursor;

/* Failure reasons of tables and cursors. */
constexpr int REDA_FAIL_REASON_NO_SUCH_RECORD = 0x0204B003;
constexpr int REDA_FAIL_REASON_TABLE_REMOVED = 0x0204B006;
constexpr int REDA_FAIL_REASON_STALE_WEAK_REFERENCE = 0x0204B007;
constexpr int REDA_FAIL_REASON_RECORD_EXISTS_DIFFERENT = 0x0204B009;
constexpr int REDA_FAIL_REASON_RECORD_UNAVAILABLE = 0x0204B00A;

/* Table epochs. */
constexpr int32_t REDA_TABLE_EPOCH_INITIAL = 3;
constexpr int32_t REDA_TABLE_EPOCH_REMOVED = 2;

/* Called once when the table is deleted. */
typedef void (*REDATable_tableFinalizeFunction)(void *tableFinalizeParam,
                                                void *recordFinalizeParam,
                                                void *tableUserData,
                                                REDAWorker *worker);
/* Called when a removed record is freed. */
typedef void (*REDATable_recordFinalizeFunction)(void *recordFinalizeParam,
                                                 void *key, void *readOnly,
                                                 void *readWrite,
                                                 REDAWorker *worker);

/* The admin area of every record. weakReferenceIndex and modificationEpoch
 * are atomic words (read without a lock); the rest changes under the table's
 * area (nextRemoved, tableEpoch) or the record's area (modifyingCursor). */
struct REDARecordAdminArea {
    int32_t weakReferenceIndex;       /* reference slot, -1 none yet */
    REDAExclusiveArea *exclusiveArea; /* guards read-write; NULL none */
    REDASkiplistNode *nextRemoved;    /* next in the table's removedRecords */
    REDACursor *modifyingCursor;      /* cursor with read-write open, or NULL */
    int32_t tableEpoch;               /* 0 live; the epoch of its removal */
    int32_t modificationEpoch;        /* 0 while a modification is open,
                                         REDA_MODIFICATION_EPOCH_NEVER
                                         until the first one */
};

/* The modification epoch of a record never modified: no optimistic copy
 * accepts it, as 0, but no modification is open. */
constexpr int32_t REDA_MODIFICATION_EPOCH_NEVER = INT32_MIN;

constexpr int REDA_TABLE_NAME_LENGTH = 80;

/* A table. Owned by the database (freed with its record in the table of
 * tables); owns its pool, list, allocator and type copies. */
struct REDATable {
    REDAFastBufferPool *recordPool; /* owned; the records */
    int32_t keyOffset;              /* 0 */
    int32_t adminOffset;            /* key size rounded up to 8 */
    int32_t readOnlyOffset;         /* after admin, read-only aligned */
    int32_t readWriteOffset;        /* after read-only, read-write aligned */
    REDAHashedSkiplist *records;    /* owned; node userData = record */
    REDAExclusiveArea *adminExclusiveArea; /* the database's area */
    REDAExclusiveArea *exclusiveArea;      /* the table's own area */
    REDAWeakReferenceManager *weakReferenceManager; /* the database's */
    REDAOrderedDataType *keyType;       /* owned copy */
    REDAOrderedDataType *readOnlyType;  /* owned copy or NULL */
    REDAOrderedDataType *readWriteType; /* owned copy or NULL */
    REDATable_tableFinalizeFunction tableFinalize; /* or NULL */
    void *tableFinalizeParam;
    int32_t deleted;                    /* 1 once deleted by cleanup */
    REDATable_recordFinalizeFunction recordFinalize; /* or NULL */
    void *recordFinalizeParam;
    REDARecordAllocatorDefault *recordAllocator; /* owned */
    int32_t epoch;                      /* table epoch; atomic word */
    REDAInlineList cursors;             /* bound cursors (database area) */
    REDASkiplistNode *removedRecords;   /* newest first (table area) */
    void *userData;                     /* given at creation (not owned) */
    char name[REDA_TABLE_NAME_LENGTH + 1]; /* first 80 characters */
};

/* A snapshot. Owned by the caller; owns the infos it holds. */
struct REDATableInfo {
    const REDATable *table;      /* described (not owned) */
    int32_t state;               /* 0 alive, 1 removed, 2 ready to delete */
    REDAHashedSkiplistInfo *recordsInfo; /* owned or NULL */
    int32_t recordCount;
    int32_t removedPendingCount;
    int32_t cursorCount;
    int32_t keySize;
    int32_t readOnlySize;
    int32_t readWriteSize;
    int32_t bytesPerRecord;
    int32_t memory;
    const char *name;            /* the table's (not owned) */
    REDAWeakReferenceManagerInfo *managerInfo;   /* owned */
    REDAExclusiveAreaInfo *adminAreaInfo;        /* owned */
    REDAExclusiveAreaInfo *tableAreaInfo;        /* owned */
    int32_t epoch;
};

/* Returns: the admin area, key, read-only and read-write areas of record. */
inline REDARecordAdminArea *REDATable_getAdminArea(const REDATable *table,
                                                   void *record)
{
    return reinterpret_cast<REDARecordAdminArea *>(
        static_cast<char *>(record) + table->adminOffset);
}
inline void *REDATable_getReadOnlyArea(const REDATable *table, void *record)
{
    return static_cast<char *>(record) + table->readOnlyOffset;
}
inline void *REDATable_getReadWriteArea(const REDATable *table, void *record)
{
    return static_cast<char *>(record) + table->readWriteOffset;
}

/* Returns: the table epoch (acquire). */
inline int32_t REDATable_loadEpoch(const REDATable *table)
{
    return __atomic_load_n(&table->epoch, __ATOMIC_ACQUIRE);
}

/* Creates a table (see the table rules above); enters tableArea then
 * databaseArea to count the table in both.
 * Returns: the table, or NULL (logged, nothing left).
 * Ownership: free with REDATable_delete. */
REDATable *REDATable_new(
    const char *name, const REDAOrderedDataType *keyType,
    const REDAOrderedDataType *readOnlyType,
    const REDAOrderedDataType *readWriteType,
    const REDAHashDefinition *hashDefinition,
    const REDASkiplistDescription *description,
    const REDAFastBufferPoolGrowthProperty *growth,
    REDAWeakReferenceManager *manager, REDAExclusiveArea *tableArea,
    REDAExclusiveArea *databaseArea,
    REDATable_tableFinalizeFunction tableFinalize, void *tableFinalizeParam,
    REDATable_recordFinalizeFunction recordFinalize, void *recordFinalizeParam,
    void *tableUserData, REDAWorker *worker);

/* Frees the list, the records (without finalize callbacks), the allocator,
 * the type copies and the table (NULL ignored). */
void REDATable_delete(REDATable *table);

/* Returns: the record pool's growth property. */
const REDAFastBufferPoolGrowthProperty *REDATable_getGrowthProperty(
    const REDATable *table);

/* Finds or creates the record of key with record area recordArea (NULL:
 * none); a new record is zero-filled, then gets key and read-only copied.
 * Requires: the table's area (and recordArea when given) held.
 * Returns: its node (*existed 1 when it was there), or NULL with
 * *failReason 0x0204B006, 0x0204B009 or 0x0204B00A. */
REDASkiplistNode *REDATable_assertRecordTableEA(
    REDATable *table, int *failReason, int *existed, const void *key,
    const void *readOnly, REDAExclusiveArea *recordArea);

/* Unlinks the record of key, releases its weak-reference slot, then
 * publishes the advanced table epoch and keeps the record for cleanup.
 * Requires: the table's area held.
 * Returns: 1, or 0 with *failReason 0x0204B00A when there is none. */
int REDATable_removeRecordTableEA(REDATable *table, int *failReason,
                                  const void *key, REDAWorker *worker);

/* Removes every record, then marks the table removed (epoch 2).
 * Requires: the table's area held. Returns: 1, or 0 (logged). */
int REDATable_removeTableTableEA(REDATable *table, int *failReason,
                                 REDAWorker *worker);

/* Frees removed records no started cursor may see, or deletes a removed
 * table once no cursor on it is started (*deleted 1).
 * Returns: 1, or 0 on an area failure. */
int REDATable_cleanup(REDATable *table, int *deleted, REDAWorker *worker);

/* Binds cursor to table (see Cursor.h). Returns: 1, or 0 when removed. */
int REDATable_bindCursor(REDATable *table, REDACursor *cursor,
                         REDAWorker *worker);
/* Unlinks cursor. Requires: the database's area held. */
void REDATable_unbindCursorAdminEA(REDATable *table, REDACursor *cursor);

/* Mark every bound cursor. Requires: the database's area held. */
void REDATable_tellCursorsTableIsRemovedAdminEA(REDATable *table);
void REDATable_tellCursorsTableIsDeletedAdminEA(REDATable *table);

/* Returns: 1 when table is removed and no bound cursor is started.
 * Requires: the database's area held. */
int REDATable_tableCanBeDeletedAdminEA(REDATable *table);

/* Returns: 1 when every bound cursor started at or after the removal of
 * the record of admin (REDATableEpoch_cleanupFence first; 0 when it fails).
 * Requires: the database's area held. */
int REDATable_recordCanBeDeletedAdminEA(REDATable *table,
                                        const REDARecordAdminArea *admin);

/* How a cursor start orders its start epoch before its reads: */
constexpr int32_t REDA_TABLE_EPOCH_FENCE_FULL = 0;    /* a full fence on
                                                         both sides */
constexpr int32_t REDA_TABLE_EPOCH_FENCE_PROCESS = 1; /* a compiler barrier at
                                                         start; cleanup makes
                                                         every thread of the
                                                         process fence */

/* The mode of this process: set once by the first REDATable_new (before
 * any table exists, so every start and cleanup of a table reads the same
 * value) and never changed after; an atomic word. */
extern int32_t REDATableEpoch_fenceMode;

/* Chooses the mode (once per process; later calls do nothing): the process
 * mode when the kernel registers this process for expedited barriers, else
 * the full fence. Thread-safe. */
void REDATableEpoch_prepareFences();

/* The start side of the epoch check, between the store of a cursor's start
 * epoch and its first read of the table, in the form fenceMode (a value of
 * REDATableEpoch_fenceMode the caller read). */
inline void REDATableEpoch_startFenceOfMode(int32_t fenceMode)
{
    if (JIX_LIKELY(fenceMode == REDA_TABLE_EPOCH_FENCE_PROCESS)) {
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
    } else {
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
    }
}

/* The cleanup side: after the removals it acts on are seen, before it
 * loads start epochs. Returns: 1, or 0 when the process-wide barrier
 * failed (logged; nothing may then be freed). */
int REDATableEpoch_cleanupFence();

/* REDATableEpoch_startCursor(cursor, failReason) stores cursor's start
 * epoch (1 and a start fence, the checks of the table, then the table
 * epoch and a start fence again), the start of a cursor session
 * (REDACursor_startFnc). Returns: 1, or 0 with *failReason 0x0204B006
 * (startEpoch 0) when the table is removed. No lock. Defined inline in
 * Cursor.h, which declares the cursor it reads. */

/* The refusal of REDATableEpoch_startCursor: stores startEpoch 0 (release)
 * and *failReason 0x0204B006. Returns: 0. */
JIX_COLD int REDATableEpoch_startCursorFailed(REDACursor *cursor, int *failReason);

/* Returns: 1 when cursor cannot see the record of admin: not started (0,
 * 1) or started at or after its removal. */
int REDATableEpoch_recordCanBeDeleted(const REDACursor *cursor,
                                      const REDARecordAdminArea *admin);

/* Returns: the epoch that follows epoch (2 stays 2; past 0xFFFFFFFF: 3). */
int32_t REDATableEpoch_next(int32_t epoch);

/* Frees one removed record: releases its area count, calls recordFinalize
 * and returns node and record. Requires: the table's area held.
 * Returns: 1, or 0 on an area failure. */
int REDATable_deleteRecordNodeTableEA(REDATable *table, REDASkiplistNode *node,
                                      REDAWorker *worker);

/* Snapshot of table: it walks the removed records, the skiplists and the
 * areas' state, which cleanup changes and frees.
 * Requires: the table's area and the database's area held by the caller
 * (checked as an invariant: both have an owner).
 * Returns: it, or NULL (logged). */
REDATableInfo *REDATableInfo_new(const REDATable *table);
void REDATableInfo_print(const REDATableInfo *info, int indent);
void REDATableInfo_delete(REDATableInfo *info);

#endif
