/* ParticipantTopic: local topics, the threads that wait to find them and
 * the topic-type pairs of local topics.
 *
 * Design notes
 * 1. A topic holds, from creation to destruction: one count of its name in
 *    "string", one topic on its local type, its record in "localTopic";
 *    from enable on, the local-topic side of its "topicType" pair.
 *    Creation takes them in that order and gives them back in reverse.
 * 2. States: created (0) -> enabled (1) by PRESTopic_enable; created or
 *    enabled -> destroyed (3) by destroyOneTopicWithCursor, which first
 *    consumes the finds (findCount) unless forced.
 * 3. No lost wake-up: a finder searches and inserts its "topicSemaphore"
 *    record holding topicSemaphoreEA; the enabler sets the state and gives
 *    the semaphores of the name's records holding it too. After its one
 *    search past the wait the finder removes its record (area held) and
 *    drains its semaphore with a zero time-out, so a give that came after
 *    its time-out cannot end the worker's next wait early.
 * 4. Object ids made here are ((counter + 1) << 8) | kind with a 24-bit
 *    counter; once it is used up, creation fails rather than reuse a GUID.
 * 5. Handles are pointers into records; every operation goes back to the
 *    record through selfWR, so a destroyed topic is refused. */
#include "presentation/ParticipantTopic.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantType.h"

#include <cstddef>
#include <cstring>

const char *const PRES_PARTICIPANT_PROPERTY_ALLOW_DUPLICATE_TOPIC =
    "dds.participant.allow_duplicate_topic";

namespace {

const char *const TABLE = "localTopic";
const char *const SEMAPHORE_TABLE = "topicSemaphore";

/* The largest counter an object id has room for. */
constexpr uint32_t OBJECT_ID_COUNTER_MAX = 0xFFFFFFu;

const JIXLogMessageRecord LOG_EXCEED_MAXIMUM_sd = {0x2175010, "%s exceed maximum count %d\n"};
const JIXLogMessageRecord LOG_HAS_ENDPOINTS_d = {0x2175011, "has %d endpoints on topic\n"};
const JIXLogMessageRecord LOG_NOT_ENABLED_s = {0x2175012, "%s not enabled\n"};
const JIXLogMessageRecord LOG_INVALID_TOPIC = {0x2175013, "invalid topic\n"};
const JIXLogMessageRecord LOG_GET_WORKER_OBJECT = {0x2175014, "!get worker-specific object\n"};

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

void unset(REDAWeakReference *reference)
{
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    *reference = none;
}

bool sameName(const REDAWeakReference &a, const REDAWeakReference &b)
{
    return a.manager == b.manager && a.index == b.index;
}

int allowsDuplicates(const PRESParticipant *p)
{
    int allow = 0;
    if (!PRESSequenceProperty_getBoolean(&p->property.propertyList, &allow,
                                         PRES_PARTICIPANT_PROPERTY_ALLOW_DUPLICATE_TOPIC)) {
        allow = 0;
    }
    return allow;
}

/* Kinds the local-topic maximum does not count against. */
bool isLimitExempt(uint32_t kind)
{
    return (kind & 0x80u) != 0 || (kind & 0x40u) != 0 || (kind >= 0x3cu && kind <= 0x3fu);
}

/* Builtin topics of the C interface that carry no user object. */
bool hasNoUserObject(uint32_t objectId)
{
    if ((objectId & 0x80u) == 0) return false;
    if ((objectId & 0x40u) != 0) {
        return objectId != 0x000201c3u && objectId != 0x000201c4u && objectId != 0xff0202c3u &&
               objectId != 0xff0202c4u;
    }
    return objectId == 0x00020182u || objectId == 0x00020187u;
}


/* Searches the enabled topic of the find on cursor (no table lock) and
 * counts the find. Requires: topicSemaphoreEA held. */
PRESTopic *searchEnabled(REDACursor *cursor, const REDAWeakReference &nameWR,
                         const REDAWeakReference &typeWR, bool anyType)
{
    PRESLocalTopicKey key;
    std::memset(&key, 0, sizeof key);
    key.topicStringWR = nameWR;
    key.typeStringWR = typeWR;
    if (anyType) {
        key.typeStringWR = REDA_WEAK_REFERENCE_LOWEST; /* the name's first topic */
        if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &key)) return nullptr;
        const PRESLocalTopicKey *found =
            static_cast<const PRESLocalTopicKey *>(REDACursor_getKeyFnc(cursor));
        if (!sameName(found->topicStringWR, nameWR)) return nullptr;
    } else if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        return nullptr;
    }
    PRESLocalTopicRW *rw =
        static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) return nullptr;
    PRESTopic *topic = nullptr;
    if (rw->topicRecord.state == PRES_TOPIC_STATE_ENABLED) {
        rw->findCount += 1;
        topic = rw->topic;
    }
    REDACursor_finishReadWriteArea(cursor);
    return topic;
}

/* Gives the semaphore of every finder of nameWR. Requires: the cursor on
 * "topicSemaphore" started and its table locked. Returns: 1, or 0 when a
 * give failed (logged). */
int wakeFinders(REDACursor *cursor, const REDAWeakReference &nameWR, const char *context)
{
    PRESTopicSemaphoreKey key;
    std::memset(&key, 0, sizeof key);
    key.topicStringWR = nameWR;
    int ok = 1;
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &key)) return 1;
    do {
        const PRESTopicSemaphoreKey *k =
            static_cast<const PRESTopicSemaphoreKey *>(REDACursor_getKeyFnc(cursor));
        if (!sameName(k->topicStringWR, nameWR)) break;
        if (JIXOsapiSemaphore_give(k->semaphore) == JIX_OSAPI_SEMAPHORE_STATUS_ERROR) {
            PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
            ok = 0;
        }
    } while (REDACursor_gotoNextFnc(cursor));
    return ok;
}

}  // namespace

