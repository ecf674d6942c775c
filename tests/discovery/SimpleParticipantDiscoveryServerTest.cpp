/* The client endpoints of a discovery server at work: a fake server, a
 * socket of the test on 127.0.0.1, announces itself as a server to the
 * detector of a plug-in made with the client endpoints, then relays
 * other participants' announcements through its participant proxy writer
 * to the plug-in's proxy reader. The server's proxy writer and state
 * reader are asserted beside its announcer; a relayed participant the
 * manager accepts is reported under the second cookie, without remote
 * endpoints, and the server receives on its socket the participant state
 * sample that says so (accepted, the local participant as source, the
 * relayed one as subject); a relayed disposal removes the participant,
 * and the server's disposal its endpoints and what it relayed. In the mode
 * where only servers are wanted, a server is accepted, a plain participant
 * not; a server accepted after a refusal still gets its endpoints; the
 * local participant's deletion takes the client endpoints. A relayed
 * participant that is
 * not accepted (another domain, a stranger while unknown peers are
 * refused), a relayed server and the own participant relayed back get
 * no state sample, nor holds a place of the proxy reader's instances; once
 * the server goes, what it relayed is unregistered. Each later
 * announcement relayed of an accepted participant tells the server again. */
#include "SimpleParticipantDiscoveryTestSupport.h"

#include "discovery/DiscParticipantStatePlugin.h"

#include "presentation/PsReaderWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class SimpleParticipantDiscoveryServerTest : public SimpleParticipantDetectionTest {
protected:
    /* Creates the plug-in with the client endpoints, enables it and finds
     * the detector's and the proxy reader's ports. */
    void startClient(LogCapture &log)
    {
        plugin = create(peers, 1);
        ASSERT_NE(nullptr, plugin);
        enablePlugin();
        ASSERT_EQ(1, plugin->enabled) << log.text();
        port = detectorPort();
        ASSERT_NE(0u, port);
        find<PRESPsServiceReaderRW>(service->readerCursor[0], DISC_SPDP_PROXY_READER_OID,
                                    [&](const PRESPsServiceReaderRW &rw) {
                                        const auto &sp = rw.enabled.serviceProperty;
                                        if (sp.unicastLocatorCount > 0) {
                                            proxyPort = sp.unicastLocators[0].port;
                                        }
                                    });
        ASSERT_NE(0u, proxyPort);
        domain = DISCParticipantDiscoveryPlugin_getDomainId(plugin->handle);
    }

    /* The fake server announces itself, on its socket's port, and is
     * held with its three endpoints, matched with the client endpoints. */
    void serverAnnounces(LogCapture &log)
    {
        jixtest::sendToLoopback(port, announcementMessage(server, 1,
                                                          announcementOf(server, domain,
                                                                         socket.port,
                                                                         MIG_RTPS_VENDOR_ID,
                                                                         kServerEndpoints)));
        ASSERT_TRUE(settles(1, server, true)) << log.text();
        ASSERT_TRUE(holdsServerEndpoints()) << log.text();
        ASSERT_TRUE(twodiscovery::within(2000, [&] { return serverMatches() == 1; }))
            << log.text();
    }

    /* How many of the server's two endpoints the client endpoints are
     * matched with. A remote endpoint is linked to the local ones on the
     * event thread after its assertion; a relayed participant accepted
     * before the state reader is linked is told to no one (the state
     * writer keeps nothing for later readers) until the server relays it
     * again, so a test relays only once both are linked. */
    int serverMatches()
    {
        PRESMatchStatus written, read;
        std::memset(&written, 0, sizeof written);
        std::memset(&read, 0, sizeof read);
        if (!PRESPsWriter_getPublicationMatchStatus(plugin->stateWriter, &written, 0, worker) ||
            !PRESPsReader_getSubscriptionMatchStatus(plugin->proxyReader, &read, 0, worker)) {
            return -1;
        }
        return written.currentCount < read.currentCount ? written.currentCount
                                                         : read.currentCount;
    }

    bool holdsServerEndpoints()
    {
        const auto holds = [&](REDACursorPerWorker *slot, uint32_t oid) {
            const std::vector<MIGRtpsGuid> guids = guidsOf(slot);
            return std::any_of(guids.begin(), guids.end(), [&](const MIGRtpsGuid &g) {
                return std::memcmp(&g, &server, 12) == 0 && g.objectId == oid;
            });
        };
        return holds(service->remoteWriterCursor[0], DISC_SPDP_PROXY_WRITER_OID) &&
               holds(service->remoteReaderCursor[0], DISC_SPDP_STATE_READER_OID);
    }

    /* What the server relays: the announcement (or, empty, the disposal)
     * of subject as its proxy writer's sample sn. */
    struct Relayed {
        MIGRtpsGuid subject;
        std::string payload;
    };
    std::string relayedMessage(uint32_t sn, const Relayed &r)
    {
        return announcementMessage(r.subject, sn, r.payload, DISC_SPDP_PROXY_READER_OID,
                                   DISC_SPDP_PROXY_WRITER_OID, &server);
    }

    /* The participant state samples the server's socket received in span. */
    std::vector<DISCParticipantStateParameter> stateSamples(std::chrono::milliseconds span)
    {
        std::vector<DISCParticipantStateParameter> got;
        for (const TimedSocket::Datagram &d : socket.collect(span)) {
            std::vector<uint32_t> writers;
            const std::vector<std::string> payloads = dataPayloads(d.octets, &writers);
            for (size_t i = 0; i < payloads.size(); ++i) {
                if (writers[i] != DISC_SPDP_STATE_WRITER_OID) continue;
                std::vector<char> octets(payloads[i].begin(), payloads[i].end());
                JIXCdrStream stream;
                JIXCdrStream_init(&stream);
                JIXCdrStream_attachBuffer(&stream, octets.data(), static_cast<int>(octets.size()));
                DISCParticipantStateParameter sample;
                void *holder = &sample;
                EXPECT_EQ(1, DISCParticipantStateTypePlugin_deserialize(nullptr, &holder, nullptr,
                                                                        &stream, 1, 1, nullptr));
                got.push_back(sample);
            }
        }
        return got;
    }

    /* Relays the messages, all of them again every 200 ms (a datagram may
     * be lost; the proxy reader drops what it already has), until a state
     * sample about until arrives or 5 s passed. Requires: the server's
     * endpoints are matched (serverMatches). Returns: every state sample
     * received. The messages go out as the proxy writer's samples
     * firstSn, firstSn + 1, ... */
    std::vector<DISCParticipantStateParameter> relayUntilTold(const std::vector<Relayed> &relayed,
                                                              const MIGRtpsGuid &until,
                                                              uint32_t firstSn = 1)
    {
        std::vector<DISCParticipantStateParameter> all;
        const auto end = jixtest::SteadyClock::now() + std::chrono::seconds(5);
        while (jixtest::SteadyClock::now() < end) {
            for (size_t i = 0; i < relayed.size(); ++i) {
                jixtest::sendToLoopback(proxyPort,
                                        relayedMessage(firstSn + static_cast<uint32_t>(i),
                                                       relayed[i]));
            }
            const std::vector<DISCParticipantStateParameter> got =
                stateSamples(std::chrono::milliseconds(200));
            all.insert(all.end(), got.begin(), got.end());
            if (std::any_of(got.begin(), got.end(), [&](const DISCParticipantStateParameter &s) {
                    return std::memcmp(&s.subjectParticipantGuid, &until, 12) == 0;
                })) {
                break;
            }
        }
        return all;
    }

    int32_t relayedCount()
    {
        return DISCPluginManager_getAssertedCookieEntityCount(manager, nullptr, plugin->handle,
                                                              &plugin->cookies[1], worker);
    }

    bool knowsParticipant(const MIGRtpsGuid &prefix)
    {
        PRESParticipantProperty q = PRESParticipantProperty_default();
        const MIGRtpsGuid g = {prefix.hostId, prefix.appId, prefix.instanceId, 0x1c1};
        return PRESParticipant_getRemoteParticipantProperty(participant, &q, &g, worker) != 0;
    }

    TimedSocket socket; /* the server's */
    const MIGRtpsGuid server = {0x0a0b0d01, 2, 3, 0};
    std::vector<JIXNetioLocator> peers;
    uint32_t proxyPort = 0;
};

/* A relayed participant is accepted under the second cookie and the
 * server is told; a relayed disposal takes it away; the server's own
 * disposal takes its endpoints. */
TEST_F(SimpleParticipantDiscoveryServerTest, ARelayedParticipantIsAcceptedAndTheServerTold)
{
    ASSERT_GE(socket.fd, 0);
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startClient(log));
    ASSERT_NO_FATAL_FAILURE(serverAnnounces(log));

    const MIGRtpsGuid third = {0x0a0b0d02, 2, 3, 0};
    const std::vector<Relayed> relayed = {{third, announcementOf(third, domain, 7461)}};
    const std::vector<DISCParticipantStateParameter> told = relayUntilTold(relayed, third);
    ASSERT_EQ(1u, told.size()) << log.text();
    EXPECT_EQ(DISC_PARTICIPANT_STATE_ACCEPTED, told[0].state);
    const MIGRtpsGuid own = plugin->ownGuid;
    EXPECT_EQ(0, std::memcmp(&own, &told[0].sourceParticipantGuid, sizeof own));
    const MIGRtpsGuid subject = {third.hostId, third.appId, third.instanceId, 0x1c1};
    EXPECT_EQ(0, std::memcmp(&subject, &told[0].subjectParticipantGuid, sizeof subject));
    EXPECT_EQ(0x1c1u, own.objectId);

    EXPECT_EQ(1, relayedCount());
    EXPECT_EQ(1, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker))
        << "the server alone under the first";
    EXPECT_TRUE(knowsParticipant(third));
    EXPECT_FALSE(hasRemoteAnnouncer(third)) << "nothing asserted for a relayed participant";
    int32_t total = 0;
    EXPECT_EQ(1, references(loopbackAt(1, 7461), &total)) << "its locator is announced to";
    EXPECT_NE(std::string::npos,
              debugText(log).find("participantProxyReaderListenerOnDataAvailable: discovered new "
                                  "participant: host=0x0A0B0D02"))
        << debugText(log);

    /* the relayed disposal */
    jixtest::sendToLoopback(proxyPort, relayedMessage(2, {third, std::string()}));
    EXPECT_TRUE(twodiscovery::within(1000, [&] { return relayedCount() == 0; })) << log.text();
    EXPECT_FALSE(knowsParticipant(third));
    EXPECT_EQ(0, references(loopbackAt(1, 7461), &total));

    /* the server's disposal, through the detector */
    jixtest::sendToLoopback(port, announcementMessage(server, 2, std::string()));
    EXPECT_TRUE(settles(0, server, false)) << log.text();
    EXPECT_FALSE(holdsServerEndpoints());
    EXPECT_EQ(std::string::npos, log.text().find("!write")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
    DISCLog_g_instrumentationMask = saved;
}

/* The server is told again with each later announcement it relays of a
 * participant already accepted: a state sample that reached no one (sent
 * before the state writer was matched with the server's reader, which is
 * given nothing written before) is made good by the next relay. */
TEST_F(SimpleParticipantDiscoveryServerTest, EachRelayedAnnouncementTellsTheServerAgain)
{
    ASSERT_GE(socket.fd, 0);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startClient(log));
    ASSERT_NO_FATAL_FAILURE(serverAnnounces(log));
    const MIGRtpsGuid third = {0x0a0b0d05, 2, 3, 0};
    const std::vector<Relayed> relayed = {{third, announcementOf(third, domain, 7465)}};
    const MIGRtpsGuid subject = {third.hostId, third.appId, third.instanceId, 0x1c1};
    for (uint32_t sn : {1u, 2u, 3u}) {
        const std::vector<DISCParticipantStateParameter> told =
            relayUntilTold(relayed, third, sn);
        ASSERT_FALSE(told.empty()) << "announcement " << sn << "\n" << log.text();
        for (const DISCParticipantStateParameter &s : told) {
            EXPECT_EQ(DISC_PARTICIPANT_STATE_ACCEPTED, s.state) << "announcement " << sn;
            EXPECT_EQ(0, std::memcmp(&subject, &s.subjectParticipantGuid, sizeof subject))
                << "announcement " << sn;
        }
    }
    EXPECT_EQ(1, relayedCount()) << "one participant, announced three times";
    EXPECT_EQ(std::string::npos, log.text().find("!write")) << log.text();
}

/* With unknown peers refused and a peer on the server's locator and on one
 * relayed participant's, the server relays, in this order: a participant
 * of another domain (twice: the second a modified one), a stranger, a
 * server, the local participant itself, one with the unknown (all zero)
 * prefix on the peer, and the participant on the peer.
 * Only the last is reported and told; the state samples that arrive up to
 * then and 300 ms after are about it alone. */
TEST_F(SimpleParticipantDiscoveryServerTest, OnlyAcceptedRelayedParticipantsAreTold)
{
    ASSERT_GE(socket.fd, 0);
    settings.acceptUnknownPeers = 0;
    const uint32_t configuredPort = 7471;
    peers = {loopbackAt(1, socket.port), loopbackAt(1, configuredPort)};
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startClient(log));
    ASSERT_NO_FATAL_FAILURE(serverAnnounces(log));

    const MIGRtpsGuid otherDomain = {0x0a0b0d11, 2, 3, 0}, stranger = {0x0a0b0d12, 2, 3, 0},
                      relayedServer = {0x0a0b0d13, 2, 3, 0}, configured = {0x0a0b0d14, 2, 3, 0};
    const MIGRtpsGuid own = {plugin->ownGuid.hostId, plugin->ownGuid.appId,
                             plugin->ownGuid.instanceId, 0};
    const MIGRtpsGuid unknownPrefix = {0, 0, 0, 0};
    ASSERT_NE(7, domain);
    const std::vector<Relayed> relayed = {
        {otherDomain, announcementOf(otherDomain, 7, configuredPort)},
        {otherDomain, announcementOf(otherDomain, 7, configuredPort)},
        {stranger, announcementOf(stranger, domain, 7473)},
        {relayedServer, announcementOf(relayedServer, domain, configuredPort, MIG_RTPS_VENDOR_ID,
                                       kServerEndpoints)},
        {own, announcementOf(own, domain, configuredPort)},
        {unknownPrefix, announcementOf(unknownPrefix, domain, configuredPort)},
        {configured, announcementOf(configured, domain, configuredPort)},
    };
    std::vector<DISCParticipantStateParameter> told = relayUntilTold(relayed, configured);
    const std::vector<DISCParticipantStateParameter> later =
        stateSamples(std::chrono::milliseconds(300));
    told.insert(told.end(), later.begin(), later.end());
    ASSERT_FALSE(told.empty()) << log.text();
    for (const DISCParticipantStateParameter &s : told) {
        char subject[48];
        std::snprintf(subject, sizeof subject, "0x%08X", s.subjectParticipantGuid.hostId);
        EXPECT_EQ(0, std::memcmp(&s.subjectParticipantGuid, &configured, 12)) << subject;
        EXPECT_EQ(DISC_PARTICIPANT_STATE_ACCEPTED, s.state);
    }
    EXPECT_EQ(1, relayedCount());
    EXPECT_TRUE(knowsParticipant(configured));
    for (const MIGRtpsGuid &g : {otherDomain, stranger, relayedServer, unknownPrefix}) {
        EXPECT_FALSE(knowsParticipant(g)) << std::hex << g.hostId;
    }

    /* the server goes: its proxy writer with it, so what it relayed has
     * no writer left and is unregistered (the presentation participant's
     * purge, not running here, would then remove it) */
    jixtest::sendToLoopback(port, announcementMessage(server, 2, std::string()));
    EXPECT_TRUE(settles(0, server, false)) << log.text();
    EXPECT_TRUE(twodiscovery::within(2000, [&] {
        return relayedCount() == 0 &&
               log.text().find("fully unregistered remote participant: 0XA0B0D14") !=
                   std::string::npos;
    })) << log.text();
    DISCLog_g_instrumentationMask = saved;
}

