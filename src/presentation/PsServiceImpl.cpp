/* PsServiceImpl: the service record, its six tables and the record road.
 *
 * Design notes.
 * 1. Each entity area (writer, reader, publisher, subscriber) is the
 *    service's record followed, when the creator asked for space, by the
 *    creator's object at the offset the participant's layout rule gives
 *    (PRESParticipant_getUserObjectOffset), so the C-interface entity lives
 *    in the same table record as its presentation endpoint.
 * 2. The endpoint tables hash on the group's object id only, so the walk
 *    over one group's endpoints stays in one bucket; the match tables hash
 *    on the remote GUID's four words; the group tables are not hashed.
 * 3. A record finalizer tells the entity-finalize listener that the
 *    creator's object goes; it touches nothing else of the record, and it
 *    reads a record of its table's own, not the service, which may be
 *    deleted before the database frees the removed records. */
#include "presentation/PsServiceImpl.h"

#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/PsServicePartition.h"

#include "datastruct/Hash.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/RedaLog.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstring>

const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER = "pres psWriter";
const char *const PRES_PS_SERVICE_TABLE_NAME_READER = "pres psReader";
const char *const PRES_PS_SERVICE_TABLE_NAME_WRR = "pres writer matching remote reader";
const char *const PRES_PS_SERVICE_TABLE_NAME_RRW = "pres reader matching remote writer";
const char *const PRES_PS_SERVICE_TABLE_NAME_READER_GROUP = "pres psReaderGroup";
const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP = "pres psWriterGroup";

/* The participant hands a publisher out as its PRESGroup head. */
static_assert(offsetof(PRESPsWriterGroup, statusCondition) == offsetof(PRESGroup, statusCondition),
              "publisher head");
static_assert(offsetof(PRESPsWriterGroup, service) == offsetof(PRESGroup, service),
              "publisher head");
static_assert(offsetof(PRESPsReaderGroup, service) == offsetof(PRESGroup, service),
              "subscriber head");

namespace {

constexpr const char *NEW_CONTEXT = "PRESPsService_new";

/* The four entity kinds whose areas may carry the creator's space, in the
 * order of userObjectOffset. */
constexpr PRESPsServiceExtraSpaceKind ENTITY_SPACES[4] = {
    PRES_PS_SERVICE_SPACE_PUBLISHER, PRES_PS_SERVICE_SPACE_WRITER, PRES_PS_SERVICE_SPACE_SUBSCRIBER,
    PRES_PS_SERVICE_SPACE_READER};

int entityIndex(PRESPsServiceExtraSpaceKind kind)
{
    for (int i = 0; i < 4; ++i) {
        if (ENTITY_SPACES[i] == kind) return i;
    }
    return -1;
}

/* Size and alignment of an area of fixedSize ending with the space of kind
 * (design note 1). Returns: false when it does not fit. */
bool layoutArea(const PRESPsService *s, PRESPsServiceExtraSpaceKind kind, size_t fixedSize,
                int32_t *size, int32_t *alignment)
{
    const PRESPsServiceExtraSpace &space = s->extraSpace[kind];
    const int32_t offset =
        PRESParticipant_getUserObjectOffset(fixedSize, space.size, space.alignment);
    *alignment = 8;
    if (space.size <= 0) {
        *size = static_cast<int32_t>(fixedSize);
        return true;
    }
    if (offset < 0 || static_cast<int64_t>(offset) + space.size > INT32_MAX) return false;
    *size = offset + space.size;
    if (space.alignment > 8) *alignment = space.alignment;
    return true;
}

/* What a record finalizer of one table needs, kept apart from the service
 * (design note 3): removed records are freed by the database's cleanup,
 * which may run after the service is gone. The table's finalizer frees it. */
struct RecordFinalizer {
    PRESEntityFinalizeListener listener;
    int32_t userObjectOffset;
};

void finalizeRecord(void *param, void *, void *, void *readWrite, REDAWorker *worker)
{
    const RecordFinalizer *f = static_cast<const RecordFinalizer *>(param);
    f->listener.onFinalize(f->listener.param, static_cast<char *>(readWrite) + f->userObjectOffset,
                           worker);
}

void finalizeTable(void *, void *recordFinalizeParam, void *, REDAWorker *)
{
    RecordFinalizer *f = static_cast<RecordFinalizer *>(recordFinalizeParam);
    JIXOsapiHeap_freeStructure(f);
}

struct TableDescription {
    const char *name;
    REDAOrderedDataType key;
    REDAOrderedDataType readOnly; /* size 0: none */
    REDAOrderedDataType readWrite;
    REDAHashFunction hash; /* NULL: one bucket */
    PRESPsServiceAllocationKind allocation;
    PRESPsServiceExtraSpaceKind space; /* COUNT: no creator space */
    REDACursorPerWorker **cursors;
    int cursorCount;
};

const REDAOrderedDataType *orNull(const REDAOrderedDataType &type)
{
    return type.size == 0 ? nullptr : &type;
}

/* The table references, kept only while creating (the cursors name their
 * tables afterwards). */
constexpr int TABLE_COUNT = 6;

}  // namespace

void PRESPsWriterStatuses_initialize(PRESPsWriterStatuses *statuses)
{
    std::memset(statuses, 0, sizeof *statuses);
    PRESReliableWriterCacheChangedStatus &cache = statuses->reliableWriterCacheChanged;
    cache.latestEventKind = PRES_RELIABLE_CACHE_EVENT_NONE;
    for (int kind = 0; kind < PRES_RELIABLE_CACHE_EVENT_KIND_COUNT; ++kind) {
        cache.events[kind].kind = kind;
    }
}

void PRESPsServiceProperty_setDefault(PRESPsServiceProperty *p)
{
    std::memset(p, 0, sizeof *p);
    for (PRESPsServiceAllocation &a : p->allocation) a = {{1, -1, -1}, 16};
    p->readConditionGrowth = {1, -1, -1};
    p->queryConditionGrowth = {1, -1, -1};
}

int32_t PRESPsService_getUserObjectOffset(const PRESPsService *s, PRESPsServiceExtraSpaceKind kind)
{
    const int index = entityIndex(kind);
    return index < 0 ? -1 : s->userObjectOffset[index];
}

PRESPsService *PRESPsService_new(const PRESPsServiceProperty *property, REDAWorker *worker)
{
    if (property == nullptr || property->database == nullptr || property->tableEA == nullptr) {
        PRESPsService_logError(NEW_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    PRESPsService *s = nullptr;
    if (JIXOsapiHeap_allocateStructure(&s, PRESPsService) == nullptr) {
        PRESPsService_logError(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "PRESPsService");
        return nullptr;
    }
    std::memset(s, 0, sizeof *s);
    s->database = property->database;
    s->tableEA = property->tableEA;
    s->remoteEndpointEA = property->remoteEndpointEA;
    s->workerFactory = property->workerFactory;
    s->clock = property->clock;
    std::memcpy(s->allocation, property->allocation, sizeof s->allocation);
    s->readConditionGrowth = property->readConditionGrowth;
    s->queryConditionGrowth = property->queryConditionGrowth;
    std::memcpy(s->extraSpace, property->extraSpace, sizeof s->extraSpace);
    s->entityFinalizeListener = property->entityFinalizeListener;
    s->serviceListener = property->serviceListener;
    s->serviceListenerMask = property->serviceListenerMask;

    int32_t writerSize, writerAlign, readerSize, readerAlign;
    int32_t publisherSize, publisherAlign, subscriberSize, subscriberAlign;
    if (!layoutArea(s, PRES_PS_SERVICE_SPACE_WRITER, sizeof(PRESPsServiceWriterRW), &writerSize,
                    &writerAlign) ||
        !layoutArea(s, PRES_PS_SERVICE_SPACE_READER, sizeof(PRESPsServiceReaderRW), &readerSize,
                    &readerAlign) ||
        !layoutArea(s, PRES_PS_SERVICE_SPACE_PUBLISHER, sizeof(PRESPsServiceWriterGroupRW),
                    &publisherSize, &publisherAlign) ||
        !layoutArea(s, PRES_PS_SERVICE_SPACE_SUBSCRIBER, sizeof(PRESPsServiceReaderGroupRW),
                    &subscriberSize, &subscriberAlign)) {
        PRESPsService_logError(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "user object layout");
        JIXOsapiHeap_freeStructure(s);
        return nullptr;
    }
    const size_t fixedSizes[4] = {sizeof(PRESPsServiceWriterGroupRW), sizeof(PRESPsServiceWriterRW),
                                  sizeof(PRESPsServiceReaderGroupRW),
                                  sizeof(PRESPsServiceReaderRW)};
    for (int i = 0; i < 4; ++i) {
        const PRESPsServiceExtraSpace &space = s->extraSpace[ENTITY_SPACES[i]];
        s->userObjectOffset[i] =
            PRESParticipant_getUserObjectOffset(fixedSizes[i], space.size, space.alignment);
    }

    const REDAOrderedDataType endpointKey = {sizeof(PRESPsServiceEndpointKey), 4,
                                             REDAOrderedDataType_compareDoubleUInt, nullptr};
    const REDAOrderedDataType matchKey = {sizeof(PRESPsServiceMatchKey), 4,
                                          REDAOrderedDataType_compareFiveUInt, nullptr};
    const REDAOrderedDataType groupKey = {sizeof(uint32_t), 4, REDAOrderedDataType_compareUInt,
                                          nullptr};
    const REDAOrderedDataType none = {0, 0, nullptr, nullptr};
    const REDAOrderedDataType matchRO = {sizeof(PRESPsServiceMatchRO),
                                         alignof(PRESPsServiceMatchRO), nullptr, nullptr};
    const REDAOrderedDataType matchRW = {sizeof(PRESPsServiceMatchRW),
                                         alignof(PRESPsServiceMatchRW), nullptr, nullptr};
    const TableDescription tables[TABLE_COUNT] = {
        {PRES_PS_SERVICE_TABLE_NAME_WRITER,
         endpointKey,
         none,
         {writerSize, writerAlign, nullptr, nullptr},
         REDAHash_hashSimpleInt,
         PRES_PS_SERVICE_ALLOCATION_LOCAL_WRITER,
         PRES_PS_SERVICE_SPACE_WRITER,
         s->writerCursor,
         PRES_PS_SERVICE_WRITER_CURSOR_COUNT},
        {PRES_PS_SERVICE_TABLE_NAME_READER,
         endpointKey,
         none,
         {readerSize, readerAlign, nullptr, nullptr},
         REDAHash_hashSimpleInt,
         PRES_PS_SERVICE_ALLOCATION_LOCAL_READER,
         PRES_PS_SERVICE_SPACE_READER,
         s->readerCursor,
         PRES_PS_SERVICE_READER_CURSOR_COUNT},
        {PRES_PS_SERVICE_TABLE_NAME_WRR, matchKey, matchRO, matchRW, REDAHash_hashSimpleQuadInt,
         PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH, PRES_PS_SERVICE_SPACE_COUNT,
         s->writerReaderMatchCursor, PRES_PS_SERVICE_MATCH_CURSOR_COUNT},
        {PRES_PS_SERVICE_TABLE_NAME_RRW, matchKey, matchRO, matchRW, REDAHash_hashSimpleQuadInt,
         PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH, PRES_PS_SERVICE_SPACE_COUNT,
         s->readerWriterMatchCursor, PRES_PS_SERVICE_MATCH_CURSOR_COUNT},
        {PRES_PS_SERVICE_TABLE_NAME_READER_GROUP,
         groupKey,
         none,
         {subscriberSize, subscriberAlign, nullptr, nullptr},
         nullptr,
         PRES_PS_SERVICE_ALLOCATION_SUBSCRIBER,
         PRES_PS_SERVICE_SPACE_SUBSCRIBER,
         s->readerGroupCursor,
         PRES_PS_SERVICE_GROUP_CURSOR_COUNT},
        {PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP,
         groupKey,
         none,
         {publisherSize, publisherAlign, nullptr, nullptr},
         nullptr,
         PRES_PS_SERVICE_ALLOCATION_PUBLISHER,
         PRES_PS_SERVICE_SPACE_PUBLISHER,
         s->writerGroupCursor,
         PRES_PS_SERVICE_GROUP_CURSOR_COUNT},
    };
    for (const TableDescription &t : tables) {
        const PRESPsServiceAllocation &a = s->allocation[t.allocation];
        const REDAHashDefinition hash = {t.hash, t.hash == nullptr ? 1 : a.hashBucketCount};
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        RecordFinalizer *finalizer = nullptr;
        const int32_t offset = PRESPsService_getUserObjectOffset(s, t.space);
        if (offset >= 0 && s->entityFinalizeListener.onFinalize != nullptr) {
            if (JIXOsapiHeap_allocateStructure(&finalizer, RecordFinalizer) == nullptr) {
                PRESPsService_logError(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                       "record finalizer");
                PRESPsService_removeTables(s, worker);
                PRESPsService_delete(s, worker);
                return nullptr;
            }
            *finalizer = {s->entityFinalizeListener, offset};
        }
        if (!REDADatabase_createTable(s->database, &table, t.name, &t.key, orNull(t.readOnly),
                                      &t.readWrite, &hash, s->tableEA,
                                      finalizer != nullptr ? finalizeTable : nullptr, nullptr,
                                      finalizer != nullptr ? finalizeRecord : nullptr, finalizer,
                                      &a.growth, nullptr, worker)) {
            PRESPsService_logError(NEW_CONTEXT, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, t.name);
            if (finalizer != nullptr) JIXOsapiHeap_freeStructure(finalizer);
            PRESPsService_removeTables(s, worker);
            PRESPsService_delete(s, worker);
            return nullptr;
        }
        for (int i = 0; i < t.cursorCount; ++i) {
            t.cursors[i] = REDADatabase_createCursorPerWorker(s->database, &table);
            if (t.cursors[i] == nullptr) {
                PRESPsService_logError(NEW_CONTEXT, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
                PRESPsService_removeTableByReference(s->database, &table, worker);
                PRESPsService_removeTables(s, worker);
                PRESPsService_delete(s, worker);
                return nullptr;
            }
        }
    }
    s->allPartitionsMatchDefault = property->allPartitionsMatchDefault;
    s->noPatternDefault = property->noPatternDefault;
    if (property->maxPartitionCumulativeCharacters > 0 &&
        !PRESPsQosTable_createPartitionTableAndCursors(s, property, s->database, s->tableEA,
                                                       worker)) {
        PRESPsService_removeTables(s, worker);
        PRESPsService_delete(s, worker);
        return nullptr;
    }
    if (!PRESPsService_createSemaphoreTable(s, worker)) {
        PRESPsService_removeTables(s, worker);
        PRESPsService_delete(s, worker);
        return nullptr;
    }
    s->participant = property->participant;
    return s;
}

int PRESPsService_removeTables(PRESPsService *s, REDAWorker *worker)
{
    if (s == nullptr) return 0;
    /* The first slot of each table; a table whose first slot was not made
     * was removed by the creation that failed on it, or never made. */
    REDACursorPerWorker *firstSlots[TABLE_COUNT] = {s->writerCursor[0],
                                                    s->readerCursor[0],
                                                    s->writerReaderMatchCursor[0],
                                                    s->readerWriterMatchCursor[0],
                                                    s->readerGroupCursor[0],
                                                    s->writerGroupCursor[0]};
    int removed = 0;
    for (REDACursorPerWorker *perWorker : firstSlots) {
        if (perWorker == nullptr) continue;
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker)) {
            continue;
        }
        if (REDACursor_lockTable(cursor, nullptr) &&
            REDACursor_removeTable(cursor, nullptr, nullptr)) {
            ++removed;
        }
        REDACursor_finish(cursor);
    }
    return removed + PRESPsQosTable_removePartitionTable(s, worker) +
           PRESPsService_removeSemaphoreTable(s, worker);
}

int PRESPsService_removeTableByReference(REDADatabase *database, const REDAWeakReference *table,
                                         REDAWorker *worker)
{
    REDACursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    int removed = 0;
    if (REDADatabase_bindCursor(database, &cursor, table, worker)) {
        if (REDACursor_startFnc(&cursor, nullptr)) {
            if (REDACursor_lockTable(&cursor, nullptr)) {
                removed = REDACursor_removeTable(&cursor, nullptr, nullptr);
            }
            REDACursor_finish(&cursor);
        }
        REDACursor_unbind(&cursor, worker);
    }
    return removed;
}

void PRESPsService_delete(PRESPsService *s, REDAWorker *worker)
{
    if (s == nullptr) return;
    REDACursorPerWorker **slots[] = {s->writerCursor,
                                     s->readerCursor,
                                     s->writerReaderMatchCursor,
                                     s->readerWriterMatchCursor,
                                     s->writerGroupCursor,
                                     s->readerGroupCursor};
    const int counts[] = {PRES_PS_SERVICE_WRITER_CURSOR_COUNT, PRES_PS_SERVICE_READER_CURSOR_COUNT,
                          PRES_PS_SERVICE_MATCH_CURSOR_COUNT,  PRES_PS_SERVICE_MATCH_CURSOR_COUNT,
                          PRES_PS_SERVICE_GROUP_CURSOR_COUNT,  PRES_PS_SERVICE_GROUP_CURSOR_COUNT};
    for (int t = 0; t < 6; ++t) {
        for (int i = 0; i < counts[t]; ++i) {
            if (slots[t][i] != nullptr) {
                REDADatabase_destroyCursorPerWorker(s->database, slots[t][i], worker);
            }
            slots[t][i] = nullptr;
        }
    }
    PRESPsQosTable_destroyPartitionCursors(s, worker);
    PRESPsService_deleteSemaphores(s, worker);
    std::memset(s, 0, sizeof *s);
    JIXOsapiHeap_freeStructure(s);
}

/* ========================================================================
 * The record road */

REDACursor *PRESPsService_startCursor(REDACursorPerWorker *perWorker, const char *table,
                                      const char *context, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    if (perWorker == nullptr ||
        !REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_START_FAILURE_s, table);
        return nullptr;
    }
    return cursor;
}

void *PRESPsService_openRecord(REDACursorPerWorker *perWorker, const REDAWeakReference *wr,
                               const char *table, const char *context, REDACursor **cursorOut,
                               REDAWorker *worker)
{
    *cursorOut = nullptr;
    REDACursor *cursor = PRESPsService_startCursor(perWorker, table, context, worker);
    if (cursor == nullptr) return nullptr;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, wr)) {
        REDACursor_finish(cursor);
        PRESPsService_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
        return nullptr;
    }
    void *area = REDACursor_modifyReadWriteArea(cursor, nullptr);
    if (area == nullptr) {
        REDACursor_finish(cursor);
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
        return nullptr;
    }
    *cursorOut = cursor;
    return area;
}

void PRESPsService_logDestroyed(const char *table, const char *context)
{
    PRESPsService_logError(context, &JIX_LOG_ALREADY_DESTROYED_s, table);
}
