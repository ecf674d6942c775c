/* Interoperation with an independent implementation run as a black box:
 * our participant (the discovery assembly with the simple participant
 * and endpoint discovery plug-ins on UDPv4 at 127.0.0.1, the peer's
 * metatraffic port as its only initial peer) and the peer program
 * (InteropPeer, a child process configured for the same domain, loopback
 * only, no multicast, 127.0.0.1 as its peer). The exchange is captured
 * on the loopback interface into a pcap file and checked with tshark.
 * Cases: the participants find each other; with the same type name and
 * plain CDR the endpoints match and a sample goes each way; with another
 * type name the endpoints are known on both sides but do not match; the
 * peer's recorded participant announcement decodes (no peer needed);
 * keep-all bursts each way over our lossy transport; samples larger than
 * a datagram from the peer (in its fragments) and up to one datagram from
 * our synchronous writer; 64 kB to 1 MB from our asynchronous writer in
 * the fragments of its flow controller, to the peer's reliable and
 * best-effort readers, across our loss too, and a peer that leaves half
 * way through them; 1 MB from the peer to our reliable reader across our
 * loss, its reassembly left empty; reliability and durability pairings
 * that match or must not;
 * transient-local late joiners each way; a peer whose lease expires here
 * and a new one after it.
 * JIX_INTEROP_RECORD=1 records that datagram again; JIX_INTEROP_VERBOSE=1
 * turns on the status logs of the layers on the way.
 * The test skips itself when the peer was not built (its packages were
 * not found at configure time) or the capture cannot run. */
#include "InteropSupport.h"

#include "discovery/DiscAnnouncementTestSupport.h"
#include "discovery/DiscoveryAssembly.h"

#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/SimpleParticipantDiscovery.h"

#include "presentation/FlowController.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceLinkWriterFixture.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/WriterHistoryDriverTestSupport.h"

#include "discovery/DiscLog.h"
#include "presentation/PresentationLog.h"
#include "reliability/CommendLog.h"
#include "reliability/FragmentedSampleTable.h"
#include "reliability/SrReaderImpl.h"
#include "reliability/SrReaderService.h"
#include "rtps/MigLog.h"

#include "netio/NetioTestSupport.h"
#include "support/DomainAllocator.h"
#include "support/LogCapture.h"
#include "support/PcapWriter.h"
#include "presentation/TwoParticipantFixture.h"
#include "presentation/KeyedTestTypePlugin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

/* The default port mapping: metatraffic and user unicast of a domain and
 * participant index. */
uint32_t metatrafficPort(int32_t domain, int32_t index)
{
    return static_cast<uint32_t>(7400 + 250 * domain + 10 + 2 * index);
}
/* (used only where the peer was built) */
[[maybe_unused]] uint32_t userPort(int32_t domain, int32_t index)
{
    return static_cast<uint32_t>(7400 + 250 * domain + 11 + 2 * index);
}

JIXNetioLocator loopback(uint32_t port)
{
    return locatorInfo(1, 127, 0, 0, 1, port).locator;
}

std::string hexPrefix(const MIGRtpsGuid &g)
{
    char text[25];
    std::snprintf(text, sizeof text, "%08x%08x%08x", g.hostId, g.appId, g.instanceId);
    return text;
}

bool hasPrefix(const MIGRtpsGuid &g, const std::string &prefix)
{
    return hexPrefix(g) == prefix;
}

/* Returns: the GUID (object id 0x1c1) of a new participant of this test
 * process, made as a participant factory makes one: the loopback address
 * as the host id, the process id as the application id and a count of
 * the participants of the process as the instance id (the fixtures' fixed
 * prefix is every test process's). */
MIGRtpsGuid processParticipantGuid()
{
    static std::atomic<uint32_t> instances{0};
    return {0x7f000001u, static_cast<uint32_t>(getpid()), ++instances, 0x1c1u};
}

/* The link tests' reliable writer settings (heartbeats every 100 ms). */
struct WriterSettings : linkwriter::PsServiceLinkWriterFixture {
    using linkwriter::PsServiceLinkWriterFixture::writerPropertyOf;
};


/* The serialized payload of the first DATA submessage of an RTPS
 * message (after its inline QoS), every length checked against what
 * remains; "" when there is none. */
std::string firstDataPayload(const std::string &m)
{
    auto u16 = [&](size_t at, bool le) {
        const uint8_t a = static_cast<uint8_t>(m[at]), b = static_cast<uint8_t>(m[at + 1]);
        return static_cast<size_t>(le ? (a | b << 8) : (a << 8 | b));
    };
    if (m.size() < 20 || m.compare(0, 4, "RTPS") != 0) return "";
    size_t at = 20;
    while (at + 4 <= m.size()) {
        const uint8_t id = static_cast<uint8_t>(m[at]), flags = static_cast<uint8_t>(m[at + 1]);
        const bool le = (flags & 1) != 0;
        const size_t length = u16(at + 2, le), body = at + 4;
        const size_t end = length == 0 ? m.size() : body + length;
        if (end > m.size()) return "";
        if (id == 0x15 && body + 20 <= end) {
            size_t payload = body + 4 + u16(body + 2, le);
            if ((flags & 0x02) != 0) { /* inline QoS up to its sentinel */
                while (payload + 4 <= end && u16(payload, le) != 1) payload += 4 + u16(payload + 2, le);
                payload += 4;
            }
            return payload < end ? m.substr(payload, end - payload) : "";
        }
        at = end;
    }
    return "";
}

/* Calls each(id, flags, body, length) for every submessage of an RTPS
 * message, each length checked against what remains (a message whose
 * lengths do not fit ends the walk). */
template <typename F>
void eachSubmessage(const std::string &m, F each)
{
    if (m.size() < 20 || m.compare(0, 4, "RTPS") != 0) return;
    size_t at = 20;
    while (at + 4 <= m.size()) {
        const uint8_t id = static_cast<uint8_t>(m[at]), flags = static_cast<uint8_t>(m[at + 1]);
        const uint8_t a = static_cast<uint8_t>(m[at + 2]), b = static_cast<uint8_t>(m[at + 3]);
        const size_t length = (flags & 1) != 0 ? (a | b << 8) : (a << 8 | b);
        const size_t body = at + 4, end = length == 0 ? m.size() : body + length;
        if (end > m.size()) return;
        each(id, flags, body, end - body);
        at = end;
    }
}

/* The fixed-size fields of a message, in the byte order of its flags. */
uint32_t wireU32(const std::string &m, size_t at, bool le)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t o = static_cast<uint8_t>(m[at + static_cast<size_t>(i)]);
        v |= le ? o << (8 * i) : o << (8 * (3 - i));
    }
    return v;
}
uint32_t wireU16(const std::string &m, size_t at, bool le)
{
    const uint32_t a = static_cast<uint8_t>(m[at]), b = static_cast<uint8_t>(m[at + 1]);
    return le ? (a | b << 8) : (a << 8 | b);
}

/* What one writer sent of its fragmented samples, by sequence number:
 * the sample and fragment sizes each DATA_FRAG gave and every fragment
 * with the octets it carried; faults names each DATA_FRAG that does not
 * hold together (sizes differing, a fragment past the sample's last,
 * its octets not those of its fragments, inline QoS unterminated). */
struct FragmentsSent {
    struct Sample {
        std::set<uint32_t> sampleSizes, fragmentSizes;
        std::map<uint32_t, size_t> fragments; /* number -> octets */
    };
    std::map<uint64_t, Sample> samples;
    std::string faults;
};

FragmentsSent fragmentsOf(const std::vector<interop::CapturedDatagram> &datagrams,
                          const std::string &prefix, uint32_t writerId)
{
    FragmentsSent sent;
    for (const interop::CapturedDatagram &d : datagrams) {
        const std::string &m = d.payload;
        if (m.size() < 20) continue;
        std::string p;
        for (size_t i = 8; i < 20; ++i) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", static_cast<uint8_t>(m[i]));
            p += h;
        }
        if (p != prefix) continue;
        eachSubmessage(m, [&](uint8_t id, uint8_t flags, size_t body, size_t length) {
            const bool le = (flags & 1) != 0;
            if (id != 0x16 || length < 32 || wireU32(m, body + 8, false) != writerId) return;
            const uint64_t sn =
                static_cast<uint64_t>(wireU32(m, body + 12, le)) << 32 | wireU32(m, body + 16, le);
            const uint32_t first = wireU32(m, body + 20, le);
            const uint32_t count = wireU16(m, body + 24, le);
            const uint32_t size = wireU16(m, body + 26, le);
            const uint32_t sampleSize = wireU32(m, body + 28, le);
            size_t data = body + 4 + wireU16(m, body + 2, le);
            const size_t end = body + length;
            if ((flags & 0x02) != 0) {
                while (data + 4 <= end && wireU16(m, data, le) != 1)
                    data += 4 + wireU16(m, data + 2, le);
                data += 4;
            }
            const std::string where = "sn " + std::to_string(sn) + " fragments " +
                                      std::to_string(first) + "+" + std::to_string(count);
            if (data > end || size == 0 || first == 0 || count == 0) {
                sent.faults += where + ": no data\n";
                return;
            }
            FragmentsSent::Sample &s = sent.samples[sn];
            s.sampleSizes.insert(sampleSize);
            s.fragmentSizes.insert(size);
            const uint64_t total = (static_cast<uint64_t>(sampleSize) + size - 1) / size;
            if (first + count - 1 > total) {
                sent.faults += where + ": past the last of " + std::to_string(total) + "\n";
                return;
            }
            const uint64_t expected = first + count - 1 == total
                                          ? sampleSize - static_cast<uint64_t>(first - 1) * size
                                          : static_cast<uint64_t>(count) * size;
            /* up to three octets of padding after the data */
            if (end - data < expected || end - data >= expected + 4) {
                sent.faults += where + ": " + std::to_string(end - data) + " octets, not " +
                               std::to_string(expected) + "\n";
            }
            for (uint32_t f = first; f < first + count; ++f) {
                s.fragments[f] =
                    f == total ? sampleSize - static_cast<uint64_t>(f - 1) * size : size;
            }
        });
    }
    return sent;
}

/* The submessages of id a participant (by GUID prefix) sent. */
size_t submessagesFrom(const std::vector<interop::CapturedDatagram> &datagrams,
                       const std::string &prefix, uint8_t wanted)
{
    size_t n = 0;
    for (const interop::CapturedDatagram &d : datagrams) {
        const std::string &m = d.payload;
        if (m.size() < 20) continue;
        std::string p;
        for (size_t i = 8; i < 20; ++i) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", static_cast<uint8_t>(m[i]));
            p += h;
        }
        if (p != prefix) continue;
        eachSubmessage(m, [&](uint8_t id, uint8_t, size_t, size_t) { n += id == wanted; });
    }
    return n;
}

/* The peer's lines that report a message it refused ("malformed"), but
 * for our preemptive ACKNACK (bitmap base 0, which the peer refuses; see
 * the report of that lead): the ACKNACK after an INFO_DST, base 0:0. */
std::string peerMalformed(const std::string &text)
{
    std::string found;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (l.find("malformed") == std::string::npos) continue;
        std::vector<std::string> words;
        std::istringstream w(l);
        for (std::string word; w >> word;) words.push_back(word);
        bool preemptive = false;
        for (size_t i = 0; i + 9 < words.size() && !preemptive; ++i) {
            preemptive = words[i] == "0e010c00" && words[i + 4] == "06011800" &&
                         words[i + 7] == "00000000" && words[i + 8] == "00000000" &&
                         words[i + 9] == "00000000";
        }
        if (!preemptive) found += l + "\n";
    }
    return found;
}

/* The committed datagram of the peer's participant announcement. */
std::string fixturePath() { return std::string(JIX_INTEROP_FIXTURE_DIR) + "/peer-participant.rtps"; }

}  // namespace

std::string tsharkFaults(const std::string &path, int *status);

class InteropDiscoveryTest : public DiscoveryAssembly {
protected:
    InteropDiscoveryTest() { participantGuid = processParticipantGuid(); }

    void SetUp() override
    {
#ifndef JIX_INTEROP_PEER
        GTEST_SKIP() << "the independent peer was not built: the packages cyclonedds-dev and "
                        "cyclonedds-tools were not found when the tree was configured "
                        "(scripts/install-deps installs them)";
#else
        if (access("/usr/bin/dumpcap", X_OK) != 0 || !tsharkAvailable()) {
            GTEST_SKIP() << "dumpcap and tshark are needed to capture and check the exchange";
        }
        /* two slots of one domain, ours and the peer's participant index,
         * whose four ports nothing else holds now, reserved so that no
         * other test is handed one while this one runs (the peer binds
         * its two only once started, again after a restart) */
        bool free = false;
        for (int tries = 0; tries < 50 && !free; ++tries) {
            TestDomainSlot a = TestDomainAllocator_next(), b = TestDomainAllocator_next();
            if (a.domainId != b.domainId) continue;
            domain = a.domainId;
            ourIndex = a.participantIndex;
            peerIndex = b.participantIndex;
            free = interop::reserveUdpPorts({metatrafficPort(domain, ourIndex), userPort(domain, ourIndex),
                                          metatrafficPort(domain, peerIndex),
                                          userPort(domain, peerIndex)});
        }
        ASSERT_TRUE(free) << "no free ports of a test domain";

        assembled = true;
        DiscoveryAssembly::SetUp();
        if (HasFatalFailure()) return;
        /* the manager announces the domain it was given */
        manager->_property.domainId = domain;

        PRESParticipantProperty q = PRESParticipantProperty_default();
        ASSERT_TRUE(PRESParticipant_getProperty(participant, &q, worker));
        q.metatrafficUnicastLocators.count = 1;
        q.metatrafficUnicastLocators.locators[0] = loopback(metatrafficPort(domain, ourIndex));
        q.defaultUnicastLocators.count = 1;
        q.defaultUnicastLocators.locators[0] = loopback(userPort(domain, ourIndex));
        ASSERT_TRUE(PRESParticipant_storeImmutableProperty(participant, &q));
        /* the ports the participant's enabling would open */
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        for (uint32_t port : {metatrafficPort(domain, ourIndex), userPort(domain, ourIndex)}) {
            JIXNetioLocatorInfo info;
            const JIXNetioLocator l = loopback(port);
            COMMENDLocator_describeEntryport(&info, &l, nullptr);
            entryports.push_back(REDA_WEAK_REFERENCE_INVALID);
            ASSERT_TRUE(facade->addEntryport(facade, &entryports.back(), &info, worker)) << port;
        }
        __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);

        ASSERT_NO_FATAL_FAILURE(makeTopicAndGroups());
        ASSERT_NE(nullptr, createSedp(sedpProperty()));
        DISCSimpleParticipantDiscoveryPluginProperty s = DISCSimpleParticipantDiscoveryPluginProperty_default();
        s.hostId = participant->guid.hostId;
        s.appId = participant->guid.appId;
        s.instanceId = participant->guid.instanceId;
        s.participantLivelinessLeaseDuration = {10, 0};
        s.participantLivelinessAssertPeriod = {1, 0};
        s.remoteParticipantInitialCount = 3;
        s.remoteParticipantMaxCount = 9;
        const JIXNetioLocator peer = loopback(metatrafficPort(domain, peerIndex));
        spdp = DISCSimpleParticipantDiscoveryPlugin_new(participant, &peer, 1, tableEA, publisherEA,
                                                        &s, 0, manager, worker);
        ASSERT_NE(nullptr, spdp);
        startCapture();
#endif
    }

    void TearDown() override
    {
        peer.stop(SIGKILL);
        capture.stop(SIGTERM);
        if (!assembled) return; /* skipped before anything was made */
        if (participant != nullptr) {
            COMMENDFacade *facade = PRESParticipant_getFacade(participant);
            for (REDAWeakReference &e : entryports) facade->removeEntryport(facade, &e, worker);
        }
        {
            LogCapture quiet; /* a type that was never registered */
            DiscoveryAssembly::TearDown();
        }
        /* after the remote endpoints went: their removal reaches the
         * participant detector, whose listener lives in the record */
        DISCSimpleParticipantDiscoveryPlugin_delete(spdp);
        spdp = nullptr;
        DISCBuiltinTopicParticipantDataPlugin_delete();
        if (!pcapPath.empty() && !HasFailure()) std::remove(pcapPath.c_str());
        if (!configPath.empty()) std::remove(configPath.c_str());
    }

    /* The type "T": one unsigned 32-bit value after the encapsulation
     * header, as the peer's IDL type T is in plain CDR; the sizes and the
     * key kind are the writer-history stand-in's. */
    void adjustTopicType(PRESTypePlugin *type) override
    {
        type->getKeyKindFnc = whdtest::keyKindOf;
        type->getSerializedSampleMaxSizeFnc = whdtest::maxSizeOf;
        type->getSerializedKeyMaxSizeFnc = whdtest::keySizeOf;
        type->getSerializedSampleSizeFnc = whdtest::sizeOfValue;
        whdtest::g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
        type->createSampleFnc = [](PRESTypePluginEndpointData) -> void * { return new uint32_t(0); };
        type->destroySampleFnc = [](PRESTypePluginEndpointData, void *sample) {
            delete static_cast<uint32_t *>(sample);
        };
        type->getSampleFnc = [](PRESTypePluginEndpointData, void **handle) -> void * {
            *handle = nullptr;
            return new uint32_t(0);
        };
        type->returnSampleFnc = [](PRESTypePluginEndpointData, void *sample, void *) {
            delete static_cast<uint32_t *>(sample);
        };
        type->copySampleFnc = [](PRESTypePluginEndpointData, void *to, const void *from) -> int {
            *static_cast<uint32_t *>(to) = *static_cast<const uint32_t *>(from);
            return 1;
        };
        type->serializeFnc = [](PRESTypePluginEndpointData, const void *sample, JIXCdrStream *s,
                                int withEncapsulation, uint16_t encapsulationId, int withSample,
                                void *) -> int {
            if (withEncapsulation && !JIXCdrStream_serializeEncapsulationHeader(s, encapsulationId)) {
                return 0;
            }
            return !withSample ||
                   JIXCdrStream_serializeUnsignedLong(s, static_cast<const uint32_t *>(sample));
        };
        type->deserializeFnc = [](PRESTypePluginEndpointData, void **sample, int *, JIXCdrStream *s,
                                  int withEncapsulation, int withSample, void *) -> int {
            if (withEncapsulation && !JIXCdrStream_deserializeEncapsulationHeader(s)) return 0;
            return !withSample ||
                   JIXCdrStream_deserializeUnsignedLong(s, static_cast<uint32_t *>(*sample));
        };
    }

    /* Captures on the loopback interface what is sent to our
     * participant's and the peer's ports. Not the domain's whole range,
     * nor by source port: every test process has our GUID prefix, and
     * sockets of other processes may hold ports of the range (a port-0
     * bind, another allocator's port). */
    void startCapture()
    {
        std::string filter;
        for (uint32_t port : {metatrafficPort(domain, ourIndex), userPort(domain, ourIndex),
                              metatrafficPort(domain, peerIndex), userPort(domain, peerIndex)}) {
            filter +=
                (filter.empty() ? "udp and (dst port " : " or dst port ") + std::to_string(port);
        }
        filter += ")";
        pcapPath = ::testing::TempDir() + "interop-" + std::to_string(getpid()) + ".pcap";
        std::remove(pcapPath.c_str());
        ASSERT_TRUE(capture.start(
            {"/usr/bin/dumpcap", "-q", "-P", "-i", "lo", "-f", filter, "-w", pcapPath}, {}));
        /* the file header is written once the capture runs */
        struct stat st = {};
        for (int i = 0; i < 300 && (stat(pcapPath.c_str(), &st) != 0 || st.st_size < 24); ++i) {
            usleep(10000);
        }
        ASSERT_GE(st.st_size, 24) << capture.text();
        usleep(200000);
    }

    /* The peer's configuration file: the domain, loopback only, no
     * multicast, 127.0.0.1 the only peer, its participant index, no
     * tracing. */
    std::string writePeerConfig()
    {
        configPath = ::testing::TempDir() + "interop-" + std::to_string(getpid()) + ".xml";
        std::ofstream f(configPath);
        f << "<CycloneDDS><Domain id=\"" << domain << "\">"
          << "<General><Interfaces><NetworkInterface address=\"127.0.0.1\"/></Interfaces>"
          << "<AllowMulticast>false</AllowMulticast></General>"
          << "<Discovery><ParticipantIndex>" << peerIndex << "</ParticipantIndex>"
          << "<MaxAutoParticipantIndex>" << std::max(ourIndex, peerIndex) + 1
          << "</MaxAutoParticipantIndex>"
          << "<Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery>"
          << "<Tracing><Verbosity>none</Verbosity></Tracing></Domain></CycloneDDS>\n";
        return "CYCLONEDDS_URI=file://" + configPath;
    }

    /* Starts the peer on topic "A" with type name typeName and waits for
     * its own GUID prefix. */
    void startPeer(const std::string &typeName)
    {
#ifndef JIX_INTEROP_PEER
        FAIL() << "no peer to start with type " << typeName;
#else
        std::vector<std::string> argv = {JIX_INTEROP_PEER, std::to_string(domain), "A", typeName,
                                         "60"};
        if (bigType) argv.push_back("big");
        for (const std::string &o : peerOptions) argv.push_back(o);
        ASSERT_TRUE(peer.start(argv, {writePeerConfig()}));
        const std::string ready = peer.waitForPrefix("ready ", 10s);
        ASSERT_FALSE(ready.empty()) << peer.text();
        peerPrefix = ready.substr(6);
#endif
    }

    /* Enables our participant as the participant's enabling tells the
     * manager: the announcement from the participant's property. */
    void enableParticipant()
    {
        PRESParticipantProperty q = PRESParticipantProperty_default();
        ASSERT_TRUE(PRESParticipant_getProperty(participant, &q, worker));
        DISCPluginManager_onAfterLocalParticipantEnabled(&manager->_localParticipantConfigListener,
                                                         &participant->guid, &q, worker);
        ASSERT_EQ(1, spdp->enabled);
    }

    /* Our user writer and reader of "A" / "T", enabled (so announced). */
    void enableUserEndpoints()
    {
        ASSERT_NO_FATAL_FAILURE(enableTopicAndGroups());
        /* both reliable, as the peer's (a best-effort writer does not
         * match a reliable reader); the writer as the link tests make one */
        PRESPsServiceReaderProperty readerProperty = *PRESPsServiceReaderProperty_getDefault();
        readerProperty.readerResourceLimits.maxRemoteWritersPerSample = 5;
        readerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
        readerProperty.reliability.kind =
            ourReaderReliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        readerProperty.durability.kind = ourReaderDurability;
        adjustReaderProperty(&readerProperty);
        PRESProperty loss = {const_cast<char *>("dds.data_reader.loss_percentage"),
                             const_cast<char *>(readerLoss), 0};
        if (readerLoss != nullptr) {
            readerProperty.propertyList.maximum = readerProperty.propertyList.length = 1;
            readerProperty.propertyList.entries = &loss;
        }
        PRESPsServiceWriterProperty writerProperty =
            WriterSettings::writerPropertyOf(ourWriterReliable);
        writerProperty.durability.kind = ourWriterDurability;
        writerProperty.flowController = ourController;
        /* an unregistered instance has no writers left, not disposed (as
         * the peer's writer) */
        writerProperty.writerDataLifecycle.autodisposeUnregisteredInstances = 0;
        writerProperty.keyHash.serializeKeyWithDispose = serializeKeyWithDispose ? 1 : 0;
        if (keepAll) {
            /* room for a whole burst on each side, as the peer's keep-all */
            const PRESPsHistoryQos all = {1, 1, 1};
            const PRESPsResourceLimitsQos limits = {64, 2048, -1, 1, 4, -1, 2048, 1};
            writerProperty.history = all;
            writerProperty.resourceLimits = limits;
            readerProperty.history = all;
            readerProperty.resourceLimits = limits;
        }
        userWriter = PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, publisher, PRESTopic_getSelfWR(topic), &plugin,
            writerOid, &writerProperty, nullptr, 0, worker);
        userReader = PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, subscriber, PRESTopic_getSelfWR(topic), &plugin,
            readerOid, &readerProperty, nullptr, 0, worker);
        ASSERT_NE(nullptr, userWriter);
        ASSERT_NE(nullptr, userReader);
        ASSERT_EQ(1, enableEndpoint(userWriter));
        ASSERT_EQ(1, enableEndpoint(userReader));
    }

    /* Changes our reader's property before its creation. */
    virtual void adjustReaderProperty(PRESPsServiceReaderProperty *) {}

    /* Extra logging when JIX_INTEROP_VERBOSE is set. */
    static void verboseOnRequest()
    {
        if (getenv("JIX_INTEROP_VERBOSE")) {
            COMMENDLog_setBitmaps(0xffff, 0x3f);
            MIGLog_g_instrumentationMask = 0x3f;
            DISCLog_g_instrumentationMask = 0x3f;
            PRESLog_g_instrumentationMask = 0x3f;
        }
    }

    /* Both sides up with their user endpoints: each finds the other's
     * participant and endpoints, the pairs match both ways, a sample goes
     * each way intact, no fault mark is logged, tshark decodes the
     * capture without fault and finds user DATA both ways. */
    void exchangeWithPeer(LogCapture &log)
    {
    const std::string ours = hexPrefix(participant->guid);
    EXPECT_FALSE(peer.waitFor([&](const std::string &l) { return l == "participant " + ours + " alive"; },
                              10s)
                     .empty())
        << peer.text();
    const bool sedp = eventually(
        [&] {
            return hasPeerEndpoint(0x000003c2) && hasPeerEndpoint(0x000003c7) &&
                   hasPeerEndpoint(0x000004c2) && hasPeerEndpoint(0x000004c7);
        },
        10s);
    EXPECT_TRUE(sedp) << "the peer's endpoint discovery endpoints in our tables\n" << log.text();
    const bool user = eventually([&] { return hasPeerEndpoint(0x00000203) && hasPeerEndpoint(0x00000304); }, 10s);
    std::string oids;
    for (uint32_t o : peerEndpointOids()) oids += " " + std::to_string(o);
    EXPECT_TRUE(user) << "the peer's user writer and reader in our tables:" << oids << "\n" << log.text();
    const std::string pub = peer.waitForPrefix("publication " + ours, 10s);
    const std::string sub = peer.waitForPrefix("subscription " + ours, 10s);
    EXPECT_FALSE(pub.empty()) << peer.text();
    EXPECT_FALSE(sub.empty()) << peer.text();

    /* the peer's reader matched our writer and its writer our reader
     * (each count includes the peer's own other endpoint) */
    EXPECT_FALSE(peer.waitFor([](const std::string &l) { return l == "publication matched 2"; }, 10s)
                     .empty())
        << peer.text();
    EXPECT_FALSE(peer.waitFor([](const std::string &l) { return l == "subscription matched 2"; }, 10s)
                     .empty())
        << peer.text();

    /* a sample each way: written until it arrives (a write before the
     * other side's matching is done goes to nobody) */
    std::vector<uint32_t> taken;
    bool fromPeer = false;
    for (int attempt = 0; attempt < 10 && !fromPeer; ++attempt) {
        ASSERT_TRUE(peer.send("write 7"));
        fromPeer = eventually(
            [&] {
                takeArrived(&taken);
                for (uint32_t v : taken) {
                    if (v == 7) return true;
                }
                return false;
            },
            1000ms);
    }
    EXPECT_TRUE(fromPeer) << "the peer's sample did not reach our reader\n" << peer.text();
    bool toPeer = false;
    for (uint32_t value = 11; value < 21 && !toPeer; ++value) {
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(userWriter), &reason,
                                                -1, nullptr, nullptr, &value, nullptr, worker))
            << reason;
        toPeer = !peer.waitFor([&](const std::string &l) { return l == "sample " + std::to_string(value); },
                               1000ms)
                      .empty();
    }
    EXPECT_TRUE(toPeer) << "our sample did not reach the peer\n" << peer.text();

    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("!EA")) << log.text();

    EXPECT_EQ(0, endCaptureDecoded());
    /* user DATA both ways decoded as RTPS */
    int status = -1;
    const std::string data = tsharkRun(
        pcapPath, "-Y 'rtps.sm.wrEntityId == 0x00001003 || rtps.sm.wrEntityId == 0x00000203' "
                  "-T fields -e rtps.sm.wrEntityId",
        &status);
    EXPECT_NE(std::string::npos, data.find("0x00001003")) << data;
    EXPECT_NE(std::string::npos, data.find("0x00000203")) << data;
    }

    /* Writes value from our user writer. */
    void writeOurs(uint32_t value)
    {
        int32_t reason = 0;
        ASSERT_EQ(
            1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(userWriter), &reason, -1,
                                          nullptr, nullptr, &value, nullptr, worker))
            << reason;
    }

    /* Matching done both ways, as one sample each way that arrives shows
     * it (the peer's from 1, ours from 101); taken gets what our reader
     * took. */
    void matchBothWays(std::vector<uint32_t> *taken)
    {
        bool fromPeer = false;
        for (uint32_t value = 1; value < 11 && !fromPeer; ++value) {
            ASSERT_TRUE(peer.send("write " + std::to_string(value)));
            fromPeer = eventually(
                [&] {
                    takeArrived(taken);
                    return !taken->empty();
                },
                1000ms);
        }
        ASSERT_TRUE(fromPeer) << "the peer's sample did not reach our reader\n" << peer.text();
        bool toPeer = false;
        for (uint32_t value = 101; value < 111 && !toPeer; ++value) {
            ASSERT_NO_FATAL_FAILURE(writeOurs(value));
            const std::string line = "sample " + std::to_string(value);
            toPeer =
                !peer.waitFor(
                         [&](const std::string &l) {
                             return l == line || l.compare(0, line.size() + 1, line + " ") == 0;
                         },
                         1000ms)
                     .empty();
        }
        ASSERT_TRUE(toPeer) << "our sample did not reach the peer\n" << peer.text();
    }

    /* The values of the peer's "sample" lines, in their order. */
    std::vector<uint32_t> peerSamples()
    {
        std::vector<uint32_t> values;
        std::istringstream in(peer.text());
        std::string l;
        while (std::getline(in, l)) {
            if (l.compare(0, 7, "sample ") == 0)
                values.push_back(static_cast<uint32_t>(std::stoul(l.substr(7))));
        }
        return values;
    }

    /* Takes what has arrived at our reader into taken. */
    void takeArrived(std::vector<uint32_t> *taken)
    {
        for (;;) {
            uint32_t value = 0;
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            ASSERT_EQ(1, PRESPsReader_takeNextSample(reinterpret_cast<PRESPsReader *>(userReader),
                                                     &count, &value, &info, worker));
            if (count == 0) return;
            taken->push_back(value);
        }
    }

    /* Our remote endpoints of the peer: their object ids. */
    std::vector<uint32_t> peerEndpointOids()
    {
        std::vector<uint32_t> oids;
        for (const MIGRtpsGuid &g : remoteEndpoints()) {
            if (hasPrefix(g, peerPrefix)) oids.push_back(g.objectId);
        }
        return oids;
    }
    std::string peerOidText()
    {
        std::string text;
        for (uint32_t o : peerEndpointOids()) text += " " + std::to_string(o);
        return text;
    }
    bool hasPeerEndpoint(uint32_t oid)
    {
        for (uint32_t o : peerEndpointOids()) {
            if (o == oid) return true;
        }
        return false;
    }
    /* Polls until done or within passed. */
    template <typename F>
    bool eventually(F done, std::chrono::milliseconds within)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        do {
            if (done()) return true;
            usleep(20000);
        } while (std::chrono::steady_clock::now() < end);
        return done();
    }

    /* Ends the capture and returns its datagrams. */
    std::vector<interop::CapturedDatagram> endCapture()
    {
        usleep(300000);
        capture.stop(SIGTERM);
        return interop::readPcapDatagrams(pcapPath);
    }

    /* Ends the capture and expects tshark to find no fault in it.
     * Returns: tshark's exit status (OUT: *datagrams, when asked, the
     * capture's datagrams). */
    int endCaptureDecoded(std::vector<interop::CapturedDatagram> *datagrams = nullptr)
    {
        std::vector<interop::CapturedDatagram> got = endCapture();
        if (datagrams != nullptr) *datagrams = std::move(got);
        int status = -1;
        EXPECT_EQ("", tsharkFaults(pcapPath, &status)) << "tshark on " << pcapPath;
        return status;
    }

    bool keepAll = false;                 /* enableUserEndpoints: keep-all histories */
    /* enableUserEndpoints: our writer's disposals carry the key */
    bool serializeKeyWithDispose = false;
    /* enableUserEndpoints: our writer publishes through it (asynchronous),
     * or NULL (synchronous) */
    PRESFlowController *ourController = nullptr;
    /* enableUserEndpoints: the object ids (their kinds no key) */
    uint32_t writerOid = 0x1003u;
    /* enableUserEndpoints: our reader's simulated loss of what it
     * receives (its loss percentage property), or NULL */
    const char *readerLoss = nullptr;
    uint32_t readerOid = 0x1004u;
    bool bigType = false;                 /* startPeer: the peer's type is B */
    std::vector<std::string> peerOptions; /* startPeer: the peer's QoS options */
    /* enableUserEndpoints: our writer's and reader's reliability (1
     * reliable, 0 best effort) and durability (0 volatile, 1 transient
     * local) */
    bool ourWriterReliable = true;
    bool ourReaderReliable = true;
    int32_t ourWriterDurability = 0;
    int32_t ourReaderDurability = 0;
    bool assembled = false;
    int32_t domain = 0;
    int32_t ourIndex = 0;
    int32_t peerIndex = 0;
    DISCSimpleParticipantDiscoveryPlugin *spdp = nullptr;
    std::vector<REDAWeakReference> entryports;
    PRESLocalEndpoint *userWriter = nullptr;
    PRESLocalEndpoint *userReader = nullptr;
    interop::ChildProgram peer;
    interop::ChildProgram capture;
    std::string peerPrefix;
    std::string pcapPath;
    std::string configPath;
};

/* tshark over the capture: no malformed packet and no expert error. Our
 * UDP ping (16 octets: the RTPS header's first eight, then "VEXAPING"),
 * kept on purpose, is no RTPS message and is excluded by its content. */
std::string tsharkFaults(const std::string &path, int *status)
{
    return tsharkRun(path,
                     "-Y '(_ws.malformed || _ws.expert.severity >= error) && "
                     "!(udp.length == 24 && frame contains \"VEXAPING\")'",
                     status);
}

/* Both participants find each other: the peer reports ours by its GUID
 * prefix, our remote tables gain the peer's announcer (the participant
 * detector's report). */
