/* TwoParticipantDiscoveryFixture: two participants in one process, each a
 * whole discovery assembly of its own (participant with its facade and
 * threads, publication service, plug-in manager, and the simple
 * participant discovery plug-in on UDPv4 127.0.0.1), each given the
 * other's metatraffic unicast locator as its one peer, domain broadcast
 * off. Each side's metatraffic unicast locator is 127.0.0.1 on a port of
 * its own, opened as the participant's enabling would; enabling runs the
 * manager's local participant slot, as the participant's enable does, and
 * starts the participant's remote participant purge.
 * Threads: the test's, plus both facades'. */
#ifndef TESTS_DISCOVERY_TWOPARTICIPANTDISCOVERYFIXTURE_H
#define TESTS_DISCOVERY_TWOPARTICIPANTDISCOVERYFIXTURE_H

#include "DiscoveryAssembly.h"

#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"
#include "discovery/SimpleParticipantDiscovery.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceLinkWriterFixture.h"
#include "presentation/RemoteParticipantPurge.h"
#include "presentation/TwoParticipantFixture.h"

#include "netio/NetioTestSupport.h"
#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace twodiscovery {

inline JIXNetioLocator loopbackAt(uint32_t port) { return locatorInfo(1, 127, 0, 0, 1, port).locator; }

inline JIXNtpTime millis(uint32_t ms)
{
    return {static_cast<int32_t>(ms / 1000), JIXNtpTime_fracFromNanosec((ms % 1000) * 1000000u)};
}

/* True once done() holds, polled every 10 ms for at most ms. */
inline bool within(uint32_t ms, const std::function<bool()> &done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (done()) return true;
        usleep(10000);
    } while (std::chrono::steady_clock::now() < end);
    return done();
}

/* Whether writers (remote writer GUIDs) hold the announcer of prefix. */
inline bool holdsAnnouncerOf(const std::vector<MIGRtpsGuid> &writers, const MIGRtpsGuid &prefix)
{
    for (const MIGRtpsGuid &g : writers) {
        if (g.hostId == prefix.hostId && g.appId == prefix.appId &&
            g.instanceId == prefix.instanceId && g.objectId == DISC_SPDP_ANNOUNCER_OID) {
            return true;
        }
    }
    return false;
}

/* One participant with its discovery. */
class Side : public DiscoveryAssembly {
public:
    explicit Side(const MIGRtpsGuid &guid) { participantGuid = guid; }
    void TestBody() override {}

    /* The assembly, its metatraffic locator on port and the plug-in with
     * peerPort as its peer (not enabled yet). */
    void up(uint32_t port, uint32_t peerPort)
    {
        SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        /* the participant's max_liveliness_loss_detection_period (1 s), as
         * the participant hands it to its service */
        service->maxLivelinessLossDetectionPeriod = {1, 0};
        PRESParticipantProperty q = PRESParticipantProperty_default();
        ASSERT_TRUE(PRESParticipant_getProperty(participant, &q, worker));
        own = locatorAt(port);
        q.metatrafficUnicastLocators.count = 1;
        q.metatrafficUnicastLocators.locators[0] = own;
        q.metatrafficMulticastLocators.count = multicast.kind != 0 ? 1 : 0;
        q.metatrafficMulticastLocators.locators[0] = multicast;
        /* user endpoints announcing no locators of their own are reached
         * there too */
        q.defaultUnicastLocators.count = 1;
        q.defaultUnicastLocators.locators[0] = own;
        q.defaultMulticastLocators.count = 0;
        q.participantLivelinessLeaseDuration = {2, 0};
        ASSERT_TRUE(PRESParticipant_storeImmutableProperty(participant, &q));
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        JIXNetioLocatorInfo info;
        COMMENDLocator_describeEntryport(&info, &own, nullptr);
        ASSERT_TRUE(facade->addEntryport(facade, &entryport, &info, worker));
        entryportOpen = true;
        if (multicast.kind != 0) {
            COMMENDLocator_describeEntryport(&info, &multicast, nullptr);
            ASSERT_TRUE(facade->addEntryport(facade, &multicastEntryport, &info, worker));
            multicastEntryportOpen = true;
        }
        __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);

        settings = DISCSimpleParticipantDiscoveryPluginProperty_default();
        settings.hostId = participant->guid.hostId;
        settings.appId = participant->guid.appId;
        settings.instanceId = participant->guid.instanceId;
        settings.participantLivelinessLeaseDuration = {2, 0};
        settings.participantLivelinessAssertPeriod = millis(500);
        settings.minInitialParticipantAnnouncementPeriod = millis(100);
        settings.maxInitialParticipantAnnouncementPeriod = millis(200);
        settings.initialParticipantAnnouncements = 3;
        settings.initialParticipantAnnouncementsOnEnable = 3;
        settings.remoteParticipantInitialCount = 2;
        settings.remoteParticipantMaxCount =
            remoteParticipantCapacity > 0 ? remoteParticipantCapacity : 8;
        settings.domainAnnouncementPeriod = domainAnnouncementPeriod;
        peer = multicast.kind != 0 ? multicast : locatorAt(peerPort);
        /* the builtin subscriber shares the participant's table area */
        spdp = DISCSimpleParticipantDiscoveryPlugin_new(participant, &peer, withoutPeer ? 0 : 1,
                                                         tableEA, publisherEA, &settings, 0,
                                                         manager, worker);
        ASSERT_NE(nullptr, spdp);
        if (withEndpointDiscovery) {
            DISCSimpleEndpointDiscoveryPluginProperty e = sedpProperty();
            if (remoteParticipantCapacity > 0) {
                /* room for a writer and a reader of every other participant */
                for (PRESPsServiceReaderProperty *d : {&e.publicationDetector, &e.subscriptionDetector}) {
                    d->resourceLimits.maxSamples = 4 * remoteParticipantCapacity;
                    d->resourceLimits.maxInstances = 4 * remoteParticipantCapacity;
                }
            }
            ASSERT_NE(nullptr, createSedp(e));
            ASSERT_NO_FATAL_FAILURE(makeTopicAndGroups());
            ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
        }
    }

    /* Set before up(): the simple endpoint discovery too, and the user
     * topic "A" of a one-value type with its two groups. */
    bool withEndpointDiscovery = false;

    /* Set before up() (kind 0: none): the participant's one metatraffic
     * multicast locator, received on too, and its one peer in place of
     * the other side's unicast locator. */
    JIXNetioLocator multicast = {};
    /* Set before up(): no peer at all (the side is found, and finds
     * others, only by a domain broadcast), and the domain announcement
     * period (0: none). */
    bool withoutPeer = false;
    JIXNtpTime domainAnnouncementPeriod = {0, 0};
    /* Set before up(): how many other participants the side keeps
     * (0: 8, and the endpoint detectors' defaults). */
    int32_t remoteParticipantCapacity = 0;

    /* Where the side receives on port: UDPv4 127.0.0.1, unless a side on
     * another transport (installed by its installTransports) says. */
    virtual JIXNetioLocator locatorAt(uint32_t port) { return loopbackAt(port); }
    /* Set before up(): this side sends through the capturing transport
     * (the lossy one, losing nothing), which writes every datagram it
     * sends into this pcap file; empty: plain UDPv4. */
    std::string capturePath;
    void installTransports() override
    {
        if (capturePath.empty()) {
            DiscoveryAssembly::installTransports();
            return;
        }
        jixtest::LossySettings capture;
        capture.pcapPath = capturePath;
        twoparticipants::installLossyUdp(configurator, &udp, capture, worker);
    }

    /* A reliable user writer or reader (by oid) on topic "A", created and
     * enabled, its group first. */
    PRESLocalEndpoint *makeEndpoint(uint32_t oid)
    {
        typedef int (*EnableGroupSlot)(PRESService *, int *, PRESGroup *, REDAWorker *);
        typedef int (*EnableEndpointSlot)(PRESService *, int *, PRESLocalEndpoint *, REDAWorker *);
        const bool writer = (oid & 0x3fu) == 0x03u;
        PRESGroup *group = writer ? publisher : subscriber;
        int reason = 0;
        EXPECT_EQ(1, reinterpret_cast<EnableGroupSlot>(service->base.enableGroup)(
                         &service->base, &reason, group, worker));
        PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
        w.reliability.kind = PRES_RELIABILITY_RELIABLE;
        PRESPsReliableWriterSettings &rs = w.protocol.reliable;
        rs.heartbeatPeriod = millis(100);
        rs.fastHeartbeatPeriod = rs.heartbeatPeriod;
        rs.lateJoinerHeartbeatPeriod = rs.heartbeatPeriod;
        rs.lowWatermark = 0;
        rs.highWatermark = 1;
        rs.virtualHeartbeatPeriod = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        rs.samplesPerVirtualHeartbeat = -1;
        rs.maxHeartbeatRetries = 10;
        rs.maxNackResponseDelay = {0, 0};
        PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
        r.reliability.kind = PRES_RELIABILITY_RELIABLE;
        r.readerResourceLimits.maxRemoteWritersPerSample = 5;
        if (adjustWriter) adjustWriter(&w);
        if (adjustReader) adjustReader(&r);
        const void *property = writer ? static_cast<const void *>(&w) : &r;
        PRESLocalEndpoint *e = PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, group, PRESTopic_getSelfWR(topic), &plugin, oid,
            property, nullptr, 0, worker);
        EXPECT_NE(nullptr, e);
        if (e == nullptr) return nullptr;
        if (writer && adjustWriterRecord) {
            REDACursor *c = nullptr;
            const REDAWeakReference self = reinterpret_cast<PRESPsWriter *>(e)->selfWR;
            auto *rw = static_cast<PRESPsServiceWriterRW *>(
                PRESTest_openRecord(service->writerCursor[0], &self, "pres psWriter", &c, worker));
            EXPECT_NE(nullptr, rw);
            if (rw != nullptr) adjustWriterRecord(rw);
            if (c != nullptr) REDACursor_finish(c);
        }
        EXPECT_EQ(1, reinterpret_cast<EnableEndpointSlot>(service->base.enableLocalEndpoint)(
                         &service->base, &reason, e, worker));
        return e;
    }

    /* Stops the publisher's topic-query thread, when a writer of
     * makeEndpoint started it, as the publisher's destruction does. */
    void stopTopicQueryThread()
    {
        if (publisher == nullptr) return;
        stopPublisherEventThread(service, reinterpret_cast<PRESPsWriterGroup *>(publisher)->selfWR,
                                 &PRESPsServiceWriterGroupRW::topicQueryThread, worker);
    }

    /* Set before makeEndpoint (empty: none): changes to the properties of
     * the writers and readers it makes. */
    std::function<void(PRESPsServiceWriterProperty *)> adjustWriter;
    std::function<void(PRESPsServiceReaderProperty *)> adjustReader;
    /* Set before makeEndpoint (empty: none): changes to a created writer's
     * record before it is enabled (what a property cannot carry). */
    std::function<void(PRESPsServiceWriterRW *)> adjustWriterRecord;

    /* Writes value with writer (a user writer of makeEndpoint). Returns:
     * true when written; else false with *reason the service's. */
    bool writeValue(PRESLocalEndpoint *writer, uint32_t value, int32_t *reason)
    {
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        *reason = 0;
        return PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(writer), reason, -1,
                                          nullptr, nullptr, &value, &params, worker) == 1;
    }

    /* Whether the local endpoint oid is matched, reliably and active, with
     * the remote endpoint remoteOid of prefix. */
    bool matchedWith(uint32_t oid, const MIGRtpsGuid &prefix, uint32_t remoteOid)
    {
        const bool writer = (oid & 0x3fu) == 0x03u;
        for (const linkwriter::Match &m :
             linkwriter::readMatches(writer ? service->writerReaderMatchCursor[0]
                                            : service->readerWriterMatchCursor[0],
                                     worker, oid)) {
            if (std::memcmp(&m.key.remoteGuid, &prefix, 12) == 0 &&
                m.key.remoteGuid.objectId == remoteOid &&
                m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE &&
                m.rw.serviceMask == PRES_PS_SERVICE_MATCH_RELIABLE) {
                return true;
            }
        }
        return false;
    }

    /* The values of the valid samples reader takes within ms (at least
     * one, or none once ms passed). */
    std::vector<uint32_t> takeValues(PRESLocalEndpoint *reader, uint32_t ms)
    {
        std::vector<uint32_t> taken;
        auto *r = reinterpret_cast<PRESPsReader *>(reader);
        within(ms, [&] {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t n = 0, ni = 0, why = 0;
            if (!PRESPsReader_take(r, &why, &samples, &n, &infos, &ni, -1, -1, -1, -1, worker)) {
                return false;
            }
            for (int32_t i = 0; i < n && i < ni; ++i) {
                if (infos[i]->validData) taken.push_back(*static_cast<const uint32_t *>(samples[i]));
            }
            if (n > 0 || ni > 0) PRESPsReader_finish(r, samples, n, infos, ni, 1, worker);
            return !taken.empty();
        });
        return taken;
    }

    /* What a participant builtin-topic sample says: its instance (the
     * key hash), state and, for valid data, the announced fields. */
    struct BuiltinParticipant {
        uint8_t instance[16];
        int32_t instanceState; /* 1 alive, 2 disposed, 4 no writers */
        bool validData;
        MIGRtpsGuid guid;
        JIXNtpTime leaseDuration;
        uint32_t builtinEndpointMask;
        int32_t domainId;
        uint16_t vendorId;
        uint16_t protocolVersion;
        PRESLocatorQosPolicy metatrafficUnicast;
        PRESLocatorQosPolicy metatrafficMulticast;
        PRESLocatorQosPolicy defaultUnicast;
    };

    /* Opens the participant builtin-topic reader: a reader of the
     * participant data type on a topic of its own ("DCPSParticipant"), in
     * a builtin reader group of its own on the participant's table area
     * (the manager adds its samples holding that area), enabled and
     * registered with the manager, which adds a sample (a copy of the
     * announcement) for every remote participant it reports and a
     * disposal for every one it removes. After up(), before enable(). */
    void openBuiltinParticipantReader()
    {
        const PRESPsReaderAddSampleTransform copy = [](void *sample, const void *data,
                                                       void *endpointData) {
            return DISCBuiltinTopicParticipantDataPlugin_copy(endpointData, sample, data);
        };
        openBuiltinReader("DCPSParticipant", "DISCParticipantParameter", 0x00ff01c7u,
                          DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, copy, &builtinTopic,
                          &builtinReader);
    }

    /* Opens the publication builtin-topic reader as
     * openBuiltinParticipantReader does the participant one: a reader of
     * the publication announcement type on "DCPSPublication", registered
     * with the manager, which adds a sample (the writer's GUIDs) for every
     * remote writer it reports and a disposal for every one it removes.
     * After up(). */
    void openBuiltinPublicationReader()
    {
        /* the tests read the samples' keys and states: only the GUIDs go
         * into the reader's sample */
        const PRESPsReaderAddSampleTransform copyKeys = [](void *sample, const void *data, void *) {
            auto *to = static_cast<DISCBuiltinTopicPublicationData *>(sample);
            const auto *from = static_cast<const DISCBuiltinTopicPublicationData *>(data);
            to->participantGuid = from->participantGuid;
            to->guid = from->guid;
            return 1;
        };
        openBuiltinReader("DCPSPublication", DISC_SEDP_PUBLICATION_TYPE_NAME, 0x00ff02c7u,
                          DISC_BUILTIN_TOPIC_KIND_PUBLICATION, copyKeys,
                          &builtinPublicationTopic, &builtinPublicationReader);
    }

    /* The builtin-topic reader of kind: the internal topic topicName of
     * typeName (in *topic), and a reader of it with object id oid in a
     * group of its own (in *reader), enabled and registered with the
     * manager, which adds samples to it through copy. */
    void openBuiltinReader(const char *topicName, const char *typeName, uint32_t oid,
                           uint32_t kind, PRESPsReaderAddSampleTransform copy, PRESTopic **topic,
                           PRESPsReader **reader)
    {
        typedef int (*EnableGroupSlot)(PRESService *, int *, PRESGroup *, REDAWorker *);
        int reason = 0;
        *topic = PRESParticipant_createTopic(participant, &reason, nullptr, topicName, typeName,
                                             PRES_TOPIC_KIND_INTERNAL, nullptr, nullptr, 0,
                                             worker);
        ASSERT_NE(nullptr, *topic) << reason;
        ASSERT_TRUE(PRESTopic_enable(*topic, &reason, worker));
        PRESGroup *group = PRESParticipant_createGroup(participant, &reason, nullptr, 0, 0xc9,
                                                       nullptr, nullptr, 0, tableEA, worker);
        ASSERT_NE(nullptr, group) << reason;
        ASSERT_EQ(1, reinterpret_cast<EnableGroupSlot>(service->base.enableGroup)(
                         &service->base, &reason, group, worker));
        PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
        r.groupNotNotified = 1;
        *reader = reinterpret_cast<PRESPsReader *>(PRESParticipant_createLocalEndpoint(
            participant, &reason, nullptr, group, *topic, oid, &r, nullptr, 0, worker));
        ASSERT_NE(nullptr, *reader) << reason;
        ASSERT_EQ(1, enableEndpoint(reinterpret_cast<PRESLocalEndpoint *>(*reader)));
        ASSERT_TRUE(DISCPluginManager_registerBuiltinTopic(manager, kind, *reader, copy, worker));
    }

    /* What the publication builtin-topic reader holds, taken: for each
     * sample its instance (the key hash), state and whether it has data. */
    struct BuiltinSample {
        uint8_t instance[16];
        int32_t instanceState; /* 1 alive, 2 disposed, 4 no writers */
        bool validData;
    };
    std::vector<BuiltinSample> takeBuiltinPublications()
    {
        std::vector<BuiltinSample> taken;
        takeEach(builtinPublicationReader, [&](const void *, const PRESLoanedSampleInfo &info) {
            BuiltinSample t = {};
            std::memcpy(t.instance, info.instanceHandle.value, sizeof t.instance);
            t.instanceState = info.instanceState;
            t.validData = info.validData != 0;
            taken.push_back(t);
        });
        return taken;
    }

    /* Takes what reader holds, handing each sample with its information
     * to each, and gives the loan back.
     * Returns: false where the take failed. */
    template <typename Each>
    bool takeEach(PRESPsReader *reader, Each &&each)
    {
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t n = 0, ni = 0, why = 0;
        if (!PRESPsReader_take(reader, &why, &samples, &n, &infos, &ni, -1, -1, -1, -1, worker)) {
            return false;
        }
        for (int32_t i = 0; i < n && i < ni; ++i) each(samples[i], *infos[i]);
        if (n > 0 || ni > 0) PRESPsReader_finish(reader, samples, n, infos, ni, 1, worker);
        return true;
    }

    /* Takes what the builtin-topic reader holds, waiting up to ms for at
     * least one sample (none once ms passed). */
    std::vector<BuiltinParticipant> takeBuiltinParticipants(uint32_t ms)
    {
        std::vector<BuiltinParticipant> taken;
        within(ms, [&] {
            const bool took = takeEach(builtinReader, [&](const void *sample,
                                                          const PRESLoanedSampleInfo &info) {
                BuiltinParticipant t = {};
                std::memcpy(t.instance, info.instanceHandle.value, sizeof t.instance);
                t.instanceState = info.instanceState;
                t.validData = info.validData != 0;
                const auto *d = static_cast<const DISCBuiltinTopicParticipantData *>(sample);
                if (t.validData && d != nullptr && d->parameter != nullptr) {
                    const DISCBuiltinTopicParticipantParameter &b = *d->parameter;
                    t.guid = d->guid;
                    t.leaseDuration = b.leaseDuration;
                    t.builtinEndpointMask = b.builtinEndpointMask;
                    t.domainId = b.domainId;
                    t.vendorId = b.vendorId;
                    t.protocolVersion = b.protocolVersion;
                    t.metatrafficUnicast = b.metatrafficUnicastLocator;
                    t.metatrafficMulticast = b.metatrafficMulticastLocator;
                    t.defaultUnicast = b.defaultUnicastLocator;
                }
                taken.push_back(t);
            });
            return took && !taken.empty();
        });
        return taken;
    }

    /* The key hash of guid's instance: its four words, most significant
     * octet first. */
    static void keyOf(const MIGRtpsGuid &guid, uint8_t key[16])
    {
        const uint32_t words[4] = {guid.hostId, guid.appId, guid.instanceId, guid.objectId};
        for (int i = 0; i < 16; ++i) {
            key[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
        }
    }

    /* Whether, within ms, the builtin-topic reader takes a sample of the
     * participant guid's instance in instanceState (what comes before is
     * passed over). */
    bool takesBuiltinStateOf(const MIGRtpsGuid &guid, int32_t instanceState, uint32_t ms)
    {
        uint8_t key[16];
        keyOf(guid, key);
        return within(ms, [&] {
            for (const BuiltinParticipant &t : takeBuiltinParticipants(0)) {
                if (std::memcmp(key, t.instance, sizeof key) == 0 &&
                    t.instanceState == instanceState) {
                    return true;
                }
            }
            return false;
        });
    }

    /* The participant's enable as discovery sees it: the manager's local
     * participant slot (the plug-in's slot 2), then the purge. */
    void enable()
    {
        ASSERT_TRUE(enableDiscovery());
        ASSERT_TRUE(PRESRemoteParticipantPurgeListener_start(
            participant->remoteParticipantPurgeListener, worker));
    }

    /* The manager's local participant slot alone. Returns: whether the
     * plug-in is enabled after it. */
    bool enableDiscovery()
    {
        PRESParticipantProperty q = PRESParticipantProperty_default();
        if (!PRESParticipant_getProperty(participant, &q, worker)) return false;
        DISCPluginManager_onAfterLocalParticipantEnabled(&manager->_localParticipantConfigListener,
                                                         &participant->guid, &q, worker);
        return spdp->enabled == 1;
    }

    /* The participant's property change as discovery sees it: the
     * manager's slot (the plug-in announces q once). */
    void change(const PRESParticipantProperty &q)
    {
        DISCPluginManager_onAfterLocalParticipantPropertyChanged(
            &manager->_localParticipantConfigListener, &participant->guid, &q, worker);
    }

    /* The participant's deletion as discovery sees it: the manager's slot
     * (the plug-in disposes its announcement and tears down). */
    void deleteParticipant()
    {
        DISCPluginManager_onBeforeLocalParticipantDeleted(&manager->_localParticipantConfigListener,
                                                          &participant->guid, worker);
        closeEntryport();
    }

    /* The participant stops announcing without leaving: its announcer
     * loses every destination (the peer removed, forced) and it hears
     * nothing more. */
    void silence()
    {
        ASSERT_TRUE(DISCSimpleParticipantDiscoveryPlugin_removeDestinations(spdp, &peer, 1, worker));
        closeEntryport();
    }

    void closeEntryport()
    {
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        if (multicastEntryportOpen) facade->removeEntryport(facade, &multicastEntryport, worker);
        multicastEntryportOpen = false;
        if (!entryportOpen) return;
        facade->removeEntryport(facade, &entryport, worker);
        entryportOpen = false;
    }

    /* Everything down; the plug-in record goes once the facade's threads
     * have stopped (the announcer's service reads its destination list). */
    void down()
    {
        closeEntryport();
        {
            LogCapture quiet; /* a type that was never registered */
            TearDown();
        }
        DISCSimpleParticipantDiscoveryPlugin_delete(spdp);
        spdp = nullptr;
    }

    /* The presentation participant's record of prefix: whether there is
     * one, and its metatraffic unicast locators. */
    bool knows(const MIGRtpsGuid &prefix, PRESLocatorQosPolicy *unicast = nullptr)
    {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker);
        if (c == nullptr) return false;
        const uint32_t key[3] = {prefix.hostId, prefix.appId, prefix.instanceId};
        bool found = false;
        if (REDACursor_gotoKeyEqual(c, nullptr, key)) {
            found = true;
            const auto *rw = static_cast<const PRESRemoteParticipantRW *>(
                REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw != nullptr) {
                if (unicast != nullptr) *unicast = rw->metatrafficUnicastLocators;
                REDACursor_finishReadWriteArea(c);
            }
        }
        REDACursor_finish(c);
        return found;
    }

    /* Whether the manager holds a record of the remote writer (writer) or
     * reader guid. */
    bool managerHolds(const MIGRtpsGuid &guid, bool writer)
    {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(
                writer ? manager->_remoteWriterCursor : manager->_remoteReaderCursor, &c, nullptr,
                worker)) {
            ADD_FAILURE() << "no cursor on the manager's remote endpoints";
            return false;
        }
        const bool found = REDACursor_gotoKeyEqual(c, nullptr, &guid) != 0;
        REDACursor_finish(c);
        return found;
    }

    /* The remote participants the plug-in asserted (the manager's table,
     * under the plug-in's cookie). */
    int32_t discovered()
    {
        return DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(spdp, worker);
    }

    /* The reference count of locator among the announcer's destinations. */
    int32_t destinationReferences(const JIXNetioLocator &locator)
    {
        int32_t count = -1, total = 0;
        EXPECT_TRUE(DISCSimpleParticipantDiscoveryPlugin_getDestinationCount(spdp, &locator, &count,
                                                                              &total, worker));
        return count;
    }

    /* Whether the service holds the remote announcer of prefix. */
    bool hasRemoteAnnouncer(const MIGRtpsGuid &prefix)
    {
        return holdsAnnouncerOf(guidsOf(service->remoteWriterCursor[0]), prefix);
    }

    void adjustTopicType(PRESTypePlugin *type) override { useValueType(type); }

    using DiscoveryAssembly::participant;
    using DiscoveryAssembly::worker;
    /* for a side driven from outside a test (the two-process child) */
    using DiscoveryAssembly::remoteEndpoints;
    /* for the builtin channels a test adds to a side */
    using DiscoveryAssembly::guidsOf;
    using PsServiceEndpointFixture::publisher;
    using PsServiceEndpointFixture::publisherEA;
    using PsServiceEndpointFixture::subscriberEA;
    using PsServiceParticipantFixture::service;
    using PsServiceParticipantFixture::settleEvents;
    /* A worker of the participant's factory, for a thread of the test's. */
    REDAWorker *createWorker(const char *name)
    {
        return REDAWorkerFactory_createWorker(factory, name);
    }
    void destroyWorker(REDAWorker *w) { REDAWorkerFactory_destroyWorker(factory, w); }
    DISCSimpleParticipantDiscoveryPluginProperty settings;
    DISCSimpleParticipantDiscoveryPlugin *spdp = nullptr;
    JIXNetioLocator own = {};
    JIXNetioLocator peer = {};
    /* openBuiltinParticipantReader's (NULL until opened) */
    PRESTopic *builtinTopic = nullptr;
    PRESPsReader *builtinReader = nullptr;
    /* openBuiltinPublicationReader's (NULL until opened) */
    PRESTopic *builtinPublicationTopic = nullptr;
    PRESPsReader *builtinPublicationReader = nullptr;

private:
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    bool entryportOpen = false;
    REDAWeakReference multicastEntryport = REDA_WEAK_REFERENCE_INVALID;
    bool multicastEntryportOpen = false;
};

/* The builtin participant samples self received of participant guid:
 * at least one, alive, of guid's instance (its GUID as the key hash), the
 * newest as the participant announced itself: its GUID, the lease of
 * 2 s, self's domain, this vendor and protocol 2.1, the participant and
 * endpoint discovery endpoints, locator as its one metatraffic and
 * default unicast locator, and multicast as its metatraffic multicast
 * locator (NULL: none). */
inline void expectBuiltinSampleOf(Side *self, const MIGRtpsGuid &guid,
                                  const JIXNetioLocator &locator,
                                  const JIXNetioLocator *multicast)
{
    uint8_t key[16];
    Side::keyOf(guid, key);
    const std::vector<Side::BuiltinParticipant> taken = self->takeBuiltinParticipants(2000);
    const Side::BuiltinParticipant *newest = nullptr;
    for (const Side::BuiltinParticipant &t : taken) {
        EXPECT_EQ(0, std::memcmp(key, t.instance, sizeof key)) << "only the other participant";
        EXPECT_EQ(1, t.instanceState) << "alive";
        if (t.validData) newest = &t;
    }
    ASSERT_NE(nullptr, newest) << taken.size() << " samples";
    EXPECT_EQ(0, std::memcmp(&guid, &newest->guid, sizeof guid));
    EXPECT_EQ(2, newest->leaseDuration.sec);
    EXPECT_EQ(0u, newest->leaseDuration.frac);
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_getDomainId(self->spdp->handle), newest->domainId);
    EXPECT_EQ(MIG_RTPS_VENDOR_ID, newest->vendorId);
    EXPECT_EQ(0x0201, newest->protocolVersion);
    const uint32_t endpoints = DISC_SPDP_BUILTIN_ENDPOINTS | DISC_SEDP_BIT_PUBLICATION_ANNOUNCER |
                               DISC_SEDP_BIT_PUBLICATION_DETECTOR |
                               DISC_SEDP_BIT_SUBSCRIPTION_ANNOUNCER |
                               DISC_SEDP_BIT_SUBSCRIPTION_DETECTOR;
    EXPECT_EQ(endpoints, newest->builtinEndpointMask & endpoints) << std::hex
                                                                  << newest->builtinEndpointMask;
    for (const PRESLocatorQosPolicy *l : {&newest->metatrafficUnicast, &newest->defaultUnicast}) {
        ASSERT_EQ(1, l->count);
        EXPECT_EQ(0, std::memcmp(&locator, &l->locators[0], sizeof locator));
    }
    ASSERT_EQ(multicast != nullptr ? 1 : 0, newest->metatrafficMulticast.count);
    if (multicast != nullptr) {
        EXPECT_EQ(0, std::memcmp(multicast, &newest->metatrafficMulticast.locators[0],
                                 sizeof *multicast));
    }
}

/* The GUID prefix of s's participant (object id 0). */
inline MIGRtpsGuid prefixOf(const Side *s)
{
    return {s->participant->guid.hostId, s->participant->guid.appId,
            s->participant->guid.instanceId, 0};
}

/* Two sides, up (not enabled) in SetUp, down in TearDown. */
class TwoParticipantDiscoveryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const uint32_t portA = jixtest::allocateUdpPort();
        const uint32_t portB = jixtest::allocateUdpPort();
        a = makeSide({0x7f0000a1, 0x71, 0x81, 0x1c1});
        b = makeSide({0x7f0000b2, 0x72, 0x82, 0x1c1});
        a->withEndpointDiscovery = b->withEndpointDiscovery = withEndpointDiscovery;
        a->capturePath = capturePaths[0];
        b->capturePath = capturePaths[1];
        a->up(portA, portB);
        ASSERT_FALSE(HasFatalFailure());
        b->up(portB, portA);
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override
    {
        for (Side *s : {b, a}) {
            if (s != nullptr) s->down();
            delete s;
        }
        a = b = nullptr;
        DISCBuiltinTopicParticipantDataPlugin_delete();
    }

    /* Both enabled, and each has found the other within ms. */
    bool bothFound(uint32_t ms)
    {
        return within(ms, [&] {
            return a->knows(prefixOf(b)) && b->knows(prefixOf(a)) && a->discovered() == 1 &&
                   b->discovered() == 1;
        });
    }

    /* Makes the side of guid (not up yet); a derived fixture's sides may
     * be of a class of its own. */
    virtual Side *makeSide(const MIGRtpsGuid &guid) { return new Side(guid); }

    /* Set before SetUp: both sides with endpoint discovery. */
    bool withEndpointDiscovery = false;
    /* Set before SetUp: the capture files of a and b (empty: none). */
    std::string capturePaths[2];
    Side *a = nullptr;
    Side *b = nullptr;
};

}  // namespace twodiscovery

#endif
