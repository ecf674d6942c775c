/* The keyed reader queue's creation limits and pools, settings, free count,
 * statistics, and the taking and giving back of entries and samples. */
#include "CstReaderCollatorTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <climits>
#include <vector>

namespace {

using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;
using jixtest::newCstReaderCollator;

// Checks the queue by comparing its fields and return values with exact numbers. Limits are worked
// out at creation, so a test changes the fixture's property first and then calls create(), or
// newCstReaderCollator where it needs several queues. The entry and sample tests watch two tallies
// together: the queue's countedSampleCount and the samples the test type has on loan, which must
// both come back to zero. Several tests write queue fields by hand to stand for a state, and put
// them back before the queue is taken down.
const JIXNtpTime INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

class CstReaderCollatorLifecycleTest : public jixtest::CstReaderCollatorFixture {
protected:
    /* Registers key k and moves it to (NEW, instanceState). */
    PRESCstReaderCollatorRegisteredInstanceEntry *instanceOf(int32_t k, uint32_t instanceState)
    {
        // A failed registration is passed on as null, so the calling test has to assert on the
        // result before it uses the instance.
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registerKey(k);
        if (r == nullptr) return nullptr;
        PRESCstReaderCollator_changeInstanceState(queue, r, PRES_VIEW_STATE_NEW, instanceState,
                                                  nullptr, "test");
        return r;
    }
};

TEST_F(CstReaderCollatorLifecycleTest, CreationLimitsAndPools)
{
    struct Row {
        const char *name;
        int32_t maxSamples, maxInstances, maxOutstandingReads, maxInfos;
        int32_t poolBufferMaxSize, deserializeSignature;
        int32_t entryMaximum, infoLimit, loanedInfoLimit;
        bool sampleBuffer;
    };
    // Each instance may lend one info more than its reads: 10 x (2 + 1) = 30 loaned infos. Entries
    // must cover the samples as well, so 100 + 30 = 130. One unlimited part makes the sum
    // unlimited: without a sample limit the entry maximum is -1, while the loaned infos stay at
    // 30. The info limit is maxInfos alone.
    const Row rows[] = {
        {"all unlimited", -1, -1, -1, -1, -1, 0, -1, -1, -1, false},
        {"finite", 100, 10, 2, 50, 0, 0, 130, 50, 30, false},
        {"unlimited reads", 100, 10, -1, 50, 64, 1, -1, -1, -1, true},
        {"unlimited infos", 100, 10, 2, -1, 64, 0, 130, -1, -1, true},
        {"unlimited samples", -1, 10, 2, 50, -1, 0, -1, 50, 30, false},
    };
    for (const Row &row : rows) {
        // The same property object serves each row, so every field in the table is written again,
        // even where its value has not changed.
        property.maxSamples = row.maxSamples;
        property.maxInstances = row.maxInstances;
        property.maxOutstandingReads = row.maxOutstandingReads;
        property.maxInfos = row.maxInfos;
        property.poolBufferMaxSize = row.poolBufferMaxSize;
        property.deserializeSampleSignature = row.deserializeSignature;
        PRESCstReaderCollator *q = newCstReaderCollator(&property, &plugin);
        ASSERT_NE(nullptr, q) << row.name;
        // The limit moves to sampleLimit and the queue's copy of the property reads -1 afterwards.
        // Code that needs the sample limit has to read sampleLimit, since property.maxSamples
        // would look unlimited.
        EXPECT_EQ(row.maxSamples, q->sampleLimit) << row.name;
        EXPECT_EQ(-1, q->property.maxSamples) << row.name;
        EXPECT_EQ(row.entryMaximum, q->entryMaximum) << row.name;
        EXPECT_EQ(row.infoLimit, q->infoLimit) << row.name;
        EXPECT_EQ(row.loanedInfoLimit, q->loanedInfoLimit) << row.name;
        // Only a positive poolBufferMaxSize gives the queue a buffer of its own. Both 0 and -1
        // leave the pointer null and the size 0, so a size of -1 never shows up in
        // serializedSampleBufferSize.
        EXPECT_EQ(row.sampleBuffer, q->serializedSampleBuffer != nullptr) << row.name;
        EXPECT_EQ(row.sampleBuffer ? row.poolBufferMaxSize : 0, q->serializedSampleBufferSize)
            << row.name;
        EXPECT_EQ(row.deserializeSignature != 0, q->sampleSignaturePool != nullptr) << row.name;
        EXPECT_NE(nullptr, q->entryPool) << row.name;
        EXPECT_NE(nullptr, q->samplePool) << row.name;
        EXPECT_NE(nullptr, q->remoteWriterPool) << row.name;
        EXPECT_NE(nullptr, q->ptrArrayPool) << row.name;
        EXPECT_NE(nullptr, q->stream) << row.name;
        EXPECT_NE(nullptr, q->batchSampleInfoStream) << row.name;
        EXPECT_NE(nullptr, q->scratchSample) << row.name;
        // Two separate samples are needed: a key worked out in one must not overwrite what the
        // other holds.
        EXPECT_NE(q->scratchSample, q->keyScratchSample) << row.name;
        // Both epochs start at 1, not 0. The settings test counts on from here, expecting 2 after
        // the first filter change.
        EXPECT_EQ(1, q->filterEpoch) << row.name;
        EXPECT_EQ(1, q->queryConditionEpoch) << row.name;
        EXPECT_EQ(0, q->instanceSequence.high) << row.name;
        EXPECT_EQ(1u, q->instanceSequence.low) << row.name;
        // The committal info is handed out at the queue's own address, so moving it within the
        // structure would break this equality.
        EXPECT_EQ(q, static_cast<void *>(PRESCstReaderCollator_getCommittalInfo(q))) << row.name;
        EXPECT_EQ(16, q->committalInfo.rejectedKeyHashLength) << row.name;
        PRESCstReaderCollator_delete(q);
    }
}

TEST_F(CstReaderCollatorLifecycleTest, RefusesMaximaAboveInt32)
{
    struct Row {
        const char *name;
        int32_t maxSamples, maxInstances, maxOutstandingReads, maxInfos, maxQueryFilters;
        const char *message;
    };
    // Two rows need more arithmetic. For "infos", 2^30 instances lend one info each and maxInfos
    // adds 2^30 + 1, giving 2^31 + 1. For "instance filter nodes", 2^28 instances x 8 filters give
    // 2^31. The "entries" row would also lend 2^31 infos, so its message shows that entries are
    // checked before loaned infos.
    const Row rows[] = {
        /* 2^16 x 2^15 = 2^31 loaned infos (and entries and infos). */
        {"loaned infos", -1, 65536, 32767, -1, 0, "exceeded max loaned infos"},
        /* 2^30 x 2 + 2^30 entries. */
        {"entries", 1 << 30, 1 << 30, 1, -1, 0, "exceeded max entries"},
        {"infos", -1, 1 << 30, 0, (1 << 30) + 1, 0, "exceeded max infos"},
        {"instance filter nodes", -1, 1 << 28, -1, -1, 8, "exceeded max instance filter nodes"},
        /* INT32_MAX reads, each instance lending 2^31 infos. */
        {"reads at INT32_MAX", -1, 1, INT32_MAX, -1, 0, "exceeded max loaned infos"},
    };
    for (const Row &row : rows) {
        // Defaults are restored for each row, so that a limit left by the row before cannot cause
        // the refusal.
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.maxSamples = row.maxSamples;
        property.maxInstances = row.maxInstances;
        property.maxOutstandingReads = row.maxOutstandingReads;
        property.maxInfos = row.maxInfos;
        property.maxQueryConditionFilters = row.maxQueryFilters;
        LogCapture log;
        EXPECT_EQ(nullptr, newCstReaderCollator(&property, &plugin)) << row.name;
        EXPECT_TRUE(log.contains(row.message)) << row.name << ": " << log.text();
    }
    /* Exactly INT32_MAX fits. */
    PRESCstReaderCollatorProperty_setDefault(&property);
    // With no outstanding reads each instance lends exactly one info, so the product is INT32_MAX
    // x 1. A maxInfos of 0 adds nothing to it, which keeps the info sum at the largest value that
    // still fits.
    property.maxInstances = INT32_MAX;
    property.maxOutstandingReads = 0;
    property.maxInfos = 0;
    property.initialInstances = 1;
    PRESCstReaderCollator *q = newCstReaderCollator(&property, &plugin);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(INT32_MAX, q->loanedInfoLimit);
    PRESCstReaderCollator_delete(q);
}

/* An initial read count of INT32_MAX: each instance's infos are counted
 * past 32 bits, and no instance makes the info pool's initial count the
 * initial infos alone. */
TEST_F(CstReaderCollatorLifecycleTest, InitialReadsAtInt32MaxAreCountedIn64Bits)
{
    property.initialOutstandingReads = INT32_MAX;
    property.maxOutstandingReads = 1; /* three arrays at most */
    property.initialInstances = 0;
    property.initialInfos = 5;
    PRESCstReaderCollator *q = newCstReaderCollator(&property, &plugin);
    ASSERT_NE(nullptr, q);
    // The count is 5 + 0 instances x their infos = 5. The per-instance part is past 32 bits here,
    // so it must not wrap before it is multiplied by zero instances.
    EXPECT_EQ(5, REDAFastBufferPool_getProperty(q->infoPool)->growth.initial);
    // The initial count asked for is far above the pool's maximum, so it is cut down to that
    // maximum of three.
    EXPECT_EQ(3, REDAFastBufferPool_getProperty(q->ptrArrayPool)->growth.initial);
    PRESCstReaderCollator_delete(q);
}

TEST_F(CstReaderCollatorLifecycleTest, FreeCount)
{
    struct Row {
        const char *name;
        int32_t maxSamples, historyKind, stored, polled, queueBatch;
        int32_t perWriter, reserved, writerBatch;
        bool withWriter;
        int32_t expected;
    };
    // Free room is the limit less what is stored, never below zero. Keep last adds the polled
    // samples back: 10 - 8 + 3 = 5, against 10 - 8 = 2 for keep all. A batch size turns samples
    // into whole batches, rounding down: (10 - 2) / 3 = 2. The writer's own room is worked out
    // alike, (10 - 4) / 4 = 1, and the smaller result counts. Without a writer only the queue's
    // part remains, 100 - 90 = 10.
    const Row rows[] = {
        {"unlimited", -1, 0, 5, 1, 0, -1, 3, 0, true, INT32_MAX},
        {"keep last counts polled as free", 10, 0, 8, 3, 0, -1, 0, 0, true, 5},
        {"keep all does not", 10, 1, 8, 3, 0, -1, 0, 0, true, 2},
        {"queue batches", 10, 1, 2, 0, 3, -1, 0, 0, true, 2},
        {"per-writer limit", 100, 1, 0, 0, 0, 10, 4, 0, true, 6},
        {"per-writer batches", 100, 1, 0, 0, 0, 10, 4, 4, true, 1},
        {"no writer given", 100, 1, 90, 0, 0, 10, 4, 4, false, 10},
        {"over the limit is none", 10, 1, 12, 0, 0, -1, 0, 0, true, 0},
    };
    for (const Row &row : rows) {
        property.maxSamples = row.maxSamples;
        property.historyKind = row.historyKind;
        property.maxSamplesPerRemoteWriter = row.perWriter;
        PRESCstReaderCollator *q = newCstReaderCollator(&property, &plugin);
        ASSERT_NE(nullptr, q);
        q->storedSampleCount = row.stored;
        q->polledCount = row.polled;
        q->largestBatch = row.queueBatch;
        PRESCstReaderCollatorRemoteWriterQueue w;
        // A zeroed writer queue is enough, because the rows differ only in its reserved count and
        // batch size. A batch size of zero means that samples are counted singly, so there is no
        // division.
        std::memset(&w, 0, sizeof w);
        w.reservedSampleCount = row.reserved;
        w.largestBatch = row.writerBatch;
        EXPECT_EQ(row.expected, PRESCstReaderCollator_getFreeCount(q, row.withWriter ? &w : nullptr))
            << row.name;
        PRESCstReaderCollator_delete(q);
    }
}

TEST_F(CstReaderCollatorLifecycleTest, SettingsAndStatistics)
{
    create();
    EXPECT_EQ(0, queue->deadlineEnabled);
    const JIXNtpTime second = {1, 0};
    // The return value goes with the flag: 1 for a finite period and 0 for an infinite one, which
    // turns the deadline off again.
    EXPECT_EQ(1, PRESCstReaderCollator_setDeadlinePeriod(queue, &second));
    EXPECT_EQ(1, queue->deadlineEnabled);
    EXPECT_EQ(0, PRESCstReaderCollator_setDeadlinePeriod(queue, &INFINITE));
    EXPECT_EQ(0, queue->deadlineEnabled);

    PRESCstReaderCollator_setMinimumSeparation(queue, &second);
    EXPECT_EQ(0, JIXNtpTime_compare(second, queue->property.minimumSeparation));

    PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
    EXPECT_EQ(&policy, queue->contentFilterPolicy);
    // Every call moves the epoch on, including one that removes the filter, so a result kept under
    // an older epoch can be told from a current one.
    EXPECT_EQ(2, queue->filterEpoch);
    PRESCstReaderCollator_setContentFilterPolicy(queue, nullptr);
    EXPECT_EQ(nullptr, queue->contentFilterPolicy);
    EXPECT_EQ(3, queue->filterEpoch);
    EXPECT_EQ(0, queue->filterUsesKeyOnly);

    /* A filter that reads key fields only says so through its query, which
     * gets the policy's owner, filter object, handle and the policy. */
    static const PRESContentFilterPolicy *asked = nullptr;
    int object = 0;
    int handle = 0;
    policy.owner = 7;
    policy.filterObject = &object;
    policy.handle = &handle;
    // The policy takes a plain function pointer, so this lambda can capture nothing and reaches
    // asked through its static storage. It answers 1 only if the owner, filter object and handle
    // all arrive as set above, so the flag checked below also proves the arguments.
    policy.query = [](int32_t owner, void *filterObject, void *compiled, void *query) {
        asked = static_cast<const PRESContentFilterPolicy *>(query);
        return owner == 7 && filterObject == asked->filterObject && compiled == asked->handle
                   ? 1
                   : 0;
    };
    PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
    EXPECT_EQ(&policy, asked);
    EXPECT_EQ(1, queue->filterUsesKeyOnly);
    EXPECT_EQ(4, queue->filterEpoch);
    // The queue keeps the address of the policy, which is a local of this test, so it is detached
    // before the local goes out of scope.
    PRESCstReaderCollator_setContentFilterPolicy(queue, nullptr);
    EXPECT_EQ(0, queue->filterUsesKeyOnly);

    PRESReaderQueueStatistics in;
    // A different value in each counter makes a swapped or skipped one visible.
    for (int i = 0; i < PRES_READER_QUEUE_STATISTICS_COUNT; ++i) in.counter[i] = 100u + i;
    PRESCstReaderCollator_setStatistics(queue, &in);
    PRESReaderQueueStatistics out;
    PRESCstReaderCollator_getStatistics(queue, &out, 1, 1); /* a cache status clears nothing */
    // The values are copied out before the clearing: this call still reports all of them, and the
    // next one finds counters 4, 6, 8 and 10 at zero while the rest keep 100 + i.
    PRESCstReaderCollator_getStatistics(queue, &out, 0, 1);
    for (int i = 0; i < PRES_READER_QUEUE_STATISTICS_COUNT; ++i) EXPECT_EQ(100u + i, out.counter[i]);
    PRESCstReaderCollator_getStatistics(queue, &out, 0, 0);
    for (int i = 0; i < PRES_READER_QUEUE_STATISTICS_COUNT; ++i) {
        const bool change = i == 4 || i == 6 || i == 8 || i == 10;
        EXPECT_EQ(change ? 0u : 100u + i, out.counter[i]) << i;
    }
    EXPECT_EQ(0, PRESCstReaderCollator_hasOutstandingLoans(queue));
    // The loans and the polled count are set without any real entries behind them, so both go back
    // to zero before the queue is deleted.
    queue->loanCount = 2;
    EXPECT_EQ(1, PRESCstReaderCollator_hasOutstandingLoans(queue));
    queue->loanCount = 0;
    queue->polledCount = 7;
    EXPECT_EQ(7, PRESCstReaderCollator_getPolledCount(queue));
    queue->polledCount = 0;
}

TEST_F(CstReaderCollatorLifecycleTest, ReaderDataLifecycleChanges)
{
    create();
    PRESCstReaderCollatorRegisteredInstanceEntry *disposedEmpty =
        instanceOf(1, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED);
    PRESCstReaderCollatorRegisteredInstanceEntry *disposedWithEntries =
        instanceOf(2, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED);
    ASSERT_NE(nullptr, instanceOf(3, PRES_INSTANCE_STATE_ALIVE));
    ASSERT_NE(nullptr, disposedEmpty);
    ASSERT_NE(nullptr, disposedWithEntries);
    disposedWithEntries->entryCount = 1; /* stands for a held entry */
    ASSERT_EQ(2, REDAInlineList_getSize(&queue->disposedInstances));
    const JIXNtpTime now = {5, 0};

    /* Unchanged delays: nothing moves, the flag stays clear. */
    const JIXNtpTime unchanged[3] = {INFINITE, INFINITE, INFINITE};
    // An arbitrary mask, used to show that the call hands the present state back both as its
    // result and through the pointer.
    queue->readConditionState = 0x5;
    PRESReadConditionStateMask state = 0;
    EXPECT_EQ(0x5u, PRESCstReaderCollator_setReaderDataLifecyclePolicy(queue, unchanged, &now,
                                                                       &state));
    EXPECT_EQ(0x5u, state);
    EXPECT_EQ(0, queue->expiryCheckEnabled);
    EXPECT_EQ(3, queue->registeredInstanceCount);

    /* A non-zero disposed-instances delay purges nothing; a finite sample
     * delay sets the expiry flag. */
    const JIXNtpTime finite[3] = {{10, 0}, INFINITE, {0, 1}};
    // The state pointer may be null when the caller does not want the mask.
    PRESCstReaderCollator_setReaderDataLifecyclePolicy(queue, finite, &now, nullptr);
    EXPECT_EQ(1, queue->expiryCheckEnabled);
    EXPECT_EQ(3, queue->registeredInstanceCount);
    EXPECT_EQ(0, JIXNtpTime_compare(finite[2], queue->property.autopurgeDisposedInstancesDelay));

    /* Back to infinite: the flag is never cleared. Exactly zero purges the
     * disposed instance without entries only. */
    const JIXNtpTime zero[3] = {INFINITE, INFINITE, {0, 0}};
    PRESCstReaderCollator_setReaderDataLifecyclePolicy(queue, zero, &now, nullptr);
    EXPECT_EQ(1, queue->expiryCheckEnabled);
    // Of three instances, the alive one and the disposed one with an entry remain. Purging the
    // latter would leave its entry without an instance.
    EXPECT_EQ(2, queue->registeredInstanceCount);
    EXPECT_EQ(1, REDAInlineList_getSize(&queue->disposedInstances));
    EXPECT_EQ(2, REDAHashedSkiplist_getNodeCount(queue->keyedList)); /* maxInstances -1 */
    // The entry never existed, so the count is cleared before the fixture deletes the queue.
    disposedWithEntries->entryCount = 0;
}

TEST_F(CstReaderCollatorLifecycleTest, PurgeKeepsKeyedEntryWhenInstancesAreLimited)
{
    property.maxInstances = 4;
    property.virtualWriterMode = 1; /* keyed entries may outlive instances */
    property.accessScope = 0;
    create();
    ASSERT_NE(nullptr, instanceOf(1, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED));
    const JIXNtpTime zero[3] = {INFINITE, INFINITE, {0, 0}};
    const JIXNtpTime now = {5, 0};
    PRESCstReaderCollator_setReaderDataLifecyclePolicy(queue, zero, &now, nullptr);
    // The instance goes but its keyed entry stays, now on the unregistered list. In the test
    // before, with unlimited instances, the same purge took the keyed entry away too.
    EXPECT_EQ(0, queue->registeredInstanceCount);
    EXPECT_EQ(1, REDAHashedSkiplist_getNodeCount(queue->keyedList));
    EXPECT_EQ(1, REDAInlineList_getSize(&queue->unregisteredKeyedEntries));
}

TEST_F(CstReaderCollatorLifecycleTest, EntriesAndSamples)
{
    property.maxSamples = 3;
    create();
    struct Row {
        const char *name;
        int withSample, hasData, hasKey, ownUserData, counted;
        int32_t expectedCounted;
        bool ownData, sharedData, expectData, expectKey;
    };
    // The count follows samples, not entries: "no sample" asks to be counted and still adds 0.
    // "key only" is counted but has neither a loaned nor the shared sample, since its user data
    // comes later. The shared sample is never on loan, so that row expects no loaned samples.
    const Row rows[] = {
        {"own data", 1, 1, 0, 1, 1, 1, true, false, true, false},
        {"key only, user data later", 1, 0, 1, 0, 1, 1, false, false, false, true},
        {"not alive: shared sample", 1, 0, 0, 0, 0, 0, false, true, false, false},
        {"no sample", 0, 0, 0, 0, 1, 0, false, false, false, false},
    };
    for (const Row &row : rows) {
        int32_t reason = 0;
        PRESCstReaderCollatorEntry *e = PRESCstReaderCollator_getCollatorEntry(
            queue, &reason, row.withSample, row.hasData, row.hasKey, row.ownUserData, row.counted);
        ASSERT_NE(nullptr, e) << row.name;
        EXPECT_EQ(row.expectedCounted, queue->countedSampleCount) << row.name;
        EXPECT_EQ(static_cast<uint64_t>(row.expectedCounted), queue->statistics->counter[0])
            << row.name;
        EXPECT_EQ(row.ownData ? 1 : 0, KeyedTestType::loanedSamples()) << row.name;
        EXPECT_EQ(row.sharedData, e->firstSample.userData == queue->scratchSample) << row.name;
        EXPECT_EQ(row.expectData ? 1 : 0, e->hasData) << row.name;
        EXPECT_EQ(row.expectKey ? 1 : 0, e->hasKey) << row.name;
        EXPECT_EQ(row.withSample, e->sampleCount) << row.name;
        EXPECT_EQ(row.withSample, REDAInlineList_getSize(&e->samples)) << row.name;
        EXPECT_EQ(queue, e->owner) << row.name;
        // A new entry starts with an infinite expiration time and a negative sequence number, so
        // neither can be taken for a real value before it is filled in.
        EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, e->expirationTime.sec) << row.name;
        EXPECT_EQ(-1, e->writerSn.high) << row.name;
        // Returning the entry undoes its count and its loan, so each row starts again from zero.
        PRESCstReaderCollator_returnCollatorEntry(queue, e);
        EXPECT_EQ(0, queue->countedSampleCount) << row.name;
        EXPECT_EQ(0, KeyedTestType::loanedSamples()) << row.name;
    }
    // Counter 0 follows the present count, whereas counter 1 keeps the highest one reached. Two
    // rows each rose to 1 and fell back, so the peak is 1 and not 2.
    EXPECT_EQ(1u, queue->statistics->counter[1]);

    /* Further samples count as their entry does; the sample limit refuses
     * both an entry and a sample with reason 1. */
    int32_t reason = 0;
    PRESCstReaderCollatorEntry *e =
        PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 1, 1);
    ASSERT_NE(nullptr, e);
    PRESCstReaderCollatorSample *second =
        PRESCstReaderCollator_addCollatorSample(queue, &reason, e, 1, 0, 1);
    ASSERT_NE(nullptr, second);
    // This sample has only a key and no user data of its own. It uses up the third place of the
    // limit but lends nothing, hence three counted samples against two loaned.
    ASSERT_NE(nullptr, PRESCstReaderCollator_addCollatorSample(queue, &reason, e, 0, 1, 0));
    EXPECT_EQ(3, queue->countedSampleCount);
    EXPECT_EQ(3, e->sampleCount);
    EXPECT_EQ(2, KeyedTestType::loanedSamples());
    EXPECT_EQ(nullptr, PRESCstReaderCollator_addCollatorSample(queue, &reason, e, 1, 0, 1));
    EXPECT_EQ(PRES_CST_READER_COLLATOR_ENTRY_FAIL_LIMIT, reason);
    // Cleared so that the next refusal has to write the reason itself and cannot pass on the one
    // left by the call above.
    reason = 0;
    EXPECT_EQ(nullptr, PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 1, 1));
    EXPECT_EQ(PRES_CST_READER_COLLATOR_ENTRY_FAIL_LIMIT, reason);
    /* An uncounted entry is not limited. */
    PRESCstReaderCollatorEntry *notAlive =
        PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 0, 0, 0, 0);
    ASSERT_NE(nullptr, notAlive);
    PRESCstReaderCollator_returnCollatorEntry(queue, notAlive);

    /* Giving back one sample leaves the count to the caller. */
    PRESCstReaderCollator_returnCollatorSample(queue, e, second);
    EXPECT_EQ(2, e->sampleCount);
    EXPECT_EQ(1, KeyedTestType::loanedSamples());
    EXPECT_EQ(3, queue->countedSampleCount);
    // The entry takes off only the samples it still has: 3 - 2 = 1. The one left belongs to the
    // sample returned singly, and whoever returns a sample that way has to lower
    // countedSampleCount as well.
    PRESCstReaderCollator_returnCollatorEntry(queue, e);
    EXPECT_EQ(1, queue->countedSampleCount); /* the caller's share */
    EXPECT_EQ(0, KeyedTestType::loanedSamples());
    EXPECT_EQ(3u, queue->statistics->counter[1]);
    queue->countedSampleCount = 0;
}

