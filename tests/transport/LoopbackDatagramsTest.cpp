/* The port allocator of the test support, alone: the ports it hands out are
 * distinct, outside the range the system gives port-0 binds, bindable for
 * UDP on 127.0.0.1, and never handed to another process while this one
 * lives. */
#include "support/LoopbackDatagrams.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <set>
#include <vector>

namespace {

/* Returns: whether a UDP socket binds 127.0.0.1 port (then closed). */
bool bindsForUdp(uint32_t port)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return bound;
}

TEST(LoopbackDatagramsTest, PortsAreDistinctBindableAndOutsideTheEphemeralRange)
{
    uint32_t low = 0, high = 0;
    jixtest::ephemeralPortRange(&low, &high);
    std::set<uint32_t> seen;
    for (int i = 0; i < 500; ++i) {
        const uint32_t port = jixtest::allocateUdpPort();
        ASSERT_NE(port, 0u) << "call " << i;
        EXPECT_TRUE(port < low || port > high) << port << " is ephemeral";
        EXPECT_TRUE(seen.insert(port).second) << port << " handed out twice";
        EXPECT_TRUE(bindsForUdp(port)) << port;
    }
}

/* A second process (a child that keeps none of this process's sockets) gets
 * none of the ports this process holds. */
TEST(LoopbackDatagramsTest, AnotherProcessGetsNoneOfThisProcesssPorts)
{
    std::set<uint32_t> mine;
    for (int i = 0; i < 200; ++i) mine.insert(jixtest::allocateUdpPort());
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        /* only the pipe's write end stays open: the reservations are the parent's alone */
        for (int fd = 3; fd < 4096; ++fd)
            if (fd != channel[1]) close(fd);
        for (int i = 0; i < 2000; ++i) {
            const uint32_t port = jixtest::allocateUdpPort();
            if (write(channel[1], &port, sizeof port) != sizeof port) _exit(2);
        }
        _exit(0);
    }
    close(channel[1]);
    std::vector<uint32_t> theirs;
    uint32_t port = 0;
    while (read(channel[0], &port, sizeof port) == sizeof port) theirs.push_back(port);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(theirs.size(), 2000u);
    for (uint32_t p : theirs) {
        EXPECT_NE(p, 0u);
        EXPECT_EQ(mine.count(p), 0u) << p << " handed to both processes";
    }
}

}  // namespace
