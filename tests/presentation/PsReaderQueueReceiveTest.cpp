/* The keyless reader queue's receive entry points: admission of matched
 * writers' samples under the per-writer, total and memory limits, anonymous
 * samples, local samples and the no-writers notice, and allocation-failure
 * sweeps of a batch parked behind a gap and of anonymous and local
 * samples. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestFixture.h"

#include "presentation/PsServiceReaderQueue.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using psrq::Batch;
using psrq::Queue;
using psrq::T0;
using psrq::WRITER_A;
using psrq::WRITER_B;
using AllMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

/* A queue property; a best-effort queue commits every writer's samples as
 * they come, a reliable one orders them. */
PRESPsReaderQueueProperty limits(int32_t historyKind, int32_t maxSamples, int32_t perWriter,
                                 bool reliable = true, int32_t depth = 100)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = psrq::READER;
    p.reliabilityKind = reliable ? 2 : 1;
    p.historyKind = historyKind;
    p.historyDepth = depth;
    p.samples.maximal = maxSamples;
    p.maxSamplesPerRemoteWriter = perWriter;
    return p;
}

/* One newData call with everything it reports. */
struct Call {
    int result = 0;
    int dataAvailable = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    uint32_t flags = 0;
};

/* nextRelevant -1 passes the lead: the lead is still missing, the writer
 * does not advance (0 passes "none missing"). */
Call newData(Queue &queue, PRESPsReaderQueueRemoteWriterQueue *w, const MIGGeneratorSample &s,
             int64_t lead, int64_t nextRelevant = -1, int32_t reserved = -1, int accept = 1)
{
    Call c;
    const REDASequenceNumber l = REDASequenceNumber_fromInt64(lead);
    const REDASequenceNumber nr =
        REDASequenceNumber_fromInt64(nextRelevant < 0 ? lead : nextRelevant);
    PRESReadConditionStateMask rcs = 0xFFFFFFFFu;
    c.result = PRESPsReaderQueue_newData(queue.q, &c.dataAvailable, &c.lost, &c.lostReason,
                                         &c.rejected, &c.rejectedReason, &c.flags, w, &l, &nr,
                                         accept, &s, nullptr, nullptr, 0, reserved, &T0, &T0, &rcs,
                                         nullptr, nullptr);
    EXPECT_EQ(rcs, PRESPsReaderQueue_getReadConditionState(queue.q)) << "always written";
    return c;
}

Call plain(Queue &queue, PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn, int64_t lead,
           int64_t nextRelevant = -1, int32_t reserved = -1)
{
    const std::vector<char> data = psrq::payload(true, static_cast<int32_t>(sn), sn);
    return newData(queue, w, psrq::received(true, sn, data), lead, nextRelevant, reserved);
}

/* One newData call for sample s of sequence number sn alone (the lead,
 * sn + 1 relevant next), of writer strength strength, the reliability
 * layer's count reserved (-1: none), received and stamped at at. */
Call deliverAlone(Queue &queue, PRESPsReaderQueueRemoteWriterQueue *w, const MIGGeneratorSample &s,
                  int64_t sn, int32_t strength = 0, int32_t reserved = -1,
                  const JIXNtpTime &at = T0)
{
    Call call;
    const REDASequenceNumber lead = REDASequenceNumber_fromInt64(sn);
    const REDASequenceNumber next = REDASequenceNumber_fromInt64(sn + 1);
    call.result = PRESPsReaderQueue_newData(
        queue.q, &call.dataAvailable, &call.lost, &call.lostReason, &call.rejected,
        &call.rejectedReason, &call.flags, w, &lead, &next, 1, &s, nullptr, nullptr, strength,
        reserved, &at, &at, nullptr, nullptr, nullptr);
    return call;
}

/* The invariants every call keeps: queue samples in use are the readable
 * and pending ones; the samples held add the writers' reservations. */
void expectBalanced(Queue &queue, const std::vector<PRESPsReaderQueueRemoteWriterQueue *> &writers)
{
    int32_t pending = 0, held = 0;
    for (auto *w : writers) {
        pending += w->pendingCount;
        held += w->heldCount;
    }
    const int32_t polled = PRESPsReaderQueue_getPolledCount(queue.q);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), polled + pending);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), polled + held);
}

/* A call that neither lost nor refused a sample: it succeeded, the queue
 * reads readable and keeps its invariants. */
