/* The keyless reader queue's one judgement of what the acceptance passes on
 * to the application: a full keep-last reader gives up room only for the
 * samples it will keep, and the drop of samples held past a gap the writer
 * then gave up counts lost only those it would have kept, whichever step of
 * the acceptance leaves the others out. */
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

/* One newData call of w's sample s at sn, the lead, with sn + 1 next
 * (lead sn and next sn: sn is still missing), received at at. */
Call deliver(Queue &queue, PRESPsReaderQueueRemoteWriterQueue *w, const MIGGeneratorSample &s,
             int64_t sn, const JIXNtpTime &at, int32_t strength = 0, bool held = false)
{
    return psrq::newData(queue, w, s, held ? sn - 1 : sn, held ? sn - 1 : sn + 1, at, strength);
}

/* A DATA_BATCH of the values; the batch is stamped at sec seconds, and
 * each member after the first flagged late at 200 seconds. */
struct Stamped {
    Stamped(int64_t sn, const std::vector<int32_t> &values, int32_t sec, bool laterLate)
    {
        std::vector<psrq::BatchSample> members;
        for (size_t i = 0; i < values.size(); ++i) {
            members.push_back({static_cast<uint8_t>(0x08 | (laterLate && i > 0 ? 0x01 : 0)),
                               values[i], nullptr, 0});
        }
        batch = new Batch(true, members);
        s = batch->sample(sn);
        s.timestamp = {sec, 0};
        s.presence = 1;
    }
    ~Stamped() { delete batch; }
    Stamped(const Stamped &) = delete;
    Stamped &operator=(const Stamped &) = delete;
    Batch *batch = nullptr;
    MIGGeneratorSample s;
};

/* ------------------------------------------------------------------------
 * Room at max samples */

/* A full keep-last reader holding {2, 4, 6} (stamped 10, 20, 30, received
 * 10 s apart, after every stamp) gives up its oldest samples only for the members of a DATA
 * its acceptance keeps: the old-sample filter and destination order drop
 * a batch's first member stamped before the last, the time-based filter
 * keeps a batch's first member only, and a DATA without data is no sample
 * to keep; ordered and not. */
TEST(PsReaderQueuePassOnTest, FullKeepLastGivesUpRoomOnlyForTheMembersItKeeps)
{
    struct Case {
        const char *name;
        Step step;
        bool reliable;
        std::vector<int32_t> values; /* empty: a DATA without data */
        int32_t sec;                 /* of the DATA, its later members late */
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"nothing on, batch of two", Step::NONE, false, {8, 10}, 40, {6, 8, 10}},
        {"old samples, old then new", Step::OLD_SAMPLES, false, {8, 10}, 5, {4, 6, 10}},
        {"old samples, old then new, ordered", Step::OLD_SAMPLES, true, {8, 10}, 5, {4, 6, 10}},
        {"old samples, all new", Step::OLD_SAMPLES, true, {8, 10}, 40, {6, 8, 10}},
        {"destination order, old then new", Step::DESTINATION_ORDER, false, {8, 10}, 5,
         {4, 6, 10}},
        {"destination order, old then new, ordered", Step::DESTINATION_ORDER, true, {8, 10}, 5,
         {4, 6, 10}},
        {"time filter, batch of two", Step::TIME_FILTER, false, {8, 10}, 40, {4, 6, 8}},
        {"time filter, batch of three, ordered", Step::TIME_FILTER, true, {8, 10, 12}, 40,
         {4, 6, 8}},
        {"no data", Step::NONE, false, {}, 40, {2, 4, 6}},
        {"no data, ordered", Step::NONE, true, {}, 40, {2, 4, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESPsReaderQueueProperty p = propertyFor(c.step, 0, 3, c.reliable);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        ASSERT_NE(w, nullptr);
        for (int32_t sn = 1; sn <= 3; ++sn) {
            const Plain d(sn, 2 * sn, 10 * sn);
            ASSERT_EQ(1, deliver(queue, w, d.s, sn, psrq::at(100 + 10.0 * sn)).dataAvailable);
        }
        Call last;
        if (c.values.empty()) {
            const std::vector<char> none;
            MIGGeneratorSample s = psrq::received(true, 4, none, nullptr, false);
            s.timestamp = {c.sec, 0};
            s.presence = 1;
            last = deliver(queue, w, s, 4, psrq::at(140));
        } else if (c.values.size() == 1) {
            const Plain d(4, c.values[0], c.sec);
            last = deliver(queue, w, d.s, 4, psrq::at(140));
        } else {
            const Stamped d(4, c.values, c.sec, true);
            last = deliver(queue, w, d.s, 4, psrq::at(140));
        }
        EXPECT_EQ(1, last.result);
        EXPECT_EQ(0, last.lost);
        EXPECT_EQ(0, last.rejected);
        EXPECT_EQ(c.readable, queue.readable());
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q),
                  PRESPsReaderQueue_getPolledCount(queue.q) + w->heldCount);
    }
}

/* ------------------------------------------------------------------------
 * Lost past a given-up gap */

/* Samples held past a gap the writer then gives up count lost only where
 * the acceptance would have kept them: not one the old-sample filter or
 * destination order finds stamped before the last, nor one of a writer
 * that does not own the instance, nor one the time-based filter refuses
 * (that one, and a batch's members after the first, count as time
 * filtered, as the acceptance counts them). */
TEST(PsReaderQueuePassOnTest, AGivenUpGapCountsLostOnlyWhatTheAcceptanceKeeps)
{
    struct Case {
        const char *name;
        Step step;
        std::vector<int32_t> held; /* the values at 3 */
        int32_t sec;               /* their stamp; the first sample's is 10 */
        double givenUpAt;          /* seconds after the first sample's reception */
        int32_t lost;
        uint64_t timeFiltered;
    };
    const Case cases[] = {
        {"nothing on", Step::NONE, {4}, 20, 1, 1, 0},
        {"nothing on, batch", Step::NONE, {4, 6}, 20, 1, 2, 0},
        {"old samples, older", Step::OLD_SAMPLES, {4}, 5, 1, 0, 0},
        {"old samples, newer", Step::OLD_SAMPLES, {4}, 20, 1, 1, 0},
        {"destination order, older", Step::DESTINATION_ORDER, {4}, 5, 1, 0, 0},
        {"destination order, newer", Step::DESTINATION_ORDER, {4}, 20, 1, 1, 0},
        {"time filter, within the separation", Step::TIME_FILTER, {4}, 20, 1, 0, 1},
        {"time filter, past it", Step::TIME_FILTER, {4}, 20, 20, 1, 0},
        {"time filter, batch past it", Step::TIME_FILTER, {4, 6}, 20, 20, 1, 1},
        {"ownership, another writer owns", Step::OWNERSHIP, {4}, 20, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESPsReaderQueueProperty p = propertyFor(c.step, 1, -1, true);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        ASSERT_NE(w, nullptr);
        int32_t strength = 0;
        std::vector<int32_t> readable = {2};
        if (c.step == Step::OWNERSHIP) {
            /* B, stronger, owns the instance; A's samples are left out. */
            PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(WRITER_B);
            ASSERT_NE(b, nullptr);
            const Plain owner(1, 2, 10);
            ASSERT_EQ(1, deliver(queue, b, owner.s, 1, psrq::at(0), 5).dataAvailable);
        } else {
            const Plain first(1, 2, 10);
            ASSERT_EQ(1, deliver(queue, w, first.s, 1, psrq::at(0)).dataAvailable);
        }
        /* 3 is held: 2 is missing. */
        Call held;
        if (c.held.size() == 1) {
            const Plain d(3, c.held[0], c.sec);
            held = deliver(queue, w, d.s, 3, psrq::at(0.5), strength, true);
        } else {
            const Stamped d(3, c.held, c.sec, false);
            held = deliver(queue, w, d.s, 3, psrq::at(0.5), strength, true);
        }
        ASSERT_EQ(1, held.result);
        ASSERT_EQ(w->pendingCount, static_cast<int32_t>(c.held.size()));
        ASSERT_EQ(queue.readable(), readable);
        int32_t lost = 0, reason = 0, rejected = 0, rreason = 0;
        const REDASequenceNumber four = {0, 4};
        const JIXNtpTime now = psrq::at(c.givenUpAt);
        PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &four, -1,
                                   &now, &now, nullptr, nullptr);
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(rejected, 0);
        EXPECT_EQ(w->pendingCount, 0);
        EXPECT_EQ(queue.readable(), readable);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), static_cast<int32_t>(readable.size()));
        PRESReaderQueueStatistics st;
        PRESPsReaderQueue_getStatistics(queue.q, &st, 0, 0);
        EXPECT_EQ(st.counter[7], c.timeFiltered);
    }
}

/* ------------------------------------------------------------------------
 * A transient reader that takes samples from the durable data service only */

/* A transient reader without direct communication leaves out what a
 * writer other than the durable data service sends: that writer's DATA
 * makes no room in a full keep-last reader (holding {2, 4, 6} from the
 * service), and its samples held past a gap it then gives up count
 * nothing lost. With direct communication, or from the service itself,
 * both go on as for any reader. */
TEST(PsReaderQueuePassOnTest, AReaderOfTheDurableServiceOnlyCountsNothingForOtherWriters)
{
    struct Case {
        const char *name;
        int32_t directCommunication;
        int32_t serviceKind; /* of the writer sending last: 1 the durable data service */
        std::vector<int32_t> readableAfterBatch;
        int32_t lostPastGap;
    };
    const Case cases[] = {
        {"another writer", 0, 0, {2, 4, 6}, 0},
        {"the durable data service", 0, 1, {6, 8, 10}, 1},
        {"another writer, direct communication", 1, 0, {6, 8, 10}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool full : {true, false}) {
            SCOPED_TRACE(full ? "room at max samples" : "lost past a given-up gap");
            PRESPsReaderQueueProperty p = propertyFor(Step::NONE, full ? 0 : 1, full ? 3 : -1, true);
            p.durabilityKind = 2;
            p.directCommunication = c.directCommunication;
            Queue queue(&p);
            PRESPsReaderQueueRemoteWriterQueue *service = queue.writer(WRITER_B, 1, 0, 1);
            ASSERT_NE(service, nullptr);
            for (int32_t sn = 1; sn <= 3; ++sn) {
                const Plain d(sn, 2 * sn, 10 * sn);
                ASSERT_EQ(1,
                          deliver(queue, service, d.s, sn, psrq::at(100 + 10.0 * sn)).dataAvailable);
            }
            PRESPsReaderQueueRemoteWriterQueue *w =
                c.serviceKind == 1 ? service : queue.writer(WRITER_A, 1, 0, c.serviceKind);
            ASSERT_NE(w, nullptr);
            const int64_t first = c.serviceKind == 1 ? 4 : 1;
            if (full) {
                const Stamped d(first, {8, 10}, 40, false);
                const Call last = deliver(queue, w, d.s, first, psrq::at(140));
                EXPECT_EQ(1, last.result);
                EXPECT_EQ(0, last.lost);
                EXPECT_EQ(0, last.rejected);
                EXPECT_EQ(c.readableAfterBatch, queue.readable());
                continue;
            }
            /* first + 1 is held: first is missing, then given up. */
            const std::vector<int32_t> readable = queue.readable();
            const Plain held(first + 1, 12, 50);
            ASSERT_EQ(1, deliver(queue, w, held.s, first + 1, psrq::at(150), 0, true).result);
            ASSERT_EQ(1, w->pendingCount);
            int32_t lost = 0, reason = 0, rejected = 0, rreason = 0;
            const REDASequenceNumber next = REDASequenceNumber_fromInt64(first + 2);
            const JIXNtpTime now = psrq::at(151);
            PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &next, -1,
                                       &now, &now, nullptr, nullptr);
            EXPECT_EQ(c.lostPastGap, lost);
            EXPECT_EQ(0, rejected);
            EXPECT_EQ(0, w->pendingCount);
            EXPECT_EQ(readable, queue.readable());
        }
    }
}

/* ------------------------------------------------------------------------
 * An owner's strength dropping under a deadline */

/* With a deadline, the owner's DATA carrying a lower strength has the
 * acceptance weigh the ownership again: where another active writer is
 * then stronger, it takes the instance and the DATA is left out. Such a
 * DATA makes no room in a full keep-last reader (holding 2 from B, at 3,
 * and 4, 6 from A, at 5), and past a gap A then gives up it counts
 * nothing lost. A still stronger, or no deadline, both go on as before. */
TEST(PsReaderQueuePassOnTest, AnOwnerWeakerUnderADeadlineCountsNothingItLoses)
{
    struct Case {
        const char *name;
        int32_t strength; /* of A's last DATA */
        bool deadline;
        std::vector<int32_t> readableAfter; /* with room at max samples */
        int32_t lostPastGap;
    };
    const Case cases[] = {
        {"weaker than B", 1, true, {2, 4, 6}, 0},
        {"still stronger than B", 4, true, {4, 6, 8}, 1},
        {"weaker than B, no deadline", 1, false, {4, 6, 8}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool full : {true, false}) {
            SCOPED_TRACE(full ? "room at max samples" : "lost past a given-up gap");
            PRESPsReaderQueueProperty p =
                propertyFor(Step::OWNERSHIP, full ? 0 : 1, full ? 3 : -1, true);
            if (c.deadline) p.deadlinePeriod = {100, 0};
            Queue queue(&p);
            PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A);
            PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(WRITER_B);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            const Plain fromB(1, 2, 10);
            ASSERT_EQ(1, deliver(queue, b, fromB.s, 1, psrq::at(110), 3).dataAvailable);
            for (int32_t sn = 1; sn <= 2; ++sn) {
                const Plain d(sn, 2 + 2 * sn, 10 + 10 * sn);
                ASSERT_EQ(1, deliver(queue, a, d.s, sn, psrq::at(110 + 10.0 * sn), 5).dataAvailable);
            }
            ASSERT_EQ(std::vector<int32_t>({2, 4, 6}), queue.readable());
            const Plain last(full ? 3 : 4, 8, 40);
            if (full) {
                const Call call = deliver(queue, a, last.s, 3, psrq::at(140), c.strength);
                EXPECT_EQ(1, call.result);
                EXPECT_EQ(0, call.lost);
                EXPECT_EQ(c.readableAfter, queue.readable());
                continue;
            }
            /* 4 is held: 3 is missing, then given up. */
            ASSERT_EQ(1, deliver(queue, a, last.s, 4, psrq::at(140), c.strength, true).result);
            ASSERT_EQ(1, a->pendingCount);
            int32_t lost = 0, reason = 0, rejected = 0, rreason = 0;
            const REDASequenceNumber five = {0, 5};
            const JIXNtpTime now = psrq::at(141);
            PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, a, &five, -1,
                                       &now, &now, nullptr, nullptr);
            EXPECT_EQ(c.lostPastGap, lost);
            EXPECT_EQ(0, rejected);
            EXPECT_EQ(std::vector<int32_t>({2, 4, 6}), queue.readable());
        }
    }
}

/* ------------------------------------------------------------------------
 * The history depth */

/* Under keep-last a DATA beyond the history depth shows only its last
 * samples: past a gap the writer then gives up, a held batch counts lost
 * only those, and in a full reader it gives up room only for them. */
TEST(PsReaderQueuePassOnTest, KeepLastCountsOnlyTheSamplesItsHistoryDepthKeeps)
{
    struct Case {
        const char *name;
        int32_t depth;
        int32_t maxSamples;
        std::vector<int32_t> batch; /* from 4 on, after {2} at 1 and a gap at 2 and 3 */
        bool givenUp;               /* held past the gap, then given up; else in order */
        std::vector<int32_t> readable;
        int32_t lost;
    };
    const Case cases[] = {
        {"depth one, batch of two, given up", 1, -1, {4, 6}, true, {2}, 1},
        {"depth two, batch of three, given up", 2, -1, {4, 6, 8}, true, {2}, 2},
        {"depth three, batch of two, given up", 3, -1, {4, 6}, true, {2}, 2},
        {"depth two, max two, batch of four", 2, 2, {4, 6, 8, 10}, false, {8, 10}, 0},
        {"depth two, max three, batch of five", 2, 3, {4, 6, 8, 10, 12}, false, {10, 12}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = propertyFor(Step::NONE, 0, c.maxSamples, true);
        p.historyDepth = c.depth;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        ASSERT_NE(w, nullptr);
        const Plain first(1, 2, 10);
        ASSERT_EQ(1, deliver(queue, w, first.s, 1, psrq::at(0)).dataAvailable);
        const int64_t sn = c.givenUp ? 4 : 2;
        const Stamped d(sn, c.batch, 20, false);
        const Call call = deliver(queue, w, d.s, sn, psrq::at(1), 0, c.givenUp);
        EXPECT_EQ(1, call.result);
        EXPECT_EQ(0, call.rejected) << call.rejectedReason;
        int32_t lost = call.lost;
        if (c.givenUp) {
            int32_t reason = 0, rejected = 0, rreason = 0;
            const REDASequenceNumber next =
                REDASequenceNumber_fromInt64(sn + static_cast<int64_t>(c.batch.size()));
            const JIXNtpTime now = psrq::at(2);
            PRESPsReaderQueue_lostData(queue.q, &lost, &reason, &rejected, &rreason, w, &next,
                                       -1, &now, &now, nullptr, nullptr);
            EXPECT_EQ(0, rejected);
            EXPECT_EQ(0, w->pendingCount);
        }
        EXPECT_EQ(c.lost, lost);
        EXPECT_EQ(c.readable, queue.readable());
    }
}

/* ------------------------------------------------------------------------
 * Entries of one DATA */

/* A DATA_BATCH whose members relay different writers comes as one entry a
 * writer; the acceptance takes them in turn, so what an earlier entry
 * changes judges the later ones: past the time-based filter's first
 * entry, the next one, received at the same time, is within the
 * separation. A full keep-last reader holding {2, 4, 6} gives up room for
 * the first entry's sample only. */
TEST(PsReaderQueuePassOnTest, LaterEntriesOfADataAreJudgedAfterTheEarlierOnes)
{
    const MIGRtpsGuid relayed = {0x0C0C0C0C, 2, 3, 0x102};
    const PRESPsReaderQueueProperty p = propertyFor(Step::TIME_FILTER, 0, 3, false);
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    ASSERT_NE(w, nullptr);
    for (int32_t sn = 1; sn <= 3; ++sn) {
        const Plain d(sn, 2 * sn, 10 * sn);
        ASSERT_EQ(1, deliver(queue, w, d.s, sn, psrq::at(100 + 10.0 * sn)).dataAvailable);
    }
    Batch batch(true, {{0x08, 8, nullptr, 0}, {0x08 | 0x02, 10, &relayed, 0}});
    MIGGeneratorSample s = batch.sample(4);
    s.timestamp = {40, 0};
    s.presence = 1;
    const Call last = deliver(queue, w, s, 4, psrq::at(140));
    EXPECT_EQ(1, last.result);
    EXPECT_EQ(0, last.lost);
    EXPECT_EQ(0, last.rejected);
    EXPECT_EQ(std::vector<int32_t>({4, 6, 8}), queue.readable());
}

}  // namespace

namespace {

/* A reliable keep-all reader of max samples 2 weighs a batch by the
 * members its acceptance keeps too: a batch of three of which the
 * time-based filter keeps the first fits it, whether the reliability
 * layer reserves every member or gives no reservation; it is stored, not
 * given up as larger than the queue, and refused (not given up) while
 * readable samples fill the queue, then stored once they are taken. */
TEST(PsReaderQueuePassOnTest, FullKeepAllWeighsABatchByTheMembersItKeeps)
{
    struct Case {
        const char *name;
        int32_t held;     /* plain samples 1.. first */
        int32_t reserved; /* the reliability layer's reservation, or -1 */
    };
    const Case cases[] = {
        {"into an empty queue", 0, -1},
        {"into an empty queue, every member reserved", 0, 3},
        {"into a queue full until taken", 2, -1},
        {"into a queue full until taken, every member reserved", 2, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESPsReaderQueueProperty p = propertyFor(Step::TIME_FILTER, 1, 2, true);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, true);
        ASSERT_NE(w, nullptr);
        for (int32_t sn = 1; sn <= c.held; ++sn) {
            const Plain d(sn, 2 * sn, 10 * sn);
            ASSERT_EQ(1, deliver(queue, w, d.s, sn, psrq::at(100 + 10.0 * sn)).dataAvailable);
        }
        const int64_t sn = c.held + 1;
        const Stamped d(sn, {8, 10, 12}, 40, true);
        const auto send = [&]() {
            Call call;
            const REDASequenceNumber lead = REDASequenceNumber_fromInt64(sn);
            const REDASequenceNumber next = REDASequenceNumber_fromInt64(sn + 1);
            const JIXNtpTime at = psrq::at(140);
            call.result = PRESPsReaderQueue_newData(
                queue.q, &call.dataAvailable, &call.lost, &call.lostReason, &call.rejected,
                &call.rejectedReason, nullptr, w, &lead, &next, 1, &d.s, nullptr, nullptr, 0,
                c.reserved, &at, &at, nullptr, nullptr, nullptr);
            return call;
        };
        Call call = send();
        EXPECT_EQ(0, call.lost) << "not given up";
        if (c.held > 0) {
            EXPECT_EQ(0, call.result) << "refused while the queue is full";
            EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, call.rejectedReason);
            for (int32_t i = 0; i < c.held; ++i) {
                psrq::Data taken = {0, 0};
                PRESLoanedSampleInfo info;
                int found = 0;
                ASSERT_EQ(1, PRESPsReaderQueue_takeNextSample(queue.q, &found, &taken, &info,
                                                              nullptr, nullptr, nullptr));
                ASSERT_EQ(1, found);
            }
            call = send();
        }
        EXPECT_EQ(1, call.result);
        EXPECT_EQ(0, call.lost);
        EXPECT_EQ(0, call.rejected);
        EXPECT_EQ(std::vector<int32_t>{8}, queue.readable());
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q),
                  PRESPsReaderQueue_getPolledCount(queue.q) + w->heldCount);
    }
}

}  // namespace
