/* The selection masks of conditions and the reader's condition states.
 *
 * Invariants:
 * 1. A trigger record's state holds only bits 0 to 15 of the combinations
 *    the reader's queues report (PRES_READ_CONDITION_TRIGGER_BITS).
 * 2. With topic queries the reader's state is the OR over its own queue and
 *    every live topic query's queue, so a read of one queue never hides
 *    what another still holds. */
#include "presentation/PsReadCondition.h"

#include "presentation/PsQueryCondition.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/CstReaderCollatorIndex.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceReaderQueue.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

// Each of the 24 bits stands for one combination of states. The masks in this file place it at
// sample (0 read, 1 not read) + 2 * view (0 new, 1 not new) + 4 * instance (0 to 2) + 12 * stream
// (0 live, 1 topic query). A not read, not new, live sample of instance group 1 is therefore bit 1
// + 2 + 4 = 7. A change to one mask breaks this order unless the others follow.
constexpr uint32_t ALL_COMBINATIONS = 0xFFFFFF;
constexpr uint32_t READ_BITS = 0x555555;
constexpr uint32_t NOT_READ_BITS = 0xAAAAAA;

/* One selection: the bits of each defined value; any other value does not
 * restrict (ALL_COMBINATIONS). */
uint32_t viewBits(int32_t mask)
{
    // New and not new split every group of four bits into its lower and upper pair, hence one
    // repeated hex digit. Both values together reach the default and select all bits, as does -1.
    switch (mask) {
    case PRES_VIEW_STATE_NEW: return 0x333333;
    case PRES_VIEW_STATE_NOT_NEW: return 0xCCCCCC;
    default: return ALL_COMBINATIONS;
    }
}

// The table is indexed by the mask itself, a set of the values 1, 2 and 4. Each value owns one hex
// digit per stream kind, and the mixed entries are ORs: entry 3 is 0x00F00F | 0x0F00F0 = 0x0FF0FF.
uint32_t instanceBits(int32_t mask)
{
    static const uint32_t table[8] = {ALL_COMBINATIONS, 0x00F00F, 0x0F00F0, 0x0FF0FF,
                                      0xF00F00,         0xF0FF0F, 0xFF0FF0, 0xFFFFFF};
    // The range test comes first, so -1 or a value above 7 never indexes the table and selects
    // everything, just as the entries 0 and 7 do.
    return mask >= 0 && mask < 8 ? table[mask] : ALL_COMBINATIONS;
}

uint32_t streamBits(int32_t mask)
{
    // Live samples own the lower 12 bits and topic query samples the upper 12, so a mask naming
    // both falls to the default and keeps all 24.
    switch (mask) {
    case PRES_STREAM_KIND_LIVE: return 0x000FFF;
    case PRES_STREAM_KIND_TOPIC_QUERY: return 0xFFF000;
    default: return ALL_COMBINATIONS;
    }
}

// The object id in the reader's GUID tells which of the two queue types stands behind the untyped
// queue pointers. The casts in stateOf, queryStateOf and IndexQueue all rest on this answer, so it
// must come from the same record as the queue.
bool keylessRecord(const PRESPsServiceReaderRW *record)
{
    return PRESPsService_isKeylessQueueKind(record->reader.guid.objectId) != 0;
}

// The caller vouches for keyless: nothing in the pointer reveals its type, and a wrong flag would
// read one queue type as the other.
PRESReadConditionStateMask stateOf(const void *queue, bool keyless)
{
    return keyless ? PRESPsReaderQueue_getReadConditionState(
                         static_cast<const PRESPsReaderQueue *>(queue))
                   : PRESCstReaderCollator_getReadConditionState(
                         static_cast<const PRESCstReaderCollator *>(queue));
}

void queryStateOf(void *queue, bool keyless, PRESReaderQueueQueryConditionState *out)
{
    if (keyless) {
        PRESPsReaderQueue_getQueryConditionState(static_cast<PRESPsReaderQueue *>(queue), out);
    } else {
        PRESCstReaderCollator_getQueryConditionState(static_cast<PRESCstReaderCollator *>(queue),
                                                     out);
    }
}

/* Calls visit(queue) for the reader's queue and each live topic query's
 * queue, in order, up to the first topic query without one. */
template <typename Visit>
void forEachQueue(const PRESPsServiceReaderRW *record, Visit visit)
{
    // A reader may have no queue of its own, in which case only the topic query queues are
    // visited.
    if (record->queue != nullptr) visit(record->queue);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&record->topicQueryQueues); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The cast from list node to entry works only while the node is the first member of the
        // topic query structure.
        const auto *t = reinterpret_cast<const PRESPsReaderTopicQueryQueue *>(n);
        // A retired entry is passed over and the walk goes on, while a live entry without a queue
        // ends it. The retired test has to come first, or a retired entry without a queue would
        // hide the live ones behind it.
        if (t->retired) continue;
        if (t->queue == nullptr) break;
        visit(t->queue);
    }
}

/* The reader table's cursor slot of the condition operations. */
constexpr int CONDITION_SLOT = 4;


// Turns a list link back into its condition. This holds only while node is the first member of
// PRESReadCondition; moving it would make each list walk here yield wrong pointers.
PRESReadCondition *conditionOf(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESReadCondition *>(n);
}

// Narrows a 24 bit selection to the part that can trigger. Topic query samples with instance value
// 2, for example, give 0x0F0000, which becomes 0, so such a selection takes no part in the trigger
// rule although reads still use its masks.
uint16_t triggerBits(PRESReadConditionStateMask bits)
{
    return static_cast<uint16_t>(bits & PRES_READ_CONDITION_TRIGGER_BITS);
}


/* The two-phase machinery every condition kind of a reader shares: a
 * condition that became true is set at once (its tag cleared) or, delayed,
 * only tagged; the wake-up sets a tagged condition that still holds and
 * pulses one that no longer does. */
void raiseCondition(PRESCondition *condition, int32_t *tag, bool delayed, REDAWorker *worker)
{
    // The trigger value is left alone here, so a waiting thread learns nothing until wakeCondition
    // handles the tag. Raising at once also drops an older tag, which keeps a later wake-up from
    // signalling the same condition again.
    if (delayed) {
        *tag = 1;
        return;
    }
    *tag = 0;
    PRESCondition_set_trigger_valueI(condition, PRES_CONDITION_TRIGGER_SET, worker);
}

/* Returns: true when the condition was tagged (and so woken). */
bool wakeCondition(PRESCondition *condition, int32_t *tag, bool stillHolds, REDAWorker *worker)
{
    // Conditions without a tag are not touched, even if they hold. Clearing the tag before the
    // trigger changes makes each tag count for one wake-up.
    if (*tag == 0) return false;
    *tag = 0;
    PRESCondition_set_trigger_valueI(
        condition, stillHolds ? PRES_CONDITION_TRIGGER_SET : PRES_CONDITION_TRIGGER_PULSE, worker);
    return true;
}

} /* namespace */

// Brings the triggers of a condition list in line with the trigger record by looking only at bits
// that differ from what was applied last. Take state 0x0002, unionBits 0x000F and applied 0x0004:
// changed is 0x0006, rising 0x0002 and falling 0x0004. A condition with bits 0x0002 is raised, one
// with 0x0004 is cleared, and one with 0x0006 is raised and not cleared, as one of its bits still
// holds. Afterwards applied is 0x0002.
void PRESReadCondition_applyTriggerRuleI(PRESPsReaderTrigger *trigger, REDAInlineList *conditions,
                                         PRESReadConditionTakesPartFunction takesPart,
                                         int32_t slot, int delayed, REDAWorker *worker)
{
    PRESPsReaderTrigger &t = *trigger;
    // State bits that no condition asks for are masked out first, so a change in them costs no
    // walk over the list.
    const uint16_t changed = static_cast<uint16_t>((t.state & t.unionBits) ^ t.applied);
    if (changed == 0) return;
    const uint16_t rising = changed & t.state;
    const uint16_t falling = changed & static_cast<uint16_t>(~t.state);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(conditions); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESReadCondition *c = conditionOf(n);
        // A null takesPart lets every condition of the list take part. The slot is of use only to
        // that function, which can narrow a shared list to the conditions of one trigger record.
        if (takesPart != nullptr && !takesPart(c, slot)) continue;
        const uint16_t bits = triggerBits(c->bits);
        if ((bits & rising) != 0) raiseCondition(&c->base, &c->tagged, delayed != 0, worker);
        // Losing one combination is not enough to clear a condition: it stays set while any other
        // of its combinations is present. A condition raised just above has a bit in state, so the
        // same pass cannot clear it again.
        if ((bits & falling) != 0 && (bits & t.state) == 0) {
            // Clearing is not delayed even in a delayed pass, and the tag stays. A condition that
            // rose and fell before the wake-up is therefore still pulsed, and its waiters hear of
            // it.
            PRESCondition_set_trigger_valueI(&c->base, PRES_CONDITION_TRIGGER_CLEAR, worker);
        }
    }
    // applied moves on in a delayed pass too, although the raised conditions are only tagged. From
    // then on the tag alone remembers them: a later pass sees no change, so a delayed pass has to
    // be followed by the wake-up.
    t.applied = t.state & t.unionBits;
}

// Second phase of a delayed pass. The state is asked for again per condition, because it may have
// changed since the tag was set; the answer chooses between setting and pulsing. The result is 1
// if at least one condition was tagged.
int PRESReadCondition_wakeupTaggedI(REDAInlineList *conditions,
                                    PRESReadConditionStateOfFunction stateOf,
                                    const PRESPsServiceReaderRW *record, REDAWorker *worker)
{
    int any = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(conditions); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESReadCondition *c = conditionOf(n);
        // Here stateOf is the parameter, which hides the function of the same name above. It lets
        // conditions with different trigger records share this walk.
        const bool meets = (triggerBits(c->bits) & stateOf(c, record)) != 0;
        // The walk does not stop at the first tagged condition, as each tag in the list has to be
        // dealt with.
        if (wakeCondition(&c->base, &c->tagged, meets, worker)) any = 1;
    }
    return any;
}

namespace {

/* The trigger rule over the read conditions; delayed tags instead of
 * setting. */
void applyTriggerRule(PRESPsServiceReaderRW *record, bool delayed, REDAWorker *worker)
{
    // Read conditions all share one trigger record, so no takesPart filter is given and the slot
    // -1 is never looked at.
    PRESReadCondition_applyTriggerRuleI(&record->readTrigger, &record->readConditions, nullptr, -1,
                                        delayed ? 1 : 0, worker);
}

// The condition argument is ignored because the answer is the same for every read condition of the
// reader. It exists to fit the function type the wake-up expects.
uint16_t readStateOf(const PRESReadCondition *, const PRESPsServiceReaderRW *record)
{
    return record->readTrigger.state;
}

/* The union of the read conditions left, and applied within it. */
void recomputeUnion(PRESPsServiceReaderRW *record)
{
    // The union is built anew because bits cannot simply be taken out: conditions may share them.
    // With bits 0x0003 and 0x0002, deleting the first must leave 0x0002, whereas removing its bits
    // would leave 0.
    uint16_t u = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&record->readConditions); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        u |= triggerBits(conditionOf(n)->bits);
    }
    record->readTrigger.unionBits = u;
    // Keeps applied within unionBits. A bit left over from a deleted condition would otherwise
    // count as a change in the next pass although nobody asks for it.
    record->readTrigger.applied &= u;
}

} /* namespace */

// Intersects the four selections into the combinations a condition accepts. Not read, new,
// instance value 1 and live give 0xAAAAAA & 0x333333 = 0x222222, then & 0x00F00F = 0x002002, then
// & 0x000FFF = 0x000002, which is bit 1 alone.
PRESReadConditionStateMask PRESReadCondition_convertMasksToBitsI(int32_t sampleStateMask,
                                                                 int32_t viewStateMask,
                                                                 int32_t instanceStateMask,
                                                                 int32_t streamKindMask)
{
    uint32_t bits = 0;
    // The sample mask is stricter than the other three: a value outside the listed ones, 0
    // included, selects nothing, where an unlisted view, instance or stream value leaves the
    // selection unrestricted.
    switch (sampleStateMask) {
    case PRES_SAMPLE_STATE_READ: bits = READ_BITS; break;
    case PRES_SAMPLE_STATE_NOT_READ: bits = NOT_READ_BITS; break;
    case PRES_SAMPLE_STATE_READ | PRES_SAMPLE_STATE_NOT_READ:
    case -1: bits = ALL_COMBINATIONS; break;
    default: return 0;
    }
    return bits & viewBits(viewStateMask) & instanceBits(instanceStateMask) &
           streamBits(streamKindMask);
}

// Returns the full 24 bit state, not narrowed to the trigger bits; whoever stores it in a trigger
// record has to narrow it. A reader without queues gives 0.
PRESReadConditionStateMask PRESReadCondition_getReadConditionState(
    const PRESPsServiceReaderRW *record)
{
    const bool keyless = keylessRecord(record);
    PRESReadConditionStateMask state = 0;
    // One keyless flag serves all queues, so the topic query queues are taken to be of the same
    // type as the reader's own.
    forEachQueue(record, [&](void *q) { state |= stateOf(q, keyless); });
    return state;
}

void PRESReadCondition_getQueryConditionState(const PRESPsServiceReaderRW *record,
                                              PRESReaderQueueQueryConditionState *stateOut)
{
    const bool keyless = keylessRecord(record);
    // The results of the queues are ORed in below, so whatever the caller left in the structure
    // has to go first.
    std::memset(stateOut, 0, sizeof *stateOut);
    forEachQueue(record, [&](void *q) {
        PRESReaderQueueQueryConditionState one;
        // Each queue starts from an empty result, so bits of the queue before it cannot leak in
        // for slots this one leaves unwritten.
        std::memset(&one, 0, sizeof one);
        queryStateOf(q, keyless, &one);
        stateOut->changedMask |= one.changedMask;
        // All slots are merged, not just those in this queue's changedMask. If slot 3 changed in
        // one queue only, the others still add what they report for it.
        for (int n = 0; n < PRES_QUERY_CONDITION_SLOTS_MAX; ++n) stateOut->state[n] |= one.state[n];
    });
    /* every slot the reader uses is reported, those without samples with
     * state 0, so one emptied in every queue is cleared too */
    stateOut->changedMask |= PRESQueryCondition_slotsInUse(record);
}

// Takes over new query states and then updates the triggers of all three condition kinds. Only the
// query records get a new state here; readTrigger.state is used as it stands, so it has to be
// current before the call. Each bit number in changedMask must be a valid index of queryTrigger.
void PRESPsReader_updateAttachedConditionStatesEA(
    PRESPsServiceReaderRW *record, const PRESReaderQueueQueryConditionState *queryState,
    REDAWorker *worker)
{
    uint32_t slots = queryState->changedMask;
    while (slots != 0) {
        // Isolates the lowest set bit, since x & -x keeps just that one. With slots 0x14 this
        // gives 0x04, so n becomes 2, and 0x10 is left for the next round. All states are stored
        // before the first trigger moves, so no slot is still stale when conditions start to fire.
        const uint32_t lowest = slots & (0u - slots);
        int n = 0;
        while ((1u << n) != lowest) ++n;
        // Just the slots named in changedMask are overwritten; the others keep their last state.
        record->queryTrigger[n].state =
            static_cast<uint16_t>(queryState->state[n] & PRES_READ_CONDITION_TRIGGER_BITS);
        slots &= ~lowest;
    }
    // With an empty union there is nothing to apply: applied is a subset of it and so is empty as
    // well.
    if (record->readTrigger.unionBits != 0) PRESReadCondition_updateTriggers(record, worker);
    // Walks a fresh copy of the mask because the first loop used up its own. moved & (moved - 1)
    // drops the lowest set bit, so 0x14 leads to slot 2 and then slot 4.
    for (uint32_t moved = queryState->changedMask; moved != 0; moved &= moved - 1u) {
        int n = 0;
        while (((moved >> n) & 1u) == 0) ++n; /* lowest first */
        PRESQueryCondition_updateTriggers(record, n, worker);
    }
    // Index conditions come last and have no trigger record; their update goes by the lists their
    // conditions are in.
    if (record->indexConditionCount > 0) PRESPsReader_updateIndexConditionChangesFnc(record, worker);
}

/* ========================================================================
 * Read conditions */

PRESPsServiceReaderRW *PRESPsReader_getRwReader(PRESPsReader *reader,
                                                REDACursorFrame &cursorStack, REDACursor **cursor)
{
    return static_cast<PRESPsServiceReaderRW *>(PRESPsService_openRecordOnFrame(
        cursorStack, reader->service->readerCursor[CONDITION_SLOT], &reader->selfWR,
        PRES_PS_SERVICE_TABLE_NAME_READER, cursor));
}

// Adds a condition whose bits are already computed. It goes to the front, so the first and next
// calls return the newest condition first.
void PRESReadCondition_linkEA(PRESPsServiceReaderRW *record, PRESReadCondition *c,
                              REDAWorker *worker)
{
    REDAInlineList_addNodeToFrontEA(&record->readConditions, &c->node);
    ++record->readConditionCount;
    record->readTrigger.unionBits |= triggerBits(c->bits);
    if (record->reader.state == PRES_PS_ENTITY_STATE_ENABLED) {
        // The trigger rule reacts to changes only. If another condition has already had 0x0002
        // applied, a new one asking for 0x0002 would see no change and stay unset, so its trigger
        // is set here from the current state.
        const uint16_t meet = triggerBits(c->bits) & record->readTrigger.state;
        if (meet != 0) {
            PRESCondition_set_trigger_valueI(&c->base, PRES_CONDITION_TRIGGER_SET, worker);
            // Records the bits as applied, so that the next pass does not take them for rising and
            // raise the condition a second time.
            record->readTrigger.applied |= meet;
        }
    }
}

// Deletes one condition and gives its buffer back, so c must not be used after a result of 1. On a
// result of 0 the condition is still linked, counted and part of the union.
int PRESReadCondition_deleteEA(PRESPsServiceReaderRW *record, PRESReadCondition *c,
                               REDAWorker *worker)
{
    // Detaching comes first because it is the step that can refuse. Nothing has been changed up to
    // here, so a refusal needs no undoing.
    if (!PRESCondition_detach(&c->base, worker)) return 0;
    REDAInlineList_removeNodeEA(&record->readConditions, &c->node);
    --record->readConditionCount;
    // Has to follow the removal from the list, as the union is taken from the conditions still
    // linked.
    recomputeUnion(record);
    PRESPsService *service = record->reader.service;
    // Finalizing needs the condition's contents, so it precedes the return of the buffer to the
    // pool.
    PRESPsService_readConditionFinalize(service, &c->base, worker);
    REDAFastBufferPool_returnBuffer(service->readConditionPool, c);
    // This counter belongs to the service and is shared by its readers, hence the atomic
    // operation. Relaxed order is enough for a plain count that guards no other data.
    __atomic_fetch_sub(&service->readConditionCount, 1, __ATOMIC_RELAXED);
    return 1;
}

