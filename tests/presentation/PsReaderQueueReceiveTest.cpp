/* The keyless reader queue's receive entry points: admission of matched
 * writers' samples under the per-writer, total and memory limits, the
 * payload stream around the type plug-in, reservations and ordered
 * writers, anonymous samples, local samples and the no-writers notice, and
 * allocation-failure sweeps of a batch parked behind a gap and of
 * anonymous and local samples. What a full queue gives up room for is in
 * PsReaderQueueRoomTest.cpp. */
#include "PsReaderQueueReceiveFixture.h"

namespace {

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
/* A DATA_BATCH carrying more samples than it announces can never be
 * stored: it is given up whole, its samples counted lost, and handled (a
 * refusal had the reliable reader ask for the same batch for ever). */
TEST(PsReaderQueueReceiveTest, BatchCarryingMoreSamplesThanItAnnouncesIsGivenUp)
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
        EXPECT_EQ(call.result, 1);
        EXPECT_EQ(call.dataAvailable, 0);
        EXPECT_EQ(call.lost, 6);
        EXPECT_EQ(call.lostReason, PRES_LOST_BY_WRITER);
        EXPECT_EQ(call.rejected, 0);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0) << "nothing stored";
        EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), 0);
        EXPECT_TRUE(log.contains("batch sample count")) << log.text();
        expectBalanced(queue, {w});
    }
}

/* A writer's batch keeps the members its history replaced, marked for
 * discarding, beside its count of the rest: such a batch carries no more
 * samples than it announces and is stored, its marked members left out. */
TEST(PsReaderQueueReceiveTest, BatchWithDiscardedMembersBeyondItsCountIsStored)
{
    for (const bool reliable : {false, true}) {
        SCOPED_TRACE(reliable ? "ordered" : "unordered");
        PRESPsReaderQueueProperty p = limits(1, -1, -1, reliable);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, reliable);
        Batch batch(true, {{0x10, 1, nullptr, 0},
                           {0x08, 2, nullptr, 0},
                           {0x10, 3, nullptr, 0},
                           {0x08, 4, nullptr, 0}});
        MIGGeneratorSample s = batch.sample(1);
        s.batchSampleCount = 2;
        expectKeptOrDroppedQuietly(queue, newData(queue, w, s, 1, 0), {2, 4}, {w});
    }
}

/* A DATA_BATCH announcing more samples than its records hold is counted by
 * its records: the announced count alone refused a batch that fits every
 * limit, counted samples that never came lost and rejected, and made the
 * writer's largest batch leave no room for its next DATA. */
TEST(PsReaderQueueReceiveTest, BatchAnnouncingMoreSamplesThanItCarriesCountsItsRecords)
{
    struct Case {
        const char *name;
        int32_t historyKind;
        int32_t maxSamples;
        int32_t perWriter;
        bool reliable;
        uint32_t announced;
    };
    const Case cases[] = {
        {"under max samples per remote writer", 1, -1, 4, false, 100},
        {"under max samples per remote writer, ordered", 1, -1, 4, true, 100},
        {"under max samples", 1, 4, -1, false, 100},
        {"under max samples, ordered", 1, 4, -1, true, 0xFFFFFFFFu},
        {"under max samples, keep-last", 0, 4, -1, false, 100},
        {"under both limits", 1, 10, 10, false, 0x7FFFFFFFu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(c.historyKind, c.maxSamples, c.perWriter, c.reliable);
        Batch batch(true, {{0x08, 1, nullptr, 0}, {0x08, 2, nullptr, 0}});
        Queue honest(&p);
        PRESPsReaderQueueRemoteWriterQueue *hw = honest.writer(WRITER_A, c.reliable);
        expectKeptOrDroppedQuietly(honest, newData(honest, hw, batch.sample(1), 1, 0), {1, 2},
                                   {hw});
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        MIGGeneratorSample s = batch.sample(1);
        s.batchSampleCount = c.announced;
        const Call call = newData(queue, w, s, 1, 0);
        expectKeptOrDroppedQuietly(queue, call, {1, 2}, {w});
        EXPECT_EQ(PRESPsReaderQueue_getFreeCount(queue.q, w),
                  PRESPsReaderQueue_getFreeCount(honest.q, hw))
            << "room as after a batch announcing its two samples";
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

/* A batch larger than a reliable keep-all queue's max samples can never be
 * stored, whatever the application takes: it is given up (counted rejected
 * and lost) and handled, so that the writer's later samples go. A batch of
 * an ordered writer ahead of order, one that fits once samples are taken,
 * and one of a best-effort writer keep the refusal. */
TEST(PsReaderQueueReceiveTest, BatchLargerThanAReliableKeepAllQueueIsGivenUp)
{
    struct Case {
        const char *name;
        bool reliable;
        int32_t held;    /* plain samples 1.. stored first */
        int32_t members; /* of the batch */
        int64_t sn;      /* the batch's */
        int64_t lead;
        int result;
        int32_t lost;
    };
    const Case cases[] = {
        {"larger than the queue", true, 0, 6, 1, 1, 1, 6},
        {"larger than the queue, ahead of order", true, 0, 6, 3, 1, 0, 0},
        {"fits once samples are taken", true, 3, 2, 4, 4, 0, 0},
        {"larger than the queue, best effort", false, 0, 6, 1, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(1, 4, -1, c.reliable);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        std::vector<int32_t> stored;
        for (int32_t sn = 1; sn <= c.held; ++sn) {
            ASSERT_EQ(plain(queue, w, sn, sn).result, 1);
            stored.push_back(sn);
        }
        std::vector<psrq::BatchSample> members;
        for (int32_t i = 0; i < c.members; ++i) members.push_back({0x08, 100 + i, nullptr, 0});
        Batch batch(true, members);
        const int64_t next = c.sn == c.lead ? c.sn + 1 : c.lead;
        const Call call = newData(queue, w, batch.sample(c.sn), c.lead, next);
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.rejected, c.members) << "counted rejected for the samples limit";
        EXPECT_EQ(call.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
        EXPECT_EQ(call.lost, c.lost);
        if (c.lost > 0) {
            EXPECT_EQ(call.lostReason, PRES_LOST_BY_WRITER);
        }
        EXPECT_EQ(queue.readable(), stored) << "nothing of the batch stored";
        expectBalanced(queue, {w});
        if (c.result == 1) {
            /* the writer's next sample is taken */
            ASSERT_EQ(plain(queue, w, c.sn + 1, c.sn + 1).result, 1);
            stored.push_back(static_cast<int32_t>(c.sn + 1));
            EXPECT_EQ(queue.readable(), stored);
            expectBalanced(queue, {w});
        }
    }
}

/* A batch of five whose second and fourth members are marked for
 * discarding (flag 0x10), as the marked-member cases below send it. */
const std::vector<psrq::BatchSample> &markedBatchSamples()
{
    static const std::vector<psrq::BatchSample> samples = {{0x08, 101, nullptr, 0},
                                                           {0x10, 102, nullptr, 0},
                                                           {0x08, 103, nullptr, 0},
                                                           {0x10, 104, nullptr, 0},
                                                           {0x08, 105, nullptr, 0}};
    return samples;
}

/* Takes count samples from the queue, as the application would. */
void takeSamples(Queue &queue, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        psrq::Data d = {0, 0};
        PRESLoanedSampleInfo info;
        int found = 0;
        ASSERT_EQ(1, PRESPsReaderQueue_takeNextSample(queue.q, &found, &d, &info, nullptr, nullptr,
                                                      nullptr));
        ASSERT_EQ(1, found);
    }
}

/* A batch's members marked for discarding take no room: our writer
 * announces every member of its batch, those its history replaced
 * included, and the reliability layer reserves each member's number. A
 * batch of five with two marked fits a reliable keep-all queue of max
 * samples 4 when empty, and once the application takes what holds the
 * room; it is neither refused for good nor given up as larger than the
 * queue (nor warned of as larger than it). */
TEST(PsReaderQueueReceiveTest, BatchMembersMarkedForDiscardingTakeNoRoom)
{
    struct Case {
        const char *name;
        int32_t held;     /* plain samples 1.. stored first */
        int32_t reserved; /* the reliability layer's reservation, or -1 */
        int result;       /* of the first copy */
    };
    const Case cases[] = {
        {"into an empty queue", 0, -1, 1},
        {"into an empty queue, every member reserved", 0, 5, 1},
        {"into a queue full until taken", 3, -1, 0},
        {"into a queue full until taken, every member reserved", 3, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(1, 4, -1, true);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, true);
        std::vector<int32_t> stored;
        for (int32_t sn = 1; sn <= c.held; ++sn) {
            ASSERT_EQ(plain(queue, w, sn, sn).result, 1);
            stored.push_back(sn);
        }
        Batch batch(true, markedBatchSamples());
        const int64_t sn = c.held + 1;
        AllMasks masks;
        PRESLog_setBitmaps(-1, -1);
        LogCapture log;
        const Call first = newData(queue, w, batch.sample(sn), sn, sn + 1, c.reserved);
        EXPECT_EQ(first.result, c.result);
        EXPECT_EQ(first.lost, 0) << "nothing of the batch given up";
        if (c.result == 0) {
            EXPECT_EQ(first.rejectedReason, PRES_REJECTED_BY_SAMPLES_LIMIT);
            EXPECT_FALSE(log.contains("Batch rejected"))
                << "refused while the queue is full, not as larger than it: " << log.text();
        }
        expectBalanced(queue, {w});
        if (c.result == 0) {
            EXPECT_EQ(queue.readable(), stored);
            ASSERT_NO_FATAL_FAILURE(takeSamples(queue, c.held));
            const Call again = newData(queue, w, batch.sample(sn), sn, sn + 1, c.reserved);
            EXPECT_EQ(again.result, 1) << "the copy sent again fits";
            EXPECT_EQ(again.lost, 0);
            EXPECT_EQ(again.rejected, 0);
        }
        EXPECT_EQ(queue.readable(), (std::vector<int32_t>{101, 103, 105}));
        expectBalanced(queue, {w});
    }
}

/* Nor do they count against a writer's own limit: a batch of five with
 * two marked stores three samples, within max samples per remote writer
 * 4, ordered or not (a refusal there counts the batch lost), also where
 * copies waiting in virtual samples count too (a virtual writer list with
 * availability; a refusal there stored none of it, and lost it
 * unordered). */
TEST(PsReaderQueueReceiveTest, BatchMembersMarkedForDiscardingPassTheWriterLimit)
{
    struct Case {
        const char *name;
        bool virtualQueue;
    };
    const Case cases[] = {{"", false}, {"copies waiting in virtual samples counted", true}};
    for (const Case &c : cases) {
        for (const bool reliable : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(reliable ? "ordered" : "unordered");
            PRESPsReaderQueueProperty p = limits(1, -1, 4, reliable);
            if (c.virtualQueue) {
                p.virtualWriterListKind = PRES_VIRTUAL_WRITER_LIST_WITH_AVAILABILITY;
                p.remoteVirtualWriters = {2, -1, -1};
            }
            Queue queue(&p);
            ASSERT_NE(nullptr, queue.q);
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, reliable);
            Batch batch(true, markedBatchSamples());
            expectKeptOrDroppedQuietly(queue, newData(queue, w, batch.sample(1), 1, 0),
                                       {101, 103, 105}, {w});
        }
    }
}

/* Nor in the room the queue reports to the reliability layer, which asks
 * for no more missing DATA than that: its largest batch is the samples a
 * batch took, so an emptied queue of 4 (in all, or of the writer's) that
 * stored a batch of five with two marked still has room for one more
 * such batch, not none (the reader would then ask for nothing again). */
TEST(PsReaderQueueReceiveTest, BatchMembersMarkedForDiscardingLeaveTheReportedRoom)
{
    struct Case {
        const char *name;
        int32_t maxSamples, perWriter;
    };
    const Case cases[] = {{"max samples 4", 4, -1}, {"max samples per remote writer 4", -1, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(1, c.maxSamples, c.perWriter, true);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, true);
        Batch batch(true, markedBatchSamples());
        expectKeptOrDroppedQuietly(queue, newData(queue, w, batch.sample(1), 1, 0), {101, 103, 105},
                                   {w});
        ASSERT_NO_FATAL_FAILURE(takeSamples(queue, 3));
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 0);
        EXPECT_EQ(PRESPsReaderQueue_getFreeCount(queue.q, w), 1);
        expectBalanced(queue, {w});
    }
}

/* Nor are they counted lost or rejected where the batch is given up or
 * refused whole: they were never samples of the reader's stream (the
 * writer's history replaced them, and a queue that stores the batch
 * counts nothing for them), so a batch of five with two marked counts
 * three, as the counting pass's count would. */
TEST(PsReaderQueueReceiveTest, BatchMembersMarkedForDiscardingAreNotCountedLost)
{
    struct Case {
        const char *name;
        int32_t maxSamples, perWriter;
        bool reliable;
        int32_t lostReason, rejectedReason;
    };
    const Case cases[] = {
        {"over the writer limit, unordered", -1, 2, false,
         PRES_LOST_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT,
         PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT},
        {"over the writer limit, ordered", -1, 2, true,
         PRES_LOST_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT,
         PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT},
        {"larger than a reliable keep-all queue", 2, -1, true, PRES_LOST_BY_WRITER,
         PRES_REJECTED_BY_SAMPLES_LIMIT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = limits(1, c.maxSamples, c.perWriter, c.reliable);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, c.reliable);
        Batch batch(true, markedBatchSamples());
        const Call call = newData(queue, w, batch.sample(1), 1, 2);
        EXPECT_EQ(1, call.result) << "given up, handled";
        EXPECT_EQ(3, call.lost) << "the three samples the batch carries";
        EXPECT_EQ(c.lostReason, call.lostReason);
        EXPECT_EQ(3, call.rejected);
        EXPECT_EQ(c.rejectedReason, call.rejectedReason);
        EXPECT_TRUE(queue.readable().empty());
        expectBalanced(queue, {w});
    }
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
