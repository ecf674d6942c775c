/* The group operations of subscribers and publishers: ordered access per
 * thread over a real group sample list and the service's own reader walk
 * (nested levels, an end on another thread, scopes that keep no order, the
 * A, A, B, A walk; keyed and keyless readers' queues taking their turns,
 * also a keyless and a keyed one in one order; a read undone by a failed
 * read record handed out again at its turn; a recording keyless take
 * with its no-writers notice),
 * the readers' notification posted on the facade's event
 * generator (probed, then run by the real event thread), the suspension
 * count and the subscriber's status. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/PsReaderQueueGroupSampleList.h"
#include "presentation/PsServiceMatching.h"

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "PsReaderQueueTestFixture.h"
#include "PsServiceLinkReaderFixture.h"
#include "PsServiceTestSupport.h"
#include "RecordingEventGenerator.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

/* ------------------------------------------------------------------------
 * Ordered access, suspension and status on a service over a plain
 * database */

class PsServiceOrderedAccessTest : public PsServiceFixture {
protected:
    void SetUp() override
    {
        PsServiceFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        sub = makeReaderGroup(0x200);
        pub = makeWriterGroup(0x100);
        ASSERT_TRUE(sub && pub);
        readerA = makeReader(sub, 0x201);
        readerB = makeReader(sub, 0x202);
        ASSERT_TRUE(readerA && readerB);
        /* what subscriber creation does for group scope, ordered access */
        registration = REDAWorkerFactory_createObjectPerWorker(
            factory, "group sample iterator", PRESPsReaderQueueGroupSampleIterator_new, nullptr,
            PRESPsReaderQueueGroupSampleIterator_delete, nullptr);
        ASSERT_NE(nullptr, registration);
        PRESPsReaderQueueGroupSampleList_initialize(&list);
        order(PRES_ACCESS_SCOPE_GROUP, 1);
        sub->groupSampleIteratorPerWorker = registration;
        sub->groupSampleList = &list;
    }
    void TearDown() override
    {
        REDAWorkerFactory_destroyObjectPerWorker(factory, registration, worker);
        PsServiceFixture::TearDown();
    }

    void order(int32_t scope, int32_t ordered)
    {
        sub->accessScope = scope;
        sub->orderedAccess = ordered;
    }

    /* One sample per letter of readers ('A' or 'B'). */
    struct Sample {
        PRESPsReaderQueueGroupSampleNode node{};
        int32_t sampleState = PRES_SAMPLE_STATE_NOT_READ;
        int32_t viewState = PRES_VIEW_STATE_NEW;
        int32_t instanceState = PRES_INSTANCE_STATE_ALIVE;
    };
    void addSamples(const std::string &readers)
    {
        samples = std::vector<Sample>(readers.size());
        for (size_t i = 0; i < readers.size(); ++i) {
            Sample &s = samples[i];
            s.node.reader = readers[i] == 'A' ? readerA : readerB;
            s.node.entry = &s;
            s.node.sampleState = &s.sampleState;
            s.node.viewState = &s.viewState;
            s.node.instanceState = &s.instanceState;
            PRESPsReaderQueueGroupSampleList_addSample(&list, &s.node);
        }
    }

    /* The worker's iterator, or NULL while it was never made. */
    PRESPsReaderQueueGroupSampleIterator *iteratorOf(REDAWorker *w)
    {
        return static_cast<PRESPsReaderQueueGroupSampleIterator *>(
            w->objectSlots[registration->index]);
    }

    /* The readers a whole walk of the subscriber yields, as letters. */
    std::string walk()
    {
        std::string yielded;
        PRESPsReaderIterator *it = nullptr;
        int32_t count = 0;
        EXPECT_TRUE(PRESPsReaderGroup_beginGetPsReaders(sub, &it, &count, worker));
        if (it == nullptr) return "(no begin)";
        int reason = PRES_RETCODE_ERROR;
        while (PRESPsReader *r =
                   PRESPsReaderGroup_getNextPsReader(sub, &reason, it, 0, ~0u, ~0u, ~0u, worker)) {
            yielded += r == readerA ? 'A' : r == readerB ? 'B' : '?';
            if (yielded.size() > 16) break;
        }
        EXPECT_TRUE(PRESPsReaderGroup_endGetPsReaders(sub, it, worker));
        return yielded;
    }

    int32_t suspensions()
    {
        int32_t n = -1;
        withRecord<PRESPsServiceWriterGroupRW>(service->writerGroupCursor[0], pub->selfWR,
                                               [&](PRESPsServiceWriterGroupRW *rw) {
                                                   n = rw->suspensionCount;
                                               });
        return n;
    }

    PRESPsReaderGroup *sub = nullptr;
    PRESPsWriterGroup *pub = nullptr;
    PRESPsReader *readerA = nullptr;
    PRESPsReader *readerB = nullptr;
    REDAObjectPerWorker *registration = nullptr;
    PRESPsReaderQueueGroupSampleList list{};
    std::vector<Sample> samples;
};

/* Nested levels: the first begin registers the thread's iterator on the
 * list's first sample, the inner levels only count, the last end
 * unregisters it; one end more is NO_ACCESS. */
TEST_F(PsServiceOrderedAccessTest, NestedBeginAndEndRegisterTheIteratorOnce)
{
    addSamples("AB");
    int reason = 0;
    ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, &reason, worker));
    PRESPsReaderQueueGroupSampleIterator *it = iteratorOf(worker);
    ASSERT_NE(nullptr, it);
    EXPECT_EQ(&list, it->list);
    EXPECT_EQ(1, it->inUseCount);
    EXPECT_EQ(&samples[0].node, it->current);
    EXPECT_EQ(&it->node, REDAInlineList_getFirst(&list.iteratorList));
    ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, &reason, worker));
    EXPECT_EQ(2, it->inUseCount);
    EXPECT_EQ(1, REDAInlineList_getSize(&list.iteratorList));
    ASSERT_EQ(1, PRESPsReaderGroup_endAccess(sub, &reason, worker));
    EXPECT_EQ(1, it->inUseCount);
    EXPECT_EQ(&list, it->list);
    ASSERT_EQ(1, PRESPsReaderGroup_endAccess(sub, &reason, worker));
    EXPECT_EQ(0, it->inUseCount);
    EXPECT_EQ(nullptr, it->list);
    EXPECT_EQ(nullptr, it->current);
    EXPECT_EQ(nullptr, REDAInlineList_getFirst(&list.iteratorList));
    EXPECT_EQ(0, PRESPsReaderGroup_endAccess(sub, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_NO_ACCESS, reason);
}

