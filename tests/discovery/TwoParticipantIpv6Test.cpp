/* Two participants in one process meeting over UDPv6 on ::1, and a
 * dual-stack participant (UDPv4 on 127.0.0.1 and UDPv6 on ::1, both at its
 * one port) beside a participant of either family or another dual-stack
 * one: each a whole discovery assembly of its own (participant, service,
 * plug-in manager, simple participant and endpoint discovery), each given
 * the other's port as its one peer in a family the other has. Each side
 * knows the other's metatraffic locators exactly as announced (kind, all
 * sixteen octets, the port), a reliable writer and reader match through
 * the two discoveries alone, and every sample written is taken once, in
 * order, also under loss, duplication and disorder of the seeded lossy
 * transport on UDPv6; a dual-stack writer sends nothing on the family its
 * reader lacks. With IPv6 disabled in a network namespace of the test's
 * own, the UDPv6 plug-in lists no interface and two dual-stack
 * participants meet over UDPv4 alone.
 * Threads: the test's, beside both sides' facades. */
#include "TwoParticipantDiscoveryFixture.h"

#include "transport/Meta.h"
#include "transport/Udp.h"

#include "support/LogCapture.h"
#include "support/LossyTransport.h"
#include "support/NetNamespaceSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using twodiscovery::Side;
using twodiscovery::within;

constexpr uint32_t kWriter = 0x80000003u;
constexpr uint32_t kReader = 0x80000004u;
constexpr uint32_t kSamples = 20;

/* The families of a side's transports. */
constexpr int kV4 = 1;
constexpr int kV6 = 2;
constexpr int kDual = kV4 | kV6;

bool haveIpv6Loopback()
{
    const int s = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in6 at;
    std::memset(&at, 0, sizeof at);
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    const bool ok = bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    close(s);
    return ok;
}

JIXNetioLocator v6LoopbackAt(uint32_t port)
{
    JIXNetioLocator l = {};
    l.kind = JIX_NETIO_LOCATOR_KIND_UDPv6;
    l.address[15] = 1;
    l.port = port;
    return l;
}

/* A side whose transports are those of families: UDPv4 as the assembly
 * installs it, UDPv6 (the seeded lossy transport over it when
 * lossPercent is not 0), or both, receiving on its port in each. */
class FamilySide : public Side {
public:
    FamilySide(const MIGRtpsGuid &guid, int families, int lossPercent)
            : Side(guid), families_(families), lossPercent_(lossPercent)
    {
    }

    void installTransports() override
    {
        if (families_ & kV4) Side::installTransports();
        if (!(families_ & kV6)) return;
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        VEXA_Transport_Plugin *v6 = nullptr;
        if (lossPercent_ != 0) {
            jixtest::LossySettings lossy;
            lossy.seed = 0x5eed6;
            lossy.dropPercent = lossPercent_;
            lossy.duplicatePercent = 10;
            lossy.reorderPercent = 10;
            v6 = jixtest::LossyTransport_new(lossy, &up);
        } else {
            v6 = VEXA_Transport_UDPv6_newI(&up, nullptr, nullptr, nullptr);
        }
        ASSERT_NE(nullptr, v6);
        /* a UDPv6-only side's transport goes with the assembly's */
        (families_ == kV6 ? udp : udp6_) = v6;
        JIXNetioAliasList aliases = {};
        std::strncpy(aliases, "builtin.udpv6", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, v6, aliases,
                                                                zero, worker));
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    }
    JIXNetioLocator locatorAt(uint32_t port) override
    {
        return families_ == kV6 ? v6LoopbackAt(port) : twodiscovery::loopbackAt(port);
    }

    /* up(), then for a dual-stack side its UDPv6 locator second in its
     * metatraffic and default unicast lists with an entry port of its
     * own, and the peer in peerFamily. */
    void upWith(uint32_t port, uint32_t peerPort, int peerFamily)
    {
        up(port, peerPort);
        if (::testing::Test::HasFatalFailure() || families_ != kDual) return;
        PRESParticipantProperty q = PRESParticipantProperty_default();
        ASSERT_TRUE(PRESParticipant_getProperty(participant, &q, worker));
        own6 = v6LoopbackAt(port);
        for (PRESLocatorQosPolicy *list :
             {&q.metatrafficUnicastLocators, &q.defaultUnicastLocators}) {
            list->count = 2;
            list->locators[1] = own6;
        }
        ASSERT_TRUE(PRESParticipant_storeImmutableProperty(participant, &q));
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        JIXNetioLocatorInfo info;
        COMMENDLocator_describeEntryport(&info, &own6, nullptr);
        ASSERT_TRUE(facade->addEntryport(facade, &entryport6_, &info, worker));
        entryport6Open_ = true;
        if (peerFamily == kV6) {
            ASSERT_TRUE(
                DISCSimpleParticipantDiscoveryPlugin_removeDestinations(spdp, &peer, 1, worker));
            peer = v6LoopbackAt(peerPort);
            ASSERT_TRUE(
                DISCSimpleParticipantDiscoveryPlugin_assertDestinations(spdp, &peer, 1, worker));
        }
    }

    void downAll()
    {
        if (entryport6Open_) {
            COMMENDFacade *facade = PRESParticipant_getFacade(participant);
            facade->removeEntryport(facade, &entryport6_, worker);
            entryport6Open_ = false;
        }
        down();
        if (udp6_ != nullptr) udp6_->delete_cEA(udp6_, nullptr);
        udp6_ = nullptr;
    }

    /* What the side announces as its metatraffic unicast locators. */
    std::vector<JIXNetioLocator> announced() const
    {
        std::vector<JIXNetioLocator> l = {own};
        if (families_ == kDual) l.push_back(own6);
        return l;
    }

    /* The UDP plug-in of family (under the lossy one), or NULL. */
    VEXA_Transport_Plugin *transport(int family)
    {
        if (!(families_ & family)) return nullptr;
        VEXA_Transport_Plugin *p = family == kV6 && families_ == kDual ? udp6_ : udp;
        return lossPercent_ != 0 && family == kV6 ? VEXA_Transport_Meta_get_base_transport(p) : p;
    }

    int families() const { return families_; }
    JIXNetioLocator own6 = {};

private:
    int families_;
    int lossPercent_;
    VEXA_Transport_Plugin *udp6_ = nullptr;
    REDAWeakReference entryport6_ = REDA_WEAK_REFERENCE_INVALID;
    bool entryport6Open_ = false;
};

/* Messages a UDP plug-in sent and received so far (0 without one). */
struct Traffic {
    uint64_t sent = 0;
    uint64_t received = 0;
};

Traffic trafficOf(VEXA_Transport_Plugin *udp)
{
    Traffic t;
    if (udp == nullptr) return t;
    VEXA_Transport_UDP_Statistics s = {};
    VEXA_Transport_UDP_get_statistics(udp, &s);
    t.sent = s.odd_port_messages_sent + s.even_port_messages_sent;
    t.received = s.odd_port_messages_received + s.even_port_messages_received;
    return t;
}

struct Case {
    const char *name;
    int a;           /* the writer's side */
    int b;           /* the reader's side */
    int lossPercent; /* on UDPv6, both ways */
};

/* Two sides of the case's families, a writing and b reading; each one's
 * peer in a family the other has. */
struct Pair {
    FamilySide *a = nullptr;
    FamilySide *b = nullptr;

    void up(const Case &c)
    {
        const uint32_t portA = jixtest::allocateUdpPort();
        const uint32_t portB = jixtest::allocateUdpPort();
        a = new FamilySide({0x7f0000a1, 0x71, 0x81, 0x1c1}, c.a, c.lossPercent);
        b = new FamilySide({0x7f0000b2, 0x72, 0x82, 0x1c1}, c.b, c.lossPercent);
        a->withEndpointDiscovery = b->withEndpointDiscovery = true;
        a->adjustWriter = [](PRESPsServiceWriterProperty *w) {
            twoparticipants::keepAll(&w->history, &w->resourceLimits);
            w->protocol.reliable.maxHeartbeatRetries = 100;
        };
        b->adjustReader = [](PRESPsServiceReaderProperty *r) {
            twoparticipants::keepAll(&r->history, &r->resourceLimits);
        };
        a->upWith(portA, portB, c.b == kV6 ? kV6 : kV4);
        if (::testing::Test::HasFatalFailure()) return;
        b->upWith(portB, portA, c.a == kV6 ? kV6 : kV4);
    }
    void down()
    {
        for (FamilySide *s : {b, a}) {
            if (s != nullptr) s->downAll();
            delete s;
        }
        a = b = nullptr;
        DISCBuiltinTopicParticipantDataPlugin_delete();
    }
};

/* Both enabled: each finds the other and knows its metatraffic locators
 * as announced, a's writer and b's reader match, and the samples a writes
 * are taken by b once each, in order; a sends nothing on a family b lacks
 * and, between sides of the same families, no locator is unreachable. */
