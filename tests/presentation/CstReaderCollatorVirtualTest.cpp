/* The keyed reader queue with a virtual writer list: the list and the
 * virtual reader at creation (own or shared), the remote writers' virtual
 * writers and physical-writer records, and the committal's duplicate test:
 * a sample relayed by another writer is committed once, whichever copy
 * arrives first, per virtual writer or (instance access scope) per
 * instance; ordered group access over a shared list. Samples go through
 * the real receive path (DATA octets into newData). Availability waiting,
 * where copies of one sample meet in their virtual sample, is in
 * CstReaderCollatorVirtualQueueTest.cpp. */
#include "CstReaderCollatorVirtualFixture.h"

namespace {

TEST_F(CstReaderCollatorVirtualTest, TheListAndVirtualReaderAtCreation)
{
    /* No list without a mode or acknowledgment. */
    property.virtualWriterMode = 0;
    create();
    EXPECT_EQ(nullptr, queue->virtualWriterList);
    EXPECT_EQ(nullptr, queue->virtualReader);
    destroy();
    /* Its own list, with this queue's settings. */
    property.virtualWriterMode = 1;
    property.maxRemoteWritersPerSample = 3;
    property.accessScope = 0;
    create();
    ASSERT_NE(nullptr, queue->virtualWriterList);
    EXPECT_EQ(1, queue->ownsVirtualWriterList);
    EXPECT_NE(nullptr, queue->virtualReader);
    EXPECT_EQ(3, queue->virtualWriterList->property.maxPhysicalSamplesPerVirtualSample);
    EXPECT_EQ(0, queue->virtualWriterList->property.accessScope);
    destroy();
    /* A shared list is used and outlives the queue. */
    PRESReaderQueueVirtualWriterList *shared =
        PRESReaderQueueVirtualWriterList_new(nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, shared);
    queue = overList(shared);
    ASSERT_NE(nullptr, queue);
    EXPECT_EQ(shared, queue->virtualWriterList);
    EXPECT_EQ(0, queue->ownsVirtualWriterList);
    ASSERT_NE(nullptr, writer(W1));
    EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(shared));
    destroy();
    EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(shared));
    PRESReaderQueueVirtualWriterList_delete(shared);
    /* Application acknowledgment alone makes a list of its kind. */
    property.virtualWriterMode = 0;
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    create();
    ASSERT_NE(nullptr, queue->virtualWriterList);
    EXPECT_EQ(PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT,
              queue->virtualWriterList->property.acknowledgmentKind);
}

TEST_F(CstReaderCollatorVirtualTest, WritersBecomeVirtualWritersOfTheList)
{
    create();
    REDASequenceNumber last = {7, 7};
    PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1, nullptr, &last);
    ASSERT_NE(nullptr, w1);
    ASSERT_NE(nullptr, w1->virtualWriter);
    EXPECT_EQ(w1->virtualWriter, PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &W1));
    EXPECT_EQ(w1->virtualWriter->durable.lastProcessedSn.high, last.high);
    EXPECT_EQ(w1->virtualWriter->durable.lastProcessedSn.low, last.low);
    /* Mode 1: no physical-writer records. */
    EXPECT_EQ(0, REDAInlineList_getSize(&w1->physicalWriters));
    /* A reliable writer relaying for V9 makes V9 known as well; a best
     * effort one does not. */
    ASSERT_NE(nullptr, writer(W2, nullptr, nullptr, &V9, 1));
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &V9));
    ASSERT_NE(nullptr, writer(W3, nullptr, nullptr, &V9, 2));
    EXPECT_NE(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &V9));
    EXPECT_EQ(4, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(queue->virtualWriterList));
    /* The list is full: the next writer is refused for the limit. */
    const MIGRtpsGuid W4 = {0x11, 0x22, 0x33, 0x04};
    property.maxRemoteVirtualWriters = 3;
    LogCapture log;
    int32_t reason = 0;
    destroy();
    create();
    ASSERT_NE(nullptr, writer(W1));
    ASSERT_NE(nullptr, writer(W2));
    ASSERT_NE(nullptr, writer(W3));
    EXPECT_EQ(nullptr, writer(W4, &reason));
    EXPECT_EQ(PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES, reason);
    EXPECT_TRUE(log.contains("virtual writer")) << log.text();
    EXPECT_EQ(3, queue->remoteWriterCount);
}

TEST_F(CstReaderCollatorVirtualTest, PhysicalWritersFollowTheirRemoteWriterQueues)
{
    /* Two queues over one list (availability mode): the same writer matched
     * by both shares one physical-writer record, which leaves the second
     * queue's writer non-exclusive. */
    property.virtualWriterMode = 2;
    PRESReaderQueueVirtualWriterList *shared =
        PRESReaderQueueVirtualWriterList_new(nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, shared);
    queue = overList(shared);
    ASSERT_NE(nullptr, queue);
    PRESCstReaderCollator *other = overList(shared);
    ASSERT_NE(nullptr, other);
    PRESCstReaderCollatorRemoteWriterQueue *mine = writer(W1, nullptr, nullptr, &V9, 2);
    ASSERT_NE(nullptr, mine);
    EXPECT_EQ(2, REDAInlineList_getSize(&mine->physicalWriters)); /* W1's own and V9 */
    EXPECT_EQ(1, mine->exclusivePhysicalWriters);
    PRESCstReaderCollatorRemoteWriterQueue *theirs = writer(W1, nullptr, nullptr, nullptr, 1, other);
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(0, REDAInlineList_getSize(&theirs->physicalWriters));
    EXPECT_EQ(0, theirs->exclusivePhysicalWriters);
    PRESReaderQueueVirtualWriter *own = PRESReaderQueueVirtualWriterList_findVirtualWriter(shared, &W1);
    PRESReaderQueueVirtualWriter *v9 = PRESReaderQueueVirtualWriterList_findVirtualWriter(shared, &V9);
    ASSERT_NE(nullptr, own);
    ASSERT_NE(nullptr, v9);
    EXPECT_NE(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(own, &W1));
    EXPECT_NE(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(v9, &W1));
    /* The removal takes the writer out of every virtual writer. */
    const JIXNtpTime now = {1, 0};
    PRESCstReaderCollator_returnRemoteWriterQueue(queue, mine, nullptr, nullptr, &now, &now, 1);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(own, &W1));
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(v9, &W1));
    PRESCstReaderCollator_delete(other);
    destroy();
    PRESReaderQueueVirtualWriterList_delete(shared);
}

/* A writer whose virtual writer is purged with it leaves that virtual
 * writer to the remote writer queues that still feed it: another writer of
 * the reader under the same virtual GUID, or the same writer matched by the
 * other reader of the shared list. Their samples go on through it; the last
 * of them to go purges it. */
TEST_F(CstReaderCollatorVirtualTest, APurgedVirtualWriterStaysWhileAnotherWriterQueueFeedsIt)
{
    struct Case {
        const char *name;
        bool sameReader;
    };
    const Case cases[] = {
        {"another writer of the reader", true},
        {"the writer matched by the other reader", false},
    };
    const JIXNtpTime now = {1, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESReaderQueueVirtualWriterList *shared =
            PRESReaderQueueVirtualWriterList_new(nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, shared);
        queue = overList(shared);
        PRESCstReaderCollator *other = overList(shared);
        ASSERT_TRUE(queue != nullptr && other != nullptr);
        PRESCstReaderCollator *feeding = c.sameReader ? queue : other;
        PRESCstReaderCollatorRemoteWriterQueue *purged =
            writer(W1, nullptr, nullptr, nullptr, 1, queue, nullptr, 1);
        PRESCstReaderCollatorRemoteWriterQueue *survivor =
            c.sameReader ? writer(W2, nullptr, nullptr, nullptr, 1, queue, &W1, 1)
                         : writer(W1, nullptr, nullptr, nullptr, 1, other, nullptr, 1);
        ASSERT_TRUE(purged != nullptr && survivor != nullptr);
        ASSERT_EQ(purged->virtualWriter, survivor->virtualWriter);
        PRESCstReaderCollator_returnRemoteWriterQueue(queue, purged, nullptr, nullptr, &now, &now,
                                                      1);
        EXPECT_EQ(survivor->virtualWriter,
                  PRESReaderQueueVirtualWriterList_findVirtualWriter(shared, &W1));
        EXPECT_EQ(
            1,
            jixtest::receiveAt10(feeding, survivor, jixtest::dataOf(false, 9, 1).get()).available);
        PRESCstReaderCollator_returnRemoteWriterQueue(feeding, survivor, nullptr, nullptr, &now,
                                                      &now, 1);
        EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(shared, &W1))
            << "purged with the last";
        PRESCstReaderCollator_delete(other);
        destroy();
        PRESReaderQueueVirtualWriterList_delete(shared);
    }
}

