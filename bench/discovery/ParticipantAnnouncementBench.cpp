/* A participant announcement as the simple participant discovery sends
 * and reads it (its GUID, the builtin endpoints of both discoveries, the
 * lease, vendor and domain, a metatraffic and a default unicast locator
 * and a metatraffic multicast one): written by the participant plug-in
 * into a buffer as a parameter list and read back into a sample (checked
 * once before timing), beside a plain memcpy of the
 * same number of octets in and out (no standard alternative reads the
 * parameter list; the copy bounds what moving the octets costs). */
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/SimpleParticipantDiscovery.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

/* A UDPv4 locator of the IPv4 address ip. */
JIXNetioLocator udpv4(const uint8_t (&ip)[4], uint32_t port)
{
    JIXNetioLocator l = {};
    l.kind = 1;
    std::memcpy(l.address + 12, ip, sizeof ip);
    l.port = port;
    return l;
}

struct Announcement {
    DISCBuiltinTopicParticipantData head = {};
    DISCBuiltinTopicParticipantParameter body;
    Announcement()
    {
        head.parameter = &body;
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&head);
    }
};

/* Writes a's parameter list (big-endian, as the plug-in manager keeps
 * it) into out. Returns: the octets written, 0 on failure. */
uint32_t encode(const Announcement &a, std::vector<char> &out)
{
    uint32_t length = static_cast<uint32_t>(out.size());
    return DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
               out.data(), &length, &a.head.guid, &a.body, 0)
               ? length
               : 0;
}

/* Reads length octets of in into a. Returns: the plug-in's result. */
int decode(const std::vector<char> &in, uint32_t length, Announcement &a)
{
    return DISCBuiltinTopicParticipantDataPlugin_deserializeFromCdrBufferBigEndian(&a.head,
                                                                                   in.data(), length);
}

void announced(Announcement &a)
{
    a.head.guid = {0x7f0000a1, 0x71, 0x81, 0x000001c1};
    DISCBuiltinTopicParticipantParameter &b = a.body;
    b.builtinEndpointMask = DISC_SPDP_BUILTIN_ENDPOINTS | 0x000f003cu;
    b.leaseDuration = {2, 0};
    b.vendorId = MIG_RTPS_VENDOR_ID;
    b.domainId = 0;
    b.metatrafficUnicastLocator.count = 1;
    b.metatrafficUnicastLocator.locators[0] = udpv4({127, 0, 0, 1}, 7410);
    b.defaultUnicastLocator.count = 1;
    b.defaultUnicastLocator.locators[0] = udpv4({127, 0, 0, 1}, 7411);
    b.metatrafficMulticastLocator.count = 1;
    b.metatrafficMulticastLocator.locators[0] = udpv4({239, 255, 0, 1}, 7400);
}

void BM_ParticipantAnnouncement(benchmark::State &state)
{
    Announcement sent, read;
    announced(sent);
    std::vector<char> wire(2048);
    const uint32_t length = encode(sent, wire);
    if (length == 0 || decode(wire, length, read) != 1 ||
        std::memcmp(&read.head.guid, &sent.head.guid, sizeof read.head.guid) != 0 ||
        read.body.leaseDuration.sec != 2 || read.body.metatrafficUnicastLocator.count != 1 ||
        read.body.metatrafficUnicastLocator.locators[0].port != 7410) {
        state.SkipWithError("the announcement does not read back as written");
        return;
    }
    for (auto _ : state) {
        const uint32_t n = encode(sent, wire);
        benchmark::DoNotOptimize(decode(wire, n, read));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_ParticipantAnnouncement);

/* The same octet count copied from a record into the buffer and back. */
void BM_ParticipantAnnouncement_Baseline(benchmark::State &state)
{
    Announcement sent, read;
    announced(sent);
    std::vector<char> wire(2048);
    const uint32_t length = encode(sent, wire);
    if (length == 0) {
        state.SkipWithError("the announcement cannot be written");
        return;
    }
    const size_t n = length < sizeof sent.body ? length : sizeof sent.body;
    for (auto _ : state) {
        std::memcpy(wire.data(), &sent.body, n);
        benchmark::ClobberMemory();
        std::memcpy(&read.body, wire.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_ParticipantAnnouncement_Baseline);

}  // namespace
