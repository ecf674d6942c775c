/* Tests of the in-memory writer history's limits and refusals: the state
 * lists, the limits that refuse without changing the history, loans that
 * make room, the coherent-set marker, batch groups, the mended refusals
 * and callback and allocator failures. The invariant checker runs after
 * every operation. */
#include "writer_history/WriterHistoryMemory.h"

#include "WriterHistoryMemoryTestFixture.h"

#include "datastruct/Worker.h"
#include "platform/HeapTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* The state lists hold each instance once, least recently changed first,
 * also when the same instance is written again while it is the tail. */
TEST_F(MemoryHistoryTest, StateListsKeepTheLeastRecentlyChangedInstanceFirst)
{
    struct Change {
        uint8_t key;
        int32_t kind; /* 0 write, 2 dispose */
    };
    struct Row {
        const char *name;
        std::vector<Change> changes;
        std::vector<uint8_t> alive;
        std::vector<uint8_t> disposed;
    };
    const Row rows[] = {
        {"one instance again and again", {{1, 0}, {1, 0}, {1, 0}}, {1}, {}},
        {"the tail written again", {{1, 0}, {2, 0}, {1, 0}, {1, 0}, {3, 0}, {3, 0}, {2, 0}},
         {1, 3, 2}, {}},
        {"disposed, then written", {{1, 0}, {2, 0}, {1, 2}, {2, 0}, {3, 0}, {1, 0}}, {2, 3, 1},
         {}},
        {"disposed while the tail", {{1, 0}, {2, 0}, {2, 2}, {2, 2}, {1, 0}}, {1}, {2}},
    };
    auto keysOf = [](const REDAInlineList &list) {
        std::vector<uint8_t> keys;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            keys.push_back(WriterHistoryMemory_instanceOf(n)->keyHash.value[0]);
        }
        return keys;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
        p_.historyDepth = 4;
        ASSERT_EQ(0, create());
        for (const Change &c : row.changes) ASSERT_EQ(0, add(c.key, c.kind));
        EXPECT_EQ(row.alive, keysOf(h_->aliveInstances));
        EXPECT_EQ(row.disposed, keysOf(h_->disposedInstances));
        EXPECT_EQ(static_cast<int32_t>(row.alive.size()),
                  REDAInlineList_getSize(&h_->aliveInstances));
        check();
        destroy();
    }
}

TEST_F(MemoryHistoryTest, LimitsRefuseWithoutChangingTheHistory)
{
    struct Case {
        const char *what;
        int32_t maxSamples, perInstance;
        int expected;
    } cases[] = {
        {"INSTANCE_FULL", -1, 2, WRITERHISTORY_RETCODE_INSTANCE_FULL},
        {"FULL", 2, -1, WRITERHISTORY_RETCODE_FULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        p_.maxSamples = c.maxSamples;
        p_.maxSamplesPerInstance = c.perInstance;
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, add(1));
        const int64_t next = sn64(h_->nextSn);
        const int outstanding = rec_.allocator.outstanding;
        {
            LogCapture quiet;
            EXPECT_EQ(c.expected, add(1));
        }
        EXPECT_EQ(next, sn64(h_->nextSn));
        EXPECT_EQ((std::vector<int64_t>{1, 2}), entrySns());
        EXPECT_EQ(outstanding, rec_.allocator.outstanding);
        if (c.perInstance > 0) {
            EXPECT_EQ(0, add(2, 0)) << "a fresh instance still fits when only one is full";
        }
        destroy();
        p_.maxSamples = -1;
        p_.maxSamplesPerInstance = -1;
        if (c.maxSamples > 0) break;
    }
}

/* An add that the per-instance limit refuses after its session copies
 * were made gives their SNs back in every session, as it gives back the
 * writer's: the next sample takes them, and no session shows a gap. */
TEST_F(MemoryHistoryTest, ARefusedAddLeavesNoGapInAnySession)
{
    struct Case {
        const char *what;
        int32_t sessions;
        int32_t maxSamples, perInstance;
        int expected;
    } cases[] = {
        {"one session, INSTANCE_FULL", 1, -1, 1, WRITERHISTORY_RETCODE_INSTANCE_FULL},
        {"two sessions, INSTANCE_FULL", 2, -1, 1, WRITERHISTORY_RETCODE_INSTANCE_FULL},
        {"two sessions, FULL", 2, 1, -1, WRITERHISTORY_RETCODE_FULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        p_.sessionCount = c.sessions;
        p_.maxSamples = c.maxSamples;
        p_.maxSamplesPerInstance = c.perInstance;
        listener_.evaluateSample = evaluateSample;
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, add(1));
        {
            LogCapture quiet;
            EXPECT_EQ(c.expected, add(1));
        }
        const int32_t ids[3] = {-1, 0, 1};
        REDASequenceNumber next[3] = {};
        ASSERT_EQ(0, plugin_->getNextSn(plugin_, next, h_, 1 + c.sessions, ids));
        for (int32_t i = 0; i <= c.sessions; ++i) EXPECT_EQ(2, sn64(next[i])) << ids[i];
        if (c.maxSamples < 0) {
            ASSERT_EQ(0, add(2));
            REDASequenceNumber last[3] = {};
            ASSERT_EQ(0, plugin_->getLastAvailableSn(plugin_, last, h_, 1 + c.sessions, ids));
            for (int32_t i = 0; i <= c.sessions; ++i) EXPECT_EQ(2, sn64(last[i])) << ids[i];
            void *s = nullptr;
            REDASequenceNumber f1 = {}, f2 = {}, f3 = {}, f4 = {};
            const REDASequenceNumber two = snOf(2);
            for (int32_t session = 0; session < c.sessions; ++session) {
                ASSERT_EQ(0, plugin_->findSample(plugin_, &s, &f1, &f2, &f3, &f4, h_, session, &two,
                                                 nullptr, &now_))
                    << session;
                EXPECT_EQ(2, sn64(static_cast<WriterHistorySessionSample *>(s)->virtualSn));
                int changed = 0;
                EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, s, &now_));
            }
        }
        destroy();
    }
}

TEST_F(MemoryHistoryTest, LoanReturnAcknowledgesAndMakesRoom)
{
    p_.maxSamples = 3;
    p_.neverDropUnacknowledged = 1;
    p_.keepAcknowledgedSamples = 1;
    ASSERT_EQ(0, create());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, add(static_cast<uint8_t>(i + 1), 0, 0));
    EXPECT_EQ(3, h_->unackedSampleCount);
    {
        LogCapture quiet;
        EXPECT_EQ(WRITERHISTORY_RETCODE_FULL, add(4));
    }
    /* Returning the loans acknowledges the samples; the kept acknowledged
     * samples are then the first to go. */
    returnLoans();
    EXPECT_EQ(0, h_->unackedSampleCount);
    EXPECT_EQ(3, h_->entryCount);
    EXPECT_EQ(0, add(4, 0, 0));
    EXPECT_EQ((std::vector<int64_t>{2, 3, 4}), entrySns());
    returnLoans();
}

/* What the return of a lent, not yet acknowledged sample reports and
 * leaves, by the settings that decide it (the return answers some of these
 * from the sample alone). */
