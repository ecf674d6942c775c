/* What the sources of the active facade share: the state word's
 * accessors, the facade area, the clean-up wake-up, the thread listener
 * reports (ActiveFacadeAccounting.cpp) and the receive-thread table's
 * set-up and tear-down (ActiveFacadeReceiver.cpp).
 * Layer: reliability (private to the active facade). */
#ifndef RELIABILITY_ACTIVEFACADEIMPL_H
#define RELIABILITY_ACTIVEFACADEIMPL_H

#include "reliability/ActiveFacade.h"
#include "reliability/CommendLog.h"

#define ACTIVE_LOG(LEVEL, CONTEXT, ...) \
    COMMENDLog_logContext((LEVEL), COMMEND_SUBMODULE_MASK_ACTIVE_FACADE, (CONTEXT), __VA_ARGS__)

namespace jix_active_facade {

/* The facade a listener's parameter names. */
inline COMMENDActiveFacade *facadeOf(void *param)
{
    return static_cast<COMMENDActiveFacade *>(param);
}

/* Inline: the receive loop tests the state once per message. */
inline int32_t loadState(const COMMENDActiveFacade *me) /* acquire */
{
    return __atomic_load_n(&me->state, __ATOMIC_ACQUIRE);
}
void storeState(COMMENDActiveFacade *me, int32_t state); /* release */
inline bool isRunning(const COMMENDActiveFacade *me)     /* bit 0 of the state */
{
    return (loadState(me) & COMMEND_ACTIVE_FACADE_STATE_RUNNING) != 0;
}

/* Enter or leave the facade's area; a failure is logged ("worker %s !EA"). */
bool enterArea(COMMENDActiveFacade *me, const char *context, REDAWorker *worker);
bool leaveArea(COMMENDActiveFacade *me, const char *context, REDAWorker *worker);

/* Wakes the active database's clean-up thread. Returns: the timer's result. */
int wakeDatabaseCleanup(COMMENDActiveFacade *me);

/* Tell the participant's thread listener (when it has the function). */
void reportStarted(COMMENDActiveFacade *me, REDAWorker *worker);
void reportStopped(COMMENDActiveFacade *me, REDAWorker *worker);

/* Creates "RCV" (counted as an active object) and both cursors per worker.
 * Returns: true, or false (logged; a table without cursors is removed
 * again and its finalization reported as usual). */
bool createReceiveThreadTable(COMMENDActiveFacade *me, REDAWorker *worker);

/* Destroys the receive threads' workers and frees their array. Requires:
 * every receive thread has ended and every part is deleted. */
void destroyReceiveWorkers(COMMENDActiveFacade *me);

}  // namespace jix_active_facade

#endif
