/* The keyless reader queue's read, take and loans: selection by state,
 * the instance-state notice, ranks, infos running out, finish freeing taken
 * samples with their last loan, pruning and replacement of lent samples,
 * an undone read forgetting only its own read records, and an
 * allocation-failure sweep of read and take. */
#include "presentation/PsReaderQueueImpl.h"

#include "CstReaderCollatorTestSupport.h"
#include "PsReaderQueueTestFixture.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

using psrq::Queue;
using psrq::T0;
using psrq::WRITER_A;

// As a mask, -1 has every bit set, so it selects every state. Passed as max it leaves the number
// of samples to the queue's own maxSamplesPerRead.
constexpr int32_t ANY = -1;

// Reliable queue properties with historyKind 1, under which the tests expect no stored sample to
// be pushed out. maxPerRead caps a single read or take. maxInfos of -1 leaves the info pool
// unbounded.
PRESPsReaderQueueProperty keepAll(int32_t maxPerRead = 256, int32_t maxInfos = -1)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = psrq::READER;
    p.reliabilityKind = 2;
    p.historyKind = 1;
    p.maxSamplesPerRead = maxPerRead;
    p.infos.maximal = maxInfos;
    // A bounded pool starts at its bound, so the initial size cannot exceed the maximal one:
    // keepAll(256, 2) gives a pool of exactly 2 infos.
    if (maxInfos >= 0) p.infos.initial = maxInfos;
    return p;
}

/* One read's arrays and results; finish gives the loans back. */
struct Loan {
    // The Loan keeps the raw queue pointer and does not own it, so it must be destroyed before the
    // Queue. The tests declare it after the Queue for that reason.
    explicit Loan(Queue &queue) : q(queue.q) {}
    ~Loan() { finish(); }
    // The call writes its results into the members, so one Loan holds the result of one call;
    // overlapping loans need a Loan each. The return value says whether the call worked. An empty
    // or cut-short selection still returns 1, so failReason and count must be looked at as well.
    int readOrTake(int take, int32_t max = ANY, int32_t sampleMask = ANY,
                   const PRESPsReaderQueueHandle *handle = nullptr)
    {
        return PRESPsReaderQueue_readOrTake(q, &failReason, &data, &count, &infos, &infoCount, max,
                                            handle, sampleMask, ANY, ANY, -1, nullptr, &rcs,
                                            nullptr, take, nullptr);
    }
    // Runs again from the destructor after an explicit call, so it must leave nothing that could
    // be given back twice. The loans go back first, while the arrays that name them are still
    // held, and the arrays follow.
    void finish()
    {
        // A null infos means that the call lent nothing, so there is no loan to finish.
        if (infos != nullptr) {
            PRESPsReaderQueue_finish(q, data, count, infos, infoCount, &rcs, nullptr, nullptr);
        }
        PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
        // With the counts at zero, values() returns an empty list after finish instead of reading
        // arrays that went back.
        count = infoCount = 0;
    }
    /* The a fields of the data read (-99 for the notice). */
    std::vector<int32_t> values() const
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < count; ++i) {
            // validData is checked before the cast because the notice carries no value of its own.
            // -99 cannot be mistaken for data, since the tests deliver only positive values.
            out.push_back(infos[i]->validData ? static_cast<const psrq::Data *>(data[i])->a : -99);
        }
        return out;
    }
    PRESPsReaderQueue *q;
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0, infoCount = 0, failReason = 0;
    // The mask filled by the read is handed to finish as well, which may update it.
    PRESReadConditionStateMask rcs = 0;
};

/* Samples still allocated and counted against max samples. */
void expectInUseAndHeld(Queue &queue, int32_t n)
{
    // The two counters are checked together because a taken sample must stay in both until its
    // last loan ends, and leave both then.
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), n);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), n);
}

// Delivers from..to inclusive. A failed ASSERT_TRUE leaves only this function, not the calling
// test, which then goes on with fewer samples and fails at its own checks.
void fill(Queue &queue, PRESPsReaderQueueRemoteWriterQueue *w, int64_t from, int64_t to)
{
    for (int64_t sn = from; sn <= to; ++sn) {
        // The value equals the sequence number, so the list from values() reads directly as the
        // sequence numbers handed out.
        ASSERT_TRUE(queue.deliverData(w, sn, static_cast<int32_t>(sn), T0));
    }
}

/* The recount the counts must equal: polled samples, entries with READ and
 * NOT_READ samples (the notice included). */
void expectRecount(Queue &queue)
{
    // Walks the entry list and derives the totals from scratch, so that a stored counter that
    // missed an update in some read, take, prune or undo shows up as a difference.
    int32_t polled = 0, read = 0, notRead = 0;
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        int r = 0, n = 0;
        PRESPsReaderQueueEntry_getStates(e, &r, &n);
        read += r;
        notRead += n;
        polled += e->sampleCount;
    }
    // The notice has no entry in the list, so the walk misses it. It counts towards the READ or
    // NOT_READ total but not towards polled: one read sample plus a read notice gives read 2,
    // notRead 0 and polled 1.
    if (queue.q->noticePending) {
        (queue.q->noticeSampleState == PRES_SAMPLE_STATE_READ ? read : notRead) += 1;
    }
    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), polled);
    EXPECT_EQ(queue.q->readEntryCount, read);
    EXPECT_EQ(queue.q->notReadEntryCount, notRead);
    // The read-condition mask has to agree with the same recounted totals. A queue with correct
    // counters but a stale mask would otherwise go unnoticed.
    EXPECT_EQ(PRESPsReaderQueue_getReadConditionState(queue.q),
              PRESReadCondition_convertStatusToBits(read, notRead, queue.q->viewState,
                                                    queue.q->instanceState, queue.q->streamKind));
}

