/* COMMENDSrReaderService: heartbeats (plain, batch, session, fragment and
 * virtual) and their answers.
 *
 * Per remote writer:
 *  - ackRequested: set by a heartbeat without the final flag, cleared when
 *    an answer is finished;
 *  - ackEventScheduled: an ack-once event is pending (at most one);
 *  - firstHeartbeatSeen / firstHeartbeatLastSn: set by the first heartbeat
 *    after the record was made (firstHeartbeatLastSn again after every
 *    assertion).
 * A heartbeat is answered at once (kind 1) when the activity listener's
 * onStateRequest says so, else by onAckOnceEvent after its delay (with the
 * writer's kind). An answer that would not move past the previous one is
 * suppressed within the reader's heartbeatSuppressionDuration. */
#include "reliability/SrReaderImpl.h"

#include "datastruct/RedaLog.h"
#include "event/EventGenerator.h"
#include "rtps/SubmessageDecoder.h"

#include <algorithm>
#include <cstring>

using namespace jix_srr;

namespace {

constexpr int SUB = COMMEND_SUBMODULE_MASK_RELIABLE_READER;
/* The logger of the file's cursor frames. */
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUB};
const char *const READER_TABLE = COMMEND_SRR_READER_TABLE_NAME;
const char *const WRITER_TABLE = COMMEND_SRR_REMOTE_WRITER_TABLE_NAME;
const char *const CONTEXT = "COMMENDSrReaderService_onSubmessage";
const char *const ONCE = "COMMENDSrReaderService_onAckOnceEvent";

const JIXLogMessageRecord LOG_HB = {
    0x020B8300,
    "%s:[%d,%u] reader oid 0x%x received %s for sn (%#010d,%08u)-(%#010d,%08u), epoch(%d) "
    "from writer 0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_SUPPRESSED = {0x020B8301,
                                            "%s:\t reader oid 0x%x suppressed HEARTBEAT\n"};
const JIXLogMessageRecord LOG_SENT_ACK = {
    0x020B8302,
    "%s:[%d,%u] reader oid 0x%x sent ACK of bitmap lead(%#010d,%08u), bitcount(%d), "
    "epoch(%d) to writer 0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_SENDS_NACK_FRAG = {
    0x020B8303, "%s:[%d,%u] reader oid 0x%x sends NACK_FRAG for sn (%#010d,%08u)\n"};
const JIXLogMessageRecord LOG_NACKS_FRAGMENTS = {
    0x020B8304, "%s:[%d,%u] reader oid 0x%x NACKs fragments for sn (%#010d,%08u)\n"};

#define SN_ARGS(S) static_cast<int>((S).high), static_cast<unsigned>((S).low)
#define TIME_ARGS(T) static_cast<int>((T).sec), static_cast<unsigned>((T).frac)
#define GUID_ARGS(G)                                                     \
    static_cast<unsigned>((G).hostId), static_cast<unsigned>((G).appId), \
        static_cast<unsigned>((G).instanceId), static_cast<unsigned>((G).objectId)

void countHeartbeat(COMMENDSrReaderSubmessageFrame *f)
{
    const int64_t bytes = static_cast<int64_t>(f->context->submessageLength) + 12;
    COMMENDStatisticsPair_add(&f->readerRW->localReaderStatistics.receivedHeartbeat, 1);
    COMMENDStatisticsPair_add(&f->readerRW->localReaderStatistics.receivedHeartbeatBytes, bytes);
    COMMENDStatisticsPair_add(&f->rw->matchedPublicationStatistics.receivedHeartbeat, 1);
    COMMENDStatisticsPair_add(&f->rw->matchedPublicationStatistics.receivedHeartbeatBytes, bytes);
}

/* The numbers from the lead through last that were not received: the
 * clear bits of the window and every number past it. */
int64_t missingThrough(const COMMENDSrReaderServiceRemoteWriterRW *rw, int64_t last)
{
    const int64_t count = last - value(*COMMENDBitmap_getLead(&rw->dataReceived)) + 1;
    if (count <= 0) return 0;
    const int32_t bits = COMMENDBitmap_getBitCount(&rw->dataReceived);
    const REDASequenceNumber through = sn(last);
    return count - (count < bits ? count : bits) +
           COMMENDBitmap_getZeroCount(&rw->dataReceived, &through);
}

void restartForBatches(COMMENDSrReaderServiceReaderRW *readerRW,
                       COMMENDSrReaderServiceRemoteWriterRW *rw)
{
    rw->batchMode = 1;
    if (rw->batchResetDone) return;
    rw->syncKind = 0;
    rw->syncSn = {0, 0};
    rw->lastReservedSn = {0, 0};
    const REDASequenceNumber one = {0, 1};
    COMMENDBitmap_reset(&rw->dataReceived, &one, readerRW->receiveWindowSize);
    rw->batchResetDone = 1;
}

int reservationCount(COMMENDSrReaderServiceRemoteWriterRW *rw)
{
    if (rw->batchMode) {
        return COMMENDSrReaderService_getVirtualReservedCount(rw, &rw->batchLeadVirtualSn, nullptr);
    }
    return COMMENDBitmap_getZeroCount(&rw->dataReceived, &rw->lastReservedSn);
}

/* What an answer carries. */
struct Answer {
    MIGRtpsBitmap bitmap;
    uint32_t freeCount = 0;
    int isFinal = 0;
    int nackFrag = 0; /* a NACK_FRAG goes with it */
    int ackNack = 1;  /* an ACKNACK goes with it */
    REDASequenceNumber fragSn = {0, 0};
    MIGRtpsFragmentBitmap fragBitmap;
};

/* Decides the fragment part: a first incomplete sample inside the bitmap
 * truncates the bitmap before it and adds a NACK_FRAG (alone when it is
 * the heartbeat's firstSn and compareFirst). Returns: 0 (logged) when the
 * table cannot be asked. */
int fragmentPart(COMMENDSrReaderServiceRemoteWriterRO *ro, Answer *a,
                 const REDASequenceNumber *firstSn, const char *context)
{
    if (ro->fragmentTable == nullptr) return 1;
    int found = 0;
    std::memset(&a->fragBitmap, 0, sizeof a->fragBitmap);
    if (!COMMENDFragmentedSampleTable_getFirstIncompleteSample(ro->fragmentTable, &found,
                                                               &a->fragSn, &a->fragBitmap)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_ANY_FAILURE_s,
                              "getFirstIncompleteSample");
        return 0;
    }
    if (!found) return 1;
    const int64_t base = value(a->bitmap.base);
    const int64_t at = value(a->fragSn);
    /* The distance, not base + numBits: the bitmap may end at the largest
     * number, past which the sum does not fit, while at and base are both
     * sample numbers and at is not before base, so their difference fits. */
    if (at < base || at - base >= a->bitmap.numBits) return 1;
    a->nackFrag = 1;
    if (firstSn != nullptr && REDASequenceNumber_isEqual(a->fragSn, *firstSn)) {
        a->ackNack = 0;
    } else {
        const REDASequenceNumber before = sn(at - 1);
        MIGRtpsBitmap_truncate(&a->bitmap, &before);
    }
    return 1;
}

/* Adds the NACK_FRAG of the answer. */
int addNackFrag(COMMENDSrReaderService *s, COMMENDSrReaderServiceRemoteWriterRO *ro,
                COMMENDSrReaderServiceReaderRW *readerRW,
                const COMMENDSrReaderServiceRemoteWriterKey *key, Answer *a,
                const JIXLogMessageRecord *line, const char *context, const JIXNtpTime &now,
                REDAWorker *worker)
{
    COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, SUB, context, line, context, TIME_ARGS(now),
                          static_cast<unsigned>(key->readerOid), SN_ARGS(a->fragSn));
    if (!ro->fragmentNumbersFromZero) a->fragBitmap.base = sn(value(a->fragBitmap.base) + 1);
    COMMENDWriterService_raiseCount(&readerRW->nackFragCount);
    if (!MIGGenerator_addNackFrag(s->facade->generator, 0, key->readerOid, &key->writerGuid,
                                  &a->fragSn, &a->fragBitmap, readerRW->nackFragCount, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                              &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "NACK_FRAG");
        return 0;
    }
    return 1;
}

