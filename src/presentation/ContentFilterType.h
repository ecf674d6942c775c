/* ContentFilterType: the participant's registry of content filter types,
 * the "contentFilterType" table. A type is a named set of filter functions
 * with an opaque filter object; content-filtered topics hold a reference
 * count on it for their whole life, and a type in use cannot be
 * unregistered. The participant registers its placeholder "JIXSQLFILTER"
 * when it is created.
 * Layer: presentation. Threads: on the calling worker's cursor; register
 * and unregister lock the table; the reference count changes inside the
 * record's area; new records are inserted under topicSemaphoreEA. */
#ifndef PRESENTATION_CONTENTFILTERTYPE_H
#define PRESENTATION_CONTENTFILTERTYPE_H

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"

#include <cstdint>

struct PRESParticipant;

/* Name of the participant's builtin placeholder filter. */
extern const char *const PRES_CONTENT_FILTER_DEFAULT_NAME; /* "JIXSQLFILTER" */
/* Compiled handle of the placeholder filter. */
extern void *const PRES_CONTENT_FILTER_DEFAULT_HANDLE;     /* 0xDEADC0DE */

typedef void *(*PRESContentFilterCompileFunction)(int32_t owner, void *filterObject,
                                                  const char *expression,
                                                  const char **parameters,
                                                  int32_t parameterCount, void *typeCode,
                                                  const char *typeName, void *previousFilter,
                                                  int32_t *errorCode);
typedef int (*PRESContentFilterEvaluateFunction)(int32_t owner, void *filterObject,
                                                 void *compiledFilter, const void *sample,
                                                 const void *sampleInfo);
typedef int (*PRESContentFilterQueryFunction)(int32_t owner, void *filterObject,
                                              void *compiledFilter, void *query);
typedef void (*PRESContentFilterFinalizeFunction)(int32_t owner, void *filterObject,
                                                  void *compiledFilter);
typedef void (*PRESContentFilterWriterFunction)();

/* The compiled form of a filter: kept in a content-filtered topic's record
 * and by the service for each filtered reader, whose queue evaluates
 * samples through it (evaluateOnSerialized gets a JIXCdrStream positioned at
 * the data as its sample; NULL when the filter cannot evaluate serialized
 * data). Nothing is owned; handle
 * belongs to whoever made the policy and is finalized through finalize. */
struct PRESContentFilterPolicy {
    int32_t owner; /* identifies the owner to the filter: compile's and finalize's first word */
    void *handle;  /* compile's result */
    PRESContentFilterEvaluateFunction evaluate;
    PRESContentFilterEvaluateFunction evaluateOnSerialized;
    PRESContentFilterQueryFunction query;
    PRESContentFilterFinalizeFunction finalize;
    uint8_t signature[16];          /* MD5 of the packed property */
    REDAWeakReference filterTypeWR; /* the type's record; unset (index -1) when not set */
    int32_t doFilter;               /* 1: a filter applies; 0: the reader is not filtered */
    void *filterObject;             /* the type's opaque data */
    int32_t isBuiltin;              /* the type's builtin flag */
};

/* The functions of a type, given to register and returned by lookup. */
struct PRESContentFilterTypeFunctions {
    PRESContentFilterCompileFunction compile;
    PRESContentFilterWriterFunction writerCompile;
    PRESContentFilterEvaluateFunction evaluate;
    PRESContentFilterWriterFunction writerEvaluate;
    PRESContentFilterEvaluateFunction evaluateOnSerialized;
    PRESContentFilterQueryFunction query;
    PRESContentFilterFinalizeFunction finalize;
    PRESContentFilterWriterFunction writerFinalize;
    PRESContentFilterWriterFunction writerAttach;
    PRESContentFilterWriterFunction writerDetach;
    PRESContentFilterWriterFunction writerReturnLoan;
    int32_t isBuiltin;  /* not read by register: its flag argument counts */
    void *filterObject; /* the type's opaque data */
};

