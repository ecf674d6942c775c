/* Reliable writer synchronous repair.
 *
 * Design notes.
 * 1. The repair set is never changed: every destination group works on a
 *    fresh copy whose clear bits are the sequence numbers still to answer.
 *    A number answered (sent, filtered, for another reader) has its bit
 *    set; after each request the set is rebased at the next number the
 *    publication service holds, so the numbers in between (which it does
 *    not hold) are covered by the open GAP, never asked for one by one.
 * 2. At most one GAP is open at a time; it starts at the first number of a
 *    run that will not be sent and is closed just before the next sample
 *    sent, before the next held number when the request skips that one,
 *    or at the end before the next held number (or before a sample the
 *    repair had to leave unsent): it never covers a sample still held
 *    that is neither filtered out nor for another reader. Numbers below
 *    firstAvailableSn get no GAP: the heartbeat's first number tells the
 *    reader they are gone.
 * 3. A sample added to a message stays on loan until the message is sent,
 *    since the generator gathers its buffers without copying them; the
 *    loan list holds 32 and a full list sends the message first. Every
 *    path out of the call, failures included, gives the loans back.
 * 4. The budget counts the serialized octets of the samples sent plus the
 *    GAPs; the first sample of a message always goes, and a sample for
 *    another reader gives its octets back. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/FilterStatus.h"

#include "rtps/Generator.h"
#include "rtps/MigLog.h"
#include "rtps/RtpsParameterId.h"

#include "datastruct/Worker.h"
#include "platform/Log.h"

#include <cstring>

using namespace jix_srw_repair_detail;

namespace {

const char *const HEARTBEAT_LINE =
    "%s:[%d,%u] writer oid 0x%x sends piggyback HB for sn (%#010d,%08u)-(%#010d,%08u, epoch(%d))\n";

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const CONTEXT = "COMMENDSrWriterService_sendSyncRepairData";

bool guidIsZero(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

bool guidEqual(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}

bool referenceValid(const REDAWeakReference &r) { return r.manager != nullptr; }

void error(const JIXLogMessageRecord *record, const char *text)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT, record, text);
}

void put16(uint8_t *p, uint16_t v, bool little)
{
    if (little) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    } else {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    }
}

void put32(uint8_t *p, uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = little ? 8 * i : 8 * (3 - i);
        p[i] = static_cast<uint8_t>(v >> shift);
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void printResendLine(const JIXNtpTime *now, uint32_t writerOid, const char *kind,
                     const MIGRtpsGuid &guid, const REDASequenceNumber &sn)
{
    JIXLog_debug(
        "%s:[%d,%u] writer oid 0x%x resends %s to reader (0x%X,0x%X,0x%X,0x%X), sn "
        "[(%#010d,%08u)]\n",
        CONTEXT, static_cast<int>(now->sec), static_cast<unsigned>(now->frac),
        static_cast<unsigned>(writerOid), kind, static_cast<unsigned>(guid.hostId),
        static_cast<unsigned>(guid.appId), static_cast<unsigned>(guid.instanceId),
        static_cast<unsigned>(guid.objectId), static_cast<int>(sn.high),
        static_cast<unsigned>(sn.low));
}

#pragma GCC diagnostic pop

/* A sample on loan and the inline QoS length to give back with it. */
struct Loan {
    MIGGeneratorSample *sample;
    int32_t inlineQosLength;
};

/* One call. */
struct Repair {
    COMMENDSrWriterService *service;
    int byMulticast;
    int answerOwed;
    REDASequenceNumber highSn;
    REDASequenceNumber highVSn;
    REDASequenceNumber first;
    const MIGRtpsBitmap *repairSet;
    const COMMENDSrWriterServiceWriterRO *ro;
    COMMENDSrWriterServiceWriterRW *rw;
    const COMMENDSrWriterServiceRemoteReaderKey *key;
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO;
    COMMENDSrWriterServiceRemoteReaderRW *readerRW;
    const JIXNtpTime *now;
    REDAWorker *worker;
    MIGGenerator *generator;
    MIGRtpsGuid readerGuid; /* in the messages; zero by multicast */
    REDASequenceNumber lastCovered;
    int heartbeatKind;
    int32_t maxMessageSize; /* of the destinations */
    bool heartbeatCounted;  /* heartbeatCount advanced in this call */
    /* The destination group at hand. */
    REDAWeakReference *destinations; /* the worker's first array */
    int destinationCount;
    uint16_t encapsulationId;
    int encapsulationIndex;
    Loan loans[COMMEND_SR_WRITER_REPAIR_LOAN_MAX];
    int loanCount;
};

const COMMENDWriterSampleListener *listenerOf(const Repair &r) { return r.rw->sampleListener; }

bool onDemand(const MIGGeneratorSample *s) { return (s->flags & 0x0C) != 0; }

/* Hands back the buffer made on demand for the group's encapsulation.
 * Returns: false (logged) when the listener fails. */
bool returnSerializationBuffer(Repair &r, MIGGeneratorSample *s)
{
    const COMMENDWriterEncapsulationInfo &e = r.ro->encapsulations[r.encapsulationIndex];
    if (!e.serializeOnDemand || !onDemand(s) || s->serializedData == nullptr) return true;
    MIGGeneratorSerializedData &d = s->serializedData[r.encapsulationIndex];
    if (d.pointer == nullptr) return true;
    const COMMENDWriterSampleListener *l = listenerOf(r);
    const bool ok =
        l->onReturnSerializationBuffer == nullptr ||
        l->onReturnSerializationBuffer(l, &r.ro->writerHandle, s, e.encapsulationId, r.worker) != 0;
    d.pointer = nullptr;
    d.length = 0;
    if (!ok) error(&JIX_LOG_ANY_FAILURE_s, "return serialization buffer");
    return ok;
}

void finishLoan(Repair &r, MIGGeneratorSample *s)
{
    const COMMENDWriterSampleListener *l = listenerOf(r);
    l->onDataLoanFinish(l, s, &r.ro->writerHandle, r.worker);
}

/* Step 8: every loan back. Returns: false when a buffer could not be
 * handed back (the loans are all ended anyway). */
bool returnLoans(Repair &r)
{
    bool ok = true;
    for (int i = 0; i < r.loanCount; ++i) {
        MIGGeneratorSample *s = r.loans[i].sample;
        s->inlineQos.length = r.loans[i].inlineQosLength;
        if (!returnSerializationBuffer(r, s)) ok = false;
        finishLoan(r, s);
    }
    r.loanCount = 0;
    return ok;
}

