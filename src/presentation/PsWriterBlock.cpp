/* PsWriterBlock: a writer thread waiting for room in its history, and the
 * auto-throttle spin.
 *
 * Design notes.
 * 1. The time budget of a write is measured from the write's start, so a
 *    write that blocks several times (each wake-up may find the history
 *    full again) waits max_blocking_time in all, not per block.
 * 2. A give can reach the semaphore after the take timed out and before the
 *    request is withdrawn (the giver serves the driver's requests under the
 *    publisher's area, which the woken thread is waiting to re-enter). Left
 *    on the semaphore it would end the thread's next wait at once, whatever
 *    writer that wait is for; so after withdrawing, the thread drains it
 *    with a take of zero time-out. After the withdrawal no give can come:
 *    gives happen only while a request is queued, under the same area.
 * 3. The spin's products (window x threshold, spin x factor, iterations)
 *    are formed in 64 bits and saturate, so no setting wraps them. */
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/PresentationTypes.h"

#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *OBTAIN_CONTEXT = "PRESPsReaderWriter_obtainSemaphore";
constexpr const char *RETURN_CONTEXT = "PRESPsReaderWriter_returnSemaphore";
constexpr const char *BLOCK_CONTEXT = "PRESPsReaderWriter_blockWriter";
constexpr const char *SPIN_CONTEXT = "PRESPsWriter_spin";

const JIXLogMessageRecord LOG_SPIN_INCREASED_d = {0x2178100, "increased spin time to %d\n"};
const JIXLogMessageRecord LOG_SPIN_DECREASED_d = {0x2178101, "decreased spin time to %d\n"};

const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

/* The driver's 32-octet parameter naming a semaphore record (design note 2
 * of PsServiceSemaphore.cpp). */
void unblockParameter(uint8_t (&parameter)[32], const REDAWeakReference *reference)
{
    // The octets after the reference are zeroed first, so the same reference gives the same 32
    // octets each time.
    std::memset(parameter, 0, sizeof parameter);
    std::memcpy(parameter, reference, sizeof *reference);
}

uint64_t saturatingMultiply(uint64_t a, uint64_t b)
{
    // The test divides before multiplying, so it can't overflow itself, and the check on a keeps
    // the division from dividing by zero. With a and b both 2^32, UINT64_MAX / a is 2^32 - 1, b
    // exceeds it, and the result is UINT64_MAX.
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    // UINT64_MAX - a is the room left above a; comparing b with it finds the overflow without
    // performing the addition.
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

int32_t asLogged(uint64_t value)
{
    // The spin messages print with %d, so a 64-bit spin time above INT32_MAX is shown as
    // INT32_MAX. Only the log is clamped; the stored value keeps its size.
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

JIXNtpTime clockNow(const PRESPsService *service)
{
    // A service without a clock yields time zero.
    JIXNtpTime now = {0, 0};
    if (service->clock != nullptr) service->clock->getTime(service->clock, &now);
    return now;
}

/* Re-opens the writer record after a wait. Returns: the area with the
 * writer enabled, or NULL (logged). */
PRESPsServiceWriterRW *reopenWriter(REDACursor *writerCursor, const char *context = BLOCK_CONTEXT)
{
    return PRESPsReaderWriter_reopenEnabledWriter(writerCursor, context);
}

}  // namespace

// For use after the writer's area was given up, when the writer may have been deleted in between.
// The caller must go on with the returned area and not with a pointer taken before the wait. When
// the writer is found but not enabled, NULL is returned with the area still open on the cursor,
// whose finish then ends it.
PRESPsServiceWriterRW *PRESPsReaderWriter_reopenEnabledWriter(REDACursor *writerCursor,
                                                              const char *context)
{
    auto *rw =
        static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor, nullptr));
    if (rw == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return nullptr;
    }
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, context);
        return nullptr;
    }
    return rw;
}

