/* The plug-in manager's event fan-out on a real participant: local
 * participant and endpoint events in order, the EDP activation against the
 * redundancy setting, ignore, removal, authentication and resumption on
 * records placed through the manager's cursors. */
#include "PluginManagerTestSupport.h"

#include "datastruct/RedaLog.h"
#include "datastruct/Worker.h"
#include "presentation/ParticipantImpl.h"
#include "support/FailureSweep.h"

#include <algorithm>
#include <thread>

namespace {

int countLines(const LogCapture &log, const std::string &needle)
{
    const std::vector<std::string> lines = log.lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string &s) {
        return s.find(needle) != std::string::npos;
    }));
}

}  // namespace

class PluginManagerEventTest : public PluginManagerFixture {
protected:
    void start(int enableEndpointDiscovery = 1, int32_t redundancy = 1)
    {
        if (participant == nullptr) createParticipant();
        DISCPluginManagerProperty property = DISCPluginManagerProperty_default();
        property.enableEndpointDiscovery = enableEndpointDiscovery;
        property.redundantEdpPlugins = redundancy;
        ASSERT_NE(nullptr, createManager(property));
        properties.clear();
    }

    PRESLocalParticipantConfigListener *participantListener()
    {
        return PRESParticipant_getLocalParticipantConfigListener(participant);
    }

    PRESLocalEndpointConfigListener *endpointListener(int service)
    {
        return static_cast<PRESLocalEndpointConfigListener *>(
            PRESParticipant_getLocalEndpointConfigListener(participant, service, worker));
    }

    const MIGRtpsGuid remote = {0x51, 0x52, 0x53, 0x1c1};
};

TEST_F(PluginManagerEventTest, LocalParticipantEventsReachPdpsThenEdpsInOrder)
{
    start();
    ASSERT_NE(nullptr, addPdp("p0", 0x3));
    ASSERT_NE(nullptr, addPdp("p1", 0x180));
    ASSERT_NE(nullptr, addEdp("e0", 0, 1, 0xf0000));
    ASSERT_NE(nullptr, addEdp("e1", 1, 1, 0x3c));
    g_calls.take();
    ASSERT_EQ(&manager->_localParticipantConfigListener, participantListener());

    /* The participant's post-enable tells the installed listener. */
    ASSERT_TRUE(PRESParticipant_postEnable(participant, worker));
    const std::string g = "a000001.1c1 ";
    const std::string bits = "f05bf"; /* 0x400 of the property | the plug-ins' bits */
    EXPECT_EQ((std::vector<std::string>{"p0.2 " + g + bits, "p1.2 " + g + bits, "e0.2 " + g + bits,
                                        "e1.2 " + g + bits}),
              g_calls.take());
    DISCPluginManager_onAfterLocalParticipantPropertyChanged(participantListener(), &guid,
                                                             &participant->property, worker);
    EXPECT_EQ((std::vector<std::string>{"p0.4 " + g + bits, "p1.4 " + g + bits}), g_calls.take());

    PRESLocatorQosPolicy multicast = {};
    multicast.count = 1;
    PRESLocatorQosPolicy unicast = {};
    unicast.count = 2;
    DISCPluginManager_onBeforeRemoteParticipantRemoved(participantListener(), &remote, &multicast,
                                                       &unicast, worker);
    EXPECT_EQ((std::vector<std::string>{"p0.7 51.1c1 1 2", "p1.7 51.1c1 1 2"}), g_calls.take())
        << "the GUID and both lists handed on unchanged";

    ASSERT_TRUE(PRESParticipant_preShutdown(participant, worker));
    EXPECT_EQ((std::vector<std::string>{"p0.8 a000001.1c1", "p1.8 a000001.1c1", "e0.3 a000001.1c1",
                                        "e1.3 a000001.1c1"}),
              g_calls.take());
    EXPECT_EQ(1, manager->_disabled);
    DISCPluginManager_onAfterLocalParticipantDeleted(&manager->_localParticipantConfigListener,
                                                     &guid, worker);
    EXPECT_EQ((std::vector<std::string>{"p0.9 a000001.1c1", "p1.9 a000001.1c1"}), g_calls.take());
}

