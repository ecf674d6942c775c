/* Tests of the in-memory writer history's protocol acknowledgment and
 * reclamation: acknowledged and loaned samples, volatile sessions, keep
 * durations, finding samples, lifespan and deadlines, the slot table, and
 * the roles that share one history through its exclusive area. The
 * recording listener of the fixture drives every table; the invariant
 * checker runs after every operation. */
#include "writer_history/WriterHistoryMemory.h"

#include "WriterHistoryMemoryTestFixture.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

/* ------------------------------------------------------------------------
 * Acknowledgment and reclamation */

TEST_F(MemoryAckTest, ProtocolAckRemovesOrKeepsTheAcknowledgedSamples)
{
    struct Case {
        int32_t keepAcknowledged;
        std::vector<int64_t> afterFirst; /* entries after acking below 3 */
    } cases[] = {{0, {3, 4, 5}}, {1, {1, 2, 3, 4, 5}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keepAcknowledged);
        p_.keepAcknowledgedSamples = c.keepAcknowledged;
        ASSERT_EQ(0, create());
        for (int i = 0; i < 5; ++i) ASSERT_EQ(0, add(static_cast<uint8_t>(1 + i % 2)));
        EXPECT_EQ(5, nonReclaimable(0));
        EXPECT_EQ(5, nonReclaimable(-1));
        int changed = -1;
        int64_t firstUnacked = 0;
        /* Nothing below 1, and a zero SN is no acknowledgment at all. */
        ASSERT_EQ(0, ack(0, 1, &changed, &firstUnacked));
        EXPECT_EQ(0, changed);
        EXPECT_EQ(1, firstUnacked);
        ASSERT_EQ(0, ack(0, 0, &changed));
        EXPECT_EQ(0, changed);
        ASSERT_EQ(0, ack(0, 3, &changed, &firstUnacked));
        EXPECT_EQ(1, changed) << "room was made either way";
        EXPECT_EQ(3, firstUnacked);
        EXPECT_EQ(c.afterFirst, entrySns());
        EXPECT_EQ(3, nonReclaimable(0));
        EXPECT_EQ(3, h_->unackedSampleCount);
        EXPECT_EQ(2, sn64(h_->sessionManager->sessions[0].highestAcknowledgedSn));
        /* Acknowledging the same range again changes nothing. */
        ASSERT_EQ(0, ack(0, 3, &changed));
        EXPECT_EQ(0, changed);
        ASSERT_EQ(0, ack(0, 100, &changed, &firstUnacked));
        EXPECT_EQ(1, changed);
        EXPECT_EQ(6, firstUnacked) << "past the last sample: the next writer SN";
        EXPECT_EQ(0, nonReclaimable(0));
        EXPECT_EQ(0, h_->unackedSampleCount);
        EXPECT_EQ(c.keepAcknowledged ? 5u : 0u, entrySns().size());
        destroy();
        EXPECT_EQ(0, rec_.allocator.outstanding);
    }
}

/* A sample acknowledged out of turn (its instance purged, or made
 * reclaimable on its own) leaves the earlier samples to the protocol: an
 * acknowledgment of everything still takes them. */
TEST_F(MemoryAckTest, ASampleAcknowledgedOutOfTurnLeavesTheEarlierOnesToTheProtocol)
{
    struct Case {
        const char *name;
        int purge; /* 1: purge instance 2, else make SN 2 reclaimable */
    } cases[] = {{"purge", 1}, {"reclaimable", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, create());
        for (uint8_t k : {1, 2, 1}) ASSERT_EQ(0, add(k));
        int changed = 0;
        if (c.purge) {
            const MIGRtpsKeyHash two = key(2);
            ASSERT_EQ(0, plugin_->purgeInstance(plugin_, h_, &two));
        } else {
            const REDASequenceNumber sn = snOf(2);
            ASSERT_EQ(
                0, plugin_->makeSampleReclaimable(plugin_, &changed, h_, nullptr, 0, &sn, &now_));
        }
        check();
        ASSERT_EQ((std::vector<int64_t>{1, 3}), entrySns());
        ASSERT_EQ(0, ack(0, 1000, &changed));
        EXPECT_EQ(1, changed);
        EXPECT_TRUE(entrySns().empty()) << "sample 1 was acknowledged too";
        EXPECT_EQ(0, nonReclaimable(0));
        EXPECT_EQ(0, h_->unackedSampleCount);
        destroy();
    }
}

/* A dispose and an unregister made reclaimable out of turn wait behind the
 * older write of their instance; once the protocol acknowledges everything
 * they leave with it, and the room they held is free again. */
TEST_F(MemoryAckTest, NotAliveSamplesReclaimableBeforeTheProtocolLeaveWithTheWriteTheyWaitedFor)
{
    struct Case {
        const char *name;
        std::vector<int64_t> madeReclaimable; /* in this order */
    } cases[] = {{"unregister then dispose", {3, 2}},
                 {"dispose then unregister", {2, 3}},
                 {"the unregister only", {3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p_.maxSamples = 3;
        p_.autopurgeDisposedInstancesDelay = INFINITE;
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, add(1, WRITERHISTORY_SAMPLE_KIND_DISPOSE));
        ASSERT_EQ(0, add(1, WRITERHISTORY_SAMPLE_KIND_UNREGISTER));
        int changed = 0;
        for (int64_t n : c.madeReclaimable) {
            const REDASequenceNumber sn = snOf(n);
            ASSERT_EQ(
                0, plugin_->makeSampleReclaimable(plugin_, &changed, h_, nullptr, 0, &sn, &now_));
            check();
        }
        ASSERT_EQ((std::vector<int64_t>{1, 2, 3}), entrySns()) << "both wait for the write";
        ASSERT_EQ(0, ack(0, 100, &changed));
        check();
        EXPECT_EQ(1, changed);
        EXPECT_TRUE(entrySns().empty());
        EXPECT_EQ(0, nonReclaimable(0));
        EXPECT_EQ(0, h_->unackedSampleCount);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(0, add(2)) << "the history has room again";
        EXPECT_EQ((std::vector<int64_t>{4, 5, 6}), entrySns());
        EXPECT_EQ(3, h_->unackedSampleCount);
        destroy();
    }
}

/* KEEP_LAST with batches: a full batch list makes room by dropping, in
 * history order, what is not lent. A dispose parked behind the lent older
 * write of its instance leaves with its samples out of the unacknowledged
 * counts, so once everything is acknowledged none is left counted. */
TEST_F(MemoryAckTest, ABatchDropOfADisposeParkedBehindALentWriteLeavesTheCounts)
{
    p_.batchingEnabled = 1;
    p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    p_.historyDepth = 8;
    p_.maxBatches = 2;
    p_.dropUnacknowledgedWhenFull = 1;
    p_.autopurgeDisposedInstancesDelay = INFINITE;
    ASSERT_EQ(0, create());
    void *lent = nullptr;
    for (const int32_t kind :
         {WRITERHISTORY_SAMPLE_KIND_WRITE, WRITERHISTORY_SAMPLE_KIND_DISPOSE}) {
        BatchGroup b;
        ASSERT_TRUE(startBatchGroup(&b, 1, 1));
        b.g.kind = kind;
        ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &now_, &now_, nullptr));
        uint32_t count = 0;
        void *out[1] = {};
        int32_t ids[1] = {};
        ASSERT_EQ(
            0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1, &b.session));
        ASSERT_EQ(1u, count);
        if (kind == WRITERHISTORY_SAMPLE_KIND_WRITE) {
            lent = out[0];
        } else {
            int changed = 0;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[0], &now_));
        }
        check();
    }
    ASSERT_EQ((std::vector<int64_t>{1, 2}), entrySns());
    int changed = 0;
    const REDASequenceNumber disposeSn = snOf(2);
    ASSERT_EQ(0,
              plugin_->makeSampleReclaimable(plugin_, &changed, h_, nullptr, 0, &disposeSn, &now_));
    check();
    ASSERT_EQ((std::vector<int64_t>{1, 2}), entrySns()) << "the dispose waits for the write";
    ASSERT_EQ(2, h_->unackedSampleCount);
    BatchGroup b;
    ASSERT_TRUE(startBatchGroup(&b, 1, 2));
    ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &now_, &now_, nullptr));
    check();
    EXPECT_EQ((std::vector<int64_t>{1, 3}), entrySns()) << "the lent write stays";
    EXPECT_EQ(2, h_->unackedSampleCount) << "the write and the new sample";
    uint32_t count = 0;
    void *out[1] = {};
    int32_t ids[1] = {};
    ASSERT_EQ(0,
              plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1, &b.session));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[0], &now_));
    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, lent, &now_));
    check();
    ASSERT_EQ(0, ack(0, 100, &changed));
    EXPECT_EQ(0, h_->unackedSampleCount);
    for (WriterHistoryMemoryKeyedEntry *i : {instance(1), instance(2)}) {
        if (i != nullptr) {
            EXPECT_EQ(0, i->unackedSampleCount);
        }
    }
}

/* KEEP_LAST depth 1 with batches: a later group of key 1 replaces the
 * entry of key 1 in a lent batch, which stays detached until the loan
 * comes back. Acknowledging the batch takes its live entry and leaves the
 * detached one as it is: each instance counts its samples once. */
TEST_F(MemoryAckTest, AnAckOfALentBatchLeavesItsReplacedEntryDetached)
{
    p_.batchingEnabled = 1;
    p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    p_.historyDepth = 1;
    ASSERT_EQ(0, create());
    BatchGroup first;
    for (uint8_t k : {1, 2}) {
        ASSERT_TRUE(startBatchGroup(&first, 1, k));
        ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &first.g, h_, &now_, &now_, nullptr));
        check();
    }
    uint32_t count = 0;
    void *out[1] = {};
    int32_t ids[1] = {};
    ASSERT_EQ(
        0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1, &first.session));
    ASSERT_EQ(1u, count);
    void *lent = out[0];
    BatchGroup second;
    ASSERT_TRUE(startBatchGroup(&second, 1, 1));
    ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &second.g, h_, &now_, &now_, nullptr));
    check();
    ASSERT_EQ((std::vector<int64_t>{2, 3}), entrySns()) << "key 1's first sample was replaced";
    ASSERT_EQ(1, instance(1)->sampleCount);
    ASSERT_EQ(1, instance(2)->sampleCount);
    int changed = 0;
    ASSERT_EQ(0, ack(first.session, 5, &changed));
    EXPECT_EQ(1, instance(1)->sampleCount) << "the replaced entry left its instance once";
    EXPECT_EQ(0, instance(2)->sampleCount);
    EXPECT_EQ((std::vector<int64_t>{3}), entrySns());
    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, lent, &now_));
    check();
    ASSERT_EQ(0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1,
                                     &second.session));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[0], &now_));
    check();
    ASSERT_EQ(0, ack(second.session, 100, &changed));
    EXPECT_TRUE(entrySns().empty());
    EXPECT_EQ(0, h_->entryCount);
    EXPECT_EQ(0, h_->unackedSampleCount);
}

/* The end of a coherent set keeps the previous set's marker while a
 * session still owes its acknowledgment: the first available number stays
 * at it, so a reader that missed it is repaired rather than told it is
 * gone. An acknowledged previous marker goes at the next end as before,
 * also when acknowledged samples are kept, and so does an owed one of a
 * writer that no acknowledgment reaches. Three sets of one sample each
 * (SNs 1 to 6, markers 2, 4, 6), with acknowledgments in between. */
TEST_F(MemoryAckTest, TheNextEndKeepsAnUnacknowledgedMarker)
{
    struct Step {
        int64_t ackBelow;               /* 0: none before the set */
        std::vector<int64_t> afterEnd;  /* entries after the set's end */
        int64_t firstAvailable;         /* session 0's, after the end */
    };
    struct Case {
        const char *name;
        int32_t keepAcknowledged;
        Step steps[3];
        int64_t lastAck;
        std::vector<int64_t> afterLastAck;
        int32_t unacknowledged = 0; /* reserved1: no acknowledgment ever comes */
    } cases[] = {
        /* sample 1 acknowledged, marker 2 not: it stays through set 2's end */
        {"volatile, marker owed",
         0,
         {{0, {1, 2}, 1}, {2, {2, 3, 4}, 2}, {4, {4, 5, 6}, 4}},
         7,
         {}},
        /* everything acknowledged before each end: the old marker goes */
        {"volatile, marker acknowledged",
         0,
         {{0, {1, 2}, 1}, {3, {3, 4}, 3}, {5, {5, 6}, 5}},
         7,
         {}},
        {"kept, marker acknowledged",
         1,
         {{0, {1, 2}, 1}, {3, {1, 3, 4}, 1}, {5, {1, 3, 5, 6}, 1}},
         7,
         {1, 3, 5, 6}},
        /* a writer nobody acknowledges owes no marker: the old one goes */
        {"unacknowledged writer",
         0,
         {{0, {1, 2}, 1}, {0, {1, 3, 4}, 1}, {0, {1, 3, 5, 6}, 1}},
         7,
         {},
         1},
        {"kept, marker owed",
         1,
         {{0, {1, 2}, 1}, {2, {1, 2, 3, 4}, 1}, {4, {1, 3, 4, 5, 6}, 1}},
         7,
         {1, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        p_.keepAcknowledgedSamples = c.keepAcknowledged;
        p_.reserved1 = c.unacknowledged;
        ASSERT_EQ(0, create());
        int changed = 0;
        for (const Step &s : c.steps) {
            if (s.ackBelow != 0) {
                ASSERT_EQ(0, ack(0, s.ackBelow, &changed));
            }
            ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
            ASSERT_EQ(0, add(1));
            ASSERT_EQ(0, add(0, 4));
            check();
            EXPECT_EQ(s.afterEnd, entrySns()) << "set ending at " << sn64(h_->nextSn) - 1;
            REDASequenceNumber first = {}, virtualFirst = {};
            const int32_t ids[1] = {0};
            ASSERT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &first, &virtualFirst, h_, 1, ids));
            EXPECT_EQ(s.firstAvailable, sn64(first)) << "set ending at " << sn64(h_->nextSn) - 1;
        }
        ASSERT_EQ(0, ack(0, c.lastAck, &changed));
        check();
        EXPECT_EQ(c.afterLastAck, entrySns());
        EXPECT_EQ(0, h_->unackedSampleCount);
    }
}

