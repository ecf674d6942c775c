/* A reliable batching writer of one participant whose first DATA_BATCH
 * reaches the reliable reader of the other announcing fewer samples than
 * it carries, as a faulty peer would send it: the publishing side's
 * transport rewrites the batch's sample count in every copy it sends, the
 * first and every repair alike. The reader cannot store such a batch,
 * ever; it gives it up (its samples counted lost), acknowledges it, and
 * takes the writer's next batch, which the writer's history then no longer
 * holds for it. Keyless and keyed readers alike. */
#include "TwoParticipantRewrittenPair.h"

#include "presentation/PsWriterBatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kBatchSamples = 3;

void writeU32(std::string *o, size_t at, uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = little ? 8 * i : 8 * (3 - i);
        (*o)[at + i] = static_cast<char>((v >> shift) & 0xFF);
    }
}

/* Rewrites, in an RTPS message, the sample count of writer's DATA_BATCH
 * numbered batchSn (low word; high word 0) to count. Returns: the
 * batches rewritten. */
int rewriteBatchCount(std::string *o, uint32_t writer, uint32_t batchSn, uint32_t count)
{
    constexpr uint8_t kDataBatch = 0x18;
    int rewritten = 0;
    size_t at = 20; /* past the message header */
    while (at + 4 <= o->size()) {
        const auto id = static_cast<uint8_t>((*o)[at]);
        const bool little = ((*o)[at + 1] & 1) != 0;
        const auto *p = reinterpret_cast<const unsigned char *>(o->data() + at + 2);
        const uint32_t length = little ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
        const size_t body = at + 4;
        /* extra flags, octets to inline QoS, reader id, writer id, batch
         * number, first sample number, offset to last, sample count */
        if (id == kDataBatch && body + 36 <= o->size() &&
            rewrittenReadU32(*o, body + 8, false) == writer &&
            rewrittenReadU32(*o, body + 12, little) == 0 &&
            rewrittenReadU32(*o, body + 16, little) == batchSn) {
            writeU32(o, body + 32, count, little);
            ++rewritten;
        }
        if (length == 0) break; /* the last submessage runs to the end */
        at = body + length;
    }
    return rewritten;
}

class TwoParticipantMalformedBatch : public RewrittenPairFixture,
                                     public ::testing::WithParamInterface<bool> {
protected:
    bool keyed() const { return GetParam(); }

    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        pub->batchBySampleCount(static_cast<int32_t>(kBatchSamples));
        /* every copy of the first batch announces one sample */
        openPair(keyed(), "rewritten",
                 [](std::string *o, uint32_t oid) { return rewriteBatchCount(o, oid, 1, 1); });
    }

    /* Writes a batch's values from first through the writer's batch; the
     * batch flushes itself on its last sample. */
    void writeBatch(uint32_t first)
    {
        std::vector<uint32_t> values;
        for (uint32_t v = first; v < first + kBatchSamples; ++v) values.push_back(v);
        writeThroughBatch(values);
    }
};

TEST_P(TwoParticipantMalformedBatch, ABatchThatCanNeverBeStoredIsGivenUpAndTheStreamGoesOn)
{
    writeBatch(1); /* batch 1, announced as one sample */
    ASSERT_FALSE(HasFatalFailure());
    writeBatch(11); /* batch 2, whole */
    ASSERT_FALSE(HasFatalFailure());
    const bool delivered = eventually(
        [&] {
            takeArrived();
            return taken.size() >= kBatchSamples;
        },
        std::chrono::milliseconds(10000));
    ASSERT_TRUE(delivered) << "the writer's later batch stays blocked: " << state();
    EXPECT_EQ((std::vector<uint32_t>{11, 12, 13}), taken) << state();
    EXPECT_TRUE(
        eventually([&] { return firstUnacknowledged() == 3; }, std::chrono::milliseconds(10000)))
        << "the malformed batch is not acknowledged: " << state();
    EXPECT_GT(rewrites->load(), 0) << "no batch was rewritten";

    /* the three samples the batch carried are lost, once, for good */
    PRESSampleLostStatus lost = {};
    ASSERT_EQ(1, PRESPsReader_getSampleLostStatus(handle, &lost, 0, sub->worker));
    EXPECT_EQ(static_cast<int32_t>(kBatchSamples), lost.totalCount) << state();
    EXPECT_EQ(PRES_LOST_BY_WRITER, lost.lastReason) << state();
    PRESSampleRejectedStatus rejected = {};
    ASSERT_EQ(1, PRESPsReader_getSampleRejectedStatus(handle, &rejected, 0, sub->worker));
    EXPECT_EQ(0, rejected.totalCount) << "no room was missing";

    /* and the stream goes on */
    writeBatch(21);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(eventually(
        [&] {
            takeArrived();
            return taken.size() >= 2 * kBatchSamples;
        },
        std::chrono::milliseconds(10000)))
        << state();
    EXPECT_EQ((std::vector<uint32_t>{11, 12, 13, 21, 22, 23}), taken) << state();
}

INSTANTIATE_TEST_SUITE_P(Queues, TwoParticipantMalformedBatch, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("Keyed") : std::string("Keyless");
                         });

}  // namespace
