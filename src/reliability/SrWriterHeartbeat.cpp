/* Reliable writer heartbeat events.
 *
 * Design notes.
 * 1. One heartbeat counter: heartbeatCount is the count of every
 *    HEARTBEAT of the writer (periodic, late-joiner, piggybacked). A run
 *    advances it once, before its first HEARTBEAT (or before it gathers
 *    the first multicast destination), so all HEARTBEATs of one run carry
 *    the same, newer count.
 * 2. A multicast locator shared by several readers is heartbeated once per
 *    run: its heartbeatEpochStamp takes the run's count when it is added to
 *    a message, and a stamp equal to the count means "already done" (the
 *    count wraps and may start anywhere, so an order says nothing; a new
 *    record is stamped with the count it was made at, which every run
 *    advances past before it looks).
 * 3. Readers' lastHeartbeatTime and the groups' lastRepairTime tell
 *    whether a reader heard from the writer within the period; a reader
 *    that did gets no periodic heartbeat, but its retries still count.
 * 4. Making a reader inactive calls the activity listener with the
 *    writer's modification released and its record area still held, so the
 *    listener may open the writer through a cursor of its own; the event's
 *    cursor takes the area back afterwards (holdAndReleaseWriter).
 * 5. The storage's epoch is compared with heartbeatEventEpoch only when
 *    rescheduling: a destroyed writer has no listeners and ends the event
 *    at once; an event replaced by a newer one ends after its run.
 * 6. An event's cursors (the writer's, then the group's and the locators')
 *    are on one frame, finished at every return, the last started first.
 *    The order among the group's and the locators' does not matter: every
 *    area opened on them is left before the next step, so at the end only
 *    the writer's area is held, and its cursor is finished last.
 * 7. A periodic run that fails once it holds the writer (a cursor, a
 *    record area, a send, the late-joiner event's post) ends where it is
 *    and is tried again one period on: while the readers stay as they
 *    are nothing else posts the event again, and without it the writer
 *    would never heartbeat nor count a silent reader again. It ends only
 *    for a writer that is gone, being destroyed or of a newer epoch, or
 *    whose area it could not take back.
 * 8. A periodic run that cannot reach the writer (no destination array,
 *    the writer's cursor or area refused) is tried again one second on,
 *    as the late-joiner event is: its period is in the writer's area, and
 *    dropping the event would end the writer's heartbeats as in note 7.
 *    A writer gone, being destroyed or of a newer epoch ends it first,
 *    whatever the destination array.
 * 9. A reader's heartbeats go to its unicast locators, and to its
 *    multicast ones instead when the writer sends periodic heartbeats by
 *    multicast. A reader with no unicast locator gets them at its
 *    multicast ones either way: no heartbeat at all would leave it
 *    unable to learn of a lost last sample while its retries still count.
 *
 * Periodic event, per run: reach the writer (step 1), refresh the history
 * range (2), end early when nothing is unacknowledged (3) or nobody is
 * active (4), walk the pending readers (5, 6), store the counts (7), move
 * firstUnackedSn (8), reschedule (9). */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"

#include "rtps/Generator.h"
#include "rtps/MigLog.h"

#include "datastruct/Worker.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const LOCATOR_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR;
const char *const GROUP_TABLE = COMMEND_SR_WRITER_TABLE_NAME_GROUP;
const char *const WRITER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER;
const char *const PERIODIC_CONTEXT = "COMMENDSrWriterService_onSendHeartbeatEvent";
const char *const LATE_JOINER_CONTEXT = "COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent";

COMMENDWriterProtocolStatistics *writerStatistics(COMMENDSrWriterServiceWriterRW *w)
{
    return w->statisticsRef != nullptr ? w->statisticsRef : &w->statistics;
}

COMMENDMatchedSubscriptionStatistics *readerStatistics(COMMENDSrWriterServiceRemoteReaderRW *r)
{
    return r->statisticsRef != nullptr ? r->statisticsRef : &r->statistics;
}

/* Returns: now - since, 0 when since is infinite (never). */
JIXNtpTime elapsedSince(const JIXNtpTime &now, const JIXNtpTime &since)
{
    if (JIXNtpTime_isInfinite(since)) return JIXNtpTime{0, 0};
    return JIXNtpTime_subtract(now, since);
}

bool positiveAcks(const COMMENDSrWriterServiceRemoteReaderRW *reader)
{
    return reader->pendingAckReadOnlyArea == nullptr ||
           !reader->pendingAckReadOnlyArea->positiveAcksDisabled;
}

