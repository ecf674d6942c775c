/* The reliable write's internals, shared by its three files only: the
 * call record of one write; the call's helpers (SrWriterWriteCall.cpp: its
 * cursors, the inline QoS's sentinel, the DATA and heartbeat submessages);
 * its per-destination branches and its end (SrWriterFilter.cpp: the path
 * that sends a sample to one destination with its readers' content-filter
 * results (or nothing, or a GAP, when every reader there rejected it), the
 * definition and scheduling of the sample's job for a writer that
 * publishes asynchronously, and the steps after the last destination:
 * heartbeats to readers that got no piggybacked one, the writer's first
 * unacknowledged number, the inline QoS left in the sample, the
 * acknowledgment-state event). SrWriterWrite.cpp, the write itself, sits
 * on top of both; the filter file calls only the helpers. Layer:
 * reliability.
 *
 * Threads: the write's, inside the writer's record area.
 *
 * Results: 1, or 0 on a failure logged where it happens (context
 * "COMMENDSrWriterService_write"); the write then cleans up and fails. */
#ifndef RELIABILITY_SRWRITERWRITEIMPL_H
#define RELIABILITY_SRWRITERWRITEIMPL_H

#include "reliability/FilterStatus.h"
#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterService.h"

#include "cdr/CdrStream.h"
#include "datastruct/Cursor.h"
#include "event/JobDispatcher.h"
#include "platform/BranchHint.h"
#include "platform/Invariant.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstdint>

struct COMMENDSrWriterService;
struct JIXEventJobDispatcherDefinedJob;

/* Octets of the content-filter parameter's fixed part (header, result
 * count, result word, signature count) and of the sentinel. */
constexpr int32_t COMMEND_SR_WRITER_FILTER_PARAMETER_HEAD = 16;
constexpr int32_t COMMEND_SR_WRITER_SENTINEL_OCTETS = 4;

/* The state of one write call, on the writing thread's stack. Everything
 * it points to is borrowed for the call. */
struct COMMENDSrWriterServiceWriteCall {
    /* The call's arguments: set by the write before anything else, so not
     * cleared (COMMEND_SR_WRITER_WRITE_CALL_CLEARED_FROM). */
    COMMENDSrWriterService *service;
    REDAWorker *worker;
    const REDAWeakReference *writer;
    REDASequenceNumber *firstUnackedSnOut;
    COMMENDSrWriterServiceSample *sample;
    const JIXNtpTime *now;
    const JIXNtpTime *jobTime;
    const COMMENDFilterStatus *deliveryConstraints;
    const REDASequenceNumber *firstAvailableSn;        /* optional */
    const REDASequenceNumber *firstAvailableVirtualSn; /* optional */

    uint32_t oid;
    const COMMENDSrWriterServiceWriterRO *ro;
    COMMENDSrWriterServiceWriterRW *rw;
    bool asynchronous;
    int heartbeatKind;
    REDASequenceNumber lastVirtualSn; /* of the sample (batch end included) */

    bool piggybackDecision; /* the sample's heartbeat count was reached */
    bool piggybackDue;      /* still to be piggybacked in this call */
    bool virtualDue;
    bool firstHeartbeat;        /* heartbeatCount not advanced yet */
    bool firstVirtualHeartbeat; /* virtualHeartbeatCount not advanced yet */
    int iteratorMode;

    /* Cursors, NULL until started. The first reader cursor (unless the
     * walk reads listed readers through it), the second locator cursor
     * and, in a synchronous walk over all destinations, the second reader
     * cursor start when first needed: a write whose message needs none of
     * them before it goes out starts them after it. */
    REDACursor *writerCursor;
    REDACursor *readerCursor;        /* the first "srw remote reader" */
    REDACursor *locatorCursor;       /* the first locator cursor (iterator) */
    REDACursor *secondLocatorCursor; /* statistics of gathered locators */
    REDACursor *secondReaderCursor;  /* GAPs and statistics */

    /* The per-worker destination arrays and what is gathered in them. */
    REDAWeakReference *destinations;
    REDAWeakReference *gatheredLocators;
    REDAWeakReference *gatheredReaders;
    int destinationCount;
    int locatorCount;
    int readerCount;
    int messageEncapsulation;
    uint16_t lastEncapsulation;
    bool anyVirtualReader;
    bool anyInlineQosReader;
    /* The last gathered locator and its announced numbers, for the flush. */
    REDAWeakReference lastGatheredLocator;
    REDASequenceNumber lastGatheredAnnounced;
    REDASequenceNumber lastGatheredVirtualAnnounced;
    int pendingAckLocators;

    /* The inline QoS (see the sample record). */
    JIXCdrStream *stream; /* the sample's, or &stackStream */
    bool stackStreamMade;
    uint8_t flagsOnEntry;    /* the sample's flags as it came */
    int32_t inlineQosLength; /* L: with its sentinel, as it came */
    bool inlineQosOpen;      /* the sentinel is off (length lowered) */
    bool filterInfoWritten;  /* the filter path wrote signatures */
    bool filterParameterIn;  /* a filter parameter is in the inline QoS */
    /* A list of the sample's own without a stream, copied into a pool
     * buffer for the filter parameter: the list as it came, given back at
     * the clean-up (its buffer is never written). */
    bool ownListCopied;
    char *ownListPointer;
    int32_t ownListLength;

    /* The asynchronous writer's job. */
    JIXEventJobDispatcherDefinedJob *job;

    /* The destination being visited. */
    const COMMENDWriterServiceLocatorKey *locatorKey;
    COMMENDWriterServiceLocatorRW *locatorRW;
    int encapsulationIndex;
    bool needsFragments;
    /* A gathered destination's pending-list entry is still to be made
     * (deferredPendingAck below); see the write's design note 5. */
    bool pendingAckDeferred;
    /* The writer holds the sample as available (step 3 is done): a call
     * failing from here on leaves its readers to ask for it
     * (COMMENDSrWriterService_failUnsent). */
    bool sampleAvailable;

    /* Scratch from here on: each is written before it is read, so a call
     * clears only the fields above (COMMEND_SR_WRITER_WRITE_CALL_CLEARED). */
    /* The cursors started, finished in reverse at the clean-up (the
     * write's own frame, set right after the clearing; not owned). */
    REDACursorFrame *frame;
    /* The asynchronous writer's job storage, filled whole when defined. */
    COMMENDSrWriterServiceSampleJobStorage jobStorage;
    /* The entry of addRRToUnicastPendingAckList still to be made for the
     * last gathered destination: read only while pendingAckDeferred. */
    struct {
        REDAWeakReference locator;
        REDASequenceNumber previousAnnounced; /* highestSnAnnounced before */
        int32_t needsHeartbeat;
        int32_t secondFlag;
    } deferredPendingAck;
    /* Made by the filter path when the sample had no inline-QoS stream. */
    JIXCdrStream stackStream;
    /* The sample's priority attribute: the priority first, then room for
     * what the flow controller's attribute function adds. */
    alignas(8) int32_t priority[JIX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE / 4];
};
/* Where a call's cleared octets start, and how many are cleared at its
 * start: from oid up to the scratch. */
constexpr size_t COMMEND_SR_WRITER_WRITE_CALL_CLEARED_FROM =
    offsetof(COMMENDSrWriterServiceWriteCall, oid);
constexpr size_t COMMEND_SR_WRITER_WRITE_CALL_CLEARED =
    offsetof(COMMENDSrWriterServiceWriteCall, frame) - COMMEND_SR_WRITER_WRITE_CALL_CLEARED_FROM;

/* Logs the failed step of a write: message with its one argument, at the
 * error level under the context "COMMENDSrWriterService_write". Cold: only
 * a failure calls it, out of line. */
JIX_COLD void COMMENDSrWriterService_logWriteFailure(const JIXLogMessageRecord *message,
                                                     const char *argument);

/* Starts a cursor of the call into *slot and notes it as started (logged
 * REDA_LOG_CURSOR_START_FAILURE_s with table on failure). Inline: a write
 * starts two or three cursors.
 * Returns: the cursor, or NULL. */
inline __attribute__((always_inline)) REDACursor *COMMENDSrWriterService_startCallCursor(
    COMMENDSrWriterServiceWriteCall *call, REDACursor **slot, REDACursorPerWorker *perWorker,
    const char *table)
{
    REDACursor *cursor = call->frame->start(perWorker, table);
    if (JIX_LIKELY(cursor != nullptr)) *slot = cursor;
    return cursor;
}

/* The call's first "srw remote reader" cursor, started on first use (a
 * start failure logs REDA_LOG_CURSOR_START_FAILURE_s).
 * Returns: the cursor, or NULL. */
REDACursor *COMMENDSrWriterService_readerCursorOf(COMMENDSrWriterServiceWriteCall *call);

/* Writes the sentinel (PID 0x0001 followed by the 16-bit value 0x0001, in
 * the stream's byte order) at offset of the call's inline QoS. */
void COMMENDSrWriterService_putInlineQosSentinel(COMMENDSrWriterServiceWriteCall *call,
                                                 int32_t offset);
/* Puts the sentinel back at L - 4 and restores the length L. */
void COMMENDSrWriterService_restoreInlineQos(COMMENDSrWriterServiceWriteCall *call);

/* The clean-up of a call failing once the writer holds the sample as
 * available: whatever the walk over the destinations reached, the readers
 * it did not reach had the sample sent nowhere, and the writer's
 * heartbeats announce to a reader only what went to the reader's
 * locators, to the readers on its pending lists. Each reader of a
 * pushing synchronous writer takes the sample as sent and lost: its
 * locators' announced and sent numbers become the writer's last ones, and
 * a reader without a multicast locator joins the unicast pending list (one
 * with a multicast locator is on the multicast list already), so the next
 * periodic heartbeat announces the sample and the reader asks for it (for
 * a reader the walk reached, those are the numbers it announced). The
 * areas the failed step left open on the call's cursors are left first;
 * the writer's stays held.
 * Requires: call->sampleAvailable. */
void COMMENDSrWriterService_failUnsent(COMMENDSrWriterServiceWriteCall *call);

/* Returns: the sample's serialized length in the destination's
 * encapsulation (0 when it has none). */
int32_t COMMENDSrWriterService_serializedLengthAt(const COMMENDSrWriterServiceWriteCall *call);

/* Raises the destination's announced and sent numbers to the sample.
 * *previousAnnounced gets the announced number before. Defined here: every
 * write to a destination runs it. */
inline void COMMENDSrWriterService_raiseLocatorNumbers(COMMENDSrWriterServiceWriteCall *call,
                                                       REDASequenceNumber *previousAnnounced)
{
    COMMENDWriterServiceLocatorRW *l = call->locatorRW;
    const REDASequenceNumber &sn = call->sample->base.sn;
    if (previousAnnounced != nullptr) *previousAnnounced = l->highestSnAnnounced;
    if (REDASequenceNumber_compare(&sn, &l->highestSnAnnounced) > 0) {
        l->highestSnAnnounced = sn;
        l->highestVirtualSnAnnounced = call->lastVirtualSn;
    }
    if (REDASequenceNumber_compare(&sn, &l->highestSnSent) > 0) l->highestSnSent = sn;
}

/* Adds the sample (DATA_BATCH, DATA_SESSION or DATA as the writer
 * batches, uses sessions or neither) to the message being built, to
 * reader (all zero: no particular one), in the encapsulation at
 * encapsulationIndex; *bytes gets the submessage's size. Counts it in
 * pushedSampleCount. */
int COMMENDSrWriterService_addSampleData(COMMENDSrWriterServiceWriteCall *call,
                                         const MIGRtpsGuid *reader, int encapsulationIndex,
                                         int *bytes);
/* Before the call's piggybacked HEARTBEAT: advances heartbeatCount on the
 * first of the call, refreshes the history range through onQueueUpdate
 * into the writer and its statistics, and stamps locator (when given)
 * with the call's time. */
void COMMENDSrWriterService_prepareHeartbeat(COMMENDSrWriterServiceWriteCall *call,
                                             COMMENDWriterServiceLocatorRW *locator);
/* Adds the HEARTBEAT_VIRTUAL of a message (virtualHeartbeatCount advanced
 * on the first of the call, locator stamped when given). */
int COMMENDSrWriterService_addVirtualHeartbeat(COMMENDSrWriterServiceWriteCall *call,
                                               COMMENDWriterServiceLocatorRW *locator);

/* Defines the sample's job (asynchronous writer). */
int COMMENDSrWriterService_defineSampleJob(COMMENDSrWriterServiceWriteCall *call);
/* Schedules the defined job on the destination's agent. */
int COMMENDSrWriterService_scheduleSampleJob(COMMENDSrWriterServiceWriteCall *call);
/* Lets the defined job go (every path of the call). */
int COMMENDSrWriterService_finalizeSampleJob(COMMENDSrWriterServiceWriteCall *call);

/* The per-reader filter path for the destination being visited. */
int COMMENDSrWriterService_writeFiltered(COMMENDSrWriterServiceWriteCall *call);
/* Returns: true when the destination's content-filter parameter fits the
 * inline-QoS buffer (a synchronous writer needs the room). */
bool COMMENDSrWriterService_filterParameterFits(const COMMENDSrWriterServiceWriteCall *call);
/* After the last destination: takes the filter information out again. */
void COMMENDSrWriterService_endFilterPass(COMMENDSrWriterServiceWriteCall *call);
/* The end steps after the last flush. */
int COMMENDSrWriterService_finishWrite(COMMENDSrWriterServiceWriteCall *call);
/* The acknowledgment-state event (also reached when nothing is pushed). */
int COMMENDSrWriterService_postAckStateEvent(COMMENDSrWriterServiceWriteCall *call);

#endif
