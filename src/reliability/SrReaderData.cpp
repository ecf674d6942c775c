/* COMMENDSrReaderService: the submessage listener's frame and its DATA,
 * DATA_SESSION, DATA_BATCH, DATA_FRAG and GAP branches.
 *
 * The received set (dataReceived) of a remote writer:
 *  1. its lead is the first sequence number not yet received in order;
 *     every number below it was delivered, committed or given up;
 *  2. bit i is set when lead + i was received or accounted for (GAP);
 *  3. after every accepted sample, GAP and heartbeat the lead moves to the
 *     first clear bit (advanceLead), and the fragment table drops what lies
 *     below it; after a GAP it also drops the partial samples the set
 *     accounts for above it.
 *
 * Every branch reads its whole fixed part first through a body reader
 * that checks each field against what remains, so a short body is dropped
 * with a warning before anything changes.
 *
 * Layout: every received sample runs the frame and the DATA branch, so
 * they are laid out for a plain DATA of a known writer; the failures, the
 * simulated loss, batches, duplicates, the worker timing and the other
 * submessages are out of line, so the common case reads fewer code lines. */
#include "reliability/SrReaderImpl.h"

#include "reliability/CommendLog.h"

#include "datastruct/RedaLog.h"
#include "platform/BranchHint.h"
#include "platform/Utility.h"
#include "rtps/SubmessageDecoder.h"
#include "reliability/WorkerStat.h"

#include <cstring>

using namespace jix_srr;

namespace {

constexpr int SUB = COMMEND_SUBMODULE_MASK_RELIABLE_READER;
const char *const READER_TABLE = COMMEND_SRR_READER_TABLE_NAME;
const char *const WRITER_TABLE = COMMEND_SRR_REMOTE_WRITER_TABLE_NAME;
const char *const CONTEXT = "COMMENDSrReaderService_onSubmessage";
/* The logger of the receive path's cursor frame. */
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUB};

#define SRR_DEBUG(...) COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, SUB, CONTEXT, __VA_ARGS__)

const JIXLogMessageRecord LOG_TEST_DROPPED = {
    0x020B8100,
    "[TEST]%s:[%d,%u] reader oid 0x%x dropped DATA of sn (%#010d,%08u) from writer "
    "0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_NEW_OUT_OF_RANGE = {
    0x020B8101,
    "%s:[%d,%u] reader oid 0x%x received new out-of-range DATA of sn (%#010d,%08u) from "
    "writer 0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_OLD_OUT_OF_RANGE = {
    0x020B8102,
    "%s:[%d,%u] reader oid 0x%x received old out-of-range DATA of sn (%#010d,%08u) from "
    "writer 0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_OLD_DATA = {
    0x020B8103,
    "%s:[%d,%u] reader oid 0x%x received old DATA of sn (%#010d,%08u) from writer "
    "0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_RECEIVED = {
    0x020B8104,
    "%s:[%d,%u] reader oid 0x%x received %s of sn(%#010d,%08u), vSn(%#010d,%08d) from "
    "writer 0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_ACCEPTED = {
    0x020B8105,
    "%s:\t accepted sn(%#010d,%08u), dataRcvd.lead(%d,%u), nextRelSn(%d,%u), "
    "reservedCount(%d)\n"};
const JIXLogMessageRecord LOG_REJECTED = {
    0x020B8106,
    "%s:\t rejected sn(%#010d,%08u), dataRcvd.lead(%d,%u), nextRelSn(%d,%u), "
    "reservedCount(%d)\n"};
const JIXLogMessageRecord LOG_FRAGMENTS = {
    0x020B8107, "%s:[%d,%u] reader oid 0x%x received fragments %d-%d for sn (%#010d,%08u)\n"};
const JIXLogMessageRecord LOG_FULLY_RECEIVED = {
    0x020B8108, "%s:\t reader oid 0x%x fully received sn (%#010d,%08u)\n"};
const JIXLogMessageRecord LOG_GAP = {
    0x020B8109,
    "%s:[%d,%u] reader oid 0x%x received GAP for sn (%#010d,%08u) to lead (%#010d,%08u) bit "
    "count %d from writer 0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_DESERIALIZATION = {0x020B810A, "deserialization error: %s\n"};

#define SN_ARGS(S) static_cast<int>((S).high), static_cast<unsigned>((S).low)
#define TIME_ARGS(T) static_cast<int>((T).sec), static_cast<unsigned>((T).frac)
#define GUID_ARGS(G)                                                     \
    static_cast<unsigned>((G).hostId), static_cast<unsigned>((G).appId), \
        static_cast<unsigned>((G).instanceId), static_cast<unsigned>((G).objectId)

void countData(COMMENDSrReaderSubmessageFrame *f, int duplicate)
{
    const int64_t bytes = static_cast<int64_t>(f->context->submessageLength) + 16;
    COMMENDLocalReaderStatistics &l = f->readerRW->localReaderStatistics;
    COMMENDMatchedPublicationStatistics &m = f->rw->matchedPublicationStatistics;
    if (duplicate) {
        COMMENDStatisticsPair_add(&l.duplicateSample, 1);
        COMMENDStatisticsPair_add(&l.duplicateSampleBytes, bytes);
        COMMENDStatisticsPair_add(&m.duplicateSample, 1);
        COMMENDStatisticsPair_add(&m.duplicateSampleBytes, bytes);
    } else {
        COMMENDStatisticsPair_add(&l.receivedSample, 1);
        COMMENDStatisticsPair_add(&l.receivedSampleBytes, bytes);
        COMMENDStatisticsPair_add(&m.receivedSample, 1);
        COMMENDStatisticsPair_add(&m.receivedSampleBytes, bytes);
    }
}

void countRejected(COMMENDSrReaderSubmessageFrame *f)
{
    COMMENDStatisticsPair_add(&f->readerRW->localReaderStatistics.rejectedSample, 1);
    COMMENDStatisticsPair_add(&f->rw->matchedPublicationStatistics.rejectedSample, 1);
}

/* The first number still missing, 0 when none: what the reader queues
 * take as the lowest number they may still receive. */
REDASequenceNumber firstMissing(const COMMENDSrReaderServiceRemoteWriterRW *rw)
{
    REDASequenceNumber next;
    if (!COMMENDBitmap_getFirstBit(&rw->dataReceived, &next, 0)) next = {0, 0};
    return next;
}

/* The reader refused the sample of s: s is missing again and counted. */
__attribute__((noinline)) void rejectDelivered(COMMENDSrReaderSubmessageFrame *f,
                                               const REDASequenceNumber &s,
                                               const REDASequenceNumber &lead,
                                               const REDASequenceNumber &next, int reserved)
{
    SRR_DEBUG(&LOG_REJECTED, CONTEXT, SN_ARGS(s), SN_ARGS(lead), SN_ARGS(next), reserved);
    COMMENDBitmap_setBit(&f->rw->dataReceived, &s, 0);
    countRejected(f);
}

void raiseLastAvailable(COMMENDSrReaderSubmessageFrame *f, const REDASequenceNumber &s)
{
    /* A select, not a branch: new samples raise it, repairs do not. */
    f->rw->lastAvailableSn =
        REDASequenceNumber_isBefore(f->rw->lastAvailableSn, s) ? s : f->rw->lastAvailableSn;
    f->rw->matchedPublicationStatistics.lastAvailableSampleSn = f->rw->lastAvailableSn;
}

/* The simulated loss of a non-zero setting. Returns: 1 to drop the DATA. */
JIX_COLD __attribute__((noinline)) int simulatedLossOf(COMMENDSrReaderSubmessageFrame *f,
                                                       const REDASequenceNumber &s,
                                                       uint32_t setting)
{
    const uint32_t percentage = setting & 0xFF;
    const uint32_t duration = (setting >> 8) & 0xFF;
    const uint32_t limit = setting >> 16;
    if (percentage == 0 || duration == 0 || limit == 0) return 0;
    COMMENDSrReaderServiceRemoteWriterRW *rw = f->rw;
    if (duration != 255) {
        if (rw->lossStartTime.sec == 0 && rw->lossStartTime.frac == 0) rw->lossStartTime = f->now;
        const JIXNtpTime e = elapsed(f->now, rw->lossStartTime);
        if (e.sec >= 0 && static_cast<uint32_t>(e.sec) >= duration) return 0;
    }
    if (limit != 0xFFFF && s.low > limit) return 0;
    if (percentage > 99) return 1;
    if (!f->readerRW->common.lossRandom) return s.low % (100 / percentage) == 0;
    return static_cast<uint32_t>(JIXOsapiUtility_rand(0, 100)) <= percentage;
}

/* The simulated loss of the reader's setting (a test setting, 0 for every
 * user). Returns: 1 to drop the DATA. */
inline int simulatedLoss(COMMENDSrReaderSubmessageFrame *f, const REDASequenceNumber &s)
{
    const uint32_t setting = static_cast<uint32_t>(f->readerRW->common.lossSetting);
    if (JIX_LIKELY(setting == 0)) return 0;
    return simulatedLossOf(f, s, setting);
}

/* The reservation count of a non-batch sample s, not yet received;
 * inOrder when s is the received set's lead. */
int reservedCountOf(COMMENDSrReaderServiceRemoteWriterRW *rw, const REDASequenceNumber &s,
                    bool inOrder)
{
    if (!REDASequenceNumber_isBefore(rw->lastReservedSn, s)) return -1;
    /* In order: the only clear bit up to s is its own. */
    if (inOrder) return 1;
    return COMMENDBitmap_getZeroCount(&rw->dataReceived, &s);
}

/* With the worker timing on: stamps the hand-off to the reader's owner. */
JIX_COLD __attribute__((noinline)) void stampHandOff(COMMENDSrReaderSubmessageFrame *f,
                                                     REDAWorker *worker)
{
    auto *stat =
        static_cast<COMMENDWorkerStat *>(REDAWorkerStat_get(&COMMEND_STAT_PER_WORKER, worker));
    if (stat != nullptr) stat->timeHandedOff = jix_srr::now(f->service);
}

/* Calls onNewData after giving up the claims. Inline in the DATA branch:
 * it runs for every sample. */
inline __attribute__((always_inline)) int deliver(COMMENDSrReaderSubmessageFrame *f,
                                                  const REDASequenceNumber *nextRelevant,
                                                  MIGGeneratorSample *sample, int reservedCount,
                                                  REDAWorker *worker)
{
    if (JIX_UNLIKELY(COMMENDLog_isOn(COMMEND_INSTRUMENTATION_MASK_WORKER_TIMING, SUB))) {
        stampHandOff(f, worker);
    }
    /* Both cursors of a frame are started: no test for NULL. */
    REDACursor_unfreezeReadWriteAreaFnc(f->writerCursor);
    REDACursor_unfreezeReadWriteAreaFnc(f->readerCursor);
    const COMMENDReaderSampleListener *l = f->rw->sampleListener;
    return l->onNewData(l, &f->rw->dataReceived, nextRelevant, sample, reservedCount, &f->now,
                        f->ro, worker);
}

void commit(COMMENDSrReaderSubmessageFrame *f, int reservedCount, REDAWorker *worker)
{
    giveUpClaims(f->writerCursor, f->readerCursor);
    const COMMENDReaderSampleListener *l = f->rw->sampleListener;
    l->onCommitData(l, &f->rw->dataReceived, reservedCount, &f->now, f->ro, worker);
}

/* advanceLead after an accepted DATA, the slide of a reader receiving in
 * order inline. */
inline void advanceLeadAfterData(COMMENDSrReaderServiceRemoteWriterRW *rw)
{
    REDASequenceNumber first;
    jix_bitmap::advanceInFirstWord(&rw->dataReceived, &first);
    if (JIX_UNLIKELY(rw->batchMode)) {
        COMMENDSrReaderService_removeBatchInfo(rw, &rw->batchLeadVirtualSn, &first);
    }
}

/* A batch DATA: the writer is in batch mode from now on (its first batch
 * resets the received set), and candidate is the batch's record. */
JIX_COLD __attribute__((noinline)) void beginBatch(COMMENDSrReaderSubmessageFrame *f,
                                                   const COMMENDReaderDataBody &body,
                                                   COMMENDSrReaderServiceBatchInfo *candidate)
{
    COMMENDSrReaderServiceRemoteWriterRW *rw = f->rw;
    const REDASequenceNumber s = body.sn;
    candidate->offsetToLastSample = static_cast<int32_t>(body.offsetToLastSample);
    rw->batchMode = 1;
    candidate->sn = s;
    candidate->virtualSn = body.virtualSn;
    candidate->sampleCount = batchSampleCount(candidate->offsetToLastSample);
    if (!rw->batchResetDone) {
        rw->syncKind = 0;
        rw->syncSn = {0, 0};
        rw->lastReservedSn = {0, 0};
        const REDASequenceNumber one = {0, 1};
        COMMENDBitmap_reset(&rw->dataReceived, &one, f->readerRW->receiveWindowSize);
        /* The lead's batch starts at virtual number 1 until it arrives or
         * a heartbeat places it: from 0, every batch received past a lost
         * first one reserved a sample no writer sends. */
        rw->batchLeadVirtualSn = one;
        rw->batchResetDone = 1;
    }
    if (REDASequenceNumber_isEqual(s, *COMMENDBitmap_getLead(&rw->dataReceived)))
        rw->batchLeadVirtualSn = body.virtualSn;
}

/* A DATA of s outside the window (k < 0) or already received: logged, and
 * counted as a duplicate unless it lies past the window. */
__attribute__((noinline)) void dropOld(COMMENDSrReaderSubmessageFrame *f, int32_t k,
                                       const REDASequenceNumber &s, const REDASequenceNumber &lead)
{
    const uint32_t oid = f->key->readerOid;
    const MIGRtpsGuid &g = f->key->writerGuid;
    if (k < 0) {
        if (!REDASequenceNumber_isBefore(s, lead)) {
            SRR_DEBUG(&LOG_NEW_OUT_OF_RANGE, CONTEXT, TIME_ARGS(f->now), static_cast<unsigned>(oid),
                      SN_ARGS(s), GUID_ARGS(g));
            return;
        }
        SRR_DEBUG(&LOG_OLD_OUT_OF_RANGE, CONTEXT, TIME_ARGS(f->now), static_cast<unsigned>(oid),
                  SN_ARGS(s), GUID_ARGS(g));
    } else {
        SRR_DEBUG(&LOG_OLD_DATA, CONTEXT, TIME_ARGS(f->now), static_cast<unsigned>(oid), SN_ARGS(s),
                  GUID_ARGS(g));
    }
    countData(f, 1);
}

/* DATA (21), DATA_SESSION (20) and DATA_BATCH (24). */
inline __attribute__((always_inline)) void onData(COMMENDSrReaderSubmessageFrame *f,
                                                  REDAWorker *worker)
{
    const MIGInterpreterContext *c = f->context;
    COMMENDSrReaderServiceRemoteWriterRW *rw = f->rw;
    /* The whole fixed part, the inline QoS and the sample information. */
    COMMENDReaderDataBody body;
    const int read = COMMENDReaderDataBody_read(&body, c);
    if (JIX_UNLIKELY(read != COMMEND_READER_BODY_READ)) {
        if (read == COMMEND_READER_BODY_REFUSED) {
            COMMENDSrReaderService_refuse(f, body.form);
        } else {
            COMMENDSrReaderService_logShortBody(body.form, c);
        }
        return;
    }
    if (JIX_UNLIKELY(!takesSampleNumber(value(body.sn) + body.offsetToLastSample))) {
        /* The body's last sample: the read held a batch's within the
         * largest number, so the sum fits. */
        COMMENDSrReaderService_refuse(f, body.form);
        return;
    }
    const int batch = body.batch;
    const REDASequenceNumber s = body.sn;
    COMMENDSrReaderServiceBatchInfo candidate; /* filled for a batch only */

    if (JIX_UNLIKELY(simulatedLoss(f, s))) {
        COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, SUB, CONTEXT, &LOG_TEST_DROPPED, CONTEXT,
                              TIME_ARGS(f->now), static_cast<unsigned>(f->key->readerOid),
                              SN_ARGS(s), GUID_ARGS(f->key->writerGuid));
        return;
    }
    if (JIX_UNLIKELY(batch)) beginBatch(f, body, &candidate);
    raiseLastAvailable(f, s);
    if (rw->waitingForInitialData && REDASequenceNumber_isBefore(rw->firstHeartbeatLastSn, s)) {
        rw->waitingForInitialData = 0;
    }
    const REDASequenceNumber lead = *COMMENDBitmap_getLead(&rw->dataReceived);
    /* The index of s in the window, for its bit read here and set below:
     * nothing moves the window in between. */
    const int32_t k = jix_bitmap::indexOf(&rw->dataReceived, &s);
    if (JIX_UNLIKELY(k < 0) || COMMENDBitmap_getBitAt(&rw->dataReceived, k)) {
        dropOld(f, k, s, lead);
        return;
    }
    SRR_DEBUG(&LOG_RECEIVED, CONTEXT, TIME_ARGS(f->now), static_cast<unsigned>(f->key->readerOid),
              body.form, SN_ARGS(s), SN_ARGS(body.virtualSn), GUID_ARGS(f->key->writerGuid));
    countData(f, 0);
    if (JIX_UNLIKELY(rw->syncKind != 0)) return; /* until a heartbeat places the lead */

    MIGGeneratorSample sample;
    MIGGeneratorSerializedData data;
    COMMENDReaderDataBody_describe(&body, &sample, &data, c);
    int reserved = -1;
    if (JIX_LIKELY(!rw->batchMode)) {
        reserved = reservedCountOf(rw, s, k == 0);
    } else if (REDASequenceNumber_isBefore(rw->lastReservedSn, s)) {
        reserved = COMMENDSrReaderService_getVirtualReservedCount(rw, &rw->batchLeadVirtualSn,
                                                                  batch ? &candidate : nullptr);
    }
    COMMENDBitmap_setBitAt(&rw->dataReceived, k);
    const REDASequenceNumber next = firstMissing(rw);
    if (deliver(f, &next, &sample, reserved, worker)) {
        if (reserved != -1) rw->lastReservedSn = s;
        /* Fragments of s taken before it came whole (a repair as one
         * DATA) would hold table room and be asked for again until the
         * lead passed s. */
        if (f->ro->fragmentTable != nullptr) {
            COMMENDFragmentedSampleTable_removeSample(f->ro->fragmentTable, &s);
        }
        if (JIX_UNLIKELY(batch) && !COMMENDSrReaderService_assertBatchInfo(rw, &candidate)) return;
        SRR_DEBUG(&LOG_ACCEPTED, CONTEXT, SN_ARGS(s), SN_ARGS(lead), SN_ARGS(next), reserved);
        advanceLeadAfterData(rw);
        updateCommitStatistics(rw);
    } else {
        rejectDelivered(f, s, lead, next, reserved);
    }
}

/* Marks s received without a sample (no fragment support), committing
 * what became deliverable. */
void acceptWithoutSample(COMMENDSrReaderSubmessageFrame *f, const REDASequenceNumber &s,
                         REDAWorker *worker)
{
    COMMENDSrReaderServiceRemoteWriterRW *rw = f->rw;
    COMMENDBitmap_setBit(&rw->dataReceived, &s, 1);
    if (advanceLead(rw)) {
        commit(f, COMMENDBitmap_getZeroCount(&rw->dataReceived, &rw->lastReservedSn), worker);
        updateCommitStatistics(rw);
    }
}

/* DATA_FRAG (22). */
__attribute__((noinline)) void onDataFrag(COMMENDSrReaderSubmessageFrame *f, REDAWorker *worker)
{
    const MIGInterpreterContext *c = f->context;
    COMMENDSrReaderServiceRemoteWriterRW *rw = f->rw;
    COMMENDFragmentedSampleTable *table = f->ro->fragmentTable;
    const uint32_t oid = f->key->readerOid;

    COMMENDSrReaderBodyReader r = COMMENDSrReaderBodyReader_of(c);
    const auto [s, firstFragment, fragments, fragmentSize, sampleSize, qos, qosLength] =
        COMMENDSrReaderBodyReader_readDataFrag(&r, c);
    if (r.failed) {
        COMMENDSrReaderService_logShortBody("DATA_FRAG", c);
        return;
    }
    if (!MIGRtpsSequenceNumber_isValid(&s) || !takesSampleNumber(value(s))) {
        COMMENDSrReaderService_refuse(f, "DATA_FRAG sequence number");
        return;
    }

    raiseLastAvailable(f, s);
    int bit = 0;
    if (!COMMENDBitmap_getBit(&rw->dataReceived, &bit, &s) || bit) return;
    if ((rw->batchMode && !rw->firstHeartbeatSeen) || rw->syncKind != 0) return;
    if (table == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "support fragments. Message dropped.");
        acceptWithoutSample(f, s, worker);
        return;
    }
    if (fragmentSize == 0) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, CONTEXT, &JIX_LOG_ANY_s,
                              "zero-length fragment");
        return;
    }
    JIXNtpTime timestamp = c->timestamp;
    int timestampValid = c->timestampValid;
    if (f->readerRW->common.timestampFirstFragOnly && firstFragment > 1) timestampValid = 0;
    /* The data of these fragments: the last fragment of a sample is short,
     * and the submessage may end before fragments x size octets. */
    int64_t length = static_cast<int64_t>(fragments) * fragmentSize;
    if (r.remaining < length && fragments > 0) {
        const int64_t total = (static_cast<int64_t>(sampleSize) + fragmentSize - 1) / fragmentSize;
        length = static_cast<int64_t>(fragments - 1) * fragmentSize + sampleSize -
                 (total - 1) * fragmentSize;
    }
    if (length < 0 || length > r.remaining) {
        COMMENDSrReaderService_logShortBody("DATA_FRAG data", c);
        f->reportActivity = 1;
        return;
    }
    /* A run the table would refuse is refused before the sample is
     * asserted: it would hold a buffer of the whole sample for nothing. */
    if (!COMMENDFragmentedSampleTable_checkFragments(table, sampleSize, fragmentSize, firstFragment,
                                                     fragments, static_cast<int32_t>(length))) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "add fragments");
        f->reportActivity = 1;
        return;
    }
    const REDABuffer params = {qosLength, const_cast<char *>(qos)};
    if (!COMMENDFragmentedSampleTable_assertSample(table, &s, sampleSize, fragmentSize,
                                                   qos != nullptr ? &params : nullptr, nullptr)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "add fragments");
        f->reportActivity = 1;
        return;
    }
    const REDABuffer data = {static_cast<int32_t>(length), const_cast<char *>(r.p)};
    if (!COMMENDFragmentedSampleTable_addFragments(table, &s, firstFragment, fragments, &data,
                                                   timestampValid ? &timestamp : nullptr)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "add fragments");
        f->reportActivity = 1;
        return;
    }
    SRR_DEBUG(&LOG_FRAGMENTS, CONTEXT, TIME_ARGS(f->now), static_cast<unsigned>(oid),
              static_cast<int>(firstFragment), static_cast<int>(firstFragment + fragments - 1),
              SN_ARGS(s));
    REDABuffer whole = {0, nullptr}, wholeParams = {0, nullptr};
    int hasParams = 0, hasTimestamp = 0;
    JIXNtpTime kept = {0, 0};
    if (!COMMENDFragmentedSampleTable_getData(table, &s, &whole, &hasParams, &wholeParams,
                                              &hasTimestamp, &kept)) {
        f->reportActivity = 1;
        return;
    }
    MIGGeneratorSample sample;
    MIGGeneratorSerializedData serialized;
    COMMENDReaderSample_describe(&sample, &serialized, c, s, s, whole.pointer, whole.length,
                                 hasParams ? wholeParams.pointer : nullptr,
                                 hasParams ? wholeParams.length : 0);
    if (hasTimestamp) {
        sample.timestamp = kept;
        sample.presence = 1;
    } else if (!timestampValid) {
        sample.presence = 0;
    }
    if (!f->readerRO->common.use43LargeDataFormat) {
        sample.flags = COMMENDReaderSample_dataFlagsOfFrag(c->flags);
    }
    if (hasParams) sample.flags |= 0x02;
    const REDASequenceNumber lead = *COMMENDBitmap_getLead(&rw->dataReceived);
    const int reserved = reservedCountOf(rw, s, REDASequenceNumber_isEqual(s, lead));
    COMMENDBitmap_setBit(&rw->dataReceived, &s, 1);
    const REDASequenceNumber next = firstMissing(rw);
    if (deliver(f, &next, &sample, reserved, worker)) {
        SRR_DEBUG(&LOG_FULLY_RECEIVED, CONTEXT, static_cast<unsigned>(oid), SN_ARGS(s));
        if (reserved != -1) rw->lastReservedSn = s;
        advanceLead(rw);
        updateCommitStatistics(rw);
    } else {
        rejectDelivered(f, s, lead, next, reserved);
    }
    COMMENDFragmentedSampleTable_removeSample(table, &s);
}

