/* The keyless reader queue with a virtual writer list that drops copies: a
 * sample relayed by another writer (naming its first writer and SN inline)
 * is delivered once, in either arrival order, plain or batched; the virtual
 * writer limit; a shared list outliving its queues; the walk over a
 * writer's physical-writer records; what creation refuses;
 * a failure sweep of creation with the list and virtual reader and one of
 * a copy waiting for its virtual sample's turn; a keyed
 * reader's copy in a shared list committed by the keyless commit (and
 * retried by its queue when refused); the durable
 * reader state on SQLite across a queue deleted and created again, with and
 * without application acknowledgment. */
#include "presentation/PsReaderQueueImpl.h"

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "PsReaderQueueTestFixture.h"

#include "presentation/CstReaderCollatorImpl.h"

#include "netio/CapturingSenderFixture.h"
#include "rtps/Generator.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "ReaderQueueSqliteState.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using psrq::Batch;
using psrq::Queue;
using psrq::T0;
using psrq::WRITER_A;
using psrq::WRITER_B;
using psrq::WriterInfos;
using psrq::originalWriter;
using AllMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

const MIGRtpsGuid RELAY = {0x03030303, 2, 3, 0x102};
const MIGRtpsGuid RELAY_2 = {0x04040404, 2, 3, 0x102};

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

/* Two readers of a group over one shared list of the given kind. */
struct GroupReaders {
    PRESTypePlugin plugin = psrq::makePlugin();
    PRESReaderQueueVirtualWriterList *shared;
    PRESPsReaderQueue *first = nullptr, *second = nullptr;

    /* sharedProperty: the shared list's (NULL: the defaults). */
    explicit GroupReaders(int32_t listKind,
                          const PRESReaderQueueVirtualWriterListProperty *sharedProperty = nullptr)
            : shared(PRESReaderQueueVirtualWriterList_new(sharedProperty, nullptr, nullptr))
    {
        if (shared == nullptr) return;
        PRESPsReaderQueueProperty p = listProperty();
        p.virtualWriterListKind = listKind;
        p.accessScope = 2;
        first = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, shared, nullptr, nullptr);
        p.readerGuid.objectId = 0x207;
        second = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, shared, nullptr, nullptr);
    }
    ~GroupReaders()
    {
        PRESPsReaderQueue_delete(first);
        PRESPsReaderQueue_delete(second);
        PRESReaderQueueVirtualWriterList_delete(shared);
    }
    bool made() const { return first != nullptr && second != nullptr; }
    static PRESPsReaderQueueRemoteWriterQueue *add(PRESPsReaderQueue *q, const MIGRtpsGuid &guid,
                                                   const MIGRtpsGuid *virtualGuid = nullptr,
                                                   int autopurge = 0)
    {
        int32_t reason = 0;
        PRESReaderQueueRemoteWriterReliability r = {2, {0, 0}};
        return PRESPsReaderQueue_getRemoteWriterQueue(q, &reason, nullptr, &guid, virtualGuid,
                                                      nullptr, &psrq::INFINITE, 0, 0, nullptr, &r,
                                                      autopurge, 0);
    }
};

/* Hands sample sn of w (data a; inline QoS qos, or none) to q through the
 * receive entry point, the reliability layer's lead being w's next
 * committal and still missing (w does not advance). OUT counts (may be NULL): lost, its reason, rejected, its
 * reason. Returns: whether data became available. */
int deliverThrough(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn,
                   int32_t a, const std::vector<char> *qos, int32_t *counts = nullptr)
{
    const std::vector<char> data = psrq::payload(true, a, sn);
    MIGGeneratorSample s = psrq::received(true, sn, data, qos);
    const REDASequenceNumber lead = w->nextCommittalSn;
    int dataAvailable = 0;
    int32_t unused[4] = {0, 0, 0, 0};
    int32_t *c = counts != nullptr ? counts : unused;
    c[0] = c[2] = 0;
    PRESReadConditionStateMask rcs = 0;
    PRESPsReaderQueue_newData(q, &dataAvailable, &c[0], &c[1], &c[2], &c[3], nullptr, w, &lead,
                              &lead, 1, &s, nullptr, nullptr, 0, -1, &T0, &T0, &rcs, nullptr,
                              nullptr);
    return dataAvailable;
}

/* Hands q sample sn (its a field a, the inline QoS qos when given) from
 * w, the lead sn, as its only sample; returns what the queue returned. */
int deliverFrom(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn,
                int32_t a, const std::vector<char> *qos)
{
    const std::vector<char> data = psrq::payload(true, a, sn);
    const MIGGeneratorSample s = psrq::received(true, sn, data, qos);
    const REDASequenceNumber lead = REDASequenceNumber_fromInt64(sn);
    const REDASequenceNumber next = REDASequenceNumber_fromInt64(sn + 1);
    int available = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    return PRESPsReaderQueue_newData(q, &available, &lost, &lostReason, &rejected,
                                     &rejectedReason, nullptr, w, &lead, &next, 1, &s, nullptr,
                                     nullptr, 0, -1, &T0, &T0, nullptr, nullptr, nullptr);
}

/* The a fields of q's readable entries (their first samples), in order. */
std::vector<int32_t> readableOf(PRESPsReaderQueue *q)
{
    std::vector<int32_t> out;
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        out.push_back(static_cast<const psrq::Data *>(e->firstSample.data)->a);
    }
    return out;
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

/* The service's listener, as a recorder of the timers asked for. */
struct Timers {
    std::vector<std::string> asked;
};
int onLost(const PRESReaderQueueListener *, void *const context[5], PRESReaderQueueVirtualWriter *)
{
    static_cast<Timers *>(context[0])->asked.push_back("endpoint");
    return 1;
}
int onDiscovered(const PRESReaderQueueListener *, void *const context[5],
                 PRESReaderQueueVirtualWriter *)
{
    static_cast<Timers *>(context[0])->asked.push_back("initial data");
    return 1;
}
int onNewSample(const PRESReaderQueueListener *, void *const context[5],
                PRESReaderQueueVirtualWriter *, PRESReaderQueueVirtualSample *s)
{
    static_cast<Timers *>(context[0])->asked.push_back(
        "sample " + std::to_string(REDASequenceNumber_toInt64(&s->virtualSn)));
    return 1;
}
int onSendAppAck(const PRESReaderQueueListener *, void *const[5]) { return 1; }

/* A queue whose copies wait in virtual writer queues (list kind 2), with
 * the recording listener and a finite data availability wait. */
struct WaitingQueue {
    Timers timers;
    void *context[5] = {&timers, nullptr, nullptr, nullptr, nullptr};
    PRESReaderQueueListener listener = {onLost, onDiscovered, onNewSample, onSendAppAck};
    PRESTypePlugin plugin = psrq::makePlugin();
    PRESPsReaderQueue *q = nullptr;
    PRESPsReaderQueueRemoteWriterQueue *writer = nullptr, *relay = nullptr, *relay2 = nullptr;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;

    MIGRtpsGuid writerGuid;
    explicit WaitingQueue(int32_t maxRemoteWritersPerSample = 5,
                          const MIGRtpsGuid &writerGuid_ = WRITER_A,
                          int32_t maxSamplesPerRemoteWriter = -1)
            : writerGuid(writerGuid_)
    {
        PRESPsReaderQueueProperty p = listProperty();
        p.virtualWriterListKind = 2;
        p.maxRemoteWritersPerSample = maxRemoteWritersPerSample;
        p.maxSamplesPerRemoteWriter = maxSamplesPerRemoteWriter;
        p.availability.maxDataAvailabilityWaitingTime = {5, 0};
        q = PRESPsReaderQueue_new(&p, &listener, context, &plugin, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
        if (q == nullptr) return;
        writer = add(writerGuid);
        relay = add(RELAY);
        relay2 = add(WRITER_B);
    }
    ~WaitingQueue()
    {
        PRESPsReaderQueue_delete(q);
        EXPECT_EQ(0, psrq::outstandingSamples()) << "data samples leaked";
    }
    PRESPsReaderQueueRemoteWriterQueue *add(const MIGRtpsGuid &guid, int autopurge = 0)
    {
        PRESReaderQueueRemoteWriterReliability r = {2, {0, 0}};
        int32_t reason = 0;
        return PRESPsReaderQueue_getRemoteWriterQueue(q, &reason, nullptr, &guid, nullptr, nullptr,
                                                      &psrq::INFINITE, 0, 0, "role", &r, autopurge, 0);
    }
    /* A sample through w: a relay's names WRITER_A's virtualSn. */
    int deliver(PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn, int64_t virtualSn, int32_t a)
    {
        const std::vector<char> qos = originalWriter(writerGuid, virtualSn);
        int32_t counts[4] = {lost, lostReason, rejected, rejectedReason};
        const int dataAvailable = deliverThrough(q, w, sn, a, w == writer ? nullptr : &qos, counts);
        lost = counts[0];
        lostReason = counts[1];
        rejected = counts[2];
        rejectedReason = counts[3];
        return dataAvailable;
    }
    std::vector<int32_t> readable() const { return readableOf(q); }
    bool heldBalances() const
    {
        return PRESPsReaderQueue_getPolledCount(q) + writer->heldCount + relay->heldCount +
                   relay2->heldCount ==
               PRESPsReaderQueue_getSamplesHeld(q);
    }
};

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
        PRESCstReaderCollatorProperty kp;
        PRESCstReaderCollatorProperty_setDefault(&kp);
        kp.virtualWriterMode = 2;
        kp.reliabilityKind = 2;
        kp.durabilityKind = 2;
        kp.delegateReliability = 1; /* commits on arrival */
        kp.historyKind = 1;
        if (full) kp.maxSamplesPerInstance = 1;
        PRESCstReaderCollator *keyed = PRESCstReaderCollator_new(
            &kp, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr, nullptr, nullptr,
            PRESPsReaderQueue_getVirtualWriterList(wq.q), nullptr, nullptr);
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

using jixtest::SqliteState;

/* The name of the reader's durable table of kind ("RS" or "RI"). */
std::string stateTable(const char *kind)
{
    char base32[28];
    MIGRtpsGuid_toBase32(&psrq::READER, base32);
    return kind + std::string(base32, sizeof base32);
}

/* WRITER_A's samples 1 to 3 delivered into queue. */
void deliverFirstThree(psrq::Queue &queue, const char *name)
{
    ASSERT_NE(queue.q, nullptr) << name;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    ASSERT_NE(w, nullptr) << name;
    for (int64_t sn = 1; sn <= 3; ++sn) {
        EXPECT_TRUE(queue.deliverData(w, sn, static_cast<int32_t>(sn), T0)) << name;
    }
}

/* A queue made again on connection restores restoredAckedSn for WRITER_A
 * and, given WRITER_A's 1 to 4, holds readable. */
void expectRestored(PRESPsReaderQueueProperty *p, PRESOdbcDatabaseConnection *connection,
                    int64_t restoredAckedSn, const std::vector<int32_t> &readable,
                    const char *name)
{
    psrq::Queue again(p, nullptr, connection);
    ASSERT_NE(again.q, nullptr) << name;
    PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(
        PRESPsReaderQueue_getVirtualWriterList(again.q), &WRITER_A);
    ASSERT_NE(vw, nullptr) << name;
    EXPECT_EQ(restoredAckedSn, REDASequenceNumber_toInt64(&vw->durable.restoredAckedSn)) << name;
    PRESPsReaderQueueRemoteWriterQueue *w = again.writer(WRITER_A);
    ASSERT_NE(w, nullptr) << name;
    for (int64_t sn = 1; sn <= 4; ++sn) {
        again.deliverData(w, sn, static_cast<int32_t>(sn), T0);
    }
    EXPECT_EQ(again.readable(), readable) << name;
}

/* Takes up to n samples one call at a time. Returns: their a fields. */
std::vector<int32_t> takeOneByOne(PRESPsReaderQueue *q, int n)
{
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i) {
        int found = 0;
        psrq::Data copy{};
        PRESLoanedSampleInfo info{};
        EXPECT_EQ(1, PRESPsReaderQueue_readOrTakeNextSample(q, &found, &copy, &info, 1, nullptr,
                                                            nullptr, nullptr));
        if (!found) break;
        out.push_back(copy.a);
    }
    return out;
}

/* Two readers of a subscriber sharing its virtual writer list (GROUP
 * access scope), each with its durable state: the first takes WRITER_A's
 * 1 to 3, the second (matched with WRITER_A with it, or after the first
 * took them) takes some; each row holds what its reader processed, and a reader made again
 * drops that and keeps what is new. */
TEST(PsReaderQueueDurableState, EachReaderOfASharedListWritesWhatItProcessed)
{
    struct Case {
        const char *name;
        bool secondLater;     /* made once the first took its samples */
        int secondTakes;      /* samples the second reader takes */
        int64_t secondStored; /* its row's last_sequence_number */
        std::vector<int32_t> secondReadableAgain;
    };
    const Case cases[] = {
        {"both take all", false, 3, 3, {4}},
        {"the second takes one", false, 1, 1, {2, 3, 4}},
        {"the second takes none", false, 0, 0, {1, 2, 3, 4}},
        {"matched later, the second takes one", true, 1, 1, {2, 3, 4}},
        {"matched later, the second takes none", true, 0, 0, {1, 2, 3, 4}},
    };
    MIGRtpsGuid readers[2] = {psrq::READER, psrq::READER};
    readers[1].objectId = 0x207;
    const auto table = [](const MIGRtpsGuid &reader) {
        char base32[28];
        MIGRtpsGuid_toBase32(&reader, base32);
        return "RS" + std::string(base32, sizeof base32);
    };
    for (const Case &c : cases) {
        SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(connection, nullptr) << c.name;
        PRESPsReaderQueueProperty p[2] = {listProperty(), listProperty()};
        for (int i = 0; i < 2; ++i) {
            p[i].accessScope = 2;
            p[i].readerGuid = readers[i];
        }
        {
            PRESReaderQueueVirtualWriterListProperty lp;
            PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
            lp.accessScope = 2;
            PRESReaderQueueVirtualWriterList *shared =
                PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
            ASSERT_NE(shared, nullptr) << c.name;
            {
                psrq::Queue queues[2] = {
                    psrq::Queue(&p[0], nullptr, connection, nullptr, nullptr, shared),
                    psrq::Queue(&p[1], nullptr, connection, nullptr, nullptr, shared)};
                ASSERT_TRUE(queues[0].q != nullptr && queues[1].q != nullptr) << c.name;
                /* the reader's reference to WRITER_A is made with its
                 * writer queue */
                const auto match = [&](int i) {
                    PRESReaderQueueRemoteWriterReliability r = {2, {0, 0}};
                    int32_t reason = 0;
                    REDASequenceNumber firstSn = {0, 0};
                    PRESPsReaderQueueRemoteWriterQueue *w = PRESPsReaderQueue_getRemoteWriterQueue(
                        queues[i].q, &reason, &firstSn, &WRITER_A, nullptr, nullptr,
                        &psrq::INFINITE, 0, 0, "role", &r, 0, 0);
                    ASSERT_NE(w, nullptr) << c.name;
                    /* what the reliability layer takes for received: what
                     * this reader processed, nothing yet */
                    EXPECT_EQ(0, REDASequenceNumber_toInt64(&firstSn)) << c.name << ", " << i;
                    for (int64_t sn = 1; sn <= 3; ++sn) {
                        queues[i].deliverData(w, sn, static_cast<int32_t>(sn), T0);
                    }
                };
                match(0);
                ASSERT_FALSE(HasFatalFailure());
                if (!c.secondLater) match(1);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), takeOneByOne(queues[0].q, 3)) << c.name;
                if (c.secondLater) match(1);
                ASSERT_FALSE(HasFatalFailure());
                std::vector<int32_t> taken;
                for (int i = 1; i <= c.secondTakes; ++i) taken.push_back(i);
                EXPECT_EQ(taken, takeOneByOne(queues[1].q, c.secondTakes)) << c.name;
            }
            PRESReaderQueueVirtualWriterList_delete(shared);
        }
        EXPECT_EQ(3, db.number("SELECT last_sequence_number FROM " + table(readers[0]))) << c.name;
        EXPECT_EQ(c.secondStored,
                  db.number("SELECT last_sequence_number FROM " + table(readers[1])))
            << c.name;
        /* made again, each with a list of its own */
        for (int i = 0; i < 2; ++i) {
            psrq::Queue again(&p[i], nullptr, connection);
            ASSERT_NE(again.q, nullptr) << c.name;
            PRESPsReaderQueueRemoteWriterQueue *w = again.writer(WRITER_A);
            ASSERT_NE(w, nullptr) << c.name;
            for (int64_t sn = 1; sn <= 4; ++sn) {
                again.deliverData(w, sn, static_cast<int32_t>(sn), T0);
            }
            EXPECT_EQ(i == 0 ? std::vector<int32_t>{4} : c.secondReadableAgain, again.readable())
                << c.name << ", reader " << i;
        }
    }
}

TEST(PsReaderQueueDurableState, ARecreatedQueueDropsWhatWasProcessedAndKeepsNewSamples)
{
    /* A first queue receives 1..3 from WRITER_A and the application takes
     * `taken` of them one by one; the queue is deleted, one of the same
     * virtual GUID is created again and receives 1..4 once more. */
    struct Case {
        const char *name;
        int32_t checkpointFrequency;
        int32_t restoreAgain; /* the second queue's restore setting */
        int taken;
        int64_t storedAfterFirst; /* the row's last_sequence_number */
        std::vector<int32_t> readableAgain;
    };
    const Case cases[] = {
        {"every return is written", 1, 1, 2, 2, {3, 4}},
        {"all taken", 1, 1, 3, 3, {4}},
        {"nothing taken: the inserted row holds 0", 1, 1, 0, 0, {1, 2, 3, 4}},
        {"every second counted return is written", 2, 1, 3, 2, {3, 4}},
        {"restore 0 forgets the previous run", 1, 0, 3, 3, {1, 2, 3, 4}},
    };
    const std::string table = stateTable("RS");
    for (const Case &c : cases) {
        SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(connection, nullptr) << c.name;
        PRESPsReaderQueueProperty p = listProperty(); /* restores by default */
        p.checkpointFrequency = c.checkpointFrequency;
        {
            psrq::Queue queue(&p, nullptr, connection);
            ASSERT_NE(queue.q, nullptr) << c.name;
            EXPECT_EQ(1, PRESReaderQueueVirtualReader_supportStatePersistence(
                             PRESPsReaderQueue_getVirtualReader(queue.q)));
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
            ASSERT_NE(w, nullptr) << c.name;
            for (int64_t sn = 1; sn <= 3; ++sn) {
                EXPECT_TRUE(queue.deliverData(w, sn, static_cast<int32_t>(sn), T0)) << c.name;
            }
            std::vector<int32_t> expected;
            for (int i = 1; i <= c.taken; ++i) expected.push_back(i);
            EXPECT_EQ(takeOneByOne(queue.q, c.taken), expected) << c.name;
        }
        EXPECT_EQ(db.number("SELECT last_sequence_number FROM " + table), c.storedAfterFirst)
            << c.name;
        p.restoreDurableState = c.restoreAgain;
        psrq::Queue again(&p, nullptr, connection);
        ASSERT_NE(again.q, nullptr) << c.name;
        PRESPsReaderQueueRemoteWriterQueue *w = again.writer(WRITER_A);
        ASSERT_NE(w, nullptr) << c.name;
        for (int64_t sn = 1; sn <= 4; ++sn) {
            again.deliverData(w, sn, static_cast<int32_t>(sn), T0);
        }
        EXPECT_EQ(again.readable(), c.readableAgain) << c.name;
    }
}

TEST(PsReaderQueueDurableState, AcknowledgedSamplesAreNotDeliveredAgain)
{
    /* A first queue receives 1..3 from WRITER_A, the application takes
     * `taken` of them and acknowledges `acknowledged` explicitly; a queue of
     * the same virtual GUID created again receives 1..4 once more and drops
     * what the restored acknowledgments name. */
    struct Case {
        const char *name;
        int32_t kind;
        int taken;
        std::vector<int64_t> acknowledged;
        std::vector<int32_t> readableAgain;
        int64_t restoredAckedSn;
        int64_t stored; /* the row's SN: the highest acknowledged from 1 on */
    };
    const Case cases[] = {
        {"automatic: what was given back", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO, 2, {}, {3, 4}, 2, 2},
        {"explicit: 1 and 3 (3 while waiting)", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 3,
         {1, 3}, {2, 4}, 3, 1},
        {"explicit: nothing acknowledged", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 3, {},
         {1, 2, 3, 4}, 0, 0},
        /* The row stores [2, 2] as acknowledged; the ordered list it is
         * restored into makes that everything up to 2. */
        {"ordered: up to 2", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED, 3, {2}, {3, 4}, 2, 0},
    };
    const std::string table = stateTable("RS");
    for (const Case &c : cases) {
        SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(connection, nullptr) << c.name;
        PRESPsReaderQueueProperty p = listProperty();
        p.acknowledgmentKind = c.kind;
        {
            psrq::Queue queue(&p, nullptr, connection);
            ASSERT_NO_FATAL_FAILURE(deliverFirstThree(queue, c.name));
            EXPECT_EQ(static_cast<size_t>(c.taken), takeOneByOne(queue.q, c.taken).size()) << c.name;
            for (int64_t sn : c.acknowledged) {
                const REDASequenceNumber v = REDASequenceNumber_fromInt64(sn);
                EXPECT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSample(queue.q, nullptr, nullptr,
                                                                        &WRITER_A, &v, nullptr, 1))
                    << c.name;
            }
        }
        EXPECT_EQ(c.stored, db.number("SELECT last_sequence_number FROM " + table)) << c.name;
        expectRestored(&p, connection, c.restoredAckedSn, c.readableAgain, c.name);
    }
}

/* An entry freed with its samples still in it acknowledges what it held
 * unread under automatic acknowledgment and writes each acknowledged
 * virtual writer's row once: a queue made again restores the
 * acknowledgment and drops those samples. Freed with nothing unread (or
 * read first), nothing is written. */
TEST(PsReaderQueueDurableState, AnEntryFreedWithUnreadSamplesWritesTheirAcknowledgment)
{
    struct Case {
        const char *name;
        int readFirst;        /* the first entry's sample is read before */
        int64_t restoredAckedSn;
        std::vector<int32_t> readableAgain;
    };
    const Case cases[] = {
        {"unread: acknowledged and written", 0, 1, {2, 3, 4}},
        {"read first: nothing to write", 1, 0, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(connection, nullptr) << c.name;
        PRESPsReaderQueueProperty p = listProperty();
        p.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO;
        {
            psrq::Queue queue(&p, nullptr, connection);
            ASSERT_NO_FATAL_FAILURE(deliverFirstThree(queue, c.name));
            PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q);
            ASSERT_NE(e, nullptr) << c.name;
            ASSERT_EQ(e->sampleCount, 1) << c.name;
            if (c.readFirst) e->firstSample.sampleState = PRES_SAMPLE_STATE_READ;
            PRESPsReaderQueue_unlinkReadableEntry(queue.q, e);
            PRESPsReaderQueue_returnQueueEntry(queue.q, e);
            EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 2) << c.name;
        }
        expectRestored(&p, connection, c.restoredAckedSn, c.readableAgain, c.name);
    }
}

/* The durable rows of the virtual writers a relayed sample came through:
 * RELAY relays WRITER_A's 1..3 as its own 1..3, so each sample taken is
 * processed for both; RELAY2's copies repeat WRITER_A's 1 (already given
 * back: RELAY2's 1 is processed at once) and 3 (still readable: RELAY2's 2
 * is processed when sample 3 comes back). */
TEST(PsReaderQueueDurableState, ARelayedSampleIsProcessedForEveryWriterItCameThrough)
{
    const MIGRtpsGuid RELAY2 = {0x04040404, 2, 3, 0x102};
    SqliteState db;
    PRESOdbcDatabaseConnection *connection = db.connection();
    ASSERT_NE(connection, nullptr);
    const std::string table = stateTable("RS");
    const auto row = [&](const char *hexGuid) {
        return db.number("SELECT last_sequence_number FROM " + table + " WHERE hex(virtual_guid) = '" +
                         hexGuid + "'");
    };
    constexpr const char *WRITER_A_HEX = "01010101000000020000000300000102";
    constexpr const char *RELAY_HEX = "03030303000000020000000300000102";
    constexpr const char *RELAY2_HEX = "04040404000000020000000300000102";
    PRESPsReaderQueueProperty p = listProperty();
    psrq::Queue queue(&p, nullptr, connection);
    ASSERT_NE(queue.q, nullptr);
    PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(RELAY);
    PRESPsReaderQueueRemoteWriterQueue *relay2 = queue.writer(RELAY2);
    ASSERT_TRUE(relay != nullptr && relay2 != nullptr);
    for (int64_t sn = 1; sn <= 3; ++sn) {
        const std::vector<char> qos = originalWriter(WRITER_A, sn);
        ASSERT_TRUE(queue.deliverData(relay, sn, static_cast<int32_t>(sn), T0, 0, nullptr, &qos));
    }
    EXPECT_EQ((std::vector<int32_t>{1, 2}), takeOneByOne(queue.q, 2));
    EXPECT_EQ(2, row(WRITER_A_HEX));
    EXPECT_EQ(2, row(RELAY_HEX)) << "the relay's own number came back with the sample";
    const std::vector<char> copyOf1 = originalWriter(WRITER_A, 1);
    const std::vector<char> copyOf3 = originalWriter(WRITER_A, 3);
    queue.deliverData(relay2, 1, 91, T0, 0, nullptr, &copyOf1);
    queue.deliverData(relay2, 2, 93, T0, 0, nullptr, &copyOf3);
    EXPECT_EQ((std::vector<int32_t>{3}), queue.readable()) << "copies are dropped";
    EXPECT_EQ(1, row(RELAY2_HEX)) << "a copy of a sample given back is processed at once";
    EXPECT_EQ((std::vector<int32_t>{3}), takeOneByOne(queue.q, 1));
    EXPECT_EQ(3, row(WRITER_A_HEX));
    EXPECT_EQ(3, row(RELAY_HEX));
    EXPECT_EQ(2, row(RELAY2_HEX)) << "the readable copy's number came back with it";
}

TEST(PsReaderQueueDurableState, BySourceTimestampTheImplicitInstanceKeepsItsLastTimestamp)
{
    /* The first queue writes a row for its implicit instance at creation
     * (timestamp 0) and updates it with each accepted sample; the next
     * queue starts from it, so older samples are refused (without the restore
 * all three would be readable). */
    SqliteState db;
    PRESOdbcDatabaseConnection *connection = db.connection();
    ASSERT_NE(connection, nullptr);
    PRESPsReaderQueueProperty p = listProperty();
    p.destinationOrderKind = 1;
    const std::string table = stateTable("RI");
    const JIXNtpTime late = {90, 0}; /* all before the reception time T0 */
    const JIXNtpTime early = {80, 0};
    {
        psrq::Queue queue(&p, nullptr, connection);
        ASSERT_NE(queue.q, nullptr);
        EXPECT_EQ(db.number("SELECT last_source_timestamp FROM " + table), 0);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(queue.deliverData(w, 1, 1, T0, 0, &late));
    }
    EXPECT_EQ(db.number("SELECT last_source_timestamp FROM " + table),
              static_cast<int64_t>(90) << 32);
    psrq::Queue again(&p, nullptr, connection);
    ASSERT_NE(again.q, nullptr);
    PRESPsReaderQueueRemoteWriterQueue *w = again.writer(WRITER_B);
    ASSERT_NE(w, nullptr);
    again.deliverData(w, 1, 10, T0, 0, &early);
    const JIXNtpTime stillEarlier = {85, 0};
    again.deliverData(w, 2, 11, T0, 0, &stillEarlier);
    const JIXNtpTime later = {95, 0};
    again.deliverData(w, 3, 12, T0, 0, &later);
    EXPECT_EQ(again.readable(), std::vector<int32_t>({12}));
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
