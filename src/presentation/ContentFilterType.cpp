/* ContentFilterType: the "contentFilterType" table, the placeholder filter
 * and the fan-outs that tell the services a filter type went away.
 *
 * Design notes
 * 1. A registration holds one reference to its name in "string" until its
 *    record is removed; a failed registration gives it back.
 * 2. _referenceCount counts the content-filtered topics that use the type;
 *    only lookups given typeWR with increment set, and explicit updates,
 *    change it. Unregistering and destroying refuse while it is not 0.
 * 3. Records are inserted with topicSemaphoreEA as their area. */
#include "presentation/ParticipantImpl.h"

#include "platform/Heap.h"

#include <cstring>

// Keeps a participant's content filters in a table keyed by the weak reference of the filter's
// name. A caller with a name first turns it into that reference through the string table; a caller
// with the record's own reference goes to it directly. The read-only area holds the callbacks and
// the filter object, the read-write area the use count and the record's reference. Registration
// inserts a record, lookup copies the callbacks out and can count a user, and unregistration
// removes the record before it informs the participant's services. Functions answer 1 or 0, and
// some give the detail through an optional failReason.
const char *const PRES_CONTENT_FILTER_DEFAULT_NAME = "JIXSQLFILTER";
// A marker, not an object: the placeholder callbacks below ignore their handle argument and the
// finalizer frees nothing, so this value must not be dereferenced or passed to a heap call.
void *const PRES_CONTENT_FILTER_DEFAULT_HANDLE = reinterpret_cast<void *>(0xDEADC0DEu);

namespace {

const char *const TABLE = "contentFilterType";
const char *const ENTITY = "ContentFilterType";

// Builds the record's read-only area from the caller's callbacks. The builtin flag comes from the
// parameter, so whatever f->isBuiltin holds is ignored on registration.
PRESContentFilterTypeRO readOnlyOf(const PRESContentFilterTypeFunctions *f, int32_t isBuiltin)
{
    // Value-initialised, so a member that is not assigned below is zero rather than indeterminate
    // when the table gets the area.
    PRESContentFilterTypeRO ro = {};
    ro._compile = f->compile;
    ro.writerCompile = f->writerCompile;
    ro._evaluate = f->evaluate;
    ro.writerEvaluate = f->writerEvaluate;
    ro._evaluateOnSerialized = f->evaluateOnSerialized;
    ro.query = f->query;
    ro.finalize = f->finalize;
    ro.writerFinalize = f->writerFinalize;
    ro.writerAttach = f->writerAttach;
    ro.writerDetach = f->writerDetach;
    ro.writerReturnLoan = f->writerReturnLoan;
    ro._filter_object = f->filterObject;
    ro.isBuiltin = isBuiltin;
    return ro;
}

// The inverse of readOnlyOf, used by lookup. Here isBuiltin is filled from the record, so the
// caller learns it even though registration took it separately. A callback added to one of the two
// functions must be added to the other, or it is lost between registration and lookup.
void functionsOf(const PRESContentFilterTypeRO *ro, PRESContentFilterTypeFunctions *f)
{
    f->compile = ro->_compile;
    f->writerCompile = ro->writerCompile;
    f->evaluate = ro->_evaluate;
    f->writerEvaluate = ro->writerEvaluate;
    f->evaluateOnSerialized = ro->_evaluateOnSerialized;
    f->query = ro->query;
    f->finalize = ro->finalize;
    f->writerFinalize = ro->writerFinalize;
    f->writerAttach = ro->writerAttach;
    f->writerDetach = ro->writerDetach;
    f->writerReturnLoan = ro->writerReturnLoan;
    f->isBuiltin = ro->isBuiltin;
    f->filterObject = ro->_filter_object;
}

/* Goes to the record of name. Returns: 1 (nameWR filled), or 0 when the
 * name or its record is missing. */
int gotoName(PRESParticipant *p, REDACursor *cursor, REDAWeakReference *nameWR, const char *name,
             REDAWorker *worker)
{
    // On a 0 from here the cursor has not moved. When the name is known but has no filter record,
    // nameWR is already filled although the function answers 0.
    if (!PRESParticipant_lookupStringWeakReference(p, nameWR, name, worker)) return 0;
    return REDACursor_gotoKeyEqual(cursor, nullptr, nameWR);
}

}  // namespace

/* The placeholder filter: compiles to a constant handle, passes every
 * sample, answers no query. */
void *PRESContentFilterSQLCompile(int32_t, void *, const char *, const char **, int32_t, void *,
                                  const char *, void *, int32_t *errorCode)
{
    // The expression and its parameters are not looked at, so compiling cannot fail, and an error
    // code left by an earlier compile is overwritten with 0.
    if (errorCode != nullptr) *errorCode = 0;
    return PRES_CONTENT_FILTER_DEFAULT_HANDLE;
}
int PRESContentFilterSQLEvaluate(int32_t, void *, void *, const void *, const void *) { return 1; }
int PRESContentFilterSQLEvaluateOnSerialized(int32_t, void *, void *, const void *, const void *)
{
    return 1;
}
int PRESContentFilterSQLQuery(int32_t, void *, void *, void *) { return 0; }
// Nothing to release: compile allocated nothing and every compilation shares the one constant
// handle.
void PRESContentFilterSQLFinalize(int32_t, void *, void *) {}

// Takes a reference to the name first, because that reference is the record's key, then inserts
// the record or finds the existing one. Only a newly inserted record with its own weak reference
// counts as success; registering a name twice fails even with identical callbacks.
int PRESParticipant_registerContentFilterType(PRESParticipant *p, int *failReason,
                                              const char *name,
                                              const PRESContentFilterTypeFunctions *functions,
                                              int32_t isBuiltin, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_registerContentFilterType";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    // On failure no name reference is held, so this return bypasses the release at the end.
    if (!PRESParticipant_addStringWeakReference(p, failReason, &nameWR, name, worker)) return 0;
    // The string call was given failReason too and may have changed it, so the pessimistic default
    // is set again for the paths below that do not choose a reason, such as a cursor that cannot
    // be started.
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;

    int ok = 0;
    int nameHeld = 0; /* a record that could not be removed keeps the name */
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->contentFilterTypeCursorPerWorker, TABLE, true);
    if (cursor != nullptr) {
        const PRESContentFilterTypeRO ro = readOnlyOf(functions, isBuiltin);
        int existed = 0;
        int reason = 0;
        REDAWeakReference selfWR = REDA_WEAK_REFERENCE_INVALID;
        // One call covers three outcomes: NULL with a reason, an existing record with existed set,
        // or a new record open for modification.
        PRESContentFilterTypeRW *rw =
            static_cast<PRESContentFilterTypeRW *>(REDACursor_assertAndModifyReadWriteArea(
                cursor, &reason, &existed, nullptr, &nameWR, &ro, p->topicSemaphoreEA));
        if (rw == nullptr) {
            // The name is taken by a filter with different read-only contents. The caller gets the
            // same reason as for an identical one; only the logged message tells the two apart.
            if (reason == REDA_FAIL_REASON_RECORD_EXISTS_DIFFERENT) {
                if (failReason != nullptr) *failReason = PRES_RETCODE_ALREADY_EXISTS;
                PRESParticipant_logError(context, &PRES_LOG_NAME_NOT_UNIQUE_s, name);
            } else {
                if (failReason != nullptr) *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
                PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, name);
            }
        } else if (existed) {
            // The record belongs to the earlier registration, which holds its own name reference.
            // ok stays 0, so just the reference added by this call is given back.
            if (failReason != nullptr) *failReason = PRES_RETCODE_ALREADY_EXISTS;
            PRESParticipant_logError(context, &PRES_LOG_ALREADY_EXISTS_ss, ENTITY, name);
        } else if (!REDACursor_getWeakReference(cursor, nullptr, &selfWR)) {
            /* The reference is taken apart from the insertion, so a failure
             * to issue it is not taken for a record not inserted: the new
             * record, keyed by the name, goes again before the name's
             * reference is given back. */
            if (failReason != nullptr) *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, TABLE);
            // The new record is still open for modification from the insertion, so that is ended
            // before the removal.
            REDACursor_finishReadWriteArea(cursor);
            if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
                nameHeld = 1;
            }
        } else {
            // The read-write fields are filled while the record is still open, before the frame
            // finishes. With the count at 0 the type could be unregistered at once; users raise it
            // later.
            rw->selfWR = selfWR;
            rw->_referenceCount = 0;
            if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
            ok = 1;
        }
        frame.finish();
    }
    // Balances the reference taken at the top. It is kept in two cases: on success, where the
    // record now holds it, and when the half-made record could not be removed and is still keyed
    // by it.
    if (!ok && !nameHeld) PRESParticipant_removeStringWeakReference(p, &nameWR, worker);
    return ok;
}

