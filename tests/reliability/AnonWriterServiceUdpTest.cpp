/* The anonymous writer over real UDP: a passive facade on a manual clock
 * whose UDPv4 transport is the lossy test wrapper at zero rates (so every
 * datagram on the wire is captured), test sockets on 127.0.0.1 and ::1 as
 * the remote readers' locators, ACKNACKs sent as RTPS messages with
 * INFO_REPLY_IP4 / INFO_REPLY to the writer's own entry port, and the
 * domain broadcast to 239.255.0.1 inside a network namespace the test
 * makes. tshark reads the capture back. */
#include "AnonWriterServiceTestSupport.h"
#include "LoopbackUdpFixture.h"

#include "support/LoopbackDatagrams.h"
#include "support/NetNamespaceSupport.h"
#include "support/LogCapture.h"
#include "support/PcapWriter.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace anontest;

using jixtest::UdpSink;

/* The submessage ids of datagrams, by datagram. */
std::vector<std::vector<int>> idsOf(const std::vector<std::string> &datagrams)
{
    std::vector<std::vector<int>> out;
    for (const std::string &d : datagrams) {
        std::vector<int> ids;
        for (const Submessage &m : submessagesOf(d)) ids.push_back(m.id);
        out.push_back(ids);
    }
    return out;
}

/* The DATA numbers of every datagram, in order. */
std::vector<uint32_t> dataNumbersOf(const std::vector<std::string> &datagrams)
{
    std::vector<uint32_t> out;
    for (const std::string &d : datagrams) {
        for (const Submessage &m : submessagesOf(d)) {
            if (m.id == SM_DATA) out.push_back(le32(m.body, 16));
        }
    }
    return out;
}

