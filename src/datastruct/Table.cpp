/* Tables: records, removal epochs and cleanup.
 *
 * Design notes.
 * Invariants:
 *  1. A live record is in records with tableEpoch 0; a removed one is on
 *     removedRecords with the table epoch of its removal, its reference slot
 *     released, and stays allocated until cleanup finds that every started
 *     cursor of the table started at or after that epoch.
 *  2. The table epoch is 3 or more while the table is alive and 2 once it
 *     is removed; it never takes 0 or 1 (cursor states).
 *  3. Areas nest table < record < database; the table area is always
 *     entered before the database area, record areas between.
 * Transitions: assert (assertRecordTableEA), remove (removeRecordTableEA),
 * free (cleanup -> deleteRecordNodeTableEA), table removal
 * (removeTableTableEA), table deletion (cleanup).
 *
 * Memory model (readers take no lock):
 *  - The skiplist links a new node with release after the record is
 *    written; readers load links with acquire.
 *  - Record removal unlinks the node, releases the record's reference slot,
 *    and only then publishes the advanced table epoch (a sequentially
 *    consistent store). A cursor that loads the new epoch at its start sees
 *    the node unlinked and the slot stale, so it can never reach the record
 *    that cleanup may then free.
 *  - Cursor start and finish against cleanup: see Epochs below, beside the
 *    functions that keep it. */
#include "datastruct/Table.h"

#include "datastruct/Cursor.h"
#include "datastruct/RedaLog.h"
#include "datastruct/Skiplist.h"

#include "platform/Heap.h"
#include "platform/Invariant.h"

#include <algorithm>
#include <cstring>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

constexpr int SUBMODULE = REDA_SUBMODULE_MASK_TABLE;

REDACursor *cursorOf(REDAInlineListNode *node)
{
    return reinterpret_cast<REDACursor *>(node);
}

int enter(REDAWorker *worker, REDAExclusiveArea *area)
{
    return REDAWorker_enterExclusiveArea(worker, nullptr, area);
}

int leave(REDAWorker *worker, REDAExclusiveArea *area)
{
    return REDAWorker_leaveExclusiveArea(worker, nullptr, area);
}

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

int copyType(REDAOrderedDataType **copy, const REDAOrderedDataType *type)
{
    if (type == nullptr) return 1;
    if (JIXOsapiHeap_allocateStructure(copy, REDAOrderedDataType) == nullptr) {
        return 0;
    }
    **copy = *type;
    return 1;
}

int sizeOf(const REDAOrderedDataType *type)
{
    return type != nullptr ? type->size : 0;
}

