/* A local writer's new QoS, on a real participant and service whose
 * writers are enabled through the service's own enabling over UDPv4 on
 * 127.0.0.1 (the linking tests' fixture): what a disabled writer only
 * stores, what an enabled one hands to its history and writer services
 * (seen in the HEARTBEAT spacing on the wire), the watermark rule and the
 * events posted (a refused modify event fails the change). Enabled
 * readers' changes are not built and not tested. */
#include "FreshWorkerSweep.h"
#include "PsServiceLinkWriterFixture.h"
#include "SrWriterRecordCopy.h"
#include "PsServiceStoredPropertyTestSupport.h"
#include "datastruct/PoolDrainSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "event/ActiveGenerator.h"
#include "support/FailureSweep.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceSemaphore.h"
#include "reliability/AnonWriterService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <string>
#include <utility>

namespace {

using namespace linkwriter;

std::atomic<int> g_modifyEvents{0};
std::atomic<int> g_queueEvents{0};
std::atomic<int> g_queueState{0};

int catchModify(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
                const JIXNtpTime *, const JIXNtpTime *, const void *, REDAWorker *)
{
    ++g_modifyEvents;
    return 0;
}

int catchQueue(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
               const JIXNtpTime *, const JIXNtpTime *, const void *storage, REDAWorker *)
{
    int32_t words[8];
    std::memcpy(words, storage, sizeof words);
    g_queueState = words[16 / sizeof(int32_t)]; /* after the 16-octet writer reference */
    ++g_queueEvents;
    return 0;
}

class PsServiceLocalEndpointChangeTest : public PsServiceLinkWriterFixture {
protected:
    void SetUp() override
    {
        PsServiceLinkWriterFixture::SetUp();
        g_modifyEvents = 0;
        g_queueEvents = 0;
        g_queueState = 0;
        service->eventListeners.modifyLocalEndpointInMatchingTable.listener.onEvent = catchModify;
        realQueueEvent = service->eventListeners.writerCallReliableQueueStatus.listener.onEvent;
        service->eventListeners.writerCallReliableQueueStatus.listener.onEvent = catchQueue;
    }

    /* The service's own reliable-queue status handler, which switches the
     * heartbeat mode (SetUp catches the events instead). */
    decltype(JIXEventGeneratorListener::onEvent) realQueueEvent = nullptr;

    /* The property the fixture made the writer with; a stateful writer's
     * change carries its reliable settings. */
    static PRESPsServiceWriterProperty propertyOf(bool reliable)
    {
        PRESPsServiceWriterProperty p = writerPropertyOf(reliable);
        p.flags |= PRES_PS_ENDPOINT_FLAG_STATEFUL;
        return p;
    }

    PRESLocalEndpoint *handleOf(const REDAWeakReference &wr)
    {
        PRESPsWriter *h = nullptr;
        withWriter(wr, [&](PRESPsServiceWriterRW *w) { h = &w->writer; });
        return reinterpret_cast<PRESLocalEndpoint *>(h);
    }

    void setState(const REDAWeakReference &wr, int32_t state)
    {
        withWriter(wr, [&](PRESPsServiceWriterRW *w) { w->writer.state = state; });
    }

    int change(const REDAWeakReference &wr, const PRESPsServiceWriterProperty &p, int *reason)
    {
        return PRESPsService_setLocalEndpointProperty(service, reason, handleOf(wr), &p, worker);
    }

    /* HEARTBEATs of writerOid to readerOid seen in seconds. */
    static int countHeartbeats(ReaderSocket &socket, uint32_t readerOid, uint32_t writerOid,
                               int seconds)
    {
        int count = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (socket.waitForSubmessage(0x07, readerOid, writerOid, 1)) ++count;
        }
        return count;
    }

    /* Reader 0x80000004 at socket, linked with the writers. */
    void linkReaderAt(const ReaderSocket &socket)
    {
        RemoteReader d;
        d.oid = 0x80000004;
        d.port = socket.port();
        const REDAWeakReference reader = addRemoteReader(d);
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    }

    /* One sample the matched reader never acknowledges. */
    void writeOne(const REDAWeakReference &wr)
    {
        uint32_t value = 7;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(handleOf(wr)),
                                                &reason, -1, nullptr, nullptr, &value, nullptr,
                                                worker));
    }

    /* A reliable writer 0x80000003 linked with the reader at socket,
     * holding one sample the reader never acknowledges (the largest
     * non-reclaimable count is 1) under a high watermark of 5 and no send
     * window, so the configured watermarks are the effective ones. */
    REDAWeakReference writerHoldingOneSample(const ReaderSocket &socket)
    {
        const REDAWeakReference writer = makeWriter(0x80000003, true);
        linkReaderAt(socket);
        if (HasFatalFailure()) return writer;
        withWriter(writer, [](PRESPsServiceWriterRW *w) {
            w->qos.reliableSettings.highWatermark = 5;
            w->queue.highWatermark = 5;
        });
        writeOne(writer);
        withWriter(writer, [](PRESPsServiceWriterRW *w) {
            w->statuses.reliableWriterCacheChanged.latestEventKind = PRES_RELIABLE_CACHE_EVENT_NONE;
            w->sendWindowSize = -1;
        });
        return writer;
    }

    static int32_t inUse(REDAFastBufferPool *pool)
    {
        REDAFastBufferPoolInfo info = {};
        REDAFastBufferPool_getInfo(pool, &info);
        return info.inUseCount;
    }
    int32_t userDataInUse() { return inUse(service->writerUserDataPool); }
};

/* A writer's flow controller whose record cannot be read (here one the
 * participant's table never held) fails the writer's copy under the
 * participant's own message, with nothing but the message's text. */
TEST_F(PsServiceLocalEndpointChangeTest, AFlowControllerThatCannotBeReadFailsTheCopy)
{
    PRESFlowController stale;
    std::memset(&stale, 0, sizeof stale);
    stale.participant = participant;
    stale.selfWR = REDA_WEAK_REFERENCE_INVALID;
    PRESPsServiceWriterProperty p = propertyOf(true);
    p.flowController = &stale;
    PRESPsServiceWriterQos qos;
    std::memset(&qos, 0, sizeof qos);
    const MIGRtpsGuid own = {1, 2, 3, 0x80000003};
    LogCapture log;
    EXPECT_EQ(0, PRESPsServiceWriterRW_copyFromProperty(nullptr, &qos, &own, &p, nullptr, nullptr,
                                                        nullptr, 0, worker));
    EXPECT_TRUE(log.contains("PRESPsServiceWriterRW_copyFromProperty:invalid flow controller"))
        << log.text();
    PRESPsServiceWriterQos_finalize(&qos);
}

TEST_F(PsServiceLocalEndpointChangeTest, ADisabledWriterOnlyStoresAndKeepsItsFlowController)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    setState(writer, PRES_PS_ENTITY_STATE_CREATED);
    PRESPsServiceWriterProperty p = propertyOf(true);
    int reason = 0;

    /* another flow controller: refused, nothing stored */
    static int otherController;
    p.flowController = reinterpret_cast<PRESFlowController *>(&otherController);
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(0, change(writer, p, &reason));
        EXPECT_EQ(PRES_RETCODE_IMMUTABLE_POLICY, reason);
        EXPECT_TRUE(log.contains("!modify immutable property of pres psWriter")) << log.text();
    }
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(nullptr, w->qos.flowController); });

    /* user data: stored in a buffer of the pool; nobody is told */
    p.flowController = nullptr;
    uint8_t octets[4] = {'u', 's', 'e', 'r'};
    p.userData = {sizeof octets, sizeof octets, octets};
    const int32_t inUse = userDataInUse();
    LogCapture log;
    EXPECT_EQ(1, change(writer, p, &reason)) << log.text();
    EXPECT_EQ(inUse + 1, userDataInUse());
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ASSERT_EQ(4u, w->qos.userData.length);
        EXPECT_EQ(0, std::memcmp(octets, w->qos.userData.octets, 4));
    });
    /* without user data the buffer goes back */
    p.userData = {0, 0, nullptr};
    EXPECT_EQ(1, change(writer, p, &reason)) << log.text();
    EXPECT_EQ(inUse, userDataInUse());
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(nullptr, w->qos.userData.octets); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, g_modifyEvents.load());
    EXPECT_FALSE(log.contains("setWriterProperty")) << log.text();
    setState(writer, PRES_PS_ENTITY_STATE_ENABLED);

    /* a destroyed writer is refused */
    setState(writer, PRES_PS_ENTITY_STATE_DESTROYING);
    EXPECT_EQ(0, change(writer, p, &reason));
    EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
    setState(writer, PRES_PS_ENTITY_STATE_ENABLED);
}

