/* The key buffers of a batching writer whose largest key is above the
 * buffer size threshold: the key pool's buffers are capped at the
 * threshold, and a group takes a heap buffer only for a sample whose
 * serialized size does not fit one. */
#include "WriterHistoryDriverTestSupport.h"

#include "platform/HeapTestSupport.h"
#include "support/LogCapture.h"
#include "writer_history/WriterHistorySessionManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace whdtest;

namespace {

/* A user key of up to 4 KiB (a bounded string, say), of which the
 * stand-in type writes a uint32. */
uint32_t largeKeySizeOf(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 4096; }
int keyHashOf(PRESTypePluginEndpointData, MIGRtpsKeyHash *key, const void *sample)
{
    std::memset(key->value, 0, sizeof key->value);
    std::memcpy(key->value, sample, 4);
    key->length = 16;
    return 1;
}
/* A sample of 8 octets, except value kBig: 200. */
constexpr uint32_t kBig = 0xB16;
uint32_t sizeOf(PRESTypePluginEndpointData, int, uint16_t, uint32_t, const void *sample)
{
    return *static_cast<const uint32_t *>(sample) == kBig ? 200 : 8;
}

struct KeyStand : Stand {
    KeyStand() : Stand(false)
    {
        useValueType(&type);
        g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
        type.getSerializedKeyMaxSizeFnc = largeKeySizeOf;
        type.getSerializedSampleSizeFnc = sizeOf;
        type.serializeKeyFnc = serializeValue;
        type.instanceToKeyHashFnc = keyHashOf;
        property.sendWindowSize = 0;
        property.bufferSizeThreshold = 64;
        property.batch.enable = 1;
        property.batch.maxSamples = 10;
        property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
    }
    ~KeyStand() { g_keyKind = PRES_TYPEPLUGIN_NO_KEY; }
    int change(uint32_t value, int32_t kind, int32_t *reason)
    {
        PRESWriterHistoryDriverInstanceHandle nil;
        std::memset(&nil, 0, sizeof nil);
        nil.keyHash.length = 16;
        int flushNeeded = 0;
        return PRESWriterHistoryDriver_serializeSampleInBatch(
            driver, reason, nullptr, &flushNeeded, kind, -1, nullptr, nullptr, nullptr, &value,
            &nil, nullptr, 0, 0, nullptr, nullptr);
    }
    /* Flushes the batch; returns its sample count and data (the loan
     * given back). */
    int flush(std::vector<uint32_t> *values)
    {
        void *out[1] = {};
        int32_t sessions[1] = {};
        uint32_t count = 0;
        int32_t reason = 0;
        if (!PRESWriterHistoryDriver_flush(driver, &reason, nullptr, nullptr, out, &count, sessions,
                                           nullptr, 1, nullptr) ||
            count != 1) {
            return -1;
        }
        auto *batch = static_cast<WriterHistorySessionSample *>(out[0]);
        const int samples = batch->batchStatus->sampleCount;
        const REDABuffer &data = batch->serializedData[0].buffer;
        values->assign(static_cast<size_t>(data.length > 4 ? (data.length - 4) / 4 : 0), 0);
        if (!values->empty()) std::memcpy(values->data(), data.pointer + 4, 4 * values->size());
        PRESWriterHistoryDriver_finish(driver, batch, nullptr);
        return samples;
    }
};

/* A batch of a write and a disposal of one instance makes the pools grow
 * (groups, capped key buffers). In the next batch the same write and a
 * disposal, a new group with the key as its payload, take everything from
 * the pools: the disposal takes nothing from the heap. A sample too large
 * for the capped key buffers takes a heap buffer of its own size and
 * carries its key. */
TEST(WriterHistoryDriverBatchKeyBuffer, ACappedPoolServesEverySampleThatFits)
{
    KeyStand st;
    ASSERT_NE(st.create(), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
    int32_t reason = 0;
    std::vector<uint32_t> values;
    ASSERT_EQ(st.change(5, WRITERHISTORY_SAMPLE_KIND_WRITE, &reason), 1) << reason;
    ASSERT_EQ(st.change(5, WRITERHISTORY_SAMPLE_KIND_DISPOSE, &reason), 1) << reason;
    ASSERT_EQ(st.flush(&values), 2);
    for (uint32_t value : {5u, kBig}) {
        SCOPED_TRACE(value);
        LogCapture log;
        ASSERT_EQ(st.change(value, WRITERHISTORY_SAMPLE_KIND_WRITE, &reason), 1)
            << reason << " " << log.text();
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
        const int ok = st.change(value, WRITERHISTORY_SAMPLE_KIND_DISPOSE, &reason);
        const int untouched = JIXOsapiHeapTestSupport_failurePending();
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        if (value != kBig) {
            EXPECT_EQ(ok, 1) << reason << " " << log.text();
            EXPECT_EQ(untouched, 1) << "the disposal's key buffer came from the heap";
        } else {
            /* its key buffer is the one allocation, which failed */
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(untouched, 0);
            EXPECT_TRUE(log.contains("serializeKey")) << log.text();
            EXPECT_EQ(st.change(value, WRITERHISTORY_SAMPLE_KIND_DISPOSE, &reason), 1)
                << reason << " " << log.text();
        }
        /* each write's value, then its disposal's key without its header */
        EXPECT_EQ(st.flush(&values), 2);
        EXPECT_EQ(values, (std::vector<uint32_t>{value, value}));
    }
}

/* A key of 96 octets after its header: the value 24 times. */
int serializeLongKey(PRESTypePluginEndpointData e, const void *sample, JIXCdrStream *stream,
                     int serializeEncapsulation, uint16_t encapsulationId, int serializeKey,
                     void *qos)
{
    /* the header as the value's */
    if (!serializeValue(e, sample, stream, serializeEncapsulation, encapsulationId, 0, qos)) {
        return 0;
    }
    for (int k = 0; serializeKey && k < 24; ++k) {
        if (!JIXCdrStream_serializePrimitiveArray(stream, sample, 1,
                                                  JIX_CDR_PRIMITIVE_UNSIGNED_LONG)) {
            return 0;
        }
    }
    return 1;
}
uint32_t longSampleSizeOf(PRESTypePluginEndpointData, int, uint16_t, uint32_t, const void *)
{
    return 104;
}

/* A disposal by instance handle alone (as a writer's deletion disposes
 * its instances) carries the key its instance keeps: one longer than the
 * capped key buffers gets a buffer of its own length instead of failing
 * for want of room. */
TEST(WriterHistoryDriverBatchKeyBuffer, ADisposalByHandleOfALongKeyCarriesIt)
{
    KeyStand st;
    st.type.serializeKeyFnc = serializeLongKey;
    st.type.getSerializedSampleSizeFnc = longSampleSizeOf;
    ASSERT_NE(st.create(), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
    int32_t reason = 0;
    ASSERT_EQ(st.change(5, WRITERHISTORY_SAMPLE_KIND_WRITE, &reason), 1) << reason;
    uint32_t five = 5;
    PRESWriterHistoryDriverInstanceHandle handle;
    PRESWriterHistoryDriver_lookupInstance(st.driver, &five, &handle);
    ASSERT_FALSE(PRESWriterHistoryDriverInstanceHandle_isNil(&handle));
    int flushNeeded = 0;
    LogCapture log;
    EXPECT_EQ(PRESWriterHistoryDriver_serializeSampleInBatch(
                  st.driver, &reason, nullptr, &flushNeeded, WRITERHISTORY_SAMPLE_KIND_DISPOSE, -1,
                  nullptr, nullptr, nullptr, nullptr, &handle, nullptr, 0, 0, nullptr, nullptr),
              1)
        << reason << " " << log.text();
    std::vector<uint32_t> values;
    EXPECT_EQ(st.flush(&values), 2);
    /* the write's value, then the key without its header */
    EXPECT_EQ(values, std::vector<uint32_t>(25, 5u));
}

}  // namespace