TEST_F(InteropDiscoveryTest, ParticipantsDiscoverEachOther)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    const std::string ours = hexPrefix(participant->guid);

    const std::string seen = peer.waitFor(
        [&](const std::string &l) { return l == "participant " + ours + " alive"; }, 10s);
    EXPECT_FALSE(seen.empty()) << "the peer did not report our participant\n" << peer.text();

    EXPECT_TRUE(eventually([&] { return hasPeerEndpoint(DISC_SPDP_ANNOUNCER_OID); }, 10s))
        << "our side has no remote announcer of the peer " << peerPrefix << "\n"
        << log.text();
    EXPECT_EQ(1, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(spdp, worker));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("!EA")) << log.text();

    std::vector<interop::CapturedDatagram> got;
    EXPECT_EQ(0, endCaptureDecoded(&got));
    EXPECT_FALSE(got.empty());

    /* JIX_INTEROP_RECORD=1 writes the peer's first participant
     * announcement to us as the golden datagram below */
    if (getenv("JIX_INTEROP_RECORD") != nullptr) {
        for (const interop::CapturedDatagram &d : got) {
            if (d.destinationPort != metatrafficPort(domain, ourIndex) || d.payload.size() < 8 ||
                d.payload.compare(6, 2, std::string("\x01\x10", 2)) != 0 ||
                firstDataPayload(d.payload).empty()) {
                continue;
            }
            std::ofstream f(fixturePath(), std::ios::binary);
            f.write(d.payload.data(), static_cast<std::streamsize>(d.payload.size()));
            ASSERT_TRUE(f.good());
            break;
        }
    }
}

/* The capture holds only what is sent to our participant's and the
 * peer's ports. Every test process runs its participants under one GUID
 * prefix, and other processes' sockets may sit on ports of this domain's
 * range (a port-0 bind, a port another allocator gave): a datagram one of
 * them sends, or one sent to them, is no part of this exchange. */
TEST_F(InteropDiscoveryTest, TheCaptureHoldsOnlyWhatIsSentToTheTwoParticipants)
{
    auto bound = [](uint32_t port, uint32_t *got) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
            if (fd >= 0) close(fd);
            return -1;
        }
        *got = ntohs(a.sin_port);
        return fd;
    };
    auto sendFrom = [](int fd, uint32_t port, const std::string &octets) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(fd, octets.data(), octets.size(), 0, reinterpret_cast<sockaddr *>(&a),
                      sizeof a) == static_cast<ssize_t>(octets.size());
    };
    const uint32_t low = metatrafficPort(domain, 0) - 10, high = low + 249;
    /* a socket of "another process" on a port of this domain no
     * participant of the test uses, and one outside the domain's range */
    uint32_t inside = 0, outside = 0;
    int insideFd = -1, outsideFd = -1;
    for (int32_t index = std::max(ourIndex, peerIndex) + 2; index < 100 && insideFd < 0; ++index)
        insideFd = bound(metatrafficPort(domain, index), &inside);
    for (int tries = 0; tries < 50 && outsideFd < 0; ++tries) {
        outsideFd = bound(0, &outside);
        if (outsideFd >= 0 && outside >= low && outside <= high) {
            close(outsideFd);
            outsideFd = -1;
        }
    }
    ASSERT_GE(insideFd, 0);
    ASSERT_GE(outsideFd, 0);
    EXPECT_TRUE(sendFrom(insideFd, outside, "probe from a port of the domain"));
    EXPECT_TRUE(sendFrom(outsideFd, inside, "probe to a port of the domain"));
    EXPECT_TRUE(sendFrom(outsideFd, userPort(domain, peerIndex), "probe to the peer"));
    close(insideFd);
    close(outsideFd);

    std::vector<std::string> probes;
    for (const interop::CapturedDatagram &d : endCapture()) {
        if (d.payload.compare(0, 6, "probe ") == 0) probes.push_back(d.payload);
    }
    EXPECT_EQ(std::vector<std::string>({"probe to the peer"}), probes);
}

/* The peer's type under another name ("U"): each side still learns the
 * other's endpoints (our remote tables hold the peer's writer and reader,
 * the peer's builtin lists name ours with type "T"), but topic "A" with
 * two type names is no match on either side, so no sample goes. */
TEST_F(InteropDiscoveryTest, AnotherTypeNameDiscoversWithoutMatching)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("U"));
    const std::string ours = hexPrefix(participant->guid);
    EXPECT_EQ("publication " + ours + "00001003 A T",
              peer.waitForPrefix("publication " + ours, 10s))
        << peer.text();
    EXPECT_EQ("subscription " + ours + "00001004 A T",
              peer.waitForPrefix("subscription " + ours, 10s))
        << peer.text();
    EXPECT_TRUE(eventually([&] { return hasPeerEndpoint(0x00000203) && hasPeerEndpoint(0x00000304); },
                           10s))
        << log.text();

    ASSERT_TRUE(peer.send("write 7"));
    std::vector<uint32_t> taken;
    usleep(1000000);
    takeArrived(&taken);
    EXPECT_TRUE(taken.empty()) << taken.size();
    const std::string text = peer.text();
    EXPECT_EQ(std::string::npos, text.find("publication matched 2")) << text;
    EXPECT_EQ(std::string::npos, text.find("subscription matched 2")) << text;
}

/* Test processes that run side by side never share a domain, even when
 * their process ids would spread them onto one: the domain a process
 * was given stays claimed against every other process while it runs. */
TEST(TestDomainAllocatorTest, AnotherProcessCannotClaimOurDomain)
{
    const TestDomainSlot ours = TestDomainAllocator_next();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(TestDomainAllocator_claim(ours.domainId) ? 1 : 0);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child claimed our domain";
    EXPECT_EQ(ours.domainId, TestDomainAllocator_next().domainId) << "the next index of one domain";
}

/* A program the test stops gets the signal while its input is still
 * open: one that saw its input end first could leave in good order (the
 * peer would announce that it goes, where a test kills it to have it
 * vanish and its lease run out). The program here, a shell, tells on the
 * signal whether its input has ended. */
TEST(InteropChildProgramTest, AStoppedProgramGetsTheSignalBeforeItsInputEnds)
{
    interop::ChildProgram child;
    ASSERT_TRUE(child.start({"/bin/sh", "-c",
                             "trap 'timeout 0.3 sh -c \"read x\"; "
                             "if [ $? = 124 ]; then echo input open; else echo input ended; fi; "
                             "exit 0' TERM; echo started; while :; do sleep 0.05; done"},
                            {}));
    ASSERT_FALSE(child.waitForPrefix("started", 5s).empty()) << child.text();
    child.stop(SIGTERM);
    EXPECT_NE(std::string::npos, child.text().find("input open")) << child.text();
}

/* Our participants' GUID prefixes differ between test processes and
 * between the participants of one: a peer that hears two of them (one
 * still sending to a port the other's peer came to hold) keeps them
 * apart instead of taking one's locators for the other's. */
TEST(InteropParticipantGuidTest, EachProcessAndEachParticipantHasAPrefixOfItsOwn)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const MIGRtpsGuid g = processParticipantGuid();
        _exit(write(fds[1], &g, sizeof g) == static_cast<ssize_t>(sizeof g) ? 0 : 1);
    }
    MIGRtpsGuid theirs = {};
    const bool read = ::read(fds[0], &theirs, sizeof theirs) == static_cast<ssize_t>(sizeof theirs);
    close(fds[0]);
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(read);
    const MIGRtpsGuid first = processParticipantGuid(), second = processParticipantGuid();
    EXPECT_NE(hexPrefix(first), hexPrefix(theirs)) << "another process";
    EXPECT_NE(hexPrefix(first), hexPrefix(second)) << "two participants of one process";
    for (const MIGRtpsGuid &g : {first, second, theirs}) {
        EXPECT_NE(0u, g.hostId);
        EXPECT_NE(0u, g.appId) << "a facade refuses an application id 0";
        EXPECT_EQ(0x1c1u, g.objectId);
    }
}

/* No port of the default mapping of a domain the allocator gives lies in
 * the ephemeral range: a port-0 bind of any process (a send socket of
 * ours, or of a peer program) could take one while nothing is bound to it
 * (before the peer starts, between two peers of one test), and the peer
 * could then not bind it. */
TEST(TestDomainAllocatorTest, NoPortOfAGivenDomainLiesInTheEphemeralRange)
{
    uint32_t low = 0, high = 0;
    jixtest::ephemeralPortRange(&low, &high);
    const TestDomainSlot given = TestDomainAllocator_next();
    EXPECT_LT(given.domainId, TestDomainAllocator_end());
    for (int32_t domain = TEST_DOMAIN_FIRST; domain < TestDomainAllocator_end(); ++domain) {
        const uint32_t first = metatrafficPort(domain, 0) - 10, last = first + 249;
        EXPECT_TRUE(last < low || first > high)
            << "domain " << domain << ": ports " << first << "-" << last << ", ephemeral " << low
            << "-" << high;
        if (last >= low && first <= high) break; /* one is enough */
    }
}

/* The ports of a domain's participants and the ports the loose-port
 * allocator hands to tests (within the test domains' ranges) exclude each
 * other: a port handed to a test, of this process or another, which may
 * bind it any time, cannot be reserved for a domain's participants; and
 * the ports reserved for them, free for the peer program to bind, cannot
 * be reserved (so not handed out) in another process. */
TEST(TestDomainAllocatorTest, ADomainsPortsAndPortsHandedToOtherTestsExcludeEachOther)
{
    const uint32_t handed = jixtest::allocateUdpPort();
    ASSERT_NE(0u, handed);
    EXPECT_FALSE(interop::reserveUdpPorts({handed})) << handed;

    std::vector<uint32_t> ours;
    for (int tries = 0; tries < 20 && ours.empty(); ++tries) {
        const TestDomainSlot slot = TestDomainAllocator_next();
        const uint32_t meta = metatrafficPort(slot.domainId, slot.participantIndex);
        if (interop::reserveUdpPorts({meta, meta + 1})) ours = {meta, meta + 1};
    }
    ASSERT_FALSE(ours.empty()) << "no free ports of a test domain";
    for (uint32_t port : ours) {
        SCOPED_TRACE("port " + std::to_string(port));
        /* free for a program the test starts */
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
        close(fd);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(jixtest::reserveUdpPort(port) ? 1 : 0);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child reserved it";
    }
}

/* The peer's participant announcement as it came over the wire (a
 * datagram this test recorded), decoded by our participant plug-in: the
 * GUID of the message header, the peer's vendor, the lease, the builtin
 * endpoints of both discovery levels and the locators of its
 * port mapping on 127.0.0.1. Runs without the peer. */
TEST(InteropGoldenTest, ThePeersParticipantAnnouncementDecodes)
{
    std::ifstream f(fixturePath(), std::ios::binary);
    ASSERT_TRUE(f.good()) << fixturePath();
    const std::string datagram((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(datagram.size(), 20u);
    EXPECT_EQ(std::string("\x01\x10", 2), datagram.substr(6, 2)) << "the header's vendor";
    const std::string payload = firstDataPayload(datagram);
    ASSERT_GE(payload.size(), 4u);

    /* a reader endpoint of the participant plug-in, with room for the
     * peer's property list */
    AnnouncementEndpoint<DISCBuiltinTopicParticipantPluginData> reader(
        DISCBuiltinTopicParticipantDataPlugin_assert(),
        {{DISC_BUILTIN_USER_DATA_MAX_LENGTH, 256},
         {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, 8},
         {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, 512},
         {DISC_TRANSPORT_INFO_LIST_MAX_LENGTH, 8}});
    ASSERT_NE(nullptr, reader.pair);
    void *handle = nullptr;
    auto *sample = static_cast<DISCBuiltinTopicParticipantData *>(
        reader.plugin->getSampleFnc(reader.pair, &handle));
    ASSERT_NE(nullptr, sample);
    const int le = payload[1] == 3;
    {
        LogCapture log;
        EXPECT_EQ(1, readAnnouncement(reader.plugin, reader.pair, sample,
                                      std::vector<uint8_t>(payload.begin(), payload.end()), le));
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    const DISCBuiltinTopicParticipantData &head = *sample;
    const DISCBuiltinTopicParticipantParameter &body = *sample->parameter;
    char prefix[12];
    for (int i = 0; i < 3; ++i) {
        const uint32_t w = i == 0 ? head.guid.hostId : (i == 1 ? head.guid.appId : head.guid.instanceId);
        for (int b = 0; b < 4; ++b) prefix[4 * i + b] = static_cast<char>(w >> (24 - 8 * b));
    }
    EXPECT_EQ(datagram.substr(8, 12), std::string(prefix, 12)) << "the GUID of the header";
    EXPECT_EQ(0x1c1u, head.guid.objectId);
    EXPECT_EQ(0x0110, body.vendorId);
    EXPECT_EQ(0x0201, body.protocolVersion);
    EXPECT_EQ(10, body.leaseDuration.sec);
    EXPECT_EQ(0x3fu, body.builtinEndpointMask & 0x3fu) << std::hex << body.builtinEndpointMask;
    ASSERT_EQ(1u, body.metatrafficUnicastLocator.count);
    ASSERT_EQ(1u, body.defaultUnicastLocator.count);
    const JIXNetioLocator &meta = body.metatrafficUnicastLocator.locators[0];
    const JIXNetioLocator &user = body.defaultUnicastLocator.locators[0];
    EXPECT_EQ(1, meta.kind);
    EXPECT_EQ(0, std::memcmp(meta.address, loopback(0).address, sizeof meta.address));
    EXPECT_EQ(meta.port + 1, user.port);
    /* the peer names its domain with parameter 0x000F, which the 2.1
     * protocol does not have (ours is the vendor parameter 0x800F): read
     * as any domain; its port mapping gives a test domain */
    EXPECT_EQ(-1, body.domainId);
    ASSERT_GE(meta.port, 7410u);
    EXPECT_GE(static_cast<int32_t>((meta.port - 7410u) / 250u), TEST_DOMAIN_FIRST);
    /* its property list, names and values kept */
    ASSERT_GE(body.PropertyQosPolicy.length, 1u);
    EXPECT_EQ(0, std::strncmp(body.PropertyQosPolicy.entries[0].name, "__", 2))
        << body.PropertyQosPolicy.entries[0].name;
    reader.plugin->returnSampleFnc(reader.pair, sample, handle);
}

/* Endpoints and samples: our user writer and reader of "A" with type
 * "T" against the peer's reliable writer and reader of "A" with its IDL
 * type T (one unsigned 32-bit value, plain CDR). */
TEST_F(InteropDiscoveryTest, EndpointsAndSamples)
{
    LogCapture log;
    verboseOnRequest();
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    exchangeWithPeer(log);
}

/* What the peer's writer announces, and what it leaves out as holding
 * its default, as our record of that writer is to hold it. */
struct PeerWriterCase {
    const char *name;
    std::vector<std::string> peerOptions;
    JIXNtpTime deadline, lifespan, lease;
    int32_t strength;
    const char *userData;
};

class InteropWriterPoliciesTest : public InteropDiscoveryTest,
                                  public ::testing::WithParamInterface<PeerWriterCase> {};

/* What the peer's writer announces is read into our record of it whole,
 * as the data a reader asks for: durations with their fractions, the user
 * data, the ownership strength, the reliability's blocking time; what it
 * leaves out takes the value it stands for (an ownership strength of 0,
 * infinite durations, no user data). */
TEST_P(InteropWriterPoliciesTest, ThePeersWriterPoliciesAreReadWhole)
{
    const PeerWriterCase &c = GetParam();
    LogCapture log;
    verboseOnRequest();
    peerOptions = c.peerOptions;
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    ASSERT_TRUE(eventually([&] { return hasPeerEndpoint(0x00000203); }, 10s)) << log.text();
    MIGRtpsGuid guid = {};
    for (const MIGRtpsGuid &g : remoteEndpoints()) {
        if (hasPrefix(g, peerPrefix) && g.objectId == 0x00000203) guid = g;
    }
    PRESPsServiceRemoteWriterPropertyCopy copy;
    std::memset(&copy, 0, sizeof copy);
    uint8_t userData[64] = {};
    copy.property.userDataQosPolicy = {sizeof userData, 0, userData};
    int reason = 0;
    ASSERT_EQ(
        1, PRESPsService_getRemoteWriterProperty(service, &reason, &copy, nullptr, &guid, worker))
        << reason;
    const PRESPsServiceRemoteWriterProperty &p = copy.property;
    auto time = [](const JIXNtpTime &t) { return std::make_pair(t.sec, t.frac); };
    EXPECT_EQ(time(c.deadline), time(p.deadlineQosPolicy));
    EXPECT_EQ(time(c.lifespan), time(p.lifespanQosPolicy));
    EXPECT_EQ(time(c.lease), time(p.livelinessQosPolicy.leaseDuration));
    EXPECT_EQ(time(JIXNtpTime{10, 0}), time(p.reliabilityQosPolicy.maxBlockingTime));
    EXPECT_EQ(c.strength, p.strength);
    EXPECT_EQ(c.userData,
              std::string(reinterpret_cast<const char *>(userData), p.userDataQosPolicy.length));
    PRESPsService_returnRemoteWriterProperty(service, &copy, worker);
    endCapture();
}

constexpr JIXNtpTime kInfinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

INSTANTIATE_TEST_SUITE_P(
    Writers, InteropWriterPoliciesTest,
    ::testing::Values(PeerWriterCase{"Described",
                                     {"described"},
                                     {2, 0x80000000u},
                                     {3, 0x40000000u},
                                     {20, 0x80000000u},
                                     7,
                                     "peer user"},
                      PeerWriterCase{"Defaults", {}, kInfinite, kInfinite, kInfinite, 0, ""}),
    [](const ::testing::TestParamInfo<PeerWriterCase> &i) { return std::string(i.param.name); });

/* The same exchange, our writer and reader enabled only once the peer's
 * endpoints are known here (their matching then starts at our enabling,
 * on the application thread, while the facade's threads take the peer's
 * announcements). */
TEST_F(InteropDiscoveryTest, EndpointsEnabledAfterThePeersAreKnown)
{
    LogCapture log;
    verboseOnRequest();
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    ASSERT_TRUE(eventually([&] { return hasPeerEndpoint(0x00000203) && hasPeerEndpoint(0x00000304); }, 10s))
        << "the peer's user writer and reader in our tables\n" << log.text();
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    exchangeWithPeer(log);
}

/* The exchange over our lossy transport (its seed in the failure text):
 * what we send is dropped, duplicated and reordered, so what crosses
 * relies on the repairs of both implementations. */
class InteropLossyTest : public InteropDiscoveryTest {
protected:
    void installTransports() override
    {
        lossy.seed = 130;
        lossy.dropPercent = 15;
        lossy.duplicatePercent = 5;
        lossy.reorderPercent = 10;
        twoparticipants::installLossyUdp(configurator, &udp, lossy, worker);
    }
    jixtest::LossySettings lossy;
};

/* Reliable keep-all bursts each way: the peer's 300 samples arrive at
 * our reader once each and in order while our reader drops some of them
 * for a while and our acknowledgements are lost on the way back (the
 * peer repairs what we ask for); our 300 samples reach the peer's reader once each and
 * in order, lost ones repaired on the peer's negative acknowledgements.
 * tshark decodes every message of the capture. */
TEST_F(InteropLossyTest, KeepAllBurstsEachWayAreRepairedAcrossLoss)
{
    LogCapture log;
    verboseOnRequest();
    keepAll = true;
    /* and our reader drops every fifth of the peer's DATA in its first
     * 3 s, so the peer repairs what we ask for */
    readerLoss = "P,20,65535,3";
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(matchBothWays(&taken));
    const uint32_t n = 300;

    taken.clear();
    ASSERT_TRUE(peer.send("burst 1000 " + std::to_string(n)));
    EXPECT_FALSE(
        peer.waitFor(
                [&](const std::string &l) { return l == "burst written " + std::to_string(n); },
                20s)
            .empty())
        << peer.text();
    eventually(
        [&] {
            takeArrived(&taken);
            return !taken.empty() && taken.back() == 1000 + n - 1;
        },
        20s);
    takeArrived(&taken);
    std::vector<uint32_t> expected;
    for (uint32_t v = 0; v < n; ++v) expected.push_back(1000 + v);
    std::vector<uint32_t> burst;
    for (uint32_t v : taken) {
        if (v >= 1000) burst.push_back(v);
    }
    EXPECT_EQ(expected, burst) << jixtest::LossyTransport_describe(udp);

    for (uint32_t v = 0; v < n; ++v) ASSERT_NO_FATAL_FAILURE(writeOurs(2000 + v));
    EXPECT_FALSE(
        peer.waitFor(
                [&](const std::string &l) { return l == "sample " + std::to_string(2000 + n - 1); },
                20s)
            .empty())
        << jixtest::LossyTransport_describe(udp);
    usleep(300000);
    expected.clear();
    for (uint32_t v = 0; v < n; ++v) expected.push_back(2000 + v);
    burst.clear();
    for (uint32_t v : peerSamples()) {
        if (v >= 2000) burst.push_back(v);
    }
    EXPECT_EQ(expected, burst) << jixtest::LossyTransport_describe(udp);
    const jixtest::LossyCounts counts = jixtest::LossyTransport_counts(udp);
    EXPECT_GT(counts.dropped, 0u);

    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_EQ(0, endCaptureDecoded());
}

/* The peer's type B (the value, a sequence of octets (value + 7 i) mod
 * 256) as our type "T": our samples are still the value, their octets
 * made on serializing (g_bigLength of them) and checked on
 * deserializing, where a sample with any octet wrong (or another length)
 * reads as value | 0x80000000. */
uint32_t g_bigLength = 0;
/* the largest length the type takes (its subclasses may raise it) */
uint32_t g_bigMax = 200000;

class InteropLargeTest : public InteropDiscoveryTest {
protected:
    InteropLargeTest()
    {
        bigType = true;
        g_bigMax = 200000;
    }
    void adjustTopicType(PRESTypePlugin *type) override
    {
        InteropDiscoveryTest::adjustTopicType(type);
        type->getSerializedSampleMaxSizeFnc = [](PRESTypePluginEndpointData, int, uint16_t,
                                                 uint32_t) -> uint32_t { return 12 + g_bigMax; };
        type->getSerializedSampleSizeFnc = [](PRESTypePluginEndpointData, int, uint16_t, uint32_t,
                                              const void *) -> uint32_t {
            return 12 + g_bigLength;
        };
        type->serializeFnc = [](PRESTypePluginEndpointData, const void *sample, JIXCdrStream *s,
                                int withEncapsulation, uint16_t encapsulationId, int withSample,
                                void *) -> int {
            if (withEncapsulation &&
                !JIXCdrStream_serializeEncapsulationHeader(s, encapsulationId)) {
                return 0;
            }
            if (!withSample) return 1;
            const uint32_t value = *static_cast<const uint32_t *>(sample);
            std::vector<uint8_t> data(g_bigLength);
            for (uint32_t i = 0; i < g_bigLength; ++i)
                data[i] = static_cast<uint8_t>(value + 7 * i);
            uint32_t length = g_bigLength;
            return JIXCdrStream_serializeUnsignedLong(s, &value) &&
                   JIXCdrStream_serializeUnsignedLong(s, &length) &&
                   JIXCdrStream_serializePrimitiveArray(s, data.data(), length,
                                                        JIX_CDR_PRIMITIVE_OCTET);
        };
        type->deserializeFnc = [](PRESTypePluginEndpointData, void **sample, int *, JIXCdrStream *s,
                                  int withEncapsulation, int withSample, void *) -> int {
            if (withEncapsulation && !JIXCdrStream_deserializeEncapsulationHeader(s)) return 0;
            if (!withSample) return 1;
            uint32_t value = 0, length = 0;
            if (!JIXCdrStream_deserializeUnsignedLong(s, &value) ||
                !JIXCdrStream_deserializeUnsignedLong(s, &length) || length > g_bigMax) {
                return 0;
            }
            std::vector<uint8_t> data(length);
            if (!JIXCdrStream_deserializePrimitiveArray(s, data.data(), length,
                                                        JIX_CDR_PRIMITIVE_OCTET)) {
                return 0;
            }
            bool whole = length == g_bigLength;
            for (uint32_t i = 0; i < length && whole; ++i)
                whole = data[i] == static_cast<uint8_t>(value + 7 * i);
            *static_cast<uint32_t *>(*sample) = whole ? value : value | 0x80000000u;
            return 1;
        };
    }

    /* Readies a large-sample test: keep-all endpoints, no sample length
     * yet, the peer verbose when asked. */
    void prepareLarge()
    {
        verboseOnRequest();
        keepAll = true;
        g_bigLength = 0;
    }
    /* Enables our participant and user endpoints and starts the peer on
     * topic T, the pair matched both ways (*taken as matchBothWays
     * leaves it). */
    void startMatchedPeer(std::vector<uint32_t> *taken)
    {
        ASSERT_NO_FATAL_FAILURE(enableParticipant());
        ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
        ASSERT_NO_FATAL_FAILURE(startPeer("T"));
        ASSERT_NO_FATAL_FAILURE(matchBothWays(taken));
    }
    /* The peer's samples in taken: values first to first + 99, the
     * flag of a sample that did not arrive whole kept. */
    static std::vector<uint32_t> fromPeerOf(const std::vector<uint32_t> &taken, uint32_t first)
    {
        std::vector<uint32_t> fromPeer;
        for (uint32_t v : taken) {
            const uint32_t value = v & 0x7fffffffu;
            if (value >= first && value < first + 100) fromPeer.push_back(v);
        }
        return fromPeer;
    }
    /* Has the peer write count samples of length from first on and takes
     * what arrives (into *taken, cleared first) until they are all there
     * or 10 s passed (OUT: *fromPeer, the peer's samples taken). */
    void burstFromPeer(uint32_t length, uint32_t first, size_t count,
                       std::vector<uint32_t> *taken, std::vector<uint32_t> *fromPeer)
    {
        g_bigLength = length;
        ASSERT_TRUE(peer.send("length " + std::to_string(length)));
        taken->clear();
        ASSERT_TRUE(peer.send("burst " + std::to_string(first) + " " + std::to_string(count)));
        eventually(
            [&] {
                takeArrived(taken);
                *fromPeer = fromPeerOf(*taken, first);
                return fromPeer->size() >= count;
            },
            10s);
    }
    /* Writes our count samples from first on and waits (10 s at most)
     * for the peer to log the last. */
    void writeOursToThePeer(uint32_t first, uint32_t count)
    {
        for (uint32_t v = first; v < first + count; ++v) ASSERT_NO_FATAL_FAILURE(writeOurs(v));
        const std::string last = "sample " + std::to_string(first + count - 1) + " ";
        EXPECT_FALSE(peer.waitForPrefix(last, 10s).empty()) << peer.text();
    }
    /* The lines the peer logged of the samples it took of values from
     * from to before to. */
    std::string samplesThePeerLogged(uint32_t from, uint32_t to)
    {
        std::string got;
        std::istringstream in(peer.text());
        std::string l;
        while (std::getline(in, l)) {
            if (l.compare(0, 7, "sample ") != 0) continue;
            const unsigned long v = std::stoul(l.substr(7));
            if (v >= from && v < to) got += l + "\n";
        }
        return got;
    }
    /* What the peer logs of count whole samples of length from first on. */
    static std::string wholeSamples(uint32_t first, uint32_t count, uint32_t length)
    {
        std::string expected;
        for (uint32_t v = first; v < first + count; ++v) {
            expected += "sample " + std::to_string(v) + " " + std::to_string(length) + " ok\n";
        }
        return expected;
    }
};

/* Samples of one datagram and samples larger than one (odd lengths, so
 * the last fragment is short) each way, several of each in a row: every
 * sample arrives whole, once, in order; tshark decodes every DATA and
 * DATA_FRAG of the capture. */
TEST_F(InteropLargeTest, LargeSamplesCrossInFragmentsBothWays)
{
    LogCapture log;
    prepareLarge();
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(startMatchedPeer(&taken));
    uint32_t first = 0;
    for (const uint32_t length : {1001u, 3333u, 20001u, 70001u, 150003u}) {
        first += 1000;
        SCOPED_TRACE("length " + std::to_string(length));
        /* the peer's (our reader also takes our writer's, 100 on) */
        std::vector<uint32_t> fromPeer;
        ASSERT_NO_FATAL_FAILURE(burstFromPeer(length, first, 4, &taken, &fromPeer));
        EXPECT_EQ(std::vector<uint32_t>({first, first + 1, first + 2, first + 3}), fromPeer)
            << peer.text();
        /* a synchronous writer of ours sends only what fits one datagram */
        if (length > 60000) continue;
        ASSERT_NO_FATAL_FAILURE(writeOursToThePeer(first + 100, 4));
        EXPECT_EQ(wholeSamples(first + 100, 4, length),
                  samplesThePeerLogged(first + 100, first + 104));
    }
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_EQ(0, endCaptureDecoded());
}

/* Our asynchronous writer's large samples: the writer, reliable or best
 * effort, publishes through a flow controller whose octets per token
 * (7001) bound its fragments, so samples of 64 kB to 1 MB go as
 * DATA_FRAG of 7001 octets and a short last one; the peer's reader,
 * reliable or best effort, and over our lossy transport where it says
 * (the peer's NACK_FRAG and ACKNACK ask again for what was dropped). */
struct AsyncCase {
    const char *name;
    std::vector<std::string> peerOptions;
    bool ourWriterReliable;
    bool lossy;
};

class InteropLargeAsyncTest : public InteropLargeTest,
                              public ::testing::WithParamInterface<AsyncCase> {
protected:
    InteropLargeAsyncTest() { g_bigMax = 1100000; }
    void installTransports() override
    {
        if (!GetParam().lossy) {
            InteropLargeTest::installTransports();
            return;
        }
        lossy.seed = 131;
        lossy.dropPercent = 10;
        lossy.duplicatePercent = 5;
        lossy.reorderPercent = 10;
        twoparticipants::installLossyUdp(configurator, &udp, lossy, worker);
    }
    /* The controller: 7001 octets a token, 16 tokens each 5 ms (about
     * 22 MB/s, what the peer's socket takes without loss). */
    void makeController()
    {
        PRESFlowControllerProperty p = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
        p.schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
        p.tokenBucket = {0, kFragment, 16, 16, -1, {0, JIXNtpTime_fracFromNanosec(5000000)}};
        int reason = 0;
        ourController =
            PRESParticipant_createFlowController(participant, &reason, "large", 0, &p, worker);
        ASSERT_NE(nullptr, ourController) << reason;
    }

    static constexpr int32_t kFragment = 7001;
    jixtest::LossySettings lossy;
};

/* Every sample of every length reaches the peer's reader whole and once,
 * in order; the peer logs no refused submessage; tshark decodes every
 * DATA_FRAG, each of 7001 octets but the last of its sample, whose
 * sample size is the serialized sample's. */
TEST_P(InteropLargeAsyncTest, OurAsynchronousWritersLargeSamplesArriveWholeOnce)
{
    const AsyncCase &c = GetParam();
    LogCapture log;
    prepareLarge();
    peerOptions = c.peerOptions;
    ourWriterReliable = c.ourWriterReliable;
    ASSERT_NO_FATAL_FAILURE(makeController());
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(startMatchedPeer(&taken));
    uint32_t first = 0;
    /* serialized (12 + the octets, padded to 4): one that fits a message
     * (a DATA, though larger than a fragment), then fragmented ones with
     * a last fragment of 2, 1, 3 octets and a full one, then 64 kB to
     * 1 MB */
    std::vector<uint32_t> lengths = {20992u, 70000u, 77000u,  91004u,
                                     84000u, 65537u, 200001u, 1000003u};
    for (const uint32_t length : lengths) {
        first += 1000;
        SCOPED_TRACE("length " + std::to_string(length));
        g_bigLength = length;
        ASSERT_NO_FATAL_FAILURE(writeOursToThePeer(first, 3));
        EXPECT_EQ(wholeSamples(first, 3, length), samplesThePeerLogged(first, first + 1000));
    }
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_EQ("", peerMalformed(peer.text()));
    std::vector<interop::CapturedDatagram> datagrams;
    EXPECT_EQ(0, endCaptureDecoded(&datagrams));

    /* the DATA_FRAG of our writer: the 3 samples of each length larger
     * than a message, each
     * of one sample size, 12 + its octets padded to 4 as the history
     * serializes it, one fragment size, 7001, and every fragment sent at
     * least once */
    const FragmentsSent sent = fragmentsOf(datagrams, hexPrefix(participant->guid), 0x00001003u);
    EXPECT_EQ("", sent.faults);
    std::vector<uint32_t> sizes;
    for (const auto &[sn, s] : sent.samples) {
        SCOPED_TRACE("sn " + std::to_string(sn));
        ASSERT_EQ(1u, s.sampleSizes.size());
        ASSERT_EQ(1u, s.fragmentSizes.size());
        const uint32_t sampleSize = *s.sampleSizes.begin();
        EXPECT_EQ(static_cast<uint32_t>(kFragment), *s.fragmentSizes.begin());
        const uint32_t total = (sampleSize + kFragment - 1) / kFragment;
        EXPECT_EQ(total, s.fragments.size());
        EXPECT_EQ(total, s.fragments.empty() ? 0u : s.fragments.rbegin()->first);
        sizes.push_back(sampleSize);
    }
    std::vector<uint32_t> expectedSizes;
    for (const uint32_t length : lengths) {
        const uint32_t size = (12 + length + 3) & ~3u;
        /* a writer fragments what its destination's message cannot hold */
        if (size > 65000) expectedSizes.insert(expectedSizes.end(), 3, size);
    }
    EXPECT_EQ(expectedSizes, sizes);
    /* we send no HEARTBEAT_FRAG; across loss the peer asked for fragments */
    EXPECT_EQ(0u, submessagesFrom(datagrams, hexPrefix(participant->guid), 0x13));
    if (c.lossy) {
        EXPECT_GT(jixtest::LossyTransport_counts(udp).dropped, 0u);
        EXPECT_GT(submessagesFrom(datagrams, peerPrefix, 0x12), 0u) << "no NACK_FRAG";
    }
}

/* The peer leaves while our asynchronous writer is half way through its
 * 1 MB samples (a controller of 2.8 MB/s): our side forgets the peer's
 * reader with fragments of it still to send, logs no fault, and a new
 * peer's reader then takes our large samples whole. */
TEST_P(InteropLargeAsyncTest, APeerThatLeavesMidSampleLeavesTheWriterWorking)
{
    const AsyncCase &c = GetParam();
    if (c.lossy) GTEST_SKIP() << "without loss only";
    LogCapture log;
    prepareLarge();
    peerOptions = c.peerOptions;
    ourWriterReliable = c.ourWriterReliable;
    PRESFlowControllerProperty p = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
    p.schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
    p.tokenBucket = {0, kFragment, 2, 2, -1, {0, JIXNtpTime_fracFromNanosec(5000000)}};
    int reason = 0;
    ourController =
        PRESParticipant_createFlowController(participant, &reason, "slow", 0, &p, worker);
    ASSERT_NE(nullptr, ourController) << reason;
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(startMatchedPeer(&taken));
    g_bigLength = 1000003;
    for (uint32_t v = 5000; v < 5004; ++v) ASSERT_NO_FATAL_FAILURE(writeOurs(v));
    usleep(400000);
    EXPECT_EQ(0, peer.wait(10s));
    EXPECT_TRUE(eventually([&] { return !hasPeerEndpoint(0x00000304); }, 10s)) << peerOidText();

    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    taken.clear();
    ASSERT_NO_FATAL_FAILURE(matchBothWays(&taken));
    g_bigLength = 70000;
    ASSERT_NO_FATAL_FAILURE(writeOursToThePeer(6000, 3));
    EXPECT_EQ("sample 6000 70000 ok\nsample 6001 70000 ok\nsample 6002 70000 ok\n",
              samplesThePeerLogged(5000, UINT32_MAX));
    EXPECT_FALSE(log.contains("!")) << log.text();
    EXPECT_EQ("", peerMalformed(peer.text()));
}

INSTANTIATE_TEST_SUITE_P(
    Pairings, InteropLargeAsyncTest,
    ::testing::Values(AsyncCase{"ReliableToReliable", {}, true, false},
                      AsyncCase{"ReliableToBestEffort", {"reader-best-effort"}, true, false},
                      AsyncCase{"BestEffortToBestEffort", {"reader-best-effort"}, false, false},
                      AsyncCase{"ReliableToReliableAcrossLoss", {}, true, true}),
    [](const ::testing::TestParamInfo<AsyncCase> &i) { return std::string(i.param.name); });

/* The peer's large samples to our reliable reader across our lossy
 * transport (our ACKNACK and NACK_FRAG dropped, duplicated, reordered on
 * the way back; the peer's fragments of 1344 octets): each sample whole,
 * once, in order; once all arrived no partial sample is held in any of
 * the reader's reassembly tables, and once the peer leaves its writer's
 * table goes and the pool has every record back. */
class InteropLargeLossyTest : public InteropLargeTest {
protected:
    InteropLargeLossyTest() { g_bigMax = 1100000; }
    /* the fragment limits of a reader's default QoS: any number of
     * fragments, each partial sample's buffer as large as it says */
    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        p->readerResourceLimits.maxFragmentsPerSample = -1;
        p->readerResourceLimits.dynamicallyAllocateFragmentedSamples = 1;
    }
    void installTransports() override
    {
        lossy.seed = 1311;
        lossy.dropPercent = 10;
        lossy.duplicatePercent = 5;
        lossy.reorderPercent = 10;
        twoparticipants::installLossyUdp(configurator, &udp, lossy, worker);
    }

    /* The reliable reader service's reassembly of our user reader: the
     * partial samples of its remote writers' tables, the tables, and the
     * records out of its pool. */
    struct Reassembly {
        int32_t partialSamples = 0;
        int32_t tables = -1;
        int32_t recordsInUse = -1;
        int32_t nodesInUse = -1;
    };
    Reassembly reassembly()
    {
        Reassembly r;
        auto *sr = reinterpret_cast<COMMENDSrReaderService *>(service->srReaderService);
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(sr->remoteWriterCursor, &c, nullptr,
                                                                worker));
        if (c == nullptr) return r;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            const auto *ro = static_cast<const COMMENDSrReaderServiceRemoteWriterRO *>(
                REDACursor_getReadOnlyAreaFnc(c));
            if (ro->fragmentTable != nullptr) r.partialSamples += ro->fragmentTable->sampleCount;
        }
        REDACursor_finish(c);
        c = nullptr;
        EXPECT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(sr->readerCursor, &c, nullptr, worker));
        if (c == nullptr) return r;
        const uint32_t oid = readerOid;
        if (REDACursor_gotoKeyEqual(c, nullptr, &oid)) {
            const auto *ro = static_cast<const COMMENDSrReaderServiceReaderRO *>(
                REDACursor_getReadOnlyAreaFnc(c));
            COMMENDFragmentedSampleTableResourcePool *pool = ro->common.fragmentPool;
            if (pool != nullptr) {
                r.tables = pool->tableCount;
                REDAFastBufferPoolInfo info;
                REDAFastBufferPool_getInfo(pool->sampleInfoNodePool, &info);
                r.recordsInUse = info.inUseCount;
                REDAFastBufferPool_getInfo(pool->bitmapNodePool, &info);
                r.nodesInUse = info.inUseCount;
            }
        }
        REDACursor_finish(c);
        return r;
    }
    jixtest::LossySettings lossy;
};

