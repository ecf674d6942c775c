#include "platform/Host.h"
#include "platform/HostTestSupport.h"
#include "platform/OsapiLog.h"
#include "platform/NtpTime.h"
#include "platform/md5.h"

#include "support/LogCapture.h"

#include "support/NetNamespaceSupport.h"
#include "OsapiLevelsSupport.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(HostTest, LoopbackEntries)
{
    struct Case {
        const char *what;
        int family;       /* 0: no address */
        const char *text; /* address */
        unsigned flags;
        int expected;
    };
    const Case cases[] = {
        {"loopback flag", AF_INET, "10.0.0.1", IFF_LOOPBACK | IFF_UP, 1},
        {"127/8", AF_INET, "127.3.4.5", IFF_UP, 1},
        {"0.0.0.0", AF_INET, "0.0.0.0", IFF_UP, 1},
        {"plain IPv4", AF_INET, "10.0.0.1", IFF_UP, 0},
        {"128.0.0.1", AF_INET, "128.0.0.1", IFF_UP, 0},
        {"::1", AF_INET6, "::1", IFF_UP, 1},
        {"fe80::1", AF_INET6, "fe80::1", IFF_UP, 1},
        {"fe80::2", AF_INET6, "fe80::2", IFF_UP, 0},
        {"global IPv6", AF_INET6, "2001:db8::1", IFF_UP, 0},
        {"link layer", AF_PACKET, nullptr, IFF_UP, 0},
        {"no address", 0, nullptr, IFF_UP, 0},
        {"no address, loopback flag", 0, nullptr, IFF_LOOPBACK, 1},
    };
    for (const Case &c : cases) {
        sockaddr_in v4;
        sockaddr_in6 v6;
        sockaddr_ll link;
        std::memset(&v4, 0, sizeof v4);
        std::memset(&v6, 0, sizeof v6);
        std::memset(&link, 0, sizeof link);
        ifaddrs entry;
        std::memset(&entry, 0, sizeof entry);
        entry.ifa_name = const_cast<char *>("x");
        entry.ifa_flags = c.flags;
        if (c.family == AF_INET) {
            v4.sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, c.text, &v4.sin_addr), 1);
            entry.ifa_addr = reinterpret_cast<sockaddr *>(&v4);
        } else if (c.family == AF_INET6) {
            v6.sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, c.text, &v6.sin6_addr), 1);
            entry.ifa_addr = reinterpret_cast<sockaddr *>(&v6);
        } else if (c.family == AF_PACKET) {
            link.sll_family = AF_PACKET;
            entry.ifa_addr = reinterpret_cast<sockaddr *>(&link);
        }
        EXPECT_EQ(JIXOsapiHost_isLoopbackInterface(&entry), c.expected)
            << c.what;
    }
}

TEST(HostTest, UnknownIdIsAllZero)
{
    unsigned char id[16] = {0};
    EXPECT_EQ(JIXOsapiHost_isUnknown(id), 1);
    for (int i = 0; i < 16; ++i) {
        id[i] = 0x80;
        EXPECT_EQ(JIXOsapiHost_isUnknown(id), 0) << "octet " << i;
        id[i] = 0;
    }
}

TEST(HostTest, RandomTimeSequences)
{
    struct Case {
        const char *what;
        JIXNtpTime seed;
        JIXNtpTime max;
        std::vector<JIXNtpTime> draws;
    };
    const Case cases[] = {
        {"fold once, then shifted accumulation",
         {0, 0x60000000u},
         {0, 0x80000000u},
         {{0, 0x60000000u}, {0, 0x40000000u}, {0, 0x60000000u}}},
        {"fold then halve below max",
         {0, 0x70000000u},
         {0, 0x10000000u},
         {{0, 0x0C000000u}}},
        {"no seed: always zero",
         {0, 0},
         {5, 0},
         {{0, 0}, {0, 0}, {0, 0}}},
        {"fraction carries into seconds",
         {0, 0xC0000000u},
         {2, 0},
         {{0, 0xC0000000u}, {1, 0x80000000u}, {0, 0x40000000u}}},
    };
    for (const Case &c : cases) {
        JIXOsapiHostTestSupport_resetRandomTime(&c.seed);
        for (size_t i = 0; i < c.draws.size(); ++i) {
            JIXNtpTime out = {-7, 7};
            JIXOsapiHost_generateRandomTime(&out, &c.max);
            EXPECT_EQ(out.sec, c.draws[i].sec) << c.what << " draw " << i;
            EXPECT_EQ(out.frac, c.draws[i].frac) << c.what << " draw " << i;
        }
    }
}

TEST(HostTest, RandomTimeStaysWithinMax)
{
    const JIXNtpTime maxima[] = {{0, 0}, {0, 1}, {0, 0x12345678u},
                                 {1, 0}, {3, 0xFFFFFFFFu}};
    const JIXNtpTime seed = {0, 0x9E3779B9u};
    for (const JIXNtpTime &max : maxima) {
        JIXOsapiHostTestSupport_resetRandomTime(&seed);
        for (int i = 0; i < 2000; ++i) {
            JIXNtpTime out;
            JIXOsapiHost_generateRandomTime(&out, &max);
            ASSERT_TRUE(out.sec < max.sec ||
                        (out.sec == max.sec && out.frac <= max.frac))
                << "max " << max.sec << "." << max.frac << " draw " << i;
            ASSERT_GE(out.sec, 0);
        }
    }
}

/* Draws and uuids from several threads at once: the process-wide state
 * takes no lock, yet every draw stays within max and every uuid differs
 * (a ThreadSanitizer build also checks that no access is a data race). */
TEST(HostTest, ConcurrentDrawsAndUuidsStayValid)
{
    const JIXNtpTime seed = {0, 0x9E3779B9u};
    JIXOsapiHostTestSupport_resetRandomTime(&seed);
    const JIXNtpTime max = {0, 0x40000000u};
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::vector<std::string>> uuids(kThreads);
    std::vector<int> outOfRange(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                JIXNtpTime out;
                JIXOsapiHost_generateRandomTime(&out, &max);
                if (out.sec != 0 || out.frac > max.frac) ++outOfRange[t];
                unsigned char uuid[JIX_OSAPI_HOST_UUID_SIZE];
                JIXOsapiHost_generate_uuid(uuid);
                uuids[t].push_back(jixtest::hex(uuid, JIX_OSAPI_HOST_UUID_SIZE));
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    std::set<std::string> distinct;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(outOfRange[t], 0) << "thread " << t;
        distinct.insert(uuids[t].begin(), uuids[t].end());
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kRounds));
}

TEST(HostTest, RandomTimeWithNegativeMaxEnds)
{
    const JIXNtpTime seed = {0, 0x60000000u};
    JIXOsapiHostTestSupport_resetRandomTime(&seed);
    const JIXNtpTime negative[] = {{-1, 0}, {-1, 0xFFFFFFFFu}, {INT_MIN, 0}};
    for (const JIXNtpTime &max : negative) {
        LogCapture log;
        JIXNtpTime out = {9, 9};
        JIXOsapiHost_generateRandomTime(&out, &max);
        EXPECT_EQ(out.sec, 0);
        EXPECT_EQ(out.frac, 0u);
        EXPECT_EQ(log.text(),
                  "JIXOsapiHost_generateRandomTime:!precondition\n");
    }
    /* The generator was left alone: the next good draw is the first. */
    const JIXNtpTime max = {0, 0x80000000u};
    JIXNtpTime out;
    JIXOsapiHost_generateRandomTime(&out, &max);
    EXPECT_EQ(out.frac, 0x60000000u);
}

TEST(HostTest, UuidsDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        unsigned char uuid[13];
        uuid[12] = 0xA5;
        JIXOsapiHost_generate_uuid(uuid);
        EXPECT_EQ(uuid[12], 0xA5) << "only 12 octets written";
        EXPECT_TRUE(seen.insert(jixtest::hex(uuid, 12)).second) << "uuid " << i;
    }
}

TEST(HostTest, HostNameAndProcess)
{
    char expected[256] = "";
    ASSERT_EQ(gethostname(expected, sizeof expected), 0);
    char name[256];
    EXPECT_EQ(JIXOsapiHost_getHostName(name, sizeof name), 0);
    EXPECT_STREQ(name, expected);
    LogCapture log;
    EXPECT_EQ(JIXOsapiHost_getHostName(name, 0), -1);
    EXPECT_EQ(log.text(), "JIXOsapiHost_getHostName:!gethostname\n");

    EXPECT_EQ(JIXOsapiProcess_getId(), static_cast<int>(getpid()));
    EXPECT_EQ(JIXOsapiProcess_getPartitionId(), 0);
    EXPECT_EQ(JIXOsapiProcess_isAlive(getpid()), 1);
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(JIXOsapiProcess_isAlive(child), 0) << "reaped child";
    /* 0, -1 and other negative values address groups or every process in
     * kill(); none of them is one live process. */
    for (int pid : {0, -1, -static_cast<int>(getpid()), INT_MIN}) {
        EXPECT_EQ(JIXOsapiProcess_isAlive(pid), 0) << "pid " << pid;
    }
}

/* Host ids from a private namespace's interfaces. */
struct HostIdCase {
    const char *what;
    std::vector<std::string> setup; /* ip commands */
    int families;
    uint32_t expected; /* 0: computed from expectedV6 */
    const char *expectedV6;
    const char *expectedLog; /* a line that must appear, or NULL */
};

TEST(HostTest, HostIdCasesInNamespaces)
{
    const HostIdCase cases[] = {
        {"only lo", {}, 3, 0x7F000001u, nullptr,
         "JIXOsapiHost_getIdWithAddressFamily:no valid interface was found, "
         "using default host-id (0X7F000001)\n"},
        {"IPv4",
         {"link add jx0 type veth peer name jx1",
          "addr add 192.168.1.10/24 dev jx0", "link set jx0 up"},
         3, 0xC0A8010Au, nullptr,
         "JIXOsapi_getFirstValidInterface:found valid interface jx0\n"},
        {"IPv6 only",
         {"link add jx0 type veth peer name jx1",
          "-6 addr add 2001:db8::1:2:3:4/64 dev jx0 nodad",
          "link set jx0 up"},
         3, 0, "2001:db8::1:2:3:4", nullptr},
        {"IPv6 ignored when only IPv4 is asked",
         {"link add jx0 type veth peer name jx1",
          "-6 addr add 2001:db8::9/64 dev jx0 nodad", "link set jx0 up"},
         1, 0x7F000001u, nullptr,
         "JIXOsapiHost_getIdWithAddressFamily:no interface was found "
         "(skipping AF_INET6 addresses)\n"},
        {"no IPv6 either",
         {"link add jx0 type veth peer name jx1", "link set jx0 up"},
         3, 0x7F000001u, nullptr,
         "JIXOsapiHost_getIdWithAddressFamily:no interface was found (there "
         "is no AF_INET6 addresses available)\n"},
        {"a down interface is skipped and the next taken",
         {"link add ja0 type veth peer name ja1",
          "link add jb0 type veth peer name jb1",
          "addr add 10.1.1.1/24 dev ja0", "addr add 10.2.2.2/24 dev jb0",
          "link set jb0 up"},
         1, 0x0A020202u, nullptr,
         "JIXOsapi_getFirstValidInterface:skipped interface ja0, (inactive "
         "interface)\n"},
    };
    for (const HostIdCase &c : cases) {
        JIX_IN_NET_NAMESPACE([&c] {
            for (const std::string &command : c.setup) {
                ASSERT_TRUE(netns::ip(command)) << c.what;
            }
            uint32_t expected = c.expected;
            if (c.expectedV6 != nullptr) {
                in6_addr address;
                ASSERT_EQ(inet_pton(AF_INET6, c.expectedV6, &address), 1);
                std::memcpy(&expected, &address.s6_addr[12], 4);
            }
            OsapiLevels levels(OSAPI_LEVELS_ALL);
            LogCapture log;
            EXPECT_EQ(JIXOsapiHost_getIdWithAddressFamily(c.families),
                      expected)
                << c.what;
            if (c.expectedLog != nullptr) {
                EXPECT_TRUE(log.contains(c.expectedLog))
                    << c.what << ":\n" << log.text();
            }
            if (c.families == 3) {
                EXPECT_EQ(JIXOsapiHost_getId(), expected) << c.what;
            }
        });
    }
}

TEST(HostTest, FirstValidInterfaceRecord)
{
    JIX_IN_NET_NAMESPACE([] {
        ASSERT_TRUE(netns::ip("link add jx0 type veth peer name jx1"));
        ASSERT_TRUE(netns::ip("addr add 172.16.5.6/16 dev jx0"));
        ASSERT_TRUE(netns::ip("-6 addr add 2001:db8::42/64 dev jx0 nodad"));
        ASSERT_TRUE(netns::ip("link set jx0 up"));
        JIXOsapiHostInterface record;
        std::memset(&record, 0x5A, sizeof record);
        ASSERT_EQ(JIXOsapi_getFirstValidInterface(&record, 1), 0);
        EXPECT_EQ(std::string(record.name, 3), "jx0");
        EXPECT_EQ(record.address.ipv4.sin_family, AF_INET);
        EXPECT_EQ(ntohl(record.address.ipv4.sin_addr.s_addr), 0xAC100506u);

        std::memset(&record, 0, sizeof record);
        ASSERT_EQ(JIXOsapi_getFirstValidInterface(&record, 2), 0);
        EXPECT_EQ(record.address.ipv6.sin6_family, AF_INET6);
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &record.address.ipv6.sin6_addr, text, sizeof text);
        /* Either the global or the kernel's link-local address. */
        EXPECT_TRUE(std::string(text) == "2001:db8::42" ||
                    std::string(text).rfind("fe80:", 0) == 0)
            << text;

        ASSERT_TRUE(netns::ip("link del jx0"));
        std::memset(&record, 0x5A, sizeof record);
        EXPECT_EQ(JIXOsapi_getFirstValidInterface(&record, 3), -1);
        EXPECT_EQ(static_cast<unsigned char>(record.name[0]), 0x5A)
            << "record untouched";
    });
}

TEST(HostTest, HardwareAddressesAndUniqueId)
{
    JIX_IN_NET_NAMESPACE([] {
        ASSERT_TRUE(netns::ip("link add jx0 address 02:11:22:33:44:01 type "
                              "veth peer name jx1 address 02:11:22:33:44:02"));
        ASSERT_TRUE(netns::ip("addr add 10.9.9.9/24 dev jx0"));
        ASSERT_TRUE(netns::ip("link set jx0 up"));

        unsigned char hw[8];
        std::memset(hw, 0xEE, sizeof hw);
        JIXOsapiHost_getHWAddress(hw);
        /* The two octets after the MAC come from a zeroed request. */
        EXPECT_EQ(jixtest::hex(hw, 8), "0211223344010000");
        std::memset(hw, 0xEE, sizeof hw);
        JIXOsapiHost_getHWAddressEx(hw, 1);
        EXPECT_EQ(jixtest::hex(hw, 8), "0211223344010000");

        unsigned char link[8] = {0};
        JIXOsapiHost_getHWAddressEx(link, 0);
        const std::string first = jixtest::hex(link, 8);
        EXPECT_TRUE(first == "0211223344010000" ||
                    first == "0211223344020000")
            << first;

        unsigned char id[16];
        unsigned char expected[16];
        JIXOsapiHost_getUniqueId(id);
        JIXOsapiMD5_computeMD5(expected, link, 8);
        EXPECT_EQ(jixtest::hex(id, 16), jixtest::hex(expected, 16));

        /* The debug line names the address used. */
        OsapiLevels levels(OSAPI_LEVELS_ALL);
        LogCapture log;
        JIXOsapiHost_getUniqueId(id);
        ASSERT_EQ(log.debugLines().size(), 1u);
        EXPECT_EQ(log.debugLines()[0].rfind("JIXOsapiHost_getIdFromMacAddress: "
                                            "Using hardware address 02:11:22:33:44:0",
                                            0),
                  0u)
            << log.debugLines()[0];
    });
}

TEST(HostTest, UniqueIdWithoutHardwareAddressDiffersBetweenProcesses)
{
    JIX_IN_NET_NAMESPACE([] {
        unsigned char hw[8];
        std::memset(hw, 0x33, sizeof hw);
        JIXOsapiHost_getHWAddress(hw);
        EXPECT_EQ(jixtest::hex(hw, 8), "0000000000000000") << "only lo here";
        std::memset(hw, 0x33, sizeof hw);
        JIXOsapiHost_getHWAddressEx(hw, 0);
        EXPECT_EQ(jixtest::hex(hw, 8), "3333333333333333") << "left as it was";

        unsigned char first[16];
        unsigned char second[16];
        unsigned char zeros[8] = {0};
        unsigned char digestOfZeros[16];
        JIXOsapiMD5_computeMD5(digestOfZeros, zeros, 8);
        {
            OsapiLevels levels(OSAPI_LEVELS_ALL);
            LogCapture log;
            JIXOsapiHost_getUniqueId(first);
            EXPECT_TRUE(log.contains(
                "JIXOsapiHost_getUniqueId:no hardware address was found, "
                "using default host-id\n"))
                << log.text();
        }
        JIXOsapiHost_getUniqueId(second);
        EXPECT_EQ(JIXOsapiHost_isUnknown(first), 0);
        EXPECT_EQ(jixtest::hex(first, 16), jixtest::hex(second, 16)) << "stable in a process";
        EXPECT_NE(jixtest::hex(first, 16), jixtest::hex(digestOfZeros, 16));

        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        if (child == 0) {
            unsigned char childId[16];
            JIXOsapiHost_getUniqueId(childId);
            const ssize_t written = write(pipeFds[1], childId, sizeof childId);
            _exit(written == sizeof childId ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        close(pipeFds[1]);
        unsigned char childId[16];
        EXPECT_EQ(read(pipeFds[0], childId, sizeof childId), 16);
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_NE(jixtest::hex(childId, 16), jixtest::hex(first, 16));
    });
}

}  // namespace
