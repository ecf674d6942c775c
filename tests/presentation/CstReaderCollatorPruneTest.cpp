/* The keyed reader queue's expiry pruning, per-instance pruning, dropping
 * for room, and the instance transitions of a lost writer and of received
 * disposes and unregisters. Entries are committed here the way committal
 * leaves them (held, counted, stored, polled and history counts). */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include "support/LogCapture.h"

#include <vector>

namespace {

using jixtest::KeyedTestType;

constexpr uint32_t NEW = PRES_VIEW_STATE_NEW;
constexpr uint32_t NOT_NEW = PRES_VIEW_STATE_NOT_NEW;
constexpr uint32_t ALIVE = PRES_INSTANCE_STATE_ALIVE;
constexpr uint32_t DISPOSED = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr uint32_t NO_WRITERS = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
const JIXNtpTime INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

class CstReaderCollatorPruneTest : public jixtest::CstReaderCollatorFixture {
protected:
    void SetUp() override
    {
        CstReaderCollatorFixture::SetUp();
        property.autopurgeNoWriterSamplesDelay = {100, 0}; /* expiry checks on */
    }
    PRESCstReaderCollatorRegisteredInstanceEntry *instance(int32_t key)
    {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registerKey(key);
        if (r != nullptr && r->viewState == 0) {
            PRESCstReaderCollator_changeInstanceState(queue, r, NEW, ALIVE, nullptr, "test");
        }
        return r;
    }
    /* Commits an entry of n samples with data of key, arrived at arrival
     * with lifespan, from writer (may be NULL). */
    PRESCstReaderCollatorEntry *commit(int32_t key, int n, int32_t arrival,
                                       JIXNtpTime lifespan = INFINITE,
                                       const MIGRtpsGuid *writer = nullptr)
    {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instance(key);
        int32_t reason = 0;
        PRESCstReaderCollatorEntry *e =
            PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 1, 1);
        EXPECT_NE(nullptr, e);
        for (int i = 1; i < n; ++i) PRESCstReaderCollator_addCollatorSample(queue, &reason, e, 1, 0, 1);
        e->keyHash = r->keyedEntry->keyHash;
        e->instance = r;
        if (writer != nullptr) {
            e->writerGuid = *writer;
            e->hasWriterInfo = 1;
        }
        e->arrivalTime = {arrival, 0};
        e->lifespan = lifespan;
        e->expirationTime = PRESCstReaderCollatorTime_add(e->arrivalTime, lifespan);
        EXPECT_EQ(e, PRESCstReaderCollator_addEntryToInstance(queue, &reason, r, e, 0));
        r->entryCount += n;
        r->samplesPerInstanceCount += n;
        r->historyDepthCount += n;
        queue->storedSampleCount += n;
        e->polledPrevious = queue->polledTail;
        (queue->polledTail != nullptr ? queue->polledTail->polledNext : queue->polledHead) = e;
        queue->polledTail = e;
        queue->polledCount += n;
        PRESCstReaderCollator_addEntryToReadConditionCount(queue, e, "test");
        return e;
    }
    PRESCstReaderCollatorRemoteWriterQueue *writer(uint32_t n)
    {
        const MIGRtpsGuid guid = {n, 0, 0, 1};
        int32_t reason = 0;
        return PRESCstReaderCollator_getRemoteWriterQueue(queue, &reason, nullptr, &guid, nullptr,
                                                          nullptr, nullptr, 0, 0, nullptr, nullptr,
                                                          0, 0);
    }
    int samplesOf(int32_t key)
    {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(key);
        return r == nullptr ? -1 : r->entryCount;
    }
    /* Makes the queue anew with historyKind (1 keep-all, 0 keep-last), a
     * depth of 4, maxSamples and disposed samples purged after 5 s.
     * Returns: its remote writer 1. */
    PRESCstReaderCollatorRemoteWriterQueue *purgingQueueWriter(int32_t historyKind,
                                                               int32_t maxSamples)
    {
        destroy();
        property.historyKind = historyKind;
        property.historyDepth = 4;
        property.maxSamples = maxSamples;
        property.autopurgeDisposedSamplesDelay = {5, 0};
        create();
        return writer(1);
    }
    /* The queue's counts equal what it holds. */
    void expectCountsHold() { jixtest::expectHeldCountsHold(queue); }
    /* Offers sample sn of key with kind (0: data) from w at now, its
     * source timestamp stamp (may be NULL); whether data is available, a
     * rejection and its reason out (each may be NULL).
     * Returns: what the collator returned (1: accepted). */
    int offer(PRESCstReaderCollatorRemoteWriterQueue *w, int32_t key, uint32_t sn, int32_t kind,
              JIXNtpTime now, int32_t *available, int32_t *rejected = nullptr,
              int32_t *rejectedReason = nullptr, const JIXNtpTime *stamp = nullptr)
    {
        jixtest::Datagram d = jixtest::dataOf(false, key, sn, kind, stamp);
        const REDASequenceNumber first = {0, sn};
        return PRESCstReaderCollator_newData(queue, available, nullptr, nullptr, rejected,
                                             rejectedReason, nullptr, nullptr, w, &first, &first, 1,
                                             d.get(), nullptr, nullptr, 0, -1, &now, &now, nullptr,
                                             nullptr, nullptr);
    }
    /* Offers from w at 10 s sample 1 of key in a DATA that carries both
     * the sample and STATUS_INFO status (1 disposed, 2 unregistered) in
     * its inline QoS.
     * Returns: what the collator returned (1: accepted). */
    int offerSampleWithStatus(PRESCstReaderCollatorRemoteWriterQueue *w, int32_t key,
                              uint8_t status)
    {
        jixtest::Datagram d = jixtest::dataOf(false, key, 1);
        jixtest::Octets qos(false);
        qos.u16(0x0071).u16(4).u8(0).u8(0).u8(0).u8(status).sentinel();
        d.qos = qos.v;
        d.r = jixtest::receivedOf(
            false,
            PRES_CST_READER_COLLATOR_DATA_FLAG_DATA | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS,
            nullptr, nullptr);
        d.r.sn = {0, 1};
        d.r.virtualSn = {0, 1};
        const REDASequenceNumber first = {0, 1};
        const JIXNtpTime at10 = {10, 0};
        int32_t available = 0;
        return PRESCstReaderCollator_newData(
            queue, &available, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, w, &first,
            &first, 1, d.get(), nullptr, nullptr, 0, -1, &at10, &at10, nullptr, nullptr, nullptr);
    }
    /* Receives sample sn of key with kind (0: data) from w at 10 s, its
     * source timestamp stamp (may be NULL), and expects it accepted.
     * Returns: whether the call reported data available. */
    int deliver(PRESCstReaderCollatorRemoteWriterQueue *w, int32_t key, uint32_t sn, int32_t kind,
                const JIXNtpTime *stamp = nullptr)
    {
        int32_t available = 0;
        EXPECT_EQ(1, offer(w, key, sn, kind, {10, 0}, &available, nullptr, nullptr, stamp)) << sn;
        return available;
    }
};

