/* A local reader's new QoS through the service's slot, on a passive
 * participant and service with reader records and real queues made by the
 * service (the reader queue tests' fixture): an enabled reader of kind 60
 * hands the new settings to its queue and brings its conditions up to
 * date without telling anybody; another enabled reader does the same and
 * has its matches re-evaluated. */
#include "PsServiceReaderQueueFixture.h"
#include "PsServiceStoredPropertyTestSupport.h"

#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceEndpoint.h"

#include "datastruct/PoolDrainSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

int g_posts = 0;
int countPost(JIXEventGenerator *, const JIXNtpTime *, const JIXNtpTime *,
              const JIXEventGeneratorListener *, const void *, int32_t)
{
    ++g_posts;
    return 1;
}

class PsServiceLocalEndpointChangeReaderTest : public ReaderQueueFixture {
protected:
    PresMasks masks{0xFFFF, 0xFF};

    int change(PRESPsServiceReaderRW *rw, const PRESPsServiceReaderProperty &p, int *reason)
    {
        return PRESPsService_setLocalEndpointProperty(
            service, reason, reinterpret_cast<PRESLocalEndpoint *>(&rw->reader), &p, worker);
    }
    /* An enabled reader of oid with its queue, in a new subscriber of topic
     * scope; NULL (a failure recorded) when one is not made. */
    PRESPsServiceReaderRW *enabledQueuedReader(uint32_t oid)
    {
        PRESPsServiceReaderGroupRW *group = makeSubscriber(0x109, PRES_ACCESS_SCOPE_TOPIC);
        PRESPsServiceReaderRW *rw = group != nullptr ? makeReader(group, oid) : nullptr;
        if (rw != nullptr) rw->queue = createQueue(rw, group);
        if (rw == nullptr || rw->queue == nullptr) {
            ADD_FAILURE() << "no enabled reader " << oid;
            return nullptr;
        }
        rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
        return rw;
    }
};

TEST_F(PsServiceLocalEndpointChangeReaderTest, AnEnabledIsolatedReaderUpdatesItsQueueAndConditionsOnly)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x109, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    PRESPsServiceReaderRW *isolated = makeReader(group, 0x8000003c);
    PRESPsServiceReaderRW *plain = makeReader(group, 0x80000104);
    ASSERT_NE(nullptr, isolated);
    ASSERT_NE(nullptr, plain);
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    for (PRESPsServiceReaderRW *rw : {isolated, plain}) {
        rw->queue = createQueue(rw, group);
        ASSERT_NE(nullptr, rw->queue);
        rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
        rw->serviceRegistrationMask = 0x1;
        rw->created.deadlineChanged = 0;
        /* the topic's pair, as enabling keeps it for the announcement */
        ASSERT_TRUE(PRESParticipant_getTopicTypeWR(participant, &rw->enabled.topicType,
                                                   &topic->selfWR, worker));
    }
    ASSERT_NE(nullptr, service->facade);
    JIXEventGenerator *generator = service->facade->eventGenerator;
    const JIXEventGenerator_postEventFunction post = generator->postEvent;
    generator->postEvent = countPost;
    g_posts = 0;

    PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
    p.readerResourceLimits.maxRemoteWritersPerSample = 5; /* as the fixture made them */
    p.minimumSeparation = {2, 0};
    p.deadline = {9, 0};
    /* a stale read trigger state: the change recomputes it from the queue */
    isolated->readTrigger.state = 0x7;
    int reason = 0;
    LogCapture log;
    EXPECT_EQ(1, change(isolated, p, &reason)) << log.text();
    EXPECT_EQ(2, static_cast<PRESPsReaderQueue *>(isolated->queue)->property.minimumSeparation.sec);
    EXPECT_EQ(9, isolated->qos.deadline.sec);
    EXPECT_EQ(1, isolated->created.deadlineChanged);
    EXPECT_EQ(0, isolated->readTrigger.state); /* the empty queue's state */
    EXPECT_EQ(0, g_posts);                     /* nobody told */
    EXPECT_FALSE(log.contains("!")) << log.text();

    /* another enabled reader (registered with no reader service here):
     * the queue too, then its matches are re-evaluated */
    EXPECT_EQ(1, change(plain, p, &reason)) << log.text();
    EXPECT_EQ(9, plain->qos.deadline.sec);
    EXPECT_EQ(2, static_cast<PRESPsReaderQueue *>(plain->queue)->property.minimumSeparation.sec);
    EXPECT_EQ(1, g_posts);

    generator->postEvent = post;
    for (PRESPsServiceReaderRW *rw : {isolated, plain}) rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
}

