/* ContentFilteredTopicImpl: what the content-filtered topic files share.
 *
 * Files, bottom to top: ContentFilteredTopicProperty.cpp (packing, the
 * signature, packed copies, reader policies, the compile-mode rule and the
 * log records), ContentFilteredTopic.cpp (create, destroy, readers,
 * accessors, iteration), ContentFilteredTopicUpdate.cpp (changing the
 * expression or the parameters and telling the readers).
 *
 * Layer: presentation. Threads: see ContentFilteredTopic.h. */
#ifndef PRESENTATION_CONTENTFILTEREDTOPICIMPL_H
#define PRESENTATION_CONTENTFILTEREDTOPICIMPL_H

#include "presentation/ContentFilteredTopic.h"
#include "presentation/ParticipantImpl.h"

extern const JIXLogMessageRecord PRES_LOG_CFT_COMPILE_ERROR_d;   /* "content filter compile error %d\n" */
extern const JIXLogMessageRecord PRES_LOG_CFT_HAS_ENDPOINTS_d;   /* "has %d endpoints on contentfilteredtopic\n" */
extern const JIXLogMessageRecord PRES_LOG_CFT_INVALID;           /* "invalid content filtered topic\n" */
extern const JIXLogMessageRecord PRES_LOG_CFT_PROPERTY_MAX_LENGTH_sdd; /* the field, its end, the maximum */

/* Table names as logged. */
extern const char *const PRES_CFT_TABLE;   /* "contentFilteredTopic" */
extern const char *const PRES_CFG_TABLE;   /* "contentFilteredGroup" */

/* Returns: 1 when the filter type filterName compiles afresh on a change
 * ("DDSSQL", "DDSSTRINGMATCH"), 0 when it is handed the previous filter. */
int PRESContentFilteredTopic_compilesAfresh(const char *filterName);

/* Logs a compile error: code 1 as an error, code 2 as an error when
 * twoIsError else as a warning, other codes only when othersLogged. */
void PRESContentFilteredTopic_logCompileError(const char *context, int32_t code, int twoIsError,
                                              int othersLogged);

/* The service's slot 18: installs policy and property for reader.
 * Returns: 1, or 0 when the reader refuses. */
typedef int (*PRESServiceNotifyOfContentFilterPolicyChangeFunction)(
    PRESService *service, PRESPsReader *reader, int32_t changed,
    const PRESContentFilterPolicy *policy, const PRESContentFilterProperty *property,
    REDAWorker *worker);

/* Calls slot 18 of service. Returns: its answer, 0 when it has none. */
int PRESContentFilteredTopic_notifyReader(PRESService *service, PRESPsReader *reader,
                                          const PRESContentFilterPolicy *policy,
                                          const PRESContentFilterProperty *property,
                                          REDAWorker *worker);

/* Starts the worker's cursors on "contentFilteredTopic" and then
 * "contentFilteredGroup" on frame, locking the latter when lockGroup is
 * set; the frame finishes them (groupCursor first). Returns: 1 with both
 * started, or 0 with neither (logged under the frame's context). */
int PRESContentFilteredTopic_startCursors(REDACursorFrame &frame, PRESParticipant *participant,
                                          int lockGroup, REDACursor **cursor,
                                          REDACursor **groupCursor);

/* Returns: 1 when every one of the count entries of parameters names a
 * string (count 0: always), 0 when parameters is NULL or one is missing. */
int PRESContentFilteredTopic_parametersGiven(char *const *parameters, int32_t count);

/* The owner word a topic passes to its filter: its object's address. */
int32_t PRESContentFilteredTopic_ownerOf(const PRESContentFilteredTopic *topic);

#endif
