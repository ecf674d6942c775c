/* Read and query conditions of the keyless reader queue: the read-condition
 * state, the query-condition filter slots with their queues of matching
 * samples and counts by sample state, and the changes reports.
 *
 * Invariants:
 * 1. A slot's READ / NOT_READ count = its member samples (plus the pending
 *    notice, which every slot in use counts) in that state.
 * 2. A sample's membership bits name exactly the slots whose queues hold
 *    one of its membership nodes.
 * 3. A slot whose count leaves or reaches 0 is flagged in the caller's
 *    changes with its new state word.
 * This is the lowest file of the queue: it calls none of the others. */
#include "presentation/PsReaderQueueImpl.h"

#include "platform/Heap.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *ADD_CONTEXT = "PRESPsReaderQueue_addSampleToQueryFilterQueueFnc";
// The serialization helpers below log under this name too, so a sample that fails while the
// waiting samples are judged is also reported with it.
constexpr const char *INVENTORY_CONTEXT = "PRESPsReaderQueue_initializeQueryConditionInventory";

// Does no range check: the caller must have a slot below the configured maximum, and the slot
// array must exist, which adding and removing a filter test first.
PRESReaderQueueQueryConditionFilterInfo *slotOf(PRESPsReaderQueue *q, int32_t slot)
{
    return &q->queryConditionFilterInfo[slot];
}

// Steps back from the embedded slotNode to the member around it. The node must come from a slot's
// members list; one from a sample's list sits at another offset and needs memberOfSampleNode.
PRESPsReaderQueueFilterMember *memberOfSlotNode(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESPsReaderQueueFilterMember *>(
        reinterpret_cast<char *>(n) - offsetof(PRESPsReaderQueueFilterMember, slotNode));
}
PRESPsReaderQueueFilterMember *memberOfSampleNode(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESPsReaderQueueFilterMember *>(
        reinterpret_cast<char *>(n) - offsetof(PRESPsReaderQueueFilterMember, sampleNode));
}

// Takes a membership out of both its lists. It changes neither the sample's membership bit nor the
// slot's counts; the callers see to those.
void freeMember(PRESPsReaderQueue *q, PRESPsReaderQueueFilterMember *m)
{
    // Both lists are reached through m->slot and m->sample, so the unlinking has to come before
    // the buffer goes back to the pool.
    REDAInlineList_removeNodeEA(&slotOf(q, m->slot)->members, &m->slotNode);
    REDAInlineList_removeNodeEA(&m->sample->memberships, &m->sampleNode);
    REDAFastBufferPool_returnBuffer(q->sampleFilterMemberNodePool, m);
}

/* Adds delta to the slot's count of state; flags the slot when the count
 * leaves or reaches 0. */
void count(PRESPsReaderQueue *q, int32_t slot, int32_t state, int32_t delta,
           PRESReaderQueueQueryConditionState *changes)
{
    // With a count of 0, adding 1 flags the slot; going on from 1 to 2 does not, and falling from
    // 1 to 0 does again. Only these crossings can change the slot's state word, which records
    // whether a count is above 0, not how large it is.
    PRESReaderQueueQueryConditionFilterInfo *f = slotOf(q, slot);
    int32_t *c = state == PRES_SAMPLE_STATE_READ ? &f->readCount : &f->notReadCount;
    const int wasZero = *c == 0;
    *c += delta;
    // The flag is set after the addition because the state word written to changes is computed
    // from the new count.
    if (wasZero != (*c == 0)) PRESPsReaderQueue_flagQuerySlot(q, slot, changes);
}

// Decides which of a filter's two functions judges samples. filterNewSample and the inventory both
// ask here, so they agree on the form used; a filter with a serialized function still works on
// values when the flag is off or neither the type kind nor the queue's setting calls for it.
int serializedEvaluation(const PRESPsReaderQueue *q, const PRESReaderQueueQueryConditionFilterInfo *f)
{
    const uint32_t kind = q->typePlugin->kindAndVersion.kind;
    return f->evaluateSerializedFlag && f->evaluateSerialized != nullptr &&
           (kind == PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA || kind == 0x4A415641 ||
            q->filterOnSerializedOnly);
}

void filterInfoOf(PRESFilterSampleInfo *info, const PRESPsReaderQueueSample *s)
{
    PRESFilterSampleInfo_initialize(info, &s->relatedWriterGuid, &s->relatedSn,
                                    &s->relatedSourceGuid, &s->relatedReaderGuid, 0);
}

/* Evaluates slot's query on s in serialized form (serialized again
 * through the plug-in into buffer of capacity octets). Returns: 1 pass,
 * 0 fail, -1 when the sample cannot be serialized. */
