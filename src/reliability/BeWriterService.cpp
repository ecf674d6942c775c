/* The best-effort writer service: creation of the service and its tables,
 * shutdown and deletion, the writer records (create, property change,
 * destroy, matched destinations) and the area compare and print functions.
 *
 * Design notes.
 * 1. Every key begins with the writer's object id and every table hashes
 *    only that word, so one writer's records lie together: walks start at
 *    the writer's lowest key and stop at the first record of another
 *    writer. The writer's own group {oid, -1, none, 0} sorts before all its
 *    other groups and is the start of every group walk.
 * 2. The four tables share one exclusive area, so the different orders in
 *    which create, destroy and the reader operations lock them cannot
 *    deadlock.
 * 3. A writer whose sampleListener is NULL is being destroyed: nothing
 *    calls its listeners any more. */
#include "reliability/BeWriterServiceImpl.h"

#include "event/JobDispatcher.h"
#include "netio/Configurator.h"
#include "netio/Sender.h"

#include "datastruct/CursorOwn.h"
#include "datastruct/Database.h"
#include "datastruct/Hash.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/String.h"
#include "platform/Heap.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

using namespace jix_bew;

namespace {

/* ------------------------------------------------------------------------
 * Ordered data types of the four tables */

int compareOctets(const void *left, const void *right, size_t size)
{
    // Normalises the result of memcmp to -1, 0 or 1. Pointers and padding octets take part, so two
    // areas with equal members can still differ. The order is one of octets, not of numbers: on a
    // little-endian machine 256 (00 01 00 00) sorts before 1 (01 00 00 00). Use it to tell equal
    // from different, not to rank values.
    const int c = std::memcmp(left, right, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void printNothing(const void *, const char *, int) {}

// The key is the bare object id, compared as an unsigned number.
const REDAOrderedDataType WRITER_KEY_TYPE = {sizeof(uint32_t), alignof(uint32_t),
                                             REDAOrderedDataType_compareUInt,
                                             REDAOrderedDataType_printInt};
const REDAOrderedDataType WRITER_RO_TYPE = {
    sizeof(COMMENDLocalWriterRO), alignof(COMMENDLocalWriterRO), COMMENDLocalWriterRO_compare,
    COMMENDLocalWriterRO_print};
const REDAOrderedDataType WRITER_RW_TYPE = {
    sizeof(COMMENDBeWriterServiceWriterRW), alignof(COMMENDBeWriterServiceWriterRW),
    COMMENDBeWriterServiceWriterRW_compare, COMMENDBeWriterServiceWriterRW_print};
// The key is compared as five unsigned words with the writer's object id first. A key of the
// object id followed by four zero words is therefore the lowest one a writer can have, which
// destroyWriter uses to start its walk.
const REDAOrderedDataType READER_KEY_TYPE = {
    sizeof(COMMENDBeWriterServiceRemoteReaderKey), alignof(COMMENDBeWriterServiceRemoteReaderKey),
    REDAOrderedDataType_compareFiveUInt, REDAOrderedDataType_printFiveInt};
const REDAOrderedDataType READER_RO_TYPE = {
    sizeof(COMMENDBeWriterServiceRemoteReaderRO), alignof(COMMENDBeWriterServiceRemoteReaderRO),
    COMMENDBeWriterServiceRemoteReaderRO_compare, COMMENDBeWriterServiceRemoteReaderRO_print};
const REDAOrderedDataType READER_RW_TYPE = {
    sizeof(COMMENDBeWriterServiceRemoteReaderRW), alignof(COMMENDBeWriterServiceRemoteReaderRW),
    COMMENDBeWriterServiceRemoteReaderRW_compare, COMMENDBeWriterServiceRemoteReaderRW_print};
// This key has a compare function of its own because the order matters: destroyWriter starts its
// group walk at the writer's own group and would miss any group that sorted before it.
const REDAOrderedDataType GROUP_KEY_TYPE = {sizeof(COMMENDWriterGroupKey),
                                            alignof(COMMENDWriterGroupKey),
                                            COMMENDWriterGroupKey_compare, printNothing};
// The two group tables have a key and a read-write area but no read-only area; creation passes a
// null type for it.
const REDAOrderedDataType GROUP_RW_TYPE = {
    sizeof(COMMENDBeWriterServiceGroupRW), alignof(COMMENDBeWriterServiceGroupRW),
    COMMENDBeWriterServiceGroupRW_compare, COMMENDBeWriterServiceGroupRW_print};
const REDAOrderedDataType WRG_KEY_TYPE = {sizeof(COMMENDWriterServiceWriterReaderGroupKey),
                                          alignof(COMMENDWriterServiceWriterReaderGroupKey),
                                          COMMENDWriterServiceWriterReaderGroupKey_compare,
                                          printNothing};
const REDAOrderedDataType WRG_RW_TYPE = {sizeof(COMMENDBeWriterServiceWriterReaderGroupRW),
                                         alignof(COMMENDBeWriterServiceWriterReaderGroupRW),
                                         COMMENDBeWriterServiceWriterReaderGroupRW_compare,
                                         COMMENDBeWriterServiceWriterReaderGroupRW_print};

// The entries are positional, so their order must follow the members of COMMENDWriterService. A
// slot added there needs its entry here at the same place, or the later functions shift to the
// wrong operation.
const COMMENDWriterService BE_WRITER_SERVICE_TABLE = {
    COMMENDBeWriterService_createWriter,
    COMMENDBeWriterService_setWriterProperty,
    COMMENDBeWriterService_destroyWriter,
    COMMENDBeWriterService_assertRemoteReader,
    COMMENDBeWriterService_removeRemoteReader,
    COMMENDBeWriterService_invalidateRemoteReaderFilter,
    COMMENDBeWriterService_write,
    nullptr, /* stateChanged: the best-effort writer keeps no history state */
    COMMENDBeWriterService_assertLiveliness,
    COMMENDBeWriterService_shutdown,
    COMMENDBeWriterService_delete,
    COMMENDBeWriterService_getMatchedDestinations,
    COMMENDBeWriterService_getLocalWriterStatistics,
    COMMENDBeWriterService_getMatchedSubscriptionStatistics,
    COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator,
    COMMENDBeWriterService_setLocalWriterStatistics,
    COMMENDBeWriterService_setMatchedSubscriptionStatistics,
    COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator,
};

// Counters start at zero, but the seven sequence numbers start as unknown, so that a writer that
// has sent nothing does not seem to report sample 0. The zeroing has to come first, since it would
// wipe the unknown values.
void initialWriterStatus(COMMENDWriterProtocolStatistics *s)
{
    std::memset(s, 0, sizeof *s);
    const REDASequenceNumber unknown = REDA_SEQUENCE_NUMBER_UNKNOWN;
    s->first_available_sample_sequence_number = unknown;
    s->last_available_sample_sequence_number = unknown;
    s->first_unacknowledged_sample_sequence_number = unknown;
    s->first_available_sample_virtual_sequence_number = unknown;
    s->last_available_sample_virtual_sequence_number = unknown;
    s->first_unacknowledged_sample_virtual_sequence_number = unknown;
    s->first_unelapsed_keep_duration_sample_sequence_number = unknown;
}

/* Frees what createWriter put in a read-only area. */
void releaseWriterCopies(COMMENDLocalWriterRO *ro)
{
    // Clearing the pointers afterwards makes a second call harmless. That matters because
    // destroyWriter calls this on the record's own area and the table's finalizer calls it again
    // for the same area. The counts are left as they are, so do not walk the arrays by count after
    // this.
    if (ro->encapsulations != nullptr) JIXOsapiHeap_freeArray(ro->encapsulations);
    if (ro->transportEncapsulations != nullptr) {
        JIXOsapiHeap_freeArray(ro->transportEncapsulations);
    }
    if (ro->transportPluginPool != nullptr) REDAFastBufferPool_delete(ro->transportPluginPool);
    ro->encapsulations = nullptr;
    ro->transportEncapsulations = nullptr;
    ro->transportPluginPool = nullptr;
}

/* Removes the writer's own group record (the cursor locked on "bew
 * group"): undoes step 3 of createWriter. */
void removeOwnGroup(REDACursor *groupCursor, uint32_t writerOid)
{
    // A missing record is accepted silently, because this runs on failure paths where the first
    // error has already been logged.
    const COMMENDWriterGroupKey key = ownGroupKey(writerOid);
    if (REDACursor_gotoKeyEqual(groupCursor, nullptr, &key)) {
        REDACursor_removeRecord(groupCursor, nullptr, nullptr);
    }
}

/* Removes the tables a failed creation made (no cursor per worker may
 * exist yet), so the names can be created again. */
void removeTablesMade(COMMENDBeWriterService *me, REDAWorker *worker)
{
    // Tables that were not reached still hold the empty reference set at the start of creation and
    // are skipped. Clearing each reference after the removal keeps a second pass from removing the
    // same table again.
    for (REDAWeakReference &table : me->tables) {
        if (!isValid(table)) continue;
        REDACursorOwn_removeTable(me->database, &table, worker);
        table = noReference();
    }
}

/* Undoes a creation that failed after the record was made. */
COMMENDBeWriterService *failCreation(COMMENDBeWriterService *me, REDAWorker *worker)
{
    // Cursors go before the tables they were made on. Their pointers are cleared because
    // COMMENDBeWriterService_delete, called at the end, walks the same members and would otherwise
    // destroy each cursor twice. That call also gives back the destination arrays, the node pool
    // and the service itself, so the caller must not touch the service afterwards.
    for (int i = 0; i < 3; ++i) {
        REDADatabase_destroyCursorPerWorker(me->database, me->writerCursor[i], worker);
        REDADatabase_destroyCursorPerWorker(me->database, me->groupCursor[i], worker);
        REDADatabase_destroyCursorPerWorker(me->database, me->readerCursor[i], worker);
        me->writerCursor[i] = me->groupCursor[i] = me->readerCursor[i] = nullptr;
    }
    REDADatabase_destroyCursorPerWorker(me->database, me->writerReaderGroupCursor, worker);
    me->writerReaderGroupCursor = nullptr;
    removeTablesMade(me, worker);
    COMMENDBeWriterService_delete(&me->table, worker);
    return nullptr;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Lifecycle */

COMMENDBeWriterServiceWriterProperty COMMENDBeWriterServiceWriterProperty_default()
{
    // Zeroing first gives null arrays with zero counts, so createWriter allocates no encapsulation
    // copies for a default property, and a null flow controller, so the writer gets no job group.
    COMMENDBeWriterServiceWriterProperty p;
    std::memset(&p, 0, sizeof p);
    p.livelinessPeriod = infiniteTime();
    // Zeroing leaves kind 0 in the locators, so the value -1 has to be written to each of them
    // separately.
    for (JIXNetioLocator &l : p.locators) l.kind = -1;
    p.sendFilteredGaps = 1;
    // createWriter applies this limit only when it is above zero, so -1 means that the transport's
    // message size alone decides.
    p.maxFragmentSize = -1;
    p.rtpsOverhead = COMMEND_BEW_RTPS_OVERHEAD_DEFAULT;
    return p;
}

// Builds the service in stages: the node pool, the four tables, the cursors, then the per-worker
// destination arrays. Once the structure is allocated, every failure goes through failCreation,
// which takes down what exists and returns NULL. The caller can thus try again with the same table
// names. The database and the facade are borrowed and must outlive the service.
COMMENDBeWriterService *COMMENDBeWriterService_new(REDADatabase *database, COMMENDFacade *facade,
                                                   const COMMENDBeWriterServiceProperty *property,
                                                   REDAExclusiveArea *tableArea, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_new";
    if (database == nullptr || facade == nullptr || tableArea == nullptr || worker == nullptr) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    COMMENDBeWriterService *me = nullptr;
    if (JIXOsapiHeap_allocateStructure(&me, COMMENDBeWriterService) == nullptr) return nullptr;
    // The operation table and the database pointer are set before anything that can fail, because
    // failCreation hands the service to delete through the table and delete reaches the database
    // through the service.
    me->table = BE_WRITER_SERVICE_TABLE;
    me->database = database;
    me->facade = facade;
    me->tableArea = tableArea;
    me->asynchPubListener.listener.onEvent = COMMENDBeWriterService_onAsynchPubCompleteEvent;
    // The listener carries a pointer back to the service, so the completion event can find it. The
    // service must therefore stay at this address for as long as the event can arrive.
    me->asynchPubListener.service = me;
    // This must precede the first failure path: removeTablesMade looks at all four references and
    // takes any valid one for a table that has to be removed.
    for (REDAWeakReference &t : me->tables) t = noReference();

    static const COMMENDBeWriterServiceProperty DEFAULTS =
        COMMEND_BE_WRITER_SERVICE_PROPERTY_DEFAULT;
    // The property is read during this call only; the values needed later are copied into the
    // service, so the caller may release it after the return.
    const COMMENDBeWriterServiceProperty &p = property != nullptr ? *property : DEFAULTS;
    // Zero and negative limits become 1, so the destination arrays sized from this value have at
    // least one element.
    me->maxDestinations = p.maxDestinations > 0 ? p.maxDestinations : 1;

    // The pool starts with as many buffers as the remote reader table has initial records.
    REDAFastBufferPoolProperty poolProperty = {
        {p.remoteReaderTable.growth.initial, -1, -1}, 1, 0, 0};
    me->nodePool = REDAFastBufferPool_new(48, 8, &poolProperty);
    if (me->nodePool == nullptr) {
        BEW_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "weak reference pool");
        return failCreation(me, worker);
    }

    // These arrays run in the order of the table indices, the same index that selects the name and
    // the reference. Entry i of each must describe the same table; moving one entry alone would
    // give a table another table's key or area. The two group tables share one sizing property.
    const REDAOrderedDataType *keys[4] = {&WRITER_KEY_TYPE, &READER_KEY_TYPE, &GROUP_KEY_TYPE,
                                          &WRG_KEY_TYPE};
    const REDAOrderedDataType *readOnly[4] = {&WRITER_RO_TYPE, &READER_RO_TYPE, nullptr, nullptr};
    const REDAOrderedDataType *readWrite[4] = {&WRITER_RW_TYPE, &READER_RW_TYPE, &GROUP_RW_TYPE,
                                               &WRG_RW_TYPE};
    const COMMENDBeWriterServiceTableProperty *tp[4] = {&p.writerTable, &p.remoteReaderTable,
                                                        &p.groupTable, &p.groupTable};
    for (int i = 0; i < 4; ++i) {
        const REDAHashDefinition hash = {REDAHash_hashSimpleInt, tp[i]->hashBucketCount};
        // Only the writer table gets a finalizer, since its read-only area is the one that names
        // heap copies. The service is handed over as the callback parameter, but the finalizer
        // does not use it.
        if (!REDADatabase_createTable(
                database, &me->tables[i], TABLE_NAMES[i], keys[i], readOnly[i], readWrite[i], &hash,
                tableArea, nullptr, nullptr,
                i == WRITER ? COMMENDBeWriterService_finalizeWriterService : nullptr, me,
                &tp[i]->growth, nullptr, worker)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, TABLE_NAMES[i]);
            return failCreation(me, worker);
        }
    }

    // The limit for readers is four times the one for destinations: 32 destinations give room for
    // 128 readers. It has to be set before the arrays below are created, because their sizes are
    // read through a pointer to it.
    me->maxReaders = 4 * me->maxDestinations;
    bool made = true;
    // Three cursors are made for each of the writer, group and remote reader tables, so operations
    // that use different indices do not share a cursor. The create, destroy and shutdown functions
    // here use index 0. A failure does not end the loop; it is collected in made and handled once
    // below.
    for (int i = 0; i < 3; ++i) {
        me->writerCursor[i] = REDADatabase_createCursorPerWorker(database, &me->tables[WRITER]);
        me->groupCursor[i] = REDADatabase_createCursorPerWorker(database, &me->tables[GROUP]);
        me->readerCursor[i] =
            REDADatabase_createCursorPerWorker(database, &me->tables[REMOTE_READER]);
        made = made && me->writerCursor[i] != nullptr && me->groupCursor[i] != nullptr &&
               me->readerCursor[i] != nullptr;
    }
    me->writerReaderGroupCursor =
        REDADatabase_createCursorPerWorker(database, &me->tables[WRITER_READER_GROUP]);
    // The sizes are passed as pointers into the service, not to locals, because
    // createDestinationArray reads the count through the pointer. A local would be gone if a
    // worker's array were made after this function returned. The middle array is the one sized for
    // readers, the outer two for destinations.
    int32_t *counts[3] = {&me->maxDestinations, &me->maxReaders, &me->maxDestinations};
    for (int i = 0; i < 3; ++i) {
        me->destinationArray[i] = REDAWorkerFactory_createObjectPerWorker(
            REDADatabase_getWorkerFactory(database), "bew destination array",
            COMMENDBeWriterService_createDestinationArray, counts[i],
            COMMENDBeWriterService_destroyDestinationArray, nullptr);
        made = made && me->destinationArray[i] != nullptr;
    }
    // One check covers all cursors and arrays. Some of them may exist while others are null, and
    // failCreation takes down the mixture.
    if (!made || me->writerReaderGroupCursor == nullptr) {
        BEW_ERROR(CONTEXT, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return failCreation(me, worker);
    }
    return me;
}

// Removes the four tables but keeps the service, its cursors and its pool;
// COMMENDBeWriterService_delete frees those afterwards. If one cursor cannot be started, it
// returns with all tables still in place. A null service is accepted.
void COMMENDBeWriterService_shutdown(COMMENDWriterService *service, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_shutdown";
    COMMENDBeWriterService *me = asService(service);
    if (me == nullptr || me->database == nullptr) return;
    /* Locks in this order: writer, group, remote reader, writer reader
     * group; nothing is removed unless all four are held. */
    REDACursorPerWorker *cpw[4] = {me->writerCursor[0], me->groupCursor[0], me->readerCursor[0],
                                   me->writerReaderGroupCursor};
    const int order[4] = {WRITER, GROUP, REMOTE_READER, WRITER_READER_GROUP};
    // No path below finishes a cursor by hand: the early returns leave that to the frame.
    Frame stack(&LOGGER, CONTEXT, worker);
    REDACursor *cursors[4] = {};
    for (int i = 0; i < 4; ++i) {
        cursors[i] = stack.start(cpw[i], TABLE_NAMES[order[i]], true);
        if (cursors[i] == nullptr) return;
    }
    // A table that cannot be removed is logged and the loop goes on, so one failure does not keep
    // the remaining tables alive. Writers still in the writer table have their copies freed by the
    // finalizer.
    for (int i = 0; i < 4; ++i) {
        if (!REDACursor_removeTable(cursors[i], nullptr, nullptr)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, TABLE_NAMES[order[i]]);
        }
    }
}

// Frees everything the service owns except the tables, which shutdown or failCreation must have
// removed before. The cursors and arrays are destroyed through the database and its worker
// factory, so the database must still exist. A null service is accepted.
void COMMENDBeWriterService_delete(COMMENDWriterService *service, REDAWorker *worker)
{
    COMMENDBeWriterService *me = asService(service);
    if (me == nullptr) return;
    if (me->database != nullptr) {
        for (int i = 0; i < 3; ++i) {
            REDADatabase_destroyCursorPerWorker(me->database, me->writerCursor[i], worker);
            REDADatabase_destroyCursorPerWorker(me->database, me->groupCursor[i], worker);
            REDADatabase_destroyCursorPerWorker(me->database, me->readerCursor[i], worker);
        }
        REDADatabase_destroyCursorPerWorker(me->database, me->writerReaderGroupCursor, worker);
        for (REDAObjectPerWorker *array : me->destinationArray) {
            // An array may be missing here, because this also runs for a service whose creation
            // stopped before or while the arrays were made.
            if (array != nullptr) {
                REDAWorkerFactory_destroyObjectPerWorker(
                    REDADatabase_getWorkerFactory(me->database), array, worker);
            }
        }
    }
    if (me->nodePool != nullptr) REDAFastBufferPool_delete(me->nodePool);
    std::memset(me, 0, sizeof *me);
    JIXOsapiHeap_freeStructure(me);
}

void COMMENDBeWriterService_finalizeWriterService(void *, void *, void *readOnly, void *,
                                                  REDAWorker *)
{
    /* destroyWriter frees these and clears the pointers; a writer still
     * there when its table goes at shutdown would otherwise leak them. */
    if (readOnly != nullptr) releaseWriterCopies(static_cast<COMMENDLocalWriterRO *>(readOnly));
}

// Makes one worker's array. The count arrives as a pointer to a member of the service and is at
// least 1. Every element starts as the empty reference, so unused places can be told from used
// ones. A failed allocation returns NULL.
void *COMMENDBeWriterService_createDestinationArray(void *count, REDAWorker *)
{
    const int32_t n = *static_cast<const int32_t *>(count);
    REDAWeakReference *array = nullptr;
    if (JIXOsapiHeap_allocateArray(&array, n, REDAWeakReference) == nullptr) return nullptr;
    for (int32_t i = 0; i < n; ++i) array[i] = noReference();
    return array;
}

void COMMENDBeWriterService_destroyDestinationArray(void *array, void *, REDAWorker *)
{
    if (array != nullptr) JIXOsapiHeap_freeArray(static_cast<REDAWeakReference *>(array));
}

/* ------------------------------------------------------------------------
 * Writers */

int COMMENDBeWriterService_createWriter(
    COMMENDWriterService *service, REDAWeakReference *writerOut, uint32_t writerOid,
    const COMMENDWriterSampleListener *sampleListener, const COMMENDWriterActivityListener *,
    const COMMENDWriterStatusListener *statusListener, const COMMENDWriterHandle *writerHandle,
    const void *writerProperty, const REDASequenceNumber *, const REDASequenceNumber *lastSn,
    const REDASequenceNumber *, const REDASequenceNumber *lastVirtualSn, const REDASequenceNumber *,
    REDAExclusiveArea *recordArea, REDAWorker *worker)
{
    // Works in steps that are undone in reverse on failure: the own group first, because the
    // writer record stores its reference, then the copies of the property's arrays, the fragment
    // size, the writer record and, for an asynchronous writer, the job group. On success it
    // returns 1. On failure it returns 0 and leaves writerOut untouched.
    static const char *const CONTEXT = "COMMENDBeWriterService_createWriter";
    COMMENDBeWriterService *me = asService(service);
    // The defaults are a named local and not a temporary, because p may point at them until the
    // function ends.
    const COMMENDBeWriterServiceWriterProperty defaults =
        COMMENDBeWriterServiceWriterProperty_default();
    const COMMENDBeWriterServiceWriterProperty *p =
        writerProperty != nullptr
            ? static_cast<const COMMENDBeWriterServiceWriterProperty *>(writerProperty)
            : &defaults;

    Frame stack(&LOGGER, CONTEXT, worker);
    REDACursor *groups = stack.start(me->groupCursor[0], TABLE_NAMES[GROUP], true);
    if (groups == nullptr) return 0;
    REDACursor *writers = stack.start(me->writerCursor[0], TABLE_NAMES[WRITER], true);
    if (writers == nullptr) return 0;
    // An object id already in use is refused before anything is created, so the existing writer
    // and its own group stay as they are.
    if (REDACursor_gotoKeyEqual(writers, nullptr, &writerOid)) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }

    /* Step 3: the writer's own group. */
    const COMMENDWriterGroupKey ownKey = ownGroupKey(writerOid);
    int existed = 0;
    REDAWeakReference ownGroupWR = noReference();
    COMMENDBeWriterServiceGroupRW *own =
        static_cast<COMMENDBeWriterServiceGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
            groups, nullptr, &existed, nullptr, &ownKey, nullptr, recordArea));
    // A group that already existed does not belong to this call, so it is left in place and not
    // removed. Its area was opened by the assert and has to be finished before leaving.
    if (own == nullptr || existed) {
        if (own != nullptr) REDACursor_finishReadWriteArea(groups);
        BEW_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, TABLE_NAMES[GROUP]);
        return 0;
    }
    /* The reference is taken apart from the insertion: a new group that
     * gets none (the database ran out of them) goes again, so the object
     * id can be created later. */
    if (!REDACursor_getWeakReference(groups, nullptr, &ownGroupWR)) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, TABLE_NAMES[GROUP]);
        REDACursor_finishReadWriteArea(groups);
        if (!REDACursor_removeRecord(groups, nullptr, nullptr)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE_NAMES[GROUP]);
        }
        return 0;
    }
    // The pointer leads into the same record, so it holds only while the record stays at its
    // address; a bytewise copy of the area would still point at the original.
    own->locatorStatus = &own->status;
    own->designatedEncapsulation = COMMEND_BEW_ENCAPSULATION_NONE;
    own->soleUserReader = noReference();
    for (REDAWeakReference &r : own->cachedReaders) r = noReference();
    REDAInlineList_init(&own->readerList);
    REDACursor_finishReadWriteArea(groups);

    /* Step 4: the read-only area. On any failure from here the own group
     * and the copies go again, so the object id can be created later. */
    COMMENDLocalWriterRO ro;
    // The zeroing is what lets fail() run at any later point: arrays not yet allocated are null
    // and are skipped by releaseWriterCopies.
    std::memset(&ro, 0, sizeof ro);
    // Captures by reference, so it frees whatever ro names at the moment of the call, not what it
    // named here. A path that has handed the copies to the record must clear ro first. It returns
    // 0 so that callers can return its result directly.
    auto fail = [&]() {
        releaseWriterCopies(&ro);
        removeOwnGroup(groups, writerOid);
        return 0;
    };
    ro.restrictWriterFilters = p->restrictWriterFilters;
    if (writerHandle != nullptr) ro.writerHandle = *writerHandle;
    std::memcpy(ro.transportAliases, p->transportAliases, sizeof ro.transportAliases);
    // The whole buffer is copied without looking for its end, so the last octet is forced to zero;
    // an alias list that fills the buffer loses its last character instead of running on.
    ro.transportAliases[sizeof ro.transportAliases - 1] = '\0';
    ro.sendFilteredGaps = p->sendFilteredGaps;
    // Sessions switch fragmentation off even when the property allows it. With this flag at 0 the
    // fragment size below is not computed and stays 0.
    ro.fragmentationOn = p->fragmentationAllowed && !p->sessionsOn;
    ro.flowController = p->flowController;
    ro.dispatcherThread = p->dispatcherThread;
    ro.maxFragmentSize = p->maxFragmentSize;
    ro.useLargeDataFormat = p->useLargeDataFormat;
    // A negative overhead selects the default, while zero is taken as given and leaves the full
    // message size to the fragment.
    ro.rtpsOverhead = p->rtpsOverhead < 0 ? COMMEND_BEW_RTPS_OVERHEAD_DEFAULT : p->rtpsOverhead;
    ro.ignoreLoopbackDestinations = p->ignoreLoopbackDestinations;
    ro.ignoreLoopbackTransports = p->ignoreLoopbackTransports;
    ro.channelIndex = p->channelIndex;
    // A count of zero or less leaves a null array and a count of 0. The count is stored only after
    // the array has been filled, so the two agree on every path.
    if (p->transportEncapsulationCount > 0) {
        if (JIXOsapiHeap_allocateArray(&ro.transportEncapsulations, p->transportEncapsulationCount,
                                       COMMENDWriterTransportEncapsulationInfo) == nullptr) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                      "alloc array for transportEncapsulationInfo");
            return fail();
        }
        std::memcpy(ro.transportEncapsulations, p->transportEncapsulations,
                    sizeof(COMMENDWriterTransportEncapsulationInfo) *
                        static_cast<size_t>(p->transportEncapsulationCount));
        ro.transportEncapsulationCount = p->transportEncapsulationCount;
    }
    if (p->encapsulationCount > 0) {
        if (JIXOsapiHeap_allocateArray(&ro.encapsulations, p->encapsulationCount,
                                       COMMENDWriterEncapsulationInfo) == nullptr) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "alloc array for encapsulationInfo");
            return fail();
        }
        std::memcpy(
            ro.encapsulations, p->encapsulations,
            sizeof(COMMENDWriterEncapsulationInfo) * static_cast<size_t>(p->encapsulationCount));
        ro.encapsulationCount = p->encapsulationCount;
    }
    // Each buffer has 8 octets for each transport encapsulation, and 8 when there are none: three
    // encapsulations give 24. The size is fixed for the life of the writer, because the
    // encapsulations are not changed after creation.
    const int pluginBufferSize =
        8 * (ro.transportEncapsulationCount > 0 ? ro.transportEncapsulationCount : 1);
    REDAFastBufferPoolProperty pluginPool = {{2, -1, -1}, 1, 0, 0};
    ro.transportPluginPool = REDAFastBufferPool_new(pluginBufferSize, 8, &pluginPool);
    if (ro.transportPluginPool == nullptr) {
        BEW_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "transport plugin pool");
        return fail();
    }

    /* Step 5: the fragment size. */
    if (ro.fragmentationOn) {
        int minMax = 0;
        if (!JIXNetioConfigurator_getMinMaxMessageSize(me->facade->configurator,
                                                       ro.transportAliases, &minMax, worker)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "failed to determine fragment size");
            return fail();
        }
        // The smallest of the transports' message limits is used, so that a fragment fits
        // whichever of them carries it. With a limit of 1400 and an overhead of 100 a fragment has
        // 1300 octets. A result below 1 is logged and stored as 0, and creation goes on.
        ro.fragmentSize = minMax - ro.rtpsOverhead;
        if (ro.fragmentSize < 1) {
            ro.fragmentSize = 0;
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_s, "fragment size not large enough for RTPS overhead");
        }
        /* A DATA_FRAG carries its fragment size in 16 bits: a transport
         * whose messages exceed 64 KiB still gets fragments that fit it,
         * kept a multiple of 4 octets. */
        if (ro.fragmentSize > COMMEND_WRITER_FRAGMENT_SIZE_MAX)
            ro.fragmentSize = COMMEND_WRITER_FRAGMENT_SIZE_MAX;
        // The writer's own limit counts only together with a flow controller, and it can lower the
        // size but not raise it. From 1300 octets, a limit of 1000 gives 1000, while a limit of
        // 2000 or -1 leaves 1300.
        if (ro.flowController != nullptr && ro.maxFragmentSize > 0 &&
            ro.maxFragmentSize < ro.fragmentSize) {
            ro.fragmentSize = ro.maxFragmentSize;
        }
    }

    /* Step 6: the writer record. */
    existed = 0;
    REDAWeakReference writerWR = noReference();
    // Inserting the record copies the read-only area with its pointers, so from here on ro and the
    // record name the same heap arrays. Each failure path below must let exactly one of them free
    // the arrays.
    COMMENDBeWriterServiceWriterRW *rw =
        static_cast<COMMENDBeWriterServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            writers, nullptr, &existed, nullptr, &writerOid, &ro, recordArea));
    if (rw == nullptr || existed) {
        if (rw != nullptr) REDACursor_finishReadWriteArea(writers);
        BEW_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, TABLE_NAMES[WRITER]);
        return fail();
    }
    /* The reference is taken apart from the insertion: a new record that
     * gets none (the database ran out of them) goes again. Its read-only
     * area names the copies, so they are left to the record's finalizer,
     * also when the record cannot be removed, and fail() frees none. */
    if (!REDACursor_getWeakReference(writers, nullptr, &writerWR)) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, TABLE_NAMES[WRITER]);
        REDACursor_finishReadWriteArea(writers);
        if (!REDACursor_removeRecord(writers, nullptr, nullptr)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE_NAMES[WRITER]);
        }
        std::memset(&ro, 0, sizeof ro);
        return fail();
    }
    rw->ownGroup = ownGroupWR;
    rw->heartbeatCount = 0;
    rw->batchingOn = p->batchingOn;
    rw->sessionsOn = p->sessionsOn;
    rw->serializesOnDemand = 0;
    // One encapsulation that serializes on demand is enough to set the flag for the whole writer:
    // flags 0, 0, 1 give 1. Without encapsulations it stays 0.
    for (int32_t e = 0; e < ro.encapsulationCount; ++e) {
        if (ro.encapsulations[e].serializeOnDemand) rw->serializesOnDemand = 1;
    }
    rw->jobPriority = p->jobPriority;
    rw->protection = p->protection;
    initialWriterStatus(&rw->status);
    // Points at the block inside this record, as in the own group, so the record must not be
    // copied and used elsewhere.
    rw->protocolStatus = &rw->status;

    /* Step 7: the job group of an asynchronous writer. */
    if (ro.flowController != nullptr) {
        // The key is the writer's weak reference followed by the service pointer. The callback
        // gets from it both the service and a way to look the writer up again, without holding a
        // pointer to a record that may be gone. The rest is zeroed so that equal keys are equal in
        // all octets. Both parts together must fit in 64 octets.
        unsigned char groupKey[64] = {};
        std::memcpy(groupKey, &writerWR, sizeof writerWR);
        std::memcpy(groupKey + sizeof writerWR, &me, sizeof me);
        JIXEventJobDispatcherGroupProperty gp;
        std::memset(&gp, 0, sizeof gp);
        gp.maxJobs = p->maxOutstandingJobs;
        gp.pruneKind = 0;
        gp.notifyMask = 0x7;
        rw->jobGroup = JIXEventJobDispatcher_assertGroup(me->facade->jobDispatcher, nullptr,
                                                         COMMENDBeWriterService_asynchPubComplete,
                                                         groupKey, &gp, worker);
        if (rw->jobGroup == nullptr) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "assert job group");
            REDACursor_finishReadWriteArea(writers);
            /* The record's read-only area names the copies fail() frees:
             * the removed record is finalized later and must find none. */
            COMMENDLocalWriterRO *recordRO =
                static_cast<COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
            if (recordRO != nullptr) {
                // Here the copies stay with ro and the record gives them up, the reverse of the
                // path for a missing weak reference above. The pointers have to be cleared before
                // the record is removed, while its area can still be reached.
                recordRO->encapsulations = nullptr;
                recordRO->transportEncapsulations = nullptr;
                recordRO->transportPluginPool = nullptr;
            }
            REDACursor_removeRecord(writers, nullptr, nullptr);
            return fail();
        }
    }

    /* Step 8. */
    rw->sampleListener = sampleListener;
    rw->statusListener = statusListener;
    rw->transportPriority = p->transportPriority;
    rw->livelinessPeriod = p->livelinessPeriod;
    // Both start values are optional; without one, the field keeps what the new record holds.
    if (lastSn != nullptr) rw->lastAvailableSn = *lastSn;
    if (lastVirtualSn != nullptr) rw->lastAvailableVirtualSn = *lastVirtualSn;
    REDACursor_finishReadWriteArea(writers);
    // The reference is handed out last, when no step can fail any more, so a caller does not
    // receive one to a writer that was taken back.
    if (writerOut != nullptr) *writerOut = writerWR;
    return 1;
}

