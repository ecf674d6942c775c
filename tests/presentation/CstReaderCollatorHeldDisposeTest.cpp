/* The keyed reader queue's verdict of what its committal passes on, for a
 * dispose held past a gap the writer then gives up: the committal screens
 * a dispose as it screens data (the old-sample filter, exclusive
 * ownership, a dispose of an instance not alive, destination order), and
 * only a dispose it would have taken counts lost. */
#include "CstReaderCollatorPassOnSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace cstpass;

class CstReaderCollatorHeldDisposeTest : public VerdictFixture {
protected:
    /* newData of a dispose of key stamped sec, at sn from w, next in
     * order after lead, at now seconds. */
    Outcome dispose(int32_t strength, PRESCstReaderCollatorRemoteWriterQueue *w, int32_t key,
                    int32_t sec, uint32_t sn, uint32_t lead, int32_t now)
    {
        const JIXNtpTime at = {sec, 0};
        return receive(strength, w, jixtest::dataOf(false, key, sn, 2, &at), sn, lead, now);
    }
};

/* Key 2 holds a sample stamped 50; a dispose of key 2 stamped 40 is held
 * past a gap given up: the old-sample filter and destination order leave
 * it out, so it counts no loss; one stamped 60 does. */
TEST_F(CstReaderCollatorHeldDisposeTest, AnOldDisposeHeldPastAGivenUpGapCountsNoLoss)
{
    struct Row {
        const char *name;
        Step step;
        int32_t scope;
        int32_t sec;
        int32_t lost;
    };
    const Row rows[] = {
        {"nothing on", Step::NONE, INSTANCE_SCOPE, 40, 1},
        {"old samples", Step::OLD_SAMPLES, INSTANCE_SCOPE, 40, 0},
        {"old samples, newer", Step::OLD_SAMPLES, INSTANCE_SCOPE, 60, 1},
        {"old samples by topic", Step::OLD_SAMPLES, TOPIC_SCOPE, 40, 0},
        {"destination order", Step::DESTINATION_ORDER, INSTANCE_SCOPE, 40, 0},
        {"destination order, newer", Step::DESTINATION_ORDER, INSTANCE_SCOPE, 60, 1},
        {"destination order by topic", Step::DESTINATION_ORDER, TOPIC_SCOPE, 40, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(row.step, KEEP_ALL, -1, true, 5, row.scope);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, receive(0, w, stamped({{2, 50}}, 1), 1, 1, 100).available);
        /* 3 is held: 2 is missing. */
        ASSERT_EQ(1, dispose(0, w, 2, row.sec, 3, 2, 100).result);
        const Outcome o = giveUp(w, 4, 105);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(1, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Under exclusive ownership W2 (strength 10) owns key 2; a dispose of key
 * 2 by W1 (5) held past a gap given up is left out by the committal and
 * counts no loss; at strength 20 W1 would take the instance and it counts. */
TEST_F(CstReaderCollatorHeldDisposeTest, ADisposeOfAnInstanceAnotherWriterOwnsCountsNoLoss)
{
    struct Row {
        const char *name;
        int32_t strength;
        int32_t lost;
    };
    const Row rows[] = {
        {"weaker", 5, 0},
        {"stronger", 20, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ownershipProperty(false);
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1, row.strength);
        PRESCstReaderCollatorRemoteWriterQueue *w2 = writer(W2, 10);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, w2);
        ASSERT_EQ(1, receive(10, w2, stamped({{2, 10}}, 1), 1, 1, 100).available);
        ASSERT_EQ(1, receive(row.strength, w1, stamped({{4, 10}}, 1), 1, 1, 100).available);
        /* 3 is held: 2 is missing. */
        ASSERT_EQ(1, dispose(row.strength, w1, 2, 20, 3, 2, 100).result);
        const Outcome o = giveUp(w1, 4, 105);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Key 2 is disposed already, key 6 never seen: a dispose of either held
 * past a gap given up would be dropped by the committal (the instance is
 * not alive, or made for the dispose alone) and counts no loss; after
 * data of key 2 held before it, which brings the instance back, it counts
 * with that data. */
TEST_F(CstReaderCollatorHeldDisposeTest, ADisposeOfAnInstanceNotAliveCountsNoLoss)
{
    struct Row {
        const char *name;
        int32_t key;
        bool dataFirst;
        int32_t lost;
    };
    const Row rows[] = {
        {"disposed", 2, false, 0},
        {"never seen", 6, false, 0},
        {"disposed, data held first", 2, true, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(Step::NONE, KEEP_ALL, -1, true);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, receive(0, w, stamped({{2, 10}}, 1), 1, 1, 100).available);
        ASSERT_EQ(1, dispose(0, w, 2, 20, 2, 2, 100).available);
        /* 4 and 5 are held: 3 is missing. */
        uint32_t sn = 4;
        if (row.dataFirst) {
            ASSERT_EQ(1, receive(0, w, stamped({{row.key, 25}}, sn), sn, 3, 100).result);
            ++sn;
        }
        ASSERT_EQ(1, dispose(0, w, row.key, 30, sn, 3, 100).result);
        const Outcome o = giveUp(w, sn + 1, 105);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Under destination order by topic, key 2 holds a sample stamped 10 and
 * key 4 one stamped 20. A dispose of key 4 stamped 50 and data of key 2
 * stamped 42 are held past a gap given up: the committal takes the dispose,
 * which moves the topic's last source timestamp to 50, so the data is not
 * newer and is left out: only the dispose counts lost. Stamped 55, the
 * data is newer and counts too. */
TEST_F(CstReaderCollatorHeldDisposeTest, ADisposeOfAnotherInstanceMovesTheTopicsLastTimestamp)
{
    struct Row {
        const char *name;
        Step step;
        int32_t dataSec;
        int32_t lost;
    };
    const Row rows[] = {
        {"old samples", Step::OLD_SAMPLES, 42, 1},
        {"old samples, newer", Step::OLD_SAMPLES, 55, 2},
        {"destination order", Step::DESTINATION_ORDER, 42, 1},
        {"destination order, newer", Step::DESTINATION_ORDER, 55, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(row.step, KEEP_ALL, -1, true, 5, TOPIC_SCOPE);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, receive(0, w, stamped({{2, 10}}, 1), 1, 1, 100).available);
        ASSERT_EQ(1, receive(0, w, stamped({{4, 20}}, 2), 2, 2, 100).available);
        /* 4 and 5 are held: 3 is missing. */
        ASSERT_EQ(1, dispose(0, w, 4, 50, 4, 3, 100).result);
        ASSERT_EQ(1, receive(0, w, stamped({{2, row.dataSec}}, 5), 5, 3, 100).result);
        const Outcome o = giveUp(w, 6, 105);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(2, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace
