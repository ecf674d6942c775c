/* The keyed reader queue's application-defined indexes and index
 * conditions: the queue keeps an index manager (made with its first index)
 * holding every committed sample, its not-alive samples included, with
 * the sample information a read would give (its instance's states and
 * handle); reads with an index condition lend the samples the index
 * selects, in the index's order.
 * Layer: presentation. Threads: none of its own; every call runs with the
 * subscriber's exclusive area held, as the queue's other operations.
 * Ownership: the queue owns its manager, which owns its indexes and
 * conditions; the queue's samples are borrowed by the indexes while they
 * are held. */
#ifndef PRESENTATION_CSTREADERCOLLATORINDEX_H
#define PRESENTATION_CSTREADERCOLLATORINDEX_H

#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderQueueIndex.h"

/* Creates the index name over queue's samples (the manager with the first
 * one), ordered by compare; its conditions get exclusiveArea and a user
 * area of userSize octets aligned to userAlignment. The samples already
 * committed join it. Returns: 1, or 0 (logged: the manager's refusals, or
 * "!add %s" "index sample" with the index deleted again). */
int PRESCstReaderCollator_createIndex(PRESCstReaderCollator *queue, const char *name,
                                      PRESReaderQueueIndexCompareFunction compare,
                                      REDAExclusiveArea *exclusiveArea, int32_t userSize,
                                      int32_t userAlignment);

/* Deletes the index name with its conditions. Returns: 1, or 0 when there
 * is none. */
int PRESCstReaderCollator_deleteIndex(PRESCstReaderCollator *queue, const char *name);

/* Creates a condition of reader on the index indexName (key keyInfo,
 * masks as the manager takes them). Returns: it, or NULL (logged "!create
 * %s" "index condition from index manager"). */
PRESReaderQueueIndexCondition *PRESCstReaderCollator_createIndexCondition(
    PRESCstReaderCollator *queue, void *reader, const char *indexName,
    const PRESLoanedSampleInfo *keyInfo, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask);

/* Deletes condition of reader. Returns: 1, or 0 when the queue has no
 * manager or the manager refuses. */
int PRESCstReaderCollator_deleteIndexCondition(PRESCstReaderCollator *queue, void *reader,
                                               PRESReaderQueueIndexCondition *condition);

/* Returns: 1 when condition of reader is in one of queue's indexes. */
int PRESCstReaderCollator_containsIndexCondition(PRESCstReaderCollator *queue, void *reader,
                                                 PRESReaderQueueIndexCondition *condition);

/* OUT: the manager's active and inactive condition lists (both NULL
 * without a manager), as PRESReaderQueueIndexManager_getIndexConditionLists
 * gives them. */
void PRESCstReaderCollator_getIndexConditionLists(PRESCstReaderCollator *queue,
                                                  REDAInlineList **activeListOut,
                                                  REDAInlineList **inactiveListOut);

/* Returns: queue's index manager, or NULL before its first index. */
PRESReaderQueueIndexManager *PRESCstReaderCollator_getIndexManager(PRESCstReaderCollator *queue);

#endif
