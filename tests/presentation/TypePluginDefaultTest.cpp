/* Default participant and endpoint data: the ODBC and assignability
 * settings, sample and key pools lent to readers, the default slot
 * functions, and the sizes of the builtin data types. */
#include "presentation/TypePluginDefault.h"

#include "presentation/TypePluginTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using jixtest::endpointInfo;
using jixtest::Properties;

/* Samples and keys are counted heap integers. */
int g_created = 0;
// Both counters are shared by samples and keys. The fixture clears them before a test and compares
// them after it, so one object left over or destroyed twice shows up as a difference.
int g_destroyed = 0;

// The new count is also the stored value, so the first object holds 1, the second 2, and so on.
// Passed as a plain creation function, it takes no parameter and leaves the count in the global.
void *createCounted()
{
    ++g_created;
    return new int(g_created);
}

// The count goes up even for a null pointer, where delete does nothing, so a stray call with null
// would upset the comparison in TearDown.
void destroyCounted(void *object)
{
    ++g_destroyed;
    delete static_cast<int *>(object);
}

// This is the slot form of createCounted. The parameter points to a counter of the caller's that
// rises here and falls in finalizeCounted, so it holds the number of objects alive. A return of 1
// reports success.
int initializeCounted(void **slot, void *param)
{
    ++*static_cast<int *>(param);
    *slot = createCounted();
    return 1;
}

// It undoes initializeCounted on the same slot. It has to be given the same counter as the
// initializer, or the number of live objects no longer comes out right.
void finalizeCounted(void **slot, void *param)
{
    --*static_cast<int *>(param);
    destroyCounted(*slot);
    *slot = nullptr;
}

// TearDown runs after the test body, even when an ASSERT has ended it early. A test therefore has
// to delete its endpoint data before it returns, since the pooled objects are counted too.
class TypePluginDefaultTest : public ::testing::Test {
protected:
    void SetUp() override { g_created = g_destroyed = 0; }
    void TearDown() override { EXPECT_EQ(g_created, g_destroyed) << "every sample destroyed"; }
};

// Each row makes participant data from its own property list and states what the fields must hold.
// The ODBC flag needs the exact plug-in name: one trailing blank or a different case leaves it 0
// without failing the creation.
TEST_F(TypePluginDefaultTest, ParticipantDataReadsTheHistoryAndAssignabilityProperties)
{
    const struct {
        const char *name;
        std::vector<PRESTypePluginAttribute> props;
        int created;
        int odbc;
        // With no property the size is 32. A given 7 is kept, while -5 becomes 0 and does not
        // count as an error.
        int32_t cache;
        int enumValue;
        int discriminator;
    } cases[] = {
        {"defaults", {}, 1, 0, 32, 0, 0},
        {"ODBC history", {{"dds.data_writer.history.plugin_name",
                           "dds.data_writer.history.odbc_plugin.builtin", 0}}, 1, 1, 32, 0, 0},
        {"trailing blank", {{"dds.data_writer.history.plugin_name",
                             "dds.data_writer.history.odbc_plugin.builtin ", 0}}, 1, 0, 32, 0, 0},
        {"other case", {{"dds.data_writer.history.plugin_name",
                         "DDS.data_writer.history.odbc_plugin.builtin", 0}}, 1, 0, 32, 0, 0},
        {"cache -5", {{"dds.data_writer.history.odbc_plugin.builtin.sample_cache_init_size",
                       "-5", 0}}, 1, 0, 0, 0, 0},
        {"cache 7", {{"dds.data_writer.history.odbc_plugin.builtin.sample_cache_init_size",
                      "7", 0}}, 1, 0, 7, 0, 0},
        {"assignability", {{"dds.sample_assignability.accept_unknown_enum_value", "yes", 0},
                           {"dds.sample_assignability.accept_unknown_union_discriminator", "1",
                            0}}, 1, 0, 32, 1, 1},
        {"enum maybe", {{"dds.sample_assignability.accept_unknown_enum_value", "maybe", 0}}, 0,
         0, 0, 0, 0},
        {"discriminator maybe",
         {{"dds.sample_assignability.accept_unknown_union_discriminator", "maybe", 0}}, 0, 0, 0,
         0, 0},
    };
    for (const auto &c : cases) {
        Properties props(c.props);
        LogCapture log;
        PRESTypePluginDefaultParticipantData *data = PRESTypePluginDefaultParticipantData_new(&props.list);
        // An ASSERT is needed here because the checks further down read through the pointer. The
        // comparison also catches data that was made where a refusal was due.
        ASSERT_EQ(data != nullptr, c.created != 0) << c.name;
        if (data == nullptr) {
            // The text stops after the common prefix, so that the same check serves the enum row
            // and the discriminator row. The second message comes from the step that called the
            // property read.
            EXPECT_TRUE(log.contains("unexpected property value for dds.sample_assignability."))
                << log.text();
            EXPECT_TRUE(log.contains("!init sample assignability property")) << log.text();
            continue;
        }
        // These values do not depend on the properties and are the same for each row that
        // succeeds.
        EXPECT_EQ(data->bufferPool, nullptr);
        EXPECT_EQ(data->reserved1, -2);
        EXPECT_EQ(data->reserved2, 0);
        EXPECT_EQ(data->reserved3, -2);
        EXPECT_EQ(data->isOdbcWriterHistory, c.odbc) << c.name;
        EXPECT_EQ(data->odbcSampleCacheInitSize, c.cache) << c.name;
        // "yes" and "1" both read as 1. Without the properties both settings are 0, so unknown
        // values are not accepted unless asked for.
        EXPECT_EQ(data->sampleAssignability.acceptUnknownEnumValue, c.enumValue) << c.name;
        EXPECT_EQ(data->sampleAssignability.acceptUnknownUnionDiscriminator, c.discriminator)
            << c.name;
        EXPECT_EQ(data->participant, nullptr);
        EXPECT_EQ(data->getEncodedSerializedSampleSizeFnc, nullptr);
        PRESTypePluginDefaultParticipantData_delete(data);
    }
    // Deleting null must be harmless, since a failed creation hands back null.
    PRESTypePluginDefaultParticipantData_delete(nullptr);
}

// The first two rows get a pool, one with a limit of 4 and one with -1 for no limit. Each of the
// other rows changes one condition: the kind, the maximum or the functions.
TEST_F(TypePluginDefaultTest, OnlyReadersWithSamplesAndAPairOfFunctionsGetASamplePool)
{
    Properties props;
    const struct {
        const char *name;
        int32_t kind;
        int32_t maxSamples;
        bool functions;
        bool pool;
    } cases[] = {
        {"reader", PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, 4, true, true},
        {"reader unlimited", PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, -1, true, true},
        {"writer", PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, 4, true, false},
        {"reader without samples", PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, 0, true, false},
        {"reader without functions", PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, 4, false, false},
    };
    for (const auto &c : cases) {
        PRESTypePluginEndpointInfo info = endpointInfo(c.kind, props);
        info.maxSamples = c.maxSamples;
        // A value other than zero is set so that the check below can tell a copied setting from a
        // cleared field.
        info.forceMd5KeyHash = 1;
        // The two null arguments at the end are the key functions. Endpoint data is made in all
        // rows, as the lack of a pool is no failure.
        PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
            nullptr, &info, c.functions ? createCounted : nullptr,
            c.functions ? destroyCounted : nullptr, nullptr, nullptr);
        ASSERT_NE(data, nullptr) << c.name;
        // The pools record itself exists even when it holds no sample pool, so it can be read
        // without a check for null.
        EXPECT_EQ(data->pools->samplePool != nullptr, c.pool) << c.name;
        EXPECT_EQ(data->forceMd5KeyHash, 1);
        EXPECT_EQ(data->pools->encapsulationCount, 0);
        EXPECT_EQ(data->pools->writerPools, nullptr);
        EXPECT_EQ(data->md5Stream.buffer, nullptr);
        // The handle starts out pointing at itself, which is not null. Only a getSample that
        // clears it can make the null check below hold for the rows without a pool.
        void *handle = &handle;
        void *sample = PRESTypePluginDefaultEndpointData_getSample(data, &handle);
        EXPECT_EQ(sample != nullptr, c.pool) << c.name;
        EXPECT_EQ(handle != nullptr, c.pool) << c.name;
        // Only a sample that was really lent goes back, together with the handle that came with
        // it.
        if (sample != nullptr) PRESTypePluginDefaultEndpointData_returnSample(data, sample, handle);
        PRESTypePluginDefaultEndpointData_delete(data);
    }
    // As with participant data, null is accepted.
    PRESTypePluginDefaultEndpointData_delete(nullptr);
}

// The endpoint information used here gives two samples at the start and a maximum of four, as the
// checks below show.
TEST_F(TypePluginDefaultTest, PooledSamplesAreMadeOnceAndLentUpToTheMaximum)
{
    Properties props;
    const PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, props);
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
        nullptr, &info, createCounted, destroyCounted, nullptr, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(g_created, 2) << "initialSamples made at creation";
    void *handles[5];
    std::set<void *> samples;
    // Two loans can come from the samples already made, and the others need the pool to grow. The
    // set drops duplicates, so a size of 4 proves that no sample was lent twice.
    for (int i = 0; i < 4; ++i) {
        void *s = PRESTypePluginDefaultEndpointData_getSample(data, &handles[i]);
        ASSERT_NE(s, nullptr) << i;
        samples.insert(s);
    }
    EXPECT_EQ(samples.size(), 4u);
    // The fifth request finds all four samples on loan. It gets null and a cleared handle, not a
    // fifth sample.
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getSample(data, &handles[4]), nullptr)
        << "past maxSamples";
    EXPECT_EQ(handles[4], nullptr);
    // The count is noted instead of being compared with a number, so the test does not depend on
    // how many samples the pool makes when it grows.
    const int made = g_created;
    // A handle points to the pool's buffer, and the first pointer in that buffer is the sample.
    // This is how the sample can be found again from the handle alone.
    void *first = *static_cast<void **>(handles[0]);
    PRESTypePluginDefaultEndpointData_returnSample(data, first, handles[0]);
    // With the other three still on loan, the returned sample is the only one free, so it must
    // come back. Its handle is stored again because the old loan has ended.
    void *again = PRESTypePluginDefaultEndpointData_getSample(data, &handles[0]);
    EXPECT_EQ(again, first) << "a returned sample is lent again";
    EXPECT_EQ(g_created, made) << "no sample made for a recycled buffer";
    // All four samples are on loan again at this point, and each one has to be back before the
    // endpoint data is deleted.
    for (int i = 0; i < 4; ++i) {
        PRESTypePluginDefaultEndpointData_returnSample(data, *static_cast<void **>(handles[i]),
                                                       handles[i]);
    }
    /* The plain creation functions outside the pool. */
    void *loose = PRESTypePluginDefaultEndpointData_createSample(data);
    ASSERT_NE(loose, nullptr);
    // A loose sample belongs to the caller and is not released with the pool. Without this call
    // TearDown would find one creation too many.
    PRESTypePluginDefaultEndpointData_deleteSample(data, loose);
    // Without endpoint data there is no creation function to call, and the answer is null.
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_createSample(nullptr), nullptr);
    PRESTypePluginDefaultEndpointData_delete(data);
}

// Sample pools are made along with the endpoint data, but the key pool waits for the first getKey.
// The sample functions are null here, so every object counted is a key.
TEST_F(TypePluginDefaultTest, KeyPoolIsMadeAtTheFirstKeyRequestOfAReader)
{
    Properties props;
    PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, props);
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
        nullptr, &info, nullptr, nullptr, createCounted, destroyCounted);
    ASSERT_NE(data, nullptr);
    // A missing pool and a count of 0 together show that passing key functions alone creates
    // nothing.
    EXPECT_EQ(data->pools->keyPool, nullptr);
    EXPECT_EQ(g_created, 0);
    void *h1 = nullptr, *h2 = nullptr;
    void *k1 = PRESTypePluginDefaultEndpointData_getKey(data, &h1);
    void *k2 = PRESTypePluginDefaultEndpointData_getKey(data, &h2);
    ASSERT_NE(k1, nullptr);
    ASSERT_NE(k2, nullptr);
    EXPECT_NE(k1, k2);
    EXPECT_NE(data->pools->keyPool, nullptr);
    // The second key stays on loan while the first goes back. The next request must then hand out
    // the first one again.
    PRESTypePluginDefaultEndpointData_returnKey(data, k1, h1);
    void *h3 = nullptr;
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getKey(data, &h3), k1);
    // The first key goes back with the handle of its latest loan, h3, and not with h1 from the
    // loan that has ended.
    PRESTypePluginDefaultEndpointData_returnKey(data, k1, h3);
    PRESTypePluginDefaultEndpointData_returnKey(data, k2, h2);
    void *loose = PRESTypePluginDefaultEndpointData_createKey(data);
    ASSERT_NE(loose, nullptr);
    // Like a loose sample, a key made outside the pool has to be deleted by whoever asked for it.
    PRESTypePluginDefaultEndpointData_deleteKey(data, loose);
    PRESTypePluginDefaultEndpointData_delete(data);

    // Each row breaks one of the three conditions for a key pool: a reader, pooling switched on,
    // and a maximum above zero. The other two stay as a working reader has them.
    const struct {
        const char *name;
        int32_t kind;
        int32_t enabled;
        int32_t maxKeys;
    } none[] = {{"writer", PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, 1, 4},
                {"disabled", PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, 0, 4},
                {"no keys", PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, 1, 0}};
    for (const auto &c : none) {
        info.endpointKind = c.kind;
        info.keyPoolEnabled = c.enabled;
        info.maxKeys = c.maxKeys;
        data = PRESTypePluginDefaultEndpointData_new(nullptr, &info, nullptr, nullptr,
                                                     createCounted, destroyCounted);
        ASSERT_NE(data, nullptr);
        // The handle again starts as something other than null, so that the check can see it being
        // cleared.
        void *handle = &handle;
        EXPECT_EQ(PRESTypePluginDefaultEndpointData_getKey(data, &handle), nullptr) << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
        // A refused request must not leave a pool behind either.
        EXPECT_EQ(data->pools->keyPool, nullptr) << c.name;
        PRESTypePluginDefaultEndpointData_delete(data);
    }

    /* A key pool that cannot be made: logged, no key. */
    info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, props);
    // The information was built afresh just above because the loop left maxKeys at 0, which gives
    // no key before any pool is tried. Now it is the zero initial count that makes the pool
    // creation fail.
    info.initialKeys = 0;
    data = PRESTypePluginDefaultEndpointData_new(nullptr, &info, nullptr, nullptr, createCounted,
                                                 destroyCounted);
    ASSERT_NE(data, nullptr);
    // The capture starts after the endpoint data exists, so the message checked below comes from
    // getKey and not from the creation.
    LogCapture log;
    void *handle = &handle;
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getKey(data, &handle), nullptr);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(log.contains("!create key pool")) << log.text();
    PRESTypePluginDefaultEndpointData_delete(data);
}

// Here each function takes a slot and a parameter instead of returning an object. One counter goes
// to both functions of a pair, so it gives the number alive at any time, while TearDown still
// compares the totals.
TEST_F(TypePluginDefaultTest, NotificationFunctionsMakeAndReleaseThroughTheirSlots)
{
    Properties props;
    const PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, props);
    int liveSamples = 0;
    int liveKeys = 0;
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_newWithNotification(
        nullptr, &info, initializeCounted, &liveSamples, finalizeCounted, &liveSamples,
        initializeCounted, &liveKeys, finalizeCounted, &liveKeys);
    ASSERT_NE(data, nullptr);
    // The two initial samples already passed through the initializer while the endpoint data was
    // being made.
    EXPECT_EQ(liveSamples, 2);
    void *handle = nullptr;
    void *sample = PRESTypePluginDefaultEndpointData_getSample(data, &handle);
    ASSERT_NE(sample, nullptr);
    PRESTypePluginDefaultEndpointData_returnSample(data, sample, handle);
    void *key = PRESTypePluginDefaultEndpointData_getKey(data, &handle);
    ASSERT_NE(key, nullptr);
    // One key was asked for but two exist, since the first request builds the pool with all its
    // initial keys.
    EXPECT_EQ(liveKeys, 2);
    PRESTypePluginDefaultEndpointData_returnKey(data, key, handle);
    void *loose = PRESTypePluginDefaultEndpointData_createSample(data);
    ASSERT_NE(loose, nullptr);
    // The two pooled samples and the loose one make 3. The loan and return before this changed
    // nothing, because a pool initializes a sample when it makes it and not at each loan.
    EXPECT_EQ(liveSamples, 3);
    PRESTypePluginDefaultEndpointData_deleteSample(data, loose);
    EXPECT_EQ(liveSamples, 2);
    // The stream needs a sample of its own for key hashes. It is made with the sample initializer,
    // which takes the count from 2 back to 3.
    ASSERT_TRUE(PRESTypePluginDefaultEndpointData_createMD5Stream(data, 32));
    EXPECT_NE(data->keyHashSample, nullptr);
    EXPECT_EQ(liveSamples, 3);
    // The deletion has to finalize three samples, two from the pool and the one for key hashes,
    // and both pooled keys.
    PRESTypePluginDefaultEndpointData_delete(data);
    EXPECT_EQ(liveSamples, 0) << "pooled and key-hash samples finalized";
    EXPECT_EQ(liveKeys, 0);
}

/* An initializer that cannot make its sample: it reports so, but leaves
 * in the slot what it had begun with (here a stand-in it owns). */
int g_refusedSample = 0;

int initializeRefused(void **slot, void *param)
{
    // The count rises before the refusal, so the test can see that the initializer ran.
    ++*static_cast<int *>(param);
    *slot = &g_refusedSample;
    // A return of 0 means failure, whatever the slot holds by now.
    return 0;
}

// This is expected never to see the refused object. If it did run, it would also take the call
// count back down, which the check on the count would notice.
void finalizeRefused(void **slot, void *param)
{
    EXPECT_NE(*slot, &g_refusedSample) << "a sample the initializer refused is not finalized";
    --*static_cast<int *>(param);
    *slot = nullptr;
}

TEST_F(TypePluginDefaultTest, ASampleTheInitializerRefusedIsNoSample)
{
    Properties props;
    // A writer gets no sample pool, so the refusing initializer is not run while the endpoint data
    // is being made. Its first call is the one from createSample below.
    const PRESTypePluginEndpointInfo info =
        endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, props);
    int calls = 0;
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_newWithNotification(
        nullptr, &info, initializeRefused, &calls, finalizeRefused, &calls, nullptr, nullptr,
        nullptr, nullptr);
    ASSERT_NE(data, nullptr);
    // The slot holds a pointer that is not null after the refusal, so null here proves that the
    // return code decides and not the slot.
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_createSample(data), nullptr)
        << "the initializer's failure is the creation's";
    // One call up and none down: the initializer ran once and the finalizer did not run.
    EXPECT_EQ(calls, 1);
    {
        // The capture lasts for this block only and takes in just the messages of the failing
        // stream creation.
        LogCapture log;
        EXPECT_FALSE(PRESTypePluginDefaultEndpointData_createMD5Stream(data, 32))
            << "no key-hash sample, no key-hash stream";
        EXPECT_TRUE(log.contains("!create sample"));
    }
    EXPECT_EQ(data->keyHashSample, nullptr);
    // The finalizer's expectation still applies during the deletion, so a refused sample kept
    // somewhere in the data would be reported here.
    PRESTypePluginDefaultEndpointData_delete(data);
}

// The participant accepts unknown enum values and leaves the discriminator setting at 0. An
// endpoint starts with this pair and then applies its own properties over it.
TEST_F(TypePluginDefaultTest, EndpointAssignabilityStartsFromTheParticipant)
{
    Properties participantProps({{"dds.sample_assignability.accept_unknown_enum_value", "true", 0}});
    PRESTypePluginDefaultParticipantData *participant =
        PRESTypePluginDefaultParticipantData_new(&participantProps.list);
    ASSERT_NE(participant, nullptr);
    const struct {
        const char *name;
        std::vector<PRESTypePluginAttribute> props;
        bool created;
        int enumValue;
        int discriminator;
    } cases[] = {
        {"inherited", {}, true, 1, 0},
        {"overridden", {{"dds.sample_assignability.accept_unknown_enum_value", "no", 0},
                        {"dds.sample_assignability.accept_unknown_union_discriminator", "YES",
                         0}}, true, 0, 1},
        {"bad value", {{"dds.sample_assignability.accept_unknown_union_discriminator", "2", 0}},
         false, 0, 0},
    };
    // The same participant data serves all rows, so neither deleting an endpoint nor failing to
    // make one may release or change it.
    for (const auto &c : cases) {
        Properties props(c.props);
        const PRESTypePluginEndpointInfo info =
            endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, props);
        LogCapture log;
        PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
            participant, &info, createCounted, destroyCounted, nullptr, nullptr);
        ASSERT_EQ(data != nullptr, c.created) << c.name;
        if (data == nullptr) {
            // "2" is not a boolean text. The creation fails instead of falling back to the
            // participant's setting.
            EXPECT_TRUE(log.contains("!init sample assignability property")) << log.text();
            continue;
        }
        EXPECT_EQ(data->participantData, participant);
        // The first row keeps 1 and 0 from the participant. In the second, "no" turns the enum
        // setting off and "YES" turns the discriminator setting on, giving 0 and 1.
        EXPECT_EQ(data->sampleAssignability.acceptUnknownEnumValue, c.enumValue) << c.name;
        EXPECT_EQ(data->sampleAssignability.acceptUnknownUnionDiscriminator, c.discriminator)
            << c.name;
        PRESTypePluginDefaultEndpointData_delete(data);
    }
    // The endpoint data only points to the participant data, so that is deleted separately and
    // after the last endpoint.
    PRESTypePluginDefaultParticipantData_delete(participant);
}

/* ------------------------------------------------------------------------
 * Builtin data types */

TEST_F(TypePluginDefaultTest, BuiltinParticipantSizes)
{
    const struct {
        const char *name;
        // The row picks the builtin type: 0 is the string, 1 the octets, 2 the keyed string and 3
        // the keyed octets.
        int row;
        std::vector<PRESTypePluginAttribute> props;
        const char *failure; /* the logged line, or NULL for success */
        // Types without a key expect -1 for both key sizes. An allocation size that is not given
        // follows its maximum: a maximum of 300 alone gives 300 and 300, and a maximum key of 40
        // gives 40 and 40.
        int32_t max, alloc, maxKey, allocKey;
    } cases[] = {
        {"string defaults", 0, {}, nullptr, 1024, 1024, -1, -1},
        {"octets defaults", 1, {}, nullptr, 2048, 2048, -1, -1},
        {"keyed octets defaults", 3, {}, nullptr, 2048, 2048, 1024, 1024},
        {"alloc below max", 0, {{"dds.builtin_type.string.max_size", "500", 0},
                                {"dds.builtin_type.string.alloc_size", "100", 0}},
         nullptr, 500, 100, -1, -1},
        {"alloc follows max", 2, {{"dds.builtin_type.keyed_string.max_size", "300", 0},
                                  {"dds.builtin_type.keyed_string.max_key_size", "40", 0}},
         nullptr, 300, 300, 40, 40},
        {"max 0", 0, {{"dds.builtin_type.string.max_size", "0", 0}},
         "inconsistent value: dds.builtin_type.string.max_size", 0, 0, 0, 0},
        {"alloc not a number", 1, {{"dds.builtin_type.octets.alloc_size", "x", 0}},
         "inconsistent value: dds.builtin_type.octets.alloc_size", 0, 0, 0, 0},
        {"alloc above max", 2, {{"dds.builtin_type.keyed_string.max_size", "100", 0},
                                {"dds.builtin_type.keyed_string.alloc_size", "200", 0}},
         "inconsistent values: dds.builtin_type.keyed_string.alloc_size and "
         "dds.builtin_type.keyed_string.max_size", 0, 0, 0, 0},
        {"max key 0", 2, {{"dds.builtin_type.keyed_string.max_key_size", "0", 0}},
         "inconsistent value: dds.builtin_type.keyed_string.max_key_size", 0, 0, 0, 0},
        {"alloc key -1", 3, {{"dds.builtin_type.keyed_octets.alloc_key_size", "-1", 0}},
         "inconsistent value: dds.builtin_type.keyed_octets.alloc_key_size", 0, 0, 0, 0},
        {"alloc key above max key", 3, {{"dds.builtin_type.keyed_octets.max_key_size", "10", 0},
                                        {"dds.builtin_type.keyed_octets.alloc_key_size", "11", 0}},
         "inconsistent value: dds.builtin_type.keyed_octets.max_key_size", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        Properties props(c.props);
        PRESTypePluginDefaultParticipantBuiltinTypeConfigData config;
        // The record is filled with a pattern first, so a field that the initializer fails to set
        // cannot pass for zero or null by luck.
        std::memset(&config, 0x55, sizeof config);
        LogCapture log;
        const int ok = PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(
            &config, &props.list, c.row);
        // This stands before the failure branch because the type code must be null even when a
        // size is refused.
        EXPECT_EQ(config.typeCode, nullptr) << c.name;
        if (c.failure != nullptr) {
            EXPECT_FALSE(ok) << c.name;
            // Exactly one line is expected, so the reading stops at the first inconsistency
            // instead of reporting what follows from it.
            EXPECT_EQ(log.lines().size(), 1u) << c.name << ": " << log.text();
            EXPECT_TRUE(log.contains(c.failure)) << c.name << ": " << log.text();
            continue;
        }
        ASSERT_TRUE(ok) << c.name << ": " << log.text();
        // The sizes are arrays with one entry for each builtin type, and a call is checked only
        // for the entry it was asked to fill.
        EXPECT_EQ(config.maxSize[c.row], c.max) << c.name;
        EXPECT_EQ(config.allocSize[c.row], c.alloc) << c.name;
        EXPECT_EQ(config.maxKeySize[c.row], c.maxKey) << c.name;
        EXPECT_EQ(config.allocKeySize[c.row], c.allocKey) << c.name;
    }
}

// The maximum sizes come from the participant alone. An endpoint may choose its allocation sizes
// up to those maxima, and naming a maximum itself is an error.
TEST_F(TypePluginDefaultTest, BuiltinEndpointSizes)
{
    Properties participantProps({{"dds.builtin_type.keyed_string.max_size", "1000", 0},
                                 {"dds.builtin_type.keyed_string.alloc_size", "100", 0},
                                 {"dds.builtin_type.keyed_string.max_key_size", "64", 0},
                                 {"dds.builtin_type.keyed_string.alloc_key_size", "16", 0}});
    PRESTypePluginDefaultParticipantBuiltinTypeConfigData participant;
    ASSERT_TRUE(PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(
        &participant, &participantProps.list, PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING));
    // A second type is added to the same record. It must leave the keyed string entry alone,
    // because the cases below read both. No string property is given, so its maximum is the
    // default 1024.
    ASSERT_TRUE(PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(
        &participant, &participantProps.list, PRES_TYPEPLUGIN_BUILTIN_STRING));
    const struct {
        const char *name;
        int row;
        std::vector<PRESTypePluginAttribute> props;
        const char *failure;
        // The expected values stand in the order allocation, key allocation, maximum, maximum key.
        // The first row is thus the participant's 100, 16, 1000 and 64.
        PRESTypePluginDefaultEndpointBuiltinTypeConfigData out;
    } cases[] = {
        {"from the participant", 2, {}, nullptr, {100, 16, 1000, 64}},
        {"endpoint allocations", 2, {{"dds.builtin_type.keyed_string.alloc_size", "1000", 0},
                                     {"dds.builtin_type.keyed_string.alloc_key_size", "64", 0}},
         nullptr, {1000, 64, 1000, 64}},
        {"keyless", 0, {{"dds.builtin_type.string.alloc_size", "12", 0}}, nullptr,
         {12, -1, 1024, -1}},
        {"endpoint max_size", 0, {{"dds.builtin_type.string.max_size", "10", 0}},
         "invalid property dds.builtin_type.string.max_size", {0, 0, 0, 0}},
        {"endpoint max_key_size", 2, {{"dds.builtin_type.keyed_string.max_key_size", "10", 0}},
         "invalid property dds.builtin_type.keyed_string.max_key_size", {0, 0, 0, 0}},
        {"alloc 0", 2, {{"dds.builtin_type.keyed_string.alloc_size", "0", 0}},
         "inconsistent value: dds.builtin_type.keyed_string.alloc_size", {0, 0, 0, 0}},
        {"alloc above max", 2, {{"dds.builtin_type.keyed_string.alloc_size", "1001", 0}},
         "inconsistent values: dds.builtin_type.keyed_string.alloc_size and "
         "dds.builtin_type.keyed_string.max_size", {0, 0, 0, 0}},
        {"alloc key 0", 2, {{"dds.builtin_type.keyed_string.alloc_key_size", "0", 0}},
         "inconsistent value: dds.builtin_type.keyed_string.alloc_key_size", {0, 0, 0, 0}},
        {"alloc key above max", 2, {{"dds.builtin_type.keyed_string.alloc_key_size", "65", 0}},
         "inconsistent values: dds.builtin_type.keyed_string.alloc_key_size and "
         "dds.builtin_type.keyed_string.max_key_size", {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        Properties props(c.props);
        const PRESTypePluginEndpointInfo info =
            endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, props);
        PRESTypePluginDefaultEndpointBuiltinTypeConfigData out;
        LogCapture log;
        const int ok = PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize(
            &out, &participant, &info, c.row);
        if (c.failure != nullptr) {
            EXPECT_FALSE(ok) << c.name;
            // The limits are inclusive: an allocation of 1000 against a maximum of 1000 passes,
            // and 1001 is refused. For keys 64 passes and 65 does not.
            EXPECT_TRUE(log.contains(c.failure)) << c.name << ": " << log.text();
            continue;
        }
        ASSERT_TRUE(ok) << c.name << ": " << log.text();
        // Only the allocation sizes can differ from the participant's. In the keyless row 12
        // replaces the default allocation, the maximum stays 1024, and both key sizes stay -1.
        EXPECT_EQ(out.allocSize, c.out.allocSize) << c.name;
        EXPECT_EQ(out.allocKeySize, c.out.allocKeySize) << c.name;
        EXPECT_EQ(out.maxSize, c.out.maxSize) << c.name;
        EXPECT_EQ(out.maxKeySize, c.out.maxKeySize) << c.name;
    }
}

}  // namespace