// Works in two stages. Up to the removal any failure leaves the record registered and
// *filterObject untouched; after it the type is gone, and a 0 only reports that a service or the
// name release failed.
int PRESParticipant_unregisterContentFilterType(PRESParticipant *p, int *failReason,
                                                const char *name, void **filterObject,
                                                REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_unregisterContentFilterType";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->contentFilterTypeCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    if (!gotoName(p, cursor, &nameWR, name, worker)) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_NOT_FOUND;
        PRESParticipant_logWarning(context, &PRES_LOG_FILTER_TYPE_NOT_REGISTERED_s, name);
        return 0;
    }
    // Fetched while the record still exists, since the reader fan-out after the removal identifies
    // the type by this reference.
    REDAWeakReference typeWR = REDA_WEAK_REFERENCE_INVALID;
    if (!REDACursor_getWeakReference(cursor, nullptr, &typeWR)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, TABLE);
        return 0;
    }
    PRESContentFilterTypeRW *rw =
        static_cast<PRESContentFilterTypeRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    // The record was found a moment ago but can no longer be modified, so the caller is told
    // NOT_FOUND, as for an unknown name.
    if (rw == nullptr) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_NOT_FOUND;
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        return 0;
    }
    // Checked with the record open for modification, which is also how users change the count.
    // With two topics on the type the count is 2 and the call is refused until updates bring it
    // back to 0.
    if (rw->_referenceCount != 0) {
        const int users = rw->_referenceCount;
        if (failReason != nullptr) *failReason = PRES_RETCODE_PRECONDITION_NOT_MET;
        PRESParticipant_logError(context, &PRES_LOG_FILTER_TYPE_IN_USE_d, users);
        return 0;
    }
    // Copied out before the removal, because the read-only area goes with the record.
    void *object =
        static_cast<const PRESContentFilterTypeRO *>(REDACursor_getReadOnlyAreaFnc(cursor))
            ->_filter_object;
    REDACursor_finishReadWriteArea(cursor);
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
        return 0;
    }
    frame.finish();
    // Handed over before the services are told, so a caller that gets 0 from a later step can
    // still receive the object. Callers need to preset *filterObject to tell the cases apart.
    if (filterObject != nullptr) *filterObject = object;

    // The reader side is told by the record's reference, the writer side by the name's reference;
    // the two are not interchangeable. If a service refuses in the first fan-out, the second is
    // not run.
    int ok = PRESParticipant_finalizeFilteredRemoteReader(p, failReason, &typeWR, worker) &&
             PRESParticipant_finalizeFilteredTypeWriter(p, &nameWR, worker);
    /* The record, which held the name, is gone whatever the services
     * answered (a failure is still reported): nothing else could give
     * the name back. */
    if (!alreadyRemoved && !PRESParticipant_removeStringWeakReference(p, &nameWR, worker)) ok = 0;
    /* A service that succeeded answered OK before a later step failed:
     * a failure keeps an error reason (a service's own one stands). */
    if (failReason != nullptr && (ok || *failReason == PRES_RETCODE_OK)) {
        *failReason = ok ? PRES_RETCODE_OK : PRES_RETCODE_ERROR;
    }
    return ok;
}

