/* Tests of the in-memory writer history: creation, adding samples and
 * KEEP_LAST, instances and replacement, iteration, the heap on warm writes
 * and threads sharing histories. A recording listener (pool-backed
 * allocator that can fail, counters of the callbacks) drives every table;
 * the invariant checker runs after every operation. Acknowledgment and
 * reclamation: WriterHistoryMemoryAckTest.cpp; keep-last replacement and
 * the renewal of session copies: WriterHistoryMemoryRenewalTest.cpp;
 * limits, loans, batches and the mends: WriterHistoryMemoryLimitsTest.cpp. */
#include "writer_history/WriterHistoryMemory.h"

#include "WriterHistoryMemoryTestFixture.h"

#include "datastruct/Worker.h"
#include "platform/HeapTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

/* ------------------------------------------------------------------------
 * Creation */

TEST_F(MemoryHistoryTest, CreationRefusesUnsupportedSettingsBeforeAllocating)
{
    struct Case {
        const char *what;
        // The setters capture nothing, so each lambda converts to a plain function pointer.
        // expected is 0 for an accepted setting and 11 for a refused one.
        void (*set)(VEXA_WriterHistory_Property &);
        int expected;
    } cases[] = {
        {"dispose delay 0",
         [](VEXA_WriterHistory_Property &p) {
             p.autopurgeDisposedInstancesDelay = {0, 0};
         },
         0},
        {"dispose delay infinite, any fraction",
         [](VEXA_WriterHistory_Property &p) {
             // The seconds alone make the delay infinite; the fraction of 5 must not turn it into
             // a finite one.
             p.autopurgeDisposedInstancesDelay = {0x7fffffff, 5};
         },
         0},
        {"dispose delay {0,1}",
         [](VEXA_WriterHistory_Property &p) {
             // The smallest delay above zero. It is refused like a whole second, which shows that
             // the fraction is looked at when the seconds are 0.
             p.autopurgeDisposedInstancesDelay = {0, 1};
         },
         11},
        {"dispose delay {1,0}",
         [](VEXA_WriterHistory_Property &p) {
             p.autopurgeDisposedInstancesDelay = {1, 0};
         },
         11},
        {"dispose delay {-1,0}",
         [](VEXA_WriterHistory_Property &p) {
             p.autopurgeDisposedInstancesDelay = {-1, 0};
         },
         11},
        {"application acknowledgment (accepted)",
         [](VEXA_WriterHistory_Property &p) { p.appAckEnabled = 1; }, 0},
        {"durable subscriptions (accepted)",
         [](VEXA_WriterHistory_Property &p) { p.durableSubscriptionsEnabled = 1; }, 0},
        {"virtual writer info (accepted)",
         [](VEXA_WriterHistory_Property &p) { p.virtualWriterInfoEnabled = 1; }, 0},
        {"finite lifespan (accepted)",
         [](VEXA_WriterHistory_Property &p) {
             p.lifespan = {5, 0};
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes one setting of a copy of the fixture's property, which is put back at
        // the end, so no case sees the setting of the one before.
        VEXA_WriterHistory_Property saved = p_;
        c.set(p_);
        // The first heap allocation from here on is made to fail. If the failure is still pending
        // after create(), nothing was allocated, which is how the test sees that a refusal came
        // before any memory was taken.
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        const int r = create();
        const int allocated = !JIXOsapiHeapTestSupport_failurePending();
        // Disarmed before the expectations run, since they and the second create() may allocate.
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        if (c.expected == 11) {
            EXPECT_EQ(11, r);
            EXPECT_EQ(nullptr, h_);
            EXPECT_FALSE(allocated);
        } else {
            /* The armed failure hit the first allocation: create again. */
            destroy();
            ASSERT_EQ(0, create());
            destroy();
        }
        p_ = saved;
    }
}

TEST_F(MemoryHistoryTest, CreationDerivesItsSettings)
{
    struct Case {
        int32_t kind, depth, maxInstances, maxSamples;
        // The expected depthGovernsKeepLast. It is 1 when the depth alone bounds the samples: 4 x
        // 10 = 40 fits a limit of 40 but not one of 39. With unlimited instances the sample limit
        // must be unlimited too, so {-1, -1} gives 1 and {-1, 40} gives 0. History kind 1 gives 0
        // although its numbers fit.
        int governs;
    } cases[] = {
        {0, 4, 10, 40, 1}, {0, 4, 10, 39, 0}, {1, 4, 10, 40, 0},
        {0, 4, -1, -1, 1}, {0, 4, -1, 40, 0},
    };
    for (const Case &c : cases) {
        p_.historyKind = c.kind;
        p_.historyDepth = c.depth;
        p_.maxInstances = c.maxInstances;
        p_.maxSamples = c.maxSamples;
        ASSERT_EQ(0, create());
        EXPECT_EQ(c.governs, h_->depthGovernsKeepLast) << c.kind << " " << c.maxSamples;
        destroy();
    }
    p_.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
    p_.maxInstances = -1;
    p_.maxSamples = -1;
    /* First SN: 1 without an initial SN, else the initial SN. */
    ASSERT_EQ(0, create());
    EXPECT_EQ(1, sn64(h_->nextSn));
    destroy();
    // The initial number is a pair of high and low halves, so {0, 100} is 100 and the first sample
    // gets exactly that number, not the one after it.
    p_.initialSn = {0, 100};
    ASSERT_EQ(0, create());
    EXPECT_EQ(0, add(1));
    EXPECT_EQ(std::vector<int64_t>{100}, entrySns());
    destroy();
    p_.initialSn = {-1, 0xFFFFFFFFu};
    /* Pools: keyless holds one instance; session id arrays maxInstances + 3;
     * a bounded key takes maxInlineKeySize rounded to 4, plus 4. */
    p_.isKeyless = 1;
    ASSERT_EQ(0, create());
    // A keyless history has a single instance however high the instance limit is, so its entry
    // pool may hold one buffer.
    EXPECT_EQ(1, REDAFastBufferPool_getProperty(h_->keyedEntryPool)->growth.maximal);
    destroy();
    p_.isKeyless = 0;
    p_.maxInstances = 5;
    // The key may take 100 bytes while 10 are allowed inline, so the pooled key buffer is sized by
    // the inline limit: 10 rounded up to 12, plus 4, is 16. The session id arrays come to 5 + 3 =
    // 8.
    keySize_ = {100, 4};
    p_.maxInlineKeySize = 10;
    ASSERT_EQ(0, create());
    EXPECT_EQ(8, REDAFastBufferPool_getProperty(h_->sessionIdArrayPool)->growth.maximal);
    EXPECT_EQ(16, REDAFastBufferPool_getBufferSize(h_->keyDataPools[0]));
    EXPECT_EQ(1, h_->keyDataBounded);
    destroy();
}

/* The session sample information pool grows by the sample increment
 * times the sessions: a product past the int32 range is held at
 * INT32_MAX, exact below, and the history takes a sample. */
TEST_F(MemoryHistoryTest, SessionInfoGrowthPastTheInt32RangeIsHeldThere)
{
    // The initial sizes show four records for each session: 12 for three sessions, 16 for four and
    // 8 for two. An increment of -1 is passed on as it is and not multiplied.
    struct Case {
        int32_t increment, sessions;
        int32_t initial, growth; /* the pool's expected initial and increment */
    } cases[] = {
        {100, 3, 12, 300},
        {-1, 4, 16, -1},
        {0x40000000, 4, 16, INT32_MAX},
        {0x30000000, 3, 12, 0x7FFFFFFF},
        {INT32_MAX, 2, 8, INT32_MAX},
        {0x3FFFFFFF, 2, 8, 0x7FFFFFFE},
    };
    listener_.evaluateSample = evaluateSample; /* a copy in every session */
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "increment " << c.increment << ", sessions " << c.sessions);
        p_.sampleGrowthIncrement = c.increment;
        p_.sessionCount = c.sessions;
        ASSERT_EQ(0, create());
        const REDAFastBufferPoolProperty *info =
            REDAFastBufferPool_getProperty(h_->sessionSampleInfoPool);
        EXPECT_EQ(c.initial, info->growth.initial);
        EXPECT_EQ(c.growth, info->growth.increment);
        EXPECT_EQ(0, add(1));
        // The add lends one copy for each session, so the pool that the large increment configures
        // really serves all of them.
        EXPECT_EQ(static_cast<uint32_t>(c.sessions), lastCount_);
        destroy();
    }
}

/* The session id arrays come from a pool of one buffer per instance and
 * three more: a max_instances of INT32_MAX or just below holds that pool
 * at INT32_MAX, and the history takes a sample of a new instance. */
TEST_F(MemoryHistoryTest, SessionIdArrayLimitPastTheInt32RangeIsHeldThere)
{
    // INT32_MAX - 3 is the last limit whose sum with 3 still fits and gives INT32_MAX exactly. One
    // more would overflow, so that row and the one at INT32_MAX are held there. The -1 for no
    // limit stays -1 and does not become 2.
    struct Case {
        int32_t maxInstances, maximal;
    } cases[] = {
        {-1, -1},
        {5, 8},
        {INT32_MAX - 3, INT32_MAX},
        {INT32_MAX - 2, INT32_MAX},
        {INT32_MAX, INT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "max instances " << c.maxInstances);
        p_.maxInstances = c.maxInstances;
        ASSERT_EQ(0, create());
        EXPECT_EQ(c.maximal,
                  REDAFastBufferPool_getProperty(h_->sessionIdArrayPool)->growth.maximal);
        // Two keys make two instances, so the pool with the held limit is used and not just
        // configured.
        EXPECT_EQ(0, add(1));
        EXPECT_EQ(0, add(2));
        destroy();
    }
}

TEST_F(MemoryHistoryTest, CreationFailsCleanlyAtEveryAllocation)
{
    // With two sessions a failure can fall after the first session was set up and before the
    // second, which the clean-up must handle.
    p_.sessionCount = 2;
    /* Plain, then with the acknowledgment managers and the per-session
     * writer information. */
    for (int managers = 0; managers < 2; ++managers) {
        SCOPED_TRACE(managers);
        p_.appAckEnabled = managers;
        p_.durableSubscriptionsEnabled = managers;
        p_.virtualWriterInfoEnabled = managers;
        // Creation itself is swept here, so the failure is armed before create(). Each pass moves
        // it one allocation further, until a creation gets through.
        for (jixtest::AllocationFailureSweep sweep("createHistory"); sweep.next();) {
            LogCapture quiet;
            sweep.arm();
            const int r = create();
            if (sweep.disarm()) {
                ASSERT_EQ(0, r);
                // The creation that met no failure must also give a working history, so one sample
                // is added before it is destroyed.
                EXPECT_EQ(0, add(1));
                destroy();
            } else {
                // Running out of memory is reported as 2, not as the 11 of a refused setting. The
                // history pointer stays null, and as many of the listener's pools are deleted as
                // were created, so a creation that stopped half-way cleaned up after itself.
                EXPECT_EQ(2, r) << "step " << sweep.step();
                EXPECT_EQ(nullptr, h_);
                EXPECT_EQ(rec_.allocator.created, rec_.allocator.deleted);
            }
        }
    }
}

/* ------------------------------------------------------------------------
 * Adding */

TEST_F(MemoryHistoryTest, SessionCopiesGetTheirSnsAndShareThePayload)
{
    // copies is the number of session samples expected for one write. The last row shows that two
    // sessions without the callback still give a single copy.
    struct Case {
        int32_t sessions;
        int evaluate;
        uint32_t copies;
    } cases[] = {{1, 0, 1}, {2, 1, 2}, {2, 0, 1}};
    for (const Case &c : cases) {
        // The trace packs both settings into one number: 21 is two sessions with the callback, 20
        // two sessions without it.
        SCOPED_TRACE(c.sessions * 10 + c.evaluate);
        p_.sessionCount = c.sessions;
        listener_.evaluateSample = c.evaluate ? evaluateSample : nullptr;
        ASSERT_EQ(0, create());
        for (int i = 0; i < 3; ++i) {
            // The last argument, 0, leaves the loans in loans_, so the session samples can be
            // looked at below, in the order in which they were lent.
            ASSERT_EQ(0, add(1, 0, 0));
            ASSERT_EQ(c.copies, lastCount_);
        }
        /* Entry SNs 1..3; each session numbers its copies 1..3; copies of
         * one write share the payload under one count. */
        EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), entrySns());
        for (size_t i = 0; i < loans_.size(); ++i) {
            WriterHistorySessionSample *s = static_cast<WriterHistorySessionSample *>(loans_[i]);
            // The copies of one write are next to each other in loans_. With two copies the places
            // 0 and 1 give 1, and 2 and 3 give 2; with one copy each place is its own number.
            EXPECT_EQ(static_cast<int64_t>(i / c.copies + 1), sn64(s->sn));
            EXPECT_EQ(static_cast<int64_t>(i / c.copies + 1), sn64(s->virtualSn));
            EXPECT_EQ(c.copies, *s->serializedDataRefCount);
        }
        if (c.copies == 2) {
            /* Shared payload 2-1-0: taking the copies out one by one. */
            WriterHistoryMemoryEntry *e =
                WriterHistoryMemory_entryOf(REDAInlineList_getFirst(&h_->entryList));
            WriterHistorySessionSample *s0 = static_cast<WriterHistorySessionSample *>(loans_[0]);
            // The counter's address is kept, so the count can still be read after the first copy
            // has left its session.
            uint32_t *count = s0->serializedDataRefCount;
            returnLoans();
            const int outstanding = rec_.allocator.outstanding;
            REDAInlineListNode *first = REDAInlineList_getFirst(&e->sessionSampleInfos);
            ASSERT_EQ(0, WriterHistoryMemoryPlugin_removeEntryFromSessionI(
                             plugin_, h_, e,
                             reinterpret_cast<WriterHistoryMemorySessionSampleInfo *>(first)));
            // The second copy still uses the payload, so the count drops to 1 and the listener's
            // allocator has got nothing back yet.
            EXPECT_EQ(1u, *count);
            EXPECT_EQ(outstanding, rec_.allocator.outstanding);
            ASSERT_EQ(0, WriterHistoryMemoryPlugin_removeEntryFromSessionI(
                             plugin_, h_, e,
                             reinterpret_cast<WriterHistoryMemorySessionSampleInfo *>(
                                 REDAInlineListNode_getNext(first))));
            // With the last copy gone the payload goes back to the allocator: one buffer fewer,
            // although two copies were removed.
            EXPECT_EQ(outstanding - 1, rec_.allocator.outstanding);
        }
        returnLoans();
        destroy();
        EXPECT_EQ(0, rec_.allocator.outstanding);
    }
}

TEST_F(MemoryHistoryTest, KeepLastKeepsTheNewestSamplesOfEachInstance)
{
    for (int32_t depth : {1, 3}) {
        SCOPED_TRACE(depth);
        // The recorder belongs to the fixture and outlives each history, so the cookies of the
        // depth before must be cleared.
        rec_.removedCookies.clear();
        p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
        p_.historyDepth = depth;
        ASSERT_EQ(0, create());
        const char *cookies[] = {"c1", "c2", "c3", "c4", "c5"};
        for (int i = 0; i < 5; ++i) ASSERT_EQ(0, add(1, 0, 1, cookies[i]));
        ASSERT_EQ(0, add(2));
        std::vector<int64_t> expected;
        // With depth 3 the loop starts at 5 - 3 + 1 = 3, so key 1 keeps 3, 4 and 5, and key 2 adds
        // its 6. With depth 1 the result is {5, 6}: the write of key 2 pushes out nothing of key
        // 1.
        for (int i = 5 - depth + 1; i <= 5; ++i) expected.push_back(i);
        expected.push_back(6);
        EXPECT_EQ(expected, entrySns());
        EXPECT_EQ(depth + 1, h_->entryCount);
        EXPECT_EQ(depth, instance(1)->sampleCount);
        // One cookie is reported for each sample that was pushed out, four at depth 1 and two at
        // depth 3, starting with the oldest.
        ASSERT_EQ(static_cast<size_t>(5 - depth), rec_.removedCookies.size());
        EXPECT_EQ("c1", rec_.removedCookies[0]);
        destroy();
    }
}

/* ------------------------------------------------------------------------
 * Instances */

TEST_F(MemoryHistoryTest, ReplacementKindsPickTheirCandidate)
{
    /* Two instances at maxInstances 2: key 1 alive (written at 10), key 2
     * disposed at 10 or 20; both fully acknowledged and empty. */
    struct Case {
        // Kind 0 finds no candidate, since neither instance is unregistered, and the registration
        // is refused. Kinds 1 and 3 take the alive instance, 2 and 4 the disposed one. Kind 5 goes
        // by time: with key 2 disposed at 20, key 1 from 10 is older and goes.
        int32_t kind;
        int disposedAt;
        int expected;
        int replaced; /* first key octet, 0 none */
    } cases[] = {
        {0, 10, WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, 0},
        {1, 10, 0, 1},
        {2, 10, 0, 2},
        {3, 10, 0, 1},
        {4, 10, 0, 2},
        {5, 10, 0, 2}, /* tie goes to the disposed one */
        {5, 20, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind * 100 + c.disposedAt);
        rec_.replacedKeys.clear();
        p_.maxInstances = 2;
        p_.instanceReplacementKind = c.kind;
        p_.neverDropUnacknowledged = 1; /* a loan return acknowledges */
        ASSERT_EQ(0, create());
        MIGRtpsKeyHash k1 = key(1), k2 = key(2), k3 = key(3);
        JIXNtpTime t10 = {10, 0};
        JIXNtpTime td = {c.disposedAt, 0};
        int data = 1;
        ASSERT_EQ(0, plugin_->registerInstance(plugin_, h_, &k1, &data, nullptr, &t10));
        ASSERT_EQ(0, plugin_->registerInstance(plugin_, h_, &k2, &data, nullptr, &t10));
        // add() stamps its sample with now_, so setting it here gives the dispose its time. Key 1
        // keeps the time 10 of its registration.
        now_ = td;
        ASSERT_EQ(0, add(2, WRITERHISTORY_SAMPLE_KIND_DISPOSE));
        // The returned loan acknowledged the dispose and its sample left, so key 2 is empty like
        // key 1 and the two differ in state and time alone.
        EXPECT_EQ(0, instance(2)->unackedSampleCount);
        EXPECT_EQ(0, instance(2)->sampleCount);
        LogCapture quiet;
        EXPECT_EQ(c.expected, plugin_->registerInstance(plugin_, h_, &k3, &data, nullptr, &now_));
        if (c.replaced != 0) {
            // One instance made room for one registration. The listener was told its key, it is
            // gone from the index and key 3 took its place.
            ASSERT_EQ(1u, rec_.replacedKeys.size());
            EXPECT_EQ(c.replaced, rec_.replacedKeys[0]);
            EXPECT_EQ(nullptr, instance(static_cast<uint8_t>(c.replaced)));
            EXPECT_NE(nullptr, instance(3));
        } else {
            EXPECT_TRUE(rec_.replacedKeys.empty());
        }
        check();
        destroy();
    }
}

TEST_F(MemoryHistoryTest, UnackedCandidatesMakeTheTableFull)
{
    // With room for one instance, the second registration has to replace the first or fail.
    p_.maxInstances = 1;
    p_.instanceReplacementKind = WRITERHISTORY_UNREGISTERED_INSTANCE_REPLACEMENT;
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, add(1));
    MIGRtpsKeyHash k1 = key(1), k2 = key(2);
    ASSERT_EQ(0, plugin_->unregisterInstance(plugin_, h_, &k1, nullptr, &now_));
    int data = 1;
    LogCapture quiet;
    // Key 1 is unregistered and so of the right kind, but its sample is not acknowledged. The
    // result is FULL, not the OUT_OF_RESOURCES of a table with no candidate of the kind.
    EXPECT_EQ(WRITERHISTORY_RETCODE_FULL,
              plugin_->registerInstance(plugin_, h_, &k2, &data, nullptr, &now_));
    /* Purging forces the acknowledgment and removes the samples. */
    EXPECT_EQ(0, plugin_->purgeInstance(plugin_, h_, &k1));
    check();
    EXPECT_EQ(0, h_->entryCount);
    // The same registration that was refused above goes through once the purge has emptied the
    // table.
    EXPECT_EQ(0, plugin_->registerInstance(plugin_, h_, &k2, &data, nullptr, &now_));
    check();
}

