/* The reader queue index manager.
 *
 * Invariants:
 * 1. Each index's sample list holds each added sample once, ordered by the
 *    index's compare, then reception SN, then publication virtual SN.
 * 2. A condition's count = samples of its index whose key compares equal to
 *    the condition's and whose three states are in its masks.
 * 3. A condition is in at most one of the manager's lists: the active list
 *    when its count left 0 (at the front), the inactive list when it
 *    reached 0 (at the front) until the reader consumes that list.
 * Transitions: count 0 -> 1 (addSample, updateSample, createIndexCondition)
 * moves to the active front; 1 -> 0 (updateSample, removeSample) moves to
 * the inactive front. */
#include "presentation/PsReaderQueueIndex.h"

#include "presentation/PresentationLog.h"

#include "platform/Heap.h"

#include <cstring>

// Expands at the call site, so __func__ names the function or lambda that logs and not a shared
// helper.
#define INDEX_LOG(LEVEL, ...) \
    PRESLog_logContext((LEVEL), PRES_SUBMODULE_MASK_PS_READER_QUEUE, __func__, __VA_ARGS__)

// One named index: a sorted list of samples and a sorted list of conditions that share one
// compare. Both skiplists are initialized with a pointer to this record as their compare
// parameter, so a record must stay at its address from createIndex until finalizeIndex.
struct PRESReaderQueueIndex {
    char name[PRES_READER_QUEUE_INDEX_NAME_MAX + 1];
    REDASkiplist samples;             /* PRESReaderQueueIndexSample */
    // Set once the list above has been initialized, so that finalizeIndex can undo an index whose
    // creation stopped halfway. conditionsMade does the same for the condition list.
    int32_t samplesMade;
    REDASkiplist conditions;          /* PRESReaderQueueIndexCondition */
    int32_t conditionsMade;
    REDAFastBufferPool *samplePool;   /* owned */
    REDAFastBufferPool *conditionPool; /* owned */
    PRESReaderQueueIndexCompareFunction compare;
    // Handed to PRESCondition_initialize for each condition made in this index.
    REDAExclusiveArea *exclusiveArea; /* not owned */
    int32_t userSize;
    int32_t userOffset;               /* of the user area in a condition */
    // The id for the next condition. It counts up from 0 and is not given back on deletion, so two
    // conditions of one index with equal keys still differ in the list.
    int32_t nextId;
    PRESReaderQueueIndexManager *manager; /* not owned */
};

// Owns the indexes, the three skiplist descriptions their lists are built on, and the two lists
// through which the reader learns which conditions changed. The active and inactive lists link
// conditions of different indexes together by the node embedded in each condition.
struct PRESReaderQueueIndexManager {
    PRESReaderQueueIndexManagerProperty property;
    REDASkiplistDescription indexListDescription;
    REDASkiplistDescription sampleListDescription;
    REDASkiplistDescription conditionListDescription;
    int32_t descriptionsMade;         /* how many of the three */
    REDASkiplist indexList;           /* PRESReaderQueueIndex by name */
    int32_t indexListMade;
    REDAFastBufferPool *indexPool;    /* owned */
    REDAInlineList activeList;
    REDAInlineList inactiveList;
    // 1 after the reader has been handed the inactive list. The entries stay linked so that the
    // reader can walk them, and the next inactivation or the next request for the lists empties it
    // first.
    int32_t inactiveConsumed;
};

namespace {

// Takes references so that callers can pass the 64-bit or structured member directly, while the
// library function wants pointers.
int compareSn(const REDASequenceNumber &a, const REDASequenceNumber &b)
{
    return REDASequenceNumber_compare(&a, &b);
}

// Orders the sample list. Samples with equal keys lie side by side in reception order, which lets
// a scan start at the first sample of a key and stop at the first one that differs. Only info is
// read, so a probe needs no sample pointer.
int sampleCompare(const void *node, const void *key, void *param)
{
    const auto *index = static_cast<const PRESReaderQueueIndex *>(param);
    const auto *a = static_cast<const PRESReaderQueueIndexSample *>(node);
    const auto *b = static_cast<const PRESReaderQueueIndexSample *>(key);
    const int c = index->compare(&a->info, &b->info);
    if (c != 0) return c < 0 ? -1 : 1;
    /* Reception numbers start at 1: a key (0) orders before its samples. */
    if (a->info.receptionSn != b->info.receptionSn) {
        // Compared rather than subtracted, so the result cannot overflow or lose its sign when
        // narrowed to int.
        return a->info.receptionSn < b->info.receptionSn ? -1 : 1;
    }
    return compareSn(a->info.publicationVirtualSn, b->info.publicationVirtualSn);
}

// Orders the condition list by key and then by id. The id makes conditions with equal keys
// distinct, so several conditions, for example with different masks, can wait on the same key.
int conditionCompare(const void *node, const void *key, void *param)
{
    const auto *index = static_cast<const PRESReaderQueueIndex *>(param);
    const auto *a = static_cast<const PRESReaderQueueIndexCondition *>(node);
    const auto *b = static_cast<const PRESReaderQueueIndexCondition *>(key);
    const int c = index->compare(&a->key.info, &b->key.info);
    if (c != 0) return c < 0 ? -1 : 1;
    // A subtraction would overflow for the probe of the condition iterator, whose id is INT32_MIN.
    return a->id < b->id ? -1 : (a->id > b->id ? 1 : 0);
}

int indexCompare(const void *node, const void *key)
{
    return std::strcmp(static_cast<const PRESReaderQueueIndex *>(node)->name,
                       static_cast<const PRESReaderQueueIndex *>(key)->name);
}

// Each of the three states must share at least one bit with its mask. A mask of -1 has every bit
// set and so accepts any nonzero state, while a state of 0 matches no mask. For example, a
// sampleStateMask of 2 accepts a sampleState of 2 and refuses 1.
int statesMatch(const PRESReaderQueueIndexCondition *c, const PRESLoanedSampleInfo &info)
{
    return (info.sampleState & c->sampleStateMask) != 0 &&
           (info.viewState & c->viewStateMask) != 0 &&
           (info.instanceState & c->instanceStateMask) != 0;
}

/* The first node not below probe. */
REDASkiplistNode *lowerBound(const REDASkiplist *list, const void *probe)
{
    REDASkiplistNode *before = nullptr;
    int equal = 0;
    REDASkiplistNode *n = REDASkiplist_searchLockFree(list, probe, &before, &equal);
    if (equal) return n;
    // Without an exact match the search leaves in before the last node that orders below the
    // probe, so its successor is the first node above the probe, or NULL at the end of the list.
    return REDASkiplistNode_getNext(before);
}

// Takes the condition out of whichever of the two lists holds it. The node records its own list,
// so the caller need not know which one; a condition in neither list is left alone.
void unlinkCondition(PRESReaderQueueIndexCondition *c)
{
    if (c->node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(c->node.inlineList, &c->node);
    }
}

void activate(PRESReaderQueueIndexManager *m, PRESReaderQueueIndexCondition *c)
{
    unlinkCondition(c);
    REDAInlineList_addNodeToFrontEA(&m->activeList, &c->node);
}

// Puts a condition whose count reached 0 at the inactive front. If the reader has already been
// given the list, its old entries are dropped first, so that the list then holds just the
// conditions inactivated since that reading.
void inactivate(PRESReaderQueueIndexManager *m, PRESReaderQueueIndexCondition *c)
{
    unlinkCondition(c);
    if (m->inactiveConsumed) PRESReaderQueue_resetInactivatedList(&m->inactiveList, &m->inactiveConsumed);
    REDAInlineList_addNodeToFrontEA(&m->inactiveList, &c->node);
}

// Only the step from 0 to 1 changes lists. Further matches raise the count and leave the condition
// at its place in the active list.
void countUp(PRESReaderQueueIndexManager *m, PRESReaderQueueIndexCondition *c)
{
    if (c->count++ == 0) activate(m, c);
}

// Must be called only for a match that was counted before; otherwise the count would go below 0
// and the step to 0 would be missed.
void countDown(PRESReaderQueueIndexManager *m, PRESReaderQueueIndexCondition *c)
{
    if (--c->count == 0) inactivate(m, c);
}

/* alignment: of each buffer, at least 8. */
REDAFastBufferPool *newPool(int size, int32_t initial, int32_t maximal, int32_t increment,
                            int32_t alignment = 8)
{
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // At least one buffer is asked for up front, even when the property says 0 or less.
    p.growth.initial = initial < 1 ? 1 : initial;
    p.growth.maximal = maximal;
    p.growth.increment = increment;
    return REDAFastBufferPool_new(size, alignment > 8 ? alignment : 8, &p);
}

// Looks the name up with a probe record on the stack, of which only the name is filled in, because
// indexCompare reads nothing else. The length check keeps the copy inside the name array, and a
// longer name could not belong to an index anyway since createIndex refuses it. Returns NULL for a
// NULL, overlong or unknown name.
PRESReaderQueueIndex *findIndex(PRESReaderQueueIndexManager *m, const char *name)
{
    if (name == nullptr || std::strlen(name) > PRES_READER_QUEUE_INDEX_NAME_MAX) return nullptr;
    PRESReaderQueueIndex probe;
    std::memcpy(probe.name, name, std::strlen(name) + 1);
    REDASkiplistNode *n = REDASkiplist_findNodeEA(&m->indexList, &probe);
    return n != nullptr ? static_cast<PRESReaderQueueIndex *>(n->userData) : nullptr;
}

// Expects the condition to be out of its index's skiplist already. The unlink has to come before
// the buffer goes back, because the list node lies inside that buffer and the active or inactive
// list would otherwise point into reused memory.
void deleteCondition(PRESReaderQueueIndex *index, PRESReaderQueueIndexCondition *c)
{
    unlinkCondition(c);
    REDAFastBufferPool_returnBuffer(index->conditionPool, c);
}

/* Gives back every sample and condition, the lists and pools. */
void finalizeIndex(PRESReaderQueueIndex *index)
{
    REDASkiplistNode *n;
    if (index->samplesMade) {
        while ((n = REDASkiplist_getFirstNode(&index->samples)) != nullptr) {
            void *s = n->userData;
            // The removal compares keys, which reads the sample, so the sample's buffer goes back
            // to the pool only afterwards. The conditions below follow the same order.
            REDASkiplist_deleteNode(&index->samples, REDASkiplist_removeNodeEA(&index->samples, s));
            REDAFastBufferPool_returnBuffer(index->samplePool, s);
        }
        REDASkiplist_finalize(&index->samples);
    }
    if (index->conditionsMade) {
        while ((n = REDASkiplist_getFirstNode(&index->conditions)) != nullptr) {
            auto *c = static_cast<PRESReaderQueueIndexCondition *>(n->userData);
            REDASkiplist_deleteNode(&index->conditions,
                                    REDASkiplist_removeNodeEA(&index->conditions, c));
            // Also unlinks the condition from the manager's active or inactive list, so deleting
            // an index leaves no trace of it there.
            deleteCondition(index, c);
        }
        REDASkiplist_finalize(&index->conditions);
    }
    REDAFastBufferPool_delete(index->samplePool);
    REDAFastBufferPool_delete(index->conditionPool);
}

/* Moves the counts of the conditions whose key equals info's: up for those
 * the new states match, then down for those the old states match (NULL:
 * none), so a condition both match keeps its count and its place. */
void moveCounts(PRESReaderQueueIndexManager *m, const PRESReaderQueueIndex *index,
                const PRESLoanedSampleInfo *info, const PRESLoanedSampleInfo *newStates,
                const PRESLoanedSampleInfo *oldStates)
{
    PRESReaderQueueIndexConditionListIterator it;
    PRESReaderQueueIndexConditionListIterator_initialize(&it, index, info);
    PRESReaderQueueIndexCondition *c;
    while ((c = PRESReaderQueueIndexConditionListIterator_next(&it)) != nullptr) {
        // Up comes before down on purpose. With a count of 1 and a condition that both states
        // match, the count goes 1, 2, 1 and no list changes. The other order would go 1, 0, 1 and
        // move the condition to the inactive list and back to the active front, as if something
        // had happened.
        if (newStates != nullptr && statesMatch(c, *newStates)) countUp(m, c);
        if (oldStates != nullptr && statesMatch(c, *oldStates)) countDown(m, c);
    }
}

/* Returns: the indexed sample info names (unlinked when remove), or NULL. */
PRESReaderQueueIndexSample *heldSample(PRESReaderQueueIndex *index,
                                       const PRESLoanedSampleInfo *info, int remove)
{
    PRESReaderQueueIndexSample key;
    // The probe carries no sample pointer, since the order depends on info alone. The info given
    // must therefore have the same key, reception SN and publication virtual SN as when the sample
    // was added; its states play no part in finding it.
    PRESReaderQueueIndexSample_initialize(&key, nullptr, info);
    REDASkiplistNode *n = remove ? REDASkiplist_removeNodeEA(&index->samples, &key)
                                 : REDASkiplist_findNodeEA(&index->samples, &key);
    if (n == nullptr) return nullptr;
    auto *s = static_cast<PRESReaderQueueIndexSample *>(n->userData);
    // Frees the list node but not the indexed sample, which the caller has to return to
    // samplePool. userData is read above because the node is gone after this.
    if (remove) REDASkiplist_deleteNode(&index->samples, n);
    return s;
}

/* Per index. */
int addToIndex(PRESReaderQueueIndexManager *m, PRESReaderQueueIndex *index, void *sample,
               const PRESLoanedSampleInfo *info)
{
    auto *s = static_cast<PRESReaderQueueIndexSample *>(REDAFastBufferPool_getBuffer(index->samplePool));
    if (s == nullptr) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, "indexed sample");
        return 0;
    }
    PRESReaderQueueIndexSample_initialize(s, sample, info);
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&index->samples, &existed, s, 0, 0) == nullptr) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ADD_FAILURE_s, "sample to index");
        REDAFastBufferPool_returnBuffer(index->samplePool, s);
        return 0;
    }
    // Adding the same sample twice succeeds with a warning. The new record is dropped, the held
    // one keeps its states, and no count moves, so the sample is not counted double.
    if (existed) {
        INDEX_LOG(JIX_LOG_BIT_WARN, &JIX_LOG_ADD_FAILURE_s, "sample already exists");
        REDAFastBufferPool_returnBuffer(index->samplePool, s);
        return 1;
    }
    moveCounts(m, index, info, info, nullptr);
    return 1;
}

// Takes the sample out and lowers the counts it contributed to. Returns 0, with no count changed,
// if the index does not hold it.
int removeFromIndex(PRESReaderQueueIndexManager *m, PRESReaderQueueIndex *index,
                    const PRESLoanedSampleInfo *info)
{
    PRESReaderQueueIndexSample *s = heldSample(index, info, 1);
    if (s == nullptr) return 0;
    // The stored states are used, not those in info, because the counts were raised for the stored
    // ones. If the caller's states had changed since, using them would lower the wrong conditions.
    moveCounts(m, index, info, nullptr, &s->info);
    REDAFastBufferPool_returnBuffer(index->samplePool, s);
    return 1;
}

int updateInIndex(PRESReaderQueueIndexManager *m, PRESReaderQueueIndex *index,
                  const PRESLoanedSampleInfo *info)
{
    PRESReaderQueueIndexSample *s = heldSample(index, info, 0);
    if (s == nullptr) return 0;
    // Has to run before the states are overwritten, since s->info still holds the old states here.
    // For a sampleState that goes from 1 to 2, a condition with mask 2 goes up by one and a
    // condition with mask 1 goes down by one.
    moveCounts(m, index, info, info, &s->info);
    // Only the states are copied. The key and the sequence numbers decide the sample's place in
    // the sorted list and must not change while it is linked.
    s->info.sampleState = info->sampleState;
    s->info.viewState = info->viewState;
    s->info.instanceState = info->instanceState;
    return 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Lifecycle */

PRESReaderQueueIndexManager *PRESReaderQueueIndexManager_new(
    const PRESReaderQueueIndexManagerProperty *property)
{
    PRESReaderQueueIndexManager *m = nullptr;
    if (JIXOsapiHeap_allocateStructure(&m, PRESReaderQueueIndexManager) == nullptr) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_CREATION_FAILURE_s, "reader queue index manager");
        return nullptr;
    }
    // The zeroed flags and counters let PRESReaderQueueIndexManager_delete run on a manager that
    // is only partly built, which the failure paths below rely on.
    std::memset(m, 0, sizeof *m);
    m->property = *property;
    REDAInlineList_init(&m->activeList);
    REDAInlineList_init(&m->inactiveList);
    m->indexPool = newPool(sizeof(PRESReaderQueueIndex), property->initial, property->maximal,
                           property->increment);
    if (m->indexPool == nullptr) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_CREATION_FAILURE_s, "index pool");
        PRESReaderQueueIndexManager_delete(m);
        return nullptr;
    }
    struct Description {
        REDASkiplistDescription *description;
        int32_t expected;
        const char *name;
    };
    // The order must match the array in PRESReaderQueueIndexManager_delete, which frees the first
    // descriptionsMade entries. If the second one fails here, the counter is 1 and only the sample
    // list description is freed.
    const Description descriptions[3] = {
        {&m->sampleListDescription, property->expectedSamples, "sample list description"},
        {&m->conditionListDescription, property->expectedConditions,
         "index condition list description"},
        {&m->indexListDescription, property->expectedIndexes, "index list description"},
    };
    for (const Description &d : descriptions) {
        const int level = REDASkiplist_getOptimumMaximumLevel(d.expected);
        // An expected size of 0 or less is raised to 1 for the allocator.
        if (!REDASkiplist_newDefaultAllocator(d.description, static_cast<int8_t>(level),
                                              d.expected > 0 ? d.expected : 1)) {
            INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_CREATION_FAILURE_s, d.name);
            PRESReaderQueueIndexManager_delete(m);
            return nullptr;
        }
        ++m->descriptionsMade;
    }
    if (!REDASkiplist_init(&m->indexList, &m->indexListDescription, indexCompare, nullptr, 0, 0)) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_INIT_FAILURE_s, "index list");
        PRESReaderQueueIndexManager_delete(m);
        return nullptr;
    }
    m->indexListMade = 1;
    return m;
}

