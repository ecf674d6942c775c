/* ContentFilteredTopic: the life of a content-filtered topic and of its
 * readers' associations, the accessors and the iteration.
 *
 * Design notes
 * 1. While it exists a topic holds exactly one of each: a reference to its
 *    name in "string", a local endpoint count of its related topic, a
 *    reference count of its filter type, and its compiled filter. Create
 *    takes them in that order (count, type, name) and a failure gives back
 *    what was taken, in reverse; destroy gives all four back once, unless
 *    somebody else removed the record first.
 * 2. The record finalizer frees memory only (the expression copy and the
 *    parameter buffer): it runs when the table reclaims the record, after
 *    every cursor that could see it, so the compiled filter is finalized by
 *    destroy and not there.
 * 3. The parameter buffer handed to create belongs to create from the
 *    call: it is freed on any failure before the record holds it, and by
 *    the finalizer once it does.
 * 4. "contentFilteredGroup" keys begin with the topic's name and record,
 *    both hashed into one bucket and ordered there, so a probe whose reader
 *    is NULL stands on the topic's first reader. */
#include "presentation/ContentFilteredTopicImpl.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantTopic.h"

#include "platform/Heap.h"

#include <cstddef>
#include <cstring>

namespace {

const char *const ENTITY = "ContentFilteredTopic";
const char *const PROPERTY_DATA = "content filtered property data";

// failReason is optional for callers: NULL means the reason is not wanted. The functions below set
// a pessimistic PRES_RETCODE_ERROR on entry and overwrite it at the exits that know better, so an
// exit that says nothing still reports a failure.
void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

// Used when create gets no property. Create overwrites the five functions and the filter object of
// immutable, and all of the policy except signature and filterTypeWR, with what the registered
// type or the compilation gives. The entries here therefore decide only the fields create leaves
// alone; naming other functions here would not change which filter runs.
const PRESContentFilteredTopicProperty DEFAULT_PROPERTY = {
    {PRESContentFilterSQLCompile, PRESContentFilterSQLEvaluate,
     PRESContentFilterSQLEvaluateOnSerialized, PRESContentFilterSQLQuery,
     PRESContentFilterSQLFinalize, nullptr, 0},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, {0}, REDA_WEAK_REFERENCE_INVALID, 0, nullptr,
     1},
};

/* What create has taken so far, given back in reverse by undo (note 1). */
struct CreateUndo {
    PRESParticipant *participant;
    REDAWorker *worker;
    // The pointer doubles as the flag: it stays NULL until the endpoint count has really been
    // raised. It is not a copy, so it must stay readable until undo has run.
    const REDAWeakReference *relatedTopicWR = nullptr; /* endpoint count taken */
    REDAWeakReference typeWR = REDA_WEAK_REFERENCE_INVALID; /* type count taken */
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID; /* name reference taken */
    char *expression = nullptr;                              /* copy not yet in a record */
    char **parameters = nullptr;                             /* buffer not yet in a record */

    // There is no destructor doing this, so each failing exit of create has to call it, and only
    // once: the fields are not cleared here and a second call would give the same things back
    // twice. An index of -1 or a NULL pointer means not taken. Whatever passes into the record
    // must be cleared in this struct at the same moment.
    void undo()
    {
        if (nameWR.index != -1) PRESParticipant_removeStringWeakReference(participant, &nameWR, worker);
        JIXOsapiHeap_freeString(expression);
        if (typeWR.index != -1) {
            PRESParticipant_updateReferenceCountContentFilterType(participant, &typeWR, -1, worker);
        }
        if (relatedTopicWR != nullptr) {
            PRESParticipant_changeLocalEndpointCountInLocalTopic(participant, relatedTopicWR, -1,
                                                                 worker);
        }
        JIXOsapiHeap_freeBufferAligned(parameters);
    }
};

/* Starts the worker's "contentFilteredTopic" cursor on frame, on topic's
 * record. Returns: the cursor, or NULL (logged under the frame's context;
 * what was started is finished with the frame). */
REDACursor *startOnTopic(REDACursorFrame &frame, const PRESContentFilteredTopic *topic)
{
    PRESParticipant *p = topic->participant;
    REDACursor *cursor = frame.start(p->contentFilteredTopicCursorPerWorker, PRES_CFT_TABLE);
    if (cursor == nullptr) return nullptr;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &topic->selfWR)) {
        PRESParticipant_logError(frame.context(), &PRES_LOG_CFT_INVALID);
        return nullptr;
    }
    return cursor;
}

/* Copies length octets at offset of topic's read-write area.
 * Returns: 1, or 0 (logged). */
int copyField(const PRESContentFilteredTopic *topic, void *destination, size_t length,
              size_t offset, const char *context, REDAWorker *worker)
{
    // The cursor lives only for this copy, so the caller gets a snapshot. Where the field is a
    // pointer, the pointer alone is copied and what it points to still belongs to the record.
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = startOnTopic(frame, topic);
    if (cursor == nullptr) return 0;
    const int ok = REDACursor_copyReadWriteArea(cursor, nullptr, destination,
                                                static_cast<int>(length), static_cast<int>(offset), 0);
    if (!ok) PRESParticipant_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, PRES_CFT_TABLE);
    frame.finish();
    return ok;
}

/* Copies topic's read-only area. Returns: 1, or 0 (logged). */
int copyReadOnly(const PRESContentFilteredTopic *topic, PRESContentFilteredTopicRO *ro,
                 REDAWeakReference *nameWR, const char *context, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = startOnTopic(frame, topic);
    if (cursor == nullptr) return 0;
    *ro = *static_cast<const PRESContentFilteredTopicRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    // The table is keyed by the reference to the topic's name, so the key itself is the name;
    // callers that do not need it pass NULL.
    if (nameWR != nullptr) *nameWR = *static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor));
    frame.finish();
    return 1;
}

/* Moves groupCursor to the first reader of the topic named nameWR.
 * Returns: the reader, or NULL when it has none. */
PRESPsReader *firstReaderOf(REDACursor *groupCursor, const REDAWeakReference *nameWR)
{
    const PRESContentFilteredGroupKey probe = {*nameWR, REDA_WEAK_REFERENCE_LOWEST, nullptr};
    if (!REDACursor_gotoKeyLargerOrEqual(groupCursor, nullptr, &probe)) return nullptr;
    const PRESContentFilteredGroupKey *key =
        static_cast<const PRESContentFilteredGroupKey *>(REDACursor_getKeyFnc(groupCursor));
    return REDAWeakReference_compare(&key->nameWR, nameWR) == 0 ? key->reader : nullptr;
}

}  // namespace

/* ========================================================================
 * Creation and destruction */

PRESContentFilteredTopic *PRESParticipant_createContentFilteredTopic(
    PRESParticipant *p, int *failReason, const char *name, PRESTopic *relatedTopic,
    const char *expression, char **parameters, int32_t parameterCount, const char *filterName,
    const PRESContentFilteredTopicProperty *property, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_createContentFilteredTopic";
    setReason(failReason, PRES_RETCODE_ERROR);
    CreateUndo taken{p, worker};
    taken.parameters = parameters; /* ours from here on (note 3) */
    // The plugin of the related topic supplies the type code and type name that the filter is
    // compiled against, so without one nothing can be created. A NULL related topic ends in the
    // same branch.
    const PRESTypePlugin *plugin =
        relatedTopic != nullptr ? PRESParticipant_getTypePluginFromTopic(p, relatedTopic, worker)
                                : nullptr;
    if (plugin == nullptr) {
        taken.undo();
        return nullptr;
    }
    // A count of 0 with a NULL buffer is valid: an expression need not have parameters. A count of
    // 2 with a NULL buffer is refused here, before anything but the buffer itself has been taken.
    if (name == nullptr || expression == nullptr || parameterCount < 0 ||
        (parameterCount > 0 && parameters == nullptr)) {
        PRESParticipant_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        taken.undo();
        return nullptr;
    }
    if (!PRESContentFilteredTopic_parametersGiven(parameters, parameterCount)) {
        /* the filter and every reader's packed property read them all */
        PRESParticipant_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        setReason(failReason, PRES_RETCODE_BAD_PARAMETER);
        taken.undo();
        return nullptr;
    }
    if (property == nullptr) property = &DEFAULT_PROPERTY;
    // Without a filter name the topic gets the participant's placeholder filter, which passes
    // every sample. It goes through the same lookup and count as a named filter, so it must be
    // registered too.
    if (filterName == nullptr) filterName = PRES_CONTENT_FILTER_DEFAULT_NAME;

    /* Taken in the order of note 1. */
    const REDAWeakReference *relatedTopicWR = PRESTopic_getSelfWR(relatedTopic);
    // Each thing taken is entered in taken only after its call has succeeded. Entering it earlier
    // would make undo lower a count that was never raised.
    if (!PRESParticipant_changeLocalEndpointCountInLocalTopic(p, relatedTopicWR, 1, worker)) {
        taken.undo();
        return nullptr;
    }
    taken.relatedTopicWR = relatedTopicWR;
    PRESContentFilterTypeFunctions functions = {};
    REDAWeakReference typeWR = REDA_WEAK_REFERENCE_INVALID;
    // The 1 asks lookup to add a user in the same call that finds the type. Looking up first and
    // counting later would leave a gap in which the type could be unregistered while its functions
    // were about to be used.
    if (!PRESParticipant_lookupContentFilterType(p, filterName, &functions, &typeWR, 1, worker)) {
        PRESParticipant_logError(context, &PRES_LOG_FILTER_TYPE_NOT_REGISTERED_s, filterName);
        taken.undo();
        return nullptr;
    }
    taken.typeWR = typeWR;
    // The allocation is asked for the length without the terminator, while the copy takes the
    // terminator in: for "x > 5" the call gets 5 and memcpy copies 6 bytes.
    const size_t expressionLength = std::strlen(expression);
    if (JIXOsapiHeap_allocateString(&taken.expression, expressionLength) == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copy filter expression");
        taken.undo();
        return nullptr;
    }
    std::memcpy(taken.expression, expression, expressionLength + 1);

    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    // The last argument locks the table. The lock is held from here until the frame is finished,
    // and so covers the insertion, the filling of the record, the compilation and, on failure, the
    // removal.
    REDACursor *cursor = frame.start(p->contentFilteredTopicCursorPerWorker, PRES_CFT_TABLE, true);
    if (cursor == nullptr) {
        taken.undo();
        return nullptr;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_addStringWeakReference(p, failReason, &nameWR, name, worker)) {
        // The frame is finished before undo, so that the table is no longer held while undo works
        // on the string, filter type and topic records. The other failing exits below keep the
        // same order.
        frame.finish();
        const int reason = failReason != nullptr ? *failReason : 0;
        taken.undo();
        setReason(failReason, reason);
        return nullptr;
    }
    taken.nameWR = nameWR;
    // The name call was handed failReason and may have left its own outcome there, so the
    // pessimistic value is put back.
    setReason(failReason, PRES_RETCODE_ERROR);

    PRESContentFilteredTopicRO ro;
    std::memset(&ro, 0, sizeof ro); /* padding compares equal */
    ro._filter_object = functions.filterObject;
    ro.filterTypeWR = typeWR;
    ro._related_topic = relatedTopic;
    int existed = 0;
    int assertReason = 0;
    REDAWeakReference selfWR = REDA_WEAK_REFERENCE_INVALID;
    // Inserts the record or finds the one already under this name, and opens its read-write area
    // in the same step. The read-only area is part of the comparison: a record whose filter
    // object, filter type and related topic are the same comes back with existed set, one that
    // differs in them gives NULL with REDA_FAIL_REASON_RECORD_EXISTS_DIFFERENT.
    PRESContentFilteredTopicRW *rw =
        static_cast<PRESContentFilteredTopicRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, &assertReason, &existed, nullptr, &nameWR, &ro, p->tableEA));
    // Both kinds of duplicate end as ALREADY_EXISTS. Creating "A" twice with the same topic and
    // filter gives an area and existed = 1; creating "A" again with another filter gives NULL and
    // the "different" reason. Only a NULL with some other reason is reported as OUT_OF_RESOURCES.
    // In the first case rw is the living topic's area, so nothing may be written through it.
    if (rw == nullptr || existed) {
        if (rw == nullptr && assertReason != REDA_FAIL_REASON_RECORD_EXISTS_DIFFERENT) {
            setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
            PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, name);
        } else {
            setReason(failReason, PRES_RETCODE_ALREADY_EXISTS);
            if (rw == nullptr) {
                PRESParticipant_logWarning(context, &PRES_LOG_NAME_NOT_UNIQUE_s, name);
            } else {
                PRESParticipant_logWarning(context, &PRES_LOG_ALREADY_EXISTS_ss, ENTITY, name);
            }
        }
        frame.finish(); /* the existing record untouched */
        taken.undo();
        return nullptr;
    }
    if (!REDACursor_getWeakReference(cursor, nullptr, &selfWR)) {
        /* The reference is taken apart from the insertion, so a failure to
         * issue it is not taken for a record not inserted: the new record,
         * keyed by the name and naming the related topic and the filter
         * type, goes again before what was taken is given back. */
        setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, PRES_CFT_TABLE);
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            /* Not expected: the table is locked and the cursor stands on
             * the record it inserted, so the removal finds it; it fails
             * only when a reference was issued after all (the manager's
             * area could not be left) and cannot be released. A failed
             * removal leaves the record in the table, and it keeps the
             * name, the count and the type use. */
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                     PRES_CFT_TABLE);
            taken.nameWR = REDA_WEAK_REFERENCE_INVALID;
            taken.typeWR = REDA_WEAK_REFERENCE_INVALID;
            taken.relatedTopicWR = nullptr;
        }
        frame.finish();
        // The expression copy and the parameters have not moved into the record at this point, so
        // undo frees them whether or not the removal succeeded.
        taken.undo();
        return nullptr;
    }

    /* The record holds the expression copy and the parameters from here. */
    const int32_t offset = PRESParticipant_getUserObjectOffset(
        sizeof(PRESContentFilteredTopicRW), p->property.contentFilteredTopicUserObjectSize,
        p->property.contentFilteredTopicUserObjectAlignment);
    // The object handed to the caller is embedded in the record's read-write area and is not
    // allocated on its own. The pointer is good only as long as the record exists, and it must not
    // be freed by itself.
    PRESContentFilteredTopic *topic = &rw->topicObject;
    // The user object shares the record's area, placed behind the PRESContentFilteredTopicRW at
    // the computed offset. A negative offset means there is none, and the accessor then returns
    // NULL.
    topic->userObject = offset < 0 ? nullptr : reinterpret_cast<char *>(rw) + offset;
    topic->relatedTopic = relatedTopic;
    topic->participant = p;
    topic->selfWR = selfWR;
    rw->_topic = topic;
    rw->_filterExpression = taken.expression;
    // Cleared together with the hand-over, here and for the parameters below: if the compilation
    // fails, undo still runs, and a pointer left in taken would be freed there and once more by
    // the record's finalizer.
    taken.expression = nullptr;
    rw->parameters = taken.parameters;
    taken.parameters = nullptr;
    rw->parameterCount = parameterCount;
    // The property is copied first and the registered type's functions are then laid over it. The
    // order matters: the other way round, the caller's functions would replace those of the type
    // whose use was counted.
    rw->immutable = property->immutable;
    rw->immutable.compile = functions.compile;
    rw->immutable.evaluate = functions.evaluate;
    rw->immutable.evaluateOnSerialized = functions.evaluateOnSerialized;
    rw->immutable.query = functions.query;
    rw->immutable.finalize = functions.finalize;
    rw->immutable.filterObject = functions.filterObject;
    rw->filterPolicy = property->policy;

    // The same owner word goes to compile and into the policy, so finalize later receives the
    // value that compile was given.
    const int32_t owner = PRESContentFilteredTopic_ownerOf(topic);
    // Starts at 0, so a compile function that leaves the error code alone counts as successful.
    // The handle is not used to judge success.
    int32_t error = 0;
    // The filter sees the record's own copies of the expression and the parameters, not the
    // caller's strings, so pointers it keeps stay good while the record holds them. The NULL
    // before the error code says that there is no previously compiled filter to replace.
    void *handle = rw->immutable.compile(
        owner, functions.filterObject, rw->_filterExpression,
        const_cast<const char **>(rw->parameters), parameterCount,
        const_cast<JIXCdrTypeCode *>(plugin->typeCode), plugin->endpointTypeName, nullptr, &error);
    rw->filterPolicy.handle = handle;
    rw->filterPolicy.doFilter = 1;
    rw->filterPolicy.owner = owner;
    // Readers are counted from here on by associateReader and disassociateReader; destroy refuses
    // while the count is not 0.
    rw->_numLocalEndpoint = 0;
    rw->filterPolicy.evaluate = functions.evaluate;
    rw->filterPolicy.evaluateOnSerialized = functions.evaluateOnSerialized;
    rw->filterPolicy.query = functions.query;
    rw->filterPolicy.finalize = functions.finalize;
    rw->filterPolicy.filterObject = functions.filterObject;
    rw->filterPolicy.isBuiltin = functions.isBuiltin;

    if (error != 0) {
        /* The filter's own code, not a PRES one; the finalizer frees what
         * the record holds. */
        PRESContentFilteredTopic_logCompileError(context, error, 1, 1);
        /* Nobody was handed the topic, so nobody built a record in its
         * user object: the finalizer must not pass it on. */
        topic->userObject = nullptr;
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                     PRES_CFT_TABLE);
        }
        frame.finish();
        taken.undo();
        // The caller receives the filter's code unchanged: if compile sets 42, create returns NULL
        // with 42 in failReason. A caller therefore cannot read the value as a PRES_RETCODE
        // without knowing where the failure came from.
        setReason(failReason, error);
        return nullptr;
    }
    setReason(failReason, PRES_RETCODE_OK);
    frame.finish();
    return topic;
}