TEST(PsReaderQueueReadTest, NanosecondsFromFractions)
{
    struct Case {
        int32_t sec;
        uint32_t frac;
        int32_t secOut;
        uint32_t nanosec;
    };
    // A nonzero fraction is rounded up by one where it is not exact, so half a second gives
    // 500000001. 0xFFFFFFFF reaches 1000000000, which moves 5 seconds to 6 with 0 nanoseconds.
    // Infinite seconds must not be incremented, so in the last case the 1000000000 stays in the
    // nanoseconds.
    const Case cases[] = {
        {5, 0, 5, 0},
        {5, 2305843009u, 5, 536870912u},         /* exact: no + 1 */
        {5, 0x80000000u, 5, 500000001u},
        {5, 0xFFFFFFFFu, 6, 0u},                 /* 999999999 + 1 carries */
        {JIX_NTP_TIME_SEC_INFINITE, 0xFFFFFFFFu, JIX_NTP_TIME_SEC_INFINITE, 1000000000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frac);
        // The seconds are read and possibly changed by the call, so it works on a copy of the
        // constant case.
        int32_t sec = c.sec;
        EXPECT_EQ(PRESPsReaderQueueTime_nanosecFromFrac(c.frac, &sec), c.nanosec);
        EXPECT_EQ(sec, c.secOut);
    }
}

TEST(PsReaderQueueReadTest, SelectionTable)
{
    // Each case runs on three unread samples with at most 2 per read. The second read shows
    // indirectly what the first one changed: whatever it lent is READ by then and no longer
    // matches.
    struct Case {
        const char *name;
        int32_t max;
        int32_t sampleMask;
        bool otherHandle;
        bool validHandle;
        std::vector<int32_t> first;  /* the first read */
        std::vector<int32_t> second; /* a NOT_READ read after it */
    };
    // When the first read lends nothing, 1 to 3 all stay NOT_READ and the second read gives 1 and
    // 2, cut off by the limit of 2. When the first lends 1 and 2, only 3 remains. A max of 10 does
    // not raise the limit.
    const Case cases[] = {
        {"max 0 reads nothing", 0, ANY, false, false, {}, {1, 2}}, /* capped at 2 */
        {"max above max per read is capped", 10, ANY, false, false, {1, 2}, {3}},
        {"NOT_READ only from the cursor", 2, PRES_SAMPLE_STATE_NOT_READ, false, false, {1, 2}, {3}},
        {"READ only finds none yet", ANY, PRES_SAMPLE_STATE_READ, false, false, {}, {1, 2}},
        {"another handle length reads nothing", ANY, ANY, true, false, {}, {1, 2}},
        {"a valid handle reads nothing", ANY, ANY, false, true, {}, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = keepAll(2);
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        fill(queue, w, 1, 3);
        // The queue answers to a handle of length 16 that is not marked valid. The flags spoil one
        // of the two properties at a time, so each mismatch is tested by itself.
        PRESPsReaderQueueHandle handle = {{0}, c.otherHandle ? 8 : 16, c.validHandle ? 1 : 0};
        {
            Loan first(queue);
            // A selection that matches nothing is a success with an empty result, so the return
            // value and failReason are the same in all cases.
            EXPECT_EQ(first.readOrTake(0, c.max, c.sampleMask, &handle), 1);
            EXPECT_EQ(first.values(), c.first);
            EXPECT_EQ(first.failReason, PRES_RETCODE_OK);
        }
        Loan second(queue);
        EXPECT_EQ(second.readOrTake(0, ANY, PRES_SAMPLE_STATE_NOT_READ), 1);
        EXPECT_EQ(second.values(), c.second);
        expectRecount(queue);
    }
}

TEST(PsReaderQueueReadTest, ReadMakesSamplesReadAndTheViewNotNew)
{
    PRESPsReaderQueueProperty p = keepAll();
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    fill(queue, w, 1, 3);
    EXPECT_EQ(PRESPsReaderQueue_getViewState(queue.q), PRES_VIEW_STATE_NEW);
    {
        // The inner block ends this loan before the check for outstanding loans below it.
        Loan read(queue);
        ASSERT_EQ(read.readOrTake(0), 1);
        ASSERT_EQ(read.values(), (std::vector<int32_t>{1, 2, 3}));
        for (int32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const PRESLoanedSampleInfo *info = read.infos[i];
            EXPECT_EQ(info->sampleState, PRES_SAMPLE_STATE_NOT_READ) << "the state before";
            // The rank is the number of samples that follow in the same result: with three lent,
            // 2, 1 and 0.
            EXPECT_EQ(info->sampleRank, 2 - i);
            // The writer stays attached throughout, so the instance never comes back to life and
            // all samples belong to one generation.
            EXPECT_EQ(info->generationRank, 0);
            EXPECT_EQ(info->absoluteGenerationRank, 0);
            EXPECT_EQ(info->validData, 1);
            EXPECT_EQ(info->publicationHandle.isValid, 1);
            EXPECT_EQ(info->publicationHandle.value[0], 0x01) << "most significant octet first";
            EXPECT_EQ(REDASequenceNumber_toInt64(&info->publicationSn), i + 1);
            // Publication and reception numbers agree here because a single writer delivers 1, 2,
            // 3 in order to a fresh queue.
            EXPECT_EQ(info->receptionSn, static_cast<uint64_t>(i + 1));
            EXPECT_EQ(info->queue, queue.q);
        }
        EXPECT_EQ(PRESPsReaderQueue_getViewState(queue.q), PRES_VIEW_STATE_NOT_NEW);
        EXPECT_TRUE(PRESPsReaderQueue_hasOutstandingLoans(queue.q));
        expectRecount(queue);
    }
    EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(queue.q));
    // The three samples are READ by now, so a NOT_READ read finds nothing. That must not leave
    // arrays checked out, as there is no loan whose end would return them.
    Loan again(queue);
    EXPECT_EQ(again.readOrTake(0, ANY, PRES_SAMPLE_STATE_NOT_READ), 1);
    EXPECT_TRUE(again.values().empty());
    EXPECT_EQ(again.data, nullptr) << "the arrays taken for nothing went back";
    // The READ samples are still stored, and the state reported is now READ, because the earlier
    // read changed it after filling in its own infos.
    Loan readAgain(queue);
    ASSERT_EQ(readAgain.readOrTake(0, ANY, PRES_SAMPLE_STATE_READ), 1);
    EXPECT_EQ(readAgain.values(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(readAgain.infos[0]->sampleState, PRES_SAMPLE_STATE_READ);
    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), 3) << "a read takes nothing";
}

TEST(PsReaderQueueReadTest, TakenSamplesLiveUntilTheirLastLoan)
{
    PRESPsReaderQueueProperty p = keepAll();
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    fill(queue, w, 1, 4);
    Loan read(queue);
    // The max of 2 makes the two loans overlap in part: 1 and 2 are lent to both the read and the
    // take that follows, 3 and 4 to the take alone.
    ASSERT_EQ(read.readOrTake(0, 2), 1); /* 1 and 2 lent by a read */
    Loan take(queue);
    ASSERT_EQ(take.readOrTake(1), 1);
    EXPECT_EQ(take.values(), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), 0);
    // The take unlinks the entries at once, although the memory of all four samples is still lent.
    EXPECT_EQ(PRESPsReaderQueue_getFirstEntry(queue.q), nullptr);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 4) << "all still lent";
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 4);
    expectRecount(queue);
    // Ending the take frees 3 and 4, whose last loan it was. 1 and 2 still have the read's loan,
    // so the count goes from 4 to 2, and to 0 once the read finishes.
    take.finish();
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 2) << "1 and 2 lent to the read";
    EXPECT_EQ(static_cast<const psrq::Data *>(read.data[1])->a, 2) << "still intact";
    read.finish();
    expectInUseAndHeld(queue, 0);
    EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(queue.q));
    // A new delivery and take go through the lists that the delayed freeing has just changed.
    fill(queue, w, 5, 5);
    Loan after(queue);
    ASSERT_EQ(after.readOrTake(1), 1);
    EXPECT_EQ(after.values(), std::vector<int32_t>{5}) << "the lists are sound after freeing";
}

TEST(PsReaderQueueReadTest, InfosExhaustedGivesAPartialReadThatFinishRestores)
{
    // Two infos for three samples force the take to stop early.
    PRESPsReaderQueueProperty p = keepAll(256, 2);
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    fill(queue, w, 1, 3);
    Loan first(queue);
    // Running out partway is not a failed call: it returns 1 with the two samples it had infos
    // for, and failReason tells the caller that the result was cut short.
    ASSERT_EQ(first.readOrTake(1), 1);
    EXPECT_EQ(first.failReason, PRES_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(first.values(), (std::vector<int32_t>{1, 2}));
    // The first loan still holds both infos. Sample 3 must not be removed from the queue, since
    // without an info nobody would receive it.
    Loan blocked(queue);
    ASSERT_EQ(blocked.readOrTake(1), 1);
    EXPECT_EQ(blocked.failReason, PRES_RETCODE_OUT_OF_RESOURCES);
    EXPECT_TRUE(blocked.values().empty());
    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), 1) << "nothing taken without an info";
    // Finishing returns the two infos to the pool, which lets the next take reach sample 3.
    first.finish();
    Loan rest(queue);
    ASSERT_EQ(rest.readOrTake(1), 1);
    EXPECT_EQ(rest.failReason, PRES_RETCODE_OK);
    EXPECT_EQ(rest.values(), std::vector<int32_t>{3});
    expectRecount(queue);
}

TEST(PsReaderQueueReadTest, NoticeIsTakenOnceAndStaysReadAfterARead)
{
    for (int take : {0, 1}) {
        SCOPED_TRACE(take ? "take" : "read");
        PRESPsReaderQueueProperty p = keepAll();
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        fill(queue, w, 1, 1);
        // Giving back the only writer leaves the instance without writers, and the queue has to
        // tell the reader so through the notice.
        PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, w, nullptr, nullptr, &T0, &T0);
        ASSERT_TRUE(PRESPsReaderQueue_hasPendingNotice(queue.q));
        {
            Loan loan(queue);
            ASSERT_EQ(loan.readOrTake(take), 1);
            // The notice comes after the stored data, so its info is at index 1.
            ASSERT_EQ(loan.values(), (std::vector<int32_t>{1, -99}));
            const PRESLoanedSampleInfo *notice = loan.infos[1];
            EXPECT_EQ(notice->validData, 0);
            EXPECT_EQ(notice->sampleState, PRES_SAMPLE_STATE_NOT_READ);
            EXPECT_EQ(notice->instanceState, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS);
            // No sample stands behind the notice, so the source time and sequence number are the
            // invalid or unknown markers. The virtual GUID still names the writer that left.
            EXPECT_EQ(notice->sourceTimestampSec, -1);
            EXPECT_EQ(REDASequenceNumber_compare(&notice->publicationSn,
                                                 &PRES_SEQUENCE_NUMBER_UNKNOWN), 0);
            EXPECT_EQ(MIGRtpsGuid_compare(&notice->publicationVirtualGuid, &WRITER_A), 0);
            EXPECT_EQ(notice->sample, nullptr);
            // The data slot points at the queue's shared empty sample while info->sample is null.
            // Code that needs the real sample has to test validData or sample, not the data
            // pointer.
            EXPECT_EQ(loan.data[1], queue.q->emptyDataSample);
            expectRecount(queue);
        }
        // A take consumes the notice. A read only turns it READ, so it stays pending and is
        // returned again by the next read that accepts READ.
        EXPECT_EQ(PRESPsReaderQueue_hasPendingNotice(queue.q), take == 0);
        Loan again(queue);
        ASSERT_EQ(again.readOrTake(0), 1);
        if (take) {
            EXPECT_TRUE(again.values().empty());
        } else {
            EXPECT_EQ(again.values(), (std::vector<int32_t>{1, -99}));
            EXPECT_EQ(again.infos[1]->sampleState, PRES_SAMPLE_STATE_READ);
        }
        expectRecount(queue);
    }
}

TEST(PsReaderQueueReadTest, NoWritersPurgeRemovesEntriesAndLentOnesLiveOn)
{
    PRESPsReaderQueueProperty p = keepAll();
    // With a zero delay the samples are due for purging at the very moment the last writer leaves,
    // so the same T0 serves for the departure and for the prune.
    p.autopurgeNoWriterSamplesDelay = {0, 0};
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    fill(queue, w, 1, 3);
    Loan lent(queue);
    ASSERT_EQ(lent.readOrTake(0, 1), 1); /* 1 lent */
    // The flag is raised directly on the queue before the writer leaves, and the call that returns
    // the writer is then expected to empty the queue.
    queue.q->purgeNeeded = 1;
    PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, w, nullptr, nullptr, &T0, &T0);
    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), 0);
    // 2 and 3 had no loan and are freed at once. 1 leaves the queue, so polled is 0, but its
    // memory waits for the loan.
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 1) << "the lent one lives on";
    EXPECT_TRUE(PRESPsReaderQueue_hasPendingNotice(queue.q)) << "expires now";
    expectRecount(queue);
    // The notice outlasts the call that created it and goes with this later prune, even though the
    // time passed is the same T0.
    PRESPsReaderQueue_pruneAndUpdate(queue.q, &T0, 0, 0, nullptr, PRES_PRUNE_REASON_LIFESPAN,
                                     nullptr, 0, nullptr, nullptr);
    EXPECT_FALSE(PRESPsReaderQueue_hasPendingNotice(queue.q)) << "cleared by the next prune";
    expectRecount(queue);
    lent.finish();
    expectInUseAndHeld(queue, 0);
}

TEST(PsReaderQueueReadTest, KeepLastMarksALentSampleReplacedAndKeepsIt)
{
    PRESPsReaderQueueProperty p = keepAll();
    // historyKind 0 with a depth of 2 keeps just the two newest samples, so the arrival of 3
    // pushes out 1.
    p.historyKind = 0;
    p.historyDepth = 2;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    fill(queue, w, 1, 2);
    Loan lent(queue);
    ASSERT_EQ(lent.readOrTake(0, 1), 1);
    // The pointer is good only while the loan lasts, so replaced has to be checked before
    // lent.finish().
    PRESPsReaderQueueSample *first = lent.infos[0]->sample;
    fill(queue, w, 3, 3);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(first->replaced, 1);
    EXPECT_EQ(static_cast<const psrq::Data *>(lent.data[0])->a, 1) << "kept for the loan";
    // Two stored samples plus the replaced one that is still lent make 3; finishing the loan
    // brings the count down to 2.
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 3);
    expectRecount(queue);
    lent.finish();
    expectInUseAndHeld(queue, 2);
}

