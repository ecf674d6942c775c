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

#include "presentation/Condition.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsReaderQueueIndex.h"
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

/* Readies changes as one operation's query-condition output: only the mask
 * is cleared. Every queue that flags a slot writes its state with the bit,
 * and the state of a slot is read only while its bit is set (the readers
 * of a whole record clear their own), so the 32 states are left as they
 * are: a block clear of the whole record on every sample cost more than
 * the rest of a short read. Debug builds fill them with a pattern no slot
 * state has, so a state read without its bit stands out. */
inline void PRESReadCondition_clearQueryChanges(PRESReaderQueueQueryConditionState *changes)
{
    changes->changedMask = 0;
#ifndef NDEBUG
    for (uint32_t &state : changes->state) state = 0xA5A5A5A5u;
#endif
}

/* The part of PRESPsReader_updateConditionStatesEA after the read
 * trigger's state, for a reader with a query slot flagged or a read or
 * index condition attached. */
void PRESPsReader_updateAttachedConditionStatesEA(
    PRESPsServiceReaderRW *record, const PRESReaderQueueQueryConditionState *queryState,
    REDAWorker *worker);

/* Brings the reader's trigger records up to date after a read, take, loan
 * return or prune: the read trigger's state becomes the queues' read
 * condition state (recomputed over every queue when the reader has topic
 * queries), each slot flagged in the query state's word 0, lowest first,
 * gets its state; then the read conditions' triggers move (at once).
 * Inline: most readers have no condition attached and no slot to flag, and
 * every read, take and loan return of one asks this once, for the one
 * store it then makes. */
inline void PRESPsReader_updateConditionStatesEA(
    PRESPsServiceReaderRW *record, PRESReadConditionStateMask readConditionState,
    const PRESReaderQueueQueryConditionState *queryState, REDAWorker *worker)
{
    record->readTrigger.state =
        static_cast<uint16_t>(readConditionState & PRES_READ_CONDITION_TRIGGER_BITS);
    if (queryState->changedMask != 0 || record->readTrigger.unionBits != 0 ||
        record->indexConditionCount > 0) {
        PRESPsReader_updateAttachedConditionStatesEA(record, queryState, worker);
    }
}

/* ------------------------------------------------------------------------
 * Read conditions */

/* A read condition: true while the reader holds a sample in a combination
 * of its bits. In the reader record's readConditions; its area is the
 * reader's (the subscriber's). */
struct PRESReadCondition {
    REDAInlineListNode node; /* in the reader's readConditions; first member */
    PRESCondition base;      /* what wait sets attach */
    PRESPsReader *reader;    /* the owner */
    PRESReadCondition *self;
    int32_t sampleStateMask; /* the selection as given */
    int32_t viewStateMask;
    int32_t instanceStateMask;
    int32_t streamKindMask;
    int32_t tagged;                 /* a delayed update found it newly matching */
    PRESReadConditionStateMask bits; /* convertMasksToBitsI of the four masks */
};

/* Creates a read condition of the reader (NULL, warning "empty mask", when
 * a mask is 0; NULL without a message at the service's read-condition
 * maximum). It starts true when the reader is enabled and holds matching
 * samples. Returns: the condition, or NULL (logged). Ownership: the
 * reader's; deleted with PRESPsReader_deleteReadCondition. */
PRESReadCondition *PRESPsReader_createReadCondition(PRESPsReader *reader, int32_t sampleStateMask,
                                                    int32_t viewStateMask,
                                                    int32_t instanceStateMask,
                                                    int32_t streamKindMask, REDAWorker *worker);
/* Detaches and frees a condition of the reader (the service's condition
 * finalizer told of its user object first). Returns: PRES_RETCODE_OK;
 * PRES_RETCODE_INCONSISTENT_STATE for another reader's condition
 * ("reader not owner"); PRES_RETCODE_ERROR otherwise. */
int PRESPsReader_deleteReadCondition(PRESPsReader *reader, PRESReadCondition *condition,
                                     REDAWorker *worker);
/* Deletes every read condition, then every query condition, then every
 * index condition, of the reader (a condition that cannot be deleted is
 * logged and the others still go).
 * Returns: 1, or 0 with the
 * reason of the last that failed in *failReason (optional). */
int PRESPsReader_destroyAllConditions(PRESPsReader *reader, int32_t *failReason,
                                      REDAWorker *worker);
/* The same for the reader whose record cursor stands on (its area closed:
 * opened and closed here), as a group's endpoints are destroyed. A record
 * that cannot be opened fails ("!modify pres psReader"). */
int PRESPsReader_destroyAllConditionsWithCursor(PRESPsService *service, int32_t *failReason,
                                                REDACursor *cursor, REDAWorker *worker);

/* The reader's record, in any state, opened for change through the reader
 * table's condition cursor, started on the caller's cursor stack
 * (cursorStack finishes it; *cursor, when given, receives it). Returns:
 * the record, or NULL (logged "!start", "!goto WR" or "!modify" with the
 * table name under the stack's context; nothing of this call left
 * started). */
PRESPsServiceReaderRW *PRESPsReader_getRwReader(PRESPsReader *reader,
                                                REDACursorFrame &cursorStack,
                                                REDACursor **cursor = nullptr);

/* A query condition's filter as creation takes it: parameters, one heap
 * aligned buffer of parameterCount strings, pass to the condition. */
struct PRESQueryConditionFilter {
    const char *filterClassName;
    const char *expression;
    char **parameters;
    int32_t parameterCount;
};

/* The creation both kinds share, the four masks already checked: a read
 * condition without filter, a query condition (returned as its read
 * part) with it. The service's maximum of the kind gives NULL without a
 * message; a destroyed reader, an empty pool and a filter that cannot be
 * made are logged under the kind's creation; every failure frees the
 * parameters. The condition starts true when the reader is enabled and
 * holds samples it selects. Returns: the condition, or NULL. */
PRESReadCondition *PRESPsReader_createReadOrQueryConditionI(
    PRESPsReader *reader, int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t streamKindMask, const PRESQueryConditionFilter *filter, REDAWorker *worker);

/* The read conditions' part of that creation and deletion, on the open
 * record (PsReadConditionCreate.cpp calls them): the link (listed,
 * counted, in the read trigger's union, and set when an enabled reader
 * holds samples it selects), the deletion (wait sets told,
 * unlinked, the union recomputed, the buffer and the service's count
 * given back; returns 0, nothing changed, when the wait sets could not be
 * told) and the deletion of them all (each failure logged "read
 * condition" under context, *failReason ERROR; returns 1, or 0). */
void PRESReadCondition_linkEA(PRESPsServiceReaderRW *record, PRESReadCondition *condition,
                              REDAWorker *worker);
int PRESReadCondition_deleteEA(PRESPsServiceReaderRW *record, PRESReadCondition *condition,
                               REDAWorker *worker);
int PRESReadCondition_destroyAllEA(PRESPsServiceReaderRW *record, int32_t *failReason,
                                   const char *context, REDAWorker *worker);

/* True when condition (not NULL) is one of reader's. */
inline bool PRESReadCondition_isOwnedBy(const PRESReadCondition *condition,
                                        const PRESPsReader *reader)
{
    return condition != nullptr && condition->reader == reader;
}

/* The deletion both kinds share, with the reader's record (readerRecord)
 * open at cursor: the kind is the list the condition is linked in.
 * *failReason (optional): PRES_RETCODE_ERROR, PRES_RETCODE_OK on success.
 * Returns: 1, or 0 (another reader's condition: "reader not owner"; wait
 * sets that could not be told). */
int PRESPsReader_deleteReadOrQueryConditionWithCursor(PRESPsReader *reader, int32_t *failReason,
                                                      PRESReadCondition *condition,
                                                      REDACursor *cursor,
                                                      PRESPsServiceReaderRW *readerRecord,
                                                      REDAWorker *worker);

/* Listing: the count, the newest, the next (NULL at the end or when the
 * reader cannot be reached). */
int32_t PRESPsReader_getReadConditionCount(PRESPsReader *reader, REDAWorker *worker);
PRESReadCondition *PRESPsReader_getFirstReadCondition(PRESPsReader *reader, REDAWorker *worker);
PRESReadCondition *PRESPsReader_getNextReadCondition(PRESPsReader *reader,
                                                     PRESReadCondition *condition,
                                                     REDAWorker *worker);

/* Accessors (no lock: fixed at creation). */
int32_t PRESPsReadCondition_getSampleStateMask(const PRESReadCondition *condition);
int32_t PRESPsReadCondition_getViewStateMask(const PRESReadCondition *condition);
int32_t PRESPsReadCondition_getInstanceStateMask(const PRESReadCondition *condition);
int32_t PRESPsReadCondition_getStreamKindMask(const PRESReadCondition *condition);
PRESPsReader *PRESPsReadCondition_getDataReader(const PRESReadCondition *condition);
PRESCondition *PRESReadCondition_asConditionI(PRESReadCondition *condition);
/* The creator's space the service reserved behind the condition (the
 * service's read- or query-condition extra space), or NULL without one.
 * It lives as long as the condition; the service's condition finalizer is
 * told before it goes. */
void *PRESPsReadCondition_getUserObject(const PRESReadCondition *condition, REDAWorker *worker);

/* Moves the read conditions after the caller stored a new state in the
 * read trigger: with S the state, U the union, A the applied bits,
 * changed = (S & U) ^ A; conditions with a rising bit are set (delayed:
 * tagged), those with a falling bit and none in S cleared; then A = S & U.
 * Requires: the reader record open. Returns: 1. */
int PRESReadCondition_updateTriggers(PRESPsServiceReaderRW *record, REDAWorker *worker);
int PRESReadCondition_updateTriggersDelayed(PRESPsServiceReaderRW *record, REDAWorker *worker);
/* Sets each tagged condition (read conditions, then query conditions)
 * whose bits meet its trigger record's state, pulses the others tagged,
 * and clears the tags. Returns: 1 when a condition was tagged. */
int PRESReadCondition_wakeupTagged(PRESPsServiceReaderRW *record, REDAWorker *worker);

/* The trigger rule shared by read and query conditions. conditions holds
 * PRESReadCondition records (or records that begin with one); with
 * takesPart (optional) only those for which it returns true in slot move.
 * delayed: tag instead of setting (clears stay immediate). */
typedef bool (*PRESReadConditionTakesPartFunction)(const PRESReadCondition *condition,
                                                   int32_t slot);
void PRESReadCondition_applyTriggerRuleI(PRESPsReaderTrigger *trigger, REDAInlineList *conditions,
                                         PRESReadConditionTakesPartFunction takesPart,
                                         int32_t slot, int delayed, REDAWorker *worker);
/* The wake-up of the tagged conditions of the list, each against the state
 * stateOf gives for it. Returns: 1 when one was tagged. */
typedef uint16_t (*PRESReadConditionStateOfFunction)(const PRESReadCondition *condition,
                                                     const PRESPsServiceReaderRW *record);
int PRESReadCondition_wakeupTaggedI(REDAInlineList *conditions,
                                    PRESReadConditionStateOfFunction stateOf,
                                    const PRESPsServiceReaderRW *record, REDAWorker *worker);

/* Reads and takes with a condition: its own four masks select (not its
 * bits). *failReason (optional) INCONSISTENT_STATE for another reader's
 * condition ("reader not owner", 0); else as the plain reads. */
int PRESPsReader_readWCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                int32_t *infoCount, int32_t maxSamples,
                                PRESReadCondition *condition, REDAWorker *worker);
int PRESPsReader_takeWCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                int32_t *infoCount, int32_t maxSamples,
                                PRESReadCondition *condition, REDAWorker *worker);
/* The read or take of a condition's masks (and filterIndex, -1: none);
 * owned 0 refuses with INCONSISTENT_STATE ("reader not owner") under
 * context. Shared by read and query conditions. */
int PRESPsReader_readOrTakeWConditionI(PRESPsReader *reader, int32_t *failReason,
                                       void ***sampleArray, int32_t *sampleCount,
                                       PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                       int take, int32_t maxSamples, const PRESReadCondition *c,
                                       int owned, int32_t filterIndex, const char *context,
                                       REDAWorker *worker);
/* The instance forms, shared by read and query conditions as above:
 * retcode (optional) as PRESPsReader_readOrTakeInstanceI's, or
 * INCONSISTENT_STATE with the owner refused. */
int PRESPsReader_readOrTakeInstanceWConditionI(
    PRESPsReader *reader, int32_t *failReason, int32_t *retcode, void ***sampleArray,
    int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int take,
    int32_t maxSamples, const PRESInstanceHandle *handle, const PRESReadCondition *c, int owned,
    int32_t filterIndex, const char *context, REDAWorker *worker);
int PRESPsReader_readOrTakeNextInstanceWConditionI(
    PRESPsReader *reader, int32_t *failReason, void ***sampleArray, int32_t *sampleCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int take, int32_t maxSamples,
    const PRESInstanceHandle *previousHandle, const PRESReadCondition *c, int owned,
    int32_t filterIndex, const char *context, REDAWorker *worker);
/* The samples of handle's instance in the condition's masks. */
int PRESPsReader_readInstanceWCondition(PRESPsReader *reader, int32_t *failReason,
                                        int32_t *retcode, void ***sampleArray,
                                        int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                        int32_t *infoCount, int32_t maxSamples,
                                        const PRESInstanceHandle *handle,
                                        PRESReadCondition *condition, REDAWorker *worker);
int PRESPsReader_takeInstanceWCondition(PRESPsReader *reader, int32_t *failReason,
                                        int32_t *retcode, void ***sampleArray,
                                        int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                        int32_t *infoCount, int32_t maxSamples,
                                        const PRESInstanceHandle *handle,
                                        PRESReadCondition *condition, REDAWorker *worker);
/* The first instance after previousHandle with samples in the condition's
 * masks (PRESPsReader_readOrTakeNextInstanceI). */
int PRESPsReader_readNextInstanceWCondition(PRESPsReader *reader, int32_t *failReason,
                                            void ***sampleArray, int32_t *sampleCount,
                                            PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                            int32_t maxSamples,
                                            const PRESInstanceHandle *previousHandle,
                                            PRESReadCondition *condition, REDAWorker *worker);
int PRESPsReader_takeNextInstanceWCondition(PRESPsReader *reader, int32_t *failReason,
                                            void ***sampleArray, int32_t *sampleCount,
                                            PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                            int32_t maxSamples,
                                            const PRESInstanceHandle *previousHandle,
                                            PRESReadCondition *condition, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Indexes and index conditions
 *
 * Both queue kinds keep indexes in their index manager
 * (PsReaderQueueIndex.h); a reader without a queue refuses every operation
 * below ("!precondition"). The conditions are the manager's records, each
 * with the service's index-condition space behind it as its user object;
 * the reader moves their trigger values from the manager's active and
 * inactive lists. All open the reader's record (a destroyed reader is
 * refused, "already destroyed"). Deleting a condition, or the index with
 * its conditions, tells the service's condition finalizer first. */

/* Creates an empty index named indexName ordering samples by compare (the
 * index description, given to the manager unchanged). Index conditions on
 * it share the reader's area. Returns: 1, or 0 (logged). */
int PRESPsReader_createIndex(PRESPsReader *reader, const char *indexName,
                             PRESReaderQueueIndexCompareFunction compare, REDAWorker *worker);
/* Deletes the named index with its conditions. Returns: 1, or 0 (logged). */
int PRESPsReader_deleteIndex(PRESPsReader *reader, const char *indexName, REDAWorker *worker);

