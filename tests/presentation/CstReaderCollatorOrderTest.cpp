/* The keyed reader queue's ordered committal: reliable writers' DATA
 * parked and released in sequence-number order, coherent sets committed
 * whole or dropped, refused entries retried, losses reported by the
 * reliability layer, a second copy of a batch that fails to park, and a
 * writer's lost liveliness. Every case ends with a recount that includes
 * the parked entries and the writers' reservations. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "TypePluginTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using jixtest::Datagram;
using jixtest::dataOf;
using jixtest::expectedHash;
using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;
using jixtest::Octets;
using jixtest::relayedOf;

const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
const MIGRtpsGuid W2 = {0x11, 0x22, 0x33, 0x02};
constexpr int32_t KEEP_ALL = 1;
constexpr int32_t KEEP_LAST = 0;

REDASequenceNumber sn(uint32_t low)
{
    return {0, low};
}

/* A DATA of key at sequence number s in the coherent set that starts at
 * set (0: none). */
Datagram setData(int32_t key, uint32_t s, uint32_t set)
{
    Datagram d = dataOf(false, key, s);
    if (set == 0) return d;
    Octets qos(false);
    qos.u16(0x0056).u16(8).u32(0).u32(set).sentinel();
    d.qos = qos.v;
    d.r.flags |= PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
    return d;
}

PRESCstReaderCollatorRemoteWriterQueue *writerOfLink(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
        reinterpret_cast<char *>(n) - offsetof(PRESCstReaderCollatorRemoteWriterQueue, queueLink));
}

/* What one call reported. */
using Outcome = jixtest::NewDataOutcome;

/* A content filter that fails exactly its second evaluation. */
int evaluations = 0;
int failSecondEvaluation(int32_t, void *, void *, const void *, const void *)
{
    return ++evaluations != 2;
}

/* The polled count and every instance's entry count equal a recount (the
 * held counts of jixtest::expectRecount leave parked entries out). */
void expectPolledCountsHold(PRESCstReaderCollator *queue)
{
    int32_t polled = 0;
    for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
        polled += e->sampleCount;
    }
    EXPECT_EQ(polled, queue->polledCount);
    jixtest::expectInstanceEntryCountsHold(queue);
}

class CstReaderCollatorOrderTest : public jixtest::CstReaderCollatorFixture {
protected:
    void SetUp() override
    {
        CstReaderCollatorFixture::SetUp();
        property.reliabilityKind = 2;
        property.historyKind = KEEP_ALL;
        evaluations = 0;
    }

    PRESCstReaderCollatorRemoteWriterQueue *writer(const MIGRtpsGuid &g)
    {
        const PRESReaderQueueRemoteWriterReliability reliability = {2, {1, 0}};
        int32_t reason = 0;
        PRESCstReaderCollatorRemoteWriterQueue *w = PRESCstReaderCollator_getRemoteWriterQueue(
            queue, &reason, nullptr, &g, nullptr, nullptr, nullptr, 0, 0, nullptr, &reliability,
            0, 0);
        EXPECT_NE(nullptr, w);
        if (w != nullptr) {
            EXPECT_EQ(0, w->directCommittal);
        }
        return w;
    }
    /* newData of d with the reliability layer's first relevant sequence
     * number before and after it (newFirst -1: first, the writer does not
     * advance; 0: nothing missing). */
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d, uint32_t first,
                    int64_t newFirst = -1, int32_t held = -1)
    {
        Outcome o;
        const JIXNtpTime now = {10, 0};
        const REDASequenceNumber f = sn(first);
        const REDASequenceNumber nf = newFirst < 0 ? f : REDASequenceNumber_fromInt64(newFirst);
        o.result = PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason,
                                                 &o.rejected, &o.rejectedReason, &o.key, nullptr,
                                                 w, &f, &nf, 1, d.get(), nullptr, nullptr, 0, held,
                                                 &now, &now, nullptr, nullptr, nullptr);
        return o;
    }
    Outcome commitData(PRESCstReaderCollatorRemoteWriterQueue *w, const REDASequenceNumber &s,
                       int32_t held = -1)
    {
        Outcome o;
        const JIXNtpTime now = {10, 0};
        o.available = PRESCstReaderCollator_commitData(queue, &o.lost, &o.lostReason, &o.rejected,
                                                       &o.rejectedReason, &o.key, w, &s, held,
                                                       &now, &now, nullptr, nullptr, nullptr);
        return o;
    }
    Outcome lostData(PRESCstReaderCollatorRemoteWriterQueue *w, uint32_t s)
    {
        Outcome o;
        const JIXNtpTime now = {10, 0};
        const REDASequenceNumber f = sn(s);
        o.available = PRESCstReaderCollator_lostData(queue, &o.lost, &o.lostReason, &o.rejected,
                                                     &o.rejectedReason, &o.key, w, &f, -1, &now,
                                                     &now, nullptr, nullptr, nullptr);
        return o;
    }
    Outcome retry()
    {
        Outcome o;
        const JIXNtpTime now = {10, 0};
        o.available = PRESCstReaderCollator_retryCommittal(queue, &o.lost, &o.lostReason,
                                                           &o.rejected, &o.rejectedReason, &o.key,
                                                           &now, &now, nullptr, nullptr, nullptr);
        return o;
    }
    /* Takes every sample of key's instance and gives the loans back. */
    int32_t takeAll(int32_t key) { return jixtest::takeInstanceSamples(queue, expectedHash(key)); }
    /* The keys of the committed entries with data, oldest first. */
    std::vector<int32_t> polledKeys()
    {
        std::vector<int32_t> v;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            if (!e->hasData) continue;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                v.push_back(static_cast<const KeyedTestSample *>(
                                reinterpret_cast<PRESCstReaderCollatorSample *>(n)->userData)
                                ->key);
            }
        }
        return v;
    }
    std::vector<uint32_t> polledSns()
    {
        std::vector<uint32_t> v;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            if (e->hasData) v.push_back(e->writerSn.low);
        }
        return v;
    }
    std::vector<uint32_t> parkedSns(PRESCstReaderCollatorRemoteWriterQueue *w)
    {
        std::vector<uint32_t> v;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->pendingEntries); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            v.push_back(static_cast<PRESCstReaderCollatorEntry *>(n->userData)->writerSn.low);
        }
        return v;
    }
    uint32_t nextCommittal(PRESCstReaderCollatorRemoteWriterQueue *w)
    {
        REDASequenceNumber out = {-1, 0};
        EXPECT_EQ(&out, PRESCstReaderCollator_getRemoteWriterNextCommittalSn(queue, &out, w));
        EXPECT_EQ(0, out.high);
        return out.low;
    }
    bool onPendingList(PRESCstReaderCollatorRemoteWriterQueue *w)
    {
        for (auto *p = queue->pendingHead; p != nullptr; p = p->pendingNext) {
            if (p == w) return true;
        }
        return false;
    }
    /* Resets the property to a queue of historyKind whose writers deliver
     * in order (the reliability layer's first relevant numbers). */
    void resetOrdered(int32_t historyKind)
    {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 2;
        property.historyKind = historyKind;
    }
    /* At max_samples 2 under historyKind, the queue made with W1's queue
     * holding samples 2 and 3 (key 1) of its set 2, parked for the set's
     * end. Returns: W1's queue. */
    PRESCstReaderCollatorRemoteWriterQueue *fullWithSet2(int32_t historyKind)
    {
        resetOrdered(historyKind);
        property.coherentAccess = 1;
        property.maxSamples = 2;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        EXPECT_EQ(1, receive(w, setData(1, 2, 2), 2).result);
        EXPECT_EQ(1, receive(w, setData(1, 3, 2), 2).result);
        return w;
    }
    /* The parked entry of w at index (from 0), or NULL. */
    static PRESCstReaderCollatorEntry *parkedEntry(PRESCstReaderCollatorRemoteWriterQueue *w,
                                                   int index)
    {
        REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->pendingEntries);
        for (int i = 0; i < index && n != nullptr; ++i) n = REDASkiplistNode_getNext(n);
        return n == nullptr ? nullptr : static_cast<PRESCstReaderCollatorEntry *>(n->userData);
    }
    /* A reliable keep-all reader whose pools start at one and grow by
     * one, so every entry past the first allocates: the set-up of the
     * allocation failure sweeps. */
    void smallReliableKeepAllPools()
    {
        resetOrdered(KEEP_ALL);
        property.initialSamples = 1;
        property.initialInstances = 1;
        property.initialTotalInstances = 1;
        property.initialOutstandingReads = 0;
        property.sampleGrowthIncrement = 1;
    }

    /* The counts with parked entries: counted = committed + parked;
     * stored = committed + every reservation; a reservation covers its
     * parked samples; inPendingList tells the list membership. */
    void expectRecount()
    {
        int32_t committed = 0, parked = 0, reserved = 0;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            if (e->counted) committed += e->sampleCount;
        }
        for (REDAInlineListNode *l = REDAInlineList_getFirst(&queue->remoteWriterQueues);
             l != nullptr; l = REDAInlineListNode_getNext(l)) {
            PRESCstReaderCollatorRemoteWriterQueue *w = writerOfLink(l);
            int32_t here = 0;
            for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->pendingEntries); n != nullptr;
                 n = REDASkiplistNode_getNext(n)) {
                here += static_cast<PRESCstReaderCollatorEntry *>(n->userData)->sampleCount;
            }
            EXPECT_EQ(here, w->pendingSampleCount);
            EXPECT_GE(w->reservedSampleCount, here + w->virtualQueuedCount);
            EXPECT_EQ(onPendingList(w), w->inPendingList != 0);
            parked += here;
            reserved += w->reservedSampleCount;
        }
        EXPECT_EQ(committed + parked, queue->countedSampleCount);
        EXPECT_EQ(committed + reserved, queue->storedSampleCount);
        expectPolledCountsHold(queue);
    }
};