// Tears down in reverse dependency: the indexes with their samples and conditions first, then the
// descriptions their lists were built on, then the pool that held the index records. Accepts NULL.
// Conditions and list pointers obtained from this manager are invalid afterwards.
void PRESReaderQueueIndexManager_delete(PRESReaderQueueIndexManager *m)
{
    if (m == nullptr) return;
    if (m->indexListMade) {
        REDASkiplistNode *n;
        while ((n = REDASkiplist_getFirstNode(&m->indexList)) != nullptr) {
            auto *index = static_cast<PRESReaderQueueIndex *>(n->userData);
            REDASkiplist_deleteNode(&m->indexList, REDASkiplist_removeNodeEA(&m->indexList, index));
            finalizeIndex(index);
            REDAFastBufferPool_returnBuffer(m->indexPool, index);
        }
        REDASkiplist_finalize(&m->indexList);
    }
    REDASkiplistDescription *descriptions[3] = {&m->sampleListDescription,
                                                &m->conditionListDescription,
                                                &m->indexListDescription};
    for (int i = 0; i < m->descriptionsMade; ++i) REDASkiplist_deleteDefaultAllocator(descriptions[i]);
    REDAFastBufferPool_delete(m->indexPool);
    JIXOsapiHeap_freeStructure(m);
}

/* ------------------------------------------------------------------------
 * Indexes */

int PRESReaderQueueIndexManager_createIndex(PRESReaderQueueIndexManager *m, const char *name,
                                            PRESReaderQueueIndexCompareFunction compare,
                                            REDAExclusiveArea *exclusiveArea, int32_t userSize,
                                            int32_t userAlignment)
{
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    // The alignment must be a power of two, tested by value & (value - 1) being 0: 8 & 7 is 0,
    // while 12 & 11 is 8. It is ignored when no user area is wanted.
    if (name == nullptr || compare == nullptr || length > PRES_READER_QUEUE_INDEX_NAME_MAX ||
        (userSize > 0 && (userAlignment < 1 || (userAlignment & (userAlignment - 1)) != 0))) {
        /* A name that does not fit the record is refused, never cut. */
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_CREATION_FAILURE_s, "index");
        return 0;
    }
    auto *index = static_cast<PRESReaderQueueIndex *>(REDAFastBufferPool_getBuffer(m->indexPool));
    if (index == nullptr) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, "index");
        return 0;
    }
    std::memset(index, 0, sizeof *index);
    std::memcpy(index->name, name, length + 1);
    index->compare = compare;
    index->exclusiveArea = exclusiveArea;
    index->manager = m;
    index->userSize = userSize > 0 ? userSize : 0;
    const int32_t alignment = userSize > 0 ? userAlignment : 1;
    // Rounds the condition's size up to the next multiple of the alignment, so that the user area
    // begins on an aligned offset. With a size of 100 and an alignment of 16 this gives 115 / 16 *
    // 16 = 112.
    index->userOffset = static_cast<int32_t>((sizeof(PRESReaderQueueIndexCondition) + alignment - 1) /
                                             alignment * alignment);
    // Undoes a partly built index. samplesMade and conditionsMade tell finalizeIndex which lists
    // exist, so each flag must be set right after its list is initialized. Returns 0 so that
    // callers can return its result directly.
    const auto fail = [&](const JIXLogMessageRecord *record, const char *what) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, record, what);
        finalizeIndex(index);
        REDAFastBufferPool_returnBuffer(m->indexPool, index);
        return 0;
    };
    if (!REDASkiplist_init_ex(&index->samples, &m->sampleListDescription, sampleCompare, index,
                              nullptr, 0, 0)) {
        return fail(&JIX_LOG_INIT_FAILURE_s, "indexed sample list");
    }
    index->samplesMade = 1;
    if (!REDASkiplist_init_ex(&index->conditions, &m->conditionListDescription, conditionCompare,
                              index, nullptr, 0, 0)) {
        return fail(&JIX_LOG_INIT_FAILURE_s, "index");
    }
    index->conditionsMade = 1;
    index->samplePool = newPool(sizeof(PRESReaderQueueIndexSample), m->property.initial,
                                m->property.maximal, m->property.increment);
    if (index->samplePool == nullptr) return fail(&JIX_LOG_CREATION_FAILURE_s, "indexed sample pool");
    /* the user area's offset is aligned within the buffer, so the buffer
     * itself must be aligned as strictly */
    index->conditionPool = newPool(index->userOffset + index->userSize, 2, -1, -1, alignment);
    if (index->conditionPool == nullptr) return fail(&JIX_LOG_CREATION_FAILURE_s, "index condition pool");
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&m->indexList, &existed, index, 0, 0) == nullptr) {
        return fail(&JIX_LOG_ADD_FAILURE_s, "index");
    }
    // The index that already has this name stays as it is; just the new record is given up.
    if (existed) return fail(&JIX_LOG_ADD_FAILURE_s, "index already exists");
    return 1;
}

// Deletes the index together with its samples and conditions. Pointers to its conditions that
// callers still hold are invalid afterwards.
int PRESReaderQueueIndexManager_deleteIndex(PRESReaderQueueIndexManager *m, const char *name)
{
    PRESReaderQueueIndex *index = findIndex(m, name);
    if (index == nullptr) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "index not found");
        return 0;
    }
    // The record is unlinked first because the removal compares names, which are read from the
    // record itself.
    REDASkiplist_deleteNode(&m->indexList, REDASkiplist_removeNodeEA(&m->indexList, index));
    finalizeIndex(index);
    REDAFastBufferPool_returnBuffer(m->indexPool, index);
    return 1;
}

/* ------------------------------------------------------------------------
 * Iterators */

void PRESReaderQueueIndexConditionListIterator_initialize(
    PRESReaderQueueIndexConditionListIterator *it, const PRESReaderQueueIndex *index,
    const PRESLoanedSampleInfo *info)
{
    /* a probe ordered before every condition of that key (ids count up
     * from 0) */
    PRESReaderQueueIndexCondition probe;
    probe.key.info = *info;
    // Ids start at 0, so this probe equals no condition, and the search lands on the first one of
    // the key. With ids 0 and 3 under the same key, the iterator starts at 0.
    probe.id = INT32_MIN;
    it->index = index;
    // Kept as a pointer and read again on each step, so info has to outlive the iterator.
    it->info = info;
    it->next = lowerBound(&index->conditions, &probe);
}

// Returns the conditions of the key in id order and then NULL. Equal keys are adjacent, so the
// first different key ends the walk, and next is cleared so that further calls also return NULL.
PRESReaderQueueIndexCondition *PRESReaderQueueIndexConditionListIterator_next(
    PRESReaderQueueIndexConditionListIterator *it)
{
    if (it->next == nullptr) return nullptr;
    auto *c = static_cast<PRESReaderQueueIndexCondition *>(it->next->userData);
    if (it->index->compare(&c->key.info, it->info) != 0) {
        it->next = nullptr;
        return nullptr;
    }
    // Steps on before returning, so the iterator no longer depends on the node of the condition it
    // hands out.
    it->next = REDASkiplistNode_getNext(it->next);
    return c;
}

/* ------------------------------------------------------------------------
 * Conditions */

PRESReaderQueueIndexCondition *PRESReaderQueueIndexManager_createIndexCondition(
    PRESReaderQueueIndexManager *m, void *reader, const char *indexName,
    const PRESLoanedSampleInfo *keyInfo, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask)
{
    PRESReaderQueueIndex *index = findIndex(m, indexName);
    if (index == nullptr) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "index not found");
        return nullptr;
    }
    auto *c = static_cast<PRESReaderQueueIndexCondition *>(
        REDAFastBufferPool_getBuffer(index->conditionPool));
    if (c == nullptr) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, "index condition node");
        return nullptr;
    }
    // Clears the user area along with the condition. The zero count and the null inlineList are
    // what countUp and unlinkCondition expect of a condition that is in no list yet.
    std::memset(c, 0, static_cast<size_t>(index->userOffset + index->userSize));
    PRESReaderQueueIndexSample_initialize(&c->key, nullptr, keyInfo);
    c->key.info.receptionSn = 0; /* a key orders before its samples */
    c->sampleStateMask = sampleStateMask;
    c->viewStateMask = viewStateMask;
    c->instanceStateMask = instanceStateMask;
    c->reader = reader;
    c->index = index;
    c->id = index->nextId++;
    PRESCondition_initialize(&c->base,
                             index->userSize > 0 ? reinterpret_cast<char *>(c) + index->userOffset
                                                 : nullptr,
                             1, index->exclusiveArea);
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&index->conditions, &existed, c, 0, 0) == nullptr || existed) {
        INDEX_LOG(existed ? JIX_LOG_BIT_WARN : JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ADD_FAILURE_s,
                  existed ? "index condition already exists" : "index condition to index");
        REDAFastBufferPool_returnBuffer(index->conditionPool, c);
        return nullptr;
    }
    // Walks the samples with the condition's key, starting at the first one because the key's
    // reception SN is 0. If samples 4, 7 and 9 have this key and 4 and 9 match the masks, the
    // count ends at 2 and the condition enters the active list once, at sample 4. Without a match
    // it is in neither list.
    for (REDASkiplistNode *n = lowerBound(&index->samples, &c->key); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        const auto *s = static_cast<const PRESReaderQueueIndexSample *>(n->userData);
        if (index->compare(&s->info, &c->key.info) != 0) break;
        if (statesMatch(c, s->info)) countUp(m, c);
    }
    return c;
}

// The condition leads to its own index, so neither manager nor reader is needed to find it. It is
// also taken out of the active or inactive list, and c must not be used afterwards.
int PRESReaderQueueIndexManager_deleteIndexCondition(PRESReaderQueueIndexManager *m, void *reader,
                                                     PRESReaderQueueIndexCondition *c)
{
    (void)m;
    (void)reader;
    PRESReaderQueueIndex *index = c->index;
    REDASkiplistNode *n = REDASkiplist_removeNodeEA(&index->conditions, c);
    if (n != nullptr) REDASkiplist_deleteNode(&index->conditions, n);
    deleteCondition(index, c);
    return 1;
}

// Calls visit for the conditions of one index, or of every index when name is NULL, and returns
// how many were visited. An unknown name gives -1, which differs from the 0 of an index without
// conditions.
int32_t PRESReaderQueueIndexManager_forEachIndexCondition(
    PRESReaderQueueIndexManager *m, const char *name,
    void (*visit)(PRESReaderQueueIndexCondition *condition, void *param), void *param)
{
    const auto visitIndex = [&](PRESReaderQueueIndex *index) {
        int32_t visited = 0;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&index->conditions); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            // The next node is read from this one after the call, so visit must not delete the
            // condition it is given.
            visit(static_cast<PRESReaderQueueIndexCondition *>(n->userData), param);
            ++visited;
        }
        return visited;
    };
    if (name == nullptr) {
        int32_t visited = 0;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&m->indexList); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            visited += visitIndex(static_cast<PRESReaderQueueIndex *>(n->userData));
        }
        return visited;
    }
    PRESReaderQueueIndex *index = findIndex(m, name);
    if (index == nullptr) return -1;
    return visitIndex(index);
}

int PRESReaderQueueIndexManager_containsIndexCondition(PRESReaderQueueIndexManager *m,
                                                       void *reader,
                                                       PRESReaderQueueIndexCondition *c)
{
    (void)reader;
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&m->indexList); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        const auto *index = static_cast<const PRESReaderQueueIndex *>(n->userData);
        REDASkiplistNode *found = REDASkiplist_findNodeEA(&index->conditions, c);
        // Ids are counted per index, so two indexes can each hold a condition with id 0 and an
        // equal key. Comparing the pointers makes sure that the one found is c itself.
        if (found != nullptr && found->userData == c) return 1;
    }
    return 0;
}

// Unlinks the conditions without freeing them. They remain in their indexes with a count of 0 and
// return to the active list at their next match.
void PRESReaderQueue_resetInactivatedList(REDAInlineList *list, int32_t *consumedFlag)
{
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(list)) != nullptr) REDAInlineList_removeNodeEA(list, n);
    *consumedFlag = 0;
}

// Handing out the lists marks the inactive one as consumed. If C1 drops to 0, the first call shows
// C1; if C2 then drops to 0, C1 is cleared away and the next call shows C2. Two calls with no
// inactivation between them show an empty inactive list the second time. The active list is not
// cleared by reading. The lists stay the manager's and go on changing with later sample calls.
void PRESReaderQueueIndexManager_getIndexConditionLists(PRESReaderQueueIndexManager *m,
                                                        REDAInlineList **activeListOut,
                                                        REDAInlineList **inactiveListOut)
{
    if (m->inactiveConsumed) {
        PRESReaderQueue_resetInactivatedList(&m->inactiveList, &m->inactiveConsumed);
    } else {
        m->inactiveConsumed = 1;
    }
    *activeListOut = &m->activeList;
    *inactiveListOut = &m->inactiveList;
}

/* ------------------------------------------------------------------------
 * Samples */

int PRESReaderQueueIndexManager_addSample(PRESReaderQueueIndexManager *m, void *sample,
                                          const PRESLoanedSampleInfo *info)
{
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&m->indexList); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        if (!addToIndex(m, static_cast<PRESReaderQueueIndex *>(n->userData), sample, info)) {
            INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ADD_FAILURE_s, "sample to index");
            // Goes back over the indexes before the failed one. The failed index itself is left
            // out, since addToIndex had already returned its own buffer.
            for (REDASkiplistNode *k = REDASkiplist_getFirstNode(&m->indexList); k != n;
                 k = REDASkiplistNode_getNext(k)) {
                removeFromIndex(m, static_cast<PRESReaderQueueIndex *>(k->userData), info);
            }
            return 0;
        }
    }
    return 1;
}

// Adds a sample to a single index, which is how an index created later can be filled with samples
// that the others already hold.
int PRESReaderQueueIndexManager_addSampleToIndex(PRESReaderQueueIndexManager *m, const char *name,
                                                 void *sample, const PRESLoanedSampleInfo *info)
{
    PRESReaderQueueIndex *index = findIndex(m, name);
    if (index == nullptr) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "index not found");
        return 0;
    }
    return addToIndex(m, index, sample, info);
}

namespace {

/* Applies one per-index operation to every index; each failure is logged
 * with the index's name and the others still run. Returns: 1 when none
 * failed. */
int forEveryIndex(PRESReaderQueueIndexManager *m, const PRESLoanedSampleInfo *info,
                  int (*operation)(PRESReaderQueueIndexManager *, PRESReaderQueueIndex *,
                                   const PRESLoanedSampleInfo *),
                  const char *failure)
{
    int ok = 1;
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&m->indexList); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        auto *index = static_cast<PRESReaderQueueIndex *>(n->userData);
        if (!operation(m, index, info)) {
            // Logs directly instead of through INDEX_LOG, whose __func__ would name this helper.
            PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PS_READER_QUEUE,
                               "PRESReaderQueueIndexManager", &JIX_LOG_ANY_FAILURE_ss, failure,
                               index->name);
            ok = 0;
        }
    }
    return ok;
}

}  // namespace

// Every index is expected to hold the sample. One that does not, such as an index created after
// the sample came in and not filled since, is logged and makes the result 0, while the other
// indexes are still updated.
int PRESReaderQueueIndexManager_updateSample(PRESReaderQueueIndexManager *m,
                                             const PRESLoanedSampleInfo *info)
{
    return forEveryIndex(m, info, updateInIndex, "update sample failed for index ");
}

// Like updateSample, continues past an index that does not hold the sample, so one gap does not
// keep the sample in the rest.
int PRESReaderQueueIndexManager_removeSample(PRESReaderQueueIndexManager *m,
                                             const PRESLoanedSampleInfo *info)
{
    return forEveryIndex(m, info, removeFromIndex, "sample removal failed for index ");
}

