/* PsServiceLifecycle: the service after creation: enabling (the six
 * reliability services), shutting down (the reliability services and
 * every table), enabling and destroying all groups, and the periodic
 * lifespan cleanup.
 *
 * Design notes.
 * 1. Shutdown and the removal of a failed creation share one walk: each
 *    existing table (one with a cursor slot) is started and locked, in a
 *    fixed order, and only then are they removed, so that no operation
 *    sees one table gone and the next one still there; the cursors are
 *    finished last opened first.
 * 2. The group passes (enable all, destroy all) hold the table area for
 *    the whole pass, so no group is created or destroyed meanwhile; a
 *    group that fails is logged and remembered and the pass goes on with
 *    the next. Destroying all leaves the middleware's own groups (vendor
 *    specific) and, for a group whose endpoints did not all go, the group
 *    itself. */
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceIterator.h"

#include "presentation/PsReadCondition.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/CursorFrame.h"
#include "datastruct/RedaLog.h"
#include "platform/Log.h"
#include "reliability/AnonReaderService.h"
#include "reliability/AnonWriterService.h"
#include "reliability/BeReaderService.h"
#include "reliability/BeWriterService.h"
#include "reliability/SrReaderService.h"
#include "reliability/SrWriterService.h"

#include <cstring>

namespace {

constexpr const char *ENABLE_CONTEXT = "PRESPsService_enable";
constexpr const char *SHUTDOWN_CONTEXT = "PRESPsService_shutdown";
constexpr const char *ENABLE_ALL_CONTEXT = "PRESPsService_enableAllEntities";
constexpr const char *DESTROY_ALL_CONTEXT = "PRESPsService_destroyAllEntities";
constexpr const char *CLEANUP_CONTEXT = "PRESPsService_cleanup";

/* The writer services' last count. */
constexpr int32_t WRITER_SERVICE_RESERVED_COUNT = 16;

void setFailReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

/* ------------------------------------------------------------------------
 * Enable */

/* The writer-side property the three writer services are given. */
struct WriterSideProperty {
    PRESPsServiceAllocation localWriters;
    PRESPsServiceAllocation remoteReaders;
    PRESPsServiceAllocation writerReaderMatches; /* initial and maximal x4 when > 0 */
    int32_t maxGatherDestinations;
    int32_t reserved;
};

template <typename Table>
Table tableOf(const PRESPsServiceAllocation &a)
{
    return {a.growth.initial, a.growth.maximal, a.growth.increment, a.hashBucketCount};
}

WriterSideProperty writerSideProperty(const PRESPsService *s)
{
    WriterSideProperty w;
    w.localWriters = s->allocation[PRES_PS_SERVICE_ALLOCATION_LOCAL_WRITER];
    w.remoteReaders = s->allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_READER];
    w.writerReaderMatches = s->allocation[PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH];
    w.writerReaderMatches.growth.initial =
        PRESPsService_scaleInitial(w.writerReaderMatches.growth.initial, 4);
    w.writerReaderMatches.growth.maximal =
        PRESPsService_scaleMaximal(w.writerReaderMatches.growth.maximal, 4);
    w.maxGatherDestinations = s->maxGatherDestinations;
    w.reserved = WRITER_SERVICE_RESERVED_COUNT;
    return w;
}

bool created(void *service, const char *what)
{
    if (service != nullptr) return true;
    PRESPsService_logError(ENABLE_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, what);
    return false;
}

/* ------------------------------------------------------------------------
 * Table walks */

/* Cursor slots of the tables, in shutdown's removal order. */
constexpr int TABLE_SLOT_COUNT = 15;
struct TableSlot {
    REDACursorPerWorker *slot;
    const char *name;
};

