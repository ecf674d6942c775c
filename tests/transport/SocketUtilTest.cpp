/* Tests of the socket helpers on real UDP sockets bound to 127.0.0.1. */
#include "transport/SocketUtil.h"
#include "transport/TransportLog.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Kept in host order. create and bind take it as it is, while loopbackTo puts it through htonl for
// the sockaddr.
constexpr uint32_t LOOPBACK = 0x7F000001u;

// The port comes in host order, as boundPort returns it, so the two can be chained. The memset
// also zeroes the padding in sin_zero.
sockaddr_in loopbackTo(int port)
{
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(LOOPBACK);
    return to;
}

// Sockets here are bound to port 0, so the port the system chose is known only by asking
// getsockname. It is returned in host order.
int boundPort(int s)
{
    sockaddr_in a;
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    return ntohs(a.sin_port);
}

using AllTransportLogs =
    ScopedLogMasks<VEXA_Transport_Log_getBitmaps, VEXA_Transport_Log_setBitmaps>;

TEST(SocketUtilTest, CreateBindsPortZeroAndSetsOnlyRequestedSizes)
{
    // A plain socket supplies the expected receive size, since the default is a setting of the
    // host and can't be written here as a number.
    const int untouched = ::socket(AF_INET, SOCK_DGRAM, 0);
    int defaultRecv = 0;
    socklen_t len = sizeof defaultRecv;
    getsockopt(untouched, SOL_SOCKET, SO_RCVBUF, &defaultRecv, &len);
    close(untouched);

    const int s = VEXA_Transport_SocketUtil_create(LOOPBACK, 0, -1, -1);
    ASSERT_GE(s, 0);
    EXPECT_GT(boundPort(s), 0);
    int recv = 0;
    // getsockopt reads this as the capacity and overwrites it with the size used, so it is set
    // again before each call.
    len = sizeof recv;
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, &recv, &len);
    EXPECT_EQ(defaultRecv, recv) << "size -1 leaves the system's size";
    EXPECT_NE(0, fcntl(s, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(1, VEXA_Transport_SocketUtil_destroy(s));

    // The fourth argument is the receive size, checked below. The check is "at least 90000"
    // because Linux reports twice the size that was set.
    const int sized = VEXA_Transport_SocketUtil_create(0, 0, 70000, 90000);
    ASSERT_GE(sized, 0);
    len = sizeof recv;
    getsockopt(sized, SOL_SOCKET, SO_RCVBUF, &recv, &len);
    EXPECT_GE(recv, 90000);
    EXPECT_EQ(1, VEXA_Transport_SocketUtil_destroy(sized));
    // Destroying -1, the value create returns on failure, counts as success, so a caller can
    // destroy without testing first.
    EXPECT_EQ(1, VEXA_Transport_SocketUtil_destroy(-1));
}

TEST(SocketUtilTest, PortInUseGivesNoSocketAndWarns)
{
    const int holder = VEXA_Transport_SocketUtil_create(LOOPBACK, 0, -1, -1);
    ASSERT_GE(holder, 0);
    const int port = boundPort(holder);
    AllTransportLogs masks;
    LogCapture log;
    // A raw socket is used so that bind is tested without create. A refused bind leaves the
    // descriptor to the caller, who closes it.
    const int second = ::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(0, VEXA_Transport_SocketUtil_bind(second, LOOPBACK, port));
    close(second);
    EXPECT_TRUE(log.contains(std::to_string(port) + " port in use"));
    // Without this, the message left by the direct bind would satisfy the next "port in use"
    // check.
    log.clear();
    EXPECT_EQ(-1, VEXA_Transport_SocketUtil_create(LOOPBACK, port, -1, -1));
    EXPECT_TRUE(log.contains("port in use"));
    EXPECT_TRUE(log.contains("error binding socket"));
    VEXA_Transport_SocketUtil_destroy(holder);
}

TEST(SocketUtilTest, DatagramRoundTripAndTruncation)
{
    const int rx = VEXA_Transport_SocketUtil_create(LOOPBACK, 0, -1, -1);
    const int tx = VEXA_Transport_SocketUtil_create(LOOPBACK, 0, -1, -1);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    const sockaddr_in to = loopbackTo(boundPort(rx));

    // 19 characters and the terminating null make the 20 octets sent.
    char payload[] = "twenty octets here!";
    VEXA_Transport_Buffer out = {20, payload};
    ASSERT_EQ(1, VEXA_Transport_SocketUtil_send_message(tx, &out, &to));
    char in[64];
    // length is the capacity going in and the size received coming out, here 64 and then 20. It
    // has to be set again before a buffer is reused.
    VEXA_Transport_Buffer buffer = {sizeof in, in};
    sockaddr_in from;
    ASSERT_EQ(1, VEXA_Transport_SocketUtil_receive_message(rx, &buffer, &from));
    EXPECT_EQ(20, buffer.length);
    EXPECT_EQ(0, std::memcmp(payload, in, 20));
    EXPECT_EQ(boundPort(tx), ntohs(from.sin_port));

    ASSERT_EQ(1, VEXA_Transport_SocketUtil_send_message(tx, &out, &to));
    // Room for 8 of the 20 octets. UDP drops the other 12 and the call still returns 1, so a cut
    // datagram looks like a whole one of 8.
    VEXA_Transport_Buffer small = {8, in};
    ASSERT_EQ(1, VEXA_Transport_SocketUtil_receive_message(rx, &small, &from));
    EXPECT_EQ(8, small.length) << "the truncated size the system reports";

    /* A datagram larger than UDP can carry is not a success. */
    static char huge[70000];
    // An IPv4 datagram carries at most 65507 octets, so sendto itself refuses 70000. The array is
    // static to keep it off the stack.
    VEXA_Transport_Buffer tooBig = {sizeof huge, huge};
    LogCapture log;
    EXPECT_EQ(0, VEXA_Transport_SocketUtil_send_message(tx, &tooBig, &to));
    EXPECT_TRUE(log.contains("sendto"));

    /* A receive on a closed descriptor fails with length -1. */
    const int dead = VEXA_Transport_SocketUtil_create(LOOPBACK, 0, -1, -1);
    // Nothing may open a descriptor between this close and the receive, or the freed number could
    // name a live socket.
    close(dead);
    VEXA_Transport_Buffer failed = {sizeof in, in};
    EXPECT_EQ(0, VEXA_Transport_SocketUtil_receive_message(dead, &failed, &from));
    EXPECT_EQ(-1, failed.length);
    EXPECT_TRUE(log.contains("error receiving socket message"));
    VEXA_Transport_SocketUtil_destroy(rx);
    VEXA_Transport_SocketUtil_destroy(tx);
}

TEST(SocketUtilTest, AddressConversionsAndTexts)
{
    VEXA_Transport_Address a;
    ASSERT_EQ(1, VEXA_Transport_SocketUtil_V4StringAddress_to_transportAddress(
                     &a, "127.0.0.1"));
    // An IPv4 address sits in the last four of the sixteen octets, after twelve zeros.
    const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7f, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(expected, a.network_ordered_value, 16));

    sockaddr_in sa = loopbackTo(7400);
    sa.sin_addr.s_addr = htonl(0xC0A80102u);
    // The longest text has 47 characters: 39 of address, up to 5 of port, two brackets and a
    // comma. The terminator comes on top.
    char text[VEXA_TRANSPORT_SOCKETUTIL_SOCKADDR_STRING_SIZE];
    VEXA_Transport_SocketUtil_sockaddrV4_to_string(&sa, text);
    EXPECT_STREQ("[0000:0000:0000:0000:0000:0000:C0A8:0102,7400]", text);

    sockaddr_in6 sa6;
    std::memset(&sa6, 0, sizeof sa6);
    sa6.sin6_family = AF_INET6;
    sa6.sin6_port = htons(7411);
    inet_pton(AF_INET6, "fe80::1", &sa6.sin6_addr);
    VEXA_Transport_SocketUtil_sockaddrV6_to_string(&sa6, text);
    EXPECT_STREQ("[FE80:0000:0000:0000:0000:0000:0000:0001,7411]", text);
    ASSERT_EQ(1, VEXA_Transport_SocketUtil_Address_to_transportAddress(
                     reinterpret_cast<sockaddr *>(&sa6), &a, 2));
    // This octet shows that the address was replaced. The last octet was already 1 from 127.0.0.1.
    EXPECT_EQ(0xFE, a.network_ordered_value[0]);
    EXPECT_EQ(1, a.network_ordered_value[15]);

    LogCapture log;
    // The same sockaddr was accepted with family 2 just above, so only the family number can cause
    // the refusal.
    EXPECT_EQ(0, VEXA_Transport_SocketUtil_Address_to_transportAddress(
                     reinterpret_cast<sockaddr *>(&sa6), &a, 3));
    EXPECT_EQ(0, VEXA_Transport_SocketUtil_StringAddress_to_transportAddress(
                     &a, "127.0.0.1", 7));
    EXPECT_EQ(2u, log.lines().size());
    EXPECT_TRUE(log.contains("family parameter not valid"));
}

TEST(SocketUtilTest, HostNamesResolvePerFamily)
{
    VEXA_Transport_Address a;
    ASSERT_EQ(1, VEXA_Transport_SocketUtil_StringAddress_to_transportAddress(
                     &a, "localhost", 1));
    // Octet 12 is the first of the IPv4 part.
    EXPECT_EQ(127, a.network_ordered_value[12]);
    /* The local host's own name resolves in IPv4. */
    EXPECT_EQ(1, VEXA_Transport_SocketUtil_StringAddress_to_transportAddress(
                     &a, nullptr, 1));
    ASSERT_EQ(1, VEXA_Transport_SocketUtil_StringAddress_to_transportAddress(
                     &a, "::1", 2));
    EXPECT_EQ(1, a.network_ordered_value[15]);

    LogCapture log;
    // Names under .invalid are reserved and never resolve. The two families log different
    // messages, and only the IPv6 one is checked for the host name.
    EXPECT_EQ(0, VEXA_Transport_SocketUtil_V6StringAddress_to_transportAddress(
                     &a, "no-such-host.invalid"));
    EXPECT_TRUE(log.contains("Could not resolve hostname \"no-such-host.invalid\""));
    EXPECT_EQ(0, VEXA_Transport_SocketUtil_V4StringAddress_to_transportAddress(
                     &a, "no-such-host.invalid"));
    EXPECT_TRUE(log.contains("!JIXOsapiSocket_getHostByName"));
}

}  // namespace
