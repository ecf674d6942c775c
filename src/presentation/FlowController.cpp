/* FlowController: the "flowController" table and the operations on one
 * controller.
 *
 * Design notes
 * 1. A controller holds one reference to its name in "string" from create
 *    to destroy; a failed create gives it back, so a refused duplicate
 *    leaves the first controller's count as it was.
 * 2. Destroy removes the token bucket and the record before it releases
 *    the name and tells the finalize listener: a bucket the dispatcher
 *    refuses to remove leaves the controller whole, name included. The
 *    removed record stays readable until the cursor is finished, so the
 *    listener may still be handed the user object inside it.
 * 3. The scheduling policy picks the orderings the writer services define
 *    for the dispatcher; round robin (and any unknown policy) gives none. */
#include "presentation/ParticipantImpl.h"

#include "reliability/Orderings.h"

#include <cstring>

// Keeps each flow controller as one record keyed by the weak reference of its name and pairs it
// with a token bucket in the facade's job dispatcher. Create and destroy work on both the record
// and the bucket. The single-controller operations travel from the controller pointer through its
// selfWR back to the record, and open the read-write area before they touch fields or bucket.
// Calls with a failReason preset it to an error and overwrite it once the outcome is known.
// Iteration hands the worker's cursor to the caller, who has to give it back.
const PRESFlowControllerProperty PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT = {
    PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF, {0, 2, -1, 5, 0, {1, 0}}};

// Takes the table name and the limit, so a full table of 4 logs "flowController exceed maximum
// count 4".
const JIXLogMessageRecord PRES_LOG_FLOW_CONTROLLER_EXCEED_MAXIMUM_sd = {
    0x2174100, "%s exceed maximum count %d\n"};
// Logged as a warning when a destroy is refused; the number is the controller's localWriterCount
// at that moment.
const JIXLogMessageRecord PRES_LOG_FLOW_CONTROLLER_HAS_WRITERS_d = {
    0x2174101, "has %d writers on flowcontroller\n"};

namespace {

const char *const TABLE = "flowController";

/* Fills a job's priority key from its scheduling record (the dispatcher's
 * attribute function form of the writer services' copy). */
int copyPriority(void *attribute, const void *record)
{
    COMMENDWriterServiceJobDispatcherPriorityCopyFnc(attribute, record);
    // The dispatcher's attribute function form returns an int, so the wrapper reports 1 regardless
    // of the record.
    return 1;
}

// The deadline counterpart of copyPriority, chosen for the EDF policy so that the key it fills
// matches the deadline comparison used with it.
int copyDeadline(void *attribute, const void *record)
{
    COMMENDWriterServiceJobDispatcherDeadlineCopyFnc(attribute, record);
    return 1;
}

// The three functions that belong to one scheduling policy, passed to the dispatcher together when
// the bucket is made. The copy function has to fill the kind of key that the two compare functions
// read, so they are picked as a set.
struct Ordering {
    JIXEventJobDispatcher_priorityCompareFunction agentCompare;
    JIXEventJobDispatcher_priorityCompareFunction jobCompare;
    JIXEventJobDispatcher_priorityAttributeFunction copy;
};

// Maps a policy to its set of functions. EDF compares both agents and jobs by deadline. HPF
// compares agents by priority and deadline, but jobs by priority alone.
Ordering orderingOf(int32_t schedPolicy)
{
    switch (schedPolicy) {
    case PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF:
        return {COMMENDWriterServiceJobDispatcherDeadlineCompareFnc,
                COMMENDWriterServiceJobDispatcherDeadlineCompareFnc, copyDeadline};
    case PRES_FLOW_CONTROLLER_SCHED_POLICY_HPF:
        return {COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc,
                COMMENDWriterServiceJobDispatcherPriorityCompareFnc, copyPriority};
    default:
        return {nullptr, nullptr, nullptr};
    }
}

// Gives NULL for a participant without a facade. The callers here hand the result straight to the
// dispatcher functions without testing it.
JIXEventJobDispatcher *dispatcherOf(const PRESParticipant *p)
{
    return p->facade != nullptr ? p->facade->jobDispatcher : nullptr;
}

// Lets callers pass NULL when they do not want the reason; every reason set directly in this code
// goes through here.
void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

/* Starts the worker's cursor (unlocked) on frame, goes to controller's
 * record and opens its read-write area. Returns: the cursor, or NULL
 * (logged under the frame's context; what was started is finished with
 * the frame). */
REDACursor *openController(REDACursorFrame &frame, PRESFlowController *controller)
{
    PRESParticipant *p = controller->participant;
    REDACursor *cursor = frame.start(p->flowControllerCursorPerWorker, TABLE);
    REDACursorFrameRecord record;
    // The position comes from selfWR rather than from the controller pointer, so the table itself
    // decides whether the record can still be reached.
    if (cursor == nullptr || !frame.open(cursor, &controller->selfWR, TABLE, &record)) {
        return nullptr;
    }
    return cursor;
}

}  // namespace

// Checks the limit, takes a reference to the name, inserts a record under that reference, then
// fills it and makes its bucket. The local controller stays NULL until the bucket exists, and that
// one variable decides at the end whether the name reference is kept or given back.
PRESFlowController *PRESParticipant_createFlowController(PRESParticipant *p, int *failReason,
                                                         const char *name, int32_t isBuiltin,
                                                         const PRESFlowControllerProperty *property,
                                                         REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_createFlowController";
    setReason(failReason, PRES_RETCODE_ERROR);
    // The property is copied to a local first, so the record and the bucket are both set up from
    // the same values whether the caller gave a property or NULL.
    const PRESFlowControllerProperty chosen =
        property != nullptr ? *property : PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;

    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->flowControllerCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return nullptr;
    const int32_t maximum = p->property.flowControllerTable.maximal;
    // A negative maximum means no limit. With a maximum of 4, a create that finds 3 records goes
    // on and one that finds 4 is refused. The test comes before the name reference is taken, so
    // returning here leaves nothing to undo.
    if (maximum >= 0 && REDACursor_getTableRecordCountFnc(cursor) >= maximum) {
        PRESParticipant_logError(context, &PRES_LOG_FLOW_CONTROLLER_EXCEED_MAXIMUM_sd, TABLE,
                                 maximum);
        return nullptr;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_addStringWeakReference(p, failReason, &nameWR, name, worker)) {
        return nullptr;
    }
    // The string call was handed failReason too and may have changed it, so the general error is
    // set again for the failures below that do not choose a reason of their own.
    setReason(failReason, PRES_RETCODE_ERROR);

    PRESFlowController *controller = nullptr;
    int existed = 0;
    int reason = 0;
    REDAWeakReference selfWR = REDA_WEAK_REFERENCE_INVALID;
    // The key is the name's weak reference, so two controllers with the same name meet on the same
    // record. The outcome is spread over three values: the returned area, existed, and reason.
    PRESFlowController *rw =
        static_cast<PRESFlowController *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, &reason, &existed, nullptr, &nameWR, nullptr, p->topicSemaphoreEA));
    // A NULL area is a resource failure unless the reason says that a different record already
    // exists under the key. That case joins the one where an area came back with existed set, and
    // both are reported as a duplicate name.
    if (rw == nullptr && reason != REDA_FAIL_REASON_RECORD_EXISTS_DIFFERENT) {
        setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
        PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, name);
    } else if (rw == nullptr || existed) {
        setReason(failReason, PRES_RETCODE_ALREADY_EXISTS);
        PRESParticipant_logWarning(context, &PRES_LOG_NAME_NOT_UNIQUE_s, name);
    } else if (!REDACursor_getWeakReference(cursor, nullptr, &selfWR)) {
        /* The reference is taken apart from the insertion: a new record
         * that gets none holds the name by its key, so it goes again
         * before the name is given back. */
        setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, TABLE);
        // The read-write area is closed before the record is removed, the same order the destroy
        // path follows.
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            /* the record keeps the name's count */
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
            frame.finish();
            return nullptr;
        }
    } else {
        rw->localWriterCount = 0;
        rw->isBuiltin = isBuiltin;
        rw->property = chosen;
        rw->selfWR = selfWR;
        rw->participant = p;
        // The user object lives inside the record, behind the controller's own fields, at an
        // offset computed from its configured size and alignment. A negative offset means there is
        // none, and userObject is then NULL.
        const int32_t offset = PRESParticipant_getUserObjectOffset(
            sizeof(PRESFlowController), p->property.flowControllerUserObjectSize,
            p->property.flowControllerUserObjectAlignment);
        rw->userObject = offset < 0 ? nullptr : reinterpret_cast<char *>(rw) + offset;
        const Ordering ordering = orderingOf(chosen.schedPolicy);
        // The bucket is made last, when the other fields are already filled. Its orderings are
        // supplied here, which is why setProperty later refuses a changed policy.
        rw->tokenBucket = JIXEventJobDispatcher_assertTokenBucket(
            dispatcherOf(p), nullptr, ordering.agentCompare, ordering.jobCompare, ordering.copy,
            nullptr, &chosen.tokenBucket, worker);
        // Without a bucket the new record is taken out again. controller stays NULL and the reason
        // stays at the error set before the insertion.
        if (rw->tokenBucket == nullptr) {
            PRESParticipant_logError(context, &JIX_LOG_CREATION_FAILURE_s, "tokenBucket");
            REDACursor_finishReadWriteArea(cursor);
            if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
            }
        } else {
            // The only place where controller becomes non-NULL, so from here on the record owns
            // the name reference taken above.
            controller = rw;
            setReason(failReason, PRES_RETCODE_OK);
        }
    }
    frame.finish();
    // Reached after a duplicate, a failed insertion or a failed bucket. For a duplicate it returns
    // just the reference this call added, and the existing controller keeps its own.
    if (controller == nullptr) PRESParticipant_removeStringWeakReference(p, &nameWR, worker);
    return controller;
}

// Destroys the controller the cursor stands on. The caller has positioned the cursor and opened
// the read-write area, which is closed here before the removal. failReason is written only when
// writers remain, so the caller sets a default beforehand.
int PRESParticipant_destroyOneFlowControllerWithCursor(PRESParticipant *p, int *failReason,
                                                       REDACursor *cursor,
                                                       PRESFlowController *controller,
                                                       REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_destroyOneFlowControllerWithCursor";
    // Writers still counted on the controller block the destroy before anything has changed; with
    // a count of 2 the call is refused, with 0 it goes on.
    if (controller->localWriterCount >= 1) {
        PRESParticipant_logWarning(context, &PRES_LOG_FLOW_CONTROLLER_HAS_WRITERS_d,
                                   controller->localWriterCount);
        setReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        return 0;
    }
    const REDAWeakReference *key = static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor));
    if (key == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, TABLE);
        return 0;
    }
    {
        /* the name is given back after the bucket and the record are gone,
         * through the worker's cursor on "string"; a worker's first start
         * makes its cursor and can fail, so it is started once here,
         * before anything changes */
        REDACursorFrameOf<1> ready(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
        if (ready.start(p->stringCursorPerWorker, "string") == nullptr) return 0;
    }
    // Copied by value while the record is still in place, because the name is released only after
    // the record has been removed.
    const REDAWeakReference nameWR = *key;
    if (!JIXEventJobDispatcher_removeTokenBucket(dispatcherOf(p), controller->tokenBucket,
                                                 worker)) {
        PRESParticipant_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "tokenBucket");
        return 0;
    }
    controller->tokenBucket = nullptr;
    // Read before the area is closed, as the listener receives it after the removal. It is NULL
    // when the record has no user object.
    void *const userObject = controller->userObject;
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
        return 0;
    }
    if (!PRESParticipant_removeStringWeakReference(p, &nameWR, worker)) return 0;
    // The listener is optional. It runs as the last step, so it is not called when an earlier step
    // failed.
    if (p->entityFinalizeListener.onFinalize != nullptr) {
        p->entityFinalizeListener.onFinalize(p->entityFinalizeListener.param, userObject, worker);
    }
    return 1;
}

// Finds the record through selfWR, opens it and leaves the work to
// PRESParticipant_destroyOneFlowControllerWithCursor. The controller pointer must still be
// readable on entry, since selfWR is read from it.
int PRESParticipant_destroyFlowController(PRESParticipant *p, int *failReason,
                                          PRESFlowController *controller, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_destroyFlowController";
    // Stays in force for failures that set no reason of their own; remaining writers replace it
    // with the unmet precondition.
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->flowControllerCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &controller->selfWR)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE);
    } else if (REDACursor_modifyReadWriteArea(cursor, nullptr) == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
    } else {
        ok = PRESParticipant_destroyOneFlowControllerWithCursor(p, failReason, cursor, controller,
                                                                worker);
        if (!ok) PRESParticipant_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, TABLE);
    }
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

// Resolves the name in two steps, first to its weak reference among the participant's strings,
// then to the record with that reference as key.
PRESFlowController *PRESParticipant_lookupFlowController(PRESParticipant *p, int *failReason,
                                                         const char *name, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_lookupFlowController";
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->flowControllerCursorPerWorker, TABLE);
    if (cursor == nullptr) return nullptr;
    PRESFlowController *controller = nullptr;
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    // Both misses give the same answer. A name may be known as a string and still have no
    // controller, so the second search is needed even when the first succeeds.
    if (!PRESParticipant_lookupStringWeakReference(p, &nameWR, name, worker) ||
        !REDACursor_gotoKeyEqual(cursor, nullptr, &nameWR)) {
        setReason(failReason, PRES_RETCODE_NOT_FOUND);
    } else {
        controller =
            static_cast<PRESFlowController *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (controller == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        } else {
            setReason(failReason, PRES_RETCODE_OK);
        }
    }
    return controller;
}

// Starts a listing. The caller passes the cursor to PRESParticipant_getNextFlowController until it
// returns NULL, then to PRESParticipant_returnFlowControllerIterator.
REDACursor *PRESParticipant_getFlowControllerIterator(PRESParticipant *p, int *failReason,
                                                      REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESParticipant_getFlowControllerIterator", worker);
    REDACursor *cursor = frame.start(p->flowControllerCursorPerWorker, TABLE);
    if (cursor == nullptr) return nullptr;
    REDACursor_gotoTopFnc(cursor);
    setReason(failReason, PRES_RETCODE_OK);
    // Takes the cursor out of the frame, which would otherwise finish it on return; from here the
    // caller is responsible for it.
    return frame.release();
}

PRESFlowController *PRESParticipant_getNextFlowController(PRESParticipant *, int *failReason,
                                                          REDACursor *cursor, REDAWorker *)
{
    // Set before the move, so NULL together with an OK reason means the end of the table, while
    // NULL with an error reason means a record could not be opened.
    setReason(failReason, PRES_RETCODE_OK);
    if (!REDACursor_gotoNextFnc(cursor)) return nullptr;
    PRESFlowController *controller =
        static_cast<PRESFlowController *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (controller == nullptr) {
        PRESParticipant_logError("PRESParticipant_getNextFlowController", &JIX_LOG_GET_FAILURE_s,
                                 TABLE);
        setReason(failReason, PRES_RETCODE_ERROR);
        return nullptr;
    }
    /* The listing reads the record; another worker may change it after. */
    REDACursor_finishReadWriteArea(cursor);
    return controller;
}

// Ends a listing by finishing the cursor that the frame had released. NULL is accepted, so a
// caller whose iterator failed to start may call it too.
void PRESParticipant_returnFlowControllerIterator(PRESParticipant *, REDACursor *cursor)
{
    if (cursor != nullptr) REDACursor_finish(cursor);
}

int PRESParticipant_getFlowControllerCount(PRESParticipant *p, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESParticipant_getFlowControllerCount", worker);
    REDACursor *cursor = frame.start(p->flowControllerCursorPerWorker, TABLE);
    // A cursor that cannot be started also yields 0, so callers cannot tell this failure from an
    // empty table.
    if (cursor == nullptr) return 0;
    const int count = REDACursor_getTableRecordCountFnc(cursor);
    return count;
}

