/* A batching writer of a GUID-keyed type (no user key fields: the
 * instance's key is the GUID it was registered with) disposing an
 * instance: the disposal carries the serialized GUID as its key payload,
 * as the same disposal does without batching, and does not fail for want
 * of a key buffer. */
#include "WriterHistoryDriverTestSupport.h"

#include "writer_history/WriterHistorySessionManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace whdtest;

namespace {

using Sample = WriterHistorySessionSample;

/* The GUID key: the encapsulation header, then the GUID's 16 octets as
 * the registration hands them over. */
int serializeGuidKey(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream,
                     int serializeEncapsulation, uint16_t encapsulationId, int serializeKey, void *)
{
    if (serializeEncapsulation) {
        const uint8_t header[4] = {0, static_cast<uint8_t>(encapsulationId), 0, 0};
        if (!JIXCdrStream_serializePrimitiveArray(stream, header, 4, JIX_CDR_PRIMITIVE_OCTET))
            return 0;
    }
    if (!serializeKey) return 1;
    return JIXCdrStream_serializePrimitiveArray(stream, sample, 16, JIX_CDR_PRIMITIVE_OCTET);
}

struct GuidKeyStand : Stand {
    explicit GuidKeyStand(int batch) : Stand(false)
    {
        useValueType(&type);
        type.serializeKeyFnc = serializeGuidKey;
        g_keyKind = PRES_TYPEPLUGIN_GUID_KEY;
        property.sendWindowSize = 0;
        property.batch.enable = batch;
        property.batch.maxSamples = 3;
        property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
    }
    ~GuidKeyStand() { g_keyKind = PRES_TYPEPLUGIN_NO_KEY; }
};

bool holds(const REDABuffer &data, const MIGRtpsGuid &guid)
{
    if (data.pointer == nullptr || data.length < 16) return false;
    for (int32_t at = 0; at + 16 <= data.length; ++at) {
        if (std::memcmp(data.pointer + at, &guid, 16) == 0) return true;
    }
    return false;
}

/* A write, then a disposal by handle alone or with the application's
 * sample: the batch holds the disposal with the GUID as its key payload. */
TEST(WriterHistoryDriverBatchGuidKey, ABatchedDisposalCarriesTheGuidKey)
{
    for (bool withSample : {false, true}) {
        SCOPED_TRACE(withSample ? "disposal with a sample" : "disposal by handle");
        GuidKeyStand st(1);
        ASSERT_NE(st.create(), nullptr);
        ASSERT_EQ(PRESWriterHistoryDriver_enable(st.driver, nullptr), 1);
        MIGRtpsGuid guid{};
        guid.hostId = 0x01020304;
        guid.appId = 0x05060708;
        guid.instanceId = 0x090A0B0C;
        guid.objectId = 0x000001C1;
        PRESWriterHistoryDriverInstanceHandle handle{};
        int32_t reason = 0;
        ASSERT_EQ(PRESWriterHistoryDriver_registerInstanceX(st.driver, &reason, &handle, &guid,
                                                            nullptr, nullptr),
                  1);
        const uint32_t value = 7;
        for (int32_t kind : {WRITERHISTORY_SAMPLE_KIND_WRITE, WRITERHISTORY_SAMPLE_KIND_DISPOSE}) {
            SCOPED_TRACE(kind);
            const void *sample =
                kind == WRITERHISTORY_SAMPLE_KIND_WRITE || withSample ? &value : nullptr;
            int flushNeeded = 0;
            reason = 0;
            ASSERT_EQ(PRESWriterHistoryDriver_serializeSampleInBatch(
                          st.driver, &reason, nullptr, &flushNeeded, kind, -1, nullptr, nullptr,
                          nullptr, sample, &handle, nullptr, 0, 0, nullptr, nullptr),
                      1)
                << "reason " << reason;
        }
        void *out[1] = {};
        int32_t sessions[1] = {};
        uint32_t count = 0;
        ASSERT_EQ(PRESWriterHistoryDriver_flush(st.driver, nullptr, nullptr, nullptr, out, &count,
                                                sessions, nullptr, 1, nullptr),
                  1);
        ASSERT_EQ(count, 1u);
        auto *batch = static_cast<Sample *>(out[0]);
        EXPECT_EQ(batch->kind, WRITERHISTORY_SAMPLE_KIND_BATCH);
        EXPECT_TRUE(holds(batch->serializedData[0].buffer, guid))
            << "the disposal's key payload is the instance's GUID";
        PRESWriterHistoryDriver_finish(st.driver, batch, nullptr);
    }
}

}  // namespace