// Copies the callbacks of name into functions and, if typeWR is given, the record's reference. An
// unknown name is only a warning. functions is already filled when fetching the reference or
// counting fails, so the result decides, not the contents.
int PRESParticipant_lookupContentFilterType(PRESParticipant *p, const char *name,
                                            PRESContentFilterTypeFunctions *functions,
                                            REDAWeakReference *typeWR, int increment,
                                            REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_lookupContentFilterType";
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_lookupStringWeakReference(p, &nameWR, name, worker)) {
        PRESParticipant_logWarning(context, &PRES_LOG_FILTER_TYPE_NOT_REGISTERED_s, name);
        return 0;
    }
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->contentFilterTypeCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &nameWR)) {
        PRESParticipant_logWarning(context, &PRES_LOG_FILTER_TYPE_NOT_REGISTERED_s, name);
    } else {
        functionsOf(static_cast<const PRESContentFilterTypeRO *>(REDACursor_getReadOnlyAreaFnc(cursor)),
                    functions);
        ok = 1;
        if (typeWR != nullptr) {
            /* The record's reference: issued on its registration. */
            if (!REDACursor_lookupWeakReference(cursor, nullptr, typeWR)) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, TABLE);
                ok = 0;
            } else if (increment) {
                // Reached only once typeWR is filled, so each counted use leaves the caller with
                // the reference needed to give it back through an update with delta -1.
                PRESContentFilterTypeRW *rw = static_cast<PRESContentFilterTypeRW *>(
                    REDACursor_modifyReadWriteArea(cursor, nullptr));
                if (rw == nullptr) {
                    PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
                    ok = 0;
                } else {
                    ++rw->_referenceCount;
                }
            }
        }
    }
    return ok;
}

// Adds a signed delta to the use count: a count of 2 with delta -1 becomes 1, and the type stays
// in use. No bound is applied here, so callers must pair their increments and decrements.
int PRESParticipant_updateReferenceCountContentFilterType(PRESParticipant *p,
                                                          const REDAWeakReference *typeWR,
                                                          int32_t delta, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_updateReferenceCountContentFilterType";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->contentFilterTypeCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (typeWR == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, typeWR)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE);
    } else {
        PRESContentFilterTypeRW *rw =
            static_cast<PRESContentFilterTypeRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        } else {
            rw->_referenceCount += delta;
            ok = 1;
        }
    }
    return ok;
}

// The record's key is itself the reference of the name, so no name is stored in the record: the
// key is read and then resolved in the string table. NULL means no name could be found.
const char *PRESParticipant_getContentFilterTypeName(PRESParticipant *p,
                                                     const REDAWeakReference *typeWR,
                                                     REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getContentFilterTypeName";
    // An unset reference is an ordinary answer of NULL without a log message, while a set one that
    // leads to no record is logged.
    if (typeWR == nullptr || typeWR->manager == nullptr || typeWR->index == -1) return nullptr;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->contentFilterTypeCursorPerWorker, TABLE);
    if (cursor == nullptr) return nullptr;
    const char *name = nullptr;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, typeWR)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE);
    } else {
        // Copied by value, because the pointer refers to the cursor's current record and the
        // cursor is finished before the string is looked up.
        const REDAWeakReference nameWR = *static_cast<const REDAWeakReference *>(
            REDACursor_getKeyFnc(cursor));
        frame.finish();
        return PRESParticipant_getStringFromStringWeakReference(p, &nameWR, worker);
    }
    frame.finish();
    return name;
}

// Walks the whole table. With names NULL it only counts, and capacity is not consulted, so a
// caller can size its array first. On failure *count tells how many entries were completed before
// the stop.
int PRESParticipant_getContentFilterTypes(PRESParticipant *p, char **names, int32_t capacity,
                                          int32_t *count, int allocate, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getContentFilterTypes";
    *count = 0;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->contentFilterTypeCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    int ok = 1;
    REDACursor_gotoTopFnc(cursor);
    while (ok && REDACursor_gotoNextFnc(cursor)) {
        if (names != nullptr) {
            // Tested before the slot is used. With capacity 2 and three types, the third pass
            // finds *count at 2, logs 2 available and 3 needed, and returns 0 with *count still 2.
            if (*count >= capacity) {
                PRESParticipant_logError(context, &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                                         static_cast<int>(capacity), static_cast<int>(*count + 1));
                ok = 0;
                break;
            }
            const REDAWeakReference nameWR =
                *static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor));
            const char *name = PRESParticipant_getStringFromStringWeakReference(p, &nameWR, worker);
            if (name == nullptr) {
                ok = 0;
                break;
            }
            if (allocate) {
                const size_t length = std::strlen(name);
                if (JIXOsapiHeap_reallocateString(&names[*count], length) == nullptr) {
                    PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "allocate string");
                    ok = 0;
                    break;
                }
                // Copies length + 1 bytes to include the terminating null; for a five-character
                // name that is 6 bytes.
                std::memcpy(names[*count], name, length + 1);
            }
        }
        ++*count;
    }
    frame.finish();
    return ok;
}

