/* The keyed reader queue's verdict of what its committal passes on, for a
 * data entry the committal takes after a dispose of its instance: the
 * dispose committed first moves the instance's last source timestamp and
 * clears its time-based filter mark, and the later data is judged on
 * those, in the lost count of the entries held past a gap the writer then
 * gives up. */
#include "CstReaderCollatorPassOnSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace cstpass;

class CstReaderCollatorEarlierDisposeTest : public VerdictFixture {};

/* Key 2 holds a sample stamped 10 taken at 100; held past a gap are a
 * dispose of key 2 stamped 30 (3) and data of key 2 stamped 20 (4), given
 * up at 105. Taken in turn, the dispose is passed on and moves the
 * instance's last source timestamp to 30, so the old-sample filter and
 * destination order leave 4 out; the dispose clears the time-based
 * filter's mark, so 4 is passed on within the separation after 100. */
TEST_F(CstReaderCollatorEarlierDisposeTest, DataHeldAfterADisposeIsJudgedOnWhatTheDisposeMoved)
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
        {"time filter", Step::TIME_FILTER, 2, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(row.step, KEEP_ALL, -1, true);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, receive(0, w, stamped({{2, 10}}, 1), 1, 1, 100).available);
        const JIXNtpTime disposedAt = {30, 0};
        ASSERT_EQ(1, receive(0, w, jixtest::dataOf(false, 2, 3, 2, &disposedAt), 3, 2, 100).result);
        ASSERT_EQ(1, receive(0, w, stamped({{2, 20}}, 4), 4, 2, 100).result);
        ASSERT_EQ(1, queue->polledCount);
        const Outcome o = giveUp(w, 5, 105);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(1, queue->polledCount);
        EXPECT_EQ(row.timeFiltered, queue->statistics->counter[7]);
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace
