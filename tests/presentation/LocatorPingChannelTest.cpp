/* The locator ping channel on real participants over UDPv4 on 127.0.0.1:
 * destinations counted by reference (a locator two peers share stays
 * until both went; a replaced locator goes and its successor comes, the
 * others untouched); a new peer gets locator records of the local
 * endpoints' own unicast locators; pings refresh the locator records of
 * the pinging peer, a ping naming another participant than its
 * writer's refreshes none and one naming no locator records none; a peer whose pings are suspended is reported, through the
 * service request writer and a recording forwarder, first with the
 * locator it reached and then, once its lease ran out, once without it;
 * an infinite ping period sends no pings. */
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/LocatorParticipantTable.h"
#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServicePropertyAccess.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/RemoteParticipantRemove.h"
#include "presentation/RemoteParticipantSecurity.h"

#include "BuiltinChannelTestSupport.h"
#include "LocatorPingChannelFixture.h"
#include "PresentationStandIns.h"
#include "InterParticipantChannelFixture.h"
#include "WriterLastSn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace locatorping;

TEST_F(LocatorPingChannelTwoParticipants, DestinationsAreCountedAndMoved)
{
    PRESLocatorPingChannel *c = open(a, ms(100000), ms(100000));
    ASSERT_NE(nullptr, c);
    const JIXNetioLocator shared = linkwriter::socketLocator(7401);
    Announcement p1;
    Announcement p2;
    for (Announcement *an : {&p1, &p2}) {
        PRESParticipantProperty &q = an->property;
        q.metatrafficMulticastLocators.count = 0;
        q.defaultMulticastLocators.count = 0;
        q.metatrafficUnicastLocators.count = 1;
        q.metatrafficUnicastLocators.locators[0] = shared;
        q.defaultUnicastLocators.count = 2;
    }
    p1.property.defaultUnicastLocators.locators[0] = linkwriter::socketLocator(7411);
    p1.property.defaultUnicastLocators.locators[1] = linkwriter::socketLocator(7412);
    p2.property.defaultUnicastLocators.locators[0] = linkwriter::socketLocator(7421);
    p2.property.defaultUnicastLocators.locators[1] = linkwriter::socketLocator(7422);
    const MIGRtpsGuid g1 = {0x7f0000aa, 1, 1, 0};
    const MIGRtpsGuid g2 = {0x7f0000bb, 2, 2, 0};
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(c, &g1, &p1.property, nullptr,
                                                                 a->worker));
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(c, &g2, &p2.property, nullptr,
                                                                 a->worker));
    EXPECT_EQ(std::make_pair(2, 5), destinationCountOf(c, shared, a->worker));

    /* p2 replaces its first default locator: exactly that one moves */
    Announcement p2b = p2;
    p2b.property.defaultUnicastLocators.locators[0] = linkwriter::socketLocator(7429);
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(c, &g2, &p2b.property,
                                                                 &p2.property, a->worker));
    EXPECT_EQ(0, destinationCountOf(c, linkwriter::socketLocator(7421), a->worker).first);
    EXPECT_EQ(1, destinationCountOf(c, linkwriter::socketLocator(7429), a->worker).first);
    EXPECT_EQ(1, destinationCountOf(c, linkwriter::socketLocator(7422), a->worker).first);
    EXPECT_EQ(std::make_pair(2, 5), destinationCountOf(c, shared, a->worker));
    /* an unchanged re-announcement changes nothing */
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(c, &g2, &p2b.property,
                                                                 &p2b.property, a->worker));
    EXPECT_EQ(std::make_pair(2, 5), destinationCountOf(c, shared, a->worker));

    /* the shared locator stays until both peers went */
    const PRESParticipantProperty &q1 = p1.property;
    ASSERT_EQ(1, PRESLocatorPingChannel_removeRemoteParticipant(
                     c, &g1, &q1.metatrafficMulticastLocators, &q1.metatrafficUnicastLocators,
                     &q1.defaultMulticastLocators, &q1.defaultUnicastLocators, a->worker));
    EXPECT_EQ(std::make_pair(1, 3), destinationCountOf(c, shared, a->worker));
    const PRESParticipantProperty &q2 = p2b.property;
    ASSERT_EQ(1, PRESLocatorPingChannel_removeRemoteParticipant(
                     c, &g2, &q2.metatrafficMulticastLocators, &q2.metatrafficUnicastLocators,
                     &q2.defaultMulticastLocators, &q2.defaultUnicastLocators, a->worker));
    EXPECT_EQ(std::make_pair(0, 0), destinationCountOf(c, shared, a->worker));
}

TEST_F(LocatorPingChannelTwoParticipants, ALocatorListedTwiceIsCountedByItsCopies)
{
    PRESLocatorPingChannel *c = open(a, ms(100000), ms(100000));
    ASSERT_NE(nullptr, c);
    const JIXNetioLocator twice = linkwriter::socketLocator(7431);
    const JIXNetioLocator other = linkwriter::socketLocator(7432);
    Announcement p;
    PRESParticipantProperty &q = p.property;
    q.metatrafficMulticastLocators.count = 0;
    q.metatrafficUnicastLocators.count = 0;
    q.defaultMulticastLocators.count = 0;
    q.defaultUnicastLocators.count = 2;
    q.defaultUnicastLocators.locators[0] = twice;
    q.defaultUnicastLocators.locators[1] = twice;
    const MIGRtpsGuid g = {0x7f0000dd, 4, 4, 0};
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(c, &g, &q, nullptr, a->worker));
    EXPECT_EQ(2, destinationCountOf(c, twice, a->worker).first);

    /* Announcements that drop one copy, add one back, and swap one for
     * another locator: each leaves as many references as copies listed. */
    struct Step {
        JIXNetioLocator locators[2];
        int32_t count;
        int32_t twiceReferences;
        int32_t otherReferences;
    };
    const Step steps[] = {
        {{twice, twice}, 1, 1, 0},
        {{twice, twice}, 2, 2, 0},
        {{twice, other}, 2, 1, 1},
        {{twice, twice}, 2, 2, 0},
    };
    Announcement before = p;
    for (const Step &step : steps) {
        SCOPED_TRACE(&step - steps);
        Announcement next = before;
        next.property.defaultUnicastLocators.count = step.count;
        next.property.defaultUnicastLocators.locators[0] = step.locators[0];
        next.property.defaultUnicastLocators.locators[1] = step.locators[1];
        ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(c, &g, &next.property,
                                                                    &before.property, a->worker));
        EXPECT_EQ(step.twiceReferences, destinationCountOf(c, twice, a->worker).first);
        EXPECT_EQ(step.otherReferences, destinationCountOf(c, other, a->worker).first);
        before = next;
    }
    /* The peer goes: none of its locators stays a destination. */
    const PRESParticipantProperty &last = before.property;
    Announcement once = before;
    once.property.defaultUnicastLocators.count = 1;
    ASSERT_EQ(
        1, PRESLocatorPingChannel_assertRemoteParticipant(c, &g, &once.property, &last, a->worker));
    const PRESParticipantProperty &gone = once.property;
    ASSERT_EQ(1, PRESLocatorPingChannel_removeRemoteParticipant(
                     c, &g, &gone.metatrafficMulticastLocators, &gone.metatrafficUnicastLocators,
                     &gone.defaultMulticastLocators, &gone.defaultUnicastLocators, a->worker));
    EXPECT_EQ(std::make_pair(0, 0), destinationCountOf(c, twice, a->worker))
        << "a copy dropped by a re-announcement stayed counted";
}

/* A new peer gets locator records of the local endpoints that have
 * unicast locators of their own, as of the participant's own lists: here
 * a writer and a reader of the channel's groups; an endpoint using its
 * participant's locators adds none (the list it carries is not its own). */
TEST_F(LocatorPingChannelTwoParticipants, LocalEndpointsWithTheirOwnLocatorsGetRecordsOfAPeer)
{
    const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    PRESLocatorPingChannel *c = open(a, never, never);
    ASSERT_NE(nullptr, c);
    struct Endpoint {
        const char *name;
        uint32_t objectId;
        int32_t derived;
        JIXNetioLocator locator;
        bool recorded;
    } const endpoints[] = {
        {"writer with its own locator", 0x702u, 0, linkwriter::socketLocator(7901), true},
        {"reader with its own locator", 0x707u, 0, linkwriter::socketLocator(7902), true},
        {"writer using the participant's", 0x802u, 1, linkwriter::socketLocator(7903), false},
        {"reader using the participant's", 0x807u, 1, linkwriter::socketLocator(7904), false},
    };
    for (const Endpoint &e : endpoints) {
        SCOPED_TRACE(e.name);
        const bool writer = (e.objectId & 0x3fu) == 2;
        PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
        PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
        w.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        r.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        PRESLocatorDerivableQosPolicy &unicast = writer ? w.unicastLocators : r.unicastLocators;
        unicast.derived = e.derived;
        unicast.locators.count = 1;
        unicast.locators.locators[0] = e.locator;
        int reason = 0;
        EXPECT_NE(nullptr, PRESParticipant_createLocalEndpoint(
                               a->participant, &reason, nullptr,
                               writer ? c->writerGroup : c->readerGroup, c->topic, e.objectId,
                               writer ? static_cast<const void *>(&w) : &r, nullptr, 0, a->worker));
    }
    Announcement peer;
    const MIGRtpsGuid g = {0x7f0000ab, 7, 7, 0};
    LogCapture log;
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(c, &g, &peer.property, nullptr,
                                                                a->worker))
        << log.text();
    EXPECT_NE(-1, stampOf(a, g, a->locator()).sec) << "the participant's own locator";
    for (const Endpoint &e : endpoints) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.recorded, stampOf(a, g, e.locator).sec != -1);
    }
}

/* A local endpoint whose property cannot be read (here: no cursor to read
 * it with) fails the peer's assertion, with the walks returned: the next
 * peer is asserted whole. */
TEST_F(LocatorPingChannelTwoParticipants, AnEndpointPropertyThatCannotBeReadFailsTheAssertion)
{
    const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    PRESLocatorPingChannel *c = open(a, never, never);
    ASSERT_NE(nullptr, c);
    PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
    PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
    w.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    r.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    const JIXNetioLocator ownOfWriter = linkwriter::socketLocator(7911);
    const JIXNetioLocator ownOfReader = linkwriter::socketLocator(7912);
    w.unicastLocators.derived = 0;
    w.unicastLocators.locators.count = 1;
    w.unicastLocators.locators.locators[0] = ownOfWriter;
    r.unicastLocators.derived = 0;
    r.unicastLocators.locators.count = 1;
    r.unicastLocators.locators.locators[0] = ownOfReader;
    int reason = 0;
    ASSERT_NE(nullptr,
              PRESParticipant_createLocalEndpoint(a->participant, &reason, nullptr, c->writerGroup,
                                                  c->topic, 0x902u, &w, nullptr, 0, a->worker));
    ASSERT_NE(nullptr,
              PRESParticipant_createLocalEndpoint(a->participant, &reason, nullptr, c->readerGroup,
                                                  c->topic, 0x907u, &r, nullptr, 0, a->worker));
    struct Case {
        const char *name;
        REDACursorPerWorker **slot;
        const char *line;
    } const cases[] = {
        {"reader", &a->service->readerCursor[PRES_PS_SERVICE_READER_PROPERTY_ACCESS_SLOT],
         "!reader property"},
        {"writer", &a->service->writerCursor[PRES_PS_SERVICE_WRITER_PROPERTY_ACCESS_SLOT],
         "!writer property"},
    };
    uint32_t host = 0x7f0000b0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Announcement peer;
        const MIGRtpsGuid refused = {++host, 9, 9, 0};
        REDACursorPerWorker *const kept = *k.slot;
        *k.slot = nullptr;
        {
            LogCapture log;
            EXPECT_EQ(0, PRESLocatorPingChannel_assertRemoteParticipant(c, &refused, &peer.property,
                                                                        nullptr, a->worker));
            EXPECT_TRUE(log.contains(k.line)) << log.text();
        }
        *k.slot = kept;
        const MIGRtpsGuid next = {++host, 9, 9, 0};
        LogCapture log;
        ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(c, &next, &peer.property,
                                                                    nullptr, a->worker))
            << log.text();
        EXPECT_NE(-1, stampOf(a, next, ownOfWriter).sec);
        EXPECT_NE(-1, stampOf(a, next, ownOfReader).sec);
    }
}

/* Without the channel's service the local endpoints cannot be walked: the
 * assertion fails. */
TEST_F(LocatorPingChannelTwoParticipants, APeersAssertionWithoutTheChannelsServiceFails)
{
    const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    PRESLocatorPingChannel *c = open(a, never, never);
    ASSERT_NE(nullptr, c);
    const uint32_t serviceId = c->property.serviceId;
    c->property.serviceId = 7; /* no such service */
    Announcement peer;
    const MIGRtpsGuid g = {0x7f0000ac, 8, 8, 0};
    LogCapture log;
    EXPECT_EQ(0, PRESLocatorPingChannel_assertRemoteParticipant(c, &g, &peer.property, nullptr,
                                                                a->worker));
    EXPECT_TRUE(log.contains("no service with ID 7")) << log.text();
    c->property.serviceId = serviceId;
}

TEST_F(LocatorPingChannelTwoParticipants, EndpointDestinationsByKind)
{
    PRESLocatorPingChannel *c = open(a, ms(100000), ms(100000));
    ASSERT_NE(nullptr, c);
    PRESPsServiceRemoteReaderProperty r;
    PRESParticipant_setBuiltinRemoteReaderDefaults(&r);
    r.unicastLocator.derived = 1; /* the participant's: already destinations */
    r.unicastLocator.locators.count = 1;
    r.unicastLocator.locators.locators[0] = linkwriter::socketLocator(7501);
    r.multicastLocator.count = 1;
    r.multicastLocator.locators[0] = linkwriter::socketLocator(7502);
    const MIGRtpsGuid reader = {0x7f0000cc, 3, 3, 0x80000007};
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteEndpointDestinations(c, &reader, &r, nullptr,
                                                                         a->worker));
    EXPECT_EQ(std::make_pair(0, 1), destinationCountOf(c, linkwriter::socketLocator(7501), a->worker));
    EXPECT_EQ(1, destinationCountOf(c, linkwriter::socketLocator(7502), a->worker).first);
    PRESPsServiceRemoteWriterProperty w;
    PRESParticipant_setBuiltinRemoteWriterDefaults(&w);
    w.unicastLocator.derived = 0;
    w.unicastLocator.locators.count = 1;
    w.unicastLocator.locators.locators[0] = linkwriter::socketLocator(7503);
    const MIGRtpsGuid writer = {0x7f0000cc, 3, 3, 0x80000002};
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteEndpointDestinations(c, &writer, &w, nullptr,
                                                                         a->worker));
    EXPECT_EQ(1, destinationCountOf(c, linkwriter::socketLocator(7503), a->worker).first);
    /* a kind that is neither */
    const MIGRtpsGuid other = {0x7f0000cc, 3, 3, 0x80000001};
    LogCapture log;
    EXPECT_EQ(0, PRESLocatorPingChannel_assertRemoteEndpointDestinations(c, &other, &w, nullptr,
                                                                         a->worker));
    EXPECT_TRUE(log.contains("unexpected RWType")) << log.text();
}

/* An endpoint that announces unicast locators of its own after having
 * used its participant's, or the other way round, counts exactly its own
 * ones: after its removal none of them is a destination, and its
 * participant's locator keeps the participant's reference. */
TEST_F(LocatorPingChannelTwoParticipants, AnEndpointSwitchingToOrFromItsParticipantsLocators)
{
    PRESLocatorPingChannel *c = open(a, ms(100000), ms(100000));
    ASSERT_NE(nullptr, c);
    const JIXNetioLocator participantLocator = linkwriter::socketLocator(7511);
    const JIXNetioLocator own = linkwriter::socketLocator(7512);
    ASSERT_EQ(1, PRESLocatorPingChannel_addDestinations(c, &participantLocator, 1, a->worker));
    auto readerWith = [&](int derived) {
        PRESPsServiceRemoteReaderProperty r;
        PRESParticipant_setBuiltinRemoteReaderDefaults(&r);
        r.unicastLocator.derived = derived;
        r.unicastLocator.locators.count = 1;
        r.unicastLocator.locators.locators[0] = derived ? participantLocator : own;
        r.multicastLocator.count = 0;
        return r;
    };
    auto writerWith = [&](int derived) {
        PRESPsServiceRemoteWriterProperty w;
        PRESParticipant_setBuiltinRemoteWriterDefaults(&w);
        w.unicastLocator.derived = derived;
        w.unicastLocator.locators.count = 1;
        w.unicastLocator.locators.locators[0] = derived ? participantLocator : own;
        return w;
    };
    struct Case {
        const char *name;
        int derivedBefore;
        int derivedAfter;
    } const cases[] = {{"own, then the participant's", 0, 1},
                       {"the participant's, then own", 1, 0}};
    for (const Case &k : cases) {
        for (const bool reader : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (reader ? " (reader)" : " (writer)"));
            const MIGRtpsGuid guid = {0x7f0000cd, 3, 3, reader ? 0x80000007u : 0x80000002u};
            const PRESPsServiceRemoteReaderProperty r0 = readerWith(k.derivedBefore);
            const PRESPsServiceRemoteReaderProperty r1 = readerWith(k.derivedAfter);
            const PRESPsServiceRemoteWriterProperty w0 = writerWith(k.derivedBefore);
            const PRESPsServiceRemoteWriterProperty w1 = writerWith(k.derivedAfter);
            const void *before = reader ? static_cast<const void *>(&r0) : &w0;
            const void *after = reader ? static_cast<const void *>(&r1) : &w1;
            ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteEndpointDestinations(
                             c, &guid, before, nullptr, a->worker));
            ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteEndpointDestinations(
                             c, &guid, after, before, a->worker));
            EXPECT_EQ(k.derivedAfter ? 0 : 1, destinationCountOf(c, own, a->worker).first);
            EXPECT_EQ(1, destinationCountOf(c, participantLocator, a->worker).first);
            const PRESLocatorDerivableQosPolicy &unicast =
                reader ? r1.unicastLocator : w1.unicastLocator;
            ASSERT_EQ(1, PRESLocatorPingChannel_removeRemoteEndpointDestinations(
                             c, &unicast, reader ? &r1.multicastLocator : nullptr, a->worker));
            EXPECT_EQ(0, destinationCountOf(c, own, a->worker).first) << "own locator stayed";
            EXPECT_EQ(1, destinationCountOf(c, participantLocator, a->worker).first)
                << "the participant's reference went";
        }
    }
}

TEST_F(LocatorPingChannelTwoParticipants, PingsRefreshAndASilentPeerIsReportedOnce)
{
    LogCapture log;
    PRESLocatorPingChannel *ca = open(a, ms(100), ms(100000));
    PRESLocatorPingChannel *cb = open(b, ms(100000), ms(100));
    ASSERT_NE(nullptr, ca);
    ASSERT_NE(nullptr, cb);
    EXPECT_EQ(PRES_LOCATOR_PING_VENDOR_MASK,
              b->participant->property.discoverySettings.vendorBuiltinEndpointMask &
                  PRES_LOCATOR_PING_VENDOR_MASK);
    EXPECT_EQ(cb, b->participant->locatorPingChannel);
    /* B keeps A reachable for 600 ms after each ping */
    announcementOfA.property.participantLivelinessLeaseDuration = ms(600);
    learn(a, ca, b, &announcementOfB);
    learn(b, cb, a, &announcementOfA);
    ASSERT_FALSE(HasFatalFailure());
    const MIGRtpsGuid pa = a->prefix();
    const JIXNetioLocator reached = b->locator();
    const JIXNtpTime first = stampOf(b, pa, reached);
    ASSERT_NE(-1, first.sec) << "B keeps a record of A at its own metatraffic locator";
    /* A's pings refresh B's record */
    EXPECT_TRUE(within([&] {
        const JIXNtpTime t = stampOf(b, pa, reached);
        return t.sec > first.sec || (t.sec == first.sec && t.frac > first.frac);
    }));
    /* B's first check reported A reaching the locator */
    ASSERT_TRUE(within([&] { return !forwarderB.lists().empty(); }));
    ASSERT_EQ(1u, forwarderB.lists()[0].size());
    EXPECT_EQ(0, JIXNetioLocator_compare(&reached, &forwarderB.lists()[0][0]));

    /* A falls silent: once its lease ran out, one list without it */
    EXPECT_EQ(1, PRESLocatorPingChannel_suspendPingI(ca));
    ASSERT_TRUE(within([&] { return forwarderB.lists().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); /* five more checks */
    const auto lists = forwarderB.lists();
    ASSERT_EQ(2u, lists.size());
    EXPECT_TRUE(lists[1].empty());
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("assert ping")) << log.text();
}

/* A participant pings for itself only: a ping A's writer sends naming a
 * third participant C leaves B's record of C as it was, while A's own
 * ping, sent after it, still refreshes B's record of A. */
TEST_F(LocatorPingChannelTwoParticipants, APingNamingAnotherParticipantRefreshesNothing)
{
    const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    PRESLocatorPingChannel *ca = nullptr;
    PRESLocatorPingChannel *cb = nullptr;
    ASSERT_NO_FATAL_FAILURE(openKnowingEachOther(never, &ca, &cb));
    /* B knows C too: a record of C at B's own locator */
    Announcement ofC;
    b->describe(&ofC);
    const MIGRtpsGuid gc = {0x7f0000c3, 6, 6, 0x1c1};
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(cb, &gc, &ofC.property, nullptr,
                                                                b->worker));
    const JIXNetioLocator reached = b->locator();
    const MIGRtpsGuid pa = a->prefix();
    const JIXNtpTime firstOfA = stampOf(b, pa, reached);
    const JIXNtpTime firstOfC = stampOf(b, gc, reached);
    ASSERT_NE(-1, firstOfA.sec);
    ASSERT_NE(-1, firstOfC.sec);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); /* a later refresh time */

    PRESLocatorPingMessage forged;
    PRESLocatorPingMessage_initialize(&forged);
    forged.guid = gc;
    forged.locator = reached;
    PRESLocatorPingMessage genuine = forged;
    genuine.guid = ca->guid;
    ASSERT_EQ(1, PRESLocatorPingWriter_write(&ca->writer, &forged, a->worker));
    ASSERT_EQ(1, PRESLocatorPingWriter_write(&ca->writer, &genuine, a->worker));
    ASSERT_TRUE(within([&] {
        const JIXNtpTime t = stampOf(b, pa, reached);
        return t.sec > firstOfA.sec || (t.sec == firstOfA.sec && t.frac > firstOfA.frac);
    })) << "A's own ping refreshes B's record of A";
    const JIXNtpTime laterOfC = stampOf(b, gc, reached);
    EXPECT_EQ(0, std::memcmp(&firstOfC, &laterOfC, sizeof firstOfC))
        << "A's ping naming C refreshed B's record of C";
}

/* A ping names the locator it was sent to. One naming no locator (the
 * invalid kind, which a ping cut before its locator is left with, or
 * another kind no transport sends to: zero or negative) says nothing of
 * what the peer reached: B records nothing for it, while the genuine
 * pings around it still refresh B's record of A. */
TEST_F(LocatorPingChannelTwoParticipants, APingNamingNoLocatorRecordsNothing)
{
    const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    PRESLocatorPingChannel *ca = nullptr;
    PRESLocatorPingChannel *cb = nullptr;
    ASSERT_NO_FATAL_FAILURE(openKnowingEachOther(never, &ca, &cb));
    const JIXNetioLocator reached = b->locator();
    const MIGRtpsGuid pa = a->prefix();
    LogCapture log;
    PRESLocatorPingMessage genuine;
    PRESLocatorPingMessage_initialize(&genuine);
    genuine.guid = ca->guid;
    genuine.locator = reached;
    /* the genuine ping makes B's locator the writer's destination */
    ASSERT_EQ(1, PRESLocatorPingWriter_write(&ca->writer, &genuine, a->worker));
    const int32_t kinds[] = {JIX_NETIO_LOCATOR_KIND_INVALID, 0, -7};
    for (const int32_t kind : kinds) {
        PRESLocatorPingMessage bogus = genuine;
        bogus.locator.kind = kind;
        if (kind == JIX_NETIO_LOCATOR_KIND_INVALID) {
            PRESLocatorPingMessage_initialize(&bogus);
            bogus.guid = ca->guid;
        }
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        params.instanceHandle = &ca->writer.instanceHandle;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(ca->writer.endpoint, nullptr, -1, nullptr, nullptr,
                                                &bogus, &params, a->worker))
            << kind;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); /* a later refresh time */
    const JIXNtpTime before = stampOf(b, pa, reached);
    ASSERT_NE(-1, before.sec);
    ASSERT_EQ(1, PRESLocatorPingWriter_write(&ca->writer, &genuine, a->worker));
    ASSERT_TRUE(within([&] {
        const JIXNtpTime t = stampOf(b, pa, reached);
        return t.sec > before.sec || (t.sec == before.sec && t.frac > before.frac);
    })) << "B took the pings written after the bogus ones";
    std::vector<int32_t> recordedKinds;
    PRESLocatorPingIterator it;
    ASSERT_TRUE(PRESLocatorParticipantTable_getIterator(b->participant, &it, b->worker));
    while (PRESLocatorParticipantTable_getNextLocatorPing(b->participant, &it)) {
        const uint32_t *k = reinterpret_cast<const uint32_t *>(it.key);
        if (k[0] == pa.hostId && k[1] == pa.appId && k[2] == pa.instanceId) {
            recordedKinds.push_back(it.readWriteArea->locator.kind);
        }
    }
    PRESLocatorParticipantTable_returnIterator(b->participant, &it);
    for (const int32_t kind : recordedKinds) {
        EXPECT_GT(kind, 0) << "B keeps a record of A reaching a locator of kind " << kind;
    }
    EXPECT_FALSE(recordedKinds.empty());
    /* and B's check tells A it reaches its own locator only */
    ASSERT_EQ(1, PRESLocatorPingChannel_checkLocalLocators(cb, b->worker));
    const auto lists = forwarderB.lists();
    ASSERT_EQ(1u, lists.size());
    ASSERT_EQ(1u, lists[0].size());
    EXPECT_EQ(0, JIXNetioLocator_compare(&reached, &lists[0][0]));
    EXPECT_FALSE(log.contains("assert ping")) << log.text();
}

