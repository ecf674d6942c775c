/* PsWriterBatch: the flush of a writer's batch in progress and the
 * explicit flush (PsWriterBatch.h).
 *
 * Design notes.
 * 1. While the history driver and the writer services run, they open
 *    the writer's record through cursors of their own. The flush enters
 *    the record's area once more on its own account and ends its
 *    cursor's modification around those calls (as the write road does),
 *    and leaves that entry before it waits, so the thread that makes
 *    room can enter.
 * 2. The flushed batch samples land in the record's write outputs (one
 *    slot per session, as the plain write's), so a flush needs nothing of
 *    its own once the writer is enabled. Each goes to the services
 *    through the write road's hand-off, with the batch's priority (the
 *    highest of its samples') as its send priority; a failed hand-off
 *    returns that sample and the later ones to the history, not handed
 *    on.
 * 3. Batch samples carry no writer-side filter verdicts: readers of a
 *    batching writer filter on reception. Each hand-off gives the
 *    services a filter record whose every result is marked not evaluated
 *    (not an all-zero one, which would claim that every reader's filter
 *    passed samples no filter looked at), and the word the best-effort
 *    service may change is carried from sample to sample of the flush.
 * 4. With each flushed batch the history reports its session's first
 *    available sequence number and first available virtual number; they
 *    become the session's values that the hand-off gives the writer
 *    services, so a batch heartbeat announces the range the history
 *    holds (a reliable reader refuses a first virtual number of 0).
 * 5. A writer whose readers send no positive acknowledgments paces its
 *    flushes as its writes: once enough samples wait for their keep
 *    duration, a successful flush busy-waits the pacing duration with the
 *    publisher's area left, then opens the record again. The wait for
 *    room (PRESPsReaderWriter_blockWriter) waits at most until the first
 *    non-reclaimable sample's keep duration ends.
 * 6. A batch of an asynchronous reliable writer goes out as one sample
 *    job. With the writer's sample job group full and no time left to
 *    wait for a slot (a flush that may not block, or max_blocking_time
 *    used up), the flush answers the time-out before it takes the batch
 *    out of the history, as it does for a full history: the batch stays
 *    in progress with its flush pending, for the next batched write, the
 *    flush-delay event or an explicit flush. Taken out, it would go back
 *    to the history unsent when its job could not be defined, and the
 *    flush would fail as an error. */
#include "presentation/PsWriterBatch.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/WriterHistoryDriver.h"

#include "platform/Heap.h"
#include "platform/Log.h"
#include "reliability/FilterStatus.h"
#include "writer_history/WriterHistorySessionManager.h"

#include <cstring>

namespace {

constexpr const char *FLUSH_CONTEXT = "PRESPsWriter_flushBatchWithCursor";
constexpr const char *INTERNAL_CONTEXT = "PRESPsWriter_flushBatchInternal";
constexpr int SUBMODULE = PRES_SUBMODULE_MASK_PS_SERVICE;

const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

void setReason(int32_t *failReason, int32_t code)
{
    if (failReason != nullptr) *failReason = code;
}

void warn(const JIXLogMessageRecord &format, const char *what)
{
    PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, FLUSH_CONTEXT, &format, what);
}

/* The facade's internal clock, which flushes are timed by. */
JIXClock *flushClock(PRESPsService *service)
{
    JIXClock *clock = nullptr;
    JIXClock *externalClock = nullptr;
    PRESPsWriter_getClocks(service, &clock, &externalClock);
    return clock;
}

JIXNtpTime clockNow(PRESPsService *service) { return PRESPsWriter_readClock(flushClock(service)); }

/* The record open again, with the writer still enabled. Returns: the
 * record, or NULL (logged). */
PRESPsServiceWriterRW *reopen(PRESPsWriterRecordHold &hold, PRESPsServiceWriterRW *rw)
{
    if (!hold.callIn()) return nullptr;
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, FLUSH_CONTEXT);
        return nullptr;
    }
    return rw;
}

/* The driver's verdict on a failed flush. Returns: true to block. */
bool mapFailure(int32_t reason, int32_t *failReason, bool *success)
{
    switch (reason) {
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_SN_ORDER:
        warn(JIX_LOG_ANY_FAILURE_s, "sequence number order");
        setReason(failReason, PRES_RETCODE_OUT_OF_ORDER_SN);
        return false;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER:
        warn(JIX_LOG_ANY_FAILURE_s, "timestamp order");
        setReason(failReason, PRES_RETCODE_OUT_OF_ORDER);
        return false;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_LIFESPAN_EXPIRED:
        *success = true; /* expired before it was sent: nothing to hand on */
        return false;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_RESOURCE_CONTENTION:
        warn(JIX_LOG_ANY_s, "unexpected outstanding loans");
        return true;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_OUT_OF_RESOURCES:
        warn(JIX_LOG_ANY_s, "collator out of resources");
        setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
        return false;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_NOT_FOUND:
        warn(JIX_LOG_ANY_FAILURE_s, "collator write no instance");
        setReason(failReason, PRES_RETCODE_BAD_PARAMETER);
        return false;
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_HISTORY_FULL:
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_HISTORY_FULL:
    case PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL:
        return true;
    default:
        PRESPsService_logError(FLUSH_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "collator addWrite");
        return false;
    }
}

/* The two first-available numbers the history reports per flushed batch
 * (design note 4): inline for the usual few sessions, on the heap past
 * them. */
class FlushedNumbers {
public:
    explicit FlushedNumbers(int32_t capacity)
    {
        if (capacity <= INLINE) return;
        if (JIXOsapiHeap_allocateArray(&heapFirst, capacity, REDASequenceNumber) == nullptr ||
            JIXOsapiHeap_allocateArray(&heapSecond, capacity, REDASequenceNumber) == nullptr) {
            PRESPsService_logError(FLUSH_CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                                   capacity, static_cast<int>(sizeof(REDASequenceNumber)));
            failed = true;
            return;
        }
        first = heapFirst;
        second = heapSecond;
    }
    ~FlushedNumbers()
    {
        if (heapFirst != nullptr) JIXOsapiHeap_freeArray(heapFirst);
        if (heapSecond != nullptr) JIXOsapiHeap_freeArray(heapSecond);
    }
    FlushedNumbers(const FlushedNumbers &) = delete;
    FlushedNumbers &operator=(const FlushedNumbers &) = delete;

    static constexpr int32_t INLINE = 4;
    REDASequenceNumber inlineFirst[INLINE] = {};
    REDASequenceNumber inlineSecond[INLINE] = {};
    REDASequenceNumber *first = inlineFirst;   /* per flushed batch: first available */
    REDASequenceNumber *second = inlineSecond; /* per flushed batch: first available virtual */
    bool failed = false;

private:
    REDASequenceNumber *heapFirst = nullptr;
    REDASequenceNumber *heapSecond = nullptr;
};

/* Returns the flushed samples from slot from on to the driver. */
void returnSamples(PRESPsServiceWriterRW *rw, uint32_t from, uint32_t count, REDAWorker *worker)
{
    PRESPsWriterWriteState &w = rw->write;
    for (uint32_t i = from; i < count; ++i) {
        if (w.samples[i] == nullptr) continue;
        PRESWriterHistoryDriver_finish(rw->historyDriver, w.samples[i], worker);
        w.samples[i] = nullptr;
    }
}

/* The record open again after a call out; when it cannot be (logged),
 * the flushed samples from slot from on go back to the history all the
 * same: the flush's own entry of the area, which they were lent under,
 * still guards the history. Returns: the record, or NULL. */
PRESPsServiceWriterRW *reopenOrReturn(PRESPsWriterRecordHold &hold, PRESPsServiceWriterRW *rw,
                                      uint32_t from, uint32_t count, REDAWorker *worker)
{
    PRESPsServiceWriterRW *open = reopen(hold, rw);
    if (open == nullptr && hold.entered) {
        hold.callOut();
        returnSamples(rw, from, count, worker);
    }
    return open;
}

/* Hands flushed samples 0 .. count - 1 to the services (design note 2).
 * Returns: 1, or 0 (logged) with the rest returned; *rwInOut NULL when
 * the record could not be opened again. */
int handOn(PRESPsService *service, PRESPsServiceWriterRW **rwInOut, PRESPsWriterRecordHold &hold, uint32_t count,
           const FlushedNumbers &numbers, const JIXNtpTime &remaining, const JIXNtpTime &now,
           REDAWorker *worker)
{
    PRESPsServiceWriterRW *rw = *rwInOut;
    COMMENDFilterStatus unevaluated; /* design note 3 */
    std::memset(&unevaluated, 0, sizeof unevaluated);
    unevaluated.state = ~0u;
    int32_t savedWord = 0;
    for (uint32_t i = 0; i < count; ++i) {
        PRESPsWriterWriteState &w = rw->write;
        void *sample = w.samples[i];
        if (sample == nullptr) continue;
        const int32_t s = w.sessionIndexes[i];
        const auto *h = static_cast<const WriterHistorySessionSample *>(sample);
        const REDASequenceNumber sn = h->sn;
        const REDASequenceNumber virtualSn = h->virtualSn;
        REDASequenceNumber firstUnacked = {0, 0};
        if (s >= 0 && s < rw->sessions.count) {
            rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN][s] = numbers.first[i];
            rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_VIRTUAL_SN][s] =
                numbers.second[i];
        }
        PRESPsWriter_setSendSchedule(rw, now, PRESWriterHistoryDriver_getBatchPriority(sample));
        hold.callOut();
        int ok = PRESPsWriter_writeCommendSampleWith(service, &firstUnacked, rw, sample, s, nullptr,
                                                     0, &unevaluated, 1, &savedWord, &remaining,
                                                     &now, worker);
        PRESPsWriter_clearSendSchedule(rw);
        if (ok && rw->qos.reliable && (firstUnacked.high != 0 || firstUnacked.low != 0) &&
            !PRESPsService_firstUnackedSnChanged(service, rw, nullptr, &firstUnacked, s, nullptr, 0,
                                                 worker)) {
            PRESPsService_logError(FLUSH_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "srw update first unacked sn");
            ok = 0;
        }
        PRESWriterHistoryDriver_finish(rw->historyDriver, sample, worker);
        w.samples[i] = nullptr;
        rw = reopenOrReturn(hold, rw, i + 1, count, worker);
        *rwInOut = rw;
        if (rw == nullptr) return 0;
        if (!ok) {
            hold.callOut();
            returnSamples(rw, i + 1, count, worker);
            rw = reopen(hold, rw);
            *rwInOut = rw;
            return 0;
        }
        if (s >= 0 && s < rw->write.capacity && REDASequenceNumber_isAfter(sn, rw->write.highestSn[s])) {
            rw->write.highestSn[s] = sn;
        }
        if (REDASequenceNumber_isAfter(virtualSn, rw->write.highestSecondSn)) {
            rw->write.highestSecondSn = virtualSn;
        }
    }
    return 1;
}

}  // namespace

int PRESPsWriter_flushBatchWithCursor(int32_t *failReason, PRESPsService *service,
                                      PRESPsServiceWriterRW *rw, REDACursor *cursor, int blocking,
                                      int cancelEvent, const JIXNtpTime *start,
                                      REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (rw == nullptr || rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, FLUSH_CONTEXT);
        return 0;
    }
    /* the batch in progress needs job room as a write does (design note
     * 6), waited for with the record closed before the flush takes it out
     * of the history */
    if (PRESWriterHistoryDriver_getBatchInProgress(rw->historyDriver, nullptr) != nullptr) {
        if (blocking && start != nullptr) {
            rw = PRESPsWriter_awaitSampleJobRoom(service, cursor, rw, *start, flushClock(service),
                                                 FLUSH_CONTEXT, worker);
            if (rw == nullptr) return 0;
        }
        if (!PRESPsWriter_hasSampleJobRoom(service, rw, worker)) {
            if (blocking) warn(JIX_LOG_ANY_s, "max blocking time expired");
            setReason(failReason, PRES_RETCODE_TIMEOUT);
            PRESPsReaderWriter_logTrailingReaderRemote(service, rw, worker);
            return 0;
        }
    }
    FlushedNumbers numbers(rw->write.capacity);
    if (numbers.failed) return 0;
    PRESPsWriterRecordHold hold;
    if (!hold.take(cursor, worker, FLUSH_CONTEXT)) return 0;
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    const bool turbo = PRESWriterHistoryDriver_isTurboModeEnabled(driver) != 0;
    const bool keepLast = rw->qos.history.kind == 0;
    const JIXNtpTime &maxBlocking = rw->qos.maxBlockingTime;
    const bool zeroBlocking = maxBlocking.sec == 0 && maxBlocking.frac == 0;
    const JIXNtpTime begin = start != nullptr ? *start : INFINITE_TIME;
    int skipSendWindow = keepLast && zeroBlocking ? 1 : 0;
    JIXOsapiSemaphore *semaphore = nullptr;
    REDACursor *semaphoreCursors[2] = {};
    int semaphoreCursorCount = 0;
    REDACursor *semaphoreCursor = nullptr;
    REDAWeakReference semaphoreReference = REDA_WEAK_REFERENCE_INVALID;
    JIXNtpTime blocked = {0, 0};
    JIXNtpTime now = clockNow(service);
    uint32_t count = 0;
    bool flushed = false;
    bool spun = false; /* the auto-throttle spins once per call */
    int ok = 0;

    for (;;) {
        now = clockNow(service);
        PRESPsWriterQueueCounts before;
        if (rw->qos.reliable) before = PRESPsWriter_getQueueCounts(driver);
        if (!spun) spun = PRESPsWriter_throttle(service, rw, before.largest, &now) != 0;
        int32_t reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
        count = 0;
        hold.callOut();
        const int done = PRESWriterHistoryDriver_flush(driver, &reason, numbers.first, numbers.second,
                                                       rw->write.samples, &count,
                                                       rw->write.sessionIndexes, nullptr,
                                                       skipSendWindow, worker);
        rw = reopenOrReturn(hold, rw, 0, count, worker);
        if (rw == nullptr) break;
        if (rw->qos.reliable) {
            const PRESPsWriterQueueCounts after = PRESPsWriter_getQueueCounts(driver);
            rw->queue.lastFlushFull =
                !done && reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_HISTORY_FULL ? 1 : 0;
            PRESPsService_checkReliableQueueStatusAround(service, rw, before, after, worker);
            rw->queue.previousFlushFull = rw->queue.lastFlushFull;
        }
        if (done) {
            flushed = true;
            break;
        }
        bool expired = false;
        if (!mapFailure(reason, failReason, &expired)) {
            ok = expired ? 1 : 0;
            break;
        }
        /* no room: block when allowed */
        if (zeroBlocking || !blocking) {
            if (zeroBlocking && blocking) warn(JIX_LOG_ANY_s, "max blocking time expired");
            setReason(failReason, PRES_RETCODE_TIMEOUT);
            PRESPsReaderWriter_logTrailingReaderRemote(service, rw, worker);
            break;
        }
        if (semaphore == nullptr) {
            semaphore = PRESPsReaderWriter_obtainSemaphore(service, &semaphoreCursor,
                                                           &semaphoreReference, semaphoreCursors,
                                                           &semaphoreCursorCount, worker);
            if (semaphore == nullptr) {
                PRESPsService_logError(FLUSH_CONTEXT, &JIX_LOG_GET_FAILURE_s, "semaphore");
                break;
            }
        }
        hold.leave();
        const JIXNtpTime attempt = now;
        const int again = PRESPsReaderWriter_blockWriter(service, failReason, cursor, rw, semaphore,
                                                         &semaphoreReference, &begin, &now, worker);
        if (turbo) blocked = JIXNtpTime_addSaturating(blocked, JIXNtpTime_subtract(clockNow(service), attempt));
        if (!again) {
            hold.modifying = false; /* closed, or left to the caller's finish */
            rw = nullptr;
            break;
        }
        if (!hold.enter()) {
            PRESPsService_logError(FLUSH_CONTEXT, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                                   REDAWorker_getName(worker));
            rw = nullptr;
            break;
        }
        rw = reopen(hold, rw);
        if (rw == nullptr) break;
        driver = rw->historyDriver;
        skipSendWindow =
            keepLast && reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL ? 1 : 0;
    }

    if (flushed && rw != nullptr) {
        rw->write.lastWriteTime = now;
        ok = 1;
        /* the batch is gone: its flush-delay event waits for the next */
        if (cancelEvent && !JIXNtpTime_isInfinite(rw->effectiveBatch.maxFlushDelay) &&
            !PRESPsWriter_postFlushDelayEvent(service, rw, INFINITE_TIME, FLUSH_CONTEXT)) {
            ok = 0;
        }
        if (ok && (rw->writer.guid.objectId & 0x80u) == 0 && service->participant != nullptr) {
            PRESParticipant_updateLivelinessI(service->participant, &now);
        }
        if (ok && count > 0) {
            if (turbo && !PRESWriterHistoryDriver_updateTurboModeCurrentBlockingTime(driver, &blocked)) {
                PRESPsService_logError(FLUSH_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "updateTurboModeCurrentBlockingTime");
                ok = 0;
            }
            JIXNtpTime remaining = {0, 0};
            if (blocking && JIXNtpTime_isInfinite(maxBlocking)) {
                remaining = INFINITE_TIME;
            } else if (blocking && start != nullptr) {
                const JIXNtpTime elapsed = JIXNtpTime_subtract(now, *start);
                if (JIXNtpTime_compare(elapsed, maxBlocking) < 0) {
                    remaining = JIXNtpTime_subtract(maxBlocking, elapsed);
                }
            }
            if (ok && !handOn(service, &rw, hold, count, numbers, remaining, now, worker)) ok = 0;
        }
    }
    /* keep-duration pacing after a flush, also one with nothing to hand
     * on (design note 5) */
    JIXNtpTime pauseEnd;
    if (ok && rw != nullptr && PRESPsWriter_keepDurationPauseEnd(rw, clockNow(service), &pauseEnd)) {
        hold.callOut();
        hold.leave();
        while (JIXNtpTime_compare(clockNow(service), pauseEnd) < 0) {
        }
        if (!hold.enter()) {
            PRESPsService_logError(FLUSH_CONTEXT, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                                   REDAWorker_getName(worker));
            rw = nullptr;
            ok = 0;
        } else {
            rw = reopen(hold, rw);
            if (rw == nullptr) ok = 0;
        }
    }
    /* samples the flush made and did not hand on go back */
    if (rw != nullptr && count > 0) {
        hold.callOut();
        returnSamples(rw, 0, count, worker);
        if (reopen(hold, rw) == nullptr) ok = 0;
    }
    hold.leave();
    if (semaphore != nullptr &&
        !PRESPsReaderWriter_returnSemaphore(service, semaphore, semaphoreCursor, worker)) {
        PRESPsService_logError(FLUSH_CONTEXT, &JIX_LOG_ANY_s, "return semaphore");
        ok = 0;
    }
    while (semaphoreCursorCount > 0) REDACursor_finish(semaphoreCursors[--semaphoreCursorCount]);
    return ok;
}

int PRESPsWriter_flushBatchInternal(PRESPsWriter *writer, int32_t *failReason, int blocking,
                                    REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (writer == nullptr || writer->service == nullptr) {
        PRESPsService_logError(INTERNAL_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESPsService *service = writer->service;
    const JIXNtpTime start = clockNow(service);
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, INTERNAL_CONTEXT, worker);
    REDACursor *cursor = nullptr;
    auto *rw = static_cast<PRESPsServiceWriterRW *>(
        PRESPsService_openRecordOnFrame(frame, service->writerCursor[0], &writer->selfWR,
                                        PRES_PS_SERVICE_TABLE_NAME_WRITER, &cursor));
    if (rw == nullptr) return 0;
    const int ok = PRESPsWriter_flushBatchWithCursor(failReason, service, rw, cursor, blocking, 1,
                                                     &start, worker);
    if (ok) {
        REDACursor_finishReadWriteArea(cursor);
        setReason(failReason, PRES_RETCODE_OK);
    } else if (failReason == nullptr || *failReason != PRES_RETCODE_TIMEOUT) {
        PRESPsService_logError(INTERNAL_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "error flushing batch");
    }
    frame.finish();
    return ok;
}