int alignmentOf(const REDAOrderedDataType *type)
{
    return type != nullptr && type->alignment > 0 ? type->alignment : 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Epochs
 *
 * Memory model of the start epochs:
 *  - Cursor start races with cleanup in two steps
 *    (REDATableEpoch_startCursor). First the cursor stores startEpoch 1 and
 *    passes the start fence before it reads tableRemoved or anything of the
 *    table; table deletion (REDATable_tableCanBeDeletedAdminEA) passes the
 *    cleanup fence after the removal stored the removed epoch and the
 *    cursors' tableRemoved, then refuses while any start epoch is not 0. So
 *    either cleanup sees the 1 (or what follows it) and keeps the table, or
 *    the cursor's reads see tableRemoved and leave the table alone: a
 *    cursor never reads a table structure that cleanup may free. (A start
 *    that read tableRemoved before publishing anything could be delayed
 *    between that read and its read of the table's epoch while the table
 *    was deleted and freed.)
 *  - Then the cursor loads the table epoch (acquire), stores it as
 *    startEpoch and passes the start fence again before it loads links.
 *    Cleanup passes the cleanup fence before it reads start epochs
 *    (acquire, REDATableEpoch_recordCanBeDeleted). A cleanup that reads the
 *    cursor's epoch keeps every record removed after it; one that reads 0
 *    or 1 (which hold back no record) has its fence before the cursor's
 *    second one, so the cursor's later loads see every removal cleanup acts
 *    on; and an epoch at or after a record's removal epoch was loaded with
 *    acquire after the removal unlinked it. The epoch the cursor publishes
 *    is never newer than what its loads can see.
 *  - The fence pair is one of two forms, chosen once per process
 *    (REDATableEpoch_fenceMode). Full: both are sequentially consistent
 *    fences, so the single order of fences decides. Process: the start
 *    fence is a compiler barrier only (the store and the loads stay in
 *    program order in the instructions), and the cleanup fence is the
 *    kernel's expedited barrier for this process, which makes every thread
 *    of the process pass a full barrier before it returns: a starting
 *    cursor's store is then either before its barrier, and cleanup's later
 *    loads see it, or its loads are after it, and see what cleanup saw.
 *    Starts run a few dozen times per message, cleanup at its period, so
 *    the barrier's cost (a system call and an interrupt of the processors
 *    running this process's threads) lands on the rare side.
 *  - Cleanup holds the table's area through its walk and removals need it,
 *    so every record on removedRecords was removed before the walk began:
 *    one cleanup fence at the walk's start serves every record in it.
 *  - A finishing cursor stores startEpoch 0 with release, so cleanup that
 *    reads 0 (acquire) knows that cursor's reads of the record are done.
 *  - startEpoch 0 and 1 are cursor states (1 while starting or unbinding),
 *    never table epochs (design note 2), so a started cursor's epoch is
 *    always 2 or more. */

int32_t REDATableEpoch_fenceMode = REDA_TABLE_EPOCH_FENCE_FULL;

namespace {

#if defined(__linux__) && defined(SYS_membarrier)
long processBarrier(int command)
{
    return syscall(SYS_membarrier, command, 0, 0);
}
#endif

/* Registers the process for expedited barriers. Returns: the mode. */
int32_t chooseFenceMode()
{
#if defined(__linux__) && defined(SYS_membarrier)
    const long commands = processBarrier(MEMBARRIER_CMD_QUERY);
    const long needed = MEMBARRIER_CMD_PRIVATE_EXPEDITED |
                        MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED;
    if (commands >= 0 && (commands & needed) == needed &&
        processBarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0) {
        return REDA_TABLE_EPOCH_FENCE_PROCESS;
    }
#endif
    return REDA_TABLE_EPOCH_FENCE_FULL;
}

}  // namespace

void REDATableEpoch_prepareFences()
{
    static const int32_t chosen = [] {
        const int32_t mode = chooseFenceMode();
        __atomic_store_n(&REDATableEpoch_fenceMode, mode, __ATOMIC_RELAXED);
        return mode;
    }();
    (void)chosen;
}

int REDATableEpoch_cleanupFence()
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (__atomic_load_n(&REDATableEpoch_fenceMode, __ATOMIC_RELAXED) ==
        REDA_TABLE_EPOCH_FENCE_PROCESS) {
#if defined(__linux__) && defined(SYS_membarrier)
        if (processBarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
            REDALog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                              "process-wide memory barrier");
            return 0;
        }
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
    }
    return 1;
}

/* REDATableEpoch_startCursor itself is inline in Cursor.h (it runs at
 * every cursor start); this is its refusal. */
int REDATableEpoch_startCursorFailed(REDACursor *cursor, int *failReason)
{
    __atomic_store_n(&cursor->startEpoch, 0, __ATOMIC_RELEASE);
    setReason(failReason, REDA_FAIL_REASON_TABLE_REMOVED);
    return 0;
}


int32_t REDATableEpoch_next(int32_t epoch)
{
    if (epoch == REDA_TABLE_EPOCH_REMOVED) return epoch;
    const uint32_t next = static_cast<uint32_t>(epoch) + 1u;
    return next < static_cast<uint32_t>(REDA_TABLE_EPOCH_INITIAL)
               ? REDA_TABLE_EPOCH_INITIAL
               : static_cast<int32_t>(next);
}

