/* PsServiceSemaphore: writers that wait for room in their history, the
 * auto-throttle spin that paces them, and the writer-history callbacks that
 * report the state of a writer's reliable queue.
 *
 * Blocking. A thread whose write finds the history full waits on its own
 * binary semaphore, one per worker of the service (made on first use by
 * PRESPsService_createSemaphore). While it waits the semaphore has a record
 * in the service's "pres semaphore" table (key and read-write area: the
 * semaphore's address), and the writer's history driver holds an unblock
 * request carrying that record's weak reference. When the history gains
 * room the driver serves the request through PRESService_unblockWriter,
 * which follows the reference and gives the semaphore. The waiting thread
 * holds no exclusive area while it waits; after it wakes it re-opens the
 * writer record and checks that the writer is still enabled.
 *
 * Areas: the "pres semaphore" table and its records live in the service's
 * level-40 area (the one of remote endpoints and matches), above the
 * publisher's (30), so a writer holding its publisher's area may assert
 * and remove its record and the thread that makes room (holding the
 * publisher's area) may give the semaphore.
 *
 * Reliable-queue status. After every change of a writer's unacknowledged
 * counts, PRESPsService_checkReliableQueueStatus picks the event (full,
 * empty, low or high watermark), counts it and posts a deferred event on
 * the participant's event generator; the event thread switches the
 * heartbeat mode and calls the listeners.
 *
 * Files: PsServiceSemaphore.cpp (the table, the per-worker semaphore, the
 * unblock target), PsWriterBlock.cpp (obtain, return, block, spin),
 * PsServiceWriterHistoryListener.cpp (queue status, history callbacks,
 * deferred writer events).
 *
 * Layer: presentation. Threads: any application thread blocks; any thread
 * that changes a writer's history unblocks; the deferred events run on the
 * event generator's thread. Ownership: the service owns the table, its
 * cursors and the per-worker registration; each worker owns its semaphore. */
#ifndef PRESENTATION_PSSERVICESEMAPHORE_H
#define PRESENTATION_PSSERVICESEMAPHORE_H

#include "presentation/PsReaderWriter.h"
#include "presentation/WriterHistoryDriver.h"
#include "reliability/WriterService.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/Worker.h"
#include "event/EventGenerator.h"
#include "platform/NtpTime.h"
#include "platform/Semaphore.h"

#include <cstdint>

struct PRESPsService;         /* PsServiceImpl.h */
struct PRESPsServiceWriterRW; /* PsServiceImpl.h */


/* Cursor slots of "pres semaphore": 0 for the blocking thread (kept for the
 * whole write), 1 for the thread that gives. */
constexpr int PRES_PS_SERVICE_SEMAPHORE_CURSOR_COUNT = 2;

/* An event listener record of the service: the generator's slot, then
 * the service it serves. */
struct PRESPsServiceEventListener {
    JIXEventGeneratorListener listener; /* first: the generator passes it */
    PRESPsService *service;
};

/* The service's blocking state, a block of the service record. */
struct PRESPsServiceBlocking {
    /* The unblock target handed with every request; first member, so the
     * driver's callback finds this record (and the service) from it. */
    PRESWriterHistoryDriverUnblockListener unblockListener;
    PRESPsService *service; /* back to the owner */
    REDAObjectPerWorker *semaphorePerWorker; /* owned; NULL until made */
    REDACursorPerWorker *semaphoreCursor[PRES_PS_SERVICE_SEMAPHORE_CURSOR_COUNT]; /* owned */
    /* Where the deferred writer events are posted: the participant
     * facade's event generator, set at creation when there is a
     * participant (not owned). NULL: nothing deferred can be posted. */
    JIXEventGenerator *eventGenerator;
};

/* The auto-throttle state of a writer (defaults as
 * PRESPsWriterThrottle_setDefault gives them; enabling reads the settings). */
struct PRESPsWriterThrottle {
    int32_t enabled;
    uint32_t writeCounter;
    uint32_t updatePeriod;     /* writes between adjustments, at least 1 */
    uint32_t lowThreshold;     /* percent of the send window */
    uint32_t highThreshold;    /* percent, not below lowThreshold */
    uint64_t spinIncrement;    /* microseconds */
    uint64_t spinDecrement;    /* microseconds */
    uint64_t currentSpin;      /* microseconds */
    uint64_t lastMeasuredGap;  /* microseconds */
    JIXNtpTime previousWrite;  /* time of the previous call of the spin */
    int32_t slowThroughputDetection;
    uint64_t slowThroughputDelta; /* microseconds */
    uint64_t maxSpin;             /* microseconds */
    uint64_t decreaseFactor;      /* percent; 100 and above: decrement instead */
};

/* Blocking state of a writer, a block of the writer's record. */
struct PRESPsWriterBlockState {
    int32_t disabledPositiveAckReaderCount; /* 1: some matched reader sends no positive acks */
    int32_t disabledPositiveAckSpinWait;    /* 1: busy-wait for the keep duration */
    uint32_t sendWindowSize;                /* kept by the send-window listener */
    PRESPsWriterThrottle throttle;
};

/* Watermark state of a writer's reliable queue. */
constexpr int32_t PRES_PS_WRITER_WATERMARK_UNSET = 0;
constexpr int32_t PRES_PS_WRITER_WATERMARK_LOW = 1;  /* crossed the low one downward */
constexpr int32_t PRES_PS_WRITER_WATERMARK_HIGH = 2; /* crossed the high one upward */

/* Reliable-queue state of a writer, a block of the writer's record (the
 * status itself is the record's statuses.reliableWriterCacheChanged). */
struct PRESPsWriterQueueState {
    int32_t lastCheckedCount; /* the count after the last check */
    int32_t watermarkState;   /* PRES_PS_WRITER_WATERMARK_* */
    int32_t fastHeartbeat;    /* 1 while heartbeats go at the fast period */
    int32_t lowWatermark;
    int32_t highWatermark;
    int32_t capacity;         /* unacknowledged samples at which the queue is full */
    int32_t batching;         /* 1: the writer batches samples */
    int32_t lastFlushFull;     /* batching: the last flush found the history full */
    int32_t previousFlushFull; /* batching: the flush before it did */
    /* Applies the heartbeat mode (fast 1 or 0) to the writer's reliable
     * registration; set by enabling. NULL: the writer has no reliable
     * registration, only the flag changes. Returns: 1, or 0 (logged by the
     * caller as "srw->setWriterProperty"). */
    int (*setHeartbeatMode)(void *param, PRESPsServiceWriterRW *writer, int32_t fast,
                            REDAWorker *worker);
    void *setHeartbeatModeParam;
    /* The handle's endpoint security mask (bit 0x10: instance handles of
     * replaced instances are marked valid 2); set by enabling. */
    uint32_t endpointSecurityMask;
    /* Sample keep-duration pacing: the threshold count and the duration. */
    int32_t keepDurationPacingThreshold;
    JIXNtpTime keepDurationPacingDuration;
    /* Multi-channel channels of the writer (0: none). */
    int32_t channelCount;
    /* Recomputes the effective low and high watermarks for a new send
     * window, as the service's reliability parameters give them; set by
     * enabling. NULL: the watermarks do not follow the window. */
    void (*recomputeWatermarks)(void *param, PRESPsServiceWriterRW *writer, int32_t sendWindow);
    void *recomputeWatermarksParam;
};

/* Sets the auto-throttle defaults: off, update period 1, thresholds 20 and
 * 40, increment 5, decrement 1, maximum 1000, factor 70, slow-throughput
 * detection on with delta 0, counters and times 0. */
void PRESPsWriterThrottle_setDefault(PRESPsWriterThrottle *throttle);

/* ========================================================================
 * The table and the per-worker semaphore */

/* Makes a binary semaphore (count 0). Returns: it, or NULL (logged).
 * Ownership: free with PRESPsService_destroySemaphore. */
JIXOsapiSemaphore *PRESPsService_createSemaphore();
/* Deletes semaphore (NULL ignored). Requires: no thread waits on it. */
void PRESPsService_destroySemaphore(JIXOsapiSemaphore *semaphore);

/* Creates "pres semaphore" with its cursors in the service's level-40 area,
 * registers the per-worker semaphore and fills the unblock target and the
 * deferred-event listeners; service creation calls it.
 * Requires: service->remoteEndpointEA and service->workerFactory.
 * Returns: 1, or 0 (logged) with whatever was made left for
 * PRESPsService_removeSemaphoreTable and _deleteSemaphores. */