bool isActive(const COMMENDSrWriterServiceRemoteReaderRW *reader)
{
    return (reader->flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE) != 0;
}

bool inSomeList(const COMMENDSrWriterServiceRemoteReaderRW *reader)
{
    return reader->pendingAckNode.inlineList != nullptr;
}

/* One run of either event. */
struct Run {
    COMMENDSrWriterService *service;
    REDAWorker *worker;
    JIXNtpTime now;
    const char *context;
    /* The event's cursors: the writer's, entered first, then the group's
     * and the locators' of the run; each area opened on the latter two is
     * left before the next step, so only the writer's is held at the end. */
    REDACursorFrame *frame;
    COMMENDSrWriterServiceEventWriter w;
    REDACursor *locatorCursor;
    REDACursor *groupCursor;
    REDAWeakReference *destinations; /* the worker's first array */
    int destinationMax;
    bool countAdvanced; /* heartbeatCount advanced in this run */
    bool writerLost;    /* the writer's area could not be taken back */
    /* The heartbeat being gathered. */
    int destinationCount;
    bool multicast;
    MIGRtpsGuid readerGuid;
};

void advanceCount(Run *run)
{
    if (run->countAdvanced) return;
    COMMENDWriterService_raiseCount(&run->w.rw->heartbeatCount);
    run->countAdvanced = true;
}

/* Starts the run's cursor of perWorker on the event's frame (a refusal
 * logs "!start <table>"). Returns: false on a refusal. */
bool startCursor(REDACursorPerWorker *perWorker, REDACursor **out, const char *table,
                 const Run *run)
{
    *out = run->frame->start(perWorker, table);
    return *out != nullptr;
}

/* Returns: false when the list is full and destination was left out. */
bool addDestination(Run *run, const REDAWeakReference &destination)
{
    if (run->destinationCount >= run->destinationMax) return false;
    run->destinations[run->destinationCount++] = destination;
    return true;
}

/* Gathers a reader's heartbeat destinations (design note 2).
 * Returns: false (logged) on a locator failure. */
bool gatherDestinations(Run *run, COMMENDSrWriterServiceRemoteReaderRW *reader)
{
    COMMENDSrWriterServiceWriterRW *rw = run->w.rw;
    run->destinationCount = 0;
    /* design note 9 */
    const bool byMulticast =
        rw->sendMulticastPeriodicHeartbeats || reader->unicastLocatorCount <= 0;
    if (byMulticast && reader->multicastCount > 0) {
        advanceCount(run);
        run->multicast = true;
        std::memset(&run->readerGuid, 0, sizeof run->readerGuid);
        int count = reader->multicastCount;
        if (count > COMMEND_SR_WRITER_DESTINATION_COUNT_MAX) {
            count = COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
        }
        for (int i = 0; i < count; ++i) {
            COMMENDWriterServiceLocatorRW *locator =
                static_cast<COMMENDWriterServiceLocatorRW *>(COMMENDSrWriterService_openRecordArea(
                    run->locatorCursor, &reader->multicastLocators[i], JIX_LOG_BIT_EXCEPTION,
                    JIX_LOG_BIT_EXCEPTION, LOCATOR_TABLE, run->context, nullptr));
            if (locator == nullptr) return false;
            /* A locator left out of a full list is not heartbeated in this
             * run: another reader behind it still takes it. The count wraps,
             * so only a stamp of this run's count means done. */
            if (locator->heartbeatEpochStamp != rw->heartbeatCount &&
                addDestination(run, reader->multicastDestinations[i])) {
                locator->heartbeatEpochStamp = rw->heartbeatCount;
            }
            REDACursor_finishReadWriteArea(run->locatorCursor);
        }
    } else {
        run->multicast = false;
        run->readerGuid = reader->pendingAckKey != nullptr ? reader->pendingAckKey->remoteReaderGuid
                                                           : MIGRtpsGuid{0, 0, 0, 0};
        int count = reader->unicastLocatorCount;
        if (count > COMMEND_SR_WRITER_DESTINATION_COUNT_MAX) {
            count = COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
        }
        for (int i = 0; i < count; ++i) addDestination(run, reader->unicastDestinations[i]);
    }
    reader->lastHeartbeatTime = run->now;
    return true;
}

