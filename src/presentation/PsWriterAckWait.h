/* PsWriterAckWait: application threads that block until what a writer
 * wrote is acknowledged (all of it, or one sample by its identity), the
 * same wait over every writer of a publisher, the registrations through
 * which the acknowledgment side wakes them, and the forced wake-up the C
 * interface uses to cancel waits.
 *
 * A wait registers with each writer concerned (a PRESPsWriterAckWaiter
 * from the writer's pool, linked in the writer's list), leaves every
 * area and takes the calling worker's semaphore, the one blocking writes
 * use (PsServiceSemaphore.h). Whenever a writer's acknowledgment counts
 * change, PRESPsService_waitForAcknowledgementsTrigger walks its list and
 * calls the callback of every registration whose condition holds; the
 * callback gives the semaphore when its registration is satisfied. Since
 * that semaphore is shared with blocking writes a give may be stale: a
 * wait reports OK only when its own unregistration finds it satisfied
 * (publisher: its node's count at 0), and otherwise waits again for the
 * time left.
 *
 * Waiting modes ("dds.data_writer.ack_mode_in_wait_for_acknowledgments"):
 * 0 the whole history's non-reclaimable count (selector -1), 1 the samples
 * kept for application acknowledgment only (selector -3), 2 the
 * non-reclaimable counts summed over the sessions (selector -3). Sample
 * waits need mode 1.
 *
 * The trailing-reader report names the matched readers that hold a
 * writer back when one of its writes or flushes gives up waiting.
 *
 * Files: PsWriterAckWait.cpp (registrations, trigger, writer wait, forced
 * trigger, the pool), PsWriterGroupAckWait.cpp (the publisher wait),
 * PsWriterTrailingReader.cpp (the report).
 *
 * Layer: presentation. Threads: waits on application threads, holding no
 * area while blocked; the trigger and the callbacks on whichever thread
 * changes the writer's acknowledgment state (receive threads, the event
 * thread, the application thread of the forced trigger), with the
 * writer's record, and so its publisher's area, held. Registrations and
 * the list change only under that area. Ownership: a registration is the
 * writer pool's, lent to its waiting thread until it unregisters; a
 * publisher node is the service's writerGroupWaitForPool's. */
#ifndef PRESENTATION_PSWRITERACKWAIT_H
#define PRESENTATION_PSWRITERACKWAIT_H

#include "presentation/PresentationTypes.h"

#include "datastruct/InlineList.h"
#include "datastruct/Worker.h"
#include "datastruct/fastBuffer.h"
#include "platform/NtpTime.h"
#include "platform/Semaphore.h"

#include <cstdint>

struct PRESPsService;         /* PsServiceImpl.h */
struct PRESPsServiceWriterRW; /* PsServiceImpl.h */
struct PRESPsWriter;          /* PsReaderWriter.h */
struct PRESPsWriterGroup;     /* PsReaderWriter.h */

/* The writer property that makes a timed-out wait sleep before it reports
 * the time-out (integer seconds; spelled as users know it). */
extern const char *const PRES_PS_WRITER_PROPERTY_WAIT_FOR_ACK_TIMEOUT_DELAY;

/* What a wait waits for. */
constexpr int32_t PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS = 0;
constexpr int32_t PRES_PS_WRITER_WAIT_FOR_ASYNCHRONOUS_PUBLICATION = 1;

/* The 32 octets a waiter gives with its registration: the waiting
 * worker's semaphore in the last 8 (by which the registration is found
 * again); a publisher wait keeps the publisher record's weak reference in
 * the first 16. */
struct PRESPsWriterAckWaitRecord {
    alignas(8) uint8_t octets[32];
};
/* Sets and reads the semaphore word of record. */
void PRESPsWriterAckWaitRecord_setSemaphore(PRESPsWriterAckWaitRecord *record,
                                            JIXOsapiSemaphore *semaphore);
JIXOsapiSemaphore *PRESPsWriterAckWaitRecord_getSemaphore(const PRESPsWriterAckWaitRecord *record);

struct PRESPsWriterAckWaiter;
/* A registration's callback: called with the registration, its callback
 * slot, its record, 0 and the worker, with the writer's record held.
 * Returns: 1. */
struct PRESPsWriterAckWaitCallback {
    int (*onAcknowledged)(PRESPsWriterAckWaiter *waiter, PRESPsWriterAckWaitCallback *callback,
                          PRESPsWriterAckWaitRecord *record, int reserved, REDAWorker *worker);
    PRESPsService *service; /* set just before each call */
};