void tableSlots(const PRESPsService *s, TableSlot out[TABLE_SLOT_COUNT])
{
    const TableSlot slots[TABLE_SLOT_COUNT] = {
        {s->writerReaderPendingCursor, PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING},
        {s->readerWriterPendingCursor, PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING},
        {s->writerCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER},
        {s->readerCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER},
        {s->remoteWriterCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER},
        {s->remoteReaderCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER},
        {s->writerReaderMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRR},
        {s->readerWriterMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_RRW},
        {s->writerGroupCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP},
        {s->readerGroupCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER_GROUP},
        {s->partitionCursor[0], PRES_PS_SERVICE_TABLE_NAME_PARTITION},
        {s->filteredWriterRemoteReaderCursor[0], PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR},
        {s->filteredTypeWriterCursor, PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER},
        {s->remoteTopicQueryCursor, PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY},
        /* Last, though listed eleventh: its area is the blocking one (40),
         * which may be entered while the table area (10) is held, not the
         * other way round. */
        {s->blocking.semaphoreCursor[0], PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE},
    };
    std::memcpy(out, slots, sizeof slots);
}

/* Starts and locks every existing table, then removes them all (design
 * note 1). Returns: the number removed, or -1 (logged) on a failure. */
int removeAllTables(PRESPsService *s, const char *context, REDAWorker *worker)
{
    TableSlot slots[TABLE_SLOT_COUNT];
    tableSlots(s, slots);
    REDACursorFrameOf<TABLE_SLOT_COUNT> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    const char *names[TABLE_SLOT_COUNT];
    for (const TableSlot &t : slots) {
        if (t.slot == nullptr) continue;
        names[frame.depth()] = t.name;
        if (frame.start(t.slot, t.name, true) == nullptr) return -1;
    }
    const int opened = frame.depth();
    for (int i = 0; i < opened; ++i) {
        if (!REDACursor_removeTable(frame.at(i), nullptr, nullptr)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, names[i]);
            return -1;
        }
    }
    return opened;
}

/* 1 when the table of slot holds a record, 0 when empty or absent, -1
 * (logged) when its cursor cannot start. */
int tableHoldsRecord(REDACursorPerWorker *slot, const char *name, const char *context,
                     REDAWorker *worker)
{
    if (slot == nullptr) return 0;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(slot, name);
    if (cursor == nullptr) return -1;
    REDACursor_gotoTopFnc(cursor);
    return REDACursor_gotoNextFnc(cursor) ? 1 : 0;
}

/* ------------------------------------------------------------------------
 * Group passes */

/* Walks the group table of slot under a locked cursor, calling visit with
 * the cursor on each record. Returns: false when the cursor cannot start
 * or lock (logged), else whether every visit succeeded. */
template <typename Visit>
bool walkGroups(REDACursorPerWorker *slot, const char *name, const char *context,
                REDAWorker *worker, Visit visit)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(slot, name, true);
    if (cursor == nullptr) return false;
    bool ok = true;
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        if (!visit(cursor)) ok = false;
    }
    return ok;
}

bool enterTableArea(PRESPsService *s, const char *context, REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    return true;
}

void leaveTableArea(PRESPsService *s, const char *context, REDAWorker *worker)
{
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

/* Destroys the group of the current record (kind 2 publisher, 1
 * subscriber) with its endpoints unless it is the middleware's own. The
 * group's record is closed while its endpoints go (their teardown changes
 * its endpoint count, as a single destruction does) and opened again for
 * the group's own destruction, which ends the modification; a group whose
 * endpoints did not all go stays, with the reason of the one that failed. */
bool destroyGroupOfRecord(PRESPsService *s, REDACursor *cursor, int32_t kind,
                          int32_t vendorSpecificOffset, const char *table, int *failReason,
                          REDAWorker *worker)
{
    char *area = static_cast<char *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (area == nullptr) {
        PRESPsService_logError(DESTROY_ALL_CONTEXT, &JIX_LOG_GET_FAILURE_s, table);
        return false;
    }
    int32_t vendorSpecific = 0;
    std::memcpy(&vendorSpecific, area + vendorSpecificOffset, sizeof vendorSpecific);
    REDACursor_finishReadWriteArea(cursor);
    if (vendorSpecific != 0) return true;
    int reason = PRES_RETCODE_ERROR;
    if (!PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(s, &reason, kind, area, worker)) {
        PRESPsService_logError(DESTROY_ALL_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "destroyAllLocalEndpointsInGroupWithCursor");
        setFailReason(failReason, reason);
        return false;
    }
    area = static_cast<char *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (area == nullptr) {
        PRESPsService_logError(DESTROY_ALL_CONTEXT, &JIX_LOG_GET_FAILURE_s, table);
        return false;
    }
    reason = PRES_RETCODE_ERROR;
    if (!PRESPsService_destroyGroupWithCursor(s, &reason, kind, cursor, area, worker)) {
        PRESPsService_logError(DESTROY_ALL_CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s, "group");
        setFailReason(failReason, reason);
        return false;
    }
    return true;
}

}  // namespace

