/* COMMENDSrWriterService: creation, shut-down and deletion of the reliable
 * writer service.
 *
 * Design notes.
 * 1. Creation builds in a fixed order (pool, operation table and listener
 *    pairs, the five tables, the twelve cursors per worker, the three
 *    destination arrays); any failure removes the tables made so far and
 *    then frees the rest through delete, which accepts a half-built
 *    record. Nothing is left registered with the database.
 * 2. Every table hashes on the first key word, the local writer's object
 *    id, so all records of one writer share one bucket: a scan from
 *    {oid, zeros} with gotoNext until the first word changes sees exactly
 *    that writer's records.
 * 3. Shut-down locks the tables in the order writer, group,
 *    writer-reader-locator, remote reader, writer locator and removes them
 *    in that order; the writer records' finalizer later destroys their
 *    destination groups, once no cursor sees them. A removed table cannot
 *    be started on again, which is what makes a second shut-down a logged
 *    no-op. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Orderings.h"
#include "reliability/SrLocalWriter.h"

#include "datastruct/CursorOwn.h"
#include "datastruct/Database.h"
#include "datastruct/Hash.h"
#include "datastruct/HashedSkiplist.h"
#include "datastruct/OrderedDataType.h"
#include "platform/Heap.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;

/* Table indexes in creation order. */
enum TableIndex {
    // These values index s->tables and every parallel array in COMMENDSrWriterService_new, and
    // tableCount counts in this order. A new or moved table therefore needs the same change in the
    // names, keys, areas and allocations.
    WRITER_TABLE = 0,
    REMOTE_READER_TABLE = 1,
    GROUP_TABLE = 2,
    WRITER_LOCATOR_TABLE = 3,
    WRITER_READER_LOCATOR_TABLE = 4,
    TABLE_COUNT = 5
};

// The index must lie in 0 to TABLE_COUNT - 1, since nothing checks it here. Creation, cursor
// starts and failure logs all take their names from this list, so one table carries the same name
// everywhere.
const char *tableName(int index)
{
    static const char *const names[TABLE_COUNT] = {
        COMMEND_SR_WRITER_TABLE_NAME_WRITER, COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER,
        COMMEND_SR_WRITER_TABLE_NAME_GROUP, COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR,
        COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR};
    return names[index];
}

/* Key, area and order layouts of the five tables. */
const REDAOrderedDataType WRITER_KEY_TYPE = {static_cast<int32_t>(sizeof(uint32_t)), 4,
                                             REDAOrderedDataType_compareUInt, nullptr};
// The five-word key is compared as unsigned 32-bit words and needs only 4-octet alignment, while
// the group and locator keys below are laid out on 8.
const REDAOrderedDataType REMOTE_READER_KEY_TYPE = {
    static_cast<int32_t>(sizeof(COMMENDSrWriterServiceRemoteReaderKey)), 4,
    REDAOrderedDataType_compareFiveUInt, nullptr};
const REDAOrderedDataType GROUP_KEY_TYPE = {static_cast<int32_t>(sizeof(COMMENDWriterGroupKey)), 8,
                                            COMMENDWriterGroupKey_compare, nullptr};
const REDAOrderedDataType WRITER_LOCATOR_KEY_TYPE = {
    static_cast<int32_t>(sizeof(COMMENDWriterServiceLocatorKey)), 8,
    COMMENDWriterServiceLocatorKey_compare, nullptr};
const REDAOrderedDataType WRITER_READER_LOCATOR_KEY_TYPE = {
    static_cast<int32_t>(sizeof(COMMENDWriterServiceWriterReaderLocatorKey)), 8,
    COMMENDWriterServiceWriterReaderLocatorKey_compare, nullptr};

// The sizes come from sizeof, so a field added to a record area is allocated for automatically,
// but its compare and print functions have to be extended by hand.
const REDAOrderedDataType WRITER_RO_TYPE = {
    static_cast<int32_t>(sizeof(COMMENDSrWriterServiceWriterRO)), 8,
    COMMENDSrWriterServiceWriterRO_compare, COMMENDSrWriterServiceWriterRO_print};
const REDAOrderedDataType WRITER_RW_TYPE = {
    static_cast<int32_t>(sizeof(COMMENDSrWriterServiceWriterRW)), 8,
    COMMENDSrWriterServiceWriterRW_compare, COMMENDSrWriterServiceWriterRW_print};
