/* The active facade's thread and active-object accounting, the state
 * word's store, the facade area and the clean-up wake-up: what both the
 * facade's creation and shut-down (ActiveFacade.cpp) and its receive
 * threads (ActiveFacadeReceiver.cpp) use. The lowest file of the facade:
 * it calls neither. */
#include "reliability/ActiveFacade.h"
#include "reliability/ActiveFacadeImpl.h"

#include "reliability/CommendLog.h"

#include "datastruct/Worker.h"

using namespace jix_active_facade;

const char *const COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME = "RCV";

/* ------------------------------------------------------------------------
 * Helpers shared with the receive threads */

namespace jix_active_facade {

void storeState(COMMENDActiveFacade *me, int32_t state)
{
    __atomic_store_n(&me->state, state, __ATOMIC_RELEASE);
}

bool enterArea(COMMENDActiveFacade *me, const char *context, REDAWorker *worker)
{
    if (REDAWorker_enterExclusiveArea(worker, nullptr, me->head.exclusiveArea)) return true;
    ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
               REDAWorker_getName(worker));
    return false;
}

bool leaveArea(COMMENDActiveFacade *me, const char *context, REDAWorker *worker)
{
    if (REDAWorker_leaveExclusiveArea(worker, nullptr, me->head.exclusiveArea)) return true;
    ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
               REDAWorker_getName(worker));
    return false;
}

int wakeDatabaseCleanup(COMMENDActiveFacade *me)
{
    JIXEventTimer *timer = me->activeDatabase != nullptr ? me->activeDatabase->timer : nullptr;
    if (timer == nullptr || timer->wakeup == nullptr) return 0;
    return timer->wakeup(timer);
}

}  // namespace jix_active_facade

/* ------------------------------------------------------------------------
 * Accounting */

void COMMENDActiveFacade_incrementActiveObjectCount(COMMENDActiveFacade *me, const char *context,
                                                    REDAWorker *)
{
    const int32_t now = ++me->activeObjectCount;
    ACTIVE_LOG(JIX_LOG_BIT_LOCAL, context, &JIX_LOG_REFERENCE_COUNT_sd, "active object count",
               static_cast<int>(now));
}

void COMMENDActiveFacade_incrementThreadCount(COMMENDActiveFacade *me, const char *context,
                                              REDAWorker *)
{
    const int32_t now = ++me->threadCount;
    ACTIVE_LOG(JIX_LOG_BIT_LOCAL, context, &JIX_LOG_REFERENCE_COUNT_sd, "thread count",
               static_cast<int>(now));
}

void COMMENDActiveFacade_onStopped(void *, void *facade, REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_onStopped";
    COMMENDActiveFacade *me = facadeOf(facade);
    if (!enterArea(me, context, worker)) return;
    const int32_t now = --me->activeObjectCount;
    ACTIVE_LOG(JIX_LOG_BIT_LOCAL, context, &JIX_LOG_REFERENCE_COUNT_sd, "active object count",
               static_cast<int>(now));
    leaveArea(me, context, worker);
}

void COMMENDActiveFacade_threadStarted(COMMENDActiveFacade *me, REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_threadStarted";
    if (!enterArea(me, context, worker)) return;
    COMMENDActiveFacade_incrementThreadCount(me, context, worker);
    leaveArea(me, context, worker);
}

void COMMENDActiveFacade_threadStopped(COMMENDActiveFacade *me, REDAWorker *worker)
{
    static const char *const context = "COMMENDActiveFacade_threadStopped";
    if (!enterArea(me, context, worker)) return;
    const int32_t now = --me->threadCount;
    if (now < 0) ACTIVE_LOG(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_INVARIANCE_VIOLATION);
    ACTIVE_LOG(JIX_LOG_BIT_LOCAL, context, &JIX_LOG_REFERENCE_COUNT_sd, "thread count",
               static_cast<int>(now));
    leaveArea(me, context, worker);
}

namespace jix_active_facade {

void reportStarted(COMMENDActiveFacade *me, REDAWorker *worker)
{
    const COMMENDActiveFacadeThreadListener *l = me->threadListener;
    if (l != nullptr && l->onStarted != nullptr) l->onStarted(me, l->onStartedData, worker);
}

void reportStopped(COMMENDActiveFacade *me, REDAWorker *worker)
{
    const COMMENDActiveFacadeThreadListener *l = me->threadListener;
    if (l != nullptr && l->onStopped != nullptr) l->onStopped(me, l->onStoppedData, worker);
}

}  // namespace jix_active_facade

void COMMENDActiveFacade_onStartedWithThreadListener(void *, void *facade, REDAWorker *worker)
{
    COMMENDActiveFacade *me = facadeOf(facade);
    reportStarted(me, worker);
    COMMENDActiveFacade_threadStarted(me, worker);
}

void COMMENDActiveFacade_onDispatcherStartedWithThreadListener(JIXEventJobDispatcher *,
                                                               void *facade, REDAWorker *worker)
{
    COMMENDActiveFacade *me = facadeOf(facade);
    reportStarted(me, worker);
    COMMENDActiveFacade_threadStarted(me, worker);
}

void COMMENDActiveFacade_onStoppedWithThreadListener(void *source, void *facade, REDAWorker *worker)
{
    COMMENDActiveFacade *me = facadeOf(facade);
    reportStopped(me, worker);
    /* The event generator is an active object as well as a thread. */
    COMMENDActiveFacade_onStopped(source, facade, worker);
    COMMENDActiveFacade_threadStopped(me, worker);
}

void COMMENDActiveFacade_onDispatcherStoppedWithThreadListener(JIXEventJobDispatcher *,
                                                               void *facade, REDAWorker *worker)
{
    COMMENDActiveFacade *me = facadeOf(facade);
    reportStopped(me, worker);
    COMMENDActiveFacade_threadStopped(me, worker);
}