/* Sends the answer in one message to the writer's destinations, updating
 * lastAckTime / lastAckLead and clearing ackRequested. */
void sendAnswer(COMMENDSrReaderService *s, COMMENDSrReaderServiceRemoteWriterRO *ro,
                COMMENDSrReaderServiceRemoteWriterRW *rw, COMMENDSrReaderServiceReaderRW *readerRW,
                const COMMENDSrReaderServiceRemoteWriterKey *key, Answer *a, int32_t kind,
                const JIXLogMessageRecord *fragLine, const char *context, const JIXNtpTime &now,
                REDAWorker *worker)
{
    if (rw->destinationCount <= 0) {
        rw->flags &= static_cast<uint8_t>(~COMMEND_SRR_FLAG_ACK_REQUESTED);
        return;
    }
    if (!MIGGenerator_beginMessage(s->facade->generator, -1, nullptr, rw->destinations,
                                   rw->destinationCount, ro->transportPriority,
                                   &readerRW->securityInfo, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_ANY_FAILURE_s,
                              "beginMessage");
        return;
    }
    const REDASequenceNumber base = a->bitmap.base;
    const int withBits = a->bitmap.numBits > 0;
    MIGRtpsBitmap_invert(&a->bitmap);
    int ok = 1;
    if (a->ackNack) {
        if (a->isFinal) {
            COMMENDWriterService_raiseCount(&readerRW->ackCount);
            int size = 0;
            if (!MIGGenerator_addAck(s->facade->generator, &size, 0x02, key->readerOid,
                                     &key->writerGuid, &a->bitmap, readerRW->ackCount, kind,
                                     worker)) {
                COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                                      &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "ACK");
                ok = 0;
            } else {
                countAck(readerRW, rw, 0, size);
                COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, SUB, context, &LOG_SENT_ACK, context,
                                      TIME_ARGS(now), static_cast<unsigned>(key->readerOid),
                                      SN_ARGS(base), static_cast<int>(a->bitmap.numBits),
                                      readerRW->ackCount, GUID_ARGS(key->writerGuid));
            }
        } else if (!COMMENDSrReaderService_sendAckNacks(
                       s, readerRW, rw,
                       static_cast<int>(a->freeCount > 0x7FFFFFFF ? 0x7FFFFFFF : a->freeCount),
                       &now, kind, key, worker)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_ANY_FAILURE_s,
                                  "sendAckNacks");
            ok = 0;
        }
    }
    if (ok && a->nackFrag) {
        ok = addNackFrag(s, ro, readerRW, key, a, fragLine, context, now, worker);
    }
    if (!MIGGenerator_finishMessage(s->facade->generator, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_ANY_FAILURE_s,
                              "finishMessage");
        return;
    }
    if (ok && ((a->ackNack && withBits) || a->nackFrag)) {
        rw->lastAckTime = now;
        rw->lastAckLead = base;
    }
    rw->flags &= static_cast<uint8_t>(~COMMEND_SRR_FLAG_ACK_REQUESTED);
}

}  // namespace

namespace jix_srr {

void buildAnswerBitmap(const COMMENDSrReaderServiceRemoteWriterRO *ro,
                       COMMENDSrReaderServiceRemoteWriterRW *rw, MIGRtpsBitmap *bitmap,
                       uint32_t *freeCount, int *isFinal, REDACursor *readerCursor,
                       REDACursor *writerCursor, REDAWorker *worker)
{
    std::memset(bitmap, 0, sizeof *bitmap);
    const REDASequenceNumber lead = *COMMENDBitmap_getLead(&rw->dataReceived);
    if (REDASequenceNumber_isBefore(rw->lastAvailableSn, lead)) {
        bitmap->base = lead;
        bitmap->numBits = 0;
        *freeCount = 0;
        *isFinal = 1;
        return;
    }
    giveUpClaims(writerCursor, readerCursor);
    *freeCount = rw->sampleListener->onGetFreeCount(rw->sampleListener, ro, worker);
    COMMENDBitmap_copyToRtps(&rw->dataReceived, bitmap, rw->maxAckBitCount);
    MIGRtpsBitmap_truncate(bitmap, &rw->lastAvailableSn);
    *isFinal =
        *freeCount == 0 && COMMENDBitmap_getZeroCount(&rw->dataReceived, &rw->lastReservedSn) == 0;
    MIGRtpsBitmap_truncateToZeroCount(
        bitmap, &rw->lastReservedSn,
        static_cast<int>(*freeCount > 0x7FFFFFFF ? 0x7FFFFFFF : *freeCount));
}

}  // namespace jix_srr