/* Readers whose user data the service keeps in buffers of 16 octets. */
class PsServiceLocalEndpointChangeReaderUserDataTest : public PsServiceLocalEndpointChangeReaderTest {
protected:
    void adjustServiceProperty(PRESPsServiceProperty *p) override { p->readerUserDataMaxLength = 16; }
};

/* A change refused for an immutable policy keeps the reader's user data
 * and its buffer. */
TEST_F(PsServiceLocalEndpointChangeReaderUserDataTest, ARefusedChangeKeepsTheReadersUserData)
{
    PRESPsServiceReaderRW *rw = enabledQueuedReader(0x8000003c);
    ASSERT_NE(nullptr, rw);

    PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
    p.readerResourceLimits.maxRemoteWritersPerSample = 5; /* as the fixture made them */
    uint8_t octets[3] = {'a', 'b', 'c'};
    p.userData = {sizeof octets, sizeof octets, octets};
    int reason = 0;
    LogCapture log;
    ASSERT_EQ(1, change(rw, p, &reason)) << log.text();
    ASSERT_EQ(3u, rw->qos.userData.length);

    /* no user data, and another history depth: refused */
    p.userData = {0, 0, nullptr};
    p.history.depth += 1;
    EXPECT_EQ(0, change(rw, p, &reason));
    EXPECT_EQ(PRES_RETCODE_IMMUTABLE_POLICY, reason) << log.text();
    ASSERT_EQ(3u, rw->qos.userData.length);
    ASSERT_NE(nullptr, rw->qos.userData.octets);
    EXPECT_EQ(0, std::memcmp(octets, rw->qos.userData.octets, sizeof octets));
    rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
}

/* An enabled reader made without an entity name is not given an empty
 * name or role name: the change is refused as immutable and no name buffer
 * stays taken. */
TEST_F(PsServiceLocalEndpointChangeReaderTest, AnEnabledUnnamedReaderIsNotGivenAnEmptyName)
{
    PRESPsServiceReaderRW *rw = enabledQueuedReader(0x8000003c);
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(nullptr, rw->qos.entityName.name);
    ASSERT_EQ(nullptr, rw->qos.entityName.roleName);
    REDAFastBufferPoolInfo info = {};
    REDAFastBufferPool_getInfo(service->subscriptionNamePool, &info);
    const int32_t names = info.inUseCount;
    static char empty[] = "";
    const PRESEntityNameQosPolicy cases[] = {{empty, nullptr}, {nullptr, empty}, {empty, empty}};
    for (const PRESEntityNameQosPolicy &name : cases) {
        SCOPED_TRACE(name.name != nullptr ? (name.roleName != nullptr ? "both" : "name") : "role");
        PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
        p.readerResourceLimits.maxRemoteWritersPerSample = 5; /* as the fixture made them */
        p.entityName = name;
        int reason = 0;
        LogCapture log;
        EXPECT_EQ(0, change(rw, p, &reason)) << log.text();
        EXPECT_EQ(PRES_RETCODE_IMMUTABLE_POLICY, reason) << log.text();
        EXPECT_EQ(nullptr, rw->qos.entityName.name);
        EXPECT_EQ(nullptr, rw->qos.entityName.roleName);
        REDAFastBufferPool_getInfo(service->subscriptionNamePool, &info);
        EXPECT_EQ(names, info.inUseCount);
    }
    rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
}

/* Readers whose property lists the service keeps in buffers of four
 * entries and 128 octets of strings, their user data in 16 octets. */
class PsServiceLocalEndpointChangeReaderBuffersTest
        : public PsServiceLocalEndpointChangeReaderTest {
protected:
    void adjustServiceProperty(PRESPsServiceProperty *p) override
    {
        p->readerUserDataMaxLength = 16;
        p->readerPropertyListMaxLength = 4;
        p->readerPropertyStringMaxLength = 128;
    }
};

/* A disabled reader's change that cannot be stored whole fails and leaves
 * the stored property as it was: each change carries a new history depth
 * and new user data besides the member that does not fit the record (the
 * names' 255 characters, the property list's string space, a locator
 * list). */
TEST_F(PsServiceLocalEndpointChangeReaderBuffersTest, ADisabledReadersFailedChangeKeepsItsProperty)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x109, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    PRESPsServiceReaderRW *rw = makeReader(group, 0x80000104);
    ASSERT_NE(nullptr, rw);
    char name[] = "kept";
    char keptName[] = "kept.name";
    char keptValue[] = "kept value";
    PRESProperty kept = {keptName, keptValue, 0};
    uint8_t octets[4] = {1, 2, 3, 4};
    PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
    p.readerResourceLimits.maxRemoteWritersPerSample = 5; /* as the fixture made them */
    p.entityName = {name, nullptr};
    p.propertyList = {1, 1, &kept, 0, 0, nullptr};
    p.userData = {sizeof octets, sizeof octets, octets};
    int reason = 0;
    LogCapture log;
    ASSERT_EQ(1, change(rw, p, &reason)) << log.text();
    const auto before =
        storedproperty::readBack<PRESPsServiceReaderProperty>(service, &rw->reader, worker);
    ASSERT_NE(nullptr, before);
    ASSERT_EQ(1, before->p.history.depth);
    ASSERT_EQ(1u, before->p.propertyList.length);

    static std::string longName(399, 'n');
    static std::string longRole(300, 'r');
    static std::string longValue(200, 'v');
    static char otherName[] = "other";
    static PRESProperty tooLong[2] = {{keptName, keptValue, 0}, {keptName, &longValue[0], 0}};
    const struct Case {
        const char *what;
        void (*spoil)(PRESPsServiceReaderProperty *);
    } cases[] = {
        {"an entity name of 399 characters",
         [](PRESPsServiceReaderProperty *q) { q->entityName.name = &longName[0]; }},
        {"a new name with a role name of 300 characters",
         [](PRESPsServiceReaderProperty *q) {
             q->entityName = {otherName, &longRole[0]};
         }},
        {"a property list beyond its string space",
         [](PRESPsServiceReaderProperty *q) { q->propertyList = {2, 2, tooLong, 0, 0, nullptr}; }},
        {"more multicast locators than a list holds",
         [](PRESPsServiceReaderProperty *q) {
             q->multicastLocators.count = PRES_LOCATOR_LIST_MAX + 1;
         }},
        {"more unicast locators than a list holds",
         [](PRESPsServiceReaderProperty *q) {
             q->unicastLocators.locators.count = PRES_LOCATOR_LIST_MAX + 1;
         }},
    };
    uint8_t otherOctets[2] = {9, 9};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsServiceReaderProperty bad = p;
        bad.history.depth = 6;
        bad.deadline = {7, 0};
        bad.userData = {sizeof otherOctets, sizeof otherOctets, otherOctets};
        c.spoil(&bad);
        EXPECT_EQ(0, change(rw, bad, &reason)) << log.text();
        const auto after =
            storedproperty::readBack<PRESPsServiceReaderProperty>(service, &rw->reader, worker);
        ASSERT_NE(nullptr, after);
        EXPECT_EQ(1, after->p.history.depth);
        EXPECT_EQ(1u, after->p.propertyList.length);
        storedproperty::expectSameStored(*before, *after);
    }
    /* the buffers the record holds still take a change that fits */
    p.history.depth = 6;
    EXPECT_EQ(1, change(rw, p, &reason)) << log.text();
    const auto changed =
        storedproperty::readBack<PRESPsServiceReaderProperty>(service, &rw->reader, worker);
    ASSERT_NE(nullptr, changed);
    EXPECT_EQ(6, changed->p.history.depth);
    EXPECT_STREQ("kept", changed->p.entityName.name);
}

