/* Sample serialization through the in-memory history: the payload the
 * driver writes into the history's buffers and the inline-QoS list, in
 * both byte orders, compared with golden bytes. */
#include "WriterHistoryDriverTestSupport.h"

#include <vector>

namespace {

using whdtest::Stand;
using whdtest::serializeValue;
using whdtest::sizeOfValue;


struct Added {
    int rc = -1;
    WriterHistorySessionSample *sample = nullptr;
};

struct SerializeTest : ::testing::Test {
    SerializeTest() : stand(false)
    {
        stand.type.serializeFnc = serializeValue;
        stand.type.getSerializedSampleSizeFnc = sizeOfValue;
    }
    void SetUp() override
    {
        ASSERT_NE(stand.create(), nullptr);
        ASSERT_EQ(PRESWriterHistoryDriver_enable(stand.driver, nullptr), 1);
    }
    void TearDown() override
    {
        if (added.sample != nullptr) {
            int changed = 0;
            JIXNtpTime now = {1, 0};
            stand.plugin->returnSampleLoan(stand.plugin, &changed, stand.driver->history, added.sample,
                                           &now);
        }
    }
    Added add(int32_t endianness, const uint32_t *value,
              PRESWriterHistoryDriverWriteParameters *parameters)
    {
        uint32_t count = 0;
        void *samples[4] = {};
        int32_t ids[4] = {};
        MIGRtpsKeyHash nil{};
        nil.length = 16;
        JIXNtpTime ts = {1, 0};
        added.rc = stand.plugin->addSample(stand.plugin, &count, samples, ids, nullptr, nullptr,
                                           stand.driver->history, WRITERHISTORY_SAMPLE_KIND_WRITE,
                                           &nil, &ts, endianness, value, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, &ts, 0, 1, 0, parameters);
        if (added.rc == 0 && count == 1) added.sample = static_cast<WriterHistorySessionSample *>(samples[0]);
        return added;
    }
    static std::vector<uint8_t> bytes(const REDABuffer &b)
    {
        if (b.pointer == nullptr) return {};
        return std::vector<uint8_t>(b.pointer, b.pointer + b.length);
    }
    Stand stand;
    Added added;
};

TEST_F(SerializeTest, KeylessWriteCarriesPayloadAndNoList)
{
    const uint32_t value = 0x11223344;
    const Added a = add(1, &value, nullptr);
    ASSERT_EQ(a.rc, 0);
    ASSERT_NE(a.sample, nullptr);
    EXPECT_EQ(bytes(a.sample->serializedData[0].buffer),
              (std::vector<uint8_t>{0, 1, 0, 0, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(a.sample->inlineQos.length, 0);
    EXPECT_EQ(a.sample->inlineQos.pointer, nullptr);
}

TEST_F(SerializeTest, BigEndianPayload)
{
    const uint32_t value = 0x11223344;
    const Added a = add(0, &value, nullptr);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(bytes(a.sample->serializedData[0].buffer),
              (std::vector<uint8_t>{0, 1, 0, 0, 0x11, 0x22, 0x33, 0x44}));
}

/* Directed reader (stream order words) and source GUID (network order)
 * in both byte orders. */
TEST_F(SerializeTest, GuidParametersGolden)
{
    struct Case {
        int32_t endianness;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {1,
         {0x57, 0x00, 0x10, 0x00, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x01, 0, 0,
          0x11, 0x80, 0x10, 0x00, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xC2,
          0x01, 0x00, 0x00, 0x00}},
        {0,
         {0x00, 0x57, 0x00, 0x10, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x07,
          0x80, 0x11, 0x00, 0x10, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xC2,
          0x00, 0x01, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.endianness);
        TearDown();
        added = Added();
        PRESWriterHistoryDriverWriteParameters p{};
        p.directedReaderGuid.hostId = 0x01020304;
        p.directedReaderGuid.objectId = 0x107;
        p.sourceGuid.hostId = 0x0A;
        p.sourceGuid.objectId = 0x1C2;
        const uint32_t value = 5;
        const Added a = add(c.endianness, &value, &p);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(bytes(a.sample->inlineQos), c.expected);
    }
}

/* An answer to a topic query names its query: the GUID (network order)
 * goes behind the stored list, in the list's byte order, before a new
 * sentinel; a sample without a list gets one of its own. */
TEST_F(SerializeTest, TopicQueryGuidIsAppendedToTheList)
{
    const MIGRtpsGuid query = {0x0B, 0x0C, 0x0D, 0x1C1};
    const std::vector<uint8_t> guid = {0, 0, 0, 0x0B, 0, 0, 0,    0x0C,
                                       0, 0, 0, 0x0D, 0, 0, 0x01, 0xC1};
    struct Case {
        const char *name;
        int32_t endianness;
        bool withList;
        std::vector<uint8_t> list; /* the stored one without its sentinel */
        std::vector<uint8_t> head; /* the new parameter's id and length */
        std::vector<uint8_t> end;  /* the sentinel */
    };
    const std::vector<uint8_t> little = {0x11, 0x80, 0x10, 0x00, 0, 0, 0, 0x0A, 0,    0,
                                         0,    0,    0,    0,    0, 0, 0, 0,    0x01, 0xC2};
    const std::vector<uint8_t> big = {0x80, 0x11, 0x00, 0x10, 0, 0, 0, 0x0A, 0,    0,
                                      0,    0,    0,    0,    0, 0, 0, 0,    0x01, 0xC2};
    const Case cases[] = {
        {"no list", 1, false, {}, {0x13, 0x80, 0x10, 0x00}, {0x01, 0x00, 0x00, 0x00}},
        {"little-endian list", 1, true, little, {0x13, 0x80, 0x10, 0x00}, {0x01, 0x00, 0x00, 0x00}},
        {"big-endian list", 0, true, big, {0x80, 0x13, 0x00, 0x10}, {0x00, 0x01, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        added = Added();
        PRESWriterHistoryDriverWriteParameters p{};
        p.sourceGuid.hostId = 0x0A;
        p.sourceGuid.objectId = 0x1C2;
        const uint32_t value = 5;
        const Added a = add(c.endianness, &value, c.withList ? &p : nullptr);
        ASSERT_EQ(a.rc, 0);
        ASSERT_NE(a.sample, nullptr);
        std::vector<uint8_t> want = c.list;
        if (c.withList) {
            want.insert(want.end(), c.end.begin(), c.end.end());
            ASSERT_EQ(bytes(a.sample->inlineQos), want) << "the stored list";
            want.resize(want.size() - 4);
        }
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                  PRESWriterHistoryDriver_appendTopicQueryGuid(stand.driver, a.sample, &query));
        want.insert(want.end(), c.head.begin(), c.head.end());
        want.insert(want.end(), guid.begin(), guid.end());
        want.insert(want.end(), c.end.begin(), c.end.end());
        EXPECT_EQ(bytes(a.sample->inlineQos), want);
    }
}

/* A write inside a coherent set carries the set's first SN (the sample's
 * own as the set's first write) before the sentinel, in both orders; the
 * first set's end marker takes SN 2, so the second set starts at 3. */
TEST_F(SerializeTest, CoherentSetGolden)
{
    struct Case {
        int32_t endianness;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {1, {0x56, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0x00, 0x00, 0x00}},
        {0, {0x00, 0x56, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x00, 0x01, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.endianness);
        TearDown();
        added = Added();
        ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(stand.driver), 0);
        const uint32_t value = 5;
        const Added a = add(c.endianness, &value, nullptr);
        ASSERT_EQ(a.rc, 0);
        ASSERT_NE(a.sample, nullptr);
        EXPECT_EQ(whdtest::sn64(a.sample->coherentSetStartSn), whdtest::sn64(a.sample->sn));
        EXPECT_EQ(bytes(a.sample->inlineQos), c.expected);
        int32_t reason = -1;
        uint32_t count = 0;
        void *samples[1] = {};
        ASSERT_EQ(PRESWriterHistoryDriver_endCoherentChanges(stand.driver, &reason, samples, &count,
                                                             nullptr),
                  1);
        for (uint32_t i = 0; i < count; ++i) {
            int changed = 0;
            JIXNtpTime now = {1, 0};
            stand.plugin->returnSampleLoan(stand.plugin, &changed, stand.driver->history,
                                           samples[i], &now);
        }
    }
}

TEST_F(SerializeTest, SerializedSizeIsTheLargestOverEncapsulations)
{
    uint32_t size = 0;
    const uint32_t value = 1;
    EXPECT_EQ(PRESWriterHistoryDriver_getSampleSerializedSize(&stand.driver->pluginListener, &size,
                                                              &value),
              0);
    EXPECT_EQ(size, 8u);
}

/* A keyless writer has one instance, found under any handle: the nil one
 * registered at enable. */
TEST_F(SerializeTest, KeylessGetKeyXGivesTheNilHandle)
{
    MIGRtpsKeyHash any{};
    any.value[0] = 9;
    any.length = 16;
    MIGRtpsKeyHash out{};
    std::memset(out.value, 0xEE, sizeof out.value);
    int32_t reason = -1;
    ASSERT_EQ(PRESWriterHistoryDriver_getKeyX(stand.driver, &reason, &out, &any, nullptr), 1);
    EXPECT_EQ(reason, -1);
    EXPECT_EQ(out.length, 16u);
    EXPECT_EQ(std::vector<uint8_t>(out.value, out.value + 16), std::vector<uint8_t>(16, 0));
}

/* initializeSample on a hand-made session sample: an unknown kind is a
 * precondition failure (1); a list without a buffer, or whose sentinel
 * does not fit, fails the sample (2). */
TEST_F(SerializeTest, InlineQosFailures)
{
    REDAFastBufferPoolProperty property = {{1, 1, 0}, 0, 0, 0};
    REDAFastBufferPool *exact = REDAFastBufferPool_new(8, 4, &property); /* status info only */
    ASSERT_NE(exact, nullptr);
    struct Case {
        int32_t kind;
        REDAFastBufferPool *pool;
        int expected;
    };
    const Case cases[] = {
        {6, exact, WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET},
        {WRITERHISTORY_SAMPLE_KIND_UNREGISTER, nullptr, WRITERHISTORY_RETCODE_ERROR},
        {WRITERHISTORY_SAMPLE_KIND_UNREGISTER, exact, WRITERHISTORY_RETCODE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        WriterHistorySessionSample sample;
        std::memset(static_cast<void *>(&sample), 0, sizeof sample);
        char payload[16];
        WriterHistorySerializedData data = {1, {sizeof payload, payload}};
        sample.kind = c.kind;
        sample.keyHash.length = 16;
        sample.coherentSetStartSn = {-1, 0xFFFFFFFFu};
        sample.serializedData = &data;
        sample.inlineQosPool = c.pool;
        EXPECT_EQ(PRESWriterHistoryDriver_initializeSample(&stand.driver->pluginListener, &sample,
                                                           nullptr, 1, 1, nullptr, nullptr, 0,
                                                           nullptr, nullptr),
                  c.expected);
        if (sample.inlineQos.pointer != nullptr) {
            REDAFastBufferPool_returnBuffer(c.pool, sample.inlineQos.pointer);
        }
    }
    REDAFastBufferPool_delete(exact);
}

}  // namespace

namespace {

/* Re-initialization of a stored database sample: a recorded end of a
 * trailing 16-octet parameter moves the sentinel to end - 16 and shortens
 * the list to end - 12; no end (-1, or 0 of a row that never had one)
 * leaves the list; an end that leaves no room for the parameter or lies
 * past the buffer fails the sample (2) and leaves the list as it was. */
TEST(WriterHistoryDriverReinitialize, TrailingParameterIsCutWithinBounds)
{
    Stand stand(true);
    ASSERT_NE(stand.create(), nullptr);
    auto *h = static_cast<WriterHistoryOdbc *>(stand.driver->history);
    const int32_t capacity = static_cast<int32_t>(h->protocolParametersMaxLength);
    ASSERT_GE(capacity, 40);
    struct Case {
        const char *name;
        uint8_t flags;
        int32_t end;
        int expected;
        int32_t length;     /* list length afterwards */
        int32_t endAfter;   /* recorded end afterwards */
        std::vector<uint8_t> head; /* the first octets afterwards */
    };
    const std::vector<uint8_t> untouched = {0x71, 0x00, 0x04, 0x00, 0, 0, 0, 1, 0xEE, 0xEE, 0xEE, 0xEE};
    const Case cases[] = {
        {"little", 3, 28, 0, 16, -1,
         {0x71, 0x00, 0x04, 0x00, 0, 0, 0, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0x01, 0x00, 0x00, 0x00}},
        {"big", 2, 28, 0, 16, -1,
         {0x71, 0x00, 0x04, 0x00, 0, 0, 0, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0x01, 0x00, 0x00}},
        {"at buffer end", 3, capacity, 0, capacity - 12, -1, untouched},
        {"least end", 3, 16, 0, 4, -1, {0x01, 0x00, 0x00, 0x00}},
        {"none", 3, -1, 0, 32, -1, untouched},
        {"never recorded", 3, 0, 0, 32, 0, untouched},
        {"no list", 1, 28, 0, 32, 28, untouched},
        {"too small", 3, 15, WRITERHISTORY_RETCODE_ERROR, 32, 15, untouched},
        {"past the buffer", 3, capacity + 4, WRITERHISTORY_RETCODE_ERROR, 32, capacity + 4, untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriterHistoryOdbcSample sample;
        std::memset(static_cast<void *>(&sample), 0, sizeof sample);
        std::vector<uint8_t> list(static_cast<size_t>(capacity), 0xEE);
        std::copy(untouched.begin(), untouched.begin() + 8, list.begin());
        sample.kind = WRITERHISTORY_SAMPLE_KIND_WRITE;
        sample.flags = c.flags;
        sample.protocolParameters = list.data();
        sample.protocolParametersLength = 32;
        sample.signatureOffset = c.end;
        sample.setFirstSn = {-1, 0xFFFFFFFFu};
        EXPECT_EQ(PRESWriterHistoryDriver_initializeSample(&stand.driver->pluginListener, &sample,
                                                           nullptr, 0, -1, nullptr, nullptr, 0,
                                                           nullptr, nullptr),
                  c.expected);
        EXPECT_EQ(sample.protocolParametersLength, c.length);
        EXPECT_EQ(sample.signatureOffset, c.endAfter);
        EXPECT_EQ(std::vector<uint8_t>(list.begin(), list.begin() + static_cast<long>(c.head.size())),
                  c.head);
        if (std::string(c.name) == "at buffer end") {
            EXPECT_EQ(std::vector<uint8_t>(list.end() - 16, list.end() - 12),
                      (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}));
        }
    }
}

}  // namespace