TEST_F(CstReaderCollatorOrderTest, OutOfOrderDataIsReleasedInSequence)
{
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    /* 3 arrives first: parked, nothing readable, nothing pending. */
    Outcome o = receive(w, dataOf(false, 3, 3), 1);
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(0, o.available);
    EXPECT_EQ(std::vector<uint32_t>({3}), parkedSns(w));
    EXPECT_EQ(1, w->pendingSampleCount);
    EXPECT_EQ(1u, nextCommittal(w));
    EXPECT_FALSE(onPendingList(w));
    /* 1 is committed at once, 3 still waits for 2. */
    o = receive(w, dataOf(false, 1, 1), 1);
    EXPECT_EQ(1, o.available);
    EXPECT_EQ(std::vector<uint32_t>({1}), polledSns());
    EXPECT_EQ(2u, nextCommittal(w));
    /* 5 twice: the second copy is given back. */
    {
        LogCapture log;
        EXPECT_EQ(1, receive(w, dataOf(false, 5, 5), 2).result);
        EXPECT_EQ(1, receive(w, dataOf(false, 5, 5), 2).result);
        EXPECT_TRUE(log.contains("already created"));
    }
    EXPECT_EQ(std::vector<uint32_t>({3, 5}), parkedSns(w));
    /* 2 fills the gap: 2 and 3 follow, 5 waits for 4. */
    o = receive(w, dataOf(false, 2, 2), 2);
    EXPECT_EQ(1, o.available);
    EXPECT_EQ(std::vector<uint32_t>({1, 2, 3}), polledSns());
    EXPECT_EQ(std::vector<uint32_t>({5}), parkedSns(w));
    EXPECT_EQ(4u, nextCommittal(w));
    expectRecount();
    /* The reliability layer gives 4 up: committable from 5. */
    o = commitData(w, sn(5));
    EXPECT_EQ(1, o.available);
    EXPECT_EQ(std::vector<uint32_t>({1, 2, 3, 5}), polledSns());
    EXPECT_EQ(6u, nextCommittal(w));
    EXPECT_EQ(0, w->pendingSampleCount);
    EXPECT_EQ(0, w->reservedSampleCount);
    expectRecount();
    jixtest::expectRecount(queue);
}

/* Every allocation of an ordered writer's DATA of one instance failing in
 * turn: one parked behind the gap at 2 (its node in the parked list, the
 * reservation raised) and the one filling the gap (committed with the
 * parked ones after it). A failed call leaves the parked entries, the
 * committed ones, the reservation and every count as a recount finds them;
 * the DATA sent again and a retry then commit 1 to 4 in order, each once
 * unless reported lost, with nothing left parked or reserved. */
TEST_F(CstReaderCollatorOrderTest, ParkingAndReleaseSurviveAllocationFailures)
{
    enum Swept { PARKED, GAP_FILLING };
    for (Swept swept : {PARKED, GAP_FILLING}) {
        SCOPED_TRACE(swept == PARKED ? "parked" : "gap filling");
        bool failed = false;
        for (jixtest::AllocationFailureSweep sweep("ordered DATA"); sweep.next();) {
            smallReliableKeepAllPools(); /* each entry past two grows the pool */
            create();
            PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
            ASSERT_NE(nullptr, w);
            ASSERT_EQ(1, receive(w, dataOf(false, 1, 1), 1).available);
            ASSERT_EQ(1, receive(w, dataOf(false, 1, 3), 2).result);
            if (swept == GAP_FILLING) {
                ASSERT_EQ(1, receive(w, dataOf(false, 1, 4), 2).result);
            }
            const uint32_t sent = swept == PARKED ? 4 : 2;
            const std::vector<uint32_t> parkedBefore = parkedSns(w);
            const int32_t reservedBefore = w->reservedSampleCount;
            int32_t lost = 0;
            Outcome o;
            {
                LogCapture log;
                sweep.arm();
                o = receive(w, dataOf(false, 1, sent), 2);
                if (!sweep.disarm()) {
                    EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
                }
            }
            SCOPED_TRACE("step " + std::to_string(sweep.step()));
            expectRecount();
            if (o.lost > 0) {
                /* A committal refused for resources: the sample is lost. */
                failed = true;
                lost += o.lost;
            }
            if (o.result == 0) {
                failed = true;
                EXPECT_EQ(std::vector<uint32_t>({1}), polledSns());
                EXPECT_EQ(parkedBefore, parkedSns(w));
                EXPECT_EQ(reservedBefore, w->reservedSampleCount);
                EXPECT_EQ(2u, nextCommittal(w));
                ASSERT_EQ(1, receive(w, dataOf(false, 1, sent), 2).result);
            }
            if (swept == PARKED) {
                EXPECT_EQ(std::vector<uint32_t>({3, 4}), parkedSns(w));
                const Outcome filling = receive(w, dataOf(false, 1, 2), 2);
                EXPECT_EQ(1, filling.result);
                if (filling.lost > 0) lost += filling.lost;
            }
            {
                LogCapture log;
                const Outcome r = retry();
                if (r.lost > 0) lost += r.lost;
            }
            const std::vector<uint32_t> sns = polledSns();
            EXPECT_EQ(4, static_cast<int32_t>(sns.size()) + lost);
            for (size_t i = 1; i < sns.size(); ++i) EXPECT_LT(sns[i - 1], sns[i]);
            EXPECT_TRUE(parkedSns(w).empty());
            EXPECT_EQ(0, w->pendingSampleCount);
            EXPECT_EQ(0, w->reservedSampleCount);
            EXPECT_EQ(5u, nextCommittal(w));
            expectRecount();
            jixtest::expectRecount(queue);
            destroy();
        }
        EXPECT_TRUE(failed) << "no call failed";
    }
}

/* A batch whose first entry committed while the others wait for room in
 * their instance (the instance of key 3 is full), sent again, every
 * allocation of the second copy failing in turn: whatever failed, the
 * entries of the first copy stay parked and the parked count is what the
 * parked list holds. */
TEST_F(CstReaderCollatorOrderTest, ASecondCopyThatFailsToParkLeavesTheFirstParked)
{
    const jixtest::BatchMember k2 = {2, false, false}, k3 = {3, false, false},
                               k4 = {4, false, false};
    for (jixtest::AllocationFailureSweep sweep("second copy"); sweep.next();) {
        smallReliableKeepAllPools();
        property.maxSamplesPerInstance = 1;
        property.initialRemoteWriters = 0;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        std::vector<PRESCstReaderCollatorEntry *> firstCopy;
        {
            LogCapture log;
            ASSERT_EQ(1, receive(w, dataOf(false, 3, 1), 1).result);
            ASSERT_EQ(1, receive(w, jixtest::batchOf(false, {k2, k3, k4}, 2), 2).result);
        }
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->pendingEntries); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            firstCopy.push_back(static_cast<PRESCstReaderCollatorEntry *>(n->userData));
        }
        ASSERT_EQ(2u, firstCopy.size());
        ASSERT_EQ(2, w->pendingSampleCount);
        {
            /* The parked list's free nodes are held, so the copy's new
             * entry allocates its node (each level has a pool). */
            const REDASkiplistDescription &d = queue->remoteWriterSampleListDescription;
            auto **pools = static_cast<REDAFastBufferPool **>(d.createParam);
            std::vector<std::pair<REDAFastBufferPool *, void *>> held;
            for (int level = 0; level <= d.maximumLevel; ++level) {
                while (void *b = REDAFastBufferPool_getBufferNoMalloc(pools[level])) {
                    held.emplace_back(pools[level], b);
                }
            }
            LogCapture log;
            sweep.arm();
            receive(w, jixtest::batchOf(false, {k2, k3, k4}, 2), 2);
            sweep.disarm();
            for (const auto &h : held) REDAFastBufferPool_returnBuffer(h.first, h.second);
        }
        SCOPED_TRACE("step " + std::to_string(sweep.step()));
        int32_t parked = 0;
        std::vector<PRESCstReaderCollatorEntry *> still;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->pendingEntries); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            auto *e = static_cast<PRESCstReaderCollatorEntry *>(n->userData);
            parked += e->sampleCount;
            if (std::find(firstCopy.begin(), firstCopy.end(), e) != firstCopy.end()) {
                still.push_back(e);
            }
        }
        EXPECT_EQ(firstCopy, still);
        EXPECT_EQ(parked, w->pendingSampleCount);
        expectRecount();
        destroy();
    }
}

/* A copy of a DATA this queue released already comes again when the
 * reliability layer takes it a second time (another queue of the match
 * refused the first): the copy of what was committed is given back, not
 * delivered twice, and a copy of what still waits joins nothing. Then a
 * new DATA is still delivered. Key 3's instance holds one sample at most,
 * so in the batch (key 2, 3, 4) the entry of key 2 commits and the rest
 * wait. */
TEST_F(CstReaderCollatorOrderTest, ACopyOfAReleasedDataIsNotDeliveredTwice)
{
    const jixtest::BatchMember k2 = {2, false, false}, k3 = {3, false, false},
                               k4 = {4, false, false};
    const Datagram batch = jixtest::batchOf(false, {k2, k3, k4}, 2);
    /* One DATA and the reliability layer's first relevant numbers. */
    struct Step {
        Datagram d;
        uint32_t first, newFirst;
    };
    const struct {
        const char *name;
        std::vector<Step> received; /* the last one is sent again */
        int32_t polled, parked;
    } cases[] = {
        {"a DATA committed whole",
         {{dataOf(false, 3, 1), 1, 2}, {dataOf(false, 5, 2), 2, 3}},
         2,
         0},
        {"a batch committed in part", {{dataOf(false, 3, 1), 1, 2}, {batch, 2, 2}}, 2, 2},
    };
    const auto parkedEntries = [](PRESCstReaderCollatorRemoteWriterQueue *w) {
        std::vector<PRESCstReaderCollatorEntry *> v;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&w->pendingEntries); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            v.push_back(static_cast<PRESCstReaderCollatorEntry *>(n->userData));
        }
        return v;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        property.maxSamplesPerInstance = 1;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        {
            LogCapture log;
            for (const Step &s : c.received) {
                ASSERT_EQ(1, receive(w, s.d, s.first, s.newFirst).result);
            }
        }
        ASSERT_EQ(c.polled, queue->polledCount);
        ASSERT_EQ(c.parked, w->pendingSampleCount);
        const std::vector<PRESCstReaderCollatorEntry *> before = parkedEntries(w);
        /* The copy, with the numbers of a resend: it is the lead again. */
        const Step &last = c.received.back();
        const uint32_t lead = static_cast<uint32_t>(last.d.r.sn.low);
        Outcome o;
        {
            LogCapture log;
            o = receive(w, last.d, lead, lead + 1);
        }
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        /* The passes meet the waiting entries again and count their
         * refusals: only a copy with nothing parked reports none. */
        if (c.parked == 0) {
            EXPECT_EQ(0, o.rejected);
        }
        EXPECT_EQ(c.polled, queue->polledCount) << "delivered twice";
        EXPECT_EQ(c.parked, w->pendingSampleCount);
        EXPECT_EQ(before, parkedEntries(w)) << "the parked entries are the first copy's";
        if (c.parked == 0) {
            EXPECT_EQ(1, receive(w, dataOf(false, 7, lead + 1), lead + 1, lead + 2).result);
            EXPECT_EQ(c.polled + 1, queue->polledCount) << "a new DATA after the copy";
        }
        expectRecount();
        destroy();
    }
}

/* The copy of a released DATA also reaches a queue its first copy filled
 * (the other queue of the match refused the DATA for want of room, and
 * the reliability layer takes it again once that queue has room): it is
 * given back uncounted, before any limit weighs it, so the DATA is taken
 * at last. A limit of the whole queue, and one of the writer's samples. */
TEST_F(CstReaderCollatorOrderTest, ACopyOfAReleasedDataReachingAFullQueueIsTaken)
{
    const struct {
        const char *name;
        int32_t maxSamples, maxSamplesPerRemoteWriter;
    } cases[] = {
        {"max_samples", 2, -1},
        {"max_samples_per_remote_writer", -1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        property.maxSamples = c.maxSamples;
        property.maxSamplesPerRemoteWriter = c.maxSamplesPerRemoteWriter;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, receive(w, dataOf(false, 3, 1), 1, 2).result);
        ASSERT_EQ(1, receive(w, dataOf(false, 5, 2), 2, 3).result);
        ASSERT_EQ(2, queue->polledCount);
        Outcome o;
        {
            LogCapture log;
            o = receive(w, dataOf(false, 5, 2), 2, 3);
            EXPECT_FALSE(log.contains("exceeded")) << log.text();
        }
        EXPECT_EQ(1, o.result) << "the copy refused the DATA again";
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(2, queue->polledCount) << "delivered twice";
        EXPECT_EQ(std::vector<uint32_t>({1, 2}), polledSns());
        EXPECT_EQ(3u, nextCommittal(w));
        expectRecount();
        destroy();
    }
}

/* A DATA after which the reliability layer misses nothing ({0, 0}) releases
 * every entry parked for the writer, as a first relevant number past all of
 * them does; one that leaves a number missing releases only the run from
 * the first relevant. */
