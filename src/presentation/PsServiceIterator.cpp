/* Walks over the service's tables and the lookups of local entities
 * (PsServiceIterator.h). */
#include "presentation/PsServiceIterator.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceEndpointSettings.h"

#include "platform/Log.h"

#include <cstring>

namespace {

// The remote walks hand these names to the cursor start; the local tables use the
// PRES_PS_SERVICE_TABLE_NAME constants instead.
const char *const REMOTE_WRITER_TABLE = "pres psRemoteWriter";
const char *const REMOTE_READER_TABLE = "pres psRemoteReader";

// Lets the walks and lookups report a reason without each checking for null: several callers, such
// as the remote walks and the lookups from a group, have no reason to give back and pass nullptr.
void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

// All four words must agree. The table keys hold only object ids, so a lookup that has matched a
// key still needs this to check the host, application and instance words.
bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}

/* Starts a walk on perWorker, locked or not, before the first record. */
REDACursor *startWalk(REDACursorPerWorker *perWorker, const char *table, bool lock, int *failReason,
                      const char *context, REDAWorker *worker)
{
    // ERROR is set before the start and replaced by OK only once the cursor stands at the top, so
    // the early null return leaves ERROR with the caller.
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(perWorker, table, lock);
    if (cursor == nullptr) return nullptr;
    REDACursor_gotoTopFnc(cursor);
    setReason(failReason, PRES_RETCODE_OK);
    return frame.release(); /* the walk's caller finishes it */
}

/* Starts a locked remote endpoint walk and counts the table's records. */
int beginRemoteWalk(REDACursorPerWorker *perWorker, const char *table,
                    PRESPsServiceIterator **iteratorOut, int32_t *count, const char *context,
                    REDAWorker *worker)
{
    *iteratorOut = startWalk(perWorker, table, true, nullptr, context, worker);
    // On failure the caller's iterator is null and its count is left unwritten.
    if (*iteratorOut == nullptr) return 0;
    // Read through the started cursor, so the count comes from the same locked walk that the
    // caller goes on to step through.
    if (count != nullptr) *count = REDACursor_getTableRecordCountFnc(*iteratorOut);
    return 1;
}

/* The handle of an endpoint's area and the flags the walk reports. */
PRESPsWriter *handleOf(PRESPsServiceWriterRW *rw) { return &rw->writer; }
// The overloads let the templates below work on either record type: the area type alone selects
// the handle, and it also fixes the return type of nextEndpoint.
PRESPsReader *handleOf(PRESPsServiceReaderRW *rw) { return &rw->reader; }

// One step of a local endpoint walk. The reason is set to OK before the step, so running off the
// end gives null with OK, while an area that cannot be opened gives null with the reason from the
// modify call.
template <typename RW>
auto nextEndpoint(int *failReason, int32_t *anonymous, int32_t *reliable, REDACursor *cursor,
                  const char *table, const char *context) -> decltype(handleOf((RW *)nullptr))
{
    setReason(failReason, PRES_RETCODE_OK);
    if (!REDACursor_gotoNextFnc(cursor)) return nullptr;
    // Preset to ERROR so that a failure is still reported as one if the call leaves the reason
    // unwritten.
    int reason = PRES_RETCODE_ERROR;
    auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor, &reason));
    if (rw == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
        setReason(failReason, reason);
        return nullptr;
    }
    // The handle is the address of a member inside the record's area, not a copy of it.
    auto *handle = handleOf(rw);
    if (PRESPsService_isDestroyedState(handle->state)) {
        handle = nullptr;
    } else {
        // The caller receives the masked bit itself, so the value is 0 or 2 and must be tested
        // against zero, not against 1. A mask of 3 gives 2; a mask of 1 gives 0.
        if (anonymous != nullptr) {
            *anonymous = static_cast<int32_t>(rw->serviceRegistrationMask & 2u);
        }
        // Both flags are written only when a handle is returned; on the other paths the caller's
        // variables keep their earlier values.
        if (reliable != nullptr) *reliable = rw->qos.reliable;
    }
    // Both branches above come through here, so the area opened for this record is closed before
    // the cursor is stepped again.
    REDACursor_finishReadWriteArea(cursor);
    return handle;
}

/* The group area's handle: both group areas hold the endpoint count, then
 * the handle. */
void *groupHandleOf(void *rw, uint32_t objectId)
{
    // Any id that is not of a writer group kind is read as a reader group, so the caller must have
    // settled that the id names a group, and that it belongs to the table the area came from.
    if (PRESPsService_isWriterGroupKind(objectId)) {
        return &static_cast<PRESPsServiceWriterGroupRW *>(rw)->group;
    }
    return &static_cast<PRESPsServiceReaderGroupRW *>(rw)->group;
}

/* The GUID of a group handle of either kind (they share their head). */
const MIGRtpsGuid &groupGuidOf(const void *group)
{
    // The cast is used for reader groups too, so the GUID must stay at the same place in both
    // handle types. endpointsOf depends on this: it reads the GUID to find out which kind of group
    // it was given.
    return static_cast<const PRESPsWriterGroup *>(group)->guid;
}

/* Walks the endpoint table of perWorker, without a lock, for the endpoint
 * whose key's object id and handle's GUID are guid's. */
template <typename RW>
void *findEndpointByGuid(REDACursorPerWorker *perWorker, const char *table, const MIGRtpsGuid &guid,
                         int *failReason, const char *context, REDAWorker *worker)
{
    // After a successful start the reason is OK, so a null result with OK means that no record
    // matched.
    REDACursor *cursor = startWalk(perWorker, table, false, failReason, context, worker);
    if (cursor == nullptr) return nullptr;
    void *found = nullptr;
    // The endpoint key starts with the group's object id, which a GUID does not carry, so there is
    // no key to seek and the table is read record by record until a match.
    while (found == nullptr && REDACursor_gotoNextFnc(cursor)) {
        const auto *key =
            static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(cursor));
        // The key is checked first so that areas are opened only for records whose object id
        // already matches.
        if (key->endpointOid != guid.objectId) continue;
        auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            setReason(failReason, PRES_RETCODE_ERROR);
            // Leaves the loop instead of returning, so that the cursor is still finished below.
            break;
        }
        // Only the address is stored here; the loop condition ends the walk once the area has been
        // closed.
        if (sameGuid(handleOf(rw)->guid, guid)) found = handleOf(rw);
        REDACursor_finishReadWriteArea(cursor);
    }
    REDACursor_finish(cursor);
    return found;
}

/* A writer's sessions as its record has them: fixed at its creation. */
int32_t sessionsOf(const PRESPsServiceWriterRW *rw)
{
    // A writer can occupy several consecutive numbers, depending on its channel count and on
    // whether topic query dispatch is enabled.
    return PRESPsService_writerSessionCount(rw->enabled.channelCount,
                                            rw->qos.topicQueryDispatch.enable);
}
// A reader occupies a single number, which is why PRESPsService_lookupEndpointOnGuids passes 1 as
// the longest run for readers.
int32_t sessionsOf(const PRESPsServiceReaderRW *) { return 1; }

/* Walks the endpoint table of perWorker, without a lock, for an endpoint
 * of oid's kind whose numbers (its object id shifted right by 8, and one
 * more for each further session) meet the sessions numbers from oid's.
 * Only an endpoint numbered below oid and less than longest (the most
 * sessions an endpoint of the table can have) from it can reach oid with
 * its sessions: only those records' areas are read. */
template <typename RW>
void *findEndpointOnNumbers(REDACursorPerWorker *perWorker, const char *table, uint32_t oid,
                            uint32_t sessions, uint32_t longest,
                            const PRESPsServiceEndpointKey *passOver, int *failReason,
                            const char *context, REDAWorker *worker)
{
    REDACursor *cursor = startWalk(perWorker, table, false, failReason, context, worker);
    if (cursor == nullptr) return nullptr;
    const uint32_t kind = oid & PRES_PS_SERVICE_KIND_MASK;
    // The kind and the number are compared separately: two endpoints with the same number but
    // different kinds do not collide.
    const uint32_t first = oid >> 8;
    void *found = nullptr;
    while (found == nullptr && REDACursor_gotoNextFnc(cursor)) {
        const auto *key =
            static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(cursor));
        if ((key->endpointOid & PRES_PS_SERVICE_KIND_MASK) != kind) continue;
        // Both key words must match for a record to be passed over, so an endpoint with the same
        // object id in another group is still considered. A null passOver excludes nothing.
        if (passOver != nullptr && key->groupOid == passOver->groupOid &&
            key->endpointOid == passOver->endpointOid) {
            continue;
        }
        const uint32_t number = key->endpointOid >> 8;
        // The comparison picks the direction of the subtraction, so the unsigned difference never
        // wraps. With first 10 and sessions 3 the wanted numbers are 10 to 12: number 12 stays (2
        // < 3) and 13 is skipped. Below, with longest 4, number 7 stays for a closer look (3 < 4)
        // and 6 is skipped. With longest 1 every lower number is skipped.
        if (number >= first ? number - first >= sessions : first - number >= longest) continue;
        auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            setReason(failReason, PRES_RETCODE_ERROR);
            break;
        }
        // A number at or above first has already been shown to overlap by the filter. A lower one
        // overlaps only if its own sessions reach first: from 7 towards 10 the distance is 3, so 4
        // sessions (7 to 10) collide and 3 (7 to 9) do not.
        if (number >= first || first - number < static_cast<uint32_t>(sessionsOf(rw))) {
            found = handleOf(rw);
        }
        REDACursor_finishReadWriteArea(cursor);
    }
    REDACursor_finish(cursor);
    return found;
}

/* Goes to key in the table of perWorker and gives the handle of the
 * record when matches(area) holds. */
template <typename Handle, typename Matches>
void *findByKey(REDACursorPerWorker *perWorker, const char *table, const void *key, int *failReason,
                const char *context, REDAWorker *worker, Handle handle, Matches matches)
{
    // Serves as a plain start here, since the seek below does not step through the records. It
    // also sets the reason to OK, which is what remains when the key is absent.
    REDACursor *cursor = startWalk(perWorker, table, false, failReason, context, worker);
    if (cursor == nullptr) return nullptr;
    void *found = nullptr;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        // Both callbacks receive this untyped area and cast it themselves, so the table passed in
        // must be the one whose record type they expect.
        void *rw = REDACursor_modifyReadWriteArea(cursor, nullptr);
        if (rw == nullptr) {
            PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, table);
            setReason(failReason, PRES_RETCODE_ERROR);
        } else {
            // The key alone does not settle the match. A record that is found but refused by
            // matches gives null with OK, just like an absent key.
            if (matches(rw)) found = handle(rw);
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    REDACursor_finish(cursor);
    return found;
}

// Group tables are keyed by the object id alone, so a group's GUID leads straight to its record,
// unlike an endpoint's GUID in findEndpointByGuid.
void *findGroup(PRESPsService *service, const MIGRtpsGuid &guid, int *failReason,
                const char *context, REDAWorker *worker)
{
    // Everything that is not a writer group goes to the reader group table;
    // PRESPsService_lookupEntity checks for the two group kinds before calling.
    const bool writers = PRESPsService_isWriterGroupKind(guid.objectId);
    REDACursorPerWorker *perWorker =
        writers ? service->writerGroupCursor[PRES_PS_SERVICE_GROUP_LOOKUP_SLOT]
                : service->readerGroupCursor[PRES_PS_SERVICE_GROUP_LOOKUP_SLOT];
    const char *table =
        writers ? PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
    const uint32_t key = guid.objectId;
    return findByKey(
        perWorker, table, &key, failReason, context, worker,
        [&guid](void *rw) { return groupHandleOf(rw, guid.objectId); },
        [&guid](void *rw) {
            // The seek has matched only the object id; the comparison also rejects a GUID whose
            // host, application or instance word differs.
            return sameGuid(groupGuidOf(groupHandleOf(rw, guid.objectId)), guid);
        });
}

/* The endpoint table of a group: writers for a publisher, readers for a
 * subscriber, through the lookup slot. */
struct GroupEndpoints {
    // Cursor source for the endpoint table, taken from the endpoint lookup slot of the service.
    REDACursorPerWorker *perWorker;
    // Name of the same table, used to start the cursor and in the error logs.
    const char *table;
    // Selects the record type used to read the areas, so it must agree with perWorker: a wrong
    // value would read one record type as the other.
    bool writers;
};

