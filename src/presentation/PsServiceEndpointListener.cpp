/* Endpoint listeners and parked crypto tokens (PsServiceEndpoint.h).
 *
 * Design notes.
 * 1. Setting a listener only records it and, for an enabled endpoint,
 *    posts the endpoint's notify event with the pending statuses the new
 *    mask covers; the event (PsServiceEvent.cpp) calls the listener on the
 *    event thread, so no listener ever runs inside this operation.
 * 2. The history driver's application-acknowledgment slot is kept as a
 *    bit of the writer's driverListenerSlots, the mask the writer's
 *    enabling computes; a new listener recomputes that bit alone from the
 *    same three levels (the writer's, its publisher's, the participant's).
 * 3. Parked tokens: the record's read-write area holds the channel sample
 *    or NULL. The old sample goes back to the channel before the new copy
 *    is taken, so a failed copy leaves the record holding no message, not
 *    a stale one. A record is never left without a message: the pair's
 *    security step would take it for tokens it cannot apply and refuse
 *    the pair. So a failed copy removes the record, and an old sample the
 *    channel will not take back does not keep the new one out.
 * 4. The tokens parked come from the peers, for endpoints they may never
 *    announce: a table holds no more pairs than the participant's limit on
 *    the matches of its kind (the allocation its records take), and a
 *    new pair beyond it is refused; one already parked may still change
 *    its tokens. The limit's default, none, leaves them unbounded as the
 *    matches themselves are; they go with their local endpoint, their
 *    remote endpoint or their participant. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/PsReaderWriterImpl.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *LISTENER_CONTEXT = "PRESPsService_setLocalEndpointListener";
constexpr const char *PARK_CONTEXT = "PRESPsService_assertPendingMatch";
constexpr const char *FINALIZE_CONTEXT = "PRESPsService_finalizePendingMatchRecord";
constexpr int ROAD_SLOT = 0; /* the application threads' endpoint cursor */
constexpr int LISTENER_FAIL_REASON = 0x20d1001;

bool isWriterKind(uint32_t kind) { return kind == 2 || kind == 3; }
bool isReaderKind(uint32_t kind) { return kind == 4 || kind == 7 || kind == 60 || kind == 61; }

/* The statuses of area whose change counts are not 0. */
template <int Count>
PRESStatusMask changedStatuses(const PRESPsStatusDescription (&statuses)[Count], void *area)
{
    PRESStatusMask bits = 0;
    for (const PRESPsStatusDescription &status : statuses) {
        if (PRESPsStatus_hasChanges(status, PRESPsStatus_record(status, area))) bits |= status.bit;
    }
    return bits;
}

/* Posts the notify event of the record at wr with mask, due at once.
 * Returns: false when refused (logged "!add event"). */
bool postNotify(PRESPsService *service, const PRESPsServiceEventListener &listener,
                const REDAWeakReference &wr, PRESStatusMask mask)
{
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const PRESPsServiceNotifyEventStorage event = {wr, mask};
    std::memcpy(storage, &event, sizeof event);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator =
        service->facade != nullptr ? service->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero, &listener.listener, storage, 0)) {
        PRESPsService_logError(LISTENER_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

/* The writer's part of the change (design note 2). Returns: the pending
 * statuses when enabled, else 0. */
PRESStatusMask changeWriter(PRESPsService *service, PRESPsServiceWriterRW *rw)
{
    if (rw->historyDriver != nullptr) {
        /* only the application-acknowledgment slot follows the listener */
        constexpr PRESStatusMask APP_ACK = PRES_PS_SERVICE_DRIVER_SLOT_APP_ACK;
        rw->enabled.driverListenerSlots =
            (rw->enabled.driverListenerSlots & ~APP_ACK) |
            (PRESPsService_writerDriverListenerSlots(service, rw) & APP_ACK);
        const PRESWriterHistoryDriverListener l =
            PRESPsService_writerDriverListener(rw->enabled.driverListenerSlots);
        PRESWriterHistoryDriver_setListener(rw->historyDriver, &l);
    }
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) return 0;
    return changedStatuses(PRES_PS_WRITER_STATUSES, rw);
}

PRESStatusMask changeReader(PRESPsServiceReaderRW *rw)
{
    if (rw->reader.state != PRES_PS_ENTITY_STATE_ENABLED) return 0;
    PRESStatusMask bits = changedStatuses(PRES_PS_READER_STATUSES, rw);
    if (rw->reader.dataAvailablePending) bits |= PRES_STATUS_DATA_AVAILABLE;
    return bits;
}

/* The record of the endpoint, its listener stored; then the pending bits
 * and the event. */
template <typename RW, typename Listener, typename Pending>
int setListener(PRESPsService *service, int *failReason, REDACursorPerWorker *perWorker,
                const char *table, const REDAWeakReference &self, const void *listener,
                uint32_t mask, const PRESPsServiceEventListener &event, Pending pending,
                REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, LISTENER_CONTEXT, worker);
    REDACursor *cursor = nullptr;
    auto *rw =
        static_cast<RW *>(PRESPsService_openRecordOnFrame(frame, perWorker, &self, table, &cursor));
    if (rw == nullptr) return 0;
    /* the handle heads the area */
    if (PRESPsService_isDestroyedState(*reinterpret_cast<const int32_t *>(rw))) {
        frame.finish();
        PRESPsService_logDestroyed(table, LISTENER_CONTEXT);
        return 0;
    }
    /* the listener is copied without the record's area meanwhile (the
     * listener read) */
    auto *l = static_cast<Listener *>(const_cast<void *>(listener));
    REDACursor_storeReadWriteWords(&rw->listener, &l, static_cast<int>(sizeof l));
    rw->listenerMask = mask;
    int ok = 1;
    if (listener != nullptr && mask != 0) {
        const PRESStatusMask due = pending(rw) & mask;
        if (due != 0 && !postNotify(service, event, self, due)) {
            if (failReason != nullptr) *failReason = LISTENER_FAIL_REASON;
            ok = 0;
        }
    }
    frame.finish();
    return ok;
}