/* The fragment table's test of a partial sample that the received set
 * accounts for (a GAP gave it up). */
int isAccountedFor(void *dataReceived, const REDASequenceNumber *s)
{
    int bit = 0;
    return COMMENDBitmap_getBit(static_cast<const COMMENDBitmap *>(dataReceived), &bit, s) && bit;
}

/* GAP (8). */
__attribute__((noinline)) void onGap(COMMENDSrReaderSubmessageFrame *f, REDAWorker *worker)
{
    const MIGInterpreterContext *c = f->context;
    COMMENDSrReaderServiceRemoteWriterRW *rw = f->rw;
    MIGSubmessageGap gap;
    if (MIGSubmessageDecoder_decodeGap(&gap, c->body, c->submessageLength,
                                       MIGRtpsByteOrder_isLittleEndian(c->flags)) < 0) {
        /* Short of the fixed fields (first number, base, numBits): a short
         * body; a set of too many bits or missing words: a bad bitmap. */
        if (c->submessageLength < 20) {
            COMMENDSrReaderService_logShortBody("GAP", c);
        } else {
            COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, CONTEXT, &LOG_DESERIALIZATION,
                                  "GAP bitmap");
        }
        return;
    }
    const REDASequenceNumber gapStart = gap.gapStart;
    const MIGRtpsBitmap &gapList = gap.gapList;
    if (!MIGRtpsSequenceNumber_isValid(&gapStart) || !MIGRtpsBitmap_isValidSet(&gapList)) {
        COMMENDSrReaderService_refuse(f, "GAP sequence numbers");
        return;
    }
    SRR_DEBUG(&LOG_GAP, CONTEXT, TIME_ARGS(f->now), static_cast<unsigned>(f->key->readerOid),
              SN_ARGS(gapStart), SN_ARGS(gapList.base), static_cast<int>(gapList.numBits),
              GUID_ARGS(f->key->writerGuid));
    const int64_t bytes = static_cast<int64_t>(c->submessageLength) + 12;
    COMMENDStatisticsPair_add(&f->readerRW->localReaderStatistics.receivedGap, 1);
    COMMENDStatisticsPair_add(&f->readerRW->localReaderStatistics.receivedGapBytes, bytes);
    COMMENDStatisticsPair_add(&rw->matchedPublicationStatistics.receivedGap, 1);
    COMMENDStatisticsPair_add(&rw->matchedPublicationStatistics.receivedGapBytes, bytes);

    const REDASequenceNumber before = *COMMENDBitmap_getLead(&rw->dataReceived);
    advanceLead(rw);
    if (!REDASequenceNumber_isBefore(*COMMENDBitmap_getLead(&rw->dataReceived), gapStart)) {
        /* gapStart is not above the lead: everything up to the list's base
         * is accounted for. */
        if (REDASequenceNumber_isBefore(*COMMENDBitmap_getLead(&rw->dataReceived), gapList.base)) {
            COMMENDBitmap_shift(&rw->dataReceived, &gapList.base);
            if (rw->batchMode) {
                COMMENDSrReaderService_removeBatchInfo(rw, &rw->batchLeadVirtualSn, &gapList.base);
            }
        }
    }
    /* Mark irrelevant: gapStart .. base - 1 and the list's bits. */
    MIGRtpsBitmap irrelevant;
    std::memset(&irrelevant, 0, sizeof irrelevant);
    irrelevant.base = *COMMENDBitmap_getLead(&rw->dataReceived);
    irrelevant.numBits = MIG_RTPS_BITMAP_MAX_BITS;
    const REDASequenceNumber lastOfRange = sn(value(gapList.base) - 1);
    if (!REDASequenceNumber_isBefore(lastOfRange, gapStart))
        MIGRtpsBitmap_fill(&irrelevant, &gapStart, &lastOfRange, 1);
    MIGRtpsBitmap_merge(&irrelevant, &gapList);
    COMMENDBitmap_merge(&rw->dataReceived, &irrelevant);
    advanceLead(rw);
    /* The partial samples given up above the lead go now: their fragments
     * are no longer taken, and they would hold table room an earlier
     * sample may need before the lead can pass them. */
    if (f->ro->fragmentTable != nullptr) {
        COMMENDFragmentedSampleTable_removeSamplesWhere(f->ro->fragmentTable, isAccountedFor,
                                                        &rw->dataReceived);
    }
    const REDASequenceNumber lead = *COMMENDBitmap_getLead(&rw->dataReceived);
    if (rw->waitingForInitialData && value(rw->firstHeartbeatLastSn) < value(lead) - 1) {
        rw->waitingForInitialData = 0;
    }
    if (REDASequenceNumber_isBefore(before, lead)) {
        const int reserved =
            rw->batchMode ? COMMENDSrReaderService_getVirtualReservedCount(
                                rw, &rw->batchLeadVirtualSn, nullptr)
                          : COMMENDBitmap_getZeroCount(&rw->dataReceived, &rw->lastReservedSn);
        commit(f, reserved, worker);
        updateCommitStatistics(rw);
    }
}

}  // namespace

