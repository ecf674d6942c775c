/* ParticipantTypeObject: the "typeObject" table, one record per distinct
 * TypeObject the participant knows, shared by local types and remote
 * endpoints.
 *
 * Design notes
 * 1. The key is the 16-octet digest the TypeObject factory gives; the
 *    read-only area holds the factory's TypeObject, freed by the table's
 *    finalizer when the removed record is reclaimed.
 * 2. numLocalTopics and numRemoteEndpoints count the uses; the removal that
 *    brings both to 0 removes the record. Each set reference handed out is
 *    one use, given back by one removal of the same side.
 * 3. A participant without TypeObjects (a limit of 0), a type code that
 *    gives none and a new received TypeObject above the deserialized limit
 *    are not errors: true and an unset reference.
 * 4. The size limit applies only to new keys: a TypeObject already stored
 *    is counted without it. A known key deletes the copy made for it.
 * 5. A key is the root type id the TypeObject carries, which a peer's
 *    TypeObject names itself: a known key is counted only for a TypeObject
 *    equal to the stored one. Any other is not stored (true, an unset
 *    reference), so a peer cannot take the record of a local type, nor a
 *    local type the record of a peer's different type. */
#include "presentation/ParticipantType.h"

#include "presentation/ParticipantImpl.h"

#include "cdr/TypeObjectAssignability.h"
#include "cdr/TypeObjectEquals.h"
#include "cdr/TypeObjectName.h"

#include <cstring>

namespace {

const char *const TABLE = "typeObject";

/* Longest type name printed by the equivalence warning. */
constexpr int32_t TYPE_NAME_MAX = 255;

const JIXLogMessageRecord LOG_TYPES_NOT_EQUIVALENT_ss = {0x2175000,
                                                         "types are not equivalent: %s, %s\n"};
const JIXLogMessageRecord LOG_TYPE_OBJECT_NOT_SERIALIZABLE_sd = {
    0x2175001,
    "%s: TypeObject cannot be serialized. Increase "
    "participant.resource_limits.type_object_max_serialized_length (%d)\n"};
const JIXLogMessageRecord LOG_TYPE_OBJECT_TOO_LARGE_sdd = {
    0x2175002, "%s:TypeObject exceeds max deserialized length (%d < %d)\n"};
const JIXLogMessageRecord LOG_TYPE_OBJECT_KEY_TAKEN_s = {
    0x2175003, "%s: TypeObject differs from the one stored under its key\n"};

#define logLocal(CONTEXT, ...) \
    PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_PARTICIPANT_SUBMODULE, (CONTEXT), __VA_ARGS__)

void unset(REDAWeakReference *reference)
{
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    *reference = none;
}

void deleteTypeObject(PRESParticipant *p, JIXCdrTypeObject *typeObject)
{
    JIXCdrTypeObjectFactory_deleteTypeObject(p->typeObjectFactory, typeObject);
}

/* Positions cursor on the record of key, inserting it with typeObject
 * when made is set (made then belongs to the table, or is deleted), and
 * opens its read-write area.
 * Returns: the area, or NULL (logged; made deleted, or freed with the
 * record removed again). OUT: *inserted. */
PRESTypeObjectRW *openRecord(PRESParticipant *p, REDACursor *cursor, REDAWeakReference *reference,
                             const uint8_t *key, JIXCdrTypeObject *made, const char *context)
{
    int reason = 0;
    int existed = 0;
    PRESTypeObjectRO ro = {made};
    PRESTypeObjectRW *rw = static_cast<PRESTypeObjectRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, &reason, &existed, nullptr, key, &ro, p->topicSemaphoreEA));
    if (rw == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, TABLE);
        deleteTypeObject(p, made);
        unset(reference);
        return nullptr;
    }
    if (existed) deleteTypeObject(p, made);
    /* The reference is taken apart from the insertion: a new record that
     * gets none (the database ran out of them) already holds made, so it
     * is removed again and the table's finalizer frees made. */
    if (!REDACursor_getWeakReference(cursor, nullptr, reference)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, TABLE);
        REDACursor_finishReadWriteArea(cursor);
        if (!existed && !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
        }
        unset(reference);
        return nullptr;
    }
    return rw;
}

/* Opens the area of the current (known) record, reference out.
 * Returns: the area, or NULL (logged). */
PRESTypeObjectRW *openKnown(REDACursor *cursor, REDAWeakReference *reference, const char *context)
{
    if (!REDACursor_getWeakReference(cursor, nullptr, reference)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, TABLE);
        unset(reference);
        return nullptr;
    }
    PRESTypeObjectRW *rw =
        static_cast<PRESTypeObjectRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        unset(reference);
    }
    return rw;
}

/* Returns: 1 when typeObject equals the TypeObject of the record cursor
 * is on (design note 5); else 0, logged under context. */
int equalsStored(REDACursor *cursor, const JIXCdrTypeObject *typeObject, const char *context)
{
    JIXCdrTypeObject *stored =
        static_cast<const PRESTypeObjectRO *>(REDACursor_getReadOnlyAreaFnc(cursor))->typeObject;
    if (stored == typeObject ||
        JIXCdrTypeObject_equals(stored, const_cast<JIXCdrTypeObject *>(typeObject))) {
        return 1;
    }
    PRESParticipant_logWarning(context, &LOG_TYPE_OBJECT_KEY_TAKEN_s, context);
    return 0;
}

/* Reads the TypeObject of reference on a started, locked cursor. */
JIXCdrTypeObject *readAt(REDACursor *cursor, uint8_t *key, const REDAWeakReference *reference)
{
    if (!REDACursor_gotoWeakReference(cursor, nullptr, reference)) return nullptr;
    if (key != nullptr) {
        std::memcpy(key, REDACursor_getKeyFnc(cursor), PRES_TYPE_OBJECT_KEY_SIZE);
    }
    return static_cast<const PRESTypeObjectRO *>(REDACursor_getReadOnlyAreaFnc(cursor))->typeObject;
}

void qualifiedName(JIXCdrTypeObject *typeObject, char (&name)[TYPE_NAME_MAX + 1])
{
    name[0] = '\0';
    if (!JIXCdrTypeObject_getFullyQualifiedName(typeObject, name, TYPE_NAME_MAX)) name[0] = '\0';
}

}  // namespace

int PRESParticipant_isTypeObjectReferenceUnset(const REDAWeakReference *reference)
{
    return reference->manager == nullptr || reference->index == -1;
}

/* ========================================================================
 * Uses */

int PRESParticipant_assertTypeObjectFromTypeCode(PRESParticipant *p, REDAWeakReference *reference,
                                                 const JIXCdrTypeCode *typeCode,
                                                 REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_assertTypeObjectFromTypeCode";
    unset(reference);
    if (typeCode == nullptr) {
        PRESParticipant_logWarning(context, &JIX_LOG_ANY_s, "TypeCode not available");
        return 1;
    }
    if (p->property.typeObjectMaxDeserializedLength == 0 || p->typeObjectFactory == nullptr) {
        logLocal(context, &JIX_LOG_ANY_s, "TypeObject usage is disabled");
        return 1;
    }
    if (p->property.typeObjectMaxSerializedLength == 0) {
        logLocal(context, &LOG_TYPE_OBJECT_NOT_SERIALIZABLE_sd, context,
                 p->property.typeObjectMaxSerializedLength);
        return 1;
    }
    JIXCdrTypeObjectTypeKey key;
    std::memset(&key, 0, sizeof key);
    JIXCdrTypeObject *made =
        JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(p->typeObjectFactory, &key,
                                                                   typeCode);
    if (made == nullptr) {
        PRESParticipant_logWarning(context, &JIX_LOG_CREATION_FAILURE_s, "TypeObject from TypeCode");
        return 1;
    }
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->typeObjectCursorPerWorker, TABLE, true);
    if (cursor == nullptr) {
        deleteTypeObject(p, made);
        return 0;
    }
    const uint8_t *octets = reinterpret_cast<const uint8_t *>(&key);
    PRESTypeObjectRW *rw = nullptr;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, octets)) {
        if (!equalsStored(cursor, made, context)) {
            deleteTypeObject(p, made);
            return 1;
        }
        rw = openKnown(cursor, reference, context);
        deleteTypeObject(p, made);
    } else {
        rw = openRecord(p, cursor, reference, octets, made, context);
    }
    if (rw == nullptr) {
        return 0;
    }
    rw->numLocalTopics += 1;
    REDACursor_finishReadWriteArea(cursor);
    return 1;
}

