/* The conversion of a writer's history settings into the property a
 * writer-history plug-in is created with: keyless limits, scopes, the
 * inline-QoS bound, sample and key sizes (a protected writer's encoded
 * ones), channels and batch limits. */
#include "presentation/WriterHistoryDriver.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

/* Sizes the stand-in type plug-in reports, per encapsulation id (1 and 3). */
uint32_t g_maxSize[4];
uint32_t g_minSize[4];
// Size before rounding; the fixture's 21 is reported by the conversion as 24.
uint32_t g_keySize;

// The mask keeps the index within the four entries; ids 1 and 3 map to their own slots.
uint32_t maxSizeOf(PRESTypePluginEndpointData, int, uint16_t id, uint32_t)
{
    return g_maxSize[id & 3];
}
uint32_t minSizeOf(PRESTypePluginEndpointData, int, uint16_t id, uint32_t)
{
    return g_minSize[id & 3];
}
// Ignores the encapsulations being converted but insists on the id it is asked with: the key size
// is requested for little-endian CDR whichever encapsulation the entry is for.
uint32_t keySizeOf(PRESTypePluginEndpointData, int, uint16_t id, uint32_t)
{
    EXPECT_EQ(id, JIX_CDR_ENCAPSULATION_ID_CDR_LE);
    return g_keySize;
}
/* The stand-in security operations' encoded size: the plain size plus
 * g_encodingOverhead; the plain sizes asked go to g_plainSizesEncoded. */
uint32_t g_encodingOverhead;
// Kept in call order, so a test can check both which plain sizes were asked and in what sequence.
std::vector<uint32_t> g_plainSizesEncoded;
uint32_t encodedSizeOf(void *, void *, uint32_t plainLength)
{
    g_plainSizesEncoded.push_back(plainLength);
    return plainLength + g_encodingOverhead;
}

// Holds every input and output of one conversion. A test changes the property, type plug-in or
// globals, calls convert, and reads the results from out, samples, keys, largest and sessionIds.
struct Conversion : ::testing::Test {
    // The sizes are globals that outlive a fixture, so they are set again here; otherwise values
    // changed by one test would reach the next.
    Conversion()
    {
        PRESTypePlugin_initialize(&plugin, PRES_TYPEPLUGIN_KIND_C);
        plugin.getSerializedSampleMaxSizeFnc = maxSizeOf;
        plugin.getSerializedSampleMinSizeFnc = minSizeOf;
        plugin.getSerializedKeyMaxSizeFnc = keySizeOf;
        PRESWriterHistoryDriverProperty_initialize(&property);
        property.historyProperty.maxSamples = 50;
        std::memset(encapsulations, 0, sizeof encapsulations);
        encapsulations[0].id = 1;
        encapsulations[1].id = 3;
        // 101, 57 and the key's 21 are not multiples of 4, so a missing round-up would show: they
        // become 104, 60 and 24.
        g_maxSize[1] = 101;
        g_maxSize[3] = 57;
        g_minSize[1] = 12;
        g_minSize[3] = 16;
        g_keySize = 21;
        g_encodingOverhead = 18;
        g_plainSizesEncoded.clear();
        operations.getEncodedSize = encodedSizeOf;
        participant.operations = &operations;
        protectedWriter.participant = &participant;
        protectedWriter.cryptoHandle = &cryptoHandle;
    }
    // The count says how many entries of encapsulations are used and may be at most 2, the size of
    // that array and of samples and keys.
    int convert(int32_t keyKind, int32_t count = 1)
    {
        // A nonzero fill, so a member the conversion fails to write shows up as garbage instead of
        // passing for a plausible 0.
        std::memset(&out, 0xEE, sizeof out);
        return PRESWriterHistoryDriver_propertyToWriterHistoryProperty(
            &out, samples, keys, &largest, sessionIds, &property, &plugin, nullptr, keyKind, count,
            encapsulations, security);
    }
    // Turns batching on; -1 for either limit means unlimited, and the conversion then derives it
    // from the other limit and the sample sizes.
    void batch(int32_t maxSamples, int32_t maxDataBytes)
    {
        property.batch.enable = 1;
        property.batch.maxSamples = maxSamples;
        property.batch.maxDataBytes = maxDataBytes;
    }
    PRESTypePlugin plugin;
    PRESWriterHistoryDriverProperty property;
    PRESTypePluginEncapsulationInfo encapsulations[2];
    VEXA_WriterHistory_Property out;
    VEXA_WriterHistory_SizeAlignment samples[2];
    VEXA_WriterHistory_SizeAlignment keys[2];
    int32_t largest = 0;
    // Filled from the front by the conversion; the -1 entries show which ones it left alone.
    int32_t sessionIds[4] = {-1, -1, -1, -1};
    /* A protected writer's context, given to the conversion as security. */
    PRESWriterHistoryDriverSecurityOperations operations{};
    PRESWriterHistoryDriverSecurityParticipant participant{};
    PRESWriterHistoryDriverSecurityContext protectedWriter{};
    int cryptoHandle = 0;
    // Null means an unprotected writer, the case for most tests; a test for encoded sizes points
    // it at protectedWriter.
    const PRESWriterHistoryDriverSecurityContext *security = nullptr;
};

TEST_F(Conversion, KeylessHasOneInstanceAndNoKeySize)
{
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_NO_KEY), 1);
    EXPECT_EQ(out.isKeyless, 1);
    EXPECT_EQ(out.initialInstances, 1);
    EXPECT_EQ(out.maxInstances, 1);
    EXPECT_EQ(out.instanceGrowthIncrement, 1);
    // With a single instance the per-instance limit follows the fixture's maxSamples of 50.
    EXPECT_EQ(out.maxSamplesPerInstance, 50);
    EXPECT_EQ(keys[0].maxSize, 0u);
    EXPECT_EQ(samples[0].maxSize, 104u); /* 101 rounded up to 4 */
    EXPECT_EQ(samples[0].alignment, 4u);
    EXPECT_EQ(largest, 104);
    EXPECT_EQ(out.batchingEnabled, 0);
    /* Members the driver does not derive pass through. */
    EXPECT_EQ(out.historyDepth, 1);
    EXPECT_EQ(out.maxSamples, 50);
}

// Unlike a keyless writer, the configured instance limits stay as they are, and the per-instance
// sample limit remains -1 instead of taking over maxSamples.
TEST_F(Conversion, KeyedKeepsInstanceLimitsAndSizesKeys)
{
    property.historyProperty.maxInstances = 7;
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_USER_KEY, 2), 1);
    EXPECT_EQ(out.isKeyless, 0);
    EXPECT_EQ(out.maxInstances, 7);
    EXPECT_EQ(out.maxSamplesPerInstance, -1);
    EXPECT_EQ(samples[0].maxSize, 104u);
    EXPECT_EQ(samples[1].maxSize, 60u);
    // The larger of the two rounded sizes, 104 and 60, not the last one converted.
    EXPECT_EQ(largest, 104);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(keys[i].maxSize, 24u);
        EXPECT_EQ(keys[i].alignment, 4u);
    }
}

// Both conversions use the same GUID-keyed type; only the flag differs, and it turns the 24-octet
// key size into 0.
TEST_F(Conversion, GuidKeysAreSizedUnlessKeySerializationIsOff)
{
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_GUID_KEY), 1);
    EXPECT_EQ(keys[0].maxSize, 24u);
    property.keySerializationInDisposalsDisabled = 1;
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_GUID_KEY), 1);
    EXPECT_EQ(keys[0].maxSize, 0u);
}

TEST_F(Conversion, ConfiguredLargestSampleWins)
{
    property.largestSerializedSample = 30;
    plugin.getSerializedSampleMaxSizeFnc = nullptr; /* not asked */
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_NO_KEY, 2), 1);
    // 30 rounded up to 4 gives 32 for both encapsulations, although their type sizes differ. The
    // null slot shows that the type plug-in is not called.
    EXPECT_EQ(samples[0].maxSize, 32u);
    EXPECT_EQ(samples[1].maxSize, 32u);
}

/* A protected writer's sample sizes are those of the encoded form of the
 * plain size rounded up to 4, rounded up to 4 again; the largest sample
 * and the batch data limit follow. Without a crypto handle or security
 * operations the plain sizes stay and nothing is asked. */
TEST_F(Conversion, AProtectedWritersSampleSizesAreTheEncodedOnes)
{
    struct Case {
        const char *name;
        int32_t configured;
        bool handle, withOperations;
        uint32_t sizes[2];
        std::vector<uint32_t> asked;
        int32_t dataLimit; /* 10 samples a batch, data bytes unlimited */
    };
    // First case traced: 101 becomes 104, encoded 104 + 18 = 122, rounded to 124, so the batch
    // limit is (124 - 4) * 10 + 4 = 1204. The cases without a handle or operations keep 104 and
    // give 1004.
    const Case cases[] = {
        /* 104 + 18 and 60 + 18, rounded up to 4 */
        {"type's sizes", -1, true, true, {124, 80}, {104, 60}, (124 - 4) * 10 + 4},
        /* 32 + 18 */
        {"configured size", 30, true, true, {52, 52}, {32, 32}, (52 - 4) * 10 + 4},
        {"no crypto handle", -1, false, true, {104, 60}, {}, (104 - 4) * 10 + 4},
        {"no security operations", -1, true, false, {104, 60}, {}, (104 - 4) * 10 + 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_plainSizesEncoded.clear();
        PRESWriterHistoryDriverProperty_initialize(&property);
        property.largestSerializedSample = c.configured;
        batch(10, -1);
        // Each half is dropped in turn: security passed to the conversion takes effect only when
        // both the handle and the operations are present.
        protectedWriter.cryptoHandle = c.handle ? &cryptoHandle : nullptr;
        participant.operations = c.withOperations ? &operations : nullptr;
        security = &protectedWriter;
        ASSERT_EQ(convert(PRES_TYPEPLUGIN_NO_KEY, 2), 1);
        EXPECT_EQ(samples[0].maxSize, c.sizes[0]);
        EXPECT_EQ(samples[1].maxSize, c.sizes[1]);
        EXPECT_EQ(samples[0].alignment, 4u);
        // In each case the first encapsulation's size is at least as large as the second's.
        EXPECT_EQ(largest, static_cast<int32_t>(c.sizes[0]));
        EXPECT_EQ(out.maxBatchSerializedSize, c.dataLimit);
        EXPECT_EQ(g_plainSizesEncoded, c.asked);
    }
}

TEST_F(Conversion, ScopesFlagsAndInlineQosBound)
{
    // Scopes 0 to 2 pass through and a larger one such as 5 is held at 2, while service kind 1
    // lowers scope 2 to 1 and leaves 0 alone.
    struct Case {
        int32_t scope, serviceKind, expected;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {2, 1, 1}, {5, 0, 2}, {0, 1, 0}};
    for (const Case &c : cases) {
        property.accessScope = c.scope;
        property.serviceKind = c.serviceKind;
        ASSERT_EQ(convert(PRES_TYPEPLUGIN_NO_KEY), 1);
        EXPECT_EQ(out.reserved2, c.expected) << c.scope << " " << c.serviceKind;
    }
    EXPECT_EQ(out.inlineQosSize, 260);
    // A sample signature needs more room in the inline QoS, which raises the bound from 260 to
    // 800.
    property.computeSampleSignature = 1;
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_NO_KEY), 1);
    EXPECT_EQ(out.inlineQosSize, 800);

    EXPECT_EQ(out.reserved1, 0); /* reliable */
    property.reliabilityKind = PRES_WRITERHISTORYDRIVER_BEST_EFFORT;
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_NO_KEY), 1);
    EXPECT_EQ(out.reserved1, 1);
    // The flag needs both conditions, best effort and no asynchronous publishing, so it falls back
    // to 0 here although the writer is still best effort.
    property.asynchronousPublishing = 1;
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_NO_KEY), 1);
    EXPECT_EQ(out.reserved1, 0);

    property.destinationOrderKind = 1;
    property.sourceTimestampTolerance = {0, 0x19999999u};
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_NO_KEY), 1);
    EXPECT_EQ(out.destinationOrderBySourceTimestamp, 1);
    EXPECT_EQ(out.sourceTimestampTolerance.frac, 0x19999999u);
}

