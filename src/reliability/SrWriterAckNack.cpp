/* Reliable writer acknowledgment processing.
 *
 * Design notes.
 * 1. The body is read and checked whole before anything changes: a body
 *    that is short for its set or its count, or a set that does not
 *    deserialize, ends the call with every record as it was.
 * 2. The writer's record area is entered once more after the reader's
 *    read-write area is opened and left after the cursors are finished,
 *    so callbacks made with both read-write areas released still run
 *    inside it (COMMENDSrWriterService_releaseAckAreas).
 * 3. readersAtFirstUnacked and readersBehindFirstUnacked count the active
 *    readers with positive acknowledgments that sit in a pending list, by
 *    their ackedSn against firstUnackedSn. One acknowledgment moves its
 *    reader between them in constant time; the pending lists are walked
 *    only when both reach 0 or another operation asked for a recount.
 * 4. A reader that is inactive is in neither count, so the constant-time
 *    moves apply only to an active reader.
 * 5. With no active reader the first-unacknowledged bookkeeping is
 *    skipped, but the statistics and the negative half still run: a
 *    reader that NACKs without progress and was made inactive is still
 *    repaired. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/ReaderSubmessage.h"

#include "datastruct/Worker.h"
#include "platform/Log.h"
#include "rtps/MigLog.h"
#include "rtps/SubmessageDecoder.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const CONTEXT = "COMMENDSrWriterService_onSubmessage";
const char *const READER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER;
const char *const WRITER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER;
const char *const GROUP_TABLE = COMMEND_SR_WRITER_TABLE_NAME_GROUP;
const char *const LOCATOR_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR;

bool isActive(const COMMENDSrWriterServiceRemoteReaderRW *r)
{
    return (r->flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE) != 0;
}

bool positiveAcks(const COMMENDSrWriterServiceRemoteReaderRW *r)
{
    return r->pendingAckReadOnlyArea == nullptr || !r->pendingAckReadOnlyArea->positiveAcksDisabled;
}

COMMENDWriterProtocolStatistics *writerStatistics(COMMENDSrWriterServiceWriterRW *w)
{
    return w->statisticsRef != nullptr ? w->statisticsRef : &w->statistics;
}

COMMENDMatchedSubscriptionStatistics *readerStatistics(COMMENDSrWriterServiceRemoteReaderRW *r)
{
    return r->statisticsRef != nullptr ? r->statisticsRef : &r->statistics;
}

void logError(const JIXLogMessageRecord *record, const char *what)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT, record, what);
}

void resetNackBitmap(COMMENDSrWriterServiceRemoteReaderRW *r)
{
    std::memset(&r->nackBitmap, 0, sizeof r->nackBitmap);
    r->nackBitmap.base = r->ackedSn;
    r->nackBitmap.numBits = MIG_RTPS_BITMAP_MAX_BITS;
}

/* Finishes the cursors started so far in reverse order and leaves the
 * record area held for the call. */
void finishProcessing(COMMENDSrWriterServiceAckProcessing *p)
{
    p->frame->finish();
    if (p->recordArea != nullptr) {
        REDAWorker_leaveExclusiveArea(p->worker, nullptr, p->recordArea);
    }
    p->readerCursor = p->writerCursor = p->groupCursor = p->locatorCursor = nullptr;
    p->recordArea = nullptr;
}

/* Steps 1 to 3: the destination array, the reader, its writer.
 * Returns: 1 with the areas open; 0 when the call ends (logged or
 * ignored as the case wants). */
