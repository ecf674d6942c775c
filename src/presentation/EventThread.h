/* PRESEventThread: a reference-counted wrapper around an active event
 * generator, a thread of its own that runs the timed events of one purpose
 * (a writer group's batch flushes, its topic-query dispatch). Writers that
 * need the same thread share it by counting references; the one that drops
 * the last reference shuts it down, waits for it and finalizes it.
 *
 * Layer: presentation. Threads: the reference count is a plain integer that
 * its users change while holding the exclusive area of the service owning
 * the shared thread. Events run on the generator's thread; the stopped
 * semaphore is the only hand-off between that thread and the one waiting
 * for the shutdown. Ownership: the record is the caller's (embedded or
 * allocated); it owns the timer, the semaphore and the generator. */
#ifndef PRESENTATION_EVENTTHREAD_H
#define PRESENTATION_EVENTTHREAD_H

#include "event/ActiveGenerator.h"
#include "event/EventGenerator.h"
#include "event/EventThread.h"
#include "event/EventTimer.h"

#include "datastruct/Worker.h"
#include "platform/Clock.h"
#include "platform/Semaphore.h"
#include "platform/ThreadFactory.h"

#include <cstdint>

/* Fields in order. Laid out by callers so it can be embedded. */
struct PRESEventThread {
    int32_t referenceCount;                 /* users; 1 after initialization */
    JIXEventTimer *timer;                   /* owned smart timer of the generator */
    JIXEventThreadListener stoppedListener; /* onStopped: PRESEventThread_onStoppedEvent */
    JIXEventGeneratorListener eventListener; /* the event function of every post */
    JIXEventActiveGenerator *generator;     /* owned; NULL before initialize and after finalize */
    JIXOsapiSemaphore *stoppedSemaphore;    /* owned binary semaphore; given when stopped */
    int32_t compareLength;                  /* handed to every postEvent */
};

/* Empties thread: count 0, no timer, generator or semaphore, compare length 0. */
void PRESEventThread_zero(PRESEventThread *thread);

/* Creates the timer, the stopped semaphore and the generator with its thread
 * named threadName (at most 48 characters), whose events all call
 * eventFunction; stores compareLength and sets the count to 1. A thread
 * that has a generator already is left as it is. threadProperty NULL: the
 * generator's defaults; threadFactory NULL: the platform's.
 * Returns: 1, or 0 (logged "!create %s" with what failed; everything made
 * is finalized again). */
int PRESEventThread_initialize(PRESEventThread *thread, const char *threadName,
                               REDAWorkerFactory *workerFactory, JIXClock *clock,
                               JIXOsapiThreadFactory *threadFactory,
                               const JIXEventActiveGeneratorProperty *threadProperty,
                               JIXEventGeneratorListener_onEventFunction eventFunction,
                               int32_t compareLength, REDAWorker *worker);

/* Posts an event for the thread's event function with storage (64 octets,
 * copied) and the thread's compare length.
 * Returns: 1 when the generator took it, else 0. */
int PRESEventThread_postEvent(PRESEventThread *thread, const JIXNtpTime *time,
                              const JIXNtpTime *snooze, const void *storage);

/* Reference counting. Requires: the owner's area held. */
void PRESEventThread_increaseReferenceCount(PRESEventThread *thread);
int32_t PRESEventThread_getReferenceCount(const PRESEventThread *thread);
/* Returns: 1 exactly when this call took the count from 1 to 0 (the caller
 * then shuts the thread down, waits and finalizes it). */
int PRESEventThread_decreaseReference(PRESEventThread *thread);

/* Asks the generator to stop; does not wait.
 * Returns: 1 (also without a generator), or 0 (logged "!delete event
 * generator") when the generator refused. */
int PRESEventThread_shutdown(PRESEventThread *thread, REDAWorker *worker);

/* Waits at most timeout for the thread to report its stop; a stop once
 * reported stays reported for a later wait. Without a generator, a
 * semaphore or a time-out (NULL) returns 1 at once.
 * Returns: 1, or 0 (logged "!wait for shutdown timed out", or "!take
 * semaphore" on another failure). Requires: not called on the thread. */
int PRESEventThread_waitForShutdown(PRESEventThread *thread, const JIXNtpTime *timeout);

/* Deletes the generator, the timer and the semaphore that exist and empties
 * their fields; the record may be initialized again.
 * Returns: 1, or 0 (logged "!delete event generator", nothing freed) while
 * the generator's thread still runs: its timer and semaphore stay alive
 * with it. */
int PRESEventThread_finalize(PRESEventThread *thread, REDAWorker *worker);

/* The generator's thread listener: gives the stopped semaphore of the
 * PRESEventThread in param (logged "!give semaphore" on failure). Runs on
 * the stopping thread. */
void PRESEventThread_onStoppedEvent(void *generator, void *param, REDAWorker *worker);

#endif