// Collects the matching samples in reception order. sampleArray needs room for maxCount entries.
// When it is full the scan stops without a sign that more exist: with three matches and a maxCount
// of 2, the two earliest received are returned.
void PRESReaderQueueIndexManager_getSamplesWithCondition(PRESReaderQueueIndexManager *m,
                                                         void **sampleArray, int32_t *countOut,
                                                         int32_t maxCount,
                                                         const PRESReaderQueueIndexCondition *c)
{
    (void)m;
    int32_t count = 0;
    const PRESReaderQueueIndex *index = c->index;
    for (REDASkiplistNode *n = lowerBound(&index->samples, &c->key); n != nullptr && count < maxCount;
         n = REDASkiplistNode_getNext(n)) {
        const auto *s = static_cast<const PRESReaderQueueIndexSample *>(n->userData);
        if (index->compare(&s->info, &c->key.info) != 0) break;
        if (statesMatch(c, s->info)) sampleArray[count++] = s->sample;
    }
    *countOut = count;
}

// Lists the samples in the index's order whatever their states, up to maxCount. An unknown name
// returns 0 with a count of 0, while an empty index returns 1 with a count of 0.
int PRESReaderQueueIndexManager_getSamplesFromIndex(PRESReaderQueueIndexManager *m,
                                                    void **sampleArray, int32_t *countOut,
                                                    int32_t maxCount, const char *name)
{
    *countOut = 0;
    const PRESReaderQueueIndex *index = findIndex(m, name);
    if (index == nullptr) {
        INDEX_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ANY_FAILURE_s, "index not found");
        return 0;
    }
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&index->samples);
         n != nullptr && *countOut < maxCount; n = REDASkiplistNode_getNext(n)) {
        sampleArray[(*countOut)++] = static_cast<const PRESReaderQueueIndexSample *>(n->userData)->sample;
    }
    return 1;
}

// Creates the manager at the first index, so a reader without indexes need not have one. The
// property is used only at that moment and ignored once *m exists. If creating the index fails, a
// manager made here stays in *m and still has to be deleted by the caller. A name already in use
// is a failure, not a reuse.
int PRESReaderQueueIndexManager_assertIndex(PRESReaderQueueIndexManager **m,
                                            const PRESReaderQueueIndexManagerProperty *property,
                                            const char *name,
                                            PRESReaderQueueIndexCompareFunction compare,
                                            REDAExclusiveArea *exclusiveArea, int32_t userSize,
                                            int32_t userAlignment)
{
    if (*m == nullptr) {
        *m = PRESReaderQueueIndexManager_new(property);
        if (*m == nullptr) return 0;
    }
    return PRESReaderQueueIndexManager_createIndex(*m, name, compare, exclusiveArea, userSize,
                                                   userAlignment);
}

PRESReaderQueueIndexCondition *PRESReaderQueueIndexManager_createCountedIndexCondition(
    PRESReaderQueueIndexManager *m, int32_t *stateConditionCount, void *reader,
    const char *indexName, const PRESLoanedSampleInfo *keyInfo, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask)
{
    if (m == nullptr) return nullptr;
    PRESReaderQueueIndexCondition *c = PRESReaderQueueIndexManager_createIndexCondition(
        m, reader, indexName, keyInfo, sampleStateMask, viewStateMask, instanceStateMask);
    // Counts the conditions that look at view or instance states. Masks of -1 for both leave the
    // counter alone, while a viewStateMask of 1 raises it by one, whatever the sampleStateMask is.
    if (c != nullptr && (viewStateMask != -1 || instanceStateMask != -1)) ++*stateConditionCount;
    return c;
}

int PRESReaderQueueIndexManager_deleteCountedIndexCondition(PRESReaderQueueIndexManager *m,
                                                            int32_t *stateConditionCount,
                                                            void *reader,
                                                            PRESReaderQueueIndexCondition *c)
{
    // Read before the deletion, because the condition's buffer goes back to its pool there. The
    // test must stay the same as in createCountedIndexCondition, or the counter would drift.
    const int dependsOnStates = c->viewStateMask != -1 || c->instanceStateMask != -1;
    if (m == nullptr || !PRESReaderQueueIndexManager_deleteIndexCondition(m, reader, c)) return 0;
    if (dependsOnStates) --*stateConditionCount;
    return 1;
}

// Gives two NULL lists when there is no manager. Otherwise each call counts as a reading and
// consumes the inactive list.
void PRESReaderQueueIndexManager_getListsOf(PRESReaderQueueIndexManager *m,
                                            REDAInlineList **activeListOut,
                                            REDAInlineList **inactiveListOut)
{
    if (m == nullptr) {
        *activeListOut = *inactiveListOut = nullptr;
        return;
    }
    PRESReaderQueueIndexManager_getIndexConditionLists(m, activeListOut, inactiveListOut);
}
