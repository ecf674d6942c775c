/* What a full keyless reader queue gives up room for: the samples a
 * keep-last queue gives up and a keep-all queue refuses for a sample at its
 * limits, only for one it then keeps (ownership, the time-based filter,
 * destination order, the old-sample filter, directed samples, topic query
 * answers, writer and reader content filters, samples it then discards,
 * batches larger than the pool's headroom). */
#include "PsReaderQueueReceiveFixture.h"

namespace {

/* Exclusive ownership at max_samples under keep-last: a sample of a writer
 * that the acceptance step drops for the owner's ownership gives up none
 * of the owner's samples (nothing is counted), while one it keeps (a
 * stronger writer) replaces the oldest as before; ordered and not. */
TEST(PsReaderQueueReceiveTest, KeepLastGivesUpOwnersSamplesOnlyForASampleItKeeps)
{
    struct Case {
        const char *name;
        bool reliable;
        int32_t strength; /* of writer B; A owns at 10 */
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"a weaker writer", false, 5, {1, 2, 3}},
        {"a weaker writer, ordered", true, 5, {1, 2, 3}},
        {"an equal writer of a greater GUID", false, 10, {1, 2, 3}},
        {"an equal writer of a greater GUID, ordered", true, 10, {1, 2, 3}},
        {"a stronger writer", false, 20, {2, 3, 11}},
        {"a stronger writer, ordered", true, 20, {2, 3, 11}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(0, 3, -1, c.reliable);
        p.ownershipKind = 1;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A, c.reliable);
        PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(WRITER_B, c.reliable);
        auto deliver = [&](PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn, int32_t value,
                           int32_t strength) {
            const std::vector<char> data = psrq::payload(true, value, sn);
            const MIGGeneratorSample s = psrq::received(true, sn, data);
            return deliverAlone(queue, w, s, sn, strength);
        };
        for (int32_t sn = 1; sn <= 3; ++sn) ASSERT_EQ(1, deliver(a, sn, sn, 10).dataAvailable);
        const Call other = deliver(b, 1, 11, c.strength);
        expectKeptOrDroppedQuietly(queue, other, c.readable, {a, b});
    }
}

/* Exclusive ownership at max_samples under keep-all: a sample of a writer
 * that the acceptance step drops for the owner's ownership is handled
 * without counting a rejection (its writer need not send it again), while
 * one it may keep (the owner's, a stronger writer's) is refused for the
 * samples limit as before; ordered and not, with and without the
 * reliability layer's reservation. */
TEST(PsReaderQueueReceiveTest, KeepAllRefusesForTheSamplesLimitOnlyASampleItMayKeep)
{
    struct Case {
        const char *name;
        bool reliable;
        bool fromOwner;   /* else writer B */
        int32_t strength; /* of writer B; A owns at 10 */
        int32_t reserved; /* the reliability layer's count, -1: none */
        bool refused;
    };
    const Case cases[] = {
        {"a weaker writer", false, false, 5, -1, false},
        {"a weaker writer, ordered", true, false, 5, -1, false},
        {"a weaker writer, reserved", true, false, 5, 1, false},
        {"the owner", false, true, 10, -1, true},
        {"the owner, ordered", true, true, 10, -1, true},
        {"the owner, reserved", true, true, 10, 4, true},
        {"a stronger writer, ordered", true, false, 20, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(1, 3, -1, c.reliable);
        p.ownershipKind = 1;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A, c.reliable);
        PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(WRITER_B, c.reliable);
        auto deliver = [&](PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn, int32_t value,
                           int32_t strength, int32_t reserved) {
            const std::vector<char> data = psrq::payload(true, value, sn);
            const MIGGeneratorSample s = psrq::received(true, sn, data);
            return deliverAlone(queue, w, s, sn, strength, reserved);
        };
        for (int32_t sn = 1; sn <= 3; ++sn) {
            ASSERT_EQ(1, deliver(a, sn, sn, 10, -1).dataAvailable);
        }
        const Call other = c.fromOwner ? deliver(a, 4, 11, 10, c.reserved)
                                       : deliver(b, 1, 11, c.strength, c.reserved);
        EXPECT_EQ(c.refused ? 0 : 1, other.result);
        EXPECT_EQ(0, other.dataAvailable);
        EXPECT_EQ(0, other.lost);
        EXPECT_EQ(c.refused ? 1 : 0, other.rejected);
        if (c.refused) {
            EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, other.rejectedReason);
        }
        EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), queue.readable());
        expectBalanced(queue, {a, b});
    }
}

/* The time-based filter at max_samples under keep-last: a sample that
 * comes within the minimum separation of the last accepted one is refused
 * whole, so it gives up no readable sample, while one after it replaces
 * the oldest as before; ordered and not. */
TEST(PsReaderQueueReceiveTest, KeepLastGivesUpNothingForASampleTheTimeBasedFilterRefuses)
{
    struct Case {
        const char *name;
        bool reliable;
        uint32_t fraction; /* of the fourth sample's second, 4 s after the first */
        int32_t seconds;
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"within the separation", false, 0x40000000u, 4, {1, 2, 3}},
        {"within the separation, ordered", true, 0x40000000u, 4, {1, 2, 3}},
        {"after the separation", false, 0x40000000u, 5, {2, 3, 4}},
        {"after the separation, ordered", true, 0x40000000u, 5, {2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(0, 3, -1, c.reliable);
        p.minimumSeparation = {1, 0};
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        auto deliver = [&](int64_t sn, const JIXNtpTime &at) {
            const std::vector<char> data = psrq::payload(true, static_cast<int32_t>(sn), sn);
            const MIGGeneratorSample s = psrq::received(true, sn, data);
            return deliverAlone(queue, w, s, sn, 0, -1, at);
        };
        for (int32_t sn = 1; sn <= 3; ++sn) {
            const JIXNtpTime at = {T0.sec + 2 * (sn - 1), T0.frac};
            ASSERT_EQ(1, deliver(sn, at).dataAvailable);
        }
        const Call fourth = deliver(4, {T0.sec + c.seconds, c.fraction});
        expectKeptOrDroppedQuietly(queue, fourth, c.readable, {w});
    }
}

/* Destination order by source timestamp at max_samples under keep-last: a
 * sample not newer than the last accepted one is removed whole, so it
 * gives up no readable sample, while a newer one replaces the oldest as
 * before; ordered and not. */
TEST(PsReaderQueueReceiveTest, KeepLastGivesUpNothingForASampleDestinationOrderRemoves)
{
    struct Case {
        const char *name;
        bool reliable;
        int32_t stamp; /* seconds of the fourth sample's; the first three at 91 to 93 */
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"an older source timestamp", false, 92, {1, 2, 3}},
        {"an older source timestamp, ordered", true, 92, {1, 2, 3}},
        {"a newer source timestamp", false, 94, {2, 3, 4}},
        {"a newer source timestamp, ordered", true, 94, {2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(0, 3, -1, c.reliable);
        p.destinationOrderKind = 1;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        auto deliver = [&](int64_t sn, int32_t stamp) {
            const std::vector<char> data = psrq::payload(true, static_cast<int32_t>(sn), sn);
            MIGGeneratorSample s = psrq::received(true, sn, data);
            s.timestamp = {stamp, 0};
            s.presence = 1;
            return deliverAlone(queue, w, s, sn);
        };
        for (int32_t sn = 1; sn <= 3; ++sn) ASSERT_EQ(1, deliver(sn, 90 + sn).dataAvailable);
        const Call fourth = deliver(4, c.stamp);
        expectKeptOrDroppedQuietly(queue, fourth, c.readable, {w});
    }
}

/* The old-sample filter of the durable reader state: after writer A's
 * sample at 20 s, a sample at an equal time is another one when its writer
 * wrote the last (its history takes equal times) and is kept; another
 * writer's at that time, or any older one, is filtered; a later one is
 * kept. */
TEST(PsReaderQueueReceiveTest, OldSampleFilterKeepsTheLastWritersSampleOfAnEqualTime)
{
    const JIXNtpTime at = {20, 0}, older = {19, 0xFFFFFFFFu}, later = {20, 1};
    struct Case {
        const char *name;
        const MIGRtpsGuid *from;
        const JIXNtpTime *stamp;
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"the same writer, an equal time", &WRITER_A, &at, {1, 2}},
        {"another writer, an equal time", &WRITER_B, &at, {1}},
        {"the same writer, an older time", &WRITER_A, &older, {1}},
        {"another writer, a later time", &WRITER_B, &later, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(1, 10, -1, false);
        p.filterOldSamples = 1;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A, false);
        PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(WRITER_B, false);
        auto deliver = [&](PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn,
                           const JIXNtpTime &stamp) {
            const std::vector<char> data = psrq::payload(true, static_cast<int32_t>(sn), sn);
            MIGGeneratorSample s = psrq::received(true, sn, data);
            s.timestamp = stamp;
            s.presence = 1;
            return deliverAlone(queue, w, s, sn);
        };
        ASSERT_EQ(1, deliver(a, 1, at).dataAvailable);
        const Call second = deliver(c.from == &WRITER_A ? a : b, 2, *c.stamp);
        expectKeptOrDroppedQuietly(queue, second, c.readable, {a, b});
    }
}

/* Destination order by source timestamp with stamps of any seconds: a
 * batch whose first sample is newer keeps its later ones, so the last
 * accepted stamp becomes its last sample's, here a negative one (down to
 * the least seconds); a DATA stamped after it, within the tolerance of its
 * reception, is newer and kept, one stamped before it is not. */
TEST(PsReaderQueueReceiveTest, SourceOrderTakesStampsOfNegativeSeconds)
{
    struct Case {
        const char *name;
        JIXNtpTime last; /* the batch's second sample */
        JIXNtpTime next; /* the DATA after it */
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"-5 s, then -3 s", {-5, 0}, {-3, 0}, {1, 2, 3}},
        {"-5 s, then -5 s and a fraction", {-5, 0}, {-5, 1}, {1, 2, 3}},
        {"-5 s, then -6 s", {-5, 0}, {-6, 0}, {1, 2}},
        {"the least seconds, then a fraction later", {INT32_MIN, 0}, {INT32_MIN, 5}, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(1, 10, -1, false);
        p.destinationOrderKind = 1;
        p.sourceTimestampTolerance = {30, 0};
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, false);
        /* The second sample carries its own stamp (flag 0x01), written at
         * octets 8 to 15 of the little-endian sample info. */
        Batch batch(true, {{0x08, 1, nullptr, 0}, {0x09, 2, nullptr, 0}});
        const uint32_t sec = static_cast<uint32_t>(c.last.sec);
        const size_t at = batch.info.v.size() - 8;
        for (int i = 0; i < 4; ++i) {
            batch.info.v[at + i] = static_cast<char>(sec >> (8 * i));
            batch.info.v[at + 4 + i] = static_cast<char>(c.last.frac >> (8 * i));
        }
        MIGGeneratorSample first = batch.sample(1);
        first.timestamp = {50, 0};
        first.presence = 1;
        ASSERT_EQ(1, newData(queue, w, first, 1, 0).dataAvailable);
        ASSERT_EQ(std::vector<int32_t>({1, 2}), queue.readable());
        const std::vector<char> data = psrq::payload(true, 3, 3);
        MIGGeneratorSample next = psrq::received(true, 3, data);
        next.timestamp = c.next;
        next.presence = 1;
        const Call call = newData(queue, w, next, 3, 0);
        expectKeptOrDroppedQuietly(queue, call, c.readable, {w});
    }
}

/* The old-sample filter after another writer's sample without a source
 * timestamp: that sample stays and leaves the last time as it was, and the
 * writer that stamped that time is still its writer. Writer A's next
 * sample at the equal time is kept, writer B's at that time filtered, as
 * if B's untimed sample had not come in between. */
TEST(PsReaderQueueReceiveTest, OldSampleFilterKeepsTheStampingWriterAcrossAnUntimedSample)
{
    const JIXNtpTime at = {20, 0};
    struct Case {
        const char *name;
        const MIGRtpsGuid *from;
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"the stamping writer, an equal time", &WRITER_A, {1, 2, 3}},
        {"the untimed sample's writer, an equal time", &WRITER_B, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(1, 10, -1, false);
        p.filterOldSamples = 1;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A, false);
        PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(WRITER_B, false);
        auto deliver = [&](PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn, int32_t value,
                           const JIXNtpTime *stamp) {
            const std::vector<char> data = psrq::payload(true, value, sn);
            MIGGeneratorSample s = psrq::received(true, sn, data);
            s.presence = 0;
            if (stamp != nullptr) {
                s.timestamp = *stamp;
                s.presence = 1;
            }
            return deliverAlone(queue, w, s, sn);
        };
        ASSERT_EQ(1, deliver(a, 1, 1, &at).dataAvailable);
        ASSERT_EQ(1, deliver(b, 1, 2, nullptr).dataAvailable);
        const bool fromA = c.from == &WRITER_A;
        const Call third = deliver(fromA ? a : b, 2, 3, &at);
        expectKeptOrDroppedQuietly(queue, third, c.readable, {a, b});
    }
}

/* The old-sample filter at max_samples under keep-last: a sample stamped
 * before the last accepted one, which the acceptance drops as old, gives
 * up no readable sample, while a later one replaces the oldest as before;
 * ordered and not. Under keep-all the old one is no sample refused. */
