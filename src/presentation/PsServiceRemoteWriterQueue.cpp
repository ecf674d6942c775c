/* PsServiceRemoteWriterQueue: remote writer queues that the application
 * makes, feeds and removes by hand (PsServiceEndpoint.h), and the opening
 * of an enabled reader that the historical wait shares.
 *
 * Design notes.
 * 1. A queue made here has no match record: discovery and matching never
 *    see it, so nothing counts it for historical data and nothing removes
 *    it but the operations here, the removal of all queues, or the reader
 *    queue's end. It is made within the queue's remote-writer limit like a
 *    matched writer's (not exempt), and giving it back offers its room
 *    to a discovered writer refused for room, as a match's going does.
 * 2. A change goes through the queue's own receive path as a local sample
 *    of that remote writer, so ordering, resource limits, instance states,
 *    conditions, statuses and listeners behave as for the wire; the
 *    notification is the one every received sample takes. There is no
 *    reliability layer to report what arrived: the keyless queue commits
 *    an injected sample up to itself, and the keyed one, which would park
 *    it below its committal point, is told that the change's own number
 *    (the writer's next unless the information gives one) is the first
 *    relevant, so both commit it at once.
 * 3. One time stands for reception and source time. A change without a
 *    source timestamp (sec -1, nanosec 0) takes the participant's current
 *    time, and the caller's sample information gets it back as seconds
 *    and nanoseconds; nanoseconds of a second or more carry into the
 *    seconds, so a fraction is always of less than one second.
 * 4. The committal information the receive path fills is appended to the
 *    queue's committal list when it is not linked yet (so an empty list
 *    gets it as its only entry, and a list that already holds it, or
 *    holds other queues' entries, neither links it twice nor loses it); a
 *    refused change counts one lost, so the notification reports it. The
 *    record's mark is given up, the area kept, before the notification,
 *    so a listener may read or take from this reader.
 * 5. Deleting a queue is reported the same way: an instance it alone kept
 *    alive becomes not alive, no writers, as when a matched writer goes.
 * 6. The queue of a discovered writer is its match's: the match's list
 *    links the queue's matching node and gives the queue back when the
 *    match goes, so deleting it here would leave that list naming a freed
 *    record. Such a deletion is refused, and the deletion of all leaves
 *    those queues; each goes with its match. */
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceLink.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/PresentationWorkerStat.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceReaderDelivery.h"

#include <cstring>

namespace {

const char *const EXISTS_CONTEXT = "PRESPsReader_remoteWriterQueueExists";
const char *const ADD_CONTEXT = "PRESPsReader_addRemoteWriterQueue";
const char *const DELETE_CONTEXT = "PRESPsReader_deleteRemoteWriterQueue";
const char *const DELETE_ALL_CONTEXT = "PRESPsReader_deleteAllRemoteWriterQueues";
const char *const ADD_SAMPLE_CONTEXT = "PRESPsReader_addSampleToRemoteWriterQueue";

/* The sample information's mark of a change without a source timestamp. */
constexpr int32_t NO_TIMESTAMP_SEC = -1;
constexpr uint32_t NO_TIMESTAMP_NANOSEC = 0;
constexpr uint32_t NANOSEC_PER_SEC = 1000000000u;

/* The reliability kinds a remote writer queue is made with. */
constexpr int32_t QUEUE_BEST_EFFORT = 1;
constexpr int32_t QUEUE_RELIABLE = 2;

/* An open, enabled reader and which queue kind it has. */
struct OpenReader {
    /* Ownership: borrows context and worker while open. */
    OpenReader(const char *context, REDAWorker *worker)
            : frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker)
    {
    }
    REDACursorFrameOf<1> frame; /* holds cursor */
    REDACursor *cursor = nullptr;
    PRESPsServiceReaderRW *record = nullptr;
    bool keyless = false;
};

bool openReader(PRESPsReader *reader, int slot, const char *context, OpenReader *out,
                REDAWorker *worker)
{
    if (reader == nullptr || worker == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    out->record = PRESPsService_openEnabledReader(out->frame, reader, slot, &out->cursor);
    if (out->record == nullptr) return false;
    out->keyless = PRESPsService_isKeylessQueueKind(out->record->reader.guid.objectId);
    return true;
}

/* Ends the modification of the record and finishes the cursor. */
void closeReader(OpenReader *r)
{
    REDACursor_finishReadWriteArea(r->cursor);
    r->frame.finish();
}

void *findQueue(const OpenReader &r, const MIGRtpsGuid *writerGuid)
{
    if (r.keyless) {
        return PRESPsReaderQueue_findRemoteWriterQueue(
            static_cast<PRESPsReaderQueue *>(r.record->queue), writerGuid);
    }
    return PRESCstReaderCollator_findRemoteWriterQueue(
        static_cast<PRESCstReaderCollator *>(r.record->queue), writerGuid);
}

/* Whether a remote writer queue belongs to a match: its matching node is
 * in a match's list, which gives it back when the match goes. */
bool isMatched(const OpenReader &r, void *queue)
{
    const REDAInlineListNode *node =
        r.keyless ? PRESPsReaderQueue_getRemoteWriterQueueNode(
                        static_cast<PRESPsReaderQueue *>(r.record->queue),
                        static_cast<PRESPsReaderQueueRemoteWriterQueue *>(queue))
                  : PRESCstReaderCollator_getRemoteWriterQueueNode(
                        static_cast<PRESCstReaderCollator *>(r.record->queue),
                        static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(queue));
    return node->inlineList != nullptr;
}

/* Gives back every remote writer queue of r's reader queue that no match
 * holds (design note 6), at the queue's clock's time, notifying no
 * instance, as the reader queue's own removal of all does. Returns:
 * whether a queue was given back. */
bool returnUnmatchedQueues(const OpenReader &r)
{
    bool returned = false;
    JIXNtpTime now = {0, 0};
    if (r.keyless) {
        auto *q = static_cast<PRESPsReaderQueue *>(r.record->queue);
        if (q->clock != nullptr) q->clock->getTime(q->clock, &now);
        REDAInlineListNode *link = REDAInlineList_getFirst(&q->remoteWriterList);
        while (link != nullptr) {
            REDAInlineListNode *const next = REDAInlineListNode_getNext(link);
            PRESPsReaderQueueRemoteWriterQueue *w = PRESPsReaderQueueRemoteWriterQueue_ofNode(link);
            if (!isMatched(r, w)) {
                PRESPsReaderQueue_returnRemoteWriterQueue(q, w, nullptr, nullptr, &now, &now);
                returned = true;
            }
            link = next;
        }
        return returned;
    }
    auto *q = static_cast<PRESCstReaderCollator *>(r.record->queue);
    if (q->participantClock != nullptr && q->participantClock->getTime != nullptr) {
        q->participantClock->getTime(q->participantClock, &now);
    }
    REDAInlineListNode *link = REDAInlineList_getFirst(&q->remoteWriterQueues);
    while (link != nullptr) {
        REDAInlineListNode *const next = REDAInlineListNode_getNext(link);
        auto *w = reinterpret_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
            reinterpret_cast<char *>(link) -
            offsetof(PRESCstReaderCollatorRemoteWriterQueue, queueLink));
        if (!isMatched(r, w)) {
            PRESCstReaderCollator_returnRemoteWriterQueue(q, w, nullptr, nullptr, &now, &now, 0);
            returned = true;
        }
        link = next;
    }
    return returned;
}

/* The time of a change (design note 3): its source timestamp, or now
 * written back into info. */
