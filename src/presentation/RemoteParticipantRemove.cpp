/* Removal, unregistration and ignoring of remote participants, and the
 * removal of the participants reachable at a locator. */
#include "presentation/RemoteParticipantRemove.h"

#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantLifecycle.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/RemoteParticipant.h"
#include "presentation/RemoteParticipantRecord.h"

#include "platform/Log.h"

namespace {

const char *const TABLE = "remoteParticipant";
const char *const IGNORED_ENTITY_TABLE = "ignoredEntity";

constexpr int32_t LEASE_NEVER = 0x7FFFFFFF;

const JIXLogMessageRecord LOG_REMOVE_ENDPOINTS_xxx = {
    0x2175050, "!remove endpoints of remote participant %x %x %x\n"};
const JIXLogMessageRecord LOG_REMOVE_PARTICIPANT_xxx = {
    0x2175051, "!remove remote participant %x %x %x\n"};

/* The not-alive-first replacement of the ignored entities. */
constexpr int32_t IGNORED_REPLACEMENT_NOT_ALIVE_FIRST = 1;
/* The object id the listener is told a removed or ignored participant by. */
constexpr uint32_t PARTICIPANT_OBJECT_ID = 0x000001C1;

/* Tells discovery that the peer of prefix goes, by its participant GUID:
 * its plug-ins keep their state of the peer by that GUID. */
void tellRemoved(PRESParticipant *p, const MIGRtpsGuid *prefix,
                 const PRESLocatorQosPolicy *multicast, const PRESLocatorQosPolicy *unicast,
                 REDAWorker *worker)
{
    PRESLocalParticipantConfigListener *listener = p->localParticipantConfigListener;
    if (listener == nullptr || listener->onBeforeRemoteParticipantRemoved == nullptr) return;
    const MIGRtpsGuid peer = {prefix->hostId, prefix->appId, prefix->instanceId,
                              PARTICIPANT_OBJECT_ID};
    reinterpret_cast<PRESLocalParticipantConfigListener_OnBeforeRemoteParticipantRemoved>(
        listener->onBeforeRemoteParticipantRemoved)(listener, &peer, multicast, unicast, worker);
}

void tellIgnored(PRESParticipant *p, const MIGRtpsGuid *remoteGuid, REDAWorker *worker)
{
    PRESLocalParticipantConfigListener *listener = p->localParticipantConfigListener;
    if (listener == nullptr || listener->onBeforeRemoteParticipantIgnored == nullptr) return;
    reinterpret_cast<PRESLocalParticipantConfigListener_OnBeforeRemoteParticipantIgnored>(
        listener->onBeforeRemoteParticipantIgnored)(listener, remoteGuid, worker);
}

/* Inserts (or finds) the "ignoredEntity" record of key with the cursor's
 * table locked and tableEA held; a new record's node goes to the tail of
 * the ignored list under the not-alive-first replacement. Returns: 1, 0
 * (nothing inserted: a new record that got no reference is removed
 * again), with *existed telling an old record. */
int insertIgnored(PRESParticipant *p, REDACursor *cursor, const uint32_t *key, int *existed,
                  bool linked, const char *context)
{
    REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
    PRESParticipant_noteIgnoredEntity(p);
    auto *rw = static_cast<PRESIgnoredEntityRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, existed, nullptr, key, nullptr, p->tableEA));
    if (rw == nullptr) return 0;
    /* The reference is taken apart from the insertion, so a failure to
     * issue it is not taken for a record not inserted: a new record goes
     * again, else a later ignore of the peer would find it and stop. */
    if (!REDACursor_getWeakReference(cursor, nullptr, &self)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s,
                                 IGNORED_ENTITY_TABLE);
        REDACursor_finishReadWriteArea(cursor);
        if (!*existed && !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                     IGNORED_ENTITY_TABLE);
        }
        return 0;
    }
    if (!*existed && linked) {
        rw->selfWR = self;
        REDAInlineList_addNodeToBackEA(&p->ignoredEntityList, &rw->node);
    }
    REDACursor_finishReadWriteArea(cursor);
    return 1;
}

/* Removes the entry at the head of the ignored list (heard from least
 * recently). Returns: 1, or 0 when the list is empty or the removal
 * failed (logged). */
int evictOldestIgnored(PRESParticipant *p, REDACursor *cursor, const char *context)
{
    REDAInlineListNode *head = REDAInlineList_getFirst(&p->ignoredEntityList);
    if (head == nullptr) return 0;
    /* The node is the first field of the read-write area. */
    const REDAWeakReference self = reinterpret_cast<PRESIgnoredEntityRW *>(head)->selfWR;
    REDAInlineList_removeNodeEA(&p->ignoredEntityList, head);
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &self) ||
        !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                 IGNORED_ENTITY_TABLE);
        return 0;
    }
    return 1;
}

/* A removed peer's four locator lists, as the builtin channels take them. */
struct PeerLocators {
    PRESLocatorQosPolicy metatrafficMulticast;
    PRESLocatorQosPolicy metatrafficUnicast;
    PRESLocatorQosPolicy defaultMulticast;
    PRESLocatorQosPolicy defaultUnicast;
    /* The ping channel counted them as destinations of this peer. */
    bool pinged;
};

/* A peer that announced an identity token joins the builtin channels, the
 * ping channel among them, only once authorized or let in unauthenticated:
 * until then the ping channel holds no destination of it. */
bool stillAuthenticating(const PRESParticipant *p, const PRESRemoteParticipantRO &ro,
                         const PRESRemoteParticipantRW &rw)
{
    const int32_t state = rw.primarySecurity.state;
    return PRESParticipant_isAuthenticationEnabled(p) && ro.identityTokenSample != nullptr &&
           state != PRES_SECURITY_STATE_AUTHORIZED &&
           state != PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED;
}

/* A peer whose builtin channels failed at its last assertion holds no
 * destination of the ping channel either: a failed assertion gives back
 * what the channel counted for it. */
PeerLocators locatorsOf(const PRESParticipant *p, const PRESRemoteParticipantRO &ro,
                        const PRESRemoteParticipantRW &rw)
{
    return {rw.metatrafficMulticastLocators, rw.metatrafficUnicastLocators,
            rw.defaultMulticastLocators, rw.defaultUnicastLocators,
            (ro.vendorBuiltinEndpointMask & PRES_PARTICIPANT_VENDOR_BUILTIN_PING_BIT) != 0 &&
                !stillAuthenticating(p, ro, rw) && rw.builtinChannelsIncomplete == 0};
}

/* Removes the peer from the builtin channels. The ping channel gets the
 * locator lists only of a peer it pinged: its destinations are counted
 * per peer, and another peer's reference to a shared locator must stay. */
bool leaveBuiltinChannels(PRESParticipant *p, const MIGRtpsGuid *prefix, const PeerLocators &l,
                          const char *context, REDAWorker *worker)
{
    if (PRESParticipant_removeRemoteParticipantFromBuiltinChannels(
            p, prefix, l.pinged ? &l.metatrafficMulticast : nullptr,
            l.pinged ? &l.metatrafficUnicast : nullptr, l.pinged ? &l.defaultMulticast : nullptr,
            l.pinged ? &l.defaultUnicast : nullptr, worker)) {
        return true;
    }
    PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                             "remove remote participant from builtin channels");
    return false;
}

/* Starts the worker's cursor on the locator table, locked, on frame. */
REDACursor *startIgnoredLocators(PRESParticipant *p, REDACursorFrame &frame)
{
    return frame.start(p->ignoredLocatorCursorPerWorker, PRES_PARTICIPANT_TABLE_IGNORED_LOCATOR,
                       true);
}

bool announces(const PRESLocatorQosPolicy &list, const JIXNetioLocator *locator)
{
    const int32_t count = list.count < PRES_LOCATOR_LIST_MAX ? list.count : PRES_LOCATOR_LIST_MAX;
    return count > 0 && JIXNetioLocator_isContainedInArray(locator, count, list.locators) != 0;
}

/* Whether the participant still holds the record of the peer of key (its
 * three prefix words): a lookup without the table's lock, as the
 * assertion's ignore check is. */
bool holdsPeer(PRESParticipant *p, const uint32_t *key, const char *context, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, TABLE);
    return cursor != nullptr && REDACursor_gotoKeyEqual(cursor, nullptr, key);
}

/* Takes an ignored peer out: its remote endpoints from every service, then
 * its record (one already gone is no failure). Returns: 1, or 0 (logged). */
int takeOutIgnored(PRESParticipant *p, const MIGRtpsGuid *prefix, const char *context,
                   REDAWorker *worker)
{
    int reason = PRES_RETCODE_OK;
    if (!PRESParticipant_removeRemoteEndpointsFromServices(p, prefix, 1, worker) ||
        (!PRESParticipant_removeRemoteParticipant(p, &reason, prefix, worker) &&
         reason != PRES_RETCODE_NOT_FOUND)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "remove remote participant with all its entities");
        return 0;
    }
    return 1;
}

}  // namespace

int PRESParticipant_removeRemoteParticipantIfStillExpired(PRESParticipant *p,
                                                          const MIGRtpsGuid *prefix,
                                                          const char *context, REDAWorker *worker)
{
    const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    bool still = false;
    {
        REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
        REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, TABLE);
        PRESRemoteParticipantRW rw;
        const auto *ro = cursor != nullptr && REDACursor_gotoKeyEqual(cursor, nullptr, key)
                             ? static_cast<const PRESRemoteParticipantRO *>(
                                   REDACursor_getReadOnlyAreaFnc(cursor))
                             : nullptr;
        if (ro != nullptr && REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof rw, 0, 0)) {
            JIXNtpTime now = {0, 0};
            p->clock->getTime(p->clock, &now);
            still = rw.unregistered != 0 && PRESRemoteParticipant_isLeaseExpired(
                                                rw.autoLivelinessTs, rw.leaseDuration, now) != 0;
        }
    }
    int removeReason = PRES_RETCODE_OK;
    const bool ok = !still || PRESParticipant_removeRemoteParticipantWithEndpoints(
                                  p, &removeReason, prefix, worker) != 0;
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
    }
    return ok ? 1 : 0;
}

int PRESParticipant_removeRemoteParticipant(PRESParticipant *p, int *failReason,
                                            const MIGRtpsGuid *prefix, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_removeRemoteParticipant";
    int reason = PRES_RETCODE_ERROR;
    int ok = 0;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        if (failReason != nullptr) *failReason = reason;
        return 0;
    }
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, TABLE, true);
    if (cursor != nullptr) {
        const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
        const PRESRemoteParticipantRW *rw = nullptr;
        const PRESRemoteParticipantRO *ro = nullptr;
        if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
            reason = PRES_RETCODE_NOT_FOUND;
            PRESParticipant_logWarning(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, TABLE);
        } else if ((rw = static_cast<const PRESRemoteParticipantRW *>(
                        REDACursor_modifyReadWriteArea(cursor, nullptr))) == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        } else if ((ro = static_cast<const PRESRemoteParticipantRO *>(
                        REDACursor_getReadOnlyAreaFnc(cursor))) == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, TABLE);
            REDACursor_finishReadWriteArea(cursor);
        } else {
            /* The record's area (the topic area) is left before the
             * channels and the listener hear of it: they enter areas of
             * lower levels. */
            const PeerLocators locators = locatorsOf(p, *ro, *rw);
            REDACursor_finishReadWriteArea(cursor);
            const MIGRtpsGuid peer = {key[0], key[1], key[2], 0};
            /* a failure there keeps the record */
            if (leaveBuiltinChannels(p, &peer, locators, context, worker)) {
                tellRemoved(p, &peer, &locators.metatrafficMulticast, &locators.metatrafficUnicast,
                            worker);
                if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                    PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                             TABLE);
                } else {
                    PRESParticipant_releaseRemovedRemoteParticipantSecurity(p, cursor, context);
                    reason = PRES_RETCODE_OK;
                    ok = 1;
                }
            }
        }
        frame.finish();
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
    }
    if (failReason != nullptr) *failReason = reason;
    return ok;
}

int PRESRemoteParticipant_isLeaseExpired(const JIXNtpTime &last, const JIXNtpTime &lease,
                                         const JIXNtpTime &now)
{
    if (lease.sec == LEASE_NEVER) return 0;
    /* deadline = last + lease, the fraction's carry into the seconds */
    const uint64_t fraction = static_cast<uint64_t>(last.frac) + lease.frac;
    const int64_t seconds = static_cast<int64_t>(last.sec) + lease.sec +
                            static_cast<int64_t>(fraction >> 32);
    if (seconds >= LEASE_NEVER) return 0; /* infinite */
    const uint32_t deadlineFrac = static_cast<uint32_t>(fraction);
    if (now.sec != seconds) return now.sec > seconds ? 1 : 0;
    return now.frac >= deadlineFrac ? 1 : 0;
}

int PRESParticipant_unregisterRemoteParticipant(PRESParticipant *p, int *failReason,
                                                const MIGRtpsGuid *prefix, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_unregisterRemoteParticipant";
    int reason = PRES_RETCODE_ERROR;
    if (failReason != nullptr) *failReason = reason;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        PRESParticipant_logWarning(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, TABLE);
        frame.finish();
        if (failReason != nullptr) *failReason = PRES_RETCODE_NOT_FOUND;
        return 0;
    }
    auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        frame.finish();
        return 0;
    }
    const int32_t unregistered = 1; /* the purge reads it without the area */
    REDACursor_storeReadWriteWords(&rw->unregistered, &unregistered, sizeof unregistered);
    const JIXNtpTime last = rw->autoLivelinessTs;
    const JIXNtpTime lease = rw->leaseDuration; /* the last announced */
    REDACursor_finishReadWriteArea(cursor);
    bool expired = false;
    if (p->property.remoteParticipantPurgeKind == PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS) {
        const auto *ro =
            static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
        if (ro == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, TABLE);
            frame.finish();
            return 0;
        }
        JIXNtpTime now = {0, 0};
        p->clock->getTime(p->clock, &now);
        expired = PRESRemoteParticipant_isLeaseExpired(last, lease, now) != 0;
    }
    frame.finish();
    if (expired &&
        !PRESParticipant_removeRemoteParticipantIfStillExpired(p, prefix, context, worker)) {
        PRESParticipant_logError(context, &LOG_REMOVE_ENDPOINTS_xxx, key[0], key[1], key[2]);
        return 0;
    }
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return 1;
}

int PRESParticipant_removeRemoteParticipantWithEndpoints(PRESParticipant *p, int *failReason,
                                                         const MIGRtpsGuid *prefix,
                                                         REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_removeRemoteParticipantWithEndpoints";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(p, prefix, worker)) {
        PRESParticipant_logError(context, &LOG_REMOVE_ENDPOINTS_xxx, prefix->hostId, prefix->appId,
                                 prefix->instanceId);
        return 0;
    }
    if (!PRESParticipant_removeRemoteParticipant(p, failReason, prefix, worker)) {
        PRESParticipant_logError(context, &LOG_REMOVE_PARTICIPANT_xxx, prefix->hostId,
                                 prefix->appId, prefix->instanceId);
        return 0;
    }
    return 1;
}

int PRESParticipant_ignoreRemoteParticipant(PRESParticipant *p, const MIGRtpsGuid *remoteGuid,
                                            REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_ignoreRemoteParticipant";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->ignoredEntityCursorPerWorker, IGNORED_ENTITY_TABLE, true);
    if (cursor == nullptr) return 0;
    const uint32_t key[4] = {remoteGuid->hostId, remoteGuid->appId, remoteGuid->instanceId, 0};
    const bool notAliveFirst = p->property.discoverySettings.ignoredEntityReplacementKind ==
                               IGNORED_REPLACEMENT_NOT_ALIVE_FIRST;
    const MIGRtpsGuid prefix = {key[0], key[1], key[2], 0};
    /* An entry already there is found before the bound is looked at, so
     * that ignoring twice never evicts another peer. An earlier ignore
     * that failed to take the peer out (and said so) left its entry: the
     * peer still held is taken out now, not left matched behind a
     * success. */
    if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        frame.finish();
        return holdsPeer(p, key, context, worker) ? takeOutIgnored(p, &prefix, context, worker) : 1;
    }
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        frame.finish();
        return 0;
    }
    const int32_t maximum = p->property.ignoredEntityTable.maximal;
    const bool full = maximum != -1 && REDACursor_getTableRecordCountFnc(cursor) >= maximum;
    int existed = 0;
    int inserted = !full && insertIgnored(p, cursor, key, &existed, notAliveFirst, context);
    if (!inserted && full && notAliveFirst && evictOldestIgnored(p, cursor, context)) {
        inserted = insertIgnored(p, cursor, key, &existed, notAliveFirst, context);
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
    }
    frame.finish();
    if (!inserted) {
        PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, IGNORED_ENTITY_TABLE);
        return 0;
    }
    if (existed) {
        return holdsPeer(p, key, context, worker) ? takeOutIgnored(p, &prefix, context, worker) : 1;
    }
    tellIgnored(p, remoteGuid, worker);
    return takeOutIgnored(p, &prefix, context, worker);
}

