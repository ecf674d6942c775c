/* The endpoint discovery handles on a real presentation participant and
 * publication service, with two recording EDPs: announcements decoded by
 * the announcement plug-ins are asserted in both the manager's tables and
 * the service; the asserting EDPs are counted, removal is final and only
 * the last unregistration reaches the presentation participant; the
 * by-participant and by-cookie walks; the refusals.
 *
 * The service's remove and unregister slots are its own, passed through a
 * recorder of the calls (the service's unregistration reports OK and keeps
 * the record: it goes with the removal or the participant's purge). Its
 * local-endpoint listener slots are wired to the service's accessors. */
#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"
#include "discovery/DiscLog.h"
#include "discovery/PluginManager.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/RemoteParticipantAssert.h"

#include "AllocationCount.h"
#include "DiscAnnouncementTestSupport.h"
#include "PluginManagerTestSupport.h"
#include "datastruct/PoolDrainSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "presentation/PsServiceEndpointFixture.h"
#include "presentation/RemoteParticipantTestSupport.h"
#include "reliability/WeakReferencePadding.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kHost = 0x0a000002, kApp = 0x22, kInstance = 0x33;
MIGRtpsGuid remote(uint32_t oid) { return {kHost, kApp, kInstance, oid}; }

std::vector<std::pair<const char *, int32_t>> limits()
{
    return {{DISC_BUILTIN_USER_DATA_MAX_LENGTH, 64},
            {DISC_BUILTIN_GROUP_DATA_MAX_LENGTH, 64},
            {DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH, 64},
            {DISC_BUILTIN_PARTITION_MAX_LENGTH, 64},
            {DISC_BUILTIN_MAX_PARTITIONS, 4},
            {DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH, 128},
            {DISC_BUILTIN_TYPE_CODE_MAX_LENGTH, 1024},
            {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, 4},
            {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, 128}};
}

/* What the service's removal slots were asked. */
std::vector<std::string> g_serviceCalls;
PRESPsService *g_service = nullptr;

/* Takes the record the cursor is on out of the table, then gives back
 * what it held. */
template <typename RO, typename RW>
void takeOut(REDACursor *c, void (*release)(PRESPsService *, const RO *, RW *, REDAWorker *),
             REDAWorker *worker)
{
    RO ro;
    RW rw;
    std::memcpy(&ro, REDACursor_getReadOnlyAreaFnc(c), sizeof ro);
    REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0);
    REDACursor_removeRecord(c, nullptr, nullptr);
    REDACursor_finish(c);
    release(g_service, &ro, &rw, worker);
}

/* Removes the service's record of guid with what it holds.
 * Returns: 1, or 0 when there is none. */
int removeServiceRecord(const MIGRtpsGuid *guid, REDAWorker *worker)
{
    const uint32_t kind = guid->objectId & 0x3f;
    const bool writer = kind == 2 || kind == 3;
    REDACursor *c = PRESTest_startCursor(
        writer ? g_service->remoteWriterCursor[1] : g_service->remoteReaderCursor[1], "t", worker);
    if (c == nullptr) return 0;
    REDACursor_lockTable(c, nullptr);
    if (!REDACursor_gotoKeyEqual(c, nullptr, guid)) {
        REDACursor_finish(c);
        return 0;
    }
    if (writer) {
        takeOut(c, PRESPsService_releaseRemoteWriter, worker);
    } else {
        takeOut(c, PRESPsService_releaseRemoteReader, worker);
    }
    return 1;
}

std::string hexOid(const MIGRtpsGuid *guid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", guid->objectId);
    return text;
}

int recordRemove(PRESService *service, int *failReason, const MIGRtpsGuid *guid,
                 REDAWorker *worker)
{
    g_serviceCalls.push_back("remove " + hexOid(guid));
    return PRESPsService_removeRemoteEndpoint(service, failReason, guid, worker);
}

int recordUnregister(PRESService *service, int *failReason, const MIGRtpsGuid *guid,
                     REDAWorker *worker)
{
    g_serviceCalls.push_back("unregister " + hexOid(guid));
    return PRESPsService_unregisterRemoteEndpoint(reinterpret_cast<PRESPsService *>(service),
                                                  failReason, guid, worker);
}

int setListener(PRESService *service, void *listener, REDAWorker *worker)
{
    return PRESPsService_setLocalEndpointConfigListener(
        reinterpret_cast<PRESPsService *>(service),
        static_cast<PRESLocalEndpointConfigListener *>(listener), worker);
}

void *getListener(PRESService *service, REDAWorker *)
{
    return PRESPsService_getLocalEndpointConfigListener(reinterpret_cast<PRESPsService *>(service));
}

int ignoreEvent(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
                const JIXNtpTime *, const JIXNtpTime *, const void *, REDAWorker *)
{
    return 0;
}

/* A publication body built by hand (its buffers the plug-in's heap ones). */
struct Publication {
    DISCBuiltinTopicPublicationData head = {};
    explicit Publication(uint32_t oid, const MIGRtpsGuid &participantKey = remote(0x1c1))
    {
        EXPECT_EQ(1, DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(&head, 1));
        head.participantGuid = participantKey;
        head.guid = {participantKey.hostId, participantKey.appId, participantKey.instanceId, oid};
        std::strcpy(head.parameter->topic, "A");
        std::strcpy(head.parameter->typeName, "T");
        PRESLocatorQosPolicy &l = head.parameter->unicastLocator.policy;
        head.parameter->unicastLocator.isDefault = 0;
        l.count = 1;
        l.locators[0].kind = 1;
        l.locators[0].address[15] = 7;
        l.locators[0].port = 7400;
    }
    ~Publication() { DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(&head, 1); }
};

}  // namespace

class PluginManagerHandlesEndpointTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        g_serviceCalls.clear();
        makeGroupAreas();
        property.maxPartitionCumulativeCharacters = 64;
        if (serviceWriterGrowth != nullptr) {
            property.allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_WRITER].growth =
                *serviceWriterGrowth;
        }
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
        g_service = service;
        service->eventListeners.linkToLocalEndpoint.listener.onEvent = ignoreEvent;
        service->eventListeners.modifyRemoteEndpointInMatchingTable.listener.onEvent = ignoreEvent;
        service->eventListeners.removeRemoteEndpointInMatchingTable.listener.onEvent = ignoreEvent;
        service->base.removeRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(recordRemove);
        service->base.unregisterRemoteEndpoint =
            reinterpret_cast<PRESServiceUntypedSlot>(recordUnregister);
        service->base.setLocalEndpointConfigListener =
            reinterpret_cast<PRESServiceUntypedSlot>(setListener);
        service->base.getLocalEndpointConfigListener =
            reinterpret_cast<PRESServiceUntypedSlot>(getListener);
        ASSERT_EQ(1, PRESParticipant_assertService(participant, 0, &service->base, worker));
        ASSERT_TRUE(makeManager());
    }

    /* Makes the manager and registers the two recording EDPs.
     * Returns: false (a test failure) when one cannot be made. */
    bool makeManager()
    {
        DISCPluginManagerProperty p = DISCPluginManagerProperty_default();
        p.hostId = participant->guid.hostId;
        p.appId = participant->guid.appId;
        p.instanceId = participant->guid.instanceId;
        p.remoteWriterAllocation = writerAllocation;
        manager = DISCPluginManager_new(participant, database, tableEA, topicSemaphoreEA, &p, worker);
        EXPECT_NE(nullptr, manager);
        if (manager == nullptr) return false;
        properties.reserve(4);
        for (const char *name : {"e1", "e2"}) {
            properties.push_back(RecordingPlugin_property(name));
            DISCEndpointDiscoveryPlugin *edp = DISCPluginManager_registerEndpointDiscoveryPlugin(
                manager, 0, RecordingPlugin_edpListener(), &properties.back(), worker);
            EXPECT_NE(nullptr, edp);
            if (edp == nullptr) return false;
            edps.push_back(edp);
        }
        return true;
    }

    /* Shuts the manager down and deletes it, with its EDPs and tables. */
    void dropManager()
    {
        if (manager != nullptr) {
            EXPECT_TRUE(DISCPluginManager_shutdown(manager, worker));
            EXPECT_TRUE(DISCPluginManager_delete(manager, worker));
            manager = nullptr;
        }
        edps.clear();
        properties.clear();
    }

    void TearDown() override
    {
        dropManager();
        if (service != nullptr) {
            waitForEvents();
            for (uint32_t kind : {0u, 1u}) {
                std::vector<MIGRtpsGuid> guids;
                REDACursor *c = PRESTest_startCursor(
                    kind == 0 ? service->remoteWriterCursor[0] : service->remoteReaderCursor[0],
                    "t", worker);
                ASSERT_NE(nullptr, c);
                REDACursor_gotoTopFnc(c);
                while (REDACursor_gotoNextFnc(c)) {
                    guids.push_back(*static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(c)));
                }
                REDACursor_finish(c);
                for (const MIGRtpsGuid &g : guids) removeServiceRecord(&g, worker);
            }
        }
        releaseEndpointsAndGroups();
        if (service != nullptr) {
            int reason = 0;
            EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 0, worker)) << reason;
        }
        PsServiceParticipantFixture::TearDown();
    }

    void assertRemoteParticipant()
    {
        Announcement a;
        const MIGRtpsGuid prefix = remote(0x1c1);
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                             &prefix, &a.property, worker));
    }

    /* The manager's record of guid in the kind's table; false when none. */
    bool readRecord(uint32_t kind, const MIGRtpsGuid &guid, DISCRemoteEndpointRW *rw)
    {
        REDACursor *c = nullptr;
        REDACursorPerWorker *slot = kind == DISC_BUILTIN_TOPIC_KIND_PUBLICATION
                                        ? manager->_remoteWriterCursor
                                        : manager->_remoteReaderCursor;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker)) return false;
        bool found = REDACursor_gotoKeyEqual(c, nullptr, &guid) &&
                     REDACursor_copyReadWriteArea(c, nullptr, rw, sizeof *rw, 0, 0);
        REDACursor_finish(c);
        return found;
    }

    bool inService(const MIGRtpsGuid &guid)
    {
        const uint32_t kind = guid.objectId & 0x3f;
        REDACursor *c =
            PRESTest_startCursor(kind == 2 || kind == 3 ? service->remoteWriterCursor[1]
                                                        : service->remoteReaderCursor[1],
                                 "t", worker);
        if (c == nullptr) return false;
        const bool found = REDACursor_gotoKeyEqual(c, nullptr, &guid) != 0;
        REDACursor_finish(c);
        return found;
    }

    int32_t nodesInUse() { return inUse(manager->_cookieAssertedEntitiesPool); }

    int assertWriter(int edp, const Publication &p, int *reason = nullptr,
                     const DISCCookieHandle *cookie = nullptr)
    {
        int r = 0;
        const int ok = DISCEndpointDiscoveryPlugin_assertRemoteWriter(edps[edp], &r, &p.head,
                                                                      nullptr, cookie, worker);
        if (reason != nullptr) *reason = r;
        return ok;
    }

    /* The pool of the service's remote writer records. */
    REDAFastBufferPool *serviceWriterPool()
    {
        REDACursor *c = PRESTest_startCursor(service->remoteWriterCursor[1], "t", worker);
        if (c == nullptr) return nullptr;
        REDAFastBufferPool *pool = c->table->recordPool;
        REDACursor_finish(c);
        return pool;
    }

    /* Set before SetUp: the growth of the manager's writer table, and of
     * the service's remote writer records (NULL: the service's default). */
    DISCPluginManagerAllocation writerAllocation =
        DISCPluginManagerProperty_default().remoteWriterAllocation;
    const REDAFastBufferPoolGrowthProperty *serviceWriterGrowth = nullptr;
    DISCPluginManager *manager = nullptr;
    std::vector<DISCEndpointDiscoveryPlugin *> edps;
    std::vector<RecordingPluginProperty> properties;
};

TEST_F(PluginManagerHandlesEndpointTest, DecodedSubscriptionReachesBothTables)
{
    const int le = 1;
    AnnouncementEndpoint<DISCBuiltinTopicSubscriptionPluginData> e(
        DISCBuiltinTopicSubscriptionDataPlugin_assert(), limits());
    void *handle = nullptr;
    auto *sample = static_cast<DISCBuiltinTopicSubscriptionData *>(e.plugin->getSampleFnc(e.pair, &handle));
    ASSERT_NE(nullptr, sample);
    Bytes key(le);
    key.guid(kHost, kApp, kInstance, 0x107);
    const Bytes list = foreign(le, {{0x005A, key},
                                    {0x0005, cdrString(le, "A")},
                                    {0x0007, cdrString(le, "T")},
                                    {0x002F, locator(le, 9, 7410)},
                                    {0x002C, Bytes(le).u32(3).raw("ud").u8(0)},
                                    {0x001A, Bytes(le).u32(2).u32(0).u32(0)}});
    ASSERT_EQ(1, readAnnouncement(e.plugin, e.pair, sample, list.v, le));
    sample->participantGuid = remote(0x1c1);
    const MIGRtpsGuid guid = remote(0x107);
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};

    /* The participant not known yet: TRUE, nothing recorded. */
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteReader(edps[0], &reason, sample,
                                                                    nullptr, nullptr, worker));
        EXPECT_TRUE(log.contains("remote participant of remote endpoint not previously asserted"))
            << log.text();
    }
    DISCRemoteEndpointRW rw;
    EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, guid, &rw));
    EXPECT_FALSE(inService(guid));

    assertRemoteParticipant();
    {
        LogCapture log;
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteReader(edps[0], nullptr, sample,
                                                                    nullptr, nullptr, worker));
        EXPECT_TRUE(log.contains("plugin discovered/updated remote endpoint")) << log.text();
    }
    ASSERT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, guid, &rw));
    EXPECT_EQ(1, rw.assertingEdpCount);
    EXPECT_EQ(1, rw.assertedByEdp[0]);
    EXPECT_EQ(0, rw.assertedByEdp[1]);

    PRESPsServiceRemoteReaderRO ro;
    PRESPsServiceRemoteReaderRW srw;
    REDACursor *c = PRESTest_startCursor(service->remoteReaderCursor[1], "t", worker);
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &guid));
    std::memcpy(&ro, REDACursor_getReadOnlyAreaFnc(c), sizeof ro);
    ASSERT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &srw, sizeof srw, 0, 0));
    REDACursor_finish(c);
    EXPECT_EQ(1, ro.reliable);
    EXPECT_TRUE(PRESPsService_isValidReference(&ro.topicType));
    ASSERT_EQ(1, srw.unicastLocator.locators.count);
    EXPECT_EQ(7410u, srw.unicastLocator.locators.locators[0].port);
    EXPECT_EQ(1u, srw.unicastLocator.locators.locators[0].encapsulationCount);
    EXPECT_EQ(1u, srw.unicastLocator.locators.locators[0].encapsulations[0]);
    ASSERT_EQ(3u, srw.userDataQosPolicy.length);
    EXPECT_EQ('d', srw.userDataQosPolicy.octets[1]);

    /* Again through the other EDP: one record, counted twice. */
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_assertRemoteReader(edps[1], nullptr, sample, nullptr,
                                                                nullptr, worker));
    ASSERT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, guid, &rw));
    EXPECT_EQ(2, rw.assertingEdpCount);
    e.plugin->returnSampleFnc(e.pair, sample, handle);
}

