/* PsQueryCondition: a reader's query conditions: read conditions that also
 * filter samples through a content filter expression with parameters.
 *
 * Query conditions with the same filter class, expression and parameters
 * share one of the reader's filter slots (at most 32, the reader's
 * maxQueryConditionFilters, free slots kept in a 32-bit mask); each slot
 * is registered with the reader's queue and its topic queries' queues,
 * which count the samples that pass it, and has a trigger record of its
 * own (the reader record's queryTrigger). A slot's filter comes from a
 * content filter type registered with the participant, or, for the class
 * "PRESSpecialTestFilter", from built-in functions that pass every sample.
 *
 * The reader's query state (conditions, slots) is one heap block kept in
 * the reader record's created.queryConditionSlots, made with the first
 * query condition and freed with the last.
 *
 * Layer: presentation. Threads: application threads create, delete,
 * change parameters and list, with the reader's record open (the
 * subscriber's area); trigger updates run under the same area on the
 * thread that changed the queue. The service's count of query conditions
 * changes only with atomic operations. */
#ifndef PRESENTATION_PSQUERYCONDITION_H
#define PRESENTATION_PSQUERYCONDITION_H

#include "presentation/ContentFilterType.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsServiceReaderQueue.h"

#include <cstdint>

/* The built-in filter class whose samples all pass. */
extern const char *const PRES_QUERY_CONDITION_SPECIAL_TEST_FILTER; /* "PRESSpecialTestFilter" */
/* What the special filter's compile returns. */
extern void *const PRESPsReader_QueryConditionDummyHandle;

/* The special filter's functions: compile gives the dummy handle and no
 * error, evaluate passes every sample, query gives 0, finalize does
 * nothing. */
void *PRESPsReader_QueryConditionDummyCompile(int32_t owner, void *filterObject,
                                              const char *expression, const char **parameters,
                                              int32_t parameterCount, void *typeCode,
                                              const char *typeName, void *previousFilter,
                                              int32_t *errorCode);
int PRESPsReader_QueryConditionDummyEvaluate(int32_t owner, void *filterObject,
                                             void *compiledFilter, const void *sample,
                                             const void *sampleInfo);
int PRESPsReader_QueryConditionDummyQuery(int32_t owner, void *filterObject, void *compiledFilter,
                                          void *query);
void PRESPsReader_QueryConditionDummyFinalize(int32_t owner, void *filterObject,
                                              void *compiledFilter);

/* 37 entries: entry (2^n) % 37 is n, the others -1. */
extern const int32_t PRESPsReaderBitToIndex[37];
/* Returns: the lowest free slot of mask (the lowest clear bit), or -1 when
 * all 32 are used. Pure. */
int32_t PRESQueryCondition_lowestFreeSlot(uint32_t mask);

/* One filter slot of a reader. The filter node is what the queues made
 * later are given (the reader record's queryFilters). */
struct PRESPsQueryFilterSlot {
    PRESPsServiceQueryFilter filter; /* first member; linked while the slot is used */
    int32_t first;                   /* stays 0: the filter functions' first argument */
    void *compiled;                  /* the compile function's result */
    PRESContentFilterCompileFunction compile;
    PRESContentFilterFinalizeFunction finalize;
    PRESContentFilterEvaluateFunction evaluate;
    PRESContentFilterEvaluateFunction evaluateOnSerialized; /* NULL: none */
    PRESContentFilterQueryFunction query;                   /* NULL: none */
    void *filterObject;  /* the type's (none for the special test filter) */
    int32_t queryResult; /* query(compiled), or 0 */
    char *className;     /* owned copies */
    char *expression;
    char **parameters; /* owned (JIXOsapiHeap aligned buffer); NULL with 0 */
    int32_t parameterCount;
    int32_t index;            /* 0 to 31 */
    int32_t useCount;         /* query conditions on the slot; 0: free */
    int32_t builtin;          /* the type's builtin flag (0 for the special test filter) */
    REDAWeakReference typeWR; /* the type's record, one use counted; unset for the special one */
};

/* A query condition: a read condition record, then its slot. */
struct PRESQueryCondition {
    PRESReadCondition read;      /* first member: node in the reader's query-condition list */
    PRESPsQueryFilterSlot *slot; /* NULL: left without a filter by a failed parameter change */
};

/* The reader's query conditions and slots. */
struct PRESPsReaderQueryConditions {
    REDAInlineList conditions; /* PRESQueryCondition, newest first */
    int32_t count;
    uint32_t slotMask; /* slots in use */
    int32_t slotCount;
    int32_t maxSlots; /* the reader's maxQueryConditionFilters, at most 32 */
    PRESPsQueryFilterSlot slot[PRES_QUERY_CONDITION_SLOTS_MAX];
};