/* The markers of sets that end while an earlier marker is owed come from
 * the history's marker pool: as many as max_samples (under KEEP_LAST
 * without it, the depth of each instance the history may hold: here no
 * limit), which an acknowledging reader cannot use up under KEEP_ALL;
 * under KEEP_LAST, once the markers outnumber the samples held, a set's
 * end gives up the oldest marker whose set holds no sample any more
 * (MemoryMarkerPoolTest.AHeldSetKeepsItsOwedMarker). A pooled marker goes back to its pool on every
 * way out of the history: acknowledged, left oldest with acknowledged
 * samples kept, after its last loan once removed while lent, and at the
 * history's destruction, with nothing left over. Script steps: 's' a set
 * of one sample of instance 1 (its loans returned), 'l' the same keeping
 * the marker's loan, 't' a set of one sample of instance 2, 'a' session 0
 * acknowledges everything so far, 'r' the loans come back, 'x' the lifespan
 * prune 20 s on, 'F' a write refused as history full. */
TEST_F(MemoryAckTest, PooledMarkersAreBoundedAndGoBackOnEveryWayOut)
{
    struct Case {
        const char *name;
        int32_t historyKind;
        int32_t depth;
        int32_t maxSamples;
        int32_t keepAcknowledged;
        int32_t dropUnacknowledged; /* dropUnacknowledgedWhenFull */
        const char *script;
        std::vector<int64_t> entries; /* after the script */
        int32_t pooled;               /* markers of the pool out of it */
        int32_t lifespanSec = -1;     /* -1: infinite */
    } cases[] = {
        /* owed markers: the embedded one (2) and the pool's three */
        {"keep all, max 3: full first", VEXA_WRITERHISTORY_KEEP_ALL, 1, 3, 0, 0, "sssF",
         {1, 2, 3, 4, 5, 6}, 2},
        /* unacknowledged samples dropped at the limit: at the fourth end
         * the markers outnumber the samples, and the embedded marker 2,
         * whose sample is gone, goes for the new end */
        {"keep last 8, max 2, drop unacked: pool spent", VEXA_WRITERHISTORY_KEEP_LAST, 8, 2, 0,
         1, "ssss", {4, 5, 6, 7, 8}, 2},
        /* depth 2: two of the pool, then marker 2 goes (sample 1 is
         * replaced), then the pooled 4 (sample 3 is), back to the pool
         * for the fifth end */
        {"keep last 2: pool spent", VEXA_WRITERHISTORY_KEEP_LAST, 2, -1, 0, 0, "ssss",
         {4, 5, 6, 7, 8}, 2},
        {"keep last 2: spent twice", VEXA_WRITERHISTORY_KEEP_LAST, 2, -1, 0, 0, "sssss",
         {6, 7, 8, 9, 10}, 2},
        /* acknowledged, a pooled marker leaves with its set */
        {"acknowledged", VEXA_WRITERHISTORY_KEEP_ALL, 1, -1, 0, 0, "sssa", {}, 0},
        {"acknowledged, then more", VEXA_WRITERHISTORY_KEEP_ALL, 1, -1, 0, 0, "sssass",
         {7, 8, 9, 10}, 1},
        /* kept samples: markers behind the oldest sample wait for their turn */
        {"kept, acknowledged", VEXA_WRITERHISTORY_KEEP_LAST, 2, -1, 1, 0, "ssta",
         {1, 2, 3, 4, 5, 6}, 2},
        /* depth 1: sample 7 replaces 5, and the pooled marker 6 leaves
         * as the oldest entry, acknowledged */
        {"kept, acknowledged, replaced", VEXA_WRITERHISTORY_KEEP_LAST, 1, -1, 1, 0, "sssas",
         {7, 8}, 0},
        /* removed while lent: back to the pool at the loan's return */
        {"lent, acknowledged", VEXA_WRITERHISTORY_KEEP_ALL, 1, -1, 0, 0, "sla", {}, 1},
        {"lent, acknowledged, returned", VEXA_WRITERHISTORY_KEEP_ALL, 1, -1, 0, 0, "slar", {},
         0},
        /* lifespan takes the samples, not the owed markers */
        {"lifespan", VEXA_WRITERHISTORY_KEEP_ALL, 1, -1, 0, 0, "sssx", {2, 4, 6}, 2, 10},
        {"lifespan, acknowledged", VEXA_WRITERHISTORY_KEEP_ALL, 1, -1, 0, 0, "sssxa", {}, 0, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        p_.historyKind = c.historyKind;
        p_.historyDepth = c.depth;
        p_.maxSamples = c.maxSamples;
        p_.initialSamples = c.maxSamples >= 0 ? std::min(4, c.maxSamples) : 4;
        p_.keepAcknowledgedSamples = c.keepAcknowledged;
        p_.dropUnacknowledgedWhenFull = c.dropUnacknowledged;
        p_.lifespan = c.lifespanSec < 0 ? INFINITE : JIXNtpTime{c.lifespanSec, 0};
        ASSERT_EQ(0, create());
        int changed = 0;
        for (const char *op = c.script; *op != '\0'; ++op) {
            switch (*op) {
            case 's':
            case 'l':
            case 't':
                ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
                ASSERT_EQ(0, add(*op == 't' ? 2 : 1));
                ASSERT_EQ(0, add(0, WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, *op != 'l'))
                    << "step " << op - c.script;
                break;
            case 'F': {
                LogCapture quiet;
                EXPECT_EQ(WRITERHISTORY_RETCODE_FULL, add(1));
                break;
            }
            case 'a':
                ASSERT_EQ(0, ack(0, sn64(h_->nextSn), &changed));
                break;
            case 'r':
                returnLoans();
                break;
            default: {
                const JIXNtpTime later = {now_.sec + 20, 0};
                ASSERT_EQ(0, plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &later,
                                                                   0));
                check();
            }
            }
        }
        EXPECT_EQ(c.entries, entrySns());
        REDAFastBufferPoolInfo pool = {};
        REDAFastBufferPool_getInfo(h_->markerPool, &pool);
        EXPECT_EQ(c.pooled, pool.inUseCount);
        EXPECT_EQ(c.maxSamples, pool.maximal);
        returnLoans();
        destroy();
        EXPECT_EQ(0, rec_.allocator.outstanding);
    }
}

