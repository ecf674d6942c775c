/* ParticipantService: the participant's service list and its interned
 * names (the "string" table).
 *
 * Design notes
 * 1. Service nodes are linked first: the newest service is asked first by
 *    every fan-out. The list changes only inside tableEA.
 * 2. A name is stored once with a reference count. Add and remove lock the
 *    table (tableEA) for the whole call; every count change happens with
 *    the record's area open through the cursor, and the records' area is
 *    topicSemaphoreEA, so a new record is inserted while it is held.
 * 3. Names longer than 255 characters are refused before they reach the
 *    256-octet key: nothing is truncated, and no key is copied past its end.
 * 4. changeCount never removes a record; remove deletes it at 0 or less. */
#include "presentation/ParticipantImpl.h"

#include "presentation/CountedRecord.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

// Registers services with a participant under a numeric id, and hands out weak references to names
// held in the string table. Registration and removal enter tableEA, find the node through one
// shared walk of the list and leave the area on a common exit path. The name functions work
// through the calling worker's cursor on the string table: adding counts a user and yields a
// reference, a lookup finds the reference of a name already there without counting, and the
// remaining calls start from such a reference. A caller therefore pairs a successful add with one
// remove and may read the name in between.
const char *const STRING_TABLE = "string";

/* The key of a name: copied into 256 octets. Returns: false (logged under
 * context) when the name is too long. */
bool makeKey(char (&key)[PRES_PARTICIPANT_STRING_KEY_SIZE], const char *name, const char *context)
{
    // A null name is refused here, before strnlen would read through it. The callers see the same
    // false as for a name that is too long.
    if (name == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    // The scan stops after 256 octets, which is enough to decide. A name of 255 characters gives
    // 255 and passes, leaving key[255] as its terminator; one of 256 characters gives 256 and is
    // refused.
    const size_t length = strnlen(name, PRES_PARTICIPANT_STRING_KEY_SIZE);
    if (length >= static_cast<size_t>(PRES_PARTICIPANT_STRING_KEY_SIZE)) {
        PRESParticipant_logError(context, &PRES_LOG_NAME_TOO_LONG_d,
                                 static_cast<int>(std::strlen(name)));
        return false;
    }
    // The whole key is cleared first because memcpy brings no terminator. The zeros behind the
    // name end the string for the strcmp and strlen used on keys, and leave no stack residue in
    // the stored record.
    std::memset(key, 0, sizeof key);
    std::memcpy(key, name, length);
    return true;
}

// Enters the area that guards the service list. On false the caller does not hold the area, so it
// must return at once without touching the list and without calling leaveTable.
bool enterTable(PRESParticipant *p, const char *context, REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s, REDAWorker_getName(worker));
        return false;
    }
    return true;
}

// A failure to leave is logged and not reported to the caller, because the work done under the
// area has already taken effect and its result stands.
void leaveTable(PRESParticipant *p, const char *context, REDAWorker *worker)
{
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s, REDAWorker_getName(worker));
    }
}

/* Goes to reference and opens its read-write area. Returns: the count, or
 * NULL (logged). */
PRESStringRW *modifyByReference(REDACursorFrame &frame, REDACursor *cursor,
                                const REDAWeakReference *reference)
{
    // The cursor has to stand on the record before its read-write area can be opened. A reference
    // that leads to no record ends here with NULL, and no count is touched.
    if (!frame.gotoReference(cursor, reference, STRING_TABLE)) return nullptr;
    return static_cast<PRESStringRW *>(frame.modify(cursor, STRING_TABLE));
}

}  // namespace

/* ========================================================================
 * Services */

int PRESParticipant_assertService(PRESParticipant *p, int32_t serviceId, PRESService *service,
                                  REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_assertService";
    if (!enterTable(p, context, worker)) return 0;
    int ok = 1;
    // The lookup and the insertion happen in one stay inside tableEA, so two threads registering
    // the same id cannot both find it free.
    PRESParticipantServiceNode *existing = PRESParticipant_getServiceNode(p, serviceId);
    if (existing != nullptr) {
        // Registering the same service again under its id succeeds without a second node or a
        // higher serviceCount, so one remove undoes any number of such calls. A different service
        // under a taken id is refused and the first one stays.
        if (existing->service != service) {
            PRESParticipant_logWarning(context, &PRES_LOG_PARTICIPANT_SERVICE_EXISTS_d, serviceId);
            ok = 0;
        }
    } else {
        PRESParticipantServiceNode *node = nullptr;
        if (JIXOsapiHeap_allocateStructure(&node, PRESParticipantServiceNode) == nullptr) {
            PRESParticipant_logError(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                     static_cast<int>(sizeof(PRESParticipantServiceNode)));
            ok = 0;
        } else {
            node->serviceId = serviceId;
            node->service = service;
            // The rates start as infinite, which stands for no rate set. removeService compares
            // the seconds of the first two against this value to notice a rate that was left
            // behind.
            for (JIXNtpTime &rate : node->livelinessUpdateRate) {
                rate.sec = JIX_NTP_TIME_SEC_INFINITE;
                rate.frac = JIX_NTP_TIME_FRAC_INFINITE;
            }
            REDAInlineList_addNodeToFrontEA(&p->serviceList, &node->node);
            ++p->serviceCount;
        }
    }
    leaveTable(p, context, worker);
    return ok;
}

// Takes a service out of the list and frees its node; the service object itself is left to its
// owner. *failReason starts as PRES_RETCODE_ERROR, which is what a caller sees when the area
// cannot be entered, and each later outcome replaces it: not found, groups still present, or OK.
int PRESParticipant_removeService(PRESParticipant *p, int *failReason, int32_t serviceId,
                                  REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_removeService";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (!enterTable(p, context, worker)) return 0;
    int ok = 0;
    PRESParticipantServiceNode *node = PRESParticipant_getServiceNode(p, serviceId);
    if (node == nullptr) {
        PRESParticipant_logWarning(context, &PRES_LOG_PARTICIPANT_NO_SERVICE_d, serviceId);
        if (failReason != nullptr) *failReason = PRES_RETCODE_NOT_FOUND;
    } else if (node->service != nullptr && node->service->hasGroup != nullptr &&
               node->service->hasGroup(node->service, worker)) {
        PRESParticipant_logWarning(context, &PRES_LOG_PARTICIPANT_SERVICE_HAS_GROUP);
        if (failReason != nullptr) *failReason = PRES_RETCODE_PRECONDITION_NOT_MET;
    } else {
        // The node is unlinked before it is cleared and freed, since clearing it would also wipe
        // the links that the list needs to close the gap.
        REDAInlineList_removeNodeEA(&p->serviceList, &node->node);
        --p->serviceCount;
        // A finite rate at this point draws a warning and nothing more: the node is already
        // unlinked, and the removal goes on and succeeds.
        if (node->livelinessUpdateRate[0].sec != JIX_NTP_TIME_SEC_INFINITE ||
            node->livelinessUpdateRate[1].sec != JIX_NTP_TIME_SEC_INFINITE) {
            PRESParticipant_logWarning(context, &PRES_LOG_PARTICIPANT_SERVICE_RATE_ERROR);
        }
        std::memset(node, 0, sizeof *node);
        JIXOsapiHeap_freeStructure(node);
        if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
        ok = 1;
    }
    leaveTable(p, context, worker);
    return ok;
}

// Walks the list from the newest service and returns the first node with this id, or NULL. It
// enters no area itself; assertService and removeService call it with tableEA held, and the node
// it returns stays usable only until it is removed.
PRESParticipantServiceNode *PRESParticipant_getServiceNode(const PRESParticipant *p,
                                                           int32_t serviceId)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->serviceList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The cast relies on the list link lying at the very start of the service node. Moving
        // another field in front of it would break this walk and the one in
        // removeRemoteEndpointsFromServices.
        PRESParticipantServiceNode *node = reinterpret_cast<PRESParticipantServiceNode *>(n);
        if (node->serviceId == serviceId) return node;
    }
    return nullptr;
}

// NULL means that the id is unknown, or that a node was registered with a null service; the two
// cases look the same to the caller.
PRESService *PRESParticipant_getService(const PRESParticipant *p, int32_t serviceId)
{
    PRESParticipantServiceNode *node = PRESParticipant_getServiceNode(p, serviceId);
    return node != nullptr ? node->service : nullptr;
}

// Tells the services that the endpoints of a remote participant are gone. The result is 1 when
// every service accepted, and also for an empty list; one refusal turns it into 0. No area is
// entered here, so the list must not change during the walk.
int PRESParticipant_removeRemoteEndpointsFromServices(PRESParticipant *p,
                                                      const MIGRtpsGuid *remotePrefix,
                                                      int32_t flags, REDAWorker *worker)
{
    int ok = 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->serviceList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESService *service = reinterpret_cast<PRESParticipantServiceNode *>(n)->service;
        // A service without this callback counts as a refusal, so the total becomes 0 while the
        // walk carries on with the next node.
        if (service->removeMatchingRemoteEndpoints == nullptr ||
            !service->removeMatchingRemoteEndpoints(service, remotePrefix, flags, worker)) {
            ok = 0; /* every service is asked all the same */
        }
    }
    return ok;
}

/* ========================================================================
 * Interned names */