/* Creates a query condition of the reader with the four selection masks
 * (any 0: NULL, warning "empty mask") over the filter of class
 * filterClassName with expression and parameters (parameterCount strings).
 * parameters: one JIXOsapiHeap aligned buffer (its strings may lie in it)
 * that passes to the condition; it is freed here when creation fails or
 * an existing slot with the same class, expression and parameters is
 * shared. A new slot is the lowest free one; none left:
 * "QueryConditionContentFilterCount maximum" (warning). The service's
 * query-condition maximum gives NULL without a message. An enabled
 * reader's queues get the new filter and the condition starts true when
 * samples pass it in its states.
 * Returns: the condition, or NULL (logged). Ownership: the reader's;
 * deleted with PRESPsReader_deleteQueryCondition or with all the reader's
 * conditions. */
PRESQueryCondition *PRESPsReader_createQueryCondition(
    PRESPsReader *reader, int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t streamKindMask, const char *expression, char **parameters, int32_t parameterCount,
    const char *filterClassName, REDAWorker *worker);
/* Detaches and frees a query condition of the reader; the last user of a
 * slot frees it (finalized, taken out of the queues). Returns:
 * PRES_RETCODE_OK; PRES_RETCODE_INCONSISTENT_STATE for another reader's
 * condition ("reader not owner"); PRES_RETCODE_ERROR otherwise. */
int PRESPsReader_deleteQueryCondition(PRESPsReader *reader, PRESQueryCondition *condition,
                                      REDAWorker *worker);
/* New parameters for the condition's filter (the array as at creation; it
 * passes to the condition and is freed on every failure; the condition's
 * own array handed back stays its own, and a shared slot's array handed
 * back is copied for the condition's new slot). The only user
 * of a slot recompiles in place; a shared slot's condition moves to the
 * lowest free slot (none: "QueryConditionContentFilterCount maximum",
 * *failReason OUT_OF_RESOURCES, the condition left as it was). A compile
 * error leaves the condition without a filter (its slot freed): it stays
 * listed, and this and the parameter accessors then report
 * INCONSISTENT_STATE; so does a filter an enabled reader's queues could
 * not take (logged; *failReason ERROR). *failReason (optional): OK,
 * INCONSISTENT_STATE (no filter), OUT_OF_RESOURCES, the compile error, or
 * ERROR. Returns: 1/0. */
int PRESPsQueryCondition_setQueryParameters(PRESQueryCondition *condition, int32_t *failReason,
                                            char **parameters, int32_t parameterCount,
                                            REDAWorker *worker);
/* The filter's expression, or NULL without a filter. */
const char *PRESPsQueryCondition_getQueryExpression(PRESQueryCondition *condition,
                                                    REDAWorker *worker);
/* The filter's parameters and *count, or NULL with *failReason
 * INCONSISTENT_STATE without a filter. Not a copy. */
char **PRESPsQueryCondition_getQueryParameters(PRESQueryCondition *condition, int32_t *count,
                                               int32_t *failReason, REDAWorker *worker);
/* The condition as a read condition (its masks, accessors and waits). */
PRESReadCondition *PRESQueryCondition_asReadCondition(PRESQueryCondition *condition);

/* Listing: the count, the newest, the next (NULL at the end). */
int32_t PRESPsReader_getQueryConditionCount(PRESPsReader *reader, REDAWorker *worker);
PRESQueryCondition *PRESPsReader_getFirstQueryCondition(PRESPsReader *reader, REDAWorker *worker);
PRESQueryCondition *PRESPsReader_getNextQueryCondition(PRESPsReader *reader,
                                                       PRESQueryCondition *condition,
                                                       REDAWorker *worker);

/* Reads and takes with a query condition: its masks and its slot select;
 * another reader's condition INCONSISTENT_STATE ("reader not owner"); one
 * without a filter selects by its masks alone. */
int PRESPsReader_readWQueryCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                     int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                     int32_t *infoCount, int32_t maxSamples,
                                     PRESQueryCondition *condition, REDAWorker *worker);
int PRESPsReader_takeWQueryCondition(PRESPsReader *reader, int32_t *failReason, void ***sampleArray,
                                     int32_t *sampleCount, PRESLoanedSampleInfo ***infoArray,
                                     int32_t *infoCount, int32_t maxSamples,
                                     PRESQueryCondition *condition, REDAWorker *worker);