TEST_F(CstReaderCollatorVirtualTest, ARelayedSampleIsCommittedOnce)
{
    /* W1 writes; W2 relays W1's samples under its own sequence numbers. */
    struct Step {
        bool relay;
        int32_t key;
        uint32_t sn;      /* the sending writer's */
        uint32_t origin;  /* W1's */
    };
    struct Row {
        const char *name;
        int32_t accessScope;
        std::vector<Step> steps;
        std::vector<std::string> committed; /* key/sn/virtual sn */
    };
    const Row rows[] = {
        {"writer first, topic scope", 1,
         {{false, 1, 5, 5}, {true, 1, 3, 5}, {true, 1, 4, 6}, {false, 1, 6, 6}},
         {"1/5/5", "1/4/6"}},
        {"relay first, topic scope", 1,
         {{true, 1, 3, 5}, {false, 1, 5, 5}, {false, 1, 6, 6}, {true, 1, 4, 6}},
         {"1/3/5", "1/6/6"}},
        {"an older copy after a newer sample, topic scope", 1,
         {{false, 2, 6, 6}, {true, 1, 3, 5}},
         {"2/6/6"}},
        /* Per instance: W1's sample 5 of key 2 does not hide the relayed
         * sample 4 of key 1. */
        {"instance scope, other instances", 0,
         {{false, 2, 5, 5}, {true, 1, 3, 4}, {true, 2, 4, 5}, {false, 1, 6, 6}},
         {"2/5/5", "1/3/4", "1/6/6"}},
        {"relay first, instance scope", 0,
         {{true, 1, 3, 5}, {false, 1, 5, 5}},
         {"1/3/5"}},
    };
    for (bool little : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (little ? " LE" : " BE"));
            property.accessScope = row.accessScope;
            PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
            ASSERT_TRUE(createWithWriters(&w1, &w2));
            for (const Step &s : row.steps) {
                Datagram d = s.relay ? relayedOf(little, s.key, s.sn, W1, s.origin)
                                     : jixtest::dataOf(little, s.key, s.sn);
                const Outcome o = receive(s.relay ? w2 : w1, d);
                expectTaken(o);
            }
            EXPECT_EQ(row.committed, committed());
            jixtest::expectRecount(queue);
            destroy();
        }
    }
}

/* Where a committed relayed sample leaves its marks: per instance (the
 * virtual writers' records in the instance; their own marks untouched)
 * under instance scope, on the virtual writers otherwise; the sample also
 * keeps the relay's own (virtual writer, record, SN) as a further source
 * for the durable reader state. A sample of W1 itself keeps none. */
TEST_F(CstReaderCollatorVirtualTest, ACommittedRelayedSampleKeepsTheRelaysNumberAsAFurtherSource)
{
    for (int32_t scope : {0, 1}) {
        SCOPED_TRACE("access scope " + std::to_string(scope));
        property.accessScope = scope;
        PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
        ASSERT_TRUE(createWithWriters(&w1, &w2));
        PRESReaderQueueVirtualWriter *v1 = w1->virtualWriter;
        PRESReaderQueueVirtualWriter *v2 = w2->virtualWriter;
        const REDASequenceNumber v1Before = v1->durable.lastCommittedSn;
        const REDASequenceNumber v2Before = v2->durable.lastCommittedSn;
        ASSERT_EQ(1, receive(w2, relayedOf(false, 1, 3, W1, 5)).available);
        ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 2, 6)).available);
        ASSERT_EQ(2, queue->polledCount);
        const PRESCstReaderCollatorEntry *relayed = queue->polledHead;
        const PRESCstReaderCollatorSample &s = relayed->firstSample;
        ASSERT_EQ(1, s.sourceCount);
        EXPECT_EQ(v2, s.sources[0].virtualWriter);
        EXPECT_EQ(3u, s.sources[0].virtualSn.low);
        EXPECT_EQ(0, queue->polledTail->firstSample.sourceCount);
        if (scope == 0) {
            int32_t reason = 0;
            PRESCstReaderCollatorKeyedEntry *k = relayed->instance->keyedEntry;
            PRESCstReaderCollatorInstanceVirtualWriterEntry *r1 =
                PRESCstReaderCollator_assertInstanceVirtualWriterEntry(queue, k, v1, &reason);
            PRESCstReaderCollatorInstanceVirtualWriterEntry *r2 =
                PRESCstReaderCollator_assertInstanceVirtualWriterEntry(queue, k, v2, &reason);
            ASSERT_NE(nullptr, r1);
            ASSERT_NE(nullptr, r2);
            EXPECT_EQ(5u, r1->lastCommittedSn.low);
            EXPECT_EQ(3u, r2->lastCommittedSn.low);
            EXPECT_EQ(r2, s.sources[0].instanceVirtualWriter);
            EXPECT_TRUE(REDASequenceNumber_isEqual(v2Before, v2->durable.lastCommittedSn));
            /* W1's own sample of key 2 went to key 2's record. */
            EXPECT_TRUE(REDASequenceNumber_isEqual(v1Before, v1->durable.lastCommittedSn));
        } else {
            EXPECT_EQ(nullptr, s.sources[0].instanceVirtualWriter);
            EXPECT_EQ(6u, v1->durable.lastCommittedSn.low);
            EXPECT_EQ(3u, v2->durable.lastCommittedSn.low);
        }
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Under instance scope an instance keeps at most
 * maxRemoteVirtualWritersPerInstance virtual writer records: a sample of a
 * further virtual writer of that instance is dropped (logged); other
 * instances are not affected. */
TEST_F(CstReaderCollatorVirtualTest, AnInstanceKeepsAtMostItsVirtualWritersPerInstance)
{
    PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
    ASSERT_TRUE(oneVirtualWriterPerInstance(&w1, &w2));
    LogCapture log;
    const Outcome o = receive(w2, relayedOf(false, 1, 5, W3, 1));
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(0, o.available);
    EXPECT_TRUE(log.contains("exceeded max virtual writers per instance")) << log.text();
    ASSERT_EQ(1, receive(w2, jixtest::dataOf(false, 2, 6)).available);
    EXPECT_EQ((std::vector<std::string>{"1/1/1", "2/6/6"}), committed());
    jixtest::expectRecount(queue);
}

/* At max_remote_virtual_writers_per_instance 1, W1's record in key 1 is
 * the instance's only one. A sample of another virtual writer (W3,
 * relayed by W2) cannot be told from a copy delivered already: it is lost
 * and rejected for the virtual writers limit. W2's copy of W1's own
 * sample 2, which W1's own path lost, needs only W1's record: it is
 * delivered once (W2's own numbers get no record there), and W1's copy
 * of it after it is a duplicate. */
TEST_F(CstReaderCollatorVirtualTest, OverTheVirtualWritersPerInstanceLimitASampleIsRefusedOrGoesOn)
{
    PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
    ASSERT_TRUE(oneVirtualWriterPerInstance(&w1, &w2));
    {
        LogCapture log;
        expectLimitRefusal(receive(w2, relayedOf(false, 1, 5, W3, 1)),
                           PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT,
                           PRES_REJECTED_BY_VIRTUAL_WRITERS_LIMIT, 1, log,
                           "exceeded max virtual writers per instance");
    }
    const Outcome relayed = receive(w2, relayedOf(false, 1, 6, W1, 2));
    EXPECT_EQ(1, relayed.available);
    EXPECT_EQ(0, relayed.lost);
    EXPECT_EQ(0, relayed.rejected);
    const Outcome late = receive(w1, jixtest::dataOf(false, 1, 2));
    EXPECT_EQ(0, late.available);
    EXPECT_EQ(0, late.lost);
    EXPECT_EQ(0, late.rejected);
    EXPECT_EQ((std::vector<std::string>{"1/1/1", "1/6/2"}), committed());
    jixtest::expectRecount(queue);
}

/* Keep-last at max_samples: the counting pass leaves duplicates out, so a
 * relayed copy of a stored sample evicts nothing, and a batch keeps its
 * members that are new. */
TEST_F(CstReaderCollatorVirtualTest, KeepLastAtTheLimitLeavesDuplicatesOutOfTheCount)
{
    for (bool little : {false, true}) {
        for (int32_t scope : {1, 0}) {
            SCOPED_TRACE(std::string(scope == 0 ? "instance scope" : "topic scope") +
                         (little ? " LE" : " BE"));
            property.historyKind = 0;
            property.historyDepth = 4;
            property.maxSamples = 2;
            property.accessScope = scope;
            PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
            ASSERT_TRUE(createWithWriters(&w1, &w2));
            ASSERT_EQ(1, receive(w1, jixtest::dataOf(little, 1, 5)).available);
            ASSERT_EQ(1, receive(w1, jixtest::dataOf(little, 2, 6)).available);
            /* W2 relays W1's sample 5: nothing to make room for. */
            const int32_t instances = queue->registeredInstanceCount;
            Outcome o = receive(w2, relayedOf(little, 1, 3, W1, 5));
            expectTaken(o);
            EXPECT_EQ(0, o.available);
            EXPECT_EQ((std::vector<std::string>{"1/5/5", "2/6/6"}), committed());
            EXPECT_EQ(instances, queue->registeredInstanceCount);
            /* A relayed sample of an instance not known yet is new. */
            o = receive(w2, relayedOf(little, 3, 4, W1, 7));
            EXPECT_EQ(1, o.result);
            EXPECT_EQ(1, o.available);
            EXPECT_EQ((std::vector<std::string>{"2/6/6", "3/4/7"}), committed());
            /* A batch of W1 from 7: the copy of 7 is left out, 8 evicts. */
            o = receive(w1, jixtest::batchOf(little, {{3, false, false}, {4, false, false}}, 7));
            expectTaken(o);
            EXPECT_EQ(1, o.available);
            EXPECT_EQ((std::vector<std::string>{"3/4/7", "4/8/8"}), committed());
            jixtest::expectRecount(queue);
            destroy();
        }
    }
}

/* At max_instances under instance access scope the duplicate test cannot
 * make its instance: the DATA counts as lost and rejected for the
 * instance limit, and no instance is left behind. */
TEST_F(CstReaderCollatorVirtualTest, TheDuplicateTestsInstanceRefusedAtTheInstanceLimit)
{
    property.historyKind = 0;
    property.maxSamples = 2;
    property.maxInstances = 2;
    property.accessScope = 0;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1);
    ASSERT_NE(nullptr, w1);
    ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 1, 1)).available);
    ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 2, 2)).available);
    LogCapture log;
    expectLimitRefusal(receive(w1, jixtest::dataOf(false, 3, 3)),
                       PRES_CST_READER_COLLATOR_LOST_BY_INSTANCES_LIMIT,
                       PRES_CST_READER_COLLATOR_REJECTED_BY_INSTANCES_LIMIT, 3, log, "instance");
    EXPECT_EQ(2, queue->registeredInstanceCount);
    EXPECT_EQ((std::vector<std::string>{"1/1/1", "2/2/2"}), committed());
    jixtest::expectRecount(queue);
}

/* A batch the duplicate test refuses at the instance limit is refused
 * whole, and counted lost and rejected by the samples it carries: its
 * members marked for discarding (the writer's history replaced them) are
 * no samples of the reader's stream. A batch of five with two marked
 * counts three, whether the storing pass or the counting pass refuses. */
TEST_F(CstReaderCollatorVirtualTest, ABatchRefusedAtTheInstanceLimitCountsTheSamplesItCarries)
{
    struct Row {
        const char *name;
        int32_t historyKind, maxSamples;
    };
    const Row rows[] = {{"keep-all, the storing pass", 1, -1},
                        {"keep-last, the counting pass", 0, 2}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        property.historyKind = row.historyKind;
        property.maxSamples = row.maxSamples;
        property.maxInstances = 2;
        property.accessScope = 0;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1);
        ASSERT_NE(nullptr, w1);
        ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 8, 1)).available);
        ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 9, 2)).available);
        LogCapture log;
        const Outcome o = receive(w1, jixtest::batchOf(false,
                                                       {{1, false, false},
                                                        {2, false, true},
                                                        {3, false, false},
                                                        {4, false, true},
                                                        {5, false, false}},
                                                       3));
        EXPECT_EQ(1, o.result) << "refused, handled";
        EXPECT_EQ(0, o.available);
        EXPECT_EQ(3, o.lost) << "the batch's three samples";
        EXPECT_EQ(PRES_CST_READER_COLLATOR_LOST_BY_INSTANCES_LIMIT, o.lostReason);
        EXPECT_EQ(3, o.rejected);
        EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_BY_INSTANCES_LIMIT, o.rejectedReason);
        EXPECT_EQ(2, queue->registeredInstanceCount);
        EXPECT_EQ((std::vector<std::string>{"8/1/1", "9/2/2"}), committed());
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Under keep-all the committal refuses the new virtual writer; under
 * keep-last at max_samples the counting pass does, before anything is
 * evicted for it. */
/* Under instance access scope, with no state kept for gone instances, a
 * dispose and unregister of an instance that is not alive (here the one
 * it makes) is not kept, and its writer's leaving removes the instance
 * with its virtual writer records: the sample still counts as handled,
 * and the writer's next sample of that key is delivered. */
TEST_F(CstReaderCollatorVirtualTest, ADisposeAndUnregisterThatRemovesItsInstanceCountsAsHandled)
{
    property.accessScope = 0;
    property.keepMinimumStateForInstances = 0;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1);
    ASSERT_NE(nullptr, w1);
    EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 9, 1, 3)).result);
    EXPECT_EQ(nullptr, registeredOrNull(9));
    EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 9, 2)).available);
    EXPECT_EQ(std::vector<std::string>{"9/2/2"}, committed());
    jixtest::expectRecount(queue);
}

/* The same on the roads that drop the entry and let its writer leave: by
 * source timestamp a dispose and unregister without one is not kept
 * (disposes of instances not alive go on with
 * propagate_dispose_of_unregistered_instances), and its writer's leaving
 * removes the instance it made with its virtual writer records; the
 * sample still counts as handled, and the next sample of that key is
 * delivered. */
TEST_F(CstReaderCollatorVirtualTest,
       ADroppedDisposeAndUnregisterThatRemovesItsInstanceCountsAsHandled)
{
    property.accessScope = 0;
    property.keepMinimumStateForInstances = 0;
    property.destinationOrderKind = 1;
    property.propagateDisposeOfUnregisteredInstances = 1;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1);
    ASSERT_NE(nullptr, w1);
    EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 9, 1, 3)).result);
    EXPECT_EQ(nullptr, registeredOrNull(9));
    const JIXNtpTime stamp = {5, 0};
    EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 9, 2, 0, &stamp)).available);
    EXPECT_EQ(std::vector<std::string>{"9/2/2"}, committed());
    jixtest::expectRecount(queue);
}

/* The key the content filter of the next test fails (0: none). */
int32_t &failedKey()
{
    static int32_t key = 0;
    return key;
}

int failKey(int32_t, void *, void *, const void *sample, const void *)
{
    return static_cast<const jixtest::KeyedTestSample *>(sample)->key != failedKey();
}

/* The same on the roads that do not keep an unregister and still let its
 * writer leave: a sample with data that unregisters, dropped by the
 * content filter or the time-based filter, and an unregister without data.
 * The writer's leaving removes the instance with its virtual writer
 * records (here, as the last writer of an instance already alive, with a
 * zero purge delay for instances without writers, or of the instance the
 * filtered sample made); the sample still counts as handled, and the next
 * sample of that key is delivered. */
TEST_F(CstReaderCollatorVirtualTest, AnUnregisterNotKeptThatRemovesItsInstanceCountsAsHandled)
{
    enum Road { CONTENT_FILTER, TIME_FILTER, WITHOUT_DATA };
    struct Case {
        const char *name;
        Road road;
    };
    for (const Case &c :
         {Case{"content filter", CONTENT_FILTER}, Case{"time-based filter", TIME_FILTER},
          Case{"unregister without data", WITHOUT_DATA}}) {
        SCOPED_TRACE(c.name);
        destroy();
        property.accessScope = 0;
        property.keepMinimumStateForInstances = 0;
        property.minimumSeparation = c.road == TIME_FILTER ? JIXNtpTime{5, 0} : JIXNtpTime{0, 0};
        property.autopurgeNoWriterSamplesDelay = {0, 0};
        create();
        static PRESContentFilterPolicy policy;
        std::memset(&policy, 0, sizeof policy);
        policy.doFilter = 1;
        policy.evaluate = failKey;
        failedKey() = 0;
        if (c.road == CONTENT_FILTER) {
            PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
            failedKey() = 9;
        }
        PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1);
        ASSERT_NE(nullptr, w1);
        uint32_t sn = 1;
        if (c.road != CONTENT_FILTER) {
            EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 9, sn++)).available);
        }
        Datagram unregistering = jixtest::dataOf(false, 9, sn++, 1);
        if (c.road != WITHOUT_DATA) {
            /* A sample with data that also unregisters its instance. */
            unregistering = jixtest::dataOf(false, 9, sn - 1);
            Octets qos(false);
            qos.u16(0x0071).u16(4).u8(0).u8(0).u8(0).u8(2).sentinel();
            unregistering.qos = qos.v;
            unregistering.r.flags = static_cast<uint8_t>(
                unregistering.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
        }
        EXPECT_EQ(1, receive(w1, unregistering).result);
        EXPECT_EQ(nullptr, registeredOrNull(9));
        failedKey() = 0;
        const uint32_t next = sn;
        EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 9, next)).available);
        const std::string nextText = std::to_string(next);
        EXPECT_EQ(std::vector<std::string>{"9/" + nextText + "/" + nextText}, committed());
        jixtest::expectRecount(queue);
    }
}

/* W2's copy of W1's sample originSn as a dispose and unregister of key
 * (writer information and status in one inline QoS). */
Datagram relayedDisposeUnregisterOf(int32_t key, uint32_t sn, const MIGRtpsGuid &origin,
                                    uint32_t originSn)
{
    Datagram d = jixtest::dataOf(false, key, sn, 3);
    Octets qos = jixtest::originalWriterQos(false, origin, originSn);
    qos.v.resize(qos.v.size() - 4); /* the sentinel */
    qos.u16(0x0071).u16(4).u8(0).u8(0).u8(0).u8(3).sentinel();
    d.qos = qos.v;
    return d;
}

/* A dispose and unregister that W1 writes and W2 relays, both writers of
 * the instance: whichever copy comes second is a duplicate and is not
 * kept, yet its writer still leaves the instance, so neither stays
 * counted among its writers; with propagate_unregister_of_disposed_instances
 * the disposed instance then has no writers left. */
TEST_F(CstReaderCollatorVirtualTest, ADuplicateDisposeAndUnregisterStillLetsItsWriterLeave)
{
    for (int32_t scope : {0, 1}) {
        for (bool relayFirst : {true, false}) {
            for (int32_t propagate : {0, 1}) {
                SCOPED_TRACE("access scope " + std::to_string(scope) +
                             (relayFirst ? ", relay first" : ", writer first") + ", propagate " +
                             std::to_string(propagate));
                property.accessScope = scope;
                property.propagateUnregisterOfDisposedInstances = propagate;
                PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
                ASSERT_TRUE(createWithWriters(&w1, &w2));
                EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 1, 1)).available);
                EXPECT_EQ(1, receive(w2, relayedOf(false, 1, 1, W1, 1)).result);
                PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(1);
                ASSERT_NE(nullptr, r);
                EXPECT_EQ(2, r->remoteWriterCount);
                const auto direct = [&] {
                    EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 1, 2, 3)).result);
                };
                const auto relayed = [&] {
                    EXPECT_EQ(1, receive(w2, relayedDisposeUnregisterOf(1, 2, W1, 2)).result);
                };
                if (relayFirst) {
                    relayed();
                    direct();
                } else {
                    direct();
                    relayed();
                }
                r = registeredOrNull(1);
                ASSERT_NE(nullptr, r);
                EXPECT_EQ(0, r->remoteWriterCount);
                EXPECT_EQ(0, r->aliveRemoteWriterCount);
                EXPECT_EQ(propagate ? PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS
                                    : PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED,
                          r->instanceState);
                /* the sample and the instance's not-alive sample (the
                 * dispose, or with no writers left one of its own) */
                const std::vector<std::string> entries = committed();
                ASSERT_EQ(2u, entries.size());
                EXPECT_EQ("1/1/1", entries[0]);
                if (!propagate) {
                    EXPECT_EQ("1/2/2", entries[1]);
                }
                jixtest::expectRecount(queue);
                destroy();
            }
        }
    }
}

