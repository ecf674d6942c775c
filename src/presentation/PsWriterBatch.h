/* PsWriterBatch: batched writes of a local writer and the flush of its
 * batches (PsWriterBatch.cpp, PsWriterBatchWrite.cpp).
 *
 * Layer: presentation, over the writer history driver (which keeps the
 * batch in progress, WriterHistoryDriver.h) and the writer services.
 *
 * A writer whose effective batch setting is on serializes each write,
 * dispose and unregistration into the batch in progress of its history
 * driver; a flush commits that batch to the history as one batch sample
 * per session and hands each to the best-effort and, for a reliable
 * writer, the reliable writer service, which send it as one DATA_BATCH.
 * A batch is flushed when the driver reports it complete (at once, not
 * blocking), when a sample cannot join it (blocking), by the next batched
 * write when an earlier flush found no room (blocking), on request, and
 * by the publisher's batch-flush thread when max_flush_delay has passed
 * since the batch began (the flush-delay event, PsWriterBatchFlushDelay.cpp).
 *
 * Threading: application threads, and the publisher's batch-flush thread
 * for the flush-delay events. The locked operations hold the
 * writer's record, and so the publisher's area, except while a flush
 * waits for room. With thread_safe_write 0 a batched write that only
 * appends to a batch in progress takes no lock; the application must not
 * write to such a writer from several threads at once. A writer of a
 * GROUP-scope publisher always takes the locked path, so that the
 * publisher's group sequence number only moves under its area.
 *
 * Ownership: nothing is allocated here beyond the semaphore registration
 * of a waiting flush, removed before the call returns. */
#ifndef PRESENTATION_PSWRITERBATCH_H
#define PRESENTATION_PSWRITERBATCH_H

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceProperty.h"

#include "event/EventGenerator.h"

#include <cstddef>

struct PRESEventThread; /* EventThread.h */

struct PRESPsServiceWriterRW;
struct PRESWriterHistoryDriver;
struct REDACursor;

/* Kinds of a batched change. */
constexpr int32_t PRES_PS_WRITER_BATCH_WRITE = 0;
constexpr int32_t PRES_PS_WRITER_BATCH_UNREGISTER = 1;
constexpr int32_t PRES_PS_WRITER_BATCH_DISPOSE = 2;
constexpr int32_t PRES_PS_WRITER_BATCH_DISPOSE_UNREGISTER = 3;

/* Flushes writer's batch in progress, taking the writer's record
 * (blocking: may wait up to max_blocking_time for room).
 * Returns: 1 when flushed or there was none (failReason 0x20d1000); 0
 * with failReason 0x20d100a when there was no room in time (not logged),
 * else logged ("error flushing batch"). */
int PRESPsWriter_flushBatchInternal(PRESPsWriter *writer, int32_t *failReason, int blocking,
                                    REDAWorker *worker);

/* The flush for a caller that holds the writer's record rw open for
 * modification under cursor. start: the calling operation's start (may
 * be NULL when blocking is 0). cancelEvent: 1 parks the writer's
 * flush-delay event after a successful flush (when max_flush_delay is
 * finite); the event itself passes 0.
 * Returns: 1 flushed or nothing to flush (failReason stays 0x20d1001); 0
 * with failReason set: 0x20d100a no room (blocking 0, or time used up),
 * 0x20d1016 sequence-number order, 0x20d100c timestamp order, 0x20d1003
 * out of resources, 0x20d1009 no instance, else 0x20d1001. On 0 the
 * record may be closed; the caller's finish of cursor ends it either way.
 * A failed hand-off returns that sample and the later ones of the flush
 * to the history, not handed on. */
int PRESPsWriter_flushBatchWithCursor(int32_t *failReason, PRESPsService *service,
                                      PRESPsServiceWriterRW *rw, REDACursor *cursor, int blocking,
                                      int cancelEvent, const JIXNtpTime *start,
                                      REDAWorker *worker);

/* A batched write (kind PRES_PS_WRITER_BATCH_*; an unregistration of a
 * writer with autodispose_unregistered_instances is stored as kind 3).
 * instanceHandle: 16 octets or NULL (a nil handle). identity, data, params:
 * as for PRESPsWriter_writeInternal (may be NULL). unlockedDriver: the
 * writer's driver when its batch QoS has thread_safe_write 0, else NULL
 * (PRESPsWriter_getUnlockedDriver). selector: -1 (the driver chooses).
 * Returns: 1 when the sample is in a batch, flushed or not (failReason
 * 0x20d1000); 0 logged, failReason 0x20d100d sequence-number order,
 * 0x20d1003 out of resources, 0x20d1015 history full, 0x20d100a when a
 * flush that had to make room timed out (the sample is not written). */
int PRESPsWriter_writeBatchInternal(PRESPsWriter *writer, int32_t *failReason, int32_t kind,
                                    int32_t selector, const uint8_t *instanceHandle,
                                    const PRESOriginalWriterInfo *identity, const void *data,
                                    PRESWriterHistoryDriver *unlockedDriver,
                                    PRESWriteParams *params, REDAWorker *worker);

