/* The keyless reader queue with a virtual writer list that drops copies: a
 * sample relayed by another writer (naming its first writer and SN inline)
 * is delivered once, in either arrival order, plain or batched; the virtual
 * writer limit; a shared list outliving its queues; the walk over a
 * writer's physical-writer records; the copy limits of waiting copies; the
 * acknowledgment kinds; what creation refuses and a failure sweep of
 * creation with the list and virtual reader. Copies waiting for their
 * virtual sample's turn are in PsReaderQueueVirtualWriterWaitTest.cpp, the
 * durable reader state in PsReaderQueueVirtualWriterDurableStateTest.cpp. */
#include "PsReaderQueueVirtualWriterFixture.h"

namespace {

TEST(PsReaderQueueVirtualWriter, RelayedCopiesAreDeliveredOnce)
{
    /* Each step: who sends (the writer itself or the relay), the relay's own
     * SN, the virtual SN (the writer's). a = virtual SN * 10 + sender. */
    struct Step {
        bool relay;
        int64_t sn;
        int64_t virtualSn;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"writer first, relay repeats and goes on",
         {{false, 1, 1}, {false, 2, 2}, {false, 3, 3}, {true, 1, 2}, {true, 2, 3}, {true, 3, 4},
          {false, 4, 4}},
         {10, 20, 30, 41}},
        {"relay first, the writer catches up",
         {{true, 1, 1}, {true, 2, 2}, {false, 1, 1}, {false, 2, 2}, {false, 3, 3}},
         {11, 21, 30}},
        {"copies interleaved",
         {{false, 1, 1}, {true, 1, 1}, {true, 2, 2}, {false, 2, 2}, {false, 3, 3}, {true, 3, 3}},
         {10, 21, 30}},
    };
    for (const Case &c : cases) {
        PRESPsReaderQueueProperty p = listProperty();
        Queue queue(&p);
        ASSERT_NE(nullptr, queue.q) << c.name;
        ASSERT_NE(nullptr, PRESPsReaderQueue_getVirtualWriterList(queue.q)) << c.name;
        ASSERT_NE(nullptr, PRESPsReaderQueue_getVirtualReader(queue.q)) << c.name;
        PRESPsReaderQueueRemoteWriterQueue *writer = queue.writer(WRITER_A);
        PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(RELAY);
        ASSERT_TRUE(writer != nullptr && relay != nullptr) << c.name;
        ASSERT_NE(nullptr, writer->virtualWriter) << c.name;
        for (const Step &s : c.steps) {
            const std::vector<char> qos = originalWriter(WRITER_A, s.virtualSn);
            const int32_t a = static_cast<int32_t>(s.virtualSn * 10 + (s.relay ? 1 : 0));
            ASSERT_TRUE(queue.deliverData(s.relay ? relay : writer, s.sn, a, T0, 0, nullptr,
                                          s.relay ? &qos : nullptr))
                << c.name;
            EXPECT_EQ(0, queue.lost) << c.name;
            EXPECT_EQ(0, queue.rejected) << c.name;
        }
        EXPECT_EQ(c.readable, queue.readable()) << c.name;
        EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), PRESPsReaderQueue_getSamplesHeld(queue.q))
            << c.name << ": dropped copies are not held";
        /* The writer's virtual writer committed up to its last sample; the
         * relay's own up to the relay's last SN. */
        EXPECT_EQ(static_cast<int64_t>(c.readable.size()),
                  REDASequenceNumber_toInt64(&writer->virtualWriter->durable.lastCommittedSn))
            << c.name;
        EXPECT_EQ(2, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(
                         PRESPsReaderQueue_getVirtualWriterList(queue.q)))
            << c.name;
    }
}

/* Keep-last near max samples, where the counting pass weighs a DATA
 * before storing it: a relay's copy of a sample its writer delivered
 * itself leaves nothing to store, and the relay's later samples parked
 * behind it (received out of order) are released all the same, as far as
 * the reliability layer's next missing number, which the copy passed.
 * Nothing else would release them while the relay sends nothing more. */
TEST(PsReaderQueueVirtualWriter, ACopyTheCountingPassDropsReleasesTheSamplesParkedBehindIt)
{
    PRESPsReaderQueueProperty p = listProperty();
    p.historyKind = 0;
    p.historyDepth = 10;
    p.samples = {3, 3, -1};
    Queue queue(&p);
    ASSERT_NE(nullptr, queue.q);
    PRESPsReaderQueueRemoteWriterQueue *writer = queue.writer(WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(RELAY);
    ASSERT_TRUE(writer != nullptr && relay != nullptr);
    /* The writer's 1 itself; the relay's copies of 2 and 3 wait for its
     * copy of 1. a = virtual SN * 10 + (1 for the relay). */
    ASSERT_TRUE(queue.deliverData(writer, 1, 10, T0));
    for (int64_t sn : {2, 3}) {
        const std::vector<char> qos = originalWriter(WRITER_A, sn);
        ASSERT_TRUE(
            queue.deliverData(relay, sn, static_cast<int32_t>(sn * 10 + 1), T0, 0, nullptr, &qos));
    }
    ASSERT_EQ(std::vector<int32_t>({10}), queue.readable());
    const std::vector<char> qos = originalWriter(WRITER_A, 1);
    const std::vector<char> data = psrq::payload(true, 11, 1);
    const MIGGeneratorSample copy = psrq::received(true, 1, data, &qos);
    /* The relay's 1 was the only number missing: 4 is the next. */
    const REDASequenceNumber lead = {0, 1}, next = {0, 4};
    int available = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    EXPECT_EQ(
        1, PRESPsReaderQueue_newData(queue.q, &available, &lost, &lostReason, &rejected,
                                     &rejectedReason, nullptr, relay, &lead, &next, 1, &copy,
                                     nullptr, nullptr, 0, -1, &T0, &T0, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, available);
    EXPECT_EQ(0, lost);
    EXPECT_EQ(0, rejected);
    EXPECT_EQ(std::vector<int32_t>({10, 21, 31}), queue.readable());
    EXPECT_EQ(0, relay->pendingCount);
    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), PRESPsReaderQueue_getSamplesHeld(queue.q));
}