TEST_F(PluginManagerEventTest, LocalEndpointEventsByKindReachOnlyTheirServicesEdps)
{
    start();
    ASSERT_NE(nullptr, addEdp("a", 0));
    ASSERT_NE(nullptr, addEdp("b", 0));
    ASSERT_NE(nullptr, addEdp("c", 1));
    g_calls.take();
    PRESLocalEndpointConfigListener *l = endpointListener(0);
    ASSERT_EQ(&manager->_localEndpointConfigListeners[0].listener, l);
    const PRESLocalEndpointConfigProperty secure = {nullptr, 0x2 | 0x4};
    const PRESLocalEndpointConfigProperty plain = {nullptr, 0x1};

    struct Case {
        uint32_t kind;
        const char *enabled;  /* slot on enable, "" for nobody */
        const char *changed;  /* slot on change */
        const char *deleted;  /* slot on delete */
    };
    const Case cases[] = {
        {0x02, "7", "8", "9"},   {0x03, "7", "8", "9"},   {0x42, "7", "8", "9"},
        {0x43, "7", "8", "9"},   {0x04, "10", "11", "12"}, {0x07, "10", "11", "12"},
        {0x44, "10", "11", "12"}, {0x47, "10", "11", "12"}, {0xC2, "", "", ""},
        {0xC7, "", "", ""},      {0x01, "", "", "12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const MIGRtpsGuid endpoint = {guid.hostId, guid.appId, guid.instanceId, 0x1200 | c.kind};
        char id[32];
        std::snprintf(id, sizeof id, "%x.%x", endpoint.hostId, endpoint.objectId);
        auto expect = [&](const char *slot, const std::string &tail) {
            if (*slot == '\0') return std::vector<std::string>{};
            return std::vector<std::string>{std::string("a.") + slot + " " + id + tail,
                                            std::string("b.") + slot + " " + id + tail};
        };
        const std::string participantTail = std::string(" ") + "a000001.1c1";
        l->onAfterLocalEndpointEnabled(l, &endpoint, &secure, worker);
        EXPECT_EQ(expect(c.enabled, participantTail + " 2"), g_calls.take());
        l->onAfterLocalEndpointPropertyChanged(l, &endpoint, &plain, worker);
        EXPECT_EQ(expect(c.changed, participantTail + " 0"), g_calls.take());
        l->onAfterLocalEndpointDeleted(l, &endpoint, 2, worker);
        EXPECT_EQ(expect(c.deleted, " 2"), g_calls.take()) << "the flag passed through";
    }
    /* Service 1's listener calls only its EDP. */
    const MIGRtpsGuid reader = {guid.hostId, guid.appId, guid.instanceId, 0x3307};
    endpointListener(1)->onAfterLocalEndpointDeleted(endpointListener(1), &reader, 0, worker);
    EXPECT_EQ((std::vector<std::string>{"c.12 a000001.3307 0"}), g_calls.take());
}

TEST_F(PluginManagerEventTest, EdpActivationStopsOnceTheRedundancyIsMet)
{
    struct Case {
        int32_t redundancy;
        int32_t accepts[3];
        int32_t consulted;
        int32_t accepted; /* answers stored in the first consulted positions */
        const char *warning; /* "" for none */
    };
    const Case cases[] = {
        {-1, {1, 1, 1}, 3, 3, ""},
        {-1, {0, 0, 0}, 3, 0, "no EDPs accepted new remote participant"},
        {-1, {0, 1, 0}, 3, 1, ""},
        {0, {1, 1, 1}, 1, 1, ""},
        {0, {0, 0, 1}, 3, 1, ""},
        {1, {0, 1, 1}, 2, 1, ""},
        {1, {0, 0, 0}, 3, 0, "no EDPs accepted new remote participant"},
        {2, {1, 0, 1}, 3, 2, ""},
        {2, {1, 1, 1}, 2, 2, ""},
        {2, {0, 1, 0}, 3, 1,
         "only 1 EDP(s) accepted new remote participant (desired redundancy 2)"},
        {-2, {1, 1, 0}, 3, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "redundancy " << c.redundancy << " answers "
                                        << c.accepts[0] << c.accepts[1] << c.accepts[2]);
        start(1, c.redundancy);
        DISCParticipantDiscoveryPlugin *pdp = addPdp("p0");
        DISCParticipantDiscoveryPlugin *second = addPdp("p1");
        ASSERT_NE(nullptr, second);
        for (int j = 0; j < 3; ++j) {
            const std::string name = "e" + std::to_string(j);
            ASSERT_NE(nullptr, addEdp(name.c_str(), 0, c.accepts[j]));
        }
        g_calls.take();
        DISCRemoteParticipantRW rw = {};
        rw.endpointDiscoveryEnabled = 1;
        /* Answers of an earlier activation stay in the positions this one
         * does not reach: the log tells only of the plug-ins asked now. */
        for (int j = 0; j < 3; ++j) rw.edpAcceptance[1][j] = 1;
        DISCBuiltinTopicParticipantData data = {};
        data.guid = remote;
        const DISCParticipantOrigin origin = {1, 1, 0, {}};
        const JIXNtpTime t = {5, 6};
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
        LogCapture log;
        EXPECT_TRUE(DISCPluginManager_activateEdpListenersForRemoteParticipant(
            manager, second, &rw, &data, &origin, &t, worker));
        const std::vector<std::string> calls = g_calls.take();
        ASSERT_EQ(static_cast<size_t>(c.consulted), calls.size());
        for (int j = 0; j < c.consulted; ++j) {
            EXPECT_EQ("e" + std::to_string(j) + ".4 51.1c1 origin", calls[j]);
            EXPECT_EQ(c.accepts[j], rw.edpAcceptance[1][j]) << "stored at [pdp 1][" << j << "]";
        }
        EXPECT_EQ(c.consulted, rw.edpsConsulted[1]);
        EXPECT_EQ(0, rw.edpsConsulted[0]) << "the other PDP's row is untouched";
        int accepted = 0;
        for (int j = 0; j < c.consulted; ++j) accepted += c.accepts[j] != 0;
        EXPECT_EQ(c.accepted, accepted);
        EXPECT_EQ(c.accepted, countLines(log, "plugin accepted new remote participant"));
        EXPECT_EQ(c.consulted - c.accepted,
                  countLines(log, "plugin rejected new remote participant"));
        EXPECT_EQ(c.consulted, countLines(log, "at {00000005,00000006}"));
        if (*c.warning != '\0') {
            EXPECT_EQ(1, countLines(log, c.warning)) << log.text();
        }
        EXPECT_EQ(*c.warning != '\0' ? 1 : 0, countLines(log, "EDP")) << log.text();
        (void)pdp;
        destroyManager();
    }
    /* No EDP: nobody called and no warning. */
    start(1, 1);
    DISCParticipantDiscoveryPlugin *pdp = addPdp("p0");
    DISCRemoteParticipantRW rw = {};
    rw.endpointDiscoveryEnabled = 1;
    DISCBuiltinTopicParticipantData data = {};
    data.guid = remote;
    const JIXNtpTime t = {0, 0};
    g_calls.take();
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
    LogCapture log;
    EXPECT_TRUE(DISCPluginManager_activateEdpListenersForRemoteParticipant(manager, pdp, &rw, &data,
                                                                           nullptr, &t, worker));
    EXPECT_TRUE(g_calls.take().empty());
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(PluginManagerEventTest, PendingEndpointDiscoveryCallsNobody)
{
    start();
    DISCParticipantDiscoveryPlugin *pdp = addPdp("p0");
    ASSERT_NE(nullptr, addEdp("e0"));
    g_calls.take();
    DISCBuiltinTopicParticipantData data = {};
    data.guid = remote;
    const JIXNtpTime t = {0, 0};
    struct Case {
        int32_t enabled;
        int32_t pending;
        const char *reason;
    };
    for (const Case &c : {Case{0, 0, "pending endpoint discovery resumption"},
                          Case{1, 1, "pending authentication"}}) {
        DISCRemoteParticipantRW rw = {};
        rw.endpointDiscoveryEnabled = c.enabled;
        rw.pendingAuthentication = c.pending;
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
        LogCapture log;
        EXPECT_TRUE(DISCPluginManager_activateEdpListenersForRemoteParticipant(
            manager, pdp, &rw, &data, nullptr, &t, worker));
        EXPECT_TRUE(g_calls.take().empty());
        EXPECT_TRUE(log.contains(std::string("endpoint discovery is not enabled for participant: "
                                             "0X51,0X52,0X53,0X1C1 (") +
                                 c.reason + ")"))
            << log.text();
    }
}

TEST_F(PluginManagerEventTest, IgnoreTellsEveryPdpAndTheConsultedEdpsThenRemovesTheRecord)
{
    start();
    ASSERT_NE(nullptr, addPdp("p0"));
    ASSERT_NE(nullptr, addPdp("p1"));
    ASSERT_NE(nullptr, addEdp("e0", 0, 0));
    ASSERT_NE(nullptr, addEdp("e1", 0, 1));
    ASSERT_NE(nullptr, addEdp("e2", 0, 1));
    placeParticipant(remote, {1});
    /* Activation through the asserting PDP stores the answers. */
    ASSERT_TRUE(DISCPluginManager_onAfterRemoteParticipantAuthenticated(
        participantListener(), &remote, nullptr, worker));
    g_calls.take();
    DISCRemoteParticipantRW rw = {};
    ASSERT_TRUE(readParticipant(remote, &rw));
    ASSERT_EQ(2, rw.edpsConsulted[1]);

    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
    LogCapture log;
    DISCPluginManager_onBeforeRemoteParticipantIgnored(participantListener(), &remote, worker);
    EXPECT_EQ((std::vector<std::string>{"p0.6 51.1c1", "p1.6 51.1c1", "e0.6 51.1c1 0 null",
                                        "e1.6 51.1c1 1 null"}),
              g_calls.take());
    EXPECT_FALSE(readParticipant(remote, &rw)) << "the record went";
    EXPECT_TRUE(log.contains("remote entity removed from database: 0X51,0X52,0X53,0X1C1"))
        << log.text();
    /* Unknown participant: silent. */
    log.clear();
    DISCPluginManager_onBeforeRemoteParticipantIgnored(participantListener(), &remote, worker);
    EXPECT_TRUE(g_calls.take().empty());
    EXPECT_TRUE(log.lines().empty()) << log.text();

    /* Counted as asserted, but by no PDP flag: the error, the record stays. */
    const REDAWeakReference wr = placeParticipant(remote, {});
    {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            manager->_remoteParticipantCursors[0], &cursor, nullptr, worker));
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &wr));
        auto *area =
            static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        area->assertingPdpCount = 1;
        REDACursor_finishReadWriteArea(cursor);
        REDACursor_finish(cursor);
    }
    DISCPluginManager_onBeforeRemoteParticipantIgnored(participantListener(), &remote, worker);
    EXPECT_TRUE(log.contains("!could not find PDP asserter for remote participant"))
        << log.text();
    EXPECT_TRUE(readParticipant(remote, &rw));
    EXPECT_EQ(1, rw.ignored);
}

