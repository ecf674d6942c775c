/* SimpleParticipantDiscoveryTestSupport: the fixtures of the simple
 * participant discovery tests, on a real participant, publication
 * service and plug-in manager: the plug-in created in it
 * (SimpleParticipantDiscoveryTest), the announcements captured from their
 * send times (SimpleParticipantAnnouncementTest), and announcements of
 * other participants built with the participant plug-in and sent in RTPS
 * messages to the participant's own port on 127.0.0.1
 * (SimpleParticipantDetectionTest). Threads: the test's, beside the
 * facade's. Included by one test program each (file-local helpers). */
#ifndef TESTS_DISCOVERY_SIMPLEPARTICIPANTDISCOVERYTESTSUPPORT_H
#define TESTS_DISCOVERY_SIMPLEPARTICIPANTDISCOVERYTESTSUPPORT_H

#include "discovery/SimpleParticipantDiscovery.h"

#include "AllocationCount.h"
#include "DiscoveryAssembly.h"
#include "TwoParticipantDiscoveryFixture.h"

#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscLog.h"
#include "discovery/PluginManager.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsServiceEndpointFixture.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/RemoteParticipantAssert.h"
#include "reliability/LocalEndpoint.h"

#include "datastruct/WorkerAreaSupport.h"
#include "netio/NetioTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/PcapWriter.h"
#include "support/TimedSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <unistd.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

inline JIXNetioLocator loopbackAt(uint8_t last, uint32_t port)
{
    return locatorInfo(1, 127, 0, 0, last, port).locator;
}

class SimpleParticipantDiscoveryTest : public DiscoveryAssembly {
protected:
    void SetUp() override
    {
        DiscoveryAssembly::SetUp();
        if (HasFatalFailure()) return;
        settings = DISCSimpleParticipantDiscoveryPluginProperty_default();
        settings.hostId = participant->guid.hostId;
        settings.appId = participant->guid.appId;
        settings.instanceId = participant->guid.instanceId;
        settings.participantLivelinessLeaseDuration = {2, 0};
        settings.participantLivelinessAssertPeriod = {0, 0x80000000u};
        settings.remoteParticipantInitialCount = 3;
        settings.remoteParticipantMaxCount = 9;
        DISCSimpleParticipantDiscoveryPluginProperty_sizeClientEndpoints(&settings);
    }

    /* The plug-in record goes last: the manager's shutdown calls its
     * slots and, until the facade's threads stop, the detector's
     * callbacks and the announcer's service read it. */
    void TearDown() override
    {
        {
            LogCapture quiet; /* a type that was never registered */
            DiscoveryAssembly::TearDown();
        }
        DISCSimpleParticipantDiscoveryPlugin_delete(plugin);
        plugin = nullptr;
        DISCSimpleParticipantDiscoveryPlugin_finalizePlugins();
    }

    /* What a creation left in the participant: the endpoint and group
     * records (their destruction is not built), the topic and the type. */
    void clearParticipant()
    {
        /* the endpoints of each topic: the participant topic's, the state
         * writer's and the proxy reader's */
        int32_t endpoints[3] = {0, 0, 0};
        const auto count = [&](uint32_t oid) {
            ++endpoints[oid == DISC_SPDP_STATE_WRITER_OID ? 1
                                                          : oid == DISC_SPDP_PROXY_READER_OID ? 2 : 0];
        };
        removeRecords(service->writerCursor[0], [&](void *rw) {
            auto *w = static_cast<PRESPsServiceWriterRW *>(rw);
            PRESPsServiceWriterQos_finalize(&w->qos);
            count(w->writer.guid.objectId);
        });
        removeRecords(service->readerCursor[0], [&](void *rw) {
            auto *r = static_cast<PRESPsServiceReaderRW *>(rw);
            JIXOsapiHeap_freeArray(r->created.queryConditionSlots);
            r->created.queryConditionSlots = nullptr; /* not again by the finalizer */
            count(r->reader.guid.objectId);
        });
        removeRecords(service->writerGroupCursor[0], [&](void *rw) {
            PRESPsService_releaseWriterGroupRW(service, static_cast<PRESPsServiceWriterGroupRW *>(rw),
                                               worker);
        });
        removeRecords(service->readerGroupCursor[0], [&](void *rw) {
            PRESPsService_releaseReaderGroupRW(service, static_cast<PRESPsServiceReaderGroupRW *>(rw),
                                               worker);
        });
        const char *const topics[3] = {"DISCParticipant", "DISCParticipantState",
                                       "DISCParticipantProxy"};
        for (int i = 0; i < 3; ++i) {
            PRESTopic *t = PRESParticipant_lookupTopic(participant, topics[i], worker);
            if (t == nullptr) continue;
            /* the records went without their destruction: their count too */
            EXPECT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(
                participant, PRESTopic_getSelfWR(t), -endpoints[i], worker));
            EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
        }
        LogCapture quiet; /* a type that was never registered */
        PRESParticipant_unregisterAllTypes(participant, nullptr, worker);
    }

    void makeManager()
    {
        DISCPluginManagerProperty p = DISCPluginManagerProperty_default();
        p.hostId = participant->guid.hostId;
        p.appId = participant->guid.appId;
        p.instanceId = participant->guid.instanceId;
        manager = DISCPluginManager_new(participant, database, tableEA, topicSemaphoreEA, &p, worker);
    }

    DISCSimpleParticipantDiscoveryPlugin *create(std::vector<JIXNetioLocator> peers = {},
                                                 int zvd = 0)
    {
        return DISCSimpleParticipantDiscoveryPlugin_new(
            participant, peers.data(), static_cast<int32_t>(peers.size()),
            detectorGroupEA != nullptr ? detectorGroupEA : subscriberEA, publisherEA, &settings,
            zvd, manager, worker);
    }

    /* Brings the participant back to where a creation starts: the
     * manager shut down and deleted, then the plug-in (the manager's
     * shutdown calls its slots), what the creation left in the
     * participant cleared, the database cleaned (the records given back
     * are reclaimed, so no table grows from one creation to the next) and
     * a fresh manager made. */
    void freshCreationState()
    {
        EXPECT_TRUE(DISCPluginManager_shutdown(manager, worker));
        EXPECT_TRUE(DISCPluginManager_delete(manager, worker));
        manager = nullptr;
        DISCSimpleParticipantDiscoveryPlugin_delete(plugin);
        plugin = nullptr;
        clearParticipant();
        EXPECT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
        makeManager();
    }

    /* Returns: the allocations a complete creation with peers (zvd: with
     * the client endpoints) makes from the fresh state, or -1 when the
     * state could not be made again. */
    int creationAllocations(const std::vector<JIXNetioLocator> &peers, int zvd)
    {
        return jixtest::allocationsOf(
            [&] {
                LogCapture quiet; /* the failed creation logs */
                plugin = create(peers, zvd);
            },
            [&] {
                freshCreationState();
                return manager != nullptr;
            });
    }

    /* Sweeps the creation with peers (zvd: with the client endpoints):
     * each failed run returns NULL, logs, leaves the worker's areas as it
     * found them and no registration with the manager, whose next event
     * (the local participant changing, sent after each run) would read the
     * listener table in the freed record; the complete run is registered.
     * Every step starts from the fresh state, after a first complete
     * creation made what the participant's first use makes once, so that
     * every run makes the same allocations: the sweep's steps are checked
     * against the allocations of a complete creation, before the sweep and
     * after it. Returns: the allocations of the sweep's complete run. */
    int sweepCreation(const char *what, const std::vector<JIXNetioLocator> &peers, int zvd)
    {
        plugin = create(peers, zvd);
        EXPECT_NE(nullptr, plugin) << what;
        freshCreationState();
        if (manager == nullptr) {
            ADD_FAILURE() << what << ": no manager";
            return -1;
        }
        const int counted = creationAllocations(peers, zvd);
        jixtest::AllocationFailureSweep sweep(what, 100000, jixtest::SweptThreads::Calling);
        while (manager != nullptr && sweep.next()) {
            LogCapture log;
            jixtest::AreaEntries held(worker);
            sweep.arm();
            plugin = create(peers, zvd);
            const bool complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << what << " step " << sweep.step() << ": " << held.now();
            if (complete) {
                EXPECT_NE(nullptr, plugin) << what << ": " << log.text();
                EXPECT_EQ(1, DISCPluginManager_getPdpCount(manager)) << what << ": " << log.text();
            } else {
                EXPECT_EQ(nullptr, plugin) << what << " step " << sweep.step();
                EXPECT_FALSE(log.text().empty()) << what << " step " << sweep.step();
                EXPECT_EQ(0, DISCPluginManager_getPdpCount(manager))
                    << what << " step " << sweep.step() << ": " << log.text();
            }
            DISCPluginManager_onAfterLocalParticipantPropertyChanged(
                &manager->_localParticipantConfigListener, &participant->guid,
                &participant->property, worker);
            freshCreationState();
        }
        EXPECT_NE(nullptr, manager) << what << " step " << sweep.step() << ": no manager";
        EXPECT_EQ(counted, sweep.allocations())
            << what << ": the steps failed every allocation of a complete creation";
        EXPECT_EQ(creationAllocations(peers, zvd), sweep.allocations())
            << what << ": and of one after the sweep";
        return sweep.allocations();
    }
    /* The reader group's area when not the fixture's subscriber area: the
     * participant's table area, as the builtin subscriber shares it, so the
     * detector's callback may report to the manager. */
    REDAExclusiveArea *detectorGroupEA = nullptr;

    /* The records of the service's table with object id oid, through look. */
    template <typename RW, typename Look>
    bool find(REDACursorPerWorker *slot, uint32_t oid, Look look)
    {
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        if (c == nullptr) return false;
        bool found = false;
        REDACursor_gotoTopFnc(c);
        while (!found && REDACursor_gotoNextFnc(c)) {
            const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(c));
            if (key->endpointOid != oid) continue;
            const auto *rw = static_cast<const RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw == nullptr) continue;
            look(*rw);
            REDACursor_finishReadWriteArea(c);
            found = true;
        }
        REDACursor_finish(c);
        return found;
    }

    int32_t references(const JIXNetioLocator &l, int32_t *total)
    {
        int32_t count = -1;
        EXPECT_TRUE(DISCSimpleParticipantDiscoveryPlugin_getDestinationCount(plugin, &l, &count,
                                                                              total, worker));
        return count;
    }

    DISCSimpleParticipantDiscoveryPluginProperty settings;
    DISCSimpleParticipantDiscoveryPlugin *plugin = nullptr;
};

/* ------------------------------------------------------------------------
 * The announcements from captured send times */

using jixtest::TimedSocket;
using Datagrams = std::vector<TimedSocket::Datagram>;

inline JIXNtpTime millis(uint32_t ms)
{
    return {static_cast<int32_t>(ms / 1000), JIXNtpTime_fracFromNanosec((ms % 1000) * 1000000u)};
}

inline uint16_t read16(const std::string &o, size_t at, bool le)
{
    const auto b = [&](size_t i) { return static_cast<uint16_t>(static_cast<uint8_t>(o[at + i])); };
    return le ? static_cast<uint16_t>(b(0) | b(1) << 8) : static_cast<uint16_t>(b(0) << 8 | b(1));
}

/* The serialized payloads (encapsulation header first) of the DATA
 * submessages of an RTPS message (or of the extended "RTPX" form the
 * domain broadcast goes in), and when asked the writer object id of
 * each; every length is checked against what remains. */
inline std::vector<std::string> dataPayloads(const std::string &o,
                                      std::vector<uint32_t> *writerOids = nullptr)
{
    std::vector<std::string> payloads;
    if (o.size() < 20 || (o.compare(0, 4, "RTPS") != 0 && o.compare(0, 4, "RTPX") != 0)) {
        return payloads;
    }
    size_t at = 20;
    while (at + 4 <= o.size()) {
        const uint8_t id = static_cast<uint8_t>(o[at]);
        const uint8_t flags = static_cast<uint8_t>(o[at + 1]);
        const bool le = (flags & 1) != 0;
        const size_t length = read16(o, at + 2, le);
        const size_t body = at + 4;
        if (body + length > o.size()) break;
        if (id == 0x15 && length >= 20) {
            const size_t toQos = read16(o, body + 2, le);
            size_t payload = body + 4 + toQos;
            if ((flags & 0x02) != 0) {
                /* skip the inline QoS list up to its sentinel */
                while (payload + 4 <= body + length && read16(o, payload, le) != 1) {
                    payload += 4 + read16(o, payload + 2, le);
                }
                payload += 4;
            }
            if (payload <= body + length) {
                payloads.push_back(o.substr(payload, body + length - payload));
                if (writerOids != nullptr) {
                    uint32_t oid = 0;
                    for (size_t i = 0; i < 4; ++i) {
                        oid = oid << 8 | static_cast<uint8_t>(o[body + 8 + i]);
                    }
                    writerOids->push_back(oid);
                }
            }
        }
        if (length == 0) break; /* the last submessage */
        at = body + length;
    }
    return payloads;
}

/* The datagrams of got that carry an announcement. */
inline Datagrams announcements(const Datagrams &got)
{
    Datagrams kept;
    for (const TimedSocket::Datagram &d : got) {
        if (!dataPayloads(d.octets).empty()) kept.push_back(d);
    }
    return kept;
}

class SimpleParticipantAnnouncementTest : public SimpleParticipantDiscoveryTest {
protected:
    void SetUp() override
    {
        SimpleParticipantDiscoveryTest::SetUp();
        settings.minInitialParticipantAnnouncementPeriod = millis(60);
        settings.maxInitialParticipantAnnouncementPeriod = millis(120);
        settings.participantLivelinessAssertPeriod = millis(500);
        settings.initialParticipantAnnouncementsOnEnable = 3;
        settings.initialParticipantAnnouncements = 2;
        head.parameter = &body;
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&head);
    }

    /* Runs slot 2 as the manager does when the participant is enabled. */
    void enablePlugin()
    {
        head.guid = plugin->ownGuid;
        body.builtinEndpointMask = DISC_SPDP_BUILTIN_ENDPOINTS;
        enabledAt = jixtest::SteadyClock::now();
        plugin->listener.onAfterLocalParticipantEnabled(&plugin->listener, plugin->handle, &head,
                                                        nullptr, worker);
    }

    DISCBuiltinTopicParticipantData head = {};
    DISCBuiltinTopicParticipantParameter body;
    jixtest::SteadyClock::time_point enabledAt;
};

/* ------------------------------------------------------------------------
 * Detection: announcements of other participants built with the
 * participant plug-in, sent in RTPS messages to the detector's own
 * locator on 127.0.0.1 */

inline void put32be(std::string &o, uint32_t v)
{
    for (int i = 3; i >= 0; --i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void put32le(std::string &o, uint32_t v)
{
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void put16le(std::string &o, uint16_t v)
{
    o.push_back(static_cast<char>(v & 0xff));
    o.push_back(static_cast<char>(v >> 8));
}

/* One RTPS message from prefix's announcer to the detectors: a DATA of
 * sequence number sn with payload (an encapsulated announcement), or,
 * without payload, a disposal of the participant (key hash and status
 * info inline). With sender, the message is sender's (a discovery server
 * relaying prefix's announcement through its writer writerOid). */
inline std::string announcementMessage(const MIGRtpsGuid &prefix, uint32_t sn, const std::string &payload,
                                uint32_t readerOid = DISC_SPDP_DETECTOR_OID,
                                uint32_t writerOid = DISC_SPDP_ANNOUNCER_OID,
                                const MIGRtpsGuid *sender = nullptr)
{
    std::string m = "RTPS";
    m += std::string("\x02\x01\x01\x01", 4);
    const MIGRtpsGuid &from = sender != nullptr ? *sender : prefix;
    put32be(m, from.hostId);
    put32be(m, from.appId);
    put32be(m, from.instanceId);
    std::string body;
    put16le(body, 0);  /* extra flags */
    put16le(body, 16); /* octets to inline QoS */
    put32be(body, readerOid);
    put32be(body, writerOid);
    put32le(body, 0);
    put32le(body, sn);
    uint8_t flags = 0x01;
    if (payload.empty()) {
        flags |= 0x02;
        put16le(body, 0x0070); /* the key hash: the GUID in network order */
        put16le(body, 16);
        put32be(body, prefix.hostId);
        put32be(body, prefix.appId);
        put32be(body, prefix.instanceId);
        put32be(body, 0x000001c1);
        put16le(body, 0x0071); /* status info: disposed */
        put16le(body, 4);
        put32be(body, 1);
        put16le(body, 1); /* sentinel */
        put16le(body, 0);
    } else {
        flags |= 0x04;
        body += payload;
    }
    m.push_back(0x15);
    m.push_back(static_cast<char>(flags));
    put16le(m, static_cast<uint16_t>(body.size()));
    return m + body;
}

/* The status lines (the debug texts) captured so far, joined. */
inline std::string debugText(const LogCapture &log)
{
    std::string text;
    for (const std::string &line : log.debugLines()) text += line;
    return text;
}

class SimpleParticipantDetectionTest : public SimpleParticipantAnnouncementTest {
protected:
    /* The participant's metatraffic unicast locator, which the detector
     * receives on: 127.0.0.1 on a port of its own. */
    void SetUp() override
    {
        SimpleParticipantAnnouncementTest::SetUp();
        if (HasFatalFailure()) return;
        detectorGroupEA = tableEA;
        PRESParticipantProperty q = PRESParticipantProperty_default();
        ASSERT_TRUE(PRESParticipant_getProperty(participant, &q, worker));
        const JIXNetioLocator l = loopbackAt(1, jixtest::allocateUdpPort());
        q.metatrafficUnicastLocators.count = 1;
        q.metatrafficUnicastLocators.locators[0] = l;
        ASSERT_TRUE(PRESParticipant_storeImmutableProperty(participant, &q));
        /* the port the participant's enabling would open */
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        JIXNetioLocatorInfo info;
        COMMENDLocator_describeEntryport(&info, &l, nullptr);
        ASSERT_TRUE(facade->addEntryport(facade, &entryport, &info, worker));
        entryportOpen = true;
        __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    }
    void TearDown() override
    {
        if (entryportOpen) {
            COMMENDFacade *facade = PRESParticipant_getFacade(participant);
            facade->removeEntryport(facade, &entryport, worker);
        }
        SimpleParticipantAnnouncementTest::TearDown();
    }
    /* Creates and enables the plug-in and finds the detector's port and
     * the domain. */
    void start(LogCapture &log)
    {
        plugin = create();
        ASSERT_NE(nullptr, plugin);
        enablePlugin();
        ASSERT_EQ(1, plugin->enabled) << log.text();
        port = detectorPort();
        ASSERT_NE(0u, port);
        domain = DISCParticipantDiscoveryPlugin_getDomainId(plugin->handle);
    }
    uint32_t port = 0;
    int32_t domain = 0;
    const MIGRtpsGuid other_ = {0x0a0b0c0d, 2, 3, 0};
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    bool entryportOpen = false;

    /* The encapsulated announcement of participant prefix of domain,
     * whose metatraffic unicast locator is 127.0.0.1:port, with lease as
     * its liveliness lease. */
    std::string announcementOf(const MIGRtpsGuid &prefix, int32_t domain, uint32_t port,
                               uint16_t vendor = MIG_RTPS_VENDOR_ID,
                               uint32_t endpoints = DISC_SPDP_BUILTIN_ENDPOINTS,
                               JIXNtpTime lease = {2, 0})
    {
        DISCBuiltinTopicParticipantData h = {};
        DISCBuiltinTopicParticipantParameter b;
        h.parameter = &b;
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&h);
        h.guid = {prefix.hostId, prefix.appId, prefix.instanceId, 0x000001c1};
        b.builtinEndpointMask = endpoints;
        b.leaseDuration = lease;
        b.vendorId = vendor; /* the domain is a parameter of this vendor's */
        b.domainId = domain;
        b.metatrafficUnicastLocator.count = 1;
        b.metatrafficUnicastLocator.locators[0] = loopbackAt(1, port);
        std::vector<char> bytes(2048, 0);
        JIXCdrStream st;
        JIXCdrStream_init(&st);
        JIXCdrStream_attachBuffer(&st, bytes.data(), static_cast<int>(bytes.size()));
        st.endian = JIX_CDR_LITTLE_ENDIAN;
        st.swapBytes = st.endian != st.hostEndian;
        st.zeroPadding = 1;
        EXPECT_EQ(1, DISCBuiltinTopicParticipantDataPlugin_serialize(
                         nullptr, &h, &st, 1, JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE, 1, nullptr));
        return std::string(bytes.data(),
                           static_cast<size_t>(JIXCdrStream_getCurrentPositionOffset(&st)));
    }

    /* The detector's receive port (its first unicast locator). */
    uint32_t detectorPort()
    {
        uint32_t port = 0;
        find<PRESPsServiceReaderRW>(service->readerCursor[0], DISC_SPDP_DETECTOR_OID,
                                    [&](const PRESPsServiceReaderRW &rw) {
                                        const auto &sp = rw.enabled.serviceProperty;
                                        if (sp.unicastLocatorCount > 0) port = sp.unicastLocators[0].port;
                                    });
        return port;
    }

    bool hasRemoteAnnouncer(const MIGRtpsGuid &prefix)
    {
        return twodiscovery::holdsAnnouncerOf(guidsOf(service->remoteWriterCursor[0]), prefix);
    }

    /* Waits up to 1 s until the participants under cookie 0 are count
     * and the announcer of prefix is there or not as announcer says. */
    bool settles(int32_t count, const MIGRtpsGuid &prefix, bool announcer)
    {
        const auto end = jixtest::SteadyClock::now() + std::chrono::seconds(1);
        do {
            if (DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(plugin, worker) ==
                    count &&
                hasRemoteAnnouncer(prefix) == announcer) {
                return true;
            }
            usleep(10000);
        } while (jixtest::SteadyClock::now() < end);
        return false;
    }
};

/* The endpoint bits a discovery server announces. */
constexpr uint32_t kServerEndpoints = DISC_SPDP_BUILTIN_ENDPOINTS | DISC_SPDP_SERVER_BITS;

}  // namespace

#endif