TEST(PsReaderQueueReadTest, NextSampleCopiesAndGivesTheLoanBack)
{
    PRESPsReaderQueueProperty p = keepAll();
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    fill(queue, w, 1, 2);
    /* Expected a of the next sample, 0 for none. */
    for (int32_t expected : {1, 2, 0}) {
        SCOPED_TRACE(expected);
        // Zeroed for each call, so the last round also shows that nothing is written to the
        // caller's sample when none is found.
        psrq::Data d = {0, 0};
        PRESLoanedSampleInfo info;
        int found = -1;
        ASSERT_EQ(PRESPsReaderQueue_readOrTakeNextSample(queue.q, &found, &d, &info, 1, nullptr,
                                                         nullptr, nullptr),
                  1);
        EXPECT_EQ(found, expected != 0 ? 1 : 0);
        EXPECT_EQ(d.a, expected);
        // info has no initial value and is filled only when a sample was found, so it may be read
        // only then.
        if (found) {
            EXPECT_EQ(info.validData, 1);
        }
        EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(queue.q));
    }
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
}

/* The next-sample read or take whose copy fails loses nothing: the sample
 * stays as it was (NOT_READ) and the next call hands it out first; a copy
 * that succeeds takes its sample, and the instance-state notice is taken
 * in its turn. The read form leaves everything stored. */
TEST(PsReaderQueueReadTest, ANextSampleTakeWhoseCopyFailsLeavesItsSample)
{
    // The copy function below is a lambda without captures, so its budget of successful copies
    // sits in a static, which it can reach without one.
    static int copies = 0;
    for (int take : {0, 1}) {
        SCOPED_TRACE(take ? "takeNextSample" : "readNextSample");
        PRESPsReaderQueueProperty p = keepAll();
        Queue queue(&p);
        queue.plugin().copySampleFnc = [](PRESTypePluginEndpointData, void *dst, const void *src) {
            // The budget is tested before it is decremented: 0 fails the first call and leaves -1,
            // while 2 lets two copies through and fails a third. The budget therefore has to be
            // set anew before each phase.
            if (copies-- <= 0) return 0;
            *static_cast<psrq::Data *>(dst) = *static_cast<const psrq::Data *>(src);
            return 1;
        };
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        fill(queue, w, 1, 2);
        // The writer leaves before anything is read, so the notice waits behind samples 1 and 2.
        PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, w, nullptr, nullptr, &T0, &T0);
        ASSERT_TRUE(PRESPsReaderQueue_hasPendingNotice(queue.q));
        psrq::Data d = {0, 0};
        PRESLoanedSampleInfo info;
        int found = -1;
        {
            LogCapture log; /* the copy's failure is logged */
            copies = 0;
            EXPECT_EQ(0, PRESPsReaderQueue_readOrTakeNextSample(queue.q, &found, &d, &info, take,
                                                                nullptr, nullptr, nullptr));
        }
        // A failed copy must also report found as 0, so that a caller does not use the half-filled
        // sample.
        EXPECT_EQ(0, found);
        EXPECT_EQ((std::vector<int32_t>{1, 2}), queue.readable()) << "the sample stays";
        expectRecount(queue);

        // Two copies are enough for three calls, because handing out the notice must not call the
        // copy function. If it did, the third call below would fail.
        copies = 2;
        // In the read form too, the second call moves on to 2, since the first turned 1 READ.
        // Seeing NOT_READ for 1 proves that the failed attempt restored its state.
        for (int32_t expected : {1, 2}) {
            ASSERT_EQ(1, PRESPsReaderQueue_readOrTakeNextSample(queue.q, &found, &d, &info, take,
                                                                nullptr, nullptr, nullptr));
            EXPECT_EQ(1, found);
            EXPECT_EQ(expected, d.a) << "1 is still NOT_READ";
            EXPECT_EQ(PRES_SAMPLE_STATE_NOT_READ, info.sampleState);
        }
        ASSERT_EQ(1, PRESPsReaderQueue_readOrTakeNextSample(queue.q, &found, &d, &info, take,
                                                            nullptr, nullptr, nullptr));
        EXPECT_EQ(1, found);
        EXPECT_EQ(0, info.validData) << "the notice";
        EXPECT_EQ(take == 0, PRESPsReaderQueue_hasPendingNotice(queue.q));
        // The successful takes have emptied the queue, while the reads have left both samples in
        // place.
        EXPECT_EQ((take ? std::vector<int32_t>{} : std::vector<int32_t>{1, 2}), queue.readable());
        expectRecount(queue);
        EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(queue.q));
    }
}

/* Two readers of one writer in a subscriber sharing its virtual writer
 * list: the first records what it reads (explicit acknowledgment), the
 * second does not. A read the second undoes (a next sample whose copy
 * fails, a loan given back unread) forgets no read record, so the first
 * reader's record of the same sample stays for its acknowledgment; a read
 * the first undoes forgets its own record. */
