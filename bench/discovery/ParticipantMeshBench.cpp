/* N participants in one process find each other and their endpoints
 * unconfigured: each a whole discovery assembly (participant with its
 * facade and threads, publication service, plug-in manager, simple
 * participant and endpoint discovery on UDPv4 127.0.0.1; lease 2 s,
 * assert period 0.5 s, initial periods 0.1-0.2 s), the others' metatraffic
 * locators its peers, a reliable writer and reader of topic "A" each.
 * Timed (manual time): from the first enable until every participant
 * knows every other one and every writer is matched, reliably and
 * active, with every other participant's reader and every reader with
 * every other writer. Counted per run from each side's capture of what
 * it sent until then (one datagram per destination): the participant
 * announcement datagrams (writer 0x000100c2)
 * and the endpoint discovery ones (the publication and subscription
 * announcers and detectors, 0x000003c2/c7 and 0x000004c2/c7), with their
 * octets. N = 2, 8, 32. A figure of its own: no standard alternative
 * discovers these endpoints.
 * Threads: the benchmark's, beside every side's facade. */
#include "TwoParticipantDiscoveryFixture.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using twodiscovery::Side;

constexpr uint32_t kWriter = 0x80000003u;
constexpr uint32_t kReader = 0x80000004u;
constexpr uint32_t kBoundMs = 30000;

struct Traffic {
    double spdpDatagrams = 0, spdpOctets = 0, sedpDatagrams = 0, sedpOctets = 0;
};

uint32_t read32(const std::string &o, size_t at, bool le)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t b = static_cast<uint8_t>(o[at + (le ? 3 - i : i)]);
        v = v << 8 | b;
    }
    return v;
}

bool isSedpEntity(uint32_t id)
{
    return id == 0x000003c2u || id == 0x000003c7u || id == 0x000004c2u || id == 0x000004c7u;
}

/* 1: a participant announcement, 2: endpoint discovery traffic, 0: other
 * (by the entity ids of the first submessage that carries them). */
int kindOf(const std::string &d)
{
    if (d.size() < 20 || (d.compare(0, 4, "RTPS") != 0 && d.compare(0, 4, "RTPX") != 0)) return 0;
    for (size_t at = 20; at + 4 <= d.size();) {
        const uint8_t id = static_cast<uint8_t>(d[at]);
        const bool le = (static_cast<uint8_t>(d[at + 1]) & 0x01) != 0;
        const uint32_t length = le ? static_cast<uint8_t>(d[at + 2]) |
                                         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 8
                                   : static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 8 |
                                         static_cast<uint8_t>(d[at + 3]);
        const size_t body = at + 4;
        /* DATA, DATA_FRAG, HEARTBEAT, GAP, HEARTBEAT_FRAG: reader, writer
         * after 4 octets (DATA's and DATA_FRAG's after their first 4);
         * ACKNACK and NACK_FRAG: reader, writer at once */
        size_t ids = 0;
        if (id == 0x15 || id == 0x16) ids = body + 4;
        if (id == 0x07 || id == 0x08 || id == 0x13 || id == 0x06 || id == 0x12) ids = body;
        if (ids != 0 && ids + 8 <= d.size()) {
            const uint32_t reader = read32(d, ids, false), writer = read32(d, ids + 4, false);
            if (writer == 0x000100c2u || reader == 0x000100c7u) return 1;
            if (isSedpEntity(writer) || isSedpEntity(reader)) return 2;
            return 0;
        }
        if (length == 0) break;
        at = body + length;
    }
    return 0;
}

/* Adds the datagrams of the raw-IPv4 capture at path to t. */
void count(const std::string &path, Traffic *t)
{
    std::ifstream in(path, std::ios::binary);
    const std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool le = f.size() >= 4 && static_cast<uint8_t>(f[0]) == 0xd4;
    for (size_t at = 24; at + 16 <= f.size();) {
        const uint32_t captured = read32(f, at + 8, le);
        const size_t packet = at + 16;
        if (packet + captured > f.size()) break;
        const size_t ihl = (static_cast<uint8_t>(f[packet]) & 0x0f) * 4u;
        if (captured > ihl + 8) {
            const std::string payload = f.substr(packet + ihl + 8, captured - ihl - 8);
            const int kind = kindOf(payload);
            if (kind == 1) {
                t->spdpDatagrams += 1;
                t->spdpOctets += static_cast<double>(payload.size());
            } else if (kind == 2) {
                t->sedpDatagrams += 1;
                t->sedpOctets += static_cast<double>(payload.size());
            }
        }
        at = packet + captured;
    }
}

