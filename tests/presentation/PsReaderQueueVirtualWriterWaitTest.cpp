/* The keyless reader queue's copies waiting in virtual writer queues:
 * committed once, last first or in virtual order, at their virtual sn; a
 * failure sweep of a copy waiting for its virtual sample's turn; autopurged
 * virtual writers and writer information; a keyed reader's copy in a
 * shared list committed by the keyless commit (and retried by its queue
 * when refused); a generated virtual heartbeat; and a relay's own sample
 * passed while it waits. */
#include "PsReaderQueueVirtualWriterFixture.h"

namespace {

TEST(PsReaderQueueVirtualWriter, CopiesWaitAndAreCommittedOnceLastFirst)
{
    WaitingQueue wq;
    ASSERT_NE(nullptr, wq.q);
    PRESReaderQueueVirtualWriterList *list = PRESPsReaderQueue_getVirtualWriterList(wq.q);
    PRESReaderQueueVirtualWriter *w = wq.writer->virtualWriter;
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(1, static_cast<int>(w->physicalWriters.nodeCount)) << "the writer itself";
    /* Two relays copy virtual sample 2 before the writer's 1 arrived: one
     * virtual sample with two copies, waiting behind the gap. */
    EXPECT_EQ(0, wq.deliver(wq.relay, 1, 2, 21));
    EXPECT_EQ(0, wq.deliver(wq.relay2, 1, 2, 22));
    PRESReaderQueueVirtualSample *vs = PRESReaderQueueVirtualWriter_getFirstVirtualSample(w);
    ASSERT_NE(nullptr, vs);
    EXPECT_EQ(2, vs->physicalSampleCount);
    EXPECT_EQ(std::vector<std::string>{"sample 2"}, wq.timers.asked) << "one timer per virtual sample";
    EXPECT_TRUE(wq.readable().empty());
    EXPECT_EQ(1, wq.relay->virtualQueueCount);
    EXPECT_TRUE(wq.heldBalances());

    /* The data availability timeout, as the service handles it: the first
     * waiting sample becomes committable and the virtual writer commits
     * without a calling queue. The last copy is accepted, the other is a
     * duplicate. */
    PRESReaderQueueVirtualSample *first =
        PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(list);
    ASSERT_EQ(vs, first);
    first->committableNow = 1;
    PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(list, first);
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    PRESPsReaderQueue_commitVirtualWriter(nullptr, &lost, &lostReason, &rejected, &rejectedReason, w,
                                          &T0, &T0, nullptr, nullptr);
    EXPECT_EQ(std::vector<int32_t>{22}, wq.readable());
    EXPECT_EQ(2, REDASequenceNumber_toInt64(&w->durable.lastCommittedSn));
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_getFirstVirtualSample(w));
    EXPECT_EQ(0, wq.relay->virtualQueueCount);
    EXPECT_EQ(0, wq.relay2->virtualQueueCount);
    EXPECT_TRUE(wq.heldBalances());
    /* Its outcome reached the queue through the virtual writer's committal
     * info list. */
    ASSERT_EQ(1, REDAInlineList_getSize(&w->committalInfoList));
    EXPECT_EQ(1, PRESPsReaderQueue_getCommittalInfo(wq.q)->dataAvailable);

    /* The writer's own 1 and 2 come late: 1 was given up by the timeout
     * and 2 is a copy; both are dropped. Its 3 continues. */
    wq.deliver(wq.writer, 1, 1, 11);
    wq.deliver(wq.writer, 2, 2, 12);
    EXPECT_EQ(1, wq.deliver(wq.writer, 3, 3, 13));
    EXPECT_EQ((std::vector<int32_t>{22, 13}), wq.readable());
    EXPECT_TRUE(wq.heldBalances());
}

/* A relay's copy of the writer's 2 arriving before the writer's 1, the
 * queue's and the list's pools empty so every buffer grows one: every
 * failed run leaves the held counts balanced and no copy waiting (the copy
 * dropped), and the writer's 1 and a second relay's copy of 2 are then
 * delivered in order; the complete run leaves the copy waiting and has it
 * committed after 1. */