/* The periodic HEARTBEAT's debug line; its "%#010d" (the '#' flag is a
 * no-op for %d) is the line's established look. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void printPeriodicLine(const Run *run, const REDASequenceNumber &last)
{
    const COMMENDSrWriterServiceWriterRW *rw = run->w.rw;
    JIXLog_debug(
        "%s:[%d,%u] writer oid 0x%x sends periodic %s HB for sn "
        "(%#010d,%08u)-(%#010d,%08u), epoch(%d)\n",
        PERIODIC_CONTEXT, static_cast<int>(run->now.sec), static_cast<unsigned>(run->now.frac),
        static_cast<unsigned>(run->w.writerOid), run->multicast ? "multicast" : "unicast",
        static_cast<int>(rw->firstAvailableSn.high),
        static_cast<unsigned>(rw->firstAvailableSn.low), static_cast<int>(last.high),
        static_cast<unsigned>(last.low), static_cast<int>(rw->heartbeatCount));
}
#pragma GCC diagnostic pop

/* Sends the gathered HEARTBEAT and counts it. Returns: false (logged). */
bool sendHeartbeat(Run *run, COMMENDSrWriterServiceRemoteReaderRW *reader,
                   const REDASequenceNumber &announced, const REDASequenceNumber &announcedVirtual)
{
    COMMENDSrWriterServiceWriterRW *rw = run->w.rw;
    const REDASequenceNumber last =
        COMMENDSrWriterService_heartbeatLastSn(rw->firstAvailableSn, announced);
    const REDASequenceNumber lastVirtual =
        COMMENDSrWriterService_heartbeatLastSn(rw->firstAvailableVirtualSn, announcedVirtual);
    MIGGenerator *generator = run->service->facade->generator;
    if (!MIGGenerator_beginMessage(generator, -1, nullptr, run->destinations, run->destinationCount,
                                   rw->transportPriority, &rw->securityInfo, run->worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, run->context,
                              &JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    advanceCount(run);
    if (!MIGGenerator_addHeartbeat(generator, 0, &run->readerGuid, run->w.writerOid,
                                   &rw->firstAvailableSn, &last, &rw->firstAvailableVirtualSn,
                                   &lastVirtual, rw->heartbeatCount,
                                   COMMENDSrWriterService_heartbeatKind(rw), run->worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, run->context,
                              &MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
        return false;
    }
    if (!MIGGenerator_finishMessage(generator, run->worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, run->context,
                              &JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    COMMENDSrWriterService_countOnWriter(writerStatistics(rw),
                                         COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                         COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
    COMMENDSrWriterService_countOnReader(readerStatistics(reader),
                                         COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                         COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
    return COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
               run->service, reader->pendingAckReadOnlyArea, reader,
               COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT, COMMEND_SR_WRITER_HEARTBEAT_OCTETS,
               run->locatorCursor, run->worker) != 0;
}

/* Calls the activity listener for an inactive reader with the writer's
 * modification released and its area held (design note 4).
 * Returns: false (logged) when the writer's area cannot be taken back. */
bool holdAndReleaseWriter(Run *run, const COMMENDSrWriterServiceRemoteReaderRW *reader)
{
    REDAExclusiveArea *area = REDACursor_getRecordEAFnc(run->w.cursor);
    const bool held = area != nullptr && REDAWorker_enterExclusiveArea(run->worker, nullptr, area);
    REDACursor_finishReadWriteArea(run->w.cursor);
    const COMMENDWriterActivityListener *l = run->w.rw->activityListener;
    if (l != nullptr && l->onRemoteReaderInactive != nullptr) {
        l->onRemoteReaderInactive(l, reader->pendingAckReadOnlyArea, run->worker);
    }
    void *again = REDACursor_modifyReadWriteArea(run->w.cursor, nullptr);
    if (held) REDAWorker_leaveExclusiveArea(run->worker, nullptr, area);
    if (again == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, run->context,
                              &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        run->writerLost = true;
        return false;
    }
    return true;
}

/* Counts one more unanswered heartbeat; makes the reader inactive past
 * the writer's limit. *madeInactive tells whether it did.
 * Returns: false (logged) when the writer cannot be taken back. */
bool accountRetry(Run *run, COMMENDSrWriterServiceRemoteReaderRW *reader, bool *madeInactive)
{
    COMMENDSrWriterServiceWriterRW *rw = run->w.rw;
    *madeInactive = false;
    ++reader->heartbeatsWithoutProgress;
    if (reader->heartbeatsWithoutProgress <= rw->maxHeartbeatRetries ||
        rw->maxHeartbeatRetries < 0 || !isActive(reader)) {
        return true;
    }
    if (!holdAndReleaseWriter(run, reader)) return false;
    reader->flags &= ~COMMEND_SR_WRITER_READER_FLAG_ACTIVE;
    --rw->activeReaderCount;
    ++rw->inactiveReaderCount;
    *madeInactive = true;
    return true;
}

void reportFirstUnacked(Run *run, REDASequenceNumber *virtualSn)
{
    COMMENDSrWriterServiceWriterRW *rw = run->w.rw;
    const COMMENDWriterSampleListener *l = rw->sampleListener;
    if (l->onFirstUnackedSnChange != nullptr) {
        l->onFirstUnackedSnChange(l, virtualSn, &run->w.ro->writerHandle, nullptr, 0,
                                  &rw->firstUnackedSn, run->worker);
    }
}

/* Step 2 of both events: the publication service refreshes the range. */
void refreshQueue(Run *run)
{
    COMMENDSrWriterServiceWriterRW *rw = run->w.rw;
    const COMMENDWriterSampleListener *l = rw->sampleListener;
    if (l->onQueueUpdate != nullptr) {
        l->onQueueUpdate(l, &rw->firstAvailableSn, &rw->firstAvailableVirtualSn,
                         &run->w.ro->writerHandle, run->worker);
    }
    COMMENDWriterProtocolStatistics *stats = writerStatistics(rw);
    stats->first_available_sample_sequence_number = rw->firstAvailableSn;
    stats->first_available_sample_virtual_sequence_number = rw->firstAvailableVirtualSn;
}

bool prepareRun(Run *run, const JIXEventGeneratorListener *listener, const JIXNtpTime *now,
                REDACursorFrame *frame, REDAWorker *worker)
{
    std::memset(run, 0, sizeof *run);
    run->frame = frame;
    const char *const context = frame->context();
    run->service = COMMENDSrWriterService_ofEventListener(listener);
    run->worker = worker;
    run->now = *now;
    run->context = context;
    run->destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, run->service->destinationArrays[0]));
    run->destinationMax = run->service->maxDestinations;
    if (run->destinations == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                              &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    return true;
}

/* The step-8 recount over the active acknowledging readers. */
void recountAgainst(COMMENDSrWriterServiceWriterRW *rw, const REDASequenceNumber &value)
{
    rw->readersAtFirstUnacked = 0;
    rw->readersBehindFirstUnacked = 0;
    COMMENDSrWriterServiceRRPendingAckIterator it;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, rw);
    while (COMMENDSrWriterServiceRemoteReaderRW *r =
               COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
        if (!isActive(r) || !positiveAcks(r)) continue;
        const int c = REDASequenceNumber_compare(&r->ackedSn, &value);
        if (c == 0) {
            ++rw->readersAtFirstUnacked;
        } else if (c < 0) {
            ++rw->readersBehindFirstUnacked;
        }
    }
}

/* Steps 5 to 8 of the periodic event. Returns: false on a failure. */
bool periodicWalk(Run *run, const COMMENDSrWriterServiceHeartbeatEventStorage &)
{
    COMMENDSrWriterServiceWriterRW *rw = run->w.rw;
    const COMMENDSrWriterServiceWriterRO *ro = run->w.ro;
    /* 5. */
    REDASequenceNumber k = REDASequenceNumber_successor(rw->lastAvailableSn);
    int candidates = 0, behind = 0, at = 0;
    REDASequenceNumber m1 = COMMEND_SR_WRITER_SN_NONE, m2 = COMMEND_SR_WRITER_SN_NONE;
    /* the first active reader found behind or at firstUnackedSn: it holds
     * the first unacknowledged sample while that stays where it is; and
     * the first at k, which holds it once firstUnackedSn moves to k */
    const MIGRtpsGuid *holder = nullptr;
    const MIGRtpsGuid *kHolder = nullptr;
    if (!startCursor(run->service->groupCursor, &run->groupCursor, GROUP_TABLE, run) ||
        !startCursor(run->service->writerLocatorCursors[1], &run->locatorCursor, LOCATOR_TABLE,
                     run)) {
        return false;
    }
    const bool anyPending = REDAInlineList_getSize(&rw->multicastPendingAckList) > 0 ||
                            REDAInlineList_getSize(&rw->unicastPendingAckList) > 0;
    if (anyPending) {
        /* 6. */
        COMMENDSrWriterServiceRRPendingAckIterator it;
        COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, rw);
        while (COMMENDSrWriterServiceRemoteReaderRW *r =
                   COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
            if ((r->flags & COMMEND_SR_WRITER_READER_FLAG_IN_USE) == 0) continue;
            /* a. */
            REDASequenceNumber last, lastVirtual;
            if (!COMMENDSrWriterService_updateLowestUnackSn(
                    &last, &lastVirtual, ro->perLocatorAnnouncement, rw, run->locatorCursor,
                    r->pendingAckReadOnlyArea, r, &r->ackedSn)) {
                COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, run->context,
                                      &JIX_LOG_ANY_FAILURE_s, "updateLowestUnackSn");
                return false;
            }
            if (!inSomeList(r)) continue;
            const bool acking = positiveAcks(r);
            /* b. Everything acknowledged. */
            if (acking && r->regressed == 0 &&
                REDASequenceNumber_isBefore(rw->lastAvailableSn, r->ackedSn)) {
                r->heartbeatsWithoutProgress = 0;
                if (REDASequenceNumber_isEqual(r->ackedSn, rw->firstUnackedSn)) {
                    if (r->pendingAckKey != nullptr) {
                        std::memcpy(
                            writerStatistics(rw)->first_unacknowledged_sample_subscription_handle,
                            &r->pendingAckKey->remoteReaderGuid, sizeof(MIGRtpsGuid));
                    }
                    ++at;
                }
                if (REDASequenceNumber_isEqual(r->ackedSn, k)) {
                    ++candidates;
                    if (kHolder == nullptr && r->pendingAckKey != nullptr) {
                        kHolder = &r->pendingAckKey->remoteReaderGuid;
                    }
                }
                continue;
            }
            /* c. Is a heartbeat due? */
            bool gathered = false;
            const bool beyondAnnounced = REDASequenceNumber_isBefore(last, r->ackedSn);
            if (!beyondAnnounced) {
                bool due = JIXNtpTime_compare(elapsedSince(run->now, r->lastHeartbeatTime),
                                              rw->currentHeartbeatPeriod) >= 0;
                for (int g = 0;
                     due && g < r->groupCount && g < COMMEND_SR_WRITER_DESTINATION_COUNT_MAX; ++g) {
                    const COMMENDSrWriterServiceGroupRW *group =
                        static_cast<const COMMENDSrWriterServiceGroupRW *>(
                            COMMENDSrWriterService_openRecordArea(
                                run->groupCursor, &r->groups[g], JIX_LOG_BIT_EXCEPTION,
                                JIX_LOG_BIT_EXCEPTION, GROUP_TABLE, run->context, nullptr));
                    if (group == nullptr) return false;
                    if (JIXNtpTime_compare(elapsedSince(run->now, group->lastRepairTime),
                                           rw->currentHeartbeatPeriod) < 0) {
                        due = false;
                    }
                    REDACursor_finishReadWriteArea(run->groupCursor);
                }
                if (due) {
                    if (!gatherDestinations(run, r)) return false;
                    gathered = true;
                }
                /* d. */
                if (acking && !r->catchingUp) {
                    bool inactive = false;
                    if (!accountRetry(run, r, &inactive)) return false;
                }
            }
            /* e. */
            if (isActive(r) && acking) {
                const int c = REDASequenceNumber_compare(&r->ackedSn, &rw->firstUnackedSn);
                if (c <= 0 && holder == nullptr && r->pendingAckKey != nullptr) {
                    holder = &r->pendingAckKey->remoteReaderGuid;
                }
                if (c < 0) {
                    ++behind;
                } else if (c == 0) {
                    ++at;
                } else if (behind == 0 && at == 0) {
                    const MIGRtpsGuid *guid =
                        r->pendingAckKey != nullptr ? &r->pendingAckKey->remoteReaderGuid : nullptr;
                    if (REDASequenceNumber_isBefore(r->ackedSn, k)) {
                        k = r->ackedSn;
                        candidates = 1;
                        kHolder = guid;
                    } else if (REDASequenceNumber_isEqual(r->ackedSn, k)) {
                        ++candidates;
                        if (kHolder == nullptr) kHolder = guid;
                    }
                }
                if (r->caughtUp && REDASequenceNumber_isBefore(r->ackedSn, m1)) m1 = r->ackedSn;
                if (!REDASequenceNumber_isEqual(r->targetSn, COMMEND_SR_WRITER_SN_UNSET) &&
                    REDASequenceNumber_isBefore(r->targetSn, m2)) {
                    m2 = r->targetSn;
                }
            }
            /* f. Late joiners are heartbeated by their own event. */
            if (r->catchingUp) {
                if (!rw->lateJoinerHeartbeatEventPosted &&
                    !COMMENDSrWriterService_postLateJoinerHeartbeatEvent(run->service, rw,
                                                                         nullptr)) {
                    return false;
                }
                continue;
            }
            /* g. */
            if (gathered && run->destinationCount > 0) {
                if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
                    printPeriodicLine(
                        run, COMMENDSrWriterService_heartbeatLastSn(rw->firstAvailableSn, last));
                }
                if (!sendHeartbeat(run, r, last, lastVirtual)) return false;
            }
        }
        /* 7. */
        rw->readersBehindFirstUnacked = behind;
        rw->readersAtFirstUnacked = at;
    } else {
        rw->readersBehindFirstUnacked = 0;
        rw->readersAtFirstUnacked = 0;
        candidates = 0;
    }
    rw->pendingAckScanNeeded = 0;

    /* 8. */
    COMMENDWriterProtocolStatistics *stats = writerStatistics(rw);
    if (!REDASequenceNumber_isEqual(m1, COMMEND_SR_WRITER_SN_NONE) &&
        REDASequenceNumber_isBefore(rw->firstUnackedSn, m1) && REDASequenceNumber_isBefore(k, m1)) {
        const REDASequenceNumber value =
            !REDASequenceNumber_isEqual(m2, COMMEND_SR_WRITER_SN_NONE) &&
                    REDASequenceNumber_isBefore(m2, m1)
                ? m2
                : m1;
        recountAgainst(rw, value);
        rw->firstUnackedSn = value;
        reportFirstUnacked(run, &rw->firstUnackedVirtualSn);
        stats->first_unacknowledged_sample_sequence_number = rw->firstUnackedSn;
    } else if (holder != nullptr) {
        std::memcpy(stats->first_unacknowledged_sample_subscription_handle, holder,
                    sizeof(MIGRtpsGuid));
    } else if (rw->readersBehindFirstUnacked == 0 && rw->readersAtFirstUnacked == 0 &&
               REDASequenceNumber_isBefore(rw->firstUnackedSn, k)) {
        rw->readersAtFirstUnacked = candidates;
        rw->readersBehindFirstUnacked = 0;
        rw->firstUnackedSn = k;
        reportFirstUnacked(run, &rw->firstUnackedVirtualSn);
        stats->first_unacknowledged_sample_sequence_number = rw->firstUnackedSn;
        /* the reader found at k, or none when no listed reader is there */
        if (kHolder != nullptr) {
            std::memcpy(stats->first_unacknowledged_sample_subscription_handle, kHolder,
                        sizeof(MIGRtpsGuid));
        } else {
            std::memset(stats->first_unacknowledged_sample_subscription_handle, 0,
                        sizeof(MIGRtpsGuid));
        }
    }
    rw->currentHeartbeatPeriod =
        rw->useFastHeartbeat ? rw->fastHeartbeatPeriod : rw->heartbeatPeriod;
    if (JIXNtpTime_compare(rw->lateJoinerHeartbeatPeriod, rw->currentHeartbeatPeriod) >= 0) {
        rw->lateJoinerHeartbeatPeriod = rw->currentHeartbeatPeriod;
    }
    return true;
}

COMMENDSrWriterServiceHeartbeatEventStorage storageOf(const void *storage)
{
    COMMENDSrWriterServiceHeartbeatEventStorage s;
    std::memcpy(&s, storage, sizeof s);
    return s;
}

/* One second after now (infinite stays infinite). */
JIXNtpTime oneSecondAfter(const JIXNtpTime &now)
{
    if (JIXNtpTime_isInfinite(now)) return now;
    return JIXNtpTime_addSaturating(now, JIXNtpTime{1, 0});
}

}  // namespace

