/* JIXEventActiveGenerator: an event generator with its own event thread,
 * which sleeps on a timer until the earliest latest fire time of its
 * pending events, fires the due ones and sleeps again. A post that must
 * fire before the planned wake-up wakes the thread.
 * Layer: event. Threads: any thread posts (generator mutex, a leaf, held
 * only while lists change); listeners run on the event thread with no
 * generator lock; the state word is an atomic (release/acquire). */
#ifndef EVENT_ACTIVEGENERATOR_H
#define EVENT_ACTIVEGENERATOR_H

#include "event/EventGenerator.h"
#include "event/EventThread.h"
#include "event/EventTimer.h"

#include "datastruct/Worker.h"
#include "datastruct/fastBuffer.h"
#include "platform/Clock.h"
#include "platform/Semaphore.h"
#include "platform/ThreadFactory.h"

/* States. */
constexpr int32_t JIX_EVENT_ACTIVE_GENERATOR_STATE_CREATED = 0;
constexpr int32_t JIX_EVENT_ACTIVE_GENERATOR_STATE_RUNNING = 1;
constexpr int32_t JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPING = 4;
constexpr int32_t JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPED = 8;

/* Creation property; laid out by the owner, copied. */
struct JIXEventActiveGeneratorProperty {
    int32_t eventPoolInitialCount;   /* 100 */
    int32_t eventPoolMaximalCount;   /* -1 unlimited */
    int32_t eventPoolIncrement;      /* -1 uncapped */
    JIXEventThreadSettings thread;   /* {-9999999, -1, 0x12, none} */
    int32_t domainId;                /* 0 */
    int32_t threadNameId;            /* 0 */
    int32_t nameKind;                /* 0: id printed "%x"; else "p%d" */
};

/* Returns: the default property. */
JIXEventActiveGeneratorProperty JIXEventActiveGeneratorProperty_default();

struct JIXEventActiveGenerator;

/* The event thread's record. Owned by the generator. */
struct JIXEventActiveGeneratorThread {
    JIXEventActiveGenerator *generator; /* not owned */
    REDAWorker *worker;                 /* owned through the worker factory */
    JIXOsapiThread *thread;             /* through the thread factory; NULL
                                           when it could not be created */
    int32_t finished;                   /* set (atomic) as the thread's last act */
};

/* The generator. Owned by its creator. pending, firing, the pool,
 * nextWakeTime and firing flag are guarded by mutex. */
struct JIXEventActiveGenerator {
    JIXEventGenerator base;            /* postEvent slot */
    REDAFastBufferPool *eventPool;     /* owned */
    REDAInlineList pending;            /* stack of waiting events */
    REDAInlineList firing;             /* events of the running pass */
    JIXNtpTime nextWakeTime;           /* when the thread plans its next pass */
    JIXOsapiSemaphore *mutex;          /* owned; the generator mutex */
    JIXClock *clock;                   /* not owned */
    int32_t firingFlag;                /* 1 from gather to end of reschedule */
    JIXEventTimer *timer;              /* not owned */
    int32_t state;                     /* atomic; JIX_EVENT_ACTIVE_GENERATOR_STATE_* */
    JIXOsapiThreadFactory *threadFactory; /* owned when ownsThreadFactory */
    int32_t ownsThreadFactory;
    JIXEventActiveGeneratorThread *threadRecord; /* owned */
    REDAWorkerFactory *workerFactory;  /* not owned */
    const JIXEventThreadListener *listener; /* not owned */
    JIXEventActiveGeneratorProperty property; /* copy */
    JIXOsapiSemaphore *startSemaphore; /* owned; given by the thread when it runs */
};

/* Creates the generator and its event thread named name (at most 48
 * characters; NULL: rEvt + domain + id as the property says), and waits
 * until the thread runs. workerFactory, clock, timer and listener are
 * required. The listener's owner argument is the generator.
 * Returns: the generator, or NULL (logged; nothing left).
 * Ownership: the caller owns it; stop it with shutdown, wait for onStopped
 * (or the stopped state), then free it with delete. */
JIXEventActiveGenerator *JIXEventActiveGenerator_new(
    const char *name, REDAWorkerFactory *workerFactory, JIXClock *clock,
    JIXEventTimer *timer, const JIXEventThreadListener *listener,
    const JIXEventActiveGeneratorProperty *property,
    JIXOsapiThreadFactory *threadFactory, REDAWorker *worker);

/* The postEvent slot: posts, then wakes the thread when the event must
 * fire before the planned wake-up and no pass is firing. */
int JIXEventActiveGenerator_postEvent(JIXEventGenerator *generator,
                                      const JIXNtpTime *time,
                                      const JIXNtpTime *snooze,
                                      const JIXEventGeneratorListener *listener,
                                      const void *storage, int compareLength);

/* Asks the thread to stop (state 1 -> 4) and returns without waiting; state
 * 8 succeeds at once. Returns: 1, or 0 (logged) in another state. */
int JIXEventActiveGenerator_shutdown(JIXEventActiveGenerator *generator,
                                     REDAWorker *worker);

/* Frees a generator whose thread has stopped (NULL does nothing), waiting
 * for the thread's very last step when needed.
 * Returns: 1, or 0 (logged, nothing freed) in state 1 or 4.
 * Requires: not called on the event thread. */
int JIXEventActiveGenerator_delete(JIXEventActiveGenerator *generator,
                                   REDAWorker *worker);

/* The thread function; param is the thread record. */
void *JIXEventActiveGeneratorThread_loop(void *param);

#endif