/* Creates a condition on the named index: true while the reader holds a
 * sample whose index key equals keyInfo's and whose states meet the masks
 * (-1: any). The reader's first index condition is not evaluated here: it
 * becomes true at the next update of the reader; later ones are evaluated
 * at once when the reader is enabled. Returns: the condition, or NULL
 * (logged). Ownership: the queue's; delete it with
 * PRESPsReader_deleteIndexCondition. */
PRESReaderQueueIndexCondition *PRESPsReader_createIndexCondition(
    PRESPsReader *reader, const char *indexName, const PRESLoanedSampleInfo *keyInfo,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    REDAWorker *worker);
/* Detaches the condition from its wait sets and, when the reader's queue
 * holds it, deletes it. Returns: PRES_RETCODE_OK (also when the queue did
 * not hold it); PRES_RETCODE_INCONSISTENT_STATE for another reader's
 * condition ("reader not owner", left alone); PRES_RETCODE_ERROR when it
 * could not be detached or the reader not reached. */
int PRESPsReader_deleteIndexCondition(PRESPsReader *reader,
                                      PRESReaderQueueIndexCondition *condition,
                                      REDAWorker *worker);
/* Deletes every index condition of the open record as the deletion above
 * does (each failure logged "index condition" under context, *failReason
 * ERROR, the condition left in place). Returns: 1, or 0. */
int PRESIndexCondition_destroyAllEA(PRESPsServiceReaderRW *record, int32_t *failReason,
                                    const char *context, REDAWorker *worker);

/* Immediate update: every condition of the active list is set (even when
 * already true: each set is one more event in its wait sets) and its tag
 * cleared, every condition of the inactive list cleared. Requires: the
 * reader record open. */
void PRESPsReader_updateIndexConditionChangesFnc(PRESPsServiceReaderRW *record,
                                                 REDAWorker *worker);
/* Delayed update: active conditions are tagged, inactive ones cleared at
 * once. Returns: 1 when a condition was tagged. */
int PRESPsReader_updateIndexConditionChangesDelayedFnc(PRESPsServiceReaderRW *record,
                                                       REDAWorker *worker);
/* Sets each tagged condition still in the active list and clears its tag
 * (conditions activated since the delayed update carry no tag and wait for
 * the next update). Returns: 1 when a condition was woken. */
int PRESIndexCondition_wakeupTagged(PRESPsServiceReaderRW *record, REDAWorker *worker);

/* The list steps of the updates. Each returns 0 for a NULL list or worker
 * or an empty list, else 1. */
int PRESPsReaderCondition_setMatchingIndexConditionTriggerI(REDAInlineList *list,
                                                            REDAWorker *worker);
int PRESPsReaderCondition_unsetMatchingIndexConditionTriggerI(REDAInlineList *list,
                                                              REDAWorker *worker);
int PRESPsReaderCondition_tagForWakeupIndexConditionI(REDAInlineList *list, REDAWorker *worker);
int PRESPsReaderCondition_wakeupTaggedIndexConditionI(REDAInlineList *list, REDAWorker *worker);

/* Reads and takes the samples with the condition's key and states.
 * *failReason (optional) INCONSISTENT_STATE for another reader's condition
 * ("reader not owner", 0); else as the plain reads. */
int PRESPsReader_readWIndexCondition(PRESPsReader *reader, int32_t *failReason,
                                     void ***sampleArray, int32_t *sampleCount,
                                     PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                     int32_t maxSamples, PRESReaderQueueIndexCondition *condition,
                                     REDAWorker *worker);
int PRESPsReader_takeWIndexCondition(PRESPsReader *reader, int32_t *failReason,
                                     void ***sampleArray, int32_t *sampleCount,
                                     PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                     int32_t maxSamples, PRESReaderQueueIndexCondition *condition,
                                     REDAWorker *worker);

/* Accessors (no lock: fixed at creation). */
int32_t PRESPsIndexCondition_getSampleStateMask(const PRESReaderQueueIndexCondition *condition);
int32_t PRESPsIndexCondition_getViewStateMask(const PRESReaderQueueIndexCondition *condition);
int32_t PRESPsIndexCondition_getInstanceStateMask(const PRESReaderQueueIndexCondition *condition);

#endif
