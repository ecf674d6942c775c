/* Tests of the in-memory writer history's keep-last replacement: the
 * virtual-sample records with and without the virtual writer list, the
 * entry a write takes after removing the oldest, and the renewal of the
 * replaced session copy, which leaves every session as a removal and a
 * fresh add would. The invariant checker runs after every operation. */
#include "writer_history/WriterHistoryMemory.h"

#include "WriterHistoryMemoryTestFixture.h"

#include "datastruct/Worker.h"
#include "platform/HeapTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

}  // namespace
