/* The discovery milestone on set-ups of its own: two participants in one
 * process find each other and their endpoints and exchange a sample each
 * way (DiscoveryMilestoneSupport.h), lease 2 s, assert period 0.5 s,
 * initial periods 0.1-0.2 s, detection 1 s.
 * Each side's participant builtin-topic reader receives the other's
 * announcement with its fields as sent.
 * - Shared memory only: both sides' one transport is the shared-memory
 *   one, no UDP installed; every locator they learn of each other is a
 *   shared-memory one. What each side hands its transport is written
 *   into a pcap file and read by tshark: every packet decodes, the
 *   participant and endpoint announcements and the sample as sent.
 * - A network namespace the test makes: a forked child enters a user and
 *   network namespace of its own, brings its loopback interface up with
 *   multicast and runs this program again there; both sides announce to
 *   239.255.0.1 port 7400 alone (their one peer, no unicast peer) and
 *   learn each other by multicast. Where the child could map its user to
 *   the namespace's root, the run there is captured and read by tshark:
 *   every packet decodes, goes to the loopback or the group, each side's
 *   participant announcement goes to the group alone and its sample
 *   travels with its value. Skipped, saying why, where such a namespace
 *   cannot be made. Multicast is sent nowhere else.
 * - The same kind of namespace with no peer at all: three sides find each
 *   other by the domain broadcast to that group alone. */
#include "DiscoveryMilestoneCapture.h"
#include "DiscoveryMilestoneSupport.h"

#include "support/LossyTransport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using milestone::ShmemSide;
using milestone::Side;
using twodiscovery::millis;
using twodiscovery::within;

/* Two sides of kind S, up with each other as peers (or with multicast
 * as the one peer of both); down in the fixture's TearDown. */
class DiscoveryMilestone : public twodiscovery::TwoParticipantDiscoveryFixture {
protected:
    void SetUp() override {}
    /* capture: each side's capture file (for a side that captures what
     * it sends), named after name. */
    template <class S>
    void upBoth(uint32_t portA, uint32_t portB, const JIXNetioLocator *multicast = nullptr,
                const char *capture = nullptr)
    {
        a = new S({0x7f0000a1, 0x71, 0x81, 0x1c1});
        b = new S({0x7f0000b2, 0x72, 0x82, 0x1c1});
        for (Side *s : {a, b}) {
            s->withEndpointDiscovery = true;
            if (multicast != nullptr) s->multicast = *multicast;
            if (capture != nullptr) {
                s->capturePath = ::testing::TempDir() + capture + (s == a ? "-a-" : "-b-") +
                                 std::to_string(getpid()) + ".pcap";
            }
        }
        a->up(portA, portB);
        ASSERT_FALSE(HasFatalFailure());
        b->up(portB, portA);
        ASSERT_FALSE(HasFatalFailure());
    }
};

TEST_F(DiscoveryMilestone, SharedMemoryOnly)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(upBoth<ShmemSide>(jixtest::allocateUdpPort(),
                                              jixtest::allocateUdpPort(), nullptr, "shmem"));
    for (Side *s : {a, b}) {
        auto *side = static_cast<ShmemSide *>(s);
        ASSERT_NE(nullptr, side->transportOf(VEXA_TRANSPORT_CLASSID_SHMEM));
        ASSERT_EQ(nullptr, side->transportOf(1)) << "no UDPv4";
    }
    ASSERT_NO_FATAL_FAILURE(milestone::meetAndExchange(a, b, log));
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        PRESLocatorQosPolicy unicast = {};
        ASSERT_TRUE(self->knows(prefixOf(other), &unicast));
        ASSERT_EQ(1, unicast.count);
        EXPECT_EQ(VEXA_TRANSPORT_CLASSID_SHMEM, unicast.locators[0].kind);
        EXPECT_EQ(0, std::memcmp(&unicast.locators[0], &other->own, sizeof other->own));
        /* the peer's reference and the discovered participant's */
        EXPECT_EQ(2, self->destinationReferences(other->own));
    }
    if (!tsharkAvailable()) {
        std::printf("not read: tshark is not installed\n");
        return;
    }
    /* what each side sent, as tshark reads it: everything decodes; its
     * participant announcement with its prefix, the lease of 2 s and its
     * shared-memory locators; its endpoint announcements of topic "A";
     * its sample with its value */
    const std::pair<Side *, const char *> sent[] = {{a, "7f0000a10000007100000081"},
                                                     {b, "7f0000b20000007200000082"}};
    const char *const values[2] = {"0b0aed5e", "0a0bed5e"};
    for (int i = 0; i < 2; ++i) {
        auto *side = static_cast<ShmemSide *>(sent[i].first);
        const std::string prefix = sent[i].second;
        SCOPED_TRACE(prefix);
        side->closeCapture();
        milestone::PortCapture capture;
        capture.path = side->capturePath;
        EXPECT_EQ("", capture.faults()) << capture.path;
        const std::string spdp = capture.read("rtps.sm.wrEntityId == 0x000100c2",
                                              "-e rtps.guidPrefix -e rtps.param.ntpTime.sec");
        EXPECT_TRUE(milestone::PortCapture::anyLineHolds(spdp, {prefix + "\t2"})) << spdp;
        /* its two locators (default and metatraffic unicast): shared
         * memory, on its own port */
        const std::string port = std::to_string(side->own.port);
        const std::string locators = capture.read("rtps.sm.wrEntityId == 0x000100c2",
                                                  "-e rtps.locator.kind -e rtps.locator.port");
        EXPECT_TRUE(milestone::PortCapture::anyLineHolds(
            locators, {"0x01000000,0x01000000\t" + port + "," + port}))
            << locators;
        const std::string sedp = capture.read(
            "rtps.sm.wrEntityId == 0x000003c2 || rtps.sm.wrEntityId == 0x000004c2",
            "-e rtps.guidPrefix -e rtps.param.topicName");
        EXPECT_TRUE(milestone::PortCapture::anyLineHolds(sedp, {prefix, "\tA"})) << sedp;
        const std::string data = capture.read(
            "rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x80000003",
            "-e rtps.guidPrefix -e rtps.issueData");
        EXPECT_TRUE(milestone::PortCapture::anyLineHolds(data, {prefix, values[i]})) << data;
        if (!HasFailure()) std::remove(capture.path.c_str());
    }
}

/* Set in the environment of the run inside the namespace: the network
 * namespace (its inode) the run must not be in. */
constexpr const char *kInside = "JIX_DISCOVERY_MILESTONE_IN_NAMESPACE";

/* The inode of this process's network namespace, or 0. */
unsigned long networkNamespace()
{
    struct stat st = {};
    return stat("/proc/self/ns/net", &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

/* Exit statuses of the forked child before it runs this program again. */
constexpr int kNoNamespace = 77; /* unshare refused: the test is skipped */
constexpr int kNoLoopback = 78;  /* the namespace's loopback could not be set up */

/* Writes "<what>: errno <n>" to standard error without allocating (the
 * child of a fork runs only such code until it executes). */
void sayFailed(const char *what)
{
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%s: errno %d\n", what, errno);
    if (n > 0) (void)!write(2, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

/* Writes text to the file at path. Returns: whether all of it went. */
bool writeFile(const char *path, const char *text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const size_t n = std::strlen(text);
    const bool all = write(fd, text, n) == static_cast<ssize_t>(n);
    close(fd);
    return all;
}

/* In the forked child, before anything else runs there: a user and
 * network namespace of its own, in which the caller's user and group are
 * root when the maps can be written (uidMap, gidMap: "0 <id> 1"; then the
 * program run there keeps the namespace's capabilities and may capture),
 * its loopback interface up with multicast and a route for the multicast
 * range on it. Returns: 0, or the exit status saying what failed (said
 * on standard error). */
int enterNamespace(const char *uidMap, const char *gidMap)
{
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        sayFailed("no namespace: unshare(CLONE_NEWUSER|CLONE_NEWNET)");
        return kNoNamespace;
    }
    if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", uidMap) ||
        !writeFile("/proc/self/gid_map", gidMap)) {
        sayFailed("unmapped in the namespace (no capture there)");
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r = {};
    std::memcpy(r.ifr_name, "lo", 3);
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &r) != 0) {
        sayFailed("reading the flags of lo");
        return kNoLoopback;
    }
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | IFF_MULTICAST);
    if (ioctl(s, SIOCSIFFLAGS, &r) != 0) {
        sayFailed("setting lo up with multicast");
        return kNoLoopback;
    }
    rtentry route = {};
    auto *dst = reinterpret_cast<sockaddr_in *>(&route.rt_dst);
    auto *mask = reinterpret_cast<sockaddr_in *>(&route.rt_genmask);
    dst->sin_family = mask->sin_family = AF_INET;
    dst->sin_addr.s_addr = htonl(0xe0000000u);
    mask->sin_addr.s_addr = htonl(0xf0000000u);
    route.rt_flags = RTF_UP;
    char lo[] = "lo";
    route.rt_dev = lo;
    if (ioctl(s, SIOCADDRT, &route) != 0) {
        sayFailed("routing 224.0.0.0/4 to lo");
        return kNoLoopback;
    }
    close(s);
    return 0;
}

/* Whether this is the run inside the namespace: the test's body runs
 * there alone. A fatal failure when the run is not really in a namespace
 * of its own. */
bool insideOwnNamespace()
{
    const char *outside = std::getenv(kInside);
    if (outside == nullptr) return false;
    const unsigned long here = networkNamespace();
    EXPECT_NE(0ul, here);
    EXPECT_NE(std::strtoul(outside, nullptr, 10), here) << "not in a namespace of its own";
    if (here == 0 || std::strtoul(outside, nullptr, 10) == here) {
        ADD_FAILURE() << "multicast refused outside a namespace of the test's own";
        std::exit(1);
    }
    return true;
}

void runInANamespaceOfItsOwn();

TEST_F(DiscoveryMilestone, MulticastDiscoveryInANamespaceOfItsOwn)
{
    if (insideOwnNamespace()) {
        /* inside: multicast only where it cannot leave this process's
         * own namespace, whose ports are all free */
        LogCapture log;
        /* root of the namespace (its maps written) may capture there */
        const bool captured = geteuid() == 0 && milestone::PortCapture::available();
        milestone::PortCapture capture;
        if (captured) {
            ASSERT_NO_FATAL_FAILURE(capture.start({7400, 7410, 7412}, "namespace"));
        }
        const JIXNetioLocator group = locatorInfo(1, 239, 255, 0, 1, 7400).locator;
        ASSERT_NO_FATAL_FAILURE(upBoth<Side>(7410, 7412, &group));
        for (Side *s : {a, b}) {
            EXPECT_EQ(1, s->destinationReferences(group)) << "the one peer";
        }
        ASSERT_NO_FATAL_FAILURE(milestone::meetAndExchange(a, b, log));
        for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
            /* announced to the group alone: the other's unicast locator
             * never became a destination */
            EXPECT_EQ(0, self->destinationReferences(other->own));
            EXPECT_EQ(2, self->destinationReferences(group));
            PRESLocatorQosPolicy unicast = {};
            ASSERT_TRUE(self->knows(prefixOf(other), &unicast));
            ASSERT_EQ(1, unicast.count);
            EXPECT_EQ(other->own.port, unicast.locators[0].port);
        }
        if (!captured) {
            std::printf("not captured: dumpcap and tshark, run as the namespace's root, are "
                        "needed\n");
            return;
        }
        capture.stop();
        EXPECT_EQ("", capture.faults()) << capture.path;
        EXPECT_EQ("", capture.read("!(ip.dst == 127.0.0.0/8 || ip.dst == 239.255.0.1)"))
            << "destinations outside the namespace's loopback and group";
        /* participant announcements to the group alone, from both */
        EXPECT_EQ("", capture.read("rtps.sm.wrEntityId == 0x000100c2 && "
                                   "!(ip.dst == 239.255.0.1 && udp.dstport == 7400)"));
        const std::string spdp = capture.read("rtps.sm.wrEntityId == 0x000100c2",
                                              "-e rtps.guidPrefix -e rtps.param.ntpTime.sec");
        const std::string data = capture.read(
            "rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x80000003",
            "-e rtps.guidPrefix -e rtps.issueData");
        /* each side's prefix and the value it wrote, as it goes */
        for (auto [prefix, value] : {std::pair{"7f0000a10000007100000081", "0b0aed5e"},
                                     std::pair{"7f0000b20000007200000082", "0a0bed5e"}}) {
            EXPECT_TRUE(milestone::PortCapture::anyLineHolds(spdp, {std::string(prefix) + "\t2"}))
                << spdp;
            EXPECT_TRUE(milestone::PortCapture::anyLineHolds(data, {prefix, value})) << data;
        }
        capture.removeUnlessFailed();
        return;
    }
    runInANamespaceOfItsOwn();
}

/* Three sides in a namespace of their own with no peer at all, each
 * announcing to the domain broadcast destination 239.255.0.1:7400 every
 * 0.3 s (the group is also their metatraffic multicast locator): a and b
 * find each other by it alone and exchange a sample each way; c joins,
 * all three know each other, and the group is a destination that both
 * discovered participants brought (two references, no unicast locator:
 * the kind rule); c is deleted and goes at a and b within a second, the
 * group staying a destination with the reference of the one left and
 * its builtin-topic sample disposed at both. */
TEST_F(DiscoveryMilestone, DomainBroadcastInANamespaceOfItsOwn)
{
    if (!insideOwnNamespace()) {
        runInANamespaceOfItsOwn();
        return;
    }
    LogCapture log;
    const JIXNetioLocator group = locatorInfo(1, 239, 255, 0, 1, 7400).locator;
    a = new Side({0x7f0000a1, 0x71, 0x81, 0x1c1});
    b = new Side({0x7f0000b2, 0x72, 0x82, 0x1c1});
    Side *c = new Side({0x7f0000c3, 0x73, 0x83, 0x1c1});
    const uint32_t ports[3] = {7410, 7412, 7414};
    Side *sides[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        Side *s = sides[i];
        s->withEndpointDiscovery = true;
        s->multicast = group;
        s->withoutPeer = true;
        s->domainAnnouncementPeriod = millis(300);
        s->up(ports[i], 0);
        if (HasFatalFailure()) break;
        ASSERT_TRUE(DISCSimpleParticipantDiscoveryPlugin_assertDomainBroadcastDestination(
            s->spdp, &group, s->worker));
        int32_t references = -1, total = -1;
        ASSERT_TRUE(DISCSimpleParticipantDiscoveryPlugin_getDestinationCount(
            s->spdp, &group, &references, &total, s->worker));
        EXPECT_EQ(0, total) << "no peer";
    }
    if (!HasFatalFailure()) {
        ASSERT_NO_FATAL_FAILURE(milestone::meetAndExchange(a, b, log));
        c->enable();
        EXPECT_TRUE(within(5000, [&] {
            for (Side *s : sides) {
                if (s->discovered() != 2) return false;
                for (Side *o : sides) {
                    if (o != s && !s->knows(prefixOf(o))) return false;
                }
            }
            return true;
        })) << log.text();
        for (Side *s : sides) {
            EXPECT_EQ(2, s->destinationReferences(group)) << "brought by both others";
            for (Side *o : sides) EXPECT_EQ(0, s->destinationReferences(o->own));
        }
        c->deleteParticipant();
        EXPECT_TRUE(within(1000, [&] {
            return !a->knows(prefixOf(c)) && !b->knows(prefixOf(c)) && a->discovered() == 1 &&
                   b->discovered() == 1;
        })) << log.text();
        for (Side *s : {a, b}) {
            EXPECT_EQ(1, s->destinationReferences(group)) << "the one left still brings it";
            EXPECT_TRUE(s->takesBuiltinStateOf(c->participant->guid,
                                               PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, 1000))
                << "its builtin-topic sample disposed";
        }
        EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
        EXPECT_EQ(std::string::npos, log.text().find("!EA")) << log.text();
    }
    c->down();
    delete c;
}

/* A side whose group and transport the test reaches: its subscriber (to
 * delete its readers) and its UDP plug-in (the lossy one, when captured). */
class GroupSide : public Side {
public:
    using Side::Side;
    using Side::subscriber;
    using Side::udp;
};

/* The sockets of this namespace bound to port (any address), as
 * /proc/net/udp lists them. */
int socketsOnPort(uint32_t port)
{
    FILE *f = std::fopen("/proc/net/udp", "r");
    if (f == nullptr) return -1;
    char line[512];
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", static_cast<unsigned>(port));
    int n = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const char *local = std::strchr(line, ':');
        if (local != nullptr && std::strncmp(local + 10, wanted, std::strlen(wanted)) == 0) ++n;
    }
    std::fclose(f);
    return n;
}

/* The first sequence number of each line of fields (a line: the
 * numbers of its datagram, the DATA's first). */
std::vector<int> firstNumbers(const std::string &lines)
{
    std::vector<int> numbers;
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        if (end > at) numbers.push_back(std::atoi(lines.c_str() + at));
        at = end + 1;
    }
    return numbers;
}

/* Four sides in a namespace of their own, all with the group
 * 239.255.0.1:7400 as metatraffic multicast locator and peer; the readers
 * of a, b (two) and c receive on the user group 239.255.0.2:7401, d's
 * reader by unicast alone, and a's writer writes to all five. Each reader
 * takes each sample once; a sample whose sends were all lost is repaired
 * to each; a reader that goes leaves the others of its participant, and
 * of the port, taking on; the group's sockets (one a participant, however
 * many of its readers) close with their last reader. Captured, the
 * writer's DATA goes to the group once for each sample written while a
 * reader held it, never after the last left, and to d's port for each. */
TEST_F(DiscoveryMilestone, ReadersOfThreeParticipantsShareOneGroupInANamespaceOfItsOwn)
{
    if (!insideOwnNamespace()) {
        runInANamespaceOfItsOwn();
        return;
    }
    LogCapture log;
    const JIXNetioLocator group = locatorInfo(1, 239, 255, 0, 1, 7400).locator;
    const JIXNetioLocator userGroup = locatorInfo(1, 239, 255, 0, 2, 7401).locator;
    const bool captured = geteuid() == 0 && milestone::PortCapture::available();
    milestone::PortCapture capture;
    if (captured) {
        ASSERT_NO_FATAL_FAILURE(capture.start({7400, 7401, 7410, 7412, 7414, 7416}, "group"));
    }
    GroupSide *sides[4] = {new GroupSide({0x7f0000a1, 0x71, 0x81, 0x1c1}),
                           new GroupSide({0x7f0000b2, 0x72, 0x82, 0x1c1}),
                           new GroupSide({0x7f0000c3, 0x73, 0x83, 0x1c1}),
                           new GroupSide({0x7f0000d4, 0x74, 0x84, 0x1c1})};
    GroupSide *const w = sides[0];
    a = sides[0];
    b = sides[1];
    GroupSide *const bs = sides[1];
    GroupSide *const c = sides[2];
    GroupSide *const d = sides[3];
    /* a and b go down in the fixture's TearDown, c and d here */
    struct Down {
        GroupSide *c, *d;
        ~Down()
        {
            for (GroupSide *s : {d, c}) {
                s->down();
                delete s;
            }
        }
    } down{c, d};
    /* a sends through the lossy transport (losing nothing until told) */
    const std::string sent = ::testing::TempDir() + "group-a-" + std::to_string(getpid()) + ".pcap";
    w->capturePath = sent;
    const uint32_t ports[4] = {7410, 7412, 7414, 7416};
    for (int i = 0; i < 4 && !HasFatalFailure(); ++i) {
        GroupSide *s = sides[i];
        s->withEndpointDiscovery = true;
        s->multicast = group;
        if (s != d) {
            s->adjustReader = [&userGroup](PRESPsServiceReaderProperty *r) {
                r->multicastLocators.count = 1;
                r->multicastLocators.locators[0] = userGroup;
            };
        }
        s->up(ports[i], 0);
    }
    constexpr uint32_t kSecondReader = 0x80000104u;
    if (!HasFatalFailure()) {
        for (GroupSide *s : sides) s->enable();
        ASSERT_TRUE(within(5000, [&] {
            for (GroupSide *s : sides) {
                if (s->discovered() != 3) return false;
            }
            return true;
        })) << log.text();
        PRESLocalEndpoint *writer = w->makeEndpoint(milestone::kWriter);
        PRESLocalEndpoint *readers[4] = {};
        for (int i = 0; i < 4; ++i) readers[i] = sides[i]->makeEndpoint(milestone::kReader);
        PRESLocalEndpoint *second = bs->makeEndpoint(kSecondReader);
        ASSERT_NE(nullptr, writer);
        ASSERT_NE(nullptr, second);
        ASSERT_TRUE(within(10000, [&] {
            for (GroupSide *s : sides) {
                if (!w->matchedWith(milestone::kWriter, prefixOf(s), milestone::kReader) ||
                    !s->matchedWith(milestone::kReader, prefixOf(w), milestone::kWriter)) {
                    return false;
                }
            }
            return w->matchedWith(milestone::kWriter, prefixOf(b), kSecondReader) &&
                   b->matchedWith(kSecondReader, prefixOf(w), milestone::kWriter);
        })) << log.text();
        using Taker = std::pair<GroupSide *, PRESLocalEndpoint *>;
        std::vector<Taker> takers = {
            {w, readers[0]}, {bs, readers[1]}, {bs, second}, {c, readers[2]}, {d, readers[3]}};
        /* value written (all its sends lost when lost), taken once by each */
        auto round = [&](uint32_t value, bool lost) {
            SCOPED_TRACE(value);
            int32_t reason = 0;
            if (lost) jixtest::LossyTransport_setDropPercent(w->udp, 100);
            ASSERT_TRUE(w->writeValue(writer, value, &reason)) << reason;
            if (lost) jixtest::LossyTransport_setDropPercent(w->udp, 0);
            for (const Taker &t : takers) {
                const std::vector<uint32_t> taken = t.first->takeValues(t.second, 10000);
                ASSERT_EQ(1u, taken.size()) << log.text();
                EXPECT_EQ(value, taken[0]);
                EXPECT_TRUE(t.first->takeValues(t.second, 200).empty()) << "a second copy";
            }
        };
        auto destroy = [&](GroupSide *s, PRESLocalEndpoint *reader) {
            int reason = 0;
            ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(s->participant, &reason,
                                                              s->subscriber, reader, s->worker))
                << reason;
            for (size_t i = 0; i < takers.size(); ++i) {
                if (takers[i].second == reader) takers.erase(takers.begin() + i);
            }
        };
        /* every sample is written once the writer has seen each reader go */
        auto goneAt = [&](GroupSide *s, uint32_t oid) {
            ASSERT_TRUE(within(5000, [&] {
                return !w->matchedWith(milestone::kWriter, prefixOf(s), oid);
            })) << log.text();
        };
        ASSERT_NO_FATAL_FAILURE(round(0x5eed0001u, false));
        EXPECT_EQ(3, socketsOnPort(7401)) << "one a participant of the group";
        ASSERT_NO_FATAL_FAILURE(round(0x5eed0002u, true));
        destroy(bs, readers[1]);
        goneAt(bs, milestone::kReader);
        EXPECT_EQ(3, socketsOnPort(7401)) << "b's second reader keeps its socket";
        ASSERT_NO_FATAL_FAILURE(round(0x5eed0003u, false));
        destroy(c, readers[2]);
        goneAt(c, milestone::kReader);
        /* a socket a receive thread holds closes once that thread lets it go */
        EXPECT_TRUE(within(5000, [] { return socketsOnPort(7401) == 2; })) << socketsOnPort(7401);
        ASSERT_NO_FATAL_FAILURE(round(0x5eed0004u, false));
        destroy(bs, second);
        destroy(w, readers[0]);
        goneAt(bs, kSecondReader);
        goneAt(w, milestone::kReader);
        EXPECT_TRUE(within(5000, [] { return socketsOnPort(7401) == 0; }))
            << socketsOnPort(7401) << " left on the group";
        ASSERT_NO_FATAL_FAILURE(round(0x5eed0005u, false));
        EXPECT_EQ(std::string::npos, log.text().find("!EA")) << log.text();
    }
    if (captured && !HasFatalFailure()) {
        capture.stop();
        const std::string data = "rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x80000003";
        /* to the group: one datagram for each of samples 1, 3 and 4
         * (sample 2's went nowhere, 5 was written with no reader on it) */
        const std::string toGroup = capture.read(
            data + " && ip.dst == 239.255.0.2 && udp.dstport == 7401", "-e rtps.sm.seqNumber");
        EXPECT_EQ((std::vector<int>{1, 3, 4}), firstNumbers(toGroup)) << toGroup;
        const std::string toD = capture.read(
            data + " && ip.dst == 127.0.0.1 && udp.dstport == 7416", "-e rtps.sm.seqNumber");
        const std::vector<int> atD = firstNumbers(toD);
        for (int n = 1; n <= 5; ++n) {
            EXPECT_NE(atD.end(), std::find(atD.begin(), atD.end(), n)) << n << "\n" << toD;
        }
        capture.removeUnlessFailed();
    } else if (!captured) {
        std::printf("not captured: dumpcap and tshark, run as the namespace's root, are needed\n");
    }
    if (!HasFailure()) std::remove(sent.c_str());
}

/* Runs the current test again, alone, in a forked child that entered a
 * user and network namespace of its own; its result is the test's (a
 * skip where no such namespace can be made). */
void runInANamespaceOfItsOwn()
{
    /* the child runs this test again, alone, inside its namespace */
    const std::string filter = "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()
                                                                   ->current_test_info()
                                                                   ->test_suite_name()) +
                               "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const unsigned long outside = networkNamespace();
    ASSERT_NE(0ul, outside);
    const std::string env = std::string(kInside) + "=" + std::to_string(outside);
    char self[] = "/proc/self/exe";
    std::vector<char *> argv = {self, const_cast<char *>(filter.c_str()), nullptr};
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char *>(env.c_str()));
    envp.push_back(nullptr);
    const std::string uidMap = "0 " + std::to_string(getuid()) + " 1\n";
    const std::string gidMap = "0 " + std::to_string(getgid()) + " 1\n";
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    const pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        const int failed = enterNamespace(uidMap.c_str(), gidMap.c_str());
        if (failed != 0) _exit(failed);
        execve(self, argv.data(), envp.data());
        sayFailed("execve");
        _exit(127);
    }
    close(out[1]);
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd p = {out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (std::chrono::steady_clock::now() >= end) kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) {
        GTEST_SKIP() << "no user and network namespace can be made here: " << text;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << text;
    EXPECT_NE(std::string::npos, text.find("[  PASSED  ] 1 test")) << text;
}

}  // namespace