int PRESParticipant_assertTypeObject(PRESParticipant *p, int *failReason,
                                     REDAWeakReference *reference, const uint8_t *key,
                                     const JIXCdrTypeObject *typeObject, int32_t isRemote,
                                     REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_assertTypeObject";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    unset(reference);
    if (typeObject == nullptr) return 1;
    if (p->property.typeObjectMaxDeserializedLength == 0 || p->typeObjectFactory == nullptr) {
        PRESParticipant_logWarning(context, &JIX_LOG_ANY_s, "TypeObject usage is disabled");
        return 1;
    }
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->typeObjectCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    PRESTypeObjectRW *rw = nullptr;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        if (!equalsStored(cursor, typeObject, context)) return 1;
        rw = openKnown(cursor, reference, context);
    } else {
        const int32_t limit = p->property.typeObjectMaxDeserializedLength;
        const uint32_t size =
            JIXCdrTypeObjectFactory_getTypeObjectDeserializedSize(p->typeObjectFactory, typeObject);
        if (limit != -1 && static_cast<uint32_t>(limit) < size) {
            PRESParticipant_logWarning(context, &LOG_TYPE_OBJECT_TOO_LARGE_sdd, context, limit,
                                       static_cast<int>(size));
            return 1;
        }
        JIXCdrTypeObject *copy =
            JIXCdrTypeObjectFactory_copyTypeObject(p->typeObjectFactory, typeObject, 0);
        if (copy == nullptr) {
            PRESParticipant_logError(context, &JIX_LOG_CREATION_FAILURE_s, "TypeObject copy");
            return 0;
        }
        rw = openRecord(p, cursor, reference, key, copy, context);
    }
    if (rw == nullptr) {
        return 0;
    }
    if (isRemote) {
        rw->numRemoteEndpoints += 1;
    } else {
        rw->numLocalTopics += 1;
    }
    REDACursor_finishReadWriteArea(cursor);
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return 1;
}

int PRESParticipant_removeTypeObject(PRESParticipant *p, const REDAWeakReference *reference,
                                     int32_t isLocal, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_removeTypeObject";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->typeObjectCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, reference)) {
        PRESParticipant_logWarning(context, &JIX_LOG_ANY_FAILURE_s, "TypeObject not found");
        return 1;
    }
    PRESTypeObjectRW *rw =
        static_cast<PRESTypeObjectRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        return 0;
    }
    if (isLocal) {
        rw->numLocalTopics -= 1;
    } else {
        rw->numRemoteEndpoints -= 1;
    }
    const bool unused = rw->numLocalTopics == 0 && rw->numRemoteEndpoints == 0;
    REDACursor_finishReadWriteArea(cursor);
    int ok = 1;
    if (unused && !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "remove record from table");
        ok = 0;
    }
    return ok;
}

/* ========================================================================
 * Reading and comparing */

JIXCdrTypeObject *PRESParticipant_getTypeObject(PRESParticipant *p, uint8_t *key,
                                                const REDAWeakReference *reference,
                                                REDACursor *cursor, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getTypeObject";
    if (PRESParticipant_isTypeObjectReferenceUnset(reference)) return nullptr;
    if (cursor != nullptr) return readAt(cursor, key, reference);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *own = frame.start(p->typeObjectCursorPerWorker, TABLE, true);
    if (own == nullptr) return nullptr;
    JIXCdrTypeObject *typeObject = readAt(own, key, reference);
    return typeObject;
}

JIXCdrTypeObject *PRESParticipant_getTypeObjectCopy(PRESParticipant *p, uint8_t *key,
                                                    const REDAWeakReference *reference, int heap,
                                                    REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getTypeObjectCopy";
    if (PRESParticipant_isTypeObjectReferenceUnset(reference)) return nullptr;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->typeObjectCursorPerWorker, TABLE);
    if (cursor == nullptr) return nullptr;
    JIXCdrTypeObject *copy = nullptr;
    JIXCdrTypeObject *stored = readAt(cursor, key, reference);
    if (stored != nullptr) {
        copy = JIXCdrTypeObjectFactory_copyTypeObject(p->typeObjectFactory, stored, heap);
        if (copy == nullptr) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copy TypeObject");
        }
    }
    return copy;
}

int PRESParticipant_compareTypeObjects(PRESParticipant *p, const REDAWeakReference *first,
                                       const REDAWeakReference *second, int assignable,
                                       const JIXCdrTypeObjectAssignabilityProperty *property,
                                       REDACursor *cursor, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_compareTypeObjects";
    if (PRESParticipant_isTypeObjectReferenceUnset(first) ||
        PRESParticipant_isTypeObjectReferenceUnset(second)) {
        PRESParticipant_logWarning(context, &JIX_LOG_ANY_s, "TypeObject not available");
        return 0;
    }
    if (first->manager == second->manager && first->index == second->index) return 1;
    /* Without the caller's cursor, one cursor of our own is held across
     * the comparison: the last use of either record may be dropped on
     * another worker, and a cleanup then deletes its TypeObject. */
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    if (cursor == nullptr) {
        cursor = frame.start(p->typeObjectCursorPerWorker, TABLE, true);
        if (cursor == nullptr) return 0;
    }
    JIXCdrTypeObject *a = PRESParticipant_getTypeObject(p, nullptr, first, cursor, worker);
    if (a == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "first TypeObject");
        return 0;
    }
    JIXCdrTypeObject *b = PRESParticipant_getTypeObject(p, nullptr, second, cursor, worker);
    if (b == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "second TypeObject");
        return 0;
    }
    if (assignable) return JIXCdrTypeObject_is_assignable_w_property(a, b, property);
    if (JIXCdrTypeObject_equals_w_params(a, b, 1)) return 1;
    char nameA[TYPE_NAME_MAX + 1];
    char nameB[TYPE_NAME_MAX + 1];
    qualifiedName(a, nameA);
    qualifiedName(b, nameB);
    PRESParticipant_logWarning(context, &LOG_TYPES_NOT_EQUIVALENT_ss, nameA, nameB);
    return 0;
}

/* ========================================================================
 * Counting and walking */

int32_t PRESParticipant_getTypeObjectCount(PRESParticipant *p, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESParticipant_getTypeObjectCount",
                               worker);
    REDACursor *cursor = frame.start(p->typeObjectCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return -1;
    const int32_t count = REDACursor_getTableRecordCountFnc(cursor);
    return count;
}

int PRESParticipant_lockTypeObjectTable(PRESParticipant *p, REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError("PRESParticipant_lockTypeObjectTable",
                                 &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    return 1;
}

int PRESParticipant_unlockTypeObjectTable(PRESParticipant *p, REDAWorker *worker)
{
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError("PRESParticipant_unlockTypeObjectTable",
                                 &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

REDACursor *PRESParticipant_getTypeObjectTableIterator(PRESParticipant *p, int32_t *count,
                                                      REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESParticipant_getTypeObjectTableIterator", worker);
    REDACursor *cursor = frame.start(p->typeObjectCursorPerWorker, TABLE);
    if (cursor == nullptr) return nullptr;
    REDACursor_gotoTopFnc(cursor);
    if (count != nullptr) *count = REDACursor_getTableRecordCountFnc(cursor);
    return frame.release();
}

void PRESParticipant_returnTypeObjectTableIterator(REDACursor *cursor)
{
    if (cursor != nullptr) REDACursor_finish(cursor);
}

int PRESParticipant_beginGetTypeObjectTable(PRESParticipant *p, REDACursor **cursor,
                                            int32_t *count, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_beginGetTypeObjectTable";
    *cursor = nullptr;
    if (!PRESParticipant_lockTypeObjectTable(p, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "lockTypeObjectTable");
        return 0;
    }
    *cursor = PRESParticipant_getTypeObjectTableIterator(p, count, worker);
    if (*cursor == nullptr) {
        PRESParticipant_unlockTypeObjectTable(p, worker);
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s,
                                 "PRESParticipant_getTypeObjectTableIterator");
        return 0;
    }
    return 1;
}

int PRESParticipant_endGetTypeObjectTable(PRESParticipant *p, REDACursor *cursor,
                                          REDAWorker *worker)
{
    PRESParticipant_returnTypeObjectTableIterator(cursor);
    if (!PRESParticipant_unlockTypeObjectTable(p, worker)) {
        PRESParticipant_logError("PRESParticipant_endGetTypeObjectTable", &JIX_LOG_GET_FAILURE_s,
                                 "PRESParticipant_unlockTypeObjectTable");
        return 0;
    }
    return 1;
}