int PRESParticipant_removeRemoteParticipantFromLocator(PRESParticipant *p,
                                                       const JIXNetioLocator *locator,
                                                       MIGRtpsGuid *guidOut, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_removeRemoteParticipantFromLocator";
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    int ok = 0;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, TABLE, true);
    if (cursor != nullptr) {
        ok = 1;
        REDACursor_gotoTopFnc(cursor);
        while (ok && REDACursor_gotoNextFnc(cursor)) {
            const auto *ro =
                static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
            if (ro == nullptr) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                         TABLE);
                ok = 0;
                break;
            }
            const auto *rw = static_cast<const PRESRemoteParticipantRW *>(
                REDACursor_modifyReadWriteArea(cursor, nullptr));
            if (rw == nullptr) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
                ok = 0;
                break;
            }
            const bool match = announces(rw->metatrafficUnicastLocators, locator) ||
                               announces(rw->metatrafficMulticastLocators, locator) ||
                               announces(rw->defaultUnicastLocators, locator) ||
                               announces(rw->defaultMulticastLocators, locator);
            const PeerLocators locators = locatorsOf(p, *ro, *rw);
            REDACursor_finishReadWriteArea(cursor);
            if (!match) continue;
            const uint32_t *key = static_cast<const uint32_t *>(REDACursor_getKeyFnc(cursor));
            MIGRtpsGuid guid = {key[0], key[1], key[2], 0};
            if (guidOut != nullptr) *guidOut = guid;
            if (!PRESParticipant_removeRemoteEndpointsFromServices(p, &guid, 1, worker)) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
                ok = 0;
                break;
            }
            if (!leaveBuiltinChannels(p, &guid, locators, context, worker)) {
                ok = 0;
                break;
            }
            tellRemoved(p, &guid, &locators.metatrafficMulticast, &locators.metatrafficUnicast,
                        worker);
            int alreadyRemoved = 0;
            if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
                ok = 0;
                break;
            }
            PRESParticipant_releaseRemovedRemoteParticipantSecurity(p, cursor, context);
            if (!alreadyRemoved) {
                guid.objectId = PARTICIPANT_OBJECT_ID;
                if (guidOut != nullptr) *guidOut = guid;
                tellIgnored(p, &guid, worker);
            }
        }
        frame.finish();
    }
    if (ok) {
        ok = 0;
        REDACursor *locators = startIgnoredLocators(p, frame);
        if (locators != nullptr) {
            ok = REDACursor_assertRecord(locators, nullptr, nullptr, nullptr, locator, nullptr);
            if (!ok) {
                PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s,
                                         PRES_PARTICIPANT_TABLE_IGNORED_LOCATOR);
            }
            frame.finish();
        }
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
    }
    return ok;
}

int PRESParticipant_unignoreLocator(PRESParticipant *p, const JIXNetioLocator *locator,
                                    REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_unignoreLocator";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = startIgnoredLocators(p, frame);
    if (cursor == nullptr) return 0;
    int ok = 1;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, locator) &&
        !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                 PRES_PARTICIPANT_TABLE_IGNORED_LOCATOR);
        ok = 0;
    }
    return ok;
}
