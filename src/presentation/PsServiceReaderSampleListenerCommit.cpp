/* PsServiceReaderSampleListenerCommit: commit, lost data, free count and
 * virtual heartbeat of the reader sample listener, and its installation
 * (PsServiceReaderDelivery.h).
 *
 * Design notes.
 * 1. The three callbacks that change queues share one frame: open the
 *    match (a pair that is not matched ends silently) and the reader,
 *    reactivate, give up the marks, then per remote writer queue one
 *    queue operation, its committal info, the notification and (but for
 *    the virtual heartbeat) the historical-data bookkeeping. A channel
 *    the frame reactivated is awaited again in every callback, the
 *    virtual heartbeat and the free count included.
 * 2. Lost counts saturate: the writer's -1 ("does not fit") counts as
 *    0x7fffffff and the sum with the queue's own count stops there. The
 *    writer's lost samples are lost to the reader once: they go with the
 *    first queue of the match (the queues of a channel are all one
 *    reader's), each queue adding its own.
 * 3. A queue reports its read-condition state with every commit and loss,
 *    but with writer information only when it takes it (virtual writers
 *    with availability, or application acknowledgment); a plain queue
 *    leaves the state untouched. The heartbeat's state starts as the
 *    queue's own, so the notification, which sets the reader's state from
 *    it, leaves the read conditions as the samples held make them. */
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/CstReaderCollator.h"

#include <cstring>

namespace {

enum class Operation { COMMIT, LOST, WRITER_INFO };

const char *contextOf(Operation op)
{
    switch (op) {
    case Operation::COMMIT:
        return "PRESPsService_readerSampleListenerOnCommitData";
    case Operation::LOST:
        return "PRESPsService_readerSampleListenerOnLostData";
    default:
        return "PRESPsService_readerSampleListenerOnHbVirtual";
    }
}

/* Opens the frame of design note 1. Returns: 1 with the marks given up;
 * 0 with nothing held. */
int openFrame(PRESPsServiceReaderMatchFrame *f, const COMMENDReaderSampleListener *listener,
              const void *remoteWriterRO, const char *context, REDAWorker *worker)
{
    auto *service = static_cast<PRESPsService *>(listener->param);
    if (!PRESPsService_openReaderMatchFrame(f, service, remoteWriterRO, context, worker)) return 0;
    if ((f->match->state & PRES_PS_SERVICE_MATCH_STATE_UNMATCHED) ||
        !PRESPsService_openReaderOfMatchFrame(f, worker) ||
        !PRESPsService_reactivateMatchFrameOpeningWriter(f, worker)) {
        PRESPsService_closeReaderMatchFrame(f);
        return 0;
    }
    PRESPsService_releaseMatchFrame(f, worker);
    return 1;
}

/* A channel the frame reactivated that still awaits its historical data
 * is awaited again: its inactivation took it out of the reader's count. */
void awaitReactivated(PRESPsServiceReaderMatchFrame *f)
{
    const PRESPsServiceMatchingRW &m = *f->match;
    if (f->reactivated && !f->ro->extraChannel && m.countedForReader &&
        PRESPsService_waitsForHistoricalData(&m)) {
        ++f->reader->pendingHistoricalDataCount;
    }
}

int runOperation(Operation op, bool keyless, void *rwq, const REDASequenceNumber *sn,
                 int reservedCount, MIGRtpsWriterInfoList *writerInfo,
                 const JIXNtpTime *receptionTimestamp, const JIXNtpTime *now,
                 PRESPsServiceQueueResults *r,
                 REDAWorker *worker)
{
    if (keyless) {
        auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(rwq);
        PRESPsReaderQueue *q = PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(w);
        switch (op) {
        case Operation::COMMIT:
            return PRESPsReaderQueue_commitData(q, &r->lost, &r->lostReason, &r->rejected,
                                                &r->rejectedReason, w, sn, reservedCount,
                                                receptionTimestamp, now, &r->readConditionState,
                                                &r->queryState);
        case Operation::LOST:
            return PRESPsReaderQueue_lostData(q, &r->lost, &r->lostReason, &r->rejected,
                                              &r->rejectedReason, w, sn, reservedCount,
                                              receptionTimestamp, now, &r->readConditionState,
                                              &r->queryState);
        default:
            /* design note 3 */
            r->readConditionState = PRESPsReaderQueue_getReadConditionState(q);
            return PRESPsReaderQueue_newWriterInfo(
                q, &r->lost, &r->lostReason, &r->rejected, &r->rejectedReason, nullptr, w,
                receptionTimestamp, now, &r->readConditionState, &r->queryState, writerInfo,
                worker);
        }
    }
    auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(rwq);
    PRESCstReaderCollator *q = PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(w);
    switch (op) {
    case Operation::COMMIT:
        return PRESCstReaderCollator_commitData(q, &r->lost, &r->lostReason, &r->rejected,
                                                &r->rejectedReason, &r->rejectedKey, w, sn,
                                                reservedCount, receptionTimestamp, now,
                                                &r->readConditionState, &r->queryState, worker);
    case Operation::LOST:
        return PRESCstReaderCollator_lostData(q, &r->lost, &r->lostReason, &r->rejected,
                                              &r->rejectedReason, &r->rejectedKey, w, sn,
                                              reservedCount, receptionTimestamp, now,
                                              &r->readConditionState, &r->queryState, worker);
    default:
        r->readConditionState = PRESCstReaderCollator_getReadConditionState(q);
        return PRESCstReaderCollator_newWriterInfo(
            q, &r->lost, &r->lostReason, &r->rejected, &r->rejectedReason, &r->rejectedKey, nullptr,
            w, receptionTimestamp, now, &r->readConditionState, &r->queryState, writerInfo, worker);
    }
}

/* Design note 1. */
void eachQueue(Operation op, const COMMENDReaderSampleListener *listener,
               const REDASequenceNumber *sn, int reservedCount, int lostCount,
               MIGRtpsWriterInfoList *writerInfo, const JIXNtpTime *now,
               const void *remoteWriterRO, REDAWorker *worker)
{
    PRESPsServiceReaderMatchFrame f;
    if (!openFrame(&f, listener, remoteWriterRO, contextOf(op), worker)) return;
    const JIXNtpTime receptionTimestamp = PRESPsService_receptionTimestamp(f.service, now);
    const bool keyless = PRESPsService_isKeylessQueueKind(f.reader->reader.guid.objectId);
    /* Design note 2. */
    int32_t writerLost = lostCount < 0 ? PRES_PS_SERVICE_LOST_COUNT_SATURATED : lostCount;
    int reactivated = f.reactivated;
    /* the virtual heartbeat keeps no bookkeeping but this */
    if (op == Operation::WRITER_INFO) awaitReactivated(&f);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&f.match->remoteWriterQueues);
         n != nullptr; n = n->next) {
        void *rwq = PRESPsService_remoteWriterQueueOfNode(n, keyless);
        PRESPsServiceQueueResults r;
        PRESPsServiceQueueResults_clear(&r);
        r.available = runOperation(op, keyless, rwq, sn, reservedCount, writerInfo,
                                   &receptionTimestamp, now, &r, worker);
        if (op == Operation::LOST) {
            if (r.lost == 0) r.lostReason = PRES_LOST_BY_WRITER;
            r.lost = PRESPsService_saturatingAdd(r.lost, writerLost);
            writerLost = 0;
        }
        REDAInlineList *list = nullptr;
        PRESReaderQueueComittalInfo *info = PRESPsService_committalInfoOf(rwq, keyless, &list);
        PRESPsServiceQueueResults_toCommittalInfo(&r, info);
        PRESPsService_notifyQueueOfMatchFrame(&f, rwq, nullptr, now, &receptionTimestamp, worker);
        /* a channel the frame reactivated is awaited again, once: for the
         * match's other queues it is one counted channel like any other */
        if (op != Operation::WRITER_INFO) {
            if (!PRESPsService_keepHistoricalData(&f, reactivated)) break;
            reactivated = 0;
        }
    }
    PRESPsService_closeReaderMatchFrame(&f);
}

}  // namespace

void PRESPsService_readerSampleListenerOnCommitData(const COMMENDReaderSampleListener *listener,
                                                    COMMENDBitmap *dataReceived, int reservedCount,
                                                    const JIXNtpTime *now,
                                                    const void *remoteWriterRO, REDAWorker *worker)
{
    /* The reliable service commits up to its window's lead. */
    eachQueue(Operation::COMMIT, listener, dataReceived != nullptr ? &dataReceived->lead : nullptr,
              reservedCount, 0, nullptr, now, remoteWriterRO, worker);
}