int REDATableEpoch_recordCanBeDeleted(const REDACursor *cursor,
                                      const REDARecordAdminArea *admin)
{
    const int32_t start = __atomic_load_n(&cursor->startEpoch, __ATOMIC_ACQUIRE);
    if (static_cast<uint32_t>(start) <= 1u) return 1;
    const int32_t difference = static_cast<int32_t>(
        static_cast<uint32_t>(start) - static_cast<uint32_t>(admin->tableEpoch));
    return difference >= 0;
}

/* ------------------------------------------------------------------------
 * New and delete */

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
    void *tableUserData, REDAWorker *worker)
{
    REDATableEpoch_prepareFences();
    REDATable *table = nullptr;
    if (JIXOsapiHeap_allocateStructure(&table, REDATable) == nullptr) {
        return nullptr;
    }
    if (name != nullptr) {
        std::strncpy(table->name, name, REDA_TABLE_NAME_LENGTH);
        table->name[REDA_TABLE_NAME_LENGTH] = '\0';
    }
    table->adminExclusiveArea = databaseArea;
    table->exclusiveArea = tableArea;
    table->weakReferenceManager = manager;
    table->tableFinalize = tableFinalize;
    table->tableFinalizeParam = tableFinalizeParam;
    table->recordFinalize = recordFinalize;
    table->recordFinalizeParam = recordFinalizeParam;
    table->userData = tableUserData;
    table->epoch = REDA_TABLE_EPOCH_INITIAL;
    REDAInlineList_init(&table->cursors);
    if (!copyType(&table->keyType, keyType) ||
        !copyType(&table->readOnlyType, readOnlyType) ||
        !copyType(&table->readWriteType, readWriteType) ||
        JIXOsapiHeap_allocateStructure(&table->recordAllocator,
                                       REDARecordAllocatorDefault) == nullptr) {
        REDATable_delete(table);
        return nullptr;
    }
    REDARecordAllocatorDefault_init(table->recordAllocator);
    if (!table->recordAllocator->initPool(
            table, growth, keyType->size, alignmentOf(keyType),
            static_cast<int>(sizeof(REDARecordAdminArea)), 8,
            sizeOf(readOnlyType), alignmentOf(readOnlyType),
            sizeOf(readWriteType), alignmentOf(readWriteType))) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "initAllocators");
        REDATable_delete(table);
        return nullptr;
    }
    table->records =
        REDAHashedSkiplist_new(description, keyType->compare, hashDefinition);
    if (table->records == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "init hashed skiplist inside table");
        REDATable_delete(table);
        return nullptr;
    }
    if (!enter(worker, tableArea)) {
        REDATable_delete(table);
        return nullptr;
    }
    if (!enter(worker, databaseArea)) {
        leave(worker, tableArea);
        REDATable_delete(table);
        return nullptr;
    }
    REDAExclusiveArea_increaseReferenceCount(tableArea);
    REDAExclusiveArea_increaseReferenceCount(databaseArea);
    const int left = leave(worker, databaseArea) & leave(worker, tableArea);
    if (!left) {
        REDATable_delete(table);
        return nullptr;
    }
    return table;
}

void REDATable_delete(REDATable *table)
{
    if (table == nullptr) return;
    if (table->records != nullptr) REDAHashedSkiplist_delete(table->records);
    if (table->recordAllocator != nullptr) {
        if (table->recordPool != nullptr) {
            table->recordAllocator->releasePool(table->recordPool);
        }
        JIXOsapiHeap_freeStructure(table->recordAllocator);
    }
    if (table->keyType != nullptr) JIXOsapiHeap_freeStructure(table->keyType);
    if (table->readOnlyType != nullptr) {
        JIXOsapiHeap_freeStructure(table->readOnlyType);
    }
    if (table->readWriteType != nullptr) {
        JIXOsapiHeap_freeStructure(table->readWriteType);
    }
    JIXOsapiHeap_freeStructure(table);
}

const REDAFastBufferPoolGrowthProperty *REDATable_getGrowthProperty(
    const REDATable *table)
{
    return REDARecordAllocatorDefault_getGrowthProperty(table);
}

/* ------------------------------------------------------------------------
 * Records */