int enterRecords(COMMENDSrWriterServiceAckProcessing *p, const uint8_t *peerReference)
{
    COMMENDSrWriterService *s = p->service;
    p->destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(p->worker, s->destinationArrays[0]));
    if (p->destinations == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                              &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return 0;
    }
    std::memcpy(&p->readerWR, peerReference, sizeof p->readerWR);

    /* 2. */
    p->readerCursor = p->frame->start(s->remoteReaderCursors[2], READER_TABLE);
    if (p->readerCursor == nullptr ||
        !p->frame->gotoReference(p->readerCursor, &p->readerWR, READER_TABLE, JIX_LOG_BIT_WARN)) {
        return 0;
    }
    p->readerKey = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
        REDACursor_getKeyFnc(p->readerCursor));
    p->readerRO = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
        REDACursor_getReadOnlyAreaFnc(p->readerCursor));
    p->readerRW = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
        p->frame->modify(p->readerCursor, READER_TABLE));
    if (p->readerRW == nullptr) return 0;
    REDAExclusiveArea *area = REDACursor_getRecordEAFnc(p->readerCursor);
    if (area != nullptr && REDAWorker_enterExclusiveArea(p->worker, nullptr, area)) {
        p->recordArea = area;
    }
    if ((p->readerRW->flags & COMMEND_SR_WRITER_READER_FLAG_IN_USE) == 0) return 0;
    if (!COMMENDLog_acceptsProtection(p->readerRO->mustBeProtected, p->submessage->arrivedProtected,
                                      SUBMODULE, CONTEXT)) {
        return 0;
    }

    /* 3. */
    p->writerCursor = p->frame->start(s->writerCursors[1], WRITER_TABLE);
    if (p->writerCursor == nullptr) return 0;
    const uint32_t oid = p->readerKey->writerOid;
    if (!REDACursor_gotoKeyEqual(p->writerCursor, nullptr, &oid)) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT,
                              &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    p->writerOid = oid;
    p->writerRO = static_cast<const COMMENDSrWriterServiceWriterRO *>(
        REDACursor_getReadOnlyAreaFnc(p->writerCursor));
    p->writerRW = static_cast<COMMENDSrWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(p->writerCursor, nullptr));
    if (p->writerRW == nullptr || p->writerRO == nullptr) {
        logError(&REDA_LOG_CURSOR_COPY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    p->areasOpen = 1;
    if (p->writerRW->sampleListener == nullptr || p->writerRW->activityListener == nullptr) {
        return 0;
    }
    /* 4. */
    p->heartbeatKind = COMMENDSrWriterService_heartbeatKind(p->writerRW);
    /* 5. */
    if (p->readerRW->groupCount > 0) {
        p->groupCursor = p->frame->start(s->groupCursor, GROUP_TABLE);
        if (p->groupCursor == nullptr) return 0;
    }
    return 1;
}

/* The receive line of step 10; "%#010d" (the '#' is a no-op for %d) is
 * the established look of sequence numbers in these lines. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void printReceiveLine(const COMMENDSrWriterServiceAckProcessing *p)
{
    const MIGRtpsGuid &g = p->readerKey->remoteReaderGuid;
    JIXLog_debug(
        "%s:[%d,%u] writer oid 0x%x receives ACKNACK from reader 0x%x.%x.%x.%x for lead "
        "[(%#010d,%08u)] bitcount(%d), epoch(%d), isPureNack(%d)\n",
        CONTEXT, static_cast<int>(p->now.sec), static_cast<unsigned>(p->now.frac),
        static_cast<unsigned>(p->writerOid), static_cast<unsigned>(g.hostId),
        static_cast<unsigned>(g.appId), static_cast<unsigned>(g.instanceId),
        static_cast<unsigned>(g.objectId), static_cast<int>(p->set.base.high),
        static_cast<unsigned>(p->set.base.low), static_cast<int>(p->set.numBits),
        static_cast<int>(p->readerRW->lastAckNackCount), p->pureNack);
}

/* last: the heartbeat's last number (the heartbeat line only). */
void printPreemptiveLines(const COMMENDSrWriterServiceAckProcessing *p, bool gapLine,
                          const REDASequenceNumber &last = REDA_SEQUENCE_NUMBER_ZERO)
{
    const MIGRtpsGuid &g = p->readerKey->remoteReaderGuid;
    const COMMENDSrWriterServiceWriterRW *w = p->writerRW;
    if (gapLine) {
        JIXLog_debug(
            "%s:[%d,%u] writer oid 0x%x sends preemptive GAP to volatile reader "
            "(0x%x,0x%x,0x%x,0x%x)\n",
            CONTEXT, static_cast<int>(p->now.sec), static_cast<unsigned>(p->now.frac),
            static_cast<unsigned>(p->writerOid), static_cast<unsigned>(g.hostId),
            static_cast<unsigned>(g.appId), static_cast<unsigned>(g.instanceId),
            static_cast<unsigned>(g.objectId));
        return;
    }
    JIXLog_debug(
        "%s:[%d,%u] writer oid 0x%x sends response HB for sn (%#010d,%08u)-(%#010d,%08u) "
        "epoch(%d)\n",
        CONTEXT, static_cast<int>(p->now.sec), static_cast<unsigned>(p->now.frac),
        static_cast<unsigned>(p->writerOid), static_cast<int>(w->firstAvailableSn.high),
        static_cast<unsigned>(w->firstAvailableSn.low), static_cast<int>(last.high),
        static_cast<unsigned>(last.low), static_cast<int>(w->heartbeatCount));
}
#pragma GCC diagnostic pop

/* Posts the writer's late-joiner heartbeat event for now + its period
 * (compare length of the heartbeat storage: a pending one is moved).
 * Returns: 1, or 0 (logged). */
int postLateJoinerEvent(COMMENDSrWriterServiceAckProcessing *p)
{
    COMMENDSrWriterServiceWriterRW *w = p->writerRW;
    const JIXNtpTime time = JIXNtpTime_addSaturating(p->now, w->lateJoinerHeartbeatPeriod);
    const JIXNtpTime zero = {0, 0};
    alignas(8) unsigned char buffer[JIX_EVENT_STORAGE_SIZE];
    std::memset(buffer, 0, sizeof buffer);
    COMMENDSrWriterServiceHeartbeatEventStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storage.writerWR = w->selfWR;
    storage.epoch = w->heartbeatEventEpoch;
    std::memcpy(buffer, &storage, sizeof storage);
    JIXEventGenerator *g = p->service->facade->eventGenerator;
    if (!g->postEvent(g, &time, &zero, &p->service->sendLateJoinerHeartbeatListener.listener,
                      buffer, COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH)) {
        logError(&JIX_LOG_ADD_FAILURE_s, "event late joiner heartbeat");
        return 0;
    }
    w->lateJoinerHeartbeatEventPosted = 1;
    return 1;
}

/* Step 13.3: a GAP up to what the volatile reader is entitled to and a
 * final HEARTBEAT, in one message. The GAP starts at the lead, but never
 * below 1: a new reader's reset ACKNACK leads with 0, and a GAP from 0 is
 * malformed. When nothing from there is below the entitlement (a reader
 * entitled from 1 on), the HEARTBEAT goes alone.
 * Returns: 1, or 0 (logged). */
int sendPreemptiveGap(COMMENDSrWriterServiceAckProcessing *p)
{
    COMMENDSrWriterServiceWriterRW *w = p->writerRW;
    COMMENDSrWriterServiceRemoteReaderRW *r = p->readerRW;
    r->catchingUp = 0;
    const REDASequenceNumber lead = COMMENDSrWriterService_gapStartFrom(p->set.base);
    const REDASequenceNumber end =
        REDASequenceNumber_isBefore(r->ackedSn, w->firstUnackedSn) ? w->firstUnackedSn : r->ackedSn;
    /* Both name the reader, also at its multicast locators: the GAP is
     * what this reader may skip, not what the others there may. */
    int count = 0;
    const REDAWeakReference *destinations = COMMENDSrWriterService_readerDestinations(
        r, COMMEND_SR_WRITER_DESTINATION_COUNT_MAX, &count, nullptr);
    MIGGenerator *generator = p->service->facade->generator;
    int begun = 0;
    if (REDASequenceNumber_isBefore(lead, end)) {
        if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) printPreemptiveLines(p, true);
        int gapOctets = 0;
        if (!COMMENDSrWriterService_sendGapToRR(p->service, &gapOctets, &begun, &lead, &end, count,
                                                destinations, &p->writerOid, w,
                                                &p->readerKey->remoteReaderGuid, p->readerRO, r,
                                                p->locatorCursor, &p->now, p->worker)) {
            logError(&MIG_LOG_ADD_FAILURE_s, "GAP");
            return 0;
        }
    }
    if (!begun) {
        if (!MIGGenerator_beginMessage(generator, -1, nullptr, destinations, count,
                                       w->transportPriority, &w->securityInfo, p->worker)) {
            logError(&JIX_LOG_ANY_FAILURE_s, "beginMessage");
            return 0;
        }
    }
    COMMENDWriterService_raiseCount(&w->heartbeatCount);
    const REDASequenceNumber last =
        COMMENDSrWriterService_heartbeatLastSn(w->firstAvailableSn, p->highestSnAnnounced);
    const REDASequenceNumber lastVirtual = COMMENDSrWriterService_heartbeatLastSn(
        w->firstAvailableVirtualSn, p->highestVirtualSnAnnounced);
    if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) printPreemptiveLines(p, false, last);
    if (!MIGGenerator_addHeartbeat(generator, COMMEND_SR_WRITER_ACK_FLAG_FINAL,
                                   &p->readerKey->remoteReaderGuid, p->writerOid,
                                   &w->firstAvailableSn, &last, &w->firstAvailableVirtualSn,
                                   &lastVirtual, w->heartbeatCount, p->heartbeatKind, p->worker)) {
        logError(&MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
        return 0;
    }
    if (!MIGGenerator_finishMessage(generator, p->worker)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return 0;
    }
    /* The GAP was counted as it was added. */
    COMMENDSrWriterService_countOnWriter(writerStatistics(w), COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                         COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
    COMMENDSrWriterService_countOnReader(readerStatistics(r), COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                         COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
    if (!COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            p->service, p->readerRO, r, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
            COMMEND_SR_WRITER_HEARTBEAT_OCTETS, p->locatorCursor, p->worker)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "update locator statistics");
        return 0;
    }
    return 1;
}

/* Step 13: the reader acknowledged less than before.
 * Returns: 1, or 0 (logged). */
int answerRegression(COMMENDSrWriterServiceAckProcessing *p)
{
    COMMENDSrWriterServiceWriterRW *w = p->writerRW;
    COMMENDSrWriterServiceRemoteReaderRW *r = p->readerRW;
    r->regressed = 1;
    if (r->multicastCount == 0 && !COMMENDSrWriterService_addRRToUnicastPendingAckList(
                                      w, nullptr, nullptr, nullptr, r, 0, 0)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "add RR to pending ack list");
        return 0;
    }
    if (r->lateJoinerMode != 1) return sendPreemptiveGap(p);
    if (p->readerRO->positiveAcksDisabled) {
        if (REDASequenceNumber_isEqual(w->lastAvailableSn, REDA_SEQUENCE_NUMBER_ZERO)) return 1;
        r->caughtUp = 1;
        r->keepDeadline = JIXNtpTime_addSaturating(p->now, w->currentKeepDuration);
    } else if (!p->pureNack) {
        /* The acknowledgment that follows decides caughtUp again. A pure
         * NACK acknowledges nothing and leaves it as it is, so the reader
         * still holds firstUnackedSn at what it acknowledged. */
        r->caughtUp = 0;
    }
    r->catchingUp = 1;
    if (!w->lateJoinerHeartbeatEventPosted) return postLateJoinerEvent(p);
    return 1;
}