int evaluateSerialized(PRESPsReaderQueue *q, PRESReaderQueueQueryConditionFilterInfo *f,
                       const PRESPsReaderQueueSample *s, char *buffer, uint32_t capacity)
{
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    // The whole capacity is offered for writing; the length really used is known only after the
    // plug-in has run.
    JIXCdrStream_attachBuffer(&stream, buffer, static_cast<int32_t>(capacity));
    if (q->typePlugin->serializeFnc == nullptr ||
        !q->typePlugin->serializeFnc(q->endpointData, s->data, &stream, 1,
                                     JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1, nullptr)) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, INVENTORY_CONTEXT, &JIX_LOG_ANY_s,
                              "serialize failed");
        // -1 stays apart from 0 because the callers stop their walk on it, whereas a plain fail
        // only leaves the sample out of the slot.
        return -1;
    }
    const int32_t length = static_cast<int32_t>(stream.position - stream.buffer);
    // Attaching again with the written length lets the filter read from the start of the buffer
    // and see the end of the sample instead of the end of the buffer.
    JIXCdrStream_attachBuffer(&stream, buffer, length);
    PRESFilterSampleInfo info;
    filterInfoOf(&info, s);
    // Whatever nonzero value the filter returns becomes 1, so a negative answer from it cannot be
    // taken for the -1 of a failure.
    return f->evaluateSerialized(f->filterValue, f->parameter, f->compileData, &stream, &info) ? 1
                                                                                                : 0;
}

/* Evaluates slot f's query on s in serialized form, in scratch or (scratch
 * NULL) in a buffer of its own. Returns: 1 pass, 0 fail, -1 (logged) when
 * no buffer could be had or the sample cannot be serialized. */
int judgeSerialized(PRESPsReaderQueue *q, PRESReaderQueueQueryConditionFilterInfo *f,
                    const PRESPsReaderQueueSample *s, char *scratch)
{
    // A given scratch is reused and stays with the caller. Only a buffer fetched here is returned
    // here, and that happens on a failed judgement as well.
    char *buffer = scratch;
    if (buffer == nullptr) {
        buffer = PRESPsReaderQueue_getSampleBufferWithSize(q, q->maxSerializedSampleSize);
        if (buffer == nullptr) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, INVENTORY_CONTEXT,
                                  &JIX_LOG_CREATION_FAILURE_s, "buffer");
            return -1;
        }
    }
    const int pass = evaluateSerialized(q, f, s, buffer, q->maxSerializedSampleSize);
    if (scratch == nullptr) PRESPsReaderQueue_returnSampleBuffer(q, buffer);
    return pass;
}

/* Gives the samples waiting in q's writers' pending entries slot's verdict
 * (serialized form): storing judged them by the slots in use then, and
 * their acceptance keeps the stored verdicts of such slots. Returns: 0 when
 * a sample could not be judged (logged), else 1. */
int judgePendingSamples(PRESPsReaderQueue *q, int32_t slot, char *scratch)
{
    // Only membership bits are written here, no member nodes and no counts: a waiting sample is
    // not yet visible to the slot. filterNewSample turns the bits into nodes and counts when the
    // sample is accepted.
    PRESReaderQueueQueryConditionFilterInfo *f = slotOf(q, slot);
    // The walk goes from the remote writers to their pending entries and on to the samples of each
    // entry, as one entry can hold several.
    for (REDAInlineListNode *w = REDAInlineList_getFirst(&q->remoteWriterList); w != nullptr;
         w = REDAInlineListNode_getNext(w)) {
        const PRESPsReaderQueueRemoteWriterQueue *rwq =
            PRESPsReaderQueueRemoteWriterQueue_ofNode(w);
        for (REDASkiplistNode *p = REDASkiplist_getFirstNode(&rwq->pending); p != nullptr;
             p = REDASkiplistNode_getNext(p)) {
            auto *e = static_cast<PRESPsReaderQueueEntry *>(p->userData);
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                // The cast works only while the list node is the first field of the sample; the
                // same holds for the other walks over an entry's samples.
                PRESPsReaderQueueSample *s = reinterpret_cast<PRESPsReaderQueueSample *>(n);
                if (!s->ownsData || s->data == nullptr) continue;
                const int pass = judgeSerialized(q, f, s, scratch);
                // Samples after this one keep the bit they had. The caller ignores the result, so
                // the slot stays in use after such a stop.
                if (pass < 0) return 0;
                if (pass) {
                    s->queryFilterMembership |= 1u << slot;
                } else {
                    // A fail has to clear the bit actively: an earlier filter in the same slot may
                    // have set it, since removing a filter clears the bits of member samples only
                    // and a waiting sample is no member.
                    s->queryFilterMembership &= ~(1u << slot);
                }
            }
        }
    }
    return 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * States */

PRESReadConditionStateMask PRESReadCondition_convertStatusToBits(int32_t readCount,
                                                                 int32_t notReadCount,
                                                                 int32_t viewState,
                                                                 int32_t instanceState,
                                                                 int32_t streamKind)
{
    // No instance state, or a view state or stream kind other than 1 or 2, has no place in the
    // mask and gives 0, the same word as a queue without samples. The check also keeps the shifts
    // below from going negative.
    if (instanceState == 0 || viewState < 1 || viewState > 2 || streamKind < 1 || streamKind > 2) {
        return 0;
    }
    // The view state moves the base by 0 or 2, instance states 1, 2 and 4 move it by 0, 4 and 8,
    // and the second stream kind adds 12. View state 2 with instance state 4 and stream kind 1
    // gives 2 + 8 + 0 = 10; view state 1 with instance state 2 and stream kind 2 gives 0 + 4 + 12
    // = 16.
    const int base = 2 * (viewState - 1) + 2 * (instanceState & 6) + 12 * (streamKind - 1);
    PRESReadConditionStateMask mask = 0;
    // The two sample states are independent, so a queue holding both read and unread samples sets
    // two neighbouring bits.
    if (readCount > 0) mask |= 1u << (base + PRES_SAMPLE_STATE_READ - 1);
    if (notReadCount > 0) mask |= 1u << (base + PRES_SAMPLE_STATE_NOT_READ - 1);
    return mask;
}

// Covers the whole queue, whatever the query filters say, from the queue's own counts.
PRESReadConditionStateMask PRESPsReaderQueue_computeReadConditionState(const PRESPsReaderQueue *q)
{
    return PRESReadCondition_convertStatusToBits(q->readEntryCount, q->notReadEntryCount,
                                                 q->viewState, q->instanceState, q->streamKind);
}

PRESReadConditionStateMask PRESPsReaderQueue_getQuerySlotState(const PRESPsReaderQueue *q,
                                                               int32_t slot)
{
    // Only the counts belong to the slot. View state, instance state and stream kind are the
    // queue's, so a change of those alters the word of a slot whose counts stay as they are.
    const PRESReaderQueueQueryConditionFilterInfo *f = &q->queryConditionFilterInfo[slot];
    return PRESReadCondition_convertStatusToBits(f->readCount, f->notReadCount, q->viewState,
                                                 q->instanceState, q->streamKind);
}

void PRESPsReaderQueue_flagQuerySlot(PRESPsReaderQueue *q, int32_t slot,
                                     PRESReaderQueueQueryConditionState *changes)
{
    // NULL means that the caller wants no report; the counts have been changed all the same.
    if (changes == nullptr) return;
    changes->changedMask |= 1u << slot;
    // This is a snapshot of the present counts and states. If the view or instance state changes
    // afterwards, refreshFlaggedQuerySlots has to bring it up to date.
    changes->state[slot] = PRESPsReaderQueue_getQuerySlotState(q, slot);
}

void PRESPsReaderQueue_flagQuerySlotsOfStateChange(PRESPsReaderQueue *q,
                                                   PRESReaderQueueQueryConditionState *changes)
{
    if (changes == nullptr) return;
    // Clearing the lowest set bit on each turn visits just the slots in use, in rising order: bits
    // 1010 give slot 1, then slot 3.
    for (uint32_t bits = q->queryConditionSlotsInUse; bits != 0; bits &= bits - 1) {
        const int32_t slot = __builtin_ctz(bits);
        const PRESReaderQueueQueryConditionFilterInfo *f = slotOf(q, slot);
        // A slot that counts nothing has state word 0 before and after the change, so there is
        // nothing to report for it.
        if (f->readCount != 0 || f->notReadCount != 0) {
            PRESPsReaderQueue_flagQuerySlot(q, slot, changes);
        }
    }
}

void PRESPsReaderQueue_refreshFlaggedQuerySlots(PRESPsReaderQueue *q,
                                                PRESReaderQueueQueryConditionState *changes)
{
    static_assert(PRES_QUERY_CONDITION_SLOTS_MAX == 32, "one mask bit per slot");
    // Works on a copy, because changedMask itself must keep naming the slots for the caller. No
    // slot is added here, only the words of those already flagged are computed again.
    uint32_t left = changes->changedMask;
    while (left != 0) {
        const int32_t slot = __builtin_ctz(left);
        left &= left - 1u;
        changes->state[slot] = PRESPsReaderQueue_getQuerySlotState(q, slot);
    }
}

void PRESPsReaderQueue_getQueryConditionState(PRESPsReaderQueue *q,
                                              PRESReaderQueueQueryConditionState *stateOut)
{
    std::memset(stateOut, 0, sizeof *stateOut);
    // Starts with the slots in use and strikes out those without anything to report, so here
    // changedMask means slots with matching samples and not slots that have just changed.
    stateOut->changedMask = q->queryConditionSlotsInUse;
    for (int32_t slot = 0; slot < PRES_QUERY_CONDITION_SLOTS_MAX; ++slot) {
        if ((q->queryConditionSlotsInUse & (1u << slot)) == 0) continue;
        const PRESReaderQueueQueryConditionFilterInfo *f = slotOf(q, slot);
        stateOut->state[slot] = PRESPsReaderQueue_getQuerySlotState(q, slot);
        /* a slot holding only the notice keeps its state: a read through
         * the slot still returns the notice */
        const int noticeOnly = REDAInlineList_getSize(&f->members) == 0;
        // A slot with only the pending notice loses its bit but keeps a nonzero word in state, so
        // a caller must not take a cleared bit to mean an empty state.
        if (noticeOnly || stateOut->state[slot] == 0) stateOut->changedMask &= ~(1u << slot);
    }
}

/* ------------------------------------------------------------------------
 * Memberships and counts */

int PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(PRESPsReaderQueue *q,
                                                     PRESPsReaderQueueSample *s, int32_t slot)
{
    // Only links the sample to the slot. The callers set the membership bit and the count, and on
    // a 0 from here they must do neither for this slot.
    PRESPsReaderQueueFilterMember *m = static_cast<PRESPsReaderQueueFilterMember *>(
        REDAFastBufferPool_getBuffer(q->sampleFilterMemberNodePool));
    if (m == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                              "sampleFilterMemberNode");
        return 0;
    }
    std::memset(m, 0, sizeof *m);
    m->slot = slot;
    m->sample = s;
    // Adding at the back keeps the slot's members in the order in which the samples were judged.
    REDAInlineList_addNodeToBackEA(&slotOf(q, slot)->members, &m->slotNode);
    // The second link lets a sample leave all its slots without a search through their member
    // lists.
    REDAInlineList_addNodeToBackEA(&s->memberships, &m->sampleNode);
    return 1;
}

// Leaves the slot counts alone. A sample still counted must be counted out first, since
// countSampleInEachQuerySlot goes by the bits that are cleared here.
void PRESPsReaderQueue_removeSampleFromQueryFilterQueuesFnc(PRESPsReaderQueue *q,
                                                            PRESPsReaderQueueSample *s)
{
    REDAInlineListNode *n;
    // Takes the first node until none is left, because freeMember gives the node back to the pool
    // and its next link may not be read after that.
    while ((n = REDAInlineList_getFirst(&s->memberships)) != nullptr) {
        freeMember(q, memberOfSampleNode(n));
    }
    s->queryFilterMembership = 0;
}

void PRESPsReaderQueue_countSampleInEachQuerySlot(PRESPsReaderQueue *q,
                                                  const PRESPsReaderQueueSample *s, int32_t delta,
                                                  PRESReaderQueueQueryConditionState *changes)
{
    // Uses the sample state of this moment. To move a sample from unread to read, count it with -1
    // before sampleState changes and with +1 after; otherwise the wrong one of the two counts is
    // altered.
    for (uint32_t bits = s->queryFilterMembership; bits != 0; bits &= bits - 1) {
        count(q, __builtin_ctz(bits), s->sampleState, delta, changes);
    }
}

void PRESPsReaderQueue_countNoticeInQuerySlots(PRESPsReaderQueue *q, int32_t sampleState,
                                               int32_t delta,
                                               PRESReaderQueueQueryConditionState *changes)
{
    // The notice passes no filter, so it counts in all slots in use. A slot added while it is
    // pending gets its share in the inventory, which keeps the later withdrawal with -1 balanced.
    for (uint32_t bits = q->queryConditionSlotsInUse; bits != 0; bits &= bits - 1) {
        count(q, __builtin_ctz(bits), sampleState, delta, changes);
    }
}