/* Returns: false for a handle of another kind (a precondition failure). */
bool endpointsOf(PRESPsService *service, const void *group, GroupEndpoints *out,
                 const char *context)
{
    // The kind comes from the group's own GUID, so callers pass an untyped handle and need not say
    // whether it is a publisher or a subscriber.
    const uint32_t oid = groupGuidOf(group).objectId;
    if (PRESPsService_isWriterGroupKind(oid)) {
        *out = {service->writerCursor[PRES_PS_SERVICE_ENDPOINT_LOOKUP_SLOT],
                PRES_PS_SERVICE_TABLE_NAME_WRITER, true};
        return true;
    }
    if (PRESPsService_isReaderGroupKind(oid)) {
        *out = {service->readerCursor[PRES_PS_SERVICE_ENDPOINT_LOOKUP_SLOT],
                PRES_PS_SERVICE_TABLE_NAME_READER, false};
        return true;
    }
    // out is left as it was on this path, so callers return before using it.
    PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
    JIXLog_onAssert();
    return false;
}

/* The endpoint at key when its handle's GUID is guid. */
template <typename RW>
void *findEndpointByKey(const GroupEndpoints &e, const PRESPsServiceEndpointKey &key,
                        const MIGRtpsGuid &guid, const char *context, REDAWorker *worker)
{
    // No reason is passed on, so the caller sees null both when the endpoint is absent and when
    // the table or the record could not be opened.
    return findByKey(
        e.perWorker, e.table, &key, nullptr, context, worker,
        [](void *rw) { return handleOf(static_cast<RW *>(rw)); },
        [&guid](void *rw) { return sameGuid(handleOf(static_cast<RW *>(rw))->guid, guid); });
}

/* Walks the group's endpoints from {group, 0} while the first key word is
 * the group's, for the first one on topic not being destroyed. */
template <typename RW>
void *findEndpointOnTopic(REDACursor *cursor, uint32_t groupOid, const REDAWeakReference &topic,
                          const char *table, const char *context)
{
    // Keys are ordered by group and then by endpoint, and 0 is the lowest endpoint id, so the seek
    // lands on the group's first record. If group 5 has no endpoints and group 7 has, {5, 0} lands
    // on a record of group 7, which the group check in the loop rejects.
    const PRESPsServiceEndpointKey start = {groupOid, 0};
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &start)) return nullptr;
    void *found = nullptr;
    // The seek already stands on a record, so the loop examines it before stepping; stepping first
    // would miss the group's first endpoint.
    bool positioned = true;
    while (positioned && found == nullptr) {
        const auto *key =
            static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(cursor));
        // The records of one group are adjacent, so the first key with another group word ends the
        // search.
        if (key->groupOid != groupOid) break;
        auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            break;
        }
        auto *handle = handleOf(rw);
        // An endpoint being destroyed does not end the search, so a live one on the same topic
        // later in the group is still found. Topics are compared by weak reference, with 0 meaning
        // equal.
        if (!PRESPsService_isDestroyedState(handle->state) &&
            REDAWeakReference_compare(&rw->qos.topic, &topic) == 0) {
            found = handle;
        }
        REDACursor_finishReadWriteArea(cursor);
        // The cursor also steps after a match; this does not matter, as the handle is already
        // stored and the loop then ends.
        positioned = REDACursor_gotoNextFnc(cursor) != 0;
    }
    return found;
}

}  // namespace

/* ========================================================================
 * Local endpoints */

PRESPsServiceIterator *PRESPsService_getLocalWriterIterator(PRESPsService *service, int *failReason,
                                                            REDAWorker *worker)
{
    // The walk is started locked and the cursor stays open between calls. The caller must hand it
    // back with PRESPsService_returnLocalWriterIterator, also when it stops before the last
    // record.
    return startWalk(service->writerCursor[PRES_PS_SERVICE_ITERATOR_SLOT],
                     PRES_PS_SERVICE_TABLE_NAME_WRITER, true, failReason, __func__, worker);
}

// Reader counterpart, with the same duty to return the iterator through
// PRESPsService_returnLocalReaderIterator.
PRESPsServiceIterator *PRESPsService_getLocalReaderIterator(PRESPsService *service, int *failReason,
                                                            REDAWorker *worker)
{
    return startWalk(service->readerCursor[PRES_PS_SERVICE_ITERATOR_SLOT],
                     PRES_PS_SERVICE_TABLE_NAME_READER, true, failReason, __func__, worker);
}

// The position is kept entirely in the iterator; service and worker are not used. The iterator
// must come from PRESPsService_getLocalWriterIterator, because each area is read as a writer
// record without a check.
PRESPsWriter *PRESPsService_getNextLocalWriter(PRESPsService *, int *failReason, int32_t *anonymous,
                                               int32_t *reliable, PRESPsServiceIterator *iterator,
                                               REDAWorker *)
{
    return nextEndpoint<PRESPsServiceWriterRW>(failReason, anonymous, reliable, iterator,
                                               PRES_PS_SERVICE_TABLE_NAME_WRITER, __func__);
}

// Needs an iterator from PRESPsService_getLocalReaderIterator, since the areas are read as reader
// records.
PRESPsReader *PRESPsService_getNextLocalReader(PRESPsService *, int *failReason, int32_t *anonymous,
                                               int32_t *reliable, PRESPsServiceIterator *iterator,
                                               REDAWorker *)
{
    return nextEndpoint<PRESPsServiceReaderRW>(failReason, anonymous, reliable, iterator,
                                               PRES_PS_SERVICE_TABLE_NAME_READER, __func__);
}

void PRESPsService_returnIterator(PRESPsService *, PRESPsServiceIterator *iterator)
{
    // Null is accepted, so a caller may return an iterator whose start failed.
    if (iterator != nullptr) REDACursor_finish(iterator);
}

void PRESPsService_returnLocalWriterIterator(PRESPsService *service,
                                             PRESPsServiceIterator *iterator)
{
    PRESPsService_returnIterator(service, iterator);
}

void PRESPsService_returnLocalReaderIterator(PRESPsService *service,
                                             PRESPsServiceIterator *iterator)
{
    PRESPsService_returnIterator(service, iterator);
}

/* ========================================================================
 * Groups */

PRESPsServiceIterator *PRESPsService_getIterator(PRESPsService *service, int *failReason, int kind,
                                                 REDAWorker *worker)
{
    // Group walks start without the lock, unlike the local endpoint walks. The caller still has to
    // give the cursor back through PRESPsService_returnIterator.
    if (kind == PRES_PS_SERVICE_GROUP_KIND_READER) {
        return startWalk(service->readerGroupCursor[PRES_PS_SERVICE_ITERATOR_SLOT],
                         PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, false, failReason, __func__,
                         worker);
    }
    if (kind == PRES_PS_SERVICE_GROUP_KIND_WRITER) {
        return startWalk(service->writerGroupCursor[PRES_PS_SERVICE_ITERATOR_SLOT],
                         PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, false, failReason, __func__,
                         worker);
    }
    // No cursor start is reached for an unknown kind, so the reason has to be set here.
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESPsService_logError(__func__, &JIX_LOG_PRECONDITION_FAILURE);
    JIXLog_onAssert();
    return nullptr;
}

void *PRESPsService_getNextGroup(PRESPsService *, int *failReason, PRESPsServiceIterator *iterator,
                                 uint8_t kindOctet, REDAWorker *)
{
    // Covers the normal end of the walk: when no further group has the wanted kind, the caller
    // gets null with OK.
    setReason(failReason, PRES_RETCODE_OK);
    while (REDACursor_gotoNextFnc(iterator)) {
        const uint32_t oid = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(iterator));
        // The lowest octet of the object id is its kind. With kindOctet 0x02, an id of 0x00000502
        // is taken and 0x00000507 is passed over within the same call.
        if ((oid & 0xff) != kindOctet) continue;
        void *rw = REDACursor_modifyReadWriteArea(iterator, nullptr);
        if (rw == nullptr) {
            PRESPsService_logError(__func__, &JIX_LOG_GET_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP);
            setReason(failReason, PRES_RETCODE_ERROR);
            return nullptr;
        }
        // The record type follows from the id in the key, not from kindOctet.
        void *group = groupHandleOf(rw, oid);
        REDACursor_finishReadWriteArea(iterator);
        return group;
    }
    return nullptr;
}

/* ========================================================================
 * Remote endpoints */

int PRESPsService_beginGetRemoteWriters(PRESPsService *service, PRESPsServiceIterator **iteratorOut,
                                        int32_t *count, REDAWorker *worker)
{
    // Gives 1 with a locked walk in iteratorOut, or 0 with null there. A successful begin must be
    // paired with PRESPsService_endGetRemoteWriters, which finishes the cursor.
    return beginRemoteWalk(service->remoteWriterCursor[0], REMOTE_WRITER_TABLE, iteratorOut, count,
                           __func__, worker);
}

int PRESPsService_beginGetRemoteReaders(PRESPsService *service, PRESPsServiceIterator **iteratorOut,
                                        int32_t *count, REDAWorker *worker)
{
    return beginRemoteWalk(service->remoteReaderCursor[0], REMOTE_READER_TABLE, iteratorOut, count,
                           __func__, worker);
}

// Always reports success, and a null iterator is accepted.
int PRESPsService_endGetRemoteWriters(PRESPsService *service, PRESPsServiceIterator *iterator,
                                      REDAWorker *)
{
    PRESPsService_returnIterator(service, iterator);
    return 1;
}

int PRESPsService_endGetRemoteReaders(PRESPsService *service, PRESPsServiceIterator *iterator,
                                      REDAWorker *)
{
    PRESPsService_returnIterator(service, iterator);
    return 1;
}

/* ========================================================================
 * Lookups */

void *PRESPsService_lookupEntity(PRESPsService *service, int *failReason, const MIGRtpsGuid *guid,
                                 REDAWorker *worker)
{
    // Set first for the ids that match no branch below: an object id of another kind is answered
    // with null and OK, not treated as an error.
    setReason(failReason, PRES_RETCODE_OK);
    const uint32_t oid = guid->objectId;
    if (PRESPsService_isLocalWriterKind(oid)) {
        return findEndpointByGuid<PRESPsServiceWriterRW>(
            service->writerCursor[PRES_PS_SERVICE_ENDPOINT_LOOKUP_SLOT],
            PRES_PS_SERVICE_TABLE_NAME_WRITER, *guid, failReason, __func__, worker);
    }
    if (PRESPsService_isLocalReaderKind(oid)) {
        return findEndpointByGuid<PRESPsServiceReaderRW>(
            service->readerCursor[PRES_PS_SERVICE_ENDPOINT_LOOKUP_SLOT],
            PRES_PS_SERVICE_TABLE_NAME_READER, *guid, failReason, __func__, worker);
    }
    // Both group kinds share one path, as findGroup picks the table from the id itself.
    if (PRESPsService_isWriterGroupKind(oid) || PRESPsService_isReaderGroupKind(oid)) {
        return findGroup(service, *guid, failReason, __func__, worker);
    }
    return nullptr;
}

void *PRESPsService_lookupEndpointOnGuids(PRESPsService *service, int *failReason, uint32_t oid,
                                          int32_t sessions,
                                          const PRESPsServiceEndpointKey *passOver,
                                          REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_OK);
    // Zero and negative counts are taken as one session. Cast directly, -1 would become
    // 4294967295, and every endpoint numbered at or above oid would count as a collision.
    const uint32_t own = sessions > 1 ? static_cast<uint32_t>(sessions) : 1u;
    // The bound is computed with the channel maximum and topic query dispatch switched on. It must
    // not be too small: findEndpointOnNumbers drops lower-numbered writers at that distance or
    // more without reading how many sessions they really have.
    if (PRESPsService_isLocalWriterKind(oid)) {
        /* a writer's channels are at most the service's channel maximum */
        const uint32_t longest = static_cast<uint32_t>(
            PRESPsService_writerSessionCount(service->channelSeqMaxLength, 1));
        return findEndpointOnNumbers<PRESPsServiceWriterRW>(
            service->writerCursor[PRES_PS_SERVICE_ENDPOINT_LOOKUP_SLOT],
            PRES_PS_SERVICE_TABLE_NAME_WRITER, oid, own, longest, passOver, failReason, __func__,
            worker);
    }
    // With a longest run of 1, no reader numbered below oid is considered; only those from oid up
    // to its last session can collide.
    if (PRESPsService_isLocalReaderKind(oid)) {
        return findEndpointOnNumbers<PRESPsServiceReaderRW>(
            service->readerCursor[PRES_PS_SERVICE_ENDPOINT_LOOKUP_SLOT],
            PRES_PS_SERVICE_TABLE_NAME_READER, oid, own, 1, passOver, failReason, __func__, worker);
    }
    // Here an id that is not a local endpoint's is a caller's mistake and gives ERROR, in contrast
    // to PRESPsService_lookupEntity.
    PRESPsService_logError(__func__, &JIX_LOG_PRECONDITION_FAILURE);
    setReason(failReason, PRES_RETCODE_ERROR);
    return nullptr;
}