/* The depth is the thread's: an end on another thread finds none open
 * (NO_ACCESS) and leaves the first thread's iterator registered. */
TEST_F(PsServiceOrderedAccessTest, EndOnAnotherThreadIsRefused)
{
    addSamples("A");
    ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, nullptr, worker));
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
    ASSERT_NE(nullptr, other);
    int result = -1, reason = 0;
    std::thread([&] { result = PRESPsReaderGroup_endAccess(sub, &reason, other); }).join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(PRES_RETCODE_NO_ACCESS, reason);
    ASSERT_NE(nullptr, iteratorOf(worker));
    EXPECT_EQ(1, iteratorOf(worker)->inUseCount);
    EXPECT_EQ(&list, iteratorOf(worker)->list);
    EXPECT_EQ(1, PRESPsReaderGroup_endAccess(sub, &reason, worker));
    REDAWorkerFactory_destroyWorker(factory, other);
}

/* Scopes that keep no group order: begin and end in any number and order
 * succeed and no iterator is made or counted. */
TEST_F(PsServiceOrderedAccessTest, ScopesWithoutGroupOrderChangeNothing)
{
    struct Case {
        const char *name;
        int32_t scope;
        int32_t ordered;
    } const cases[] = {
        {"instance, ordered", PRES_ACCESS_SCOPE_INSTANCE, 1},
        {"topic, ordered", PRES_ACCESS_SCOPE_TOPIC, 1},
        {"group, not ordered", PRES_ACCESS_SCOPE_GROUP, 0},
    };
    addSamples("AB");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        order(c.scope, c.ordered);
        int reason = 0;
        EXPECT_EQ(1, PRESPsReaderGroup_endAccess(sub, &reason, worker));
        EXPECT_EQ(1, PRESPsReaderGroup_beginAccess(sub, &reason, worker));
        EXPECT_EQ(1, PRESPsReaderGroup_beginAccess(sub, &reason, worker));
        EXPECT_EQ(1, PRESPsReaderGroup_endAccess(sub, &reason, worker));
        EXPECT_EQ(nullptr, iteratorOf(worker));
        EXPECT_EQ(nullptr, REDAInlineList_getFirst(&list.iteratorList));
    }
}

/* Through the real begin access the subscriber's reader walk follows the
 * group's samples A, A, B, A: A, B, A; after the end it is the table's
 * walk, each reader once. A destroyed subscriber is refused. */
TEST_F(PsServiceOrderedAccessTest, BeginAccessMakesTheReaderWalkFollowTheGroupOrder)
{
    addSamples("AABA");
    ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, nullptr, worker));
    EXPECT_EQ("ABA", walk());
    ASSERT_EQ(1, PRESPsReaderGroup_endAccess(sub, nullptr, worker));
    EXPECT_EQ("AB", walk());
    sub->state = PRES_PS_ENTITY_STATE_DESTROYED;
    {
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(0, PRESPsReaderGroup_beginAccess(sub, &reason, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("pres psReaderGroup already destroyed")) << log.text();
    }
    sub->state = PRES_PS_ENTITY_STATE_ENABLED;
}

/* Suspend, suspend, resume, resume; a third resume is NOT_SUSPENDED, not
 * logged, the count stays 0, also without a fail-reason argument. A
 * publisher not enabled is refused with ERROR. */
TEST_F(PsServiceOrderedAccessTest, SuspensionOnlyCounts)
{
    int reason = 0;
    EXPECT_EQ(1, PRESPsWriterGroup_suspendPublications(pub, &reason, worker));
    EXPECT_EQ(1, PRESPsWriterGroup_suspendPublications(pub, &reason, worker));
    EXPECT_EQ(2, suspensions());
    EXPECT_EQ(1, PRESPsWriterGroup_resumePublications(pub, &reason, worker));
    EXPECT_EQ(1, PRESPsWriterGroup_resumePublications(pub, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason); /* left so on success */
    {
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(0, PRESPsWriterGroup_resumePublications(pub, &reason, worker));
        EXPECT_EQ(PRES_RETCODE_NOT_SUSPENDED, reason);
        EXPECT_EQ(0, PRESPsWriterGroup_resumePublications(pub, nullptr, worker));
        EXPECT_EQ("", log.text());
    }
    EXPECT_EQ(0, suspensions());
    pub->state = PRES_PS_ENTITY_STATE_CREATED;
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsWriterGroup_suspendPublications(pub, &reason, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("pres psWriterGroup already destroyed")) << log.text();
    }
    pub->state = PRES_PS_ENTITY_STATE_ENABLED;
    EXPECT_EQ(0, suspensions());
}

/* The subscriber's status: DATA_ON_READERS from the pending flag of an
 * enabled subscriber, read without resetting it. */
TEST_F(PsServiceOrderedAccessTest, SubscriberStatusFromThePendingFlag)
{
    struct Case {
        int32_t state;
        int32_t pending;
        PRESStatusMask status;
    } const cases[] = {
        {PRES_PS_ENTITY_STATE_ENABLED, 0, 0},
        {PRES_PS_ENTITY_STATE_ENABLED, 1, PRES_STATUS_DATA_ON_READERS},
        {PRES_PS_ENTITY_STATE_CREATED, 1, 0},
        {PRES_PS_ENTITY_STATE_DESTROYED, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state * 10 + c.pending);
        sub->state = c.state;
        sub->dataOnReadersPending = c.pending;
        EXPECT_EQ(c.status, PRESPsReaderGroup_getStatusChange(sub, worker));
        EXPECT_EQ(c.status, PRESPsReaderGroup_getStatusChange(sub, worker)); /* not reset */
        EXPECT_EQ(c.pending, sub->dataOnReadersPending);
    }
    sub->state = PRES_PS_ENTITY_STATE_ENABLED;
    sub->dataOnReadersPending = 0;
}

/* ------------------------------------------------------------------------
 * The readers' notification on a real participant's facade */

using namespace linkreader;

class PsServiceNotifyReadersTest : public PsServiceLinkReaderFixture {};

/* Each call posts one event due at once, for the notify-readers listener,
 * naming the subscriber, not coalesced; a refused post fails. */
TEST_F(PsServiceNotifyReadersTest, EachCallPostsOneEvent)
{
    PRESPsReaderGroup *g = subscriberHandle();
    ASSERT_NE(nullptr, g);
    RecordingEventGenerator recorder;
    {
        RecordingEventGeneratorInstalled installed(PRESParticipant_getFacade(participant), &recorder);
        EXPECT_EQ(1, PRESPsReaderGroup_notifyPsReaders(g, worker));
        EXPECT_EQ(1, PRESPsReaderGroup_notifyPsReaders(g, worker));
        recorder.answer = 0;
        LogCapture log;
        EXPECT_EQ(0, PRESPsReaderGroup_notifyPsReaders(g, worker));
        EXPECT_TRUE(log.contains("!add event")) << log.text();
    }
    ASSERT_EQ(3u, recorder.posts.size());
    for (size_t i = 0; i < 2; ++i) {
        const RecordingEventGenerator::Post &p = recorder.posts[i];
        EXPECT_EQ(&service->eventListeners.notifyPsReaders.listener, p.listener);
        EXPECT_EQ(0, p.time.sec);
        EXPECT_EQ(0u, p.time.frac);
        EXPECT_EQ(0, p.compareLength);
        EXPECT_EQ(0, std::memcmp(&subscriberWR, p.storage.data(), sizeof subscriberWR));
    }
}

/* Posted on the real facade, the event thread delivers a reader's pending
 * data available to its listener. */
TEST_F(PsServiceNotifyReadersTest, TheEventThreadCallsThePendingReadersListener)
{
    struct Listener {
        PRESPsReaderListener base = {};
        std::atomic<int> calls{0};
    } listener;
    listener.base.onDataAvailable = [](PRESPsReaderListener *l, PRESPsReader *, REDAWorker *) {
        ++reinterpret_cast<Listener *>(l)->calls;
    };
    const REDAWeakReference r = makeReader(LocalReader());
    withReader(r, [&](PRESPsServiceReaderRW *rw) {
        rw->listener = &listener.base;
        rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
        rw->reader.dataAvailablePending = 1;
    });
    PRESPsReaderGroup *g = subscriberHandle();
    ASSERT_NE(nullptr, g);
    ASSERT_EQ(1, PRESPsReaderGroup_notifyPsReaders(g, worker));
    EXPECT_TRUE(eventually([&] { return listener.calls.load() == 1; }));
    withReader(r, [&](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(0, rw->reader.dataAvailablePending);
        rw->listener = nullptr;
    });
}

/* ------------------------------------------------------------------------
 * Two keyed readers' queues in the group order */

/* The keyed queues of readers A and B share one virtual writer list; their
 * entries join its group sample list as they become readable, so the
 * subscriber's walk under begin access follows them (A, B, B, A gives
 * A, B, A) and each queue hands out its samples only at its turn. */
TEST_F(PsServiceOrderedAccessTest, KeyedReadersQueuesFollowTheGroupOrder)
{
    jixtest::KeyedTestType::reset();
    PRESTypePlugin plugin = jixtest::KeyedTestType::plugin();
    PRESCstReaderCollatorProperty p;
    PRESCstReaderCollatorProperty_setDefault(&p);
    p.virtualWriterMode = 1;
    p.historyKind = 1; /* keep all */
    p.orderedAccess = 1;
    p.accessScope = PRES_ACCESS_SCOPE_GROUP;
    PRESCstReaderCollator *queues[2] = {};
    PRESPsReader *const readers[2] = {readerA, readerB};
    queues[0] = PRESCstReaderCollator_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, readers[0]);
    ASSERT_NE(nullptr, queues[0]);
    PRESReaderQueueVirtualWriterList *shared = PRESCstReaderCollator_releaseVirtualWriterList(queues[0]);
    ASSERT_NE(nullptr, shared);
    queues[1] = PRESCstReaderCollator_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, shared, nullptr, readers[1]);
    ASSERT_NE(nullptr, queues[1]);
    PRESPsReaderQueueGroupSampleList *groupList = PRESCstReaderCollator_getGroupSampleList(queues[0]);
    ASSERT_NE(nullptr, groupList);
    sub->groupSampleList = groupList;
    const MIGRtpsGuid writers[2] = {{0x11, 0x22, 0x33, 0x01}, {0x11, 0x22, 0x33, 0x02}};
    PRESCstReaderCollatorRemoteWriterQueue *w[2] = {};
    for (int i = 0; i < 2; ++i) {
        PRESCstReaderCollator_setGroupSampleIterators(queues[i], registration);
        w[i] = jixtest::remoteWriterOf(queues[i], writers[i]);
        ASSERT_NE(nullptr, w[i]);
    }
    const int arrivals[] = {0, 1, 1, 0};
    uint32_t sn[2] = {1, 1};
    for (int reader : arrivals) {
        ASSERT_EQ(1, jixtest::receiveAt10(queues[reader], w[reader],
                                          jixtest::dataOf(false, 10 + reader, sn[reader]++).get())
                         .available);
    }
    auto take = [&](int i) {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, fail = 0;
        EXPECT_EQ(1, PRESCstReaderCollator_take(queues[i], &fail, &data, &count, &infos, &count, -1,
                                                -1, -1, -1, -1, nullptr, nullptr, nullptr, worker));
        if (count > 0) {
            PRESCstReaderCollator_finish(queues[i], data, count, infos, count, nullptr, nullptr,
                                         nullptr);
        }
        PRESCstReaderCollator_returnSampleArrays(queues[i], &infos, &data);
        return count;
    };
    ASSERT_EQ(3, PRESPsReaderQueueGroupSampleList_getReaderRunCount(groupList));
    ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, nullptr, worker));
    EXPECT_EQ("ABA", walk());
    /* Turn by turn: A's first, then B's two, then A's last. */
    EXPECT_EQ(0, take(1));
    EXPECT_EQ(1, take(0));
    EXPECT_EQ(0, take(0));
    EXPECT_EQ(2, take(1));
    EXPECT_EQ("A", walk());
    EXPECT_EQ(1, take(0));
    EXPECT_EQ("", walk());
    ASSERT_EQ(1, PRESPsReaderGroup_endAccess(sub, nullptr, worker));
    sub->groupSampleList = &list;
    PRESCstReaderCollator_delete(queues[1]);
    PRESCstReaderCollator_delete(queues[0]);
    PRESReaderQueueVirtualWriterList_delete(shared);
    jixtest::KeyedTestType::reset();
}

/* ------------------------------------------------------------------------
 * Two keyless readers' queues in the group order */

/* The keyless queues of readers A and B share one virtual writer list: A1,
 * B1, B2, then A's no-writers notice give the walk A, B, A; each queue
 * hands out its samples (and A its notice) only at its turn, a full array
 * keeps the position on the half-read turn, and a read leaves the NOT_READ
 * sublist while the entry stays in the order. */
TEST_F(PsServiceOrderedAccessTest, KeylessReadersQueuesFollowTheGroupOrder)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.reliabilityKind = 2;
    p.historyKind = 1; /* keep all */
    p.virtualWriterListKind = 1;
    p.orderedAccess = 1;
    p.accessScope = PRES_ACCESS_SCOPE_GROUP;
    p.readerGuid = psrq::READER;
    std::unique_ptr<psrq::Queue> queues[2];
    queues[0].reset(new psrq::Queue(&p, nullptr, nullptr, nullptr, nullptr, nullptr, readerA));
    ASSERT_NE(nullptr, queues[0]->q);
    PRESReaderQueueVirtualWriterList *shared = PRESPsReaderQueue_releaseVirtualWriterList(queues[0]->q);
    ASSERT_NE(nullptr, shared);
    p.readerGuid.objectId += 0x100;
    queues[1].reset(new psrq::Queue(&p, nullptr, nullptr, nullptr, nullptr, shared, readerB));
    ASSERT_NE(nullptr, queues[1]->q);
    PRESPsReaderQueueGroupSampleList *groupList = PRESPsReaderQueue_getGroupSampleList(queues[0]->q);
    ASSERT_NE(nullptr, groupList);
    EXPECT_EQ(groupList, PRESPsReaderQueue_getGroupSampleList(queues[1]->q));
    sub->groupSampleList = groupList;
    PRESPsReaderQueueRemoteWriterQueue *w[2] = {};
    const MIGRtpsGuid writers[2] = {psrq::WRITER_A, psrq::WRITER_B};
    for (int i = 0; i < 2; ++i) {
        PRESPsReaderQueue_setGroupSampleIterators(queues[i]->q, registration);
        w[i] = queues[i]->writer(writers[i]);
        ASSERT_NE(nullptr, w[i]);
    }
    ASSERT_TRUE(queues[0]->deliverData(w[0], 1, 101, psrq::T0));
    ASSERT_TRUE(queues[1]->deliverData(w[1], 1, 201, psrq::T0));
    ASSERT_TRUE(queues[1]->deliverData(w[1], 2, 202, psrq::T0));
    /* A's only writer goes: its no-writers notice joins the order. */
    const JIXNtpTime later = psrq::at(1);
    PRESPsReaderQueue_returnRemoteWriterQueue(queues[0]->q, w[0], nullptr, nullptr, &later, &later);
    ASSERT_EQ(3, PRESPsReaderQueueGroupSampleList_getReaderRunCount(groupList));

    /* What one read or take of queue i hands out: the a fields, -1 for the
     * notice. */
    auto lend = [&](int i, int take, int32_t max, int32_t sampleStates = -1) {
        std::vector<int32_t> got;
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t dataCount = 0, infoCount = 0, fail = 0;
        EXPECT_EQ(1, PRESPsReaderQueue_readOrTake(queues[i]->q, &fail, &data, &dataCount, &infos,
                                                  &infoCount, max, nullptr, sampleStates, -1, -1, -1,
                                                  nullptr, nullptr, nullptr, take, worker));
        for (int32_t k = 0; k < infoCount; ++k) {
            got.push_back(infos[k]->validData ? static_cast<const psrq::Data *>(data[k])->a : -1);
        }
        if (infoCount > 0) {
            PRESPsReaderQueue_finish(queues[i]->q, data, dataCount, infos, infoCount, nullptr,
                                     nullptr, nullptr);
        }
        PRESPsReaderQueue_returnSampleArrays(queues[i]->q, &infos, &data);
        return got;
    };
    using V = std::vector<int32_t>;
    auto notRead = [&] { return REDAInlineList_getSize(&groupList->notReadList); };
    ASSERT_EQ(4, notRead());
    ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, nullptr, worker));
    EXPECT_EQ("ABA", walk());
    EXPECT_EQ(V{}, lend(1, 1, -1)) << "not B's turn";
    EXPECT_EQ(V{101}, lend(0, 1, -1)) << "A's turn ends at B's samples";
    EXPECT_EQ(3, notRead());
    EXPECT_EQ(V{}, lend(0, 1, -1)) << "A's notice comes after B's samples";
    EXPECT_EQ(V{201}, lend(1, 0, 1)) << "a full array ends B's read";
    EXPECT_EQ(2, notRead()) << "read: out of the NOT_READ sublist";
    EXPECT_EQ(V{202}, lend(1, 1, -1)) << "B's turn goes on after the read one";
    EXPECT_EQ(V{-1}, lend(0, 0, -1)) << "the notice at its turn";
    EXPECT_EQ(0, notRead());
    EXPECT_EQ(V{}, lend(0, 0, -1)) << "the order is through";
    ASSERT_EQ(1, PRESPsReaderGroup_endAccess(sub, nullptr, worker));
    /* Outside begin access each queue reads in its own order again. */
    EXPECT_EQ(V{201}, lend(1, 1, -1));
    EXPECT_EQ(V{-1}, lend(0, 1, -1));
    EXPECT_EQ(nullptr, PRESPsReaderQueueGroupSampleList_getFirstSample(groupList));
    sub->groupSampleList = &list;
    queues[1].reset();
    queues[0].reset();
    PRESReaderQueueVirtualWriterList_delete(shared);
}

}  // namespace

/* ------------------------------------------------------------------------
 * A keyless and a keyed reader's queues in one group order */

namespace mixed {

const MIGRtpsGuid WRITERS[4] = {
    {0x44, 0x55, 0x66, 0x01}, {0x44, 0x55, 0x66, 0x02}, {0x44, 0x55, 0x66, 0x03}, {0x44, 0x55, 0x66, 0x04}};

/* Which of WRITERS wrote the sample an info describes; -1 for none. */
int writerOf(const PRESLoanedSampleInfo *info)
{
    for (int i = 0; i < 4; ++i) {
        PRESOctetGuid octets;
        PRESOctetGuid_from_mig_guid(&octets, &WRITERS[i]);
        if (info->publicationHandle.isValid && std::memcmp(info->publicationHandle.value, octets.value, 16) == 0) {
            return i;
        }
    }
    return -1;
}

/* Reader A's keyless queue and reader B's keyed queue over one virtual
 * writer list made here (acknowledgment kind ackKind, room for
 * intervals intervals, -1 unlimited); the reader named by acknowledging
 * ('A' or 'B') records what it reads, explicitly acknowledged. */
struct Readers {
    PRESReaderQueueVirtualWriterList *list = nullptr;
    std::unique_ptr<psrq::Queue> keyless;
    PRESCstReaderCollator *keyed = nullptr;
    PRESTypePlugin keyedPlugin{};
    PRESPsReaderQueueRemoteWriterQueue *keylessWriters[4] = {};
    PRESCstReaderCollatorRemoteWriterQueue *keyedWriters[4] = {};

    Readers(PRESPsReader *readerA, PRESPsReader *readerB, REDAObjectPerWorker *registration,
            char acknowledging = 0, int32_t intervals = -1, int32_t querySlots = 0)
    {
        PRESReaderQueueVirtualWriterListProperty lp;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
        lp.accessScope = PRES_ACCESS_SCOPE_GROUP;
        lp.orderedAccess = 1;
        if (acknowledging != 0) {
            lp.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
            lp.sequenceNumberIntervalAllocation = {intervals < 0 ? 32 : intervals, intervals, -1};
        }
        list = PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
        if (list == nullptr) return;
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.reliabilityKind = 2;
        p.historyKind = 1;
        p.virtualWriterListKind = 1;
        p.orderedAccess = 1;
        p.accessScope = PRES_ACCESS_SCOPE_GROUP;
        p.maxQueryConditionFilters = querySlots;
        p.readerGuid = psrq::READER;
        if (acknowledging == 'A') p.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        keyless.reset(new psrq::Queue(&p, nullptr, nullptr, nullptr, nullptr, list, readerA));
        jixtest::KeyedTestType::reset();
        keyedPlugin = jixtest::KeyedTestType::plugin();
        PRESCstReaderCollatorProperty kp;
        PRESCstReaderCollatorProperty_setDefault(&kp);
        kp.virtualWriterMode = 1;
        kp.historyKind = 1;
        kp.orderedAccess = 1;
        kp.accessScope = PRES_ACCESS_SCOPE_GROUP;
        kp.maxQueryConditionFilters = querySlots;
        if (acknowledging == 'B') kp.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        keyed = PRESCstReaderCollator_new(&kp, nullptr, nullptr, &keyedPlugin, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, list, nullptr, readerB);
        if (keyless->q == nullptr || keyed == nullptr) return;
        PRESPsReaderQueue_setGroupSampleIterators(keyless->q, registration);
        PRESCstReaderCollator_setGroupSampleIterators(keyed, registration);
        for (int i = 0; i < 4; ++i) {
            keylessWriters[i] = keyless->writer(WRITERS[i]);
            keyedWriters[i] = jixtest::remoteWriterOf(keyed, WRITERS[i]);
        }
    }
    ~Readers()
    {
        if (keyed != nullptr) PRESCstReaderCollator_delete(keyed);
        keyless.reset();
        PRESReaderQueueVirtualWriterList_delete(list);
        jixtest::KeyedTestType::reset();
    }
    bool ready() const
    {
        for (int i = 0; i < 4; ++i) {
            if (keylessWriters[i] == nullptr || keyedWriters[i] == nullptr) return false;
        }
        return true;
    }
    PRESPsReaderQueueGroupSampleList *groupList() const
    {
        return PRESReaderQueueVirtualWriterList_getGroupSampleList(list);
    }
    /* One sample of writer i into reader ('A' keyless, 'B' keyed); each
     * writer's samples count from 1 per reader. */
    bool deliver(char reader, int i)
    {
        if (reader == 'A') {
            return keyless->deliverData(keylessWriters[i], ++keylessSn[i], 100 + i, psrq::T0);
        }
        return jixtest::receiveAt10(keyed, keyedWriters[i],
                                    jixtest::dataOf(false, 10 + i, ++keyedSn[i]).get())
                   .available == 1;
    }
    /* One read or take of reader's queue: the writers of what it handed
     * out ("" when nothing, "!" appended when the call failed). */
    std::string lend(char reader, int take, int32_t max, int32_t sampleStates, REDAWorker *worker,
                     int32_t *failReason = nullptr)
    {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t dataCount = 0, infoCount = 0, fail = 0;
        int ok;
        if (reader == 'A') {
            ok = PRESPsReaderQueue_readOrTake(keyless->q, &fail, &data, &dataCount, &infos, &infoCount,
                                              max, nullptr, sampleStates, -1, -1, -1, nullptr, nullptr,
                                              nullptr, take, worker);
        } else {
            ok = (take ? PRESCstReaderCollator_take : PRESCstReaderCollator_read)(
                keyed, &fail, &data, &dataCount, &infos, &infoCount, max, sampleStates, -1, -1, -1,
                nullptr, nullptr, nullptr, worker);
        }
        std::string got;
        for (int32_t k = 0; k < infoCount; ++k) {
            got += infos[k]->validData ? static_cast<char>('0' + writerOf(infos[k])) : 'n';
        }
        if (infoCount > 0) {
            if (reader == 'A') {
                PRESPsReaderQueue_finish(keyless->q, data, dataCount, infos, infoCount, nullptr,
                                         nullptr, nullptr);
            } else {
                PRESCstReaderCollator_finish(keyed, data, dataCount, infos, infoCount, nullptr,
                                             nullptr, nullptr);
            }
        }
        if (reader == 'A') {
            PRESPsReaderQueue_returnSampleArrays(keyless->q, &infos, &data);
        } else {
            PRESCstReaderCollator_returnSampleArrays(keyed, &infos, &data);
        }
        if (failReason != nullptr) *failReason = fail;
        return ok ? got : got + "!";
    }
    /* One read of reader's queue whose loan then goes back unread (as
     * after a failed copy out of it): the writers of what it lent. The
     * read goes through querySlot when it is not -1. */
    std::string lendAndGiveBackUnread(char reader, REDAWorker *worker,
                                      int32_t sampleStates = PRES_SAMPLE_STATE_NOT_READ,
                                      int32_t querySlot = -1)
    {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t dataCount = 0, infoCount = 0, fail = 0;
        const int ok =
            reader == 'A'
                ? PRESPsReaderQueue_readOrTake(keyless->q, &fail, &data, &dataCount, &infos,
                                               &infoCount, -1, nullptr, sampleStates, -1, -1,
                                               querySlot, nullptr, nullptr, nullptr, 0, worker)
                : PRESCstReaderCollator_read(keyed, &fail, &data, &dataCount, &infos, &infoCount,
                                             -1, sampleStates, -1, -1, querySlot, nullptr, nullptr,
                                             nullptr, worker);
        std::string got;
        for (int32_t k = 0; k < infoCount; ++k) {
            got += static_cast<char>('0' + writerOf(infos[k]));
        }
        if (reader == 'A') {
            if (infoCount > 0) {
                PRESPsReaderQueue_finishUnread(keyless->q, data, dataCount, infos, infoCount,
                                               nullptr, nullptr, worker);
            }
            PRESPsReaderQueue_returnSampleArrays(keyless->q, &infos, &data);
        } else {
            if (infoCount > 0) {
                PRESCstReaderCollator_finishUnread(keyed, data, dataCount, infos, infoCount,
                                                   nullptr, nullptr, worker);
            }
            PRESCstReaderCollator_returnSampleArrays(keyed, &infos, &data);
        }
        return ok ? got : got + "!";
    }
    int64_t keylessSn[4] = {};
    uint32_t keyedSn[4] = {};
};

/* The failing reader of a pair ('A' keyless, 'B' keyed), reading or
 * taking, in each of its four kinds. */
struct FailingCase {
    char failing;
    int take;
};
const FailingCase FAILING_CASES[] = {{'A', 0}, {'A', 1}, {'B', 0}, {'B', 1}};

}  // namespace mixed

/* A keyless reader A and a keyed reader B share the subscriber's list:
 * A, B, B, A arrivals give the walk A, B, A, and each queue, whatever its
 * kind, hands out its samples only at its turn. */
TEST_F(PsServiceOrderedAccessTest, ReadersOfBothKindsTakeTheirTurnsInOneOrder)
{
    mixed::Readers r(readerA, readerB, registration);
    ASSERT_TRUE(r.ready());
    sub->groupSampleList = r.groupList();
    const std::pair<char, int> arrivals[] = {{'A', 0}, {'B', 1}, {'B', 2}, {'A', 3}};
    for (const auto &a : arrivals) ASSERT_TRUE(r.deliver(a.first, a.second));
    EXPECT_EQ(3, PRESPsReaderQueueGroupSampleList_getReaderRunCount(r.groupList()));
    ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, nullptr, worker));
    EXPECT_EQ("ABA", walk());
    struct Step {
        char reader;
        int take;
        int32_t max;
        const char *got; /* the writers of what it handed out */
        const char *why;
    } const steps[] = {
        {'B', 1, -1, "", "the keyed reader waits for the keyless one's turn"},
        {'A', 0, -1, "0", "the keyless turn ends at the keyed samples"},
        {'A', 1, -1, "", "A's later sample comes after B's"},
        {'B', 0, 1, "1", "a full array ends the keyed read"},
        {'B', 1, -1, "2", "the keyed turn goes on after the read one"},
        {'A', 1, -1, "3", "back to the keyless reader"},
        {'B', 0, -1, "", "the order is through"},
    };
    for (const Step &s : steps) EXPECT_EQ(s.got, r.lend(s.reader, s.take, s.max, -1, worker)) << s.why;
    EXPECT_EQ("", walk());
    ASSERT_EQ(1, PRESPsReaderGroup_endAccess(sub, nullptr, worker));
    /* The samples only read stay in the order; outside begin access each
     * queue takes them in its own order. */
    EXPECT_EQ(2, REDAInlineList_getSize(&r.groupList()->mainList));
    EXPECT_EQ(0, REDAInlineList_getSize(&r.groupList()->notReadList));
    EXPECT_EQ("1", r.lend('B', 1, -1, -1, worker));
    EXPECT_EQ("0", r.lend('A', 1, -1, -1, worker));
    EXPECT_EQ(nullptr, PRESPsReaderQueueGroupSampleList_getFirstSample(r.groupList()));
    EXPECT_EQ(0, PRESPsReaderQueueGroupSampleList_getReaderRunCount(r.groupList()));
    sub->groupSampleList = &list;
}

/* A read undone by a failed read record (the list holds two intervals,
 * the third virtual writer read finds none) gives back its whole turn: the
 * iterator stands where the call found it and the turn's samples are
 * unread nodes of the order again, in their places. So the next reads
 * hand them out one by one at their turn (with the order's unread nodes
 * lost, the walk from the first, read, node would jump past them to the
 * other reader), and the third fails again alone. For either kind of the
 * failing reader, read or take. */
TEST_F(PsServiceOrderedAccessTest, AnUndoneReadIsHandedOutAgainAtItsTurn)
{
    for (const mixed::FailingCase &c : mixed::FAILING_CASES) {
        SCOPED_TRACE(std::string(1, c.failing) + (c.take ? " take" : " read"));
        const char other = c.failing == 'A' ? 'B' : 'A';
        mixed::Readers r(readerA, readerB, registration, c.failing, 2);
        ASSERT_TRUE(r.ready());
        sub->groupSampleList = r.groupList();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.deliver(c.failing, i));
        ASSERT_TRUE(r.deliver(other, 3));
        PRESPsReaderQueueGroupSampleList *g = r.groupList();
        ASSERT_EQ(4, REDAInlineList_getSize(&g->notReadList));
        ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, nullptr, worker));
        {
            ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
            LogCapture log;
            int32_t fail = 0;
            EXPECT_EQ("!", r.lend(c.failing, c.take, -1, PRES_SAMPLE_STATE_NOT_READ, worker, &fail));
            EXPECT_EQ(PRES_RETCODE_ERROR, fail);
            EXPECT_TRUE(log.contains("Assert sequence number of read sample")) << log.text();
        }
        EXPECT_EQ(4, REDAInlineList_getSize(&g->notReadList));
        EXPECT_EQ(4, REDAInlineList_getSize(&g->mainList));
        EXPECT_EQ("", r.lend(other, c.take, -1, PRES_SAMPLE_STATE_NOT_READ, worker))
            << "still the failing reader's turn";
        EXPECT_EQ("0", r.lend(c.failing, c.take, 1, PRES_SAMPLE_STATE_NOT_READ, worker));
        EXPECT_EQ("1", r.lend(c.failing, c.take, 1, PRES_SAMPLE_STATE_NOT_READ, worker));
        {
            ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
            LogCapture log;
            EXPECT_EQ("!", r.lend(c.failing, c.take, 1, PRES_SAMPLE_STATE_NOT_READ, worker));
        }
        EXPECT_EQ("", r.lend(other, c.take, -1, PRES_SAMPLE_STATE_NOT_READ, worker));
        EXPECT_EQ(2, REDAInlineList_getSize(&g->notReadList));
        ASSERT_EQ(1, PRESPsReaderGroup_endAccess(sub, nullptr, worker));
        sub->groupSampleList = &list;
    }
}

/* A loan given back unread under begin access (its copy failed after
 * the read) gives back its turn with it: the iterator stands where the
 * read found it, so the other reader still waits and the next read of
 * the same reader hands out the same samples, then the other reader's.
 * For either kind of reader. */
TEST_F(PsServiceOrderedAccessTest, ALoanGivenBackUnreadIsHandedOutAgainAtItsTurn)
{
    for (char reading : {'A', 'B'}) {
        SCOPED_TRACE(std::string(1, reading));
        const char other = reading == 'A' ? 'B' : 'A';
        mixed::Readers r(readerA, readerB, registration);
        ASSERT_TRUE(r.ready());
        sub->groupSampleList = r.groupList();
        ASSERT_TRUE(r.deliver(reading, 0));
        ASSERT_TRUE(r.deliver(reading, 1));
        ASSERT_TRUE(r.deliver(other, 2));
        PRESPsReaderQueueGroupSampleList *g = r.groupList();
        ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, nullptr, worker));
        EXPECT_EQ("01", r.lendAndGiveBackUnread(reading, worker));
        EXPECT_EQ(3, REDAInlineList_getSize(&g->notReadList));
        EXPECT_EQ("", r.lend(other, 0, -1, PRES_SAMPLE_STATE_NOT_READ, worker))
            << "still the first reader's turn";
        EXPECT_EQ("01", r.lend(reading, 0, -1, PRES_SAMPLE_STATE_NOT_READ, worker))
            << "the samples given back unread, at their turn";
        EXPECT_EQ("2", r.lend(other, 0, -1, PRES_SAMPLE_STATE_NOT_READ, worker));
        EXPECT_EQ(0, REDAInlineList_getSize(&g->notReadList));
        ASSERT_EQ(1, PRESPsReaderGroup_endAccess(sub, nullptr, worker));
        sub->groupSampleList = &list;
    }
}

/* A query condition slot that takes every sample. */
int takesEverySample(void *, void *, void *, const void *, const PRESFilterSampleInfo *)
{
    return 1;
}

/* A read through a query condition under begin access does not move the
 * group order's iterator, so its loan given back unread leaves the
 * iterator where it stands too: samples the order handed out already do
 * not come again, and the other reader keeps its turn. For either kind of
 * reader. */
TEST_F(PsServiceOrderedAccessTest, AQueryReadGivenBackUnreadLeavesTheOrderWhereItStands)
{
    for (char reading : {'A', 'B'}) {
        SCOPED_TRACE(std::string(1, reading));
        const char other = reading == 'A' ? 'B' : 'A';
        mixed::Readers r(readerA, readerB, registration, 0, -1, 1);
        ASSERT_TRUE(r.ready());
        sub->groupSampleList = r.groupList();
        ASSERT_TRUE(reading == 'A' ? PRESPsReaderQueue_addQueryConditionFilter(
                                         r.keyless->q, 0, nullptr, nullptr, takesEverySample,
                                         nullptr, nullptr, 0, 0, nullptr)
                                   : PRESCstReaderCollator_addQueryConditionFilter(
                                         r.keyed, 0, nullptr, nullptr, takesEverySample, nullptr,
                                         nullptr, 0, 0, nullptr));
        ASSERT_TRUE(r.deliver(reading, 0));
        ASSERT_TRUE(r.deliver(reading, 1));
        ASSERT_TRUE(r.deliver(other, 2));
        ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, nullptr, worker));
        EXPECT_EQ("01", r.lend(reading, 0, -1, -1, worker)) << "its turn in the order";
        EXPECT_EQ("01", r.lendAndGiveBackUnread(reading, worker, -1, 0)) << "through the query";
        EXPECT_EQ("2", r.lend(other, 0, -1, -1, worker)) << "the other reader's turn";
        EXPECT_EQ("", r.lend(reading, 0, -1, -1, worker)) << "the order is through";
        ASSERT_EQ(1, PRESPsReaderGroup_endAccess(sub, nullptr, worker));
        sub->groupSampleList = &list;
    }
}

