/* The keyed reader queue's read and query condition counts and the slots'
 * queues of matching samples.
 *
 * Invariants (with the instance states of CstReaderCollatorState.cpp):
 * 1. readConditionCounts[c] is the number of registered instances in c's
 *    view and instance state whose readEntryCount (c READ) or
 *    notReadEntryCount (c NOT_READ) is above 0; readConditionState has the
 *    bits of the counts above 0.
 * 2. A registered instance's readEntryCount (notReadEntryCount) is the
 *    number of its entries holding a READ (NOT_READ) sample.
 * 3. For an active slot, an instance's filterCounts[slot] count the
 *    instance's READ and NOT_READ samples carrying the slot's bit; the slot
 *    counts and state follow as in 1.
 * 4. A sample carrying an active slot's bit has exactly one member node of
 *    that slot, in its filterMemberships; in per-instance mode an instance
 *    node exists exactly while it holds a sample node. */
#include "presentation/CstReaderCollatorImpl.h"

#include "cdr/CdrStream.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *INVENTORY_CONTEXT = "PRESCstReaderCollator_initializeQueryConditionInventory";
constexpr const char *QUEUE_CONTEXT = "PRESCstReaderCollator_addSampleToQueryFilterQueueFnc";
// Plugin kinds whose samples may be filtered in serialized form. The inventory compares them with
// the type plugin's kind, and the slot must also have its serialized flag set.
constexpr uint32_t PLUGIN_KIND_DYNAMIC = 0x982467;
constexpr uint32_t PLUGIN_KIND_JAVA = 0x4A415641;

/* counts[c] + 1; the bit set at 0 -> 1. Returns: 1 when the bit changed. */
int raise(int32_t counts[24], PRESReadConditionStateMask *state, int c)
{
    // A negative c is ignored, so the result of the state combination can be passed on unchecked.
    // Other values must be below 24, the length of counts.
    if (c < 0) return 0;
    if (counts[c]++ != 0) return 0;
    *state |= 1u << c;
    return 1;
}

/* counts[c] - 1; the bit cleared at 1 -> 0. Returns: 1 when it changed. */
int lower(int32_t counts[24], PRESReadConditionStateMask *state, int c)
{
    if (c < 0) return 0;
    // The caller must pair this with an earlier raise of the same c; from 2 the count drops to 1
    // and the bit stays, from 1 it drops to 0 and the bit goes.
    if (--counts[c] != 0) return 0;
    *state &= ~(1u << c);
    return 1;
}

// Index into the 24 counts for a sample state together with the view and instance state r has at
// this moment. A count must therefore be lowered while r still has the states it was raised under,
// or a different counter is hit.
int combinationOf(const PRESCstReaderCollator *q,
                  const PRESCstReaderCollatorRegisteredInstanceEntry *r, int32_t sampleState)
{
    return PRESCstReaderCollator_stateCombination(q, sampleState, r->viewState, r->instanceState);
}

// Records the slot's whole state rather than the bit that moved, so it has to run after raise or
// lower. If several bits of one slot change in a call, the last copy holds them all.
void markChanged(PRESCstReaderCollator *q, PRESReaderQueueQueryConditionState *changes, int slot)
{
    if (changes == nullptr) return;
    changes->changedMask |= 1u << slot;
    changes->state[slot] = q->queryConditionFilters[slot].state;
}

bool slotActive(const PRESCstReaderCollator *q, int slot)
{
    // The range tests come first because a shift by a negative amount or by 32 and more is
    // undefined.
    return slot >= 0 && slot < 32 && slot < q->property.maxQueryConditionFilters &&
           (q->queryConditionMask & (1u << slot)) != 0;
}

// Steps back from the embedded sampleNode to the member node around it. Links from a sample's
// filterMemberships need this; links from a queue are cast directly, as queueNode lies at the
// start of the node.
PRESCstReaderCollatorSampleFilterMemberNode *nodeOfSampleLink(REDAInlineListNode *link)
{
    return reinterpret_cast<PRESCstReaderCollatorSampleFilterMemberNode *>(
        reinterpret_cast<char *>(link) -
        offsetof(PRESCstReaderCollatorSampleFilterMemberNode, sampleNode));
}

/* Unlinks node from its queue and from its sample, gives an emptied
 * instance node back, and returns node to its pool. */
void releaseSampleNode(PRESCstReaderCollator *q, PRESCstReaderCollatorSampleFilterMemberNode *node)
{
    // The node has to leave its queue before the size test below: in per-instance mode that queue
    // is the instance node's samples list, and it reaches 0 only once the last node is out.
    if (node->queueNode.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(node->queueNode.inlineList, &node->queueNode);
    }
    if (node->sampleNode.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(node->sampleNode.inlineList, &node->sampleNode);
    }
    PRESCstReaderCollatorInstanceFilterMemberNode *inode = node->instanceNode;
    // Nodes queued in ordered mode have no instance node, as it stays null from the clearing at
    // creation.
    if (inode != nullptr && REDAInlineList_getSize(&inode->samples) == 0) {
        if (inode->instance->filterCounts != nullptr) {
            // Clearing the pointer makes the instance's next matching sample get a new instance
            // node instead of using one already back in the pool.
            inode->instance->filterCounts[inode->slot].memberNode = nullptr;
        }
        if (inode->queueNode.inlineList != nullptr) {
            REDAInlineList_removeNodeEA(inode->queueNode.inlineList, &inode->queueNode);
        }
        REDAFastBufferPool_returnBuffer(q->instanceFilterMemberNodePool, inode);
    }
    REDAFastBufferPool_returnBuffer(q->sampleFilterMemberNodePool, node);
}

/* Evaluates slot on sample: serialized when the type asks for it.
 * Returns: 1 match, 0 no match, -1 failure (logged). */
int evaluate(PRESCstReaderCollator *q, const PRESCstReaderCollatorQueryConditionSlot &s,
             const PRESCstReaderCollatorSample *sample, int serialized)
{
    PRESFilterSampleInfo info;
    // The info is built from addresses inside the sample, so the sample has to stay in place until
    // the filter function has returned.
    PRESFilterSampleInfo_initialize(&info, &sample->relatedWriterGuid, &sample->relatedSn,
                                    &sample->relatedSourceGuid, &sample->relatedReaderGuid, 0);
    if (!serialized) {
        // A slot without a function for the chosen form matches nothing; this counts as 0, not as
        // a failure.
        return s.evaluate != nullptr &&
                       s.evaluate(s.filterValue, s.parameter, s.compileData, sample->userData, &info)
                   ? 1
                   : 0;
    }
    PRESTypePlugin *plugin = q->typePlugin;
    const uint16_t encapsulation =
        static_cast<uint16_t>(JIXCdrEncapsulation_getNativeCdrEncapsulationId());
    if (plugin->serializeFnc == nullptr || plugin->getSerializedSampleSizeFnc == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, INVENTORY_CONTEXT, &JIX_LOG_ANY_s,
                                  "serialize failed");
        return -1;
    }
    // The size is asked for with the same encapsulation that serializeFnc gets below, so that the
    // buffer fits what is written.
    const uint32_t size = plugin->getSerializedSampleSizeFnc(q->typePluginEndpointData, 1,
                                                             encapsulation, 0, sample->userData);
    // A size above 0x7FFFFFFF would turn negative in the cast to int32_t, so it is handled like a
    // failed allocation.
    char *buffer = size > 0x7FFFFFFFu ? nullptr
                                      : PRESCstReaderCollator_getSampleBufferWithSize(
                                            q, static_cast<int32_t>(size));
    if (buffer == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, INVENTORY_CONTEXT,
                                  &JIX_LOG_CREATION_FAILURE_s, "buffer");
        return -1;
    }
    JIXCdrStream st;
    JIXCdrStream_init(&st);
    JIXCdrStream_attachBuffer(&st, buffer, static_cast<int>(size));
    // Stays -1 unless serialization succeeds. From here on both outcomes run to the end of the
    // function, so the buffer is given back in either case.
    int result = -1;
    if (!plugin->serializeFnc(q->typePluginEndpointData, sample->userData, &st, 1, encapsulation,
                              1, nullptr)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, INVENTORY_CONTEXT, &JIX_LOG_ANY_s,
                                  "serialize failed");
    } else {
        // Attaches the buffer again with the length actually written, so the filter reads the
        // serialized bytes and not the rest of the estimated size. With 64 bytes reserved and 52
        // written, the stream is 52 long.
        JIXCdrStream_attachBuffer(&st, buffer, JIXCdrStream_getCurrentPositionOffset(&st));
        result = s.evaluateSerialized != nullptr &&
                         s.evaluateSerialized(s.filterValue, s.parameter, s.compileData, &st, &info)
                     ? 1
                     : 0;
    }
    PRESCstReaderCollator_returnSampleBuffer(q, buffer);
    return result;
}

// Counts one more matching sample of r, and moves the slot's count only when it is r's first in
// that sample state. With two unread matches, the first takes notReadCount from 0 to 1 and raises
// the slot's count; the second makes it 2 and leaves the slot alone. The slot thus counts
// instances, not samples.
void addToSlotCount(PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r,
                    int slot, int32_t sampleState, PRESReaderQueueQueryConditionState *changes)
{
    if (r->filterCounts == nullptr || slot < 0 || slot >= q->property.maxQueryConditionFilters) {
        return;
    }
    PRESCstReaderCollatorInstanceFilterCount &fc = r->filterCounts[slot];
    int32_t &count = sampleState == PRES_SAMPLE_STATE_READ ? fc.readCount : fc.notReadCount;
    if (count++ != 0) return;
    PRESCstReaderCollatorQueryConditionSlot &s = q->queryConditionFilters[slot];
    // The change is reported only when the slot's bit flips; a second instance in the same
    // combination raises the count from 1 to 2 and reports nothing.
    if (raise(s.counts, &s.state, combinationOf(q, r, sampleState))) markChanged(q, changes, slot);
}

}  // namespace

PRESReadConditionStateMask PRESCstReaderCollator_getReadConditionState(
    const PRESCstReaderCollator *queue)
{
    return queue->readConditionState;
}

// Gives a full snapshot, so changedMask here means the active slots with a nonzero state, not
// those that changed lately. With slots 0 and 2 active the mask starts as 5; if slot 2 has state
// 0, it ends as 1. States of inactive slots are 0.
void PRESCstReaderCollator_getQueryConditionState(const PRESCstReaderCollator *q,
                                                  PRESReaderQueueQueryConditionState *stateOut)
{
    std::memset(stateOut, 0, sizeof *stateOut);
    stateOut->changedMask = q->queryConditionMask;
    for (int slot = 0; slot < 32; ++slot) {
        if ((q->queryConditionMask & (1u << slot)) == 0) continue;
        stateOut->state[slot] = q->queryConditionFilters[slot].state;
        if (stateOut->state[slot] == 0) stateOut->changedMask &= ~(1u << slot);
    }
}

void PRESCstReaderCollator_addEntryToReadConditionCount(PRESCstReaderCollator *q,
                                                        const PRESCstReaderCollatorEntry *e,
                                                        const char * /*contextText*/)
{
    PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
    // An entry without samples is not counted. Removal agrees with this: with 0 read of 0 samples,
    // neither of its tests holds.
    if (e->sampleCount == 0 || r == nullptr) return;
    if (r->notReadEntryCount++ == 0) {
        raise(q->readConditionCounts, &q->readConditionState,
              combinationOf(q, r, PRES_SAMPLE_STATE_NOT_READ));
    }
}

// To be called once per entry, when it comes to hold a READ sample. There is no check for a second
// call, which would count the entry twice.
void PRESCstReaderCollator_addReadEntryToReadConditionCount(PRESCstReaderCollator *q,
                                                            const PRESCstReaderCollatorEntry *e,
                                                            const char * /*contextText*/)
{
    PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
    if (r == nullptr) return;
    if (r->readEntryCount++ == 0) {
        raise(q->readConditionCounts, &q->readConditionState,
              combinationOf(q, r, PRES_SAMPLE_STATE_READ));
    }
}

// Undoes the entry's part in both counts, judging by its sample counters, so it must run while
// these still describe the entry as it was counted.
void PRESCstReaderCollator_removeEntryFromReadConditionCount(PRESCstReaderCollator *q,
                                                             const PRESCstReaderCollatorEntry *e,
                                                             const char * /*contextText*/)
{
    PRESCstReaderCollatorRegisteredInstanceEntry *r = e->instance;
    if (r == nullptr) return;
    // The decrement sits behind the && and runs only if the entry holds an unread sample. With 3
    // samples of which 1 is read, both this count and the read count below go down; with 3 of 3
    // read, only the read count does.
    if (e->readSampleCount < e->sampleCount && --r->notReadEntryCount == 0) {
        lower(q->readConditionCounts, &q->readConditionState,
              combinationOf(q, r, PRES_SAMPLE_STATE_NOT_READ));
    }
    if (e->readSampleCount > 0 && --r->readEntryCount == 0) {
        lower(q->readConditionCounts, &q->readConditionState,
              combinationOf(q, r, PRES_SAMPLE_STATE_READ));
    }
}

// Moves the queue's count alone. The instance is const here, so the caller keeps readEntryCount or
// notReadEntryCount in step itself.
void PRESCstReaderCollator_lowerReadConditionCount(
    PRESCstReaderCollator *q, const PRESCstReaderCollatorRegisteredInstanceEntry *r,
    int32_t sampleState)
{
    lower(q->readConditionCounts, &q->readConditionState, combinationOf(q, r, sampleState));
}

void PRESCstReaderCollator_addSampleToQueryConditionCount(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r, int slot,
    PRESReaderQueueQueryConditionState *changes, const char * /*contextText*/)
{
    addToSlotCount(q, r, slot, PRES_SAMPLE_STATE_NOT_READ, changes);
}

void PRESCstReaderCollator_addReadSampleToQueryConditionCount(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r, int slot,
    PRESReaderQueueQueryConditionState *changes, const char * /*contextText*/)
{
    addToSlotCount(q, r, slot, PRES_SAMPLE_STATE_READ, changes);
}

// Takes the sample out of the counts of the active slots whose bits it carries. It must run before
// removeSampleFromQueryFilterQueues, which clears those bits, and before the sample's or the
// instance's state changes, since these select the counter.
void PRESCstReaderCollator_removeSampleFromQueryConditionCounts(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r,
    const PRESCstReaderCollatorSample *sample, PRESReaderQueueQueryConditionState *changes,
    const char * /*contextText*/)
{
    if (r->filterCounts == nullptr) return;
    const uint32_t slots = q->queryConditionMask & sample->queryFilterBits;
    // Any state other than READ is counted as NOT_READ, the same split that addToSlotCount makes.
    const int32_t state = sample->state == PRES_SAMPLE_STATE_READ ? PRES_SAMPLE_STATE_READ
                                                                  : PRES_SAMPLE_STATE_NOT_READ;
    for (int slot = 0; slot < 32 && slot < q->property.maxQueryConditionFilters; ++slot) {
        if ((slots & (1u << slot)) == 0) continue;
        PRESCstReaderCollatorInstanceFilterCount &fc = r->filterCounts[slot];
        int32_t &count = state == PRES_SAMPLE_STATE_READ ? fc.readCount : fc.notReadCount;
        // A count already at 0 is left alone, so it cannot turn negative or lower the slot's count
        // a second time.
        if (count <= 0 || --count != 0) continue;
        PRESCstReaderCollatorQueryConditionSlot &s = q->queryConditionFilters[slot];
        if (lower(s.counts, &s.state, combinationOf(q, r, state))) markChanged(q, changes, slot);
    }
}

// Links the sample into the slot's queue and leaves its filter bit and the counts to the caller.
// It does not look for an existing node, so the sample must not yet be queued for this slot.
// Per-instance mode also needs r with its filterCounts; ordered mode does not touch r. Returns 1,
// or 0 with nothing linked.
int PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(
    PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *r,
    PRESCstReaderCollatorSample *sample, int slot)
{
    auto *node = static_cast<PRESCstReaderCollatorSampleFilterMemberNode *>(
        q->sampleFilterMemberNodePool == nullptr
            ? nullptr
            : REDAFastBufferPool_getBuffer(q->sampleFilterMemberNodePool));
    if (node == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, QUEUE_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                  "sampleFilterMemberNode");
        return 0;
    }
    // Pool buffers are reused, so old links must go: releaseSampleNode decides by null inlineList
    // and instanceNode pointers what there is to undo.
    std::memset(node, 0, sizeof *node);
    node->sample = sample;
    node->slot = slot;
    PRESCstReaderCollatorQueryConditionSlot &s = q->queryConditionFilters[slot];
    // In ordered mode matchingQueue holds the sample nodes themselves, in order of arrival.
    // Otherwise it holds one node per instance, and the sample nodes hang below that.
    if (q->orderedFilterQueues) {
        REDAInlineList_addNodeToBackEA(&s.matchingQueue, &node->queueNode);
    } else {
        PRESCstReaderCollatorInstanceFilterCount &fc = r->filterCounts[slot];
        auto *inode = static_cast<PRESCstReaderCollatorInstanceFilterMemberNode *>(fc.memberNode);
        if (inode == nullptr) {
            inode = static_cast<PRESCstReaderCollatorInstanceFilterMemberNode *>(
                REDAFastBufferPool_getBuffer(q->instanceFilterMemberNodePool));
            if (inode == nullptr) {
                // The sample node is not linked anywhere yet, so returning it to its pool undoes
                // everything done so far.
                REDAFastBufferPool_returnBuffer(q->sampleFilterMemberNodePool, node);
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, QUEUE_CONTEXT,
                                          &JIX_LOG_GET_FAILURE_s, "instanceFilterMemberNode");
                return 0;
            }
            std::memset(inode, 0, sizeof *inode);
            REDAInlineList_init(&inode->samples);
            inode->instance = r;
            inode->slot = slot;
            // Remembered in the instance's counts so that its later matches in this slot join the
            // same node.
            fc.memberNode = inode;
            REDAInlineList_addNodeToBackEA(&s.matchingQueue, &inode->queueNode);
        }
        node->instanceNode = inode;
        REDAInlineList_addNodeToBackEA(&inode->samples, &node->queueNode);
    }
    // Linked to the sample last, after the steps that can fail, so a failed call leaves
    // filterMemberships unchanged.
    REDAInlineList_addNodeToBackEA(&sample->filterMemberships, &node->sampleNode);
    return 1;
}

void PRESCstReaderCollator_removeSampleFromQueryFilterQueues(PRESCstReaderCollator *q,
                                                             PRESCstReaderCollatorSample *sample)
{
    REDAInlineListNode *link = REDAInlineList_getFirst(&sample->filterMemberships);
    while (link != nullptr) {
        // The successor is read first, because the release unlinks the node and returns its memory
        // to the pool.
        REDAInlineListNode *next = REDAInlineListNode_getNext(link);
        releaseSampleNode(q, nodeOfSampleLink(link));
        link = next;
    }
    // All bits are cleared at once, so the counts that depend on them must already have been
    // lowered.
    sample->queryFilterBits = 0;
}

int PRESCstReaderCollator_addQueryConditionFilter(
    PRESCstReaderCollator *q, int slot, void *filterValue, void *compileData,
    PRESCstReaderCollatorQueryEvaluateFunction evaluateFnc,
    PRESCstReaderCollatorQueryEvaluateSerializedFunction evaluateSerialized, void *parameter,
    int keyOnly, int evaluateSerializedFlag, PRESReaderQueueQueryConditionState *changes)
{
    // An occupied slot is refused rather than replaced; it has to be removed first, since the
    // clearing below would lose its queue and counts.
    if (slot < 0 || slot >= 32 || slot >= q->property.maxQueryConditionFilters ||
        (q->queryConditionMask & (1u << slot)) != 0) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, "PRESCstReaderCollator_addQueryConditionFilter",
                                  &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESCstReaderCollatorQueryConditionSlot &s = q->queryConditionFilters[slot];
    std::memset(&s, 0, sizeof s);
    REDAInlineList_init(&s.matchingQueue);
    s.filterValue = filterValue;
    s.compileData = compileData;
    s.evaluate = evaluateFnc;
    s.evaluateSerialized = evaluateSerialized;
    s.parameter = parameter;
    s.keyOnly = keyOnly ? 1 : 0;
    s.evaluateSerializedFlag = evaluateSerializedFlag ? 1 : 0;
    // Set before the inventory runs, which returns 0 for a slot that is not active.
    q->queryConditionMask |= 1u << slot;
    if (s.keyOnly) ++q->keyOnlyQueryFilterCount;
    // Without changes the filter is installed but the samples already held are not evaluated
    // against it.
    if (changes == nullptr) return 1;
    // If the inventory returns 0, the slot is still active and the samples taken so far stay
    // linked; removeQueryConditionFilter clears both.
    return PRESCstReaderCollator_initializeQueryConditionInventory(q, slot, changes);
}

void PRESCstReaderCollator_removeQueryConditionFilter(PRESCstReaderCollator *q, int slot)
{
    // Removing an inactive slot does nothing, so keyOnlyQueryFilterCount goes down once per
    // installed key-only filter.
    if (!slotActive(q, slot)) return;
    PRESCstReaderCollatorQueryConditionSlot &s = q->queryConditionFilters[slot];
    s.compileData = nullptr;
    s.evaluate = nullptr;
    s.evaluateSerialized = nullptr;
    q->queryConditionMask &= ~(1u << slot);
    if (s.keyOnly) --q->keyOnlyQueryFilterCount;
    s.state = 0;
    // The slot's counts are zeroed outright instead of being lowered instance by instance. The
    // instances' own counts are reset in the queue walk that follows.
    std::memset(s.counts, 0, sizeof s.counts);
    PRESCstReaderCollator_removeFilterFromQueryFilterQueues(q, slot);
}

// Empties the slot's queue and takes its bit from the queued samples. The instances to reset are
// found through the queue, so their counts must be cleared before the nodes are released.
void PRESCstReaderCollator_removeFilterFromQueryFilterQueues(PRESCstReaderCollator *q, int slot)
{
    PRESCstReaderCollatorQueryConditionSlot &s = q->queryConditionFilters[slot];
    const uint32_t bit = 1u << slot;
    if (q->orderedFilterQueues) {
        /* The instances' counts of the slot go too, or a slot installed
         * again would count on top of them. */
        for (REDAInlineListNode *link = REDAInlineList_getFirst(&s.matchingQueue); link != nullptr;
             link = REDAInlineListNode_getNext(link)) {
            const PRESCstReaderCollatorSample *sample =
                reinterpret_cast<PRESCstReaderCollatorSampleFilterMemberNode *>(link)->sample;
            PRESCstReaderCollatorRegisteredInstanceEntry *r =
                sample->entry != nullptr ? sample->entry->instance : nullptr;
            if (r != nullptr && r->filterCounts != nullptr) {
                r->filterCounts[slot].readCount = 0;
                r->filterCounts[slot].notReadCount = 0;
            }
        }
        // ~bit keeps the other slots' bits. For slot 3 the bit is 8, so a sample with bits 0xB is
        // left with 0x3.
        PRESCstReaderCollator_removeSampleNodesFromFilterQueueI(
            q, REDAInlineList_getFirst(&s.matchingQueue), ~bit);
    } else {
        /* Each instance node takes its instance's counts and cached mask
         * with it; its last sample node gives it back. */
        REDAInlineListNode *link = REDAInlineList_getFirst(&s.matchingQueue);
        while (link != nullptr) {
            // Releasing the last sample node below gives inode back to its pool, so neither it nor
            // its link may be read after that.
            REDAInlineListNode *next = REDAInlineListNode_getNext(link);
            auto *inode = reinterpret_cast<PRESCstReaderCollatorInstanceFilterMemberNode *>(link);
            PRESCstReaderCollatorRegisteredInstanceEntry *r = inode->instance;
            r->keyedEntry->queryFilterMask &= ~bit;
            r->keyedEntry->queryFilterMaskEpoch = 0;
            r->filterCounts[slot].readCount = 0;
            r->filterCounts[slot].notReadCount = 0;
            PRESCstReaderCollator_removeSampleNodesFromFilterQueueI(
                q, REDAInlineList_getFirst(&inode->samples), ~bit);
            link = next;
        }
    }
    REDAInlineList_init(&s.matchingQueue);
}

// Releases the list from firstNode on and masks the samples' filter bits with keepMask. It does
// not touch the counts, which the caller resets beforehand. A null firstNode is an empty list.
void PRESCstReaderCollator_removeSampleNodesFromFilterQueueI(PRESCstReaderCollator *q,
                                                             REDAInlineListNode *firstNode,
                                                             uint32_t keepMask)
{
    REDAInlineListNode *link = firstNode;
    while (link != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(link);
        auto *node = reinterpret_cast<PRESCstReaderCollatorSampleFilterMemberNode *>(link);
        node->sample->queryFilterBits &= keepMask;
        releaseSampleNode(q, node);
        link = next;
    }
}

// Runs a newly installed slot over the samples in the polled list, setting bits, queue nodes and
// counts together. The slot's queue and counts must be empty at the start, because samples are
// added without looking for earlier nodes. Returns 1, or 0 for an inactive slot or at the first
// evaluation or queueing failure.
int PRESCstReaderCollator_initializeQueryConditionInventory(
    PRESCstReaderCollator *q, int slot, PRESReaderQueueQueryConditionState *changes)
{
    if (!slotActive(q, slot)) return 0;
    PRESCstReaderCollatorQueryConditionSlot &s = q->queryConditionFilters[slot];
    // Only the state is reset; the slot's changedMask bit is set later if a matching sample flips
    // a state bit.
    if (changes != nullptr) changes->state[slot] = 0;
    const uint32_t kind = q->typePlugin->kindAndVersion.kind;
    const int serialized =
        (kind == PLUGIN_KIND_DYNAMIC || kind == PLUGIN_KIND_JAVA || q->filterOnSerializedOnly) &&
        s.evaluateSerializedFlag;
    // The epoch advances for key-only filters and before any sample is evaluated, so it has moved
    // on even if the inventory then fails.
    if (s.keyOnly) ++q->queryConditionEpoch;
    const uint32_t bit = 1u << slot;
    for (PRESCstReaderCollatorEntry *e = q->polledHead; e != nullptr; e = e->polledNext) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            auto *sample = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
            if (sample->hasData) {
                // The old bit is dropped before evaluating, so a sample that no longer matches, or
                // whose evaluation fails, does not keep it.
                sample->queryFilterBits &= ~bit;
                const int verdict = evaluate(q, s, sample, serialized);
                if (verdict < 0) return 0;
                if (verdict) sample->queryFilterBits |= bit;
            } else if (e->instance != nullptr && e->instance->notAliveEntry == e) {
                sample->queryFilterBits |= bit;
            }
            if ((sample->queryFilterBits & bit) == 0 || e->instance == nullptr) continue;
            if (!PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(q, e->instance, sample,
                                                                      slot)) {
                // Takes the bit back because no node was made; a bit without a node would break
                // invariant 4.
                sample->queryFilterBits &= ~bit;
                return 0;
            }
            // Counted only once queued. An instance with one READ and two NOT_READ matches ends
            // with readCount 1 and notReadCount 2, and adds 1 to each of two slot counts.
            if (sample->state == PRES_SAMPLE_STATE_READ) {
                PRESCstReaderCollator_addReadSampleToQueryConditionCount(q, e->instance, slot,
                                                                         changes,
                                                                         "initializeQCInventory");
            } else {
                PRESCstReaderCollator_addSampleToQueryConditionCount(q, e->instance, slot, changes,
                                                                     "initializeQCInventory");
            }
        }
    }
    return 1;
}

// Tests one sample against a slot without changing bits, queues or counts. It uses the
// unserialized form, so evaluate cannot return -1 here, and 0 stands for both no match and an
// inactive slot.
int PRESCstReaderCollator_evaluateQuerySlot(PRESCstReaderCollator *q, int slot,
                                            const PRESCstReaderCollatorSample *sample)
{
    if (!slotActive(q, slot)) return 0;
    return evaluate(q, q->queryConditionFilters[slot], sample, 0);
}
