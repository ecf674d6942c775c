/* The liveliness stamps of remote participants and the purge listener: the
 * period, the walk's removals and unregistrations by mode, and the secure
 * stamps, on a passive facade whose events fire by hand at the times of a
 * manual clock; then the purge on an active facade's event thread. */
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantLifecycle.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/RemoteParticipantPurge.h"
#include "presentation/RemoteParticipantRemove.h"
#include "reliability/PassiveFacade.h"

#include "ActiveParticipantFixture.h"
#include "RemoteParticipantTestSupport.h"
#include "event/EventTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr JIXNtpTime kInfinite = {0x7FFFFFFF, 0};
constexpr uint32_t kHalf = 0x80000000u;

}  // namespace

class RemoteParticipantPurgeTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        ownClock = clock;
        clock = &manual.clock;
    }
    void shutdownLayers() override
    {
        destroyParticipant();
        clock = ownClock;
        ParticipantFixture::shutdownLayers();
    }
    void start(int32_t purgeKind, int stateless = 0, bool enable = true)
    {
        PRESParticipantProperty property = passiveProperty();
        property.remoteParticipantPurgeKind = purgeKind;
        createParticipant(property);
        participant->participantDiscoveryStateless = stateless;
        if (enable) {
            ASSERT_TRUE(PRESParticipant_enable(participant, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, worker));
        }
    }
    void add(const MIGRtpsGuid &who, JIXNtpTime lease)
    {
        Announcement a;
        a.property.participantLivelinessLeaseDuration = lease;
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                             &who, &a.property, worker));
    }
    /* The record's read-write area (unregistered -1 when there is none). */
    PRESRemoteParticipantRW recordOf(const MIGRtpsGuid &who)
    {
        PRESRemoteParticipantRW rw = {};
        rw.unregistered = -1;
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker);
        const uint32_t key[3] = {who.hostId, who.appId, who.instanceId};
        if (c != nullptr && REDACursor_gotoKeyEqual(c, nullptr, key)) {
            REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0);
        }
        if (c != nullptr) REDACursor_finish(c);
        return rw;
    }
    int flagOf(const MIGRtpsGuid &who) { return recordOf(who).unregistered; }
    void fireAt(int32_t sec, uint32_t frac = 0)
    {
        manual.set(sec, frac);
        COMMENDPassiveFacade_fireEvent(reinterpret_cast<COMMENDPassiveFacade *>(participant->facade),
                                       worker);
    }
    /* Runs the purge walk with the clock at sec seconds. Returns: what
     * the walk's event returns. */
    int walkAt(int32_t sec)
    {
        manual.set(sec);
        const JIXNtpTime now = {sec, 0};
        const JIXNtpTime snooze = {0, 0};
        JIXNtpTime next = {0, 0};
        JIXNtpTime nextSnooze = {0, 0};
        return PRESRemoteParticipantPurgeListener_onEvent(
            &participant->remoteParticipantPurgeListener->base, &next, &nextSnooze, &now, &now,
            &snooze, nullptr, worker);
    }
    JIXNtpTime period()
    {
        return PRESRemoteParticipantPurgeListener_getDetectionPeriod(
            participant->remoteParticipantPurgeListener);
    }

    ManualClock manual;
    JIXClock *ownClock = nullptr;
    const MIGRtpsGuid peer = {0x11, 0x22, 0x33, 0x1c1};
    const MIGRtpsGuid forever = {0x12, 0x22, 0x33, 0x1c1};
};

TEST_F(RemoteParticipantPurgeTest, PeriodFollowsTheShortestLeaseOfANewPeer)
{
    start(PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS, 0, false);
    const JIXNtpTime setting = participant->property.maxLivelinessLossDetectionPeriod;
    ASSERT_GT(setting.sec, 2);
    struct Step {
        uint32_t host;
        JIXNtpTime lease;
        JIXNtpTime period;
    };
    const Step steps[] = {
        {0x21, kInfinite, setting},  /* an infinite lease never shortens it */
        {0x22, {2, 0}, {2, 0}},
        {0x23, {5, 0}, {2, 0}},      /* longer: nothing */
        {0x24, {2, 0}, {2, 0}},      /* equal: nothing */
        {0x25, {1, kHalf}, {1, kHalf}}, /* fractions count */
    };
    for (const Step &s : steps) {
        add({s.host, 0x22, 0x33, 0x1c1}, s.lease);
        EXPECT_EQ(s.period.sec, period().sec) << std::hex << s.host;
        EXPECT_EQ(s.period.frac, period().frac) << std::hex << s.host;
    }
    /* Re-announcing a known peer does not touch the period. */
    PRESRemoteParticipantPurgeListener_updateDetectionPeriod(
        participant->remoteParticipantPurgeListener, &setting);
    EXPECT_EQ(1, period().sec);
}

TEST_F(RemoteParticipantPurgeTest, WalkRemovesOrUnregistersExpiredPeersByMode)
{
    struct Case {
        const char *what;
        int32_t purgeKind;
        int stateless;
        bool unregister;
        int after; /* -1 removed, else the unregistered flag */
        int32_t periodAfter; /* 0: the setting */
    };
    const int32_t purge = PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS;
    const Case cases[] = {
        {"purge removes an unregistered peer", purge, 0, true, -1, 0},
        {"purge keeps a registered peer", purge, 0, false, 0, 2},
        {"without purge an unregistered peer stays", 0, 0, true, 1, 0},
        {"stateless unregisters, purge removes", purge, 1, false, -1, 0},
        {"stateless without purge only unregisters", 0, 1, false, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        manual.set(0);
        start(c.purgeKind, c.stateless);
        RecordingService service("pub");
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
        add(peer, {2, 0});
        add(forever, kInfinite);
        /* The period shortened after the enable posted the event: the
         * pending run moved to now plus two seconds. */
        ASSERT_TRUE(PRESRemoteParticipantPurgeListener_start(
            participant->remoteParticipantPurgeListener, worker));
        if (c.unregister) {
            ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(participant, nullptr, &peer,
                                                                    worker));
            ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(participant, nullptr,
                                                                    &forever, worker));
        }
        fireAt(1, 0xFFFFFFFFu);
        EXPECT_EQ(c.unregister ? 1 : 0, flagOf(peer)) << "not due before two seconds";
        fireAt(2);
        EXPECT_EQ(c.after, flagOf(peer));
        EXPECT_EQ(c.unregister ? 1 : 0, flagOf(forever)) << "an infinite lease never runs out";
        EXPECT_EQ(c.after == -1 ? 1u : 0u, service.calls.size()) << "endpoints go with the peer";
        EXPECT_EQ(c.periodAfter != 0 ? c.periodAfter
                                     : participant->property.maxLivelinessLossDetectionPeriod.sec,
                  period().sec)
            << "only live leases count";
        ASSERT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
        destroyParticipant();
    }
}

/* A known peer may announce another lease: the purge goes by the one it
 * announced last, and a shorter one shortens the period as a new peer's
 * does. The peer announces its first lease, then its second, both at 0 s,
 * is unregistered and walked over at 5 s. */
TEST_F(RemoteParticipantPurgeTest, APeersLastAnnouncedLeaseIsTheOneThePurgeGoesBy)
{
    struct Case {
        const char *what;
        JIXNtpTime first;
        JIXNtpTime second;
        int32_t periodAfter; /* seconds, after the second */
        int after;           /* at 5 s: -1 removed, else the unregistered flag */
    };
    const Case cases[] = {
        {"lengthened from 1 s to 20 s", {1, 0}, {20, 0}, 1, 1},
        {"shortened from 20 s to 1 s", {20, 0}, {1, 0}, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        manual.set(0);
        start(PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS);
        ASSERT_GT(participant->property.maxLivelinessLossDetectionPeriod.sec, 20);
        add(peer, c.first);
        add(peer, c.second);
        Receiver got;
        ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(participant, &got.property, &peer,
                                                                 worker));
        EXPECT_EQ(c.second.sec, got.property.participantLivelinessLeaseDuration.sec);
        EXPECT_EQ(c.periodAfter, period().sec);
        ASSERT_TRUE(
            PRESParticipant_unregisterRemoteParticipant(participant, nullptr, &peer, worker));
        EXPECT_EQ(1, walkAt(5));
        EXPECT_EQ(c.after, flagOf(peer));
        destroyParticipant();
    }
}

/* A lease comes from the peer's announcement: one of zero or less never
 * sets the period, which would have the event thread run the walk again at
 * once, without end, neither when the peer is asserted nor in the walk. */
TEST_F(RemoteParticipantPurgeTest, ALeaseOfZeroOrLessNeverBringsTheNextRunToNow)
{
    const JIXNtpTime leases[] = {{0, 0}, {-1, 0}, {-1, kHalf}, {INT32_MIN, 0}};
    for (const JIXNtpTime &lease : leases) {
        SCOPED_TRACE(testing::Message() << "lease " << lease.sec << "." << lease.frac);
        manual.set(0);
        start(PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS);
        add(peer, lease);
        add(forever, {3, 0});
        EXPECT_EQ(3, period().sec) << "the shortest positive lease sets the period";
        EXPECT_EQ(0u, period().frac);
        manual.set(50);
        const JIXNtpTime now = {50, 0};
        const JIXNtpTime snooze = {0, 0};
        JIXNtpTime next = {0, 0};
        JIXNtpTime nextSnooze = {0, 0};
        EXPECT_EQ(1, PRESRemoteParticipantPurgeListener_onEvent(
                         &participant->remoteParticipantPurgeListener->base, &next, &nextSnooze,
                         &now, &now, &snooze, nullptr, worker));
        EXPECT_EQ(53, next.sec) << "the walk's next run is a period later";
        EXPECT_EQ(0u, next.frac);
        EXPECT_EQ(0, flagOf(peer)) << "a registered peer stays";
        destroyParticipant();
    }
}

/* A clock that reads the manual clock, running once, the first time it
 * is read, what the test gave it: what happens on another thread between
 * the walk's reading of a record and its reading of the time. */
struct InterruptingClock {
    JIXClock clock; /* first: the record handed out */
    JIXClock *inner;
    void (*once)(void *);
    void *onceArgument;
    static int getTime(JIXClock *c, JIXNtpTime *now)
    {
        auto *self = reinterpret_cast<InterruptingClock *>(c);
        if (void (*const run)(void *) = self->once) {
            self->once = nullptr;
            run(self->onceArgument);
        }
        return self->inner->getTime(self->inner, now);
    }
    template <typename Interruption>
    static InterruptingClock over(JIXClock *inner, Interruption *interruption)
    {
        InterruptingClock c;
        std::memset(&c, 0, sizeof c);
        c.clock.getTime = &InterruptingClock::getTime;
        c.inner = inner;
        c.once = &Interruption::run;
        c.onceArgument = interruption;
        return c;
    }
};

/* The interruption: who announced again (a two-second lease), as a
 * receive thread would. */
struct Reannouncement {
    PRESParticipant *participant;
    MIGRtpsGuid who;
    REDAWorker *worker;
    int announced;
    static void run(void *argument)
    {
        auto *a = static_cast<Reannouncement *>(argument);
        Announcement again;
        again.property.participantLivelinessLeaseDuration = {2, 0};
        int reason = 0;
        a->announced = PRESParticipant_assertRemoteParticipant(
            a->participant, &reason, &again.property, &a->who, &again.property, a->worker);
    }
};

/* An unregistered peer announced again while the walk is at it (after the
 * walk read it unregistered, before its lease was checked) is registered
 * and fresh: it stays, with its endpoints; once unregistered again, it
 * goes when its lease has run out. */
TEST_F(RemoteParticipantPurgeTest, APeerAnnouncedAgainWhileTheWalkIsAtItStays)
{
    manual.set(0);
    start(PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS);
    RecordingService service("pub");
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    add(peer, {2, 0});
    ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(participant, nullptr, &peer, worker));
    Reannouncement announce = {participant, peer, worker, 0};
    InterruptingClock interrupting = InterruptingClock::over(participant->clock, &announce);
    JIXClock *const own = participant->clock;
    participant->clock = &interrupting.clock;
    {
        LogCapture log;
        EXPECT_EQ(1, walkAt(2));
        EXPECT_FALSE(log.contains("!remove")) << log.text();
    }
    participant->clock = own;
    ASSERT_EQ(1, announce.announced) << "the walk did not read the clock for the peer";
    EXPECT_EQ(0, flagOf(peer)) << "the peer announced again went";
    EXPECT_TRUE(service.calls.empty()) << "its endpoints went";
    ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(participant, nullptr, &peer, worker));
    EXPECT_EQ(1, walkAt(3));
    EXPECT_EQ(1, flagOf(peer)) << "not before its lease ran out";
    EXPECT_EQ(1, walkAt(4));
    EXPECT_EQ(-1, flagOf(peer));
    EXPECT_EQ(1u, service.calls.size()) << "its endpoints go with it";
    ASSERT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
}

/* An unregistration of an expired peer that is announced again while the
 * unregistration runs (after it marked the peer, before it read the time)
 * leaves the peer there, registered, with its endpoints. */
TEST_F(RemoteParticipantPurgeTest, APeerAnnouncedAgainWhileItIsUnregisteredStays)
{
    manual.set(0);
    start(PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS);
    RecordingService service("pub");
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    add(peer, {2, 0});
    manual.set(2);
    Reannouncement announce = {participant, peer, worker, 0};
    InterruptingClock interrupting = InterruptingClock::over(participant->clock, &announce);
    JIXClock *const own = participant->clock;
    participant->clock = &interrupting.clock;
    EXPECT_EQ(1, PRESParticipant_unregisterRemoteParticipant(participant, nullptr, &peer, worker));
    participant->clock = own;
    ASSERT_EQ(1, announce.announced) << "the unregistration did not read the clock";
    EXPECT_EQ(0, flagOf(peer)) << "the peer announced again went";
    EXPECT_TRUE(service.calls.empty()) << "its endpoints went";
    /* without an announcement meanwhile, an expired peer goes */
    manual.set(4);
    EXPECT_EQ(1, PRESParticipant_unregisterRemoteParticipant(participant, nullptr, &peer, worker));
    EXPECT_EQ(-1, flagOf(peer));
    EXPECT_EQ(1u, service.calls.size()) << "its endpoints go with it";
    ASSERT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
}

int refuseRemoteEndpoint(PRESService *, int *failReason, const void *, const void *, REDAWorker *)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    return 0;
}

/* A new peer whose builtin channels the service refuses is kept, but
 * unregistered: discovery asserted no announcer of it that could lapse,
 * so, silent from then on, it goes with its endpoints once its lease has
 * run out. One that announces itself again (accepted now) is registered
 * and stays; a registered peer whose changed locators fail its channels
 * stays registered. */
TEST_F(RemoteParticipantPurgeTest, APeerWhoseChannelsFailedGoesByItsLeaseUnlessAnnouncedAgain)
{
    manual.set(0);
    start(PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS);
    RecordingService service("pub");
    const PRESServiceUntypedSlot accept = service.base.assertRemoteEndpoint;
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    /* this vendor's peers get the service request channel */
    Announcement a, elsewhere;
    for (Announcement *x : {&a, &elsewhere}) {
        x->property.vendorId = MIG_RTPS_VENDOR_ID;
        x->property.participantLivelinessLeaseDuration = {2, 0};
    }
    elsewhere.property.metatrafficUnicastLocators = listOf({9412});
    const auto assertPeer = [&](const MIGRtpsGuid &who, const Announcement &x, int *reason) {
        return PRESParticipant_assertRemoteParticipant(participant, reason, &x.property, &who,
                                                       &x.property, worker);
    };
    const MIGRtpsGuid silent = peer, back = forever, moved = {0x13, 0x22, 0x33, 0x1c1};
    ASSERT_EQ(1, assertPeer(moved, a, nullptr));
    service.base.assertRemoteEndpoint =
        reinterpret_cast<PRESServiceUntypedSlot>(refuseRemoteEndpoint);
    for (const MIGRtpsGuid &who : {silent, back}) {
        int reason = PRES_RETCODE_OK;
        EXPECT_EQ(0, assertPeer(who, a, &reason));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_EQ(1, flagOf(who)) << std::hex << who.hostId << ": kept, unregistered";
    }
    EXPECT_EQ(0, assertPeer(moved, elsewhere, nullptr));
    EXPECT_EQ(0, flagOf(moved)) << "a registered peer stays registered";
    service.base.assertRemoteEndpoint = accept;
    manual.set(1);
    ASSERT_EQ(1, assertPeer(back, a, nullptr));
    EXPECT_EQ(0, flagOf(back)) << "accepted now";
    EXPECT_EQ(1, walkAt(1));
    EXPECT_EQ(1, flagOf(silent)) << "not before its lease ran out";
    const size_t calls = service.calls.size();
    EXPECT_EQ(1, walkAt(3));
    EXPECT_EQ(-1, flagOf(silent)) << "a silent peer whose channels failed is kept for good";
    EXPECT_EQ(calls + 1, service.calls.size()) << "its endpoints go with it";
    EXPECT_EQ(0, flagOf(back));
    EXPECT_EQ(0, flagOf(moved));
    ASSERT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
}

TEST_F(RemoteParticipantPurgeTest, RefreshesWriteTheirOwnStampsAndOnlyTheClearOneCounts)
{
    start(PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS);
    add(peer, {2, 0});
    add(forever, {2, 0});
    ASSERT_TRUE(PRESRemoteParticipantPurgeListener_start(participant->remoteParticipantPurgeListener,
                                                         worker));
    ASSERT_TRUE(PRESParticipant_unregisterRemoteParticipant(participant, nullptr, &peer, worker));
    ASSERT_TRUE(
        PRESParticipant_unregisterRemoteParticipant(participant, nullptr, &forever, worker));
    manual.set(1, kHalf);
    int reason = 0;
    /* A manual secure assertion: both secure stamps, the same time. */
    ASSERT_EQ(1, PRESParticipant_updateRemoteParticipantLiveliness(participant, &reason, &peer, 1,
                                                                   1, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    PRESRemoteParticipantRW rw = recordOf(peer);
    EXPECT_EQ(1, rw.secureAutoLivelinessTs.sec);
    EXPECT_EQ(kHalf, rw.secureAutoLivelinessTs.frac);
    EXPECT_EQ(rw.secureAutoLivelinessTs.frac, rw.secureManualLivelinessTs.frac);
    EXPECT_EQ(rw.secureAutoLivelinessTs.sec, rw.secureManualLivelinessTs.sec);
    EXPECT_EQ(0, rw.autoLivelinessTs.sec);
    EXPECT_EQ(0u, rw.autoLivelinessTs.frac);
    /* A manual assertion in the clear: the automatic and manual stamps. */
    ASSERT_EQ(1, PRESParticipant_updateRemoteParticipantLiveliness(participant, &reason, &forever,
                                                                   1, 0, worker));
    rw = recordOf(forever);
    EXPECT_EQ(1, rw.autoLivelinessTs.sec);
    EXPECT_EQ(kHalf, rw.manualLivelinessTs.frac);
    EXPECT_EQ(0, rw.secureAutoLivelinessTs.sec);
    fireAt(2);
    EXPECT_EQ(-1, flagOf(peer)) << "the secure refresh does not delay expiry";
    EXPECT_EQ(1, flagOf(forever)) << "the clear refresh does";
    /* The next run comes a period (the remaining two-second lease) on. */
    fireAt(3, kHalf);
    EXPECT_EQ(1, flagOf(forever));
    fireAt(4);
    EXPECT_EQ(-1, flagOf(forever));

    LogCapture log;
    const MIGRtpsGuid unknown = {0x99, 0x22, 0x33, 0x1c1};
    EXPECT_EQ(0, PRESParticipant_updateRemoteParticipantLiveliness(participant, &reason, &unknown,
                                                                   0, 0, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains(
        "PRESParticipant_updateRemoteParticipantLiveliness:!goto key remoteParticipant"))
        << log.text();
}

TEST_F(RemoteParticipantPurgeTest, ExpiryOnTheParticipantClock)
{
    start(0, 0, false);
    struct Case {
        JIXNtpTime last;
        const JIXNtpTime *lease;
        JIXNtpTime now;
        int expired;
    };
    const JIXNtpTime five = {5, kHalf};
    const JIXNtpTime never = kInfinite;
    const Case cases[] = {
        {{10, kHalf}, nullptr, {1000, 0}, 0},      /* no lease */
        {{10, kHalf}, &never, {0x7FFFFFF0, 0}, 0},
        {{10, kHalf}, &five, {15, 0xFFFFFFFFu}, 0}, /* the fractions carry */
        {{10, kHalf}, &five, {16, 0}, 1},           /* at the deadline */
        {{0x7FFFFFFF, 0}, &five, {0x7FFFFFFF, 0xFFFFFFFFu}, 0}, /* an infinite last */
    };
    for (const Case &c : cases) {
        manual.set(c.now.sec, c.now.frac);
        EXPECT_EQ(c.expired, PRESParticipant_isLivelinessExpired(participant, &c.last, c.lease))
            << c.last.sec << " at " << c.now.sec << "." << c.now.frac;
    }
}

TEST_F(RemoteParticipantPurgeTest, StartFailsWithoutAnEventGenerator)
{
    start(PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS, 0, false);
    JIXEventGenerator *generator = participant->facade->eventGenerator;
    participant->facade->eventGenerator = nullptr;
    LogCapture log;
    EXPECT_EQ(0, PRESRemoteParticipantPurgeListener_start(
                     participant->remoteParticipantPurgeListener, worker));
    EXPECT_EQ(0, participant->remoteParticipantPurgeListener->started);
    EXPECT_TRUE(log.contains("!add remote participant liveliness check event")) << log.text();
    participant->facade->eventGenerator = generator;
}