/* A client keeping two remote participants (the server and one more) with
 * unknown peers refused: the server relays two strangers, then the
 * participant on the peer. The strangers, refused, hold no place of the
 * proxy reader's instances while the server lives: the one on the peer is
 * reported and told. */
TEST_F(SimpleParticipantDiscoveryServerTest, RefusedRelayedParticipantsHoldNoPlaceOfTheOnesKept)
{
    ASSERT_GE(socket.fd, 0);
    settings.acceptUnknownPeers = 0;
    settings.remoteParticipantInitialCount = 1;
    settings.remoteParticipantMaxCount = 2;
    DISCSimpleParticipantDiscoveryPluginProperty_sizeClientEndpoints(&settings);
    const uint32_t configuredPort = 7491;
    peers = {loopbackAt(1, socket.port), loopbackAt(1, configuredPort)};
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startClient(log));
    ASSERT_NO_FATAL_FAILURE(serverAnnounces(log));

    const MIGRtpsGuid first = {0x0a0b0d31, 2, 3, 0}, second = {0x0a0b0d32, 2, 3, 0},
                      configured = {0x0a0b0d33, 2, 3, 0};
    const std::vector<Relayed> relayed = {
        {first, announcementOf(first, domain, 7492)},
        {second, announcementOf(second, domain, 7493)},
        {configured, announcementOf(configured, domain, configuredPort)},
    };
    const std::vector<DISCParticipantStateParameter> told = relayUntilTold(relayed, configured);
    ASSERT_FALSE(told.empty()) << log.text();
    for (const DISCParticipantStateParameter &s : told) {
        EXPECT_EQ(0, std::memcmp(&s.subjectParticipantGuid, &configured, 12));
        EXPECT_EQ(DISC_PARTICIPANT_STATE_ACCEPTED, s.state);
    }
    EXPECT_EQ(1, relayedCount());
    EXPECT_TRUE(knowsParticipant(configured));
    for (const MIGRtpsGuid &g : {first, second}) {
        EXPECT_FALSE(knowsParticipant(g)) << std::hex << g.hostId;
    }
}

/* In the mode where only discovery servers are wanted, with the client
 * endpoints: a server is accepted with its endpoints, a plain participant
 * ignored with its warning. */
TEST_F(SimpleParticipantDiscoveryServerTest, TheServerOnlyModeAcceptsAServer)
{
    ASSERT_GE(socket.fd, 0);
    settings.zvdOnly = 1;
    const int saved = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startClient(log));
    const MIGRtpsGuid plain = {0x0a0b0d21, 2, 3, 0};
    jixtest::sendToLoopback(port, announcementMessage(plain, 1, announcementOf(plain, domain, 7481)));
    ASSERT_NO_FATAL_FAILURE(serverAnnounces(log));
    EXPECT_TRUE(twodiscovery::within(1000, [&] {
        return debugText(log).find("PA-only mode, ignored discovered participant: "
                                   "host=0x0A0B0D21") != std::string::npos;
    })) << debugText(log);
    EXPECT_FALSE(hasRemoteAnnouncer(plain));
    EXPECT_FALSE(knowsParticipant(plain));
    EXPECT_EQ(1, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker));
    DISCLog_g_instrumentationMask = saved;
}

/* A server first refused (unknown peers refused, no peer on its locator)
 * and accepted once a peer is added there comes as a modified
 * announcement: it still gets its proxy writer and state reader, and then
 * relays. */