TEST(PsReaderQueueReceiveTest, KeepLastGivesUpNothingForASampleTheOldSampleFilterDrops)
{
    struct Case {
        const char *name;
        int32_t historyKind;
        bool reliable;
        int32_t sec; /* of the fourth sample; the others at 10, 20, 30 */
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"older", 0, false, 5, {2, 4, 6}},
        {"older, ordered", 0, true, 5, {2, 4, 6}},
        {"later", 0, false, 40, {4, 6, 8}},
        {"later, ordered", 0, true, 40, {4, 6, 8}},
        {"older, keep-all", 1, false, 5, {2, 4, 6}},
        {"older, keep-all, ordered", 1, true, 5, {2, 4, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(c.historyKind, 3, -1, c.reliable);
        p.filterOldSamples = 1;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        auto deliver = [&](int64_t sn, int32_t value, int32_t sec) {
            const std::vector<char> data = psrq::payload(true, value, sn);
            MIGGeneratorSample s = psrq::received(true, sn, data);
            s.timestamp = {sec, 0};
            s.presence = 1;
            return deliverAlone(queue, w, s, sn);
        };
        for (int32_t sn = 1; sn <= 3; ++sn) ASSERT_EQ(1, deliver(sn, 2 * sn, 10 * sn).dataAvailable);
        const Call fourth = deliver(4, 8, c.sec);
        EXPECT_EQ(c.sec > 30 ? 1 : 0, fourth.dataAvailable);
        expectKeptOrDroppedQuietly(queue, fourth, c.readable, {w});
    }
}

/* A sample directed to another reader at max_samples under keep-last: the
 * acceptance step drops it as not for this reader, so it gives up no
 * readable sample, while one directed to this reader replaces the oldest
 * as before; ordered and not. */
TEST(PsReaderQueueReceiveTest, KeepLastGivesUpNothingForASampleDirectedToAnotherReader)
{
    const MIGRtpsGuid other = {0x0B0B0B0B, 2, 3, 0x107};
    struct Case {
        const char *name;
        bool reliable;
        const MIGRtpsGuid *to;
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"directed to another reader", false, &other, {1, 2, 3}},
        {"directed to another reader, ordered", true, &other, {1, 2, 3}},
        {"directed to this reader", false, &psrq::READER, {2, 3, 4}},
        {"directed to this reader, ordered", true, &psrq::READER, {2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(0, 3, -1, c.reliable);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        auto deliver = [&](int64_t sn, const MIGRtpsGuid *to) {
            const std::vector<char> data = psrq::payload(true, static_cast<int32_t>(sn), sn);
            /* The reader GUID travels in the DATA's own byte order. */
            psrq::Bytes qos(true);
            if (to != nullptr) {
                qos.param(0x57, psrq::Bytes(true)
                                    .u32(to->hostId)
                                    .u32(to->appId)
                                    .u32(to->instanceId)
                                    .u32(to->objectId)
                                    .v);
            }
            qos.sentinel();
            const MIGGeneratorSample s = psrq::received(true, sn, data, &qos.v);
            return deliverAlone(queue, w, s, sn);
        };
        for (int32_t sn = 1; sn <= 3; ++sn) ASSERT_EQ(1, deliver(sn, nullptr).dataAvailable);
        const Call fourth = deliver(4, c.to);
        expectKeptOrDroppedQuietly(queue, fourth, c.readable, {w});
    }
}

/* A full keep-last reader's own queue given a writer's answer to a topic
 * query: the acceptance step drops it as another queue's, so it gives up
 * no readable sample, while a sample of no topic query replaces the
 * oldest as before; ordered and not. */
TEST(PsReaderQueueReceiveTest, KeepLastGivesUpNothingForAnotherQueuesTopicQueryAnswer)
{
    const MIGRtpsGuid query = {0x0C0C0C0C, 2, 3, 0x1C3};
    struct Case {
        const char *name;
        bool reliable;
        bool answer; /* the fourth sample answers a topic query */
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"a topic query's answer", false, true, {1, 2, 3}},
        {"a topic query's answer, ordered", true, true, {1, 2, 3}},
        {"no topic query", false, false, {2, 3, 4}},
        {"no topic query, ordered", true, false, {2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(0, 3, -1, c.reliable);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        for (int32_t sn = 1; sn <= 3; ++sn) {
            const std::vector<char> data = psrq::payload(true, sn, sn);
            ASSERT_EQ(1, deliverAlone(queue, w, psrq::received(true, sn, data), sn).dataAvailable);
        }
        const std::vector<char> data = psrq::payload(true, 4, 4);
        psrq::Bytes qos(true);
        if (c.answer) qos.param(0x8013, psrq::Bytes(true).guid(query).v);
        qos.sentinel();
        const Call fourth = deliverAlone(queue, w, psrq::received(true, 4, data, &qos.v), 4);
        EXPECT_EQ(c.answer ? 0 : 1, fourth.dataAvailable);
        expectKeptOrDroppedQuietly(queue, fourth, c.readable, {w});
    }
}

/* A full reader with a content filter: a sample its writer says fails
 * this reader's filter gives up nothing under keep-last and is not refused
 * under keep-all; one it says passes takes the oldest's place, or is
 * refused for the samples limit, as before. */
TEST(PsReaderQueueReceiveTest, KeepLastGivesUpNothingForASampleItsWriterFiltersOut)
{
    struct Case {
        const char *name;
        int32_t historyKind; /* 0 keep-last, 1 keep-all */
        bool reliable;
        uint32_t results; /* the result word: this reader's filter is the second signature */
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"the writer fails it", 0, false, 0xBFFFFFFFu, {1, 2, 3}},
        {"the writer fails it, ordered", 0, true, 0xBFFFFFFFu, {1, 2, 3}},
        {"keep-all, the writer fails it", 1, false, 0xBFFFFFFFu, {1, 2, 3}},
        {"keep-all, the writer passes it", 1, false, 0x40000000u, {1, 2, 3}},
        {"the writer passes it", 0, false, 0x40000000u, {2, 3, 4}},
    };
    const std::vector<char> mine(16, static_cast<char>(0xC5)), other(16, 0);
    PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.doFilter = 1;
    std::memcpy(policy.signature, mine.data(), 16);
    policy.evaluate = [](int32_t, void *, void *, const void *, const void *) { return 1; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(c.historyKind, 3, -1, c.reliable);
        Queue queue(&p, &policy);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        auto deliver = [&](int64_t sn, bool filterInfo) {
            const std::vector<char> data = psrq::payload(true, static_cast<int32_t>(sn), sn);
            psrq::Bytes qos(true);
            if (filterInfo) {
                qos.param(MIG_RTPS_PID_CONTENT_FILTER_INFO,
                          psrq::Bytes(true).u32(1).u32(c.results).u32(2).raw(other).raw(mine).v);
            }
            qos.sentinel();
            const MIGGeneratorSample s = psrq::received(true, sn, data, &qos.v);
            return deliverAlone(queue, w, s, sn);
        };
        for (int32_t sn = 1; sn <= 3; ++sn) ASSERT_EQ(1, deliver(sn, false).dataAvailable);
        const bool refused = c.historyKind == 1 && c.results == 0x40000000u;
        const Call fourth = deliver(4, true);
        EXPECT_EQ(refused ? 0 : 1, fourth.result);
        EXPECT_EQ(0, fourth.lost);
        EXPECT_EQ(refused ? 1 : 0, fourth.rejected);
        EXPECT_EQ(c.readable, queue.readable());
        expectBalanced(queue, {w});
    }
}

/* The reader's own filter, passing even a: on the object, and on the
 * serialized form (the stream past its header). */
int passEvenA(int32_t, void *, void *, const void *sample, const void *)
{
    return static_cast<const psrq::Data *>(sample)->a % 2 == 0;
}
int passEvenASerialized(int32_t, void *, void *, const void *stream, const void *)
{
    int32_t a = 0;
    auto *st = static_cast<JIXCdrStream *>(const_cast<void *>(stream));
    return JIXCdrStream_deserializeLong(st, &a) && a % 2 == 0 ? 1 : 0;
}
/* The reader's own filter passing even a, evaluated on the serialized form
 * when serialized, else on the object. */
PRESContentFilterPolicy evenAFilter(bool serialized)
{
    PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.doFilter = 1;
    policy.evaluate = passEvenA;
    policy.evaluateOnSerialized = serialized ? passEvenASerialized : nullptr;
    return policy;
}

/* A full keep-last reader filtering on its own: a sample its filter fails
 * gives up no readable sample, one it passes takes the oldest's place;
 * ordered and not, filtered on the serialized form and on the object. */
TEST(PsReaderQueueReceiveTest, KeepLastGivesUpNothingForASampleItsOwnFilterFails)
{
    struct Case {
        const char *name;
        bool serialized;
        bool reliable;
        int32_t a; /* of the fourth sample */
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"serialized, fails", true, false, 5, {2, 4, 6}},
        {"serialized, fails, ordered", true, true, 5, {2, 4, 6}},
        {"serialized, passes", true, false, 8, {4, 6, 8}},
        {"serialized, passes, ordered", true, true, 8, {4, 6, 8}},
        {"object, fails", false, false, 5, {2, 4, 6}},
        {"object, fails, ordered", false, true, 5, {2, 4, 6}},
        {"object, passes", false, false, 8, {4, 6, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESContentFilterPolicy policy = evenAFilter(c.serialized);
        PRESPsReaderQueueProperty p = limits(0, 3, -1, c.reliable);
        p.filterOnSerializedOnly = c.serialized ? 1 : 0;
        Queue queue(&p, &policy);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        auto deliver = [&](int64_t sn, int32_t a) {
            const std::vector<char> data = psrq::payload(true, a, sn);
            return deliverAlone(queue, w, psrq::received(true, sn, data), sn);
        };
        for (int32_t sn = 1; sn <= 3; ++sn) ASSERT_EQ(1, deliver(sn, 2 * sn).dataAvailable);
        const Call fourth = deliver(4, c.a);
        EXPECT_EQ(c.a % 2 == 0 ? 1 : 0, fourth.dataAvailable);
        expectKeptOrDroppedQuietly(queue, fourth, c.readable, {w});
    }
}

/* A keep-all reader at max_samples refuses for the samples limit only a
 * sample it would keep: one its own filter fails (on the serialized form
 * or on the object), one the store discards for its data, or a relay's
 * copy of a sample its writer delivered already is handled without
 * counting, so its writer need not send it again, while one the filter
 * passes is refused as before; ordered and not. */
TEST(PsReaderQueueReceiveTest, KeepAllRefusesNothingItWouldDiscardAnyway)
{
    enum Filter { NONE, SERIALIZED, OBJECT };
    struct Case {
        const char *name;
        Filter filter;
        std::function<std::vector<char>(std::vector<char> &)> make; /* data -> inline QoS */
        bool fromRelay; /* else the writer's next sample */
        bool refused;
    };
    auto plainOf = [](int32_t a) {
        return [a](std::vector<char> &data) {
            data = psrq::payload(true, a, 4);
            return std::vector<char>();
        };
    };
    const Case cases[] = {
        {"its filter fails it, serialized", SERIALIZED, plainOf(5), false, false},
        {"its filter fails it, on the object", OBJECT, plainOf(5), false, false},
        {"its filter passes it, serialized", SERIALIZED, plainOf(8), false, true},
        {"its filter passes it, on the object", OBJECT, plainOf(8), false, true},
        {"the plug-in drops it", NONE, plainOf(-1), false, false},
        {"the plug-in cannot deserialize it", NONE,
         [](std::vector<char> &data) {
             data = psrq::payload(true, 8, 4);
             data.resize(6);
             return std::vector<char>();
         },
         false, false},
        {"a relay's copy its writer delivered", NONE,
         [](std::vector<char> &data) {
             data = psrq::payload(true, 4, 2);
             return psrq::originalWriter(WRITER_A, 2);
         },
         true, false},
        {"a relay's own sample", NONE, plainOf(8), true, true},
    };
    for (const Case &c : cases) {
        for (bool reliable : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reliable ? ", ordered" : ""));
            PRESContentFilterPolicy policy = evenAFilter(c.filter == SERIALIZED);
            PRESPsReaderQueueProperty p = limits(1, 3, -1, reliable);
            p.filterOnSerializedOnly = c.filter == SERIALIZED ? 1 : 0;
            p.virtualWriterListKind = 1;
            p.samples.initial = 3; /* the virtual samples' pool is bounded by it */
            Queue queue(&p, c.filter == NONE ? nullptr : &policy);
            ASSERT_NE(nullptr, queue.q);
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, reliable);
            PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(WRITER_B, reliable);
            ASSERT_TRUE(w != nullptr && relay != nullptr);
            for (int32_t sn = 1; sn <= 3; ++sn) {
                const std::vector<char> data = psrq::payload(true, 2 * sn, sn);
                const MIGGeneratorSample s = psrq::received(true, sn, data);
                ASSERT_EQ(1, deliverAlone(queue, w, s, sn).dataAvailable);
            }
            std::vector<char> data;
            const std::vector<char> qos = c.make(data);
            const int64_t sn = c.fromRelay ? 1 : 4; /* the sender's next */
            const MIGGeneratorSample s =
                psrq::received(true, sn, data, qos.empty() ? nullptr : &qos);
            const Call fourth = deliverAlone(queue, c.fromRelay ? relay : w, s, sn);
            EXPECT_EQ(c.refused ? 0 : 1, fourth.result);
            EXPECT_EQ(0, fourth.dataAvailable);
            EXPECT_EQ(0, fourth.lost);
            EXPECT_EQ(c.refused ? 1 : 0, fourth.rejected);
            if (c.refused) {
                EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, fourth.rejectedReason);
            }
            EXPECT_EQ(std::vector<int32_t>({2, 4, 6}), queue.readable());
            expectBalanced(queue, {w, relay});
        }
    }
}

/* A full keep-last reader receiving samples its own filter partly fails
 * gives up room only for the ones it passes: a batch with a failing member
 * takes one place, not two; plain and batched, ordered and not, filtered
 * on the serialized form and on the object, with and without the
 * reliability layer's reservation of the batch. */
TEST(PsReaderQueueReceiveTest, KeepLastGivesUpRoomOnlyForTheSamplesItsOwnFilterPasses)
{
    struct Case {
        const char *name;
        bool serialized;
        bool reliable;
        int32_t reserved; /* -1: none */
        std::vector<int32_t> members; /* one: a plain DATA */
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"plain, fails", true, false, -1, {5}, {2, 4, 6}},
        {"plain, passes", false, true, -1, {8}, {4, 6, 8}},
        {"batch, first fails", true, false, -1, {5, 8}, {4, 6, 8}},
        {"batch, last fails", true, false, -1, {8, 5}, {4, 6, 8}},
        {"batch, first fails, ordered", true, true, -1, {5, 8}, {4, 6, 8}},
        {"batch, first fails, on objects", false, false, -1, {5, 8}, {4, 6, 8}},
        {"batch, last fails, on objects, ordered", false, true, -1, {8, 5}, {4, 6, 8}},
        {"batch, first fails, reserved", true, true, 2, {5, 8}, {4, 6, 8}},
        {"batch, two of three fail, reserved", false, true, 3, {5, 8, 7}, {4, 6, 8}},
        {"batch, all fail", true, false, -1, {5, 7}, {2, 4, 6}},
        {"batch, all pass", false, true, -1, {8, 10}, {6, 8, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESContentFilterPolicy policy = evenAFilter(c.serialized);
        PRESPsReaderQueueProperty p = limits(0, 3, -1, c.reliable);
        p.filterOnSerializedOnly = c.serialized ? 1 : 0;
        Queue queue(&p, &policy);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        for (int32_t sn = 1; sn <= 3; ++sn) {
            const std::vector<char> data = psrq::payload(true, 2 * sn, sn);
            ASSERT_EQ(1, deliverAlone(queue, w, psrq::received(true, sn, data), sn).dataAvailable);
        }
        Call last;
        if (c.members.size() == 1) {
            const std::vector<char> data = psrq::payload(true, c.members[0], 4);
            last = deliverAlone(queue, w, psrq::received(true, 4, data), 4, 0, c.reserved);
        } else {
            std::vector<psrq::BatchSample> members;
            for (int32_t a : c.members) members.push_back({0x08, a, nullptr, 0});
            Batch batch(true, members);
            last = deliverAlone(queue, w, batch.sample(4), 4, 0, c.reserved);
        }
        EXPECT_EQ(c.readable.back() % 2 == 0 && c.readable.back() > 6 ? 1 : 0, last.dataAvailable);
        expectKeptOrDroppedQuietly(queue, last, c.readable, {w});
    }
}

/* A full keep-last reader gives up its oldest sample only for a sample it
 * keeps: one the store then discards, whose octets no resend makes
 * readable, gives up nothing and is handled without counting, while the
 * writer's next sample takes the oldest's place as before; ordered and
 * not. */
TEST(PsReaderQueueReceiveTest, KeepLastGivesUpNothingForASampleItThenDiscards)
{
    /* A plain DATA of a = 4, as spoil leaves its payload and inline QoS. */
    auto plainAs = [](std::function<void(std::vector<char> &, psrq::Bytes &)> spoil) {
        return [spoil](std::vector<char> &data, psrq::Bytes &qos, std::vector<char> &) {
            data = psrq::payload(true, 4, 4);
            spoil(data, qos);
            return psrq::received(true, 4, data, qos.v.empty() ? nullptr : &qos.v);
        };
    };
    /* A DATA_BATCH of the one sample a = value, as spoil leaves it. */
    auto batchAs = [](int32_t value, std::function<void(Batch &)> spoil) {
        return [value, spoil](std::vector<char> &data, psrq::Bytes &, std::vector<char> &info) {
            Batch b(true, {{0x08, value, nullptr, 0}});
            spoil(b);
            data = b.data.v;
            info = b.info.v;
            MIGGeneratorSample s = psrq::received(true, 4, data);
            s.sampleInfo = {static_cast<int32_t>(info.size()), info.data()};
            s.sampleInfos = &s.sampleInfo;
            s.batchSampleCount = 1;
            return s;
        };
    };
    auto asIs = [](Batch &) {};
    struct Case {
        const char *name;
        std::function<MIGGeneratorSample(std::vector<char> &, psrq::Bytes &, std::vector<char> &)>
            make;
    };
    const Case cases[] = {
        {"unknown encapsulation",
         plainAs([](std::vector<char> &d, psrq::Bytes &) { d[0] = d[1] = 0x7F; })},
        {"a payload the plug-in cannot deserialize",
         plainAs([](std::vector<char> &d, psrq::Bytes &) { d.resize(6); })},
        {"a payload the plug-in drops",
         plainAs([](std::vector<char> &d, psrq::Bytes &) { d = psrq::payload(true, -1, 4); })},
        {"an inline QoS that cannot be walked",
         plainAs([](std::vector<char> &, psrq::Bytes &q) { q.u16(0x4abc).u16(4).u32(0).sentinel(); })},
        {"a batch header that cannot be read",
         batchAs(4, [](Batch &b) { b.data.v[0] = b.data.v[1] = 0x7F; })},
        /* Its record gives it 4 octets, too few for the type. */
        {"a batch sample the plug-in cannot deserialize",
         batchAs(4, [](Batch &b) { b.info.v[4] = 4, b.info.v[5] = b.info.v[6] = b.info.v[7] = 0; })},
        {"a batch sample the plug-in drops", batchAs(-1, asIs)},
    };
    for (const Case &c : cases) {
        for (bool reliable : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reliable ? ", ordered" : ""));
            PRESPsReaderQueueProperty p = limits(0, 3, -1, reliable);
            Queue queue(&p);
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, reliable);
            for (int32_t sn = 1; sn <= 3; ++sn) {
                const std::vector<char> data = psrq::payload(true, sn, sn);
                ASSERT_EQ(1, deliverAlone(queue, w, psrq::received(true, sn, data), sn).dataAvailable);
            }
            std::vector<char> data, info;
            psrq::Bytes qos(true);
            const MIGGeneratorSample s = c.make(data, qos, info);
            const Call fourth = deliverAlone(queue, w, s, 4);
            expectKeptOrDroppedQuietly(queue, fourth, {1, 2, 3}, {w});
            const std::vector<char> next = psrq::payload(true, 5, 5);
            EXPECT_EQ(1, deliverAlone(queue, w, psrq::received(true, 5, next), 5).dataAvailable);
            EXPECT_EQ(std::vector<int32_t>({2, 3, 5}), queue.readable());
            expectBalanced(queue, {w});
        }
    }
}

