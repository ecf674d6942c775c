/* Smart and polled timers. */
#include "event/EventTimer.h"

#include "event/EventLog.h"

#include "platform/Heap.h"
#include "platform/Thread.h"

#include <cstring>

/* ------------------------------------------------------------------------
 * Smart timer */

JIXEventTimer *JIXEventSmartTimer_new()
{
    JIXEventTimer *timer = nullptr;
    if (JIXOsapiHeap_allocateStructure(&timer, JIXEventTimer) == nullptr) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_SMART_TIMER,
                              &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXEventTimer)));
        return nullptr;
    }
    // Callers sleep and wake through these slots without knowing the kind, but deletion has no
    // slot: the owner must remember which kind it created and call the matching delete.
    timer->start = JIXEventSmartTimer_start;
    timer->sleep = JIXEventSmartTimer_sleep;
    timer->wakeup = JIXEventSmartTimer_wakeup;
    timer->semaphore =
        JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (timer->semaphore == nullptr) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_SMART_TIMER,
                              &JIX_LOG_CREATION_FAILURE_s, "semaphore");
        // The slots are set and the semaphore is null at this point, so the ordinary delete also
        // serves to release the half-built timer.
        JIXEventSmartTimer_delete(timer);
        return nullptr;
    }
    return timer;
}

void JIXEventSmartTimer_delete(JIXEventTimer *timer)
{
    if (timer == nullptr) return;
    JIXOsapiSemaphore_delete(timer->semaphore);
    // The clearing has to come before the free, while the record still belongs to this timer.
    std::memset(timer, 0, sizeof *timer);
    JIXOsapiHeap_freeStructure(timer);
}

int JIXEventSmartTimer_start(JIXEventTimer *timer)
{
    (void)timer;
    return 1;
}

int JIXEventSmartTimer_sleep(JIXEventTimer *timer, const JIXNtpTime *duration)
{
    // A wake-up given before this call is kept by the binary semaphore and ends the next sleep at
    // once. Several gives before one take count as one, so a woken thread must look for all
    // pending work, not for one item per wake-up.
    int status = JIXOsapiSemaphore_take(timer->semaphore, duration);
    if (status == JIX_OSAPI_SEMAPHORE_STATUS_ERROR) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_SMART_TIMER,
                              &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    // The caller cannot tell the two cases apart from the result and has to check for itself
    // whether work is due.
    return 1; /* taken (woken) or timed out: both end the sleep normally */
}

int JIXEventSmartTimer_wakeup(JIXEventTimer *timer)
{
    if (JIXOsapiSemaphore_give(timer->semaphore) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_SMART_TIMER,
                              &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Polled timer */

JIXEventTimer *JIXEventPolledTimer_new(const JIXNtpTime *period)
{
    JIXEventTimer *timer = nullptr;
    if (JIXOsapiHeap_allocateStructure(&timer, JIXEventTimer) == nullptr) {
        JIXEventLog_exception(JIX_EVENT_SUBMODULE_MASK_POLLED_TIMER,
                              &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXEventTimer)));
        return nullptr;
    }
    timer->start = JIXEventPolledTimer_start;
    timer->sleep = JIXEventPolledTimer_sleep;
    timer->wakeup = JIXEventPolledTimer_wakeup;
    timer->semaphore = nullptr;
    // The period is copied, so the caller's value may go out of scope after the call.
    timer->period = period != nullptr ? *period : JIXNtpTime{0, 0x80000000u};
    return timer;
}

void JIXEventPolledTimer_delete(JIXEventTimer *timer)
{
    if (timer == nullptr) return;
    std::memset(timer, 0, sizeof *timer);
    JIXOsapiHeap_freeStructure(timer);
}

int JIXEventPolledTimer_start(JIXEventTimer *timer)
{
    (void)timer;
    return 1;
}

int JIXEventPolledTimer_sleep(JIXEventTimer *timer, const JIXNtpTime *duration)
{
    (void)duration; /* a polled timer always sleeps exactly its period */
    // The slot's duration argument has no effect here: with a period of 0.5 s, a request to sleep
    // 0.1 s still takes 0.5 s.
    if (!JIXOsapiThread_sleep(&timer->period)) {
        // The formatted time needs 20 octets with its terminator, so 24 are enough. The text lives
        // on this stack frame and is valid just for the log call below.
        char text[24];
        JIXEventLog_exception(
            JIX_EVENT_SUBMODULE_MASK_POLLED_TIMER, &JIX_LOG_SLEEP_FAILURE_s,
            JIXEventLog_formatTime(text, sizeof text, timer->period.sec,
                                   timer->period.frac));
        return 0;
    }
    return 1;
}

int JIXEventPolledTimer_wakeup(JIXEventTimer *timer)
{
    (void)timer;
    // Success here does not mean that the sleeper was woken. It notices new work when its current
    // period ends.
    return 1;
}