TEST_F(MemoryAckTest, ALoanReturnReportsAChangeOnlyWhenTheEntryCanGoOrRoomMayCome)
{
    enum Ack { NONE, BEFORE_RETURN };
    struct Case {
        const char *name;
        int32_t kind;         /* history kind */
        int neverDrop;        /* neverDropUnacknowledged */
        int lifespanSec;      /* 0: infinite; else expired at the return */
        Ack ack;
        int changed;          /* the return's report; -1 not checked */
        int32_t entriesLeft;  /* after the return */
    } cases[] = {
        {"keep all, unacknowledged", VEXA_WRITERHISTORY_KEEP_ALL, 0, 0, NONE, 0, 1},
        {"keep last, unacknowledged", VEXA_WRITERHISTORY_KEEP_LAST, 0, 0, NONE, 1, 1},
        {"keep last, never drop", VEXA_WRITERHISTORY_KEEP_LAST, 1, 0, NONE, 1, 0},
        {"keep all, acknowledged while lent", VEXA_WRITERHISTORY_KEEP_ALL, 0, 0, BEFORE_RETURN,
         1, 0},
        {"keep all, expired while lent", VEXA_WRITERHISTORY_KEEP_ALL, 0, 5, NONE, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        p_.historyKind = c.kind;
        p_.historyDepth = 10;
        p_.neverDropUnacknowledged = c.neverDrop;
        p_.lifespan = c.lifespanSec == 0 ? INFINITE : JIXNtpTime{c.lifespanSec, 0};
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, add(1, 0, 0));
        ASSERT_EQ(1u, loans_.size());
        int changed = -1;
        if (c.ack == BEFORE_RETURN) {
            ASSERT_EQ(0, ack(0, 2, &changed));
        }
        EXPECT_EQ(1, h_->entryCount);
        const JIXNtpTime at = {now_.sec + 2 * c.lifespanSec + 1, 0};
        changed = -1;
        EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, loans_[0], &at));
        loans_.clear();
        check();
        if (c.changed != -1) {
            EXPECT_EQ(c.changed, changed);
        }
        EXPECT_EQ(c.entriesLeft, h_->entryCount);
    }
}

TEST_F(MemoryHistoryTest, OwnIdentityFixesTheSn)
{
    ASSERT_EQ(0, create());
    VEXA_WriterHistory_SampleIdentity own = {writer_, {0, 50}};
    ASSERT_EQ(0, add(1, 0, 1, nullptr, &own));
    ASSERT_EQ(0, add(1));
    EXPECT_EQ((std::vector<int64_t>{50, 51}), entrySns());
}

TEST_F(MemoryHistoryTest, CoherentSetMarkerIsReusedAndPassedOverWhileLoaned)
{
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
    {
        LogCapture quiet;
        EXPECT_EQ(WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET, add(0, 4));
    }
    ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
    ASSERT_EQ(0, add(1));
    ASSERT_EQ(0, add(0, 4, 0));
    EXPECT_EQ((std::vector<int64_t>{1, 2}), entrySns());
    EXPECT_EQ(1, h_->entryCount) << "the marker holds no writer sample";
    ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
    ASSERT_EQ(0, add(1));
    /* the first marker is lent: the end takes one of the marker pool
     * (MemoryMarkerPoolTest.AnEndWhileTheEmbeddedMarkerIsLentTakesOneOfThePool) */
    ASSERT_EQ(0, add(0, 4));
    EXPECT_EQ(0, h_->inCoherentSet) << "the set is closed";
    returnLoans();
    /* nothing is acknowledged: the first set's marker stays beside the
     * second's (MemoryAckTest.TheNextEndKeepsAnUnacknowledgedMarker), which
     * is one of the marker pool; the embedded marker is taken again once
     * its set is acknowledged */
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4}), entrySns());
    EXPECT_EQ(2, sn64(h_->coherentSetMarkerEntry.sn));
    EXPECT_TRUE(WriterHistoryMemory_isPooledMarker(
        h_, WriterHistoryMemory_entryOf(REDAInlineList_getLast(&h_->entryList))));
    check();
}

TEST_F(MemoryHistoryTest, BatchGroupOfFiveAtDepthThreeKeepsItsNewestThree)
{
    p_.batchingEnabled = 1;
    p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    p_.historyDepth = 3;
    ASSERT_EQ(0, create());
    BatchGroup b;
    ASSERT_TRUE(startBatchGroup(&b, 5, 1));
    VEXA_WriterHistory_BatchSampleGroup &g = b.g;
    int32_t &session = b.session;
    ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &g, h_, &now_, &now_, nullptr));
    check();
    EXPECT_EQ(3, g.sampleCount);
    EXPECT_EQ(2, rec_.lastFinalizeInBatchCount);
    EXPECT_EQ(3, h_->entryCount);
    EXPECT_EQ((std::vector<int64_t>{3}), entrySns()) << "SNs 1-3, the entry ends at its last";
    uint32_t count = 0;
    void *out[1] = {};
    int32_t ids[1] = {};
    ASSERT_EQ(0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1, &session));
    ASSERT_EQ(1u, count);
    int changed = 0;
    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[0], &now_));
    check();
}

/* A batch in progress holds maxSamplesPerBatch entries: a group or the end
 * of a coherent set that finds it full is refused, and the batch keeps what
 * it had. */
TEST_F(MemoryHistoryTest, AFullBatchRefusesTheEndOfACoherentSet)
{
    p_.batchingEnabled = 1;
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
    BatchGroup b;
    for (int32_t i = 0; i < p_.maxSamplesPerBatch; ++i) {
        ASSERT_TRUE(startBatchGroup(&b, 1, static_cast<uint8_t>(i)));
        ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &now_, &now_, nullptr));
    }
    WriterHistorySessionSample *batch = h_->sessionManager->sessions[0].sampleInProgress;
    ASSERT_NE(nullptr, batch);
    ASSERT_EQ(static_cast<uint32_t>(p_.maxSamplesPerBatch), batch->entryCount);
    for (const int32_t kind :
         {WRITERHISTORY_SAMPLE_KIND_WRITE, WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(startBatchGroup(&b, 1, 1));
        b.g.kind = kind;
        LogCapture quiet;
        EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR,
                  plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &now_, &now_, nullptr));
        check();
        EXPECT_EQ(static_cast<uint32_t>(p_.maxSamplesPerBatch), batch->entryCount);
        EXPECT_EQ(p_.maxSamplesPerBatch, h_->entryCount);
    }
    uint32_t count = 0;
    void *out[1] = {};
    int32_t ids[1] = {};
    ASSERT_EQ(0,
              plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1, &b.session));
    ASSERT_EQ(1u, count);
    int changed = 0;
    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[0], &now_));
    /* The set ends in the next batch. */
    ASSERT_TRUE(startBatchGroup(&b, 1, 1));
    b.g.kind = WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
    EXPECT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &now_, &now_, nullptr));
    check();
}

TEST_F(MemoryHistoryTest, ABatchGroupThatOutlivedItsLifespanLeavesTheCountsAsBefore)
{
    p_.batchingEnabled = 1;
    p_.lifespan = {10, 0};
    ASSERT_EQ(0, create());
    BatchGroup b;
    ASSERT_TRUE(startBatchGroup(&b, 2, 1));
    VEXA_WriterHistory_BatchSampleGroup &g = b.g;
    ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &g, h_, &now_, &now_, nullptr));
    check();
    EXPECT_EQ(2, h_->unackedSampleCount);
    /* Written 20 s ago under a 10 s lifespan: dropped, nothing counted. */
    g.sampleCount = 3;
    const JIXNtpTime written = {now_.sec - 20, 0};
    {
        LogCapture quiet;
        EXPECT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &g, h_, &written, &now_, nullptr));
    }
    check();
    EXPECT_EQ(2, h_->entryCount);
    EXPECT_EQ(2, h_->unackedSampleCount);
    EXPECT_EQ(2, instance(1)->unackedSampleCount);
}

TEST_F(MemoryHistoryTest, MendedRefusals)
{
    ASSERT_EQ(0, create());
    LogCapture quiet;
    /* A kind outside 0-4 is refused on entry. */
    for (int32_t kind : {-1, 5, 6}) {
        EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET, add(1, kind)) << kind;
    }
    EXPECT_EQ(0, h_->entryCount);
    EXPECT_EQ(1, sn64(h_->nextSn));
    /* A cookie longer than maxCookieLength is refused, nothing stored. */
    const int outstanding = rec_.allocator.outstanding;
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET, add(1, 0, 1, "123456789"));
    EXPECT_EQ(0, h_->entryCount);
    EXPECT_EQ(1, sn64(h_->nextSn));
    EXPECT_EQ(outstanding, rec_.allocator.outstanding);
    EXPECT_EQ(0, add(1, 0, 1, "12345678"));
    /* A removal the driver refuses changes nothing. */
    WriterHistoryMemoryEntry *e =
        WriterHistoryMemory_entryOf(REDAInlineList_getFirst(&h_->entryList));
    rec_.refuseRemove = 1;
    int removed = 0;
    EXPECT_EQ(2, h_->removeEntry(plugin_, &removed, h_, e, 0, 1));
    EXPECT_EQ(0, removed);
    EXPECT_EQ((std::vector<int64_t>{1}), entrySns());
    EXPECT_EQ(1, h_->entryCount);
    EXPECT_EQ(1, h_->unackedSampleCount);
    EXPECT_EQ(1, instance(1)->sampleCount);
    check();
    rec_.refuseRemove = 0;
    EXPECT_EQ(0, h_->removeEntry(plugin_, &removed, h_, e, 0, 1));
    EXPECT_EQ(1, removed);
    EXPECT_EQ(0, h_->entryCount);
    check();
}

TEST_F(MemoryHistoryTest, CallbackAndAllocatorFailuresLeaveTheHistoryAsBefore)
{
    /* Two sessions: the failure hits the first or the second copy. */
    struct Case {
        const char *what;
        int failInitialize; /* the Nth initializeSample fails */
        int failGet;        /* the Nth getBuffer fails */
        int emptyGet;       /* the Nth getBuffer has no buffer */
        int zeroLifespan;   /* the write has outlived its lifespan once linked */
        int expected;
    } cases[] = {
        {"first initializeSample", 1, 0, 0, 0, WRITERHISTORY_RETCODE_ERROR},
        {"second initializeSample", 2, 0, 0, 0, WRITERHISTORY_RETCODE_ERROR},
        {"getBuffer fails", 0, 1, 0, 0, WRITERHISTORY_RETCODE_ERROR},
        {"getBuffer has no buffer", 0, 0, 1, 0, WRITERHISTORY_RETCODE_OUT_OF_RESOURCES},
        {"lifespan expired at the write", 0, 0, 0, 1, WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED},
    };
    p_.sessionCount = 2;
    listener_.evaluateSample = evaluateSample;
    listener_.initializeSample = [](VEXA_WriterHistory_Listener *l, void *, void *, int32_t,
                                    int32_t, const VEXA_WriterHistory_SampleIdentity *,
                                    const VEXA_WriterHistory_SampleIdentity *, int32_t, void *,
                                    const void *) {
        Recorder *r = recorderOf(l);
        ++r->initializeSampleCalls;
        return r->failInitializeSample > 0 && --r->failInitializeSample == 0 ? 1 : 0;
    };
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, add(1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rec_.failInitializeSample = c.failInitialize;
        rec_.allocator.failNthGet = c.failGet;
        rec_.allocator.emptyNthGet = c.emptyGet;
        /* Set in place: a lifespan lengthened through the slot would
         * first prune the sample already stored under the zero one. */
        if (c.zeroLifespan) h_->property.lifespan = {0, 0};
        const int outstanding = rec_.allocator.outstanding;
        const int64_t next = sn64(h_->nextSn);
        {
            LogCapture quiet;
            EXPECT_EQ(c.expected, add(1));
        }
        h_->property.lifespan = INFINITE;
        EXPECT_EQ(0u, lastCount_);
        EXPECT_EQ(next, sn64(h_->nextSn));
        EXPECT_EQ((std::vector<int64_t>{1}), entrySns());
        EXPECT_EQ(1, h_->unackedSampleCount);
        int32_t unacked = -5;
        const int32_t whole = -1;
        EXPECT_EQ(0, plugin_->getNonReclaimableSamplesCount(plugin_, &unacked, h_, 1, &whole));
        EXPECT_EQ(1, unacked);
        EXPECT_EQ(1, instance(1)->unackedSampleCount);
        EXPECT_EQ(outstanding, rec_.allocator.outstanding);
        for (uint32_t s = 0; s < 2; ++s) {
            EXPECT_EQ(1, h_->sessionManager->sessions[s].sampleList.nodeCount);
        }
    }
    ASSERT_EQ(0, add(1));
    EXPECT_EQ((std::vector<int64_t>{1, 2}), entrySns());
}

}  // namespace
