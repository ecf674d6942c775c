/* Reliable writer send window and acknowledgment-delay events.
 *
 * Design notes.
 * 1. Window arithmetic is done in 64 bits and the result held inside
 *    [minSendWindowSize, maxSendWindowSize]: size x factor overflows 32
 *    bits for windows above about 20 million.
 * 2. Mode 0 (writes per repair): a period whose ratio is below the
 *    threshold counts in sendWindowRatioCounter; the third such period in
 *    a row shrinks the window and holds the next resize off for two update
 *    periods (sendWindowCounters keeps that time). Any other period grows.
 * 3. Mode 1 (NACKs): a period with new NACKs (the statistics'
 *    received_nack_count above sendWindowMark) shrinks, else grows.
 * 4. Keep durations scale by factor x 655 / 65536 (655/65536 ~ 1/100) on
 *    the 32.32 value, exactly (a 96-bit product), truncating.
 * 5. The acknowledgment-delay event ends only where it clears
 *    ackStateEventPosted, or for a writer that is gone: a write posts it
 *    only while the mark is clear, and without it the samples of readers
 *    without positive acknowledgments would never count as acknowledged.
 *    A writer it cannot enter (a cursor or its area refused) is tried
 *    again one second on.
 * 6. The send-window event is posted only when the writer is created: a
 *    writer it cannot enter (a cursor or its area refused) is tried again
 *    one second on, so the window keeps adapting; it ends only for a
 *    writer that is gone or being destroyed. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"

#include "platform/Log.h"

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;

int64_t clamp64(int64_t v, int64_t lo, int64_t hi)
{
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

COMMENDWriterProtocolStatistics *writerStatistics(COMMENDSrWriterServiceWriterRW *w)
{
    return w->statisticsRef != nullptr ? w->statisticsRef : &w->statistics;
}

/* Resizes in one direction; returns whether the size changed. */
bool shrink(COMMENDSrWriterServiceWriterRW *rw, int log)
{
    if (rw->sendWindowSize <= rw->minSendWindowSize) return false;
    rw->sendWindowSize =
        COMMENDSrWriterService_shrinkSendWindow(rw->sendWindowSize, rw->sendWindowDecreaseFactor,
                                                rw->minSendWindowSize, rw->maxSendWindowSize);
    /* The next written sample carries a heartbeat. */
    rw->samplesSinceHeartbeat = rw->samplesPerHeartbeat;
    if (log) {
        COMMENDLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE,
                              "COMMENDSrWriterService_resizeWindowBasedOnNacks",
                              &COMMEND_LOG_PUBLISHER_SEND_WINDOW_SIZE_DECREASED_d,
                              static_cast<int>(rw->sendWindowSize));
    }
    return true;
}

bool grow(COMMENDSrWriterServiceWriterRW *rw, int log)
{
    if (rw->sendWindowSize >= rw->maxSendWindowSize) return false;
    rw->sendWindowSize = COMMENDSrWriterService_growSendWindow(
        rw->sendWindowSize, rw->sendWindowIncreaseFactor, rw->maxSendWindowSize);
    if (log) {
        COMMENDLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE,
                              "COMMENDSrWriterService_resizeWindowBasedOnNacks",
                              &COMMEND_LOG_PUBLISHER_SEND_WINDOW_SIZE_INCREASED_d,
                              static_cast<int>(rw->sendWindowSize));
    }
    return true;
}

void reportWindow(COMMENDSrWriterServiceWriterRW *rw, const COMMENDSrWriterServiceWriterRO *ro,
                  REDAWorker *worker)
{
    const COMMENDWriterSampleListener *l = rw->sampleListener;
    if (l->onSendWindowChange != nullptr) {
        l->onSendWindowChange(l, &ro->writerHandle, &rw->samplesPerHeartbeat, rw->sendWindowSize,
                              worker);
    }
    writerStatistics(rw)->send_window_size = rw->sendWindowSize;
}

}  // namespace

const JIXLogMessageRecord COMMEND_LOG_PUBLISHER_SEND_WINDOW_SIZE_DECREASED_d = {
    0x020B2400, "send window size decreased, new value %d\n"};
const JIXLogMessageRecord COMMEND_LOG_PUBLISHER_SEND_WINDOW_SIZE_INCREASED_d = {
    0x020B2401, "send window size increased, new value %d\n"};

int32_t COMMENDSrWriterService_shrinkSendWindow(int32_t size, int32_t decreaseFactor,
                                                int32_t minSize, int32_t maxSize)
{
    if (size <= minSize) return size;
    int64_t n = static_cast<int64_t>(size) * decreaseFactor / 100;
    if (n < minSize) n = minSize;
    return static_cast<int32_t>(clamp64(n, minSize, maxSize < minSize ? minSize : maxSize));
}

int32_t COMMENDSrWriterService_growSendWindow(int32_t size, int32_t increaseFactor, int32_t maxSize)
{
    if (size >= maxSize) return size;
    const int64_t n = static_cast<int64_t>(size) * increaseFactor / 100;
    if (n <= size) return size + 1; /* size < maxSize <= INT32_MAX */
    if (n > maxSize) return maxSize;
    return static_cast<int32_t>(n);
}

JIXNtpTime COMMENDSrWriterService_scaleKeepDuration(const JIXNtpTime &duration, int32_t factor)
{
    const uint64_t value =
        (static_cast<uint64_t>(static_cast<uint32_t>(duration.sec)) << 32) | duration.frac;
    /* value x (factor x 655): a 64-bit by 32-bit product per step, carried
     * into a high word, then shifted right by 16. */
    const uint64_t steps[2] = {static_cast<uint32_t>(factor), 655u};
    uint64_t lo = value, hi = 0;
    for (uint64_t m : steps) {
        const uint64_t p0 = (lo & 0xFFFFFFFFu) * m;
        const uint64_t p1 = (lo >> 32) * m + (p0 >> 32);
        lo = (p1 << 32) | (p0 & 0xFFFFFFFFu);
        hi = hi * m + (p1 >> 32);
    }
    const uint64_t result = (lo >> 16) | (hi << 48);
    return JIXNtpTime{static_cast<int32_t>(static_cast<uint32_t>(result >> 32)),
                      static_cast<uint32_t>(result)};
}

int COMMENDSrWriterService_onSendWindowEvent(const JIXEventGeneratorListener *listener,
                                             JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                             const JIXNtpTime *now, const JIXNtpTime *,
                                             const JIXNtpTime *, const void *storage,
                                             REDAWorker *worker)
{
    static const char *const context = "COMMENDSrWriterService_onSendWindowEvent";
    /* The writer's cursor, finished at every return. */
    REDACursorFrameOf<1> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
    COMMENDSrWriterServiceEventWriter w;
    switch (COMMENDSrWriterService_enterWriterForEvent(
        COMMENDSrWriterService_ofEventListener(listener),
        static_cast<const REDAWeakReference *>(storage), frame, &w)) {
    case COMMEND_SR_WRITER_EVENT_ACCESS_OK: break;
    case COMMEND_SR_WRITER_EVENT_ACCESS_NO_CURSOR:
    case COMMEND_SR_WRITER_EVENT_ACCESS_MODIFY_FAILED:
        /* Posted only when the writer is created: it stays, one second on
         * (design note 6). */
        return JIXEventGenerator_againInOneSecond(newTime, newSnooze, *now);
    default: return 0;
    }
    COMMENDSrWriterServiceWriterRW *rw = w.rw;
    const COMMENDSrWriterServiceWriterRO *ro = w.ro;
    /* 1. Being destroyed. */
    if (rw->sampleListener == nullptr || rw->activityListener == nullptr) {
        rw->sendWindowEventPosted = 0;
        return 0;
    }
    /* 2. */
    rw->previousSendWindowSize = rw->sendWindowSize;
    const int32_t mode = ro->sendWindowMode;
    if (rw->activeReaderCount + rw->inactiveReaderCount == 0) {
        /* 3. Nobody to wait for: the largest window. */
        if (mode != COMMEND_SR_WRITER_SEND_WINDOW_MODE_NACKS &&
            rw->sendWindowSize != rw->maxSendWindowSize) {
            rw->sendWindowSize = rw->maxSendWindowSize;
            reportWindow(rw, ro, worker);
        }
    } else if (JIXNtpTime_compare(*now, rw->sendWindowCounters) > 0) {
        /* 4. */
        bool changed = false;
        if (mode == COMMEND_SR_WRITER_SEND_WINDOW_MODE_NACKS) {
            const int64_t nacks = static_cast<int64_t>(writerStatistics(rw)->received_nack_count);
            changed = nacks > rw->sendWindowMark ? shrink(rw, 1) : grow(rw, 1);
            rw->sendWindowMark = nacks;
        } else if (mode == COMMEND_SR_WRITER_SEND_WINDOW_MODE_RATIO) {
            if (rw->resentSampleCount != 0 && rw->pushedSampleCount / rw->resentSampleCount <
                                                  rw->dynamicSendWindowRatioThreshold) {
                if (++rw->sendWindowRatioCounter > 2) {
                    rw->sendWindowRatioCounter = 0;
                    changed = shrink(rw, 0);
                    rw->sendWindowCounters = JIXNtpTime_addSaturating(
                        *now, JIXNtpTime_addSaturating(rw->sendWindowUpdatePeriod,
                                                       rw->sendWindowUpdatePeriod));
                }
            } else {
                rw->sendWindowRatioCounter = 0;
                changed = grow(rw, 0);
            }
        }
        /* 5. */
        if (changed) reportWindow(rw, ro, worker);
    }
    /* 6. */
    rw->resentSampleCount = 0;
    rw->pushedSampleCount = 0;
    *newTime = JIXNtpTime_addSaturating(*now, rw->sendWindowUpdatePeriod);
    *newSnooze = JIXNtpTime{0, 0};
    return 1;
}