TEST_F(CstReaderCollatorVirtualTest, TooManyVirtualWritersLoseTheRelayedSample)
{
    for (bool keepLast : {false, true}) {
        SCOPED_TRACE(keepLast ? "keep last at max_samples" : "keep all");
        property.maxRemoteVirtualWriters = 2;
        property.historyKind = keepLast ? 0 : KEEP_ALL;
        property.maxSamples = keepLast ? 1 : -1;
        PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
        ASSERT_TRUE(createWithWriters(&w1, &w2));
        ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 2, 1)).available);
        LogCapture log;
        expectLimitRefusal(receive(w2, relayedOf(false, 3, 1, V9, 1)),
                           PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT, PRES_REJECTED_BY_VIRTUAL_WRITERS_LIMIT,
                           3, log, "virtual writer");
        EXPECT_EQ(std::vector<std::string>{"2/1/1"}, committed());
        EXPECT_EQ(nullptr,
                  PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &V9));
        jixtest::expectRecount(queue);
        /* W1's own samples still pass. */
        EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 3, 2)).available);
        const std::vector<std::string> expected =
            keepLast ? std::vector<std::string>{"3/2/2"} : std::vector<std::string>{"2/1/1", "3/2/2"};
        EXPECT_EQ(expected, committed());
        destroy();
    }
}

}  // namespace

/* Without availability waiting or acknowledgment the report is not read:
 * nothing is made and the outputs are zero. */
TEST_F(CstReaderCollatorVirtualTest, WriterInformationIsIgnoredWithoutAvailabilityOrAcknowledgment)
{
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1);
    ASSERT_NE(nullptr, w1);
    ASSERT_NE(nullptr, queue->virtualWriterList);
    psrq::WriterInfos infos{{W1, {{W3, {1, 4}}}}};
    int32_t newPhysical = -1, lost = -1, lostReason = 0, rejected = -1, rejectedReason = 0;
    PRESCstReaderCollatorKeyHash key{};
    const JIXNtpTime now = {11, 0};
    LogCapture log;
    EXPECT_EQ(0, PRESCstReaderCollator_newWriterInfo(queue, &lost, &lostReason, &rejected,
                                                     &rejectedReason, &key, &newPhysical, w1, &now,
                                                     &now, nullptr, nullptr, &infos.list, nullptr));
    EXPECT_EQ(0, newPhysical);
    EXPECT_EQ(0, lost);
    EXPECT_EQ(0, rejected);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &W3));
    EXPECT_EQ("", log.text());
}

/* Ordered group access: two keyed readers of one subscriber share its
 * virtual writer list, whose group sample list orders their entries as
 * they became readable. While the worker is inside begin access (its
 * iterator in use), each reader hands out its samples only at their turn
 * and stops at the other's; outside it, each reads its own order. */
class CstReaderCollatorGroupOrderTest : public CstReaderCollatorVirtualTest {
protected:
    void SetUp() override
    {
        CstReaderCollatorVirtualTest::SetUp();
        property.orderedAccess = 1;
        property.accessScope = 2;
        shared = PRESReaderQueueVirtualWriterList_new(nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, shared);
        factory = REDAWorkerFactory_new(8);
        ASSERT_NE(nullptr, factory);
        worker = REDAWorkerFactory_createWorker(factory, "application");
        iterators = REDAWorkerFactory_createObjectPerWorker(
            factory, nullptr, PRESPsReaderQueueGroupSampleIterator_new, nullptr,
            PRESPsReaderQueueGroupSampleIterator_delete, nullptr);
        ASSERT_NE(nullptr, iterators);
        for (PRESCstReaderCollator *&q : readers) {
            q = overList(shared);
            ASSERT_NE(nullptr, q);
            PRESCstReaderCollator_setGroupSampleIterators(q, iterators);
        }
    }
    void TearDown() override
    {
        for (PRESCstReaderCollator *q : readers) PRESCstReaderCollator_delete(q);
        if (iterators != nullptr) REDAWorkerFactory_destroyObjectPerWorker(factory, iterators, worker);
        REDAWorkerFactory_delete(factory);
        PRESReaderQueueVirtualWriterList_delete(shared);
        CstReaderCollatorVirtualTest::TearDown();
    }
    PRESPsReaderQueueGroupSampleIterator *iterator()
    {
        return static_cast<PRESPsReaderQueueGroupSampleIterator *>(REDAWorker_assertObject(worker, iterators));
    }
    /* What begin access does for the worker. */
    void beginAccess()
    {
        PRESPsReaderQueueGroupSampleIterator *it = iterator();
        ASSERT_NE(nullptr, it);
        ++it->inUseCount;
        PRESPsReaderQueueGroupSampleIterator_attach(it, PRESCstReaderCollator_getGroupSampleList(readers[0]));
    }
    /* Reads or takes (up to max) from reader i; gives the loans back.
     * Returns: the keys, in order. */
    std::vector<int32_t> readFrom(int i, int take, int32_t max = -1)
    {
        PRESCstReaderCollator *q = readers[i];
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, fail = 0;
        EXPECT_EQ(1, PRESCstReaderCollator_readOrTake(q, &fail, nullptr, &data, &count, &infos, &count, max,
                                                      nullptr, -1, -1, -1, -1, nullptr, nullptr, nullptr,
                                                      nullptr, 0, take, worker));
        std::vector<int32_t> keys;
        for (int32_t k = 0; k < count; ++k) keys.push_back(static_cast<jixtest::KeyedTestSample *>(data[k])->key);
        if (count > 0) PRESCstReaderCollator_finish(q, data, count, infos, count, nullptr, nullptr, nullptr);
        PRESCstReaderCollator_returnSampleArrays(q, &infos, &data);
        return keys;
    }
    PRESReaderQueueVirtualWriterList *shared = nullptr;
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAObjectPerWorker *iterators = nullptr;
    PRESCstReaderCollator *readers[2] = {nullptr, nullptr};
};

TEST_F(CstReaderCollatorGroupOrderTest, ReadersHandOutTheirSamplesAtTheirTurnInTheSubscribersOrder)
{
    PRESCstReaderCollatorRemoteWriterQueue *w[2] = {writer(W1, nullptr, nullptr, nullptr, 1, readers[0]),
                                                    writer(W2, nullptr, nullptr, nullptr, 1, readers[1])};
    ASSERT_NE(nullptr, w[0]);
    ASSERT_NE(nullptr, w[1]);
    /* Arrival order: reader 0 key 1, reader 1 keys 2 and 3, reader 0 key 4. */
    const struct {
        int reader;
        int32_t key;
    } arrivals[] = {{0, 1}, {1, 2}, {1, 3}, {0, 4}};
    uint32_t sn[2] = {1, 1};
    for (const auto &a : arrivals) {
        ASSERT_EQ(1, jixtest::receiveAt10(readers[a.reader], w[a.reader],
                                          jixtest::dataOf(false, a.key, sn[a.reader]++).get())
                         .available);
    }
    PRESPsReaderQueueGroupSampleList *list = PRESCstReaderCollator_getGroupSampleList(readers[0]);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(list, PRESCstReaderCollator_getGroupSampleList(readers[1]));
    EXPECT_EQ(3, PRESPsReaderQueueGroupSampleList_getReaderRunCount(list));
    /* Outside begin access each reader reads its own samples. */
    EXPECT_EQ((std::vector<int32_t>{1, 4}), readFrom(0, 0));
    EXPECT_EQ((std::vector<int32_t>{2, 3}), readFrom(1, 0));
    beginAccess();
    /* Not reader 1's turn; reader 0 stops before reader 1's samples. */
    EXPECT_TRUE(readFrom(1, 1).empty());
    EXPECT_EQ((std::vector<int32_t>{1}), readFrom(0, 1));
    /* A full array keeps the position on what is left of the turn. */
    EXPECT_EQ((std::vector<int32_t>{2}), readFrom(1, 1, 1));
    EXPECT_TRUE(readFrom(0, 1).empty());
    EXPECT_EQ((std::vector<int32_t>{3}), readFrom(1, 1));
    EXPECT_EQ((std::vector<int32_t>{4}), readFrom(0, 1));
    EXPECT_EQ(nullptr, iterator()->current);
    EXPECT_EQ(0, PRESPsReaderQueueGroupSampleList_getReaderRunCount(list));
    EXPECT_EQ(0, REDAInlineList_getSize(&list->mainList));
    /* A new sample joins at the end, where the iterator waits. */
    ASSERT_EQ(1, jixtest::receiveAt10(readers[1], w[1], jixtest::dataOf(false, 5, sn[1]++).get()).available);
    PRESPsReaderQueueGroupSampleIterator_attach(iterator(), list);
    EXPECT_TRUE(readFrom(0, 1).empty());
    EXPECT_EQ((std::vector<int32_t>{5}), readFrom(1, 0));
    /* Read, not taken: it stays in the list, out of the NOT_READ order. */
    EXPECT_EQ(1, REDAInlineList_getSize(&list->mainList));
    EXPECT_EQ(0, REDAInlineList_getSize(&list->notReadList));
    EXPECT_EQ(0, readers[0]->polledCount);
    jixtest::expectRecount(readers[1]); /* it holds every sample left */
    --iterator()->inUseCount;
    PRESPsReaderQueueGroupSampleIterator_detach(iterator());
}