int COMMENDSrWriterService_heartbeatKind(const COMMENDSrWriterServiceWriterRW *writerRW)
{
    if (writerRW->batchingEnabled) return COMMEND_SR_WRITER_HEARTBEAT_KIND_BATCH;
    if (writerRW->sessionsEnabled) return COMMEND_SR_WRITER_HEARTBEAT_KIND_SESSION;
    return COMMEND_SR_WRITER_HEARTBEAT_KIND_PLAIN;
}

int COMMENDSrWriterService_postLateJoinerHeartbeatEvent(COMMENDSrWriterService *service,
                                                        COMMENDSrWriterServiceWriterRW *writerRW,
                                                        const JIXNtpTime *now)
{
    JIXNtpTime time = {0, 0};
    if (now != nullptr) {
        time = *now;
    } else {
        JIXClock *clock = service->facade->clock;
        clock->getTime(clock, &time);
    }
    alignas(8) unsigned char buffer[JIX_EVENT_STORAGE_SIZE];
    std::memset(buffer, 0, sizeof buffer);
    COMMENDSrWriterServiceHeartbeatEventStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storage.writerWR = writerRW->selfWR;
    storage.epoch = writerRW->heartbeatEventEpoch;
    std::memcpy(buffer, &storage, sizeof storage);
    JIXEventGenerator *g = service->facade->eventGenerator;
    if (!g->postEvent(g, &time, &writerRW->lateJoinerHeartbeatPeriod,
                      &service->sendLateJoinerHeartbeatListener.listener, buffer,
                      COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, PERIODIC_CONTEXT,
                              &JIX_LOG_ADD_FAILURE_s, "event late joiner heartbeat");
        return 0;
    }
    writerRW->lateJoinerHeartbeatEventPosted = 1;
    return 1;
}

