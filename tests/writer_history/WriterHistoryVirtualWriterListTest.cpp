/* Tests of the virtual writer list in memory: ranges and counts, the three
 * sample lists, writer information under the durability classes, failed
 * adds, lookups and the acknowledgment queries. */
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// OWN is passed to the list as its own writer's GUID, and OTHER is a second writer. The list
// treats the two differently, as the durability test shows.
const MIGRtpsGuid OWN = {1, 2, 3, 0x102};
const MIGRtpsGuid OTHER = {9, 9, 9, 0x102};

// These conversions let the tests use plain 64-bit numbers across the boundary between the two
// words: 0x100000000 is high 1, low 0.
REDASequenceNumber sn(int64_t v) { return REDASequenceNumber_fromInt64(v); }
int64_t v(const REDASequenceNumber &s) { return REDASequenceNumber_toInt64(&s); }

// Each test makes its own list, since durability class and writer limit differ between them. A
// test that deletes the list itself must set list_ to null, or TearDown would delete it a second
// time.
class VirtualWriterListTest : public ::testing::Test {
protected:
    // The leading 1 selects the in-memory mode, which is why suffix and connection can be null. A
    // positive maxVirtualWriters caps the writer pool.
    void make(int durabilityClass, int32_t maxVirtualWriters = -1)
    {
        list_ = WriterHistoryVirtualWriterList_new(1, durabilityClass, &OWN, &OWN, nullptr, 16, 4,
                                                   1, maxVirtualWriters, nullptr, 0, 1);
        ASSERT_NE(nullptr, list_);
    }
    void TearDown() override { WriterHistoryVirtualWriterList_delete(list_); }
    // Takes the virtual SN before the physical one, while the list call takes them the other way
    // round. The flags default to acknowledged, so a sample goes on a pending list only if a test
    // passes 0. The result is returned unchecked, so that tests can expect failures.
    int add(const MIGRtpsGuid &g, int64_t virtualSn, int64_t physicalSn, int appAcked = 1,
            int durAcked = 1)
    {
        const REDASequenceNumber p = sn(physicalSn), vs = sn(virtualSn);
        return WriterHistoryVirtualWriterList_addVirtualSample(list_, nullptr, &p, &vs, &g,
                                                               appAcked, durAcked, nullptr);
    }
    int remove(const MIGRtpsGuid &g, int64_t virtualSn)
    {
        const REDASequenceNumber vs = sn(virtualSn);
        return WriterHistoryVirtualWriterList_removeVirtualSample(list_, &g, &vs, nullptr);
    }
    // A pure lookup: it gives null for an unknown GUID and makes no writer, unlike a removal.
    WriterHistoryVirtualWriter *writer(const MIGRtpsGuid &g)
    {
        return WriterHistoryVirtualWriterList_findVirtualWriter(list_, &g);
    }
    // Counts the writers whose information is listed, which can be fewer than the writers the list
    // knows.
    int listed() const { return REDAInlineList_getSize(&list_->virtualWriterInfoList); }
    WriterHistoryVirtualWriterList *list_ = nullptr;
};

// The range follows the order of the adds, not the size of the numbers. After virtual SNs 5 and 3
// it reads first 5, last 3. Removing 5 takes the first SNs from the sample still held: virtual 3,
// physical 11.
TEST_F(VirtualWriterListTest, FirstAddFixesTheFirstSnAndRemovalsReadTheList)
{
    make(1);
    ASSERT_EQ(1, add(OTHER, 5, 10));
    ASSERT_EQ(1, add(OTHER, 3, 11));
    WriterHistoryVirtualWriter *w = writer(OTHER);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(2, w->sampleCount);
    EXPECT_EQ(5, v(w->info.rtps.lastReceivedVirtualSn)) << "set by the first add only";
    EXPECT_EQ(3, v(w->info.rtps.lastAvailableVirtualSn));
    EXPECT_EQ(10, v(w->info.rtps.lastReceivedRtpsSn));
    EXPECT_EQ(11, v(w->info.rtps.lastAvailableRtpsSn));
    ASSERT_EQ(1, remove(OTHER, 5));
    EXPECT_EQ(3, v(w->info.rtps.lastReceivedVirtualSn));
    EXPECT_EQ(11, v(w->info.rtps.lastReceivedRtpsSn));
    EXPECT_EQ(1, w->sampleCount);
}

TEST_F(VirtualWriterListTest, FailedAddsAndRemovalsChangeNothingOfTheirOwn)
{
    make(1);
    ASSERT_EQ(1, add(OTHER, 4, 1));
    LogCapture capture;
    /* A virtual SN already there. */
    EXPECT_EQ(0, add(OTHER, 4, 2));
    WriterHistoryVirtualWriter *w = writer(OTHER);
    EXPECT_EQ(1, w->sampleCount);
    // The refused add carried physical SN 2. The last SN still being 1 shows that the range is not
    // moved before the sample is accepted.
    EXPECT_EQ(1, v(w->info.rtps.lastAvailableRtpsSn));
    EXPECT_EQ(1, w->sampleList.nodeCount);
    EXPECT_TRUE(capture.contains("virtual sample"));
    /* A virtual SN not held: only the new writer of an unknown GUID stays. */
    const MIGRtpsGuid fresh = {7, 7, 7, 7};
    EXPECT_EQ(0, remove(fresh, 1));
    EXPECT_TRUE(capture.contains("virtual sample not found"));
    ASSERT_NE(nullptr, writer(fresh));
    EXPECT_EQ(0, writer(fresh)->sampleCount);
    // Only OTHER is listed. The writer left behind by the failed removal exists but has no
    // information to show.
    EXPECT_EQ(1, listed());
}

// In classes 0 and 1 the own writer is listed, and another writer leaves the information list with
// its last sample. In class 2 it is the reverse: the own writer is not listed, and another writer
// stays with an empty range.
TEST_F(VirtualWriterListTest, WriterInformationFollowsTheDurabilityClass)
{
    struct Case {
        int durabilityClass;
        int ownListed;
        int otherListedAfterEmpty;
    } cases[] = {{0, 1, 0}, {1, 1, 0}, {2, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.durabilityClass);
        make(c.durabilityClass);
        ASSERT_EQ(1, add(OWN, 1, 1));
        EXPECT_EQ(c.ownListed, listed());
        // The largest number that fits in the low word, so that last + 1 has to carry: 0xFFFFFFFF
        // becomes 0x100000000.
        ASSERT_EQ(1, add(OTHER, 0xFFFFFFFFll, 2));
        ASSERT_EQ(1, remove(OTHER, 0xFFFFFFFFll));
        WriterHistoryVirtualWriter *w = writer(OTHER);
        ASSERT_NE(nullptr, w) << "no virtual writer is deleted before the list";
        EXPECT_EQ(c.otherListedAfterEmpty, w->info.rtps.node.inlineList != nullptr);
        if (c.otherListedAfterEmpty) {
            /* Empty ranges: first = last + 1, with the carry. */
            EXPECT_EQ(0x100000000ll, v(w->info.rtps.lastReceivedVirtualSn));
            // The physical range is emptied in the same way: its last SN is 2, so its first
            // becomes 3.
            EXPECT_EQ(3, v(w->info.rtps.lastReceivedRtpsSn));
        }
        // The next round's make would overwrite the pointer and leak this list.
        WriterHistoryVirtualWriterList_delete(list_);
        list_ = nullptr;
    }
}

TEST_F(VirtualWriterListTest, LookupsAndPendingLists)
{
    make(1);
    // Three samples that spread over the pending lists: 2 waits for the application, 4 for both
    // acknowledgments, 6 for the durable one. A walk over the wrong list therefore gives a
    // different result.
    ASSERT_EQ(1, add(OTHER, 2, 1, 0, 1));
    ASSERT_EQ(1, add(OTHER, 4, 2, 0, 0));
    ASSERT_EQ(1, add(OTHER, 6, 3, 1, 0));
    WriterHistoryVirtualWriter *w = writer(OTHER);
    // The lookup finds the first sample at or above the SN sought: 3 finds 4 with exact 0, and 7,
    // above the last one, finds none.
    struct Case {
        int64_t sought;
        int64_t found; /* 0: none */
        int exact;
    } cases[] = {{1, 2, 0}, {2, 2, 1}, {3, 4, 0}, {6, 6, 1}, {7, 0, 0}};
    for (const Case &c : cases) {
        // Starts at -1, a value the lookup does not give, so the check of 0 also proves that exact
        // is written when nothing is found.
        int exact = -1;
        const REDASequenceNumber s = sn(c.sought);
        WriterHistoryVirtualSample *got =
            WriterHistoryVirtualWriterList_findVirtualSample(list_, w, 0, 0, &s, &exact);
        EXPECT_EQ(c.found, got != nullptr ? v(got->virtualSn) : 0) << c.sought;
        EXPECT_EQ(c.exact, exact) << c.sought;
    }
    // The two flags choose the list: app the samples waiting for the application, dur those
    // waiting for durability, neither all of them. The position is kept in the writer and getNext
    // takes no flags, so a writer can have only one walk under way at a time.
    auto walk = [&](int app, int dur) {
        std::vector<int64_t> sns;
        for (WriterHistoryVirtualSample *s =
                 WriterHistoryVirtualWriterList_getFirstVirtualSample(list_, w, app, dur);
             s != nullptr; s = WriterHistoryVirtualWriterList_getNextVirtualSample(list_, w)) {
            sns.push_back(v(s->virtualSn));
        }
        return sns;
    };
    EXPECT_EQ((std::vector<int64_t>{2, 4}), walk(1, 0));
    EXPECT_EQ((std::vector<int64_t>{4, 6}), walk(0, 1));
    /* Acknowledging the sample the pending walk stands on moves the walk on
     * to the next one. */
    WriterHistoryVirtualSample *first =
        WriterHistoryVirtualWriterList_getFirstVirtualSample(list_, w, 1, 0);
    // Sample 2 leaves the pending list here while the walk stands on it. Were the position not
    // moved first, the next step would start from a node no longer in the list.
    WriterHistoryVirtualWriterList_appAckVirtualSample(list_, w, first);
    ASSERT_NE(nullptr, w->iterationNode);
    EXPECT_EQ(4,
              v(static_cast<WriterHistoryVirtualSample *>(w->iterationNode->userData)->virtualSn));
    // The walk already stands on 4, so getNext steps past it and ends. Code that acknowledges
    // during a walk has to take the sample at the current position itself, or it would miss 4.
    EXPECT_EQ(nullptr, WriterHistoryVirtualWriterList_getNextVirtualSample(list_, w));
    EXPECT_EQ((std::vector<int64_t>{4}), walk(1, 0));
    // Acknowledging takes a sample off the pending list only; 2 is still held among all samples.
    EXPECT_EQ((std::vector<int64_t>{2, 4, 6}), walk(0, 0));
}

TEST_F(VirtualWriterListTest, AcknowledgmentQueries)
{
    make(1, 2);
    ASSERT_EQ(1, add(OWN, 1, 1));
    WriterHistoryVirtualWriter *own = writer(OWN);
    // Set directly, so that the threshold is known without running the durable acknowledgment
    // itself.
    own->durableSn = sn(5);
    const REDASequenceNumber five = sn(5), six = sn(6), nine = sn(9);
    /* Durable: at or below the own durable SN, or in the acknowledged set. */
    EXPECT_EQ(1, WriterHistoryVirtualWriterList_isSampleDurAck(list_, own, &OWN, &nine, &five));
    // The virtual SN is 9 in both calls, so the last argument decides: 5 is not above the durable
    // SN 5, but 6 is.
    EXPECT_EQ(0, WriterHistoryVirtualWriterList_isSampleDurAck(list_, own, &OWN, &nine, &six));
    // Puts 9 alone into the acknowledged set. The query that just failed with 6 now succeeds
    // through its virtual SN, although 6 is still above the durable SN.
    ASSERT_EQ(1, REDASequenceNumberIntervalList_assertInterval(own->durAckSet, nullptr, &nine,
                                                               &nine, nullptr, nullptr));
    EXPECT_EQ(1, WriterHistoryVirtualWriterList_isSampleDurAck(list_, own, &OWN, &nine, &six));
    // The two kinds of acknowledgment are kept apart: 9 in the durable set says nothing about the
    // application.
    EXPECT_EQ(0, WriterHistoryVirtualWriterList_isSampleAppAck(list_, own, &OWN, &nine));
    /* The pool holds two writers: a third GUID cannot be had, and its
     * samples count as acknowledged. */
    ASSERT_NE(nullptr, WriterHistoryVirtualWriterList_assertVirtualWriter(list_, nullptr, nullptr,
                                                                          &OTHER, 0, 0, 0, 0, 0));
    const MIGRtpsGuid third = {5, 5, 5, 5};
    int reason = 0;
    LogCapture capture;
    EXPECT_EQ(nullptr, WriterHistoryVirtualWriterList_assertVirtualWriter(list_, &reason, nullptr,
                                                                          &third, 0, 0, 0, 0, 0));
    EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, reason);
    // No writer is passed, so the query has to go by the GUID. Since no writer can be had for it,
    // the answer is 1 and nothing waits for an acknowledgment that could not be recorded.
    EXPECT_EQ(1, WriterHistoryVirtualWriterList_isSampleAppAck(list_, nullptr, &third, &five));
    EXPECT_EQ(
        1, WriterHistoryVirtualWriterList_isSampleDurAck(list_, nullptr, &third, &five, nullptr));
}

/* Sample limits whose double does not fit in 32 bits: the list is made and
 * a sample goes in and out as under a small limit. */
/* An add that fails for memory leaves the list as it was (the new writer
 * it made goes again) and succeeds repeated. The pools of samples and
 * writers are full before it. */
TEST_F(VirtualWriterListTest, AFailedAddLeavesNothingAndThenSucceeds)
{
    struct Row {
        const char *name;
        int pending; /* waits for application and durable acknowledgment */
    } rows[] = {
        {"pending", 1},
        {"acknowledged", 0},
    };
    // Counts the buffers handed out and not yet returned, so a buffer lost on a failure path shows
    // as a higher number than before.
    auto inUse = [](REDAFastBufferPool *pool) {
        REDAFastBufferPoolInfo info = {};
        REDAFastBufferPool_getInfo(pool, &info);
        return info.inUseCount;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        jixtest::AllocationFailureSweep sweep("add virtual sample");
        while (sweep.next()) {
            // A fresh list each round, so that each failure meets the same state: four own
            // samples, all waiting for both acknowledgments.
            make(1);
            for (int64_t i = 1; i <= 4; ++i) ASSERT_EQ(1, add(OWN, i, i, 0, 0));
            // Taken after the filling and before the sweep is armed, so they are the state a
            // failed add must restore.
            const int32_t samples = inUse(list_->samplePool);
            const int32_t writers = inUse(list_->virtualWriterPool);
            const int32_t intervals = inUse(list_->intervalPool);
            const int listedBefore = listed();
            int r = -1;
            {
                LogCapture quiet;
                // Armed for the one add only; the set-up and the checks take memory undisturbed.
                sweep.arm();
                r = add(OTHER, 5, 5, !row.pending, !row.pending);
            }
            // A false disarm marks a round in which the failure struck. The add must then have
            // returned 0 and undone its work in the pools, the lists and the own writer's range.
            if (!sweep.disarm()) {
                const int step = sweep.step();
                EXPECT_EQ(0, r) << "step " << step;
                EXPECT_EQ(samples, inUse(list_->samplePool)) << "step " << step;
                EXPECT_EQ(writers, inUse(list_->virtualWriterPool)) << "step " << step;
                EXPECT_EQ(intervals, inUse(list_->intervalPool)) << "step " << step;
                EXPECT_EQ(listedBefore, listed()) << "step " << step;
                WriterHistoryVirtualWriter *own = writer(OWN);
                ASSERT_NE(nullptr, own);
                EXPECT_EQ(4, own->sampleCount) << "step " << step;
                EXPECT_EQ(4, own->sampleList.nodeCount) << "step " << step;
                EXPECT_EQ(4, own->appAckPendingList.nodeCount) << "step " << step;
                EXPECT_EQ(4, own->durAckPendingList.nodeCount) << "step " << step;
                EXPECT_EQ(4, v(own->info.rtps.lastAvailableVirtualSn)) << "step " << step;
                EXPECT_EQ(nullptr, writer(OTHER)) << "step " << step;
                // Repeated on the same list with no failure armed. Leftovers of the first try,
                // such as the virtual SN still being entered, would make it fail.
                r = add(OTHER, 5, 5, !row.pending, !row.pending);
            }
            // Both paths meet here: an add that was not struck and one repeated after a failure
            // must end in the same state.
            ASSERT_EQ(1, r) << "step " << sweep.step();
            WriterHistoryVirtualWriter *w = writer(OTHER);
            ASSERT_NE(nullptr, w);
            EXPECT_EQ(1, w->sampleCount);
            // The flag doubles as the expected count: a pending sample is once on each pending
            // list, an acknowledged one on neither.
            EXPECT_EQ(row.pending, w->appAckPendingList.nodeCount);
            EXPECT_EQ(row.pending, w->durAckPendingList.nodeCount);
            EXPECT_EQ(5, v(w->info.rtps.lastAvailableVirtualSn));
            WriterHistoryVirtualWriterList_delete(list_);
            list_ = nullptr;
        }
        // Guards against an empty sweep: if the add took no memory, the failure checks above would
        // never run and the test would prove nothing.
        EXPECT_GT(sweep.allocations(), 0) << "the add takes memory";
    }
}

TEST(VirtualWriterListModes, LargeSampleLimitsAreNotOverflowed)
{
    // Doubled, 0x40000000 is 2147483648, one more than a signed 32-bit integer holds, and
    // 0x7FFFFFFF is 4294967294.
    for (const int32_t maxSamples : {0x40000000, 0x7FFFFFFF}) {
        SCOPED_TRACE(maxSamples);
        WriterHistoryVirtualWriterList *list = WriterHistoryVirtualWriterList_new(
            1, 1, &OWN, &OWN, nullptr, maxSamples, 4, 1, -1, nullptr, 0, 1);
        ASSERT_NE(nullptr, list);
        const REDASequenceNumber one = sn(1);
        ASSERT_EQ(1, WriterHistoryVirtualWriterList_addVirtualSample(list, nullptr, &one, &one,
                                                                     &OTHER, 1, 1, nullptr));
        WriterHistoryVirtualWriter *w =
            WriterHistoryVirtualWriterList_findVirtualWriter(list, &OTHER);
        ASSERT_NE(nullptr, w);
        EXPECT_EQ(1, w->sampleCount);
        // The removal has to find the sample again, so this also checks that lookups work under
        // the large limit and not only that the list can be made.
        EXPECT_EQ(1,
                  WriterHistoryVirtualWriterList_removeVirtualSample(list, &OTHER, &one, nullptr));
        EXPECT_EQ(0, w->sampleCount);
        WriterHistoryVirtualWriterList_delete(list);
    }
}

// The leading 0 asks for the database mode, but the connection is null. Creation must then return
// null and log the reason instead of falling back to the in-memory mode.
TEST(VirtualWriterListModes, DatabaseModeFailsLoudly)
{
    LogCapture capture;
    EXPECT_EQ(nullptr, WriterHistoryVirtualWriterList_new(0, 1, &OWN, &OWN, nullptr, 16, 4, 1, -1,
                                                          nullptr, 0, 1));
    EXPECT_TRUE(capture.contains("database mode"));
}

}  // namespace