REDASkiplistNode *REDATable_assertRecordTableEA(
    REDATable *table, int *failReason, int *existed, const void *key,
    const void *readOnly, REDAExclusiveArea *recordArea)
{
    if (REDATable_loadEpoch(table) == REDA_TABLE_EPOCH_REMOVED) {
        setReason(failReason, REDA_FAIL_REASON_TABLE_REMOVED);
        return nullptr;
    }
    REDASkiplistNode *node = REDAHashedSkiplist_findNodeEA(table->records, key);
    if (node != nullptr) {
        void *record = node->userData;
        const REDARecordAdminArea *admin = REDATable_getAdminArea(table, record);
        const REDAOrderedDataType *ro = table->readOnlyType;
        if (admin->exclusiveArea != recordArea ||
            (readOnly != nullptr && ro != nullptr && ro->compare != nullptr &&
             ro->compare(REDATable_getReadOnlyArea(table, record), readOnly) !=
                 0)) {
            setReason(failReason, REDA_FAIL_REASON_RECORD_EXISTS_DIFFERENT);
            return nullptr;
        }
        if (existed != nullptr) *existed = 1;
        return node;
    }
    void *record = table->recordAllocator->allocateRecord(table->recordPool,
                                                          nullptr);
    if (record == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "record");
        setReason(failReason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
        return nullptr;
    }
    /* Zero-filled: the read-write area of a record is never left with what
     * the pool had in it (records without area are copied directly). */
    std::memset(record, 0, static_cast<size_t>(REDAFastBufferPool_getBufferSize(
                               table->recordPool)));
    REDARecordAdminArea *admin = REDATable_getAdminArea(table, record);
    admin->weakReferenceIndex = -1;
    admin->exclusiveArea = recordArea;
    admin->modificationEpoch = REDA_MODIFICATION_EPOCH_NEVER;
    std::memcpy(record, key, static_cast<size_t>(table->keyType->size));
    if (readOnly != nullptr && sizeOf(table->readOnlyType) != 0) {
        std::memcpy(REDATable_getReadOnlyArea(table, record), readOnly,
                    static_cast<size_t>(table->readOnlyType->size));
    }
    node = REDAHashedSkiplist_assertNodeEA(table->records, nullptr, record, 0);
    if (node == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "assertNodeEA");
        setReason(failReason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
        table->recordAllocator->freeRecord(table->recordPool, record);
        return nullptr;
    }
    if (recordArea != nullptr) REDAExclusiveArea_increaseReferenceCount(recordArea);
    if (existed != nullptr) *existed = 0;
    return node;
}

int REDATable_removeRecordTableEA(REDATable *table, int *failReason,
                                  const void *key, REDAWorker *worker)
{
    REDASkiplistNode *node = REDAHashedSkiplist_findNodeEA(table->records, key);
    if (node == nullptr) {
        setReason(failReason, REDA_FAIL_REASON_RECORD_UNAVAILABLE);
        return 0;
    }
    REDARecordAdminArea *admin = REDATable_getAdminArea(table, node->userData);
    /* The slot first: a cursor that sees the new epoch must find the
     * reference stale (design notes). A slot that cannot be released
     * (the manager's area refused) keeps the record in the table: once
     * cleanup freed it, the slot would lead to freed memory. */
    const int32_t index =
        __atomic_load_n(&admin->weakReferenceIndex, __ATOMIC_RELAXED);
    if (index != -1 &&
        !REDAWeakReferenceManager_removeWeakReferent(table->weakReferenceManager, index, worker)) {
        return 0;
    }
    REDAHashedSkiplist_removeNodeEA(table->records, key);
    const int32_t epoch = REDATableEpoch_next(table->epoch);
    admin->tableEpoch = epoch;
    __atomic_store_n(&table->epoch, epoch, __ATOMIC_SEQ_CST);
    admin->nextRemoved = table->removedRecords;
    table->removedRecords = node;
    return 1;
}

int REDATable_removeTableTableEA(REDATable *table, int *failReason,
                                 REDAWorker *worker)
{
    for (;;) {
        REDASkiplistNode *first = nullptr;
        for (int i = 0; i < table->records->bucketCount && first == nullptr;
             ++i) {
            first = REDASkiplist_getFirstNode(table->records->buckets[i]);
        }
        if (first == nullptr) break;
        if (!REDATable_removeRecordTableEA(table, failReason, first->userData,
                                           worker)) {
            REDALog_warn(SUBMODULE, &JIX_LOG_ALREADY_DESTROYED_s, "node");
            return 0;
        }
    }
    if (!enter(worker, table->adminExclusiveArea)) return 0;
    __atomic_store_n(&table->epoch, REDA_TABLE_EPOCH_REMOVED, __ATOMIC_SEQ_CST);
    REDATable_tellCursorsTableIsRemovedAdminEA(table);
    return leave(worker, table->adminExclusiveArea);
}

int REDATable_deleteRecordNodeTableEA(REDATable *table, REDASkiplistNode *node,
                                      REDAWorker *worker)
{
    void *record = node->userData;
    REDARecordAdminArea *admin = REDATable_getAdminArea(table, record);
    if (admin->exclusiveArea != nullptr) {
        if (!enter(worker, admin->exclusiveArea)) return 0;
        REDAExclusiveArea_decreaseReferenceCount(admin->exclusiveArea);
        if (!leave(worker, admin->exclusiveArea)) return 0;
    }
    if (table->recordFinalize != nullptr) {
        table->recordFinalize(table->recordFinalizeParam, record,
                              REDATable_getReadOnlyArea(table, record),
                              REDATable_getReadWriteArea(table, record), worker);
    }
    REDAHashedSkiplist_deleteNode(table->records, node);
    table->recordAllocator->freeRecord(table->recordPool, record);
    return 1;
}

/* ------------------------------------------------------------------------
 * Cursors */

int REDATable_bindCursor(REDATable *table, REDACursor *cursor,
                         REDAWorker *worker)
{
    std::memset(&cursor->node, 0, sizeof cursor->node);
    cursor->flags = 0;
    cursor->worker = worker;
    cursor->current = nullptr;
    cursor->previous = nullptr;
    cursor->adminExclusiveArea = table->adminExclusiveArea;
    if (!enter(worker, table->adminExclusiveArea)) return 0;
    int ok = 0;
    if (REDATable_loadEpoch(table) != REDA_TABLE_EPOCH_REMOVED) {
        __atomic_store_n(&cursor->startEpoch, 0, __ATOMIC_RELAXED);
        cursor->savedModificationEpoch = 0;
        cursor->table = table;
        __atomic_store_n(&cursor->tableRemoved, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&cursor->tableDeleted, 0, __ATOMIC_RELAXED);
        REDAInlineList_addNodeToFrontEA(&table->cursors, &cursor->node);
        cursor->flags = REDA_CURSOR_FLAG_BOUND;
        ok = 1;
    }
    if (!leave(worker, table->adminExclusiveArea)) return 0;
    return ok;
}

void REDATable_unbindCursorAdminEA(REDATable *table, REDACursor *cursor)
{
    if (cursor->node.inlineList == &table->cursors) {
        REDAInlineList_removeNodeEA(&table->cursors, &cursor->node);
    }
}

void REDATable_tellCursorsTableIsRemovedAdminEA(REDATable *table)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&table->cursors);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        __atomic_store_n(&cursorOf(n)->tableRemoved, 1, __ATOMIC_RELAXED);
    }
}

void REDATable_tellCursorsTableIsDeletedAdminEA(REDATable *table)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&table->cursors);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        __atomic_store_n(&cursorOf(n)->tableDeleted, 1, __ATOMIC_RELAXED);
    }
}

int REDATable_tableCanBeDeletedAdminEA(REDATable *table)
{
    if (REDATable_loadEpoch(table) != REDA_TABLE_EPOCH_REMOVED) return 0;
    if (!REDATableEpoch_cleanupFence()) return 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&table->cursors);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        if (__atomic_load_n(&cursorOf(n)->startEpoch, __ATOMIC_ACQUIRE) != 0) {
            return 0;
        }
    }
    return 1;
}

