/* Publisher and subscriber destruction through the participant and the
 * service's destroyGroup slot on a real participant and service: the
 * record and the user count go, a group with an endpoint left is refused
 * and goes on working, a group whose record is gone or that reads as
 * destroyed is refused, a builtin group leaves the user counts alone, a
 * subscriber's shared virtual writer list goes with it, destroying all
 * endpoints of a subscriber takes its readers' conditions (and a reader's
 * own destruction is refused while it holds one), and a publisher's
 * event thread is stopped and gone (a thread that does not stop in time
 * fails its release, and the publisher stays until a later destruction
 * finds it stopped). */
#include "presentation/ContentFilterType.h"
#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/PsQueryCondition.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "PsReaderReadFixture.h"
#include "PsServiceEndpointFixture.h"
#include "support/LogCapture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

/* The event threads' event: marks that it ran, then waits while block. */
std::atomic<int> g_ran{0};
std::atomic<int> g_block{0};
int onThreadEvent(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
                  const JIXNtpTime *, const JIXNtpTime *, const void *, REDAWorker *)
{
    g_ran = 1;
    while (g_block.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

/* The query filter "UnlessBad": its compile fails for the parameter
 * "bad"; every other filter passes every sample. */
int g_unlessBadFilter;
void *compileUnlessBad(int32_t, void *, const char *, const char **parameters, int32_t count,
                       void *, const char *, void *, int32_t *errorCode)
{
    const bool bad = count > 0 && std::strcmp(parameters[0], "bad") == 0;
    *errorCode = bad ? 7 : 0;
    return bad ? nullptr : &g_unlessBadFilter;
}
int evaluateAll(int32_t, void *, void *, const void *, const void *) { return 1; }
void finalizeNothing(int32_t, void *, void *) {}

class PsServiceGroupDestroyTest : public PsServiceEndpointFixture {
protected:
    void SetUp() override { setUpServiceWithGroups(); }
    void TearDown() override { tearDownServiceWithGroups(); }

    PRESGroup *createGroup(int32_t kind, REDAExclusiveArea *area)
    {
        return PRESPsService_createGroup(&service->base, nullptr, nullptr, kind, nullptr, nullptr,
                                         0, area, worker);
    }

    /* Starts the publisher's batch-flush thread. Returns: it. */
    PRESEventThread *startBatchThread(PRESGroup *group, const char *name)
    {
        PRESEventThread *thread = nullptr;
        withGroup<PRESPsServiceWriterGroupRW>(
            service->writerGroupCursor[0], reinterpret_cast<PRESPsWriterGroup *>(group)->selfWR,
            [&](PRESPsServiceWriterGroupRW *rw) {
                if (PRESEventThread_initialize(&rw->batchFlushThread, name, factory, clock,
                                               nullptr, nullptr, onThreadEvent, 0, worker)) {
                    thread = &rw->batchFlushThread;
                }
            });
        return thread;
    }
    /* The thread runs an event posted now. */
    static bool runsAnEvent(PRESEventThread *thread)
    {
        g_ran = 0;
        const JIXNtpTime zero = {0, 0};
        unsigned char storage[64] = {};
        return PRESEventThread_postEvent(thread, &zero, &zero, storage) &&
               eventually([&] { return g_ran.load() != 0; });
    }

    /* Runs look on the group's record. */
    template <typename RW, typename Look>
    void withGroup(REDACursorPerWorker *slot, const REDAWeakReference &self, Look look)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<RW *>(PRESTest_openRecord(slot, &self, "g", &c, worker));
        ASSERT_NE(nullptr, rw);
        look(rw);
        REDACursor_finishReadWriteArea(c);
        REDACursor_finish(c);
    }
};

TEST_F(PsServiceGroupDestroyTest, GroupsGoWithTheirRecordsAndCountsAndNotTwice)
{
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER]);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER]);
    const PRESPsWriterGroup publisherCopy = *reinterpret_cast<PRESPsWriterGroup *>(publisher);
    int reason = 0;
    LogCapture log;
    ASSERT_TRUE(PRESParticipant_destroyGroup(participant, &reason, publisher, worker)) << log.text();
    ASSERT_TRUE(PRESParticipant_destroyGroup(participant, &reason, subscriber, worker))
        << log.text();
    EXPECT_EQ(0, recordCount(service->writerGroupCursor[0]));
    EXPECT_EQ(0, recordCount(service->readerGroupCursor[0]));
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER]);
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_USER_SUBSCRIBER]);
    EXPECT_FALSE(PRESPsService_hasGroupRecord(service, worker));

    /* a second destruction (through a copy: the handle went with its
     * record) finds nothing */
    {
        LogCapture again;
        EXPECT_FALSE(PRESPsService_destroyGroup(
            &service->base, &reason,
            reinterpret_cast<PRESGroup *>(const_cast<PRESPsWriterGroup *>(&publisherCopy)),
            worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(again.contains("!goto WR pres psWriterGroup")) << again.text();
    }

    /* builtin groups leave the user counts; one that reads as destroyed
     * is refused and stays */
    PRESGroup *builtin = createGroup(0xC8, publisherEA);
    ASSERT_NE(nullptr, builtin);
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER]);
    reinterpret_cast<PRESPsWriterGroup *>(builtin)->state = PRES_PS_ENTITY_STATE_DESTROYED;
    {
        LogCapture refused;
        EXPECT_FALSE(PRESParticipant_destroyGroup(participant, &reason, builtin, worker));
        EXPECT_TRUE(refused.contains("pres psWriterGroup already destroyed")) << refused.text();
    }
    EXPECT_EQ(1, recordCount(service->writerGroupCursor[0]));
    reinterpret_cast<PRESPsWriterGroup *>(builtin)->state = PRES_PS_ENTITY_STATE_ENABLED;
    EXPECT_TRUE(PRESParticipant_destroyGroup(participant, &reason, builtin, worker));
    EXPECT_EQ(0, recordCount(service->writerGroupCursor[0]));
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER]);
}

TEST_F(PsServiceGroupDestroyTest, AGroupWithAnEndpointLeftIsRefusedWithNothingChanged)
{
    PRESLocalEndpoint *writer = PRESPsService_createLocalEndpoint(
        &service->base, nullptr, nullptr, publisher, PRESTopic_getSelfWR(topic), &plugin, 0x02,
        nullptr, nullptr, 0, worker);
    ASSERT_NE(nullptr, writer);
    auto *handle = reinterpret_cast<PRESPsWriterGroup *>(publisher);
    PRESEventThread *thread = startBatchThread(publisher, "tBatch");
    ASSERT_NE(nullptr, thread);
    int reason = 0;
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_destroyGroup(participant, &reason, publisher, worker));
        EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
        EXPECT_TRUE(log.contains("no local endpoint in group")) << log.text();
    }
    EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, handle->state);
    EXPECT_EQ(2, recordCount(service->writerGroupCursor[0]) + recordCount(service->readerGroupCursor[0]));
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER]);
    /* its batch thread still runs */
    EXPECT_TRUE(runsAnEvent(thread));
    /* a new endpoint is still admitted, and both go before the group */
    PRESLocalEndpoint *second = PRESPsService_createLocalEndpoint(
        &service->base, nullptr, nullptr, publisher, PRESTopic_getSelfWR(topic), &plugin, 0x02,
        nullptr, nullptr, 0, worker);
    ASSERT_NE(nullptr, second);
    EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, publisher, writer, worker));
    EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(participant, &reason, publisher, second, worker));
    LogCapture log;
    EXPECT_TRUE(PRESParticipant_destroyGroup(participant, &reason, publisher, worker)) << log.text();
    EXPECT_EQ(0, recordCount(service->writerGroupCursor[0]));
}

/* The subscriber's shared virtual writer list goes with it (under LSan
 * a list left behind is a leak). */