/* The locators of the writer's own destination list with their
 * reference counts, in list order. */
std::vector<std::pair<JIXNetioLocator, int32_t>> writerDestinationsOf(PRESLocatorPingWriter *w,
                                                                      REDAWorker *worker)
{
    std::vector<std::pair<JIXNetioLocator, int32_t>> out;
    JIXNetioLocatorInlineListNode *first = nullptr;
    if (!JIXNetioDestinationList_startIteration(&w->destination, &first, worker)) return out;
    for (REDAInlineListNode *n = first != nullptr ? &first->node : nullptr; n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const auto *node = reinterpret_cast<const JIXNetioLocatorInlineListNode *>(n);
        out.emplace_back(node->locator, node->referenceCount);
    }
    JIXNetioDestinationList_endIteration(&w->destination, worker);
    return out;
}

/* A ping the stateless writer refused its destination (here a writer not
 * enabled yet, as any refusal of its service) leaves no destination
 * behind: the next ping goes to its own locator alone, and B, whose
 * locator the refused ping was for, hears nothing of a ping to another
 * locator (it would keep a record of A reaching that one). */
TEST_F(LocatorPingChannelTwoParticipants, ARefusedPingLeavesNoDestinationBehind)
{
    const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    const JIXNetioLocator reached = b->locator();
    const JIXNetioLocator elsewhere = linkwriter::socketLocator(jixtest::allocateUdpPort());
    LogCapture log;
    PRESLocatorPingChannel *ca =
        open(a, never, never, [&](PRESLocatorPingChannel *c) -> std::function<void()> {
            PRESLocatorPingMessage refused;
            PRESLocatorPingMessage_initialize(&refused);
            refused.guid = c->guid;
            refused.locator = reached;
            EXPECT_EQ(0, PRESLocatorPingWriter_write(&c->writer, &refused, a->worker));
            return {};
        });
    PRESLocatorPingChannel *cb = open(b, never, never);
    ASSERT_NE(nullptr, ca);
    ASSERT_NE(nullptr, cb);
    EXPECT_TRUE(log.contains("Failed to get the locator directed write destination list"))
        << log.text();
    learn(a, ca, b, &announcementOfB);
    learn(b, cb, a, &announcementOfA);
    ASSERT_FALSE(HasFatalFailure());
    const MIGRtpsGuid pa = a->prefix();
    const JIXNtpTime first = stampOf(b, pa, reached);
    ASSERT_NE(-1, first.sec);
    ASSERT_EQ(-1, stampOf(b, pa, elsewhere).sec);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); /* a later refresh time */

    PRESLocatorPingMessage away;
    PRESLocatorPingMessage_initialize(&away);
    away.guid = ca->guid;
    away.locator = elsewhere;
    ASSERT_EQ(1, PRESLocatorPingWriter_write(&ca->writer, &away, a->worker));
    const auto destinations = writerDestinationsOf(&ca->writer, a->worker);
    EXPECT_EQ(1u, destinations.size()) << "the refused ping's locator stayed a destination";
    EXPECT_EQ(1, std::count_if(destinations.begin(), destinations.end(), [&](const auto &d) {
                  return JIXNetioLocator_compare(&elsewhere, &d.first) == 0 && d.second == 1;
              })) << "the ping's own locator, counted once";

    /* a ping to B after it: once B took that one, it took any before */
    PRESLocatorPingMessage toB = away;
    toB.locator = reached;
    ASSERT_EQ(1, PRESLocatorPingWriter_write(&ca->writer, &toB, a->worker));
    ASSERT_TRUE(within([&] {
        const JIXNtpTime t = stampOf(b, pa, reached);
        return t.sec > first.sec || (t.sec == first.sec && t.frac > first.frac);
    }));
    EXPECT_EQ(-1, stampOf(b, pa, elsewhere).sec) << "B heard the ping to another locator";
}

/* A reachability list the check could not send goes out with the next
 * check, and a failed send keeps no other peer's list back; once sent, a
 * list is not sent again. */
TEST_F(LocatorPingChannelTwoParticipants, AListThatCouldNotBeSentGoesWithTheNextCheck)
{
    PRESLocatorPingChannel *cb = open(b, ms(100000), ms(100000));
    ASSERT_NE(nullptr, cb);
    learn(b, cb, a, &announcementOfA);
    ASSERT_FALSE(HasFatalFailure());
    Announcement other;
    b->describe(&other);
    const MIGRtpsGuid g = {0x7f0000ee, 5, 5, 0};
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(cb, &g, &other.property, nullptr,
                                                                b->worker));
    LogCapture log;
    forwarderB.refuse(1);
    EXPECT_EQ(0, PRESLocatorPingChannel_checkLocalLocators(cb, b->worker));
    EXPECT_EQ(1u, forwarderB.lists().size()) << "the other peer's list went all the same";
    EXPECT_EQ(1, PRESLocatorPingChannel_checkLocalLocators(cb, b->worker)) << log.text();
    EXPECT_EQ(2u, forwarderB.lists().size()) << "the refused list went with the next check";
    const JIXNetioLocator own = b->locator();
    for (const auto &list : forwarderB.lists()) {
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(0, JIXNetioLocator_compare(&own, &list[0]));
    }
    EXPECT_EQ(1, PRESLocatorPingChannel_checkLocalLocators(cb, b->worker));
    EXPECT_EQ(2u, forwarderB.lists().size()) << "a list sent is not sent again";
}

/* The last sequence number side's writer wrote (-1: none yet). */
int64_t lastSnOf(ChannelSide *s, PRESPsWriter *writer)
{
    return PRESPsServiceTest_lastSn(s->service, writer, s->worker);
}

/* With authentication on both sides, a peer that announced an identity
 * token is a secure one: its locator records carry the secure flag, and
 * the check sends its reachability through the secure service request
 * writer, the plain one staying silent. A peer without a token keeps the
 * plain road. */
TEST_F(LocatorPingChannelTwoParticipants, ASecurePeersReachabilityGoesByTheSecureWriter)
{
    for (ChannelSide *s : {a, b}) {
        s->participant->property.securityEnabled = 1;
        s->participant->security.unauthenticatedParticipantsAllowed = 1;
    }
    LogCapture log;
    PRESLocatorPingChannel *ca = open(a, ms(100), ms(100000));
    PRESLocatorPingChannel *cb = open(b, ms(100000), ms(100));
    ASSERT_NE(nullptr, ca);
    ASSERT_NE(nullptr, cb);
    ASSERT_NE(nullptr, cb->secureServiceRequestWriter);
    learn(a, ca, b, &announcementOfB);
    /* B learns of A with its channel out of the participant's reach, so
     * that the channel first hears of A below, with A's token (a peer
     * with one is pending until authenticated, which asserts it then). */
    b->participant->locatorPingChannel = nullptr;
    ASSERT_EQ(1, b->learnOf(*a, &announcementOfA));
    b->participant->locatorPingChannel = cb;
    const MIGRtpsGuid pa = a->prefix();
    int token = 0; /* any non-NULL token stands for an announced one */
    PRESParticipantProperty withToken = announcementOfA.property;
    withToken.identityToken = &token;
    ASSERT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(cb, &pa, &withToken, nullptr,
                                                                 b->worker));
    /* every record of A in B's table is secure */
    int records = 0, secure = 0;
    PRESLocatorPingIterator it;
    ASSERT_TRUE(PRESLocatorParticipantTable_getIterator(b->participant, &it, b->worker));
    while (PRESLocatorParticipantTable_getNextLocatorPing(b->participant, &it)) {
        const uint32_t *k = reinterpret_cast<const uint32_t *>(it.key);
        if (k[0] != pa.hostId || k[1] != pa.appId || k[2] != pa.instanceId) continue;
        ++records;
        if (it.readOnlyArea->secure) ++secure;
    }
    PRESLocatorParticipantTable_returnIterator(b->participant, &it);
    ASSERT_GT(records, 0);
    EXPECT_EQ(records, secure);

    const int64_t plainBefore = lastSnOf(b, cb->serviceRequestWriter);
    const int64_t secureBefore = lastSnOf(b, cb->secureServiceRequestWriter);
    ASSERT_TRUE(within([&] { return !forwarderB.lists().empty(); }));
    EXPECT_TRUE(within([&] { return lastSnOf(b, cb->secureServiceRequestWriter) > secureBefore; }))
        << log.text();
    EXPECT_EQ(plainBefore, lastSnOf(b, cb->serviceRequestWriter));
    EXPECT_FALSE(log.contains("Failed to write locator reachability")) << log.text();

    /* A's records of B (no token) stay plain */
    int plainRecords = 0;
    const MIGRtpsGuid pb = b->prefix();
    ASSERT_TRUE(PRESLocatorParticipantTable_getIterator(a->participant, &it, a->worker));
    while (PRESLocatorParticipantTable_getNextLocatorPing(a->participant, &it)) {
        const uint32_t *k = reinterpret_cast<const uint32_t *>(it.key);
        if (k[0] != pb.hostId || k[1] != pb.appId || k[2] != pb.instanceId) continue;
        EXPECT_EQ(0, it.readOnlyArea->secure);
        ++plainRecords;
    }
    PRESLocatorParticipantTable_returnIterator(a->participant, &it);
    EXPECT_GT(plainRecords, 0);
}

/* Enabling finds the service request writer by its GUID wherever it
 * stands among the service's writers: writers being destroyed ahead of it
 * in the table (here writers of the channel's group, marked so while the
 * channel is enabled) hide nothing. */
TEST_F(LocatorPingChannelTwoParticipants, WritersDestroyedAheadDoNotHideTheServiceRequestWriter)
{
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    auto setState = [this](PRESPsWriter *w, int32_t state) {
        REDACursor *cursor = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESTest_openRecord(
            a->service->writerCursor[0], &w->selfWR, "pres psWriter", &cursor, a->worker));
        ASSERT_NE(nullptr, rw);
        rw->writer.state = state;
        REDACursor_finish(cursor);
    };
    PRESPsWriter *requests = nullptr;
    std::vector<std::pair<PRESPsWriter *, int32_t>> ahead; /* with their states */
    LogCapture log;
    PRESLocatorPingChannel *c =
        open(a, infinite, infinite, [&](PRESLocatorPingChannel *channel) -> std::function<void()> {
            PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
            w.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
            std::vector<PRESPsWriter *> others;
            for (uint32_t oid : {0x102u, 0x202u, 0x302u, 0x402u, 0x502u, 0x602u}) {
                int reason = 0;
                PRESLocalEndpoint *e = PRESParticipant_createLocalEndpoint(
                    a->participant, &reason, nullptr, channel->writerGroup, channel->topic, oid, &w,
                    nullptr, 0, a->worker);
                EXPECT_NE(nullptr, e);
                if (e != nullptr) others.push_back(reinterpret_cast<PRESPsWriter *>(e));
            }
            /* the writers of ours the walk meets before the service
             * request writer */
            int reason = 0;
            PRESPsServiceIterator *it =
                PRESPsService_getLocalWriterIterator(a->service, &reason, a->worker);
            EXPECT_NE(nullptr, it);
            if (it == nullptr) return {};
            while (PRESPsWriter *w = PRESPsService_getNextLocalWriter(a->service, &reason, nullptr,
                                                                      nullptr, it, a->worker)) {
                if (w->guid.objectId == PRES_SERVICE_REQUEST_WRITER_OID) {
                    requests = w;
                    break;
                }
                if (std::find(others.begin(), others.end(), w) != others.end()) {
                    ahead.push_back({w, w->state});
                }
            }
            PRESPsService_returnLocalWriterIterator(a->service, it);
            for (const auto &w : ahead) setState(w.first, PRES_PS_ENTITY_STATE_DESTROYED);
            return [&] {
                for (const auto &w : ahead) setState(w.first, w.second);
            };
        });
    ASSERT_NE(nullptr, c);
    ASSERT_NE(nullptr, requests);
    ASSERT_FALSE(ahead.empty()) << "none of the writers comes before the service request writer";
    EXPECT_EQ(requests, c->serviceRequestWriter);
    EXPECT_FALSE(log.contains("!get service request writer")) << log.text();
}

TEST_F(LocatorPingChannelTwoParticipants, AnInfinitePingPeriodSendsNoPing)
{
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    PRESLocatorPingChannel *ca = open(a, infinite, ms(100000));
    PRESLocatorPingChannel *cb = open(b, ms(100000), ms(100000));
    ASSERT_NE(nullptr, ca);
    ASSERT_NE(nullptr, cb);
    learn(a, ca, b, &announcementOfB);
    learn(b, cb, a, &announcementOfA);
    ASSERT_FALSE(HasFatalFailure());
    const JIXNtpTime first = stampOf(b, a->prefix(), b->locator());
    ASSERT_NE(-1, first.sec);
    /* by hand a pass does ping */
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const JIXNtpTime later = stampOf(b, a->prefix(), b->locator());
    EXPECT_EQ(0, std::memcmp(&first, &later, sizeof first)) << "no ping event";
    EXPECT_EQ(1, PRESLocatorPingChannel_pingRemoteLocators(ca, a->worker));
    EXPECT_TRUE(within([&] {
        const JIXNtpTime t = stampOf(b, a->prefix(), b->locator());
        return t.sec > first.sec || (t.sec == first.sec && t.frac > first.frac);
    }));
}

/* Every participant pinging B is heard, however many there are: the ping
 * reader keeps one instance per pinging participant (the key is its GUID)
 * and keeps it after the ping was taken, so a bound on its instances
 * would leave each participant past the bound unheard, its records at B
 * never refreshed. Here A and four more participants ping B. */
TEST_F(LocatorPingChannelTwoParticipants, EveryPingingPeerIsHeardPastFourPeers)
{
    const JIXNtpTime never = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    PRESLocatorPingChannel *ca = nullptr;
    PRESLocatorPingChannel *cb = nullptr;
    ASSERT_NO_FATAL_FAILURE(openKnowingEachOther(ms(100), &ca, &cb));

    /* Four more participants, each a stack and a pinging channel of its
     * own, that B knows and that know B. */
    struct Pinger {
        explicit Pinger(const MIGRtpsGuid &guid) : side(guid) {}
        ChannelSide side;
        RecordingForwarder forwarder;
        PRESLocatorPingChannel *channel = nullptr;
        Announcement ofB;
        Announcement ofPinger;
    };
    std::vector<std::unique_ptr<Pinger>> pingers;
    auto takeDown = [&] {
        while (!pingers.empty()) {
            Pinger &p = *pingers.back();
            ChannelSide *s = &p.side;
            PRESLocatorPingChannel *c = p.channel;
            s->down(
                [s, c] {
                    if (c == nullptr) return;
                    PRESLocatorPingChannel_shutdown(c, s->worker);
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                },
                [s, c] { PRESLocatorPingChannel_delete(c, s->worker); });
            pingers.pop_back();
        }
    };
    for (uint32_t i = 0; i < 4; ++i) {
        pingers.push_back(
            std::make_unique<Pinger>(MIGRtpsGuid{0x7f000030u + i, 0x30u + i, 0xB0u + i, 0x1c1}));
        Pinger &p = *pingers.back();
        ChannelSide *s = &p.side;
        s->builtinChannelForwarder = &p.forwarder;
        s->up();
        if (HasFatalFailure()) return takeDown();
        PRESLocatorPingChannelProperty property = {0, ms(100), never, 0};
        p.channel = PRESLocatorPingChannel_new(
            s->participant, PRESParticipant_getFacade(s->participant), s->participant->tableEA,
            s->publisherEA, &property, s->worker);
        EXPECT_NE(nullptr, p.channel);
        if (p.channel == nullptr) return takeDown();
        PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
        w.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        int reason = 0;
        PRESLocalEndpoint *requests = PRESParticipant_createLocalEndpoint(
            s->participant, &reason, nullptr, p.channel->writerGroup, p.channel->topic,
            PRES_SERVICE_REQUEST_WRITER_OID, &w, nullptr, 0, s->worker);
        EXPECT_NE(nullptr, requests);
        EXPECT_EQ(1, PRESLocatorPingChannel_enable(p.channel, s->worker));
        EXPECT_TRUE(PRESParticipant_enableBuiltinEndpoint(s->participant, 0, requests, s->worker));
        const MIGRtpsGuid pb = b->prefix();
        const MIGRtpsGuid ps = s->prefix();
        EXPECT_EQ(1, s->learnOf(*b, &p.ofB));
        EXPECT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(p.channel, &pb, &p.ofB.property,
                                                                    nullptr, s->worker));
        EXPECT_EQ(1, b->learnOf(*s, &p.ofPinger));
        EXPECT_EQ(1, PRESLocatorPingChannel_assertRemoteParticipant(cb, &ps, &p.ofPinger.property,
                                                                    nullptr, b->worker));
    }

    const JIXNetioLocator reached = b->locator();
    std::vector<MIGRtpsGuid> prefixes = {a->prefix()};
    for (const auto &p : pingers) prefixes.push_back(p->side.prefix());
    std::vector<JIXNtpTime> first;
    for (const MIGRtpsGuid &prefix : prefixes) {
        first.push_back(stampOf(b, prefix, reached));
        EXPECT_NE(-1, first.back().sec) << "B keeps a record of each pinger";
    }
    std::vector<bool> heard(prefixes.size(), false);
    EXPECT_TRUE(within([&] {
        for (size_t i = 0; i < prefixes.size(); ++i) {
            const JIXNtpTime t = stampOf(b, prefixes[i], reached);
            if (t.sec > first[i].sec || (t.sec == first[i].sec && t.frac > first[i].frac)) {
                heard[i] = true;
            }
        }
        return std::count(heard.begin(), heard.end(), true) ==
               static_cast<std::ptrdiff_t>(heard.size());
    })) << "B heard "
        << std::count(heard.begin(), heard.end(), true) << " of " << heard.size()
        << " pinging participants";
    takeDown();
}

/* What side s's ping reader holds of the participant pinging with guid:
 * its registered instances in all, and whether a keyed entry of guid's
 * key is left (registered or not). */
struct PingReaderInstances {
    int32_t registered = -1;
    bool keyedOfPeer = false;
};
PingReaderInstances pingReaderInstancesOf(ChannelSide *s, PRESLocatorPingChannel *c,
                                          const MIGRtpsGuid &guid)
{
    PingReaderInstances out;
    REDACursor *cursor = nullptr;
    auto *rw = static_cast<PRESPsServiceReaderRW *>(
        PRESTest_openRecord(s->service->readerCursor[0], &c->reader.endpoint->selfWR,
                            "pres psReader", &cursor, s->worker));
    if (rw == nullptr) return out;
    auto *q = static_cast<PRESCstReaderCollator *>(rw->queue);
    out.registered = q->registeredInstanceCount;
    PRESLocatorPingMessage key;
    PRESLocatorPingMessage_initialize(&key);
    key.guid = guid;
    MIGRtpsKeyHash hash;
    std::memset(&hash, 0, sizeof hash);
    if (q->typePlugin->instanceToKeyHashFnc(q->typePluginEndpointData, &hash, &key)) {
        PRESCstReaderCollatorKeyHash k;
        std::memcpy(k.value, hash.value, sizeof k.value);
        k.length = 16;
        out.keyedOfPeer = PRESCstReaderCollator_findInstance(q, &k) != nullptr;
    }
    REDACursor_finish(cursor);
    return out;
}

/* A peer that goes leaves nothing in the ping reader: its instance (the
 * key is its GUID, and no writer of a stateless reader ever goes away)
 * is given back with the peer, so a participant among peers that come
 * and go holds one instance per peer it knows, not one per peer it ever
 * heard. A peer that comes back is heard again. */
TEST_F(LocatorPingChannelTwoParticipants, ADepartedPeerLeavesNoInstanceInThePingReader)
{
    LogCapture log;
    PRESLocatorPingChannel *ca = nullptr;
    PRESLocatorPingChannel *cb = nullptr;
    ASSERT_NO_FATAL_FAILURE(openKnowingEachOther(ms(50), &ca, &cb));
    const MIGRtpsGuid pa = a->prefix();
    const MIGRtpsGuid guidOfA = a->participant->guid;
    const JIXNetioLocator reached = b->locator();
    const PRESParticipantProperty &ofA = announcementOfA.property;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const JIXNtpTime before = stampOf(b, pa, reached);
        ASSERT_NE(-1, before.sec);
        /* A pings: B hears it, through one instance of A */
        EXPECT_TRUE(within([&] {
            return builtinchannels::later(stampOf(b, pa, reached), before) &&
                   pingReaderInstancesOf(b, cb, guidOfA).registered == 1;
        }));
        EXPECT_TRUE(pingReaderInstancesOf(b, cb, guidOfA).keyedOfPeer);

        /* A falls silent and goes */
        EXPECT_EQ(1, PRESLocatorPingChannel_suspendPingI(ca));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); /* no ping in flight */
        EXPECT_EQ(1,
                  PRESLocatorPingChannel_removeRemoteParticipant(
                      cb, &pa, &ofA.metatrafficMulticastLocators, &ofA.metatrafficUnicastLocators,
                      &ofA.defaultMulticastLocators, &ofA.defaultUnicastLocators, b->worker));
        const PingReaderInstances left = pingReaderInstancesOf(b, cb, guidOfA);
        EXPECT_EQ(0, left.registered) << "the departed peer's instance stays";
        EXPECT_FALSE(left.keyedOfPeer) << "the departed peer's key stays";

        /* A comes back */
        ASSERT_EQ(
            1, PRESLocatorPingChannel_assertRemoteParticipant(cb, &pa, &ofA, nullptr, b->worker));
        EXPECT_EQ(1, PRESLocatorPingChannel_resumePingI(ca));
    }
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("assert ping")) << log.text();
}

/* The remote participant's assertion and removal drive the channel: a
 * peer announcing the ping reader (vendor bit 8) gets its locators as
 * destinations, one that does not gets none; removing the latter leaves
 * the shared locator counted for the former, removing the former takes it
 * (with its locator records). */
TEST_F(LocatorPingChannelTwoParticipants, RemoteParticipantsComeAndGoThroughTheParticipant)
{
    PRESLocatorPingChannel *c = open(a, ms(100000), ms(100000));
    ASSERT_NE(nullptr, c);
    const JIXNetioLocator shared = linkwriter::socketLocator(7601);
    Announcement pinging;
    Announcement silent;
    for (Announcement *an : {&pinging, &silent}) {
        PRESParticipantProperty &q = an->property; /* another vendor: no service request pair */
        q.metatrafficUnicastLocators.count = 1;
        q.metatrafficUnicastLocators.locators[0] = shared;
        q.metatrafficMulticastLocators.count = 0;
        q.defaultUnicastLocators.count = 0;
        q.defaultMulticastLocators.count = 0;
    }
    pinging.property.discoverySettings.vendorBuiltinEndpointMask = 0x8;
    silent.property.discoverySettings.vendorBuiltinEndpointMask = 0;
    const MIGRtpsGuid gp = {0x7f0000d1, 1, 1, 0};
    const MIGRtpsGuid gs = {0x7f0000d2, 2, 2, 0};
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(a->participant, &reason, &pinging.property,
                                                         &gp, &pinging.property, a->worker));
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(a->participant, &reason, &silent.property,
                                                         &gs, &silent.property, a->worker));
    EXPECT_EQ(std::make_pair(1, 1), destinationCountOf(c, shared, a->worker));
    EXPECT_NE(-1, stampOf(a, gp, a->locator()).sec) << "the pinging peer's locator record";
    EXPECT_EQ(-1, stampOf(a, gs, a->locator()).sec);

    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipant(a->participant, &reason, &gs, a->worker));
    EXPECT_EQ(std::make_pair(1, 1), destinationCountOf(c, shared, a->worker))
        << "the pinging peer's reference stays";
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipant(a->participant, &reason, &gp, a->worker));
    EXPECT_EQ(std::make_pair(0, 0), destinationCountOf(c, shared, a->worker));
    EXPECT_EQ(-1, stampOf(a, gp, a->locator()).sec);
}

/* A trust plug-in whose peers all stay in the handshake: the first
 * message is pending, no handle is handed out. */
int32_t handshakeStaysPending(PRESParticipant *, void **, void **, void **, void *, const void *,
                              void *, const void *, const MIGRtpsGuid *, const REDABuffer *)
{
    return PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
}

