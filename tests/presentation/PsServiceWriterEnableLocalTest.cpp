/* Enabling a local writer end to end on a real participant and service:
 * one and four sessions registered in the writer services under object id
 * + 256 s, the history driver made and holding samples, a second enable
 * that does nothing, the refusals of what is not built yet, and a
 * heap-failure sweep over the whole enable. */
#include "presentation/PsServiceEndpointSettings.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/WriterHistoryDriver.h"

#include "PsServiceParticipantFixture.h"
#include "WriterHistoryDriverTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

int g_attached = 0; /* endpoints attached and not detached */
int g_participantToken = 0;

void *attachParticipant(void *, const PRESTypePluginParticipantInfo *, int, void *,
                        const JIXCdrTypeCode *)
{
    return &g_participantToken;
}
void detachParticipant(void *) {}
PRESTypePluginEndpointData attachEndpoint(PRESTypePluginParticipantData participantData,
                                          const PRESTypePluginEndpointInfo *info, int, void *)
{
    EXPECT_EQ(&g_participantToken, participantData);
    EXPECT_EQ(2, info->endpointKind);
    EXPECT_GE(info->encapsulationCount, 1);
    ++g_attached;
    return &g_attached;
}
void detachEndpoint(PRESTypePluginEndpointData data)
{
    EXPECT_EQ(&g_attached, data);
    --g_attached;
}

constexpr uint32_t kPublisher = 0x00000108u;