int PRESPsService_hasGroupRecord(PRESPsService *s, REDAWorker *worker)
{
    static const char *const context = "PRESPsService_hasGroup";
    return tableHoldsRecord(s->writerGroupCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP,
                            context, worker) != 0 ||
           tableHoldsRecord(s->readerGroupCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER_GROUP,
                            context, worker) != 0;
}

int PRESPsService_enable(PRESPsService *s, int *failReason, REDAWorker *worker)
{
    setFailReason(failReason, PRES_RETCODE_ERROR);
    if (s->enabled) return 1;
    const COMMENDBeReaderServiceTableProperty readerSide[2] = {
        tableOf<COMMENDBeReaderServiceTableProperty>(
            s->allocation[PRES_PS_SERVICE_ALLOCATION_LOCAL_READER]),
        tableOf<COMMENDBeReaderServiceTableProperty>(
            s->allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER])};
    const COMMENDSrReaderServiceTableProperty srReaderSide[2] = {
        tableOf<COMMENDSrReaderServiceTableProperty>(
            s->allocation[PRES_PS_SERVICE_ALLOCATION_LOCAL_READER]),
        tableOf<COMMENDSrReaderServiceTableProperty>(
            s->allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER])};
    const WriterSideProperty w = writerSideProperty(s);
    const COMMENDBeWriterServiceProperty beWriter = {
        {w.localWriters.growth, w.localWriters.hashBucketCount},
        {w.remoteReaders.growth, w.remoteReaders.hashBucketCount},
        {w.writerReaderMatches.growth, w.writerReaderMatches.hashBucketCount},
        w.maxGatherDestinations,
        w.reserved};
    const COMMENDSrWriterServiceProperty srWriter = {
        tableOf<COMMENDSrWriterServiceTableAllocation>(w.localWriters),
        tableOf<COMMENDSrWriterServiceTableAllocation>(w.remoteReaders),
        tableOf<COMMENDSrWriterServiceTableAllocation>(w.writerReaderMatches),
        w.maxGatherDestinations};
    const COMMENDAnonWriterServiceProperty anonWriter = {
        {tableOf<COMMENDAnonWriterServiceTableProperty>(w.localWriters),
         tableOf<COMMENDAnonWriterServiceTableProperty>(w.remoteReaders)}};

    if (s->beReaderService == nullptr) {
        COMMENDBeReaderService *r =
            COMMENDBeReaderService_new(s->database, s->facade, readerSide, s->tableEA, worker);
        if (!created(r, "ber (best effort reader)")) return 0;
        s->beReaderService = &r->head;
    }
    if (s->beWriterService == nullptr) {
        COMMENDBeWriterService *bw =
            COMMENDBeWriterService_new(s->database, s->facade, &beWriter, s->tableEA, worker);
        if (!created(bw, "bew (best effort writer)")) return 0;
        s->beWriterService = &bw->table;
    }
    if (s->srReaderService == nullptr) {
        COMMENDSrReaderService *r =
            COMMENDSrReaderService_new(s->database, s->facade, srReaderSide, s->tableEA, worker);
        if (!created(r, "srr (strict reliable reader)")) return 0;
        s->srReaderService = &r->head;
    }
    if (s->srWriterService == nullptr) {
        COMMENDSrWriterService *sw =
            COMMENDSrWriterService_new(s->database, s->facade, &srWriter, s->tableEA, worker);
        if (!created(sw, "srw (strict reliable writer)")) return 0;
        s->srWriterService = &sw->base;
    }
    if (s->anonReaderService == nullptr) {
        COMMENDAnonReaderService *r =
            COMMENDAnonReaderService_new(s->database, s->facade, readerSide, s->tableEA, worker);
        if (!created(r, "anonr (anonymous reader)")) return 0;
        s->anonReaderService = &r->head;
    }
    if (s->anonWriterService == nullptr) {
        COMMENDAnonWriterService *aw =
            COMMENDAnonWriterService_new(s->database, s->facade, &anonWriter, s->tableEA, worker);
        if (!created(aw, "anonw (anonymous writer)")) return 0;
        s->anonWriterService = &aw->table;
    }
    __atomic_store_n(&s->enabled, 1, __ATOMIC_RELEASE);
    return 1;
}