const REDAOrderedDataType REMOTE_READER_RO_TYPE = {
    static_cast<int32_t>(sizeof(COMMENDSrWriterServiceRemoteReaderRO)), 8,
    COMMENDSrWriterServiceRemoteReaderRO_compare, COMMENDSrWriterServiceRemoteReaderRO_print};
const REDAOrderedDataType REMOTE_READER_RW_TYPE = {
    static_cast<int32_t>(sizeof(COMMENDSrWriterServiceRemoteReaderRW)), 8,
    COMMENDSrWriterServiceRemoteReaderRW_compare, COMMENDSrWriterServiceRemoteReaderRW_print};
const REDAOrderedDataType GROUP_RW_TYPE = {
    static_cast<int32_t>(sizeof(COMMENDSrWriterServiceGroupRW)), 8,
    COMMENDSrWriterServiceGroupRW_compare, COMMENDSrWriterServiceGroupRW_print};
const REDAOrderedDataType WRITER_LOCATOR_RW_TYPE = {
    static_cast<int32_t>(sizeof(COMMENDWriterServiceLocatorRW)), 8,
    COMMENDWriterServiceLocatorRW_compare, COMMENDWriterServiceLocatorRW_print};
const REDAOrderedDataType WRITER_READER_LOCATOR_RW_TYPE = {
    static_cast<int32_t>(sizeof(COMMENDSrWriterServiceWriterReaderLocatorRW)), 8,
    COMMENDSrWriterServiceWriterReaderLocatorRW_compare,
    COMMENDSrWriterServiceWriterReaderLocatorRW_print};

// Carries over the three growth counts unchanged, including -1 for unlimited or default growth.
// The bucket count is not part of growth and goes into the hash definition instead.
REDAFastBufferPoolGrowthProperty growthOf(const COMMENDSrWriterServiceTableAllocation &a)
{
    REDAFastBufferPoolGrowthProperty g;
    g.initial = a.initialCount;
    g.maximal = a.maximalCount;
    g.increment = a.increment;
    return g;
}

/* Undoes a creation that failed: removes the tables made so far, lets the
 * database free them (nothing else sees them yet), then deletes. */
COMMENDSrWriterService *failCreation(COMMENDSrWriterService *s, REDAWorker *worker)
{
    // With no table made yet, as when the pool fails, there is nothing to remove and the database
    // cleanup is skipped too.
    if (s->tableCount > 0) {
        for (int i = 0; i < s->tableCount; ++i) {
            // A failed removal is logged and the loop goes on, so one stubborn table does not keep
            // the others registered.
            if (!REDACursorOwn_removeTable(s->database, &s->tables[i], worker)) {
                COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE,
                                      "COMMENDSrWriterService_new",
                                      &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, tableName(i));
            }
        }
        s->tableCount = 0;
        // Runs before the delete below because it needs the database pointer, which is lost once
        // the service record is cleared and freed.
        REDADatabase_cleanup(s->database, nullptr, worker);
    }
    // Can run before the cursor and array fields were assigned, so it relies on the allocation in
    // COMMENDSrWriterService_new handing out a zeroed record. The null result lets callers return
    // this function's value directly.
    COMMENDSrWriterService_delete(&s->base, worker);
    return nullptr;
}

/* Fills the operation table with the slots built so far: the writer
 * operations (0, 1, 2, 7, 8), the remote-reader operations (3, 4, 5),
 * write (6), the service's shut-down and delete (9, 10), the matched
 * destinations and the statistics (11 to 17). */
void fillOperations(COMMENDWriterService *t)
{
    // Each slot receives the address of base. Because base is the first member of
    // COMMENDSrWriterService, shutdown and delete can cast that pointer back to the whole service.
    t->createWriter = COMMENDSrWriterService_createWriter;
    t->setWriterProperty = COMMENDSrWriterService_setWriterProperty;
    t->destroyWriter = COMMENDSrWriterService_destroyWriter;
    t->assertRemoteReader = COMMENDSrWriterService_assertRemoteReader;
    t->removeRemoteReader = COMMENDSrWriterService_removeRemoteReader;
    t->invalidateRemoteReaderFilter = COMMENDSrWriterService_invalidateRemoteReaderFilter;
    t->write = COMMENDSrWriterService_write;
    t->stateChanged = COMMENDSrWriterService_stateChanged;
    t->assertLiveliness = COMMENDSrWriterService_assertLiveliness;
    t->shutdown = COMMENDSrWriterService_shutdown;
    t->deleteService = COMMENDSrWriterService_delete;
    t->getMatchedDestinations = COMMENDSrWriterService_getMatchedDestinations;
    t->getLocalWriterStatistics = COMMENDSrWriterService_getLocalWriterStatistics;
    t->getMatchedSubscriptionStatistics = COMMENDSrWriterService_getMatchedSubscriptionStatistics;
    t->getMatchedSubscriptionStatisticsByLocator =
        COMMENDSrWriterService_getMatchedSubscriptionStatisticsByLocator;
    t->setLocalWriterStatistics = COMMENDSrWriterService_setLocalWriterStatistics;
    t->setMatchedSubscriptionStatistics = COMMENDSrWriterService_setMatchedSubscriptionStatistics;
    t->setMatchedSubscriptionStatisticsByLocator =
        COMMENDSrWriterService_setMatchedSubscriptionStatisticsByLocator;
}