TEST(PsReaderQueueVirtualWriter, WaitingCopyFailureSweepLeavesTheCountsBalanced)
{
    AllMasks masks;
    for (jixtest::AllocationFailureSweep sweep("waiting copy"); sweep.next();) {
        const std::string where = "step " + std::to_string(sweep.step());
        WaitingQueue wq;
        ASSERT_NE(nullptr, wq.q) << where;
        PRESReaderQueueVirtualWriter *w = wq.writer->virtualWriter;
        ASSERT_NE(nullptr, w);
        PRESReaderQueueVirtualWriterList *list = PRESPsReaderQueue_getVirtualWriterList(wq.q);
        std::vector<std::pair<REDAFastBufferPool *, void *>> drained;
        for (REDAFastBufferPool *pool : {wq.q->entryPool, wq.q->samplePool, list->virtualSamplePool,
                                         list->physicalSampleArrayPool, list->physicalWriterPool}) {
            while (void *b = REDAFastBufferPool_getBufferNoMalloc(pool))
                drained.emplace_back(pool, b);
        }
        LogCapture log;
        sweep.arm();
        wq.deliver(wq.relay, 1, 2, 21);
        const bool complete = sweep.disarm();
        for (auto &b : drained) REDAFastBufferPool_returnBuffer(b.first, b.second);
        EXPECT_TRUE(wq.heldBalances()) << where;
        EXPECT_TRUE(wq.readable().empty()) << where;
        if (complete) {
            EXPECT_EQ(1, wq.relay->virtualQueueCount) << where;
            ASSERT_NE(nullptr, PRESReaderQueueVirtualWriter_getFirstVirtualSample(w)) << where;
        } else {
            EXPECT_FALSE(log.lines().empty()) << where << ": logged";
            EXPECT_EQ(0, wq.relay->virtualQueueCount) << where;
            EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_getFirstVirtualSample(w)) << where;
            EXPECT_EQ(0, PRESPsReaderQueue_getSamplesHeld(wq.q)) << where;
        }
        EXPECT_EQ(1, wq.deliver(wq.writer, 1, 1, 11)) << where;
        wq.deliver(wq.relay2, 1, 2, 22);
        EXPECT_EQ((std::vector<int32_t>{11, complete ? 21 : 22}), wq.readable()) << where;
        EXPECT_EQ(0, wq.relay->virtualQueueCount) << where;
        EXPECT_EQ(0, wq.relay2->virtualQueueCount) << where;
        EXPECT_TRUE(wq.heldBalances()) << where;
    }
}

/* A writer under the writer's virtual GUID (a durable service) waits with
 * its copy at the copy's virtual SN, not at its own SN: its 5, a copy of
 * the writer's 2, follows the writer's 1 at once, and the writer's own 2
 * is then a duplicate. */
TEST(PsReaderQueueVirtualWriter, ACopyUnderTheSameVirtualGuidWaitsAtItsVirtualSn)
{
    WaitingQueue wq;
    ASSERT_NE(nullptr, wq.q);
    PRESPsReaderQueueRemoteWriterQueue *service = GroupReaders::add(wq.q, RELAY_2, &WRITER_A);
    ASSERT_NE(nullptr, service);
    ASSERT_EQ(wq.writer->virtualWriter, service->virtualWriter);
    EXPECT_EQ(1, wq.deliver(wq.writer, 1, 1, 11));
    EXPECT_EQ(0, wq.deliver(service, 5, 2, 25)) << "behind the service's 1..4";
    const REDASequenceNumber five = REDASequenceNumber_fromInt64(5);
    PRESPsReaderQueue_commitData(wq.q, nullptr, nullptr, nullptr, nullptr, service, &five, -1, &T0,
                                 &T0, nullptr, nullptr);
    EXPECT_EQ((std::vector<int32_t>{11, 25}), wq.readable());
    EXPECT_TRUE(wq.timers.asked.empty()) << "nothing waits";
    wq.deliver(wq.writer, 2, 2, 12);
    EXPECT_EQ(1, wq.deliver(wq.writer, 3, 3, 13));
    EXPECT_EQ((std::vector<int32_t>{11, 25, 13}), wq.readable());
    EXPECT_EQ(0, service->virtualQueueCount);
}

TEST(PsReaderQueueVirtualWriter, CopiesWithoutAGapCommitAtOnceInVirtualOrder)
{
    WaitingQueue wq;
    ASSERT_NE(nullptr, wq.q);
    /* The relay runs ahead: its 2 waits for 1, which the writer brings; then
     * 2 follows at once, and the writer's own 2 is a duplicate. */
    EXPECT_EQ(0, wq.deliver(wq.relay, 1, 2, 21));
    EXPECT_EQ(1, wq.deliver(wq.writer, 1, 1, 11));
    EXPECT_EQ((std::vector<int32_t>{11, 21}), wq.readable());
    wq.deliver(wq.writer, 2, 2, 12);
    EXPECT_EQ((std::vector<int32_t>{11, 21}), wq.readable());
    EXPECT_TRUE(wq.heldBalances());
    /* A writer removed while its copy waits gives the copy back. */
    EXPECT_EQ(0, wq.deliver(wq.relay2, 1, 5, 52));
    EXPECT_EQ(1, wq.relay2->virtualQueueCount);
    PRESPsReaderQueue_returnRemoteWriterQueue(wq.q, wq.relay2, nullptr, nullptr, &T0, &T0);
    wq.relay2 = wq.add(WRITER_B);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_getFirstVirtualSample(wq.writer->virtualWriter));
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(
                           PRESPsReaderQueue_getVirtualWriterList(wq.q)));
    EXPECT_TRUE(wq.heldBalances());
}

TEST(PsReaderQueueVirtualWriter, AnAutopurgedVirtualWriterGivesBackEveryCopy)
{
    WaitingQueue wq;
    ASSERT_NE(nullptr, wq.q);
    PRESReaderQueueVirtualWriterList *list = PRESPsReaderQueue_getVirtualWriterList(wq.q);
    /* The writer again, its virtual writer purged with it. */
    PRESPsReaderQueue_returnRemoteWriterQueue(wq.q, wq.writer, nullptr, nullptr, &T0, &T0);
    wq.writer = wq.add(WRITER_A, 1);
    ASSERT_NE(nullptr, wq.writer);
    /* Copies of the writer's 2 and 3 wait through both relays. */
    EXPECT_EQ(0, wq.deliver(wq.relay, 1, 2, 21));
    EXPECT_EQ(0, wq.deliver(wq.relay2, 1, 3, 32));
    EXPECT_EQ(3, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(list));
    PRESPsReaderQueue_returnRemoteWriterQueue(wq.q, wq.writer, nullptr, nullptr, &T0, &T0);
    wq.writer = wq.add(WRITER_A);
    const MIGRtpsGuid writerGuid = WRITER_A;
    EXPECT_NE(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &writerGuid))
        << "made again for the new writer";
    EXPECT_EQ(0, wq.relay->virtualQueueCount);
    EXPECT_EQ(0, wq.relay2->virtualQueueCount);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(list));
    /* The relays' records for the purged virtual writer are gone from their
     * lists: each keeps only its own. */
    EXPECT_EQ(1, REDAInlineList_getSize(&wq.relay->physicalWriterList));
    EXPECT_EQ(1, REDAInlineList_getSize(&wq.relay2->physicalWriterList));
    EXPECT_TRUE(wq.heldBalances());
    EXPECT_TRUE(wq.readable().empty());
}

TEST(PsReaderQueueVirtualWriter, WriterInformationLetsAWaitingCopyThrough)
{
    AllMasks masks;
    WaitingQueue wq;
    ASSERT_NE(nullptr, wq.q);
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    int newPhysical = -1;
    /* The relay's copy of 2 waits: the writer may still send 1. */
    EXPECT_EQ(0, wq.deliver(wq.relay, 1, 2, 21));
    /* The relay reports it holds the writer's 2 and relays WRITER_B too. */
    WriterInfos fromRelay{{RELAY, {{WRITER_A, {2, 2}}, {WRITER_B, {1, 4}}}}};
    EXPECT_EQ(0, PRESPsReaderQueue_newWriterInfo(wq.q, &lost, &lostReason, &rejected, &rejectedReason,
                                                 &newPhysical, wq.relay, &T0, &T0, nullptr, nullptr,
                                                 &fromRelay.list, nullptr));
    EXPECT_EQ(1, newPhysical) << "the relay now feeds WRITER_B's virtual writer";
    EXPECT_TRUE(wq.readable().empty()) << "the writer itself has not said 1 is gone";
    /* The writer reports 1 is no longer available: nothing can fill the gap. */
    WriterInfos fromWriter{{WRITER_A, {{WRITER_A, {2, 2}}}}};
    EXPECT_EQ(1, PRESPsReaderQueue_newWriterInfo(wq.q, &lost, &lostReason, &rejected, &rejectedReason,
                                                 &newPhysical, wq.writer, &T0, &T0, nullptr, nullptr,
                                                 &fromWriter.list, nullptr));
    EXPECT_EQ(0, newPhysical);
    EXPECT_EQ(std::vector<int32_t>{21}, wq.readable());
    EXPECT_TRUE(wq.heldBalances());
    /* A report that does not name the writer changes nothing. */
    LogCapture log;
    EXPECT_EQ(0, PRESPsReaderQueue_newWriterInfo(wq.q, &lost, &lostReason, &rejected, &rejectedReason,
                                                 &newPhysical, wq.relay2, &T0, &T0, nullptr, nullptr,
                                                 &fromWriter.list, nullptr));
    EXPECT_TRUE(log.contains("!get writer info")) << log.text();
}

/* A keyed queue sharing wq's virtual writer list that commits the copies
 * it receives on arrival; full: one sample per instance. Returns: the
 * queue (the caller deletes it), or NULL. */
PRESCstReaderCollator *newKeyedCopyQueue(WaitingQueue &wq, PRESTypePlugin *plugin, bool full)
{
    PRESCstReaderCollatorProperty kp;
    PRESCstReaderCollatorProperty_setDefault(&kp);
    kp.virtualWriterMode = 2;
    kp.reliabilityKind = 2;
    kp.durabilityKind = 2;
    kp.delegateReliability = 1; /* commits on arrival */
    kp.historyKind = 1;
    if (full) kp.maxSamplesPerInstance = 1;
    return PRESCstReaderCollator_new(&kp, nullptr, nullptr, plugin, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, PRESPsReaderQueue_getVirtualWriterList(wq.q),
                                     nullptr, nullptr);
}

/* A list shared with a keyed reader: the keyed reader's copy of WRITER_A's
 * virtual sample 2 (relayed to it by KEYED_RELAY) waits behind the gap; the
 * keyless reader's 1 closes it, and the keyless commit commits the keyed
 * copy into its own queue, whose outcome joins the keyless queue's
 * committal info list. A keyed queue without room (one sample per
 * instance, key 1 held) refuses it: the copy stays in its virtual sample
 * and the keyed queue's retry commits it once key 1 is taken. */
TEST(PsReaderQueueVirtualWriter, AKeyedCopyIsCommittedIntoItsQueueByTheKeylessCommit)
{
    const MIGRtpsGuid KEYED_RELAY = {0x05050505, 2, 3, 0x102};
    const MIGRtpsGuid KEYED_OTHER = {0x05050505, 2, 3, 0x202};
    for (int full = 0; full < 2; ++full) {
        SCOPED_TRACE(full ? "the keyed queue is full" : "the keyed queue has room");
        AllMasks masks;
        WaitingQueue wq;
        ASSERT_NE(nullptr, wq.q);
        jixtest::KeyedTestType::reset();
        PRESTypePlugin plugin = jixtest::KeyedTestType::plugin();
        PRESCstReaderCollator *keyed = newKeyedCopyQueue(wq, &plugin, full != 0);
        ASSERT_NE(nullptr, keyed);
        PRESCstReaderCollatorRemoteWriterQueue *relay = jixtest::remoteWriterOf(keyed, KEYED_RELAY, 2);
        PRESCstReaderCollatorRemoteWriterQueue *other = jixtest::remoteWriterOf(keyed, KEYED_OTHER, 2);
        ASSERT_TRUE(relay != nullptr && other != nullptr);
        if (full) {
            ASSERT_EQ(1, jixtest::receiveAt10(keyed, other, jixtest::dataOf(false, 1, 1).get()).available);
        }
        EXPECT_EQ(0, jixtest::receiveAt10(keyed, relay, jixtest::relayedOf(false, 1, 1, WRITER_A, 2).get())
                         .available);
        PRESReaderQueueVirtualWriter *v = wq.writer->virtualWriter;
        PRESReaderQueueVirtualSample *vs = PRESReaderQueueVirtualWriter_getFirstVirtualSample(v);
        ASSERT_NE(nullptr, vs);
        EXPECT_EQ(PRES_READER_QUEUE_KIND_KEYED, vs->keyedQueue);
        const int32_t keyedBefore = keyed->polledCount;

        LogCapture log;
        EXPECT_EQ(1, wq.deliver(wq.writer, 1, 1, 11));
        EXPECT_EQ(std::vector<int32_t>{11}, wq.readable());
        EXPECT_FALSE(log.contains("commit keyed virtual sample")) << log.text();
        PRESReaderQueueComittalInfo *keyedInfo = PRESCstReaderCollator_getCommittalInfo(keyed);
        if (!full) {
            EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_getFirstVirtualSample(v));
            ASSERT_EQ(keyedBefore + 1, keyed->polledCount);
            EXPECT_EQ(2u, keyed->polledTail->firstSample.virtualSn.low);
            EXPECT_EQ(0, relay->virtualQueuedCount);
            EXPECT_EQ(0, relay->reservedSampleCount);
            EXPECT_EQ(PRESPsReaderQueue_getCommittalInfoList(wq.q), keyedInfo->node.inlineList);
            EXPECT_EQ(1, keyedInfo->dataAvailable);
        } else {
            EXPECT_TRUE(log.contains("to polled")) << log.text();
            EXPECT_EQ(vs, PRESReaderQueueVirtualWriter_getFirstVirtualSample(v)) << "the copy stays";
            EXPECT_EQ(1, vs->physicalSampleCount);
            EXPECT_EQ(keyedBefore, keyed->polledCount);
            EXPECT_EQ(1, relay->virtualQueuedCount);
            EXPECT_EQ(PRESPsReaderQueue_getCommittalInfoList(wq.q), keyedInfo->node.inlineList);
            EXPECT_EQ(1, keyedInfo->rejectedCount);
            EXPECT_EQ(1, REDAInlineList_getSize(&keyed->virtualWriterQueues));
            /* Room again: the keyed queue's retry commits it. */
            EXPECT_EQ(1, jixtest::takeInstanceSamples(keyed, jixtest::expectedHash(1)));
            int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            PRESCstReaderCollatorKeyHash key{};
            const JIXNtpTime now = {12, 0};
            EXPECT_EQ(1, PRESCstReaderCollator_retryCommittal(keyed, &lost, &lostReason, &rejected,
                                                              &rejectedReason, &key, &now, &now,
                                                              nullptr, nullptr, nullptr));
            EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_getFirstVirtualSample(v));
            ASSERT_EQ(1, keyed->polledCount);
            EXPECT_EQ(2u, keyed->polledHead->firstSample.virtualSn.low);
            EXPECT_EQ(0, REDAInlineList_getSize(&keyed->virtualWriterQueues));
        }
        EXPECT_EQ(2, REDASequenceNumber_toInt64(&v->durable.lastCommittedSn));
        jixtest::expectRecount(keyed);
        EXPECT_TRUE(wq.heldBalances());
        PRESCstReaderCollator_delete(keyed);
        jixtest::KeyedTestType::reset();
    }
}

/* An info noted on one committal list keeps what it noted there when a
 * committal through another list notes it again before the first list is
 * walked (a listener may commit while the service walks a list): the
 * keyed queue's copy committed through the keyless queue's list, then a
 * later copy refused through the virtual writer's own list, leave the
 * info on the second list with the sample made available and the
 * refusal both. */
TEST(PsReaderQueueVirtualWriter, AnInfoNotedOnTwoCommittalListsKeepsWhatEachNoted)
{
    const MIGRtpsGuid KEYED_RELAY = {0x05050505, 2, 3, 0x102};
    AllMasks masks;
    WaitingQueue wq;
    ASSERT_NE(nullptr, wq.q);
    jixtest::KeyedTestType::reset();
    PRESTypePlugin plugin = jixtest::KeyedTestType::plugin();
    PRESCstReaderCollator *keyed = newKeyedCopyQueue(wq, &plugin, true);
    ASSERT_NE(nullptr, keyed);
    PRESCstReaderCollatorRemoteWriterQueue *relay = jixtest::remoteWriterOf(keyed, KEYED_RELAY, 2);
    ASSERT_NE(nullptr, relay);
    EXPECT_EQ(0,
              jixtest::receiveAt10(keyed, relay, jixtest::relayedOf(false, 1, 1, WRITER_A, 2).get())
                  .available);
    PRESReaderQueueVirtualWriter *v = wq.writer->virtualWriter;
    EXPECT_EQ(1, wq.deliver(wq.writer, 1, 1, 11));
    PRESReaderQueueComittalInfo *keyedInfo = PRESCstReaderCollator_getCommittalInfo(keyed);
    ASSERT_EQ(PRESPsReaderQueue_getCommittalInfoList(wq.q), keyedInfo->node.inlineList);
    ASSERT_EQ(1, keyedInfo->dataAvailable) << "committed through the keyless queue's list";
    ASSERT_EQ(1, keyed->polledCount);
    /* A later copy of the same instance waits behind virtual sample 3, and
     * is then committed by the virtual writer alone: the instance is full. */
    EXPECT_EQ(0,
              jixtest::receiveAt10(keyed, relay, jixtest::relayedOf(false, 1, 2, WRITER_A, 4).get())
                  .available);
    PRESReaderQueueVirtualSample *vs = PRESReaderQueueVirtualWriter_getFirstVirtualSample(v);
    ASSERT_NE(nullptr, vs);
    vs->committableNow = 1;
    {
        LogCapture quiet;
        int stopped = 0;
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESCstReaderCollatorKeyHash key{};
        const JIXNtpTime now = {12, 0};
        PRESCstReaderCollator_commitVirtualWriter(nullptr, v, &stopped, &lost, &lostReason,
                                                  &rejected, &rejectedReason, &key, &now, &now,
                                                  nullptr, nullptr);
        EXPECT_EQ(1, stopped) << "the copy refused";
    }
    EXPECT_EQ(&v->committalInfoList, keyedInfo->node.inlineList) << "moved to the second list";
    EXPECT_EQ(0, REDAInlineList_getSize(PRESPsReaderQueue_getCommittalInfoList(wq.q)));
    EXPECT_EQ(1, keyedInfo->rejectedCount) << "the refusal";
    EXPECT_EQ(1, keyedInfo->dataAvailable) << "the sample the first committal made available";
    if (keyedInfo->node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(keyedInfo->node.inlineList, &keyedInfo->node);
    }
    PRESCstReaderCollator_delete(keyed);
    jixtest::KeyedTestType::reset();
}

/* Index order of the keyless queue below: every sample the same. */
int sameOrder(const PRESLoanedSampleInfo *, const PRESLoanedSampleInfo *) { return 0; }

/* The keyless twin: the second reader of a shared list has its copy of the
 * writer's 2 committed by the first reader's commit, noted on the first
 * reader's committal list as data available; a later copy of the writer's
 * 4, committed by the virtual writer alone, is noted on the virtual
 * writer's own list. Swept over that committal's allocations: where the
 * index refuses the copy (counted lost), the info moves to the second list
 * and still reports the sample the first committal made available. */
TEST(PsReaderQueueVirtualWriter, AKeylessInfoNotedOnTwoCommittalListsKeepsWhatEachNoted)
{
    PRESReaderQueueVirtualWriterListProperty lp;
    PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
    lp.availability.maxDataAvailabilityWaitingTime = psrq::INFINITE;
    int sawLoss = 0;
    for (jixtest::AllocationFailureSweep sweep("second committal"); sweep.next();) {
        const std::string where = "step " + std::to_string(sweep.step());
        GroupReaders g(PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY, &lp);
        ASSERT_TRUE(g.made()) << where;
        PRESPsReaderQueueRemoteWriterQueue *writer = GroupReaders::add(g.first, WRITER_A);
        PRESPsReaderQueueRemoteWriterQueue *relay = GroupReaders::add(g.second, RELAY);
        ASSERT_TRUE(writer != nullptr && relay != nullptr) << where;
        const std::vector<char> qos2 = originalWriter(WRITER_A, 2);
        EXPECT_EQ(0, deliverThrough(g.second, relay, 1, 22, &qos2)) << where;
        EXPECT_EQ(1, deliverThrough(g.first, writer, 1, 11, nullptr)) << where;
        PRESReaderQueueComittalInfo *info = PRESPsReaderQueue_getCommittalInfo(g.second);
        ASSERT_EQ(PRESPsReaderQueue_getCommittalInfoList(g.first), info->node.inlineList) << where;
        ASSERT_EQ(1, info->dataAvailable) << where << ": committed through the first's list";
        ASSERT_TRUE(PRESPsReaderQueue_createIndex(g.second, "same", sameOrder, nullptr, 0, 0));
        const std::vector<char> qos4 = originalWriter(WRITER_A, 4);
        EXPECT_EQ(0, deliverThrough(g.second, relay, 2, 42, &qos4)) << where;
        PRESReaderQueueVirtualWriter *v = writer->virtualWriter;
        PRESReaderQueueVirtualSample *vs = PRESReaderQueueVirtualWriter_getFirstVirtualSample(v);
        ASSERT_NE(nullptr, vs) << where;
        vs->committableNow = 1;
        {
            LogCapture quiet;
            int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            sweep.arm();
            PRESPsReaderQueue_commitVirtualWriter(nullptr, &lost, &lostReason, &rejected,
                                                  &rejectedReason, v, &T0, &T0, nullptr, nullptr);
            sweep.disarm();
        }
        EXPECT_EQ(1, info->dataAvailable) << where << ": the first committal's sample";
        if (info->lostCount > 0) {
            sawLoss = 1;
            EXPECT_EQ(&v->committalInfoList, info->node.inlineList) << where << ": moved";
            EXPECT_EQ(0, REDAInlineList_getSize(PRESPsReaderQueue_getCommittalInfoList(g.first)))
                << where;
            EXPECT_EQ(PRES_LOST_BY_INDEX_MANAGER, info->lastLostReason) << where;
        }
        if (info->node.inlineList != nullptr) {
            REDAInlineList_removeNodeEA(info->node.inlineList, &info->node);
        }
    }
    EXPECT_TRUE(sawLoss) << "some step has the index refuse the copy";
}

/* The writer information as the real message generator writes it in a
 * HEARTBEAT_VIRTUAL, read back as the reader services see it, in both byte
 * orders. */
class PsReaderQueueVirtualWriterWire : public CapturingSenderFixture {
protected:
    void SetUp() override
    {
        CapturingSenderFixture::SetUp();
        buildSender(65507, 16);
        generator = MIGGenerator_new(PREFIX[0], PREFIX[1], PREFIX[2], sender, nullptr, clock, factory);
        ASSERT_NE(generator, nullptr);
    }
    void shutdownLayers() override
    {
        if (generator != nullptr) MIGGenerator_delete(generator, worker);
        generator = nullptr;
        CapturingSenderFixture::shutdownLayers();
    }
    /* Sends infos as a HEARTBEAT_VIRTUAL of the writer and returns the
     * captured datagram. */
    std::string send(MIGRtpsWriterInfoList *infos, bool little)
    {
        clearSent();
        const MIGRtpsGuid reader = {0, 0, 0, 0};
        EXPECT_TRUE(MIGGenerator_beginMessage(generator, little ? -1 : 0, nullptr, &destination, 1,
                                              0, nullptr, worker));
        EXPECT_TRUE(MIGGenerator_addHeartbeatVirtual(generator, 0, &reader, WRITER.objectId, infos, 3,
                                                     worker));
        EXPECT_TRUE(MIGGenerator_finishMessage(generator, worker));
        const std::vector<std::string> d = sent();
        EXPECT_EQ(d.size(), 1u);
        return d.empty() ? std::string() : d[0];
    }
    static constexpr uint32_t PREFIX[3] = {0x01020304, 0x05060708, 0x090a0b0c};
    static constexpr MIGRtpsGuid WRITER = {PREFIX[0], PREFIX[1], PREFIX[2], 0x1c2};
    MIGGenerator *generator = nullptr;
};

TEST_F(PsReaderQueueVirtualWriterWire, AGeneratedHeartbeatVirtualReachesTheQueue)
{
    for (int little = 0; little <= 1; ++little) {
        WaitingQueue wq(5, WRITER);
        ASSERT_NE(nullptr, wq.q);
        EXPECT_EQ(0, wq.deliver(wq.relay, 1, 2, 21));
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        WriterInfos fromRelay{{RELAY, {{WRITER, {2, 2}}}}};
        PRESPsReaderQueue_newWriterInfo(wq.q, &lost, &lostReason, &rejected, &rejectedReason, nullptr,
                                        wq.relay, &T0, &T0, nullptr, nullptr, &fromRelay.list, nullptr);
        ASSERT_TRUE(wq.readable().empty());
        /* The writer says its 1 is gone. */
        WriterInfos fromWriter{{WRITER, {{WRITER, {2, 2}}}}};
        std::string m = send(&fromWriter.list, little != 0);
        size_t p = 20;
        while (p + 4 <= m.size() && static_cast<uint8_t>(m[p]) != 0x1e) {
            const auto *u = reinterpret_cast<const uint8_t *>(m.data() + p);
            p += 4 + ((u[1] & 1) ? (u[2] | (u[3] << 8)) : ((u[2] << 8) | u[3]));
        }
        ASSERT_LT(p + 4, m.size()) << "no HEARTBEAT_VIRTUAL, little " << little;
        const auto *h = reinterpret_cast<const uint8_t *>(m.data() + p);
        const int length = (h[1] & 1) ? (h[2] | (h[3] << 8)) : ((h[2] << 8) | h[3]);
        MIGRtpsWriterInfoList view;
        /* The content: after the two entity ids, before the trailing count. */
        MIGRtpsWriterInfoList_initFromBuffer(&view, &m[p + 12], length - 12, h[1], &WRITER);
        EXPECT_EQ(1, PRESPsReaderQueue_newWriterInfo(wq.q, &lost, &lostReason, &rejected,
                                                     &rejectedReason, nullptr, wq.writer, &T0, &T0,
                                                     nullptr, nullptr, &view, nullptr))
            << "little " << little;
        EXPECT_EQ(std::vector<int32_t>{21}, wq.readable()) << "little " << little;
        EXPECT_TRUE(wq.heldBalances());
    }
}

