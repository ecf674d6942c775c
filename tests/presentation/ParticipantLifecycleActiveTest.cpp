/* The participant's whole life on a real active database and an active
 * facade over UDPv4 on 127.0.0.1: created with its tables of topics, types
 * and endpoints, enabled with the locator of a real receive port, torn down
 * in the domain participant's order; no participant thread is left and
 * every table is gone. Also the flow controllers of the tear-down and the
 * shutdown's refusal while one is left. */
#include "presentation/ParticipantLifecycle.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/FlowController.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantTestSupport.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/TypePluginDefault.h"

#include "ActiveParticipantFixture.h"
#include "PresentationStandIns.h"
#include "RemoteParticipantTestSupport.h"
#include "ProcessThreads.h"
#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <atomic>
#include <string>
#include <vector>

namespace {

constexpr int32_t kUdpv4 = 1;
constexpr int32_t kServiceId = 1;

const char *const kTables[] = {"string", "typeObject", "localType", "localTopic",
                               "flowController", "contentFilteredTopic", "contentFilterType",
                               "contentFilteredGroup", "topicType", "remoteParticipant",
                               "ignoredEntity", "ignoredLocator", "topicSemaphore",
                               "locatorRemoteParticipant"};

/* The type's participant data: the default one, made from the
 * participant's properties and freed at detach. */
PRESTypePluginParticipantData attachDefault(void *, const PRESTypePluginParticipantInfo *info, int,
                                            void *, const JIXCdrTypeCode *)
{
    return PRESTypePluginDefaultParticipantData_new(&info->properties);
}
void detachDefault(PRESTypePluginParticipantData data)
{
    PRESTypePluginDefaultParticipantData_delete(
        static_cast<PRESTypePluginDefaultParticipantData *>(data));
}

/* What the stand-in service does with a hand-asserted remote endpoint: the
 * publication service takes its topic-type pair, as the real one does. */
struct RemoteEndpoint {
    const char *topicName;
    const char *typeName;
    REDAWeakReference pair;
};
PRESParticipant *g_participant = nullptr;

int assertRemote(PRESService *service, int *failReason, const void *data, const void *,
                 REDAWorker *worker)
{
    RecordingService::of(service)->record("assertRemoteEndpoint");
    RemoteEndpoint *remote = static_cast<RemoteEndpoint *>(const_cast<void *>(data));
    return PRESParticipant_addRemoteTopicType(g_participant, failReason, &remote->pair,
                                              remote->topicName, remote->typeName, worker);
}

int removeByTopic(PRESService *service, int *, int32_t *count, const REDAWeakReference *,
                  REDAWorker *)
{
    RecordingService::of(service)->record("removeRemoteEndpointsByTopic");
    *count = 1;
    return 1;
}

struct DeletedCounter {
    PRESLocalParticipantConfigListener base = {};
    int before = 0;
    int after = 0;
    DeletedCounter()
    {
        base.onBeforeLocalParticipantDeleted = reinterpret_cast<PRESServiceUntypedSlot>(
            static_cast<PRESLocalParticipantDeletedFunction>(
                [](PRESLocalParticipantConfigListener *l, const MIGRtpsGuid *, REDAWorker *) {
                    ++reinterpret_cast<DeletedCounter *>(l)->before;
                }));
        base.onAfterLocalParticipantDeleted = reinterpret_cast<PRESServiceUntypedSlot>(
            static_cast<PRESLocalParticipantDeletedFunction>(
                [](PRESLocalParticipantConfigListener *l, const MIGRtpsGuid *, REDAWorker *) {
                    ++reinterpret_cast<DeletedCounter *>(l)->after;
                }));
    }
};

class ParticipantLifecycleActiveTest : public ActiveParticipantFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};

    void SetUp() override
    {
        ActiveParticipantFixture::SetUp();
        g_livelinessChannel.reset();
        service.base.assertRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(assertRemote);
        service.base.removeRemoteEndpointsByTopic =
            reinterpret_cast<PRESServiceUntypedSlot>(removeByTopic);
        threadsBefore = processThreadCount();
    }

    void create(bool fastCleanup = true)
    {
        PRESParticipantProperty property = PRESParticipantProperty_default();
        if (fastCleanup) property.facadeProperty.shutdownCleanupPeriod = {0, 42949673}; /* 10 ms */
        participant = PRESParticipant_new(&guid, configurator, factory, activeDatabase, clock,
                                          clock, tableEA, topicSemaphoreEA, &reports.listener,
                                          nullptr, &property, nullptr, 0, nullptr, nullptr,
                                          nullptr, nullptr, worker);
        ASSERT_NE(nullptr, participant);
        g_participant = participant;
        PRESParticipantTestSupport_setConfigListener(participant, &deleted.base);
    }

    void registerType()
    {
        PRESTypePlugin plugin;
        PRESTypePlugin_initialize(&plugin, PRES_TYPEPLUGIN_KIND_C);
        plugin.onParticipantAttached = attachDefault;
        plugin.onParticipantDetached = detachDefault;
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerType(participant, &reason, &plugin, "ShapeType",
                                                 nullptr, worker));
    }

    PRESFlowController *flowController(const char *name, int32_t builtin)
    {
        int reason = 0;
        return PRESParticipant_createFlowController(participant, &reason, name, builtin, nullptr,
                                                    worker);
    }

    /* Opens a real UDPv4 receive port on the facade and enables the
     * participant with its locator and the configurator's transports. */
    void enable()
    {
        const uint32_t port = jixtest::allocateUdpPort();
        receivePort = port;
        JIXNetioLocatorInfo info = locatorInfo(kUdpv4, 0, 0, 0, 0, port);
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        ASSERT_EQ(1, facade->addEntryport(facade, &entryport, &info, worker));
        PRESLocatorQosPolicy unicast;
        std::memset(&unicast, 0, sizeof unicast);
        unicast.count = 1;
        unicast.locators[0] = locatorInfo(kUdpv4, 127, 0, 0, 1, port).locator;
        PRESLocatorQosPolicy multicast;
        std::memset(&multicast, 0, sizeof multicast);
        JIXNetioConfiguratorTransportInfo transports[4];
        int count = 0;
        ASSERT_TRUE(JIXNetioConfigurator_getTransportInfo(configurator, transports, &count, 4,
                                                          worker));
        ASSERT_GE(count, 1);
        PRESTransportInfo infos[4];
        for (int i = 0; i < count; ++i) {
            infos[i] = {transports[i].classId, transports[i].messageSizeMax};
        }
        const PRESTransportInfoSeq sequence = {static_cast<uint32_t>(count),
                                               static_cast<uint32_t>(count), infos};
        int32_t autoEnable = -1;
        ASSERT_TRUE(PRESParticipant_enable(participant, &autoEnable, &unicast, &unicast,
                                           &multicast, &sequence, worker));
        EXPECT_EQ(1, autoEnable);
        EXPECT_EQ(port, participant->property.metatrafficUnicastLocators.locators[0].port);
        EXPECT_EQ(static_cast<uint32_t>(count), participant->property.transportInfo.length);
        EXPECT_EQ(kUdpv4, participant->property.transportInfo.elements[0].classId);
    }

    /* Closes the receive port, as the domain participant's endpoints do
     * before the wake-up. */
    void closePort()
    {
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        facade->removeEntryport(facade, &entryport, worker);
    }

    bool tablesGone()
    {
        for (const char *name : kTables) {
            if (REDADatabase_findTable(database, nullptr, name, worker)) return false;
        }
        return true;
    }

    /* Every thread the facade reported started has reported its end. */
    bool everyThreadEnded()
    {
        for (const auto &e : reports.snapshot()) {
            if (e.second.first != e.second.second) return false;
        }
        return true;
    }

    MIGRtpsGuid guid = {0x7f000001, 0x56, 0x1, 0x1c1};
    PRESParticipant *participant = nullptr;
    RecordingService service{"ps"};
    DeletedCounter deleted;
    int threadsBefore = 0;
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    /* the receive port enable() opened */
    uint32_t receivePort = 0;
};

