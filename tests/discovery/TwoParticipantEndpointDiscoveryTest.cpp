/* Two participants in one process, each a discovery assembly of its own
 * (participant and service on UDPv4 127.0.0.1, plug-in manager, simple
 * endpoint discovery) with distinct GUID prefixes, learn each other's
 * endpoints over the wire. Participant discovery is a small test plug-in
 * on each side, as an application plug-in would be: its enable slot
 * keeps the local participant data it is handed, as the participant
 * announcement plug-in's octets, and the test reads those octets back
 * and asserts them into the other side through that side's plug-in
 * handle. From there on nothing is asserted by hand: the endpoint
 * discovery asserts the other side's builtin endpoints, the announcers
 * send, the detectors assert the user endpoints they hear of, and the
 * services match them; a sample written is taken on the other side. */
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
        ASSERT_NE(0, sedp->_listener.onAfterRemoteParticipantEnabled(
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

/* The builtin endpoints match once each side asserts the other's
 * participant; a reliable writer of one and a reliable reader of the
 * other are announced, detected and matched both ways, and a sample the
 * writer writes is taken by the reader with its value. */
TEST_F(TwoParticipantEndpointDiscovery, UserEndpointsAreDiscoveredMatchedAndExchangeASample)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(exchangeOneSample(0x5eed1234u, log));
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A writer enabled and changed twice: each announcement reaches the other
 * side's publication detector over the wire and is asserted there, the
 * manager's record of the remote writer counting one more assertion each
 * time, and the last change (its ownership strength) is what the other
 * side's service keeps. */
TEST_F(TwoParticipantEndpointDiscovery, AWritersChangesReachTheOtherSide)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESLocalEndpoint *writer = a->makeEndpoint(kWriterOid);
    ASSERT_NE(nullptr, writer);
    const MIGRtpsGuid guid = reinterpret_cast<const PRESPsWriter *>(writer)->guid;
    ASSERT_NO_FATAL_FAILURE(expectChangesAsserted(
        a, b, writer, guid, true, [](int32_t step) { return Side::writerProperty(step + 1); },
        log));
    int32_t strength = -1;
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] {
        b->withRemoteWriter(guid, [&](const PRESPsServiceRemoteWriterRW &rw) {
            strength = rw.strength;
        });
        return strength == 3;
    })) << strength;
    /* discovery's own lines (the service's matching tables log that the
     * modification of their records is not built yet) */
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
    EXPECT_FALSE(log.contains("change notice is not built")) << log.text();
}

/* The last allocations of a writer's enable failing in turn, each on a
 * fresh pair of sides that found each other: where the enable succeeds
 * but the publication announcer's hand-off of the stored announcement to
 * the reliability services failed, the other side still learns of the
 * writer. Each kind of failure the sweep must meet:
 * - the best-effort hand-off: the reliable one was skipped after it, so
 *   the announcement sat in the announcer's history, never sent nor
 *   announced by a heartbeat;
 * - the reliable write, before it sent the sample anywhere (no
 *   destination array, no cursor): no reader was left pending, so no
 *   heartbeat announced the sample and no reader asked for it. */
TEST_F(TwoParticipantEndpointDiscovery, AnAnnouncementWhoseHandOffFailedStillReachesTheOtherSide)
{
    struct Failure {
        const char *line; /* the hand-off's failure line */
        int checked;      /* the steps that met it */
    } failures[] = {{"!bew->write", 0}, {"!srw->write", 0}};
    /* a side's making resets the log hooks: one capture per phase */
    PRESLocalEndpoint *writer = nullptr;
    const auto freshPair = [&] {
        TearDown();
        SetUp();
        LogCapture log;
        if (!HasFatalFailure()) discoverEachOther(log);
        if (HasFatalFailure()) return false;
        writer = a->createEndpoint(kWriterOid);
        return writer != nullptr;
    };
    ASSERT_TRUE(freshPair());
    const int total = jixtest::allocationsOf(
        [&] {
            LogCapture quiet;
            a->enableEndpoint(writer);
        },
        freshPair);
    ASSERT_GT(total, 32);
    for (int step = total - 31; step <= total; ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(freshPair());
        LogCapture log;
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(step);
        const int enabled = a->enableEndpoint(writer);
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        if (enabled != 1 || !log.contains("failed to write sample in Commend")) continue;
        for (Failure &f : failures) {
            if (log.contains(f.line)) ++f.checked;
        }
        EXPECT_TRUE(within(patience, [&] {
            return b->hasRemote(prefixOf(a->participant), kWriterOid);
        })) << log.text();
    }
    for (const Failure &f : failures) {
        EXPECT_GT(f.checked, 0) << "no step failed with " << f.line;
    }
}

/* The other side's publication announcer removed while this side's
 * publication detector is matched with it: the removal's event leaves
 * the detector with the no-writers notice of the announced writer and
 * calls its listener once the reader's record is left, so the detector's
 * own take succeeds (no "!freeze read write area", no "!take") and the
 * notice is handled (the writer unregistered). */
TEST_F(TwoParticipantEndpointDiscovery, ARemovedAnnouncerLeavesItsDetectorTakingTheNotice)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESLocalEndpoint *writer = a->makeEndpoint(kWriterOid);
    ASSERT_NE(nullptr, writer);
    ASSERT_TRUE(within(patience, [&] { return b->hasRemote(prefixOf(a->participant), kWriterOid); }))
        << log.text();
    b->settleEvents();
    RemoteLines remoteLines;
    log.clear();
    MIGRtpsGuid announcer = prefixOf(a->participant);
    announcer.objectId = DISC_SEDP_PUBLICATION_ANNOUNCER_OID;
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_removeRemoteEndpoint(b->participant, &reason,
                                                      static_cast<int32_t>(b->sedp->_property.serviceId), &announcer,
                                                      b->worker))
        << reason;
    EXPECT_TRUE(within(patience, [&] {
        return !matchedWith(b, DISC_SEDP_PUBLICATION_DETECTOR_OID, a,
                            DISC_SEDP_PUBLICATION_ANNOUNCER_OID) &&
               log.contains("discovered unregistered publication");
    })) << log.text();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A reader enabled and changed twice (its time-based filter): as for a
 * writer, each announcement is asserted at the other side (one more
 * assertion in the manager's record each time) and the service there
 * keeps the last minimum separation. */
TEST_F(TwoParticipantEndpointDiscovery, AReadersChangesReachTheOtherSide)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESLocalEndpoint *reader = b->makeEndpoint(kReaderOid);
    ASSERT_NE(nullptr, reader);
    const MIGRtpsGuid guid = reinterpret_cast<const PRESPsReader *>(reader)->guid;
    ASSERT_NO_FATAL_FAILURE(expectChangesAsserted(
        b, a, reader, guid, false,
        [&](int32_t step) { return b->readerProperty({step, 0}); }, log));
    int32_t separation = -1;
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] {
        a->withRemote<PRESPsServiceRemoteReaderRW>(guid, [&](const PRESPsServiceRemoteReaderRW &rw) {
            separation = rw.minimumSeparation.sec;
        });
        return separation == 2;
    })) << separation;
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
    EXPECT_FALSE(log.contains("change notice is not built")) << log.text();
}

/* A matched user writer, then a matched user reader, destroyed on its
 * side: the deletion is announced (registered by the endpoint's GUID, then
 * disposed, so the disposal's key hash names the endpoint), the other
 * side's detector takes the disposed sample and removes the endpoint, so
 * the manager's and the service's records of it and the match with it
 * go there, without a "!" line on either side. */
TEST_F(TwoParticipantEndpointDiscovery, ADeletedWriterOrReaderGoesOnTheOtherSide)
{
    for (const bool writerDeleted : {true, false}) {
        SCOPED_TRACE(writerDeleted ? "writer deleted" : "reader deleted");
        LogCapture log;
        PRESLocalEndpoint *writer = nullptr;
        PRESLocalEndpoint *reader = nullptr;
        ASSERT_NO_FATAL_FAILURE(matchPair(log, &writer, &reader));
        Side *owner = writerDeleted ? a : b;
        Side *other = writerDeleted ? b : a;
        const uint32_t deletedOid = writerDeleted ? kWriterOid : kReaderOid;
        const uint32_t keptOid = writerDeleted ? kReaderOid : kWriterOid;
        MIGRtpsGuid deleted = prefixOf(owner->participant);
        deleted.objectId = deletedOid;
        ASSERT_TRUE(within(patience, [&] { return other->remoteSerial(deleted, writerDeleted) >= 0; }));
        RemoteLines remoteLines;
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(
                         owner->participant, &reason,
                         writerDeleted ? owner->publisher : owner->subscriber,
                         writerDeleted ? writer : reader, owner->worker))
            << reason << log.text();
        const std::string disposed = std::string("discovered disposed ") +
                                     (writerDeleted ? "publication" : "subscription");
        EXPECT_TRUE(within(patience, [&] {
            return log.contains(disposed) && other->remoteSerial(deleted, writerDeleted) < 0 &&
                   !other->hasRemote(prefixOf(owner->participant), deletedOid) &&
                   other->matchesOf(keptOid).empty();
        })) << log.text();
        other->settleEvents();
        owner->settleEvents();
        EXPECT_FALSE(log.contains("!")) << log.text();
        if (HasFailure()) return;
        /* the next round on fresh sides */
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
    }
}

/* A writer and a reader made and destroyed without being enabled were
 * never announced, so their destruction announces no disposal (the
 * announcers would dispose of instances they never wrote); the enabled
 * writer destroyed next is disposed, and the other side drops it. */
TEST_F(TwoParticipantEndpointDiscovery, OnlyAnAnnouncedEndpointIsDisposed)
{
    LogCapture log;
    RemoteLines remoteLines;
    const int savedMask = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_LOCAL;
    struct RestoreMask {
        int mask;
        ~RestoreMask() { DISCLog_g_instrumentationMask = mask; }
    } restore{savedMask};
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
    ASSERT_NO_FATAL_FAILURE(matchPair(log, &writer, &reader));
    int reason = 0;
    for (const uint32_t oid : {0x80000103u, 0x80000104u}) {
        PRESLocalEndpoint *e = a->makeUnenabledEndpoint(oid);
        ASSERT_NE(nullptr, e);
        ASSERT_EQ(
            1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, nullptr, e, a->worker))
            << reason << log.text();
    }
    EXPECT_FALSE(log.contains("announcing disposed")) << log.text();

    ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher, writer,
                                                      a->worker))
        << reason << log.text();
    EXPECT_TRUE(log.contains("announcing disposed publication")) << log.text();
    EXPECT_TRUE(within(patience, [&] {
        return !b->hasRemote(prefixOf(a->participant), kWriterOid) &&
               b->matchesOf(kReaderOid).empty();
    })) << log.text();
    a->settleEvents();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
    (void)reader;
}

/* A participant's own writer and reader of one topic match each other as
 * they match the other side's reader: each is entered in its own
 * service's remote tables when enabled, a sample the writer writes is
 * taken once by both readers, and a change of the writer is entered in
 * its own entry too. Deleting the own reader takes it out of its own
 * remote table
 * and out of the writer's matches, leaving the peer's reader matched. */
TEST_F(TwoParticipantEndpointDiscovery, AParticipantsOwnWriterAndReaderMatchEachOther)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESLocalEndpoint *writer = a->makeEndpoint(kWriterOid);
    PRESLocalEndpoint *ownReader = a->makeEndpoint(kReaderOid);
    PRESLocalEndpoint *peerReader = b->makeEndpoint(kReaderOid);
    ASSERT_NE(nullptr, writer);
    ASSERT_NE(nullptr, ownReader);
    ASSERT_NE(nullptr, peerReader);
    const MIGRtpsGuid own = prefixOf(a->participant);
    EXPECT_TRUE(a->hasRemote(own, kWriterOid));
    EXPECT_TRUE(a->hasRemote(own, kReaderOid));
    ASSERT_TRUE(within(patience, [&] {
        return matchedWith(a, kWriterOid, a, kReaderOid) &&
               matchedWith(a, kReaderOid, a, kWriterOid) &&
               matchedWith(a, kWriterOid, b, kReaderOid) &&
               matchedWith(b, kReaderOid, a, kWriterOid);
    })) << log.text();
    EXPECT_EQ(2u, a->matchesOf(kWriterOid).size());
    EXPECT_EQ(1u, a->matchesOf(kReaderOid).size());
    /* the peer knows a's writer and reader from their announcements, and
     * its own reader from its own enabling */
    EXPECT_TRUE(within(patience, [&] { return b->hasRemote(own, kReaderOid); })) << log.text();
    EXPECT_TRUE(b->hasRemote(own, kWriterOid));
    EXPECT_TRUE(b->hasRemote(prefixOf(b->participant), kReaderOid));

    ASSERT_NO_FATAL_FAILURE(write(a, writer, 0x0a0b0c0du));
    ASSERT_NO_FATAL_FAILURE(expectTaken(a, ownReader, 0x0a0b0c0du, log));
    ASSERT_NO_FATAL_FAILURE(expectTaken(b, peerReader, 0x0a0b0c0du, log));

    /* a change of the writer reaches its own entry as the peer's */
    typedef int (*ChangeSlot)(PRESService *, int *, PRESLocalEndpoint *, const void *,
                              REDAWorker *);
    auto change = reinterpret_cast<ChangeSlot>(a->service->base.setLocalEndpointProperty);
    const PRESPsServiceWriterProperty stronger = Side::writerProperty(7);
    int reason = 0;
    ASSERT_EQ(1, change(&a->service->base, &reason, writer, &stronger, a->worker)) << reason;
    MIGRtpsGuid writerGuid = own;
    writerGuid.objectId = kWriterOid;
    int32_t ownStrength = -1;
    a->withRemoteWriter(writerGuid,
                        [&](const PRESPsServiceRemoteWriterRW &rw) { ownStrength = rw.strength; });
    EXPECT_EQ(7, ownStrength);


    ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->subscriber,
                                                      ownReader, a->worker))
        << reason << log.text();
    EXPECT_FALSE(a->hasRemote(own, kReaderOid));
    EXPECT_TRUE(within(patience, [&] {
        return a->matchesOf(kWriterOid).size() == 1u && matchedWith(a, kWriterOid, b, kReaderOid);
    })) << log.text();
    ASSERT_NO_FATAL_FAILURE(write(a, writer, 0x0e0f1011u));
    ASSERT_NO_FATAL_FAILURE(expectTaken(b, peerReader, 0x0e0f1011u, log));
    a->settleEvents();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* The type each side registers as "T": four versions of one extensible
 * structure "geo::Track" {long, string}: base {a, s<10>}, renamed {x,
 * s<10>} (a member renamed), wide {a, s<100>} and narrow {a, s<5>} (the
 * string's bound changed). The type names are the same on both sides, so
 * only the TypeObjects tell the versions apart. */
enum class TrackShape { Base, Renamed, Wide, Narrow };

TcTestPtr trackTypeCode(TrackShape shape)
{
    const char *first = shape == TrackShape::Renamed ? "x" : "a";
    const uint32_t bound = shape == TrackShape::Wide ? 100 : shape == TrackShape::Narrow ? 5 : 10;
    TcTestPtr tc(tcTestNew(JIX_CDR_TK_STRUCT, "geo::Track"));
    tcTestAddMember(tc.get(), first, &JIXCdr_g_tc_long, 0);
    tcTestAddMember(tc.get(), "s", tcTestBounded(JIX_CDR_TK_STRING, bound), 1);
    return tc;
}

struct TypeCase {
    const char *what;
    TrackShape writerShape; /* a's */
    TrackShape readerShape; /* b's */
    int32_t kind;           /* the reader's type consistency kind (1: coercion allowed) */
    std::optional<int32_t> announcedLimit; /* both sides' */
    bool announced;                        /* each side keeps the other's TypeObject */
    bool matched;
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.what; }

/* A writer of a and a reader of b, each of its side's type: the
 * announcements carry the TypeObject the participant stored with the
 * endpoint's type, each side keeps it with the other's endpoint, and the
 * pair is matched or refused (an inconsistent topic) as the
 * TypeObjects compare under the reader's type consistency kind, whatever
 * the equal type names say. A TypeObject above the announced limit is left
 * out with the warning, and the pair falls back on the type names. */
class TwoParticipantEndpointDiscoveryTypes : public TwoParticipantEndpointDiscovery,
                                             public ::testing::WithParamInterface<TypeCase> {
protected:
    void configure(Side *side, int index) override
    {
        const TypeCase &c = GetParam();
        side->typeCode = trackTypeCode(index == 0 ? c.writerShape : c.readerShape);
        side->typeConsistencyKind = c.kind;
        side->announcedTypeObjectLimit = c.announcedLimit;
    }

    /* Whether side keeps a TypeObject with its record of the other side's
     * endpoint guid (writer: a remote writer, else a remote reader). */
    static bool keepsTypeObject(Side *side, const MIGRtpsGuid &guid, bool writer)
    {
        bool kept = false;
        auto keep = [&](const auto &rw) {
            kept = PRESPsService_isValidReference(&rw.typeObjectRef);
        };
        if (writer) {
            side->withRemote<PRESPsServiceRemoteWriterRW>(guid, keep);
        } else {
            side->withRemote<PRESPsServiceRemoteReaderRW>(guid, keep);
        }
        return kept;
    }

    static int32_t inconsistentTopics(Side *side)
    {
        PRESInconsistentTopicStatus s = {};
        EXPECT_EQ(1, PRESTopic_getInconsistentTopicStatus(side->topic, &s, 0, side->worker));
        return s.totalCount;
    }
};

TEST_P(TwoParticipantEndpointDiscoveryTypes, TheAnnouncedTypeObjectsDecideTheMatch)
{
    const TypeCase &c = GetParam();
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{
        0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN};
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    ASSERT_NE(nullptr, a->makeEndpoint(kWriterOid));
    ASSERT_NE(nullptr, b->makeEndpoint(kReaderOid));
    MIGRtpsGuid writerGuid = prefixOf(a->participant);
    writerGuid.objectId = kWriterOid;
    MIGRtpsGuid readerGuid = prefixOf(b->participant);
    readerGuid.objectId = kReaderOid;
    ASSERT_TRUE(within(patience, [&] {
        return b->hasRemote(writerGuid, kWriterOid) && a->hasRemote(readerGuid, kReaderOid);
    })) << log.text();
    EXPECT_EQ(c.announced, keepsTypeObject(b, writerGuid, true));
    EXPECT_EQ(c.announced, keepsTypeObject(a, readerGuid, false));
    if (c.matched) {
        EXPECT_TRUE(within(patience, [&] {
            return matchedWith(a, kWriterOid, b, kReaderOid) &&
                   matchedWith(b, kReaderOid, a, kWriterOid);
        })) << log.text();
        EXPECT_EQ(0, inconsistentTopics(a));
        EXPECT_EQ(0, inconsistentTopics(b));
    } else {
        /* the refusal is an inconsistent topic on both sides, whichever
         * side's announcement came in last */
        EXPECT_TRUE(within(patience, [&] {
            return inconsistentTopics(a) > 0 && inconsistentTopics(b) > 0;
        })) << log.text();
        a->settleEvents();
        b->settleEvents();
        EXPECT_FALSE(matchedWith(a, kWriterOid, b, kReaderOid));
        EXPECT_FALSE(matchedWith(b, kReaderOid, a, kWriterOid));
    }
    EXPECT_EQ(!c.announced, log.contains("Problems sending the type object information "
                                         "associated with the topic A."))
        << log.text();
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TwoParticipantEndpointDiscoveryTypes,
    ::testing::Values(
        TypeCase{"the same type", TrackShape::Base, TrackShape::Base, 1, {}, true, true},
        TypeCase{
            "the same type, no coercion", TrackShape::Base, TrackShape::Base, 0, {}, true, true},
        TypeCase{"a member renamed", TrackShape::Renamed, TrackShape::Base, 1, {}, true, false},
        TypeCase{"a larger string bound", TrackShape::Wide, TrackShape::Base, 1, {}, true, false},
        TypeCase{"a smaller string bound", TrackShape::Narrow, TrackShape::Base, 1, {}, true, true},
        TypeCase{"a smaller string bound, no coercion",
                 TrackShape::Narrow,
                 TrackShape::Base,
                 0,
                 {},
                 true,
                 false},
        TypeCase{"a member renamed, TypeObjects above the announced limit", TrackShape::Renamed,
                 TrackShape::Base, 1, 16, false, true}));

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

TEST_F(TwoParticipantEndpointDiscoveryLossy, TheExchangeSurvivesLossAndDecodes)
{
    SCOPED_TRACE(seeds());
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(exchangeOneSample(0x10551055u, log));
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
    a->settleEvents();
    b->settleEvents();

    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    const std::string &pub = pcap[0]; /* a: the writer's side */
    const std::string &sub = pcap[1]; /* b: the reader's side */
    /* each side's announcement: topic, type, the endpoint's GUID */
    struct Announced {
        const std::string *path;
        const char *announcer;
        const char *host;
        const char *entity;
    } const announcements[] = {
        {&pub, "0x000003c2", "0x7f000011", "0x80000003"},
        {&sub, "0x000004c2", "0x7f000012", "0x80000004"},
    };
    for (const Announced &e : announcements) {
        const std::string decoded =
            fields(*e.path, std::string("rtps.sm.wrEntityId == ") + e.announcer +
                                " && rtps.param.topicName",
                   "-e rtps.param.topicName -e rtps.param.typeName -e rtps.param.guid.hostId "
                   "-e rtps.param.guid.entityId");
        EXPECT_NE(std::string::npos, decoded.find("A\tT\t")) << decoded;
        EXPECT_NE(std::string::npos, decoded.find(e.host)) << decoded;
        EXPECT_NE(std::string::npos, decoded.find(e.entity)) << decoded;
    }
    struct Expected {
        const std::string *path;
        const char *filter;
    } const expected[] = {
        /* SEDP heartbeats and the other side's acknowledgments */
        {&pub, "rtps.sm.id == 0x07 && rtps.sm.wrEntityId == 0x000003c2"},
        {&sub, "rtps.sm.id == 0x06 && rtps.sm.wrEntityId == 0x000003c2 && "
               "rtps.sm.rdEntityId == 0x000003c7"},
        {&sub, "rtps.sm.id == 0x07 && rtps.sm.wrEntityId == 0x000004c2"},
        {&pub, "rtps.sm.id == 0x06 && rtps.sm.wrEntityId == 0x000004c2 && "
               "rtps.sm.rdEntityId == 0x000004c7"},
        /* the user pair: DATA from the writer, heartbeats, acknowledgments */
        {&pub, "rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x80000003"},
        {&pub, "rtps.sm.id == 0x07 && rtps.sm.wrEntityId == 0x80000003"},
        {&sub, "rtps.sm.id == 0x06 && rtps.sm.wrEntityId == 0x80000003 && "
               "rtps.sm.rdEntityId == 0x80000004"},
    };
    /* Under loss a row may still be missing when the sample is taken (an
     * acknowledgment dropped, its heartbeat not yet repeated): a reliable
     * writer heartbeats until it is acknowledged, so each row comes. */
    for (const Expected &e : expected) {
        EXPECT_TRUE(within(patience, [&] {
            return !fields(*e.path, e.filter, "-e frame.number").empty();
        })) << e.filter;
    }
    for (const std::string &path : pcap) {
        int status = -1;
        EXPECT_EQ("", tsharkRun(path, "-Y '_ws.malformed || _ws.expert.severity == error'",
                                &status))
            << path;
        EXPECT_EQ(0, status) << path;
    }
}

/* The exchange without loss, each side capturing what it sends, on sides
 * whose topic, groups and user endpoints describe themselves: a's topic
 * data, publisher group data and partition, writer user data and name;
 * b's the same for its subscriber and reader (the partitions share one
 * name, so the pair still matches). */
class TwoParticipantEndpointDiscoveryDescribed : public TwoParticipantEndpointDiscoveryLossy {
protected:
    void configure(Side *side, int index) override
    {
        TwoParticipantEndpointDiscoveryLossy::configure(side, index);
        side->lossy.dropPercent = 0;
        side->lossy.duplicatePercent = 0;
        side->lossy.reorderPercent = 0;
        const Sent &sent = kSent[index];
        side->topicData = sent.topicData;
        side->groupData = sent.groupData;
        side->partition = sent.partition;
        side->userData = sent.userData;
        side->entityName = sent.entityName;
    }
    struct Sent {
        const char *topicData;
        const char *groupData;
        const char *partition;
        const char *userData;
        const char *entityName;
    };
    static constexpr Sent kSent[2] = {
        {"topic data of A", "group of A", "P1,Q", "user of A", "writer of A"},
        {"topic data of B", "group of B", "P1", "user of B", "reader of B"},
    };
    /* The fields a record keeps (user data, group data, topic data,
     * partition, name, role name), and those a side sent. */
    using Fields =
        std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;
    static Fields fieldsOf(const Side::Described &d)
    {
        return Fields(d.userData, d.groupData, d.topicData, d.partition, d.name, d.roleName);
    }
    static Fields fieldsOf(const Sent &s)
    {
        return Fields(s.userData, s.groupData, s.topicData, s.partition, s.entityName, "");
    }
    /* b's record of the writer guid comes to hold what a sent, with
     * field changed to value; no discovery error on the way. */
    void expectWriterAtB(const MIGRtpsGuid &guid, const char *Sent::*field, const char *value,
                         LogCapture &log)
    {
        Sent expected = kSent[0];
        expected.*field = value;
        Side::Described after;
        auto arrived = [&] {
            after = b->describedRemote(guid, true);
            return after.present && fieldsOf(after) == fieldsOf(expected);
        };
        EXPECT_TRUE(within(patience, arrived)) << after.present << " " << log.text();
        EXPECT_EQ(fieldsOf(expected), fieldsOf(after));
        EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
        a->settleEvents();
        b->settleEvents();
    }

    /* The pair matched (matchPair), the GUIDs of a's writer and b's
     * reader kept. */
    void matchDescribedPair(LogCapture &log)
    {
        ASSERT_NO_FATAL_FAILURE(matchPair(log, &writer, &reader));
        writerGuid = prefixOf(a->participant);
        writerGuid.objectId = kWriterOid;
        readerGuid = prefixOf(b->participant);
        readerGuid.objectId = kReaderOid;
    }
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
    MIGRtpsGuid writerGuid = {0, 0, 0, 0};
    MIGRtpsGuid readerGuid = {0, 0, 0, 0};

    /* The octets of text as tshark prints a bytes field. */
    static std::string hexOf(const std::string &text)
    {
        return jixtest::hex(text.data(), text.size());
    }
};
constexpr TwoParticipantEndpointDiscoveryDescribed::Sent
    TwoParticipantEndpointDiscoveryDescribed::kSent[2];

/* Each field set on one side arrives at the other: the record the other
 * side's service keeps of the writer (of the reader) holds the user data,
 * the group data, the topic data, the partition and the entity name the
 * writer's (reader's) own side gave it, its publisher (subscriber) and
 * its topic. A changed user data of the writer is announced with the rest
 * still in place. tshark decodes every field in both captures' SEDP
 * announcements, without a malformed packet. */
TEST_F(TwoParticipantEndpointDiscoveryDescribed, TopicGroupAndEndpointDataReachTheOtherSide)
{
    SCOPED_TRACE(seeds());
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(matchDescribedPair(log));
    const struct {
        Side *keeper;
        MIGRtpsGuid guid;
        bool writer;
        const Sent &sent;
    } cases[] = {{b, writerGuid, true, kSent[0]}, {a, readerGuid, false, kSent[1]}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.writer ? "the writer at b" : "the reader at a");
        const Side::Described d = c.keeper->describedRemote(c.guid, c.writer);
        ASSERT_TRUE(d.present);
        EXPECT_EQ(fieldsOf(c.sent), fieldsOf(d));
    }

    /* the writer's user data changed: announced again with the rest */
    typedef int (*ChangeSlot)(PRESService *, int *, PRESLocalEndpoint *, const void *,
                              REDAWorker *);
    auto change = reinterpret_cast<ChangeSlot>(a->service->base.setLocalEndpointProperty);
    PRESPsServiceWriterProperty changed = Side::writerProperty(1);
    changed.unicastLocators.derived = 0;
    changed.unicastLocators.locators.count = 1;
    changed.unicastLocators.locators.locators[0] = linkwriter::socketLocator(a->endpointPort);
    a->userData = "changed user";
    a->describeEndpoint(&changed);
    int reason = 0;
    ASSERT_EQ(1, change(&a->service->base, &reason, writer, &changed, a->worker)) << reason;
    ASSERT_NO_FATAL_FAILURE(expectWriterAtB(writerGuid, &Sent::userData, "changed user", log));

    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    const struct {
        const std::string *path;
        const char *announcer;
        const Sent &sent;
    } captures[] = {{&pcap[0], "0x000003c2", kSent[0]}, {&pcap[1], "0x000004c2", kSent[1]}};
    for (const auto &c : captures) {
        SCOPED_TRACE(c.announcer);
        const std::string decoded =
            fields(*c.path,
                   std::string("rtps.sm.wrEntityId == ") + c.announcer + " && rtps.param.topicData",
                   "-e rtps.param.userData -e rtps.param.groupData -e rtps.param.topicData "
                   "-e rtps.param.partition -e rtps.param.entityName");
        EXPECT_NE(std::string::npos, decoded.find(hexOf(c.sent.userData))) << decoded;
        EXPECT_NE(std::string::npos, decoded.find(hexOf(c.sent.groupData))) << decoded;
        EXPECT_NE(std::string::npos, decoded.find(hexOf(c.sent.topicData))) << decoded;
        EXPECT_NE(std::string::npos, decoded.find(std::string("\t") + c.sent.partition + "\t"))
            << decoded;
        EXPECT_NE(std::string::npos, decoded.find(c.sent.entityName)) << decoded;
    }
    EXPECT_NE(std::string::npos,
              fields(pcap[0], "rtps.sm.wrEntityId == 0x000003c2 && rtps.param.userData",
                     "-e rtps.param.userData")
                  .find(hexOf("changed user")));
    for (const std::string &path : pcap) {
        int status = -1;
        EXPECT_EQ("",
                  tsharkRun(path, "-Y '_ws.malformed || _ws.expert.severity == error'", &status))
            << path;
        EXPECT_EQ(0, status) << path;
    }
}

/* The announcement side of a changed publisher partition: the
 * publisher's record takes a new partition, and the writer's change is
 * announced from the records as a group's change notice announces each
 * of its endpoints (under the service's area, the writer's and the
 * publisher's records open while its discovery property is filled). The
 * other side's record of the writer then keeps the new partition, and
 * the rest it was announced with. */
TEST_F(TwoParticipantEndpointDiscoveryDescribed, AChangedPartitionIsAnnouncedAgain)
{
    SCOPED_TRACE(seeds());
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(matchDescribedPair(log));
    ASSERT_NO_FATAL_FAILURE(expectWriterAtB(writerGuid, &Sent::partition, kSent[0].partition, log));

    PRESPsService *s = a->service;
    const auto *handle = reinterpret_cast<const PRESPsWriter *>(writer);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(a->worker, nullptr, s->tableEA));
    bool described = false;
    {
        PRESPsServiceEndpointNotice notice;
        notice.guid = handle->guid;
        REDACursor *endpointCursor = nullptr;
        REDACursor *groupCursor = nullptr;
        auto *w = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(s->writerCursor[1], &handle->selfWR,
                                PRES_PS_SERVICE_TABLE_NAME_WRITER, &endpointCursor, a->worker));
        auto *g = w == nullptr
                      ? nullptr
                      : static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
                            s->writerGroupCursor[1], &handle->group->selfWR,
                            PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, &groupCursor, a->worker));
        if (g != nullptr) {
            char names[] = "P1,R2";
            const PRESPartitionQosPolicy changed = {sizeof names, sizeof names - 1, names};
            EXPECT_EQ(1, PRESPsService_copyPartitionFromProperty(s, &g->common.partition, &changed,
                                                                 a->worker));
            const auto *key =
                static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(endpointCursor));
            described = notice.described =
                key != nullptr &&
                PRESPsService_fillWriterDiscoveryProperty(&notice.writerProperty, w, key->groupOid,
                                                          endpointCursor, &g->common, a->worker);
            PRESPsService_completeWriterNotice(&notice, w);
        }
        if (groupCursor != nullptr) REDACursor_finish(groupCursor);
        if (endpointCursor != nullptr) REDACursor_finish(endpointCursor);
        EXPECT_TRUE(described);
        const PRESPartitionQosPolicy &partition = notice.writerProperty.partition;
        EXPECT_EQ("P1,R2", std::string(partition.buffer != nullptr ? partition.buffer : ""));
        if (described) PRESPsService_tellEndpoint(s, notice, true, "test", a->worker);
        PRESPsService_finalizeGroupDiscovery(&notice.writerProperty.partition);
        EXPECT_EQ(nullptr, notice.writerProperty.partition.buffer);
    }
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(a->worker, nullptr, s->tableEA));
    ASSERT_TRUE(described);
    expectWriterAtB(writerGuid, &Sent::partition, "P1,R2", log);
}

/* A publisher's or subscriber's partition changed through the service's
 * group property while a TRANSIENT_LOCAL, KEEP_ALL pair is matched: the
 * other side's record takes the new list from the announcement, and the
 * pair is matched on both sides exactly when the lists match by the
 * rules (plain names equal, a pattern against a plain name, a list of
 * patterns only also in the default partition). A change that unmatches
 * the pair leaves the reader's instance NOT_ALIVE_NO_WRITERS and
 * delivers nothing written meanwhile; the change back brings that in, as
 * a new TRANSIENT_LOCAL match does, each value once and in order. */
TEST_F(TwoParticipantEndpointDiscoveryDescribed, APartitionChangeMovesTheMatchOnBothSides)
{
    SCOPED_TRACE(seeds());
    LogCapture log;
    auto keepAll = [](PRESPsHistoryQos *h, PRESPsResourceLimitsQos *l) {
        h->kind = 1;
        l->maxSamples = -1;
        l->maxInstances = -1;
        l->maxSamplesPerInstance = -1;
    };
    a->adjustWriter = [&](PRESPsServiceWriterProperty *w) {
        w->durability.kind = 1;
        keepAll(&w->history, &w->resourceLimits);
    };
    b->adjustReader = [&](PRESPsServiceReaderProperty *r) {
        r->durability.kind = 1;
        keepAll(&r->history, &r->resourceLimits);
    };
    ASSERT_NO_FATAL_FAILURE(matchDescribedPair(log));
    auto setPartition = [&](Side *side, PRESGroup *group, const std::string &list) {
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
    };
    std::vector<uint32_t> taken;
    std::vector<int32_t> notices;
    auto *r = reinterpret_cast<PRESPsReader *>(reader);
    /* takes what arrives for limit, or until want values were taken */
    auto takeFor = [&](std::chrono::milliseconds limit, size_t want) {
        within(limit, [&] {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t n = 0, ni = 0, why = 0;
            if (!PRESPsReader_take(r, &why, &samples, &n, &infos, &ni, -1, -1, -1, -1, b->worker)) {
                return false;
            }
            for (int32_t i = 0; i < n && i < ni; ++i) {
                if (infos[i]->validData) {
                    taken.push_back(*static_cast<const uint32_t *>(samples[i]));
                } else {
                    notices.push_back(infos[i]->instanceState);
                }
            }
            if (n > 0 || ni > 0) PRESPsReader_finish(r, samples, n, infos, ni, 1, b->worker);
            return want != 0 && taken.size() >= want;
        });
    };
    const struct {
        const char *publisher;
        const char *subscriber;
        bool matched;
    } steps[] = {
        {"Z", "P1", false},   {"P1,Q", "P1", true}, {"P1,Q", "Y*", false}, {"P1,Q", "P?", true},
        {"", "P?", true},     {"", "QQ", false},    {"Q*", "QQ", true},    {"R", "QQ", false},
        {"Q[Q]", "QQ", true}, {"Q*", "", true},     {"R*", "S*", true},    {"a", "A", false},
        {"P1,Q", "P1", true},
    };
    std::string publisherNow = kSent[0].partition;
    std::string subscriberNow = kSent[1].partition;
    bool matchedNow = true;
    uint32_t next = 1;
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.publisher) + " / " + step.subscriber);
        for (const uint32_t value : {next, next + 1}) {
            ASSERT_NO_FATAL_FAILURE(write(a, writer, value));
        }
        next += 2;
        takeFor(matchedNow ? patience : std::chrono::milliseconds(300), matchedNow ? next - 1 : 0);
        const size_t noticesBefore = notices.size();
        for (const bool publisherSide : {true, false}) {
            std::string &now = publisherSide ? publisherNow : subscriberNow;
            const std::string list = publisherSide ? step.publisher : step.subscriber;
            if (now == list) continue;
            now = list;
            ASSERT_NO_FATAL_FAILURE(setPartition(
                publisherSide ? a : b, publisherSide ? a->publisher : b->subscriber, list));
            /* the other side's record holds the announced list */
            EXPECT_TRUE(within(patience, [&] {
                const Side::Described d = publisherSide ? b->describedRemote(writerGuid, true)
                                                        : a->describedRemote(readerGuid, false);
                return d.present && d.partition == list;
            })) << log.text();
        }
        EXPECT_TRUE(within(patience,
                           [&] {
                               return matchedWith(a, kWriterOid, b, kReaderOid) == step.matched &&
                                      matchedWith(b, kReaderOid, a, kWriterOid) == step.matched;
                           }))
            << matchedWith(a, kWriterOid, b, kReaderOid)
            << matchedWith(b, kReaderOid, a, kWriterOid);
        a->settleEvents();
        b->settleEvents();
        if (matchedNow && !step.matched) {
            takeFor(std::chrono::milliseconds(300), 0);
            EXPECT_EQ(std::vector<int32_t>{PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS},
                      std::vector<int32_t>(notices.begin() + noticesBefore, notices.end()));
        }
        matchedNow = step.matched;
    }
    /* the last step matched: everything written has come, once each */
    ASSERT_TRUE(matchedNow);
    takeFor(patience, next - 1);
    std::vector<uint32_t> written;
    for (uint32_t v = 1; v < next; ++v) written.push_back(v);
    EXPECT_EQ(written, taken);
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
}