// Changes the transport priority and the liveliness period of an existing writer. The rest of the
// property is fixed at creation and is ignored here without an error. Both fields are overwritten
// together, so a caller that wants to change one must fill in the current value of the other.
int COMMENDBeWriterService_setWriterProperty(COMMENDWriterService *service,
                                             const REDAWeakReference *writer,
                                             const void *writerProperty, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_setWriterProperty";
    COMMENDBeWriterService *me = asService(service);
    const COMMENDBeWriterServiceWriterProperty *p =
        static_cast<const COMMENDBeWriterServiceWriterProperty *>(writerProperty);
    if (p == nullptr || writer == nullptr) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Frame stack(&LOGGER, CONTEXT, worker);
    REDACursor *writers = gotoLocalWriter(me, stack, writer, false);
    if (writers == nullptr) return 0;
    COMMENDBeWriterServiceWriterRW *rw = static_cast<COMMENDBeWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[WRITER]);
        return 0;
    }
    rw->transportPriority = p->transportPriority;
    rw->livelinessPeriod = p->livelinessPeriod;
    REDACursor_finishReadWriteArea(writers);
    return 1;
}

// Takes the writer apart from the outside in: listener, job group, remote readers, groups, writer
// reader groups and last the writer record, whose read-only area and pools the earlier steps still
// use. A failure part way returns 0 and leaves the writer record in its table with its listener
// already cleared.
int COMMENDBeWriterService_destroyWriter(COMMENDWriterService *service, uint32_t writerOid,
                                         REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_destroyWriter";
    COMMENDBeWriterService *me = asService(service);
    if (me == nullptr || worker == nullptr) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Frame stack(&LOGGER, CONTEXT, worker);
    REDACursor *writers = stack.start(me->writerCursor[0], TABLE_NAMES[WRITER], true);
    if (writers == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(writers, nullptr, &writerOid)) {
        // The largest object id, 4294967295, has ten digits, so 16 characters hold any of them
        // with the terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%u", writerOid);
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    // This pointer is used until the end of the function and leads into the record, so the record
    // must not be removed before the last use.
    COMMENDLocalWriterRO *ro =
        static_cast<COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    COMMENDBeWriterServiceWriterRW *rw = static_cast<COMMENDBeWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[WRITER]);
        return 0;
    }
    /* No listener of the writer is called from here on: a completion that
     * runs while the job group goes finds the listener cleared. */
    rw->sampleListener = nullptr;
    // Only an asynchronous writer has a job group. The pointer is cleared so that nothing later
    // refers to the removed group.
    if (ro->flowController != nullptr && rw->jobGroup != nullptr) {
        JIXEventJobDispatcher_removeGroup(me->facade->jobDispatcher, rw->jobGroup, worker);
        rw->jobGroup = nullptr;
    }

    REDACursor *readers = stack.start(me->readerCursor[0], TABLE_NAMES[REMOTE_READER], true);
    if (readers == nullptr) return 0;
    COMMENDBeWriterServiceRemoteReaderKey readerKey;
    // A zero GUID makes this the lowest key of the writer. For writer 7 the walk starts at {7, 0,
    // 0, 0, 0}, passes all readers of writer 7 and ends at the first record that begins with 8 or
    // more.
    std::memset(&readerKey, 0, sizeof readerKey);
    readerKey.writerOid = writerOid;
    for (int more = gotoFirstOfWriter(readers, &readerKey, writerOid); more;
         more = gotoNextOfWriter(readers, writerOid)) {
        COMMENDBeWriterServiceRemoteReaderRW *reader =
            static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
                REDACursor_modifyReadWriteArea(readers, nullptr));
        if (reader == nullptr) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
            return 0;
        }
        // Must run before the record is removed, because the record holds the references to the
        // reader's destinations; once it is gone they could no longer be given back. It also comes
        // before the group walk below, so readers let go of their groups first.
        releaseReaderDestinations(me, reader, worker);
        REDACursor_finishReadWriteArea(readers);
        if (!REDACursor_removeRecord(readers, nullptr, nullptr)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                      TABLE_NAMES[REMOTE_READER]);
            return 0;
        }
    }

    REDACursor *groups = stack.start(me->groupCursor[0], TABLE_NAMES[GROUP], true);
    if (groups == nullptr) return 0;
    const COMMENDWriterGroupKey ownKey = ownGroupKey(writerOid);
    for (int more = gotoFirstOfWriter(groups, &ownKey, writerOid); more;
         more = gotoNextOfWriter(groups, writerOid)) {
        COMMENDBeWriterServiceGroupRW *group = static_cast<COMMENDBeWriterServiceGroupRW *>(
            REDACursor_modifyReadWriteArea(groups, nullptr));
        if (group != nullptr) {
            // Needs the writer's read-only area, so it has to run before releaseWriterCopies
            // clears the pointers there.
            releaseGroupParts(me, ro, group, CONTEXT, worker);
            REDACursor_finishReadWriteArea(groups);
        }
        if (!REDACursor_removeRecord(groups, nullptr, nullptr)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE_NAMES[GROUP]);
            return 0;
        }
    }
    /* The writer-reader-group records hold buffers of the writer's plug-in
     * pool: give them back before the pool goes. */
    REDACursor *wrg =
        stack.start(me->writerReaderGroupCursor, TABLE_NAMES[WRITER_READER_GROUP], true);
    if (wrg == nullptr) return 0;
    removeReaderGroupRecords(wrg, ro, writerOid, nullptr, CONTEXT);

    REDACursor_finishReadWriteArea(writers);
    // Frees the copies and clears their pointers while the record still exists. If the removal
    // below fails, the record stays with null pointers, and a later finalization finds nothing to
    // free twice.
    releaseWriterCopies(ro);
    if (!REDACursor_removeRecord(writers, nullptr, nullptr)) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE_NAMES[WRITER]);
        return 0;
    }
    return 1;
}

// Counts all the locators the walk reports but stores only the first capacity of them. With five
// locators and room for three, three are written and the count is 5, so a caller can see that its
// array was too small. A null array just counts. countOut must not be null; it is set to 0 before
// the walk, so a failure at the start leaves 0.
int COMMENDBeWriterService_getMatchedDestinations(COMMENDWriterService *service, int32_t *countOut,
                                                  JIXNetioLocator *locatorsOut, int32_t capacity,
                                                  const REDAWeakReference *writer,
                                                  REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_getMatchedDestinations";
    COMMENDBeWriterService *me = asService(service);
    *countOut = 0;
    return forEachGroupLocator(
        me, writer, CONTEXT, worker,
        [&](REDACursor *, const COMMENDWriterGroupKey &, const JIXNetioLocator &locator) {
            if (locatorsOut != nullptr && *countOut < capacity) locatorsOut[*countOut] = locator;
            ++*countOut;
            return true;
        });
}

/* ------------------------------------------------------------------------
 * Compare and print */

int COMMENDBeWriterServiceWriterRW_compare(const void *left, const void *right)
{
    // The comparison stops where the status block begins, so changed counters do not make two
    // records different. Members declared after status are left out as well; a new member that
    // should count has to be declared before it.
    return compareOctets(left, right, offsetof(COMMENDBeWriterServiceWriterRW, status));
}

int COMMENDBeWriterServiceRemoteReaderRO_compare(const void *left, const void *right)
{
    // The whole area is compared, padding included, since there is no statistics block to leave
    // out.
    return compareOctets(left, right, sizeof(COMMENDBeWriterServiceRemoteReaderRO));
}

int COMMENDBeWriterServiceRemoteReaderRW_compare(const void *left, const void *right)
{
    // Stops before the status block, by the same rule as the writer's area.
    return compareOctets(left, right, offsetof(COMMENDBeWriterServiceRemoteReaderRW, status));
}

int COMMENDBeWriterServiceGroupRW_compare(const void *left, const void *right)
{
    // The embedded status is left out, but a pointer declared before it is compared by its
    // address, so two groups with equal contents can still differ.
    return compareOctets(left, right, offsetof(COMMENDBeWriterServiceGroupRW, status));
}

int COMMENDBeWriterServiceWriterReaderGroupRW_compare(const void *left, const void *right)
{
    return compareOctets(left, right, sizeof(COMMENDBeWriterServiceWriterReaderGroupRW));
}

// Prints nothing, but must exist, because the table's data type takes a print function.
void COMMENDBeWriterServiceWriterRW_print(const void *, const char *, int) {}

void COMMENDBeWriterServiceRemoteReaderRO_print(const void *, const char *, int) {}

