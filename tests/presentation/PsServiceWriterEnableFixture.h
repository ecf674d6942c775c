/* PsServiceWriterEnableFixture: a real participant and service over
 * UDPv4 with an enabled publisher record, a keyless type "T" (the stand-in
 * value of the history tests, 8 octets serialized) on topic "A", and
 * helpers that make writer records as creation leaves them, enable them
 * as the publisher's enable does and look at their records; the records
 * are released at the end. The enabling and write tests share it.
 * Threads: the test's, beside the facade's. */
#ifndef TESTS_PRESENTATION_PSSERVICEWRITERENABLEFIXTURE_H
#define TESTS_PRESENTATION_PSSERVICEWRITERENABLEFIXTURE_H

#include "presentation/CursorTestSupport.h"
#include "presentation/FlowController.h"
#include "presentation/PsServiceEndpointSettings.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/WriterHistoryDriver.h"

#include "PsServiceParticipantFixture.h"
#include "WriterHistoryDriverTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

inline int g_attached = 0; /* endpoints attached and not detached */
inline int g_participantToken = 0;

inline void *attachParticipant(void *, const PRESTypePluginParticipantInfo *, int, void *,
                        const JIXCdrTypeCode *)
{
    return &g_participantToken;
}
inline void detachParticipant(void *) {}
inline PRESTypePluginEndpointData attachEndpoint(PRESTypePluginParticipantData participantData,
                                          const PRESTypePluginEndpointInfo *info, int, void *)
{
    EXPECT_EQ(&g_participantToken, participantData);
    EXPECT_EQ(2, info->endpointKind);
    EXPECT_GE(info->encapsulationCount, 1);
    ++g_attached;
    return &g_attached;
}
inline void detachEndpoint(PRESTypePluginEndpointData data)
{
    EXPECT_EQ(&g_attached, data);
    --g_attached;
}

