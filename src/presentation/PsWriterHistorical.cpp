/* PsWriterHistorical: writing a stored sample of a writer's history again
 * as the answer to a remote reader's topic query
 * (PRESPsWriter_writeHistoricalWithCursor, PsReaderWriter.h).
 *
 * Design notes.
 * 1. The answer goes into the history's last session, the volatile one a
 *    writer with topic query dispatch has: the history copies the stored
 *    sample there, tagged with the query's GUID and the one reader it is
 *    for, and the writer services send that session's samples only to
 *    that reader.
 * 2. The caller (a publication pass on the publisher's topic-query
 *    thread) holds the writer's record and its publisher's area, and
 *    keeps them across the call: a historical write never blocks. A full
 *    history, instance history or send window, and loans outstanding,
 *    end the call at once with TIMEOUT; the pass steps back and tries
 *    the same sample in its next period.
 * 3. Only the history's first session sample is handed on, without the
 *    writer's filter status: the answer is for one reader, whose query
 *    already filtered it.
 * 4. The record's modification is ended around the history's and the
 *    services' calls (their listeners open the record through cursors of
 *    their own), as the write road does; the area stays entered.
 * 5. Nothing acknowledges a best-effort writer's samples, and the
 *    history takes a copy out of the answer session only when its session
 *    is acknowledged past it: once a synchronous best-effort writer has
 *    sent the answer, the answer session is acknowledged up to it, so the
 *    copy goes (the stored sample it copies stays, the history keeping
 *    acknowledged samples of a durable writer). Otherwise every answer
 *    ever sent stayed in that session until the writer was deleted. An
 *    asynchronous writer's completion of the send does the same.
 *
 * Layer: presentation. Threads: the caller's, with its own worker. */
#include "presentation/PsReaderWriter.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/PsWriterBatch.h"
#include "presentation/WriterHistoryDriver.h"
#include "writer_history/WriterHistorySessionManager.h"

#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsWriter_writeHistoricalWithCursor";
constexpr int SUBMODULE = PRES_SUBMODULE_MASK_PS_SERVICE;

const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

void setReason(int32_t *failReason, int32_t code)
{
    if (failReason != nullptr) *failReason = code;
}

void warn(const JIXLogMessageRecord &format, const char *what)
{
    PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT, &format, what);
}

/* Step 8: the reason of a refused add, as the caller sees it (design
 * note 2). Returns: true for a refusal that still counts as success (a
 * sample whose lifespan had already expired). */
bool mapRefusal(int32_t reason, int32_t *failReason)
{
    switch (reason) {
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_SN_ORDER:
        warn(JIX_LOG_ANY_s, "sequence number order");
        setReason(failReason, PRES_RETCODE_OUT_OF_ORDER_SN);
        return false;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER:
        warn(JIX_LOG_ANY_s, "timestamp order");
        setReason(failReason, PRES_RETCODE_OUT_OF_ORDER);
        return false;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_LIFESPAN_EXPIRED:
        return true;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_OUT_OF_RESOURCES:
        warn(JIX_LOG_ANY_s, "collator out of resources");
        setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
        return false;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_NOT_FOUND:
        warn(JIX_LOG_ANY_s, "collator write no instance");
        setReason(failReason, PRES_RETCODE_BAD_PARAMETER);
        return false;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_RESOURCE_CONTENTION:
        warn(JIX_LOG_ANY_s, "unexpected outstanding loans");
        [[fallthrough]];
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_HISTORY_FULL:
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_HISTORY_FULL:
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL:
        warn(JIX_LOG_ANY_s, "max blocking time expired");
        setReason(failReason, PRES_RETCODE_TIMEOUT);
        return false;
    default:
        PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "collator addHistorical");
        return false;
    }
}

}  // namespace