TEST_F(InteropLargeLossyTest, ThePeersLargeSamplesArriveWholeOnceAndLeaveNoPartialSample)
{
    LogCapture log;
    prepareLarge();
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(startMatchedPeer(&taken));
    uint32_t first = 0;
    /* 67189: a last fragment of 1 octet (12 + 67189 = 50 x 1344 + 1) */
    for (const uint32_t length : {67189u, 1000003u}) {
        first += 1000;
        SCOPED_TRACE("length " + std::to_string(length));
        std::vector<uint32_t> fromPeer;
        ASSERT_NO_FATAL_FAILURE(burstFromPeer(length, first, 3, &taken, &fromPeer));
        /* what came late: a copy would follow the three */
        usleep(100000);
        takeArrived(&taken);
        fromPeer = fromPeerOf(taken, first);
        EXPECT_EQ(std::vector<uint32_t>({first, first + 1, first + 2}), fromPeer)
            << peer.text() << jixtest::LossyTransport_describe(udp);
    }
    const Reassembly held = reassembly();
    EXPECT_EQ(0, held.partialSamples);
    EXPECT_EQ(0, held.recordsInUse);
    EXPECT_EQ(0, held.nodesInUse);
    EXPECT_GE(held.tables, 1);
    EXPECT_GT(jixtest::LossyTransport_counts(udp).dropped, 0u);

    /* the peer leaves: its writer's table goes with its record */
    EXPECT_EQ(0, peer.wait(10s));
    EXPECT_TRUE(eventually([&] { return !hasPeerEndpoint(0x00000203); }, 10s)) << peerOidText();
    const Reassembly after = reassembly();
    EXPECT_EQ(held.tables - 1, after.tables) << "our own writer's stays";
    EXPECT_EQ(0, after.recordsInUse);
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_EQ(0, endCaptureDecoded());
}