namespace {

/* Every submessage but a DATA, DATA_SESSION or DATA_BATCH, then the
 * activity report a branch asked for. */
__attribute__((noinline)) void onOtherSubmessage(COMMENDSrReaderSubmessageFrame *f,
                                                 REDAWorker *worker)
{
    switch (f->context->submessageId) {
    case MIG_RTPS_DATA_FRAG_X: onDataFrag(f, worker); break;
    case MIG_RTPS_GAP: onGap(f, worker); break;
    case MIG_RTPS_HEARTBEAT:
    case MIG_RTPS_HEARTBEAT_BATCH:
    case MIG_RTPS_HEARTBEAT_SESSION: COMMENDSrReaderService_onHeartbeat(f, worker); break;
    case MIG_RTPS_HEARTBEAT_FRAG: COMMENDSrReaderService_onHeartbeatFrag(f, worker); break;
    case MIG_RTPS_HEARTBEAT_VIRTUAL: COMMENDSrReaderService_onHeartbeatVirtual(f, worker); break;
    case MIG_RTPS_APP_ACK_CONF: COMMENDSrReaderService_onAppAckConf(f, worker); break;
    default: break;
    }
    COMMENDSrReaderServiceRemoteWriterRW *rw = f->rw;
    if (f->reportActivity && rw->activityListener != nullptr) {
        giveUpClaims(f->writerCursor, f->readerCursor);
        rw->activityListener->onRemoteWriterActive(rw->activityListener, f->ro->activityReference,
                                                   worker);
    }
}

/* With the worker timing on: stamps the receive exit. */
JIX_COLD __attribute__((noinline)) void stampExit(COMMENDWorkerStat *stat,
                                                  COMMENDSrReaderService *s)
{
    stat->timeReceivedExited = jix_srr::now(s);
}

}  // namespace

