/* Tests of the UDPv4 and UDPv6 socket factories: blocking modes, bind
 * addresses, unbound IPv6 send sockets and the buffer-size read-back. */
#include "transport/Udp.h"
#include "transport/TransportLog.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Checks real kernel sockets made by the UDPv4 and UDPv6 code, reading the outcome back through
// fcntl, getsockname, getsockopt or the captured log. Each test copies a default property, turns
// interface tracking off, changes the fields under test and creates a plug-in from the result.
// Three tests then call a socket factory directly, with this cast turning the generic plug-in
// pointer into the UDP one the factory takes; the two buffer tests go through the plug-in alone.
// Sockets and resources are released before the plug-in they were made with is deleted.
VEXA_Transport_UDP_Plugin *udpOf(VEXA_Transport_Plugin *p)
{
    return reinterpret_cast<VEXA_Transport_UDP_Plugin *>(p);
}

// Expects an open descriptor: on failure fcntl returns -1, whose set bits would read as
// non-blocking, so callers assert the socket is valid first.
bool nonBlocking(int s) { return (fcntl(s, F_GETFL) & O_NONBLOCK) != 0; }

TEST(UdpFlavourTest, SendBlockingModesOfIPv4SendSockets)
{
    struct Case {
        int32_t sendBlocking;
        // Mode 0 makes both kinds non-blocking, 1 makes both blocking, and 2 splits them: unicast
        // blocks while multicast does not.
        bool unicastNonBlocking, multicastNonBlocking;
    } const cases[] = {{0, true, true}, {1, false, false}, {2, false, true}};
    const VEXA_Transport_UDP_SocketFactory *f = &VEXA_Transport_UDPv4_g_socketFactory;
    VEXA_Transport_Address lo;
    VEXA_Transport_Address_from_string(&lo, "127.0.0.1");
    for (const Case &c : cases) {
        VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.send_blocking = c.sendBlocking;
        VEXA_Transport_Plugin *plugin = VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, plugin);
        int32_t port = -1;
        // Null address and index ask for the unicast socket; the call further down passes both and
        // gets the multicast one.
        const int unicast = f->create_send_socket(f, &port, udpOf(plugin), nullptr, nullptr);
        ASSERT_GE(unicast, 0);
        EXPECT_GT(port, 0) << "IPv4 send sockets are bound";
        const int32_t index = 1;
        const int multicast = f->create_send_socket(f, nullptr, udpOf(plugin), &lo, &index);
        ASSERT_GE(multicast, 0);
        EXPECT_EQ(c.unicastNonBlocking, nonBlocking(unicast)) << c.sendBlocking;
        EXPECT_EQ(c.multicastNonBlocking, nonBlocking(multicast)) << c.sendBlocking;
        EXPECT_EQ(1, f->destroy_socket(f, unicast));
        EXPECT_EQ(1, f->destroy_socket(f, multicast));
        // Destroying -1, the value of no socket, has to report success too.
        EXPECT_EQ(1, f->destroy_socket(f, -1));
        plugin->delete_cEA(plugin, nullptr);
    }
}

TEST(UdpFlavourTest, IPv4MulticastReceiveSocketBindsToGroupOrAny)
{
    for (int reuse : {0, 1}) {
        VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.reuse_multicast_receive_resource = reuse;
        VEXA_Transport_Plugin *plugin = VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, plugin);
        VEXA_Transport_Address group;
        VEXA_Transport_Address_from_string(&group, "239.255.9.9");
        const VEXA_Transport_UDP_SocketFactory *f = &VEXA_Transport_UDPv4_g_socketFactory;
        // Port 0 lets the system choose; the factory writes the chosen port back, hence the check
        // for a value above 0.
        int32_t port = 0;
        LogCapture quiet; /* no multicast interface may be selected here */
        const int s = f->create_receive_socket(f, &port, udpOf(plugin), &group);
        ASSERT_GE(s, 0) << reuse;
        EXPECT_GT(port, 0);
        sockaddr_in bound;
        socklen_t length = sizeof bound;
        getsockname(s, reinterpret_cast<sockaddr *>(&bound), &length);
        EXPECT_EQ(reuse ? htonl(INADDR_ANY) : htonl(0xEFFF0909u), bound.sin_addr.s_addr) << reuse;
        f->destroy_socket(f, s);
        plugin->delete_cEA(plugin, nullptr);
    }
}

TEST(UdpFlavourTest, IPv6SendSocketsStayUnboundAndIPv6Only)
{
    const int probe = ::socket(AF_INET6, SOCK_DGRAM, 0);
    // The skip leaves the test before a plug-in exists, so there is nothing to clean up.
    if (probe < 0) GTEST_SKIP() << "no IPv6 here";
    close(probe);
    for (int mapped : {0, 1}) {
        VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.enable_v4mapped = mapped;
        VEXA_Transport_Plugin *plugin = VEXA_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, plugin);
        const VEXA_Transport_UDP_SocketFactory *f = &VEXA_Transport_UDPv6_g_socketFactory;
        // Starting at -1 shows that the factory itself stored the 0 which stands for an unbound
        // socket.
        int32_t port = -1;
        const int s = f->create_send_socket(f, &port, udpOf(plugin), nullptr, nullptr);
        ASSERT_GE(s, 0);
        EXPECT_EQ(0, port);
        // Neither expected value is -1, so a getsockopt that fails and leaves this untouched fails
        // the check below.
        int only = -1;
        socklen_t length = sizeof only;
        getsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &only, &length);
        // The option is the inverse of the property: mapped 1 expects IPV6_V6ONLY 0, and mapped 0
        // expects 1.
        EXPECT_EQ(mapped ? 0 : 1, only) << mapped;
        f->destroy_socket(f, s);
        /* A mapped destination needs enable_v4mapped. */
        VEXA_Transport_Address v4mapped = {};
        v4mapped.network_ordered_value[10] = 0xFF;
        v4mapped.network_ordered_value[11] = 0xFF;
        v4mapped.network_ordered_value[12] = 127;
        v4mapped.network_ordered_value[15] = 1;
        VEXA_Transport_SendResource_t r = {};
        const int created = plugin->create_sendresource_srEA(plugin, &r, &v4mapped, 7411, 0);
        // The result is 1 or 0 just as mapped is, so the two compare directly; a refused creation
        // leaves no resource to destroy.
        EXPECT_EQ(mapped, created) << mapped;
        if (created) plugin->destroy_sendresource_srEA(plugin, &r);
        plugin->delete_cEA(plugin, nullptr);
    }
}

TEST(UdpFlavourTest, BufferSizeReadBackAcceptsTheDoubledSize)
{
    using Masks = ScopedLogMasks<VEXA_Transport_Log_getBitmaps, VEXA_Transport_Log_setBitmaps>;
    // Masks and capture have to be in place before the plug-in is created: a message filtered out
    // or logged earlier would let the check for its absence pass without proving anything.
    Masks all(0xFFFF, 0xFF);
    LogCapture log;
    VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    p.disable_interface_tracking = 1;
    VEXA_Transport_Plugin *plugin = VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, plugin);
    /* Linux doubles 131072 to 262144 on read-back: no size message. */
    EXPECT_FALSE(log.contains("was not set")) << log.text();
    plugin->delete_cEA(plugin, nullptr);
}

TEST(UdpFlavourTest, BufferSizesBeyondWhatTheSystemGrantsAreReportedAsNotSet)
{
    /* The largest sizes a property passes: the system grants less, and the
     * read-back is reported, for send and receive sockets of both families. */
    using Masks = ScopedLogMasks<VEXA_Transport_Log_getBitmaps, VEXA_Transport_Log_setBitmaps>;
    Masks all(0xFFFF, 0xFF);
    for (const bool v6 : {false, true}) {
        VEXA_Transport_UDP_Property p =
            v6 ? VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT : VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        // The log prints sizes in decimal: 0x7FFFFFFF appears as 2147483647 and 0x40000000 as
        // 1073741824. Differing values keep the send and receive messages apart.
        p.send_socket_buffer_size = 0x7FFFFFFF;
        p.recv_socket_buffer_size = 0x40000000;
        // A new capture for each family keeps the IPv4 messages from satisfying the IPv6 checks.
        LogCapture log;
        VEXA_Transport_Plugin *plugin =
            v6 ? VEXA_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr)
               : VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, plugin) << v6;
        VEXA_Transport_RecvResource_t r = {};
        VEXA_Transport_Port_t port = 0;
        // The receive size can only be reported once a receive socket exists, so the log is
        // searched after this call.
        ASSERT_EQ(1, plugin->create_recvresource_rrEA(plugin, &r, &port, nullptr, 0)) << v6;
        EXPECT_TRUE(log.contains("The specified send_socket_buffer_size, 2147483647, was not set"))
            << log.text();
        EXPECT_TRUE(log.contains("The specified recv_socket_buffer_size, 1073741824, was not set"))
            << log.text();
        plugin->destroy_recvresource_rrEA(plugin, &r);
        plugin->delete_cEA(plugin, nullptr);
    }
}

}  // namespace