/* One registration, a buffer of the writer's pool; node first. */
struct PRESPsWriterAckWaiter {
    REDAInlineListNode node; /* in the writer's list */
    PRESPsWriterAckWaitRecord record;
    int32_t pending; /* 1 registered; each firing one less; 0 satisfied */
    PRESPsWriterAckWaitCallback callback;
    int32_t mode; /* PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_* */
    /* The awaited sample; the unknown identity (zero GUID, number high -1
     * and low all ones) for a wait over all samples. */
    PRESOriginalWriterInfo identity;
};

/* A writer's registrations, a block of its record (zero at creation);
 * under the publisher's area. */
struct PRESPsWriterAckWaitState {
    REDAInlineList waiters;  /* PRESPsWriterAckWaiter, in registration order */
    REDAFastBufferPool *pool; /* owned; made by enabling, NULL before */
};

/* One thread's publisher wait, a buffer of the service's
 * writerGroupWaitForPool linked in the publisher's list. */
struct PRESPsWriterGroupAckWaitNode {
    REDAInlineListNode node;
    int32_t pending; /* writers whose registration has not fired yet */
    JIXOsapiSemaphore *semaphore;
};

/* The time a wait has left, from its caller's timeout (NULL or infinite:
 * no limit) on the service's clock. */
struct PRESPsWriterAckWaitTimer {
    bool limited;
    JIXNtpTime end;
    JIXNtpTime left;
};
void PRESPsWriterAckWaitTimer_start(PRESPsWriterAckWaitTimer *timer, const PRESPsService *service,
                                    const JIXNtpTime *timeout);
/* Takes semaphore for the time left; after a time-out sleeps delay
 * seconds when positive. Returns: the take's status. */
int PRESPsWriterAckWaitTimer_take(PRESPsWriterAckWaitTimer *timer, JIXOsapiSemaphore *semaphore,
                                  int32_t delay);
/* After a give that satisfied nothing. Returns: true with the time left
 * updated when the wait goes on; false when its time is up. */
bool PRESPsWriterAckWaitTimer_again(PRESPsWriterAckWaitTimer *timer, const PRESPsService *service);

/* The initializer of each buffer of the writer's registration pool: the
 * buffer's list node starts unlinked, this list's empty form (NULL links).
 * Returns: 1. */
int PRESPsWriterWaitFor_initBufferPoolBuffer(void *buffer, void *param);
/* Makes the writer's registration pool (initial 1, at most
 * maxConcurrentBlockingThreads, -1 unlimited), each buffer initialized by
 * PRESPsWriterWaitFor_initBufferPoolBuffer; enabling calls it.
 * Returns: 1, or 0 (logged "!create WaitForAcknowledgement BufferPool"). */
int PRESPsWriter_createAckWaitPool(PRESPsServiceWriterRW *writer, int32_t maxWaiters);
/* Gives back every registration still listed and deletes the pool. */
void PRESPsWriter_deleteAckWaitPool(PRESPsServiceWriterRW *writer);
/* Fires every registration not fired yet (the writer is being
 * destroyed, its record held): a thread waiting on the writer wakes and
 * finds it gone, a publisher wait counts the writer as signalled. */
void PRESPsWriter_wakeAckWaiters(PRESPsServiceWriterRW *writer, PRESPsService *service,
                                 REDAWorker *worker);

/* Registers a wait with the writer (its record held); a writer neither
 * reliable nor asynchronous has nothing to wait for. identity NULL:
 * every sample. *pending receives what is waited for: the mode's count, 1
 * for a sample wait; 0 when nothing is pending. Returns: OK; ERROR (with
 * *pending 0: nothing to wait for; with *pending 1: a sample wait that
 * cannot be served: a mode other than APP_ACK, or a failed history
 * query); OUT_OF_RESOURCES without a free registration. */
int PRESPsWriter_registerWaitForAckCallback(PRESPsServiceWriterRW *writer, PRESPsService *service,
                                            const PRESPsWriterAckWaitCallback *callback,
                                            const PRESPsWriterAckWaitRecord *record,
                                            const PRESOriginalWriterInfo *identity,
                                            int32_t *pending);
/* Removes the first registration whose record ends with record's
 * semaphore; *satisfied (may be NULL) is 1 when its count had reached 0.
 * Returns: OK. */
int PRESPsWriter_unregisterWaitForAckCallback(int32_t *satisfied, PRESPsServiceWriterRW *writer,
                                              const PRESPsWriterAckWaitRecord *record);

/* The callbacks of a writer wait and of a publisher wait. */
int PRESPsWriter_waitForUnblock(PRESPsWriterAckWaiter *waiter,
                                PRESPsWriterAckWaitCallback *callback,
                                PRESPsWriterAckWaitRecord *record, int reserved,
                                REDAWorker *worker);
int PRESPsWriterGroup_waitForUnblock(PRESPsWriterAckWaiter *waiter,
                                     PRESPsWriterAckWaitCallback *callback,
                                     PRESPsWriterAckWaitRecord *record, int reserved,
                                     REDAWorker *worker);

/* Wakes the registrations whose condition holds: a wait over all samples
 * in mode 0 when unacknowledged (selector -1) is 0, in mode 2 when
 * largest (selector -2) is 0, in mode 1 when the history's application
 * count (selector -3) is 0; a sample wait when the history reports the
 * sample application-acknowledged. Requires: the writer's record open.
 * Returns: OK (also for an empty list); ERROR at the first failed history
 * query (logged), the later registrations not examined. */
int PRESPsService_waitForAcknowledgementsTrigger(PRESPsServiceWriterRW *writer,
                                                 PRESPsService *service, int32_t unacknowledged,
                                                 int32_t largest, REDAWorker *worker);

/* The writer waits (PRES return codes; timeout relative, NULL or
 * infinite: no limit). OK at once when there is nothing to wait for (a
 * best-effort writer, no flow controller for kind 1, nothing pending, an
 * acknowledged sample); TIMEOUT when the time is up (after the timeout
 * delay property's sleep when positive); ERROR for a writer not enabled
 * or destroyed meanwhile ("already destroyed") and a sample wait that
 * cannot be served. */
int PRESPsWriter_waitFor(PRESPsWriter *writer, int32_t kind, const PRESOriginalWriterInfo *identity,
                         const JIXNtpTime *timeout, REDAWorker *worker);
int PRESPsWriter_waitForAcknowledgments(PRESPsWriter *writer, const JIXNtpTime *timeout,
                                        REDAWorker *worker);
int PRESPsWriter_waitForSampleAcknowledgment(PRESPsWriter *writer,
                                             const PRESOriginalWriterInfo *identity,
                                             const JIXNtpTime *timeout, REDAWorker *worker);
int PRESPsWriter_waitForAsynchPub(PRESPsWriter *writer, const JIXNtpTime *timeout,
                                  REDAWorker *worker);

/* The publisher waits: every reliable writer (kind 0) or every writer
 * with a flow controller (kind 1) of the publisher, as the writer waits
 * do; OK at once when none registers. OUT_OF_RESOURCES without a node. */
int PRESPsWriterGroup_waitFor(PRESPsWriterGroup *group, int32_t kind, const JIXNtpTime *timeout,
                              REDAWorker *worker);
int PRESPsWriterGroup_waitForAcknowledgments(PRESPsWriterGroup *group, const JIXNtpTime *timeout,
                                             REDAWorker *worker);
int PRESPsWriterGroup_waitForAsynchPub(PRESPsWriterGroup *group, const JIXNtpTime *timeout,
                                       REDAWorker *worker);

/* Fires the writer's registrations for all samples when identity is NULL
 * or unknown, and those for the sample identity names when it is given.
 * Returns: OK, or ERROR (logged) when the writer cannot be reached. */
int PRESPsWriter_forceWaitForAcknowledgementsTrigger(PRESPsWriter *writer,
                                                     const PRESOriginalWriterInfo *identity,
                                                     REDAWorker *worker);

/* The trailing-reader report: each matched reader whose reliable
 * statistics' last available sequence number (the second of the six) is
 * not zero and equals the number of the oldest sample a session of the
 * writer's history cannot reclaim gets the writer status report
 * (PRESPsService_logWriterStatusInfo, reason timeout: printed with the
 * remote-status bit on); "no matched
 * readers found" without a match, "unable to find trailing reader causing
 * writer timeout" when none holds the writer back. Requires: the writer's
 * record open. Returns: the readers named. */
int32_t PRESPsReaderWriter_logTrailingReader(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                             REDAWorker *worker);
/* The report only when the presentation module's remote-status bit
 * (JIX_LOG_BIT_REMOTE) is set. Returns: as the report, 0 when not run. */
int32_t PRESPsReaderWriter_logTrailingReaderRemote(PRESPsService *service,
                                                   PRESPsServiceWriterRW *writer,
                                                   REDAWorker *worker);

#endif
