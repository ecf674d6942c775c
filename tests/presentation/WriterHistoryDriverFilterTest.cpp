/* Writer-side filtering: the filter input read back out of stored inline
 * QoS (the lists the driver wrote through both real plug-ins, both byte
 * orders, and hand-made lists a restored row could hold), when samples
 * are filtered on serialized data, and channel filters of a type without
 * a deserialized form. */
#include "WriterHistoryDriverTestSupport.h"

#include "platform/HeapTestSupport.h"
#include "presentation/PresentationLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace whdtest;

namespace {

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) { return MIGRtpsGuid_compare(&a, &b) == 0; }

struct StoredInput : ::testing::TestWithParam<bool> {};

/* A user-keyed stand-in type (the value is its key). */
void keyedType(Stand &stand)
{
    g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
    stand.type.serializeFnc = serializeValue;
    stand.type.serializeKeyFnc = serializeValue;
    stand.type.getSerializedSampleSizeFnc = sizeOfValue;
}

/* Registers key under a key hash whose first octet is key.
 * Returns: the driver's handle (a failure recorded when it fails). */
PRESWriterHistoryDriverInstanceHandle registerKey(PRESWriterHistoryDriver *d, const uint32_t &key)
{
    PRESWriterHistoryDriverInstanceHandle given{}, handle{};
    given.keyHash.length = 16;
    given.keyHash.value[0] = static_cast<uint8_t>(key);
    given.isValid = 1;
    int32_t reason = -1;
    const JIXNtpTime ts = {1, 0};
    EXPECT_EQ(PRESWriterHistoryDriver_registerInstance(d, &reason, &handle, &key, &given, &ts, nullptr), 1);
    return handle;
}

/* A keyless writer of the stand-in type without a send window, enabled.
 * Returns: the driver, or NULL (a failure recorded). */
PRESWriterHistoryDriver *enabledKeyless(Stand &stand)
{
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    stand.type.serializeFnc = serializeValue;
    stand.type.getSerializedSampleSizeFnc = sizeOfValue;
    stand.property.sendWindowSize = 0;
    PRESWriterHistoryDriver *d = stand.create();
    EXPECT_NE(d, nullptr);
    if (d != nullptr) {
        EXPECT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
    }
    return d;
}

/* A write with a related identity, related source and related reader GUIDs
 * (and a directed reader and source GUID around them) gives all three back,
 * in either byte order, from either history's stored sample. */
TEST_P(StoredInput, TheDriversListGivesTheRelatedIdentityAndGuidsBack)
{
    for (int little = 1; little >= 0; --little) {
        SCOPED_TRACE(little ? "little endian" : "big endian");
        Stand stand(GetParam());
        stand.property.historyEndianness = little;
        PRESWriterHistoryDriver *d = enabledKeyless(stand);
        ASSERT_NE(d, nullptr);
        PRESWriterHistoryDriverWriteParameters p{};
        p.directedReaderGuid = {1, 2, 3, 0x107};
        p.relatedReaderGuid = {0x0A, 0, 0, 0x1C7};
        p.sourceGuid = {0x0B, 0, 0, 0x1C2};
        p.relatedSourceGuid = {0x0C, 0, 0, 0x1C3};
        const PRESOriginalWriterInfo related = {{0x77, 0x88, 0x99, 0x202}, {2, 9}};
        const uint32_t value = 5;
        void *samples[1] = {};
        uint32_t count = 0;
        int32_t reason = -1;
        const JIXNtpTime ts = {1, 0};
        ASSERT_EQ(PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, samples, &count, little,
                                                   nullptr, &related, &value, nullptr, &ts, 1, 0,
                                                   &p, nullptr),
                  1);
        ASSERT_EQ(count, 1u);
        PRESWriterHistoryDriverFilterInput input;
        LogCapture log;
        EXPECT_EQ(PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(d, samples[0], &input), 1);
        EXPECT_TRUE(log.lines().empty()) << log.text();
        EXPECT_TRUE(sameGuid(input.relatedWriterGuid, related.writerGuid));
        EXPECT_EQ(sn64(input.relatedWriterSn), sn64(related.sequenceNumber));
        EXPECT_TRUE(sameGuid(input.relatedSourceGuid, p.relatedSourceGuid));
        EXPECT_TRUE(sameGuid(input.relatedReaderGuid, p.relatedReaderGuid));
        PRESWriterHistoryDriver_finish(d, samples[0], nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, StoredInput, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Odbc" : "Memory");
                         });

