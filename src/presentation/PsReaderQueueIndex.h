/* PRESReaderQueueIndexManager: application-defined indexes over the samples
 * of one reader queue and the index conditions defined on them. An index
 * orders the samples by a compare function over their sample information;
 * a condition names an index, a key and state masks, and counts the held
 * samples with an equal key and matching states. Conditions whose count
 * leaves 0 go to the front of the active list, those whose count reaches 0
 * to the front of the inactive list, which the reader consumes.
 * Layer: presentation. Threads: none of its own; called with the
 * subscriber's exclusive area held.
 * Ownership: the manager owns its indexes, indexed samples and conditions;
 * it borrows the queue's samples (opaque) and the areas given to
 * conditions. */
#ifndef PRESENTATION_PSREADERQUEUEINDEX_H
#define PRESENTATION_PSREADERQUEUEINDEX_H

#include "presentation/Condition.h"
#include "presentation/PsReaderQueue.h"
#include "datastruct/InlineList.h"
#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"

#include <cstdint>

/* The longest index name kept. */
constexpr int PRES_READER_QUEUE_INDEX_NAME_MAX = 254;

/* Orders two sample informations: negative, 0 or positive. */
typedef int (*PRESReaderQueueIndexCompareFunction)(const PRESLoanedSampleInfo *left,
                                                   const PRESLoanedSampleInfo *right);

struct PRESReaderQueueIndexManagerProperty {
    int32_t initial;            /* pools of indexes and indexed samples */
    int32_t maximal;            /* -1 unlimited */
    int32_t increment;          /* -1 doubling */
    int32_t expectedSamples;    /* skiplist levels; -1 or 0: the maximum */
    int32_t expectedIndexes;
    int32_t expectedConditions;
};

struct PRESReaderQueueIndex;

/* A sample as an index holds it: the queue's sample and a copy of its
 * information. */
struct PRESReaderQueueIndexSample {
    void *sample;                     /* the queue's, not owned; NULL in a key */
    PRESLoanedSampleInfo info;        /* states and identity used by compare */
};

/* An index condition, followed by its user area when the index asks for
 * one. Laid out by the manager; the reader uses base and the lists. */
struct PRESReaderQueueIndexCondition {
    REDAInlineListNode node;          /* in the active or inactive list */
    PRESCondition base;               /* user object: the user area, or NULL */
    void *reader;                     /* not owned */
    PRESReaderQueueIndex *index;      /* not owned */
    PRESReaderQueueIndexSample key;   /* no sample */
    int32_t count;                    /* matching samples held */
    int32_t sampleStateMask;
    int32_t viewStateMask;
    int32_t instanceStateMask;
    int32_t id;                       /* unique within the index */
    /* Set by the reader's delayed update (PsReadCondition.h) while the
     * condition waits for its wake-up; 0 at creation. */
    int32_t tagged;
};

struct PRESReaderQueueIndexManager; /* opaque */

/* Fills indexed with sample (NULL for a key) and a copy of info. */
inline void PRESReaderQueueIndexSample_initialize(PRESReaderQueueIndexSample *indexed,
                                                  void *sample, const PRESLoanedSampleInfo *info)
{
    indexed->sample = sample;
    indexed->info = *info;
}

/* Walks, position by position, an array of samples as
 * PRESReaderQueueIndexManager_getSamplesWithCondition fills it. */
struct PRESReaderQueueIndexedSampleIterator {
    void *const *samples;
    int32_t count;
    int32_t position;
};
inline void PRESReaderQueueIndexedSampleIterator_init(PRESReaderQueueIndexedSampleIterator *it,
                                                      void *const *sampleArray, int32_t count)
{
    it->samples = sampleArray;
    it->count = count;
    it->position = 0;
}
/* Returns: the next sample, or NULL after the last. */
inline void *PRESReaderQueueIndexedSampleIterator_next(PRESReaderQueueIndexedSampleIterator *it)
{
    return it->position < it->count ? it->samples[it->position++] : nullptr;
}

/* Walks the conditions of an index whose key equals a sample's
 * information, in the index's condition order. The information is
 * borrowed until the walk ends. */
struct PRESReaderQueueIndexConditionListIterator {
    const PRESReaderQueueIndex *index;
    const PRESLoanedSampleInfo *info;
    struct REDASkiplistNode *next; /* NULL: finished */
};
/* Positions it on the first condition whose key is not below info. */
void PRESReaderQueueIndexConditionListIterator_initialize(
    PRESReaderQueueIndexConditionListIterator *it, const PRESReaderQueueIndex *index,
    const PRESLoanedSampleInfo *info);
/* Returns: the next condition whose key equals the information, or NULL
 * (and NULL from then on) at the first other one or the end. */
PRESReaderQueueIndexCondition *PRESReaderQueueIndexConditionListIterator_next(
    PRESReaderQueueIndexConditionListIterator *it);

/* Creates a manager. Returns: it, or NULL (logged "!create %s").
 * Ownership: the caller frees it with PRESReaderQueueIndexManager_delete. */
PRESReaderQueueIndexManager *PRESReaderQueueIndexManager_new(
    const PRESReaderQueueIndexManagerProperty *property);
/* Frees every index with its samples and conditions, then the manager. */
void PRESReaderQueueIndexManager_delete(PRESReaderQueueIndexManager *manager);

/* Creates an empty index named name (at most 254 characters). Conditions
 * get exclusiveArea and a user area of userSize octets (below 1: none)
 * aligned to userAlignment. Returns: 1, or 0 (logged: "!create %s" "index"
 * for a longer name, "!add %s" "index already exists"). */
int PRESReaderQueueIndexManager_createIndex(PRESReaderQueueIndexManager *manager, const char *name,
                                            PRESReaderQueueIndexCompareFunction compare,
                                            REDAExclusiveArea *exclusiveArea, int32_t userSize,
                                            int32_t userAlignment);
/* Deletes the named index with its samples and conditions.
 * Returns: 1, or 0 ("index not found"). */
int PRESReaderQueueIndexManager_deleteIndex(PRESReaderQueueIndexManager *manager,
                                            const char *name);

/* Creates a condition on the named index with the key of keyInfo and the
 * masks, counting the matching samples held (a first one puts it at the
 * front of the active list). Returns: the condition, or NULL (logged). */
PRESReaderQueueIndexCondition *PRESReaderQueueIndexManager_createIndexCondition(
    PRESReaderQueueIndexManager *manager, void *reader, const char *indexName,
    const PRESLoanedSampleInfo *keyInfo, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask);
/* Deletes condition (unlinked from the lists). Returns: 1, also when it was
 * not in its index. */
int PRESReaderQueueIndexManager_deleteIndexCondition(PRESReaderQueueIndexManager *manager,
                                                     void *reader,
                                                     PRESReaderQueueIndexCondition *condition);
/* Calls visit(condition, param) for each condition of the named index, in
 * the index's order (name NULL: of every index, index by index); visit
 * must not delete them. Returns: how many were visited, or -1 when there
 * is no such index. */
int32_t PRESReaderQueueIndexManager_forEachIndexCondition(
    PRESReaderQueueIndexManager *manager, const char *name,
    void (*visit)(PRESReaderQueueIndexCondition *condition, void *param), void *param);
/* Returns: 1 when condition is in its index's condition list. */
int PRESReaderQueueIndexManager_containsIndexCondition(PRESReaderQueueIndexManager *manager,
                                                       void *reader,
                                                       PRESReaderQueueIndexCondition *condition);
/* OUT: the active and inactive lists. The inactive list is emptied first
 * when the previous look consumed it; every look marks it consumed. */
void PRESReaderQueueIndexManager_getIndexConditionLists(PRESReaderQueueIndexManager *manager,
                                                        REDAInlineList **activeListOut,
                                                        REDAInlineList **inactiveListOut);

/* Adds sample with info to every index (undone on a failure).
 * Returns: 1 (also when an index already held it: a warning), or 0. */
int PRESReaderQueueIndexManager_addSample(PRESReaderQueueIndexManager *manager, void *sample,
                                          const PRESLoanedSampleInfo *info);
/* Adds sample with info to the named index only (a sample the others
 * hold joins an index made after it). Returns: 1 (also when the index
 * already held it: a warning), or 0 (logged; "index not found"). */
int PRESReaderQueueIndexManager_addSampleToIndex(PRESReaderQueueIndexManager *manager,
                                                 const char *name, void *sample,
                                                 const PRESLoanedSampleInfo *info);
/* Stores the new states of the sample info names in every index, moving
 * condition counts. Returns: 1, or 0 when an index did not hold it. */
int PRESReaderQueueIndexManager_updateSample(PRESReaderQueueIndexManager *manager,
                                             const PRESLoanedSampleInfo *info);
/* Removes the sample info names from every index. Returns: 1, or 0. */
int PRESReaderQueueIndexManager_removeSample(PRESReaderQueueIndexManager *manager,
                                             const PRESLoanedSampleInfo *info);

/* OUT sampleArray, countOut: at most maxCount samples matching condition,
 * in index order. */
void PRESReaderQueueIndexManager_getSamplesWithCondition(PRESReaderQueueIndexManager *manager,
                                                         void **sampleArray, int32_t *countOut,
                                                         int32_t maxCount,
                                                         const PRESReaderQueueIndexCondition *condition);
/* OUT sampleArray, countOut: the first maxCount samples of the named index.
 * Returns: 1, or 0 ("index not found"). */
int PRESReaderQueueIndexManager_getSamplesFromIndex(PRESReaderQueueIndexManager *manager,
                                                    void **sampleArray, int32_t *countOut,
                                                    int32_t maxCount, const char *name);

/* What a reader queue does with its indexes, shared by both kinds of
 * queue: the manager is made with the first index, and the queue counts
 * its conditions that mask view or instance states (which need its
 * instance changes passed on). NULL managers are answered as empty. */

/* Creates *managerInOut from property when NULL, then the index (as
 * PRESReaderQueueIndexManager_createIndex). Returns: 1, or 0 (logged). */
int PRESReaderQueueIndexManager_assertIndex(PRESReaderQueueIndexManager **managerInOut,
                                            const PRESReaderQueueIndexManagerProperty *property,
                                            const char *name,
                                            PRESReaderQueueIndexCompareFunction compare,
                                            REDAExclusiveArea *exclusiveArea, int32_t userSize,
                                            int32_t userAlignment);
/* PRESReaderQueueIndexManager_createIndexCondition on manager (may be
 * NULL: none), counting a condition that masks states in
 * *stateConditionCount. Returns: the condition, or NULL. */
PRESReaderQueueIndexCondition *PRESReaderQueueIndexManager_createCountedIndexCondition(
    PRESReaderQueueIndexManager *manager, int32_t *stateConditionCount, void *reader,
    const char *indexName, const PRESLoanedSampleInfo *keyInfo, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask);
/* Deletes condition, uncounting it from *stateConditionCount. Returns: 1,
 * or 0 without a manager. */
int PRESReaderQueueIndexManager_deleteCountedIndexCondition(PRESReaderQueueIndexManager *manager,
                                                            int32_t *stateConditionCount,
                                                            void *reader,
                                                            PRESReaderQueueIndexCondition *condition);
/* OUT: manager's lists as PRESReaderQueueIndexManager_getIndexConditionLists
 * gives them; both NULL without a manager. */
void PRESReaderQueueIndexManager_getListsOf(PRESReaderQueueIndexManager *manager,
                                            REDAInlineList **activeListOut,
                                            REDAInlineList **inactiveListOut);

/* Empties an inactive condition list and clears its consumed flag. */
void PRESReaderQueue_resetInactivatedList(REDAInlineList *list, int32_t *consumedFlag);

#endif
