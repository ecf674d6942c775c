/* History settings, statistics and iteration: every forwarding operation
 * against a scripted slot (its failure name under log capture, the
 * driver's copies kept on a refusal), the send windows, durable
 * subscriptions, the deadline handle, the keep-duration and prune checks
 * with their unblock rule, and the instance iteration of the real
 * in-memory history. */
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/PresentationLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace whdtest;

namespace {

/* What the scripted slots answer and saw. */
struct Script {
    int rc = WRITERHISTORY_RETCODE_OK;
    int changed = 0;
    std::vector<std::string> calls;
    JIXNtpTime handedTime = {0, 0};
    const void *handedPointer = nullptr;
    int32_t missed = 3;
    uint8_t keyOctet = 0x5A;
};
Script *g = nullptr;

int answer(const char *slot)
{
    g->calls.push_back(slot);
    return g->rc;
}
using WHP = VEXA_WriterHistory_Plugin;
int setLifespan(WHP *, void *, const JIXNtpTime *t, const JIXNtpTime *)
{
    g->handedTime = *t;
    g->handedPointer = t;
    return answer("setLifespan");
}
int setDeadline(WHP *, void *, const JIXNtpTime *t, const JIXNtpTime *)
{
    g->handedTime = *t;
    g->handedPointer = t;
    return answer("setDeadline");
}
int setKeep(WHP *, void *, const JIXNtpTime *, const JIXNtpTime *) { return answer("setSampleKeepDuration"); }
int scaleKeep(WHP *, void *, int32_t, const JIXNtpTime *) { return answer("scaleSampleKeepDuration"); }
int keepMode(WHP *, void *, int32_t, const int32_t *, int, int) { return answer("setSampleKeepDurationMode"); }
int purgeDispose(WHP *, void *, const JIXNtpTime *) { return answer("setAutopurgeInstanceOnDisposeDelay"); }
int purgeUnregister(WHP *, void *, const JIXNtpTime *) { return answer("setAutopurgeInstanceOnUnregisterDelay"); }
int getStats(WHP *, VEXA_WriterHistory_Statistics *s, void *)
{
    s->sampleCount = 4;
    s->highestSampleCount = 9;
    return answer("getStatistics");
}
int setStats(WHP *, const VEXA_WriterHistory_Statistics *, void *) { return answer("setStatistics"); }
int getDurableInfo(WHP *, void **info, void *, const char *)
{
    *info = g;
    return answer("getDurableSubscriptionInfo");
}
int setDurableInfo(WHP *, void *, const void *) { return answer("setDurableSubscriptionInfo"); }
int setDurable(WHP *, int *changed, void *, const void *, int32_t)
{
    *changed = g->changed;
    return answer("setDurableSubscriptions");
}
int sessionCount(WHP *, int32_t *count, void *, int32_t)
{
    *count = 6;
    return answer("getSessionSampleCount");
}
int writerInfo(WHP *, void **list, void *, int32_t)
{
    *list = g;
    return answer("getWriterInfo");
}
int beginIteration(WHP *, void *, const MIGRtpsKeyHash *) { return answer("beginInstanceIteration"); }
int endIteration(WHP *, void *) { return answer("endInstanceIteration"); }
int checkDeadline(WHP *, int32_t *missed, MIGRtpsKeyHash *key, JIXNtpTime *next, void *,
                  const JIXNtpTime *)
{
    *missed = g->missed;
    std::memset(key->value, g->keyOctet, sizeof key->value);
    *next = {5, 0};
    return answer("checkDeadline");
}
int checkKeep(WHP *, int *changed, REDASequenceNumber *sns, JIXNtpTime *deadlines, void *, int32_t,
              const int32_t *, const JIXNtpTime *)
{
    *changed = g->changed;
    sns[0] = {0, 12};
    deadlines[0] = {8, 0};
    return answer("checkSampleKeepDuration");
}
int prune(WHP *, int *changed, void *, const JIXNtpTime *, int)
{
    *changed = g->changed;
    return answer("pruneLifespanExpiredSamples");
}
int firstAvailable(WHP *, REDASequenceNumber *sns, REDASequenceNumber *virtualSns, void *, int32_t,
                   const int32_t *)
{
    sns[0] = {0, 21};
    virtualSns[0] = {0, 22};
    return answer("getFirstAvailableSn");
}

/* A party that counts how often it was served. */
struct Waiter {
    PRESWriterHistoryDriverUnblockListener listener = {served};
    int count = 0;
    static void served(PRESWriterHistoryDriverUnblockListener *l, void *, void *)
    {
        ++reinterpret_cast<Waiter *>(l)->count;
    }
};

class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
        g = &script;
    }
    /* A driver whose plug-in slots are scripted (a copy of the real record). */
    PRESWriterHistoryDriver *scriptedDriver(int32_t sessions = 1)
    {
        PRESWriterHistoryDriver *d = stand.create(sessions);
        if (d == nullptr) return nullptr;
        scripted = *stand.plugin;
        scripted.setLifespan = setLifespan;
        scripted.setDeadline = setDeadline;
        scripted.setSampleKeepDuration = setKeep;
        scripted.scaleSampleKeepDuration = scaleKeep;
        scripted.setSampleKeepDurationMode = keepMode;
        scripted.setAutopurgeInstanceOnDisposeDelay = purgeDispose;
        scripted.setAutopurgeInstanceOnUnregisterDelay = purgeUnregister;
        scripted.getStatistics = getStats;
        scripted.setStatistics = setStats;
        scripted.getDurableSubscriptionInfo = getDurableInfo;
        scripted.setDurableSubscriptionInfo = setDurableInfo;
        scripted.setDurableSubscriptions = setDurable;
        scripted.getSessionSampleCount = sessionCount;
        scripted.getWriterInfo = writerInfo;
        scripted.beginInstanceIteration = beginIteration;
        scripted.endInstanceIteration = endIteration;
        scripted.checkDeadline = checkDeadline;
        scripted.checkSampleKeepDuration = checkKeep;
        scripted.pruneLifespanExpiredSamples = prune;
        scripted.getFirstAvailableSn = firstAvailable;
        d->plugin = &scripted;
        return d;
    }
    void TearDown() override
    {
        if (stand.driver != nullptr) stand.driver->plugin = stand.plugin;
    }
    Stand stand{false};
    VEXA_WriterHistory_Plugin scripted;
    Script script;
};

/* Each forwarding operation calls its slot; on success it reports success
 * without a line; a plug-in error (2) gives reason 1 (or 0 for the 1/0
 * operations) and one line naming the slot. */
TEST_F(Settings, ForwardingTableAndFailureNames)
{
    PRESWriterHistoryDriver *d = scriptedDriver();
    ASSERT_NE(d, nullptr);
    const JIXNtpTime t = {2, 0};
    const int32_t session = 0;
    VEXA_WriterHistory_Statistics stats{};
    void *out = nullptr;
    int32_t count = 0;
    int32_t reason = -1;
    /* Results as "failed": the reason-returning ones give the reason, the
     * 1/0 ones give 1 for success; ok is what success returns. */
    struct Case {
        const char *slot;
        const char *logName;
        std::function<int()> call;
        int ok;
        int failed;
    };
    const Case cases[] = {
        {"setLifespan", "set_lifespan", [&] { return PRESWriterHistoryDriver_setLifespan(d, &t); }, 0, 1},
        {"setDeadline", "set_deadline", [&] { return PRESWriterHistoryDriver_setDeadlinePeriod(d, &t); }, 0, 1},
        {"setSampleKeepDuration", "set_sample_keep_duration",
         [&] { return PRESWriterHistoryDriver_setSampleKeepDuration(d, &t, &t); }, 0, 1},
        {"scaleSampleKeepDuration", "scale_sample_keep_duration",
         [&] { return PRESWriterHistoryDriver_scaleSampleKeepDuration(d, 0, &t); }, 0, 1},
        {"setSampleKeepDurationMode", "set_sample_keep_duration_mode",
         [&] { return PRESWriterHistoryDriver_setSampleKeepDurationMode(d, 1, &session, 1, 1); }, 1, 0},
        {"setAutopurgeInstanceOnDisposeDelay", "setAutoPurgeInstanceOnDispose",
         [&] { return PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay(d, &t); }, 0, 1},
        {"setAutopurgeInstanceOnUnregisterDelay", "setAutoPurgeInstanceOnUnregister",
         [&] { return PRESWriterHistoryDriver_setAutopurgeInstanceOnUnregisterDelay(d, &t); }, 0, 1},
        {"getStatistics", "get_statistics", [&] { return PRESWriterHistoryDriver_getStatistics(d, &stats); }, 1, 0},
        {"setStatistics", "set_statistics", [&] { return PRESWriterHistoryDriver_setStatistics(d, &stats); }, 1, 0},
        {"getDurableSubscriptionInfo", "get_durable_subscription_info",
         [&] { return PRESWriterHistoryDriver_getDurableSubscriptionInfo(d, &out, "sub"); }, 1, 0},
        {"setDurableSubscriptionInfo", "set_virtual_writer_info_list",
         [&] { return PRESWriterHistoryDriver_setDurableSubscriptionInfo(d, &stats); }, 1, 0},
        {"getSessionSampleCount", "get_session_sample_count",
         [&] { return PRESWriterHistoryDriver_getSessionSampleCount(d, &reason, &count, 0); }, 1, 0},
        {"getWriterInfo", "get_virtual_writer_info_list",
         [&] { return PRESWriterHistoryDriver_getWriterInfo(d, &out, 0); }, 1, 0},
        {"beginInstanceIteration", "begin_instance_iteration",
         [&] { return PRESWriterHistoryDriver_beginInstanceIteration(d); }, 0, 1},
        {"endInstanceIteration", "end_instance_iteration",
         [&] { return PRESWriterHistoryDriver_endInstanceIteration(d); }, 0, 1},
        {"checkDeadline", "check_deadline",
         [&] { return PRESWriterHistoryDriver_checkDeadline(d, &count, nullptr, &t, nullptr); }, 1, 0},
        {"checkSampleKeepDuration", "check_sample_keep_duration",
         [&] { return PRESWriterHistoryDriver_checkSampleKeepDuration(d, &t, nullptr, nullptr, 0, nullptr); }, 1, 0},
        {"pruneLifespanExpiredSamples", "prune_lifespan_expired_samples",
         [&] { return PRESWriterHistoryDriver_pruneLifespanExpiredEntries(d, nullptr, nullptr, 0, &t, 0, nullptr); },
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot);
        script.rc = WRITERHISTORY_RETCODE_OK;
        script.calls.clear();
        {
            LogCapture log;
            EXPECT_EQ(c.call(), c.ok);
            EXPECT_TRUE(log.lines().empty()) << log.text();
        }
        EXPECT_EQ(script.calls, std::vector<std::string>{c.slot});
        script.rc = WRITERHISTORY_RETCODE_ERROR;
        LogCapture log;
        EXPECT_EQ(c.call(), c.failed);
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_TRUE(log.contains(std::string("!") + c.logName)) << log.text();
    }
    /* The keep-duration failure is reported under its own context. */
    LogCapture log;
    PRESWriterHistoryDriver_checkSampleKeepDuration(d, &t, nullptr, nullptr, 0, nullptr);
    EXPECT_TRUE(log.contains("PRESWriterHistoryDriver_assertAckDelayElapsed")) << log.text();
    /* The session count's reason is 1 unless the call succeeds. */
    script.rc = WRITERHISTORY_RETCODE_OK;
    reason = -1;
    EXPECT_EQ(PRESWriterHistoryDriver_getSessionSampleCount(d, &reason, &count, 0), 1);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(PRESWriterHistoryDriver_getStatistics(d, &stats), 1);
    EXPECT_EQ(stats.highestSampleCount, 9);
}

/* The lifespan and the deadline period are stored first and the stored
 * copy is handed; a refusal keeps the new value. */
TEST_F(Settings, CopiesKeepNewValuesWhenThePluginRefuses)
{
    PRESWriterHistoryDriver *d = scriptedDriver();
    ASSERT_NE(d, nullptr);
    script.rc = WRITERHISTORY_RETCODE_ERROR;
    const JIXNtpTime lifespan = {3, 7};
    const JIXNtpTime period = {4, 9};
    LogCapture log;
    EXPECT_EQ(PRESWriterHistoryDriver_setLifespan(d, &lifespan), 1);
    EXPECT_EQ(script.handedPointer, &d->property.lifespan);
    EXPECT_EQ(d->property.lifespan.sec, 3);
    EXPECT_EQ(d->property.lifespan.frac, 7u);
    EXPECT_EQ(PRESWriterHistoryDriver_setDeadlinePeriod(d, &period), 1);
    EXPECT_EQ(script.handedPointer, &d->historyProperty.deadlinePeriod);
    EXPECT_EQ(d->historyProperty.deadlinePeriod.sec, 4);
    EXPECT_EQ(d->historyProperty.deadlinePeriod.frac, 9u);
}

/* The smallest window after each update; -1 on every session disables the
 * send-window check. */
TEST_F(Settings, SendWindowsTakeTheSmallestAfterEachUpdate)
{
    stand.property.sendWindowSize = 10;
    PRESWriterHistoryDriver *d = stand.create(2);
    ASSERT_NE(d, nullptr);
    int32_t smallest = 0;
    PRESWriterHistoryDriver_setSendWindowSize(d, &smallest, 40, 1);
    EXPECT_EQ(smallest, 10);
    struct Case {
        int32_t size;
        int32_t session;
        int32_t smallest;
    };
    const Case cases[] = {{20, 0, 20}, {50, 0, 40}, {-1, 0, -1}, {-1, 1, -1}, {5, 7, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " on " << c.session);
        PRESWriterHistoryDriver_setSendWindowSize(d, &smallest, c.size, c.session);
        EXPECT_EQ(smallest, c.smallest);
        EXPECT_EQ(d->smallestSendWindow, c.smallest);
    }
    int32_t reason = -1;
    EXPECT_EQ(PRESWriterHistoryDriver_checkSendWindow(d, &reason), 1);
    EXPECT_EQ(reason, -1);
}

/* A refusal warns with the operation's name and sets nothing; success
 * sets the flag (then every acknowledgement serves the requests) and
 * serves at once only when samples became reclaimable and a worker is
 * given. */
TEST_F(Settings, DurableSubscriptions)
{
    PRESWriterHistoryDriver *d = scriptedDriver();
    ASSERT_NE(d, nullptr);
    Waiter waiter;
    uint8_t parameter[32] = {1};
    int worker = 0;
    script.rc = WRITERHISTORY_RETCODE_ERROR;
    {
        const int saved = PRESLog_g_instrumentationMask;
        PRESLog_g_instrumentationMask = JIX_LOG_BIT_WARN;
        LogCapture log;
        EXPECT_EQ(PRESWriterHistoryDriver_setDurableSubscriptions(d, nullptr, 0, &worker), 0);
        PRESLog_g_instrumentationMask = saved;
        EXPECT_TRUE(log.contains("PRESWriterHistoryDriver_setDurableSubscriptions")) << log.text();
        EXPECT_EQ(log.lines().size(), 1u);
    }
    EXPECT_EQ(d->durableSubscriptionsSet, 0);
    script.rc = WRITERHISTORY_RETCODE_OK;
    struct Case {
        int changed;
        bool withWorker;
        int served;
    };
    const Case cases[] = {{1, false, 0}, {0, true, 0}, {1, true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.changed << c.withWorker);
        waiter.count = 0;
        ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d, &waiter.listener, parameter, nullptr), 1);
        script.changed = c.changed;
        EXPECT_EQ(PRESWriterHistoryDriver_setDurableSubscriptions(d, nullptr, 0,
                                                                 c.withWorker ? &worker : nullptr),
                  1);
        EXPECT_EQ(d->durableSubscriptionsSet, 1);
        EXPECT_EQ(waiter.count, c.served);
        PRESWriterHistoryDriver_removeUnblockRequest(d, &waiter.listener, parameter, nullptr);
    }
    /* Set: a keep-duration check that changed nothing still serves. */
    waiter.count = 0;
    script.changed = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d, &waiter.listener, parameter, nullptr), 1);
    const JIXNtpTime now = {1, 0};
    EXPECT_EQ(PRESWriterHistoryDriver_checkSampleKeepDuration(d, &now, nullptr, nullptr, 0, nullptr), 1);
    EXPECT_EQ(waiter.count, 1);
}

/* The deadline handle's validity: 0 for a keyless type, else 2 with forced
 * MD5 key hashes and 1 otherwise; the count and next deadline copied. */
TEST(WriterHistoryDriverDeadline, HandleValidityByKeyKind)
{
    struct Case {
        int32_t keyKind;
        int32_t forceMd5;
        int32_t isValid;
    };
    const Case cases[] = {{PRES_TYPEPLUGIN_NO_KEY, 0, 0},
                          {PRES_TYPEPLUGIN_NO_KEY, 1, 0},
                          {PRES_TYPEPLUGIN_USER_KEY, 0, 1},
                          {PRES_TYPEPLUGIN_USER_KEY, 1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keyKind << "/" << c.forceMd5);
        Script script;
        g = &script;
        g_keyKind = c.keyKind;
        Stand stand(false);
        stand.property.forceMd5KeyHash = c.forceMd5;
        ASSERT_NE(stand.create(), nullptr);
        VEXA_WriterHistory_Plugin scripted = *stand.plugin;
        scripted.checkDeadline = checkDeadline;
        stand.driver->plugin = &scripted;
        int32_t missed = 0;
        PRESWriterHistoryDriverInstanceHandle handle{};
        JIXNtpTime next = {0, 0};
        const JIXNtpTime now = {1, 0};
        EXPECT_EQ(PRESWriterHistoryDriver_checkDeadline(stand.driver, &missed, &handle, &now, &next), 1);
        EXPECT_EQ(missed, 3);
        EXPECT_EQ(handle.isValid, c.isValid);
        EXPECT_EQ(handle.keyHash.value[15], 0x5A);
        EXPECT_EQ(next.sec, 5);
        stand.driver->plugin = stand.plugin;
    }
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

/* The keep-duration check copies the first non-reclaimable time and SN;
 * a prune of nothing returns 0 and serves nobody; a prune above 0 serves
 * and refreshes the session's first available SNs (only with both outs). */
TEST_F(Settings, KeepDurationAndPrune)
{
    PRESWriterHistoryDriver *d = scriptedDriver();
    ASSERT_NE(d, nullptr);
    const JIXNtpTime now = {1, 0};
    JIXNtpTime first = {0, 0};
    REDASequenceNumber firstSn = {0, 0};
    EXPECT_EQ(PRESWriterHistoryDriver_checkSampleKeepDuration(d, &now, &first, &firstSn, 0, nullptr), 1);
    EXPECT_EQ(first.sec, 8);
    EXPECT_EQ(d->firstNonReclaimableTimestamp.sec, 8);
    EXPECT_EQ(sn64(firstSn), 12);

    Waiter waiter;
    uint8_t parameter[32] = {2};
    struct Case {
        int pruned;
        bool bothOuts;
        int served;
        int64_t firstAvailable; /* 0: not refreshed */
    };
    const Case cases[] = {{0, true, 0, 0}, {2, false, 1, 0}, {3, true, 1, 21}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pruned);
        waiter.count = 0;
        script.calls.clear();
        ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d, &waiter.listener, parameter, nullptr), 1);
        script.changed = c.pruned;
        REDASequenceNumber sn = {0, 0}, virtualSn = {0, 0};
        EXPECT_EQ(PRESWriterHistoryDriver_pruneLifespanExpiredEntries(
                      d, &sn, c.bothOuts ? &virtualSn : nullptr, 0, &now, 0, nullptr),
                  c.pruned);
        EXPECT_EQ(waiter.count, c.served);
        EXPECT_EQ(sn64(sn), c.firstAvailable);
        if (c.firstAvailable != 0) {
            EXPECT_EQ(sn64(virtualSn), 22);
        }
        PRESWriterHistoryDriver_removeUnblockRequest(d, &waiter.listener, parameter, nullptr);
    }
}

/* The iteration of the real in-memory history gives registered instances
 * only; a history whose instances are all unregistered gives NULL at once. */
TEST(WriterHistoryDriverInstanceIteration, SkipsUnregisteredInstances)
{
    g_keyKind = PRES_TYPEPLUGIN_USER_KEY;
    Stand stand(false);
    stand.type.serializeFnc = serializeValue;
    stand.type.getSerializedSampleSizeFnc = sizeOfValue;
    ASSERT_NE(stand.create(), nullptr);
    /* Not enabled: enable would register the nil instance as well. */
    PRESWriterHistoryDriver *d = stand.driver;
    const JIXNtpTime ts = {1, 0};
    PRESWriterHistoryDriverInstanceHandle handles[2]{};
    for (int i = 0; i < 2; ++i) {
        PRESWriterHistoryDriverInstanceHandle given{};
        given.keyHash.length = 16;
        given.keyHash.value[0] = static_cast<uint8_t>(i + 1);
        given.isValid = 1;
        int32_t reason = -1;
        ASSERT_EQ(PRESWriterHistoryDriver_registerInstance(d, &reason, &handles[i], nullptr, &given,
                                                           &ts, nullptr),
                  1);
    }
    auto iterate = [&] {
        std::vector<int> firstOctets;
        EXPECT_EQ(PRESWriterHistoryDriver_beginInstanceIteration(d), 0);
        while (void *instance = PRESWriterHistoryDriver_getInstanceIteration(d)) {
            firstOctets.push_back(static_cast<WriterHistoryMemoryKeyedEntry *>(instance)->keyHash.value[0]);
        }
        EXPECT_EQ(PRESWriterHistoryDriver_endInstanceIteration(d), 0);
        return firstOctets;
    };
    EXPECT_EQ(iterate(), (std::vector<int>{1, 2}));
    int32_t reason = -1;
    uint32_t count = 0;
    void *samples[1] = {};
    const uint32_t value = 1;
    ASSERT_EQ(PRESWriterHistoryDriver_unregisterInstance(d, &reason, nullptr, samples, &count, nullptr,
                                                         nullptr, &value, &handles[0], &ts, 1, 0,
                                                         nullptr, nullptr),
              1);
    for (uint32_t i = 0; i < count; ++i) PRESWriterHistoryDriver_finish(d, samples[i], nullptr);
    EXPECT_EQ(iterate(), std::vector<int>{2});
    count = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_unregisterInstance(d, &reason, nullptr, samples, &count, nullptr,
                                                         nullptr, &value, &handles[1], &ts, 1, 0,
                                                         nullptr, nullptr),
              1);
    for (uint32_t i = 0; i < count; ++i) PRESWriterHistoryDriver_finish(d, samples[i], nullptr);
    EXPECT_TRUE(iterate().empty());
    g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
}

}  // namespace