TEST_F(PluginManagerEventTest, ResumptionActivatesTheAssertersOnce)
{
    start(0, -1);
    ASSERT_NE(nullptr, addPdp("p0"));
    ASSERT_NE(nullptr, addPdp("p1"));
    ASSERT_NE(nullptr, addPdp("p2"));
    ASSERT_NE(nullptr, addEdp("e0", 0, 1));
    ASSERT_NE(nullptr, addEdp("e1", 0, 0));
    placeParticipant(remote, {0, 2}, 0);
    g_calls.take();
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x7};
    LogCapture log;
    EXPECT_TRUE(DISCPluginManager_resumeEndpointDiscovery(manager, &remote, worker));
    EXPECT_EQ((std::vector<std::string>{"e0.4 51.1c1", "e1.4 51.1c1", "e0.4 51.1c1",
                                        "e1.4 51.1c1"}),
              g_calls.take())
        << "once per asserting PDP, with the kept copy's GUID and no origin";
    DISCRemoteParticipantRW rw = {};
    ASSERT_TRUE(readParticipant(remote, &rw));
    EXPECT_EQ(1, rw.endpointDiscoveryEnabled);
    EXPECT_EQ(2, rw.edpsConsulted[0]);
    EXPECT_EQ(0, rw.edpsConsulted[1]);
    EXPECT_EQ(2, rw.edpsConsulted[2]);
    EXPECT_EQ(1, rw.edpAcceptance[2][0]);
    EXPECT_EQ(0, rw.edpAcceptance[2][1]);

    EXPECT_TRUE(DISCPluginManager_resumeEndpointDiscovery(manager, &remote, worker));
    EXPECT_TRUE(log.contains("endpoint discovery already enabled for participant: "
                             "0X51,0X52,0X53,0X1C1"))
        << log.text();
    EXPECT_TRUE(g_calls.take().empty());

    DISCPluginManager_onBeforeRemoteParticipantIgnored(participantListener(), &remote, worker);
    g_calls.take();
    log.clear();
    EXPECT_FALSE(DISCPluginManager_resumeEndpointDiscovery(manager, &remote, worker));
    EXPECT_TRUE(log.contains("remote participant not previously asserted by plugin: "
                             "0X51,0X52,0X53,0X1C1"))
        << log.text();
}

/* An announcement with every variable member the kept copy holds. */
struct Announcement {
    DISCBuiltinTopicParticipantParameter body;
    DISCBuiltinTopicParticipantData data;
    char name[16] = "peer-1";
    char role[16] = "relay";
    uint8_t userData[3] = {7, 8, 9};
    PRESProperty property[1];
    char strings[32] = "k\0v";
    PRESTransportInfo transport[2] = {{1, 65507}, {2, 65536}};

    explicit Announcement(const MIGRtpsGuid &guid)
    {
        std::memset(&body, 0, sizeof body);
        data = {};
        data.parameter = &body;
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&data);
        data.guid = guid;
        body.leaseDuration = {30, 0};
        body.ParticipantName = {name, role};
        body.userDataQosPolicy = {sizeof userData, sizeof userData, userData};
        property[0] = {strings, strings + 2, 1};
        body.PropertyQosPolicy = {1, 1, property, sizeof strings, 4, strings};
        body.TransportInfoSeq = {2, 2, transport};
    }
};

int32_t inUse(REDAFastBufferPool *pool)
{
    if (pool == nullptr) return -1;
    REDAFastBufferPoolInfo info = {};
    REDAFastBufferPool_getInfo(pool, &info);
    return info.inUseCount;
}

namespace {

/* A remote participant's property as the presentation participant hands
 * it to discovery once the peer is authenticated: every member announced,
 * each with a value of its own, the variable ones in buffers here. */
struct PeerProperty {
    PRESParticipantProperty property = PRESParticipantProperty_default();
    char name[16] = "peer-2";
    char role[16] = "edge";
    uint8_t userData[2] = {5, 6};
    PRESProperty entry[1];
    char strings[8] = "a\0b";
    PRESTransportInfo transport[1] = {{4, 9000}};
    char classId[24] = "DDS:Auth:PKI-DH:1.0";
    DDS_DataHolder identityToken = {};

    PeerProperty()
    {
        property.protocolVersion = 0x0204;
        property.vendorId = 0x0107;
        property.managerKeyCount = 2;
        property.managerKeys[0] = 0x11;
        property.managerKeys[1] = 0x22;
        property.participantLivelinessLeaseDuration = {30, 5};
        property.productVersion = {7, 1, 'c', 3};
        property.pluginPromiscuityKind = 2;
        property.builtinEndpointMask = 0x00300c3f;
        property.transportInfo = {1, 1, transport};
        property.discoverySettings.vendorBuiltinEndpointMask = 0x61;
        property.serviceKind = 3;
        ParticipantAnnouncement::addLocator(&property.metatrafficUnicastLocators, 7410);
        ParticipantAnnouncement::addLocator(&property.metatrafficUnicastLocators, 7412);
        ParticipantAnnouncement::addLocator(&property.metatrafficMulticastLocators, 7400);
        ParticipantAnnouncement::addLocator(&property.defaultUnicastLocators, 7411);
        ParticipantAnnouncement::addLocator(&property.defaultMulticastLocators, 7401);
        property.userData = {sizeof userData, sizeof userData, userData};
        property.peerHostEpoch = 0x5a;
        entry[0] = {strings, strings + 2, 1};
        property.propertyList = {1, 1, entry, sizeof strings, 4, strings};
        property.participantName = {name, role};
        identityToken.class_id = classId;
        property.identityToken = &identityToken;
    }
};

/* What the capturing EDP's activation slot was given: a shallow copy of
 * the body, pointers compared but never followed. */
struct SeenParticipant {
    int calls = 0;
    MIGRtpsGuid guid = {};
    bool hasBody = false;
    DISCBuiltinTopicParticipantParameter body = {};
};
SeenParticipant g_seen;

const DISCEndpointDiscoveryListener *capturingEdpListener()
{
    static const DISCEndpointDiscoveryListener listener = [] {
        DISCEndpointDiscoveryListener l = *RecordingPlugin_edpListener();
        l.onAfterRemoteParticipantEnabled =
            [](const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *,
               const DISCBuiltinTopicParticipantData *data, const DISCParticipantOrigin *, void *,
               REDAWorker *) -> int {
            ++g_seen.calls;
            g_seen.guid = data->guid;
            g_seen.hasBody = data->parameter != nullptr;
            if (data->parameter != nullptr) g_seen.body = *data->parameter;
            return 1;
        };
        return l;
    }();
    return &listener;
}

}  // namespace

