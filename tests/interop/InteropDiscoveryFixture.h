/* InteropDiscoveryFixture: interoperation with an independent
 * implementation run as a black box: our participant (the discovery
 * assembly with the simple participant and endpoint discovery plug-ins on
 * UDPv4 at 127.0.0.1, the peer's metatraffic port as its only initial
 * peer) and the peer program (InteropPeer, a child process configured for
 * the same domain, loopback only, no multicast, 127.0.0.1 as its peer).
 * The exchange is captured on the loopback interface into a pcap file and
 * checked with tshark; the helpers read the captured datagrams back.
 * JIX_INTEROP_RECORD=1 records the peer's participant announcement again;
 * JIX_INTEROP_VERBOSE=1 turns on the status logs of the layers on the way.
 * A test skips itself when the peer was not built (its packages were not
 * found at configure time) or the capture cannot run. Used by the
 * Interop*Test programs. Threads: the test's, plus the assembly's. */
#ifndef TESTS_INTEROP_INTEROPDISCOVERYFIXTURE_H
#define TESTS_INTEROP_INTEROPDISCOVERYFIXTURE_H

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
#include "presentation/TypePluginTestSupport.h"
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
#include <functional>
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

inline JIXNetioLocator loopback(uint32_t port)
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
        type->copySampleFnc = jixtest::copyPlainSample<uint32_t>;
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
        adjustWriterProperty(&writerProperty);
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
    /* Changes our writer's property before its creation. */
    virtual void adjustWriterProperty(PRESPsServiceWriterProperty *) {}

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

    /* The peer writes 1, then 2, ... (ten at the most, each given a
     * second) until what our reader took into taken has arrived(taken);
     * *arrivedThen whether it did. */
    void peerWritesUntil(std::vector<uint32_t> *taken,
                         const std::function<bool(const std::vector<uint32_t> &)> &arrived,
                         bool *arrivedThen)
    {
        *arrivedThen = false;
        for (uint32_t value = 1; value < 11 && !*arrivedThen; ++value) {
            ASSERT_TRUE(peer.send("write " + std::to_string(value)));
            *arrivedThen = eventually(
                [&] {
                    takeArrived(taken);
                    return arrived(*taken);
                },
                1000ms);
        }
    }

    /* Matching done both ways, as one sample each way that arrives shows
     * it (the peer's from 1, ours from 101); taken gets what our reader
     * took. */
    void matchBothWays(std::vector<uint32_t> *taken)
    {
        bool fromPeer = false;
        ASSERT_NO_FATAL_FAILURE(peerWritesUntil(
            taken, [](const std::vector<uint32_t> &t) { return !t.empty(); }, &fromPeer));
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

    /* Our reader's liveliness status (its counts left as they are). */
    PRESLivelinessChangedStatus readerLiveliness()
    {
        PRESLivelinessChangedStatus s = {};
        EXPECT_EQ(1, PRESPsReader_getLivelinessChangedStatus(
                         reinterpret_cast<PRESPsReader *>(userReader), &s, 0, worker));
        return s;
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

#endif
