/* Tests of the in-memory writer history: creation, adding samples, KEEP_LAST
 * and limits, instances and replacement, removal, loans, the keep-last
 * renewal of session copies and the mends. A recording listener
 * (pool-backed allocator that can fail, counters of the callbacks) drives
 * every table; the invariant checker runs after every operation.
 * Acknowledgment and reclamation: WriterHistoryMemoryAckTest.cpp. */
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
             p.autopurgeDisposedInstancesDelay = {0x7fffffff, 5};
         },
         0},
        {"dispose delay {0,1}",
         [](VEXA_WriterHistory_Property &p) {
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
        VEXA_WriterHistory_Property saved = p_;
        c.set(p_);
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        const int r = create();
        const int allocated = !JIXOsapiHeapTestSupport_failurePending();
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
    EXPECT_EQ(1, REDAFastBufferPool_getProperty(h_->keyedEntryPool)->growth.maximal);
    destroy();
    p_.isKeyless = 0;
    p_.maxInstances = 5;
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
        EXPECT_EQ(static_cast<uint32_t>(c.sessions), lastCount_);
        destroy();
    }
}

/* The session id arrays come from a pool of one buffer per instance and
 * three more: a max_instances of INT32_MAX or just below holds that pool
 * at INT32_MAX, and the history takes a sample of a new instance. */
TEST_F(MemoryHistoryTest, SessionIdArrayLimitPastTheInt32RangeIsHeldThere)
{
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
        EXPECT_EQ(0, add(1));
        EXPECT_EQ(0, add(2));
        destroy();
    }
}

TEST_F(MemoryHistoryTest, CreationFailsCleanlyAtEveryAllocation)
{
    p_.sessionCount = 2;
    /* Plain, then with the acknowledgment managers and the per-session
     * writer information. */
    for (int managers = 0; managers < 2; ++managers) {
        SCOPED_TRACE(managers);
        p_.appAckEnabled = managers;
        p_.durableSubscriptionsEnabled = managers;
        p_.virtualWriterInfoEnabled = managers;
        for (jixtest::AllocationFailureSweep sweep("createHistory"); sweep.next();) {
            LogCapture quiet;
            sweep.arm();
            const int r = create();
            if (sweep.disarm()) {
                ASSERT_EQ(0, r);
                EXPECT_EQ(0, add(1));
                destroy();
            } else {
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
    struct Case {
        int32_t sessions;
        int evaluate;
        uint32_t copies;
    } cases[] = {{1, 0, 1}, {2, 1, 2}, {2, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sessions * 10 + c.evaluate);
        p_.sessionCount = c.sessions;
        listener_.evaluateSample = c.evaluate ? evaluateSample : nullptr;
        ASSERT_EQ(0, create());
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(0, add(1, 0, 0));
            ASSERT_EQ(c.copies, lastCount_);
        }
        /* Entry SNs 1..3; each session numbers its copies 1..3; copies of
         * one write share the payload under one count. */
        EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), entrySns());
        for (size_t i = 0; i < loans_.size(); ++i) {
            WriterHistorySessionSample *s = static_cast<WriterHistorySessionSample *>(loans_[i]);
            EXPECT_EQ(static_cast<int64_t>(i / c.copies + 1), sn64(s->sn));
            EXPECT_EQ(static_cast<int64_t>(i / c.copies + 1), sn64(s->virtualSn));
            EXPECT_EQ(c.copies, *s->serializedDataRefCount);
        }
        if (c.copies == 2) {
            /* Shared payload 2-1-0: taking the copies out one by one. */
            WriterHistoryMemoryEntry *e =
                WriterHistoryMemory_entryOf(REDAInlineList_getFirst(&h_->entryList));
            WriterHistorySessionSample *s0 = static_cast<WriterHistorySessionSample *>(loans_[0]);
            uint32_t *count = s0->serializedDataRefCount;
            returnLoans();
            const int outstanding = rec_.allocator.outstanding;
            REDAInlineListNode *first = REDAInlineList_getFirst(&e->sessionSampleInfos);
            ASSERT_EQ(0, WriterHistoryMemoryPlugin_removeEntryFromSessionI(
                             plugin_, h_, e,
                             reinterpret_cast<WriterHistoryMemorySessionSampleInfo *>(first)));
            EXPECT_EQ(1u, *count);
            EXPECT_EQ(outstanding, rec_.allocator.outstanding);
            ASSERT_EQ(0, WriterHistoryMemoryPlugin_removeEntryFromSessionI(
                             plugin_, h_, e,
                             reinterpret_cast<WriterHistoryMemorySessionSampleInfo *>(
                                 REDAInlineListNode_getNext(first))));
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
        rec_.removedCookies.clear();
        p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
        p_.historyDepth = depth;
        ASSERT_EQ(0, create());
        const char *cookies[] = {"c1", "c2", "c3", "c4", "c5"};
        for (int i = 0; i < 5; ++i) ASSERT_EQ(0, add(1, 0, 1, cookies[i]));
        ASSERT_EQ(0, add(2));
        std::vector<int64_t> expected;
        for (int i = 5 - depth + 1; i <= 5; ++i) expected.push_back(i);
        expected.push_back(6);
        EXPECT_EQ(expected, entrySns());
        EXPECT_EQ(depth + 1, h_->entryCount);
        EXPECT_EQ(depth, instance(1)->sampleCount);
        ASSERT_EQ(static_cast<size_t>(5 - depth), rec_.removedCookies.size());
        EXPECT_EQ("c1", rec_.removedCookies[0]);
        destroy();
    }
}

/* The virtual-sample records end before their virtual-writer-list links
 * unless the history has that list (application acknowledgment or durable
 * subscriptions); keep-last replacement, loans outliving the replacement
 * and the end-of-coherent-set marker then work on the shorter records. */
TEST_F(MemoryHistoryTest, VirtualSampleRecordsCarryListLinksOnlyWithTheVirtualWriterList)
{
    struct Row {
        const char *name;
        int32_t appAck;
        int32_t durable;
        int32_t recordSize;
    };
    /* The pool rounds its slots to their 8-octet alignment (a 32-bit host's
     * record sizes are multiples of 4 only). */
    const auto slot = [](size_t octets) { return static_cast<int32_t>((octets + 7) & ~size_t{7}); };
    const int32_t whole = slot(sizeof(WriterHistoryMemoryVirtualSampleInfo));
    const int32_t shortRecord = slot(WRITERHISTORY_MEMORY_VIRTUAL_SAMPLE_INFO_SHORT_SIZE);
    const Row rows[] = {
        {"plain", 0, 0, shortRecord},
        {"application acknowledgment", 1, 0, whole},
        {"durable subscriptions", 0, 1, whole},
    };
    ASSERT_LT(shortRecord, whole);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
        p_.historyDepth = 2;
        p_.appAckEnabled = row.appAck;
        p_.durableSubscriptionsEnabled = row.durable;
        ASSERT_EQ(0, create());
        EXPECT_EQ(row.recordSize, REDAFastBufferPool_getBufferSize(h_->virtualSampleInfoPool));
        EXPECT_EQ(row.appAck != 0 || row.durable != 0, h_->virtualWriterList != nullptr);
        ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, add(1, 0, 0)); /* kept on loan across the replacements */
        for (int i = 0; i < 4; ++i) ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, plugin_->beginCoherentChanges(plugin_, h_));
        ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, add(0, 4)); /* the marker: the embedded record */
        ASSERT_EQ(0, add(1));
        returnLoans();
        EXPECT_EQ(2, instance(1)->sampleCount);
        std::vector<int64_t> sns = entrySns();
        ASSERT_FALSE(sns.empty());
        EXPECT_EQ(9, sns.back());
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h_->entryList); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            for (REDAInlineListNode *v =
                     REDAInlineList_getFirst(&WriterHistoryMemory_entryOf(n)->virtualSampleInfos);
                 v != nullptr; v = REDAInlineListNode_getNext(v)) {
                const WriterHistoryMemoryVirtualSampleInfo *r =
                    WriterHistoryMemory_virtualSampleInfoOf(v);
                EXPECT_EQ(1, r->appAcked);
                EXPECT_EQ(1, r->durAcked);
                EXPECT_EQ(0, REDASequenceNumber_compare(&r->sn, &r->originalWriter.sn));
            }
        }
        check();
        destroy();
    }
}

/* Buffers out of pool. */
int32_t poolInUse(REDAFastBufferPool *pool)
{
    REDAFastBufferPoolInfo info = {};
    REDAFastBufferPool_getInfo(pool, &info);
    return info.inUseCount;
}

/* A KEEP_LAST history of depth over sessions (the sessions chosen by
 * evaluateSample when there are several). */
void setKeepLast(VEXA_WriterHistory_Property &p, VEXA_WriterHistory_Listener &listener,
                 int32_t depth, int32_t keyless, int32_t appAck, int32_t durable,
                 int32_t sessions)
{
    p.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    p.historyDepth = depth;
    p.isKeyless = keyless;
    p.appAckEnabled = appAck;
    p.durableSubscriptionsEnabled = durable;
    p.sessionCount = sessions;
    listener.evaluateSample = sessions > 1 ? evaluateSample : nullptr;
}

/* KEEP_LAST's replacement: the entry a write takes after removing the
 * oldest one looks exactly as one taken fresh from the pool (its records
 * hold nothing of the replaced sample), the pools hold no more records
 * than the stored and lent samples need, and a loan outlives the
 * replacement of its sample with its own data. */
TEST_F(MemoryHistoryTest, KeepLastReplacementLeavesNothingOfTheReplacedSample)
{
    struct Row {
        const char *name;
        int32_t keyless;
        int32_t depth;
        int32_t appAck;
        int32_t durable;
        int32_t sessions;
    };
    const Row rows[] = {
        {"keyless, depth 1", 1, 1, 0, 0, 1},
        {"keyless, depth 3", 1, 3, 0, 0, 1},
        {"keyed, depth 1", 0, 1, 0, 0, 1},
        {"keyed, depth 3", 0, 3, 0, 0, 1},
        {"keyless, depth 1, application acknowledgment", 1, 1, 1, 0, 1},
        {"keyed, depth 3, durable subscriptions", 0, 3, 0, 1, 1},
        {"keyless, depth 1, two sessions", 1, 1, 0, 0, 2},
    };
    /* What a just-added entry and its records show, but for its SN. */
    struct Look {
        int32_t kind, sampleCount, detached, appAckPending, durAckPending, nonReclaimable;
        int32_t copies, notAliveReferences, sessionInfos, virtualInfos;
        int32_t appAcked, durAcked, batchIndex, originalIsOwn, relatedSn, firstEntryIndex;
        bool identities[2], virtualSamples[2];
        bool operator==(const Look &o) const { return std::memcmp(this, &o, sizeof o) == 0; }
    };
    const auto lookAt = [&](const WriterHistoryMemoryEntry *e) {
        Look l;
        std::memset(&l, 0, sizeof l);
        l.kind = e->kind;
        l.sampleCount = e->sampleCount;
        l.detached = e->detached;
        l.appAckPending = e->appAckPendingCount;
        l.durAckPending = e->durAckPendingCount;
        l.nonReclaimable = e->nonReclaimableSessionCount;
        l.copies = e->sessionCopyCount;
        l.notAliveReferences = e->notAliveReferenceCount;
        l.sessionInfos = REDAInlineList_getSize(&e->sessionSampleInfos);
        l.virtualInfos = REDAInlineList_getSize(&e->virtualSampleInfos);
        const WriterHistoryMemoryVirtualSampleInfo *v =
            WriterHistoryMemory_virtualSampleInfoOf(REDAInlineList_getFirst(&e->virtualSampleInfos));
        if (v != nullptr) {
            l.appAcked = v->appAcked;
            l.durAcked = v->durAcked;
            l.batchIndex = v->batchIndex;
            l.originalIsOwn = v->entry == e &&
                              REDASequenceNumber_compare(&v->sn, &e->sn) == 0 &&
                              REDASequenceNumber_compare(&v->originalWriter.sn, &e->sn) == 0 &&
                              std::memcmp(&v->originalWriter.guid, &h_->virtualWriterGuid,
                                          sizeof(MIGRtpsGuid)) == 0;
            l.relatedSn = static_cast<int32_t>(sn64(v->relatedSample.sn));
            if (h_->virtualSampleInfoSize >= static_cast<int32_t>(sizeof *v)) {
                l.virtualSamples[0] = v->virtualSamples[0] != nullptr;
                l.virtualSamples[1] = v->virtualSamples[1] != nullptr;
            }
            l.identities[0] = v->identities[0] != nullptr;
            l.identities[1] = v->identities[1] != nullptr;
        }
        const WriterHistoryMemorySessionSampleInfo *first =
            WriterHistoryMemoryEntry_getFirstSessionSampleInfo(e);
        l.firstEntryIndex = first != nullptr && first->sessionSample != nullptr
                                ? first->entryIndex
                                : -1;
        return l;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setKeepLast(p_, listener_, row.depth, row.keyless, row.appAck, row.durable, row.sessions);
        ASSERT_EQ(0, create());
        const uint8_t keys = row.keyless ? 1 : 2;
        const int32_t copies = row.sessions;
        /* One write of instance k: with a related sample on the first
         * writes only, so a replacement that kept it would show it. */
        const auto write = [&](uint8_t k, int withRelated, int keepLoan) {
            VEXA_WriterHistory_SampleIdentity related = {};
            related.guid = {9, 9, 9, 9};
            related.sn = snOf(77);
            const int r = add(k, 0, !keepLoan, nullptr, nullptr, withRelated ? &related : nullptr);
            EXPECT_EQ(static_cast<uint32_t>(copies), lastCount_);
            return r;
        };
        const auto newest = [&] {
            return WriterHistoryMemory_entryOf(REDAInlineList_getLast(&h_->entryList));
        };
        ASSERT_EQ(0, write(1, 0, 0));
        const Look fresh = lookAt(newest());
        EXPECT_EQ(0, fresh.firstEntryIndex);
        ASSERT_EQ(0, write(1, 1, 0));
        Look freshRelated = lookAt(newest());
        EXPECT_EQ(77, freshRelated.relatedSn);
        freshRelated.relatedSn = 0;
        EXPECT_TRUE(fresh == freshRelated);
        /* Enough writes that every stored sample was replaced twice; one
         * of them stays lent across its replacement. */
        const int writes = 3 * row.depth * keys + 2;
        int64_t lentSn = -1;
        for (int i = 0; i < writes; ++i) {
            const uint8_t k = static_cast<uint8_t>(1 + i % keys);
            const int lend = i == 1;
            ASSERT_EQ(0, write(k, i % 3 == 0, lend));
            const WriterHistoryMemoryEntry *e = newest();
            if (lend) lentSn = sn64(e->sn);
            Look now = lookAt(e);
            EXPECT_EQ(i % 3 == 0 ? 77 : 0, now.relatedSn) << "write " << i;
            now.relatedSn = 0;
            EXPECT_TRUE(fresh == now) << "write " << i;
        }
        /* The newest depth samples of each instance stay, in SN order. */
        const std::vector<int64_t> sns = entrySns();
        ASSERT_EQ(static_cast<size_t>(row.depth * keys), sns.size());
        const int64_t last = 2 + writes;
        for (size_t i = 0; i < sns.size(); ++i) {
            EXPECT_EQ(last - static_cast<int64_t>(sns.size()) + 1 + static_cast<int64_t>(i),
                      sns[i]);
        }
        for (uint8_t k = 1; k <= keys; ++k) EXPECT_EQ(row.depth, instance(k)->sampleCount);
        /* The lent copies were replaced long ago: still readable, their
         * entry out of the history until they come back. */
        ASSERT_EQ(static_cast<size_t>(copies), loans_.size());
        for (void *s : loans_) {
            const auto *sample = static_cast<const WriterHistorySessionSample *>(s);
            EXPECT_EQ(lentSn, sn64(sample->virtualSn));
            ASSERT_NE(nullptr, sample->entries[0]);
            EXPECT_EQ(1, static_cast<const WriterHistoryMemoryEntry *>(sample->entries[0])->detached);
            ASSERT_NE(nullptr, sample->serializedData);
        }
        const int32_t stored = row.depth * keys;
        EXPECT_EQ(stored + 1, poolInUse(h_->entryPool));
        EXPECT_EQ(stored + 1, poolInUse(h_->virtualSampleInfoPool));
        EXPECT_EQ((stored + 1) * copies, poolInUse(h_->sessionSampleInfoPool));
        EXPECT_EQ(stored + 1, h_->entryCount); /* the lent one counts until it is back */
        EXPECT_EQ(stored + 1, h_->statistics->sampleCount);
        returnLoans();
        EXPECT_EQ(stored, h_->entryCount);
        EXPECT_EQ(stored, h_->statistics->sampleCount);
        EXPECT_EQ(stored, poolInUse(h_->entryPool));
        EXPECT_EQ(stored, poolInUse(h_->virtualSampleInfoPool));
        EXPECT_EQ(stored * copies, poolInUse(h_->sessionSampleInfoPool));
        destroy();
    }
}

/* What the store's callers see of one session: the SNs an iteration
 * yields and that a find answers, with each sample's state, and the
 * session's counts. */
struct SessionView {
    std::vector<int64_t> iterated;
    std::vector<int64_t> found; /* SNs from first - 2 to the counter + 1 */
    std::vector<std::vector<int64_t>> samples; /* per sample: sn, virtualSn, kind,
                                                 acknowledged, reclaimable,
                                                 appAck count, data count,
                                                 references, entries,
                                                 cookie length, out of
                                                 the session */
    int64_t firstSn = 0, firstVirtualSn = 0;
    int32_t nodes = 0, nonReclaimable = 0, appAckNonReclaimable = 0;
    bool operator==(const SessionView &o) const
    {
        return iterated == o.iterated && found == o.found && samples == o.samples &&
               firstSn == o.firstSn && firstVirtualSn == o.firstVirtualSn && nodes == o.nodes &&
               nonReclaimable == o.nonReclaimable &&
               appAckNonReclaimable == o.appAckNonReclaimable;
    }
};

SessionView viewOf(WriterHistorySessionManager *store, int32_t index)
{
    SessionView v;
    WriterHistorySession &session = store->sessions[index];
    REDASequenceNumber first = {}, firstVirtual = {};
    WriterHistorySessionManager_getFirstAvailableSn(store, &first, &firstVirtual, index);
    v.firstSn = sn64(first);
    v.firstVirtualSn = sn64(firstVirtual);
    v.nodes = session.sampleList.nodeCount;
    v.nonReclaimable = session.nonReclaimableSampleCount;
    v.appAckNonReclaimable = session.appAckNonReclaimableSampleCount;
    if (WriterHistorySessionManager_beginSampleIteration(store, index, nullptr) == 0) {
        for (;;) {
            WriterHistorySessionSample *s = nullptr;
            WriterHistorySessionManager_nextSample(store, &s, index);
            if (s == nullptr) break;
            v.iterated.push_back(sn64(s->sn));
        }
    }
    WriterHistorySessionManager_endSampleIteration(store, index);
    for (int64_t sn = v.firstSn - 2; sn <= sn64(*session.snSource) + 1; ++sn) {
        WriterHistorySessionSample *s = nullptr;
        const REDASequenceNumber want = snOf(sn);
        if (WriterHistorySessionManager_findSample(store, &s, nullptr, nullptr, nullptr, nullptr,
                                                   index, &want, nullptr) != 0) {
            continue;
        }
        v.found.push_back(sn);
        v.samples.push_back({sn64(s->sn), sn64(s->virtualSn), s->kind, s->acknowledged,
                             s->reclaimable, s->appAckNonReclaimableCount,
                             s->serializedDataRefCount != nullptr ? *s->serializedDataRefCount : -1,
                             s->referenceCount, static_cast<int64_t>(s->nonNullEntryCount),
                             static_cast<int64_t>(s->cookieLength), s->notInSession});
    }
    return v;
}

/* The same view with every SN moved down by shift, to compare one steady
 * KEEP_LAST state with the one a write earlier. */
SessionView shifted(SessionView v, int64_t shift)
{
    for (int64_t &sn : v.iterated) sn -= shift;
    for (int64_t &sn : v.found) sn -= shift;
    for (std::vector<int64_t> &s : v.samples) {
        s[0] -= shift;
        s[1] -= shift;
    }
    v.firstSn -= shift;
    v.firstVirtualSn -= shift;
    return v;
}

/* The allocator's and the driver's callbacks in their order: g and r the
 * payload buffer taken and given back, i and f a session copy initialized
 * and finalized. */
std::string g_calls;

int recordedGetBuffer(void *allocator, REDABuffer *buffer, uint16_t id, void *argument)
{
    g_calls += 'g';
    return whtest::getBuffer(allocator, buffer, id, argument);
}
void recordedReturnBuffer(void *allocator, REDABuffer *buffer, uint16_t id)
{
    g_calls += 'r';
    whtest::returnBuffer(allocator, buffer, id);
}
int recordedInitializeSample(VEXA_WriterHistory_Listener *l, void *sample, void *instance,
                             int32_t a, int32_t b, const VEXA_WriterHistory_SampleIdentity *c,
                             const VEXA_WriterHistory_SampleIdentity *d, int32_t e, void *f,
                             const void *g)
{
    g_calls += 'i';
    return initializeSample(l, sample, instance, a, b, c, d, e, f, g);
}
int recordedFinalizeSample(VEXA_WriterHistory_Listener *, void *)
{
    g_calls += 'f';
    return 0;
}

/* KEEP_LAST's replacement renews the replaced session copy (and keeps its
 * list node, moved to the end, wherever the copy stood in its list: first,
 * in the middle or last) instead of giving it back and taking a new one:
 * every session looks exactly as a removal and a fresh add leave it. Steady writes leave each session as the write before left it
 * with every SN one higher, with the callbacks in the same order (the
 * replaced copy finalized and its payload given back before the new one
 * is taken); the pools and the allocator hold exactly the stored and lent
 * records; acknowledging and failing writes change nothing of that. */
TEST_F(MemoryAckTest, KeepLastRenewalLeavesTheSessionsAsRemovalAndAddDo)
{
    enum Failure { NONE, ALLOCATOR_FAILS, ALLOCATOR_EMPTY, INITIALIZE_FAILS, HEAP_SWEEP };
    struct Row {
        const char *name;
        int32_t keyless, depth, appAck, durable, sessions;
        int lend;        /* one write stays lent across its replacements */
        Failure failure; /* in the middle of a replacing write */
        int pairs = 0;   /* keyed: each instance written twice in turn, so
                            an instance's oldest is not always the oldest */
        const char *positions = nullptr; /* where the replaced copies of
                                            the steady writes stood in their
                                            list: First, Middle, Last (or
                                            only); NULL: not checked */
    };
    const Row rows[] = {
        {"keyless, depth 1", 1, 1, 0, 0, 1, 0, NONE},
        {"keyless, depth 3", 1, 3, 0, 0, 1, 0, NONE},
        {"keyed, depth 1", 0, 1, 0, 0, 1, 0, NONE},
        {"keyed, depth 3", 0, 3, 0, 0, 1, 0, NONE},
        {"keyless, depth 1, application acknowledgment", 1, 1, 1, 0, 1, 0, NONE},
        {"keyed, depth 3, application acknowledgment", 0, 3, 1, 0, 1, 0, NONE},
        {"keyless, depth 1, durable subscriptions", 1, 1, 0, 1, 1, 0, NONE},
        {"keyless, depth 1, two sessions", 1, 1, 0, 0, 2, 0, NONE},
        {"keyed, depth 3, two sessions", 0, 3, 0, 0, 2, 0, NONE},
        {"keyless, depth 1, a loan", 1, 1, 0, 0, 1, 1, NONE},
        {"keyed, depth 3, two sessions, a loan", 0, 3, 0, 0, 2, 1, NONE},
        {"keyless, depth 1, the allocator fails", 1, 1, 0, 0, 1, 0, ALLOCATOR_FAILS},
        {"keyed, depth 3, the allocator fails", 0, 3, 0, 0, 1, 0, ALLOCATOR_FAILS},
        {"keyless, depth 1, two sessions, the allocator fails", 1, 1, 0, 0, 2, 0,
         ALLOCATOR_FAILS},
        {"keyless, depth 1, the allocator has no buffer", 1, 1, 0, 0, 1, 0, ALLOCATOR_EMPTY},
        {"keyless, depth 1, initialization fails", 1, 1, 0, 0, 1, 0, INITIALIZE_FAILS},
        {"keyed, depth 3, two sessions, initialization fails", 0, 3, 0, 0, 2, 0,
         INITIALIZE_FAILS},
        {"keyless, depth 1, heap failures", 1, 1, 0, 0, 1, 0, HEAP_SWEEP},
        {"keyed, depth 3, two sessions, heap failures", 0, 3, 0, 0, 2, 0, HEAP_SWEEP},
        {"keyless, depth 1: the only copy", 1, 1, 0, 0, 1, 0, NONE, 0, "L"},
        {"keyless, depth 5: the oldest, first", 1, 5, 0, 0, 1, 0, NONE, 0, "F"},
        {"keyed, depth 3, in turn: first", 0, 3, 0, 0, 1, 0, NONE, 0, "F"},
        {"keyed, depth 3, in pairs: first and in the middle", 0, 3, 0, 0, 1, 0, NONE, 1, "FM"},
        {"keyed, depth 3, in pairs, application acknowledgment", 0, 3, 1, 0, 1, 0, NONE, 1,
         "FM"},
        {"keyed, depth 3, in pairs, two sessions, a loan", 0, 3, 0, 0, 2, 1, NONE, 1, "FM"},
        {"keyed, depth 3, in pairs, the allocator fails", 0, 3, 0, 0, 1, 0, ALLOCATOR_FAILS, 1,
         "FM"},
        {"keyed, depth 3, in pairs, two sessions, initialization fails", 0, 3, 0, 0, 2, 0,
         INITIALIZE_FAILS, 1, "FM"},
        {"keyed, depth 3, in pairs, two sessions, heap failures", 0, 3, 0, 0, 2, 0, HEAP_SWEEP,
         1, "FM"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setKeepLast(p_, listener_, row.depth, row.keyless, row.appAck, row.durable, row.sessions);
        p_.keepAcknowledgedSamples = 1; /* acknowledged samples are replaced too */
        /* Every write evaluated on both sessions, as a multi-channel
         * writer's are. */
        static const int32_t everySession[2] = {0, 1};
        p_.nonCacheableSessionCount = row.sessions > 1 ? 2 : 0;
        p_.nonCacheableSessionIds = row.sessions > 1 ? everySession : nullptr;
        rec_.rememberPassing = false;
        listener_.getBuffer = recordedGetBuffer;
        listener_.returnBuffer = recordedReturnBuffer;
        listener_.initializeSample = recordedInitializeSample;
        listener_.finalizeSample = recordedFinalizeSample;
        ASSERT_EQ(0, create());
        WriterHistorySessionManager *store = h_->sessionManager;
        const int keys = row.keyless ? 1 : 2;
        const int32_t stored = row.depth * keys;
        const int copies = row.sessions;
        const auto views = [&] {
            std::vector<SessionView> all;
            for (int32_t s = 0; s < row.sessions; ++s) all.push_back(viewOf(store, s));
            return all;
        };
        const auto noSpareLeft = [&] {
            for (int32_t s = 0; s < row.sessions; ++s) {
                EXPECT_EQ(nullptr, store->sessions[s].spareSample) << "session " << s;
                EXPECT_EQ(nullptr, store->sessions[s].spareNode) << "session " << s;
            }
        };
        /* The records the stored samples and lent writes hold. */
        const auto expectRecords = [&](int32_t storedNow, int lentWrites) {
            const int32_t writesHeld = storedNow + lentWrites;
            EXPECT_EQ(writesHeld * copies, poolInUse(store->samplePool));
            EXPECT_EQ(writesHeld, poolInUse(store->sampleSerializedDataPool));
            EXPECT_EQ(writesHeld, poolInUse(store->refCountPool));
            EXPECT_EQ(writesHeld, rec_.allocator.outstanding);
            int32_t nodes = 0;
            for (int32_t s = 0; s < row.sessions; ++s) {
                nodes += store->sessions[s].sampleList.nodeCount;
            }
            EXPECT_EQ(storedNow * copies, nodes);
            noSpareLeft();
        };
        int64_t written = 0;
        /* The instance (from 0) of the write after n others. */
        const auto instanceOf = [&](int64_t n) { return (row.pairs ? n / 2 : n) % keys; };
        const auto write = [&](int keepLoan) {
            const uint8_t k = static_cast<uint8_t>(1 + instanceOf(written));
            const int r = add(k, 0, !keepLoan, written % 2 == 0 ? "ck" : nullptr);
            if (r == 0) ++written;
            return r;
        };
        /* Fill, then one round of replacements to reach the steady state. */
        int lent = 0;
        for (int i = 0; i < 2 * stored; ++i) {
            const int lend = row.lend && i == 0; /* replaced while lent */
            ASSERT_EQ(0, write(lend));
            lent += lend;
        }
        std::vector<SessionView> before = views();
        expectRecords(stored, lent);
        /* The first copy of a replacing write: finalized, then its payload
         * given back (by the last copy), before the new payload is taken. */
        std::string replacing;
        for (int c = 0; c < copies; ++c) replacing += 'f';
        replacing += "rg";
        for (int c = 0; c < copies; ++c) replacing += 'i';
        /* The sample the next write replaces: its instance's oldest. */
        const auto replacedSn = [&] {
            const REDAInlineList *entries =
                row.keyless ? &h_->entryList
                            : &instance(static_cast<uint8_t>(1 + instanceOf(written)))->entries;
            return sn64(WriterHistoryMemory_entryOf(REDAInlineList_getFirst(entries))->sn);
        };
        std::string positions;
        for (int i = 0; i < 3 * stored; ++i) {
            /* Where the replaced copy stands in each list, and its node. */
            const int64_t replaced = replacedSn();
            std::vector<const REDASkiplistNode *> replacedNodes;
            for (int32_t s = 0; s < row.sessions; ++s) {
                const REDASkiplist &list = store->sessions[s].sampleList;
                const REDASkiplistNode *node = REDASkiplist_getFirstNode(&list);
                int position = 0;
                while (node != nullptr &&
                       sn64(static_cast<const WriterHistorySessionSample *>(node->userData)->sn) !=
                           replaced) {
                    node = REDASkiplistNode_getNext(node);
                    ++position;
                }
                ASSERT_NE(nullptr, node) << "write " << i << ", session " << s;
                replacedNodes.push_back(node);
                const char where = node == REDASkiplist_getLastNode(&list) ? 'L'
                                   : position == 0                         ? 'F'
                                                                           : 'M';
                if (positions.find(where) == std::string::npos) positions += where;
            }
            g_calls.clear();
            ASSERT_EQ(0, write(0));
            /* Nothing holds the replaced copy: its node is the new one's. */
            for (int32_t s = 0; s < row.sessions; ++s) {
                EXPECT_EQ(replacedNodes[s],
                          REDASkiplist_getLastNode(&store->sessions[s].sampleList))
                    << "write " << i << ", session " << s;
            }
            /* With every sample written twice in the cookie's turn, a write
             * two later looks the same: compare one steady state with the
             * state two writes before. */
            if (i % 2 == 1) {
                const std::vector<SessionView> now = views();
                for (int32_t s = 0; s < row.sessions; ++s) {
                    EXPECT_TRUE(shifted(now[s], 2) == before[s])
                        << "write " << i << ", session " << s;
                }
                before = now;
            }
            EXPECT_EQ(replacing, g_calls) << "write " << i;
            expectRecords(stored, lent);
            for (int32_t s = 0; s < row.sessions; ++s) {
                const SessionView v = viewOf(store, s);
                ASSERT_EQ(static_cast<size_t>(stored), v.iterated.size());
                EXPECT_EQ(v.iterated, v.found);
                EXPECT_EQ(written, v.iterated.back());
                /* In pairs, the stored SNs have gaps: the first is the oldest. */
                EXPECT_EQ(row.pairs ? v.iterated.front() : written - stored + 1, v.firstSn);
                EXPECT_EQ(stored, v.nonReclaimable); /* none acknowledged yet */
            }
        }
        /* Acknowledging every session, then replacing acknowledged samples. */
        for (int32_t s = 0; s < row.sessions; ++s) {
            int changed = 0;
            ASSERT_EQ(0, ack(s, written + 1, &changed));
            EXPECT_EQ(0, nonReclaimable(s));
        }
        /* In pairs an instance can be written more than depth times in a
         * row, replacing a sample written after the acknowledgment: the
         * unacknowledged ones are the instances' newest, up to depth. */
        std::vector<int32_t> writtenSinceAck(static_cast<size_t>(keys), 0);
        for (int i = 0; i < stored; ++i) {
            ++writtenSinceAck[static_cast<size_t>(instanceOf(written))];
            ASSERT_EQ(0, write(0));
            expectRecords(stored, lent);
            int32_t unacknowledged = 0;
            for (int32_t n : writtenSinceAck) unacknowledged += std::min(n, row.depth);
            for (int32_t s = 0; s < row.sessions; ++s) {
                EXPECT_EQ(row.pairs ? unacknowledged : i + 1, nonReclaimable(s)) << "write " << i;
                EXPECT_EQ(stored, sessionSamples(s));
            }
        }
        if (row.positions != nullptr) {
            std::string sorted = positions;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(row.positions, sorted);
        }
        EXPECT_EQ(stored + lent, h_->entryCount);
        EXPECT_EQ(stored + lent, h_->statistics->sampleCount);
        if (row.failure != NONE) {
            /* A replacing write that fails after its room was made: the
             * replaced sample stays removed, the write is not stored, the
             * next write takes the SN it would have had. */
            const std::vector<int64_t> entriesBefore = entrySns();
            const int64_t nextSn = sn64(h_->nextSn);
            int failed = 0;
            if (row.failure == HEAP_SWEEP) {
                for (jixtest::AllocationFailureSweep sweep("replacing write"); sweep.next();) {
                    LogCapture quiet;
                    sweep.arm();
                    const int r = write(0);
                    const bool complete = sweep.disarm();
                    if (complete) {
                        ASSERT_EQ(0, r);
                    } else {
                        EXPECT_NE(0, r);
                        failed = 1;
                        break;
                    }
                }
            } else {
                LogCapture quiet;
                if (row.failure == ALLOCATOR_FAILS) rec_.allocator.failNthGet = 1;
                if (row.failure == ALLOCATOR_EMPTY) rec_.allocator.emptyNthGet = 1;
                if (row.failure == INITIALIZE_FAILS) rec_.failInitializeSample = 1;
                g_calls.clear();
                EXPECT_NE(0, write(0));
                rec_.failInitializeSample = 0;
                failed = 1;
                EXPECT_EQ(0, g_calls.rfind(std::string(static_cast<size_t>(copies), 'f') + "rg", 0))
                    << g_calls;
            }
            if (failed) {
                std::vector<int64_t> expected = entriesBefore;
                {
                    /* The instance written next lost its oldest sample. */
                    const int64_t k = instanceOf(written);
                    for (size_t j = 0; j < expected.size(); ++j) {
                        if (instanceOf(expected[j] - 1) == k) {
                            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(j));
                            break;
                        }
                    }
                }
                EXPECT_EQ(expected, entrySns());
                EXPECT_EQ(nextSn, sn64(h_->nextSn));
                expectRecords(stored - 1, lent);
                for (int32_t s = 0; s < row.sessions; ++s) {
                    const SessionView v = viewOf(store, s);
                    EXPECT_EQ(v.iterated, v.found);
                    EXPECT_EQ(static_cast<size_t>(stored - 1), v.iterated.size());
                    EXPECT_EQ(stored - 1, sessionSamples(s));
                }
                check();
                ASSERT_EQ(0, write(0));
                EXPECT_EQ(nextSn, entrySns().back());
                expectRecords(stored, lent);
            }
        }
        /* The lent copies were replaced long ago and come back intact. */
        ASSERT_EQ(static_cast<size_t>(lent * copies), loans_.size());
        for (void *l : loans_) {
            const auto *sample = static_cast<const WriterHistorySessionSample *>(l);
            EXPECT_EQ(1, sample->notInSession);
            EXPECT_EQ(1, sn64(sample->virtualSn));
            ASSERT_NE(nullptr, sample->serializedData);
            EXPECT_NE(nullptr, sample->serializedData[0].buffer.pointer);
        }
        returnLoans();
        expectRecords(stored, 0);
        if (row.sessions == 2 && row.failure == NONE) {
            /* A replacing write the second session does not take: its
             * copy of the replaced sample leaves as a removal leaves it. */
            rec_.passMask = 1u;
            const SessionView second = viewOf(store, 1);
            const int64_t oldest = replacedSn();
            ASSERT_EQ(0, write(0));
            rec_.passMask = 0xFFFFFFFFu;
            const SessionView after = viewOf(store, 1);
            EXPECT_EQ(after.iterated, after.found);
            ASSERT_EQ(1u, lastCount_);
            ASSERT_EQ(second.iterated.size() - 1, after.iterated.size());
            EXPECT_EQ(stored - 1, after.nodes);
            EXPECT_EQ(stored - 1, after.nonReclaimable);
            EXPECT_EQ(stored - 1, sessionSamples(1));
            std::vector<int64_t> left = second.iterated;
            const int64_t replaced =
                row.pairs ? oldest : written - 1 - stored + 1; /* the instance's oldest */
            const auto gone = std::find(left.begin(), left.end(), replaced);
            ASSERT_NE(left.end(), gone);
            left.erase(gone);
            EXPECT_EQ(left, after.iterated);
            EXPECT_EQ(stored * 2 - 1, poolInUse(store->samplePool));
            EXPECT_EQ(stored, poolInUse(store->sampleSerializedDataPool));
            EXPECT_EQ(stored, rec_.allocator.outstanding);
            noSpareLeft();
        }
        destroy();
        EXPECT_EQ(0, rec_.allocator.outstanding);
        listener_.finalizeSample = nullptr;
    }
}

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

/* ------------------------------------------------------------------------
 * Instances */

TEST_F(MemoryHistoryTest, ReplacementKindsPickTheirCandidate)
{
    /* Two instances at maxInstances 2: key 1 alive (written at 10), key 2
     * disposed at 10 or 20; both fully acknowledged and empty. */
    struct Case {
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
        now_ = td;
        ASSERT_EQ(0, add(2, WRITERHISTORY_SAMPLE_KIND_DISPOSE));
        EXPECT_EQ(0, instance(2)->unackedSampleCount);
        EXPECT_EQ(0, instance(2)->sampleCount);
        LogCapture quiet;
        EXPECT_EQ(c.expected, plugin_->registerInstance(plugin_, h_, &k3, &data, nullptr, &now_));
        if (c.replaced != 0) {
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
    p_.maxInstances = 1;
    p_.instanceReplacementKind = WRITERHISTORY_UNREGISTERED_INSTANCE_REPLACEMENT;
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, add(1));
    MIGRtpsKeyHash k1 = key(1), k2 = key(2);
    ASSERT_EQ(0, plugin_->unregisterInstance(plugin_, h_, &k1, nullptr, &now_));
    int data = 1;
    LogCapture quiet;
    EXPECT_EQ(WRITERHISTORY_RETCODE_FULL,
              plugin_->registerInstance(plugin_, h_, &k2, &data, nullptr, &now_));
    /* Purging forces the acknowledgment and removes the samples. */
    EXPECT_EQ(0, plugin_->purgeInstance(plugin_, h_, &k1));
    check();
    EXPECT_EQ(0, h_->entryCount);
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
        p_.keepAcknowledgedSamples = 1;
        p_.maxInstances = 2;
        p_.instanceReplacementKind = WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT;
        now_ = {100, 0};
        ASSERT_EQ(0, create());
        MIGRtpsKeyHash k1 = key(1), k2 = key(2), k3 = key(3), k4 = key(4);
        int data = 1;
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
    EXPECT_EQ(0, instance(1)->unackedSampleCount);
    EXPECT_EQ(1, instance(1)->sampleCount);
    ASSERT_EQ(0, plugin_->findInstance(plugin_, &lent, h_, &k1, 0));
    ASSERT_EQ(0, plugin_->unregisterInstance(plugin_, h_, &k1, nullptr, &now_));
    ASSERT_EQ(0, plugin_->returnInstanceLoan(plugin_, &purged, h_, lent));
    EXPECT_EQ(1, purged);
    EXPECT_EQ(nullptr, instance(1));
    check();
}

TEST_F(MemoryHistoryTest, IterationLendsOneInstanceAtATimeAndSurvivesRemoval)
{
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
    while (plugin_->nextInstance(plugin_, &i, h_) == 0 && i != nullptr) {
        WriterHistoryMemoryKeyedEntry *e = static_cast<WriterHistoryMemoryKeyedEntry *>(i);
        EXPECT_EQ(1, e->loanCount);
        seen.push_back(e->keyHash.value[0]);
        if (seen.size() == 2) {
            /* Removing the lent instance: the walk goes on after it. */
            MIGRtpsKeyHash kh = e->keyHash;
            ASSERT_EQ(0, plugin_->unregisterInstance(plugin_, h_, &kh, nullptr, &now_));
        }
    }
    ASSERT_EQ(0, plugin_->endInstanceIteration(plugin_, h_));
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
        if (removeLent) {
            MIGRtpsKeyHash kh = static_cast<WriterHistoryMemoryKeyedEntry *>(lent)->keyHash;
            ASSERT_EQ(0, plugin_->unregisterInstance(plugin_, h_, &kh, nullptr, &now_));
            EXPECT_EQ(0, rec_.finalizeInstanceCalls);
        }
        destroy();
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
            EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET,
                      plugin_->addBatchSampleGroup(plugin_, &g, h_, &now_, &now_, nullptr));
            EXPECT_EQ(0, h_->instanceCount);
            EXPECT_EQ(0, h_->entryCount);
        }
        check();
        destroy();
    }
}

TEST_F(MemoryHistoryTest, KeysDifferByLengthAndKeylessFindsItsOnlyInstance)
{
    ASSERT_EQ(0, create());
    MIGRtpsKeyHash a = key(1), b = key(1);
    b.length = 8;
    EXPECT_NE(0, WriterHistoryMemoryKeyedEntry_compare(&a, &b));
    MIGRtpsKeyHash empty = {};
    EXPECT_EQ(0, WriterHistoryMemoryKeyedEntry_hash(&empty, 7));
    destroy();
    p_.isKeyless = 1;
    ASSERT_EQ(0, create());
    void *i = nullptr;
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
    for (int i = 0; i < 8; ++i) ASSERT_EQ(0, add(static_cast<uint8_t>(i % 2)));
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
    std::vector<VEXA_WriterHistory_Listener> listeners(8, listener_);
    std::vector<void *> histories(8, nullptr);
    for (int t = 0; t < 8; ++t) {
        listeners[t].context = &recorders[t];
        ASSERT_EQ(0, plugin_->createHistory(plugin_, &histories[t], &p_, &listeners[t], &writer_,
                                            &writer_, nullptr, nullptr, nullptr));
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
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
        if (i == 2999) writesDone = 1;
        return r;
    };
    const RoleStep returner = [&](int) {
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
