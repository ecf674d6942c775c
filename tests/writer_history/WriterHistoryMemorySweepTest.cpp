/* Allocation-failure sweeps of the in-memory writer history's operations
 * after creation: a sample's add in its variants, the end of a coherent
 * set, a batch group and its flush, a historical sample's copy and an
 * instance's registration. Every history starts with pools of one record
 * and is filled before the swept call, so that the call must grow them;
 * each failed run must leave the history as it found it (entries,
 * instances, counts, the next SN, the buffers in use of every pool, the
 * allocator's buffers) and the same call must then succeed. Creation's
 * sweep: WriterHistoryMemoryTest.cpp. */
#include "writer_history/WriterHistoryMemory.h"

#include "WriterHistoryMemoryTestFixture.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test here sets up a small history, takes a State snapshot, arms one allocation to fail,
// makes the swept call and compares a new State with the snapshot. The base fixture supplies p_,
// listener_, h_, create(), destroy(), state() and check(). This class shrinks the pools, so a
// second sample or instance no longer fits the first buffers, and adds the arrays that a history
// with two encapsulations points to. Properties are read when create() runs, so a test changes p_
// before it and not between create() and the swept call.
class MemorySweepTest : public MemoryHistoryTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first: the lines below adjust the p_ it leaves and copy its
        // sampleSize_ and keySize_. The copies are by value, so a test that changes keySize_
        // afterwards does not change the second encapsulation's arrays.
        MemoryHistoryTest::SetUp();
        p_.initialSamples = 1;
        p_.initialInstances = 1;
        p_.initialBatches = 1;
        p_.initialVirtualWriters = 1;
        // The two differ in their first field, 0 and 1, so the history has two distinct
        // encapsulations to keep data for.
        encapsulations_[0] = {0, 0, 0, 0};
        encapsulations_[1] = {1, 0, 0, 0};
        sampleSizes_[0] = sampleSizes_[1] = sampleSize_;
        keySizes_[0] = keySizes_[1] = keySize_;
    }
    /* Gives the history two encapsulations, each with a key. */
    void useTwoEncapsulations()
    {
        // The count and the three arrays belong together: each array must have as many elements as
        // the count says. p_ keeps pointers into this fixture, so the arrays are members and not
        // locals of a test. Nothing sets p_ back to one encapsulation, which is why both tables
        // that call this have that row last.
        p_.encapsulationCount = 2;
        p_.encapsulations = encapsulations_;
        p_.sampleSizes = sampleSizes_;
        p_.keySizes = keySizes_;
    }
    /* One add of instance k, its loans given back at once. */
    int write(uint8_t k, int32_t kind = WRITERHISTORY_SAMPLE_KIND_WRITE,
              const char *cookie = nullptr, const REDABuffer *inlineQos = nullptr,
              const VEXA_WriterHistory_SampleIdentity *original = nullptr)
    {
        // One slot for each session copy the add may lend. The tests here have at most two
        // sessions, so eight is ample; a test with more than eight sessions would need larger
        // arrays.
        void *samples[8] = {};
        int32_t ids[8] = {};
        uint32_t count = 0;
        MIGRtpsKeyHash kh = key(k);
        int data = 7;
        VEXA_WriterHistory_WriteParameters params = {};
        // The length is that of the text without its ending null: "abc" gives 3. With no cookie
        // the parameters are still passed, all zero.
        if (cookie != nullptr) {
            params.cookieLength = static_cast<int32_t>(std::strlen(cookie));
            params.cookie = const_cast<char *>(cookie);
        }
        const int r = plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr, h_, kind,
                                         &kh, nullptr, 0, &data, inlineQos, nullptr, nullptr,
                                         original, nullptr, &now_, 0, 1, 0, &params);
        // Only the loans that count reports are given back, so an add that fails and leaves count
        // at 0 returns nothing. In a sweep this loop runs while the failure is still armed, so an
        // allocation made by a loan's return would be hit too and show up in the expectation.
        for (uint32_t i = 0; i < count; ++i) {
            int changed = 0;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, samples[i], &now_));
        }
        return r;
    }

    WriterHistorySessionManagerEncapsulation encapsulations_[2];
    VEXA_WriterHistory_SizeAlignment sampleSizes_[2];
    VEXA_WriterHistory_SizeAlignment keySizes_[2];
};

// Two original writers that differ in their last field alone. A test uses the second where the
// swept call has to make a record for a writer the history has not met yet.
const MIGRtpsGuid OTHER_WRITER = {1, 2, 3, 0x202};
const MIGRtpsGuid THIRD_WRITER = {1, 2, 3, 0x302};

/* ------------------------------------------------------------------------
 * Adding */

TEST_F(MemorySweepTest, AFailedAddLeavesTheHistoryAsItWasAndTheAddThenSucceeds)
{
    struct Row {
        const char *name;
        // A field left at 0 turns its feature off. Each row but the first turns on one more kind
        // of bookkeeping, so that a leftover after a failed add points to the bookkeeping at
        // fault.
        int keyless;
        int32_t sessions; /* 2: filtered into both */
        int cookieAndQos;
        int managers;   /* application acknowledgment and durable subscriptions */
        int writerInfo; /* per-session writer information, original writers */
        int encapsulations;
    } rows[] = {
        {"keyed, a new instance", 0, 1, 0, 0, 0, 1},
        {"keyless", 1, 1, 0, 0, 0, 1},
        {"two filtered sessions", 0, 2, 0, 0, 0, 1},
        {"cookie and inline qos", 0, 1, 1, 0, 0, 1},
        {"acknowledgment managers", 0, 1, 0, 1, 0, 1},
        {"writer information, two sessions", 0, 2, 0, 0, 1, 1},
        {"two encapsulations", 0, 1, 0, 0, 0, 2},
    };
    char qosBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const REDABuffer qos = {static_cast<int32_t>(sizeof qosBytes), qosBytes};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Every setting a row names is written again here, also when it is 0, because p_ and
        // listener_ live on from one row to the next.
        p_.isKeyless = row.keyless;
        p_.sessionCount = row.sessions;
        // With the callback set, a write is copied into both sessions. A two-session history
        // without it makes one copy, and the sweep would miss the failure between the first and
        // the second copy.
        listener_.evaluateSample = row.sessions > 1 ? evaluateSample : nullptr;
        p_.appAckEnabled = row.managers;
        p_.durableSubscriptionsEnabled = row.managers;
        p_.virtualWriterInfoEnabled = row.writerInfo;
        if (row.encapsulations == 2) useTwoEncapsulations();
        const char *cookie = row.cookieAndQos ? "abc" : nullptr;
        const REDABuffer *inlineQos = row.cookieAndQos ? &qos : nullptr;
        // The first write and the swept one name different original writers, so the swept add
        // needs a further writer record in each session as well as room for its sample.
        const VEXA_WriterHistory_SampleIdentity first = {OTHER_WRITER, snOf(40)};
        const VEXA_WriterHistory_SampleIdentity second = {THIRD_WRITER, snOf(70)};
        // A keyed row writes a second key, so the swept add must also make an instance and its key
        // data. The keyless row has a single instance and writes to it again.
        const uint8_t k = row.keyless ? 1 : 2;
        // The sweep repeats the body with the failure at a later allocation in each pass. The
        // history is built anew every time, so that the pools are equally full and the swept call
        // makes the same allocations in the same order.
        for (jixtest::AllocationFailureSweep sweep("add"); sweep.next();) {
            ASSERT_EQ(0, create());
            // This write takes the one record each pool starts with. It runs before arm(), so its
            // own allocations are not part of the sweep and it has to succeed.
            ASSERT_EQ(0, write(1, WRITERHISTORY_SAMPLE_KIND_WRITE, cookie, inlineQos,
                               row.writerInfo ? &first : nullptr));
            // The snapshot comes after the loans of the first write are back. sn is the number the
            // swept add should take, and sn - 1 is the number of the first write.
            const State before = state();
            const int64_t sn = sn64(h_->nextSn);
            int r = -1;
            {
                // The log of the expected error is captured. The capture is set up before arm(),
                // so that what it may allocate on construction is not mistaken for an allocation
                // of the add.
                LogCapture quiet;
                sweep.arm();
                r = write(k, WRITERHISTORY_SAMPLE_KIND_WRITE, cookie, inlineQos,
                          row.writerInfo ? &second : nullptr);
            }
            // A true result means that the add got through without meeting the armed failure, so
            // it must have succeeded. This branch checks the full result; the other one handles a
            // pass in which an allocation did fail.
            if (sweep.disarm()) {
                ASSERT_EQ(0, r);
                EXPECT_EQ((std::vector<int64_t>{sn - 1, sn}), entrySns());
                EXPECT_EQ(row.keyless ? 1 : 2, h_->instanceCount);
                // Returning a loan does not acknowledge a sample under these settings, so both
                // writes still count as unacknowledged.
                EXPECT_EQ(2, h_->unackedSampleCount);
                if (row.writerInfo) {
                    EXPECT_EQ(3, state()["writer info records 1"])
                        << "its own, the first and the second original writer";
                }
                check();
            } else {
                const int step = sweep.step();
                EXPECT_NE(0, r) << "step " << step;
                // changes() gives a text of what differs between the two snapshots, so an empty
                // text means the failed add left no trace, and a failing test prints the counter
                // or pool that moved.
                EXPECT_EQ("", changes(before, state())) << "step " << step;
                check();
                // The retry uses the same arguments on the same history. If the failed add had
                // left a half-made instance, a buffer in use or a broken list behind, this call or
                // the check after it would show it.
                ASSERT_EQ(0, write(k, WRITERHISTORY_SAMPLE_KIND_WRITE, cookie, inlineQos,
                                   row.writerInfo ? &second : nullptr))
                    << "step " << step;
                // The numbers must still be sn - 1 and sn: with a first write of 1 that is {1, 2}.
                // A failed add that had used up a number would give {1, 3}.
                EXPECT_EQ((std::vector<int64_t>{sn - 1, sn}), entrySns()) << "step " << step;
                check();
            }
            destroy();
        }
    }
}