/* The remote endpoints of other participants that local endpoint oid
 * is matched with, reliably and active, whose object id is remoteOid. */
int32_t remoteMatches(Side *s, uint32_t oid, uint32_t remoteOid)
{
    const bool writer = oid == kWriter;
    const MIGRtpsGuid own = prefixOf(s);
    int32_t n = 0;
    for (const linkwriter::Match &m :
         linkwriter::readMatches(writer ? s->service->writerReaderMatchCursor[0]
                                        : s->service->readerWriterMatchCursor[0],
                                 s->worker, oid)) {
        if (m.key.remoteGuid.objectId == remoteOid && std::memcmp(&m.key.remoteGuid, &own, 12) != 0 &&
            m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE &&
            m.rw.serviceMask == PRES_PS_SERVICE_MATCH_RELIABLE) {
            ++n;
        }
    }
    return n;
}

bool allFoundAndMatched(const std::vector<std::unique_ptr<Side>> &sides)
{
    const int32_t others = static_cast<int32_t>(sides.size()) - 1;
    for (const auto &s : sides) {
        if (s->discovered() != others) return false;
        if (remoteMatches(s.get(), kWriter, kReader) != others ||
            remoteMatches(s.get(), kReader, kWriter) != others) {
            return false;
        }
    }
    return true;
}

void BM_ParticipantsFindAndMatchAll(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    Traffic total;
    int runs = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Side>> sides;
        std::vector<uint32_t> ports;
        std::vector<std::string> captures;
        for (int i = 0; i < n; ++i) {
            ports.push_back(jixtest::allocateUdpPort());
            captures.push_back("/tmp/jix-mesh-" + std::to_string(getpid()) + "-" +
                               std::to_string(i) + ".pcap");
        }
        bool ok = true;
        for (int i = 0; ok && i < n; ++i) {
            sides.emplace_back(new Side({0x7f000100u + static_cast<uint32_t>(i), 0x70, 0x80, 0x1c1}));
            Side *s = sides.back().get();
            s->withEndpointDiscovery = true;
            s->capturePath = captures[i];
            s->remoteParticipantCapacity = n;
            s->up(ports[i], ports[(i + 1) % n]);
            ok = s->spdp != nullptr;
            std::vector<JIXNetioLocator> peers;
            for (int j = 0; j < n; ++j) {
                if (j != i) peers.push_back(s->locatorAt(ports[j]));
            }
            ok = ok && DISCSimpleParticipantDiscoveryPlugin_assertDestinations(
                           s->spdp, peers.data(), static_cast<int32_t>(peers.size()), s->worker);
        }
        const auto start = std::chrono::steady_clock::now();
        for (auto &s : sides) {
            if (ok) s->enable();
        }
        for (auto &s : sides) {
            ok = ok && s->makeEndpoint(kWriter) != nullptr && s->makeEndpoint(kReader) != nullptr;
        }
        const bool met = ok && twodiscovery::within(kBoundMs, [&] { return allFoundAndMatched(sides); });
        const auto end = std::chrono::steady_clock::now();
        std::string missing;
        for (size_t i = 0; !met && i < sides.size(); ++i) {
            Side *s = sides[i].get();
            int known = 0;
            for (const MIGRtpsGuid &g : s->remoteEndpoints()) {
                known += g.objectId == kWriter || g.objectId == kReader ? 1 : 0;
            }
            missing += " " + std::to_string(i) + ":" + std::to_string(s->discovered()) + "/" +
                       std::to_string(known) + "/" +
                       std::to_string(remoteMatches(s, kWriter, kReader)) + "/" +
                       std::to_string(remoteMatches(s, kReader, kWriter));
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        /* what was sent until then (each capture is flushed per packet) */
        for (const std::string &path : captures) count(path, &total);
        for (auto it = sides.rbegin(); it != sides.rend(); ++it) (*it)->down();
        sides.clear();
        DISCBuiltinTopicParticipantDataPlugin_delete();
        for (const std::string &path : captures) std::remove(path.c_str());
        ++runs;
        if (!met) {
            /* each side: participants found, writer and reader matches */
            const std::string why = ok ? "not all found and matched within 120 s:" + missing
                                       : std::string("set-up failed");
            state.SkipWithError(why.c_str());
            break;
        }
    }
    if (runs == 0) return;
    state.counters["spdp_datagrams"] = total.spdpDatagrams / runs;
    state.counters["spdp_octets"] = total.spdpOctets / runs;
    state.counters["sedp_datagrams"] = total.sedpDatagrams / runs;
    state.counters["sedp_octets"] = total.sedpOctets / runs;
}

BENCHMARK(BM_ParticipantsFindAndMatchAll)
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
