/* The remote writer queues of a reader-side match and the match record's
 * assertion, over real keyless and keyed reader queues the service makes
 * from reader records, and the service's own reader-writer match table. */
#include "presentation/PsServiceLink.h"

#include "presentation/CursorTestSupport.h"

#include "PsServiceReaderQueueFixture.h"
#include "reliability/WeakReferencePadding.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

class PsServiceLinkQueuesTest : public ReaderQueueFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};

    /* A reader of kind oid with its queue, in a TOPIC-scope subscriber. */
    PRESPsServiceReaderRW *readerWithQueue(uint32_t oid, int32_t maxRemoteWriters)
    {
        if (group == nullptr) group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_TOPIC);
        PRESPsServiceReaderRW *rw = makeReader(group, oid);
        EXPECT_NE(nullptr, rw);
        if (rw == nullptr) return nullptr;
        rw->qos.readerResourceLimits.maxRemoteWriters = maxRemoteWriters;
        void *q = createQueue(rw, group);
        EXPECT_NE(nullptr, q);
        rw->queue = q;
        return rw;
    }

    /* Asserts the channel's record of the pair with the link's initial
     * values, into *rwOut. The test holds the subscriber's area (the
     * records' area) around its use of the areas, as linking does. */
    int assertMatch(PRESPsServiceReaderRW *reader, const MIGRtpsGuid &writer, int32_t channel,
                    PRESPsServiceMatchingRW **rwOut, int *existed,
                    REDAWeakReference *matchOut = nullptr)
    {
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerWriterMatchCursor[0],
                                                                &c, nullptr, worker));
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        PRESPsServiceMatchKey key = {writer, reader->reader.guid.objectId};
        key.remoteGuid.objectId = PRESPsServiceMatchKey_channelOid(writer.objectId, channel);
        PRESPsServiceMatchingRO ro = {};
        ro.localEndpoint = reader->reader.selfWR;
        ro.remoteEndpoint = REDA_WEAK_REFERENCE_INVALID;
        PRESPsServiceMatchingRW initial;
        PRESPsServiceMatchingRW_initialize(&initial);
        initial.remoteWriterGuid = writer;
        const int ok = PRESPsService_assertRemoteWriterRecordInRrwTable(
            rwOut, existed, reader, c, &key, &ro, &initial, subscriberEA, matchOut, worker);
        REDACursor_finish(c);
        return ok;
    }

    /* The records of the reader-writer match table. */
    int matchRecordCount()
    {
        REDACursor *c = PRESTest_startCursor(service->readerWriterMatchCursor[0], "m", worker);
        if (c == nullptr) return -1;
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }

    /* The table area (the match table's lock), then the subscriber's, held
     * as linking holds them while a match record is open. */
    struct HeldAreas {
        REDAWorker *worker;
        REDAExclusiveArea *table, *group;
        HeldAreas(REDAWorker *w, REDAExclusiveArea *t, REDAExclusiveArea *g)
                : worker(w), table(t), group(g)
        {
            EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, table));
            EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, group));
        }
        ~HeldAreas()
        {
            REDAWorker_leaveExclusiveArea(worker, nullptr, group);
            REDAWorker_leaveExclusiveArea(worker, nullptr, table);
        }
    };

    PRESPsServiceReaderGroupRW *group = nullptr;
    PRESPsServiceRemoteWriterRO writerRO = {};
    PRESPsServiceRemoteWriterRW writerRW = {};
};

TEST_F(PsServiceLinkQueuesTest, EachChannelGetsItsQueueAndGivesItBack)
{
    const MIGRtpsGuid writer = {0x0a000001, 2, 3, 0x102};
    for (uint32_t oid : {0x80000004u, 0x80000107u}) {
        SCOPED_TRACE(oid);
        const bool keyed = !PRESPsService_isKeylessQueueKind(oid);
        PRESPsServiceReaderRW *reader = readerWithQueue(oid, 1);
        ASSERT_NE(nullptr, reader);
        /* the table area (the match table's lock), then the subscriber's */
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, tableEA));
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, subscriberEA));
        struct Leave {
            REDAWorker *worker;
            REDAExclusiveArea *table, *group;
            ~Leave()
            {
                REDAWorker_leaveExclusiveArea(worker, nullptr, group);
                REDAWorker_leaveExclusiveArea(worker, nullptr, table);
            }
        } leave{worker, tableEA, subscriberEA};
        PRESPsServiceMatchingRW *m[2] = {};
        for (int32_t j = 0; j < 2; ++j) {
            int existed = -1;
            ASSERT_EQ(1, assertMatch(reader, writer, j, &m[j], &existed));
            EXPECT_EQ(0, existed);
            MIGRtpsGuid channelGuid = writer;
            channelGuid.objectId = PRESPsServiceMatchKey_channelOid(writer.objectId, j);
            REDASequenceNumber sn;
            LogCapture log;
            ASSERT_EQ(1, PRESPsService_getMatchingRemoteWriterQueues(
                             service, &sn, 0, keyed ? 1 : 0, reader, &channelGuid, &writerRO,
                             &writerRW, m[j]))
                << log.text();
            /* a maximum of one remote writer: the second channel of the
             * same writer is not held to it */
            EXPECT_EQ(1, m[j]->remoteWriterQueues.size);
            EXPECT_NE(nullptr, m[j]->firstRemoteWriterQueue);
            EXPECT_EQ(keyed, m[j]->keyedMainQueue != nullptr);
            EXPECT_EQ(!keyed, m[j]->keylessMainQueue != nullptr);
            EXPECT_FALSE(log.contains("!get")) << log.text();
        }
        EXPECT_EQ(2, reader->link.matchRecordCount);
        /* a second writer is refused by the maximum: a warning, success,
         * no queue */
        const MIGRtpsGuid other = {0x0a000002, 2, 3, 0x102};
        PRESPsServiceMatchingRW *third = nullptr;
        int existed = -1;
        ASSERT_EQ(1, assertMatch(reader, other, 0, &third, &existed));
        {
            ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> warnings{0xFFFF, 0x3};
            LogCapture log;
            REDASequenceNumber sn;
            EXPECT_EQ(1, PRESPsService_getMatchingRemoteWriterQueues(
                             service, &sn, 0, keyed ? 1 : 0, reader, &other, &writerRO, &writerRW,
                             third));
            EXPECT_EQ(0, third->remoteWriterQueues.size);
            EXPECT_EQ(nullptr, third->firstRemoteWriterQueue);
            EXPECT_TRUE(log.contains("!get remoteWriterQueue")) << log.text();
        }
        /* the same record asserted again: found, not counted */
        PRESPsServiceMatchingRW *again = nullptr;
        ASSERT_EQ(1, assertMatch(reader, writer, 1, &again, &existed));
        EXPECT_EQ(1, existed);
        EXPECT_EQ(3, reader->link.matchRecordCount);
        /* given back: the lists empty, the main queues cleared; a match
         * without queues changes nothing */
        const JIXNtpTime now = {10, 0};
        for (int32_t j = 0; j < 2; ++j) {
            int changed = -1;
            PRESPsService_returnMatchingRemoteWriterQueues(nullptr, nullptr, &changed, m[j], &now,
                                                           &now, keyed ? 1 : 0, 1);
            EXPECT_EQ(0, m[j]->remoteWriterQueues.size);
            EXPECT_EQ(nullptr, m[j]->keyedMainQueue);
            EXPECT_EQ(nullptr, m[j]->keylessMainQueue);
            EXPECT_NE(-1, changed);
            PRESPsService_returnMatchingRemoteWriterQueues(nullptr, nullptr, &changed, m[j], &now,
                                                           &now, keyed ? 1 : 0, 1);
            EXPECT_EQ(0, changed);
        }
        /* the queue now takes a new writer again */
        PRESPsServiceMatchingRW *fresh = nullptr;
        ASSERT_EQ(1, assertMatch(reader, other, 0, &fresh, &existed));
        REDASequenceNumber sn;
        EXPECT_EQ(1, PRESPsService_getMatchingRemoteWriterQueues(service, &sn, 0, keyed ? 1 : 0,
                                                                 reader, &other, &writerRO,
                                                                 &writerRW, fresh));
        EXPECT_EQ(1, fresh->remoteWriterQueues.size);
        PRESPsService_returnMatchingRemoteWriterQueues(nullptr, nullptr, nullptr, fresh, &now, &now,
                                                       keyed ? 1 : 0, 1);
    }
}

/* A writer announcing "dds.data_writer.autopurge_virtual_guid" has its
 * virtual writer (and with it the last sequence number processed) purged
 * when its match goes; without it, or with it false, the virtual writer
 * stays for a writer coming back with the same virtual GUID. */
TEST_F(PsServiceLinkQueuesTest, AWriterAnnouncingAutopurgeTakesItsVirtualWriterAlong)
{
    const struct {
        const char *value; /* nullptr: not announced */
        bool purged;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"true", true}};
    uint32_t host = 0x0a000010;
    for (uint32_t oid : {0x80000004u, 0x80000107u}) {
        const bool isKeyed = !PRESPsService_isKeylessQueueKind(oid);
        PRESPsServiceReaderRW *reader = readerWithQueue(oid, -1);
        ASSERT_NE(nullptr, reader);
        PRESReaderQueueVirtualWriterList *list = isKeyed
                                                     ? keyed(reader->queue)->virtualWriterList
                                                     : keyless(reader->queue)->virtualWriterList;
        ASSERT_NE(nullptr, list);
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << oid << " " << (c.value ? c.value : "(none)"));
            const MIGRtpsGuid writer = {++host, 2, 3, 0x102};
            PRESPsServiceRemoteWriterRW rw = {};
            if (c.value != nullptr) {
                setProperties(&rw.propertyQosPolicy,
                              {{"dds.data_writer.autopurge_virtual_guid", c.value}});
            }
            HeldAreas held(worker, tableEA, subscriberEA);
            PRESPsServiceMatchingRW *m = nullptr;
            int existed = -1;
            ASSERT_EQ(1, assertMatch(reader, writer, 0, &m, &existed));
            REDASequenceNumber sn;
            LogCapture log;
            ASSERT_EQ(1, PRESPsService_getMatchingRemoteWriterQueues(
                             service, &sn, 0, isKeyed ? 1 : 0, reader, &writer, &writerRO, &rw, m))
                << log.text();
            ASSERT_EQ(1, m->remoteWriterQueues.size);
            ASSERT_NE(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &writer));
            const JIXNtpTime now = {10, 0};
            PRESPsService_returnMatchingRemoteWriterQueues(nullptr, nullptr, nullptr, m, &now, &now,
                                                           isKeyed ? 1 : 0, 1);
            EXPECT_EQ(c.purged,
                      PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &writer) == nullptr);
        }
    }
}

TEST_F(PsServiceLinkQueuesTest, AnExtraChannelFeedsOnlyTopicQueries)
{
    PRESPsServiceReaderRW *reader = readerWithQueue(0x80000004u, -1);
    ASSERT_NE(nullptr, reader);
    PRESPsReaderTopicQueryQueue *position = reinterpret_cast<PRESPsReaderTopicQueryQueue *>(1);
    EXPECT_EQ(reader->queue,
              PRESPsService_getFirstMatchingReaderQueue(service, &position, 0, 0, reader));
    EXPECT_EQ(nullptr, position);
    EXPECT_EQ(nullptr, PRESPsService_getNextMatchingReaderQueue(service, &position));
    /* no topic query: an extra channel has no queue */
    EXPECT_EQ(nullptr, PRESPsService_getFirstMatchingReaderQueue(service, &position, 1, 0, reader));
    PRESPsReaderTopicQueryQueue tq[2] = {};
    int queues[2];
    for (int i = 0; i < 2; ++i) {
        tq[i].queue = &queues[i];
        REDAInlineList_addNodeToBackEA(&reader->topicQueryQueues, &tq[i].node);
    }
    EXPECT_EQ(&queues[0], PRESPsService_getFirstMatchingReaderQueue(service, &position, 1, 0, reader));
    EXPECT_EQ(&tq[0], position);
    EXPECT_EQ(&queues[1], PRESPsService_getNextMatchingReaderQueue(service, &position));
    EXPECT_EQ(nullptr, PRESPsService_getNextMatchingReaderQueue(service, &position));
    EXPECT_EQ(nullptr, position);
    REDAInlineList_init(&reader->topicQueryQueues);

    /* retired queues (a deleted query's, kept for a loan) are passed
     * over wherever they stand */
    const struct {
        int retired[3];
        std::vector<int> live;
    } cases[] = {{{1, 0, 0}, {1, 2}}, {{0, 1, 0}, {0, 2}}, {{0, 0, 1}, {0, 1}}, {{1, 1, 1}, {}}};
    for (const auto &c : cases) {
        PRESPsReaderTopicQueryQueue nodes[3] = {};
        int held[3];
        for (int i = 0; i < 3; ++i) {
            nodes[i].queue = &held[i];
            nodes[i].retired = c.retired[i];
            REDAInlineList_addNodeToBackEA(&reader->topicQueryQueues, &nodes[i].node);
        }
        std::vector<int> walked;
        for (void *q = PRESPsService_getFirstMatchingReaderQueue(service, &position, 1, 0, reader);
             q != nullptr; q = PRESPsService_getNextMatchingReaderQueue(service, &position)) {
            walked.push_back(static_cast<int>(static_cast<int *>(q) - held));
        }
        EXPECT_EQ(c.live, walked);
        REDAInlineList_init(&reader->topicQueryQueues);
    }
}

class PsServiceLinkQueuesLimitedReferencesTest : public PsServiceLinkQueuesTest {
protected:
    PsServiceLinkQueuesLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

/* A match record whose reference cannot be issued (the database ran out
 * of them) is not asserted and leaves no record: the reader counts none,
 * and the pair asserted again once references are there gets a new
 * record with the link's initial values, counted once, and its
 * reference. */
TEST_F(PsServiceLinkQueuesLimitedReferencesTest, AMatchWithoutReferenceLeavesNoRecord)
{
    const MIGRtpsGuid writer = {0x0a000001, 2, 3, 0x102};
    PRESPsServiceReaderRW *reader = readerWithQueue(0x80000004u, 1);
    ASSERT_NE(nullptr, reader);
    PRESPsServiceMatchingRW *m = nullptr;
    int existed = -1;
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    {
        WeakReferencePadding padding(database, worker);
        padding.leave(0);
        {
            HeldAreas held(worker, tableEA, subscriberEA);
            LogCapture log;
            EXPECT_EQ(0, assertMatch(reader, writer, 0, &m, &existed, &wr));
        }
        padding.release();
    }
    EXPECT_EQ(0, matchRecordCount());
    EXPECT_EQ(0, reader->link.matchRecordCount);
    HeldAreas held(worker, tableEA, subscriberEA);
    ASSERT_EQ(1, assertMatch(reader, writer, 0, &m, &existed, &wr));
    EXPECT_EQ(0, existed) << "a record of the failed assertion was found";
    EXPECT_EQ(1, reader->link.matchRecordCount);
    EXPECT_EQ(0, std::memcmp(&writer, &m->remoteWriterGuid, sizeof writer));
    EXPECT_NE(nullptr, wr.manager);
    EXPECT_EQ(1, matchRecordCount());
}

/* The activity walk copies match records without their area, checked by
 * the modification epoch, while the linking thread obtains and gives back
 * the remote writer queues of a match already in the table, the record
 * open: every copy it takes holds the queues linked or none, and every
 * field the linking stores is an atomic word (ThreadSanitizer, run by
 * scripts/tsan-threads, checks the copies against the stores). */
class PsServiceLinkQueuesThreadsTest : public PsServiceLinkQueuesTest {};

TEST_F(PsServiceLinkQueuesThreadsTest, ACopiedMatchSeesItsQueuesLinkedWhole)
{
    constexpr int ROUNDS = 400;
    const MIGRtpsGuid writer = {0x0a000001, 2, 3, 0x102};
    for (uint32_t oid : {0x80000004u, 0x80000107u}) {
        SCOPED_TRACE(oid);
        const int keyed = PRESPsService_isKeylessQueueKind(oid) ? 0 : 1;
        PRESPsServiceReaderRW *reader = readerWithQueue(oid, -1);
        ASSERT_NE(nullptr, reader);
        PRESPsServiceMatchingRW *m = nullptr;
        int existed = -1;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        {
            HeldAreas held(worker, tableEA, subscriberEA);
            ASSERT_EQ(1, assertMatch(reader, writer, 0, &m, &existed, &wr));
        }
        std::atomic<bool> linking(true);
        std::atomic<int> copies(0), torn(0);
        std::atomic<bool> walking(true);
        std::thread activity([&]() {
            REDAWorker *w = REDAWorkerFactory_createWorker(factory, "activity");
            REDACursor *c = nullptr;
            const bool started = REDACursorPerWorker_assertAndStartCursorFnc(
                service->readerWriterMatchCursor[0], &c, nullptr, w);
            EXPECT_TRUE(started);
            if (started && REDACursor_gotoWeakReference(c, nullptr, &wr)) {
                while (linking.load()) {
                    PRESPsServiceMatchingRW copy;
                    if (!REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy, 0, 0)) {
                        continue;
                    }
                    ++copies;
                    const void *main = keyed ? static_cast<const void *>(copy.keyedMainQueue)
                                             : static_cast<const void *>(copy.keylessMainQueue);
                    const bool linked = copy.remoteWriterQueues.size == 1 &&
                                        copy.remoteWriterQueues.last != nullptr &&
                                        copy.firstRemoteWriterQueue != nullptr && main != nullptr;
                    const bool none = copy.remoteWriterQueues.size == 0 &&
                                      copy.remoteWriterQueues.last == nullptr &&
                                      copy.firstRemoteWriterQueue == nullptr && main == nullptr;
                    if (!linked && !none) ++torn;
                }
            }
            walking = false;
            if (started) REDACursor_finish(c);
            REDAWorkerFactory_destroyWorker(factory, w);
        });
        /* each round opens the record as linking opens it, under the
         * table's and the subscriber's areas; false when it cannot */
        const JIXNtpTime now = {10, 0};
        int linked = 0;
        auto round = [&](bool link) {
            HeldAreas held(worker, tableEA, subscriberEA);
            REDACursor *c = nullptr;
            if (!REDACursorPerWorker_assertAndStartCursorFnc(service->readerWriterMatchCursor[0],
                                                             &c, nullptr, worker)) {
                return false;
            }
            auto *open =
                REDACursor_lockTable(c, nullptr) && REDACursor_gotoWeakReference(c, nullptr, &wr)
                    ? static_cast<PRESPsServiceMatchingRW *>(
                          REDACursor_modifyReadWriteArea(c, nullptr))
                    : nullptr;
            if (open != nullptr && link) {
                REDASequenceNumber sn;
                if (PRESPsService_getMatchingRemoteWriterQueues(
                        service, &sn, 0, keyed, reader, &writer, &writerRO, &writerRW, open) == 1 &&
                    open->remoteWriterQueues.size == 1) {
                    ++linked;
                }
            } else if (open != nullptr) {
                PRESPsService_returnMatchingRemoteWriterQueues(nullptr, nullptr, nullptr, open,
                                                               &now, &now, keyed, 1);
            }
            REDACursor_finish(c);
            return open != nullptr;
        };
        bool opened = round(true) && round(false);
        /* the walk is copying before the rounds go on */
        while (opened && walking.load() && copies.load() == 0) std::this_thread::yield();
        for (int i = 1; opened && i < ROUNDS; ++i) opened = round(true) && round(false);
        linking = false;
        activity.join();
        EXPECT_TRUE(opened);
        EXPECT_EQ(ROUNDS, linked);
        EXPECT_GT(copies.load(), 0);
        EXPECT_EQ(0, torn.load());
        EXPECT_EQ(0, m->remoteWriterQueues.size);
    }
}

} // namespace
