/* Reliable writer answer to NACK_FRAG.
 *
 * Design notes.
 * 1. Nothing of a NACK_FRAG is taken before its whole body has been read
 *    and checked: a body shorter than its fields, a set over 256 bits or
 *    a base 0 from a reader that numbers fragments from 1 leave the
 *    reader's count, progress and activity as they were.
 * 2. Fragment repairs never leave on the receive thread: each run of
 *    missing fragments becomes a job of repairFragmentJobGroup whose size
 *    is what the flow controller charges. Runs are cut at the sample's
 *    last fragment (ceil(length / fragmentSize) of them) and runs that
 *    start past it are dropped: the job would ask the agent for fragments
 *    the sample does not have.
 * 3. Two fragment jobs of one sample are the same job when their ranges
 *    overlap. A NACK_FRAG whose run meets a live job only lets that
 *    definition go and schedules nothing more: the agent still sends what
 *    it has scheduled, and the reader asks again for what is left. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"

#include "cdr/CdrLog.h"
#include "event/JobDispatcher.h"
#include "rtps/Generator.h"
#include "rtps/MigLog.h"
#include "rtps/RtpsContent.h"
#include "rtps/SubmessageDecoder.h"

#include "datastruct/Worker.h"
#include "platform/Log.h"

#include <cstdint>
#include <cstring>

using namespace jix_srw_repair_detail;

namespace {

const char *const HEARTBEAT_LINE =
    "%s:[%d,%u] writer oid 0x%x sends frag-response HB for sn (%#010d,%08u)-(%#010d,%08u), "
    "epoch(%d)\n";

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const CONTEXT = SUBMESSAGE_CONTEXT;
const char *const READER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER;
const char *const WRITER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER;
const char *const LOCATOR_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void printGapLine(const JIXNtpTime *now, uint32_t oid, const REDASequenceNumber &sn,
                  const REDASequenceNumber &next)
{
    JIXLog_debug("%s:[%d,%u] writer oid 0x%x sends GAP for sn [(%#010d,%08u)-(%#010d,%08u)]\n",
                 CONTEXT, static_cast<int>(now->sec), static_cast<unsigned>(now->frac),
                 static_cast<unsigned>(oid), static_cast<int>(sn.high),
                 static_cast<unsigned>(sn.low), static_cast<int>(next.high),
                 static_cast<unsigned>(next.low));
}

void printJobLine(const JIXNtpTime *now, uint32_t oid, const REDASequenceNumber &sn, uint32_t first,
                  uint32_t last)
{
    JIXLog_debug(
        "%s:[%d,%u] writer oid 0x%x schedules repair job for sn (%#010d,%08u), "
        "fragments %d-%d\n",
        CONTEXT, static_cast<int>(now->sec), static_cast<unsigned>(now->frac),
        static_cast<unsigned>(oid), static_cast<int>(sn.high), static_cast<unsigned>(sn.low),
        static_cast<int>(first), static_cast<int>(last));
}

#pragma GCC diagnostic pop

/* A NACK_FRAG as read from the wire. */
struct NackFrag {
    REDASequenceNumber sn;
    MIGRtpsFragmentBitmap set;
    int32_t count;
};

/* Reads the body, checking every field against the octets it has.
 * Returns: false (logged) when it cannot be read whole. */
bool readNackFrag(const MIGInterpreterContext *c, NackFrag *out)
{
    const int32_t length = c->submessageLength;
    const int little = MIGRtpsByteOrder_isLittleEndian(c->flags);
    MIGSubmessageNackFrag n;
    if (MIGSubmessageDecoder_decodeNackFrag(&n, c->body, length, little) < 0) {
        /* The log names the first field that does not fit: the set
         * (number, base, numBits and words) or the count after it. */
        bool setFits = false;
        if (c->body != nullptr && length >= 16) {
            const uint32_t numBits = MIGRtpsByteOrder_read32(c->body + 12, little);
            setFits = numBits <= static_cast<uint32_t>(MIG_RTPS_BITMAP_MAX_BITS) &&
                      16 + 4 * static_cast<int32_t>((numBits + 31) / 32) <= length;
        }
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_CDR_LOG_DESERIALIZE_FAILURE_s,
                         setFits ? "missing count" : "missing bitmap");
        return false;
    }
    out->sn = n.writerSn;
    out->set = n.fragmentNumberState;
    out->count = n.count;
    return true;
}

/* Step 7: a reader that shows progress is active again. The activity
 * listener runs with both read-write areas released and the record area
 * still held, so it may open the writer through a cursor of its own.
 * Returns: false (logged) when an area cannot be taken back. */
bool reactivate(SubmessageEntry &e)
{
    if ((e.readerRW->flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE) != 0) return true;
    e.readerRW->flags |= COMMEND_SR_WRITER_READER_FLAG_ACTIVE;
    ++e.rw->activeReaderCount;
    --e.rw->inactiveReaderCount;
    /* The at and behind counts are left as they are, without the reader:
     * the next acknowledgment recounts them before it moves the reader
     * between them, which it could not do for a reader in neither. */
    e.rw->pendingAckScanNeeded = 1;
    REDAExclusiveArea *area = REDACursor_getRecordEAFnc(e.writerCursor);
    const bool held = area != nullptr && REDAWorker_enterExclusiveArea(e.worker, nullptr, area);
    const COMMENDWriterActivityListener *l = e.rw->activityListener;
    REDACursor_finishReadWriteArea(e.readerCursor);
    REDACursor_finishReadWriteArea(e.writerCursor);
    if (l->onRemoteReaderActive != nullptr) l->onRemoteReaderActive(l, e.readerRO, e.worker);
    e.rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(e.writerCursor, nullptr));
    e.readerRW = e.rw == nullptr ? nullptr
                                 : static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                                       REDACursor_modifyReadWriteArea(e.readerCursor, nullptr));
    if (held) REDAWorker_leaveExclusiveArea(e.worker, nullptr, area);
    if (e.rw == nullptr || e.readerRW == nullptr) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                         e.rw == nullptr ? WRITER_TABLE : READER_TABLE);
        return false;
    }
    return true;
}

/* Step 10: the sample is gone; a GAP and a non-final heartbeat at once. */
bool answerGone(SubmessageEntry &e, const REDASequenceNumber &sn, REDASequenceNumber next)
{
    REDASequenceNumber highSn = {0, 0};
    REDASequenceNumber highVSn = {0, 0};
    if (!COMMENDSrWriterService_getHighestSnAnnounced(&highSn, &highVSn,
                                                      e.ro->perLocatorAnnouncement, e.rw,
                                                      e.locatorCursor, e.readerRO, e.readerRW)) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "getHighestSnAnnounced");
        return false;
    }
    /* Nothing later is held: the GAP still covers the sample asked for. */
    if (!REDASequenceNumber_isBefore(sn, next)) next = REDASequenceNumber_successor(sn);
    /* A number not written yet is not gone: the heartbeat alone tells the
     * reader what there is, a GAP would make it skip that sample later. */
    const bool written = !REDASequenceNumber_isBefore(e.rw->lastAvailableSn, sn);
    const int count = readerDestinations(e);
    MIGGenerator *generator = e.service->facade->generator;
    if (!MIGGenerator_beginMessage(generator, -1, nullptr, e.destinations, count,
                                   e.rw->transportPriority, &e.rw->securityInfo, e.worker)) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    if (written && COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
        printGapLine(e.now, e.key->writerOid, sn, next);
    }
    if (written &&
        !COMMENDSrWriterService_sendGapToRR(
            e.service, nullptr, nullptr, &sn, &next, count, e.destinations, &e.key->writerOid, e.rw,
            &e.key->remoteReaderGuid, e.readerRO, e.readerRW, e.locatorCursor, e.now, e.worker)) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &MIG_LOG_ADD_FAILURE_s, "GAP");
        return false;
    }
    COMMENDWriterService_raiseCount(&e.rw->heartbeatCount);
    highSn = COMMENDSrWriterService_heartbeatLastSn(e.rw->firstAvailableSn, highSn);
    highVSn = COMMENDSrWriterService_heartbeatLastSn(e.rw->firstAvailableVirtualSn, highVSn);
    if (!MIGGenerator_addHeartbeat(generator, 0, &e.key->remoteReaderGuid, e.key->writerOid,
                                   &e.rw->firstAvailableSn, &highSn, &e.rw->firstAvailableVirtualSn,
                                   &highVSn, e.rw->heartbeatCount,
                                   COMMENDSrWriterService_heartbeatKindOf(e.rw), e.worker)) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
        return false;
    }
    if (!MIGGenerator_finishMessage(generator, e.worker)) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
        printHeartbeatLine(HEARTBEAT_LINE, CONTEXT, e.now, e.key->writerOid, e.rw->firstAvailableSn,
                           highSn, e.rw->heartbeatCount);
    }
    e.readerRW->lastHeartbeatTime = *e.now;
    countHeartbeat(e.service, e.rw, e.readerRO, e.readerRW, e.locatorCursor, e.worker);
    return true;
}

/* The writer locator entered for modification on the entry's locator
 * cursor (the caller finishes its area). Returns: NULL (logged) when it
 * cannot be reached or entered. */
COMMENDWriterServiceLocatorRW *enterLocator(SubmessageEntry &e, const REDAWeakReference &locator)
{
    if (!REDACursor_gotoWeakReference(e.locatorCursor, nullptr, &locator)) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, LOCATOR_TABLE);
        return nullptr;
    }
    auto *l = static_cast<COMMENDWriterServiceLocatorRW *>(
        REDACursor_modifyReadWriteArea(e.locatorCursor, nullptr));
    if (l == nullptr) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, LOCATOR_TABLE);
    }
    return l;
}

/* Step 11.3: one scheduling per locator of the reader (its unicast ones,
 * else its multicast ones). Returns: false (logged) when a locator cannot
 * be entered. */
bool scheduleOnLocators(SubmessageEntry &e, JIXEventJobDispatcherDefinedJob *job, uint32_t first)
{
    JIXEventJobDispatcher *dispatcher = e.service->facade->jobDispatcher;
    int count = 0;
    const REDAWeakReference *locators = COMMENDSrWriterService_readerLocators(e.readerRW, &count);
    for (int i = 0; i < count; ++i) {
        COMMENDWriterServiceLocatorRW *l = enterLocator(e, locators[i]);
        if (l == nullptr) return false;
        unsigned char priority[JIX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE];
        COMMENDSrWriterService_samplePriority(dispatcher, l->agent, e.rw->publicationPriority,
                                              CONTEXT, priority);
        COMMENDSrWriterService_findEncapsulationIndex(e.ro, l->designatedEncapsulation,
                                                      &l->designatedEncapsulationIndex);
        COMMENDSrWriterServiceScheduledJobStorage scheduled;
        std::memset(&scheduled, 0, sizeof scheduled);
        scheduled.remoteReader = e.readerWR;
        scheduled.nextFragment = first + 1;
        scheduled.fragmentCredit = 0;
        scheduled.encapsulationIndex = l->designatedEncapsulationIndex;
        alignas(8) unsigned char storage[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
        std::memset(storage, 0, sizeof storage);
        std::memcpy(storage, &scheduled, sizeof scheduled);
        int32_t result = 0;
        JIXEventJobDispatcher_scheduleJob(dispatcher, &result, l->agent, job, priority, 0, nullptr,
                                          storage, e.worker);
        if (result == 1) {
            failOnSubmessage(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s,
                             "schedule job. Increase outstanding_asynchronous_sample_allocation.");
        }
        REDACursor_finishReadWriteArea(e.locatorCursor);
    }
    return true;
}

/* The fragments of the longest form the reader's locators are sent:
 * each locator gets the sample in its designated encapsulation, and the
 * reader numbers the fragments of that form. A form not serialized yet
 * cuts nothing (the agent cuts at its end when it sends it). Returns:
 * false (logged) when a locator cannot be entered. */
bool designatedFragments(SubmessageEntry &e, const MIGGeneratorSample *sample, uint64_t *out)
{
    const uint64_t size = static_cast<uint64_t>(e.ro->fragmentSize);
    const auto fragmentsOf = [&](int32_t length) {
        return (static_cast<uint64_t>(length < 0 ? 0 : length) + size - 1) / size;
    };
    *out = 0;
    bool any = false;
    int count = 0;
    const REDAWeakReference *locators = COMMENDSrWriterService_readerLocators(e.readerRW, &count);
    for (int i = 0; i < count; ++i) {
        COMMENDWriterServiceLocatorRW *l = enterLocator(e, locators[i]);
        if (l == nullptr) return false;
        /* the index the agent sends with: the matching entry, else the
         * cached one kept */
        COMMENDSrWriterService_findEncapsulationIndex(e.ro, l->designatedEncapsulation,
                                                      &l->designatedEncapsulationIndex);
        const int32_t index = l->designatedEncapsulationIndex;
        REDACursor_finishReadWriteArea(e.locatorCursor);
        if (index < 0 || index >= e.ro->encapsulationCount || sample->serializedData == nullptr) {
            continue;
        }
        const MIGGeneratorSerializedData &form = sample->serializedData[index];
        if (form.pointer == nullptr && (sample->flags & 0x0C) != 0) {
            *out = UINT64_MAX;
            return true;
        }
        const uint64_t n = fragmentsOf(form.length);
        if (!any || n > *out) *out = n;
        any = true;
    }
    /* No locator names a form: the writer's first entry. */
    if (!any && sample->serializedData != nullptr)
        *out = fragmentsOf(sample->serializedData[0].length);
    return true;
}

/* Step 11: one job per run of requested fragments, cut at the sample's
 * last fragment. Returns: false (logged) on a failure that ends the call. */
bool scheduleRuns(SubmessageEntry &e, const NackFrag &n, const MIGGeneratorSample *sample)
{
    JIXEventJobDispatcher *dispatcher = e.service->facade->jobDispatcher;
    const int32_t fragmentSize = e.ro->fragmentSize;
    if (fragmentSize <= 0) return true;
    uint64_t fragments = 0;
    if (!designatedFragments(e, sample, &fragments)) return false;
    /* A job holds 32-bit fragment numbers and its next fragment from 1
     * (0: not fragmenting), so no sample has a fragment from 2^32 - 1 on;
     * a set based near 2^32 asks there only when no form cut it above. */
    if (fragments > UINT32_MAX) fragments = UINT32_MAX;
    /* The set after the decrement: base.low numbers bit 0 from 0. */
    const uint64_t base =
        static_cast<uint64_t>(static_cast<uint32_t>(n.set.base.high)) << 32 | n.set.base.low;
    int bit = 0;
    while (bit < n.set.numBits) {
        const uint32_t word = n.set.bits[bit / 32];
        if ((word & (0x80000000u >> (bit % 32))) == 0) {
            ++bit;
            continue;
        }
        int end = bit;
        while (end + 1 < n.set.numBits &&
               (n.set.bits[(end + 1) / 32] & (0x80000000u >> ((end + 1) % 32))) != 0) {
            ++end;
        }
        const uint64_t first = base + static_cast<uint64_t>(bit);
        uint64_t last = base + static_cast<uint64_t>(end);
        bit = end + 1;
        if (first >= fragments) break; /* past the sample: this and later runs */
        if (last >= fragments) last = fragments - 1;
        alignas(8) unsigned char definition[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
        std::memset(definition, 0, sizeof definition);
        COMMENDSrWriterServiceFragmentJobStorage jobStorage;
        jobStorage.sn = n.sn;
        jobStorage.firstFragment = static_cast<uint32_t>(first);
        jobStorage.lastFragment = static_cast<uint32_t>(last);
        std::memcpy(definition, &jobStorage, sizeof jobStorage);
        const int64_t size = static_cast<int64_t>(last + 1 - first) * fragmentSize;
        int32_t result = 0;
        JIXEventJobDispatcherDefinedJob *job = JIXEventJobDispatcher_defineJob(
            dispatcher, &result, e.rw->repairFragmentJobGroup,
            size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size), nullptr, definition,
            e.worker);
        if (job == nullptr || result == 1) {
            failOnSubmessage(
                JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s,
                "define repair job. Increase outstanding_asynchronous_sample_allocation.");
            return true;
        }
        if (result == 2) {
            if (!JIXEventJobDispatcher_finalizeJob(dispatcher, job, e.worker)) {
                failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "finalize job");
                return false;
            }
            return true;
        }
        if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
            printJobLine(e.now, e.key->writerOid, n.sn, jobStorage.firstFragment,
                         jobStorage.lastFragment);
        }
        const bool scheduled = scheduleOnLocators(e, job, jobStorage.firstFragment);
        if (!JIXEventJobDispatcher_finalizeJob(dispatcher, job, e.worker)) {
            failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "finalize job");
            return false;
        }
        if (!scheduled) return false;
    }
    return true;
}

int nackFrag(SubmessageEntry &e)
{
    /* 1. */
    if (!e.ro->fragmentationEnabled || e.ro->tokenBucket == nullptr) {
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s,
                         "send repair fragments. Not supported by this writer.");
        return 1;
    }
    /* 2, with the base check of step 5 made before anything is taken. */
    NackFrag n;
    if (!readNackFrag(e.context, &n)) return 0;
    const bool zeroBased = e.readerRO->zeroBasedFragmentNumbers != 0;
    if (!MIGRtpsSequenceNumber_isValid(&n.sn)) {
        COMMENDLog_refuseSubmessage(&e.service->refusedSubmessageCount, SUBMODULE, CONTEXT,
                                    "NACK_FRAG sequence number");
        return 0;
    }
    if (!zeroBased && REDASequenceNumber_isZero(n.set.base)) {
        COMMENDLog_refuseSubmessage(&e.service->refusedSubmessageCount, SUBMODULE, CONTEXT,
                                    "fragment number 0 from a reader numbering from 1");
        return 0;
    }
    COMMENDSrWriterServiceRemoteReaderRW *r = e.readerRW;
    /* 3. */
    if (r->acceptNextNackFrag) {
        r->acceptNextNackFrag = 0;
    } else if (static_cast<int32_t>(static_cast<uint32_t>(r->lastNackFragCount) -
                                    static_cast<uint32_t>(n.count)) >= 0) {
        return 1;
    }
    r->lastNackFragCount = n.count;
    /* 4. */
    const bool sameBase = r->lastNackFragBase[0] == static_cast<uint32_t>(n.set.base.high) &&
                          r->lastNackFragBase[1] == n.set.base.low;
    const bool progress = !(sameBase && e.ro->inactivateNonprogressingReaders &&
                            !REDASequenceNumber_isBefore(r->lastNackFragSn, n.sn));
    if (progress) r->heartbeatsWithoutProgress = 0;
    r->lastNackFragBase[0] = static_cast<uint32_t>(n.set.base.high);
    r->lastNackFragBase[1] = n.set.base.low;
    r->lastNackFragSn = n.sn;
    /* 5. */
    if (!zeroBased) REDASequenceNumber_minusminus(&n.set.base);
    /* 6. */
    if (!COMMENDSrWriterService_adaptKeepDuration(e.rw, e.ro, e.readerRW, *e.now, e.worker)) {
        return 0;
    }
    /* 7. */
    if (progress && !reactivate(e)) return 0;
    /* 8. */
    e.locatorCursor = e.frame->start(e.service->writerLocatorCursors[0], LOCATOR_TABLE);
    if (e.locatorCursor == nullptr) return 0;
    /* 9. */
    const COMMENDWriterSampleListener *l = e.rw->sampleListener;
    MIGGeneratorSample *sample = nullptr;
    int32_t found = 0;
    REDASequenceNumber next = n.sn;
    REDASequenceNumber further = n.sn;
    int32_t filter[2] = {0, 1};
    if (!l->onDataRequest(l, &sample, &found, &e.rw->firstAvailableSn, &next,
                          &e.rw->firstAvailableVirtualSn, &further, 0, &e.ro->writerHandle, &n.sn,
                          COMMEND_SR_WRITER_NO_FILTER_INDEX, filter, e.now,
                          &e.readerRO->reportedReaderGuid, e.worker)) {
        /* Kept, but not to be lent now: nothing is answered (no GAP: it
         * is not gone); the reader's next NACK_FRAG asks again. */
        if (found == COMMEND_WRITER_SAMPLE_HELD) return 1;
        failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "request data");
        return 0;
    }
    /* A buffer made here for an entry not serialized on demand is not one
     * step 12 gives back: this call gives it back itself. */
    bool serializedHere = false;
    if (found && sample != nullptr && (sample->flags & 0x0C) != 0 &&
        sample->serializedData != nullptr && e.ro->encapsulationCount > 0 &&
        sample->serializedData[0].pointer == nullptr) {
        serializedHere = l->onSerializeSample != nullptr &&
                         l->onSerializeSample(l, &e.ro->writerHandle, sample,
                                              e.ro->encapsulations[0].encapsulationId, e.worker);
        if (!serializedHere) {
            failOnSubmessage(JIX_LOG_BIT_WARN, &JIX_LOG_ANY_FAILURE_s, "serialize sample");
            l->onDataLoanFinish(l, sample, &e.ro->writerHandle, e.worker);
            found = 0;
        }
    }
    if (!found || sample == nullptr) return answerGone(e, n.sn, next) ? 1 : 0;
    /* 11, then 12 on every path. */
    bool ok = scheduleRuns(e, n, sample);
    COMMENDSrWriterService_returnLocatorsSerializedData(sample, e.ro, e.rw, e.worker);
    if (serializedHere && !e.ro->encapsulations[0].serializeOnDemand &&
        sample->serializedData[0].pointer != nullptr) {
        if (l->onReturnSerializationBuffer != nullptr &&
            !l->onReturnSerializationBuffer(l, &e.ro->writerHandle, sample,
                                            e.ro->encapsulations[0].encapsulationId, e.worker)) {
            failOnSubmessage(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s,
                             "return serialization buffer");
            ok = false;
        }
        sample->serializedData[0].pointer = nullptr;
        sample->serializedData[0].length = 0;
    }
    l->onDataLoanFinish(l, sample, &e.ro->writerHandle, e.worker);
    return ok ? 1 : 0;
}

}  // namespace

int COMMENDSrWriterService_onNackFragSubmessage(MIGInterpreterListener *listener,
                                                const MIGInterpreterContext *context,
                                                const JIXNtpTime *now, const uint8_t *peerReference,
                                                REDAWorker *worker)
{
    return handleSubmessage(listener, context, now, peerReference, worker, nackFrag);
}
