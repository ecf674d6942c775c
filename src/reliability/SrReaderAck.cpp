/* COMMENDSrReaderService: ACKNACK construction over a received set larger
 * than one wire bitmap, the outstanding-NACK bookkeeping of the round trip
 * time, and the periodic acknowledgment that keeps asking writers for
 * their initial data.
 *
 * Outstanding NACKs: a node {nackTime, firstSn, lastSn} is in the writer's
 * skip list (a node covering a number compares equal to it) and in its
 * nackTimeList, oldest first. A missing number inside a node younger than
 * the round trip time is not asked for again; nodes expire from the oldest
 * end only. */
#include "reliability/SrReaderImpl.h"

#include "datastruct/RedaLog.h"
#include "reliability/AckSender.h"

#include <cstring>

using namespace jix_srr;

namespace {

constexpr int SUB = COMMEND_SUBMODULE_MASK_RELIABLE_READER;
/* The logger of the file's cursor frames. */
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUB};
const char *const WRITER_TABLE = COMMEND_SRR_REMOTE_WRITER_TABLE_NAME;

const JIXLogMessageRecord LOG_SENT_ACK = {
    0x020B8200,
    "%s:[%d,%u] reader oid 0x%x sent ACK of bitmap lead(%#010d,%08u), bitcount(%d), "
    "epoch(%d) to writer 0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_SENT_NACK = {
    0x020B8201,
    "%s:[%d,%u] reader oid 0x%x sent NACK of bitmap lead(%#010d,%08u), bitcount(%d), "
    "epoch(%d) to writer 0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_NOT_SENT = {
    0x020B8202,
    "%s:[%d,%u] reader oid 0x%x *DID NOT* send this ACKNACK of bitmap lead(%#010d,%08u), "
    "bitcount(%d), epoch(%d) to writer 0x%x.%x.%x.%x\n"};

#define SN_ARGS(S) static_cast<int>((S).high), static_cast<unsigned>((S).low)
#define TIME_ARGS(T) static_cast<int>((T).sec), static_cast<unsigned>((T).frac)
#define GUID_ARGS(G)                                                     \
    static_cast<unsigned>((G).hostId), static_cast<unsigned>((G).appId), \
        static_cast<unsigned>((G).instanceId), static_cast<unsigned>((G).objectId)

int isZero(const JIXNtpTime &t) { return t.sec == 0 && t.frac == 0; }

void unlinkOldest(COMMENDSrReaderServiceRemoteWriterRW *rw)
{
    COMMENDSrReaderNackInfo *node = rw->nackTimeList.first;
    rw->nackTimeList.first = node->next;
    if (node->next != nullptr) node->next->previous = nullptr;
    if (rw->nackTimeList.last == node) rw->nackTimeList.last = nullptr;
    --rw->nackTimeList.count;
    REDAFastBufferPool_returnBuffer(rw->nackInfoPool, node);
}

/* Removes the nodes whose round trip has passed. Returns: 1, 0 (logged)
 * when a node cannot be found in the skip list. */
int expireNacks(COMMENDSrReaderServiceReaderRW *readerRW, COMMENDSrReaderServiceRemoteWriterRW *rw,
                const JIXNtpTime &now)
{
    while (rw->nackTimeList.first != nullptr) {
        COMMENDSrReaderNackInfo *node = rw->nackTimeList.first;
        const JIXNtpTime end = JIXNtpTime_addSaturating(node->nackTime, readerRW->roundTripTime);
        if (JIXNtpTime_compare(end, now) > 0) break;
        REDASkiplistNode *removed = REDASkiplist_removeNodeEA(&rw->outstandingNacks, node);
        if (removed == nullptr) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, "COMMENDSrReaderService_sendAckNacks",
                                  &JIX_LOG_REMOVE_FAILURE_s, "nack node");
            return 0;
        }
        REDASkiplist_deleteNode(&rw->outstandingNacks, removed);
        unlinkOldest(rw);
    }
    return 1;
}

int inOutstanding(COMMENDSrReaderServiceRemoteWriterRW *rw, const REDASequenceNumber &s)
{
    COMMENDSrReaderNackInfo probe;
    std::memset(&probe, 0, sizeof probe);
    probe.firstSn = s;
    probe.lastSn = s;
    return REDASkiplist_findNodeEA(&rw->outstandingNacks, &probe) != nullptr;
}

/* The event storage of the periodic acknowledgment. */
struct PeriodicStorage {
    REDAWeakReference reader;
    int32_t epoch;
};

}  // namespace

int COMMENDSrReaderService_assertNackInfo(const COMMENDSrReaderNackInfo *range,
                                          COMMENDSrReaderServiceRemoteWriterRW *rw,
                                          const JIXNtpTime *now)
{
    auto *node =
        static_cast<COMMENDSrReaderNackInfo *>(REDAFastBufferPool_getBuffer(rw->nackInfoPool));
    if (node == nullptr) {
        COMMENDLog_exception(SUB, &JIX_LOG_GET_FAILURE_s, "nack info buffer");
        return 0;
    }
    std::memset(node, 0, sizeof *node);
    node->nackTime = *now;
    node->firstSn = range->firstSn;
    node->lastSn = range->lastSn;
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&rw->outstandingNacks, &existed, node, 0, 0) == nullptr) {
        REDAFastBufferPool_returnBuffer(rw->nackInfoPool, node);
        COMMENDLog_exception(SUB, &JIX_LOG_ASSERT_FAILURE_s, "nack node");
        return 0;
    }
    if (existed) {
        REDAFastBufferPool_returnBuffer(rw->nackInfoPool, node);
        return 1;
    }
    node->list = &rw->nackTimeList;
    node->previous = rw->nackTimeList.last;
    if (rw->nackTimeList.last != nullptr) rw->nackTimeList.last->next = node;
    rw->nackTimeList.last = node;
    if (rw->nackTimeList.first == nullptr) rw->nackTimeList.first = node;
    ++rw->nackTimeList.count;
    return 1;
}