void expectKeptOrDroppedQuietly(Queue &queue, const Call &call,
                                const std::vector<int32_t> &readable,
                                const std::vector<PRESPsReaderQueueRemoteWriterQueue *> &writers)
{
    EXPECT_EQ(1, call.result);
    EXPECT_EQ(0, call.lost);
    EXPECT_EQ(0, call.rejected);
    EXPECT_EQ(readable, queue.readable());
    expectBalanced(queue, writers);
}

/* ------------------------------------------------------------------------
 * Limits, as a table */

TEST(PsReaderQueueReceiveTest, SamplesLimitTable)
{
    struct Case {
        const char *name;
        int32_t historyKind;
        bool reliable;   /* an ordered writer */
        int64_t sn;      /* the eleventh sample's number */
        int64_t lead;
        int result;
        int32_t rejected;
        std::vector<int32_t> readable;
    };
    const std::vector<int32_t> oneToTen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<int32_t> twoToEleven = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const Case cases[] = {
        {"keep-all rejects", 1, true, 11, 11, 0, 1, oneToTen},
        {"keep-all best effort rejects", 1, false, 11, 11, 0, 1, oneToTen},
        {"keep-last replaces the oldest", 0, true, 11, 11, 1, 0, twoToEleven},
        {"keep-last best effort replaces", 0, false, 11, 11, 1, 0, twoToEleven},
        {"keep-last keeps for an out-of-order sample", 0, true, 13, 11, 0, 1, oneToTen},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(c.historyKind, 10, -1, c.reliable);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        for (int64_t sn = 1; sn <= 10; ++sn) {
            ASSERT_EQ(plain(queue, w, sn, sn).result, 1);
        }
        ASSERT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 10);
        const Call call = plain(queue, w, c.sn, c.lead);
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.rejected, c.rejected);
        if (c.rejected > 0) {
            EXPECT_EQ(call.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
        }
        EXPECT_EQ(call.lost, 0);
        EXPECT_EQ(queue.readable(), c.readable);
        expectBalanced(queue, {w});
    }
}

TEST(PsReaderQueueReceiveTest, PerWriterLimitTable)
{
    struct Case {
        const char *name;
        bool reliable;
        int accept;
        int32_t batchOf;       /* 0: a plain DATA */
        int32_t perWriter;
        int result;
        int32_t lost, rejected;
        bool warning;
    };
    const Case cases[] = {
        {"best-effort batch of 6 over 4", false, 1, 6, 4, 1, 6, 6, true},
        {"reliable batch of 6 over 4", true, 1, 6, 4, 1, 6, 6, true},
        {"batch of 4 at 4 is stored", false, 1, 4, 4, 1, 0, 0, false},
        {"accept 0 refuses a plain sample", false, 0, 0, -1, 1, 1, 1, false},
        {"accept 0 from an ordered writer", true, 0, 0, -1, 1, 1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(1, -1, c.perWriter, c.reliable);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        std::vector<psrq::BatchSample> members;
        for (int32_t i = 0; i < c.batchOf; ++i) members.push_back({0x08, i + 1, nullptr, 0});
        Batch batch(true, members);
        const std::vector<char> data = psrq::payload(true, 1, 1);
        const MIGGeneratorSample s = c.batchOf > 0 ? batch.sample(1) : psrq::received(true, 1, data);
        AllMasks masks;
        PRESLog_setBitmaps(-1, -1);
        LogCapture log;
        const Call call = newData(queue, w, s, 1, 0, -1, c.accept);
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.lost, c.lost);
        EXPECT_EQ(call.rejected, c.rejected);
        if (c.lost > 0) {
            EXPECT_EQ(call.lostReason, PRES_LOST_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
            EXPECT_EQ(call.rejectedReason, PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT);
            EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0) << "nothing stored";
        } else {
            EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), c.batchOf);
        }
        EXPECT_EQ(log.contains("Batch rejected. The number of samples in the batch, 6, exceeds "
                               "the DataReader's max_samples_per_remote_writer resource limit, 4"),
                  c.warning)
            << log.text();
        expectBalanced(queue, {w});
    }
}

/* A DATA_BATCH whose records outnumber the samples it announces (its last
 * sample's offset) would pass every limit checked against the announced
 * count: it is refused whole, under each limit and without one. */
TEST(PsReaderQueueReceiveTest, BatchCarryingMoreSamplesThanItAnnouncesIsRefused)
{
    struct Case {
        const char *name;
        int32_t historyKind;
        int32_t maxSamples;
        int32_t perWriter;
        bool reliable;
    };
    const Case cases[] = {
        {"under max samples per remote writer", 1, -1, 4, false},
        {"under max samples", 1, 4, -1, false},
        {"under max samples, keep-last", 0, 4, -1, false},
        {"from an ordered writer", 1, 4, 4, true},
        {"without limits", 1, -1, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(c.historyKind, c.maxSamples, c.perWriter, c.reliable);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        std::vector<psrq::BatchSample> members;
        for (int32_t i = 0; i < 6; ++i) members.push_back({0x08, i + 1, nullptr, 0});
        Batch batch(true, members);
        MIGGeneratorSample s = batch.sample(1);
        s.batchSampleCount = 1;
        AllMasks masks;
        PRESLog_setBitmaps(-1, -1);
        LogCapture log;
        const Call call = newData(queue, w, s, 1, 2);
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.dataAvailable, 0);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0) << "nothing stored";
        EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), 0);
        EXPECT_TRUE(log.contains("batch sample count")) << log.text();
        expectBalanced(queue, {w});
    }
}

TEST(PsReaderQueueReceiveTest, BatchOverMaxSamplesWarnsWithTheQueueLimit)
{
    PRESPsReaderQueueProperty p = limits(1, 4, -1, false);
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    std::vector<psrq::BatchSample> members;
    for (int32_t i = 0; i < 6; ++i) members.push_back({0x08, i + 1, nullptr, 0});
    Batch batch(false, members);
    AllMasks masks;
    PRESLog_setBitmaps(-1, -1);
    LogCapture log;
    const Call call = newData(queue, w, batch.sample(1), 1);
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.rejected, 6);
    EXPECT_EQ(call.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
    EXPECT_TRUE(log.contains("exceeds the DataReader's max_samples resource limit, 4")) << log.text();
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
    expectBalanced(queue, {w});
}

/* ------------------------------------------------------------------------
 * The payload stream around the type plug-in */

/* A plug-in that reads a sample as the test plug-in does, then leaves every
 * field of the stream changed (its byte order too, but inside a batch,
 * whose order the queue keeps). */
char scribbleTarget[8];
int scribblingDeserialize(PRESTypePluginEndpointData ed, void **sample, int *drop, JIXCdrStream *s,
                          int withEncapsulation, int withSample, void *p)
{
    const int ok = psrq::deserialize(ed, sample, drop, s, withEncapsulation, withSample, p);
    if (!withSample) return ok; /* a batch's header read: the queue reads on from there */
    s->buffer = s->position = s->alignmentOrigin = s->savedAlignmentOrigin = scribbleTarget;
    s->bufferLength = 0;
    s->encapsulationId = 0x7777;
    s->encapsulationOptions = 0x5555;
    s->zeroPadding = s->parameterHeaderChosen = s->omitListEnd = s->useExtendedParameterId = 1;
    if (withEncapsulation) {
        s->endian = s->endian == JIX_CDR_LITTLE_ENDIAN ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
        s->swapBytes = !s->swapBytes;
    }
    return ok;
}

/* Whatever the plug-in leaves in the stream, every later sample and every
 * later record of a batch is read as it was written, in both orders, and a
 * plain sample leaves the stream's saved alignment origin as it found it. */