TEST_F(PsServiceGroupDestroyTest, ASubscribersSharedVirtualWriterListGoesWithIt)
{
    withGroup<PRESPsServiceReaderGroupRW>(
        service->readerGroupCursor[0], reinterpret_cast<PRESPsReaderGroup *>(subscriber)->selfWR,
        [&](PRESPsServiceReaderGroupRW *rw) {
            rw->virtualWriterList = PRESReaderQueueVirtualWriterList_new(nullptr, nullptr, nullptr);
            ASSERT_NE(nullptr, rw->virtualWriterList);
        });
    int reason = 0;
    EXPECT_TRUE(PRESParticipant_destroyGroup(participant, &reason, subscriber, worker));
    EXPECT_EQ(0, recordCount(service->readerGroupCursor[0]));
}

/* A group-ordered subscriber destroyed while a thread is still inside
 * begin access: its shared list goes with it, and so do the threads'
 * iterators that stood in that list's iterator list. */
TEST_F(PsServiceGroupDestroyTest, ASubscriberDestroyedInsideAnOpenAccessLeavesNoIteratorBehind)
{
    PRESPsServiceGroupProperty ordered = *PRESPsServiceGroupProperty_getDefault();
    ordered.presentation.accessScope = PRES_ACCESS_SCOPE_GROUP;
    ordered.presentation.orderedAccess = 1;
    PRESGroup *group = PRESPsService_createGroup(&service->base, nullptr, nullptr, 0x09, &ordered,
                                                 nullptr, 0, subscriberEA, worker);
    ASSERT_NE(nullptr, group);
    auto *handle = reinterpret_cast<PRESPsReaderGroup *>(group);
    ASSERT_TRUE(PRESPsService_enableGroup(service, nullptr, group, worker));
    /* what its first reader's queue hands over */
    withGroup<PRESPsServiceReaderGroupRW>(
        service->readerGroupCursor[0], handle->selfWR, [&](PRESPsServiceReaderGroupRW *rw) {
            rw->virtualWriterList = PRESReaderQueueVirtualWriterList_new(nullptr, nullptr, nullptr);
            ASSERT_NE(nullptr, rw->virtualWriterList);
            rw->group.groupSampleList =
                PRESReaderQueueVirtualWriterList_getGroupSampleList(rw->virtualWriterList);
        });
    ASSERT_TRUE(PRESPsReaderGroup_beginAccess(handle, nullptr, worker));
    int reason = 0;
    LogCapture log;
    EXPECT_TRUE(PRESParticipant_destroyGroup(participant, &reason, group, worker)) << log.text();
    EXPECT_EQ(1, recordCount(service->readerGroupCursor[0]));
}

/* A publisher's event thread is stopped and finalized with the group;
 * one that does not stop in time fails its release, and the group still
 * goes. */
TEST_F(PsServiceGroupDestroyTest, APublishersEventThreadStopsWithIt)
{
    PRESEventThread *thread = startBatchThread(publisher, "tBatch");
    ASSERT_NE(nullptr, thread);
    ASSERT_TRUE(runsAnEvent(thread));
    int reason = 0;
    LogCapture log;
    ASSERT_TRUE(PRESParticipant_destroyGroup(participant, &reason, publisher, worker)) << log.text();
    EXPECT_EQ(0, recordCount(service->writerGroupCursor[0]));

    /* the release on its own, with a thread blocked in an event and a
     * short timeout */
    PRESGroup *other = createGroup(0x08, publisherEA);
    ASSERT_NE(nullptr, other);
    thread = startBatchThread(other, "tBatch2");
    ASSERT_NE(nullptr, thread);
    g_block = 1;
    ASSERT_TRUE(runsAnEvent(thread));
    REDACursor *c = nullptr;
    auto *rw = static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
        service->writerGroupCursor[0], &reinterpret_cast<PRESPsWriterGroup *>(other)->selfWR, "g",
        &c, worker));
    ASSERT_NE(nullptr, rw);
    const JIXNtpTime shortWait = {0, JIXNtpTime_fracFromNanosec(100000000)};
    {
        LogCapture timedOut;
        EXPECT_FALSE(PRESPsService_releaseWriterGroupEventThread(c, &rw, &rw->batchFlushThread,
                                                                 &shortWait, worker));
        EXPECT_TRUE(timedOut.contains("wait for shutdown")) << timedOut.text();
    }
    ASSERT_NE(nullptr, rw); /* opened again, its state put back */
    EXPECT_EQ(PRES_PS_ENTITY_STATE_CREATED, rw->group.state);
    /* once the event ends the thread stops as it was asked: a second
     * release asks again without complaint, waits and finalizes it */
    g_block = 0;
    const JIXNtpTime longWait = {10, 0};
    {
        LogCapture again;
        EXPECT_TRUE(PRESPsService_releaseWriterGroupEventThread(c, &rw, &rw->batchFlushThread,
                                                                &longWait, worker))
            << again.text();
        EXPECT_FALSE(again.contains("!precondition")) << again.text();
        EXPECT_FALSE(again.contains("!delete event generator")) << again.text();
    }
    ASSERT_NE(nullptr, rw);
    EXPECT_EQ(nullptr, rw->batchFlushThread.generator);
    REDACursor_finishReadWriteArea(c);
    REDACursor_finish(c);
    EXPECT_TRUE(PRESParticipant_destroyGroup(participant, &reason, other, worker)) << log.text();
    EXPECT_EQ(0, recordCount(service->writerGroupCursor[0]));
}

/* A publisher whose batch thread is stuck in an event past the release's
 * 10 s is not removed (its thread would go on using the record): the
 * destruction fails with "wait for shutdown", the record and the user
 * count stay; once the event ends, a second destruction only waits for
 * the thread, finalizes it and removes the group, with no "!precondition"
 * from asking the thread twice. */
TEST_F(PsServiceGroupDestroyTest, APublisherWhoseThreadDoesNotStopStaysUntilItDoes)
{
    PRESGroup *group = createGroup(0x08, publisherEA);
    ASSERT_NE(nullptr, group);
    PRESEventThread *thread = startBatchThread(group, "tStuck");
    ASSERT_NE(nullptr, thread);
    g_block = 1;
    ASSERT_TRUE(runsAnEvent(thread));
    const int records = recordCount(service->writerGroupCursor[0]);
    const int32_t users = service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER];
    int reason = 0;
    {
        LogCapture log;
        EXPECT_FALSE(PRESParticipant_destroyGroup(participant, &reason, group, worker));
        EXPECT_TRUE(log.contains("wait for shutdown")) << log.text();
        EXPECT_TRUE(log.contains("the group stays")) << log.text();
    }
    EXPECT_EQ(records, recordCount(service->writerGroupCursor[0]));
    EXPECT_EQ(users, service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER]);
    g_block = 0;
    LogCapture log;
    EXPECT_TRUE(PRESParticipant_destroyGroup(participant, &reason, group, worker)) << log.text();
    EXPECT_FALSE(log.contains("!precondition")) << log.text();
    EXPECT_EQ(records - 1, recordCount(service->writerGroupCursor[0]));
    EXPECT_EQ(users - 1, service->count[PRES_PS_SERVICE_COUNT_USER_PUBLISHER]);
}

/* A fixture over the group fixture with the query filter "UnlessBad"
 * registered, and readers holding a query condition that a failed
 * parameter change left without a filter. */