void setListener(COMMENDSrWriterServiceEventListener *pair,
                 JIXEventGeneratorListener_onEventFunction onEvent, COMMENDSrWriterService *s)
{
    // The generator is given the address of listener, which is the first member of the pair, so
    // the callback can reach service from the same address. The pair lives inside the service
    // record and must outlast every event posted with it.
    pair->listener.onEvent = onEvent;
    pair->service = s;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Creation and end */

COMMENDSrWriterService *COMMENDSrWriterService_new(REDADatabase *database, COMMENDFacade *facade,
                                                   const COMMENDSrWriterServiceProperty *property,
                                                   REDAExclusiveArea *tableArea, REDAWorker *worker)
{
    const char *const context = "COMMENDSrWriterService_new";
    // Checked before anything is allocated, so this exit has nothing to undo.
    if (database == nullptr || facade == nullptr || property == nullptr || tableArea == nullptr ||
        worker == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                              &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    COMMENDSrWriterService *s = nullptr;
    if (JIXOsapiHeap_allocateStructure(&s, COMMENDSrWriterService) == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                              &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(COMMENDSrWriterService)));
        return nullptr;
    }
    // Set before the first step that can fail: both failCreation and COMMENDSrWriterService_delete
    // reach the tables, cursors and worker factory through this field.
    s->database = database;
    s->facade = facade;

    // The pool starts with as many nodes as the remote-reader table starts with records, then
    // grows without limit by the default step. With the default property that is 16 nodes.
    REDAFastBufferPoolProperty pool = {
        {property->remoteReaderAllocation.initialCount, -1, -1}, 1, 0, 0};
    s->weakReferencePool = REDAFastBufferPool_new(48, 8, &pool);
    if (s->weakReferencePool == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                              &JIX_LOG_CREATION_FAILURE_s, "weak reference pool");
        return failCreation(s, worker);
    }

    fillOperations(&s->base);
    s->submessageListener.onSubmessage = COMMENDSrWriterService_onSubmessage;
    s->submessageListener.listenerData = s;
    // Each of the six events gets its own pair, all pointing at this one service, so the callback
    // alone tells the events apart.
    setListener(&s->sendHeartbeatListener, COMMENDSrWriterService_onSendHeartbeatEvent, s);
    setListener(&s->sendLateJoinerHeartbeatListener,
                COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent, s);
    setListener(&s->sendHeartbeatVirtualListener,
                COMMENDSrWriterService_onSendHeartbeatVirtualEvent, s);
    setListener(&s->sendDataListener, COMMENDSrWriterService_onSendDataEvent, s);
    setListener(&s->ackDelayUpdateListener, COMMENDSrWriterService_onAckDelayUpdateEvent, s);
    setListener(&s->sendWindowListener, COMMENDSrWriterService_onSendWindowEvent, s);
    s->agentFunction = COMMENDSrWriterService_agentFunction;
    // Both lengths are kept in the service rather than in locals because their addresses are
    // handed to the per-worker array creation below, which may run later for a worker that has no
    // array yet. For example, N = 16 gives arrays of 16, 64 and 16 entries.
    s->maxDestinations = property->maxDestinations;
    s->maxDestinationsTimesFour = property->maxDestinations * 4;

    // This array and the three after it are read with the same index i, so their entries must stay
    // in TableIndex order.
    const REDAOrderedDataType *keys[TABLE_COUNT] = {&WRITER_KEY_TYPE, &REMOTE_READER_KEY_TYPE,
                                                    &GROUP_KEY_TYPE, &WRITER_LOCATOR_KEY_TYPE,
                                                    &WRITER_READER_LOCATOR_KEY_TYPE};
    // The group and the two locator tables have no read-only area; everything beyond their key
    // lives in the read-write area.
    const REDAOrderedDataType *readOnly[TABLE_COUNT] = {&WRITER_RO_TYPE, &REMOTE_READER_RO_TYPE,
                                                        nullptr, nullptr, nullptr};
    const REDAOrderedDataType *readWrite[TABLE_COUNT] = {&WRITER_RW_TYPE, &REMOTE_READER_RW_TYPE,
                                                         &GROUP_RW_TYPE, &WRITER_LOCATOR_RW_TYPE,
                                                         &WRITER_READER_LOCATOR_RW_TYPE};
    // The two locator tables have no settings of their own and take the writer table's counts and
    // buckets, so changing writerAllocation resizes three tables.
    const COMMENDSrWriterServiceTableAllocation *allocation[TABLE_COUNT] = {
        &property->writerAllocation, &property->remoteReaderAllocation, &property->groupAllocation,
        &property->writerAllocation, &property->writerAllocation};
    for (int i = 0; i < TABLE_COUNT; ++i) {
        // The bucket count is set per table. With the default of 1 every record of a table lands
        // in the same bucket, so a scan for one writer can also pass over other writers' records
        // and must stop by key.
        const REDAHashDefinition hash = {REDAHash_hashSimpleInt, allocation[i]->hashBucketCount};
        const REDAFastBufferPoolGrowthProperty growth = growthOf(*allocation[i]);
        // Only writer records own something that has to be released when they go, so only that
        // table gets a finalizer. Its parameter is the facade and not this service, which may
        // already be deleted when the finalizer runs.
        const bool writers = i == WRITER_TABLE;
        if (!REDADatabase_createTable(
                database, &s->tables[i], tableName(i), keys[i], readOnly[i], readWrite[i], &hash,
                tableArea, nullptr, nullptr,
                writers ? COMMENDSrWriterService_finalizeWriterRecord : nullptr,
                writers ? facade : nullptr, &growth, nullptr, worker)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                  &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, tableName(i));
            return failCreation(s, worker);
        }
        // Advanced only after a success, so it is exactly the number of tables to undo. If the
        // group table (i = 2) fails, the count is still 2 and failCreation removes tables 0 and 1.
        s->tableCount = i + 1;
    }

    // Cursors are made after all five tables, since each is bound to a table reference that
    // createTable filled in. Their results are not tested one by one but together below.
    for (auto &c : s->writerCursors) {
        c = REDADatabase_createCursorPerWorker(database, &s->tables[WRITER_TABLE]);
    }
    s->groupCursor = REDADatabase_createCursorPerWorker(database, &s->tables[GROUP_TABLE]);
    for (auto &c : s->remoteReaderCursors) {
        c = REDADatabase_createCursorPerWorker(database, &s->tables[REMOTE_READER_TABLE]);
    }
    for (auto &c : s->writerLocatorCursors) {
        c = REDADatabase_createCursorPerWorker(database, &s->tables[WRITER_LOCATOR_TABLE]);
    }
    s->writerReaderLocatorCursor =
        REDADatabase_createCursorPerWorker(database, &s->tables[WRITER_READER_LOCATOR_TABLE]);
    REDAWorkerFactory *factory = REDADatabase_getWorkerFactory(database);
    // The name only labels the object; what sets the length is the address passed as parameter,
    // here N.
    s->destinationArrays[0] = REDAWorkerFactory_createObjectPerWorker(
        factory, "srw destination array", COMMENDSrWriterService_createDestinationArray,
        &s->maxDestinations, COMMENDSrWriterService_destroyDestinationArray, nullptr);
    // Gathers the outcome of the twelve cursors and the first array into one flag, so a single
    // failure path serves them all. Slots that did succeed are released by the delete inside
    // failCreation.
    bool complete = s->destinationArrays[0] != nullptr && s->groupCursor != nullptr &&
                    s->writerReaderLocatorCursor != nullptr;
    // The bound 3 is the length of both writerCursors and writerLocatorCursors. The four
    // remote-reader cursors need the separate loop after it.
    for (int i = 0; i < 3; ++i) {
        complete =
            complete && s->writerCursors[i] != nullptr && s->writerLocatorCursors[i] != nullptr;
    }
    for (auto *c : s->remoteReaderCursors) complete = complete && c != nullptr;
    if (!complete) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                              &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return failCreation(s, worker);
    }
    s->destinationArrays[1] = REDAWorkerFactory_createObjectPerWorker(
        factory, "srw destination array x4", COMMENDSrWriterService_createDestinationArray,
        &s->maxDestinationsTimesFour, COMMENDSrWriterService_destroyDestinationArray, nullptr);
    // Not attempted when the second array failed, so the null test on the third one below covers
    // both.
    s->destinationArrays[2] =
        s->destinationArrays[1] == nullptr
            ? nullptr
            : REDAWorkerFactory_createObjectPerWorker(
                  factory, "srw destination array", COMMENDSrWriterService_createDestinationArray,
                  &s->maxDestinations, COMMENDSrWriterService_destroyDestinationArray, nullptr);
    if (s->destinationArrays[2] == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                              &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return failCreation(s, worker);
    }
    // From here tableCount is 5 and every cursor and array is non-null, which is why the
    // operations can use them without checking for a partly built service.
    return s;
}