/* Hand-made little-endian lists: the walk reads each value within its
 * parameter and stays within the list; a missing sentinel, a parameter
 * past the end or one too short for its value is a warning and 0. */
TEST(WriterHistoryDriverFilterInput, StoredListsAreReadWithinTheirBounds)
{
    const std::vector<uint8_t> readerGuid = {0x10, 0x80, 16, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0x01, 0xC7};
    const std::vector<uint8_t> sentinel = {1, 0, 0, 0};
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::vector<uint8_t> mustUnderstand = readerGuid;
    mustUnderstand[1] = 0xC0; /* id 0xC010: bit 0x4000 ignored */
    std::vector<uint8_t> short8 = {0x10, 0x80, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char *name;
        std::vector<uint8_t> list;
        int expected;
        bool readerRead;
        const char *warning;
    };
    const Case cases[] = {
        {"reader GUID", join({readerGuid, sentinel}), 1, true, nullptr},
        {"other parameters only", join({{0x71, 0, 4, 0, 0, 0, 0, 1}, sentinel}), 1, false, nullptr},
        {"must-understand bit", join({mustUnderstand, sentinel}), 1, true, nullptr},
        {"no sentinel", readerGuid, 0, true, "sentinel not found in inline params"},
        {"empty", {}, 0, false, "sentinel not found in inline params"},
        {"header cut", {0x10, 0x80, 16}, 0, false, "sentinel not found in inline params"},
        {"past the end", {0x10, 0x80, 0xFF, 0xFF, 1, 2, 3, 4}, 0, false, "past the end"},
        {"value too short", join({short8, sentinel}), 0, false, "too short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESWriterHistoryDriverFilterInput input;
        PRESWriterHistoryDriverFilterInput_initialize(&input);
        const int saved = PRESLog_g_instrumentationMask;
        PRESLog_g_instrumentationMask = JIX_LOG_BIT_WARN | JIX_LOG_BIT_EXCEPTION;
        LogCapture log;
        /* an exact-size copy: a read past it is seen by AddressSanitizer */
        std::vector<char> exact(c.list.begin(), c.list.end());
        EXPECT_EQ(PRESWriterHistoryDriver_readFilterInput(&input, exact.empty() ? nullptr : exact.data(),
                                                          static_cast<int32_t>(exact.size()), 0),
                  c.expected);
        PRESLog_g_instrumentationMask = saved;
        if (c.warning == nullptr) {
            EXPECT_TRUE(log.lines().empty()) << log.text();
        } else {
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        }
        const MIGRtpsGuid expectedReader = {0x0A, 0, 0, 0x1C7};
        EXPECT_EQ(sameGuid(input.relatedReaderGuid, expectedReader), c.readerRead);
        EXPECT_EQ(input.relatedWriterSn.high, -1);
    }
}

/* Dynamic-data and "JAVA" samples always filter on serialized data; others
 * follow the writer's setting. */
TEST(WriterHistoryDriverFilterInput, FilterOnSerializedData)
{
    struct Case {
        uint32_t kind;
        int32_t setting;
        int expected;
    };
    const Case cases[] = {{PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA, 0, 1},
                          {PRES_WRITERHISTORYDRIVER_TYPEPLUGIN_KIND_JAVA, 0, 1},
                          {PRES_TYPEPLUGIN_KIND_C, 0, 0},
                          {PRES_TYPEPLUGIN_KIND_C, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.kind << " " << c.setting);
        PRESTypePlugin type;
        PRESTypePlugin_initialize(&type, c.kind);
        PRESWriterHistoryDriver d{};
        d.typePlugin = &type;
        d.filterOnSerializedData = c.setting;
        EXPECT_EQ(PRESWriterHistoryDriver_filterOnSerializeData(&d), c.expected);
    }
}

}  // namespace