class FilterlessQueryCondition : public PsServiceGroupDestroyTest {
protected:
    void SetUp() override
    {
        PsServiceGroupDestroyTest::SetUp();
        PRESContentFilterTypeFunctions f;
        std::memset(&f, 0, sizeof f);
        f.compile = compileUnlessBad;
        f.evaluate = evaluateAll;
        f.finalize = finalizeNothing;
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason, "UnlessBad", &f,
                                                              0, worker));
    }

    /* A new reader of the subscriber whose query condition (beside a read
     * condition when asked) has lost its filter to a failed parameter
     * change, or NULL (a test failure recorded). */
    PRESPsReader *readerWithFilterlessCondition(bool readCondition,
                                                PRESQueryCondition **queryOut = nullptr)
    {
        PRESLocalEndpoint *endpoint = PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, subscriber, PRESTopic_getSelfWR(topic), &plugin, 0x04,
            nullptr, nullptr, 0, worker);
        EXPECT_NE(nullptr, endpoint);
        if (endpoint == nullptr) return nullptr;
        auto *reader = reinterpret_cast<PRESPsReader *>(endpoint);
        PRESQueryCondition *query = PRESPsReader_createQueryCondition(
            reader, -1, -1, -1, -1, "x", psread::parametersOf({"1"}), 1, "UnlessBad", worker);
        EXPECT_NE(nullptr, query);
        if (query == nullptr) return nullptr;
        if (readCondition && PRESPsReader_createReadCondition(reader, 0xffff, 0xffff, 0xffff,
                                                              0xffff, worker) == nullptr) {
            ADD_FAILURE() << "no read condition";
            return nullptr;
        }
        int reason = 0;
        LogCapture failed;
        EXPECT_EQ(0, PRESPsQueryCondition_setQueryParameters(
                         query, &reason, psread::parametersOf({"bad"}), 1, worker));
        EXPECT_EQ(nullptr, query->slot);
        if (queryOut != nullptr) *queryOut = query;
        return reader;
    }
};

/* Destroying all endpoints of a subscriber deletes every condition of its
 * readers, also a query condition that a failed parameter change left
 * without a filter, when it is the reader's only condition or beside a
 * read condition: the reader goes, and the service counts no condition of
 * either kind any more. */
TEST_F(FilterlessQueryCondition, AllEndpointsOfASubscriberTakeQueryConditionsWithoutAFilter)
{
    struct Case {
        const char *name;
        bool readCondition;
    } const cases[] = {{"the only condition", false}, {"beside a read condition", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const int32_t queryConditions = service->queryConditionCount;
        ASSERT_NE(nullptr, readerWithFilterlessCondition(k.readCondition));
        EXPECT_EQ(queryConditions + 1, service->queryConditionCount);
        int reason = 0;
        LogCapture log;
        ASSERT_TRUE(PRESPsService_destroyAllLocalEndpointsInGroup(&service->base, &reason,
                                                                  subscriber, worker))
            << log.text();
        EXPECT_EQ(0, recordCount(service->readerCursor[0]));
        EXPECT_EQ(queryConditions, service->queryConditionCount)
            << "the condition went with its reader";
        EXPECT_EQ(0, service->readConditionCount);
    }
}

/* A reader's own destruction is refused while it holds a query condition
 * without a filter, as with any other condition, and the reader stays;
 * once the condition is deleted the reader can go. */
TEST_F(FilterlessQueryCondition, AReaderHoldingOneIsNotDestroyedAlone)
{
    PRESQueryCondition *query = nullptr;
    PRESPsReader *reader = readerWithFilterlessCondition(false, &query);
    ASSERT_NE(nullptr, reader);
    int reason = 0;
    {
        LogCapture refused;
        EXPECT_FALSE(PRESParticipant_destroyLocalEndpoint(
            participant, &reason, subscriber, reinterpret_cast<PRESLocalEndpoint *>(reader),
            worker));
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
    }
    EXPECT_EQ(1, recordCount(service->readerCursor[0])) << "the reader stays";
    ASSERT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(reader, query, worker));
    LogCapture log;
    EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(
        participant, &reason, subscriber, reinterpret_cast<PRESLocalEndpoint *>(reader), worker))
        << log.text();
    EXPECT_EQ(0, recordCount(service->readerCursor[0]));
}

}  // namespace
