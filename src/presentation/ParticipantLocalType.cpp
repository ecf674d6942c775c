/* ParticipantLocalType: the "localType" table, one record per type name
 * registered with the participant.
 *
 * Design notes
 * 1. A registration holds, until its record goes: one count of its name in
 *    "string", one local use of its TypeObject record (when it has one) and
 *    the participant data its plug-in's onParticipantAttached returned.
 * 2. Registration takes them in that order and, on any failure after the
 *    name, gives them back in reverse (TypeObject use, detach, name); the
 *    record of a name registered already is left untouched.
 * 3. Two registrations are the same when their plug-in records are equal
 *    but for typeCode, userData and typePluginContext and their type codes
 *    are the same or structurally equal (the table's read-only compare):
 *    the same again is ALREADY_EXISTS, anything else INCONSISTENT_STATE.
 * 4. topicCount counts the local topics of the type; unregistering refuses
 *    while it is not 0, and then keeps every use the record holds. */
#include "presentation/ParticipantType.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/TypePluginDefault.h"

#include <cstddef>
#include <cstring>

namespace {

const char *const TABLE = "localType";

/* Slot of the forwarder that gives the transformed size of a sample. */
constexpr int FORWARD_TRANSFORMED_SAMPLE_SIZE = 36;

#define logLocal(CONTEXT, ...) \
    PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_PARTICIPANT_SUBMODULE, (CONTEXT), __VA_ARGS__)

int isAuthenticationEnabled(const PRESParticipant *p)
{
    return p->property.securityEnabled && p->security.forwarder != nullptr;
}

/* The participant's properties are handed to the plug-ins as they are. */
static_assert(sizeof(PRESProperty) == sizeof(PRESTypePluginAttribute) &&
                  offsetof(PRESProperty, value) == offsetof(PRESTypePluginAttribute, value) &&
                  offsetof(PRESProperty, propagate) == offsetof(PRESTypePluginAttribute, propagate),
              "a property entry is a plug-in attribute");

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

/* Goes to the record of typeName on cursor without adding a count to the
 * name. Returns: 1 (nameWR filled), or 0 (*stage 1: no such name, 2: no
 * such record). */
int gotoTypeName(PRESParticipant *p, REDACursor *cursor, REDAWeakReference *nameWR,
                 const char *typeName, int *stage, REDAWorker *worker)
{
    *stage = 1;
    if (!PRESParticipant_lookupStringWeakReference(p, nameWR, typeName, worker)) return 0;
    *stage = 2;
    return REDACursor_gotoKeyEqual(cursor, nullptr, nameWR);
}

/* Ends the current record's registration: the plug-in detached, the
 * record removed, the name's count given back, the TypeObject use given
 * back. Requires: the area rw open on the positioned cursor, topicCount 0.
 * Returns: 1, or 0 (logged; the record may stay). */
int endRegistration(PRESParticipant *p, REDACursor *cursor, PRESLocalTypeRW *rw,
                    const char *context, REDAWorker *worker)
{
    {
        /* the name and the TypeObject use are given back after the record
         * is gone, through the worker's cursors on "string" and
         * "typeObject"; a worker's first start makes its cursor and can
         * fail, so both are started once here, before anything changes */
        REDACursorFrameOf<2> ready(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
        if (ready.start(p->stringCursorPerWorker, "string") == nullptr ||
            ready.start(p->typeObjectCursorPerWorker, "typeObject") == nullptr) {
            return 0;
        }
    }
    const PRESLocalTypeRO *ro =
        static_cast<const PRESLocalTypeRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    const REDAWeakReference nameWR = *static_cast<const REDAWeakReference *>(
        REDACursor_getKeyFnc(cursor));
    const REDAWeakReference typeObjectWR = ro->typeObjectWR;
    if (ro->typePlugin.onParticipantDetached != nullptr) {
        ro->typePlugin.onParticipantDetached(rw->participantData);
    }
    rw->participantData = nullptr;
    REDACursor_finishReadWriteArea(cursor);
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "remove record from table");
        return 0;
    }
    if (alreadyRemoved) return 1;
    PRESParticipant_removeStringWeakReference(p, &nameWR, worker);
    if (!PRESParticipant_isTypeObjectReferenceUnset(&typeObjectWR) &&
        !PRESParticipant_removeTypeObject(p, &typeObjectWR, 1, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_REMOVE_FAILURE_s, "TypeObject from table");
    }
    return 1;
}

/* Adds delta to topicCount of the current record. Returns: 1, or 0 (logged). */
int addToTopicCount(REDACursor *cursor, int32_t delta, const char *context)
{
    PRESLocalTypeRW *rw =
        static_cast<PRESLocalTypeRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        return 0;
    }
    rw->topicCount += delta;
    REDACursor_finishReadWriteArea(cursor);
    return 1;
}

/* Starts the worker's cursor (no table lock) on frame, on the record of
 * localTypeWR. Returns: the positioned cursor, or NULL (logged under the
 * frame's context; what was started is finished with the frame). */
REDACursor *startAt(REDACursorFrame &frame, PRESParticipant *p,
                    const REDAWeakReference *localTypeWR)
{
    REDACursor *cursor = frame.start(p->localTypeCursorPerWorker, TABLE);
    if (cursor == nullptr || !frame.gotoReference(cursor, localTypeWR, TABLE)) return nullptr;
    return cursor;
}

}  // namespace

/* ========================================================================
 * Registration */

int PRESParticipant_registerType(PRESParticipant *p, int *failReason, const PRESTypePlugin *plugin,
                                 const char *typeName, void *registrationData, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_registerType";
    setReason(failReason, PRES_RETCODE_ERROR);
    /* zero-filled first: the padding of the area takes part in no compare,
     * but stays defined */
    PRESLocalTypeRO ro;
    std::memset(&ro, 0, sizeof ro);
    PRESTypePlugin_copy(&ro.typePlugin, plugin);
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    ro.typeObjectWR = none;

    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTypeCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    REDAWeakReference nameWR = none;
    if (!PRESParticipant_addStringWeakReference(p, nullptr, &nameWR, typeName, worker)) {
        return 0;
    }

    int ok = 0;
    int attached = 0;
    PRESTypePluginParticipantData participantData = nullptr;
    do {
        ro.registrationData = registrationData;
        PRESTypePluginParticipantInfo info;
        std::memset(&info, 0, sizeof info);
        info.properties.properties =
            reinterpret_cast<const PRESTypePluginAttribute *>(p->property.propertyList.entries);
        info.properties.length = p->property.propertyList.length;
        info.participant = nullptr; /* opaque: no plug-in reads it */
        info.userObject = p->userObject;
        participantData = plugin->onParticipantAttached(registrationData, &info, 1, nullptr,
                                                        plugin->typeCode);
        attached = 1;
        /* no participant data is a failed attachment (the plug-ins give
         * none only when they cannot make it): the type is refused for
         * every plug-in rather than registered without its data */
        if (participantData == nullptr) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_s,
                                     "failed to attach participant to typePlugin");
            break;
        }
        if (plugin->typeCode != nullptr && PRESTypePlugin_isBuiltinTypeTypePlugin(plugin)) {
            const PRESTypePluginDefaultParticipantData *data =
                static_cast<const PRESTypePluginDefaultParticipantData *>(participantData);
            const PRESTypePluginDefaultParticipantBuiltinTypeConfigData *config =
                static_cast<const PRESTypePluginDefaultParticipantBuiltinTypeConfigData *>(
                    data->userData);
            if (config != nullptr) ro.typePlugin.typeCode = config->typeCode;
        }
        if (isAuthenticationEnabled(p)) {
            PRESTypePluginDefaultParticipantData *data =
                static_cast<PRESTypePluginDefaultParticipantData *>(participantData);
            data->participant = p;
            data->getEncodedSerializedSampleSizeFnc = PRESParticipant_getEncodedSerializedSampleSize;
        }
        if (ro.typePlugin.typeCode != nullptr) {
            if (!PRESParticipant_assertTypeObjectFromTypeCode(p, &ro.typeObjectWR,
                                                              ro.typePlugin.typeCode, worker)) {
                PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_ss,
                                         "Assert TypeObject from typeCode: ", typeName);
                break;
            }
            if (PRESParticipant_isTypeObjectReferenceUnset(&ro.typeObjectWR)) {
                if (p->property.typeObjectMaxSerializedLength != 0) {
                    PRESParticipant_logWarning(context, &JIX_LOG_ANY_ss,
                                               "TypeObject could not be registered with type ",
                                               typeName);
                } else {
                    logLocal(context, &JIX_LOG_ANY_ss,
                             "TypeObject could not be registered with type ", typeName);
                }
            }
            if (ro.typePlugin.kindAndVersion.kind == PRES_TYPEPLUGIN_KIND_CPP) {
                int uses = 0;
                if (JIXCdrTypeCodeUtils_type_uses_inheritance(ro.typePlugin.typeCode, &uses) &&
                    uses) {
                    ro.requiresFilterOnSerialized = 1;
                    logLocal(context, &JIX_LOG_ANY_ss,
                             "Type requires content-filtering on serialized format: ", typeName);
                }
            }
        }
        int reason = 0;
        int existed = 0;
        PRESLocalTypeRW *rw = static_cast<PRESLocalTypeRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, &reason, &existed, nullptr, &nameWR, &ro, p->topicSemaphoreEA));
        if (rw != nullptr && !existed) {
            rw->topicCount = 0;
            rw->participantData = participantData;
            REDACursor_finishReadWriteArea(cursor);
            setReason(failReason, PRES_RETCODE_OK);
            ok = 1;
        } else if (rw != nullptr || reason == REDA_FAIL_REASON_RECORD_EXISTS_DIFFERENT) {
            if (rw != nullptr) REDACursor_finishReadWriteArea(cursor);
            PRESParticipant_logWarning(context, &PRES_LOG_NAME_NOT_UNIQUE_s, typeName);
            setReason(failReason, rw != nullptr ? PRES_RETCODE_ALREADY_EXISTS
                                                : PRES_RETCODE_INCONSISTENT_STATE);
        } else {
            PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, typeName);
        }
    } while (false);
    frame.finish();

    if (!ok) {
        if (!PRESParticipant_isTypeObjectReferenceUnset(&ro.typeObjectWR)) {
            PRESParticipant_removeTypeObject(p, &ro.typeObjectWR, 1, worker);
        }
        if (attached && participantData != nullptr && plugin->onParticipantDetached != nullptr) {
            plugin->onParticipantDetached(participantData);
        }
        PRESParticipant_removeStringWeakReference(p, &nameWR, worker);
    }
    return ok;
}

int PRESParticipant_unregisterType(PRESParticipant *p, int *failReason, const char *typeName,
                                   REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_unregisterType";
    setReason(failReason, PRES_RETCODE_ERROR);
    /* records removed earlier (topics, endpoints) are reclaimed first, so
     * the type's last users are gone before its plug-in is detached */
    if (!REDADatabase_cleanup(PRESParticipant_getTableDatabase(p), nullptr, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_DELETE_s, "database cleanup");
        return 0;
    }
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTypeCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    int stage = 0;
    if (!gotoTypeName(p, cursor, &nameWR, typeName, &stage, worker)) {
        setReason(failReason, PRES_RETCODE_NOT_FOUND);
        PRESParticipant_logWarning(context, &JIX_LOG_ANY_s,
                                   stage == 1 ? "string WR not found" : "type not found in database");
        return 0;
    }
    PRESLocalTypeRW *rw =
        static_cast<PRESLocalTypeRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        setReason(failReason, PRES_RETCODE_NOT_FOUND);
        PRESParticipant_logWarning(context, &JIX_LOG_ANY_s, "type rw area not found");
        return 0;
    }
    if (rw->topicCount != 0) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "still topics attached to type");
        return 0;
    }
    const int ok = endRegistration(p, cursor, rw, context, worker);
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

int PRESParticipant_unregisterAllTypes(PRESParticipant *p, int *failReason, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_unregisterAllTypes";
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTypeCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    int ok = 1;
    REDACursor_gotoTopFnc(cursor);
    while (ok && REDACursor_gotoNextFnc(cursor)) {
        PRESLocalTypeRW *rw =
            static_cast<PRESLocalTypeRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            setReason(failReason, PRES_RETCODE_NOT_FOUND);
            PRESParticipant_logWarning(context, &JIX_LOG_ANY_s, "type rw area not found");
            ok = 0;
        } else if (rw->topicCount != 0) {
            /* checked before any use is given back: the type keeps its
             * TypeObject use, and a later retry gives it back once */
            REDACursor_finishReadWriteArea(cursor);
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                     "still topics attached to type");
            ok = 0;
        } else {
            ok = endRegistration(p, cursor, rw, context, worker);
        }
    }
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