/* Registers name with a copy of functions. *failReason: OK,
 * ALREADY_EXISTS, OUT_OF_RESOURCES or ERROR. Returns: 1, or 0 (no record
 * and no name reference left). */
int PRESParticipant_registerContentFilterType(PRESParticipant *participant, int *failReason,
                                              const char *name,
                                              const PRESContentFilterTypeFunctions *functions,
                                              int32_t isBuiltin, REDAWorker *worker);
/* Removes an unused type and hands its filter object back; then asks the
 * services to drop what used it. A service that fails makes the result 0,
 * but the type stays removed and its name is given back. *failReason: OK,
 * NOT_FOUND, PRECONDITION_NOT_MET (in use) or ERROR. */
int PRESParticipant_unregisterContentFilterType(PRESParticipant *participant, int *failReason,
                                                const char *name, void **filterObject,
                                                REDAWorker *worker);
/* Copies the type's functions; with typeWR returns its reference and, when
 * increment is set, adds one user. Returns: 1, or 0 (not registered). */
int PRESParticipant_lookupContentFilterType(PRESParticipant *participant, const char *name,
                                            PRESContentFilterTypeFunctions *functions,
                                            REDAWeakReference *typeWR, int increment,
                                            REDAWorker *worker);
int PRESParticipant_updateReferenceCountContentFilterType(PRESParticipant *participant,
                                                          const REDAWeakReference *typeWR,
                                                          int32_t delta, REDAWorker *worker);
/* Returns: the type's name (the "string" table's), or NULL. */
const char *PRESParticipant_getContentFilterTypeName(PRESParticipant *participant,
                                                     const REDAWeakReference *typeWR,
                                                     REDAWorker *worker);
/* Counts the registered types into *count and, with names, lists them:
 * with allocate set each element is (re)allocated (VXQB) and filled.
 * capacity is the number of elements of names. Returns: 1, or 0 (also when
 * more types are registered than capacity). */
int PRESParticipant_getContentFilterTypes(PRESParticipant *participant, char **names,
                                          int32_t capacity, int32_t *count, int allocate,
                                          REDAWorker *worker);
/* Removes the record under cursor (table locked) when unused. */
int PRESParticipant_destroyOneContentFilterTypeWithCursor(PRESParticipant *participant,
                                                          int *failReason, REDACursor *cursor,
                                                          void *readWriteArea, REDAWorker *worker);

/* The placeholder filter's functions (registered as "JIXSQLFILTER"):
 * compile gives PRES_CONTENT_FILTER_DEFAULT_HANDLE with error code 0, the
 * evaluations pass every sample, query answers 0, finalize does nothing. */
void *PRESContentFilterSQLCompile(int32_t owner, void *filterObject, const char *expression,
                                  const char **parameters, int32_t parameterCount, void *typeCode,
                                  const char *typeName, void *previousFilter, int32_t *errorCode);
int PRESContentFilterSQLEvaluate(int32_t owner, void *filterObject, void *compiledFilter,
                                 const void *sample, const void *sampleInfo);
int PRESContentFilterSQLEvaluateOnSerialized(int32_t owner, void *filterObject,
                                             void *compiledFilter, const void *sample,
                                             const void *sampleInfo);
int PRESContentFilterSQLQuery(int32_t owner, void *filterObject, void *compiledFilter,
                              void *query);
void PRESContentFilterSQLFinalize(int32_t owner, void *filterObject, void *compiledFilter);

/* Registers "JIXSQLFILTER", the placeholder that lets every sample pass.
 * Returns: 1, or 0. */
int PRESContentFilteredTopic_registerDefaultFilter(PRESParticipant *participant,
                                                   REDAWorker *worker);

/* Fan-outs to the services, in list order, stopping at the first false. */
int PRESParticipant_finalizeFilteredRemoteReader(PRESParticipant *participant, int *failReason,
                                                 const REDAWeakReference *filterType,
                                                 REDAWorker *worker);
int PRESParticipant_finalizeFilteredTypeWriter(PRESParticipant *participant,
                                               const REDAWeakReference *filterType,
                                               REDAWorker *worker);

#endif
