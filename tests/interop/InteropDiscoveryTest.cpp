/* Interoperation with an independent implementation run as a black box
 * (InteropDiscoveryFixture.h). Cases: the participants find each other;
 * with the same type name and plain CDR the endpoints match and a sample
 * goes each way; with another type name the endpoints are known on both
 * sides but do not match; the peer's recorded participant announcement
 * decodes (no peer needed); keep-all bursts each way over our lossy
 * transport; reliability and durability pairings that match or must not;
 * transient-local late joiners each way; a peer whose lease expires here
 * and a new one after it. */
#include "InteropDiscoveryFixture.h"

#include <gtest/gtest.h>

namespace {

/* The serialized payload of the first DATA submessage of an RTPS
 * message (after its inline QoS), every length checked against what
 * remains; "" when there is none. */
std::string firstDataPayload(const std::string &m)
{
    auto u16 = [&](size_t at, bool le) {
        const uint8_t a = static_cast<uint8_t>(m[at]), b = static_cast<uint8_t>(m[at + 1]);
        return static_cast<size_t>(le ? (a | b << 8) : (a << 8 | b));
    };
    if (m.size() < 20 || m.compare(0, 4, "RTPS") != 0) return "";
    size_t at = 20;
    while (at + 4 <= m.size()) {
        const uint8_t id = static_cast<uint8_t>(m[at]), flags = static_cast<uint8_t>(m[at + 1]);
        const bool le = (flags & 1) != 0;
        const size_t length = u16(at + 2, le), body = at + 4;
        const size_t end = length == 0 ? m.size() : body + length;
        if (end > m.size()) return "";
        if (id == 0x15 && body + 20 <= end) {
            size_t payload = body + 4 + u16(body + 2, le);
            if ((flags & 0x02) != 0) { /* inline QoS up to its sentinel */
                while (payload + 4 <= end && u16(payload, le) != 1) payload += 4 + u16(payload + 2, le);
                payload += 4;
            }
            return payload < end ? m.substr(payload, end - payload) : "";
        }
        at = end;
    }
    return "";
}
/* The committed datagram of the peer's participant announcement. */
std::string fixturePath() { return std::string(JIX_INTEROP_FIXTURE_DIR) + "/peer-participant.rtps"; }

}  // namespace

/* Both participants find each other: the peer reports ours by its GUID
 * prefix, our remote tables gain the peer's announcer (the participant
 * detector's report). */
TEST_F(InteropDiscoveryTest, ParticipantsDiscoverEachOther)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    const std::string ours = hexPrefix(participant->guid);

    const std::string seen = peer.waitFor(
        [&](const std::string &l) { return l == "participant " + ours + " alive"; }, 10s);
    EXPECT_FALSE(seen.empty()) << "the peer did not report our participant\n" << peer.text();

    EXPECT_TRUE(eventually([&] { return hasPeerEndpoint(DISC_SPDP_ANNOUNCER_OID); }, 10s))
        << "our side has no remote announcer of the peer " << peerPrefix << "\n"
        << log.text();
    EXPECT_EQ(1, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(spdp, worker));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("!EA")) << log.text();

    std::vector<interop::CapturedDatagram> got;
    EXPECT_EQ(0, endCaptureDecoded(&got));
    EXPECT_FALSE(got.empty());

    /* JIX_INTEROP_RECORD=1 writes the peer's first participant
     * announcement to us as the golden datagram below */
    if (getenv("JIX_INTEROP_RECORD") != nullptr) {
        for (const interop::CapturedDatagram &d : got) {
            if (d.destinationPort != metatrafficPort(domain, ourIndex) || d.payload.size() < 8 ||
                d.payload.compare(6, 2, std::string("\x01\x10", 2)) != 0 ||
                firstDataPayload(d.payload).empty()) {
                continue;
            }
            std::ofstream f(fixturePath(), std::ios::binary);
            f.write(d.payload.data(), static_cast<std::streamsize>(d.payload.size()));
            ASSERT_TRUE(f.good());
            break;
        }
    }
}

/* The capture holds only what is sent to our participant's and the
 * peer's ports. Every test process runs its participants under one GUID
 * prefix, and other processes' sockets may sit on ports of this domain's
 * range (a port-0 bind, a port another allocator gave): a datagram one of
 * them sends, or one sent to them, is no part of this exchange. */
TEST_F(InteropDiscoveryTest, TheCaptureHoldsOnlyWhatIsSentToTheTwoParticipants)
{
    auto bound = [](uint32_t port, uint32_t *got) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
            if (fd >= 0) close(fd);
            return -1;
        }
        *got = ntohs(a.sin_port);
        return fd;
    };
    auto sendFrom = [](int fd, uint32_t port, const std::string &octets) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(fd, octets.data(), octets.size(), 0, reinterpret_cast<sockaddr *>(&a),
                      sizeof a) == static_cast<ssize_t>(octets.size());
    };
    const uint32_t low = metatrafficPort(domain, 0) - 10, high = low + 249;
    /* a socket of "another process" on a port of this domain no
     * participant of the test uses, and one outside the domain's range */
    uint32_t inside = 0, outside = 0;
    int insideFd = -1, outsideFd = -1;
    for (int32_t index = std::max(ourIndex, peerIndex) + 2; index < 100 && insideFd < 0; ++index)
        insideFd = bound(metatrafficPort(domain, index), &inside);
    for (int tries = 0; tries < 50 && outsideFd < 0; ++tries) {
        outsideFd = bound(0, &outside);
        if (outsideFd >= 0 && outside >= low && outside <= high) {
            close(outsideFd);
            outsideFd = -1;
        }
    }
    ASSERT_GE(insideFd, 0);
    ASSERT_GE(outsideFd, 0);
    EXPECT_TRUE(sendFrom(insideFd, outside, "probe from a port of the domain"));
    EXPECT_TRUE(sendFrom(outsideFd, inside, "probe to a port of the domain"));
    EXPECT_TRUE(sendFrom(outsideFd, userPort(domain, peerIndex), "probe to the peer"));
    close(insideFd);
    close(outsideFd);

    std::vector<std::string> probes;
    for (const interop::CapturedDatagram &d : endCapture()) {
        if (d.payload.compare(0, 6, "probe ") == 0) probes.push_back(d.payload);
    }
    EXPECT_EQ(std::vector<std::string>({"probe to the peer"}), probes);
}

/* The peer's type under another name ("U"): each side still learns the
 * other's endpoints (our remote tables hold the peer's writer and reader,
 * the peer's builtin lists name ours with type "T"), but topic "A" with
 * two type names is no match on either side, so no sample goes. */
TEST_F(InteropDiscoveryTest, AnotherTypeNameDiscoversWithoutMatching)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("U"));
    const std::string ours = hexPrefix(participant->guid);
    EXPECT_EQ("publication " + ours + "00001003 A T",
              peer.waitForPrefix("publication " + ours, 10s))
        << peer.text();
    EXPECT_EQ("subscription " + ours + "00001004 A T",
              peer.waitForPrefix("subscription " + ours, 10s))
        << peer.text();
    EXPECT_TRUE(eventually([&] { return hasPeerEndpoint(0x00000203) && hasPeerEndpoint(0x00000304); },
                           10s))
        << log.text();

    ASSERT_TRUE(peer.send("write 7"));
    std::vector<uint32_t> taken;
    usleep(1000000);
    takeArrived(&taken);
    EXPECT_TRUE(taken.empty()) << taken.size();
    const std::string text = peer.text();
    EXPECT_EQ(std::string::npos, text.find("publication matched 2")) << text;
    EXPECT_EQ(std::string::npos, text.find("subscription matched 2")) << text;
}

/* Test processes that run side by side never share a domain, even when
 * their process ids would spread them onto one: the domain a process
 * was given stays claimed against every other process while it runs. */
TEST(TestDomainAllocatorTest, AnotherProcessCannotClaimOurDomain)
{
    const TestDomainSlot ours = TestDomainAllocator_next();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(TestDomainAllocator_claim(ours.domainId) ? 1 : 0);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child claimed our domain";
    EXPECT_EQ(ours.domainId, TestDomainAllocator_next().domainId) << "the next index of one domain";
}

/* A program the test stops gets the signal while its input is still
 * open: one that saw its input end first could leave in good order (the
 * peer would announce that it goes, where a test kills it to have it
 * vanish and its lease run out). The program here, a shell, tells on the
 * signal whether its input has ended. */
TEST(InteropChildProgramTest, AStoppedProgramGetsTheSignalBeforeItsInputEnds)
{
    interop::ChildProgram child;
    ASSERT_TRUE(child.start({"/bin/sh", "-c",
                             "trap 'timeout 0.3 sh -c \"read x\"; "
                             "if [ $? = 124 ]; then echo input open; else echo input ended; fi; "
                             "exit 0' TERM; echo started; while :; do sleep 0.05; done"},
                            {}));
    ASSERT_FALSE(child.waitForPrefix("started", 5s).empty()) << child.text();
    child.stop(SIGTERM);
    EXPECT_NE(std::string::npos, child.text().find("input open")) << child.text();
}

/* Our participants' GUID prefixes differ between test processes and
 * between the participants of one: a peer that hears two of them (one
 * still sending to a port the other's peer came to hold) keeps them
 * apart instead of taking one's locators for the other's. */
TEST(InteropParticipantGuidTest, EachProcessAndEachParticipantHasAPrefixOfItsOwn)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const MIGRtpsGuid g = processParticipantGuid();
        _exit(write(fds[1], &g, sizeof g) == static_cast<ssize_t>(sizeof g) ? 0 : 1);
    }
    MIGRtpsGuid theirs = {};
    const bool read = ::read(fds[0], &theirs, sizeof theirs) == static_cast<ssize_t>(sizeof theirs);
    close(fds[0]);
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(read);
    const MIGRtpsGuid first = processParticipantGuid(), second = processParticipantGuid();
    EXPECT_NE(hexPrefix(first), hexPrefix(theirs)) << "another process";
    EXPECT_NE(hexPrefix(first), hexPrefix(second)) << "two participants of one process";
    for (const MIGRtpsGuid &g : {first, second, theirs}) {
        EXPECT_NE(0u, g.hostId);
        EXPECT_NE(0u, g.appId) << "a facade refuses an application id 0";
        EXPECT_EQ(0x1c1u, g.objectId);
    }
}

/* No port of the default mapping of a domain the allocator gives lies in
 * the ephemeral range: a port-0 bind of any process (a send socket of
 * ours, or of a peer program) could take one while nothing is bound to it
 * (before the peer starts, between two peers of one test), and the peer
 * could then not bind it. */
TEST(TestDomainAllocatorTest, NoPortOfAGivenDomainLiesInTheEphemeralRange)
{
    uint32_t low = 0, high = 0;
    jixtest::ephemeralPortRange(&low, &high);
    const TestDomainSlot given = TestDomainAllocator_next();
    EXPECT_LT(given.domainId, TestDomainAllocator_end());
    for (int32_t domain = TEST_DOMAIN_FIRST; domain < TestDomainAllocator_end(); ++domain) {
        const uint32_t first = metatrafficPort(domain, 0) - 10, last = first + 249;
        EXPECT_TRUE(last < low || first > high)
            << "domain " << domain << ": ports " << first << "-" << last << ", ephemeral " << low
            << "-" << high;
        if (last >= low && first <= high) break; /* one is enough */
    }
}

/* The ports of a domain's participants and the ports the loose-port
 * allocator hands to tests (within the test domains' ranges) exclude each
 * other: a port handed to a test, of this process or another, which may
 * bind it any time, cannot be reserved for a domain's participants; and
 * the ports reserved for them, free for the peer program to bind, cannot
 * be reserved (so not handed out) in another process. */
TEST(TestDomainAllocatorTest, ADomainsPortsAndPortsHandedToOtherTestsExcludeEachOther)
{
    const uint32_t handed = jixtest::allocateUdpPort();
    ASSERT_NE(0u, handed);
    EXPECT_FALSE(interop::reserveUdpPorts({handed})) << handed;

    std::vector<uint32_t> ours;
    for (int tries = 0; tries < 20 && ours.empty(); ++tries) {
        const TestDomainSlot slot = TestDomainAllocator_next();
        const uint32_t meta = metatrafficPort(slot.domainId, slot.participantIndex);
        if (interop::reserveUdpPorts({meta, meta + 1})) ours = {meta, meta + 1};
    }
    ASSERT_FALSE(ours.empty()) << "no free ports of a test domain";
    for (uint32_t port : ours) {
        SCOPED_TRACE("port " + std::to_string(port));
        /* free for a program the test starts */
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
        close(fd);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(jixtest::reserveUdpPort(port) ? 1 : 0);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child reserved it";
    }
}

/* The peer's participant announcement as it came over the wire (a
 * datagram this test recorded), decoded by our participant plug-in: the
 * GUID of the message header, the peer's vendor, the lease, the builtin
 * endpoints of both discovery levels and the locators of its
 * port mapping on 127.0.0.1. Runs without the peer. */
TEST(InteropGoldenTest, ThePeersParticipantAnnouncementDecodes)
{
    std::ifstream f(fixturePath(), std::ios::binary);
    ASSERT_TRUE(f.good()) << fixturePath();
    const std::string datagram((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(datagram.size(), 20u);
    EXPECT_EQ(std::string("\x01\x10", 2), datagram.substr(6, 2)) << "the header's vendor";
    const std::string payload = firstDataPayload(datagram);
    ASSERT_GE(payload.size(), 4u);

    /* a reader endpoint of the participant plug-in, with room for the
     * peer's property list */
    AnnouncementEndpoint<DISCBuiltinTopicParticipantPluginData> reader(
        DISCBuiltinTopicParticipantDataPlugin_assert(),
        {{DISC_BUILTIN_USER_DATA_MAX_LENGTH, 256},
         {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, 8},
         {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, 512},
         {DISC_TRANSPORT_INFO_LIST_MAX_LENGTH, 8}});
    ASSERT_NE(nullptr, reader.pair);
    void *handle = nullptr;
    auto *sample = static_cast<DISCBuiltinTopicParticipantData *>(
        reader.plugin->getSampleFnc(reader.pair, &handle));
    ASSERT_NE(nullptr, sample);
    const int le = payload[1] == 3;
    {
        LogCapture log;
        EXPECT_EQ(1, readAnnouncement(reader.plugin, reader.pair, sample,
                                      std::vector<uint8_t>(payload.begin(), payload.end()), le));
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    const DISCBuiltinTopicParticipantData &head = *sample;
    const DISCBuiltinTopicParticipantParameter &body = *sample->parameter;
    char prefix[12];
    for (int i = 0; i < 3; ++i) {
        const uint32_t w = i == 0 ? head.guid.hostId : (i == 1 ? head.guid.appId : head.guid.instanceId);
        for (int b = 0; b < 4; ++b) prefix[4 * i + b] = static_cast<char>(w >> (24 - 8 * b));
    }
    EXPECT_EQ(datagram.substr(8, 12), std::string(prefix, 12)) << "the GUID of the header";
    EXPECT_EQ(0x1c1u, head.guid.objectId);
    EXPECT_EQ(0x0110, body.vendorId);
    EXPECT_EQ(0x0201, body.protocolVersion);
    EXPECT_EQ(10, body.leaseDuration.sec);
    EXPECT_EQ(0x3fu, body.builtinEndpointMask & 0x3fu) << std::hex << body.builtinEndpointMask;
    ASSERT_EQ(1u, body.metatrafficUnicastLocator.count);
    ASSERT_EQ(1u, body.defaultUnicastLocator.count);
    const JIXNetioLocator &meta = body.metatrafficUnicastLocator.locators[0];
    const JIXNetioLocator &user = body.defaultUnicastLocator.locators[0];
    EXPECT_EQ(1, meta.kind);
    EXPECT_EQ(0, std::memcmp(meta.address, loopback(0).address, sizeof meta.address));
    EXPECT_EQ(meta.port + 1, user.port);
    /* the peer names its domain with parameter 0x000F, which the 2.1
     * protocol does not have (ours is the vendor parameter 0x800F): read
     * as any domain; its port mapping gives a test domain */
    EXPECT_EQ(-1, body.domainId);
    ASSERT_GE(meta.port, 7410u);
    EXPECT_GE(static_cast<int32_t>((meta.port - 7410u) / 250u), TEST_DOMAIN_FIRST);
    /* its property list, names and values kept */
    ASSERT_GE(body.PropertyQosPolicy.length, 1u);
    EXPECT_EQ(0, std::strncmp(body.PropertyQosPolicy.entries[0].name, "__", 2))
        << body.PropertyQosPolicy.entries[0].name;
    reader.plugin->returnSampleFnc(reader.pair, sample, handle);
}

/* Endpoints and samples: our user writer and reader of "A" with type
 * "T" against the peer's reliable writer and reader of "A" with its IDL
 * type T (one unsigned 32-bit value, plain CDR). */
TEST_F(InteropDiscoveryTest, EndpointsAndSamples)
{
    LogCapture log;
    verboseOnRequest();
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    exchangeWithPeer(log);
}

/* What the peer's writer announces, and what it leaves out as holding
 * its default, as our record of that writer is to hold it. */
struct PeerWriterCase {
    const char *name;
    std::vector<std::string> peerOptions;
    JIXNtpTime deadline, lifespan, lease;
    int32_t strength;
    const char *userData;
};

class InteropWriterPoliciesTest : public InteropDiscoveryTest,
                                  public ::testing::WithParamInterface<PeerWriterCase> {};

/* What the peer's writer announces is read into our record of it whole,
 * as the data a reader asks for: durations with their fractions, the user
 * data, the ownership strength, the reliability's blocking time; what it
 * leaves out takes the value it stands for (an ownership strength of 0,
 * infinite durations, no user data). */
TEST_P(InteropWriterPoliciesTest, ThePeersWriterPoliciesAreReadWhole)
{
    const PeerWriterCase &c = GetParam();
    LogCapture log;
    verboseOnRequest();
    peerOptions = c.peerOptions;
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    ASSERT_TRUE(eventually([&] { return hasPeerEndpoint(0x00000203); }, 10s)) << log.text();
    MIGRtpsGuid guid = {};
    for (const MIGRtpsGuid &g : remoteEndpoints()) {
        if (hasPrefix(g, peerPrefix) && g.objectId == 0x00000203) guid = g;
    }
    PRESPsServiceRemoteWriterPropertyCopy copy;
    std::memset(&copy, 0, sizeof copy);
    uint8_t userData[64] = {};
    copy.property.userDataQosPolicy = {sizeof userData, 0, userData};
    int reason = 0;
    ASSERT_EQ(
        1, PRESPsService_getRemoteWriterProperty(service, &reason, &copy, nullptr, &guid, worker))
        << reason;
    const PRESPsServiceRemoteWriterProperty &p = copy.property;
    auto time = [](const JIXNtpTime &t) { return std::make_pair(t.sec, t.frac); };
    EXPECT_EQ(time(c.deadline), time(p.deadlineQosPolicy));
    EXPECT_EQ(time(c.lifespan), time(p.lifespanQosPolicy));
    EXPECT_EQ(time(c.lease), time(p.livelinessQosPolicy.leaseDuration));
    EXPECT_EQ(time(JIXNtpTime{10, 0}), time(p.reliabilityQosPolicy.maxBlockingTime));
    EXPECT_EQ(c.strength, p.strength);
    EXPECT_EQ(c.userData,
              std::string(reinterpret_cast<const char *>(userData), p.userDataQosPolicy.length));
    PRESPsService_returnRemoteWriterProperty(service, &copy, worker);
    endCapture();
}

constexpr JIXNtpTime kInfinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

INSTANTIATE_TEST_SUITE_P(
    Writers, InteropWriterPoliciesTest,
    ::testing::Values(PeerWriterCase{"Described",
                                     {"described"},
                                     {2, 0x80000000u},
                                     {3, 0x40000000u},
                                     {20, 0x80000000u},
                                     7,
                                     "peer user"},
                      PeerWriterCase{"Defaults", {}, kInfinite, kInfinite, kInfinite, 0, ""}),
    [](const ::testing::TestParamInfo<PeerWriterCase> &i) { return std::string(i.param.name); });

/* The same exchange, our writer and reader enabled only once the peer's
 * endpoints are known here (their matching then starts at our enabling,
 * on the application thread, while the facade's threads take the peer's
 * announcements). */
TEST_F(InteropDiscoveryTest, EndpointsEnabledAfterThePeersAreKnown)
{
    LogCapture log;
    verboseOnRequest();
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    ASSERT_TRUE(eventually([&] { return hasPeerEndpoint(0x00000203) && hasPeerEndpoint(0x00000304); }, 10s))
        << "the peer's user writer and reader in our tables\n" << log.text();
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    exchangeWithPeer(log);
}

/* The exchange over our lossy transport (its seed in the failure text):
 * what we send is dropped, duplicated and reordered, so what crosses
 * relies on the repairs of both implementations. */
class InteropLossyTest : public InteropDiscoveryTest {
protected:
    void installTransports() override
    {
        lossy.seed = 130;
        lossy.dropPercent = 15;
        lossy.duplicatePercent = 5;
        lossy.reorderPercent = 10;
        twoparticipants::installLossyUdp(configurator, &udp, lossy, worker);
    }
    jixtest::LossySettings lossy;
};

/* Reliable keep-all bursts each way: the peer's 300 samples arrive at
 * our reader once each and in order while our reader drops some of them
 * for a while and our acknowledgements are lost on the way back (the
 * peer repairs what we ask for); our 300 samples reach the peer's reader once each and
 * in order, lost ones repaired on the peer's negative acknowledgements.
 * tshark decodes every message of the capture. */
TEST_F(InteropLossyTest, KeepAllBurstsEachWayAreRepairedAcrossLoss)
{
    LogCapture log;
    verboseOnRequest();
    keepAll = true;
    /* and our reader drops every fifth of the peer's DATA in its first
     * 3 s, so the peer repairs what we ask for */
    readerLoss = "P,20,65535,3";
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(matchBothWays(&taken));
    const uint32_t n = 300;

    taken.clear();
    ASSERT_TRUE(peer.send("burst 1000 " + std::to_string(n)));
    EXPECT_FALSE(
        peer.waitFor(
                [&](const std::string &l) { return l == "burst written " + std::to_string(n); },
                20s)
            .empty())
        << peer.text();
    eventually(
        [&] {
            takeArrived(&taken);
            return !taken.empty() && taken.back() == 1000 + n - 1;
        },
        20s);
    takeArrived(&taken);
    std::vector<uint32_t> expected;
    for (uint32_t v = 0; v < n; ++v) expected.push_back(1000 + v);
    std::vector<uint32_t> burst;
    for (uint32_t v : taken) {
        if (v >= 1000) burst.push_back(v);
    }
    EXPECT_EQ(expected, burst) << jixtest::LossyTransport_describe(udp);

    for (uint32_t v = 0; v < n; ++v) ASSERT_NO_FATAL_FAILURE(writeOurs(2000 + v));
    EXPECT_FALSE(
        peer.waitFor(
                [&](const std::string &l) { return l == "sample " + std::to_string(2000 + n - 1); },
                20s)
            .empty())
        << jixtest::LossyTransport_describe(udp);
    usleep(300000);
    expected.clear();
    for (uint32_t v = 0; v < n; ++v) expected.push_back(2000 + v);
    burst.clear();
    for (uint32_t v : peerSamples()) {
        if (v >= 2000) burst.push_back(v);
    }
    EXPECT_EQ(expected, burst) << jixtest::LossyTransport_describe(udp);
    const jixtest::LossyCounts counts = jixtest::LossyTransport_counts(udp);
    EXPECT_GT(counts.dropped, 0u);

    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_EQ(0, endCaptureDecoded());
}

/* A pairing of QoS on both sides: the peer's options, ours, and whether
 * samples cross each way (and the pair matches on the peer's side). */
struct QosCase {
    const char *name;
    std::vector<std::string> peerOptions;
    bool ourWriterReliable, ourReaderReliable;
    int32_t ourWriterDurability, ourReaderDurability;
    bool toPeer, fromPeer;
};

class InteropQosTest : public InteropDiscoveryTest,
                       public ::testing::WithParamInterface<QosCase> {};

/* Reliability and durability offered against requested, each way: a
 * best-effort reader takes a reliable writer's samples, a reliable
 * reader does not match a best-effort writer, a transient-local reader
 * does not match a volatile writer, a volatile reader matches a
 * transient-local writer. What does not match sends nothing either way
 * and the peer lists no match of it; what matches delivers. */
TEST_P(InteropQosTest, OfferedAgainstRequestedDecidesTheMatch)
{
    const QosCase &c = GetParam();
    LogCapture log;
    verboseOnRequest();
    peerOptions = c.peerOptions;
    ourWriterReliable = c.ourWriterReliable;
    ourReaderReliable = c.ourReaderReliable;
    ourWriterDurability = c.ourWriterDurability;
    ourReaderDurability = c.ourReaderDurability;
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    const std::string ours = hexPrefix(participant->guid);
    ASSERT_FALSE(peer.waitForPrefix("publication " + ours, 10s).empty()) << peer.text();
    ASSERT_FALSE(peer.waitForPrefix("subscription " + ours, 10s).empty()) << peer.text();
    ASSERT_TRUE(
        eventually([&] { return hasPeerEndpoint(0x00000203) && hasPeerEndpoint(0x00000304); }, 10s))
        << log.text();

    /* our writer to the peer's reader */
    bool toPeer = false;
    for (uint32_t value = 101; value < 106 && !toPeer; ++value) {
        ASSERT_NO_FATAL_FAILURE(writeOurs(value));
        toPeer =
            !peer.waitFor(
                     [&](const std::string &l) { return l == "sample " + std::to_string(value); },
                     c.toPeer ? 1000ms : 300ms)
                 .empty();
    }
    EXPECT_EQ(c.toPeer, toPeer) << peer.text();
    /* the peer's writer to our reader */
    std::vector<uint32_t> taken;
    bool fromPeer = false;
    for (uint32_t value = 1; value < 6 && !fromPeer; ++value) {
        ASSERT_TRUE(peer.send("write " + std::to_string(value)));
        fromPeer = eventually(
            [&] {
                takeArrived(&taken);
                for (uint32_t v : taken) {
                    if (v < 100) return true;
                }
                return false;
            },
            c.fromPeer ? 1000ms : 300ms);
    }
    EXPECT_EQ(c.fromPeer, fromPeer) << peer.text();

    ASSERT_TRUE(peer.send("matches"));
    const std::string writerMatches = peer.waitForPrefix("writer matches", 5s);
    const std::string readerMatches = peer.waitForPrefix("reader matches", 5s);
    EXPECT_EQ(c.fromPeer, writerMatches.find(ours + "00001004") != std::string::npos)
        << writerMatches;
    EXPECT_EQ(c.toPeer, readerMatches.find(ours + "00001003") != std::string::npos)
        << readerMatches;
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

INSTANTIATE_TEST_SUITE_P(
    Pairings, InteropQosTest,
    ::testing::Values(
        QosCase{"PeerReaderBestEffort", {"reader-best-effort"}, true, true, 0, 0, true, true},
        QosCase{"PeerWriterBestEffort", {"writer-best-effort"}, true, true, 0, 0, true, false},
        QosCase{"OurWriterBestEffort", {}, false, true, 0, 0, false, true},
        QosCase{"OurReaderBestEffort", {}, true, false, 0, 0, true, true},
        QosCase{
            "PeerReaderTransientLocal", {"reader-transient-local"}, true, true, 0, 0, false, true},
        QosCase{"OurReaderTransientLocal", {}, true, true, 0, 1, true, false},
        QosCase{"BothTransientLocal",
                {"reader-transient-local", "writer-transient-local"},
                true,
                true,
                1,
                1,
                true,
                true}),
    [](const ::testing::TestParamInfo<QosCase> &i) { return std::string(i.param.name); });

/* Transient-local late joiners each way: our writer's five samples,
 * written before the peer runs, reach the peer's reader once it joins;
 * the peer's five, written before it knows us, reach our reader. Each in
 * order, once. */
TEST_F(InteropDiscoveryTest, TransientLocalLateJoinersGetTheHistoryEachWay)
{
    LogCapture log;
    verboseOnRequest();
    keepAll = true;
    ourWriterDurability = ourReaderDurability = 1;
    peerOptions = {"writer-transient-local", "reader-transient-local"};
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    for (uint32_t v = 101; v <= 105; ++v) ASSERT_NO_FATAL_FAILURE(writeOurs(v));
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    ASSERT_TRUE(peer.send("burst 1 5"));
    ASSERT_FALSE(peer.waitForPrefix("burst written 5", 5s).empty()) << peer.text();

    EXPECT_FALSE(peer.waitForPrefix("sample 105", 10s).empty()) << peer.text();
    std::vector<uint32_t> taken;
    eventually(
        [&] {
            takeArrived(&taken);
            return std::count_if(taken.begin(), taken.end(), [](uint32_t v) { return v < 100; }) >=
                   5;
        },
        10s);
    usleep(300000);
    takeArrived(&taken);
    std::vector<uint32_t> fromPeer;
    for (uint32_t v : taken) {
        if (v < 100) fromPeer.push_back(v);
    }
    EXPECT_EQ(std::vector<uint32_t>({1, 2, 3, 4, 5}), fromPeer) << peer.text();
    std::vector<uint32_t> ofOurs;
    for (uint32_t v : peerSamples()) {
        if (v > 100) ofOurs.push_back(v);
    }
    EXPECT_EQ(std::vector<uint32_t>({101, 102, 103, 104, 105}), ofOurs) << peer.text();
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

/* The peer stops without a word (killed): once its 10 s lease passes our
 * side forgets it, its participant, writer and reader gone from our
 * tables; a new peer then matches afresh and samples cross both ways
 * again. */
TEST_F(InteropDiscoveryTest, APeerWhoseLeaseExpiresIsForgottenAndANewOneMatches)
{
    LogCapture log;
    verboseOnRequest();
    /* the participant's max_liveliness_loss_detection_period (1 s), as
     * the participant hands it to its service */
    service->maxLivelinessLossDetectionPeriod = {1, 0};
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(matchBothWays(&taken));
    const std::string first = peerPrefix;
    const auto stopped = std::chrono::steady_clock::now();
    peer.stop(SIGKILL);
    EXPECT_TRUE(eventually([&] { return peerEndpointOids().empty(); }, 20s))
        << "the stopped peer's endpoints are still here:" << peerOidText() << "\n"
        << log.text();
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, 9s) << "not before its 10 s lease";
    EXPECT_EQ(0, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(spdp, worker));

    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    ASSERT_NE(first, peerPrefix);
    taken.clear();
    ASSERT_NO_FATAL_FAILURE(matchBothWays(&taken));
    EXPECT_EQ(1, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(spdp, worker));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

