/* DiscoveryMilestoneSupport: the milestone's common run and the sides of
 * its set-ups. Two sides of the two-participant fixture (each a whole
 * discovery assembly: participant, publication service, plug-in manager,
 * simple participant and endpoint discovery) meet: both enabled, each
 * finds the other's participant, both make a reliable writer and reader
 * on topic "A", each finds the other's two endpoints, the four pairs
 * match reliably and a sample goes each way with its value intact.
 * ShmemSide is a side whose only transport is the shared-memory one.
 * Threads: the caller's, beside both sides' facades. */
#ifndef TESTS_DISCOVERY_DISCOVERYMILESTONESUPPORT_H
#define TESTS_DISCOVERY_DISCOVERYMILESTONESUPPORT_H

#include "TwoParticipantDiscoveryFixture.h"

#include "netio/ConfiguratorUtil.h"
#include "transport/Transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace milestone {

using twodiscovery::Side;
using twodiscovery::within;

constexpr uint32_t kWriter = 0x80000003u;
constexpr uint32_t kReader = 0x80000004u;

inline MIGRtpsGuid prefixOf(const Side *s)
{
    return {s->participant->guid.hostId, s->participant->guid.appId,
            s->participant->guid.instanceId, 0};
}

/* Whether s holds the remote user writer and reader of prefix. */
inline bool knowsEndpointsOf(Side *s, const MIGRtpsGuid &prefix)
{
    int found = 0;
    for (const MIGRtpsGuid &g : s->remoteEndpoints()) {
        if (std::memcmp(&g, &prefix, 12) == 0 && (g.objectId == kWriter || g.objectId == kReader)) {
            ++found;
        }
    }
    return found == 2;
}

/* a and b, up and not enabled, meet (see the header's purpose); a fatal
 * failure at the first step that does not come within its bound.
 * Neither side may log "!EA" or "deadlock risk". */
inline void meetAndExchange(Side *a, Side *b, LogCapture &log)
{
    a->enable();
    b->enable();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Side *from[2] = {a, b}, *to[2] = {b, a};
    ASSERT_TRUE(within(5000, [&] {
        return a->knows(prefixOf(b)) && b->knows(prefixOf(a)) && a->discovered() == 1 &&
               b->discovered() == 1;
    })) << log.text();
    PRESLocalEndpoint *writers[2] = {a->makeEndpoint(kWriter), b->makeEndpoint(kWriter)};
    PRESLocalEndpoint *readers[2] = {b->makeEndpoint(kReader), a->makeEndpoint(kReader)};
    ASSERT_TRUE(within(10000, [&] {
        return knowsEndpointsOf(a, prefixOf(b)) && knowsEndpointsOf(b, prefixOf(a));
    })) << log.text();
    const uint32_t values[2] = {0x5eed0a0bu, 0x5eed0b0au};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "a to b" : "b to a");
        ASSERT_NE(nullptr, writers[i]);
        ASSERT_NE(nullptr, readers[i]);
        ASSERT_TRUE(within(10000, [&] {
            return from[i]->matchedWith(kWriter, prefixOf(to[i]), kReader) &&
                   to[i]->matchedWith(kReader, prefixOf(from[i]), kWriter);
        })) << log.text();
        int32_t reason = 0;
        ASSERT_TRUE(from[i]->writeValue(writers[i], values[i], &reason)) << reason;
        const std::vector<uint32_t> taken = to[i]->takeValues(readers[i], 10000);
        ASSERT_EQ(1u, taken.size()) << log.text();
        EXPECT_EQ(values[i], taken[0]);
    }
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("!EA")) << log.text();
}

/* A side whose one transport is the shared-memory one ("builtin.shmem",
 * its network address generated from kShmemHost: both sides of a process
 * share it, as processes of one host do); every locator of the side is a
 * shared-memory locator on that address. */
class ShmemSide : public Side {
public:
    using Side::Side;
    static constexpr int kShmemHost = 0x7f0000e1;

    void installTransports() override
    {
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        udp = JIXNetioConfiguratorUtil_setupShmemPlugin(&handle, address, configurator, kShmemHost,
                                                        clock, "builtin.shmem", nullptr, worker);
        ASSERT_NE(nullptr, udp);
    }
    JIXNetioLocator locatorAt(uint32_t port) override
    {
        JIXNetioLocator l = {};
        l.kind = VEXA_TRANSPORT_CLASSID_SHMEM;
        std::memcpy(l.address, address, sizeof l.address);
        l.port = port;
        return l;
    }
    /* The transport plug-in of class id installed, or NULL. */
    VEXA_Transport_Plugin *transportOf(int32_t classId)
    {
        return JIXNetioConfigurator_getTransportPluginByClass(configurator, classId, worker);
    }

private:
    uint8_t address[16] = {};
};

}  // namespace milestone

#endif
