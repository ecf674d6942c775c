/* The keyless reader queue's remote-writer committal: reliable writers in
 * order, lost data and given-up gaps, coherent sets, unordered writers,
 * the writer limits and the writer records' allocation failures. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestNames.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* ------------------------------------------------------------------------
 * Committal */

TEST(PsReaderQueueTest, ReliableWriterCommitsInOrder)
{
    Queue queue;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    EXPECT_FALSE(w->unordered);
    queue.deliverData(w, 1, 1, T0);
    EXPECT_EQ(queue.readable(), std::vector<int32_t>{1});
    queue.deliverData(w, 3, 3, T0);
    EXPECT_EQ(queue.readable().size(), 1u) << "3 waits";
    EXPECT_EQ(w->pendingCount, 1);
    PRESPsReaderQueueProperty p = queue.q->property;
    (void)p;
    queue.q->property.historyKind = 1;
    queue.deliverData(w, 2, 2, T0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 3}));
    REDASequenceNumber next;
    PRESPsReaderQueue_getRemoteWriterNextCommittalSn(queue.q, &next, w);
    EXPECT_EQ(REDASequenceNumber_toInt64(&next), 4);
    EXPECT_EQ(w->pendingCount, 0);
    EXPECT_EQ(w->heldCount, 0);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 3);
}

TEST(PsReaderQueueTest, LostDataDiscardsBelowAndWaitsForTheRunStart)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.reliabilityKind = 2;
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    for (int sn : {1, 2, 3}) queue.deliverData(w, sn, sn, T0);
    queue.deliverData(w, 6, 6, T0);
    queue.deliverData(w, 7, 7, T0);
    int32_t lost = 0, reason = 0, rejected = 0, rreason = 0;
    const REDASequenceNumber five = {0, 5};
    PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &five, -1, &T0, &T0,
                               nullptr, nullptr);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(w->pendingCount, 2);
    queue.deliverData(w, 5, 5, T0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 3, 5, 6, 7}));

    /* An entry pending below a later loss report is discarded and counted
     * lost by the writer: the reliability layer counts only the numbers
     * that never arrived (8, 9 and 11), not 10. */
    queue.deliverData(w, 10, 10, T0);
    const REDASequenceNumber twelve = {0, 12};
    PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &twelve, -1, &T0,
                               &T0, nullptr, nullptr);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(reason, 1);
    EXPECT_EQ(w->pendingCount, 0);
    EXPECT_EQ(queue.readable().size(), 6u);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 6);
}

/* A loss report below held samples counts lost, by the writer, only the
 * held samples the reader would have kept: one its content filter
 * refuses, one a relay already delivered, one directed at another reader
 * and one answering another topic query are left out silently, as
 * committing them would have. */
TEST(PsReaderQueueTest, AGivenUpGapCountsLostOnlyHeldSamplesTheReaderWouldKeep)
{
    PRESContentFilterPolicy evenOnly;
    std::memset(&evenOnly, 0, sizeof evenOnly);
    evenOnly.doFilter = 1;
    evenOnly.evaluate = [](int32_t, void *, void *, const void *sample, const void *) {
        return static_cast<const psrq::Data *>(sample)->a % 2 == 0 ? 1 : 0;
    };
    struct Case {
        const char *name;
        bool filter;  /* the queue keeps even values only */
        bool relayed; /* another writer delivers a copy of the held sample first */
        const std::vector<char> *heldQos; /* or NULL */
        int32_t heldValue;
        int32_t lost;
        uint64_t filtered; /* counted by the content filter's statistics */
    };
    const MIGRtpsGuid other = {0x0B0B0B0B, 2, 3, 0x107};
    Bytes otherGuid(true);
    for (uint32_t word : {other.hostId, other.appId, other.instanceId, other.objectId}) {
        otherGuid.u32(word);
    }
    const std::vector<char> toOther = Bytes(true).param(0x57, otherGuid.v).sentinel().v;
    const std::vector<char> otherQuery =
        Bytes(true).param(0x8013, Bytes(true).guid(other).v).sentinel().v;
    const Case cases[] = {
        {"the filter refuses it", true, false, nullptr, 3, 0, 1},
        {"a relay delivered it", false, true, nullptr, 4, 0, 0},
        {"it is directed at another reader", false, false, &toOther, 4, 0, 0},
        {"it answers another topic query", false, false, &otherQuery, 4, 0, 0},
        {"the reader keeps it", true, false, nullptr, 4, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.readerGuid = READER;
        p.reliabilityKind = 2;
        p.historyKind = 1;
        if (c.relayed) p.virtualWriterListKind = 1;
        Queue queue(&p, c.filter ? &evenOnly : nullptr);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        ASSERT_NE(w, nullptr);
        queue.deliverData(w, 1, 2, T0);
        /* 3 is held: 2 is missing. */
        queue.deliverData(w, 3, c.heldValue, T0, 0, nullptr, c.heldQos);
        ASSERT_EQ(w->pendingCount, 1);
        std::vector<int32_t> readable = {2};
        if (c.relayed) {
            PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(WRITER_B);
            ASSERT_NE(relay, nullptr);
            const std::vector<char> copyOf3 =
                Bytes(true).param(0x61, Bytes(true).guid(WRITER_A).sn(0, 3).v).sentinel().v;
            ASSERT_TRUE(queue.deliverData(relay, 1, c.heldValue, T0, 0, nullptr, &copyOf3));
            readable.push_back(c.heldValue);
        }
        ASSERT_EQ(queue.readable(), readable);
        int32_t lost = 0, reason = 0, rejected = 0, rreason = 0;
        const REDASequenceNumber four = {0, 4};
        PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &four, -1, &T0,
                                   &T0, nullptr, nullptr);
        EXPECT_EQ(lost, c.lost);
        if (c.lost > 0) {
            EXPECT_EQ(reason, 1);
        }
        EXPECT_EQ(rejected, 0);
        EXPECT_EQ(w->pendingCount, 0);
        EXPECT_EQ(queue.readable(), readable);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), static_cast<int32_t>(readable.size()));
        /* The one its filter refuses is counted filtered, with its octets,
         * as its committal would have counted it. */
        PRESReaderQueueStatistics st;
        PRESPsReaderQueue_getStatistics(queue.q, &st, 0, 0);
        EXPECT_EQ(st.counter[3], c.filtered);
        EXPECT_EQ(st.counter[5] > 0, c.filtered > 0);
    }
}

/* A DATA without data (a keyless writer's dispose or unregister) is
 * left out silently when committed in order; held past a gap the writer
 * then gives up, it is no sample the reader would have passed on either,
 * so the gap's drop counts it nowhere. */
TEST(PsReaderQueueTest, AGivenUpGapCountsNoHeldDataLessSampleLost)
{
    for (const bool gap : {false, true}) {
        SCOPED_TRACE(gap ? "held past a given-up gap" : "committed in order");
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.readerGuid = READER;
        p.reliabilityKind = 2;
        p.historyKind = 1;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(queue.deliverData(w, 1, 2, T0));
        if (!gap) {
            ASSERT_TRUE(queue.deliverData(w, 2, 4, T0));
        }
        const std::vector<char> none;
        ASSERT_TRUE(queue.deliver(w, psrq::received(true, 3, none, nullptr, false), T0));
        int32_t lost = queue.lost;
        if (gap) {
            ASSERT_EQ(w->pendingCount, 1);
            int32_t reason = 0, rejected = 0, rreason = 0;
            const REDASequenceNumber four = {0, 4};
            PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &four, -1,
                                       &T0, &T0, nullptr, nullptr);
            EXPECT_EQ(rejected, 0);
        }
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(w->pendingCount, 0);
        const std::vector<int32_t> readable = gap ? std::vector<int32_t>{2}
                                                  : std::vector<int32_t>{2, 4};
        EXPECT_EQ(queue.readable(), readable);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), static_cast<int32_t>(readable.size()));
    }
}

std::vector<char> coherentQos(int64_t setStart)
{
    return Bytes(true).param(0x56, Bytes(true).sn(0, static_cast<uint32_t>(setStart)).v).sentinel().v;
}

TEST(PsReaderQueueTest, CoherentSetWaitsForAnotherSetAndOversizedSetsAreDropped)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.reliabilityKind = 2;
    p.coherentAccess = 1;
    p.historyKind = 1;
    {
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        const std::vector<char> set10 = coherentQos(10), set12 = coherentQos(12);
        w->nextCommittalSn = {0, 10};
        queue.deliverData(w, 10, 10, T0, 0, nullptr, &set10);
        queue.deliverData(w, 11, 11, T0, 0, nullptr, &set10);
        EXPECT_TRUE(queue.readable().empty()) << "set 10 not known complete";
        queue.deliverData(w, 12, 12, T0, 0, nullptr, &set12);
        EXPECT_EQ(queue.readable(), (std::vector<int32_t>{10, 11}));
        EXPECT_EQ(w->pendingCount, 1) << "set 12 waits in turn";
    }
    {
        p.maxSamplesPerRemoteWriter = 2;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        const std::vector<char> set1 = coherentQos(1);
        queue.deliverData(w, 1, 1, T0, 0, nullptr, &set1);
        EXPECT_EQ(queue.lost, 0);
        queue.deliverData(w, 2, 2, T0, 0, nullptr, &set1);
        EXPECT_EQ(queue.lost, 2);
        EXPECT_EQ(queue.lostReason, PRES_LOST_BY_INCOMPLETE_COHERENT_SET);
        EXPECT_EQ(w->pendingCount, 0);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 0);
        EXPECT_TRUE(queue.readable().empty());
    }
}

TEST(PsReaderQueueTest, UnorderedWriters)
{
    struct Case {
        const char *name;
        int reliable;
        int durability;
        int delegate;
        int32_t writerService;
        int unordered;
    } cases[] = {
        {"best effort", 0, 0, 0, 0, 1},
        {"reliable", 1, 0, 0, 0, 0},
        {"transient, delegate reliability", 1, 2, 1, 0, 1},
        {"transient, delegate, durable-data writer", 1, 2, 1, 1, 0},
        {"transient without delegate", 1, 2, 0, 0, 0},
    };
    for (const Case &c : cases) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.reliabilityKind = c.reliable ? 2 : 1;
        p.durabilityKind = c.durability;
        p.delegateReliability = c.delegate;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 1, 0, c.writerService);
        EXPECT_EQ(w->unordered, c.unordered) << c.name;
        if (c.unordered) {
            queue.deliverData(w, 5, 5, T0);
            EXPECT_EQ(queue.readable(), std::vector<int32_t>{5}) << c.name << ": committed at once";
        }
    }
}

TEST(PsReaderQueueTest, LastAliveWriterGivesOneNotice)
{
    Queue queue;
    PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(WRITER_B);
    PRESReadConditionStateMask rcs = 0;
    EXPECT_FALSE(PRESPsReaderQueue_inactivateRemoteWriterQueue(queue.q, a, &rcs, nullptr, &T0, &T0));
    EXPECT_EQ(PRESPsReaderQueue_getInstanceState(queue.q), PRES_INSTANCE_STATE_ALIVE);
    EXPECT_TRUE(PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, b, &rcs, nullptr, &T0, &T0));
    EXPECT_EQ(PRESPsReaderQueue_getInstanceState(queue.q), PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS);
    EXPECT_TRUE(PRESPsReaderQueue_hasPendingNotice(queue.q));
    EXPECT_EQ(queue.q->notReadEntryCount, 1);
    EXPECT_EQ(rcs, 1u << 9);
    EXPECT_FALSE(PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, a, &rcs, nullptr, &T0, &T0));
    EXPECT_EQ(queue.q->notReadEntryCount, 1) << "removal leaves the counts alone";

    /* A new sample revives the instance and withdraws the notice. */
    PRESPsReaderQueueRemoteWriterQueue *c = queue.writer(WRITER_A);
    queue.deliverData(c, 1, 1, T0);
    EXPECT_EQ(PRESPsReaderQueue_getInstanceState(queue.q), PRES_INSTANCE_STATE_ALIVE);
    EXPECT_EQ(PRESPsReaderQueue_getViewState(queue.q), PRES_VIEW_STATE_NEW);
    EXPECT_FALSE(PRESPsReaderQueue_hasPendingNotice(queue.q));
    EXPECT_EQ(PRESPsReaderQueue_getNoWritersGeneration(queue.q), 1);
    EXPECT_EQ(queue.q->notReadEntryCount, 1);
}

TEST(PsReaderQueueTest, MaxRemoteWritersExemptsTopicQueryWriters)
{
    LogCapture log;
    AllMasks masks;
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.remoteWriters = {1, 1, 1};
    Queue queue(&p);
    EXPECT_NE(queue.writer(WRITER_A), nullptr);
    EXPECT_EQ(queue.writer(WRITER_B), nullptr);
    EXPECT_TRUE(log.contains("exceeded max remoteWriters"));
    EXPECT_NE(queue.writer(WRITER_B, 1, 1), nullptr);
}

TEST(PsReaderQueueTest, RoleNamesOver64CharactersGoToTheHeap)
{
    Queue queue;
    const std::string r64(64, 'r'), r65(65, 'r');
    PRESReaderQueueRemoteWriterReliability rel = {2, {0, 0}};
    auto *a = PRESPsReaderQueue_getRemoteWriterQueue(queue.q, nullptr, nullptr, &WRITER_A, nullptr,
                                                     nullptr, &INFINITE, 0, 0, r64.c_str(), &rel, 0, 0);
    auto *b = PRESPsReaderQueue_getRemoteWriterQueue(queue.q, nullptr, nullptr, &WRITER_B, nullptr,
                                                     nullptr, &INFINITE, 0, 0, r65.c_str(), &rel, 0, 0);
    EXPECT_EQ(a->roleNameHeap, nullptr);
    EXPECT_EQ(std::string(a->roleNameInline), r64);
    ASSERT_NE(b->roleNameHeap, nullptr);
    EXPECT_EQ(std::string(b->roleNameHeap), r65);
}

TEST(PsReaderQueueTest, RemoteWriterQueueFailureSweepLeavesTheWritersAsTheyWere)
{
    /* A second writer, its queue's pool growing, with a short role name and
     * with one on the heap. A failure of the pool is reason 1; a role name
     * the heap cannot copy is logged and refused with the limit's 2. With a
     * virtual writer list whose acknowledgment asserts physical writers, a
     * physical writer's failure keeps the writer queue (logged), and one of
     * the virtual writer's gives 2, the list's pool not telling memory from
     * its maximum. */
    struct Case {
        const char *name;
        int32_t listKind;
        int32_t acknowledgmentKind;
        size_t roleLength;
    };
    const Case cases[] = {
        {"no list", 0, PRES_ACKNOWLEDGMENT_KIND_PROTOCOL, 4},
        {"role name on the heap", 0, PRES_ACKNOWLEDGMENT_KIND_PROTOCOL, 65},
        {"virtual writer list, acknowledged", 1, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 4},
    };
    for (const Case &c : cases) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.readerGuid = READER;
        p.reliabilityKind = 2;
        p.remoteWriters = {1, -1, 1};
        p.virtualWriterListKind = c.listKind;
        p.remoteVirtualWriters = {1, -1, 1};
        p.acknowledgmentKind = c.acknowledgmentKind;
        const std::string role(c.roleLength, 'r');
        PRESReaderQueueRemoteWriterReliability rel = {2, {0, 0}};
        for (jixtest::AllocationFailureSweep sweep(c.name); sweep.next();) {
            Queue queue(&p);
            ASSERT_NE(queue.q, nullptr) << c.name;
            ASSERT_NE(queue.writer(WRITER_A), nullptr) << c.name;
            const auto assertB = [&](int32_t *reason) {
                return PRESPsReaderQueue_getRemoteWriterQueue(queue.q, reason, nullptr, &WRITER_B,
                                                              nullptr, nullptr, &INFINITE, 0, 0,
                                                              role.c_str(), &rel, 0, 0);
            };
            LogCapture log;
            int32_t reason = 0;
            sweep.arm();
            PRESPsReaderQueueRemoteWriterQueue *b = assertB(&reason);
            const bool complete = sweep.disarm();
            const std::string where = std::string(c.name) + " step " + std::to_string(sweep.step());
            if (b == nullptr) {
                EXPECT_FALSE(complete) << where;
                if (c.listKind == 0) {
                    const bool roleName = log.contains("no space on heap for string");
                    EXPECT_EQ(reason, roleName ? 2 : 1) << where;
                } else {
                    EXPECT_TRUE(reason == 1 || reason == 2) << where << ": " << reason;
                }
                EXPECT_FALSE(log.lines().empty()) << where << ": logged";
                EXPECT_EQ(REDAInlineList_getSize(&queue.q->remoteWriterList), 1) << where;
                EXPECT_EQ(queue.q->remoteWriterCount, 1) << where;
                EXPECT_EQ(queue.q->aliveWriterCount, 1) << where;
                b = assertB(&reason);
                ASSERT_NE(b, nullptr) << where << ": again";
            } else if (complete && c.listKind != 0) {
                EXPECT_NE(
                    PRESReaderQueueVirtualWriter_findPhysicalWriter(b->virtualWriter, &WRITER_B),
                    nullptr)
                    << where;
            }
            EXPECT_EQ(std::string(b->roleNameHeap != nullptr ? b->roleNameHeap : b->roleNameInline),
                      role)
                << where;
            EXPECT_EQ(REDAInlineList_getSize(&queue.q->remoteWriterList), 2) << where;
            EXPECT_EQ(queue.q->remoteWriterCount, 2) << where;
            EXPECT_EQ(queue.q->aliveWriterCount, 2) << where;
            PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, b, nullptr, nullptr, &T0, &T0);
            EXPECT_EQ(queue.q->remoteWriterCount, 1) << where;
            EXPECT_EQ(queue.q->aliveWriterCount, 1) << where;
        }
    }
}

}  // namespace

namespace {

/* An ordered reliable queue of coherent sets holding two samples at most,
 * keep-last or keep-all. */
PRESPsReaderQueueProperty coherentAtTwoSamples(bool keepLast)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.reliabilityKind = 2;
    p.coherentAccess = 1;
    p.historyKind = keepLast ? 0 : 1;
    p.samples = {2, 2, 0};
    return p;
}

}  // namespace

/* A coherent set larger than max samples can never be stored whole: the
 * DATA that finds its own set's pending samples filling the queue gives
 * the set up (handled, counted lost and rejected; the pending samples
 * counted lost) instead of being refused again at every repair while the
 * set holds the queue full, under KEEP_ALL and KEEP_LAST alike; the
 * writer's next set is delivered. A DATA refused while samples the
 * application can still take fill the queue stays refused. */
TEST(PsReaderQueueTest, ACoherentSetLargerThanMaxSamplesIsGivenUp)
{
    for (int keepLast : {0, 1}) {
        SCOPED_TRACE(keepLast ? "keep last" : "keep all");
        PRESPsReaderQueueProperty p = coherentAtTwoSamples(keepLast != 0);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        const std::vector<char> set10 = coherentQos(10), set14 = coherentQos(14);
        w->nextCommittalSn = {0, 10};
        ASSERT_TRUE(queue.deliverData(w, 10, 10, T0, 0, nullptr, &set10));
        ASSERT_TRUE(queue.deliverData(w, 11, 11, T0, 0, nullptr, &set10));
        EXPECT_TRUE(queue.deliverData(w, 12, 12, T0, 0, nullptr, &set10));
        EXPECT_EQ(queue.lost, 3);
        EXPECT_EQ(queue.lostReason, PRES_LOST_BY_INCOMPLETE_COHERENT_SET);
        EXPECT_EQ(queue.rejected, 1);
        EXPECT_EQ(queue.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
        EXPECT_EQ(w->pendingCount, 0);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 0);
        /* the reliability layer commits past the handled DATA; the set's
         * end (a marker without data), then a set that fits */
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        const REDASequenceNumber thirteen = {0, 13};
        PRESPsReaderQueue_commitData(queue.q, &lost, &lostReason, &rejected, &rejectedReason, w,
                                     &thirteen, -1, &T0, &T0, nullptr, nullptr);
        EXPECT_EQ(lost, 0);
        const std::vector<char> none;
        EXPECT_TRUE(queue.deliver(w, psrq::received(true, 13, none, nullptr, false), T0));
        ASSERT_TRUE(queue.deliverData(w, 14, 14, T0, 0, nullptr, &set14));
        EXPECT_TRUE(queue.deliver(w, psrq::received(true, 15, none, nullptr, false), T0));
        EXPECT_EQ(queue.readable(), (std::vector<int32_t>{14}));
        ASSERT_TRUE(queue.deliverData(w, 16, 16, T0));

        /* the queue full of samples the application can take: a set
         * that fits waits for room (KEEP_ALL) */
        if (!keepLast) {
            const std::vector<char> set17 = coherentQos(17);
            EXPECT_FALSE(queue.deliverData(w, 17, 17, T0, 0, nullptr, &set17));
            EXPECT_EQ(queue.lost, 0);
            EXPECT_EQ(queue.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
            EXPECT_EQ(queue.readable(), (std::vector<int32_t>{14, 16}));
        }
    }
}

/* A coherent set of exactly max samples completes: the DATA after it (the
 * set's end, or the next set's first DATA) closes it before it is counted,
 * so the set becomes readable whole instead of that DATA being refused at
 * every repair behind a set that no take can free. Under KEEP_ALL the DATA
 * then waits for the application to make room; under KEEP_LAST it takes
 * the place of the oldest readable sample. */
TEST(PsReaderQueueTest, ACoherentSetOfExactlyMaxSamplesCompletes)
{
    for (int keepLast : {0, 1}) {
        for (int byNextSet : {0, 1}) {
            SCOPED_TRACE(keepLast ? "keep last" : "keep all");
            SCOPED_TRACE(byNextSet ? "closed by the next set" : "closed by its end");
            PRESPsReaderQueueProperty p = coherentAtTwoSamples(keepLast != 0);
            Queue queue(&p);
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
            const std::vector<char> set10 = coherentQos(10), set12 = coherentQos(12);
            const std::vector<char> none;
            w->nextCommittalSn = {0, 10};
            ASSERT_TRUE(queue.deliverData(w, 10, 10, T0, 0, nullptr, &set10));
            ASSERT_TRUE(queue.deliverData(w, 11, 11, T0, 0, nullptr, &set10));
            const bool admitted =
                byNextSet ? queue.deliverData(w, 12, 12, T0, 0, nullptr, &set12)
                          : queue.deliver(w, psrq::received(true, 12, none, nullptr, false), T0);
            EXPECT_EQ(queue.lost, 0);
            EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 2);
            if (keepLast) {
                EXPECT_TRUE(admitted);
                EXPECT_EQ(queue.rejected, 0);
                EXPECT_EQ(queue.readable(), (std::vector<int32_t>{11}));
                EXPECT_EQ(w->pendingCount, 1);
            } else {
                EXPECT_FALSE(admitted);
                EXPECT_EQ(queue.rejected, 1);
                EXPECT_EQ(queue.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
                EXPECT_EQ(queue.readable(), (std::vector<int32_t>{10, 11}));
                EXPECT_EQ(w->pendingCount, 0);
            }
        }
    }
}

namespace {

/* A batch of five whose second and fourth members are marked for
 * discarding. */
psrq::Batch batchOfFiveTwoMarked()
{
    return psrq::Batch(true, {{0x08, 101, nullptr, 0},
                              {0x10, 102, nullptr, 0},
                              {0x08, 103, nullptr, 0},
                              {0x10, 104, nullptr, 0},
                              {0x08, 105, nullptr, 0}});
}

/* batch's sample at sn with the inline QoS set (a coherent set's); it
 * borrows both. */
MIGGeneratorSample inSet(psrq::Batch *batch, int64_t sn, const std::vector<char> &set)
{
    MIGGeneratorSample s = batch->sample(sn);
    s.flags |= 0x2;
    s.inlineQos = {static_cast<int32_t>(set.size()), const_cast<char *>(set.data())};
    return s;
}

/* A batch's members marked for discarding are no part of its coherent
 * set's room either: a set whose pending sample and batch of five (two
 * marked) store four fits a KEEP_ALL queue of four, so the batch, refused
 * while a sample the application can take fills the queue, keeps the set;
 * once that sample is taken the batch joins it. */
TEST(PsReaderQueueTest, BatchMembersMarkedForDiscardingAreNoPartOfTheSetsRoom)
{
    PRESPsReaderQueueProperty p = coherentAtTwoSamples(false);
    p.samples = {4, 4, 0};
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    const std::vector<char> set10 = coherentQos(10);
    w->nextCommittalSn = {0, 9};
    ASSERT_TRUE(queue.deliverData(w, 9, 9, T0));
    ASSERT_TRUE(queue.deliverData(w, 10, 10, T0, 0, nullptr, &set10));
    ASSERT_EQ(w->pendingCount, 1);
    psrq::Batch batch = batchOfFiveTwoMarked();
    const MIGGeneratorSample s = inSet(&batch, 11, set10);
    EXPECT_FALSE(queue.deliver(w, s, T0));
    EXPECT_EQ(queue.lost, 0) << "the set is not given up";
    EXPECT_EQ(queue.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
    EXPECT_EQ(w->pendingCount, 1);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{9}));

    psrq::Data d = {0, 0};
    PRESLoanedSampleInfo info;
    int found = 0;
    ASSERT_EQ(
        1, PRESPsReaderQueue_takeNextSample(queue.q, &found, &d, &info, nullptr, nullptr, nullptr));
    ASSERT_EQ(1, found);
    EXPECT_TRUE(queue.deliver(w, s, T0)) << "the copy sent again joins its set";
    EXPECT_EQ(queue.lost, 0);
    EXPECT_EQ(queue.rejected, 0);
    EXPECT_EQ(w->pendingCount, 4);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 4);
}

/* Nor are they counted lost with a set given up: a set whose pending
 * sample and batch of five (two marked) store four can never fit a queue
 * of two, and loses those four samples, not the batch's five members and
 * the pending sample. */
TEST(PsReaderQueueTest, BatchMembersMarkedForDiscardingAreNotCountedLostWithTheirSet)
{
    PRESPsReaderQueueProperty p = coherentAtTwoSamples(false);
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    const std::vector<char> set10 = coherentQos(10);
    w->nextCommittalSn = {0, 10};
    ASSERT_TRUE(queue.deliverData(w, 10, 10, T0, 0, nullptr, &set10));
    ASSERT_EQ(w->pendingCount, 1);
    psrq::Batch batch = batchOfFiveTwoMarked();
    const MIGGeneratorSample s = inSet(&batch, 11, set10);
    EXPECT_TRUE(queue.deliver(w, s, T0)) << "the set is given up, the batch handled";
    EXPECT_EQ(queue.lost, 4) << "the pending sample and the batch's three";
    EXPECT_EQ(queue.lostReason, PRES_LOST_BY_INCOMPLETE_COHERENT_SET);
    EXPECT_EQ(queue.rejected, 3);
    EXPECT_EQ(queue.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
    EXPECT_EQ(w->pendingCount, 0);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 0);
    EXPECT_TRUE(queue.readable().empty());
}

}  // namespace

namespace {

/* A batch whose members a relay delivered already is stored to no avail:
 * a full KEEP_ALL queue takes it as handled, not refused. So too when the
 * batch, behind its writer's pending coherent set, closes that set and is
 * weighed again against what the set's committal left: ahead of order at
 * first, its verdict is known only once the set is committed. */
TEST(PsReaderQueueTest, ABatchARelayDeliveredBehindAClosedSetIsHandled)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = READER;
    p.reliabilityKind = 2;
    p.coherentAccess = 1;
    p.historyKind = 1;
    p.samples = {4, 4, 0};
    p.virtualWriterListKind = 1;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(WRITER_B);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(relay, nullptr);
    for (int32_t sn = 12; sn <= 14; ++sn) {
        const std::vector<char> copy =
            Bytes(true)
                .param(0x61, Bytes(true).guid(WRITER_A).sn(0, static_cast<uint32_t>(sn)).v)
                .sentinel()
                .v;
        ASSERT_TRUE(queue.deliverData(relay, sn - 11, sn, T0, 0, nullptr, &copy));
    }
    ASSERT_EQ(queue.readable(), (std::vector<int32_t>{12, 13, 14}));
    const std::vector<char> set11 = coherentQos(11);
    w->nextCommittalSn = {0, 11};
    ASSERT_TRUE(queue.deliverData(w, 11, 11, T0, 0, nullptr, &set11));
    ASSERT_EQ(w->pendingCount, 1);
    ASSERT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 4);
    /* A's own batch 12..14, the reliability layer's lead 12 */
    psrq::Batch batch(true,
                      {{0x08, 12, nullptr, 0}, {0x08, 13, nullptr, 0}, {0x08, 14, nullptr, 0}});
    const MIGGeneratorSample s = batch.sample(12);
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    int dataAvailable = 0;
    const REDASequenceNumber lead = {0, 12}, next = {0, 15};
    const int result = PRESPsReaderQueue_newData(
        queue.q, &dataAvailable, &lost, &lostReason, &rejected, &rejectedReason, nullptr, w, &lead,
        &next, 1, &s, nullptr, nullptr, 0, -1, &T0, &T0, nullptr, nullptr, nullptr);
    EXPECT_EQ(result, 1) << "handled";
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(rejected, 0);
    EXPECT_EQ(w->pendingCount, 0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{12, 13, 14}));
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 3);
}

}  // namespace