/* A relay's own sample waits for its turn (the relay's earlier numbers
 * were never seen, and the data wait is endless) when the relay's copy of
 * another writer's sample, the relay's next number, is committed: that
 * commit takes the relay's own virtual writer past the waiting number, yet
 * the sample was never delivered. The copy is new, or dropped as its
 * writer delivered the sample itself first. With or without application
 * acknowledgment, the relay's next own sample delivers it too (not dropped
 * as a duplicate), and the waiting number is not acknowledged before the
 * application saw it (the relayed number is). */
TEST(PsReaderQueueVirtualWriter, ARelaysOwnSamplePassedWhileWaitingIsStillDelivered)
{
    struct Row {
        bool writerFirst; /* the writer delivers its 1 before the relay's copy */
        int32_t acknowledgment;
    };
    const Row rows[] = {{false, 0},
                        {false, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT},
                        {true, 0},
                        {true, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT}};
    for (const Row &row : rows) {
        const int32_t acknowledgment = row.acknowledgment;
        SCOPED_TRACE(std::string(row.writerFirst ? "writer first" : "relay's copy first") +
                     ", acknowledgment " + std::to_string(acknowledgment));
        PRESPsReaderQueueProperty p = listProperty();
        p.virtualWriterListKind = PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY;
        p.availability.maxDataAvailabilityWaitingTime = psrq::INFINITE;
        p.acknowledgmentKind = acknowledgment;
        Queue queue(&p);
        ASSERT_NE(nullptr, queue.q);
        PRESPsReaderQueueRemoteWriterQueue *writer = queue.writer(WRITER_A);
        PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(RELAY);
        ASSERT_TRUE(writer != nullptr && relay != nullptr);
        if (row.writerFirst) {
            ASSERT_TRUE(queue.deliverData(writer, 1, 10, T0));
        }
        const int32_t first = row.writerFirst ? 10 : 11;
        /* The relay's first number seen is its own 2. a = SN * 10 + 2 for
         * the relay's own, virtual SN * 10 + 1 for its copies. */
        const auto deliver = [&](int64_t sn, int32_t a, const std::vector<char> *qos) {
            const std::vector<char> data = psrq::payload(true, a, sn);
            const MIGGeneratorSample s = psrq::received(true, sn, data, qos);
            const REDASequenceNumber lead = REDASequenceNumber_fromInt64(sn);
            const REDASequenceNumber next = REDASequenceNumber_fromInt64(sn + 1);
            int available = 0;
            queue.lost = queue.rejected = 0;
            return PRESPsReaderQueue_newData(queue.q, &available, &queue.lost, &queue.lostReason,
                                             &queue.rejected, &queue.rejectedReason, nullptr, relay,
                                             &lead, &next, 1, &s, nullptr, nullptr, 0, -1, &T0, &T0,
                                             nullptr, nullptr, nullptr);
        };
        ASSERT_EQ(1, deliver(2, 22, nullptr));
        ASSERT_EQ(row.writerFirst ? std::vector<int32_t>{10} : std::vector<int32_t>{},
                  queue.readable())
            << "the relay's 2 waits";
        const std::vector<char> qos = originalWriter(WRITER_A, 1);
        ASSERT_EQ(1, deliver(3, 11, &qos));
        EXPECT_EQ(std::vector<int32_t>({first}), queue.readable());
        PRESReaderQueueVirtualWriter *own = relay->virtualWriter;
        ASSERT_NE(nullptr, own);
        if (acknowledgment != 0) {
            ASSERT_EQ(1, own->intervalListsReady);
            /* Acknowledged, or pending the relay's confirmation. */
            const auto acknowledged = [own](int64_t sn) {
                const REDASequenceNumber s = REDASequenceNumber_fromInt64(sn);
                return REDASequenceNumberIntervalList_containsSequenceNumber(&own->appAckIntervals,
                                                                             &s) ||
                       REDASequenceNumberIntervalList_containsSequenceNumber(
                           &own->pendingAppAckIntervals, &s);
            };
            EXPECT_FALSE(acknowledged(2)) << "the waiting number";
            EXPECT_TRUE(acknowledged(3)) << "the relayed number";
        }
        ASSERT_EQ(1, deliver(4, 42, nullptr));
        EXPECT_EQ(0, queue.lost);
        EXPECT_EQ(std::vector<int32_t>({first, 22, 42}), queue.readable());
        EXPECT_EQ(4, REDASequenceNumber_toInt64(&own->durable.lastCommittedSn));
        EXPECT_EQ(0, relay->virtualQueueCount);
        EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q),
                  PRESPsReaderQueue_getSamplesHeld(queue.q));
    }
}

/* The same under GROUP access scope, the relay matched with two readers of
 * a shared list: the relay's own 2 waits in both, its copy of WRITER_A's 1
 * (its 3) takes the readers' marks of it past 2, and the waiting sample
 * reaches each reader, neither copy dropped as a duplicate of the other
 * reader's. */