/* The test type's data samples lent from a pool of capacity() samples, as
 * the service bounds a reader's plug-in pool when all its limits are
 * finite; capacity() below 0 lends without bound. */
struct LendingPool {
    static int32_t &capacity()
    {
        static int32_t n = -1;
        return n;
    }
    static int32_t &lent()
    {
        static int32_t n = 0;
        return n;
    }
    static void *getSample(PRESTypePluginEndpointData data, void **handle)
    {
        if (capacity() >= 0 && lent() >= capacity()) return nullptr;
        void *s = psrq::getSample(data, handle);
        if (s != nullptr) ++lent();
        return s;
    }
    static void returnSample(PRESTypePluginEndpointData data, void *sample, void *handle)
    {
        --lent();
        psrq::returnSample(data, sample, handle);
    }
    /* Samples deserialized. */
    static int32_t &parsed()
    {
        static int32_t n = 0;
        return n;
    }
    static int deserialize(PRESTypePluginEndpointData data, void **sample, int *drop,
                           JIXCdrStream *s, int withEncapsulation, int withSample, void *param)
    {
        if (withSample) ++parsed();
        return psrq::deserialize(data, sample, drop, s, withEncapsulation, withSample, param);
    }
};

/* A full keep-last reader whose plug-in pool is sized as the service sizes
 * it (max_samples + max_instances x (max_outstanding_reads + 1)) stores a
 * batch of more samples than the pool has left beside the held ones: the
 * oldest samples are given up and give their data samples back to the
 * batch's, as for a batch the pool could lend whole. The batch is never
 * refused for want of them (a reliable writer would resend it for ever),
 * nothing is logged as failed, and every data sample out of the plug-in
 * is held by a readable sample; ordered and not. A batch the pool can
 * lend whole is deserialized once. */
TEST(PsReaderQueueReceiveTest, KeepLastStoresABatchLargerThanThePoolHeadroom)
{
    struct Case {
        const char *name;
        int32_t reads; /* max_outstanding_reads */
        std::vector<int32_t> batch;
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"headroom 1, a batch of 2", 0, {5, 6}, {3, 4, 5, 6}},
        {"headroom 2, a batch of 3", 1, {5, 6, 7}, {4, 5, 6, 7}},
        {"headroom 2, a batch of 4", 1, {5, 6, 7, 8}, {5, 6, 7, 8}},
        {"headroom 2, a batch of 2 (as many as the pool has left)", 1, {5, 6}, {3, 4, 5, 6}},
    };
    struct Unbounded {
        ~Unbounded() { LendingPool::capacity() = -1; }
    } unbounded;
    for (const Case &c : cases) {
        for (bool reliable : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reliable ? ", ordered" : ""));
            PRESPsReaderQueueProperty p = limits(0, 4, -1, reliable, 4);
            /* One instance (keyless), one topic query. */
            LendingPool::capacity() = PRESPsService_readerPluginMaxSamples(4, 1, c.reads, 1);
            ASSERT_EQ(5 + c.reads, LendingPool::capacity());
            LendingPool::lent() = 0;
            Queue queue(&p);
            queue.plugin().getSampleFnc = LendingPool::getSample;
            queue.plugin().returnSampleFnc = LendingPool::returnSample;
            queue.plugin().deserializeFnc = LendingPool::deserialize;
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, reliable);
            for (int32_t sn = 1; sn <= 4; ++sn) {
                const std::vector<char> data = psrq::payload(true, sn, sn);
                ASSERT_EQ(1, deliverAlone(queue, w, psrq::received(true, sn, data), sn).dataAvailable);
            }
            ASSERT_EQ(4, LendingPool::lent());
            std::vector<psrq::BatchSample> members;
            for (int32_t a : c.batch) members.push_back({0x08, a, nullptr, 0});
            Batch batch(true, members);
            Call call;
            LendingPool::parsed() = 0;
            {
                LogCapture log;
                call = deliverAlone(queue, w, batch.sample(5), 5);
                EXPECT_FALSE(log.contains("!get")) << log.text();
                EXPECT_FALSE(log.contains("!create")) << log.text();
            }
            EXPECT_EQ(1, call.dataAvailable) << "refused, so asked for again";
            expectKeptOrDroppedQuietly(queue, call, c.readable, {w});
            EXPECT_EQ(4, LendingPool::lent());
            if (static_cast<int32_t>(c.batch.size()) <= LendingPool::capacity() - 4) {
                EXPECT_EQ(static_cast<int32_t>(c.batch.size()), LendingPool::parsed());
            }
        }
    }
}

}  // namespace
