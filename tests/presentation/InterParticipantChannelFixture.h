/* InterParticipantChannelFixture: participants that carry builtin
 * channels, each a whole stack of its own (active facade with its
 * threads, UDPv4 on 127.0.0.1, participant, enabled publication service
 * asserted as service 0, group areas of levels 30 and 20) listening on a
 * metatraffic port of its own. A side tells another of itself through
 * announce(): the remote participant record and the locators a channel
 * sends to.
 *
 * Tear-down: the service cannot destroy its groups and endpoints yet, so
 * what a channel's shut-down leaves goes back through the records' release
 * functions (the enabled endpoints' resources, the records, the topics);
 * each channel is deleted only once its stale event chains had time to
 * fall due. Threads: the test's, plus each side's facade threads. */
#ifndef TESTS_PRESENTATION_INTERPARTICIPANTCHANNELFIXTURE_H
#define TESTS_PRESENTATION_INTERPARTICIPANTCHANNELFIXTURE_H

#include "presentation/CursorTestSupport.h"
#include "presentation/InterParticipantChannel.h"
#include "presentation/ParticipantLifecycle.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/TableGuidsTestSupport.h"

#include "PsServiceEndpointFixture.h"
#include "PsServiceLinkWriterFixture.h"
#include "RemoteParticipantTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace builtinchannels {

class ChannelSide : public PsServiceEndpointFixture {
public:
    explicit ChannelSide(const MIGRtpsGuid &guid) { participantGuid = guid; }
    void TestBody() override {}

    void up()
    {
        PsServiceParticipantFixture::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        makeGroupAreas();
        property.maxPartitionCumulativeCharacters = 64;
        property.builtinChannelForwarder = builtinChannelForwarder;
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
        ASSERT_EQ(1, PRESParticipant_assertService(participant, 0, &service->base, worker));
        port = jixtest::allocateUdpPort();
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        const JIXNetioLocator l = locator();
        JIXNetioLocatorInfo info;
        COMMENDLocator_describeEntryport(&info, &l, nullptr);
        ASSERT_TRUE(facade->addEntryport(facade, &entryport, &info, worker));
        entryportOpen = true;
        PRESLocatorQosPolicy metatraffic = {};
        metatraffic.count = 1;
        metatraffic.locators[0] = l;
        ASSERT_TRUE(PRESParticipant_enable(participant, nullptr, nullptr, &metatraffic, nullptr,
                                           nullptr, worker));
        __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    }

