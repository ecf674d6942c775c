/* The keyed reader queue's verdict of what its committal passes on, for
 * an entry after several of another instance the committal takes first:
 * each of those is judged on the marks its own instance's earlier entries
 * leave (the time-based filter mark, the last source timestamp), as the
 * committal judges it, before it moves the topic's last source timestamp
 * the later entry is judged on. */
#include "CstReaderCollatorPassOnSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace cstpass;

class CstReaderCollatorOtherInstanceMarksTest : public VerdictFixture {
protected:
    /* A reliable keep-all queue under destination order by topic with a
     * time-based filter of 10 s, and step on. */
    void createWithTimeFilter(Step step, int32_t historyKind = KEEP_ALL, int32_t maxSamples = -1)
    {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 2;
        property.historyKind = historyKind;
        property.historyDepth = 5;
        property.maxSamples = maxSamples;
        property.destinationOrderScope = TOPIC_SCOPE;
        property.filterOldSamples = step == Step::OLD_SAMPLES ? 1 : 0;
        property.destinationOrderKind = step == Step::DESTINATION_ORDER ? 1 : 0;
        property.minimumSeparation = {10, 0};
        reliable_ = true;
        create();
    }
};

/* Key 2 holds a sample stamped 10. DATAs of key 4 stamped 40 (3), key 4
 * stamped 45 (4) and key 2 stamped 42 (5) are held past a gap the writer
 * then gives up: the committal takes 3, refuses 4 by the time-based filter
 * (3's committal started key 4's separation), so the topic's last source
 * timestamp stays 40 and 5 is newer: 3 and 5 are kept and count lost. */
TEST_F(CstReaderCollatorOtherInstanceMarksTest,
       AnInstancesEarlierEntryMovesItsMarksBeforeAnotherInstance)
{
    struct Row {
        const char *name;
        Step step;
    };
    const Row rows[] = {
        {"old samples", Step::OLD_SAMPLES},
        {"destination order", Step::DESTINATION_ORDER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createWithTimeFilter(row.step);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, receive(0, w, stamped({{2, 10}}, 1), 1, 1, 100).available);
        /* 3, 4 and 5 are held: 2 is missing. */
        ASSERT_EQ(1, receive(0, w, stamped({{4, 40}}, 3), 3, 2, 101).result);
        ASSERT_EQ(1, receive(0, w, stamped({{4, 45}}, 4), 4, 2, 101).result);
        ASSERT_EQ(1, receive(0, w, stamped({{2, 42}}, 5), 5, 2, 101).result);
        ASSERT_EQ(1, queue->polledCount);
        const Outcome o = giveUp(w, 6, 120);
        EXPECT_EQ(2, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(1, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* A full keep-last reader of max_samples 3 holding one sample of each of
 * keys 2, 4 and 6 (stamped 10, 20, 30) takes a batch {4 at 40, 6 at 41,
 * 4 at 45, 2 at 42}: the time-based filter refuses 4 at 45 (4 at 40
 * started key 4's separation), so the topic's last source timestamp stays
 * 41 and 2 at 42 is newer. The reader evicts for the three samples its
 * committal keeps, refuses none and holds three. */
TEST_F(CstReaderCollatorOtherInstanceMarksTest,
       AFullReaderMakesRoomAfterAnInstancesEarlierEntryOfADataMovesItsMarks)
{
    struct Row {
        const char *name;
        Step step;
    };
    const Row rows[] = {
        {"old samples", Step::OLD_SAMPLES},
        {"destination order", Step::DESTINATION_ORDER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createWithTimeFilter(row.step, KEEP_LAST, 3);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(holdStampedKeys(w, 3));
        const Outcome o =
            receive(0, w, stamped({{4, 40}, {6, 41}, {4, 45}, {2, 42}}, 4), 4, 4, 140);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(3, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace
