/* TwoParticipantEndpointDiscoveryFixture: two participants in one process,
 * each a discovery assembly of its own (participant and service on UDPv4
 * 127.0.0.1, plug-in manager, simple endpoint discovery) with distinct
 * GUID prefixes, that learn each other's endpoints over the wire.
 * Participant discovery is a small test plug-in on each side: its enable
 * slot keeps the local participant data it is handed, and the fixture
 * asserts those octets into the other side through that side's plug-in
 * handle; from there on the endpoint discovery does the rest. The lossy
 * variant runs both sides over the seeded lossy transport, each capturing
 * what it sends. Used by the two-participant endpoint discovery tests.
 * Threads: the test's, plus each side's event and receive threads. */
#ifndef TESTS_DISCOVERY_TWOPARTICIPANTENDPOINTDISCOVERYFIXTURE_H
#define TESTS_DISCOVERY_TWOPARTICIPANTENDPOINTDISCOVERYFIXTURE_H
#include "AllocationCount.h"
#include "DiscoveryAssembly.h"

#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscLog.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantLifecycle.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServicePartition.h"
#include "presentation/PsServicePropertyAccess.h"
#include "presentation/PsServiceSelfAssertion.h"
#include "writer_history/WriterHistoryMemory.h"

#include "cdr/TypeCodeTestSupport.h"
#include "presentation/PsServiceLinkWriterFixture.h"
#include "presentation/TwoParticipantFixture.h"
#include "support/Hex.h"
#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"
#include "support/PcapWriter.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

/* The access check of the authenticating sides' services. */
PRESPsServiceRemoteEndpointAccess allowEveryEndpoint = {
    [](PRESPsServiceRemoteEndpointAccess *, PRESParticipant *, const MIGRtpsGuid *, const void *,
       REDAWorker *) { return 1; }};

using linkwriter::Match;
using linkwriter::readMatches;

constexpr uint32_t kWriterOid = 0x80000003u;
constexpr uint32_t kReaderOid = 0x80000004u;

class Side;

/* The test participant discovery plug-in: slot 2 keeps the octets of the
 * local participant data; every other slot does nothing. */
Side *sideOf(DISCParticipantDiscoveryPlugin *h)
{
    return static_cast<Side *>(DISCParticipantDiscoveryPlugin_getUserData(h));
}
void keepLocalParticipant(const DISCParticipantDiscoveryListener *, DISCParticipantDiscoveryPlugin *h,
                          const DISCBuiltinTopicParticipantData *data, void *, REDAWorker *);
void noInformation(const DISCParticipantDiscoveryListener *, DISCParticipantDiscoveryPlugin *,
                   uint32_t *bits, void *, REDAWorker *)
{
    *bits = 0;
}
void noRemote(const DISCParticipantDiscoveryListener *, DISCParticipantDiscoveryPlugin *,
              const DISCBuiltinTopicParticipantData *, const DISCParticipantOrigin *, void *,
              REDAWorker *)
{
}
void noLocal(const DISCParticipantDiscoveryListener *, DISCParticipantDiscoveryPlugin *,
             const DISCBuiltinTopicParticipantData *, void *, REDAWorker *)
{
}
void noGuid(const DISCParticipantDiscoveryListener *, DISCParticipantDiscoveryPlugin *,
            const MIGRtpsGuid *, void *, REDAWorker *)
{
}
int sameCookies(const void *, const DISCCookieValue *l, const DISCCookieValue *r)
{
    return std::memcmp(l, r, sizeof *l);
}
const DISCParticipantDiscoveryListener kTestPdp = {
    sameCookies, noInformation, keepLocalParticipant, noRemote, noLocal, nullptr, noGuid,
    nullptr,     noGuid,        nullptr};

/* One participant with its discovery, receiving on one port of its own
 * (metatraffic and user traffic alike). */
class Side : public DiscoveryAssembly {
public:
    explicit Side(const MIGRtpsGuid &prefix) { participantGuid = prefix; }
    void TestBody() override {}

    /* The seeded lossy transport (capturing into its pcap path) in place
     * of plain UDPv4, when set before up(). */
    bool lossyTransport = false;
    jixtest::LossySettings lossy;
    void installTransports() override
    {
        if (!lossyTransport) {
            DiscoveryAssembly::installTransports();
            return;
        }
        twoparticipants::installLossyUdp(configurator, &udp, lossy, worker);
    }

    /* Set before up(): the participant authenticates (letting peers in
     * without a token), so the endpoint discovery makes its secure
     * endpoints too. */
    bool authenticates = false;
    /* Set before up(): the announcers purge released instances once
     * acknowledged (an autopurge delay of zero for unregistered
     * instances), as the discovery configuration's default asks. */
    bool purgeReleasedAnnouncements = false;
    /* With purgeReleasedAnnouncements: the detectors keep their own
     * (finite) instance limits. */
    bool limitedDetectors = false;
    /* The announced security attribute word of the user writers and
     * readers made. */
    uint64_t writerSecurityWord = 0;
    uint64_t readerSecurityWord = 0;

    void up()
    {
        DiscoveryAssembly::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        port = jixtest::allocateUdpPort();
        endpointPort = jixtest::allocateUdpPort();
        const JIXNetioLocator l = linkwriter::socketLocator(port);
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        for (int i = 0; i < 2; ++i) {
            const JIXNetioLocator at = linkwriter::socketLocator(i == 0 ? port : endpointPort);
            JIXNetioLocatorInfo info;
            COMMENDLocator_describeEntryport(&info, &at, nullptr);
            ASSERT_TRUE(facade->addEntryport(facade, &entryports[i], &info, worker));
            ++entryportsOpen;
        }
        uint8_t pdpProperty[DISC_PLUGIN_PROPERTY_SIZE] = {};
        pdp = DISCPluginManager_registerParticipantDiscoveryPlugin(manager, &kTestPdp, pdpProperty,
                                                                   worker);
        ASSERT_NE(nullptr, pdp);
        DISCParticipantDiscoveryPlugin_setUserData(pdp, this);
        const DISCCookieValue value = {{1, 0, 0, 0, 0, 0, 0, 0}};
        ASSERT_TRUE(DISCParticipantDiscoveryPlugin_assertCookie(pdp, nullptr, &cookie, &value,
                                                                worker));
        /* The endpoint discovery is made with authentication on; the
         * participant's own enabling has no security plug-ins to ask for
         * its trusted state, so it is enabled without, and authenticates
         * from then on. */
        participant->property.securityEnabled = authenticates ? 1 : 0;
        participant->security.unauthenticatedParticipantsAllowed = authenticates ? 1 : 0;
        DISCSimpleEndpointDiscoveryPluginProperty sp = sedpProperty();
        if (purgeReleasedAnnouncements) {
            const JIXNtpTime atOnce = {0, 0};
            sp.publicationAnnouncer.writerDataLifecycle.autopurgeUnregisteredInstancesDelay =
                atOnce;
            sp.subscriptionAnnouncer.writerDataLifecycle.autopurgeUnregisteredInstancesDelay =
                atOnce;
            /* the plain endpoints' small instance limits, which the tests
             * reach: the announcers' always, the detectors' when asked
             * (else they keep the instances of the disposed endpoints
             * they heard of without a limit) */
            sp.publicationAnnouncer.resourceLimits =
                PRESPsServiceWriterProperty_getDefault()->resourceLimits;
            sp.subscriptionAnnouncer.resourceLimits = sp.publicationAnnouncer.resourceLimits;
            for (PRESPsServiceReaderProperty *d :
                 {&sp.publicationDetector, &sp.subscriptionDetector}) {
                if (!limitedDetectors) break;
                d->resourceLimits = PRESPsServiceReaderProperty_getDefault()->resourceLimits;
            }
        }
        if (announcedTypeObjectLimit) {
            sp.typeObjectMaxSerializedLength = *announcedTypeObjectLimit;
        }
        ASSERT_NE(nullptr, createSedp(sp));
        participant->property.securityEnabled = 0;
        ASSERT_NO_FATAL_FAILURE(makeTopicAndGroups());
        ASSERT_NO_FATAL_FAILURE(describeTopicAndGroups());
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
        PRESLocatorQosPolicy locators = {};
        PRESParticipantProperty current = PRESParticipantProperty_default();
        ASSERT_TRUE(PRESParticipant_getProperty(participant, &current, worker));
        locators = current.metatrafficUnicastLocators;
        locators.count = 1;
        locators.locators[0] = l;
        ASSERT_TRUE(PRESParticipant_enable(participant, nullptr, &locators, &locators, nullptr,
                                           nullptr, worker));
        ASSERT_TRUE(PRESParticipant_postEnable(participant, worker));
        /* the participant's threads read the word from now on: it is
         * written only when it changes, so a pair without authentication
         * (the allocation sweeps' among them) writes nothing they read */
        if (authenticates) participant->property.securityEnabled = 1;
        /* no security plug-ins to ask: the peers' user endpoints are let in
         * without the participant's access control */
        if (authenticates) service->remoteEndpointAccess = &allowEveryEndpoint;
        ASSERT_TRUE(sedp->_enabled);
        ASSERT_FALSE(kept.empty()) << "the test plug-in's enable slot was not called";
    }

    void down()
    {
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        for (int i = 0; i < entryportsOpen; ++i) {
            facade->removeEntryport(facade, &entryports[i], worker);
        }
        entryportsOpen = 0;
        if (participant != nullptr && participant->property.securityEnabled != 0) {
            participant->property.securityEnabled = 0;
        }
        DiscoveryAssembly::TearDown();
    }

    /* The other side's kept octets read back into data (its parameter
     * body). */
    static void readParticipantOf(const Side &other, DISCBuiltinTopicParticipantData *data,
                                  DISCBuiltinTopicParticipantParameter *body)
    {
        std::memset(body, 0, sizeof *body);
        *data = DISCBuiltinTopicParticipantData{};
        data->parameter = body;
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(data);
        ASSERT_EQ(1, DISCBuiltinTopicParticipantDataPlugin_deserializeFromCdrBufferBigEndian(
                         data, other.kept.data(), static_cast<uint32_t>(other.kept.size())));
    }

    /* Reads the other side's kept octets back and asserts them through
     * this side's plug-in handle, as an announcement heard. */
    void assertParticipantOf(const Side &other)
    {
        DISCBuiltinTopicParticipantParameter body;
        DISCBuiltinTopicParticipantData data;
        ASSERT_NO_FATAL_FAILURE(readParticipantOf(other, &data, &body));
        ASSERT_EQ(other.participant->guid.hostId, data.guid.hostId);
        /* the local data carries where the other side receives */
        ASSERT_EQ(1, body.metatrafficUnicastLocator.count);
        EXPECT_EQ(other.port, body.metatrafficUnicastLocator.locators[0].port);
        ASSERT_EQ(1, body.defaultUnicastLocator.count);
        EXPECT_EQ(other.port, body.defaultUnicastLocator.locators[0].port);
        DISCSourceInfo source = {};
        source.sourceGuid = data.guid;
        DISCParticipantOrigin origin = {};
        origin.kind = 2;
        origin.announced = 1;
        int reason = 0;
        int32_t notAccepted = 0;
        ASSERT_EQ(1, DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                         pdp, &reason, &notAccepted, &data, &source, &cookie, &origin, worker))
            << reason;
        ASSERT_EQ(0, notAccepted);
    }

    /* Hands the other side's participant data, with an identity token,
     * to this side's endpoint discovery, as for a peer that announced
     * one: its secure announcers and detectors are asserted here too. */
    void assertSecureEndpointsOf(const Side &other)
    {
        DISCBuiltinTopicParticipantParameter body;
        DISCBuiltinTopicParticipantData data;
        ASSERT_NO_FATAL_FAILURE(readParticipantOf(other, &data, &body));
        static char classId[] = "stub identity";
        body.identityToken.class_id = classId;
        DISCParticipantOrigin origin = {};
        origin.kind = 2;
        origin.announced = 1;
        ASSERT_EQ(1, sedp->_listener.onAfterRemoteParticipantEnabled(
                         &sedp->_listener, sedp->_handle, &data, &origin, nullptr, worker));
        body.identityToken.class_id = nullptr;
    }

    /* What a test gives the side before up(): the topic's topic data, the
     * group data and partition (names joined by commas) of the publisher
     * and the subscriber the side then makes in place of the fixture's,
     * and its user endpoints' user data and entity name (empty: none). */
    std::string topicData, groupData, partition, userData, entityName;
    /* Set before the endpoints are made: what a test changes in the user
     * writer's (reader's) property beyond the members above. */
    std::function<void(PRESPsServiceWriterProperty *)> adjustWriter;
    std::function<void(PRESPsServiceReaderProperty *)> adjustReader;
    /* Set before up(): the presentation of the publisher and subscriber
     * the side then makes in place of the fixture's. */
    std::optional<PRESPsPresentationQos> groupPresentation;

    /* What the service keeps of the remote endpoint guid (a writer or a
     * reader) that its announcement describes; present false while there
     * is no record (or its partition moved while it was read). */
    struct Described {
        bool present = false;
        std::string userData, groupData, topicData, partition, name, roleName;
    };
    Described describedRemote(const MIGRtpsGuid &guid, bool writer)
    {
        Described d;
        REDAWeakReference partitionRef = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *c = PRESTest_startCursor(
            writer ? service->remoteWriterCursor[0] : service->remoteReaderCursor[0], "r", worker);
        if (c == nullptr) return d;
        auto text = [](const PRESSequenceOctet &s) {
            return s.octets == nullptr
                       ? std::string()
                       : std::string(reinterpret_cast<const char *>(s.octets), s.length);
        };
        auto named = [](const char *s) { return s == nullptr ? std::string() : std::string(s); };
        if (REDACursor_gotoKeyEqual(c, nullptr, &guid)) {
            const void *ro = REDACursor_getReadOnlyAreaFnc(c);
            const void *rw = REDACursor_modifyReadWriteArea(c, nullptr);
            auto keep = [&](const auto &record, const PRESEntityNameQosPolicy &n) {
                d.present = true;
                d.userData = text(record.userDataQosPolicy);
                d.groupData = text(record.groupDataQosPolicy);
                d.topicData = text(record.topicDataQosPolicy);
                d.name = named(n.name);
                d.roleName = named(n.roleName);
                partitionRef = record.partitionRef;
            };
            if (ro != nullptr && rw != nullptr && writer) {
                keep(*static_cast<const PRESPsServiceRemoteWriterRW *>(rw),
                     static_cast<const PRESPsServiceRemoteWriterRO *>(ro)->publicationName);
            } else if (ro != nullptr && rw != nullptr) {
                keep(*static_cast<const PRESPsServiceRemoteReaderRW *>(rw),
                     static_cast<const PRESPsServiceRemoteReaderRO *>(ro)->subscriptionName);
            }
            if (rw != nullptr) REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        /* the names, read once the record is left (the partition table is
         * not opened under it): an assertion in between may have moved
         * the record to another partition, which leaves d not present */
        char names[128] = {};
        PRESPartitionQosPolicy policy = {sizeof names, 0, names};
        if (d.present &&
            !PRESPsService_copyPartitionToProperty(service, &policy, &partitionRef, worker)) {
            d.present = false;
        }
        d.partition.assign(names, policy.length);
        return d;
    }

    /* The endpoint property members a side's user endpoints announce of
     * their own. */
    template <class Property>
    void describeEndpoint(Property *p)
    {
        if (!userData.empty()) {
            p->userData = {static_cast<uint32_t>(userData.size()),
                           static_cast<uint32_t>(userData.size()),
                           reinterpret_cast<uint8_t *>(userData.data())};
        }
        if (!entityName.empty()) p->entityName = {entityName.data(), nullptr};
    }

    /* Serialization of the user type: one 32-bit value; described by
     * typeCode when a test gave one before up() (the participant then
     * stores its TypeObject with the type). */
    void adjustTopicType(PRESTypePlugin *type) override
    {
        useValueType(type);
        if (typeCode) type->typeCode = typeCode.get();
    }
    TcTestPtr typeCode;
    /* room for the in-memory form of a structure's TypeObject */
    void adjustParticipantProperty(PRESParticipantProperty *p) override
    {
        if (typeCode) p->typeObjectMaxDeserializedLength = 1 << 16;
    }
    /* Set before up(): the largest TypeObject the endpoint discovery
     * announces (unset: the assembly's). */
    std::optional<int32_t> announcedTypeObjectLimit;
    /* Set before up(): the type consistency kind of the user readers
     * made (unset: the property's default). */
    std::optional<int32_t> typeConsistencyKind;

    /* The reliable user writer's property, of ownership strength
     * strength; repairs at a pace a test waits for. */
    static PRESPsServiceWriterProperty writerProperty(int32_t strength)
    {
        PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
        w.reliability.kind = PRES_RELIABILITY_RELIABLE;
        w.ownershipStrength = strength;
        PRESPsReliableWriterSettings &rs = w.protocol.reliable;
        rs.heartbeatPeriod = {0, JIXNtpTime_fracFromNanosec(100000000)};
        rs.fastHeartbeatPeriod = rs.heartbeatPeriod;
        rs.lateJoinerHeartbeatPeriod = rs.heartbeatPeriod;
        rs.lowWatermark = 0;
        rs.highWatermark = 1;
        rs.virtualHeartbeatPeriod = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        rs.samplesPerVirtualHeartbeat = -1;
        rs.maxHeartbeatRetries = 10;
        rs.maxNackResponseDelay = {0, 0};
        return w;
    }

    /* The reliable user reader's property, announcing the side's
     * endpoint port as its own unicast locator; separation its time-based
     * filter's minimum separation. */
    PRESPsServiceReaderProperty readerProperty(JIXNtpTime separation = {0, 0}) const
    {
        PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
        r.reliability.kind = PRES_RELIABILITY_RELIABLE;
        r.readerResourceLimits.maxRemoteWritersPerSample = 5;
        r.minimumSeparation = separation;
        if (typeConsistencyKind) r.typeConsistency.kind = *typeConsistencyKind;
        r.unicastLocators.derived = 0;
        r.unicastLocators.locators.count = 1;
        r.unicastLocators.locators.locators[0] = linkwriter::socketLocator(endpointPort);
        return r;
    }

    /* The serial of the manager's record of the remote writer guid, or
     * -1 while there is none. */
    int32_t remoteWriterSerial(const MIGRtpsGuid &guid) { return remoteSerial(guid, true); }
    /* The same of the manager's remote writer (writer) or reader record. */
    int32_t remoteSerial(const MIGRtpsGuid &guid, bool writer)
    {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(
                writer ? manager->_remoteWriterCursor : manager->_remoteReaderCursor, &c, nullptr,
                worker)) {
            return -1;
        }
        /* under the record's area: the manager's receive threads write
         * the record as the test polls it */
        int32_t serial = -1;
        if (REDACursor_gotoKeyEqual(c, nullptr, &guid)) {
            const auto *rw = static_cast<const DISCRemoteEndpointRW *>(
                REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw != nullptr) {
                serial = rw->serialNumber;
                REDACursor_finishReadWriteArea(c);
            }
        }
        REDACursor_finish(c);
        return serial;
    }

    /* Hands the service's record of the remote endpoint guid (a
     * PRESPsServiceRemoteWriterRW or PRESPsServiceRemoteReaderRW) to f,
     * when there is one. */
    template <class RW, class F>
    void withRemote(const MIGRtpsGuid &guid, F f)
    {
        const bool writer = std::is_same<RW, PRESPsServiceRemoteWriterRW>::value;
        REDACursor *c = PRESTest_startCursor(
            writer ? service->remoteWriterCursor[0] : service->remoteReaderCursor[0], "r", worker);
        if (c == nullptr) return;
        if (REDACursor_gotoKeyEqual(c, nullptr, &guid)) {
            auto *rw = static_cast<const RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw != nullptr) {
                f(*rw);
                REDACursor_finishReadWriteArea(c);
            }
        }
        REDACursor_finish(c);
    }
    template <class F>
    void withRemoteWriter(const MIGRtpsGuid &guid, F f)
    {
        withRemote<PRESPsServiceRemoteWriterRW>(guid, f);
    }

    /* A reliable user endpoint of oid on topic "A", created and enabled
     * (its group first). */
    PRESLocalEndpoint *makeEndpoint(uint32_t oid)
    {
        PRESLocalEndpoint *e = createEndpoint(oid);
        if (e == nullptr) return nullptr;
        EXPECT_EQ(1, enableEndpoint(e));
        /* the enable (with the announcement it writes) leaves every area
         * it entered: a table area this worker still held would stop the
         * receive and event threads (they may hold it a moment themselves) */
        EXPECT_NE(worker, REDAExclusiveArea_getOwner(tableEA));
        return e;
    }

    /* makeEndpoint's endpoint, its group enabled, the endpoint not yet. */
    PRESLocalEndpoint *createEndpoint(uint32_t oid)
    {
        typedef int (*EnableGroupSlot)(PRESService *, int *, PRESGroup *, REDAWorker *);
        const bool writer = (oid & 0x3fu) == 0x03u;
        PRESGroup *group = writer ? publisher : subscriber;
        int reason = 0;
        EXPECT_EQ(1, reinterpret_cast<EnableGroupSlot>(service->base.enableGroup)(
                         &service->base, &reason, group, worker));
        PRESPsServiceWriterProperty w = writerProperty(1);
        w.securityAttributes.words[0] = writerSecurityWord;
        PRESPsServiceReaderProperty r = readerProperty();
        r.securityAttributes.words[0] = readerSecurityWord;
        describeEndpoint(&w);
        describeEndpoint(&r);
        if (adjustWriter) adjustWriter(&w);
        if (adjustReader) adjustReader(&r);
        /* each endpoint announces a unicast locator of its own, where the
         * side also receives */
        PRESLocatorDerivableQosPolicy &own = w.unicastLocators;
        own.derived = 0;
        own.locators.count = 1;
        own.locators.locators[0] = linkwriter::socketLocator(endpointPort);
        const void *property = writer ? static_cast<const void *>(&w) : &r;
        PRESLocalEndpoint *e = PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, group, PRESTopic_getSelfWR(topic), &plugin, oid,
            property, nullptr, 0, worker);
        EXPECT_NE(nullptr, e);
        return e;
    }

    /* Returns: the result of the service's enable slot for e. */
    int enableEndpoint(PRESLocalEndpoint *e)
    {
        typedef int (*EnableEndpointSlot)(PRESService *, int *, PRESLocalEndpoint *, REDAWorker *);
        int reason = 0;
        return reinterpret_cast<EnableEndpointSlot>(service->base.enableLocalEndpoint)(
            &service->base, &reason, e, worker);
    }

    /* A user endpoint of oid on topic "A" as makeEndpoint makes it, but
     * left unenabled (never announced). */
    PRESLocalEndpoint *makeUnenabledEndpoint(uint32_t oid)
    {
        const bool writer = (oid & 0x3fu) == 0x03u;
        const PRESPsServiceWriterProperty w = writerProperty(1);
        const PRESPsServiceReaderProperty r = readerProperty();
        PRESLocalEndpoint *e = PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, writer ? publisher : subscriber,
            PRESTopic_getSelfWR(topic), &plugin, oid, writer ? static_cast<const void *>(&w) : &r,
            nullptr, 0, worker);
        EXPECT_NE(nullptr, e);
        return e;
    }

    /* The match records of the local endpoint oid (writer or reader). */
    std::vector<Match> matchesOf(uint32_t oid)
    {
        const bool writer = (oid & 0x3fu) == 0x03u || (oid & 0x3fu) == 0x02u;
        return readMatches(writer ? service->writerReaderMatchCursor[0]
                                  : service->readerWriterMatchCursor[0],
                           worker, oid);
    }

    bool hasRemote(const MIGRtpsGuid &prefix, uint32_t oid)
    {
        for (const MIGRtpsGuid &g : remoteEndpoints()) {
            if (g.hostId == prefix.hostId && g.appId == prefix.appId &&
                g.instanceId == prefix.instanceId && g.objectId == oid) {
                return true;
            }
        }
        return false;
    }

    using DiscoveryAssembly::lastSn;
    using DiscoveryAssembly::remoteEndpoints;
    using DiscoveryAssembly::sedp;
    using PsServiceEndpointFixture::publisher;
    using PsServiceEndpointFixture::subscriber;
    using PsServiceEndpointFixture::topic;
    using PsServiceParticipantFixture::participant;
    using PsServiceParticipantFixture::service;
    using PsServiceParticipantFixture::settleEvents;
    using PsServiceParticipantFixture::tableEA;
    using PsServiceParticipantFixture::worker;

    std::vector<char> kept;
    DISCParticipantDiscoveryPlugin *pdp = nullptr;
    DISCCookieHandle cookie = {};
    uint32_t port = 0;         /* the participant's (metatraffic and default) */
    uint32_t endpointPort = 0; /* the user endpoints' own */

private:
    /* The topic data, group data and partition a test gave, set on the
     * topic and on groups made for them. */
    void describeTopicAndGroups()
    {
        if (!topicData.empty()) {
            PRESTopicProperty t = {};
            ASSERT_TRUE(PRESTopic_getProperty(topic, &t, worker));
            t.topicData = {static_cast<uint32_t>(topicData.size()),
                           static_cast<uint32_t>(topicData.size()),
                           reinterpret_cast<uint8_t *>(topicData.data())};
            int reason = 0;
            ASSERT_TRUE(PRESTopic_setProperty(topic, &reason, &t, worker)) << reason;
        }
        if (groupData.empty() && partition.empty() && !groupPresentation) return;
        PRESPsServiceGroupProperty g = *PRESPsServiceGroupProperty_getDefault();
        if (groupPresentation) g.presentation = *groupPresentation;
        g.groupData = {static_cast<uint32_t>(groupData.size()),
                       static_cast<uint32_t>(groupData.size()),
                       reinterpret_cast<uint8_t *>(groupData.data())};
        g.partition = {static_cast<uint32_t>(partition.size() + 1),
                       static_cast<uint32_t>(partition.size()), partition.data()};
        publisher = PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x08, &g, nullptr,
                                              0, publisherEA, worker);
        subscriber = PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x09, &g, nullptr,
                                               0, subscriberEA, worker);
        ASSERT_NE(nullptr, publisher);
        ASSERT_NE(nullptr, subscriber);
    }

    REDAWeakReference entryports[2] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    int entryportsOpen = 0;
};

void keepLocalParticipant(const DISCParticipantDiscoveryListener *, DISCParticipantDiscoveryPlugin *h,
                          const DISCBuiltinTopicParticipantData *data, void *, REDAWorker *)
{
    Side *side = sideOf(h);
    if (side == nullptr || data == nullptr || data->parameter == nullptr) return;
    uint32_t length = 0;
    if (!DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(nullptr, &length, &data->guid,
                                                                    data->parameter, 0)) {
        return;
    }
    side->kept.assign(length, 0);
    if (!DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
            side->kept.data(), &length, &data->guid, data->parameter, 0)) {
        side->kept.clear();
        return;
    }
    side->kept.resize(length);
}

template <class Predicate>
bool within(std::chrono::milliseconds limit, Predicate p)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/* The error lines of discovery's contexts in text. */
std::string discoveryErrors(const std::string &text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.compare(0, 4, "DISC") == 0 && line.find(":!") != std::string::npos) {
            out += line + "\n";
        }
        at = end + 1;
    }
    return out;
}

/* Discovery's remote-entity lines (discovered, disposed, unregistered)
 * printed while it lives. */
struct RemoteLines {
    const int saved = DISCLog_g_instrumentationMask;
    RemoteLines() { DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE; }
    ~RemoteLines() { DISCLog_g_instrumentationMask = saved; }
};

MIGRtpsGuid prefixOf(const PRESParticipant *p)
{
    return {p->guid.hostId, p->guid.appId, p->guid.instanceId, 0};
}

class TwoParticipantEndpointDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = new Side({0x7f000011, 0x71, 0x81, 0x1c1});
        b = new Side({0x7f000012, 0x72, 0x82, 0x1c1});
        configure(a, 0);
        configure(b, 1);
        a->up();
        ASSERT_FALSE(HasFatalFailure());
        b->up();
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override
    {
        if (b != nullptr) b->down();
        if (a != nullptr) a->down();
        delete b;
        delete a;
        a = b = nullptr;
    }
    /* A derived fixture's transport settings of side index (0: a). */
    virtual void configure(Side *, int) {}
    /* How long a step may take. */
    std::chrono::milliseconds patience{10000};

    /* Every builtin endpoint of one side matched with its peer on the
     * other: each local announcer with the remote detector of its kind,
     * each local detector with the remote announcer. */
    static bool builtinsMatched(Side *local, const Side *remote)
    {
        const MIGRtpsGuid r = prefixOf(remote->participant);
        const struct {
            uint32_t local;
            uint32_t remote;
        } pairs[] = {
            {DISC_SEDP_PUBLICATION_ANNOUNCER_OID, DISC_SEDP_PUBLICATION_DETECTOR_OID},
            {DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID, DISC_SEDP_SUBSCRIPTION_DETECTOR_OID},
            {DISC_SEDP_PUBLICATION_DETECTOR_OID, DISC_SEDP_PUBLICATION_ANNOUNCER_OID},
            {DISC_SEDP_SUBSCRIPTION_DETECTOR_OID, DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID},
        };
        for (const auto &p : pairs) {
            bool found = false;
            for (const Match &m : local->matchesOf(p.local)) {
                if (std::memcmp(&m.key.remoteGuid, &r, 12) == 0 &&
                    m.key.remoteGuid.objectId == p.remote &&
                    m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE) {
                    found = true;
                }
            }
            if (!found) return false;
        }
        return true;
    }

    static bool matchedWith(Side *local, uint32_t localOid, const Side *remote, uint32_t remoteOid)
    {
        const MIGRtpsGuid r = prefixOf(remote->participant);
        for (const Match &m : local->matchesOf(localOid)) {
            if (std::memcmp(&m.key.remoteGuid, &r, 12) == 0 &&
                m.key.remoteGuid.objectId == remoteOid &&
                m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE &&
                m.rw.serviceMask == PRES_PS_SERVICE_MATCH_RELIABLE) {
                return true;
            }
        }
        return false;
    }

    /* Each side asserts the other's participant data; the builtin
     * endpoints match both ways. */
    void discoverEachOther(LogCapture &log)
    {
        ASSERT_NO_FATAL_FAILURE(a->assertParticipantOf(*b));
        ASSERT_NO_FATAL_FAILURE(b->assertParticipantOf(*a));
        ASSERT_TRUE(within(patience, [&] {
            return builtinsMatched(a, b) && builtinsMatched(b, a);
        })) << log.text();
    }

    /* The writer of a and the reader of b, heard of through the other
     * side's detectors (not asserted here), are matched both ways. */
    void expectPairMatched(LogCapture &log)
    {
        EXPECT_TRUE(within(patience, [&] {
            return b->hasRemote(prefixOf(a->participant), kWriterOid) &&
                   a->hasRemote(prefixOf(b->participant), kReaderOid);
        })) << log.text();
        ASSERT_TRUE(within(patience, [&] {
            return matchedWith(a, kWriterOid, b, kReaderOid) &&
                   matchedWith(b, kReaderOid, a, kWriterOid);
        })) << log.text();
        /* each side keeps the unicast locator the other's endpoint
         * announced */
        MIGRtpsGuid writerGuid = prefixOf(a->participant);
        writerGuid.objectId = kWriterOid;
        MIGRtpsGuid readerGuid = prefixOf(b->participant);
        readerGuid.objectId = kReaderOid;
        uint32_t writerPort = 0, readerPort = 0;
        auto portOf = [](const PRESLocatorDerivableQosPolicy &l) -> uint32_t {
            return l.derived == 0 && l.locators.count == 1 ? l.locators.locators[0].port : 0;
        };
        b->withRemote<PRESPsServiceRemoteWriterRW>(
            writerGuid, [&](const PRESPsServiceRemoteWriterRW &rw) { writerPort = portOf(rw.unicastLocator); });
        a->withRemote<PRESPsServiceRemoteReaderRW>(
            readerGuid, [&](const PRESPsServiceRemoteReaderRW &rw) { readerPort = portOf(rw.unicastLocator); });
        EXPECT_EQ(a->endpointPort, writerPort);
        EXPECT_EQ(b->endpointPort, readerPort);
    }

    /* value written by writer (of a) is taken by reader (of b), once. */
    void expectSampleTaken(PRESLocalEndpoint *writer, PRESLocalEndpoint *reader, uint32_t value,
                           LogCapture &log)
    {
        ASSERT_NO_FATAL_FAILURE(write(a, writer, value));
        ASSERT_NO_FATAL_FAILURE(expectTaken(b, reader, value, log));
    }
    static void write(Side *side, PRESLocalEndpoint *writer, uint32_t value)
    {
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(writer), &reason, -1,
                                                nullptr, nullptr, &value, &params, side->worker))
            << reason;
    }
    /* reader (of side) takes value, once, and nothing else. */
    void expectTaken(Side *side, PRESLocalEndpoint *reader, uint32_t value, LogCapture &log)
    {
        std::vector<uint32_t> taken;
        auto *r = reinterpret_cast<PRESPsReader *>(reader);
        EXPECT_TRUE(within(patience, [&] {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t n = 0, ni = 0, why = 0;
            if (!PRESPsReader_take(r, &why, &samples, &n, &infos, &ni, -1, -1, -1, -1,
                                   side->worker)) {
                return false;
            }
            for (int32_t i = 0; i < n && i < ni; ++i) {
                if (infos[i]->validData) taken.push_back(*static_cast<const uint32_t *>(samples[i]));
            }
            if (n > 0 || ni > 0) PRESPsReader_finish(r, samples, n, infos, ni, 1, side->worker);
            return !taken.empty();
        })) << log.text();
        ASSERT_EQ(1u, taken.size());
        EXPECT_EQ(value, taken[0]);
    }

    /* The whole exchange: the participants discover each other, the
     * writer of a and the reader of b are made, discovered and matched,
     * and value goes from one to the other. */
    void exchangeOneSample(uint32_t value, LogCapture &log)
    {
        PRESLocalEndpoint *writer = nullptr;
        PRESLocalEndpoint *reader = nullptr;
        ASSERT_NO_FATAL_FAILURE(matchPair(log, &writer, &reader));
        ASSERT_NO_FATAL_FAILURE(expectSampleTaken(writer, reader, value, log));
    }

    /* The enabled endpoint e (guid, a writer or a reader) of owner
     * changed twice through the change slot, to make(1) and make(2): each
     * change is asserted at other, the manager's record of it counting
     * one more assertion each time. */
    template <class Make>
    void expectChangesAsserted(Side *owner, Side *other, PRESLocalEndpoint *e,
                               const MIGRtpsGuid &guid, bool writer, Make make, LogCapture &log)
    {
        ASSERT_TRUE(within(patience, [&] { return other->remoteSerial(guid, writer) >= 0; }))
            << log.text();
        const int32_t first = other->remoteSerial(guid, writer);
        typedef int (*ChangeSlot)(PRESService *, int *, PRESLocalEndpoint *, const void *,
                                  REDAWorker *);
        auto change = reinterpret_cast<ChangeSlot>(owner->service->base.setLocalEndpointProperty);
        for (int32_t step : {1, 2}) {
            SCOPED_TRACE(step);
            const auto property = make(step);
            int reason = 0;
            ASSERT_EQ(1, change(&owner->service->base, &reason, e, &property, owner->worker))
                << reason;
            EXPECT_TRUE(within(patience, [&] {
                return other->remoteSerial(guid, writer) == first + step;
            })) << other->remoteSerial(guid, writer) << " " << log.text();
        }
    }

    /* The participants discover each other, the writer of a and the
     * reader of b are made, discovered and matched. */
    void matchPair(LogCapture &log, PRESLocalEndpoint **writer, PRESLocalEndpoint **reader)
    {
        ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
        *writer = a->makeEndpoint(kWriterOid);
        *reader = b->makeEndpoint(kReaderOid);
        ASSERT_NE(nullptr, *writer);
        ASSERT_NE(nullptr, *reader);
        ASSERT_NO_FATAL_FAILURE(expectPairMatched(log));
    }

    /* Gives group of side the partition list (names joined by commas),
     * keeping its other properties. */
    void setPartition(Side *side, PRESGroup *group, const std::string &list, LogCapture &log)
    {
        char name[256] = {};
        char role[256] = {};
        uint8_t data[64] = {};
        char names[64] = {};
        PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
        p.entityName = {name, role};
        p.groupData = {sizeof data, 0, data};
        p.partition = {sizeof names, 0, names};
        ASSERT_EQ(1, PRESPsService_getGroupProperty(&side->service->base, &p, group, side->worker));
        ASSERT_LT(list.size(), sizeof names);
        std::memcpy(names, list.c_str(), list.size() + 1);
        p.partition = {static_cast<uint32_t>(list.size() + 1), static_cast<uint32_t>(list.size()),
                       names};
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_setGroupProperty(&side->service->base, &reason, group, &p,
                                                    side->worker))
            << reason << " " << log.text();
    }

    /* The instances in the history of a's announcer (-1: its record is
     * not to be opened). */
    int32_t announcerInstances(PRESPsWriter *announcer)
    {
        int32_t n = -1;
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESTest_openRecord(
            a->service->writerCursor[0], &announcer->selfWR, "w", &c, a->worker));
        if (rw == nullptr) return n;
        n = static_cast<WriterHistoryMemory *>(rw->historyDriver->history)->instanceCount;
        REDACursor_finish(c);
        return n;
    }

    Side *a = nullptr;
    Side *b = nullptr;
};
/* The same exchange over the seeded lossy transport on both sides (20 %
 * dropped, 5 % duplicated, 5 % reordered; seeded from a fixed base unless
 * --gtest_random_seed is given, the seeds printed on failure), each side
 * capturing what it sends; tshark then reads both captures: the SEDP
 * announcements with their topic, type and endpoint GUIDs, the
 * HEARTBEATs and ACKNACKs of both the announcers and the user pair, and
 * the user DATA between the matched GUIDs, without a malformed packet or
 * an expert error. */
