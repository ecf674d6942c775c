/*
 * Runs the socket layer against real kernel sockets and checks two things side by side: what a
 * call returns and what it writes to the log. LogCapture objects are opened late or cleared
 * between steps, so that exact text comparisons cover just the calls under test. Sending tests
 * follow one path: boundReceiver opens a loopback port, the code under test sends to
 * loopback4(port), and drain reads the datagrams back. Descriptors owns the sockets and closes
 * them when a test ends, also when an ASSERT leaves it early. Tests that change interfaces, query
 * the resolver or set the host name run inside a private namespace.
 */
#include "platform/Socket.h"
#include "platform/OsapiLog.h"

#include "support/LogCapture.h"

#include "support/NetNamespaceSupport.h"
#include "OsapiLevelsSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* Closes the descriptors a test opened. */
class Descriptors {
public:
    // Runs at scope end, so a descriptor given to add must not be closed by the test as well: its
    // number could belong to something else by then. Tests that need a closed descriptor keep it
    // out of this object.
    ~Descriptors()
    {
        for (int fd : fds_) close(fd);
    }
    // Hands fd straight back so that a create call can be wrapped in place. A negative result is
    // passed on but not stored, which leaves the failure for the caller's assertion to see.
    int add(int fd)
    {
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }

private:
    std::vector<int> fds_;
};

// Asks the kernel directly instead of the library's getOption, so a wrong option mapping cannot
// hide itself. EXPECT is used because gtest's ASSERT macros need a function returning void; on
// failure the result normally stays -1 and the caller's comparison fails too.
int intOption(int fd, int level, int option)
{
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, option, &value, &length), 0);
    return value;
}

sockaddr_in loopback4(int port)
{
    sockaddr_in address;
    // Clears the sin_zero padding as well, which the assignments below do not touch.
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

/* A UDP socket bound to 127.0.0.1 on an ephemeral port, non-blocking. */
int boundReceiver(Descriptors &fds, int *port)
{
    // The loopback address goes in as a host-order constant, and port 0 lets the kernel pick a
    // free port. The chosen port comes back in host order, ready for loopback4.
    const int fd = fds.add(JIXOsapiSocket_create(JIX_OSAPI_SOCKET_KIND_UDPV4));
    sockaddr_in address;
    *port = JIXOsapiSocket_bindWithIP(fd, &address, INADDR_LOOPBACK, 0);
    EXPECT_GT(*port, 0);
    // Without this, a receive on an empty queue would hang the test instead of failing with
    // EAGAIN, which SendToAndRecvFromReportTheSource relies on.
    EXPECT_EQ(JIXOsapiSocket_setBlocking(fd, 0), 0);
    return fd;
}

/* Every datagram waiting on fd (waits up to 1 s for the first). */
std::vector<std::string> drain(int fd, size_t expected)
{
    std::vector<std::string> got;
    // With expected 0 the loop is skipped and only the check for surplus datagrams below runs.
    while (got.size() < expected) {
        pollfd p = {fd, POLLIN, 0};
        // The 1000 ms limit starts afresh for each awaited datagram. A timeout ends the loop with
        // fewer entries than expected, so callers must check the size before indexing.
        if (poll(&p, 1, 1000) <= 0) break;
        char buffer[2048];
        const int n = JIXOsapiSocket_recvFrom(fd, buffer, sizeof buffer,
                                              nullptr, nullptr);
        // Zero is not an error here: an empty UDP datagram is valid and is recorded as an empty
        // string.
        if (n < 0) break;
        got.emplace_back(buffer, static_cast<size_t>(n));
    }
    char extra[16];
    // MSG_DONTWAIT makes an empty queue fail at once, so the negative result is the good outcome.
    EXPECT_LT(recv(fd, extra, sizeof extra, MSG_DONTWAIT), 0)
        << "more datagrams than expected";
    return got;
}

TEST(SocketTest, KindsMapToFamilyAndTypeAndAreCloseOnExec)
{
    // One kind number with the socket it must produce. Domain 0 can serve as the refusal mark
    // because AF_INET and AF_INET6 are both nonzero.
    struct Case {
        int kind;
        int domain;  /* 0: refused */
        int type;
    };
    // Kinds 0 and 2 both give an IPv4 datagram socket, 1 and 3 an IPv4 stream socket. The refused
    // values 4, 15 and 18 sit right beside the accepted ranges 0 to 3 and 16 to 17, and so does
    // -1.
    const Case cases[] = {
        {0, AF_INET, SOCK_DGRAM},   {1, AF_INET, SOCK_STREAM},
        {2, AF_INET, SOCK_DGRAM},   {3, AF_INET, SOCK_STREAM},
        {16, AF_INET6, SOCK_DGRAM}, {17, AF_INET6, SOCK_STREAM},
        {4, 0, 0},  {15, 0, 0}, {18, 0, 0}, {-1, 0, 0},
    };
    for (const Case &c : cases) {
        // Created anew for each kind, so the exact text comparisons see the messages of one create
        // call.
        LogCapture log;
        Descriptors fds;
        const int fd = fds.add(JIXOsapiSocket_create(c.kind));
        if (c.domain == 0) {
            EXPECT_EQ(fd, -1) << "kind " << c.kind;
            EXPECT_EQ(log.text(), "JIXOsapiSocket_create:!precondition\n")
                << "kind " << c.kind;
            continue;
        }
        // ASSERT rather than EXPECT, because the option queries below are pointless on an invalid
        // descriptor.
        ASSERT_GE(fd, 0) << "kind " << c.kind;
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_DOMAIN), c.domain)
            << "kind " << c.kind;
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_TYPE), c.type)
            << "kind " << c.kind;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "kind " << c.kind;
        EXPECT_EQ(log.text(), "") << "kind " << c.kind;
    }
}

TEST(SocketTest, AddressFamilyFromKind)
{
    // This function's numbering differs from that of create: 2 means AF_INET6 here, while
    // JIXOsapiSocket_create(2) opens an IPv4 socket. An unknown number gives 0 and a log message.
    LogCapture log;
    EXPECT_EQ(JIXOsapiSocket_addressFamilyFromKind(1), AF_INET);
    EXPECT_EQ(JIXOsapiSocket_addressFamilyFromKind(2), AF_INET6);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(JIXOsapiSocket_addressFamilyFromKind(3), 0);
    EXPECT_EQ(log.text(),
              "JIXOsapiSocket_addressFamilyFromKind:!family not supported\n");
}

TEST(SocketTest, OptionTableForBothFamilies)
{
    // The expected mapping of one option id, for IPv4 in the first pair and for IPv6 in the
    // second.
    struct Row {
        int id;
        int level4, option4; /* level -1: not mapped */
        int level6, option6;
    };
    // The ids are single bits, but they are not combined: 0x0003, the union of the first two, must
    // be unmapped. An id may also exist for one family only, as 0x2000 does for IPv6.
    const Row rows[] = {
        {0x0001, SOL_SOCKET, SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
        {0x0002, SOL_SOCKET, SO_SNDBUF, SOL_SOCKET, SO_SNDBUF},
        {0x0004, SOL_SOCKET, SO_RCVBUF, SOL_SOCKET, SO_RCVBUF},
        {0x0008, IPPROTO_IP, IP_DROP_MEMBERSHIP, IPPROTO_IPV6, 21},
        {0x0010, IPPROTO_IP, IP_ADD_MEMBERSHIP, IPPROTO_IPV6, 20},
        {0x0020, IPPROTO_IP, IP_MULTICAST_TTL, IPPROTO_IPV6,
         IPV6_MULTICAST_HOPS},
        {0x0040, IPPROTO_IP, IP_MULTICAST_IF, IPPROTO_IPV6, IPV6_MULTICAST_IF},
        {0x0080, IPPROTO_IP, IP_MULTICAST_LOOP, IPPROTO_IPV6,
         IPV6_MULTICAST_LOOP},
        {0x0100, -1, 0, -1, 0},
        {0x0200, IPPROTO_TCP, TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY},
        {0x0400, SOL_SOCKET, SO_BROADCAST, SOL_SOCKET, SO_BROADCAST},
        {0x0800, SOL_SOCKET, SO_LINGER, SOL_SOCKET, SO_LINGER},
        {0x1000, IPPROTO_IP, IP_TOS, IPPROTO_IPV6, IPV6_TCLASS},
        {0x2000, -1, 0, IPPROTO_IPV6, IPV6_V6ONLY},
        {0x4000, SOL_SOCKET, SO_NO_CHECK, SOL_SOCKET, SO_NO_CHECK},
        {0x10000, -1, 0, -1, 0},
        {0x0003, -1, 0, -1, 0},
    };
    LogCapture log;
    for (const Row &row : rows) {
        for (int family = 1; family <= 2; ++family) {
            // Family 1 selects the IPv4 pair and 2 the IPv6 pair. For id 0x1000 that means IP_TOS
            // at IPPROTO_IP in the first pass and IPV6_TCLASS at IPPROTO_IPV6 in the second.
            const int wantLevel = family == 1 ? row.level4 : row.level6;
            const int wantOption = family == 1 ? row.option4 : row.option6;
            // Both start at values no mapping yields. An unmapped id must leave level at 12345 yet
            // set notMapped to 1, and a mapped id must overwrite both, with notMapped becoming 0.
            int level = 12345;
            int notMapped = 7;
            const int option =
                JIXOsapiSocket_mapOptionId(row.id, family, &level, &notMapped);
            if (wantLevel == -1) {
                EXPECT_EQ(option, -1) << std::hex << row.id << " f" << family;
                EXPECT_EQ(notMapped, 1) << std::hex << row.id;
                EXPECT_EQ(level, 12345) << std::hex << row.id;
            } else {
                EXPECT_EQ(option, wantOption) << std::hex << row.id;
                EXPECT_EQ(level, wantLevel) << std::hex << row.id;
                EXPECT_EQ(notMapped, 0) << std::hex << row.id;
            }
        }
    }
    // An unmapped id is reported through the return value and notMapped alone, without a log
    // message. Id 0x8000, tested separately, is the exception.
    EXPECT_EQ(log.text(), "");
    int level = 0;
    int notMapped = 0;
    // The id is valid for families 1 and 2, so it is the family number 3 that causes the refusal.
    EXPECT_EQ(JIXOsapiSocket_mapOptionId(0x0001, 3, &level, &notMapped), -1);
    EXPECT_EQ(notMapped, 1);
}

TEST(SocketTest, ExclusiveAddressUseIsRefusedWithAWarning)
{
    // Declared first so that the warning level holds for the whole test; the message expected
    // below is a warning.
    OsapiLevels levels(OSAPI_LEVELS_WARN);
    for (int family = 1; family <= 2; ++family) {
        LogCapture log;
        int level = 0;
        int notMapped = 0;
        // The result is -1004, not the plain -1 of other unmapped ids, although notMapped is 1 in
        // both cases.
        EXPECT_EQ(JIXOsapiSocket_mapOptionId(0x8000, family, &level,
                                             &notMapped),
                  -1004);
        EXPECT_EQ(notMapped, 1);
        EXPECT_EQ(log.text(), "JIXOsapiSocket_mapOptionId:setsockopt("
                              "Exclusive address use not supported) error 0\n");
    }
    Descriptors fds;
    const int fd = fds.add(JIXOsapiSocket_create(2));
    const int one = 1;
    LogCapture log;
    // Callers of setOption do not see -1004: the refusal reaches them as -1 with a precondition
    // message. The check uses contains, since the mapping's own warning may stand in the same
    // capture.
    EXPECT_EQ(JIXOsapiSocket_setOption(fd, 0x8000, &one, sizeof one), -1);
    EXPECT_TRUE(log.contains("JIXOsapiSocket46_setOption:!precondition\n"));
}

TEST(SocketTest, SetAndGetOptionsThroughBothFamilies)
{
    Descriptors fds;
    const int fd4 = fds.add(JIXOsapiSocket_create(2));
    const int fd6 = fds.add(JIXOsapiSocket_create(16));
    ASSERT_GE(fd4, 0);
    ASSERT_GE(fd6, 0);
    const int one = 1;
    EXPECT_EQ(JIXOsapiSocket_setOption(fd4, JIX_OSAPI_SOCKET_OPTION_REUSEADDR,
                                       &one, sizeof one),
              0);
    // Reset to 0 so that a getOption which wrote nothing could not pass on a leftover 1. The
    // length is both input and output and has to hold the buffer size before each call.
    int value = 0;
    socklen_t length = sizeof value;
    EXPECT_EQ(JIXOsapiSocket_getOption(fd4, JIX_OSAPI_SOCKET_OPTION_REUSEADDR,
                                       &value, &length),
              0);
    EXPECT_EQ(value, 1);

    const int tos = 0x20;
    EXPECT_EQ(JIXOsapiSocket6_setOption(fd6, JIX_OSAPI_SOCKET_OPTION_TOS, &tos,
                                        sizeof tos),
              0);
    // Read back with a raw getsockopt, which proves that the generic TOS id reached the IPv6
    // traffic class.
    EXPECT_EQ(intOption(fd6, IPPROTO_IPV6, IPV6_TCLASS), 0x20);

    EXPECT_EQ(JIXOsapiSocket6_setOption(fd6, JIX_OSAPI_SOCKET_OPTION_V6ONLY,
                                        &one, sizeof one),
              0);
    value = 0;
    length = sizeof value;
    EXPECT_EQ(JIXOsapiSocket6_getOption(fd6, JIX_OSAPI_SOCKET_OPTION_V6ONLY,
                                        &value, &length),
              0);
    EXPECT_EQ(value, 1);

    LogCapture log;
    // The function called decides the family, not the descriptor: V6ONLY is refused here even
    // though fd6 is an IPv6 socket, because the IPv4 mapping has no such option.
    EXPECT_EQ(JIXOsapiSocket_setOption(fd6, JIX_OSAPI_SOCKET_OPTION_V6ONLY,
                                       &one, sizeof one),
              -1);
    // Blocking mode can be set as an option but not read as one.
    EXPECT_EQ(JIXOsapiSocket_getOption(fd4, JIX_OSAPI_SOCKET_OPTION_BLOCK,
                                       &value, &length),
              -1);
    EXPECT_EQ(JIXOsapiSocket6_getOption(fd6, 0x10000, &value, &length), -1);
    EXPECT_EQ(log.text(), "JIXOsapiSocket46_setOption:!precondition\n"
                          "JIXOsapiSocket_getOption:!precondition\n"
                          "JIXOsapiSocket6_getOption:!precondition\n");
    log.clear();
    /* A mapped option the system refuses returns its -1 and errno. */
    EXPECT_EQ(JIXOsapiSocket_setOption(fd4, JIX_OSAPI_SOCKET_OPTION_ADD_MEMBERSHIP, &one,
                                       1),
              -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(log.text(), "");
}

TEST(SocketTest, BlockingModeThroughOptionAndDirectly)
{
    Descriptors fds;
    const int fd = fds.add(JIXOsapiSocket_create(2));
    // O_APPEND is only a marker. F_SETFL replaces the whole set of status flags, so a mode change
    // that did not read the old flags first would lose it.
    const int appendFlag = fcntl(fd, F_GETFL) | O_APPEND;
    ASSERT_EQ(fcntl(fd, F_SETFL, appendFlag), 0);
    const int zero = 0;
    const int one = 1;
    const int two = 2;
    EXPECT_EQ(JIXOsapiSocket_setOption(fd, JIX_OSAPI_SOCKET_OPTION_BLOCK, &zero,
                                       sizeof zero),
              0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_APPEND) << "other flags kept";
    // The IPv6 function works on this IPv4 socket because blocking mode is a descriptor status
    // flag and not a protocol option.
    EXPECT_EQ(JIXOsapiSocket6_setOption(fd, JIX_OSAPI_SOCKET_OPTION_BLOCK, &one,
                                        sizeof one),
              0);
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_APPEND);

    LogCapture log;
    // Only 0 and 1 are valid. The value 2 gets as far as setBlocking, whose name is in the
    // message, while the one-byte value further down is stopped earlier, in setOption.
    EXPECT_EQ(JIXOsapiSocket_setOption(fd, JIX_OSAPI_SOCKET_OPTION_BLOCK, &two,
                                       sizeof two),
              -1);
    EXPECT_EQ(log.text(), "JIXOsapiSocket_setBlocking:!precondition\n");
    log.clear();
    const char shortValue = 0;
    EXPECT_EQ(JIXOsapiSocket_setOption(fd, JIX_OSAPI_SOCKET_OPTION_BLOCK,
                                       &shortValue, 1),
              -1);
    EXPECT_EQ(log.text(), "JIXOsapiSocket46_setOption:!precondition\n");
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK) << "left as it was";
}

TEST(SocketTest, FailedFcntlIsReportedByBlockingModeChange)
{
    Descriptors fds;
    // Not handed to fds, because it is closed by hand just below.
    const int fd = JIXOsapiSocket_create(2);
    ASSERT_GE(fd, 0);
    close(fd); /* now a descriptor no one owns: fcntl fails with EBADF */
    LogCapture log;
    EXPECT_EQ(JIXOsapiSocket_setBlocking(fd, 0), -1);
    const int zero = 0;
    EXPECT_EQ(JIXOsapiSocket_setOption(fd, JIX_OSAPI_SOCKET_OPTION_BLOCK, &zero,
                                       sizeof zero),
              -1);
    // EBADF is 9, printed as 0X9. Two identical lines are expected because the option call goes
    // through setBlocking and fails at the same place.
    const std::string expected =
        "JIXOsapiSocket_setBlocking:OS fcntl(F_GETFL)() failure, error 0X9: " +
        std::string(strerror(EBADF)) + "\n";
    // ASSERT guards the indexing below against a shorter log.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], expected);
    EXPECT_EQ(log.lines()[1], expected);
}

TEST(SocketTest, BindReturnsTheBoundPortAndAddressInUseIsSilent)
{
    LogCapture log;
    Descriptors fds;
    const int a = fds.add(JIXOsapiSocket_create(2));
    const int b = fds.add(JIXOsapiSocket_create(2));
    sockaddr_in address;
    // Port 0 asks for a free port. The return value is that port in host order, while address
    // receives it in network order; 0 is left to mean failure.
    const int port = JIXOsapiSocket_bind(a, &address, 0);
    ASSERT_GT(port, 0);
    EXPECT_EQ(ntohs(address.sin_port), port);
    EXPECT_EQ(address.sin_family, AF_INET);
    sockaddr_in other;
    // The port is held by a, so this fails with address in use, which is reported by 0 alone.
    EXPECT_EQ(JIXOsapiSocket_bindWithIP(b, &other, INADDR_LOOPBACK, port), 0);
    EXPECT_EQ(JIXOsapiSocket_bind(b, nullptr, 0), 0);
    EXPECT_EQ(JIXOsapiSocket_bind(b, &other, -1), 0);
    // 0x10000 is 65536, one above the largest port. Like the null address and port -1 before it,
    // it is refused without a log message.
    EXPECT_EQ(JIXOsapiSocket_bind(b, &other, 0x10000), 0);
    EXPECT_EQ(log.text(), "");
    // The failed calls above left b unbound, so it can still be bound once.
    const int second = JIXOsapiSocket_bindWithIP(b, &other, INADDR_LOOPBACK, 0);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, port);
    EXPECT_EQ(ntohl(other.sin_addr.s_addr), INADDR_LOOPBACK);

    /* Another bind error is logged with its call. */
    EXPECT_EQ(JIXOsapiSocket_bind(b, &other, 0), 0);
    EXPECT_TRUE(log.contains("JIXOsapiSocket_bindWithIP:OS bind() failure, "
                             "error 0X16"))
        << log.text();

    const int c = fds.add(JIXOsapiSocket_create(16));
    const int d = fds.add(JIXOsapiSocket_create(16));
    sockaddr_in6 address6;
    const int port6 = JIXOsapiSocket6_bindWithIP(c, &address6, &in6addr_loopback, 0);
    ASSERT_GT(port6, 0);
    EXPECT_EQ(ntohs(address6.sin6_port), port6);
    EXPECT_EQ(std::memcmp(&address6.sin6_addr, &in6addr_loopback, 16), 0);
    // Drops the bind failure logged above, so that the empty text below speaks for the IPv6 call
    // alone.
    log.clear();
    EXPECT_EQ(JIXOsapiSocket6_bind(d, &address6, port6), 0);
    EXPECT_EQ(log.text(), "");
    EXPECT_GT(JIXOsapiSocket6_bind(d, &address6, 0), 0);
}

TEST(SocketTest, GatheredSendReachesEverySocketIntact)
{
    Descriptors fds;
    int port = 0;
    const int receiver = boundReceiver(fds, &port);
    const int s1 = fds.add(JIXOsapiSocket_create(2));
    const int s2 = fds.add(JIXOsapiSocket_create(2));
    const int s3 = fds.add(JIXOsapiSocket_create(2));
    // The -1 entries mark unused slots, in the middle and at the end, and must be skipped without
    // ending the loop.
    const int sockets[] = {s1, -1, s2, s3, -1};
    char part1[] = "header:";
    char part2[] = "";
    char part3[] = "payload-0123456789";
    JIXOsapiSocketGatherBuffer buffers[3];
    for (JIXOsapiSocketGatherBuffer &buffer : buffers) {
        // A nonzero start value shows that init really resets the length.
        buffer.length = 99;
        EXPECT_EQ(JIXOsapiSocketGatherBuffer_init(&buffer), 1);
        EXPECT_EQ(buffer.length, 0);
    }
    buffers[0] = {7, part1};
    buffers[1] = {0, part2};
    buffers[2] = {18, part3};
    const sockaddr_in destination = loopback4(port);
    LogCapture log;
    // The result is the size of one message, 7 + 0 + 18 = 25, not the 75 bytes sent over three
    // sockets. The empty middle buffer adds nothing and does not cut off the last part.
    EXPECT_EQ(JIXOsapiSocket_sendMessageN(sockets, 5, nullptr, buffers, 3,
                                          &destination, sizeof destination),
              25);
    const std::vector<std::string> got = drain(receiver, 3);
    ASSERT_EQ(got.size(), 3u);
    for (const std::string &datagram : got) {
        EXPECT_EQ(datagram, "header:payload-0123456789");
    }
    EXPECT_EQ(log.text(), "");
    for (JIXOsapiSocketGatherBuffer &buffer : buffers) {
        JIXOsapiSocketGatherBuffer_finalize(&buffer);
    }

    /* Every socket -1, or none at all: nothing is sent, 0 returned. */
    const int none[] = {-1, -1};
    EXPECT_EQ(JIXOsapiSocket_sendMessageN(none, 2, nullptr, buffers, 3,
                                          &destination, sizeof destination),
              0);
    EXPECT_EQ(JIXOsapiSocket_sendMessageN(sockets, 0, nullptr, buffers, 3,
                                          &destination, sizeof destination),
              0);
    // Confirms that neither call above sent anything.
    EXPECT_TRUE(drain(receiver, 0).empty());
}

TEST(SocketTest, GatheredSendRefusesMoreThanSixteenBuffers)
{
    Descriptors fds;
    int port = 0;
    const int receiver = boundReceiver(fds, &port);
    const int sender = fds.add(JIXOsapiSocket_create(2));
    char bytes[17];
    JIXOsapiSocketGatherBuffer buffers[17];
    // One byte per buffer makes the count visible in the datagram: 16 buffers give "a" to "p", and
    // a "q" would betray the seventeenth.
    for (int i = 0; i < 17; ++i) {
        bytes[i] = static_cast<char>('a' + i);
        buffers[i] = {1, &bytes[i]};
    }
    const sockaddr_in destination = loopback4(port);
    LogCapture log;
    EXPECT_EQ(JIXOsapiSocket_sendMessageN(&sender, 1, nullptr, buffers, 16,
                                          &destination, sizeof destination),
              16);
    // Seventeen buffers are refused as a whole rather than cut to sixteen, so the receiver ends up
    // with just the first datagram.
    EXPECT_EQ(JIXOsapiSocket_sendMessageN(&sender, 1, nullptr, buffers, 17,
                                          &destination, sizeof destination),
              -1);
    EXPECT_EQ(JIXOsapiSocket_sendMessageN(&sender, 1, nullptr, nullptr, 1,
                                          &destination, sizeof destination),
              -1);
    EXPECT_EQ(log.text(), "JIXOsapiSocket_sendMessageN:!precondition\n"
                          "JIXOsapiSocket_sendMessageN:!precondition\n");
    const std::vector<std::string> got = drain(receiver, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "abcdefghijklmnop");
}

TEST(SocketTest, FailedSendsAreWarningsAndTheLoopGoesOn)
{
    OsapiLevels levels(OSAPI_LEVELS_WARN);
    Descriptors fds;
    int port = 0;
    const int receiver = boundReceiver(fds, &port);
    const int good = fds.add(JIXOsapiSocket_create(2));
    // Created after good on purpose. The system hands out the lowest free descriptor number, so a
    // socket opened after the close would take over this one and the sends would not fail.
    const int closed = JIXOsapiSocket_create(2);
    close(closed);
    char text[] = "x";
    const JIXOsapiSocketGatherBuffer buffer = {1, text};
    const sockaddr_in destination = loopback4(port);
    // The closed socket comes first, so a datagram from good proves that the loop went on after
    // the failure.
    const int sockets[] = {closed, good};
    LogCapture log;
    // The result is the byte count of the send that worked; the earlier failure shows only in the
    // log.
    EXPECT_EQ(JIXOsapiSocket_sendMessageN(sockets, 2, nullptr, &buffer, 1,
                                          &destination, sizeof destination),
              1);
    EXPECT_EQ(drain(receiver, 1).size(), 1u);
    EXPECT_EQ(JIXOsapiSocket_sendTo(closed, text, 1,
                                    reinterpret_cast<const sockaddr *>(&destination),
                                    sizeof destination),
              -1);
    const std::string ebadf = strerror(EBADF);
    EXPECT_EQ(log.text(),
              "JIXOsapiSocket_sendMessageN:OS sendmsg() failure, error 0X9: " +
                  ebadf + "\nJIXOsapiSocket_sendTo:OS sendto() failure, error "
                          "0X9: " + ebadf + "\n");
}

TEST(SocketTest, SendToAndRecvFromReportTheSource)
{
    Descriptors fds;
    int port = 0;
    const int receiver = boundReceiver(fds, &port);
    const int sender = fds.add(JIXOsapiSocket_create(2));
    sockaddr_in senderAddress;
    // Binding the sender first makes its port known, so it can be compared with the source address
    // reported on receipt.
    const int senderPort =
        JIXOsapiSocket_bindWithIP(sender, &senderAddress, INADDR_LOOPBACK, 0);
    const sockaddr_in destination = loopback4(port);
    EXPECT_EQ(JIXOsapiSocket_sendTo(sender, "hello", 5,
                                    reinterpret_cast<const sockaddr *>(&destination),
                                    sizeof destination),
              5);
    // The receiver does not block, so the test waits for the datagram before reading it.
    pollfd p = {receiver, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    char buffer[16];
    sockaddr_in source;
    socklen_t sourceLength = sizeof source;
    EXPECT_EQ(JIXOsapiSocket_recvFrom(receiver, buffer, sizeof buffer,
                                      reinterpret_cast<sockaddr *>(&source),
                                      &sourceLength),
              5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(sourceLength, sizeof source);
    EXPECT_EQ(ntohs(source.sin_port), senderPort);
    // The queue is empty now, so this fails with EAGAIN. It also shows that the source arguments
    // may be null.
    EXPECT_EQ(JIXOsapiSocket_recvFrom(receiver, buffer, sizeof buffer, nullptr,
                                      nullptr),
              -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(SocketTest, MulticastMembershipNeedsAnIPv6Group)
{
    Descriptors fds;
    const int fd = fds.add(JIXOsapiSocket_create(16));
    sockaddr_in6 group;
    std::memset(&group, 0, sizeof group);
    // An IPv4 family in an IPv6 address structure. Both functions check the family and name it in
    // their message, instead of returning a silent -1 as they do when the kernel refuses a
    // membership.
    group.sin6_family = AF_INET;
    LogCapture log;
    EXPECT_EQ(JIXOsapiSocket_multicastAdd(fd, &group, 0), -1);
    EXPECT_EQ(JIXOsapiSocket_multicastDrop(fd, &group, 0), -1);
    EXPECT_EQ(log.text(), "JIXOsapiSocket_multicastAdd:!bad address family\n"
                          "JIXOsapiSocket_multicastDrop:!bad address family\n");
}

TEST(SocketTest, IPv6GroupJoinAndLeaveInANamespace)
{
    JIX_IN_NET_NAMESPACE([] {
        // The join needs a real interface, so a veth pair is made inside the namespace, where it
        // cannot disturb the host. An ASSERT in this lambda leaves the lambda only.
        ASSERT_TRUE(netns::ip("link add jx0 type veth peer name jx1"));
        ASSERT_TRUE(netns::ip("link set jx0 up"));
        const unsigned index = if_nametoindex("jx0");
        ASSERT_NE(index, 0u);
        Descriptors fds;
        const int fd = fds.add(JIXOsapiSocket_create(16));
        sockaddr_in6 group;
        std::memset(&group, 0, sizeof group);
        group.sin6_family = AF_INET6;
        ASSERT_EQ(inet_pton(AF_INET6, "ff15::1234", &group.sin6_addr), 1);
        LogCapture log;
        EXPECT_EQ(JIXOsapiSocket_multicastAdd(fd, &group, index), 0)
            << strerror(errno);
        // The second join and the second leave are refused by the kernel. The caller learns this
        // from -1 and errno, as the log must stay empty.
        EXPECT_EQ(JIXOsapiSocket_multicastAdd(fd, &group, index), -1)
            << "already a member";
        EXPECT_EQ(JIXOsapiSocket_multicastDrop(fd, &group, index), 0)
            << strerror(errno);
        EXPECT_EQ(JIXOsapiSocket_multicastDrop(fd, &group, index), -1)
            << "no longer a member";
        EXPECT_EQ(log.text(), "");
    });
}

TEST(SocketTest, HostNameLookup)
{
    uint32_t address = 0;
    EXPECT_EQ(JIXOsapiSocket_getHostByName(&address, "localhost"), 0);
    // The address is returned in network order. Only the top byte is compared, since the whole
    // 127.x.x.x block is loopback.
    EXPECT_EQ(ntohl(address) >> 24, 127u);
    address = 0;
    EXPECT_EQ(JIXOsapiSocket_getHostByName(&address, "127.0.0.9"), 0);
    EXPECT_EQ(ntohl(address), 0x7F000009u);

    /* A name the hosts file does not know goes to the resolver: only inside
     * a private namespace, where no query can leave the machine. */
    JIX_IN_NET_NAMESPACE([] {
        uint32_t unused = 0;
        LogCapture log;
        EXPECT_EQ(JIXOsapiSocket_getHostByName(&unused, "no-such-host.invalid"),
                  -1);
        EXPECT_TRUE(log.contains(
            "JIXOsapiSocket_getHostByName:getaddrinfo error"))
            << log.text();
        EXPECT_TRUE(log.contains("for host no-such-host.invalid\n"))
            << log.text();
        /* This host's own name resolves as the system resolves it. */
        char name[64] = "";
        // One byte is held back so that the array, zeroed at its definition, stays terminated even
        // if the name is cut off.
        ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        addrinfo *found = nullptr;
        // Whether the machine can resolve its own name depends on its setup, so the system's
        // answer serves as the expected result, failure included.
        const int status = getaddrinfo(name, nullptr, &hints, &found);
        uint32_t mine = 0;
        // A null name asks for this host's own address.
        EXPECT_EQ(JIXOsapiSocket_getHostByName(&mine, nullptr),
                  status == 0 ? 0 : -1);
        if (status == 0) {
            // Must run before freeaddrinfo, which releases the list that found points to.
            EXPECT_EQ(mine, reinterpret_cast<sockaddr_in *>(found->ai_addr)
                                ->sin_addr.s_addr);
            freeaddrinfo(found);
        }
    });
    EXPECT_EQ(JIXOsapiSocket_ignore_port_unreachable_on_receive(), 0);
    // Init reports success with 1, unlike the socket calls above, where 0 means success.
    EXPECT_EQ(JIXOsapiSocketModule_init(), 1);
    JIXOsapiSocketModule_finalize();
}

/* A host name of 63 characters, the longest the lookup's buffer holds, is
 * read whole and looked up (in a private network and host-name namespace,
 * where the resolver reaches no other machine). */
TEST(SocketTest, LongestHostNameIsLookedUp)
{
    JIX_IN_NET_NAMESPACE([] {
        // The separate UTS namespace keeps the sethostname below from renaming the real machine.
        // If it cannot be had, the test stops before that call.
        if (unshare(CLONE_NEWUTS) != 0) {
            ADD_FAILURE() << "unshare(CLONE_NEWUTS): " << std::strerror(errno);
            return;
        }
        const std::string name(63, 'h');
        ASSERT_EQ(sethostname(name.c_str(), name.size()), 0);
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        addrinfo *found = nullptr;
        // As in HostNameLookup, the resolver's own verdict sets the expectation; only the status
        // is needed, so the list is freed at once.
        const int status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
        if (found != nullptr) freeaddrinfo(found);
        LogCapture log;
        uint32_t address = 0;
        EXPECT_EQ(JIXOsapiSocket_getHostByName(&address, nullptr), status == 0 ? 0 : -1)
            << log.text();
        // The log must not mention gethostname, which would point to a failure in reading the name
        // and not in resolving it.
        EXPECT_FALSE(log.contains("gethostname")) << log.text();
        if (status != 0) {
            // The text before the name and the newline after it pin both ends, so a name cut to 62
            // characters would not match.
            EXPECT_TRUE(log.contains("for host " + name + "\n")) << log.text();
        }
    });
}

}  // namespace