int PRESPsReaderQueue_filterNewSample(PRESPsReaderQueue *q, PRESPsReaderQueueSample *s,
                                      PRESReaderQueueQueryConditionState *changes)
{
    /* The verdicts storing gave stand only for the slots still in use that
     * judge serialized data: a slot removed while the sample waited for its
     * acceptance, or added again in its place with a filter of values, has
     * not judged it. */
    if (s->queryFilterMembership != 0) {
        uint32_t stored = 0;
        for (uint32_t bits = q->queryConditionSlotsInUse; bits != 0; bits &= bits - 1) {
            const int32_t slot = __builtin_ctz(bits);
            if (serializedEvaluation(q, slotOf(q, slot))) stored |= 1u << slot;
        }
        // If slots 0 and 2 were stored as passed but only slot 2 is still in use with a serialized
        // filter, 101 & 100 leaves 100. Slot 0 is judged again below if it now has a filter of
        // values.
        s->queryFilterMembership &= stored;
    }
    // With no slot in use the mask above has already cleared the bits, so nothing is left to link
    // or count.
    if (q->queryConditionSlotsInUse == 0 || !s->ownsData || s->data == nullptr) return 1;
    for (int32_t slot = 0; slot < PRES_QUERY_CONDITION_SLOTS_MAX; ++slot) {
        PRESReaderQueueQueryConditionFilterInfo *f = slotOf(q, slot);
        if ((q->queryConditionSlotsInUse & (1u << slot)) == 0) continue;
        /* A serialized-form filter was evaluated while storing. */
        if (!serializedEvaluation(q, f) && f->evaluate != nullptr) {
            PRESFilterSampleInfo info;
            filterInfoOf(&info, s);
            if (f->evaluate(f->filterValue, f->parameter, f->compileData, s->data, &info)) {
                s->queryFilterMembership |= 1u << slot;
            }
        }
    }
    // Linking is a pass of its own because the bits come from two places, the verdicts stored
    // earlier and those just given, and both kinds need a node.
    for (int32_t slot = 0; slot < PRES_QUERY_CONDITION_SLOTS_MAX; ++slot) {
        if ((s->queryFilterMembership & (1u << slot)) == 0) continue;
        if (!PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(q, s, slot)) {
            /* Only the slots joined so far count the sample. */
            s->queryFilterMembership &= (1u << slot) - 1;
            // If the sample passed slots 1, 3 and 5 and the pool runs out at slot 5, the mask 31
            // keeps bits 1 and 3, whose nodes exist. Counting them before the failure is returned
            // keeps counts, bits and nodes in step, so the sample can later be taken out in the
            // normal way.
            PRESPsReaderQueue_countSampleInQuerySlots(q, s, 1, changes);
            return 0;
        }
    }
    // Counting waits until all nodes are linked, so a slot is never counted for a sample it does
    // not hold.
    PRESPsReaderQueue_countSampleInQuerySlots(q, s, 1, changes);
    return 1;
}

/* ------------------------------------------------------------------------
 * Slots */

int PRESPsReaderQueue_addQueryConditionFilter(
    PRESPsReaderQueue *q, int32_t slot, void *filterValue, void *compileData,
    PRESQueryConditionEvaluateFunction evaluate,
    PRESQueryConditionEvaluateSerializedFunction evaluateSerialized, void *parameter,
    int32_t word, int32_t evaluateSerializedFlag, PRESReaderQueueQueryConditionState *changes)
{
    // The range tests stand before the shift, so a negative slot is refused without being shifted
    // by. A slot in use is refused too: its members and counts would be lost when the fields are
    // set anew.
    if (q->queryConditionFilterInfo == nullptr || slot < 0 ||
        slot >= q->property.maxQueryConditionFilters ||
        (q->queryConditionSlotsInUse & (1u << slot)) != 0) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_addQueryConditionFilter",
                              &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESReaderQueueQueryConditionFilterInfo *f = slotOf(q, slot);
    f->filterValue = filterValue;
    f->compileData = compileData;
    f->evaluate = evaluate;
    f->evaluateSerialized = evaluateSerialized;
    f->parameter = parameter;
    f->word = word;
    f->evaluateSerializedFlag = evaluateSerializedFlag;
    f->readCount = f->notReadCount = 0;
    // The list must be ready before the inventory, which adds members to it.
    REDAInlineList_init(&f->members);
    q->queryConditionSlotsInUse |= 1u << slot;
    // The inventory writes to changes without a test for NULL, so it is run only when there is a
    // report to fill. Without one, the samples already held are not judged for the new slot.
    if (changes != nullptr) PRESPsReaderQueue_initializeQueryConditionInventory(q, slot, changes);
    return 1;
}

// Does not touch the slot's counts; the caller has to reset them. Samples stay in the queue and in
// their other slots.
void PRESPsReaderQueue_removeFilterFromQueryFilterQueuesFnc(PRESPsReaderQueue *q, int32_t slot)
{
    PRESReaderQueueQueryConditionFilterInfo *f = slotOf(q, slot);
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(&f->members)) != nullptr) {
        PRESPsReaderQueueFilterMember *m = memberOfSlotNode(n);
        // The sample is reached through the member, so its bit is cleared before the member goes
        // back to the pool.
        m->sample->queryFilterMembership &= ~(1u << slot);
        freeMember(q, m);
    }
    REDAInlineList_init(&f->members);
}

