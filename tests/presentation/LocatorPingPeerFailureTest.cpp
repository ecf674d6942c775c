/* A peer's failed assertion on the locator ping channel, on real
 * participants over UDPv4 on 127.0.0.1: what the channel counted for the
 * peer goes back with the failure, so neither its assertion again nor its
 * removal leaves a locator counted wrongly, for it or for a peer sharing
 * the locator. */
#include "LocatorPingChannelFixture.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using namespace locatorping;

/* Describes another vendor's peer (no service request pair) whose only
 * locators are the default unicast ones given. */
void describeForeignPeer(PRESParticipantProperty *q, const std::vector<JIXNetioLocator> &unicast)
{
    q->discoverySettings.vendorBuiltinEndpointMask = 0x8;
    q->metatrafficUnicastLocators.count = 0;
    q->metatrafficMulticastLocators.count = 0;
    q->defaultMulticastLocators.count = 0;
    q->defaultUnicastLocators.count = 0;
    for (const JIXNetioLocator &l : unicast) {
        q->defaultUnicastLocators.locators[q->defaultUnicastLocators.count++] = l;
    }
}

/* A peer whose assertion on the channel fails part way (here for want of
 * the channel's service, after its locators were counted as destinations
 * and its records made) leaves nothing behind: its locators are not
 * pinged, and its assertion again (as the participant asserts a peer
 * whose channels failed: as a new one) and its removal leave them counted
 * once and then not at all. */
TEST_F(LocatorPingChannelTwoParticipants, AFailedAssertionLeavesNoDestinationNorRecord)
{
    const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    PRESLocatorPingChannel *c = open(a, never, never);
    ASSERT_NE(nullptr, c);
    const JIXNetioLocator peersOwn = linkwriter::socketLocator(jixtest::allocateUdpPort());
    Announcement peer;
    peer.property.vendorId = MIG_RTPS_VENDOR_ID;
    peer.property.metatrafficUnicastLocators.count = 1;
    peer.property.metatrafficUnicastLocators.locators[0] = peersOwn;
    peer.property.metatrafficMulticastLocators.count = 0;
    peer.property.defaultUnicastLocators.count = 1;
    peer.property.defaultUnicastLocators.locators[0] = peersOwn;
    peer.property.defaultMulticastLocators.count = 0;
    const MIGRtpsGuid g = {0x7f0000ad, 8, 8, 0};
    const JIXNetioLocator ownOfA = a->locator();
    const uint32_t serviceId = c->property.serviceId;
    c->property.serviceId = 7; /* no such service: the walk of the endpoints fails */
    {
        LogCapture log;
        EXPECT_EQ(0, PRESLocatorPingChannel_assertRemoteParticipant(c, &g, &peer.property, nullptr,
                                                                    a->worker));
        EXPECT_TRUE(log.contains("no service with ID 7")) << log.text();
    }
    c->property.serviceId = serviceId;
    EXPECT_EQ(0, destinationCountOf(c, peersOwn, a->worker).first)
        << "the peer that failed is pinged";
    EXPECT_EQ(-1, stampOf(a, g, ownOfA).sec) << "the peer that failed has a record";

    LogCapture log;
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(c, &g, &peer.property, nullptr,
                                                                a->worker))
        << log.text();
    EXPECT_EQ(2, destinationCountOf(c, peersOwn, a->worker).first) << "one per copy";
    EXPECT_NE(-1, stampOf(a, g, ownOfA).sec);
    const PRESParticipantProperty &p = peer.property;
    ASSERT_EQ(1, PRESLocatorPingChannel_removeRemoteParticipant(
                     c, &g, &p.metatrafficMulticastLocators, &p.metatrafficUnicastLocators,
                     &p.defaultMulticastLocators, &p.defaultUnicastLocators, a->worker));
    EXPECT_EQ(0, destinationCountOf(c, peersOwn, a->worker).first)
        << "the peer's locator is pinged after it went";
    EXPECT_EQ(-1, stampOf(a, g, ownOfA).sec);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A peer whose builtin channels failed when it was asserted (here its
 * ping channel step, for want of the channel's service) holds no ping
 * destination: its removal leaves the locator it shares with a pinged
 * peer counted for that peer, and the peer that failed, asserted again
 * once the channel can take it, is counted once and then given back. */
TEST_F(LocatorPingChannelTwoParticipants, APeerWhoseChannelsFailedLeavesTheSharedLocatorCounted)
{
    PRESLocatorPingChannel *c = open(a, ms(100000), ms(100000));
    ASSERT_NE(nullptr, c);
    const JIXNetioLocator shared = linkwriter::socketLocator(jixtest::allocateUdpPort());
    Announcement pinged;
    Announcement failing;
    for (Announcement *an : {&pinged, &failing}) {
        PRESParticipantProperty &q = an->property; /* another vendor: no service request pair */
        q.discoverySettings.vendorBuiltinEndpointMask = 0x8;
        q.metatrafficUnicastLocators.count = 1;
        q.metatrafficUnicastLocators.locators[0] = shared;
        q.metatrafficMulticastLocators.count = 0;
        q.defaultUnicastLocators.count = 0;
        q.defaultMulticastLocators.count = 0;
    }
    const MIGRtpsGuid gp = {0x7f0000e1, 1, 1, 0};
    const MIGRtpsGuid gf = {0x7f0000e2, 2, 2, 0};
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(a->participant, &reason, &pinged.property,
                                                         &gp, &pinged.property, a->worker));
    ASSERT_EQ(std::make_pair(1, 1), destinationCountOf(c, shared, a->worker));
    const uint32_t serviceId = c->property.serviceId;
    c->property.serviceId = 7; /* no such service */
    {
        LogCapture log;
        EXPECT_EQ(
            0, PRESParticipant_assertRemoteParticipant(a->participant, &reason, &failing.property,
                                                       &gf, &failing.property, a->worker));
        EXPECT_TRUE(log.contains("no service with ID 7")) << log.text();
    }
    c->property.serviceId = serviceId;
    EXPECT_EQ(std::make_pair(1, 1), destinationCountOf(c, shared, a->worker))
        << "the peer whose channels failed is counted";

    /* removed as it is: the pinged peer's reference stays */
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipant(a->participant, &reason, &gf, a->worker));
    EXPECT_EQ(std::make_pair(1, 1), destinationCountOf(c, shared, a->worker))
        << "the pinged peer's reference went with the peer that failed";

    /* failing again, then asserted again with the channel whole */
    c->property.serviceId = 7;
    {
        LogCapture quiet;
        EXPECT_EQ(
            0, PRESParticipant_assertRemoteParticipant(a->participant, &reason, &failing.property,
                                                       &gf, &failing.property, a->worker));
    }
    c->property.serviceId = serviceId;
    LogCapture log;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(a->participant, &reason, &failing.property,
                                                         &gf, &failing.property, a->worker))
        << log.text();
    EXPECT_EQ(std::make_pair(2, 1), destinationCountOf(c, shared, a->worker));
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipant(a->participant, &reason, &gf, a->worker));
    EXPECT_EQ(std::make_pair(1, 1), destinationCountOf(c, shared, a->worker));
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipant(a->participant, &reason, &gp, a->worker));
    EXPECT_EQ(std::make_pair(0, 0), destinationCountOf(c, shared, a->worker));
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A new peer's assertion made with each allocation in turn failing: a
 * list whose locators are counted only in part when the destination list
 * cannot grow gives back the part it counted, as the lists before it do,
 * so a peer that failed is never pinged. Its assertion again then counts
 * each locator once, and its removal gives every one back. */
TEST_F(LocatorPingChannelTwoParticipants, ANewPeersFailedAssertionCountsNoneOfAListItTookInPart)
{
    const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    PRESLocatorPingChannel *c = open(a, never, never);
    ASSERT_NE(nullptr, c);
    /* More locators in one list than the destination list's first blocks
     * hold: counting them makes its pool grow part way through the list. */
    std::vector<JIXNetioLocator> unicast;
    for (int i = 0; i < PRES_LOCATOR_LIST_MAX; ++i) {
        unicast.push_back(linkwriter::socketLocator(7921 + i));
    }
    Announcement peer;
    PRESParticipantProperty &q = peer.property;
    describeForeignPeer(&q, unicast);
    auto counted = [&]() {
        std::vector<int32_t> n;
        for (const JIXNetioLocator &l : unicast)
            n.push_back(destinationCountOf(c, l, a->worker).first);
        return n;
    };
    const std::vector<int32_t> none(unicast.size(), 0);
    const std::vector<int32_t> once(unicast.size(), 1);
    uint32_t host = 0x7f0000d0;
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("new peer", 100000, jixtest::SweptThreads::Calling);
         sweep.next(); ++host) {
        const MIGRtpsGuid g = {host, 3, 3, 0};
        int ok = 0;
        {
            LogCapture quiet;
            sweep.arm();
            ok = PRESLocatorPingChannel_assertRemoteParticipant(c, &g, &q, nullptr, a->worker);
            if (!sweep.disarm()) ++failures;
        }
        if (ok != 1) {
            EXPECT_EQ(none, counted()) << "step " << sweep.step() << ": the failed peer is pinged";
        }
        LogCapture log;
        if (ok != 1) {
            ASSERT_EQ(1,
                      PRESLocatorPingChannel_assertRemoteParticipant(c, &g, &q, nullptr, a->worker))
                << "step " << sweep.step() << ": " << log.text();
        }
        EXPECT_EQ(once, counted()) << "step " << sweep.step();
        ASSERT_EQ(1, PRESLocatorPingChannel_removeRemoteParticipant(
                         c, &g, &q.metatrafficMulticastLocators, &q.metatrafficUnicastLocators,
                         &q.defaultMulticastLocators, &q.defaultUnicastLocators, a->worker));
        EXPECT_EQ(none, counted()) << "step " << sweep.step() << " after the removal";
        EXPECT_FALSE(log.contains("!")) << "step " << sweep.step() << ": " << log.text();
    }
    EXPECT_GT(failures, 0);
}

/* A known peer's re-announcement that moves its default locators, made
 * with each allocation in turn failing: whatever step fails, the peer's
 * ping destinations are never left part old and part new for good. Its
 * next announcement (the same one again) leaves the channel counting its
 * new locators once each and its old one not at all, and its removal
 * gives back exactly those: no locator stays counted, none is given back
 * twice (the one it keeps, shared with a pinged peer, stays counted for
 * that peer). */
TEST_F(LocatorPingChannelTwoParticipants, AKnownPeersFailedUpdateIsMadeWholeByItsNextAnnouncement)
{
    PRESLocatorPingChannel *c = open(a, ms(100000), ms(100000));
    ASSERT_NE(nullptr, c);
    const JIXNetioLocator shared = linkwriter::socketLocator(7911);
    const JIXNetioLocator old = linkwriter::socketLocator(7912);
    const JIXNetioLocator moved[] = {
        linkwriter::socketLocator(7913), linkwriter::socketLocator(7914),
        linkwriter::socketLocator(7915), linkwriter::socketLocator(7916),
        linkwriter::socketLocator(7917)};
    auto describe = [&](Announcement *an, std::initializer_list<JIXNetioLocator> unicast) {
        describeForeignPeer(&an->property, unicast);
    };
    Announcement keeper; /* a pinged peer holding the shared locator throughout */
    describe(&keeper, {shared});
    const MIGRtpsGuid gk = {0x7f0000c0, 1, 1, 0};
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(a->participant, &reason, &keeper.property,
                                                         &gk, &keeper.property, a->worker));
    Announcement before;
    describe(&before, {shared, old});
    Announcement after;
    describe(&after, {shared, moved[0], moved[1], moved[2], moved[3], moved[4]});
    auto counts = [&]() {
        std::vector<int32_t> n = {destinationCountOf(c, shared, a->worker).first,
                                  destinationCountOf(c, old, a->worker).first};
        for (const JIXNetioLocator &l : moved)
            n.push_back(destinationCountOf(c, l, a->worker).first);
        return n;
    };
    const std::vector<int32_t> whole = {2, 0, 1, 1, 1, 1, 1};
    const std::vector<int32_t> gone = {1, 0, 0, 0, 0, 0, 0};
    uint32_t peer = 0x7f0000c1;
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("re-announcement", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next(); ++peer) {
        const MIGRtpsGuid g = {peer, 2, 2, 0};
        ASSERT_EQ(1,
                  PRESParticipant_assertRemoteParticipant(a->participant, &reason, &before.property,
                                                          &g, &before.property, a->worker));
        int ok = 0;
        {
            LogCapture quiet;
            sweep.arm();
            ok = PRESParticipant_assertRemoteParticipant(a->participant, &reason, &after.property,
                                                         &g, &after.property, a->worker);
            if (!sweep.disarm()) ++failures;
        }
        LogCapture log;
        if (ok != 1) {
            EXPECT_EQ(
                1, PRESParticipant_assertRemoteParticipant(a->participant, &reason, &after.property,
                                                           &g, &after.property, a->worker))
                << "step " << sweep.step() << ": " << log.text();
        }
        EXPECT_EQ(whole, counts()) << "step " << sweep.step();
        ASSERT_EQ(1,
                  PRESParticipant_removeRemoteParticipant(a->participant, &reason, &g, a->worker))
            << log.text();
        EXPECT_EQ(gone, counts()) << "step " << sweep.step() << " after the removal";
        EXPECT_FALSE(log.contains("!")) << "step " << sweep.step() << ": " << log.text();
    }
    EXPECT_GT(failures, 0);
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipant(a->participant, &reason, &gk, a->worker));
}

}  // namespace