// Removes the record the caller's cursor stands on, with its read-write area already open and
// passed in. Unlike unregistration it neither informs the services nor returns the filter object,
// and the cursor stays the caller's to finish.
int PRESParticipant_destroyOneContentFilterTypeWithCursor(PRESParticipant *p, int *failReason,
                                                          REDACursor *cursor, void *readWriteArea,
                                                          REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_destroyOneContentFilterTypeWithCursor";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    PRESContentFilterTypeRW *rw = static_cast<PRESContentFilterTypeRW *>(readWriteArea);
    if (rw->_referenceCount != 0) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_PRECONDITION_NOT_MET;
        PRESParticipant_logError(context, &PRES_LOG_FILTER_TYPE_IN_USE_d, rw->_referenceCount);
        return 0;
    }
    // Saved before the removal, since the key is part of the record and the name must still be
    // released afterwards.
    const REDAWeakReference nameWR =
        *static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor));
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
        return 0;
    }
    // Whoever removed the record releases its name, so a record found already removed must not
    // cause a second release.
    if (!alreadyRemoved && !PRESParticipant_removeStringWeakReference(p, &nameWR, worker)) return 0;
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return 1;
}

// Registers the placeholder as a builtin type. The writer callbacks and the filter object stay
// null from the initialiser, so code using a looked-up type has to expect null there. A repeat
// call while the type is registered returns 0.
int PRESContentFilteredTopic_registerDefaultFilter(PRESParticipant *p, REDAWorker *worker)
{
    PRESContentFilterTypeFunctions functions = {};
    functions.compile = PRESContentFilterSQLCompile;
    functions.evaluate = PRESContentFilterSQLEvaluate;
    functions.evaluateOnSerialized = PRESContentFilterSQLEvaluateOnSerialized;
    functions.query = PRESContentFilterSQLQuery;
    functions.finalize = PRESContentFilterSQLFinalize;
    return PRESParticipant_registerContentFilterType(p, nullptr, PRES_CONTENT_FILTER_DEFAULT_NAME,
                                                     &functions, 1, worker);
}

// Offers the type to each service in list order and stops at the first failure. Services already
// told are not rolled back, and those after the failing one are not told.
int PRESParticipant_finalizeFilteredRemoteReader(PRESParticipant *p, int *failReason,
                                                 const REDAWeakReference *filterType,
                                                 REDAWorker *worker)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->serviceList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The cast relies on the list link being the first member of the service node. The next
        // link is read after the callback returns, so a callback must not unlink or free its own
        // node.
        PRESService *service = reinterpret_cast<PRESParticipantServiceNode *>(n)->service;
        // The hook is optional: a service without one is passed over and counts as a success.
        if (service->finalizeFilteredRemoteReader != nullptr &&
            !service->finalizeFilteredRemoteReader(service, failReason, filterType, worker)) {
            return 0;
        }
    }
    return 1;
}

// The same walk for the writer side, but without failReason, so the caller has to supply a reason
// itself when this returns 0.
int PRESParticipant_finalizeFilteredTypeWriter(PRESParticipant *p,
                                               const REDAWeakReference *filterType,
                                               REDAWorker *worker)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->serviceList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESService *service = reinterpret_cast<PRESParticipantServiceNode *>(n)->service;
        if (service->finalizeFilteredTypeWriter != nullptr &&
            !service->finalizeFilteredTypeWriter(service, filterType, worker)) {
            return 0;
        }
    }
    return 1;
}