/* PRESPsWriter_writeBatchInternal for a caller that holds the writer's
 * record rw open for modification under cursor (a writer's deletion
 * disposing its instances through the batch). The per-write values come
 * separately: related (may be NULL), data, handleRecord (used when
 * instanceHandle is NULL; may be NULL), sourceTimestamp (NULL: the
 * writer's clock); time: the operation's; extraStatusBits go to the
 * driver with the change; params (may be NULL) give the rest (the
 * priority is 0). Never waits for room: a pending flush or the flush for
 * a sample that cannot join the batch that finds none fails the call
 * with 0x20d100a (not logged); no flush-delay event is posted.
 * Returns: 1 when the sample is in a batch (failReason 0x20d1000), the
 * record open again; 0 (logged unless 0x20d100a) with failReason
 * 0x20d100a, or 0x20d1001 for any failed serialization; the record may
 * be closed then, the caller's finish of cursor ends it. */
int PRESPsWriter_writeBatchWithCursor(int32_t *failReason, PRESPsService *service, int32_t kind,
                                      int32_t selector, const uint8_t *instanceHandle,
                                      const PRESOriginalWriterInfo *identity,
                                      const PRESOriginalWriterInfo *related, const void *data,
                                      const PRESInstanceHandle *handleRecord,
                                      const JIXNtpTime *sourceTimestamp, REDACursor *cursor,
                                      PRESPsServiceWriterRW *rw, const JIXNtpTime *time,
                                      uint16_t extraStatusBits, PRESWriteParams *params,
                                      REDAWorker *worker);

/* The driver a batched write may use without the record: the writer's
 * history driver when it batches with thread_safe_write 0, else NULL.
 * Reads the record without a lock (both are fixed once enabled). */
PRESWriterHistoryDriver *PRESPsWriter_getUnlockedDriver(const PRESPsWriter *writer);

/* ------------------------------------------------------------------------
 * The batch-flush thread and the flush-delay event
 * (PsWriterBatchFlushDelay.cpp) */

struct PRESPsServiceWriterGroupRW;

/* Compare length of the batch-flush thread's events: the writer's weak
 * reference, so a writer has at most one pending flush-delay event. */
constexpr int32_t PRES_PS_WRITER_FLUSH_DELAY_COMPARE_LENGTH = 16;

/* Gives a writer of group a reference to the publisher's batch-flush
 * thread, starting it when nobody holds it: named "rBat%03dp%di%u" (or
 * "rBat%03d%xi%u" without a participant id) with the domain id, the
 * participant id and the publisher's object id, and the priority,
 * stack size, options and CPUs of the publisher's asynchronous batch
 * thread settings; events run PRESPsWriter_onFlushBatch. The thread lives until the publisher is
 * destroyed (PRESPsService_destroyGroupWithCursor).
 * Requires: the publisher's area held. Returns: 1, or 0 (logged "!create
 * event generator"; no reference taken). */
int PRESPsWriter_shareBatchFlushThread(PRESPsService *service, PRESPsServiceWriterGroupRW *group,
                                       REDAWorker *worker);
/* The sharing of the publisher's event threads (the batch-flush one
 * above, the topic-query one of PsServiceTopicQuery.h): takes a
 * reference on thread, else starts it, named prefix + "%03dp%di%u" (or
 * "%03d%xi%u") into name, its events running eventFunction with
 * compareLength, the thread made with settings (NULL: the event
 * generator's defaults). Requires: the publisher's area held. Returns: 1,
 * or 0 (logged "!create event generator"; no reference taken). */
int PRESPsWriter_sharePublisherEventThread(PRESPsService *service,
                                           PRESPsServiceWriterGroupRW *group,
                                           PRESEventThread *thread, const char *prefix,
                                           JIXEventGeneratorListener_onEventFunction eventFunction,
                                           int32_t compareLength,
                                           const PRESPsThreadSettings *settings, char *name,
                                           size_t nameSize, REDAWorker *worker);

/* Posts rw's flush-delay event on its publisher's batch-flush thread for
 * time (infinite parks it), snooze zero; a pending one is rescheduled.
 * Requires: the writer's record held. Returns: 1, or 0 (logged "!add
 * event" under context). */
int PRESPsWriter_postFlushDelayEvent(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                     const JIXNtpTime &time, const char *context);

/* The flush-delay event, on the batch-flush thread: flushes the writer's
 * batch without blocking. Dropped (0) when the writer's record is gone
 * or the writer is not enabled; otherwise kept (1): parked after a flush
 * (or a failure other than no room, logged "error flushing batch"), at
 * the scheduled time plus max_flush_delay after a flush that found no
 * room. */