/* Copies left before the readers' copy operation fails. */
int g_copiesLeft = 0;

/* A next-sample read or take whose copy into the caller's sample fails
 * under begin access gives back its turn with the sample: the iterator
 * stands where the call found it and the sample is an unread node of the
 * order again, so the other reader still waits and the next call of the
 * failing reader hands out that same sample, then the next one. For
 * either kind of the failing reader, read or take. */
TEST_F(PsServiceOrderedAccessTest, ANextSampleWhoseCopyFailsIsHandedOutAgainAtItsTurn)
{
    for (const mixed::FailingCase &c : mixed::FAILING_CASES) {
        SCOPED_TRACE(std::string(1, c.failing) + (c.take ? " take" : " read"));
        const char other = c.failing == 'A' ? 'B' : 'A';
        mixed::Readers r(readerA, readerB, registration);
        ASSERT_TRUE(r.ready());
        r.keyless->plugin().copySampleFnc = [](PRESTypePluginEndpointData, void *dst,
                                               const void *src) {
            if (g_copiesLeft-- <= 0) return 0;
            *static_cast<psrq::Data *>(dst) = *static_cast<const psrq::Data *>(src);
            return 1;
        };
        r.keyedPlugin.copySampleFnc = [](PRESTypePluginEndpointData, void *dst, const void *src) {
            if (g_copiesLeft-- <= 0) return 0;
            *static_cast<jixtest::KeyedTestSample *>(dst) =
                *static_cast<const jixtest::KeyedTestSample *>(src);
            return 1;
        };
        sub->groupSampleList = r.groupList();
        ASSERT_TRUE(r.deliver(c.failing, 0));
        ASSERT_TRUE(r.deliver(c.failing, 1));
        ASSERT_TRUE(r.deliver(other, 2));
        PRESPsReaderQueueGroupSampleList *g = r.groupList();
        /* The writer of the sample one next-sample call of the failing
         * reader hands out ("" none, "!" a failed call). */
        const auto next = [&]() -> std::string {
            psrq::Data keylessCopy{};
            jixtest::KeyedTestSample keyedCopy{};
            PRESLoanedSampleInfo info{};
            int found = 0;
            const int ok =
                c.failing == 'A'
                    ? PRESPsReaderQueue_readOrTakeNextSample(r.keyless->q, &found, &keylessCopy,
                                                             &info, c.take, nullptr, nullptr,
                                                             worker)
                    : PRESCstReaderCollator_readOrTakeNextSample(r.keyed, &found, &keyedCopy, &info,
                                                                 c.take, nullptr, nullptr, worker);
            if (!ok) return "!";
            return found ? std::string(1, static_cast<char>('0' + mixed::writerOf(&info))) : "";
        };
        ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, nullptr, worker));
        {
            ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
            LogCapture log;
            g_copiesLeft = 0;
            EXPECT_EQ("!", next());
            EXPECT_TRUE(log.contains("!copy")) << log.text();
        }
        EXPECT_EQ(3, REDAInlineList_getSize(&g->notReadList));
        EXPECT_EQ("", r.lend(other, c.take, -1, PRES_SAMPLE_STATE_NOT_READ, worker))
            << "still the failing reader's turn";
        g_copiesLeft = 2;
        EXPECT_EQ("0", next()) << "the sample whose copy failed, at its turn";
        EXPECT_EQ("1", next());
        EXPECT_EQ("2", r.lend(other, c.take, -1, PRES_SAMPLE_STATE_NOT_READ, worker));
        EXPECT_EQ(0, REDAInlineList_getSize(&g->notReadList));
        ASSERT_EQ(1, PRESPsReaderGroup_endAccess(sub, nullptr, worker));
        sub->groupSampleList = &list;
    }
}

/* A keyless reader recording what it reads (explicit acknowledgment)
 * takes its last sample and its no-writers notice at their turn in one
 * call: the notice leaves with the samples once every record succeeded
 * (the deferred take handles the notice, which has no sample of its own). */
TEST_F(PsServiceOrderedAccessTest, ARecordingKeylessTakeHandsOutItsNoticeAtItsTurn)
{
    for (int readFirst = 0; readFirst < 2; ++readFirst) {
        SCOPED_TRACE(readFirst ? "read, then take" : "take");
        mixed::Readers r(readerA, readerB, registration, 'A');
        ASSERT_TRUE(r.ready());
        sub->groupSampleList = r.groupList();
        ASSERT_TRUE(r.deliver('A', 0));
        ASSERT_TRUE(r.deliver('B', 1));
        const JIXNtpTime later = psrq::at(1);
        for (PRESPsReaderQueueRemoteWriterQueue *&w : r.keylessWriters) {
            PRESPsReaderQueue_returnRemoteWriterQueue(r.keyless->q, w, nullptr, nullptr, &later, &later);
            w = nullptr;
        }
        PRESPsReaderQueueGroupSampleList *g = r.groupList();
        ASSERT_EQ(3, REDAInlineList_getSize(&g->mainList)) << "A0, B1, A's notice";
        ASSERT_EQ(1, PRESPsReaderGroup_beginAccess(sub, nullptr, worker));
        EXPECT_EQ("0", r.lend('A', !readFirst, -1, -1, worker));
        EXPECT_EQ("1", r.lend('B', 1, -1, -1, worker));
        EXPECT_EQ("n", r.lend('A', !readFirst, -1, -1, worker)) << "the notice at its turn";
        ASSERT_EQ(1, PRESPsReaderGroup_endAccess(sub, nullptr, worker));
        if (readFirst) {
            EXPECT_EQ(2, REDAInlineList_getSize(&g->mainList));
            EXPECT_EQ(0, REDAInlineList_getSize(&g->notReadList));
            EXPECT_EQ("0n", r.lend('A', 1, -1, -1, worker));
        }
        EXPECT_EQ(nullptr, PRESPsReaderQueueGroupSampleList_getFirstSample(g));
        EXPECT_EQ("", r.lend('A', 0, -1, -1, worker)) << "the notice went with the take";
        sub->groupSampleList = &list;
    }
}
