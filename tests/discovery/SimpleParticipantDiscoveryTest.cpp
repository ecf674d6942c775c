/* The simple participant discovery plug-in on a real participant,
 * publication service and plug-in manager: creation read back (topic,
 * groups, the announcer's and the detector's settings, registration,
 * cookies, the plug-in information), the destinations and peers with
 * their reference counts, the locators discovered participants bring and
 * take away (the kind rule, shared locators, accept_unknown_peers off),
 * the schedule properties, the client endpoints of a discovery server
 * read back, an allocation-failure sweep over
 * creation, the announcements on the wire, and the detector's reports of
 * announcements sent to its own port. */
#include "presentation/CursorTestSupport.h"
#include "presentation/RemoteParticipantRemove.h"
#include "SimpleParticipantDiscoveryTestSupport.h"
#include "PluginManagerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* A property list of name/value pairs (the strings are the caller's). */
struct Properties {
    std::vector<PRESProperty> entries;
    PRESPropertyQosPolicy list = {};
    Properties(std::initializer_list<std::pair<const char *, const char *>> pairs)
    {
        for (const auto &p : pairs) {
            entries.push_back({const_cast<char *>(p.first), const_cast<char *>(p.second), 0});
        }
        list.maximum = list.length = static_cast<uint32_t>(entries.size());
        list.entries = entries.data();
    }
};

TEST_F(SimpleParticipantDiscoveryTest, CreationReadBack)
{
    const JIXNetioLocator a = loopbackAt(1, 7410), b = loopbackAt(2, 7410);
    plugin = create({a, b, a});
    ASSERT_NE(nullptr, plugin);

    int32_t total = 0;
    EXPECT_EQ(2, references(a, &total)) << "a repeated initial peer is counted";
    EXPECT_EQ(1, references(b, &total));
    EXPECT_EQ(2, total);

    /* topic and groups */
    ASSERT_NE(nullptr, plugin->participantTopic);
    EXPECT_EQ(plugin->participantTopic,
              PRESParticipant_lookupTopic(participant, "DISCParticipant", worker));
    ASSERT_NE(nullptr, plugin->writerGroup);
    ASSERT_NE(nullptr, plugin->readerGroup);
    EXPECT_EQ(0xc8u, plugin->writerGroup->guid.objectId & 0xffu);
    EXPECT_EQ(0xc9u, plugin->readerGroup->guid.objectId & 0xffu);

    /* the announcer as the service keeps it */
    const bool announcer = find<PRESPsServiceWriterRW>(
        service->writerCursor[0], DISC_SPDP_ANNOUNCER_OID, [&](const PRESPsServiceWriterRW &rw) {
            const PRESPsServiceWriterQos &q = rw.qos;
            EXPECT_NE(0u, q.flags & PRES_PS_ENDPOINT_FLAG_STATELESS);
            EXPECT_EQ(0u, q.flags & PRES_PS_ENDPOINT_FLAG_STATEFUL);
            EXPECT_EQ(0, q.reliable);
            EXPECT_EQ(1, q.durability.kind) << "transient local";
            EXPECT_EQ(2, q.liveliness.kind) << "manual by topic";
            EXPECT_EQ(2, q.liveliness.leaseDuration.sec);
            EXPECT_EQ(3, q.liveliness.assertionsPerLeaseDuration);
            EXPECT_EQ(1, q.history.depth);
            EXPECT_EQ(DISC_SPDP_DETECTOR_OID, q.stateless.pairedObjectId);
            EXPECT_EQ(settings.participantLivelinessAssertPeriod.frac,
                      q.stateless.broadcastPeriod.frac);
            EXPECT_EQ(DISC_SPDP_ANNOUNCER_OID, rw.writer.guid.objectId);
        });
    EXPECT_TRUE(announcer);
    EXPECT_EQ(6u, plugin->announcerProperty.propertyList.length) << "the six size properties";
    EXPECT_EQ(1, plugin->announcerProperty.resourceLimits.maxSamples);
    EXPECT_EQ(1, plugin->announcerProperty.resourceLimits.maxInstances);

    /* the detector */
    const bool detector = find<PRESPsServiceReaderRW>(
        service->readerCursor[0], DISC_SPDP_DETECTOR_OID, [&](const PRESPsServiceReaderRW &rw) {
            EXPECT_EQ(DISC_SPDP_DETECTOR_OID, rw.reader.guid.objectId);
        });
    EXPECT_TRUE(detector);
    EXPECT_EQ(18, plugin->detectorProperty.resourceLimits.maxSamples) << "2 x the maximum";
    EXPECT_EQ(DISC_SPDP_ANNOUNCER_OID, plugin->detectorProperty.pairedObjectId);
    EXPECT_EQ(1, plugin->detectorProperty.durability.kind) << "transient local";
    EXPECT_EQ(2, plugin->detectorProperty.liveliness.kind) << "manual by topic";
    EXPECT_TRUE(JIXNtpTime_isInfinite(plugin->detectorProperty.liveliness.leaseDuration));
    EXPECT_EQ(9, plugin->detectorProperty.resourceLimits.maxInstances);

    /* registration, cookies, information */
    EXPECT_EQ(1, DISCPluginManager_getPdpCount(manager));
    ASSERT_NE(nullptr, plugin->handle);
    EXPECT_EQ(0, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker));
    const MIGRtpsGuid own = {participant->guid.hostId, participant->guid.appId,
                             participant->guid.instanceId, 0x1c1};
    for (uint32_t i = 0; i < 2; ++i) {
        const DISCCookieValue v = DISCSimpleParticipantDiscoveryPlugin_cookieValue(plugin, i);
        EXPECT_EQ(0, std::memcmp(&v.value[0], &own, sizeof own));
        EXPECT_EQ(i, v.value[4]);
        for (int w = 5; w < 8; ++w) EXPECT_EQ(0u, v.value[w]);
        EXPECT_EQ(plugin->handle, plugin->cookies[i]._plugin);
    }
    uint32_t bits = 0;
    plugin->listener.getPluginInformation(&plugin->listener, plugin->handle, &bits, nullptr,
                                          worker);
    EXPECT_EQ(DISC_SPDP_BUILTIN_ENDPOINTS, bits);
    const DISCCookieValue zero = DISCSimpleParticipantDiscoveryPlugin_cookieValue(plugin, 0);
    const DISCCookieValue one = DISCSimpleParticipantDiscoveryPlugin_cookieValue(plugin, 1);
    EXPECT_LT(plugin->listener.compareCookies(nullptr, &zero, &one), 0);
    EXPECT_EQ(0, plugin->listener.compareCookies(nullptr, &one, &one));
}

TEST_F(SimpleParticipantDiscoveryTest, PeersCountReferencesAndRemovalIsForced)
{
    const JIXNetioLocator a = loopbackAt(1, 7410), b = loopbackAt(2, 7412), c = loopbackAt(3, 7414);
    plugin = create({a});
    ASSERT_NE(nullptr, plugin);
    struct Step {
        const char *what;
        bool add;
        std::vector<JIXNetioLocator> locators;
        int32_t a, b, c, total;
    };
    const Step steps[] = {
        {"a known peer gains a reference", true, {a}, 2, 0, 0, 1},
        {"two new peers", true, {b, c}, 2, 1, 1, 3},
        {"b once more", true, {b}, 2, 2, 1, 3},
        {"a doubly added peer goes at once", false, {a}, 0, 2, 1, 2},
        {"b and an unknown one", false, {b, a}, 0, 0, 1, 1},
        {"nothing", true, {}, 0, 0, 1, 1},
    };
    for (const Step &s : steps) {
        const auto op = s.add ? DISCSimpleParticipantDiscoveryPlugin_assertDestinations
                              : DISCSimpleParticipantDiscoveryPlugin_removeDestinations;
        EXPECT_TRUE(op(plugin, s.locators.data(), static_cast<int32_t>(s.locators.size()), worker))
            << s.what;
        int32_t total = 0;
        EXPECT_EQ(s.a, references(a, &total)) << s.what;
        EXPECT_EQ(s.b, references(b, &total)) << s.what;
        EXPECT_EQ(s.c, references(c, &total)) << s.what;
        EXPECT_EQ(s.total, total) << s.what;
    }
    const JIXNetioLocator broadcast = loopbackAt(1, 7400);
    EXPECT_TRUE(
        DISCSimpleParticipantDiscoveryPlugin_assertDomainBroadcastDestination(plugin, &broadcast,
                                                                            worker));
    EXPECT_EQ(0, std::memcmp(&broadcast, &plugin->domainBroadcastDestination, sizeof broadcast));
}

TEST_F(SimpleParticipantDiscoveryTest, ScheduleProperties)
{
    const char *onEnable = DISC_SPDP_PROPERTY_ANNOUNCEMENTS_ON_ENABLE;
    const char *send = DISC_SPDP_PROPERTY_SEND_ON_DISCOVERY;
    const char *broadcast = DISC_SPDP_PROPERTY_BROADCAST_ON_DISCOVERY;
    struct Case {
        std::vector<std::pair<const char *, const char *>> given;
        bool accepted;
        int32_t onEnable, send, broadcast;
    };
    const Case cases[] = {
        {{}, true, 5, 0, 0},
        {{{onEnable, "0"}}, true, 0, 0, 0},
        {{{onEnable, "12"}, {send, "1"}, {broadcast, "1"}}, true, 12, 1, 1},
        {{{onEnable, "-1"}}, false, 0, 0, 0},
        {{{onEnable, "2x"}}, false, 0, 0, 0},
        {{{onEnable, ""}}, false, 0, 0, 0},
        {{{onEnable, "99999999999"}}, false, 0, 0, 0},
        {{{send, "2"}}, false, 0, 0, 0},
        {{{broadcast, "yes"}}, false, 0, 0, 0},
        {{{"dds.participant.other", "7"}, {send, "0"}}, true, 5, 0, 0},
    };
    for (const Case &c : cases) {
        Properties list({});
        for (const auto &g : c.given) list.entries.push_back({const_cast<char *>(g.first),
                                                              const_cast<char *>(g.second), 0});
        list.list.maximum = list.list.length = static_cast<uint32_t>(list.entries.size());
        list.list.entries = list.entries.data();
        DISCSimpleParticipantDiscoveryPluginProperty p = DISCSimpleParticipantDiscoveryPluginProperty_default();
        p.initialParticipantAnnouncementsOnEnable = 77; /* left alone on refusal */
        LogCapture log;
        EXPECT_EQ(c.accepted ? 1 : 0,
                  DISCSimpleParticipantDiscoveryPluginProperty_fromProperties(&p, &list.list));
        if (!c.accepted) {
            EXPECT_EQ(77, p.initialParticipantAnnouncementsOnEnable);
            EXPECT_FALSE(log.text().empty());
            continue;
        }
        EXPECT_EQ(c.onEnable, p.initialParticipantAnnouncementsOnEnable);
        EXPECT_EQ(c.send, p.sendParticipantAnnouncementOnDiscovery);
        EXPECT_EQ(c.broadcast, p.broadcastParticipantAnnouncementOnDiscovery);
    }
}

/* With the client endpoints of a discovery server: the information
 * reports 0x183, both topics exist, the state writer and the proxy reader
 * are reliable, stateful and volatile in the service, sized from the
 * remote participant counts, the reader with the participant properties
 * and its listener; without them neither topic exists. */
TEST_F(SimpleParticipantDiscoveryTest, TheDiscoveryServerClientEndpointsReadBack)
{
    plugin = create({}, 1);
    ASSERT_NE(nullptr, plugin);
    EXPECT_EQ(1, plugin->hasZvdClientEndpoints);
    uint32_t bits = 0;
    plugin->listener.getPluginInformation(&plugin->listener, plugin->handle, &bits, nullptr,
                                          worker);
    EXPECT_EQ(0x183u, bits);
    EXPECT_EQ(plugin->participantStateTopic,
              PRESParticipant_lookupTopic(participant, "DISCParticipantState", worker));
    EXPECT_EQ(plugin->participantProxyTopic,
              PRESParticipant_lookupTopic(participant, "DISCParticipantProxy", worker));
    ASSERT_NE(nullptr, plugin->participantStateTopic);
    ASSERT_NE(nullptr, plugin->participantProxyTopic);
    const bool writer = find<PRESPsServiceWriterRW>(
        service->writerCursor[0], DISC_SPDP_STATE_WRITER_OID, [&](const PRESPsServiceWriterRW &rw) {
            EXPECT_NE(0u, rw.qos.flags & PRES_PS_ENDPOINT_FLAG_STATEFUL);
            EXPECT_EQ(0u, rw.qos.flags & PRES_PS_ENDPOINT_FLAG_STATELESS);
            EXPECT_EQ(1, rw.qos.reliable);
            EXPECT_EQ(0, rw.qos.durability.kind) << "volatile";
            EXPECT_EQ(1, rw.qos.history.depth);
        });
    EXPECT_TRUE(writer);
    const bool reader = find<PRESPsServiceReaderRW>(
        service->readerCursor[0], DISC_SPDP_PROXY_READER_OID, [&](const PRESPsServiceReaderRW &rw) {
            EXPECT_EQ(DISC_SPDP_PROXY_READER_OID, rw.reader.guid.objectId);
        });
    EXPECT_TRUE(reader);
    const PRESPsServiceReaderProperty &r = plugin->proxyReaderProperty;
    EXPECT_EQ(PRES_RELIABILITY_RELIABLE, r.reliability.kind);
    EXPECT_EQ(0, r.durability.kind);
    EXPECT_EQ(PRES_PS_ENDPOINT_FLAG_STATEFUL, r.flags);
    EXPECT_EQ(18, r.resourceLimits.maxSamples) << "2 x the maximum of 9";
    EXPECT_EQ(3, r.resourceLimits.initialInstances);
    EXPECT_EQ(9, r.resourceLimits.maxInstances);
    EXPECT_EQ(18, r.readerResourceLimits.maxSamplesPerRemoteWriter);
    EXPECT_EQ(18, r.readerResourceLimits.maxInfos);
    EXPECT_EQ(9, r.readerResourceLimits.maxRemoteWriters);
    EXPECT_EQ(6u, r.propertyList.length) << "the participant properties";
    EXPECT_EQ(9, plugin->stateWriterProperty.resourceLimits.maxInstances);
    EXPECT_EQ(PRES_RELIABILITY_RELIABLE, plugin->stateWriterProperty.reliability.kind);
    EXPECT_EQ(&DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable,
              plugin->proxyReaderListener.base.onDataAvailable);
    EXPECT_EQ(plugin, plugin->proxyReaderListener.plugin);
}

TEST_F(SimpleParticipantDiscoveryTest, WithoutClientEndpointsNeitherTopicExists)
{
    plugin = create();
    ASSERT_NE(nullptr, plugin);
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, "DISCParticipantState", worker));
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, "DISCParticipantProxy", worker));
    EXPECT_EQ(nullptr, plugin->proxyReader);
    EXPECT_EQ(nullptr, plugin->stateWriter);
}

/* Creation without and with the client endpoints of a discovery server,
 * with two initial peers; the sweep reaches every allocation of the
 * creation. */
TEST_F(SimpleParticipantDiscoveryTest, AllocationFailureSweepOverCreation)
{
    for (int zvd = 0; zvd < 2; ++zvd) {
        EXPECT_GT(sweepCreation(zvd ? "creation with the client endpoints"
                                    : "simple participant discovery creation",
                                {loopbackAt(1, 7410), loopbackAt(2, 7410)}, zvd),
                  0);
    }
}

/* A creation that fails leaves no registration with the manager, whose
 * next event would read the listener table in the freed record: each step
 * fails allocation N of the creation with one initial peer over a fresh
 * manager, then the local participant changes through the manager. */
TEST_F(SimpleParticipantDiscoveryTest, AFailedCreationLeavesNoRegistrationBehind)
{
    for (int zvd = 0; zvd < 2; ++zvd) {
        EXPECT_GT(sweepCreation(zvd ? "creation with the client endpoints, one peer"
                                    : "simple participant discovery creation, one peer",
                                {loopbackAt(1, 7410)}, zvd),
                  0);
    }
}

/* An announcement body with the given metatraffic lists. */
struct Announced {
    DISCBuiltinTopicParticipantParameter parameter = {};
    DISCBuiltinTopicParticipantData data = {};
    Announced(uint32_t host, std::vector<JIXNetioLocator> multicast,
              std::vector<JIXNetioLocator> unicast)
    {
        for (const JIXNetioLocator &l : multicast) {
            PRESLocatorQosPolicy &m = parameter.metatrafficMulticastLocator;
            m.locators[m.count++] = l;
        }
        for (const JIXNetioLocator &l : unicast) {
            PRESLocatorQosPolicy &u = parameter.metatrafficUnicastLocator;
            u.locators[u.count++] = l;
        }
        data.guid = {host, 2, 3, 0x1c1};
        data.parameter = &parameter;
    }
};

JIXNetioLocator ofKind(int32_t kind, uint8_t a, uint8_t d, uint32_t port)
{
    return locatorInfo(kind, a, 0, 0, d, port).locator;
}

TEST_F(SimpleParticipantDiscoveryTest, DiscoveredParticipantsBringAndTakeTheirLocators)
{
    plugin = create();
    ASSERT_NE(nullptr, plugin);
    const JIXNetioLocator multicast = ofKind(1, 239, 1, 7400);
    const JIXNetioLocator udpUnicast = ofKind(1, 127, 5, 7410);
    const JIXNetioLocator shmem = ofKind(2, 0, 5, 7410);
    Announced peer(0x51, {multicast}, {udpUnicast, shmem});

    struct Case {
        int32_t localMulticast;
        std::vector<JIXNetioLocator> expected;
    };
    const Case cases[] = {
        /* the UDPv4 unicast locator shares the multicast locator's kind */
        {1, {multicast, shmem}},
        {0, {udpUnicast, shmem}},
    };
    for (const Case &c : cases) {
        plugin->localMulticastCount = c.localMulticast;
        JIXNetioLocator out[2 * PRES_LOCATOR_LIST_MAX];
        const int32_t n = DISCSimpleParticipantDiscoveryPlugin_peerLocators(
            plugin, &peer.parameter.metatrafficMulticastLocator,
            &peer.parameter.metatrafficUnicastLocator, out);
        ASSERT_EQ(static_cast<int32_t>(c.expected.size()), n) << c.localMulticast;
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(0, std::memcmp(&c.expected[i], &out[i], sizeof out[i])) << i;
        }
    }

    /* Through the manager's slots: two peers share the multicast locator. */
    plugin->localMulticastCount = 1;
    Announced other(0x52, {multicast}, {ofKind(1, 127, 6, 7412)});
    plugin->listener.onAfterRemoteParticipantEnabled(&plugin->listener, plugin->handle, &peer.data,
                                                     nullptr, nullptr, worker);
    plugin->listener.onAfterRemoteParticipantEnabled(&plugin->listener, plugin->handle,
                                                     &other.data, nullptr, nullptr, worker);
    int32_t total = 0;
    EXPECT_EQ(2, references(multicast, &total));
    EXPECT_EQ(1, references(shmem, &total));
    EXPECT_EQ(0, references(udpUnicast, &total));
    EXPECT_EQ(2, total) << "the multicast and the shared-memory locator";
    EXPECT_TRUE(DISCSimpleParticipantDiscoveryPlugin_inDestinationList(plugin, &other.parameter,
                                                                        worker));
    plugin->listener.onBeforeRemoteParticipantRemoved(
        &plugin->listener, plugin->handle, &peer.data.guid,
        &peer.parameter.metatrafficMulticastLocator, &peer.parameter.metatrafficUnicastLocator,
        nullptr, worker);
    EXPECT_EQ(1, references(multicast, &total)) << "the other peer still uses it";
    EXPECT_EQ(0, references(shmem, &total));
    EXPECT_EQ(1, total);
}

/* A participant whose locators changed (slot 5, which the manager hands
 * the previous lists): its previous locator goes unless another peer
 * shares it, and its new one, as the presentation participant now holds
 * it, comes. */
TEST_F(SimpleParticipantDiscoveryTest, AChangedParticipantMovesItsLocators)
{
    plugin = create();
    ASSERT_NE(nullptr, plugin);
    const JIXNetioLocator before = ofKind(1, 127, 7, 7460), after = ofKind(1, 127, 7, 7462);
    const JIXNetioLocator shared = ofKind(1, 127, 8, 7464);
    Announced previous(0x53, {}, {before, shared});
    Announced neighbour(0x54, {}, {shared});
    for (Announced *a : {&previous, &neighbour}) {
        plugin->listener.onAfterRemoteParticipantEnabled(&plugin->listener, plugin->handle,
                                                         &a->data, nullptr, nullptr, worker);
    }
    int32_t total = 0;
    ASSERT_EQ(1, references(before, &total));
    ASSERT_EQ(2, references(shared, &total));

    /* the presentation participant holds the new announcement */
    PRESParticipantProperty now = PRESParticipantProperty_default();
    now.metatrafficUnicastLocators.count = 1;
    now.metatrafficUnicastLocators.locators[0] = after;
    now.metatrafficMulticastLocators.count = 0;
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &now,
                                                         &previous.data.guid, &now, worker));
    plugin->listener.onAfterRemoteParticipantChanged(&plugin->listener, plugin->handle,
                                                     &previous.data, nullptr, nullptr, worker);
    EXPECT_EQ(0, references(before, &total));
    EXPECT_EQ(1, references(shared, &total)) << "the neighbour still uses it";
    EXPECT_EQ(1, references(after, &total));
    EXPECT_EQ(2, total);
}

TEST_F(SimpleParticipantDiscoveryTest, WithoutUnknownPeersOnlyConfiguredPeersCount)
{
    settings.acceptUnknownPeers = 0;
    const JIXNetioLocator configured = loopbackAt(7, 7410);
    plugin = create({configured});
    ASSERT_NE(nullptr, plugin);
    Announced stranger(0x61, {}, {loopbackAt(8, 7410)});
    Announced known(0x62, {}, {loopbackAt(9, 7410), configured});
    EXPECT_FALSE(DISCSimpleParticipantDiscoveryPlugin_inDestinationList(plugin, &stranger.parameter,
                                                                         worker));
    EXPECT_TRUE(DISCSimpleParticipantDiscoveryPlugin_inDestinationList(plugin, &known.parameter,
                                                                        worker));
    /* an accepted one adds nothing, and its removal takes nothing */
    plugin->listener.onAfterRemoteParticipantEnabled(&plugin->listener, plugin->handle, &known.data,
                                                     nullptr, nullptr, worker);
    int32_t total = 0;
    EXPECT_EQ(1, references(configured, &total));
    EXPECT_EQ(1, total);
    plugin->listener.onBeforeRemoteParticipantRemoved(
        &plugin->listener, plugin->handle, &known.data.guid,
        &known.parameter.metatrafficMulticastLocator, &known.parameter.metatrafficUnicastLocator,
        nullptr, worker);
    EXPECT_EQ(1, references(configured, &total));
}