class TwoParticipantEndpointDiscoveryLossy : public TwoParticipantEndpointDiscovery {
protected:
    void SetUp() override
    {
        const int32_t given = GTEST_FLAG_GET(random_seed);
        seed = static_cast<uint64_t>(given != 0 ? given : 1) + 0x5ed0;
        for (int i = 0; i < 2; ++i) {
            pcap[i] = ::testing::TempDir() + "sedp-" + std::to_string(getpid()) + "-" +
                      std::to_string(i) + ".pcap";
        }
        patience = std::chrono::milliseconds(30000);
        TwoParticipantEndpointDiscovery::SetUp();
    }
    void TearDown() override
    {
        TwoParticipantEndpointDiscovery::TearDown();
        if (!HasFailure()) {
            for (const std::string &path : pcap) std::remove(path.c_str());
        }
    }
    void configure(Side *side, int index) override
    {
        side->lossyTransport = true;
        side->lossy.seed = seed + static_cast<uint64_t>(index);
        side->lossy.dropPercent = 20;
        side->lossy.duplicatePercent = 5;
        side->lossy.reorderPercent = 5;
        side->lossy.pcapPath = pcap[index];
    }
    std::string seeds() const
    {
        return "lossy transport seeds " + std::to_string(seed) + " and " +
               std::to_string(seed + 1);
    }
    /* The lines tshark prints of the fields for packets matching filter. */
    static std::string fields(const std::string &path, const std::string &filter,
                              const std::string &names)
    {
        return tsharkRun(path, "-Y '" + filter + "' -T fields " + names);
    }
    uint64_t seed = 1;
    std::string pcap[2];
};

}  // namespace

#endif