/* A change the copy refuses for an immutable policy leaves the record as
 * it was: the user data it held stays, and an entity name (immutable once
 * enabled) cannot be taken away by a property without one. */
TEST_F(PsServiceLocalEndpointChangeTest, ARefusedChangeKeepsTheBuffersTheWriterHeld)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    PRESPsServiceWriterProperty p = propertyOf(true);
    uint8_t octets[4] = {'u', 's', 'e', 'r'};
    p.userData = {sizeof octets, sizeof octets, octets};
    int reason = 0;
    {
        LogCapture log;
        ASSERT_EQ(1, change(writer, p, &reason)) << log.text();
    }
    const int32_t inUse = userDataInUse();

    /* no user data, and another transport priority: refused */
    p.userData = {0, 0, nullptr};
    p.transportPriority += 1;
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(0, change(writer, p, &reason));
        EXPECT_EQ(PRES_RETCODE_IMMUTABLE_POLICY, reason) << log.text();
    }
    EXPECT_EQ(inUse, userDataInUse());
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ASSERT_EQ(4u, w->qos.userData.length);
        ASSERT_NE(nullptr, w->qos.userData.octets);
        EXPECT_EQ(0, std::memcmp(octets, w->qos.userData.octets, 4));
    });

    /* a named writer and a property without the name: refused, the name
     * stays */
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        char *name = static_cast<char *>(REDAFastBufferPool_getBuffer(service->publicationNamePool));
        ASSERT_NE(nullptr, name);
        std::strcpy(name, "named");
        w->qos.entityName.name = name;
    });
    p.transportPriority -= 1;
    p.userData = {sizeof octets, sizeof octets, octets};
    p.entityName = {nullptr, nullptr};
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(0, change(writer, p, &reason));
        EXPECT_EQ(PRES_RETCODE_IMMUTABLE_POLICY, reason) << log.text();
    }
    withWriter(writer, [](PRESPsServiceWriterRW *w) {
        ASSERT_NE(nullptr, w->qos.entityName.name);
        EXPECT_STREQ("named", w->qos.entityName.name);
    });
}

/* An enabled writer made without an entity name is not given one, not even
 * an empty name or role name: the name is immutable once enabled, so the
 * change is refused and no name buffer stays taken. */
TEST_F(PsServiceLocalEndpointChangeTest, AnEnabledUnnamedWriterIsNotGivenAnEmptyName)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    withWriter(writer, [](PRESPsServiceWriterRW *w) {
        ASSERT_EQ(PRES_PS_ENTITY_STATE_ENABLED, w->writer.state);
        ASSERT_EQ(nullptr, w->qos.entityName.name);
        ASSERT_EQ(nullptr, w->qos.entityName.roleName);
    });
    static char empty[] = "";
    const struct Case {
        const char *what;
        PRESEntityNameQosPolicy name;
    } cases[] = {
        {"an empty name", {empty, nullptr}},
        {"an empty role name", {nullptr, empty}},
        {"both empty", {empty, empty}},
    };
    const int32_t names = inUse(service->publicationNamePool);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsServiceWriterProperty p = propertyOf(true);
        p.entityName = c.name;
        int reason = 0;
        {
            PresMasks masks{0xFFFF, 0xFF};
            LogCapture log;
            EXPECT_EQ(0, change(writer, p, &reason)) << log.text();
            EXPECT_EQ(PRES_RETCODE_IMMUTABLE_POLICY, reason) << log.text();
        }
        withWriter(writer, [](PRESPsServiceWriterRW *w) {
            EXPECT_EQ(nullptr, w->qos.entityName.name);
            EXPECT_EQ(nullptr, w->qos.entityName.roleName);
        });
        EXPECT_EQ(names, inUse(service->publicationNamePool));
    }
}

/* A disabled writer's change that cannot be stored whole fails and leaves
 * the stored property as it was: each change carries a new history depth
 * and new user data besides the member that does not fit the record (the
 * names' 255 characters, the property list's string space, the locator
 * list, the record's room for endpoint groups). */