int PRESPsService_shutdown(PRESPsService *s, int *failReason, REDAWorker *worker)
{
    setFailReason(failReason, PRES_RETCODE_ERROR);
    if (worker == nullptr) {
        PRESPsService_logError(SHUTDOWN_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        JIXLog_onAssert();
        return 0;
    }
    if (s == nullptr) return 0;
    const int publishers = tableHoldsRecord(
        s->writerGroupCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, SHUTDOWN_CONTEXT, worker);
    const int subscribers = tableHoldsRecord(
        s->readerGroupCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, SHUTDOWN_CONTEXT, worker);
    if (publishers < 0 || subscribers < 0) return 0;
    if (publishers > 0 || subscribers > 0) {
        PRESPsService_logError(SHUTDOWN_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "group tables empty");
        setFailReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        return 0;
    }
    for (uint32_t &sequence : s->livelinessSequence) {
        __atomic_add_fetch(&sequence, 1u, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&s->enabled, 0, __ATOMIC_RELEASE);
    if (s->beReaderService != nullptr) COMMENDBeReaderService_shutdown(s->beReaderService, worker);
    if (s->beWriterService != nullptr) COMMENDBeWriterService_shutdown(s->beWriterService, worker);
    if (s->srReaderService != nullptr) COMMENDSrReaderService_shutdown(s->srReaderService, worker);
    if (s->srWriterService != nullptr) COMMENDSrWriterService_shutdown(s->srWriterService, worker);
    if (s->anonReaderService != nullptr) {
        COMMENDAnonReaderService_shutdown(s->anonReaderService, worker);
    }
    if (s->anonWriterService != nullptr) {
        COMMENDAnonWriterService_shutdown(s->anonWriterService, worker);
    }
    return removeAllTables(s, SHUTDOWN_CONTEXT, worker) >= 0 ? 1 : 0;
}

int PRESPsService_removeTables(PRESPsService *s, REDAWorker *worker)
{
    if (s == nullptr) return 0;
    return removeAllTables(s, "PRESPsService_removeTables", worker);
}

int PRESPsService_enableAllEntities(PRESPsService *s, int *failReason, REDAWorker *worker)
{
    setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!enterTableArea(s, ENABLE_ALL_CONTEXT, worker)) return 0;
    auto enableGroup = [&](int32_t kind) {
        return [s, kind, worker](REDACursor *cursor) {
            if (PRESPsService_enableGroupWithCursor(s, kind, cursor, worker)) return true;
            PRESPsService_logError(ENABLE_ALL_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "enableGroupWithCursor");
            return false;
        };
    };
    bool ok = walkGroups(s->writerGroupCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP,
                         ENABLE_ALL_CONTEXT, worker,
                         enableGroup(PRES_PS_SERVICE_GROUP_KIND_WRITER));
    if (!walkGroups(s->readerGroupCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER_GROUP,
                    ENABLE_ALL_CONTEXT, worker, enableGroup(PRES_PS_SERVICE_GROUP_KIND_READER))) {
        ok = false;
    }
    leaveTableArea(s, ENABLE_ALL_CONTEXT, worker);
    return ok ? 1 : 0;
}

int PRESPsService_destroyAllEntities(PRESPsService *s, int *failReason, REDAWorker *worker)
{
    setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!enterTableArea(s, DESTROY_ALL_CONTEXT, worker)) return 0;
    bool ok = walkGroups(s->writerGroupCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP,
                         DESTROY_ALL_CONTEXT, worker, [&](REDACursor *cursor) {
                             return destroyGroupOfRecord(
                                 s, cursor, 2,
                                 offsetof(PRESPsServiceWriterGroupRW, vendorSpecificEntity),
                                 "pres psWriterGroup", failReason, worker);
                         });
    if (!walkGroups(s->readerGroupCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER_GROUP,
                    DESTROY_ALL_CONTEXT, worker, [&](REDACursor *cursor) {
                        return destroyGroupOfRecord(
                            s, cursor, 1, offsetof(PRESPsServiceReaderGroupRW, vendorSpecificEntity),
                            "pres psReaderGroup", failReason, worker);
                    })) {
        ok = false;
    }
    leaveTableArea(s, DESTROY_ALL_CONTEXT, worker);
    return ok ? 1 : 0;
}

void PRESPsService_cleanup(PRESPsService *s, REDAWorker *worker)
{
    JIXClock *clock = s->facade != nullptr ? s->facade->clock : s->clock;
    if (clock == nullptr) return;
    JIXNtpTime now = {0, 0};
    clock->getTime(clock, &now);

    REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CLEANUP_CONTEXT, worker);
    REDACursor *writers = frame.start(s->writerCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRITER, true);
    if (writers == nullptr) return;
    REDACursor_gotoTopFnc(writers);
    while (REDACursor_gotoNextFnc(writers)) {
        auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(writers, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(CLEANUP_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRITER);
            return;
        }
        if (rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED && rw->historyDriver != nullptr) {
            PRESPsService_pruneLifespanExpired(s, rw, nullptr, nullptr, 0, &now, worker);
        }
        REDACursor_finishReadWriteArea(writers);
    }

    REDACursor *readers = frame.start(s->readerCursor[0], PRES_PS_SERVICE_TABLE_NAME_READER, true);
    if (readers == nullptr) return;
    REDACursor_gotoTopFnc(readers);
    while (REDACursor_gotoNextFnc(readers)) {
        auto *rw = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(readers, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(CLEANUP_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_READER);
            break;
        }
        if (rw->reader.state == PRES_PS_ENTITY_STATE_ENABLED && rw->queue != nullptr) {
            PRESReadConditionStateMask state = 0;
            PRESReaderQueueQueryConditionState changes;
            std::memset(&changes, 0, sizeof changes);
            if (PRESPsService_isKeylessQueueKind(rw->reader.guid.objectId)) {
                PRESPsReaderQueue_pruneAndUpdate(static_cast<PRESPsReaderQueue *>(rw->queue), &now,
                                                 0, 0, nullptr, 0, nullptr, 0, &state, &changes);
            } else if (PRESCstReaderCollator_pruneAndUpdate(
                           static_cast<PRESCstReaderCollator *>(rw->queue), &now, 0, 0, nullptr, 0,
                           nullptr, 0, &state, &changes)) {
                /* the room made may take a sample refused for want of it */
                PRESPsReader_postRetryCommitForRejectedSamplesEA(rw, CLEANUP_CONTEXT);
            }
            /* the topic queries' answers expire alike */
            PRESPsReader_pruneTopicQueryQueuesEA(rw, &now, CLEANUP_CONTEXT);
            /* the samples pruned leave the conditions too; with conditions
             * of its own or topic queries the reader's state is taken from
             * all its queues (a condition made later starts from it) */
            if (rw->readConditionCount > 0 ||
                REDAInlineList_getFirst(&rw->queryFilters) != nullptr ||
                REDAInlineList_getFirst(&rw->topicQueryQueues) != nullptr) {
                state = PRESReadCondition_getReadConditionState(rw);
                PRESReadCondition_getQueryConditionState(rw, &changes);
            }
            PRESPsReader_updateConditionStatesEA(rw, state, &changes, worker);
        }
        REDACursor_finishReadWriteArea(readers);
    }
}