class AnonWriterUdpFixture : public PassiveFacadeUdpFixture {
protected:
    void SetUp() override
    {
        PassiveFacadeUdpFixture::SetUp();
        if (HasFatalFailure()) return;
        pcapPath = ::testing::TempDir() + "anon_udp_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        jixtest::LossySettings s;
        s.pcapPath = pcapPath;
        /* Gather lists as long as UDP takes, so 32 small samples fit one
         * message; no ping, so every datagram a socket gets is the
         * writer's. */
        VEXA_Transport_UDP_Property up4 = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up4.disable_interface_tracking = 1;
        up4.send_ping = 0;
        up4.parent.gather_send_buffer_count_max = VEXA_TRANSPORT_UDP_GATHER_MAX;
        udp = jixtest::LossyTransport_new(s, &up4);
        ASSERT_NE(nullptr, udp);
        ASSERT_NO_FATAL_FAILURE(installAsUdpv4());
        if (withUdpv6) {
            VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT;
            up.disable_interface_tracking = 1;
            up.send_ping = 0;
            udp6 = VEXA_Transport_UDPv6_newI(&up, nullptr, nullptr, nullptr);
            ASSERT_NE(nullptr, udp6);
            JIXNetioAliasList aliases = {};
            std::strncpy(aliases, "builtin.udpv6", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
            const uint8_t zero[16] = {};
            ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp6,
                                                                    aliases, zero, worker));
        }
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
        ASSERT_NO_FATAL_FAILURE(createFacade(0x10, 0x20, 0x30));
        ASSERT_NO_FATAL_FAILURE(rig.open(database, &facade->head, tableArea, worker));
        clock.set(1000);
    }
    void shutdownLayers() override
    {
        rig.close(database, worker);
        if (facade != nullptr) deleteFacade();
        PassiveFacadeUdpFixture::shutdownLayers();
    }
    void TearDown() override
    {
        PassiveFacadeUdpFixture::TearDown();
        if (udp6 != nullptr) udp6->delete_cEA(udp6, nullptr);
        udp6 = nullptr;
        std::remove(pcapPath.c_str());
    }

    void fireAt(int32_t sec)
    {
        clock.set(sec);
        COMMENDPassiveFacade_fireEvent(facade, worker);
    }
    static JIXNetioLocator v4(uint32_t port) { return betest::udp(127, 0, 0, 1, port); }

    /* Sends, from a socket of its own, an RTPS message of participant
     * {0x55, 0x66, 0x77} (this implementation's vendor id, whose INFO_REPLY
     * form reply builds) to 127.0.0.1 port: the reply submessage (none
     * when empty), then an ACKNACK from reader entity 0x000100c7 to the
     * writer kOid with body, and lets the facade take it. */
    void sendAcknack(uint32_t port, const std::string &reply, const std::string &body)
    {
        std::string m = std::string("RTPS\x02\x01\x01\x77", 8);
        for (uint32_t w : {0x55u, 0x66u, 0x77u}) {
            for (int i = 3; i >= 0; --i) m.push_back(static_cast<char>(w >> (8 * i)));
        }
        m += reply;
        const std::string ids = std::string("\x00\x01\x00\xc7\x00\x00\x03\x02", 8);
        const size_t length = ids.size() + body.size();
        m += std::string("\x06\x01", 2); /* ACKNACK, E */
        m.push_back(static_cast<char>(length));
        m.push_back(static_cast<char>(length >> 8));
        m += ids + body;
        jixtest::sendToLoopback(port, m);
        char octets[65536];
        VEXA_Transport_Buffer buffer = {int32_t(sizeof octets), octets};
        ASSERT_EQ(1, COMMENDPassiveFacade_processMessage(facade, &buffer, worker));
    }
    static std::string le(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
    /* INFO_REPLY_IP4 with a unicast locator 127.0.0.1:port. */
    static std::string replyIp4(uint32_t port)
    {
        return std::string("\x0d\x01\x08\x00", 4) + le(0x7f000001u) + le(port);
    }
    /* INFO_REPLY with a unicast reply address and port, in the form the
     * interpreter reads: the 16 address octets in the submessage's byte
     * order (reversed, little endian), the port, then padding to 32. */
    static std::string reply(uint32_t port, const uint8_t address[16])
    {
        std::string r("\x0f\x01\x20\x00", 4);
        for (int i = 15; i >= 0; --i) r.push_back(static_cast<char>(address[i]));
        return r + le(port) + std::string(12, '\0');
    }

    /* A requests-answering writer kOid of history, with its own entry port
     * on 127.0.0.1 (entryPortOut) and reader entity 0x000100c7 of every
     * participant matched at sinkPort. */
    REDAWeakReference answering(History &h, uint32_t *entryPortOut, uint32_t sinkPort)
    {
        COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
        p.announceData = 0;
        p.broadcastPeriod.sec = 0;
        p.ownEntryports = 1;
        *entryPortOut = jixtest::allocateUdpPort();
        p.unicastLocators[0] = v4(*entryPortOut);
        p.unicastLocatorCount = 1;
        const REDAWeakReference w =
            createAnonWriter(anon, kOid, &p, &h.listener, tableArea, worker);
        const REDASequenceNumber first = {0, h.samples.empty() ? 1 : h.samples.begin()->first};
        const REDASequenceNumber last = {0, h.samples.empty() ? 0 : h.samples.rbegin()->first};
        EXPECT_TRUE(
            anon->table.stateChanged(&anon->table, &w, &first, &last, &first, &last, worker));
        EXPECT_TRUE(assertAnonReader(anon, &list, w, MIGRtpsGuid{0, 0, 0, 0x000100c7},
                                     {v4(sinkPort)}, worker));
        return w;
    }

    /* tshark over the capture: no malformed packet or expert error, and
     * each id of wanted decoded ("RTPX" messages left out by name). */
    void checkCapture(const std::vector<std::string> &wanted)
    {
        const jixtest::LossyCounts c = jixtest::LossyTransport_counts(udp);
        EXPECT_GT(c.onWire, 0u);
        if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
        int status = -1;
        const std::string notExtended = "-Y \"!(frame contains \\\"RTPX\\\")\"";
        const std::string ids =
            tsharkRun(pcapPath, notExtended + " -T fields -e rtps.sm.id", &status);
        EXPECT_EQ(0, status);
        for (const std::string &id : wanted) EXPECT_NE(std::string::npos, ids.find(id)) << ids;
        EXPECT_EQ("", tsharkRun(pcapPath, "-Y \"_ws.malformed && !(frame contains \\\"RTPX\\\")\"",
                                &status));
        EXPECT_EQ("", tsharkRun(pcapPath,
                                "-Y \"_ws.expert.severity==error && !(frame contains "
                                "\\\"RTPX\\\")\"",
                                &status));
    }

    bool withUdpv6 = false;
    VEXA_Transport_Plugin *udp6 = nullptr;
    std::string pcapPath;
    Listeners listeners;
    AnonServiceRig rig;
    COMMENDAnonWriterService *&anon = rig.anon;
    JIXNetioDestinationList &list = rig.list;
};