TEST_F(MemoryAckTest, LoanedSamplesWaitForTheirReturnAndMarkersGoWhenOldest)
{
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
    ASSERT_EQ(0, add(1));
    ASSERT_EQ(0, add(0, 4));
    ASSERT_EQ(0, add(2, 0, 0)); /* lent to the test */
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), entrySns());
    int changed = 0;
    ASSERT_EQ(0, ack(0, 4, &changed));
    EXPECT_EQ(1, changed);
    /* The loaned sample leaves the history but its entry lives until the
     * loan comes back; the marker went with the samples before it. */
    EXPECT_EQ((std::vector<int64_t>{}), entrySns());
    EXPECT_EQ(1, h_->entryCount);
    returnLoans();
    EXPECT_EQ(0, h_->entryCount);
}

/* An acknowledged entry leaves on the return of the last loan of any of
 * its copies: one copy lent twice, or two sessions' copies each lent. */
TEST_F(MemoryAckTest, AnAcknowledgedEntryWaitsForTheLastLoanOfEveryCopy)
{
    struct Case {
        uint32_t sessions;
        int extraLoans; /* findSample loans of session 0's copy */
    } cases[] = {{1, 1}, {1, 2}, {2, 0}, {2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sessions << " sessions, " << c.extraLoans);
        destroy();
        p_.sessionCount = c.sessions;
        listener_.evaluateSample = c.sessions > 1 ? evaluateSample : nullptr;
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, add(1, 0, 0)); /* every copy lent to the test */
        ASSERT_EQ(c.sessions, loans_.size());
        const REDASequenceNumber one = snOf(1);
        for (int i = 0; i < c.extraLoans; ++i) {
            void *s = nullptr;
            ASSERT_EQ(0, plugin_->findSample(plugin_, &s, nullptr, nullptr, nullptr, nullptr, h_,
                                             0, &one, nullptr, &now_));
            ASSERT_EQ(loans_[0], s);
            loans_.push_back(s);
        }
        int changed = 0;
        for (uint32_t session = 0; session < c.sessions; ++session) {
            ASSERT_EQ(0, ack(static_cast<int32_t>(session), 2, &changed));
        }
        /* Every return but the last leaves the entry in place. */
        for (size_t i = 0; i < loans_.size(); ++i) {
            EXPECT_EQ(1, h_->entryCount) << "before return " << i;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, loans_[i], &now_));
            check();
        }
        EXPECT_EQ(0, h_->entryCount);
        EXPECT_TRUE(entrySns().empty());
        loans_.clear();
    }
}

TEST_F(MemoryAckTest, VolatileSessionDropsWhatItAcknowledged)
{
    p_.sessionCount = 2;
    p_.lastSessionIsVolatile = 1;
    ASSERT_EQ(0, create());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, add(1, 0, 0));
    /* Each stored sample also goes to the volatile session (a reply). */
    const std::vector<void *> stored = loans_;
    for (void *s : stored) {
        void *copy = nullptr;
        int32_t sid = -1;
        ASSERT_EQ(0, plugin_->addHistoricalSample(plugin_, &copy, &sid, nullptr, nullptr, h_, s,
                                                  nullptr, 0, nullptr, &now_, 0, nullptr));
        EXPECT_EQ(1, sid);
        loans_.push_back(copy);
    }
    returnLoans();
    ASSERT_EQ(3, sessionSamples(1));
    int changed = 0;
    ASSERT_EQ(0, ack(1, 3, &changed));
    EXPECT_EQ(1, sessionSamples(1)) << "samples 1 and 2 left the volatile session";
    EXPECT_EQ(3, sessionSamples(0));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), entrySns()) << "session 0 still holds them";
    ASSERT_EQ(0, ack(0, 3, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<int64_t>{3}), entrySns());
    destroy();
    EXPECT_EQ(0, rec_.allocator.outstanding);
}

/* Two answers of one stored sample (its copies in the volatile session),
 * one still lent when that session is acknowledged past both: the other
 * leaves at the acknowledgment, the lent one at its return, and then the
 * store holds the stored sample alone, as a durable writer's history
 * keeps it. Each acknowledgment takes out its own copy: the earlier
 * answer, still lent, keeps its record, which the later one's must pass. */
TEST_F(MemoryAckTest, AnAnswerAcknowledgedWhileLentLeavesAtItsReturn)
{
    struct Case {
        const char *name;
        size_t lent; /* which answer the test holds */
    } cases[] = {{"the later answer lent", 1}, {"the earlier answer lent", 0}};
    const auto samplesHeld = [&] {
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(h_->sessionManager->samplePool, &info);
        return info.inUseCount;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        p_.sessionCount = 2;
        p_.lastSessionIsVolatile = 1;
        p_.keepAcknowledgedSamples = 1;
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, add(1, 0, 0));
        void *const stored = loans_[0];
        loans_.clear();
        void *answers[2] = {};
        for (void *&copy : answers) {
            int32_t sid = -1;
            ASSERT_EQ(0, plugin_->addHistoricalSample(plugin_, &copy, &sid, nullptr, nullptr, h_,
                                                      stored, nullptr, 0, nullptr, &now_, 0,
                                                      nullptr));
            ASSERT_EQ(1, sid);
        }
        int changed = 0;
        ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, stored, &now_));
        ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, answers[1 - c.lent], &now_));
        ASSERT_EQ(2, sessionSamples(1));
        ASSERT_EQ(0, ack(1, 3, &changed));
        EXPECT_EQ(0, sessionSamples(1)) << "both answers acknowledged";
        ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, answers[c.lent], &now_));
        check();
        EXPECT_EQ(0, sessionSamples(1));
        EXPECT_EQ(1, samplesHeld()) << "the stored sample alone";
        EXPECT_EQ((std::vector<int64_t>{1}), entrySns());
    }
}

TEST_F(MemoryAckTest, MakeSampleReclaimableFindsOrRefuses)
{
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, add(1));
    ASSERT_EQ(0, add(1));
    int changed = 0;
    REDASequenceNumber sn = snOf(2);
    ASSERT_EQ(0, plugin_->makeSampleReclaimable(plugin_, &changed, h_, nullptr, 0, &sn, &now_));
    check();
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<int64_t>{1}), entrySns());
    sn = snOf(9);
    {
        LogCapture quiet;
        EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE,
                  plugin_->makeSampleReclaimable(plugin_, &changed, h_, nullptr, 0, &sn, &now_));
    }
    int32_t counts[2] = {};
    const int32_t sessions[2] = {0, -1};
    EXPECT_EQ(WRITERHISTORY_RETCODE_UNSUPPORTED,
              plugin_->getAppAckNonReclaimableSamplesCount(plugin_, counts, h_, 2, sessions));
    EXPECT_EQ(0, counts[0]);
}

TEST_F(MemoryAckTest, DurableSubscriptionQuorumBelowOneIsRefused)
{
    ASSERT_EQ(0, create());
    const VEXA_WriterHistory_DurableSubscription good[] = {{"a", 1}, {"b", 2}};
    const VEXA_WriterHistory_DurableSubscription bad[] = {{"a", 1}, {"b", 0}};
    int changed = -1;
    EXPECT_EQ(0, plugin_->setDurableSubscriptions(plugin_, &changed, h_, good, 2));
    EXPECT_EQ(0, changed);
    LogCapture quiet;
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET,
              plugin_->setDurableSubscriptions(plugin_, &changed, h_, bad, 2));
}

/* ------------------------------------------------------------------------
 * Keep duration */

TEST_F(MemoryAckTest, KeepDurationHoldsSamplesUntilTheirDeadline)
{
    struct Case {
        int positiveAck; /* 1: also waits for the protocol */
    } cases[] = {{1}, {0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.positiveAck);
        p_.minKeepDuration = {1, 0};
        p_.maxKeepDuration = {10, 0};
        ASSERT_EQ(0, create());
        const int32_t session = 0;
        ASSERT_EQ(0, plugin_->setSampleKeepDurationMode(plugin_, h_, 1, &session, c.positiveAck, 1));
        const JIXNtpTime two = {2, 0};
        ASSERT_EQ(0, plugin_->scaleSampleKeepDuration(plugin_, h_, 0, &two));
        for (int i = 0; i < 3; ++i) ASSERT_EQ(0, add(1));
        int changed = 0;
        if (c.positiveAck) {
            ASSERT_EQ(0, ack(0, 4, &changed));
            EXPECT_EQ(0, changed) << "acknowledged, but the keep duration holds them";
            EXPECT_EQ(3u, entrySns().size());
        }
        int64_t firstWaiting = 0;
        JIXNtpTime deadline = {};
        ASSERT_EQ(0, keepPass(0, now_, &changed, &firstWaiting, &deadline));
        EXPECT_EQ(0, changed);
        EXPECT_EQ(1, firstWaiting);
        WriterHistorySessionSample *first = nullptr;
        const REDASequenceNumber one = snOf(1);
        WriterHistorySessionManager_findSampleBySn(h_->sessionManager, &first, &one, 0, nullptr);
        ASSERT_NE(nullptr, first);
        const JIXNtpTime expected = WriterHistorySessionManager_getEffectiveKeepDeadline(
            &h_->sessionManager->sessions[0], first);
        EXPECT_EQ(0, JIXNtpTime_compare(expected, deadline));
        EXPECT_GE(JIXNtpTime_compare(deadline, JIXNtpTime{102, 0}), 0);
        const JIXNtpTime later = {200, 0};
        ASSERT_EQ(0, keepPass(0, later, &changed, &firstWaiting));
        EXPECT_EQ(1, changed);
        EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, static_cast<int32_t>(firstWaiting >> 32));
        EXPECT_EQ((std::vector<int64_t>{}), entrySns());
        EXPECT_EQ(0, nonReclaimable(0));
        destroy();
    }
}

/* An answer in the volatile session of a writer in keep-duration mode
 * (a reader there asks for no positive acknowledgment): the copy becomes
 * acknowledged and reclaimable only when its keep duration is over, with
 * the protocol's acknowledgment before that or without one. Then it has
 * done its work and leaves the session, as an answer acknowledged outside
 * that mode does; the stored sample stays, as a durable writer's history
 * keeps it. */
TEST_F(MemoryAckTest, AnAnswerWhoseKeepDurationEndsLeavesTheVolatileSession)
{
    struct Case {
        const char *name;
        int positiveAck; /* 1: the protocol acknowledges it before */
    } cases[] = {{"acknowledged before its keep duration ends", 1},
                 {"no positive acknowledgment expected", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        p_.sessionCount = 2;
        p_.lastSessionIsVolatile = 1;
        p_.keepAcknowledgedSamples = 1;
        p_.minKeepDuration = {1, 0};
        p_.maxKeepDuration = {10, 0};
        ASSERT_EQ(0, create());
        const int32_t session = 1;
        ASSERT_EQ(0,
                  plugin_->setSampleKeepDurationMode(plugin_, h_, 1, &session, c.positiveAck, 1));
        ASSERT_EQ(0, add(1, 0, 0));
        void *const stored = loans_[0];
        void *copy = nullptr;
        int32_t sid = -1;
        ASSERT_EQ(0, plugin_->addHistoricalSample(plugin_, &copy, &sid, nullptr, nullptr, h_,
                                                  stored, nullptr, 0, nullptr, &now_, 0, nullptr));
        ASSERT_EQ(1, sid);
        loans_.push_back(copy);
        returnLoans();
        ASSERT_EQ(1, sessionSamples(1));
        int changed = 0;
        if (c.positiveAck) {
            ASSERT_EQ(0, ack(1, 2, &changed));
            EXPECT_EQ(1, sessionSamples(1)) << "the keep duration holds it";
        }
        ASSERT_EQ(0, keepPass(1, JIXNtpTime{200, 0}, &changed));
        check();
        EXPECT_EQ(0, sessionSamples(1)) << "the answer's copy";
        EXPECT_EQ(0, nonReclaimable(1));
        EXPECT_EQ(1, sessionSamples(0));
        EXPECT_EQ((std::vector<int64_t>{1}), entrySns());
        destroy();
        EXPECT_EQ(0, rec_.allocator.outstanding);
    }
}

TEST_F(MemoryAckTest, KeepDurationModeOffAndBounds)
{
    p_.minKeepDuration = {1, 0};
    p_.maxKeepDuration = {10, 0};
    ASSERT_EQ(0, create());
    const int32_t session = 0;
    ASSERT_EQ(0, plugin_->setSampleKeepDurationMode(plugin_, h_, 1, &session, 0, 1));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, add(1));
    EXPECT_EQ(3u, entrySns().size());
    /* Switching the mode off makes every sample reclaimable at once. */
    ASSERT_EQ(0, plugin_->setSampleKeepDurationMode(plugin_, h_, 1, &session, 0, 0));
    check();
    EXPECT_EQ((std::vector<int64_t>{}), entrySns());
    EXPECT_EQ(1, h_->sessionManager->sessions[0].positiveAckExpected);

    struct Scale {
        JIXNtpTime to;
        int32_t expectSec;
    } scales[] = {{{5, 0}, 5}, {{0, 5}, 5}, {{11, 0}, 5}, {{10, 0}, 10}};
    for (const Scale &s : scales) {
        EXPECT_EQ(0, plugin_->scaleSampleKeepDuration(plugin_, h_, 0, &s.to));
        EXPECT_EQ(s.expectSec, h_->sessionManager->sessions[0].keepDuration.sec);
    }
    /* New bounds clamp session 0's current keep duration. */
    const JIXNtpTime lo = {2, 0}, hi = {4, 0};
    ASSERT_EQ(0, plugin_->setSampleKeepDuration(plugin_, h_, &lo, &hi));
    EXPECT_EQ(4, h_->sessionManager->sessions[0].keepDuration.sec);
    const JIXNtpTime lo2 = {6, 0}, hi2 = {8, 0};
    ASSERT_EQ(0, plugin_->setSampleKeepDuration(plugin_, h_, &lo2, &hi2));
    EXPECT_EQ(6, h_->sessionManager->sessions[0].keepDuration.sec);
}

