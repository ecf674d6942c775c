/* PsReadCondition: the selection masks of a reader's read, query and index
 * conditions and the bookkeeping that turns the state combinations its
 * queues report into the conditions' trigger values.
 *
 * A combination of sample state s (0 read, 1 not read), view state v (0 new,
 * 1 not new), instance state i (0 alive, 1 disposed, 2 no writers) and
 * stream k (0 live, 1 topic-query answers) is bit s + 2v + 4i + 12k of a
 * PRESReadConditionStateMask (24 bits). The trigger records keep bits 0 to
 * 15 only.
 *
 * Layer: presentation. Threads: under the reader's subscriber area (the
 * reader record open). */
#ifndef PRESENTATION_PSREADCONDITION_H
#define PRESENTATION_PSREADCONDITION_H

#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceImpl.h"

#include <cstdint>

/* The bits a trigger record keeps. */
constexpr uint32_t PRES_READ_CONDITION_TRIGGER_BITS = 0xFFFFu;

/* Returns: the combinations a condition made with the four selection masks
 * selects: the sample states (1 read, 2 not read, 3 or -1 both; any other
 * value nothing), then AND the view states (1, 2), the instance states (1
 * alive, 2 disposed, 4 no writers, their ORs) and the stream kinds (1
 * live, 2 topic query); values outside those (0 among them) do not
 * restrict. Pure. */
PRESReadConditionStateMask PRESReadCondition_convertMasksToBitsI(int32_t sampleStateMask,
                                                                 int32_t viewStateMask,
                                                                 int32_t instanceStateMask,
                                                                 int32_t streamKindMask);

/* Returns: the OR of the read-condition states of the reader's queue and
 * every live topic query's queue. */
PRESReadConditionStateMask PRESReadCondition_getReadConditionState(
    const PRESPsServiceReaderRW *record);
/* stateOut: the OR, slot by slot, of the query-condition states of the
 * same queues. */
void PRESReadCondition_getQueryConditionState(const PRESPsServiceReaderRW *record,
                                              PRESReaderQueueQueryConditionState *stateOut);

/* Brings the reader's trigger records up to date after a read, take, loan
 * return or prune: the read trigger's state becomes the queues' read
 * condition state (recomputed over every queue when the reader has topic
 * queries), each slot flagged in the query state's word 0, lowest first,
 * gets its state. */
void PRESPsReader_updateConditionStatesEA(PRESPsServiceReaderRW *record,
                                          PRESReadConditionStateMask readConditionState,
                                          const PRESReaderQueueQueryConditionState *queryState);

#endif
