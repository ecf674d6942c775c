/* PsServiceAppAck: the application-acknowledgment callbacks and the
 * reader's acknowledgment send event (PsServiceAppAck.h).
 *
 * Design notes.
 * 1. A received APP_ACK changes the history part by part. When a part is
 *    refused the parts before it have already freed samples, so the
 *    queue status check and the waiter trigger still run before the
 *    callback reports the failure: threads whose samples were freed wake.
 * 2. The history knows a reader by the GUID it reports (its virtual
 *    GUID), the one its repairs are asked under: the history is told
 *    that GUID (the reader's own when it reports none). That GUID also
 *    travels as the response context, which asks the history to tell the
 *    writer's listener of each newly acknowledged sample.
 * 3. The reader's object id chooses its queue's form (keyless or keyed);
 *    both keep the same acknowledgment state per remote writer queue and
 *    are walked alike.
 * 4. The history tells the writer's listener of each acknowledged sample
 *    while the acknowledgment is applied, opening the writer's record
 *    again for it, which a record still being modified here would refuse.
 *    The writer's cursor is given up meanwhile (its group's area stays
 *    held) and the record opened again after; a listener may then write on
 *    the writer too, whose write takes the same slot. */
#include "presentation/PsServiceAppAck.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceEndpointEvents.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/WriterHistoryDriver.h"

#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int APP_ACK_WRITER_SLOT = 0; /* the writer callbacks' first cursor */
constexpr const char *APP_ACK_CONTEXT = "PRESPsService_writerSampleListenerOnAppAck";
constexpr const char *GET_CONTEXT = "PRESPsService_readerSampleListenerOnGetAppAck";
constexpr const char *CONF_CONTEXT = "PRESPsService_readerSampleListenerOnAppAckConf";
constexpr const char *SEND_CONTEXT = "PRESPsService_onReaderAppAckSendEvent";

void emptyAcknowledgment(MIGRtpsAppAck *out)
{
    std::memset(out, 0, sizeof *out);
    out->isAppAck = 1;
}

}  // namespace

int PRESPsService_writerSampleListenerOnAppAck(const COMMENDWriterSampleListener *listener,
                                               const COMMENDWriterHandle *handle,
                                               const void *appAck,
                                               const MIGRtpsGuid *remoteReader,
                                               const MIGRtpsGuid *reportedReader,
                                               const JIXNtpTime *, REDAWorker *worker)
{
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    REDAWeakReference wr;
    std::memcpy(&wr, handle->word, sizeof wr);
    const int32_t session = handle->word[4];
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, APP_ACK_CONTEXT, worker);
    REDACursor *cursor = nullptr;
    auto *rw = static_cast<PRESPsServiceWriterRW *>(
        PRESPsService_openRecordOnFrame(frame, service->writerCursor[APP_ACK_WRITER_SLOT], &wr,
                                        PRES_PS_SERVICE_TABLE_NAME_WRITER, &cursor));
    if (rw == nullptr) return 0;
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, APP_ACK_CONTEXT);
        return 0;
    }
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    const PRESPsWriterQueueCounts before = PRESPsWriter_getQueueCounts(driver);
    auto *ack = static_cast<MIGRtpsAppAck *>(const_cast<void *>(appAck));
    /* design note 2 */
    static const MIGRtpsGuid kNone = {0, 0, 0, 0};
    const MIGRtpsGuid *reader =
        reportedReader != nullptr && std::memcmp(reportedReader, &kNone, sizeof kNone) != 0
            ? reportedReader
            : remoteReader;
    void *responseContext = const_cast<MIGRtpsGuid *>(reader);
    /* design note 4 */
    REDAExclusiveArea *groupEA = REDACursor_getRecordEAFnc(cursor);
    REDAWorker_enterExclusiveArea(worker, nullptr, groupEA);
    frame.finish();
    int accepted = 1;
    for (MIGRtpsAppAckPerVirtualWriter *part = MIGRtpsAppAck_getFirstVirtualWriter(ack);
         part != nullptr; part = MIGRtpsAppAck_getNextVirtualWriter(ack)) {
        if (!PRESWriterHistoryDriver_assertAppAck(driver, nullptr, part, reader, session,
                                                  responseContext, worker)) {
            PRESPsService_logError(APP_ACK_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "assertAppAck");
            accepted = 0;
            break;
        }
    }
    /* design note 1 */
    rw = static_cast<PRESPsServiceWriterRW *>(
        PRESPsService_openRecordOnFrame(frame, service->writerCursor[APP_ACK_WRITER_SLOT], &wr,
                                        PRES_PS_SERVICE_TABLE_NAME_WRITER, &cursor));
    if (rw != nullptr && rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED &&
        rw->historyDriver == driver) {
        const PRESPsWriterQueueCounts after = PRESPsWriter_getQueueCounts(driver);
        PRESPsService_checkReliableQueueStatusAround(service, rw, before, after, worker);
        PRESPsService_waitForAcknowledgementsTriggerAfter(rw, service, after, worker);
    }
    frame.finish();
    REDAWorker_leaveExclusiveArea(worker, nullptr, groupEA);
    return accepted;
}

int PRESPsService_readerSampleListenerOnGetAppAck(const COMMENDReaderSampleListener *listener,
                                                  const void *remoteWriterRO, MIGRtpsAppAck *out,
                                                  REDAWorker *worker)
{
    auto *service = static_cast<PRESPsService *>(listener->param);
    PRESPsServiceReaderMatchFrame f;
    if (!PRESPsService_openReaderMatchFrame(&f, service, remoteWriterRO, GET_CONTEXT, worker)) {
        return 0;
    }
    const int32_t state = f.match->state;
    if ((state & PRES_PS_SERVICE_MATCH_STATE_UNMATCHED) != 0 ||
        state == PRES_PS_SERVICE_MATCH_STATE_INACTIVE) {
        emptyAcknowledgment(out); /* nothing to acknowledge */
        PRESPsService_closeReaderMatchFrame(&f);
        return 1;
    }
    int ok = 0;
    if (PRESPsService_openReaderOfMatchFrame(&f, worker)) {
        if (!PRESPsService_isKeylessQueueKind(f.reader->reader.guid.objectId)) {
            /* design note 3 */
            if (f.match->keyedMainQueue == nullptr ||
                !PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(
                    f.match->keyedMainQueue, out)) {
                PRESPsService_logError(GET_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "get acknowledgement state (key)");
            } else {
                ok = 1;
            }
        } else if (f.match->keylessMainQueue == nullptr ||
                   !PRESPsReaderQueueRemoteWriterQueue_getAcknowledgementState(
                       f.match->keylessMainQueue, out)) {
            PRESPsService_logError(GET_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "get acknowledgement state (no key)");
        } else {
            ok = 1;
        }
    }
    PRESPsService_closeReaderMatchFrame(&f);
    return ok;
}

int PRESPsService_readerSampleListenerOnAppAckConf(const COMMENDReaderSampleListener *listener,
                                                   const void *remoteWriterRO,
                                                   MIGRtpsAppAck *confirmation,
                                                   const JIXNtpTime *now, REDAWorker *worker)
{
    auto *service = static_cast<PRESPsService *>(listener->param);
    PRESPsServiceReaderMatchFrame f;
    if (!PRESPsService_openReaderMatchFrame(&f, service, remoteWriterRO, CONF_CONTEXT, worker)) {
        return 0;
    }
    if ((f.match->state & PRES_PS_SERVICE_MATCH_STATE_UNMATCHED) != 0) {
        PRESPsService_closeReaderMatchFrame(&f);
        return 1;
    }
    /* an inactive match still applies what its writer confirms */
    int ok = 0;
    if (PRESPsService_openReaderOfMatchFrame(&f, worker)) {
        const JIXNtpTime zero = {0, 0};
        const JIXNtpTime *at = now != nullptr ? now : &zero;
        if (!PRESPsService_isKeylessQueueKind(f.reader->reader.guid.objectId)) {
            if (f.reader->queue == nullptr ||
                !PRESCstReaderCollator_confirmAcknowledgement(
                    static_cast<PRESCstReaderCollator *>(f.reader->queue), &f.key->remoteGuid,
                    confirmation, at)) {
                PRESPsService_logError(CONF_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "confirm acknowledgement (key)");
            } else {
                ok = 1;
            }
        } else if (f.reader->queue == nullptr ||
                   !PRESPsReaderQueue_confirmAcknowledgement(
                       static_cast<PRESPsReaderQueue *>(f.reader->queue), &f.key->remoteGuid,
                       confirmation, at)) {
            PRESPsService_logError(CONF_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "confirm acknowledgement (no key)");
        } else {
            ok = 1;
        }
    }
    PRESPsService_closeReaderMatchFrame(&f);
    return ok;
}

int PRESPsService_onReaderAppAckSendEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *,
                                          JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                                          const JIXNtpTime *, const void *storage,
                                          REDAWorker *worker)
{
    PRESPsService *service = reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
    REDAWeakReference wr;
    std::memcpy(&wr, storage, sizeof wr);
    PRESPsServiceEndpointEventFrame frame;
    if (!PRESPsService_openEndpointEventFrame(&frame, service, &wr, false, SEND_CONTEXT, worker)) {
        return 0;
    }
    auto *rw = static_cast<PRESPsServiceReaderRW *>(frame.rw);
    COMMENDReaderService *srr = service->srReaderService;
    /* every queue leaves the list, sent or not: this event does not send
     * it again */
    const auto send = [&](const MIGRtpsGuid &writerGuid, MIGRtpsAppAck *appAck) {
        int failReason = 0;
        if (srr == nullptr || srr->sendAppAck == nullptr ||
            !srr->sendAppAck(srr, &failReason, &rw->enabled.reliableRegistration, &writerGuid,
                             appAck, worker)) {
            PRESPsService_logError(SEND_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "send acknowledgment");
        }
    };
    if (rw->qos.acknowledgmentKind == PRES_ACKNOWLEDGMENT_PROTOCOL) {
        PRESPsService_logError(SEND_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "acknowledgment mode is protocol");
    } else if (rw->queue == nullptr) {
        /* nothing was ever queued */
    } else if (!PRESPsService_isKeylessQueueKind(rw->reader.guid.objectId)) {
        /* design note 3 */
        auto *queue = static_cast<PRESCstReaderCollator *>(rw->queue);
        while (PRESCstReaderCollatorRemoteWriterQueue *w =
                   PRESCstReaderCollator_removeFirstAckedRemoteWriterQueue(queue)) {
            send(w->writerGuid, &w->appAck);
        }
    } else {
        auto *queue = static_cast<PRESPsReaderQueue *>(rw->queue);
        while (PRESPsReaderQueueRemoteWriterQueue *rwq =
                   PRESPsReaderQueue_removeFirstAckedRemoteWriterQueue(queue)) {
            send(rwq->writerGuid, &rwq->appAck);
        }
    }
    PRESPsService_closeEndpointEventFrame(&frame);
    return 0;
}

void PRESPsService_installAppAck(PRESPsService *service)
{
    PRESPsServiceCommendListeners &l = service->commendListeners;
    l.writerSampleListener.onAppAck = PRESPsService_writerSampleListenerOnAppAck;
    l.readerSampleListener.onGetAppAck = PRESPsService_readerSampleListenerOnGetAppAck;
    l.readerSampleListener.onAppAckConf = PRESPsService_readerSampleListenerOnAppAckConf;
    service->eventListeners.readerAppAckSend = {{PRESPsService_onReaderAppAckSendEvent}, service};
}