/* Two sides whose user writer and reader set QoS policies and properties
 * away from their defaults: durations with fractions, a durability
 * service, a property list of which one entry is to be propagated, the
 * groups' coherent and ordered topic-scope presentation. */
class TwoParticipantEndpointDiscoveryQos : public TwoParticipantEndpointDiscovery {
protected:
    void configure(Side *side, int index) override
    {
        side->groupPresentation = PRESPsPresentationQos{PRES_ACCESS_SCOPE_TOPIC, 1, 1};
        if (index == 0) {
            side->adjustWriter = [this](PRESPsServiceWriterProperty *w) {
                w->propertyList = properties;
                w->durability.kind = 1;
                w->durabilityService.cleanupDelay = {4, 0x40000000u};
                w->durabilityService.history = {1, 0, 9};
                w->durabilityService.resourceLimits.maxSamples = 20;
                w->durabilityService.resourceLimits.maxInstances = 30;
                w->durabilityService.resourceLimits.maxSamplesPerInstance = 5;
                w->deadline = {2, 0x80000001u};
                w->lifespan = {9, 1};
                w->reliability.maxBlockingTime = {1, 0x40000000u};
                w->ownershipStrength = 42;
                w->destinationOrder.kind = 1;
            };
        } else {
            side->adjustReader = [this](PRESPsServiceReaderProperty *r) {
                r->propertyList = properties;
                r->latencyBudget = {0, 0x12345678u};
                r->deadline = {3, 0x00000010u};
            };
        }
    }
    char name0[16] = "app.shared";
    char value0[8] = "yes";
    char name1[16] = "app.local";
    char value1[8] = "no";
    PRESProperty entries[2] = {{name0, value0, 1}, {name1, value1, 0}};
    PRESPropertyQosPolicy properties = {2, 2, entries, 0, 0, nullptr};

    /* The caller's buffers of a copy of the remote endpoint's data. */
    struct CopyBuffers {
        char topic[PRES_PS_SERVICE_REMOTE_NAME_SIZE] = {};
        char type[PRES_PS_SERVICE_REMOTE_NAME_SIZE] = {};
        PRESProperty entries[4] = {};
        char strings[128] = {};
        template <class Copy>
        void bind(Copy *copy)
        {
            std::memset(copy, 0, sizeof *copy);
            copy->topicName = topic;
            copy->typeName = type;
            copy->property.propertyQosPolicy = {4, 0, entries, sizeof strings, 0, strings};
        }
    };
    /* The names, values and flags of a property list, one per line. */
    static std::string textOf(const PRESPropertyQosPolicy &list)
    {
        std::string text;
        for (uint32_t i = 0; i < list.length; ++i) {
            text += std::string(list.entries[i].name) + "=" + list.entries[i].value +
                    (list.entries[i].propagate ? " propagated\n" : "\n");
        }
        return text;
    }
};

/* What the writer set arrives whole in the data the reader's side copies
 * out of its record of the writer (and the reader's at the writer's
 * side): the property to propagate (and not the other), the durability
 * service, the presentation, and every duration with its fraction. */
TEST_F(TwoParticipantEndpointDiscoveryQos, TheEndpointsPoliciesAndPropertiesReachTheOtherSide)
{
    LogCapture log;
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
    ASSERT_NO_FATAL_FAILURE(matchPair(log, &writer, &reader));
    MIGRtpsGuid writerGuid = prefixOf(a->participant);
    writerGuid.objectId = kWriterOid;
    MIGRtpsGuid readerGuid = prefixOf(b->participant);
    readerGuid.objectId = kReaderOid;

    CopyBuffers wb;
    PRESPsServiceRemoteWriterPropertyCopy w;
    wb.bind(&w);
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_getRemoteWriterProperty(b->service, &reason, &w, nullptr,
                                                       &writerGuid, b->worker))
        << reason;
    const PRESPsServiceRemoteWriterProperty &wp = w.property;
    EXPECT_EQ("app.shared=yes propagated\n", textOf(wp.propertyQosPolicy));
    EXPECT_EQ(1, wp.durabilityQosPolicy.kind);
    const PRESDurabilityServiceQosPolicy &ds = wp.durabilityServiceQosPolicy;
    EXPECT_EQ(4, ds.serviceCleanupDelay.sec);
    EXPECT_EQ(0x40000000u, ds.serviceCleanupDelay.frac);
    EXPECT_EQ(1, ds.history.kind);
    EXPECT_EQ(9, ds.history.depth);
    EXPECT_EQ(20, ds.resourceLimits.maxSamples);
    EXPECT_EQ(30, ds.resourceLimits.maxInstances);
    EXPECT_EQ(5, ds.resourceLimits.maxSamplesPerInstance);
    EXPECT_EQ(2, wp.deadlineQosPolicy.sec);
    EXPECT_EQ(0x80000001u, wp.deadlineQosPolicy.frac);
    EXPECT_EQ(9, wp.lifespanQosPolicy.sec);
    EXPECT_EQ(1u, wp.lifespanQosPolicy.frac);
    EXPECT_EQ(1, wp.reliabilityQosPolicy.maxBlockingTime.sec);
    EXPECT_EQ(0x40000000u, wp.reliabilityQosPolicy.maxBlockingTime.frac);
    EXPECT_EQ(42, wp.strength);
    EXPECT_EQ(1, wp.destinationOrderQosPolicy.kind);
    EXPECT_EQ(PRES_ACCESS_SCOPE_TOPIC, wp.presentationQosPolicy.accessScope);
    EXPECT_EQ(1, wp.presentationQosPolicy.coherentAccess);
    EXPECT_EQ(1, wp.presentationQosPolicy.orderedAccess);
    PRESPsService_returnRemoteWriterProperty(b->service, &w, b->worker);

    CopyBuffers rb;
    PRESPsServiceRemoteReaderPropertyCopy r;
    rb.bind(&r);
    ASSERT_EQ(1, PRESPsService_getRemoteReaderProperty(a->service, &reason, &r, nullptr,
                                                       &readerGuid, a->worker))
        << reason;
    const PRESPsServiceRemoteReaderProperty &rp = r.property;
    EXPECT_EQ("app.shared=yes propagated\n", textOf(rp.propertyQosPolicy));
    EXPECT_EQ(0, rp.latencyBudgetQosPolicy.sec);
    EXPECT_EQ(0x12345678u, rp.latencyBudgetQosPolicy.frac);
    EXPECT_EQ(3, rp.deadlineQosPolicy.sec);
    EXPECT_EQ(0x10u, rp.deadlineQosPolicy.frac);
    EXPECT_EQ(PRES_ACCESS_SCOPE_TOPIC, rp.presentationQosPolicy.accessScope);
    EXPECT_EQ(1, rp.presentationQosPolicy.coherentAccess);
    EXPECT_EQ(1, rp.presentationQosPolicy.orderedAccess);
    PRESPsService_returnRemoteReaderProperty(a->service, &r, a->worker);
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
}

/* The announcers purge the instances of deleted endpoints once the peer
 * acknowledged their disposal. */
class TwoParticipantPurgingEndpointDiscovery : public TwoParticipantEndpointDiscovery {
protected:
    void configure(Side *s, int) override { s->purgeReleasedAnnouncements = true; }
};

/* Writers of a's made and destroyed one after another, more than the
 * announcer's instance limit: b learns of each and of each deletion, and
 * once b acknowledged the disposals a's publication announcer holds no
 * instance of them any more. */
TEST_F(TwoParticipantPurgingEndpointDiscovery, DeletedEndpointsGoFromTheAnnouncerOnceAcknowledged)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESPsWriter *announcer = a->sedp->_publicationAnnouncer;
    const auto instances = [&] { return announcerInstances(announcer); };
    const int32_t limit = a->sedp->_property.publicationAnnouncer.resourceLimits.maxInstances;
    ASSERT_GT(limit, 0);
    const MIGRtpsGuid prefix = prefixOf(a->participant);
    for (int32_t i = 0; i <= limit; ++i) {
        SCOPED_TRACE(i);
        const uint32_t oid = kWriterOid + (static_cast<uint32_t>(i + 1) << 8);
        PRESLocalEndpoint *e = a->makeEndpoint(oid);
        ASSERT_NE(nullptr, e);
        ASSERT_TRUE(within(patience, [&] { return b->hasRemote(prefix, oid); })) << log.text();
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher, e,
                                                          a->worker))
            << reason;
        ASSERT_TRUE(within(patience, [&] { return !b->hasRemote(prefix, oid); })) << log.text();
        /* b takes the disposal in before its acknowledgment reaches a: the
         * next writer's instance needs the purged one's room. */
        ASSERT_TRUE(within(patience, [&] { return instances() == 0; })) << instances();
    }
    a->settleEvents();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* With the endpoint discovery's default settings, a deleted endpoint's
 * announcement leaves a's announcer once b acknowledged its disposal: an
 * application that makes and deletes endpoints over a long life does not
 * pile them up there. */
TEST_F(TwoParticipantEndpointDiscovery, ADeletedEndpointsAnnouncementLeavesTheAnnouncerByDefault)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    PRESPsWriter *announcer = a->sedp->_publicationAnnouncer;
    const auto instances = [&] { return announcerInstances(announcer); };
    const MIGRtpsGuid prefix = prefixOf(a->participant);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint32_t oid = kWriterOid + (static_cast<uint32_t>(i + 1) << 8);
        PRESLocalEndpoint *e = a->makeEndpoint(oid);
        ASSERT_NE(nullptr, e);
        ASSERT_TRUE(within(patience, [&] { return b->hasRemote(prefix, oid); })) << log.text();
        EXPECT_EQ(1, instances());
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher, e,
                                                          a->worker))
            << reason;
        ASSERT_TRUE(within(patience, [&] { return !b->hasRemote(prefix, oid); })) << log.text();
        EXPECT_TRUE(within(patience, [&] { return instances() == 0; })) << instances();
    }
    a->settleEvents();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

class TwoParticipantLimitedDetectorEndpointDiscovery : public TwoParticipantEndpointDiscovery {
protected:
    void configure(Side *s, int) override
    {
        s->purgeReleasedAnnouncements = true;
        s->limitedDetectors = true;
    }
};

/* Writers and readers of a's made and destroyed one after another, twice
 * as many as b's detectors hold instances: a deleted endpoint's disposed
 * instance leaves b's detector once the disposal is taken, so every later
 * endpoint is still discovered (its announcement is not refused at the
 * instance limit) and forgotten again at its deletion. */
TEST_F(TwoParticipantLimitedDetectorEndpointDiscovery, DisposedEndpointsLeaveRoomInTheDetectors)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    const MIGRtpsGuid prefix = prefixOf(a->participant);
    for (const bool writers : {true, false}) {
        SCOPED_TRACE(writers ? "writers" : "readers");
        const PRESPsServiceReaderProperty &detector = writers
                                                          ? b->sedp->_property.publicationDetector
                                                          : b->sedp->_property.subscriptionDetector;
        const int32_t limit = detector.resourceLimits.maxInstances;
        ASSERT_GT(limit, 0);
        PRESPsWriter *announcer =
            writers ? a->sedp->_publicationAnnouncer : a->sedp->_subscriptionAnnouncer;
        const auto announced = [&] { return announcerInstances(announcer); };
        for (int32_t i = 0; i < 2 * limit; ++i) {
            SCOPED_TRACE(i);
            /* a's announcer has its own instance limit: the last deleted
             * endpoint's instance leaves it once b's acknowledgment of
             * the disposal came, which may be after b forgot it */
            ASSERT_TRUE(within(patience, [&] { return announced() == 0; })) << announced();
            const uint32_t oid =
                (writers ? kWriterOid : kReaderOid) + (static_cast<uint32_t>(i + 1) << 8);
            PRESLocalEndpoint *e = a->makeEndpoint(oid);
            ASSERT_NE(nullptr, e);
            ASSERT_TRUE(within(patience, [&] { return b->hasRemote(prefix, oid); })) << log.text();
            int reason = 0;
            ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(
                             a->participant, &reason, writers ? a->publisher : a->subscriber, e,
                             a->worker))
                << reason;
            ASSERT_TRUE(within(patience, [&] { return !b->hasRemote(prefix, oid); })) << log.text();
        }
    }
    a->settleEvents();
    b->settleEvents();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* Both sides authenticate, so each has the secure announcers and
 * detectors as well. */
class TwoParticipantSecureEndpointDiscovery : public TwoParticipantEndpointDiscovery {
protected:
    void configure(Side *s, int) override { s->authenticates = true; }

    /* Each secure announcer of local matched with the remote secure
     * detector of its kind, each secure detector with the remote secure
     * announcer. */
    static bool secureBuiltinsMatched(Side *local, const Side *remote)
    {
        const uint32_t pairs[][2] = {
            {DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_OID, DISC_SEDP_SECURE_PUBLICATION_DETECTOR_OID},
            {DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_OID,
             DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_OID},
            {DISC_SEDP_SECURE_PUBLICATION_DETECTOR_OID, DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_OID},
            {DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_OID,
             DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_OID},
        };
        const MIGRtpsGuid r = prefixOf(remote->participant);
        for (const auto &p : pairs) {
            bool found = false;
            for (const Match &m : local->matchesOf(p[0])) {
                if (std::memcmp(&m.key.remoteGuid, &r, 12) == 0 &&
                    m.key.remoteGuid.objectId == p[1] &&
                    m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE) {
                    found = true;
                }
            }
            if (!found) return false;
        }
        return true;
    }
};

/* Peers that announced identity tokens get each other's secure builtin
 * endpoints, which match over the wire; a writer or reader whose
 * announced security word says its discovery is protected is announced,
 * and its deletion disposed, by the secure announcer of its kind only,
 * and the other side learns of it and forgets it through its secure
 * detector. */
