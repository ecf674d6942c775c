/* Tests of the UDP plug-in on links a private network namespace adds and
 * removes: the ping on the wire, multicast receive resources on several
 * groups, and the interface tracker's changes with receive threads and
 * senders running. */
#include "transport/Udp.h"
#include "transport/TransportLog.h"

#include "support/LogCapture.h"
#include "support/NetNamespaceSupport.h"
#include "support/ScopedLogMasks.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/* Waits up to 5 s (scaled for slow builds) for done(). Returns: done(). */
template <typename F>
bool waitFor(F done)
{
    const auto end = Clock::now() + jixtest::scaled(std::chrono::milliseconds(5000));
    while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

/* Returns: 1 when this thread's namespace lists name as UP and RUNNING. */
bool running(const std::string &name)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_name != nullptr && name == i->ifa_name &&
            (i->ifa_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING)) {
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

/* Adds a veth pair name/name+"p" (deleting name removes both), the address
 * (and secondCidr when not empty) on name, both ends up so that name is
 * RUNNING. */
void addLink(const std::string &name, const std::string &cidr, bool multicast,
             const std::string &secondCidr = "")
{
    netns::ip("link add " + name + " type veth peer name " + name + "p");
    if (!multicast) netns::ip("link set " + name + " multicast off");
    netns::ip("link set " + name + "p multicast off");
    netns::ip("addr add " + cidr + " dev " + name);
    if (!secondCidr.empty()) {
        /* No link-local addresses either, here or on the peer: the link
         * runs with just these two, and no later address changes it. */
        netns::ip("link set " + name + " addrgenmode none");
        netns::ip("link set " + name + "p addrgenmode none");
        netns::ip("addr add " + secondCidr + " dev " + name);
    }
    netns::ip("link set " + name + "p up");
    netns::ip("link set " + name + " up");
    /* A veth end turns RUNNING once the kernel sees its peer's carrier,
     * a moment after both are up (longer on a loaded machine). */
    ASSERT_TRUE(waitFor([&] { return running(name); })) << name << " never ran";
}

/* Returns: 1 when this thread's namespace has group (dotted) joined on dev. */
bool joined(const std::string &dev, const char *group)
{
    in_addr a;
    inet_pton(AF_INET, group, &a);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", a.s_addr);
    std::ifstream igmp("/proc/thread-self/net/igmp");
    std::string line, current;
    while (std::getline(igmp, line)) {
        if (!line.empty() && line[0] != '\t' && line[0] != ' ') {
            char name[32] = {};
            if (std::sscanf(line.c_str(), "%*d %31s", name) == 1) current = name;
            continue;
        }
        if (current == dev && line.find(hex) != std::string::npos) return true;
    }
    return false;
}

/* Returns: the number of descriptors this process has open. */
int openDescriptors()
{
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) ++n;
    }
    return n;
}

VEXA_Transport_Plugin *newV4(bool tracking)
{
    VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    p.disable_interface_tracking = tracking ? 0 : 1;
    p.interface_poll_period = 50;
    return VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
}

VEXA_Transport_Address address(const char *text)
{
    VEXA_Transport_Address a;
    VEXA_Transport_Address_from_string(&a, text);
    return a;
}

/* A UDP socket bound to host:port (host order) with a 5 s receive
 * timeout, or -1. */
int bindCapture(uint32_t host, uint16_t port)
{
    const int capture = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (capture < 0) return -1;
    sockaddr_in at;
    std::memset(&at, 0, sizeof at);
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(host);
    if (bind(capture, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        ADD_FAILURE() << "bind: " << std::strerror(errno);
        close(capture);
        return -1;
    }
    timeval timeout = {5, 0};
    setsockopt(capture, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return capture;
}

TEST(UdpNamespaceTest, PingIsSentByteForByte)
{
    JIX_IN_NET_NAMESPACE([] {
        /* 192.168.1.7 lives on a link the plug-in is told to deny, so it is
         * not one of the plug-in's own addresses and the ping goes to it as
         * addressed; a plain socket there captures the datagram. */
        addLink("d0", "192.168.1.1/24", false);
        netns::ip("addr add 192.168.1.7/24 dev d0p");
        const int capture = bindCapture(0xC0A80107u, 7411);
        ASSERT_GE(capture, 0);

        VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        char *deny[] = {const_cast<char *>("d0p")};
        p.parent.deny_interfaces_list = deny;
        p.parent.deny_interfaces_list_length = 1;
        VEXA_Transport_Plugin *plugin = VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, plugin);
        const VEXA_Transport_Address destination = address("192.168.1.7");
        EXPECT_EQ(0, VEXA_Transport_UDP_is_local_address(
                         reinterpret_cast<VEXA_Transport_UDP_Plugin *>(plugin), &destination));
        VEXA_Transport_SendResource_t s;
        ASSERT_EQ(1, plugin->create_sendresource_srEA(plugin, &s, &destination, 7411, 0));
        uint8_t got[64];
        const ssize_t n = recv(capture, got, sizeof got, 0);
        ASSERT_EQ(16, n) << "the ping datagram";
        const uint8_t expected[16] = {'R', 'T', 'P', 'S', 2, 1, 0x01, 0x77,
                                      'V', 'E', 'X', 'A', 'P', 'I', 'N', 'G'};
        EXPECT_EQ(0, std::memcmp(got, expected, 16));
        /* Sharing for another unicast destination pings again. */
        EXPECT_EQ(1, plugin->share_sendresource_srEA(plugin, &s, &destination, 7411, 0));
        EXPECT_EQ(16, recv(capture, got, sizeof got, 0));
        plugin->destroy_sendresource_srEA(plugin, &s);
        plugin->delete_cEA(plugin, nullptr);
        close(capture);
    });
}

TEST(UdpNamespaceTest, MulticastResourceSharesASecondGroup)
{
    JIX_IN_NET_NAMESPACE([] {
        addLink("d1", "10.1.0.1/24", true);
        VEXA_Transport_Plugin *plugin = newV4(false);
        ASSERT_NE(nullptr, plugin);
        const VEXA_Transport_Address g1 = address("239.255.1.1"), g2 = address("239.255.1.2");
        VEXA_Transport_RecvResource_t r;
        VEXA_Transport_Port_t port = 0;
        ASSERT_EQ(1, plugin->create_recvresource_rrEA(plugin, &r, &port, &g1, 0));
        ASSERT_EQ(1, plugin->share_recvresource_rrEA(plugin, &r, port, &g2, 0));
        EXPECT_TRUE(joined("d1", "239.255.1.1"));
        EXPECT_TRUE(joined("d1", "239.255.1.2"));
        VEXA_Transport_SendResource_t s;
        ASSERT_EQ(1, plugin->create_sendresource_srEA(plugin, &s, &g1, port, 0));
        char one[] = "to the first group", two[] = "to the second group";
        const VEXA_Transport_Buffer b1[1] = {{int32_t(sizeof one), one}};
        const VEXA_Transport_Buffer b2[1] = {{int32_t(sizeof two), two}};
        ASSERT_EQ(1, plugin->send(plugin, &s, &g1, port, 0, b1, 1, nullptr));
        ASSERT_EQ(1, plugin->send(plugin, &s, &g2, port, 0, b2, 1, nullptr));
        std::vector<std::string> got;
        char storage[2048];
        const VEXA_Transport_Buffer buffer = {int32_t(sizeof storage), storage};
        for (int i = 0; i < 2; ++i) {
            VEXA_Transport_Message m;
            ASSERT_EQ(1, plugin->receive_rEA(plugin, &m, &buffer, &r, nullptr));
            got.emplace_back(m.buffer.pointer);
        }
        EXPECT_EQ(std::vector<std::string>({one, two}), got);
        /* Unsharing keeps the membership. */
        EXPECT_EQ(1, plugin->unshare_recvresource_rrEA(plugin, &r, port, &g2, 0));
        EXPECT_TRUE(joined("d1", "239.255.1.2"));
        plugin->destroy_sendresource_srEA(plugin, &s);
        plugin->destroy_recvresource_rrEA(plugin, &r);
        plugin->delete_cEA(plugin, nullptr);
    });
}

TEST(UdpNamespaceTest, UnicastSharesOnlyAMulticastResourceThatReceivesUnicast)
{
    JIX_IN_NET_NAMESPACE([] {
        addLink("d1", "10.1.0.1/24", true);
        /* Without reuse, an IPv4 group's socket is bound to the group's
         * address and gets no datagram sent to the host; with reuse it is
         * bound to any address and gets both. */
        for (const int reuse : {0, 1}) {
            SCOPED_TRACE(reuse);
            VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
            p.disable_interface_tracking = 1;
            p.reuse_multicast_receive_resource = reuse;
            p.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
            VEXA_Transport_Plugin *plugin =
                VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
            ASSERT_NE(nullptr, plugin);
            const VEXA_Transport_Address group = address("239.255.1.5");
            VEXA_Transport_RecvResource_t r;
            VEXA_Transport_Port_t port = 0;
            ASSERT_EQ(1, plugin->create_recvresource_rrEA(plugin, &r, &port, &group, 0));
            const int shared = plugin->share_recvresource_rrEA(plugin, &r, port, nullptr, 0);
            const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
            ASSERT_GE(sender, 0);
            sockaddr_in to;
            std::memset(&to, 0, sizeof to);
            to.sin_family = AF_INET;
            to.sin_port = htons(uint16_t(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            char text[] = "a unicast message to the shared port";
            ASSERT_EQ(ssize_t(sizeof text), sendto(sender, text, sizeof text, 0,
                                                   reinterpret_cast<sockaddr *>(&to), sizeof to));
            close(sender);
            char storage[2048];
            const VEXA_Transport_Buffer buffer = {int32_t(sizeof storage), storage};
            VEXA_Transport_Message m;
            ASSERT_EQ(1, plugin->receive_rEA(plugin, &m, &buffer, &r, nullptr));
            const bool arrived = m.buffer.length == int32_t(sizeof text);
            EXPECT_EQ(reuse, shared);
            EXPECT_EQ(shared == 1, arrived) << "a share for unicast holds only where it arrives";
            if (shared) plugin->unshare_recvresource_rrEA(plugin, &r, port, nullptr, 0);
            plugin->destroy_recvresource_rrEA(plugin, &r);
            plugin->delete_cEA(plugin, nullptr);
        }
    });
}

/* Records the listener's calls. */
struct ListenerLog {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, int32_t>> calls; /* IPv4 address, status */
    static void on(void *user, VEXA_Transport_Plugin *, const VEXA_Transport_Interface *iface)
    {
        ListenerLog *me = static_cast<ListenerLog *>(user);
        std::lock_guard<std::mutex> lock(me->mutex);
        me->calls.emplace_back(VEXA_Transport_Address_to_ipv4_host_byte(&iface->address),
                               iface->status);
    }
    bool has(uint32_t a, int32_t status)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto &c : calls) {
            if (c.first == a && c.second == status) return true;
        }
        return false;
    }
};

/* Reports plugin's interface changes to events and makes r a receive
 * resource of group, at a port of the system's choice. */
void listenToGroup(VEXA_Transport_Plugin *plugin, ListenerLog &events, const char *group,
                   VEXA_Transport_RecvResource_t *r)
{
    const VEXA_Transport_Listener listener = {ListenerLog::on, &events};
    plugin->register_listener_cEA(plugin, &listener);
    const VEXA_Transport_Address at = address(group);
    VEXA_Transport_Port_t port = 0;
    ASSERT_EQ(1, plugin->create_recvresource_rrEA(plugin, r, &port, &at, 0));
}

TEST(UdpNamespaceTest, LinksComingAndGoingMoveMemberships)
{
    JIX_IN_NET_NAMESPACE([] {
        addLink("d1", "10.1.0.1/24", true);
        VEXA_Transport_Plugin *plugin = newV4(true);
        ASSERT_NE(nullptr, plugin);
        ListenerLog events;
        VEXA_Transport_RecvResource_t r;
        ASSERT_NO_FATAL_FAILURE(listenToGroup(plugin, events, "239.255.2.2", &r));
        std::atomic<int> unblocked{0};
        std::atomic<bool> stop{false};
        std::thread receiver([&] {
            char storage[2048];
            const VEXA_Transport_Buffer buffer = {int32_t(sizeof storage), storage};
            while (!stop) {
                VEXA_Transport_Message m;
                const int rc = plugin->receive_rEA(plugin, &m, &buffer, &r, nullptr);
                if (rc == -1) ++unblocked;
                if (rc == 0) break;
            }
        });
        EXPECT_TRUE(joined("d1", "239.255.2.2"));
        const int descriptorsBefore = openDescriptors();

        addLink("d2", "10.2.0.1/24", true);
        EXPECT_TRUE(waitFor([&] { return joined("d2", "239.255.2.2"); }));
        EXPECT_TRUE(waitFor([&] { return unblocked.load() >= 1; }));
        EXPECT_TRUE(waitFor([&] { return events.has(0x0A020001u, 1); }));
        VEXA_Transport_Interface out[8];
        int32_t more = 0, count = 0;
        plugin->get_receive_interfaces_cEA(plugin, &more, &count, out, 8);
        EXPECT_EQ(2, count);

        /* Only the flags change: memberships end restored. */
        netns::ip("link set d2 multicast off");
        EXPECT_TRUE(waitFor([&] { return !joined("d2", "239.255.2.2"); }));
        netns::ip("link set d2 multicast on");
        EXPECT_TRUE(waitFor([&] { return joined("d2", "239.255.2.2"); }));

        netns::ip("link del d2");
        EXPECT_TRUE(waitFor([&] { return events.has(0x0A020001u, 0); }));
        EXPECT_TRUE(waitFor([&] {
            int32_t m2 = 0, c2 = 0;
            VEXA_Transport_Interface o2[8];
            plugin->get_receive_interfaces_cEA(plugin, &m2, &c2, o2, 8);
            return c2 == 1;
        }));
        EXPECT_TRUE(joined("d1", "239.255.2.2"));
        /* The vanished link's sockets, also those the flag changes
         * replaced, are all closed again. */
        EXPECT_TRUE(waitFor([&] { return openDescriptors() == descriptorsBefore; }))
            << openDescriptors() << " open, " << descriptorsBefore << " before";

        stop = true;
        plugin->unblock_receive_rrEA(plugin, &r, nullptr);
        receiver.join();
        plugin->destroy_recvresource_rrEA(plugin, &r);
        plugin->delete_cEA(plugin, nullptr);
    });
}

TEST(UdpNamespaceTest, SharedGroupsFollowLinksAsTheResourcesOwnGroupDoes)
{
    JIX_IN_NET_NAMESPACE([] {
        addLink("d1", "10.1.0.1/24", true);
        VEXA_Transport_Plugin *plugin = newV4(true);
        ASSERT_NE(nullptr, plugin);
        const VEXA_Transport_Address own = address("239.255.2.6"), other = address("239.255.2.7");
        VEXA_Transport_RecvResource_t r;
        VEXA_Transport_Port_t port = 0;
        ASSERT_EQ(1, plugin->create_recvresource_rrEA(plugin, &r, &port, &own, 0));
        ASSERT_EQ(1, plugin->share_recvresource_rrEA(plugin, &r, port, &other, 0));
        /* Shared twice, the group is still one membership to follow. */
        ASSERT_EQ(1, plugin->share_recvresource_rrEA(plugin, &r, port, &other, 0));
        EXPECT_TRUE(joined("d1", "239.255.2.7"));

        addLink("d2", "10.2.0.1/24", true);
        ASSERT_TRUE(waitFor([] { return joined("d2", "239.255.2.6"); }));
        EXPECT_TRUE(waitFor([] { return joined("d2", "239.255.2.7"); }))
            << "the shared group is joined on the link that came";
        /* Only the flags change: both memberships go, then come back. */
        netns::ip("link set d2 multicast off");
        EXPECT_TRUE(waitFor([] { return !joined("d2", "239.255.2.6"); }));
        EXPECT_TRUE(waitFor([] { return !joined("d2", "239.255.2.7"); }));
        netns::ip("link set d2 multicast on");
        EXPECT_TRUE(waitFor([] { return joined("d2", "239.255.2.6"); }));
        EXPECT_TRUE(waitFor([] { return joined("d2", "239.255.2.7"); }));
        plugin->destroy_recvresource_rrEA(plugin, &r);
        plugin->delete_cEA(plugin, nullptr);
    });
}

/* The UDPv4 socket factory, whose receive sockets for a group make a link
 * come up right after they joined, and wait a while for the plug-in to
 * hear of it: the link arrives while the receive resource is being made. */
struct LinkDuringCreation {
    static ListenerLog *events;
    static int receive(const VEXA_Transport_UDP_SocketFactory *f, int32_t *port,
                       VEXA_Transport_UDP_Plugin *plugin, const VEXA_Transport_Address *group)
    {
        const int s =
            VEXA_Transport_UDPv4_g_socketFactory.create_receive_socket(f, port, plugin, group);
        if (s >= 0 && group != nullptr) {
            addLink("d2", "10.2.0.1/24", true);
            /* Not scaled: the plug-in hears of a link within a poll period
             * or two, unless it waits for this creation to end. */
            const auto end = Clock::now() + std::chrono::seconds(2);
            while (!events->has(0x0A020001u, 1) && Clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return s;
    }
    static const VEXA_Transport_UDP_SocketFactory factory;
};
ListenerLog *LinkDuringCreation::events = nullptr;
const VEXA_Transport_UDP_SocketFactory LinkDuringCreation::factory = {
    VEXA_Transport_UDPv4_g_socketFactory.create_send_socket, LinkDuringCreation::receive,
    VEXA_Transport_UDPv4_g_socketFactory.destroy_socket};

TEST(UdpNamespaceTest, LinkArrivingWhileAMulticastResourceIsMadeIsJoined)
{
    JIX_IN_NET_NAMESPACE([] {
        addLink("d1", "10.1.0.1/24", true);
        VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.interface_poll_period = 50;
        VEXA_Transport_Plugin *plugin =
            VEXA_Transport_UDPv4_newI(&p, &LinkDuringCreation::factory, nullptr, nullptr);
        ASSERT_NE(nullptr, plugin);
        ListenerLog events;
        LinkDuringCreation::events = &events;
        VEXA_Transport_RecvResource_t r;
        ASSERT_NO_FATAL_FAILURE(listenToGroup(plugin, events, "239.255.2.4", &r));
        EXPECT_TRUE(joined("d1", "239.255.2.4"));
        EXPECT_TRUE(waitFor([&] { return events.has(0x0A020001u, 1); }));
        EXPECT_TRUE(waitFor([] { return joined("d2", "239.255.2.4"); }))
            << "the group is joined on the link that came meanwhile";
        plugin->destroy_recvresource_rrEA(plugin, &r);
        plugin->delete_cEA(plugin, nullptr);
        LinkDuringCreation::events = nullptr;
    });
}

TEST(UdpNamespaceTest, SendsWhileLinksComeAndGoNeverUseAClosedSocket)
{
    JIX_IN_NET_NAMESPACE([] {
        addLink("d1", "10.1.0.1/24", true);
        VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.interface_poll_period = 20;
        p.transport_priority_mask = 0xFF;
        VEXA_Transport_Plugin *plugin = VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, plugin);
        const VEXA_Transport_Address group = address("239.255.3.3");
        VEXA_Transport_SendResource_t shared, owned;
        ASSERT_EQ(1, plugin->create_sendresource_srEA(plugin, &shared, &group, 7410, 0));
        ASSERT_EQ(1, plugin->create_sendresource_srEA(plugin, &owned, &group, 7410, 0x40));
        ScopedLogMasks<VEXA_Transport_Log_getBitmaps, VEXA_Transport_Log_setBitmaps> masks(
            0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
        LogCapture log;
        std::atomic<bool> stop{false};
        std::atomic<long> sent{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < 8; ++t) {
            senders.emplace_back([&, t] {
                char data[64] = "payload";
                const VEXA_Transport_Buffer b[2] = {{32, data}, {32, data + 32}};
                const VEXA_Transport_SendResource_t &res = t % 2 ? owned : shared;
                const int32_t priority = t % 2 ? 0x40 : 0;
                while (!stop) {
                    if (plugin->send(plugin, &res, &group, 7410, priority, b, 2, nullptr)) ++sent;
                }
            });
        }
        for (int round = 0; round < 4; ++round) {
            addLink("e" + std::to_string(round), "10.3." + std::to_string(round) + ".1/24", true);
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            if (round % 2) netns::ip("link del e" + std::to_string(round - 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
        stop = true;
        for (auto &t : senders) t.join();
        EXPECT_GT(sent.load(), 0);
        /* A send on a closed descriptor would log sendmsg with EBADF (0X9). */
        for (const std::string &line : log.lines()) {
            EXPECT_EQ(std::string::npos, line.find("sendmsg() failure, error 0X9")) << line;
        }
        plugin->destroy_sendresource_srEA(plugin, &owned);
        plugin->destroy_sendresource_srEA(plugin, &shared);
        plugin->delete_cEA(plugin, nullptr);
    });
}

/* Returns: the descriptors open in this process that are IPv4 sockets and
 * would stay open across an exec (no close-on-exec flag). */
std::vector<int> inheritedIPv4Sockets()
{
    std::vector<int> found;
    for (int fd = 0; fd < 4096; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        sockaddr_storage bound;
        socklen_t length = sizeof bound;
        if (flags == -1 || (flags & FD_CLOEXEC) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0 ||
            bound.ss_family != AF_INET) {
            continue;
        }
        found.push_back(fd);
    }
    return found;
}

TEST(UdpNamespaceTest, SocketsCarriedOverALinkThatCameStayCloseOnExec)
{
    JIX_IN_NET_NAMESPACE([] {
        /* Every socket of the plug-in is made close-on-exec; an interface
         * update moves the per-interface sockets of the plug-in and of a
         * priority resource into new sets, and they stay so. */
        addLink("d1", "10.1.0.1/24", true);
        VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.interface_poll_period = 50;
        p.transport_priority_mask = 0xFF;
        VEXA_Transport_Plugin *plugin = VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, plugin);
        const VEXA_Transport_Address group = address("239.255.3.6");
        VEXA_Transport_SendResource_t prioritized;
        ASSERT_EQ(1, plugin->create_sendresource_srEA(plugin, &prioritized, &group, 7417, 0x40));
        EXPECT_EQ(std::vector<int>(), inheritedIPv4Sockets()) << "after the creation";
        ListenerLog events;
        const VEXA_Transport_Listener listener = {ListenerLog::on, &events};
        plugin->register_listener_cEA(plugin, &listener);
        addLink("d2", "10.2.0.1/24", true);
        ASSERT_TRUE(waitFor([&] { return events.has(0x0A020001u, 1); }));
        EXPECT_EQ(std::vector<int>(), inheritedIPv4Sockets()) << "after the update";
        plugin->destroy_sendresource_srEA(plugin, &prioritized);
        plugin->delete_cEA(plugin, nullptr);
    });
}

/* Joins group (dotted) on the interface of address (dotted) for capture. */
void joinForCapture(int capture, const char *group, const char *address)
{
    ip_mreq request;
    inet_pton(AF_INET, group, &request.imr_multiaddr);
    inet_pton(AF_INET, address, &request.imr_interface);
    ASSERT_EQ(0, setsockopt(capture, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request))
        << std::strerror(errno);
}

/* Returns: whether capture receives, within its time-out, a datagram whose
 * source is host (host order). */
bool receivesFrom(int capture, uint32_t host)
{
    char got[256];
    sockaddr_in from;
    socklen_t length = sizeof from;
    while (recvfrom(capture, got, sizeof got, 0, reinterpret_cast<sockaddr *>(&from), &length) >=
           0) {
        if (ntohl(from.sin_addr.s_addr) == host) return true;
        length = sizeof from;
    }
    return false;
}

/* Sets capture's receive time-out to microseconds. */
void setReceiveTimeout(int capture, long microseconds)
{
    const timeval timeout = {microseconds / 1000000, microseconds % 1000000};
    setsockopt(capture, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

/* Returns: the datagrams capture receives: the expected ones within a
 * generous time-out each (a loaded machine may deliver late), then any
 * more within a short one. */
int receivedCopies(int capture, int expected)
{
    char got[256];
    int copies = 0;
    setReceiveTimeout(capture, 5000000);
    while (copies < expected && recv(capture, got, sizeof got, 0) > 0) ++copies;
    setReceiveTimeout(capture, 300000);
    while (recv(capture, got, sizeof got, 0) > 0) ++copies;
    return copies;
}

TEST(UdpNamespaceTest, MulticastSendsOfEveryPriorityReachALinkThatCame)
{
    JIX_IN_NET_NAMESPACE([] {
        addLink("d1", "10.1.0.1/24", true);
        /* No priority mask: a priority changes no socket option, yet a
         * resource made with one has sockets of its own. */
        VEXA_Transport_Plugin *plugin = newV4(true);
        ASSERT_NE(nullptr, plugin);
        const VEXA_Transport_Address group = address("239.255.3.5");
        const int capture = bindCapture(0, 7415);
        ASSERT_GE(capture, 0);
        joinForCapture(capture, "239.255.3.5", "10.1.0.1");
        VEXA_Transport_SendResource_t plain, prioritized;
        ASSERT_EQ(1, plugin->create_sendresource_srEA(plugin, &plain, &group, 7415, 0));
        ASSERT_EQ(1, plugin->create_sendresource_srEA(plugin, &prioritized, &group, 7415, 0x40));
        ListenerLog events;
        const VEXA_Transport_Listener listener = {ListenerLog::on, &events};
        plugin->register_listener_cEA(plugin, &listener);
        addLink("d2", "10.2.0.1/24", true);
        ASSERT_TRUE(waitFor([&] { return events.has(0x0A020001u, 1); }));
        joinForCapture(capture, "239.255.3.5", "10.2.0.1");
        char data[32] = "to the group on every link";
        const VEXA_Transport_Buffer parts[1] = {{int32_t(sizeof data), data}};
        const struct {
            const char *name;
            const VEXA_Transport_SendResource_t *resource;
            int32_t priority;
        } cases[] = {{"no priority", &plain, 0}, {"priority 0x40", &prioritized, 0x40}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(
                1, plugin->send(plugin, c.resource, &group, 7415, c.priority, parts, 1, nullptr));
            setReceiveTimeout(capture, 5000000);
            EXPECT_TRUE(receivesFrom(capture, 0x0A020001u)) << "a copy goes out on the new link";
            setReceiveTimeout(capture, 200000);
            while (receivesFrom(capture, 0)) {
            }
        }
        plugin->destroy_sendresource_srEA(plugin, &prioritized);
        plugin->destroy_sendresource_srEA(plugin, &plain);
        plugin->delete_cEA(plugin, nullptr);
        close(capture);
    });
}

/* Adds the veth link name with two IPv6 addresses of prefix (and the
 * link-local one the kernel adds) and joins group on it for capture. With
 * together, both addresses are in place before the link runs and no
 * link-local one comes, so that one interface update finds the link whole;
 * otherwise the second address comes later. */
void addIPv6Link(const std::string &name, const std::string &prefix, int capture, const char *group,
                 bool together = false)
{
    addLink(name, prefix + "1/64 nodad", true, together ? prefix + "2/64 nodad" : "");
    if (!together) netns::ip("addr add " + prefix + "2/64 nodad dev " + name);
    ipv6_mreq request;
    inet_pton(AF_INET6, group, &request.ipv6mr_multiaddr);
    request.ipv6mr_interface = if_nametoindex(name.c_str());
    ASSERT_NE(0u, request.ipv6mr_interface);
    ASSERT_EQ(0, setsockopt(capture, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request))
        << std::strerror(errno);
}

/* A transport listener that, told of the first interface of prefix (its
 * first eight octets) that is up, waits for joined and sends the parts to
 * group through each of resources with its priority, from the update's own
 * thread: what goes out are the sockets the update made, before any later
 * update can change them. */
struct SendOnArrival {
    VEXA_Transport_Plugin *plugin;
    const VEXA_Transport_SendResource_t *resources[2];
    int32_t priorities[2];
    VEXA_Transport_Address group;
    VEXA_Transport_Address prefix;
    const VEXA_Transport_Buffer *parts;
    std::atomic<bool> joined{false};
    std::atomic<int> sent{0}; /* sends done, once they all are */

    static void on(void *user, VEXA_Transport_Plugin *, const VEXA_Transport_Interface *iface)
    {
        SendOnArrival *me = static_cast<SendOnArrival *>(user);
        if (iface->status != 1 || me->sent.load() != 0 ||
            std::memcmp(iface->address.network_ordered_value, me->prefix.network_ordered_value,
                        8) != 0) {
            return;
        }
        waitFor([me] { return me->joined.load(); });
        int sent = 0;
        for (int i = 0; i < 2; ++i) {
            sent += me->plugin->send(me->plugin, me->resources[i], &me->group, 7416,
                                     me->priorities[i], me->parts, 1, nullptr);
        }
        me->sent = sent;
    }
};

TEST(UdpNamespaceTest, IPv6MulticastGoesOutOnceOnALinkOfSeveralAddresses)
{
    JIX_IN_NET_NAMESPACE([] {
        /* Each address of an IPv6 link is an entry of the plug-in's list. */
        const int capture = ::socket(AF_INET6, SOCK_DGRAM, 0);
        if (capture < 0) GTEST_SKIP() << "no IPv6 here";
        sockaddr_in6 at;
        std::memset(&at, 0, sizeof at);
        at.sin6_family = AF_INET6;
        at.sin6_port = htons(7416);
        ASSERT_EQ(0, bind(capture, reinterpret_cast<sockaddr *>(&at), sizeof at));
        ASSERT_NO_FATAL_FAILURE(addIPv6Link("d6", "2001:db8:6::", capture, "ff15::6"));

        VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT;
        p.interface_poll_period = 50;
        p.transport_priority_mask = 0xFF;
        VEXA_Transport_Plugin *plugin = VEXA_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, plugin);
        auto listed = [plugin] {
            VEXA_Transport_Interface out[16];
            int32_t more = 0, count = 0;
            plugin->get_receive_interfaces_cEA(plugin, &more, &count, out, 16);
            return count;
        };
        const int32_t before = listed();
        ASSERT_GE(before, 2);
        const VEXA_Transport_Address group = address("ff15::6");
        VEXA_Transport_SendResource_t plain, prioritized;
        ASSERT_EQ(1, plugin->create_sendresource_srEA(plugin, &plain, &group, 7416, 0));
        ASSERT_EQ(1, plugin->create_sendresource_srEA(plugin, &prioritized, &group, 7416, 0x40));
        char data[32] = "once to the group on each link";
        const VEXA_Transport_Buffer parts[1] = {{int32_t(sizeof data), data}};
        SendOnArrival arrival{plugin, {&plain, &prioritized}, {0, 0x40}, group, {}, parts};
        arrival.prefix = address("2001:db8:8::");
        /* The sockets made with the plug-in and its resource, then those
         * the interface update makes for a link that comes, its addresses
         * one after the other, then for one that comes with both. */
        for (int links = 1; links <= 3; ++links) {
            if (links == 2) {
                ASSERT_NO_FATAL_FAILURE(addIPv6Link("d7", "2001:db8:7::", capture, "ff15::6"));
                ASSERT_TRUE(waitFor([&] { return listed() >= before + 2; }));
            }
            if (links == 3) {
                const VEXA_Transport_Listener listener = {SendOnArrival::on, &arrival};
                plugin->register_listener_cEA(plugin, &listener);
                ASSERT_NO_FATAL_FAILURE(
                    addIPv6Link("d8", "2001:db8:8::", capture, "ff15::6", true));
                arrival.joined = true;
                ASSERT_TRUE(waitFor([&] { return arrival.sent.load() != 0; }));
                EXPECT_EQ(2, arrival.sent.load());
                EXPECT_EQ(2 * links, receivedCopies(capture, 2 * links))
                    << "the update that finds a link of two addresses gives it one socket";
            }
            for (const int32_t priority : {0, 0x40}) {
                SCOPED_TRACE(::testing::Message() << links << " links, priority " << priority);
                ASSERT_EQ(1, plugin->send(plugin, priority != 0 ? &prioritized : &plain, &group,
                                          7416, priority, parts, 1, nullptr));
                EXPECT_EQ(links, receivedCopies(capture, links))
                    << "one datagram per link, whatever its addresses";
            }
        }
        plugin->destroy_sendresource_srEA(plugin, &prioritized);
        plugin->destroy_sendresource_srEA(plugin, &plain);
        plugin->delete_cEA(plugin, nullptr);
        close(capture);
    });
}

TEST(UdpNamespaceTest, SendsToAnOwnAddressGoToLoopbackWhileLinksComeAndGo)
{
    JIX_IN_NET_NAMESPACE([] {
        /* 10.4.0.1 is one of the plug-in's own addresses: a send to it is
         * mapped to the loopback address, so a socket bound to 127.0.0.1
         * alone receives it. The links that come and go meanwhile make the
         * plug-in publish new address sets under the senders. */
        netns::ip("link set lo up");
        addLink("d2", "10.4.0.1/24", false);
        const int capture = bindCapture(INADDR_LOOPBACK, 7412);
        ASSERT_GE(capture, 0);

        VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.interface_poll_period = 20;
        VEXA_Transport_Plugin *plugin = VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, plugin);
        const VEXA_Transport_Address own = address("10.4.0.1");
        ASSERT_EQ(1, VEXA_Transport_UDP_is_local_address(
                         reinterpret_cast<VEXA_Transport_UDP_Plugin *>(plugin), &own));
        VEXA_Transport_SendResource_t s;
        ASSERT_EQ(1, plugin->create_sendresource_srEA(plugin, &s, &own, 7412, 0));
        char data[40] = "mapped to loopback";
        const VEXA_Transport_Buffer parts[2] = {{20, data}, {20, data + 20}};
        char got[64];
        ASSERT_EQ(16, recv(capture, got, sizeof got, 0)) << "the ping of the new resource";
        ASSERT_EQ(1, plugin->send(plugin, &s, &own, 7412, 0, parts, 2, nullptr));
        ASSERT_EQ(40, recv(capture, got, sizeof got, 0)) << "the send to the own address";
        EXPECT_EQ(0, std::memcmp(got, data, 40));

        std::atomic<bool> stop{false};
        std::atomic<long> refused{0};
        std::thread sender([&] {
            while (!stop) {
                if (!plugin->send(plugin, &s, &own, 7412, 0, parts, 2, nullptr)) ++refused;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        for (int round = 0; round < 2; ++round) {
            addLink("f" + std::to_string(round), "10.5." + std::to_string(round) + ".1/24", false);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        netns::ip("link del f0");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        stop = true;
        sender.join();
        EXPECT_EQ(0, refused.load());
        /* Drain what the thread sent, then the last send still arrives. */
        timeval quick = {0, 1000};
        setsockopt(capture, SOL_SOCKET, SO_RCVTIMEO, &quick, sizeof quick);
        while (recv(capture, got, sizeof got, 0) > 0) {
        }
        timeval timeout = {5, 0};
        setsockopt(capture, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::strcpy(data, "after the changes");
        ASSERT_EQ(1, plugin->send(plugin, &s, &own, 7412, 0, parts, 2, nullptr));
        ASSERT_EQ(40, recv(capture, got, sizeof got, 0));
        EXPECT_EQ(0, std::memcmp(got, data, 40));
        plugin->destroy_sendresource_srEA(plugin, &s);
        plugin->delete_cEA(plugin, nullptr);
        close(capture);
    });
}

}  // namespace