inline constexpr uint32_t kPublisher = 0x00000108u;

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
        whdtest::useValueType(&type);
        adjustType(&type);
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &type, "T", nullptr, worker));
        topic = PRESParticipant_createTopic(participant, nullptr, nullptr, "A", "T",
                                            PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, topic);

        publisherWR = makePublisherRecord(kPublisher, groupEA);
        ASSERT_NE(nullptr, publisherWR.manager);
    }

    /* An enabled publisher record of id oid in area (as the fixture's own
     * is made). Returns: its weak reference, invalid when not made. */
    REDAWeakReference makePublisherRecord(uint32_t oid, REDAExclusiveArea *area)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerGroupCursor[0], &c,
                                                                nullptr, worker));
        if (c == nullptr) return wr;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *group =
            static_cast<PRESPsServiceWriterGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
                c, nullptr, &existed, &wr, &oid, nullptr, area));
        EXPECT_NE(nullptr, group);
        if (group != nullptr) {
            group->group.state = PRES_PS_ENTITY_STATE_ENABLED;
            group->group.guid = participantGuid(oid);
            group->group.service = service;
            group->group.selfWR = wr;
        }
        REDACursor_finish(c);
        return wr;
    }

    /* A further publisher of the service: its id, its own area and its
     * record (removed at the end, before the fixture's own). */
    struct Publisher {
        uint32_t oid;
        REDAExclusiveArea *area;
        REDAWeakReference wr;
    };
    /* Makes a further publisher with an area of its own. Returns: it, or
     * NULL (the test failed). */
    const Publisher *addPublisher(uint32_t oid)
    {
        REDAExclusiveArea *area =
            REDADatabase_createExclusiveArea(database, PRES_PS_SERVICE_PUBLISHER_EA_LEVEL, worker);
        EXPECT_NE(nullptr, area);
        if (area == nullptr) return nullptr;
        morePublishers.push_back({oid, area, makePublisherRecord(oid, area)});
        return morePublishers.back().wr.manager != nullptr ? &morePublishers.back() : nullptr;
    }

    /* Changes type "T" before it is registered (keyed forms of it). */
    virtual void adjustType(PRESTypePlugin *) {}

    void TearDown() override
    {
        LogCapture quiet; /* registrations the tests already took are logged missing */
        stopPublisherThreads();
        for (const Publisher &p : morePublishers) stopPublisherThreads(p.wr);
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        for (const REDAWeakReference &wr : writers) {
            REDACursor *c = nullptr;
            auto *rw = static_cast<PRESPsServiceWriterRW *>(
                PRESTest_openRecord(service->writerCursor[0], &wr, "pres psWriter", &c, worker));
            ASSERT_NE(nullptr, rw);
            finalizeWriterRecord(rw);
            PRESPsService_finalizeEnabledWriter(service, rw, worker); /* a second is harmless */
            JIXEventJobDispatcherThread *thread = rw->enabled.asynchronousThread;
            rw->enabled.asynchronousThread = nullptr;
            /* as a destruction leaves it: an event posted for the writer
             * (a topic query's accepted status, holding a buffer of a pool
             * just deleted) finds it gone once the area is left */
            rw->writer.state = PRES_PS_ENTITY_STATE_DESTROYED;
            REDACursor_finishReadWriteArea(c);
            EXPECT_TRUE(PRESPsService_releaseWriterAsynchronousThread(service, thread));
            PRESFlowController *controller = rw->qos.flowController;
            EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
            REDACursor_finish(c);
            if (controller != nullptr) {
                EXPECT_TRUE(PRESFlowController_changeLocalWriterCount(controller, -1, worker));
            }
        }
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        EXPECT_EQ(0, g_attached);
        if (service != nullptr) {
            for (const Publisher &p : morePublishers) {
                if (p.wr.manager != nullptr) remove(service->writerGroupCursor[0], p.wr);
            }
            remove(service->writerGroupCursor[0], publisherWR);
        }
        if (topic != nullptr) {
            EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, topic, worker));
        }
        EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
        if (service != nullptr) shutdownAndDeleteService();
        REDADatabase_destroyExclusiveArea(database, groupEA, worker);
        for (const Publisher &p : morePublishers) {
            REDADatabase_destroyExclusiveArea(database, p.area, worker);
        }
        morePublishers.clear();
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
     * default property, reliable or best effort, on topic "A"; of the
     * fixture's publisher, or of in. */
    REDAWeakReference makeWriter(uint32_t oid, bool reliable, int32_t channels = 0,
                                 void (*adjust)(PRESPsServiceWriterRW *) = nullptr,
                                 const Publisher *in = nullptr)
    {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        const PRESPsServiceEndpointKey key = {in != nullptr ? in->oid : kPublisher, oid};
        REDAExclusiveArea *area = in != nullptr ? in->area : groupEA;
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerCursor[0], &c,
                                                                nullptr, worker));
        if (c == nullptr) return wr;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, &wr, &key, nullptr, area));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            rw->writer.guid = participantGuid(oid);
            EXPECT_EQ(PRES_RETCODE_OK,
                      PRESStatusCondition_initialize(&rw->writer.statusCondition, area, worker));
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
            if (channels > 0) rw->link.locatorFilter = channelSetting(channels);
            if (adjust != nullptr) adjust(rw);
            /* a controller in the QoS counts the writer, as creation through
             * the service's property does (its destruction, or the
             * tear-down, uncounts it) */
            if (rw->qos.flowController != nullptr) {
                EXPECT_TRUE(PRESFlowController_changeLocalWriterCount(rw->qos.flowController, 1,
                                                                      worker));
            }
            /* the immutable inline QoS, as creation serializes it */
            PRESPsWriter_serializeImmutableInlineQos(rw, "A", &rw->inlineQos.buffer,
                                                     service->writerInlineQosPool, 0, nullptr,
                                                     nullptr);
            writers.push_back(wr);
        }
        REDACursor_finish(c);
        return wr;
    }

    /* Enables the writer as the group's enable does: under the table area,
     * both cursors positioned (the group's at the fixture's publisher, or
     * at in). */
    int enable(const REDAWeakReference &writer, int32_t accessScope = PRES_ACCESS_SCOPE_TOPIC,
               const Publisher *in = nullptr)
    {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        REDACursor *g = PRESTest_startCursor(service->writerGroupCursor[1], "g", worker);
        REDACursor *w = PRESTest_startCursor(service->writerCursor[1], "w", worker);
        const REDAWeakReference &group = in != nullptr ? in->wr : publisherWR;
        int ok = -1;
        if (g != nullptr && w != nullptr && REDACursor_gotoWeakReference(g, nullptr, &group) &&
            REDACursor_gotoWeakReference(w, nullptr, &writer)) {
            const PRESPsPresentationQos presentation = {accessScope, 0, 0};
            ok = PRESPsService_enableLocalEndpointWithCursor(service, 2, nullptr, nullptr,
                                                             &presentation, asynchronousPublisher,
                                                             g, w, worker);
        }
        if (w != nullptr) REDACursor_finish(w);
        if (g != nullptr) REDACursor_finish(g);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        return ok;
    }

    /* Makes a reliable writer record at *oid (then steps *oid to the next
     * free one) with channels and adjust as makeWriter takes them, and
     * enables it; a refused enable fails the test with its log. */
    REDAWeakReference makeEnabledWriter(uint32_t *oid, int32_t channels,
                                        void (*adjust)(PRESPsServiceWriterRW *))
    {
        const REDAWeakReference w = makeWriter(*oid, true, channels, adjust);
        *oid += 0x1000u;
        LogCapture log;
        EXPECT_EQ(1, enable(w)) << log.text();
        return w;
    }

    /* Gives back what the writer's record holds, before its removal. */
    void finalizeWriterRecord(PRESPsServiceWriterRW *rw)
    {
        PRESPsService_finalizeEnabledWriter(service, rw, worker);
        if (rw->inlineQos.buffer.pointer != nullptr) {
            REDAFastBufferPool_returnBuffer(service->writerInlineQosPool,
                                            rw->inlineQos.buffer.pointer);
            rw->inlineQos.buffer.pointer = nullptr;
        }
        PRESPsServiceWriterQos_finalize(&rw->qos);
        PRESStatusCondition_finalize(&rw->writer.statusCondition, worker);
        /* a test's own property entries, not a buffer of the record's pool
         * for its finalizer to give back */
        rw->qos.propertyList.entries = nullptr;
    }

    /* Stops the publisher's batch-flush and topic-query threads, when
     * enabling started them, as the publisher's destruction does (the
     * fixture's publisher, or the one of group). */
    void stopPublisherThreads() { stopPublisherThreads(publisherWR); }
    void stopPublisherThreads(const REDAWeakReference &group)
    {
        stopPublisherEventThread(service, group, &PRESPsServiceWriterGroupRW::batchFlushThread,
                                 worker);
        stopPublisherEventThread(service, group, &PRESPsServiceWriterGroupRW::topicQueryThread,
                                 worker);
    }

    /* Releases what enabling made for the writer, as its destruction
     * does (under the table area). */
    void finalizeEnabled(const REDAWeakReference &wr)
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        withWriter(wr, [&](PRESPsServiceWriterRW *rw) {
            PRESPsService_finalizeEnabledWriter(service, rw, worker);
        });
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    }

    /* Runs look on the writer's record, its area held. */
    template <typename Look>
    void withWriter(const REDAWeakReference &wr, Look look)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &wr, "pres psWriter", &c, worker));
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
    /* The publisher's asynchronous publisher QoS enable passes (NULL:
     * none, as for the builtin publishers). */
    const PRESPsAsynchronousPublisherQos *asynchronousPublisher = nullptr;
    PRESTopic *topic = nullptr;
    REDAWeakReference publisherWR = REDA_WEAK_REFERENCE_INVALID;
    std::vector<REDAWeakReference> writers;
    std::deque<Publisher> morePublishers; /* addPublisher's, oldest first */
    /* A multi-channel setting of n channels without expressions (each takes
     * every sample), as a writer with channels always has one. */
    const PRESLocatorFilterQosProperty *channelSetting(int32_t n)
    {
        channelSettings.emplace_back();
        PRESLocatorFilterQosProperty &s = channelSettings.back();
        channelTables.emplace_back(static_cast<size_t>(n), PRESLocatorFilterChannel{});
        s.maximum = s.length = static_cast<uint32_t>(n);
        s.channels = channelTables.back().data();
        return &s;
    }
    std::deque<PRESLocatorFilterQosProperty> channelSettings;
    std::deque<std::vector<PRESLocatorFilterChannel>> channelTables;
};

#endif
