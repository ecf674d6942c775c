/* FlowController: the participant's flow controllers, the "flowController"
 * table. A controller paces the asynchronous writers attached to it: it
 * owns one token bucket of the facade's job dispatcher, whose jobs are
 * ordered by the controller's scheduling policy. Controllers are keyed by
 * name (a reference into the "string" table); the builtin ones are
 * flagged so that tearing down the application's entities leaves them.
 *
 * Layer: presentation (over the event layer's job dispatcher and the
 * writer services' orderings). Threads: every operation runs on the
 * calling worker's cursor; create and destroy lock the table; a
 * controller's fields change only while its read-write area is being
 * modified, inside topicSemaphoreEA. setProperty and triggerFlow call the
 * dispatcher while they hold that area: the participant area comes first,
 * the dispatcher's mutexes inside it. The dispatcher's threads use the
 * bucket concurrently, always through the dispatcher.
 * Ownership: the participant owns the records; the token bucket is the
 * dispatcher's, held once per controller. */
#ifndef PRESENTATION_FLOWCONTROLLER_H
#define PRESENTATION_FLOWCONTROLLER_H

#include "event/JobDispatcher.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"

#include <cstdint>

struct PRESParticipant;
struct PRESFlowController; /* laid out in ParticipantImpl.h */

/* Scheduling policies of schedPolicy. */
constexpr int32_t PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF = 0;         /* earliest deadline */
constexpr int32_t PRES_FLOW_CONTROLLER_SCHED_POLICY_HPF = 1;         /* highest priority */
constexpr int32_t PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN = 2; /* no ordering */

/* A controller's property: its scheduling policy (fixed at creation), then
 * the token bucket property handed to the dispatcher (isPassive fixed at
 * creation, the rest changeable). */
struct PRESFlowControllerProperty {
    int32_t schedPolicy;
    JIXEventJobDispatcherTokenBucketProperty tokenBucket;
};

/* The property create uses when given none: policy 0, not passive, 2 bytes
 * per token, no token bound, 5 tokens added and none leaked per 1 s. */
extern const PRESFlowControllerProperty PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;

/* ------------------------------------------------------------------------
 * The table */

/* Creates the controller name (property NULL: the default) and its token
 * bucket. The table holds at most flowControllerTable.maximal records
 * (-1: no bound; 0 refuses every controller).
 * *failReason: OK, ERROR (bound reached, bucket refused, cursor failure),
 * ALREADY_EXISTS (name in use) or OUT_OF_RESOURCES, or what the "string"
 * table reports. Returns: the controller, or NULL with nothing left behind. */
PRESFlowController *PRESParticipant_createFlowController(PRESParticipant *participant,
                                                         int *failReason, const char *name,
                                                         int32_t isBuiltin,
                                                         const PRESFlowControllerProperty *property,
                                                         REDAWorker *worker);
/* Destroys controller: refused (PRECONDITION_NOT_MET) while writers use it.
 * Returns: 1, or 0 (logged "!delete flowController"). */
int PRESParticipant_destroyFlowController(PRESParticipant *participant, int *failReason,
                                          PRESFlowController *controller, REDAWorker *worker);
/* The body of destroy for a caller whose cursor is on controller's record
 * with the table locked and its read-write area being modified. Removes
 * the token bucket and the record first, then releases the name and tells
 * the entity finalize listener. Does not set *failReason to OK.
 * Returns: 1, or 0. */
int PRESParticipant_destroyOneFlowControllerWithCursor(PRESParticipant *participant,
                                                       int *failReason, REDACursor *cursor,
                                                       PRESFlowController *controller,
                                                       REDAWorker *worker);
/* *failReason: OK, NOT_FOUND or ERROR. Returns: the controller, or NULL. */
PRESFlowController *PRESParticipant_lookupFlowController(PRESParticipant *participant,
                                                         int *failReason, const char *name,
                                                         REDAWorker *worker);

/* Listing: the iterator is the worker's started cursor before the first
 * record (NULL: logged "!start flowController"); getNext gives the next
 * controller or NULL at the end (*failReason OK), or NULL with ERROR on a
 * read-write failure; return finishes the cursor. */
REDACursor *PRESParticipant_getFlowControllerIterator(PRESParticipant *participant,
                                                      int *failReason, REDAWorker *worker);
PRESFlowController *PRESParticipant_getNextFlowController(PRESParticipant *participant,
                                                          int *failReason, REDACursor *cursor,
                                                          REDAWorker *worker);
void PRESParticipant_returnFlowControllerIterator(PRESParticipant *participant,
                                                  REDACursor *cursor);
/* Returns: the number of controllers, 0 when the cursor cannot start. */
int PRESParticipant_getFlowControllerCount(PRESParticipant *participant, REDAWorker *worker);
/* Enter and leave tableEA through worker, around a listing.
 * Returns: 1, or 0 (*failReason ERROR). */
int PRESParticipant_lockAllFlowControllers(PRESParticipant *participant, int *failReason,
                                           REDAWorker *worker);
int PRESParticipant_unlockAllFlowControllers(PRESParticipant *participant, int *failReason,
                                             REDAWorker *worker);

/* ------------------------------------------------------------------------
 * One controller */

/* Copies the stored property. Returns: 1, or 0. */
int PRESFlowController_getProperty(PRESFlowController *controller,
                                   PRESFlowControllerProperty *property, REDAWorker *worker);
/* Changes the token bucket settings; a different schedPolicy, or a change
 * of isPassive (refused by the dispatcher), fails with nothing changed.
 * Returns: 1, or 0 (logged). */
int PRESFlowController_setProperty(PRESFlowController *controller,
                                   const PRESFlowControllerProperty *property, REDAWorker *worker);
/* Adds one period's tokens now and hands them to the waiting jobs: how an
 * on-demand (passive) controller lets data out. Returns: 1, or 0. */
int PRESFlowController_triggerFlow(PRESFlowController *controller, REDAWorker *worker);
/* localWriterCount += delta, unchecked. Returns: 1, or 0 (cursor failure). */
int PRESFlowController_changeLocalWriterCount(PRESFlowController *controller, int32_t delta,
                                              REDAWorker *worker);
/* Returns: the name (valid while the controller exists), or NULL. */
const char *PRESFlowController_getName(PRESFlowController *controller, REDAWorker *worker);
/* No cursor. Returns: the token bucket (NULL for a NULL controller). */
JIXEventJobDispatcherTokenBucket *PRESFlowController_getTokenBucket(
    const PRESFlowController *controller);
/* No cursor. Returns: the user object, or NULL when the property gives none. */
void *PRESFlowController_getUserObject(const PRESFlowController *controller);

#endif
