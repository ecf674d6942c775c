/* The creation and deletion that read and query conditions share, and
 * the destruction of all of a reader's conditions (PsReadCondition.h,
 * PsQueryCondition.h). This file sits on both kinds' own files: the
 * read conditions' link and deletion (PsReadCondition.cpp) and the query
 * conditions' filter slots, link and deletion (PsQueryCondition.cpp) are
 * called from here, never the other way.
 *
 * Layer: presentation. Threads: application threads; each operation
 * opens the reader's record (its subscriber's area) for its whole work
 * and counts in the service's totals atomically. */
#include "presentation/PsQueryCondition.h"
#include "presentation/PsReadCondition.h"

#include "platform/Log.h"

#include <cstring>

// Creates and deletes a reader's read and query conditions. Both creations check their masks and
// meet in one shared routine, which takes a count against the service's limit, opens the reader's
// record, takes a pool buffer, fills it and links it into the record; a query condition also gets
// a filter slot on the way. The two public deletions share an owner check and then a choice by the
// list the condition is linked in. Destruction of all conditions works on an open record, reached
// through the reader or through a cursor the caller already holds.
PRESReadCondition *PRESPsReader_createReadCondition(PRESPsReader *reader, int32_t sampleStateMask,
                                                    int32_t viewStateMask,
                                                    int32_t instanceStateMask,
                                                    int32_t streamKindMask, REDAWorker *worker)
{
    if (sampleStateMask == 0 || viewStateMask == 0 || instanceStateMask == 0 ||
        streamKindMask == 0) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE,
                           "PRESPsReader_createReadCondition", &JIX_LOG_PRECONDITION_FAILURE_s,
                           "empty mask");
        return nullptr;
    }
    return PRESPsReader_createReadOrQueryConditionI(reader, sampleStateMask, viewStateMask,
                                                    instanceStateMask, streamKindMask, nullptr,
                                                    worker);
}

// Owns parameters from the moment of the call: a refusal here frees them, and otherwise they
// travel in the filter to the shared creation, which frees them or leaves them to a slot. The
// caller must not free them after a null return.
PRESQueryCondition *PRESPsReader_createQueryCondition(
    PRESPsReader *reader, int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t streamKindMask, const char *expression, char **parameters, int32_t parameterCount,
    const char *filterClassName, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_createQueryCondition";
    if (sampleStateMask == 0 || viewStateMask == 0 || instanceStateMask == 0 ||
        streamKindMask == 0) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                           &JIX_LOG_PRECONDITION_FAILURE_s, "empty mask");
        PRESQueryCondition_freeParameters(parameters);
        return nullptr;
    }
    // A count of 0 with null parameters passes, a count of 2 with a null array does not. A null
    // expression is not refused here and goes on in the filter.
    if (parameterCount < 0 || (parameterCount > 0 && parameters == nullptr) ||
        filterClassName == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        PRESQueryCondition_freeParameters(parameters);
        return nullptr;
    }
    // The filter is a local that only borrows the strings and the array, so its address is good
    // just for the call below.
    const PRESQueryConditionFilter filter = {filterClassName, expression, parameters,
                                             parameterCount};
    // The cast holds because the read condition is the first part of a query condition; the shared
    // creation relies on the same layout when it fills the buffer.
    return reinterpret_cast<PRESQueryCondition *>(PRESPsReader_createReadOrQueryConditionI(
        reader, sampleStateMask, viewStateMask, instanceStateMask, streamKindMask, &filter,
        worker));
}

// A null filter means a read condition, a non-null one a query condition. That single choice picks
// the pool, count, limit, size and link routine, so the branches on query must stay in step.
PRESReadCondition *PRESPsReader_createReadOrQueryConditionI(
    PRESPsReader *reader, int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t streamKindMask, const PRESQueryConditionFilter *filter, REDAWorker *worker)
{
    const bool query = filter != nullptr;
    const char *const context =
        query ? "PRESPsReader_createQueryCondition" : "PRESPsReader_createReadCondition";
    PRESPsService *service = reader->service;
    REDAFastBufferPool *pool = query ? service->queryConditionPool : service->readConditionPool;
    // A reference to the service's own counter, not a copy: the addition below and the subtraction
    // in fail must reach the same shared integer.
    int32_t &count = query ? service->queryConditionCount : service->readConditionCount;
    char **parameters = query ? filter->parameters : nullptr;
    // Undoes the count and frees the parameters still owned. It captures parameters by reference,
    // so it sees the value at the time of the failure, not at its definition. It does not know the
    // buffer, which later steps must return themselves.
    const auto fail = [&] {
        __atomic_fetch_sub(&count, 1, __ATOMIC_RELAXED);
        PRESQueryCondition_freeParameters(parameters);
        return nullptr;
    };
    /* 1: counted first, so concurrent creations cannot pass the limit */
    const int32_t limit =
        query ? service->queryConditionGrowth.maximal : service->readConditionGrowth.maximal;
    // The addition yields the count before it. With a maximal of 4, the fourth creation sees 3 and
    // goes on, the fifth sees 4 and gives its count back through fail. A negative limit means no
    // limit.
    const int32_t before = __atomic_fetch_add(&count, 1, __ATOMIC_RELAXED);
    if (limit >= 0 && before >= limit) return fail();
    /* 2 */
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(reader, frame, &cursor);
    if (record == nullptr) return fail();
    // A reader already in a destroyed state must gain no new condition, since the record is on its
    // way out.
    if (PRESPsService_isDestroyedState(record->reader.state)) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_READER, context);
        return fail();
    }
    auto *c = static_cast<PRESReadCondition *>(REDAFastBufferPool_getBuffer(pool));
    if (c == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_CREATION_FAILURE_s,
                               query ? "query condition" : "read condition");
        return fail();
    }
    /* 3: a query condition's filter slot, shared or made (the parameters
     * are the slot's, or freed, from here) */
    PRESPsQueryFilterSlot *slot = nullptr;
    bool made = false;
    if (query) {
        slot = PRESQueryCondition_takeFilterEA(record, filter, &made, context, worker);
        // Must follow the slot call at once, whether or not it gave a slot: the array is no longer
        // this function's, and a later fail would otherwise free it a second time.
        parameters = nullptr;
        if (slot == nullptr) {
            REDAFastBufferPool_returnBuffer(pool, c);
            return fail();
        }
    }
    /* 4, 5 */
    const size_t size = query ? sizeof(PRESQueryCondition) : sizeof(PRESReadCondition);
    // Pool buffers are reused, so the fields of an earlier condition are wiped. Only the
    // structure's own size is cleared, which is larger for a query condition.
    std::memset(c, 0, size);
    c->reader = &record->reader;
    c->self = c;
    c->sampleStateMask = sampleStateMask;
    c->viewStateMask = viewStateMask;
    c->instanceStateMask = instanceStateMask;
    c->streamKindMask = streamKindMask;
    // The bits are derived once from the four masks stored above; code that changes a mask later
    // has to derive them again.
    c->bits = PRESReadCondition_convertMasksToBitsI(sampleStateMask, viewStateMask,
                                                    instanceStateMask, streamKindMask);
    // The condition takes the exclusive area of the reader's status condition, so the reader's
    // conditions are guarded by one and the same area.
    PRESCondition_initialize(
        &c->base,
        PRESPsService_getConditionUserObject(service,
                                             query ? PRES_PS_SERVICE_SPACE_QUERY_CONDITION
                                                   : PRES_PS_SERVICE_SPACE_READ_CONDITION,
                                             c, size),
        0, record->reader.statusCondition.base.exclusiveArea);
    /* 4, 6: linked, counted, in its trigger record's union, and evaluated
     * when the reader is enabled */
    if (query) {
        // Of the two kinds only the query link reports failure here; the buffer is returned and
        // fail drops the count, while the parameters are already out of its hands.
        if (!PRESQueryCondition_linkEA(record, reinterpret_cast<PRESQueryCondition *>(c), slot,
                                       made, worker)) {
            /* its user object was never handed out */
            REDAFastBufferPool_returnBuffer(pool, c);
            return fail();
        }
    } else {
        PRESReadCondition_linkEA(record, c, worker);
    }
    /* 7 */
    frame.finish();
    return c;
}

// Works on a record the caller has opened and leaves it open. The cursor parameter is not used. A
// null failReason is allowed.
int PRESPsReader_deleteReadOrQueryConditionWithCursor(PRESPsReader *reader, int32_t *failReason,
                                                      PRESReadCondition *condition, REDACursor *,
                                                      PRESPsServiceReaderRW *readerRecord,
                                                      REDAWorker *worker)
{
    // Set to ERROR before the first check, so an early return needs no further write; only a
    // successful deletion replaces it with OK.
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (!PRESReadCondition_isOwnedBy(condition, reader)) {
        PRESPsService_logError("PRESPsReader_deleteReadOrQueryConditionWithCursor",
                               &JIX_LOG_PRECONDITION_FAILURE_s, "reader not owner");
        return 0;
    }
    /* the list it is linked in tells the kind */
    const bool read = condition->node.inlineList == &readerRecord->readConditions;
    // A condition that is not on the read list is treated as a query condition, so the caller must
    // pass one that is still linked in this record.
    const int ok = read ? PRESReadCondition_deleteEA(readerRecord, condition, worker)
                        : PRESQueryCondition_deleteEA(
                              readerRecord, reinterpret_cast<PRESQueryCondition *>(condition),
                              worker);
    if (ok && failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return ok;
}

namespace {

/* The public deletions: an owner check with its own code, then the shared
 * deletion on the reader's record. Returns: the PRES code. */
int deleteOwned(PRESPsReader *reader, PRESReadCondition *condition, const char *context,
                REDAWorker *worker)
{
    // Checked before the record is opened, to answer INCONSISTENT_STATE; the same check inside the
    // shared deletion would only yield ERROR.
    if (!PRESReadCondition_isOwnedBy(condition, reader)) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE_s, "reader not owner");
        return PRES_RETCODE_INCONSISTENT_STATE;
    }
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(reader, frame, &cursor);
    if (record == nullptr) return PRES_RETCODE_ERROR;
    int32_t reason = PRES_RETCODE_ERROR;
    // The returned flag is not needed: reason tells the same, OK exactly when the deletion
    // succeeded.
    PRESPsReader_deleteReadOrQueryConditionWithCursor(reader, &reason, condition, cursor, record,
                                                      worker);
    frame.finish();
    return reason;
}

}  // namespace

int PRESPsReader_deleteReadCondition(PRESPsReader *reader, PRESReadCondition *condition,
                                     REDAWorker *worker)
{
    return deleteOwned(reader, condition, "PRESPsReader_deleteReadCondition", worker);
}

int PRESPsReader_deleteQueryCondition(PRESPsReader *reader, PRESQueryCondition *condition,
                                      REDAWorker *worker)
{
    // A null condition is passed on as null instead of forming a member address from it; the owner
    // check then decides.
    return deleteOwned(reader, condition != nullptr ? &condition->read : nullptr,
                       "PRESPsReader_deleteQueryCondition", worker);
}

namespace {

/* Deletes every read condition, then every query condition, then every
 * index condition, of the open record. Returns: 1, or 0 (each failure
 * logged, *failReason ERROR). */
int destroyAllOfRecord(PRESPsServiceReaderRW *record, int32_t *failReason, const char *context,
                       REDAWorker *worker)
{
    const int read = PRESReadCondition_destroyAllEA(record, failReason, context, worker);
    const int query = PRESQueryCondition_destroyAllEA(record, failReason, context, worker);
    const int index = PRESIndexCondition_destroyAllEA(record, failReason, context, worker);
    // The three results are stored before they are combined, so a failure among the read
    // conditions does not keep the query and index conditions from being destroyed.
    return read && query && index;
}

}  // namespace

int PRESPsReader_destroyAllConditions(PRESPsReader *reader, int32_t *failReason,
                                      REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_destroyAllConditions";
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(reader, frame, &cursor);
    if (record == nullptr) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
        return 0;
    }
    const int ok = destroyAllOfRecord(record, failReason, context, worker);
    frame.finish();
    return ok;
}

// For a caller whose cursor already stands on the reader's record. It opens and finishes just the
// read-write area and leaves the cursor itself to the caller; the service parameter is unused.
int PRESPsReader_destroyAllConditionsWithCursor(PRESPsService *, int32_t *failReason,
                                                REDACursor *cursor, REDAWorker *worker)
{
    static const char *const context = "PRESPsReader_destroyAllConditionsWithCursor";
    auto *record =
        static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (record == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_READER);
        if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
        return 0;
    }
    const int ok = destroyAllOfRecord(record, failReason, context, worker);
    REDACursor_finishReadWriteArea(cursor);
    return ok;
}