/* Under virtual writer list mode 2 an original writer whose samples have
 * all left stays listed with an empty range: an add of its next sample
 * that fails must leave it listed. The identity pool grows one node at a
 * time and has one free node left, so the sweep reaches the failure of
 * the original writer's node after the own identity took the free one. */
TEST_F(MemorySweepTest, AFailedAddKeepsAnEmptiedOriginalWriterListed)
{
    p_.virtualWriterInfoEnabled = 1;
    p_.virtualWriterListMode = 2;
    // With growth by one, each further identity node costs an allocation of its own. A larger step
    // would let one allocation serve both nodes, and the sweep could not fail the second while the
    // first succeeds.
    p_.sampleGrowthIncrement = 1;
    const VEXA_WriterHistory_SampleIdentity first = {OTHER_WRITER, snOf(40)};
    // The same writer as first and its next number, 41 after 40, so the add belongs to the record
    // that is already listed and does not call for a new one.
    const VEXA_WriterHistory_SampleIdentity next = {OTHER_WRITER, snOf(41)};
    for (jixtest::AllocationFailureSweep sweep("add"); sweep.next();) {
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, write(1, WRITERHISTORY_SAMPLE_KIND_WRITE, nullptr, nullptr, &first));
        int changed = 0;
        // The bound 100 lies far above the one sample written, so that sample may be reclaimed and
        // leaves. The next assertion makes sure of this, since the test is about a writer with no
        // samples left.
        const REDASequenceNumber all = snOf(100);
        ASSERT_EQ(0, plugin_->changeFirstNonReclaimableSn(plugin_, &changed, nullptr, h_, 0,
                                                          nullptr, 0, &all, &now_));
        ASSERT_TRUE(entrySns().empty());
        ASSERT_EQ(1, state()["writer info records 0"]) << "the emptied original writer";
        /* A sample of the writer's own: its node takes one of the two. */
        ASSERT_EQ(0, write(1));
        const State before = state();
        int r = -1;
        {
            LogCapture quiet;
            sweep.arm();
            // This add needs two identity nodes, one for the writer's own number and one for the
            // original writer's. When the second cannot be had, the first must go back to its
            // pool, and the record with the empty range must not be dropped on the way out.
            r = write(1, WRITERHISTORY_SAMPLE_KIND_WRITE, nullptr, nullptr, &next);
        }
        if (sweep.disarm()) {
            ASSERT_EQ(0, r);
        } else {
            const int step = sweep.step();
            EXPECT_NE(0, r) << "step " << step;
            EXPECT_EQ("", changes(before, state())) << "step " << step;
            check();
            ASSERT_EQ(0, write(1, WRITERHISTORY_SAMPLE_KIND_WRITE, nullptr, nullptr, &next))
                << "step " << step;
            // Still one record once the sample is in: the listed writer's range was used again,
            // and no second record was made for the same writer.
            EXPECT_EQ(1, state()["writer info records 0"]) << "step " << step;
        }
        check();
        destroy();
    }
}

/* Also after an earlier set whose marker nobody acknowledged yet: the end
 * then takes a marker of the marker pool, which a failure gives back. (With
 * the acknowledgment managers the earlier marker keeps its virtual sample,
 * so the list grows for the new one, and a marker the list cannot track
 * is taken as acknowledged by design: no failure to sweep there.) */
