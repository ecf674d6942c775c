/* The selection masks of conditions and the reader's condition states.
 *
 * Invariants:
 * 1. A trigger record's state holds only bits 0 to 15 of the combinations
 *    the reader's queues report (PRES_READ_CONDITION_TRIGGER_BITS).
 * 2. With topic queries the reader's state is the OR over its own queue and
 *    every live topic query's queue, so a read of one queue never hides
 *    what another still holds. */
#include "presentation/PsReadCondition.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsServiceReaderQueue.h"

#include <cstring>

namespace {

constexpr uint32_t ALL_COMBINATIONS = 0xFFFFFF;
constexpr uint32_t READ_BITS = 0x555555;
constexpr uint32_t NOT_READ_BITS = 0xAAAAAA;

/* One selection: the bits of each defined value; any other value does not
 * restrict (ALL_COMBINATIONS). */
uint32_t viewBits(int32_t mask)
{
    switch (mask) {
    case PRES_VIEW_STATE_NEW: return 0x333333;
    case PRES_VIEW_STATE_NOT_NEW: return 0xCCCCCC;
    default: return ALL_COMBINATIONS;
    }
}

uint32_t instanceBits(int32_t mask)
{
    static const uint32_t table[8] = {ALL_COMBINATIONS, 0x00F00F, 0x0F00F0, 0x0FF0FF,
                                      0xF00F00,         0xF0FF0F, 0xFF0FF0, 0xFFFFFF};
    return mask >= 0 && mask < 8 ? table[mask] : ALL_COMBINATIONS;
}

uint32_t streamBits(int32_t mask)
{
    switch (mask) {
    case PRES_STREAM_KIND_LIVE: return 0x000FFF;
    case PRES_STREAM_KIND_TOPIC_QUERY: return 0xFFF000;
    default: return ALL_COMBINATIONS;
    }
}

bool keylessRecord(const PRESPsServiceReaderRW *record)
{
    return PRESPsService_isKeylessReaderKind(record->reader.guid.objectId) != 0;
}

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
    if (record->queue != nullptr) visit(record->queue);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&record->topicQueryQueues); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const auto *t = reinterpret_cast<const PRESPsReaderTopicQueryQueue *>(n);
        if (t->retired) continue;
        if (t->queue == nullptr) break;
        visit(t->queue);
    }
}

} /* namespace */

PRESReadConditionStateMask PRESReadCondition_convertMasksToBitsI(int32_t sampleStateMask,
                                                                 int32_t viewStateMask,
                                                                 int32_t instanceStateMask,
                                                                 int32_t streamKindMask)
{
    uint32_t bits = 0;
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

PRESReadConditionStateMask PRESReadCondition_getReadConditionState(
    const PRESPsServiceReaderRW *record)
{
    const bool keyless = keylessRecord(record);
    PRESReadConditionStateMask state = 0;
    forEachQueue(record, [&](void *q) { state |= stateOf(q, keyless); });
    return state;
}

void PRESReadCondition_getQueryConditionState(const PRESPsServiceReaderRW *record,
                                              PRESReaderQueueQueryConditionState *stateOut)
{
    const bool keyless = keylessRecord(record);
    std::memset(stateOut, 0, sizeof *stateOut);
    forEachQueue(record, [&](void *q) {
        PRESReaderQueueQueryConditionState one;
        std::memset(&one, 0, sizeof one);
        queryStateOf(q, keyless, &one);
        stateOut->changedMask |= one.changedMask;
        for (int n = 0; n < PRES_QUERY_CONDITION_SLOTS_MAX; ++n) stateOut->state[n] |= one.state[n];
    });
}

void PRESPsReader_updateConditionStatesEA(PRESPsServiceReaderRW *record,
                                          PRESReadConditionStateMask readConditionState,
                                          const PRESReaderQueueQueryConditionState *queryState)
{
    record->readTrigger.state =
        static_cast<uint16_t>(readConditionState & PRES_READ_CONDITION_TRIGGER_BITS);
    uint32_t slots = queryState->changedMask;
    while (slots != 0) {
        const uint32_t lowest = slots & (0u - slots);
        int n = 0;
        while ((1u << n) != lowest) ++n;
        record->queryTrigger[n].state =
            static_cast<uint16_t>(queryState->state[n] & PRES_READ_CONDITION_TRIGGER_BITS);
        slots &= ~lowest;
    }
}