// Registers the calling worker's own semaphore as a record of the semaphore table, keyed by the
// semaphore's pointer. The weak reference filled in here is what blockWriter and waitForUnblock
// later pass to the driver to name the semaphore. The table is unlocked on every path once the
// cursor has started, but the cursor stays on the frame, because returnSemaphore needs it to find
// the record again.
JIXOsapiSemaphore *PRESPsReaderWriter_obtainSemaphoreOnFrame(PRESPsService *service,
                                                             REDACursorFrame &frame,
                                                             REDACursor **semaphoreCursor,
                                                             REDAWeakReference *semaphoreReference,
                                                             REDAWorker *worker)
{
    PRESPsServiceBlocking &b = service->blocking;
    REDACursor *cursor = frame.startFor(&PRES_PS_SERVICE_FRAME_LOGGER, OBTAIN_CONTEXT,
                                        b.semaphoreCursor[0], PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE,
                                        true);
    if (cursor == nullptr) return nullptr;
    *semaphoreCursor = cursor;
    // The object belongs to the worker, so one thread's successive waits share one semaphore. This
    // is why a leftover give could disturb a later wait on another writer.
    auto *semaphore =
        static_cast<JIXOsapiSemaphore *>(REDAWorker_assertObject(worker, b.semaphorePerWorker));
    if (semaphore == nullptr) {
        PRESPsService_logError(OBTAIN_CONTEXT, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        REDACursor_unlockTable(cursor);
        return nullptr;
    }
    // Whether the record was already there makes no difference: in both cases the area is set to
    // the semaphore below.
    int existed = 0;
    auto *area = static_cast<JIXOsapiSemaphore **>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, semaphoreReference, &semaphore, nullptr,
        service->blockingEA));
    if (area == nullptr) {
        PRESPsService_logError(OBTAIN_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE);
        REDACursor_unlockTable(cursor);
        return nullptr;
    }
    *area = semaphore;
    REDACursor_finishReadWriteArea(cursor);
    REDACursor_unlockTable(cursor);
    return semaphore;
}

// The variant for callers that keep a plain cursor array. The array must have room for one more
// entry at *cursorCount.
JIXOsapiSemaphore *PRESPsReaderWriter_obtainSemaphore(PRESPsService *service,
                                                      REDACursor **semaphoreCursor,
                                                      REDAWeakReference *semaphoreReference,
                                                      REDACursor **cursorStack, int *cursorCount,
                                                      REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, OBTAIN_CONTEXT, worker);
    JIXOsapiSemaphore *semaphore = PRESPsReaderWriter_obtainSemaphoreOnFrame(
        service, frame, semaphoreCursor, semaphoreReference, worker);
    /* the caller's stack finishes the started cursor, even on a failure */
    if (frame.depth() > 0) cursorStack[(*cursorCount)++] = frame.release();
    return semaphore;
}

// Undoes obtainSemaphore's registration: it locks the table again through the same cursor, finds
// the record by the semaphore's pointer and removes it. The semaphore itself is not destroyed
// here. Returns 1 only when the record was removed.
int PRESPsReaderWriter_returnSemaphore(PRESPsService *, JIXOsapiSemaphore *semaphore,
                                       REDACursor *cursor, REDAWorker *)
{
    if (!REDACursor_lockTable(cursor, nullptr)) {
        PRESPsService_logError(RETURN_CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE);
        return 0;
    }
    // Stays 0 through each failure below, so that they all reach the single unlock at the end.
    int ok = 0;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &semaphore)) {
        PRESPsService_logError(RETURN_CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE);
    } else {
        auto *area =
            static_cast<JIXOsapiSemaphore **>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (area == nullptr) {
            PRESPsService_logError(RETURN_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE);
        } else {
            *area = nullptr;
            REDACursor_finishReadWriteArea(cursor);
            ok = REDACursor_removeRecord(cursor, nullptr, nullptr);
            if (!ok) {
                PRESPsService_logError(RETURN_CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                       PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE);
            }
        }
    }
    REDACursor_unlockTable(cursor);
    return ok;
}

// Waits once, for at most what is left of the write's max blocking time. A result of 1 means that
// the wait ended and the writer's record is open again, not that there is room: the caller must
// try the write again and may have to block again. Of the failures, only the used-up budget sets
// failReason, to TIMEOUT; the others leave it as the caller set it. Pointers into the record from
// before the call must not be used after it, since the area is given up during the wait.
int PRESPsReaderWriter_blockWriter(PRESPsService *service, int32_t *failReason,
                                   REDACursor *writerCursor, PRESPsServiceWriterRW *writerRecord,
                                   JIXOsapiSemaphore *semaphore,
                                   const REDAWeakReference *semaphoreReference,
                                   const JIXNtpTime *startTime, const JIXNtpTime *nowIn,
                                   REDAWorker *worker)
{
    const JIXNtpTime now = nowIn != nullptr ? *nowIn : clockNow(service);
    const JIXNtpTime &maxBlocking = writerRecord->qos.maxBlockingTime;
    // Stays infinite when the writer has no blocking limit, and then becomes a null timeout for
    // the semaphore.
    JIXNtpTime remaining = INFINITE_TIME;
    if (!JIXNtpTime_isInfinite(maxBlocking)) {
        // An infinite start time means that no start is known, so nothing counts as used.
        // Otherwise, with a limit of 100 ms and a write begun 60 ms ago, 40 ms remain for this
        // wait.
        const JIXNtpTime elapsed = JIXNtpTime_isInfinite(*startTime)
                                       ? JIXNtpTime{0, 0}
                                       : JIXNtpTime_subtract(now, *startTime);
        // Equality counts as expired, so a limit of zero fails here at once without waiting.
        if (JIXNtpTime_compare(elapsed, maxBlocking) >= 0) {
            PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, BLOCK_CONTEXT,
                               &JIX_LOG_ANY_s, "max blocking time expired");
            if (failReason != nullptr) *failReason = PRES_RETCODE_TIMEOUT;
            PRESPsReaderWriter_logTrailingReaderRemote(service, writerRecord, worker);
            return 0;
        }
        remaining = JIXNtpTime_subtract(maxBlocking, elapsed);
    }
    PRESWriterHistoryDriver *driver = writerRecord->historyDriver;

    // With such readers, room can also appear by the passing of time, when the first sample still
    // held becomes reclaimable. The wait is therefore bounded by that moment, as no give needs to
    // come for it. If the driver leaves the time infinite, the ordinary wait below applies
    // unchanged.
    if (writerRecord->blocking.disabledPositiveAckReaderCount > 0) {
        REDASequenceNumber first;
        JIXNtpTime reclaimableAt = INFINITE_TIME;
        const int32_t session = -1;
        if (!PRESWriterHistoryDriver_getFirstNonReclaimableSn(driver, &first, &reclaimableAt, 1,
                                                              &session, worker)) {
            PRESPsService_logError(BLOCK_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "get first non reclaimable sn");
            return 0;
        }
        if (!JIXNtpTime_isInfinite(reclaimableAt)) {
            if (writerRecord->blocking.disabledPositiveAckSpinWait) {
                /* the busy-wait ends with the write's budget too (design
                 * note 1): the retry after it finds the time up */
                JIXNtpTime spinEnd = reclaimableAt;
                if (!JIXNtpTime_isInfinite(remaining)) {
                    const JIXNtpTime budgetEnd = JIXNtpTime_addSaturating(now, remaining);
                    if (JIXNtpTime_compare(budgetEnd, spinEnd) < 0) spinEnd = budgetEnd;
                }
                // The area is given up before the loop, so that other threads can use the record
                // while this one spins. This path queues no unblock request and never touches the
                // semaphore.
                REDACursor_finishReadWriteArea(writerCursor);
                // The loop runs until the clock is strictly past spinEnd; a reading equal to it
                // still spins.
                while (JIXNtpTime_compare(clockNow(service), spinEnd) <= 0) {
                }
                return reopenWriter(writerCursor) != nullptr;
            }
            const JIXNtpTime untilReclaimable = JIXNtpTime_subtract(reclaimableAt, now);
            // The wait is only ever shortened. With 500 ms of budget left and the sample
            // reclaimable in 200 ms, it becomes 200 ms; if it were reclaimable in 800 ms, the 500
            // ms would stay. A moment already past has negative seconds and leaves the budget as
            // it is.
            if (untilReclaimable.sec >= 0 && JIXNtpTime_compare(untilReclaimable, remaining) < 0) {
                remaining = untilReclaimable;
            }
        }
    }

    return PRESPsReaderWriter_waitForUnblock(service, writerCursor, driver, semaphore,
                                             semaphoreReference,
                                             JIXNtpTime_isInfinite(remaining) ? nullptr : &remaining,
                                             BLOCK_CONTEXT, worker);
}

// Queues a request with the driver, gives up the writer's area, sleeps on the semaphore and
// reopens the area. A null timeout waits without limit. Returns 1 after a give and after a
// time-out alike, with the record open; the caller finds out which by trying again.
int PRESPsReaderWriter_waitForUnblock(PRESPsService *service, REDACursor *writerCursor,
                                      PRESWriterHistoryDriver *driver, JIXOsapiSemaphore *semaphore,
                                      const REDAWeakReference *semaphoreReference,
                                      const JIXNtpTime *timeout, const char *context,
                                      REDAWorker *worker)
{
    uint8_t parameter[32];
    unblockParameter(parameter, semaphoreReference);
    PRESWriterHistoryDriverUnblockListener *target = &service->blocking.unblockListener;
    // The request must be queued while the area is still held. If the area were left first, room
    // could be made before the driver knew of this thread, and the wake-up would be lost.
    if (!PRESWriterHistoryDriver_addUnblockRequest(driver, target, parameter, worker)) {
        PRESPsService_logError(context, &JIX_LOG_ASSERT_FAILURE_s, "unblock request");
        return 0;
    }
    REDACursor_finishReadWriteArea(writerCursor);
    const int taken = JIXOsapiSemaphore_take(semaphore, timeout);
    /* A time-out is no error here: the next block finds the time up. */
    const bool failed = taken == JIX_OSAPI_SEMAPHORE_STATUS_ERROR;
    if (failed) PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);

    // Reopened even when the take failed, because the queued request can only be withdrawn through
    // the record. The failure is reported after the clean-up.
    PRESPsServiceWriterRW *rw = reopenWriter(writerCursor, context);
    if (rw == nullptr) return 0; /* destroyed: its driver and requests went with it */
    PRESWriterHistoryDriver_removeUnblockRequest(rw->historyDriver, target, parameter, worker);
    const JIXNtpTime zero = {0, 0};
    JIXOsapiSemaphore_take(semaphore, &zero); /* design note 2 */
    return failed ? 0 : 1;
}

// Converts to whole microseconds, rounded to nearest; negative seconds count as zero.
uint64_t PRESPsWriter_microsecondsOf(const JIXNtpTime &t)
{
    const uint64_t f = t.frac;
    // The shifts multiply by 1000000 / 2^20 (0.95367431640625) without a multiplication, and the
    // final shift by 12 completes the division by 2^32. Adding 2048, half of 4096, rounds. For a
    // frac of 2^31, half a second, the shifts leave 2048000000, and the result is 500000.
    const uint64_t usec = (f - (f >> 5) - (f >> 7) - (f >> 8) - (f >> 9) - (f >> 10) - (f >> 12) -
                           (f >> 13) - (f >> 14) + 2048) >>
                          12;
    const uint64_t sec = t.sec < 0 ? 0 : static_cast<uint64_t>(t.sec);
    /* A fraction rounding to a whole second carries into the seconds. */
    return sec * 1000000u + usec;
}

// Delays the writer by a busy loop whose length follows the number of unacknowledged samples:
// longer when the send window is filling, shorter when it is draining. It changes the throttle
// state in the writer's record, so the caller must have that record open. The adjustment is made
// before the spin and takes effect in the same call.
void PRESPsWriter_spin(PRESPsServiceWriterRW *writerRecord, uint32_t unacknowledged,
                       uint32_t spinsPerMicrosecond, const JIXNtpTime *now)
{
    PRESPsWriterThrottle &t = writerRecord->blocking.throttle;
    const uint32_t n = t.writeCounter++;
    uint64_t gap = 0;
    bool maySpin = true;
    if (t.slowThroughputDetection) {
        // An infinite previous write means that there is none to measure from; the gap stays 0 and
        // the spin is allowed.
        if (!JIXNtpTime_isInfinite(t.previousWrite)) {
            const JIXNtpTime since = JIXNtpTime_subtract(*now, t.previousWrite);
            gap = since.sec < 0 ? 0 : PRESPsWriter_microsecondsOf(since);
        }
        // A write that comes much later than the last spun one is not delayed further. With a
        // current spin of 10, a last gap of 50 and a delta of 20, a gap of 80 microseconds still
        // spins and 81 does not.
        maySpin = gap <= saturatingAdd(saturatingAdd(t.currentSpin, t.lastMeasuredGap),
                                       t.slowThroughputDelta);
        t.previousWrite = *now;
    }
    // A period below 1 counts as 1, which also keeps the modulo below from dividing by zero. With
    // a period of 4 the spin is adjusted when the counter is 0, 4, 8 and so on.
    const uint32_t period = t.updatePeriod < 1 ? 1 : t.updatePeriod;
    const uint64_t window = writerRecord->blocking.sendWindowSize;
    if (n % period == 0 && window > 0) {
        // Thresholds are percentages of the send window. With a window of 40 and thresholds of 50
        // and 25, more than 20 unacknowledged samples raise the spin, fewer than 10 lower it, and
        // 10 to 20 leave it alone.
        if (unacknowledged > window * t.highThreshold / 100) {
            t.currentSpin = saturatingAdd(t.currentSpin, t.spinIncrement);
            if (t.currentSpin > t.maxSpin) t.currentSpin = t.maxSpin;
            PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, SPIN_CONTEXT,
                               &LOG_SPIN_INCREASED_d, asLogged(t.currentSpin));
            // A filling window overrides the slow-throughput verdict, so this write spins even
            // after a long gap.
            maySpin = true;
        } else if (unacknowledged < window * t.lowThreshold / 100) {
            if (t.decreaseFactor < 100) {
                // Hundreds and remainder are scaled apart, so the product can't overflow for a
                // large spin. For a spin of 250 and a factor of 50, 2 * 50 gives 100 and 50 * 50 /
                // 100 gives 25, in all 125.
                t.currentSpin = t.currentSpin / 100 * t.decreaseFactor +
                                t.currentSpin % 100 * t.decreaseFactor / 100;
            } else {
                // A factor of 100 or more would not shrink the spin, so the fixed decrement is
                // used instead, stopping at 0 because the value is unsigned.
                t.currentSpin = t.currentSpin > t.spinDecrement ? t.currentSpin - t.spinDecrement
                                                                : 0;
            }
            PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, SPIN_CONTEXT,
                               &LOG_SPIN_DECREASED_d, asLogged(t.currentSpin));
        }
    }
    if (!maySpin) return;
    // Recorded only for writes that pass the check above, so a skipped write's long gap does not
    // widen the limit for the next one.
    t.lastMeasuredGap = gap;
    const uint64_t iterations = saturatingMultiply(spinsPerMicrosecond, t.currentSpin);
    /* A division and a multiplication on volatile locals, as in the body
     * JIXClock_getSpinPerMicrosecond times: the iterations per microsecond
     * it measured then take the time asked (a chained 64-bit division took
     * about 2.5 times as long). */
    volatile uint32_t three = 3;
    volatile uint32_t one = 1;
    volatile uint32_t product = 0;
    for (uint64_t i = 0; i < iterations; ++i) {
        three = 3;
        one = 1;
        product = static_cast<uint32_t>(i) * (three / one);
    }
    (void)product;
}

int PRESPsWriter_throttle(PRESPsService *service, PRESPsServiceWriterRW *rw, int32_t largest,
                          const JIXNtpTime *now)
{
    // A spin rate of zero gives no way to turn microseconds into iterations, so it counts as
    // throttling being off.
    if (!rw->blocking.throttle.enabled || service->spinPerMicrosecond == 0) return 0;
    const uint64_t spins = service->spinPerMicrosecond;
    // A negative count is passed as 0, because the plain cast would turn it into a huge backlog
    // and raise the spin.
    PRESPsWriter_spin(rw, largest < 0 ? 0u : static_cast<uint32_t>(largest),
                      spins > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(spins), now);
    // Means that throttling applied, not that time was spent: the spin may have been skipped or
    // have had no iterations.
    return 1;
}

// Tells whether a write should pause because too many samples are still held for readers with
// positive acknowledgments disabled. It does not wait itself. A pacing threshold of -1 turns the
// pause off.
int PRESPsWriter_keepDurationPauseEnd(PRESPsServiceWriterRW *rw, const JIXNtpTime &now,
                                      JIXNtpTime *end)
{
    if (rw->blocking.disabledPositiveAckReaderCount <= 0 ||
        !rw->blocking.disabledPositiveAckSpinWait || rw->queue.keepDurationPacingThreshold == -1) {
        return 0;
    }
    int32_t unacknowledged = 0;
    int32_t id = -1;
    PRESWriterHistoryDriver_getNonReclaimableCount(rw->historyDriver, &unacknowledged, 1, &id);
    // The end time is computed only once the count has reached the threshold, so the caller may
    // use it only when the result is 1.
    return unacknowledged >= rw->queue.keepDurationPacingThreshold &&
           PRESPsWriter_pacingEnd(end, now, rw->queue.keepDurationPacingDuration);
}