TEST(PsReaderQueueVirtualWriter, BatchedCopiesAreDroppedOneByOne)
{
    PRESPsReaderQueueProperty p = listProperty();
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *writer = queue.writer(WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(RELAY);
    ASSERT_TRUE(writer != nullptr && relay != nullptr);
    /* The writer's 1..77 (the batch helper names SN 77 as every original). */
    for (int64_t sn = 1; sn <= 76; ++sn) ASSERT_TRUE(queue.deliverData(writer, sn, 1, T0));
    /* A relay batch: its own sample, then a copy of the writer's 77, then
     * its own again: the copy is one more sample of a new run (entry). */
    Batch batch(true, {{0x08, 500, nullptr, 0}, {0x0A, 77, &WRITER_A, 0}, {0x08, 501, nullptr, 0}});
    ASSERT_TRUE(queue.deliver(relay, batch.sample(1), T0));
    std::vector<int32_t> readable = queue.readable();
    ASSERT_EQ(79u, readable.size());
    EXPECT_EQ((std::vector<int32_t>{500, 77, 501}), std::vector<int32_t>(readable.end() - 3, readable.end()));
    /* Held: the readable samples and what the writers still hold. */
    const auto heldBalances = [&]() {
        return PRESPsReaderQueue_getPolledCount(queue.q) + writer->heldCount + relay->heldCount ==
               PRESPsReaderQueue_getSamplesHeld(queue.q);
    };
    EXPECT_TRUE(heldBalances());
    const int32_t relayHeld = relay->heldCount;
    /* The same batch again: every copy is already committed. */
    Batch again(true, {{0x0A, 77, &WRITER_A, 0}});
    ASSERT_TRUE(queue.deliver(relay, again.sample(REDASequenceNumber_toInt64(&relay->nextCommittalSn)), T0));
    EXPECT_EQ(0, relay->pendingCount) << "committed, not pending";
    EXPECT_EQ(79u, queue.readable().size());
    EXPECT_TRUE(heldBalances());
    EXPECT_EQ(relayHeld, relay->heldCount) << "a dropped copy is not held";
}

TEST(PsReaderQueueVirtualWriter, TheVirtualWriterLimitLosesAndRejects)
{
    AllMasks masks;
    /* Two virtual writers at most: the writer's own and the relay's. */
    PRESPsReaderQueueProperty p = listProperty(2);
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *writer = queue.writer(WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(RELAY);
    ASSERT_TRUE(writer != nullptr && relay != nullptr);
    LogCapture log;
    const std::vector<char> qos = originalWriter(WRITER_B, 1);
    queue.deliverData(relay, 1, 7, T0, 0, nullptr, &qos);
    EXPECT_EQ(1, queue.lost);
    EXPECT_EQ(PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT, queue.lostReason);
    EXPECT_EQ(1, queue.rejected);
    EXPECT_EQ(PRES_REJECTED_BY_VIRTUAL_WRITERS_LIMIT, queue.rejectedReason);
    EXPECT_TRUE(log.contains("!get virtual writer")) << log.text();
    EXPECT_TRUE(queue.readable().empty());
    EXPECT_EQ(0, PRESPsReaderQueue_getSamplesHeld(queue.q));
    /* A third matched writer cannot get its own virtual writer either. */
    int32_t reason = 0;
    PRESReaderQueueRemoteWriterReliability r = {2, {0, 0}};
    EXPECT_EQ(nullptr, PRESPsReaderQueue_getRemoteWriterQueue(queue.q, &reason, nullptr, &WRITER_B,
                                                              nullptr, nullptr, &psrq::INFINITE, 0,
                                                              0, nullptr, &r, 0, 0));
    EXPECT_EQ(2, reason);
    EXPECT_TRUE(log.contains("!assert virtual writer entry")) << log.text();
}

TEST(PsReaderQueueVirtualWriter, ASharedListOutlivesItsQueues)
{
    GroupReaders g(1);
    ASSERT_TRUE(g.made());
    EXPECT_EQ(g.shared, PRESPsReaderQueue_getVirtualWriterList(g.first));
    EXPECT_EQ(g.shared, PRESPsReaderQueue_getVirtualWriterList(g.second));
    EXPECT_EQ(2, REDAInlineList_getSize(&g.shared->durableState.virtualReaderList));
    PRESPsReaderQueueRemoteWriterQueue *a = GroupReaders::add(g.first, WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *b = GroupReaders::add(g.second, WRITER_A);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(a->virtualWriter, b->virtualWriter) << "one virtual writer for both readers";
    PRESPsReaderQueue_delete(g.first);
    g.first = nullptr;
    EXPECT_EQ(1, REDAInlineList_getSize(&g.shared->durableState.virtualReaderList));
    PRESPsReaderQueue_delete(g.second);
    g.second = nullptr;
    EXPECT_EQ(0, REDAInlineList_getSize(&g.shared->durableState.virtualReaderList));
    EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(g.shared));
}

/* A writer that writes under another writer's virtual GUID (as a durable
 * service does) numbers its samples its own way: a copy it brings of a
 * sample already delivered is dropped without taking that virtual writer
 * to its own number, so the writer's next sample is still delivered. */
TEST(PsReaderQueueVirtualWriter, ACopyUnderTheSameVirtualGuidLeavesItsVirtualWriterWhereItWas)
{
    PRESPsReaderQueueProperty p = listProperty();
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *writer = queue.writer(WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *service = GroupReaders::add(queue.q, RELAY, &WRITER_A);
    ASSERT_TRUE(writer != nullptr && service != nullptr);
    ASSERT_EQ(writer->virtualWriter, service->virtualWriter);
    ASSERT_TRUE(queue.deliverData(writer, 1, 10, T0));
    /* The service's 11 repeats the writer's 2 and waits behind its 1..10. */
    const std::vector<char> qos = originalWriter(WRITER_A, 2);
    ASSERT_TRUE(queue.deliverData(service, 11, 21, T0, 0, nullptr, &qos));
    ASSERT_TRUE(queue.deliverData(writer, 2, 20, T0));
    const REDASequenceNumber eleven = REDASequenceNumber_fromInt64(11);
    PRESPsReaderQueue_commitData(queue.q, nullptr, nullptr, nullptr, nullptr, service, &eleven, -1,
                                 &T0, &T0, nullptr, nullptr);
    EXPECT_EQ(2, REDASequenceNumber_toInt64(&writer->virtualWriter->durable.lastCommittedSn));
    ASSERT_TRUE(queue.deliverData(writer, 3, 30, T0));
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), queue.readable());
}

/* Two readers of a group share a list whose copies wait in virtual writer
 * queues, and both match a relay: the relay's record in a virtual writer
 * is linked to the queue that made it only. The relay's removal from the
 * other reader gives that reader's waiting copies back all the same, so no
 * copy is left naming the freed remote writer queue. */
TEST(PsReaderQueueVirtualWriter, ARelayLeavingOneOfTwoReadersGivesBackItsCopies)
{
    PRESReaderQueueVirtualWriterListProperty lp;
    PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
    lp.availability.maxDataAvailabilityWaitingTime = psrq::INFINITE;
    GroupReaders g(2, &lp);
    ASSERT_TRUE(g.made());
    PRESPsReaderQueueRemoteWriterQueue *writer = GroupReaders::add(g.first, WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *relay1 = GroupReaders::add(g.first, RELAY);
    PRESPsReaderQueueRemoteWriterQueue *relay2 = GroupReaders::add(g.second, RELAY);
    ASSERT_TRUE(writer != nullptr && relay1 != nullptr && relay2 != nullptr);
    /* Both relays copy the writer's 2 before its 1: the second reader's
     * copy comes first and makes the relay's record in that virtual writer. */
    const std::vector<char> qos = originalWriter(WRITER_A, 2);
    EXPECT_EQ(0, deliverThrough(g.second, relay2, 1, 22, &qos));
    EXPECT_EQ(0, deliverThrough(g.first, relay1, 1, 21, &qos));
    ASSERT_EQ(1, relay1->virtualQueueCount);
    ASSERT_EQ(1, PRESPsReaderQueue_getSamplesHeld(g.first));
    PRESPsReaderQueue_returnRemoteWriterQueue(g.first, relay1, nullptr, nullptr, &T0, &T0);
    EXPECT_EQ(0, PRESPsReaderQueue_getSamplesHeld(g.first)) << "the copy went back";
    PRESReaderQueueVirtualSample *vs =
        PRESReaderQueueVirtualWriter_getFirstVirtualSample(writer->virtualWriter);
    ASSERT_NE(nullptr, vs);
    EXPECT_EQ(1, vs->physicalSampleCount) << "the second reader's copy waits on";
    /* The writer's 1 closes the gap: the copy left goes to its reader. */
    EXPECT_EQ(1, deliverThrough(g.first, writer, 1, 11, nullptr));
    EXPECT_EQ(std::vector<int32_t>{11}, readableOf(g.first));
    EXPECT_EQ(std::vector<int32_t>{22}, readableOf(g.second));
    EXPECT_EQ(0, relay2->virtualQueueCount);
}

/* A writer whose virtual writer is purged with it leaves that virtual
 * writer to the remote writer queues that still feed it: another writer of
 * the reader under the same virtual GUID, or the same writer matched by the
 * other reader of the shared list. Their samples go on through it, and what
 * it committed stays committed; the last of them to go purges it. */
TEST(PsReaderQueueVirtualWriter, APurgedVirtualWriterStaysWhileAnotherWriterQueueFeedsIt)
{
    struct Case {
        const char *name;
        bool sameReader;
    };
    const Case cases[] = {
        {"another writer of the reader", true},
        {"the writer matched by the other reader", false},
    };
    for (const Case &c : cases) {
        GroupReaders g(1);
        ASSERT_TRUE(g.made()) << c.name;
        PRESPsReaderQueue *other = c.sameReader ? g.first : g.second;
        PRESPsReaderQueueRemoteWriterQueue *purged =
            GroupReaders::add(g.first, WRITER_A, nullptr, 1);
        PRESPsReaderQueueRemoteWriterQueue *survivor =
            c.sameReader ? GroupReaders::add(other, WRITER_B, &WRITER_A, 1)
                         : GroupReaders::add(other, WRITER_A, nullptr, 1);
        ASSERT_TRUE(purged != nullptr && survivor != nullptr) << c.name;
        ASSERT_EQ(purged->virtualWriter, survivor->virtualWriter) << c.name;
        PRESPsReaderQueue_returnRemoteWriterQueue(g.first, purged, nullptr, nullptr, &T0, &T0);
        EXPECT_EQ(survivor->virtualWriter,
                  PRESReaderQueueVirtualWriterList_findVirtualWriter(g.shared, &WRITER_A))
            << c.name;
        EXPECT_EQ(1, deliverThrough(other, survivor, 1, 7, nullptr)) << c.name;
        EXPECT_EQ(0, deliverThrough(other, survivor, 1, 8, nullptr)) << c.name << ": a repeat";
        EXPECT_EQ(std::vector<int32_t>{7}, readableOf(other)) << c.name;
        ASSERT_NE(nullptr, survivor->virtualWriter) << c.name;
        EXPECT_EQ(1, REDASequenceNumber_toInt64(&survivor->virtualWriter->durable.lastCommittedSn))
            << c.name;
        PRESPsReaderQueue_returnRemoteWriterQueue(other, survivor, nullptr, nullptr, &T0, &T0);
        EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(g.shared, &WRITER_A))
            << c.name << ": purged with the last";
    }
}

/* Two readers of a group share a list whose virtual writers keep one
 * physical-writer record per writer: the first remote writer queue of a
 * writer links it, so the walk over a writer's records goes over its own
 * list when it has linked any, and otherwise over the list's virtual
 * writers, taking the record each keeps for the writer. */
TEST(PsReaderQueueVirtualWriter, TheWalkOverAWritersRecordsFallsBackOnTheSharedList)
{
    GroupReaders g(2);
    ASSERT_TRUE(g.made());
    const auto walk = [](PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *w) {
        std::vector<PRESReaderQueuePhysicalWriter *> records;
        for (PRESReaderQueuePhysicalWriter *pw = PRESPsReaderQueue_getFirstVirtualPhysicalWriter(q, w);
             pw != nullptr; pw = PRESPsReaderQueue_getNextVirtualPhysicalWriter(q, w)) {
            records.push_back(pw);
        }
        return records;
    };
    /* Virtual writers A and B, each with its writer's record; B has none
     * for WRITER_A. */
    PRESPsReaderQueueRemoteWriterQueue *a1 = GroupReaders::add(g.first, WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *b1 = GroupReaders::add(g.first, WRITER_B);
    PRESPsReaderQueueRemoteWriterQueue *a2 = GroupReaders::add(g.second, WRITER_A);
    ASSERT_TRUE(a1 != nullptr && b1 != nullptr && a2 != nullptr);
    ASSERT_EQ(a1->virtualWriter, a2->virtualWriter);
    PRESReaderQueuePhysicalWriter *record =
        PRESReaderQueueVirtualWriter_findPhysicalWriter(a1->virtualWriter, &WRITER_A);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(b1->virtualWriter, &WRITER_A));
    EXPECT_EQ(1, REDAInlineList_getSize(&a1->physicalWriterList));
    EXPECT_EQ(0, REDAInlineList_getSize(&a2->physicalWriterList)) << "linked by the first queue";

    EXPECT_EQ(std::vector<PRESReaderQueuePhysicalWriter *>{record}, walk(g.first, a1));
    EXPECT_EQ(std::vector<PRESReaderQueuePhysicalWriter *>{record}, walk(g.second, a2));
    EXPECT_EQ(nullptr, PRESPsReaderQueue_getNextVirtualPhysicalWriter(g.second, a2)) << "stays at the end";
    EXPECT_EQ(1u, walk(g.first, b1).size());
}

TEST(PsReaderQueueVirtualWriter, CopiesBeyondTheRemoteWritersPerSampleAreLost)
{
    AllMasks masks;
    WaitingQueue wq(1);
    ASSERT_NE(nullptr, wq.q);
    EXPECT_EQ(0, wq.deliver(wq.relay, 1, 2, 21));
    LogCapture log;
    wq.deliver(wq.relay2, 1, 2, 22);
    EXPECT_EQ(1, wq.lost);
    EXPECT_EQ(PRES_LOST_BY_REMOTE_WRITERS_PER_SAMPLE_LIMIT, wq.lostReason);
    EXPECT_EQ(1, wq.rejected);
    EXPECT_EQ(PRES_REJECTED_BY_REMOTE_WRITERS_PER_SAMPLE_LIMIT, wq.rejectedReason);
    EXPECT_TRUE(log.contains("!add physical sample")) << log.text();
    EXPECT_TRUE(wq.heldBalances());
    /* The refused relay became a physical writer of the virtual writer all
     * the same: its removal takes that record with it, so none is left
     * naming the freed remote writer queue. */
    PRESReaderQueueVirtualWriter *w = wq.writer->virtualWriter;
    ASSERT_NE(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(w, &WRITER_B));
    PRESPsReaderQueue_returnRemoteWriterQueue(wq.q, wq.relay2, nullptr, nullptr, &T0, &T0);
    wq.relay2 = wq.add(WRITER_B);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(w, &WRITER_B));
    EXPECT_EQ(1, REDAInlineList_getSize(&wq.relay2->physicalWriterList))
        << "the new queue keeps only its own virtual writer's record";
}