/* A pairing of QoS on both sides: the peer's options, ours, and whether
 * samples cross each way (and the pair matches on the peer's side). */
struct QosCase {
    const char *name;
    std::vector<std::string> peerOptions;
    bool ourWriterReliable, ourReaderReliable;
    int32_t ourWriterDurability, ourReaderDurability;
    bool toPeer, fromPeer;
};

class InteropQosTest : public InteropDiscoveryTest,
                       public ::testing::WithParamInterface<QosCase> {};

/* Reliability and durability offered against requested, each way: a
 * best-effort reader takes a reliable writer's samples, a reliable
 * reader does not match a best-effort writer, a transient-local reader
 * does not match a volatile writer, a volatile reader matches a
 * transient-local writer. What does not match sends nothing either way
 * and the peer lists no match of it; what matches delivers. */
TEST_P(InteropQosTest, OfferedAgainstRequestedDecidesTheMatch)
{
    const QosCase &c = GetParam();
    LogCapture log;
    verboseOnRequest();
    peerOptions = c.peerOptions;
    ourWriterReliable = c.ourWriterReliable;
    ourReaderReliable = c.ourReaderReliable;
    ourWriterDurability = c.ourWriterDurability;
    ourReaderDurability = c.ourReaderDurability;
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    const std::string ours = hexPrefix(participant->guid);
    ASSERT_FALSE(peer.waitForPrefix("publication " + ours, 10s).empty()) << peer.text();
    ASSERT_FALSE(peer.waitForPrefix("subscription " + ours, 10s).empty()) << peer.text();
    ASSERT_TRUE(
        eventually([&] { return hasPeerEndpoint(0x00000203) && hasPeerEndpoint(0x00000304); }, 10s))
        << log.text();

    /* our writer to the peer's reader */
    bool toPeer = false;
    for (uint32_t value = 101; value < 106 && !toPeer; ++value) {
        ASSERT_NO_FATAL_FAILURE(writeOurs(value));
        toPeer =
            !peer.waitFor(
                     [&](const std::string &l) { return l == "sample " + std::to_string(value); },
                     c.toPeer ? 1000ms : 300ms)
                 .empty();
    }
    EXPECT_EQ(c.toPeer, toPeer) << peer.text();
    /* the peer's writer to our reader */
    std::vector<uint32_t> taken;
    bool fromPeer = false;
    for (uint32_t value = 1; value < 6 && !fromPeer; ++value) {
        ASSERT_TRUE(peer.send("write " + std::to_string(value)));
        fromPeer = eventually(
            [&] {
                takeArrived(&taken);
                for (uint32_t v : taken) {
                    if (v < 100) return true;
                }
                return false;
            },
            c.fromPeer ? 1000ms : 300ms);
    }
    EXPECT_EQ(c.fromPeer, fromPeer) << peer.text();

    ASSERT_TRUE(peer.send("matches"));
    const std::string writerMatches = peer.waitForPrefix("writer matches", 5s);
    const std::string readerMatches = peer.waitForPrefix("reader matches", 5s);
    EXPECT_EQ(c.fromPeer, writerMatches.find(ours + "00001004") != std::string::npos)
        << writerMatches;
    EXPECT_EQ(c.toPeer, readerMatches.find(ours + "00001003") != std::string::npos)
        << readerMatches;
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

INSTANTIATE_TEST_SUITE_P(
    Pairings, InteropQosTest,
    ::testing::Values(
        QosCase{"PeerReaderBestEffort", {"reader-best-effort"}, true, true, 0, 0, true, true},
        QosCase{"PeerWriterBestEffort", {"writer-best-effort"}, true, true, 0, 0, true, false},
        QosCase{"OurWriterBestEffort", {}, false, true, 0, 0, false, true},
        QosCase{"OurReaderBestEffort", {}, true, false, 0, 0, true, true},
        QosCase{
            "PeerReaderTransientLocal", {"reader-transient-local"}, true, true, 0, 0, false, true},
        QosCase{"OurReaderTransientLocal", {}, true, true, 0, 1, true, false},
        QosCase{"BothTransientLocal",
                {"reader-transient-local", "writer-transient-local"},
                true,
                true,
                1,
                1,
                true,
                true}),
    [](const ::testing::TestParamInfo<QosCase> &i) { return std::string(i.param.name); });

/* Transient-local late joiners each way: our writer's five samples,
 * written before the peer runs, reach the peer's reader once it joins;
 * the peer's five, written before it knows us, reach our reader. Each in
 * order, once. */
TEST_F(InteropDiscoveryTest, TransientLocalLateJoinersGetTheHistoryEachWay)
{
    LogCapture log;
    verboseOnRequest();
    keepAll = true;
    ourWriterDurability = ourReaderDurability = 1;
    peerOptions = {"writer-transient-local", "reader-transient-local"};
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    for (uint32_t v = 101; v <= 105; ++v) ASSERT_NO_FATAL_FAILURE(writeOurs(v));
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    ASSERT_TRUE(peer.send("burst 1 5"));
    ASSERT_FALSE(peer.waitForPrefix("burst written 5", 5s).empty()) << peer.text();

    EXPECT_FALSE(peer.waitForPrefix("sample 105", 10s).empty()) << peer.text();
    std::vector<uint32_t> taken;
    eventually(
        [&] {
            takeArrived(&taken);
            return std::count_if(taken.begin(), taken.end(), [](uint32_t v) { return v < 100; }) >=
                   5;
        },
        10s);
    usleep(300000);
    takeArrived(&taken);
    std::vector<uint32_t> fromPeer;
    for (uint32_t v : taken) {
        if (v < 100) fromPeer.push_back(v);
    }
    EXPECT_EQ(std::vector<uint32_t>({1, 2, 3, 4, 5}), fromPeer) << peer.text();
    std::vector<uint32_t> ofOurs;
    for (uint32_t v : peerSamples()) {
        if (v > 100) ofOurs.push_back(v);
    }
    EXPECT_EQ(std::vector<uint32_t>({101, 102, 103, 104, 105}), ofOurs) << peer.text();
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

/* The peer stops without a word (killed): once its 10 s lease passes our
 * side forgets it, its participant, writer and reader gone from our
 * tables; a new peer then matches afresh and samples cross both ways
 * again. */
TEST_F(InteropDiscoveryTest, APeerWhoseLeaseExpiresIsForgottenAndANewOneMatches)
{
    LogCapture log;
    verboseOnRequest();
    /* the participant's max_liveliness_loss_detection_period (1 s), as
     * the participant hands it to its service */
    service->maxLivelinessLossDetectionPeriod = {1, 0};
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    std::vector<uint32_t> taken;
    ASSERT_NO_FATAL_FAILURE(matchBothWays(&taken));
    const std::string first = peerPrefix;
    const auto stopped = std::chrono::steady_clock::now();
    peer.stop(SIGKILL);
    EXPECT_TRUE(eventually([&] { return peerEndpointOids().empty(); }, 20s))
        << "the stopped peer's endpoints are still here:" << peerOidText() << "\n"
        << log.text();
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, 9s) << "not before its 10 s lease";
    EXPECT_EQ(0, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(spdp, worker));

    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    ASSERT_NE(first, peerPrefix);
    taken.clear();
    ASSERT_NO_FATAL_FAILURE(matchBothWays(&taken));
    EXPECT_EQ(1, DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(spdp, worker));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

/* One keyed type of the peer, as our keyed test type: K (a long key, no
 * further octets, the key hash the key itself) or L (16 further key
 * octets, the key hash an MD5 digest); its instances' key hashes, as
 * computed apart from either side, for the keys the test uses. */
struct InteropKeyedCase {
    const char *name;
    bool md5;                  /* L, else K */
    const char *seven, *eight; /* the key hashes of keys 7 and 8 */
};

/* The peer's keyed type as our keyed test type: instances, their key
 * hashes and their lifecycle across. */
class InteropKeyedTest : public InteropDiscoveryTest,
                         public ::testing::WithParamInterface<InteropKeyedCase> {
protected:
    InteropKeyedTest()
    {
        peerOptions = {"keyed"};
        if (GetParam().md5) peerOptions.push_back("md5");
        serializeKeyWithDispose = GetParam().md5;
        writerOid = 0x1002u; /* the kinds with a key */
        readerOid = 0x1007u;
    }
    /* A sample of our type for key: with L's 16 further key octets. */
    static jixtest::KeyedTestSample sampleOf(int32_t key)
    {
        return jixtest::keyedTestSample(key, GetParam().md5 ? 16u : 0u);
    }
    void adjustTopicType(PRESTypePlugin *type) override
    {
        InteropDiscoveryTest::adjustTopicType(type);
        jixtest::KeyedTestType::reset();
        if (GetParam().md5) jixtest::KeyedTestType::maxKeySize() = 20;
        const PRESTypePlugin k = jixtest::KeyedTestType::plugin();
        type->getKeyKindFnc = k.getKeyKindFnc;
        /* the key our writer's disposals carry is a payload of its own,
         * with its encapsulation header, as the peer reads it (and the
         * header counts in the key's size) */
        type->serializeKeyFnc = [](PRESTypePluginEndpointData data, const void *sample,
                                   JIXCdrStream *stream, int withEncapsulation,
                                   uint16_t encapsulationId, int withKey, void *qos) -> int {
            if (withEncapsulation &&
                !JIXCdrStream_serializeEncapsulationHeader(stream, encapsulationId)) {
                return 0;
            }
            return jixtest::KeyedTestType::serializeKey(data, sample, stream, 0, encapsulationId,
                                                        withKey, qos);
        };
        type->deserializeKeyFnc = k.deserializeKeyFnc;
        type->getSerializedKeyMaxSizeFnc = [](PRESTypePluginEndpointData data,
                                              int withEncapsulation, uint16_t id,
                                              uint32_t alignment) -> uint32_t {
            return (withEncapsulation ? 4u : 0u) +
                   jixtest::KeyedTestType::getKeyMaxSize(data, 0, id, alignment);
        };
        type->getSerializedSampleSizeFnc = k.getSerializedSampleSizeFnc;
        type->instanceToKeyHashFnc = k.instanceToKeyHashFnc;
        type->createSampleFnc = k.createSampleFnc;
        type->destroySampleFnc = k.destroySampleFnc;
        type->getSampleFnc = k.getSampleFnc;
        type->returnSampleFnc = k.returnSampleFnc;
        type->serializedSampleToKeyHashFnc = k.serializedSampleToKeyHashFnc;
        type->deserializeFnc = k.deserializeFnc;
        type->serializeFnc = k.serializeFnc;
    }

    /* What our reader took: "<key> alive|disposed|nowriters valid|invalid"
     * each, as the peer prints its own. */
    void takeKeyed(std::vector<std::string> *taken)
    {
        for (;;) {
            jixtest::KeyedTestSample sample = jixtest::keyedTestSample(0);
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            ASSERT_EQ(1, PRESPsReader_takeNextSample(reinterpret_cast<PRESPsReader *>(userReader),
                                                     &count, &sample, &info, worker));
            if (count == 0) return;
            const char *state = info.instanceState == PRES_INSTANCE_STATE_ALIVE ? "alive"
                                : info.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED
                                    ? "disposed"
                                    : "nowriters";
            /* an instance's notice without data has no key fields here */
            taken->push_back((info.validData ? std::to_string(sample.key) : std::string("-")) +
                             " " + state + " " + (info.validData ? "valid" : "invalid"));
            takenHandles.push_back(handleText(info.instanceHandle.value));
        }
    }
    /* The 16 octets of a handle in hexadecimal. */
    static std::string handleText(const uint8_t *octets)
    {
        std::string text;
        char two[3];
        for (int i = 0; i < 16; ++i) {
            std::snprintf(two, sizeof two, "%02x", octets[i]);
            text += two;
        }
        return text;
    }
    /* The handle taken with the last sample whose line is line, or "". */
    std::string handleTakenWith(const std::vector<std::string> &taken, const std::string &line)
    {
        for (size_t i = taken.size(); i-- > 0;) {
            if (taken[i] == line && i < takenHandles.size()) return takenHandles[i];
        }
        return "";
    }
    /* Our reader's instance of key, through its lookup and its key. */
    std::string lookedUp(int32_t key, int32_t *keyBack)
    {
        const jixtest::KeyedTestSample holder = sampleOf(key);
        PRESInstanceHandle handle;
        PRESPsReader *reader = reinterpret_cast<PRESPsReader *>(userReader);
        PRESPsReader_lookupInstance(reader, &holder, &handle, worker);
        jixtest::KeyedTestSample back = jixtest::keyedTestSample(-2);
        int32_t reason = 0;
        *keyBack = PRESPsReader_getKey(reader, &reason, &back, &handle, worker) ? back.key : -2;
        return handleText(handle.keyHash);
    }
    std::vector<std::string> takenHandles; /* takeKeyed: one per line taken */
    bool tookFor(std::vector<std::string> *taken, const std::string &line)
    {
        return eventually(
            [&] {
                takeKeyed(taken);
                return std::find(taken->begin(), taken->end(), line) != taken->end();
            },
            5s);
    }
    bool peerPrinted(const std::string &line)
    {
        return !peer.waitFor([&](const std::string &l) { return l == "keyed " + line; }, 5s)
                    .empty();
    }
};

/* Keyed instances each way: a write, a dispose and an unregister of one
 * instance each side are seen on the other as alive with data, disposed
 * and without writers (no data), under the instance of the key the
 * sample carried. With L our writer's disposals carry the key, which the
 * peer needs to find an instance whose key hash is a digest. */
TEST_P(InteropKeyedTest, InstanceLifecycleCrossesBothWays)
{
    LogCapture log;
    verboseOnRequest();
    keepAll = true;
    ASSERT_NO_FATAL_FAILURE(enableParticipant());
    ASSERT_NO_FATAL_FAILURE(enableUserEndpoints());
    ASSERT_NO_FATAL_FAILURE(startPeer("T"));
    std::vector<std::string> taken;
    bool fromPeer = false;
    for (int attempt = 0; attempt < 10 && !fromPeer; ++attempt) {
        ASSERT_TRUE(peer.send("write 1"));
        fromPeer = eventually(
            [&] {
                takeKeyed(&taken);
                return !taken.empty();
            },
            1000ms);
    }
    ASSERT_TRUE(fromPeer) << peer.text();
    EXPECT_EQ("1 alive valid", taken.front());
    bool toPeer = false;
    for (int attempt = 0; attempt < 10 && !toPeer; ++attempt) {
        const jixtest::KeyedTestSample s = sampleOf(101);
        int32_t reason = 0;
        ASSERT_EQ(
            1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(userWriter), &reason, -1,
                                          nullptr, nullptr, &s, nullptr, worker));
        toPeer =
            !peer.waitFor([](const std::string &l) { return l.compare(0, 10, "keyed 101 ") == 0; },
                          1000ms)
                 .empty();
    }
    ASSERT_TRUE(toPeer) << peer.text();

    /* the peer's instances 7 and 8: the peer sends its writes without a
     * key hash and its dispose and unregister with the key alone, and each
     * names the instance its write made, under the key hash computed apart
     * (the key big-endian, zero-padded or digested), which our lookup
     * finds while the instance lives and whose key our reader gives back */
    const std::string seven = GetParam().seven;
    const std::string eight = GetParam().eight;
    int32_t keyBack = 0;
    ASSERT_TRUE(peer.send("write 7"));
    EXPECT_TRUE(tookFor(&taken, "7 alive valid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(seven, handleTakenWith(taken, "7 alive valid"));
    EXPECT_EQ(seven, lookedUp(7, &keyBack));
    EXPECT_EQ(7, keyBack);
    ASSERT_TRUE(peer.send("dispose 7"));
    EXPECT_TRUE(tookFor(&taken, "- disposed invalid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(seven, handleTakenWith(taken, "- disposed invalid"));
    EXPECT_EQ(seven, lookedUp(7, &keyBack));
    EXPECT_EQ(7, keyBack);
    ASSERT_TRUE(peer.send("write 8"));
    EXPECT_TRUE(tookFor(&taken, "8 alive valid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(eight, handleTakenWith(taken, "8 alive valid"));
    EXPECT_EQ(eight, lookedUp(8, &keyBack));
    EXPECT_EQ(8, keyBack);
    ASSERT_TRUE(peer.send("unregister 8"));
    EXPECT_TRUE(tookFor(&taken, "- nowriters invalid")) << ::testing::PrintToString(taken);
    EXPECT_EQ(eight, handleTakenWith(taken, "- nowriters invalid"));

    /* ours, 107 and 108 */
    PRESPsWriter *w = reinterpret_cast<PRESPsWriter *>(userWriter);
    int32_t reason = 0;
    jixtest::KeyedTestSample s = sampleOf(107);
    ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &s, nullptr, worker));
    EXPECT_TRUE(peerPrinted("107 alive valid")) << peer.text();
    ASSERT_EQ(1, PRESPsWriter_disposeInternal(w, &reason, nullptr, nullptr, &s, nullptr, worker))
        << reason;
    EXPECT_TRUE(peerPrinted("107 disposed invalid")) << peer.text();
    s = sampleOf(108);
    ASSERT_EQ(1, PRESPsWriter_writeInternal(w, &reason, -1, nullptr, nullptr, &s, nullptr, worker));
    EXPECT_TRUE(peerPrinted("108 alive valid")) << peer.text();
    ASSERT_EQ(1, PRESPsWriter_unregisterInstanceInternal(w, &reason, nullptr, &s, nullptr, nullptr,
                                                         worker))
        << reason;
    /* (an unregister carries the key hash alone, which the peer maps back
     * to its instance only when it is the key itself) */
    if (!GetParam().md5) {
        EXPECT_TRUE(peerPrinted("108 nowriters invalid")) << peer.text();
    }

    EXPECT_FALSE(log.contains("!EA")) << log.text();
    endCaptureDecoded();
}

INSTANTIATE_TEST_SUITE_P(
    Types, InteropKeyedTest,
    ::testing::Values(InteropKeyedCase{"K", false, "00000007000000000000000000000000",
                                       "00000008000000000000000000000000"},
                      InteropKeyedCase{"L", true, "d1224085d314dd62c6023cf9f8aef455",
                                       "1eb20451b512a95ba70fc26fe27a6b13"}),
    [](const ::testing::TestParamInfo<InteropKeyedCase> &info) {
        return std::string(info.param.name);
    });