/* ========================================================================
 * Lookups */

const PRESTypePlugin *PRESParticipant_lookupTypePlugin(PRESParticipant *p, const char *typeName,
                                                       REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESParticipant_lookupTypePlugin",
                               worker);
    REDACursor *cursor = frame.start(p->localTypeCursorPerWorker, TABLE);
    if (cursor == nullptr) return nullptr;
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    int stage = 0;
    const PRESTypePlugin *plugin = nullptr;
    if (gotoTypeName(p, cursor, &nameWR, typeName, &stage, worker)) {
        plugin = &static_cast<const PRESLocalTypeRO *>(REDACursor_getReadOnlyAreaFnc(cursor))
                      ->typePlugin;
    }
    return plugin;
}

int PRESParticipant_lookupLocalTypeTypeObjectWR(PRESParticipant *p, REDAWeakReference *reference,
                                                const char *typeName, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESParticipant_lookupLocalTypeTypeObjectWR", worker);
    REDACursor *cursor = frame.start(p->localTypeCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    int stage = 0;
    const int found = gotoTypeName(p, cursor, &nameWR, typeName, &stage, worker);
    if (found) {
        *reference =
            static_cast<const PRESLocalTypeRO *>(REDACursor_getReadOnlyAreaFnc(cursor))->typeObjectWR;
    }
    return found;
}

int PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(
    PRESParticipant *p, REDAWeakReference *localTypeWR, const REDAWeakReference *typeStringWR,
    REDAWorker *worker)
{
    static const char *const context =
        "PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTypeCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, typeStringWR)) {
        PRESParticipant_logWarning(context, &JIX_LOG_ANY_s, "type is not registered");
    } else if (!REDACursor_getWeakReference(cursor, nullptr, localTypeWR)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, TABLE);
    } else {
        ok = addToTopicCount(cursor, 1, context);
    }
    return ok;
}

int PRESParticipant_changeLocalTypeTopicCount(PRESParticipant *p,
                                              const REDAWeakReference *localTypeWR, int32_t delta,
                                              REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_changeLocalTypeTopicCount";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = startAt(frame, p, localTypeWR);
    if (cursor == nullptr) return 0;
    const int ok = addToTopicCount(cursor, delta, context);
    frame.finish();
    return ok;
}

const PRESTypePlugin *PRESParticipant_getTypePluginFromLocalType(
    PRESParticipant *p, const REDAWeakReference *localTypeWR, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESParticipant_getTypePluginFromLocalType", worker);
    REDACursor *cursor = startAt(frame, p, localTypeWR);
    if (cursor == nullptr) return nullptr;
    const PRESTypePlugin *plugin =
        &static_cast<const PRESLocalTypeRO *>(REDACursor_getReadOnlyAreaFnc(cursor))->typePlugin;
    frame.finish();
    return plugin;
}

int PRESParticipant_getTypeStringWeakReferenceFromLocalType(PRESParticipant *p,
                                                            REDAWeakReference *typeStringWR,
                                                            const REDAWeakReference *localTypeWR,
                                                            REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESParticipant_getTypeStringWeakReferenceFromLocalType", worker);
    REDACursor *cursor = startAt(frame, p, localTypeWR);
    if (cursor == nullptr) return 0;
    *typeStringWR = *static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor));
    frame.finish();
    return 1;
}

uint32_t PRESParticipant_getEncodedSerializedSampleSize(PRESParticipant *p, uint32_t size)
{
    typedef uint32_t (*TransformedSizeFunction)(PRESParticipant *participant, uint32_t size);
    if (!isAuthenticationEnabled(p)) return size;
    PRESTrustForwardSlot slot = p->security.forwarder->slots[FORWARD_TRANSFORMED_SAMPLE_SIZE - 5];
    if (slot == nullptr) return size;
    return reinterpret_cast<TransformedSizeFunction>(slot)(p, size);
}
