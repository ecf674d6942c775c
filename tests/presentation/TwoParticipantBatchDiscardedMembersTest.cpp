/* A reliable batching writer of one participant whose keep-last history
 * (depth 3) replaces the first two members of its five-sample batch before
 * the batch goes: the batch announces all five, those two marked for
 * discarding. The reliable KEEP_ALL reader of the other holds four samples
 * (max_samples): the three the batch stores fit, so it takes them; the
 * batch is neither asked for again for good nor given up as larger than
 * the queue. Keyless and keyed readers alike (keyed: one instance). */
#include "TwoParticipantRewrittenPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr int32_t kWriterBatchSamples = 5;
constexpr int32_t kWriterDepth = 3;
constexpr int32_t kReaderMaxSamples = 4;

class TwoParticipantBatchDiscardedMembers : public RewrittenPairFixture,
                                            public ::testing::WithParamInterface<bool> {
protected:
    bool keyed() const { return GetParam(); }

    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        pub->batchBySampleCount(kWriterBatchSamples);
        pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
            p->history.kind = 0;
            p->history.depth = kWriterDepth;
        };
        sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
            p->resourceLimits.initialSamples = kReaderMaxSamples;
            p->resourceLimits.maxSamples = kReaderMaxSamples;
            p->resourceLimits.maxSamplesPerInstance = kReaderMaxSamples;
        };
        /* nothing rewritten: the writer's own batches */
        openPair(keyed(), "unchanged", [](std::string *, uint32_t) { return 0; });
    }
};

TEST_P(TwoParticipantBatchDiscardedMembers, TheMembersABatchStoresAreTakenWhenTheyFit)
{
    /* keyed: every member of instance 7, so the history replaces them */
    const std::vector<uint32_t> values =
        keyed() ? std::vector<uint32_t>{7, 7, 7, 7, 7} : std::vector<uint32_t>{1, 2, 3, 4, 5};
    writeThroughBatch(values);
    ASSERT_FALSE(HasFatalFailure());
    const bool delivered = eventually(
        [&] {
            takeArrived();
            return taken.size() >= 3;
        },
        std::chrono::milliseconds(10000));
    EXPECT_TRUE(delivered) << state();
    EXPECT_EQ(keyed() ? (std::vector<uint32_t>{7, 7, 7}) : (std::vector<uint32_t>{3, 4, 5}), taken)
        << state();
    EXPECT_TRUE(
        eventually([&] { return firstUnacknowledged() == 2; }, std::chrono::milliseconds(10000)))
        << state();
    EXPECT_EQ(0, lostStatus().totalCount) << "nothing of the batch given up: " << state();
}

INSTANTIATE_TEST_SUITE_P(Queues, TwoParticipantBatchDiscardedMembers,
                         ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("Keyed") : std::string("Keyless");
                         });

}  // namespace