/* A disabled reader's change that an allocation fails in, at any of its
 * steps, with the name, property list and user data buffers it takes
 * drawn from the pools' growth, leaves the stored property, the pools'
 * buffers and the worker's areas as they were; the complete run stores
 * it. */
TEST_F(PsServiceLocalEndpointChangeReaderBuffersTest,
       AllocationFailureKeepsADisabledReadersProperty)
{
    PRESPsServiceReaderGroupRW *group = makeSubscriber(0x109, PRES_ACCESS_SCOPE_TOPIC);
    ASSERT_NE(nullptr, group);
    PRESPsServiceReaderRW *rw = makeReader(group, 0x80000104);
    ASSERT_NE(nullptr, rw);
    char name[] = "named";
    char role[] = "role";
    char keyName[] = "k";
    char keyValue[] = "v";
    PRESProperty entry = {keyName, keyValue, 0};
    uint8_t octets[4] = {1, 2, 3, 4};
    PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
    p.readerResourceLimits.maxRemoteWritersPerSample = 5; /* as the fixture made them */
    p.history.depth = 6;
    p.entityName = {name, role};
    p.propertyList = {1, 1, &entry, 0, 0, nullptr};
    p.userData = {sizeof octets, sizeof octets, octets};
    const auto before =
        storedproperty::readBack<PRESPsServiceReaderProperty>(service, &rw->reader, worker);
    ASSERT_NE(nullptr, before);
    REDAFastBufferPool *pools[] = {service->readerUserDataPool, service->readerPropertyPool,
                                   service->subscriptionNamePool};
    jixtest::PoolsDrained drained({pools[0], pools[1], pools[2]});
    const auto inUse = [&] {
        std::vector<int32_t> out;
        for (REDAFastBufferPool *pool : pools) {
            REDAFastBufferPoolInfo info = {};
            REDAFastBufferPool_getInfo(pool, &info);
            out.push_back(info.inUseCount);
        }
        return out;
    };
    const std::vector<int32_t> held = inUse();
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("setLocalEndpointProperty", 100000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        int ok = 0;
        int reason = 0;
        jixtest::AreaEntries areas(worker);
        {
            LogCapture log;
            sweep.arm();
            ok = change(rw, p, &reason);
            if (sweep.disarm()) {
                EXPECT_EQ(1, ok) << log.text();
                break;
            }
        }
        ++failures;
        EXPECT_TRUE(areas.unchanged()) << "step " << sweep.step() << ": " << areas.now();
        ASSERT_EQ(0, ok) << "step " << sweep.step();
        EXPECT_EQ(held, inUse()) << "step " << sweep.step();
        const auto after =
            storedproperty::readBack<PRESPsServiceReaderProperty>(service, &rw->reader, worker);
        ASSERT_NE(nullptr, after);
        storedproperty::expectSameStored(*before, *after);
    }
    EXPECT_GT(failures, 0);
    const auto changed =
        storedproperty::readBack<PRESPsServiceReaderProperty>(service, &rw->reader, worker);
    ASSERT_NE(nullptr, changed);
    EXPECT_EQ(6, changed->p.history.depth);
    EXPECT_STREQ("named", changed->p.entityName.name);
    EXPECT_EQ(4u, changed->p.userData.length);
    EXPECT_EQ(1u, changed->p.propertyList.length);
    /* back to none: every buffer goes back */
    PRESPsServiceReaderProperty bare = *PRESPsServiceReaderProperty_getDefault();
    bare.readerResourceLimits.maxRemoteWritersPerSample = 5;
    int reason = 0;
    LogCapture log;
    ASSERT_EQ(1, change(rw, bare, &reason)) << log.text();
    EXPECT_EQ(held, inUse());
}

}  // namespace
