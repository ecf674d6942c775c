/* The builtin channels of two participants that find each other through
 * simple participant discovery alone over 127.0.0.1: each side carries a
 * liveliness channel and a locator ping channel, enabled before the
 * participant, so its announcement names their endpoints. The remote
 * participant's assertion puts the other side on both channels: the
 * liveliness pair (and the service request pair) among the service's
 * remote endpoints, the other's locators among the ping destinations, the
 * other's records in the locator table. A manual liveliness assertion on
 * one side refreshes the other side's manual stamp of it, each side's
 * pings refresh the other's locator record, and once the remote
 * participant goes (its participant deleted: the announcement disposed)
 * its channel endpoints, destinations and locator records are gone with
 * it. Captured, the participant message DATA and the ping DATA decode
 * with tshark, nothing malformed, every datagram to 127.0.0.0/8. */
#include "TwoParticipantDiscoveryFixture.h"

#include "presentation/BuiltinChannelTestSupport.h"

#include "presentation/InterParticipantChannel.h"
#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/RemoteParticipantRemove.h"

#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using twodiscovery::millis;
using twodiscovery::Side;
using twodiscovery::within;

/* The forwarder the ping channel's enable requires. The check that would
 * use it never runs here (an infinite check period). */
struct IdleForwarder {
    PRESPsServiceBuiltinChannelForwarder base;
    PRESLocatorPingMessage sample;
    IdleForwarder()
    {
        base.createSample = [](void *f) -> void * {
            return &static_cast<IdleForwarder *>(f)->sample;
        };
        base.deleteSample = [](void *, void *) {};
        base.transformSampleFromPres = [](void *, void **, const void *) -> int { return 0; };
        base.returnSampleLoan = [](void *, void *) {};
        base.transformSampleToPres = [](void *, void **, const void *) -> int { return 0; };
        base.returnPresSampleLoan = [](void *, void *) {};
    }
};

/* One side's two channels. */
struct Channels {
    PRESInterParticipant *liveliness = nullptr;
    PRESLocatorPingChannel *ping = nullptr;
    IdleForwarder forwarder;
};

using builtinchannels::later;
class TwoParticipantBuiltinChannel : public twodiscovery::TwoParticipantDiscoveryFixture {
protected:
    void SetUp() override
    {
        TwoParticipantDiscoveryFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(open(a, &channelsA));
        ASSERT_NO_FATAL_FAILURE(open(b, &channelsB));
    }

    /* Creates and enables side s's channels: the liveliness channel in
     * the side's group areas, the ping channel (pinging every 100 ms, no
     * check) with a stand-in service request writer (0x00020082, best
     * effort, in its writer group on its topic). */
    static void open(Side *s, Channels *c)
    {
        COMMENDFacade *facade = PRESParticipant_getFacade(s->participant);
        s->service->builtinChannelForwarder = &c->forwarder.base;
        const PRESInterParticipantProperty lp = builtinchannels::livelinessChannelProperty();
        c->liveliness = PRESInterParticipant_new(s->participant, facade, s->subscriberEA,
                                                 s->publisherEA, &lp, s->worker);
        ASSERT_NE(nullptr, c->liveliness);
        ASSERT_EQ(1, PRESInterParticipant_enable(c->liveliness, s->worker));
        const PRESLocatorPingChannelProperty pp = {
            0, millis(100), {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}, 0};
        /* the reader's listener locks the locator table: its group's area
         * is the participant's table area */
        c->ping = PRESLocatorPingChannel_new(s->participant, facade, s->participant->tableEA,
                                             s->publisherEA, &pp, s->worker);
        ASSERT_NE(nullptr, c->ping);
        PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
        w.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        int reason = 0;
        PRESLocalEndpoint *requests = PRESParticipant_createLocalEndpoint(
            s->participant, &reason, nullptr, c->ping->writerGroup, c->ping->topic,
            PRES_SERVICE_REQUEST_WRITER_OID, &w, nullptr, 0, s->worker);
        ASSERT_NE(nullptr, requests);
        ASSERT_EQ(1, PRESLocatorPingChannel_enable(c->ping, s->worker));
        ASSERT_TRUE(PRESParticipant_enableBuiltinEndpoint(s->participant, 0, requests, s->worker));
    }

    /* Shuts both sides' channels down with the table area held, so that no
     * assertion or removal of a receive or event thread reads a channel
     * while it goes; each is deleted once its stale chains fell due and a
     * later marker event fired, so the deletion follows everything the
     * event thread did with the channel. */
    void TearDown() override
    {
        for (auto [s, c] : {std::pair{b, &channelsB}, std::pair{a, &channelsA}}) {
            if (s == nullptr) continue;
            LogCapture quiet; /* the destruction the service refuses */
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(s->worker, nullptr, s->participant->tableEA));
            if (c->ping != nullptr) PRESLocatorPingChannel_shutdown(c->ping, s->worker);
            if (c->liveliness != nullptr) PRESInterParticipant_shutdown(c->liveliness, s->worker);
            EXPECT_TRUE(REDAWorker_leaveExclusiveArea(s->worker, nullptr, s->participant->tableEA));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (auto [s, c] : {std::pair{b, &channelsB}, std::pair{a, &channelsA}}) {
            if (s == nullptr) continue;
            s->settleEvents();
            PRESLocatorPingChannel_delete(c->ping, s->worker);
            PRESInterParticipant_delete(c->liveliness);
            c->ping = nullptr;
            c->liveliness = nullptr;
        }
        TwoParticipantDiscoveryFixture::TearDown();
    }

    Channels &channelsOf(const Side *s) { return s == a ? channelsA : channelsB; }

    /* The object ids of the service's remote writers and readers of
     * prefix, sorted. */
    static std::vector<uint32_t> remoteOidsOf(Side *s, const MIGRtpsGuid &prefix)
    {
        std::vector<uint32_t> oids;
        for (REDACursorPerWorker *slot :
             {s->service->remoteWriterCursor[0], s->service->remoteReaderCursor[0]}) {
            for (const MIGRtpsGuid &g : s->guidsOf(slot)) {
                if (std::memcmp(&g, &prefix, 12) == 0) oids.push_back(g.objectId);
            }
        }
        std::sort(oids.begin(), oids.end());
        return oids;
    }

    /* How many of the liveliness and service request pairs' four
     * endpoints of prefix side s holds. */
    static int channelEndpointsOf(Side *s, const MIGRtpsGuid &prefix)
    {
        const std::vector<uint32_t> oids = remoteOidsOf(s, prefix);
        int held = 0;
        for (uint32_t oid : {PRES_SERVICE_REQUEST_WRITER_OID, PRES_SERVICE_REQUEST_READER_OID,
                             PRES_INTER_PARTICIPANT_WRITER_OID,
                             PRES_INTER_PARTICIPANT_READER_OID}) {
            held += std::count(oids.begin(), oids.end(), oid) != 0 ? 1 : 0;
        }
        return held;
    }

    static int32_t destinationCount(Side *s, PRESLocatorPingChannel *c,
                                    const JIXNetioLocator &locator)
    {
        return builtinchannels::destinationCountOf(c, locator, s->worker).first;
    }
    static JIXNtpTime locatorStampOf(Side *s, const MIGRtpsGuid &prefix,
                                     const JIXNetioLocator &locator)
    {
        return builtinchannels::locatorStampOf(s->participant, prefix, locator, s->worker);
    }

    /* Side self holds other on both channels: the four remote endpoints,
     * other's one locator (its metatraffic and default unicast locator,
     * and that of its builtin endpoints) among the destinations, counted
     * at least for the two lists, other's record at self's locator. */
    bool holdsOnBothChannels(Side *self, Side *other)
    {
        const MIGRtpsGuid peer = prefixOf(other);
        return channelEndpointsOf(self, peer) == 4 &&
               destinationCount(self, channelsOf(self).ping, other->own) >= 2 &&
               locatorStampOf(self, peer, self->own).sec != -1;
    }
    /* Side self holds nothing of other on either channel. */
    bool holdsNothingOnTheChannels(Side *self, Side *other)
    {
        const MIGRtpsGuid peer = prefixOf(other);
        return channelEndpointsOf(self, peer) == 0 &&
               destinationCount(self, channelsOf(self).ping, other->own) == 0 &&
               locatorStampOf(self, peer, self->own).sec == -1;
    }

    /* Both enabled, found and on each other's channels. */
    void connect(LogCapture &log)
    {
        a->enable();
        b->enable();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(bothFound(3000)) << log.text();
        for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
            ASSERT_TRUE(within(3000, [&] { return holdsOnBothChannels(self, other); }))
                << "side " << (self == a ? "a" : "b") << "\n"
                << log.text();
        }
    }

    /* A manual assertion of self refreshes other's manual stamp of it,
     * and self's pings reach other's ping reader: other's record of self
     * at other's own locator is refreshed. */
    void expectCarried(Side *self, Side *other, LogCapture &log)
    {
        const MIGRtpsGuid peer = prefixOf(self);
        const char *name = self == a ? "a" : "b";
        JIXNtpTime manual0, auto0;
        ASSERT_TRUE(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
            other->participant, &manual0, &auto0, &peer, 0, other->worker));
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(self->worker, nullptr, self->participant->tableEA));
        PRESInterParticipant_changeManualLivelinessAsserted(channelsOf(self).liveliness,
                                                            self->worker);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(self->worker, nullptr, self->participant->tableEA));
        EXPECT_TRUE(within(3000, [&] {
            JIXNtpTime manual, automatic;
            return PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                       other->participant, &manual, &automatic, &peer, 0, other->worker) &&
                   later(manual, manual0);
        })) << "the manual assertion of side " << name << " arrives\n"
            << log.text();
        const JIXNtpTime first = locatorStampOf(other, peer, other->own);
        ASSERT_NE(-1, first.sec);
        EXPECT_TRUE(within(3000, [&] { return later(locatorStampOf(other, peer, other->own), first); }))
            << "the pings of side " << name << " arrive\n"
            << log.text();
    }

    void expectGoneWith(const std::function<void()> &remove, uint32_t ms);

    Channels channelsA;
    Channels channelsB;
};

TEST_F(TwoParticipantBuiltinChannel, EachSideIsOnTheOthersChannelsAndTheyCarry)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(connect(log));
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        ASSERT_NO_FATAL_FAILURE(expectCarried(self, other, log));
    }
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("builtin channels")) << log.text();
    EXPECT_FALSE(log.contains("Failed to assert remote participant")) << log.text();
    EXPECT_FALSE(log.contains("Failed to assert remote endpoint destinations")) << log.text();
}

/* Side a loses side b's remote participant once remove ran (within ms):
 * b's channel endpoints, destinations and locator records go with it at
 * a. */
void TwoParticipantBuiltinChannel::expectGoneWith(const std::function<void()> &remove,
                                                  uint32_t ms)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(connect(log));
    remove();
    EXPECT_TRUE(within(ms, [&] { return !a->knows(prefixOf(b)); })) << log.text();
    EXPECT_TRUE(within(3000, [&] { return holdsNothingOnTheChannels(a, b); }))
        << "endpoints " << remoteOidsOf(a, prefixOf(b)).size() << ", destinations "
        << destinationCount(a, channelsA.ping, b->own) << ", locator record "
        << locatorStampOf(a, prefixOf(b), a->own).sec << "\n"
        << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("builtin channels")) << log.text();
    EXPECT_FALSE(log.contains("Failed to remove destination locator")) << log.text();
}

TEST_F(TwoParticipantBuiltinChannel, ADisposedPeersChannelEndpointsGo)
{
    expectGoneWith([&] { b->deleteParticipant(); }, 3000);
}

/* Ignoring the peer on an application thread while both are live: the
 * ignore returns, the peer goes with its channel endpoints, and its
 * announcements are refused from then on. */
TEST_F(TwoParticipantBuiltinChannel, AnIgnoredLivePeersChannelEndpointsGo)
{
    expectGoneWith(
        [&] {
            const MIGRtpsGuid peer = prefixOf(b);
            EXPECT_EQ(1, PRESParticipant_ignoreRemoteParticipant(a->participant, &peer, a->worker));
        },
        3000);
    /* its announcements keep coming and are refused */
    usleep(1200000);
    EXPECT_FALSE(a->knows(prefixOf(b)));
}

/* A peer that goes silent is purged by its lease (2 s) with its channel
 * endpoints, destinations and locator records. */
TEST_F(TwoParticipantBuiltinChannel, ASilencedPeersChannelEndpointsGoByItsLease)
{
    expectGoneWith([&] { b->silence(); }, 2000 + 2000 + 3000);
}

/* Both sides capture what they send; tshark then reads both captures:
 * the participant message DATA of the liveliness writer (a manual
 * assertion) and the ping DATA decode, nothing is malformed, there is no
 * expert error, and every datagram went to 127.0.0.0/8. */
class TwoParticipantBuiltinChannelCaptured : public TwoParticipantBuiltinChannel {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i) {
            capturePaths[i] = ::testing::TempDir() + "builtin-channels-" +
                              std::to_string(getpid()) + "-" + std::to_string(i) + ".pcap";
        }
        TwoParticipantBuiltinChannel::SetUp();
    }
    void TearDown() override
    {
        TwoParticipantBuiltinChannel::TearDown();
        if (!HasFailure()) {
            for (const std::string &path : capturePaths) std::remove(path.c_str());
        }
    }
};

TEST_F(TwoParticipantBuiltinChannelCaptured, TheChannelsDataDecodes)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(connect(log));
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        ASSERT_NO_FATAL_FAILURE(expectCarried(self, other, log));
    }

    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    for (int i = 0; i < 2; ++i) {
        const std::string &path = capturePaths[i];
        SCOPED_TRACE(path);
        int status = -1;
        const std::string messages =
            tsharkRun(path, "-Y 'rtps.sm.wrEntityId == 0x000200c2 && rtps.sm.id == 0x15' -V", &status);
        EXPECT_EQ(0, status);
        EXPECT_NE(std::string::npos, messages.find("ParticipantMessageData")) << messages;
        EXPECT_NE(std::string::npos, messages.find("MANUAL_LIVELINESS_UPDATE")) << messages;
        const std::string pings =
            tsharkRun(path, "-Y 'rtps.sm.wrEntityId == 0x00020182 && rtps.sm.id == 0x15' -V");
        EXPECT_NE(std::string::npos, pings.find("Locator Ping Message")) << pings;
        EXPECT_EQ("", tsharkRun(path, "-Y '_ws.malformed || _ws.expert.severity == error'", &status));
        EXPECT_EQ(0, status);
        EXPECT_NE("", tsharkRun(path, "-T fields -e frame.number")) << "the capture holds packets";
        EXPECT_EQ("", tsharkRun(path, "-Y '!(ip.dst == 127.0.0.0/8)' -T fields -e ip.dst"))
            << "every destination on the loopback network";
    }
}

}  // namespace
