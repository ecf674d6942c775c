/* COMMENDBeReaderService: the submessage listener (DATA, DATA_SESSION,
 * DATA_BATCH, DATA_FRAG, GAP and liveliness heartbeats).
 *
 * Per remote writer:
 *  1. lastReceivedSn only rises: a sample not above it is a repetition,
 *     a GAP whose end is not above it changes nothing;
 *  2. loss is counted against lastReceivedVirtualSn + 1 (the last sample
 *     of a batch counts), or, before anything was taken, against the
 *     oldest partial sample the fragment table holds; a batch writer's
 *     GAP clears it, so its next batch counts no loss, and a batch whose
 *     number follows the last one taken counts none either (the virtual
 *     numbers it skips are the writer's other sessions' samples);
 *  3. every listener call is made with both records' claims given up,
 *     the reader's area staying held.
 *
 * Every branch reads its whole fixed part, inline QoS and sample
 * information through the submessage body decoders first, so a short
 * body is dropped with a warning before anything changes. */
#include "reliability/BeReaderService.h"

#include "reliability/CommendLog.h"
#include "reliability/ReaderSubmessage.h"
#include "reliability/WorkerStat.h"

#include "datastruct/RedaLog.h"
#include "platform/Utility.h"

#include <cstring>

namespace {

constexpr int SUB = COMMEND_SUBMODULE_MASK_BE_READER;
/* The logger of the file's cursor frames. */
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUB};
const char *const READER_TABLE = COMMEND_BE_READER_SERVICE_TABLE_NAME_READER;
const char *const WRITER_TABLE = COMMEND_BE_READER_SERVICE_TABLE_NAME_REMOTE_WRITER;
const char *const CONTEXT = "COMMENDBeReaderService_onSubmessage";

const JIXLogMessageRecord LOG_TEST_DROPPED = {
    0x020B8200,
    "[TEST]%s: reader oid 0x%x dropped DATA of sn (%#010d,%08u) from writer 0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_RECEIVED = {
    0x020B8201,
    "%s: reader oid 0x%x received %s of sn(%#010X,%08X), vSn(%#010X,%08X) from writer "
    "0x%x.%x.%x.%x\n"};
const JIXLogMessageRecord LOG_FRAGMENTS = {
    0x020B8202, "%s: reader oid 0x%x received fragments %d-%d for sn (%#010X,%08X)\n"};
const JIXLogMessageRecord LOG_OLD_SAMPLE = {
    0x020B8203, "%s: reader oid 0x%x received old sample sn (%#010X,%08X)\n"};
const JIXLogMessageRecord LOG_EVICTED = {0x020B8204,
                                         "%s: reader oid 0x%x removed sn (%#010X,%08X) from FST\n"};
const JIXLogMessageRecord LOG_FULLY_RECEIVED = {
    0x020B8205, "%s: reader oid 0x%x fully received sn (%#010X,%08X)\n"};
const JIXLogMessageRecord LOG_GAP = {0x020B8206, "%s: reader oid 0x%x received GAP\n"};
const JIXLogMessageRecord LOG_SHORT_BODY_ss = {0x020B8207, "!%s: submessage body too short (%s)\n"};

#define BER_DEBUG(...) COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, SUB, CONTEXT, __VA_ARGS__)
#define SN_ARGS(S) static_cast<unsigned>((S).high), static_cast<unsigned>((S).low)
#define GUID_ARGS(G)                                                     \
    static_cast<unsigned>((G).hostId), static_cast<unsigned>((G).appId), \
        static_cast<unsigned>((G).instanceId), static_cast<unsigned>((G).objectId)

constexpr uint32_t LOST_UNKNOWN = 0xFFFFFFFFu;

inline int64_t value(const REDASequenceNumber &s) { return REDASequenceNumber_toInt64(&s); }
inline REDASequenceNumber seq(int64_t v) { return REDASequenceNumber_fromInt64(v); }

/* A count of samples: the difference when it fits 32 bits unsigned, else
 * the "more than fit" mark. */