TEST_F(PluginManagerEventTest, TheKeptAnnouncementFollowsAssertionsAndReachesResumption)
{
    start(0, -1);
    ASSERT_NE(nullptr, addPdp("p0"));
    ASSERT_NE(nullptr, addEdp("e0", 0, 1));
    DISCBuiltinTopicParticipantPools &pools = manager->_participantDataPools;
    Announcement announcement(remote);
    placeParticipant(remote, {0}, 0, nullptr, &announcement.data);
    DISCRemoteParticipantRW rw = {};
    ASSERT_TRUE(readParticipant(remote, &rw));
    ASSERT_NE(nullptr, rw.participantData.parameter);
    EXPECT_EQ(0, DISCBuiltinTopicParticipantDataPluginSupport_compare(&rw.participantData,
                                                                      &announcement.data));
    EXPECT_NE(announcement.name, rw.participantData.parameter->ParticipantName.name)
        << "a deep copy, in the manager's buffers";
    const std::vector<int32_t> taken = {inUse(pools.parameterPool), inUse(pools.participantNamePool),
                                        inUse(pools.userDataPool), inUse(pools.propertyListPool),
                                        inUse(pools.transportInfoListPool)};
    EXPECT_EQ((std::vector<int32_t>{1, 2, 1, 1, 1}), taken);

    /* The next assertion drops the role name: its buffer goes back. */
    announcement.body.ParticipantName.roleName = nullptr;
    announcement.userData[0] = 70;
    placeParticipant(remote, {0}, 0, nullptr, &announcement.data);
    ASSERT_TRUE(readParticipant(remote, &rw));
    EXPECT_EQ(0, DISCBuiltinTopicParticipantDataPluginSupport_compare(&rw.participantData,
                                                                      &announcement.data));
    EXPECT_EQ(nullptr, rw.participantData.parameter->ParticipantName.roleName);
    EXPECT_EQ(1, inUse(pools.parameterPool)) << "one body per record";
    EXPECT_EQ(1, inUse(pools.participantNamePool));

    /* Resumption hands the EDP the kept body. */
    g_calls.take();
    EXPECT_TRUE(DISCPluginManager_resumeEndpointDiscovery(manager, &remote, worker));
    EXPECT_EQ((std::vector<std::string>{"e0.4 51.1c1 name=peer-1"}), g_calls.take());

    /* Ignoring gives every buffer back before the record goes. */
    DISCPluginManager_onBeforeRemoteParticipantIgnored(participantListener(), &remote, worker);
    EXPECT_FALSE(readParticipant(remote, &rw));
    for (REDAFastBufferPool *pool : {pools.parameterPool, pools.participantNamePool,
                                     pools.userDataPool, pools.propertyListPool,
                                     pools.transportInfoListPool}) {
        EXPECT_EQ(0, inUse(pool));
    }
}

TEST_F(PluginManagerEventTest, AnAnnouncementThatDoesNotFitFailsAndShutdownReleasesTheRest)
{
    start(0, -1);
    DISCBuiltinTopicParticipantPools &pools = manager->_participantDataPools;
    std::vector<uint8_t> tooLong(static_cast<size_t>(pools.userDataMaxLength) + 1, 1);
    Announcement announcement(remote);
    announcement.body.userDataQosPolicy = {static_cast<uint32_t>(tooLong.size()),
                                           static_cast<uint32_t>(tooLong.size()), tooLong.data()};
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x1};
    LogCapture log;
    DISCRemoteParticipantRW scratch = {};
    EXPECT_FALSE(DISCPluginManager_updateRemoteParticipantRW(manager, &scratch, &announcement.data));
    EXPECT_TRUE(log.contains("!copy participant data")) << log.text();
    EXPECT_NE(nullptr, scratch.participantData.parameter) << "kept for the release";
    DISCPluginManager_releaseRemoteParticipantData(manager, &scratch);
    EXPECT_EQ(nullptr, scratch.participantData.parameter);
    EXPECT_EQ(0, inUse(pools.parameterPool));

    /* A record that keeps a copy when the manager shuts down: shutdown
     * gives it back, so the later finalizer touches nothing. */
    const MIGRtpsGuid other = {0x61, 0x62, 0x63, 0x1c1};
    Announcement fits(other);
    placeParticipant(other, {}, 0, nullptr, &fits.data);
    EXPECT_EQ(1, inUse(pools.parameterPool));
    ASSERT_TRUE(DISCPluginManager_shutdown(manager, worker));
    EXPECT_EQ(0, inUse(pools.parameterPool));
    EXPECT_EQ(0, inUse(pools.participantNamePool));
    EXPECT_TRUE(DISCPluginManager_delete(manager, worker));
    manager = nullptr;
}