int PRESPsWriter_onFlushBatch(const JIXEventGeneratorListener *listener, JIXNtpTime *newTime,
                              JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *time,
                              const JIXNtpTime *snooze, const void *storage, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Steps the batched writes share with the write road (PsWriterWrite.cpp) */

/* The writer's record held by a change: the cursor's modification and
 * an entry of the record's area on the change's own account. callOut
 * ends the modification before a call that opens the record through
 * another cursor (the area stays entered); callIn opens it again; leave
 * gives up the own entry before a wait. */
struct PRESPsWriterRecordHold {
    REDACursor *cursor = nullptr;
    REDAExclusiveArea *area = nullptr;
    REDAWorker *worker = nullptr;
    const char *context = "";
    bool entered = false;   /* the own entry of the area */
    bool modifying = false; /* the cursor's modification open */

    /* Takes the record c's modification holds, with the own entry.
     * Returns: false (logged under logContext) when the area cannot be
     * entered. */
    bool take(REDACursor *c, REDAWorker *w, const char *logContext);
    bool enter();
    void leave();
    void callOut();
    /* Returns: false (logged) when the record cannot be opened. */
    bool callIn();
};

/* Looks whether each session's sample job group of an asynchronous
 * reliable writer has room for one more job, keeping nothing. Requires:
 * the record rw open. Returns: 1 when every group has room or the writer
 * defines no sample jobs (not asynchronous, not reliable, or anonymous);
 * 0 when one is full. */
int PRESPsWriter_hasSampleJobRoom(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                  REDAWorker *worker);

/* An asynchronous reliable writer whose sample job group is full waits for
 * room before it writes, with its record closed as the history-full wait
 * closes it: the dispatcher thread that sends the queued jobs, and so gives
 * their room back, runs them inside the publisher's area, which the record
 * holds; a wait inside the write, with the sample already in the history,
 * would only end at the write's max_blocking_time. The room is looked at
 * every millisecond up to that time; once it is up (or when no wait is
 * allowed) the write goes on, and its job definition fails as before. With
 * the record open from the last look to the write's job, no other write of
 * the writer takes the room meanwhile. Disposals, unregistrations and
 * blocking flushes need job slots as writes do and wait the same way,
 * from their own start (a flush then answers a time-out itself, its batch
 * kept, when the time is up with the group still full). Requires: the
 * record open through writerCursor, with no other entry of the
 * publisher's area by this thread (else the dispatcher thread still
 * cannot enter it).
 * Returns: the record, open again, or NULL (logged) when the writer went
 * while the record was closed. */
PRESPsServiceWriterRW *PRESPsWriter_awaitSampleJobRoom(PRESPsService *service,
                                                       REDACursor *writerCursor,
                                                       PRESPsServiceWriterRW *rw,
                                                       const JIXNtpTime &start, JIXClock *clock,
                                                       const char *context, REDAWorker *worker);

struct PRESInstanceHandle;
struct PRESWriterHistoryDriverInstanceHandle;
struct PRESWriterHistoryDriverWriteParameters;

/* A GROUP-scope writer's change: the publisher's group sequence number
 * moves (low word first, carry into the high one); the group's virtual
 * GUID with it becomes the identity (into *identity, *identityInOut then
 * pointing at it) unless the caller gave one with a GUID of its own (a
 * given known number with a zero GUID sets the group's number first).
 * Requires: the publisher's area held. Returns: whether the change took
 * the group's next number (neither held at the largest nor set by the
 * caller). */
bool PRESPsWriter_applyGroupScope(PRESPsServiceWriterRW *rw, PRESOriginalWriterInfo *identity,
                                  const PRESOriginalWriterInfo **identityInOut);
/* A change that took the group's next number taken (applyGroupScope
 * returned true) and was not stored gives it back, unless a later change
 * of the group took the number after it. Requires: the publisher's area held, as
 * when the number was taken. */
void PRESPsWriter_giveBackGroupNumber(PRESPsServiceWriterRW *rw, const REDASequenceNumber &taken);
/* A change about to wait (for room, or for a flush) with the group number
 * it took and no batch holds: noted in the writer's record, so that the
 * writer's destruction meanwhile gives it back
 * (PRESPsWriter_giveBackWaitingGroupNumber). Requires: the record open,
 * the publisher's area held. */
void PRESPsWriter_waitWithGroupNumber(PRESPsServiceWriterRW *rw, const REDASequenceNumber &taken);
/* The change that waited with taken goes on (or gives the number back
 * itself): it no longer waits with it. Requires: the publisher's area
 * held again (the record may be a destroyed one the caller's cursor still
 * holds: its write state is then cleared and nothing changes). */
void PRESPsWriter_stopWaitingWithGroupNumber(PRESPsServiceWriterRW *rw,
                                             const REDASequenceNumber &taken);
/* The driver's form of an instance handle (NULL: the nil handle). */
void PRESPsWriter_driverHandleOf(PRESWriterHistoryDriverInstanceHandle *out,
                                 const PRESInstanceHandle *handle);
/* The driver's write parameters from params (may be NULL): the cookie,
 * the related reader, source and related source GUIDs, and destination
 * (may be NULL) as the directed reader. */
void PRESPsWriter_driverWriteParametersOf(PRESWriterHistoryDriverWriteParameters *out,
                                          const PRESWriteParams *params,
                                          const MIGRtpsGuid *destination);

#endif