namespace {

/* REDATable_recordCanBeDeletedAdminEA after its fence: cleanup's walk
 * passes one fence for all its records (Epochs). */
int noStartedCursorMaySee(REDATable *table, const REDARecordAdminArea *admin)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&table->cursors);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        if (!REDATableEpoch_recordCanBeDeleted(cursorOf(n), admin)) return 0;
    }
    return 1;
}

}  // namespace

int REDATable_recordCanBeDeletedAdminEA(REDATable *table,
                                        const REDARecordAdminArea *admin)
{
    return REDATableEpoch_cleanupFence() && noStartedCursorMaySee(table, admin);
}

/* ------------------------------------------------------------------------
 * Cleanup */

int REDATable_cleanup(REDATable *table, int *deleted, REDAWorker *worker)
{
    if (!enter(worker, table->exclusiveArea)) return 0;
    int ok = 1;
    if (table->deleted) {
        if (deleted != nullptr) *deleted = 1;
        return leave(worker, table->exclusiveArea);
    }
    if (!enter(worker, table->adminExclusiveArea)) {
        leave(worker, table->exclusiveArea);
        return 0;
    }
    if (REDATable_tableCanBeDeletedAdminEA(table)) {
        if (deleted != nullptr) *deleted = 1;
        REDATable_tellCursorsTableIsDeletedAdminEA(table);
        while (REDAInlineListNode *n = REDAInlineList_getFirst(&table->cursors)) {
            REDAInlineList_removeNodeEA(&table->cursors, n);
        }
        REDAExclusiveArea_decreaseReferenceCount(table->exclusiveArea);
        REDAExclusiveArea_decreaseReferenceCount(table->adminExclusiveArea);
        ok = leave(worker, table->adminExclusiveArea);
        while (ok && table->removedRecords != nullptr) {
            REDASkiplistNode *node = table->removedRecords;
            table->removedRecords =
                REDATable_getAdminArea(table, node->userData)->nextRemoved;
            ok = REDATable_deleteRecordNodeTableEA(table, node, worker);
        }
        if (ok) {
            if (table->tableFinalize != nullptr) {
                table->tableFinalize(table->tableFinalizeParam,
                                     table->recordFinalizeParam,
                                     table->userData, worker);
            }
            table->deleted = 1;
        }
    } else {
        if (deleted != nullptr) *deleted = 0;
        ok = leave(worker, table->adminExclusiveArea);
        if (ok && table->removedRecords != nullptr) ok = REDATableEpoch_cleanupFence();
        REDASkiplistNode **link = &table->removedRecords;
        while (ok && *link != nullptr) {
            REDASkiplistNode *node = *link;
            REDARecordAdminArea *admin =
                REDATable_getAdminArea(table, node->userData);
            if (!enter(worker, table->adminExclusiveArea)) {
                ok = 0;
                break;
            }
            const int free = noStartedCursorMaySee(table, admin);
            if (!leave(worker, table->adminExclusiveArea)) {
                ok = 0;
                break;
            }
            if (!free) {
                link = &admin->nextRemoved;
                continue;
            }
            *link = admin->nextRemoved;
            ok = REDATable_deleteRecordNodeTableEA(table, node, worker);
        }
    }
    if (!leave(worker, table->exclusiveArea)) ok = 0;
    return ok;
}

/* ------------------------------------------------------------------------
 * Info */

