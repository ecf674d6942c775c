/* The keyed reader queue's verdict of what its committal passes on, for
 * an entry after one of another instance the committal takes first: under
 * destination order by topic that one raises the topic's last source
 * timestamp, in the eviction a full reader makes for the entries of one
 * DATA and in the lost count of the entries held past a gap the writer
 * then gives up; under a deadline the strength it carries weighs its
 * writer's ownership of the later entry's instance again. */
#include "CstReaderCollatorPassOnSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace cstpass;

class CstReaderCollatorOtherInstanceEarlierTest : public VerdictFixture {
protected:
    /* The queue with step on, its destination order by topic. */
    void createFor(Step step, int32_t historyKind, int32_t maxSamples, bool reliable)
    {
        VerdictFixture::createFor(step, historyKind, maxSamples, reliable, 5, TOPIC_SCOPE);
    }
    using VerdictFixture::receive;
    /* newData of d at sn from w at now seconds; an ordered writer's lead
     * is lead (sn: d is next in order). */
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d, uint32_t sn,
                    uint32_t lead, int32_t now)
    {
        return receive(0, w, d, sn, lead, now);
    }
};

/* A full keep-last reader holding one sample of each of keys 2, 4 and 6
 * (stamped 10, 20, 30) takes a batch {4 at 40, 2 at 35}: its committal
 * takes key 4's entry first, which raises the topic's last source
 * timestamp to 40; key 2's entry is then older, left out by the old-sample
 * filter and by destination order. The reader evicts for the one sample
 * it keeps and holds three; ordered and not. */
TEST_F(CstReaderCollatorOtherInstanceEarlierTest, AnEntryOfADataIsJudgedAfterAnotherInstancesBefore)
{
    struct Row {
        const char *name;
        Step step;
        bool reliable;
    };
    const Row rows[] = {
        {"nothing on", Step::NONE, false},
        {"old samples", Step::OLD_SAMPLES, false},
        {"old samples, ordered", Step::OLD_SAMPLES, true},
        {"destination order", Step::DESTINATION_ORDER, false},
        {"destination order, ordered", Step::DESTINATION_ORDER, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(row.step, KEEP_LAST, 3, row.reliable);
        PRESCstReaderCollatorRemoteWriterQueue *w =
            jixtest::remoteWriterOf(queue, W1, row.reliable ? 2 : 1);
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(holdStampedKeys(w, 3));
        const Outcome o = receive(w, stamped({{4, 40}, {2, 35}}, 4), 4, 4, 140);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(3, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* DATAs of keys 4 (3, stamped 30) and 2 (4, stamped 20) held past a gap
 * the writer then gives up count lost what the committal would have passed
 * on taking them in order: 3 raises the topic's last source timestamp
 * above 4's 20, and the old-sample filter and destination order leave 4
 * out. */
TEST_F(CstReaderCollatorOtherInstanceEarlierTest, EntriesHeldPastAGivenUpGapAreJudgedAcrossInstances)
{
    struct Row {
        const char *name;
        Step step;
        int32_t lost;
    };
    const Row rows[] = {
        {"nothing on", Step::NONE, 2},
        {"old samples", Step::OLD_SAMPLES, 1},
        {"destination order", Step::DESTINATION_ORDER, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(row.step, KEEP_ALL, -1, true);
        PRESCstReaderCollatorRemoteWriterQueue *w = jixtest::remoteWriterOf(queue, W1, 2);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, receive(w, stamped({{2, 10}}, 1), 1, 1, 100).available);
        /* 3 and 4 are held: 2 is missing. */
        ASSERT_EQ(1, receive(w, stamped({{4, 30}}, 3), 3, 2, 100).result);
        ASSERT_EQ(1, receive(w, stamped({{2, 20}}, 4), 4, 2, 100).result);
        ASSERT_EQ(1, queue->polledCount);
        const Outcome o = giveUp(w, 5, 120);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(1, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* W1 (strength 6) owns key 2 over W2 (5). W1's DATAs held past a gap it
 * then gives up, of key 4 (3) and of key 2 (4), carry strength 3: under a
 * deadline the committal of 3 records it and weighs W1's ownerships
 * again, so W2 owns key 2 and 4 is left out; 3 alone counts lost. Without
 * a deadline W1 keeps key 2 and both count. */
TEST_F(CstReaderCollatorOtherInstanceEarlierTest, AnotherInstancesStrengthChangeMovesTheOwner)
{
    struct Row {
        const char *name;
        bool deadline;
        int32_t lost;
    };
    const Row rows[] = {
        {"no deadline", false, 2},
        {"deadline", true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ownershipProperty(row.deadline);
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w1 = jixtest::remoteWriterOf(queue, W1, 2);
        PRESCstReaderCollatorRemoteWriterQueue *w2 = jixtest::remoteWriterOf(queue, W2, 2);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, w2);
        w1->strength = 6;
        w2->strength = 5;
        ASSERT_EQ(1, receive(5, w2, stamped({{2, 10}}, 1), 1, 1, 100).available);
        ASSERT_EQ(1, receive(6, w1, stamped({{2, 20}}, 1), 1, 1, 101).available);
        ASSERT_EQ(2, queue->polledCount);
        /* 3 and 4 are held: 2 is missing. */
        ASSERT_EQ(1, receive(3, w1, stamped({{4, 30}}, 3), 3, 2, 102).result);
        ASSERT_EQ(1, receive(3, w1, stamped({{2, 40}}, 4), 4, 2, 102).result);
        const Outcome o = giveUp(w1, 5, 103);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(2, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace
