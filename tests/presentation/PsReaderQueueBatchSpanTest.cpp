/* The keyless reader queue numbers a DATA_BATCH's members from the
 * batch's first sample number by their offsets, and keeps them inside
 * the span the batch announces (first .. first + offset to the last):
 * a member whose offset is not positive, or that would be numbered past
 * the batch's last sample, ends the batch as an unreadable record does.
 * The members before it are kept, and the writer's next sample is taken. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestNames.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using psrq::Batch;

TEST(PsReaderQueueBatchSpan, MembersNumberedOutsideTheBatchAreRefused)
{
    /* The second and third members' offset fields (absent: offset 1). */
    constexpr int32_t NONE = INT32_MIN;
    struct Case {
        const char *name;
        int32_t secondOffset, thirdOffset;
        uint32_t offsetToLast; /* announced: last = 1 + this */
        std::vector<int32_t> kept;
    } cases[] = {
        {"consecutive members", NONE, NONE, 2, {1, 2, 3}},
        {"a gap inside the span", NONE, 3, 4, {1, 2, 3}},
        {"a zero offset repeats a number", 0, NONE, 2, {1}},
        {"a negative offset goes back", -1, NONE, 2, {1}},
        {"the last member past the span", NONE, 2, 2, {1, 2}},
        {"a huge offset", 0x7FFFFFFF, NONE, 2, {1}},
        {"more members than the span holds", NONE, NONE, 1, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.historyKind = 1;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        auto member = [](int32_t a, int32_t offset) {
            return psrq::BatchSample{static_cast<uint8_t>(0x08 | (offset != NONE ? 0x04 : 0)), a,
                                     nullptr, offset};
        };
        Batch batch(true, {member(1, NONE), member(2, c.secondOffset), member(3, c.thirdOffset)});
        MIGGeneratorSample s = batch.sample(1);
        s.batchSnOffset = c.offsetToLast;
        {
            LogCapture log;
            EXPECT_TRUE(queue.deliver(w, s, T0)) << log.text();
        }
        EXPECT_EQ(queue.lost, 0);
        EXPECT_EQ(queue.rejected, 0);
        EXPECT_EQ(queue.readable(), c.kept);
        /* the writer's next sample, after the announced span */
        const int64_t next = 2 + static_cast<int64_t>(c.offsetToLast);
        EXPECT_TRUE(queue.deliverData(w, next, 9, T0));
        std::vector<int32_t> after = c.kept;
        after.push_back(9);
        EXPECT_EQ(queue.readable(), after);
    }
}

}  // namespace