TEST_F(CstReaderCollatorPruneTest, ExpiryPruning)
{
    struct Row {
        const char *name;
        int force, expiryOn;
        int32_t now, count;
        int expected;
        int left; /* samples left */
    };
    /* Entries: key 1 arrived 10 with lifespan 5 (expires 15, 2 samples);
     * key 2 arrived 10 lifespan 10 (20); key 3 infinite. */
    const Row rows[] = {
        {"expiry checks off, no force", 0, 0, 30, 0, 0, 4},
        {"forced", 1, 0, 30, 0, 1, 1},
        {"nothing expired", 0, 1, 14, 0, 0, 4},
        {"equal is not later: pruned", 0, 1, 15, 0, 1, 2},
        {"stop at count", 0, 1, 30, 1, 1, 2},
        {"count not reached", 0, 1, 16, 3, 0, 2},
    };
    for (const Row &row : rows) {
        PRESCstReaderCollatorProperty_setDefault(&property);
        if (row.expiryOn) property.autopurgeNoWriterSamplesDelay = {100, 0};
        create();
        commit(1, 2, 10, {5, 0});
        commit(2, 1, 10, {10, 0});
        commit(3, 1, 10);
        const JIXNtpTime now = {row.now, 0};
        PRESReadConditionStateMask state = 0xFFFFFFFFu;
        EXPECT_EQ(row.expected, PRESCstReaderCollator_pruneAndUpdate(queue, &now, row.count, 0,
                                                                     nullptr, 0, nullptr, row.force,
                                                                     &state, nullptr))
            << row.name;
        EXPECT_EQ(queue->readConditionState, state) << row.name;
        EXPECT_EQ(row.left, queue->polledCount) << row.name;
        expectCountsHold();
        /* ALIVE instances stay registered without samples. */
        EXPECT_EQ(3, queue->registeredInstanceCount) << row.name;
        destroy();
        EXPECT_EQ(0, KeyedTestType::loanedSamples()) << row.name;
    }
}

TEST_F(CstReaderCollatorPruneTest, RecomputeAfterChanges)
{
    create();
    const MIGRtpsGuid w1 = {1, 0, 0, 1}, w2 = {2, 0, 0, 1};
    commit(1, 1, 10, INFINITE, &w1);
    commit(2, 1, 10, INFINITE, &w2);
    const JIXNtpTime now = {30, 0};
    /* Kind 0: writer 1's lifespan becomes 5 s: its entry expired at 15. */
    const JIXNtpTime five = {5, 0};
    EXPECT_EQ(1, PRESCstReaderCollator_pruneAndUpdate(queue, &now, 0, 1, &w1, 0, &five, 0, nullptr,
                                                      nullptr));
    EXPECT_EQ(0, samplesOf(1));
    EXPECT_EQ(1, samplesOf(2));
    /* Kind 4: key 2 NO_WRITERS since 25 under a 10 s delay: kept until 35. */
    PRESCstReaderCollatorRegisteredInstanceEntry *r2 = registeredOrNull(2);
    PRESCstReaderCollator_changeInstanceState(queue, r2, NEW, NO_WRITERS, nullptr, "test");
    r2->notAliveTime = {25, 0};
    const JIXNtpTime ten = {10, 0};
    EXPECT_EQ(0, PRESCstReaderCollator_pruneAndUpdate(queue, &now, 0, 1, nullptr, 4, &ten, 0,
                                                      nullptr, nullptr));
    EXPECT_EQ(35, queue->polledHead->expirationTime.sec);
    /* Kind 1: alive again, the lifespan (infinite) rules. */
    PRESCstReaderCollator_changeInstanceState(queue, r2, NEW, ALIVE, nullptr, "test");
    PRESCstReaderCollatorKeyHash k = r2->keyedEntry->keyHash;
    MIGRtpsGuid words;
    words.hostId = (uint32_t{k.value[0]} << 24) | (uint32_t{k.value[1]} << 16) |
                   (uint32_t{k.value[2]} << 8) | k.value[3];
    words.appId = (uint32_t{k.value[4]} << 24) | (uint32_t{k.value[5]} << 16) |
                  (uint32_t{k.value[6]} << 8) | k.value[7];
    words.instanceId = (uint32_t{k.value[8]} << 24) | (uint32_t{k.value[9]} << 16) |
                       (uint32_t{k.value[10]} << 8) | k.value[11];
    words.objectId = (uint32_t{k.value[12]} << 24) | (uint32_t{k.value[13]} << 16) |
                     (uint32_t{k.value[14]} << 8) | k.value[15];
    EXPECT_EQ(0, PRESCstReaderCollator_pruneAndUpdate(queue, &now, 0, 1, &words, 1, nullptr, 0,
                                                      nullptr, nullptr));
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, queue->polledHead->expirationTime.sec);
    /* A disposed-samples delay changed to 0 prunes a disposed instance's
     * samples; with no writers and not alive it goes too. */
    PRESCstReaderCollator_changeInstanceState(queue, r2, NOT_NEW, DISPOSED, nullptr, "test");
    r2->notAliveTime = {29, 0};
    const JIXNtpTime delays[3] = {{100, 0}, {0, 0}, INFINITE};
    PRESCstReaderCollator_setReaderDataLifecyclePolicy(queue, delays, &now, nullptr);
    EXPECT_EQ(nullptr, registeredOrNull(2));
    EXPECT_EQ(0, queue->polledCount);
    expectCountsHold();
}

/* A writer's lifespan change keeps the purge delay of an instance that is
 * no longer alive: its samples still go at the end of the delay when the
 * new lifespan ends later (or never), and at once when it ended before. */
TEST_F(CstReaderCollatorPruneTest, LifespanChangeKeepsTheNotAlivePurge)
{
    struct Row {
        const char *name;
        uint32_t state;
        JIXNtpTime lifespan;
        int32_t leftAt25, leftAt40; /* samples left */
    };
    const Row rows[] = {
        {"no writers, longer lifespan", NO_WRITERS, {100, 0}, 1, 0},
        {"no writers, infinite lifespan", NO_WRITERS, INFINITE, 1, 0},
        {"no writers, lifespan already over", NO_WRITERS, {5, 0}, 0, 0},
        {"disposed, longer lifespan", DISPOSED, {100, 0}, 1, 0},
        {"alive, longer lifespan", ALIVE, {100, 0}, 1, 1},
    };
    const MIGRtpsGuid w1 = {1, 0, 0, 1};
    for (const Row &row : rows) {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.autopurgeNoWriterSamplesDelay = {10, 0};
        property.autopurgeDisposedSamplesDelay = {10, 0};
        create();
        commit(1, 1, 10, INFINITE, &w1);
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(1);
        const JIXNtpTime at20 = {20, 0}, at25 = {25, 0}, at40 = {40, 0};
        if (row.state != ALIVE) {
            PRESCstReaderCollator_changeInstanceState(queue, r, NEW, row.state, nullptr, "test");
            r->notAliveTime = at20;
            ASSERT_EQ(1, PRESCstReaderCollator_pruneInstanceAfterStateChange(
                             queue, r, row.state, {10, 0}, &at20, nullptr))
                << row.name;
        }
        PRESCstReaderCollator_pruneAndUpdate(queue, &at25, 0, 1, &w1, 0, &row.lifespan, 0, nullptr,
                                             nullptr);
        EXPECT_EQ(row.leftAt25, queue->polledCount) << row.name;
        PRESCstReaderCollator_pruneAndUpdate(queue, &at40, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                             nullptr);
        EXPECT_EQ(row.leftAt40, queue->polledCount) << row.name;
        expectCountsHold();
        destroy();
    }
}

TEST_F(CstReaderCollatorPruneTest, PruneByInstance)
{
    create();
    commit(1, 1, 10, {5, 0});
    commit(1, 1, 10, {50, 0});
    commit(1, 1, 10, {1, 0});
    commit(2, 1, 10, {1, 0});
    PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(1);
    const JIXNtpTime t = {20, 0};
    EXPECT_EQ(1, PRESCstReaderCollator_pruneByInstance(queue, r, &t, 1, nullptr));
    EXPECT_EQ(2, r->entryCount);
    EXPECT_EQ(0, PRESCstReaderCollator_pruneByInstance(queue, r, &t, 0, nullptr));
    EXPECT_EQ(1, r->entryCount); /* the later one skipped */
    EXPECT_EQ(1, samplesOf(2));  /* another instance untouched */
    /* No removal test: an emptied instance stays even when not alive. */
    PRESCstReaderCollator_changeInstanceState(queue, r, NEW, DISPOSED, nullptr, "test");
    const JIXNtpTime late = {100, 0};
    EXPECT_EQ(0, PRESCstReaderCollator_pruneByInstance(queue, r, &late, 0, nullptr));
    EXPECT_EQ(0, samplesOf(1));
    expectCountsHold();
}

TEST_F(CstReaderCollatorPruneTest, DroppingForRoom)
{
    create();
    PRESCstReaderCollatorEntry *a1 = commit(1, 1, 1);
    commit(2, 1, 2);
    commit(1, 1, 3);
    commit(3, 1, 4);
    PRESCstReaderCollatorRegisteredInstanceEntry *r3 = registeredOrNull(3);
    /* A not-alive sample is never dropped. */
    const JIXNtpTime t = {5, 0};
    PRESCstReaderCollator_changeInstanceState(queue, registeredOrNull(2), NEW, DISPOSED, nullptr, "t");
    PRESCstReaderCollator_addNotAliveSample(queue, registeredOrNull(2), nullptr, &t, &t, nullptr,
                                            nullptr, nullptr, nullptr);
    /* Keep-last: the target's oldest entry goes first. */
    int32_t dropped = 0;
    const PRESCstReaderCollatorKeyHash k1 = a1->keyHash;
    EXPECT_EQ(1, PRESCstReaderCollator_dropCollatorEntries(queue, &dropped, &k1, nullptr, nullptr,
                                                           1, 0));
    EXPECT_EQ(1, dropped);
    EXPECT_EQ(1, samplesOf(1));
    expectCountsHold();
    /* No target: instances with more than one polled sample first (none
     * now), then any instance; key 3's sample is loaned: unlinked, not
     * counted. */
    REDAInlineListNode *n = REDAInlineList_getFirst(&r3->entries);
    auto *loanedEntry = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
    loanedEntry->loanCount = 1;
    loanedEntry->firstSample.loanCount = 1;
    EXPECT_EQ(0, PRESCstReaderCollator_dropCollatorEntries(queue, &dropped, nullptr, nullptr,
                                                           nullptr, 5, 0));
    EXPECT_EQ(2, dropped); /* keys 2 and 1; the not-alive sample stays */
    ASSERT_NE(nullptr, registeredOrNull(2));
    EXPECT_NE(nullptr, registeredOrNull(2)->notAliveEntry);
    EXPECT_EQ(1, queue->polledCount); /* the not-alive sample */
    /* Finish's part for the loaned sample. */
    loanedEntry->loanCount = 0;
    loanedEntry->firstSample.loanCount = 0;
    PRESCstReaderCollator_returnCollatorSample(queue, loanedEntry, &loanedEntry->firstSample);
    --r3->entryCount;
    --r3->samplesPerInstanceCount;
    --queue->storedSampleCount;
    PRESCstReaderCollator_countSamples(queue, -1);
    PRESCstReaderCollator_returnCollatorEntry(queue, loanedEntry);
    expectCountsHold();
}

