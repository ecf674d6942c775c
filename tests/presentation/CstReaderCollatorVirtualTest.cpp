/* The keyed reader queue with a virtual writer list: the list and the
 * virtual reader at creation (own or shared), the remote writers' virtual
 * writers and physical-writer records, and the committal's duplicate test:
 * a sample relayed by another writer is committed once, whichever copy
 * arrives first, per virtual writer or (instance access scope) per
 * instance. Samples go through the real receive path (DATA octets into
 * newData). */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "support/LogCapture.h"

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
constexpr uint16_t PID_ORIGINAL_WRITER_INFO = 0x0061;

/* A DATA of key at sn that writer origin wrote first as its originSn. */
Datagram relayedOf(bool little, int32_t key, uint32_t sn, const MIGRtpsGuid &origin, uint32_t originSn)
{
    Datagram d = jixtest::dataOf(little, key, sn);
    Octets qos(little);
    qos.u16(PID_ORIGINAL_WRITER_INFO).u16(24);
    /* GUID octets are in network order whatever the byte order. */
    for (uint32_t word : {origin.hostId, origin.appId, origin.instanceId, origin.objectId}) {
        qos.u8(static_cast<uint8_t>(word >> 24)).u8(static_cast<uint8_t>(word >> 16));
        qos.u8(static_cast<uint8_t>(word >> 8)).u8(static_cast<uint8_t>(word));
    }
    qos.u32(0).u32(originSn).sentinel();
    d.qos = qos.v;
    d.r.flags = static_cast<uint8_t>(d.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
    return d;
}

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
                                                   PRESCstReaderCollator *on = nullptr)
    {
        const PRESReaderQueueRemoteWriterReliability reliability = {reliabilityKind, {1, 0}};
        int32_t ignored = 0;
        return PRESCstReaderCollator_getRemoteWriterQueue(
            on != nullptr ? on : queue, reason != nullptr ? reason : &ignored, lastVirtualSn, &g,
            nullptr, additional, nullptr, 0, 0, nullptr, &reliability, 0, 0);
    }
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d)
    {
        Outcome o;
        const JIXNtpTime now = {10, 0};
        o.result = PRESCstReaderCollator_newData(
            queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
            nullptr, w, nullptr, nullptr, 1, d.get(), nullptr, nullptr, 0, -1, &now, &now, nullptr,
            nullptr, nullptr);
        return o;
    }
    /* A queue of property over the shared list. */
    PRESCstReaderCollator *overList(PRESReaderQueueVirtualWriterList *shared)
    {
        return PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, shared, nullptr, nullptr);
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
    /* Application acknowledgment needs what the list does not build yet:
     * the queue is refused, not run without it. */
    property.acknowledgmentKind = 1;
    LogCapture log;
    EXPECT_EQ(nullptr, jixtest::newCstReaderCollator(&property, &plugin));
    EXPECT_TRUE(log.contains("virtualWriterList")) << log.text();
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
            create();
            PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1);
            PRESCstReaderCollatorRemoteWriterQueue *w2 = writer(W2);
            ASSERT_NE(nullptr, w1);
            ASSERT_NE(nullptr, w2);
            for (const Step &s : row.steps) {
                Datagram d = s.relay ? relayedOf(little, s.key, s.sn, W1, s.origin)
                                     : jixtest::dataOf(little, s.key, s.sn);
                const Outcome o = receive(s.relay ? w2 : w1, d);
                EXPECT_EQ(1, o.result);
                EXPECT_EQ(0, o.lost);
                EXPECT_EQ(0, o.rejected);
            }
            EXPECT_EQ(row.committed, committed());
            jixtest::expectRecount(queue);
            destroy();
        }
    }
}

TEST_F(CstReaderCollatorVirtualTest, TooManyVirtualWritersLoseTheRelayedSample)
{
    property.maxRemoteVirtualWriters = 2;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1);
    PRESCstReaderCollatorRemoteWriterQueue *w2 = writer(W2);
    ASSERT_NE(nullptr, w1);
    ASSERT_NE(nullptr, w2);
    LogCapture log;
    const Outcome o = receive(w2, relayedOf(false, 3, 1, V9, 1));
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(0, o.available);
    EXPECT_EQ(1, o.lost);
    EXPECT_EQ(PRES_LOST_BY_VIRTUAL_WRITERS_LIMIT, o.lostReason);
    EXPECT_EQ(1, o.rejected);
    EXPECT_EQ(PRES_REJECTED_BY_VIRTUAL_WRITERS_LIMIT, o.rejectedReason);
    EXPECT_TRUE(jixtest::same(expectedHash(3), o.key));
    EXPECT_TRUE(log.contains("virtual writer")) << log.text();
    EXPECT_TRUE(committed().empty());
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &V9));
    jixtest::expectRecount(queue);
    /* W1's own samples still pass. */
    EXPECT_EQ(1, receive(w1, jixtest::dataOf(false, 3, 1)).available);
    EXPECT_EQ(std::vector<std::string>{"3/1/1"}, committed());
}

}  // namespace