void COMMENDSrWriterService_shutdown(COMMENDWriterService *service, REDAWorker *worker)
{
    COMMENDSrWriterService *s = reinterpret_cast<COMMENDSrWriterService *>(service);
    // A missing service or database is silently accepted, unlike a second shut-down, which gets as
    // far as starting the first cursor.
    if (s == nullptr || s->database == nullptr) return;
    /* Lock order and removal order are the same. */
    const int order[TABLE_COUNT] = {WRITER_TABLE, GROUP_TABLE, WRITER_READER_LOCATOR_TABLE,
                                    REMOTE_READER_TABLE, WRITER_LOCATOR_TABLE};
    // Entry i must be a cursor on table order[i], because the loops below pair the two by index.
    // Any cursor of a table would do for removal; the first of each set is used.
    REDACursorPerWorker *perWorker[TABLE_COUNT] = {
        s->writerCursors[0], s->groupCursor, s->writerReaderLocatorCursor,
        s->remoteReaderCursors[0], s->writerLocatorCursors[0]};
    REDACursorFrameOf<TABLE_COUNT> frame(&COMMEND_SR_WRITER_FRAME_LOGGER,
                                         "COMMENDSrWriterService_shutdown", worker);
    // All five cursors are started before the first table is removed. If one start fails the
    // function returns with every table still in place and tableCount unchanged, rather than
    // leaving some removed.
    for (int i = 0; i < TABLE_COUNT; ++i) {
        if (frame.start(perWorker[i], tableName(order[i]), true) == nullptr) return;
    }
    for (int i = 0; i < TABLE_COUNT; ++i) {
        // The frame returns cursors in the order they were started, so at(i) belongs to order[i]
        // and the log names the right table.
        if (!REDACursor_removeTable(frame.at(i), nullptr, nullptr)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE,
                                  "COMMENDSrWriterService_shutdown",
                                  &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, tableName(order[i]));
        }
    }
    // Cleared even when a removal was logged as failed, so the count afterwards does not tell
    // whether every table really went.
    s->tableCount = 0;
}