JIXNtpTime changeTime(PRESPsService *service, PRESLocalSampleInfo *info)
{
    if (info->sec == NO_TIMESTAMP_SEC && info->nanosec == NO_TIMESTAMP_NANOSEC) {
        JIXNtpTime now = PRESPsService_externalNow(service);
        int32_t sec = now.sec;
        info->nanosec = PRESPsReaderQueueTime_nanosecFromFrac(now.frac, &sec);
        info->sec = sec;
        return now;
    }
    int64_t sec = info->sec;
    uint32_t nanosec = info->nanosec;
    if (nanosec >= NANOSEC_PER_SEC) {
        sec += nanosec / NANOSEC_PER_SEC;
        nanosec %= NANOSEC_PER_SEC;
        if (sec > JIX_NTP_TIME_SEC_INFINITE) sec = JIX_NTP_TIME_SEC_INFINITE;
        info->sec = static_cast<int32_t>(sec);
        info->nanosec = nanosec;
    }
    return {static_cast<int32_t>(sec), JIXNtpTime_fracFromNanosec(nanosec)};
}

/* The committal info of the reader queue that owns a remote writer queue,
 * and its list: taken before the operation, which may return the remote
 * writer queue. */
struct Committal {
    REDAInlineList *list = nullptr;
    PRESReaderQueueComittalInfo *info = nullptr;
    Committal(void *remoteWriterQueue, bool keyless)
    {
        info = PRESPsService_committalInfoOf(remoteWriterQueue, keyless, &list);
    }
};

/* Reports what a queue operation did through the committal info c
 * (design note 4) and the notification of received data, with the
 * record's mark given up and the area kept; then finishes the cursor and
 * leaves the area. */
void notifyReader(OpenReader *r, const Committal &c, const PRESPsServiceQueueResults &out,
                  bool lost, PRESWorkerStat *stat, const JIXNtpTime &time, const char *context,
                  REDAWorker *worker)
{
    REDAInlineList *list = c.list;
    PRESReaderQueueComittalInfo *committal = c.info;
    PRESPsServiceQueueResults_toCommittalInfo(&out, committal);
    if (committal->node.inlineList == nullptr) {
        REDAInlineList_addNodeToBackEA(list, &committal->node);
    }
    if (lost) committal->lostCount = PRESPsService_saturatingAdd(committal->lostCount, 1);
    PRESPsService *service = r->record->reader.service;
    REDAExclusiveArea *held = PRESPsService_releaseKeepingArea(r->cursor, context, worker);
    if (!PRESPsService_readerNotifyOfReaderQueueChanges(service, list, r->keyless ? 0 : 1, stat,
                                                        &time, &time, 1, 0, worker)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "notify reader queue changes");
    }
    r->frame.finish();
    PRESPsService_leaveHeldArea(held, context, worker);
}

}  // namespace

/* ========================================================================
 * Opening */

PRESPsServiceReaderRW *PRESPsService_openEnabledReader(REDACursorFrame &frame, PRESPsReader *reader,
                                                       int slot, REDACursor **cursorOut)
{
    const int depth = frame.depth();
    auto *r = static_cast<PRESPsServiceReaderRW *>(
        PRESPsService_openRecordOnFrame(frame, reader->service->readerCursor[slot], &reader->selfWR,
                                        PRES_PS_SERVICE_TABLE_NAME_READER, cursorOut));
    if (r == nullptr) return nullptr;
    if (r->reader.state != PRES_PS_ENTITY_STATE_ENABLED || r->queue == nullptr) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, frame.context());
        frame.finishTo(depth);
        *cursorOut = nullptr;
        return nullptr;
    }
    return r;
}

/* ========================================================================
 * Remote writer queues */

int PRESPsReader_remoteWriterQueueExists(PRESPsReader *reader, const MIGRtpsGuid *writerGuid,
                                         REDAWorker *worker)
{
    OpenReader r(EXISTS_CONTEXT, worker);
    if (writerGuid == nullptr) {
        PRESPsService_logError(EXISTS_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!openReader(reader, PRES_PS_SERVICE_REMOTE_WRITER_QUEUE_SLOT, EXISTS_CONTEXT, &r, worker)) {
        return 0;
    }
    const int found = findQueue(r, writerGuid) != nullptr ? 1 : 0;
    closeReader(&r);
    return found;
}

int PRESPsReader_addRemoteWriterQueue(PRESPsReader *reader, const MIGRtpsGuid *writerGuid,
                                      const PRESPsServiceWriterProperty *writerProperty,
                                      REDAWorker *worker)
{
    OpenReader r(ADD_CONTEXT, worker);
    if (writerGuid == nullptr || writerProperty == nullptr) {
        PRESPsService_logError(ADD_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!openReader(reader, PRES_PS_SERVICE_REMOTE_WRITER_QUEUE_SLOT, ADD_CONTEXT, &r, worker)) {
        return 0;
    }
    void *queue = findQueue(r, writerGuid);
    if (queue == nullptr) {
        const MIGRtpsGuid noGroup = {0, 0, 0, 0};
        const PRESReaderQueueRemoteWriterReliability reliability = {
            writerProperty->reliability.kind == PRES_RELIABILITY_RELIABLE ? QUEUE_RELIABLE
                                                                          : QUEUE_BEST_EFFORT,
            writerProperty->reliability.maxBlockingTime};
        const auto serviceKind = static_cast<int32_t>(writerProperty->serviceKind);
        const char *roleName = writerProperty->entityName.roleName;
        int autopurge = 0;
        PRESSequenceProperty_getBoolean(&writerProperty->propertyList, &autopurge,
                                        "dds.data_writer.autopurge_virtual_guid");
        int32_t reason = 0;
        if (r.keyless) {
            queue = PRESPsReaderQueue_getRemoteWriterQueue(
                static_cast<PRESPsReaderQueue *>(r.record->queue), &reason, nullptr, writerGuid,
                writerGuid, &noGroup, &writerProperty->lifespan, 0, serviceKind, roleName,
                &reliability, autopurge, 0);
        } else {
            queue = PRESCstReaderCollator_getRemoteWriterQueue(
                static_cast<PRESCstReaderCollator *>(r.record->queue), &reason, nullptr, writerGuid,
                writerGuid, &noGroup, &writerProperty->lifespan, 0, serviceKind, roleName,
                &reliability, autopurge, 0);
        }
        if (queue == nullptr) {
            PRESPsService_logError(ADD_CONTEXT, &JIX_LOG_GET_FAILURE_s, "remote writer queue");
        }
    }
    closeReader(&r);
    return queue != nullptr ? 1 : 0;
}

int PRESPsReader_deleteRemoteWriterQueue(PRESPsReader *reader, const MIGRtpsGuid *writerGuid,
                                         REDAWorker *worker)
{
    OpenReader r(DELETE_CONTEXT, worker);
    if (writerGuid == nullptr) {
        PRESPsService_logError(DELETE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return PRES_RETCODE_ERROR;
    }
    if (!openReader(reader, PRES_PS_SERVICE_READER_DELIVERY_SLOT, DELETE_CONTEXT, &r, worker)) {
        return PRES_RETCODE_ERROR;
    }
    void *queue = findQueue(r, writerGuid);
    if (queue == nullptr) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, DELETE_CONTEXT,
                           &JIX_LOG_GET_FAILURE_s, "remote writer queue");
        closeReader(&r);
        return PRES_RETCODE_INCONSISTENT_STATE;
    }
    /* design note 6 */
    if (isMatched(r, queue)) {
        PRESPsService_logError(DELETE_CONTEXT, &JIX_LOG_ANY_s,
                               "remote writer queue of a matched writer");
        closeReader(&r);
        return PRES_RETCODE_PRECONDITION_NOT_MET;
    }
    /* an instance left without writers is reported as a writer's loss is */
    const Committal committal(queue, r.keyless);
    const JIXNtpTime now = PRESPsService_externalNow(r.record->reader.service);
    PRESPsServiceQueueResults out;
    PRESPsServiceQueueResults_clear(&out);
    if (r.keyless) {
        out.available = PRESPsReaderQueue_returnRemoteWriterQueue(
            static_cast<PRESPsReaderQueue *>(r.record->queue),
            static_cast<PRESPsReaderQueueRemoteWriterQueue *>(queue), &out.readConditionState,
            &out.queryState, &now, &now);
    } else {
        out.available = PRESCstReaderCollator_returnRemoteWriterQueue(
            static_cast<PRESCstReaderCollator *>(r.record->queue),
            static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(queue), &out.readConditionState,
            &out.queryState, &now, &now, 1);
    }
    /* the room it held may take a writer that was refused for room */
    PRESPsService_offerRemoteWriterRoom(r.record->reader.service, r.record, DELETE_CONTEXT);
    notifyReader(&r, committal, out, false, PRESWorkerStat_get(worker), now, DELETE_CONTEXT,
                 worker);
    return PRES_RETCODE_OK;
}

int PRESPsReader_deleteAllRemoteWriterQueues(PRESPsReader *reader, REDAWorker *worker)
{
    OpenReader r(DELETE_ALL_CONTEXT, worker);
    if (!openReader(reader, PRES_PS_SERVICE_REMOTE_WRITER_QUEUE_SLOT, DELETE_ALL_CONTEXT, &r,
                    worker)) {
        return 0;
    }
    if (returnUnmatchedQueues(r)) {
        PRESPsService_offerRemoteWriterRoom(r.record->reader.service, r.record, DELETE_ALL_CONTEXT);
    }
    closeReader(&r);
    return 1;
}

/* ========================================================================
 * Samples */

int PRESPsReader_addSampleToRemoteWriterQueue(PRESPsReader *reader,
                                              PRESPsReaderRemoteWriterSample *change,
                                              const MIGRtpsGuid *writerGuid, REDAWorker *worker)
{
    if (change == nullptr || writerGuid == nullptr) {
        PRESPsService_logError(ADD_SAMPLE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESWorkerStat *stat = PRESWorkerStat_get(worker);
    OpenReader r(ADD_SAMPLE_CONTEXT, worker);
    if (!openReader(reader, PRES_PS_SERVICE_READER_DELIVERY_SLOT, ADD_SAMPLE_CONTEXT, &r,
                    worker)) {
        return 0;
    }
    PRESPsService *service = r.record->reader.service;
    const JIXNtpTime time = changeTime(service, &change->info);
    PRESLocalSampleInfo info = change->info;
    info.data = change->sample;
    info.statusFlags |= static_cast<uint32_t>(change->changeKind);
    void *queue = findQueue(r, writerGuid);
    if (queue == nullptr) {
        PRESPsService_logError(ADD_SAMPLE_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                               r.keyless ? "psRemoteWriterQueue" : "cstRemoteWriterQueue");
        closeReader(&r);
        return 0;
    }
    PRESPsServiceQueueResults out;
    PRESPsServiceQueueResults_clear(&out);
    int accepted;
    if (r.keyless) {
        auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(queue);
        accepted = PRESPsReaderQueue_newData(
            static_cast<PRESPsReaderQueue *>(r.record->queue), &out.available, &out.lost,
            &out.lostReason, &out.rejected, &out.rejectedReason, nullptr, w, nullptr, nullptr, 1,
            nullptr, &info, nullptr, 0, -1, &time, &time, &out.readConditionState,
            &out.queryState, worker);
    } else {
        PRESCstReaderCollatorLocalSample local;
        std::memset(&local, 0, sizeof local);
        local.info = &info;
        auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(queue);
        /* design note 2: the change's own number is the first relevant */
        REDASequenceNumber sn = info.sn;
        if (REDASequenceNumber_isUnknown(sn)) {
            sn = w->injectedSn;
            REDASequenceNumber_plusplus(&sn);
        }
        accepted = PRESCstReaderCollator_newData(
            static_cast<PRESCstReaderCollator *>(r.record->queue), &out.available, &out.lost,
            &out.lostReason, &out.rejected, &out.rejectedReason, &out.rejectedKey, nullptr, w,
            &sn, &sn, 1, nullptr, &local, nullptr, 0, -1, &time, &time,
            &out.readConditionState, &out.queryState, worker);
    }
    notifyReader(&r, Committal(queue, r.keyless), out, !accepted, stat, time, ADD_SAMPLE_CONTEXT,
                 worker);
    return accepted ? 1 : 0;
}