int PRESPsService_createSemaphoreTable(PRESPsService *service, REDAWorker *worker);
/* Removes the table. Returns: 1 removed, 0 when there was none. */
int PRESPsService_removeSemaphoreTable(PRESPsService *service, REDAWorker *worker);
/* Destroys the cursors and every worker's semaphore. Requires: no thread
 * blocks any more. */
void PRESPsService_deleteSemaphores(PRESPsService *service, REDAWorker *worker);

/* The unblock target: starts the giving cursor, goes to the record the
 * 32-octet parameter names (a REDAWeakReference, zero-padded) and gives its
 * semaphore. A record that is gone means the writer stopped waiting: a
 * warning, nothing else. Runs on any thread that makes room. */
void PRESService_unblockWriter(PRESWriterHistoryDriverUnblockListener *listener,
                               void *semaphoreReference, void *worker);

/* ========================================================================
 * Blocking writers and the spin (PsWriterBlock.cpp) */

/* The calling thread's semaphore, with its "pres semaphore" record
 * asserted; the started cursor is pushed on cursorStack (at
 * *cursorCount, which grows by one) for the caller to finish with its
 * other cursors, and *semaphoreCursor names it too.
 * Returns: the semaphore, or NULL (logged). */
JIXOsapiSemaphore *PRESPsReaderWriter_obtainSemaphore(PRESPsService *service,
                                                      REDACursor **semaphoreCursor,
                                                      REDAWeakReference *semaphoreReference,
                                                      REDACursor **cursorStack, int *cursorCount,
                                                      REDAWorker *worker);
/* The same, the started cursor left on frame (for the caller to finish
 * with its other cursors); a failure after the start leaves it there
 * too. Lines are logged under the obtaining's own context.
 * Returns: the semaphore, or NULL (logged). */
JIXOsapiSemaphore *PRESPsReaderWriter_obtainSemaphoreOnFrame(PRESPsService *service,
                                                             REDACursorFrame &frame,
                                                             REDACursor **semaphoreCursor,
                                                             REDAWeakReference *semaphoreReference,
                                                             REDAWorker *worker);
/* Removes the thread's record. Returns: 1, or 0 (logged). */
int PRESPsReaderWriter_returnSemaphore(PRESPsService *service, JIXOsapiSemaphore *semaphore,
                                       REDACursor *semaphoreCursor, REDAWorker *worker);

/* Re-opens the writer record of writerCursor after a wait with its area
 * left. Returns: the area with the writer enabled, or NULL (logged under
 * context). */
PRESPsServiceWriterRW *PRESPsReaderWriter_reopenEnabledWriter(REDACursor *writerCursor,
                                                              const char *context);
/* Waits for room in the writer's history. Requires: writerCursor has the
 * writer's record (writerRecord) open for modification.
 * startTime: the write's start (infinite: no time elapsed); now: the
 * caller's time, or NULL for the service's clock.
 * Returns: 1, the record open again and the writer enabled: retry the
 * history operation; 0: end the write (failReason 0x20d100a when the time
 * is up, else untouched; the record may be closed). */
int PRESPsReaderWriter_blockWriter(PRESPsService *service, int32_t *failReason,
                                   REDACursor *writerCursor, PRESPsServiceWriterRW *writerRecord,
                                   JIXOsapiSemaphore *semaphore,
                                   const REDAWeakReference *semaphoreReference,
                                   const JIXNtpTime *startTime, const JIXNtpTime *now,
                                   REDAWorker *worker);

/* The wait itself: queues an unblock request for the semaphore's record
 * with driver (the writer's), closes writerCursor's modification, takes
 * the semaphore (timeout NULL: without a time limit), opens the record
 * again and withdraws the request. Failures are logged under context.
 * Returns: 1, the record open again and the writer enabled (also after a
 * time-out); 0: the request could not be queued (the record still
 * open), the take failed, or the record is gone or no longer enabled
 * (closed then). */
int PRESPsReaderWriter_waitForUnblock(PRESPsService *service, REDACursor *writerCursor,
                                      PRESWriterHistoryDriver *driver, JIXOsapiSemaphore *semaphore,
                                      const REDAWeakReference *semaphoreReference,
                                      const JIXNtpTime *timeout, const char *context,
                                      REDAWorker *worker);

/* The auto-throttle: adjusts the writer's spin from unacknowledged (the
 * largest non-reclaimable count over its sessions) against the send window
 * and busy-waits spinsPerMicrosecond x the current spin iterations.
 * Requires: the writer's record open. */
void PRESPsWriter_spin(PRESPsServiceWriterRW *writerRecord, uint32_t unacknowledged,
                       uint32_t spinsPerMicrosecond, const JIXNtpTime *now);

/* The auto-throttle's spin of a write or a flush (the caller makes it at
 * most once per call): PRESPsWriter_spin with largest (the largest
 * non-reclaimable count; negative counts as 0) when the writer's throttle
 * is on and the service measured its spin rate.
 * Requires: the writer's record open. Returns: 1 when it spun, else 0. */
int PRESPsWriter_throttle(PRESPsService *service, PRESPsServiceWriterRW *writerRecord,
                          int32_t largest, const JIXNtpTime *now);

/* Keep-duration pacing after a successful write or flush: a writer with
 * readers that send no positive acknowledgments, spin wait on, a pacing
 * threshold (not -1) and at least that many non-reclaimable samples in
 * its history pauses for its pacing duration from now.
 * Requires: the writer's record open.
 * Returns: 1 with *end set when the caller must busy-wait on the clock
 * until *end with the record's area left; 0 when there is no pause. */
int PRESPsWriter_keepDurationPauseEnd(PRESPsServiceWriterRW *writerRecord, const JIXNtpTime &now,
                                      JIXNtpTime *end);

/* ========================================================================
 * Writer history callbacks and deferred writer events
 * (PsServiceWriterHistoryListener.cpp) */

/* The 32-octet context of the driver's listener, as enabling lays it out. */
struct PRESPsServiceWriterHistoryListenerParam {
    PRESPsService *service;
    const REDAWeakReference *writerWR; /* the writer handle's selfWR */
    void *cookiePool;                  /* the writer's; not used by the direct callbacks */
};
static_assert(sizeof(PRESPsServiceWriterHistoryListenerParam) <= 32, "driver listener context");

/* Records the listeners' event slots receive. */
struct PRESPsWriterCookie { /* a sample's cookie */
    int32_t length;
    int32_t maximum; /* equal to length */
    const uint8_t *octets;
};
struct PRESPsWriterApplicationAcknowledgment {
    PRESInstanceHandle subscriptionHandle; /* the reader's GUID in host order */
    MIGRtpsGuid writerGuid;                /* of the sample identity */
    REDASequenceNumber sequenceNumber;
    PRESPsWriterCookie cookie;             /* all zero when the sample had none */
    int32_t validResponse;
    PRESPsWriterCookie responseData;
};
/* The slots 6 and 7 of PRESPsWriterListener in their typed forms: the
 * application's data of a sample whose form is made when it is sent,
 * asked by the sample's cookie (NULL: none), and given back after that
 * serialization. Called with the publisher's area held. */
typedef void *(*PRESPsWriterListener_onDataRequestFunction)(PRESPsWriterListener *,
                                                           PRESPsWriter *,
                                                           const PRESPsWriterCookie *,
                                                           REDAWorker *);
typedef void (*PRESPsWriterListener_onDataReturnFunction)(PRESPsWriterListener *, PRESPsWriter *,
                                                          void *data, const PRESPsWriterCookie *,
                                                          REDAWorker *);
/* The slots 8, 10 and 11 of PRESPsWriterListener in their typed forms. */
typedef void (*PRESPsWriterListener_onSampleRemovedFunction)(PRESPsWriterListener *,
                                                             PRESPsWriter *,
                                                             const PRESPsWriterCookie *,
                                                             REDAWorker *);
typedef void (*PRESPsWriterListener_onInstanceReplacedFunction)(PRESPsWriterListener *,
                                                                PRESPsWriter *,
                                                                const PRESInstanceHandle *,
                                                                REDAWorker *);
typedef void (*PRESPsWriterListener_onApplicationAcknowledgmentFunction)(
    PRESPsWriterListener *, PRESPsWriter *, const PRESPsWriterApplicationAcknowledgment *,
    REDAWorker *);

/* The event generator deferred writer events go to: the one set in the
 * service's blocking block, else the participant facade's; NULL when none. */
JIXEventGenerator *PRESPsService_getEventGenerator(PRESPsService *service);

/* Points the service's reliable-queue-status, instance-replaced and
 * sample-removed event records at their bodies (the service's creation calls it once the
 * listener records are filled). */
