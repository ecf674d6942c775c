/* PsServiceLocalEndpointDestroy: local writer and reader destruction (the
 * destroyLocalEndpoint slot, PsServiceEndpoint.h).
 *
 * Design notes.
 * 1. Frame: the service's table area, then the parked matches first
 *    (their table has a cursor of its own), inside the area: the table
 *    locks are that area, so crypto tokens that come meanwhile wait for
 *    the teardown and find the endpoint gone (removed before the area,
 *    tokens parked between the removal and the teardown outlived the
 *    endpoint, for another endpoint of its object id to take). Then the
 *    destruction cursors (slot 2 of the endpoint tables, apart from creation's,
 *    enabling's and the match walks'; slot 0 of the group tables, apart
 *    from creation's and the property changes' and from the event
 *    thread's walks, which a listener may call this from), the group
 *    record opened only to read its state and closed again before the
 *    teardown, which opens the endpoint's record itself.
 * 2. Refusals (conditions, topic queries, loans, a handle being or already
 *    destroyed) come before any change, so a refused endpoint goes on
 *    working.
 * 3. Teardown order: the listener goes (none, with a mask that stops the
 *    statuses at the endpoint), and a reader is marked being destroyed
 *    with it, under the record its loans were looked at in: another
 *    thread's read while the record is closed would lend from a queue
 *    the teardown deletes. Then its matches go with the record closed
 *    (the match removal opens it through its own cursor and calls the
 *    reliability services, whose callbacks open a writer too and need it
 *    still in its state; the table area held throughout keeps the event
 *    thread's link and pattern walks out), then a writer is marked
 *    being destroyed, what enabling made goes, the configuration listener
 *    (told of an endpoint that was enabled, so announced), the record's
 *    buffers, its status condition, its partition reference, the record
 *    and the counts the creation raised.
 * 4. The record's pool buffers and heap arrays (user data, property list,
 *    names, inline QoS, encapsulations; a reader's filter buffers and
 *    query-condition slots) stay in it after the removal, since another
 *    thread's cursor that started before may still read it: the table's
 *    finalizer gives them back when the database frees the record
 *    (PsServiceRecordFinalize.cpp).
 * 5. Destroying all endpoints of a group walks the group's key run with
 *    the teardown's own endpoint cursor; each endpoint's parked matches go
 *    first (their own table and cursor, in the order a single destruction
 *    takes them: that table, then each parked record's area), then a
 *    reader's conditions (through their own record cursor, the record
 *    closed), then the endpoint; a failure is logged, its reason kept and
 *    the walk goes on.
 * 6. A thread waiting for the reader's historical data is woken when the
 *    reader is marked being destroyed: it finds the reader no longer
 *    enabled (or gone) and returns NOT_ENABLED at once instead of at its
 *    timeout. Likewise a thread waiting for a writer's acknowledgments,
 *    alone or through its publisher, whose registration would otherwise
 *    go with the writer unfired, and a thread whose write waits for room
 *    in the writer's history.
 * 7. A writer sends what it still owes its readers while its matches are
 *    there: its batch in progress, then the unregistration (and, with
 *    autodispose_unregistered_instances, the disposal) of each registered
 *    instance of a user writer (PRESPsWriter_retireWithCursor). None of
 *    it blocks; what cannot go is warned and the destruction goes on. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/PsServiceActivity.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/FlowController.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServiceLocalEndpointCrypto.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/PsServiceSelfAssertion.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/PsWriterAckWait.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

const JIXLogMessageRecord PRES_LOG_PS_SERVICE_CONTENTFILTER_DISASSOCIATION_FAILURE = {
    0x2173C05, "failed to disassociate contentfilter from local endpoint\n"};

namespace {

constexpr const char *CONTEXT = "PRESPsService_destroyLocalEndpoint";
constexpr const char *TEARDOWN_CONTEXT = "PRESPsService_destroyLocalEndpointWithCursor";
constexpr const char *PENDING_CONTEXT = "PRESPsService_removeLocalEndpointPendingMatches";
constexpr int DESTRUCTION_CURSOR = 2;
/* The group tables' slot of a single destruction (design note 1). Not
 * slot 2: the service-listener walk holds both group tables locked on it
 * while it calls listeners, and a listener that deleted an endpoint there
 * restarted that cursor, so the walk lost its lock and the event thread
 * kept both tables for good. Not 1 (creation's and the property
 * changes'), nor 3 (the subscriber's listener call, which may call a
 * listener that deletes an endpoint, and the publisher's acknowledgment
 * callback, which the writer's teardown fires). Slot 0 is the
 * application threads' and the group operations': each opens the group
 * record and finishes the cursor again, or holds it without calling a
 * listener under the table area. */
constexpr int DESTRUCTION_GROUP_SLOT = 0;

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

/* What a writer's record holds besides its buffers (design note 4). */
void releaseWriterRecord(PRESPsService *s, PRESPsServiceWriterRW *rw, REDAWorker *worker)
{
    PRESPsService_finalizeEnabledWriter(s, rw, worker);
    PRESStatusCondition_finalize(&rw->writer.statusCondition, worker);
}

/* What a reader's record holds besides its buffers (design note 4). */
void releaseReaderRecord(PRESPsService *s, PRESPsServiceReaderRW *rw, REDAWorker *worker)
{
    PRESPsService_releaseRetiredTopicQueryQueues(rw);
    PRESPsService_finalizeEnabledReader(s, rw, worker);
    PRESStatusCondition_finalize(&rw->reader.statusCondition, worker);
}

bool queueLends(const void *queue, bool keyless)
{
    return queue != nullptr &&
           (keyless ? PRESPsReaderQueue_hasOutstandingLoans(
                          static_cast<const PRESPsReaderQueue *>(queue))
                    : PRESCstReaderCollator_hasOutstandingLoans(
                          static_cast<const PRESCstReaderCollator *>(queue))) != 0;
}

/* A reader that must stay (design note 2): the reason, with *whatOut
 * naming what keeps it, or 0. A deleted topic query's queue kept for its
 * loan is no query attached: it keeps the reader as the reader's own
 * loans do. */
int readerRefusal(const PRESPsServiceReaderRW *rw, const char **whatOut)
{
    const bool keyless = PRESPsService_isKeylessQueueKind(rw->reader.guid.objectId);
    bool attached = false;
    bool retiredLends = false;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->topicQueryQueues); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const auto *t = reinterpret_cast<const PRESPsReaderTopicQueryQueue *>(n);
        if (t->retired && queueLends(t->queue, keyless)) {
            retiredLends = true;
        } else {
            attached = true;
        }
    }
    /* the block of query conditions lives while any query condition does,
     * also one a failed parameter change left without a filter slot; the
     * index conditions live in the reader's queue, which goes with it */
    if (rw->readConditionCount > 0 || rw->indexConditionCount > 0) {
        *whatOut = "read conditions attached";
        return PRES_RETCODE_INCONSISTENT_STATE;
    }
    if (rw->created.queryConditionSlots != nullptr) {
        *whatOut = "query conditions attached";
        return PRES_RETCODE_INCONSISTENT_STATE;
    }
    if (attached || REDAInlineList_getFirst(&rw->topicQueries) != nullptr) {
        *whatOut = "topic query attached";
        return PRES_RETCODE_INCONSISTENT_STATE;
    }
    if (retiredLends || queueLends(rw->queue, keyless)) {
        *whatOut = "outstanding loans";
        return PRES_RETCODE_PRECONDITION_NOT_MET;
    }
    return 0;
}

/* The record the cursor stands on, open for modification, or NULL (logged). */
void *openAtCursor(REDACursor *c, const char *table)
{
    void *rw = REDACursor_modifyReadWriteArea(c, nullptr);
    if (rw == nullptr) PRESPsService_logError(TEARDOWN_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
    return rw;
}

}  // namespace

void PRESPsService_removeLocalEndpointPendingMatches(PRESPsService *s, uint32_t localOid,
                                                     int *failReason, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    /* a local writer's pairs are in the writer table, every other kind's
     * in the reader table */
    const bool writer = PRESPsService_isLocalWriterKind(localOid);
    REDACursorPerWorker *slot = writer ? s->writerReaderPendingCursor : s->readerWriterPendingCursor;
    if (slot == nullptr) return;
    const char *table =
        writer ? PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING : PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, PENDING_CONTEXT, worker);
    REDACursor *c = frame.start(slot, table, true);
    if (c == nullptr) return;
    bool ok = true;
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(c));
        if (key == nullptr) {
            PRESPsService_logError(PENDING_CONTEXT, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, table);
            ok = false;
            break;
        }
        if (key->localOid != localOid) continue;
        if (!PRESPsService_removePendingRecordAtCursor(s, c, table, PENDING_CONTEXT, worker)) {
            ok = false;
            break;
        }
    }
    frame.finish();
    if (ok) setReason(failReason, PRES_RETCODE_OK);
}

