/* The keyed reader queue's room for a DATA that carries a dispose:
 * a dispose takes no place once committed (its entry stops counting, or
 * the committal drops it), so a full keep-last reader makes room only for
 * the batch's data and keeps it. */
#include "CstReaderCollatorPassOnSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace cstpass;

class CstReaderCollatorFullBatchDisposeTest : public VerdictFixture {};

/* A keep-last reader of depth 1 and max_samples 1 holding one sample (of
 * key 2, or of key 3) takes a batch {dispose of key 2, data of key 2}: it
 * evicts the sample it held for the data, which it keeps; nothing is
 * refused or lost. Ordered and not. */
TEST_F(CstReaderCollatorFullBatchDisposeTest, AFullKeepLastReaderKeepsTheDataOfABatchWithADispose)
{
    struct Row {
        const char *name;
        int32_t heldKey;
        bool reliable;
    };
    const Row rows[] = {
        {"same instance", 2, false},
        {"same instance, ordered", 2, true},
        {"other instance", 3, false},
        {"other instance, ordered", 3, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(Step::NONE, KEEP_LAST, 1, row.reliable, 1);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, receive(0, w, jixtest::dataOf(false, row.heldKey, 1), 1, 1, 100).available);
        const jixtest::BatchMember dispose2 = {2, true, false}, data2 = {2, false, false};
        const Outcome o = receive(0, w, jixtest::batchOf(false, {dispose2, data2}, 2), 2, 2, 101);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(1, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        ASSERT_EQ(1, queue->polledCount);
        ASSERT_NE(nullptr, queue->polledHead);
        EXPECT_EQ(3u, queue->polledHead->firstSample.sn.low);
        EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE,
                  PRESCstReaderCollator_findInstance(queue, &queue->polledHead->keyHash)
                      ->registeredInstance->instanceState);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* A lone dispose into a full keep-last reader of max_samples 2 holding
 * one sample of each of keys 2 and 4: the dispose is committed as its
 * instance's not-alive sample, which does not count against max_samples,
 * so no held sample is evicted for it; the reader holds both samples and
 * the dispose, counts two and loses or refuses nothing. Ordered and not. */
TEST_F(CstReaderCollatorFullBatchDisposeTest, ALoneDisposeIntoAFullKeepLastReaderEvictsNothing)
{
    struct Row {
        const char *name;
        int32_t disposedKey;
        bool reliable;
    };
    const Row rows[] = {
        {"first instance", 2, false},
        {"first instance, ordered", 2, true},
        {"second instance", 4, false},
        {"second instance, ordered", 4, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(Step::NONE, KEEP_LAST, 2, row.reliable, 1);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, receive(0, w, jixtest::dataOf(false, 2, 1), 1, 1, 100).available);
        ASSERT_EQ(1, receive(0, w, jixtest::dataOf(false, 4, 2), 2, 2, 100).available);
        const Outcome o = receive(0, w, jixtest::dataOf(false, row.disposedKey, 3, 2), 3, 3, 101);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(1, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(2, queue->countedSampleCount);
        EXPECT_EQ(3, queue->polledCount);
        EXPECT_EQ(2, polledWithData());
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Under destination order by topic (or the old-sample filter by topic), a
 * keep-last reader of max_samples 2 holding key 2 stamped 10 and key 4
 * stamped 20 takes a batch {dispose of key 4 stamped 50, key 2 stamped
 * 42}: the committal takes the dispose, which moves the topic's last
 * source timestamp to 50, and leaves the data out as not newer, so
 * nothing needs room: the reader evicts nothing and holds both samples. */
TEST_F(CstReaderCollatorFullBatchDisposeTest,
       ADisposeOfAnotherInstanceLeavesNoRoomToMakeForDataItOutdates)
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
        createFor(row.step, KEEP_LAST, 2, false, 5, TOPIC_SCOPE);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, receive(0, w, stamped({{2, 10}}, 1), 1, 1, 100).available);
        ASSERT_EQ(1, receive(0, w, stamped({{4, 20}}, 2), 2, 2, 100).available);
        const Outcome o = receive(0, w, stamped({{4, 50, true}, {2, 42}}, 3), 3, 3, 101);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(2, queue->countedSampleCount);
        EXPECT_EQ(2, polledWithData());
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* An ordered reader told by the reliability layer how many of the
 * writer's samples it holds. */
class CstReaderCollatorReservedBatchDisposeTest : public VerdictFixture {
protected:
    /* newData of d at sn from w, next in order, the reliability layer
     * holding held samples of w, at now seconds. */
    Outcome receiveHeld(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d, uint32_t sn,
                        int32_t held, int32_t now)
    {
        Outcome o;
        const JIXNtpTime at = {now, 0};
        const REDASequenceNumber f = {0, sn};
        const REDASequenceNumber nf = {0, sn + 1};
        o.result = PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason,
                                                 &o.rejected, &o.rejectedReason, &o.key, nullptr, w,
                                                 &f, &nf, 1, d.get(), nullptr, nullptr, 0, held,
                                                 &at, &at, nullptr, nullptr, nullptr);
        return o;
    }
};

/* As the batch case above on an ordered reader, the reliability layer
 * holding the batch's two samples: the writer's reservation holds no place
 * for the dispose either, so the reader evicts its sample for the data and
 * keeps it. */
TEST_F(CstReaderCollatorReservedBatchDisposeTest, AReservationHoldsNoPlaceForTheDisposeOfABatch)
{
    struct Row {
        const char *name;
        int32_t heldKey;
    };
    const Row rows[] = {
        {"same instance", 2},
        {"other instance", 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(Step::NONE, KEEP_LAST, 1, true, 1);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, receiveHeld(w, jixtest::dataOf(false, row.heldKey, 1), 1, 1, 100).available);
        const jixtest::BatchMember dispose2 = {2, true, false}, data2 = {2, false, false};
        const Outcome o = receiveHeld(w, jixtest::batchOf(false, {dispose2, data2}, 2), 2, 2, 101);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(1, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        ASSERT_EQ(1, queue->polledCount);
        ASSERT_NE(nullptr, queue->polledHead);
        EXPECT_EQ(3u, queue->polledHead->firstSample.sn.low);
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace
