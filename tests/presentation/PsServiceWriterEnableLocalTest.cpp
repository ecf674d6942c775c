/* Enabling a local writer end to end on a real participant and service:
 * one and four sessions registered in the writer services under object id
 * + 256 s, the history driver made and holding samples, a second enable
 * that does nothing, the refusals of what is not built yet, and a
 * heap-failure sweep over the whole enable, and the filter type uses a
 * writer's channel filters hold. */
#include "PsServiceWriterEnableFixture.h"
#include "SrWriterRecordCopy.h"
#include "ValueAboveFilter.h"

#include "presentation/ContentFilterType.h"
#include "presentation/LocatorPingMessage.h"
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceSemaphore.h"

#include "datastruct/WorkerAreaSupport.h"
#include "reliability/BeWriterServiceRecords.h"
#include "support/FailureSweep.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST_F(PsServiceWriterEnableLocal, TopicNotEnabledIsRefused)
{
    PresMasks masks{0xFFFF, 0x3};
    const REDAWeakReference w = makeWriter(0x1003u, true);
    LogCapture log;
    EXPECT_EQ(0, enable(w));
    EXPECT_TRUE(log.contains("!topic enabled")) << log.text();
    withWriter(w, [](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, rw->writer.state);
        EXPECT_EQ(nullptr, rw->historyDriver);
    });
}

TEST_F(PsServiceWriterEnableLocal, OneAndFourSessionsEndToEnd)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    struct Case {
        uint32_t oid;
        bool reliable;
        int32_t channels;
        int sessions;
    } cases[] = {
        {0x1003u, true, 0, 1},
        {0x2003u, true, 4, 4},
        {0x3003u, false, 0, 1},
        {0x4003u, false, 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        const REDAWeakReference w = makeWriter(c.oid, c.reliable, c.channels);
        {
            LogCapture log;
            ASSERT_EQ(1, enable(w)) << log.text();
            /* the link with remote readers is posted as an event */
            EXPECT_FALSE(log.contains("!add event")) << log.text();
        }
        PRESWriterHistoryDriver *driver = nullptr;
        withWriter(w, [&](PRESPsServiceWriterRW *rw) {
            EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, rw->writer.state);
            ASSERT_NE(nullptr, rw->historyDriver);
            driver = rw->historyDriver;
            EXPECT_EQ(c.sessions, rw->sessions.count);
            EXPECT_EQ(c.sessions == 1, rw->sessions.registration == &rw->sessions.oneRegistration);
            EXPECT_EQ(c.sessions, PRESWriterHistoryDriver_getSessionCount(driver));
            for (int i = 0; i < c.sessions; ++i) {
                EXPECT_EQ(i, rw->sessions.id[i]);
                EXPECT_NE(nullptr, rw->sessions.registration[i].bestEffort.manager);
                EXPECT_EQ(c.reliable, rw->sessions.registration[i].reliable.manager != nullptr);
            }
            EXPECT_EQ(1, rw->enabled.encapsulations.count); /* no settings: {1} */
            EXPECT_EQ(1, rw->enabled.encapsulations.list[0].id);
            EXPECT_EQ(1, rw->enabled.encapsulations.plainCdr);
            EXPECT_EQ(1, rw->enabled.typePluginAttached);
            EXPECT_EQ(64, rw->enabled.largestSerializedSample);
            EXPECT_STREQ("A", rw->enabled.topicName);
            EXPECT_STREQ("T", rw->enabled.typeName);
            EXPECT_EQ(rw->enabled.lastLivelinessAssertion.sec, rw->enabled.livelinessReference.sec);
        });

        /* a second enable succeeds and changes nothing, posts nothing */
        {
            LogCapture log;
            EXPECT_EQ(1, enable(w));
            EXPECT_FALSE(log.contains("skipped")) << log.text();
        }
        withWriter(w, [&](PRESPsServiceWriterRW *rw) { EXPECT_EQ(driver, rw->historyDriver); });

        /* every session in each service it belongs to */
        const std::vector<uint32_t> ids = idsFrom(c.oid, c.sessions);
        EXPECT_EQ(c.reliable ? ids : std::vector<uint32_t>{},
                  writersOf(service->srWriterService, c.oid));
        EXPECT_EQ(ids, writersOf(service->beWriterService, c.oid));
        EXPECT_TRUE(writersOf(service->anonWriterService, c.oid).empty());
    }
}

namespace {

PRESProperty kZeroCopy[1] = {
    {const_cast<char *>("dds.data_writer.history.memory_manager.fast_pool.zero_copy"), const_cast<char *>("1"), 0}};
/* zero copy asked of the writer's one encapsulation (little-endian CDR)
 * by a pair, and a pair naming no encapsulation */
PRESProperty kZeroCopyPair[1] = {
    {const_cast<char *>("dds.data_writer.history.memory_manager.fast_pool.zero_copy"),
     const_cast<char *>("ENCAPSULATION_ID_CDR_LE(2)"), 0}};
PRESProperty kZeroCopyUnknownName[1] = {
    {const_cast<char *>("dds.data_writer.history.memory_manager.fast_pool.zero_copy"),
     const_cast<char *>("ENCAPSULATION_ID_XCDR(0)"), 0}};
PRESProperty kPluginName[1] = {{const_cast<char *>("dds.data_writer.history.plugin_name"),
                                const_cast<char *>("dds.data_writer.history.my_plugin"), 0}};
PRESProperty kBigEndianLazy[1] = {
    {const_cast<char *>("dds.data_writer.history.memory_manager.fast_pool.buffer_get_mode"),
     const_cast<char *>("ENCAPSULATION_ID_CDR_BE(LAZY)"), 0}};
PRESProperty kShortDurability[1] = {
    {const_cast<char *>("dds.data_writer.history.local_durability"), const_cast<char *>("VOLATILE"), 0}};
PRESProperty kLinkDelay[1] = {{const_cast<char *>("dds.data_writer.test.endpoint_link_event_delay"),
                               const_cast<char *>("100"), 0}};

void useProperty(PRESPsServiceWriterRW *rw, PRESProperty *entry)
{
    rw->qos.propertyList.maximum = rw->qos.propertyList.length = 1;
    rw->qos.propertyList.entries = entry;
}

}  // namespace

TEST_F(PsServiceWriterEnableLocal, RefusedSettingsLeaveTheWriterDisabled)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    struct Case {
        void (*adjust)(PRESPsServiceWriterRW *);
        const char *message;
    } cases[] = {
        {[](PRESPsServiceWriterRW *rw) {
             rw->qos.batch.enable = 1;
             rw->qos.batch.maxSamples = 4;
             rw->qos.batch.maxFlushDelay = {1, 0};
             rw->qos.batch.threadSafeWrite = 0;
         },
         "asynchronous flushing and non protected write are not supported"},
        {[](PRESPsServiceWriterRW *rw) { useProperty(rw, kZeroCopyUnknownName); },
         "invalid encapsulation id"},
        /* the buffer modes are read: an encapsulation the writer lacks */
        {[](PRESPsServiceWriterRW *rw) { useProperty(rw, kBigEndianLazy); },
         "unsupported encapsulation ID specified by buffer_get_mode property"},
        {[](PRESPsServiceWriterRW *rw) { useProperty(rw, kPluginName); },
         "Requested writer history plugin does not exist"},
        {[](PRESPsServiceWriterRW *rw) {
             rw->qos.durability.kind = 1; /* TRANSIENT_LOCAL */
             useProperty(rw, kShortDurability);
         },
         "!unexpected value for dds.data_writer.history.local_durability property"},
    };
    uint32_t oid = 0x5003u;
    for (const Case &c : cases) {
        const REDAWeakReference w = makeWriter(oid, true, 0, c.adjust);
        oid += 0x1000u;
        LogCapture log;
        EXPECT_EQ(0, enable(w));
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        withWriter(w, [](PRESPsServiceWriterRW *rw) {
            EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, rw->writer.state);
            EXPECT_EQ(nullptr, rw->historyDriver);
        });
    }
    /* the volatile name in any case is accepted */
    static PRESProperty volatileName[1] = {
        {const_cast<char *>("dds.data_writer.history.local_durability"),
         const_cast<char *>("dds_volatile_durability_qos"), 0}};
    const REDAWeakReference accepted = makeWriter(oid, true, 0, [](PRESPsServiceWriterRW *rw) {
        rw->qos.durability.kind = 1;
        rw->qos.propertyList.maximum = rw->qos.propertyList.length = 1;
        rw->qos.propertyList.entries = volatileName;
    });
    {
        LogCapture log;
        EXPECT_EQ(1, enable(accepted)) << log.text();
    }
    withWriter(accepted, [](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, rw->enabled.properties.historyDurabilityKind);
    });
    /* The zero-copy values are kept in the writer's encapsulation list as
     * given, for every encapsulation or by name, and the writer enables:
     * on, off, a pair of the writer's own encapsulation, and a pair naming
     * one it lacks (which leaves its own at 0). */
    static PRESProperty otherEncapsulationOff[1] = {
        {const_cast<char *>("dds.data_writer.history.memory_manager.fast_pool.zero_copy"),
         const_cast<char *>("ENCAPSULATION_ID_CDR_BE(1)"), 0}};
    static PRESProperty allOff[1] = {
        {const_cast<char *>("dds.data_writer.history.memory_manager.fast_pool.zero_copy"),
         const_cast<char *>("0"), 0}};
    const struct {
        PRESProperty *entry;
        int32_t zeroCopy;
    } kept[] = {{kZeroCopy, 1}, {kZeroCopyPair, 2}, {allOff, 0}, {otherEncapsulationOff, 0}};
    static PRESProperty *zeroCopyNow = nullptr;
    for (const auto &k : kept) {
        SCOPED_TRACE(k.entry->value);
        zeroCopyNow = k.entry;
        oid += 0x1000u;
        const REDAWeakReference w = makeWriter(
            oid, true, 0, [](PRESPsServiceWriterRW *rw) { useProperty(rw, zeroCopyNow); });
        LogCapture log;
        EXPECT_EQ(1, enable(w)) << log.text();
        withWriter(w, [&](PRESPsServiceWriterRW *rw) {
            ASSERT_EQ(1, rw->enabled.encapsulations.count);
            EXPECT_EQ(k.zeroCopy, rw->enabled.encapsulations.list[0].zeroCopy);
            EXPECT_EQ(0, rw->enabled.encapsulations.list[0].lazyGet);
            EXPECT_EQ(0, rw->enabled.encapsulations.list[0].immediateReturn);
            EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, rw->writer.state);
            EXPECT_NE(nullptr, rw->historyDriver);
        });
    }
    {
        /* kind 1 goes to the reader enable, which refuses missing cursors */
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_enableLocalEndpointWithCursor(service, 1, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr,
                                                                 worker));
        EXPECT_TRUE(log.contains("precondition")) << log.text();
    }
}

TEST_F(PsServiceWriterEnableLocal, HeapFailureSweepLeavesNothingBehind)
{
    PresMasks masks{0x0, 0x0};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    uint32_t oid = 0x10003u;
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("enable", 100000, jixtest::SweptThreads::Calling);
         sweep.next();) {
        const REDAWeakReference w = makeWriter(oid, true, 2);
        int ok = 0;
        bool complete = false;
        {
            LogCapture quiet;
            jixtest::AreaEntries held(worker);
            sweep.arm();
            ok = enable(w);
            complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        }
        if (complete) {
            EXPECT_EQ(1, ok);
        } else {
            ++failures;
            if (ok == 1) {
                /* an allocation the enable can do without (a log line) */
                withWriter(w, [](PRESPsServiceWriterRW *rw) {
                    EXPECT_EQ(PRES_PS_ENTITY_STATE_ENABLED, rw->writer.state);
                });
            } else {
                withWriter(w, [](PRESPsServiceWriterRW *rw) {
                    EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, rw->writer.state);
                });
                /* what the failed attempt made is kept and reused */
                LogCapture log;
                EXPECT_EQ(1, enable(w)) << "after failure " << sweep.step() << ": " << log.text();
            }
        }
        /* released as destruction will: registrations, driver, arrays */
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        withWriter(w, [&](PRESPsServiceWriterRW *rw) {
            PRESPsService_finalizeEnabledWriter(service, rw, worker);
        });
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        EXPECT_TRUE(writersOf(service->srWriterService, oid).empty());
        EXPECT_TRUE(writersOf(service->beWriterService, oid).empty());
        EXPECT_EQ(0, g_attached);
        oid += 0x10000u;
    }
    EXPECT_GT(failures, 10);
}

namespace {

/* Type "T" is the locator ping channel's plug-in: no type code, and an
 * endpoint attach that gives NULL when memory fails. */
class PsServiceWriterEnablePing : public PsServiceWriterEnableLocal {
protected:
    void adjustType(PRESTypePlugin *type) override
    {
        PRESTypePlugin *made = PRESLocatorPingMessagePlugin_new();
        ASSERT_NE(nullptr, made);
        *type = *made;
        PRESLocatorPingMessagePlugin_delete(made);
    }
};

}  // namespace

/* The ping plug-in's buffer slots lend from its endpoint data: an enable
 * whose attach ran out of memory fails (a second attaches again), as a
 * writer enabled without the data would crash on its first write. */
TEST_F(PsServiceWriterEnablePing, AnAttachThatRanOutOfMemoryFailsTheEnable)
{
    PresMasks masks{0x0, 0x0};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    uint32_t oid = 0x10003u;
    int withoutData = 0;
    for (jixtest::AllocationFailureSweep sweep("enable ping writer", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        const REDAWeakReference w = makeWriter(oid, true);
        int ok = 0;
        bool complete = false;
        {
            LogCapture quiet;
            sweep.arm();
            ok = enable(w);
            complete = sweep.disarm();
        }
        bool attached = false;
        withWriter(w, [&](PRESPsServiceWriterRW *rw) { attached = rw->endpointData != nullptr; });
        if (!attached) ++withoutData;
        EXPECT_TRUE(ok != 1 || attached) << "step " << sweep.step() << " enabled without data";
        if (!complete && ok != 1) {
            LogCapture log;
            EXPECT_EQ(1, enable(w)) << "after failure " << sweep.step() << ": " << log.text();
        }
        withWriter(w, [&](PRESPsServiceWriterRW *rw) {
            ASSERT_NE(nullptr, rw->endpointData) << "step " << sweep.step();
            const PRESTypePlugin &plugin = rw->enabled.typePlugin;
            REDABuffer buffer = {0, nullptr};
            PRESLocatorPingMessage ping;
            PRESLocatorPingMessage_initialize(&ping);
            EXPECT_TRUE(plugin.getBufferFnc(rw->endpointData, &buffer, 1, &ping));
            EXPECT_NE(nullptr, buffer.pointer);
            plugin.returnBufferFnc(rw->endpointData, &buffer, 1);
            PRESLocatorPingMessage_finalize(&ping);
        });
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        withWriter(w, [&](PRESPsServiceWriterRW *rw) {
            PRESPsService_finalizeEnabledWriter(service, rw, worker);
        });
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        oid += 0x10000u;
    }
    EXPECT_GT(withoutData, 0) << "no step left the writer without endpoint data";
}

/* A reliable writer's queue starts with no send window (-1) and the
 * configured watermarks; a send window from the reliable writer service
 * scales them by window / depth through the service's listener. */
TEST_F(PsServiceWriterEnableLocal, TheReliableQueueStartsWithTheConfiguredWatermarks)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    const REDAWeakReference w = makeWriter(0x5003u, true, 0, [](PRESPsServiceWriterRW *rw) {
        rw->qos.resourceLimits.maxSamples = 100;
        rw->qos.reliableSettings.lowWatermark = 10;
        rw->qos.reliableSettings.highWatermark = 40;
        rw->qos.reliableSettings.maxSendWindowSize = -1;
    });
    {
        LogCapture log;
        ASSERT_EQ(1, enable(w)) << log.text();
    }
    withWriter(w, [](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(-1, rw->sendWindowSize);
        EXPECT_EQ(10, rw->queue.lowWatermark);
        EXPECT_EQ(40, rw->queue.highWatermark);
        EXPECT_EQ(PRES_PS_WRITER_WATERMARK_UNSET, rw->queue.watermarkState);
    });
    COMMENDWriterHandle handle = {};
    std::memcpy(handle.word, &w, sizeof w);
    const COMMENDWriterSampleListener &l = service->commendListeners.writerSampleListener;
    ASSERT_NE(nullptr, l.onSendWindowChange);
    ASSERT_EQ(1, l.onSendWindowChange(&l, &handle, nullptr, 50, worker));
    withWriter(w, [](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(50, rw->sendWindowSize);
        EXPECT_EQ(5, rw->queue.lowWatermark);
        EXPECT_EQ(20, rw->queue.highWatermark);
    });
}

/* Enabling tells the reliable queue when it is full: a writer that does
 * not batch at its max samples of unacknowledged samples, a batching one
 * at the first flush that found its history full. The status check, as
 * the history's changes run it, then counts the full event. */
TEST_F(PsServiceWriterEnableLocal, TheReliableQueueKnowsWhenItIsFull)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    struct Case {
        const char *name;
        void (*adjust)(PRESPsServiceWriterRW *);
        int32_t before, after; /* the unacknowledged counts around the change */
        bool flushFull;        /* the flush found the history full */
    } cases[] = {
        {"no batching, max samples reached",
         [](PRESPsServiceWriterRW *rw) { rw->qos.resourceLimits.maxSamples = 4; }, 3, 4, false},
        {"batching, a flush found the history full",
         [](PRESPsServiceWriterRW *rw) {
             rw->qos.resourceLimits.maxSamples = 4;
             rw->qos.batch.enable = 1;
             rw->qos.batch.maxSamples = 2;
             rw->qos.batch.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
             rw->qos.batch.threadSafeWrite = 1;
         },
         2, 2, true},
    };
    uint32_t oid = 0x5003u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const REDAWeakReference w = makeEnabledWriter(&oid, 0, c.adjust);
        withWriter(w, [&](PRESPsServiceWriterRW *rw) {
            rw->queue.lastFlushFull = c.flushFull ? 1 : 0;
            PRESPsService_checkReliableQueueStatus(service, rw, c.before, c.after, c.before,
                                                   c.after, worker);
            const PRESReliableWriterCacheChangedStatus &s = rw->statuses.reliableWriterCacheChanged;
            EXPECT_EQ(1, s.events[PRES_RELIABLE_CACHE_EVENT_FULL].totalCount);
            EXPECT_EQ(PRES_RELIABLE_CACHE_EVENT_FULL, s.latestEventKind);
        });
    }
}

/* The samples per heartbeat a new send window gives divide the limit the
 * writer's history counts by the heartbeats per max samples: max batches
 * for a batching writer of one channel, max samples otherwise (a
 * multi-channel writer's sessions hold samples). */
TEST_F(PsServiceWriterEnableLocal, SamplesPerHeartbeatFollowTheLimitTheHistoryCounts)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    struct Case {
        const char *name;
        int32_t channels;
        bool batching;
        int32_t perHeartbeat; /* 100 samples or 20 batches over 4 heartbeats */
    } cases[] = {
        {"one channel, no batching", 0, false, 25},
        {"one channel, batching", 0, true, 5},
        {"two channels, batching", 2, true, 25},
    };
    static bool batchingNow = false;
    uint32_t oid = 0x5003u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        batchingNow = c.batching;
        const REDAWeakReference w =
            makeEnabledWriter(&oid, c.channels, [](PRESPsServiceWriterRW *rw) {
                rw->qos.resourceLimits.maxSamples = 100;
                rw->qos.writerResourceLimits.maxBatches = 20;
                rw->qos.reliableSettings.heartbeatsPerMaxSamples = 4;
                rw->qos.reliableSettings.maxSendWindowSize = -1;
                if (batchingNow) {
                    rw->qos.batch.enable = 1;
                    rw->qos.batch.maxSamples = 5;
                    rw->qos.batch.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE,
                                                   JIX_NTP_TIME_FRAC_INFINITE};
                    rw->qos.batch.threadSafeWrite = 1;
                }
            });
        COMMENDWriterHandle handle = {};
        std::memcpy(handle.word, &w, sizeof w);
        const COMMENDWriterSampleListener &l = service->commendListeners.writerSampleListener;
        int32_t perHeartbeat = 0;
        ASSERT_EQ(1, l.onSendWindowChange(&l, &handle, &perHeartbeat, 50, worker));
        EXPECT_EQ(c.perHeartbeat, perHeartbeat);
    }
}

/* Enabling gives the reliable queue its heartbeat mode: at the high
 * watermark every session's reliable writer takes the fast heartbeat
 * period, back at the low one the normal period. */
TEST_F(PsServiceWriterEnableLocal, ReliableQueueHeartbeatModeReachesEverySession)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    for (const int32_t channels : {0, 2}) {
        SCOPED_TRACE(channels);
        uint32_t oid = channels == 0 ? 0x7003u : 0x8003u;
        const uint32_t writerOid = oid;
        const REDAWeakReference w =
            makeEnabledWriter(&oid, channels, [](PRESPsServiceWriterRW *rw) {
                rw->qos.reliableSettings.fastHeartbeatPeriod = {0, 0x40000000u}; /* 250 ms */
            });
        const int sessions = channels == 0 ? 1 : channels;
        for (int s = 0; s < sessions; ++s) {
            COMMENDSrWriterServiceWriterRW before;
            ASSERT_TRUE(copySrWriterRecord(service->srWriterService, writerOid + 256u * s, worker,
                                           &before));
            EXPECT_EQ(0, before.useFastHeartbeat);
        }
        for (const int32_t fast : {1, 0}) {
            SCOPED_TRACE(fast);
            withWriter(w, [&](PRESPsServiceWriterRW *rw) {
                ASSERT_NE(nullptr, rw->queue.setHeartbeatMode);
                EXPECT_EQ(1, rw->queue.setHeartbeatMode(rw->queue.setHeartbeatModeParam, rw, fast,
                                                        worker));
            });
            const JIXNtpTime want = fast ? JIXNtpTime{0, 0x40000000u} : JIXNtpTime{3, 0};
            for (int s = 0; s < sessions; ++s) {
                COMMENDSrWriterServiceWriterRW now;
                ASSERT_TRUE(copySrWriterRecord(service->srWriterService, writerOid + 256u * s,
                                               worker, &now));
                EXPECT_EQ(fast, now.useFastHeartbeat) << "session " << s;
                EXPECT_EQ(0, JIXNtpTime_compare(want, now.currentHeartbeatPeriod))
                    << "session " << s;
            }
        }
    }
}

/* Enabling installs the auto-throttle settings the writer's properties
 * give: the spin of a write follows them (a queue past the high threshold
 * of its send window raises the spin by the increment), and a writer
 * without them does not spin. */
TEST_F(PsServiceWriterEnableLocal, TheAutoThrottleSettingsReachTheWritersSpin)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    PRESPsService_setSpinPerMicrosecond(service, 1);
    static PRESProperty throttle[2] = {
        {const_cast<char *>("dds.data_writer.auto_throttle.enable"), const_cast<char *>("1"), 0},
        {const_cast<char *>("dds.data_writer.auto_throttle.spin_increment"),
         const_cast<char *>("7"), 0}};
    struct Case {
        const char *name;
        void (*adjust)(PRESPsServiceWriterRW *);
        int spun;
        uint64_t spin; /* microseconds after the write */
    } cases[] = {
        {"no auto throttle", nullptr, 0, 0},
        {"auto throttle, increment 7",
         [](PRESPsServiceWriterRW *rw) {
             rw->qos.propertyList.maximum = rw->qos.propertyList.length = 2;
             rw->qos.propertyList.entries = throttle;
         },
         1, 7},
    };
    uint32_t oid = 0x5003u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const REDAWeakReference w = makeEnabledWriter(&oid, 0, c.adjust);
        withWriter(w, [&](PRESPsServiceWriterRW *rw) {
            rw->blocking.sendWindowSize = 10;
            const JIXNtpTime now = {1, 0};
            EXPECT_EQ(c.spun, PRESPsWriter_throttle(service, rw, 9, &now));
            EXPECT_EQ(c.spin, rw->blocking.throttle.currentSpin);
        });
    }
}

namespace {

constexpr const char *kChannelFilterClass = "VALUE_ABOVE";

/* The finalization of a channel filter reads the filter type's object. */
void checkedFinalize(int32_t, void *object, void *) { EXPECT_EQ(7, *static_cast<int *>(object)); }

/* The channels the next writer gets: their expressions under
 * kChannelFilterClass. */
std::vector<std::string> g_channelExpressions;
std::vector<PRESLocatorFilterChannel> g_channels;
PRESLocatorFilterQosProperty g_channelFilters;

void useChannelExpressions(PRESPsServiceWriterRW *rw)
{
    g_channels.assign(g_channelExpressions.size(), PRESLocatorFilterChannel{});
    for (size_t i = 0; i < g_channels.size(); ++i) {
        std::string &e = g_channelExpressions[i];
        const uint32_t length = static_cast<uint32_t>(e.size() + 1);
        g_channels[i].filterExpression = {length, length, reinterpret_cast<uint8_t *>(&e[0])};
    }
    std::memset(&g_channelFilters, 0, sizeof g_channelFilters);
    std::strcpy(g_channelFilters.filterName, kChannelFilterClass);
    g_channelFilters.maximum = g_channelFilters.length = static_cast<uint32_t>(g_channels.size());
    g_channelFilters.channels = g_channels.data();
    rw->link.locatorFilter = &g_channelFilters;
}

}  // namespace

/* A writer's channel filters hold a use of their filter type while the
 * writer is enabled: the type cannot be unregistered before, so its
 * filter object is still there when the writer's release finalizes the
 * filters, and it can be after. An enable refused at a channel that does
 * not compile gives back the uses of the channels before it. */
TEST_F(PsServiceWriterEnableLocal, ChannelFiltersHoldTheirFilterTypeWhileTheWriterIsEnabled)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    struct Case {
        std::vector<std::string> expressions;
        int enabled;
    } cases[] = {
        /* two channels filtered, one taking every sample */
        {{"x > 5", "", "x > 9"}, 1},
        /* the second channel does not compile */
        {{"x > 5", "x < 3"}, 0},
    };
    uint32_t oid = 0x6003u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expressions.size());
        PRESContentFilterTypeFunctions f = valueabove::functions();
        f.finalize = checkedFinalize;
        f.filterObject = new int(7);
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, nullptr,
                                                              kChannelFilterClass, &f, 0, worker));
        g_channelExpressions = c.expressions;
        const REDAWeakReference w = makeWriter(
            oid, true, static_cast<int32_t>(c.expressions.size()), useChannelExpressions);
        oid += 0x1000u;
        {
            LogCapture log;
            EXPECT_EQ(c.enabled, enable(w)) << log.text();
        }
        void *object = nullptr;
        int early = 0;
        if (c.enabled) {
            int reason = 0;
            LogCapture log;
            early = PRESParticipant_unregisterContentFilterType(
                participant, &reason, kChannelFilterClass, &object, worker);
            EXPECT_EQ(0, early);
            EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
            EXPECT_TRUE(log.contains("content filter type has 2 users")) << log.text();
            if (early) delete static_cast<int *>(object);
        }
        ASSERT_NO_FATAL_FAILURE(finalizeEnabled(w));
        if (!early) {
            EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(
                participant, nullptr, kChannelFilterClass, &object, worker));
            delete static_cast<int *>(object);
        }
    }
}

namespace {

/* The best-effort writer service's record of the writer registered as
 * registration: its job priority, copied inside the record's area. */
bool beJobPriority(COMMENDWriterService *beWriterService, const REDAWeakReference &registration,
                   REDAWorker *worker, int32_t *priority)
{
    auto *bew = reinterpret_cast<COMMENDBeWriterService *>(beWriterService);
    REDACursor *c = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(bew->writerCursor[2], &c, nullptr, worker)) {
        return false;
    }
    bool ok = false;
    if (REDACursor_gotoWeakReference(c, nullptr, &registration)) {
        const auto *rw = static_cast<const COMMENDBeWriterServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw != nullptr) {
            *priority = rw->jobPriority;
            ok = REDACursor_finishReadWriteArea(c) != 0;
        }
    }
    REDACursor_finish(c);
    return ok;
}

}  // namespace

/* Each session of a writer with channels is sent at its channel's
 * priority, the writer's publish-mode priority standing in for a channel
 * that sets none (0), in both writer services, and the reliable queue's
 * heartbeat-mode switch keeps them. */
TEST_F(PsServiceWriterEnableLocal, EachSessionTakesItsChannelsPriority)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    uint32_t oid = 0x9003u;
    const uint32_t writerOid = oid;
    const REDAWeakReference w = makeEnabledWriter(&oid, 3, [](PRESPsServiceWriterRW *rw) {
        rw->qos.publishPriority = 2;
        rw->link.locatorFilter->channels[0].priority = 5;
        rw->link.locatorFilter->channels[1].priority = 0;
        rw->link.locatorFilter->channels[2].priority = 7;
    });
    const int32_t want[] = {5, 2, 7};
    auto check = [&](const char *when) {
        std::vector<REDAWeakReference> bestEffort;
        withWriter(w, [&](PRESPsServiceWriterRW *rw) {
            ASSERT_EQ(3, rw->sessions.count);
            for (int s = 0; s < 3; ++s)
                bestEffort.push_back(rw->sessions.registration[s].bestEffort);
        });
        ASSERT_EQ(3u, bestEffort.size());
        for (int s = 0; s < 3; ++s) {
            COMMENDSrWriterServiceWriterRW sr;
            ASSERT_TRUE(
                copySrWriterRecord(service->srWriterService, writerOid + 256u * s, worker, &sr));
            EXPECT_EQ(want[s], sr.publicationPriority) << when << ", session " << s;
            int32_t job = -1;
            ASSERT_TRUE(beJobPriority(service->beWriterService, bestEffort[s], worker, &job));
            EXPECT_EQ(want[s], job) << when << ", session " << s;
        }
    };
    check("enabled");
    withWriter(w, [&](PRESPsServiceWriterRW *rw) {
        ASSERT_NE(nullptr, rw->queue.setHeartbeatMode);
        EXPECT_EQ(1, rw->queue.setHeartbeatMode(rw->queue.setHeartbeatModeParam, rw, 1, worker));
    });
    check("fast heartbeats");
}

/* A positive link event delay postpones the writer's link by that many
 * seconds; a writer without it is linked at once. The link clears the
 * record's deadline mark, which shows whether it ran. */
TEST_F(PsServiceWriterEnableLocal, ALinkEventDelayPostponesTheLink)
{
    PresMasks masks{0xFFFF, 0x3};
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    /* the participant's enable is over: user endpoints' links go through */
    __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    const REDAWeakReference delayed = makeWriter(0xA003u, true, 0, [](PRESPsServiceWriterRW *rw) {
        useProperty(rw, kLinkDelay);
        rw->created.deadlineChanged = 1;
    });
    const REDAWeakReference atOnce = makeWriter(
        0xB003u, true, 0, [](PRESPsServiceWriterRW *rw) { rw->created.deadlineChanged = 1; });
    for (const REDAWeakReference &w : {delayed, atOnce}) {
        LogCapture log;
        ASSERT_EQ(1, enable(w)) << log.text();
    }
    auto marked = [&](const REDAWeakReference &w) {
        int32_t mark = -1;
        withWriter(w, [&](PRESPsServiceWriterRW *rw) { mark = rw->created.deadlineChanged; });
        return mark;
    };
    /* events due at once run in posting order: the delayed writer's,
     * posted first, would have run before */
    for (int i = 0; i < 500 && marked(atOnce) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(0, marked(atOnce)) << "the undelayed writer was not linked";
    EXPECT_EQ(1, marked(delayed)) << "the delayed writer was linked at once";
}