/* A copy that fails before it reaches the names leaves no name in the
 * kept copy that the announcement did not write: a name buffer taken for
 * it comes from the pool with whatever another record left there. */
TEST_F(PluginManagerEventTest, AFailedCopyKeepsNoNameItDidNotWrite)
{
    start(0, -1);
    DISCBuiltinTopicParticipantPools &pools = manager->_participantDataPools;
    Announcement first(remote);
    DISCRemoteParticipantRW gone = {};
    ASSERT_TRUE(DISCPluginManager_updateRemoteParticipantRW(manager, &gone, &first.data));
    DISCPluginManager_releaseRemoteParticipantData(manager, &gone);
    ASSERT_EQ(0, inUse(pools.participantNamePool));

    const MIGRtpsGuid other = {0x61, 0x62, 0x63, 0x1c1};
    Announcement plain(other);
    plain.body.ParticipantName.roleName = nullptr;
    DISCRemoteParticipantRW rw = {};
    ASSERT_TRUE(DISCPluginManager_updateRemoteParticipantRW(manager, &rw, &plain.data));
    ASSERT_EQ(nullptr, rw.participantData.parameter->ParticipantName.roleName);

    std::vector<uint8_t> tooLong(static_cast<size_t>(pools.userDataMaxLength) + 1, 1);
    Announcement crowded(other);
    std::strcpy(crowded.role, "guard");
    crowded.body.userDataQosPolicy = {static_cast<uint32_t>(tooLong.size()),
                                      static_cast<uint32_t>(tooLong.size()), tooLong.data()};
    {
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x1};
        LogCapture log;
        EXPECT_FALSE(DISCPluginManager_updateRemoteParticipantRW(manager, &rw, &crowded.data));
        EXPECT_TRUE(log.contains("!copy participant data")) << log.text();
    }
    const DISCBuiltinTopicParticipantParameter &kept = *rw.participantData.parameter;
    ASSERT_NE(nullptr, kept.ParticipantName.name);
    EXPECT_STREQ("peer-1", kept.ParticipantName.name) << "the name the last copy wrote";
    const char *role = kept.ParticipantName.roleName;
    EXPECT_TRUE(role == nullptr || role[0] == '\0')
        << "the kept copy names a role no announcement of it carried: " << role;
    DISCPluginManager_releaseRemoteParticipantData(manager, &rw);
    EXPECT_EQ(0, inUse(pools.participantNamePool));
    EXPECT_EQ(0, inUse(pools.parameterPool));
}

/* A kept body whose pools could not give it every buffer (the pools grow
 * one buffer at a time here, and growth N fails in turn) gets the missing
 * ones with the record's next update, which then keeps the whole
 * announcement: left without them, every later copy of an announcement
 * with user data or transport information would fail for good. */
TEST_F(PluginManagerEventTest, AKeptBodyMissingABufferGetsItWithTheNextUpdate)
{
    if (participant == nullptr) createParticipant();
    Announcement announcement(remote);
    int partial = 0;
    for (jixtest::AllocationFailureSweep sweep("kept body"); sweep.next();) {
        DISCPluginManagerProperty property = DISCPluginManagerProperty_default();
        property.enableEndpointDiscovery = 0;
        property.remoteParticipantAllocation = {1, -1, 1};
        ASSERT_NE(nullptr, createManager(property));
        DISCRemoteParticipantRW first = {}, rw = {};
        ASSERT_TRUE(
            DISCPluginManager_updateRemoteParticipantRW(manager, &first, &announcement.data));
        int updated = 0;
        {
            LogCapture log;
            sweep.arm();
            updated = DISCPluginManager_updateRemoteParticipantRW(manager, &rw, &announcement.data);
        }
        if (!sweep.disarm()) {
            EXPECT_FALSE(updated) << "step " << sweep.step();
            if (rw.participantData.parameter != nullptr) ++partial;
            EXPECT_TRUE(
                DISCPluginManager_updateRemoteParticipantRW(manager, &rw, &announcement.data))
                << "step " << sweep.step();
            ASSERT_NE(nullptr, rw.participantData.parameter) << "step " << sweep.step();
            EXPECT_EQ(0, DISCBuiltinTopicParticipantDataPluginSupport_compare(&rw.participantData,
                                                                              &announcement.data))
                << "step " << sweep.step();
        }
        DISCPluginManager_releaseRemoteParticipantData(manager, &first);
        DISCPluginManager_releaseRemoteParticipantData(manager, &rw);
        destroyManager();
    }
    EXPECT_GT(partial, 0) << "no step left a body without one of its buffers";
}

TEST_F(PluginManagerEventTest, WithEndpointDiscoveryOnNothingIsKept)
{
    start(1);
    Announcement announcement(remote);
    DISCRemoteParticipantRW rw = {};
    EXPECT_TRUE(DISCPluginManager_updateRemoteParticipantRW(manager, &rw, &announcement.data));
    EXPECT_EQ(nullptr, rw.participantData.parameter);
    EXPECT_EQ(nullptr, manager->_participantDataPools.parameterPool);
}