/* ------------------------------------------------------------------------
 * Lookup and expiry */

TEST_F(MemoryAckTest, FindSampleLendsAndReportsTheRange)
{
    ASSERT_EQ(0, create());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, add(1));
    int changed = 0;
    ASSERT_EQ(0, ack(0, 2, &changed));
    struct Case {
        int64_t sn;
        int result;
    } cases[] = {{1, WRITERHISTORY_RETCODE_NO_SAMPLE}, {3, 0}, {9, WRITERHISTORY_RETCODE_NO_SAMPLE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sn);
        void *s = nullptr;
        REDASequenceNumber first = {}, following = {}, firstW = {}, followingW = {};
        const REDASequenceNumber want = snOf(c.sn);
        EXPECT_EQ(c.result, plugin_->findSample(plugin_, &s, &first, &following, &firstW,
                                                &followingW, h_, 0, &want, nullptr, &now_));
        EXPECT_EQ(2, sn64(first));
        EXPECT_EQ(2, sn64(firstW));
        if (c.result == 0) {
            ASSERT_NE(nullptr, s);
            WriterHistorySessionSample *sample = static_cast<WriterHistorySessionSample *>(s);
            EXPECT_EQ(c.sn, sn64(sample->sn));
            EXPECT_EQ(1, sample->referenceCount);
            EXPECT_EQ(c.sn + 1, sn64(following));
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, s, &now_));
        } else {
            EXPECT_EQ(nullptr, s);
        }
    }
    REDASequenceNumber sns[2] = {}, virtualSns[2] = {};
    JIXNtpTime times[2] = {};
    const int32_t ids[2] = {0, -1};
    ASSERT_EQ(0, plugin_->getFirstAvailableSn(plugin_, sns, virtualSns, h_, 2, ids));
    EXPECT_EQ(2, sn64(sns[0]));
    EXPECT_EQ(2, sn64(sns[1]));
    EXPECT_EQ(5, sn64(virtualSns[1]));
    ASSERT_EQ(0, plugin_->getLastAvailableSn(plugin_, sns, h_, 2, ids));
    EXPECT_EQ(4, sn64(sns[0]));
    EXPECT_EQ(4, sn64(sns[1]));
    ASSERT_EQ(0, plugin_->getNextSn(plugin_, sns, h_, 2, ids));
    EXPECT_EQ(5, sn64(sns[0]));
    ASSERT_EQ(0, plugin_->getFirstNonReclaimableSn(plugin_, sns, times, h_, 2, ids));
    EXPECT_EQ(2, sn64(sns[0]));
    EXPECT_EQ(2, sn64(sns[1]));
    EXPECT_EQ(100, times[1].sec);
    ASSERT_EQ(0, ack(0, 5, &changed));
    ASSERT_EQ(0, plugin_->getFirstNonReclaimableSn(plugin_, sns, times, h_, 2, ids));
    EXPECT_EQ(5, sn64(sns[1])) << "nothing left: the next writer SN at infinite time";
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, times[1].sec);
}

TEST_F(MemoryAckTest, LifespanPrunesWhatExpiredAndStopsAtTheFirstLiveEntry)
{
    p_.lifespan = {10, 0};
    ASSERT_EQ(0, create());
    struct Step {
        int32_t sec;
        int32_t kind;
    } adds[] = {{100, 0}, {101, 1}, {105, 0}, {110, 0}};
    for (const Step &s : adds) {
        now_ = {s.sec, 0};
        ASSERT_EQ(0, add(1, s.kind));
    }
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4}), entrySns());
    int changed = 0;
    const JIXNtpTime t1 = {112, 0};
    ASSERT_EQ(0, plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &t1, 0));
    check();
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<int64_t>{2, 3, 4}), entrySns()) << "the dispose stays";
    /* Shortening removes nothing until the next prune. */
    const JIXNtpTime five = {5, 0};
    ASSERT_EQ(0, plugin_->setLifespan(plugin_, h_, &five, &t1));
    EXPECT_EQ((std::vector<int64_t>{2, 3, 4}), entrySns());
    void *s = nullptr;
    REDASequenceNumber a = {}, b = {}, c = {}, d = {};
    const REDASequenceNumber three = snOf(3);
    EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE,
              plugin_->findSample(plugin_, &s, &a, &b, &c, &d, h_, 0, &three, nullptr, &t1))
        << "findSample prunes first";
    EXPECT_EQ((std::vector<int64_t>{2, 4}), entrySns());
    /* Lengthening prunes under the old lifespan first. */
    const JIXNtpTime t2 = {115, 0};
    ASSERT_EQ(0, plugin_->setLifespan(plugin_, h_, &INFINITE, &t2));
    check();
    EXPECT_EQ((std::vector<int64_t>{2}), entrySns());
    ASSERT_EQ(0, plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &t2, 0));
    EXPECT_EQ(0, changed);
}

TEST_F(MemoryAckTest, LifespanTrimsAPartlyExpiredBatchAfterAWholeRemoval)
{
    p_.lifespan = {10, 0};
    p_.batchingEnabled = 1;
    ASSERT_EQ(0, create());
    int32_t session = 0;
    auto group = [&](std::vector<JIXNtpTime> times) {
        BatchGroup b;
        ASSERT_TRUE(startBatchGroup(&b, static_cast<int32_t>(times.size()), 1, false,
                                    &times.back()));
        b.g.sampleTimes = times.data();
        ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &times[0], &times.back(),
                                                  nullptr));
        session = b.session;
        check();
    };
    group({{100, 0}, {101, 0}});
    group({{102, 0}, {103, 0}, {120, 0}});
    ASSERT_EQ(5, h_->entryCount);
    struct Case {
        int onlyOne;
        int32_t left;
    } cases[] = {{1, 3}, {0, 1}};
    /* Only-one mode: the first entry goes whole and the pass stops; then
     * the second entry loses its two expired samples and keeps its live
     * one. */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.onlyOne);
        int changed = 0;
        const JIXNtpTime t = {114, 0};
        ASSERT_EQ(0, plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &t, c.onlyOne));
        check();
        EXPECT_EQ(1, changed);
        EXPECT_EQ(c.left, h_->entryCount);
    }
    EXPECT_EQ(1u, entrySns().size()) << "the live sample was not lost";
    uint32_t count = 0;
    void *out[1] = {};
    int32_t ids[1] = {};
    ASSERT_EQ(0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1, &session));
    int changed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[i], &now_));
    }
    check();
}

/* A batch group takes the time its batch began, its samples the times they
 * were written: the group's time may pass the threshold before its first
 * sample does, and then nothing of it has expired yet. */
TEST_F(MemoryAckTest, LifespanLeavesAGroupWhoseSamplesAreYoungerThanTheGroup)
{
    struct Case {
        int onlyOne;
    } cases[] = {{1}, {0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.onlyOne);
        p_.lifespan = {10, 0};
        p_.batchingEnabled = 1;
        ASSERT_EQ(0, create());
        const JIXNtpTime begun = {100, 0};
        std::vector<JIXNtpTime> times = {{105, 0}, {106, 0}};
        BatchGroup b;
        ASSERT_TRUE(startBatchGroup(&b, static_cast<int32_t>(times.size()), 1, false, &begun));
        b.g.sampleTimes = times.data();
        const int32_t session = b.session;
        ASSERT_EQ(0,
                  plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &begun, &times.back(), nullptr));
        check();
        ASSERT_EQ(2, h_->entryCount);
        int changed = -1;
        /* Threshold 102: the group's time has passed it, neither sample has. */
        const JIXNtpTime t = {112, 0};
        ASSERT_EQ(0, plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &t, c.onlyOne));
        check();
        EXPECT_EQ(0, changed);
        EXPECT_EQ(2, h_->entryCount) << "no live sample goes";
        /* Threshold 105.5: the first sample has expired. */
        const JIXNtpTime later = {115, 0x80000000u};
        ASSERT_EQ(0,
                  plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &later, c.onlyOne));
        check();
        EXPECT_EQ(1, changed);
        EXPECT_EQ(1, h_->entryCount);
        uint32_t count = 0;
        void *out[1] = {};
        int32_t ids[1] = {};
        ASSERT_EQ(
            0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1, &session));
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[i], &now_));
        }
        check();
        destroy();
    }
}

TEST_F(MemoryAckTest, DeadlinesCountOneMissPerPeriod)
{
    p_.deadlinePeriod = {5, 0};
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, add(1));
    ASSERT_EQ(0, add(2));
    ASSERT_EQ(0, add(2, 1)); /* disposed: never counted */
    struct Step {
        int32_t at;
        int32_t missed;
        int32_t next;
    } steps[] = {{104, 0, 105}, {105, 1, 110}, {106, 0, 110}, {111, 1, 116}, {200, 1, 205}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        int32_t missed = -1;
        MIGRtpsKeyHash last = key(9);
        JIXNtpTime next = {};
        const JIXNtpTime at = {s.at, 0};
        ASSERT_EQ(0, plugin_->checkDeadline(plugin_, &missed, &last, &next, h_, &at));
        EXPECT_EQ(s.missed, missed);
        EXPECT_EQ(s.next, next.sec);
        EXPECT_EQ(16u, last.length);
        EXPECT_EQ(s.missed ? 1 : 0, last.value[0]);
    }
    ASSERT_EQ(0, plugin_->setDeadline(plugin_, h_, &INFINITE, &now_));
    int32_t missed = -1;
    MIGRtpsKeyHash last = {};
    JIXNtpTime next = {};
    const JIXNtpTime at = {1000, 0};
    ASSERT_EQ(0, plugin_->checkDeadline(plugin_, &missed, &last, &next, h_, &at));
    EXPECT_EQ(0, missed);
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, next.sec);
}

TEST_F(MemoryAckTest, EverySlotButTheOptionalOnesIsFilled)
{
    typedef void (*AnySlot)();
    const char *base = reinterpret_cast<const char *>(&plugin_->createHistory);
    for (int i = 0; i < VEXA_WRITERHISTORY_PLUGIN_SLOT_COUNT; ++i) {
        const int number = i + 1;
        AnySlot slot = nullptr;
        std::memcpy(&slot, base + i * sizeof(AnySlot), sizeof(AnySlot));
        if (number == 40 || number == 56 || number == 57) {
            EXPECT_EQ(nullptr, slot) << number;
        } else {
            EXPECT_NE(nullptr, slot) << number;
        }
    }
}

/* Writer, acknowledger, event and repair threads through the writer's
 * exclusive area on one history: every sample ends acknowledged and
 * removed, and the invariants hold after every step. */
TEST_F(MemoryAckTest, FourRolesShareOneHistoryThroughItsExclusiveArea)
{
    p_.lifespan = {1000, 0};
    p_.deadlinePeriod = {5, 0};
    ASSERT_EQ(0, create());
    constexpr int WRITES = 2000;
    int64_t written = 0; /* under the area */
    auto at = [](int i) { return JIXNtpTime{100 + i / 100, 0}; };
    const RoleStep writer = [&](int i) {
        const JIXNtpTime now = at(i);
        void *samples[1];
        int32_t ids[1];
        uint32_t count = 0;
        MIGRtpsKeyHash kh = key(static_cast<uint8_t>(i % 5));
        int data = 1;
        const int r = plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr, h_, 0,
                                         &kh, nullptr, 0, &data, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, &now, 0, 1, 0, nullptr);
        if (r == 0) ++written;
        return r;
    };
    const RoleStep acknowledger = [&](int i) {
        const JIXNtpTime now = at(i);
        int changed = 0;
        const REDASequenceNumber below = snOf(written + 1 - (i % 3));
        REDASequenceNumber out = {};
        return plugin_->changeFirstNonReclaimableSn(plugin_, &changed, &out, h_, 0, nullptr, 0,
                                                    &below, &now);
    };
    const RoleStep events = [&](int i) { return eventPass(at(i), 1); };
    const RoleStep repair = [&](int i) {
        return lendAndReturn(0, written > 0 ? 1 + i % written : 1, nullptr, at(i));
    };
    const std::vector<int> failures =
        runRolesInExclusiveArea(h_, {writer, acknowledger, events, repair}, WRITES);
    EXPECT_EQ(WRITES, written);
    for (int role = 0; role < 4; ++role) EXPECT_EQ(0, failures[role]) << role;
    int changed = 0;
    ASSERT_EQ(0, ack(0, written + 1, &changed));
    EXPECT_EQ((std::vector<int64_t>{}), entrySns());
    EXPECT_EQ(0, h_->unackedSampleCount);
    EXPECT_EQ(0, nonReclaimable(0));
}

/* Three writers (each with its own instances, disposing now and then), one
 * acknowledger per session and a repair reader on one two-session history:
 * the writers together get every sequence number once, no session's first
 * unacknowledged number ever goes back, and once both sessions acknowledge
 * everything the history is empty with nothing lent or counted. */
TEST_F(MemoryAckTest, WritersAndAcknowledgersOfTwoSessionsStressOneHistory)
{
    p_.sessionCount = 2;
    p_.initialSamples = 16;
    listener_.evaluateSample = evaluateSample; /* every write goes to both */
    ASSERT_EQ(0, create());
    constexpr int STEPS = 1500;
    constexpr int WRITERS = 3;
    int64_t written = 0;                            /* under the area */
    std::vector<int64_t> sns;                       /* writer SNs handed out */
    int64_t firstUnacked[2] = {1, 1};               /* per session */
    std::vector<RoleStep> roles;
    for (int w = 0; w < WRITERS; ++w) {
        roles.push_back([&, w](int i) {
            const JIXNtpTime now = {100 + i / 100, 0};
            void *samples[2] = {};
            int32_t ids[2] = {};
            uint32_t count = 0;
            MIGRtpsKeyHash kh = key(static_cast<uint8_t>(10 * w + i % 3));
            int data = 1;
            int r = plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr, h_,
                                       i % 11 == 10 ? 2 : 0, &kh, nullptr, 0, &data, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, &now, 0, 1, 0, nullptr);
            if (r != 0) return r;
            ++written;
            if (count > 0) {
                sns.push_back(
                    sn64(static_cast<WriterHistorySessionSample *>(samples[0])->virtualSn));
            }
            for (uint32_t k = 0; r == 0 && k < count; ++k) {
                int changed = 0;
                r = plugin_->returnSampleLoan(plugin_, &changed, h_, samples[k], &now);
            }
            return r == 0 && count != 2 ? 100 : r;
        });
    }
    for (int32_t session = 0; session < 2; ++session) {
        roles.push_back([&, session](int i) {
            const JIXNtpTime now = {100 + i / 100, 0};
            int changed = 0;
            /* Lags behind the writers by up to three samples, so some
             * acknowledgments move nothing; before the writers have
             * written that many there is nothing to acknowledge (a first
             * unacknowledged number 0 asks for nothing and reports none). */
            const int64_t first = written + 1 - i % 4;
            if (first < 1) return 0;
            const REDASequenceNumber below = snOf(first);
            REDASequenceNumber out = {};
            const int r = plugin_->changeFirstNonReclaimableSn(plugin_, &changed, &out, h_,
                                                               session, nullptr, 0, &below, &now);
            if (r != 0) return r;
            if (sn64(out) < firstUnacked[session]) return 101;
            firstUnacked[session] = sn64(out);
            return 0;
        });
    }
    roles.push_back([&](int i) {
        return lendAndReturn(i % 2, written > 0 ? 1 + i % written : 1, nullptr,
                             JIXNtpTime{100 + i / 100, 0});
    });
    std::string broken;
    const std::vector<int> failures = runRolesInExclusiveArea(h_, roles, STEPS, &broken);
    EXPECT_EQ("", broken);
    for (size_t role = 0; role < roles.size(); ++role) EXPECT_EQ(0, failures[role]) << role;

    ASSERT_EQ(WRITERS * STEPS, written);
    std::sort(sns.begin(), sns.end());
    std::vector<int64_t> expected(WRITERS * STEPS);
    for (size_t n = 0; n < expected.size(); ++n) expected[n] = static_cast<int64_t>(n) + 1;
    EXPECT_EQ(expected, sns);
    EXPECT_EQ(written + 1, sn64(h_->nextSn));

    int changed = 0;
    int64_t after[2] = {};
    ASSERT_EQ(0, ack(0, written + 1, &changed, &after[0]));
    ASSERT_EQ(0, ack(1, written + 1, &changed, &after[1]));
    EXPECT_EQ(written + 1, after[0]);
    EXPECT_EQ(written + 1, after[1]);
    EXPECT_EQ((std::vector<int64_t>{}), entrySns());
    EXPECT_EQ(0, h_->entryCount);
    EXPECT_EQ(0, h_->unackedSampleCount);
    EXPECT_EQ(0, nonReclaimable(0));
    EXPECT_EQ(0, nonReclaimable(1));
    EXPECT_EQ(0, sessionSamples(0));
    EXPECT_EQ(0, sessionSamples(1));
    destroy();
    EXPECT_EQ(0, rec_.allocator.outstanding);
}

/* A topic-query answer's copy of a batch stands for every sample the
 * batch still holds: KEEP_LAST replacing the batch's first sample, or that
 * sample's instance purged, leaves the copy in the volatile session as long
 * as another sample of the batch is stored, as the stored batch stays; the
 * last of them takes it. */
TEST_F(MemoryAckTest, AnAnswersCopyOfABatchOutlivesTheRemovalOfItsFirstSample)
{
    for (const bool purge : {false, true}) {
        SCOPED_TRACE(purge ? "purged" : "replaced");
        p_.batchingEnabled = 1;
        p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
        p_.historyDepth = 1;
        p_.sessionCount = 2;
        p_.lastSessionIsVolatile = 1;
        ASSERT_EQ(0, create());
        BatchGroup first;
        for (uint8_t k : {1, 2}) {
            ASSERT_TRUE(startBatchGroup(&first, 1, k));
            ASSERT_EQ(0,
                      plugin_->addBatchSampleGroup(plugin_, &first.g, h_, &now_, &now_, nullptr));
        }
        uint32_t count = 0;
        void *out[1] = {};
        int32_t ids[1] = {};
        ASSERT_EQ(0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1,
                                         &first.session));
        ASSERT_EQ(1u, count);
        void *copy = nullptr;
        int32_t sid = -1;
        ASSERT_EQ(0, plugin_->addHistoricalSample(plugin_, &copy, &sid, nullptr, nullptr, h_,
                                                  out[0], nullptr, 0, nullptr, &now_, 0, nullptr));
        ASSERT_NE(nullptr, copy);
        ASSERT_EQ(1, sid);
        int changed = 0;
        /* both sent: the loans come back, the copy waits in its session */
        ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[0], &now_));
        ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, copy, &now_));
        check();
        ASSERT_EQ(1, sessionSamples(sid));
        if (purge) {
            const MIGRtpsKeyHash one = key(1);
            ASSERT_EQ(0, plugin_->purgeInstance(plugin_, h_, &one));
            check();
            ASSERT_EQ((std::vector<int64_t>{2}), entrySns());
        } else {
            BatchGroup second;
            ASSERT_TRUE(startBatchGroup(&second, 1, 1));
            ASSERT_EQ(0,
                      plugin_->addBatchSampleGroup(plugin_, &second.g, h_, &now_, &now_, nullptr));
            check();
            ASSERT_EQ((std::vector<int64_t>{2, 3}), entrySns()) << "key 1's sample was replaced";
            ASSERT_EQ(0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1,
                                             &second.session));
            for (uint32_t i = 0; i < count; ++i) {
                EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[i], &now_));
            }
        }
        EXPECT_EQ(1, sessionSamples(sid)) << "key 2's sample of the batch is still stored";
        const MIGRtpsKeyHash two = key(2);
        ASSERT_EQ(0, plugin_->purgeInstance(plugin_, h_, &two));
        check();
        EXPECT_EQ(0, sessionSamples(sid)) << "the batch's last sample takes the copy";
        destroy();
    }
}
