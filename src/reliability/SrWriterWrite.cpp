/* The reliable write: sequence numbers, heartbeat decisions, the walk
 * over the writer's destinations and the gathered path.
 *
 * Design notes.
 * 1. The inline QoS's sentinel is taken off at the start, so that a
 *    destination's content-filter parameter can be appended in its place;
 *    whoever sends the inline QoS unchanged puts it back first (the
 *    gathered flush, pushOnWrite 0), and the clean-up puts it back on every
 *    failure, so a later repair never sends an unterminated inline QoS.
 * 2. Gathered messages are built only inside the flush (begin, DATA,
 *    heartbeats, finish), so the lazy GAPs sent while gathering, and the
 *    messages of the filter path, never interleave with them.
 * 3. A gathered locator's area is left before the flush counts it (the
 *    statistics open it through a locator cursor: the second one during
 *    the walk over the destinations, the walk's own once it is over); the
 *    piggybacked HEARTBEAT of a flush carries the announced numbers of the
 *    locator that made the flush happen: the locator met when the
 *    encapsulation changes, else the last gathered one.
 * 4. heartbeatCount and virtualHeartbeatCount advance at most once per
 *    call, before their first HEARTBEAT.
 * 5. In a walk over all destinations, a gathered unicast destination's
 *    pending-list entry (addRRToUnicastPendingAckList) is made once its
 *    message is out, while the write statistics have its area open (it
 *    is the last gathered one): the writer's record area, which guards
 *    the readers and the lists, is held for the whole call, and until
 *    then only the generator runs, which reads neither. It is made
 *    earlier, in the order of the walk, whenever something else could
 *    read what it changes: before the next destination is visited, before
 *    a listener call of the flush (through the heartbeat's stamp), and in
 *    the clean-up of a call failing in between. A destination whose gather
 *    flushes (an encapsulation change) or whose weak reference cannot be
 *    looked up makes it at once, as does every other walk (its iterator
 *    may list readers itself). */

#include "reliability/CommendLog.h"
#include "reliability/SrWriterImpl.h"
#include "reliability/WorkerStat.h"

#include "event/JobDispatcher.h"
#include "rtps/MigLog.h"

#include "datastruct/Worker.h"
#include "platform/BranchHint.h"
#include "platform/Clock.h"
#include "platform/Invariant.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const CONTEXT = "COMMENDSrWriterService_write";
const MIGRtpsGuid NO_READER = {0, 0, 0, 0};
/* The instrumentation bit of the sample-priority line. */
constexpr int PRIORITY_LOG_BIT = 0x40;

/* Code layout: a write's common case is one unicast reliable sample to
 * its readers' locators, so everything else (failures and their log lines,
 * inline QoS, filters, fragments, asynchronous writers, lazy GAPs, several
 * encapsulations, the worker timing) is hinted as the rare side or moved
 * into cold functions out of line, and the common case runs straight
 * through the fewest instruction cache lines. */

/* The error line of a failed step: out of line, so every failure branch is
 * a call. */
JIX_COLD __attribute__((noinline)) void writeFail(const JIXLogMessageRecord *message)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT, message);
}
JIX_COLD void writeFail(const JIXLogMessageRecord *message, const char *argument)
{
    COMMENDSrWriterService_logWriteFailure(message, argument);
}
#define WRITE_FAIL(...) writeFail(__VA_ARGS__)
/* The same for a warning. */
JIX_COLD __attribute__((noinline)) void writeWarning(const JIXLogMessageRecord *message,
                                                     const char *argument)
{
    COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT, message, argument);
}

void raise(REDASequenceNumber *value, const REDASequenceNumber &to)
{
    if (REDASequenceNumber_isAfter(to, *value)) *value = to;
}

bool virtualHeartbeatsEnabled(const COMMENDSrWriterServiceWriterRW *w)
{
    return !JIXNtpTime_isInfinite(w->virtualHeartbeatPeriod) || w->samplesPerVirtualHeartbeat >= 0;
}

/* The second locator cursor, started on first use. */
bool secondLocatorCursorStarted(COMMENDSrWriterServiceWriteCall *call)
{
    return call->secondLocatorCursor != nullptr ||
           COMMENDSrWriterService_startCallCursor(
               call, &call->secondLocatorCursor, call->service->writerLocatorCursors[1],
               COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR) != nullptr;
}

/* The second reader cursor: started before the walk when the walk may
 * read readers through it before its message is out (listed readers, an
 * asynchronous writer), else on first use (a lazy GAP, the filter path,
 * a pending-list entry, the statistics).
 * Returns: the cursor, or NULL (logged). */
REDACursor *secondReaderCursorOf(COMMENDSrWriterServiceWriteCall *call)
{
    if (call->secondReaderCursor != nullptr) return call->secondReaderCursor;
    return COMMENDSrWriterService_startCallCursor(call, &call->secondReaderCursor,
                                                  call->service->remoteReaderCursors[0],
                                                  COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
}

/* Makes the deferred pending-list entry (design note 5) with the
 * destination's area open at locator.
 * Returns: 1, or 0 (logged). */
int addDeferredPendingAck(COMMENDSrWriterServiceWriteCall *call,
                          const COMMENDWriterServiceLocatorRW *locator)
{
    call->pendingAckDeferred = false;
    REDACursor *readers = secondReaderCursorOf(call);
    if (readers == nullptr) return 0;
    if (!COMMENDSrWriterService_addRRToUnicastPendingAckList(
            call->rw, locator, &call->deferredPendingAck.previousAnnounced, readers, nullptr,
            call->deferredPendingAck.needsHeartbeat, call->deferredPendingAck.secondFlag)) {
        WRITE_FAIL(&JIX_LOG_ANY_FAILURE_s, "add RR to pending ack list");
        return 0;
    }
    return 1;
}

/* The same, opening the destination's area through cursor (none of its
 * areas open).
 * Returns: 1, or 0 (logged). */
int openAndAddDeferredPendingAck(COMMENDSrWriterServiceWriteCall *call, REDACursor *cursor)
{
    auto *locator =
        static_cast<COMMENDWriterServiceLocatorRW *>(COMMENDSrWriterService_openRecordArea(
            cursor, &call->deferredPendingAck.locator, JIX_LOG_BIT_EXCEPTION, JIX_LOG_BIT_EXCEPTION,
            COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR, CONTEXT, nullptr));
    if (locator == nullptr) {
        call->pendingAckDeferred = false;
        WRITE_FAIL(&JIX_LOG_ANY_FAILURE_s, "add RR to pending ack list");
        return 0;
    }
    const int ok = addDeferredPendingAck(call, locator);
    REDACursor_finishReadWriteArea(cursor);
    return ok;
}

/* addDeferredPendingAck as a locator visit of the write statistics. */
JIX_HOT int visitDeferredPendingAck(COMMENDWriterServiceLocatorRW *locator, void *call)
{
    return addDeferredPendingAck(static_cast<COMMENDSrWriterServiceWriteCall *>(call), locator);
}

REDAWeakReference *destinationArray(COMMENDSrWriterService *s, int which, REDAWorker *worker)
{
    if (s->destinationArrays[which] == nullptr) return nullptr;
    return static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, s->destinationArrays[which]));
}

/* Step 3's last virtual sequence number of the sample. */
REDASequenceNumber lastVirtualSnOf(const COMMENDSrWriterServiceSample *sample,
                                   const COMMENDSrWriterServiceWriterRW *w)
{
    REDASequenceNumber last = sample->base.virtualSn;
    if (JIX_UNLIKELY(w->batchingEnabled && sample->base.batchSnOffset != 0)) {
        const uint32_t low = last.low + sample->base.batchSnOffset;
        if (low < last.low) ++last.high;
        last.low = low;
    }
    return last;
}

/* The clean-up of every return (steps 23 to 25). */
/* The clean-up's rare part: a call that failed between a gather and its
 * message, a sample job, the inline QoS. */
JIX_COLD __attribute__((noinline)) void cleanUpRare(COMMENDSrWriterServiceWriteCall *call,
                                                    bool succeeded)
{
    COMMENDSrWriterServiceSample *sample = call->sample;
    /* A call failing between a gather and its message (design note 5):
     * the walk's locator cursor has no area open by now. */
    if (call->pendingAckDeferred) openAndAddDeferredPendingAck(call, call->locatorCursor);
    if (call->job != nullptr) COMMENDSrWriterService_finalizeSampleJob(call);
    if (call->inlineQosOpen) COMMENDSrWriterService_restoreInlineQos(call);
    if (call->stackStreamMade) {
        if (call->ownListCopied) {
            /* The sample's own list comes back as it came; the copy's
             * buffer goes back to the pool. */
            REDAFastBufferPool_returnBuffer(sample->inlineQosPool, sample->base.inlineQos.pointer);
            sample->base.inlineQos.pointer = call->ownListPointer;
            sample->base.inlineQos.length = call->ownListLength;
            sample->base.flags =
                static_cast<uint8_t>((sample->base.flags & ~0x2) | (call->flagsOnEntry & 0x2));
            sample->signatureOffset = -1;
        } else if (!call->filterInfoWritten || !succeeded) {
            /* The sample came without inline QoS: unless the filter
             * parameter stays in it, it leaves without, and the pool's
             * buffer goes back (its caller knows of no buffer to give
             * back). */
            REDAFastBufferPool_returnBuffer(sample->inlineQosPool, sample->base.inlineQos.pointer);
            sample->base.inlineQos.pointer = nullptr;
            sample->base.inlineQos.length = 0;
            sample->base.flags =
                static_cast<uint8_t>((sample->base.flags & ~0x2) | (call->flagsOnEntry & 0x2));
            sample->signatureOffset = -1;
        }
        sample->inlineQosStream = nullptr;
        call->stream = nullptr;
    }
}

void cleanUp(COMMENDSrWriterServiceWriteCall *call, bool succeeded)
{
    COMMENDSrWriterServiceSample *sample = call->sample;
    if (JIX_UNLIKELY(call->pendingAckDeferred || call->job != nullptr || call->inlineQosOpen ||
                     call->stackStreamMade)) {
        cleanUpRare(call, succeeded);
    }
    if (JIX_UNLIKELY(!succeeded && call->sampleAvailable)) COMMENDSrWriterService_failUnsent(call);
    if (JIX_LIKELY(call->ro != nullptr && call->rw != nullptr)) {
        COMMENDSrWriterService_returnLocatorsSerializedData(&sample->base, call->ro, call->rw,
                                                            call->worker);
    }
    call->frame->finish();
}

}  // namespace

/* ------------------------------------------------------------------------
 * The gathered path */

namespace {

/* The piggybacked HEARTBEAT and HEARTBEAT_VIRTUAL of a flush (one of
 * them due), stamped on current or, through locators, on the last gathered
 * locator (stampThroughCursor). Out of line: a heartbeat rides on one
 * message of every few.
 * Returns: 1, or 0 (logged). */
__attribute__((noinline)) int addFlushHeartbeats(COMMENDSrWriterServiceWriteCall *call,
                                                 COMMENDWriterServiceLocatorRW *current,
                                                 REDACursor *locators, bool stampThroughCursor)
{
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    MIGGenerator *generator = call->service->facade->generator;
    COMMENDWriterServiceLocatorRW *stamped = current;
    bool openedHere = false;
    if (stampThroughCursor) {
        stamped =
            static_cast<COMMENDWriterServiceLocatorRW *>(COMMENDSrWriterService_openRecordArea(
                locators, &call->lastGatheredLocator, JIX_LOG_BIT_WARN, JIX_LOG_BIT_EXCEPTION,
                COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR, CONTEXT, nullptr));
        openedHere = stamped != nullptr;
    }
    int ok = 1;
    /* The listener calls below come before the send (design note 5). */
    if (openedHere && call->pendingAckDeferred) ok = addDeferredPendingAck(call, stamped);
    if (ok && call->piggybackDue) {
        const REDASequenceNumber lastSn =
            current != nullptr ? current->highestSnAnnounced : call->lastGatheredAnnounced;
        const REDASequenceNumber lastVirtualSn = current != nullptr
                                                     ? current->highestVirtualSnAnnounced
                                                     : call->lastGatheredVirtualAnnounced;
        COMMENDSrWriterService_prepareHeartbeat(call, stamped);
        if (JIX_UNLIKELY(!MIGGenerator_addHeartbeat(
                generator, 0, &NO_READER, call->oid, &w->firstAvailableSn, &lastSn,
                &w->firstAvailableVirtualSn, &lastVirtualSn, w->heartbeatCount, call->heartbeatKind,
                call->worker))) {
            WRITE_FAIL(&MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
            ok = 0;
        }
    }
    if (JIX_UNLIKELY(ok && call->anyVirtualReader && call->virtualDue))
        ok = COMMENDSrWriterService_addVirtualHeartbeat(call, stamped);
    if (openedHere) REDACursor_finishReadWriteArea(locators);
    return ok;
}

/* Step 21: one message to every gathered destination. current is the
 * locator that made the flush happen when its area is open (an
 * encapsulation change), else NULL (the last gathered locator's numbers
 * are used and its heartbeat time is stamped through a locator cursor).
 * walkOver: the destination walk is over, so its own locator cursor is
 * free for the stamp and the statistics; during the walk the second one
 * serves them.
 * Returns: 1, or 0 (logged). */
JIX_HOT int flush(COMMENDSrWriterServiceWriteCall *call, COMMENDWriterServiceLocatorRW *current,
                  bool walkOver)
{
    if (call->destinationCount == 0) return 1;
    JIX_INVARIANT(current == nullptr || !call->pendingAckDeferred);
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    COMMENDSrWriterServiceSample *sample = call->sample;
    MIGGenerator *generator = call->service->facade->generator;
    /* The locator the heartbeats are stamped on (design note 3). */
    const bool stampThroughCursor =
        current == nullptr &&
        (call->piggybackDue || (call->anyVirtualReader && call->virtualDue)) &&
        call->lastGatheredLocator.index != -1;
    if (!walkOver && stampThroughCursor && JIX_UNLIKELY(!secondLocatorCursorStarted(call))) {
        return 0;
    }
    REDACursor *locators = walkOver ? call->locatorCursor : call->secondLocatorCursor;
    if (JIX_UNLIKELY(call->stream != nullptr)) COMMENDSrWriterService_restoreInlineQos(call);
    sample->base.partAEnabled = call->anyInlineQosReader ? 1 : 0;
    if (JIX_UNLIKELY(!MIGGenerator_beginMessage(generator, -1, nullptr, call->destinations,
                                                call->destinationCount, w->transportPriority,
                                                &w->securityInfo, call->worker))) {
        WRITE_FAIL(&JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return 0;
    }
    int bytes = 0;
    if (JIX_UNLIKELY(!COMMENDSrWriterService_addSampleData(call, &NO_READER,
                                                           call->messageEncapsulation, &bytes))) {
        return 0;
    }

    if ((call->piggybackDue || (call->anyVirtualReader && call->virtualDue)) &&
        JIX_UNLIKELY(!addFlushHeartbeats(call, current, locators, stampThroughCursor))) {
        return 0;
    }
    if (JIX_UNLIKELY(!MIGGenerator_finishMessage(generator, call->worker))) {
        WRITE_FAIL(&JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return 0;
    }
    if (locators == nullptr) {
        if (JIX_UNLIKELY(!secondLocatorCursorStarted(call))) return 0;
        locators = call->secondLocatorCursor;
    }
    if (JIX_UNLIKELY(secondReaderCursorOf(call) == nullptr)) return 0;
    /* A deferred entry is the last gathered destination's: it is made
     * while the statistics have that area open (design note 5). */
    JIX_INVARIANT(!call->pendingAckDeferred ||
                  (call->locatorCount > 0 &&
                   REDAWeakReference_compare(&call->gatheredLocators[call->locatorCount - 1],
                                             &call->deferredPendingAck.locator) == 0));
    const int visited = COMMENDSrWriterService_updateWriteStatisticsVisiting(
        call->service, w, bytes, locators, call->locatorCount, call->gatheredLocators,
        call->secondReaderCursor, call->readerCount, call->gatheredReaders,
        call->piggybackDue ? 1 : 0, call->locatorCount - 1,
        call->pendingAckDeferred ? visitDeferredPendingAck : nullptr, call);
    if (JIX_UNLIKELY(visited == 0)) return 0;
    if (JIX_UNLIKELY(visited < 0) && !openAndAddDeferredPendingAck(call, locators)) return 0;
    call->destinationCount = 0;
    call->locatorCount = 0;
    call->readerCount = 0;
    call->anyVirtualReader = false;
    call->anyInlineQosReader = false;
    call->lastGatheredLocator = REDA_WEAK_REFERENCE_INVALID;
    return 1;
}

/* The lazy GAP of gather: the destination missed sequence numbers.
 * Returns: 1, or 0 (logged). */
JIX_COLD __attribute__((noinline)) int gatherLazyGap(COMMENDSrWriterServiceWriteCall *call)
{
    REDACursor *readers = secondReaderCursorOf(call);
    if (readers == nullptr) return 0;
    if (!COMMENDSrWriterService_sendLazyGapIfNeeded(call->service, &call->oid, call->rw,
                                                    call->locatorKey, call->locatorRW, readers,
                                                    &call->sample->base, 0, call->worker)) {
        WRITE_FAIL(&JIX_LOG_ANY_FAILURE_s, "send GAP");
        return 0;
    }
    return 1;
}

/* Step 20 for the destination being visited, its area open.
 * *left is set when the area was left (a flush at maxDestinations).
 * Returns: 1, or 0 (logged). */
int gather(COMMENDSrWriterServiceWriteCall *call, bool *left)
{
    COMMENDWriterServiceLocatorRW *l = call->locatorRW;
    *left = false;
    if (JIX_UNLIKELY(COMMENDSrWriterService_lazyGapNeeded(l, &call->sample->base)) &&
        !gatherLazyGap(call)) {
        return 0;
    }
    REDASequenceNumber previous;
    COMMENDSrWriterService_raiseLocatorNumbers(call, &previous);
    const bool encapsulationFlush = JIX_UNLIKELY(call->ro->encapsulationCount > 1) &&
                                    l->designatedEncapsulation != call->lastEncapsulation &&
                                    call->destinationCount > 0;
    /* Design note 5: made after the message when it may wait for it. */
    bool pendingAckDue = l->refcount >= 0;
    const bool mayDefer = pendingAckDue && !encapsulationFlush &&
                          call->iteratorMode == COMMEND_WRITER_ITERATOR_MODE_ALL;
    if (pendingAckDue) {
        ++call->pendingAckLocators;
        call->deferredPendingAck.previousAnnounced = previous;
        call->deferredPendingAck.needsHeartbeat = call->piggybackDue ? 0 : 1;
        call->deferredPendingAck.secondFlag = call->virtualDue ? 0 : 1;
        if (JIX_UNLIKELY(!mayDefer)) {
            pendingAckDue = false;
            if (!addDeferredPendingAck(call, l)) return 0;
        }
    }
    if (JIX_UNLIKELY(encapsulationFlush) && !flush(call, l, false)) return 0;
    call->destinations[call->destinationCount++] = call->locatorKey->destinationWR;
    call->lastEncapsulation = l->designatedEncapsulation;
    if (l->virtualHeartbeatReaderCount > 0) call->anyVirtualReader = true;
    REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
    if (JIX_LIKELY(REDACursor_lookupWeakReference(call->locatorCursor, nullptr, &self))) {
        call->gatheredLocators[call->locatorCount++] = self;
        const int readerMax = call->service->maxDestinationsTimesFour;
        for (int i = 0; i < l->remoteReaderCount && i < COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX;
             ++i) {
            bool known = false;
            for (int j = 0; j < call->readerCount && !known; ++j) {
                known = REDAWeakReference_compare(&call->gatheredReaders[j],
                                                  &l->remoteReaderWR[i]) == 0;
            }
            if (!known && call->readerCount < readerMax) {
                call->gatheredReaders[call->readerCount++] = l->remoteReaderWR[i];
            }
        }
        call->lastGatheredLocator = self;
        if (pendingAckDue) {
            call->deferredPendingAck.locator = self;
            call->pendingAckDeferred = true;
            pendingAckDue = false;
        }
    } else {
        writeWarning(&REDA_LOG_CURSOR_GET_WR_FAILURE_s,
                     COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        call->lastGatheredLocator = REDA_WEAK_REFERENCE_INVALID;
    }
    if (JIX_UNLIKELY(pendingAckDue) && !addDeferredPendingAck(call, l)) return 0;
    call->lastGatheredAnnounced = l->highestSnAnnounced;
    call->lastGatheredVirtualAnnounced = l->highestVirtualSnAnnounced;
    if (l->inlineQosReaderCount != 0) call->anyInlineQosReader = true;
    call->messageEncapsulation = call->encapsulationIndex;
    if (call->destinationCount >= call->service->maxDestinations) {
        REDACursor_finishReadWriteArea(call->locatorCursor);
        call->locatorRW = nullptr;
        *left = true;
        if (!flush(call, nullptr, false)) return 0;
    }
    return 1;
}

/* The priority of an asynchronous writer's sample at the destination. */
JIX_COLD __attribute__((noinline)) void takeJobPriority(COMMENDSrWriterServiceWriteCall *call,
                                                        const COMMENDWriterServiceLocatorRW *l)
{
    std::memset(call->priority, 0, sizeof call->priority);
    call->priority[0] = call->rw->publicationPriority;
    JIXEventJobDispatcher_getJobPriorityAttribute(call->service->facade->jobDispatcher, l->agent,
                                                  call->priority, &call->sample->schedule);
    COMMENDLog_logContext(PRIORITY_LOG_BIT, SUBMODULE, CONTEXT,
                          &COMMEND_LOG_PUBLISHER_SAMPLE_PRIORITY_d, call->priority[0]);
}

/* A destination without a designated encapsulation: logged, its numbers
 * raised, the sample not sent there. */
JIX_COLD __attribute__((noinline)) void skipUnencapsulated(COMMENDSrWriterServiceWriteCall *call)
{
    COMMENDLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, CONTEXT, &JIX_LOG_ANY_s,
                          "invalid designated encapsulation");
    COMMENDSrWriterService_raiseLocatorNumbers(call, nullptr);
}

/* A sample larger than the destination's message: refused unless an
 * asynchronous writer may fragment it.
 * Returns: 1 (call->needsFragments set), or 0 (logged). */
JIX_COLD __attribute__((noinline)) int takeFragments(COMMENDSrWriterServiceWriteCall *call)
{
    if (!call->ro->fragmentationEnabled) {
        WRITE_FAIL(&JIX_LOG_ANY_FAILURE_s, "fragment data. Not supported by this writer.");
        return 0;
    }
    if (!call->asynchronous) {
        WRITE_FAIL(&JIX_LOG_ANY_FAILURE_s,
                   "write. Reliable large data requires asynchronous writer.");
        return 0;
    }
    call->needsFragments = true;
    return 1;
}

/* The rest of the filter decision of a destination with filtering
 * readers (filteredReaderCount != 0), and the room for the parameter. */
JIX_COLD __attribute__((noinline)) bool filteredDestination(
    const COMMENDSrWriterServiceWriteCall *call, const COMMENDWriterServiceLocatorRW *l)
{
    const COMMENDSrWriterServiceWriterRO *ro = call->ro;
    const COMMENDSrWriterServiceSample *sample = call->sample;
    const bool carriesData = (sample->base.flags & 0x4) != 0 &&
                             (sample->statusInfo & (COMMEND_SR_WRITER_STATUS_DISPOSED |
                                                    COMMEND_SR_WRITER_STATUS_UNREGISTERED)) == 0;
    bool filtered = l->refcount >= 0 && call->rw->livelinessLeaseDuration.sec == 0x7fffffff &&
                    l->refcount <= l->remoteReaderCount && (!ro->keyed || carriesData);
    if (filtered && !call->asynchronous && !COMMENDSrWriterService_filterParameterFits(call)) {
        /* The readers there filter for themselves. */
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "add content filter information: no room in the inline QoS");
        filtered = false;
    }
    return filtered;
}

/* Steps 14 to 20 for one destination the iterator delivered.
 * Returns: 1, or 0 (logged). */
int visitLocator(COMMENDSrWriterServiceWriteCall *call)
{
    const COMMENDSrWriterServiceWriterRO *ro = call->ro;
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    /* The last gathered destination's entry comes before this one is
     * looked at (design note 5); the walk's cursor is on this one. */
    if (call->pendingAckDeferred &&
        (!secondLocatorCursorStarted(call) ||
         !openAndAddDeferredPendingAck(call, call->secondLocatorCursor))) {
        return 0;
    }
    call->locatorKey = static_cast<const COMMENDWriterServiceLocatorKey *>(
        REDACursor_getKeyFnc(call->locatorCursor));
    call->locatorRW = static_cast<COMMENDWriterServiceLocatorRW *>(
        REDACursor_modifyReadWriteArea(call->locatorCursor, nullptr));
    if (JIX_UNLIKELY(call->locatorKey == nullptr || call->locatorRW == nullptr)) {
        WRITE_FAIL(&REDA_LOG_CURSOR_MODIFY_FAILURE_s, COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        call->locatorRW = nullptr;
        return 0;
    }
    struct Leave {
        COMMENDSrWriterServiceWriteCall *call;
        ~Leave()
        {
            if (call->locatorRW != nullptr) REDACursor_finishReadWriteArea(call->locatorCursor);
            call->locatorRW = nullptr;
        }
    } leave = {call};
    COMMENDWriterServiceLocatorRW *l = call->locatorRW;
    if (l->usagecount == 0) return 1;

    if (JIX_UNLIKELY(call->asynchronous)) takeJobPriority(call, l);

    if (JIX_UNLIKELY(l->designatedEncapsulation == COMMEND_SR_WRITER_NO_ENCAPSULATION)) {
        skipUnencapsulated(call);
        return 1;
    }
    /* A failed serialization is logged there, as a warning. */
    if (JIX_UNLIKELY(
            !COMMENDSrWriterService_locatorSerializedDataReady(&call->sample->base, l, ro)) &&
        !COMMENDSrWriterService_getLocatorSerializedData(&call->sample->base, l, ro, w,
                                                         call->worker)) {
        return 1;
    }
    const int index = l->designatedEncapsulationIndex;
    if (JIX_UNLIKELY(index < 0 || index >= ro->encapsulationCount ||
                     ro->encapsulations[index].encapsulationId != l->designatedEncapsulation)) {
        WRITE_FAIL(&JIX_LOG_ANY_s, "valid designated encapsulation not found");
        return 1;
    }
    call->encapsulationIndex = index;

    call->needsFragments = false;
    const int64_t size =
        static_cast<int64_t>(ro->rtpsOverhead) + COMMENDSrWriterService_serializedLengthAt(call);
    if (JIX_UNLIKELY(size > l->destinationMessageSizeMax) && !takeFragments(call)) return 0;

    if (JIX_UNLIKELY(l->filteredReaderCount != 0) && filteredDestination(call, l)) {
        return secondReaderCursorOf(call) != nullptr ? COMMENDSrWriterService_writeFiltered(call)
                                                     : 0;
    }
    if (JIX_UNLIKELY(call->asynchronous)) return COMMENDSrWriterService_scheduleSampleJob(call);
    bool left = false;
    const int ok = gather(call, &left);
    if (left) call->locatorRW = nullptr;
    return ok;
}

/* Step 7 for a sample with inline QoS: its sentinel is taken off (design
 * note 1). */
JIX_COLD __attribute__((noinline)) void openInlineQos(COMMENDSrWriterServiceWriteCall *call)
{
    COMMENDSrWriterServiceSample *sample = call->sample;
    call->inlineQosLength = sample->base.inlineQos.length;
    JIXCdrStream_setCurrentPositionOffset(call->stream, call->inlineQosLength);
    if (call->inlineQosLength >= COMMEND_SR_WRITER_SENTINEL_OCTETS) {
        sample->base.inlineQos.length -= COMMEND_SR_WRITER_SENTINEL_OCTETS;
        call->inlineQosOpen = true;
    } else {
        /* No sentinel to take off: nothing can be appended here. */
        call->stream = nullptr;
    }
}

/* Steps 1 to 22 and the end steps; the clean-up is the caller's. */
int writeCall(COMMENDSrWriterServiceWriteCall *call, COMMENDWorkerStat *timing)
{
    COMMENDSrWriterService *s = call->service;
    REDAWorker *worker = call->worker;
    COMMENDSrWriterServiceSample *sample = call->sample;

    /* Step 2. */
    call->writerCursor =
        call->frame->start(s->writerCursors[0], COMMEND_SR_WRITER_TABLE_NAME_WRITER);
    if (JIX_UNLIKELY(call->writerCursor == nullptr ||
                     !call->frame->gotoReference(call->writerCursor, call->writer,
                                                 COMMEND_SR_WRITER_TABLE_NAME_WRITER))) {
        return 0;
    }
    const uint32_t *oid = static_cast<const uint32_t *>(REDACursor_getKeyFnc(call->writerCursor));
    call->ro = static_cast<const COMMENDSrWriterServiceWriterRO *>(
        REDACursor_getReadOnlyAreaFnc(call->writerCursor));
    call->rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(call->writerCursor, nullptr));
    if (JIX_UNLIKELY(oid == nullptr || call->ro == nullptr || call->rw == nullptr)) {
        WRITE_FAIL(&REDA_LOG_CURSOR_MODIFY_FAILURE_s, COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        call->ro = nullptr;
        call->rw = nullptr;
        return 0;
    }
    call->oid = *oid;
    const COMMENDSrWriterServiceWriterRO *ro = call->ro;
    COMMENDSrWriterServiceWriterRW *w = call->rw;
    if (JIX_UNLIKELY(w->sampleListener == nullptr || w->activityListener == nullptr)) return 0;
    call->asynchronous = ro->tokenBucket != nullptr;

    /* Step 3. */
    call->sampleAvailable = true;
    call->lastVirtualSn = lastVirtualSnOf(sample, w);
    raise(&w->lastAvailableSn, sample->base.sn);
    raise(&w->lastAvailableVirtualSn, call->lastVirtualSn);
    if (call->firstAvailableSn != nullptr) raise(&w->firstAvailableSn, *call->firstAvailableSn);
    if (call->firstAvailableVirtualSn != nullptr) {
        raise(&w->firstAvailableVirtualSn, *call->firstAvailableVirtualSn);
    }
    COMMENDWriterProtocolStatistics *st = COMMENDSrWriterService_writerStatisticsOf(w);
    st->last_available_sample_sequence_number = w->lastAvailableSn;
    st->last_available_sample_virtual_sequence_number = w->lastAvailableVirtualSn;
    st->first_available_sample_sequence_number = w->firstAvailableSn;
    st->first_available_sample_virtual_sequence_number = w->firstAvailableVirtualSn;

    /* Steps 4 and 5. */
    call->heartbeatKind = COMMENDSrWriterService_heartbeatKind(w);
    if (w->samplesPerHeartbeat != 0) {
        ++w->samplesSinceHeartbeat;
        if (w->samplesSinceHeartbeat >= w->samplesPerHeartbeat) {
            w->samplesSinceHeartbeat = 0;
            call->piggybackDecision = true;
        }
    }
    if (w->samplesPerVirtualHeartbeat != -1) {
        ++w->samplesSinceVirtualHeartbeat;
        if (w->samplesSinceVirtualHeartbeat == w->samplesPerVirtualHeartbeat) {
            w->samplesSinceVirtualHeartbeat = 0;
            call->virtualDue = true;
        }
    }
    call->piggybackDue = call->piggybackDecision;

    /* Step 6. */
    call->destinations = destinationArray(s, 0, worker);
    call->gatheredReaders = destinationArray(s, 1, worker);
    call->gatheredLocators = destinationArray(s, 2, worker);
    if (JIX_UNLIKELY(call->destinations == nullptr || call->gatheredReaders == nullptr ||
                     call->gatheredLocators == nullptr)) {
        WRITE_FAIL(&REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return 0;
    }

    /* Step 7. */
    sample->signatureOffset = -1;
    call->stream = sample->inlineQosStream;
    if (JIX_UNLIKELY(call->stream != nullptr)) openInlineQos(call);

    /* Step 11's iterator mode, known here already. */
    const bool directed =
        std::memcmp(&sample->base.directedReader, &NO_READER, sizeof NO_READER) != 0;
    const COMMENDFilterStatus *dc = call->deliveryConstraints;
    if (JIX_UNLIKELY(directed)) {
        call->iteratorMode = COMMEND_WRITER_ITERATOR_MODE_ONE_READER;
    } else if (JIX_UNLIKELY(dc != nullptr &&
                            (dc->directedReaders != nullptr || dc->directedReaders2 != nullptr))) {
        call->iteratorMode = COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS;
    } else {
        call->iteratorMode = COMMEND_WRITER_ITERATOR_MODE_ALL;
    }
    if (JIX_UNLIKELY(virtualHeartbeatsEnabled(w))) {
        call->iteratorMode = COMMEND_WRITER_ITERATOR_MODE_ALL;
    }

    /* Step 8. A walk over all destinations reads no reader through this
     * cursor before its messages are out: then it starts when first
     * needed (the filter path, the end steps). */
    if (JIX_UNLIKELY(!ro->pushOnWrite || call->iteratorMode != COMMEND_WRITER_ITERATOR_MODE_ALL) &&
        COMMENDSrWriterService_startCallCursor(call, &call->readerCursor, s->remoteReaderCursors[1],
                                               COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER) ==
            nullptr) {
        return 0;
    }

    /* Step 9. */
    if (JIX_UNLIKELY(!ro->pushOnWrite)) {
        if (call->inlineQosOpen) COMMENDSrWriterService_restoreInlineQos(call);
        return COMMENDSrWriterService_postAckStateEvent(call);
    }

    /* Step 10. */
    if (JIX_UNLIKELY(COMMENDSrWriterService_startCallCursor(
                         call, &call->locatorCursor, s->writerLocatorCursors[0],
                         COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR) == nullptr)) {
        return 0;
    }

    /* Step 11. */
    COMMENDSrWriterServiceLocatorIterator iterator;
    if (JIX_UNLIKELY(!COMMENDSrWriterServiceLocatorIterator_initialize(
            &iterator, call->iteratorMode, &sample->base.directedReader, call->locatorCursor,
            call->readerCursor, w, call->oid,
            static_cast<const REDAInlineList *>(dc != nullptr ? dc->directedReaders : nullptr),
            static_cast<const REDAInlineList *>(dc != nullptr ? dc->directedReaders2 : nullptr)))) {
        WRITE_FAIL(&JIX_LOG_ANY_FAILURE_s, "initialize group iterator");
        return 0;
    }
    int done = 0;
    if (JIX_UNLIKELY(!COMMENDSrWriterServiceLocatorIterator_next(&iterator, &done))) {
        WRITE_FAIL(&JIX_LOG_ANY_FAILURE_s, "goto next group");
        return 0;
    }
    if (!done) {
        /* Step 12. */
        if (JIX_UNLIKELY(call->asynchronous)) {
            if (!COMMENDSrWriterService_defineSampleJob(call)) return 0;
            call->piggybackDue = false;
            call->virtualDue = false;
        }
        /* Step 13. The second locator cursor serves only a flush during
         * the walk (a heartbeat stamped on the last gathered locator, the
         * statistics after the message went out) and starts there; the
         * second reader cursor starts here only when the walk may read
         * readers through it before its message is out. */
        if (JIX_UNLIKELY(call->asynchronous ||
                         call->iteratorMode != COMMEND_WRITER_ITERATOR_MODE_ALL) &&
            secondReaderCursorOf(call) == nullptr) {
            return 0;
        }
        while (!done) {
            if (JIX_UNLIKELY(!visitLocator(call))) return 0;
            if (JIX_UNLIKELY(!COMMENDSrWriterServiceLocatorIterator_next(&iterator, &done))) {
                WRITE_FAIL(&JIX_LOG_ANY_FAILURE_s, "goto next group");
                return 0;
            }
        }
        /* Step 22 (the filter pass has nothing to end unless its
         * parameter went into the inline QoS). */
        if (JIX_UNLIKELY(call->filterParameterIn)) COMMENDSrWriterService_endFilterPass(call);
        if (JIX_UNLIKELY(!flush(call, nullptr, true))) return 0;
        if (JIX_UNLIKELY(timing != nullptr) && s->facade->clock != nullptr) {
            s->facade->clock->getTime(s->facade->clock, &timing->timeSent);
        }
        if (JIX_UNLIKELY(call->job != nullptr) && !COMMENDSrWriterService_finalizeSampleJob(call)) {
            return 0;
        }
    }
    return COMMENDSrWriterService_finishWrite(call);
}

/* Step 1 with the worker timing on: the worker's record, the entry time.
 * Returns: 1 (*timing set), or 0 (logged). */
JIX_COLD __attribute__((noinline)) int startTiming(COMMENDSrWriterService *s, REDAWorker *worker,
                                                   COMMENDWorkerStat **timing)
{
    *timing =
        static_cast<COMMENDWorkerStat *>(REDAWorkerStat_get(&COMMEND_STAT_PER_WORKER, worker));
    if (*timing == nullptr) {
        WRITE_FAIL(&JIX_LOG_GET_FAILURE_s, "workerStat");
        return 0;
    }
    if (s->facade->clock != nullptr) {
        s->facade->clock->getTime(s->facade->clock, &(*timing)->timeSendEntered);
    }
    return 1;
}

}  // namespace

JIX_HOT int COMMENDSrWriterService_write(
    COMMENDWriterService *service, REDASequenceNumber *firstUnackedSnOut,
    const REDAWeakReference *writer, const REDASequenceNumber *firstAvailableSn,
    const REDASequenceNumber *firstAvailableVirtualSn, MIGGeneratorSample *sampleBase,
    const JIXNtpTime *now, const JIXNtpTime *jobTime, COMMENDFilterStatus *deliveryConstraints,
    REDAWorker *worker)
{
    COMMENDSrWriterService *s = reinterpret_cast<COMMENDSrWriterService *>(service);
    if (JIX_UNLIKELY(s == nullptr || writer == nullptr || sampleBase == nullptr || now == nullptr ||
                     worker == nullptr)) {
        WRITE_FAIL(&JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* Step 1. */
    COMMENDWorkerStat *timing = nullptr;
    if (JIX_UNLIKELY(COMMENDLog_isOn(COMMEND_INSTRUMENTATION_MASK_WORKER_TIMING, SUBMODULE) &&
                     REDAWorkerStat_registration(&COMMEND_STAT_PER_WORKER) != nullptr) &&
        !startTiming(s, worker, &timing)) {
        return 0;
    }

    /* The octets before the cleared ones are the ten arguments set below. */
    static_assert(COMMEND_SR_WRITER_WRITE_CALL_CLEARED_FROM ==
                          offsetof(COMMENDSrWriterServiceWriteCall, firstAvailableVirtualSn) +
                              sizeof(const REDASequenceNumber *) &&
                      offsetof(COMMENDSrWriterServiceWriteCall, service) == 0,
                  "the write sets every field it does not clear");
    REDACursorFrameOf<5> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, CONTEXT, worker);
    COMMENDSrWriterServiceWriteCall call;
    std::memset(reinterpret_cast<char *>(&call) + COMMEND_SR_WRITER_WRITE_CALL_CLEARED_FROM, 0,
                COMMEND_SR_WRITER_WRITE_CALL_CLEARED);
    call.frame = &frame;
    call.service = s;
    call.worker = worker;
    call.writer = writer;
    call.firstUnackedSnOut = firstUnackedSnOut;
    call.sample = reinterpret_cast<COMMENDSrWriterServiceSample *>(sampleBase);
    call.now = now;
    call.jobTime = jobTime;
    call.deliveryConstraints = deliveryConstraints;
    call.firstHeartbeat = true;
    call.firstVirtualHeartbeat = true;
    call.lastEncapsulation = COMMEND_SR_WRITER_NO_ENCAPSULATION;
    call.lastGatheredLocator = REDA_WEAK_REFERENCE_INVALID;
    call.encapsulationIndex = -1;
    call.flagsOnEntry = call.sample->base.flags;
    call.firstAvailableSn = firstAvailableSn;
    call.firstAvailableVirtualSn = firstAvailableVirtualSn;

    const int ok = writeCall(&call, timing);
    cleanUp(&call, ok != 0);
    if (JIX_UNLIKELY(ok && timing != nullptr) && s->facade->clock != nullptr) {
        s->facade->clock->getTime(s->facade->clock, &timing->timeSendExited);
    }
    return ok;
}
