/* JIXEventPassiveGenerator: an event generator without a thread of its
 * own; its owner runs each firing pass on its own thread with
 * JIXEventPassiveGenerator_fire (the passive protocol facade does, from its
 * fire-event operation).
 * Layer: event. Threads: any thread may post at any time (the generator
 * mutex, a leaf, is held only while the lists and the pool change); one pass
 * at a time, listeners called with no generator lock. */
#ifndef EVENT_PASSIVEGENERATOR_H
#define EVENT_PASSIVEGENERATOR_H

#include "event/EventGenerator.h"

#include "datastruct/fastBuffer.h"
#include "platform/Clock.h"
#include "platform/Semaphore.h"

/* Growth of the event pool: {100, -1, -1} by default (-1: unlimited count,
 * uncapped growth step). */
struct JIXEventPassiveGeneratorProperty {
    int32_t initialCount;
    int32_t maximalCount;
    int32_t increment;
};

#define JIX_EVENT_PASSIVE_GENERATOR_PROPERTY_DEFAULT {100, -1, -1}

/* The generator. Owned by its creator. pending and firing (and the pool,
 * which has no mutex of its own) are guarded by mutex.
 *
 * notBefore is no later than the time of every pending event, as
 * (seconds << 32) + fraction (INT64_MAX with none): each post lowers it,
 * each pass that takes the mutex sets it to the pending list's least time.
 * It is written under the mutex and read by the firing pass without it, so
 * a pass finding now before it knows that nothing is due. */
struct JIXEventPassiveGenerator {
    JIXEventGenerator base;           /* postEvent slot */
    REDAFastBufferPool *eventPool;    /* owned; JIXEventGeneratorEvent records */
    REDAInlineList pending;           /* stack of events waiting to be due */
    REDAInlineList firing;            /* events of the pass running */
    JIXOsapiSemaphore *mutex;         /* owned; the generator mutex */
    JIXClock *clock;                  /* not owned */
    JIXEventPassiveGeneratorProperty property; /* copy */
    alignas(8) int64_t notBefore;     /* atomic word: release / acquire */
};

/* Creates a passive generator reading clock (required).
 * Returns: the generator, or NULL (logged; nothing left allocated).
 * Ownership: the caller owns it; free with JIXEventPassiveGenerator_delete. */
JIXEventPassiveGenerator *JIXEventPassiveGenerator_new(
    JIXClock *clock, const JIXEventPassiveGeneratorProperty *property);

/* The generator's postEvent slot (see JIXEventGenerator_postEventFunction). */
int JIXEventPassiveGenerator_postEvent(JIXEventGenerator *generator,
                                       const JIXNtpTime *time,
                                       const JIXNtpTime *snooze,
                                       const JIXEventGeneratorListener *listener,
                                       const void *storage, int compareLength);

/* Runs one firing pass on the calling thread, listeners called with worker.
 * A pass whose clock reading lies before notBefore has nothing due and
 * returns at once, without the mutex.
 * Returns: 1, or 0 when the mutex failed (logged). Requires: no other pass
 * of this generator runs. */
int JIXEventPassiveGenerator_fire(JIXEventPassiveGenerator *generator,
                                  REDAWorker *worker);

/* Frees every event, the mutex, the pool and the record (NULL is ignored).
 * Requires: no pass runs and no thread posts. */
void JIXEventPassiveGenerator_delete(JIXEventPassiveGenerator *generator);

#endif