TEST_F(PluginManagerEventTest, ResumptionWithEndpointDiscoveryOnIsSuccessWithoutCalls)
{
    start(1);
    ASSERT_NE(nullptr, addEdp("e0"));
    g_calls.take();
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x7};
    LogCapture log;
    EXPECT_TRUE(DISCPluginManager_resumeEndpointDiscovery(manager, &remote, worker));
    EXPECT_TRUE(log.contains("endpoint discovery is enabled for all the remote participants"));
    EXPECT_TRUE(g_calls.take().empty());
}

TEST_F(PluginManagerEventTest, WorkersRaiseEventsIgnoreAndResumeTogether)
{
    start(0, -1);
    DISCParticipantDiscoveryPlugin *pdp = addPdp("p0");
    ASSERT_NE(nullptr, addEdp("e0"));
    g_calls.take();
    ScopedLogMasks<REDALog_getBitmaps, REDALog_setBitmaps> reda{0xFFFF, 0x3};
    LogCapture log;
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, pdp] {
            const std::string name = "events" + std::to_string(t);
            REDAWorker *w = REDAWorkerFactory_createWorker(factory, name.c_str());
            PRESLocalEndpointConfigListener *l = &manager->_localEndpointConfigListeners[0].listener;
            for (int i = 0; i < 100; ++i) {
                const MIGRtpsGuid peer = {0x100u + static_cast<uint32_t>(t), 1,
                                          static_cast<uint32_t>(i), 0x1c1};
                placeParticipant(peer, {0}, 0, w);
                DISCCookieHandle cookie = {};
                const DISCCookieValue value = {{static_cast<uint32_t>(t)}};
                EXPECT_TRUE(DISCPluginManager_assertCookie(manager, nullptr, &cookie, 0, pdp,
                                                           &value, w));
                const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
                EXPECT_TRUE(DISCPluginManager_addToCookie(manager, nullptr, nullptr, 1, pdp,
                                                          &cookie, 0, &none, w));
                EXPECT_TRUE(DISCPluginManager_resumeEndpointDiscovery(manager, &peer, w));
                const MIGRtpsGuid writer = {1, 2, 3, 0x1002};
                l->onAfterLocalEndpointEnabled(l, &writer, nullptr, w);
                DISCPluginManager_onBeforeRemoteParticipantIgnored(
                    &manager->_localParticipantConfigListener, &peer, w);
                if (i % 10 == 9) {
                    EXPECT_TRUE(DISCPluginManager_removeCookie(manager, nullptr, 1, pdp, &cookie,
                                                               w));
                }
            }
            REDAWorkerFactory_destroyWorker(factory, w);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_FALSE(log.contains("!EA")) << log.text();
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_EQ(0, cookieNodesInUse());
    EXPECT_EQ(static_cast<size_t>(kThreads * 100 * 4), g_calls.take().size())
        << "per round: the resumption's EDP call, the endpoint call, and the ignore's PDP and "
           "EDP calls";
}