TEST(PsReaderQueueReadTest, AnUndoneReadForgetsOnlyTheReadRecordsItMade)
{
    static int copies = 0;
    PRESReaderQueueVirtualWriterListProperty lp;
    PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
    lp.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    lp.accessScope = 2;
    // Each case names the queue that undoes its read, the way it does so, and the read intervals
    // that must remain in the shared list.
    struct Case {
        const char *name;
        bool recordingUndoes; /* else the one not recording */
        bool nextSample;      /* else a loan given back unread */
        const char *recordsLeft;
    } const cases[] = {
        {"not recording, next sample", false, true, "1-1"},
        {"not recording, loan given back unread", false, false, "1-1"},
        {"recording, loan given back unread", true, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both queues use this list and do not own it here. The block below ends their lifetime
        // before the list is deleted.
        PRESReaderQueueVirtualWriterList *list =
            PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
        ASSERT_NE(nullptr, list);
        {
            PRESPsReaderQueueProperty p = keepAll();
            p.virtualWriterListKind = 1;
            p.accessScope = 2;
            p.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
            Queue recording(&p, nullptr, nullptr, nullptr, nullptr, list);
            // The second reader needs a GUID of its own in the shared list. Its protocol
            // acknowledgment kind makes it the one that records no reads.
            p.readerGuid.objectId += 0x100;
            p.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_PROTOCOL;
            Queue plain(&p, nullptr, nullptr, nullptr, nullptr, list);
            ASSERT_TRUE(recording.q != nullptr && plain.q != nullptr);
            Queue &undoing = c.recordingUndoes ? recording : plain;
            undoing.plugin().copySampleFnc = [](PRESTypePluginEndpointData, void *dst,
                                                const void *src) {
                if (copies-- <= 0) return 0;
                *static_cast<psrq::Data *>(dst) = *static_cast<const psrq::Data *>(src);
                return 1;
            };
            // Both queues get sequence number 1 of the same writer, so a record of it made by one
            // reader is visible through the same virtual writer to the other.
            fill(recording, recording.writer(WRITER_A), 1, 1);
            fill(plain, plain.writer(WRITER_A), 1, 1);
            PRESReaderQueueVirtualWriter *w =
                PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &WRITER_A);
            ASSERT_NE(nullptr, w);
            // Puts the recording reader's 1-1 in place first, so that there is something the other
            // reader's undo could wrongly erase. When the recording queue itself undoes, its own
            // read further down makes the record.
            if (!c.recordingUndoes) {
                Loan read(recording);
                ASSERT_EQ(1, read.readOrTake(0));
                ASSERT_EQ(std::vector<int32_t>{1}, read.values());
                read.finish();
                ASSERT_EQ(std::vector<std::string>{"1-1"}, jixtest::intervalsOf(&w->readIntervals));
            }
            if (c.nextSample) {
                psrq::Data d = {0, 0};
                PRESLoanedSampleInfo info;
                int found = -1;
                LogCapture log; /* the copy's failure is logged */
                copies = 0;
                EXPECT_EQ(0, PRESPsReaderQueue_readOrTakeNextSample(undoing.q, &found, &d, &info, 0,
                                                                    nullptr, nullptr, nullptr));
            } else {
                Loan read(undoing);
                ASSERT_EQ(1, read.readOrTake(0));
                ASSERT_EQ(std::vector<int32_t>{1}, read.values());
                // The Loan still holds its arrays after this call, which gets them by value, so
                // read.finish() follows to return them.
                PRESPsReaderQueue_finishUnread(undoing.q, read.data, read.count, read.infos,
                                               read.infoCount, nullptr, nullptr, nullptr);
                read.finish();
            }
            // A single NOT_READ sample: the state from before the read is back.
            EXPECT_EQ("N", psrq::sampleStates(undoing.q)) << "undone";
            // An empty text stands for no interval at all, so it becomes an empty list and not a
            // list with one empty string.
            const std::vector<std::string> left = *c.recordsLeft == 0
                                                      ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.recordsLeft};
            EXPECT_EQ(left, jixtest::intervalsOf(&w->readIntervals));
            EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(undoing.q));
            /* Each queue's fixture counts every data sample out: none may
             * be left in the other's. */
            for (Queue *queue : {&recording, &plain}) {
                Loan take(*queue);
                EXPECT_EQ(1, take.readOrTake(1));
            }
        }
        PRESReaderQueueVirtualWriterList_delete(list);
    }
}

/* The read and take forms pass their take flag and the arguments they
 * have to readOrTake: a read leaves the samples READ and polled, a take
 * removes them; the instance forms read the keyless instance by its (nil)
 * handle and nothing by another; the next-sample forms copy the next NOT_READ
 * sample out. */
TEST(PsReaderQueueReadTest, ReadAndTakeFormsPassTheirFlagAndArguments)
{
    using Plain = std::remove_const_t<decltype(PRESPsReaderQueue_read)>;
    using Instance = std::remove_const_t<decltype(PRESPsReaderQueue_readInstance)>;
    // Exactly one of the two function pointers is set in each row, and form below picks its
    // argument list by testing plain.
    const struct {
        const char *name;
        Plain plain;       /* or NULL: */
        Instance instance; /* an instance form */
        bool take;
    } forms[] = {
        {"read", PRESPsReaderQueue_read, nullptr, false},
        {"take", PRESPsReaderQueue_take, nullptr, true},
        {"readInstance", nullptr, PRESPsReaderQueue_readInstance, false},
        {"takeInstance", nullptr, PRESPsReaderQueue_takeInstance, true},
        {"readNextInstance", nullptr, PRESPsReaderQueue_readNextInstance, false},
        {"takeNextInstance", nullptr, PRESPsReaderQueue_takeNextInstance, true},
    };
    /* The keyless instance's handle: 16 zero octets, not valid. */
    const PRESPsReaderQueueHandle keyless = {{0}, 16, 0};
    PRESPsReaderQueueHandle other = keyless;
    // Differs from the keyless handle in its last octet alone; length and validity stay the same,
    // so only the value can cause the mismatch.
    other.value[15] = 1;
    for (const auto &f : forms) {
        SCOPED_TRACE(f.name);
        PRESPsReaderQueueProperty p = keepAll();
        Queue queue(&p);
        fill(queue, queue.writer(WRITER_A), 1, 3);
        // Gives both signatures one shape with a fixed max of 2. The plain forms have no handle
        // parameter and ignore the one passed.
        const auto form = [&](Loan &l, const PRESPsReaderQueueHandle *handle) {
            return f.plain != nullptr
                       ? f.plain(l.q, &l.failReason, &l.data, &l.count, &l.infos, &l.infoCount,
                                 2, ANY, ANY, ANY, -1, nullptr, &l.rcs, nullptr, nullptr)
                       : f.instance(l.q, &l.failReason, &l.data, &l.count, &l.infos,
                                    &l.infoCount, 2, handle, ANY, ANY, ANY, -1, &l.rcs, nullptr,
                                    nullptr);
        };
        // Runs before the matching call, which then also shows that the mismatched call left the
        // samples NOT_READ and in place.
        if (f.instance != nullptr) {
            Loan none(queue);
            ASSERT_EQ(1, form(none, &other));
            EXPECT_TRUE(none.values().empty()) << "another instance's handle reads nothing";
        }
        {
            Loan l(queue);
            ASSERT_EQ(1, form(l, &keyless));
            EXPECT_EQ(PRES_RETCODE_OK, l.failReason);
            EXPECT_EQ((std::vector<int32_t>{1, 2}), l.values()) << "at most 2";
            EXPECT_EQ(PRES_SAMPLE_STATE_NOT_READ, l.infos[0]->sampleState);
        }
        // Two of the three samples were handed out: a take leaves 1, a read leaves 3.
        EXPECT_EQ(f.take ? 1 : 3, PRESPsReaderQueue_getPolledCount(queue.q));
        Loan rest(queue);
        ASSERT_EQ(1, rest.readOrTake(0));
        // Fatal because infos[0] is used next. After a take the first remaining sample is 3, still
        // NOT_READ; after a read it is 1, already READ.
        ASSERT_EQ(f.take ? 1 : 3, rest.count);
        EXPECT_EQ(f.take ? PRES_SAMPLE_STATE_NOT_READ : PRES_SAMPLE_STATE_READ,
                  rest.infos[0]->sampleState);
        expectRecount(queue);
    }
    for (bool take : {false, true}) {
        SCOPED_TRACE(take ? "takeNextSample" : "readNextSample");
        PRESPsReaderQueueProperty p = keepAll();
        Queue queue(&p);
        fill(queue, queue.writer(WRITER_A), 1, 2);
        psrq::Data d = {0, 0};
        PRESLoanedSampleInfo info;
        int found = 0;
        ASSERT_EQ(1, take ? PRESPsReaderQueue_takeNextSample(queue.q, &found, &d, &info, nullptr,
                                                             nullptr, nullptr)
                          : PRESPsReaderQueue_readNextSample(queue.q, &found, &d, &info, nullptr,
                                                             nullptr, nullptr));
        EXPECT_EQ(1, found);
        EXPECT_EQ(1, d.a);
        EXPECT_EQ(take ? 1 : 2, PRESPsReaderQueue_getPolledCount(queue.q));
        EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(queue.q));
    }
}

TEST(PsReaderQueueReadTest, ReadAndTakeFailureSweepLendsAllOrAPrefixAndNothingIsLost)
{
    /* The info pool and the array pool grow at the call; under ordered
     * application acknowledgment every read SN is recorded too, in a
     * shared list whose interval pool grows one interval at a time (the
     * second writer's SN needs a new one), and a failed record undoes the
     * whole call. The samples: A's 1, B's 1, A's 2, read as 1, 2, 3. */
    struct Case {
        const char *name;
        int take;
        int32_t listKind;
        int32_t acknowledgmentKind;
    };
    const Case cases[] = {
        {"read", 0, 0, PRES_ACKNOWLEDGMENT_KIND_PROTOCOL},
        {"take", 1, 0, PRES_ACKNOWLEDGMENT_KIND_PROTOCOL},
        {"read, ordered acknowledgment", 0, 1, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED},
        {"take, ordered acknowledgment", 1, 1, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED},
    };
    const std::vector<int32_t> all = {1, 2, 3};
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks; /* warnings too */
    for (const Case &c : cases) {
        PRESPsReaderQueueProperty p = keepAll();
        // The pools start with one info and no arrays and grow one element at a time, so the call
        // under test has to allocate and gives the sweep several points of failure.
        p.infos = {1, -1, 1};
        p.outstandingReads = {0, -1, 1};
        p.virtualWriterListKind = c.listKind;
        p.acknowledgmentKind = c.acknowledgmentKind;
        // A fatal assertion leaves the test function at once, and the destructor still deletes the
        // list then. Being declared before the Queue, it runs after the queue that uses the list
        // is gone.
        struct ListOwner {
            PRESReaderQueueVirtualWriterList *list = nullptr;
            ~ListOwner() { PRESReaderQueueVirtualWriterList_delete(list); }
        };
        // Each step builds a new list and queue, so a failure in one step cannot influence the
        // next.
        for (jixtest::AllocationFailureSweep sweep(c.name); sweep.next();) {
            ListOwner owner;
            if (c.listKind != 0) {
                PRESReaderQueueVirtualWriterListProperty lp;
                PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
                lp.acknowledgmentKind = c.acknowledgmentKind;
                lp.sequenceNumberIntervalAllocation = {1, -1, 1};
                owner.list = PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
                ASSERT_NE(owner.list, nullptr) << c.name;
            }
            Queue queue(&p, nullptr, nullptr, nullptr, nullptr, owner.list);
            ASSERT_NE(queue.q, nullptr) << c.name;
            PRESPsReaderQueueRemoteWriterQueue *a = queue.writer(WRITER_A);
            PRESPsReaderQueueRemoteWriterQueue *b = queue.writer(psrq::WRITER_B);
            ASSERT_TRUE(a != nullptr && b != nullptr) << c.name;
            ASSERT_TRUE(queue.deliverData(a, 1, 1, T0)) << c.name;
            ASSERT_TRUE(queue.deliverData(b, 1, 2, T0)) << c.name;
            ASSERT_TRUE(queue.deliverData(a, 2, 3, T0)) << c.name;
            const std::string where = std::string(c.name) + " step " + std::to_string(sweep.step());
            std::vector<int32_t> lent;
            {
                LogCapture log;
                Loan l(queue);
                // Armed just around the call, so allocations made by the set-up and by the checks
                // are not the ones that fail.
                sweep.arm();
                const int ok = l.readOrTake(c.take);
                const bool complete = sweep.disarm();
                // Copied out while the loan is alive, since the checks after the block still need
                // to know what was lent.
                lent = l.values();
                if (complete) {
                    EXPECT_EQ(ok, 1) << where;
                    EXPECT_EQ(l.failReason, PRES_RETCODE_OK) << where;
                    EXPECT_EQ(lent, all) << where;
                } else if (!ok) {
                    /* Nothing stays lent. */
                    EXPECT_TRUE(lent.empty()) << where;
                    EXPECT_EQ(l.data, nullptr) << where;
                    EXPECT_EQ(l.infos, nullptr) << where;
                    // Even a failed take keeps all three samples stored and leaves none marked
                    // READ.
                    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), 3) << where;
                    EXPECT_EQ(queue.q->readEntryCount, 0) << where;
                } else {
                    /* A partial read says so; what it lent is the start. */
                    if (lent != all) {
                        // An allocation can fail and the call still lend everything; failReason is
                        // not checked then. A shorter result has to give the reason.
                        EXPECT_EQ(l.failReason, PRES_RETCODE_OUT_OF_RESOURCES) << where;
                    }
                    // The result has to be a gapless start of the sequence: if two were lent, they
                    // are 1 and 2, never 1 and 3.
                    EXPECT_EQ(lent, std::vector<int32_t>(all.begin(), all.begin() + lent.size()))
                        << where;
                }
                // The queue's loan counter must match what the caller received, or a loan would be
                // leaked or ended twice.
                EXPECT_EQ(queue.q->loanCount, static_cast<int32_t>(lent.size())) << where;
                // A call hit by a failure has to log something, even if it recovered, and an
                // undisturbed one has to stay silent.
                EXPECT_EQ(complete, log.lines().empty()) << where << ": " << log.text();
                expectRecount(queue);
            }
            EXPECT_EQ(queue.q->loanCount, 0) << where;
            /* The same call again without a failure gets the rest (a take)
             * or everything (a read). */
            Loan again(queue);
            // If a disturbed take lent 1 and 2, this one gives 3; after a failed call lent is
            // empty and it gives 1, 2, 3. A read always gives all three, as reading removes
            // nothing.
            ASSERT_EQ(again.readOrTake(c.take), 1) << where;
            EXPECT_EQ(again.failReason, PRES_RETCODE_OK) << where;
            EXPECT_EQ(again.values(),
                      c.take ? std::vector<int32_t>(all.begin() + lent.size(), all.end()) : all)
                << where;
            again.finish();
            expectRecount(queue);
            // Counted after the loans end: the two takes together have freed all samples, while
            // reads leave the 3 stored ones.
            expectInUseAndHeld(queue, c.take ? 0 : 3);
        }
    }
}

}  // namespace