/* What one walk of the pending lists found (step 15). */
struct PendingWalk {
    int behind = 0;
    int at = 0;
    REDASequenceNumber next;
    int atNext = 0;
    bool haveCaughtUp = false;
    REDASequenceNumber caughtUpMin;
    bool haveTarget = false;
    REDASequenceNumber targetMin;
    const COMMENDSrWriterServiceRemoteReaderRW *last = nullptr;
    /* the first reader found behind or at firstUnackedSn, and the first
     * at next: the reader that holds the first unacknowledged sample is
     * the one or the other, once the walk has decided */
    const MIGRtpsGuid *holder = nullptr;
    const MIGRtpsGuid *nextHolder = nullptr;
};

const MIGRtpsGuid *guidOf(const COMMENDSrWriterServiceRemoteReaderRW *r)
{
    return r->pendingAckKey != nullptr ? &r->pendingAckKey->remoteReaderGuid : nullptr;
}

/* The writer's status names holder as the reader holding its first
 * unacknowledged sample (kept when none is known). */
void nameHolder(COMMENDSrWriterServiceWriterRW *w, const MIGRtpsGuid *holder)
{
    if (holder == nullptr) return;
    std::memcpy(writerStatistics(w)->first_unacknowledged_sample_subscription_handle, holder,
                sizeof(MIGRtpsGuid));
}

/* After firstUnackedSn moved to next: names the reader found at next, or
 * none when no listed reader is there. */
void nameNextHolder(COMMENDSrWriterServiceWriterRW *w, const MIGRtpsGuid *holder)
{
    if (holder != nullptr) {
        nameHolder(w, holder);
        return;
    }
    std::memset(writerStatistics(w)->first_unacknowledged_sample_subscription_handle, 0,
                sizeof(MIGRtpsGuid));
}

PendingWalk walkPendingLists(COMMENDSrWriterServiceWriterRW *w)
{
    PendingWalk out;
    out.next = REDASequenceNumber_successor(w->lastAvailableSn);
    COMMENDSrWriterServiceRRPendingAckIterator it;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, w);
    while (COMMENDSrWriterServiceRemoteReaderRW *r =
               COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
        out.last = r;
        if (!positiveAcks(r) || !isActive(r)) continue;
        const int c = REDASequenceNumber_compare(&r->ackedSn, &w->firstUnackedSn);
        if (c <= 0 && out.holder == nullptr) out.holder = guidOf(r);
        if (c < 0) {
            ++out.behind;
        } else if (c == 0) {
            ++out.at;
        } else if (out.behind == 0 && out.at == 0) {
            if (REDASequenceNumber_isBefore(r->ackedSn, out.next)) {
                out.next = r->ackedSn;
                out.nextHolder = guidOf(r);
                out.atNext = 1;
            } else if (REDASequenceNumber_isEqual(r->ackedSn, out.next)) {
                ++out.atNext;
            }
        }
        if (r->caughtUp &&
            (!out.haveCaughtUp || REDASequenceNumber_isBefore(r->ackedSn, out.caughtUpMin))) {
            out.haveCaughtUp = true;
            out.caughtUpMin = r->ackedSn;
        }
        if (!REDASequenceNumber_isEqual(r->targetSn, COMMEND_SR_WRITER_SN_UNSET) &&
            (!out.haveTarget || REDASequenceNumber_isBefore(r->targetSn, out.targetMin))) {
            out.haveTarget = true;
            out.targetMin = r->targetSn;
        }
    }
    return out;
}

/* Moves firstUnackedSn to the candidate of the late-joiner rule and
 * counts the active listed readers with positive acknowledgments against
 * it (design note 3: a reader without them would never leave a count). */
void moveToCandidate(COMMENDSrWriterServiceWriterRW *w, const PendingWalk &walk)
{
    const REDASequenceNumber candidate =
        walk.haveTarget && REDASequenceNumber_isBefore(walk.targetMin, walk.caughtUpMin)
            ? walk.targetMin
            : walk.caughtUpMin;
    int behind = 0;
    int at = 0;
    COMMENDSrWriterServiceRRPendingAckIterator it;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, w);
    while (COMMENDSrWriterServiceRemoteReaderRW *r =
               COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
        if (!positiveAcks(r) || !isActive(r)) continue;
        const int c = REDASequenceNumber_compare(&r->ackedSn, &candidate);
        if (c <= 0 && behind == 0 && at == 0) nameHolder(w, guidOf(r));
        if (c < 0) {
            ++behind;
        } else if (c == 0) {
            ++at;
        }
    }
    w->firstUnackedSn = candidate;
    w->readersBehindFirstUnacked = behind;
    w->readersAtFirstUnacked = at;
}

/* Tells the publication service of a new firstUnackedSn (or, with flag 1,
 * of the reader's own progress sn) with the areas released.
 * Returns: 1, or 0 (logged) when the areas cannot be taken back. */
int reportProgress(COMMENDSrWriterServiceAckProcessing *p, const MIGRtpsGuid *readerGuid,
                   int32_t flag, const REDASequenceNumber &sn)
{
    COMMENDSrWriterServiceWriterRW *w = p->writerRW;
    const COMMENDWriterSampleListener *l = w->sampleListener;
    if (flag == 0) writerStatistics(w)->first_unacknowledged_sample_sequence_number = sn;
    if (l == nullptr || l->onFirstUnackedSnChange == nullptr) return 1;
    REDASequenceNumber scratch = REDA_SEQUENCE_NUMBER_ZERO;
    REDASequenceNumber *virtualSn = flag == 0 ? &w->firstUnackedVirtualSn : &scratch;
    const REDASequenceNumber value = sn;
    COMMENDSrWriterService_releaseAckAreas(p);
    l->onFirstUnackedSnChange(l, virtualSn, &p->writerRO->writerHandle, readerGuid, flag, &value,
                              p->worker);
    return COMMENDSrWriterService_reopenAckAreas(p);
}

/* Steps 15 to 17. Returns: 1, or 0 (logged). */
int recountFirstUnacked(COMMENDSrWriterServiceAckProcessing *p)
{
    COMMENDSrWriterServiceWriterRW *w = p->writerRW;
    const PendingWalk walk = walkPendingLists(w);
    w->readersBehindFirstUnacked = walk.behind;
    w->readersAtFirstUnacked = walk.at;
    bool changed = false;
    if (walk.haveCaughtUp && REDASequenceNumber_isBefore(w->firstUnackedSn, walk.caughtUpMin) &&
        REDASequenceNumber_isBefore(walk.next, walk.caughtUpMin)) {
        moveToCandidate(w, walk);
        changed = true;
    } else if (walk.behind == 0 && walk.at == 0 &&
               REDASequenceNumber_isBefore(w->firstUnackedSn, walk.next)) {
        w->firstUnackedSn = walk.next;
        w->readersAtFirstUnacked = walk.atNext;
        w->readersBehindFirstUnacked = 0;
        nameNextHolder(w, walk.nextHolder);
        changed = true;
    } else {
        nameHolder(w, walk.holder);
    }
    w->pendingAckScanNeeded = 0;
    if (!changed) return 1;
    const MIGRtpsGuid *guid = walk.last != nullptr && walk.last->pendingAckReadOnlyArea != nullptr
                                  ? &walk.last->pendingAckReadOnlyArea->reportedReaderGuid
                                  : nullptr;
    return reportProgress(p, guid, 0, w->firstUnackedSn);
}

/* Step 23 once both counts reached 0. Returns: 1, or 0 (logged). */
int advanceFirstUnacked(COMMENDSrWriterServiceAckProcessing *p)
{
    COMMENDSrWriterServiceWriterRW *w = p->writerRW;
    const PendingWalk walk = walkPendingLists(w);
    if (walk.behind != 0 || walk.at != 0) {
        /* The counts were off: keep what the walk found. */
        w->readersBehindFirstUnacked = walk.behind;
        w->readersAtFirstUnacked = walk.at;
        nameHolder(w, walk.holder);
        return 1;
    }
    if (REDASequenceNumber_isBefore(w->firstUnackedSn, walk.next) && walk.haveCaughtUp &&
        REDASequenceNumber_isBefore(walk.next, walk.caughtUpMin)) {
        moveToCandidate(w, walk);
    } else {
        w->firstUnackedSn = walk.next;
        w->readersAtFirstUnacked = walk.atNext;
        w->readersBehindFirstUnacked = 0;
        nameNextHolder(w, walk.nextHolder);
    }
    return reportProgress(p, &p->readerRO->reportedReaderGuid, 0, w->firstUnackedSn);
}

/* Step 22: moves the reader between the counts by where it stood before
 * and after. Returns: 1, or 0 when the counts cannot hold the reader
 * (logged at the remote-status level). */
int moveBetweenCounts(COMMENDSrWriterServiceWriterRW *w, int before, int after)
{
    if (before == after) return 1;
    const bool allNonAcking = w->nonAckingReaderCount == w->activeReaderCount;
    if (before < 0) {
        if (w->readersBehindFirstUnacked == 0 && !allNonAcking) {
            COMMENDLog_logContext(
                JIX_LOG_BIT_REMOTE, SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                "ACK ignored: number of active RR is > 1, but sum of RR behind is 0");
            return 0;
        }
        --w->readersBehindFirstUnacked;
        if (after == 0) ++w->readersAtFirstUnacked;
    } else if (before == 0) {
        if (w->readersAtFirstUnacked == 0 && !allNonAcking) {
            COMMENDLog_logContext(JIX_LOG_BIT_REMOTE, SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "ACK ignored: number of active RR is > 1, but sum of RR at is 0");
            return 0;
        }
        --w->readersAtFirstUnacked;
        if (after < 0) ++w->readersBehindFirstUnacked;
    } else if (after < 0) {
        ++w->readersBehindFirstUnacked;
    } else {
        ++w->readersAtFirstUnacked;
    }
    return 1;
}

/* Steps 18 to 23, the acknowledgment proper of a reader.
 * Returns: 1 to go on with step 24, 0 when the call ends. */
int acknowledge(COMMENDSrWriterServiceAckProcessing *p, bool progress, bool inList)
{
    COMMENDSrWriterServiceWriterRW *w = p->writerRW;
    COMMENDSrWriterServiceRemoteReaderRW *r = p->readerRW;
    const REDASequenceNumber lead = p->set.base;
    const int perLocator = p->writerRO->perLocatorAnnouncement;
    /* 18. */
    if (p->readerRO->positiveAcksDisabled) {
        if (!COMMENDSrWriterService_updateLowestUnackSn(
                &p->highestSnAnnounced, &p->highestVirtualSnAnnounced, perLocator, w,
                p->locatorCursor, p->readerRO, r, &lead)) {
            logError(&JIX_LOG_ANY_FAILURE_s, "updateLowestUnackSn");
            return 0;
        }
        resetNackBitmap(r);
        return 1;
    }
    /* 19. */
    const int before = REDASequenceNumber_compare(&r->ackedSn, &w->firstUnackedSn);
    if (!COMMENDSrWriterService_updateLowestUnackSn(&p->highestSnAnnounced,
                                                    &p->highestVirtualSnAnnounced, perLocator, w,
                                                    p->locatorCursor, p->readerRO, r, &lead)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "updateLowestUnackSn");
        return 0;
    }
    resetNackBitmap(r);
    if (!r->caughtUp && REDASequenceNumber_isBefore(r->targetSn, r->ackedSn)) {
        r->caughtUp = 1;
        r->targetSn = COMMEND_SR_WRITER_SN_UNSET;
    }
    const int after = REDASequenceNumber_compare(&r->ackedSn, &w->firstUnackedSn);
    /* 20. */
    const bool stillListed = r->pendingAckNode.inlineList != nullptr;
    bool uncounted = false; /* taken out of the counts here */
    if (inList && isActive(r) && before == after && !stillListed) {
        if (after == 0) {
            --w->readersAtFirstUnacked;
        } else if (after < 0) {
            --w->readersBehindFirstUnacked;
        }
        uncounted = true;
    }
    /* 21. */
    const bool wasActive = isActive(r);
    if (progress && !wasActive) {
        r->flags |= COMMEND_SR_WRITER_READER_FLAG_ACTIVE;
        ++w->activeReaderCount;
        --w->inactiveReaderCount;
        if (inList) {
            if (before < 0) {
                ++w->readersBehindFirstUnacked;
            } else if (before == 0) {
                ++w->readersAtFirstUnacked;
            }
        }
        const COMMENDWriterActivityListener *l = w->activityListener;
        if (l != nullptr && l->onRemoteReaderActive != nullptr) {
            COMMENDSrWriterService_releaseAckAreas(p);
            l->onRemoteReaderActive(l, p->readerRO, p->worker);
            if (!COMMENDSrWriterService_reopenAckAreas(p)) return 0;
        }
    }
    /* 22 (design note 5). */
    if (w->activeReaderCount == 0) return 1;
    if (r->regressed && !REDASequenceNumber_isBefore(r->ackedSn, w->firstUnackedSn))
        r->regressed = 0;
    /* A reader that left its list is in neither count: it moves from
     * where it stood to "above", whatever its ackedSn is now. */
    if (inList && isActive(r) && !uncounted &&
        !moveBetweenCounts(w, before, stillListed ? after : 1)) {
        return 0;
    }
    /* 23. */
    if (w->readersBehindFirstUnacked == 0 && w->readersAtFirstUnacked == 0) {
        return advanceFirstUnacked(p);
    }
    if (p->readerRO->reportAcknowledgments == 1) {
        return reportProgress(p, &p->readerRO->reportedReaderGuid, 1, r->ackedSn);
    }
    return 1;
}

/* Steps 7 to 24 and the negative half of an ACKNACK. */
int processAckNack(COMMENDSrWriterServiceAckProcessing *p)
{
    COMMENDSrWriterServiceWriterRW *w = p->writerRW;
    COMMENDSrWriterServiceRemoteReaderRW *r = p->readerRW;
    /* 7, 8 (design note 1). */
    int32_t count = 0;
    int hasCount = 0;
    if (!COMMENDSrWriterService_readAckNackBody(&p->set, &count, &hasCount, p->submessage)) {
        return 0;
    }
    if (!MIGRtpsBitmap_isValidAckSet(&p->set)) {
        COMMENDLog_refuseSubmessage(&p->service->refusedSubmessageCount, SUBMODULE, CONTEXT,
                                    "ACKNACK sequence numbers");
        return 0;
    }
    if (!COMMENDSrWriterService_acceptAckNackCount(r, &p->set, count, hasCount)) return 0;
    /* 9, 10. */
    p->pureNack = (p->submessage->flags & COMMEND_SR_WRITER_ACK_FLAG_PURE_NACK) != 0;
    p->bodyLength = p->submessage->submessageLength;
    if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) printReceiveLine(p);
    /* 11. */
    p->locatorCursor = p->frame->start(p->service->writerLocatorCursors[0], LOCATOR_TABLE);
    if (p->locatorCursor == nullptr) return 0;
    if (!COMMENDSrWriterService_getHighestSnAnnounced(
            &p->highestSnAnnounced, &p->highestVirtualSnAnnounced,
            p->writerRO->perLocatorAnnouncement, w, p->locatorCursor, p->readerRO, r)) {
        logError(&JIX_LOG_ANY_FAILURE_s, "getHighestSnAnnounced");
        return 0;
    }
    /* 12. */
    const REDASequenceNumber lead = p->set.base;
    const bool stalled = REDASequenceNumber_isEqual(lead, r->ackedSn) &&
                         p->writerRO->inactivateNonprogressingReaders &&
                         !REDASequenceNumber_isBefore(w->lastAvailableSn, r->ackedSn);
    const bool progress = !stalled;
    if (progress) r->heartbeatsWithoutProgress = 0;
    /* 13. */
    if (REDASequenceNumber_isBefore(lead, r->ackedSn) && !answerRegression(p)) return 0;
    /* 14. */
    const bool inList = r->pendingAckNode.inlineList != nullptr;
    /* 15 to 17. */
    if (w->pendingAckScanNeeded || w->readersBehindFirstUnacked < 0 ||
        w->readersAtFirstUnacked < 0) {
        if (!recountFirstUnacked(p)) return 0;
    }
    if (!p->pureNack) {
        if (!acknowledge(p, progress, inList)) return 0;
        /* 24. */
        if ((p->submessage->flags & COMMEND_SR_WRITER_ACK_FLAG_FINAL) != 0 && p->set.numBits == 0) {
            COMMENDSrWriterService_countReceivedAck(p, 0);
            return 1;
        }
    }
    return COMMENDSrWriterService_processNack(p);
}

}  // namespace

int COMMENDSrWriterService_readAckNackBody(MIGRtpsBitmap *set, int32_t *count, int *hasCount,
                                           const MIGInterpreterContext *context)
{
    std::memset(set, 0, sizeof *set);
    *count = 0;
    *hasCount = 0;
    const bool withCount = context->sourceVersion > 0x0100;
    const char *body = context->body;
    int32_t length = context->submessageLength;
    /* A peer of version 1.0 or older sends no count: the set (at most 44
     * octets) is read with a count of 0 appended, which completes only a
     * body that holds the whole set. */
    char countless[48] = {};
    if (!withCount && body != nullptr && length > 0) {
        const int32_t kept = length < 44 ? length : 44;
        std::memcpy(countless, body, static_cast<size_t>(kept));
        body = countless;
        length = kept + 4;
    }
    MIGSubmessageAckNack ack;
    if (MIGSubmessageDecoder_decodeAckNack(&ack, body, length,
                                           MIGRtpsByteOrder_isLittleEndian(context->flags)) < 0) {
        return 0;
    }
    *set = ack.readerSnState;
    if (withCount) {
        *count = ack.count;
        *hasCount = 1;
    }
    return 1;
}

int COMMENDSrWriterService_acceptAckNackCount(COMMENDSrWriterServiceRemoteReaderRW *reader,
                                              const MIGRtpsBitmap *set, int32_t count, int hasCount)
{
    if (!hasCount) return 1;
    if (REDASequenceNumber_isEqual(set->base, REDA_SEQUENCE_NUMBER_ZERO) && set->numBits == 0) {
        reader->acceptNextAckNack = 1;
        return 1;
    }
    if (reader->acceptNextAckNack) {
        reader->acceptNextAckNack = 0;
    } else {
        const int32_t age = static_cast<int32_t>(static_cast<uint32_t>(reader->lastAckNackCount) -
                                                 static_cast<uint32_t>(count));
        if (age >= 0) return 0;
    }
    reader->lastAckNackCount = count;
    return 1;
}

void COMMENDSrWriterService_releaseAckAreas(COMMENDSrWriterServiceAckProcessing *p)
{
    if (!p->areasOpen) return;
    REDACursor_finishReadWriteArea(p->readerCursor);
    REDACursor_finishReadWriteArea(p->writerCursor);
    p->areasOpen = 0;
}

int COMMENDSrWriterService_reopenAckAreas(COMMENDSrWriterServiceAckProcessing *p)
{
    if (p->areasOpen) return 1;
    if (REDACursor_modifyReadWriteArea(p->readerCursor, nullptr) == nullptr) {
        logError(&REDA_LOG_CURSOR_MODIFY_FAILURE_s, READER_TABLE);
        return 0;
    }
    if (REDACursor_modifyReadWriteArea(p->writerCursor, nullptr) == nullptr) {
        logError(&REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        REDACursor_finishReadWriteArea(p->readerCursor);
        return 0;
    }
    p->areasOpen = 1;
    return 1;
}

int COMMENDSrWriterService_onSubmessage(MIGInterpreterListener *listener,
                                        const MIGInterpreterContext *context,
                                        const JIXNtpTime *receptionTime,
                                        const uint8_t *peerReference, REDAWorker *worker)
{
    if (listener == nullptr || context == nullptr || peerReference == nullptr ||
        worker == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                              &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* NACK_FRAG and APP_ACK enter the records through the same per-worker
     * cursors themselves: they are handed over before any is started. */
    if (context->submessageId == COMMEND_SR_WRITER_SUBMESSAGE_NACK_FRAG) {
        return COMMENDSrWriterService_onNackFragSubmessage(listener, context, receptionTime,
                                                           peerReference, worker);
    }
    if (context->submessageId == COMMEND_SR_WRITER_SUBMESSAGE_APP_ACK) {
        return COMMENDSrWriterService_onAppAckSubmessage(listener, context, receptionTime,
                                                         peerReference, worker);
    }
    REDACursorFrameOf<4> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, CONTEXT, worker);
    COMMENDSrWriterServiceAckProcessing p;
    std::memset(&p, 0, sizeof p);
    p.frame = &frame;
    p.service = static_cast<COMMENDSrWriterService *>(listener->listenerData);
    p.worker = worker;
    p.submessage = context;
    if (receptionTime != nullptr) {
        p.now = *receptionTime;
    } else {
        JIXClock *clock = p.service->facade->clock;
        clock->getTime(clock, &p.now);
    }
    int done = 0;
    if (enterRecords(&p, peerReference)) {
        /* 6. */
        switch (context->submessageId) {
        case COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK: done = processAckNack(&p); break;
        case COMMEND_SR_WRITER_SUBMESSAGE_ACK_BATCH:
            if (p.writerRW->batchingEnabled) done = processAckNack(&p);
            break;
        case COMMEND_SR_WRITER_SUBMESSAGE_ACK_SESSION:
            if (p.writerRW->sessionsEnabled) done = processAckNack(&p);
            break;
        default: break;
        }
    }
    finishProcessing(&p);
    return done;
}
