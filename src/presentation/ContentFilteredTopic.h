/* ContentFilteredTopic: named views of a local topic through a content
 * filter. The participant keeps each content-filtered topic as one record
 * of "contentFilteredTopic" (its expression, parameters and compiled
 * filter) and each local reader that reads through one as one record of
 * "contentFilteredGroup". This module creates and destroys them,
 * associates readers, recompiles the filter when the expression or the
 * parameters change and tells every reader, packs the content-filter
 * property handed to readers (one pool buffer) with its MD5 signature, and
 * builds the reader-side filter policy from a received property.
 *
 * Layer: presentation. Threads: every operation runs on the calling
 * worker's cursors. Create and destroy lock "contentFilteredTopic";
 * associate, disassociate and update hold a cursor on both tables,
 * "contentFilteredTopic" first, and lock "contentFilteredGroup" only; the
 * service's notifyOfContentFilterPolicyChange slot and the filter
 * functions are called with both cursors held. No lock of its own.
 * Ownership: the participant's tables own the records; a topic owns its
 * expression copy and parameter buffer (freed by the record finalizer) and
 * its compiled filter (finalized by destroy). */
#ifndef PRESENTATION_CONTENTFILTEREDTOPIC_H
#define PRESENTATION_CONTENTFILTEREDTOPIC_H

#include "presentation/ContentFilterType.h"
#include "presentation/PresentationTypes.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"

#include <cstdint>

struct PRESParticipant;
struct PRESService;
struct PRESTopic;
struct PRESPsReader; /* the publication and subscription service's reader */

/* Names whose filters are compiled afresh on a change (the old compiled
 * filter stays valid until the change is complete); every other filter is
 * handed its previous compiled filter. */
extern const char *const PRES_CONTENT_FILTER_SQL_NAME;          /* "DDSSQL" */
extern const char *const PRES_CONTENT_FILTER_STRING_MATCH_NAME; /* "DDSSTRINGMATCH" */

/* Most parameters a reader policy splits out of a received property. */
constexpr int32_t PRES_CONTENT_FILTER_PARAMETER_MAX = 100;

/* ------------------------------------------------------------------------
 * Records the callers lay out */

/* The filter type's functions as they were when a topic was created. */
struct PRESContentFilteredTopicImmutable {
    PRESContentFilterCompileFunction compile;
    PRESContentFilterEvaluateFunction evaluate;
    PRESContentFilterEvaluateFunction evaluateOnSerialized;
    PRESContentFilterQueryFunction query;
    PRESContentFilterFinalizeFunction finalize;
    void *filterObject;
    int32_t vendorSpecificEntity; /* 1 over one of the middleware's own topics, else 0 */
};

/* What create is given (or the default): at creation the five functions
 * and the filter object come from the registered type and the policy from
 * the compile, so only vendorSpecificEntity is taken from it. */
struct PRESContentFilteredTopicProperty {
    PRESContentFilteredTopicImmutable immutable;
    PRESContentFilterPolicy policy;
};

/* The handle every caller holds; it lives in its record's read-write area. */
struct PRESContentFilteredTopic {
    void *userObject;             /* into the record after this object; NULL when none */
    PRESTopic *relatedTopic;      /* not owned; held by one local endpoint count */
    PRESParticipant *participant; /* the owner */
    REDAWeakReference selfWR;     /* this record */
};

/* A parameter buffer (VXQE) is an array of count string pointers followed
 * by the strings, each ending with a zero octet; the pointers point into
 * the same buffer. */

/* ------------------------------------------------------------------------
 * Creation and destruction */

/* Creates the content-filtered topic name over relatedTopic through the
 * filter filterName (NULL: "JIXSQLFILTER"), compiling expression with the
 * parameters. property NULL: the default. The expression is copied.
 * *failReason: OK; ERROR (no type plug-in, filter not registered, cursor
 * failures); BAD_PARAMETER (an entry of parameters is NULL); ALREADY_EXISTS;
 * OUT_OF_RESOURCES; or the filter's own compile error code (1, 2, -1), not
 * a PRES code.
 * Returns: the topic, or NULL with everything taken given back.
 * Ownership: parameters passes to the operation on success and on failure
 * (it is freed when no record holds it). */
PRESContentFilteredTopic *PRESParticipant_createContentFilteredTopic(
    PRESParticipant *participant, int *failReason, const char *name, PRESTopic *relatedTopic,
    const char *expression, char **parameters, int32_t parameterCount, const char *filterName,
    const PRESContentFilteredTopicProperty *property, REDAWorker *worker);

/* Destroys topic: refused (PRECONDITION_NOT_MET) while readers are
 * associated. Gives back the name, the related topic's endpoint count and
 * the filter type's count, and finalizes the compiled filter once.
 * Returns: 1, or 0 (the topic unchanged). */
int PRESParticipant_destroyContentFilteredTopic(PRESParticipant *participant, int *failReason,
                                                PRESContentFilteredTopic *topic,
                                                REDAWorker *worker);

/* The body of destroy for a cursor positioned on the record, the table
 * locked and readWriteArea open. Requires: the caller finishes the cursor. */
int PRESParticipant_destroyOneContentFilteredTopicWithCursor(PRESParticipant *participant,
                                                             int *failReason, REDACursor *cursor,
                                                             void *readWriteArea,
                                                             REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Readers */

/* The reader's service: the publication and subscription service it
 * belongs to, or NULL when it has none (PsReaderWriterService.cpp, a file
 * of its own so that the content-filter tests' reader stand-in can bring
 * its own body). */
PRESService *PRESPsReader_getService(const PRESPsReader *reader);

/* Associates reader with topic and tells its service the topic's filter
 * (notifyOfContentFilterPolicyChange). A reader associated twice is counted
 * twice: callers associate each reader once. A reader the service refuses
 * is not counted (an earlier association of it stays).
 * Returns: the service's answer, or 0 (logged). */
int PRESContentFilteredTopic_associateReader(PRESContentFilteredTopic *topic,
                                             PRESPsReader *reader, int *failReason,
                                             REDAWorker *worker);
/* Removes reader's association, wherever it is. A reader associated with
 * no topic succeeds with nothing changed. *failReason is left ERROR on
 * success. Returns: 1, or 0 (logged). */
int PRESContentFilteredTopic_disassociateReader(PRESParticipant *participant,
                                                PRESPsReader *reader, int *failReason,
                                                REDAWorker *worker);
/* Returns: the first reader of the content-filtered topic name
 * (*foundThroughRelatedTopic 0) or of a content-filtered topic over the
 * topic name (1), or NULL. */
PRESPsReader *PRESContentFilteredTopic_lookupDataReader(PRESParticipant *participant,
                                                        const char *name,
                                                        int *foundThroughRelatedTopic,
                                                        REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Changing the filter */

/* Compiles expression (NULL: keep the current one) with the new
 * parameters and tells every reader. "DDSSQL" and "DDSSTRINGMATCH" compile
 * afresh and the old compiled filter is finalized once the readers were
 * told; other filters are handed the old one. On failure the old
 * expression, parameters and a valid compiled filter stay in force and no
 * reader holds a new one. *failReason: OK, ERROR, BAD_PARAMETER (an entry
 * of parameters is NULL: nothing compiled) or the compile error code.
 * Returns: 1, or 0. Ownership: expression (VXQB) and parameters pass to the
 * operation on success and on failure; the topic's own expression or
 * parameter array handed back stays the topic's. */
int PRESContentFilteredTopic_updateFilterExpression(PRESContentFilteredTopic *topic,
                                                    int *failReason, char *expression,
                                                    char **parameters, int32_t parameterCount,
                                                    REDAWorker *worker);
/* updateFilterExpression with a NULL expression. */
int PRESContentFilteredTopic_updateFilterParameters(PRESContentFilteredTopic *topic,
                                                    int *failReason, char **parameters,
                                                    int32_t parameterCount, REDAWorker *worker);
/* Tells every reader of topic the filter of readWriteArea (a
 * PRESContentFilteredTopicRW): groupCursor (started, table locked) is moved
 * to the topic's first group record, *firstKey is the probe. A reader that
 * refuses is a warning. Returns: 1 (also without readers), or 0 when the
 * property cannot be built (no reader told). */
int PRESContentFilteredTopic_updateContentFilteredGroup(PRESContentFilteredTopic *topic,
                                                        REDACursor *groupCursor, void *firstKey,
                                                        const REDAWeakReference *nameWR,
                                                        const void *readOnlyArea,
                                                        void *readWriteArea, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Reader-side policies and properties */

/* Builds policy from a received property: no property or no
 * content-filtered topic name: not filtered (doFilter 0), success; a
 * missing related topic name, expression or class name fails silently;
 * more than 100 parameters, parameters that leave the property's length
 * or are not terminated inside it, a string of the buffer not terminated
 * inside it, or a length past the buffer's maximum, fail. With previousPolicy,
 * "DDSSQL" and "DDSSTRINGMATCH", and any type other than the previous
 * policy's, compile afresh and finalize the previous filter after a
 * successful compile; other filters are handed it, which a successful
 * compile takes (after a failed one it is still the caller's, to keep or
 * finalize). Once the type is found,
 * policy->filterTypeWR names it, also when the compile fails.
 * *failReason: OK, ERROR or the compile error code. Returns: 1, or 0. */
int PRESParticipant_createContentFilteredTopicPolicy(
    PRESParticipant *participant, int *failReason, int32_t owner,
    const PRESContentFilterProperty *property, PRESContentFilterPolicy *policy,
    const PRESContentFilterPolicy *previousPolicy, void *typeCode, const char *typeName,
    REDAWorker *worker);
/* Calls policy's finalize (owner, filterObject, handle) when it is set. */
void PRESParticipant_finalizeContentFilteredTopicPolicy(PRESContentFilterPolicy *policy);

/* Packs the property of a topic's record (its key nameWR and areas) into a
 * buffer of the participant's contentfilterPropertyPool: the topic name,
 * related topic name, filter class name and expression, each with its
 * zero octet, then the parameters (a zero octet first, so that none read
 * as one empty string). Returns: 1, or 0 (logged; no buffer kept).
 * Ownership: give the buffer back with destroyFilterProperty. */
int PRESContentFilteredTopic_createFilterProperty(PRESParticipant *participant,
                                                  PRESContentFilterProperty *property,
                                                  const REDAWeakReference *nameWR,
                                                  const void *readOnlyArea,
                                                  const void *readWriteArea, REDAWorker *worker);
/* Returns property's buffer to the pool when it has one. */
void PRESContentFilteredTopic_destroyFilterProperty(PRESParticipant *participant,
                                                    PRESContentFilterProperty *property);
/* policy->signature := MD5 of the first totalLength - 1 octets of the
 * packed property; a heap-form property is read as its packed layout (all
 * 16 octets zero for an empty property, for one whose length passes its
 * buffer's maximum, and for a heap-form one whose length passes its
 * strings without parameters). */
void PRESContentFilteredTopic_createFilterSignature(const PRESContentFilterProperty *property,
                                                    PRESContentFilterPolicy *policy);
/* Packs source's strings and parameters into destination's buffer. Each
 * copy is bounded by the room destination has left (and by source's
 * buffer when it names one). Returns: 1, or 0 when destination has no
 * buffer, its maximum is below source's length, or a string does not fit
 * or is not terminated (destination's contents then undefined). */
int PRESParticipant_copyContentFilterProperty(PRESContentFilterProperty *destination,
                                              const PRESContentFilterProperty *source);

/* ------------------------------------------------------------------------
 * Accessors (each reaches the record through selfWR; NULL or 0 on a cursor
 * failure, logged) */

void *PRESContentFilteredTopic_getUserObject(const PRESContentFilteredTopic *topic);
PRESTopic *PRESContentFilteredTopic_getRelatedTopic(const PRESContentFilteredTopic *topic);
/* Returns: the topic's name in "string" (not a copy), or NULL. */
const char *PRESContentFilteredTopic_getTopicName(PRESContentFilteredTopic *topic,
                                                  REDAWorker *worker);
/* Returns: the related topic's type name, or NULL. */
const char *PRESContentFilteredTopic_getTypeName(PRESContentFilteredTopic *topic,
                                                 REDAWorker *worker);
/* Returns: the filter type's name, or NULL. */
const char *PRESContentFilteredTopic_getFilterName(PRESContentFilteredTopic *topic,
                                                   REDAWorker *worker);
/* Returns: the stored expression (not a copy; valid until the next change). */
const char *PRESContentFilteredTopic_getFilterExpression(PRESContentFilteredTopic *topic,
                                                         REDAWorker *worker);
/* Returns: the stored parameter array (not a copy) with its count in
 * *count and *failReason OK, or NULL. */
char **PRESContentFilteredTopic_getFilterParameters(PRESContentFilteredTopic *topic,
                                                    int32_t *count, int *failReason,
                                                    REDAWorker *worker);
/* Copies the topic's compiled filter into *policy. Returns: 1, or 0. */
int PRESContentFilteredTopic_getContentFilterPolicy(PRESParticipant *participant,
                                                    PRESContentFilteredTopic *topic,
                                                    PRESContentFilterPolicy *policy,
                                                    REDAWorker *worker);
/* Does nothing. Returns: 1. */
int PRESContentFilteredTopic_resetWRIndex();
/* Returns: the content-filtered topic name, or NULL. */
PRESContentFilteredTopic *PRESParticipant_lookupContentFilteredTopic(PRESParticipant *participant,
                                                                     const char *name,
                                                                     REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Iteration and counts */

/* Returns: the started cursor before the first topic (*failReason OK), or
 * NULL (logged). Requires: returnCFTIterator once, on the same worker. */
REDACursor *PRESParticipant_getCFTIterator(PRESParticipant *participant, int *failReason,
                                           REDAWorker *worker);
/* Returns: the next topic, or NULL at the end (*failReason OK) or on a
 * failure (ERROR, logged). */
PRESContentFilteredTopic *PRESParticipant_getNextCFT(PRESParticipant *participant,
                                                     int *failReason, REDACursor *cursor,
                                                     REDAWorker *worker);
void PRESParticipant_returnCFTIterator(PRESParticipant *participant, REDACursor *cursor);
/* Returns: the number of content-filtered topics (0 when the cursor fails). */
int PRESParticipant_getCFTCount(PRESParticipant *participant, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * The default filter */

/* Returns: "JIXSQLFILTER". */
const char *PRESParticipant_getDefaultContentFilterName();
/* Copies the default property into *property. */
void PRESParticipant_getDefaultContentFilteredTopicProperty(
    PRESContentFilteredTopicProperty *property);

#endif