// The caller has locked the table, placed the cursor on the record and opened its read-write area,
// which is passed in. The work runs in three steps: checks that change nothing, removal of the
// record, then the return of what the topic held. A 0 comes only from the first two steps, so the
// references are then still held.
int PRESParticipant_destroyOneContentFilteredTopicWithCursor(PRESParticipant *p, int *failReason,
                                                             REDACursor *cursor,
                                                             void *readWriteArea,
                                                             REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_destroyOneContentFilteredTopicWithCursor";
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESContentFilteredTopicRW *rw = static_cast<PRESContentFilteredTopicRW *>(readWriteArea);
    // Readers still associated keep the topic alive. With a count of 2 the call ends with
    // PRECONDITION_NOT_MET and the record is as before; both readers have to be disassociated
    // first.
    if (rw->_numLocalEndpoint != 0) {
        PRESParticipant_logWarning(context, &PRES_LOG_CFT_HAS_ENDPOINTS_d,
                                   static_cast<int>(rw->_numLocalEndpoint));
        setReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        return 0;
    }
    const REDAWeakReference *key = static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor));
    if (key == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, PRES_CFT_TABLE);
        return 0;
    }
    const PRESContentFilteredTopicRO *ro =
        static_cast<const PRESContentFilteredTopicRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (ro == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                 PRES_CFT_TABLE);
        return 0;
    }
    {
        /* what the topic holds is given back after the record is gone,
         * through the worker's cursors on "string", "localTopic" and
         * "contentFilterType"; a worker's first start makes its cursor and
         * can fail, so all three are started once here, before anything
         * changes */
        REDACursorFrameOf<3> ready(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
        // The frame ends with this block, so the three cursors are finished again before the
        // removal begins. A failure returns with the topic untouched, and destroy can be called
        // again.
        if (ready.start(p->stringCursorPerWorker, "string") == nullptr ||
            ready.start(p->localTopicCursorPerWorker, "localTopic") == nullptr ||
            ready.start(p->contentFilterTypeCursorPerWorker, "contentFilterType") == nullptr) {
            return 0;
        }
    }
    // These four are copied out because key, ro and rw point into the record, whose memory may be
    // reclaimed once it is removed. Reading them after the removal would be a use of freed memory.
    const REDAWeakReference nameWR = *key;
    const REDAWeakReference typeWR = ro->filterTypeWR;
    PRESTopic *const relatedTopic = ro->_related_topic;
    PRESContentFilterPolicy compiled = rw->filterPolicy;
    // Access to the area ends before the removal; from here on rw must not be used.
    REDACursor_finishReadWriteArea(cursor);
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, PRES_CFT_TABLE);
        return 0;
    }
    setReason(failReason, PRES_RETCODE_OK);
    // The removal also succeeds when the record had already been removed, and then whoever removed
    // it gives the references back. Without this test the name reference and both counts would be
    // lowered twice for a single topic.
    if (!alreadyRemoved) {
        PRESParticipant_removeStringWeakReference(p, &nameWR, worker);
        PRESParticipant_changeLocalEndpointCountInLocalTopic(p, PRESTopic_getSelfWR(relatedTopic),
                                                             -1, worker);
        PRESParticipant_updateReferenceCountContentFilterType(p, &typeWR, -1, worker);
        // Works on the copy made before the removal. The record's finalizer does not touch the
        // compiled filter, so leaving this call out would leak whatever compile made.
        PRESParticipant_finalizeContentFilteredTopicPolicy(&compiled);
    }
    return 1;
}

int PRESParticipant_destroyContentFilteredTopic(PRESParticipant *p, int *failReason,
                                                PRESContentFilteredTopic *topic,
                                                REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_destroyContentFilteredTopic";
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->contentFilteredTopicCursorPerWorker, PRES_CFT_TABLE, true);
    if (cursor == nullptr) return 0;
    int ok = 0;
    void *rw = nullptr;
    // A NULL topic and a reference that no longer leads to a record get the same answer, and
    // failReason stays ERROR. Only the last branch reaches the shared destroy function, which then
    // sets the reason itself.
    if (topic == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, &topic->selfWR)) {
        PRESParticipant_logError(context, &PRES_LOG_CFT_INVALID);
    } else if ((rw = REDACursor_modifyReadWriteArea(cursor, nullptr)) == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_CFT_TABLE);
    } else {
        ok = PRESParticipant_destroyOneContentFilteredTopicWithCursor(p, failReason, cursor, rw,
                                                                      worker);
    }
    return ok;
}

/* ========================================================================
 * Readers */

int PRESContentFilteredTopic_associateReader(PRESContentFilteredTopic *topic,
                                             PRESPsReader *reader, int *failReason,
                                             REDAWorker *worker)
{
    static const char *const context = "PRESContentFilteredTopic_associateReader";
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipant *p = topic->participant;
    REDACursor *cursor = nullptr;
    REDACursor *groupCursor = nullptr;
    REDACursorFrameOf<2> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    // The 1 is passed where the tables are changed, here and in disassociateReader;
    // lookupDataReader, which only reads, passes 0.
    if (!PRESContentFilteredTopic_startCursors(frame, p, 1, &cursor, &groupCursor)) {
        return 0;
    }
    int ok = 0;
    PRESContentFilteredTopicRW *rw = nullptr;
    // Zeroed because the clean-up at the end runs on the failing branches too, including those
    // where the property was never filled.
    PRESContentFilterProperty property = {};
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &topic->selfWR)) {
        PRESParticipant_logError(context, &PRES_LOG_CFT_INVALID);
    } else if ((rw = static_cast<PRESContentFilteredTopicRW *>(
                    REDACursor_modifyReadWriteArea(cursor, nullptr))) == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_CFT_TABLE);
    } else {
        const REDAWeakReference nameWR =
            *static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor));
        const void *ro = REDACursor_getReadOnlyAreaFnc(cursor);
        if (!PRESContentFilteredTopic_createFilterProperty(p, &property, &nameWR, ro, rw, worker)) {
            PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, PROPERTY_DATA);
        } else {
            PRESService *service = PRESPsReader_getService(reader);
            // The key starts with the name and the topic's record so that the topic's readers lie
            // together for firstReaderOf. The service goes into the read-only area, where
            // disassociateReader compares it along with the reader.
            const PRESContentFilteredGroupKey key = {nameWR, topic->selfWR, reader};
            const PRESContentFilteredGroupRO groupRO = {service};
            int existed = 0;
            // existed tells whether this call added the record. It is needed further down, where a
            // failed notification may take back only what this call put in.
            if (!REDACursor_assertRecord(groupCursor, nullptr, &existed, nullptr, &key, &groupRO)) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_CFT_TABLE);
            } else {
                ++rw->_numLocalEndpoint;
                // The signature is computed from the property just built and stored in the topic's
                // policy before the service is told, so the reader receives a policy and a
                // property that match.
                PRESContentFilteredTopic_createFilterSignature(&property, &rw->filterPolicy);
                ok = PRESContentFilteredTopic_notifyReader(service, reader, &rw->filterPolicy,
                                                           &property, worker);
                if (ok) {
                    setReason(failReason, PRES_RETCODE_OK);
                } else {
                    /* a reader that did not get the filter is not counted:
                     * its deletion or another association finds nothing
                     * of this one */
                    --rw->_numLocalEndpoint;
                    // A record that was already there stems from an earlier association of the
                    // same reader and stays. Only one added by this call is removed.
                    if (!existed && !REDACursor_removeRecord(groupCursor, nullptr, nullptr)) {
                        PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                                 PRES_CFG_TABLE);
                    }
                }
            }
        }
    }
    // Reached on success as well: the property is built for this one notification and is not kept
    // in the record.
    PRESContentFilteredTopic_destroyFilterProperty(p, &property);
    frame.finish();
    return ok;
}

// The caller names only the reader. Its topic is found through the group table, which is why the
// participant is passed in place of a topic.
int PRESContentFilteredTopic_disassociateReader(PRESParticipant *p, PRESPsReader *reader,
                                                int *failReason, REDAWorker *worker)
{
    static const char *const context = "PRESContentFilteredTopic_disassociateReader";
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursor *cursor = nullptr;
    REDACursor *groupCursor = nullptr;
    REDACursorFrameOf<2> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    if (!PRESContentFilteredTopic_startCursors(frame, p, 1, &cursor, &groupCursor)) {
        return 0;
    }
    PRESService *service = PRESPsReader_getService(reader);
    int found = 0;
    // A walk over the whole table is needed because the key begins with the topic's name and
    // record, which are not known here; a reader alone gives nothing to search by. The cost grows
    // with the number of associations in the participant.
    REDACursor_gotoTopFnc(groupCursor);
    while (!found && REDACursor_gotoNextFnc(groupCursor)) {
        const PRESContentFilteredGroupKey *key =
            static_cast<const PRESContentFilteredGroupKey *>(REDACursor_getKeyFnc(groupCursor));
        const PRESContentFilteredGroupRO *ro =
            static_cast<const PRESContentFilteredGroupRO *>(REDACursor_getReadOnlyAreaFnc(groupCursor));
        found = ro->service == service && key->reader == reader;
    }
    // A reader that was never associated with a filtered topic is a success, so this can be called
    // for a reader without asking first.
    int ok = 1; /* not associated: nothing to change */
    if (found) {
        ok = 0;
        const REDAWeakReference topicWR =
            static_cast<const PRESContentFilteredGroupKey *>(REDACursor_getKeyFnc(groupCursor))->topicWR;
        // The topic's area is opened before the association is removed, and the count is lowered
        // last. If any step fails, neither the association nor the count has changed and the two
        // still agree.
        PRESContentFilteredTopicRW *rw = nullptr;
        if (!REDACursor_gotoWeakReference(cursor, nullptr, &topicWR)) {
            PRESParticipant_logError(context, &PRES_LOG_CFT_INVALID);
        } else if ((rw = static_cast<PRESContentFilteredTopicRW *>(
                        REDACursor_modifyReadWriteArea(cursor, nullptr))) == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_CFT_TABLE);
        } else if (!REDACursor_removeRecord(groupCursor, nullptr, nullptr)) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                     PRES_CFG_TABLE);
        } else {
            --rw->_numLocalEndpoint;
            ok = 1;
        }
    }
    frame.finish();
    return ok;
}

// Searches twice: first for a filtered topic with this name, then for filtered topics whose
// related topic has it. With "BigSquares" filtering the topic "Square", asking for "BigSquares"
// finds its reader directly and leaves the flag 0; asking for "Square" finds the same reader in
// the second search and sets the flag to 1.
PRESPsReader *PRESContentFilteredTopic_lookupDataReader(PRESParticipant *p, const char *name,
                                                        int *foundThroughRelatedTopic,
                                                        REDAWorker *worker)
{
    static const char *const context = "PRESContentFilteredTopic_lookupDataReader";
    if (foundThroughRelatedTopic != nullptr) *foundThroughRelatedTopic = 0;
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    if (name == nullptr || !PRESParticipant_lookupStringWeakReference(p, &nameWR, name, worker)) {
        return nullptr;
    }
    REDACursor *cursor = nullptr;
    REDACursor *groupCursor = nullptr;
    REDACursorFrameOf<2> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    if (!PRESContentFilteredTopic_startCursors(frame, p, 0, &cursor, &groupCursor)) {
        return nullptr;
    }
    PRESPsReader *reader = nullptr;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &nameWR)) {
        reader = firstReaderOf(groupCursor, &nameWR);
    }
    // This is also entered when a filtered topic of that name exists but has no reader, not only
    // when there is none.
    if (reader == nullptr) {
        /* The topics over a related topic of that name. */
        REDACursor_gotoTopFnc(cursor);
        while (reader == nullptr && REDACursor_gotoNextFnc(cursor)) {
            const PRESContentFilteredTopicRO *ro =
                static_cast<const PRESContentFilteredTopicRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
            const char *related = PRESTopic_getTopicName(ro->_related_topic, worker);
            if (related == nullptr) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "localTopic");
                // Ends the search with reader still NULL, so the caller cannot tell this failure
                // from a plain miss except by the log.
                break;
            }
            if (std::strcmp(related, name) != 0) continue;
            // A matching topic without readers does not end the walk: several filtered topics may
            // share one related topic, and the next one may have a reader.
            reader = firstReaderOf(groupCursor,
                                   static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor)));
            if (reader != nullptr && foundThroughRelatedTopic != nullptr) {
                *foundThroughRelatedTopic = 1;
            }
        }
    }
    frame.finish();
    return reader;
}

/* ========================================================================
 * Accessors */

void *PRESContentFilteredTopic_getUserObject(const PRESContentFilteredTopic *topic)
{
    // Read straight from the object without a cursor, as is the related topic below: create fills
    // both before it hands the topic out. NULL when the participant has no user object configured
    // for filtered topics.
    return topic->userObject;
}

PRESTopic *PRESContentFilteredTopic_getRelatedTopic(const PRESContentFilteredTopic *topic)
{
    return topic->relatedTopic;
}

const char *PRESContentFilteredTopic_getTopicName(PRESContentFilteredTopic *topic,
                                                  REDAWorker *worker)
{
    PRESContentFilteredTopicRO ro;
    REDAWeakReference nameWR;
    if (!copyReadOnly(topic, &ro, &nameWR, "PRESContentFilteredTopic_getTopicName", worker)) {
        return nullptr;
    }
    // The string is looked up only after copyReadOnly has finished its cursor, which is why the
    // name reference was copied out.
    return PRESParticipant_getStringFromStringWeakReference(topic->participant, &nameWR, worker);
}

const char *PRESContentFilteredTopic_getTypeName(PRESContentFilteredTopic *topic,
                                                 REDAWorker *worker)
{
    PRESContentFilteredTopicRO ro;
    if (!copyReadOnly(topic, &ro, nullptr, "PRESContentFilteredTopic_getTypeName", worker)) {
        return nullptr;
    }
    // A filtered topic has no type of its own; the name is that of the related topic.
    return PRESTopic_getTypeName(ro._related_topic, worker);
}

const char *PRESContentFilteredTopic_getFilterName(PRESContentFilteredTopic *topic,
                                                   REDAWorker *worker)
{
    PRESContentFilteredTopicRO ro;
    if (!copyReadOnly(topic, &ro, nullptr, "PRESContentFilteredTopic_getFilterName", worker)) {
        return nullptr;
    }
    // This is the registered name of the filter type, so a topic created without a filter name
    // reports the placeholder's name.
    return PRESParticipant_getContentFilterTypeName(topic->participant, &ro.filterTypeWR, worker);
}

const char *PRESContentFilteredTopic_getFilterExpression(PRESContentFilteredTopic *topic,
                                                         REDAWorker *worker)
{
    char *expression = nullptr;
    if (!copyField(topic, &expression, sizeof expression,
                   offsetof(PRESContentFilteredTopicRW, _filterExpression),
                   "PRESContentFilteredTopic_getFilterExpression", worker)) {
        return nullptr;
    }
    // The text is the record's own copy, freed by the finalizer. The caller must not free it or
    // keep it beyond the life of the topic.
    return expression;
}

char **PRESContentFilteredTopic_getFilterParameters(PRESContentFilteredTopic *topic,
                                                    int32_t *count, int *failReason,
                                                    REDAWorker *worker)
{
    static const char *const context = "PRESContentFilteredTopic_getFilterParameters";
    setReason(failReason, PRES_RETCODE_ERROR);
    char **parameters = nullptr;
    // count must point to storage: it is written without a test. The reason becomes OK only when
    // both fields were copied. A NULL result with reason OK is therefore not an error but a topic
    // created with a NULL parameter buffer, so callers have to look at failReason.
    if (!copyField(topic, &parameters, sizeof parameters,
                   offsetof(PRESContentFilteredTopicRW, parameters), context, worker) ||
        !copyField(topic, count, sizeof *count,
                   offsetof(PRESContentFilteredTopicRW, parameterCount), context, worker)) {
        return nullptr;
    }
    setReason(failReason, PRES_RETCODE_OK);
    return parameters;
}

int PRESContentFilteredTopic_getContentFilterPolicy(PRESParticipant *,
                                                    PRESContentFilteredTopic *topic,
                                                    PRESContentFilterPolicy *policy,
                                                    REDAWorker *worker)
{
    // The copy shares the compiled handle with the record, and destroy finalizes it. A caller must
    // not finalize it, nor use it after the topic is gone.
    return copyField(topic, policy, sizeof *policy,
                     offsetof(PRESContentFilteredTopicRW, filterPolicy),
                     "PRESContentFilteredTopic_getContentFilterPolicy", worker);
}

int PRESContentFilteredTopic_resetWRIndex() { return 1; }

PRESContentFilteredTopic *PRESParticipant_lookupContentFilteredTopic(PRESParticipant *p,
                                                                     const char *name,
                                                                     REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_lookupContentFilteredTopic";
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    // Topics are keyed by the reference to their name, so a name that has no reference in the
    // string table cannot belong to any topic and the search ends here.
    if (name == nullptr || !PRESParticipant_lookupStringWeakReference(p, &nameWR, name, worker)) {
        return nullptr;
    }
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->contentFilteredTopicCursorPerWorker, PRES_CFT_TABLE);
    if (cursor == nullptr) return nullptr;
    PRESContentFilteredTopic *topic = nullptr;
    // A missing record is a silent NULL; only a failed copy is logged. No use is counted for the
    // caller, so the pointer found does not keep the topic from being destroyed.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &nameWR) &&
        !REDACursor_copyReadWriteArea(cursor, nullptr, &topic, sizeof topic,
                                      offsetof(PRESContentFilteredTopicRW, _topic), 0)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, PRES_CFT_TABLE);
        topic = nullptr;
    }
    return topic;
}

/* ========================================================================
 * Iteration and counts */

REDACursor *PRESParticipant_getCFTIterator(PRESParticipant *p, int *failReason,
                                           REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESParticipant_getCFTIterator",
                               worker);
    REDACursor *cursor = frame.start(p->contentFilteredTopicCursorPerWorker, PRES_CFT_TABLE);
    if (cursor == nullptr) return nullptr;
    // The cursor is put before the first record, so the first getNextCFT moves onto it and no
    // topic is skipped.
    REDACursor_gotoTopFnc(cursor);
    setReason(failReason, PRES_RETCODE_OK);
    // release takes the cursor out of the frame, which would otherwise finish it on return. From
    // here the caller owns it and has to hand it to returnCFTIterator, also when the iteration is
    // broken off early.
    return frame.release();
}

PRESContentFilteredTopic *PRESParticipant_getNextCFT(PRESParticipant *, int *failReason,
                                                     REDACursor *cursor, REDAWorker *)
{
    // NULL has two meanings, told apart by the reason: OK marks the end of the table, ERROR a
    // record whose topic could not be copied. A loop that tests only the pointer would take an
    // error for the end.
    setReason(failReason, PRES_RETCODE_OK);
    if (!REDACursor_gotoNextFnc(cursor)) return nullptr;
    PRESContentFilteredTopic *topic = nullptr;
    if (!REDACursor_copyReadWriteArea(cursor, nullptr, &topic, sizeof topic,
                                      offsetof(PRESContentFilteredTopicRW, _topic), 0)) {
        PRESParticipant_logError("PRESParticipant_getNextCFT", &JIX_LOG_GET_FAILURE_s,
                                 PRES_CFT_TABLE);
        setReason(failReason, PRES_RETCODE_ERROR);
        return nullptr;
    }
    return topic;
}

void PRESParticipant_returnCFTIterator(PRESParticipant *, REDACursor *cursor)
{
    REDACursor_finish(cursor);
}

int PRESParticipant_getCFTCount(PRESParticipant *p, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESParticipant_getCFTCount",
                               worker);
    REDACursor *cursor = frame.start(p->contentFilteredTopicCursorPerWorker, PRES_CFT_TABLE);
    // 0 stands both for an empty table and for a cursor that could not be started.
    if (cursor == nullptr) return 0;
    const int count = REDACursor_getTableRecordCountFnc(cursor);
    return count;
}

/* ========================================================================
 * The default filter */

const char *PRESParticipant_getDefaultContentFilterName() { return PRES_CONTENT_FILTER_DEFAULT_NAME; }

// Fills the caller's structure with a copy that can be changed freely. Passing it to create
// unchanged has the same effect as passing no property.
void PRESParticipant_getDefaultContentFilteredTopicProperty(
    PRESContentFilteredTopicProperty *property)
{
    *property = DEFAULT_PROPERTY;
}