void PRESPsService_installWriterEventListeners(PRESPsService *service);

/* After a change of the writer's unacknowledged counts (a, b: count -1
 * before and after; c, e: count -2 before and after): picks the event,
 * raises its counters and posts the deferred status event at once (one
 * pending per writer). Requires: the writer's record open. */
void PRESPsService_checkReliableQueueStatus(PRESPsService *service,
                                            PRESPsServiceWriterRW *writerRecord, int32_t a,
                                            int32_t b, int32_t c, int32_t e, REDAWorker *worker);

/* Posts the writer's reliable-queue status event at once with
 * watermarkState (one pending per writer). Returns: 1, or 0 (logged). */
int PRESPsService_postReliableQueueStatusEvent(PRESPsService *service,
                                               PRESPsServiceWriterRW *writer,
                                               int32_t watermarkState);

/* The driver's listener functions (PRESWriterHistoryDriverListener); they
 * run on the thread changing the history, which holds the writer's area
 * with its modification mark released, and open the record again through
 * the second writer cursor. They return 0 when delivered (or nothing to
 * deliver), non-zero on failure, as the driver expects. */
int PRESPsService_writerHistoryDriverListenerOnSampleRemoved(
    PRESWriterHistoryDriverListener *listener, const REDABuffer *cookie, void *context);
int PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(
    PRESWriterHistoryDriverListener *listener, const MIGRtpsKeyHash *key, void *context);
/* The application acknowledgment with what the record carries: the
 * reader's GUID as received (network order), the cookie (NULL: none) and
 * the response. Returns: 1 delivered, 0 failure. */
int PRESPsService_writerHistoryDriverListenerOnApplicationAcknowledgement(
    const PRESPsServiceWriterHistoryListenerParam *param, const MIGRtpsGuid *writerGuid,
    const REDASequenceNumber *sequenceNumber, const REDABuffer *cookie,
    const REDABuffer *responseData, int32_t validResponse, const uint8_t readerGuid[16],
    REDAWorker *worker);
/* The driver's application-acknowledgment slot: the calling thread's
 * worker found as the other slots find it, the reader's GUID put in
 * network order and the response valid when the driver gives octets, then
 * the callback above. Returns: 0 delivered (or nothing to deliver), 1
 * failure. */
int PRESPsService_writerHistoryDriverOnApplicationAcknowledgement(
    PRESWriterHistoryDriverListener *listener, const MIGRtpsGuid *virtualWriterGuid,
    const REDASequenceNumber *virtualSn, const REDASequenceNumber *sessionSn,
    const REDABuffer *cookie, const void *responseData, int32_t responseDataLength,
    const MIGRtpsGuid *readerGuid, void *context);

/* Posts the deferred instance-replaced event of a writer (at once; one
 * pending per writer). Returns: 1, or 0 (logged). */
int PRESPsService_postInstanceReplacedEvent(PRESPsService *service, const REDAWeakReference *writer,
                                            const MIGRtpsKeyHash *key);

/* Posts the deferred sample-removed event of writer (at once; every
 * removal its own event) with a copy of cookie in a buffer of the writer's
 * cookie pool, which the event gives back; the writer's chain for
 * 0x20000 then gets the copy on the event thread. An empty cookie posts
 * nothing. Requires: the writer's record open. Returns: 1, or 0 (a cookie
 * longer than cookie_max_length or no cookie pool: precondition; no buffer
 * or the event not posted; logged, nothing kept). */
int PRESPsService_postSampleRemovedEvent(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                         const REDABuffer *cookie);

/* ========================================================================
 * Writer sample callbacks of the writer services
 * (PsServiceWriterSampleListener.cpp). Each names its writer by the handle
 * given at registration: the record's weak reference in the first words,
 * the session index in word 4. */

/* Points slots 0 to 5, 9, 10 and 12 of the service's writer sample
 * listener, the one the writer services are given, at their bodies; the
 * others keep the creation's interim bodies (the service's creation calls
 * it once the listener records are filled). */
void PRESPsService_installWriterSampleListener(PRESPsService *service);

/* The asynchronous best-effort publication of count samples completed:
 * sns[i] of session sessions[i] (andPrior: it and every sample before
 * it), handed to the history, then the waiters for acknowledgments
 * examined with the counts after. count 0 or less does nothing.
 * Requires: the writer's record open.
 * Returns: 1 when every completion succeeded (all are tried), else 0. */
