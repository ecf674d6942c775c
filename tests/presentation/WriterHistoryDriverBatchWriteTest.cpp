/* The batched write on the real in-memory history: the bytes of a flushed
 * batch in both byte orders, the flush requested by a limit, the writes
 * that must flush first (9) or find the batch full (10) and their retry,
 * a failed write leaving the batch as it was, the timestamp-order check,
 * a keyless disposal, a disposal's key in the batch's byte order and one
 * by handle alone with its instance's key kept in either byte order, the
 * span check of closing a batch, samples a stored batch loses, a
 * multi-channel writer's batch per channel with its samples' timestamps,
 * each sample's reception time for its lifespan, the end of a coherent
 * set kept out of the topic-query answers' session, and an end repeated
 * after its flush failed only flushing. */
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/PresentationLog.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "writer_history/WriterHistorySessionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace whdtest;

namespace {

using Sample = WriterHistorySessionSample;

/* Warnings reach the capture while it lives. */
struct WarningCapture : LogCapture {
    WarningCapture() : saved(PRESLog_g_instrumentationMask)
    {
        PRESLog_g_instrumentationMask = JIX_LOG_BIT_WARN | JIX_LOG_BIT_EXCEPTION;
    }
    ~WarningCapture() { PRESLog_g_instrumentationMask = saved; }
    int saved;
};

/* A batching writer on the in-memory history. */
struct BatchStand : Stand {
    BatchStand() : Stand(false)
    {
        type.serializeFnc = serializeValue;
        type.getSerializedSampleSizeFnc = sizeOfValue;
        property.sendWindowSize = 0;
        property.batch.enable = 1;
        property.batch.maxSamples = 3;
        property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
    }
    PRESWriterHistoryDriver *make()
    {
        PRESWriterHistoryDriver *d = create();
        if (d != nullptr) {
            EXPECT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
        }
        return d;
    }
    /* One batched write of value; returns the driver's result. */
    int write(uint32_t value, int *flushNeeded, int32_t *reason, const JIXNtpTime *stamp = nullptr,
              const MIGRtpsGuid *reader = nullptr, int32_t priority = 0, int32_t kind = 0)
    {
        PRESWriterHistoryDriverInstanceHandle nil;
        std::memset(&nil, 0, sizeof nil);
        nil.keyHash.length = 16;
        return PRESWriterHistoryDriver_serializeSampleInBatch(
            driver, reason, nullptr, flushNeeded, kind, -1, reader, nullptr, nullptr, &value, &nil,
            stamp, priority, 0, nullptr, nullptr);
    }
    /* Flushes; the closed batches go to batches (their loans returned by
     * the destructor). */
    int flush(int32_t *reason = nullptr)
    {
        void *out[4] = {};
        int32_t sessions[4] = {};
        uint32_t count = 99;
        const int ok = PRESWriterHistoryDriver_flush(driver, reason, nullptr, nullptr, out, &count,
                                                     sessions, nullptr, 1, nullptr);
        for (uint32_t i = 0; ok && i < count; ++i) batches.push_back(static_cast<Sample *>(out[i]));
        flushed = ok ? count : 0;
        return ok;
    }
    ~BatchStand()
    {
        for (Sample *s : batches) PRESWriterHistoryDriver_finish(driver, s, nullptr);
    }
    std::vector<Sample *> batches;
    uint32_t flushed = 0;
};

std::vector<uint8_t> bytes(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}

std::vector<uint8_t> word(uint32_t v, bool little)
{
    if (little) return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

/* The list of a batch of plain writes: the length word, then per sample
 * flags 8, octets to inline QoS 4 and data length 4. */
std::vector<uint8_t> plainList(int samples, bool little)
{
    std::vector<uint8_t> expected = word(static_cast<uint32_t>(8 * samples), little);
    for (int i = 0; i < samples; ++i) {
        append(expected, {0, 0x08});
        append(expected, little ? std::vector<uint8_t>{4, 0} : std::vector<uint8_t>{0, 4});
        append(expected, word(4, little));
    }
    return expected;
}

TEST(WriterHistoryDriverBatchWrite, ThirdWriteRequestsTheFlushAndTheBatchCarriesTheSamples)
{
    for (int endianness : {-1, 0}) {
        const bool little = endianness != 0;
        SCOPED_TRACE(little ? "little" : "big");
        BatchStand st;
        st.property.historyEndianness = endianness;
        ASSERT_NE(st.make(), nullptr);
        int flushNeeded = -1;
        int32_t reason = 0;
        const REDASequenceNumber first = st.driver->ownVirtualWriter->nextSn;
        for (uint32_t v = 1; v <= 3; ++v) {
            ASSERT_EQ(st.write(0x11111111u * v, &flushNeeded, &reason), 1);
            EXPECT_EQ(flushNeeded, v == 3 ? 1 : 0) << v;
        }
        EXPECT_EQ(PRESWriterHistoryDriver_getFlushBatch(st.driver), 1);
        int flag = 0;
        Sample *inProgress = static_cast<Sample *>(PRESWriterHistoryDriver_getBatchInProgress(st.driver, &flag));
        ASSERT_NE(inProgress, nullptr);
        EXPECT_EQ(flag, 1);

        ASSERT_EQ(st.flush(), 1);
        ASSERT_EQ(st.flushed, 1u);
        Sample *batch = st.batches[0];
        EXPECT_EQ(batch, inProgress);
        EXPECT_EQ(batch->kind, WRITERHISTORY_SAMPLE_KIND_BATCH);
        EXPECT_EQ(sn64(batch->virtualSn), sn64(first));
        EXPECT_EQ(batch->batchVirtualSnCount, 2u);
        EXPECT_EQ(batch->batchStatus->sampleCount, 3);
        EXPECT_EQ(bytes(batch->batchSampleInfo[0].pointer, 28), plainList(3, little));
        std::vector<uint8_t> data = {0, static_cast<uint8_t>(little ? 1 : 0), 0, 0};
        for (uint32_t v = 1; v <= 3; ++v) append(data, word(0x11111111u * v, little));
        ASSERT_EQ(batch->serializedData[0].buffer.length, 16);
        EXPECT_EQ(bytes(batch->serializedData[0].buffer.pointer, 16), data);
        EXPECT_EQ(sn64(st.driver->ownVirtualWriter->nextSn), sn64(first) + 3);
        EXPECT_EQ(PRESWriterHistoryDriver_getFlushBatch(st.driver), 0);
        EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(st.driver, &flag), nullptr);
        EXPECT_EQ(flag, 0);
        /* Nothing in progress: a flush closes nothing. */
        ASSERT_EQ(st.flush(), 1);
        EXPECT_EQ(st.flushed, 0u);
    }
}

/* A type whose odd values are one 32-bit word and whose even values are
 * one 64-bit word, aligned to 8 as CDR asks. */
int serializeOddWordEvenLongLong(PRESTypePluginEndpointData, const void *sample,
                                 JIXCdrStream *stream, int serializeEncapsulation,
                                 uint16_t encapsulationId, int serializeSample, void *)
{
    if (serializeEncapsulation &&
        !JIXCdrStream_serializeEncapsulationHeader(stream, encapsulationId)) {
        return 0;
    }
    if (!serializeSample) return 1;
    const uint32_t v = *static_cast<const uint32_t *>(sample);
    if (v % 2 != 0) return JIXCdrStream_serializeUnsignedLong(stream, &v);
    const uint64_t wide = v;
    return JIXCdrStream_serializeUnsignedLongLong(stream, &wide);
}
uint32_t sizeOfOddWordEvenLongLong(PRESTypePluginEndpointData, int, uint16_t, uint32_t,
                                   const void *)
{
    return 4 + 16;
}

/* Each batched sample is serialized with its alignment counted from its
 * own first octet, as a reader reads a batch member: a 64-bit value that
 * follows a 4-octet member starts that member with no padding before it,
 * and the member is 8 octets long, in either byte order. */
TEST(WriterHistoryDriverBatchWrite, EachSampleAlignsFromItsOwnStart)
{
    for (int endianness : {-1, 0}) {
        const bool little = endianness != 0;
        SCOPED_TRACE(little ? "little" : "big");
        BatchStand st;
        st.type.serializeFnc = serializeOddWordEvenLongLong;
        st.type.getSerializedSampleSizeFnc = sizeOfOddWordEvenLongLong;
        st.type.getSerializedSampleMaxSizeFnc = [](PRESTypePluginEndpointData, int, uint16_t,
                                                   uint32_t) -> uint32_t { return 4 + 16; };
        st.property.batch.maxSamples = 2;
        st.property.historyEndianness = endianness;
        ASSERT_NE(st.make(), nullptr);
        int flushNeeded = -1;
        int32_t reason = 0;
        ASSERT_EQ(st.write(1, &flushNeeded, &reason), 1);
        ASSERT_EQ(st.write(2, &flushNeeded, &reason), 1) << reason;
        ASSERT_EQ(st.flush(), 1);
        ASSERT_EQ(st.flushed, 1u);
        const Sample *batch = st.batches[0];
        /* the list: each member's data length */
        std::vector<uint8_t> list = word(16, little);
        append(list, {0, 0x08});
        append(list, little ? std::vector<uint8_t>{4, 0} : std::vector<uint8_t>{0, 4});
        append(list, word(4, little));
        append(list, {0, 0x08});
        append(list, little ? std::vector<uint8_t>{4, 0} : std::vector<uint8_t>{0, 4});
        append(list, word(8, little));
        EXPECT_EQ(bytes(batch->batchSampleInfo[0].pointer, list.size()), list);
        std::vector<uint8_t> data = {0, static_cast<uint8_t>(little ? 1 : 0), 0, 0};
        append(data, word(1, little));
        append(data, little ? word(2, true) : word(0, false));
        append(data, little ? word(0, true) : word(2, false));
        ASSERT_EQ(batch->serializedData[0].buffer.length, static_cast<int32_t>(data.size()));
        EXPECT_EQ(bytes(batch->serializedData[0].buffer.pointer, data.size()), data);
    }
}

TEST(WriterHistoryDriverBatchWrite, IncompatibleWritesFlushFirstAndSucceedOnRetry)
{
    const MIGRtpsGuid readerA = {1, 2, 3, 4}, readerB = {1, 2, 3, 5};
    struct Case {
        const char *name;
        const MIGRtpsGuid *firstReader, *secondReader;
        int32_t firstPriority, secondPriority;
        bool openCoherentSet;
    } cases[] = {
        {"coherent set opened", nullptr, nullptr, 0, 0, true},
        {"reader GUID given", nullptr, &readerA, 0, 0, false},
        {"reader GUID dropped", &readerA, nullptr, 0, 0, false},
        {"other reader GUID", &readerA, &readerB, 0, 0, false},
        {"lower priority", nullptr, nullptr, 5, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BatchStand st;
        st.property.batch.maxSamples = 10;
        ASSERT_NE(st.make(), nullptr);
        int flushNeeded = 0;
        int32_t reason = 0;
        ASSERT_EQ(st.write(1, &flushNeeded, &reason, nullptr, c.firstReader, c.firstPriority), 1);
        if (c.openCoherentSet) {
            ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(st.driver), 0);
        }
        const REDASequenceNumber next = st.driver->ownVirtualWriter->nextSn;
        ASSERT_EQ(st.write(2, &flushNeeded, &reason, nullptr, c.secondReader, c.secondPriority), 0);
        EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_FLUSH_FIRST);
        EXPECT_EQ(flushNeeded, 1);
        EXPECT_EQ(PRESWriterHistoryDriver_getFlushBatch(st.driver), 1);
        EXPECT_EQ(sn64(st.driver->ownVirtualWriter->nextSn), sn64(next));
        EXPECT_EQ(st.driver->coherentSetOpen, c.openCoherentSet ? 1 : 0);
        ASSERT_EQ(st.flush(), 1);
        ASSERT_EQ(st.flushed, 1u);
        EXPECT_EQ(st.batches[0]->batchStatus->sampleCount, 1);
        ASSERT_EQ(st.write(2, &flushNeeded, &reason, nullptr, c.secondReader, c.secondPriority), 1);
        EXPECT_EQ(flushNeeded, 0);
        EXPECT_EQ(sn64(st.driver->ownVirtualWriter->nextSn), sn64(next) + 1);
    }
}

TEST(WriterHistoryDriverBatchWrite, FullBatchLeavesTheBatchAsItWasAndTheRetryStartsANewOne)
{
    BatchStand st;
    st.property.batch.maxSamples = 10;
    st.property.batch.maxMetaDataBytes = 20; /* two entries of 8 */
    ASSERT_NE(st.make(), nullptr);
    int flushNeeded = 0;
    int32_t reason = 0;
    ASSERT_EQ(st.write(1, &flushNeeded, &reason), 1);
    ASSERT_EQ(st.write(2, &flushNeeded, &reason), 1);
    EXPECT_EQ(flushNeeded, 0);
    Sample *batch = static_cast<Sample *>(PRESWriterHistoryDriver_getBatchInProgress(st.driver, nullptr));
    ASSERT_NE(batch, nullptr);
    const std::vector<uint8_t> infoBefore =
        bytes(batch->batchSampleInfo[0].pointer, batch->batchSampleInfo[0].size);
    const int32_t dataBefore = batch->serializedData[0].buffer.length;
    const REDASequenceNumber next = st.driver->ownVirtualWriter->nextSn;

    WarningCapture log;
    ASSERT_EQ(st.write(3, &flushNeeded, &reason), 0);
    EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_BATCH_FULL);
    EXPECT_EQ(flushNeeded, 1);
    EXPECT_EQ(PRESWriterHistoryDriver_getFlushBatch(st.driver), 1);
    EXPECT_EQ(batch->serializedData[0].buffer.length, dataBefore);
    EXPECT_EQ(bytes(batch->batchSampleInfo[0].pointer, 4 + 16),
              std::vector<uint8_t>(infoBefore.begin(), infoBefore.begin() + 20));
    EXPECT_EQ(sn64(st.driver->ownVirtualWriter->nextSn), sn64(next));

    ASSERT_EQ(st.flush(), 1);
    ASSERT_EQ(st.flushed, 1u);
    EXPECT_EQ(bytes(batch->batchSampleInfo[0].pointer, 20), plainList(2, true));
    EXPECT_EQ(batch->batchStatus->sampleCount, 2);
    ASSERT_EQ(st.write(3, &flushNeeded, &reason), 1);
    ASSERT_EQ(st.flush(), 1);
    ASSERT_EQ(st.flushed, 1u);
    EXPECT_EQ(sn64(st.batches[1]->virtualSn), sn64(next));
    EXPECT_EQ(bytes(st.batches[1]->serializedData[0].buffer.pointer + 4, 4), word(3, true));
}

/* The stand-in value type, refusing to serialize the value 0xBAD. */
int serializeAllButBad(PRESTypePluginEndpointData e, const void *sample, JIXCdrStream *stream,
                       int serializeEncapsulation, uint16_t id, int serializeSample, void *qos)
{
    if (serializeSample && *static_cast<const uint32_t *>(sample) == 0xBADu) return 0;
    return serializeValue(e, sample, stream, serializeEncapsulation, id, serializeSample, qos);
}

/* A write that begins the batches and fails leaves none in progress: the
 * next write begins them again with its own timestamp, priority and
 * reader, and the flushed batch carries that write alone. */
TEST(WriterHistoryDriverBatchWrite, AFailedFirstWriteLeavesNoBatchInProgress)
{
    const MIGRtpsGuid reader = {1, 2, 3, 4};
    BatchStand st;
    st.property.batch.maxSamples = 10;
    st.type.serializeFnc = serializeAllButBad;
    ASSERT_NE(st.make(), nullptr);
    int flushNeeded = 0;
    int32_t reason = 0;
    const JIXNtpTime later = {200, 0}, earlier = {100, 0};
    const REDASequenceNumber first = st.driver->ownVirtualWriter->nextSn;
    {
        WarningCapture log;
        ASSERT_EQ(st.write(0xBADu, &flushNeeded, &reason, &later, &reader, 7), 0);
        EXPECT_TRUE(log.contains("serialize"));
    }
    EXPECT_EQ(flushNeeded, 0);
    int flag = -1;
    EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(st.driver, &flag), nullptr);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(sn64(st.driver->ownVirtualWriter->nextSn), sn64(first));

    /* lower priority, no reader: not a write that must flush first */
    ASSERT_EQ(st.write(1, &flushNeeded, &reason, &earlier, nullptr, 3), 1) << reason;
    EXPECT_EQ(flushNeeded, 0);
    ASSERT_EQ(st.flush(), 1);
    ASSERT_EQ(st.flushed, 1u);
    const Sample *batch = st.batches[0];
    EXPECT_EQ(JIXNtpTime_compare(batch->sourceTimestamp, earlier), 0) << batch->sourceTimestamp.sec;
    EXPECT_EQ(PRESWriterHistoryDriver_getBatchPriority(batch), 3);
    EXPECT_EQ(sn64(batch->virtualSn), sn64(first));
    EXPECT_EQ(batch->batchStatus->sampleCount, 1);
    EXPECT_EQ(bytes(batch->batchSampleInfo[0].pointer, 12), plainList(1, true));
    ASSERT_EQ(batch->serializedData[0].buffer.length, 8);
    EXPECT_EQ(bytes(batch->serializedData[0].buffer.pointer + 4, 4), word(1, true));
}