class AnonWriterUdpTest : public AnonWriterUdpFixture {};

TEST_F(AnonWriterUdpTest, BroadcastsEveryPeriodToAZeroPrefixReaderOnLoopback)
{
    UdpSink a, b, hb;
    ASSERT_TRUE(a.bound() && b.bound() && hb.bound());
    const REDAWeakReference w =
        createAnonWriter(anon, kAnnouncer, nullptr, &listeners.sample, tableArea, worker);
    ASSERT_TRUE(assertAnonReader(anon, &list, w, MIGRtpsGuid{0, 0, 0, 0x000100c7},
                                 {v4(a.port()), v4(b.port())}, worker));
    AnonSample s1(1);
    listeners.history.push_back(s1.base());
    const REDASequenceNumber one = {0, 1};
    ASSERT_TRUE(anon->table.stateChanged(&anon->table, &w, &one, &one, &one, &one, worker));
    a.drain(5);
    b.drain(5);

    fireAt(1029);
    EXPECT_TRUE(a.drain(5).empty()) << "not before the period";
    for (int32_t at : {1030, 1060}) {
        fireAt(at);
        for (UdpSink *s : {&a, &b}) {
            const std::vector<std::string> got = s->drain(30);
            ASSERT_EQ(1u, got.size()) << at;
            EXPECT_EQ((std::vector<uint32_t>{1}), dataNumbersOf(got)) << at;
        }
    }
    /* An empty history sends nothing and keeps the event. */
    const REDASequenceNumber two = {0, 2};
    ASSERT_TRUE(anon->table.stateChanged(&anon->table, &w, &two, &one, &two, &one, worker));
    fireAt(1090);
    EXPECT_TRUE(a.drain(5).empty());
    ASSERT_TRUE(anon->table.stateChanged(&anon->table, &w, &one, &one, &one, &one, worker));
    fireAt(1120);
    EXPECT_EQ(1u, a.drain(30).size());
    EXPECT_EQ(1u, b.drain(30).size());

    /* A writer that does not announce data sends final HEARTBEATs with
     * rising counts. */
    COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
    p.announceData = 0;
    p.broadcastPeriod.sec = 10;
    const REDAWeakReference h =
        createAnonWriter(anon, kOid, &p, &listeners.sample, tableArea, worker);
    ASSERT_TRUE(assertAnonReader(anon, &list, h, MIGRtpsGuid{0, 0, 0, 0x000100c7}, {v4(hb.port())},
                                 worker));
    hb.drain(5);
    std::vector<uint32_t> counts;
    for (int32_t at : {1130, 1140, 1150}) {
        fireAt(at);
        for (const std::string &d : hb.drain(30)) {
            for (const Submessage &m : submessagesOf(d)) {
                if (m.id != SM_HEARTBEAT) continue;
                EXPECT_EQ(0x02, m.flags & 0x02) << "final";
                counts.push_back(le32(m.body, 24));
            }
        }
    }
    ASSERT_EQ(3u, counts.size());
    EXPECT_LT(counts[0], counts[1]);
    EXPECT_LT(counts[1], counts[2]);

    a.drain(5);
    b.drain(5);
    /* Destroyed, the writers' pending events find nothing and send
     * nothing. */
    ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kAnnouncer, worker));
    ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker));
    fireAt(1180);
    fireAt(1210);
    EXPECT_TRUE(a.drain(5).empty());
    EXPECT_TRUE(hb.drain(5).empty());
    checkCapture({"0x15", "0x07"});
}

TEST_F(AnonWriterUdpTest, DirectedWritesReachTheirSockets)
{
    const REDAWeakReference w =
        createAnonWriter(anon, kAnnouncer, nullptr, &listeners.sample, tableArea, worker);
    UdpSink peers[3];
    for (UdpSink &s : peers) ASSERT_TRUE(s.bound());
    UdpSink wide[17];
    std::vector<JIXNetioLocator> wideLocators;
    for (UdpSink &s : wide) {
        ASSERT_TRUE(s.bound());
        wideLocators.push_back(v4(s.port()));
    }
    const MIGRtpsGuid anyPeer = {0, 0, 0, 0x000100c7};
    const MIGRtpsGuid wideReader = readerGuid(5);
    /* The last reader asserted is the designated one: the peers. */
    ASSERT_TRUE(assertAnonReader(anon, &list, w, wideReader, wideLocators, worker));
    ASSERT_TRUE(assertAnonReader(anon, &list, w, anyPeer,
                                 {v4(peers[0].port()), v4(peers[1].port()), v4(peers[2].port())},
                                 worker));
    UdpSink domain;
    ASSERT_TRUE(domain.bound());

    struct Case {
        const char *name;
        MIGRtpsGuid reader;
        std::vector<JIXNetioLocator> locators;
        std::vector<int> peersGet; /* datagrams per peer socket */
        int wideGet;               /* per wide socket */
        int domainGets;
    };
    const Case cases[] = {
        {"the group", {}, {}, {1, 1, 1}, 1, 0},
        {"by GUID, more than 16 destinations", wideReader, {}, {0, 0, 0}, 1, 0},
        {"two locators within the designated reader",
         {},
         {v4(peers[1].port()), v4(domain.port()), v4(peers[2].port())},
         {0, 1, 1},
         0,
         0},
    };
    uint32_t sn = 1;
    for (const Case &c : cases) {
        AnonSample s(sn++);
        s.s.base.directedReader = c.reader;
        if (!c.locators.empty()) s.to(c.locators);
        EXPECT_TRUE(anon->table.write(&anon->table, nullptr, &w, nullptr, nullptr, s.base(),
                                      nullptr, nullptr, nullptr, worker))
            << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(static_cast<size_t>(c.peersGet[i]), peers[i].drain(i == 0 ? 30 : 2).size())
                << c.name << ", peer " << i;
        }
        for (UdpSink &x : wide) {
            EXPECT_EQ(static_cast<size_t>(c.wideGet), x.drain(2).size()) << c.name;
        }
        EXPECT_EQ(static_cast<size_t>(c.domainGets), domain.drain(2).size()) << c.name;
    }
    checkCapture({"0x15"});
}

TEST_F(AnonWriterUdpTest, AcknackAnswersGoToTheInfoReplyLocator)
{
    struct Case {
        const char *name;
        int32_t size;
        uint32_t count;
        std::vector<size_t> perDatagram; /* DATA per answer datagram */
    };
    const Case cases[] = {
        {"40 of 10 octets: 32 + 8", 10, 40, {32, 8}},
        {"3000 octets: one per answer", 3000, 3, {1}},
        {"6000 octets: alone above the budget", 6000, 1, {1}},
    };
    for (const Case &c : cases) {
        UdpSink reader, replyTo;
        ASSERT_TRUE(reader.bound() && replyTo.bound());
        History h;
        for (uint32_t i = 1; i <= c.count; ++i) h.hold(i, c.size);
        uint32_t entryPort = 0;
        const REDAWeakReference w = answering(h, &entryPort, reader.port());
        ASSERT_TRUE(w.manager != nullptr) << c.name;
        ASSERT_NO_FATAL_FAILURE(sendAcknack(entryPort, replyIp4(replyTo.port()),
                                            acknackBody(1, c.count, range(0, c.count - 1))));
        const std::vector<std::string> got = replyTo.drain(30);
        std::vector<size_t> perDatagram;
        for (const std::vector<int> &ids : idsOf(got)) {
            size_t n = 0;
            for (int id : ids) n += id == SM_DATA;
            perDatagram.push_back(n);
        }
        EXPECT_EQ(c.perDatagram, perDatagram) << c.name;
        EXPECT_TRUE(reader.drain(2).empty()) << c.name << ": the answer goes to the reply locator";
        EXPECT_EQ(h.lent, h.returned) << c.name;
        ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker)) << c.name;
        REDADatabase_cleanup(database, nullptr, worker);
    }

    /* Skipped numbers are answered with a GAP. */
    UdpSink reader, replyTo;
    ASSERT_TRUE(reader.bound() && replyTo.bound());
    History h;
    for (uint32_t sn : {1u, 2u, 5u}) h.hold(sn, 10);
    uint32_t entryPort = 0;
    answering(h, &entryPort, reader.port());
    ASSERT_NO_FATAL_FAILURE(
        sendAcknack(entryPort, replyIp4(replyTo.port()), acknackBody(1, 5, range(0, 4))));
    const std::vector<std::vector<int>> ids = idsOf(replyTo.drain(30));
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(3, std::count(ids[0].begin(), ids[0].end(), SM_DATA)) << "1, 2 and 5";
    EXPECT_EQ(1, std::count(ids[0].begin(), ids[0].end(), SM_GAP)) << "over 3 and 4";
    ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker));
    checkCapture({"0x15", "0x08", "0x07"});
}

class AnonWriterUdpv6Test : public AnonWriterUdpFixture {
protected:
    void SetUp() override
    {
        withUdpv6 = true;
        AnonWriterUdpFixture::SetUp();
    }
};

TEST_F(AnonWriterUdpv6Test, AnIpv6ReplyAddressIsAnsweredOverUdpv6)
{
    UdpSink replyTo(true);
    if (!replyTo.bound()) GTEST_SKIP() << "::1 is not available here";
    UdpSink reader;
    ASSERT_TRUE(reader.bound());
    History h;
    h.hold(1, 10);
    uint32_t entryPort = 0;
    answering(h, &entryPort, reader.port());
    const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ScopedLogMasks<COMMENDLog_getBitmaps, COMMENDLog_setBitmaps> warnings(0xFFFF, 0x3);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(
        sendAcknack(entryPort, reply(replyTo.port(), loopback6), acknackBody(1, 1, {0})));
    const std::vector<std::string> got = replyTo.drain(30);
    ASSERT_EQ(1u, got.size()) << log.text();
    EXPECT_EQ((std::vector<uint32_t>{1}), dataNumbersOf(got));
    EXPECT_TRUE(reader.drain(2).empty());
    ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kOid, worker));
}

/* The domain broadcast to 239.255.0.1 inside a network namespace of the
 * test's own: a veth pair carries the route for multicast, and a socket
 * that joined the group there receives the "RTPX" message. The whole
 * rig (transport, facade, service) is made on the namespace's thread. */
class DomainBroadcastRig : public netns::FixtureRig<AnonWriterUdpFixture> {
protected:
    void body() override
    {
        const int rx = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(rx, 0);
        const int on = 1;
        setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const uint32_t port = jixtest::allocateUdpPort();
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(0, bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof a));
        ip_mreq join = {};
        join.imr_multiaddr.s_addr = htonl(0xEFFF0001u);
        join.imr_interface.s_addr = htonl(0x0A090001u); /* 10.9.0.1 */
        ASSERT_EQ(0, setsockopt(rx, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join));

        UdpSink peer;
        ASSERT_TRUE(peer.bound());
        COMMENDAnonWriterServiceWriterProperty p = COMMENDAnonWriterServiceWriterProperty_default();
        p.domainBroadcastPeriod.sec = 20;
        p.domainBroadcastLocator = betest::udp(239, 255, 0, 1, port);
        const REDAWeakReference w =
            createAnonWriter(anon, kAnnouncer, &p, &listeners.sample, tableArea, worker);
        ASSERT_TRUE(assertAnonReader(anon, &list, w, MIGRtpsGuid{0, 0, 0, 0x000100c7},
                                     {v4(peer.port())}, worker));
        AnonSample s1(1);
        listeners.history.push_back(s1.base());
        const REDASequenceNumber one = {0, 1};
        ASSERT_TRUE(anon->table.stateChanged(&anon->table, &w, &one, &one, &one, &one, worker));
        UdpSink group = UdpSink::adopting(rx);
        for (int32_t at : {1000, 1020}) {
            fireAt(at);
            const std::vector<std::string> got = group.drain(100);
            ASSERT_EQ(1u, got.size()) << at;
            EXPECT_EQ(0, got[0].compare(0, 4, "RTPX")) << at;
        }
        EXPECT_TRUE(peer.drain(5).empty()) << "the domain broadcast is not a group destination";
        ASSERT_TRUE(anon->table.destroyWriter(&anon->table, kAnnouncer, worker));
    }
};

TEST(AnonWriterNamespaceTest, DomainBroadcastReaches239_255_0_1WithTheExtendedHeader)
{
    JIX_IN_NET_NAMESPACE([] {
        if (!netns::addRunningVeth("anv0", "10.9.0.1/24")) return;
        if (!netns::ip("route add 224.0.0.0/4 dev anv0")) return;
        DomainBroadcastRig rig;
        rig.run();
    });
}

}  // namespace
