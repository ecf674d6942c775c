/* A writer's serialization buffers as the in-memory history takes them
 * for its writes: a type whose endpoint data lends buffers from its
 * per-encapsulation pools and heap, written through the driver with
 * samples below, at and above the pool threshold, with and without a
 * limit on the heap buffers, and by writers of a real service delivering
 * to the readers of a second facade over UDP on 127.0.0.1. Every stored
 * payload must fit the buffer it was written into, a sample refused for
 * lack of room is reported to the writer, and no buffer stays lent once
 * the history is gone. */
#include "PsWriterWriteFixture.h"
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/TypePluginDefault.h"
#include "presentation/TypePluginTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <string>
#include <vector>

namespace {

using whdtest::Stand;

/* A sample is its serialized size, encapsulation header included; the
 * type's largest sample is g_maxSize octets (5000 unless a test says). A
 * writer offering a second encapsulation (kSecond) writes a sample in it
 * in at most g_maxSecond octets, its size clamped to that. */
uint32_t g_maxSize = 5000;
uint32_t g_maxSecond = 5000;
constexpr uint16_t kSecond = JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE;

uint32_t sizeIn(uint16_t id, uint32_t size)
{
    return id == kSecond && size > g_maxSecond ? g_maxSecond : size;
}
uint32_t maxSizeOf(PRESTypePluginEndpointData, int, uint16_t id, uint32_t)
{
    return sizeIn(id, g_maxSize);
}
uint32_t minSizeOf(PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 8; }
uint32_t sizeOf(PRESTypePluginEndpointData, int, uint16_t id, uint32_t, const void *sample)
{
    return sizeIn(id, *static_cast<const uint32_t *>(sample));
}
int serializeOctets(PRESTypePluginEndpointData, const void *sample, JIXCdrStream *stream,
                    int serializeEncapsulation, uint16_t id, int serializeSample, void *)
{
    if (serializeEncapsulation && !JIXCdrStream_serializeEncapsulationHeader(stream, id)) return 0;
    if (!serializeSample) return 1;
    const uint32_t size = sizeIn(id, *static_cast<const uint32_t *>(sample));
    for (uint32_t i = 4; i < size; ++i) {
        const uint8_t octet = static_cast<uint8_t>(i);
        if (!JIXCdrStream_serializeOctet(stream, &octet)) return 0;
    }
    return 1;
}
void *createSample() { return new uint32_t(0); }
void destroySample(void *sample) { delete static_cast<uint32_t *>(sample); }

/* The int32 header before a buffer the pool lent (a heap block has its
 * size there). */
constexpr int32_t kPool = -1;

/* The batch settings of a batching writer. */
struct Batching {
    int32_t maxSamples;
    int32_t maxDataBytes;
    int enforceMaxDataBytes;
};

/* A driver over the in-memory history (KEEP_ALL, so the written samples
 * keep their buffers) whose type lends the buffers of data; batching with
 * the settings of batching when given; offering kSecond, then CDR, when
 * encapsulationCount is 2. */
struct Writer {
    explicit Writer(const jixtest::Properties &props, const Batching *batching = nullptr,
                    int32_t encapsulationCount = 1)
            : stand(false)
    {
        PRESTypePlugin &type = stand.type;
        type.getSerializedSampleMaxSizeFnc = maxSizeOf;
        type.getSerializedSampleMinSizeFnc = minSizeOf;
        type.getSerializedSampleSizeFnc = sizeOf;
        type.serializeFnc = serializeOctets;
        type.getBufferFnc = PRESTypePluginDefaultEndpointData_getBuffer;
        type.returnBufferFnc = PRESTypePluginDefaultEndpointData_returnBuffer;
        info = jixtest::endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, props);
        encapsulations[0].id = encapsulationCount == 2 ? kSecond : JIX_CDR_ENCAPSULATION_ID_CDR_LE;
        encapsulations[1].id = JIX_CDR_ENCAPSULATION_ID_CDR_LE;
        info.encapsulationCount = encapsulationCount;
        info.encapsulations = encapsulations;
        if (batching != nullptr) {
            info.batchEnabled = 1;
            info.maxSamplesPerBatch = batching->maxSamples;
            info.maxDataBytesPerBatch = batching->maxDataBytes;
            info.enforceMaxDataBytes = batching->enforceMaxDataBytes;
            info.initialBatches = 1;
            info.maxBatches = -1;
            stand.property.sendWindowSize = 0;
            stand.property.batch.enable = 1;
            stand.property.batch.maxSamples = batching->maxSamples;
            stand.property.batch.maxDataBytes = batching->maxDataBytes;
            stand.property.batch.enforceMaxDataBytes = batching->enforceMaxDataBytes;
        }
        data = PRESTypePluginDefaultEndpointData_new(nullptr, &info, createSample, destroySample,
                                                     nullptr, nullptr);
        if (data == nullptr || !PRESTypePluginDefaultEndpointData_createWriterPool(
                                   data, &info, maxSizeOf, nullptr, sizeOf, nullptr)) {
            return;
        }
        stand.property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        for (int i = 0; i < 4; ++i) {
            stand.firstAvailable[i] = {7, 7};
            stand.firstNonReclaimable[i] = {7, 7};
            stand.ids[i] = i;
        }
        stand.last = {7, 7};
        stand.driver = PRESWriterHistoryDriver_new(
            stand.firstAvailable, &stand.last, stand.firstNonReclaimable, &stand.property,
            &stand.guid, &stand.guid, &stand.groupInfo, nullptr, nullptr,
            stand.writerProperties.get(), &type, data, whdtest::kMemory, stand.plugin, 1, stand.ids,
            stand.clock, stand.clock, encapsulationCount, encapsulations, nullptr, stand.context,
            stand.area, nullptr);
        if (stand.driver != nullptr && PRESWriterHistoryDriver_enable(stand.driver, nullptr) == 1) {
            stand.driver->smallestSendWindow = 0;
        }
    }
    ~Writer()
    {
        PRESWriterHistoryDriver_delete(stand.driver);
        stand.driver = nullptr;
        PRESTypePluginDefaultEndpointData_delete(data);
    }

    /* What one write stored: its payload length and the int32 header of
     * the buffer it is in (-1 a pool buffer, else the heap block's size). */
    struct Stored {
        int ok;
        int32_t reason;
        int32_t length;
        int32_t header;
    };
    Stored write(uint32_t size)
    {
        Stored out = {0, 0, -1, 0};
        void *samples[4] = {};
        uint32_t count = 0;
        JIXNtpTime ts = {1, 0};
        out.ok = PRESWriterHistoryDriver_addWrite(stand.driver, &out.reason, nullptr, samples,
                                                  &count, 1, nullptr, nullptr, &size, nullptr, &ts,
                                                  0, 0, nullptr, nullptr);
        if (count > 0) {
            const REDABuffer &b =
                static_cast<WriterHistorySessionSample *>(samples[0])->serializedData[0].buffer;
            out.length = b.length;
            if (b.pointer != nullptr) std::memcpy(&out.header, b.pointer - 4, 4);
        }
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(PRESWriterHistoryDriver_finish(stand.driver, samples[i], nullptr), 1);
        }
        return out;
    }

    /* Serializes samples of sizes in batches, each in the current batch or,
     * when that is full, flushed into the next one; returns every batch
     * flushed, the last included. */
    std::vector<WriterHistorySessionSample *> batchAll(const std::vector<uint32_t> &sizes,
                                                       const char *name)
    {
        std::vector<WriterHistorySessionSample *> batches;
        auto flush = [&]() {
            void *out[4] = {};
            int32_t sessions[4] = {};
            uint32_t count = 0;
            EXPECT_EQ(PRESWriterHistoryDriver_flush(stand.driver, nullptr, nullptr, nullptr, out,
                                                    &count, sessions, nullptr, 1, nullptr),
                      1)
                << name;
            for (uint32_t i = 0; i < count; ++i) {
                batches.push_back(static_cast<WriterHistorySessionSample *>(out[i]));
            }
        };
        for (uint32_t size : sizes) {
            PRESWriterHistoryDriverInstanceHandle nil;
            std::memset(&nil, 0, sizeof nil);
            nil.keyHash.length = 16;
            int written = 0;
            for (int attempt = 0; attempt < 2 && !written; ++attempt) {
                int flushNeeded = 0;
                int32_t reason = 0;
                LogCapture log;
                written = PRESWriterHistoryDriver_serializeSampleInBatch(
                    stand.driver, &reason, nullptr, &flushNeeded, 0, -1, nullptr, nullptr,
                    nullptr, &size, &nil, nullptr, 0, 0, nullptr, nullptr);
                if (!written) {
                    EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_BATCH_FULL)
                        << name << ", " << size << ": " << log.text();
                    flush();
                }
            }
            EXPECT_EQ(written, 1) << name << ", " << size;
        }
        flush();
        return batches;
    }

    /* The payload octets of encapsulation i in batch, checked to lie
     * within the buffer the type lent it. */
    int32_t payloadIn(const WriterHistorySessionSample *batch, int32_t i, const char *name) const
    {
        const REDABuffer &b = batch->serializedData[i].buffer;
        int32_t header = 0;
        std::memcpy(&header, b.pointer - 4, 4);
        const int32_t capacity =
            header == kPool ? REDAFastBufferPool_getBufferSize(data->pools->writerPools[i]) - 4
                         : header - 4;
        EXPECT_LE(b.length, capacity) << name << ", encapsulation " << i;
        return b.length - 4;
    }

    /* Buffers of the pool that are out of it. */
    int32_t poolBuffersLent() const
    {
        REDAFastBufferPool *pool = data->pools->writerPools[0];
        if (pool == nullptr) return 0;
        REDAFastBufferPoolInfo poolInfo;
        REDAFastBufferPool_getInfo(pool, &poolInfo);
        return poolInfo.inUseCount;
    }

    Stand stand;
    PRESTypePluginEndpointInfo info;
    PRESTypePluginEncapsulationInfo encapsulations[2] = {};
    PRESTypePluginDefaultEndpointData *data = nullptr;
};

TEST(TypePluginWriterBuffersTest, EveryWriteFitsTheBufferItIsSerializedInto)
{
    struct Write {
        uint32_t size;
        int ok;
        int32_t header; /* kPool, or the heap block's size */
    };
    const struct {
        const char *name;
        const char *threshold;
        const char *heapLimit;
        std::vector<Write> writes;
    } cases[] = {
        {"threshold 1000: pooled up to 1004 octets, heap beyond",
         "1000",
         nullptr,
         {{1003, 1, kPool}, {1004, 1, kPool}, {1005, 1, 1012}, {4999, 1, 5004}, {5000, 1, 5004}}},
        {"threshold 0: every sample on the heap",
         "0",
         nullptr,
         {{8, 1, 12}, {1005, 1, 1012}, {5000, 1, 5004}}},
        {"no threshold: every sample pooled", nullptr, nullptr, {{8, 1, kPool}, {5000, 1, kPool}}},
        {"a heap limit of 6016 octets: the block one octet over it is refused",
         "1000",
         "6016",
         {{5000, 1, 5004}, {1004, 1, kPool}, {1013, 0, 0}, {1005, 1, 1012}, {1005, 0, 0}}},
    };
    for (const auto &c : cases) {
        jixtest::Properties props;
        if (c.threshold != nullptr) {
            props.add(PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, c.threshold);
        }
        if (c.heapLimit != nullptr) {
            props.add(PRES_TYPEPLUGIN_PROPERTY_DYNAMIC_MEMORY_MAX_BYTES, c.heapLimit);
        }
        {
            Writer w(props);
            ASSERT_NE(w.stand.driver, nullptr) << c.name;
            int32_t heapInUse = 0;
            for (const Write &write : c.writes) {
                const std::string what = std::string(c.name) + ", " + std::to_string(write.size);
                LogCapture log;
                const Writer::Stored s = w.write(write.size);
                EXPECT_EQ(s.ok, write.ok) << what << ": " << log.text();
                if (!write.ok) {
                    EXPECT_EQ(s.reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_OUT_OF_RESOURCES)
                        << what;
                    continue;
                }
                /* the payload, padded to 4 octets, within its buffer */
                EXPECT_EQ(s.length, static_cast<int32_t>((write.size + 3) & ~3u)) << what;
                EXPECT_EQ(s.header, write.header) << what;
                if (s.header != kPool) {
                    EXPECT_LE(s.length + 4, s.header) << what;
                    heapInUse += s.header;
                }
            }
            if (c.heapLimit != nullptr) {
                EXPECT_EQ(w.data->pools->dynamicMemoryInUse[0], heapInUse) << c.name;
            }
            EXPECT_GT(w.poolBuffersLent() + heapInUse, 0) << c.name << ": the history holds them";
            PRESWriterHistoryDriver_delete(w.stand.driver);
            w.stand.driver = nullptr;
            EXPECT_EQ(w.poolBuffersLent(), 0) << c.name;
            EXPECT_EQ(w.data->pools->dynamicMemoryInUse[0], 0) << c.name;
        }
    }
}

/* A batching writer's batches are filled up to what its history allows,
 * which it takes from the type's largest sample rounded to 4 octets:
 * the batch buffers the type lends hold that much whatever the pool
 * threshold (a threshold below the largest sample, or none at all with
 * every buffer on the heap), and every sample written lands whole in a
 * batch within its buffer. */
TEST(TypePluginWriterBuffersTest, BatchesFitTheBufferTheyAreFilledIn)
{
    const struct {
        const char *name;
        const char *threshold;
        uint32_t maxSize;
        Batching batching;
    } cases[] = {
        {"threshold 100, four samples a batch", "100", 5000, {4, -1, 0}},
        {"threshold 100, 100 data octets not enforced", "100", 5000, {-1, 100, 0}},
        {"no pool, four samples a batch", "0", 5000, {4, -1, 0}},
        {"no pool, 100 data octets not enforced", "0", 5000, {-1, 100, 0}},
        {"no pool, largest sample 4997, 100 data octets not enforced", "0", 4997, {-1, 100, 0}},
        {"no threshold, 6000 data octets enforced", nullptr, 5000, {-1, 6000, 1}},
    };
    for (const auto &c : cases) {
        g_maxSize = c.maxSize;
        jixtest::Properties props;
        if (c.threshold != nullptr) {
            props.add(PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, c.threshold);
        }
        Writer w(props, &c.batching);
        ASSERT_NE(w.stand.driver, nullptr) << c.name;
        const std::vector<uint32_t> sizes = {2000, 2000, c.maxSize, 8, 2001, c.maxSize, 1000};
        int32_t payload = 0;
        for (WriterHistorySessionSample *batch : w.batchAll(sizes, c.name)) {
            payload += w.payloadIn(batch, 0, c.name);
            EXPECT_EQ(PRESWriterHistoryDriver_finish(w.stand.driver, batch, nullptr), 1);
        }
        int32_t expected = 0;
        for (uint32_t size : sizes) expected += static_cast<int32_t>((size - 4 + 3) & ~3u);
        EXPECT_EQ(payload, expected) << c.name << ": every sample whole in a batch";
    }
    g_maxSize = 5000;
}

/* Every allocation of a run of writes below, at and above the threshold
 * (pool buffers, heap blocks, the history's records) failing in turn:
 * each write succeeds or fails whole, and once the history is gone no
 * pool buffer is lent and no heap block counted. */
TEST(TypePluginWriterBuffersTest, AllocationFailureSweepOfWritesLeavesNoBufferLent)
{
    for (const char *threshold : {"1000", "0"}) {
        for (jixtest::AllocationFailureSweep sweep("writes"); sweep.next();) {
            jixtest::Properties props;
            props.add(PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, threshold);
            props.add(PRES_TYPEPLUGIN_PROPERTY_DYNAMIC_MEMORY_MAX_BYTES, "20000");
            Writer w(props);
            ASSERT_NE(w.stand.driver, nullptr) << threshold;
            LogCapture quiet;
            sweep.arm();
            int written = 1;
            for (uint32_t size : {100u, 1004u, 1005u, 5000u}) written &= w.write(size).ok;
            if (sweep.disarm()) {
                EXPECT_EQ(written, 1) << threshold;
            }
            PRESWriterHistoryDriver_delete(w.stand.driver);
            w.stand.driver = nullptr;
            EXPECT_EQ(w.poolBuffersLent(), 0) << threshold << ", step " << sweep.step();
            EXPECT_EQ(w.data->pools->dynamicMemoryInUse[0], 0)
                << threshold << ", step " << sweep.step();
        }
    }
}

/* A writer offering two encapsulations whose largest samples differ
 * (5000 octets in CDR, 2000 in the second) has a batch buffer of each
 * encapsulation's own size, while its history takes the limit of a batch
 * from the larger: each sample goes into every encapsulation's batch only
 * when it fits that encapsulation's buffer, else the batch is full and the
 * sample starts the next one, whole in both. */