TEST_F(CstReaderCollatorOrderTest, NothingMissingReleasesEveryParkedEntry)
{
    struct Case {
        const char *name;
        int64_t newFirst;
        std::vector<uint32_t> polled, parked;
    };
    const Case cases[] = {
        {"nothing missing", 0, {1, 3, 5}, {}},
        {"past every parked entry", 6, {1, 3, 5}, {}},
        {"4 still missing", 4, {1, 3}, {5}},
        {"2 still missing", 2, {1}, {3, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        /* 3 and 5 wait for 1; 2 and 4 are known not to come. */
        ASSERT_EQ(1, receive(w, dataOf(false, 3, 3), 1).result);
        ASSERT_EQ(1, receive(w, dataOf(false, 5, 5), 1).result);
        ASSERT_EQ(std::vector<uint32_t>({3, 5}), parkedSns(w));
        const Outcome o = receive(w, dataOf(false, 1, 1), 1, c.newFirst);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(1, o.available);
        EXPECT_EQ(c.polled, polledSns());
        EXPECT_EQ(c.parked, parkedSns(w));
        expectRecount();
        destroy();
    }
}

/* A DATA the queue handles without storing anything of it (the
 * reliability layer then takes it as received and its lead moves on)
 * still releases the entries parked behind it: a DATA whose data the
 * plug-in cannot read (its key hash given inline, so the store pass gets
 * to the data), or one that the counting pass (keep-last, near
 * max_samples) finds a copy of a sample its original writer delivered
 * already. Nothing else would release the parked entries while the writer
 * sends nothing more: a heartbeat passes no number the lead has not. */
TEST_F(CstReaderCollatorOrderTest, AHandledDataLeftUnstoredReleasesTheParkedEntriesBehindIt)
{
    {
        SCOPED_TRACE("data the plug-in cannot read");
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        /* 1 and 2 committed; 4 and 5 wait for 3. */
        ASSERT_EQ(1, receive(w, dataOf(false, 2, 1), 1, 2).result);
        ASSERT_EQ(1, receive(w, dataOf(false, 3, 2), 2, 3).result);
        ASSERT_EQ(1, receive(w, dataOf(false, 2, 4), 3).result);
        ASSERT_EQ(1, receive(w, dataOf(false, 3, 5), 3).result);
        ASSERT_EQ(std::vector<uint32_t>({4, 5}), parkedSns(w));
        Datagram d = dataOf(false, 2, 3);
        const PRESCstReaderCollatorKeyHash h = expectedHash(2);
        Octets qos(false);
        qos.keyHashParameter(h.value).sentinel();
        d.qos = qos.v;
        d.r.flags |= PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
        d.payload.resize(4); /* the encapsulation header alone */
        LogCapture log;
        /* 3 was the only number missing: 6 is the next. */
        const Outcome o = receive(w, d, 3, 6);
        EXPECT_EQ(1, o.result) << log.text();
        EXPECT_TRUE(log.contains("deserialize")) << log.text();
        EXPECT_EQ(1, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(std::vector<uint32_t>({1, 2, 4, 5}), polledSns());
        EXPECT_EQ(std::vector<uint32_t>(), parkedSns(w));
        EXPECT_EQ(6u, nextCommittal(w));
        EXPECT_FALSE(onPendingList(w));
        expectRecount();
        destroy();
    }

    /* The counting pass: a relay (W2) of W1's samples, W1 having delivered
     * its 1 itself; the relay's 2 and 3 wait for its copy of 1. */
    SCOPED_TRACE("a copy the counting pass finds delivered");
    property.virtualWriterMode = 1;
    property.historyKind = KEEP_LAST;
    property.historyDepth = 10;
    property.maxSamples = 3;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *original = writer(W1);
    PRESCstReaderCollatorRemoteWriterQueue *relay = writer(W2);
    ASSERT_EQ(1, receive(original, dataOf(false, 1, 1), 1, 2).result);
    ASSERT_EQ(1, receive(relay, relayedOf(false, 2, 2, W1, 2), 1).result);
    ASSERT_EQ(1, receive(relay, relayedOf(false, 3, 3, W1, 3), 1).result);
    ASSERT_EQ(std::vector<uint32_t>({2, 3}), parkedSns(relay));
    LogCapture log;
    const Outcome o = receive(relay, relayedOf(false, 1, 1, W1, 1), 1, 4);
    EXPECT_EQ(1, o.result) << log.text();
    EXPECT_EQ(1, o.available);
    EXPECT_EQ(0, o.lost);
    EXPECT_EQ(0, o.rejected);
    EXPECT_EQ(std::vector<uint32_t>({1, 2, 3}), polledSns());
    EXPECT_EQ(std::vector<uint32_t>(), parkedSns(relay));
    EXPECT_EQ(4u, nextCommittal(relay));
    expectRecount();
}

/* Samples injected on behalf of a writer with numbers next to the largest
 * one: the caller passes each sample's own number as the first relevant
 * before and after it, as the reader's injection does; each is committed
 * in turn. */
TEST_F(CstReaderCollatorOrderTest, InjectedNumbersNextToTheLargestAreCommitted)
{
    plugin.copySampleFnc = jixtest::copyPlainSample<KeyedTestSample>;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    const REDASequenceNumber largest = {INT32_MAX, 0xFFFFFFFFu};
    const REDASequenceNumber sns[] = {REDASequenceNumber_predecessor(largest), largest};
    int32_t key = 1;
    for (const REDASequenceNumber &s : sns) {
        SCOPED_TRACE(s.low);
        KeyedTestSample data = jixtest::keyedTestSample(key++);
        jixtest::InjectedSample injected(&data);
        injected.info.sn = s;
        Outcome o;
        const JIXNtpTime now = {5, 0};
        o.result = PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason,
                                                 &o.rejected, &o.rejectedReason, &o.key, nullptr, w,
                                                 &s, &s, 1, nullptr, &injected.local, nullptr, 0,
                                                 -1, &now, &now, nullptr, nullptr, nullptr);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(1, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        ASSERT_NE(nullptr, queue->polledTail);
        EXPECT_TRUE(REDASequenceNumber_isEqual(s, queue->polledTail->writerSn));
        EXPECT_EQ(std::vector<uint32_t>(), parkedSns(w));
    }
    expectRecount();
    jixtest::expectRecount(queue);
}

TEST_F(CstReaderCollatorOrderTest, ReservationsFollowTheReliabilityLayer)
{
    property.maxSamplesPerRemoteWriter = 4;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    /* The layer holds 2 samples of the writer (3 and 4 among them). */
    EXPECT_EQ(1, receive(w, dataOf(false, 1, 3), 1, -1, 2).result);
    EXPECT_EQ(1, receive(w, dataOf(false, 2, 4), 1, -1, 2).result);
    EXPECT_EQ(2, w->pendingSampleCount);
    EXPECT_GE(w->reservedSampleCount, 2);
    expectRecount();
    /* A held count above the writer's limit refuses the DATA and leaves
     * the reservation as it was. */
    const int32_t reservedBefore = w->reservedSampleCount;
    const int32_t storedBefore = queue->storedSampleCount;
    const Outcome o = receive(w, dataOf(false, 3, 6), 1, -1, 5);
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(1, o.rejected);
    EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT, o.rejectedReason);
    EXPECT_EQ(reservedBefore, w->reservedSampleCount);
    EXPECT_EQ(storedBefore, queue->storedSampleCount);
    /* commitData with an unknown sequence number commits from the
     * committal point (1: nothing moves); a held count resets the
     * reservation. */
    EXPECT_EQ(0, commitData(w, PRES_SEQUENCE_NUMBER_UNKNOWN, 0).available);
    EXPECT_EQ(2, w->reservedSampleCount);
    expectRecount();
    EXPECT_EQ(1, commitData(w, sn(5), 0).available);
    EXPECT_EQ(std::vector<int32_t>({1, 2}), polledKeys());
    EXPECT_EQ(0, w->reservedSampleCount);
    expectRecount();
    jixtest::expectRecount(queue);
}

/* max_samples_per_instance 1: an entry refused for room stays parked, sets
 * both retry flags and puts its writer on the pending list; a take makes
 * room and the retry (or a loss report) commits it in order. */
TEST_F(CstReaderCollatorOrderTest, RefusedEntriesStayAndAreRetried)
{
    for (bool byLoss : {false, true}) {
        SCOPED_TRACE(byLoss ? "loss report at 5" : "retry");
        property.maxSamplesPerInstance = 1;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        /* The first relevant sequence number follows what arrived. */
        ASSERT_EQ(1, receive(w, dataOf(false, 1, 1), 1).result);
        ASSERT_EQ(1, receive(w, dataOf(false, 2, 2), 2).result);
        Outcome o;
        {
            LogCapture log;
            o = receive(w, dataOf(false, 1, 3), 3);
            EXPECT_TRUE(log.contains("to polled"));
        }
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(1, o.rejected);
        EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT, o.rejectedReason);
        EXPECT_EQ(std::vector<uint32_t>({3}), parkedSns(w));
        EXPECT_EQ(3u, nextCommittal(w));
        EXPECT_EQ(4, w->committalPoint.low);
        EXPECT_TRUE(onPendingList(w));
        EXPECT_EQ(1, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
        EXPECT_EQ(1, PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(w));
        /* 6 arrives ahead of 4 and 5. */
        ASSERT_EQ(1, receive(w, dataOf(false, 3, 6), 4).result);
        EXPECT_EQ(std::vector<uint32_t>({3, 6}), parkedSns(w));
        expectRecount();
        /* Still no room: the retry refuses again and nothing moves. */
        {
            LogCapture log;
            o = retry();
        }
        EXPECT_EQ(0, o.available);
        /* both passes meet the kept sample: it is refused once */
        EXPECT_EQ(1, o.rejected);
        EXPECT_TRUE(onPendingList(w));
        EXPECT_EQ(1, takeAll(1));
        if (byLoss) {
            /* 4 is lost: 3 (held back for room) is committed, 6 stays for
             * 5, the committal point becomes 5. */
            o = lostData(w, 5);
            EXPECT_EQ(1, o.available);
            EXPECT_EQ(0, o.lost);
            EXPECT_EQ(std::vector<uint32_t>({2, 3}), polledSns());
            EXPECT_EQ(std::vector<uint32_t>({6}), parkedSns(w));
            EXPECT_EQ(5, w->committalPoint.low);
            EXPECT_EQ(5u, nextCommittal(w));
        } else {
            o = retry();
            EXPECT_EQ(1, o.available);
            EXPECT_EQ(0, o.rejected);
            EXPECT_EQ(std::vector<uint32_t>({2, 3}), polledSns());
            EXPECT_EQ(4u, nextCommittal(w));
        }
        EXPECT_FALSE(onPendingList(w));
        PRESCstReaderCollator_resetRetryCommitForRejectedSamples(queue);
        PRESCstReaderCollatorRemoteWriterQueue_resetRetryCommittal(w);
        EXPECT_EQ(0, PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue));
        EXPECT_EQ(0, PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(w));
        expectRecount();
        destroy();
    }
}

/* An entry parked for room (3, its instance full) is met by every committal
 * pass of a later DATA's newData: before storing, and after placing or
 * handling the DATA (the first-relevant pass too when the DATA moves the
 * first relevant number). The writer's later DATA makes no room for it:
 * its refusal was counted when it was parked, and the call counts it no
 * more, however many of its passes refuse it. */
TEST_F(CstReaderCollatorOrderTest, AnEntryParkedForRoomIsCountedOnceThoughLaterDataMeetIt)
{
    struct Case {
        const char *name;
        uint32_t sn;
        int64_t newFirst;
        bool unreadable;
        std::vector<uint32_t> parked;
        std::vector<uint32_t> committedAfterRetry;
    };
    const Case cases[] = {
        {"a DATA parked ahead of order", 6, -1, false, {3, 6}, {2, 3}},
        {"a DATA that moves the first relevant number", 5, 6, false, {3, 5}, {2, 3, 5}},
        {"a DATA handled with nothing stored", 4, -1, true, {3}, {2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        property.maxSamplesPerInstance = 1;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_EQ(1, receive(w, dataOf(false, 1, 1), 1).result);
        ASSERT_EQ(1, receive(w, dataOf(false, 2, 2), 2).result);
        {
            LogCapture log;
            const Outcome o = receive(w, dataOf(false, 1, 3), 3);
            ASSERT_EQ(1, o.result);
            ASSERT_EQ(1, o.rejected);
        }
        Datagram d = dataOf(false, 3, c.sn);
        if (c.unreadable) {
            const PRESCstReaderCollatorKeyHash h = expectedHash(3);
            Octets qos(false);
            qos.keyHashParameter(h.value).sentinel();
            d.qos = qos.v;
            d.r.flags |= PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
            d.payload.resize(4); /* the encapsulation header alone */
        }
        Outcome o;
        {
            LogCapture log;
            o = receive(w, d, 4, c.newFirst);
        }
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected) << "3 was counted when it was parked";
        EXPECT_EQ(std::vector<uint32_t>({1, 2}), polledSns());
        EXPECT_EQ(c.parked, parkedSns(w));
        EXPECT_TRUE(onPendingList(w));
        expectRecount();
        /* Room made, the retry commits 3 (and what waited behind it). */
        EXPECT_EQ(1, takeAll(1));
        o = retry();
        EXPECT_EQ(1, o.available);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(c.committedAfterRetry, polledSns());
        expectRecount();
        destroy();
    }
}

/* A content filter that refuses key 3. */
int notKey3(int32_t, void *, void *, const void *sample, const void *)
{
    return static_cast<const KeyedTestSample *>(sample)->key != 3;
}

/* A loss report below parked entries counts lost, by the writer, only the
 * parked samples the reader would have kept: one a relay already
 * delivered, one directed at another reader and one answering another
 * topic query are left out silently, and one its content filter refuses
 * is counted filtered, as committing them would have. */
TEST_F(CstReaderCollatorOrderTest, ALossCountsLostOnlyParkedSamplesTheReaderWouldKeep)
{
    struct Row {
        const char *name;
        bool filter;  /* the queue refuses key 3 */
        bool relayed; /* another writer delivers a copy of the parked sample first */
        const Octets *parkedQos; /* or NULL */
        int32_t parkedKey;
        int32_t lost;
        std::vector<uint32_t> polled;
        uint64_t filtered; /* counted by the content filter's statistics */
    };
    Octets toOther(false), otherQuery(false);
    toOther.u16(0x0057).u16(16).u32(0x0B0B0B0B).u32(2).u32(3).u32(0x107).sentinel();
    otherQuery.u16(0x8013).u16(16).u32(0x0B0B0B0B).u32(2).u32(3).u32(0x107).sentinel();
    const Row rows[] = {
        {"the filter refuses it", true, false, nullptr, 3, 0, {1}, 1},
        {"a relay delivered it", false, true, nullptr, 4, 0, {1, 1}, 0},
        {"it is directed at another reader", false, false, &toOther, 4, 0, {1}, 0},
        {"it answers another topic query", false, false, &otherQuery, 4, 0, {1}, 0},
        {"the reader keeps it", true, false, nullptr, 4, 1, {1}, 0},
    };
    PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.doFilter = 1;
    policy.evaluate = notKey3;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        property.virtualWriterMode = row.relayed ? 1 : 0;
        create();
        if (row.filter) PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_EQ(1, receive(w, dataOf(false, 1, 1), 1, 2).result);
        /* 3 is parked: 2 is missing. */
        Datagram parked = dataOf(false, row.parkedKey, 3);
        if (row.parkedQos != nullptr) {
            parked.qos = row.parkedQos->v;
            parked.r.flags |= PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
        }
        ASSERT_EQ(1, receive(w, parked, 2).result);
        ASSERT_EQ(std::vector<uint32_t>({3}), parkedSns(w));
        if (row.relayed) {
            PRESCstReaderCollatorRemoteWriterQueue *relay = writer(W2);
            const Outcome o = receive(relay, relayedOf(false, row.parkedKey, 1, W1, 3), 1, 2);
            ASSERT_EQ(1, o.result);
            ASSERT_EQ(1, o.available);
        }
        const Outcome o = lostData(w, 4);
        EXPECT_EQ(row.lost, o.lost);
        if (row.lost > 0) {
            EXPECT_EQ(1, o.lostReason);
        }
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(std::vector<uint32_t>(), parkedSns(w));
        EXPECT_EQ(row.polled, polledSns());
        /* The one its filter refuses is counted filtered, with its octets,
         * as its committal would have counted it. */
        EXPECT_EQ(row.filtered, queue->statistics->counter[3]);
        EXPECT_EQ(row.filtered > 0, queue->statistics->counter[5] > 0);
        expectRecount();
        destroy();
    }
}

/* A loss report gives back what lies from the committal point to below
 * the lost sequence number, counted lost by the writer: the reliability
 * layer counts only the numbers that never arrived (2), not 3 and 4. */
TEST_F(CstReaderCollatorOrderTest, LossGivesBackTheEntriesItCovers)
{
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    ASSERT_EQ(1, receive(w, dataOf(false, 1, 1), 1).result);
    ASSERT_EQ(1, receive(w, dataOf(false, 3, 3), 2).result);
    ASSERT_EQ(1, receive(w, dataOf(false, 4, 4), 2).result);
    ASSERT_EQ(1, receive(w, dataOf(false, 7, 7), 2).result);
    /* Everything below 5 will never be complete: 3 and 4 go back. */
    Outcome o = lostData(w, 5);
    EXPECT_EQ(0, o.available);
    EXPECT_EQ(2, o.lost);
    EXPECT_EQ(1, o.lostReason);
    EXPECT_EQ(std::vector<uint32_t>({7}), parkedSns(w));
    EXPECT_EQ(5, w->committalPoint.low);
    EXPECT_EQ(0, KeyedTestType::loanedSamples() - 2); /* 1 committed, 7 parked */
    expectRecount();
    o = commitData(w, sn(8));
    EXPECT_EQ(1, o.available);
    EXPECT_EQ(std::vector<uint32_t>({1, 7}), polledSns());
    expectRecount();
    /* Removing the writer returns its reservation. */
    PRESCstReaderCollatorRemoteWriterQueue *v = writer(W2);
    ASSERT_EQ(1, receive(v, dataOf(false, 9, 9), 1).result);
    EXPECT_EQ(1, v->reservedSampleCount);
    const JIXNtpTime now = {11, 0};
    PRESCstReaderCollator_returnRemoteWriterQueue(queue, v, nullptr, nullptr, &now, &now, 1);
    expectRecount();
    jixtest::expectRecount(queue);
}

/* Keep-all, coherent access, max_samples_per_instance 2: a set is
 * committed only once complete and only whole; one that can never fit its
 * instance is dropped with reason 5, one that cannot complete within the
 * writer's limit with reason 4. Sets are completed by the first DATA of the
 * next set. */
TEST_F(CstReaderCollatorOrderTest, CoherentSetsAreCommittedWholeOrDropped)
{
    struct Row {
        const char *name;
        int32_t setSize;          /* DATAs of key 1 in set 2 */
        bool filter;              /* the second evaluation fails */
        int32_t writerLimit;
        bool closeSet;            /* the next set's first DATA arrives */
        std::vector<int32_t> keys; /* committed, oldest first */
        int32_t lost;
        int32_t lostReason;
    };
    const Row rows[] = {
        {"two DATAs fit", 2, false, -1, true, {9, 1, 1}, 0, 0},
        /* The set itself counts: three never fit two. */
        {"three DATAs never fit", 3, false, -1, true, {9}, 3, 5},
        {"four DATAs never fit", 4, false, -1, true, {9}, 4, 5},
        /* The sample the filter fails is not counted. */
        {"a filtered sample", 3, true, -1, true, {9, 1, 1}, 0, 0},
        /* No later set, the writer's limit reached: never complete. */
        {"an unfinished set at the writer's limit", 3, false, 3, false, {9}, 3, 4},
        /* Below the writer's limit the set just waits. */
        {"an unfinished set", 3, false, -1, false, {9}, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetOrdered(KEEP_ALL);
        property.coherentAccess = 1;
        property.maxSamplesPerInstance = 2;
        property.maxSamplesPerRemoteWriter = row.writerLimit;
        create();
        PRESContentFilterPolicy policy;
        std::memset(&policy, 0, sizeof policy);
        policy.doFilter = 1;
        policy.evaluate = failSecondEvaluation;
        evaluations = 0;
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        /* Set 1: one DATA of key 9. */
        Outcome o = receive(w, setData(9, 1, 1), 1);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.available); /* not known complete yet */
        if (row.filter) PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
        int32_t lost = 0, lostReason = 0;
        uint32_t s = 2;
        for (int32_t i = 0; i < row.setSize; ++i, ++s) {
            o = receive(w, setData(1, s, 2), s);
            EXPECT_EQ(1, o.result);
            lost += o.lost;
            if (o.lost > 0) lostReason = o.lostReason;
        }
        EXPECT_EQ(std::vector<int32_t>({9}), polledKeys());
        if (row.closeSet) {
            o = receive(w, setData(3, s, s), s);
            EXPECT_EQ(1, o.result);
            lost += o.lost;
            if (o.lost > 0) lostReason = o.lostReason;
        }
        EXPECT_EQ(row.keys, polledKeys());
        EXPECT_EQ(row.lost, lost);
        if (row.lost > 0) {
            EXPECT_EQ(row.lostReason, lostReason);
        }
        if (row.filter) {
            EXPECT_EQ(1u, queue->statistics->counter[3]);
            /* Key 9 once, the set's three once each: the committal used the
             * verdicts the set test cached. */
            EXPECT_EQ(4, evaluations);
        }
        /* The set test made no instance of its own that stayed. */
        EXPECT_EQ(row.keys.size() > 1 ? 2 : 1, queue->registeredInstanceCount);
        expectRecount();
        destroy();
    }
}

/* A set that fits its instance's limit but not the room left waits (not
 * dropped) and is committed whole once the application took samples. */
TEST_F(CstReaderCollatorOrderTest, ASetWithoutRoomWaitsForTheRetry)
{
    property.coherentAccess = 1;
    property.maxSamplesPerInstance = 2;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    ASSERT_EQ(1, receive(w, setData(1, 1, 1), 1).result);
    ASSERT_EQ(1, receive(w, setData(1, 2, 1), 2).result);
    ASSERT_EQ(1, receive(w, setData(1, 3, 3), 3).result);
    ASSERT_EQ(1, receive(w, setData(1, 4, 3), 4).result);
    Outcome o = receive(w, setData(2, 5, 5), 5);
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(0, o.lost);
    EXPECT_EQ(std::vector<uint32_t>({1, 2}), polledSns());
    EXPECT_EQ(std::vector<uint32_t>({3, 4, 5}), parkedSns(w));
    EXPECT_EQ(3u, nextCommittal(w));
    EXPECT_TRUE(onPendingList(w));
    expectRecount();
    EXPECT_EQ(2, takeAll(1));
    o = retry();
    EXPECT_EQ(1, o.available);
    EXPECT_EQ(std::vector<uint32_t>({3, 4}), polledSns());
    EXPECT_EQ(std::vector<uint32_t>({5}), parkedSns(w)); /* set 5 is not complete */
    EXPECT_EQ(5u, nextCommittal(w));
    expectRecount();
}

/* The set test on its own: keep-last always fits, a set of one entry
 * fits, and instances it creates are removed again. */
TEST_F(CstReaderCollatorOrderTest, SetTestCountsAndCleansUp)
{
    for (int32_t history : {KEEP_LAST, KEEP_ALL}) {
        SCOPED_TRACE(history == KEEP_LAST ? "keep last" : "keep all");
        resetOrdered(history);
        property.historyDepth = 5;
        property.coherentAccess = 1;
        property.maxSamplesPerInstance = 1;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        /* Parked: 2 and 3 of key 4 in set 2 (1 is missing). */
        ASSERT_EQ(1, receive(w, setData(4, 2, 2), 1).result);
        ASSERT_EQ(1, receive(w, setData(4, 3, 2), 1).result);
        PRESCstReaderCollatorEntry *first = parkedEntry(w, 0), *second = parkedEntry(w, 1);
        ASSERT_TRUE(first != nullptr && second != nullptr);
        const JIXNtpTime now = {10, 0};
        int32_t reason = 0;
        EXPECT_EQ(1, PRESCstReaderCollator_isSetCommittable(queue, &reason, w, second, nullptr,
                                                            &now, nullptr, nullptr));
        const int fits = PRESCstReaderCollator_isSetCommittable(queue, &reason, w, first, second,
                                                                &now, nullptr, nullptr);
        if (history == KEEP_LAST) {
            EXPECT_EQ(1, fits);
        } else {
            EXPECT_EQ(0, fits);
            EXPECT_EQ(PRES_CST_READER_COLLATOR_SET_NEVER_FITS, reason);
        }
        EXPECT_EQ(0, queue->registeredInstanceCount);
        EXPECT_EQ(nullptr, registeredOrNull(4));
        expectRecount();
        destroy();
    }
}

/* A set test that needs a new instance at max_instances prunes expired
 * samples for room, which may unregister an instance the test already
 * listed: the test still counts and cleans up every instance it met.
 * Instance 1 is disposed (its samples expire at 15, the instance goes once
 * empty), instance 3 is alive; the set of keys 1, 3 and 2 is tested at
 * 20. */
TEST_F(CstReaderCollatorOrderTest, SetTestSurvivesAnInstanceItsRoomPruneUnregisters)
{
    property.coherentAccess = 1;
    property.maxInstances = 2;
    property.autopurgeDisposedSamplesDelay = {5, 0};
    property.autopurgeDisposedInstancesDelay = {0, 0};
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    ASSERT_EQ(1, receive(w, dataOf(false, 1, 1), 1).result);
    ASSERT_EQ(1, receive(w, dataOf(false, 1, 2, 2), 2).result);
    ASSERT_EQ(1, receive(w, dataOf(false, 3, 3), 3).result);
    PRESCstReaderCollatorRegisteredInstanceEntry *disposed = registeredOrNull(1);
    ASSERT_NE(nullptr, disposed);
    ASSERT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, disposed->instanceState);
    PRESCstReaderCollatorRegisteredInstanceEntry *alive = registeredOrNull(3);
    ASSERT_NE(nullptr, alive);
    ASSERT_EQ(2, queue->registeredInstanceCount);
    /* Set 4 waits for its end. */
    ASSERT_EQ(1, receive(w, setData(1, 4, 4), 4).result);
    ASSERT_EQ(1, receive(w, setData(3, 5, 4), 5).result);
    ASSERT_EQ(1, receive(w, setData(2, 6, 4), 6).result);
    ASSERT_EQ(std::vector<uint32_t>({4, 5, 6}), parkedSns(w));
    PRESCstReaderCollatorEntry *first = parkedEntry(w, 0), *second = parkedEntry(w, 1);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    const JIXNtpTime later = {20, 0};
    int32_t reason = 0;
    {
        LogCapture log;
        EXPECT_EQ(1, PRESCstReaderCollator_isSetCommittable(queue, &reason, w, first, second,
                                                            &later, nullptr, nullptr))
            << log.text();
    }
    /* The disposed instance went with its expired samples; the test's own
     * instance went again. */
    EXPECT_EQ(nullptr, registeredOrNull(1));
    EXPECT_EQ(nullptr, registeredOrNull(2));
    ASSERT_EQ(alive, registeredOrNull(3));
    for (auto *r = queue->registeredInstancesHead; r != nullptr; r = r->next) {
        EXPECT_EQ(0, r->setCheckSampleCount);
        EXPECT_EQ(nullptr, r->setCheckNext);
        EXPECT_EQ(0, r->setCheckRemove);
    }
    expectRecount();
    destroy();
}

