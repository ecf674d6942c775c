/* The liveliness channel between two participants in one process over
 * UDPv4 on 127.0.0.1: each side creates and enables its channel (real
 * groups, endpoints and areas), learns of the other and asserts the
 * other's builtin endpoints on it. Automatic assertions at a 200 ms rate
 * keep advancing the peer's stamp, a manual assertion advances the
 * manual stamp too, an infinite rate stops them, and removing the peer
 * takes its four remote endpoints. Enabling ORs only the endpoints' mask
 * bits and registers the channel; shut-down unregisters it. With
 * authentication the secure pair exists too (protected only where
 * liveliness is) and, once each side holds the other's secure pair,
 * carries the secure assertions to the peer's secure stamps. */
#include "presentation/CursorTestSupport.h"
#include "presentation/InterParticipantChannel.h"
#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/RemoteParticipantPurge.h"
#include "presentation/RemoteParticipantRemove.h"

#include "BuiltinChannelTestSupport.h"
#include "InterParticipantChannelFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <tuple>
#include <thread>

namespace {

using builtinchannels::ChannelSide;
using builtinchannels::within;

constexpr MIGRtpsGuid kGuidA = {0x7f000011, 0x71, 0x81, 0x1c1};
constexpr MIGRtpsGuid kGuidB = {0x7f000012, 0x72, 0x82, 0x1c1};

using builtinchannels::livelinessChannelProperty;

using builtinchannels::later;
class InterParticipantChannelTwoParticipants : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = new ChannelSide(kGuidA);
        b = new ChannelSide(kGuidB);
        a->up();
        ASSERT_FALSE(HasFatalFailure());
        b->up();
        ASSERT_FALSE(HasFatalFailure());
        beforeChannels();
        for (ChannelSide *s : {a, b}) {
            PRESInterParticipantProperty p = livelinessChannelProperty();
            adjustChannelProperty(&p);
            PRESInterParticipant *c = PRESInterParticipant_new(
                s->participant, PRESParticipant_getFacade(s->participant), s->subscriberEA,
                s->publisherEA, &p, s->worker);
            ASSERT_NE(nullptr, c);
            (s == a ? channelA : channelB) = c;
        }
    }

    /* What a fixture sets in the participants before the channels exist. */
    virtual void beforeChannels() {}
    /* What a fixture changes in the channels' property. */
    virtual void adjustChannelProperty(PRESInterParticipantProperty *) {}

    /* Each side learns of the other: the remote participant's assertion
     * asserts the other's builtin endpoints on the enabled channel. */
    void connect()
    {
        ASSERT_EQ(1, a->learnOf(*b, &announcementOfB));
        ASSERT_EQ(1, b->learnOf(*a, &announcementOfA));
    }

    /* Both channels enabled, and each side told of the other (callers:
     * ASSERT_NO_FATAL_FAILURE). */
    void enableAndConnect()
    {
        ASSERT_EQ(1, PRESInterParticipant_enable(channelA, a->worker));
        ASSERT_EQ(1, PRESInterParticipant_enable(channelB, b->worker));
        connect();
    }

    /* The participant's rate change (of its secure writer when secure),
     * with its liveliness area held. */
    static void setRate(ChannelSide *s, PRESInterParticipant *c, const JIXNtpTime &rate,
                        int secure = 0)
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(s->worker, nullptr, s->participant->tableEA));
        PRESInterParticipant_changeAutomaticLivelinessRate(c, &rate, secure, s->worker);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(s->worker, nullptr, s->participant->tableEA));
    }

    /* The participant's manual assertion, with its liveliness area held. */
    static void assertManual(ChannelSide *s, PRESInterParticipant *c)
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(s->worker, nullptr, s->participant->tableEA));
        PRESInterParticipant_changeManualLivelinessAsserted(c, s->worker);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(s->worker, nullptr, s->participant->tableEA));
    }

    void TearDown() override
    {
        if (b != nullptr) builtinchannels::downWithLivelinessChannel(b, channelB);
        if (a != nullptr) builtinchannels::downWithLivelinessChannel(a, channelA);
        delete b;
        delete a;
    }

    ChannelSide *a = nullptr;
    ChannelSide *b = nullptr;
    PRESInterParticipant *channelA = nullptr;
    PRESInterParticipant *channelB = nullptr;
    Announcement announcementOfA;
    Announcement announcementOfB;
};

TEST_F(InterParticipantChannelTwoParticipants, EnableOrsTheMaskBitsAndRegisters)
{
    const uint32_t before = a->participant->property.builtinEndpointMask;
    EXPECT_EQ(nullptr, a->participant->interParticipantChannel);
    ASSERT_EQ(1, PRESInterParticipant_enable(channelA, a->worker));
    EXPECT_EQ(before | 0xC00u, a->participant->property.builtinEndpointMask)
        << "no authentication: only the writer's and reader's bits";
    EXPECT_EQ(channelA, a->participant->interParticipantChannel);
    EXPECT_EQ(nullptr, channelA->secureTopic);
    EXPECT_EQ(nullptr, channelA->reader.secureReader);
    EXPECT_EQ(nullptr, channelA->writer.secureWriter);
    EXPECT_EQ(PRES_INTER_PARTICIPANT_READER_OID,
              reinterpret_cast<PRESLocalEndpoint *>(channelA->reader.reader)->guid.objectId);
    EXPECT_EQ(PRES_INTER_PARTICIPANT_WRITER_OID,
              reinterpret_cast<PRESLocalEndpoint *>(channelA->writer.writer)->guid.objectId);
    /* shut-down unregisters whatever the service could destroy */
    {
        LogCapture log;
        PRESInterParticipant_shutdown(channelA, a->worker);
    }
    EXPECT_EQ(nullptr, a->participant->interParticipantChannel);
}

TEST_F(InterParticipantChannelTwoParticipants, AutomaticManualAndInfiniteRates)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(enableAndConnect());
    const MIGRtpsGuid pa = a->prefix();
    JIXNtpTime manual0, auto0;
    ASSERT_TRUE(b->stampsOf(pa, &manual0, &auto0));

    /* automatic at 200 ms: B's stamp of A advances, again and again */
    setRate(a, channelA, JIXNtpTime{0, JIXNtpTime_fracFromNanosec(200000000)});
    JIXNtpTime last = auto0;
    int advances = 0;
    ASSERT_TRUE(within([&] {
        JIXNtpTime m, t;
        if (b->stampsOf(pa, &m, &t) && later(t, last)) {
            last = t;
            ++advances;
        }
        return advances >= 3;
    })) << "B's automatic stamp of A advanced " << advances << " times";
    JIXNtpTime manual1, auto1;
    ASSERT_TRUE(b->stampsOf(pa, &manual1, &auto1));
    EXPECT_EQ(0, std::memcmp(&manual0, &manual1, sizeof manual0)) << "automatic only";

    /* a manual assertion refreshes the manual stamp */
    ASSERT_NO_FATAL_FAILURE(assertManual(a, channelA));
    EXPECT_TRUE(within([&] {
        JIXNtpTime m, t;
        return b->stampsOf(pa, &m, &t) && later(m, manual1);
    }));

    /* infinite: after what was under way, nothing more */
    setRate(a, channelA, JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    JIXNtpTime m2, stopped;
    ASSERT_TRUE(b->stampsOf(pa, &m2, &stopped));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    JIXNtpTime m3, still;
    ASSERT_TRUE(b->stampsOf(pa, &m3, &still));
    EXPECT_EQ(0, std::memcmp(&stopped, &still, sizeof still)) << "no assertion after infinite";

    /* the other direction works the same way */
    const MIGRtpsGuid pb = b->prefix();
    JIXNtpTime mb, ab;
    ASSERT_TRUE(a->stampsOf(pb, &mb, &ab));
    setRate(b, channelB, JIXNtpTime{0, JIXNtpTime_fracFromNanosec(200000000)});
    EXPECT_TRUE(within([&] {
        JIXNtpTime m, t;
        return a->stampsOf(pb, &m, &t) && later(t, ab);
    }));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("Updating liveliness failed")) << log.text();
}

/* An assertion refreshes only its writer's participant: one whose key
 * names another participant known to the receiver changes that one's
 * stamps not at all, as the writer's own assertion after it shows. */
TEST_F(InterParticipantChannelTwoParticipants, AnAssertionNamingAnotherParticipantChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(enableAndConnect());
    /* B also knows a third participant, which asserts nothing */
    const MIGRtpsGuid third = {0x7f000013, 0x73, 0x83, 0};
    Announcement ofThird = announcementOfA;
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(b->participant, &reason, &ofThird.property,
                                                         &third, &ofThird.property, b->worker));
    const MIGRtpsGuid pa = a->prefix();
    JIXNtpTime thirdManual0, thirdAuto0, manual0, auto0;
    ASSERT_TRUE(b->stampsOf(third, &thirdManual0, &thirdAuto0));
    ASSERT_TRUE(b->stampsOf(pa, &manual0, &auto0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PRESInterParticipantParameter forged;
    PRESInterParticipantDataTypePlugin_initialize_ex(&forged);
    forged.key = {third.hostId, third.appId, third.instanceId, PRES_INTER_PARTICIPANT_KIND_MANUAL};
    ASSERT_EQ(1, PRESInterParticipantWriter_write(&channelA->writer, 1, 0, &forged, a->worker));
    ASSERT_NO_FATAL_FAILURE(assertManual(a, channelA));
    ASSERT_TRUE(within([&] {
        JIXNtpTime m, t;
        return b->stampsOf(pa, &m, &t) && later(m, manual0);
    }));
    JIXNtpTime thirdManual1, thirdAuto1;
    ASSERT_TRUE(b->stampsOf(third, &thirdManual1, &thirdAuto1));
    EXPECT_EQ(0, std::memcmp(&thirdManual0, &thirdManual1, sizeof thirdManual0))
        << "A's assertion refreshed the third participant's manual stamp";
    EXPECT_EQ(0, std::memcmp(&thirdAuto0, &thirdAuto1, sizeof thirdAuto0))
        << "A's assertion refreshed the third participant's automatic stamp";
}

TEST_F(InterParticipantChannelTwoParticipants, RemovingThePeerTakesItsFourRemoteEndpoints)
{
    ASSERT_NO_FATAL_FAILURE(enableAndConnect());
    const MIGRtpsGuid pb = b->prefix();
    /* the assertion gave the liveliness pair and the service request
     * pair (remote writers first, then readers, each in key order) */
    auto oids = [](const std::vector<MIGRtpsGuid> &guids) {
        std::vector<uint32_t> out;
        for (const MIGRtpsGuid &g : guids) out.push_back(g.objectId);
        return out;
    };
    const std::vector<uint32_t> all = {PRES_SERVICE_REQUEST_WRITER_OID,
                                       PRES_INTER_PARTICIPANT_WRITER_OID,
                                       PRES_SERVICE_REQUEST_READER_OID,
                                       PRES_INTER_PARTICIPANT_READER_OID};
    ASSERT_EQ(all, oids(a->remoteEndpointsOf(pb)));
    {
        LogCapture quiet; /* the two secure ones were never asserted */
        EXPECT_EQ(1, PRESInterParticipant_removeRemoteParticipant(channelA, &pb, a->worker));
    }
    a->waitForEvents();
    const std::vector<uint32_t> requests = {PRES_SERVICE_REQUEST_WRITER_OID,
                                            PRES_SERVICE_REQUEST_READER_OID};
    EXPECT_EQ(requests, oids(a->remoteEndpointsOf(pb))) << "the channel's own four only";
    /* B's endpoints of A stay */
    EXPECT_EQ(all, oids(b->remoteEndpointsOf(a->prefix())));
}

/* A peer whose announcements stopped (its record unregistered) is kept
 * only by its liveliness assertions: B, purging on lost liveliness, keeps
 * A over more than three of its leases while A asserts, and once A stops
 * asserting B removes A with every remote endpoint of it after one lease. */
TEST_F(InterParticipantChannelTwoParticipants, AssertionsAloneKeepAPeerUntilTheyStop)
{
    LogCapture log;
    ASSERT_EQ(1, PRESInterParticipant_enable(channelA, a->worker));
    ASSERT_EQ(1, PRESInterParticipant_enable(channelB, b->worker));
    announcementOfA.property.participantLivelinessLeaseDuration = {1, 0};
    connect();
    ASSERT_FALSE(HasFatalFailure());
    PRESParticipant *pb = b->participant;
    pb->property.remoteParticipantPurgeKind = PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS;
    ASSERT_EQ(
        1, PRESRemoteParticipantPurgeListener_start(pb->remoteParticipantPurgeListener, b->worker));
    const JIXNtpTime walk = {0, JIXNtpTime_fracFromNanosec(100000000)};
    PRESRemoteParticipantPurgeListener_updateDetectionPeriod(pb->remoteParticipantPurgeListener,
                                                             &walk);
    setRate(a, channelA, JIXNtpTime{0, JIXNtpTime_fracFromNanosec(100000000)});
    const MIGRtpsGuid pa = a->prefix();
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_unregisterRemoteParticipant(pb, &reason, &pa, b->worker));
    JIXNtpTime manual, automatic;
    for (int i = 0; i < 35; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(b->stampsOf(pa, &manual, &automatic))
            << "B dropped A after " << (i + 1) * 100 << " ms while A asserted";
    }
    EXPECT_FALSE(b->remoteEndpointsOf(pa).empty());

    setRate(a, channelA, JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE});
    LogCapture gone; /* the look-up of a peer no longer there */
    EXPECT_TRUE(within([&] { return !b->stampsOf(pa, &manual, &automatic); }, 5000))
        << "B kept A after its assertions stopped";
    EXPECT_TRUE(b->remoteEndpointsOf(pa).empty()) << "a remote endpoint of A stayed";
    EXPECT_FALSE(log.contains("Updating liveliness failed")) << log.text();
}

/* The channels as sized for one remote participant: the readers' history
 * and resource limits a participant allowing R = 1 remote participants
 * gives them (samples 1 to 2R, instances to R, one sample an instance,
 * remote writers to R, infos to 2R). */
class InterParticipantChannelOnePeerLimits : public InterParticipantChannelTwoParticipants {
protected:
    void adjustChannelProperty(PRESInterParticipantProperty *p) override
    {
        constexpr int32_t R = 1;
        PRESPsResourceLimitsQos &h = p->readerProperty.resourceLimits;
        h.initialSamples = 1;
        h.maxSamples = 2 * R;
        h.initialInstances = R;
        h.maxInstances = R;
        h.maxSamplesPerInstance = 1;
        PRESPsReaderResourceLimitsQos &r = p->readerProperty.readerResourceLimits;
        r.initialRemoteWriters = R;
        r.maxRemoteWriters = R;
        r.initialInfos = 1;
        r.maxInfos = 2 * R;
        r.initialRemoteWritersPerInstance = 1;
        r.maxRemoteWritersPerInstance = 1;
        r.initialOutstandingReads = 1;
        PRESPsResourceLimitsQos &w = p->writerProperty.resourceLimits;
        w.initialSamples = R;
        w.maxSamples = R;
        w.initialInstances = R;
        w.maxInstances = R;
        w.maxSamplesPerInstance = 1;
    }
};

/* The one peer the participant allows asserts both kinds: its automatic
 * assertions and then its manual one each refresh their stamp. */
TEST_F(InterParticipantChannelOnePeerLimits, ThePeerAllowedAssertsBothKinds)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(enableAndConnect());
    const MIGRtpsGuid pa = a->prefix();
    JIXNtpTime manual0, auto0;
    ASSERT_TRUE(b->stampsOf(pa, &manual0, &auto0));
    setRate(a, channelA, JIXNtpTime{0, JIXNtpTime_fracFromNanosec(200000000)});
    ASSERT_TRUE(within([&] {
        JIXNtpTime m, t;
        return b->stampsOf(pa, &m, &t) && later(t, auto0);
    })) << "automatic";
    JIXNtpTime manual1, auto1;
    ASSERT_TRUE(b->stampsOf(pa, &manual1, &auto1));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(assertManual(a, channelA));
        EXPECT_TRUE(within([&] {
            JIXNtpTime m, t;
            return b->stampsOf(pa, &m, &t) && later(m, manual1);
        })) << "manual assertion "
            << i;
        ASSERT_TRUE(b->stampsOf(pa, &manual1, &auto1));
    }
    /* and the automatic ones go on */
    EXPECT_TRUE(within([&] {
        JIXNtpTime m, t;
        return b->stampsOf(pa, &m, &t) && later(t, auto1);
    })) << "automatic after the manual ones";
    EXPECT_FALSE(log.contains("Updating liveliness failed")) << log.text();
    EXPECT_FALSE(log.contains("Write")) << log.text();
}

/* A peer that goes leaves the reader's room to the next: B, sized for one
 * remote participant, hears A's two kinds, removes A with its endpoints,
 * then hears a new peer C assert both kinds. */
TEST_F(InterParticipantChannelOnePeerLimits, ADepartedPeerLeavesItsRoomToTheNext)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(enableAndConnect());
    const MIGRtpsGuid pa = a->prefix();
    JIXNtpTime manual0, auto0;
    ASSERT_TRUE(b->stampsOf(pa, &manual0, &auto0));
    setRate(a, channelA, JIXNtpTime{0, JIXNtpTime_fracFromNanosec(100000000)});
    ASSERT_NO_FATAL_FAILURE(assertManual(a, channelA));
    ASSERT_TRUE(within([&] {
        JIXNtpTime m, t;
        return b->stampsOf(pa, &m, &t) && later(m, manual0) && later(t, auto0);
    })) << "A's two kinds";
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipantWithEndpoints(b->participant, &reason, &pa,
                                                                      b->worker))
        << reason;
    b->waitForEvents();

    constexpr MIGRtpsGuid kGuidC = {0x7f000014, 0x74, 0x84, 0x1c1};
    ChannelSide *c = new ChannelSide(kGuidC);
    c->up();
    ASSERT_FALSE(HasFatalFailure());
    PRESInterParticipantProperty p = livelinessChannelProperty();
    adjustChannelProperty(&p);
    PRESInterParticipant *channelC =
        PRESInterParticipant_new(c->participant, PRESParticipant_getFacade(c->participant),
                                 c->subscriberEA, c->publisherEA, &p, c->worker);
    ASSERT_NE(nullptr, channelC);
    ASSERT_EQ(1, PRESInterParticipant_enable(channelC, c->worker));
    Announcement ofB, ofC;
    ASSERT_EQ(1, b->learnOf(*c, &ofC));
    ASSERT_EQ(1, c->learnOf(*b, &ofB));
    const MIGRtpsGuid pc = c->prefix();
    JIXNtpTime manualC0, autoC0;
    ASSERT_TRUE(b->stampsOf(pc, &manualC0, &autoC0));
    setRate(c, channelC, JIXNtpTime{0, JIXNtpTime_fracFromNanosec(100000000)});
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(c->worker, nullptr, c->participant->tableEA));
    PRESInterParticipant_changeManualLivelinessAsserted(channelC, c->worker);
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(c->worker, nullptr, c->participant->tableEA));
    EXPECT_TRUE(within([&] {
        JIXNtpTime m, t;
        return b->stampsOf(pc, &m, &t) && later(m, manualC0) && later(t, autoC0);
    })) << "C's two kinds after A went";
    builtinchannels::downWithLivelinessChannel(c, channelC);
    delete c;
    EXPECT_FALSE(log.contains("Updating liveliness failed")) << log.text();
}

/* The readers sized for one remote participant, the writers unbounded (a
 * peer sending more keys than its own two). */
class InterParticipantChannelOnePeerReaders : public InterParticipantChannelOnePeerLimits {
protected:
    void adjustChannelProperty(PRESInterParticipantProperty *p) override
    {
        InterParticipantChannelOnePeerLimits::adjustChannelProperty(p);
        p->writerProperty.resourceLimits.maxSamples = -1;
        p->writerProperty.resourceLimits.maxInstances = -1;
    }
};

/* What a peer sends that refreshes nothing holds no room: samples of an
 * unknown kind or naming another participant, more than the reader has
 * room for, leave the peer's own assertions heard. */
TEST_F(InterParticipantChannelOnePeerReaders, SamplesThatRefreshNothingLeaveNoInstanceBehind)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(enableAndConnect());
    const MIGRtpsGuid pa = a->prefix();
    /* unknown kinds under A's own prefix, and A's kinds under another's */
    const PRESInterParticipantKey ignored[] = {
        {pa.hostId, pa.appId, pa.instanceId, 0},
        {pa.hostId, pa.appId, pa.instanceId, 3},
        {pa.hostId, pa.appId, pa.instanceId, 0x80000001u},
        {0x7f000013, 0x73, 0x83, PRES_INTER_PARTICIPANT_KIND_AUTOMATIC},
        {0x7f000013, 0x73, 0x83, PRES_INTER_PARTICIPANT_KIND_MANUAL},
    };
    for (const PRESInterParticipantKey &key : ignored) {
        PRESInterParticipantParameter sample;
        PRESInterParticipantDataTypePlugin_initialize_ex(&sample);
        sample.key = key;
        ASSERT_EQ(1, PRESInterParticipantWriter_write(&channelA->writer, 1, 0, &sample, a->worker))
            << key.hostId << " " << key.kind;
    }
    JIXNtpTime manual0, auto0;
    ASSERT_TRUE(b->stampsOf(pa, &manual0, &auto0));
    ASSERT_NO_FATAL_FAILURE(assertManual(a, channelA));
    EXPECT_TRUE(within([&] {
        JIXNtpTime m, t;
        return b->stampsOf(pa, &m, &t) && later(m, manual0);
    })) << "A's manual assertion after what refreshes nothing";
    setRate(a, channelA, JIXNtpTime{0, JIXNtpTime_fracFromNanosec(200000000)});
    EXPECT_TRUE(within([&] {
        JIXNtpTime m, t;
        return b->stampsOf(pa, &m, &t) && later(t, auto0);
    })) << "A's automatic assertions after what refreshes nothing";
    EXPECT_FALSE(log.contains("Updating liveliness failed")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* Both sides authenticate (the peers let each other in without a token);
 * A protects liveliness, B does not. */
class InterParticipantChannelSecureSides : public InterParticipantChannelTwoParticipants {
protected:
    void beforeChannels() override
    {
        for (ChannelSide *s : {a, b}) {
            s->participant->property.securityEnabled = 1;
            s->participant->security.unauthenticatedParticipantsAllowed = 1;
        }
        a->participant->security.livelinessProtected = protectsA() ? 1 : 0;
    }
    virtual bool protectsA() const { return true; }

    /* The attribute word of the local endpoint of oid in side's service. */
    template <typename RW>
    static uint32_t wordOf(ChannelSide *side, REDACursorPerWorker *slot, uint32_t oid)
    {
        uint32_t word = 0;
        REDACursor *c = PRESTest_startCursor(slot, "t", side->worker);
        EXPECT_NE(nullptr, c);
        if (c == nullptr) return word;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        REDACursor_gotoTopFnc(c);
        bool found = false;
        while (REDACursor_gotoNextFnc(c)) {
            const auto *rw = static_cast<const RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw == nullptr) break;
            if (guidOf(*rw).objectId == oid) {
                word = rw->qos.securityAttributeMask;
                found = true;
            }
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        EXPECT_TRUE(found) << std::hex << oid;
        return word;
    }
    static const MIGRtpsGuid &guidOf(const PRESPsServiceWriterRW &rw) { return rw.writer.guid; }
    static const MIGRtpsGuid &guidOf(const PRESPsServiceReaderRW &rw) { return rw.reader.guid; }
};

/* With authentication each side has the secure pair too and announces its
 * bits; only the side that protects liveliness gives its secure writer and
 * reader the word 4, the plain ones keep "none available". */
TEST_F(InterParticipantChannelSecureSides, SecureEndpointsAreProtectedOnlyWhereLivelinessIs)
{
    const uint32_t beforeA = a->participant->property.builtinEndpointMask;
    ASSERT_EQ(1, PRESInterParticipant_enable(channelA, a->worker));
    ASSERT_EQ(1, PRESInterParticipant_enable(channelB, b->worker));
    EXPECT_EQ(beforeA | 0x300C00u, a->participant->property.builtinEndpointMask);
    ASSERT_NE(nullptr, channelA->secureTopic);
    EXPECT_EQ(PRES_INTER_PARTICIPANT_SECURE_WRITER_OID,
              reinterpret_cast<PRESLocalEndpoint *>(channelA->writer.secureWriter)->guid.objectId);
    EXPECT_EQ(PRES_INTER_PARTICIPANT_SECURE_READER_OID,
              reinterpret_cast<PRESLocalEndpoint *>(channelA->reader.secureReader)->guid.objectId);
    struct Case {
        ChannelSide *side;
        uint32_t oid;
        uint32_t word;
    };
    const Case cases[] = {
        {a, PRES_INTER_PARTICIPANT_WRITER_OID, 0x80000000u},
        {a, PRES_INTER_PARTICIPANT_SECURE_WRITER_OID, 4u},
        {a, PRES_INTER_PARTICIPANT_READER_OID, 0x80000000u},
        {a, PRES_INTER_PARTICIPANT_SECURE_READER_OID, 4u},
        {b, PRES_INTER_PARTICIPANT_SECURE_WRITER_OID, 0x80000000u},
        {b, PRES_INTER_PARTICIPANT_SECURE_READER_OID, 0x80000000u},
    };
    for (const Case &k : cases) {
        const bool writer = (k.oid & 0xFFu) == 0xC2u;
        const uint32_t word =
            writer ? wordOf<PRESPsServiceWriterRW>(k.side, k.side->service->writerCursor[0], k.oid)
                   : wordOf<PRESPsServiceReaderRW>(k.side, k.side->service->readerCursor[0],
                                                   k.oid);
        EXPECT_EQ(k.word, word) << (k.side == a ? "A " : "B ") << std::hex << k.oid;
    }
}

/* Both sides authenticate, neither protects liveliness (no crypto
 * plug-in is installed to protect it with). */
class InterParticipantChannelSecureWire : public InterParticipantChannelSecureSides {
protected:
    bool protectsA() const override { return false; }
};

/* Over the wire: once each side also holds the other's secure pair (as
 * for a peer that announced an identity token), automatic assertions at
 * the secure index advance only the peer's secure automatic stamp, and a
 * manual assertion goes out on both writers, advancing both manual
 * stamps. */
TEST_F(InterParticipantChannelSecureWire, TheSecurePairCarriesSecureAssertions)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(enableAndConnect());
    int token = 0;
    for (auto [side, channel, announcement] :
         {std::make_tuple(a, channelA, &announcementOfB), std::make_tuple(b, channelB, &announcementOfA)}) {
        PRESParticipantProperty withToken = announcement->property;
        withToken.identityToken = &token;
        const MIGRtpsGuid peer = (side == a ? b : a)->prefix();
        int reason = 0;
        ASSERT_EQ(1, PRESInterParticipant_assertRemoteParticipant(channel, &reason, &peer,
                                                                  &withToken, side->worker));
    }
    const MIGRtpsGuid pa = a->prefix();
    auto stamps = [&](int secure, JIXNtpTime *manual, JIXNtpTime *automatic) {
        return PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                   b->participant, manual, automatic, &pa, secure, b->worker) != 0;
    };
    JIXNtpTime plainManual0, plainAuto0, secureManual0, secureAuto0;
    ASSERT_TRUE(stamps(0, &plainManual0, &plainAuto0));
    ASSERT_TRUE(stamps(1, &secureManual0, &secureAuto0));

    /* automatic at the secure index: only B's secure stamp of A moves */
    const JIXNtpTime rate = {0, JIXNtpTime_fracFromNanosec(200000000)};
    ASSERT_NO_FATAL_FAILURE(setRate(a, channelA, rate, 1));
    JIXNtpTime last = secureAuto0;
    int advances = 0;
    ASSERT_TRUE(within([&] {
        JIXNtpTime m, t;
        if (stamps(1, &m, &t) && later(t, last)) {
            last = t;
            ++advances;
        }
        return advances >= 3;
    })) << "B's secure automatic stamp of A advanced " << advances << " times\n"
         << log.text();
    JIXNtpTime plainManual1, plainAuto1, secureManual1, secureAuto1;
    ASSERT_TRUE(stamps(0, &plainManual1, &plainAuto1));
    ASSERT_TRUE(stamps(1, &secureManual1, &secureAuto1));
    EXPECT_EQ(0, std::memcmp(&plainAuto0, &plainAuto1, sizeof plainAuto0))
        << "the secure writer's assertions leave the plain stamp";
    EXPECT_EQ(0, std::memcmp(&secureManual0, &secureManual1, sizeof secureManual0))
        << "automatic only";

    /* a manual assertion goes out on both writers */
    ASSERT_NO_FATAL_FAILURE(assertManual(a, channelA));
    EXPECT_TRUE(within([&] {
        JIXNtpTime pm, pt, sm, st;
        return stamps(0, &pm, &pt) && stamps(1, &sm, &st) && later(pm, plainManual1) &&
               later(sm, secureManual1);
    }));
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    ASSERT_NO_FATAL_FAILURE(setRate(a, channelA, infinite, 1));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("Updating liveliness failed")) << log.text();

    /* removing the peer takes its four liveliness endpoints, secure ones
     * included; the service request pair stays with the peer */
    const MIGRtpsGuid pb = b->prefix();
    auto oids = [](const std::vector<MIGRtpsGuid> &guids) {
        std::vector<uint32_t> out;
        for (const MIGRtpsGuid &g : guids) out.push_back(g.objectId);
        return out;
    };
    EXPECT_EQ((std::vector<uint32_t>{PRES_SERVICE_REQUEST_WRITER_OID,
                                     PRES_INTER_PARTICIPANT_WRITER_OID,
                                     PRES_INTER_PARTICIPANT_SECURE_WRITER_OID,
                                     PRES_SERVICE_REQUEST_READER_OID,
                                     PRES_INTER_PARTICIPANT_READER_OID,
                                     PRES_INTER_PARTICIPANT_SECURE_READER_OID}),
              oids(a->remoteEndpointsOf(pb)));
    EXPECT_EQ(1, PRESInterParticipant_removeRemoteParticipant(channelA, &pb, a->worker));
    a->waitForEvents();
    EXPECT_EQ((std::vector<uint32_t>{PRES_SERVICE_REQUEST_WRITER_OID,
                                     PRES_SERVICE_REQUEST_READER_OID}),
              oids(a->remoteEndpointsOf(pb)));
}

}  // namespace