/* Copies waiting in virtual samples count against their writer's limit: a
 * relay at its limit has its next copy refused (rejected, reason 6), and
 * once its copies are committed it is taken again. */
TEST(PsReaderQueueVirtualWriter, WaitingCopiesCountAgainstTheirWritersLimit)
{
    AllMasks masks;
    WaitingQueue wq(5, WRITER_A, 1);
    ASSERT_NE(nullptr, wq.q);
    EXPECT_EQ(0, wq.deliver(wq.relay, 1, 2, 21));
    ASSERT_EQ(1, wq.relay->virtualQueueCount);
    EXPECT_EQ(0, wq.deliver(wq.relay, 2, 3, 31));
    EXPECT_EQ(1, wq.rejected);
    EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT, wq.rejectedReason);
    EXPECT_EQ(0, wq.lost);
    EXPECT_EQ(1, wq.relay->virtualQueueCount);
    EXPECT_EQ(0, wq.relay->pendingCount);
    EXPECT_EQ(1, PRESPsReaderQueue_getSamplesInUse(wq.q));
    EXPECT_TRUE(wq.heldBalances());
    /* The writer's own 1 closes the gap: 1 and the relay's 2 are readable. */
    EXPECT_EQ(1, wq.deliver(wq.writer, 1, 1, 11));
    EXPECT_EQ(std::vector<int32_t>({11, 21}), wq.readable());
    EXPECT_EQ(0, wq.relay->virtualQueueCount);
    EXPECT_TRUE(wq.heldBalances());
}

TEST(PsReaderQueueVirtualWriter, AcknowledgmentKindsMakeIntervalListsAndAnUnknownOneIsRefused)
{
    AllMasks masks;
    struct Case {
        int32_t listKind, acknowledgmentKind;
        bool writerMade;
    };
    const Case cases[] = {{1, 1, true}, {2, 2, true}, {0, 3, true}, {1, 7, false}};
    PRESTypePlugin plugin = psrq::makePlugin();
    for (const Case &c : cases) {
        PRESPsReaderQueueProperty p = listProperty();
        p.virtualWriterListKind = c.listKind;
        p.acknowledgmentKind = c.acknowledgmentKind;
        LogCapture log;
        PRESPsReaderQueue *q = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
        ASSERT_NE(nullptr, q) << c.acknowledgmentKind;
        ASSERT_NE(nullptr, PRESPsReaderQueue_getVirtualWriterList(q)) << c.acknowledgmentKind;
        const MIGRtpsGuid writer = {7, 7, 7, 0x102};
        const PRESReaderQueueRemoteWriterReliability reliable = {2, {0, 0}};
        PRESPsReaderQueueRemoteWriterQueue *rwq = PRESPsReaderQueue_getRemoteWriterQueue(
            q, nullptr, nullptr, &writer, nullptr, nullptr, nullptr, 0, 0, nullptr, &reliable, 0, 0);
        EXPECT_EQ(c.writerMade, rwq != nullptr) << c.acknowledgmentKind;
        if (rwq != nullptr) {
            PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_findVirtualWriter(
                PRESPsReaderQueue_getVirtualWriterList(q), &writer);
            ASSERT_NE(nullptr, w);
            EXPECT_EQ(1, w->intervalListsReady);
            EXPECT_EQ(c.acknowledgmentKind == 2 ? 1 : 0, w->appAckIntervals._ordered);
            /* Its physical writer's entry waits for a first acknowledgment. */
            PRESReaderQueuePhysicalWriter *pw = PRESReaderQueueVirtualWriter_findPhysicalWriter(w, &writer);
            ASSERT_NE(nullptr, pw);
            EXPECT_EQ(1, pw->appAckEntryUsed);
            EXPECT_EQ(nullptr, pw->appAckEntry.node.inlineList);
        } else {
            EXPECT_TRUE(log.contains("!init incorrect acknowledgment kind")) << log.text();
        }
        PRESPsReaderQueue_delete(q);
    }
    EXPECT_EQ(0, psrq::outstandingSamples());
}

TEST(PsReaderQueueVirtualWriter, CreationFailureSweepLeavesNothing)
{
    PRESTypePlugin plugin = psrq::makePlugin();
    PRESPsReaderQueueProperty p = listProperty();
    p.availability.maxEndpointAvailabilityWaitingTime = {1, 0};
    for (jixtest::AllocationFailureSweep sweep("PRESPsReaderQueue_new with a virtual writer list");
         sweep.next();) {
        LogCapture log;
        sweep.arm();
        PRESPsReaderQueue *q = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
        const bool complete = sweep.disarm();
        EXPECT_EQ(complete, q != nullptr) << "step " << sweep.step();
        if (q != nullptr) {
            EXPECT_NE(nullptr, PRESPsReaderQueue_getVirtualReader(q));
        }
        PRESPsReaderQueue_delete(q);
        EXPECT_EQ(psrq::outstandingSamples(), 0) << "step " << sweep.step();
    }
}

}  // namespace