/* ========================================================================
 * Creation and destruction */

PRESTopic *PRESParticipant_createTopic(PRESParticipant *p, int *failReason, int32_t *autoEnable,
                                       const char *topicName, const char *typeName,
                                       uint32_t kindOrObjectId, const PRESTopicProperty *property,
                                       PRESTopicListener *listener, uint32_t listenerMask,
                                       REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_createTopic";
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESTopicProperty given = PRESTopicProperty_default();
    if (property != nullptr) given = *property;

    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return nullptr;
    const uint32_t kind = kindOrObjectId & 0xFFu;
    const int32_t maximum = p->property.localTopicTable.maximal;
    if (!isLimitExempt(kind) && maximum >= 0 &&
        REDACursor_getTableRecordCountFnc(cursor) >= maximum) {
        frame.finish();
        PRESParticipant_logError(context, &LOG_EXCEED_MAXIMUM_sd, TABLE, maximum);
        return nullptr;
    }
    uint32_t objectId = kindOrObjectId;
    const bool makesObjectId = (kindOrObjectId & 0xFFFFFF00u) == 0;
    if (makesObjectId) {
        if (p->topicObjectIdCounter >= OBJECT_ID_COUNTER_MAX) {
            frame.finish();
            setReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
            PRESParticipant_logError(context, &LOG_EXCEED_MAXIMUM_sd, "topic object ids",
                                     static_cast<int>(OBJECT_ID_COUNTER_MAX));
            return nullptr;
        }
        objectId = ((p->topicObjectIdCounter + 1) << 8) | kind;
    }

    REDAWeakReference typeStringWR = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference localTypeWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_lookupStringWeakReference(p, &typeStringWR, typeName, worker) ||
        !PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(p, &localTypeWR,
                                                                       &typeStringWR, worker)) {
        frame.finish();
        return nullptr;
    }
    REDAWeakReference topicStringWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_addStringWeakReference(p, failReason, &topicStringWR, topicName, worker)) {
        frame.finish();
        PRESParticipant_changeLocalTypeTopicCount(p, &localTypeWR, -1, worker);
        return nullptr;
    }
    setReason(failReason, PRES_RETCODE_ERROR);

    PRESLocalTopicKey key;
    std::memset(&key, 0, sizeof key);
    key.topicStringWR = topicStringWR;
    if (allowsDuplicates(p)) key.typeStringWR = typeStringWR;
    int reason = 0;
    int existed = 0;
    REDAWeakReference selfWR = REDA_WEAK_REFERENCE_INVALID;
    PRESLocalTopicRW *rw = static_cast<PRESLocalTopicRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, &reason, &existed, nullptr, &key, &localTypeWR, p->topicSemaphoreEA));
    PRESTopic *topic = nullptr;
    bool inserted = false;
    if (rw == nullptr && reason != REDA_FAIL_REASON_RECORD_EXISTS_DIFFERENT) {
        PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, topicName);
    } else if (rw == nullptr || existed) {
        PRESParticipant_logWarning(context, &PRES_LOG_NAME_NOT_UNIQUE_s, topicName);
    } else if (!REDACursor_getWeakReference(cursor, nullptr, &selfWR)) {
        /* The reference is taken apart from the insertion: a new record
         * that gets none holds the name by its key and the type's topic by
         * its read-only area, so it goes again, unfilled, before they are
         * given back below. */
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, TABLE);
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            /* they stay with the record */
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
            frame.finish();
            return nullptr;
        }
    } else {
        inserted = true;
        PRESTopic *t = &rw->topicRecord;
        rw->topic = t;
        t->selfWR = selfWR;
        t->participant = p;
        t->guid = p->guid;
        t->guid.objectId = objectId;
        const int32_t offset = PRESParticipant_getTopicUserObjectOffset(p);
        t->userObject = (hasNoUserObject(objectId) || offset < 0)
                            ? nullptr
                            : reinterpret_cast<char *>(rw) + offset;
        PRESStatusCondition_initialize(&t->statusCondition, p->topicSemaphoreEA, worker);
        t->state = PRES_TOPIC_STATE_CREATED;
        unset(&t->topicTypeWR);
        rw->property = given;
        std::memset(&rw->property.topicData, 0, sizeof rw->property.topicData);
        rw->listener = listener;
        rw->listenerMask = static_cast<int32_t>(listenerMask);
        rw->totalCount = 0;
        rw->totalCountChange = 0;
        rw->localEndpointCount = 0;
        rw->findCount = 0;
        bool dataOk = true;
        if (given.topicData.length > 0) {
            if (!PRESParticipant_getBufferForSequenceOctet(&rw->property.topicData,
                                                           p->localTopicTopicDataFastBufferPool)) {
                PRESParticipant_logError(context, &PRES_LOG_GET_BUFFER_FAILURE_s, TABLE);
                dataOk = false;
            } else if (!PRESSequenceOctet_copy(&rw->property.topicData, &given.topicData)) {
                PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, TABLE);
                dataOk = false;
            }
        }
        if (dataOk) topic = t;
    }
    if (rw != nullptr) REDACursor_finishReadWriteArea(cursor);
    if (topic == nullptr) {
        /* undo in reverse: the record (its buffer goes with it through the
         * finalizer), the type's topic, the name */
        if (inserted) {
            if (rw != nullptr) {
                rw->listener = nullptr;
                rw->listenerMask = 0;
                PRESStatusCondition_finalize(&rw->topicRecord.statusCondition, worker);
                rw->topicRecord.userObject = nullptr;
            }
            REDACursor_removeRecord(cursor, nullptr, nullptr);
        }
        frame.finish();
        PRESParticipant_changeLocalTypeTopicCount(p, &localTypeWR, -1, worker);
        PRESParticipant_removeStringWeakReference(p, &topicStringWR, worker);
        return nullptr;
    }
    if (makesObjectId) p->topicObjectIdCounter += 1;
    frame.finish();
    setReason(failReason, PRES_RETCODE_OK);
    if (autoEnable != nullptr) *autoEnable = p->property.entityFactoryAutoenable;
    return topic;
}