int COMMENDSrWriterService_onAckDelayUpdateEvent(const JIXEventGeneratorListener *listener,
                                                 JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                 const JIXNtpTime *now, const JIXNtpTime *,
                                                 const JIXNtpTime *, const void *storage,
                                                 REDAWorker *worker)
{
    static const char *const context = "COMMENDSrWriterService_onAckDelayUpdateEvent";
    /* The writer's cursor, finished at every return. */
    REDACursorFrameOf<1> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
    COMMENDSrWriterServiceEventWriter w;
    switch (COMMENDSrWriterService_enterWriterForEvent(
        COMMENDSrWriterService_ofEventListener(listener),
        static_cast<const REDAWeakReference *>(storage), frame, &w)) {
    case COMMEND_SR_WRITER_EVENT_ACCESS_OK: break;
    case COMMEND_SR_WRITER_EVENT_ACCESS_NO_CURSOR:
    case COMMEND_SR_WRITER_EVENT_ACCESS_MODIFY_FAILED:
        /* ackStateEventPosted cannot be cleared without the writer's area,
         * and while it is set no write posts the event again: it stays,
         * one second on (design note 5). */
        return JIXEventGenerator_againInOneSecond(newTime, newSnooze, *now);
    default: return 0;
    }
    COMMENDSrWriterServiceWriterRW *rw = w.rw;
    const COMMENDSrWriterServiceWriterRO *ro = w.ro;
    /* 1. No reader to serve; a writer being destroyed has none either. */
    if (rw->nonAckingReaderCount == 0 || rw->sampleListener == nullptr) {
        rw->ackStateEventPosted = 0;
        return 0;
    }
    /* 2. Adaptive shrink. */
    bool keepChanged = false;
    if (rw->adaptiveKeepDuration &&
        JIXNtpTime_compare(*now, rw->nextKeepDurationIncreaseTime) > 0 &&
        JIXNtpTime_compare(*now, rw->keepDurationAckTime) > 0) {
        rw->keepDurationAckTime = JIXNtpTime_addSaturating(*now, rw->minKeepDuration);
        if (JIXNtpTime_compare(rw->currentKeepDuration, rw->minKeepDuration) > 0) {
            rw->currentKeepDuration = COMMENDSrWriterService_scaleKeepDuration(
                rw->currentKeepDuration, rw->keepDurationDecreaseFactor);
            if (JIXNtpTime_compare(rw->currentKeepDuration, rw->minKeepDuration) < 0) {
                rw->currentKeepDuration = rw->minKeepDuration;
            }
            rw->nextKeepDurationIncreaseTime =
                JIXNtpTime_addSaturating(*now, rw->keepDurationHoldOff);
            keepChanged = true;
        }
    }
    /* 3. Samples whose keep duration elapsed. */
    bool updateFailed = false;
    if (REDASequenceNumber_compare(&rw->ackDelaySn, &rw->lastAvailableSn) <= 0) {
        const COMMENDWriterSampleListener *l = rw->sampleListener;
        if (l->onFirstNonElapsedSnUpdate == nullptr ||
            !l->onFirstNonElapsedSnUpdate(l, &ro->writerHandle, &rw->ackDelaySn, &rw->ackDelayTime,
                                          keepChanged ? &rw->currentKeepDuration : nullptr, now,
                                          worker)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s,
                                  "onFirstNonElapsedSnUpdate");
            updateFailed = true;
        } else {
            if (REDASequenceNumber_compare(&rw->ackDelaySn, &COMMEND_SR_WRITER_SN_NONE) == 0) {
                rw->ackDelaySn = rw->lastAvailableSn;
                REDASequenceNumber_plusplus(&rw->ackDelaySn);
            }
            COMMENDWriterProtocolStatistics *stats = writerStatistics(rw);
            stats->first_unelapsed_keep_duration_sample_sequence_number = rw->ackDelaySn;
            if (rw->activeReaderCount == rw->nonAckingReaderCount &&
                REDASequenceNumber_compare(&rw->firstUnackedSn, &rw->ackDelaySn) < 0) {
                rw->firstUnackedSn = rw->ackDelaySn;
                stats->first_unacknowledged_sample_sequence_number = rw->firstUnackedSn;
                for (uint32_t &word : stats->first_unacknowledged_sample_subscription_handle) {
                    word = 0;
                }
            }
            if (REDASequenceNumber_compare(&rw->ackDelaySn, &rw->lastAvailableSn) > 0) {
                rw->ackStateEventPosted = 0;
                return 0;
            }
        }
    }
    /* 4. A failed update retries one minimum keep duration from now: the
     * expiry it left may be long past, and would fire the event at once
     * again and again. */
    if (updateFailed) {
        *newTime = JIXNtpTime_addSaturating(*now, rw->minKeepDuration);
    } else if (!JIXNtpTime_isInfinite(rw->ackDelayTime)) {
        *newTime = rw->ackDelayTime;
    } else {
        *newTime = JIXNtpTime_addSaturating(rw->ackStateEventTime, rw->minKeepDuration);
    }
    rw->ackStateEventTime = *newTime;
    *newSnooze = JIXNtpTime{0, 0};
    return 1;
}
