/* PsServiceRemoteEndpointList: the listings of the remote endpoint tables,
 * the lookup of whether one remote endpoint is asserted, and the locator
 * reachability of a remote participant's endpoints
 * (PsServiceMatchModifyRemote.h).
 *
 * Design notes.
 * 1. A listing step never stops on a record it does not list: records of
 *    the local participant (unless asked), removed ones and builtin
 *    endpoints are passed over inside the one call.
 * 2. A reachability report holds the remote table's lock for its whole
 *    walk and each record's area while updating it; the re-evaluation of
 *    the matches is left to the event thread, one modify-remote event per
 *    endpoint whose loss probabilities changed. */
#include "presentation/PsServiceMatchModifyRemote.h"

#include "presentation/Participant.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <cstring>

namespace {

// These three object ids are the ones the reachability walks pass over: the loss probabilities of
// such endpoints are left as they are and no modify event is posted for them. The low six bits
// give the kind: 0x82 & 0x3f is 2, a writer, and 0x87 & 0x3f is 7, a reader.
constexpr uint32_t SERVICE_REQUEST_WRITER_OID = 0x00020082u;
constexpr uint32_t SECURE_SERVICE_REQUEST_WRITER_OID = 0xff020082u;
constexpr uint32_t SERVICE_REQUEST_READER_OID = 0x00020087u;

// Lets callers that do not want a reason pass NULL, so the listing code can report one without
// testing for it.
void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

// Compares the three prefix words and leaves the object id out, so it matches any endpoint of the
// local participant. A service without a participant owns nothing: every record then counts as
// remote and is not filtered.
bool isOwn(const PRESPsService *s, const MIGRtpsGuid &guid)
{
    const PRESParticipant *p = s->participant;
    return p != nullptr && guid.hostId == PRESParticipant_getHostId(p) &&
           guid.appId == PRESParticipant_getAppId(p) &&
           guid.instanceId == PRESParticipant_getInstanceId(p);
}

/* What a listing reads of a record's mutable area. */
int32_t assertedOf(const PRESPsServiceRemoteWriterRW *rw) { return rw->asserted; }
// The pair of overloads lets getNext and assertedIn be written once for both record types. Both
// read a mutable field, so the record's area must be held during the call.
int32_t assertedOf(const PRESPsServiceRemoteReaderRW *rw) { return rw->asserted; }

// One step of a listing, whose whole state is the cursor's position: the caller passes the same
// cursor again to get the following endpoint. True means handleOut was filled. False has two
// meanings that failReason alone tells apart: OK when the table is exhausted, ERROR when a record
// could not be read. handleOut is written only together with true.
template <typename RW>
bool getNext(PRESPsService *s, int *failReason, int32_t includeOwn, REDACursor *cursor,
             DDS_InstanceHandle_t *handleOut, const char *table, const char *context)
{
    // Set to ERROR first, so that the early failure returns below need not set it; both regular
    // exits overwrite it with OK.
    setReason(failReason, PRES_RETCODE_ERROR);
    // A cursor already positioned continues after the record of the previous call. Going to the
    // top each time would return the first endpoint forever.
    if ((cursor->flags & REDA_CURSOR_FLAG_POSITIONED) == 0) REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        const auto *key = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(cursor));
        if (key == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, table);
            return false;
        }
        // Decided from the key alone, before the record's area is taken, so own records are passed
        // over without locking them.
        if (!includeOwn && isOwn(s, *key)) continue;
        // The area is entered through the modify call although it is only read here; every path
        // that got it must finish it before the cursor moves on.
        const auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            return false;
        }
        // Bit 0x80 of the object id marks a builtin endpoint: 0x00020082 & 0x80 is not 0 and is
        // passed over, 0x00000002 & 0x80 is 0 and is listed. A record can still be in the table
        // with asserted 0 after its removal, hence the first test.
        const bool listed = assertedOf(rw) != 0 && (key->objectId & 0x80u) == 0;
        const MIGRtpsGuid guid = *key;
        REDACursor_finishReadWriteArea(cursor);
        if (!listed) continue;
        DDS_InstanceHandle_fromGuid(handleOut, &guid);
        setReason(failReason, PRES_RETCODE_OK);
        return true;
    }
    // Running off the end is the normal finish of a listing, not a failure, so the reason is OK
    // while the result is false.
    setReason(failReason, PRES_RETCODE_OK);
    return false;
}

/* Posts the modify-remote event of the record the cursor stands on.
 * Returns: false (logged). */
bool postModify(PRESPsService *s, REDACursor *cursor, uint32_t objectId, const char *context)
{
    // The event carries a weak reference and the object id rather than anything tied to the
    // cursor, because the event thread handles it after this walk may have finished.
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    if (!REDACursor_getWeakReference(cursor, nullptr, &wr)) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "record reference");
        return false;
    }
    return PRESPsService_postEndpointEvent(s, s->eventListeners.modifyRemoteEndpointInMatchingTable,
                                           wr, objectId, context);
}

// Limits a record's locator count to what its fixed arrays hold before it is used as a loop bound:
// -3 gives 0, and PRES_LOCATOR_LIST_MAX + 5 gives PRES_LOCATOR_LIST_MAX. updateLossProbability
// does not check the count itself, so its callers here pass it through this first.
int32_t countOf(int32_t count)
{
    if (count < 0) return 0;
    return count > PRES_LOCATOR_LIST_MAX ? PRES_LOCATOR_LIST_MAX : count;
}

/* What one table's walk updates: writers (unicast) or readers (multicast,
 * then unicast); the loss probabilities an endpoint held before, given
 * back when its event cannot be posted. */
struct Saved {
    // Filled by the reader side only; for a writer it stays uninitialised and must not be read.
    float multicast[PRES_LOCATOR_LIST_MAX];
    float unicast[PRES_LOCATOR_LIST_MAX];
};
// WriterSide and ReaderSide offer the same static members (RW, side, skipped, save, restore,
// update), which is all updateTable uses. A member added to one for use there is needed in the
// other. save, restore and update expect the record's area to be held.
struct WriterSide {
    using RW = PRESPsServiceRemoteWriterRW;
    static constexpr const char *side = "remote writer";
    static bool skipped(uint32_t oid)
    {
        return oid == SERVICE_REQUEST_WRITER_OID || oid == SECURE_SERVICE_REQUEST_WRITER_OID;
    }
    static void save(const RW *rw, Saved *saved)
    {
        // The size is that of the array in Saved, so the record's array must have
        // PRES_LOCATOR_LIST_MAX entries as well. A plain copy will do for reading, since the area
        // is held and writers of these values take it.
        std::memcpy(saved->unicast, rw->unicastLossProbability, sizeof saved->unicast);
    }
    static void restore(RW *rw, const Saved &saved)
    {
        // Stored word by word, unlike the plain copy in save: other threads copy remote records
        // without taking their area, and must not see a half-written value.
        REDACursor_storeReadWriteWords(rw->unicastLossProbability, saved.unicast,
                                       static_cast<int>(sizeof saved.unicast));
    }
    static bool update(RW *rw, const JIXNetioLocatorInlineList *reachable)
    {
        int32_t changed = 0;
        const PRESLocatorQosPolicy &u = rw->unicastLocator.locators;
        PRESPsService_updateLossProbability(u.locators, rw->unicastLossProbability,
                                            countOf(u.count), &changed, reachable);
        return changed != 0;
    }
};
struct ReaderSide {
    using RW = PRESPsServiceRemoteReaderRW;
    static constexpr const char *side = "remote reader";
    static bool skipped(uint32_t oid) { return oid == SERVICE_REQUEST_READER_OID; }
    static void save(const RW *rw, Saved *saved)
    {
        std::memcpy(saved->multicast, rw->multicastLossProbability, sizeof saved->multicast);
        std::memcpy(saved->unicast, rw->unicastLossProbability, sizeof saved->unicast);
    }
    static void restore(RW *rw, const Saved &saved)
    {
        REDACursor_storeReadWriteWords(rw->multicastLossProbability, saved.multicast,
                                       static_cast<int>(sizeof saved.multicast));
        REDACursor_storeReadWriteWords(rw->unicastLossProbability, saved.unicast,
                                       static_cast<int>(sizeof saved.unicast));
    }
    static bool update(RW *rw, const JIXNetioLocatorInlineList *reachable)
    {
        // Two flags are needed because updateLossProbability clears its flag on entry. With one
        // shared flag, a multicast change (1) followed by unchanged unicast locators would end as
        // 0, and the matches would never be re-evaluated.
        int32_t multicast = 0, unicast = 0;
        PRESPsService_updateLossProbability(rw->multicastLocator.locators,
                                            rw->multicastLossProbability,
                                            countOf(rw->multicastLocator.count), &multicast,
                                            reachable);
        const PRESLocatorQosPolicy &u = rw->unicastLocator.locators;
        PRESPsService_updateLossProbability(u.locators, rw->unicastLossProbability,
                                            countOf(u.count), &unicast, reachable);
        return multicast != 0 || unicast != 0;
    }
};

const JIXLogMessageRecord PRES_LOG_PS_SERVICE_REACHABILITY_CHANGE_sxxxx = {
    0x2173C80, "Detected locator reachability change for %s  (0x%x,0x%x,0x%x,0x%x)\n"};
const JIXLogMessageRecord PRES_LOG_PS_SERVICE_REACHABILITY_DISPATCH_xxx = {
    0x2173C81, "Dispatching locator reachability change for participant  (0x%x,0x%x,0x%x)\n"};

/* Modifies, through change, each remote endpoint of prefix's participant
 * in table (label names it in logs) that skip leaves, and posts one
 * modify-remote event for each it changed, after noted(guid); the one
 * whose event cannot be posted is given undo, which takes back what
 * change stored, so that its channels and its record agree and the next
 * walk finds it changed again. Returns: false (logged) when the walk or
 * an event post fails. */
template <typename RW, typename Skip, typename Change, typename Noted, typename Undo>
bool modifyEndpointsOf(PRESPsService *s, REDACursorPerWorker *perWorker, const char *table,
                       const char *label, const MIGRtpsGuid *prefix, const char *context,
                       REDAWorker *worker, Skip skip, Change change, Noted noted, Undo undo)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(perWorker, table, true); /* finished with the frame */
    if (cursor == nullptr) return false;
    // Object id 0 is the smallest possible, so the search lands on the participant's first record
    // whatever its object id. This and the break below rely on the table being ordered by GUID
    // with the prefix words ahead of the object id.
    const MIGRtpsGuid first = {prefix->hostId, prefix->appId, prefix->instanceId, 0};
    for (int at = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first); at;
         at = REDACursor_gotoNextFnc(cursor)) {
        const auto *key = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(cursor));
        if (key == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, label);
            return false;
        }
        // The participant's records are adjacent, so the first foreign prefix ends the walk. A
        // participant without records leaves at once, and the result is true.
        if (key->hostId != first.hostId || key->appId != first.appId ||
            key->instanceId != first.instanceId) {
            break;
        }
        if (skip(key->objectId)) continue;
        auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, label);
            return false;
        }
        const bool changed = change(rw);
        // The area is given back before the event is posted, which is why the undo path below has
        // to take it again.
        REDACursor_finishReadWriteArea(cursor);
        // Without this test every report, even one that repeats the last, would queue an event for
        // every endpoint of the participant.
        if (!changed) continue;
        const MIGRtpsGuid guid = *key;
        noted(guid);
        if (!postModify(s, cursor, guid.objectId, context)) {
            // Only the record whose event failed is undone. Those handled earlier in the walk keep
            // their new values, as their events are already posted, and the records after it are
            // not reached. If the area cannot be taken again, this is logged and the record keeps
            // the change.
            rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
            if (rw == nullptr) {
                PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, label);
            } else {
                undo(rw);
                REDACursor_finishReadWriteArea(cursor);
            }
            return false;
        }
    }
    return true;
}

// Joins one Side to the shared walk: change saves the old loss probabilities and computes the new
// ones, noted logs the endpoint, and undo puts the saved values back.
template <typename Side>
bool updateTable(PRESPsService *s, REDACursorPerWorker *perWorker, const char *table,
                 const MIGRtpsGuid *prefix, const JIXNetioLocatorInlineList *reachable,
                 const char *context, REDAWorker *worker)
{
    using RW = typename Side::RW;
    // One buffer serves the whole walk, overwritten by each record. That is enough because
    // modifyEndpointsOf calls undo, if at all, for the record it last passed to change.
    Saved saved;
    return modifyEndpointsOf<RW>(
        s, perWorker, table, Side::side, prefix, context, worker, Side::skipped,
        [reachable, &saved](RW *rw) {
            // Must come before update, which overwrites the values in place.
            Side::save(rw, &saved);
            return Side::update(rw, reachable);
        },
        [context](const MIGRtpsGuid &guid) {
            PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                               &PRES_LOG_PS_SERVICE_REACHABILITY_CHANGE_sxxxx, Side::side,
                               guid.hostId, guid.appId, guid.instanceId, guid.objectId);
        },
        [&saved](RW *rw) { Side::restore(rw, saved); });
}

} // namespace

// The iterator is the table cursor itself and must already be started on the remote writer table;
// it is neither started nor finished here. A nonzero includeOwn also lists the local participant's
// endpoints. The worker is not used.
bool PRESPsService_getNextRemoteWriter(PRESPsService *service, int *failReason,
                                       int32_t includeOwn, PRESPsServiceIterator *iterator,
                                       DDS_InstanceHandle_t *handleOut, REDAWorker *)
{
    return getNext<PRESPsServiceRemoteWriterRW>(service, failReason, includeOwn, iterator,
                                                handleOut, PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER,
                                                "PRESPsService_getNextRemoteWriter");
}

bool PRESPsService_getNextRemoteReader(PRESPsService *service, int *failReason,
                                       int32_t includeOwn, PRESPsServiceIterator *iterator,
                                       DDS_InstanceHandle_t *handleOut, REDAWorker *)
{
    return getNext<PRESPsServiceRemoteReaderRW>(service, failReason, includeOwn, iterator,
                                                handleOut, PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER,
                                                "PRESPsService_getNextRemoteReader");
}

namespace {

// Gives 1 for an asserted record, 0 when there is no record or it is no longer asserted, and -1
// when the table or the record could not be entered (logged). Callers must therefore not treat the
// result as a plain boolean.
template <typename RW>
int assertedIn(REDACursorPerWorker *perWorker, const char *table, const MIGRtpsGuid &guid,
               REDAWorker *worker)
{
    static const char *const context = "PRESPsService_isRemoteEndpointAsserted";
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(perWorker, table);
    if (cursor == nullptr) return -1;
    int result = 0;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &guid)) {
        const auto *rw = static_cast<const RW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            result = -1;
        } else {
            result = assertedOf(rw) != 0 ? 1 : 0;
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    frame.finish();
    return result;
}

}  // namespace

int PRESPsService_isRemoteEndpointAsserted(PRESService *base, const MIGRtpsGuid *guid,
                                           REDAWorker *worker)
{
    auto *service = reinterpret_cast<PRESPsService *>(base); /* the table heads the record */
    // The object id's kind selects the table. An id that neither test accepts gives 0 without
    // entering a table.
    if (PRESPsService_isLocalWriterKind(guid->objectId)) {
        return assertedIn<PRESPsServiceRemoteWriterRW>(
            service->remoteWriterCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER, *guid, worker);
    }
    if (PRESPsService_isLocalReaderKind(guid->objectId)) {
        return assertedIn<PRESPsServiceRemoteReaderRW>(
            service->remoteReaderCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER, *guid, worker);
    }
    return 0;
}

// Sets each locator's loss probability to 0 when the reachable list holds it and to 1 when it does
// not. With locators A, B, C, a list of A and C, and old values 0, 0, 0, the result is 0, 1, 0 and
// *changed is 1; the same call again leaves *changed 0. A NULL list makes every locator
// unreachable. Both arrays must have count entries; a count of 0 or less touches neither. The
// result is always true.
bool PRESPsService_updateLossProbability(const JIXNetioLocator *locators, float *lossProbability,
                                         int32_t count, int32_t *changed,
                                         const JIXNetioLocatorInlineList *reachable)
{
    // The flag describes this call alone and does not accumulate over several calls.
    if (changed != nullptr) *changed = 0;
    auto *list = const_cast<JIXNetioLocatorInlineList *>(reachable);
    for (int32_t i = 0; i < count; ++i) {
        const bool found =
            list != nullptr && JIXNetioLocatorInlineList_findEA(list, &locators[i]) != nullptr;
        const float value = found ? 0.0f : 1.0f;
        /* a NaN compares unequal to everything */
        if (!(lossProbability[i] == value) && changed != nullptr) *changed = 1;
        /* the remote records are copied without their area meanwhile */
        REDACursor_storeReadWriteWords(&lossProbability[i], &value, static_cast<int>(sizeof value));
    }
    return true;
}

bool PRESPsService_updateRemoteWritersLocatorsLossProbability(
    PRESPsService *service, const MIGRtpsGuid *prefix, const JIXNetioLocatorInlineList *reachable,
    REDAWorker *worker)
{
    return updateTable<WriterSide>(service, service->remoteWriterCursor[0],
                                   PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER, prefix, reachable,
                                   "PRESPsService_updateRemoteWritersLocatorsLossProbability",
                                   worker);
}

bool PRESPsService_updateRemoteReadersLocatorsLossProbability(
    PRESPsService *service, const MIGRtpsGuid *prefix, const JIXNetioLocatorInlineList *reachable,
    REDAWorker *worker)
{
    return updateTable<ReaderSide>(service, service->remoteReaderCursor[0],
                                   PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER, prefix, reachable,
                                   "PRESPsService_updateRemoteReadersLocatorsLossProbability",
                                   worker);
}

// Applies one reachability report to the participant's readers, then to its writers. The first
// walk's cursor is finished before the second starts, so the two tables are not held together by
// this call. A failure in the readers' walk returns before any writer is looked at, while the
// readers already updated stay so. Reporting the same list again posts nothing for those, since
// their values no longer differ.
bool PRESPsService_dispatchLocatorReachability(PRESPsService *service, void *,
                                               const MIGRtpsGuid *prefix,
                                               const JIXNetioLocatorInlineList *reachable,
                                               REDAWorker *worker)
{
    static const char *const context = "PRESPsService_dispatchLocatorReachability";
    PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                       &PRES_LOG_PS_SERVICE_REACHABILITY_DISPATCH_xxx, prefix->hostId,
                       prefix->appId, prefix->instanceId);
    if (!PRESPsService_updateRemoteReadersLocatorsLossProbability(service, prefix, reachable,
                                                                  worker)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s,
                               "update readers locator reachability");
        return false;
    }
    if (!PRESPsService_updateRemoteWritersLocatorsLossProbability(service, prefix, reachable,
                                                                  worker)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s,
                               "update writers locator reachability");
        return false;
    }
    return true;
}

namespace {

/* A remote reader whose multicast locators were its participant's takes
 * multicast (a remote writer has none). Returns: whether it changed. */
bool refillMulticast(PRESPsServiceRemoteWriterRW *, const PRESLocatorQosPolicy *) { return false; }
// The writer overloads do nothing, so that refillDerived compiles for both record types; for
// writers its result then rests on the unicast list alone.
bool multicastDerived(const PRESPsServiceRemoteWriterRW *) { return false; }
bool multicastDerived(const PRESPsServiceRemoteReaderRW *rw) { return rw->multicastDerived != 0; }

// Does nothing for a NULL list, for a reader that announced multicast locators of its own, or when
// the list is equal to the one held. The record's area must be held.
bool refillMulticast(PRESPsServiceRemoteReaderRW *rw, const PRESLocatorQosPolicy *multicast)
{
    if (multicast == nullptr || rw->multicastDerived == 0 ||
        PRESLocatorQosPolicy_compare(&rw->multicastLocator, multicast) == 0) {
        return false;
    }
    // A copy is needed because the store below overwrites the old list, which
    // followLossProbability needs to match old places to new ones.
    const PRESLocatorQosPolicy before = rw->multicastLocator;
    /* the remote records are copied without their area meanwhile */
    REDACursor_storeReadWriteWords(&rw->multicastLocator, multicast,
                                   static_cast<int>(sizeof *multicast));
    // The record's array is both source and destination, which followLossProbability permits. If
    // the old list was A, B with losses 0, 1 and the new one is B, C, the result is 1, 0: B keeps
    // its value in its new place and C starts as reachable.
    PRESPsService_followLossProbability(before, rw->multicastLossProbability, *multicast,
                                        rw->multicastLossProbability);
    return true;
}

/* One table's walk for updateRemoteEndpointsDerivedLocators; multicast:
 * the readers' derived multicast locators (NULL for writers); again: an
 * endpoint with a derived list is modified even when it holds the new
 * ones already. */
template <typename RW>
bool refillDerived(PRESPsService *s, REDACursorPerWorker *perWorker, const char *table,
                   const MIGRtpsGuid *prefix, const PRESLocatorQosPolicy &locators,
                   const PRESLocatorQosPolicy *multicast, bool again, const char *context,
                   REDAWorker *worker)
{
    return modifyEndpointsOf<RW>(
        s, perWorker, table, table, prefix, context, worker,
        /* builtin endpoints derive theirs from the metatraffic locators */
        [](uint32_t objectId) { return (objectId & PRES_ENTITY_KIND_BUILTIN_BIT) != 0; },
        [&locators, multicast, again](RW *rw) {
            // A list the endpoint announced itself (derived 0) is never replaced, and an equal
            // list is not stored again.
            const bool unicastChanged =
                rw->unicastLocator.derived != 0 &&
                PRESLocatorQosPolicy_compare(&rw->unicastLocator.locators, &locators) != 0;
            if (unicastChanged) {
                const PRESLocatorQosPolicy before = rw->unicastLocator.locators;
                // Starting from the record's whole policy keeps its derived flag, so the next
                // change of the participant's locators is followed too.
                PRESLocatorDerivableQosPolicy copy = rw->unicastLocator;
                copy.locators = locators;
                /* the remote records are copied without their area meanwhile */
                REDACursor_storeReadWriteWords(&rw->unicastLocator, &copy,
                                               static_cast<int>(sizeof copy));
                /* what the reports told of each locator goes with it */
                PRESPsService_followLossProbability(before, rw->unicastLossProbability, locators,
                                                    rw->unicastLossProbability);
            }
            // Evaluated on its own line: placed inside the || expression after unicastChanged, it
            // would be skipped whenever the unicast list had changed, leaving the old multicast
            // locators in place.
            const bool multicastChanged = refillMulticast(rw, multicast);
            // Undo is empty here, so after a failed post the record already holds the new locators
            // and a later walk finds nothing to change. With again set, such a record is modified
            // all the same if one of its lists is derived; an endpoint that announced all its
            // locators is still left alone.
            return multicastChanged || unicastChanged ||
                   (again && (rw->unicastLocator.derived != 0 || multicastDerived(rw)));
        },
        [](const MIGRtpsGuid &) {},
        /* the participant's record keeps that its endpoints owe following */
        [](RW *) {});
}

}  // namespace

// Brings a participant's user endpoints in line with its present default locators: it derives the
// unicast list once, gives it to the writers, then derives the multicast list and gives both to
// the readers. A failure stops at that step and returns false, with the records changed before it
// staying changed. The caller then has to come back with again set so that endpoints whose event
// was not posted are followed.
bool PRESPsService_updateRemoteEndpointsDerivedLocators(PRESPsService *service,
                                                        const MIGRtpsGuid *prefix, bool again,
                                                        REDAWorker *worker)
{
    static const char *const context = "PRESPsService_updateRemoteEndpointsDerivedLocators";
    if (service->participant == nullptr) return true; /* no peers to derive from */
    /* what a user endpoint of the peer that announced none derives now */
    const MIGRtpsGuid user = {prefix->hostId, prefix->appId, prefix->instanceId, 0x00000002u};
    PRESLocatorDerivableQosPolicy derived;
    // Starts from an empty list, so that count is 0 and not a stray value if the call below adds
    // no locator.
    std::memset(&derived, 0, sizeof derived);
    if (!PRESParticipant_fillRemoteEndpointUnicastLocatorQos(service->participant, &derived,
                                                             nullptr, &user, worker)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s,
                               "fillRemoteEndpointUnicastLocatorQos");
        return false;
    }
    if (!refillDerived<PRESPsServiceRemoteWriterRW>(
            service, service->remoteWriterCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER,
            prefix, derived.locators, nullptr, again, context, worker)) {
        return false;
    }
    PRESLocatorDerivableQosPolicy derivedMulticast;
    std::memset(&derivedMulticast, 0, sizeof derivedMulticast);
    if (!PRESParticipant_fillRemoteEndpointMulticastLocatorQos(
            service->participant, &derivedMulticast, nullptr, &user, worker)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s,
                               "fillRemoteEndpointMulticastLocatorQos");
        return false;
    }
    // Copies, so that the adjustment below reaches the readers' lists alone; the writers have
    // already been given the list as it was derived.
    PRESLocatorQosPolicy readers = derived.locators;
    PRESLocatorQosPolicy multicast = derivedMulticast.locators;
    PRESLocatorQosPolicy *const lists[] = {&readers, &multicast};
    for (PRESLocatorQosPolicy *list : lists) {
        const int32_t count = countOf(list->count);
        for (int32_t i = 0; i < count; ++i) {
            JIXNetioLocator &locator = list->locators[i];
            // A locator without encapsulations gets the single entry 1, while one that lists some
            // keeps them: counts of 0 and 2 become 1 and 2. This must precede refillDerived, which
            // both compares these lists with the readers' records and stores them there.
            if (locator.encapsulationCount == 0) {
                locator.encapsulationCount = 1;
                locator.encapsulations[0] = 1;
            }
        }
    }
    return refillDerived<PRESPsServiceRemoteReaderRW>(
        service, service->remoteReaderCursor[0], PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER, prefix,
        readers, &multicast, again, context, worker);
}