TEST(PsReaderQueueReceiveTest, EverySampleReadsRightWhateverThePlugInLeavesInTheStream)
{
    struct Step {
        const char *what;
        bool little;
        std::vector<int32_t> batchOf; /* empty: a plain sample of a = 100 + sn */
    } const steps[] = {
        {"plain, little-endian", true, {}},
        {"plain, big-endian after a little-endian one", false, {}},
        {"batch of three, little-endian", true, {1, 2, 3}},
        {"plain after a batch", true, {}},
        {"batch of two, big-endian", false, {4, 5}},
        {"plain, big-endian after a batch", false, {}},
    };
    PRESPsReaderQueueProperty p = limits(1, -1, -1, false);
    Queue queue(&p);
    queue.plugin().deserializeFnc = scribblingDeserialize;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    int64_t sn = 1;
    std::vector<int32_t> expected;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        char *const originBefore = queue.q->stream->savedAlignmentOrigin;
        if (step.batchOf.empty()) {
            const int32_t a = static_cast<int32_t>(100 + sn);
            const std::vector<char> data = psrq::payload(step.little, a, sn);
            ASSERT_TRUE(queue.deliver(w, psrq::received(step.little, sn, data), T0));
            expected.push_back(a);
            ++sn;
        } else {
            std::vector<psrq::BatchSample> members;
            for (int32_t a : step.batchOf) {
                members.push_back({0x08, a, nullptr, 0});
                expected.push_back(a);
            }
            Batch batch(step.little, members);
            ASSERT_TRUE(queue.deliver(w, batch.sample(sn), T0));
            sn += static_cast<int64_t>(step.batchOf.size());
        }
        EXPECT_EQ(queue.readable(), expected);
        if (step.batchOf.empty()) {
            EXPECT_EQ(queue.q->stream->savedAlignmentOrigin, originBefore) << "a plain sample's";
        }
    }
    /* The second fields came through in their order too. */
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            const auto *d = static_cast<const psrq::Data *>(
                reinterpret_cast<const PRESPsReaderQueueSample *>(n)->data);
            EXPECT_EQ(d->b, d->a > 100 ? d->a - 100 : d->a * 10) << "a = " << d->a;
        }
    }
    expectBalanced(queue, {w});
}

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

/* ------------------------------------------------------------------------
 * Reservation and ordered writers */

TEST(PsReaderQueueReceiveTest, ReservationRefusalsRestoreTheHeldCounts)
{
    struct Case {
        const char *name;
        int32_t historyKind, maxSamples, perWriter, reserved;
        int result;
        int32_t rejectedReason;
    };
    const Case cases[] = {
        {"reservation within both limits", 1, 10, 5, 3, 1, 0},
        {"reservation over the per-writer limit", 1, 10, 5, 6, 0,
         PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT},
        {"reservation over max samples, keep-all", 1, 4, -1, 6, 0, PRES_REJECTED_BY_SAMPLES_LIMIT},
        {"excess above N under keep-last", 0, 4, -1, 7, 0, PRES_REJECTED_BY_SAMPLES_LIMIT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(c.historyKind, c.maxSamples, c.perWriter);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 1);
        /* One sample pending behind a gap at 1. */
        ASSERT_EQ(plain(queue, w, 2, 1).result, 1);
        ASSERT_EQ(w->pendingCount, 1);
        const int32_t heldBefore = w->heldCount;
        const int32_t queueHeldBefore = PRESPsReaderQueue_getSamplesHeld(queue.q);
        const Call call = plain(queue, w, 3, 1, 1, c.reserved);
        EXPECT_EQ(call.result, c.result);
        if (c.result) {
            EXPECT_EQ(w->pendingCount, 2);
            /* The new one is among the samples the reservation owes. */
            EXPECT_EQ(w->heldCount, c.reserved + 1) << "reservation + the one pending before";
        } else {
            EXPECT_EQ(call.rejected, 1);
            EXPECT_EQ(call.rejectedReason, c.rejectedReason);
            EXPECT_EQ(w->heldCount, heldBefore);
            EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), queueHeldBefore);
            EXPECT_EQ(w->pendingCount, 1);
        }
        expectBalanced(queue, {w});
    }
}

/* A reliable reader reserves room for the samples it still misses (the one
 * it delivers among them) and passes -1 for those reserved before: each
 * arriving sample takes its place in the reservation, so the held counts
 * grow by the reservation only and end at the readable samples. */
TEST(PsReaderQueueReceiveTest, ReservedSamplesAreHeldOnce)
{
    PRESPsReaderQueueProperty p = limits(1, 4, 4);
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 1);
    /* 3 arrives first: 1, 2 and 3 are owed. */
    ASSERT_EQ(plain(queue, w, 3, 1, 1, 3).result, 1);
    EXPECT_EQ(w->pendingCount, 1);
    EXPECT_EQ(w->heldCount, 3);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 3);
    expectBalanced(queue, {w});
    /* 2, then 1, reserved before: nothing grows. */
    ASSERT_EQ(plain(queue, w, 2, 1, 1).result, 1);
    EXPECT_EQ(w->heldCount, 3);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 3);
    ASSERT_EQ(plain(queue, w, 1, 1, 4).result, 1);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(w->pendingCount, 0);
    EXPECT_EQ(w->heldCount, 0);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 3);
    expectBalanced(queue, {w});
    /* The room left is the limit's: 4 reserves one more and fits. */
    const Call fourth = plain(queue, w, 4, 4, 5, 1);
    EXPECT_EQ(fourth.result, 1);
    EXPECT_EQ(fourth.rejected, 0);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 4);
    expectBalanced(queue, {w});
}

TEST(PsReaderQueueReceiveTest, OrderedWriterCommitsByLeadAndNextRelevant)
{
    PRESPsReaderQueueProperty p = limits(1, -1, -1);
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 1);
    /* 2 and 3 arrive while 1 is missing: they wait. */
    EXPECT_EQ(plain(queue, w, 2, 1, 1).result, 1);
    EXPECT_EQ(plain(queue, w, 3, 1, 1).result, 1);
    EXPECT_EQ(queue.readable(), std::vector<int32_t>{});
    EXPECT_EQ(w->pendingCount, 2);
    /* 1 arrives; nothing is missing below 4 now: the writer advances. */
    const Call call = plain(queue, w, 1, 1, 4);
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.dataAvailable, 1);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 3}));
    REDASequenceNumber next;
    PRESPsReaderQueue_getRemoteWriterNextCommittalSn(queue.q, &next, w);
    EXPECT_EQ(REDASequenceNumber_toInt64(&next), 4);
    /* A late copy of 2 is already delivered: true, nothing counted. */
    const Call late = plain(queue, w, 2, 4);
    EXPECT_EQ(late.result, 1);
    EXPECT_EQ(late.lost + late.rejected, 0);
    EXPECT_EQ(queue.readable().size(), 3u);
    /* 6 waits for 5; a lead of 7 (5 declared received elsewhere) commits
     * what it allows first. */
    EXPECT_EQ(plain(queue, w, 6, 5, 5).result, 1);
    EXPECT_EQ(queue.readable().size(), 3u);
    EXPECT_EQ(plain(queue, w, 8, 7, 7).result, 1);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 3, 6}));
    expectBalanced(queue, {w});
}

/* A sample that leaves nothing missing ({0, 0}) releases every sample the
 * writer holds, as a next relevant number past all of them does; one that
 * leaves a number missing releases only the run from the lead. */
TEST(PsReaderQueueReceiveTest, NothingMissingReleasesEveryHeldSample)
{
    struct Case {
        const char *name;
        int64_t nextRelevant;
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"nothing missing", 0, {1, 3, 5}},
        {"past every held sample", 6, {1, 3, 5}},
        {"4 still missing", 4, {1, 3}},
        {"2 still missing", 2, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(1, -1, -1);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 1);
        /* 3 and 5 wait for 1; 2 and 4 are known not to come. */
        ASSERT_EQ(plain(queue, w, 3, 1, 1).result, 1);
        ASSERT_EQ(plain(queue, w, 5, 1, 1).result, 1);
        ASSERT_EQ(w->pendingCount, 2);
        const Call call = plain(queue, w, 1, 1, c.nextRelevant);
        EXPECT_EQ(call.result, 1);
        EXPECT_EQ(call.dataAvailable, 1);
        EXPECT_EQ(queue.readable(), c.readable);
        EXPECT_EQ(w->pendingCount, static_cast<int32_t>(3 - c.readable.size()));
        expectBalanced(queue, {w});
    }
}

TEST(PsReaderQueueReceiveTest, DuplicatePendingSnCountsNothing)
{
    Queue queue;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 1);
    ASSERT_EQ(plain(queue, w, 5, 1).result, 1);
    AllMasks masks;
    PRESLog_setBitmaps(-1, -1);
    LogCapture log;
    const Call again = plain(queue, w, 5, 1);
    EXPECT_EQ(again.result, 1);
    EXPECT_EQ(again.lost + again.rejected, 0);
    EXPECT_TRUE(log.contains("node already created")) << log.text();
    EXPECT_EQ(w->pendingCount, 1);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 1);
    expectBalanced(queue, {w});
}

/* The copy of a sample the writer's committal released, as the
 * reliability layer sends it again when another queue of the match
 * refused it, reaches a queue that sample filled: it is handed back
 * before any limit weighs it, nothing counted, the sample taken. A limit
 * of the whole queue, and one of the writer's samples. */
TEST(PsReaderQueueReceiveTest, ACopyOfAReleasedSampleReachingAFullQueueIsTaken)
{
    const struct {
        const char *name;
        int32_t maxSamples, perWriter;
    } cases[] = {
        {"max_samples", 2, -1},
        {"max_samples_per_remote_writer", -1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(1, c.maxSamples, c.perWriter);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 1);
        ASSERT_EQ(plain(queue, w, 1, 1, 2).result, 1);
        ASSERT_EQ(plain(queue, w, 2, 2, 3).result, 1);
        ASSERT_EQ(queue.readable(), (std::vector<int32_t>{1, 2}));
        const Call copy = plain(queue, w, 2, 2, 3);
        expectKeptOrDroppedQuietly(queue, copy, {1, 2}, {w});
    }
}

TEST(PsReaderQueueReceiveTest, CoherentSetFromAnUnorderedWriterFails)
{
    PRESPsReaderQueueProperty p = limits(1, -1, -1, false);
    p.coherentAccess = 1;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    psrq::Bytes qos(true);
    qos.param(0x56, psrq::Bytes(true).sn(0, 1).v).sentinel();
    const std::vector<char> data = psrq::payload(true, 1, 1);
    const MIGGeneratorSample s = psrq::received(true, 1, data, &qos.v);
    const Call call = newData(queue, w, s, 1);
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
    expectBalanced(queue, {w});
}

TEST(PsReaderQueueReceiveTest, FirstEntryFlagsReportTheInlineQos)
{
    Queue queue;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    psrq::Bytes qos(true);
    qos.param(0x2B, psrq::Bytes(true).u32(1).u32(0).v).sentinel(); /* lifespan */
    const std::vector<char> data = psrq::payload(true, 1, 1);
    const Call call = newData(queue, w, psrq::received(true, 1, data, &qos.v), 1);
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.flags & PRES_INLINE_QOS_FLAG_LIFESPAN, PRES_INLINE_QOS_FLAG_LIFESPAN);
}

/* ------------------------------------------------------------------------
 * Anonymous and local samples, the notice */

TEST(PsReaderQueueReceiveTest, AnonymousSamplesAreReadableAtOnceUntilTheQueueIsFull)
{
    PRESPsReaderQueueProperty p = limits(1, 2, -1);
    Queue queue(&p);
    for (int32_t a : {1, 2, 3}) {
        SCOPED_TRACE(a);
        const std::vector<char> data = psrq::payload(a % 2 == 0, a, a);
        const MIGGeneratorSample s = psrq::received(a % 2 == 0, a, data);
        int dataAvailable = -1;
        int32_t lost = -1, lostReason = 0, rejected = -1, rejectedReason = 0;
        const int ok = PRESPsReaderQueue_newAnonData(queue.q, &dataAvailable, &lost, &lostReason,
                                                     &rejected, &rejectedReason, &WRITER_B, &s,
                                                     &T0, &T0, nullptr, nullptr);
        EXPECT_EQ(lost, 0);
        if (a <= 2) {
            EXPECT_EQ(ok, 1);
            EXPECT_EQ(dataAvailable, 1);
            EXPECT_EQ(rejected, 0);
        } else {
            EXPECT_EQ(ok, 0) << "full queue";
            EXPECT_EQ(rejected, 1);
            EXPECT_EQ(rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
        }
    }
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2}));
    const PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(MIGRtpsGuid_compare(&e->virtualWriterGuid, &WRITER_B), 0);
    /* The message named the writer: read and take report it. */
    EXPECT_EQ(e->writerGuidsKnown, 1);
    EXPECT_EQ(MIGRtpsGuid_compare(&e->writerGuid, &WRITER_B), 0);
    EXPECT_EQ(e->strength, PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 2);
}

TEST(PsReaderQueueReceiveTest, AnAnonymousSampleWithoutAWriterLeavesItUnknown)
{
    Queue queue;
    const std::vector<char> data = psrq::payload(true, 1, 1);
    const MIGGeneratorSample s = psrq::received(true, 1, data);
    int dataAvailable = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    ASSERT_EQ(1, PRESPsReaderQueue_newAnonData(queue.q, &dataAvailable, &lost, &lostReason,
                                               &rejected, &rejectedReason, nullptr, &s, &T0, &T0,
                                               nullptr, nullptr));
    const PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->writerGuidsKnown, 0);
}

int copyData(void *sample, const void *data, void *)
{
    if (static_cast<const psrq::Data *>(data)->a < 0) return 0;
    *static_cast<psrq::Data *>(sample) = *static_cast<const psrq::Data *>(data);
    return 1;
}

/* An anonymous sample and a local one, the queue's pools growing one
 * buffer at a time: every failed run returns 0, logged, with nothing
 * stored, no data available and the samples in use and held as before;
 * the same sample is then stored. */
TEST(PsReaderQueueReceiveTest, AnonymousAndLocalSampleFailureSweepStoresNothing)
{
    AllMasks masks;
    const psrq::Data local = {2, 2};
    const MIGRtpsGuid localWriters[2] = {WRITER_A, WRITER_B};
    for (const bool anonymous : {true, false}) {
        const char *name = anonymous ? "anonymous sample" : "local sample";
        for (jixtest::AllocationFailureSweep sweep(name); sweep.next();) {
            const std::string where = std::string(name) + " step " + std::to_string(sweep.step());
            PRESPsReaderQueueProperty p = limits(1, 10, -1);
            p.samples.initial = 1;
            p.samples.increment = 1;
            Queue queue(&p);
            ASSERT_NE(queue.q, nullptr);
            const std::vector<char> data = psrq::payload(true, 2, 2);
            const MIGGeneratorSample s = psrq::received(true, 2, data);
            const auto add = [&](int *dataAvailable) {
                int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
                if (anonymous) {
                    return PRESPsReaderQueue_newAnonData(queue.q, dataAvailable, &lost, &lostReason,
                                                         &rejected, &rejectedReason, &WRITER_B, &s,
                                                         &T0, &T0, nullptr, nullptr);
                }
                return PRESPsReaderQueue_addSample(
                    queue.q, dataAvailable, &rejected, &rejectedReason, copyData, &local, nullptr,
                    localWriters, nullptr, 0, &T0, &T0, nullptr, nullptr, nullptr);
            };
            ASSERT_TRUE(queue.deliverData(queue.writer(WRITER_A, 0), 1, 1, T0)) << where;
            int dataAvailable = -1;
            int ok;
            {
                LogCapture log;
                sweep.arm();
                ok = add(&dataAvailable);
                const bool complete = sweep.disarm();
                EXPECT_EQ(complete, ok == 1) << where;
                if (!complete) {
                    EXPECT_FALSE(log.lines().empty()) << where << ": logged";
                }
            }
            if (!ok) {
                EXPECT_EQ(dataAvailable, 0) << where;
                EXPECT_EQ(queue.readable(), std::vector<int32_t>{1}) << where;
                EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 1) << where;
                EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 1) << where;
                ASSERT_EQ(add(&dataAvailable), 1) << where << ": again";
            }
            EXPECT_EQ(dataAvailable, 1) << where;
            EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2})) << where;
            EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 2) << where;
            EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 2) << where;
        }
    }
}

TEST(PsReaderQueueReceiveTest, LocalSamplesUnderBothHistories)
{
    struct Case {
        const char *name;
        int32_t historyKind;
        int result;
        int32_t rejected;
        std::vector<int32_t> readable;
    };
    const Case cases[] = {
        {"keep-last drops one and stores", 0, 1, 0, {2, 3, 4}},
        {"keep-all rejects", 1, 0, 1, {1, 2, 3}},
    };
    const MIGRtpsGuid writers[2] = {WRITER_A, WRITER_B};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(c.historyKind, 3, -1);
        Queue queue(&p);
        int result = 0, dataAvailable = 0;
        int32_t rejected = 0, reason = 0;
        for (int32_t a = 1; a <= 4; ++a) {
            const psrq::Data d = {a, a};
            const JIXNtpTime ts = {10 + a, 0};
            result = PRESPsReaderQueue_addSample(queue.q, &dataAvailable, &rejected, &reason,
                                                 copyData, &d, nullptr, writers, &ts, 0, &T0, &T0,
                                                 nullptr, nullptr, nullptr);
            if (a < 4) {
                ASSERT_EQ(result, 1);
            }
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(rejected, c.rejected);
        if (c.rejected) {
            EXPECT_EQ(reason, PRES_REJECTED_BY_SAMPLES_LIMIT);
        }
        EXPECT_EQ(dataAvailable, c.result);
        EXPECT_EQ(queue.readable(), c.readable);
        expectBalanced(queue, {});
        /* A copy that fails gives the sample back. */
        const psrq::Data bad = {-5, 0};
        EXPECT_EQ(PRESPsReaderQueue_addSample(queue.q, &dataAvailable, &rejected, &reason, copyData,
                                              &bad, nullptr, writers, nullptr, 0, &T0, &T0, nullptr,
                                              nullptr, nullptr),
                  0);
        expectBalanced(queue, {});
    }
}

TEST(PsReaderQueueReceiveTest, NoWritersNoticeOnlyOnTheChangeFromAlive)
{
    Queue queue;
    const MIGRtpsGuid writers[2] = {WRITER_A, WRITER_A};
    const psrq::Data d = {7, 7};
    int dataAvailable = 0;
    int32_t rejected = 0, reason = 0;
    ASSERT_EQ(PRESPsReaderQueue_addSample(queue.q, &dataAvailable, &rejected, &reason, copyData, &d,
                                          nullptr, writers, nullptr, 0, &T0, &T0, nullptr, nullptr,
                                          nullptr),
              1);
    ASSERT_EQ(PRESPsReaderQueue_getInstanceState(queue.q), PRES_INSTANCE_STATE_ALIVE);
    PRESReadConditionStateMask rcs = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        dataAvailable = -1;
        EXPECT_EQ(PRESPsReaderQueue_addSample(queue.q, &dataAvailable, &rejected, &reason, nullptr,
                                              nullptr, nullptr, writers, nullptr, 1, &T0, &T0, &rcs,
                                              nullptr, nullptr),
                  1);
        EXPECT_EQ(dataAvailable, round == 0 ? 1 : 0);
        EXPECT_EQ(PRESPsReaderQueue_getInstanceState(queue.q),
                  PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS);
        EXPECT_TRUE(PRESPsReaderQueue_hasPendingNotice(queue.q));
        EXPECT_EQ(rcs, PRESReadCondition_convertStatusToBits(0, 2, PRES_VIEW_STATE_NEW,
                                                             PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
                                                             PRES_STREAM_KIND_LIVE))
            << "the sample and the notice, both NOT_READ";
    }
}

/* A batch of three runs (three entries) behind a gap at 1, parked in the
 * writer's pending list, with and without a reservation of the samples the
 * writer still owes, the pools growing at the call: every failed run
 * leaves the counts balanced, each writer holding at least what it has
 * pending, and sample 1 then commits everything that stayed pending. */
TEST(PsReaderQueueReceiveTest, PendingBatchFailureSweepKeepsTheHeldCountsBalanced)
{
    const MIGRtpsGuid b = WRITER_B;
    for (const int32_t reserved : {-1, 5}) {
        const std::string name = reserved < 0 ? "no reservation" : "a reservation of 5";
        for (jixtest::AllocationFailureSweep sweep(name.c_str()); sweep.next();) {
            const std::string where = name + " step " + std::to_string(sweep.step());
            PRESPsReaderQueueProperty p = limits(1, 10, 10);
            p.samples.initial = 1;
            p.samples.increment = 1;
            p.remoteWriters = {1, -1, 1}; /* the pending list's nodes grow too */
            Queue queue(&p);
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 1);
            ASSERT_NE(w, nullptr);
            Batch batch(true, {{0x08, 2, nullptr, 0},
                               {0x08 | 0x02, 3, &b, 0},
                               {0x08, 4, nullptr, 0},
                               {0x08, 5, nullptr, 0}});
            const MIGGeneratorSample s = batch.sample(2);
            LogCapture log;
            sweep.arm();
            const Call call = newData(queue, w, s, 1, 1, reserved);
            const bool complete = sweep.disarm();
            if (complete) {
                EXPECT_EQ(call.result, 1) << where;
                EXPECT_EQ(w->pendingCount, 4) << where;
            } else {
                EXPECT_FALSE(log.lines().empty()) << where << ": logged";
            }
            expectBalanced(queue, {w});
            EXPECT_GE(w->heldCount, w->pendingCount) << where << ": pending samples are held";
            const int32_t pending = w->pendingCount;
            ASSERT_EQ(plain(queue, w, 1, 1, 0).result, 1) << where << ": sample 1";
            EXPECT_EQ(w->pendingCount, 0) << where;
            EXPECT_EQ(static_cast<int32_t>(queue.readable().size()), 1 + pending) << where;
            EXPECT_EQ(w->heldCount, 0) << where;
            expectBalanced(queue, {w});
        }
    }
}

}  // namespace