// Frees cursors, arrays, pool and record but never looks at tableCount: tables still registered
// would stay in the database. That is why shut-down, or the removal in failCreation, has to come
// first.
void COMMENDSrWriterService_delete(COMMENDWriterService *service, REDAWorker *worker)
{
    COMMENDSrWriterService *s = reinterpret_cast<COMMENDSrWriterService *>(service);
    if (s == nullptr) return;
    // The cursors and arrays can be given back only through the database and its worker factory,
    // so without a database this part is skipped and just the pool and the record are freed.
    if (s->database != nullptr) {
        REDADatabase *db = s->database;
        REDAWorkerFactory *factory = REDADatabase_getWorkerFactory(db);
        // Passes on every slot, including ones still null after a creation that stopped early.
        for (auto *c : s->writerCursors) REDADatabase_destroyCursorPerWorker(db, c, worker);
        REDADatabase_destroyCursorPerWorker(db, s->groupCursor, worker);
        for (auto *c : s->remoteReaderCursors) REDADatabase_destroyCursorPerWorker(db, c, worker);
        for (auto *c : s->writerLocatorCursors) REDADatabase_destroyCursorPerWorker(db, c, worker);
        REDADatabase_destroyCursorPerWorker(db, s->writerReaderLocatorCursor, worker);
        // The arrays belong to the worker factory and not to the database, hence the different
        // destroy call. They must go while the service still exists, as their creation parameters
        // point into it.
        for (auto *a : s->destinationArrays) {
            REDAWorkerFactory_destroyObjectPerWorker(factory, a, worker);
        }
    }
    if (s->weakReferencePool != nullptr) REDAFastBufferPool_delete(s->weakReferencePool);
    // The size is that of the whole service, not of the base part the argument points to, so the
    // operation table, listener pairs and table references are all cleared.
    std::memset(s, 0, sizeof *s);
    JIXOsapiHeap_freeStructure(s);
}