void COMMENDSrReaderService_onHeartbeat(COMMENDSrReaderSubmessageFrame *f, REDAWorker *worker)
{
    const MIGInterpreterContext *c = f->context;
    COMMENDSrReaderServiceRemoteWriterRW *rw = f->rw;
    if (c->flags & 0x04) {
        f->reportActivity = 1; /* liveliness only */
        return;
    }
    const int batch = c->submessageId == MIG_RTPS_HEARTBEAT_BATCH;
    const int session = c->submessageId == MIG_RTPS_HEARTBEAT_SESSION;
    const char *form = batch ? "HB_BATCH" : (session ? "HB_SESSION" : "HB");
    /* A peer of version 1.0 or older sends no count: its fixed fields are
     * read with a count of 0 appended. */
    const int withVirtual = batch || session;
    const int hasCount = c->sourceVersion > 0x0100;
    const int32_t fixed = withVirtual ? 32 : 16;
    char countless[36];
    const char *body = c->body;
    int32_t length = c->submessageLength;
    if (!hasCount && length >= fixed) {
        std::memcpy(countless, c->body, static_cast<size_t>(fixed));
        std::memset(countless + fixed, 0, 4);
        body = countless;
        length = fixed + 4;
    }
    MIGSubmessageHeartbeat hb;
    if (MIGSubmessageDecoder_decodeHeartbeat(&hb, body, length,
                                             MIGRtpsByteOrder_isLittleEndian(c->flags),
                                             withVirtual) < 0) {
        COMMENDSrReaderService_logShortBody(form, c);
        return;
    }
    const REDASequenceNumber firstSn = hb.firstSn;
    const REDASequenceNumber lastSn = hb.lastSn;
    const REDASequenceNumber firstVirtualSn = hb.firstVirtualSn;
    const int32_t count = hb.count;
    if (!MIGRtps_isValidHeartbeatRange(&firstSn, &lastSn) ||
        ((batch || session) && !MIGRtpsSequenceNumber_isValid(&firstVirtualSn))) {
        COMMENDSrReaderService_refuse(f, form);
        return;
    }
    countHeartbeat(f);
    if (batch) restartForBatches(f->readerRW, rw);
    if (session) rw->batchMode = 0;
    if (hasCount) {
        if (value(lastSn) == 0 || REDASequenceNumber_isBefore(lastSn, firstSn)) {
            rw->acceptNextHeartbeat = 1;
        } else if (!rw->acceptNextHeartbeat &&
                   static_cast<int32_t>(static_cast<uint32_t>(rw->lastHeartbeatCount) -
                                        static_cast<uint32_t>(count)) >= 0) {
            return;
        } else {
            rw->acceptNextHeartbeat = 0;
            rw->lastHeartbeatCount = count;
        }
    }
    if (value(lastSn) == 0) rw->waitingForInitialData = 0;
    COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, SUB, CONTEXT, &LOG_HB, CONTEXT, TIME_ARGS(f->now),
                          static_cast<unsigned>(f->key->readerOid), form, SN_ARGS(firstSn),
                          SN_ARGS(lastSn), static_cast<int>(count), GUID_ARGS(f->key->writerGuid));
    rw->matchedPublicationStatistics.firstAvailableSampleSn = firstSn;
    rw->matchedPublicationStatistics.lastAvailableSampleSn = lastSn;
    if (REDASequenceNumber_isUnknown(rw->firstHeartbeatLastSn)) rw->firstHeartbeatLastSn = lastSn;
    if (rw->syncKind != 0) {
        /* syncSn is at least 0 (the setting refuses less). */
        int64_t d;
        if (rw->syncKind < 0) {
            d = REDASequenceNumber_isBefore(rw->syncSn, lastSn) ? value(lastSn) - value(rw->syncSn)
                                                                : 0;
        } else {
            d = value(lastSn) > INT64_MAX - value(rw->syncSn) ? INT64_MAX
                                                              : value(lastSn) + value(rw->syncSn);
        }
        /* The lead goes after d: at most the largest number, after the
         * last sample the reader takes. */
        if (!takesSampleNumber(d)) d = INT64_MAX - 1;
        if (d + 1 > value(*COMMENDBitmap_getLead(&rw->dataReceived))) {
            rw->lastReservedSn = sn(d);
            const REDASequenceNumber lead = sn(d + 1);
            COMMENDBitmap_reset(&rw->dataReceived, &lead, f->readerRW->receiveWindowSize);
        }
        rw->syncKind = 0;
    }
    if (REDASequenceNumber_isBefore(rw->lastAvailableSn, lastSn)) rw->lastAvailableSn = lastSn;
    const int first = !rw->firstHeartbeatSeen;
    const COMMENDReaderActivityListener *activity = rw->activityListener;
    const COMMENDReaderSampleListener *samples = rw->sampleListener;
    const REDASequenceNumber lead = *COMMENDBitmap_getLead(&rw->dataReceived);
    if (!REDASequenceNumber_isBefore(lead, firstSn)) {
        if (rw->batchMode && REDASequenceNumber_isBefore(rw->batchLeadVirtualSn, firstVirtualSn)) {
            rw->batchLeadVirtualSn = firstVirtualSn;
        }
        if (first)
            activity->onFirstHeartbeat(activity, f->ro->activityReference, &rw->lastAvailableSn,
                                       worker);
    } else {
        /* A batch writer's virtual numbers are its own to choose: a
         * difference that does not fit is "does not fit", as a large one. */
        int64_t lost = 0;
        const bool overflow =
            rw->batchMode
                ? __builtin_sub_overflow(value(firstVirtualSn), value(rw->batchLeadVirtualSn), &lost)
                : __builtin_sub_overflow(value(firstSn), value(lead), &lost);
        if (!overflow && rw->batchMode) {
            /* The batches received out of order below firstSn were
             * delivered: their samples did arrive. */
            lost -= COMMENDSrReaderService_getRecordedSampleCountBelow(rw, &firstSn);
        } else if (!overflow) {
            /* Samples received out of order below firstSn were delivered:
             * only the clear bits up to it, and the numbers past the
             * window, never arrived. Nor is a number the reader took in
             * an earlier match lost to it. */
            const int64_t taken = value(rw->takenThroughSn);
            lost = missingThrough(rw, value(firstSn) - 1) -
                   (taken >= value(lead) ? missingThrough(rw, std::min(taken, value(firstSn) - 1))
                                         : 0);
        }
        const int lostCount =
            (overflow || lost < 0 || lost > 0x7FFFFFFF) ? -1 : static_cast<int>(lost);
        COMMENDBitmap_shift(&rw->dataReceived, &firstSn);
        if (rw->batchMode) {
            /* The batches below firstSn are passed; one at firstSn is
             * passed with the lead's move below, past its samples. */
            const REDASequenceNumber belowFirst = sn(value(firstSn) - 1);
            COMMENDSrReaderService_removeBatchInfo(rw, &rw->batchLeadVirtualSn, &belowFirst);
            rw->batchLeadVirtualSn = firstVirtualSn;
        }
        if (!first) {
            giveUpClaims(f->writerCursor, f->readerCursor);
            samples->onLostData(samples, &rw->dataReceived, reservationCount(rw), &f->now,
                                lostCount, f->ro, worker);
        }
        advanceLead(rw);
        if (rw->batchMode && REDASequenceNumber_isBefore(rw->batchLeadVirtualSn, firstVirtualSn)) {
            rw->batchLeadVirtualSn = firstVirtualSn;
        }
        if (first ||
            REDASequenceNumber_isBefore(firstSn, *COMMENDBitmap_getLead(&rw->dataReceived))) {
            giveUpClaims(f->writerCursor, f->readerCursor);
            samples->onCommitData(samples, &rw->dataReceived, -1, &f->now, f->ro, worker);
        }
        if (first)
            activity->onFirstHeartbeat(activity, f->ro->activityReference, &rw->lastAvailableSn,
                                       worker);
    }
    rw->firstHeartbeatSeen = 1;
    advanceLead(rw);
    updateCommitStatistics(rw);

    const int final = (c->flags & 0x02) != 0;
    if (!f->ro->disablePositiveAcks && !final) {
        rw->flags |= COMMEND_SRR_FLAG_ACK_REQUESTED;
    } else if (REDASequenceNumber_isBefore(rw->lastAvailableSn,
                                           *COMMENDBitmap_getLead(&rw->dataReceived))) {
        return;
    }
    if (rw->flags & COMMEND_SRR_FLAG_ACK_EVENT_SCHEDULED) return;
    JIXNtpTime fire = {0, 0}, snooze = {0, 0};
    if (activity->onStateRequest(activity, &fire, &snooze, &f->now, f->ro->activityReference,
                                 worker)) {
        unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, f->remoteWriterWR, sizeof *f->remoteWriterWR);
        JIXEventGenerator *g = f->service->facade->eventGenerator;
        /* A window without end (an infinite maximum delay) leaves the
         * answer due from fire on: it must still wake the event thread,
         * for until it runs no later heartbeat of the writer is answered. */
        snooze = JIXEventGenerator_snoozeFiringOnItsOwn(fire, snooze);
        if (!g->postEvent(g, &fire, &snooze, &f->service->ackOnceListener.listener, storage, 0)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                  "event");
            return;
        }
        rw->flags |= COMMEND_SRR_FLAG_ACK_EVENT_SCHEDULED;
        return;
    }
    /* The immediate answer. */
    Answer a;
    buildAnswerBitmap(f->ro, rw, &a.bitmap, &a.freeCount, &a.isFinal, f->readerCursor,
                      f->writerCursor, worker);
    if (!(rw->flags & COMMEND_SRR_FLAG_ACK_REQUESTED) && a.bitmap.numBits == 0) return;
    if (!REDASequenceNumber_isBefore(rw->lastAckLead, a.bitmap.base) &&
        JIXNtpTime_compare(elapsed(f->now, rw->lastAckTime),
                           f->readerRO->heartbeatSuppressionDuration) < 0) {
        COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, SUB, CONTEXT, &LOG_SUPPRESSED, CONTEXT,
                              static_cast<unsigned>(f->key->readerOid));
        return;
    }
    if (!fragmentPart(f->ro, &a, &firstSn, CONTEXT)) return;
    sendAnswer(f->service, f->ro, rw, f->readerRW, f->key, &a, 1, &LOG_SENDS_NACK_FRAG, CONTEXT,
               f->now, worker);
}