REDATableInfo *REDATableInfo_new(const REDATable *table)
{
    JIX_INVARIANT(REDAExclusiveArea_getOwner(table->exclusiveArea) != nullptr);
    JIX_INVARIANT(REDAExclusiveArea_getOwner(table->adminExclusiveArea) != nullptr);
    REDATableInfo *info = nullptr;
    if (JIXOsapiHeap_allocateStructure(&info, REDATableInfo) == nullptr) {
        return nullptr;
    }
    info->table = table;
    info->epoch = REDATable_loadEpoch(table);
    info->state = table->records == nullptr ? 2
                  : info->epoch == REDA_TABLE_EPOCH_REMOVED ? 1
                                                            : 0;
    info->name = table->name;
    info->keySize = table->keyType->size;
    info->readOnlySize = sizeOf(table->readOnlyType);
    info->readWriteSize = sizeOf(table->readWriteType);
    info->bytesPerRecord = info->keySize + info->readOnlySize +
                           info->readWriteSize +
                           static_cast<int32_t>(sizeof(REDARecordAdminArea));
    info->cursorCount = REDAInlineList_getSize(&table->cursors);
    for (const REDASkiplistNode *n = table->removedRecords; n != nullptr;
         n = REDATable_getAdminArea(table, n->userData)->nextRemoved) {
        ++info->removedPendingCount;
    }
    int listMemory = 0;
    if (table->records != nullptr) {
        info->recordCount = REDAHashedSkiplist_getNodeCount(table->records);
        info->recordsInfo = REDAHashedSkiplistInfo_new(table->records);
        if (info->recordsInfo == nullptr) {
            REDATableInfo_delete(info);
            return nullptr;
        }
        listMemory = info->recordsInfo->memory;
    }
    info->memory = (info->recordCount + info->removedPendingCount) *
                       info->bytesPerRecord +
                   listMemory + static_cast<int32_t>(sizeof(REDATable));
    info->managerInfo =
        REDAWeakReferenceManagerInfo_new(table->weakReferenceManager);
    info->adminAreaInfo = REDAExclusiveAreaInfo_new(table->adminExclusiveArea);
    info->tableAreaInfo = REDAExclusiveAreaInfo_new(table->exclusiveArea);
    if (info->managerInfo == nullptr || info->adminAreaInfo == nullptr ||
        info->tableAreaInfo == nullptr) {
        REDATableInfo_delete(info);
        return nullptr;
    }
    return info;
}

void REDATableInfo_print(const REDATableInfo *info, int indent)
{
    static const char *const STATES[] = {"alive", "removed",
                                         "ready to be deleted"};
    REDASkiplistInfo_printLine(indent, "TABLEINFO FOR TABLE 0x%p %s\n",
                               static_cast<const void *>(info->table),
                               info->name);
    REDASkiplistInfo_printLine(indent, "  state: %s\n", STATES[info->state]);
    if (info->recordsInfo != nullptr) {
        REDAHashedSkiplistInfo_print(info->recordsInfo, indent + 2);
    }
    REDASkiplistInfo_printLine(indent, "  there are %d records in the table\n",
                               info->recordCount);
    REDASkiplistInfo_printLine(
        indent, "  there are %d removed records pending deletion\n",
        info->removedPendingCount);
    REDASkiplistInfo_printLine(indent,
                               "  total memory usage is %d bytes (approx)\n",
                               info->memory);
    REDASkiplistInfo_printLine(indent, "    key is %d bytes per record\n",
                               info->keySize);
    REDASkiplistInfo_printLine(indent,
                               "    readOnlyArea is %d bytes per record\n",
                               info->readOnlySize);
    REDASkiplistInfo_printLine(indent,
                               "    readWriteArea is %d bytes per record\n",
                               info->readWriteSize);
    REDASkiplistInfo_printLine(indent, "    each record requires %d bytes\n",
                               info->bytesPerRecord);
    REDASkiplistInfo_printLine(indent,
                               "  there are %d cursors bound to the table\n",
                               info->cursorCount);
    REDAWeakReferenceManagerInfo_print(info->managerInfo, indent + 2);
    REDAExclusiveAreaInfo_print(info->adminAreaInfo, indent + 2);
    REDAExclusiveAreaInfo_print(info->tableAreaInfo, indent + 2);
    REDASkiplistInfo_printLine(indent, "  table epoch is %d\n", info->epoch);
}

void REDATableInfo_delete(REDATableInfo *info)
{
    if (info == nullptr) return;
    REDAHashedSkiplistInfo_delete(info->recordsInfo);
    REDAWeakReferenceManagerInfo_delete(info->managerInfo);
    REDAExclusiveAreaInfo_delete(info->adminAreaInfo);
    REDAExclusiveAreaInfo_delete(info->tableAreaInfo);
    JIXOsapiHeap_freeStructure(info);
}
