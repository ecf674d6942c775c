/* PsServiceHistoricalWait: an application thread waits until the matched
 * reliable writers a reader counts have delivered their historical samples
 * (PsServiceEndpoint.h).
 *
 * Design notes.
 * 1. The count. The reader's historical pending count is the number of
 *    its counted matches still pending (the writer's announced last
 *    number unknown, or the commit position not past it). The matching,
 *    receive, first-heartbeat, liveliness and removal code keep it with
 *    the subscriber's area held, and whichever brings it to 0 while a
 *    waiter is stored gives the waiter's semaphore. With the take-snapshot
 *    property new matches stay uncounted and the wait counts, under the
 *    same area, the compatible, active, pending matches of the moment
 *    (excluding the extra channels, whose exclusion word is set, and the
 *    matches served best effort, which wait for no heartbeat); every match
 *    it visits is marked counted, so a match made later is not waited for.
 * 2. The semaphore. It is the worker's own binary one, which blocking
 *    writes use too, so a give may be stale (left by a write, or by a
 *    count that went to 0, up again and down during an earlier wait). A
 *    give therefore ends the wait only when the count is 0 as read again
 *    under the area; otherwise the thread waits again for the time left.
 *    The area is left during each take and entered again after it, so a
 *    give between the count check and the take is kept by the semaphore.
 * 3. The waiter is cleared on every return after it was stored, and a
 *    give left over after the last take is consumed by a take without
 *    wait, so neither a later wait nor a later blocking write of this
 *    worker sees it.
 * 4. The pending link. Enabling posts the reader's link with the writers
 *    the service knows as an event; until it ran the reader has no
 *    matches to count, and a wait begun meanwhile would end at once with
 *    none of their history. So while the link-pending flag is set the
 *    thread waits (within maxWait) as for a count above 0; the link
 *    clears the flag and gives a stored waiter, which then counts (the
 *    snapshot too) and goes on as above.
 *
 * States: no waiter -> waiting (waiter stored, area left, take) ->
 * checking (area entered: count 0 -> done; time left -> waiting; else
 * timed out) -> no waiter. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceReaderDelivery.h"

namespace {

const char *const WAIT_CONTEXT = "PRESPsReader_waitForHistoricalData";

/* The match-table cursor slot of the snapshot walk. */
constexpr int MATCH_SLOT = 0;

/* The reader durability kind that keeps no history for late joiners. */
constexpr int32_t DURABILITY_VOLATILE = 0;

const JIXNtpTime NO_WAIT = {0, 0};

void setReason(int *failReason, int value)
{
    if (failReason != nullptr) *failReason = value;
}

/* Counts the reader's pending matches (design note 1). Returns: true, or
 * false (logged) when the table or a match cannot be opened. */
bool countSnapshot(PRESPsService *service, PRESPsServiceReaderRW *r, REDAWorker *worker)
{
    const char *table = PRES_PS_SERVICE_TABLE_NAME_RRW;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, WAIT_CONTEXT, worker);
    REDACursor *c = frame.start(service->readerWriterMatchCursor[MATCH_SLOT], table);
    if (c == nullptr) return false;
    const uint32_t oid = r->reader.guid.objectId;
    REDACursor_gotoTopFnc(c);
    bool ok = true;
    while (REDACursor_gotoNextFnc(c)) {
        const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(c));
        const auto *ro = static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(c));
        if (key == nullptr || ro == nullptr) {
            PRESPsService_logError(WAIT_CONTEXT, &JIX_LOG_GET_FAILURE_s, table);
            ok = false;
            break;
        }
        if (key->localOid != oid || ro->extraChannel != 0) continue;
        auto *m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (m == nullptr) {
            PRESPsService_logError(WAIT_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            ok = false;
            break;
        }
        if (!m->bestEffortOnly) {
            if (!m->countedForReader && m->compatible &&
                m->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE &&
                PRESPsService_waitsForHistoricalData(m)) {
                r->pendingHistoricalDataCount =
                    PRESPsService_saturatingAdd(r->pendingHistoricalDataCount, 1);
            }
            /* other threads copy the matches without their area */
            PRESPsService_storeRecordField(&m->countedForReader, 1);
        }
        REDACursor_finishReadWriteArea(c);
    }
    frame.finish();
    return ok;
}

/* The internal clock's now (the deadline's clock). */
JIXNtpTime nowOf(PRESPsService *service)
{
    JIXNtpTime now = {0, 0};
    JIXClock *clock = service->clock;
    if (clock == nullptr || !clock->getTime(clock, &now)) now = PRESPsService_externalNow(service);
    return now;
}

/* Enters the reader's record again after a take. Returns: the record, or
 * NULL when it is gone (*goneOut true) or cannot be modified (logged). */
PRESPsServiceReaderRW *reopen(REDACursor *c, PRESPsReader *reader, bool *goneOut)
{
    *goneOut = false;
    if (!REDACursor_gotoWeakReference(c, nullptr, &reader->selfWR)) {
        *goneOut = true;
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, WAIT_CONTEXT);
        return nullptr;
    }
    auto *r = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    if (r == nullptr) {
        PRESPsService_logError(WAIT_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_READER);
    }
    return r;
}

}  // namespace

int PRESPsReader_waitForHistoricalData(PRESPsReader *reader, int *failReason,
                                       const JIXNtpTime *maxWait, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (reader == nullptr || maxWait == nullptr || worker == nullptr) {
        PRESPsService_logError(WAIT_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESPsService *service = reader->service;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, WAIT_CONTEXT, worker);
    REDACursor *c = nullptr;
    PRESPsServiceReaderRW *r = PRESPsService_openEnabledReader(
        frame, reader, PRES_PS_SERVICE_REMOTE_WRITER_QUEUE_SLOT, &c);
    if (r == nullptr) return 0;
    if (r->historicalDataSemaphore != nullptr) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, WAIT_CONTEXT,
                           &JIX_LOG_ANY_FAILURE_s, "another thread waits for historical data");
        frame.finish();
        return 0;
    }
    if (!r->qos.reliable || r->qos.durability.kind == DURABILITY_VOLATILE) {
        frame.finish();
        return 1;
    }
    /* a reader whose link has not run yet counts once it ran (design
     * note 4) */
    bool counted = false;
    if (!r->link.linkPending) {
        counted = true;
        if (r->takeSnapshot && !countSnapshot(service, r, worker)) {
            frame.finish();
            return 0;
        }
        if (r->pendingHistoricalDataCount <= 0) {
            frame.finish();
            return 1;
        }
    }
    auto *semaphore = static_cast<JIXOsapiSemaphore *>(
        REDAWorker_assertObject(worker, service->blocking.semaphorePerWorker));
    if (semaphore == nullptr) {
        PRESPsService_logError(WAIT_CONTEXT, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        frame.finish();
        return 0;
    }
    r->historicalDataSemaphore = semaphore;
    const JIXNtpTime deadline = JIXNtpTime_addSaturating(nowOf(service), *maxWait);
    JIXNtpTime left = *maxWait;
    int status;
    bool gone = false;
    bool failed = false;
    for (;;) {
        /* waiting: the area is left for the threads that keep the count */
        REDACursor_finishReadWriteArea(c);
        status = JIXOsapiSemaphore_take(semaphore, &left);
        if (status == JIX_OSAPI_SEMAPHORE_STATUS_ERROR) {
            PRESPsService_logError(WAIT_CONTEXT, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        }
        r = reopen(c, reader, &gone);
        if (r == nullptr) break;
        /* checking (design note 2) */
        if (status != JIX_OSAPI_SEMAPHORE_STATUS_OK ||
            r->reader.state != PRES_PS_ENTITY_STATE_ENABLED) {
            break;
        }
        if (!r->link.linkPending) {
            if (!counted) {
                counted = true;
                if (r->takeSnapshot && !countSnapshot(service, r, worker)) {
                    failed = true;
                    break;
                }
            }
            if (r->pendingHistoricalDataCount <= 0) break;
        }
        const JIXNtpTime now = nowOf(service);
        if (JIXNtpTime_compare(now, deadline) >= 0) {
            status = JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT;
            break;
        }
        if (!JIXNtpTime_isInfinite(*maxWait)) left = JIXNtpTime_subtract(deadline, now);
    }
    if (r == nullptr) {
        /* the record is gone, and its waiter with it */
        frame.finish();
        if (gone) setReason(failReason, PRES_RETCODE_NOT_ENABLED);
        return 0;
    }
    JIXOsapiSemaphore_take(semaphore, &NO_WAIT); /* design note 3 */
    r->historicalDataSemaphore = nullptr;
    const int32_t state = r->reader.state;
    frame.finish();
    if (failed || status == JIX_OSAPI_SEMAPHORE_STATUS_ERROR) return 0;
    if (state != PRES_PS_ENTITY_STATE_ENABLED) {
        setReason(failReason, PRES_RETCODE_NOT_ENABLED);
        return 0;
    }
    if (status == JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
        setReason(failReason, PRES_RETCODE_TIMEOUT);
        return 0;
    }
    return 1;
}
