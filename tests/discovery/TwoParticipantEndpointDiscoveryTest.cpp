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
#include "DiscoveryAssembly.h"

#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscLog.h"

#include "presentation/ParticipantLifecycle.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpointSettings.h"

#include "presentation/PsServiceLinkWriterFixture.h"
#include "presentation/TwoParticipantFixture.h"
#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"
#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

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
        ASSERT_NE(nullptr, createSedp(sedpProperty()));
        ASSERT_NO_FATAL_FAILURE(makeTopicAndGroups());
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
        DiscoveryAssembly::TearDown();
    }

    /* Reads the other side's kept octets back and asserts them through
     * this side's plug-in handle, as an announcement heard. */
    void assertParticipantOf(const Side &other)
    {
        DISCBuiltinTopicParticipantParameter body;
        std::memset(&body, 0, sizeof body);
        DISCBuiltinTopicParticipantData data = {};
        data.parameter = &body;
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&data);
        ASSERT_EQ(1, DISCBuiltinTopicParticipantDataPlugin_deserializeFromCdrBufferBigEndian(
                         &data, other.kept.data(), static_cast<uint32_t>(other.kept.size())));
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

    /* Serialization of the user type: one 32-bit value. */
    void adjustTopicType(PRESTypePlugin *type) override { useValueType(type); }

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
        DISCRemoteEndpointRW rw = {};
        const bool found = REDACursor_gotoKeyEqual(c, nullptr, &guid) &&
                           REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0);
        REDACursor_finish(c);
        return found ? rw.serialNumber : -1;
    }

    /* Hands the service's record of the remote endpoint guid (a
     * PRESPsServiceRemoteWriterRW or PRESPsServiceRemoteReaderRW) to f,
     * when there is one. */
    template <class RW, class F>
    void withRemote(const MIGRtpsGuid &guid, F f)
    {
        const bool writer = std::is_same<RW, PRESPsServiceRemoteWriterRW>::value;
        REDACursor *c = PRESPsService_startCursor(
            writer ? service->remoteWriterCursor[0] : service->remoteReaderCursor[0], "r", "test",
            worker);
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
        typedef int (*EnableGroupSlot)(PRESService *, int *, PRESGroup *, REDAWorker *);
        typedef int (*EnableEndpointSlot)(PRESService *, int *, PRESLocalEndpoint *, REDAWorker *);
        const bool writer = (oid & 0x3fu) == 0x03u;
        PRESGroup *group = writer ? publisher : subscriber;
        int reason = 0;
        EXPECT_EQ(1, reinterpret_cast<EnableGroupSlot>(service->base.enableGroup)(
                         &service->base, &reason, group, worker));
        PRESPsServiceWriterProperty w = writerProperty(1);
        PRESPsServiceReaderProperty r = readerProperty();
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
        if (e == nullptr) return nullptr;
        EXPECT_EQ(1, reinterpret_cast<EnableEndpointSlot>(service->base.enableLocalEndpoint)(
                         &service->base, &reason, e, worker));
        /* the enable (with the announcement it writes) leaves every area
         * it entered: a table area this worker still held would stop the
         * receive and event threads (they may hold it a moment themselves) */
        EXPECT_NE(worker, REDAExclusiveArea_getOwner(tableEA));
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

    using PsServiceParticipantFixture::participant;
    using PsServiceParticipantFixture::service;
    using PsServiceParticipantFixture::worker;
    using DiscoveryAssembly::sedp;
    using DiscoveryAssembly::lastSn;
    using PsServiceParticipantFixture::tableEA;
    using PsServiceParticipantFixture::settleEvents;
    using PsServiceEndpointFixture::publisher;
    using PsServiceEndpointFixture::subscriber;

    std::vector<char> kept;
    DISCParticipantDiscoveryPlugin *pdp = nullptr;
    DISCCookieHandle cookie = {};
    uint32_t port = 0;         /* the participant's (metatraffic and default) */
    uint32_t endpointPort = 0; /* the user endpoints' own */

private:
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
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(writer), &reason, -1,
                                                nullptr, nullptr, &value, &params, a->worker))
            << reason;
        std::vector<uint32_t> taken;
        auto *r = reinterpret_cast<PRESPsReader *>(reader);
        EXPECT_TRUE(within(patience, [&] {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t n = 0, ni = 0, why = 0;
            if (!PRESPsReader_take(r, &why, &samples, &n, &infos, &ni, -1, -1, -1, -1, b->worker)) {
                return false;
            }
            for (int32_t i = 0; i < n && i < ni; ++i) {
                if (infos[i]->validData) taken.push_back(*static_cast<const uint32_t *>(samples[i]));
            }
            if (n > 0 || ni > 0) PRESPsReader_finish(r, samples, n, infos, ni, 1, b->worker);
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
    for (const Expected &e : expected) {
        EXPECT_NE("", fields(*e.path, e.filter, "-e frame.number")) << e.filter;
    }
    for (const std::string &path : pcap) {
        int status = -1;
        EXPECT_EQ("", tsharkRun(path, "-Y '_ws.malformed || _ws.expert.severity == error'",
                                &status))
            << path;
        EXPECT_EQ(0, status) << path;
    }
}

}  // namespace