// Goes on after a failure so that as many conditions as possible are released; those that failed
// stay linked. failReason is written on failure only and may be null.
int PRESReadCondition_destroyAllEA(PRESPsServiceReaderRW *record, int32_t *failReason,
                                   const char *context, REDAWorker *worker)
{
    int ok = 1;
    REDAInlineListNode *n = REDAInlineList_getFirst(&record->readConditions);
    while (n != nullptr) {
        // The next link is read before the deletion, because the node lies in the buffer that goes
        // back to the pool.
        REDAInlineListNode *following = REDAInlineListNode_getNext(n);
        if (!PRESReadCondition_deleteEA(record, conditionOf(n), worker)) {
            PRESPsService_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "read condition");
            if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
            ok = 0;
        }
        n = following;
    }
    return ok;
}

// A result of 0 stands both for a reader without conditions and for one whose record could not be
// opened.
int32_t PRESPsReader_getReadConditionCount(PRESPsReader *reader, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, "PRESPsReader_getReadConditionCount",
                               worker);
    PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(reader, frame, &cursor);
    if (record == nullptr) return 0;
    // Copied while the record is still open on the frame, as record is not to be used once the
    // frame is finished.
    const int32_t count = record->readConditionCount;
    frame.finish();
    return count;
}

// Null means either an empty list or a record that could not be opened. The walk continues with
// PRESPsReader_getNextReadCondition.
PRESReadCondition *PRESPsReader_getFirstReadCondition(PRESPsReader *reader, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, "PRESPsReader_getFirstReadCondition",
                               worker);
    PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(reader, frame, &cursor);
    if (record == nullptr) return nullptr;
    REDAInlineListNode *n = REDAInlineList_getFirst(&record->readConditions);
    frame.finish();
    return n != nullptr ? conditionOf(n) : nullptr;
}

PRESReadCondition *PRESPsReader_getNextReadCondition(PRESPsReader *reader,
                                                     PRESReadCondition *condition,
                                                     REDAWorker *worker)
{
    // The next link leads through the list of the condition's own reader, so another reader's
    // condition is turned away before that link is followed. The caller gets the same null as at
    // the end of the list.
    if (!PRESReadCondition_isOwnedBy(condition, reader)) return nullptr;
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, "PRESPsReader_getNextReadCondition",
                               worker);
    PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(reader, frame, &cursor);
    if (record == nullptr) return nullptr;
    REDAInlineListNode *n = REDAInlineListNode_getNext(&condition->node);
    frame.finish();
    return n != nullptr ? conditionOf(n) : nullptr;
}

// A condition keeps its four masks beside the bits computed from them: the bits drive the
// triggers, while the masks are what the reads and takes with a condition pass on.
int32_t PRESPsReadCondition_getSampleStateMask(const PRESReadCondition *condition)
{
    return condition->sampleStateMask;
}
int32_t PRESPsReadCondition_getViewStateMask(const PRESReadCondition *condition)
{
    return condition->viewStateMask;
}
int32_t PRESPsReadCondition_getInstanceStateMask(const PRESReadCondition *condition)
{
    return condition->instanceStateMask;
}
int32_t PRESPsReadCondition_getStreamKindMask(const PRESReadCondition *condition)
{
    return condition->streamKindMask;
}
PRESPsReader *PRESPsReadCondition_getDataReader(const PRESReadCondition *condition)
{
    return condition->reader;
}
// The address has to be taken from the member: node lies at the start of the structure, so a cast
// of the condition pointer would not give its base.
PRESCondition *PRESReadCondition_asConditionI(PRESReadCondition *condition)
{
    return &condition->base;
}
void *PRESPsReadCondition_getUserObject(const PRESReadCondition *condition, REDAWorker *)
{
    return condition->base.userObject;
}

int PRESReadCondition_updateTriggers(PRESPsServiceReaderRW *record, REDAWorker *worker)
{
    applyTriggerRule(record, false, worker);
    return 1;
}

// First phase of the delayed update: conditions that became true are tagged and those that no
// longer hold are cleared at once. PRESReadCondition_wakeupTagged is the second phase.
int PRESReadCondition_updateTriggersDelayed(PRESPsServiceReaderRW *record, REDAWorker *worker)
{
    applyTriggerRule(record, true, worker);
    return 1;
}

int PRESReadCondition_wakeupTagged(PRESPsServiceReaderRW *record, REDAWorker *worker)
{
    const int any = PRESReadCondition_wakeupTaggedI(&record->readConditions, readStateOf, record,
                                                    worker);
    // Both kinds have been woken by the time the results are combined, so a woken read condition
    // does not keep the query conditions from their turn. Index conditions are not covered;
    // PRESIndexCondition_wakeupTagged handles them.
    return PRESQueryCondition_wakeupTagged(record, worker) | any;
}

/* ------------------------------------------------------------------------
 * Reads and takes with a condition */

namespace {

/* Any condition kind: owned tells whether reader made it. */
bool checkOwner(int32_t *failReason, bool owned, const char *context)
{
    // The reason is stored before the check and also when the owner is right, so this value alone
    // does not show that the check failed; the return value does.
    if (failReason != nullptr) *failReason = PRES_RETCODE_INCONSISTENT_STATE;
    if (owned) return true;
    PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE_s, "reader not owner");
    return false;
}

// Shared by the plain read and take. It works out the ownership itself and passes -1 as
// filterIndex, so of the condition only the four masks take part in the selection.
int withCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                  int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                  int take, int32_t maxSamples, PRESReadCondition *c, const char *context,
                  REDAWorker *worker)
{
    return PRESPsReader_readOrTakeWConditionI(
        reader, failReason, sampleArray, sampleCount, infoArray, infoCount, take, maxSamples, c,
        PRESReadCondition_isOwnedBy(c, reader), -1, context, worker);
}

} /* namespace */

// Common path for conditions whose kind the caller knows: the caller decides on owned and
// filterIndex, and this function adds the masks. An owner mismatch is reported through both
// failReason and retcode, each of which may be null.
int PRESPsReader_readOrTakeInstanceWConditionI(
    PRESPsReader *reader, int32_t *failReason, int32_t *retcode, void ***sampleArray,
    int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int take,
    int32_t maxSamples, const PRESInstanceHandle *handle, const PRESReadCondition *c, int owned,
    int32_t filterIndex, const char *context, REDAWorker *worker)
{
    if (!checkOwner(failReason, owned != 0, context)) {
        if (retcode != nullptr) *retcode = PRES_RETCODE_INCONSISTENT_STATE;
        return 0;
    }
    // The condition is first looked into here, after the owner check, so a call refused with owned
    // 0 never reads its masks.
    return PRESPsReader_readOrTakeInstanceI(
        reader, failReason, retcode, sampleArray, sampleCount, infoArray, infoCount, take,
        maxSamples, handle, c->sampleStateMask, c->viewStateMask, c->instanceStateMask,
        c->streamKindMask, filterIndex, worker);
}

// Counterpart for stepping through instances: it starts from previousHandle instead of a given
// instance and has no separate retcode, so failReason alone carries the cause.
int PRESPsReader_readOrTakeNextInstanceWConditionI(
    PRESPsReader *reader, int32_t *failReason, void ***sampleArray, int32_t *sampleCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int take, int32_t maxSamples,
    const PRESInstanceHandle *previousHandle, const PRESReadCondition *c, int owned,
    int32_t filterIndex, const char *context, REDAWorker *worker)
{
    if (!checkOwner(failReason, owned != 0, context)) return 0;
    return PRESPsReader_readOrTakeNextInstanceI(
        reader, failReason, sampleArray, sampleCount, infoArray, infoCount, take, maxSamples,
        previousHandle, c->sampleStateMask, c->viewStateMask, c->instanceStateMask,
        c->streamKindMask, filterIndex, worker);
}

int PRESPsReader_readInstanceWCondition(PRESPsReader *reader, int32_t *failReason,
                                        int32_t *retcode, void ***sampleArray,
                                        int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                        int32_t *infoCount, int32_t maxSamples,
                                        const PRESInstanceHandle *handle,
                                        PRESReadCondition *condition, REDAWorker *worker)
{
    // The 0 before maxSamples is the take flag and the one difference in behaviour from the take
    // variant, which passes 1. The name passed as context makes a refused call show up in the log
    // under the function the user called.
    return PRESPsReader_readOrTakeInstanceWConditionI(
        reader, failReason, retcode, sampleArray, sampleCount, infoArray, infoCount, 0, maxSamples,
        handle, condition, PRESReadCondition_isOwnedBy(condition, reader), -1,
        "PRESPsReader_readInstanceWCondition", worker);
}

int PRESPsReader_takeInstanceWCondition(PRESPsReader *reader, int32_t *failReason,
                                        int32_t *retcode, void ***sampleArray,
                                        int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                        int32_t *infoCount, int32_t maxSamples,
                                        const PRESInstanceHandle *handle,
                                        PRESReadCondition *condition, REDAWorker *worker)
{
    return PRESPsReader_readOrTakeInstanceWConditionI(
        reader, failReason, retcode, sampleArray, sampleCount, infoArray, infoCount, 1, maxSamples,
        handle, condition, PRESReadCondition_isOwnedBy(condition, reader), -1,
        "PRESPsReader_takeInstanceWCondition", worker);
}

int PRESPsReader_readOrTakeWConditionI(PRESPsReader *reader, int32_t *failReason,
                                       void ***sampleArray, int32_t *sampleCount,
                                       PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                       int take, int32_t maxSamples, const PRESReadCondition *c,
                                       int owned, int32_t filterIndex, const char *context,
                                       REDAWorker *worker)
{
    if (!checkOwner(failReason, owned != 0, context)) return 0;
    // The null near the end is the place of an index condition, which withIndexCondition fills
    // with its own. Here the masks and filterIndex describe the whole selection.
    return PRESPsReader_readOrTakeI(reader, failReason, sampleArray, sampleCount, infoArray,
                                    infoCount, take, maxSamples, c->sampleStateMask,
                                    c->viewStateMask, c->instanceStateMask, c->streamKindMask,
                                    filterIndex, nullptr, worker);
}

int PRESPsReader_readWCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                int32_t *infoCount, int32_t maxSamples,
                                PRESReadCondition *condition, REDAWorker *worker)
{
    return withCondition(reader, failReason, sampleArray, sampleCount, infoArray, infoCount, 0,
                         maxSamples, condition, "PRESPsReader_readWCondition", worker);
}

int PRESPsReader_takeWCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                int32_t *infoCount, int32_t maxSamples,
                                PRESReadCondition *condition, REDAWorker *worker)
{
    return withCondition(reader, failReason, sampleArray, sampleCount, infoArray, infoCount, 1,
                         maxSamples, condition, "PRESPsReader_takeWCondition", worker);
}

int PRESPsReader_readNextInstanceWCondition(PRESPsReader *reader, int32_t *failReason,
                                            void ***sampleArray, int32_t *sampleCount,
                                            PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                            int32_t maxSamples,
                                            const PRESInstanceHandle *previousHandle,
                                            PRESReadCondition *condition, REDAWorker *worker)
{
    return PRESPsReader_readOrTakeNextInstanceWConditionI(
        reader, failReason, sampleArray, sampleCount, infoArray, infoCount, 0, maxSamples,
        previousHandle, condition, PRESReadCondition_isOwnedBy(condition, reader), -1,
        "PRESPsReader_readNextInstanceWCondition", worker);
}

int PRESPsReader_takeNextInstanceWCondition(PRESPsReader *reader, int32_t *failReason,
                                            void ***sampleArray, int32_t *sampleCount,
                                            PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                            int32_t maxSamples,
                                            const PRESInstanceHandle *previousHandle,
                                            PRESReadCondition *condition, REDAWorker *worker)
{
    return PRESPsReader_readOrTakeNextInstanceWConditionI(
        reader, failReason, sampleArray, sampleCount, infoArray, infoCount, 1, maxSamples,
        previousHandle, condition, PRESReadCondition_isOwnedBy(condition, reader), -1,
        "PRESPsReader_takeNextInstanceWCondition", worker);
}

/* ========================================================================
 * Indexes and index conditions */

namespace {

// As with conditionOf, the cast relies on the node being the first member of the index condition.
PRESReaderQueueIndexCondition *indexConditionOf(REDAInlineListNode *n)
{
    return reinterpret_cast<PRESReaderQueueIndexCondition *>(n);
}

/* A reader's queue, keyless or keyed, for the index operations. */
struct IndexQueue {
    void *queue;
    bool keyless;

    // The two accessors do not check keyless themselves; each member below picks the one that fits
    // the flag.
    PRESPsReaderQueue *keylessQueue() const { return static_cast<PRESPsReaderQueue *>(queue); }
    PRESCstReaderCollator *keyedQueue() const { return static_cast<PRESCstReaderCollator *>(queue); }
    // Emptiness depends on the pointer alone. openIndexQueue reports a refusal this way, and the
    // keyless flag of an empty value means nothing.
    explicit operator bool() const { return queue != nullptr; }
    // The result may be null, so callers test it before walking the conditions.
    PRESReaderQueueIndexManager *manager() const
    {
        return keyless ? keylessQueue()->indexManager
                       : PRESCstReaderCollator_getIndexManager(keyedQueue());
    }
    /* space: the user area behind each condition of the index. */
    int createIndex(const char *name, PRESReaderQueueIndexCompareFunction compare,
                    REDAExclusiveArea *area, const PRESPsServiceExtraSpace &space) const
    {
        // A service that set no extra space gets size 0 with alignment 8. Negative sizes and
        // alignments are treated like unset ones, so the queue never receives them.
        const int32_t size = space.size > 0 ? space.size : 0;
        const int32_t alignment = space.alignment > 0 ? space.alignment : 8;
        return keyless ? PRESPsReaderQueue_createIndex(keylessQueue(), name, compare, area, size,
                                                       alignment)
                       : PRESCstReaderCollator_createIndex(keyedQueue(), name, compare, area, size,
                                                           alignment);
    }
    int deleteIndex(const char *name) const
    {
        return keyless ? PRESPsReaderQueue_deleteIndex(keylessQueue(), name)
                       : PRESCstReaderCollator_deleteIndex(keyedQueue(), name);
    }
    PRESReaderQueueIndexCondition *createCondition(void *reader, const char *name,
                                                   const PRESLoanedSampleInfo *key, int32_t sample,
                                                   int32_t view, int32_t instance) const
    {
        return keyless ? PRESPsReaderQueue_createIndexCondition(keylessQueue(), reader, name, key,
                                                                sample, view, instance)
                       : PRESCstReaderCollator_createIndexCondition(keyedQueue(), reader, name, key,
                                                                    sample, view, instance);
    }
    // Asks the queue before a condition is finalized and deleted, so that only a condition it
    // really holds gets that far.
    bool holdsCondition(void *reader, PRESReaderQueueIndexCondition *c) const
    {
        return keyless ? PRESPsReaderQueue_containsIndexCondition(keylessQueue(), reader, c) != 0
                       : PRESCstReaderCollator_containsIndexCondition(keyedQueue(), reader, c) != 0;
    }
    /* Deletes c, which the queue holds. Returns: whether it was deleted. */
    bool deleteHeldCondition(void *reader, PRESReaderQueueIndexCondition *c) const
    {
        return keyless ? PRESPsReaderQueue_deleteIndexCondition(keylessQueue(), reader, c) != 0
                       : PRESCstReaderCollator_deleteIndexCondition(keyedQueue(), reader, c) != 0;
    }
    void lists(REDAInlineList **active, REDAInlineList **inactive) const
    {
        if (keyless) {
            PRESPsReaderQueue_getIndexConditionLists(keylessQueue(), active, inactive);
        } else {
            PRESCstReaderCollator_getIndexConditionLists(keyedQueue(), active, inactive);
        }
    }
};

// Index operations cover the reader's own queue only. Topic query queues, which do count for the
// read and query states, are not consulted.
IndexQueue indexQueueOf(PRESPsServiceReaderRW *record)
{
    return IndexQueue{record->queue, keylessRecord(record)};
}

/* Opens the reader's record for an index operation: refused for a
 * destroyed reader ("already destroyed") and for one without a queue
 * ("!precondition"), logged under the frame's context. Returns: its queue
 * with *recordOut and *cursor open on frame, or an empty one with nothing of
 * this call left started. */
IndexQueue openIndexQueue(REDACursorFrame &frame, PRESPsReader *reader,
                          PRESPsServiceReaderRW **recordOut, REDACursor **cursor)
{
    const char *context = frame.context();
    // The depth is noted before the record is opened, so a refusal can finish exactly what this
    // call started and leave anything the frame held earlier.
    const int depth = frame.depth();
    PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(reader, frame, cursor);
    if (record == nullptr) return IndexQueue{nullptr, true};
    // The destroyed state is tested before the queue, so a destroyed reader that has lost its
    // queue is still reported as destroyed.
    if (PRESPsService_isDestroyedState(record->reader.state)) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, context);
    } else if (record->queue == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
    } else {
        *recordOut = record;
        return indexQueueOf(record);
    }
    // Both refusals end here. The cursor is reset as well, since it would otherwise point at
    // something the frame has already finished.
    frame.finishTo(depth);
    *cursor = nullptr;
    return IndexQueue{nullptr, true};
}

/* OUT: the manager's lists (NULL when there are none). Returns: false for
 * a reader without them. */
bool indexLists(PRESPsServiceReaderRW *record, REDAInlineList **active, REDAInlineList **inactive)
{
    *active = *inactive = nullptr;
    if (record->queue == nullptr) return false;
    indexQueueOf(record).lists(active, inactive);
    // One list is enough for success, so callers may get a null for the other;
    // forEachIndexCondition accepts that.
    return *active != nullptr || *inactive != nullptr;
}

/* Calls visit(condition) for each condition of list. Returns: false for a
 * missing list or worker or an empty list. */
template <typename Visit>
bool forEachIndexCondition(REDAInlineList *list, REDAWorker *worker, Visit visit)
{
    // The false result is passed on by the functions below as 0, which lets their callers tell
    // that no condition was touched.
    if (list == nullptr || worker == nullptr || REDAInlineList_getFirst(list) == nullptr) {
        return false;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        visit(indexConditionOf(n));
    }
    return true;
}

} /* namespace */

int PRESPsReader_createIndex(PRESPsReader *reader, const char *indexName,
                             PRESReaderQueueIndexCompareFunction compare, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_createIndexI";
    PRESPsServiceReaderRW *record = nullptr;
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    const IndexQueue queue = openIndexQueue(frame, reader, &record, &cursor);
    if (!queue) return 0;
    // The index gets the exclusive area of the reader's status condition, so its conditions share
    // the reader's lock, and the user space configured at the service for index conditions.
    const int ok = queue.createIndex(
        indexName, compare, record->reader.statusCondition.base.exclusiveArea,
        record->reader.service->extraSpace[PRES_PS_SERVICE_SPACE_INDEX_CONDITION]);
    if (!ok) PRESPsService_logError(context, &JIX_LOG_CREATION_FAILURE_s, "index");
    frame.finish();
    return ok;
}

int PRESPsReader_deleteIndex(PRESPsReader *reader, const char *indexName, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_deleteIndexI";
    PRESPsServiceReaderRW *record = nullptr;
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    const IndexQueue queue = openIndexQueue(frame, reader, &record, &cursor);
    if (!queue) return 0;
    /* The manager frees the index's conditions with it: they leave their
     * wait sets first and the reader stops counting them. */
    struct Detach {
        // The walk takes a plain function and one pointer, so the lambda cannot capture;
        // everything it needs or reports goes through this structure.
        REDAWorker *worker;
        bool failed;
    } detach = {worker, false};
    int32_t conditions = -1;
    if (queue.manager() != nullptr) {
        // The walk also returns the number of conditions, which has to be kept now: once the index
        // is gone there is nothing left to count.
        conditions = PRESReaderQueueIndexManager_forEachIndexCondition(
            queue.manager(), indexName,
            [](PRESReaderQueueIndexCondition *c, void *param) {
                auto *d = static_cast<Detach *>(param);
                // A failure is only noted and the walk continues. It then blocks both the
                // finalizing and the deletion below, so no condition still in a wait set has its
                // buffer freed.
                if (!PRESCondition_detach(&c->base, d->worker)) d->failed = true;
            },
            &detach);
    }
    // This is a second walk because finalizing cannot be taken back: it may start only when it is
    // known that every condition could be detached.
    if (!detach.failed && conditions > 0) {
        /* their user objects live in the buffers the index frees */
        struct Finalize {
            const PRESPsService *service;
            REDAWorker *worker;
        } finalize = {record->reader.service, worker};
        PRESReaderQueueIndexManager_forEachIndexCondition(
            queue.manager(), indexName,
            [](PRESReaderQueueIndexCondition *c, void *param) {
                auto *f = static_cast<Finalize *>(param);
                PRESPsService_readConditionFinalize(f->service, &c->base, f->worker);
            },
            &finalize);
    }
    const int ok = !detach.failed && queue.deleteIndex(indexName);
    if (ok) {
        // Takes all conditions of the index off the reader's count in one step;
        // PRESIndexCondition_destroyAllEA and the trigger update decide by this count whether
        // there is work.
        record->indexConditionCount -= conditions;
    } else {
        PRESPsService_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "index");
    }
    frame.finish();
    return ok;
}

PRESReaderQueueIndexCondition *PRESPsReader_createIndexCondition(
    PRESPsReader *reader, const char *indexName, const PRESLoanedSampleInfo *keyInfo,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_createIndexCondition";
    PRESPsServiceReaderRW *record = nullptr;
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    const IndexQueue queue = openIndexQueue(frame, reader, &record, &cursor);
    if (!queue) return nullptr;
    PRESReaderQueueIndexCondition *c = queue.createCondition(
        &record->reader, indexName, keyInfo, sampleStateMask, viewStateMask, instanceStateMask);
    /* The reader's first index condition waits for the next update of the
     * reader; with others already there the lists are walked now. */
    if (record->reader.state == PRES_PS_ENTITY_STATE_ENABLED && record->indexConditionCount > 0) {
        PRESPsReader_updateIndexConditionChangesFnc(record, worker);
    }
    // A failed creation returns null and leaves the count as it was.
    if (c != nullptr) ++record->indexConditionCount;
    frame.finish();
    return c;
}

// Unlike the neighbouring functions this one returns a PRES_RETCODE value, not 1 or 0: an error if
// the reader cannot be opened or the condition cannot be detached, and an inconsistent state for a
// null or foreign condition.
int PRESPsReader_deleteIndexCondition(PRESPsReader *reader,
                                      PRESReaderQueueIndexCondition *condition,
                                      REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_deleteIndexCondition";
    PRESPsServiceReaderRW *record = nullptr;
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    const IndexQueue queue = openIndexQueue(frame, reader, &record, &cursor);
    if (!queue) return PRES_RETCODE_ERROR;
    if (condition == nullptr || condition->reader != &record->reader) {
        /* another reader's condition stays in its wait sets */
        frame.finish();
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE_s, "reader not owner");
        return PRES_RETCODE_INCONSISTENT_STATE;
    }
    // The condition leaves its wait sets before its memory goes, or they would keep a pointer to a
    // freed buffer. If that fails the condition is kept whole.
    if (!PRESCondition_detach(&condition->base, worker)) {
        frame.finish();
        return PRES_RETCODE_ERROR;
    }
    if (queue.holdsCondition(&record->reader, condition)) {
        // Finalizing comes before the deletion because the user object lies in the buffer that the
        // deletion gives up.
        PRESPsService_readConditionFinalize(record->reader.service, &condition->base, worker);
        // The count follows what the queue reports, so it drops only for a condition that was
        // really deleted.
        if (queue.deleteHeldCondition(&record->reader, condition)) --record->indexConditionCount;
    }
    frame.finish();
    return PRES_RETCODE_OK;
}

int PRESIndexCondition_destroyAllEA(PRESPsServiceReaderRW *record, int32_t *failReason,
                                    const char *context, REDAWorker *worker)
{
    // Having nothing to destroy counts as success and leaves failReason alone.
    if (record->indexConditionCount <= 0 || record->queue == nullptr) return 1;
    const IndexQueue queue = indexQueueOf(record);
    PRESReaderQueueIndexManager *manager = queue.manager();
    if (manager == nullptr) return 1;
    /* one at a time, as the walk deletes nothing; those that could not
     * leave their wait sets stay and are passed over */
    struct Pick {
        int32_t skip;
        PRESReaderQueueIndexCondition *found;
    };
    int ok = 1;
    int32_t kept = 0;
    // Each round picks the first condition not yet tried. With A, B and C where B cannot be
    // detached: round one deletes A, round two fails on B and sets kept to 1, round three skips B
    // and deletes C, round four skips B, finds nothing and ends. Every round either deletes one or
    // raises kept, so the loop terminates.
    for (;;) {
        Pick pick = {kept, nullptr};
        PRESReaderQueueIndexManager_forEachIndexCondition(
            manager, nullptr,
            [](PRESReaderQueueIndexCondition *c, void *param) {
                auto *p = static_cast<Pick *>(param);
                // The walk cannot be stopped from its callback, so once a condition is found the
                // remaining calls do nothing.
                if (p->found != nullptr) return;
                if (p->skip > 0) {
                    --p->skip;
                } else {
                    p->found = c;
                }
            },
            &pick);
        PRESReaderQueueIndexCondition *c = pick.found;
        if (c == nullptr) break;
        if (!PRESCondition_detach(&c->base, worker)) {
            PRESPsService_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "index condition");
            if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
            ok = 0;
            ++kept;
            continue;
        }
        PRESPsService_readConditionFinalize(record->reader.service, &c->base, worker);
        if (queue.deleteHeldCondition(&record->reader, c)) {
            --record->indexConditionCount;
        } else {
            PRESPsService_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "index condition");
            if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
            ok = 0;
            // A condition the queue did not delete is still met by the next walk; without counting
            // it here the loop would pick it again for ever.
            ++kept;
        }
    }
    return ok;
}