PRESPsServiceTokenChannel *channelOf(const PRESPsService *service) { return service->tokenChannel; }

}  // namespace

int PRESPsService_setLocalEndpointListener(PRESService *serviceIn, int *failReason,
                                           PRESLocalEndpoint *endpoint, const void *listener,
                                           uint32_t mask, REDAWorker *worker)
{
    auto *service = reinterpret_cast<PRESPsService *>(serviceIn);
    if (failReason != nullptr) *failReason = LISTENER_FAIL_REASON;
    const uint32_t kind =
        endpoint != nullptr ? reinterpret_cast<const PRESPsWriter *>(endpoint)->guid.objectId & 0x3fu
                            : 0;
    if (service == nullptr || endpoint == nullptr || (!isWriterKind(kind) && !isReaderKind(kind))) {
        PRESPsService_logError(LISTENER_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        JIXLog_onAssert();
        return 0;
    }
    if (isWriterKind(kind)) {
        auto *w = reinterpret_cast<PRESPsWriter *>(endpoint);
        return setListener<PRESPsServiceWriterRW, PRESPsWriterListener>(
            service, failReason, service->writerCursor[ROAD_SLOT],
            PRES_PS_SERVICE_TABLE_NAME_WRITER, w->selfWR, listener, mask,
            service->eventListeners.notifyPsWriterEndPoint,
            [&](PRESPsServiceWriterRW *rw) { return changeWriter(service, rw); }, worker);
    }
    auto *r = reinterpret_cast<PRESPsReader *>(endpoint);
    return setListener<PRESPsServiceReaderRW, PRESPsReaderListener>(
        service, failReason, service->readerCursor[ROAD_SLOT], PRES_PS_SERVICE_TABLE_NAME_READER,
        r->selfWR, listener, mask, service->eventListeners.notifyPsReaderEndPoint,
        [](PRESPsServiceReaderRW *rw) { return changeReader(rw); }, worker);
}

int PRESPsService_assertPendingMatch(PRESPsService *service, const PRESPsServiceMatchKey *key,
                                     const void *message, REDAExclusiveArea *recordArea,
                                     REDAWorker *worker)
{
    const bool writer = isWriterKind(key->localOid & 0x3fu);
    const char *table =
        writer ? PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING : PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING;
    const int32_t serviceId = writer ? PRES_PS_SERVICE_DATAREADER_CRYPTO_TOKENS_SERVICE_ID
                                     : PRES_PS_SERVICE_DATAWRITER_CRYPTO_TOKENS_SERVICE_ID;
    PRESPsServiceTokenChannel *channel = channelOf(service);
    if (channel == nullptr) {
        PRESPsService_logError(PARK_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s,
                               "no security channel");
        return 0;
    }
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, PARK_CONTEXT, worker);
    REDACursor *cursor = frame.start(
        writer ? service->writerReaderPendingCursor : service->readerWriterPendingCursor, table);
    if (cursor == nullptr) return 0;
    int ok = 0;
    do {
        if (!REDACursor_lockTable(cursor, nullptr)) {
            PRESPsService_logError(PARK_CONTEXT, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, table);
            break;
        }
        /* design note 4 */
        const int kind = writer ? PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH
                                : PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH;
        const int32_t maximum = service->allocation[kind].growth.maximal;
        if (maximum >= 0 && REDACursor_getTableRecordCountFnc(cursor) >= maximum &&
            !REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
            PRESPsService_logError(PARK_CONTEXT, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, table,
                                   static_cast<int>(maximum));
            break;
        }
        int existed = 0;
        auto *rw = static_cast<PRESPsServicePendingMatchRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, nullptr, key, nullptr, recordArea));
        if (rw == nullptr) {
            PRESPsService_logError(PARK_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, table);
            break;
        }
        if (existed && rw->pendingMatch != nullptr) {
            void *old = rw->pendingMatch;
            rw->pendingMatch = nullptr;
            /* a message the channel does not take back stays the
             * channel's, as the finalizer leaves it; the new one is parked
             * all the same (design note 3) */
            if (!channel->returnSample(channel, old, worker)) {
                PRESPsService_logError(PARK_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "return generic message sample");
            }
        }
        rw->pendingMatch = channel->getSample(channel, serviceId, message, worker);
        if (rw->pendingMatch == nullptr) {
            PRESPsService_logError(PARK_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "copy crypto tokens sample");
            /* a record without a message would fail the pair's security
             * step as tokens that cannot be applied: none is kept */
            REDACursor_finishReadWriteArea(cursor);
            PRESPsService_removePendingRecordAtCursor(service, cursor, table, PARK_CONTEXT, worker);
            break;
        }
        ok = 1;
    } while (false);
    frame.finish();
    return ok;
}

void PRESPsService_finalizePendingMatchRecord(void *serviceIn, void *, void *, void *readWrite,
                                              REDAWorker *worker)
{
    auto *rw = static_cast<PRESPsServicePendingMatchRW *>(readWrite);
    if (rw == nullptr || rw->pendingMatch == nullptr) return;
    PRESPsServiceTokenChannel *channel = channelOf(static_cast<PRESPsService *>(serviceIn));
    void *sample = rw->pendingMatch;
    rw->pendingMatch = nullptr;
    if (channel == nullptr || !channel->returnSample(channel, sample, worker)) {
        PRESPsService_logError(FINALIZE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "return generic message sample");
    }
}