TEST_F(PluginManagerEventTest, UnregistrationRemovesOnlyTheEndpointsOfThePrefix)
{
    start();
    static std::vector<MIGRtpsGuid> patterns;
    patterns.clear();
    for (ListenerService &s : services) {
        s.service.base.unregisterMatchingRemoteEndpoints = reinterpret_cast<PRESServiceUntypedSlot>(
            +[](PRESService *, const MIGRtpsGuid *pattern, REDAWorker *) {
                patterns.push_back(*pattern);
                return 1;
            });
    }
    auto place = [&](REDACursorPerWorker *perWorker, const MIGRtpsGuid &key) {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr,
                                                                worker));
        const DISCRemoteEndpointRO ro = {0, REDA_WEAK_REFERENCE_INVALID};
        int existed = 0;
        ASSERT_TRUE(REDACursor_assertRecord(cursor, nullptr, &existed, nullptr, &key, &ro));
        REDACursor_finish(cursor);
    };
    auto count = [&](REDACursorPerWorker *perWorker) {
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr,
                                                                worker));
        const int n = cursor != nullptr ? REDACursor_getTableRecordCountFnc(cursor) : -1;
        if (cursor != nullptr) REDACursor_finish(cursor);
        return n;
    };
    const MIGRtpsGuid neighbour = {remote.hostId, remote.appId, remote.instanceId + 1, 0x102};
    for (uint32_t oid : {0x102u, 0x202u, 0x80000003u}) {
        place(manager->_remoteWriterCursor, {remote.hostId, remote.appId, remote.instanceId, oid});
    }
    place(manager->_remoteWriterCursor, neighbour);
    place(manager->_remoteReaderCursor, {remote.hostId, remote.appId, remote.instanceId, 0x107});
    place(manager->_remoteReaderCursor, neighbour);
    ASSERT_EQ(4, count(manager->_remoteWriterCursor));

    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
    LogCapture log;
    int reason = 0;
    EXPECT_TRUE(DISCPluginManager_unregisterRemoteEndpointsOfRemoteParticipant(manager, &reason,
                                                                               &remote, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    ASSERT_EQ(2u, patterns.size()) << "every service told";
    EXPECT_EQ(0u, patterns[0].objectId);
    EXPECT_EQ(remote.instanceId, patterns[0].instanceId);
    EXPECT_EQ(1, count(manager->_remoteWriterCursor)) << "the neighbour's writer stays";
    EXPECT_EQ(1, count(manager->_remoteReaderCursor));
    EXPECT_TRUE(log.contains("removed all remote endpoints of remote participant: "
                             "0X51,0X52,0X53,0X1C1"))
        << log.text();

    /* A service that refuses: the error, the tables untouched. */
    services[1].service.base.unregisterMatchingRemoteEndpoints = reinterpret_cast<PRESServiceUntypedSlot>(
        +[](PRESService *, const MIGRtpsGuid *, REDAWorker *) { return 0; });
    EXPECT_FALSE(DISCPluginManager_unregisterRemoteEndpointsOfRemoteParticipant(
        manager, nullptr, &neighbour, worker));
    EXPECT_TRUE(log.contains("!unregister remote endpoints of remote participant: "
                             "0X51,0X52,0X54,0X102"))
        << log.text();
    EXPECT_EQ(1, count(manager->_remoteWriterCursor));
}

/* The presentation participant tells discovery of an authenticated peer
 * through the installed listener slot with the peer's participant
 * property (RemoteParticipantHandshake.cpp): the endpoint discovery
 * activation gets participant data whose body carries that property's
 * announced members, the variable ones lent from the property's buffers,
 * and the identity token only for a peer that has one. */
TEST_F(PluginManagerEventTest, AuthenticationHandsTheEdpsTheAnnouncedMembersOfThePeersProperty)
{
    start();
    ASSERT_NE(nullptr, addPdp("p0"));
    properties.push_back(RecordingPlugin_property("seen"));
    ASSERT_NE(nullptr, DISCPluginManager_registerEndpointDiscoveryPlugin(
                           manager, 0, capturingEdpListener(), &properties.back(), worker));
    placeParticipant(remote, {0});
    typedef int (*Slot)(PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
                        const PRESParticipantProperty *, REDAWorker *);
    PRESLocalParticipantConfigListener *listener = participantListener();
    ASSERT_NE(nullptr, listener->onAfterRemoteParticipantAuthenticated);
    struct Case {
        const char *name;
        bool identityToken;
    };
    for (const Case &c :
         {Case{"an authenticated peer", true}, Case{"a peer let in unauthenticated", false}}) {
        SCOPED_TRACE(c.name);
        PeerProperty peer;
        if (!c.identityToken) peer.property.identityToken = nullptr;
        const PRESParticipantProperty &p = peer.property;
        g_seen = SeenParticipant();
        ASSERT_TRUE(reinterpret_cast<Slot>(listener->onAfterRemoteParticipantAuthenticated)(
            listener, &remote, &p, worker));
        ASSERT_EQ(1, g_seen.calls);
        EXPECT_EQ(0, std::memcmp(&remote, &g_seen.guid, sizeof remote));
        ASSERT_TRUE(g_seen.hasBody);
        const DISCBuiltinTopicParticipantParameter &b = g_seen.body;
        EXPECT_EQ(0x00300c3fu, b.builtinEndpointMask);
        EXPECT_EQ(0x61u, b.vendorBuiltinEndpointMask);
        EXPECT_EQ(0, PRESLocatorQosPolicy_compare(&p.metatrafficUnicastLocators,
                                                  &b.metatrafficUnicastLocator));
        EXPECT_EQ(0, PRESLocatorQosPolicy_compare(&p.metatrafficMulticastLocators,
                                                  &b.metatrafficMulticastLocator));
        EXPECT_EQ(
            0, PRESLocatorQosPolicy_compare(&p.defaultUnicastLocators, &b.defaultUnicastLocator));
        EXPECT_EQ(0, PRESLocatorQosPolicy_compare(&p.defaultMulticastLocators,
                                                  &b.defaultMulticastLocator));
        EXPECT_EQ(0x0204, b.protocolVersion);
        EXPECT_EQ(0x0107, b.vendorId);
        ASSERT_EQ(2, b.managerKey.count);
        EXPECT_EQ(0x11u, b.managerKey.keys[0]);
        EXPECT_EQ(0x22u, b.managerKey.keys[1]);
        EXPECT_EQ(30, b.leaseDuration.sec);
        EXPECT_EQ(5u, b.leaseDuration.frac);
        EXPECT_EQ(0, PRESProductVersion_compare(&p.productVersion, &b.ProductVersion));
        EXPECT_EQ(2, b.pluginPromiscuityKind);
        EXPECT_EQ(3, b.serviceQosPolicy.kind);
        EXPECT_EQ(0x5au, b.reservedVendorValue);
        /* lent, not copied */
        EXPECT_EQ(peer.transport, b.TransportInfoSeq.elements);
        EXPECT_EQ(1u, b.TransportInfoSeq.length);
        EXPECT_EQ(peer.userData, b.userDataQosPolicy.octets);
        EXPECT_EQ(2u, b.userDataQosPolicy.length);
        EXPECT_EQ(peer.entry, b.PropertyQosPolicy.entries);
        EXPECT_EQ(1u, b.PropertyQosPolicy.length);
        EXPECT_EQ(peer.strings, b.PropertyQosPolicy.stringSpace);
        EXPECT_EQ(peer.name, b.ParticipantName.name);
        EXPECT_EQ(peer.role, b.ParticipantName.roleName);
        EXPECT_EQ(c.identityToken ? peer.classId : nullptr, b.identityToken.class_id);
        EXPECT_EQ(0u, b.permissionsToken.properties.length);
    }
}