TEST_F(CstReaderCollatorLifecycleTest, EntryFailuresGiveEverythingBack)
{
    create();
    /* No get-sample operation: "!create userData". */
    PRESTypePluginGetSampleFunction getSample = plugin.getSampleFnc;
    // The queue reads the operation from this same plugin object at each call, so clearing it here
    // takes effect at once. It has to be restored before the allocation sweep, which needs real
    // samples.
    plugin.getSampleFnc = nullptr;
    {
        LogCapture log;
        int32_t reason = 0;
        EXPECT_EQ(nullptr, PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 1, 1));
        EXPECT_EQ(PRES_CST_READER_COLLATOR_ENTRY_FAIL_RESOURCE, reason);
        EXPECT_TRUE(log.contains("!create userData")) << log.text();
        // The sample was refused after the entry had been started, so a count left behind would
        // use up room for good.
        EXPECT_EQ(0, queue->countedSampleCount);
    }
    plugin.getSampleFnc = getSample;
    /* No shared sample: "!get shared userData". */
    void *scratch = queue->scratchSample;
    // The pointer is saved and put back below, as the queue still owns the sample and would
    // otherwise lose track of it.
    queue->scratchSample = nullptr;
    {
        LogCapture log;
        int32_t reason = 0;
        EXPECT_EQ(nullptr, PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 0, 0, 0, 0));
        EXPECT_EQ(PRES_CST_READER_COLLATOR_ENTRY_FAIL_RESOURCE, reason);
        EXPECT_TRUE(log.contains("!get shared userData")) << log.text();
    }
    queue->scratchSample = scratch;
    /* Pool growth failures. */
    for (jixtest::AllocationFailureSweep sweep("entries"); sweep.next();) {
        LogCapture log;
        PRESCstReaderCollatorEntry *made[100] = {};
        // Armed only once the log capture is in place, so setting that up is outside the stretch
        // where allocations fail.
        sweep.arm();
        int count = 0;
        int32_t reason = 0;
        for (; count < 100; ++count) {
            // A null entry ends the loop without raising count, since there is nothing at this
            // index to return.
            made[count] = PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 1, 1);
            if (made[count] == nullptr) break;
            if (PRESCstReaderCollator_addCollatorSample(queue, &reason, made[count], 1, 0, 1) ==
                nullptr) {
                // Here the entry itself was made and only its second sample failed, so it must be
                // counted to be returned. If this happens at index 5, count becomes 6 and entries
                // 0 to 5 go back.
                ++count;
                break;
            }
        }
        const bool complete = sweep.disarm();
        EXPECT_EQ(complete, count == 100);
        if (!complete) {
            // Failed memory is told apart from a full queue, which would give the LIMIT reason
            // instead.
            EXPECT_EQ(PRES_CST_READER_COLLATOR_ENTRY_FAIL_RESOURCE, reason);
        }
        for (int i = 0; i < count; ++i) PRESCstReaderCollator_returnCollatorEntry(queue, made[i]);
        EXPECT_EQ(0, queue->countedSampleCount);
        EXPECT_EQ(0, KeyedTestType::loanedSamples());
    }
}

TEST_F(CstReaderCollatorLifecycleTest, SampleBuffers)
{
    property.poolBufferMaxSize = 64;
    create();
    // Exactly 64 bytes still fit the queue's own buffer, so the same address comes back. One byte
    // more gets a separate buffer, aligned to 4.
    char *small = PRESCstReaderCollator_getSampleBufferWithSize(queue, 64);
    EXPECT_EQ(queue->serializedSampleBuffer, small);
    char *large = PRESCstReaderCollator_getSampleBufferWithSize(queue, 65);
    ASSERT_NE(nullptr, large);
    EXPECT_NE(queue->serializedSampleBuffer, large);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(large) % 4);
    // Writes every byte asked for, so that a buffer too short would show under a memory checker.
    std::memset(large, 0xA5, 65);
    PRESCstReaderCollator_returnSampleBuffer(queue, large);
    PRESCstReaderCollator_returnSampleBuffer(queue, small); /* the queue's: kept */
    EXPECT_NE(nullptr, queue->serializedSampleBuffer);
}

TEST_F(CstReaderCollatorLifecycleTest, DeletionReturnsPolledEntries)
{
    create();
    int32_t reason = 0;
    for (int i = 0; i < 3; ++i) {
        PRESCstReaderCollatorEntry *e =
            PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 1, 1);
        ASSERT_NE(nullptr, e);
        // Appends the entry to the polled list by hand: first the link back, then the old tail's
        // forward link or the head if the list is empty, and the tail last. The new entry's own
        // forward link is not set here, so it must come null from getCollatorEntry.
        e->polledPrevious = queue->polledTail;
        if (queue->polledTail != nullptr) {
            queue->polledTail->polledNext = e;
        } else {
            queue->polledHead = e;
        }
        queue->polledTail = e;
    }
    EXPECT_EQ(3, KeyedTestType::loanedSamples());
    // Nothing returned the three entries, so deletion has to walk the polled list and give back
    // their samples. The loan count belongs to the test type and can still be read once the queue
    // is gone.
    destroy();
    EXPECT_EQ(0, KeyedTestType::loanedSamples());
}

}  // namespace

/* The reader chains its topic queries' queues by the node each queue
 * carries: the node leads back to its queue and names the topic query
 * (zero for the reader's own queue); its delete flag starts clear. The
 * committal info list and the virtual reader are the queue's own. */
TEST_F(CstReaderCollatorLifecycleTest, TheTopicQueryNodeLeadsBackToItsQueue)
{
    const MIGRtpsGuid query = {1, 2, 3, 4};
    property.virtualWriterMode = 1;
    create();
    PRESCstReaderCollator *own = queue;
    // Set after create(), so the fixture's queue keeps the zero identifier and only the second
    // queue carries the query's.
    property.topicQueryGuid = query;
    PRESCstReaderCollator *forQuery = newCstReaderCollator(&property, &plugin);
    ASSERT_NE(nullptr, forQuery);
    REDAInlineList readerList;
    REDAInlineList_init(&readerList);
    for (PRESCstReaderCollator *q : {own, forQuery}) {
        PRESCstReaderCollatorTopicQueryInfo *info = PRESCstReaderCollator_getTopicQueryQueueInfo(q);
        ASSERT_NE(nullptr, info);
        // Asking again must give the same node, because a list may already be linked through it.
        EXPECT_EQ(info, PRESCstReaderCollator_getTopicQueryQueueInfo(q));
        EXPECT_EQ(0, info->deleteWhenLoansReturned);
        REDAInlineList_addNodeToBackEA(&readerList, &info->link);
        EXPECT_EQ(&q->committalInfoList, PRESCstReaderCollator_getCommittalInfoList(q));
        EXPECT_NE(nullptr, PRESCstReaderCollator_getVirtualReader(q));
        EXPECT_EQ(q->virtualReader, PRESCstReaderCollator_getVirtualReader(q));
    }
    std::vector<PRESCstReaderCollator *> owners;
    std::vector<uint32_t> guids;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&readerList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The list knows only its link nodes. This cast holds only while link is the first member
        // of the topic query info.
        auto *info = reinterpret_cast<PRESCstReaderCollatorTopicQueryInfo *>(n);
        owners.push_back(info->owner);
        guids.push_back(info->topicQueryGuid.objectId | info->topicQueryGuid.hostId);
    }
    EXPECT_EQ((std::vector<PRESCstReaderCollator *>{own, forQuery}), owners);
    // The two parts are joined with a bitwise or: 1 | 4 = 5 for the query, and 0 for the reader's
    // own queue.
    EXPECT_EQ((std::vector<uint32_t>{0, 5}), guids);
    // The nodes live inside the queues while the list is local to this test, so all are unlinked
    // before either queue is deleted.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&readerList)) {
        REDAInlineList_removeNodeEA(&readerList, n);
    }
    // This queue was made by the test, so the test deletes it; the other one is left to the
    // fixture.
    PRESCstReaderCollator_delete(forQuery);
}