TEST_F(TwoParticipantSecureEndpointDiscovery, AProtectedEndpointGoesByTheSecureAnnouncerOnly)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    ASSERT_NO_FATAL_FAILURE(a->assertSecureEndpointsOf(*b));
    ASSERT_NO_FATAL_FAILURE(b->assertSecureEndpointsOf(*a));
    ASSERT_TRUE(within(patience, [&] {
        return secureBuiltinsMatched(a, b) && secureBuiltinsMatched(b, a);
    })) << log.text();
    /* A's protected writer and B's protected reader, each through its
     * side's secure announcer of its kind */
    struct Case {
        Side *owner;
        Side *other;
        uint32_t oid;
        PRESPsWriter *plainAnnouncer;
        PRESPsWriter *secureAnnouncer;
        PRESGroup *group;
    };
    const Case cases[] = {
        {a, b, kWriterOid, a->sedp->_publicationAnnouncer, a->sedp->_securePublicationAnnouncer,
         a->publisher},
        {b, a, kReaderOid, b->sedp->_subscriptionAnnouncer, b->sedp->_secureSubscriptionAnnouncer,
         b->subscriber},
    };
    a->writerSecurityWord = 0x2; /* discovery protected */
    b->readerSecurityWord = 0x2;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.oid == kWriterOid ? "writer" : "reader");
        const int64_t plain = k.owner->lastSn(k.plainAnnouncer);
        const int64_t secure = k.owner->lastSn(k.secureAnnouncer);
        PRESLocalEndpoint *e = k.owner->makeEndpoint(k.oid);
        ASSERT_NE(nullptr, e);
        const MIGRtpsGuid prefix = prefixOf(k.owner->participant);
        EXPECT_TRUE(within(patience, [&] { return k.other->hasRemote(prefix, k.oid); }))
            << log.text();
        EXPECT_EQ(secure + 1, k.owner->lastSn(k.secureAnnouncer));
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(k.owner->participant, &reason, k.group,
                                                          e, k.owner->worker))
            << reason;
        EXPECT_TRUE(within(patience, [&] { return !k.other->hasRemote(prefix, k.oid); }))
            << log.text();
        EXPECT_EQ(secure + 2, k.owner->lastSn(k.secureAnnouncer)) << "the disposal too";
        EXPECT_EQ(plain, k.owner->lastSn(k.plainAnnouncer)) << "nothing by the plain one";
    }
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

}  // namespace

/* Fifty reliable writers of a and fifty readers of b, each announced
 * with the TypeObject of a structure of fifty members, over the seeded
 * lossy transport: every one is discovered on the other side and each
 * writer matched with each reader; then every other one is deleted and
 * twenty-five more are made, and the other side's records come to hold
 * exactly the endpoints that live, the matches with them and no more.
 * The builtin endpoints' defaults hold as many announcements as there
 * are endpoints. The times taken are printed (the announcers heartbeat
 * every three seconds). */
class TwoParticipantManyEndpointsLossy : public TwoParticipantEndpointDiscoveryLossy {
protected:
    /* a lost announcement waits for the announcer's next heartbeat, three
     * seconds away, and its repair may be lost again */
    void SetUp() override
    {
        TwoParticipantEndpointDiscoveryLossy::SetUp();
        patience = std::chrono::milliseconds(60000);
    }
    void configure(Side *side, int index) override
    {
        TwoParticipantEndpointDiscoveryLossy::configure(side, index);
        TcTestPtr tc(tcTestNew(JIX_CDR_TK_STRUCT, "geo::Wide"));
        for (int i = 0; i < 50; ++i) {
            const std::string name = "member_" + std::to_string(i);
            tcTestAddMember(tc.get(), name.c_str(), &JIXCdr_g_tc_long, 0);
        }
        side->typeCode = std::move(tc);
    }
    static uint32_t writerOid(int i)
    {
        return ((0x800000u + static_cast<uint32_t>(i)) << 8) | 0x03u;
    }
    static uint32_t readerOid(int i)
    {
        return ((0x800000u + static_cast<uint32_t>(i)) << 8) | 0x04u;
    }
    /* The user endpoints of owner's that side holds records of. */
    static size_t userRemotesOf(Side *side, const Side *owner)
    {
        const MIGRtpsGuid p = prefixOf(owner->participant);
        size_t n = 0;
        for (const MIGRtpsGuid &g : side->remoteEndpoints()) {
            n += std::memcmp(&g, &p, 12) == 0 && (g.objectId & 0xc0u) == 0;
        }
        return n;
    }
    /* Each local endpoint of oids on side has count matches, all active. */
    static bool allMatched(Side *side, const std::vector<uint32_t> &oids, size_t count)
    {
        for (uint32_t oid : oids) {
            const std::vector<Match> m = side->matchesOf(oid);
            if (m.size() != count) return false;
            for (const Match &x : m) {
                if (x.rw.state != PRES_PS_SERVICE_MATCH_STATE_ACTIVE) return false;
            }
        }
        return true;
    }
};

TEST_F(TwoParticipantManyEndpointsLossy, EveryEndpointIsDiscoveredMatchedAndForgottenOnce)
{
    SCOPED_TRACE(seeds());
    constexpr int kCount = 50;
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    ASSERT_NO_FATAL_FAILURE(discoverEachOther(log));
    std::vector<PRESLocalEndpoint *> writers, readers;
    for (int i = 0; i < kCount; ++i) {
        writers.push_back(a->makeEndpoint(writerOid(i)));
        readers.push_back(b->makeEndpoint(readerOid(i)));
        ASSERT_NE(nullptr, writers.back());
        ASSERT_NE(nullptr, readers.back());
    }
    const MIGRtpsGuid pa = prefixOf(a->participant);
    const MIGRtpsGuid pb = prefixOf(b->participant);
    /* the endpoints of index i below end that live, every other one
     * below from deleted */
    auto expected = [&](int end, int from) {
        std::vector<uint32_t> w, r;
        for (int i = 0; i < end; ++i) {
            if (i < from && i % 2 == 0) continue;
            w.push_back(writerOid(i));
            r.push_back(readerOid(i));
        }
        return std::make_pair(w, r);
    };
    auto heldExactly = [&](const std::vector<uint32_t> &w, const std::vector<uint32_t> &r) {
        if (userRemotesOf(b, a) != w.size() || userRemotesOf(a, b) != r.size()) return false;
        for (uint32_t oid : w) {
            if (!b->hasRemote(pa, oid)) return false;
        }
        for (uint32_t oid : r) {
            if (!a->hasRemote(pb, oid)) return false;
        }
        return allMatched(a, w, r.size()) && allMatched(b, r, w.size());
    };
    auto live = expected(kCount, 0);
    EXPECT_TRUE(within(patience, [&] { return heldExactly(live.first, live.second); }))
        << userRemotesOf(b, a) << " writers at b, " << userRemotesOf(a, b) << " readers at a; "
        << log.text();
    std::printf("%d writers and readers discovered and matched under loss in %lld ms\n", kCount,
                static_cast<long long>(elapsed()));
    for (int i = 0; i < kCount; i += 2) {
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher,
                                                          writers[i], a->worker))
            << reason;
        ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(b->participant, &reason, b->subscriber,
                                                          readers[i], b->worker))
            << reason;
    }
    for (int i = kCount; i < kCount + kCount / 2; ++i) {
        ASSERT_NE(nullptr, a->makeEndpoint(writerOid(i)));
        ASSERT_NE(nullptr, b->makeEndpoint(readerOid(i)));
    }
    live = expected(kCount + kCount / 2, kCount);
    EXPECT_TRUE(within(patience, [&] { return heldExactly(live.first, live.second); }))
        << userRemotesOf(b, a) << " writers at b, " << userRemotesOf(a, b) << " readers at a; "
        << log.text();
    std::printf("half deleted and %d more made, all settled after %lld ms\n", kCount / 2,
                static_cast<long long>(elapsed()));
    a->settleEvents();
    b->settleEvents();
    EXPECT_TRUE(heldExactly(live.first, live.second));
    EXPECT_FALSE(log.contains("!")) << log.text();
}