/* Laid out for a DATA of a matched writer: see the top of the file. */
JIX_HOT int COMMENDSrReaderService_onSubmessage(MIGInterpreterListener *listener,
                                                const MIGInterpreterContext *context,
                                                const JIXNtpTime *, const uint8_t *peerReference,
                                                REDAWorker *worker)
{
    COMMENDSrReaderService *s = static_cast<COMMENDSrReaderService *>(listener->listenerData);
    COMMENDWorkerStat *stat = nullptr;
    if (JIX_UNLIKELY(COMMENDLog_isOn(COMMEND_INSTRUMENTATION_MASK_WORKER_TIMING, SUB))) {
        /* A missing record is logged; the submessage is handled all the
         * same, without the stamps. */
        COMMENDReaderWorkerStat_enter(&stat, s->facade->clock, CONTEXT, SUB, worker);
    }
    REDAWeakReference wr;
    std::memcpy(&wr, peerReference, sizeof wr);
    /* The writer's record, then the reader's: a step that fails logs its
     * line and the frame finishes what started. */
    REDACursorFrameOf<2> frame(&LOGGER, CONTEXT, worker);
    REDACursor *writers = frame.start(s->remoteWriterCursor2, WRITER_TABLE);
    if (JIX_UNLIKELY(writers == nullptr)) return 0;
    REDACursorFrameRecord writer;
    if (JIX_UNLIKELY(!frame.open(writers, &wr, WRITER_TABLE, &writer, JIX_LOG_BIT_WARN,
                                 &JIX_LOG_GET_FAILURE_s))) {
        return 0;
    }
    auto *ro = static_cast<COMMENDSrReaderServiceRemoteWriterRO *>(writer.readOnly);
    auto *rw = static_cast<COMMENDSrReaderServiceRemoteWriterRW *>(writer.readWrite);
    if (JIX_UNLIKELY(rw->sampleListener == nullptr || rw->activityListener == nullptr)) return 0;
    if (JIX_UNLIKELY(!COMMENDLog_acceptsProtection(ro->mustBeProtected, context->arrivedProtected,
                                                   SUB, CONTEXT))) {
        return 0;
    }
    const auto *key = static_cast<const COMMENDSrReaderServiceRemoteWriterKey *>(writer.key);
    const JIXNtpTime now = jix_srr::now(s);
    REDACursor *readers = frame.start(s->readerCursor2, READER_TABLE);
    if (JIX_UNLIKELY(readers == nullptr)) return 0;
    /* The reader's record by the reference kept at the writer's assertion
     * (no search); by its key once that reference went stale, which finds
     * the same record while it lives. */
    if (JIX_UNLIKELY(!REDACursor_gotoWeakReference(readers, nullptr, &ro->readerRecord)) &&
        !REDACursor_gotoKeyEqual(readers, nullptr, &key->readerOid)) {
        return frame.fail(JIX_LOG_BIT_WARN, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, READER_TABLE);
    }
    auto *readerRO =
        static_cast<COMMENDSrReaderServiceReaderRO *>(REDACursor_getReadOnlyAreaFnc(readers));
    auto *readerRW = static_cast<COMMENDSrReaderServiceReaderRW *>(
        frame.modify(readers, READER_TABLE, &JIX_LOG_GET_FAILURE_s));
    if (JIX_UNLIKELY(readerRW == nullptr)) return 0;
    /* Every field set here, none left for a branch to find unset. */
    COMMENDSrReaderSubmessageFrame f = {s,        context,  &wr,     key,     ro,  rw,
                                        readerRO, readerRW, writers, readers, now, 0};
    const int id = context->submessageId;
    /* A plain DATA first: the body read tests the same id and then knows
     * it. */
    if (JIX_LIKELY(id == MIG_RTPS_DATA) || id == MIG_RTPS_DATA_SESSION ||
        id == MIG_RTPS_DATA_BATCH) {
        onData(&f, worker); /* reports no activity */
    } else {
        onOtherSubmessage(&f, worker);
    }
    if (ro->fragmentTable != nullptr) {
        COMMENDFragmentedSampleTable_removeSamplesBelow(ro->fragmentTable,
                                                        COMMENDBitmap_getLead(&rw->dataReceived));
    }
    frame.finish();
    if (JIX_UNLIKELY(stat != nullptr)) stampExit(stat, s);
    return 1;
}