void COMMENDBeWriterServiceWriterReaderGroupRW_print(const void *, const char *, int) {}

// Shows the reference count alone, which is the value that tells how many users still hold the
// group. The description is ignored.
void COMMENDBeWriterServiceGroupRW_print(const void *area, const char *, int indent)
{
    const COMMENDBeWriterServiceGroupRW *group =
        static_cast<const COMMENDBeWriterServiceGroupRW *>(area);
    REDAString_printIndent(indent);
    JIXLog_debug("Refcount: %d", static_cast<int>(group->refcount));
}

void COMMENDBeWriterServiceRemoteReaderRW_print(const void *area, const char *, int indent)
{
    const COMMENDBeWriterServiceRemoteReaderRW *reader =
        static_cast<const COMMENDBeWriterServiceRemoteReaderRW *>(area);
    // Pairs each heading with its array, in the order of printing. All four arrays are walked with
    // one bound, so each must have COMMEND_BEW_LOCATOR_COUNT_MAX entries.
    const struct {
        const char *heading;
        const REDAWeakReference *entries;
    } sections[4] = {{"MULTICAST DEST\n", reader->multicastDestinations},
                     {"MULTICAST GROUPS\n", reader->multicastGroups},
                     {"UNICAST GROUPS\n", reader->unicastGroups},
                     {"UNICAST DEST\n", reader->unicastDestinations}};
    for (const auto &section : sections) {
        REDAString_printIndent(indent);
        JIXLog_debug("%s", section.heading);
        for (int i = 0; i < COMMEND_BEW_LOCATOR_COUNT_MAX; ++i) {
            // An empty place is skipped and does not end the list, because used entries may follow
            // a gap. The heading is printed even when its list turns out empty.
            if (!isValid(section.entries[i])) continue;
            REDAWeakReference_print(&section.entries[i], "-", indent + 1);
        }
    }
}
