/* DiscoveryMilestoneSupport: the milestone's common run and the sides of
 * its set-ups. Two sides of the two-participant fixture (each a whole
 * discovery assembly: participant, publication service, plug-in manager,
 * simple participant and endpoint discovery) meet: both enabled, each
 * finds the other's participant, both make a reliable writer and reader
 * on topic "A", each finds the other's two endpoints, the four pairs
 * across and the two within each side match reliably, and each reader
 * takes the sample of either side's writer with its value intact.
 * ShmemSide is a side whose only transport is the shared-memory one,
 * optionally capturing what it sends.
 * Threads: the caller's, beside both sides' facades. */
#ifndef TESTS_DISCOVERY_DISCOVERYMILESTONESUPPORT_H
#define TESTS_DISCOVERY_DISCOVERYMILESTONESUPPORT_H

#include "TwoParticipantDiscoveryFixture.h"

#include "netio/ConfiguratorLocators.h"
#include "netio/ConfiguratorUtil.h"
#include "transport/Meta.h"
#include "transport/Shmem.h"
#include "transport/Transport.h"

#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace milestone {

using twodiscovery::Side;
using twodiscovery::within;

constexpr uint32_t kWriter = 0x80000003u;
constexpr uint32_t kReader = 0x80000004u;

using twodiscovery::prefixOf;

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

/* The builtin participant samples self received of other, as
 * twodiscovery::expectBuiltinSampleOf, other announcing its own locator
 * and its multicast locator (or none). */
inline void expectBuiltinSampleOf(Side *self, Side *other)
{
    twodiscovery::expectBuiltinSampleOf(self, other->participant->guid, other->own,
                                        other->multicast.kind != 0 ? &other->multicast : nullptr);
}

/* a and b, up and not enabled, meet (see the header's purpose); a fatal
 * failure at the first step that does not come within its bound. Each
 * side's participant builtin-topic reader receives the other's
 * announcement as sent (expectBuiltinSampleOf). Neither side may log
 * "!EA" or "deadlock risk". */
inline void meetAndExchange(Side *a, Side *b, LogCapture &log)
{
    for (Side *s : {a, b}) {
        s->openBuiltinParticipantReader();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    a->enable();
    b->enable();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Side *from[2] = {a, b}, *to[2] = {b, a};
    ASSERT_TRUE(within(5000, [&] {
        return a->knows(prefixOf(b)) && b->knows(prefixOf(a)) && a->discovered() == 1 &&
               b->discovered() == 1;
    })) << log.text();
    for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
        SCOPED_TRACE(self == a ? "a's sample of b" : "b's sample of a");
        ASSERT_NO_FATAL_FAILURE(expectBuiltinSampleOf(self, other));
    }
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
        /* across, and within the writer's own participant */
        ASSERT_TRUE(within(10000, [&] {
            return from[i]->matchedWith(kWriter, prefixOf(to[i]), kReader) &&
                   to[i]->matchedWith(kReader, prefixOf(from[i]), kWriter) &&
                   from[i]->matchedWith(kWriter, prefixOf(from[i]), kReader) &&
                   to[i]->matchedWith(kReader, prefixOf(to[i]), kWriter);
        })) << log.text();
    }
    /* each sample is taken by both readers before the next is written
     * (a reader keeps the last sample only) */
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "a's sample" : "b's sample");
        int32_t reason = 0;
        ASSERT_TRUE(from[i]->writeValue(writers[i], values[i], &reason)) << reason;
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k == 0 ? "taken across" : "taken by its own participant");
            Side *side = k == 0 ? to[i] : from[i];
            const std::vector<uint32_t> taken =
                side->takeValues(readers[side == b ? 0 : 1], 10000);
            ASSERT_EQ(1u, taken.size()) << log.text();
            EXPECT_EQ(values[i], taken[0]);
        }
    }
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("!EA")) << log.text();
}

/* What a side sends through its transport, written into a pcap file as
 * IPv4/UDP packets from 127.0.0.1:7410 to 127.0.0.1 at the destination's
 * port, so tshark reads traffic that crosses no interface. It is the
 * "before" mock of a wrapper over the transport: only its send slot is
 * set, and it writes what the transport is handed (whether the transport
 * then sends it or not). Threads: any sending thread (one mutex). */
struct SendCapture {
    VEXA_Transport_Plugin mock = {}; /* first: the wrapper hands this record */
    std::mutex mutex;                /* the file */
    PcapStream pcap;

    static int send(VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *,
                    const VEXA_Transport_Address *, VEXA_Transport_Port_t port, int32_t,
                    const VEXA_Transport_Buffer *buffers, int32_t count, REDAWorker *)
    {
        auto *c = reinterpret_cast<SendCapture *>(self);
        std::string octets;
        for (int32_t i = 0; i < count; ++i) {
            if (buffers[i].length > 0) octets.append(buffers[i].pointer, buffers[i].length);
        }
        static const uint8_t loopback[4] = {127, 0, 0, 1};
        std::lock_guard<std::mutex> lock(c->mutex);
        c->pcap.add(loopback, 7410, loopback, static_cast<uint16_t>(port), octets.data(),
                    octets.size());
        return 1;
    }
};

/* A side whose one transport is the shared-memory one ("builtin.shmem",
 * its network address generated from kShmemHost: both sides of a process
 * share it, as processes of one host do); every locator of the side is a
 * shared-memory locator on that address. With capturePath set, what the
 * side sends is also written there (SendCapture). */
class ShmemSide : public Side {
public:
    using Side::Side;
    static constexpr int kShmemHost = 0x7f0000e1;

    void installTransports() override
    {
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        if (capturePath.empty()) {
            udp = JIXNetioConfiguratorUtil_setupShmemPlugin(&handle, address, configurator,
                                                            kShmemHost, clock, "builtin.shmem",
                                                            nullptr, worker);
            ASSERT_NE(nullptr, udp);
            return;
        }
        ASSERT_TRUE(capture.pcap.open(capturePath));
        capture.mock.send = SendCapture::send;
        VEXA_Transport_Plugin *shmem = VEXA_Transport_Shmem_newI(nullptr, clock);
        ASSERT_NE(nullptr, shmem);
        udp = VEXA_Transport_Meta_new(shmem, &capture.mock, nullptr);
        ASSERT_NE(nullptr, udp);
        /* the fixture deletes the wrapper: the transport goes with it */
        udp->delete_cEA = [](VEXA_Transport_Plugin *self, REDAWorker *w) {
            VEXA_Transport_Plugin *base = VEXA_Transport_Meta_get_base_transport(self);
            VEXA_Transport_Meta_impl_delete_cEA(self, w);
            base->delete_cEA(base, w);
        };
        JIXNetioConfiguratorUtil_generateDefaultNetworkAddress96(
            address, VEXA_TRANSPORT_CLASSID_SHMEM, static_cast<uint32_t>(kShmemHost), 0, 0, 0);
        ASSERT_TRUE(JIXNetioConfiguratorUtil_setupTransportPlugin(
            &handle, configurator, "builtin.shmem", address, nullptr, udp, worker));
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
    /* Closes the capture file (what was sent so far stays in it). */
    void closeCapture()
    {
        std::lock_guard<std::mutex> lock(capture.mutex);
        capture.pcap.close();
    }

private:
    uint8_t address[16] = {};
    SendCapture capture;
};

}  // namespace milestone

#endif
