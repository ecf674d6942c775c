/* The writer-history driver's record over the two real plug-ins (in memory;
 * in a database on SQLite through ODBC): creation, the SNs it starts from,
 * enabling, refusals, an allocation-failure sweep of creation, the default
 * allocator and turbo mode. */
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/PresentationLog.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace whdtest;

class DriverOverPlugins : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { g_keyKind = PRES_TYPEPLUGIN_NO_KEY; }
};

TEST_P(DriverOverPlugins, CreatesWithDefaultsAndStartsAtTheHistorysSns)
{
    struct Case {
        int32_t sessions, reliability;
    } cases[] = {{1, PRES_WRITERHISTORYDRIVER_RELIABLE},
                 {3, PRES_WRITERHISTORYDRIVER_RELIABLE},
                 {3, PRES_WRITERHISTORYDRIVER_BEST_EFFORT}};
    for (const Case &c : cases) {
        if (GetParam() && c.sessions > 1) continue; /* the database keeps one session */
        Stand s(GetParam());
        s.property.reliabilityKind = c.reliability;
        s.property.use42eAlignment = 1;
        s.property.serviceKind = 4;
        s.property.accessScope = 2;
        PRESWriterHistoryDriver *d = s.create(c.sessions, 0);
        ASSERT_NE(d, nullptr) << c.sessions;
        /* count 0: one little-endian CDR encapsulation */
        EXPECT_EQ(d->encapsulationCount, 1);
        EXPECT_EQ(d->encapsulations[0].id, JIX_CDR_ENCAPSULATION_ID_CDR_LE);
        EXPECT_EQ(d->hasPlainCdrEncapsulation, 1);
        EXPECT_EQ(d->plainCdrEncapsulationIndex, 0);
        EXPECT_EQ(d->sampleSizes[0].maxSize, 64u);
        EXPECT_EQ(PRESWriterHistoryDriver_getSessionCount(d), c.sessions);
        for (int32_t i = 0; i < c.sessions; ++i) {
            EXPECT_EQ(PRESWriterHistoryDriver_getSessions(d)[i], i);
            EXPECT_EQ(sn64(s.firstNonReclaimable[i]), 1) << i;
            EXPECT_EQ(sn64(s.firstAvailable[i]), 1) << i;
            EXPECT_EQ(sn64(d->acknowledgedUpTo[i]), 0) << i;
            EXPECT_EQ(sn64(d->completedUpTo[i]), 0) << i;
            EXPECT_EQ(d->sendWindows[i], c.reliability == PRES_WRITERHISTORYDRIVER_RELIABLE ? 3 : 0);
        }
        EXPECT_EQ(d->smallestSendWindow, 3);
        EXPECT_EQ(sn64(s.last), 0);
        EXPECT_EQ(sn64(d->ownVirtualWriter->nextSn), 1);
        EXPECT_EQ(std::memcmp(&d->virtualGuid, &s.guid, sizeof s.guid), 0);
        EXPECT_EQ(d->virtualWriterList.nodeCount, 1);
        EXPECT_EQ(std::memcmp(d->listenerContext, s.context, 32), 0);
        EXPECT_EQ(PRESWriterHistoryDriver_getGroupInfo(d), &s.groupInfo);
        EXPECT_EQ(PRESWriterHistoryDriver_getKeyKind(d), PRES_TYPEPLUGIN_NO_KEY);
        EXPECT_EQ(PRESWriterHistoryDriver_getServiceKind(d), 4);
        EXPECT_EQ(PRESWriterHistoryDriver_getAccessScope(d), 2);
        EXPECT_EQ(PRESWriterHistoryDriver_use42eAlignment(d), 1);
        EXPECT_EQ(PRESWriterHistoryDriver_isTurboModeEnabled(d), 0);
        EXPECT_EQ(d->pluginListener.context, d);
        EXPECT_EQ(d->pluginListener.getBuffer, PRESWriterHistoryDriverDefaultAllocator_getBuffer);

        /* enable registers the nil instance */
        ASSERT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
        MIGRtpsKeyHash nil;
        std::memset(&nil, 0, sizeof nil);
        nil.length = 16;
        void *instance = nullptr;
        EXPECT_EQ(s.plugin->findInstance(s.plugin, &instance, d->history, &nil, 1),
                  WRITERHISTORY_RETCODE_OK);
        EXPECT_NE(instance, nullptr);
    }
}

TEST_P(DriverOverPlugins, KeyedWritersSizeTheirKeys)
{
    for (int32_t kind : {PRES_TYPEPLUGIN_USER_KEY, PRES_TYPEPLUGIN_GUID_KEY}) {
        g_keyKind = kind;
        Stand s(GetParam());
        PRESWriterHistoryDriver *d = s.create(1, 1);
        ASSERT_NE(d, nullptr) << kind;
        EXPECT_EQ(PRESWriterHistoryDriver_getKeyKind(d), kind);
        EXPECT_EQ(d->keySizes[0].maxSize, 20u);
        EXPECT_EQ(d->historyProperty.isKeyless, 0);
        ASSERT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
    }
}

TEST_P(DriverOverPlugins, Refusals)
{
    struct Case {
        const char *name;
        const char *message;
        void (*prepare)(Stand &);
    } cases[] = {
        {"batching with default limits", "!precondition", [](Stand &s) { s.property.batch.enable = 1; }},
        {"batching unlimited", "!precondition",
         [](Stand &s) { s.property.batch.enable = 1; s.property.batch.maxSamples = -1; }},
        {"channels without their filters", "!precondition",
         [](Stand &s) {
             static const int32_t flags[] = {0};
             s.property.channelCount = 1;
             s.property.channelFlags = flags;
         }},
        {"getBuffer alone", "typePlugin: getBuffer/returnBuffer can be either both NULL or both not NULL",
         [](Stand &s) { s.type.getBufferFnc = getBufferOf; }},
        {"no size slot", "!propertyToWriterHistoryProperty",
         [](Stand &s) { s.type.getSerializedSampleMaxSizeFnc = nullptr; }},
    };
    for (const Case &c : cases) {
        Stand s(GetParam());
        c.prepare(s);
        LogCapture log;
        EXPECT_EQ(s.create(), nullptr) << c.name;
        EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << log.text();
    }
    {
        /* Batching with a finite limit: the in-memory history batches with
         * the driver's batch callbacks; the database history refuses. */
        Stand s(GetParam());
        s.property.batch.enable = 1;
        s.property.batch.maxSamples = 3;
        LogCapture log;
        PRESWriterHistoryDriver *d = s.create();
        if (GetParam()) {
            EXPECT_EQ(d, nullptr);
            EXPECT_TRUE(log.contains("!_whHnd")) << log.text();
        } else {
            ASSERT_NE(d, nullptr) << log.text();
            EXPECT_EQ(d->pluginListener.closeBatch, PRESWriterHistoryDriver_closeBatch);
            EXPECT_EQ(d->pluginListener.finalizeSampleInBatch,
                      PRESWriterHistoryDriver_finalizeSampleInBatch);
            EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(d, nullptr), nullptr);
        }
    }
    if (GetParam()) {
        /* The database history keeps one session only; its refusal fails
         * creation. */
        Stand s(true);
        LogCapture log;
        EXPECT_EQ(s.create(3), nullptr);
        EXPECT_TRUE(log.contains("!_whHnd")) << log.text();
    }
    /* A crypto handle needs a participant with security operations. */
    Stand s(GetParam());
    PRESWriterHistoryDriverSecurityContext security;
    std::memset(&security, 0, sizeof security);
    int handle = 0;
    security.cryptoHandle = &handle;
    LogCapture log;
    EXPECT_EQ(s.create(1, 0, &security), nullptr);
    EXPECT_TRUE(log.contains("!precondition"));
}

/* The durable subscriptions the service names at creation go to the
 * history; a list the history refuses (the in-memory history refuses a
 * quorum below 1; the database history, without durable subscriptions of
 * its own, takes any list) refuses the writer, and an empty list sets
 * nothing. */