// Sets every condition of the list at once and drops its tag, whether or not it was set before.
// The result is 0 if the list is missing or empty.
int PRESPsReaderCondition_setMatchingIndexConditionTriggerI(REDAInlineList *list,
                                                            REDAWorker *worker)
{
    return forEachIndexCondition(list, worker, [&](PRESReaderQueueIndexCondition *c) {
        raiseCondition(&c->base, &c->tagged, false, worker);
    });
}

// Only the trigger value is cleared; a tag from an earlier delayed pass is left as it is.
int PRESPsReaderCondition_unsetMatchingIndexConditionTriggerI(REDAInlineList *list,
                                                              REDAWorker *worker)
{
    return forEachIndexCondition(list, worker, [&](PRESReaderQueueIndexCondition *c) {
        PRESCondition_set_trigger_valueI(&c->base, PRES_CONDITION_TRIGGER_CLEAR, worker);
    });
}

// First phase for index conditions: the triggers stay as they are until
// PRESPsReaderCondition_wakeupTaggedIndexConditionI finds the tags.
int PRESPsReaderCondition_tagForWakeupIndexConditionI(REDAInlineList *list, REDAWorker *worker)
{
    return forEachIndexCondition(list, worker, [&](PRESReaderQueueIndexCondition *c) {
        raiseCondition(&c->base, &c->tagged, true, worker);
    });
}

int PRESPsReaderCondition_wakeupTaggedIndexConditionI(REDAInlineList *list, REDAWorker *worker)
{
    bool any = false;
    // The result of the walk is ignored on purpose: it is true for any list with entries, while
    // the caller wants to know whether one of them was tagged.
    forEachIndexCondition(list, worker, [&](PRESReaderQueueIndexCondition *c) {
        /* in the active list: it still has matching samples */
        if (wakeCondition(&c->base, &c->tagged, true, worker)) any = true;
    });
    return any;
}

// Membership in the two lists replaces the applied bits of the trigger records: all active
// conditions are set and all inactive ones cleared on every call, with no comparison to an earlier
// state.
void PRESPsReader_updateIndexConditionChangesFnc(PRESPsServiceReaderRW *record,
                                                 REDAWorker *worker)
{
    REDAInlineList *active, *inactive;
    if (!indexLists(record, &active, &inactive)) return;
    PRESPsReaderCondition_setMatchingIndexConditionTriggerI(active, worker);
    PRESPsReaderCondition_unsetMatchingIndexConditionTriggerI(inactive, worker);
}

int PRESPsReader_updateIndexConditionChangesDelayedFnc(PRESPsServiceReaderRW *record,
                                                       REDAWorker *worker)
{
    REDAInlineList *active, *inactive;
    if (!indexLists(record, &active, &inactive)) return 0;
    // The result says whether the active list had conditions to tag, and so whether a wake-up has
    // work to do. Clearing the inactive ones adds nothing to it, as that takes effect at once.
    const int tagged = PRESPsReaderCondition_tagForWakeupIndexConditionI(active, worker);
    PRESPsReaderCondition_unsetMatchingIndexConditionTriggerI(inactive, worker);
    return tagged;
}

int PRESIndexCondition_wakeupTagged(PRESPsServiceReaderRW *record, REDAWorker *worker)
{
    REDAInlineList *active, *inactive;
    if (!indexLists(record, &active, &inactive)) return 0;
    // Only the active list is walked, which is why the walk can set each tagged condition without
    // asking for its state again.
    return PRESPsReaderCondition_wakeupTaggedIndexConditionI(active, worker);
}

namespace {

int withIndexCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                       int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                       int32_t *infoCount, int take, int32_t maxSamples,
                       PRESReaderQueueIndexCondition *c, const char *context, REDAWorker *worker)
{
    // The null test comes first, so a missing condition is refused like another reader's, with the
    // same reason and log entry.
    if (!checkOwner(failReason, c != nullptr && c->reader == reader, context)) return 0;
    // An index condition has no stream kind mask and no filter, so -1 is passed for both. The
    // condition itself goes along as well, since its masks alone do not say which index and key it
    // stands for.
    return PRESPsReader_readOrTakeI(reader, failReason, sampleArray, sampleCount, infoArray,
                                    infoCount, take, maxSamples, c->sampleStateMask,
                                    c->viewStateMask, c->instanceStateMask, -1, -1, c, worker);
}

} /* namespace */

int PRESPsReader_readWIndexCondition(PRESPsReader *reader, int32_t *failReason,
                                     void ***sampleArray, int32_t *sampleCount,
                                     PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                     int32_t maxSamples, PRESReaderQueueIndexCondition *condition,
                                     REDAWorker *worker)
{
    return withIndexCondition(reader, failReason, sampleArray, sampleCount, infoArray, infoCount,
                              0, maxSamples, condition, "PRESPsReader_readWIndexCondition",
                              worker);
}

int PRESPsReader_takeWIndexCondition(PRESPsReader *reader, int32_t *failReason,
                                     void ***sampleArray, int32_t *sampleCount,
                                     PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                     int32_t maxSamples, PRESReaderQueueIndexCondition *condition,
                                     REDAWorker *worker)
{
    return withIndexCondition(reader, failReason, sampleArray, sampleCount, infoArray, infoCount,
                              1, maxSamples, condition, "PRESPsReader_takeWIndexCondition",
                              worker);
}

// The three masks are handed out as stored in the condition, the same values withIndexCondition
// passes to the read.
int32_t PRESPsIndexCondition_getSampleStateMask(const PRESReaderQueueIndexCondition *condition)
{
    return condition->sampleStateMask;
}
int32_t PRESPsIndexCondition_getViewStateMask(const PRESReaderQueueIndexCondition *condition)
{
    return condition->viewStateMask;
}
int32_t PRESPsIndexCondition_getInstanceStateMask(const PRESReaderQueueIndexCondition *condition)
{
    return condition->instanceStateMask;
}
