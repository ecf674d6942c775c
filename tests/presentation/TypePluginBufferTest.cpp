/* Writer serialization buffers: the per-encapsulation properties, the
 * buffer-size arithmetic, the pools and heap blocks a writer gets buffers
 * from, the CDR pool threshold and the key-hash stream, with allocation
 * failure sweeps over their construction. */
#include "presentation/TypePluginDefault.h"

#include "presentation/TypePluginTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using jixtest::endpointInfo;
using jixtest::Properties;

/* A sample is its serialized size; the type's maximal size is g_maxSize. */
uint32_t g_maxSize = 5000;

// Stands in as the type's maximal-size function. The checks pin the arguments a size function is
// called with: include set to 1 and a starting alignment of 0. The result goes back as uint32, so
// a test can report sizes that do not fit in int32.
uint32_t maxSize(PRESTypePluginEndpointData, int include, uint16_t, uint32_t alignment)
{
    EXPECT_EQ(include, 1);
    EXPECT_EQ(alignment, 0u);
    return g_maxSize;
}

// Reads the size straight out of the sample, so a pointer to a plain uint32_t serves as a sample
// of that many octets. This lets a test pick the requested size without building real data.
uint32_t sampleSize(PRESTypePluginEndpointData, int include, uint16_t, uint32_t alignment,
                    const void *sample)
{
    EXPECT_EQ(include, 1);
    EXPECT_EQ(alignment, 0u);
    return *static_cast<const uint32_t *>(sample);
}

// The samples come from new, so destroySample must be the function paired with this one; free
// would not match the allocation.
void *createSample()
{
    return new uint32_t(0);
}

void destroySample(void *sample)
{
    delete static_cast<uint32_t *>(sample);
}

// Replaces a participant's encoded-size function in the tests for encoding. The fixed growth of
// 100 makes its effect easy to spot in the pool sizes, for example 5000 becoming 5100.
uint32_t encodedPlus100(PRESParticipant *, uint32_t size)
{
    return size + 100;
}

/* Reads the int32 header before a buffer of getBuffer. */
int32_t headerOf(const REDABuffer &buffer)
{
    // The four octets before the pointer tell where a buffer came from: -1 for a pool buffer,
    // otherwise the heap block's length plus these four octets, such as 2004 for a length of 2000.
    // The pointer must not be null here, so tests check for an empty buffer first when one is
    // possible.
    int32_t header;
    std::memcpy(&header, buffer.pointer - 4, 4);
    return header;
}

// Holds one writer at a time, built by makeWriter and released in TearDown. A test may call
// makeWriter repeatedly to go through several configurations, and may set participant beforehand
// to have the next writer created on it.
class TypePluginBufferTest : public ::testing::Test {
protected:
    // g_maxSize is a global that one test raises to almost 4 GiB, so it is set again before each
    // test of this fixture.
    void SetUp() override { g_maxSize = 5000; }
    void TearDown() override
    {
        // The endpoint data goes first because it may have been created on the participant. Both
        // pointers are still null in tests that never set them, so the two delete functions are
        // relied on to accept null.
        PRESTypePluginDefaultEndpointData_delete(data);
        PRESTypePluginDefaultParticipantData_delete(participant);
    }

    /* A writer's endpoint data with props and encapsulations (none: the
     * default). Returns: createWriterPool's result. */
    int makeWriter(const Properties &props, std::vector<uint16_t> ids = {},
                   bool withSizeFunction = true,
                   void (*adjust)(PRESTypePluginEndpointInfo *) = nullptr)
    {
        // Releases the writer of an earlier call, or nothing on the first call. Any buffer taken
        // from that writer has to be returned before this point.
        PRESTypePluginDefaultEndpointData_delete(data);
        encapsulations.clear();
        for (uint16_t id : ids) {
            PRESTypePluginEncapsulationInfo e = {};
            e.id = id;
            encapsulations.push_back(e);
        }
        info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, props);
        // info points into the member vector, not into ids, so the encapsulation array is still
        // there after this call returns. The vector must not be changed while info is in use.
        info.encapsulationCount = static_cast<int32_t>(encapsulations.size());
        info.encapsulations = encapsulations.data();
        // Runs after the defaults are filled in, so adjust can override any of them. It is a plain
        // function pointer, which is why the lambdas passed to it capture nothing.
        if (adjust != nullptr) adjust(&info);
        data = PRESTypePluginDefaultEndpointData_new(participant, &info, createSample,
                                                     destroySample, nullptr, nullptr);
        EXPECT_NE(data, nullptr);
        // A missing endpoint is already recorded as a failure by the check above; returning 0 only
        // keeps the null pointer away from createWriterPool.
        if (data == nullptr) return 0;
        // When this fails, data stays set and is released by the next makeWriter or by TearDown.
        // Tests that expect a failure therefore need no cleanup of their own.
        return PRESTypePluginDefaultEndpointData_createWriterPool(
            data, &info, maxSize, nullptr, withSizeFunction ? sampleSize : nullptr, nullptr);
    }

    /* Gets a buffer for a sample of size octets on encapsulation id. */
    REDABuffer get(uint32_t size, uint16_t id = 1)
    {
        REDABuffer buffer = {0, nullptr};
        // A true result does not promise a buffer: an exhausted pool or a reached memory limit
        // also gives true, with the buffer left at {0, NULL}. Callers that may hit this have to
        // look at the pointer.
        EXPECT_TRUE(PRESTypePluginDefaultEndpointData_getBuffer(data, &buffer, id, &size));
        return buffer;
    }

    // Takes a raw buffer from the pool and gives it straight back to learn its size, so the pool's
    // state is unchanged. The length includes the four header octets: it is 1008 where getBuffer
    // reports 1004. Returns 0 when no raw buffer can be had, as with a threshold of 0.
    int32_t poolBufferSize(uint16_t id = 1)
    {
        REDABuffer whole = {0, nullptr};
        if (!PRESTypePluginDefaultEndpointData_getPoolBuffer(data, &whole, id)) return 0;
        PRESTypePluginDefaultEndpointData_returnPoolBuffer(data, &whole, id);
        return whole.length;
    }

    PRESTypePluginDefaultParticipantData *participant = nullptr;
    PRESTypePluginDefaultEndpointData *data = nullptr;
    PRESTypePluginEndpointInfo info;
    // Storage behind info.encapsulations. It is rebuilt by each makeWriter call, after the
    // previous endpoint data has been deleted.
    std::vector<PRESTypePluginEncapsulationInfo> encapsulations;
};

TEST(TypePluginEncapsulationPropertyTest, ValuesPerEncapsulation)
{
    const uint16_t ids[2] = {0, 1};
    // A bare value applies to both ids, while pairs set only the ids they name and leave the
    // others at -1, unlimited. Numbers follow C prefixes, so 0x10 is 16 and 010 is 8, and text
    // after a bare number is ignored. A pair for an id outside the list, such as 3, is accepted
    // without effect, but an unknown name or an id beyond 16 bits, such as 70000, is an error.
    const struct {
        const char *text;
        int ok;
        int32_t v0, v1;
        const char *failure;
    } cases[] = {
        {"LENGTH_UNLIMITED", 1, -1, -1, nullptr},
        {"dds_length_unlimited", 1, -1, -1, nullptr},
        {"-1", 1, -1, -1, nullptr},
        {"0", 1, 0, 0, nullptr},
        {"1000", 1, 1000, 1000, nullptr},
        {"0x10", 1, 16, 16, nullptr},
        {"010", 1, 8, 8, nullptr},
        {"100 and more", 1, 100, 100, nullptr},
        {"-2", 0, 0, 0, "invalid encapsulation property value"},
        {"(DDS_ENCAPSULATION_ID_CDR_LE, 2048)", 1, -1, 2048, nullptr},
        {"(DDS_ENCAPSULATION_ID_CDR_BE, 1024), (DDS_ENCAPSULATION_ID_CDR_LE, 2048)", 1, 1024,
         2048, nullptr},
        {"(encapsulation_id_cdr_native,LENGTH_UNLIMITED) (0,0x20)", 1, 32, -1, nullptr},
        {"(3, 50)", 1, -1, -1, nullptr},
        {"(FOO, 1)", 0, 0, 0, "invalid encapsulation id"},
        {"(70000, 1)", 0, 0, 0, "invalid encapsulation id"},
        {"(1, abc)", 0, 0, 0, "invalid encapsulation property value"},
        {"(1)", 0, 0, 0, "invalid encapsulation property value"},
        {"(1, -2)", 0, 0, 0, "invalid encapsulation property value"},
    };
    for (const auto &c : cases) {
        Properties props({{"p", c.text, 0}});
        // Starts from 7, a value no row expects, so that an entry the function forgets to write
        // shows up as a mismatch.
        int32_t values[2] = {7, 7};
        int32_t found = -1;
        LogCapture log;
        EXPECT_EQ(PRESTypePlugin_getEncapsulationPropertyValueAsInt(values, &found, "p",
                                                                   &props.list, 2, ids),
                  c.ok)
            << c.text;
        // found tells whether the property is present, not whether it could be parsed, so it is 1
        // for the malformed rows too.
        EXPECT_EQ(found, 1) << c.text;
        if (c.ok) {
            EXPECT_EQ(values[0], c.v0) << c.text;
            EXPECT_EQ(values[1], c.v1) << c.text;
        } else {
            // A malformed value must be reported exactly once. The capture is created anew for
            // each row, so lines from earlier rows do not count.
            EXPECT_EQ(log.lines().size(), 1u) << c.text << ": " << log.text();
            EXPECT_TRUE(log.contains(std::string(c.failure) + "\n")) << c.text << log.text();
        }
    }
    // An absent property is a success: found becomes 0 and the values are still written, to the
    // unlimited default of -1.
    Properties none;
    int32_t values[2] = {7, 7};
    int32_t found = -1;
    EXPECT_TRUE(PRESTypePlugin_getEncapsulationPropertyValueAsInt(values, &found, "p",
                                                                  &none.list, 2, ids));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(values[0], -1);
    EXPECT_EQ(values[1], -1);
}

TEST_F(TypePluginBufferTest, PoolUpToTheThresholdHeapBeyond)
{
    Properties props({{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, "1000", 0}});
    ASSERT_TRUE(makeWriter(props));
    EXPECT_EQ(data->pools->encapsulationCount, 1);
    EXPECT_EQ(data->pools->encapsulationIds[0], 1) << "no list: encapsulation 1";
    // The threshold is the property value plus 4, so 1000 becomes 1004. Adding the four header
    // octets gives the pool buffer size of 1008.
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getEncapsulationPoolThreshold(data, 1), 1004);
    EXPECT_EQ(poolBufferSize(), 1008) << "1000 + 4 + 4";
    EXPECT_EQ(data->pools->dynamicMemoryMaxBytes[0], -1);

    const REDABuffer small = get(900);
    ASSERT_NE(small.pointer, nullptr);
    // A pooled buffer reports its full capacity, not the size asked for: 1008 less the header is
    // 1004, although the sample needs 900.
    EXPECT_EQ(small.length, 1004);
    EXPECT_EQ(headerOf(small), -1);
    const REDABuffer edge = get(1004);
    EXPECT_EQ(headerOf(edge), -1) << "a sample of the threshold itself is pooled";
    const REDABuffer large = get(2000);
    ASSERT_NE(large.pointer, nullptr);
    EXPECT_EQ(large.length, 2000);
    EXPECT_EQ(headerOf(large), 2004);
    // One octet above the threshold is enough to move to the heap. The length 1005 is rounded up
    // to 1008, and the header records 1008 + 4 = 1012.
    const REDABuffer odd = get(1005);
    EXPECT_EQ(odd.length, 1008) << "heap lengths round up to 8";
    EXPECT_EQ(headerOf(odd), 1012);
    // Writes the whole reported length of a heap and a pool buffer, so a block shorter than it
    // claims would be overrun here, where a memory checker can notice it.
    std::memset(large.pointer, 0xAB, static_cast<size_t>(large.length));
    std::memset(small.pointer, 0xAB, static_cast<size_t>(small.length));

    // Pool and heap buffers go back through the same call, so the caller does not have to remember
    // which kind it holds.
    REDABuffer buffers[] = {small, edge, large, odd};
    for (REDABuffer &b : buffers) PRESTypePluginDefaultEndpointData_returnBuffer(data, &b, 1);

    /* Without a sample, the buffer's length is the size. */
    REDABuffer bySize = {3000, nullptr};
    ASSERT_TRUE(PRESTypePluginDefaultEndpointData_getBuffer(data, &bySize, 1, nullptr));
    EXPECT_EQ(bySize.length, 3000);
    EXPECT_EQ(headerOf(bySize), 3004);
    PRESTypePluginDefaultEndpointData_returnBuffer(data, &bySize, 1);

    // Here the result is false, unlike the true with an empty buffer that an exhausted pool gives.
    // The threshold query answers -1 for such an id, the same value it gives for an unlimited one.
    REDABuffer unknown = {0, nullptr};
    EXPECT_FALSE(PRESTypePluginDefaultEndpointData_getBuffer(data, &unknown, 0, nullptr))
        << "an encapsulation the writer does not offer";
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getEncapsulationPoolThreshold(data, 0), -1);
}

/* A threshold above the type's largest sample leaves the pool buffers at
 * that largest size: a size beyond it, yet within the threshold, gets a
 * heap block of its own length, with or without a sample. */
TEST_F(TypePluginBufferTest, ASizeBeyondThePoolBuffersGetsAHeapBlock)
{
    Properties props({{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, "8000", 0}});
    ASSERT_TRUE(makeWriter(props));
    // The smaller of threshold and type size decides the pool buffers: the threshold is 8004, but
    // 5000 + 4 is 5004, which with the header makes 5008.
    EXPECT_EQ(poolBufferSize(), 5008) << "5000 + 4 + 4";
    const struct {
        const char *name;
        uint32_t size;
        bool withSample;
        int32_t length;
        int32_t header;
    } cases[] = {
        {"the largest sample, pooled", 5000, true, 5004, -1},
        {"a sample beyond the pool buffers", 6000, true, 6000, 6004},
        {"a size at the pool buffers, pooled", 5004, false, 5004, -1},
        {"a size beyond the pool buffers", 6000, false, 6000, 6004},
    };
    for (const auto &c : cases) {
        uint32_t sample = c.size;
        // The length is set in both kinds of row but matters as input only when no sample is
        // passed. With a sample the size function decides, and the length is overwritten on
        // return.
        REDABuffer b = {static_cast<int32_t>(c.size), nullptr};
        ASSERT_TRUE(PRESTypePluginDefaultEndpointData_getBuffer(data, &b, 1,
                                                                c.withSample ? &sample : nullptr))
            << c.name;
        ASSERT_NE(b.pointer, nullptr) << c.name;
        EXPECT_EQ(b.length, c.length) << c.name;
        EXPECT_EQ(headerOf(b), c.header) << c.name;
        std::memset(b.pointer, 0xAB, static_cast<size_t>(b.length));
        PRESTypePluginDefaultEndpointData_returnBuffer(data, &b, 1);
    }
}

TEST_F(TypePluginBufferTest, ThresholdZeroUnlimitedAndMalformed)
{
    Properties none({{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, "0", 0}});
    ASSERT_TRUE(makeWriter(none));
    // A threshold of 0 creates no pool at all, so even a small sample gets a heap block: 900
    // rounds up to 904 and the header holds 908.
    EXPECT_EQ(data->pools->writerPools[0], nullptr);
    EXPECT_EQ(poolBufferSize(), 0) << "no pool";
    REDABuffer b = get(900);
    EXPECT_EQ(b.length, 904);
    EXPECT_EQ(headerOf(b), 908);
    PRESTypePluginDefaultEndpointData_returnBuffer(data, &b, 1);

    for (const char *unlimited : {"LENGTH_UNLIMITED", "-1"}) {
        Properties props({{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, unlimited, 0}});
        // With an unlimited threshold the pool serves the buffers whatever a sample's size is, so
        // creation succeeds without a size function. A finite threshold without one is refused, as
        // FailingCreations checks.
        ASSERT_TRUE(makeWriter(props, {}, false)) << "no size function needed";
        EXPECT_EQ(poolBufferSize(), 5008) << unlimited << ": 5004 rounded to the alignment";
        // Asks for 0 octets and still gets a whole pool buffer of 5004, since pool buffers are not
        // cut to the request.
        REDABuffer any = {0, nullptr};
        ASSERT_TRUE(PRESTypePluginDefaultEndpointData_getBuffer(data, &any, 1, nullptr));
        EXPECT_EQ(any.length, 5004) << unlimited;
        EXPECT_EQ(headerOf(any), -1);
        PRESTypePluginDefaultEndpointData_returnBuffer(data, &any, 1);
    }

    Properties bad({{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, "-2", 0}});
    LogCapture log;
    EXPECT_FALSE(makeWriter(bad));
    EXPECT_TRUE(log.contains("error parsing property "
                             "'dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_"
                             "size'"))
        << log.text();
}

TEST_F(TypePluginBufferTest, PairsNameTheirEncapsulations)
{
    Properties props({{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE,
                       "(DDS_ENCAPSULATION_ID_CDR_LE, 2048)", 0}});
    // The pair names only encapsulation 1. Encapsulation 0 stays unlimited and its pool takes the
    // type's full size, while encapsulation 1 gets 2048 + 4 as threshold and 2056 as buffer size.
    ASSERT_TRUE(makeWriter(props, {0, 1}));
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getEncapsulationPoolThreshold(data, 0), -1);
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getEncapsulationPoolThreshold(data, 1), 2052);
    EXPECT_EQ(poolBufferSize(0), 5008);
    EXPECT_EQ(poolBufferSize(1), 2056);
    // The same sample size lands in different places: 4000 fits the unlimited pool of
    // encapsulation 0 but exceeds 2052 on encapsulation 1. Pools are kept per encapsulation, so
    // each buffer is returned with the id it was taken for.
    REDABuffer onBe = get(4000, 0);
    REDABuffer onLe = get(4000, 1);
    EXPECT_EQ(headerOf(onBe), -1);
    EXPECT_EQ(headerOf(onLe), 4004);
    PRESTypePluginDefaultEndpointData_returnBuffer(data, &onBe, 0);
    PRESTypePluginDefaultEndpointData_returnBuffer(data, &onLe, 1);
}

TEST_F(TypePluginBufferTest, FailingCreations)
{
    const char *const initialName = PRES_TYPEPLUGIN_PROPERTY_POOL_INITIAL_BUFFERS;
    const char *const maxName = PRES_TYPEPLUGIN_PROPERTY_POOL_MAX_BUFFERS;
    // Each row breaks one rule of the configuration or sits right at its edge: a dynamic limit of
    // 4999 is refused for a largest sample of 5000, and 5000 is accepted. An explicit maximum of
    // -1 is refused, while maxSamples of 0 counts as unlimited.
    const struct {
        const char *name;
        std::vector<PRESTypePluginAttribute> props;
        bool sizeFunction;
        void (*adjust)(PRESTypePluginEndpointInfo *);
        const char *failure; /* NULL: the creation succeeds */
    } cases[] = {
        {"threshold without a size function",
         {{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, "100", 0}}, false, nullptr,
         "!create writer buffer pool (getSerializedSampleSizeFnc not provided but "
         "bufferPoolThreshold != UNLIMITED)"},
        {"dynamic limit below the maximal size",
         {{PRES_TYPEPLUGIN_PROPERTY_DYNAMIC_MEMORY_MAX_BYTES, "4999", 0}}, true, nullptr,
         "invalid inconsistent writer dynamic buffer memory limit (cannot be smaller than "
         "serializesSampleMaxSize)"},
        {"dynamic limit equal to it",
         {{PRES_TYPEPLUGIN_PROPERTY_DYNAMIC_MEMORY_MAX_BYTES, "5000", 0}}, true, nullptr, nullptr},
        {"batch of 0 octets", {}, true,
         [](PRESTypePluginEndpointInfo *i) {
             i->batchEnabled = 1;
             i->maxDataBytesPerBatch = 0;
         },
         "!create writer buffer pool (inconsistent batch dimension values)"},
        {"initial buffers 0", {{initialName, "0", 0}}, true, nullptr,
         "inconsistent value: dds.data_writer.history.memory_manager.fast_pool.pool_initial_"
         "buffers"},
        {"max buffers -1 given", {{maxName, "-1", 0}}, true, nullptr,
         "invalid inconsistent writer fast buffer memory limit (cannot be smaller than "
         "initial_sample)"},
        {"max buffers below initial", {{initialName, "5", 0}, {maxName, "3", 0}}, true, nullptr,
         "invalid inconsistent writer fast buffer memory limit"},
        {"max samples -5", {}, true, [](PRESTypePluginEndpointInfo *i) { i->maxSamples = -5; },
         "inconsistent value: dds.data_writer.history.memory_manager.fast_pool.pool_max_buffers"},
        {"max samples below initial", {}, true,
         [](PRESTypePluginEndpointInfo *i) {
             i->initialSamples = 5;
             i->maxSamples = 3;
         },
         "inconsistent values: "
         "dds.data_writer.history.memory_manager.fast_pool.pool_initial_buffers and "
         "dds.data_writer.history.memory_manager.fast_pool.pool_max_buffers"},
        {"max samples 0 is unlimited", {}, true,
         [](PRESTypePluginEndpointInfo *i) { i->maxSamples = 0; }, nullptr},
        {"batch counts at the top of int32", {}, true,
         [](PRESTypePluginEndpointInfo *i) {
             i->batchEnabled = 1;
             i->maxSamplesPerBatch = 1;
             i->initialBatches = 1;
             // The pool's maximum is maxBatches + 1, which does not fit in int32 for this value.
             // The creation must still succeed instead of tripping over a wrapped, negative
             // maximum.
             i->maxBatches = INT32_MAX;
         },
         nullptr},
    };
    for (const auto &c : cases) {
        Properties props(c.props);
        LogCapture log;
        const int ok = makeWriter(props, {}, c.sizeFunction, c.adjust);
        if (c.failure == nullptr) {
            EXPECT_TRUE(ok) << c.name << ": " << log.text();
            continue;
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(log.contains(c.failure)) << c.name << ": " << log.text();
    }

    Properties props;
    std::vector<uint16_t> nine(9, 1);
    LogCapture log;
    EXPECT_FALSE(makeWriter(props, nine)) << "at most 8 encapsulations";
}

TEST_F(TypePluginBufferTest, ExhaustedPoolsAndLimitsGiveAnEmptyBuffer)
{
    // Initial and maximal counts of 1 keep the pool from growing, so the second request finds it
    // empty while the first buffer is out.
    Properties small({{PRES_TYPEPLUGIN_PROPERTY_POOL_INITIAL_BUFFERS, "1", 0},
                      {PRES_TYPEPLUGIN_PROPERTY_POOL_MAX_BUFFERS, "1", 0}});
    ASSERT_TRUE(makeWriter(small));
    REDABuffer first = get(10);
    ASSERT_NE(first.pointer, nullptr);
    REDABuffer second = get(10);
    EXPECT_EQ(second.pointer, nullptr) << "the pool is exhausted: true with {0, NULL}";
    EXPECT_EQ(second.length, 0);
    PRESTypePluginDefaultEndpointData_returnBuffer(data, &first, 1);
    // Proves that the returned buffer is handed out again and that the earlier exhaustion left no
    // lasting failure.
    first = get(10);
    EXPECT_NE(first.pointer, nullptr);
    PRESTypePluginDefaultEndpointData_returnBuffer(data, &first, 1);

    // A threshold of 0 sends the requests to the heap, where the dynamic-memory limit applies. The
    // amount in use counts headers: two blocks of 2004 give 4008, and a third would make 6012,
    // beyond 5000. Returning one block brings it to 2004 and makes room again.
    Properties limited({{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, "0", 0},
                        {PRES_TYPEPLUGIN_PROPERTY_DYNAMIC_MEMORY_MAX_BYTES, "5000", 0}});
    ASSERT_TRUE(makeWriter(limited));
    REDABuffer a = get(2000), b = get(2000);
    ASSERT_NE(a.pointer, nullptr);
    ASSERT_NE(b.pointer, nullptr);
    EXPECT_EQ(data->pools->dynamicMemoryInUse[0], 4008);
    REDABuffer c = get(2000);
    EXPECT_EQ(c.pointer, nullptr) << "past the dynamic-memory limit";
    PRESTypePluginDefaultEndpointData_returnBuffer(data, &a, 1);
    EXPECT_EQ(data->pools->dynamicMemoryInUse[0], 2004);
    c = get(2000);
    EXPECT_NE(c.pointer, nullptr);
    PRESTypePluginDefaultEndpointData_returnBuffer(data, &b, 1);
    PRESTypePluginDefaultEndpointData_returnBuffer(data, &c, 1);
    EXPECT_EQ(data->pools->dynamicMemoryInUse[0], 0);
}

TEST_F(TypePluginBufferTest, BatchesEncodingOdbcAndCounts)
{
    Properties props;
    ASSERT_TRUE(makeWriter(props, {}, true, [](PRESTypePluginEndpointInfo *i) {
        i->batchEnabled = 1;
        i->maxSamplesPerBatch = 4;
        i->initialBatches = 1;
        i->maxBatches = 2;
    }));
    // Each sample counts as 4996 octets in a batch, 4 less than its maximal size of 5000. Those 4
    // octets are added once for the whole batch: 4 * 4996 + 4 is the length 19988, and the header
    // makes the pool buffer 19992.
    EXPECT_EQ(data->pools->batchBufferSizes[0], 4996 * 4);
    EXPECT_EQ(poolBufferSize(), 4996 * 4 + 8);
    REDAFastBufferPoolInfo pool;
    REDAFastBufferPool_getInfo(data->pools->writerPools[0], &pool);
    EXPECT_EQ(pool.allocatedCount, 2) << "initialBatches + 1";
    EXPECT_EQ(pool.maximal, 3) << "maxBatches + 1";
    // The sample is far larger than the buffer, yet the size is not consulted for a batching
    // writer. The buffer received has the batch's fixed length.
    REDABuffer batch = get(100000);
    EXPECT_EQ(headerOf(batch), -1) << "batches always come from the pool";
    EXPECT_EQ(batch.length, 4996 * 4 + 4);
    PRESTypePluginDefaultEndpointData_returnBuffer(data, &batch, 1);

    ASSERT_TRUE(makeWriter(props, {}, true, [](PRESTypePluginEndpointInfo *i) {
        i->batchEnabled = 1;
        i->maxDataBytesPerBatch = 100;
        i->enforceMaxDataBytes = 0;
        i->initialBatches = 1;
        i->maxBatches = -1;
    }));
    // The limit of 100 octets is not enforced here, so the buffer grows to hold one sample of
    // 4996. With enforceMaxDataBytes set, the limit wins and the size stays 100.
    EXPECT_EQ(data->pools->batchBufferSizes[0], 4996) << "a batch holds one whole sample";
    ASSERT_TRUE(makeWriter(props, {}, true, [](PRESTypePluginEndpointInfo *i) {
        i->batchEnabled = 1;
        i->maxDataBytesPerBatch = 100;
        i->enforceMaxDataBytes = 1;
        i->initialBatches = 1;
        i->maxBatches = -1;
    }));
    EXPECT_EQ(data->pools->batchBufferSizes[0], 100);

    /* The encoded size of a participant with authentication. */
    Properties odbcProps({{PRES_TYPEPLUGIN_PROPERTY_HISTORY_PLUGIN_NAME,
                           PRES_TYPEPLUGIN_ODBC_HISTORY_PLUGIN_NAME, 0},
                          {PRES_TYPEPLUGIN_PROPERTY_ODBC_SAMPLE_CACHE_INIT_SIZE, "6", 0}});
    // The history plugin and cache size are set on the participant here, and the writers made
    // below inherit them unless their own properties say otherwise.
    participant = PRESTypePluginDefaultParticipantData_new(&odbcProps.list);
    ASSERT_NE(participant, nullptr);
    participant->getEncodedSerializedSampleSizeFnc = encodedPlus100;
    ASSERT_TRUE(makeWriter(props));
    EXPECT_EQ(poolBufferSize(), 5100 + 4) << "5000 rounded to 4, plus 100";
    REDAFastBufferPool_getInfo(data->pools->writerPools[0], &pool);
    EXPECT_EQ(pool.allocatedCount, 7) << "the ODBC cache size + 1";
    EXPECT_EQ(pool.maximal, -1);
    // The endpoint's own cache size takes precedence over the participant's 6. Being negative it
    // counts as 0, and the extra buffer makes it 1.
    Properties ownCache({{PRES_TYPEPLUGIN_PROPERTY_ODBC_SAMPLE_CACHE_INIT_SIZE, "-3", 0}});
    ASSERT_TRUE(makeWriter(ownCache));
    REDAFastBufferPool_getInfo(data->pools->writerPools[0], &pool);
    EXPECT_EQ(pool.allocatedCount, 1) << "negative endpoint cache size as 0, + 1";
    // The endpoint's plugin name overrides the participant's, so the cache size of 6 no longer
    // applies. The initial count of 3 is taken as given, without the extra buffer that the cache
    // size gets.
    Properties notOdbc({{PRES_TYPEPLUGIN_PROPERTY_HISTORY_PLUGIN_NAME, "other", 0},
                        {PRES_TYPEPLUGIN_PROPERTY_POOL_INITIAL_BUFFERS, "3", 0}});
    ASSERT_TRUE(makeWriter(notOdbc));
    REDAFastBufferPool_getInfo(data->pools->writerPools[0], &pool);
    EXPECT_EQ(pool.allocatedCount, 3) << "the endpoint's history is not ODBC";
    EXPECT_EQ(pool.maximal, 4);
}

TEST_F(TypePluginBufferTest, SizesAbove2GiBFailInsteadOfShrinking)
{
    Properties props;
    LogCapture log;
    // As a signed 32-bit number this size would be -16, so the sizes have to be checked before
    // they are narrowed to int32.
    g_maxSize = 0xFFFFFFF0u;
    EXPECT_FALSE(makeWriter(props)) << "an unlimited pool of 4 GiB buffers";
    Properties threshold({{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, "1000", 0}});
    // The same type works with a threshold, because the pool buffers then need only 1008 octets
    // and the huge maximum never becomes an allocation size.
    ASSERT_TRUE(makeWriter(threshold));
    // The value itself still fits in int32, but rounding it up to 8 gives 0x80000000, one more
    // than the largest int32. The check therefore has to cover the rounded length and not just the
    // request.
    uint32_t huge = 0x7FFFFFF9u;
    REDABuffer buffer = {0, nullptr};
    EXPECT_FALSE(PRESTypePluginDefaultEndpointData_getBuffer(data, &buffer, 1, &huge))
        << "a heap block above 2^31 - 1";
    EXPECT_EQ(buffer.pointer, nullptr);
    Properties top({{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, "2147483647", 0}});
    EXPECT_FALSE(makeWriter(top)) << "a threshold whose header passes 2^31 - 1";

    g_maxSize = 5000;
    // 4996 * 1000000 is 4996000000. Cut to 32 bits it would become 701032704, a plausible looking
    // size far too small for the batch, so the product has to be refused.
    EXPECT_FALSE(makeWriter(props, {}, true, [](PRESTypePluginEndpointInfo *i) {
        i->batchEnabled = 1;
        i->maxSamplesPerBatch = 1000000;
        i->initialBatches = 1;
    })) << "a batch of 5 GB";
    EXPECT_TRUE(log.contains("above 2^31 - 1")) << log.text();

    /* The encoded size is capped. */
    participant = PRESTypePluginDefaultParticipantData_new(&props.list);
    participant->getEncodedSerializedSampleSizeFnc = encodedPlus100;
    g_maxSize = 0x7FFFFFF0u;
    // thresholds is both input and output: it goes in as the property value 1000 and comes back as
    // 1004.
    int32_t largest = 0, sizes[1] = {0}, maxima[1] = {0}, thresholds[1] = {1000};
    info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, props);
    // Calls the size computation directly, so the results can be read without creating a pool. The
    // encoded size 0x7FFFFFF0 + 100 passes the int32 range and is capped in maxima, while the
    // buffer size still follows the smaller threshold: 1004 + 4 = 1008.
    ASSERT_TRUE(PRESTypePlugin_configurePreallocatedBufferSizes(
        &largest, sizes, nullptr, maxima, thresholds, participant, &info, maxSize, nullptr, 1));
    EXPECT_EQ(maxima[0], 0x7FFFFBFF);
    EXPECT_EQ(thresholds[0], 1004);
    EXPECT_EQ(sizes[0], 1008);
    EXPECT_EQ(largest, 1008);
}

TEST(TypePluginCdrThresholdTest, WriterAndReaderProperties)
{
    // The result is a single threshold for both encapsulations: the smaller value, plus 4. So 100
    // and 200 give 104, and 300 and 200 give 204. An encapsulation that is not named counts as -1,
    // which makes the result -1. A value of 0 stays 0, and the largest int32 is capped instead of
    // overflowing. Kind 2 reads the writer's property and kind 1 the reader's.
    const struct {
        const char *value;
        int32_t kind;
        const char *property;
        int32_t threshold;
    } cases[] = {
        {nullptr, 2, nullptr, -1},
        {"500", 2, PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, 504},
        {"0", 2, PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, 0},
        {"(DDS_ENCAPSULATION_ID_CDR_BE, 100), (DDS_ENCAPSULATION_ID_CDR_LE, 200)", 2,
         PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, 104},
        {"(DDS_ENCAPSULATION_ID_CDR_BE, 300), (DDS_ENCAPSULATION_ID_CDR_LE, 200)", 2,
         PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, 204},
        {"(DDS_ENCAPSULATION_ID_CDR_BE, 100)", 2,
         PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, -1},
        {"700", 1, PRES_TYPEPLUGIN_PROPERTY_READER_POOL_BUFFER_MAX_SIZE, 704},
        {"700", 1, PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, -1},
        {"2147483647", 2, PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, INT32_MAX},
    };
    for (const auto &c : cases) {
        Properties props;
        if (c.property != nullptr) props.add(c.property, c.value);
        EXPECT_EQ(PRESTypePlugin_getCdrPoolThresholdFromProperty(&props.list, c.kind),
                  c.threshold)
            << (c.value != nullptr ? c.value : "absent");
    }
    Properties bad({{PRES_TYPEPLUGIN_PROPERTY_READER_POOL_BUFFER_MAX_SIZE, "-5", 0}});
    LogCapture log;
    // A malformed value gives the same -1 as an unlimited one, so the log message is what sets the
    // two apart.
    EXPECT_EQ(PRESTypePlugin_getCdrPoolThresholdFromProperty(&bad.list, 1), -1);
    EXPECT_TRUE(log.contains("error parsing property "
                             "'dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_"
                             "size'"))
        << log.text();
}

TEST_F(TypePluginBufferTest, KeyHashStream)
{
    Properties none;
    info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, none);
    data = PRESTypePluginDefaultEndpointData_new(nullptr, &info, createSample, destroySample,
                                                 nullptr, nullptr);
    ASSERT_NE(data, nullptr);
    // A key size of 0 is a success that creates neither the buffer nor the sample.
    ASSERT_TRUE(PRESTypePluginDefaultEndpointData_createMD5Stream(data, 0));
    EXPECT_EQ(data->md5Stream.buffer, nullptr) << "size 0: nothing else";
    EXPECT_EQ(data->keyHashSample, nullptr);
    ASSERT_TRUE(PRESTypePluginDefaultEndpointData_createMD5Stream(data, 64));
    EXPECT_EQ(data->serializedKeyMaxSize, 64);
    ASSERT_NE(data->md5Stream.buffer, nullptr);
    EXPECT_EQ(data->md5Stream.bufferLength, 64);
    // A new stream is positioned at its start, and alignment is measured from there too. The
    // buffer itself lies on an 8 octet boundary, so aligned stream positions are also aligned
    // addresses.
    EXPECT_EQ(data->md5Stream.position, data->md5Stream.buffer);
    EXPECT_EQ(data->md5Stream.alignmentOrigin, data->md5Stream.buffer);
    EXPECT_NE(data->keyHashSample, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data->md5Stream.buffer) % 8, 0u);

    // The buffer length follows the threshold, not the key size: 100 gives 104 even though the key
    // needs 64, and 0 gives a minimal buffer of 1. Unlimited falls back to the key size. The
    // recorded key size stays 64 in each case.
    const struct {
        const char *value;
        int32_t length;
    } thresholds[] = {{"0", 1}, {"-1", 64}, {"100", 104}, {"LENGTH_UNLIMITED", 64}};
    for (const auto &t : thresholds) {
        Properties props({{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, t.value, 0}});
        info.properties = props.list;
        ASSERT_TRUE(PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(data, &info, 64));
        EXPECT_EQ(data->md5Stream.bufferLength, t.length) << t.value;
        EXPECT_EQ(data->serializedKeyMaxSize, 64);
    }
    PRESTypePluginDefaultEndpointData_delete(data);
    // info still carries the list of a Properties object that ended with the loop, so it is set
    // back to none, which lives to the end of the test, before info is used again.
    info.properties = none.list;
    // Without a create function the endpoint data itself can still be made. The failure comes
    // later, when the key-hash stream needs its sample.
    data = PRESTypePluginDefaultEndpointData_new(nullptr, &info, nullptr, nullptr, nullptr,
                                                 nullptr);
    ASSERT_NE(data, nullptr);
    LogCapture log;
    EXPECT_FALSE(PRESTypePluginDefaultEndpointData_createMD5Stream(data, 16));
    EXPECT_TRUE(log.contains("!create sample")) << log.text();
}

/* ------------------------------------------------------------------------
 * Allocation failures */

TEST(TypePluginAllocationTest, ConstructionsFailCleanlyAtEveryAllocation)
{
    Properties participantProps;
    sweepAllocationFailures(
        "participant data",
        [&] { return PRESTypePluginDefaultParticipantData_new(&participantProps.list); },
        PRESTypePluginDefaultParticipantData_delete, jixtest::FailureLog::Required);

    /* A reader with sample pool, key pool and key-hash stream. */
    Properties readerProps;
    const PRESTypePluginEndpointInfo reader =
        endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, readerProps);
    sweepAllocationFailures(
        "reader endpoint data",
        [&]() -> PRESTypePluginDefaultEndpointData * {
            PRESTypePluginDefaultEndpointData *d = PRESTypePluginDefaultEndpointData_new(
                nullptr, &reader, createSample, destroySample, createSample, destroySample);
            if (d == nullptr) return nullptr;
            void *handle = nullptr;
            void *key = PRESTypePluginDefaultEndpointData_getKey(d, &handle);
            if (key == nullptr ||
                !PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(d, &reader, 48)) {
                // The key was lent by the endpoint data, so it goes back before that data is
                // deleted.
                if (key != nullptr) PRESTypePluginDefaultEndpointData_returnKey(d, key, handle);
                PRESTypePluginDefaultEndpointData_delete(d);
                return nullptr;
            }
            PRESTypePluginDefaultEndpointData_returnKey(d, key, handle);
            return d;
        },
        PRESTypePluginDefaultEndpointData_delete, jixtest::FailureLog::Required);

    /* A writer with two encapsulations, a pool on one and heap buffers on
     * the other, and a buffer of each. */
    Properties writerProps({{PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE,
                             "(DDS_ENCAPSULATION_ID_CDR_BE, 0), (DDS_ENCAPSULATION_ID_CDR_LE, 100)",
                             0},
                            {PRES_TYPEPLUGIN_PROPERTY_DYNAMIC_MEMORY_MAX_BYTES, "100000", 0}});
    const PRESTypePluginEncapsulationInfo ids[2] = {{0, {}}, {1, {}}};
    PRESTypePluginEndpointInfo writer =
        endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, writerProps);
    writer.encapsulationCount = 2;
    writer.encapsulations = ids;
    // This test does not use the fixture, so nothing resets the global for it; an earlier test may
    // have left it near 2 GiB.
    g_maxSize = 5000;
    sweepAllocationFailures(
        "writer endpoint data",
        [&]() -> PRESTypePluginDefaultEndpointData * {
            PRESTypePluginDefaultEndpointData *d = PRESTypePluginDefaultEndpointData_new(
                nullptr, &writer, createSample, destroySample, nullptr, nullptr);
            if (d == nullptr) return nullptr;
            REDABuffer heap = {0, nullptr}, pooled = {0, nullptr};
            uint32_t size = 50;
            if (!PRESTypePluginDefaultEndpointData_createWriterPool(d, &writer, maxSize, nullptr,
                                                                    sampleSize, nullptr) ||
                !PRESTypePluginDefaultEndpointData_getBuffer(d, &heap, 0, &size) ||
                !PRESTypePluginDefaultEndpointData_getBuffer(d, &pooled, 1, &size)) {
                // Evaluation stops at the first failing call, so heap may still be {0, NULL} here,
                // and returnBuffer is relied on to accept that. pooled needs no return, as its
                // getBuffer is the last call and can only have failed.
                PRESTypePluginDefaultEndpointData_returnBuffer(d, &heap, 0);
                PRESTypePluginDefaultEndpointData_delete(d);
                return nullptr;
            }
            // Encapsulation 0 has a threshold of 0, so its buffer is a heap block: 50 rounds up to
            // 56, and the header adds 4. Encapsulation 1 serves the same size from its pool.
            EXPECT_EQ(headerOf(heap), 60);
            EXPECT_EQ(headerOf(pooled), -1);
            PRESTypePluginDefaultEndpointData_returnBuffer(d, &heap, 0);
            PRESTypePluginDefaultEndpointData_returnBuffer(d, &pooled, 1);
            return d;
        },
        PRESTypePluginDefaultEndpointData_delete, jixtest::FailureLog::Required);
}

}  // namespace