void PRESPsService_readerSampleListenerOnLostData(const COMMENDReaderSampleListener *listener,
                                                  COMMENDBitmap *dataReceived, int reservedCount,
                                                  const JIXNtpTime *now, int lostCount,
                                                  const void *remoteWriterRO, REDAWorker *worker)
{
    eachQueue(Operation::LOST, listener, dataReceived != nullptr ? &dataReceived->lead : nullptr,
              reservedCount, lostCount, nullptr, now, remoteWriterRO, worker);
}

void PRESPsService_readerSampleListenerOnHbVirtual(const COMMENDReaderSampleListener *listener,
                                                   MIGRtpsWriterInfoList *writerInfo,
                                                   const JIXNtpTime *now,
                                                   const void *remoteWriterRO, REDAWorker *worker)
{
    eachQueue(Operation::WRITER_INFO, listener, nullptr, -1, 0, writerInfo, now, remoteWriterRO,
              worker);
}

uint32_t PRESPsService_readerSampleListenerOnGetFreeCount(
    const COMMENDReaderSampleListener *listener, const void *remoteWriterRO, REDAWorker *worker)
{
    auto *service = static_cast<PRESPsService *>(listener->param);
    const char *context = "PRESPsService_readerSampleListenerOnGetFreeCount";
    PRESPsServiceReaderMatchFrame f;
    if (!PRESPsService_openReaderMatchFrame(&f, service, remoteWriterRO, context, worker)) return 0;
    if ((f.match->state & PRES_PS_SERVICE_MATCH_STATE_UNMATCHED) ||
        !PRESPsService_openReaderOfMatchFrame(&f, worker) ||
        !PRESPsService_reactivateMatchFrameOpeningWriter(&f, worker)) {
        PRESPsService_closeReaderMatchFrame(&f);
        return 0;
    }
    const bool keyless = PRESPsService_isKeylessQueueKind(f.reader->reader.guid.objectId);
    int32_t free = PRES_PS_SERVICE_FREE_COUNT_UNLIMITED;
    const PRESPsServiceMatchingRW &d = *f.match;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&d.remoteWriterQueues); n != nullptr;
         n = n->next) {
        int32_t room;
        if (keyless) {
            auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(
                PRESPsService_remoteWriterQueueOfNode(n, keyless));
            room = PRESPsReaderQueue_getFreeCount(PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(w),
                                                  w);
        } else {
            auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
                PRESPsService_remoteWriterQueueOfNode(n, keyless));
            room = PRESCstReaderCollator_getFreeCount(
                PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(w), w);
        }
        if (room < free) free = room;
    }
    if (free < 0) free = 0;
    if (f.becameActive) PRESPsService_releaseMatchFrame(&f, worker);
    awaitReactivated(&f);
    PRESPsService_closeReaderMatchFrame(&f);
    return static_cast<uint32_t>(free);
}

void PRESPsService_installReaderDelivery(PRESPsService *service)
{
    service->commendListeners.readerActivityListener.onRemoteWriterActive =
        PRESPsService_readerActivityListenerOnRemoteWriterActive;
    PRESPsServiceEventListeners &e = service->eventListeners;
    e.readerLiveliness.listener.onEvent = PRESPsService_onReaderLivelinessEvent;
    e.readerRetryCommit.listener.onEvent = PRESPsService_onReaderRetryCommitEvent;
    /* a loan return that finds rejected samples waiting posts it */
    service->readerRetryCommitListener = &e.readerRetryCommit.listener;
    e.endpointAvailabilityTimeout.listener.onEvent =
        PRESPsService_onEndpointAvailabilityTimeoutListener;
    e.dataAvailabilityTimeout.listener.onEvent = PRESPsService_onDataAvailabilityTimeoutListener;
    e.initialDataAvailabilityTimeout.listener.onEvent =
        PRESPsService_onInitialDataAvailabilityTimeoutListener;
    COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    l.onNewData = PRESPsService_readerSampleListenerOnNewData;
    l.onLostData = PRESPsService_readerSampleListenerOnLostData;
    l.onCommitData = PRESPsService_readerSampleListenerOnCommitData;
    l.onGetFreeCount = PRESPsService_readerSampleListenerOnGetFreeCount;
    l.onHbVirtual = PRESPsService_readerSampleListenerOnHbVirtual;
    service->commendListeners.anonReaderSampleListener.onNewData =
        PRESPsService_readerSampleListenerOnNewDataAnon;
}