TEST_F(PsServiceLocalEndpointChangeTest, ADisabledWritersFailedChangeKeepsItsProperty)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    setState(writer, PRES_PS_ENTITY_STATE_CREATED);
    char name[] = "kept";
    char keptName[] = "kept.name";
    char keptValue[] = "kept value";
    PRESProperty kept = {keptName, keptValue, 0};
    uint8_t octets[4] = {1, 2, 3, 4};
    uint16_t ids[2] = {1, 6};
    PRESPsServiceWriterProperty p = propertyOf(true);
    p.entityName = {name, nullptr};
    p.propertyList = {1, 1, &kept, 0, 0, nullptr};
    p.userData = {sizeof octets, sizeof octets, octets};
    p.encapsulations = {2, 2, ids};
    int reason = 0;
    {
        LogCapture log;
        ASSERT_EQ(1, change(writer, p, &reason)) << log.text();
    }
    const PRESLocalEndpoint *handle = handleOf(writer);
    const auto before =
        storedproperty::readBack<PRESPsServiceWriterProperty>(service, handle, worker);
    ASSERT_NE(nullptr, before);
    ASSERT_EQ(1, before->p.history.depth);
    ASSERT_EQ(1u, before->p.propertyList.length);

    static std::string longName(399, 'n');
    static std::string longRole(300, 'r');
    static std::string longValue(900, 'v');
    static char otherName[] = "other";
    static PRESProperty tooLong[2] = {{keptName, keptValue, 0}, {keptName, &longValue[0], 0}};
    static PRESEndpointGroup group = {otherName, 1};
    const struct Case {
        const char *what;
        void (*spoil)(PRESPsServiceWriterProperty *);
    } cases[] = {
        {"an entity name of 399 characters",
         [](PRESPsServiceWriterProperty *q) { q->entityName.name = &longName[0]; }},
        {"a new name with a role name of 300 characters",
         [](PRESPsServiceWriterProperty *q) {
             q->entityName = {otherName, &longRole[0]};
         }},
        {"a property list beyond its string space",
         [](PRESPsServiceWriterProperty *q) { q->propertyList = {2, 2, tooLong, 0, 0, nullptr}; }},
        {"more unicast locators than a list holds",
         [](PRESPsServiceWriterProperty *q) {
             q->unicastLocators.locators.count = PRES_LOCATOR_LIST_MAX + 1;
         }},
        {"an endpoint group the record has no room for",
         [](PRESPsServiceWriterProperty *q) {
             q->availability.enableRequiredSubscriptions = 1;
             q->availability.requiredMatchedEndpointGroups = {1, 1, &group, 0, 0, nullptr};
         }},
        {"encapsulations without their entries",
         [](PRESPsServiceWriterProperty *q) {
             q->encapsulations = {3, 3, nullptr};
         }},
    };
    uint8_t otherOctets[2] = {9, 9};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsServiceWriterProperty bad = p;
        bad.history.depth = 6;
        bad.deadline = {7, 0};
        bad.userData = {sizeof otherOctets, sizeof otherOctets, otherOctets};
        c.spoil(&bad);
        {
            PresMasks masks{0xFFFF, 0xFF};
            LogCapture log;
            EXPECT_EQ(0, change(writer, bad, &reason)) << log.text();
        }
        const auto after =
            storedproperty::readBack<PRESPsServiceWriterProperty>(service, handle, worker);
        ASSERT_NE(nullptr, after);
        EXPECT_EQ(1, after->p.history.depth);
        EXPECT_EQ(1u, after->p.propertyList.length);
        storedproperty::expectSameStored(*before, *after);
    }
    /* the buffers the record holds still take a change that fits */
    p.history.depth = 6;
    LogCapture log;
    EXPECT_EQ(1, change(writer, p, &reason)) << log.text();
    const auto changed =
        storedproperty::readBack<PRESPsServiceWriterProperty>(service, handle, worker);
    ASSERT_NE(nullptr, changed);
    EXPECT_EQ(6, changed->p.history.depth);
    EXPECT_STREQ("kept", changed->p.entityName.name);
    setState(writer, PRES_PS_ENTITY_STATE_ENABLED);
}

/* A change that an allocation fails in, at any of its steps, leaves the
 * worker's areas as they were. A disabled writer's keeps its stored
 * property and the pool buffers it held (the change takes a name, a
 * property list and user data it had none of); an enabled writer's may
 * leave the new settings stored, and the same change then succeeds. The
 * complete run stores the change. */
TEST_F(PsServiceLocalEndpointChangeTest, AllocationFailureLeavesTheWriterChangeable)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    const PRESLocalEndpoint *handle = handleOf(writer);
    char name[] = "named";
    char role[] = "role";
    char keyName[] = "k";
    char keyValue[] = "v";
    PRESProperty entry = {keyName, keyValue, 0};
    uint8_t octets[4] = {1, 2, 3, 4};
    const auto namesInUse = [&] { return inUse(service->publicationNamePool); };
    const auto propertiesInUse = [&] { return inUse(service->writerPropertyPool); };
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "enabled writer" : "disabled writer");
        setState(writer, enabled ? PRES_PS_ENTITY_STATE_ENABLED : PRES_PS_ENTITY_STATE_CREATED);
        /* the name the disabled writer took stays once it is enabled */
        PRESPsServiceWriterProperty base = propertyOf(true);
        if (enabled) base.entityName = {name, role};
        PRESPsServiceWriterProperty p = base;
        if (!enabled) p.history.depth = 6; /* immutable once enabled */
        p.userData = {sizeof octets, sizeof octets, octets};
        p.propertyList = {1, 1, &entry, 0, 0, nullptr};
        p.entityName = {name, role};
        p.deadline = {7, 0};
        const auto before =
            storedproperty::readBack<PRESPsServiceWriterProperty>(service, handle, worker);
        ASSERT_NE(nullptr, before);
        /* the buffers the change takes come from the pools' growth */
        jixtest::PoolsDrained drained({service->writerUserDataPool, service->writerPropertyPool,
                                       service->publicationNamePool});
        const int32_t userData = userDataInUse();
        const int32_t properties = propertiesInUse();
        const int32_t names = namesInUse();
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("setLocalEndpointProperty", 100000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            int ok = 0;
            int reason = 0;
            jixtest::AreaEntries held(worker);
            {
                /* an enabled writer's modify event comes from the pool's growth */
                auto *generator =
                    reinterpret_cast<JIXEventActiveGenerator *>(service->facade->eventGenerator);
                jixtest::PoolsDrained events({generator->eventPool}, generator->mutex);
                LogCapture log;
                sweep.arm();
                ok = change(writer, p, &reason);
                if (sweep.disarm()) {
                    EXPECT_EQ(1, ok) << log.text();
                    break;
                }
            }
            ++failures;
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            if (!enabled && !ok) {
                EXPECT_EQ(userData, userDataInUse()) << "step " << sweep.step();
                EXPECT_EQ(properties, propertiesInUse()) << "step " << sweep.step();
                EXPECT_EQ(names, namesInUse()) << "step " << sweep.step();
                const auto after =
                    storedproperty::readBack<PRESPsServiceWriterProperty>(service, handle, worker);
                ASSERT_NE(nullptr, after);
                storedproperty::expectSameStored(*before, *after);
                continue;
            }
            /* the same change succeeds; the next step starts from base */
            LogCapture log;
            EXPECT_EQ(1, change(writer, p, &reason)) << "step " << sweep.step() << log.text();
            ASSERT_EQ(1, change(writer, base, &reason)) << "step " << sweep.step() << log.text();
            EXPECT_EQ(userData, userDataInUse()) << "step " << sweep.step();
            EXPECT_EQ(properties, propertiesInUse()) << "step " << sweep.step();
        }
        EXPECT_GT(failures, 0);
        const auto changed =
            storedproperty::readBack<PRESPsServiceWriterProperty>(service, handle, worker);
        ASSERT_NE(nullptr, changed);
        EXPECT_EQ(enabled ? 1 : 6, changed->p.history.depth);
        EXPECT_EQ(4u, changed->p.userData.length);
        EXPECT_EQ(1u, changed->p.propertyList.length);
        EXPECT_STREQ("named", changed->p.entityName.name);
        EXPECT_EQ(userData + 1, userDataInUse());
        /* back to base, keeping the name */
        int reason = 0;
        LogCapture log;
        PRESPsServiceWriterProperty back = base;
        back.entityName = {name, role};
        ASSERT_EQ(1, change(writer, back, &reason)) << log.text();
        EXPECT_EQ(userData, userDataInUse());
    }
}

TEST_F(PsServiceLocalEndpointChangeTest, AnEnabledWriterHandsItsChangesOnAndReportsThemOnce)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    ASSERT_NO_FATAL_FAILURE(linkReaderAt(socket));
    /* an unacknowledged sample keeps the 100 ms heartbeats going */
    writeOne(writer);
    EXPECT_GE(countHeartbeats(socket, 0x80000004, 0x80000003, 2), 8);
    /* the write itself may report the queue's watermarks (its sample
     * counts as unacknowledged against high watermark 1): only what the
     * change reports is looked at below */
    const int beforeChange = g_queueEvents.load();

    /* a longer heartbeat period and a new deadline */
    PRESPsServiceWriterProperty p = propertyOf(true);
    PRESPsReliableWriterSettings &r = p.protocol.reliable;
    r.heartbeatPeriod = {5, 0};
    r.fastHeartbeatPeriod = r.heartbeatPeriod;
    r.lateJoinerHeartbeatPeriod = r.heartbeatPeriod;
    p.deadline = {7, 0};
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->created.deadlineChanged = 0; });
    int reason = 0;
    LogCapture log;
    ASSERT_EQ(1, change(writer, p, &reason)) << log.text();
    withWriter(writer, [](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(1, w->created.deadlineChanged);
        EXPECT_EQ(7, w->qos.deadline.sec);
    });
    /* the reliable writer service took the new period: after what was on
     * its way, at most one heartbeat in three seconds */
    socket.waitForSubmessage(0xff, 0, 0, 1);
    EXPECT_LE(countHeartbeats(socket, 0x80000004, 0x80000003, 3), 1);
    EXPECT_FALSE(log.contains("srw->setWriterProperty")) << log.text();
    EXPECT_FALSE(log.contains("bew->setWriterProperty")) << log.text();
    EXPECT_EQ(1u, matches().size());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_modifyEvents.load() == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(1, g_modifyEvents.load());
    EXPECT_EQ(beforeChange, g_queueEvents.load()); /* the watermarks stayed */
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A change while the reliable queue has switched the writer to fast
 * heartbeats (its unacknowledged sample at the high watermark 1) keeps
 * them fast: the rebuilt reliable property carries the queue's mode, so
 * the heartbeats go at the new fast period of 100 ms, not at the new
 * normal period of 5 s, and the queue and the service agree on the mode. */
TEST_F(PsServiceLocalEndpointChangeTest, AChangeInFastHeartbeatModeKeepsItFast)
{
    service->eventListeners.writerCallReliableQueueStatus.listener.onEvent = realQueueEvent;
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    ASSERT_NO_FATAL_FAILURE(linkReaderAt(socket));
    writeOne(writer);
    const auto fastNow = [&] {
        int32_t queueFast = -1;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) { queueFast = w->queue.fastHeartbeat; });
        COMMENDSrWriterServiceWriterRW rw;
        const bool copied = copySrWriterRecord(service->srWriterService, 0x80000003, worker, &rw);
        return std::make_pair(queueFast, copied ? rw.useFastHeartbeat : -1);
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fastNow() != std::make_pair(1, 1) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(std::make_pair(1, 1), fastNow()) << "the high watermark switched to fast";

    PRESPsServiceWriterProperty p = propertyOf(true);
    PRESPsReliableWriterSettings &r = p.protocol.reliable;
    r.heartbeatPeriod = {5, 0};
    r.fastHeartbeatPeriod = {0, JIXNtpTime_fracFromNanosec(100000000)};
    r.lateJoinerHeartbeatPeriod = r.heartbeatPeriod;
    r.maxHeartbeatRetries = 1000; /* the silent reader stays active */
    p.deadline = {7, 0};
    int reason = 0;
    LogCapture log;
    ASSERT_EQ(1, change(writer, p, &reason)) << log.text();
    EXPECT_EQ(std::make_pair(1, 1), fastNow()) << "queue and service modes";
    /* after what was on its way, the fast period */
    socket.waitForSubmessage(0xff, 0, 0, 1);
    EXPECT_GE(countHeartbeats(socket, 0x80000004, 0x80000003, 2), 8);
    EXPECT_FALSE(log.contains("setWriterProperty")) << log.text();
}

/* An enabled writer's change whose modify event cannot be posted is
 * stored and handed on, but its matches and its new deadline would never
 * be evaluated again: the change fails. */
TEST_F(PsServiceLocalEndpointChangeTest, AChangeWhoseModifyEventIsRefusedFails)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    /* the facade's generator but for the modify event, which it refuses */
    struct RefusingModify {
        JIXEventGenerator base;
        JIXEventGenerator *real;
        const JIXEventGeneratorListener *refused;
        int refusals;
        static int post(JIXEventGenerator *g, const JIXNtpTime *time, const JIXNtpTime *snooze,
                        const JIXEventGeneratorListener *listener, const void *storage,
                        int compareLength)
        {
            auto *self = reinterpret_cast<RefusingModify *>(g);
            if (listener == self->refused) {
                ++self->refusals;
                return 0;
            }
            return self->real->postEvent(self->real, time, snooze, listener, storage,
                                         compareLength);
        }
    } refusing = {{RefusingModify::post},
                  service->facade->eventGenerator,
                  &service->eventListeners.modifyLocalEndpointInMatchingTable.listener,
                  0};
    PRESPsServiceWriterProperty p = propertyOf(true);
    p.deadline = {7, 0};
    int reason = 0;
    int changed = -1;
    {
        LogCapture log;
        service->facade->eventGenerator = &refusing.base;
        changed = change(writer, p, &reason);
        service->facade->eventGenerator = refusing.real;
        EXPECT_TRUE(log.contains("!add event")) << log.text();
    }
    EXPECT_EQ(0, changed);
    EXPECT_EQ(1, refusing.refusals);
    /* nothing is rolled back: the new deadline is stored */
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(7, w->qos.deadline.sec); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, g_modifyEvents.load());
}

/* The changes the local endpoint configuration listener (discovery) is
 * told of. */
struct ChangeNotices {
    PRESLocalEndpointConfigListener listener = {};
    int changed = 0;
};
void countChange(PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *,
                 const PRESLocalEndpointConfigProperty *, REDAWorker *)
{
    ++static_cast<ChangeNotices *>(listener->listenerData)->changed;
}

/* An enabled writer's change answered as done has been told to discovery:
 * on a worker new to the tables (whose cursors are made at their first
 * start) a run that cannot describe the writer for the announcement
 * fails, as one whose modify event cannot be posted does, instead of
 * leaving the peers on the old QoS with the change reported done. */
TEST_F(PsServiceLocalEndpointChangeTest, AnEnabledWritersChangeAnsweredDoneWasAnnounced)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    PRESLocalEndpoint *handle = handleOf(writer);
    ChangeNotices notices;
    notices.listener.onAfterLocalEndpointPropertyChanged = countChange;
    notices.listener.listenerData = &notices;
    service->localEndpointConfigListener = &notices.listener;
    const PRESPsServiceWriterProperty p = propertyOf(true);
    int failed = 0;
    for (jixtest::AllocationFailureSweep sweep("enabled writer change", 5000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        const int told = notices.changed;
        int reason = 0;
        const auto run =
            jixtest::sweepOnFreshWorker(sweep, service->workerFactory, [&](REDAWorker *fresh) {
                return PRESPsService_setLocalEndpointProperty(service, &reason, handle, &p, fresh);
            });
        ASSERT_TRUE(run.made);
        if (run.complete) {
            EXPECT_EQ(1, run.answer);
        } else {
            ++failed;
        }
        if (run.answer == 1) {
            EXPECT_EQ(told + 1, notices.changed) << "step " << sweep.step();
        }
        if (HasFailure()) break;
    }
    service->localEndpointConfigListener = nullptr;
    EXPECT_GT(failed, 0);
}

TEST_F(PsServiceLocalEndpointChangeTest, LoweringTheHighWatermarkToTheCountCrossesItOnce)
{
    /* a sample the matched reader never acknowledges stays in the
     * history: the largest non-reclaimable count is 1 */
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    /* the high watermark starts above that one sample, so only the
     * changes below cross it */
    const REDAWeakReference writer = writerHoldingOneSample(socket);
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char *what;
        int32_t low, high;
        int events;         /* high-watermark crossings counted */
        int32_t level;      /* the latest event kind afterwards */
    } cases[] = {
        {"high raised above the count", 0, 5, 0, PRES_RELIABLE_CACHE_EVENT_NONE},
        {"the same watermarks", 0, 5, 0, PRES_RELIABLE_CACHE_EVENT_NONE},
        {"high lowered to the count", 0, 1, 1, PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK},
        {"high at the count again", 0, 1, 1, PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsServiceWriterProperty p = propertyOf(true);
        p.protocol.reliable.lowWatermark = c.low;
        p.protocol.reliable.highWatermark = c.high;
        int reason = 0;
        LogCapture log;
        ASSERT_EQ(1, change(writer, p, &reason)) << log.text();
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            const PRESReliableWriterCacheChangedStatus &s = w->statuses.reliableWriterCacheChanged;
            EXPECT_EQ(c.events, s.events[PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK].totalCount);
            EXPECT_EQ(c.level, s.latestEventKind);
            EXPECT_EQ(c.high, w->queue.highWatermark);
        });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_queueEvents.load() == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, g_queueEvents.load());
    EXPECT_EQ(PRES_PS_WRITER_WATERMARK_HIGH, g_queueState.load());
}