namespace {

/* The filtered-reader list of an in-memory instance over a pool of two
 * nodes: a third reader finds no node; removing one or resetting the list
 * gives the nodes back; the database history's instances keep no list. */
TEST(WriterHistoryDriverFilteredReaders, NodesComeBackToThePool)
{
    Stand stand(false);
    keyedType(stand);
    stand.property.keyOnlyFilterEnabled = 1;
    stand.property.keyOnlyFilterAllocation = {2, 2, 0};
    ASSERT_NE(stand.create(), nullptr);
    PRESWriterHistoryDriver *d = stand.driver;
    const PRESWriterHistoryDriverInstanceHandle handle = registerKey(d, 3);
    void *instance = nullptr;
    ASSERT_EQ(PRESWriterHistoryDriver_getInstance(d, nullptr, &handle, &instance, 1), 1);
    REDAInlineList *list = PRESWriterHistoryDriver_getFilteredReaderList(d, instance);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(list), 0);
    const uint8_t first[16] = {1}, second[16] = {2}, third[16] = {3};
    ASSERT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(d, instance, first), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(d, instance, second), 1);
    {
        LogCapture log;
        EXPECT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(d, instance, third), 0);
        EXPECT_TRUE(log.contains("!get filtered reader node")) << log.text();
    }
    auto *head = reinterpret_cast<PRESWriterHistoryDriverFilteredReaderNode *>(REDAInlineList_getFirst(list));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->readerId[0], 1);
    PRESWriterHistoryDriver_removeFilteredReaderFromInstance(d, instance, head);
    EXPECT_EQ(REDAInlineList_getSize(list), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(d, instance, third), 1);
    PRESWriterHistoryDriver_resetFilteredReaderList(d, instance);
    EXPECT_EQ(REDAInlineList_getSize(list), 0);
    ASSERT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(d, instance, first), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(d, instance, second), 1);
    /* the history's finalization of the instance (at its end) gives them back */
    EXPECT_EQ(PRESWriterHistoryDriver_finalizeInstance(&d->pluginListener, instance), 0);
    EXPECT_EQ(REDAInlineList_getSize(list), 0);
    ASSERT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(d, instance, third), 1);

    WriterHistoryOdbcInstance odbcInstance{};
    VEXA_WriterHistory_Plugin database = *stand.plugin;
    database.classId = VEXA_WRITERHISTORY_CLASS_ID_DATABASE;
    d->plugin = &database;
    EXPECT_EQ(PRESWriterHistoryDriver_getFilteredReaderList(d, &odbcInstance), nullptr);
    EXPECT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(d, &odbcInstance, first), 0);
    d->plugin = stand.plugin;
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

}  // namespace

namespace {

/* Hand-written filters: the value must exceed the filter's threshold; the
 * related reader GUID seen is recorded. */
struct Seen {
    int calls = 0;
    uint8_t relatedReaderFirst = 0;
};
int overThreshold(int32_t context, void *userData, void *compiled, const void *sample,
                  const PRESFilterSampleInfo *info)
{
    auto *seen = static_cast<Seen *>(userData);
    ++seen->calls;
    seen->relatedReaderFirst = info->relatedReaderGuid.value[3];
    return context == 7 && *static_cast<const uint32_t *>(sample) > *static_cast<uint32_t *>(compiled);
}
int serializedOverThreshold(int32_t context, void *userData, void *compiled, JIXCdrStream *stream,
                            const PRESFilterSampleInfo *info)
{
    uint32_t value = 0;
    if (!JIXCdrStream_deserializePrimitiveArray(stream, &value, 1, JIX_CDR_PRIMITIVE_UNSIGNED_LONG)) return 0;
    return overThreshold(context, userData, compiled, &value, info);
}

/* Deserialized and serialized evaluation of stored samples through both
 * real plug-ins: the pass result, the filter sample information from the
 * stored list, and the shared sample made once. */
TEST_P(StoredInput, FiltersEvaluateStoredSamples)
{
    Stand stand(GetParam());
    stand.type.createSampleFnc = createValue;
    stand.type.destroySampleFnc = destroyValue;
    stand.type.deserializeFnc = deserializeValue;
    PRESWriterHistoryDriver *d = enabledKeyless(stand);
    ASSERT_NE(d, nullptr);
    uint32_t threshold = 10;
    Seen seen;
    const PRESWriterHistoryDriverFilter filter = {7, &threshold, overThreshold,
                                                  serializedOverThreshold, &seen, 1};
    struct Case {
        const char *name;
        uint32_t value;
        int onSerialized;
        int pass;
    };
    const Case cases[] = {{"deserialized, passes", 11, 0, 1},
                          {"deserialized, filtered out", 10, 0, 0},
                          {"serialized, passes", 40, 1, 1},
                          {"serialized, filtered out", 3, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        d->filterOnSerializedData = c.onSerialized;
        PRESWriterHistoryDriverWriteParameters p{};
        p.relatedReaderGuid = {0x0A, 0, 0, 0x1C7};
        void *samples[1] = {};
        uint32_t count = 0;
        int32_t reason = -1;
        const JIXNtpTime ts = {1, 0};
        ASSERT_EQ(PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, samples, &count, 1, nullptr,
                                                   nullptr, &c.value, nullptr, &ts, 1, 0, &p, nullptr),
                  1);
        ASSERT_EQ(count, 1u);
        int pass = -1;
        seen = Seen();
        EXPECT_EQ(PRESWriterHistoryDriver_evaluateFilter(d, &pass, samples[0], &filter), 1);
        EXPECT_EQ(pass, c.pass);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.relatedReaderFirst, 0x0A); /* hostId in network order */
        if (!c.onSerialized) {
            EXPECT_NE(d->deserializationSample, nullptr);
        }
        PRESWriterHistoryDriver_finish(d, samples[0], nullptr);
    }
}

/* Serialized data with an unknown encapsulation header is an error and
 * leaves pass untouched. */
TEST(WriterHistoryDriverFilterInput, UnknownEncapsulationFailsSerializedEvaluation)
{
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    Stand stand(false);
    ASSERT_NE(stand.create(), nullptr);
    PRESWriterHistoryDriver *d = stand.driver;
    d->filterOnSerializedData = 1;
    uint32_t threshold = 0;
    Seen seen;
    const PRESWriterHistoryDriverFilter filter = {7, &threshold, overThreshold,
                                                  serializedOverThreshold, &seen, 1};
    char payload[8] = {0, 7, 0, 0, 1, 0, 0, 0};
    WriterHistorySerializedData data = {1, {sizeof payload, payload}};
    WriterHistorySessionSample sample;
    std::memset(static_cast<void *>(&sample), 0, sizeof sample);
    sample.serializedData = &data;
    int pass = -1;
    LogCapture log;
    EXPECT_EQ(PRESWriterHistoryDriver_evaluateFilter(d, &pass, &sample, &filter), 0);
    EXPECT_EQ(pass, -1);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_TRUE(log.contains("deserialize encapsulation")) << log.text();
}

}  // namespace

namespace {

/* What a channel filter saw of the serialized writes it was asked about. */
struct ChannelSeen {
    int sampleCalls = 0;
    std::vector<uint8_t> firstOctets; /* of each serialized form, in order */
};
ChannelSeen g_channelSeen;

/* Channel j (its compiled filter) takes the values j and j + 3, read from
 * the serialized form; reading the application's sample is counted. */
int channelOnSample(int32_t, void *, void *, const void *, const PRESFilterSampleInfo *)
{
    ++g_channelSeen.sampleCalls;
    return 0;
}
int channelOnSerialized(int32_t, void *, void *compiled, JIXCdrStream *stream,
                        const PRESFilterSampleInfo *)
{
    const uint32_t j = *static_cast<const uint32_t *>(compiled);
    if (stream->bufferLength < 4) return 0;
    g_channelSeen.firstOctets.push_back(static_cast<uint8_t>(stream->buffer[0]));
    uint32_t v = 0;
    if (!JIXCdrStream_deserializePrimitiveArray(stream, &v, 1, JIX_CDR_PRIMITIVE_UNSIGNED_LONG)) {
        return 0;
    }
    return v == j || v == j + 3;
}

/* A multi-channel writer of a type the filters cannot read as a sample
 * (dynamic data: no deserialization, no sample creation) routes each write
 * by its serialized form: serialized without header in the plain CDR
 * encapsulation's byte order, it goes into the session of each channel
 * whose filter takes it, and a write no channel takes is discarded. A
 * filter with only the serialized-data operation reads the serialized
 * form for a plain type too. Without a plain CDR encapsulation, or with a
 * filter that cannot read serialized data, the write fails (logged). */
TEST(WriterHistoryDriverChannels, FiltersReadTheSerializedFormOfTypesWithoutASample)
{
    struct Case {
        const char *what;
        uint32_t typeKind;
        uint16_t encapsulation;
        bool serializedOperation; /* the filter has it */
        bool sampleOperation;
        const char *failure; /* NULL: every write routed */
    } const cases[] = {
        {"dynamic data, big endian", PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA, 0, true, true, nullptr},
        {"dynamic data, little endian", PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA, 1, true, true, nullptr},
        {"a plain type, a serialized-only filter", PRES_TYPEPLUGIN_KIND_C, 1, true, false, nullptr},
        {"dynamic data without plain CDR", PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA, 7, true, true,
         "CDR encapsulation support is required to filter on serialized data"},
        {"dynamic data, a sample-only filter", PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA, 1, false, true,
         "channel filter on serialized data"},
    };
    constexpr int32_t kChannels = ThreeChannels::kCount;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
        g_channelSeen = ChannelSeen();
        Stand stand(false);
        stand.type.kindAndVersion.kind = c.typeKind;
        stand.type.serializeFnc = serializeValue;
        stand.type.getSerializedSampleSizeFnc = sizeOfValue;
        stand.property.sendWindowSize = 0;
        stand.encapsulationIds[0] = c.encapsulation;
        ThreeChannels channels(c.sampleOperation ? channelOnSample : nullptr,
                               c.serializedOperation ? channelOnSerialized : nullptr);
        channels.install(&stand.property);
        PRESWriterHistoryDriver *d = stand.create(kChannels, 1);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
        struct Write {
            uint32_t value;
            std::vector<int32_t> sessions;
        } const writes[] = {{0, {0}}, {4, {1}}, {2, {2}}, {5, {2}}, {7, {}}};
        for (const Write &w : writes) {
            SCOPED_TRACE(w.value);
            void *samples[kChannels] = {};
            uint32_t count = 99;
            int32_t reason = -1;
            const JIXNtpTime ts = {1, 0};
            LogCapture log;
            const int ok = PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, samples, &count, 1,
                                                            nullptr, nullptr, &w.value, nullptr,
                                                            &ts, 1, 0, nullptr, nullptr);
            if (c.failure != nullptr) {
                EXPECT_EQ(ok, 0);
                EXPECT_TRUE(log.contains(c.failure)) << log.text();
                break;
            }
            ASSERT_EQ(ok, 1) << log.text();
            std::vector<int32_t> sessions;
            for (uint32_t i = 0; i < count; ++i) {
                sessions.push_back(
                    static_cast<WriterHistorySessionSample *>(samples[i])->sessionIndex);
                PRESWriterHistoryDriver_finish(d, samples[i], nullptr);
            }
            EXPECT_EQ(sessions, w.sessions);
        }
        EXPECT_EQ(g_channelSeen.sampleCalls, 0) << "no filter read the application's sample";
        if (c.failure == nullptr) {
            /* every channel asked about every write, the value's low octet
             * first in little endian, last in big endian */
            ASSERT_EQ(g_channelSeen.firstOctets.size(), 5u * kChannels);
            const bool little = c.encapsulation == 1;
            for (size_t i = 0; i < g_channelSeen.firstOctets.size(); ++i) {
                EXPECT_EQ(g_channelSeen.firstOctets[i], little ? writes[i / kChannels].value : 0u)
                    << i;
            }
        }
    }
}

