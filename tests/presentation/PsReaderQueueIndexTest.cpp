/* The reader queue index manager: indexes by name, samples in index order
 * with reception ties, condition counts and the active and inactive lists,
 * the name limit, and failure sweeps of creating an index with a
 * condition and of adding a sample to two indexes. */
#include "presentation/PsReaderQueueIndex.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using AllMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

/* Index order: the source timestamp's seconds (the key of these tests). */
int bySeconds(const PRESLoanedSampleInfo *a, const PRESLoanedSampleInfo *b)
{
    // Written as a comparison rather than a subtraction, so distant timestamps cannot overflow: 3
    // against 5 gives -1, 9 against 5 gives 1. Equal seconds give 0, which leaves the order of the
    // two samples to their reception numbers.
    return a->sourceTimestampSec < b->sourceTimestampSec ? -1
           : a->sourceTimestampSec > b->sourceTimestampSec ? 1
                                                           : 0;
}

// Key and reception number together identify a sample in these tests; later calls pass a freshly
// built info with the same pair to reach a sample already added. The state defaults to NOT_READ,
// as for a sample nobody has read yet.
PRESLoanedSampleInfo info(int32_t key, uint64_t receptionSn,
                          int32_t sampleState = PRES_SAMPLE_STATE_NOT_READ)
{
    PRESLoanedSampleInfo i;
    // Zeroing first gives the fields not set below a fixed value instead of stack contents.
    std::memset(&i, 0, sizeof i);
    i.sourceTimestampSec = key;
    i.receptionSn = receptionSn;
    i.sampleState = sampleState;
    i.viewState = PRES_VIEW_STATE_NEW;
    i.instanceState = PRES_INSTANCE_STATE_ALIVE;
    return i;
}

// Owns one index manager for the length of a test, so an ASSERT that returns early still deletes
// it. The pointer may be null after construction, which is why tests assert it before relying on
// it.
struct Manager {
    explicit Manager(const PRESReaderQueueIndexManagerProperty &p = {4, -1, -1, -1, 10, 32})
            : m(PRESReaderQueueIndexManager_new(&p))
    {
    }
    ~Manager() { PRESReaderQueueIndexManager_delete(m); }
    // Returns the samples of the named index as the integers that tag() turned into pointers, in
    // the order the manager gives them. max must not exceed 16, the size of the local array.
    std::vector<intptr_t> samples(const char *name, int32_t max = 16)
    {
        void *array[16];
        int32_t count = 0;
        // EXPECT and not ASSERT, because a fatal assertion returns void and cannot be used in a
        // function with a return value. If the call fails with count untouched, the result is an
        // empty vector.
        EXPECT_TRUE(PRESReaderQueueIndexManager_getSamplesFromIndex(m, array, &count, max, name));
        std::vector<intptr_t> out;
        for (int32_t i = 0; i < count; ++i) out.push_back(reinterpret_cast<intptr_t>(array[i]));
        return out;
    }
    PRESReaderQueueIndexManager *m = nullptr;
};

void *tag(intptr_t n) { return reinterpret_cast<void *>(n); }

size_t listSize(REDAInlineList *list) { return static_cast<size_t>(REDAInlineList_getSize(list)); }

TEST(PsReaderQueueIndexTest, NamesAreUniqueAndAtMost254Characters)
{
    Manager manager;
    ASSERT_NE(manager.m, nullptr);
    AllMasks masks;
    // -1 sets every bit of both masks, so the messages looked for below are not filtered out.
    PRESLog_setBitmaps(-1, -1);
    LogCapture log;
    EXPECT_TRUE(PRESReaderQueueIndexManager_createIndex(manager.m, "by time", bySeconds, nullptr, 0, 0));
    // The comparator is the same as before too; the name alone decides that this is a duplicate,
    // and the log check tells this refusal from other failures.
    EXPECT_FALSE(PRESReaderQueueIndexManager_createIndex(manager.m, "by time", bySeconds, nullptr, 0, 0));
    EXPECT_TRUE(log.contains("!add index already exists")) << log.text();
    // The two lengths sit on either side of the limit: 254 characters must be accepted and 255
    // refused.
    const std::string longest(254, 'n'), tooLong(255, 'n');
    EXPECT_TRUE(PRESReaderQueueIndexManager_createIndex(manager.m, longest.c_str(), bySeconds,
                                                        nullptr, 0, 0));
    EXPECT_FALSE(PRESReaderQueueIndexManager_createIndex(manager.m, tooLong.c_str(), bySeconds,
                                                         nullptr, 0, 0));
    EXPECT_TRUE(log.contains("!create index")) << log.text();
    const PRESLoanedSampleInfo a5 = info(5, 1);
    // No index is named when adding: the sample goes into the indexes that exist, so it must turn
    // up under the longest name.
    EXPECT_TRUE(PRESReaderQueueIndexManager_addSample(manager.m, tag(1), &a5));
    EXPECT_EQ(manager.samples(longest.c_str()), std::vector<intptr_t>{1});
    EXPECT_TRUE(PRESReaderQueueIndexManager_deleteIndex(manager.m, longest.c_str()));
    // The first deletion removed the name, so repeating it fails; the over-long name was never
    // created and fails likewise.
    EXPECT_FALSE(PRESReaderQueueIndexManager_deleteIndex(manager.m, longest.c_str()));
    EXPECT_FALSE(PRESReaderQueueIndexManager_deleteIndex(manager.m, tooLong.c_str()));
    EXPECT_TRUE(log.contains("!index not found")) << log.text();
}

TEST(PsReaderQueueIndexTest, SamplesInIndexOrderWithReceptionTies)
{
    Manager manager;
    // i2 and i3 share reception number 1 but have keys 3 and 5, so they are different samples. i1
    // and i3 share key 5 and differ only in reception number.
    const PRESLoanedSampleInfo i1 = info(5, 2), i2 = info(3, 1), i3 = info(5, 1), i4 = info(9, 3);
    /* A sample added before the index exists is not in it. */
    ASSERT_TRUE(PRESReaderQueueIndexManager_addSample(manager.m, tag(99), &i4));
    ASSERT_TRUE(PRESReaderQueueIndexManager_createIndex(manager.m, "t", bySeconds, nullptr, 0, 0));
    EXPECT_TRUE(manager.samples("t").empty());
    ASSERT_TRUE(PRESReaderQueueIndexManager_addSample(manager.m, tag(1), &i1));
    ASSERT_TRUE(PRESReaderQueueIndexManager_addSample(manager.m, tag(2), &i2));
    ASSERT_TRUE(PRESReaderQueueIndexManager_addSample(manager.m, tag(3), &i3));
    AllMasks masks;
    PRESLog_setBitmaps(-1, -1);
    LogCapture log;
    // Same key and same reception number as the entry already there: the call reports success but
    // logs the duplicate, and the list checked next still has three entries.
    EXPECT_TRUE(PRESReaderQueueIndexManager_addSample(manager.m, tag(3), &i3)) << "a warning";
    EXPECT_TRUE(log.contains("!add sample already exists")) << log.text();
    // Key 3 comes first (tag 2), then the two samples with key 5 by reception number: 1 (tag 3)
    // before 2 (tag 1), although tag 1 was added earlier.
    EXPECT_EQ(manager.samples("t"), (std::vector<intptr_t>{2, 3, 1}))
        << "equal keys both kept, in reception order";
    // A smaller maximum cuts the list at its end, keeping the first samples in index order.
    EXPECT_EQ(manager.samples("t", 2), (std::vector<intptr_t>{2, 3}));
    // Removal is given only the info, not the tag, so the entry is found by key and reception
    // number. Once it is gone the same call fails.
    EXPECT_TRUE(PRESReaderQueueIndexManager_removeSample(manager.m, &i3));
    EXPECT_FALSE(PRESReaderQueueIndexManager_removeSample(manager.m, &i3));
    EXPECT_EQ(manager.samples("t"), (std::vector<intptr_t>{2, 1}));
}

TEST(PsReaderQueueIndexTest, ConditionCountsMoveConditionsBetweenTheLists)
{
    Manager manager;
    REDAExclusiveArea *area = reinterpret_cast<REDAExclusiveArea *>(&manager); /* only stored */
    ASSERT_TRUE(PRESReaderQueueIndexManager_createIndex(manager.m, "t", bySeconds, area, 24, 8));
    // Only the key matters for matching a condition: reception number 0 belongs to no sample here,
    // yet the condition matches a (key 5) and not b (key 6).
    const PRESLoanedSampleInfo key = info(5, 0);
    const PRESLoanedSampleInfo a = info(5, 1), b = info(6, 2);
    ASSERT_TRUE(PRESReaderQueueIndexManager_addSample(manager.m, tag(1), &a));
    ASSERT_TRUE(PRESReaderQueueIndexManager_addSample(manager.m, tag(2), &b));
    /* Created while a match is held: counted, at the front of the active
     * list. */
    PRESReaderQueueIndexCondition *notRead = PRESReaderQueueIndexManager_createIndexCondition(
        manager.m, nullptr, "t", &key, PRES_SAMPLE_STATE_NOT_READ, -1, -1);
    PRESReaderQueueIndexCondition *any =
        PRESReaderQueueIndexManager_createIndexCondition(manager.m, nullptr, "t", &key, -1, -1, -1);
    ASSERT_NE(notRead, nullptr);
    ASSERT_NE(any, nullptr);
    // Of the two samples held, only a has key 5 and is NOT_READ, hence 1.
    EXPECT_EQ(notRead->count, 1);
    EXPECT_EQ(notRead->base.isIndexCondition, 1);
    EXPECT_EQ(notRead->base.exclusiveArea, area);
    ASSERT_NE(notRead->base.userObject, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(notRead->base.userObject) % 8, 0u) << "aligned user area";
    EXPECT_NE(notRead->id, any->id);
    REDAInlineList *active = nullptr, *inactive = nullptr;
    PRESReaderQueueIndexManager_getIndexConditionLists(manager.m, &active, &inactive);
    EXPECT_EQ(listSize(active), 2u);
    EXPECT_EQ(REDAInlineList_getFirst(active), &any->node) << "the newest at the front";
    void *matched[4];
    int32_t count = 0;
    PRESReaderQueueIndexManager_getSamplesWithCondition(manager.m, matched, &count, 4, notRead);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(matched[0], tag(1));
    /* Read: NOT_READ -> READ. The NOT_READ condition loses its only match
     * and goes inactive; the other keeps its count in place. */
    const PRESLoanedSampleInfo aRead = info(5, 1, PRES_SAMPLE_STATE_READ);
    // The sample is looked up by key 5 and reception number 1, so the new info must keep both and
    // change only the state.
    ASSERT_TRUE(PRESReaderQueueIndexManager_updateSample(manager.m, &aRead));
    EXPECT_EQ(notRead->count, 0);
    EXPECT_EQ(any->count, 1);
    // A node's inlineList names the list it is linked in, which shows the move directly.
    EXPECT_EQ(notRead->node.inlineList, inactive);
    EXPECT_EQ(any->node.inlineList, active);
    const PRESLoanedSampleInfo absent = info(7, 9);
    EXPECT_FALSE(PRESReaderQueueIndexManager_updateSample(manager.m, &absent)) << "not held";
    /* The reader's look consumes the inactive list: the next look finds
     * it emptied, and a later deactivation starts afresh. */
    PRESReaderQueueIndexManager_getIndexConditionLists(manager.m, &active, &inactive);
    EXPECT_EQ(listSize(inactive), 1u) << "first look after the change";
    PRESReaderQueueIndexManager_getIndexConditionLists(manager.m, &active, &inactive);
    EXPECT_EQ(listSize(inactive), 0u) << "consumed";
    ASSERT_TRUE(PRESReaderQueueIndexManager_removeSample(manager.m, &aRead));
    EXPECT_EQ(any->count, 0);
    EXPECT_EQ(any->node.inlineList, inactive);
    // Only the condition just deactivated is counted; notRead left this list when it was consumed
    // above.
    EXPECT_EQ(listSize(inactive), 1u);
    /* Deleting: contained before, not after; deleting one not in its index
     * succeeds. */
    EXPECT_TRUE(PRESReaderQueueIndexManager_containsIndexCondition(manager.m, nullptr, any));
    EXPECT_TRUE(PRESReaderQueueIndexManager_deleteIndexCondition(manager.m, nullptr, any));
    EXPECT_EQ(listSize(inactive), 0u) << "unlinked";
    // By now notRead is in neither list, since its deactivation was consumed, but it still belongs
    // to its index. Containment must therefore not be judged by the lists.
    EXPECT_TRUE(PRESReaderQueueIndexManager_containsIndexCondition(manager.m, nullptr, notRead));
    EXPECT_EQ(PRESReaderQueueIndexManager_createIndexCondition(manager.m, nullptr, "none", &key,
                                                               -1, -1, -1),
              nullptr);
}

TEST(PsReaderQueueIndexTest, FailureSweepOfAnIndexWithACondition)
{
    AllMasks masks;
    // Both masks are cleared because failed allocations are expected here and their messages would
    // only be noise.
    PRESLog_setBitmaps(0, 0);
    const PRESLoanedSampleInfo key = info(5, 0), a = info(5, 1);
    for (jixtest::AllocationFailureSweep sweep("index manager"); sweep.next();) {
        sweep.arm();
        const PRESReaderQueueIndexManagerProperty p = {1, -1, -1, -1, 10, 32};
        PRESReaderQueueIndexManager *m = PRESReaderQueueIndexManager_new(&p);
        // The short-circuit stops at the first step that fails, so a null manager or a missing
        // index is not used by the next step.
        bool ok = m != nullptr &&
                  PRESReaderQueueIndexManager_createIndex(m, "t", bySeconds, nullptr, 0, 0) &&
                  PRESReaderQueueIndexManager_addSample(m, tag(1), &a);
        PRESReaderQueueIndexCondition *c =
            ok ? PRESReaderQueueIndexManager_createIndexCondition(m, nullptr, "t", &key, -1, -1, -1)
               : nullptr;
        ok = ok && c != nullptr;
        // Disarmed before the checks, so that allocations made by the test framework are not made
        // to fail.
        const bool complete = sweep.disarm();
        // Holds both ways: a failed allocation must surface as a failed call, and a run without
        // one must succeed.
        EXPECT_EQ(complete, ok) << "step " << sweep.step();
        if (ok) {
            EXPECT_EQ(c->count, 1);
        }
        // Reached on every pass, whatever step failed, so it must also cope with a partly built
        // manager and with the null left by a failed creation.
        PRESReaderQueueIndexManager_delete(m); /* leaks nothing (ASan) */
    }
}

/* A sample added to two indexes, each with a condition on its key, the
 * indexes' pools growing: a run failing at either index leaves both
 * without the sample and both conditions at their counts (the first index
 * gives back what it took), and the add repeated succeeds. */
TEST(PsReaderQueueIndexTest, AddSampleFailureSweepLeavesEveryIndexAsItWas)
{
    AllMasks masks;
    PRESLog_setBitmaps(0, 0);
    // All three have key 5, so each added sample raises both conditions' counts by one; reception
    // numbers 1 and 2 keep held and added distinct.
    const PRESLoanedSampleInfo key = info(5, 0), held = info(5, 1), added = info(5, 2);
    for (jixtest::AllocationFailureSweep sweep("add sample"); sweep.next();) {
        // Built before arming, so the string's own allocations stay outside the sweep.
        const std::string where = "step " + std::to_string(sweep.step());
        Manager manager({1, -1, 1, -1, 10, 32}); /* pools grow one by one */
        PRESReaderQueueIndexManager *m = manager.m;
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(PRESReaderQueueIndexManager_createIndex(m, "a", bySeconds, nullptr, 0, 0));
        ASSERT_TRUE(PRESReaderQueueIndexManager_createIndex(m, "b", bySeconds, nullptr, 0, 0));
        PRESReaderQueueIndexCondition *ca =
            PRESReaderQueueIndexManager_createIndexCondition(m, nullptr, "a", &key, -1, -1, -1);
        PRESReaderQueueIndexCondition *cb =
            PRESReaderQueueIndexManager_createIndexCondition(m, nullptr, "b", &key, -1, -1, -1);
        ASSERT_TRUE(ca != nullptr && cb != nullptr);
        // Gives both indexes one sample and both conditions a count of 1, the state a failed add
        // must return to. Everything up to here is setup; only the next add runs with the sweep
        // armed.
        ASSERT_TRUE(PRESReaderQueueIndexManager_addSample(m, tag(1), &held));
        LogCapture log;
        sweep.arm();
        int ok = PRESReaderQueueIndexManager_addSample(m, tag(2), &added);
        // Must come before the checks and the repeated add, which need working allocation.
        const bool complete = sweep.disarm();
        if (!ok) {
            EXPECT_FALSE(complete) << where;
            EXPECT_EQ(manager.samples("a"), std::vector<intptr_t>{1}) << where;
            EXPECT_EQ(manager.samples("b"), std::vector<intptr_t>{1}) << where;
            EXPECT_EQ(ca->count, 1) << where;
            EXPECT_EQ(cb->count, 1) << where;
            // Repeating the same add would expose leftovers of the failed one, such as an entry
            // still in the first index.
            ok = PRESReaderQueueIndexManager_addSample(m, tag(2), &added);
            ASSERT_TRUE(ok) << where << ": again";
        }
        // Passes that succeeded at once and passes that needed the repeat must end in the same
        // state.
        EXPECT_EQ(manager.samples("a"), (std::vector<intptr_t>{1, 2})) << where;
        EXPECT_EQ(manager.samples("b"), (std::vector<intptr_t>{1, 2})) << where;
        // Exactly 2: a count not given back by the failed add would show here as 3.
        EXPECT_EQ(ca->count, 2) << where;
        EXPECT_EQ(cb->count, 2) << where;
    }
}

}  // namespace