TEST(WriterHistoryDriverBatchWrite, TimestampOrderWithinAndBeyondTheTolerance)
{
    BatchStand st;
    st.property.batch.maxSamples = 10;
    st.property.destinationOrderKind = 1;
    st.property.sourceTimestampTolerance = {0, 429496730u}; /* 100 ms */
    ASSERT_NE(st.make(), nullptr);
    int flushNeeded = 0;
    int32_t reason = 0;
    const JIXNtpTime t = {100, 0};
    const JIXNtpTime older50 = {99, 4080218931u};                                      /* -50 ms */
    const JIXNtpTime older150 = {99, 3650722202u};                                     /* -150 ms */
    ASSERT_EQ(st.write(1, &flushNeeded, &reason, &t), 1);
    {
        WarningCapture log;
        ASSERT_EQ(st.write(2, &flushNeeded, &reason, &older150), 0);
        EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER);
        EXPECT_TRUE(log.contains("timestamp order"));
    }
    EXPECT_EQ(st.write(3, &flushNeeded, &reason, &older50), 1);
    /* The unregistration of a batching writer checks against the same last
     * timestamp. */
    PRESWriterHistoryDriverInstanceHandle nil;
    std::memset(&nil, 0, sizeof nil);
    nil.keyHash.length = 16;
    uint32_t count = 0;
    void *samples[1] = {};
    reason = 0;
    {
        WarningCapture log;
        EXPECT_EQ(PRESWriterHistoryDriver_unregisterInstance(st.driver, &reason, nullptr, samples,
                                                             &count, nullptr, nullptr, nullptr, &nil,
                                                             &older150, 1, 0, nullptr, nullptr),
                  0);
        EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER);
    }
}

TEST(WriterHistoryDriverBatchWrite, KeylessDisposeWarnsAndStoresNothing)
{
    BatchStand st;
    ASSERT_NE(st.make(), nullptr);
    int flushNeeded = 1;
    int32_t reason = 0;
    WarningCapture log;
    EXPECT_EQ(st.write(1, &flushNeeded, &reason, nullptr, nullptr, 0,
                       WRITERHISTORY_SAMPLE_KIND_DISPOSE),
              1);
    EXPECT_EQ(flushNeeded, 0);
    EXPECT_TRUE(log.contains("!add dispose"));
    EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(st.driver, nullptr), nullptr);
}

TEST(WriterHistoryDriverBatchWrite, ASpanBeyondThirtyTwoBitsFailsTheFlush)
{
    BatchStand st;
    st.property.batch.maxSamples = 10;
    ASSERT_NE(st.make(), nullptr);
    int flushNeeded = 0;
    int32_t reason = 0;
    ASSERT_EQ(st.write(1, &flushNeeded, &reason), 1);
    st.driver->ownVirtualWriter->nextSn.high += 2;
    ASSERT_EQ(st.write(2, &flushNeeded, &reason), 1);
    WarningCapture log;
    EXPECT_EQ(st.flush(&reason), 0);
    EXPECT_TRUE(log.contains("batch sn offset too big"));
}

TEST(WriterHistoryDriverBatchWrite, SamplesTheHistoryDropsAreMarkedOnceInTheBatch)
{
    /* Keep last 2 of a batch of 3: the history drops the oldest of the
     * group as it takes it, and the entry is marked invalidated. */
    BatchStand st;
    st.property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    st.property.historyProperty.historyDepth = 2;
    ASSERT_NE(st.make(), nullptr);
    int flushNeeded = 0;
    int32_t reason = 0;
    for (uint32_t v = 1; v <= 3; ++v) ASSERT_EQ(st.write(v, &flushNeeded, &reason), 1);
    ASSERT_EQ(st.flush(), 1);
    ASSERT_EQ(st.flushed, 1u);
    Sample *batch = st.batches[0];
    const auto *list = static_cast<const uint8_t *>(batch->batchSampleInfo[0].pointer);
    EXPECT_EQ(list[4 + 1], 0x08 | 0x10);
    EXPECT_EQ(list[12 + 1], 0x08);
    EXPECT_EQ(list[20 + 1], 0x08);
    EXPECT_EQ(batch->batchStatus->sampleCount, 2);
}

/* A keyed stand-in: the key hash carries the value in its first octets;
 * encapsulation 3 serializes the value twice, so its data is longer. */
int keyHashOf(PRESTypePluginEndpointData, MIGRtpsKeyHash *key, const void *sample)
{
    std::memset(key->value, 0, sizeof key->value);
    std::memcpy(key->value, sample, 4);
    key->length = 16;
    return 1;
}
/* Gives st room for ten samples in a batch and a user key, the value,
 * that the type serializes (a disposal's key payload) and hashes. */
void useSerializedKeys(BatchStand &st)
{
    st.property.batch.maxSamples = 10;
    st.type.serializeKeyFnc = serializeValue;
    st.type.instanceToKeyHashFnc = keyHashOf;
}
int serializeTwiceForThree(PRESTypePluginEndpointData e, const void *sample, JIXCdrStream *stream,
                           int encapsulation, uint16_t id, int body, void *q)
{
    if (!serializeValue(e, sample, stream, encapsulation, id, body, q)) return 0;
    return id != 3 || !body ||
           JIXCdrStream_serializePrimitiveArray(stream, sample, 1, JIX_CDR_PRIMITIVE_UNSIGNED_LONG);
}

TEST(WriterHistoryDriverBatchWrite, KeyedGroupsCarryTheKeyHashAndTheListsDifferOnlyInDataLength)
{
    g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
    BatchStand st;
    st.property.batch.maxSamples = 10;
    st.encapsulationIds[1] = 3;
    st.type.serializeFnc = serializeTwiceForThree;
    st.type.serializeKeyFnc = serializeTwiceForThree;
    st.type.instanceToKeyHashFnc = keyHashOf;
    ASSERT_NE(st.create(1, 2), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
    int flushNeeded = 0;
    int32_t reason = 0;
    ASSERT_EQ(st.write(5, &flushNeeded, &reason), 1);
    ASSERT_EQ(st.write(5, &flushNeeded, &reason), 1);
    ASSERT_EQ(st.write(6, &flushNeeded, &reason), 1);
    ASSERT_EQ(st.write(5, &flushNeeded, &reason, nullptr, nullptr, 0,
                       WRITERHISTORY_SAMPLE_KIND_DISPOSE),
              1);
    ASSERT_EQ(st.flush(), 1);
    ASSERT_EQ(st.flushed, 1u);
    Sample *batch = st.batches[0];
    EXPECT_EQ(batch->batchStatus->sampleCount, 4);

    /* The expected list of encapsulation i (data lengths 4 and 8). */
    auto expected = [](uint32_t dataLength) {
        std::vector<uint8_t> list = word(0, true);
        auto keyHash = [&](uint8_t value) {
            append(list, {0x70, 0, 16, 0, value, 0, 0, 0});
            append(list, std::vector<uint8_t>(12, 0));
        };
        for (uint8_t value : {5, 5, 6}) {
            append(list, {0, 0x0A, 4, 0});
            append(list, word(dataLength, true));
            keyHash(value);
            append(list, {1, 0, 0, 0});
        }
        append(list, {0, 0x22, 4, 0});
        append(list, word(dataLength, true));
        keyHash(5);
        append(list, {0x71, 0, 4, 0, 0, 0, 0, 1}); /* status info: disposed */
        append(list, {1, 0, 0, 0});
        const std::vector<uint8_t> length = word(static_cast<uint32_t>(list.size() - 4), true);
        std::copy(length.begin(), length.end(), list.begin());
        return list;
    };
    const std::vector<uint8_t> list0 = expected(4), list1 = expected(8);
    EXPECT_EQ(bytes(batch->batchSampleInfo[0].pointer, list0.size()), list0);
    EXPECT_EQ(bytes(batch->batchSampleInfo[1].pointer, list1.size()), list1);
    /* The data: the values, then the disposed instance's key without its
     * header. */
    std::vector<uint8_t> data0 = {0, 1, 0, 0}, data1 = {0, 3, 0, 0};
    for (uint32_t v : {5u, 5u, 6u, 5u}) {
        append(data0, word(v, true));
        append(data1, word(v, true));
        append(data1, word(v, true));
    }
    ASSERT_EQ(batch->serializedData[0].buffer.length, static_cast<int32_t>(data0.size()));
    ASSERT_EQ(batch->serializedData[1].buffer.length, static_cast<int32_t>(data1.size()));
    EXPECT_EQ(bytes(batch->serializedData[0].buffer.pointer, data0.size()), data0);
    EXPECT_EQ(bytes(batch->serializedData[1].buffer.pointer, data1.size()), data1);
    /* The history took the groups: instance 5 is disposed, 6 alive. */
    PRESWriterHistoryDriverInstanceHandle handle;
    uint32_t five = 5, six = 6;
    PRESWriterHistoryDriver_lookupInstance(st.driver, &five, &handle);
    void *instance = nullptr;
    ASSERT_EQ(PRESWriterHistoryDriver_getInstance(st.driver, &five, &handle, &instance, 1), 1);
    EXPECT_EQ(static_cast<WriterHistoryMemoryKeyedEntry *>(instance)->disposed, 1);
    PRESWriterHistoryDriver_lookupInstance(st.driver, &six, &handle);
    ASSERT_EQ(PRESWriterHistoryDriver_getInstance(st.driver, &six, &handle, &instance, 1), 1);
    EXPECT_EQ(static_cast<WriterHistoryMemoryKeyedEntry *>(instance)->disposed, 0);
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

/* An unregistration 50 ms older than the last batched timestamp (the
 * tolerance is 100 ms) is stored with the last timestamp: inside the open
 * batch (no timestamp of its own), and as the timestamp of a new batch
 * after a flush. It joins the batch rather than the history's plain road,
 * which put it into the batch in progress without its sample information
 * (the flush then failed) or handed back an empty batch. */
TEST(WriterHistoryDriverBatchWrite, BatchedUnregistrationWithinTheToleranceTakesTheLastTimestamp)
{
    g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
    const JIXNtpTime t = {100, 0};
    const JIXNtpTime older50 = {99, 4080218931u};
    for (bool flushFirst : {false, true}) {
        SCOPED_TRACE(flushFirst ? "after a flush" : "in the open batch");
        BatchStand st;
        st.property.batch.maxSamples = 10;
        st.property.destinationOrderKind = 1;
        st.property.sourceTimestampTolerance = {0, 429496730u}; /* 100 ms */
        st.type.serializeKeyFnc = serializeTwiceForThree;
        st.type.instanceToKeyHashFnc = keyHashOf;
        ASSERT_NE(st.make(), nullptr);
        int flushNeeded = 0;
        int32_t reason = 0;
        ASSERT_EQ(st.write(5, &flushNeeded, &reason, &t), 1);
        if (flushFirst) {
            ASSERT_EQ(st.flush(), 1);
        }
        const size_t before = st.batches.size();

        PRESWriterHistoryDriverInstanceHandle nil;
        std::memset(&nil, 0, sizeof nil);
        nil.keyHash.length = 16;
        uint32_t five = 5, count = 9;
        void *samples[4] = {};
        ASSERT_EQ(PRESWriterHistoryDriver_unregisterInstance(st.driver, &reason, nullptr, samples,
                                                             &count, nullptr, nullptr, &five, &nil,
                                                             &older50, 1, 0, nullptr, nullptr),
                  1);
        EXPECT_EQ(count, 0u) << "the batch carries it";
        EXPECT_EQ(samples[0], nullptr);

        ASSERT_EQ(st.flush(), 1);
        ASSERT_EQ(st.flushed, 1u);
        ASSERT_EQ(st.batches.size(), before + 1);
        Sample *batch = st.batches.back();
        EXPECT_EQ(batch->kind, WRITERHISTORY_SAMPLE_KIND_BATCH);
        EXPECT_EQ(JIXNtpTime_compare(batch->sourceTimestamp, t), 0) << "the last timestamp";
        const int32_t samplesInBatch = flushFirst ? 1 : 2;
        EXPECT_EQ(batch->batchStatus->sampleCount, samplesInBatch);
        /* The unregistration's entry, after the write's 32 octets when it
         * shares the batch: inline QoS only (no timestamp, no data), the
         * key hash, then the status info with the unregistered bit. */
        const auto *list = static_cast<const uint8_t *>(batch->batchSampleInfo[0].pointer);
        const size_t entry = 4 + 32 * static_cast<size_t>(samplesInBatch - 1);
        EXPECT_EQ(list[entry + 1], 0x02);
        EXPECT_EQ(bytes(list + entry + 28, 8), std::vector<uint8_t>({0x71, 0, 4, 0, 0, 0, 0, 2}));

        PRESWriterHistoryDriverInstanceHandle handle;
        void *instance = nullptr;
        PRESWriterHistoryDriver_lookupInstance(st.driver, &five, &handle);
        handle = nil;
        ASSERT_EQ(PRESWriterHistoryDriver_getInstance(st.driver, &five, &handle, &instance, 1), 1);
        EXPECT_EQ(static_cast<WriterHistoryMemoryKeyedEntry *>(instance)->registered, 0);
    }
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

/* A batching writer's registration checks its timestamp against the last
 * batched one like an unregistration: 150 ms older with a tolerance of
 * 100 ms fails with the timestamp-order reason and registers nothing; 50 ms
 * older registers. */
TEST(WriterHistoryDriverBatchWrite, BatchedRegistrationChecksTheTimestampOrder)
{
    g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
    BatchStand st;
    st.property.batch.maxSamples = 10;
    st.property.destinationOrderKind = 1;
    st.property.sourceTimestampTolerance = {0, 429496730u}; /* 100 ms */
    st.type.serializeKeyFnc = serializeTwiceForThree;
    st.type.instanceToKeyHashFnc = keyHashOf;
    ASSERT_NE(st.make(), nullptr);
    int flushNeeded = 0;
    int32_t reason = 0;
    const JIXNtpTime t = {100, 0};
    const JIXNtpTime older50 = {99, 4080218931u};  /* -50 ms */
    const JIXNtpTime older150 = {99, 3650722202u}; /* -150 ms */
    ASSERT_EQ(st.write(5, &flushNeeded, &reason, &t), 1);
    PRESWriterHistoryDriverInstanceHandle nil;
    std::memset(&nil, 0, sizeof nil);
    nil.keyHash.length = 16;
    uint32_t six = 6, seven = 7;
    PRESWriterHistoryDriverInstanceHandle handle;
    {
        WarningCapture log;
        reason = 0;
        EXPECT_EQ(PRESWriterHistoryDriver_registerInstance(st.driver, &reason, &handle, &six, &nil,
                                                           &older150, nullptr),
                  0);
        EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER);
        EXPECT_TRUE(log.contains("timestamp order"));
    }
    PRESWriterHistoryDriver_lookupInstance(st.driver, &six, &handle);
    EXPECT_TRUE(PRESWriterHistoryDriverInstanceHandle_isNil(&handle)) << "nothing registered";
    reason = 0;
    EXPECT_EQ(PRESWriterHistoryDriver_registerInstance(st.driver, &reason, &handle, &seven, &nil,
                                                       &older50, nullptr),
              1);
    PRESWriterHistoryDriver_lookupInstance(st.driver, &seven, &handle);
    EXPECT_FALSE(PRESWriterHistoryDriverInstanceHandle_isNil(&handle));
    /* A batched write of a new instance that fails the check registers
     * no instance either. */
    uint32_t eight = 8;
    {
        WarningCapture log;
        reason = 0;
        EXPECT_EQ(st.write(eight, &flushNeeded, &reason, &older150), 0);
        EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER);
    }
    PRESWriterHistoryDriver_lookupInstance(st.driver, &eight, &handle);
    EXPECT_TRUE(PRESWriterHistoryDriverInstanceHandle_isNil(&handle)) << "nothing registered";
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

/* The database history keeps no batches: a batching writer over it is
 * refused at creation with the history's reason; without batching a flush
 * has nothing to send and succeeds. (The end of a coherent set over it is
 * a plain marker: WriterHistoryDriverAddTest's CoherentSets.) */
TEST(WriterHistoryDriverBatchWrite, TheDatabaseHistoryRefusesABatchingWriter)
{
    {
        Stand st(true);
        st.type.serializeFnc = serializeValue;
        st.type.getSerializedSampleSizeFnc = sizeOfValue;
        st.property.sendWindowSize = 0;
        st.property.batch.enable = 1;
        st.property.batch.maxSamples = 3;
        LogCapture log;
        EXPECT_EQ(st.create(), nullptr);
        EXPECT_TRUE(log.contains("batching is not supported for ODBC writer history")) << log.text();
    }
    Stand st(true);
    st.type.serializeFnc = serializeValue;
    st.type.getSerializedSampleSizeFnc = sizeOfValue;
    st.property.sendWindowSize = 0;
    ASSERT_NE(st.create(), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
    void *out[2] = {};
    int32_t sessions[2] = {};
    uint32_t count = 99;
    int32_t reason = 0;
    EXPECT_EQ(PRESWriterHistoryDriver_flush(st.driver, &reason, nullptr, nullptr, out, &count,
                                            sessions, nullptr, 1, nullptr),
              1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(st.driver, nullptr), nullptr);
}

TEST(WriterHistoryDriverBatchWrite, EndOfCoherentSetJoinsTheBatchAndFlushesIt)
{
    for (bool writeBeforeSet : {false, true}) {
        SCOPED_TRACE(writeBeforeSet ? "a batch began before the set" : "the set's own batch");
        BatchStand st;
        st.property.batch.maxSamples = 10;
        ASSERT_NE(st.make(), nullptr);
        int flushNeeded = 0;
        int32_t reason = 0;
        if (writeBeforeSet) {
            ASSERT_EQ(st.write(9, &flushNeeded, &reason), 1);
        }
        /* The set opens: a batch begun outside it is flushed by the first
         * write inside it (9), as the caller does. */
        ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(st.driver), 0);
        if (writeBeforeSet) {
            ASSERT_EQ(st.write(1, &flushNeeded, &reason), 0);
            ASSERT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_FLUSH_FIRST);
            ASSERT_EQ(st.flush(), 1);
        }
        ASSERT_EQ(st.write(1, &flushNeeded, &reason), 1);
        ASSERT_EQ(st.write(2, &flushNeeded, &reason), 1);
        void *out[4] = {};
        uint32_t count = 0;
        ASSERT_EQ(PRESWriterHistoryDriver_endCoherentChanges(st.driver, &reason, out, &count, nullptr),
                  1);
        ASSERT_EQ(count, 1u);
        Sample *batch = static_cast<Sample *>(out[0]);
        st.batches.push_back(batch);
        EXPECT_EQ(st.driver->coherentSetOpen, 0);
        EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(st.driver, nullptr), nullptr);
        EXPECT_NE(batch->coherentSetStartSn.high, -1);
        /* Two writes and the marker (an entry without data). */
        std::vector<uint8_t> list = plainList(2, true);
        append(list, {0, 0, 4, 0, 0, 0, 0, 0});
        list[0] = 24;
        EXPECT_EQ(bytes(batch->batchSampleInfo[0].pointer, list.size()), list);
        EXPECT_EQ(batch->batchVirtualSnCount, 2u);
    }
}

/* A batching writer's end whose flush finds every marker of the history
 * on loan (the previous sets' batches not given back yet) fails with 2 and
 * the marker in the batch, as the writer's end waits for the loans and
 * ends again: the repeated end only flushes, handing over the set's one
 * batch with its writes and a single marker, which took one number. With
 * room for two samples the history has its own marker entry and two of
 * its pool: three sets, each of a write flushed and given back at once,
 * lend them out, each in a batch of its own acknowledged while lent. */
TEST(WriterHistoryDriverBatchWrite, AnEndRepeatedAfterItsFlushFailedOnlyFlushes)
{
    BatchStand st;
    st.property.batch.maxSamples = 10;
    st.property.historyProperty.maxSamples = 2;
    st.property.historyProperty.initialSamples = 2;
    ASSERT_NE(st.make(), nullptr);
    int flushNeeded = 0;
    int32_t reason = 0;
    void *out[4] = {};
    uint32_t count = 0;
    auto end = [&]() {
        count = 0;
        const int ok =
            PRESWriterHistoryDriver_endCoherentChanges(st.driver, &reason, out, &count, nullptr);
        EXPECT_LE(count, 2u);
        for (uint32_t i = 0; i < count && i < 2; ++i) {
            st.batches.push_back(static_cast<Sample *>(out[i]));
        }
        return ok;
    };
    std::vector<Sample *> previous; /* kept on loan */
    for (uint32_t v = 11; v <= 13; ++v) {
        ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(st.driver), 0);
        ASSERT_EQ(st.write(v, &flushNeeded, &reason), 1);
        ASSERT_EQ(st.flush(&reason), 1) << "set " << v << ", reason " << reason;
        for (Sample *s : st.batches) PRESWriterHistoryDriver_finish(st.driver, s, nullptr);
        st.batches.clear();
        ASSERT_EQ(end(), 1) << "a free marker for set " << v << ", reason " << reason;
        ASSERT_EQ(st.batches.size(), 1u);
        EXPECT_EQ(st.batches[0]->batchStatus->sampleCount, 1) << "the marker alone";
        previous.push_back(st.batches.back());
        st.batches.pop_back();
        /* acknowledged while lent: out of the history, but not given back */
        REDASequenceNumber unacked = previous.back()->sn;
        REDASequenceNumber_plusplus(&unacked);
        ASSERT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(st.driver, nullptr, &unacked, 0,
                                                               nullptr, 0, 0, nullptr),
                  1);
    }

    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(st.driver), 0);
    ASSERT_EQ(st.write(2, &flushNeeded, &reason), 1);
    ASSERT_EQ(st.write(3, &flushNeeded, &reason), 1);
    const int64_t next = sn64(st.driver->ownVirtualWriter->nextSn);
    {
        WarningCapture log;
        ASSERT_EQ(end(), 0);
    }
    EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_RESOURCE_CONTENTION);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(st.driver->coherentSetOpen, 0);

    for (Sample *s : previous) PRESWriterHistoryDriver_finish(st.driver, s, nullptr);
    reason = 0;
    EXPECT_EQ(end(), 1) << reason;
    EXPECT_EQ(st.batches.size(), 1u);
    EXPECT_EQ(sn64(st.driver->ownVirtualWriter->nextSn), next + 1);
    EXPECT_EQ(st.driver->coherentSetOpen, 0);
    EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(st.driver, nullptr), nullptr);
    ASSERT_FALSE(st.batches.empty());
    const Sample *batch = st.batches[0];
    EXPECT_EQ(batch->batchStatus->sampleCount, 3);
    EXPECT_EQ(batch->batchVirtualSnCount, 2u);
    /* the two writes and the marker (an entry without data) */
    std::vector<uint8_t> list = plainList(2, true);
    append(list, {0, 0, 4, 0, 0, 0, 0, 0});
    list[0] = 24;
    EXPECT_EQ(bytes(batch->batchSampleInfo[0].pointer, list.size()), list);
    /* the next set's end (its loans given back, and acknowledged to make
     * room) writes its own marker */
    REDASequenceNumber unacked = st.batches.back()->sn;
    REDASequenceNumber_plusplus(&unacked);
    for (Sample *s : st.batches) PRESWriterHistoryDriver_finish(st.driver, s, nullptr);
    st.batches.clear();
    ASSERT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(st.driver, nullptr, &unacked, 0, nullptr,
                                                           0, 0, nullptr),
              1);
    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(st.driver), 0);
    ASSERT_EQ(st.write(4, &flushNeeded, &reason), 1);
    EXPECT_EQ(end(), 1) << reason;
    ASSERT_EQ(st.batches.size(), 1u);
    EXPECT_EQ(st.batches[0]->batchStatus->sampleCount, 2);
    EXPECT_EQ(sn64(st.driver->ownVirtualWriter->nextSn), next + 3);
}

/* A multi-channel writer's end of a coherent set whose marker must wait for
 * a flush: the first flush hands on the full batch and the marker's flush
 * one batch per session after it, each returned sample's session beside
 * it (the second flush must not write over the first one's sessions). */
TEST(WriterHistoryDriverBatchWrite, AMultiChannelEndKeepsEveryFlushedBatchSession)
{
    constexpr int32_t kSessions = 3;
    BatchStand st;
    st.property.batch.maxSamples = 2;
    ASSERT_NE(st.create(kSessions), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(st.driver), 0);
    int flushNeeded = 0;
    int32_t reason = 0;
    ASSERT_EQ(st.write(1, &flushNeeded, &reason), 1);
    ASSERT_EQ(st.write(2, &flushNeeded, &reason), 1);
    EXPECT_EQ(flushNeeded, 1);
    void *out[2 * kSessions] = {};
    int32_t sessions[2 * kSessions];
    std::fill(std::begin(sessions), std::end(sessions), -7);
    uint32_t count = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_endCoherentChanges(st.driver, &reason, out, &count, sessions),
              1);
    ASSERT_LE(count, static_cast<uint32_t>(2 * kSessions));
    for (uint32_t i = 0; i < count; ++i) st.batches.push_back(static_cast<Sample *>(out[i]));
    EXPECT_EQ(st.driver->coherentSetOpen, 0);
    /* the full batch (session 0, two writes) first, then the marker in
     * every session */
    ASSERT_EQ(count, static_cast<uint32_t>(1 + kSessions));
    EXPECT_EQ(st.batches[0]->batchStatus->sampleCount, 2);
    std::vector<int32_t> markerSessions;
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sessions[i], st.batches[i]->sessionIndex);
        if (i > 0) markerSessions.push_back(sessions[i]);
    }
    EXPECT_EQ(sessions[0], 0);
    std::sort(markerSessions.begin(), markerSessions.end());
    EXPECT_EQ(markerSessions, (std::vector<int32_t>{0, 1, 2}));
    for (uint32_t i = count; i < 2 * kSessions; ++i) EXPECT_EQ(sessions[i], -7) << i;
}

/* A batching writer of three channels keeps one batch per channel: each
 * write goes into the batches of the channels whose filter takes it
 * (its session list in the group), a dispose into every channel's, and
 * the flush closes one batch per channel that holds samples. A new
 * instance no channel takes is not registered and nothing is stored. */
TEST(WriterHistoryDriverBatchWrite, AMultiChannelWriterBatchesEachSampleOnItsChannels)
{
    g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
    constexpr int32_t kChannels = ThreeChannels::kCount;
    BatchStand st;
    useSerializedKeys(st);
    ThreeChannels channels(channelTakesValue);
    channels.install(&st.property);
    ASSERT_NE(st.create(kChannels), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
    int flushNeeded = 0;
    int32_t reason = 0;
    {
        WarningCapture log;
        ASSERT_EQ(st.write(9, &flushNeeded, &reason), 1) << log.text();
        EXPECT_TRUE(log.contains("Sample discarded (no matching sessions)")) << log.text();
    }
    PRESWriterHistoryDriverInstanceHandle handle;
    void *instance = nullptr;
    uint32_t nine = 9;
    PRESWriterHistoryDriver_lookupInstance(st.driver, &nine, &handle);
    {
        LogCapture quiet;
        EXPECT_NE(PRESWriterHistoryDriver_getInstance(st.driver, &nine, &handle, &instance, 1), 1)
            << "no instance for a sample no channel takes";
    }
    for (uint32_t v : {1u, 2u, 4u}) ASSERT_EQ(st.write(v, &flushNeeded, &reason), 1) << v;
    ASSERT_EQ(
        st.write(1, &flushNeeded, &reason, nullptr, nullptr, 0, WRITERHISTORY_SAMPLE_KIND_DISPOSE),
        1);
    ASSERT_EQ(st.flush(&reason), 1) << reason;
    /* channel 0 holds the dispose only, 1 the writes of 1 and 4 and the
     * dispose, 2 the write of 2 and the dispose */
    std::vector<std::pair<int32_t, int32_t>> perSession; /* session, samples */
    for (Sample *b : st.batches) {
        perSession.emplace_back(b->sessionIndex, b->batchStatus->sampleCount);
    }
    std::sort(perSession.begin(), perSession.end());
    EXPECT_EQ(perSession, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 3}, {2, 2}}));
    /* one virtual sequence number per write, shared by its channels */
    for (Sample *b : st.batches) {
        SCOPED_TRACE(b->sessionIndex);
        const int64_t first = sn64(b->virtualSn);
        EXPECT_EQ(b->sessionIndex == 0 ? 4 : b->sessionIndex == 1 ? 1 : 2, first);
    }
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

/* The end of a coherent set of a writer that answers topic queries goes
 * into its live sessions' batches only, as the history puts a marker of
 * a writer that does not batch: the answers' session (the last) holds
 * answers alone, so it gets no batch of the marker. Without channels the
 * live session is 0, with three channels they are 0 to 2. */
TEST(WriterHistoryDriverBatchWrite, AMarkerLeavesTheTopicQueryAnswersSessionOut)
{
    struct Case {
        const char *name;
        bool channels;
        std::vector<int32_t> markerSessions;
    } cases[] = {
        {"one live session", false, {0}},
        {"three channels", true, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BatchStand st;
        st.property.batch.maxSamples = 10;
        st.property.historyProperty.lastSessionIsVolatile = 1;
        ThreeChannels channels(channelTakesValue);
        if (c.channels) channels.install(&st.property);
        const int32_t sessionCount = static_cast<int32_t>(c.markerSessions.size()) + 1;
        ASSERT_NE(st.create(sessionCount), nullptr);
        ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
        ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(st.driver), 0);
        int flushNeeded = 0;
        int32_t reason = 0;
        ASSERT_EQ(st.write(0, &flushNeeded, &reason), 1); /* session 0 (channel 0) */
        void *out[8] = {};
        int32_t sessions[8];
        std::fill(std::begin(sessions), std::end(sessions), -7);
        uint32_t count = 0;
        ASSERT_EQ(
            PRESWriterHistoryDriver_endCoherentChanges(st.driver, &reason, out, &count, sessions),
            1);
        ASSERT_LE(count, 8u);
        std::vector<int32_t> flushedSessions;
        for (uint32_t i = 0; i < count; ++i) {
            st.batches.push_back(static_cast<Sample *>(out[i]));
            flushedSessions.push_back(sessions[i]);
        }
        std::sort(flushedSessions.begin(), flushedSessions.end());
        EXPECT_EQ(flushedSessions, c.markerSessions);
        for (Sample *b : st.batches) {
            SCOPED_TRACE(b->sessionIndex);
            /* the write and the marker in session 0, the marker elsewhere */
            EXPECT_EQ(b->batchStatus->sampleCount, b->sessionIndex == 0 ? 2 : 1);
        }
    }
}

/* The seconds of each sample's source timestamp as a reader of a
 * (little-endian) batch of plain writes takes them: an entry with the
 * timestamp flag carries its own, every other one takes the one before,
 * the first the batch's. */
std::vector<int32_t> sampleSeconds(const Sample *batch)
{
    const auto *list = static_cast<const uint8_t *>(batch->batchSampleInfo[0].pointer);
    std::vector<int32_t> seconds;
    int32_t sec = batch->sourceTimestamp.sec;
    size_t at = 4;
    for (int32_t k = 0; k < batch->batchStatus->sampleCount; ++k) {
        const uint8_t flags = list[at + 1];
        EXPECT_EQ(flags & PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS, 0) << k;
        if (flags & PRES_WRITERHISTORYDRIVER_BATCH_FLAG_TIMESTAMP) {
            uint32_t word = 0;
            for (int i = 3; i >= 0; --i) word = word << 8 | list[at + 8 + static_cast<size_t>(i)];
            sec = static_cast<int32_t>(word);
        }
        seconds.push_back(sec);
        at += 4 + static_cast<size_t>(list[at + 2] | list[at + 3] << 8);
    }
    return seconds;
}

/* A batching writer of three channels with a finite lifespan and a zero
 * timestamp resolution: each
 * channel's batch gives each of its samples the timestamp it was written
 * with, whatever the other channels' batches took between its writes
 * (the second sample of channel 0 and the first of channel 2 come after
 * channel 1 took the same newer timestamp). */
TEST(WriterHistoryDriverBatchWrite, EachChannelsBatchCarriesItsSamplesTimestamps)
{
    BatchStand st;
    st.property.batch.maxSamples = 10;
    st.property.batch.sourceTimestampResolution = {0, 0}; /* every later one its own */
    st.property.lifespan = {100, 0};
    ThreeChannels channels(channelTakesValue);
    channels.install(&st.property);
    ASSERT_NE(st.create(ThreeChannels::kCount), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
    const JIXNtpTime ten = {10, 0}, twenty = {20, 0};
    struct Write {
        uint32_t value; /* channel value % 3 takes it */
        const JIXNtpTime *stamp;
    } writes[] = {{0, &ten}, {1, &twenty}, {3, &twenty}, {2, &twenty}};
    int flushNeeded = 0;
    int32_t reason = 0;
    for (const Write &w : writes) {
        ASSERT_EQ(st.write(w.value, &flushNeeded, &reason, w.stamp), 1) << w.value;
    }
    ASSERT_EQ(st.flush(&reason), 1) << reason;
    ASSERT_EQ(st.flushed, 3u);
    std::vector<std::pair<int32_t, std::vector<int32_t>>> perSession;
    for (Sample *b : st.batches) perSession.emplace_back(b->sessionIndex, sampleSeconds(b));
    std::sort(perSession.begin(), perSession.end());
    const std::vector<std::pair<int32_t, std::vector<int32_t>>> expected = {
        {0, {10, 20}}, {1, {20}}, {2, {20}}};
    EXPECT_EQ(perSession, expected);
}

/* A batching writer with a finite lifespan and a zero timestamp
 * resolution gives the history each
 * sample's own reception time, from which its lifespan runs: every
 * sample of the flushed batch's group has the time of its write, a
 * partial batch's as a full one's (the times are the writes' own, the
 * last one included, whose write fills the batch). */
TEST(WriterHistoryDriverBatchWrite, EachBatchedSampleKeepsItsReceptionTime)
{
    struct Case {
        const char *name;
        int32_t maxSamples;
        uint32_t writes;
    } cases[] = {
        {"a partial batch", 10, 2},
        {"a full batch", 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BatchStand st;
        st.property.batch.maxSamples = c.maxSamples;
        st.property.batch.sourceTimestampResolution = {0, 0}; /* every later one its own */
        st.property.lifespan = {100, 0};
        ASSERT_NE(st.make(), nullptr);
        int flushNeeded = 0;
        int32_t reason = 0;
        std::vector<std::pair<JIXNtpTime, JIXNtpTime>> around; /* each write's clock readings */
        for (uint32_t v = 1; v <= c.writes; ++v) {
            const JIXNtpTime stamp = {static_cast<int32_t>(10 * v), 0}; /* newer each time */
            JIXNtpTime before = {0, 0}, after = {0, 0};
            st.clock->getTime(st.clock, &before);
            ASSERT_EQ(st.write(v, &flushNeeded, &reason, &stamp), 1) << v;
            st.clock->getTime(st.clock, &after);
            around.emplace_back(before, after);
        }
        ASSERT_EQ(st.flush(&reason), 1) << reason;
        ASSERT_EQ(st.flushed, 1u);
        const Sample *batch = st.batches[0];
        ASSERT_EQ(batch->entryCount, 1u) << "one group";
        const auto *entry = static_cast<const WriterHistoryMemoryEntry *>(batch->entries[0]);
        ASSERT_EQ(entry->sampleCount, static_cast<int32_t>(c.writes));
        size_t k = 0;
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&entry->virtualSampleInfos);
             n != nullptr; n = REDAInlineListNode_getNext(n), ++k) {
            ASSERT_LT(k, around.size());
            const JIXNtpTime added =
                WriterHistoryMemory_virtualSampleInfoOf(const_cast<REDAInlineListNode *>(n))
                    ->addTime;
            EXPECT_LE(JIXNtpTime_compare(around[k].first, added), 0) << k;
            EXPECT_LE(JIXNtpTime_compare(added, around[k].second), 0) << k;
        }
        EXPECT_EQ(k, around.size());
    }
}

/* A keyed writer's disposal carries the instance's key in the batch's
 * byte order, as the samples' data: in a big-endian batch as in a
 * little-endian one, the disposal of 5 after the write of 5 gives the
 * data 5 twice, each in that order. */
TEST(WriterHistoryDriverBatchWrite, ADisposalsKeyFollowsTheBatchsByteOrder)
{
    g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
    for (int endianness : {-1, 0}) {
        const bool little = endianness != 0;
        SCOPED_TRACE(little ? "little" : "big");
        BatchStand st;
        useSerializedKeys(st);
        st.property.historyEndianness = endianness;
        ASSERT_NE(st.make(), nullptr);
        int flushNeeded = 0;
        int32_t reason = 0;
        ASSERT_EQ(st.write(5, &flushNeeded, &reason), 1);
        ASSERT_EQ(st.write(5, &flushNeeded, &reason, nullptr, nullptr, 0,
                           WRITERHISTORY_SAMPLE_KIND_DISPOSE),
                  1);
        ASSERT_EQ(st.flush(&reason), 1) << reason;
        ASSERT_EQ(st.flushed, 1u);
        const Sample *batch = st.batches[0];
        std::vector<uint8_t> data = {0, static_cast<uint8_t>(little ? 1 : 0), 0, 0};
        append(data, word(5, little));
        append(data, word(5, little));
        ASSERT_EQ(batch->serializedData[0].buffer.length, static_cast<int32_t>(data.size()));
        EXPECT_EQ(bytes(batch->serializedData[0].buffer.pointer, data.size()), data);
    }
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

/* The stand-in value's key as a type writes and reads it with its
 * encapsulation header: the header's identifier selects the byte order. */
int serializeKeyInItsOrder(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream,
                           int encapsulation, uint16_t id, int body, void *)
{
    if (encapsulation && !JIXCdrStream_serializeEncapsulationHeader(stream, id)) return 0;
    return !body ||
           JIXCdrStream_serializePrimitiveArray(stream, sample, 1, JIX_CDR_PRIMITIVE_UNSIGNED_LONG);
}
int deserializeKeyInItsOrder(PRESTypePluginEndpointData, void **sample, int *, JIXCdrStream *stream,
                             int encapsulation, int body, void *)
{
    if (encapsulation && !JIXCdrStream_deserializeEncapsulationHeader(stream)) return 0;
    return !body || JIXCdrStream_deserializePrimitiveArray(stream, *sample, 1,
                                                           JIX_CDR_PRIMITIVE_UNSIGNED_LONG);
}

/* A disposal by instance handle alone (a writer's deletion disposes its
 * instances so) of a writer that serializes keys with disposals carries
 * the key the instance keeps, in the batch's byte order whatever the
 * order the instance keeps it in: the write of 5, then the disposal and
 * the disposal with unregistration of its handle without a key sample,
 * give the data 5 three times in the batch's order. */
TEST(WriterHistoryDriverBatchWrite, ADisposalByHandleCarriesTheInstancesKey)
{
    g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
    struct Case {
        const char *name;
        uint16_t encapsulation; /* the instance's key is kept in its order */
        int endianness;         /* the batch's */
    } cases[] = {
        {"little key, little batch", JIX_CDR_ENCAPSULATION_ID_CDR_LE, -1},
        {"little key, big batch", JIX_CDR_ENCAPSULATION_ID_CDR_LE, 0},
        {"big key, little batch", JIX_CDR_ENCAPSULATION_ID_CDR_BE, -1},
        {"big key, big batch", JIX_CDR_ENCAPSULATION_ID_CDR_BE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool little = c.endianness != 0;
        BatchStand st;
        useSerializedKeys(st);
        st.type.serializeKeyFnc = serializeKeyInItsOrder;
        st.type.deserializeKeyFnc = deserializeKeyInItsOrder;
        st.type.createSampleFnc = createValue;
        st.type.destroySampleFnc = destroyValue;
        st.property.historyEndianness = c.endianness;
        st.encapsulationIds[0] = c.encapsulation;
        ASSERT_NE(st.create(1, 1), nullptr);
        ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
        int flushNeeded = 0;
        int32_t reason = 0;
        ASSERT_EQ(st.write(5, &flushNeeded, &reason), 1);
        uint32_t five = 5;
        PRESWriterHistoryDriverInstanceHandle handle;
        PRESWriterHistoryDriver_lookupInstance(st.driver, &five, &handle);
        ASSERT_FALSE(PRESWriterHistoryDriverInstanceHandle_isNil(&handle));
        for (int32_t kind :
             {WRITERHISTORY_SAMPLE_KIND_DISPOSE, WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER}) {
            SCOPED_TRACE(kind);
            EXPECT_EQ(1, PRESWriterHistoryDriver_serializeSampleInBatch(
                             st.driver, &reason, nullptr, &flushNeeded, kind, -1, nullptr, nullptr,
                             nullptr, nullptr, &handle, nullptr, 0, 0, nullptr, nullptr))
                << reason;
        }
        ASSERT_EQ(st.flush(&reason), 1) << reason;
        ASSERT_EQ(st.flushed, 1u);
        const Sample *batch = st.batches[0];
        EXPECT_EQ(batch->batchStatus->sampleCount, 3);
        std::vector<uint8_t> data = {0, static_cast<uint8_t>(little ? 1 : 0), 0, 0};
        for (int k = 0; k < 3; ++k) append(data, word(5, little));
        const int32_t length = batch->serializedData[0].buffer.length;
        EXPECT_EQ(length, static_cast<int32_t>(data.size()));
        EXPECT_EQ(bytes(batch->serializedData[0].buffer.pointer,
                        std::min(data.size(), static_cast<size_t>(length))),
                  data);
    }
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

/* A keyed or keyless batching writer for the sweeps below: a user key of
 * two encapsulations (a key buffer each, the second longer) or none. */
void makeSweptStand(BatchStand &st, bool keyed)
{
    g_keyKind = keyed ? PRES_TYPEPLUGIN_USER_KEY : PRES_TYPEPLUGIN_NO_KEY;
    st.property.batch.maxSamples = 10;
    if (keyed) {
        st.encapsulationIds[1] = 3;
        st.type.serializeFnc = serializeTwiceForThree;
        st.type.serializeKeyFnc = serializeTwiceForThree;
        st.type.instanceToKeyHashFnc = keyHashOf;
    }
    ASSERT_NE(st.create(1, keyed ? 2 : 1), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
}

/* A batched write swept with allocation failures at every step, keyed and
 * keyless, opening the batch or joining one (a keyed write of another
 * instance takes a group of its own): a failed write returns 0 with a line
 * and leaves the writer's next number and the batch in progress as they
 * were; the same write then succeeds, and the flushed batch carries every
 * write once. */
TEST(WriterHistoryDriverBatchWrite, AllocationFailureSweepOfABatchedWrite)
{
    struct Case {
        const char *name;
        bool keyed;
        bool joining;
    } cases[] = {
        {"keyless, opening", false, false},
        {"keyless, joining", false, true},
        {"keyed, opening", true, false},
        {"keyed, joining", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (jixtest::AllocationFailureSweep sweep(c.name); sweep.next();) {
            BatchStand st;
            ASSERT_NO_FATAL_FAILURE(makeSweptStand(st, c.keyed));
            int flushNeeded = 0;
            int32_t reason = 0;
            if (c.joining) {
                ASSERT_EQ(st.write(5, &flushNeeded, &reason), 1);
            }
            const int64_t next = sn64(st.driver->ownVirtualWriter->nextSn);
            Sample *batch = static_cast<Sample *>(
                PRESWriterHistoryDriver_getBatchInProgress(st.driver, nullptr));
            std::vector<uint8_t> info;
            int32_t data[2] = {};
            if (batch != nullptr) {
                info = bytes(batch->batchSampleInfo[0].pointer, batch->batchSampleInfo[0].size);
                for (int i = 0; i < st.driver->encapsulationCount; ++i) {
                    data[i] = batch->serializedData[i].buffer.length;
                }
            }
            WarningCapture log; /* the history's refusals are warnings */
            sweep.arm();
            const int ok = st.write(6, &flushNeeded, &reason);
            if (sweep.disarm()) {
                ASSERT_EQ(ok, 1) << reason;
            } else {
                EXPECT_EQ(ok, 0) << "step " << sweep.step();
                EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
                EXPECT_EQ(sn64(st.driver->ownVirtualWriter->nextSn), next)
                    << "step " << sweep.step();
                if (batch != nullptr) {
                    EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(st.driver, nullptr),
                              batch);
                    EXPECT_EQ(bytes(batch->batchSampleInfo[0].pointer, info.size()), info)
                        << "step " << sweep.step();
                    for (int i = 0; i < st.driver->encapsulationCount; ++i) {
                        EXPECT_EQ(batch->serializedData[i].buffer.length, data[i])
                            << "step " << sweep.step();
                    }
                }
                ASSERT_EQ(st.write(6, &flushNeeded, &reason), 1)
                    << "step " << sweep.step() << ": " << reason;
            }
            EXPECT_EQ(sn64(st.driver->ownVirtualWriter->nextSn), next + 1);
            ASSERT_EQ(st.flush(&reason), 1) << "step " << sweep.step() << ": " << reason;
            ASSERT_EQ(st.flushed, 1u);
            const Sample *flushed = st.batches[0];
            const int samples = c.joining ? 2 : 1;
            EXPECT_EQ(flushed->batchStatus->sampleCount, samples) << "step " << sweep.step();
            std::vector<uint8_t> expected = {0, 1, 0, 0};
            if (c.joining) append(expected, word(5, true));
            append(expected, word(6, true));
            ASSERT_EQ(flushed->serializedData[0].buffer.length,
                      static_cast<int32_t>(expected.size()))
                << "step " << sweep.step();
            EXPECT_EQ(bytes(flushed->serializedData[0].buffer.pointer, expected.size()), expected);
        }
    }
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

/* A flush of a batch of two groups (keyed: two instances) or one swept
 * with allocation failures at every step: a failed flush returns 0 and the
 * batch stays in progress; the flush then repeated hands over one batch
 * with both writes. */
TEST(WriterHistoryDriverBatchWrite, AllocationFailureSweepOfAFlush)
{
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        for (jixtest::AllocationFailureSweep sweep("flush"); sweep.next();) {
            BatchStand st;
            ASSERT_NO_FATAL_FAILURE(makeSweptStand(st, keyed));
            int flushNeeded = 0;
            int32_t reason = 0;
            ASSERT_EQ(st.write(5, &flushNeeded, &reason), 1);
            ASSERT_EQ(st.write(6, &flushNeeded, &reason), 1);
            WarningCapture log; /* the history's refusals are warnings */
            sweep.arm();
            const int ok = st.flush(&reason);
            if (sweep.disarm()) {
                ASSERT_EQ(ok, 1) << reason;
            } else {
                EXPECT_EQ(ok, 0) << "step " << sweep.step();
                EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
                EXPECT_NE(PRESWriterHistoryDriver_getBatchInProgress(st.driver, nullptr), nullptr)
                    << "step " << sweep.step();
                ASSERT_EQ(st.flush(&reason), 1) << "step " << sweep.step() << ": " << reason;
            }
            ASSERT_EQ(st.flushed, 1u) << "step " << sweep.step();
            ASSERT_EQ(st.batches.size(), 1u) << "step " << sweep.step();
            EXPECT_EQ(st.batches[0]->batchStatus->sampleCount, 2) << "step " << sweep.step();
            std::vector<uint8_t> expected = {0, 1, 0, 0};
            append(expected, word(5, true));
            append(expected, word(6, true));
            ASSERT_EQ(st.batches[0]->serializedData[0].buffer.length,
                      static_cast<int32_t>(expected.size()));
            EXPECT_EQ(bytes(st.batches[0]->serializedData[0].buffer.pointer, expected.size()),
                      expected);
        }
    }
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

/* The end of a coherent set of two keyed writes (two groups) in one
 * batch, swept with allocation failures at every step: a failed end
 * returns 0 with a line and leaves either the set open with the batch as
 * it was (the end repeated then succeeds) or the set closed with its
 * marker in the batch (a flush then hands it over); either way the one
 * batch handed over is the one a run without failures hands over. */
TEST(WriterHistoryDriverBatchWrite, AllocationFailureSweepOfACoherentSetsEnd)
{
    /* What one end did (swept when a sweep is given): its result, whether
     * it left the set open and logged, and the bytes of the batch handed
     * over in the end. */
    struct Outcome {
        int ok = 0;
        bool open = false;
        std::vector<uint8_t> batch;
        bool logged = false;
    };
    auto run = [](jixtest::AllocationFailureSweep *sweep) {
        Outcome o;
        BatchStand st;
        makeSweptStand(st, true);
        int flushNeeded = 0;
        int32_t reason = 0;
        EXPECT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(st.driver), 0);
        EXPECT_EQ(st.write(5, &flushNeeded, &reason), 1);
        EXPECT_EQ(st.write(6, &flushNeeded, &reason), 1);
        void *out[4] = {};
        uint32_t count = 0;
        {
            WarningCapture log;
            if (sweep != nullptr) sweep->arm();
            o.ok = PRESWriterHistoryDriver_endCoherentChanges(st.driver, &reason, out, &count,
                                                              nullptr);
            if (sweep != nullptr && sweep->disarm()) sweep = nullptr;
            o.logged = !log.text().empty();
        }
        for (uint32_t i = 0; i < count; ++i) st.batches.push_back(static_cast<Sample *>(out[i]));
        o.open = st.driver->coherentSetOpen != 0;
        if (!o.ok) {
            EXPECT_EQ(count, 0u);
            if (o.open) {
                EXPECT_EQ(PRESWriterHistoryDriver_endCoherentChanges(st.driver, &reason, out,
                                                                     &count, nullptr),
                          1)
                    << reason;
                for (uint32_t i = 0; i < count; ++i) {
                    st.batches.push_back(static_cast<Sample *>(out[i]));
                }
            } else {
                EXPECT_EQ(st.flush(&reason), 1) << reason;
            }
        }
        EXPECT_EQ(st.driver->coherentSetOpen, 0);
        EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(st.driver, nullptr), nullptr);
        EXPECT_EQ(st.batches.size(), 1u);
        for (const Sample *b : st.batches) {
            for (int i = 0; i < 2; ++i) {
                append(o.batch, bytes(b->batchSampleInfo[i].pointer, b->batchSampleInfo[i].size));
                append(o.batch, bytes(b->serializedData[i].buffer.pointer,
                                      static_cast<size_t>(b->serializedData[i].buffer.length)));
            }
        }
        return o;
    };
    const Outcome reference = run(nullptr);
    ASSERT_EQ(reference.ok, 1);
    ASSERT_FALSE(reference.batch.empty());
    for (jixtest::AllocationFailureSweep sweep("end of a coherent set"); sweep.next();) {
        const int step = sweep.step();
        const Outcome o = run(&sweep);
        if (o.ok == 0) {
            EXPECT_TRUE(o.logged) << "step " << step;
        }
        EXPECT_EQ(o.batch, reference.batch) << "step " << step << (o.open ? " open" : " closed");
    }
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

/* A batching writer's batches number their samples on from the last
 * batch, also after coherent sets: a set's marker takes one writer
 * number, an empty set's end (its history stores no marker) none, so the
 * next batch's first writer number follows the last one given. */
TEST(WriterHistoryDriverBatchWrite, BatchesNumberOnWithoutAGapAfterAnEmptySet)
{
    BatchStand st;
    st.property.batch.maxSamples = 10;
    ASSERT_NE(st.make(), nullptr);
    int flushNeeded = 0;
    int32_t reason = 0;
    uint32_t value = 1;
    int64_t expected = whdtest::sn64(st.driver->ownVirtualWriter->nextSn);
    const int setWrites[] = {-1, 0, 0, 2, 0, -1, 1};
    for (int writes : setWrites) {
        SCOPED_TRACE(testing::Message() << "set of " << writes);
        if (writes >= 0) {
            ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(st.driver), 0);
            for (int i = 0; i < writes; ++i) ASSERT_EQ(st.write(value++, &flushNeeded, &reason), 1);
            void *out[4] = {};
            uint32_t count = 0;
            ASSERT_EQ(PRESWriterHistoryDriver_endCoherentChanges(st.driver, &reason, out, &count,
                                                                 nullptr),
                      1);
            ASSERT_EQ(count, writes == 0 ? 0u : 1u);
            for (uint32_t i = 0; i < count; ++i) {
                /* given back at once: the next set's marker waits for it */
                EXPECT_EQ(whdtest::sn64(static_cast<Sample *>(out[i])->virtualSn), expected);
                PRESWriterHistoryDriver_finish(st.driver, out[i], nullptr);
            }
            if (writes > 0) expected += writes + 1;
        }
        EXPECT_EQ(whdtest::sn64(st.driver->ownVirtualWriter->nextSn), expected);
        ASSERT_EQ(st.write(value++, &flushNeeded, &reason), 1);
        ASSERT_EQ(st.flush(), 1);
        ASSERT_EQ(st.flushed, 1u);
        EXPECT_EQ(whdtest::sn64(st.batches.back()->virtualSn), expected);
        ++expected;
    }
}

}  // namespace