TEST_F(PluginManagerHandlesEndpointTest, CaseTable)
{
    assertRemoteParticipant();
    ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
    const MIGRtpsGuid w1 = remote(0x102), w2 = remote(0x202), builtin = remote(0xff0003c2);
    Publication p1(0x102), p2(0x202), pb(0xff0003c2);
    DISCRemoteEndpointRW rw;

    /* own prefix */
    {
        Publication own(0x102, participant->guid);
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, assertWriter(0, own, &reason));
        EXPECT_EQ(DISC_FAIL_REASON_BAD_PARAMETER, reason);
        EXPECT_TRUE(log.contains("plugin asserting participant's own entity (ignored)")) << log.text();
        EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, own.head.guid, &rw));
    }
    /* two EDPs assert one writer, unregistered one by one */
    ASSERT_EQ(1, assertWriter(0, p1));
    ASSERT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, w1, &rw));
    const int32_t serial = rw.serialNumber;
    ASSERT_EQ(1, assertWriter(1, p1));
    ASSERT_EQ(1, assertWriter(1, p1));
    ASSERT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, w1, &rw));
    EXPECT_EQ(serial + 2, rw.serialNumber);
    EXPECT_EQ(2, rw.assertingEdpCount);
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(edps[0], nullptr, &w1, nullptr,
                                                                    worker));
    ASSERT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, w1, &rw));
    EXPECT_EQ(1, rw.assertingEdpCount);
    EXPECT_TRUE(g_serviceCalls.empty());
    {
        LogCapture log;
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(edps[0], nullptr, &w1,
                                                                        nullptr, worker));
        EXPECT_TRUE(log.contains("remote endpoint not previously asserted by plugin")) << log.text();
    }
    EXPECT_TRUE(inService(w1));
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(edps[1], nullptr, &w1, nullptr,
                                                                    worker));
    EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, w1, &rw));
    EXPECT_TRUE(inService(w1)); /* unregistered, not removed */
    EXPECT_EQ((std::vector<std::string>{"unregister 102"}), g_serviceCalls);
    g_serviceCalls.clear();

    /* removal by one of two */
    ASSERT_EQ(1, assertWriter(0, p2));
    ASSERT_EQ(1, assertWriter(1, p2));
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeRemoteWriter(edps[1], nullptr, &w2, nullptr,
                                                                worker));
    EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, w2, &rw));
    EXPECT_FALSE(inService(w2));
    EXPECT_EQ((std::vector<std::string>{"remove 202"}), g_serviceCalls);
    g_serviceCalls.clear();

    /* what was never asserted */
    {
        LogCapture log;
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(edps[0], nullptr, &w2,
                                                                        nullptr, worker));
        EXPECT_TRUE(log.contains("remote endpoint not known by plugin")) << log.text();
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeRemoteReader(edps[0], nullptr, &w2, nullptr,
                                                                    worker));
        EXPECT_TRUE(log.contains("remote endpoint not previously asserted by plugin")) << log.text();
    }
    /* a builtin kind is asserted and counted */
    ASSERT_EQ(1, assertWriter(0, pb));
    ASSERT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, builtin, &rw));
    EXPECT_EQ(1, rw.assertingEdpCount);
    EXPECT_TRUE(inService(builtin));

    /* by participant with none (readers), then with the builtin writer */
    {
        LogCapture log;
        const MIGRtpsGuid prefix = remote(0x1c1);
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                         edps[0], nullptr, DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, &prefix, nullptr,
                         worker));
        EXPECT_TRUE(log.contains("remote endpoint not previously asserted by plugin")) << log.text();
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                         edps[0], nullptr, DISC_BUILTIN_TOPIC_KIND_PUBLICATION, &prefix, nullptr,
                         worker));
    }
    EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, builtin, &rw));
    EXPECT_EQ((std::vector<std::string>{"unregister ff0003c2"}), g_serviceCalls);
}

TEST_F(PluginManagerHandlesEndpointTest, ByCookieWalksReturnEveryNode)
{
    assertRemoteParticipant();
    DISCCookieHandle cookie = {};
    const DISCCookieValue value = {{7}};
    ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertCookie(edps[0], nullptr, &cookie, &value, worker));
    /* an empty cookie: TRUE, nothing logged */
    {
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
        LogCapture log;
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeRemoteWritersByCookie(edps[0], nullptr,
                                                                             &cookie, nullptr,
                                                                             worker));
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    Publication p1(0x102), p2(0x202), p3(0x302);
    ASSERT_EQ(1, assertWriter(0, p1, nullptr, &cookie));
    ASSERT_EQ(1, assertWriter(0, p2, nullptr, &cookie));
    ASSERT_EQ(1, assertWriter(0, p3, nullptr, &cookie));
    ASSERT_EQ(1, assertWriter(1, p3));
    EXPECT_EQ(3, nodesInUse());
    /* a foreign cookie handle is refused */
    {
        LogCapture log;
        EXPECT_EQ(0, DISCEndpointDiscoveryPlugin_unregisterRemoteWritersByCookie(edps[1], nullptr,
                                                                                 &cookie, nullptr,
                                                                                 worker));
        EXPECT_TRUE(log.contains("bad parameter cookieHandle->_plugin")) << log.text();
    }
    /* unregistering by cookie: p3 stays for the other EDP */
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterRemoteWritersByCookie(edps[0], nullptr,
                                                                             &cookie, nullptr,
                                                                             worker));
    EXPECT_EQ(0, nodesInUse());
    DISCRemoteEndpointRW rw;
    EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, remote(0x102), &rw));
    ASSERT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, remote(0x302), &rw));
    EXPECT_EQ(1, rw.assertingEdpCount);
    /* the list is walked from its front, the latest first */
    EXPECT_EQ((std::vector<std::string>{"unregister 202", "unregister 102"}), g_serviceCalls);
    g_serviceCalls.clear();
    /* removing by cookie: final for every EDP */
    ASSERT_EQ(1, assertWriter(0, p3, nullptr, &cookie));
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeRemoteWritersByCookie(edps[0], nullptr, &cookie,
                                                                         nullptr, worker));
    EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, remote(0x302), &rw));
    EXPECT_EQ((std::vector<std::string>{"remove 302"}), g_serviceCalls);
    EXPECT_EQ(0, nodesInUse());
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeCookie(edps[0], nullptr, &cookie, worker));
}

/* An endpoint asserted again under its cookie, as every changed
 * announcement of it is, stays one node of the cookie's list: the walks
 * meet it once and the list does not grow with its announcements. */
TEST_F(PluginManagerHandlesEndpointTest, ReassertionUnderTheCookieKeepsOneNode)
{
    assertRemoteParticipant();
    DISCCookieHandle cookie = {};
    const DISCCookieValue value = {{9}};
    ASSERT_EQ(1,
              DISCEndpointDiscoveryPlugin_assertCookie(edps[0], nullptr, &cookie, &value, worker));
    Publication p1(0x102), p2(0x202);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(1, assertWriter(0, p1, nullptr, &cookie));
    ASSERT_EQ(1, assertWriter(0, p2, nullptr, &cookie));
    EXPECT_EQ(2, nodesInUse());
    /* asserted again by the other EDP too: its count, not the cookie's list */
    ASSERT_EQ(1, assertWriter(1, p1));
    EXPECT_EQ(2, nodesInUse());
    {
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
        LogCapture log;
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterRemoteWritersByCookie(
                         edps[0], nullptr, &cookie, nullptr, worker));
        EXPECT_TRUE(log.contains("plugin unregistering 2 remote entities by cookie")) << log.text();
        EXPECT_FALSE(log.contains("remote endpoint not previously asserted by plugin"))
            << log.text();
    }
    EXPECT_EQ(0, nodesInUse());
    DISCRemoteEndpointRW rw;
    ASSERT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, remote(0x102), &rw));
    EXPECT_EQ(1, rw.assertingEdpCount);
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeCookie(edps[0], nullptr, &cookie, worker));
}

/* An endpoint under a cookie whose record goes another way (removed or
 * unregistered by key, or with its participant's endpoint records), then
 * is asserted again under the cookie, as one that comes back is: the
 * cookie lists it once, not once more for each earlier record, and the
 * node of the record gone goes back to the pool when the next one is
 * added, so a cookie kept while its endpoints come and go does not grow
 * with them. */
TEST_F(PluginManagerHandlesEndpointTest, AnEndpointGoneAnotherWayLeavesNoNodeInItsCookie)
{
    assertRemoteParticipant();
    DISCCookieHandle cookie = {};
    const DISCCookieValue value = {{11}};
    ASSERT_EQ(1,
              DISCEndpointDiscoveryPlugin_assertCookie(edps[0], nullptr, &cookie, &value, worker));
    const MIGRtpsGuid prefix = remote(0x1c1);
    const struct {
        const char *name;
        std::function<int(const MIGRtpsGuid &)> go;
    } ways[] = {
        {"removed by key",
         [&](const MIGRtpsGuid &g) {
             return DISCEndpointDiscoveryPlugin_removeRemoteWriter(edps[0], nullptr, &g, nullptr,
                                                                   worker);
         }},
        {"unregistered by key",
         [&](const MIGRtpsGuid &g) {
             return DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(edps[0], nullptr, &g,
                                                                       nullptr, worker);
         }},
        {"with its participant's records",
         [&](const MIGRtpsGuid &) {
             return DISCPluginManager_removeRemoteEndpointRecordsOfParticipant(manager, &prefix, 1,
                                                                               nullptr, worker);
         }},
    };
    Publication kept(0x202), coming(0x102);
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(1, assertWriter(0, kept, nullptr, &cookie));
            ASSERT_EQ(1, assertWriter(0, coming, nullptr, &cookie));
            EXPECT_EQ(2, nodesInUse()) << round;
            ASSERT_EQ(1, way.go(coming.head.guid));
            DISCRemoteEndpointRW rw;
            ASSERT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, coming.head.guid, &rw));
        }
        /* what comes back is listed once beside what stayed (or came
         * back with it) */
        ASSERT_EQ(1, assertWriter(0, kept, nullptr, &cookie));
        ASSERT_EQ(1, assertWriter(0, coming, nullptr, &cookie));
        EXPECT_EQ(2, nodesInUse());
        ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0xF};
        LogCapture log;
        g_serviceCalls.clear();
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeRemoteWritersByCookie(
                         edps[0], nullptr, &cookie, nullptr, worker));
        EXPECT_TRUE(log.contains("plugin removing 2 remote entities by cookie")) << log.text();
        EXPECT_EQ((std::vector<std::string>{"remove 102", "remove 202"}), g_serviceCalls);
        g_serviceCalls.clear();
        EXPECT_EQ(0, nodesInUse());
    }
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeCookie(edps[0], nullptr, &cookie, worker));
}

/* A writer that another EDP asserts too, asserted by the first under its
 * cookies and then unregistered by it (by key, with the participant's
 * endpoints, or by one of those cookies): the first no longer asserts it,
 * so none of its cookies lists it, and a removal by any of them leaves
 * the writer to the other EDP (in the manager and in the service). */
TEST_F(PluginManagerHandlesEndpointTest, AnEndpointUnregisteredLeavesItsPluginsCookies)
{
    assertRemoteParticipant();
    DISCCookieHandle cookies[2] = {};
    for (int i = 0; i < 2; ++i) {
        const DISCCookieValue value = {{20u + static_cast<uint32_t>(i)}};
        ASSERT_EQ(1, DISCEndpointDiscoveryPlugin_assertCookie(edps[0], nullptr, &cookies[i], &value,
                                                              worker));
    }
    const MIGRtpsGuid prefix = remote(0x1c1);
    Publication p1(0x102);
    const MIGRtpsGuid guid = p1.head.guid;
    const struct {
        const char *name;
        std::function<int()> unregister;
    } ways[] = {
        {"by key",
         [&] {
             return DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(edps[0], nullptr, &guid,
                                                                       nullptr, worker);
         }},
        {"with the participant's endpoints",
         [&] {
             return DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                 edps[0], nullptr, DISC_BUILTIN_TOPIC_KIND_PUBLICATION, &prefix, nullptr, worker);
         }},
        {"by the first cookie",
         [&] {
             return DISCEndpointDiscoveryPlugin_unregisterRemoteWritersByCookie(
                 edps[0], nullptr, &cookies[0], nullptr, worker);
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_EQ(1, assertWriter(1, p1));
        for (const DISCCookieHandle &c : cookies) ASSERT_EQ(1, assertWriter(0, p1, nullptr, &c));
        EXPECT_EQ(2, nodesInUse());
        ASSERT_EQ(1, way.unregister());
        DISCRemoteEndpointRW rw;
        ASSERT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, guid, &rw));
        EXPECT_EQ(1, rw.assertingEdpCount);
        EXPECT_EQ(0, rw.assertedByEdp[0]);
        EXPECT_EQ(0, nodesInUse());
        g_serviceCalls.clear();
        for (const DISCCookieHandle &c : cookies) {
            EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeRemoteWritersByCookie(
                             edps[0], nullptr, &c, nullptr, worker));
        }
        EXPECT_TRUE(g_serviceCalls.empty());
        EXPECT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, guid, &rw));
        EXPECT_TRUE(inService(guid));
    }
    for (const DISCCookieHandle &c : cookies) {
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeCookie(edps[0], nullptr, &c, worker));
    }
}

TEST_F(PluginManagerHandlesEndpointTest, RemovedParticipantLeavesNoEndpointRecord)
{
    assertRemoteParticipant();
    Publication p1(0x102), p2(0x202);
    ASSERT_EQ(1, assertWriter(0, p1));
    ASSERT_EQ(1, assertWriter(1, p2));
    /* another participant's writer stays */
    const MIGRtpsGuid otherPrefix = {kHost + 1, kApp, kInstance, 0x1c1};
    {
        Announcement a;
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                             &otherPrefix, &a.property, worker));
    }
    Publication other(0x102, otherPrefix);
    ASSERT_EQ(1, assertWriter(0, other));
    const MIGRtpsGuid prefix = remote(0x1c1);
    EXPECT_EQ(1, DISCPluginManager_removeRemoteEndpointRecordsOfParticipant(manager, &prefix, 1,
                                                                            nullptr, worker));
    DISCRemoteEndpointRW rw;
    EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, remote(0x102), &rw));
    EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, remote(0x202), &rw));
    EXPECT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, other.head.guid, &rw));
    /* the presentation endpoints are the caller's to remove, all at once */
    EXPECT_TRUE(g_serviceCalls.empty());
}

class PluginManagerHandlesEndpointLimitedReferencesTest : public PluginManagerHandlesEndpointTest {
protected:
    PluginManagerHandlesEndpointLimitedReferencesTest()
    {
        databaseProperty = &kJixTestLimitedReferences;
    }
};

/* A writer whose new record gets no weak reference, after the presentation
 * participant took it, leaves no record behind that no EDP asserts, nor
 * the writer in the service: its EDP's unregistration leaves nothing of
 * it, and the writer asserted again once references are there is a new
 * record, counted once, that its unregistration removes. */
TEST_F(PluginManagerHandlesEndpointLimitedReferencesTest, ARecordWithoutReferenceIsNotKept)
{
    assertRemoteParticipant();
    const MIGRtpsGuid w = remote(0x102);
    Publication p(0x102);
    DISCRemoteEndpointRW rw;
    /* The presentation participant takes references before the record
     * does: the first count of references left at which the record's own
     * is the one missing. */
    const std::string refused =
        std::string("!create WR ") + DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS;
    bool reached = false;
    for (int32_t left = 0; !reached; ++left) {
        ASSERT_LT(left, 16) << "the assertion needs a few references only";
        int ok = 0;
        {
            WeakReferencePadding padding(database, worker);
            padding.leave(left);
            LogCapture log;
            ok = assertWriter(0, p);
            reached = log.contains(refused);
            padding.release();
        }
        ASSERT_EQ(0, ok) << left << ": the record's own reference was never the one missing";
        EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, w, &rw)) << left;
        EXPECT_FALSE(inService(w)) << left << ": the service kept a writer no record names";
    }
    EXPECT_EQ((std::vector<std::string>{"remove 102"}), g_serviceCalls);
    g_serviceCalls.clear();
    {
        LogCapture log;
        EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(edps[0], nullptr, &w,
                                                                        nullptr, worker));
    }
    EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, w, &rw));
    ASSERT_EQ(1, assertWriter(0, p));
    ASSERT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, w, &rw));
    EXPECT_EQ(1, rw.assertingEdpCount);
    EXPECT_EQ(1, rw.assertedByEdp[0]);
    EXPECT_EQ(manager->_serialNumber, rw.serialNumber);
    g_serviceCalls.clear();
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(edps[0], nullptr, &w, nullptr,
                                                                    worker));
    EXPECT_FALSE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, w, &rw));
    EXPECT_EQ((std::vector<std::string>{"unregister 102"}), g_serviceCalls);
}

class PluginManagerHandlesEndpointOneWriterRecordTest : public PluginManagerHandlesEndpointTest {
protected:
    /* The writer table's first block holds one record; a second writer's
     * record needs another block. The service's writer records grow one
     * at a time, so that a sweep that drains them before each step does
     * not double their pool at every step. */
    PluginManagerHandlesEndpointOneWriterRecordTest()
    {
        writerAllocation = {1, -1, 1};
        serviceWriterGrowth = &kOneAtATime;
    }
    static constexpr REDAFastBufferPoolGrowthProperty kOneAtATime = {1, -1, 1};
};

/* A writer whose record cannot be made, after the presentation participant
 * took it, is taken out of the service again: no record would ever reach
 * it, and its removal, found not asserted, would leave it matched until
 * its participant goes. Every failed assertion leaves the writer in the
 * service only with the record its removal goes through.
 *
 * Each step starts from the state of the first, so that it fails the
 * allocation it is numbered for: the database cleaned, a fresh manager
 * whose writer table's one-record block the filler takes, and the
 * service's writer records drained, so that the writer's record in the
 * service and the writer table's second block are made again. The steps
 * are checked against a complete assertion's allocations from it. */
TEST_F(PluginManagerHandlesEndpointOneWriterRecordTest, AWriterWithoutARecordLeavesTheService)
{
    assertRemoteParticipant();
    const MIGRtpsGuid w = remote(0x102), other = remote(0x202);
    Publication p(0x102), filler(0x202);
    DISCRemoteEndpointRW rw;
    std::optional<jixtest::PoolsDrained> drained;
    const auto startStep = [&] {
        drained.reset();
        dropManager();
        removeServiceRecord(&w, worker);
        removeServiceRecord(&other, worker);
        if (!REDADatabase_cleanup(database, nullptr, worker) || !makeManager()) return false;
        const int ok = assertWriter(0, filler);
        g_serviceCalls.clear();
        REDAFastBufferPool *pool = serviceWriterPool();
        if (ok != 1 || pool == nullptr || inService(w)) return false;
        drained.emplace(std::initializer_list<REDAFastBufferPool *>{pool});
        return true;
    };
    ASSERT_TRUE(startStep());
    const int counted = jixtest::allocationsOf(
        [&] {
            LogCapture quiet; /* the failed assertion logs */
            assertWriter(0, p);
        },
        startStep);
    ASSERT_GT(counted, 0);
    bool reached = false;
    jixtest::AllocationFailureSweep sweep("writer assertion", 1000, jixtest::SweptThreads::Calling);
    while (sweep.next()) {
        ASSERT_TRUE(startStep()) << "step " << sweep.step();
        int ok = 0;
        {
            LogCapture log;
            jixtest::AreaEntries held(worker);
            sweep.arm();
            ok = assertWriter(0, p);
            const bool complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            if (complete) {
                ASSERT_EQ(1, ok) << log.text();
            }
            reached = reached || log.contains("!modify remote endpoints");
        }
        const bool recorded = readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, w, &rw);
        EXPECT_EQ(ok == 1, recorded) << "step " << sweep.step();
        EXPECT_EQ(recorded, inService(w))
            << "step " << sweep.step() << ": the service kept a writer no record names";
        EXPECT_TRUE(inService(other)) << "step " << sweep.step() << ": not the assertion's to undo";
        if (recorded) {
            g_serviceCalls.clear();
            EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_removeRemoteWriter(edps[0], nullptr, &w,
                                                                        nullptr, worker));
            EXPECT_EQ((std::vector<std::string>{"remove 102"}), g_serviceCalls);
        } else if (inService(w)) {
            removeServiceRecord(&w, worker); /* the next step starts afresh */
        }
        EXPECT_FALSE(inService(w)) << "step " << sweep.step();
    }
    EXPECT_TRUE(reached) << "no step failed the writer's record";
    EXPECT_EQ(counted, sweep.allocations()) << "the steps failed every allocation of an assertion";
    ASSERT_TRUE(readRecord(DISC_BUILTIN_TOPIC_KIND_PUBLICATION, other, &rw));
    EXPECT_EQ(1, rw.assertingEdpCount);
}

TEST_F(PluginManagerHandlesEndpointTest, AssertersAboveTheCapacityFail)
{
    const MIGRtpsGuid prefix = remote(0x1c1);
    REDACursor *c = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(manager->_remoteParticipantCursors[0],
                                                            &c, nullptr, worker));
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    const REDAWeakReference empty = REDA_WEAK_REFERENCE_INVALID;
    int existed = 0;
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    auto *rw = static_cast<DISCRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
        c, nullptr, &existed, &wr, &prefix, &empty, manager->_tableEA));
    ASSERT_NE(nullptr, rw);
    rw->assertingPdpCount = 2;
    rw->assertedByPdp[1] = rw->assertedByPdp[4] = 1;
    REDACursor_finishReadWriteArea(c);
    REDACursor_finish(c);
    struct Case {
        int32_t capacity;
        int ok;
        int32_t count;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 2}, {8, 1, 2}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.capacity);
        DISCParticipantDiscoveryPlugin *asserters[8] = {};
        int32_t count = -1;
        int reason = 0;
        EXPECT_EQ(k.ok, DISCEndpointDiscoveryPlugin_getRemoteParticipantAsserters(
                            edps[0], &reason, asserters, &count, &prefix, k.capacity, worker));
        EXPECT_EQ(k.count, count);
        if (!k.ok) {
            EXPECT_EQ(DISC_FAIL_REASON_OUT_OF_RESOURCES, reason);
        } else {
            EXPECT_EQ(&manager->_pdpPlugins[1], asserters[0]);
            EXPECT_EQ(&manager->_pdpPlugins[4], asserters[1]);
        }
    }
    const MIGRtpsGuid unknown = remote(0x1c2);
    int32_t count = -1;
    EXPECT_EQ(1, DISCEndpointDiscoveryPlugin_getRemoteParticipantAsserters(
                     edps[0], nullptr, nullptr, &count, &unknown, 0, worker));
    EXPECT_EQ(0, count);
}