void meetAndExchange(Pair &pair, const Case &c, LogCapture &log)
{
    FamilySide *a = pair.a;
    FamilySide *b = pair.b;
    a->enable();
    b->enable();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    /* Generous for the lossy case on a loaded machine; each wait ends as
     * soon as its condition holds. */
    constexpr uint32_t kPatienceMs = 30000;
    ASSERT_TRUE(within(kPatienceMs, [&] {
        return a->knows(prefixOf(b)) && b->knows(prefixOf(a)) && a->discovered() == 1 &&
               b->discovered() == 1;
    })) << log.text();
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        SCOPED_TRACE(self == a ? "a's record of b" : "b's record of a");
        PRESLocatorQosPolicy unicast = {};
        ASSERT_TRUE(self->knows(prefixOf(other), &unicast));
        const std::vector<JIXNetioLocator> expected = other->announced();
        ASSERT_EQ(static_cast<int32_t>(expected.size()), unicast.count);
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].kind, unicast.locators[i].kind) << i;
            EXPECT_EQ(0, std::memcmp(expected[i].address, unicast.locators[i].address, 16)) << i;
            EXPECT_EQ(expected[i].port, unicast.locators[i].port) << i;
        }
    }
    PRESLocalEndpoint *writer = a->makeEndpoint(kWriter);
    PRESLocalEndpoint *reader = b->makeEndpoint(kReader);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, reader);
    ASSERT_TRUE(within(kPatienceMs, [&] {
        return a->matchedWith(kWriter, prefixOf(b), kReader) &&
               b->matchedWith(kReader, prefixOf(a), kWriter);
    })) << log.text();
    const Traffic before[2] = {trafficOf(a->transport(kV4)), trafficOf(a->transport(kV6))};
    for (uint32_t v = 1; v <= kSamples; ++v) {
        int32_t reason = 0;
        ASSERT_TRUE(a->writeValue(writer, v, &reason)) << reason;
    }
    std::vector<uint32_t> taken;
    within(kPatienceMs, [&] {
        const std::vector<uint32_t> more = b->takeValues(reader, 0);
        taken.insert(taken.end(), more.begin(), more.end());
        return taken.size() >= kSamples;
    });
    /* a copy coming later over the other family, or repaired again, would
     * be taken now */
    usleep(300000);
    const std::vector<uint32_t> late = b->takeValues(reader, 0);
    taken.insert(taken.end(), late.begin(), late.end());
    std::vector<uint32_t> expected;
    for (uint32_t v = 1; v <= kSamples; ++v) expected.push_back(v);
    EXPECT_EQ(expected, taken) << log.text();
    /* nothing toward the family the reader lacks */
    for (int family : {kV4, kV6}) {
        if ((c.a & family) == 0 || (c.b & family) != 0) continue;
        SCOPED_TRACE(family == kV4 ? "UDPv4" : "UDPv6");
        EXPECT_EQ(before[family == kV4 ? 0 : 1].sent, trafficOf(a->transport(family)).sent);
    }
    if (c.a == c.b) {
        /* every locator of the other is reachable */
        EXPECT_EQ(std::string::npos, log.text().find("non-addressable")) << log.text();
    }
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("!EA")) << log.text();
}

class TwoParticipantIpv6 : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!haveIpv6Loopback()) GTEST_SKIP() << "::1 is not available here";
        pair.up(GetParam());
    }
    void TearDown() override { pair.down(); }

    Pair pair;
};

TEST_P(TwoParticipantIpv6, EachKnowsTheOthersLocatorsAndEverySampleIsTakenOnce)
{
    LogCapture log;
    ASSERT_FALSE(HasFatalFailure());
    meetAndExchange(pair, GetParam(), log);
}

INSTANTIATE_TEST_SUITE_P(
    Families, TwoParticipantIpv6,
    ::testing::Values(Case{"V6", kV6, kV6, 0}, Case{"V6Lossy", kV6, kV6, 20},
                      Case{"DualToDual", kDual, kDual, 0}, Case{"DualToV4", kDual, kV4, 0},
                      Case{"V4ToDual", kV4, kDual, 0}, Case{"DualToV6", kDual, kV6, 0},
                      Case{"V6ToDual", kV6, kDual, 0}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

/* IPv6 disabled on every link of a namespace of the test's own: the
 * UDPv6 plug-in is made and lists no receive interface, and two
 * dual-stack participants meet and exchange over UDPv4 as before, their
 * UDPv6 locators still known as announced. */
TEST(TwoParticipantIpv6Disabled, DualStackSidesMeetOverUdpv4)
{
    JIX_IN_NET_NAMESPACE([] {
        for (const char *link : {"all", "default", "lo"}) {
            std::ofstream("/proc/sys/net/ipv6/conf/" + std::string(link) + "/disable_ipv6") << 1;
        }
        if (haveIpv6Loopback()) GTEST_SKIP() << "IPv6 cannot be disabled here";
        {
            VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT;
            up.disable_interface_tracking = 1;
            VEXA_Transport_Plugin *v6 = VEXA_Transport_UDPv6_newI(&up, nullptr, nullptr, nullptr);
            ASSERT_NE(nullptr, v6);
            VEXA_Transport_Interface interfaces[8];
            int32_t more = 0, count = -1;
            EXPECT_EQ(1, v6->get_receive_interfaces_cEA(v6, &more, &count, interfaces, 8));
            EXPECT_EQ(0, count);
            v6->delete_cEA(v6, nullptr);
        }
        LogCapture log;
        const Case c = {"DualToDual", kDual, kDual, 0};
        Pair pair;
        pair.up(c);
        if (!::testing::Test::HasFatalFailure()) meetAndExchange(pair, c, log);
        pair.down();
    });
}

}  // namespace