TEST_F(PsServiceLocalEndpointChangeTest, WatermarkCrossingCountsStopAtTheLargestCount)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = writerHoldingOneSample(socket);
    ASSERT_FALSE(HasFatalFailure());
    withWriter(writer, [](PRESPsServiceWriterRW *w) {
        PRESReliableCacheEventCount &count =
            w->statuses.reliableWriterCacheChanged.events[PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK];
        count.totalCount = INT32_MAX;
        count.totalCountChange = INT32_MAX;
    });
    PRESPsServiceWriterProperty p = propertyOf(true);
    p.protocol.reliable.lowWatermark = 0;
    p.protocol.reliable.highWatermark = 1;
    int reason = 0;
    LogCapture log;
    ASSERT_EQ(1, change(writer, p, &reason)) << log.text();
    withWriter(writer, [](PRESPsServiceWriterRW *w) {
        const PRESReliableWriterCacheChangedStatus &s = w->statuses.reliableWriterCacheChanged;
        EXPECT_EQ(PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK, s.latestEventKind);
        EXPECT_EQ(INT32_MAX, s.events[PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK].totalCount);
        EXPECT_EQ(INT32_MAX, s.events[PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK].totalCountChange);
    });
}

}  // namespace

namespace {

/* Writers made stateless: registered with the anonymous writer service,
 * paired with reader 0x80000004, announcing every 30 s. */
class PsServiceLocalEndpointChangeStatelessTest : public PsServiceLocalEndpointChangeTest {
protected:
    static PRESPsServiceWriterProperty statelessProperty(JIXNtpTime period)
    {
        PRESPsServiceWriterProperty p = writerPropertyOf(false);
        p.flags = PRES_PS_ENDPOINT_FLAG_STATELESS;
        p.protocol.stateless = {};
        p.protocol.stateless.pairedObjectId = 0x80000004;
        p.protocol.stateless.broadcastPeriod = period;
        return p;
    }
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        *p = statelessProperty({30, 0});
    }

    /* The anonymous writer service's announcement period of writer wr. */
    JIXNtpTime anonBroadcastPeriod(const REDAWeakReference &wr)
    {
        REDAWeakReference registration = REDA_WEAK_REFERENCE_INVALID;
        withWriter(wr, [&](PRESPsServiceWriterRW *w) {
            EXPECT_EQ(0x2u, w->serviceRegistrationMask);
            registration = w->sessions.anonymousRegistration;
        });
        auto *anon = reinterpret_cast<COMMENDAnonWriterService *>(service->anonWriterService);
        JIXNtpTime period = {-1, 0};
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(anon->writerCursor, &c, nullptr, worker)) {
            ADD_FAILURE() << "anon writer cursor";
            return period;
        }
        COMMENDAnonWriterServiceWriterRW rw;
        if (REDACursor_gotoWeakReference(c, nullptr, &registration) &&
            REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0)) {
            period = rw.broadcastPeriod;
        } else {
            ADD_FAILURE() << "the writer is not in the anonymous service";
        }
        REDACursor_finish(c);
        return period;
    }
};

}  // namespace

/* An enabled stateless writer's change reaches the anonymous writer
 * service: its announcement period goes from 30 s to 2 s, nothing is
 * refused or logged (a writer on no matched service posts no match
 * re-evaluation). */
TEST_F(PsServiceLocalEndpointChangeStatelessTest, AnEnabledStatelessWriterHandsItsChangeOn)
{
    const REDAWeakReference writer = makeWriter(0x80000003, false);
    EXPECT_EQ(30, anonBroadcastPeriod(writer).sec);
    int reason = 0;
    LogCapture log;
    ASSERT_EQ(1, change(writer, statelessProperty({2, 0}), &reason)) << log.text();
    EXPECT_EQ(2, anonBroadcastPeriod(writer).sec);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { EXPECT_EQ(2, w->qos.stateless.broadcastPeriod.sec); });
    EXPECT_FALSE(log.contains("!")) << log.text();
}
