/* The keyless reader queue with a virtual writer list that drops copies: a
 * sample relayed by another writer (naming its first writer and SN inline)
 * is delivered once, in either arrival order, plain or batched; the virtual
 * writer limit; a shared list outliving its queues; what creation refuses;
 * a failure sweep of creation with the list and virtual reader. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestFixture.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using psrq::Batch;
using psrq::Queue;
using psrq::T0;
using psrq::WRITER_A;
using psrq::WRITER_B;
using AllMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

const MIGRtpsGuid RELAY = {0x03030303, 2, 3, 0x102};

PRESPsReaderQueueProperty listProperty(int32_t remoteVirtualWritersMax = -1)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = psrq::READER;
    p.reliabilityKind = 2;
    p.historyKind = 1; /* keep all: every delivered sample stays readable */
    p.virtualWriterListKind = 1;
    p.remoteVirtualWriters = {2, remoteVirtualWritersMax, -1};
    return p;
}

/* Inline QoS naming the sample's first writer and its SN there. */
std::vector<char> originalWriter(const MIGRtpsGuid &writer, int64_t virtualSn)
{
    psrq::Bytes value(true);
    value.guid(writer).sn(static_cast<int32_t>(virtualSn >> 32), static_cast<uint32_t>(virtualSn));
    psrq::Bytes qos(true);
    qos.param(0x61, value.v).sentinel();
    return qos.v;
}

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
                  REDASequenceNumber_toInt64(&writer->virtualWriter->lastCommittedSn))
            << c.name;
        EXPECT_EQ(2, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(
                         PRESPsReaderQueue_getVirtualWriterList(queue.q)))
            << c.name;
    }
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
    PRESReaderQueueVirtualWriterList *shared = PRESReaderQueueVirtualWriterList_new(nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, shared);
    PRESTypePlugin plugin = psrq::makePlugin();
    PRESPsReaderQueueProperty p = listProperty();
    p.accessScope = 2;
    PRESPsReaderQueue *first = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, shared, nullptr, nullptr);
    p.readerGuid.objectId = 0x207;
    PRESPsReaderQueue *second = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, shared, nullptr, nullptr);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(shared, PRESPsReaderQueue_getVirtualWriterList(first));
    EXPECT_EQ(shared, PRESPsReaderQueue_getVirtualWriterList(second));
    EXPECT_EQ(2, REDAInlineList_getSize(&shared->virtualReaderList));
    int32_t reason = 0;
    PRESReaderQueueRemoteWriterReliability r = {2, {0, 0}};
    PRESPsReaderQueueRemoteWriterQueue *a = PRESPsReaderQueue_getRemoteWriterQueue(
        first, &reason, nullptr, &WRITER_A, nullptr, nullptr, &psrq::INFINITE, 0, 0, nullptr, &r, 0, 0);
    PRESPsReaderQueueRemoteWriterQueue *b = PRESPsReaderQueue_getRemoteWriterQueue(
        second, &reason, nullptr, &WRITER_A, nullptr, nullptr, &psrq::INFINITE, 0, 0, nullptr, &r, 0, 0);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(a->virtualWriter, b->virtualWriter) << "one virtual writer for both readers";
    PRESPsReaderQueue_delete(first);
    EXPECT_EQ(1, REDAInlineList_getSize(&shared->virtualReaderList));
    PRESPsReaderQueue_delete(second);
    EXPECT_EQ(0, REDAInlineList_getSize(&shared->virtualReaderList));
    EXPECT_EQ(1, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(shared));
    PRESReaderQueueVirtualWriterList_delete(shared);
}

TEST(PsReaderQueueVirtualWriter, CreationRefusesWhatIsNotBuilt)
{
    AllMasks masks;
    struct Case {
        const char *name;
        int32_t listKind, acknowledgmentKind;
        bool database;
    };
    const Case cases[] = {
        {"virtual writer queues with availability waits", 2, 0, false},
        {"application acknowledgment", 1, 3, false},
        {"durable state in a database", 1, 0, true},
    };
    PRESTypePlugin plugin = psrq::makePlugin();
    for (const Case &c : cases) {
        PRESPsReaderQueueProperty p = listProperty();
        p.virtualWriterListKind = c.listKind;
        p.acknowledgmentKind = c.acknowledgmentKind;
        int connection = 0;
        LogCapture log;
        PRESPsReaderQueue *q = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr,
                                                     nullptr, nullptr, c.database ? &connection : nullptr,
                                                     nullptr, nullptr, nullptr);
        EXPECT_EQ(nullptr, q) << c.name;
        EXPECT_TRUE(log.contains("!create virtualWriterList")) << c.name << ": " << log.text();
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