int COMMENDSrReaderService_onAckOnceEvent(const JIXEventGeneratorListener *listener,
                                          JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                          const JIXNtpTime *now, const JIXNtpTime *,
                                          const JIXNtpTime *, const void *storage,
                                          REDAWorker *worker)
{
    auto *s = serviceOf(listener);
    REDAWeakReference wr;
    std::memcpy(&wr, storage, sizeof wr);
    REDACursorFrameOf<2> frame(&LOGGER, ONCE, worker);
    /* Until the writer's area is entered its ackEventScheduled cannot be
     * cleared, and while it is set no heartbeat of the writer is answered:
     * a failure before then tries again one second on. A removed table
     * (a shutdown) or record ends the event. */
    const auto retry = [&] { return JIXEventGenerator_againInOneSecond(newTime, newSnooze, *now); };
    bool removed = false;
    if (frame.startUnlessRemoved(s->readerCursor2, READER_TABLE, false, &removed) == nullptr ||
        frame.startUnlessRemoved(s->remoteWriterCursor2, WRITER_TABLE, false, &removed) ==
            nullptr) {
        return removed ? 0 : retry();
    }
    REDACursor *readers = frame.at(0), *writers = frame.at(1);
    if (!gotoLive(writers, &wr, WRITER_TABLE, ONCE)) return 0;
    auto *ro =
        static_cast<COMMENDSrReaderServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    auto *rw = static_cast<COMMENDSrReaderServiceRemoteWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, ONCE, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                              WRITER_TABLE);
        return retry();
    }
    const auto *key =
        static_cast<const COMMENDSrReaderServiceRemoteWriterKey *>(REDACursor_getKeyFnc(writers));
    if (rw->sampleListener == nullptr || rw->activityListener == nullptr) return 0;
    rw->flags &= static_cast<uint8_t>(~COMMEND_SRR_FLAG_ACK_EVENT_SCHEDULED);
    if (REDASequenceNumber_isBefore(rw->lastAvailableSn,
                                    *COMMENDBitmap_getLead(&rw->dataReceived)) &&
        !(rw->flags & COMMEND_SRR_FLAG_ACK_REQUESTED)) {
        return 0;
    }
    Answer a;
    buildAnswerBitmap(ro, rw, &a.bitmap, &a.freeCount, &a.isFinal, nullptr, writers, worker);
    if (!REDACursor_gotoKeyEqual(readers, nullptr, &key->readerOid)) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, ONCE, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                              READER_TABLE);
        return 0;
    }
    auto *readerRO =
        static_cast<COMMENDSrReaderServiceReaderRO *>(REDACursor_getReadOnlyAreaFnc(readers));
    if (!REDASequenceNumber_isBefore(rw->lastAckLead, a.bitmap.base) &&
        JIXNtpTime_compare(elapsed(*now, rw->lastAckTime), readerRO->heartbeatSuppressionDuration) <
            0) {
        return 0;
    }
    if (!fragmentPart(ro, &a, nullptr, ONCE)) return 0;
    auto *readerRW = static_cast<COMMENDSrReaderServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(readers, nullptr));
    if (readerRW == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, ONCE, &JIX_LOG_GET_FAILURE_s,
                              READER_TABLE);
        return 0;
    }
    sendAnswer(s, ro, rw, readerRW, key, &a, ackKindOf(rw), &LOG_NACKS_FRAGMENTS, ONCE, *now,
               worker);
    return 0;
}