    /* shutdownChannels shuts this side's channels down (with their
     * stale chains given time to fall due); deleteChannels deletes them. */
    void down(const std::function<void()> &shutdownChannels,
              const std::function<void()> &deleteChannels)
    {
        if (service != nullptr) {
            LogCapture quiet; /* the destruction the service refuses */
            if (shutdownChannels) shutdownChannels();
            settleEvents();
            if (deleteChannels) deleteChannels();
            for (REDACursorPerWorker *slot :
                 {service->remoteWriterCursor[0], service->remoteReaderCursor[0]}) {
                for (const MIGRtpsGuid &g : guidsOf(slot)) {
                    int reason = 0;
                    EXPECT_TRUE(PRESPsService_removeRemoteEndpoint(&service->base, &reason, &g,
                                                                   worker));
                }
            }
            waitForEvents();
            finalizeEnabledEndpoints();
        }
        if (entryportOpen) {
            COMMENDFacade *facade = PRESParticipant_getFacade(participant);
            facade->removeEntryport(facade, &entryport, worker);
            entryportOpen = false;
        }
        releaseEndpointsAndGroups();
        releaseTopicsAndTypes();
        if (service != nullptr) {
            int reason = 0;
            EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 0, worker));
        }
        PsServiceParticipantFixture::TearDown();
        participant = nullptr;
    }

    /* The metatraffic locator this side listens on. */
    JIXNetioLocator locator() const { return linkwriter::socketLocator(port); }
    MIGRtpsGuid prefix() const
    {
        MIGRtpsGuid g = participantGuid;
        g.objectId = 0x1c1;
        return g;
    }

    /* The announcement of this side another side asserts: the own vendor,
     * its metatraffic unicast locator only. */
    void describe(Announcement *a) const
    {
        a->property.vendorId = MIG_RTPS_VENDOR_ID;
        a->property.metatrafficUnicastLocators.count = 1;
        a->property.metatrafficUnicastLocators.locators[0] = locator();
        a->property.metatrafficMulticastLocators.count = 0;
        a->property.defaultUnicastLocators.count = 0;
        a->property.defaultMulticastLocators.count = 0;
    }

    /* Asserts the remote participant of other in this side's participant.
     * Returns: the assertion's result. */
    int learnOf(const ChannelSide &other, Announcement *a)
    {
        other.describe(a);
        int reason = 0;
        const MIGRtpsGuid g = other.prefix();
        return PRESParticipant_assertRemoteParticipant(participant, &reason, &a->property, &g,
                                                       &a->property, worker);
    }

    /* The GUIDs of the records of the table of slot, in key order (a
     * cursor that cannot start fails the test, PRESTest_guidsOf). */
    std::vector<MIGRtpsGuid> guidsOf(REDACursorPerWorker *slot)
    {
        return PRESTest_guidsOf(slot, worker);
    }
    /* The remote writers and readers of the service whose prefix is
     * that of prefix. */
    std::vector<MIGRtpsGuid> remoteEndpointsOf(const MIGRtpsGuid &prefix)
    {
        std::vector<MIGRtpsGuid> out;
        for (REDACursorPerWorker *slot :
             {service->remoteWriterCursor[0], service->remoteReaderCursor[0]}) {
            for (const MIGRtpsGuid &g : guidsOf(slot)) {
                if (g.hostId == prefix.hostId && g.appId == prefix.appId &&
                    g.instanceId == prefix.instanceId) {
                    out.push_back(g);
                }
            }
        }
        return out;
    }

    /* The liveliness stamps this side keeps of the participant of prefix. */
    bool stampsOf(const MIGRtpsGuid &prefix, JIXNtpTime *manual, JIXNtpTime *automatic)
    {
        return PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(participant, manual,
                                                                       automatic, &prefix, 0,
                                                                       worker) != 0;
    }

    using PsServiceParticipantFixture::participant;
    using PsServiceParticipantFixture::service;
    using PsServiceParticipantFixture::worker;
    using PsServiceParticipantFixture::factory;
    using PsServiceEndpointFixture::publisherEA;
    using PsServiceEndpointFixture::subscriberEA;
    using PsServiceParticipantFixture::settleEvents;
    using PsServiceEndpointFixture::waitForEvents;
    uint32_t port = 0;
    /* The service's builtin channel forwarder; set before up(). */
    void *builtinChannelForwarder = nullptr;

private:
    /* Gives back what enabling put in every writer and reader record. */
    void finalizeEnabledEndpoints()
    {
        LogCapture quiet;
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        for (REDACursorPerWorker *slot : {service->writerCursor[0], service->readerCursor[0]}) {
            REDACursor *c = PRESTest_startCursor(slot, "t", worker);
            ASSERT_NE(nullptr, c);
            REDACursor_gotoTopFnc(c);
            while (REDACursor_gotoNextFnc(c)) {
                void *rw = REDACursor_modifyReadWriteArea(c, nullptr);
                ASSERT_NE(nullptr, rw);
                if (slot == service->writerCursor[0]) {
                    PRESPsService_finalizeEnabledWriter(
                        service, static_cast<PRESPsServiceWriterRW *>(rw), worker);
                } else {
                    PRESPsService_finalizeEnabledReader(
                        service, static_cast<PRESPsServiceReaderRW *>(rw), worker);
                }
                REDACursor_finishReadWriteArea(c);
            }
            REDACursor_finish(c);
        }
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    }

    /* Destroys every topic left (their endpoints' records went back
     * before) and unregisters every type. */
    void releaseTopicsAndTypes()
    {
        REDACursor *c = PRESTest_startCursor(participant->localTopicCursorPerWorker, "localTopic",
                                             worker, true);
        ASSERT_NE(nullptr, c);
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            ASSERT_NE(nullptr, rw);
            rw->localEndpointCount = 0;
            int reason = 0;
            EXPECT_TRUE(
                PRESParticipant_destroyOneTopicWithCursor(participant, &reason, c, rw, 1, worker))
                << reason;
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, &reason, worker)) << reason;
    }

    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    bool entryportOpen = false;
};

/* Takes side s down with its liveliness channel c (or NULL): shut down,
 * its stale chains given one rate (200 ms) and more to fall due, then
 * deleted. */
inline void downWithLivelinessChannel(ChannelSide *s, PRESInterParticipant *c)
{
    s->down(
        [s, c] {
            if (c == nullptr) return;
            PRESInterParticipant_shutdown(c, s->worker);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        },
        [c] { PRESInterParticipant_delete(c); });
}

/* Polls until done() or about ten seconds passed (generous: the peers
 * exchange over UDP on a loaded machine). */
inline bool within(const std::function<bool()> &done, int milliseconds = 10000)
{
    for (int i = 0; i < milliseconds / 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace builtinchannels

#endif