int COMMENDSrReaderService_sendAckNacks(COMMENDSrReaderService *service,
                                        COMMENDSrReaderServiceReaderRW *readerRW,
                                        COMMENDSrReaderServiceRemoteWriterRW *rw, int freeCount,
                                        const JIXNtpTime *now, int32_t ackKind,
                                        const COMMENDSrReaderServiceRemoteWriterKey *key,
                                        REDAWorker *worker)
{
    static const char *const context = "COMMENDSrReaderService_sendAckNacks";
    const REDASequenceNumber lead = *COMMENDBitmap_getLead(&rw->dataReceived);
    int64_t maxSn = value(lead) == 0 ? 0 : value(lead) - 1;
    if (value(rw->lastReservedSn) > maxSn) maxSn = value(rw->lastReservedSn);
    /* Never past the largest number (a writer may announce it). */
    if (freeCount > 0) maxSn = maxSn > INT64_MAX - freeCount ? INT64_MAX : maxSn + freeCount;
    if (maxSn > value(rw->lastAvailableSn)) maxSn = value(rw->lastAvailableSn);
    const REDASequenceNumber maxSeq = sn(maxSn);
    const int rtt = !isZero(readerRW->roundTripTime) && rw->nackInfoPool != nullptr;
    if (rtt && rw->nackTimeList.count > 0 && !expireNacks(readerRW, rw, *now)) return 0;

    int havePending = 0;
    COMMENDSrReaderNackInfo pending;
    std::memset(&pending, 0, sizeof pending);
    auto record = [&]() -> int {
        if (!havePending) return 1;
        havePending = 0;
        return COMMENDSrReaderService_assertNackInfo(&pending, rw, now);
    };
    MIGRtpsBitmap bitmap;
    int first = 1;
    for (int more = COMMENDBitmap_getFirstRtpsBitmap(&rw->dataReceived, &bitmap); more;
         more = COMMENDBitmap_getNextRtpsBitmap(&rw->dataReceived, &bitmap), first = 0) {
        /* A piece that would begin past the largest number has its first
         * number wrapped below the lead: it holds no number either. */
        if (value(bitmap.base) > maxSn || value(bitmap.base) < value(lead)) break;
        MIGRtpsBitmap_truncate(&bitmap, &maxSeq);
        if (bitmap.numBits <= 0) break;
        if (rtt) {
            for (int i = 0; i < bitmap.numBits; ++i) {
                const REDASequenceNumber at = sn(value(bitmap.base) + i);
                uint32_t bit = 0;
                MIGRtpsBitmap_getBit(&bitmap, &bit, &at);
                if (bit) {
                    if (!record()) return 0;
                } else if (inOutstanding(rw, at)) {
                    MIGRtpsBitmap_setBit(&bitmap, &at, 1);
                    if (!record()) return 0;
                } else {
                    if (!havePending) {
                        pending.firstSn = at;
                        havePending = 1;
                    }
                    pending.lastSn = at;
                }
            }
        }
        const int missing = MIGRtpsBitmap_getSetBitCount(&bitmap, 0);
        const REDASequenceNumber base = bitmap.base;
        if (missing == 0 && !first) {
            COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, SUB, context, &LOG_NOT_SENT, context,
                                  TIME_ARGS(*now), static_cast<unsigned>(key->readerOid),
                                  SN_ARGS(base), static_cast<int>(bitmap.numBits),
                                  readerRW->ackCount, GUID_ARGS(key->writerGuid));
            continue;
        }
        MIGRtpsBitmap_compressTrailingOnes(&bitmap);
        const uint8_t flags = first ? (bitmap.numBits == 0 ? 0x02 : 0x00) : 0x04;
        MIGRtpsBitmap_invert(&bitmap);
        COMMENDWriterService_raiseCount(&readerRW->ackCount);
        int size = 0;
        if (!MIGGenerator_addAck(service->facade->generator, &size, flags, key->readerOid,
                                 &key->writerGuid, &bitmap, readerRW->ackCount, ackKind, worker)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                                  &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "ACK");
            return 0;
        }
        countAck(readerRW, rw, missing > 0, size);
        COMMENDLog_logContext(
            JIX_LOG_BIT_PERIODIC, SUB, context, missing > 0 ? &LOG_SENT_NACK : &LOG_SENT_ACK,
            context, TIME_ARGS(*now), static_cast<unsigned>(key->readerOid), SN_ARGS(base),
            static_cast<int>(bitmap.numBits), readerRW->ackCount, GUID_ARGS(key->writerGuid));
    }
    return record();
}

int COMMENDSrReaderService_onAckPeriodicEvent(const JIXEventGeneratorListener *listener,
                                              JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                              const JIXNtpTime *now, const JIXNtpTime *,
                                              const JIXNtpTime *snooze, const void *storage,
                                              REDAWorker *worker)
{
    static const char *const context = "COMMENDSrReaderService_onAckPeriodicEvent";
    auto *s = serviceOf(listener);
    PeriodicStorage ps;
    std::memcpy(&ps, storage, sizeof ps);
    REDACursorFrameOf<2> frame(&LOGGER, context, worker);
    /* Until the reader's area is entered its periodicAckEventScheduled
     * cannot be cleared, and while it is set no assertion of a writer posts
     * the event again: such a failure tries again one second on. A removed
     * table (a shutdown) or record ends the event. */
    const auto retry = [&] { return JIXEventGenerator_againInOneSecond(newTime, newSnooze, *now); };
    EventReader r;
    switch (enterReaderForEvent(s, &ps.reader, frame, context, &r)) {
    case EVENT_READER_OK: break;
    case EVENT_READER_RETRY: return retry();
    default: return 0;
    }
    REDACursor *readers = r.cursor;
    const uint32_t *oid = r.oid;
    COMMENDSrReaderServiceReaderRO *readerRO = r.ro;
    COMMENDSrReaderServiceReaderRW *readerRW = r.rw;
    if (frame.start(s->remoteWriterCursor2, WRITER_TABLE) == nullptr) {
        readerRW->periodicAckEventScheduled = 0;
        return 0;
    }
    REDACursor *writers = frame.at(1);
    int sentSomething = 0;
    WriterOfReader w;
    for (int at = gotoWriterOfReader(writers, *oid, true, context, &w); at;
         at = gotoWriterOfReader(writers, *oid, false, context, &w)) {
        const COMMENDSrReaderServiceRemoteWriterKey *key = w.key;
        COMMENDSrReaderServiceRemoteWriterRO *ro = w.ro;
        COMMENDSrReaderServiceRemoteWriterRW *rw = w.rw;
        const JIXNtpTime since = elapsed(*now, rw->lastAckTime);
        if (rw->sampleListener == nullptr || rw->activityListener == nullptr ||
            !rw->waitingForInitialData || JIXNtpTime_compare(since, readerRW->nackPeriod) <= 0) {
            REDACursor_finishReadWriteArea(writers);
            continue;
        }
        MIGRtpsBitmap bitmap;
        std::memset(&bitmap, 0, sizeof bitmap);
        const REDASequenceNumber lead = *COMMENDBitmap_getLead(&rw->dataReceived);
        if (REDASequenceNumber_isUnknown(rw->firstHeartbeatLastSn)) {
            /* Asks for nothing, and acknowledges no number at or past the
             * lead: those the writer announced have not all arrived. */
            bitmap.base =
                REDASequenceNumber_isBefore(rw->lastAvailableSn, lead) ? rw->lastAvailableSn : lead;
            bitmap.numBits = 0;
        } else if (REDASequenceNumber_isBefore(rw->firstHeartbeatLastSn, lead)) {
            rw->waitingForInitialData = 0;
            REDACursor_finishReadWriteArea(writers);
            continue;
        } else {
            giveUpClaims(writers, readers);
            const uint32_t freeCount =
                rw->sampleListener->onGetFreeCount(rw->sampleListener, ro, worker);
            COMMENDBitmap_copyToRtps(&rw->dataReceived, &bitmap, rw->maxAckBitCount);
            MIGRtpsBitmap_truncate(&bitmap, &rw->lastAvailableSn);
            if (freeCount == 0 &&
                COMMENDBitmap_getZeroCount(&rw->dataReceived, &rw->lastReservedSn) == 0) {
                rw->waitingForInitialData = 0;
                REDACursor_finishReadWriteArea(writers);
                continue;
            }
            MIGRtpsBitmap_truncateToZeroCount(
                &bitmap, &rw->lastReservedSn,
                static_cast<int>(freeCount > 0x7FFFFFFF ? 0x7FFFFFFF : freeCount));
        }
        const int nack = MIGRtpsBitmap_getSetBitCount(&bitmap, 0) > 0;
        MIGRtpsBitmap_invert(&bitmap);
        COMMENDWriterService_raiseCount(&readerRW->ackCount);
        int size = 0;
        if (!COMMENDFacade_sendAck(s->facade, &size, rw->destinations, rw->destinationCount,
                                   readerRO->transportPriority, 0, key->readerOid, &key->writerGuid,
                                   &bitmap, readerRW->ackCount, ackKindOf(rw),
                                   &readerRW->securityInfo, worker)) {
            COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, context, &JIX_LOG_ANY_FAILURE_s,
                                  "send ACK");
        } else {
            countAck(readerRW, rw, nack, size);
            sentSomething = 1;
        }
        REDACursor_finishReadWriteArea(writers);
    }
    if (sentSomething && ps.epoch == readerRW->periodicEventEpoch) {
        *newTime = JIXNtpTime_addSaturating(*now, readerRW->nackPeriod);
        *newSnooze = *snooze;
        return 1;
    }
    readerRW->periodicAckEventScheduled = 0;
    return 0;
}