TEST(TypePluginWriterBuffersTest, EveryEncapsulationsBatchFitsItsOwnBuffer)
{
    const struct {
        const char *name;
        const char *threshold;
        Batching batching;
    } cases[] = {
        {"no pool, 100 data octets not enforced", "0", {-1, 100, 0}},
        {"threshold 100, 100 data octets not enforced", "100", {-1, 100, 0}},
        {"no pool, 3000 data octets not enforced", "0", {-1, 3000, 0}},
        {"no pool, four samples a batch", "0", {4, -1, 0}},
        {"no threshold, 6000 data octets enforced", nullptr, {-1, 6000, 1}},
    };
    g_maxSecond = 2000;
    for (const auto &c : cases) {
        jixtest::Properties props;
        if (c.threshold != nullptr) {
            props.add(PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, c.threshold);
        }
        Writer w(props, &c.batching, 2);
        ASSERT_NE(w.stand.driver, nullptr) << c.name;
        const std::vector<uint32_t> sizes = {8, 2000, 5000, 8, 2001, 5000, 1000, 1500, 1500};
        int32_t payload[2] = {};
        for (WriterHistorySessionSample *batch : w.batchAll(sizes, c.name)) {
            for (int32_t i = 0; i < 2; ++i) payload[i] += w.payloadIn(batch, i, c.name);
            EXPECT_EQ(PRESWriterHistoryDriver_finish(w.stand.driver, batch, nullptr), 1);
        }
        for (int32_t i = 0; i < 2; ++i) {
            int32_t expected = 0;
            for (uint32_t size : sizes) {
                const uint16_t id = w.encapsulations[i].id;
                expected += static_cast<int32_t>((sizeIn(id, size) - 4 + 3) & ~3u);
            }
            EXPECT_EQ(payload[i], expected)
                << c.name << ", encapsulation " << i << ": every sample whole in a batch";
        }
    }
    g_maxSecond = 5000;
}

/* A form serialized on demand from the instance's key alone asks for a
 * buffer of the key's length: pooled up to the threshold, a heap block of
 * that length beyond it or without a pool, and given back whole. */
TEST(TypePluginWriterBuffersTest, AKeyAloneIsSerializedIntoABufferOfItsLength)
{
    const struct {
        const char *threshold;
        int32_t keyLength;
        int32_t header; /* kPool, or the heap block's size */
    } cases[] = {
        {"0", 20, 28},         {"0", 2001, 2012},    {"1000", 20, kPool},
        {"1000", 1004, kPool}, {"1000", 1005, 1012}, {nullptr, 2001, kPool},
    };
    for (const auto &c : cases) {
        const std::string what = std::string(c.threshold != nullptr ? c.threshold : "none") +
                                 ", key of " + std::to_string(c.keyLength);
        jixtest::Properties props;
        if (c.threshold != nullptr) {
            props.add(PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, c.threshold);
        }
        props.add(PRES_TYPEPLUGIN_PROPERTY_DYNAMIC_MEMORY_MAX_BYTES, "8000");
        Writer w(props);
        ASSERT_NE(w.stand.driver, nullptr) << what;
        std::vector<char> octets(static_cast<size_t>(c.keyLength), 0x5A);
        const REDABuffer key = {c.keyLength, octets.data()};
        REDABuffer buffer = {0, nullptr};
        LogCapture log;
        ASSERT_EQ(PRESWriterHistoryDriver_serializeSample(w.stand.driver, nullptr, &buffer, nullptr,
                                                          &key, 1, nullptr),
                  1)
            << what << ": " << log.text();
        EXPECT_EQ(buffer.length, (c.keyLength + 3) & ~3) << what;
        EXPECT_EQ(std::memcmp(buffer.pointer, octets.data(), octets.size()), 0) << what;
        int32_t header = 0;
        std::memcpy(&header, buffer.pointer - 4, 4);
        EXPECT_EQ(header, c.header) << what;
        EXPECT_GT(w.poolBuffersLent() + w.data->pools->dynamicMemoryInUse[0], 0) << what;
        EXPECT_EQ(PRESWriterHistoryDriver_returnSerializationBuffer(w.stand.driver, nullptr,
                                                                    &buffer, 1, nullptr),
                  1)
            << what;
        EXPECT_EQ(w.poolBuffersLent(), 0) << what;
        EXPECT_EQ(w.data->pools->dynamicMemoryInUse[0], 0) << what;
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * The same buffers on the write road: writers of a real service whose type
 * lends buffers from its endpoint data, delivering over UDP. */

namespace {

/* The writers' endpoint data: made with pools by the endpoint attach, and
 * what each held in heap buffers when it was detached. */
std::vector<int32_t> g_heapInUseAtDetach;

PRESTypePluginEndpointData attachPooledEndpoint(PRESTypePluginParticipantData,
                                                const PRESTypePluginEndpointInfo *info, int, void *)
{
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
        nullptr, info, createSample, destroySample, nullptr, nullptr);
    if (data == nullptr) return nullptr;
    if (!PRESTypePluginDefaultEndpointData_createWriterPool(data, info, whdtest::maxSizeOf, nullptr,
                                                            whdtest::sizeOfValue, nullptr)) {
        PRESTypePluginDefaultEndpointData_delete(data);
        return nullptr;
    }
    ++g_attached;
    return data;
}

void detachPooledEndpoint(PRESTypePluginEndpointData endpointData)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    g_heapInUseAtDetach.push_back(data->pools->dynamicMemoryInUse[0]);
    PRESTypePluginDefaultEndpointData_delete(data);
    --g_attached;
}

class TypePluginWriterBuffersOverUdp : public PsWriterWriteCaptured {
protected:
    void adjustType(PRESTypePlugin *type) override
    {
        type->onEndpointAttached = attachPooledEndpoint;
        type->onEndpointDetached = detachPooledEndpoint;
        type->getBufferFnc = PRESTypePluginDefaultEndpointData_getBuffer;
        type->returnBufferFnc = PRESTypePluginDefaultEndpointData_returnBuffer;
    }
    /* The writers' records go in the tear-down: each endpoint data is
     * detached with no heap block still lent. */
    void TearDown() override
    {
        PsWriterWriteCaptured::TearDown();
        if (checkDetach) {
            EXPECT_EQ(g_heapInUseAtDetach, (std::vector<int32_t>{0, 0}));
        }
    }
    static void heapBuffers(PRESPsServiceWriterRW *rw)
    {
        keepAllWithQuickHeartbeats(rw);
        rw->qos.propertyList = *g_properties.get();
    }
    static inline whdtest::PropertyList g_properties;
    bool checkDetach = false;
};

/* Writers whose type keeps no pool (threshold 0) serialize every sample
 * into a heap block of the sample's size, within a heap limit: the
 * best-effort and the reliable reader get every sample, and the writers
 * give every block back before their endpoint data goes. */
TEST_F(TypePluginWriterBuffersOverUdp, WritersWithoutAPoolDeliverEverySample)
{
    g_heapInUseAtDetach.clear();
    g_properties = whdtest::PropertyList();
    g_properties.add(PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, "0");
    g_properties.add(PRES_TYPEPLUGIN_PROPERTY_DYNAMIC_MEMORY_MAX_BYTES, "4096");
    PRESPsWriter *be = enabledWriter(0x1002u, false, heapBuffers);
    ASSERT_NE(nullptr, be);
    PRESPsWriter *rel = enabledWriter(0x2002u, true, heapBuffers);
    ASSERT_NE(nullptr, rel);
    ASSERT_NO_FATAL_FAILURE(matchBoth(be, rel));
    std::vector<uint32_t> want;
    for (uint32_t v = 1; v <= 10; ++v) {
        int32_t reason = 0;
        LogCapture log;
        ASSERT_EQ(1, write(be, v, &reason)) << v << " " << std::hex << reason << log.text();
        ASSERT_EQ(1, write(rel, v, &reason)) << v << " " << std::hex << reason << log.text();
        want.push_back(v);
    }
    EXPECT_TRUE(eventually([&] { return received[1].count() == want.size(); },
                           std::chrono::milliseconds(30000)));
    EXPECT_EQ(want, received[1].sorted());
    EXPECT_TRUE(eventually([&] { return received[0].count() == want.size(); }));
    EXPECT_EQ(want, received[0].sorted());
    checkDetach = true;
}

}  // namespace
