/* A reliable batching writer of one participant and a reliable KEEP_ALL
 * reader of the other whose queue holds fewer samples (max_samples) than
 * one of the writer's batches carries. No take can ever make room for
 * such a batch: the reader gives it up (its samples counted rejected for
 * the samples limit and lost), acknowledges it, and takes the writer's
 * later batches. A batch that fits once the application takes samples is
 * refused while the queue is full and taken after the take, not given
 * up. Keyless and keyed readers alike. */
#include "TwoParticipantRewrittenPair.h"

#include "presentation/PsWriterBatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr int32_t kWriterBatchSamples = 3;
constexpr int32_t kReaderMaxSamples = 2;

class TwoParticipantBatchBeyondQueue : public RewrittenPairFixture,
                                       public ::testing::WithParamInterface<bool> {
protected:
    bool keyed() const { return GetParam(); }
    /* The reader's history: keep-all, or keep-last of depth max_samples. */
    virtual bool keepLast() const { return false; }

    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        pub->batchBySampleCount(kWriterBatchSamples);
        const bool last = keepLast();
        sub->moreReaderProperty = [last](PRESPsServiceReaderProperty *p) {
            p->resourceLimits.initialSamples = kReaderMaxSamples;
            p->resourceLimits.maxSamples = kReaderMaxSamples;
            p->resourceLimits.maxSamplesPerInstance = kReaderMaxSamples;
            if (last) {
                p->history.kind = 0;
                p->history.depth = kReaderMaxSamples;
            }
        };
        /* nothing rewritten: the writer's own batches */
        openPair(keyed(), "unchanged", [](std::string *, uint32_t) { return 0; });
    }

    PRESSampleRejectedStatus rejectedStatus()
    {
        PRESSampleRejectedStatus rejected = {};
        EXPECT_EQ(1, PRESPsReader_getSampleRejectedStatus(handle, &rejected, 0, sub->worker));
        return rejected;
    }
};

TEST_P(TwoParticipantBatchBeyondQueue, ABatchLargerThanTheQueueIsGivenUpAndOneThatFitsLaterWaits)
{
    writeThroughBatch({1, 2, 3}); /* batch 1: more than the whole queue */
    ASSERT_FALSE(HasFatalFailure());
    writeThroughBatch({11, 12}, true); /* batch 2: fills the queue */
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(
        eventually([&] { return firstUnacknowledged() == 3; }, std::chrono::milliseconds(10000)))
        << "the batch larger than the queue is asked for again for good: " << state();

    /* counted once, rejected for the samples limit and lost */
    const PRESSampleRejectedStatus rejected = rejectedStatus();
    EXPECT_EQ(kWriterBatchSamples, rejected.totalCount) << state();
    EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, rejected.lastReason) << state();
    const PRESSampleLostStatus lost = lostStatus();
    EXPECT_EQ(kWriterBatchSamples, lost.totalCount) << state();
    EXPECT_EQ(PRES_LOST_BY_WRITER, lost.lastReason) << state();

    /* batch 3 fits once the application takes: refused while the queue is
     * full, never given up */
    writeThroughBatch({21, 22}, true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return rejectedStatus().totalCount > kWriterBatchSamples; },
                           std::chrono::milliseconds(10000)))
        << "the batch that fits after a take was never refused: " << state();
    EXPECT_EQ(3u, firstUnacknowledged()) << state();
    EXPECT_EQ(kWriterBatchSamples, lostStatus().totalCount) << state();

    const bool delivered = eventually(
        [&] {
            takeArrived();
            return taken.size() >= 4;
        },
        std::chrono::milliseconds(10000));
    EXPECT_TRUE(delivered) << state();
    EXPECT_EQ((std::vector<uint32_t>{11, 12, 21, 22}), taken) << state();
    EXPECT_TRUE(
        eventually([&] { return firstUnacknowledged() == 4; }, std::chrono::milliseconds(10000)))
        << state();
    EXPECT_EQ(kWriterBatchSamples, lostStatus().totalCount) << state();
}

class TwoParticipantBatchBeyondKeepLastQueue : public TwoParticipantBatchBeyondQueue {
protected:
    bool keepLast() const override { return true; }
};

/* Under keep-last the queue gives older samples up for newer ones; a
 * batch larger than the whole queue does not hold the writer's later
 * batches up either. */
TEST_P(TwoParticipantBatchBeyondKeepLastQueue, ABatchLargerThanTheQueueDoesNotStopTheStream)
{
    writeThroughBatch({1, 2, 3}); /* batch 1: more than the whole queue */
    ASSERT_FALSE(HasFatalFailure());
    writeThroughBatch({11, 12}, true); /* batch 2 */
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(
        eventually([&] { return firstUnacknowledged() == 3; }, std::chrono::milliseconds(10000)))
        << "the batch larger than the queue is asked for again for good: " << state()
        << " rejected " << rejectedStatus().totalCount;
    const bool delivered = eventually(
        [&] {
            takeArrived();
            return taken.size() >= 2;
        },
        std::chrono::milliseconds(10000));
    EXPECT_TRUE(delivered) << state();
    EXPECT_EQ((std::vector<uint32_t>{11, 12}), taken) << state();
    /* refused at most once, not on every copy */
    EXPECT_LE(rejectedStatus().totalCount, kWriterBatchSamples) << state();
    EXPECT_LE(lostStatus().totalCount, kWriterBatchSamples) << state();
    if (keyed()) {
        /* three instances, none of whose samples an eviction can hold:
         * given up, counted rejected and lost */
        EXPECT_EQ(kWriterBatchSamples, rejectedStatus().totalCount) << state();
        EXPECT_EQ(kWriterBatchSamples, lostStatus().totalCount) << state();
    }
}

INSTANTIATE_TEST_SUITE_P(Queues, TwoParticipantBatchBeyondKeepLastQueue,
                         ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("Keyed") : std::string("Keyless");
                         });

INSTANTIATE_TEST_SUITE_P(Queues, TwoParticipantBatchBeyondQueue, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("Keyed") : std::string("Keyless");
                         });

}  // namespace