uint32_t countOf(int64_t difference)
{
    if (difference >= 0 && difference <= static_cast<int64_t>(0xFFFFFFFFu)) {
        return static_cast<uint32_t>(difference);
    }
    return LOST_UNKNOWN;
}

/* The positioned records of one call. */
struct Frame {
    COMMENDBeReaderService *service;
    const MIGInterpreterContext *context;
    const COMMENDBeReaderServiceRemoteWriterKey *key;
    COMMENDBeReaderServiceRemoteWriterRO *ro;
    COMMENDBeReaderServiceRemoteWriterRW *rw;
    COMMENDBeReaderServiceReaderRO *readerRO;
    COMMENDBeReaderServiceReaderRW *readerRW;
    REDACursor *writerCursor;
    REDACursor *readerCursor;
    JIXNtpTime now;
};

JIXNtpTime clockNow(COMMENDBeReaderService *s) { return COMMENDReaderClock_now(s->facade->clock); }

void logShortBody(const char *what)
{
    COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, CONTEXT, &LOG_SHORT_BODY_ss, CONTEXT, what);
}

/* A submessage refused for values RTPS forbids: counted, a warning. */
JIX_COLD void refuse(Frame *f, const char *what)
{
    COMMENDLog_refuseSubmessage(&f->service->refusedSubmessageCount, SUB, CONTEXT, what);
}

void giveUpClaims(Frame *f) { COMMENDReaderCursor_giveUpClaims(f->writerCursor, f->readerCursor); }

void reportActive(Frame *f, REDAWorker *worker)
{
    const COMMENDReaderActivityListener *a = f->rw->activityListener;
    if (a == nullptr) return;
    giveUpClaims(f);
    a->onRemoteWriterActive(a, f->ro->activityReference, worker);
}

/* onLostData with a plain sequence number where the reliable reader
 * passes its received set (whose first field is its lead). */
void reportLost(Frame *f, const REDASequenceNumber &at, uint32_t count, REDAWorker *worker)
{
    REDASequenceNumber position = at;
    giveUpClaims(f);
    const COMMENDReaderSampleListener *l = f->rw->sampleListener;
    l->onLostData(l, reinterpret_cast<COMMENDBitmap *>(&position), -1, &f->now,
                  static_cast<int>(count), f->ro, worker);
}

/* Reports count lost before at (when not 0) and drops the partial samples
 * below at. */
void reportLossBefore(Frame *f, const REDASequenceNumber &at, uint32_t count, REDAWorker *worker)
{
    if (count == 0) return;
    reportLost(f, at, count, worker);
    if (f->ro->fragmentTable != nullptr) {
        COMMENDFragmentedSampleTable_removeSamplesBelow(f->ro->fragmentTable, &at);
    }
}

/* The position moved to at: a partial sample not above it is never
 * delivered (its fragments are dropped as repetitions), so its record
 * and buffer go back to the reader's pool now rather than when the table
 * is full, where they would keep the reader's other writers out. */
void dropPassed(Frame *f, const REDASequenceNumber &at)
{
    COMMENDFragmentedSampleTable *table = f->ro->fragmentTable;
    if (table == nullptr) return;
    COMMENDFragmentedSampleTable_removeSamplesBelow(table, &at);
    COMMENDFragmentedSampleTable_removeSample(table, &at);
}

void commitBefore(Frame *f, const REDASequenceNumber &at, REDAWorker *worker)
{
    REDASequenceNumber position = at;
    giveUpClaims(f);
    const COMMENDReaderSampleListener *l = f->rw->sampleListener;
    l->onCommitData(l, reinterpret_cast<COMMENDBitmap *>(&position), -1, &f->now, f->ro, worker);
}

/* Hands a complete sample over. Returns: the listener's result. */
int deliver(Frame *f, MIGGeneratorSample *sample, REDAWorker *worker)
{
    if (COMMENDLog_isOn(COMMEND_INSTRUMENTATION_MASK_WORKER_TIMING, SUB)) {
        auto *stat = static_cast<COMMENDWorkerStat *>(
            REDAWorkerStat_get(&COMMEND_STAT_PER_WORKER, worker));
        if (stat != nullptr) stat->timeHandedOff = clockNow(f->service);
    }
    giveUpClaims(f);
    const COMMENDReaderSampleListener *l = f->rw->sampleListener;
    return l->onNewData(l, nullptr, nullptr, sample, -1, &f->now, f->ro, worker);
}

void countSample(Frame *f, int duplicate)
{
    const int64_t bytes = static_cast<int64_t>(f->context->submessageLength) + 16;
    COMMENDLocalReaderStatistics &l = f->readerRW->localReaderStatistics;
    COMMENDMatchedPublicationStatistics &m = f->rw->matchedPublicationStatistics;
    COMMENDStatisticsPair &lc = duplicate ? l.duplicateSample : l.receivedSample;
    COMMENDStatisticsPair &lb = duplicate ? l.duplicateSampleBytes : l.receivedSampleBytes;
    COMMENDStatisticsPair &mc = duplicate ? m.duplicateSample : m.receivedSample;
    COMMENDStatisticsPair &mb = duplicate ? m.duplicateSampleBytes : m.receivedSampleBytes;
    COMMENDStatisticsPair_add(&lc, 1);
    COMMENDStatisticsPair_add(&lb, bytes);
    COMMENDStatisticsPair_add(&mc, 1);
    COMMENDStatisticsPair_add(&mb, bytes);
}

void countRejected(Frame *f)
{
    COMMENDStatisticsPair_add(&f->readerRW->localReaderStatistics.rejectedSample, 1);
    COMMENDStatisticsPair_add(&f->rw->matchedPublicationStatistics.rejectedSample, 1);
}

/* The elapsed whole seconds from start to now (0 for an infinite start). */
int64_t elapsedSeconds(const JIXNtpTime &now, const JIXNtpTime &start)
{
    if (start.sec == 0x7FFFFFFF) return 0;
    int64_t e = static_cast<int64_t>(now.sec) - start.sec;
    if (now.frac < start.frac) --e;
    return e;
}

/* The reader's simulated loss. Returns: 1 to drop the DATA of s. */
int simulatedLoss(Frame *f, const REDASequenceNumber &s)
{
    const uint32_t setting = static_cast<uint32_t>(f->readerRW->common.lossSetting);
    if (setting == 0) return 0;
    const uint32_t percentage = setting & 0xFF;
    const uint32_t duration = (setting >> 8) & 0xFF;
    const uint32_t bound = setting >> 16;
    if (percentage == 0 || duration == 0 || bound == 0) return 0;
    JIXNtpTime &start = f->rw->lossStartTime;
    if (start.sec == 0 && start.frac == 0) start = f->now;
    if (duration != 255 && elapsedSeconds(f->now, start) >= duration) return 0;
    if (bound != 0xFFFF && s.low > bound) return 0;
    if (percentage > 99) return 1;
    if (f->readerRW->common.lossRandom) {
        return static_cast<int>(percentage) >= JIXOsapiUtility_rand(0, 100);
    }
    return s.low % (100 / percentage) == 0;
}

/* DATA (0x15), DATA_SESSION (0x14) and DATA_BATCH (0x18). */
void onData(Frame *f, REDAWorker *worker)
{
    const MIGInterpreterContext *c = f->context;
    COMMENDBeReaderServiceRemoteWriterRW *rw = f->rw;
    const uint32_t oid = f->key->readerOid;
    const MIGRtpsGuid &g = f->key->writerGuid;
    COMMENDReaderDataBody body;
    const int read = COMMENDReaderDataBody_read(&body, c);
    if (JIX_UNLIKELY(read != COMMEND_READER_BODY_READ)) {
        if (read == COMMEND_READER_BODY_REFUSED) {
            refuse(f, body.form);
        } else {
            logShortBody(body.form);
        }
        return;
    }
    const int batch = body.batch;
    const char *form = body.form;
    const REDASequenceNumber s = body.sn;
    const REDASequenceNumber vsn = body.virtualSn;
    const uint32_t offsetToLast = body.offsetToLastSample;

    if (simulatedLoss(f, s)) {
        BER_DEBUG(&LOG_TEST_DROPPED, CONTEXT, static_cast<unsigned>(oid), static_cast<int>(s.high),
                  static_cast<unsigned>(s.low), GUID_ARGS(g));
        return;
    }
    if (batch) rw->batchingSeen = 1;
    BER_DEBUG(&LOG_RECEIVED, CONTEXT, static_cast<unsigned>(oid), form, SN_ARGS(s), SN_ARGS(vsn),
              GUID_ARGS(g));
    const int order = REDASequenceNumber_compare(&s, &rw->lastReceivedSn);
    if (order <= 0) {
        countSample(f, 1);
        if (order == 0) reportActive(f, worker);
        return;
    }
    countSample(f, 0);

    /* Loss: the numbers from the expected one to this sample's. A batch
     * counts its samples by their virtual numbers; a session sample
     * counts by its session number, like a DATA: its virtual number is
     * the writer's, whose gaps are samples the session never carried
     * (another channel's, or stored samples a query's filter left out). */
    const REDASequenceNumber counted = batch ? vsn : s;
    int check = 0;
    int64_t missed = 0;
    REDASequenceNumber expected = {0, 0};
    /* A batch numbered right after the last one taken follows it with no
     * batch lost in between: the virtual numbers between the two belong
     * to the writer's other sessions (its other channels), whose batches
     * this reader never gets, so they are no loss of its own. */
    const bool nextBatch = batch && !REDASequenceNumber_isZero(rw->lastReceivedSn) &&
                           value(s) - value(rw->lastReceivedSn) == 1;
    if (nextBatch) {
        /* nothing lost */
    } else if (!REDASequenceNumber_isZero(rw->lastReceivedVirtualSn)) {
        /* counted - (last + 1) taken as (counted - last) - 1: a batch's
         * last sample may carry the largest number, after which last + 1
         * does not fit, while both are numbers of at least 0. */
        missed = value(counted) - value(rw->lastReceivedVirtualSn) - 1;
        check = 1;
    } else if (f->ro->fragmentTable != nullptr &&
               COMMENDFragmentedSampleTable_lookupLowestSn(f->ro->fragmentTable, &expected) &&
               REDASequenceNumber_compare(&expected, &s) < 0) {
        missed = value(counted) - value(expected);
        check = 1;
    }
    /* A number at or before the last one taken (a peer mixing DATA and
     * batches, or a session number under a batch's virtual numbers)
     * passes nothing: no loss, never the negative difference as a count. */
    if (check && missed > 0) reportLossBefore(f, s, countOf(missed), worker);
    dropPassed(f, s); /* the sample passes them: they go before it is handed over */

    MIGGeneratorSample sample;
    MIGGeneratorSerializedData data;
    COMMENDReaderDataBody_describe(&body, &sample, &data, c);
    if (!deliver(f, &sample, worker)) countRejected(f);
    rw->lastReceivedSn = s;
    rw->matchedPublicationStatistics.lastCommittedSampleSn = s;
    rw->lastReceivedVirtualSn = batch ? seq(value(vsn) + offsetToLast) : s;
}

/* Makes room in a full fragment table for s by evicting its oldest
 * partial samples (each reported lost).
 * Returns: 1 to go on adding the fragments, 0 to stop. */
int admitFragmented(Frame *f, const REDASequenceNumber &s, uint32_t sampleSize,
                    uint16_t fragmentSize, const REDABuffer *params, REDAWorker *worker)
{
    COMMENDFragmentedSampleTable *table = f->ro->fragmentTable;
    COMMENDBeReaderServiceRemoteWriterRW *rw = f->rw;
    const uint32_t oid = f->key->readerOid;
    int reason = COMMEND_FST_FAILURE_NO_HEAP;
    for (;;) {
        if (COMMENDFragmentedSampleTable_assertSample(table, &s, sampleSize, fragmentSize, params,
                                                      &reason)) {
            return 1;
        }
        if (reason != COMMEND_FST_FAILURE_FULL) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                  "data sample");
            return 0;
        }
        REDASequenceNumber low;
        if (!COMMENDFragmentedSampleTable_lookupLowestSn(table, &low)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                                  "data sample. Fragment table too small.");
            return 1; /* adding then fails and is logged */
        }
        if (REDASequenceNumber_compare(&s, &low) < 0) {
            BER_DEBUG(&LOG_OLD_SAMPLE, CONTEXT, static_cast<unsigned>(oid), SN_ARGS(s));
            return 0;
        }
        COMMENDFragmentedSampleTable_removeSample(table, &low);
        BER_DEBUG(&LOG_EVICTED, CONTEXT, static_cast<unsigned>(oid), SN_ARGS(low));
        /* A partial sample not above the last one taken (fragments that
         * came after later samples) is dropped without moving the
         * position back. */
        if (REDASequenceNumber_compare(&low, &rw->lastReceivedSn) <= 0) continue;
        const uint32_t lost = REDASequenceNumber_isZero(rw->lastReceivedSn)
                                  ? 1u
                                  : countOf(value(low) - value(rw->lastReceivedSn));
        reportLost(f, seq(value(low) + 1), lost, worker);
        rw->lastReceivedSn = low;
        rw->lastReceivedVirtualSn = low;
    }
}

/* DATA_FRAG (0x16). */
void onDataFrag(Frame *f, REDAWorker *worker)
{
    const MIGInterpreterContext *c = f->context;
    COMMENDBeReaderServiceRemoteWriterRW *rw = f->rw;
    COMMENDFragmentedSampleTable *table = f->ro->fragmentTable;
    const uint32_t oid = f->key->readerOid;

    COMMENDSrReaderBodyReader r = COMMENDSrReaderBodyReader_of(c);
    const auto [s, firstFragment, fragments, fragmentSize, sampleSize, qos, qosLength] =
        COMMENDSrReaderBodyReader_readDataFrag(&r, c);
    if (r.failed) {
        logShortBody("DATA_FRAG");
        return;
    }
    if (!MIGRtpsSequenceNumber_isValid(&s)) {
        refuse(f, "DATA_FRAG sequence number");
        return;
    }
    /* The fragments' octets, in 32-bit unsigned arithmetic: the
     * submessage may end with the sample's short last fragment. */
    uint32_t length = static_cast<uint32_t>(fragmentSize) * fragments;
    if (fragmentSize != 0 && static_cast<uint32_t>(r.remaining) < length) {
        const uint32_t total = sampleSize / fragmentSize + (sampleSize % fragmentSize != 0);
        const uint32_t last = sampleSize - (total - 1u) * fragmentSize;
        length = (static_cast<uint32_t>(fragments) - 1u) * fragmentSize + last;
        if (length > static_cast<uint32_t>(r.remaining)) {
            logShortBody("DATA_FRAG fragments");
            return;
        }
    }

    const int order = REDASequenceNumber_compare(&s, &rw->lastReceivedSn);
    if (order < 0) return;
    if (order == 0) {
        reportActive(f, worker);
        return;
    }
    if (table == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "support fragments. Message dropped.");
        if (!REDASequenceNumber_isZero(rw->lastReceivedSn)) {
            const uint32_t lost = countOf(value(s) - value(rw->lastReceivedSn) - 1);
            if (lost != 0) reportLost(f, s, lost, worker);
        }
        rw->lastReceivedSn = s;
        rw->lastReceivedVirtualSn = s;
        return;
    }
    BER_DEBUG(&LOG_FRAGMENTS, CONTEXT, static_cast<unsigned>(oid), static_cast<int>(firstFragment),
              static_cast<int>(firstFragment + fragments - 1), SN_ARGS(s));
    if (fragmentSize == 0) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, CONTEXT, &JIX_LOG_ANY_s,
                              "zero-length fragment");
        return;
    }
    int timestampValid = c->timestampValid;
    if (f->readerRW->common.timestampFirstFragOnly && firstFragment > 1) timestampValid = 0;

    /* A run the table would refuse is refused before the sample is
     * admitted: it would hold a buffer of the whole sample, or evict a
     * partial one, for nothing. */
    if (!COMMENDFragmentedSampleTable_checkFragments(table, sampleSize, fragmentSize, firstFragment,
                                                     fragments, static_cast<int32_t>(length))) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "add fragments");
        return;
    }
    const REDABuffer params = {qosLength, const_cast<char *>(qos)};
    if (!admitFragmented(f, s, sampleSize, fragmentSize, qos != nullptr ? &params : nullptr,
                         worker)) {
        return;
    }
    const REDABuffer data = {static_cast<int32_t>(length), const_cast<char *>(r.p)};
    if (!COMMENDFragmentedSampleTable_addFragments(table, &s, firstFragment, fragments, &data,
                                                   timestampValid ? &c->timestamp : nullptr)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "add fragments");
        return;
    }
    REDABuffer whole = {0, nullptr}, wholeParams = {0, nullptr};
    int hasParams = 0, hasTimestamp = 0;
    JIXNtpTime kept = {0, 0};
    if (!COMMENDFragmentedSampleTable_getData(table, &s, &whole, &hasParams, &wholeParams,
                                              &hasTimestamp, &kept)) {
        return; /* still incomplete */
    }
    MIGGeneratorSample sample;
    MIGGeneratorSerializedData serialized;
    COMMENDReaderSample_describe(&sample, &serialized, c, s, s, whole.pointer, whole.length,
                                 hasParams ? wholeParams.pointer : nullptr,
                                 hasParams ? wholeParams.length : 0);
    sample.presence = hasTimestamp ? 1 : 0;
    sample.timestamp = hasTimestamp ? kept : JIXNtpTime{0, 0};
    /* The writer-GUID field: the source prefix in network order, then a
     * zero entity id. */
    for (int i = 0; i < 3; ++i) {
        const uint32_t w = c->sourceGuidPrefix[i];
        sample.keyHash.value[4 * i] = static_cast<uint8_t>(w >> 24);
        sample.keyHash.value[4 * i + 1] = static_cast<uint8_t>(w >> 16);
        sample.keyHash.value[4 * i + 2] = static_cast<uint8_t>(w >> 8);
        sample.keyHash.value[4 * i + 3] = static_cast<uint8_t>(w);
    }
    std::memset(sample.keyHash.value + 12, 0, 4);
    sample.keyHash.length = 16;
    if (!f->readerRO->common.use43LargeDataFormat) {
        sample.flags = COMMENDReaderSample_dataFlagsOfFrag(c->flags);
    }
    sample.flags = static_cast<uint8_t>(hasParams ? (sample.flags | 0x02) : (sample.flags & ~0x02));

    /* Loss, as for DATA with vsn = s. */
    int check = 0;
    REDASequenceNumber expected = {0, 0};
    if (!REDASequenceNumber_isZero(rw->lastReceivedSn)) {
        expected = seq(value(rw->lastReceivedSn) + 1);
        check = 1;
    } else if (COMMENDFragmentedSampleTable_lookupLowestSn(table, &expected)) {
        check = 1;
    }
    if (check) reportLossBefore(f, s, countOf(value(s) - value(expected)), worker);

    if (!deliver(f, &sample, worker)) countRejected(f);
    BER_DEBUG(&LOG_FULLY_RECEIVED, CONTEXT, static_cast<unsigned>(oid), SN_ARGS(s));
    dropPassed(f, s);
    rw->lastReceivedSn = s;
    rw->lastReceivedVirtualSn = s;
}