int PRESPsService_beAsynchPubCompleted(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                       const REDASequenceNumber *sns, int andPrior, int32_t count,
                                       const int32_t *sessions, REDAWorker *worker);
/* The same for one sample the best-effort write reached no reader with.
 * Returns: the history's result. */
int PRESPsService_beAsynchPubCompletedBySample(PRESPsService *service,
                                               PRESPsServiceWriterRW *writer, void *sample,
                                               int32_t session, REDAWorker *worker);

/* Samples per heartbeat: H heartbeats per max samples, L the sample limit
 * (-1 unlimited), W the send window (0 or less unlimited). Returns: 0
 * when H is 0, else L / H (W / H when L is unlimited and W is not),
 * lowered to W, and at least 1. */
int32_t PRESPsService_getSamplesPerHeartbeat(int32_t heartbeats, int32_t limit, int32_t window);
/* Sets the writer's keep-duration pacing for keep duration K over its
 * sample count (max_batches when batching with a positive one, else the
 * history's max_samples when positive; else nothing changes). */
void PRESPsService_setKeepDurationPacing(PRESPsServiceWriterRW *writer, const JIXNtpTime *keep);
/* The reliable writer's first unacknowledged SN moved: forwarded to the
 * history, the queue status checked with the counts around it.
 * Returns: the history's result. */
int PRESPsService_firstUnackedSnChanged(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                        REDASequenceNumber *firstUnackedVirtualSn,
                                        const REDASequenceNumber *firstUnackedSn,
                                        int32_t session, const MIGRtpsGuid *remoteReader,
                                        int32_t readerOnly, REDAWorker *worker);
/* Drops the writer's lifespan-expired samples
 * (PRESWriterHistoryDriver_pruneLifespanExpiredEntries with the outputs,
 * session and now given); when any went, checks the queue status of a
 * reliable writer with the counts around it and wakes the waiters for
 * acknowledgments whose condition holds now. Requires: the writer's
 * record open. Returns: the number dropped. */
int32_t PRESPsService_pruneLifespanExpired(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                           REDASequenceNumber *firstAvailableSn,
                                           REDASequenceNumber *firstAvailableVirtualSn,
                                           int32_t session, const JIXNtpTime *now,
                                           REDAWorker *worker);
/* Moves samples whose keep duration elapsed and checks the queue status.
 * Returns: the history's result. */
int PRESPsService_checkSampleKeepDuration(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                          REDASequenceNumber *firstSnOut,
                                          JIXNtpTime *firstNonReclaimableTimeOut,
                                          const JIXNtpTime *now, int32_t session,
                                          REDAWorker *worker);

/* The history's two non-reclaimable counts around a change: selector -1
 * and -2 (the largest over the sessions); both 0 and known false when the
 * history cannot tell (logged by the driver). */
struct PRESPsWriterQueueCounts {
    int32_t unacknowledged = 0; /* selector -1 */
    int32_t largest = 0;        /* selector -2 */
    bool known = false;         /* the history counted them */
};
PRESPsWriterQueueCounts PRESPsWriter_getQueueCounts(PRESWriterHistoryDriver *driver);
/* PRESPsService_waitForAcknowledgementsTrigger with the counts after a
 * change: counts the history could not give wake no waiter that waits for
 * a count to reach 0 (the others are examined as ever). */
int PRESPsService_waitForAcknowledgementsTriggerAfter(PRESPsServiceWriterRW *writer,
                                                      PRESPsService *service,
                                                      const PRESPsWriterQueueCounts &after,
                                                      REDAWorker *worker);
/* PRESPsService_checkReliableQueueStatus with the counts around a change:
 * a count the history could not give is taken as no change (an unknown
 * count after leaves the status as it was, an unknown count before raises
 * no event from the counts). */
void PRESPsService_checkReliableQueueStatusAround(PRESPsService *service,
                                                  PRESPsServiceWriterRW *writer,
                                                  const PRESPsWriterQueueCounts &before,
                                                  const PRESPsWriterQueueCounts &after,
                                                  REDAWorker *worker);

/* Microseconds of t (t not negative): seconds x 10^6 plus the fraction in
 * microseconds by the shift approximation, rounded. */
uint64_t PRESPsWriter_microsecondsOf(const JIXNtpTime &t);

#endif