/* Side a with authentication on and unauthenticated peers allowed, and
 * two ping-capable peers at one metatraffic unicast locator: plain, with
 * no identity token, is let in and pinged at once; secure announces one
 * and stays in its handshake. */
class LocatorPingChannelPendingPeer : public LocatorPingChannelTwoParticipants {
protected:
    void SetUp() override
    {
        LocatorPingChannelTwoParticipants::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        c = open(a, ms(100000), ms(100000));
        ASSERT_NE(nullptr, c);
        trust.slots[PRES_TRUST_SLOT_GET_PRE_AUTHENTICATED_STATE -
                    PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
            reinterpret_cast<PRESTrustForwardSlot>(&handshakeStaysPending);
        p = a->participant;
        p->property.securityEnabled = 1;
        p->security.unauthenticatedParticipantsAllowed = 1;
        p->security.forwarder = &trust;
        ASSERT_TRUE(PRESParticipant_setSecurityChannel(p, &securityChannel));
        for (Announcement *an : {&plain, &secure}) {
            PRESParticipantProperty &q = an->property; /* another vendor: no service requests */
            q.discoverySettings.vendorBuiltinEndpointMask = 0x8;
            q.metatrafficUnicastLocators.count = 1;
            q.metatrafficUnicastLocators.locators[0] = shared;
            q.metatrafficMulticastLocators.count = 0;
            q.defaultUnicastLocators.count = 0;
            q.defaultMulticastLocators.count = 0;
        }
        secure.property.identityToken = &token;
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(p, &reason, &plain.property, &gp,
                                                             &plain.property, a->worker));
        ASSERT_EQ(0, PRESParticipant_assertRemoteParticipant(p, &reason, &secure.property, &gs,
                                                             &secure.property, a->worker));
        ASSERT_EQ(PRES_RETCODE_AUTHENTICATION_PENDING, reason);
        /* the secure peer's authentication reader counts its locator */
        ASSERT_EQ(std::make_pair(2, 1), destinationCountOf(c, shared, a->worker));
    }

    void TearDown() override
    {
        if (p != nullptr) {
            LogCapture quiet; /* a peer the test removed already */
            int reason = 0;
            PRESParticipant_removeRemoteParticipantWithEndpoints(p, &reason, &gs, a->worker);
            PRESParticipant_removeRemoteParticipantWithEndpoints(p, &reason, &gp, a->worker);
            p->security.forwarder = nullptr;
        }
        LocatorPingChannelTwoParticipants::TearDown();
    }

    PRESLocatorPingChannel *c = nullptr;
    PRESParticipant *p = nullptr;
    PRESTrustPluginsForwarder trust = {};
    int securityChannel = 0;
    int token = 0; /* any non-NULL token stands for an announced one */
    const JIXNetioLocator shared = linkwriter::socketLocator(7801);
    Announcement plain;
    Announcement secure;
    const MIGRtpsGuid gp = {0x7f0000f1, 1, 1, 0};
    const MIGRtpsGuid gs = {0x7f0000f2, 2, 2, 0};
};

/* The pending peer's removal (as when its handshake times out) gives back
 * only its endpoints' references: the plain peer stays pinged there. */
TEST_F(LocatorPingChannelPendingPeer, ItsRemovalLeavesTheOtherPeersReference)
{
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipantWithEndpoints(p, &reason, &gs, a->worker));
    a->waitForEvents();
    EXPECT_EQ(std::make_pair(1, 1), destinationCountOf(c, shared, a->worker));
    EXPECT_NE(-1, stampOf(a, gp, a->locator()).sec) << "the plain peer's locator record";
}

/* A re-announcement of the pending peer with another locator moves its
 * authentication reader's reference only; the plain peer's stays. */
TEST_F(LocatorPingChannelPendingPeer, ItsReannouncementLeavesTheOtherPeersReference)
{
    const JIXNetioLocator other = linkwriter::socketLocator(7802);
    Announcement moved = secure;
    moved.property.metatrafficUnicastLocators.locators[0] = other;
    int reason = 0;
    EXPECT_EQ(0, PRESParticipant_assertRemoteParticipant(p, &reason, &moved.property, &gs,
                                                         &moved.property, a->worker));
    EXPECT_EQ(PRES_RETCODE_AUTHENTICATION_PENDING, reason);
    EXPECT_EQ(std::make_pair(1, 2), destinationCountOf(c, shared, a->worker));
    EXPECT_EQ(1, destinationCountOf(c, other, a->worker).first);
}

/* The pending peer re-announced without its token, with another
 * locator, is still the peer its record and security state say: pending
 * and secure-capable. The channels hold no ping destination of it (its
 * removal gives none back), so its re-announcement adds none either, nor
 * takes one that another peer holds; its removal then leaves the plain
 * peer's reference and nothing of its own. */
TEST_F(LocatorPingChannelPendingPeer, ItsReannouncementWithoutTheTokenKeepsItPending)
{
    const JIXNetioLocator other = linkwriter::socketLocator(7803);
    Announcement moved = secure;
    moved.property.identityToken = nullptr;
    moved.property.metatrafficUnicastLocators.locators[0] = other;
    int reason = 0;
    EXPECT_EQ(0, PRESParticipant_assertRemoteParticipant(p, &reason, &moved.property, &gs,
                                                         &moved.property, a->worker));
    EXPECT_EQ(PRES_RETCODE_AUTHENTICATION_PENDING, reason);
    EXPECT_EQ(std::make_pair(1, 2), destinationCountOf(c, shared, a->worker))
        << "the plain peer's reference and the authentication reader's at other";
    EXPECT_EQ(1, destinationCountOf(c, other, a->worker).first)
        << "the authentication reader moved: one reference";

    LogCapture log;
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipantWithEndpoints(p, &reason, &gs, a->worker))
        << log.text();
    a->waitForEvents();
    EXPECT_EQ(std::make_pair(1, 1), destinationCountOf(c, shared, a->worker))
        << "the plain peer keeps its reference, and nothing of the pending peer stays";
    EXPECT_EQ(0, destinationCountOf(c, other, a->worker).first);
}

/* A new peer whose announced token could not be copied into its record
 * (the security channel had no sample) has no token there: its security
 * state is that of a peer without one (denied, so pending, here), and it
 * joins the channels as such a peer, the ping channel among them, which
 * its removal then leaves; the other peers' references stay. */
TEST_F(LocatorPingChannelPendingPeer, APeerWhoseTokenWasNotKeptJoinsAsOneWithout)
{
    p->security.unauthenticatedParticipantsAllowed = 0;
    Announcement third = secure;
    const MIGRtpsGuid gt = {0x7f0000f4, 4, 4, 0};
    int reason = 0;
    {
        LogCapture quiet; /* the copy's failure and the denial */
        g_remoteParticipants.getSampleResult = 0;
        EXPECT_EQ(0, PRESParticipant_assertRemoteParticipant(p, &reason, &third.property, &gt,
                                                             &third.property, a->worker));
        g_remoteParticipants.getSampleResult = 1;
    }
    EXPECT_EQ(PRES_RETCODE_AUTHENTICATION_PENDING, reason);
    EXPECT_EQ(std::make_pair(3, 1), destinationCountOf(c, shared, a->worker))
        << "the plain peer, the pending peer's authentication reader, the third peer";

    LogCapture log;
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipantWithEndpoints(p, &reason, &gt, a->worker))
        << log.text();
    a->waitForEvents();
    EXPECT_EQ(std::make_pair(2, 1), destinationCountOf(c, shared, a->worker))
        << "the two other peers' references stay";
}

/* The reverse: a peer that announced no token (denied, so pending, with
 * unauthenticated peers refused) joined every channel, the ping channel
 * among them, as a peer without one does. Re-announced with a token and
 * another locator it is still that peer: its ping destination moves, and
 * its removal gives back the one it holds, leaving the plain peer's. */
TEST_F(LocatorPingChannelPendingPeer, ItsReannouncementWithATokenKeepsAPeerWithoutOnePinged)
{
    p->security.unauthenticatedParticipantsAllowed = 0;
    Announcement denied = plain;
    const MIGRtpsGuid gd = {0x7f0000f5, 5, 5, 0};
    int reason = 0;
    {
        LogCapture quiet; /* the denial */
        EXPECT_EQ(0, PRESParticipant_assertRemoteParticipant(p, &reason, &denied.property, &gd,
                                                             &denied.property, a->worker));
    }
    EXPECT_EQ(PRES_RETCODE_AUTHENTICATION_PENDING, reason);
    ASSERT_EQ(std::make_pair(3, 1), destinationCountOf(c, shared, a->worker));
    const JIXNetioLocator other = linkwriter::socketLocator(7804);
    Announcement moved = denied;
    moved.property.identityToken = &token;
    moved.property.metatrafficUnicastLocators.locators[0] = other;
    EXPECT_EQ(0, PRESParticipant_assertRemoteParticipant(p, &reason, &moved.property, &gd,
                                                         &moved.property, a->worker));
    EXPECT_EQ(PRES_RETCODE_AUTHENTICATION_PENDING, reason);
    EXPECT_EQ(std::make_pair(2, 2), destinationCountOf(c, shared, a->worker));
    EXPECT_EQ(1, destinationCountOf(c, other, a->worker).first) << "its ping destination moved";

    LogCapture log;
    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipantWithEndpoints(p, &reason, &gd, a->worker))
        << log.text();
    a->waitForEvents();
    EXPECT_EQ(std::make_pair(2, 1), destinationCountOf(c, shared, a->worker))
        << "the plain peer's and the pending peer's authentication reader's stay";
    EXPECT_EQ(0, destinationCountOf(c, other, a->worker).first) << "nothing of it stays";
}

/* A trust plug-in that authenticates and authorizes every peer at once,
 * handing out no handle. */
int32_t authenticatesAtOnce(PRESParticipant *, void **, void **, void **, void *, const void *,
                            void *, const void *, const MIGRtpsGuid *, const REDABuffer *)
{
    return PRES_VALIDATION_RESULT_OK;
}

/* A peer authenticated again (after its restart) keeps the ping
 * destinations it had: one reference for its own locator, which its
 * removal gives back. */
TEST_F(LocatorPingChannelTwoParticipants, ASecondAuthenticationKeepsTheDestinationsCounted)
{
    PRESLocatorPingChannel *c = open(a, ms(100000), ms(100000));
    ASSERT_NE(nullptr, c);
    PRESTrustPluginsForwarder trust = {};
    auto slot = [&trust](int n) -> PRESTrustForwardSlot & {
        return trust.slots[n - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT];
    };
    slot(PRES_TRUST_SLOT_GET_PRE_AUTHENTICATED_STATE) =
        reinterpret_cast<PRESTrustForwardSlot>(&authenticatesAtOnce);
    slot(PRES_TRUST_SLOT_VERIFY_REMOTE_TRUSTED_STATE) = reinterpret_cast<PRESTrustForwardSlot>(
        +[](PRESParticipant *, void *, void *, const PRESRemoteParticipantTrustedState *) {
            return 1;
        });
    slot(PRES_TRUST_SLOT_GET_AUTHENTICATED_STATE) = reinterpret_cast<PRESTrustForwardSlot>(
        +[](PRESParticipant *, void **, void **, void **, void **, void *, void *, void *,
            const PRESParticipantProperty *, void *, void *,
            const PRESParticipantSecurityAttributes *, const MIGRtpsGuid *) { return 1; });
    int securityChannel = 0;
    PRESParticipant *p = a->participant;
    p->property.securityEnabled = 1;
    p->security.forwarder = &trust;
    ASSERT_TRUE(PRESParticipant_setSecurityChannel(p, &securityChannel));
    const JIXNetioLocator own = linkwriter::socketLocator(7811);
    Announcement peer;
    PRESParticipantProperty &q = peer.property; /* another vendor: no service requests */
    q.discoverySettings.vendorBuiltinEndpointMask = 0x8;
    q.metatrafficUnicastLocators.count = 0;
    q.metatrafficMulticastLocators.count = 0;
    q.defaultUnicastLocators.count = 1;
    q.defaultUnicastLocators.locators[0] = own;
    q.defaultMulticastLocators.count = 0;
    int token = 0; /* any non-NULL token stands for an announced one */
    q.identityToken = &token;
    const MIGRtpsGuid g = {0x7f0000f3, 3, 3, 0};
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(p, &reason, &q, &g, &q, a->worker));
    ASSERT_EQ(std::make_pair(1, 1), destinationCountOf(c, own, a->worker));

    LogCapture log;
    PRESParticipantGenericMessage request;
    std::memset(&request, 0, sizeof request);
    request.messageIdentity.sourceGuid = {g.hostId, g.appId, g.instanceId, 0x000201c3};
    request.sourceEndpointGuid = request.messageIdentity.sourceGuid;
    PRESLoanedSampleInfo info;
    std::memset(&info, 0, sizeof info);
    int body = 0;
    PRESParticipant_processAuthRequest(p, &info, &request, &body, a->worker);
    a->waitForEvents();
    EXPECT_FALSE(log.contains("onAfterExistingRemoteParticipantAuthorized")) << log.text();
    EXPECT_EQ(std::make_pair(1, 1), destinationCountOf(c, own, a->worker));

    ASSERT_EQ(1, PRESParticipant_removeRemoteParticipantWithEndpoints(p, &reason, &g, a->worker));
    a->waitForEvents();
    EXPECT_EQ(std::make_pair(0, 0), destinationCountOf(c, own, a->worker));
    p->security.forwarder = nullptr;
}

/* A remote endpoint asserted in the service and removed again leaves the
 * destinations as they were: a reader with derived unicast locators (its
 * participant's, counted once for the participant) and a multicast
 * locator, a writer with unicast locators of its own. */
TEST_F(LocatorPingChannelTwoParticipants, ARemoteEndpointLeavesTheDestinationsAsTheyWere)
{
    PRESLocatorPingChannel *c = open(a, ms(100000), ms(100000));
    ASSERT_NE(nullptr, c);
    /* the endpoints' participant, pinged at its default unicast locator */
    const JIXNetioLocator participantLocator = linkwriter::socketLocator(7701);
    Announcement owner;
    owner.property.discoverySettings.vendorBuiltinEndpointMask = 0x8;
    owner.property.metatrafficUnicastLocators.count = 0;
    owner.property.metatrafficMulticastLocators.count = 0;
    owner.property.defaultUnicastLocators.count = 1;
    owner.property.defaultUnicastLocators.locators[0] = participantLocator;
    owner.property.defaultMulticastLocators.count = 0;
    const MIGRtpsGuid ownerPrefix = {0x7f0000e1, 3, 3, 0};
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(a->participant, &reason, &owner.property,
                                                         &ownerPrefix, &owner.property, a->worker));
    ASSERT_EQ(1, destinationCountOf(c, participantLocator, a->worker).first);
    /* a reader announcing no unicast locators: its participant's */
    PRESPsServiceRemoteReaderProperty r;
    PRESParticipant_setBuiltinRemoteReaderDefaults(&r);
    r.topic = "PingTestTopic";
    r.typeName = "PingTestType";
    r.unicastLocator.derived = 1;
    r.unicastLocator.locators.count = 0;
    r.multicastLocator.count = 1;
    r.multicastLocator.locators[0] = linkwriter::socketLocator(7702);
    PRESPsServiceRemoteWriterProperty w;
    PRESParticipant_setBuiltinRemoteWriterDefaults(&w);
    w.topic = r.topic;
    w.typeName = r.typeName;
    w.unicastLocator.derived = 0;
    w.unicastLocator.locators.count = 1;
    w.unicastLocator.locators.locators[0] = linkwriter::socketLocator(7703);
    const MIGRtpsGuid reader = {0x7f0000e1, 3, 3, 0x80000007};
    const MIGRtpsGuid writer = {0x7f0000e1, 3, 3, 0x80000002};
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_assertRemoteEndpoint(&a->service->base, &reason, &reader, &r,
                                                    a->worker));
    ASSERT_EQ(1, PRESPsService_assertRemoteEndpoint(&a->service->base, &reason, &writer, &w,
                                                    a->worker));
    EXPECT_EQ(1, destinationCountOf(c, participantLocator, a->worker).first) << "derived: no count";
    EXPECT_EQ(1, destinationCountOf(c, linkwriter::socketLocator(7702), a->worker).first);
    EXPECT_EQ(1, destinationCountOf(c, linkwriter::socketLocator(7703), a->worker).first);
    ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&a->service->base, &reason, &reader, a->worker));
    ASSERT_EQ(1, PRESPsService_removeRemoteEndpoint(&a->service->base, &reason, &writer, a->worker));
    a->waitForEvents();
    EXPECT_EQ(1, destinationCountOf(c, participantLocator, a->worker).first);
    EXPECT_EQ(0, destinationCountOf(c, linkwriter::socketLocator(7702), a->worker).first);
    EXPECT_EQ(0, destinationCountOf(c, linkwriter::socketLocator(7703), a->worker).first);
    EXPECT_FALSE(log.contains("destination")) << log.text();
}

}  // namespace