/* Two writers of one instance: the first losing liveliness leaves it
 * ALIVE; the second makes it NOT_ALIVE_NO_WRITERS with one not-alive
 * sample; under exclusive ownership the owner goes. */
TEST_F(CstReaderCollatorOrderTest, LostLivelinessMakesInstancesNoWriters)
{
    property.ownershipKind = 1;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(W1);
    PRESCstReaderCollatorRemoteWriterQueue *b = writer(W2);
    ASSERT_EQ(1, receive(a, dataOf(false, 1, 1), 1).result);
    ASSERT_EQ(1, receive(b, dataOf(false, 1, 1), 1).result);
    ASSERT_EQ(1, receive(b, dataOf(false, 2, 2), 2).result);
    PRESCstReaderCollatorRegisteredInstanceEntry *one = registeredOrNull(1);
    PRESCstReaderCollatorRegisteredInstanceEntry *two = registeredOrNull(2);
    ASSERT_NE(nullptr, one);
    ASSERT_NE(nullptr, two);
    EXPECT_EQ(2, one->aliveRemoteWriterCount);
    const MIGRtpsGuid owner = one->ownerGuid;
    PRESCstReaderCollatorRemoteWriterQueue *ownerQueue =
        PRESCstReaderCollatorGuid_compare(owner, W1) == 0 ? a : b;
    PRESCstReaderCollatorRemoteWriterQueue *other = ownerQueue == a ? b : a;
    const JIXNtpTime now = {20, 0};
    PRESReadConditionStateMask rcs = 0;
    EXPECT_EQ(other == b ? 1 : 0, PRESCstReaderCollator_inactivateRemoteWriterQueue(
                                      queue, other, &rcs, nullptr, &now, &now));
    EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE, one->instanceState);
    EXPECT_EQ(other == b ? PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS : PRES_INSTANCE_STATE_ALIVE,
              two->instanceState);
    EXPECT_EQ(0, PRESCstReaderCollator_inactivateRemoteWriterQueue(queue, other, &rcs, nullptr,
                                                                   &now, &now));
    EXPECT_EQ(1, PRESCstReaderCollator_inactivateRemoteWriterQueue(queue, ownerQueue, &rcs,
                                                                   nullptr, &now, &now));
    EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, one->instanceState);
    ASSERT_NE(nullptr, one->notAliveEntry);
    EXPECT_EQ(0, one->aliveRemoteWriterCount);
    EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(one->notAliveEntry->writerGuid,
                                                   ownerQueue->writerGuid));
    EXPECT_EQ(INT32_MIN, one->ownerStrength);
    EXPECT_EQ(PRESCstReaderCollator_getReadConditionState(queue), rcs);
    jixtest::expectRecount(queue);
    /* Back alive: the next sample revives the instance. */
    PRESCstReaderCollator_activateRemoteWriterQueue(queue, a);
    EXPECT_EQ(1, one->aliveRemoteWriterCount);
    ASSERT_EQ(1, receive(a, dataOf(false, 1, 2), 2).result);
    EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE, one->instanceState);
    expectPolledCountsHold(queue);
    jixtest::expectRecount(queue);
}

/* A writer losing liveliness under a zero no-writers delay purges every
 * instance it leaves without writers, whichever it changed last. */
TEST_F(CstReaderCollatorOrderTest, LostLivelinessPurgesEveryInstanceLeftWithoutWriters)
{
    property.autopurgeNoWriterSamplesDelay = {0, 0};
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(W1);
    for (uint32_t key = 1; key <= 3; ++key) {
        ASSERT_EQ(1, receive(a, dataOf(false, static_cast<int32_t>(key), key), key).result);
    }
    ASSERT_EQ(3, queue->polledCount);
    const JIXNtpTime now = {20, 0};
    EXPECT_EQ(1, PRESCstReaderCollator_inactivateRemoteWriterQueue(queue, a, nullptr, nullptr, &now,
                                                                   &now));
    EXPECT_EQ(0, queue->polledCount);
    for (int32_t key = 1; key <= 3; ++key) {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(key);
        ASSERT_NE(nullptr, r) << key; /* the writer still lists it */
        EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, r->instanceState) << key;
        EXPECT_EQ(0, r->entryCount) << key;
    }
    expectRecount();
}

}  // namespace

/* A coherent set larger than max_samples can never be stored whole: the
 * DATA that finds its own set's parked samples filling the collator gives
 * the set up (handled, counted rejected for the samples limit and lost
 * with the set's parked samples as an incomplete set) instead of being
 * refused again at every repair while the set holds the collator full;
 * the writer's next set is committed. Under KEEP_ALL a DATA of a set that
 * fits, refused while committed samples fill the collator, stays refused. */
TEST_F(CstReaderCollatorOrderTest, ASetLargerThanMaxSamplesIsGivenUp)
{
    for (int32_t kind : {KEEP_ALL, KEEP_LAST}) {
        SCOPED_TRACE(kind == KEEP_ALL ? "keep all" : "keep last");
        PRESCstReaderCollatorRemoteWriterQueue *w = fullWithSet2(kind);
        Outcome o = receive(w, setData(1, 4, 2), 2);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(3, o.lost);
        EXPECT_EQ(PRES_CST_READER_COLLATOR_LOST_BY_INCOMPLETE_COHERENT_SET, o.lostReason);
        EXPECT_EQ(1, o.rejected);
        EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, o.rejectedReason);
        EXPECT_EQ(0, queue->storedSampleCount);
        /* the next set, closed by the first DATA of the one after */
        EXPECT_EQ(1, receive(w, setData(3, 5, 5), 5).result);
        o = receive(w, setData(3, 6, 6), 6);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(std::vector<int32_t>({3}), polledKeys());
        if (kind == KEEP_ALL) {
            o = receive(w, setData(4, 7, 6), 7);
            EXPECT_EQ(0, o.result);
            EXPECT_EQ(0, o.lost);
            EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, o.rejectedReason);
        }
        expectRecount();
        destroy();
    }
}

namespace {

/* A batch of five at SN 3 in coherent set 2, its second and fourth
 * members marked for discarding. */
Datagram markedBatchInSet2()
{
    Datagram d = jixtest::batchOf(false,
                                  {{1, false, false},
                                   {2, false, true},
                                   {3, false, false},
                                   {4, false, true},
                                   {5, false, false}},
                                  3);
    Octets qos(false);
    qos.u16(0x0056).u16(8).u32(0).u32(2).sentinel();
    d.qos = qos.v;
    d.r.flags |= PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
    return d;
}

}  // namespace

/* A batch's members marked for discarding are no part of its coherent
 * set's room either: a set whose parked sample and batch of five (two
 * marked) store four fits a KEEP_ALL collator of four, so the batch,
 * refused while a committed sample fills the collator, keeps the set;
 * once that sample is taken the batch joins it. */
TEST_F(CstReaderCollatorOrderTest, BatchMembersMarkedForDiscardingAreNoPartOfTheSetsRoom)
{
    resetOrdered(KEEP_ALL);
    property.coherentAccess = 1;
    property.maxSamples = 4;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    ASSERT_EQ(1, receive(w, dataOf(false, 9, 1), 1, 2).result);
    ASSERT_EQ(1, receive(w, setData(1, 2, 2), 2).result);
    ASSERT_EQ(1, w->pendingSampleCount);
    Outcome o = receive(w, markedBatchInSet2(), 2);
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(0, o.lost) << "the set is not given up";
    EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, o.rejectedReason);
    EXPECT_EQ(1, w->pendingSampleCount);
    EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, expectedHash(9)));
    o = receive(w, markedBatchInSet2(), 2);
    EXPECT_EQ(1, o.result) << "the copy sent again joins its set";
    EXPECT_EQ(0, o.lost);
    EXPECT_EQ(0, o.rejected);
    EXPECT_EQ(4, w->pendingSampleCount);
    expectRecount();
}

/* Nor are they counted lost with a set given up: a set whose parked
 * sample and batch of five (two marked) store four can never fit a
 * collator of two, and loses those four samples, not the batch's five
 * members and the parked sample. */
TEST_F(CstReaderCollatorOrderTest, BatchMembersMarkedForDiscardingAreNotCountedLostWithTheirSet)
{
    resetOrdered(KEEP_ALL);
    property.coherentAccess = 1;
    property.maxSamples = 2;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    ASSERT_EQ(1, receive(w, dataOf(false, 9, 1), 1, 2).result);
    ASSERT_EQ(1, receive(w, setData(1, 2, 2), 2).result);
    ASSERT_EQ(1, w->pendingSampleCount);
    const Outcome o = receive(w, markedBatchInSet2(), 2);
    EXPECT_EQ(1, o.result) << "the set is given up, the batch handled";
    EXPECT_EQ(4, o.lost) << "the parked sample and the batch's three";
    EXPECT_EQ(PRES_CST_READER_COLLATOR_LOST_BY_INCOMPLETE_COHERENT_SET, o.lostReason);
    EXPECT_EQ(3, o.rejected);
    EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, o.rejectedReason);
    EXPECT_EQ(0, w->pendingSampleCount);
    EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, expectedHash(9)))
        << "the sample before the set";
    expectRecount();
}

/* A coherent set of exactly max_samples completes: the DATA after it (the
 * set's end, a DATA without data or key, or the next set's first DATA)
 * closes it before it is counted, so the set is committed whole instead of
 * that DATA being refused at every repair behind a set that no take can
 * free. Under KEEP_ALL the DATA then waits for the application to take
 * the set (and is admitted once it has); under KEEP_LAST it evicts. */
TEST_F(CstReaderCollatorOrderTest, ASetOfExactlyMaxSamplesCompletes)
{
    for (int32_t kind : {KEEP_ALL, KEEP_LAST}) {
        for (int byNextSet : {0, 1}) {
            SCOPED_TRACE(kind == KEEP_ALL ? "keep all" : "keep last");
            SCOPED_TRACE(byNextSet ? "closed by the next set" : "closed by its end");
            PRESCstReaderCollatorRemoteWriterQueue *w = fullWithSet2(kind);
            Datagram end;
            end.r = jixtest::receivedOf(false, 0, nullptr, nullptr);
            end.r.sn = sn(4);
            end.r.virtualSn = sn(4);
            Outcome o = receive(w, byNextSet ? setData(3, 4, 4) : end, 2);
            EXPECT_EQ(0, o.lost);
            if (kind == KEEP_ALL) {
                EXPECT_EQ(0, o.result);
                EXPECT_EQ(1, o.rejected);
                EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, o.rejectedReason);
                EXPECT_EQ(std::vector<int32_t>({1, 1}), polledKeys());
                EXPECT_EQ(0, w->pendingSampleCount);
                EXPECT_EQ(2, takeAll(1));
                o = receive(w, byNextSet ? setData(3, 4, 4) : end, 4);
                EXPECT_EQ(1, o.result);
                EXPECT_EQ(0, o.rejected);
                EXPECT_EQ(byNextSet ? 1 : 0, queue->storedSampleCount);
            } else {
                EXPECT_EQ(1, o.result);
                EXPECT_EQ(0, o.rejected);
                EXPECT_EQ(std::vector<int32_t>({1}), polledKeys());
                EXPECT_EQ(2, queue->storedSampleCount);
            }
            expectRecount();
            destroy();
        }
    }
}

/* A full keep-last reliable queue takes the next batch of an instance it
 * holds single samples of, with or without the reliability layer's held
 * count: it evicts what the batch brings and keeps the newest 4. Refused,
 * the batch would come again and be refused again, one evicted sample
 * each time, and the writer's stream would go no further. */
TEST_F(CstReaderCollatorOrderTest, AFullKeepLastQueueTakesTheNextBatchOfAHeldInstance)
{
    const jixtest::BatchMember k1 = {1, false, false};
    for (int32_t held : {-1, 3}) {
        SCOPED_TRACE(held == -1 ? "no held count" : "the layer holds the batch");
        resetOrdered(KEEP_LAST);
        property.historyDepth = 4;
        property.maxSamples = 4;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        for (uint32_t s = 1; s <= 4; ++s) {
            ASSERT_EQ(1, receive(w, dataOf(false, 1, s), s, s + 1).result);
        }
        ASSERT_EQ(std::vector<uint32_t>({1, 2, 3, 4}), polledSns());
        const Outcome o = receive(w, jixtest::batchOf(false, {k1, k1, k1}, 5), 5, 8, held);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(1, o.available);
        std::vector<uint32_t> samples;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                samples.push_back(reinterpret_cast<const PRESCstReaderCollatorSample *>(n)->sn.low);
            }
        }
        EXPECT_EQ(std::vector<uint32_t>({4, 5, 6, 7}), samples);
        EXPECT_EQ(8u, nextCommittal(w));
        expectRecount();
        destroy();
    }
}