/* The instance forms: handle's instance, or the first instance after
 * previousHandle that has samples in the condition's masks passing its
 * filter (instances without are passed over); retcode (optional) as
 * PRESPsReader_readOrTakeInstanceI's. */
int PRESPsReader_readInstanceWQueryCondition(PRESPsReader *reader, int32_t *failReason,
                                             int32_t *retcode, void ***sampleArray,
                                             int32_t *sampleCount,
                                             PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                             int32_t maxSamples, const PRESInstanceHandle *handle,
                                             PRESQueryCondition *condition, REDAWorker *worker);
int PRESPsReader_takeInstanceWQueryCondition(PRESPsReader *reader, int32_t *failReason,
                                             int32_t *retcode, void ***sampleArray,
                                             int32_t *sampleCount,
                                             PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                             int32_t maxSamples, const PRESInstanceHandle *handle,
                                             PRESQueryCondition *condition, REDAWorker *worker);
int PRESPsReader_readNextInstanceWQueryCondition(
    PRESPsReader *reader, int32_t *failReason, void ***sampleArray, int32_t *sampleCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESInstanceHandle *previousHandle, PRESQueryCondition *condition, REDAWorker *worker);
int PRESPsReader_takeNextInstanceWQueryCondition(
    PRESPsReader *reader, int32_t *failReason, void ***sampleArray, int32_t *sampleCount,
    PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
    const PRESInstanceHandle *previousHandle, PRESQueryCondition *condition, REDAWorker *worker);

/* The trigger rule for the query conditions of slot filterIndex after the
 * caller stored the slot's new state (immediate, or delayed: tagging);
 * conditions without a filter take no part. Returns: 1. */
int PRESQueryCondition_updateTriggers(PRESPsServiceReaderRW *record, int32_t filterIndex,
                                      REDAWorker *worker);
int PRESQueryCondition_updateTriggersDelayed(PRESPsServiceReaderRW *record, int32_t filterIndex,
                                             REDAWorker *worker);
/* The wake-up of the tagged query conditions against their slots' states.
 * Returns: 1 when one was tagged. */
int PRESQueryCondition_wakeupTagged(PRESPsServiceReaderRW *record, REDAWorker *worker);
/* Returns: the mask of the reader's slots in use (0 without query
 * conditions). */
uint32_t PRESQueryCondition_slotsInUse(const PRESPsServiceReaderRW *record);
/* Deletes every query condition of the open record (failures logged
 * "read condition" under context, their reason in *failReason).
 * Returns: 1, or 0. */
int PRESQueryCondition_destroyAllEA(PRESPsServiceReaderRW *record, int32_t *failReason,
                                    const char *context, REDAWorker *worker);

/* The query conditions' part of the creation and deletion both kinds
 * share (PRESPsReader_createReadOrQueryConditionI,
 * PRESPsReader_deleteReadOrQueryConditionWithCursor), on the open record. */

/* Frees a parameter array as creation takes it (NULL ignored). */
void PRESQueryCondition_freeParameters(char **parameters);
/* The filter slot of a new condition: one in use with the same class,
 * expression and parameters (its use count one more, the parameters
 * freed), else the lowest free slot made from filter (*made set; the
 * parameters become the slot's). Returns: the slot, or NULL (logged
 * "QueryConditionContentFilterCount maximum", an unregistered class or
 * a compile error; the parameters freed). */
PRESPsQueryFilterSlot *PRESQueryCondition_takeFilterEA(PRESPsServiceReaderRW *record,
                                                       const PRESQueryConditionFilter *filter,
                                                       bool *made, const char *context,
                                                       REDAWorker *worker);
/* Links the filled condition on slot: listed, counted, in the slot's
 * trigger union; a made slot's filter goes to the queues of an enabled
 * reader, and the condition is set when samples pass it in its states.
 * Returns: 1, or 0 when a queue could not take the made slot's filter
 * (logged): the condition unlinked again and the slot freed, the
 * condition's buffer the caller's. */
int PRESQueryCondition_linkEA(PRESPsServiceReaderRW *record, PRESQueryCondition *condition,
                              PRESPsQueryFilterSlot *slot, bool made, REDAWorker *worker);
/* Unlinks and frees the condition; the last user of its slot frees the
 * slot. Returns: 1, or 0 when its wait sets could not be told. */
int PRESQueryCondition_deleteEA(PRESPsServiceReaderRW *record, PRESQueryCondition *condition,
                                REDAWorker *worker);

#endif