TEST_F(ParticipantLifecycleActiveTest, ALocalParticipantWithItsTablesLivesAndGoes)
{
    create();
    ASSERT_TRUE(PRESParticipant_assertService(participant, kServiceId, &service.base, worker));
    registerType();
    int reason = 0;
    PRESTopic *topic = PRESParticipant_createTopic(participant, &reason, nullptr, "Square",
                                                   "ShapeType", PRES_TOPIC_KIND_USER, nullptr,
                                                   nullptr, 0, worker);
    ASSERT_NE(nullptr, topic);
    PRESFlowController *custom = flowController("custom", 0);
    PRESFlowController *builtin = flowController("builtin", 1);
    ASSERT_NE(nullptr, custom);
    ASSERT_NE(nullptr, builtin);

    enable();
    ASSERT_TRUE(PRESParticipant_postEnable(participant, worker));
    ASSERT_TRUE(PRESParticipant_enableAllEntities(participant, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_TRUE(PRESTopic_isEnabled(topic));
    EXPECT_EQ(1, std::count(service.calls.begin(), service.calls.end(), "enableAllEntities"));

    /* A local endpoint: its group through the service, its use of the
     * topic; a remote one hand-asserted through the service. */
    PRESGroup *group = PRESParticipant_createGroup(participant, &reason, nullptr, kServiceId,
                                                   0x08, nullptr, nullptr, 0, nullptr, worker);
    ASSERT_NE(nullptr, group);
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(
        participant, PRESTopic_getSelfWR(topic), 1, worker));
    RemoteEndpoint remote = {"Circle", "ShapeType", REDA_WEAK_REFERENCE_INVALID};
    ASSERT_TRUE(PRESParticipant_assertRemoteEndpoint(participant, &reason, kServiceId, &remote,
                                                     nullptr, worker));
    REDAWeakReference listed = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant, &listed, "Circle", "ShapeType",
                                                      worker));
    DDS_InstanceHandle_t handle;
    PRESParticipant_getTopicTypeHandle(participant, &handle, &listed, worker);
    REDAWeakReference resolved = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_getTopicTypeByHandle(participant, &resolved, &handle, worker));
    EXPECT_EQ(0, std::memcmp(&listed, &resolved, sizeof listed));
    ASSERT_TRUE(PRESParticipant_ignoreTopicByHandle(participant, &reason, &handle, worker));
    EXPECT_TRUE(PRESParticipant_isRemoteTopicTypeIgnored(participant, &listed, worker));
    EXPECT_EQ(1, std::count(service.calls.begin(), service.calls.end(),
                            "removeRemoteEndpointsByTopic"));

    /* The domain participant's order of deletion. */
    ASSERT_TRUE(PRESParticipant_preShutdown(participant, worker));
    EXPECT_EQ(1, deleted.before);
    ASSERT_TRUE(PRESParticipant_destroyCustomFlowControllers(participant, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(nullptr, PRESParticipant_lookupFlowController(participant, &reason, "custom",
                                                            worker));
    ASSERT_EQ(builtin, PRESParticipant_lookupFlowController(participant, &reason, "builtin",
                                                            worker))
        << "builtin controllers stay";
    ASSERT_TRUE(PRESParticipant_destroyFlowController(participant, &reason, builtin, worker));
    ASSERT_TRUE(PRESParticipant_removeRemoteTopicType(participant, &remote.pair, worker));
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(
        participant, PRESTopic_getSelfWR(topic), -1, worker));
    ASSERT_TRUE(PRESParticipant_destroyGroup(participant, &reason, group, worker));
    ASSERT_TRUE(PRESParticipant_destroyTopic(participant, &reason, topic, worker));
    EXPECT_FALSE(PRESParticipant_hasTopic(participant, worker));
    closePort();
    ASSERT_TRUE(PRESParticipant_preShutdownWakeup(participant, &reason, worker));
    EXPECT_EQ(PRES_PARTICIPANT_STATE_WOKEN, participant->state);
    ASSERT_TRUE(PRESParticipant_removeService(participant, &reason, kServiceId, worker));
    ASSERT_TRUE(PRESParticipant_shutdown(participant, &reason, worker));
    EXPECT_EQ(PRES_PARTICIPANT_STATE_SHUT_DOWN, participant->state);
    EXPECT_EQ(1, deleted.after);
    EXPECT_TRUE(everyThreadEnded()) << "the facade's threads were joined by the shutdown";
    EXPECT_GE(reports.startedWithPrefix("rEvt"), 1);
    EXPECT_GE(reports.startedWithPrefix("rR"), 1) << "the receive port had its thread";
    ASSERT_TRUE(PRESParticipant_delete(participant, &reason, worker));
    participant = nullptr;

    /* The cleanup thread frees the removed tables once woken. */
    EXPECT_TRUE(eventually([&] {
        databaseTimer->wakeup(databaseTimer);
        return tablesGone();
    }));
    EXPECT_TRUE(eventually([&] { return processThreadCount() == threadsBefore; }))
        << "no participant thread is left";
}

