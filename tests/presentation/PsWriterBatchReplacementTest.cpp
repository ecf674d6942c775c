/* Batches of a KEEP_LAST writer whose history replaces samples of the
 * batch itself: the replaced samples stay in the batch's sample
 * information, invalidated, and the batch must still announce every entry
 * it carries, so that a reader that skips the invalidated ones reaches
 * the newest. Threads: the test's, plus the facades' (PsWriterBatch). */
#include "PsWriterBatchFixture.h"

#include <string>

namespace {

/* KEEP_LAST of g_depth (no sample limit of its own), batches of up to
 * four samples sent on an explicit flush or when full. */
inline int32_t g_depth = 1;
void keepLastBatching(PRESPsServiceWriterRW *rw)
{
    batching(rw);
    rw->qos.history.kind = 0; /* KEEP_LAST */
    rw->qos.history.depth = g_depth;
    rw->qos.resourceLimits.maxSamples = -1;
    rw->qos.resourceLimits.maxSamplesPerInstance = -1;
}

class PsWriterBatchReplacement : public PsWriterBatch {
protected:
    PsWriterBatchReplacement() { newData = onValidBatch; }
    void TearDown() override
    {
        g_depth = 1;
        PsWriterBatch::TearDown();
    }
};

}  // namespace

/* One batch of n samples of one instance from a KEEP_LAST writer of
 * depth d: the history keeps the newest d, the older ones invalidated in
 * the batch. The reader (skipping invalidated entries) gets exactly the
 * newest d values, reliable or best effort, whether the batch went out
 * when full or on the explicit flush. */
TEST_F(PsWriterBatchReplacement, TheReaderGetsTheNewestSamplesOfAReplacingBatch)
{
    struct Case {
        bool reliable;
        int32_t depth;
        uint32_t writes; /* 4: the batch is full and goes at once */
    };
    const Case cases[] = {{true, 1, 2}, {true, 2, 3}, {false, 1, 4}, {true, 3, 4}};
    ASSERT_NO_FATAL_FAILURE(startSubscription());
    uint32_t oid = 0x7602u;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i, oid += 0x100u) {
        const Case &c = cases[i];
        const std::string at = "case " + std::to_string(i);
        g_depth = c.depth;
        PRESPsWriter *w = enabledWriter(oid, c.reliable, keepLastBatching);
        ASSERT_NE(nullptr, w) << at;
        ASSERT_NO_FATAL_FAILURE(match(w, c.reliable, &received[i])) << at;
        settle();
        const uint32_t base = 100u * static_cast<uint32_t>(i + 1);
        for (uint32_t v = 1; v <= c.writes; ++v) {
            int32_t reason = 0;
            ASSERT_EQ(1, writeBatch(w, base + v, &reason)) << at << " " << std::hex << reason;
        }
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, worker))
            << at << " " << std::hex << reason;
        std::vector<uint32_t> newest;
        for (uint32_t v = c.writes - static_cast<uint32_t>(c.depth) + 1; v <= c.writes; ++v) {
            newest.push_back(base + v);
        }
        EXPECT_TRUE(eventually([&] { return received[i].count() >= newest.size(); },
                               std::chrono::milliseconds(10000)))
            << at << ": " << received[i].count();
        EXPECT_EQ(newest, received[i].sorted()) << at;
    }
}
