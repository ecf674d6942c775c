/* PRESEventThread: the shared event thread of the publication side.
 *
 * Design notes
 * States: zeroed -> initialized (count 1, thread running; initialize) ->
 * shared (count above 1; increaseReferenceCount) -> stopping (shutdown) ->
 * stopped (the thread's onStopped gives the semaphore; waitForShutdown
 * takes it and gives it back) -> finalized (fields empty; finalize), which may be
 * initialized again.
 * 1. A record with a generator is initialized: initialize leaves it alone,
 *    so a second user's call is harmless.
 * 2. Initialization builds timer, semaphore, listeners, generator in that
 *    order and on any failure calls finalize, which frees what exists.
 * 3. The timer and the semaphore outlive the generator: finalize refuses
 *    while the generator's thread still runs, since the thread sleeps on
 *    the timer and gives the semaphore as its last acts. */
#include "presentation/EventThread.h"

#include "presentation/PresentationLog.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_COMMON;

#define logError(CONTEXT, ...) \
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, (CONTEXT), __VA_ARGS__)

}  // namespace

/* ========================================================================
 * Initialization and finalization */

void PRESEventThread_zero(PRESEventThread *t)
{
    std::memset(t, 0, sizeof *t);
}

int PRESEventThread_initialize(PRESEventThread *t, const char *threadName,
                               REDAWorkerFactory *workerFactory, JIXClock *clock,
                               JIXOsapiThreadFactory *threadFactory,
                               const JIXEventActiveGeneratorProperty *threadProperty,
                               JIXEventGeneratorListener_onEventFunction eventFunction,
                               int32_t compareLength, REDAWorker *worker)
{
    static const char *const context = "PRESEventThread_initialize";
    if (t->generator != nullptr) return 1;
    t->timer = JIXEventSmartTimer_new();
    if (t->timer == nullptr) {
        logError(context, &JIX_LOG_CREATION_FAILURE_s, "timer");
        return 0;
    }
    t->stoppedSemaphore = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (t->stoppedSemaphore == nullptr) {
        logError(context, &JIX_LOG_CREATION_FAILURE_s, "binary semaphore");
        PRESEventThread_finalize(t, worker);
        return 0;
    }
    std::memset(&t->stoppedListener, 0, sizeof t->stoppedListener);
    t->stoppedListener.onStopped = PRESEventThread_onStoppedEvent;
    t->stoppedListener.onStoppedParam = t;
    t->eventListener.onEvent = eventFunction;
    t->generator = JIXEventActiveGenerator_new(threadName, workerFactory, clock, t->timer,
                                               &t->stoppedListener, threadProperty,
                                               threadFactory, worker);
    if (t->generator == nullptr) {
        logError(context, &JIX_LOG_CREATION_FAILURE_s, "event generator");
        PRESEventThread_finalize(t, worker);
        return 0;
    }
    t->compareLength = compareLength;
    t->referenceCount = 1;
    return 1;
}

int PRESEventThread_finalize(PRESEventThread *t, REDAWorker *worker)
{
    if (t->generator != nullptr) {
        if (!JIXEventActiveGenerator_delete(t->generator, worker)) {
            logError("PRESEventThread_finalize", &JIX_LOG_DESTRUCTION_FAILURE_s,
                     "event generator");
            return 0;
        }
        t->generator = nullptr;
    }
    JIXEventSmartTimer_delete(t->timer);
    t->timer = nullptr;
    JIXOsapiSemaphore_delete(t->stoppedSemaphore);
    t->stoppedSemaphore = nullptr;
    return 1;
}

/* ========================================================================
 * Operations */

int PRESEventThread_postEvent(PRESEventThread *t, const JIXNtpTime *time,
                              const JIXNtpTime *snooze, const void *storage)
{
    if (t->generator == nullptr) return 0;
    JIXEventGenerator *g = &t->generator->base;
    return g->postEvent(g, time, snooze, &t->eventListener, storage, t->compareLength);
}

void PRESEventThread_increaseReferenceCount(PRESEventThread *t) { ++t->referenceCount; }

int32_t PRESEventThread_getReferenceCount(const PRESEventThread *t) { return t->referenceCount; }

int PRESEventThread_decreaseReference(PRESEventThread *t)
{
    --t->referenceCount;
    return t->referenceCount == 0;
}

int PRESEventThread_shutdown(PRESEventThread *t, REDAWorker *worker)
{
    if (t->generator == nullptr) return 1;
    if (!JIXEventActiveGenerator_shutdown(t->generator, worker)) {
        logError("PRESEventThread_shutdown", &JIX_LOG_DESTRUCTION_FAILURE_s, "event generator");
        return 0;
    }
    return 1;
}

int PRESEventThread_waitForShutdown(PRESEventThread *t, const JIXNtpTime *timeout)
{
    static const char *const context = "PRESEventThread_waitForShutdown";
    if (t->generator == nullptr || t->stoppedSemaphore == nullptr || timeout == nullptr) {
        return 1;
    }
    const int status = JIXOsapiSemaphore_take(t->stoppedSemaphore, timeout);
    if (status == JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        /* The thread gives the semaphore once: given back, the stop stays
         * reported to a later wait (a release retried after its wait). */
        JIXOsapiSemaphore_give(t->stoppedSemaphore);
        return 1;
    }
    if (status == JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
        logError(context, &JIX_LOG_ANY_FAILURE_s, "wait for shutdown timed out");
    } else {
        logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
    }
    return 0;
}

void PRESEventThread_onStoppedEvent(void *, void *param, REDAWorker *)
{
    PRESEventThread *t = static_cast<PRESEventThread *>(param);
    if (JIXOsapiSemaphore_give(t->stoppedSemaphore) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        logError("PRESEventThread_onStoppedEvent", &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}