/* GAP (0x08). */
void onGap(Frame *f, REDAWorker *worker)
{
    const MIGInterpreterContext *c = f->context;
    COMMENDBeReaderServiceRemoteWriterRW *rw = f->rw;
    MIGSubmessageGap gap;
    if (MIGSubmessageDecoder_decodeGap(&gap, c->body, c->submessageLength,
                                       MIGRtpsByteOrder_isLittleEndian(c->flags)) < 0) {
        logShortBody("GAP");
        return;
    }
    const REDASequenceNumber gapStart = gap.gapStart;
    const MIGRtpsBitmap &gapList = gap.gapList;
    if (!MIGRtpsSequenceNumber_isValid(&gapStart) || !MIGRtpsBitmap_isValidSet(&gapList)) {
        refuse(f, "GAP sequence numbers");
        return;
    }
    REDASequenceNumber gapEnd;
    MIGRtpsBitmap_getLastBit(&gapList, &gapEnd, 1); /* base - 1 when no bit is set */
    BER_DEBUG(&LOG_GAP, CONTEXT, static_cast<unsigned>(f->key->readerOid));

    const int64_t bytes = static_cast<int64_t>(c->submessageLength) + 12;
    COMMENDStatisticsPair_add(&f->readerRW->localReaderStatistics.receivedGap, 1);
    COMMENDStatisticsPair_add(&f->readerRW->localReaderStatistics.receivedGapBytes, bytes);
    COMMENDStatisticsPair_add(&rw->matchedPublicationStatistics.receivedGap, 1);
    COMMENDStatisticsPair_add(&rw->matchedPublicationStatistics.receivedGapBytes, bytes);
    if (REDASequenceNumber_compare(&gapEnd, &rw->lastReceivedSn) <= 0) return;

    if (!REDASequenceNumber_isZero(rw->lastReceivedSn) && !rw->batchingSeen) {
        const REDASequenceNumber expected = seq(value(rw->lastReceivedSn) + 1);
        uint32_t lost = 0;
        if (gapList.numBits > 0) {
            MIGRtpsBitmap window;
            std::memset(&window, 0, sizeof window);
            window.base =
                REDASequenceNumber_compare(&expected, &gapList.base) > 0 ? expected : gapList.base;
            window.numBits = MIG_RTPS_BITMAP_MAX_BITS;
            MIGRtpsBitmap_merge(&window, &gapList);
            MIGRtpsBitmap_truncate(&window, &gapEnd);
            lost = static_cast<uint32_t>(MIGRtpsBitmap_getSetBitCount(&window, 0));
        }
        if (REDASequenceNumber_compare(&gapStart, &expected) >= 0) {
            const int64_t before = value(gapStart) - value(expected);
            if (before <= static_cast<int64_t>(0xFFFFFFFFu)) {
                /* With the list's clear bits the sum may pass 32 bits. */
                const uint32_t skipped = static_cast<uint32_t>(before);
                lost = skipped > LOST_UNKNOWN - lost ? LOST_UNKNOWN : lost + skipped;
            }
        }
        reportLossBefore(f, gapStart, lost, worker);
    }
    rw->lastReceivedSn = gapEnd;
    /* A batch writer's GAP numbers batches, and which sample number its end
     * stands for is not known: the next batch is taken without a loss
     * count, as a first one is (the GAP's samples are not lost ones), and
     * the count goes on from that batch's last sample. */
    rw->lastReceivedVirtualSn = rw->batchingSeen ? seq(0) : gapEnd;
    dropPassed(f, gapEnd);
    commitBefore(f, seq(value(gapEnd) + 1), worker);
}

/* HEARTBEAT (0x07), HEARTBEAT_BATCH (0x19), HEARTBEAT_SESSION (0x1b). */
void onHeartbeat(Frame *f, REDAWorker *worker)
{
    const MIGInterpreterContext *c = f->context;
    if (c->submessageId == MIG_RTPS_HEARTBEAT_BATCH) f->rw->batchingSeen = 1;
    if (!(c->flags & 0x04)) return;
    if (c->sourceVersion > 0x0100) {
        MIGSubmessageHeartbeat hb;
        if (MIGSubmessageDecoder_decodeHeartbeat(&hb, c->body, c->submessageLength,
                                                 MIGRtpsByteOrder_isLittleEndian(c->flags),
                                                 c->submessageId != MIG_RTPS_HEARTBEAT) < 0) {
            logShortBody("HEARTBEAT");
            return;
        }
        const int32_t count = hb.count;
        const int32_t ahead = static_cast<int32_t>(
            static_cast<uint32_t>(count) - static_cast<uint32_t>(f->rw->lastHeartbeatCount));
        if (ahead <= 0) return;
        f->rw->lastHeartbeatCount = count;
    }
    reportActive(f, worker);
}

}  // namespace

