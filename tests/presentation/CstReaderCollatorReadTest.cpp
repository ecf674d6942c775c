/* The keyed reader queue's read, take and loans: masks and view states,
 * handles and the next-instance walk over hash buckets, not-alive samples,
 * info budgets, ranks over appended reads, finish with expiry and instance
 * removal, and the walk orders. Entries are committed here the way
 * committal leaves them (held, counted, stored, polled, history, cursors
 * and read-condition counts); every test recounts the queue after its
 * loans come back. */
#include "CstReaderCollatorTestSupport.h"
#include "TypePluginTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;

constexpr uint32_t NEW = PRES_VIEW_STATE_NEW;
constexpr uint32_t NOT_NEW = PRES_VIEW_STATE_NOT_NEW;
constexpr uint32_t ALIVE = PRES_INSTANCE_STATE_ALIVE;
constexpr uint32_t NO_WRITERS = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
constexpr int32_t READ = PRES_SAMPLE_STATE_READ;
constexpr int32_t NOT_READ = PRES_SAMPLE_STATE_NOT_READ;

JIXNtpTime g_now = {100, 0};
int manualTime(JIXClock *, JIXNtpTime *now)
{
    *now = g_now;
    return 1;
}

/* One read's arrays, given back to the queue by finish. */
struct Loan {
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0;
    int32_t fail = 0;
    int32_t instanceFail = 0;

    int32_t keyOf(int32_t i) const { return static_cast<KeyedTestSample *>(data[i])->key; }
};

class CstReaderCollatorReadTest : public jixtest::CstReaderCollatorFixture {
protected:
    void SetUp() override
    {
        CstReaderCollatorFixture::SetUp();
        clock.getTime = manualTime;
        g_now = {100, 0};
    }
    /* Makes the queue with its walk settings. */
    void createOrdered(int32_t orderedAccess, int32_t accessScope, int32_t byKeyHash)
    {
        property.orderedAccess = orderedAccess;
        property.accessScope = accessScope;
        property.instanceOrderByKeyHash = byKeyHash;
        create();
    }
    void createWithClock()
    {
        create();
        queue->participantClock = &clock;
    }
    PRESCstReaderCollatorRegisteredInstanceEntry *instance(int32_t key)
    {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registerKey(key);
        if (r != nullptr && r->viewState == 0) {
            /* Registered just now, without entries: no count moves. */
            r->viewState = NEW;
            r->instanceState = ALIVE;
        }
        return r;
    }
    /* Commits an entry of n samples of key with data (texts "key.i"). */
    PRESCstReaderCollatorEntry *commit(int32_t key, int n = 1,
                                       JIXNtpTime expiration = {JIX_NTP_TIME_SEC_INFINITE,
                                                                JIX_NTP_TIME_FRAC_INFINITE})
    {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instance(key);
        int32_t reason = 0;
        PRESCstReaderCollatorEntry *e =
            PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 1, 1);
        EXPECT_NE(nullptr, e);
        for (int i = 1; i < n; ++i) {
            PRESCstReaderCollator_addCollatorSample(queue, &reason, e, 1, 0, 1);
        }
        int i = 0;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&e->samples); node != nullptr;
             node = REDAInlineListNode_getNext(node), ++i) {
            auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(node);
            auto *data = static_cast<KeyedTestSample *>(s->userData);
            *data = jixtest::keyedTestSample(key);
            std::snprintf(data->text, sizeof data->text, "%d.%d", key, i);
        }
        e->keyHash = r->keyedEntry->keyHash;
        e->instance = r;
        e->expirationTime = expiration;
        e->disposedGenerationCount = r->disposedGenerationCount;
        e->noWritersGenerationCount = r->noWritersGenerationCount;
        EXPECT_EQ(e, PRESCstReaderCollator_addEntryToInstance(queue, &reason, r, e, 0));
        r->entryCount += n;
        r->samplesPerInstanceCount += n;
        r->historyDepthCount += n;
        queue->storedSampleCount += n;
        e->polledPrevious = queue->polledTail;
        (queue->polledTail != nullptr ? queue->polledTail->polledNext : queue->polledHead) = e;
        queue->polledTail = e;
        queue->polledCount += n;
        e->receptionSequence = queue->instanceSequence;
        REDASequenceNumber_plusplus(&queue->instanceSequence);
        if (queue->firstUnreadEntry == nullptr) queue->firstUnreadEntry = e;
        if (r->firstReadableEntry == nullptr) r->firstReadableEntry = e;
        PRESCstReaderCollator_addEntryToReadConditionCount(queue, e, "test");
        return e;
    }
    PRESInstanceHandle handleOf(int32_t key)
    {
        PRESInstanceHandle h;
        PRESCstReaderCollator_getInstanceHandle(queue, &h, instance(key));
        return h;
    }
    int readOrTake(Loan &l, int take, int32_t max = -1, int32_t sampleMask = -1,
                   int32_t viewMask = -1, int32_t instanceMask = -1,
                   const PRESInstanceHandle *handle = nullptr)
    {
        return PRESCstReaderCollator_readOrTake(queue, &l.fail, &l.instanceFail, &l.data, &l.count,
                                                &l.infos, &l.count, max, handle, sampleMask,
                                                viewMask, instanceMask, -1, nullptr, &rcs,
                                                nullptr, nullptr, 0, take, nullptr);
    }
    void finish(Loan &l)
    {
        PRESCstReaderCollator_finish(queue, l.data, l.count, l.infos, l.count, &rcs, nullptr,
                                     nullptr);
        PRESCstReaderCollator_returnSampleArrays(queue, &l.infos, &l.data);
        l.count = 0;
    }
    /* Reads the first n samples (n of them found) and gives them back, the
     * counts holding after. */
    void readAndGiveBack(Loan &l, int32_t n)
    {
        ASSERT_EQ(1, readOrTake(l, 0, n));
        ASSERT_EQ(n, l.count);
        finish(l);
        expectCountsHold();
    }
    /* Every count the queue keeps equals a recount of what it holds. */
    void expectCountsHold()
    {
        jixtest::expectHeldCountsHold(queue);
        int32_t rc[24] = {0};
        for (auto *r = queue->registeredInstancesHead; r != nullptr; r = r->next) {
            int32_t readEntries = 0, notReadEntries = 0;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                auto *e = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
                int32_t read = 0;
                for (REDAInlineListNode *m = REDAInlineList_getFirst(&e->samples); m != nullptr;
                     m = REDAInlineListNode_getNext(m)) {
                    read += reinterpret_cast<PRESCstReaderCollatorSample *>(m)->state == READ;
                }
                EXPECT_EQ(read, e->readSampleCount);
                readEntries += read > 0;
                notReadEntries += read < e->sampleCount;
            }
            EXPECT_EQ(readEntries, r->readEntryCount);
            EXPECT_EQ(notReadEntries, r->notReadEntryCount);
            EXPECT_EQ(0, r->collectionSampleCount);
            if (readEntries > 0) {
                ++rc[PRESCstReaderCollator_stateCombination(queue, READ, r->viewState,
                                                            r->instanceState)];
            }
            if (notReadEntries > 0) {
                ++rc[PRESCstReaderCollator_stateCombination(queue, NOT_READ, r->viewState,
                                                            r->instanceState)];
            }
        }
        PRESReadConditionStateMask state = 0;
        for (int c = 0; c < 24; ++c) {
            EXPECT_EQ(rc[c], queue->readConditionCounts[c]) << "combination " << c;
            if (rc[c] > 0) state |= 1u << c;
        }
        EXPECT_EQ(state, queue->readConditionState);
        EXPECT_EQ(0, queue->loanCount);
    }

    JIXClock clock{};
    PRESReadConditionStateMask rcs = 0;
};

TEST_F(CstReaderCollatorReadTest, ViewStateMaskAndNotNewAfterARead)
{
    create();
    commit(1);
    commit(1);
    Loan l;
    /* NOT_NEW only: the NEW instance gives nothing and no array is kept. */
    ASSERT_EQ(1, readOrTake(l, 0, -1, -1, NOT_NEW));
    EXPECT_EQ(0, l.count);
    EXPECT_EQ(nullptr, l.data);
    ASSERT_EQ(1, readOrTake(l, 0));
    ASSERT_EQ(2, l.count);
    EXPECT_EQ(PRES_RETCODE_OK, l.fail);
    EXPECT_EQ(NOT_READ, l.infos[0]->sampleState);
    EXPECT_EQ(static_cast<int32_t>(NEW), l.infos[0]->viewState);
    EXPECT_EQ(1, l.infos[0]->sampleRank);
    EXPECT_EQ(0, l.infos[1]->sampleRank);
    EXPECT_EQ(1, l.infos[0]->validData);
    EXPECT_EQ(PRES_INSTANCE_HANDLE_VALID, l.infos[0]->instanceHandle.isValid);
    EXPECT_EQ(NOT_NEW, registeredOrNull(1)->viewState);
    EXPECT_EQ(queue->property.topicQueryGuid.objectId, l.infos[0]->topicQueryGuid.objectId);
    finish(l);
    expectCountsHold();
    /* Now READ and NOT_NEW: a NOT_READ read finds nothing, a READ one both. */
    ASSERT_EQ(1, readOrTake(l, 0, -1, NOT_READ));
    EXPECT_EQ(0, l.count);
    ASSERT_EQ(1, readOrTake(l, 0, -1, READ, NOT_NEW));
    EXPECT_EQ(2, l.count);
    EXPECT_EQ(READ, l.infos[0]->sampleState);
    finish(l);
    expectCountsHold();
}

TEST_F(CstReaderCollatorReadTest, HandlesKnownUnknownAndEmpty)
{
    create();
    commit(1);
    commit(2, 2);
    instance(3); /* registered, no samples */
    Loan l;
    PRESInstanceHandle unknown = {{9, 9, 9}, 16, PRES_INSTANCE_HANDLE_VALID};
    {
        LogCapture capture;
        EXPECT_EQ(0, readOrTake(l, 0, -1, -1, -1, -1, &unknown));
        EXPECT_EQ(PRES_RETCODE_BAD_PARAMETER, l.instanceFail);
        EXPECT_TRUE(capture.contains("no such instance"));
    }
    const PRESInstanceHandle empty = handleOf(3);
    EXPECT_EQ(1, readOrTake(l, 0, -1, -1, -1, -1, &empty));
    EXPECT_EQ(0, l.count);
    const PRESInstanceHandle two = handleOf(2);
    ASSERT_EQ(1, readOrTake(l, 1, -1, -1, -1, -1, &two));
    ASSERT_EQ(2, l.count);
    EXPECT_EQ(2, l.keyOf(0));
    EXPECT_EQ(2, l.keyOf(1));
    EXPECT_EQ(0, std::memcmp(two.keyHash, l.infos[0]->instanceHandle.value, 16));
    EXPECT_EQ(1, queue->polledCount);
    finish(l);
    expectCountsHold();
    EXPECT_EQ(1, queue->storedSampleCount);
    EXPECT_NE(nullptr, registeredOrNull(2)); /* ALIVE: it stays */
}

TEST_F(CstReaderCollatorReadTest, NextInstanceWalksEveryBucketInOrder)
{
    property.instanceHashBuckets = 1024;
    create();
    const int keys = 60;
    for (int k = 0; k < keys; ++k) commit(k);
    /* The keyed list's order: bucket by bucket, key hashes ascending. */
    std::vector<std::pair<int, std::string>> expected;
    for (int k = 0; k < keys; ++k) {
        const PRESInstanceHandle h = handleOf(k);
        PRESCstReaderCollatorKeyedEntry search{};
        std::memcpy(search.keyHash.value, h.keyHash, 16);
        search.keyHash.length = 16;
        expected.emplace_back(PRESCstReaderCollatorKeyedEntry_hash(&search, 1024),
                              std::string(reinterpret_cast<const char *>(h.keyHash), 16));
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> visited;
    PRESInstanceHandle previous = {{0}, 16, PRES_INSTANCE_HANDLE_NIL_VALIDITY};
    for (int i = 0; i <= keys; ++i) {
        Loan l;
        int32_t fail = 0;
        ASSERT_EQ(1, PRESCstReaderCollator_readNextInstance(queue, &fail, &l.data, &l.count,
                                                            &l.infos, &l.count, -1, &previous, -1,
                                                            -1, -1, -1, &rcs, nullptr, nullptr));
        if (l.count == 0) break;
        ASSERT_EQ(1, l.count);
        visited.emplace_back(reinterpret_cast<const char *>(l.infos[0]->instanceHandle.value), 16);
        std::memcpy(previous.keyHash, l.infos[0]->instanceHandle.value, 16);
        previous.isValid = l.infos[0]->instanceHandle.isValid;
        PRESInstanceHandle next;
        EXPECT_EQ(i + 1 < keys ? PRES_INSTANCE_HANDLE_VALID : 0,
                  PRESCstReaderCollator_getNextInstanceHandle(queue, &next, &previous));
        finish(l);
    }
    ASSERT_EQ(expected.size(), visited.size());
    for (size_t i = 0; i < visited.size(); ++i) EXPECT_EQ(expected[i].second, visited[i]) << i;
    /* Every instance is READ now: a NOT_READ walk from the start skips
     * them all and stops with nothing. */
    Loan l;
    previous = {{0}, 16, PRES_INSTANCE_HANDLE_NIL_VALIDITY};
    ASSERT_EQ(1, PRESCstReaderCollator_takeNextInstance(queue, nullptr, &l.data, &l.count, &l.infos,
                                                        &l.count, -1, &previous, NOT_READ, -1, -1,
                                                        -1, &rcs, nullptr, nullptr));
    EXPECT_EQ(0, l.count);
    /* getNextInstanceHandle ignores states: the first instance is found. */
    PRESInstanceHandle first;
    EXPECT_EQ(PRES_INSTANCE_HANDLE_VALID,
              PRESCstReaderCollator_getNextInstanceHandle(queue, &first, &previous));
    EXPECT_EQ(0, std::memcmp(first.keyHash, expected[0].second.data(), 16));
    expectCountsHold();
}

TEST_F(CstReaderCollatorReadTest, NotAliveSampleTakenOrRead)
{
    for (int take = 0; take <= 1; ++take) {
        SCOPED_TRACE(take ? "take" : "read");
        create();
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instance(1);
        const JIXNtpTime t = {5, 0};
        PRESCstReaderCollator_changeInstanceState(queue, r, NEW, NO_WRITERS, nullptr, "test");
        PRESCstReaderCollator_addNotAliveSample(queue, r, nullptr, &t, &t, nullptr, nullptr,
                                                nullptr, nullptr);
        ASSERT_NE(nullptr, r->notAliveEntry);
        commit(2);
        Loan l;
        const PRESInstanceHandle h = handleOf(1);
        ASSERT_EQ(1, readOrTake(l, take, -1, -1, -1, NO_WRITERS, &h));
        ASSERT_EQ(1, l.count);
        EXPECT_EQ(0, l.infos[0]->validData);
        EXPECT_EQ(queue->scratchSample, l.data[0]);
        EXPECT_EQ(0, l.infos[0]->publicationHandle.isValid);
        EXPECT_EQ(static_cast<int32_t>(NO_WRITERS), l.infos[0]->instanceState);
        finish(l);
        if (take) {
            /* Not ALIVE, no writers, nothing held: gone at finish. */
            EXPECT_EQ(nullptr, registeredOrNull(1));
        } else {
            ASSERT_EQ(r, registeredOrNull(1));
            ASSERT_NE(nullptr, r->notAliveEntry);
            EXPECT_EQ(READ, r->notAliveEntry->firstSample.state);
        }
        expectCountsHold();
        destroy();
    }
}

TEST_F(CstReaderCollatorReadTest, InfoBudgetRunsOutAndComesBack)
{
    property.maxInfos = 2;
    property.maxOutstandingReads = 4;
    property.maxInstances = 10;
    create();
    ASSERT_EQ(2, queue->infoLimit);
    for (int k = 0; k < 3; ++k) commit(k);
    Loan l;
    {
        LogCapture capture;
        ASSERT_EQ(1, readOrTake(l, 0));
        EXPECT_TRUE(capture.contains("info"));
    }
    EXPECT_EQ(2, l.count);
    EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, l.fail);
    EXPECT_EQ(0, queue->infoLimit);
    EXPECT_EQ(2, queue->loanCount);
    finish(l);
    EXPECT_EQ(2, queue->infoLimit);
    ASSERT_EQ(1, readOrTake(l, 1, -1, NOT_READ));
    EXPECT_EQ(1, l.count);
    EXPECT_EQ(PRES_RETCODE_OK, l.fail);
    finish(l);
    expectCountsHold();
}

TEST_F(CstReaderCollatorReadTest, RanksCoverOnlyTheInfosOfEachAppendedRead)
{
    create();
    commit(1, 2);
    commit(2);
    commit(1);
    Loan l;
    const PRESInstanceHandle one = handleOf(1), two = handleOf(2);
    ASSERT_EQ(1, readOrTake(l, 0, -1, -1, -1, -1, &one));
    ASSERT_EQ(3, l.count);
    ASSERT_EQ(1, readOrTake(l, 0, -1, -1, -1, -1, &two));
    ASSERT_EQ(4, l.count);
    const int32_t ranks[] = {2, 1, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ranks[i], l.infos[i]->sampleRank) << i;
    /* A later generation: the older samples' generation ranks grow. */
    PRESCstReaderCollatorRegisteredInstanceEntry *r = instance(1);
    finish(l);
    ++r->noWritersGenerationCount;
    commit(1);
    ASSERT_EQ(1, readOrTake(l, 0, -1, -1, -1, -1, &one));
    ASSERT_EQ(4, l.count);
    const int32_t generation[] = {1, 1, 1, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(generation[i], l.infos[i]->generationRank) << i;
        EXPECT_EQ(generation[i], l.infos[i]->absoluteGenerationRank) << i;
    }
    finish(l);
    expectCountsHold();
}

/* Ranks and view states of reads over several instances, recomputed from
 * the infos handed out: a sample's rank counts the later samples of its
 * instance in the same call, its generation ranks are measured from the
 * call's newest sample of the instance and from the instance itself, and an
 * instance becomes NOT_NEW only when a sample of its current generation was
 * handed out. The rows walk the instances in both instance orders, take or
 * read, stop inside an instance, and append to a read already made. */