/* The serialized form a channel filter reads comes from the writer's
 * serialized-sample pool: once the pool has grown, a write of a dynamic
 * data writer with channels takes nothing from the heap. A sample above
 * the buffer size threshold gets a heap buffer of its own. */
uint32_t g_sampleSize = 8;
uint32_t sizeOfSample(PRESTypePluginEndpointData, int, uint16_t, uint32_t, const void *)
{
    return g_sampleSize;
}

TEST(WriterHistoryDriverChannels, TheSerializedFormComesFromThePool)
{
    constexpr int32_t kChannels = ThreeChannels::kCount;
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
    g_channelSeen = ChannelSeen();
    g_sampleSize = 8;
    Stand stand(false);
    stand.type.kindAndVersion.kind = PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA;
    stand.type.serializeFnc = serializeValue;
    stand.type.getSerializedSampleSizeFnc = sizeOfSample;
    stand.property.sendWindowSize = 0;
    stand.property.bufferSizeThreshold = 32;
    stand.encapsulationIds[0] = 1;
    ThreeChannels channels(channelOnSample, channelOnSerialized);
    channels.install(&stand.property);
    PRESWriterHistoryDriver *d = stand.create(kChannels, 1);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
    struct Write {
        uint32_t size;  /* the sample's serialized size */
        bool heapFails; /* the write's first allocation fails */
        int ok;
    } const writes[] = {{8, false, 1}, {8, true, 1}, {64, false, 1}, {64, true, 0}};
    for (const Write &w : writes) {
        SCOPED_TRACE(testing::Message() << w.size << (w.heapFails ? " heap fails" : ""));
        g_sampleSize = w.size;
        const uint32_t value = 4; /* channel 1's */
        void *samples[kChannels] = {};
        uint32_t count = 99;
        int32_t reason = -1;
        const JIXNtpTime ts = {1, 0};
        LogCapture log;
        if (w.heapFails) JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
        const int ok =
            PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, samples, &count, 1, nullptr,
                                             nullptr, &value, nullptr, &ts, 1, 0, nullptr, nullptr);
        const int untouched = JIXOsapiHeapTestSupport_failurePending();
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        EXPECT_EQ(ok, w.ok) << log.text();
        if (w.heapFails) {
            EXPECT_EQ(untouched, w.ok) << "the write allocated";
        }
        if (!ok) {
            EXPECT_TRUE(log.contains("serialized buffer")) << log.text();
            continue;
        }
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(static_cast<WriterHistorySessionSample *>(samples[0])->sessionIndex, 1);
        PRESWriterHistoryDriver_finish(d, samples[0], nullptr);
    }
}