int PRESPsService_destroyLocalEndpointWithCursor(PRESPsService *s, int *failReason, int32_t kind,
                                                 void *groupRW, REDACursor *endpointCursor,
                                                 REDAWorker *worker)
{
    const bool writer = kind == 2;
    const char *table = writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    void *area = openAtCursor(endpointCursor, table);
    if (area == nullptr) return 0;
    auto *w = static_cast<PRESPsServiceWriterRW *>(area);
    auto *r = static_cast<PRESPsServiceReaderRW *>(area);
    int32_t &state = writer ? w->writer.state : r->reader.state;
    const MIGRtpsGuid guid = writer ? w->writer.guid : r->reader.guid;
    PRESPsReader *const readerHandle = writer ? nullptr : &r->reader;
    /* an enabled endpoint's liveliness values leave the service's minima
     * once its record is gone */
    const bool wasEnabled = state == PRES_PS_ENTITY_STATE_ENABLED;
    /* the service's remote tables hold it too: its loopback record goes */
    const bool selfAsserted = wasEnabled && (writer ? PRESPsService_isSelfAssertedWriter(w)
                                                    : PRESPsService_isSelfAssertedReader(r));
    const PRESPsServiceLivelinessValues liveliness =
        writer ? PRESPsService_writerLivelinessValues(&w->qos)
               : PRESPsService_readerLivelinessValues(&r->qos);
    /* design note 2 */
    if (PRESPsService_isDestroyedState(state)) {
        REDACursor_finishReadWriteArea(endpointCursor);
        PRESPsService_logError(
            TEARDOWN_CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s,
            writer ? "local writer (already destroyed)" : "local reader (already destroyed)");
        return 0;
    }
    if (!writer) {
        const char *what = nullptr;
        const int refusal = readerRefusal(r, &what);
        if (refusal != 0) {
            REDACursor_finishReadWriteArea(endpointCursor);
            setReason(failReason, refusal);
            if (refusal == PRES_RETCODE_PRECONDITION_NOT_MET) {
                PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE,
                                   TEARDOWN_CONTEXT, &JIX_LOG_ANY_s, what);
            } else {
                PRESPsService_logError(TEARDOWN_CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s, what);
            }
            return 0;
        }
    }
    /* design note 3 */
    if (writer) {
        w->listener = nullptr;
        w->listenerMask = PRES_PS_SERVICE_DESTROYED_LISTENER_MASK;
    } else {
        r->listener = nullptr;
        r->listenerMask = PRES_PS_SERVICE_DESTROYED_LISTENER_MASK;
        /* no read lends anything once its loans were looked at */
        r->reader.state = PRES_PS_ENTITY_STATE_DESTROYING;
    }
    REDACursor_finishReadWriteArea(endpointCursor);
    /* design note 7 */
    if (writer && !PRESPsWriter_retireWithCursor(s, endpointCursor, worker)) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, TEARDOWN_CONTEXT,
                           &JIX_LOG_ANY_FAILURE_s, "send the writer's last changes");
    }
    bool ok = true;
    if (!PRESPsService_removeLocalEndpointMatches(s, writer, guid.objectId, TEARDOWN_CONTEXT,
                                                  worker)) {
        PRESPsService_logError(TEARDOWN_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove matches");
        ok = false;
    }
    /* a reader leaves its content-filtered topic before its queue goes:
     * the topic would otherwise keep counting it, and hand out and tell
     * its filter changes to the freed handle */
    if (!writer && s->participant != nullptr &&
        !PRESContentFilteredTopic_disassociateReader(s->participant, readerHandle, nullptr,
                                                     worker)) {
        PRESPsService_logError(TEARDOWN_CONTEXT,
                               &PRES_LOG_PS_SERVICE_CONTENTFILTER_DISASSOCIATION_FAILURE);
        ok = false;
    }
    /* the filter types' attachments of the writer go with it */
    if (writer) {
        const auto *key =
            static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(endpointCursor));
        if (key == nullptr || !PRESPsService_removeFilteredTypeWriterRecord(s, key, worker)) {
            PRESPsService_logError(TEARDOWN_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "removeFilteredTypeWriterRecord");
            ok = false;
        }
    }
    area = openAtCursor(endpointCursor, table);
    if (area == nullptr) return 0;
    w = static_cast<PRESPsServiceWriterRW *>(area);
    r = static_cast<PRESPsServiceReaderRW *>(area);
    (writer ? w->writer.state : r->reader.state) = PRES_PS_ENTITY_STATE_DESTROYING;
    /* a write waiting for room fails from now on: its group number goes */
    if (writer) PRESPsWriter_giveBackWaitingGroupNumber(w);
    if (!writer && r->historicalDataSemaphore != nullptr &&
        JIXOsapiSemaphore_give(r->historicalDataSemaphore) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        /* design note 6: the waiter then ends at its own timeout */
        PRESPsService_logError(TEARDOWN_CONTEXT, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    /* the same for threads waiting for the writer's acknowledgments: woken
     * now, they find it no longer enabled (a publisher wait no longer
     * waits for it) */
    if (writer) PRESPsWriter_wakeAckWaiters(w, s, worker);
    /* and for threads whose writes wait for room in its history: their
     * requests would go with the driver unserved */
    if (writer && w->historyDriver != nullptr) {
        PRESWriterHistoryDriver_serviceUnblockRequests(w->historyDriver, worker);
    }
    if (!PRESPsService_releaseLocalEndpointCrypto(s, guid.objectId,
                                                  writer ? &w->cryptoHandle : &r->cryptoHandle,
                                                  TEARDOWN_CONTEXT)) {
        ok = false;
    }
    const REDAWeakReference topic = writer ? w->qos.topic : r->qos.topic;
    /* discovery disposes of it where it announced it: by the secure
     * announcers when its discovery is protected (bit 0x2), as enabling
     * tells */
    const int32_t protectedDiscovery = static_cast<int32_t>(
        (writer ? w->qos.securityAttributes.words[0] : r->qos.securityAttributes.words[0]) &
        0x2u);
    PRESFlowController *flowController = writer ? w->qos.flowController : nullptr;
    /* an asynchronous writer's dispatcher thread goes once its agents
     * have gone with the writer services' writers */
    JIXEventJobDispatcherThread *asynchronousThread =
        writer ? w->enabled.asynchronousThread : nullptr;
    if (writer) {
        w->enabled.asynchronousThread = nullptr;
        releaseWriterRecord(s, w, worker);
    } else {
        releaseReaderRecord(s, r, worker);
    }
    if (selfAsserted && !PRESPsService_removeSelfAssertedEndpoint(s, &guid, TEARDOWN_CONTEXT,
                                                                  worker)) {
        ok = false;
    }
    /* only what enabling announced is disposed: a never-enabled endpoint,
     * or a builtin-topic reader (enabled unannounced), would have
     * discovery dispose of an instance it never wrote */
    PRESLocalEndpointConfigListener *listener = s->localEndpointConfigListener;
    if (wasEnabled && !PRESPsService_isBuiltinTopicReaderKind(guid.objectId) &&
        listener != nullptr && listener->onAfterLocalEndpointDeleted != nullptr) {
        listener->onAfterLocalEndpointDeleted(listener, &guid, protectedDiscovery, worker);
    }
    PRESPsServiceGroupCommon &common =
        writer ? static_cast<PRESPsServiceWriterGroupRW *>(groupRW)->common
               : static_cast<PRESPsServiceReaderGroupRW *>(groupRW)->common;
    if (!PRESPsService_isPartitionReferenceAbsent(&common.partition) &&
        !PRESPsQosTable_removePartition(s, &common.partition, worker)) {
        PRESPsService_logError(TEARDOWN_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "removePartition");
        ok = false;
    }
    uint32_t &endpointCount = writer ? static_cast<PRESPsServiceWriterGroupRW *>(groupRW)->endpointCount
                                     : static_cast<PRESPsServiceReaderGroupRW *>(groupRW)->endpointCount;
    if (endpointCount > 0) {
        /* a subscriber's record is copied without its area meanwhile (the
         * readers' notice) */
        const uint32_t count = endpointCount - 1;
        REDACursor_storeReadWriteWords(&endpointCount, &count, static_cast<int>(sizeof count));
    }
    (writer ? w->writer.state : r->reader.state) = PRES_PS_ENTITY_STATE_DESTROYED;
    REDACursor_finishReadWriteArea(endpointCursor);
    if (!PRESPsService_releaseWriterAsynchronousThread(s, asynchronousThread)) {
        ok = false;
    }
    if (!REDACursor_removeRecord(endpointCursor, nullptr, nullptr)) {
        PRESPsService_logError(TEARDOWN_CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
        return 0;
    }
    if (wasEnabled) {
        /* a failure is logged; the destruction stands */
        const PRESPsServiceLivelinessValues gone = PRESPsService_absentLivelinessValues(liveliness);
        if (writer) {
            PRESPsService_updateWriterLiveliness(s, liveliness, gone, TEARDOWN_CONTEXT, worker);
        } else {
            PRESPsService_updateReaderLiveliness(s, liveliness, gone, TEARDOWN_CONTEXT, worker);
        }
    }
    if (PRESPsService_isUserKind(guid.objectId)) {
        int32_t &count = s->count[writer ? PRES_PS_SERVICE_COUNT_USER_WRITER
                                         : PRES_PS_SERVICE_COUNT_USER_READER];
        if (count > 0) --count;
    }
    if (s->participant != nullptr &&
        !PRESParticipant_changeLocalEndpointCountInLocalTopic(s->participant, &topic, -1, worker)) {
        PRESPsService_logError(TEARDOWN_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "changeLocalEndpointCountInLocalTopic");
        ok = false;
    }
    if (flowController != nullptr &&
        !PRESFlowController_changeLocalWriterCount(flowController, -1, worker)) {
        PRESPsService_logError(TEARDOWN_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "changeLocalWriterCount");
        ok = false;
    }
    return ok ? 1 : 0;
}

int PRESPsService_destroyLocalEndpoint(PRESService *service, int *failReason, PRESGroup *,
                                       PRESLocalEndpoint *endpoint, REDAWorker *worker)
{
    auto *s = reinterpret_cast<PRESPsService *>(service);
    setReason(failReason, PRES_RETCODE_ERROR);
    if (s == nullptr || endpoint == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const uint32_t oid = endpoint->guid.objectId;
    const bool writer = PRESPsService_isLocalWriterKind(oid);
    /* 1 (design note 1) */
    const bool parkedMatches = (writer || PRESPsService_isLocalReaderKind(oid)) &&
                               s->participant != nullptr &&
                               PRESParticipant_isAuthenticationEnabled(s->participant);
    /* 2 */
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        if (parkedMatches) PRESPsService_removeLocalEndpointPendingMatches(s, oid, nullptr, worker);
        return 0;
    }
    if (parkedMatches) PRESPsService_removeLocalEndpointPendingMatches(s, oid, nullptr, worker);
    int ok = 0;
    REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, CONTEXT, worker);
    const char *groupTable =
        writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
    const char *table = writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    do {
        /* 3 */
        if (!writer && !PRESPsService_isLocalReaderKind(oid)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
            JIXLog_onAssert();
            break;
        }
        /* 4 */
        REDACursor *groupCursor = frame.start(writer ? s->writerGroupCursor[DESTRUCTION_GROUP_SLOT]
                                                     : s->readerGroupCursor[DESTRUCTION_GROUP_SLOT],
                                              groupTable);
        if (groupCursor == nullptr) break;
        REDACursor *endpointCursor = frame.start(
            writer ? s->writerCursor[DESTRUCTION_CURSOR] : s->readerCursor[DESTRUCTION_CURSOR], table,
            true);
        if (endpointCursor == nullptr) break;
        /* 5 */
        const REDAWeakReference *groupWR =
            writer ? &reinterpret_cast<PRESPsWriter *>(endpoint)->group->selfWR
                   : &reinterpret_cast<PRESPsReader *>(endpoint)->group->selfWR;
        if (!REDACursor_gotoWeakReference(groupCursor, nullptr, groupWR)) {
            PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, groupTable);
            break;
        }
        void *groupRW = REDACursor_modifyReadWriteArea(groupCursor, nullptr);
        if (groupRW == nullptr) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, groupTable);
            break;
        }
        /* 6 */
        const int32_t groupState =
            writer ? static_cast<PRESPsServiceWriterGroupRW *>(groupRW)->group.state
                   : static_cast<PRESPsServiceReaderGroupRW *>(groupRW)->group.state;
        if (groupState == PRES_PS_ENTITY_STATE_DESTROYED) {
            REDACursor_finishReadWriteArea(groupCursor);
            PRESPsService_logDestroyed(groupTable, CONTEXT);
            break;
        }
        /* 7 */
        const REDAWeakReference *selfWR = writer ? &reinterpret_cast<PRESPsWriter *>(endpoint)->selfWR
                                                 : &reinterpret_cast<PRESPsReader *>(endpoint)->selfWR;
        if (!REDACursor_gotoWeakReference(endpointCursor, nullptr, selfWR)) {
            REDACursor_finishReadWriteArea(groupCursor);
            PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
            break;
        }
        /* 8 */
        REDACursor_finishReadWriteArea(groupCursor);
        /* 9 */
        ok = PRESPsService_destroyLocalEndpointWithCursor(s, failReason, writer ? 2 : 1, groupRW,
                                                          endpointCursor, worker);
        if (!ok) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s,
                                   writer ? "local writer" : "local reader");
        }
    } while (false);
    /* 10 */
    frame.finish();
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return ok;
}

int PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(PRESPsService *s, int *failReason,
                                                           int32_t kind, void *groupRW,
                                                           REDAWorker *worker)
{
    static const char *const context = "PRESPsService_destroyAllLocalEndpointsInGroupWithCursor";
    const bool writer = kind == 2;
    if (!writer && kind != 1) return 1;
    const char *table = writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    const uint32_t groupOid =
        writer ? static_cast<const PRESPsServiceWriterGroupRW *>(groupRW)->group.guid.objectId
               : static_cast<const PRESPsServiceReaderGroupRW *>(groupRW)->group.guid.objectId;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *c = frame.start(
        writer ? s->writerCursor[DESTRUCTION_CURSOR] : s->readerCursor[DESTRUCTION_CURSOR], table,
        true);
    if (c == nullptr) return 0;
    int ok = 1;
    const PRESPsServiceEndpointKey start = {groupOid, 0};
    bool positioned = REDACursor_gotoKeyLargerOrEqual(c, nullptr, &start) != 0;
    while (positioned) {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(c));
        if (key == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, table);
            ok = 0;
            break;
        }
        if (key->groupOid != groupOid) break;
        /* its parked matches go first, as with a single destruction */
        if (s->participant != nullptr && PRESParticipant_isAuthenticationEnabled(s->participant)) {
            PRESPsService_removeLocalEndpointPendingMatches(s, key->endpointOid, nullptr, worker);
        }
        int reason = PRES_RETCODE_ERROR;
        if (!writer) {
            /* the reader's conditions go first, through its own record */
            auto *r = static_cast<PRESPsServiceReaderRW *>(openAtCursor(c, table));
            if (r == nullptr) {
                ok = 0;
                positioned = REDACursor_gotoNextFnc(c) != 0;
                continue;
            }
            /* a query condition left without a filter holds no filter
             * slot but keeps the reader's block of query conditions */
            const bool conditions = r->readConditionCount > 0 ||
                                    r->created.queryConditionSlots != nullptr ||
                                    r->indexConditionCount > 0;
            const bool topicQueries = REDAInlineList_getFirst(&r->topicQueries) != nullptr;
            REDACursor_finishReadWriteArea(c);
            int32_t queryReason = PRES_RETCODE_OK;
            if (topicQueries && !PRESPsService_destroyAllTopicQueriesWithCursor(s, &queryReason, c,
                                                                                worker)) {
                PRESPsService_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "topic queries");
                setReason(failReason, queryReason);
                ok = 0;
                positioned = REDACursor_gotoNextFnc(c) != 0;
                continue;
            }
            int32_t conditionReason = PRES_RETCODE_OK;
            if (conditions &&
                !PRESPsReader_destroyAllConditionsWithCursor(s, &conditionReason, c, worker)) {
                PRESPsService_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "read conditions");
                setReason(failReason, conditionReason);
                ok = 0;
                positioned = REDACursor_gotoNextFnc(c) != 0;
                continue;
            }
        }
        if (!PRESPsService_destroyLocalEndpointWithCursor(s, &reason, kind, groupRW, c, worker)) {
            PRESPsService_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s,
                                   writer ? "local writer" : "local reader");
            setReason(failReason, reason);
            ok = 0;
        }
        positioned = REDACursor_gotoNextFnc(c) != 0;
    }
    frame.finish();
    return ok;
}