class PsServiceWriterEnableLocal : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        groupEA = REDADatabase_createExclusiveArea(database, PRES_PS_SERVICE_PUBLISHER_EA_LEVEL,
                                                   worker);
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));

        PRESTypePlugin type;
        PRESTypePlugin_initialize(&type, PRES_TYPEPLUGIN_KIND_C);
        type.onParticipantAttached = attachParticipant;
        type.onParticipantDetached = detachParticipant;
        type.onEndpointAttached = attachEndpoint;
        type.onEndpointDetached = detachEndpoint;
        type.getKeyKindFnc = whdtest::keyKindOf;
        type.getSerializedSampleMaxSizeFnc = whdtest::maxSizeOf;
        type.getSerializedKeyMaxSizeFnc = whdtest::keySizeOf;
        type.serializeFnc = whdtest::serializeValue;
        type.deserializeFnc = whdtest::deserializeValue;
        type.createSampleFnc = whdtest::createValue;
        type.destroySampleFnc = whdtest::destroyValue;
        type.getSerializedSampleSizeFnc = whdtest::sizeOfValue;
        whdtest::g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &type, "T", nullptr, worker));
        topic = PRESParticipant_createTopic(participant, nullptr, nullptr, "A", "T",
                                            PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, topic);

        publisherWR = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerGroupCursor[0], &c,
                                                                nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *group = static_cast<PRESPsServiceWriterGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, &publisherWR, &kPublisher, nullptr, groupEA));
        ASSERT_NE(nullptr, group);
        group->group.state = PRES_PS_ENTITY_STATE_ENABLED;
        group->group.guid = participantGuid(kPublisher);
        group->group.service = service;
        group->group.selfWR = publisherWR;
        REDACursor_finish(c);
    }

    void TearDown() override
    {
        LogCapture quiet; /* registrations the tests already took are logged missing */
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        for (const REDAWeakReference &wr : writers) {
            REDACursor *c = nullptr;
            auto *rw = static_cast<PRESPsServiceWriterRW *>(
                PRESPsService_openRecord(service->writerCursor[0], &wr, "pres psWriter", "test", &c,
                                         worker));
            ASSERT_NE(nullptr, rw);
            PRESPsService_finalizeEnabledWriter(service, rw, worker);
            PRESPsService_finalizeEnabledWriter(service, rw, worker); /* a second is harmless */
            PRESPsServiceWriterQos_finalize(&rw->qos);
            PRESStatusCondition_finalize(&rw->writer.statusCondition, worker);
            REDACursor_finishReadWriteArea(c);
            EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
            REDACursor_finish(c);
        }
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        EXPECT_EQ(0, g_attached);
        if (service != nullptr) remove(service->writerGroupCursor[0], publisherWR);
        if (topic != nullptr) {
            EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, topic, worker));
        }
        EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
        if (service != nullptr) {
            EXPECT_TRUE(PRESPsService_shutdown(service, nullptr, worker));
            PRESPsService_delete(service, worker);
            service = nullptr;
        }
        REDADatabase_destroyExclusiveArea(database, groupEA, worker);
        PsServiceParticipantFixture::TearDown();
    }

    void remove(REDACursorPerWorker *slot, const REDAWeakReference &wr)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        REDACursor_finish(c);
    }

    MIGRtpsGuid participantGuid(uint32_t oid) const
    {
        MIGRtpsGuid g = {0x7f000001, 0x51, 0x61, oid};
        return g;
    }

    /* A disabled writer record as creation leaves it: the QoS from the
     * default property, reliable or best effort, on topic "A". */
    REDAWeakReference makeWriter(uint32_t oid, bool reliable, int32_t channels = 0,
                                 void (*adjust)(PRESPsServiceWriterRW *) = nullptr)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        const PRESPsServiceEndpointKey key = {kPublisher, oid};
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerCursor[0], &c,
                                                                nullptr, worker));
        if (c == nullptr) return wr;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, &wr, &key, nullptr, groupEA));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            rw->writer.guid = participantGuid(oid);
            EXPECT_EQ(PRES_RETCODE_OK,
                      PRESStatusCondition_initialize(&rw->writer.statusCondition, groupEA, worker));
            rw->writer.service = service;
            rw->writer.selfWR = wr;
            PRESPsServiceWriterProperty p = *PRESPsServiceWriterProperty_getDefault();
            p.reliability.kind = reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
            /* the protocol values the C interface's defaults give */
            PRESPsReliableWriterSettings &r = p.protocol.reliable;
            r.lowWatermark = 0;
            r.highWatermark = 1;
            r.heartbeatPeriod = {3, 0};
            r.fastHeartbeatPeriod = {3, 0};
            r.lateJoinerHeartbeatPeriod = {3, 0};
            r.virtualHeartbeatPeriod = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
            r.samplesPerVirtualHeartbeat = -1;
            r.maxHeartbeatRetries = 10;
            r.maxNackResponseDelay = {0, JIXNtpTime_fracFromNanosec(200000000)};
            const PRESPsPresentationQos presentation = {};
            EXPECT_TRUE(PRESPsServiceWriterRW_copyFromProperty(nullptr, &rw->qos, &rw->writer.guid,
                                                               &p, &presentation,
                                                               PRESTopic_getSelfWR(topic), nullptr,
                                                               0, worker));
            rw->enabled.channelCount = channels;
            if (adjust != nullptr) adjust(rw);
            writers.push_back(wr);
        }
        REDACursor_finish(c);
        return wr;
    }

    /* Enables the writer as the group's enable does: under the table area,
     * both cursors positioned. */
    int enable(const REDAWeakReference &writer)
    {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        REDACursor *g = PRESPsService_startCursor(service->writerGroupCursor[1], "g", "test", worker);
        REDACursor *w = PRESPsService_startCursor(service->writerCursor[1], "w", "test", worker);
        int ok = -1;
        if (g != nullptr && w != nullptr && REDACursor_gotoWeakReference(g, nullptr, &publisherWR) &&
            REDACursor_gotoWeakReference(w, nullptr, &writer)) {
            const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
            ok = PRESPsService_enableLocalEndpointWithCursor(service, 2, nullptr, nullptr,
                                                             &presentation, nullptr, g, w, worker);
        }
        if (w != nullptr) REDACursor_finish(w);
        if (g != nullptr) REDACursor_finish(g);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        return ok;
    }

    /* Runs look on the writer's record, its area held. */
    template <typename Look>
    void withWriter(const REDAWeakReference &wr, Look look)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESPsService_openRecord(
            service->writerCursor[0], &wr, "pres psWriter", "test", &c, worker));
        ASSERT_NE(nullptr, rw);
        look(rw);
        REDACursor_finish(c);
    }

    /* The ids oid + 256 s (s = 0 .. 7) service has writers of; each found
     * is destroyed on the way. */
    std::vector<uint32_t> writersOf(COMMENDWriterService *s, uint32_t oid)
    {
        LogCapture quiet; /* each id not found is logged */
        std::vector<uint32_t> found;
        for (uint32_t i = 0; i < 8; ++i) {
            if (s->destroyWriter(s, oid + i * 256u, worker)) found.push_back(oid + i * 256u);
        }
        return found;
    }

    static std::vector<uint32_t> idsFrom(uint32_t oid, int count)
    {
        std::vector<uint32_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(oid + static_cast<uint32_t>(i) * 256u);
        return ids;
    }

    REDAExclusiveArea *groupEA = nullptr;
    PRESTopic *topic = nullptr;
    REDAWeakReference publisherWR = REDA_WEAK_REFERENCE_INVALID;
    std::vector<REDAWeakReference> writers;
};

}  // namespace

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
PRESProperty kPluginName[1] = {{const_cast<char *>("dds.data_writer.history.plugin_name"),
                                const_cast<char *>("dds.data_writer.history.my_plugin"), 0}};
PRESProperty kShortDurability[1] = {
    {const_cast<char *>("dds.data_writer.history.local_durability"), const_cast<char *>("VOLATILE"), 0}};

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
        {[](PRESPsServiceWriterRW *rw) { rw->qos.batch.enable = 1; }, "batching is not built"},
        {[](PRESPsServiceWriterRW *rw) { rw->qos.topicQueryDispatch.enable = 1; },
         "topic query dispatch is not built"},
        {[](PRESPsServiceWriterRW *rw) { useProperty(rw, kZeroCopy); },
         "buffer modes and zero copy are not built"},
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
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_enableLocalEndpointWithCursor(service, 1, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr,
                                                                 worker));
        EXPECT_TRUE(log.contains("reader enabling is not built")) << log.text();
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
            sweep.arm();
            ok = enable(w);
            complete = sweep.disarm();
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
