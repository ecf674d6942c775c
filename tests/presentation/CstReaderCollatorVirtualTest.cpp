/* The keyed reader queue with a virtual writer list: the list and the
 * virtual reader at creation (own or shared), the remote writers' virtual
 * writers and physical-writer records, and the committal's duplicate test:
 * a sample relayed by another writer is committed once, whichever copy
 * arrives first, per virtual writer or (instance access scope) per
 * instance. Samples go through the real receive path (DATA octets into
 * newData). */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "CstReaderCollatorVirtualSupport.h"
#include "PsReaderQueueTestSupport.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "rtps/RtpsParameterId.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using jixtest::Datagram;
using jixtest::Octets;
using jixtest::expectedHash;

const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
const MIGRtpsGuid W2 = {0x11, 0x22, 0x33, 0x02};
const MIGRtpsGuid W3 = {0x11, 0x22, 0x33, 0x03};
const MIGRtpsGuid V9 = {0x11, 0x22, 0x33, 0x09};
constexpr int32_t KEEP_ALL = 1;

using jixtest::relayedOf;
using Outcome = jixtest::NewDataOutcome;

class CstReaderCollatorVirtualTest : public jixtest::CstReaderCollatorFixture {
protected:
    void SetUp() override
    {
        CstReaderCollatorFixture::SetUp();
        property.reliabilityKind = 1;
        property.historyKind = KEEP_ALL;
        property.virtualWriterMode = 1;
    }
    PRESCstReaderCollatorRemoteWriterQueue *writer(const MIGRtpsGuid &g, int32_t *reason = nullptr,
                                                   REDASequenceNumber *lastVirtualSn = nullptr,
                                                   const MIGRtpsGuid *additional = nullptr,
                                                   int32_t reliabilityKind = 1,
                                                   PRESCstReaderCollator *on = nullptr,
                                                   const MIGRtpsGuid *virtualGuid = nullptr,
                                                   int autopurgeVirtualGuid = 0)
    {
        const PRESReaderQueueRemoteWriterReliability reliability = {reliabilityKind, {1, 0}};
        int32_t ignored = 0;
        return PRESCstReaderCollator_getRemoteWriterQueue(
            on != nullptr ? on : queue, reason != nullptr ? reason : &ignored, lastVirtualSn, &g,
            virtualGuid, additional, nullptr, 0, 0, nullptr, &reliability, autopurgeVirtualGuid, 0);
    }
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d)
    {
        return jixtest::receiveAt10(queue, w, d.get());
    }
    /* A queue of property over the shared list. */
    PRESCstReaderCollator *overList(PRESReaderQueueVirtualWriterList *shared)
    {
        return PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, shared, nullptr, nullptr);
    }
    /* Each committed entry of q as "writer object id/virtual sn", oldest
     * first. */
    static std::vector<std::string> deliveredOf(const PRESCstReaderCollator *q)
    {
        std::vector<std::string> v;
        for (PRESCstReaderCollatorEntry *e = q->polledHead; e != nullptr; e = e->polledNext) {
            v.push_back(std::to_string(e->virtualWriterGuid.objectId) + "/" +
                        std::to_string(e->firstSample.virtualSn.low));
        }
        return v;
    }
    /* Each committed entry as "key/sn/virtual sn", oldest first. */
    std::vector<std::string> committed()
    {
        std::vector<std::string> v;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            int32_t key = 0;
            for (int32_t k = 1; k <= 9 && key == 0; ++k) {
                if (jixtest::same(expectedHash(k), e->keyHash)) key = k;
            }
            v.push_back(std::to_string(key) + "/" +
                        std::to_string(e->firstSample.sn.low) + "/" +
                        std::to_string(e->firstSample.virtualSn.low));
        }
        return v;
    }
    /* Creates the queue of property with the remote writer queues of W1
     * and W2 of reliabilityKind. Returns: false (the failure reported)
     * when the queue or a writer's queue cannot be made. */
    bool createWithWriters(PRESCstReaderCollatorRemoteWriterQueue **w1,
                           PRESCstReaderCollatorRemoteWriterQueue **w2, int32_t reliabilityKind = 1)
    {
        create();
        if (queue == nullptr) return false;
        *w1 = writer(W1, nullptr, nullptr, nullptr, reliabilityKind);
        *w2 = writer(W2, nullptr, nullptr, nullptr, reliabilityKind);
        EXPECT_NE(nullptr, *w1) << "W1's queue";
        EXPECT_NE(nullptr, *w2) << "W2's queue";
        return *w1 != nullptr && *w2 != nullptr;
    }
    /* Under instance scope at one virtual writer per instance, the queue
     * and its writers W1 and W2, W1's sample 1 of key 1 committed.
     * Returns: false (the failure reported) when that cannot be made. */
    bool oneVirtualWriterPerInstance(PRESCstReaderCollatorRemoteWriterQueue **w1,
                                     PRESCstReaderCollatorRemoteWriterQueue **w2)
    {
        property.accessScope = 0;
        property.maxRemoteVirtualWritersPerInstance = 1;
        if (!createWithWriters(w1, w2)) return false;
        const int available = receive(*w1, jixtest::dataOf(false, 1, 1)).available;
        EXPECT_EQ(1, available) << "W1's sample 1";
        return available == 1;
    }
    /* o took its DATA: nothing lost, nothing rejected. */
    static void expectTaken(const Outcome &o)
    {
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
    }
    /* o refused one sample of key for a limit: counted lost and rejected
     * with the reasons, nothing available, the limit's log line. */
    static void expectLimitRefusal(const Outcome &o, int32_t lostReason, int32_t rejectedReason,
                                   int32_t key, const LogCapture &log, const char *line)
    {
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.available);
        EXPECT_EQ(1, o.lost);
        EXPECT_EQ(lostReason, o.lostReason);
        EXPECT_EQ(1, o.rejected);
        EXPECT_EQ(rejectedReason, o.rejectedReason);
        EXPECT_TRUE(jixtest::same(expectedHash(key), o.key));
        EXPECT_TRUE(log.contains(line)) << log.text();
    }
};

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