int PRESParticipant_destroyOneTopicWithCursor(PRESParticipant *p, int *failReason,
                                              REDACursor *cursor, void *area, int force,
                                              REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_destroyOneTopicWithCursor";
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESLocalTopicRW *rw = static_cast<PRESLocalTopicRW *>(area);
    PRESTopic *t = &rw->topicRecord;
    if (t->state == PRES_TOPIC_STATE_DESTROYED) {
        PRESParticipant_logError(context, &LOG_NOT_ENABLED_s, TABLE);
        return 0;
    }
    if (!force && rw->findCount > 0) {
        rw->findCount -= 1;
        setReason(failReason, PRES_RETCODE_OK);
        return 1;
    }
    if (force) rw->findCount = 0;
    if (rw->localEndpointCount != 0) {
        PRESParticipant_logWarning(context, &LOG_HAS_ENDPOINTS_d, rw->localEndpointCount);
        setReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        return 0;
    }
    {
        /* the name and the type's topic are given back after the record
         * is gone, through the worker's cursors on "string" and
         * "localType"; a worker's first start makes its cursor and can
         * fail, so both are started once here, before anything changes */
        REDACursorFrameOf<2> ready(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
        if (ready.start(p->stringCursorPerWorker, "string") == nullptr ||
            ready.start(p->localTypeCursorPerWorker, "localType") == nullptr) {
            return 0;
        }
    }
    if (!PRESParticipant_isTypeObjectReferenceUnset(&t->topicTypeWR)) {
        if (!PRESParticipant_removeTopicTypeWeakReference(p, &t->topicTypeWR, worker)) return 0;
    }
    unset(&t->topicTypeWR);
    rw->listenerMask = 0;
    rw->listener = nullptr;
    const PRESLocalTopicKey key = *static_cast<const PRESLocalTopicKey *>(REDACursor_getKeyFnc(cursor));
    const REDAWeakReference localTypeWR =
        *static_cast<const REDAWeakReference *>(REDACursor_getReadOnlyAreaFnc(cursor));
    /* A find counts itself in the record's area without the table lock:
     * the area stays open until the record is gone and marked destroyed,
     * or a find could count itself between the checks above and the
     * removal and hand out a topic that no longer exists. */
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
        return 0;
    }
    __atomic_store_n(&t->state, PRES_TOPIC_STATE_DESTROYED, __ATOMIC_RELEASE);
    REDACursor_finishReadWriteArea(cursor);
    PRESStatusCondition_finalize(&t->statusCondition, worker);
    if (!alreadyRemoved) {
        PRESParticipant_removeStringWeakReference(p, &key.topicStringWR, worker);
        PRESParticipant_changeLocalTypeTopicCount(p, &localTypeWR, -1, worker);
    }
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

int PRESParticipant_destroyTopic(PRESParticipant *p, int *failReason, PRESTopic *topic,
                                 REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_destroyTopic";
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (topic == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, &topic->selfWR)) {
        PRESParticipant_logError(context, &LOG_INVALID_TOPIC);
    } else {
        void *rw = REDACursor_modifyReadWriteArea(cursor, nullptr);
        if (rw == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        } else {
            ok = PRESParticipant_destroyOneTopicWithCursor(p, failReason, cursor, rw, 0, worker);
        }
    }
    return ok;
}

/* ========================================================================
 * Enable and find */

int PRESParticipant_enableOneTopicWithCursor(PRESParticipant *p, int *failReason,
                                             REDACursor *cursor, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_enableOneTopicWithCursor";
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *finders = frame.start(p->topicSemaphoreCursorPerWorker, SEMAPHORE_TABLE, true);
    if (finders == nullptr) return 0;
    int ok = 0;
    PRESLocalTopicRW *rw =
        static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
    } else if (rw->topicRecord.state == PRES_TOPIC_STATE_ENABLED) {
        REDACursor_finishReadWriteArea(cursor);
        ok = 1;
    } else {
        PRESTopic *topic = &rw->topicRecord;
        const PRESLocalTopicKey key =
            *static_cast<const PRESLocalTopicKey *>(REDACursor_getKeyFnc(cursor));
        const REDAWeakReference localTypeWR =
            *static_cast<const REDAWeakReference *>(REDACursor_getReadOnlyAreaFnc(cursor));
        REDAWeakReference typeStringWR = REDA_WEAK_REFERENCE_INVALID;
        int32_t count = 0;
        if (PRESParticipant_getTypeStringWeakReferenceFromLocalType(p, &typeStringWR,
                                                                    &localTypeWR, worker) &&
            PRESParticipant_assertTopicTypeWeakReference(p, nullptr, &rw->topicRecord.topicTypeWR,
                                                         &count, &key.topicStringWR,
                                                         &typeStringWR, &topic->selfWR, worker)) {
            rw->totalCount = 0;
            rw->totalCountChange = 0;
            __atomic_store_n(&rw->topicRecord.state, PRES_TOPIC_STATE_ENABLED, __ATOMIC_RELEASE);
            ok = wakeFinders(finders, key.topicStringWR, context);
        }
        REDACursor_finishReadWriteArea(cursor);
    }
    frame.finish();
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

int PRESTopic_enable(PRESTopic *topic, int *failReason, REDAWorker *worker)
{
    if (__atomic_load_n(&topic->state, __ATOMIC_ACQUIRE) == PRES_TOPIC_STATE_ENABLED) return 1;
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipant *p = topic->participant;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESTopic_enable", worker);
    REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    if (!frame.gotoReference(cursor, &topic->selfWR, TABLE)) return 0;
    return PRESParticipant_enableOneTopicWithCursor(p, failReason, cursor, worker);
}

PRESTopic *PRESParticipant_findTopic(PRESParticipant *p, const char *topicName,
                                     const char *typeName, const JIXNtpTime *timeout,
                                     REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_findTopic";
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_addStringWeakReference(p, nullptr, &nameWR, topicName, worker)) {
        return nullptr;
    }
    REDACursorFrameOf<2> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *topics = frame.start(p->localTopicCursorPerWorker, TABLE);
    REDACursor *finders =
        topics == nullptr ? nullptr
                          : frame.start(p->topicSemaphoreCursorPerWorker, SEMAPHORE_TABLE, true);
    PRESTopic *topic = nullptr;
    if (finders != nullptr) {
        const bool duplicates = allowsDuplicates(p) != 0;
        REDAWeakReference typeWR;
        std::memset(&typeWR, 0, sizeof typeWR);
        if (duplicates && typeName != nullptr &&
            !PRESParticipant_lookupStringWeakReference(p, &typeWR, typeName, worker)) {
            std::memset(&typeWR, 0, sizeof typeWR); /* no such type: nothing matches */
        }
        const bool anyType = duplicates && typeName == nullptr;
        topic = searchEnabled(topics, nameWR, typeWR, anyType);
        const bool noWait =
            timeout != nullptr && (timeout->sec < 0 || (timeout->sec == 0 && timeout->frac == 0));
        if (topic == nullptr && !noWait) {
            JIXOsapiSemaphore *semaphore = static_cast<JIXOsapiSemaphore *>(
                REDAWorker_assertObject(worker, p->semaphorePerWorker));
            PRESTopicSemaphoreKey key;
            std::memset(&key, 0, sizeof key);
            key.topicStringWR = nameWR;
            key.semaphore = semaphore;
            int existed = 0;
            REDAWeakReference waitWR = REDA_WEAK_REFERENCE_INVALID;
            if (semaphore == nullptr) {
                PRESParticipant_logError(context, &LOG_GET_WORKER_OBJECT);
            } else if (!REDACursor_assertRecord(finders, nullptr, &existed, nullptr, &key,
                                                nullptr) ||
                       existed) {
                PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, SEMAPHORE_TABLE);
            } else if (!REDACursor_getWeakReference(finders, nullptr, &waitWR)) {
                /* The reference is taken apart from the insertion: a new
                 * record that gets none goes again, or it would stay as a
                 * wait of this worker on the name, given by an enable of
                 * it and refusing this worker's later finds of it. */
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s,
                                         SEMAPHORE_TABLE);
                if (!REDACursor_removeRecord(finders, nullptr, nullptr)) {
                    PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                             SEMAPHORE_TABLE);
                }
            } else {
                REDACursor_unlockTable(finders);
                const int status = JIXOsapiSemaphore_take(semaphore, timeout);
                REDACursor_lockTable(finders, nullptr);
                if (status == JIX_OSAPI_SEMAPHORE_STATUS_ERROR) {
                    PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
                } else {
                    topic = searchEnabled(topics, nameWR, typeWR, anyType);
                }
                if (!REDACursor_gotoWeakReference(finders, nullptr, &waitWR) ||
                    !REDACursor_removeRecord(finders, nullptr, nullptr)) {
                    PRESParticipant_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                             SEMAPHORE_TABLE);
                }
                /* no enabler can give it any more: drain a give that came
                 * after the time-out, which would end the next wait early */
                const JIXNtpTime now = {0, 0};
                JIXOsapiSemaphore_take(semaphore, &now);
            }
        }
    }
    frame.finish();
    PRESParticipant_removeStringWeakReference(p, &nameWR, worker);
    return topic;
}

PRESTopic *PRESParticipant_lookupTopic(PRESParticipant *p, const char *topicName,
                                       REDAWorker *worker)
{
    return PRESParticipant_lookupTopicOrLocalTopicWR(p, nullptr, topicName, worker);
}

int PRESParticipant_changeLocalEndpointCountInLocalTopic(PRESParticipant *p,
                                                         const REDAWeakReference *localTopicWR,
                                                         int32_t delta, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_changeLocalEndpointCountInLocalTopic";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (frame.gotoReference(cursor, localTopicWR, TABLE)) {
        auto *rw = static_cast<PRESLocalTopicRW *>(frame.modify(cursor, TABLE));
        if (rw != nullptr) {
            /* readLocalTopic copies the area without its lock: atomic words */
            const int32_t count = rw->localEndpointCount + delta;
            REDACursor_storeReadWriteWords(&rw->localEndpointCount, &count, sizeof count);
            REDACursor_finishReadWriteArea(cursor);
            ok = 1;
        }
    }
    return ok;
}

/* ========================================================================
 * Accessors */

void *PRESTopic_getUserObject(const PRESTopic *topic) { return topic->userObject; }

int PRESTopic_isEnabled(const PRESTopic *topic)
{
    return __atomic_load_n(&topic->state, __ATOMIC_ACQUIRE) == PRES_TOPIC_STATE_ENABLED;
}

int PRESTopic_getGuid(const PRESTopic *topic, MIGRtpsGuid *guid)
{
    *guid = topic->guid;
    return 1;
}

const REDAWeakReference *PRESTopic_getSelfWR(const PRESTopic *topic) { return &topic->selfWR; }

const char *PRESTopic_getTopicName(PRESTopic *topic, REDAWorker *worker)
{
    PRESParticipant *p = topic->participant;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESTopic_getTopicName", worker);
    REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, TABLE);
    if (cursor == nullptr) return nullptr;
    const char *name = nullptr;
    if (REDACursor_gotoWeakReference(cursor, nullptr, &topic->selfWR)) {
        const PRESLocalTopicKey key =
            *static_cast<const PRESLocalTopicKey *>(REDACursor_getKeyFnc(cursor));
        name = PRESParticipant_getStringFromStringWeakReference(p, &key.topicStringWR, worker);
    }
    return name;
}

/* ========================================================================
 * Reads of a local topic */

namespace {

/* Reads the local topic localTopicWR on the worker's second cursor into rw
 * (key into key when given). Returns: 1, or 0 (warned "!goto WR"). */
int readLocalTopic(PRESParticipant *p, PRESLocalTopicRW *rw, PRESLocalTopicKey *key,
                          REDAWeakReference *localTypeWR, const REDAWeakReference *localTopicWR,
                          const char *context, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicSecondCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    if (!frame.gotoReference(cursor, localTopicWR, TABLE, JIX_LOG_BIT_WARN)) return 0;
    if (!REDACursor_copyReadWriteArea(cursor, nullptr, rw, sizeof *rw, 0, 0)) {
        frame.fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_COPY_FAILURE_s, TABLE);
        return 0;
    }
    if (key != nullptr) {
        *key = *static_cast<const PRESLocalTopicKey *>(REDACursor_getKeyFnc(cursor));
    }
    if (localTypeWR != nullptr) {
        *localTypeWR =
            *static_cast<const REDAWeakReference *>(REDACursor_getReadOnlyAreaFnc(cursor));
    }
    return 1;
}

}  // namespace

const char *PRESTopic_getTypeName(PRESTopic *topic, REDAWorker *worker)
{
    PRESParticipant *p = topic->participant;
    PRESLocalTopicRW rw;
    REDAWeakReference localTypeWR = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference typeStringWR = REDA_WEAK_REFERENCE_INVALID;
    if (!readLocalTopic(p, &rw, nullptr, &localTypeWR, &topic->selfWR, "PRESTopic_getTypeName",
                        worker) ||
        !PRESParticipant_getTypeStringWeakReferenceFromLocalType(p, &typeStringWR, &localTypeWR,
                                                                 worker)) {
        return nullptr;
    }
    return PRESParticipant_getStringFromStringWeakReference(p, &typeStringWR, worker);
}

int PRESParticipant_lookupTypePluginParticipantData(PRESParticipant *p,
                                                    REDAWeakReference localTopicWR,
                                                    void **participantData, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_lookupTypePluginParticipantData";
    REDAWeakReference localTypeWR = REDA_WEAK_REFERENCE_INVALID;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicSecondCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    const int found = REDACursor_gotoWeakReference(cursor, nullptr, &localTopicWR);
    if (found) {
        localTypeWR = *static_cast<const REDAWeakReference *>(REDACursor_getReadOnlyAreaFnc(cursor));
    }
    frame.finish();
    if (!found) {
        PRESParticipant_logError(context, &LOG_INVALID_TOPIC);
        return 0;
    }
    cursor = frame.start(p->localTypeCursorPerWorker, "localType");
    if (cursor == nullptr) return 0;
    PRESLocalTypeRW typeRW;
    const int ok = REDACursor_gotoWeakReference(cursor, nullptr, &localTypeWR) &&
                   REDACursor_copyReadWriteArea(cursor, nullptr, &typeRW, sizeof typeRW, 0, 0);
    frame.finish();
    if (!ok) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, "localType");
        return 0;
    }
    *participantData = typeRW.participantData;
    return 1;
}

int PRESParticipant_getTopicDataFromLocalTopic(PRESParticipant *p, PRESSequenceOctet *topicData,
                                               const REDAWeakReference *localTopicWR,
                                               REDAWorker *worker)
{
    PRESLocalTopicRW rw;
    if (!readLocalTopic(p, &rw, nullptr, nullptr, localTopicWR,
                        "PRESParticipant_copyTopicDataFromLocalTopic", worker)) {
        return 0;
    }
    *topicData = rw.property.topicData;
    return 1;
}

int PRESParticipant_getTopicTypeWR(PRESParticipant *p, REDAWeakReference *pairWR,
                                   const REDAWeakReference *localTopicWR, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESParticipant_getTopicTypeWR",
                               worker);
    REDACursor *cursor = frame.start(p->localTopicSecondCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    PRESLocalTopicRW rw;
    const int ok = REDACursor_gotoWeakReference(cursor, nullptr, localTopicWR) &&
                   REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof rw, 0, 0) &&
                   rw.topicRecord.state == PRES_TOPIC_STATE_ENABLED;
    frame.finish();
    if (ok) *pairWR = rw.topicRecord.topicTypeWR;
    return ok;
}

/* ========================================================================
 * Listing */

int PRESParticipant_lockAllTopics(PRESParticipant *p, int *failReason, REDAWorker *worker)
{
    return REDAWorker_enterExclusiveArea(worker, failReason, p->tableEA);
}

int PRESParticipant_unlockAllTopics(PRESParticipant *p, int *failReason, REDAWorker *worker)
{
    return REDAWorker_leaveExclusiveArea(worker, failReason, p->tableEA);
}

int32_t PRESParticipant_getUserTopicCount(PRESParticipant *p, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESParticipant_getUserTopicCount",
                               worker);
    REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    return REDACursor_getTableRecordCountFnc(cursor);
}

REDACursor *PRESParticipant_getTopicIterator(PRESParticipant *p, int *failReason,
                                             REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESParticipant_getTopicIterator",
                               worker);
    REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, TABLE);
    if (cursor == nullptr) return nullptr;
    REDACursor_gotoTopFnc(cursor);
    setReason(failReason, PRES_RETCODE_OK);
    return frame.release();
}

PRESTopic *PRESParticipant_getNextTopic(PRESParticipant *, int *failReason, REDACursor *cursor,
                                        uint32_t kind, REDAWorker *)
{
    while (REDACursor_gotoNextFnc(cursor)) {
        PRESLocalTopicRW rw;
        if (!REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof rw, 0, 0)) {
            setReason(failReason, PRES_RETCODE_ERROR);
            PRESParticipant_logError("PRESPsService_getNextUserTopic", &JIX_LOG_GET_FAILURE_s,
                                     TABLE);
            return nullptr;
        }
        if ((rw.topicRecord.guid.objectId & 0xFFu) == kind) {
            setReason(failReason, PRES_RETCODE_OK);
            return rw.topic;
        }
    }
    setReason(failReason, PRES_RETCODE_OK);
    return nullptr;
}

void PRESParticipant_returnUserTopicIterator(PRESParticipant *, REDACursor *cursor)
{
    if (cursor != nullptr) REDACursor_finish(cursor);
}

/* ========================================================================
 * QoS */

namespace {

/* Octets of the members before deadline: 32-bit words only. */
constexpr size_t IMMUTABLE_PROPERTY_SIZE = offsetof(PRESTopicProperty, deadline);
static_assert(IMMUTABLE_PROPERTY_SIZE ==
                  sizeof(PRESDurabilityQosPolicy) + sizeof(PRESDurabilityServiceQosPolicy) +
                      sizeof(PRESOwnershipQosPolicy) + sizeof(PRESLivelinessQosPolicy) +
                      sizeof(PRESReliabilityQosPolicy) + sizeof(PRESDestinationOrderQosPolicy) +
                      sizeof(PRESHistoryQosPolicy) + sizeof(PRESResourceLimitsQosPolicy) +
                      sizeof(int32_t),
              "the immutable members compare as octets: no padding");

/* Starts perWorker's cursor on frame and opens the record of localTopicWR
 * for modification. Returns: the area, or NULL (logged under the frame's
 * context; what was started is finished with the frame). */
PRESLocalTopicRW *openTopic(REDACursorFrame &frame, REDACursorPerWorker *perWorker,
                            const REDAWeakReference *localTopicWR)
{
    REDACursor *cursor = frame.start(perWorker, TABLE);
    REDACursorFrameRecord record;
    if (cursor == nullptr || !frame.open(cursor, localTopicWR, TABLE, &record)) return nullptr;
    return static_cast<PRESLocalTopicRW *>(record.readWrite);
}

/* Copies the stored property into out, keeping out's own topic data
 * header. Returns: 1, or 0 (the topic data did not fit). */
int copyPropertyOut(PRESTopicProperty *out, const PRESTopicProperty &stored, const char *context)
{
    const PRESSequenceOctet own = out->topicData;
    *out = stored;
    out->topicData = own;
    if (own.octets == nullptr) return 1;
    if (!PRESSequenceOctet_copy(&out->topicData, &stored.topicData)) {
        PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, TABLE);
        return 0;
    }
    return 1;
}

bool isTopicEnabled(const PRESLocalTopicRW *rw)
{
    return rw->topicRecord.state == PRES_TOPIC_STATE_ENABLED;
}

}  // namespace

PRESTopicProperty PRESTopicProperty_default()
{
    PRESTopicProperty p;
    std::memset(&p, 0, sizeof p);
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    const PRESResourceLimitsQosPolicy unlimited = {1, -1, -1, 1, -1, 1, -1, 1};
    p.durabilityService.history = {0, 0, 1};
    p.durabilityService.resourceLimits = unlimited;
    p.liveliness.leaseDuration = infinite;
    p.reliability.kind = 1;
    p.reliability.maxBlockingTime = {0, 429496730}; /* 100 ms */
    p.history = {0, 0, 1};
    p.resourceLimits = unlimited;
    p.deadline = infinite;
    p.lifespan = infinite;
    return p;
}

int PRESTopic_setProperty(PRESTopic *topic, int *failReason, const PRESTopicProperty *property,
                          REDAWorker *worker)
{
    static const char *const context = "PRESTopic_setTopicProperty";
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipant *p = topic->participant;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    PRESLocalTopicRW *rw = openTopic(frame, p->localTopicCursorPerWorker, &topic->selfWR);
    if (rw == nullptr) frame.finish();
    int ok = 0;
    bool notify = false;
    REDAWeakReference pairWR = REDA_WEAK_REFERENCE_INVALID;
    if (rw != nullptr) {
        const bool enabled = isTopicEnabled(rw);
        if (enabled && std::memcmp(&rw->property, property, IMMUTABLE_PROPERTY_SIZE) != 0) {
            setReason(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
            frame.finish();
            REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA);
            return 0;
        }
        /* New topic data go into their buffer before any member is
         * taken: data the pool has no buffer for, or too long for it,
         * refuse the whole change. */
        PRESSequenceOctet data = rw->property.topicData;
        const bool dataChanged = PRESSequenceOctet_compare(&data, &property->topicData) != 0;
        bool ready = true;
        if (dataChanged && property->topicData.length > 0) {
            const bool take = data.octets == nullptr;
            if (take && !PRESParticipant_getBufferForSequenceOctet(
                            &data, p->localTopicTopicDataFastBufferPool)) {
                PRESParticipant_logError(context, &PRES_LOG_GET_BUFFER_FAILURE_s, TABLE);
                ready = false;
            } else if (!PRESSequenceOctet_copyFits(&data, &property->topicData)) {
                PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, TABLE);
                if (take) {
                    PRESParticipant_returnBufferFromSequenceOctet(
                        &data, p->localTopicTopicDataFastBufferPool);
                }
                ready = false;
            }
        }
        if (ready) {
            if (enabled) {
                rw->property.deadline = property->deadline;
                rw->property.latencyBudget = property->latencyBudget;
                rw->property.transportPriority = property->transportPriority;
                rw->property.lifespan = property->lifespan;
            } else {
                rw->property = *property;
            }
            rw->property.topicData = data;
            ok = 1;
            if (!dataChanged) {
                /* unchanged: nothing more to do */
            } else if (property->topicData.length == 0) {
                if (!PRESParticipant_returnBufferFromSequenceOctet(
                        &rw->property.topicData, p->localTopicTopicDataFastBufferPool)) {
                    PRESParticipant_logError(context, &PRES_LOG_RETURN_BUFFER_FAILURE_s, TABLE);
                    ok = 0;
                }
                std::memset(&rw->property.topicData, 0, sizeof rw->property.topicData);
                notify = ok && enabled;
            } else {
                PRESSequenceOctet_copy(&rw->property.topicData, &property->topicData);
                notify = enabled;
            }
        }
        pairWR = rw->topicRecord.topicTypeWR;
        frame.finish();
    }
    if (notify && !PRESTopic_notifyServicesOfTopicDataChange(p, &pairWR, &property->topicData,
                                                             worker)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "notify topic property change");
    }
    REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA);
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

int PRESParticipant_getPropertyFromLocalTopic(PRESParticipant *p, PRESTopicProperty *property,
                                              const REDAWeakReference *localTopicWR,
                                              REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getPropertyFromLocalTopic";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    PRESLocalTopicRW *rw = openTopic(frame, p->localTopicSecondCursorPerWorker, localTopicWR);
    if (rw == nullptr) return 0;
    const int ok = copyPropertyOut(property, rw->property, context);
    frame.finish();
    return ok;
}

int PRESTopic_getProperty(PRESTopic *topic, PRESTopicProperty *property, REDAWorker *worker)
{
    return PRESParticipant_getPropertyFromLocalTopic(topic->participant, property, &topic->selfWR,
                                                     worker);
}

/* ========================================================================
 * Listener and inconsistent-topic status */

int PRESParticipant_invokeInconsistentTopicListener(PRESParticipant *p, PRESLocalTopicRW *rw,
                                                    const REDAWeakReference *localTopicWR,
                                                    REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_invokeInconsistentTopicListener";
    const bool topicWants =
        (static_cast<uint32_t>(rw->listenerMask) & PRES_STATUS_INCONSISTENT_TOPIC) != 0;
    bool post = false;
    if (topicWants) {
        post = rw->listener != nullptr;
    } else if ((rw->topicRecord.guid.objectId & 0xFFu) != PRES_TOPIC_KIND_BUILTIN_STANDARD) {
        post = (PRESParticipant_getListenerMask(p) & PRES_STATUS_INCONSISTENT_TOPIC) != 0 &&
               PRESParticipant_getListener(p) != nullptr;
    }
    if (!post) {
        PRESStatusCondition_trigger(&rw->topicRecord.statusCondition,
                                    PRES_STATUS_INCONSISTENT_TOPIC, 0, worker);
        return 1;
    }
    const JIXNtpTime now = {0, 0};
    return PRESParticipant_postEvent(p, &p->inconsistentTopicInvokeListener.base, now,
                                     localTopicWR, sizeof *localTopicWR, context);
}

int PRESParticipant_incrementInconsistentTopicCount(PRESParticipant *p,
                                                    const REDAWeakReference *localTopicWR,
                                                    REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_incrementInconsistentTopicCount";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    PRESLocalTopicRW *rw = openTopic(frame, p->localTopicSecondCursorPerWorker, localTopicWR);
    if (rw == nullptr) return 0;
    int ok = 0;
    if (isTopicEnabled(rw)) {
        rw->totalCount += 1;
        rw->totalCountChange += 1;
        ok = PRESParticipant_invokeInconsistentTopicListener(p, rw, localTopicWR, worker);
    }
    frame.finish();
    return ok;
}

int PRESTopic_setListener(PRESTopic *topic, int *failReason, PRESTopicListener *listener,
                          uint32_t mask, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_setListener";
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipant *p = topic->participant;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    PRESLocalTopicRW *rw = openTopic(frame, p->localTopicCursorPerWorker, &topic->selfWR);
    if (rw == nullptr) return 0;
    rw->listener = listener;
    rw->listenerMask = static_cast<int32_t>(mask);
    int ok = 1;
    if (listener != nullptr && (mask & PRES_STATUS_INCONSISTENT_TOPIC) != 0 &&
        isTopicEnabled(rw) && rw->totalCountChange != 0) {
        ok = PRESParticipant_invokeInconsistentTopicListener(p, rw, &topic->selfWR, worker);
    }
    frame.finish();
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

PRESTopicListener *PRESTopic_getListener(PRESTopic *topic, REDAWorker *worker)
{
    PRESLocalTopicRW rw;
    if (!readLocalTopic(topic->participant, &rw, nullptr, nullptr, &topic->selfWR,
                        "PRESParticipant_getListener", worker)) {
        return nullptr;
    }
    return rw.listener;
}

int PRESTopic_callListener(PRESTopic *topic, int *, uint32_t statusMask, REDAWorker *worker)
{
    static const char *const context = "PRESTopic_callListener";
    if ((statusMask & PRES_STATUS_INCONSISTENT_TOPIC) == 0) return 1;
    PRESParticipant *p = topic->participant;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    PRESLocalTopicRW *rw = openTopic(frame, p->localTopicCursorPerWorker, &topic->selfWR);
    if (rw == nullptr) return 0;
    int ok = 0;
    if (isTopicEnabled(rw)) {
        PRESParticipant_onInvokeInconsistentTopicListener(p, rw, worker);
        ok = 1;
    } else {
        PRESParticipant_logError(context, &JIX_LOG_ALREADY_DESTROYED_s, TABLE);
    }
    frame.finish();
    return ok;
}

uint32_t PRESTopic_getStatusChanges(PRESTopic *topic, REDAWorker *worker)
{
    PRESLocalTopicRW rw;
    if (!readLocalTopic(topic->participant, &rw, nullptr, nullptr, &topic->selfWR,
                        "PRESTopic_getStatusChanges", worker)) {
        return 0;
    }
    return isTopicEnabled(&rw) && rw.totalCountChange != 0 ? PRES_STATUS_INCONSISTENT_TOPIC : 0;
}

int PRESTopic_getInconsistentTopicStatus(PRESTopic *topic, PRESInconsistentTopicStatus *status,
                                         int32_t clearChange, REDAWorker *worker)
{
    static const char *const context = "PRESTopic_getInconsistentTopicStatus";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    PRESLocalTopicRW *rw =
        openTopic(frame, topic->participant->localTopicCursorPerWorker, &topic->selfWR);
    if (rw == nullptr) return 0;
    status->totalCount = rw->totalCount;
    status->totalCountChange = rw->totalCountChange;
    if (clearChange) {
        rw->totalCountChange = 0;
        PRESStatusCondition_reset_trigger(&rw->topicRecord.statusCondition,
                                          PRES_STATUS_INCONSISTENT_TOPIC, worker);
    }
    frame.finish();
    return 1;
}

int PRESTopic_setInconsistentTopicStatus(PRESTopic *topic, int *,
                                         const PRESInconsistentTopicStatus *status,
                                         REDAWorker *worker)
{
    static const char *const context = "PRESTopic_setInconsistentTopicStatus";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    PRESLocalTopicRW *rw =
        openTopic(frame, topic->participant->localTopicCursorPerWorker, &topic->selfWR);
    if (rw == nullptr) return 0;
    int ok = 0;
    if (isTopicEnabled(rw)) {
        rw->totalCount = status->totalCount;
        rw->totalCountChange = status->totalCountChange;
        ok = 1;
    } else {
        PRESParticipant_logError(context, &LOG_NOT_ENABLED_s, TABLE);
    }
    frame.finish();
    return ok;
}

/* ========================================================================
 * Lookups through a local topic's reference */

int PRESParticipant_lookupLocalTopicWR(PRESParticipant *p, REDAWeakReference *localTopicWR,
                                       const char *topicName, REDAWorker *worker)
{
    if (PRESParticipant_lookupTopicOrLocalTopicWR(p, localTopicWR, topicName, worker) != nullptr) {
        return 1;
    }
    unset(localTopicWR);
    return 0;
}

const char *PRESTopic_getTopicNameFromWR(const REDAWeakReference *localTopicWR,
                                         PRESParticipant *p, REDAWorker *worker)
{
    PRESLocalTopicRW rw;
    PRESLocalTopicKey key;
    if (!readLocalTopic(p, &rw, &key, nullptr, localTopicWR, "PRESTopic_getTopicNameFromWR",
                        worker)) {
        return nullptr;
    }
    return PRESParticipant_getStringFromStringWeakReference(p, &key.topicStringWR, worker);
}

int PRESTopic_getLocalTypeRO(const REDAWeakReference *localTopicWR, PRESLocalTypeRO *localTypeRO,
                             PRESParticipant *p, REDAWorker *worker)
{
    static const char *const context = "PRESTopic_getLocalTypeRO";
    PRESLocalTopicRW rw;
    REDAWeakReference localTypeWR = REDA_WEAK_REFERENCE_INVALID;
    if (!readLocalTopic(p, &rw, nullptr, &localTypeWR, localTopicWR, context, worker)) return 0;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTypeCursorPerWorker, "localType");
    if (cursor == nullptr) return 0;
    const int ok = REDACursor_gotoWeakReference(cursor, nullptr, &localTypeWR);
    if (ok) {
        std::memcpy(localTypeRO, REDACursor_getReadOnlyAreaFnc(cursor), sizeof *localTypeRO);
    } else {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "local type");
    }
    return ok;
}

int PRESTopic_typeRequiresFilterOnSerialized(const REDAWeakReference *localTopicWR,
                                             int32_t *requiresFilter, PRESParticipant *p,
                                             REDAWorker *worker)
{
    PRESLocalTypeRO ro;
    if (!PRESTopic_getLocalTypeRO(localTopicWR, &ro, p, worker)) return 0;
    *requiresFilter = ro.requiresFilterOnSerialized;
    return 1;
}

int PRESTopic_getTypeObjectWR(const REDAWeakReference *localTopicWR,
                              REDAWeakReference *typeObjectWR, PRESParticipant *p,
                              REDAWorker *worker)
{
    PRESLocalTypeRO ro;
    if (!PRESTopic_getLocalTypeRO(localTopicWR, &ro, p, worker)) return 0;
    *typeObjectWR = ro.typeObjectWR;
    return 1;
}