int COMMENDSrWriterService_onSendHeartbeatEvent(const JIXEventGeneratorListener *listener,
                                                JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                const JIXNtpTime *now, const JIXNtpTime *,
                                                const JIXNtpTime *, const void *storage,
                                                REDAWorker *worker)
{
    const COMMENDSrWriterServiceHeartbeatEventStorage stored = storageOf(storage);
    REDACursorFrameOf<3> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, PERIODIC_CONTEXT, worker);
    Run run;
    /* 1. The writer cannot be reached now: again in one second (design
     * note 8); a gone writer ends the event first. */
    const bool prepared = prepareRun(&run, listener, now, &frame, worker);
    switch (
        COMMENDSrWriterService_enterWriterForEvent(run.service, &stored.writerWR, frame, &run.w)) {
    case COMMEND_SR_WRITER_EVENT_ACCESS_OK: break;
    case COMMEND_SR_WRITER_EVENT_ACCESS_NO_CURSOR:
    case COMMEND_SR_WRITER_EVENT_ACCESS_MODIFY_FAILED:
        return JIXEventGenerator_againInOneSecond(newTime, newSnooze, *now);
    default: return 0;
    }
    COMMENDSrWriterServiceWriterRW *rw = run.w.rw;
    if (rw->sampleListener == nullptr || rw->activityListener == nullptr) return 0;
    if (!prepared) {
        /* a newer event of the writer runs in its place */
        if (stored.epoch != rw->heartbeatEventEpoch) return 0;
        return JIXEventGenerator_againInOneSecond(newTime, newSnooze, *now);
    }
    /* 2. */
    refreshQueue(&run);
    const bool nothingToDo = rw->nonAckingReaderCount == 0 &&
                             REDASequenceNumber_isBefore(rw->lastAvailableSn, rw->firstUnackedSn) &&
                             rw->readersBehindFirstUnacked == 0 && rw->inactiveReaderCount == 0;
    bool walk = !nothingToDo;
    /* 4. */
    if (walk && rw->activeReaderCount == 0 &&
        !REDASequenceNumber_isBefore(rw->lastAvailableSn, rw->firstUnackedSn)) {
        rw->firstUnackedSn = REDASequenceNumber_successor(rw->lastAvailableSn);
        rw->firstUnackedVirtualSn = REDASequenceNumber_successor(rw->lastAvailableVirtualSn);
        reportFirstUnacked(&run, nullptr);
        COMMENDWriterProtocolStatistics *stats = writerStatistics(rw);
        stats->first_unacknowledged_sample_sequence_number = rw->firstUnackedSn;
        stats->first_unacknowledged_sample_virtual_sequence_number = rw->firstUnackedVirtualSn;
        if (rw->nonAckingReaderCount == 0 && rw->inactiveReaderCount == 0) walk = false;
    }
    /* A run that fails half way still comes to step 9 (design note 7),
     * unless the writer's area is no longer its own. */
    if (walk && !periodicWalk(&run, stored) && run.writerLost) return 0;
    /* 9. */
    const int again = stored.epoch == rw->heartbeatEventEpoch;
    if (again) {
        *newTime = JIXNtpTime_addSaturating(*now, rw->currentHeartbeatPeriod);
        *newSnooze = JIXNtpTime{0, 0};
    }
    return again;
}

int COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent(const JIXEventGeneratorListener *listener,
                                                          JIXNtpTime *newTime,
                                                          JIXNtpTime *newSnooze,
                                                          const JIXNtpTime *now, const JIXNtpTime *,
                                                          const JIXNtpTime *, const void *storage,
                                                          REDAWorker *worker)
{
    const COMMENDSrWriterServiceHeartbeatEventStorage stored = storageOf(storage);
    *newSnooze = JIXNtpTime{0, 0};
    REDACursorFrameOf<2> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, LATE_JOINER_CONTEXT, worker);
    Run run;
    /* 1, 2. The writer cannot be reached now: again in one second. */
    if (!prepareRun(&run, listener, now, &frame, worker)) {
        *newTime = oneSecondAfter(*now);
        return 1;
    }
    switch (COMMENDSrWriterService_enterWriterForEvent(run.service, &stored.writerWR, frame,
                                                       &run.w)) {
    case COMMEND_SR_WRITER_EVENT_ACCESS_OK: break;
    case COMMEND_SR_WRITER_EVENT_ACCESS_NO_CURSOR:
    case COMMEND_SR_WRITER_EVENT_ACCESS_MODIFY_FAILED: *newTime = oneSecondAfter(*now); return 1;
    default: return 0;
    }
    COMMENDSrWriterServiceWriterRW *rw = run.w.rw;
    bool sent = false;
    bool reschedule = true;
    if (rw->sampleListener == nullptr || rw->activityListener == nullptr) {
        /* 3. */
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, LATE_JOINER_CONTEXT,
                              &JIX_LOG_ANY_FAILURE_s, "writer already destroyed");
    } else {
        /* 4. */
        refreshQueue(&run);
        if (startCursor(run.service->writerLocatorCursors[1], &run.locatorCursor, LOCATOR_TABLE,
                        &run)) {
            /* 5. */
            COMMENDSrWriterServiceRRPendingAckIterator it;
            COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, rw);
            bool sendFailed = false;
            for (;;) {
                COMMENDSrWriterServiceRemoteReaderRW *r =
                    COMMENDSrWriterServiceRRPendingAckIterator_next(&it);
                if (r == nullptr) break;
                if ((r->flags & COMMEND_SR_WRITER_READER_FLAG_IN_USE) == 0 || !r->catchingUp) {
                    continue;
                }
                /* a. */
                REDASequenceNumber last, lastVirtual;
                if (!COMMENDSrWriterService_updateLowestUnackSn(
                        &last, &lastVirtual, run.w.ro->perLocatorAnnouncement, rw,
                        run.locatorCursor, r->pendingAckReadOnlyArea, r, &r->ackedSn)) {
                    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, LATE_JOINER_CONTEXT,
                                          &JIX_LOG_ANY_FAILURE_s, "updateLowestUnackSn");
                    rw->lateJoinerHeartbeatEventPosted = 0;
                    return 0;
                }
                if (!inSomeList(r)) continue;
                const bool acking = positiveAcks(r);
                /* b. The end of the late-joiner phase. */
                if (!acking) {
                    if (r->caughtUp && JIXNtpTime_compare(run.now, r->keepDeadline) >= 0) {
                        r->catchingUp = 0;
                        continue;
                    }
                } else if (!REDASequenceNumber_isBefore(r->ackedSn, rw->firstUnackedSn)) {
                    r->catchingUp = 0;
                    if (REDASequenceNumber_isBefore(r->targetSn, r->ackedSn)) {
                        r->caughtUp = 1;
                        r->targetSn = COMMEND_SR_WRITER_SN_UNSET;
                    }
                    continue;
                }
                /* c. */
                if (!gatherDestinations(&run, r)) {
                    rw->lateJoinerHeartbeatEventPosted = 0;
                    return 0;
                }
                if (!sendHeartbeat(&run, r, last, lastVirtual)) {
                    sendFailed = true; /* straight to rescheduling */
                    break;
                }
                /* d. */
                if (acking) {
                    bool inactive = false;
                    if (!accountRetry(&run, r, &inactive)) {
                        /* The writer's area could not be taken back: the
                         * event ends, so no late-joiner event is pending. */
                        rw->lateJoinerHeartbeatEventPosted = 0;
                        return 0;
                    }
                    if (inactive) {
                        const int c = REDASequenceNumber_compare(&r->ackedSn, &rw->firstUnackedSn);
                        if (c < 0) {
                            --rw->readersBehindFirstUnacked;
                        } else if (c == 0) {
                            --rw->readersAtFirstUnacked;
                        }
                    }
                }
                /* e. */
                sent = true;
            }
            /* 6. */
            if (!sendFailed && (stored.epoch != rw->heartbeatEventEpoch || !sent)) {
                reschedule = false;
            }
        }
    }
    if (!reschedule) {
        rw->lateJoinerHeartbeatEventPosted = 0;
        return 0;
    }
    /* 7. */
    *newTime = JIXNtpTime_addSaturating(*now, rw->lateJoinerHeartbeatPeriod);
    rw->lateJoinerHeartbeatEventPosted = 1;
    return 1;
}