void *PRESPsService_lookupEndpointByGuidFromGroup(PRESPsService *service, const void *group,
                                                  const MIGRtpsGuid *guid, REDAWorker *worker)
{
    GroupEndpoints e{};
    if (!endpointsOf(service, group, &e, __func__)) return nullptr;
    // Knowing the group completes the key, so the endpoint is sought directly instead of by a walk
    // over the table. An endpoint that belongs to another group is not found, even if its GUID
    // exists.
    const PRESPsServiceEndpointKey key = {groupGuidOf(group).objectId, guid->objectId};
    return e.writers ? findEndpointByKey<PRESPsServiceWriterRW>(e, key, *guid, __func__, worker)
                     : findEndpointByKey<PRESPsServiceReaderRW>(e, key, *guid, __func__, worker);
}

void *PRESPsService_lookupEndpointFromGroup(PRESPsService *service, const void *group,
                                            const char *topicName, REDAWorker *worker)
{
    GroupEndpoints e{};
    if (!endpointsOf(service, group, &e, __func__)) return nullptr;
    PRESParticipant *participant = service->participant;
    if (participant == nullptr) return nullptr;
    // For a subscriber the name is first tried as a content-filtered topic; the search by plain
    // topic below runs only when that gives no reader.
    if (!e.writers) {
        int related = 0;
        PRESPsReader *reader =
            PRESContentFilteredTopic_lookupDataReader(participant, topicName, &related, worker);
        if (reader != nullptr) return reader;
    }
    // Endpoint records refer to their topic by weak reference, so the name is resolved once here
    // and the walk compares references, not strings.
    REDAWeakReference topic = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_lookupLocalTopicWR(participant, &topic, topicName, worker)) {
        return nullptr;
    }
    // Started only after the topic is known, so the earlier returns have no cursor to finish.
    REDACursor *cursor = startWalk(e.perWorker, e.table, false, nullptr, __func__, worker);
    if (cursor == nullptr) return nullptr;
    const uint32_t groupOid = groupGuidOf(group).objectId;
    void *found = e.writers ? findEndpointOnTopic<PRESPsServiceWriterRW>(cursor, groupOid, topic,
                                                                         e.table, __func__)
                            : findEndpointOnTopic<PRESPsServiceReaderRW>(cursor, groupOid, topic,
                                                                         e.table, __func__);
    // Reached whether or not an endpoint was found, as findEndpointOnTopic leaves the cursor open
    // on all its paths.
    REDACursor_finish(cursor);
    return found;
}

// Answers from the record counts of the two group tables, without visiting a record, so the state
// of the groups plays no part.
int PRESPsService_hasGroup(PRESPsService *service, REDAWorker *worker)
{
    int count = 0;
    REDACursorPerWorker *const tables[] = {
        service->writerGroupCursor[PRES_PS_SERVICE_GROUP_LOOKUP_SLOT],
        service->readerGroupCursor[PRES_PS_SERVICE_GROUP_LOOKUP_SLOT]};
    const char *const names[] = {PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP,
                                 PRES_PS_SERVICE_TABLE_NAME_READER_GROUP};
    for (int i = 0; i < 2; ++i) {
        // Declared inside the loop so that each table has its own frame, which ends before the
        // next table is opened.
        REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, __func__, worker);
        REDACursor *cursor = frame.start(tables[i], names[i]);
        // A table whose cursor cannot be started adds nothing and the other is still counted, so a
        // result of 0 can also mean that a table could not be read.
        if (cursor == nullptr) continue;
        count += REDACursor_getTableRecordCountFnc(cursor);
    }
    return count > 0 ? 1 : 0;
}