TEST_F(CstReaderCollatorPruneTest, LosingWriters)
{
    property.ownershipKind = 1;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(1);
    PRESCstReaderCollatorRemoteWriterQueue *b = writer(2);
    PRESCstReaderCollatorRemoteWriterQueue *inactive = writer(3);
    inactive->active = 0;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = instance(1);
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, a));
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, b));
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, inactive));
    r->ownerGuid = a->writerGuid;
    r->ownerStrength = 1;
    const JIXNtpTime t = {40, 0};
    /* An inactive writer changes nothing but the list. */
    EXPECT_EQ(0, PRESCstReaderCollator_removeRemoteWriterInstance(queue, r, inactive, nullptr, &t,
                                                                  &t, nullptr, nullptr));
    EXPECT_EQ(2, r->remoteWriterCount);
    EXPECT_EQ(2, r->aliveRemoteWriterCount);
    /* One of two: counts only; the owner is cleared (no deadline). */
    EXPECT_EQ(0, PRESCstReaderCollator_removeRemoteWriterInstance(queue, r, a, nullptr, &t, &t,
                                                                  nullptr, nullptr));
    EXPECT_EQ(ALIVE, r->instanceState);
    EXPECT_EQ(INT32_MIN, r->ownerStrength);
    EXPECT_EQ(nullptr, r->notAliveEntry);
    /* A writer not in the list: 0. */
    EXPECT_EQ(0, PRESCstReaderCollator_removeRemoteWriterInstance(queue, r, a, nullptr, &t, &t,
                                                                  nullptr, nullptr));
    /* The last: NO_WRITERS with exactly one not-alive sample. */
    EXPECT_EQ(1, PRESCstReaderCollator_removeRemoteWriterInstance(queue, r, b, nullptr, &t, &t,
                                                                  nullptr, nullptr));
    EXPECT_EQ(NO_WRITERS, r->instanceState);
    ASSERT_NE(nullptr, r->notAliveEntry);
    EXPECT_EQ(1, r->entryCount);
    EXPECT_EQ(40, r->notAliveTime.sec);
    expectCountsHold();
}

TEST_F(CstReaderCollatorPruneTest, PropagatedUnregisterOfADisposedInstance)
{
    property.propagateUnregisterOfDisposedInstances = 1;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(1);
    PRESCstReaderCollatorRegisteredInstanceEntry *r = instance(1);
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, a));
    PRESCstReaderCollatorEntry dispose;
    std::memset(&dispose, 0, sizeof dispose);
    dispose.kind = 2;
    const JIXNtpTime t = {10, 0}, later = {12, 0};
    PRESCstReaderCollator_handleDisposeUnregisterActions(queue, &dispose, r, &t, &t, a, nullptr,
                                                         nullptr);
    EXPECT_EQ(DISPOSED, r->instanceState);
    PRESCstReaderCollatorEntry *first = r->notAliveEntry;
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(0, r->disposedGenerationCount);
    EXPECT_EQ(1, PRESCstReaderCollator_removeRemoteWriterInstance(queue, r, a, nullptr, &later,
                                                                  &later, nullptr, nullptr));
    EXPECT_EQ(NO_WRITERS, r->instanceState);
    EXPECT_EQ(1, r->disposedGenerationCount);
    EXPECT_EQ(1, r->entryCount); /* the not-alive sample replaced */
    EXPECT_EQ(10, r->notAliveTime.sec); /* keeps the dispose time */
    expectCountsHold();
}

TEST_F(CstReaderCollatorPruneTest, DisposesAndUnregisters)
{
    struct Row {
        const char *name;
        uint32_t before;
        uint32_t viewBefore;
        int32_t kind;
        int propagateDispose;
        uint32_t after;
        uint32_t viewAfter;
        int notAliveSamples; /* after the call */
        int writersAfter;
        int32_t noWritersGenerations;
    };
    const Row rows[] = {
        {"dispose of an alive instance", ALIVE, NOT_NEW, 2, 0, DISPOSED, NOT_NEW, 1, 1, 0},
        {"dispose and unregister", ALIVE, NEW, 3, 0, DISPOSED, NEW, 1, 0, 0},
        {"dispose of a disposed instance: nothing", DISPOSED, NEW, 2, 0, DISPOSED, NEW, 0, 1, 0},
        {"dispose and unregister of a disposed one: the writer goes", DISPOSED, NEW, 3, 0,
         DISPOSED, NEW, 0, 0, 0},
        {"dispose of a no-writers instance: ignored", NO_WRITERS, NOT_NEW, 2, 0, NO_WRITERS,
         NOT_NEW, 0, 1, 0},
        {"dispose of a no-writers instance, propagated", NO_WRITERS, NOT_NEW, 2, 1, DISPOSED, NEW,
         1, 1, 1},
        {"unregister", ALIVE, NEW, 1, 0, NO_WRITERS, NEW, 1, 0, 0},
    };
    for (const Row &row : rows) {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.propagateDisposeOfUnregisteredInstances = row.propagateDispose;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *a = writer(1);
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instance(1);
        ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, a)) << row.name;
        commit(1, 1, 5);
        PRESCstReaderCollator_changeInstanceState(queue, r, row.viewBefore, row.before, nullptr,
                                                  "test");
        PRESCstReaderCollatorEntry received;
        std::memset(&received, 0, sizeof received);
        received.kind = row.kind;
        received.writerGuid = a->writerGuid;
        received.writerSn = {0, 9};
        received.firstSample.sourceTimestamp = {6, 0};
        received.firstSample.sourceTimestampPresent = 1;
        const JIXNtpTime t = {7, 0};
        PRESReadConditionStateMask state = 0xFFFFFFFFu;
        PRESCstReaderCollator_handleDisposeUnregisterActions(queue, &received, r, &t, &t, a,
                                                             &state, nullptr);
        EXPECT_EQ(queue->readConditionState, state) << row.name;
        EXPECT_EQ(row.after, r->instanceState) << row.name;
        EXPECT_EQ(row.viewAfter, r->viewState) << row.name;
        EXPECT_EQ(row.notAliveSamples, r->notAliveEntry != nullptr ? 1 : 0) << row.name;
        EXPECT_EQ(1 + row.notAliveSamples, r->entryCount) << row.name;
        EXPECT_EQ(row.writersAfter, r->remoteWriterCount) << row.name;
        EXPECT_EQ(row.noWritersGenerations, r->noWritersGenerationCount) << row.name;
        if (row.after == DISPOSED && row.notAliveSamples == 1) {
            EXPECT_EQ(9u, r->notAliveEntry->writerSn.low) << row.name; /* from the template */
            EXPECT_EQ(7, r->notAliveTime.sec) << row.name;
        }
        expectCountsHold();
        destroy();
    }
}