void PRESPsReaderQueue_removeQueryConditionFilter(PRESPsReaderQueue *q, int32_t slot)
{
    // An unused or impossible slot is passed over silently, so removing a filter twice does no
    // harm.
    if (q->queryConditionFilterInfo == nullptr || slot < 0 ||
        slot >= q->property.maxQueryConditionFilters ||
        (q->queryConditionSlotsInUse & (1u << slot)) == 0) {
        return;
    }
    PRESReaderQueueQueryConditionFilterInfo *f = slotOf(q, slot);
    f->compileData = nullptr;
    f->evaluate = nullptr;
    f->evaluateSerialized = nullptr;
    // Waiting samples may still carry this slot's bit. filterNewSample drops it if the slot is
    // then unused or judges values, and judgePendingSamples overwrites it if a new serialized
    // filter takes the slot.
    q->queryConditionSlotsInUse &= ~(1u << slot);
    // Both counts go to 0 together with the members and the notice's share. No change is flagged,
    // as there is no longer a filter to report on.
    f->readCount = f->notReadCount = 0;
    PRESPsReaderQueue_removeFilterFromQueryFilterQueuesFnc(q, slot);
}

void PRESPsReaderQueue_initializeQueryConditionInventory(PRESPsReaderQueue *q, int32_t slot,
                                                         PRESReaderQueueQueryConditionState *changes)
{
    PRESReaderQueueQueryConditionFilterInfo *f = slotOf(q, slot);
    // If neither the notice nor a sample counts, the word stays 0 and the slot's bit in
    // changedMask is not set.
    changes->state[slot] = 0;
    /* The notice first: the slot counts it from now on whatever the walk
     * below manages, as its withdrawal takes it back from every slot. */
    if (q->noticePending) count(q, slot, q->noticeSampleState, 1, changes);
    const int serialized = serializedEvaluation(q, f);
    /* One scratch buffer for the pass when pool buffers are unbounded, else
     * one per sample. */
    const int perSample = q->property.poolBufferMaxSize >= 0;
    // Staying NULL is also the signal to judgeSerialized to fetch and return a buffer for each
    // sample.
    char *scratch = nullptr;
    if (serialized && !perSample) {
        scratch = PRESPsReaderQueue_getSampleBufferWithSize(q, q->maxSerializedSampleSize);
        if (scratch == nullptr) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, INVENTORY_CONTEXT,
                                  &JIX_LOG_CREATION_FAILURE_s, "buffer");
            // The samples are not judged then, but the slot remains in use with the notice already
            // counted.
            return;
        }
    }
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            PRESPsReaderQueueSample *s = reinterpret_cast<PRESPsReaderQueueSample *>(n);
            if (!s->ownsData || s->data == nullptr) continue;
            int pass = 0;
            if (serialized) {
                pass = judgeSerialized(q, f, s, scratch);
                // Samples that joined before the failure remain members and remain counted, and
                // the judging of waiting samples is skipped.
                if (pass < 0) goto done;
            } else if (f->evaluate != nullptr) {
                PRESFilterSampleInfo info;
                filterInfoOf(&info, s);
                pass = f->evaluate(f->filterValue, f->parameter, f->compileData, s->data, &info);
            }
            if (!pass) continue;
            // The node comes first because it alone can fail; stopping here leaves the sample with
            // neither bit nor count for this slot.
            if (!PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(q, s, slot)) goto done;
            s->queryFilterMembership |= 1u << slot;
            count(q, slot, s->sampleState, 1, changes);
        }
    }
    // Waiting samples matter only to serialized filters, whose verdicts are expected to be given
    // before acceptance. A filter of values judges them in filterNewSample.
    if (serialized) (void)judgePendingSamples(q, slot, scratch);
done:
    // Reached on success and after a failure alike, so the shared scratch is returned once.
    // Buffers fetched per sample have been returned by judgeSerialized.
    if (scratch != nullptr) PRESPsReaderQueue_returnSampleBuffer(q, scratch);
}

/* ------------------------------------------------------------------------
 * Scratch buffers for serialized samples */

char *PRESPsReaderQueue_getSampleBufferWithSize(PRESPsReaderQueue *q, uint32_t size)
{
    // The queue has a single buffer of this kind and hands it out without marking it as taken, so
    // one user must finish with it before the next asks. A larger size gets a heap buffer of its
    // own.
    if (q->serializedSampleBuffer != nullptr &&
        static_cast<int64_t>(size) <= q->serializedSampleBufferSize) {
        return q->serializedSampleBuffer;
    }
    char *buffer = nullptr;
    JIXOsapiHeap_allocateBufferAligned(&buffer, size == 0 ? 1 : size, 4);
    return buffer;
}

void PRESPsReaderQueue_returnSampleBuffer(PRESPsReaderQueue *q, char *buffer)
{
    // The address tells the two kinds apart: the queue's buffer is kept for reuse and others are
    // freed. The queue's buffer must therefore not be replaced between getting and returning.
    if (buffer != nullptr && buffer != q->serializedSampleBuffer) {
        JIXOsapiHeap_freeBufferAligned(buffer);
    }
}

/* ------------------------------------------------------------------------
 * Indexes */