/* The enable write at once, then the resends each within [min, max] of
 * the previous one, then only the assert period; the announcement decodes
 * with the participant plug-in (the own GUID, the lease patched in) and in
 * tshark without a malformed packet or an expert note. */
TEST_F(SimpleParticipantAnnouncementTest, EnableWriteResendsThenTheAssertPeriod)
{
    TimedSocket peer;
    ASSERT_GE(peer.fd, 0);
    plugin = create({loopbackAt(1, peer.port)});
    ASSERT_NE(nullptr, plugin);
    LogCapture log;
    enablePlugin();
    ASSERT_EQ(1, plugin->enabled) << log.text();
    EXPECT_EQ(2, body.leaseDuration.sec) << "the lease goes into the given announcement";

    const Datagrams got = announcements(peer.collect(std::chrono::milliseconds(1400)));
    ASSERT_GE(got.size(), 5u) << log.text();
    EXPECT_LT(jixtest::msBetween(enabledAt, got[0].at), 250.0) << "the enable write";
    for (size_t i = 1; i <= 3; ++i) {
        const double gap = jixtest::msBetween(got[i - 1].at, got[i].at);
        EXPECT_GE(gap, 55.0) << "resend " << i;
        EXPECT_LE(gap, 120.0 + 250.0) << "resend " << i; /* room for a loaded machine */
    }
    for (size_t i = 4; i < got.size(); ++i) {
        /* a late delivery of the previous one shortens this gap: the bound
         * keeps well clear of the resends' 120 ms */
        const double gap = jixtest::msBetween(got[i - 1].at, got[i].at);
        EXPECT_GE(gap, 300.0 - 100.0) << "periodic " << i;
        EXPECT_LE(gap, 500.0 + 250.0) << "periodic " << i;
    }
    EXPECT_LE(got.size(), 7u) << "three resends and the periodic ones only";

    /* the participant plug-in reads back what was sent */
    const std::string payload = dataPayloads(got[0].octets).front();
    DISCBuiltinTopicParticipantData readHead = {};
    DISCBuiltinTopicParticipantParameter readBody;
    readHead.parameter = &readBody;
    void *sample = &readHead;
    int drop = 0;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, const_cast<char *>(payload.data()),
                              static_cast<int>(payload.size()));
    ASSERT_EQ(1, DISCBuiltinTopicParticipantDataPlugin_deserialize(nullptr, &sample, &drop,
                                                                   &stream, 1, 1, nullptr));
    EXPECT_EQ(0, std::memcmp(&readHead.guid, &plugin->ownGuid, sizeof readHead.guid));
    EXPECT_EQ(2, readBody.leaseDuration.sec);
    EXPECT_EQ(DISC_SPDP_BUILTIN_ENDPOINTS, readBody.builtinEndpointMask);

    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    std::vector<std::string> octets;
    for (const TimedSocket::Datagram &d : got) octets.push_back(d.octets);
    const std::string path =
        ::testing::TempDir() + "spdp-enable-" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(pcapWriteDatagrams(path, octets, static_cast<uint16_t>(peer.port)));
    int status = -1;
    const std::string bad = tsharkRun(path, "-Y '_ws.malformed || _ws.expert'", &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("", bad);
    const std::string lease = tsharkRun(path, "-Y rtps -T fields -e rtps.param.id", &status);
    EXPECT_NE(std::string::npos, lease.find("0x0002")) << lease; /* the lease */
    EXPECT_NE(std::string::npos, lease.find("0x0050")) << lease; /* the GUID */
    std::remove(path.c_str());
}

/* "0" on enable: the enable write alone until the assert period. A new
 * peer re-announces on the initial schedule; a known one does not. */
TEST_F(SimpleParticipantAnnouncementTest, ZeroOnEnableAndNewPeersReannounce)
{
    settings.initialParticipantAnnouncementsOnEnable = 0;
    TimedSocket first, second;
    ASSERT_GE(first.fd, 0);
    ASSERT_GE(second.fd, 0);
    plugin = create({loopbackAt(1, first.port)});
    ASSERT_NE(nullptr, plugin);
    LogCapture log;
    enablePlugin();
    ASSERT_EQ(1, plugin->enabled) << log.text();
    EXPECT_EQ(1u, announcements(first.collect(std::chrono::milliseconds(400))).size())
        << "one write";

    /* a known peer: a reference more, no announcement before the period */
    const JIXNetioLocator known = loopbackAt(1, first.port);
    first.collect(std::chrono::milliseconds(150)); /* past the periodic one */
    ASSERT_TRUE(DISCSimpleParticipantDiscoveryPlugin_assertDestinations(plugin, &known, 1, worker));
    const Datagrams quiet = announcements(first.collect(std::chrono::milliseconds(300)));
    EXPECT_TRUE(quiet.empty()) << quiet.size();

    /* a new peer: both get the initial schedule again (two resends) */
    const JIXNetioLocator added = loopbackAt(1, second.port);
    const auto asked = jixtest::SteadyClock::now();
    ASSERT_TRUE(DISCSimpleParticipantDiscoveryPlugin_assertDestinations(plugin, &added, 1, worker));
    const Datagrams got = announcements(second.collect(std::chrono::milliseconds(600)));
    ASSERT_GE(got.size(), 2u) << log.text();
    EXPECT_GE(jixtest::msBetween(asked, got[0].at), 55.0);
    EXPECT_LE(jixtest::msBetween(asked, got[1].at), 2 * 120.0 + 250.0);
}


/* A domain broadcast destination given before enable: nothing goes there
 * until the enable, then the announcement at once and every domain
 * announcement period; another destination replaces it (the first hears
 * nothing more). With a period of 0 nothing goes there at all. */
TEST_F(SimpleParticipantAnnouncementTest, TheDomainBroadcastDestinationHasItsOwnPeriod)
{
    settings.domainAnnouncementPeriod = millis(200);
    settings.participantLivelinessAssertPeriod = {30, 0};
    TimedSocket peer, broadcast, moved;
    ASSERT_GE(peer.fd, 0);
    ASSERT_GE(broadcast.fd, 0);
    ASSERT_GE(moved.fd, 0);
    plugin = create({loopbackAt(1, peer.port)});
    ASSERT_NE(nullptr, plugin);
    LogCapture log;
    const JIXNetioLocator first = loopbackAt(1, broadcast.port);
    ASSERT_TRUE(
        DISCSimpleParticipantDiscoveryPlugin_assertDomainBroadcastDestination(plugin, &first, worker));
    EXPECT_TRUE(announcements(broadcast.collect(std::chrono::milliseconds(300))).empty())
        << "nothing before the enable";
    enablePlugin();
    ASSERT_EQ(1, plugin->enabled) << log.text();
    const Datagrams got = announcements(broadcast.collect(std::chrono::milliseconds(1300)));
    ASSERT_GE(got.size(), 4u) << log.text();
    EXPECT_LT(jixtest::msBetween(enabledAt, got[0].at), 250.0) << "the first at once";
    for (size_t i = 1; i < got.size(); ++i) {
        const double gap = jixtest::msBetween(got[i - 1].at, got[i].at);
        EXPECT_GE(gap, 150.0) << "broadcast " << i;
        EXPECT_LE(gap, 200.0 + 250.0) << "broadcast " << i;
    }
    EXPECT_LE(got.size(), 8u) << "the domain period alone";
    const uint32_t prefix[3] = {htonl(plugin->ownGuid.hostId), htonl(plugin->ownGuid.appId),
                                htonl(plugin->ownGuid.instanceId)};
    EXPECT_EQ(0, std::memcmp(prefix, got[0].octets.data() + 8, 12)) << "the own announcement";
    EXPECT_EQ(0, got[0].octets.compare(0, 4, "RTPX")) << "the extended header";

    const JIXNetioLocator second = loopbackAt(1, moved.port);
    ASSERT_TRUE(DISCSimpleParticipantDiscoveryPlugin_assertDomainBroadcastDestination(
        plugin, &second, worker));
    broadcast.collect(std::chrono::milliseconds(150)); /* what was on its way */
    EXPECT_GE(announcements(moved.collect(std::chrono::milliseconds(700))).size(), 3u);
    EXPECT_TRUE(announcements(broadcast.collect(std::chrono::milliseconds(100))).empty())
        << "replaced";
    EXPECT_EQ(std::string::npos, log.text().find("!set")) << log.text();
}

TEST_F(SimpleParticipantAnnouncementTest, ADomainPeriodOfZeroSendsNoDomainBroadcast)
{
    settings.domainAnnouncementPeriod = {0, 0};
    TimedSocket peer, broadcast;
    ASSERT_GE(peer.fd, 0);
    ASSERT_GE(broadcast.fd, 0);
    plugin = create({loopbackAt(1, peer.port)});
    ASSERT_NE(nullptr, plugin);
    const JIXNetioLocator at = loopbackAt(1, broadcast.port);
    enablePlugin();
    ASSERT_EQ(1, plugin->enabled);
    ASSERT_TRUE(
        DISCSimpleParticipantDiscoveryPlugin_assertDomainBroadcastDestination(plugin, &at, worker));
    EXPECT_TRUE(announcements(broadcast.collect(std::chrono::milliseconds(700))).empty());
    EXPECT_FALSE(announcements(peer.collect(std::chrono::milliseconds(100))).empty())
        << "the peers still hear it";
}

/* The detector's callback is installed at creation; before the plug-in
 * is enabled it takes nothing and warns. */
TEST_F(SimpleParticipantDiscoveryTest, TheDetectorWaitsForTheEnable)
{
    plugin = create();
    ASSERT_NE(nullptr, plugin);
    EXPECT_EQ(&DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable,
              plugin->detectorListener.base.onDataAvailable);
    EXPECT_EQ(plugin, plugin->detectorListener.plugin);
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
    LogCapture log;
    DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable(
        &plugin->detectorListener.base, plugin->detector, worker);
    DISCLog_g_instrumentationMask = saved;
    EXPECT_NE(std::string::npos, log.text().find("plugin not enabled")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("!take")) << log.text();
}

/* A participant's first announcement, arriving on the detector's own
 * port with only the unknown-writer registration in place, is reported
 * with its announcer; the own participant's announcement is skipped. */
TEST_F(SimpleParticipantDetectionTest, ANewParticipantIsReportedAndTheOwnIsSkipped)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));

    const MIGRtpsGuid &other = other_;
    jixtest::sendToLoopback(port, announcementMessage(other, 1, announcementOf(other, domain, 7411)));
    EXPECT_TRUE(settles(1, other, true)) << log.text();

    const MIGRtpsGuid own = {plugin->ownGuid.hostId, plugin->ownGuid.appId,
                             plugin->ownGuid.instanceId, 0};
    jixtest::sendToLoopback(port, announcementMessage(own, 9, announcementOf(own, domain, 7413)));
    usleep(300000);
    EXPECT_EQ(1, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker));
    EXPECT_FALSE(hasRemoteAnnouncer(own));
}

/* A discovery server (endpoint bits 0x40 and 0x200) announcing to a
 * plug-in without the client endpoints of such a server is ignored with
 * its warning: not reported, no announcer; a plain participant still is. */
TEST_F(SimpleParticipantDetectionTest, ADiscoveryServerIsIgnoredWithoutClientEndpoints)
{
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE | JIX_LOG_BIT_WARN;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    const MIGRtpsGuid server = {0x0a0b0c2a, 2, 3, 0}, plain = {0x0a0b0c2b, 2, 3, 0};
    jixtest::sendToLoopback(port, announcementMessage(server, 1,
                                                      announcementOf(server, domain, 7441,
                                                                     MIG_RTPS_VENDOR_ID,
                                                                     kServerEndpoints)));
    jixtest::sendToLoopback(port, announcementMessage(plain, 1, announcementOf(plain, domain, 7443)));
    EXPECT_TRUE(settles(1, plain, true)) << log.text();
    EXPECT_FALSE(hasRemoteAnnouncer(server));
    EXPECT_NE(std::string::npos,
              debugText(log).find("SPDP-only mode, ignored PA server participant: host=0x0A0B0C2A"))
        << debugText(log);
    EXPECT_EQ(std::string::npos, debugText(log).find("discovered new participant: host=0x0A0B0C2A"));
    DISCLog_g_instrumentationMask = saved;
}

/* In the mode where only a discovery server is wanted, a participant that
 * is not one is ignored with its warning; a server is still refused here,
 * for want of the client endpoints. */
TEST_F(SimpleParticipantDetectionTest, TheServerOnlyModeIgnoresPlainParticipants)
{
    settings.zvdOnly = 1;
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE | JIX_LOG_BIT_WARN;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    const MIGRtpsGuid server = {0x0a0b0c3a, 2, 3, 0}, plain = {0x0a0b0c3b, 2, 3, 0};
    jixtest::sendToLoopback(port, announcementMessage(plain, 1, announcementOf(plain, domain, 7445)));
    jixtest::sendToLoopback(port, announcementMessage(server, 1,
                                                      announcementOf(server, domain, 7447,
                                                                     MIG_RTPS_VENDOR_ID,
                                                                     kServerEndpoints)));
    EXPECT_TRUE(twodiscovery::within(2000, [&] {
        const std::string t = debugText(log);
        return t.find("PA-only mode, ignored discovered participant: host=0x0A0B0C3B") !=
                   std::string::npos &&
               t.find("SPDP-only mode, ignored PA server participant: host=0x0A0B0C3A") !=
                   std::string::npos;
    })) << debugText(log);
    EXPECT_EQ(0, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker));
    EXPECT_FALSE(hasRemoteAnnouncer(plain));
    EXPECT_FALSE(hasRemoteAnnouncer(server));
    DISCLog_g_instrumentationMask = saved;
}

/* With accept_unknown_peers off, a participant is ignored until a peer is
 * configured on its locator; its next announcement (a modified one for
 * the reader) is then accepted and asserts its announcer, so its lease
 * can lapse. */
TEST_F(SimpleParticipantDetectionTest, ARefusedParticipantAcceptedLaterGetsItsAnnouncer)
{
    settings.acceptUnknownPeers = 0;
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE | JIX_LOG_BIT_WARN;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));

    const MIGRtpsGuid other = {0x0a0b0c0f, 2, 3, 0};
    jixtest::sendToLoopback(port, announcementMessage(other, 1, announcementOf(other, domain, 7421)));
    usleep(300000);
    EXPECT_EQ(0, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker));
    EXPECT_FALSE(hasRemoteAnnouncer(other));
    /* refused silently: neither discovered nor ignored */
    EXPECT_EQ(std::string::npos, debugText(log).find("participant: host=0x0A0B0C0F")) << debugText(log);

    const JIXNetioLocator peer = loopbackAt(1, 7421);
    ASSERT_TRUE(DISCSimpleParticipantDiscoveryPlugin_assertDestinations(plugin, &peer, 1, worker));
    jixtest::sendToLoopback(port, announcementMessage(other, 2, announcementOf(other, domain, 7421)));
    EXPECT_TRUE(settles(1, other, true)) << log.text();
    EXPECT_NE(std::string::npos, debugText(log).find("participant: host=0x0A0B0C0F")) << debugText(log);
    DISCLog_g_instrumentationMask = saved;
}
/* A modified announcement of a participant whose announcer the service
 * holds does not assert that announcer again: its locator stays the one
 * first announced, while the participant's record moves to the new one. */
TEST_F(SimpleParticipantDetectionTest, AModifiedAnnouncementLeavesAHeldAnnouncerAsItIs)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    const MIGRtpsGuid other = {0x0a0b0c1f, 2, 3, 0};
    /* the announcer's first unicast port (0: not held) */
    const auto announcerPort = [&] {
        uint32_t found = 0;
        REDACursor *c = PRESTest_startCursor(service->remoteWriterCursor[0], "t", worker);
        if (c == nullptr) return found;
        const MIGRtpsGuid key = {other.hostId, other.appId, other.instanceId,
                                 DISC_SPDP_ANNOUNCER_OID};
        if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            const auto *rw = static_cast<const PRESPsServiceRemoteWriterRW *>(
                REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw != nullptr) {
                if (rw->unicastLocator.locators.count > 0) {
                    found = rw->unicastLocator.locators.locators[0].port;
                }
                REDACursor_finishReadWriteArea(c);
            }
        }
        REDACursor_finish(c);
        return found;
    };
    const auto participantPort = [&] {
        PRESParticipantProperty q = PRESParticipantProperty_default();
        const MIGRtpsGuid g = {other.hostId, other.appId, other.instanceId, 0x1c1};
        if (!PRESParticipant_getRemoteParticipantProperty(participant, &q, &g, worker) ||
            q.metatrafficUnicastLocators.count < 1) {
            return 0u;
        }
        return q.metatrafficUnicastLocators.locators[0].port;
    };
    jixtest::sendToLoopback(port, announcementMessage(other, 1, announcementOf(other, domain, 7431)));
    ASSERT_TRUE(settles(1, other, true)) << log.text();
    EXPECT_EQ(7431u, announcerPort());
    jixtest::sendToLoopback(port, announcementMessage(other, 2, announcementOf(other, domain, 7433)));
    EXPECT_TRUE(twodiscovery::within(2000, [&] { return participantPort() == 7433u; }))
        << log.text();
    EXPECT_EQ(7431u, announcerPort()) << "asserted again";
    EXPECT_EQ(1, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker));
}

/* The domain rule: a participant announcing another domain (7) is
 * neither accepted nor reported as ignored; one announcing any domain
 * (-1) or the own one is accepted with its announcer. The domain is a
 * parameter of this implementation's own: another vendor's announcement
 * does not carry it and counts as any domain. */
TEST_F(SimpleParticipantDetectionTest, AnotherDomainIsRefusedAndAnyDomainAccepted)
{
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    ASSERT_NE(7, domain);
    struct Case {
        int32_t domain;
        uint16_t vendor;
        bool accepted;
    };
    const Case cases[] = {
        {7, MIG_RTPS_VENDOR_ID, false},
        {-1, MIG_RTPS_VENDOR_ID, true},
        {domain, MIG_RTPS_VENDOR_ID, true},
        {7, 0x0102, true},
    };
    int32_t expected = 0;
    uint32_t host = 0x0a0b0c20;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "domain " << c.domain << " vendor " << c.vendor);
        log.clear();
        const MIGRtpsGuid prefix = {++host, 2, 3, 0};
        jixtest::sendToLoopback(
            port, announcementMessage(prefix, 1, announcementOf(prefix, c.domain, 7431, c.vendor)));
        char status[64];
        std::snprintf(status, sizeof status, "discovered new participant: host=0x%08X", host);
        if (c.accepted) {
            EXPECT_TRUE(settles(++expected, prefix, true)) << log.text();
        } else {
            usleep(300000);
            EXPECT_EQ(expected,
                      DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker));
            EXPECT_FALSE(hasRemoteAnnouncer(prefix));
            EXPECT_EQ(std::string::npos, debugText(log).find("ignored remote participant"))
                << debugText(log);
        }
        /* the status line of the report, accepted or not */
        EXPECT_NE(std::string::npos, debugText(log).find(status)) << debugText(log);
    }
    DISCLog_g_instrumentationMask = saved;
}

/* The source timestamp's nanoseconds become the reported fraction
 * (n x 2^32 / 10^9, rounded down, as the 64-bit product computes it). */
TEST(SimpleParticipantDetectionTime, NanosecondsBecomeTheFraction)
{
    const struct {
        uint32_t nanosec, fraction;
    } cases[] = {{0u, 0u}, {1u, 4u}, {500000000u, 0x7FFFFFFFu}, {999999999u, 0xFFFFFFFBu}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.fraction, DISCSimpleDiscoveryPlugin_nanosecToFrac(c.nanosec)) << c.nanosec;
    }
}

/* A discovered participant's locator becomes a destination the announcer
 * sends to: the periodic announcement reaches it, without a failure. */
TEST_F(SimpleParticipantDetectionTest, ADiscoveredParticipantIsAnnouncedTo)
{
    TimedSocket remote;
    ASSERT_GE(remote.fd, 0);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));

    const MIGRtpsGuid other = {0x0a0b0c13, 2, 3, 0};
    jixtest::sendToLoopback(port,
                            announcementMessage(other, 1, announcementOf(other, domain, remote.port)));
    ASSERT_TRUE(settles(1, other, true)) << log.text();
    int32_t total = 0;
    EXPECT_EQ(1, references(loopbackAt(1, remote.port), &total));
    EXPECT_FALSE(announcements(remote.collect(std::chrono::milliseconds(900))).empty())
        << "the assert period reaches the discovered participant\n"
        << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("!set writer property")) << log.text();
}

/* The status lines of a peer's arrival name it: the peer a discovered
 * participant brings by its GUID prefix, the re-announcement (after a
 * discovery and after a new peer given by the application) by the own
 * GUID, each followed by its time. */
TEST_F(SimpleParticipantDetectionTest, PeerStatusLinesNameTheirParticipants)
{
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    const std::string self = std::string("re-announcing participant self: ") +
                             DISCGuidText(&plugin->ownGuid).text + "\n";
    /* whether text has the re-announcement from from on, with the time on
     * the next line */
    const auto reannounced = [&](const std::string &text, size_t from) {
        const size_t at = text.find(self, from);
        if (at == std::string::npos) return false;
        const size_t next = at + self.size();
        return text.substr(next, text.find('\n', next) - next).find("at {") != std::string::npos;
    };

    const MIGRtpsGuid other = {0x0a0b0c16, 2, 3, 0};
    jixtest::sendToLoopback(port,
                            announcementMessage(other, 1, announcementOf(other, domain, 7463)));
    ASSERT_TRUE(settles(1, other, true)) << log.text();
    EXPECT_NE(std::string::npos,
              debugText(log).find("adding peer participant: host=0x0A0B0C16, app=0x00000002, "
                                  "instance=0x00000003\n"))
        << debugText(log);
    EXPECT_TRUE(reannounced(log.text(), 0)) << log.text();

    const size_t before = log.text().size();
    const JIXNetioLocator peer = loopbackAt(1, 7465);
    ASSERT_TRUE(DISCSimpleParticipantDiscoveryPlugin_assertDestinations(plugin, &peer, 1, worker));
    EXPECT_TRUE(reannounced(log.text(), before)) << log.text().substr(before);
    DISCLog_g_instrumentationMask = saved;
}

/* Only the newest sample of a participant in a collection decides: a
 * disposed one with a newer sample of it after it (sample rank above 0)
 * is passed over. The detector keeps one sample a participant, so the
 * collection comes from a reader of the same announcements keeping two,
 * to which an alive announcement and then a disposal are sent, and is
 * handed to the detector's callback: the alive sample, now of a disposed
 * instance, ranks 1 and is passed over; the disposal decides, once. */
TEST_F(SimpleParticipantDetectionTest, OnlyTheNewestSampleOfAParticipantDecides)
{
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    constexpr uint32_t kKeeper = 0x00ff00c7u;
    PRESPsServiceReaderProperty keeping = plugin->detectorProperty;
    keeping.history.depth = 2;
    keeping.resourceLimits.maxSamplesPerInstance = 2;
    int reason = 0;
    auto *keeper = reinterpret_cast<PRESPsReader *>(PRESParticipant_createLocalEndpoint(
        participant, &reason, nullptr, plugin->readerGroup, plugin->participantTopic, kKeeper,
        &keeping, nullptr, 0, worker));
    ASSERT_NE(nullptr, keeper) << reason;
    ASSERT_EQ(1, enableEndpoint(reinterpret_cast<PRESLocalEndpoint *>(keeper)));

    const MIGRtpsGuid other = {0x0a0b0c15, 2, 3, 0};
    jixtest::sendToLoopback(port,
                            announcementMessage(other, 1, announcementOf(other, domain, 7451), kKeeper));
    jixtest::sendToLoopback(port, announcementMessage(other, 2, std::string(), kKeeper));
    /* both samples in the keeper, read (not taken) */
    int32_t kept = 0;
    ASSERT_TRUE(twodiscovery::within(1000, [&] {
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t n = 0, ni = 0, why = 0;
        if (!PRESPsReader_read(keeper, &why, &samples, &n, &infos, &ni, -1, -1, -1, -1, worker)) {
            return false;
        }
        kept = n;
        if (n > 0 || ni > 0) PRESPsReader_finish(keeper, samples, n, infos, ni, 1, worker);
        return kept == 2;
    })) << kept;

    const std::string line = "discovered disposed participant: host=0x0A0B0C15";
    const size_t before = debugText(log).size();
    DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable(&plugin->detectorListener.base,
                                                                        keeper, worker);
    const std::string after = debugText(log).substr(before);
    const size_t first = after.find(line);
    EXPECT_NE(std::string::npos, first) << after;
    EXPECT_EQ(std::string::npos, after.find(line, first + 1)) << "acted on twice\n" << after;
    EXPECT_EQ(std::string::npos, log.text().find("!remove")) << log.text();
    DISCLog_g_instrumentationMask = saved;
}

/* A disposal takes the participant, its announcer and its locator away
 * within 1 s, without a lock-order complaint on the way. */
TEST_F(SimpleParticipantDetectionTest, ADisposalTakesTheParticipantAndItsLocatorAway)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));

    const MIGRtpsGuid other = {0x0a0b0c14, 2, 3, 0};
    const JIXNetioLocator at = loopbackAt(1, 7441);
    jixtest::sendToLoopback(port, announcementMessage(other, 1, announcementOf(other, domain, 7441)));
    ASSERT_TRUE(settles(1, other, true)) << log.text();
    int32_t total = 0;
    EXPECT_EQ(1, references(at, &total));

    jixtest::sendToLoopback(port, announcementMessage(other, 2, std::string()));
    EXPECT_TRUE(settles(0, other, false)) << log.text();
    EXPECT_EQ(0, references(at, &total));
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
}

/* A participant of the domain with the simple discovery endpoints and its
 * metatraffic at one locator, as a participant plug-in asserts it from an
 * announcement received: its data and parameters, and its origin. */
struct AssertedParticipant {
    AssertedParticipant(const MIGRtpsGuid &guid, int32_t domain, const JIXNetioLocator &metatraffic)
    {
        data.parameter = &body;
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&data);
        data.guid = guid;
        body.domainId = domain;
        body.builtinEndpointMask = DISC_SPDP_BUILTIN_ENDPOINTS;
        body.metatrafficUnicastLocator.count = 1;
        body.metatrafficUnicastLocator.locators[0] = metatraffic;
        origin.kind = 2;
        origin.announced = 1;
    }
    AssertedParticipant(const AssertedParticipant &) = delete;
    AssertedParticipant &operator=(const AssertedParticipant &) = delete;

    DISCBuiltinTopicParticipantData data = {};
    DISCBuiltinTopicParticipantParameter body;
    DISCParticipantOrigin origin = {};
};

/* A participant the manager tells of again without a change of its
 * locators (its announcement word changed, or another participant plug-in
 * asserts it too) brings no second reference of them: its removal takes
 * them away, as it does after one announcement. */
TEST_F(SimpleParticipantDetectionTest, AReannouncedParticipantLeavesNoLocatorBehind)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    const JIXNetioLocator at = loopbackAt(1, 7481);
    AssertedParticipant asserted({0x0a0b0c16, 2, 3, 0x1c1}, domain, at);
    DISCBuiltinTopicParticipantData &data = asserted.data;
    DISCBuiltinTopicParticipantParameter &body = asserted.body;
    DISCParticipantOrigin &origin = asserted.origin;
    int32_t total = 0;
    for (uint32_t word : {0u, 1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "word " << word);
        body.reservedVendorValue = word;
        int reason = 0;
        int32_t notAccepted = -1;
        ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                         plugin->handle, &reason, &notAccepted, &data, nullptr, &plugin->cookies[0],
                         &origin, worker))
            << log.text();
        ASSERT_EQ(0, notAccepted);
        EXPECT_EQ(1, references(at, &total));
    }
    const RecordingPluginProperty other = RecordingPlugin_property("other");
    DISCParticipantDiscoveryPlugin *second = DISCPluginManager_registerParticipantDiscoveryPlugin(
        manager, RecordingPlugin_pdpListener(), &other, worker);
    ASSERT_NE(nullptr, second);
    int32_t notAccepted = -1;
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                     second, nullptr, &notAccepted, &data, nullptr, nullptr, &origin, worker))
        << log.text();
    ASSERT_EQ(0, notAccepted);
    EXPECT_EQ(1, references(at, &total)) << "asserted by a second plug-in";
    g_calls.take();
    int reason = 0;
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(plugin->handle, &reason,
                                                                        &data.guid, nullptr,
                                                                        &origin, worker))
        << log.text();
    EXPECT_EQ(0, references(at, &total)) << "a gone participant is still announced to";
}

int refuseRemoteEndpoint(PRESService *, int *reason, const void *, const void *, REDAWorker *)
{
    if (reason != nullptr) *reason = PRES_RETCODE_ERROR;
    return 0;
}

/* A participant of this vendor that moves its metatraffic locator in an
 * announcement whose builtin channels the service refuses (the presentation
 * participant takes the move, and the assertion fails) is announced to at
 * its new locator, not its old one, and its removal leaves neither behind. */
TEST_F(SimpleParticipantDetectionTest, AMoveWhoseAssertionFailsLeavesNoLocatorBehind)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    const JIXNetioLocator first = loopbackAt(1, 7491), moved = loopbackAt(1, 7493);
    AssertedParticipant asserted({0x0a0b0c19, 2, 3, 0x1c1}, domain, first);
    DISCBuiltinTopicParticipantData &data = asserted.data;
    DISCBuiltinTopicParticipantParameter &body = asserted.body;
    DISCParticipantOrigin &origin = asserted.origin;
    body.vendorId = MIG_RTPS_VENDOR_ID;
    const auto assertIt = [&] {
        int32_t notAccepted = -1;
        return DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
            plugin->handle, nullptr, &notAccepted, &data, nullptr, &plugin->cookies[0], &origin,
            worker);
    };
    int32_t total = 0;
    ASSERT_EQ(1, assertIt()) << log.text();
    ASSERT_EQ(1, references(first, &total));
    const PRESServiceUntypedSlot accept = service->base.assertRemoteEndpoint;
    service->base.assertRemoteEndpoint =
        reinterpret_cast<PRESServiceUntypedSlot>(refuseRemoteEndpoint);
    body.metatrafficUnicastLocator.locators[0] = moved;
    EXPECT_EQ(0, assertIt());
    service->base.assertRemoteEndpoint = accept;
    EXPECT_EQ(0, references(first, &total)) << "announced to where it was";
    EXPECT_EQ(1, references(moved, &total)) << "not announced to where it is";
    ASSERT_EQ(1, assertIt()) << log.text();
    EXPECT_EQ(0, references(first, &total));
    EXPECT_EQ(1, references(moved, &total));
    ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                     plugin->handle, nullptr, &data.guid, nullptr, &origin, worker))
        << log.text();
    EXPECT_EQ(0, references(first, &total)) << "a gone participant is still announced to";
    EXPECT_EQ(0, references(moved, &total)) << "a gone participant is still announced to";
}

/* A participant of this vendor whose first announcement the service
 * refuses (its builtin channels), which the presentation participant keeps
 * all the same, counts its locator among the destinations: its removal,
 * by its disposal, by the presentation participant itself (the purge) or
 * with a locator of its, takes that reference away and leaves the one of
 * a configured peer at the same locator where it is. */
TEST_F(SimpleParticipantDetectionTest, ARefusedParticipantsRemovalLeavesAConfiguredPeer)
{
    enum class Removal { Disposal, Presentation, Locator };
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    const JIXNetioLocator configured = loopbackAt(1, 7495);
    ASSERT_EQ(
        1, DISCSimpleParticipantDiscoveryPlugin_assertDestinations(plugin, &configured, 1, worker));
    uint32_t host = 0x0a0b0c30;
    uint32_t defaultPort = 7501;
    for (Removal removal : {Removal::Disposal, Removal::Presentation, Removal::Locator}) {
        SCOPED_TRACE(removal == Removal::Disposal       ? "disposal"
                     : removal == Removal::Presentation ? "presentation participant"
                                                        : "locator");
        AssertedParticipant asserted({++host, 2, 3, 0x1c1}, domain, configured);
        DISCBuiltinTopicParticipantData &data = asserted.data;
        DISCBuiltinTopicParticipantParameter &body = asserted.body;
        DISCParticipantOrigin &origin = asserted.origin;
        body.vendorId = MIG_RTPS_VENDOR_ID;
        const JIXNetioLocator own = loopbackAt(1, defaultPort += 2);
        body.defaultUnicastLocator.count = 1;
        body.defaultUnicastLocator.locators[0] = own;
        int32_t total = 0;
        ASSERT_EQ(1, references(configured, &total));
        const PRESServiceUntypedSlot accept = service->base.assertRemoteEndpoint;
        service->base.assertRemoteEndpoint =
            reinterpret_cast<PRESServiceUntypedSlot>(refuseRemoteEndpoint);
        int32_t notAccepted = -1;
        EXPECT_EQ(0, DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                         plugin->handle, nullptr, &notAccepted, &data, nullptr, &plugin->cookies[0],
                         &origin, worker));
        service->base.assertRemoteEndpoint = accept;
        PRESParticipantProperty held = PRESParticipantProperty_default();
        ASSERT_TRUE(
            PRESParticipant_getRemoteParticipantProperty(participant, &held, &data.guid, worker))
            << "the presentation participant keeps the refused participant";
        EXPECT_EQ(2, references(configured, &total)) << "the kept participant is not counted";
        if (removal == Removal::Disposal) {
            ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                             plugin->handle, nullptr, &data.guid, nullptr, &origin, worker))
                << log.text();
        } else if (removal == Removal::Presentation) {
            ASSERT_EQ(1, PRESParticipant_removeRemoteParticipant(participant, nullptr, &data.guid,
                                                                 worker));
        } else {
            MIGRtpsGuid removed = {};
            ASSERT_EQ(1, PRESParticipant_removeRemoteParticipantFromLocator(participant, &own,
                                                                            &removed, worker));
        }
        EXPECT_FALSE(
            PRESParticipant_getRemoteParticipantProperty(participant, &held, &data.guid, worker));
        EXPECT_EQ(1, references(configured, &total)) << "the configured peer is not announced to";
    }
}

/* An unregistered participant (no writers, or its announcer lapsed) stays
 * with the presentation participant, whose removal alone takes its
 * locators away; when it announces itself again before that, on the same
 * locator or on another one, its locators are counted once, the ones it
 * announces now, so its later removal leaves none. */
TEST_F(SimpleParticipantDetectionTest, AParticipantBackFromUnregistrationLeavesNoLocatorBehind)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start(log));
    struct Case {
        uint32_t host;
        uint32_t port;     /* the port it first announces */
        uint32_t portBack; /* the port it comes back on */
    };
    const Case cases[] = {{0x0a0b0c17, 7483, 7483}, {0x0a0b0c18, 7485, 7487}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "back on " << c.portBack);
        const JIXNetioLocator first = loopbackAt(1, c.port), back = loopbackAt(1, c.portBack);
        const bool moved = c.portBack != c.port;
        AssertedParticipant asserted({c.host, 2, 3, 0x1c1}, domain, first);
        DISCBuiltinTopicParticipantData &data = asserted.data;
        DISCBuiltinTopicParticipantParameter &body = asserted.body;
        DISCParticipantOrigin &origin = asserted.origin;
        const auto assertIt = [&] {
            int32_t notAccepted = -1;
            return DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                       plugin->handle, nullptr, &notAccepted, &data, nullptr,
                       &plugin->cookies[0], &origin, worker) == 1 &&
                   notAccepted == 0;
        };
        int32_t total = 0;
        ASSERT_TRUE(assertIt()) << log.text();
        ASSERT_EQ(1, references(first, &total));
        ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                         plugin->handle, nullptr, &data.guid, nullptr, &origin, worker))
            << log.text();
        EXPECT_EQ(1, references(first, &total)) << "the presentation participant still holds it";
        body.metatrafficUnicastLocator.locators[0] = back;
        ASSERT_TRUE(assertIt()) << log.text();
        EXPECT_EQ(1, references(back, &total)) << "back again";
        if (moved) {
            EXPECT_EQ(0, references(first, &total)) << "the locator it left";
        }
        ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                         plugin->handle, nullptr, &data.guid, nullptr, &origin, worker))
            << log.text();
        EXPECT_EQ(0, references(first, &total)) << "a gone participant is still announced to";
        EXPECT_EQ(0, references(back, &total)) << "a gone participant is still announced to";
    }
}
}  // namespace