TEST_F(CstReaderCollatorPruneTest, FullQueuePrunesExpiredSamplesBeforeRefusing)
{
    property.maxInstances = 2;
    create();
    commit(1, 1, 10, {5, 0}); /* expires at 15 */
    commit(2, 1, 10);
    PRESCstReaderCollator_changeInstanceState(queue, registeredOrNull(1), NEW, DISPOSED, nullptr, "t");
    /* At 20 the disposed instance's sample has expired: it makes room. */
    EXPECT_NE(nullptr, registerKey(3, {20, 0}));
    EXPECT_EQ(nullptr, registeredOrNull(1));
    EXPECT_EQ(2, queue->registeredInstanceCount);
    /* Both ALIVE now: nothing expires and no ALIVE instance is replaced. */
    PRESCstReaderCollator_changeInstanceState(queue, registeredOrNull(3), NEW, ALIVE, nullptr, "t");
    LogCapture log;
    EXPECT_EQ(nullptr, registerKey(4, {30, 0}));
    EXPECT_TRUE(log.contains("exceeded max total registered instances")) << log.text();
    EXPECT_NE(nullptr, registeredOrNull(2));
    EXPECT_NE(nullptr, registeredOrNull(3));
    expectCountsHold();
}

/* With keyed entries outliving their instances, a key known from an
 * earlier registration finds room as a new key does: the expired samples
 * of a disposed instance go first. */
TEST_F(CstReaderCollatorPruneTest, FullQueuePrunesExpiredSamplesBeforeRegisteringAKnownKey)
{
    for (int32_t key : {3, 4}) {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.autopurgeNoWriterSamplesDelay = {100, 0};
        property.maxInstances = 2;
        property.accessScope = 0;
        property.virtualWriterMode = 1; /* a list: keyed entries outlive instances */
        create();
        /* Key 3 was registered once and is unregistered now. */
        PRESCstReaderCollatorRegisteredInstanceEntry *old = registerKey(3);
        ASSERT_NE(nullptr, old);
        ASSERT_EQ(1, PRESCstReaderCollator_removeInstance(queue, old->keyedEntry, 0));
        commit(1, 1, 10, {5, 0}); /* expires at 15 */
        commit(2, 1, 10);
        PRESCstReaderCollator_changeInstanceState(queue, registeredOrNull(1), NEW, DISPOSED,
                                                  nullptr, "t");
        EXPECT_NE(nullptr, registerKey(key, {20, 0})) << key;
        EXPECT_EQ(nullptr, registeredOrNull(1)) << key;
        EXPECT_EQ(2, queue->registeredInstanceCount) << key;
        expectCountsHold();
        destroy();
    }
}

TEST_F(CstReaderCollatorPruneTest, ZeroDelaysPruneAtOnce)
{
    property.autopurgeDisposedSamplesDelay = {0, 0};
    property.autopurgeNoWriterSamplesDelay = {0, 0};
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(1);
    PRESCstReaderCollatorRemoteWriterQueue *b = writer(2);
    PRESCstReaderCollatorRegisteredInstanceEntry *r1 = instance(1);
    PRESCstReaderCollatorRegisteredInstanceEntry *r2 = instance(2);
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r1, a));
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r2, b));
    commit(1, 2, 5);
    commit(2, 1, 5);
    commit(3, 1, 5);
    /* A dispose with a zero delay: the instance keeps its writer, loses
     * its samples (the not-alive one too). */
    PRESCstReaderCollatorEntry dispose;
    std::memset(&dispose, 0, sizeof dispose);
    dispose.kind = 2;
    const JIXNtpTime t = {8, 0};
    PRESCstReaderCollator_handleDisposeUnregisterActions(queue, &dispose, r1, &t, &t, a, nullptr,
                                                         nullptr);
    ASSERT_EQ(r1, registeredOrNull(1));
    EXPECT_EQ(DISPOSED, r1->instanceState);
    EXPECT_EQ(0, r1->entryCount);
    /* The last writer of instance 2 goes with a zero no-writers delay: the
     * instance is emptied and unregistered; instance 3 is untouched. */
    PRESReadConditionStateMask state = 0;
    EXPECT_EQ(1, PRESCstReaderCollator_returnRemoteWriterQueue(queue, b, &state, nullptr, &t, &t, 1));
    EXPECT_EQ(nullptr, registeredOrNull(2));
    EXPECT_EQ(1, samplesOf(3));
    expectCountsHold();
}

/* A received dispose and unregister from an instance's last writer, the
 * unregister propagated, from a best-effort and a reliable writer: the
 * instance ends NOT_ALIVE_NO_WRITERS with one not-alive sample that keeps
 * the dispose's source timestamp and the new disposed generation, and the
 * committed entry leaves the reliable writer's parked list. */
