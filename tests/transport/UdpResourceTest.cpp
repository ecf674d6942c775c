/* Tests of the UDP plug-in's resources, send and receive on the loopback
 * addresses 127.0.0.1 and ::1, with real sockets and threads. */
#include "transport/Udp.h"
#include "transport/TransportLog.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using AllTransportLogs =
    ScopedLogMasks<VEXA_Transport_Log_getBitmaps, VEXA_Transport_Log_setBitmaps>;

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

/* One plug-in of a family on its loopback address, with a raw socket of
 * the same family to play an outside sender. */
class UdpLoopback : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        v6 = GetParam() == 2;
        if (v6 && !haveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
        property = v6 ? VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT : VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        property.disable_interface_tracking = 1;
        VEXA_Transport_Address_from_string(&loopback, v6 ? "::1" : "127.0.0.1");
    }
    void TearDown() override { destroy(); }
    void destroy()
    {
        if (plugin != nullptr) {
            for (auto &r : recvs) plugin->destroy_recvresource_rrEA(plugin, &r);
            for (auto &s : sends) plugin->destroy_sendresource_srEA(plugin, &s);
            plugin->delete_cEA(plugin, nullptr);
        }
        plugin = nullptr;
        recvs.clear();
        sends.clear();
        if (raw >= 0) close(raw);
        raw = -1;
    }
    void create()
    {
        plugin = v6 ? VEXA_Transport_UDPv6_newI(&property, nullptr, nullptr, nullptr)
                    : VEXA_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, plugin);
        raw = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(raw, 0);
    }
    /* Returns: the bound port of a new unicast receive resource. */
    int addReceive(VEXA_Transport_RecvResource_t *out, int port = 0)
    {
        VEXA_Transport_Port_t p = port;
        EXPECT_EQ(1, plugin->create_recvresource_rrEA(plugin, out, &p, nullptr, 0));
        recvs.push_back(*out);
        return p;
    }
    VEXA_Transport_SendResource_t addSend(int port, int32_t priority = 0)
    {
        VEXA_Transport_SendResource_t s = {};
        EXPECT_EQ(1, plugin->create_sendresource_srEA(plugin, &s, &loopback, port, priority));
        sends.push_back(s);
        return s;
    }
    void rawSend(int port, const void *data, size_t length)
    {
        sockaddr_storage to;
        std::memset(&to, 0, sizeof to);
        socklen_t len;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&to);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(uint16_t(port));
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&to);
            a->sin_family = AF_INET;
            a->sin_port = htons(uint16_t(port));
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        ASSERT_EQ(ssize_t(length), sendto(raw, data, length, 0, reinterpret_cast<sockaddr *>(&to), len));
    }
    /* Receives into the first capacity octets of storage; returns the
     * result. */
    int receive(const VEXA_Transport_RecvResource_t &r, VEXA_Transport_Message *m,
                int32_t capacity = int32_t(sizeof storage))
    {
        VEXA_Transport_Buffer buffer = {capacity, storage};
        return plugin->receive_rEA(plugin, m, &buffer, &r, nullptr);
    }

    bool v6 = false;
    VEXA_Transport_UDP_Property property{};
    VEXA_Transport_Address loopback{};
    VEXA_Transport_Plugin *plugin = nullptr;
    int raw = -1;
    std::vector<VEXA_Transport_RecvResource_t> recvs;
    std::vector<VEXA_Transport_SendResource_t> sends;
    char storage[65536];
};

TEST_P(UdpLoopback, GatheredMessageArrivesIntactAfterThePing)
{
    create();
    VEXA_Transport_RecvResource_t r;
    const int port = addReceive(&r);
    /* Creating the send resource pings the port first; receive drops it. */
    const VEXA_Transport_SendResource_t s = addSend(port);
    char a[] = "header--", b[] = "body of the message ", c[] = "x", d[] = "trailer";
    const VEXA_Transport_Buffer parts[4] = {{8, a}, {20, b}, {1, c}, {7, d}};
    ASSERT_EQ(1, plugin->send(plugin, &s, &loopback, port, 0, parts, 4, nullptr));
    VEXA_Transport_Message m;
    ASSERT_EQ(1, receive(r, &m));
    ASSERT_EQ(36, m.buffer.length);
    EXPECT_EQ(std::string("header--body of the message xtrailer"), std::string(m.buffer.pointer, 36));
    EXPECT_EQ(-1, m.loaned_buffer_param);
    EXPECT_EQ(storage, m.buffer.pointer);

    /* A datagram larger than UDP carries is counted but fails the send. */
    static char huge[70000];
    const VEXA_Transport_Buffer big[1] = {{int32_t(sizeof huge), huge}};
    LogCapture log;
    EXPECT_EQ(0, plugin->send(plugin, &s, &loopback, port, 0, big, 1, nullptr));
}

TEST_P(UdpLoopback, LongGatherListsArriveIntactUpToTheMaximum)
{
    create();
    VEXA_Transport_RecvResource_t r;
    const int port = addReceive(&r);
    const VEXA_Transport_SendResource_t s = addSend(port);
    /* Counts around the few buffers a message mostly has, and the limit:
     * each two-octet buffer holds its own index, so a lost, repeated or
     * reordered buffer shows in the datagram (longer than the 16 octets
     * of a control message, which a receive drops). */
    static char octets[2 * VEXA_TRANSPORT_UDP_GATHER_MAX];
    for (int i = 0; i < 2 * VEXA_TRANSPORT_UDP_GATHER_MAX; ++i) octets[i] = char(i / 2);
    for (int count : {15, 16, 17, 40, VEXA_TRANSPORT_UDP_GATHER_MAX}) {
        SCOPED_TRACE(count);
        std::vector<VEXA_Transport_Buffer> parts;
        for (int i = 0; i < count; ++i) parts.push_back({2, &octets[2 * i]});
        ASSERT_EQ(1, plugin->send(plugin, &s, &loopback, port, 0, parts.data(), count, nullptr));
        VEXA_Transport_Message m;
        ASSERT_EQ(1, receive(r, &m));
        ASSERT_EQ(2 * count, m.buffer.length);
        EXPECT_EQ(0, std::memcmp(m.buffer.pointer, octets, size_t(2 * count)));
    }
    /* One more than a send takes is refused, with the reason logged. */
    std::vector<VEXA_Transport_Buffer> tooMany(VEXA_TRANSPORT_UDP_GATHER_MAX + 1,
                                               VEXA_Transport_Buffer{2, octets});
    LogCapture log;
    EXPECT_EQ(0, plugin->send(plugin, &s, &loopback, port, 0, tooMany.data(),
                              int32_t(tooMany.size()), nullptr));
    EXPECT_TRUE(log.contains("gather_send_buffer_count_max too large")) << log.text();
}

TEST_P(UdpLoopback, MessagesAroundTheFlatSendLimitArriveIntact)
{
    create();
    VEXA_Transport_RecvResource_t r;
    const int port = addReceive(&r);
    const VEXA_Transport_SendResource_t s = addSend(port);
    /* A short message is copied flat and sent whole, a longer one is
     * gathered: each row's buffers are cut from one pattern (octet i holds
     * i * 7 + i / 251), so a lost, repeated, shifted or reordered buffer
     * shows in the datagram. Lengths 0 sit between and around the others. */
    static char pattern[9000];
    for (int i = 0; i < int(sizeof pattern); ++i) pattern[i] = char(i * 7 + i / 251);
    const std::vector<std::vector<int>> rows = {
        {2048},          {2047, 1},     {1000, 0, 1048}, {20, 56, 1973},
        {0, 2049},       {17, 2032, 0}, {1, 2048},       {4000, 4000, 1000},
        {100, 0, 0, 24}, {8999},        {0, 0, 30},
    };
    for (const std::vector<int> &lengths : rows) {
        /* Each buffer a copy of its own, so no buffer runs on into the
         * next one's octets. */
        std::vector<std::string> copies;
        int total = 0;
        for (int length : lengths) {
            copies.emplace_back(&pattern[total], size_t(length));
            total += length;
        }
        std::vector<VEXA_Transport_Buffer> parts;
        for (std::string &copy : copies) parts.push_back({int32_t(copy.size()), &copy[0]});
        SCOPED_TRACE(::testing::PrintToString(lengths));
        ASSERT_EQ(1, plugin->send(plugin, &s, &loopback, port, 0, parts.data(),
                                  int32_t(parts.size()), nullptr));
        VEXA_Transport_Message m;
        ASSERT_EQ(1, receive(r, &m));
        ASSERT_EQ(total, m.buffer.length);
        EXPECT_EQ(0, std::memcmp(m.buffer.pointer, pattern, size_t(total)));
    }
}

TEST_P(UdpLoopback, UnblockFromAnotherThreadEndsABlockedReceive)
{
    create();
    VEXA_Transport_RecvResource_t r;
    addReceive(&r);
    std::atomic<int> result{2};
    std::thread receiver([&] {
        VEXA_Transport_Message m;
        result = receive(r, &m);
        EXPECT_EQ(0, m.buffer.length);
        EXPECT_EQ(nullptr, m.buffer.pointer);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(2, result.load()) << "the receive blocks";
    EXPECT_EQ(1, plugin->unblock_receive_rrEA(plugin, &r, nullptr));
    receiver.join();
    EXPECT_EQ(-1, result.load());
}

TEST_P(UdpLoopback, TokenUnblocksPingIsDroppedShortDatagramIsReported)
{
    create();
    VEXA_Transport_RecvResource_t r;
    const int port = addReceive(&r);
    uint8_t token[16];
    VEXA_Transport_UDP_get_unblock_token(plugin, token);
    rawSend(port, token, sizeof token);
    VEXA_Transport_Message m;
    EXPECT_EQ(-1, receive(r, &m));
    EXPECT_EQ(0, m.buffer.length);

    AllTransportLogs masks(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
    LogCapture log;
    rawSend(port, VEXA_TRANSPORT_UDP_PING, 16);
    rawSend(port, "ten octets", 10);
    char message[40] = "a message that is long enough";
    rawSend(port, message, sizeof message);
    ASSERT_EQ(1, receive(r, &m));
    EXPECT_EQ(int32_t(sizeof message), m.buffer.length);
    EXPECT_STREQ(message, m.buffer.pointer);
    EXPECT_TRUE(log.contains("got unknown message")) << log.text();
    EXPECT_EQ(1u, log.lines().size()) << "the ping is dropped silently:\n" << log.text();
}

TEST_P(UdpLoopback, DatagramLargerThanTheBufferIsDroppedNotCut)
{
    create();
    VEXA_Transport_RecvResource_t r;
    const int port = addReceive(&r);
    /* Each datagram's octets name it, so a cut one shows by its length and
     * a later one by its first octet. */
    std::vector<char> large(3000, 'L'), exact(1000, 'E'), small(40, 'S');
    AllTransportLogs masks(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
    LogCapture log;
    rawSend(port, large.data(), large.size());
    rawSend(port, exact.data(), exact.size());
    rawSend(port, large.data(), 1001);
    rawSend(port, small.data(), small.size());
    VEXA_Transport_Message m;
    ASSERT_EQ(1, receive(r, &m, 1000));
    EXPECT_EQ(1000, m.buffer.length) << "a datagram that fills the buffer exactly is whole";
    EXPECT_EQ('E', m.buffer.pointer[0]);
    ASSERT_EQ(1, receive(r, &m, 1000));
    EXPECT_EQ(40, m.buffer.length) << "the datagrams longer than the buffer are not delivered";
    EXPECT_EQ('S', m.buffer.pointer[0]);
    EXPECT_TRUE(log.contains("larger than the receive buffer")) << log.text();
}

TEST_P(UdpLoopback, OddAndEvenPortStatistics)
{
    create();
    /* Bind resources until both parities are seen. */
    VEXA_Transport_RecvResource_t odd = {}, even = {};
    int oddPort = 0, evenPort = 0;
    for (int i = 0; i < 20 && (oddPort == 0 || evenPort == 0); ++i) {
        VEXA_Transport_RecvResource_t r;
        const int port = addReceive(&r);
        if (port % 2 == 1 && oddPort == 0) {
            oddPort = port;
            odd = r;
        } else if (port % 2 == 0 && evenPort == 0) {
            evenPort = port;
            even = r;
        }
    }
    ASSERT_NE(0, oddPort);
    ASSERT_NE(0, evenPort);
    property.send_ping = 0;
    char payload[100] = {};
    const VEXA_Transport_Buffer one[1] = {{100, payload}};
    const VEXA_Transport_Buffer two[1] = {{60, payload}};
    VEXA_Transport_SendResource_t s = {};
    ASSERT_EQ(1, plugin->create_sendresource_srEA(plugin, &s, &loopback, oddPort, 0));
    sends.push_back(s);
    VEXA_Transport_UDP_Statistics before;
    VEXA_Transport_UDP_get_statistics(plugin, &before);
    ASSERT_EQ(1, plugin->send(plugin, &s, &loopback, oddPort, 0, one, 1, nullptr));
    ASSERT_EQ(1, plugin->send(plugin, &s, &loopback, evenPort, 0, two, 1, nullptr));
    VEXA_Transport_Message m;
    /* The odd port got the ping of the send resource first: dropped. */
    ASSERT_EQ(1, receive(odd, &m));
    ASSERT_EQ(1, receive(even, &m));
    VEXA_Transport_UDP_Statistics after;
    VEXA_Transport_UDP_get_statistics(plugin, &after);
    EXPECT_EQ(100u, after.odd_port_octets_sent - before.odd_port_octets_sent);
    EXPECT_EQ(1u, after.odd_port_messages_sent - before.odd_port_messages_sent);
    EXPECT_EQ(100u, after.odd_port_octets_received - before.odd_port_octets_received);
    EXPECT_EQ(1u, after.odd_port_messages_received - before.odd_port_messages_received);
    EXPECT_EQ(60u, after.even_port_octets_sent - before.even_port_octets_sent);
    EXPECT_EQ(1u, after.even_port_messages_sent - before.even_port_messages_sent);
    EXPECT_EQ(60u, after.even_port_octets_received - before.even_port_octets_received);
    EXPECT_EQ(1u, after.even_port_messages_received - before.even_port_messages_received);
}

TEST_P(UdpLoopback, PerWorkerTimesFollowTheRegistrationAndTheMask)
{
    JIXClock *clock = JIXMonotonicClock_new();
    ASSERT_NE(nullptr, clock);
    plugin = v6 ? VEXA_Transport_UDPv6_newI(&property, nullptr, nullptr, clock)
                : VEXA_Transport_UDPv4_newI(&property, nullptr, nullptr, clock);
    ASSERT_NE(nullptr, plugin);
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "w");
    VEXA_Transport_RecvResource_t r;
    const int port = addReceive(&r);
    const VEXA_Transport_SendResource_t s = addSend(port);
    VEXA_Transport_Message m;
    char payload[48] = "timed";
    const VEXA_Transport_Buffer parts[2] = {{24, payload}, {24, payload + 24}};
    const int sub = v6 ? VEXA_TRANSPORT_SUBMODULE_MASK_UDPV6 : VEXA_TRANSPORT_SUBMODULE_MASK_UDP;
    auto stamped = [](const JIXNtpTime &t) { return t.sec != 0 || t.frac != 0; };
    auto notAfter = [](const JIXNtpTime &a, const JIXNtpTime &b) {
        return a.sec < b.sec || (a.sec == b.sec && a.frac <= b.frac);
    };
    /* Without the registration a send takes no time and still goes. */
    {
        ScopedLogMasks<VEXA_Transport_Log_getBitmaps, VEXA_Transport_Log_setBitmaps> on(
            0xFFFF, VEXA_TRANSPORT_LOG_BIT_WORKER_TIMES);
        ASSERT_EQ(1, plugin->send(plugin, &s, &loopback, port, 0, parts, 2, worker));
        ASSERT_EQ(1, receive(r, &m));
        EXPECT_EQ(48, m.buffer.length);
    }
    ASSERT_TRUE(VEXA_Transport_WorkerStat_init(factory));
    REDAObjectPerWorker *registration = VEXA_TRANSPORT_STAT_PER_WORKER;
    int wanted = 0;
    {
        ScopedLogMasks<VEXA_Transport_Log_getBitmaps, VEXA_Transport_Log_setBitmaps> on(
            0xFFFF, VEXA_TRANSPORT_LOG_BIT_WORKER_TIMES);
        VEXA_Transport_WorkerStat *stat = VEXA_Transport_WorkerStat_get(worker, sub, &wanted);
        ASSERT_NE(nullptr, stat);
        EXPECT_FALSE(stamped(stat->timeTransportSendEntered));
        ASSERT_EQ(1, plugin->send(plugin, &s, &loopback, port, 0, parts, 2, worker));
        EXPECT_TRUE(stamped(stat->timeTransportSendEntered));
        EXPECT_TRUE(notAfter(stat->timeTransportSendEntered, stat->timeTransportSendSignaled));
        EXPECT_TRUE(notAfter(stat->timeTransportSendSignaled, stat->timeTransportSendExited));
        ASSERT_EQ(1,
                  plugin->receive_rEA(
                      plugin, &m,
                      std::vector<VEXA_Transport_Buffer>{{int32_t(sizeof storage), storage}}.data(),
                      &r, worker));
        EXPECT_EQ(48, m.buffer.length);
        EXPECT_TRUE(stamped(stat->timeTransportReceiveEntered));
        EXPECT_TRUE(notAfter(stat->timeTransportReceiveSignaled, stat->timeTransportReceiveExited));
    }
    /* With the times off, the record keeps what it had. */
    VEXA_Transport_WorkerStat *stat =
        static_cast<VEXA_Transport_WorkerStat *>(REDAWorker_assertObject(worker, registration));
    const JIXNtpTime exited = stat->timeTransportSendExited;
    {
        ScopedLogMasks<VEXA_Transport_Log_getBitmaps, VEXA_Transport_Log_setBitmaps> off(0xFFFF, 0);
        ASSERT_EQ(1, plugin->send(plugin, &s, &loopback, port, 0, parts, 2, worker));
        ASSERT_EQ(1, receive(r, &m));
    }
    EXPECT_EQ(exited.sec, stat->timeTransportSendExited.sec);
    EXPECT_EQ(exited.frac, stat->timeTransportSendExited.frac);
    destroy();
    VEXA_Transport_WorkerStat_finalize(factory, registration);
    REDAWorkerFactory_delete(factory);
    JIXMonotonicClock_delete(clock);
}

TEST_P(UdpLoopback, ResourceRulesAndPriorities)
{
    property.transport_priority_mask = 0xFF;
    create();
    VEXA_Transport_RecvResource_t r;
    const int port = addReceive(&r);
    VEXA_Transport_Address group;
    VEXA_Transport_Address_from_string(&group, v6 ? "ff02::1:7" : "239.255.0.7");
    /* Shares: same port unicast yes; other port no; multicast on unicast no. */
    EXPECT_EQ(1, plugin->share_recvresource_rrEA(plugin, &r, port, nullptr, 0));
    EXPECT_EQ(0, plugin->share_recvresource_rrEA(plugin, &r, port + 1, nullptr, 0));
    EXPECT_EQ(0, plugin->share_recvresource_rrEA(plugin, &r, port, &group, 0));
    LogCapture log;
    EXPECT_EQ(0, plugin->unshare_recvresource_rrEA(plugin, &r, port + 1, nullptr, 0));
    EXPECT_TRUE(log.contains("recv_port does not match"));
    EXPECT_EQ(0, plugin->unshare_recvresource_rrEA(plugin, &r, port, &group, 0));
    EXPECT_TRUE(log.contains("does not support multicast"));
    EXPECT_EQ(1, plugin->unshare_recvresource_rrEA(plugin, &r, port, nullptr, 0));

    /* A priority send resource owns its socket and maps its type of service. */
    const VEXA_Transport_SendResource_t prioritized = addSend(port, 0x80);
    int32_t low = 0, high = 0;
    VEXA_Transport_UDP_get_priority_range(
        reinterpret_cast<VEXA_Transport_UDP_Plugin *>(plugin), &low, &high);
    EXPECT_EQ(128, low);
    EXPECT_EQ(128, high);
    EXPECT_EQ(0, plugin->share_sendresource_srEA(plugin, &prioritized, &loopback, port, 0));
    EXPECT_EQ(1, plugin->share_sendresource_srEA(plugin, &prioritized, &loopback, port + 2, 0x80));
    char text[] = "prioritized message";
    const VEXA_Transport_Buffer parts[1] = {{int32_t(sizeof text), text}};
    ASSERT_EQ(1, plugin->send(plugin, &prioritized, &loopback, port, 0x80, parts, 1, nullptr));
    VEXA_Transport_Message m;
    ASSERT_EQ(1, receive(r, &m));
    EXPECT_STREQ(text, m.buffer.pointer);

    /* Disabled casts refuse without a message. */
    destroy();
    property.multicast_enabled = 0;
    create();
    log.clear();
    VEXA_Transport_RecvResource_t refused;
    VEXA_Transport_Port_t p = 0;
    EXPECT_EQ(0, plugin->create_recvresource_rrEA(plugin, &refused, &p, &group, 0));
    VEXA_Transport_SendResource_t refusedSend;
    EXPECT_EQ(0, plugin->create_sendresource_srEA(plugin, &refusedSend, &group, 7400, 0));
    EXPECT_EQ(0u, log.lines().size()) << log.text();
}

TEST_P(UdpLoopback, IgnoredLoopbackSkipsLocalDestinations)
{
    property.ignore_loopback_interface = 1;
    create();
    EXPECT_EQ(1, VEXA_Transport_UDP_get_ignore_loopback_interface_status(plugin));
    VEXA_Transport_RecvResource_t r;
    const int port = addReceive(&r);
    const VEXA_Transport_SendResource_t s = addSend(port);
    char text[] = "never sent";
    const VEXA_Transport_Buffer parts[1] = {{int32_t(sizeof text), text}};
    VEXA_Transport_UDP_Statistics before, after;
    VEXA_Transport_UDP_get_statistics(plugin, &before);
    EXPECT_EQ(1, plugin->send(plugin, &s, &loopback, port, 0, parts, 1, nullptr));
    VEXA_Transport_UDP_get_statistics(plugin, &after);
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
}

TEST_P(UdpLoopback, PortsOutsideTheUdpRangeReachNoOtherPort)
{
    /* Polled, so that a receive finds out at once that nothing came. */
    property.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
    create();
    VEXA_Transport_RecvResource_t r;
    const int port = addReceive(&r);
    const VEXA_Transport_SendResource_t s = addSend(port);
    char text[] = "for another port than this one";
    const VEXA_Transport_Buffer parts[1] = {{int32_t(sizeof text), text}};
    const int32_t outside[] = {port + 65536, port - 65536, port + 0x10000 * 0x100};
    for (const int32_t destination : outside) {
        LogCapture log;
        EXPECT_EQ(0, plugin->send(plugin, &s, &loopback, destination, 0, parts, 1, nullptr))
            << destination;
        VEXA_Transport_Message m;
        EXPECT_EQ(1, receive(r, &m)) << destination;
        EXPECT_EQ(0, m.buffer.length) << destination << ": nothing arrives at " << port;
    }
    ASSERT_EQ(1, plugin->send(plugin, &s, &loopback, port, 0, parts, 1, nullptr));
    VEXA_Transport_Message m;
    ASSERT_EQ(1, receive(r, &m));
    EXPECT_EQ(int32_t(sizeof text), m.buffer.length) << "the port itself is reached";

    /* Nor does the ping of a send resource made for such a port. */
    sockaddr_storage at;
    std::memset(&at, 0, sizeof at);
    socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    at.ss_family = v6 ? AF_INET6 : AF_INET;
    if (v6) {
        reinterpret_cast<sockaddr_in6 *>(&at)->sin6_addr = in6addr_loopback;
    } else {
        reinterpret_cast<sockaddr_in *>(&at)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ASSERT_EQ(0, bind(raw, reinterpret_cast<sockaddr *>(&at), length));
    ASSERT_EQ(0, getsockname(raw, reinterpret_cast<sockaddr *>(&at), &length));
    const int rawPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&at)->sin6_port
                                 : reinterpret_cast<sockaddr_in *>(&at)->sin_port);
    VEXA_Transport_SendResource_t pinging = {};
    LogCapture log;
    if (plugin->create_sendresource_srEA(plugin, &pinging, &loopback, rawPort + 65536, 0)) {
        sends.push_back(pinging);
    }
    char ping[64];
    EXPECT_EQ(-1, recv(raw, ping, sizeof ping, MSG_DONTWAIT)) << "no ping at " << rawPort;
}

INSTANTIATE_TEST_SUITE_P(Families, UdpLoopback, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param == 1 ? "UDPv4" : "UDPv6");
                         });

}  // namespace