TEST_P(DriverOverPlugins, CreationSetsTheDurableSubscriptions)
{
    struct Case {
        const char *name;
        int32_t quorum;
        uint32_t length;
        bool refusedInMemory;
        int set;
    } cases[] = {
        {"one subscription", 2, 1, false, 1},
        {"quorum 0", 0, 1, true, 1},
        {"empty list", 2, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stand s(GetParam());
        char role[] = "archive";
        PRESEndpointGroup group = {role, c.quorum};
        PRESSequenceEndpointGroup list = {1, c.length, &group, 0, 0, nullptr};
        s.durableSubscriptions = &list;
        const int savedMask = PRESLog_g_instrumentationMask;
        PRESLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN;
        LogCapture log;
        PRESWriterHistoryDriver *d = s.create();
        PRESLog_g_instrumentationMask = savedMask;
        const bool refused = c.refusedInMemory && !GetParam();
        EXPECT_EQ(d == nullptr, refused) << log.text();
        if (d != nullptr) {
            EXPECT_EQ(d->durableSubscriptionsSet, c.set);
        } else {
            EXPECT_TRUE(log.contains("PRESWriterHistoryDriver_setDurableSubscriptions"))
                << log.text();
        }
    }
}

TEST_P(DriverOverPlugins, AllocationFailureSweepOfCreation)
{
    Stand s(GetParam());
    for (jixtest::AllocationFailureSweep sweep("driver creation"); sweep.next();) {
        LogCapture log;
        sweep.arm();
        PRESWriterHistoryDriver *d = s.create(GetParam() ? 1 : 3, 1);
        if (sweep.disarm()) {
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
        } else {
            EXPECT_EQ(d, nullptr) << "step " << sweep.step();
            EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
        }
        PRESWriterHistoryDriver_delete(d);
        s.driver = nullptr;
    }
    if (GetParam()) return;
    /* A batching writer's state and pools, over three sessions and two
     * encapsulations of a user-keyed type. */
    g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
    Stand b(false);
    b.property.batch.enable = 1;
    b.property.batch.maxSamples = 4;
    b.property.lifespan = {5, 0};
    for (jixtest::AllocationFailureSweep sweep("batching driver creation"); sweep.next();) {
        LogCapture log;
        sweep.arm();
        PRESWriterHistoryDriver *d = b.create(3, 2);
        if (sweep.disarm()) {
            ASSERT_NE(d, nullptr);
        } else {
            EXPECT_EQ(d, nullptr) << "step " << sweep.step();
            EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
        }
        PRESWriterHistoryDriver_delete(d);
        b.driver = nullptr;
    }
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

/* A history that refuses the nil instance fails the enable with the line
 * of its result: a full history is a warning that says so, any other
 * refusal an error naming the slot. */
int g_registerResult = WRITERHISTORY_RETCODE_OK;
int scriptedRegister(VEXA_WriterHistory_Plugin *, void *, const MIGRtpsKeyHash *, const void *,
                     const JIXNtpTime *, const JIXNtpTime *)
{
    return g_registerResult;
}

TEST(WriterHistoryDriverEnable, ARefusedNilInstanceIsLoggedByItsResult)
{
    Stand s(false);
    PRESWriterHistoryDriver *d = s.create(1, 0);
    ASSERT_NE(d, nullptr);
    VEXA_WriterHistory_Plugin scripted = *s.plugin;
    scripted.registerInstance = scriptedRegister;
    d->plugin = &scripted;
    struct Case {
        int result;
        const char *line;
        int level;
    } cases[] = {
        {WRITERHISTORY_RETCODE_FULL, "PRESWriterHistoryDriver_enable:!history full",
         JIX_LOG_BIT_WARN},
        {WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, "PRESWriterHistoryDriver_enable:!out of resources",
         JIX_LOG_BIT_WARN},
        {WRITERHISTORY_RETCODE_ERROR, "PRESWriterHistoryDriver_enable:!register_instance",
         JIX_LOG_BIT_EXCEPTION},
    };
    const int saved = PRESLog_g_instrumentationMask;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        g_registerResult = c.result;
        PRESLog_g_instrumentationMask = c.level;
        LogCapture log;
        EXPECT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 0);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
    }
    PRESLog_g_instrumentationMask = saved;
    d->plugin = s.plugin;
}

INSTANTIATE_TEST_SUITE_P(Plugins, DriverOverPlugins, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Odbc" : "Memory");
                         });

TEST(WriterHistoryDriverDefaultAllocator, GetsAndReturnsBuffers)
{
    VEXA_WriterHistory_Listener listener = {};
    REDABuffer buffer = {-1, nullptr};
    EXPECT_EQ(PRESWriterHistoryDriverDefaultAllocator_getBuffer(nullptr, &buffer, 0, nullptr), 0);
    void *pool = PRESWriterHistoryDriverDefaultAllocator_newAllocator(&listener, 24, 8, 1);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(PRESWriterHistoryDriverDefaultAllocator_getBuffer(pool, &buffer, 0, nullptr), 1);
    ASSERT_NE(buffer.pointer, nullptr);
    EXPECT_EQ(buffer.length, 24);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.pointer) % 8, 0u);
    PRESWriterHistoryDriverDefaultAllocator_returnBuffer(pool, &buffer, 0);
    PRESWriterHistoryDriverDefaultAllocator_deleteAllocator(pool);
    PRESWriterHistoryDriverDefaultAllocator_deleteAllocator(nullptr);
}

/* Turbo mode on a bare record: only the turbo members and the batch limit
 * are read. */
struct Turbo : ::testing::Test {
    Turbo()
    {
        std::memset(static_cast<void *>(&d), 0, sizeof d);
        d.property.batch.maxDataBytes = 500;
        t = {1, 10, 10000, PRES_WRITERHISTORYDRIVER_TURBO_LARGEST_BATCH, 100};
    }
    /* Evaluates at now = start + elapsed (seconds, fraction). */
    int32_t evaluate(int32_t sec, uint32_t frac)
    {
        const JIXNtpTime start = {100, 0};
        PRESWriterHistoryDriver_reevaluateTurboMode(&d, &start);
        const JIXNtpTime now = {100 + sec, frac};
        PRESWriterHistoryDriver_reevaluateTurboMode(&d, &now);
        return d.turboBatchSizeLimit;
    }
    PRESWriterHistoryDriver d;
    PRESWriterHistoryDriverTurboModeProperty t;
};

TEST_F(Turbo, Properties)
{
    PRESWriterHistoryDriver_setTurboModeProperties(&d, &t);
    EXPECT_EQ(d.turboBatchSizeLimit, 1);
    EXPECT_EQ(d.turboStep, 32725 / 9990);
    EXPECT_EQ(d.turboSampleCount, 100); /* full: the first batched sample evaluates */
    t.enabled = 0;
    t.frequencyMax = 10;
    PRESWriterHistoryDriver_setTurboModeProperties(&d, &t);
    EXPECT_EQ(d.turboBatchSizeLimit, 500);
    EXPECT_EQ(d.turboStep, 1);
    t.largestBatchDataBytes = 5;
    t.frequencyMax = 1000;
    PRESWriterHistoryDriver_setTurboModeProperties(&d, &t);
    EXPECT_EQ(d.turboStep, 1); /* 5 / 990 rounds to 0: at least 1 */
}

TEST_F(Turbo, RateDecidesTheLimit)
{
    PRESWriterHistoryDriver_setTurboModeProperties(&d, &t);
    const uint32_t tenMs = 42949673u;    /* 0.01 s */
    const uint32_t hundredMs = 429496730u; /* 0.1 s: 1000 per second */
    EXPECT_EQ(evaluate(0, tenMs), 32725);  /* 10000 per second */
    EXPECT_EQ(evaluate(1, 5), 1);          /* over a second: rate 1 */
    EXPECT_EQ(evaluate(0, 0), 32725);      /* no time: frequency_max */
    EXPECT_EQ(evaluate(0, hundredMs), (1000 - 10) * 3);
    EXPECT_EQ(d.turboSampleCount, 0);
}

TEST_F(Turbo, BlockedTimeIsNotActiveTime)
{
    PRESWriterHistoryDriver_setTurboModeProperties(&d, &t);
    const JIXNtpTime start = {100, 0};
    PRESWriterHistoryDriver_reevaluateTurboMode(&d, &start);
    /* 2 s elapsed, 1.99 s of them blocked (carried over the fraction): 10 ms active. */
    const JIXNtpTime blocked1 = {0, 0xF0000000u};
    const JIXNtpTime blocked2 = {1, 0x0FFFFFFFu - 42949672u};
    EXPECT_EQ(PRESWriterHistoryDriver_updateTurboModeCurrentBlockingTime(&d, &blocked1), 1);
    EXPECT_EQ(PRESWriterHistoryDriver_updateTurboModeCurrentBlockingTime(&d, &blocked2), 1);
    EXPECT_EQ(d.turboBlockingTime.sec, 1);
    const JIXNtpTime now = {102, 0};
    PRESWriterHistoryDriver_reevaluateTurboMode(&d, &now);
    EXPECT_EQ(d.turboBatchSizeLimit, 32725);
    EXPECT_EQ(d.turboBlockingTime.sec, 0);

    /* Blocked longer than elapsed: active time clamps at 0 (frequency_max). */
    const JIXNtpTime five = {5, 0};
    PRESWriterHistoryDriver_updateTurboModeCurrentBlockingTime(&d, &five);
    const JIXNtpTime later = {103, 0};
    PRESWriterHistoryDriver_reevaluateTurboMode(&d, &later);
    EXPECT_EQ(d.turboBatchSizeLimit, 32725);
}

}  // namespace
