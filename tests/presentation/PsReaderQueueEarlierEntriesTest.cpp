/* The keyless reader queue's verdict of what it passes on, for entries
 * the acceptance takes one after another: what an earlier one changes
 * (the last source timestamp, the owner, the time-based filter's mark)
 * judges the later ones, in the room a full reader makes for the entries
 * of one DATA and in the lost count of the entries held past a gap the
 * writer then gives up. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueuePassOnSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using psrq::Batch;
using psrq::Queue;
using psrq::WRITER_A;
using psrq::WRITER_B;

using psrq::Call;
using psrq::Plain;
using psrq::propertyFor;
using psrq::Step;

/* One newData call of w's sample s at sn, the reliability layer's lead
 * and next being lead (lead == sn: s is next in order). */
Call deliver(Queue &queue, PRESPsReaderQueueRemoteWriterQueue *w, const MIGGeneratorSample &s,
             int64_t lead, const JIXNtpTime &at, int32_t strength = 0)
{
    return psrq::newData(queue, w, s, lead, lead == s.sn.low ? lead + 1 : lead, at, strength);
}

/* A full keep-last reader holding {2, 4, 6} (stamped 10, 20, 30) takes a
 * DATA_BATCH of two entries: its own 8 stamped 300 s (the batch's), then
 * 10 relaying another writer, stamped 200 s. The acceptance takes 8 first, after which
 * 10 is older than the last source timestamp: the old-sample filter and
 * destination order leave it out, so the reader gives up room for 8
 * only. */
TEST(PsReaderQueueEarlierEntriesTest, ALaterEntryOfADataIsJudgedAfterTheLastTimestampBefore)
{
    struct Case {
        const char *name;
        Step step;
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"nothing on", Step::NONE, {6, 8, 10}},
        {"old samples", Step::OLD_SAMPLES, {4, 6, 8}},
        {"destination order", Step::DESTINATION_ORDER, {4, 6, 8}},
    };
    const MIGRtpsGuid relayed = {0x0C0C0C0C, 2, 3, 0x102};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESPsReaderQueueProperty p = propertyFor(c.step, 0, 3);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        ASSERT_NE(w, nullptr);
        for (int32_t sn = 1; sn <= 3; ++sn) {
            const Plain d(sn, 2 * sn, 10 * sn);
            ASSERT_EQ(1, deliver(queue, w, d.s, sn, psrq::at(100 + 10.0 * sn)).dataAvailable);
        }
        /* flag 0x01: the member's own stamp, 200 s */
        Batch batch(true, {{0x08, 8, nullptr, 0}, {0x08 | 0x02 | 0x01, 10, &relayed, 0}});
        MIGGeneratorSample s = batch.sample(4);
        s.timestamp = {300, 0};
        s.presence = 1;
        const Call last = deliver(queue, w, s, 4, psrq::at(250));
        EXPECT_EQ(1, last.result);
        EXPECT_EQ(0, last.lost);
        EXPECT_EQ(0, last.rejected);
        EXPECT_EQ(c.readable, queue.readable());
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q),
                  PRESPsReaderQueue_getPolledCount(queue.q) + w->heldCount);
    }
}

/* Two DATAs held past a gap the writer then gives up count lost what the
 * acceptance would have passed on taking them in order: 3 stamped 30
 * raises the last source timestamp above 4's 20 (the old-sample filter
 * and destination order leave 4 out); accepted at the give-up, 3 marks
 * the time-based filter, which then refuses 4 (counted time filtered);
 * carrying strength 7, 3 takes the instance from B (at 6), so the owner's
 * 4 at 5 is passed on. */
TEST(PsReaderQueueEarlierEntriesTest, EntriesHeldPastAGivenUpGapAreJudgedInTurn)
{
    struct Case {
        const char *name;
        Step step;
        int32_t lost;
        uint64_t timeFiltered;
    };
    const Case cases[] = {
        {"nothing on", Step::NONE, 2, 0},
        {"old samples", Step::OLD_SAMPLES, 1, 0},
        {"destination order", Step::DESTINATION_ORDER, 1, 0},
        {"time filter", Step::TIME_FILTER, 1, 1},
        {"ownership", Step::OWNERSHIP, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESPsReaderQueueProperty p = propertyFor(c.step, 1, -1);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        ASSERT_NE(w, nullptr);
        const bool owned = c.step == Step::OWNERSHIP;
        if (owned) {
            PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(WRITER_B);
            ASSERT_NE(b, nullptr);
            const Plain first(1, 2, 10);
            ASSERT_EQ(1, deliver(queue, b, first.s, 1, psrq::at(0), 6).dataAvailable);
        } else {
            const Plain first(1, 2, 10);
            ASSERT_EQ(1, deliver(queue, w, first.s, 1, psrq::at(0)).dataAvailable);
        }
        /* 3 and 4 are held: 2 (or, for A under ownership, 1 and 2) is
         * missing. */
        const REDASequenceNumber lead = owned ? REDASequenceNumber{0, 1} : REDASequenceNumber{0, 2};
        const Plain three(3, 4, 30);
        const Plain four(4, 6, 20);
        ASSERT_EQ(1, deliver(queue, w, three.s, lead.low, psrq::at(0.5), owned ? 7 : 0).result);
        ASSERT_EQ(1, deliver(queue, w, four.s, lead.low, psrq::at(0.6), owned ? 5 : 0).result);
        ASSERT_EQ(2, w->pendingCount);
        ASSERT_EQ(std::vector<int32_t>({2}), queue.readable());
        int32_t lost = 0, reason = 0, rejected = 0, rreason = 0;
        const REDASequenceNumber five = {0, 5};
        const JIXNtpTime now = psrq::at(20);
        PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &five, -1,
                                   &now, &now, nullptr, nullptr);
        EXPECT_EQ(c.lost, lost);
        EXPECT_EQ(0, rejected);
        EXPECT_EQ(0, w->pendingCount);
        EXPECT_EQ(std::vector<int32_t>({2}), queue.readable());
        EXPECT_EQ(1, PRESPsReaderQueue_getSamplesHeld(queue.q));
        PRESReaderQueueStatistics st;
        PRESPsReaderQueue_getStatistics(queue.q, &st, 0, 0);
        EXPECT_EQ(c.timeFiltered, st.counter[7]);
    }
}

}  // namespace