/* With replace_empty_instances, an empty instance is replaced only to make
 * room at the instance limit: the autopurge of unregistered instances that
 * an acknowledgment or a sample lookup runs leaves a registered empty
 * instance alone, and purges the unregistered one once its delay passed. */
TEST_F(MemoryAckTest, AutopurgeLeavesEmptyInstancesToTheInstanceLimit)
{
    struct Case {
        const char *what;
        int lookup; /* 1: the autopurge of a sample lookup, 0: of an ack */
    } cases[] = {{"acknowledgment", 0}, {"lookup", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rec_.replacedKeys.clear();
        p_.trackEmptyInstances = 1;
        p_.autopurgeUnregisteredInstancesDelay = {1, 0};
        // Acknowledged samples stay, so key 2 does not become empty through the acknowledgment,
        // and key 1 is the one empty instance in the table.
        p_.keepAcknowledgedSamples = 1;
        p_.maxInstances = 2;
        p_.instanceReplacementKind = WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT;
        now_ = {100, 0};
        ASSERT_EQ(0, create());
        MIGRtpsKeyHash k1 = key(1), k2 = key(2), k3 = key(3), k4 = key(4);
        int data = 1;
        // Key 1 is registered without a write: registered and empty. Key 2 gets sample 1 and is
        // unregistered at time 100, which starts its delay of one second.
        ASSERT_EQ(0, plugin_->registerInstance(plugin_, h_, &k1, &data, nullptr, &now_));
        ASSERT_EQ(0, add(2));
        ASSERT_EQ(0, plugin_->unregisterInstance(plugin_, h_, &k2, nullptr, &now_));
        const REDASequenceNumber one = snOf(1);
        auto autopurge = [&](int lookup) {
            LogCapture quiet;
            int changed = 0;
            if (lookup) {
                /* Sample 1 may have gone with its instance: the result is
                 * not what this looks at. */
                void *s = nullptr;
                plugin_->findSample(plugin_, &s, nullptr, nullptr, nullptr, nullptr, h_, 0, &one,
                                    nullptr, &now_);
                if (s != nullptr) {
                    EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, s, &now_));
                }
            } else {
                // The 2 stands for the first number not yet acknowledged, so this covers sample 1.
                EXPECT_EQ(0, ack(0, 2, &changed));
            }
            check();
        };
        /* Within the delay (the acknowledgment of key 2's sample, then a
         * lookup): nothing goes. */
        autopurge(0);
        autopurge(1);
        EXPECT_TRUE(rec_.replacedKeys.empty());
        EXPECT_NE(nullptr, instance(1));
        EXPECT_NE(nullptr, instance(2));
        /* After it: the unregistered instance goes, the registered one stays. */
        now_ = {102, 0};
        autopurge(c.lookup);
        EXPECT_EQ(std::vector<uint8_t>{2}, rec_.replacedKeys);
        EXPECT_NE(nullptr, instance(1));
        EXPECT_EQ(nullptr, instance(2));
        /* At the instance limit the oldest empty instance makes the room. */
        ASSERT_EQ(0, plugin_->registerInstance(plugin_, h_, &k3, &data, nullptr, &now_));
        ASSERT_EQ(0, plugin_->registerInstance(plugin_, h_, &k4, &data, nullptr, &now_));
        check();
        EXPECT_EQ((std::vector<uint8_t>{2, 1}), rec_.replacedKeys);
        EXPECT_EQ(nullptr, instance(1));
        EXPECT_NE(nullptr, instance(3));
        EXPECT_NE(nullptr, instance(4));
        destroy();
    }
}

TEST_F(MemoryHistoryTest, InstanceLoansKeepRemovedInstancesUntilTheLastReturn)
{
    ASSERT_EQ(0, create());
    MIGRtpsKeyHash k1 = key(1);
    int data = 1;
    ASSERT_EQ(0, plugin_->registerInstance(plugin_, h_, &k1, &data, nullptr, &now_));
    void *lent = nullptr;
    ASSERT_EQ(0, plugin_->findInstance(plugin_, &lent, h_, &k1, 0));
    /* Unregistering an empty instance removes it; the loan keeps it. */
    ASSERT_EQ(0, plugin_->unregisterInstance(plugin_, h_, &k1, nullptr, &now_));
    check();
    // While it is lent, the instance is gone from the index and from the list of unregistered
    // instances, but finalizeInstance has not run. It runs with the return of the loan.
    EXPECT_EQ(nullptr, instance(1));
    EXPECT_EQ(0, REDAInlineList_getSize(&h_->unregisteredInstances));
    EXPECT_EQ(0, rec_.finalizeInstanceCalls);
    int purged = 0;
    ASSERT_EQ(0, plugin_->returnInstanceLoan(plugin_, &purged, h_, lent));
    EXPECT_EQ(1, rec_.finalizeInstanceCalls);
    /* The last loan of an unregistered, fully acknowledged instance with
     * samples purges it at once. */
    p_.neverDropUnacknowledged = 1;
    p_.keepAcknowledgedSamples = 1;
    destroy();
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, add(1));
    // The returned loan acknowledged the sample, and keepAcknowledgedSamples holds on to it. The
    // instance is thus acknowledged but not empty, so the unregistration does not remove it
    // outright as it did above.
    EXPECT_EQ(0, instance(1)->unackedSampleCount);
    EXPECT_EQ(1, instance(1)->sampleCount);
    ASSERT_EQ(0, plugin_->findInstance(plugin_, &lent, h_, &k1, 0));
    ASSERT_EQ(0, plugin_->unregisterInstance(plugin_, h_, &k1, nullptr, &now_));
    ASSERT_EQ(0, plugin_->returnInstanceLoan(plugin_, &purged, h_, lent));
    // purged tells the caller that its return ended the instance, so the pointer in lent must not
    // be used any more.
    EXPECT_EQ(1, purged);
    EXPECT_EQ(nullptr, instance(1));
    check();
}

TEST_F(MemoryHistoryTest, IterationLendsOneInstanceAtATimeAndSurvivesRemoval)
{
    // Six instances in five buckets: at least two share one, so the walk has to follow a chain as
    // well as step from bucket to bucket.
    p_.instanceHashBuckets = 5;
    ASSERT_EQ(0, create());
    int data = 1;
    for (uint8_t k = 1; k <= 6; ++k) {
        MIGRtpsKeyHash kh = key(k);
        ASSERT_EQ(0, plugin_->registerInstance(plugin_, h_, &kh, &data, nullptr, &now_));
    }
    ASSERT_EQ(0, plugin_->beginInstanceIteration(plugin_, h_, nullptr));
    std::vector<uint8_t> seen;
    void *i = nullptr;
    // The end of the walk is a null instance with result 0, not an error, so both are tested.
    while (plugin_->nextInstance(plugin_, &i, h_) == 0 && i != nullptr) {
        WriterHistoryMemoryKeyedEntry *e = static_cast<WriterHistoryMemoryKeyedEntry *>(i);
        // Each step lends the new instance and takes back the one before, so the count of the lent
        // one is 1.
        EXPECT_EQ(1, e->loanCount);
        seen.push_back(e->keyHash.value[0]);
        if (seen.size() == 2) {
            /* Removing the lent instance: the walk goes on after it. */
            MIGRtpsKeyHash kh = e->keyHash;
            ASSERT_EQ(0, plugin_->unregisterInstance(plugin_, h_, &kh, nullptr, &now_));
        }
    }
    ASSERT_EQ(0, plugin_->endInstanceIteration(plugin_, h_));
    // All six were seen although the second was removed during the walk. It was finalized when its
    // loan ended, which leaves five in the history.
    EXPECT_EQ(6u, seen.size());
    EXPECT_EQ(1, rec_.finalizeInstanceCalls);
    EXPECT_EQ(5, h_->instanceCount);
    check();
}

/* The instance the iteration lends belongs to the history: destroying the
 * history while it is lent, after it left the index, still finishes it
 * (finalizeInstance once, its key buffers back; a key longer than the
 * pooled size has a heap buffer, which LeakSanitizer would report). */
TEST_F(MemoryHistoryTest, DestroyFinishesTheInstanceTheIterationLends)
{
    keySize_ = {100, 4};
    p_.maxInlineKeySize = 8;
    // The key takes 64 bytes, more than the 8 that are pooled, so every instance here gets a heap
    // buffer that the destruction must free. The lambda captures nothing and converts to the
    // listener's function pointer.
    listener_.getSampleSerializedSize = [](VEXA_WriterHistory_Listener *, uint32_t *size,
                                           const void *) {
        *size = 64;
        return 0;
    };
    for (const int removeLent : {1, 0}) {
        SCOPED_TRACE(removeLent);
        rec_.finalizeInstanceCalls = 0;
        ASSERT_EQ(0, create());
        int data = 1;
        for (uint8_t k = 1; k <= 2; ++k) {
            MIGRtpsKeyHash kh = key(k);
            ASSERT_EQ(0, plugin_->registerInstance(plugin_, h_, &kh, &data, nullptr, &now_));
        }
        ASSERT_EQ(0, plugin_->beginInstanceIteration(plugin_, h_, nullptr));
        void *lent = nullptr;
        ASSERT_EQ(0, plugin_->nextInstance(plugin_, &lent, h_));
        ASSERT_NE(nullptr, lent);
        // In the first round the lent instance has left the index, so a destruction that walks the
        // index alone would miss it. In the second it is both indexed and lent and must not be
        // finished twice.
        if (removeLent) {
            MIGRtpsKeyHash kh = static_cast<WriterHistoryMemoryKeyedEntry *>(lent)->keyHash;
            ASSERT_EQ(0, plugin_->unregisterInstance(plugin_, h_, &kh, nullptr, &now_));
            EXPECT_EQ(0, rec_.finalizeInstanceCalls);
        }
        destroy();
        // Two instances were made and two finished, in both rounds, without the walk being ended
        // first.
        EXPECT_EQ(2, rec_.finalizeInstanceCalls);
    }
}

/* A batch group carries no instance data: a keyless history whose single
 * instance was never registered makes it from the group, a keyed history
 * still refuses to create an instance without data. */
TEST_F(MemoryHistoryTest, ABatchGroupWithoutDataMakesOnlyAKeylessHistorysInstance)
{
    for (const int32_t keyless : {1, 0}) {
        SCOPED_TRACE(keyless);
        p_.batchingEnabled = 1;
        p_.isKeyless = keyless;
        ASSERT_EQ(0, create());
        BatchGroup b;
        ASSERT_TRUE(startBatchGroup(&b, 2, 0, true));
        VEXA_WriterHistory_BatchSampleGroup &g = b.g;
        int32_t &session = b.session;
        if (keyless) {
            ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &g, h_, &now_, &now_, nullptr));
            check();
            ASSERT_NE(nullptr, h_->singleInstance);
            EXPECT_EQ(1, h_->instanceCount);
            EXPECT_EQ(2, h_->singleInstance->sampleCount);
            void *i = nullptr;
            MIGRtpsKeyHash other = key(9);
            // Asking for key 9 finds the same instance, as a keyless history has just one to give,
            // whatever key is passed.
            EXPECT_EQ(0, plugin_->findInstance(plugin_, &i, h_, &other, 1));
            EXPECT_EQ(h_->singleInstance, i);
            uint32_t count = 0;
            void *out[1] = {};
            int32_t ids[1] = {};
            ASSERT_EQ(0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1,
                                             &session));
            ASSERT_EQ(1u, count);
            int changed = 0;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[0], &now_));
        } else {
            // The refused group must leave nothing behind: no instance and no entry of its two
            // samples.
            EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET,
                      plugin_->addBatchSampleGroup(plugin_, &g, h_, &now_, &now_, nullptr));
            EXPECT_EQ(0, h_->instanceCount);
            EXPECT_EQ(0, h_->entryCount);
        }
        check();
        destroy();
    }
}

/* A history destroyed while a flushed batch is still lent (its writer
 * deleted before the loan came back) gives back the batch and every entry
 * in it: none of the entries already returned is looked at again. */
TEST_F(MemoryHistoryTest, DestroyWithAFlushedBatchStillLent)
{
    p_.batchingEnabled = 1;
    p_.isKeyless = 1;
    ASSERT_EQ(0, create());
    BatchGroup b;
    // Each group adds one entry to the batch in progress, so the flushed batch holds three, as the
    // expectation after the flush confirms.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(startBatchGroup(&b, 1, 0));
        ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &b.g, h_, &now_, &now_, nullptr));
    }
    uint32_t count = 0;
    void *out[1] = {};
    int32_t ids[1] = {};
    ASSERT_EQ(0,
              plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1, &b.session));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(3u, static_cast<WriterHistorySessionSample *>(out[0])->nonNullEntryCount);
    // out[0] is still lent at this point. The destruction has to take the batch and its three
    // entries apart without waiting for the loan.
    destroy();
}

TEST_F(MemoryHistoryTest, KeysDifferByLengthAndKeylessFindsItsOnlyInstance)
{
    ASSERT_EQ(0, create());
    MIGRtpsKeyHash a = key(1), b = key(1);
    // The bytes stay equal and just the length differs, so the comparison has to look at the
    // length as well.
    b.length = 8;
    EXPECT_NE(0, WriterHistoryMemoryKeyedEntry_compare(&a, &b));
    MIGRtpsKeyHash empty = {};
    // A key of length 0 has no bytes to hash and must give 0.
    EXPECT_EQ(0, WriterHistoryMemoryKeyedEntry_hash(&empty, 7));
    destroy();
    p_.isKeyless = 1;
    ASSERT_EQ(0, create());
    void *i = nullptr;
    // Being keyless does not make the instance exist: before the first write the lookup gives 6.
    // After it, any key finds the single instance.
    EXPECT_EQ(6, plugin_->findInstance(plugin_, &i, h_, &a, 1));
    ASSERT_EQ(0, add(1));
    MIGRtpsKeyHash other = key(9);
    EXPECT_EQ(0, plugin_->findInstance(plugin_, &i, h_, &other, 1));
    EXPECT_EQ(h_->singleInstance, i);
}

/* ------------------------------------------------------------------------
 * Heap and threads */

TEST_F(MemoryHistoryTest, WarmWritesDoNotTouchTheHeap)
{
    p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    p_.historyDepth = 1;
    p_.initialSamples = 4;
    ASSERT_EQ(0, create());
    // Eight writes over two keys at depth 1 push out six samples, so the pools have already served
    // writes that replace an older sample before the heap is watched.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(0, add(static_cast<uint8_t>(i % 2)));
    // The next heap allocation would fail and use up the armed failure. It is still pending after
    // the 100000 writes, so none of them reached the heap.
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    for (int i = 0; i < 100000; ++i) {
        void *samples[1];
        int32_t ids[1];
        uint32_t count = 0;
        MIGRtpsKeyHash kh = key(static_cast<uint8_t>(i % 2));
        int data = 1;
        ASSERT_EQ(0, plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr, h_, 0, &kh,
                                        nullptr, 0, &data, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, &now_, 0, 1, 0, nullptr));
        int changed = 0;
        // Each loan is returned in its own round. Kept loans would hold their samples in use and
        // force the pools to grow.
        ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, samples[0], &now_));
    }
    EXPECT_TRUE(JIXOsapiHeapTestSupport_failurePending());
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    check();
}

TEST_F(MemoryHistoryTest, EightHistoriesOfOnePluginOnEightThreads)
{
    p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    p_.historyDepth = 2;
    std::vector<Recorder> recorders(8);
    // Each history gets its own copy of the listener with its own recorder as context, so the
    // threads share the plugin but no counters and no allocator.
    std::vector<VEXA_WriterHistory_Listener> listeners(8, listener_);
    std::vector<void *> histories(8, nullptr);
    for (int t = 0; t < 8; ++t) {
        listeners[t].context = &recorders[t];
        ASSERT_EQ(0, plugin_->createHistory(plugin_, &histories[t], &p_, &listeners[t], &writer_,
                                            &writer_, nullptr, nullptr, nullptr));
    }
    std::vector<std::thread> threads;
    // Each thread writes just its own element, so no lock is needed. The threads count failures
    // instead of asserting, and the main thread checks them after the join.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, since the loop changes it while the thread is starting. The
        // vectors are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                void *samples[1];
                int32_t ids[1];
                uint32_t count = 0;
                MIGRtpsKeyHash kh = key(static_cast<uint8_t>(i % 4));
                int data = 1;
                JIXNtpTime now = {100, 0};
                if (plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr,
                                       histories[t], 0, &kh, nullptr, 0, &data, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, &now, 0, 1, 0, nullptr) != 0) {
                    ++failures[t];
                    continue;
                }
                int changed = 0;
                plugin_->returnSampleLoan(plugin_, &changed, histories[t], samples[0], &now);
                // The invariant check returns null when all is well. It runs after every write, so
                // damage shows up close to the write that caused it.
                if (WriterHistoryMemory_checkInvariants(
                        static_cast<WriterHistoryMemory *>(histories[t])) != nullptr) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(0, failures[t]);
        WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(histories[t]);
        // Four keys at depth 2 leave 4 x 2 = 8 entries. 2000 writes from number 1 make the next
        // one 2001.
        EXPECT_EQ(8, h->entryCount);
        EXPECT_EQ(2001, sn64(h->nextSn));
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, histories[t]));
        EXPECT_EQ(0, recorders[t].allocator.outstanding);
    }
}

TEST_F(MemoryHistoryTest, ThreeThreadsShareOneHistoryThroughItsExclusiveArea)
{
    p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    p_.historyDepth = 2;
    p_.neverDropUnacknowledged = 1; /* loan returns acknowledge */
    ASSERT_EQ(0, create());
    // A queue between the writer and the returner without a lock of its own: it relies on each
    // step running inside the exclusive area of the history.
    std::deque<void *> lent; /* session samples handed out, under the area */
    int writesDone = 0;
    const JIXNtpTime now = {100, 0};
    const RoleStep writer = [&](int i) {
        void *samples[1];
        int32_t ids[1];
        uint32_t count = 0;
        MIGRtpsKeyHash kh = key(static_cast<uint8_t>(i % 5));
        int data = 1;
        const int r = plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr, h_,
                                         i % 7 == 6 ? 2 : 0, &kh, nullptr, 0, &data, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, &now, 0, 1, 0,
                                         nullptr);
        if (r == 0) lent.push_back(samples[0]);
        // The last of the 3000 steps sets this, so the check after the run shows that the writer
        // got to its end.
        if (i == 2999) writesDone = 1;
        return r;
    };
    const RoleStep returner = [&](int) {
        // The returner may be ahead of the writer. Finding nothing to return is then no failure.
        if (lent.empty()) return 0;
        int changed = 0;
        const int r = plugin_->returnSampleLoan(plugin_, &changed, h_, lent.front(), &now);
        lent.pop_front();
        return r;
    };
    const RoleStep iterator = [&](int) {
        void *instance = nullptr;
        const int r = plugin_->beginInstanceIteration(plugin_, h_, nullptr);
        int seen = 0;
        // The walk stops after at most four of the up to five instances, because seen is tested
        // before it is raised: 0, 1 and 2 go on, 3 ends it. Ending the iteration then has to give
        // back an instance that is still lent.
        while (r == 0 && plugin_->nextInstance(plugin_, &instance, h_) == 0 &&
               instance != nullptr && seen++ < 3) {
        }
        plugin_->endInstanceIteration(plugin_, h_);
        return r;
    };
    const std::vector<int> failures =
        runRolesInExclusiveArea(h_, {writer, returner, iterator}, 3000);
    EXPECT_EQ(1, writesDone);
    returnLoans();
    // The returner uses up steps on an empty queue, so loans can be left over. They go back here,
    // after the threads are done, since the final counts need every sample acknowledged.
    for (void *s : lent) {
        int changed = 0;
        EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, s, &now_));
    }
    lent.clear();
    check();
    EXPECT_EQ(0, failures[0]);
    EXPECT_EQ(0, failures[1]);
    EXPECT_EQ(0, failures[2]);
    /* Every sample was acknowledged by its loan return and left. */
    EXPECT_EQ(0, h_->unackedSampleCount);
    EXPECT_EQ(0, h_->entryCount);
}

}  // namespace