void COMMENDSrReaderService_onHeartbeatFrag(COMMENDSrReaderSubmessageFrame *f, REDAWorker *worker)
{
    const MIGInterpreterContext *c = f->context;
    COMMENDSrReaderServiceRemoteWriterRW *rw = f->rw;
    MIGSubmessageHeartbeatFrag hb;
    if (MIGSubmessageDecoder_decodeHeartbeatFrag(&hb, c->body, c->submessageLength,
                                                 MIGRtpsByteOrder_isLittleEndian(c->flags)) < 0) {
        COMMENDSrReaderService_logShortBody("HEARTBEAT_FRAG", c);
        return;
    }
    const REDASequenceNumber writerSn = hb.writerSn;
    const uint32_t lastFragment = hb.lastFragmentNum;
    if (!MIGRtpsSequenceNumber_isValid(&writerSn)) {
        COMMENDSrReaderService_refuse(f, "HEARTBEAT_FRAG sequence number");
        return;
    }
    if (f->ro->fragmentTable == nullptr) {
        /* The sample is marked as passed: the largest number would carry
         * the lead past it, and is refused as its DATA_FRAG is. */
        if (!takesSampleNumber(value(writerSn))) {
            COMMENDSrReaderService_refuse(f, "HEARTBEAT_FRAG sequence number");
            return;
        }
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "support fragments. HB_FRAG dropped.");
        COMMENDBitmap_setBit(&rw->dataReceived, &writerSn, 1);
        if (advanceLead(rw)) {
            giveUpClaims(f->writerCursor, f->readerCursor);
            rw->sampleListener->onCommitData(
                rw->sampleListener, &rw->dataReceived,
                COMMENDBitmap_getZeroCount(&rw->dataReceived, &rw->lastReservedSn), &f->now, f->ro,
                worker);
            updateCommitStatistics(rw);
        }
        return;
    }
    Answer a;
    std::memset(&a.fragBitmap, 0, sizeof a.fragBitmap);
    if (!COMMENDFragmentedSampleTable_getBitmap(f->ro->fragmentTable, &writerSn, &a.fragBitmap)) {
        return; /* the sample is not held, or complete */
    }
    /* Fragment indexes are 0-based; lastFragment counts from 1. */
    if (lastFragment == 0) return;
    const REDASequenceNumber last = {0, lastFragment - 1};
    MIGRtpsBitmap_truncate(&a.fragBitmap, &last);
    if (MIGRtpsBitmap_getSetBitCount(&a.fragBitmap, 1) == 0 || rw->destinationCount <= 0) return;
    a.fragSn = writerSn;
    if (!MIGGenerator_beginMessage(f->service->facade->generator, -1, nullptr, rw->destinations,
                                   rw->destinationCount, f->ro->transportPriority,
                                   &f->readerRW->securityInfo, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "beginMessage");
        return;
    }
    addNackFrag(f->service, f->ro, f->readerRW, f->key, &a, &LOG_SENDS_NACK_FRAG, CONTEXT, f->now,
                worker);
    if (!MIGGenerator_finishMessage(f->service->facade->generator, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "finishMessage");
    }
}

void COMMENDSrReaderService_onHeartbeatVirtual(COMMENDSrReaderSubmessageFrame *f,
                                               REDAWorker *worker)
{
    const MIGInterpreterContext *c = f->context;
    COMMENDSrReaderServiceRemoteWriterRW *rw = f->rw;
    if (c->submessageLength < 4) {
        COMMENDSrReaderService_logShortBody("HEARTBEAT_VIRTUAL", c);
        return;
    }
    /* The count follows the writer information, whose every entry must
     * lie inside the body. */
    MIGSubmessageHeartbeatVirtual hb;
    MIGRtpsWriterInfoList list;
    std::memset(&list, 0, sizeof list);
    if (MIGSubmessageDecoder_decodeHeartbeatVirtual(&hb, c->body, c->submessageLength, c->flags) <
            0 ||
        !MIGRtpsWriterInfoList_initFromBuffer(&list, const_cast<char *>(hb.content),
                                              hb.contentLength, c->flags, &f->key->writerGuid)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_ANY_s,
                              "error initializing MIGRtpsWriterInfoList");
        return;
    }
    const int32_t count = hb.count;
    if (!rw->acceptNextVirtualHeartbeat &&
        static_cast<int32_t>(static_cast<uint32_t>(rw->lastVirtualHeartbeatCount) -
                             static_cast<uint32_t>(count)) >= 0) {
        return;
    }
    rw->acceptNextVirtualHeartbeat = 0;
    rw->lastVirtualHeartbeatCount = count;
    /* The writer information may commit samples whose listeners reach
     * these records (a reader's protocol status), as for the others. */
    giveUpClaims(f->writerCursor, f->readerCursor);
    rw->sampleListener->onHbVirtual(rw->sampleListener, &list, &f->now, f->ro, worker);
}