void PRESPsReaderQueue_loanedSampleInfoFromSample(const PRESPsReaderQueue *q,
                                                  PRESLoanedSampleInfo *info,
                                                  const PRESPsReaderQueueSample *s)
{
    // The sample must be linked to an entry, which supplies the writer's numbers. View and
    // instance state come from the queue, so they are the same for all its samples. Timestamps and
    // flags are not set here.
    const PRESPsReaderQueueEntry *e = s->entry;
    info->sampleState = s->sampleState;
    info->viewState = q->viewState;
    info->instanceState = q->instanceState;
    info->publicationSn = e->writerSn;
    info->receptionSn = e->receptionSn;
    info->publicationVirtualGuid = e->virtualWriterGuid;
    info->publicationVirtualSn = s->sn;
    info->originalPublicationVirtualGuid = s->virtualWriterGuid;
    info->originalPublicationVirtualSn = s->virtualSn;
    info->relatedOriginalPublicationVirtualGuid = s->relatedWriterGuid;
    info->relatedOriginalPublicationVirtualSn = s->relatedSn;
    info->sourceGuid = s->sourceGuid;
    info->relatedSourceGuid = s->relatedSourceGuid;
    info->relatedSubscriptionGuid = s->relatedReaderGuid;
}

namespace {

/* The information an index compares: the identity fields, the source
 * timestamp and flags as a read would give them. */
void indexInfoOf(const PRESPsReaderQueue *q, PRESLoanedSampleInfo *info,
                 const PRESPsReaderQueueSample *s)
{
    // Fields that are not filled below become 0, so a compare function that looks at them gets the
    // same answer each time.
    std::memset(info, 0, sizeof *info);
    PRESPsReaderQueue_loanedSampleInfoFromSample(q, info, s);
    if (s->hasTimestamp) {
        // The seconds are set before the conversion because it is given their address along with
        // the fraction.
        info->sourceTimestampSec = s->sourceTimestamp.sec;
        info->sourceTimestampNanosec = PRESPsReaderQueueTime_nanosecFromFrac(
            s->sourceTimestamp.frac, &info->sourceTimestampSec);
    } else {
        // Samples without a timestamp all carry the same -1 and 0, so an index by time finds them
        // equal to one another.
        info->sourceTimestampSec = -1;
        info->sourceTimestampNanosec = 0;
    }
    info->flags = s->statusInfo;
}

}  // namespace

void PRESPsReaderQueue_removeSampleFromIndexes(PRESPsReaderQueue *q, PRESPsReaderQueueSample *s)
{
    // An entry without a reception number is not indexed, as in createIndex, so there is nothing
    // to remove.
    if (s->entry == nullptr || s->entry->receptionSn == 0) return;
    PRESLoanedSampleInfo info;
    // The indexes find the sample by this information and not by its address, so removal must come
    // while the sample's identity fields and its entry are still intact.
    indexInfoOf(q, &info, s);
    PRESReaderQueueIndexManager_removeSample(q->indexManager, &info);
}

void PRESPsReaderQueue_updateSampleInIndexManager(PRESPsReaderQueue *q, PRESPsReaderQueueSample *s)
{
    if (q->indexCount == 0) return;
    PRESLoanedSampleInfo info;
    // The sample and the queue must already have their new states, as the information is built
    // from them; the index manager then moves the condition counts.
    indexInfoOf(q, &info, s);
    PRESReaderQueueIndexManager_updateSample(q->indexManager, &info);
}

void PRESPsReaderQueue_updateInstanceStateInIndexManager(PRESPsReaderQueue *q)
{
    /* Even with no condition masking these states: one made later counts
     * and selects the samples by the states their index holds. */
    if (q->indexCount == 0) return;
    // The view and instance states belong to the queue, so a change of either alters the
    // information of all its samples. The queue's fields must be changed before this call.
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            PRESPsReaderQueue_updateSampleInIndexManager(
                q, reinterpret_cast<PRESPsReaderQueueSample *>(n));
        }
    }
}

int PRESPsReaderQueue_addEntryToIndexManager(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *e)
{
    // Without an index there is nothing to add, which counts as success.
    if (q->indexCount == 0) return 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESPsReaderQueueSample *s = reinterpret_cast<PRESPsReaderQueueSample *>(n);
        PRESLoanedSampleInfo info;
        indexInfoOf(q, &info, s);
        if (!PRESReaderQueueIndexManager_addSample(q->indexManager, s, &info)) {
            PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_addEntryToIndexManager",
                                  &JIX_LOG_ADD_FAILURE_s, "index sample");
            // The manager undoes the sample that failed, so only those before it are taken out
            // here. If the third of four samples fails, the first two are removed and the entry
            // ends up in no index.
            for (REDAInlineListNode *k = REDAInlineList_getFirst(&e->samples); k != n;
                 k = REDAInlineListNode_getNext(k)) {
                PRESPsReaderQueue_removeSampleFromIndexManager(
                    q, reinterpret_cast<PRESPsReaderQueueSample *>(k));
            }
            return 0;
        }
    }
    return 1;
}

int PRESPsReaderQueue_createIndex(PRESPsReaderQueue *q, const char *name,
                                  int (*compare)(const PRESLoanedSampleInfo *,
                                                 const PRESLoanedSampleInfo *),
                                  REDAExclusiveArea *exclusiveArea, int32_t userSize,
                                  int32_t userAlignment)
{
    // The number of indexes and samples is unlimited, and 10 indexes and 32 conditions are
    // expected. These values take effect only when the first index makes the manager; later calls
    // use the one that exists.
    const PRESReaderQueueIndexManagerProperty p = {
        q->property.samples.initial, -1, q->property.samples.increment, -1, 10, 32};
    if (!PRESReaderQueueIndexManager_assertIndex(&q->indexManager, &p, name, compare, exclusiveArea,
                                                 userSize, userAlignment)) {
        return 0;
    }
    /* Every index holds every linked sample, as the keyed queue's do: the
     * samples held already join the new one (the older indexes have them),
     * so that its conditions count them and their reads and removals find
     * them there. */
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        if (e->receptionSn == 0) continue;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            auto *s = reinterpret_cast<PRESPsReaderQueueSample *>(n);
            // A taken sample is left out, so the new index neither counts nor returns it.
            if (s->taken) continue;
            PRESLoanedSampleInfo info;
            indexInfoOf(q, &info, s);
            // Adding to all indexes would meet the older ones, which already hold these samples,
            // so only the new one is named.
            if (!PRESReaderQueueIndexManager_addSampleToIndex(q->indexManager, name, s, &info)) {
                /* The new index goes with what it took. */
                PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_createIndex",
                                      &JIX_LOG_ADD_FAILURE_s, "index sample");
                PRESReaderQueueIndexManager_deleteIndex(q->indexManager, name);
                return 0;
            }
        }
    }
    // Raised only once the index is filled. The count is what lets adding and updating skip the
    // index work, and a failed creation leaves it as it was.
    ++q->indexCount;
    return 1;
}

int PRESPsReaderQueue_deleteIndex(PRESPsReaderQueue *q, const char *name)
{
    if (q->indexManager == nullptr || !PRESReaderQueueIndexManager_deleteIndex(q->indexManager, name)) {
        return 0;
    }
    // The manager stays even when the last index goes; the count of 0 then turns index updates
    // into an early return, and a later index reuses the manager.
    --q->indexCount;
    return 1;
}

PRESReaderQueueIndexCondition *PRESPsReaderQueue_createIndexCondition(
    PRESPsReaderQueue *q, void *reader, const char *indexName, const PRESLoanedSampleInfo *keyInfo,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask)
{
    // The queue's counter goes along so that a condition that masks view or instance states is
    // counted as it is made. Without any index there is no manager, and the result is NULL.
    PRESReaderQueueIndexCondition *c = PRESReaderQueueIndexManager_createCountedIndexCondition(
        q->indexManager, &q->stateIndexConditionCount, reader, indexName, keyInfo, sampleStateMask,
        viewStateMask, instanceStateMask);
    if (c == nullptr) {
        PRESPsReaderQueue_log(JIX_LOG_BIT_EXCEPTION, "PRESPsReaderQueue_createIndexCondition",
                              &JIX_LOG_CREATION_FAILURE_s, "index condition from index manager");
    }
    return c;
}

int PRESPsReaderQueue_deleteIndexCondition(PRESPsReaderQueue *q, void *reader,
                                           PRESReaderQueueIndexCondition *c)
{
    // Conditions made by createIndexCondition must be deleted through here, or the counter of
    // state conditions would stay too high.
    return PRESReaderQueueIndexManager_deleteCountedIndexCondition(
        q->indexManager, &q->stateIndexConditionCount, reader, c);
}

int PRESPsReaderQueue_containsIndexCondition(PRESPsReaderQueue *q, void *reader,
                                             PRESReaderQueueIndexCondition *c)
{
    // The manager is tested first, so a queue that never had an index answers 0.
    return q->indexManager != nullptr &&
           PRESReaderQueueIndexManager_containsIndexCondition(q->indexManager, reader, c);
}

void PRESPsReaderQueue_getIndexConditionLists(PRESPsReaderQueue *q, REDAInlineList **activeListOut,
                                              REDAInlineList **inactiveListOut)
{
    // Looking is not free of effect: it marks the inactive list as consumed, and the next look
    // empties it. A caller has to deal with the inactive conditions before it asks again.
    PRESReaderQueueIndexManager_getListsOf(q->indexManager, activeListOut, inactiveListOut);
}