/* A peer's messages keep arriving at the receive port (a heartbeat and a
 * DATA for endpoints the participant never had, and truncated copies of
 * them) while the participant goes in the domain participant's order: the
 * shutdown joins the receive thread in the middle of the traffic, the
 * deletion completes, and no thread of the participant is left. */
TEST_F(ParticipantLifecycleActiveTest, AParticipantGoesWhileAPeerKeepsSendingToIt)
{
    create();
    ASSERT_TRUE(PRESParticipant_assertService(participant, kServiceId, &service.base, worker));
    enable();
    ASSERT_TRUE(PRESParticipant_postEnable(participant, worker));
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_enableAllEntities(participant, &reason, worker));
    /* header: protocol, version 2.1, vendor, a peer's prefix */
    std::string message("RTPS\x02\x01\x01\x77", 8);
    message += std::string("\x7f\x00\x00\x09\x00\x00\x00\x51\x00\x00\x00\x61", 12);
    /* HEARTBEAT (little endian): reader 0x80000004, writer 0x80000003,
     * first 1, last 5, count 1 */
    message += std::string("\x07\x01\x1c\x00", 4);
    message += std::string("\x80\x00\x00\x04\x80\x00\x00\x03", 8);
    message += std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8);
    message += std::string("\x00\x00\x00\x00\x05\x00\x00\x00", 8);
    message += std::string("\x01\x00\x00\x00", 4);
    /* DATA: extra flags, octets to inline QoS 16, reader, writer, sn 3,
     * a serialized payload of 8 octets */
    message += std::string("\x15\x05\x20\x00", 4);
    message += std::string("\x00\x00\x10\x00", 4);
    message += std::string("\x80\x00\x00\x04\x80\x00\x00\x03", 8);
    message += std::string("\x00\x00\x00\x00\x03\x00\x00\x00", 8);
    message += std::string("\x00\x01\x00\x00\x2a\x00\x00\x00", 8);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    const uint32_t port = receivePort;
    std::thread peer([&] {
        const int sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (size_t i = 0; !stop.load(); ++i) {
            const size_t length = i % 4 == 3 ? 20 + i % message.size() % 40 : message.size();
            sendto(sock, message.data(), std::min(length, message.size()), 0,
                   reinterpret_cast<sockaddr *>(&a), sizeof a);
            ++sent;
            if (i % 64 == 0) std::this_thread::yield();
        }
        close(sock);
    });
    while (sent.load() < 2000) std::this_thread::yield();
    ASSERT_TRUE(PRESParticipant_preShutdown(participant, worker));
    ASSERT_TRUE(PRESParticipant_destroyCustomFlowControllers(participant, &reason, worker));
    closePort();
    ASSERT_TRUE(PRESParticipant_preShutdownWakeup(participant, &reason, worker));
    ASSERT_TRUE(PRESParticipant_removeService(participant, &reason, kServiceId, worker));
    ASSERT_TRUE(PRESParticipant_shutdown(participant, &reason, worker)) << reason;
    EXPECT_TRUE(everyThreadEnded()) << "the facade's threads were joined by the shutdown";
    ASSERT_TRUE(PRESParticipant_delete(participant, &reason, worker)) << reason;
    participant = nullptr;
    stop = true;
    peer.join();
    EXPECT_TRUE(eventually([&] {
        databaseTimer->wakeup(databaseTimer);
        return tablesGone();
    }));
    EXPECT_TRUE(eventually([&] { return processThreadCount() == threadsBefore; }))
        << "no participant thread is left";
}

TEST_F(ParticipantLifecycleActiveTest, ShutdownRefusesWhileAFlowControllerIsLeft)
{
    create();
    registerType();
    PRESFlowController *left = flowController("left", 0);
    ASSERT_NE(nullptr, left);
    enable();
    closePort();
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_preShutdownWakeup(participant, &reason, worker));
    {
        LogCapture capture;
        EXPECT_FALSE(PRESParticipant_shutdown(participant, &reason, worker));
        EXPECT_TRUE(capture.contains("has 1 flow controllers on participant")) << capture.text();
    }
    EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
    EXPECT_EQ(1, deleted.after);
    EXPECT_NE(nullptr, PRESParticipant_lookupTypePlugin(participant, "ShapeType", worker));
    for (const char *name : kTables) {
        EXPECT_TRUE(REDADatabase_findTable(database, nullptr, name, worker)) << name;
    }
    EXPECT_NE(COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN,
              __atomic_load_n(&reinterpret_cast<COMMENDActiveFacade *>(participant->facade)->state,
                              __ATOMIC_ACQUIRE))
        << "the facade was not shut down by the refusal";

    /* destroyCustomFlowControllers takes it; the retry succeeds. */
    ASSERT_TRUE(PRESParticipant_destroyCustomFlowControllers(participant, &reason, worker));
    ASSERT_TRUE(PRESParticipant_shutdown(participant, &reason, worker));
    EXPECT_EQ(2, deleted.after);
    ASSERT_TRUE(PRESParticipant_delete(participant, &reason, worker));
    participant = nullptr;
    EXPECT_TRUE(eventually([&] {
        databaseTimer->wakeup(databaseTimer);
        return tablesGone();
    }));
}

/* A custom controller whose record cannot be opened (held open through
 * another cursor of the same worker, with the table locked) stays, and the
 * call reports that not every application controller went; freed again, it
 * goes with the next call. */
TEST_F(ParticipantLifecycleActiveTest, DestroyCustomFlowControllersReportsOneItCouldNotOpen)
{
    create();
    PRESFlowController *held = flowController("held", 0);
    ASSERT_NE(nullptr, held);
    ASSERT_NE(nullptr, flowController("other", 0));
    REDAWeakReference table;
    ASSERT_TRUE(REDADatabase_findTable(database, &table, "flowController", worker));
    REDACursorPerWorker *perWorker = REDADatabase_createCursorPerWorker(database, &table);
    ASSERT_NE(nullptr, perWorker);
    REDACursor *cursor = PRESTest_startCursor(perWorker, "flowController", worker, true);
    ASSERT_NE(nullptr, cursor);
    ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &held->selfWR));
    ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(cursor, nullptr));
    int reason = PRES_RETCODE_OK;
    {
        LogCapture capture;
        EXPECT_FALSE(PRESParticipant_destroyCustomFlowControllers(participant, &reason, worker));
        EXPECT_TRUE(capture.contains("!modify flowController")) << capture.text();
    }
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    REDACursor_finish(cursor);
    REDADatabase_destroyCursorPerWorker(database, perWorker, worker);
    EXPECT_EQ(held, PRESParticipant_lookupFlowController(participant, &reason, "held", worker));
    EXPECT_EQ(nullptr, PRESParticipant_lookupFlowController(participant, &reason, "other", worker))
        << "the walk went on past the held record";

    ASSERT_TRUE(PRESParticipant_destroyCustomFlowControllers(participant, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(nullptr, PRESParticipant_lookupFlowController(participant, &reason, "held", worker));
    EXPECT_EQ(0, worker->level);

    ASSERT_TRUE(PRESParticipant_preShutdownWakeup(participant, &reason, worker));
    ASSERT_TRUE(PRESParticipant_shutdown(participant, &reason, worker));
    ASSERT_TRUE(PRESParticipant_delete(participant, &reason, worker));
    participant = nullptr;
    EXPECT_TRUE(eventually([&] {
        databaseTimer->wakeup(databaseTimer);
        return tablesGone();
    }));
}

/* A peer still known at shutdown: its record is finalized with the removed
 * tables, and that finalizer reads the participant's pools. Deletion
 * finalizes them before the pools and the participant go, so the database's
 * cleanup thread (here slow: 1 s after shutdown) has nothing of the
 * participant left to finalize. */
TEST_F(ParticipantLifecycleActiveTest, DeletionFinalizesTheRemovedTablesFirst)
{
    create(false);
    enable();
    Announcement peer;
    const MIGRtpsGuid prefix = {0x7f000002, 0x57, 0x2, 0x1c1};
    int reason = 0;
    ASSERT_TRUE(PRESParticipant_assertRemoteParticipant(participant, &reason, &peer.property,
                                                        &prefix, &peer.property, worker));
    closePort();
    ASSERT_TRUE(PRESParticipant_preShutdownWakeup(participant, &reason, worker));
    ASSERT_TRUE(PRESParticipant_shutdown(participant, &reason, worker));
    ASSERT_TRUE(PRESParticipant_delete(participant, &reason, worker));
    participant = nullptr;
    EXPECT_TRUE(tablesGone());
}

}  // namespace
