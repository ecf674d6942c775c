/* The keyed reader queue's virtual writer list under availability
 * waiting: copies of one sample through a writer and a relay meet in
 * their virtual sample and are delivered once, in turn under instance
 * scope, within the copy limits; lapsed, refused and parked copies, the
 * writer information that releases what no writer still holds, and a
 * relay's own sample passed while it waits. Samples go through the real
 * receive path (DATA octets into newData). */
#include "CstReaderCollatorVirtualFixture.h"

namespace {

/* Availability waiting: a reliable reader committing on arrival (durable,
 * delegated reliability) whose virtual samples wait behind a gap for as
 * long as it takes, so copies of one sample meet in their virtual sample. */
class CstReaderCollatorVirtualQueueTest : public CstReaderCollatorVirtualTest {
protected:
    void SetUp() override
    {
        CstReaderCollatorVirtualTest::SetUp();
        property.virtualWriterMode = 2;
        property.reliabilityKind = 2;
        property.durabilityKind = 2;
        property.delegateReliability = 1;
        property.maxDataAvailabilityWaitingTime = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    }
    Outcome retry()
    {
        Outcome o;
        const JIXNtpTime now = {12, 0};
        o.available = PRESCstReaderCollator_retryCommittal(queue, &o.lost, &o.lostReason, &o.rejected,
                                                           &o.rejectedReason, &o.key, &now, &now,
                                                           nullptr, nullptr, nullptr);
        return o;
    }
    /* Readers of one shared list under GROUP scope and how they make room
     * for a relay's waiting sample. */
    struct GroupRow {
        const char *name;
        int readers;
        std::vector<int> order;    /* who makes room (and retries), in turn */
        bool roomFirst;            /* every reader makes room before the retries */
        int32_t copiesPerSample;   /* the list's copies of a virtual sample; 0: default */
    };
    /* Under GROUP scope at one sample per instance, the relay W2 of each of
     * row's readers of a shared list keeps its own 2 waiting (key 1 full)
     * and its copy of W1's 1 (its 3) takes every reader's marks past 2;
     * each reader makes room and retries as row says, and each is
     * expected to have the waiting sample delivered once, nothing left
     * waiting. */
    void relaysOwnSampleReachesEachReaderOfAGroup(const GroupRow &row)
    {
        SCOPED_TRACE(row.name);
        property.accessScope = 2;
        property.maxSamplesPerInstance = 1;
        PRESReaderQueueVirtualWriterListProperty lp;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
        lp.accessScope = 2;
        if (row.copiesPerSample != 0) lp.maxPhysicalSamplesPerVirtualSample = row.copiesPerSample;
        lp.availability.maxDataAvailabilityWaitingTime = property.maxDataAvailabilityWaitingTime;
        PRESReaderQueueVirtualWriterList *shared =
            PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
        ASSERT_NE(nullptr, shared);
        std::vector<PRESCstReaderCollator *> readers;
        std::vector<PRESCstReaderCollatorRemoteWriterQueue *> relays;
        for (int i = 0; i < row.readers; ++i) {
            property.readerGuid.objectId = 0x107 + 0x100 * static_cast<uint32_t>(i);
            readers.push_back(overList(shared));
            ASSERT_NE(nullptr, readers.back());
            relays.push_back(writer(W2, nullptr, nullptr, nullptr, 2, readers.back()));
            ASSERT_NE(nullptr, relays.back());
        }
        const auto deliver = [&](int i, Datagram d) {
            return jixtest::receiveAt10(readers[i], relays[i], d.get());
        };
        for (int i = 0; i < row.readers; ++i) {
            ASSERT_EQ(1, deliver(i, jixtest::dataOf(false, 1, 1)).available);
            EXPECT_EQ(0, deliver(i, jixtest::dataOf(false, 1, 2)).available) << "key 1 full";
        }
        for (int i = 0; i < row.readers; ++i) {
            EXPECT_EQ(1, deliver(i, relayedOf(false, 2, 3, W1, 1)).available);
        }
        const auto makeRoom = [&](int i) {
            EXPECT_EQ(1, jixtest::takeInstanceSamples(readers[i], expectedHash(1)));
        };
        if (row.roomFirst) {
            for (const int i : row.order) makeRoom(i);
        }
        for (const int i : row.order) {
            if (!row.roomFirst) makeRoom(i);
            Outcome o;
            const JIXNtpTime now = {12, 0};
            PRESCstReaderCollator_retryCommittal(readers[i], &o.lost, &o.lostReason, &o.rejected,
                                                 &o.rejectedReason, &o.key, &now, &now, nullptr,
                                                 nullptr, nullptr);
            EXPECT_EQ(0, o.lost);
        }
        for (int i = 0; i < row.readers; ++i) {
            SCOPED_TRACE("reader " + std::to_string(i));
            EXPECT_EQ((std::vector<std::string>{"1/1", "2/2"}), deliveredOf(readers[i]));
            EXPECT_EQ(0, jixtest::waitingCopiesOf(readers[i]));
            EXPECT_EQ(0, relays[i]->virtualQueuedCount);
            jixtest::expectVirtualStoredCountHolds(readers[i]);
        }
        for (PRESCstReaderCollator *r : readers) PRESCstReaderCollator_delete(r);
        PRESReaderQueueVirtualWriterList_delete(shared);
    }
    /* A relay's (W2's) own sample 2 waits, refused for room, when its copy
     * of W1's sample 1 (the relay's 3) comes: committed, or, when W1
     * delivered it first (originalFirst), dropped as a duplicate; either
     * takes the relay's own virtual writer past 2, yet 2 was never
     * delivered. Under every access scope, with or without application
     * acknowledgment, the retry delivers 2 (not dropped as a duplicate),
     * the relay's next own sample follows without waiting, and 2 is not
     * acknowledged before the application saw it (a committed relayed
     * number is). */
    void relaysOwnSamplePassedWhileWaiting(bool originalFirst)
    {
        struct Row {
            int32_t scope;
            int32_t acknowledgment;
        };
        const Row rows[] = {{0, 0},
                            {1, 0},
                            {2, 0},
                            {0, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT},
                            {2, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT}};
        for (const Row &row : rows) {
            SCOPED_TRACE("access scope " + std::to_string(row.scope) + ", acknowledgment " +
                         std::to_string(row.acknowledgment));
            property.accessScope = row.scope;
            property.acknowledgmentKind = row.acknowledgment;
            property.maxSamplesPerInstance = 1;
            PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
            ASSERT_TRUE(createWithReliableWriters(&w1, &w2));
            ASSERT_EQ(1, receive(w2, jixtest::dataOf(false, 1, 1)).available);
            Outcome o = receive(w2, jixtest::dataOf(false, 1, 2)); /* key 1 full */
            EXPECT_EQ(1, o.result);
            EXPECT_EQ(0, o.available);
            ASSERT_EQ(1, waitingCopies());
            if (originalFirst) {
                ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 2, 1)).available);
            }
            o = receive(w2, relayedOf(false, 2, 3, W1, 1));
            EXPECT_EQ(originalFirst ? 0 : 1, o.available);
            EXPECT_EQ(0, o.lost);
            PRESReaderQueueVirtualWriter *own = w2->virtualWriter;
            ASSERT_NE(nullptr, own);
            if (row.acknowledgment != 0) {
                ASSERT_EQ(1, own->intervalListsReady);
                const REDASequenceNumber waiting = {0, 2}, relayed = {0, 3};
                EXPECT_EQ(0, REDASequenceNumberIntervalList_containsSequenceNumber(
                                 &own->appAckIntervals, &waiting));
                if (!originalFirst) {
                    EXPECT_EQ(1, REDASequenceNumberIntervalList_containsSequenceNumber(
                                     &own->appAckIntervals, &relayed));
                }
            }
            EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, expectedHash(1)));
            o = retry();
            EXPECT_EQ(1, o.available);
            EXPECT_EQ(0, o.lost);
            EXPECT_EQ(0, waitingCopies());
            o = receive(w2, jixtest::dataOf(false, 3, 4));
            EXPECT_EQ(1, o.available);
            EXPECT_EQ(0, o.lost);
            EXPECT_EQ((std::vector<std::string>{"1/1", "2/2", "2/4"}), deliveredOf(queue));
            EXPECT_EQ(0, waitingCopies());
            EXPECT_EQ(0, w2->virtualQueuedCount);
            EXPECT_EQ(0, w2->reservedSampleCount);
            expectStoredCountHolds();
            jixtest::expectRecount(queue);
            destroy();
        }
    }
    /* The liveliness of w's writer lapses (at 11 s). */
    void lapse(PRESCstReaderCollatorRemoteWriterQueue *w)
    {
        const JIXNtpTime at = {11, 0};
        PRESCstReaderCollator_inactivateRemoteWriterQueue(queue, w, nullptr, nullptr, &at, &at);
    }
    /* The lapsed writer of w leaves (at 11 s), its virtual GUID purged
     * when purge. */
    void leave(PRESCstReaderCollatorRemoteWriterQueue *w, int purge)
    {
        const JIXNtpTime at = {11, 0};
        PRESCstReaderCollator_returnRemoteWriterQueue(queue, w, nullptr, nullptr, &at, &at, purge);
    }
    /* At one sample per instance, the queue and its reliable writers W1
     * and W2, W1's sample 1 filling key 1. Returns: false (the failure
     * reported) when that cannot be made. */
    bool key1Full(PRESCstReaderCollatorRemoteWriterQueue **w1,
                  PRESCstReaderCollatorRemoteWriterQueue **w2)
    {
        property.maxSamplesPerInstance = 1;
        if (!createWithReliableWriters(w1, w2)) return false;
        const int available = receive(*w1, jixtest::dataOf(false, 1, 1)).available;
        EXPECT_EQ(1, available) << "W1's sample 1";
        return available == 1;
    }
    /* createWithWriters' of reliable writers (they commit directly). */
    bool createWithReliableWriters(PRESCstReaderCollatorRemoteWriterQueue **w1,
                                   PRESCstReaderCollatorRemoteWriterQueue **w2)
    {
        if (!createWithWriters(w1, w2, 2)) return false;
        EXPECT_EQ(1, (*w1)->directCommittal);
        EXPECT_EQ(1, (*w2)->directCommittal);
        return true;
    }
    PRESCstReaderCollatorRemoteWriterQueue *reliableWriter(const MIGRtpsGuid &g)
    {
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(g, nullptr, nullptr, nullptr, 2);
        EXPECT_NE(nullptr, w);
        if (w != nullptr) {
            EXPECT_EQ(1, w->directCommittal);
        }
        return w;
    }
    static int32_t virtualSampleCount(const REDASkiplist *samples)
    {
        int32_t n = 0;
        for (REDASkiplistNode *s = REDASkiplist_getFirstNode(samples); s != nullptr; s = REDASkiplistNode_getNext(s)) ++n;
        return n;
    }
    /* At max samples 2, one per remote writer, with the given history:
     * the reliable writer W1 has committed 1 of key 6 and keeps 3 of key 4
     * waiting behind the missing 2. */
    void oneCommittedOneWaiting(int32_t history, PRESCstReaderCollatorRemoteWriterQueue **w1)
    {
        property.historyKind = history;
        property.maxSamples = 2;
        property.maxSamplesPerRemoteWriter = 1;
        create();
        *w1 = reliableWriter(W1);
        ASSERT_EQ(1, receive(*w1, jixtest::dataOf(false, 6, 1)).available);
        ASSERT_EQ(1, receive(*w1, jixtest::dataOf(false, 4, 3)).result); /* waits behind 2 */
        ASSERT_EQ(1, (*w1)->virtualQueuedCount);
    }

    /* The DATA was taken and refused for the writer's waiting copies. */
    void expectRefusedForWaitingCopies(const Outcome &o)
    {
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.available);
        EXPECT_EQ(1, o.rejected);
        EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT, o.rejectedReason);
    }

    int32_t waitingCopies() { return jixtest::waitingCopiesOf(queue); }
    void expectStoredCountHolds() { jixtest::expectVirtualStoredCountHolds(queue); }
};

TEST_F(CstReaderCollatorVirtualQueueTest, CopiesThroughAWriterAndARelayAreDeliveredOnce)
{
    /* W1 writes virtual SNs 1 and 2 of key 1 (and 3 of key 2); W2 relays
     * them as its 11, 12 and 13. Every arrival order of the two streams
     * (each in its own order) delivers each sample once, in virtual order. */
    const char *orders[] = {"wwwrrr", "rrrwww", "wrwrwr", "rwrwrw", "wwrrrw", "rrwwwr", "rwwwrr"};
    for (bool little : {false, true}) {
        for (const char *order : orders) {
            SCOPED_TRACE(std::string(order) + (little ? " LE" : " BE"));
            PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
            ASSERT_TRUE(createWithReliableWriters(&w1, &w2));
            const int32_t keys[3] = {1, 1, 2};
            uint32_t nextOwn = 1, nextRelayed = 1;
            int available = 0;
            for (const char *c = order; *c != '\0'; ++c) {
                Outcome o;
                if (*c == 'w') {
                    o = receive(w1, jixtest::dataOf(little, keys[nextOwn - 1], nextOwn));
                    ++nextOwn;
                } else {
                    o = receive(w2, relayedOf(little, keys[nextRelayed - 1], 10 + nextRelayed, W1, nextRelayed));
                    ++nextRelayed;
                }
                expectTaken(o);
                available |= o.available;
                expectStoredCountHolds();
            }
            EXPECT_EQ(1, available);
            std::vector<std::string> virtualOrder;
            for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
                virtualOrder.push_back(std::to_string(e->firstSample.virtualSn.low));
            }
            EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), virtualOrder);
            EXPECT_EQ(0, waitingCopies());
            EXPECT_EQ(0, w1->virtualQueuedCount);
            EXPECT_EQ(0, w2->virtualQueuedCount);
            EXPECT_EQ(0, w1->reservedSampleCount);
            EXPECT_EQ(0, w2->reservedSampleCount);
            jixtest::expectRecount(queue);
            destroy();
        }
    }
}

/* Under instance access scope the duplicate test counts per instance, yet
 * a virtual writer still releases its virtual samples in turn: a writer's
 * samples of two instances, alone or with a relay's copies (and the
 * relay's own samples after them), are all committed as they arrive in
 * order, none left waiting for the data availability timeout. */
TEST_F(CstReaderCollatorVirtualQueueTest, UnderInstanceScopeEachVirtualSampleIsReleasedInTurn)
{
    struct Row {
        const char *order; /* w: W1's next sample, r: W2's copy of it, o: W2's own */
        std::vector<std::string> committed; /* virtual writer object id/virtual SN */
    };
    const Row rows[] = {
        {"wwww", {"1/1", "1/2", "1/3", "1/4"}},
        {"wrwrwrwr", {"1/1", "1/2", "1/3", "1/4"}},
        {"rwrwrwrw", {"1/1", "1/2", "1/3", "1/4"}},
        {"rrwwwwrroo", {"1/1", "1/2", "1/3", "1/4", "2/5", "2/6"}},
    };
    for (int32_t scope : {0, 1}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.order) + ", access scope " + std::to_string(scope));
            property.accessScope = scope;
            PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
            ASSERT_TRUE(createWithReliableWriters(&w1, &w2));
            uint32_t nextOwn = 1, nextRelay = 1;
            for (const char *c = row.order; *c != '\0'; ++c) {
                Outcome o;
                if (*c == 'w') {
                    o = receive(w1, jixtest::dataOf(false, 1 + nextOwn % 2, nextOwn));
                    ++nextOwn;
                } else if (*c == 'r') {
                    o = receive(w2, relayedOf(false, 1 + nextRelay % 2, nextRelay, W1, nextRelay));
                    ++nextRelay;
                } else {
                    o = receive(w2, jixtest::dataOf(false, 1 + nextRelay % 2, nextRelay));
                    ++nextRelay;
                }
                expectTaken(o);
            }
            EXPECT_EQ(row.committed, deliveredOf(queue));
            EXPECT_EQ(0, waitingCopies());
            EXPECT_EQ(0, w1->virtualQueuedCount);
            EXPECT_EQ(0, w2->virtualQueuedCount);
            jixtest::expectRecount(queue);
            destroy();
        }
    }
}

TEST_F(CstReaderCollatorVirtualQueueTest, ACopyWaitsInItsVirtualSampleUntilTheGapCloses)
{
    PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
    ASSERT_TRUE(createWithReliableWriters(&w1, &w2));
    Outcome o = receive(w1, jixtest::dataOf(false, 1, 2));
    EXPECT_EQ(0, o.available);
    o = receive(w2, relayedOf(false, 1, 12, W1, 2));
    EXPECT_EQ(0, o.available);
    /* One virtual sample with both copies, charged to their writers. */
    PRESReaderQueueVirtualWriter *v1 = w1->virtualWriter;
    ASSERT_NE(nullptr, v1);
    EXPECT_EQ(1, virtualSampleCount(&v1->virtualSamples));
    EXPECT_EQ(2, waitingCopies());
    EXPECT_EQ(1, w1->virtualQueuedCount);
    EXPECT_EQ(1, w2->virtualQueuedCount);
    EXPECT_EQ(1, w1->reservedSampleCount);
    EXPECT_EQ(1, w2->reservedSampleCount);
    EXPECT_EQ(2, queue->storedSampleCount);
    EXPECT_EQ(0, queue->polledCount);
    /* The relay is a physical writer of its own virtual writer, raised to
     * the SN it sent, and of W1's. */
    PRESReaderQueuePhysicalWriter *relay = PRESReaderQueueVirtualWriter_findPhysicalWriter(w2->virtualWriter, &W2);
    ASSERT_NE(nullptr, relay);
    EXPECT_EQ(12u, relay->receivedSn.low);
    EXPECT_EQ(12u, relay->coveredSn.low);
    EXPECT_NE(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(v1, &W2));
    int count = 0;
    for (PRESReaderQueuePhysicalWriter *pw = PRESCstReaderCollator_getFirstVirtualPhysicalWriter(queue, w2);
         pw != nullptr; pw = PRESCstReaderCollator_getNextVirtualPhysicalWriter(queue, w2)) {
        EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(pw->guid, W2));
        ++count;
    }
    EXPECT_EQ(2, count);
    /* SN 1 closes the gap: 1, then 2 once (the relay's copy, taken last
     * to first, is the one committed). */
    o = receive(w1, jixtest::dataOf(false, 1, 1));
    EXPECT_EQ(1, o.available);
    ASSERT_EQ(2, queue->polledCount);
    EXPECT_EQ(1u, queue->polledHead->firstSample.virtualSn.low);
    EXPECT_EQ(2u, queue->polledTail->firstSample.virtualSn.low);
    EXPECT_EQ(12u, queue->polledTail->firstSample.sn.low);
    EXPECT_EQ(0, waitingCopies());
    EXPECT_EQ(0, w1->reservedSampleCount);
    EXPECT_EQ(0, w2->reservedSampleCount);
    jixtest::expectRecount(queue);
}

TEST_F(CstReaderCollatorVirtualQueueTest, CopyLimitsLoseAndRejectWithTheirReasons)
{
    struct Row {
        const char *name;
        int32_t maxVirtualWriters;
        int32_t maxCopies;
        int32_t reason;
    };
    const Row rows[] = {
        {"too many virtual writers", 2, 5, PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT},
        {"too many copies of one sample", -1, 1, PRES_LOST_BY_REMOTE_WRITERS_PER_SAMPLE_LIMIT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        property.maxRemoteVirtualWriters = row.maxVirtualWriters;
        property.maxRemoteWritersPerSample = row.maxCopies;
        PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
        ASSERT_TRUE(createWithReliableWriters(&w1, &w2));
        ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 4, 2)).result); /* waits behind 1 */
        LogCapture log;
        const MIGRtpsGuid &origin = row.reason == PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT ? V9 : W1;
        const Outcome o = receive(w2, relayedOf(false, 4, 7, origin, 2));
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(1, o.lost);
        EXPECT_EQ(row.reason, o.lostReason);
        EXPECT_EQ(1, o.rejected);
        EXPECT_EQ(row.reason, o.rejectedReason);
        EXPECT_TRUE(jixtest::same(expectedHash(4), o.key));
        EXPECT_TRUE(log.contains("!assert")) << log.text();
        EXPECT_EQ(1, waitingCopies());
        EXPECT_EQ(0, w2->virtualQueuedCount);
        EXPECT_EQ(0, w2->reservedSampleCount);
        expectStoredCountHolds();
        /* The gap closes: W1's two samples are committed. */
        EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 4, 1)).available);
        EXPECT_EQ(2, queue->polledCount);
        EXPECT_EQ(0, waitingCopies());
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Keep-last at max samples: a DATA its writer's waiting copies refuse
 * after the counting pass built its entries gives those entries back;
 * only the committed sample and the waiting copy stay counted. */
TEST_F(CstReaderCollatorVirtualQueueTest, ACountedDataRefusedForWaitingCopiesGivesItsEntriesBack)
{
    PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr;
    oneCommittedOneWaiting(0, &w1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(2, queue->countedSampleCount);
    const Outcome o = receive(w1, jixtest::dataOf(false, 6, 4));
    expectRefusedForWaitingCopies(o);
    EXPECT_EQ(1, waitingCopies());
    EXPECT_EQ(1, w1->virtualQueuedCount);
    EXPECT_EQ(2, queue->countedSampleCount);
    EXPECT_EQ(2, jixtest::KeyedTestType::loanedSamples())
        << "the committed sample's and the waiting copy's";
    expectStoredCountHolds();
}

/* At max samples, a DATA its writer's waiting copies refuse is refused for
 * them before the held samples are weighed: no committed sample is given
 * up for it (keep-last) and it is not refused for max samples instead
 * (keep-all). */
TEST_F(CstReaderCollatorVirtualQueueTest, ADataRefusedForWaitingCopiesMakesNoRoomFirst)
{
    for (const int32_t history : {0, KEEP_ALL}) {
        SCOPED_TRACE(history == 0 ? "keep-last" : "keep-all");
        PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr;
        oneCommittedOneWaiting(history, &w1);
        ASSERT_FALSE(HasFatalFailure());
        const Outcome o = receive(w1, jixtest::dataOf(false, 6, 4));
        expectRefusedForWaitingCopies(o);
        EXPECT_TRUE(jixtest::same(expectedHash(6), o.key));
        EXPECT_EQ((std::vector<std::string>{"6/1/1"}), committed());
        EXPECT_EQ(2, queue->countedSampleCount);
        EXPECT_EQ(1, waitingCopies());
        expectStoredCountHolds();
        destroy();
    }
}

TEST_F(CstReaderCollatorVirtualQueueTest, ARemovedWriterGivesBackItsWaitingCopies)
{
    PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
    ASSERT_TRUE(createWithReliableWriters(&w1, &w2));
    ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 1, 2)).result);
    ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 2, 3)).result);
    ASSERT_EQ(1, receive(w2, relayedOf(false, 1, 12, W1, 2)).result);
    EXPECT_EQ(3, waitingCopies());
    EXPECT_EQ(3, queue->storedSampleCount);
    const JIXNtpTime now = {11, 0};
    /* The relay goes: its copy leaves the virtual sample, W1's stay. */
    PRESCstReaderCollator_returnRemoteWriterQueue(queue, w2, nullptr, nullptr, &now, &now, 1);
    EXPECT_EQ(2, waitingCopies());
    EXPECT_EQ(2, virtualSampleCount(&w1->virtualWriter->virtualSamples));
    EXPECT_EQ(2, queue->storedSampleCount);
    expectStoredCountHolds();
    /* The writer goes: its virtual samples are emptied and removed. */
    PRESReaderQueueVirtualWriter *v1 = w1->virtualWriter;
    PRESCstReaderCollator_returnRemoteWriterQueue(queue, w1, nullptr, nullptr, &now, &now, 1);
    EXPECT_EQ(0, waitingCopies());
    EXPECT_EQ(0, virtualSampleCount(&v1->virtualSamples));
    EXPECT_EQ(0, queue->storedSampleCount);
    EXPECT_EQ(0, queue->countedSampleCount);
    EXPECT_EQ(0, queue->polledCount);
    jixtest::expectRecount(queue);
}

/* W1's second sample of key 1 is refused for max_samples_per_instance and
 * waits in its virtual sample, W2's copy of it beside it (before or after
 * it), until a retry once the first was taken. A relay that lost its
 * liveliness meanwhile holds back only its own copy: the live writer's
 * copy is committed by the retry, and the relay's is then a duplicate of
 * it, so nothing is left waiting. With both writers not alive the
 * virtual sample waits for one of them to be active again. */
TEST_F(CstReaderCollatorVirtualQueueTest, ALapsedRelaysCopyDoesNotHoldBackTheWritersCopyOfTheSample)
{
    struct Row {
        const char *name;
        bool relayFirst;
        bool writerLapses;
        int32_t committedAfterRetry;
        int32_t waitingAfterRetry;
    };
    const Row rows[] = {
        {"the relay's copy first, the relay lapsed", true, false, 1, 0},
        {"the relay's copy last, the relay lapsed", false, false, 1, 0},
        {"both lapsed", false, true, 0, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
        ASSERT_TRUE(key1Full(&w1, &w2));
        ASSERT_EQ(1, receive(w2, relayedOf(false, 1, 11, W1, 1)).result); /* a duplicate */
        if (row.relayFirst) {
            EXPECT_EQ(0, receive(w2, relayedOf(false, 1, 12, W1, 2)).available);
            EXPECT_EQ(0, receive(w1, jixtest::dataOf(false, 1, 2)).available);
        } else {
            EXPECT_EQ(0, receive(w1, jixtest::dataOf(false, 1, 2)).available);
            EXPECT_EQ(0, receive(w2, relayedOf(false, 1, 12, W1, 2)).available);
        }
        ASSERT_EQ(2, waitingCopies());
        lapse(w2);
        if (row.writerLapses) {
            lapse(w1);
        }
        /* (with no writer alive, the instance's notice too) */
        EXPECT_EQ(row.writerLapses ? 2 : 1, jixtest::takeInstanceSamples(queue, expectedHash(1)));
        const Outcome o = retry();
        EXPECT_EQ(row.committedAfterRetry, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(row.waitingAfterRetry, waitingCopies());
        if (row.committedAfterRetry != 0) {
            ASSERT_EQ(1u, committed().size());
            EXPECT_EQ("1/2/2", committed()[0]) << "W1's own copy";
            EXPECT_EQ(0, w1->virtualQueuedCount);
            EXPECT_EQ(0, w2->virtualQueuedCount);
            EXPECT_EQ(0, REDAInlineList_getSize(&queue->virtualWriterQueues));
        }
        expectStoredCountHolds();
        if (row.waitingAfterRetry == 0) jixtest::expectRecount(queue);
        destroy();
    }
}

TEST_F(CstReaderCollatorVirtualQueueTest, ARefusedCopyStopsItsVirtualWriterUntilTheRetry)
{
    /* One sample per instance: the second of key 1 is refused until the
     * first is taken; the third (key 2) waits behind it in virtual order. */
    property.maxSamplesPerInstance = 1;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w1 = reliableWriter(W1);
    ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 1, 1)).available);
    LogCapture log;
    Outcome o = receive(w1, jixtest::dataOf(false, 1, 2));
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(0, o.available);
    EXPECT_TRUE(log.contains("to polled")) << log.text();
    EXPECT_EQ(1, REDAInlineList_getSize(&queue->virtualWriterQueues));
    o = receive(w1, jixtest::dataOf(false, 2, 3));
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(1, queue->polledCount);
    EXPECT_EQ(2, waitingCopies());
    EXPECT_EQ(2, w1->virtualQueuedCount);
    expectStoredCountHolds();
    /* Still no room: the retry stops again. */
    o = retry();
    EXPECT_EQ(0, o.available);
    EXPECT_EQ(2, waitingCopies());
    /* Taking key 1 makes room: the retry commits 2, then 3, and the
     * virtual writer leaves the retry list. */
    EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, expectedHash(1)));
    o = retry();
    EXPECT_EQ(1, o.available);
    EXPECT_EQ(0, o.lost);
    EXPECT_EQ(0, waitingCopies());
    EXPECT_EQ(0, REDAInlineList_getSize(&queue->virtualWriterQueues));
    ASSERT_EQ(2, queue->polledCount);
    EXPECT_EQ(2u, queue->polledHead->firstSample.virtualSn.low);
    EXPECT_EQ(3u, queue->polledTail->firstSample.virtualSn.low);
    EXPECT_EQ(0, w1->reservedSampleCount);
    jixtest::expectRecount(queue);
}

/* A sample a relay sent too waits in one virtual sample with its writer's
 * copy (the instance full). When the writer's liveliness lapsed and the
 * application made room, the retry leaves the writer's copy, but the live
 * relay's copy of the same sample is committed in its place (the writer's
 * copy is then a duplicate): the sample does not wait for the writer to
 * come back or leave, nor go back with the writer's virtual writer when
 * the writer leaves and its virtual GUID is purged. */
TEST_F(CstReaderCollatorVirtualQueueTest, ALiveRelaysCopyIsCommittedInPlaceOfALapsedWritersCopy)
{
    for (const int autopurge : {0, 1}) {
        SCOPED_TRACE(autopurge ? "virtual GUID purged" : "virtual GUID kept");
        property.maxSamplesPerInstance = 1;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w1 =
            writer(W1, nullptr, nullptr, nullptr, 2, nullptr, nullptr, autopurge);
        PRESCstReaderCollatorRemoteWriterQueue *w2 = reliableWriter(W2);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, w2);
        ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 1, 1)).available);
        LogCapture log; /* the refusals' warnings are the queue's */
        EXPECT_EQ(0, receive(w2, relayedOf(false, 1, 12, W1, 2)).available);
        EXPECT_EQ(0, receive(w1, jixtest::dataOf(false, 1, 2)).available);
        ASSERT_EQ(2, waitingCopies()) << "one virtual sample, both copies";
        lapse(w1);
        ASSERT_EQ(0, w1->active);
        EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, expectedHash(1)));

        const Outcome o = retry();
        EXPECT_EQ(1, o.available);
        EXPECT_EQ((std::vector<std::string>{"1/12/2"}), committed()) << "the relay's copy";
        EXPECT_EQ(0, waitingCopies());
        EXPECT_EQ(0, REDAInlineList_getSize(&queue->virtualWriterQueues));
        leave(w1, 1);
        EXPECT_EQ((std::vector<std::string>{"1/12/2"}), committed());
        expectStoredCountHolds();
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* A sample of a reliable writer waits in its virtual sample (the instance
 * full) when the writer's liveliness lapses and the application makes
 * room. A live relay's copy of the writer's next sample (another
 * instance) then releases the virtual writer: the lapsed writer's copy
 * stays where it is, as a retry leaves it, instead of bringing its
 * instance back to life with no live writer, the relay's copy waits behind
 * it and the queue keeps its retry flag. The writer's reactivation then
 * commits both in order; its removal gives its copy back and the retry
 * commits the relay's. */
TEST_F(CstReaderCollatorVirtualQueueTest, ArrivalsOfOtherWritersLeaveALapsedWritersCopyWhereItIs)
{
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "the writer comes back" : "the writer leaves");
        PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
        ASSERT_TRUE(key1Full(&w1, &w2));
        LogCapture log; /* the refusal's warning is the queue's */
        EXPECT_EQ(0, receive(w1, jixtest::dataOf(false, 1, 2)).available);
        ASSERT_EQ(1, waitingCopies());
        lapse(w1);
        /* the sample and the instance's no-writers notice */
        EXPECT_EQ(2, jixtest::takeInstanceSamples(queue, expectedHash(1)));
        queue->retryCommitForRejectedSamples = 0;

        EXPECT_EQ(0, receive(w2, relayedOf(false, 2, 13, W1, 3)).available);
        EXPECT_TRUE(committed().empty());
        EXPECT_EQ(2, waitingCopies());
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(1);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, r->instanceState);
        EXPECT_EQ(0, r->aliveRemoteWriterCount);
        EXPECT_EQ(1, queue->retryCommitForRejectedSamples);
        EXPECT_EQ(1, REDAInlineList_getSize(&queue->virtualWriterQueues));

        if (comesBack) {
            PRESCstReaderCollator_activateRemoteWriterQueue(queue, w1);
            const Outcome o = retry();
            EXPECT_EQ(1, o.available);
            EXPECT_EQ((std::vector<std::string>{"1/2/2", "2/13/3"}), committed());
            r = registeredOrNull(1);
            ASSERT_NE(nullptr, r);
            EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE, r->instanceState);
        } else {
            leave(w1, 0);
            const Outcome o = retry();
            EXPECT_EQ(1, o.available);
            EXPECT_EQ((std::vector<std::string>{"2/13/3"}), committed());
            r = registeredOrNull(1);
            EXPECT_TRUE(r == nullptr || r->instanceState != PRES_INSTANCE_STATE_ALIVE);
        }
        EXPECT_EQ(0, waitingCopies());
        EXPECT_EQ(0, REDAInlineList_getSize(&queue->virtualWriterQueues));
        expectStoredCountHolds();
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Over a shared list, the other reader's arrival releases a copy of this
 * reader's writer whose liveliness lapsed: the copy stays, and this reader,
 * which the writer's reactivation retries, lists the virtual writer and
 * keeps its retry flag, so its retry commits the copy. */
TEST_F(CstReaderCollatorVirtualQueueTest, AnotherReadersArrivalLeavesALapsedCopyToItsOwnReader)
{
    PRESReaderQueueVirtualWriterListProperty lp;
    PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
    lp.availability.maxDataAvailabilityWaitingTime = property.maxDataAvailabilityWaitingTime;
    lp.readerReliabilityKind = property.reliabilityKind;
    PRESReaderQueueVirtualWriterList *shared =
        PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
    ASSERT_NE(nullptr, shared);
    queue = overList(shared);
    PRESCstReaderCollator *other = overList(shared);
    ASSERT_TRUE(queue != nullptr && other != nullptr);
    PRESCstReaderCollatorRemoteWriterQueue *w1 = reliableWriter(W1);
    PRESCstReaderCollatorRemoteWriterQueue *relay = writer(W2, nullptr, nullptr, nullptr, 2, other);
    ASSERT_TRUE(w1 != nullptr && relay != nullptr);
    EXPECT_EQ(0, receive(w1, jixtest::dataOf(false, 1, 2)).available); /* waits behind 1 */
    ASSERT_EQ(1, waitingCopies());
    lapse(w1);
    queue->retryCommitForRejectedSamples = 0;

    EXPECT_EQ(1,
              jixtest::receiveAt10(other, relay, relayedOf(false, 1, 11, W1, 1).get()).available);
    EXPECT_EQ(1, other->polledCount);
    EXPECT_TRUE(committed().empty()) << "the lapsed writer's copy stays";
    EXPECT_EQ(1, waitingCopies());
    EXPECT_EQ(1, queue->retryCommitForRejectedSamples);
    EXPECT_EQ(1, REDAInlineList_getSize(&queue->virtualWriterQueues));

    PRESCstReaderCollator_activateRemoteWriterQueue(queue, w1);
    const Outcome o = retry();
    EXPECT_EQ(1, o.available);
    EXPECT_EQ((std::vector<std::string>{"1/2/2"}), committed());
    EXPECT_EQ(0, waitingCopies());
    EXPECT_EQ(0, REDAInlineList_getSize(&queue->virtualWriterQueues));
    expectStoredCountHolds();
    PRESCstReaderCollator_delete(other); /* (its sample is loaned too) */
    jixtest::expectRecount(queue);
    destroy();
    PRESReaderQueueVirtualWriterList_delete(shared);
}

TEST_F(CstReaderCollatorVirtualQueueTest, ARefusedCopyIsRetriedEvenWhenItsRetryLinkFails)
{
    /* The retry list's one link is held, so listing the stopped virtual
     * writer grows the link pool. In every failed run a copy left waiting
     * has its virtual writer on the retry list, and the retry after key 1
     * is taken commits it; none stays where no retry reaches it. */
    property.maxSamplesPerInstance = 1;
    property.initialRemoteVirtualWriters = 1;
    for (jixtest::AllocationFailureSweep sweep("refused copy"); sweep.next();) {
        create();
        void *held = REDAFastBufferPool_getBuffer(queue->virtualWriterLinkPool);
        ASSERT_NE(nullptr, held);
        PRESCstReaderCollatorRemoteWriterQueue *w1 = reliableWriter(W1);
        ASSERT_NE(nullptr, w1);
        ASSERT_EQ(1, receive(w1, jixtest::dataOf(false, 1, 1)).available);
        const std::string where = "step " + std::to_string(sweep.step());
        {
            LogCapture log;
            sweep.arm();
            const Outcome o = receive(w1, jixtest::dataOf(false, 1, 2));
            const bool complete = sweep.disarm();
            EXPECT_EQ(0, o.available) << where;
            if (complete) {
                EXPECT_EQ(1, waitingCopies()) << where;
            }
        }
        const int32_t waiting = waitingCopies();
        EXPECT_EQ(waiting, REDAInlineList_getSize(&queue->virtualWriterQueues))
            << where << ": a waiting copy's virtual writer is on the retry list";
        EXPECT_EQ(waiting, w1->virtualQueuedCount) << where;
        expectStoredCountHolds();
        EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, expectedHash(1))) << where;
        const Outcome o = retry();
        EXPECT_EQ(waiting, o.available) << where;
        EXPECT_EQ(0, waitingCopies()) << where;
        EXPECT_EQ(waiting, queue->polledCount) << where;
        EXPECT_EQ(0, REDAInlineList_getSize(&queue->virtualWriterQueues)) << where;
        EXPECT_EQ(0, w1->reservedSampleCount) << where;
        jixtest::expectRecount(queue);
        /* The next sample does not wait behind one not kept. */
        EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 2, 3)).available) << where;
        EXPECT_EQ(waiting + 1, queue->polledCount) << where;
        EXPECT_EQ(0, waitingCopies()) << where;
        REDAFastBufferPool_returnBuffer(queue->virtualWriterLinkPool, held);
        destroy();
    }
}

TEST_F(CstReaderCollatorVirtualQueueTest, ParkedEntriesOfAReliableWriterBecomeCopiesInOrder)
{
    /* Not committed on arrival: W1's entries wait in its parked list for
     * sequence-number order before they reach the virtual writer. */
    property.delegateReliability = 0;
    create();
    const PRESReaderQueueRemoteWriterReliability reliability = {2, {1, 0}};
    PRESCstReaderCollatorRemoteWriterQueue *ws[2] = {};
    const MIGRtpsGuid guids[2] = {W1, W2};
    for (int i = 0; i < 2; ++i) {
        int32_t reason = 0;
        ws[i] = PRESCstReaderCollator_getRemoteWriterQueue(queue, &reason, nullptr, &guids[i], nullptr,
                                                           nullptr, nullptr, 0, 0, nullptr, &reliability, 0, 0);
        ASSERT_NE(nullptr, ws[i]);
        EXPECT_EQ(0, ws[i]->directCommittal);
    }
    auto ordered = [&](PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d, uint32_t first) {
        Outcome o;
        const JIXNtpTime now = {10, 0};
        const REDASequenceNumber f = {0, first};
        o.result = PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason, &o.rejected,
                                                 &o.rejectedReason, &o.key, nullptr, w, &f, &f, 1, d.get(),
                                                 nullptr, nullptr, 0, -1, &now, &now, nullptr, nullptr, nullptr);
        return o;
    };
    /* W1's 2 is parked behind its 1. */
    EXPECT_EQ(1, ordered(ws[0], jixtest::dataOf(false, 1, 2), 1).result);
    EXPECT_EQ(1, ws[0]->pendingSampleCount);
    EXPECT_EQ(0, waitingCopies());
    /* The relay's copy of 2 is released at once and waits for virtual 1. */
    EXPECT_EQ(0, ordered(ws[1], relayedOf(false, 1, 1, W1, 2), 1).available);
    EXPECT_EQ(1, waitingCopies());
    EXPECT_EQ(0, ws[1]->pendingSampleCount);
    EXPECT_EQ(1, ws[1]->virtualQueuedCount);
    expectStoredCountHolds();
    /* W1's 1 releases 1 and 2: virtual 1, then 2 once. */
    const Outcome o = ordered(ws[0], jixtest::dataOf(false, 1, 1), 1);
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(1, o.available);
    ASSERT_EQ(2, queue->polledCount);
    EXPECT_EQ(1u, queue->polledHead->firstSample.virtualSn.low);
    EXPECT_EQ(2u, queue->polledTail->firstSample.virtualSn.low);
    EXPECT_EQ(0, waitingCopies());
    for (PRESCstReaderCollatorRemoteWriterQueue *w : ws) {
        EXPECT_EQ(0, w->pendingSampleCount);
        EXPECT_EQ(0, w->virtualQueuedCount);
        EXPECT_EQ(0, w->reservedSampleCount);
    }
    jixtest::expectRecount(queue);
}

}  // namespace

/* Writer information: a relay's copy of W1's 2 waits for 1; the relay's
 * report that it also relays W3 makes it a new physical writer of W3's
 * virtual writer, but only W1 can say its 1 is gone. W1's report does,
 * and the waiting copy is committed; a report that does not name the
 * writer changes nothing. */
TEST_F(CstReaderCollatorVirtualQueueTest, WriterInformationReleasesWhatNoWriterStillHolds)
{
    PRESCstReaderCollatorRemoteWriterQueue *w1 = nullptr, *w2 = nullptr;
    ASSERT_TRUE(createWithReliableWriters(&w1, &w2));
    ASSERT_EQ(0, receive(w2, relayedOf(false, 1, 12, W1, 2)).available);
    EXPECT_EQ(1, waitingCopies());
    const JIXNtpTime now = {11, 0};
    /* A report read through: the read-condition state comes back. */
    auto report = [&](PRESCstReaderCollatorRemoteWriterQueue *from, psrq::WriterInfos &infos,
                      int32_t *newPhysical, bool named = true) {
        Outcome o;
        PRESReadConditionStateMask rcs = 0xdead;
        o.available = PRESCstReaderCollator_newWriterInfo(
            queue, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key, newPhysical,
            from, &now, &now, &rcs, nullptr, &infos.list, nullptr);
        if (named) {
            EXPECT_EQ(PRESCstReaderCollator_getReadConditionState(queue), rcs);
        }
        return o;
    };
    int32_t newPhysical = -1;
    psrq::WriterInfos fromRelay{{W2, {{W1, {2, 2}}, {W3, {1, 4}}}}};
    Outcome o = report(w2, fromRelay, &newPhysical);
    EXPECT_EQ(0, o.available);
    EXPECT_EQ(1, newPhysical) << "the relay now feeds W3's virtual writer";
    PRESReaderQueueVirtualWriter *v3 =
        PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &W3);
    ASSERT_NE(nullptr, v3);
    EXPECT_NE(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(v3, &W2));
    EXPECT_EQ(0, queue->polledCount) << "W1 has not said its 1 is gone";
    /* The same report again: nothing new. */
    o = report(w2, fromRelay, &newPhysical);
    EXPECT_EQ(0, newPhysical);
    EXPECT_EQ(0, queue->polledCount);
    psrq::WriterInfos fromWriter{{W1, {{W1, {2, 2}}}}};
    o = report(w1, fromWriter, &newPhysical);
    EXPECT_EQ(1, o.available);
    EXPECT_EQ(0, o.lost);
    EXPECT_EQ(0, o.rejected);
    EXPECT_EQ(0, newPhysical);
    ASSERT_EQ(1, queue->polledCount);
    EXPECT_EQ(2u, queue->polledHead->firstSample.virtualSn.low);
    EXPECT_EQ(12u, queue->polledHead->firstSample.sn.low);
    EXPECT_EQ(0, waitingCopies());
    EXPECT_EQ(0, w2->reservedSampleCount);
    expectStoredCountHolds();
    jixtest::expectRecount(queue);
    /* A report without this writer. */
    LogCapture log;
    o = report(w2, fromWriter, &newPhysical, false);
    EXPECT_EQ(0, o.available);
    EXPECT_TRUE(log.contains("!get writer info")) << log.text();
}


/* A relay's own sample waits, refused for room, when the relay's copy of
 * another writer's sample (the relay's next number) is committed: that
 * commit takes the relay's own virtual writer past the waiting sample's
 * number, yet the sample was never delivered. Under every access scope,
 * with or without application acknowledgment, the retry delivers it (not
 * dropped as a duplicate), the relay's next own sample follows without
 * waiting, and the relay's waiting number is not acknowledged before the
 * application saw it (the relayed number is). */
TEST_F(CstReaderCollatorVirtualQueueTest, ARelaysOwnSamplePassedWhileWaitingIsStillDelivered)
{
    relaysOwnSamplePassedWhileWaiting(false);
}

/* The same under GROUP access scope, the relay matched with two readers
 * of a shared list: its own 2 waits in both, its copy of W1's 1 (its 3)
 * takes both readers' marks of it past 2, and once each reader has room
 * the waiting sample reaches each of them, neither copy dropped as a
 * duplicate of the other reader's. */
TEST_F(CstReaderCollatorVirtualQueueTest,
       ARelaysOwnSamplePassedWhileWaitingReachesEachReaderOfAGroup)
{
    relaysOwnSampleReachesEachReaderOfAGroup({"two readers", 2, {0, 1}, true, 0});
}

/* As above, but the readers make room at different times, or there are
 * more of them: the reader that makes room first has its copy committed
 * while the other's is refused, and the other's retry, once it has room,
 * still delivers the waiting sample (not dropped as a duplicate of the
 * first reader's copy), whichever reader goes first; and one retry
 * delivers it to each of nine readers that all have room. */
TEST_F(CstReaderCollatorVirtualQueueTest,
       ARelaysOwnSamplePassedWhileWaitingReachesEachReaderOfAGroupWhenItHasRoom)
{
    const GroupRow rows[] = {{"the first reader makes room first", 2, {0, 1}, false, 16},
                             {"the second reader makes room first", 2, {1, 0}, false, 16},
                             {"nine readers", 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}, true, 16}};
    for (const GroupRow &row : rows) relaysOwnSampleReachesEachReaderOfAGroup(row);
}

/* As the first of these, but the original writer delivered the sample
 * first: the relay's copy is dropped as a duplicate, and that drop takes
 * the relay's own virtual writer past its waiting sample. The retry still
 * delivers that sample, and it is not acknowledged before the application
 * saw it. */
TEST_F(CstReaderCollatorVirtualQueueTest, ARelaysOwnSamplePassedByADroppedCopyIsStillDelivered)
{
    relaysOwnSamplePassedWhileWaiting(true);
}
