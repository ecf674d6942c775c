/* The keyed reader queue's verdict of what its committal passes on, for
 * entries the committal takes one after another: what an earlier entry of
 * an instance changes there (the last source timestamp, the owner, the
 * time-based filter's mark) judges the later ones, in the eviction a full
 * reader makes for the entries of one DATA and in the lost count of the
 * entries held past a gap the writer then gives up. */
#include "CstReaderCollatorPassOnSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace cstpass;

class CstReaderCollatorEarlierEntriesTest : public VerdictFixture {};

/* A full keep-last reader holding one sample of each of keys 2, 4 and 6
 * (stamped 10, 20, 30) takes a batch {2 at 40, 4 at 40, 2 at 35}: its
 * committal takes key 2's first entry first, after which key 2's later
 * one is older than the instance's last, left out by the old-sample
 * filter and by destination order. The reader evicts for the two samples
 * it keeps and holds three; ordered and not. */
TEST_F(CstReaderCollatorEarlierEntriesTest, ALaterEntryOfADataIsJudgedAfterTheLastTimestampBefore)
{
    struct Row {
        const char *name;
        Step step;
        bool reliable;
        int32_t polled;
    };
    const Row rows[] = {
        {"nothing on", Step::NONE, false, 3},
        {"old samples", Step::OLD_SAMPLES, false, 3},
        {"old samples, ordered", Step::OLD_SAMPLES, true, 3},
        {"destination order", Step::DESTINATION_ORDER, false, 3},
        {"destination order, ordered", Step::DESTINATION_ORDER, true, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(row.step, KEEP_LAST, 3, row.reliable);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(holdStampedKeys(w, 3));
        const Outcome o = receive(0, w, stamped({{2, 40}, {4, 40}, {2, 35}}, 4), 4, 4, 140);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(row.polled, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Two DATAs of key 2 held past a gap the writer then gives up count lost
 * what the committal would have passed on taking them in order: 3 stamped
 * 30 raises the instance's last source timestamp above 4's 20 (the
 * old-sample filter and destination order leave 4 out); committed at the
 * give-up, 3 marks the instance for the time-based filter, which then
 * refuses 4 (counted time filtered); carrying strength 7, 3 takes the
 * instance from W2 (at 6), so the owner's 4 at 5 is passed on. */
TEST_F(CstReaderCollatorEarlierEntriesTest, EntriesHeldPastAGivenUpGapAreJudgedInTurn)
{
    struct Row {
        const char *name;
        Step step;
        int32_t lost;
        uint64_t timeFiltered;
    };
    const Row rows[] = {
        {"nothing on", Step::NONE, 2, 0},
        {"old samples", Step::OLD_SAMPLES, 1, 0},
        {"destination order", Step::DESTINATION_ORDER, 1, 0},
        {"time filter", Step::TIME_FILTER, 1, 1},
        {"ownership", Step::OWNERSHIP, 2, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(row.step, KEEP_ALL, -1, true);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        const bool owned = row.step == Step::OWNERSHIP;
        if (owned) {
            PRESCstReaderCollatorRemoteWriterQueue *owner = writer(W2, 6);
            ASSERT_NE(nullptr, owner);
            ASSERT_EQ(1, receive(6, owner, stamped({{2, 10}}, 1), 1, 1, 100).available);
        } else {
            ASSERT_EQ(1, receive(0, w, stamped({{2, 10}}, 1), 1, 1, 100).available);
        }
        /* 3 and 4 are held: 2 (or, for W1 under ownership, 1 and 2) is
         * missing. */
        const uint32_t lead = owned ? 1 : 2;
        ASSERT_EQ(1, receive(owned ? 7 : 0, w, stamped({{2, 30}}, 3), 3, lead, 100).result);
        ASSERT_EQ(1, receive(owned ? 5 : 0, w, stamped({{2, 20}}, 4), 4, lead, 100).result);
        ASSERT_EQ(1, queue->polledCount);
        const Outcome o = giveUp(w, 5, 120);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(1, queue->polledCount);
        EXPECT_EQ(row.timeFiltered, queue->statistics->counter[7]);
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace
