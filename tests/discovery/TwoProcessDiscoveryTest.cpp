/* Two processes discovering each other: this test program is one side (a
 * whole discovery assembly of the two-participant fixture, both simple
 * discovery plug-ins on UDPv4 127.0.0.1), the child program
 * discovery_DiscoveryChild the other, each with the other's metatraffic
 * port as its one peer, lease 2 s, assert period 0.5 s. Both find each
 * other's participant and user endpoints, a reliable writer and reader
 * per side match both ways and a sample goes each way with its value
 * intact, neither side logging "!EA" or "deadlock risk". A child that
 * deletes its participant is gone here within 1 s with its endpoints and
 * matches; one killed (SIGKILL) goes by its lease: not before it, and
 * within lease + detection period + 1 s. Captured on the wire, the
 * exchange decodes in tshark as sent and goes to 127.0.0.0/8 alone. */
#include "DiscoveryMilestoneCapture.h"
#include "TwoParticipantDiscoveryFixture.h"

#include "interop/InteropSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using twodiscovery::Side;
using twodiscovery::within;

constexpr uint32_t kWriter = 0x80000003u;
constexpr uint32_t kReader = 0x80000004u;
constexpr auto kLong = std::chrono::milliseconds(10000);

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

class TwoProcessDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ownPort = jixtest::allocateUdpPort();
        childPort = jixtest::allocateUdpPort();
        ASSERT_NE(0u, ownPort);
        ASSERT_NE(0u, childPort);
        /* the app id spread by the process id: runs side by side differ */
        const uint32_t app = static_cast<uint32_t>(getpid()) & 0xffffffu;
        own = {0x7f0000a1, app, 0x81, 0};
        other = {0x7f0000b2, app, 0x81, 0};
        side = new Side({own.hostId, app, 0x81, 0x1c1});
        side->withEndpointDiscovery = true;
        side->up(ownPort, childPort);
        ASSERT_FALSE(HasFatalFailure());
        if (captured) {
            ASSERT_NO_FATAL_FAILURE(capture.start({ownPort, childPort}, "two-process"));
        }
        ASSERT_TRUE(child.start({JIX_DISCOVERY_CHILD, std::to_string(childPort), std::to_string(ownPort),
                                 hex(other.hostId), hex(own.hostId), hex(app)},
                                {}));
    }
    void TearDown() override
    {
        child.stop(SIGKILL);
        if (side != nullptr) side->down();
        delete side;
        side = nullptr;
        DISCBuiltinTopicParticipantDataPlugin_delete();
    }

    bool childSays(const std::string &line, std::chrono::milliseconds within = kLong)
    {
        return !child.waitFor([&](const std::string &l) { return l == line; }, within).empty();
    }

    bool knowsChildEndpoints()
    {
        int found = 0;
        for (const MIGRtpsGuid &g : side->remoteEndpoints()) {
            if (std::memcmp(&g, &other, 12) == 0 && (g.objectId == kWriter || g.objectId == kReader)) {
                ++found;
            }
        }
        return found == 2;
    }
    bool matchedWithChild()
    {
        return side->matchedWith(kWriter, other, kReader) && side->matchedWith(kReader, other, kWriter);
    }
    /* What of the child is left here (its participant, its announcer, its
     * user endpoints, a match with them), named; "" when nothing. */
    std::string childTraces()
    {
        std::string left;
        if (side->knows(other)) left += " participant";
        if (side->discovered() != 0) left += " manager-entry";
        if (side->hasRemoteAnnouncer(other)) left += " announcer";
        for (const MIGRtpsGuid &g : side->remoteEndpoints()) {
            if (std::memcmp(&g, &other, 12) == 0) left += " endpoint-" + hex(g.objectId);
        }
        if (side->matchedWith(kWriter, other, kReader)) left += " writer-match";
        if (side->matchedWith(kReader, other, kWriter)) left += " reader-match";
        return left;
    }

    /* Both enabled with their writer and reader; each finds the other's
     * participant (the child's builtin participant sample here as it
     * announced itself) and endpoints, both pairs match both ways (and
     * this side's writer its own reader) and a sample goes each way with
     * its value, this side's also to its own reader (fatal failures). */
    void meet(LogCapture &log)
    {
        ASSERT_NO_FATAL_FAILURE(side->openBuiltinParticipantReader());
        side->enable();
        ASSERT_FALSE(HasFatalFailure());
        writer = side->makeEndpoint(kWriter);
        reader = side->makeEndpoint(kReader);
        ASSERT_NE(nullptr, writer);
        ASSERT_NE(nullptr, reader);
        ASSERT_TRUE(childSays("ready")) << child.text();
        ASSERT_TRUE(within(5000, [&] { return side->knows(other) && side->discovered() == 1; }))
            << log.text();
        ASSERT_TRUE(childSays("participant found")) << child.text();
        const MIGRtpsGuid childGuid = {other.hostId, other.appId, other.instanceId, 0x1c1};
        ASSERT_NO_FATAL_FAILURE(twodiscovery::expectBuiltinSampleOf(
            side, childGuid, twodiscovery::loopbackAt(childPort), nullptr));
        ASSERT_TRUE(within(10000, [&] { return knowsChildEndpoints(); })) << log.text();
        ASSERT_TRUE(childSays("endpoints found")) << child.text();
        ASSERT_TRUE(within(10000, [&] { return matchedWithChild(); })) << log.text();
        ASSERT_TRUE(childSays("match writer")) << child.text();
        ASSERT_TRUE(childSays("match reader")) << child.text();

        /* this side's writer and reader match each other too */
        ASSERT_TRUE(within(10000, [&] {
            return side->matchedWith(kWriter, own, kReader) &&
                   side->matchedWith(kReader, own, kWriter);
        })) << log.text();

        const uint32_t toChild = 0x5eed0a0bu, toParent = 0x5eed0b0au;
        int32_t reason = 0;
        ASSERT_TRUE(side->writeValue(writer, toChild, &reason)) << reason;
        ASSERT_TRUE(childSays("sample " + hex(toChild))) << child.text();
        /* taken here too before the child writes (the reader keeps the
         * last sample only) */
        const std::vector<uint32_t> looped = side->takeValues(reader, 10000);
        ASSERT_EQ(1u, looped.size()) << log.text();
        EXPECT_EQ(toChild, looped[0]);
        ASSERT_TRUE(child.send("write " + hex(toParent)));
        ASSERT_TRUE(childSays("wrote " + hex(toParent))) << child.text();
        const std::vector<uint32_t> taken = side->takeValues(reader, 10000);
        ASSERT_EQ(1u, taken.size()) << log.text();
        EXPECT_EQ(toParent, taken[0]);
    }

    /* Neither side logged a fault mark (the child's lines so far). */
    void expectNoFaultMarks(LogCapture &log)
    {
        EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
        EXPECT_EQ(std::string::npos, log.text().find("!EA")) << log.text();
        EXPECT_EQ(std::string::npos, child.text().find("log fault")) << child.text();
        EXPECT_EQ(std::string::npos, child.text().find("failed")) << child.text();
    }

    interop::ChildProgram child;
    /* Set before SetUp: both sides' ports captured from before the child
     * starts. */
    bool captured = false;
    milestone::PortCapture capture;
    uint32_t ownPort = 0, childPort = 0;
    Side *side = nullptr;
    MIGRtpsGuid own = {};
    MIGRtpsGuid other = {};
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
};

TEST_F(TwoProcessDiscoveryTest, ASampleGoesEachWay)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(meet(log));
    /* the child tears down on end of input and says so */
    child.closeInput();
    ASSERT_TRUE(childSays("end")) << child.text();
    const int status = child.wait(std::chrono::milliseconds(5000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << child.text();
    expectNoFaultMarks(log);
}

/* The child deletes its participant: its deletion reaches this side,
 * which drops the participant, its announcer, its endpoints and the
 * matches within 1 s, its builtin-topic sample disposed. */
TEST_F(TwoProcessDiscoveryTest, ADeletedChildIsGoneWithinASecond)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(meet(log));
    ASSERT_TRUE(child.send("delete"));
    ASSERT_TRUE(childSays("deleted")) << child.text();
    EXPECT_TRUE(within(1000, [&] { return childTraces().empty(); })) << childTraces() << "\n"
                                                                    << log.text();
    const MIGRtpsGuid gone = {other.hostId, other.appId, other.instanceId, 0x1c1};
    EXPECT_TRUE(side->takesBuiltinStateOf(gone, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, 1000))
        << "its builtin-topic sample disposed";
    EXPECT_EQ(1, side->destinationReferences(side->peer)) << "the configured peer stays";
    expectNoFaultMarks(log);
}

/* The child killed: nothing announces its leaving, so it goes by its
 * lease (2 s): still known 1.4 s after the kill (its last announcement
 * may be one assert period old), gone with everything of it within
 * lease + detection period (1 s) + 1 s.
 * The detector notices the lapse of the child's announcer (its liveliness
 * becoming inactive) and unregisters the participant (its builtin-topic
 * sample then has no writers), whose purge then takes everything of it. */
TEST_F(TwoProcessDiscoveryTest, AKilledChildGoesByItsLease)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(meet(log));
    child.stop(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    usleep(1400000);
    EXPECT_TRUE(side->knows(other)) << "gone before its lease";
    EXPECT_TRUE(within(4000 - 1400, [&] { return childTraces().empty(); })) << childTraces() << "\n"
                                                                          << log.text();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    EXPECT_LE(took.count(), 4100) << took.count();
    const MIGRtpsGuid gone = {other.hostId, other.appId, other.instanceId, 0x1c1};
    EXPECT_TRUE(side->takesBuiltinStateOf(gone, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, 1000))
        << "its builtin-topic sample without writers";
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("!EA")) << log.text();
}

/* The exchange captured on the wire, read by tshark: every packet decodes
 * (no malformed packet, no expert error) and goes to 127.0.0.0/8; each
 * side's participant announcement carries its lease (2 s), its builtin
 * endpoints and its metatraffic port; each side's endpoint announcements
 * name topic "A" and the endpoint; the user DATA goes each way between
 * the matched GUIDs. */
class TwoProcessDiscoveryCaptured : public TwoProcessDiscoveryTest {
protected:
    void SetUp() override
    {
        if (!milestone::PortCapture::available()) {
            GTEST_SKIP() << "dumpcap and tshark are needed to capture and read the exchange";
        }
        captured = true;
        TwoProcessDiscoveryTest::SetUp();
    }
    void TearDown() override
    {
        TwoProcessDiscoveryTest::TearDown();
        capture.removeUnlessFailed();
    }
};

TEST_F(TwoProcessDiscoveryCaptured, TheExchangeDecodesOnTheWire)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(meet(log));
    child.closeInput();
    ASSERT_TRUE(childSays("end")) << child.text();
    capture.stop();
    EXPECT_EQ("", capture.faults()) << capture.path;
    EXPECT_EQ("", capture.strayDestinations()) << capture.path;
    expectNoFaultMarks(log);
    using milestone::PortCapture;
    const std::string spdp = capture.read("rtps.sm.wrEntityId == 0x000100c2",
                                          "-e rtps.guidPrefix -e rtps.param.ntpTime.sec "
                                          "-e rtps.param.builtin_endpoint_set -e rtps.locator.port "
                                          "-e udp.dstport");
    const std::string sedp = capture.read(
        "rtps.param.topicName && (rtps.sm.wrEntityId == 0x000003c2 || "
        "rtps.sm.wrEntityId == 0x000004c2)",
        "-e rtps.guidPrefix -e rtps.sm.wrEntityId -e rtps.param.topicName -e rtps.param.typeName "
        "-e rtps.param.guid.hostId -e rtps.param.guid.entityId");
    const std::string data = capture.read("rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x80000003",
                                          "-e rtps.guidPrefix -e rtps.issueData");
    struct Sent {
        MIGRtpsGuid from;
        uint32_t port, peerPort;
        const char *value; /* the sample's value as it goes (little endian) */
    } const sides[] = {{own, ownPort, childPort, "0b0aed5e"}, {other, childPort, ownPort, "0a0bed5e"}};
    for (const Sent &s : sides) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "%08x%08x%08x", s.from.hostId, s.from.appId,
                      s.from.instanceId);
        SCOPED_TRACE(prefix);
        const std::string port = std::to_string(s.port);
        /* lease 2 s, the announcer and detector bits of both discoveries,
         * where it receives (default and metatraffic), sent to the peer */
        EXPECT_TRUE(PortCapture::anyLineHolds(
            spdp, {std::string(prefix) + "\t2\t0x000f003f\t" + port + "," + port + "\t" +
                   std::to_string(s.peerPort)}))
            << spdp;
        for (const char *announcer : {"0x000003c2", "0x000004c2"}) {
            const char *entity = announcer[7] == '3' ? "0x80000003" : "0x80000004";
            /* sent by it (its prefix heads the line), to one reader (with
             * the reader's prefix after it) or to all its matched readers */
            EXPECT_TRUE(PortCapture::anyLineHolds(
                sedp, {announcer, "\tA\tT\t0x" + hex(s.from.hostId), std::string("\t") + entity},
                prefix))
                << announcer << "\n" << sedp;
        }
        EXPECT_TRUE(PortCapture::anyLineHolds(data, {prefix, std::string("\t") + s.value})) << data;
    }
}

}  // namespace