/* A keyed multi-channel writer's write that no channel takes stores
 * nothing and leaves no instance behind (the write still succeeds); a
 * later write of the key that a channel takes makes the instance then,
 * and an instance registered before such a write stays registered. */
TEST(WriterHistoryDriverChannels, AKeyedWriteNoChannelTakesLeavesNoInstance)
{
    Stand stand(false);
    keyedType(stand);
    stand.property.sendWindowSize = 0;
    constexpr int32_t kChannels = ThreeChannels::kCount;
    ThreeChannels channels(channelTakesValue);
    channels.install(&stand.property);
    PRESWriterHistoryDriver *d = stand.create(kChannels);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
    auto handleOf = [](uint8_t key) {
        PRESWriterHistoryDriverInstanceHandle h{};
        h.keyHash.length = 16;
        h.keyHash.value[0] = key;
        h.isValid = 1;
        return h;
    };
    /* writes value under key; returns the samples stored (one per channel taking it) */
    auto write = [&](uint32_t value, uint8_t key) {
        const PRESWriterHistoryDriverInstanceHandle h = handleOf(key);
        void *samples[kChannels] = {};
        uint32_t count = 99;
        int32_t reason = -1;
        const JIXNtpTime ts = {1, 0};
        LogCapture quiet;
        EXPECT_EQ(
            PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, samples, &count, 1, nullptr,
                                             nullptr, &value, &h, &ts, 1, 0, nullptr, nullptr),
            1)
            << quiet.text();
        for (uint32_t i = 0; i < count && i < kChannels; ++i) {
            PRESWriterHistoryDriver_finish(d, samples[i], nullptr);
        }
        return count;
    };
    auto known = [&](uint8_t key) {
        const PRESWriterHistoryDriverInstanceHandle h = handleOf(key);
        void *instance = nullptr;
        LogCapture quiet;
        return PRESWriterHistoryDriver_getInstance(d, nullptr, &h, &instance, 1) == 1;
    };
    EXPECT_EQ(write(7, 7), 0u);
    EXPECT_FALSE(known(7)) << "a write no channel takes leaves no instance";
    EXPECT_EQ(write(4, 7), 1u);
    EXPECT_TRUE(known(7));
    registerKey(d, 8);
    EXPECT_EQ(write(8, 8), 0u);
    EXPECT_TRUE(known(8)) << "an instance registered before stays";
}

