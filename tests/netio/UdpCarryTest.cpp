/* The netio sender and receiver carry a message over the UDP transport on
 * 127.0.0.1: real sockets, a real database and the configurator's default
 * routes. */
#include "netio/Receiver.h"
#include "netio/Sender.h"
#include "NetioTestSupport.h"

#include "transport/Udp.h"

#include "support/LoopbackDatagrams.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

bool haveIpv6Loopback()
{
    const int s = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in6 a;
    std::memset(&a, 0, sizeof a);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

/* Parameter: the class id, 1 UDPv4 on 127.0.0.1 or 2 UDPv6 on ::1. */
class UdpCarryTest : public NetioFixture, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        NetioFixture::TearDown();
        if (udp != nullptr) udp->delete_cEA(udp, nullptr);
    }
    VEXA_Transport_Plugin *udp = nullptr;
};

TEST_P(UdpCarryTest, SenderAndReceiverCarryAMessageOverUdp)
{
    const int kind = GetParam();
    if (kind == 2 && !haveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    VEXA_Transport_UDP_Property p =
        kind == 1 ? VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT : VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT;
    p.disable_interface_tracking = 1;
    udp = kind == 1 ? VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr)
                    : VEXA_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, udp);
    JIXNetioAliasList aliases = {};
    std::strncpy(aliases, kind == 1 ? "builtin.udpv4" : "builtin.udpv6",
                 JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
    const uint8_t zero[16] = {};
    ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp, aliases,
                                                            zero, worker));
    ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));

    REDAExclusiveArea *receiverArea = REDADatabase_createExclusiveArea(database, 10, worker);
    JIXNetioReceiver *receiver = JIXNetioReceiver_new(nullptr, receiverArea, database, nullptr,
                                                      configurator, nullptr, worker);
    ASSERT_NE(nullptr, receiver);
    const uint32_t port = jixtest::allocateUdpPort();
    const JIXNetioLocatorInfo entry = locatorInfo(kind, 0, 0, 0, 0, port);
    REDAWeakReference ep = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(JIXNetioReceiver_addEntryport(receiver, &ep, &entry, worker));

    REDAExclusiveArea *senderArea = REDADatabase_createExclusiveArea(database, 10, worker);
    JIXNetioSender *sender =
        JIXNetioSender_new(nullptr, senderArea, database, nullptr, configurator, nullptr, worker);
    ASSERT_NE(nullptr, sender);
    /* 127.0.0.1, or ::1 (fifteen zero octets and a 1). */
    const JIXNetioLocatorInfo destination =
        kind == 1 ? locatorInfo(1, 127, 0, 0, 1, port) : locatorInfo(2, 0, 0, 0, 1, port);
    REDAWeakReference d;
    ASSERT_TRUE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &d, nullptr,
                                              &destination, worker));
    char head[20], body[100];
    std::memset(head, 'h', sizeof head);
    std::memset(body, 'b', sizeof body);
    VEXA_Transport_Buffer gather[2] = {{20, head}, {100, body}};
    ASSERT_EQ(1, JIXNetioSender_send(sender, nullptr, &d, 1, gather, 2, 0, worker));

    JIXNetioReceivedMessage m;
    REDAWeakReference resource;
    char own[2048];
    VEXA_Transport_Buffer mine = {int32_t(sizeof own), own};
    ASSERT_EQ(1, JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker));
    ASSERT_EQ(120, m.message.buffer.length);
    EXPECT_EQ('h', m.message.buffer.pointer[19]);
    EXPECT_EQ('b', m.message.buffer.pointer[20]);
    EXPECT_EQ('b', m.message.buffer.pointer[119]);
    JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
    JIXNetioReceiver_disownResource(receiver, &resource, worker);

    JIXNetioSender_removeDestination(sender, nullptr, &d, worker);
    ASSERT_TRUE(JIXNetioSender_shutdown(sender, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    JIXNetioSender_delete(sender, worker);
    REDADatabase_destroyExclusiveArea(database, senderArea, worker);
    EXPECT_TRUE(JIXNetioReceiver_preShutdownWakeup(receiver, worker));
    ASSERT_TRUE(JIXNetioReceiver_shutdown(receiver, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    JIXNetioReceiver_delete(receiver, worker);
    REDADatabase_destroyExclusiveArea(database, receiverArea, worker);
}

INSTANTIATE_TEST_SUITE_P(Families, UdpCarryTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param == 1 ? "UDPv4" : "UDPv6");
                         });

}  // namespace