TEST_F(MemorySweepTest, AFailedEndOfACoherentSetLeavesTheSetOpenAndTheEndThenSucceeds)
{
    // owedSet has a default, so the first rows can leave it out. It serves as a flag and as a
    // number: the expected marker count and the expected extra entry below are computed from it.
    struct Row {
        const char *name;
        int32_t sessions;
        int managers;
        int writerInfo;
        int batching;
        int owedSet = 0; /* an earlier set of one write, its marker owed */
    } rows[] = {
        {"one session", 1, 0, 0, 0},
        {"two sessions", 2, 0, 0, 0},
        {"acknowledgment managers", 1, 1, 0, 0},
        {"writer information, two sessions", 2, 0, 1, 0},
        {"in a batch", 1, 0, 0, 1},
        {"one session, after an owed set", 1, 0, 0, 0, 1},
        {"two sessions, after an owed set", 2, 0, 0, 0, 1},
        {"writer information, two sessions, after an owed set", 2, 0, 1, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        p_.sessionCount = row.sessions;
        listener_.evaluateSample = row.sessions > 1 ? evaluateSample : nullptr;
        p_.appAckEnabled = row.managers;
        p_.durableSubscriptionsEnabled = row.managers;
        p_.virtualWriterInfoEnabled = row.writerInfo;
        p_.batchingEnabled = row.batching;
        for (jixtest::AllocationFailureSweep sweep("end of coherent set"); sweep.next();) {
            ASSERT_EQ(0, create());
            // The earlier set uses up two numbers, 1 for its write and 2 for its marker. Nothing
            // acknowledges them, so both entries are still there when the second set ends.
            if (row.owedSet) {
                ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
                ASSERT_EQ(0, write(1));
                ASSERT_EQ(0, write(0, WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET));
            }
            ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
            BatchGroup b;
            if (row.batching) {
                // In the batch row the set's write goes in as a group of one sample. b is kept,
                // since the end of the set and the flush need its session and its locations again.
                ASSERT_TRUE(startBatchGroup(&b, 1, 1));
                ASSERT_EQ(0,
                          plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &now_, &now_, nullptr));
                /* The batch in progress belongs to the set. */
                void *batch = nullptr;
                ASSERT_EQ(0, plugin_->getBatchInProgress(plugin_, &batch, h_, 1, &b.session,
                                                         nullptr, nullptr, 1, nullptr, &now_));
                // The same group is sent again with another kind, so the marker lands in the batch
                // that holds the set's write. Its sample count stays 1.
                b.g.kind = WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
            } else {
                ASSERT_EQ(0, write(1));
            }
            // Taken with the set open and its write stored, so the comparison after a failure also
            // covers the state of the open set. sn is the number the marker should get.
            const State before = state();
            const int64_t sn = sn64(h_->nextSn);
            // One lambda for both tries keeps the retry identical to the call that failed, whether
            // the marker goes in by a plain add or by a batch group.
            auto end = [&] {
                return row.batching
                           ? plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &now_, &now_, nullptr)
                           : write(0, WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET);
            };
            int r = -1;
            {
                LogCapture quiet;
                sweep.arm();
                r = end();
            }
            // A failed end must leave the set open: with inCoherentSet already cleared, the second
            // end() would find no set to close.
            if (!sweep.disarm()) {
                const int step = sweep.step();
                EXPECT_NE(0, r) << "step " << step;
                EXPECT_EQ("", changes(before, state())) << "step " << step;
                EXPECT_EQ(1, h_->inCoherentSet) << "step " << step;
                check();
                r = end();
            }
            // Passes with and without a failure meet here, so a set that was ended at the second
            // try is held to the same result as one ended at once.
            ASSERT_EQ(0, r) << "step " << sweep.step();
            // The set holds its write and its marker. After an earlier set sn is 4, and putting 1
            // and 2 in front gives {1, 2, 3, 4}; without one sn is 2 and the list is {1, 2}.
            std::vector<int64_t> entries = {sn - 1, sn};
            if (row.owedSet) entries.insert(entries.begin(), {1, 2});
            EXPECT_EQ(entries, entrySns()) << "step " << sweep.step();
            // A buffer of the marker pool is in use just when an earlier marker is still owed: 1
            // in those rows and 0 in the others.
            EXPECT_EQ(row.owedSet, state()["in use: marker"]) << "step " << sweep.step();
            EXPECT_EQ(0, h_->inCoherentSet);
            // Markers appear among the entry numbers but not in entryCount. After an earlier set
            // there are four numbers and a count of 2, one for each write.
            EXPECT_EQ(1 + row.owedSet, h_->entryCount) << "the markers hold no writer sample";
            check();
            // The batch is still in progress here. It is flushed and its loan returned, so that
            // the pass ends with no batch open and no sample lent.
            if (row.batching) {
                uint32_t count = 0;
                void *out[1] = {};
                int32_t ids[1] = {};
                ASSERT_EQ(0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1,
                                                 &b.session));
                for (uint32_t i = 0; i < count; ++i) {
                    int changed = 0;
                    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[i], &now_));
                }
            }
            destroy();
        }
    }
}

/* ------------------------------------------------------------------------
 * Batches */

TEST_F(MemorySweepTest, AFailedBatchGroupLeavesTheBatchAsItWasAndTheGroupThenSucceeds)
{
    struct Row {
        const char *name;
        int managers;
        int writerInfo;
    } rows[] = {
        {"plain", 0, 0},
        {"acknowledgment managers", 1, 0},
        {"writer information, original writers", 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        p_.batchingEnabled = 1;
        p_.appAckEnabled = row.managers;
        p_.durableSubscriptionsEnabled = row.managers;
        p_.virtualWriterInfoEnabled = row.writerInfo;
        // A group has one identity for each of its samples, so the array lengths match the sample
        // counts 1 and 3 given to startBatchGroup. The second array continues the first writer at
        // 41 and brings in another one at 70, so one group extends a record and makes a new one.
        const VEXA_WriterHistory_SampleIdentity firstIds[1] = {{OTHER_WRITER, snOf(40)}};
        const VEXA_WriterHistory_SampleIdentity secondIds[3] = {
            {OTHER_WRITER, snOf(41)}, {THIRD_WRITER, snOf(70)}, {THIRD_WRITER, snOf(71)}};
        for (jixtest::AllocationFailureSweep sweep("batch group"); sweep.next();) {
            ASSERT_EQ(0, create());
            BatchGroup b;
            ASSERT_TRUE(startBatchGroup(&b, 1, 1));
            // The identities are set after startBatchGroup, here and at each later start, since
            // the group is prepared anew each time.
            if (row.writerInfo) b.g.sampleIdentities = firstIds;
            ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &now_, &now_, nullptr));
            // Three samples of another key: the group has to make an instance and three entries,
            // so a failure may come after some of its samples are already stored.
            ASSERT_TRUE(startBatchGroup(&b, 3, 2));
            if (row.writerInfo) b.g.sampleIdentities = secondIds;
            const State before = state();
            int r = -1;
            {
                LogCapture quiet;
                sweep.arm();
                r = plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &now_, &now_, nullptr);
            }
            /* With the acknowledgment managers a virtual sample the list
             * cannot take is stored untracked: the group succeeds. */
            if (!sweep.disarm() && !(row.managers && r == 0)) {
                const int step = sweep.step();
                EXPECT_NE(0, r) << "step " << step;
                EXPECT_EQ("", changes(before, state())) << "step " << step;
                check();
                // The group is built again before the second try, so that the retry does not
                // depend on what the failed call may have written into it.
                ASSERT_TRUE(startBatchGroup(&b, 3, 2));
                if (row.writerInfo) b.g.sampleIdentities = secondIds;
                r = plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &now_, &now_, nullptr);
            }
            ASSERT_EQ(0, r) << "step " << sweep.step();
            check();
            // entryCount counts samples, 1 + 3 = 4, while the batch counts one entry for each
            // group, so nonNullEntryCount is 2. A retry that had kept samples of the failed try
            // would push both up.
            EXPECT_EQ(4, h_->entryCount) << "step " << sweep.step();
            EXPECT_EQ(2, h_->instanceCount);
            EXPECT_EQ(2u, h_->sessionManager->sessions[0].sampleInProgress->nonNullEntryCount);
            uint32_t count = 0;
            void *out[1] = {};
            int32_t ids[1] = {};
            // The flush shows that the batch is still usable after a failure and a retry: it comes
            // out as one lent sample of the single session.
            ASSERT_EQ(0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1,
                                             &b.session));
            ASSERT_EQ(1u, count);
            int changed = 0;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[0], &now_));
            check();
            destroy();
        }
    }
}

/* Taking the batches in progress of two sessions: a failure for memory
 * may leave the first session its batch; taken again, the history ends as
 * the call made at once leaves it. */
TEST_F(MemorySweepTest, AFailedBatchInProgressTakenAgainEndsAsAtOnce)
{
    p_.batchingEnabled = 1;
    p_.sessionCount = 2;
    const int32_t sessions[2] = {0, 1};
    /* Both sessions have flushed a batch of one group: the pools are full. */
    auto setUp = [&]() -> ::testing::AssertionResult {
        // The lambda returns an AssertionResult because the ASSERT macros return void and cannot
        // be used in a function with another return type. The caller wraps it in ASSERT_TRUE and
        // sees which stage failed.
        if (create() != 0) return ::testing::AssertionFailure() << "create";
        void *batches[2] = {};
        if (plugin_->getBatchInProgress(plugin_, batches, h_, 2, sessions, nullptr, nullptr, 0,
                                        nullptr, &now_) != 0) {
            return ::testing::AssertionFailure() << "first batches";
        }
        uint32_t locations[2][2] = {{0, 0}, {0, 0}};
        int data = 1;
        VEXA_WriterHistory_BatchSampleGroup g = {};
        g.kind = WRITERHISTORY_SAMPLE_KIND_WRITE;
        g.sampleCount = 1;
        g.instanceKeyHash = key(1);
        g.instanceData = &data;
        // One group goes to both sessions. sessionIds and sessionLocations run in parallel, so the
        // row at index i of locations belongs to sessions[i].
        g.sessionCount = 2;
        g.sessionIds = sessions;
        g.sessionLocations = locations;
        uint32_t count = 0;
        void *out[2] = {};
        int32_t ids[2] = {};
        if (plugin_->addBatchSampleGroup(plugin_, &g, h_, &now_, &now_, nullptr) != 0 ||
            plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 2, sessions) !=
                0) {
            return ::testing::AssertionFailure() << "first group";
        }
        // The flushed batches stay stored but are no longer lent. The next batches then start from
        // the same point in the reference run and in each pass of the sweep.
        for (uint32_t i = 0; i < count; ++i) {
            int changed = 0;
            plugin_->returnSampleLoan(plugin_, &changed, h_, out[i], &now_);
        }
        return ::testing::AssertionSuccess();
    };
    void *batches[2] = {};
    ASSERT_TRUE(setUp());
    ASSERT_EQ(0, plugin_->getBatchInProgress(plugin_, batches, h_, 2, sessions, nullptr, nullptr, 0,
                                             nullptr, &now_));
    // The reference: the state after both batches were taken in one call with no failure armed.
    // Each pass below is compared with it.
    const State atOnce = state();
    destroy();
    // Declared outside the loop, since its count of allocations is read after the last pass.
    jixtest::AllocationFailureSweep sweep("batch in progress");
    while (sweep.next()) {
        ASSERT_TRUE(setUp());
        // The pointers of the pass before belong to a destroyed history. Clearing them makes sure
        // that the comparison below looks at what this pass returned.
        batches[0] = batches[1] = nullptr;
        int r = -1;
        {
            LogCapture quiet;
            sweep.arm();
            r = plugin_->getBatchInProgress(plugin_, batches, h_, 2, sessions, nullptr, nullptr, 0,
                                            nullptr, &now_);
        }
        if (!sweep.disarm()) {
            const int step = sweep.step();
            // The state is not compared with one from before the call, because the first session
            // may have kept its batch. What is required is that the invariants hold and that the
            // retry ends in the reference state, with no second batch for a session that already
            // had one.
            EXPECT_NE(0, r) << "step " << step;
            check();
            r = plugin_->getBatchInProgress(plugin_, batches, h_, 2, sessions, nullptr, nullptr, 0,
                                            nullptr, &now_);
        }
        ASSERT_EQ(0, r) << "step " << sweep.step();
        for (int32_t s : sessions) {
            // The session ids are 0 and 1, the same as their places in the array, so s can index
            // both batches and sessions.
            EXPECT_EQ(batches[s], h_->sessionManager->sessions[s].sampleInProgress);
            EXPECT_NE(nullptr, batches[s]);
        }
        EXPECT_EQ("", changes(atOnce, state())) << "step " << sweep.step();
        check();
        destroy();
    }
    // A sweep over a call that allocates nothing would pass without testing anything. This makes
    // the test fail if the set-up ever leaves enough free buffers.
    EXPECT_GT(sweep.allocations(), 0) << "the batches take memory";
}

/* A flush that fails for memory keeps the batch it could not store in
 * progress; flushed again, every batch is in its session once. */
TEST_F(MemorySweepTest, AFailedFlushKeepsTheBatchInProgressAndTheFlushThenSucceeds)
{
    p_.batchingEnabled = 1;
    p_.sessionCount = 2;
    const int32_t sessions[2] = {0, 1};
    jixtest::AllocationFailureSweep sweep("flush");
    while (sweep.next()) {
        ASSERT_EQ(0, create());
        /* Sessions hold a flushed batch each, and one in progress. */
        for (int round = 0; round < 2; ++round) {
            void *batches[2] = {};
            ASSERT_EQ(0, plugin_->getBatchInProgress(plugin_, batches, h_, 2, sessions, nullptr,
                                                     nullptr, 0, nullptr, &now_));
            uint32_t locations[2][2] = {{0, 0}, {0, 0}};
            int data = 1;
            VEXA_WriterHistory_BatchSampleGroup g = {};
            g.kind = WRITERHISTORY_SAMPLE_KIND_WRITE;
            g.sampleCount = 1;
            g.instanceKeyHash = key(1);
            g.instanceData = &data;
            g.sessionCount = 2;
            g.sessionIds = sessions;
            g.sessionLocations = locations;
            ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &g, h_, &now_, &now_, nullptr));
            if (round == 1) break;
            uint32_t count = 0;
            void *out[2] = {};
            int32_t ids[2] = {};
            ASSERT_EQ(0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 2,
                                             sessions));
            for (uint32_t i = 0; i < count; ++i) {
                int changed = 0;
                ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[i], &now_));
            }
        }
        uint32_t count = 0;
        void *out[2] = {};
        int32_t ids[2] = {};
        int r = -1;
        {
            LogCapture quiet;
            sweep.arm();
            r = plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 2, sessions);
        }
        // Counts the sessions whose batch was stored before the failure came. It stays 0 in the
        // pass that meets no failure.
        uint32_t flushed = 0;
        if (!sweep.disarm()) {
            const int step = sweep.step();
            EXPECT_NE(0, r) << "step " << step;
            EXPECT_EQ(0u, count) << "step " << step << ": no loan is left with the caller";
            check();
            for (int32_t s : sessions) {
                // No batch in progress means that this session's part of the failed flush was
                // done, and the second flush must not store it again.
                if (h_->sessionManager->sessions[s].sampleInProgress == nullptr) ++flushed;
            }
            // At least one batch must still be in progress, or the failed flush would have lost
            // the one it could not store.
            EXPECT_LT(flushed, 2u) << "step " << step;
            r = plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 2, sessions);
        }
        ASSERT_EQ(0, r) << "step " << sweep.step();
        // Each session's batch counts once. If the first was stored before the second failed,
        // flushed is 1 and the retry lends 1; if neither was stored, the retry lends 2. Either way
        // the sum is 2.
        EXPECT_EQ(2u, count + flushed) << "step " << sweep.step();
        for (int32_t s : sessions) {
            EXPECT_EQ(nullptr, h_->sessionManager->sessions[s].sampleInProgress);
            // Two session samples each: the batch flushed in round 0 and the one flushed now.
            // Three would mean that a batch was stored twice, one that it was lost.
            EXPECT_EQ(2, state()["session samples " + std::to_string(s)])
                << "step " << sweep.step();
        }
        for (uint32_t i = 0; i < count; ++i) {
            int changed = 0;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[i], &now_));
        }
        check();
        destroy();
    }
    EXPECT_GT(sweep.allocations(), 0) << "the flush takes memory";
}

/* ------------------------------------------------------------------------
 * Historical samples */

TEST_F(MemorySweepTest, AFailedHistoricalCopyLeavesTheVolatileSessionAsItWas)
{
    // Writes go to the first session, and the second, volatile one receives samples through
    // addHistoricalSample.
    p_.sessionCount = 2;
    p_.lastSessionIsVolatile = 1;
    char qosBytes[4] = {1, 2, 3, 4};
    const REDABuffer qos = {static_cast<int32_t>(sizeof qosBytes), qosBytes};
    jixtest::AllocationFailureSweep sweep("historical sample");
    while (sweep.next()) {
        ASSERT_EQ(0, create());
        /* Stored samples up to a full sample pool, the first of them
         * already copied to the volatile session. */
        std::vector<void *> stored;
        // When every allocated buffer is in use, the next session sample forces the pool to grow,
        // so the swept copy must allocate.
        auto full = [&] {
            REDAFastBufferPoolInfo info = {};
            REDAFastBufferPool_getInfo(h_->sessionManager->samplePool, &info);
            return info.inUseCount == info.allocatedCount;
        };
        // The loans are kept in stored and not returned, so their samples stay in use while the
        // pool fills up. The bound of three makes sure that two written samples and one copy
        // exist, even if the pool is full sooner.
        while (stored.size() < 3 || !full()) {
            void *samples[2] = {};
            int32_t ids[2] = {};
            uint32_t count = 0;
            MIGRtpsKeyHash kh = key(1);
            int data = 7;
            ASSERT_EQ(
                0, plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr, h_,
                                      WRITERHISTORY_SAMPLE_KIND_WRITE, &kh, nullptr, 0, &data, &qos,
                                      nullptr, nullptr, nullptr, nullptr, &now_, 0, 1, 0, nullptr));
            ASSERT_EQ(1u, count);
            stored.push_back(samples[0]);
            // True once: after the second write the list holds two samples, and the copy of
            // stored[0] makes it three. From then on stored[1] is a written sample with no copy
            // yet, which is the one the sweep copies.
            if (stored.size() == 2) {
                void *first = nullptr;
                int32_t sid = -1;
                ASSERT_EQ(0, plugin_->addHistoricalSample(plugin_, &first, &sid, nullptr, nullptr,
                                                          h_, stored[0], nullptr, 0, nullptr, &now_,
                                                          0, nullptr));
                stored.push_back(first);
            }
        }
        void *copy = nullptr;
        int32_t sid = -1;
        // Taken with the pool full and all the loans still out, so the comparison after a failure
        // covers the lent samples as well.
        const State before = state();
        int r = -1;
        copy = nullptr;
        {
            LogCapture quiet;
            sweep.arm();
            r = plugin_->addHistoricalSample(plugin_, &copy, &sid, nullptr, nullptr, h_, stored[1],
                                             nullptr, 0, nullptr, &now_, 0, nullptr);
        }
        if (!sweep.disarm()) {
            const int step = sweep.step();
            EXPECT_NE(0, r) << "step " << step;
            // A failed copy must hand out no pointer, since the caller would take it for a loan
            // and return it.
            EXPECT_EQ(nullptr, copy) << "step " << step;
            EXPECT_EQ("", changes(before, state())) << "step " << step;
            check();
            r = plugin_->addHistoricalSample(plugin_, &copy, &sid, nullptr, nullptr, h_, stored[1],
                                             nullptr, 0, nullptr, &now_, 0, nullptr);
        }
        ASSERT_EQ(0, r) << "step " << sweep.step();
        ASSERT_NE(nullptr, copy);
        // Session 1 is the last of the two and so the volatile one.
        EXPECT_EQ(1, sid);
        const auto *c = static_cast<const WriterHistorySessionSample *>(copy);
        // The stored sample and its copy count the same payload, hence 2. The inline qos is
        // checked on the copy itself and has the four bytes that were written.
        EXPECT_EQ(2u, *c->serializedDataRefCount) << "the copy shares the stored payload";
        EXPECT_EQ(static_cast<int32_t>(sizeof qosBytes), c->inlineQos.length);
        stored.push_back(copy);
        int changed = 0;
        // Everything lent goes back here: the written samples, the copy made during the set-up and
        // the swept one.
        for (void *l : stored) {
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, l, &now_));
        }
        check();
        destroy();
    }
    EXPECT_GT(sweep.allocations(), 0) << "the copy takes memory";
}

/* ------------------------------------------------------------------------
 * Instances */

TEST_F(MemorySweepTest, AFailedRegistrationMakesNoInstanceAndTheRegistrationThenSucceeds)
{
    struct Row {
        const char *name;
        int32_t sessions;
        int encapsulations;
    } rows[] = {
        {"one session", 1, 1},
        {"two filtered sessions", 2, 1},
        {"two encapsulations", 1, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The settings are written for each row, as p_ and listener_ carry over. The
        // two-encapsulation row comes last because that setting is not undone.
        p_.sessionCount = row.sessions;
        listener_.evaluateSample = row.sessions > 1 ? evaluateSample : nullptr;
        if (row.encapsulations == 2) useTwoEncapsulations();
        int data = 3;
        const MIGRtpsKeyHash k1 = key(1), k2 = key(2);
        for (jixtest::AllocationFailureSweep sweep("register"); sweep.next();) {
            ASSERT_EQ(0, create());
            // The first registration takes the one instance record, so the swept one has to grow
            // the pools for the entry and its key data.
            ASSERT_EQ(0, plugin_->registerInstance(plugin_, h_, &k1, &data, nullptr, &now_));
            const State before = state();
            int r = -1;
            {
                LogCapture quiet;
                sweep.arm();
                r = plugin_->registerInstance(plugin_, h_, &k2, &data, nullptr, &now_);
            }
            if (!sweep.disarm()) {
                const int step = sweep.step();
                EXPECT_NE(0, r) << "step " << step;
                EXPECT_EQ("", changes(before, state())) << "step " << step;
                // Looked up by key as well, so that an instance that was put into the index before
                // the failure and left there is found even if the counts agree.
                EXPECT_EQ(nullptr, instance(2)) << "step " << step;
                check();
                r = plugin_->registerInstance(plugin_, h_, &k2, &data, nullptr, &now_);
            }
            ASSERT_EQ(0, r) << "step " << sweep.step();
            EXPECT_EQ(2, h_->instanceCount);
            ASSERT_NE(nullptr, instance(2));
            // With the filter each of the two sessions accepts the registration and is listed, so
            // the count is 2. The history with one session lists none and has 0.
            EXPECT_EQ(row.sessions > 1 ? 2u : 0u, instance(2)->sessionIdCount)
                << "the sessions that took the registration";
            check();
            destroy();
        }
    }
}

}  // namespace