// Enters the participant's table exclusive area for the calling worker. A successful call has to
// be paired with PRESParticipant_unlockAllFlowControllers by the same worker, which leaves that
// area.
int PRESParticipant_lockAllFlowControllers(PRESParticipant *p, int *failReason,
                                           REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) return 0;
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

int PRESParticipant_unlockAllFlowControllers(PRESParticipant *p, int *failReason,
                                             REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) return 0;
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

// Copies the property out while the record's read-write area is open. When the record cannot be
// opened, the caller's property is left untouched.
int PRESFlowController_getProperty(PRESFlowController *controller,
                                   PRESFlowControllerProperty *property, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESFlowController_getProperty",
                               worker);
    if (openController(frame, controller) == nullptr) return 0;
    *property = controller->property;
    frame.finish();
    return 1;
}

// Changes the token bucket settings of a live controller. The policy must equal the stored one,
// even when the caller only wants to change the bucket part.
int PRESFlowController_setProperty(PRESFlowController *controller,
                                   const PRESFlowControllerProperty *property, REDAWorker *worker)
{
    static const char *const context = "PRESFlowController_setProperty";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    if (openController(frame, controller) == nullptr) return 0;
    int ok = 0;
    if (property->schedPolicy != controller->property.schedPolicy) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "tokenBucket property schedPolicy immutable");
    } else if (!JIXEventJobDispatcher_setTokenBucketProperty(dispatcherOf(controller->participant),
                                                             controller->tokenBucket,
                                                             &property->tokenBucket, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "tokenBucket property");
    } else {
        // Stored only after the dispatcher has accepted the new settings, so a refusal leaves the
        // record showing the property that was in force before.
        controller->property = *property;
        ok = 1;
    }
    frame.finish();
    return ok;
}

// Adds tokens to the controller's bucket on request, through the dispatcher. The read-write area
// stays open during the call, since the bucket pointer is read from the record.
int PRESFlowController_triggerFlow(PRESFlowController *controller, REDAWorker *worker)
{
    static const char *const context = "PRESFlowController_triggerFlow";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    if (openController(frame, controller) == nullptr) return 0;
    const int ok = JIXEventJobDispatcher_addTokens(dispatcherOf(controller->participant),
                                                   controller->tokenBucket, worker);
    if (!ok) PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "tokenBucket addTokens");
    frame.finish();
    return ok;
}

// Adds delta, which may be negative, to the count that guards destroy. From a count of 2, two
// calls with -1 bring it to 0, and PRESParticipant_destroyOneFlowControllerWithCursor no longer
// refuses.
int PRESFlowController_changeLocalWriterCount(PRESFlowController *controller, int32_t delta,
                                              REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESFlowController_changeLocalWriterCount", worker);
    if (openController(frame, controller) == nullptr) return 0;
    controller->localWriterCount += delta;
    frame.finish();
    return 1;
}

// The name is not a field of the controller: the record's key refers to it. So the cursor only
// goes to the record and reads its key, without opening the read-write area. Returns NULL when the
// record cannot be reached.
const char *PRESFlowController_getName(PRESFlowController *controller, REDAWorker *worker)
{
    PRESParticipant *p = controller->participant;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESFlowController_getName",
                               worker);
    REDACursor *cursor = frame.start(p->flowControllerCursorPerWorker, TABLE);
    if (cursor == nullptr) return nullptr;
    const char *name = nullptr;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &controller->selfWR)) {
        PRESParticipant_logError("PRESFlowController_getName", &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                 TABLE);
    } else {
        name = PRESParticipant_getStringFromStringWeakReference(
            p, static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor)), worker);
    }
    return name;
}

// Accepts NULL and answers NULL, so a caller without a controller needs no test of its own. The
// field is read directly, with no cursor.
JIXEventJobDispatcherTokenBucket *PRESFlowController_getTokenBucket(
    const PRESFlowController *controller)
{
    return controller != nullptr ? controller->tokenBucket : nullptr;
}

// Requires a controller, unlike PRESFlowController_getTokenBucket. The result points into the
// controller's record and so lasts no longer than the record does; it is NULL when no user object
// was laid out.
void *PRESFlowController_getUserObject(const PRESFlowController *controller)
{
    return controller->userObject;
}