TEST_F(CstReaderCollatorPruneTest, DisposeAndUnregisterFromTheLastWriterPropagated)
{
    for (int32_t reliability : {1, 2}) {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = reliability;
        property.propagateUnregisterOfDisposedInstances = 1;
        create();
        const MIGRtpsGuid guid = {7, 0, 0, 1};
        PRESCstReaderCollatorRemoteWriterQueue *a =
            jixtest::remoteWriterOf(queue, guid, reliability);
        ASSERT_NE(nullptr, a);
        const JIXNtpTime stamp = {6, 0};
        for (uint32_t sn = 1; sn <= 2; ++sn) {
            EXPECT_EQ(1, deliver(a, 1, sn, sn == 1 ? 0 : 3, &stamp)) << reliability;
        }
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(1);
        ASSERT_NE(nullptr, r) << reliability;
        EXPECT_EQ(NO_WRITERS, r->instanceState) << reliability;
        EXPECT_EQ(1, r->disposedGenerationCount) << reliability;
        EXPECT_EQ(0, r->remoteWriterCount) << reliability;
        ASSERT_NE(nullptr, r->notAliveEntry) << reliability;
        EXPECT_EQ(1, r->notAliveEntry->firstSample.sourceTimestampPresent) << reliability;
        EXPECT_EQ(6, r->notAliveEntry->firstSample.sourceTimestamp.sec) << reliability;
        EXPECT_EQ(1, r->notAliveEntry->disposedGenerationCount) << reliability;
        EXPECT_EQ(0, a->pendingSampleCount) << reliability;
        EXPECT_EQ(nullptr, REDASkiplist_getFirstNode(&a->pendingEntries)) << reliability;
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* A received dispose, or dispose and unregister, whose committal leaves
 * the instance's samples under a zero purge delay: the committed entry
 * goes with the others once its committal ends (with a reliable writer,
 * after it left the parked list), and the instance stays while its writer
 * does. */
TEST_F(CstReaderCollatorPruneTest, ZeroDelayPurgeOfTheEntryBeingCommitted)
{
    struct Row {
        const char *name;
        int32_t reliability;
        int32_t kind;
        JIXNtpTime disposedDelay;
        JIXNtpTime noWritersDelay;
        int propagateUnregister;
        bool instanceStays;
    };
    const Row rows[] = {
        {"dispose, best effort", 1, 2, {0, 0}, {100, 0}, 0, true},
        {"dispose, reliable", 2, 2, {0, 0}, {100, 0}, 0, true},
        {"dispose and unregister, propagated, best effort", 1, 3, INFINITE, {0, 0}, 1, false},
        {"dispose and unregister, propagated, reliable", 2, 3, INFINITE, {0, 0}, 1, false},
    };
    for (const Row &row : rows) {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = row.reliability;
        property.autopurgeDisposedSamplesDelay = row.disposedDelay;
        property.autopurgeNoWriterSamplesDelay = row.noWritersDelay;
        property.propagateUnregisterOfDisposedInstances = row.propagateUnregister;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *a =
            jixtest::remoteWriterOf(queue, {9, 0, 0, 1}, row.reliability);
        ASSERT_NE(nullptr, a) << row.name;
        EXPECT_EQ(1, deliver(a, 9, 1, 0)) << row.name;
        deliver(a, 9, 2, row.kind);
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(9);
        EXPECT_EQ(row.instanceStays, r != nullptr) << row.name;
        if (r != nullptr) {
            EXPECT_EQ(DISPOSED, r->instanceState) << row.name;
            EXPECT_EQ(0, r->entryCount) << row.name;
            EXPECT_EQ(nullptr, r->notAliveEntry) << row.name;
        }
        EXPECT_EQ(0, queue->storedSampleCount) << row.name;
        EXPECT_EQ(0, a->pendingSampleCount) << row.name;
        EXPECT_EQ(nullptr, REDASkiplist_getFirstNode(&a->pendingEntries)) << row.name;
        expectCountsHold();
        destroy();
    }
}

}  // namespace

/* A queue at max_samples whose only expired entry is a not-alive sample (its instance's data
 * taken, the dispose's purge delay over): pruning it frees no counted sample, so a new DATA
 * finds no room that way. Under keep-all it is refused; under keep-last an older sample makes
 * room. Either way the queue never holds more counted samples than max_samples. */
TEST_F(CstReaderCollatorPruneTest, AnExpiredNotAliveSampleMakesNoRoomForData)
{
    struct Case {
        const char *name;
        int32_t historyKind; /* 1 keep-all, 0 keep-last */
        int accepted;
    };
    const Case cases[] = {{"keep-all", 1, 0}, {"keep-last", 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorRemoteWriterQueue *w = purgingQueueWriter(c.historyKind, 2);
        ASSERT_NE(nullptr, w);
        deliver(w, 1, 1, 0);
        ASSERT_EQ(1, jixtest::takeInstanceSamples(queue, registeredOrNull(1)->keyedEntry->keyHash));
        deliver(w, 1, 2, 2); /* disposed at 10: its not-alive sample expires at 15 */
        ASSERT_EQ(DISPOSED, registeredOrNull(1)->instanceState);
        ASSERT_NE(nullptr, registeredOrNull(1)->notAliveEntry);
        deliver(w, 2, 3, 0);
        deliver(w, 3, 4, 0);
        ASSERT_EQ(2, queue->countedSampleCount);
        /* a new DATA at 20 */
        int32_t available = 0, rejected = 0, rejectedReason = 0;
        EXPECT_EQ(c.accepted, offer(w, 4, 5, 0, {20, 0}, &available, &rejected, &rejectedReason));
        EXPECT_EQ(c.accepted, samplesOf(4) == 1 ? 1 : 0);
        EXPECT_EQ(c.accepted ? 0 : 1, rejected);
        if (!c.accepted) {
            EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, rejectedReason);
        }
        EXPECT_LE(queue->countedSampleCount, 2);
        expectCountsHold();
    }
}

/* A queue at max_samples whose expired entries are, oldest first, a not-alive sample and then
 * a sample with data (both of disposed instances past their purge delay): the prune for room
 * goes on past the not-alive sample, which frees nothing counted, and gives back the expired
 * data, so the new DATA is stored under either history and the live samples stay. */
TEST_F(CstReaderCollatorPruneTest, AnExpiredNotAliveSampleDoesNotEndThePruneForRoom)
{
    for (int32_t historyKind : {1, 0}) { /* keep-all, keep-last */
        SCOPED_TRACE(historyKind);
        PRESCstReaderCollatorRemoteWriterQueue *w = purgingQueueWriter(historyKind, 3);
        ASSERT_NE(nullptr, w);
        deliver(w, 3, 1, 0); /* live, the oldest */
        deliver(w, 1, 2, 0);
        ASSERT_EQ(1, jixtest::takeInstanceSamples(queue, registeredOrNull(1)->keyedEntry->keyHash));
        deliver(w, 1, 3, 2); /* key 1's not-alive sample expires at 15 */
        deliver(w, 2, 4, 0);
        deliver(w, 2, 5, 2); /* key 2's data and not-alive sample expire at 15 */
        deliver(w, 5, 6, 0); /* live */
        ASSERT_EQ(3, queue->countedSampleCount);
        int32_t available = 0, rejected = 0, rejectedReason = 0;
        EXPECT_EQ(1, offer(w, 4, 7, 0, {20, 0}, &available, &rejected, &rejectedReason));
        EXPECT_EQ(0, rejected);
        for (int32_t key : {3, 4, 5}) EXPECT_EQ(1, samplesOf(key)) << key;
        EXPECT_EQ(3, queue->countedSampleCount);
        expectCountsHold();
    }
}

namespace {

/* A DATA that carries the sample and disposes and unregisters its
 * instance, from the instance's only writer, with unregisters of disposed
 * instances propagated: the instance ends NOT_ALIVE_NO_WRITERS, so its
 * samples go under the no-writers delay, not the disposed one (which
 * kept them for the other delay, or for ever when that is infinite,
 * with the writerless instance). A dispose with data alone keeps the
 * disposed delay. */
TEST_F(CstReaderCollatorPruneTest, ADisposeAndUnregisterWithDataPurgesUnderTheNoWritersDelay)
{
    struct Row {
        const char *name;
        int32_t kind;
        JIXNtpTime noWritersDelay, disposedDelay;
        uint32_t state;
        int32_t purgedAt; /* the first whole second the samples are gone at */
        bool instanceStays;
    };
    const Row rows[] = {
        {"dispose and unregister, disposed delay infinite",
         3,
         {1, 0},
         INFINITE,
         NO_WRITERS,
         11,
         false},
        {"dispose and unregister, no-writers delay infinite",
         3,
         INFINITE,
         {1, 0},
         NO_WRITERS,
         -1,
         true},
        {"dispose and unregister, both finite", 3, {3, 0}, {1, 0}, NO_WRITERS, 13, false},
        {"dispose", 2, {3, 0}, {1, 0}, DISPOSED, 11, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 1;
        property.propagateUnregisterOfDisposedInstances = 1;
        property.autopurgeNoWriterSamplesDelay = row.noWritersDelay;
        property.autopurgeDisposedSamplesDelay = row.disposedDelay;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *a = jixtest::remoteWriterOf(queue, {9, 0, 0, 1}, 1);
        ASSERT_NE(nullptr, a);
        /* sample 1 of key 9, with the status of kind: disposed, unregistered */
        const uint8_t status =
            static_cast<uint8_t>(((row.kind & 2) ? 1 : 0) | ((row.kind & 1) ? 2 : 0));
        ASSERT_EQ(1, offerSampleWithStatus(a, 9, status));
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(9);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(row.state, r->instanceState);
        EXPECT_EQ(2, r->entryCount); /* the sample and the not-alive sample */
        for (int32_t sec = 10; sec <= 14; ++sec) {
            const JIXNtpTime now = {sec, 0};
            PRESCstReaderCollator_pruneAndUpdate(queue, &now, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                                 nullptr);
            const bool purged = row.purgedAt >= 0 && sec >= row.purgedAt;
            r = registeredOrNull(9);
            EXPECT_EQ(purged ? 0 : 2, r == nullptr ? 0 : r->entryCount) << sec;
            if (purged) {
                EXPECT_EQ(row.instanceStays, r != nullptr) << sec;
            }
        }
        expectCountsHold();
        destroy();
    }
}

}  // namespace
namespace {

/* A writer matched with a finite lifespan (no lifespan in its DATA):
 * each sample expires at its arrival plus that lifespan, and keeps that
 * bound when its instance changes state (a dispose, an unregister, a
 * sample bringing it back), whose recompute used to start from the
 * entry's own lifespan, left infinite, and so kept the sample for ever or
 * until the purge delay. */
TEST_F(CstReaderCollatorPruneTest, TheWritersLifespanOutlivesTheInstancesStateChanges)
{
    struct Row {
        const char *name;
        std::vector<int32_t> kinds; /* after sample 1 (kind 0) of key 1 */
        uint32_t state;
        int samples; /* with data, until the lifespan ends */
    };
    const Row rows[] = {
        {"disposed, the disposed delay infinite", {2}, DISPOSED, 1},
        {"unregistered, the no-writers delay 100 s", {1}, NO_WRITERS, 1},
        {"disposed, then a sample brings it back", {2, 0}, ALIVE, 2},
        {"unregistered, then a sample brings it back", {1, 0}, ALIVE, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 1;
        property.historyKind = 1;
        property.autopurgeNoWriterSamplesDelay = {100, 0};
        create();
        const MIGRtpsGuid guid = {9, 0, 0, 1};
        const JIXNtpTime lifespan = {5, 0};
        const PRESReaderQueueRemoteWriterReliability reliability = {1, {1, 0}};
        int32_t reason = 0;
        PRESCstReaderCollatorRemoteWriterQueue *a = PRESCstReaderCollator_getRemoteWriterQueue(
            queue, &reason, nullptr, &guid, nullptr, nullptr, &lifespan, 0, 0, nullptr,
            &reliability, 0, 0);
        ASSERT_NE(nullptr, a);
        uint32_t sn = 1;
        deliver(a, 1, sn, 0); /* at 10 s: expires at 15 s */
        for (int32_t kind : row.kinds) deliver(a, 1, ++sn, kind);
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(1);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(row.state, r->instanceState);
        auto withData = [&] {
            int n = 0;
            PRESCstReaderCollatorRegisteredInstanceEntry *now = registeredOrNull(1);
            if (now == nullptr) return 0;
            for (REDAInlineListNode *e = REDAInlineList_getFirst(&now->entries); e != nullptr;
                 e = REDAInlineListNode_getNext(e)) {
                if (reinterpret_cast<PRESCstReaderCollatorEntry *>(e)->hasData) ++n;
            }
            return n;
        };
        EXPECT_EQ(row.samples, withData());
        for (int32_t sec : {14, 15}) {
            const JIXNtpTime now = {sec, 0};
            PRESCstReaderCollator_pruneAndUpdate(queue, &now, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                                 nullptr);
            EXPECT_EQ(sec < 15 ? row.samples : 0, withData()) << sec;
        }
        expectCountsHold();
        destroy();
    }
}

}  // namespace
namespace {

/* A dispose of a key the reader holds no instance of (a late joiner's,
 * or one its instance was purged for) is dropped, and the instance made
 * for it goes again with the writer's record on it: it used to stay,
 * with no state and no sample, holding a max_instances slot (the next
 * key's sample was refused) and known to lookup_instance. The writer's
 * next sample of that key makes the instance anew. */
TEST_F(CstReaderCollatorPruneTest, ADroppedDisposeOfAnUnknownKeyLeavesNoInstance)
{
    for (int32_t reliability : {1, 2}) {
        SCOPED_TRACE(reliability);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = reliability;
        property.maxInstances = 1;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *a =
            jixtest::remoteWriterOf(queue, {9, 0, 0, 1}, reliability);
        ASSERT_NE(nullptr, a);
        deliver(a, 1, 1, 2); /* a dispose of key 1, never seen */
        EXPECT_EQ(nullptr, registeredOrNull(1));
        EXPECT_EQ(0, queue->registeredInstanceCount);
        jixtest::KeyedTestSample k = {};
        k.key = 1;
        PRESInstanceHandle h = {};
        PRESCstReaderCollator_lookupInstance(queue, &k, &h);
        EXPECT_EQ(0, h.isValid);
        int32_t available = 0, rejected = 0, reason = 0;
        EXPECT_EQ(1, offer(a, 2, 2, 0, {10, 0}, &available, &rejected, &reason));
        EXPECT_EQ(0, rejected) << reason;
        ASSERT_NE(nullptr, registeredOrNull(2));
        /* key 2 unregistered, its sample and not-alive sample taken: gone */
        const PRESCstReaderCollatorKeyHash two = registeredOrNull(2)->keyedEntry->keyHash;
        deliver(a, 2, 3, 1);
        ASSERT_EQ(2, jixtest::takeInstanceSamples(queue, two));
        ASSERT_EQ(nullptr, registeredOrNull(2));
        deliver(a, 1, 4, 0);
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(1);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(NEW, r->viewState);
        EXPECT_EQ(ALIVE, r->instanceState);
        EXPECT_EQ(0, r->disposedGenerationCount);
        EXPECT_EQ(1, r->remoteWriterCount);
        EXPECT_EQ(1, r->aliveRemoteWriterCount);
        expectCountsHold();
        destroy();
    }
}

}  // namespace

namespace {

/* A content filter that passes even keys. */
int passEvenKeys(int32_t, void *, void *, const void *sample, const void *)
{
    return static_cast<const jixtest::KeyedTestSample *>(sample)->key % 2 == 0;
}

/* A DATA with a sample of a key the reader never held and a dispose (and
 * unregister), its sample failing the reader's content filter, with
 * disposes of unregistered instances propagated: the dispose still acts
 * and the new instance shows NEW, NOT_ALIVE_DISPOSED, as a dispose
 * without data would leave it. It used to move an instance whose states
 * were never set, logging an illegal state change and lending its
 * not-alive sample with view state 0. */
TEST_F(CstReaderCollatorPruneTest, AFilteredSampleDisposingANewInstanceLeavesItNewAndDisposed)
{
    for (int32_t kind : {2, 3}) {
        SCOPED_TRACE(kind);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 1;
        property.propagateDisposeOfUnregisteredInstances = 1;
        create();
        static PRESContentFilterPolicy policy;
        std::memset(&policy, 0, sizeof policy);
        policy.doFilter = 1;
        policy.evaluate = passEvenKeys;
        PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
        PRESCstReaderCollatorRemoteWriterQueue *a = jixtest::remoteWriterOf(queue, {9, 0, 0, 1}, 1);
        ASSERT_NE(nullptr, a);
        /* sample 1 of key 1 (filtered), disposed (and unregistered) */
        const uint8_t status = static_cast<uint8_t>(1 | ((kind & 1) ? 2 : 0));
        LogCapture log;
        ASSERT_EQ(1, offerSampleWithStatus(a, 1, status));
        EXPECT_EQ(std::string::npos, log.text().find("Illegal state change")) << log.text();
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(1);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(NEW, r->viewState);
        EXPECT_EQ(DISPOSED, r->instanceState);
        EXPECT_EQ(kind == 3 ? 0 : 1, r->remoteWriterCount);
        /* what a read lends of it: its not-alive sample alone */
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        ASSERT_EQ(1, PRESCstReaderCollator_getSampleArrays(queue, &infos, &data));
        PRESInstanceHandle h = {};
        std::memcpy(h.keyHash, r->keyedEntry->keyHash.value, 16);
        h.length = 16;
        h.isValid = 1;
        int32_t count = 0, fail = 0, instanceFail = 0;
        ASSERT_EQ(1, PRESCstReaderCollator_readInstance(queue, &fail, &instanceFail, &data, &count,
                                                        &infos, &count, -1, &h, -1, -1, -1, -1,
                                                        nullptr, nullptr, nullptr));
        ASSERT_EQ(1, count);
        EXPECT_EQ(0, infos[0]->validData);
        EXPECT_EQ(static_cast<int32_t>(NEW), infos[0]->viewState);
        EXPECT_EQ(static_cast<int32_t>(DISPOSED), infos[0]->instanceState);
        PRESCstReaderCollator_finish(queue, data, count, infos, count, nullptr, nullptr, nullptr);
        PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
        expectCountsHold();
        destroy();
    }
}

}  // namespace
