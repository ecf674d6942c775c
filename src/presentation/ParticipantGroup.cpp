/* ParticipantGroup: group creation and destruction through the services,
 * and the ignore table's writers.
 *
 * Design notes
 * 1. The bound of the ignore table is checked before the GUID is looked
 *    up: a full table refuses even a GUID it holds already.
 * 2. An endpoint is removed through slot 7 of its service; NOT_FOUND means
 *    discovery has not announced it yet, and the record alone keeps it out
 *    when it does. */
#include "presentation/ParticipantGroup.h"

#include "presentation/ParticipantImpl.h"

#include <cstddef>

// Works as a thin layer over the participant's services: creation and endpoint removal look the
// service up by id, destruction takes the one the group itself remembers, and the chosen slot is
// cast to its typed signature and called. Ignoring an endpoint runs in two steps, the table record
// and then the removal, and the second is tried only if the first succeeded. The check here
// compares just the offset of userObject, which pins the header PRESGroup repeats field by field
// from PRESTopic.
static_assert(offsetof(PRESGroup, userObject) == offsetof(PRESTopic, userObject),
              "groups share the entity header");

namespace {

const char *const TABLE = "ignoredEntity";

typedef int (*RemoveRemoteEndpointFunction)(PRESService *service, int *failReason,
                                            const MIGRtpsGuid *guid, REDAWorker *worker);

/* Slot 7 of the service serviceId. Returns: its result, or 0 with ERROR
 * when there is no such service (a warning). */
int removeRemoteEndpoint(PRESParticipant *p, int *failReason, int32_t serviceId,
                         const MIGRtpsGuid *guid, REDAWorker *worker)
{
    *failReason = PRES_RETCODE_ERROR;
    PRESService *service = PRESParticipant_getService(p, serviceId);
    // ERROR, set above, stays in *failReason on this path, so the caller cannot take a missing
    // service for NOT_FOUND, which it tolerates.
    if (service == nullptr || service->removeRemoteEndpoint == nullptr) {
        PRESParticipant_logWarning("PRESParticipant_ignoreRemoteEndpoint",
                                   &PRES_LOG_PARTICIPANT_NO_SERVICE_d, serviceId);
        return 0;
    }
    // The cast must name the signature the service's function was defined with, since calling
    // through another function type is undefined.
    return reinterpret_cast<RemoveRemoteEndpointFunction>(service->removeRemoteEndpoint)(
        service, failReason, guid, worker);
}

}  // namespace

PRESGroup *PRESParticipant_createGroup(PRESParticipant *p, int *failReason, int32_t *autoEnable,
                                       int32_t serviceId, int32_t kindOrObjectId,
                                       const void *property, const void *listener,
                                       uint32_t listenerMask, REDAExclusiveArea *groupEA,
                                       REDAWorker *worker)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    PRESService *service = PRESParticipant_getService(p, serviceId);
    if (service == nullptr || service->createGroup == nullptr) {
        PRESParticipant_logWarning("PRESParticipant_createGroup",
                                   &PRES_LOG_PARTICIPANT_NO_SERVICE_d, serviceId);
        return nullptr;
    }
    PRESGroup *group = reinterpret_cast<PRESService_createGroupFunction>(service->createGroup)(
        service, failReason, autoEnable, kindOrObjectId, property, listener, listenerMask,
        groupEA, worker);
    // Runs on success only: when the service returns NULL, *failReason keeps its reason, or the
    // ERROR preset above if it wrote none.
    if (group != nullptr) {
        if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
        if (autoEnable != nullptr) *autoEnable = p->property.entityFactoryAutoenable;
    }
    return group;
}

int PRESParticipant_destroyGroup(PRESParticipant *, int *failReason, PRESGroup *group,
                                 REDAWorker *worker)
{
    // The group must be non-null and still carry its service; the participant argument plays no
    // part.
    PRESService *service = group->service;
    return reinterpret_cast<PRESService_destroyGroupFunction>(service->destroyGroup)(
        service, failReason, group, worker);
}

int PRESParticipant_assertEntityToIgnoreTable(PRESParticipant *p, const MIGRtpsGuid *guid,
                                              REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_assertEntityToIgnoreTable";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->ignoredEntityCursorPerWorker, TABLE, true);
    // No log line here, because the frame reports its own failures through the logger it was
    // given.
    if (cursor == nullptr) return 0;
    const int32_t maximum = p->property.ignoredEntityTable.maximal;
    int ok = 0;
    // With maximum 2, a table of one record accepts another (1 < 2) and a table of two refuses (2
    // < 2 fails); maximum 0 refuses all.
    if (maximum == -1 || REDACursor_getTableRecordCountFnc(cursor) < maximum) {
        const uint32_t key[4] = {guid->hostId, guid->appId, guid->instanceId, guid->objectId};
        int existed = 0;
        PRESParticipant_noteIgnoredEntity(p);
        // existed is not read afterwards: below the bound, a GUID recorded before gives a non-null
        // area too, so ignoring it twice succeeds.
        ok = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &existed, nullptr, key,
                                                     nullptr, p->tableEA) != nullptr;
    }
    // Reached both when the bound refused the GUID and when the assertion returned NULL, so the
    // two log the same line.
    if (!ok) PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, TABLE);
    return ok;
}

int PRESParticipant_ignoreRemoteEndpoint(PRESParticipant *p, int32_t serviceId,
                                         const MIGRtpsGuid *guid, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_ignoreRemoteEndpoint";
    // Recording comes first so that an endpoint announced again right after its removal already
    // meets the record.
    if (!PRESParticipant_assertEntityToIgnoreTable(p, guid, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "assert entity to ignore table");
        return 0;
    }
    int reason = PRES_RETCODE_ERROR;
    // A result of 0 with NOT_FOUND falls through to return 1; 0 with another reason is a failure,
    // and the record is not rolled back.
    if (!removeRemoteEndpoint(p, &reason, serviceId, guid, worker) &&
        reason != PRES_RETCODE_NOT_FOUND) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "remove remote endpoint");
        return 0;
    }
    return 1;
}