TEST_F(Conversion, ChannelsWithAClearFlagBecomeNonCacheableSessions)
{
    // Channel 1 has its flag set and is skipped; the others are packed without a gap, so entries
    // 0, 1 and 2 hold channels 0, 2 and 3.
    const int32_t flags[] = {0, 1, 0, 0};
    property.channelCount = 4;
    property.channelFlags = flags;
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_NO_KEY), 1);
    EXPECT_EQ(out.nonCacheableSessionCount, 3);
    // The output points into the caller's array instead of owning a copy, so that array must live
    // as long as the property is used.
    EXPECT_EQ(out.nonCacheableSessionIds, sessionIds);
    EXPECT_EQ(sessionIds[0], 0);
    EXPECT_EQ(sessionIds[1], 2);
    EXPECT_EQ(sessionIds[2], 3);
}

TEST_F(Conversion, BatchLimits)
{
    // Finite data limits gain 4 octets, as in 1000 to 1004. The metadata limit is a per-sample
    // size times the sample limit plus 4: 140 keyless, 160 keyed, 168 with a lifespan, 148 with a
    // lifespan but no key hash. A configured metadata limit of 100 is raised to one keyed sample,
    // 160 + 4 = 164, while 1000 is already enough.
    struct Case {
        const char *name;
        int32_t keyKind, maxSamples, maxDataBytes, enforce, maxMeta, hashOff;
        bool lifespan;
        int32_t sampleLimit, dataLimit, metaLimit;
    } cases[] = {
        /* max samples decides whatever max data bytes is */
        {"samples", 0, 10, 1000, 0, -1, 0, false, 10, 1004, 140 * 10 + 4},
        /* ceil(1000 / 12) */
        {"bytes", 0, -1, 1000, 0, -1, 0, false, 84, 1004, 140 * 84 + 4},
        /* (104 - 4) x 10 + 4 */
        {"unlimited bytes", 0, 10, -1, 0, -1, 0, false, 10, 1004, 1404},
        /* the largest sample does not fit: it is the limit */
        {"big sample", 0, 10, 50, 0, -1, 0, false, 10, 104, 1404},
        {"big sample enforced", 0, 10, 50, 1, -1, 0, false, 10, 54, 1404},
        {"keyed lifespan", 2, 10, -1, 0, -1, 0, true, 10, 1004, 168 * 10 + 4},
        {"keyed lifespan no hash", 2, 10, -1, 0, -1, 1, true, 10, 1004, 148 * 10 + 4},
        {"keyed", 2, 10, -1, 0, -1, 0, false, 10, 1004, 1604},
        {"meta raised", 2, 10, -1, 0, 100, 0, false, 10, 1004, 164},
        {"meta kept", 2, 10, -1, 0, 1000, 0, false, 10, 1004, 1000},
    };
    for (const Case &c : cases) {
        // Starts each case from the defaults, so a lifespan or disabled key hash set by one case
        // does not change the per-sample metadata of the next.
        PRESWriterHistoryDriverProperty_initialize(&property);
        batch(c.maxSamples, c.maxDataBytes);
        property.batch.enforceMaxDataBytes = c.enforce;
        property.batch.maxMetaDataBytes = c.maxMeta;
        property.inlineKeyHashDisabled = c.hashOff;
        if (c.lifespan) property.lifespan = {5, 0};
        ASSERT_EQ(convert(c.keyKind), 1) << c.name;
        EXPECT_EQ(out.batchingEnabled, 1) << c.name;
        EXPECT_EQ(out.maxSamplesPerBatch, c.sampleLimit) << c.name;
        EXPECT_EQ(out.maxBatchSerializedSize, c.dataLimit) << c.name;
        EXPECT_EQ(out.batchSampleInfoSize, c.metaLimit) << c.name;
    }
}

// 100 is already a multiple of 4, so the limit is (100 - 4) * 10 + 4 = 964.
TEST_F(Conversion, UnlimitedBatchDataWithALargestSampleOf100)
{
    property.largestSerializedSample = 100;
    batch(10, -1);
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_NO_KEY), 1);
    EXPECT_EQ(out.maxBatchSerializedSize, 964);
}

// The sample limit has to hold for the encapsulation that packs the most samples: 1000 / 20 = 50,
// whereas the first one's 32 would allow only 32 samples.
TEST_F(Conversion, SmallestMinimumOverEncapsulationsDerivesTheSampleLimit)
{
    g_minSize[1] = 30; /* 32 */
    g_minSize[3] = 17; /* 20 */
    batch(-1, 1000);
    ASSERT_EQ(convert(PRES_TYPEPLUGIN_NO_KEY, 2), 1);
    EXPECT_EQ(out.maxSamplesPerBatch, 50);
}

TEST_F(Conversion, Refusals)
{
    struct Case {
        const char *name;
        // Breaks one precondition on an otherwise valid setup, through the fixture or a global.
        // The overflow cases exceed a signed 32-bit size: for the data limit, (0x40000000 - 4) *
        // 100 + 4; for the encoded size, 104 + 0x7FFFFFF0 = 0x80000058.
        void (*prepare)(Conversion &);
    } cases[] = {
        {"both unlimited", [](Conversion &t) { t.batch(-1, -1); }},
        {"zero minimum size", [](Conversion &t) { g_minSize[1] = 0; t.batch(-1, 1000); }},
        {"no minimum size slot",
         [](Conversion &t) { t.plugin.getSerializedSampleMinSizeFnc = nullptr; t.batch(-1, 1000); }},
        {"no maximum size slot", [](Conversion &t) { t.plugin.getSerializedSampleMaxSizeFnc = nullptr; }},
        {"no key size slot", [](Conversion &t) { t.plugin.getSerializedKeyMaxSizeFnc = nullptr; }},
        {"data limit overflows",
         [](Conversion &t) { g_maxSize[1] = 0x40000000u; t.batch(100, -1); }},
        {"meta limit overflows", [](Conversion &t) { t.batch(0x7FFFFFF0, -1); }},
        {"sample size overflows", [](Conversion &) { g_maxSize[1] = 0xFFFFFFF0u; }},
        {"encoded size overflows",
         [](Conversion &t) { g_encodingOverhead = 0x7FFFFFF0u; t.security = &t.protectedWriter; }},
    };
    // Restores what the previous case changed before applying the next. The encoding overhead is
    // not reset, which works because its case comes last; a case added after it that uses security
    // would have to set its own.
    for (const Case &c : cases) {
        Conversion &t = *this;
        PRESWriterHistoryDriverProperty_initialize(&property);
        PRESTypePlugin_initialize(&plugin, PRES_TYPEPLUGIN_KIND_C);
        plugin.getSerializedSampleMaxSizeFnc = maxSizeOf;
        plugin.getSerializedSampleMinSizeFnc = minSizeOf;
        plugin.getSerializedKeyMaxSizeFnc = keySizeOf;
        g_maxSize[1] = 101;
        g_minSize[1] = 12;
        security = nullptr;
        c.prepare(t);
        LogCapture log;
        // Converted as a keyed type, so that the case without a key size slot has a key to size.
        EXPECT_EQ(convert(PRES_TYPEPLUGIN_USER_KEY), 0) << c.name;
        EXPECT_TRUE(log.contains("PRESWriterHistoryDriver_propertyToWriterHistoryProperty"))
            << c.name << ": " << log.text();
        // The log must name the conversion and the failed precondition, so a 0 returned silently
        // or for another reason does not pass.
        EXPECT_TRUE(log.contains("!precondition")) << c.name;
    }
}

}  // namespace
