/* The keyed reader queue's read and query condition counts: the edge cases
 * of the count rules, query-condition slots in both matching modes, their
 * inventory and removal, and a seeded model over 100 instances whose counts,
 * states and slot queues must always equal a recount. */
#include "CstReaderCollatorTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <bitset>
#include <random>
#include <vector>

namespace {

using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;

constexpr int32_t READ = PRES_SAMPLE_STATE_READ;
constexpr uint32_t NEW = PRES_VIEW_STATE_NEW;
constexpr uint32_t NOT_NEW = PRES_VIEW_STATE_NOT_NEW;
constexpr uint32_t ALIVE = PRES_INSTANCE_STATE_ALIVE;
constexpr uint32_t DISPOSED = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr uint32_t NO_WRITERS = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;

/* Slot 0 matches keys divisible by 3 (on the key only), slot 1 samples
 * whose text starts with an odd octet. */
int keyDivisibleBy3(void *, void *, void *, const void *sample, const PRESFilterSampleInfo *)
{
    // Key 0 matches as well. The verdict rests on the key alone, so it is the same for all data
    // samples of an instance, which is what lets slot 0 be installed as key-only.
    return static_cast<const KeyedTestSample *>(sample)->key % 3 == 0;
}
int oddText(void *, void *, void *, const void *sample, const PRESFilterSampleInfo *)
{
    // In ASCII 'a' is 97 and so odd, 'b' is 98 and even: of the texts 'a', 'b', 'c' the first and
    // third match.
    return (static_cast<const KeyedTestSample *>(sample)->text[0] & 1) != 0;
}
/* The serialized form of keyDivisibleBy3. */
int serializedKeyDivisibleBy3(void *, void *, void *, JIXCdrStream *stream,
                              const PRESFilterSampleInfo *)
{
    // The encapsulation header has to be read off the stream before the key. If either read fails,
    // the && chain ends in 0, which counts as no match.
    int32_t key = 0;
    return JIXCdrStream_deserializeEncapsulationHeader(stream) &&
           JIXCdrStream_deserializeLong(stream, &key) && key % 3 == 0;
}
// Indexed by slot. addEntry uses the table to reach its own verdicts, and the seeded model passes
// the same functions to the queue, so both sides judge a sample alike.
PRESCstReaderCollatorQueryEvaluateFunction const PREDICATES[2] = {keyDivisibleBy3, oddText};

// The helpers do by hand what the queue's receive, read, take and prune paths do to an entry,
// calling the condition-count functions under test at each step. expectRecount then derives the
// totals again from the instances, entries and samples and compares them with the counters kept
// along the way. A helper that skips a bookkeeping step or does it twice therefore fails the next
// recount.
class CstReaderCollatorConditionTest : public jixtest::CstReaderCollatorFixture {
protected:
    // Finds or registers the key's instance. A view state of 0 marks one that has had no state
    // yet; it is made NEW and ALIVE so that it maps to a valid combination. An instance that
    // already has a state keeps it, so the state changes of the tests and the model survive later
    // entries.
    PRESCstReaderCollatorRegisteredInstanceEntry *instanceOf(int32_t key)
    {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registerKey(key);
        if (r != nullptr && r->viewState == 0) {
            PRESCstReaderCollator_changeInstanceState(queue, r, NEW, ALIVE, nullptr, "test");
        }
        return r;
    }

    /* What committal does for a new entry: the instance, polledEntries,
     * the read counts, and the slots' verdicts, counts and queues. */
    PRESCstReaderCollatorEntry *addEntry(int32_t key, int samples, char text, bool notAlive = false)
    {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(key);
        EXPECT_NE(nullptr, r);
        if (r == nullptr) return nullptr;
        int32_t reason = 0;
        // The entry comes with one sample. For a not-alive entry the flags are 0, so that sample
        // carries no data.
        PRESCstReaderCollatorEntry *e = PRESCstReaderCollator_getCollatorEntry(
            queue, &reason, 1, notAlive ? 0 : 1, 0, notAlive ? 0 : 1, notAlive ? 0 : 1);
        EXPECT_NE(nullptr, e);
        if (e == nullptr) return nullptr;
        // Starts at 1 because the entry already holds its first sample. A not-alive entry stays at
        // one sample, whatever samples says.
        for (int i = 1; i < samples && !notAlive; ++i) {
            EXPECT_NE(nullptr, PRESCstReaderCollator_addCollatorSample(queue, &reason, e, 1, 0, 1));
        }
        int index = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n), ++index) {
            // The cast from list node to sample relies on the node being the first member of the
            // sample; the same holds for the entry casts further down.
            auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
            if (s->hasData) {
                auto *data = static_cast<KeyedTestSample *>(s->userData);
                data->key = key;
                // Successive samples get successive characters, so the verdict of slot 1
                // alternates within an entry while that of slot 0 stays the same.
                data->text[0] = static_cast<char>(text + index);
            }
        }
        // The instance is set before the condition counts are touched, as those are kept by the
        // instance's view and instance state.
        e->instance = r;
        if (notAlive) r->notAliveEntry = e;
        int32_t failReason = 0;
        EXPECT_EQ(e, PRESCstReaderCollator_addEntryToInstance(queue, &failReason, r, e, 0));
        // entryCount holds samples, not entries: an entry of three samples raises it by 3.
        r->entryCount += e->sampleCount;
        // Only counted entries use up the sample limits. The recount also expects
        // queue->countedSampleCount to match; this helper does not raise it itself but leaves that
        // to the queue functions it calls.
        if (e->counted) {
            r->samplesPerInstanceCount += e->sampleCount;
            queue->storedSampleCount += e->sampleCount;
        }
        // Appends to the polled list. e->polledNext is not written here, so a new entry has to
        // arrive with it null, or polled() would run on past the tail.
        e->polledPrevious = queue->polledTail;
        if (queue->polledTail != nullptr) {
            queue->polledTail->polledNext = e;
        } else {
            queue->polledHead = e;
        }
        queue->polledTail = e;
        // Like entryCount, polledCount counts samples.
        queue->polledCount += e->sampleCount;
        PRESCstReaderCollator_addEntryToReadConditionCount(queue, e, "test");
        for (int slot = 0; slot < 2; ++slot) {
            // Before a slot is installed its mask bit is clear and the sample is not judged here.
            // Such samples have to be found later by the inventory that addQueryConditionFilter
            // makes.
            if ((queue->queryConditionMask & (1u << slot)) == 0) continue;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
                // A sample without data cannot be given to a predicate. From a not-alive entry it
                // matches each installed slot, whatever its key: key 5 lands in slot 0 although 5
                // % 3 is 2.
                const bool match = s->hasData ? PREDICATES[slot](nullptr, nullptr, nullptr,
                                                                 s->userData, nullptr) != 0
                                              : notAlive;
                if (!match) continue;
                // The bit records the verdict, so that read, take and removal can find the
                // sample's slots again without evaluating the predicate.
                s->queryFilterBits |= 1u << slot;
                EXPECT_EQ(1, PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(queue, r, s, slot));
                PRESCstReaderCollator_addSampleToQueryConditionCount(queue, r, slot, nullptr, "test");
            }
        }
        return e;
    }

    /* What read does for one NOT_READ sample. */
    void readSample(PRESCstReaderCollatorEntry *e, PRESCstReaderCollatorSample *s)
    {
        // Reading twice changes nothing, which lets the model pick a sample without looking at its
        // state.
        if (s->state == READ) return;
        // Both removals run while the state is still NOT_READ, so that they lower the NOT_READ
        // side. Were s->state set first, they would take the sample for a read one and the counts
        // would drift.
        PRESCstReaderCollator_removeSampleFromReadConditionCount(queue, e, s, "test");
        PRESCstReaderCollator_removeSampleFromQueryConditionCounts(queue, e->instance, s, nullptr,
                                                                   "test");
        s->state = READ;
        // The read side counts entries, so only the first sample read in an entry adds it. With
        // one of three samples read, the entry stands on the READ and the NOT_READ side at once.
        if (++e->readSampleCount == 1) {
            PRESCstReaderCollator_addReadEntryToReadConditionCount(queue, e, "test");
        }
        for (int slot = 0; slot < 2; ++slot) {
            // Masked with the installed slots, so a bit without a slot raises no count.
            if ((s->queryFilterBits & queue->queryConditionMask & (1u << slot)) != 0) {
                PRESCstReaderCollator_addReadSampleToQueryConditionCount(queue, e->instance, slot,
                                                                         nullptr, "test");
            }
        }
    }

    // Unlinks the entry and then gives it back to the queue; the caller must not use e afterwards.
    void detach(PRESCstReaderCollatorEntry *e)
    {
        PRESCstReaderCollator_detachEntry(queue, e);
        PRESCstReaderCollator_releaseEntry(queue, e);
    }

    /* What take does for one sample (the entry goes with its last). */
    void takeSample(PRESCstReaderCollatorEntry *e, PRESCstReaderCollatorSample *s)
    {
        // The condition counts go down first, while the sample is still in the entry's list and
        // sampleCount and readSampleCount still include it. The plain counters follow.
        PRESCstReaderCollator_removeSampleFromReadConditionCount(queue, e, s, "test");
        PRESCstReaderCollator_removeSampleFromQueryConditionCounts(queue, e->instance, s, nullptr,
                                                                   "test");
        PRESCstReaderCollator_removeSampleFromQueryFilterQueues(queue, s);
        if (s->state == READ) --e->readSampleCount;
        REDAInlineList_removeNodeEA(&e->samples, &s->node);
        --e->sampleCount;
        --e->instance->entryCount;
        --queue->polledCount;
        // Here the queue's countedSampleCount is lowered explicitly, because the sample leaves on
        // its own and not along with its entry.
        if (e->counted) {
            PRESCstReaderCollator_countSamples(queue, -1);
            --e->instance->samplesPerInstanceCount;
            --queue->storedSampleCount;
        }
        PRESCstReaderCollator_returnCollatorSample(queue, e, s);
        // With its last sample the entry itself is released, so a caller holding e must not touch
        // it after that take.
        if (e->sampleCount == 0) detach(e);
    }

    /* What pruning does for a whole entry. */
    void removeEntry(PRESCstReaderCollatorEntry *e)
    {
        // The samples stay linked in the entry during the walk, so getNext remains valid. Unlike
        // takeSample, this lowers no sample totals: detachEntry and releaseEntry have to account
        // for the whole entry, which the following recount checks.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
            PRESCstReaderCollator_removeSampleFromQueryConditionCounts(queue, e->instance, s,
                                                                       nullptr, "test");
            PRESCstReaderCollator_removeSampleFromQueryFilterQueues(queue, s);
        }
        // The read condition count drops the entry as a whole, whereas the query condition counts
        // above go sample by sample.
        PRESCstReaderCollator_removeEntryFromReadConditionCount(queue, e, "test");
        detach(e);
    }

    // Returns a copy of the list's pointers, so a caller may remove entries while looping over it.
    // The pointers hold only until their entries are released.
    std::vector<PRESCstReaderCollatorEntry *> polled() const
    {
        std::vector<PRESCstReaderCollatorEntry *> v;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            v.push_back(e);
        }
        return v;
    }

    /* Every count, state, slot queue and node equal to a recount. */
    void expectRecount(const std::string &where)
    {
        // The ASSERTs below leave only this function, not the test, so a long-running caller has
        // to check HasFatalFailure itself.
        SCOPED_TRACE(where);
        // Two streams of 12 state combinations each. The elements count instances, not samples or
        // entries.
        int32_t counts[24] = {};
        int32_t slotCounts[2][24] = {};
        int32_t slotQueueSize[2] = {};
        int32_t polledSamples = 0, countedSamples = 0;
        for (PRESCstReaderCollatorRegisteredInstanceEntry *r = queue->registeredInstancesHead;
             r != nullptr; r = r->next) {
            int readEntries = 0, notReadEntries = 0;
            int32_t match[2][2] = {};
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                auto *e = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
                int read = 0;
                for (REDAInlineListNode *m = REDAInlineList_getFirst(&e->samples); m != nullptr;
                     m = REDAInlineListNode_getNext(m)) {
                    auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(m);
                    if (s->state == READ) ++read;
                    const uint32_t active = s->queryFilterBits & queue->queryConditionMask;
                    // A sample has exactly one membership node for each installed slot it matches,
                    // in both matching modes.
                    ASSERT_EQ(static_cast<int32_t>(std::bitset<32>(active).count()),
                              REDAInlineList_getSize(&s->filterMemberships));
                    for (int slot = 0; slot < 2; ++slot) {
                        // Index 0 is READ and 1 is NOT_READ, the same order as combinations c and
                        // c + 1 below.
                        if (active & (1u << slot)) ++match[slot][s->state == READ ? 0 : 1];
                    }
                }
                ASSERT_EQ(read, e->readSampleCount);
                ASSERT_EQ(REDAInlineList_getSize(&e->samples), e->sampleCount);
                // An entry may count on both sides: with 1 of 3 samples read it adds one to
                // readEntries and one to notReadEntries.
                if (read > 0) ++readEntries;
                if (read < e->sampleCount) ++notReadEntries;
            }
            int32_t held = 0, counted = 0;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                auto *e = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
                held += e->sampleCount;
                if (e->counted) counted += e->sampleCount;
            }
            ASSERT_EQ(held, r->entryCount);
            ASSERT_EQ(counted, r->samplesPerInstanceCount);
            polledSamples += held;
            countedSamples += counted;
            ASSERT_EQ(readEntries, r->readEntryCount);
            ASSERT_EQ(notReadEntries, r->notReadEntryCount);
            // Asked for READ, this gives the lower index of the pair; NOT_READ with the same view
            // and instance state is the next one.
            const int c = PRESCstReaderCollator_stateCombination(queue, READ, r->viewState,
                                                                 r->instanceState);
            // However many entries an instance has, it adds at most 1 to each of the two
            // combinations.
            if (readEntries > 0) ++counts[c];
            if (notReadEntries > 0) ++counts[c + 1];
            for (int slot = 0; slot < 2; ++slot) {
                if ((queue->queryConditionMask & (1u << slot)) == 0) continue;
                // Every registered instance must have its filter counts while a slot is installed,
                // also one that holds no samples.
                ASSERT_NE(nullptr, r->filterCounts);
                const PRESCstReaderCollatorInstanceFilterCount &fc = r->filterCounts[slot];
                ASSERT_EQ(match[slot][0], fc.readCount);
                ASSERT_EQ(match[slot][1], fc.notReadCount);
                if (match[slot][0] > 0) ++slotCounts[slot][c];
                if (match[slot][1] > 0) ++slotCounts[slot][c + 1];
                const int32_t total = match[slot][0] + match[slot][1];
                // With ordered access the slot's queue has one node per matching sample and the
                // instance has no node of its own. Otherwise the queue has one node per instance
                // with a match, and that node lists the instance's matching samples. For two
                // instances with 3 and 1 matches the queue size is 4 or 2.
                if (queue->orderedFilterQueues) {
                    slotQueueSize[slot] += total;
                    ASSERT_EQ(nullptr, fc.memberNode);
                } else {
                    auto *inode =
                        static_cast<PRESCstReaderCollatorInstanceFilterMemberNode *>(fc.memberNode);
                    // The instance node exists exactly as long as the instance has a matching
                    // sample, so a leftover node is caught as well as a missing one.
                    ASSERT_EQ(total > 0, inode != nullptr);
                    if (inode != nullptr) {
                        ASSERT_EQ(total, REDAInlineList_getSize(&inode->samples));
                        ++slotQueueSize[slot];
                    }
                }
            }
        }
        ASSERT_EQ(polledSamples, queue->polledCount);
        ASSERT_EQ(countedSamples, queue->countedSampleCount);
        ASSERT_EQ(countedSamples, queue->storedSampleCount);
        PRESReadConditionStateMask state = 0;
        for (int c = 0; c < 24; ++c) {
            ASSERT_EQ(counts[c], queue->readConditionCounts[c]) << "combination " << c;
            // The state mask has bit c set exactly when some instance is counted in combination c.
            if (counts[c] > 0) state |= 1u << c;
        }
        ASSERT_EQ(state, PRESCstReaderCollator_getReadConditionState(queue));
        // A queue of kind 2 uses combinations 12 to 23, the others 0 to 11; a bit in the wrong
        // half is an error even if the counts agree.
        const uint32_t streamBits = queue->queueKind == 2 ? 0xFFF000u : 0xFFFu;
        ASSERT_EQ(0u, state & ~streamBits);
        PRESReaderQueueQueryConditionState qc;
        PRESCstReaderCollator_getQueryConditionState(queue, &qc);
        for (int slot = 0; slot < 2; ++slot) {
            // Counts of slots that are not installed are left unchecked.
            if ((queue->queryConditionMask & (1u << slot)) == 0) continue;
            const PRESCstReaderCollatorQueryConditionSlot &s = queue->queryConditionFilters[slot];
            PRESReadConditionStateMask slotState = 0;
            for (int c = 0; c < 24; ++c) {
                ASSERT_EQ(slotCounts[slot][c], s.counts[c]) << "slot " << slot << " combination " << c;
                if (slotCounts[slot][c] > 0) slotState |= 1u << c;
            }
            ASSERT_EQ(slotState, s.state);
            ASSERT_EQ(slotState, qc.state[slot]);
            // In this query a slot's changedMask bit means that its state is not empty.
            ASSERT_EQ(slotState != 0, (qc.changedMask & (1u << slot)) != 0);
            ASSERT_EQ(slotQueueSize[slot], REDAInlineList_getSize(&s.matchingQueue));
        }
    }

    // Slot 0 is installed with the key-only flag set, slot 1 without it. changes may be null;
    // otherwise it gathers the results of both calls.
    void installSlots(PRESReaderQueueQueryConditionState *changes)
    {
        ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                         queue, 0, nullptr, nullptr, keyDivisibleBy3, nullptr, nullptr, 1, 0,
                         changes));
        ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                         queue, 1, nullptr, nullptr, oddText, nullptr, nullptr, 0, 0, changes));
    }
};

// The index expected for a set of states, worked out apart from the queue's own function. With the
// DDS state bits, NOT_READ, NEW, ALIVE gives 1 + 0 + 0 = 1, and READ, NOT_NEW, DISPOSED gives 0 +
// 2 + 4 = 6. The mask 6 drops the ALIVE bit, so ALIVE adds 0, DISPOSED 4 and NO_WRITERS 8. The
// largest sum is 11, and stream 1 shifts the range to 12 to 23.
int combination(int32_t sample, uint32_t view, uint32_t instance, int stream = 0)
{
    return (sample - 1) + 2 * static_cast<int>(view - 1) + 2 * static_cast<int>(instance & 6u) +
           12 * stream;
}

TEST_F(CstReaderCollatorConditionTest, ReadConditionCountsCountInstances)
{
    property.maxQueryConditionFilters = 2;
    create();
    /* Three NOT_READ samples in one entry raise the combination once. */
    PRESCstReaderCollatorEntry *e = addEntry(3, 3, 'a');
    const int notRead = combination(2, NEW, ALIVE);
    EXPECT_EQ(1, queue->readConditionCounts[notRead]);
    EXPECT_EQ(1u << notRead, queue->readConditionState);
    /* A second entry of the same instance changes nothing. */
    PRESCstReaderCollatorEntry *second = addEntry(3, 1, 'a');
    EXPECT_EQ(1, queue->readConditionCounts[notRead]);
    /* Another instance counts once more. */
    addEntry(4, 1, 'a');
    EXPECT_EQ(2, queue->readConditionCounts[notRead]);
    expectRecount("three entries");
    /* Taking two of three samples changes nothing; the third (with the
     * second entry still NOT_READ) neither. */
    auto sampleAt = [](PRESCstReaderCollatorEntry *entry, int i) {
        REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples);
        while (i-- > 0) n = REDAInlineListNode_getNext(n);
        return reinterpret_cast<PRESCstReaderCollatorSample *>(n);
    };
    // Taken from the back, so the lower indexes still name the same samples for the next takes.
    takeSample(e, sampleAt(e, 2));
    takeSample(e, sampleAt(e, 1));
    EXPECT_EQ(2, queue->readConditionCounts[notRead]);
    takeSample(e, sampleAt(e, 0));
    // Entry e is gone with this take, but instance 3 keeps its second entry and instance 4 its
    // own, so the count stays 2.
    EXPECT_EQ(2, queue->readConditionCounts[notRead]);
    expectRecount("first entry taken");
    /* Reading the last NOT_READ sample of instance 3 moves it to READ. */
    readSample(second, sampleAt(second, 0));
    // Instance 3 has no NOT_READ sample left, so the count falls from 2 to 1, which is instance 4.
    // The index below, notRead - 1, is the READ twin.
    EXPECT_EQ(1, queue->readConditionCounts[notRead]);
    EXPECT_EQ(1, queue->readConditionCounts[notRead - 1]);
    expectRecount("read");
    /* A state change of an instance with READ and NOT_READ entries moves
     * both counts. */
    addEntry(3, 1, 'a');
    // Instance 3 now has one read and one unread entry, so the state change has to move a count
    // from index 0 to 6 and another from 1 to 7.
    PRESCstReaderCollatorRegisteredInstanceEntry *r = second->instance;
    PRESCstReaderCollator_changeInstanceState(queue, r, NOT_NEW, DISPOSED, nullptr, "dispose");
    EXPECT_EQ(1, queue->readConditionCounts[combination(1, NOT_NEW, DISPOSED)]);
    EXPECT_EQ(1, queue->readConditionCounts[combination(2, NOT_NEW, DISPOSED)]);
    EXPECT_EQ(0, queue->readConditionCounts[notRead - 1]);
    expectRecount("disposed");
    for (PRESCstReaderCollatorEntry *p : polled()) removeEntry(p);
    expectRecount("empty");
    EXPECT_EQ(0u, queue->readConditionState);
}

TEST_F(CstReaderCollatorConditionTest, TopicQueryQueueUsesTheUpperBits)
{
    // A topic query GUID that is set makes the queue one of kind 2, as the assertion after
    // create() confirms.
    property.topicQueryGuid = {1, 2, 3, 4};
    property.maxQueryConditionFilters = 2;
    create();
    ASSERT_EQ(2, queue->queueKind);
    installSlots(nullptr);
    addEntry(3, 2, 'a');
    addEntry(5, 1, 'b', true);
    // Both instances are NEW and ALIVE, since addEntry leaves the instance state alone even for a
    // not-alive entry. They share index 1 + 12 = 13, in slot 0 too, where key 5 matches by having
    // no data.
    const int notRead = combination(2, NEW, ALIVE, 1);
    EXPECT_EQ(1u << notRead, queue->readConditionState);
    EXPECT_EQ(1u << notRead, queue->queryConditionFilters[0].state);
    expectRecount("topic query");
}

TEST_F(CstReaderCollatorConditionTest, SlotsInBothModesWithInventoryAndRemoval)
{
    for (int ordered : {1, 0}) {
        SCOPED_TRACE(ordered ? "ordered" : "per instance");
        // The fixture's property object is used again in each round, so it is reset before the
        // mode is chosen.
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.maxQueryConditionFilters = 2;
        property.orderedAccess = ordered;
        create();
        EXPECT_EQ(ordered, queue->orderedFilterQueues);
        EXPECT_EQ(ordered == 0, queue->instanceFilterMemberNodePool != nullptr);
        /* Samples held before the slots exist. */
        addEntry(3, 2, 'a');  /* slot 0 both; slot 1 the second ('b') */
        addEntry(4, 2, 'a');  /* slot 1 the second */
        addEntry(6, 1, 'b', true); /* not alive: both */
        addEntry(3, 1, 'c');  /* slot 0; slot 1 ('c' odd) */
        PRESReaderQueueQueryConditionState changes;
        // Must start zeroed: each install adds its slot's bit, so the mask reads 3 after both.
        std::memset(&changes, 0, sizeof changes);
        const int32_t epoch = queue->queryConditionEpoch;
        installSlots(&changes);
        EXPECT_EQ(epoch + 1, queue->queryConditionEpoch); /* slot 0 is key-only */
        EXPECT_EQ(1, queue->keyOnlyQueryFilterCount);
        EXPECT_EQ(3u, changes.changedMask);
        EXPECT_EQ(queue->queryConditionFilters[0].state, changes.state[0]);
        EXPECT_EQ(queue->queryConditionFilters[1].state, changes.state[1]);
        const int notRead = combination(2, NEW, ALIVE);
        // Instance 3 counts once despite three matching samples; key 4 does not match.
        EXPECT_EQ(2, queue->queryConditionFilters[0].counts[notRead]); /* instances 3 and 6 */
        // Instances 3 and 4 match through their 'a' samples, instance 6 because its sample has no
        // data.
        EXPECT_EQ(3, queue->queryConditionFilters[1].counts[notRead]);
        // Ordered: three samples of instance 3 and one of instance 6 make 4 nodes. Per instance:
        // one node for each of the two.
        EXPECT_EQ(ordered ? 4 : 2, REDAInlineList_getSize(&queue->queryConditionFilters[0].matchingQueue));
        expectRecount("inventory");
        /* Re-adding slot 1 recounts only it. */
        const PRESCstReaderCollatorQueryConditionSlot slot0 = queue->queryConditionFilters[0];
        PRESCstReaderCollator_removeQueryConditionFilter(queue, 1);
        EXPECT_EQ(1u, queue->queryConditionMask);
        expectRecount("slot 1 removed");
        std::memset(&changes, 0, sizeof changes);
        ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                         queue, 1, nullptr, nullptr, oddText, nullptr, nullptr, 0, 0, &changes));
        EXPECT_EQ(2u, changes.changedMask);
        // Slot 0's counts must be untouched; an inventory that went over all installed slots would
        // count its samples twice.
        EXPECT_EQ(0, std::memcmp(slot0.counts, queue->queryConditionFilters[0].counts,
                                 sizeof slot0.counts));
        expectRecount("slot 1 again");
        /* An instance node goes with the instance's last matching sample. */
        for (PRESCstReaderCollatorEntry *e : polled()) {
            // The user data is tested before the key is read, as an entry without data may have
            // none.
            if (static_cast<KeyedTestSample *>(e->firstSample.userData) != nullptr &&
                e->hasData && static_cast<KeyedTestSample *>(e->firstSample.userData)->key == 3) {
                removeEntry(e);
            }
        }
        expectRecount("instance 3 gone");
        PRESCstReaderCollator_removeQueryConditionFilter(queue, 0);
        PRESCstReaderCollator_removeQueryConditionFilter(queue, 1);
        EXPECT_EQ(0, queue->keyOnlyQueryFilterCount);
        // The samples are still held here: removing a slot has to clear its bit and membership
        // node from each of them, or a later filter in that slot would inherit old verdicts.
        for (PRESCstReaderCollatorEntry *e : polled()) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
                EXPECT_EQ(0u, s->queryFilterBits);
                EXPECT_EQ(0, REDAInlineList_getSize(&s->filterMemberships));
            }
        }
        expectRecount("slots removed");
        destroy();
        // Entries were still in the queue at destroy(), so this shows that their sample buffers
        // went back to the type as well.
        EXPECT_EQ(0, KeyedTestType::loanedSamples());
    }
}

TEST_F(CstReaderCollatorConditionTest, SerializedEvaluationAndSlotFailures)
{
    property.maxQueryConditionFilters = 2;
    property.filterOnSerializedOnly = 1;
    create();
    addEntry(3, 1, 'a');
    addEntry(4, 1, 'a');
    PRESReaderQueueQueryConditionState changes;
    std::memset(&changes, 0, sizeof changes);
    // No deserialized predicate is given, only the serialized one, and the last flag is set, so
    // the verdict has to come from the sample's serialized form.
    ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                     queue, 0, nullptr, nullptr, nullptr, serializedKeyDivisibleBy3, nullptr, 0, 1,
                     &changes));
    // Key 3 matches and key 4 does not.
    EXPECT_EQ(1, queue->queryConditionFilters[0].counts[combination(2, NEW, ALIVE)]);
    expectRecount("serialized");
    /* A slot out of range or in use is refused. */
    {
        // In a block of its own, so that this capture ends before the next one begins.
        LogCapture log;
        // With two filters allowed the valid slots are 0 and 1, so 2 is out of range.
        EXPECT_EQ(0, PRESCstReaderCollator_addQueryConditionFilter(
                         queue, 2, nullptr, nullptr, oddText, nullptr, nullptr, 0, 0, nullptr));
        EXPECT_EQ(0, PRESCstReaderCollator_addQueryConditionFilter(
                         queue, 0, nullptr, nullptr, oddText, nullptr, nullptr, 0, 0, nullptr));
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    /* A type that cannot serialize stops the inventory, logged. */
    plugin.serializeFnc = nullptr;
    LogCapture log;
    EXPECT_EQ(0, PRESCstReaderCollator_addQueryConditionFilter(
                     queue, 1, nullptr, nullptr, nullptr, serializedKeyDivisibleBy3, nullptr, 0, 1,
                     &changes));
    EXPECT_TRUE(log.contains("serialize failed")) << log.text();
    // A failed inventory must still leave counts, bits and queues in step with each other.
    expectRecount("failed inventory");
}

TEST_F(CstReaderCollatorConditionTest, InventoryStopsConsistentlyWhenNodesRunOut)
{
    for (int ordered : {1, 0}) {
        SCOPED_TRACE(ordered ? "ordered" : "per instance");
        // Each round builds a new queue and lets a later allocation fail, until the inventory runs
        // through without a failure.
        for (jixtest::AllocationFailureSweep sweep("inventory"); sweep.next();) {
            PRESCstReaderCollatorProperty_setDefault(&property);
            property.maxQueryConditionFilters = 1;
            property.orderedAccess = ordered;
            // Small pools force the inventory to allocate nodes, which gives the sweep something
            // to fail.
            property.initialSamples = 1;
            property.initialInstances = 1;
            create();
            // Keys 0, 3, up to 33, all divisible by 3: 12 instances with 24 matching samples.
            for (int32_t k = 0; k < 12; ++k) addEntry(3 * k, 2, 'a');
            PRESReaderQueueQueryConditionState changes;
            std::memset(&changes, 0, sizeof changes);
            LogCapture log;
            // Armed only now, so that the failure hits the inventory and not the setup.
            sweep.arm();
            const int ok = PRESCstReaderCollator_addQueryConditionFilter(
                queue, 0, nullptr, nullptr, keyDivisibleBy3, nullptr, nullptr, 1, 0, &changes);
            const bool complete = sweep.disarm();
            // The call must fail exactly when an allocation did.
            EXPECT_EQ(complete, ok == 1);
            // Also checked after a failure: the samples judged before it have to agree with the
            // counts and the slot queue.
            expectRecount("after the inventory");
            if (!ok) {
                EXPECT_TRUE(log.contains("FilterMemberNode")) << log.text();
            } else {
                // 12, not 24, because the slot's counts go by instance.
                EXPECT_EQ(12, queue->queryConditionFilters[0].counts[combination(2, NEW, ALIVE)]);
            }
            destroy();
        }
    }
}

TEST_F(CstReaderCollatorConditionTest, SeededModelKeepsCountsEqualToARecount)
{
    const uint32_t views[] = {NEW, NOT_NEW};
    const uint32_t states[] = {ALIVE, DISPOSED, NO_WRITERS};
    for (int ordered : {1, 0}) {
        // Fixed seeds let a failing run be repeated in the same build; the trace names the mode
        // and the seed.
        for (uint32_t seed : {1u, 7u, 2024u}) {
            SCOPED_TRACE(std::string(ordered ? "ordered" : "per instance") + " seed " +
                         std::to_string(seed));
            PRESCstReaderCollatorProperty_setDefault(&property);
            property.maxQueryConditionFilters = 2;
            property.orderedAccess = ordered;
            property.initialInstances = 4; /* the pools grow */
            property.initialSamples = 4;
            create();
            std::mt19937 rng(seed);
            auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
            installSlots(nullptr);
            for (int step = 0; step < 1500; ++step) {
                const uint32_t op = pick(100);
                // Fetched anew at each step, because the step before may have released entries.
                std::vector<PRESCstReaderCollatorEntry *> held = polled();
                // Of 100 draws 40 add, 15 read, 15 take, 10 remove an entry, 16 change an
                // instance's state and 4 replace a slot. An empty queue forces an add, so the
                // branches below do not call pick(0), which would divide by zero.
                if (op < 40 || held.empty()) {
                    // 100 keys, one to three samples, and one entry in ten not alive.
                    addEntry(static_cast<int32_t>(pick(100)), 1 + static_cast<int>(pick(3)),
                             static_cast<char>('a' + pick(26)), pick(10) == 0);
                } else if (op < 55) {
                    PRESCstReaderCollatorEntry *e = held[pick(static_cast<uint32_t>(held.size()))];
                    REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
                    for (uint32_t i = pick(static_cast<uint32_t>(e->sampleCount)); i > 0; --i) {
                        n = REDAInlineListNode_getNext(n);
                    }
                    readSample(e, reinterpret_cast<PRESCstReaderCollatorSample *>(n));
                } else if (op < 70) {
                    PRESCstReaderCollatorEntry *e = held[pick(static_cast<uint32_t>(held.size()))];
                    REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
                    for (uint32_t i = pick(static_cast<uint32_t>(e->sampleCount)); i > 0; --i) {
                        n = REDAInlineListNode_getNext(n);
                    }
                    takeSample(e, reinterpret_cast<PRESCstReaderCollatorSample *>(n));
                } else if (op < 80) {
                    removeEntry(held[pick(static_cast<uint32_t>(held.size()))]);
                } else if (op < 96) {
                    PRESCstReaderCollatorRegisteredInstanceEntry *r =
                        held[pick(static_cast<uint32_t>(held.size()))]->instance;
                    // The drawn states may equal the present ones; such a change has to leave the
                    // counts as they are.
                    PRESCstReaderCollator_changeInstanceState(queue, r, views[pick(2)],
                                                              states[pick(3)], nullptr, "model");
                } else {
                    const int slot = static_cast<int>(pick(2));
                    // Removing and adding the slot again while samples are held makes the
                    // inventory rebuild what the single steps had built up.
                    PRESCstReaderCollator_removeQueryConditionFilter(queue, slot);
                    PRESReaderQueueQueryConditionState changes;
                    std::memset(&changes, 0, sizeof changes);
                    ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                                     queue, slot, nullptr, nullptr, PREDICATES[slot], nullptr,
                                     nullptr, slot == 0, 0, &changes));
                }
                // A recount walks everything held, so it runs at every 25th step, 60 times in a
                // run of 1500.
                if (step % 25 == 0) {
                    expectRecount("step " + std::to_string(step));
                    // Ends the test at the first mismatch, as later steps would only repeat it.
                    if (HasFatalFailure()) return;
                }
            }
            expectRecount("end");
            for (PRESCstReaderCollatorEntry *e : polled()) removeEntry(e);
            expectRecount("emptied");
            // With both slots still installed and no samples left, the states must have gone back
            // to 0 by the decrements alone.
            EXPECT_EQ(0u, queue->readConditionState);
            EXPECT_EQ(0u, queue->queryConditionFilters[0].state);
            EXPECT_EQ(0u, queue->queryConditionFilters[1].state);
            EXPECT_EQ(0, queue->countedSampleCount);
            destroy();
            EXPECT_EQ(0, KeyedTestType::loanedSamples());
        }
    }
}

}  // namespace