TEST_F(CstReaderCollatorReadTest, RanksOfEveryWalkMatchTheInfosHandedOut)
{
    struct Row {
        const char *name;
        int32_t orderedAccess;
        int32_t byKeyHash;
        int take;
        int32_t max;
        int appendToInstanceRead;
    } rows[] = {
        {"instance order, read", 0, 0, 0, -1, 0},
        {"instance order, take", 0, 0, 1, -1, 0},
        {"key hash order, read", 0, 1, 0, -1, 0},
        {"stops inside the second instance", 0, 0, 0, 4, 0},
        {"stops after an older generation", 0, 0, 1, 1, 0},
        {"appended to an instance read", 0, 0, 0, -1, 1},
        {"reception order, take", 1, 0, 1, -1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createOrdered(row.orderedAccess, row.orderedAccess, row.byKeyHash);
        /* Key 1: a sample of generation 0, then two of generation 1. */
        commit(1);
        commit(3, 2);
        commit(2);
        ++instance(1)->noWritersGenerationCount;
        commit(1, 2);
        commit(3);
        commit(2);
        Loan l;
        int32_t start = 0;
        if (row.appendToInstanceRead) {
            const PRESInstanceHandle two = handleOf(2);
            ASSERT_EQ(1, readOrTake(l, 0, -1, -1, -1, -1, &two));
            start = l.count;
            ASSERT_EQ(2, start);
        }
        std::vector<uint32_t> viewBefore;
        for (int32_t k = 1; k <= 3; ++k) viewBefore.push_back(instance(k)->viewState);
        ASSERT_EQ(1, readOrTake(l, row.take, row.max < 0 ? -1 : start + row.max));
        const int32_t end = l.count;
        ASSERT_EQ(start + (row.max < 0 ? 8 : row.max), end);
        int anyCurrent[4] = {0, 0, 0, 0};
        for (int32_t i = start; i < end; ++i) {
            SCOPED_TRACE(i);
            const PRESLoanedSampleInfo *info = l.infos[i];
            const int32_t key = l.keyOf(i);
            const PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(key);
            ASSERT_NE(nullptr, r);
            int32_t later = 0;
            const PRESLoanedSampleInfo *newest = info;
            for (int32_t j = i + 1; j < end; ++j) {
                if (l.keyOf(j) != key) continue;
                ++later;
                newest = l.infos[j];
            }
            const int32_t generations = info->disposedGenerationCount + info->noWritersGenerationCount;
            EXPECT_EQ(later, info->sampleRank);
            EXPECT_EQ(newest->disposedGenerationCount + newest->noWritersGenerationCount -
                          generations,
                      info->generationRank);
            EXPECT_EQ(r->disposedGenerationCount + r->noWritersGenerationCount - generations,
                      info->absoluteGenerationRank);
            EXPECT_EQ(static_cast<int32_t>(viewBefore[key - 1]), info->viewState);
            if (info->absoluteGenerationRank == 0) anyCurrent[key] = 1;
        }
        for (int32_t k = 1; k <= 3; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(anyCurrent[k] ? NOT_NEW : viewBefore[k - 1], registeredOrNull(k)->viewState);
        }
        finish(l);
        expectCountsHold();
        destroy();
    }
}

/* Takes from entries partly read: each sample leaves the read-condition
 * count of the state it had, and the counts equal a recount after every
 * step. The rows take NOT_READ, READ or any samples after a read of the
 * first samples of the walk (entries of three, two and one samples). */
TEST_F(CstReaderCollatorReadTest, TakesFromPartlyReadEntriesKeepTheReadConditionCounts)
{
    struct Row {
        const char *name;
        int32_t readFirst; /* samples read before the take */
        int32_t takeMask;
        int32_t taken;
    } rows[] = {
        {"unread only, after one", 1, NOT_READ, 5},
        {"read only, after one", 1, READ, 1},
        {"any, after one", 1, -1, 6},
        {"unread only, after four", 4, NOT_READ, 2},
        {"read only, after four", 4, READ, 4},
        {"read only, after all", 6, READ, 6},
        {"unread only, nothing read", 0, NOT_READ, 6},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        create();
        commit(1, 3);
        commit(2, 2);
        commit(1);
        Loan l;
        if (row.readFirst > 0) {
            ASSERT_NO_FATAL_FAILURE(readAndGiveBack(l, row.readFirst));
        }
        ASSERT_EQ(1, readOrTake(l, 1, -1, row.takeMask));
        EXPECT_EQ(row.taken, l.count);
        for (int32_t i = 0; i < l.count && row.takeMask != -1; ++i) {
            EXPECT_EQ(row.takeMask, l.infos[i]->sampleState) << i;
        }
        finish(l);
        expectCountsHold();
        EXPECT_EQ(6 - row.taken, queue->storedSampleCount);
        /* What is left goes with a take of any state. */
        ASSERT_EQ(1, readOrTake(l, 1));
        EXPECT_EQ(6 - row.taken, l.count);
        finish(l);
        expectCountsHold();
        EXPECT_EQ(0, queue->storedSampleCount);
        EXPECT_EQ(0u, queue->readConditionState);
        destroy();
    }
}

TEST_F(CstReaderCollatorReadTest, WalkOrders)
{
    struct Row {
        const char *name;
        int32_t orderedAccess;
        int32_t accessScope;
        int32_t byKeyHash;
        std::vector<int32_t> keys;
    } rows[] = {
        {"topic scope: reception order", 1, 1, 0, {3, 1, 2, 1, 3}},
        {"instance scope: instances with samples", 0, 0, 0, {3, 3, 1, 1, 2}},
        {"unordered: instances with samples", 1, 0, 0, {3, 3, 1, 1, 2}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createOrdered(row.orderedAccess, row.accessScope, row.byKeyHash);
        for (int32_t k : {3, 1, 2, 1, 3}) commit(k);
        Loan l;
        ASSERT_EQ(1, readOrTake(l, 1));
        ASSERT_EQ(5, l.count);
        std::vector<int32_t> got;
        for (int i = 0; i < l.count; ++i) got.push_back(l.keyOf(i));
        EXPECT_EQ(row.keys, got);
        finish(l);
        expectCountsHold();
        EXPECT_EQ(0, queue->storedSampleCount);
        destroy();
    }
    /* By key hash: the keyed list's order, each instance's samples in turn. */
    property.orderedAccess = 0;
    property.instanceOrderByKeyHash = 1;
    create();
    for (int32_t k : {3, 1, 2, 1, 3}) commit(k);
    std::vector<std::string> hashes;
    for (int32_t k : {1, 2, 3}) {
        const PRESInstanceHandle h = handleOf(k);
        hashes.emplace_back(reinterpret_cast<const char *>(h.keyHash), 16);
    }
    std::sort(hashes.begin(), hashes.end());
    Loan l;
    ASSERT_EQ(1, readOrTake(l, 0, -1));
    ASSERT_EQ(5, l.count);
    std::vector<std::string> got;
    for (int i = 0; i < l.count; ++i) {
        std::string h(reinterpret_cast<const char *>(l.infos[i]->instanceHandle.value), 16);
        if (got.empty() || got.back() != h) got.push_back(h);
    }
    EXPECT_EQ(hashes, got);
    finish(l);
    expectCountsHold();
}

TEST_F(CstReaderCollatorReadTest, MaxSamplesAndNotReadCursors)
{
    property.orderedAccess = 0;
    create();
    commit(1, 3);
    commit(2);
    Loan l;
    /* Two of the entry's three samples: it keeps a NOT_READ one. */
    ASSERT_EQ(1, readOrTake(l, 0, 2, NOT_READ));
    ASSERT_EQ(2, l.count);
    finish(l);
    PRESCstReaderCollatorRegisteredInstanceEntry *r = instance(1);
    EXPECT_NE(nullptr, r->firstReadableEntry);
    ASSERT_EQ(1, readOrTake(l, 0, -1, NOT_READ));
    ASSERT_EQ(2, l.count);
    EXPECT_EQ(std::string("1.2"), static_cast<KeyedTestSample *>(l.data[0])->text);
    EXPECT_EQ(2, l.keyOf(1));
    finish(l);
    EXPECT_EQ(nullptr, r->firstReadableEntry);
    EXPECT_EQ(nullptr, queue->firstUnreadEntry);
    expectCountsHold();
}

/* The buffers a pool has out. */
int32_t inUse(REDAFastBufferPool *pool)
{
    REDAFastBufferPoolInfo info;
    REDAFastBufferPool_getInfo(pool, &info);
    return info.inUseCount;
}

/* The queue's record around a lent info (the info is its first member). */
PRESCstReaderCollatorLoanedInfo *loanOf(PRESLoanedSampleInfo *info)
{
    return reinterpret_cast<PRESCstReaderCollatorLoanedInfo *>(info);
}

TEST_F(CstReaderCollatorReadTest, EntriesATakeEmptiesLeaveEveryListAtOnceAndThePoolsAtFinish)
{
    struct Row {
        const char *name;
        int32_t orderedAccess;
        int n;            /* samples per entry */
        int32_t max;      /* per take */
        int32_t readFirst; /* samples read (and given back) before the takes */
        int32_t takeMask;
        int notAlive;     /* instance 2 loses its writers (a not-alive sample) */
        int split;        /* each take given back in two finishes, its second half first */
    } rows[] = {
        {"instance order, whole entries", 0, 1, -1, 0, -1, 0, 0},
        {"reception order, whole entries", 1, 1, -1, 0, -1, 0, 0},
        {"instance order, one at a time", 0, 1, 1, 0, -1, 0, 0},
        {"entries of three, taken two at a time", 0, 3, 2, 0, -1, 0, 0},
        {"reception order, entries of three, two at a time", 1, 3, 2, 0, -1, 0, 0},
        {"partly read entries, unread taken first", 0, 3, 4, 2, NOT_READ, 0, 0},
        {"partly read entries, read taken first", 1, 3, 2, 4, READ, 0, 0},
        {"an instance without writers", 0, 1, 2, 0, -1, 1, 0},
        {"reception order, entries of three, without writers", 1, 3, -1, 1, -1, 1, 0},
        {"entries of three, each take back in two finishes", 0, 3, 4, 0, -1, 0, 1},
        {"reception order, entries of three, back in two finishes", 1, 3, 5, 0, -1, 0, 1},
        {"whole entries back in two finishes, without writers", 0, 1, 3, 0, -1, 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        property.orderedAccess = row.orderedAccess;
        property.accessScope = 1;
        create();
        std::vector<std::string> committed;
        for (int32_t k : {1, 2, 1, 3, 2}) {
            commit(k, row.n);
            for (int i = 0; i < row.n; ++i) {
                committed.push_back(std::to_string(k) + "." + std::to_string(i));
            }
        }
        PRESCstReaderCollatorRegisteredInstanceEntry *two = instance(2);
        if (row.notAlive) {
            const JIXNtpTime t = {5, 0};
            PRESCstReaderCollator_changeInstanceState(queue, two, NEW, NO_WRITERS, nullptr,
                                                      "test");
            PRESCstReaderCollator_addNotAliveSample(queue, two, nullptr, &t, &t, nullptr,
                                                    nullptr, nullptr, nullptr);
            ASSERT_NE(nullptr, two->notAliveEntry);
        }
        Loan l;
        if (row.readFirst > 0) {
            ASSERT_NO_FATAL_FAILURE(readAndGiveBack(l, row.readFirst));
        }
        std::vector<std::string> taken;
        int32_t mask = row.takeMask;
        for (int round = 0; round < 40; ++round) {
            ASSERT_EQ(1, readOrTake(l, 1, row.max, mask));
            if (l.count == 0) {
                if (mask == -1) break;
                mask = -1; /* then whatever is left */
                finish(l);
                continue;
            }
            std::vector<PRESCstReaderCollatorEntry *> emptied;
            for (int32_t i = 0; i < l.count; ++i) {
                PRESCstReaderCollatorEntry *e = loanOf(l.infos[i])->sample->entry;
                if (l.infos[i]->validData) {
                    taken.push_back(static_cast<KeyedTestSample *>(l.data[i])->text);
                }
                if (e->sampleCount == 0 &&
                    std::find(emptied.begin(), emptied.end(), e) == emptied.end()) {
                    emptied.push_back(e);
                }
            }
            /* While lent, an emptied entry is already out of every list and
             * cursor, and its instance lists no entry it has not got. */
            for (PRESCstReaderCollatorEntry *e : emptied) {
                EXPECT_EQ(1, e->notPolled);
                EXPECT_EQ(nullptr, e->polledNext);
                EXPECT_EQ(nullptr, e->polledPrevious);
                EXPECT_NE(e, queue->polledHead);
                EXPECT_NE(e, queue->polledTail);
                EXPECT_NE(e, queue->firstUnreadEntry);
                EXPECT_EQ(nullptr, e->instanceNode.inlineList);
                EXPECT_EQ(0, e->readSampleCount);
                PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
                ASSERT_NE(nullptr, r);
                EXPECT_NE(e, r->firstReadableEntry);
                EXPECT_NE(e, r->notAliveEntry);
                EXPECT_EQ(REDAInlineList_getFirst(&r->entries) != nullptr,
                          r->withSamplesNode.inlineList != nullptr);
            }
            int32_t polled = 0;
            for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr;
                 e = e->polledNext) {
                polled += e->sampleCount;
                EXPECT_NE(0, e->sampleCount);
            }
            EXPECT_EQ(polled, queue->polledCount);
            if (row.split && l.count > 1) {
                /* An entry whose samples straddle the halves stays out
                 * until its last loan is back. */
                const int32_t half = l.count / 2;
                PRESCstReaderCollator_finish(queue, l.data + half, l.count - half,
                                             l.infos + half, l.count - half, &rcs, nullptr,
                                             nullptr);
                EXPECT_EQ(half, inUse(queue->infoPool));
                PRESCstReaderCollator_finish(queue, l.data, half, l.infos, half, &rcs, nullptr,
                                             nullptr);
                PRESCstReaderCollator_returnSampleArrays(queue, &l.infos, &l.data);
                l.count = 0;
            } else {
                finish(l);
            }
            expectCountsHold();
            /* Only the entries still held and their samples other than the
             * first (which is part of its entry) stay out of the pools. */
            int32_t entries = 0, extraSamples = 0;
            for (auto *r = queue->registeredInstancesHead; r != nullptr; r = r->next) {
                for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries); n != nullptr;
                     n = REDAInlineListNode_getNext(n)) {
                    ++entries;
                    auto *e = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
                    for (REDAInlineListNode *m = REDAInlineList_getFirst(&e->samples);
                         m != nullptr; m = REDAInlineListNode_getNext(m)) {
                        extraSamples += m != &e->firstSample.node;
                    }
                }
            }
            EXPECT_EQ(entries, inUse(queue->entryPool));
            EXPECT_EQ(extraSamples, inUse(queue->samplePool));
            EXPECT_EQ(0, inUse(queue->infoPool));
        }
        std::sort(committed.begin(), committed.end());
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(committed, taken);
        EXPECT_EQ(0, queue->storedSampleCount);
        EXPECT_EQ(0, queue->polledCount);
        EXPECT_EQ(0, inUse(queue->entryPool));
        EXPECT_EQ(0, KeyedTestType::loanedSamples());
        EXPECT_EQ(0, REDAInlineList_getSize(&queue->instancesWithSamples));
        /* Without writers and nothing held: gone at its last finish. */
        EXPECT_EQ(row.notAlive != 0, registeredOrNull(2) == nullptr);
        /* The instances take new samples as before. */
        commit(1);
        ASSERT_EQ(1, readOrTake(l, 1));
        ASSERT_EQ(1, l.count);
        EXPECT_EQ(std::string("1.0"), static_cast<KeyedTestSample *>(l.data[0])->text);
        finish(l);
        expectCountsHold();
        destroy();
    }
}

/* The sample count statistic and its peak after finishes that give back
 * several taken samples: the count of what is left, the peak as it was,
 * or, set below the count before, the count after the first return. */
TEST_F(CstReaderCollatorReadTest, FinishLeavesTheSampleCountStatisticAndItsPeak)
{
    struct Row {
        const char *name;
        int lowerPeak;      /* the peak set to 0 before the finishes */
        int32_t firstPart;  /* infos given back by the first finish */
        uint64_t peakAfter; /* after both finishes */
    } rows[] = {
        {"one finish", 0, 4, 4},
        {"one finish, peak lowered", 1, 4, 3},
        {"two finishes, peak lowered", 1, 1, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        property.orderedAccess = 1;
        property.accessScope = 1;
        create();
        for (int32_t k : {1, 2, 1, 3}) commit(k);
        ASSERT_EQ(4, queue->countedSampleCount);
        ASSERT_EQ(4u, queue->statistics->counter[0]);
        if (row.lowerPeak) queue->statistics->counter[1] = 0;
        Loan l;
        ASSERT_EQ(1, readOrTake(l, 1));
        ASSERT_EQ(4, l.count);
        /* Lent samples still count. */
        EXPECT_EQ(4u, queue->statistics->counter[0]);
        PRESCstReaderCollator_finish(queue, l.data, row.firstPart, l.infos, row.firstPart, &rcs,
                                     nullptr, nullptr);
        EXPECT_EQ(static_cast<uint64_t>(4 - row.firstPart), queue->statistics->counter[0]);
        EXPECT_EQ(4 - row.firstPart, queue->countedSampleCount);
        PRESCstReaderCollator_finish(queue, l.data + row.firstPart, l.count - row.firstPart,
                                     l.infos + row.firstPart, l.count - row.firstPart, &rcs,
                                     nullptr, nullptr);
        EXPECT_EQ(0u, queue->statistics->counter[0]);
        EXPECT_EQ(0, queue->countedSampleCount);
        EXPECT_EQ(row.peakAfter, queue->statistics->counter[1]);
        PRESCstReaderCollator_returnSampleArrays(queue, &l.infos, &l.data);
        l.count = 0;
        expectCountsHold();
        destroy();
    }
}

TEST_F(CstReaderCollatorReadTest, ExpiredEntriesLeaveAtReadAndAtFinish)
{
    createWithClock();
    commit(1, 1, {150, 0});
    commit(2, 1, {150, 0});
    commit(3);
    Loan l;
    const PRESInstanceHandle one = handleOf(1);
    ASSERT_EQ(1, readOrTake(l, 0, -1, -1, -1, -1, &one));
    ASSERT_EQ(1, l.count);
    g_now = {200, 0};
    /* Expired while lent: it leaves the queue at finish. */
    finish(l);
    EXPECT_EQ(2, queue->polledCount);
    /* Expired and not lent: removed by the read without being returned. */
    ASSERT_EQ(1, readOrTake(l, 0));
    ASSERT_EQ(1, l.count);
    EXPECT_EQ(3, l.keyOf(0));
    finish(l);
    EXPECT_EQ(1, queue->polledCount);
    expectCountsHold();
}

/* An entry that expires leaves the read-condition counts of what it held
 * when it expired: unread, partly read or wholly read samples, expired
 * beside an instance that stays. The counts equal a recount after every
 * step. */
TEST_F(CstReaderCollatorReadTest, ExpiredEntriesLeaveTheReadConditionCountsOfWhatTheyHeld)
{
    struct Row {
        const char *name;
        int samples;       /* of the expiring entry of key 1 */
        int32_t readFirst; /* samples of it read before it expires */
    } rows[] = {
        {"unread", 3, 0},
        {"partly read", 3, 1},
        {"wholly read", 3, 3},
        {"one sample read", 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        g_now = {100, 0};
        createWithClock();
        commit(1, row.samples, {150, 0});
        commit(2);
        Loan l;
        if (row.readFirst > 0) {
            const PRESInstanceHandle one = handleOf(1);
            ASSERT_EQ(1, readOrTake(l, 0, row.readFirst, -1, -1, -1, &one));
            ASSERT_EQ(row.readFirst, l.count);
            finish(l);
            expectCountsHold();
        }
        g_now = {200, 0};
        /* The walk meets the expired entry first and removes it. */
        ASSERT_EQ(1, readOrTake(l, 0));
        ASSERT_EQ(1, l.count);
        EXPECT_EQ(2, l.keyOf(0));
        finish(l);
        EXPECT_EQ(1, queue->storedSampleCount);
        expectCountsHold();
        const PRESCstReaderCollatorRegisteredInstanceEntry *two = registeredOrNull(2);
        ASSERT_NE(nullptr, two);
        EXPECT_EQ(1u << PRESCstReaderCollator_stateCombination(queue, READ, two->viewState,
                                                                 two->instanceState),
                  queue->readConditionState);
        destroy();
    }
}

/* Each info's publication handle is its own entry's writer, most
 * significant octet of each word first, whatever the writers of the
 * samples lent before it in the same read (the same writer, one that
 * differs in a single word, none): over the walk orders, reads and takes,
 * and reads appended to a read of the same arrays. */
TEST_F(CstReaderCollatorReadTest, PublicationHandlesFollowEachEntrysWriter)
{
    const MIGRtpsGuid a = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
    MIGRtpsGuid byWord[4] = {a, a, a, a};
    byWord[0].hostId ^= 0x80;
    byWord[1].appId ^= 0x01000000;
    byWord[2].instanceId ^= 0x00010000;
    byWord[3].objectId ^= 0x00000100;
    /* Per entry: -1 no writer, 0 a, 1..4 a with one word changed. */
    const std::vector<std::pair<int32_t, int>> entries = {
        {1, 0}, {2, 0}, {1, 1}, {3, -1}, {2, 0}, {3, 2}, {1, 3}, {2, 4}, {3, 0}, {1, 0}};
    struct Row {
        const char *name;
        int32_t orderedAccess;
        int32_t byKeyHash;
        int take;
        int32_t firstMax; /* > 0: a first read of that many, the rest appended */
    } rows[] = {
        {"instance order, take", 0, 0, 1, 0},
        {"instance order, read", 0, 0, 0, 0},
        {"key hash order, take", 0, 1, 1, 0},
        {"reception order, take", 1, 0, 1, 0},
        {"reception order, appended", 1, 0, 1, 3},
        {"instance order, appended", 0, 0, 1, 4},
    };
    const auto octetsOf = [](const MIGRtpsGuid &g) {
        std::vector<uint8_t> o;
        for (uint32_t w : {g.hostId, g.appId, g.instanceId, g.objectId}) {
            for (int shift = 24; shift >= 0; shift -= 8) o.push_back(static_cast<uint8_t>(w >> shift));
        }
        return o;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createOrdered(row.orderedAccess, row.orderedAccess, row.byKeyHash);
        std::vector<std::pair<const PRESCstReaderCollatorEntry *, int>> writerOf;
        for (const auto &[key, writer] : entries) {
            PRESCstReaderCollatorEntry *e = commit(key);
            e->hasWriterInfo = writer >= 0;
            e->writerGuid = writer <= 0 ? a : byWord[writer - 1];
            writerOf.emplace_back(e, writer);
        }
        Loan l;
        if (row.firstMax > 0) {
            ASSERT_EQ(1, readOrTake(l, row.take, row.firstMax));
            ASSERT_EQ(row.firstMax, l.count);
        }
        ASSERT_EQ(1, readOrTake(l, row.take));
        ASSERT_EQ(static_cast<int32_t>(entries.size()), l.count);
        for (int32_t i = 0; i < l.count; ++i) {
            SCOPED_TRACE(i);
            const PRESLoanedSampleInfo *info = l.infos[i];
            const auto *entry = reinterpret_cast<const PRESCstReaderCollatorLoanedInfo *>(info)
                                    ->sample->entry;
            const auto found = std::find_if(writerOf.begin(), writerOf.end(),
                                            [&](const auto &w) { return w.first == entry; });
            ASSERT_NE(writerOf.end(), found);
            EXPECT_EQ(16, info->publicationHandle.length);
            if (found->second < 0) {
                EXPECT_EQ(0, info->publicationHandle.isValid);
                EXPECT_EQ(std::vector<uint8_t>(16, 0),
                          std::vector<uint8_t>(info->publicationHandle.value,
                                               info->publicationHandle.value + 16));
                continue;
            }
            EXPECT_EQ(1, info->publicationHandle.isValid);
            EXPECT_EQ(octetsOf(found->second == 0 ? a : byWord[found->second - 1]),
                      std::vector<uint8_t>(info->publicationHandle.value,
                                           info->publicationHandle.value + 16));
        }
        finish(l);
        expectCountsHold();
        destroy();
    }
}

TEST_F(CstReaderCollatorReadTest, FinishLeavesOtherQueuesInfosAndNextSampleCopies)
{
    create();
    PRESCstReaderCollator *other = jixtest::newCstReaderCollator(&property, &plugin);
    ASSERT_NE(nullptr, other);
    commit(1);
    commit(2);
    Loan l;
    ASSERT_EQ(1, readOrTake(l, 0, 1));
    ASSERT_EQ(1, l.count);
    PRESCstReaderCollator_finish(other, l.data, l.count, l.infos, l.count, nullptr, nullptr,
                                 nullptr);
    EXPECT_NE(nullptr, l.infos[0]);
    finish(l);
    PRESCstReaderCollator_delete(other);

    plugin.copySampleFnc = jixtest::copyPlainSample<KeyedTestSample>;
    KeyedTestSample copy{};
    PRESLoanedSampleInfo info{};
    int found = 0;
    ASSERT_EQ(1, PRESCstReaderCollator_readOrTakeNextSample(queue, &found, &copy, &info, 1, &rcs,
                                                            nullptr, nullptr));
    EXPECT_EQ(1, found);
    EXPECT_EQ(2, copy.key); /* 1 is READ already */
    EXPECT_EQ(NOT_READ, info.sampleState);
    ASSERT_EQ(1, PRESCstReaderCollator_readOrTakeNextSample(queue, &found, &copy, &info, 1, &rcs,
                                                            nullptr, nullptr));
    EXPECT_EQ(0, found);
    expectCountsHold();
    EXPECT_EQ(1, queue->storedSampleCount);
}

/* The next-sample read or take whose copy fails loses nothing: the sample
 * stays in the queue as it was (NOT_READ) and the next call hands it out
 * first; a copy that succeeds takes the sample. The read form leaves both
 * READ and stored. */
TEST_F(CstReaderCollatorReadTest, ANextSampleTakeWhoseCopyFailsLeavesItsSample)
{
    static int copies = 0;
    plugin.copySampleFnc = [](PRESTypePluginEndpointData, void *dst, const void *src) {
        if (copies-- <= 0) return 0;
        *static_cast<KeyedTestSample *>(dst) = *static_cast<const KeyedTestSample *>(src);
        return 1;
    };
    for (int take : {0, 1}) {
        SCOPED_TRACE(take ? "takeNextSample" : "readNextSample");
        create();
        commit(1);
        commit(2);
        KeyedTestSample copy{};
        PRESLoanedSampleInfo info{};
        int found = -1;
        {
            LogCapture log; /* the copy's failure is logged */
            copies = 0;
            EXPECT_EQ(0, PRESCstReaderCollator_readOrTakeNextSample(queue, &found, &copy, &info,
                                                                    take, &rcs, nullptr, nullptr));
        }
        EXPECT_EQ(0, found);
        expectCountsHold();
        EXPECT_EQ(2, queue->storedSampleCount) << "the sample whose copy failed stays";
        EXPECT_EQ(2, queue->polledCount);

        copies = 2;
        for (int32_t expected : {1, 2}) {
            ASSERT_EQ(1, PRESCstReaderCollator_readOrTakeNextSample(queue, &found, &copy, &info,
                                                                    take, &rcs, nullptr, nullptr));
            EXPECT_EQ(1, found);
            EXPECT_EQ(expected, copy.key) << "1 is still NOT_READ";
            EXPECT_EQ(NOT_READ, info.sampleState);
            expectCountsHold();
        }
        EXPECT_EQ(take ? 0 : 2, queue->storedSampleCount);

        Loan l;
        ASSERT_EQ(1, readOrTake(l, 1));
        ASSERT_EQ(take ? 0 : 2, l.count);
        for (int32_t i = 0; i < l.count; ++i) EXPECT_EQ(READ, l.infos[i]->sampleState) << i;
        finish(l);
        EXPECT_EQ(0, queue->storedSampleCount);
        destroy();
    }
}

int evenKey(void *, void *, void *, const void *sample, const PRESFilterSampleInfo *)
{
    return static_cast<const KeyedTestSample *>(sample)->key % 2 == 0;
}

TEST_F(CstReaderCollatorReadTest, QuerySlotReadsInBothQueueModes)
{
    for (int32_t ordered = 0; ordered <= 1; ++ordered) {
        SCOPED_TRACE(ordered ? "ordered slot queue" : "per-instance slot queue");
        property.orderedAccess = ordered;
        property.accessScope = 1;
        property.maxQueryConditionFilters = 2;
        create();
        for (int32_t k : {2, 1, 4, 2, 3}) commit(k);
        PRESReaderQueueQueryConditionState changes{};
        ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                         queue, 1, nullptr, nullptr, evenKey, nullptr, nullptr, 0, 0, &changes));
        ASSERT_NE(0u, queue->queryConditionFilters[1].state);
        Loan l;
        ASSERT_EQ(1, PRESCstReaderCollator_readOrTake(queue, &l.fail, &l.instanceFail, &l.data,
                                                      &l.count, &l.infos, &l.count, -1, nullptr,
                                                      -1, -1, -1, 1, nullptr, &rcs, &changes,
                                                      nullptr, 0, 0, nullptr));
        std::vector<int32_t> got;
        for (int i = 0; i < l.count; ++i) got.push_back(l.keyOf(i));
        const std::vector<int32_t> expected =
            ordered ? std::vector<int32_t>{2, 4, 2} : std::vector<int32_t>{2, 2, 4};
        EXPECT_EQ(expected, got);
        finish(l);
        /* Read: the slot holds READ samples only. */
        const uint32_t notReadBits = 0xAAAAAAu; /* odd combinations */
        EXPECT_EQ(0u, queue->queryConditionFilters[1].state & notReadBits);
        const PRESInstanceHandle two = handleOf(2);
        ASSERT_EQ(1, PRESCstReaderCollator_takeInstance(queue, &l.fail, &l.instanceFail, &l.data,
                                                        &l.count, &l.infos, &l.count, -1, &two,
                                                        -1, -1, -1, 1, &rcs, &changes, nullptr));
        EXPECT_EQ(2, l.count);
        finish(l);
        /* Instance 4's one sample is left in the slot. */
        ASSERT_EQ(1, PRESCstReaderCollator_take(queue, &l.fail, &l.data, &l.count, &l.infos,
                                                &l.count, -1, -1, -1, -1, 1, nullptr, &rcs,
                                                &changes, nullptr));
        ASSERT_EQ(1, l.count);
        EXPECT_EQ(4, l.keyOf(0));
        finish(l);
        EXPECT_EQ(0u, queue->queryConditionFilters[1].state);
        EXPECT_EQ(0, REDAInlineList_getSize(&queue->queryConditionFilters[1].matchingQueue));
        EXPECT_EQ(2, queue->polledCount);
        expectCountsHold();
        destroy();
    }
}

/* A slot's instance walk that meets a member node without samples fails
 * (NOT_FOUND) after the instances before it lent: the call lends nothing
 * and gives its arrays back. A read leaves its samples as they were, for
 * the same read to lend again; a take gives what it took back as at the
 * loan's return. */
TEST_F(CstReaderCollatorReadTest, ASlotWalkThatFailsAfterLendingLendsNothing)
{
    for (int take : {0, 1}) {
        SCOPED_TRACE(take ? "take" : "read");
        property.orderedAccess = 0; /* per-instance slot queue */
        property.accessScope = 1;
        property.maxQueryConditionFilters = 2;
        create();
        for (int32_t k : {2, 1, 4, 2}) commit(k);
        PRESReaderQueueQueryConditionState changes{};
        ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                         queue, 1, nullptr, nullptr, evenKey, nullptr, nullptr, 0, 0, &changes));
        PRESCstReaderCollatorQueryConditionSlot &slot = queue->queryConditionFilters[1];
        ASSERT_EQ(2, REDAInlineList_getSize(&slot.matchingQueue));
        /* Last in the slot's queue, after instances 2 and 4: a node whose
         * samples are gone. */
        PRESCstReaderCollatorInstanceFilterMemberNode stray{};
        REDAInlineList_init(&stray.samples);
        stray.instance = instance(1);
        stray.slot = 1;
        REDAInlineList_addNodeToBackEA(&slot.matchingQueue, &stray.queueNode);
        Loan l;
        {
            LogCapture log;
            EXPECT_EQ(0, PRESCstReaderCollator_readOrTake(queue, &l.fail, &l.instanceFail, &l.data,
                                                          &l.count, &l.infos, &l.count, -1, nullptr,
                                                          -1, -1, -1, 1, nullptr, &rcs, &changes,
                                                          nullptr, 0, take, nullptr));
            EXPECT_TRUE(log.contains("filter has non-zero size but no samples")) << log.text();
        }
        EXPECT_EQ(PRES_RETCODE_NOT_FOUND, l.instanceFail);
        EXPECT_EQ(0, l.count);
        EXPECT_EQ(nullptr, l.data);
        EXPECT_EQ(nullptr, l.infos);
        EXPECT_EQ(0, queue->loanCount);
        if (l.data != nullptr) finish(l);
        REDAInlineList_removeNodeEA(&slot.matchingQueue, &stray.queueNode);
        expectCountsHold();
        EXPECT_EQ(NEW, instance(2)->viewState);
        EXPECT_EQ(NEW, instance(4)->viewState);
        if (take) {
            EXPECT_EQ(1, queue->polledCount) << "the three even samples went as returned";
            EXPECT_EQ(1, queue->storedSampleCount);
            EXPECT_EQ(0u, slot.state);
        } else {
            /* Nothing was read: the same read lends the three again. */
            ASSERT_EQ(1, PRESCstReaderCollator_readOrTake(queue, &l.fail, &l.instanceFail, &l.data,
                                                          &l.count, &l.infos, &l.count, -1, nullptr,
                                                          NOT_READ, -1, -1, 1, nullptr, &rcs,
                                                          &changes, nullptr, 0, 0, nullptr));
            std::vector<int32_t> got;
            for (int i = 0; i < l.count; ++i) got.push_back(l.keyOf(i));
            EXPECT_EQ((std::vector<int32_t>{2, 2, 4}), got);
            finish(l);
            expectCountsHold();
            EXPECT_EQ(4, queue->polledCount);
        }
        destroy();
    }
}

TEST_F(CstReaderCollatorReadTest, OutOfPointerArraysChangesNothing)
{
    property.maxOutstandingReads = 1; /* three arrays */
    create();
    commit(1);
    commit(2);
    Loan first, second;
    ASSERT_EQ(1, readOrTake(first, 0, 1));
    ASSERT_EQ(1, first.count);
    {
        /* One array left: the data array is had, the info array is not,
         * and the data array goes back. */
        LogCapture capture;
        EXPECT_EQ(0, readOrTake(second, 1));
        EXPECT_TRUE(capture.contains("info array"));
    }
    EXPECT_EQ(nullptr, second.data);
    EXPECT_EQ(nullptr, second.infos);
    EXPECT_EQ(2, queue->polledCount);
    EXPECT_EQ(1, queue->loanCount);
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    {
        LogCapture capture;
        EXPECT_EQ(0, PRESCstReaderCollator_getSampleArrays(queue, &infos, &data));
    }
    EXPECT_EQ(nullptr, data);
    finish(first);
    ASSERT_EQ(1, PRESCstReaderCollator_getSampleArrays(queue, &infos, &data));
    int32_t count = 0, fail = 0;
    ASSERT_EQ(1, PRESCstReaderCollator_take(queue, &fail, &data, &count, &infos, &count, -1, -1,
                                            -1, -1, -1, nullptr, &rcs, nullptr, nullptr));
    EXPECT_EQ(2, count);
    PRESCstReaderCollator_finish(queue, data, count, infos, count, &rcs, nullptr, nullptr);
    PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
    EXPECT_EQ(nullptr, infos);
    expectCountsHold();
}

/* Every allocation of a read or take failing in turn (the pointer arrays
 * grow from one, the infos by one): a refused array lends nothing and
 * fails; a refused info ends the call with what it lent, OUT_OF_RESOURCES,
 * each info valid and ranked. After finish the counts hold, and the
 * samples not lent are all there for the same call without the failure. */
TEST_F(CstReaderCollatorReadTest, AllocationFailuresEndAReadWithWhatItLent)
{
    struct Case {
        const char *name;
        int take;
        int32_t orderedAccess, accessScope, byKeyHash;
    };
    const Case cases[] = {
        {"read by instance", 0, 0, 0, 0},
        {"take by instance", 1, 0, 0, 0},
        {"take by key hash", 1, 0, 0, 1},
        {"read in reception order", 0, 1, 1, 0},
        {"take in reception order", 1, 1, 1, 0},
    };
    const int32_t keys[] = {1, 2, 3, 1, 2};
    constexpr int32_t SAMPLES = 10; /* two an entry */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool arrayRefused = false, partial = false;
        for (jixtest::AllocationFailureSweep sweep(c.name); sweep.next();) {
            PRESCstReaderCollatorProperty_setDefault(&property);
            property.initialInfos = 0;
            property.initialOutstandingReads = 0;
            property.initialInstances = 1;
            property.infoGrowthIncrement = 1;
            createOrdered(c.orderedAccess, c.accessScope, c.byKeyHash);
            for (int32_t k : keys) commit(k, 2);
            Loan l;
            int ok = 0;
            bool complete = false;
            {
                LogCapture log;
                sweep.arm();
                ok = readOrTake(l, c.take);
                complete = sweep.disarm();
            }
            SCOPED_TRACE("step " + std::to_string(sweep.step()));
            if (complete) {
                EXPECT_EQ(1, ok);
                EXPECT_EQ(SAMPLES, l.count);
                EXPECT_EQ(PRES_RETCODE_OK, l.fail);
            } else if (ok == 0) {
                /* An array refused: nothing lent, no array kept. */
                EXPECT_EQ(nullptr, l.data);
                EXPECT_EQ(nullptr, l.infos);
                EXPECT_EQ(0, queue->loanCount);
                l.count = 0;
                arrayRefused = true;
            } else {
                partial = true;
                EXPECT_LT(l.count, SAMPLES);
                EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, l.fail);
            }
            EXPECT_EQ(l.count, queue->loanCount);
            /* Each info names its sample; the ranks count down to 0 within
             * each instance's infos of the call. */
            for (int32_t i = 0; i < l.count; ++i) {
                ASSERT_NE(nullptr, l.infos[i]);
                ASSERT_NE(nullptr, l.data[i]);
                int32_t later = 0;
                for (int32_t j = i + 1; j < l.count; ++j) later += l.keyOf(j) == l.keyOf(i);
                EXPECT_EQ(later, l.infos[i]->sampleRank) << i;
                EXPECT_EQ(NOT_READ, l.infos[i]->sampleState) << i;
            }
            const int32_t lent = l.count;
            if (l.data != nullptr) finish(l);
            expectCountsHold();
            EXPECT_EQ(c.take ? SAMPLES - lent : SAMPLES, queue->polledCount);
            /* The rest, without the failure. */
            Loan rest;
            ASSERT_EQ(1, readOrTake(rest, c.take, -1, NOT_READ));
            EXPECT_EQ(SAMPLES - lent, rest.count);
            EXPECT_EQ(PRES_RETCODE_OK, rest.fail);
            if (rest.data != nullptr) finish(rest);
            expectCountsHold();
            EXPECT_EQ(c.take ? 0 : SAMPLES, queue->polledCount);
            destroy();
        }
        EXPECT_TRUE(arrayRefused) << "no run failed in an array";
        EXPECT_TRUE(partial) << "no run failed in an info";
    }
}

TEST_F(CstReaderCollatorReadTest, SampleBuffersBySampleSizeOrMaximum)
{
    property.poolBufferMaxSize = 64;
    create();
    KeyedTestSample s = jixtest::keyedTestSample(1);
    std::snprintf(s.text, sizeof s.text, "abc");
    const int32_t sampleSize = static_cast<int32_t>(
        KeyedTestType::getSampleSize(nullptr, 1, 1, 0, &s));
    struct Row {
        const char *name;
        const void *sample;
        int32_t size;
        int32_t expected;
    } rows[] = {
        {"the sample's serialized size", &s, 1000, sampleSize},
        {"the size given", nullptr, 200, 200},
        {"the largest sample", nullptr, -1, queue->maxSerializedSampleSize},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        int32_t size = -2;
        char *buffer = PRESCstReaderCollator_getSampleBuffer(queue, &size, row.sample, row.size, 0);
        ASSERT_NE(nullptr, buffer);
        EXPECT_EQ(row.expected, size);
        EXPECT_EQ(size <= 64, buffer == queue->serializedSampleBuffer);
        std::memset(buffer, 0x5A, static_cast<size_t>(size));
        PRESCstReaderCollator_returnSampleBuffer(queue, buffer);
    }
}

/* A queue without indexes holds no condition: reads refuse one. */
TEST_F(CstReaderCollatorReadTest, IndexConditionsWithoutIndexesAreRefusedLoudly)
{
    create();
    commit(1);
    Loan l;
    LogCapture capture;
    EXPECT_EQ(0, PRESCstReaderCollator_read(
                     queue, &l.fail, &l.data, &l.count, &l.infos, &l.count, -1, -1, -1, -1, -1,
                     reinterpret_cast<const PRESReaderQueueIndexCondition *>(&l), &rcs, nullptr,
                     nullptr));
    EXPECT_TRUE(capture.contains("precondition"));
    EXPECT_EQ(0, l.count);
}

}  // namespace