TEST_F(SimpleParticipantDiscoveryServerTest, AServerAcceptedLaterGetsItsEndpoints)
{
    ASSERT_GE(socket.fd, 0);
    settings.acceptUnknownPeers = 0;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startClient(log));
    const std::string announcement = announcementOf(server, domain, socket.port,
                                                    MIG_RTPS_VENDOR_ID, kServerEndpoints);
    jixtest::sendToLoopback(port, announcementMessage(server, 1, announcement));
    usleep(300000);
    EXPECT_FALSE(holdsServerEndpoints()) << "refused";
    const JIXNetioLocator at = loopbackAt(1, socket.port);
    ASSERT_TRUE(DISCSimpleParticipantDiscoveryPlugin_assertDestinations(plugin, &at, 1, worker));
    jixtest::sendToLoopback(port, announcementMessage(server, 2, announcement));
    EXPECT_TRUE(twodiscovery::within(1000, [&] { return holdsServerEndpoints(); })) << log.text();
    ASSERT_TRUE(twodiscovery::within(2000, [&] { return serverMatches() == 1; })) << log.text();
    const MIGRtpsGuid third = {0x0a0b0d31, 2, 3, 0};
    const JIXNetioLocator thirdAt = loopbackAt(1, 7491);
    ASSERT_TRUE(DISCSimpleParticipantDiscoveryPlugin_assertDestinations(plugin, &thirdAt, 1, worker));
    const std::vector<DISCParticipantStateParameter> told =
        relayUntilTold({{third, announcementOf(third, domain, 7491)}}, third);
    EXPECT_EQ(1u, told.size()) << log.text();
}

/* A server held with its proxy writer but without its state reader (the
 * state reader's assertion failed after the proxy writer's, or the record
 * went) gets the state reader back with its next announcement, so the
 * participants it relays can be acknowledged again. */
TEST_F(SimpleParticipantDiscoveryServerTest, AServerMissingItsStateReaderGetsItBack)
{
    ASSERT_GE(socket.fd, 0);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startClient(log));
    ASSERT_NO_FATAL_FAILURE(serverAnnounces(log));
    const MIGRtpsGuid stateReader = {server.hostId, server.appId, server.instanceId,
                                     DISC_SPDP_STATE_READER_OID};
    int reason = PRES_RETCODE_ERROR;
    ASSERT_EQ(
        1, PRESParticipant_removeRemoteEndpoint(
               participant, &reason, plugin->property.presentationServiceId, &stateReader, worker))
        << reason;
    ASSERT_FALSE(holdsServerEndpoints());
    ASSERT_TRUE(twodiscovery::within(2000, [&] { return serverMatches() == 0; })) << log.text();
    jixtest::sendToLoopback(
        port, announcementMessage(server, 2,
                                  announcementOf(server, domain, socket.port, MIG_RTPS_VENDOR_ID,
                                                 kServerEndpoints)));
    EXPECT_TRUE(twodiscovery::within(1000, [&] { return holdsServerEndpoints(); })) << log.text();
    ASSERT_TRUE(twodiscovery::within(2000, [&] { return serverMatches() == 1; })) << log.text();
    const MIGRtpsGuid third = {0x0a0b0d41, 2, 3, 0};
    const std::vector<DISCParticipantStateParameter> told =
        relayUntilTold({{third, announcementOf(third, domain, 7493)}}, third);
    EXPECT_EQ(1u, told.size()) << log.text();
}

/* The local participant's deletion takes the client endpoints with the
 * rest: the server's endpoints leave the service, the proxy reader, the
 * state writer and both topics go, nothing fails on the way. */
TEST_F(SimpleParticipantDiscoveryServerTest, TheDeletionTakesTheClientEndpoints)
{
    ASSERT_GE(socket.fd, 0);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startClient(log));
    ASSERT_NO_FATAL_FAILURE(serverAnnounces(log));
    log.clear();
    plugin->listener.onBeforeLocalParticipantDeleted(&plugin->listener, plugin->handle,
                                                     &plugin->ownGuid, nullptr, worker);
    EXPECT_EQ(0, plugin->enabled);
    EXPECT_FALSE(holdsServerEndpoints());
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, "DISCParticipantState", worker));
    EXPECT_EQ(nullptr, PRESParticipant_lookupTopic(participant, "DISCParticipantProxy", worker));
    EXPECT_FALSE(find<PRESPsServiceReaderRW>(service->readerCursor[0], DISC_SPDP_PROXY_READER_OID,
                                             [](const PRESPsServiceReaderRW &) {}));
    EXPECT_FALSE(find<PRESPsServiceWriterRW>(service->writerCursor[0], DISC_SPDP_STATE_WRITER_OID,
                                             [](const PRESPsServiceWriterRW &) {}));
    EXPECT_EQ(std::string::npos, log.text().find("!")) << log.text();
}

}  // namespace