TEST(PsReaderQueueVirtualWriter, ARelaysOwnSamplePassedWhileWaitingReachesEachReaderOfAGroup)
{
    PRESReaderQueueVirtualWriterListProperty lp;
    PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
    lp.accessScope = 2;
    lp.availability.maxDataAvailabilityWaitingTime = psrq::INFINITE;
    GroupReaders g(PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY, &lp);
    ASSERT_TRUE(g.made());
    PRESPsReaderQueue *queues[2] = {g.first, g.second};
    PRESPsReaderQueueRemoteWriterQueue *relays[2] = {GroupReaders::add(g.first, RELAY),
                                                     GroupReaders::add(g.second, RELAY)};
    ASSERT_TRUE(relays[0] != nullptr && relays[1] != nullptr);
    /* a = SN * 10 + reader for the relay's own, virtual SN * 10 + reader
     * for its copy */
    const auto deliver = [&](int i, int64_t sn, int32_t a, const std::vector<char> *qos) {
        return deliverFrom(queues[i], relays[i], sn, a, qos);
    };
    const std::vector<char> qos = originalWriter(WRITER_A, 1);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(1, deliver(i, 2, 20 + i, nullptr));
    for (int i = 0; i < 2; ++i) ASSERT_EQ(1, deliver(i, 3, 10 + i, &qos));
    for (int i = 0; i < 2; ++i) ASSERT_EQ(1, deliver(i, 4, 40 + i, nullptr));
    /* The first reader's commit of the copy takes the relay past 2: the
     * waiting sample goes to both readers then, to the second before its
     * own copy of WRITER_A's 1 comes. */
    const std::vector<int32_t> expected[2] = {{10, 20, 40}, {21, 11, 41}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "the first reader" : "the second reader");
        EXPECT_EQ(expected[i], readableOf(queues[i]));
        EXPECT_EQ(0, relays[i]->virtualQueueCount);
        EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queues[i]),
                  PRESPsReaderQueue_getSamplesHeld(queues[i]));
    }
}

/* As above with nine readers of the group (a copy of each sample for each
 * in the shared list): the waiting sample reaches every one of them. */
TEST(PsReaderQueueVirtualWriter, ARelaysOwnSamplePassedWhileWaitingReachesEachOfNineReadersOfAGroup)
{
    constexpr int READERS = 9;
    PRESReaderQueueVirtualWriterListProperty lp;
    PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
    lp.accessScope = 2;
    lp.availability.maxDataAvailabilityWaitingTime = psrq::INFINITE;
    lp.maxPhysicalSamplesPerVirtualSample = 2 * READERS;
    GroupReaders g(PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY, &lp);
    ASSERT_TRUE(g.made());
    PRESPsReaderQueue *queues[READERS] = {g.first, g.second};
    PRESPsReaderQueueProperty p = listProperty();
    p.virtualWriterListKind = PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY;
    p.accessScope = 2;
    for (int i = 2; i < READERS; ++i) {
        p.readerGuid.objectId = 0x107 + 0x100 * static_cast<uint32_t>(i);
        queues[i] = PRESPsReaderQueue_new(&p, nullptr, nullptr, &g.plugin, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, g.shared, nullptr, nullptr);
    }
    struct Deleter {
        PRESPsReaderQueue **queues;
        ~Deleter()
        {
            for (int i = 2; i < READERS; ++i) PRESPsReaderQueue_delete(queues[i]);
        }
    } deleter{queues};
    PRESPsReaderQueueRemoteWriterQueue *relays[READERS] = {};
    for (int i = 0; i < READERS; ++i) {
        ASSERT_NE(nullptr, queues[i]);
        relays[i] = GroupReaders::add(queues[i], RELAY);
        ASSERT_NE(nullptr, relays[i]);
    }
    /* a = SN * 100 + reader for the relay's own, virtual SN * 100 + reader
     * for its copy */
    const auto deliver = [&](int i, int64_t sn, int32_t a, const std::vector<char> *qos) {
        return deliverFrom(queues[i], relays[i], sn, a, qos);
    };
    const std::vector<char> qos = originalWriter(WRITER_A, 1);
    for (int i = 0; i < READERS; ++i) ASSERT_EQ(1, deliver(i, 2, 200 + i, nullptr));
    for (int i = 0; i < READERS; ++i) ASSERT_EQ(1, deliver(i, 3, 100 + i, &qos));
    for (int i = 0; i < READERS; ++i) {
        SCOPED_TRACE("reader " + std::to_string(i));
        const std::vector<int32_t> readable = readableOf(queues[i]);
        EXPECT_NE(readable.end(), std::find(readable.begin(), readable.end(), 200 + i))
            << "the relay's own 2";
        EXPECT_NE(readable.end(), std::find(readable.begin(), readable.end(), 100 + i))
            << "its copy of WRITER_A's 1";
        EXPECT_EQ(2u, readable.size());
        EXPECT_EQ(0, relays[i]->virtualQueueCount);
        EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queues[i]),
                  PRESPsReaderQueue_getSamplesHeld(queues[i]));
    }
}

}  // namespace