int PRESParticipant_addStringWeakReference(PRESParticipant *p, int *failReason,
                                           REDAWeakReference *reference, const char *name,
                                           REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_addStringWeakReference";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    char key[PRES_PARTICIPANT_STRING_KEY_SIZE];
    // Checked before the cursor is started, so an unusable name leaves the table untouched and is
    // told apart as a bad parameter from the general error set above.
    if (!makeKey(key, name, context)) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_BAD_PARAMETER;
        return 0;
    }
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    // The last argument makes this start lock the table for the whole call; the lookup further
    // down omits it. Without the lock two workers could both find the name absent and both try to
    // insert it.
    REDACursor *cursor = frame.start(p->stringCursorPerWorker, STRING_TABLE, true);
    if (cursor == nullptr) return 0;
    /* The record's area is topicSemaphoreEA: the insertion holds it. */
    const PRESCountedRecordFailure failed =
        PRESCountedRecord_addUser<PRESStringRW>(cursor, key, p->topicSemaphoreEA, reference);
    // Two of the failures are logged here with the table's name. Any other one still gives 0, with
    // *failReason left at PRES_RETCODE_ERROR.
    if (failed == PRESCountedRecordFailure::MODIFY) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, STRING_TABLE);
    } else if (failed == PRESCountedRecordFailure::GET_WEAK_REFERENCE) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, STRING_TABLE);
    }
    const int ok = failed == PRESCountedRecordFailure::NONE;
    if (ok && failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return ok;
}

// Finds the reference of a name that is already stored and leaves its count alone, so the result
// must not be handed to removeStringWeakReference as if it had been added. An unknown name returns
// 0 without a log entry, unlike a name that makeKey refuses.
int PRESParticipant_lookupStringWeakReference(PRESParticipant *p, REDAWeakReference *reference,
                                              const char *name, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_lookupStringWeakReference";
    char key[PRES_PARTICIPANT_STRING_KEY_SIZE];
    if (!makeKey(key, name, context)) return 0;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->stringCursorPerWorker, STRING_TABLE);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        /* The record's existing reference: a lookup creates none. */
        ok = REDACursor_lookupWeakReference(cursor, nullptr, reference);
        if (!ok) PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, STRING_TABLE);
    }
    return ok;
}

// Returns the name as it lies in the record's key, not a copy, and the cursor is finished by the
// time the caller sees it. The pointer is therefore good only while the record exists, which a
// caller ensures by holding a counted user of the name.
const char *PRESParticipant_getStringFromStringWeakReference(PRESParticipant *p,
                                                             const REDAWeakReference *reference,
                                                             REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getStringFromStringWeakReference";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->stringCursorPerWorker, STRING_TABLE);
    if (cursor == nullptr) return nullptr;
    const char *name = nullptr;
    if (frame.gotoReference(cursor, reference, STRING_TABLE)) {
        name = static_cast<const char *>(REDACursor_getKeyFnc(cursor));
        if (name == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, STRING_TABLE);
        }
    }
    return name;
}

// maximumLength does not count the terminator, so destination needs room for maximumLength + 1
// octets. With 4, the name "Test" is copied as 5 octets and "Tests" is refused; a refusal writes
// nothing to destination.
int PRESParticipant_copyStringFromStringWeakReference(PRESParticipant *p, char *destination,
                                                      int32_t maximumLength,
                                                      const REDAWeakReference *reference,
                                                      REDAWorker *worker)
{
    const char *name = PRESParticipant_getStringFromStringWeakReference(p, reference, worker);
    if (name == nullptr || maximumLength < 0) return 0;
    const size_t length = std::strlen(name);
    if (length > static_cast<size_t>(maximumLength)) return 0;
    std::memcpy(destination, name, length + 1);
    return 1;
}

// Adds delta, which may be negative, to the user count of a stored name. A count that falls to 0
// here leaves the record in place and its references valid until removeStringWeakReference is
// called.
int PRESParticipant_changeCountInStringWeakReference(PRESParticipant *p,
                                                     const REDAWeakReference *reference,
                                                     int32_t delta, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_changeCountInStringWeakReference";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->stringCursorPerWorker, STRING_TABLE);
    if (cursor == nullptr) return 0;
    PRESStringRW *rw = modifyByReference(frame, cursor, reference);
    if (rw != nullptr) rw->referenceCount += delta;
    return rw != nullptr;
}

// Gives back one user of a name and deletes the record with the last one. From a count of 2 it
// leaves 1 and keeps the record; from 1, or from a 0 left by changeCount, it reaches 0 or less and
// deletes. Both outcomes return 1.
int PRESParticipant_removeStringWeakReference(PRESParticipant *p, const REDAWeakReference *reference,
                                              REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_removeStringWeakReference";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->stringCursorPerWorker, STRING_TABLE, true);
    if (cursor == nullptr) return 0;
    int ok = 0;
    PRESStringRW *rw = modifyByReference(frame, cursor, reference);
    if (rw != nullptr) {
        ok = 1;
        if (--rw->referenceCount <= 0) {
            // The read-write area is closed before the record is removed through the same cursor.
            // From here on rw must not be used, as it points into the area just given up.
            REDACursor_finishReadWriteArea(cursor);
            if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                         STRING_TABLE);
                ok = 0;
            }
        }
    }
    return ok;
}