/* The query iterator over the in-memory history of a user-keyed writer:
 * writes the filter takes come, others not; an unregistration without
 * payload comes unfiltered; the end marker is skipped; a write after the
 * iterator's creation is past its last SN; previous makes the next begin
 * start at the sample last delivered. */
TEST(WriterHistoryDriverQueryIterator, AnswersUpToTheLastSnThroughTheFilter)
{
    Stand stand(false);
    keyedType(stand);
    stand.type.createSampleFnc = createValue;
    stand.type.destroySampleFnc = destroyValue;
    stand.type.deserializeFnc = deserializeValue;
    stand.property.sendWindowSize = 0;
    stand.property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
    ASSERT_NE(stand.create(), nullptr);
    PRESWriterHistoryDriver *d = stand.driver;
    const uint32_t key = 9;
    PRESWriterHistoryDriverInstanceHandle handle = registerKey(d, key);
    int32_t reason = -1;
    const JIXNtpTime ts = {1, 0};
    auto finishAll = [&](void **samples, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) PRESWriterHistoryDriver_finish(d, samples[i], nullptr);
    };
    auto write = [&](uint32_t value) {
        void *samples[1] = {};
        uint32_t count = 0;
        EXPECT_EQ(PRESWriterHistoryDriver_addWrite(d, &reason, nullptr, samples, &count, 1, nullptr,
                                                   nullptr, &value, &handle, &ts, 1, 0, nullptr, nullptr),
                  1);
        finishAll(samples, count);
    };
    write(5);  /* SN 1: filtered out */
    write(20); /* SN 2 */
    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(d), 0);
    write(25); /* SN 3, inside the set */
    void *samples[1] = {};
    uint32_t count = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_endCoherentChanges(d, &reason, samples, &count, nullptr), 1);
    finishAll(samples, count); /* SN 4: the end marker */
    count = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_unregisterInstance(d, &reason, nullptr, samples, &count, nullptr,
                                                         nullptr, &key, &handle, &ts, 1, 0, nullptr,
                                                         nullptr),
              1);
    finishAll(samples, count); /* SN 5: no payload */

    uint32_t threshold = 10;
    Seen seen;
    const PRESWriterHistoryDriverFilter filter = {7, &threshold, overThreshold,
                                                  serializedOverThreshold, &seen, 0};
    PRESWriterHistoryQueryIterator it;
    ASSERT_EQ(PRESWriterHistoryDriver_createQueryIterator(d, &it, &filter, 0), 1);
    EXPECT_EQ(sn64(it.lastSn), 5);
    handle = registerKey(d, key);
    write(50); /* after the query: not part of the answer */

    auto answer = [&](int limit) {
        std::vector<int64_t> sns;
        EXPECT_EQ(PRESWriterHistoryQueryIterator_begin(&it), 1);
        for (int i = 0; i < limit; ++i) {
            void *s = nullptr;
            EXPECT_EQ(PRESWriterHistoryQueryIterator_next(&it, &s), 1);
            if (s == nullptr) break;
            sns.push_back(sn64(static_cast<WriterHistorySessionSample *>(s)->sn));
        }
        return sns;
    };
    /* the caller sends one, cannot send the second: previous, then again */
    EXPECT_EQ(answer(2), (std::vector<int64_t>{2, 3}));
    PRESWriterHistoryQueryIterator_previous(&it);
    EXPECT_EQ(sn64(it.currentSn), 2);
    EXPECT_EQ(PRESWriterHistoryQueryIterator_finish(&it), 1);
    EXPECT_EQ(answer(10), (std::vector<int64_t>{3, 5}));
    EXPECT_EQ(PRESWriterHistoryQueryIterator_finish(&it), 1);
    /* previous borrows from the high word */
    it.currentSn = {1, 0};
    PRESWriterHistoryQueryIterator_previous(&it);
    EXPECT_EQ(it.currentSn.high, 0);
    EXPECT_EQ(it.currentSn.low, 0xFFFFFFFFu);
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

}  // namespace