int COMMENDBeReaderService_onSubmessage(MIGInterpreterListener *listener,
                                        const MIGInterpreterContext *context, const JIXNtpTime *,
                                        const uint8_t *peerReference, REDAWorker *worker)
{
    COMMENDBeReaderService *s = static_cast<COMMENDBeReaderService *>(listener->listenerData);
    COMMENDWorkerStat *stat = nullptr;
    if (!COMMENDReaderWorkerStat_enter(&stat, s->facade->clock, CONTEXT, SUB, worker)) return 0;
    REDAWeakReference wr;
    std::memcpy(&wr, peerReference, sizeof wr);
    REDACursorFrameOf<2> cursors(&LOGGER, CONTEXT, worker);
    REDACursor *writers = cursors.start(s->remoteWriterCursor2, WRITER_TABLE);
    if (writers == nullptr) return 0;
    REDACursor *readers = nullptr;
    int ok = 0;
    Frame f;
    std::memset(&f, 0, sizeof f);
    if (!REDACursor_gotoWeakReference(writers, nullptr, &wr)) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                              WRITER_TABLE);
        goto done;
    }
    f.key =
        static_cast<const COMMENDBeReaderServiceRemoteWriterKey *>(REDACursor_getKeyFnc(writers));
    f.ro =
        static_cast<COMMENDBeReaderServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    f.rw = static_cast<COMMENDBeReaderServiceRemoteWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (f.key == nullptr || f.ro == nullptr || f.rw == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_GET_FAILURE_s,
                              WRITER_TABLE);
        goto done;
    }
    if (f.rw->sampleListener == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, CONTEXT, &JIX_LOG_GET_FAILURE_s, WRITER_TABLE);
        goto done;
    }
    if (!COMMENDLog_acceptsProtection(f.ro->mustBeProtected, context->arrivedProtected, SUB,
                                      CONTEXT)) {
        goto done;
    }
    readers = cursors.start(s->readerCursor2, READER_TABLE);
    if (readers == nullptr) goto done;
    if (!REDACursor_gotoKeyEqual(readers, nullptr, &f.key->readerOid)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT,
                              &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, READER_TABLE);
        goto done;
    }
    f.readerRO =
        static_cast<COMMENDBeReaderServiceReaderRO *>(REDACursor_getReadOnlyAreaFnc(readers));
    f.readerRW = static_cast<COMMENDBeReaderServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(readers, nullptr));
    if (f.readerRO == nullptr || f.readerRW == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, CONTEXT, &JIX_LOG_GET_FAILURE_s,
                              READER_TABLE);
        goto done;
    }
    f.service = s;
    f.context = context;
    f.writerCursor = writers;
    f.readerCursor = readers;
    f.now = clockNow(s);
    switch (context->submessageId) {
    case MIG_RTPS_DATA:
    case MIG_RTPS_DATA_SESSION:
    case MIG_RTPS_DATA_BATCH: onData(&f, worker); break;
    case MIG_RTPS_DATA_FRAG_X: onDataFrag(&f, worker); break;
    case MIG_RTPS_GAP: onGap(&f, worker); break;
    case MIG_RTPS_HEARTBEAT:
    case MIG_RTPS_HEARTBEAT_BATCH:
    case MIG_RTPS_HEARTBEAT_SESSION: onHeartbeat(&f, worker); break;
    default: break;
    }
    ok = 1;
done:
    cursors.finish();
    if (stat != nullptr) stat->timeReceivedExited = clockNow(s);
    return ok;
}