bool beginMessage(Repair &r)
{
    if (!MIGGenerator_beginMessage(r.generator, -1, nullptr, r.destinations, r.destinationCount,
                                   r.rw->transportPriority, &r.rw->securityInfo, r.worker)) {
        error(&JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    return true;
}

/* Sends the message gathered so far, gives its loans back and begins the
 * next. Returns: false (logged). */
bool flushMessage(Repair &r)
{
    if (!MIGGenerator_finishMessage(r.generator, r.worker)) {
        error(&JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    return returnLoans(r) && beginMessage(r);
}

bool sendGap(Repair &r, const REDASequenceNumber &start, const REDASequenceNumber &end, int *spent)
{
    int octets = 0;
    if (!COMMENDSrWriterService_sendGapToRR(r.service, &octets, nullptr, &start, &end,
                                            r.destinationCount, r.destinations, &r.key->writerOid,
                                            r.rw, &r.readerGuid, r.readerRO, r.readerRW, nullptr,
                                            r.now, r.worker)) {
        error(&JIX_LOG_ANY_FAILURE_s, "send GAP");
        return false;
    }
    *spent += octets;
    return true;
}

/* What the publication service said about the reader's filter. */
enum FilterVerdict { FILTER_UNKNOWN, FILTER_DROPPED, FILTER_PASSED };

FilterVerdict verdictOf(const COMMENDFilterStatusWord &pair)
{
    if ((pair.state & 1u) != 0) return FILTER_UNKNOWN;
    return (pair.status & 1u) != 0 ? FILTER_DROPPED : FILTER_PASSED;
}

/* The content-filter parameter of the sample for this reader: cut off
 * when no result is known or the reader drops the sample, written for it
 * when the sample passes. A parameter that would not lie inside the
 * inline QoS is left alone. */
void prepareFilterInfo(Repair &r, MIGGeneratorSample *s, FilterVerdict verdict)
{
    if (s->inlineQos.length == 0 && verdict == FILTER_UNKNOWN) return;
    const int32_t offset = s->signatureOffset;
    if (offset <= 0) return;
    if (s->inlineQos.pointer == nullptr || offset < 16 ||
        offset + 16 > static_cast<int32_t>(s->inlineQos.length)) {
        return;
    }
    const bool little = (s->flags & 0x1) != 0;
    uint8_t *q = reinterpret_cast<uint8_t *>(s->inlineQos.pointer);
    uint8_t *parameter = q + offset - 16;
    if (verdict == FILTER_PASSED) {
        std::memcpy(q + offset, r.readerRW->filterSignature, 16);
        put16(parameter, MIG_RTPS_PID_CONTENT_FILTER_INFO, little);
        put16(parameter + 2, COMMEND_SR_WRITER_CONTENT_FILTER_INFO_LENGTH, little);
        put32(parameter + 4, 1, little);
        put32(parameter + 8, 0x80000000u, little);
    } else {
        put16(parameter, MIG_RTPS_PID_SENTINEL, little);
        s->inlineQos.length -= COMMEND_SR_WRITER_CONTENT_FILTER_INFO_OCTETS;
    }
    if (s->inlineQos.length > 4) {
        s->flags = static_cast<uint8_t>(s->flags | 0x2);
    } else {
        s->flags = static_cast<uint8_t>(s->flags & ~0x2);
    }
}

/* Adds one DATA form of the sample. Returns: false (logged). */
bool addSample(Repair &r, MIGGeneratorSample *s, int *octets)
{
    const char *kind = "DATA";
    int ok = 0;
    *octets = 0;
    if (r.rw->batchingEnabled) {
        kind = "DATA_BATCH";
        ok = MIGGenerator_addDataBatch(r.generator, octets, &r.readerGuid, r.key->writerOid, s,
                                       r.encapsulationIndex, r.worker);
    } else if (r.rw->sessionsEnabled) {
        kind = "DATA_SESSION";
        ok = MIGGenerator_addDataSession(r.generator, octets, &r.readerGuid, r.key->writerOid, s,
                                         r.encapsulationIndex, r.worker);
    } else {
        ok = MIGGenerator_addData(r.generator, octets, &r.readerGuid, r.key->writerOid, s,
                                  r.encapsulationIndex, r.worker);
    }
    if (!ok) {
        error(&MIG_LOG_ADD_FAILURE_s, kind);
        return false;
    }
    ++r.rw->resentSampleCount;
    countSent(r.service, r.rw, r.readerRO, r.readerRW, COMMEND_SR_WRITER_SEND_KIND_PULLED, *octets,
              nullptr, r.worker);
    if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
        printResendLine(r.now, r.key->writerOid, kind, r.readerGuid, s->sn);
    }
    return true;
}

/* Steps 4 and 5 over the group's copy of the set. Returns: false
 * (logged) on a failure that ends the call. */
bool repairLoop(Repair &r)
{
    MIGRtpsBitmap set;
    MIGRtpsBitmap_copy(&set, r.repairSet, r.repairSet->numBits);
    REDASequenceNumber sn = r.first;
    REDASequenceNumber next = r.first;
    int spent = 0;
    bool gapOpen = false;
    REDASequenceNumber gapStart = r.first;
    bool stoppedBefore = false; /* ended before a sample kept unsent */
    REDASequenceNumber stoppedAt = r.first;
    const COMMENDWriterSampleListener *l = listenerOf(r);
    const COMMENDWriterEncapsulationInfo &encapsulation =
        r.ro->encapsulations[r.encapsulationIndex];

    while (spent < r.rw->maxBytesPerNackResponse) {
        /* 4.1 */
        if (!MIGRtpsBitmap_getFirstBit(&set, &sn, 0) || REDASequenceNumber_isBefore(r.highSn, sn))
            break;
        /* The open GAP ends before the next held number when the request
         * skips it: that sample is still there, and a reader that did not
         * ask for it (another of a group, or one that waits for an earlier
         * repair) would give it up. */
        if (gapOpen && REDASequenceNumber_isBefore(next, sn)) {
            if (!sendGap(r, gapStart, next, &spent)) return false;
            gapOpen = false;
        }
        /* 4.2 */
        if (r.loanCount == COMMEND_SR_WRITER_REPAIR_LOAN_MAX && !flushMessage(r)) return false;
        /* 4.3 */
        MIGGeneratorSample *sample = nullptr;
        int32_t found = 0;
        COMMENDFilterStatusWord filter = {0, 1};
        auto request = [&]() {
            sample = nullptr;
            found = 0;
            next = sn;
            REDASequenceNumber further = sn;
            filter = {0, 1};
            return l->onDataRequest(l, &sample, &found, &r.rw->firstAvailableSn, &next,
                                    &r.rw->firstAvailableVirtualSn, &further, 0,
                                    &r.ro->writerHandle, &sn, r.readerRW->filterIndex,
                                    reinterpret_cast<int32_t *>(&filter), r.now,
                                    &r.readerRO->reportedReaderGuid, r.worker) != 0;
        };
        /* The history may have no room to lend one more sample beside the
         * loans this message holds (its sample cache full of them): the
         * message goes now, its loans come back, and the request is made
         * once more. */
        const COMMENDWriterServiceRequestResult requested = COMMENDWriterService_requestBesideLoans(
            r.loanCount, request, [&]() { return flushMessage(r); });
        if (requested == COMMENDWriterServiceRequestResult::flushFailed) return false;
        if (requested == COMMENDWriterServiceRequestResult::refused) {
            if (found == COMMEND_WRITER_SAMPLE_HELD) {
                /* Kept, but not to be lent now: the repair ends before it
                 * with what it gathered; the reader asks for it again (no
                 * GAP: it is not gone). */
                stoppedBefore = true;
                stoppedAt = sn;
                break;
            }
            error(&JIX_LOG_ANY_FAILURE_s, "onDataRequest");
            return false;
        }
        bool lastOne = false;
        if (REDASequenceNumber_isEqual(next, sn)) {
            next = REDASequenceNumber_successor(sn);
            lastOne = found != 0;
        }
        bool notSent = false;
        bool serializeFailed = false;
        if (!found || sample == nullptr) {
            /* 4.4 */
            if (!gapOpen && !REDASequenceNumber_isBefore(sn, r.rw->firstAvailableSn)) {
                gapOpen = true;
                gapStart = sn;
            }
            notSent = true;
        } else {
            /* 4.5 */
            if (onDemand(sample) && sample->serializedData != nullptr &&
                sample->serializedData[r.encapsulationIndex].pointer == nullptr &&
                (l->onSerializeSample == nullptr ||
                 !l->onSerializeSample(l, &r.ro->writerHandle, sample,
                                       encapsulation.encapsulationId, r.worker))) {
                COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "serialize sample");
                finishLoan(r, sample);
                serializeFailed = true;
                notSent = true;
            }
        }
        if (found && sample != nullptr && !serializeFailed) {
            const int32_t savedQos = static_cast<int32_t>(sample->inlineQos.length);
            const int32_t length = sample->serializedData != nullptr
                                       ? sample->serializedData[r.encapsulationIndex].length
                                       : 0;
            if (r.ro->rtpsOverhead + length > r.maxMessageSize) {
                if (!r.ro->fragmentationEnabled) {
                    error(&JIX_LOG_ANY_FAILURE_s, "fragment data. Not supported by this writer.");
                }
                if (r.ro->tokenBucket == nullptr) {
                    error(&JIX_LOG_ANY_FAILURE_s,
                          "write resend. Reliable large data requires asynchronous writer.");
                }
                r.loans[r.loanCount++] = {sample, savedQos};
                stoppedBefore = true;
                stoppedAt = sn;
                break;
            }
            sample->partAEnabled = r.readerRO->expectsInlineQos;
            spent += length;
            if (spent > r.rw->maxBytesPerNackResponse && r.loanCount > 0) {
                r.loans[r.loanCount++] = {sample, savedQos};
                stoppedBefore = true;
                stoppedAt = sn;
                break;
            }
            FilterVerdict verdict = verdictOf(filter);
            /* By multicast the message answers every reader of the group,
             * each filtering for itself: what this reader's filter drops
             * goes without the parameter, as when no result is known (a
             * GAP would make the others skip it). */
            if (r.byMulticast && verdict == FILTER_DROPPED) verdict = FILTER_UNKNOWN;
            prepareFilterInfo(r, sample, verdict);
            const bool otherReader = !r.byMulticast && !guidIsZero(sample->directedReader) &&
                                     !guidEqual(sample->directedReader, r.key->remoteReaderGuid);
            if (otherReader || verdict == FILTER_DROPPED) {
                /* For another reader, or dropped by this one's filter
                 * (4.6): covered by the GAP, its octets off the budget. */
                if (!gapOpen) {
                    gapOpen = true;
                    gapStart = sn;
                }
                if (verdict == FILTER_DROPPED) {
                    countSent(r.service, r.rw, r.readerRO, r.readerRW,
                              COMMEND_SR_WRITER_SEND_KIND_FILTERED, length, nullptr, r.worker);
                    notSent = true;
                }
                sample->inlineQos.length = savedQos;
                const bool returned = returnSerializationBuffer(r, sample);
                spent -= length;
                finishLoan(r, sample);
                if (!returned) return false;
                MIGRtpsBitmap_setBit(&set, &sn, 1);
            } else {
                /* Send it: the loan lasts until the message goes. */
                r.loans[r.loanCount++] = {sample, savedQos};
                if (gapOpen) {
                    if (!sendGap(r, gapStart, sn, &spent)) return false;
                    gapOpen = false;
                }
                REDASequenceNumber beforeNext = next;
                REDASequenceNumber_minusminus(&beforeNext);
                if (!REDASequenceNumber_isEqual(beforeNext, sn)) {
                    gapOpen = true;
                    gapStart = REDASequenceNumber_successor(sn);
                }
                int octets = 0;
                if (!addSample(r, sample, &octets)) return false;
                MIGRtpsBitmap_setBit(&set, &sn, 1);
            }
        }
        if (notSent) {
            /* 4.7 */
            if (REDASequenceNumber_isBefore(sn, r.rw->firstAvailableSn)) {
                MIGRtpsBitmap_shift(&set, &r.rw->firstAvailableSn);
                MIGRtpsBitmap_truncate(&set, &r.lastCovered);
                continue;
            }
            if (serializeFailed && !sendGap(r, sn, REDASequenceNumber_successor(sn), &spent))
                return false;
        }
        /* 4.8 */
        if (lastOne) break;
        MIGRtpsBitmap_shift(&set, &next);
        MIGRtpsBitmap_truncate(&set, &r.lastCovered);
    }
    /* 5. */
    if (gapOpen) {
        const REDASequenceNumber end = stoppedBefore ? stoppedAt : next;
        if (!sendGap(r, gapStart, end, &spent)) return false;
    }
    return true;
}

/* Steps 6 and 7 for the message of one group. */
bool closeMessage(Repair &r)
{
    if (r.answerOwed) {
        if (!r.heartbeatCounted) {
            COMMENDWriterService_raiseCount(&r.rw->heartbeatCount);
            r.heartbeatCounted = true;
        }
        const REDASequenceNumber last =
            COMMENDSrWriterService_heartbeatLastSn(r.rw->firstAvailableSn, r.highSn);
        const REDASequenceNumber lastVirtual =
            COMMENDSrWriterService_heartbeatLastSn(r.rw->firstAvailableVirtualSn, r.highVSn);
        if (!MIGGenerator_addHeartbeat(r.generator, 0, &r.readerGuid, r.key->writerOid,
                                       &r.rw->firstAvailableSn, &last,
                                       &r.rw->firstAvailableVirtualSn, &lastVirtual,
                                       r.rw->heartbeatCount, r.heartbeatKind, r.worker)) {
            error(&MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
            return false;
        }
        if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
            printHeartbeatLine(HEARTBEAT_LINE, CONTEXT, r.now, r.key->writerOid,
                               r.rw->firstAvailableSn, last, r.rw->heartbeatCount);
        }
        r.readerRW->lastHeartbeatTime = *r.now;
        countHeartbeat(r.service, r.rw, r.readerRO, r.readerRW, nullptr, r.worker);
    }
    if (!MIGGenerator_finishMessage(r.generator, r.worker)) {
        error(&JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    r.readerRW->lastNackTime = *r.now;
    return true;
}

}  // namespace

int COMMENDSrWriterService_heartbeatKindOf(const COMMENDSrWriterServiceWriterRW *writerRW)
{
    if (writerRW->batchingEnabled) return 2;
    if (writerRW->sessionsEnabled) return 3;
    return 1;
}

int COMMENDSrWriterService_findEncapsulationIndex(const COMMENDSrWriterServiceWriterRO *writerRO,
                                                  uint16_t encapsulationId, int32_t *cachedIndex)
{
    const int32_t cached = *cachedIndex;
    if (cached >= 0 && cached < writerRO->encapsulationCount &&
        writerRO->encapsulations[cached].encapsulationId == encapsulationId) {
        return cached;
    }
    for (int32_t i = 0; i < writerRO->encapsulationCount; ++i) {
        if (writerRO->encapsulations[i].encapsulationId == encapsulationId) {
            *cachedIndex = i;
            return i;
        }
    }
    return -1;
}

int COMMENDSrWriterService_sendSyncRepairData(
    COMMENDSrWriterService *service, int byMulticast, int answerOwed,
    const REDASequenceNumber *highestSnAnnounced,
    const REDASequenceNumber *highestVirtualSnAnnounced, const REDASequenceNumber *firstRequestedSn,
    const MIGRtpsBitmap *repairSet, const COMMENDSrWriterServiceWriterRO *writerRO,
    COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderKey *remoteReaderKey,
    const COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW,
    const REDAWeakReference *multicastDestinationList, const JIXNtpTime *now, REDAWorker *worker)
{
    if (writerRW->sampleListener == nullptr) {
        error(&JIX_LOG_ANY_FAILURE_s, "onDataRequest");
        return 0;
    }
    Repair r;
    std::memset(&r, 0, sizeof r);
    /* 1. */
    r.destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, service->destinationArrays[0]));
    if (r.destinations == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                              &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return 0;
    }
    r.service = service;
    r.byMulticast = byMulticast;
    r.answerOwed = answerOwed;
    r.highSn = *highestSnAnnounced;
    r.highVSn = *highestVirtualSnAnnounced;
    r.first = *firstRequestedSn;
    r.repairSet = repairSet;
    r.ro = writerRO;
    r.rw = writerRW;
    r.key = remoteReaderKey;
    r.readerRO = remoteReaderRO;
    r.readerRW = remoteReaderRW;
    r.now = now;
    r.worker = worker;
    r.generator = service->facade->generator;

    /* 2. The reader's own repair goes to its own destinations: the
     * multicast ones (its reader still named) when it has no unicast one. */
    bool ownAtMulticast = false;
    int ownCount = 0;
    const REDAWeakReference *own = COMMENDSrWriterService_readerDestinations(
        remoteReaderRW, COMMEND_SR_WRITER_DESTINATION_COUNT_MAX, &ownCount, &ownAtMulticast);
    const bool atMulticast = byMulticast || ownAtMulticast;
    const int positions = byMulticast ? remoteReaderRW->groupCount : ownCount;
    uint16_t designated[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX];
    bool served[COMMEND_SR_WRITER_DESTINATION_COUNT_MAX] = {};
    const int count = positions < COMMEND_SR_WRITER_DESTINATION_COUNT_MAX
                          ? (positions < 0 ? 0 : positions)
                          : COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
    for (int i = 0; i < count; ++i) {
        designated[i] = atMulticast ? remoteReaderRW->multicastDesignatedEncapsulation[i]
                                    : remoteReaderRW->unicastDesignatedEncapsulation[i];
    }
    if (!byMulticast) r.readerGuid = remoteReaderKey->remoteReaderGuid;
    r.lastCovered = lastCoveredBy(*repairSet);
    r.heartbeatKind = COMMENDSrWriterService_heartbeatKindOf(writerRW);
    r.maxMessageSize = atMulticast ? remoteReaderRW->multicastMaxMessageSize
                                   : remoteReaderRW->unicastMaxMessageSize;

    /* 3. */
    for (int i = 0; i < count; ++i) {
        if (served[i]) continue;
        if (byMulticast && !referenceValid(multicastDestinationList[i])) continue;
        if (designated[i] == COMMEND_SR_WRITER_NO_ENCAPSULATION) {
            COMMENDLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, CONTEXT, &JIX_LOG_ANY_s,
                                  "invalid designated encapsulation");
            continue;
        }
        int32_t *cache = atMulticast ? &remoteReaderRW->multicastDesignatedEncapsulationIndex[i]
                                     : &remoteReaderRW->unicastDesignatedEncapsulationIndex[i];
        const int index =
            COMMENDSrWriterService_findEncapsulationIndex(writerRO, designated[i], cache);
        if (index < 0) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT, &JIX_LOG_ANY_s,
                                  "write with unsupported encapsulation id");
            continue;
        }
        r.encapsulationId = designated[i];
        r.encapsulationIndex = index;
        r.destinationCount = 0;
        for (int j = i; j < count; ++j) {
            /* The worker's list holds maxDestinations: the positions left
             * unserved get a message of their own in a later round. */
            if (r.destinationCount >= service->maxDestinations) break;
            if (served[j] || designated[j] != designated[i]) continue;
            if (byMulticast) {
                if (!referenceValid(multicastDestinationList[j])) continue;
                r.destinations[r.destinationCount++] = multicastDestinationList[j];
            } else {
                r.destinations[r.destinationCount++] = own[j];
            }
            served[j] = true;
        }
        if (!beginMessage(r)) return 0;
        r.loanCount = 0;
        const bool ok = repairLoop(r) && closeMessage(r);
        /* Loans go back on failure too: the publication service must not
         * keep samples lent to a call that ended. */
        const bool returned = returnLoans(r);
        if (!ok || !returned) return 0;
    }
    /* 9. */
    return 1;
}
