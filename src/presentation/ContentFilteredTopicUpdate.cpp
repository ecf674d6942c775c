/* ContentFilteredTopicUpdate: changing a content-filtered topic's
 * expression or parameters while readers use it.
 *
 * Design notes
 * 1. Two compile modes, chosen by the filter type's name. Afresh
 *    ("DDSSQL", "DDSSTRINGMATCH"): the new filter is compiled without the
 *    old one, which stays valid until the readers were told and is
 *    finalized then. Handover (every other filter, the placeholder
 *    included): the old compiled filter is given to compile as the previous
 *    one and belongs to the filter from then on.
 * 2. The readers are told only once the property is built, and a property
 *    that cannot be built is the only way telling fails, so on a rollback
 *    no reader holds the new compiled filter. A reader that refuses the
 *    new filter is a warning, not a failure.
 * 3. Rollback: afresh, the new filter (if any) is finalized and the old
 *    one kept. Handover, the old filter is kept when it existed and the
 *    compile failed (the filter did not take it); otherwise the old
 *    expression and parameters are compiled again with the new filter as
 *    the previous one, and the readers are told the restored filter. The
 *    new expression and parameters are freed either way. */
#include "presentation/ContentFilteredTopicImpl.h"

#include "presentation/ParticipantEndpoint.h"

#include "platform/Heap.h"

namespace {

const char *const PROPERTY_DATA = "content filtered property data";

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

/* The inputs of one compile. */
struct Compile {
    const PRESTypePlugin *plugin;
    void *filterObject;
    int32_t owner;
};

void *compile(const PRESContentFilteredTopicRW *rw, const Compile &c, const char *expression,
              char **parameters, int32_t count, void *previous, int32_t *error)
{
    *error = 0;
    return rw->immutable.compile(c.owner, c.filterObject, expression,
                                 const_cast<const char **>(parameters), count,
                                 const_cast<JIXCdrTypeCode *>(c.plugin->typeCode),
                                 c.plugin->endpointTypeName, previous, error);
}

void finalizeHandle(const PRESContentFilteredTopicRW *rw, const Compile &c, void *handle)
{
    if (handle != nullptr && rw->filterPolicy.finalize != nullptr) {
        rw->filterPolicy.finalize(c.owner, c.filterObject, handle);
    }
}

}  // namespace

int PRESContentFilteredTopic_updateContentFilteredGroup(PRESContentFilteredTopic *topic,
                                                        REDACursor *groupCursor, void *firstKey,
                                                        const REDAWeakReference *nameWR,
                                                        const void *readOnlyArea,
                                                        void *readWriteArea, REDAWorker *worker)
{
    static const char *const context = "PRESContentFilteredTopic_updateContentFilteredGroup";
    PRESParticipant *p = topic->participant;
    PRESContentFilteredTopicRW *rw = static_cast<PRESContentFilteredTopicRW *>(readWriteArea);
    PRESContentFilteredGroupKey *probe = static_cast<PRESContentFilteredGroupKey *>(firstKey);
    probe->nameWR = *nameWR;
    probe->topicWR = topic->selfWR;
    probe->reader = nullptr;
    if (!REDACursor_gotoKeyLargerOrEqual(groupCursor, nullptr, probe)) return 1;
    const PRESContentFilteredGroupKey *key =
        static_cast<const PRESContentFilteredGroupKey *>(REDACursor_getKeyFnc(groupCursor));
    if (REDAWeakReference_compare(&key->topicWR, &topic->selfWR) != 0) return 1; /* no reader */
    PRESContentFilterProperty property;
    if (!PRESContentFilteredTopic_createFilterProperty(p, &property, nameWR, readOnlyArea, rw,
                                                       worker)) {
        PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, PROPERTY_DATA);
        return 0;
    }
    PRESContentFilteredTopic_createFilterSignature(&property, &rw->filterPolicy);
    do {
        key = static_cast<const PRESContentFilteredGroupKey *>(REDACursor_getKeyFnc(groupCursor));
        if (REDAWeakReference_compare(&key->topicWR, &topic->selfWR) != 0) break;
        const PRESContentFilteredGroupRO *ro =
            static_cast<const PRESContentFilteredGroupRO *>(REDACursor_getReadOnlyAreaFnc(groupCursor));
        if (!PRESContentFilteredTopic_notifyReader(ro->service, key->reader, &rw->filterPolicy,
                                                   &property, worker)) {
            PRESParticipant_logWarning(context, &JIX_LOG_ANY_FAILURE_s,
                                       "failed to update reader's filter parameters");
        }
    } while (REDACursor_gotoNextFnc(groupCursor));
    PRESContentFilteredTopic_destroyFilterProperty(p, &property);
    return 1;
}

int PRESContentFilteredTopic_updateFilterExpression(PRESContentFilteredTopic *topic,
                                                    int *failReason, char *expression,
                                                    char **parameters, int32_t parameterCount,
                                                    REDAWorker *worker)
{
    static const char *const context = "PRESContentFilteredTopic_updateFilterExpression";
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipant *p = topic->participant;
    const PRESTypePlugin *plugin =
        PRESParticipant_getTypePluginFromTopic(p, topic->relatedTopic, worker);
    if (plugin == nullptr || parameterCount < 0 || (parameterCount > 0 && parameters == nullptr)) {
        JIXOsapiHeap_freeString(expression);
        JIXOsapiHeap_freeBufferAligned(parameters);
        return 0;
    }
    if (!PRESContentFilteredTopic_parametersGiven(parameters, parameterCount)) {
        /* the filter and every reader's packed property read them all */
        PRESParticipant_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        setReason(failReason, PRES_RETCODE_BAD_PARAMETER);
        JIXOsapiHeap_freeString(expression);
        JIXOsapiHeap_freeBufferAligned(parameters);
        return 0;
    }
    REDACursor *cursor = nullptr;
    REDACursor *groupCursor = nullptr;
    PRESContentFilteredTopicRW *rw = nullptr;
    REDACursorFrameOf<2> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    if (PRESContentFilteredTopic_startCursors(frame, p, 1, &cursor, &groupCursor)) {
        if (!REDACursor_gotoWeakReference(cursor, nullptr, &topic->selfWR)) {
            PRESParticipant_logError(context, &PRES_LOG_CFT_INVALID);
        } else if ((rw = static_cast<PRESContentFilteredTopicRW *>(
                        REDACursor_modifyReadWriteArea(cursor, nullptr))) == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "localTopic");
        }
    }
    if (rw == nullptr) {
        frame.finish();
        JIXOsapiHeap_freeString(expression);
        JIXOsapiHeap_freeBufferAligned(parameters);
        return 0;
    }
    const REDAWeakReference nameWR = *static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor));
    const PRESContentFilteredTopicRO *ro =
        static_cast<const PRESContentFilteredTopicRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    const Compile c = {plugin, ro->_filter_object, rw->filterPolicy.owner};

    char *const oldExpression = rw->_filterExpression;
    char **const oldParameters = rw->parameters;
    const int32_t oldCount = rw->parameterCount;
    void *const oldHandle = rw->filterPolicy.handle;
    const int afresh = PRESContentFilteredTopic_compilesAfresh(
        PRESParticipant_getContentFilterTypeName(p, &ro->filterTypeWR, worker));

    int32_t error = 0;
    void *handle = compile(rw, c, expression != nullptr ? expression : oldExpression, parameters,
                           parameterCount, afresh ? nullptr : oldHandle, &error);
    int ok = 0;
    if (error == 0) {
        if (expression != nullptr) rw->_filterExpression = expression;
        rw->parameters = parameters;
        rw->parameterCount = parameterCount;
        rw->filterPolicy.handle = handle;
        PRESContentFilteredGroupKey probe;
        if (PRESContentFilteredTopic_updateContentFilteredGroup(topic, groupCursor, &probe, &nameWR,
                                                                ro, rw, worker)) {
            if (afresh) finalizeHandle(rw, c, oldHandle);
            /* what was handed back is the topic's again, not freed */
            if (expression != nullptr && expression != oldExpression) {
                JIXOsapiHeap_freeString(oldExpression);
            }
            if (parameters != oldParameters) JIXOsapiHeap_freeBufferAligned(oldParameters);
            setReason(failReason, PRES_RETCODE_OK);
            ok = 1;
        } else {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "update content filtered group");
        }
    } else {
        PRESContentFilteredTopic_logCompileError(context, error, 1, 0);
        setReason(failReason, error);
    }

    if (!ok) {
        /* Note 3. */
        void *kept = oldHandle;
        if (afresh) {
            finalizeHandle(rw, c, handle);
        } else if (oldHandle == nullptr || error == 0) {
            int32_t again = 0;
            kept = compile(rw, c, oldExpression, oldParameters, oldCount, handle, &again);
            if (again != 0) {
                PRESParticipant_logError(context, &PRES_LOG_CFT_COMPILE_ERROR_d, static_cast<int>(again));
                /* a failed compile does not take the filter it was handed */
                finalizeHandle(rw, c, handle);
                if (kept != handle) finalizeHandle(rw, c, kept);
                kept = nullptr;
            }
        }
        if (expression != nullptr && expression != oldExpression) JIXOsapiHeap_freeString(expression);
        if (parameters != oldParameters) JIXOsapiHeap_freeBufferAligned(parameters);
        rw->_filterExpression = oldExpression;
        rw->parameters = oldParameters;
        rw->parameterCount = oldCount;
        rw->filterPolicy.handle = kept;
        if (!afresh) {
            PRESContentFilteredGroupKey probe;
            if (!PRESContentFilteredTopic_updateContentFilteredGroup(topic, groupCursor, &probe,
                                                                     &nameWR, ro, rw, worker)) {
                PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                         "update content filtered group (old data))");
            }
        }
    }
    frame.finish();
    return ok;
}

int PRESContentFilteredTopic_updateFilterParameters(PRESContentFilteredTopic *topic,
                                                    int *failReason, char **parameters,
                                                    int32_t parameterCount, REDAWorker *worker)
{
    return PRESContentFilteredTopic_updateFilterExpression(topic, failReason, nullptr, parameters,
                                                           parameterCount, worker);
}