int PRESPsWriter_writeHistoricalWithCursor(PRESPsService *service, int32_t *failReason,
                                           PRESPsServiceWriterRW *rw, REDACursor *writerCursor,
                                           int32_t session, const MIGRtpsGuid *topicQueryGuid,
                                           const uint8_t *destinationGuid, int lastSample,
                                           void *historicalSample, REDAWorker *worker)
{
    (void)session;    /* the history puts answers into its volatile session */
    (void)lastSample; /* the stored sample's own form goes out unchanged */
    /* 1 */
    setReason(failReason, PRES_RETCODE_ERROR);
    if (service == nullptr || rw == nullptr || writerCursor == nullptr ||
        historicalSample == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    MIGRtpsGuid destination = {0, 0, 0, 0};
    if (destinationGuid != nullptr) destination = PRESPsWriter_guidFromNetwork(destinationGuid);
    JIXClock *clock = nullptr;
    JIXClock *externalClock = nullptr;
    PRESPsWriter_getClocks(service, &clock, &externalClock);
    const JIXNtpTime start = PRESPsWriter_readClock(clock);

    /* 2 */
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, CONTEXT);
        return 0;
    }
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    PRESPsWriterWriteState &w = rw->write;
    if (driver == nullptr || w.capacity <= 0) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s, "writer history");
        return 0;
    }

    /* 3 */
    const JIXNtpTime &maxBlocking = rw->qos.maxBlockingTime;
    const bool zeroBlocking = maxBlocking.sec == 0 && maxBlocking.frac == 0;
    const int skipSendWindow = rw->qos.history.kind == 0 && zeroBlocking ? 1 : 0;

    /* 4 */
    JIXNtpTime now = PRESPsWriter_readClock(clock);
    PRESPsWriterQueueCounts before = {};
    if (rw->qos.reliable) before = PRESPsWriter_getQueueCounts(driver);
    if (rw->blocking.throttle.enabled && service->spinPerMicrosecond != 0) {
        const uint64_t spins = service->spinPerMicrosecond;
        PRESPsWriter_spin(rw, before.largest < 0 ? 0u : static_cast<uint32_t>(before.largest),
                          spins > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(spins), &now);
    }

    /* 5 (design note 4) */
    PRESPsWriterRecordHold hold;
    if (!hold.take(writerCursor, worker, CONTEXT)) return 0;
    PRESWriterHistoryDriverWriteParameters parameters;
    PRESPsWriter_driverWriteParametersOf(&parameters, nullptr, &destination);
    if (topicQueryGuid != nullptr) parameters.history.topicQueryGuid = *topicQueryGuid;
    int32_t reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
    void *sample = nullptr;
    int32_t sessionId = -1;
    hold.callOut();
    const int added = PRESWriterHistoryDriver_addHistorical(
        driver, &reason, &sample, &sessionId, historicalSample, nullptr, -1, skipSendWindow, 0,
        &parameters, worker);
    if (!hold.callIn()) {
        if (added && sample != nullptr) PRESWriterHistoryDriver_finish(driver, sample, worker);
        hold.leave();
        return 0;
    }

    /* 6: whether or not the add succeeded */
    if (rw->qos.reliable) {
        const PRESPsWriterQueueCounts after = PRESPsWriter_getQueueCounts(driver);
        PRESPsService_checkReliableQueueStatusAround(service, rw, before, after, worker);
    }

    /* 8 */
    if (!added) {
        hold.leave();
        if (!mapRefusal(reason, failReason)) return 0;
        setReason(failReason, PRES_RETCODE_OK);
        return 1;
    }

    /* 7 */
    int ok = 1;
    if (sample != nullptr) {
        w.lastWriteTime = now;
        if ((rw->writer.guid.objectId & 0x80u) == 0 && service->participant != nullptr) {
            PRESParticipant_updateLivelinessI(service->participant, &now);
        }
        JIXNtpTime remaining = INFINITE_TIME;
        if (!JIXNtpTime_isInfinite(maxBlocking)) {
            const JIXNtpTime elapsed = JIXNtpTime_subtract(now, start);
            remaining = JIXNtpTime_compare(elapsed, maxBlocking) >= 0
                            ? JIXNtpTime{0, 0}
                            : JIXNtpTime_subtract(maxBlocking, elapsed);
        }
        const int32_t s = sessionId;
        if (s >= 0 && s < rw->sessions.count) {
            PRESWriterHistoryDriver_getFirstAvailableSn(
                driver, &rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN][s],
                &rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_VIRTUAL_SN][s], 1,
                &rw->sessions.id[s]);
        }
        /* entry 0 only, without the filter status (design note 3) */
        w.samples[0] = sample;
        w.sessionIndexes[0] = s;
        const auto *h = static_cast<const WriterHistorySessionSample *>(sample);
        const REDASequenceNumber sn = h->sn;
        const REDASequenceNumber virtualSn = h->virtualSn;
        REDASequenceNumber firstUnacked = {0, 0};
        hold.callOut();
        if (!PRESPsWriter_writeCommend(service, &firstUnacked, rw, 0, 0, &remaining, &now,
                                       worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "failed to write sample in Commend");
            ok = 0;
        } else if ((rw->qos.flags & 0x2u) == 0 && rw->qos.reliable &&
                   (firstUnacked.high != 0 || firstUnacked.low != 0) &&
                   !PRESPsService_firstUnackedSnChanged(service, rw, nullptr, &firstUnacked, s,
                                                        nullptr, 0, worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "srw update first unacked sn");
            ok = 0;
        }
        if (ok) {
            if (s >= 0 && s < w.capacity && REDASequenceNumber_isAfter(sn, w.highestSn[s])) {
                w.highestSn[s] = sn;
            }
            if (REDASequenceNumber_isAfter(virtualSn, w.highestSecondSn)) {
                w.highestSecondSn = virtualSn;
            }
        }
        PRESWriterHistoryDriver_finish(driver, sample, worker);
        w.samples[0] = nullptr;
        /* design note 5 */
        const REDASequenceNumber sent = REDASequenceNumber_successor(sn);
        if (ok && !rw->qos.reliable && !driver->property.asynchronousPublishing &&
            !PRESWriterHistoryDriver_changeFirstUnackedSn(driver, nullptr, &sent, s, nullptr, 0, 0,
                                                          worker)) {
            PRESPsService_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "release answer sent");
            ok = 0;
        }
        if (!hold.callIn()) ok = 0;
    }
    hold.leave();
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}
