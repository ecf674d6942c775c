/* The participant discovery handles: remote participants a PDP asserts,
 * removes and unregisters, singly and by cookie, in step between
 * "DISC_RemoteParticipants" and the presentation participant, with the
 * hand-over to the other PDPs and to endpoint discovery.
 *
 * Design notes.
 *  1. The assertion holds _tableEA (re-entrant) from its first table step
 *     to its return, so no removal falls between the record's creation
 *     and its update; the listeners it calls run inside it on the same
 *     worker, after the record's change has ended.
 *  2. The announcement body is handed to the presentation participant as
 *     a participant property (the announced members; the rest defaults).
 *  3. A removed participant's endpoints leave the manager's endpoint
 *     tables too (each as the endpoint removal takes it, a removal by
 *     cookie adding no disposed samples): their disposals may never
 *     arrive, and their records would pile up with every peer that comes
 *     and goes.
 *  4. Builtin-topic samples go to the participant builtin-topic reader as
 *     in the endpoint handles (DISCPluginManager_addBuiltinTopicSample),
 *     with the source the plug-in passed: the internal clock as current
 *     time, the external one as reception time. Log lines print the
 *     external clock.
 *  5. When a record goes (a removal, or the last unregistration), the
 *     cookie nodes other PDPs keep in it go back too. Left in their
 *     cookies' lists they would name no record until those cookies' next
 *     walk, and a participant that one PDP removes while another keeps
 *     asserting it would leave one more node there each time.
 *  6. The assertion's cursor is the one the handles' removals and
 *     unregistrations start: it is finished before the listeners are
 *     called (a PDP or EDP may remove or unregister the participant from
 *     its slot) and started again on the record afterwards. A participant
 *     that went meanwhile is not handed on: no EDP hears of it later and
 *     no cookie node is added for it. The EDPs' answers are kept in a
 *     copy while they are asked and written back to the record.
 *  7. The record marks the PDPs told of the participant (slot 3 or 5), so
 *     that a PDP can tell a repeated report from a first one. A record
 *     made for a participant the presentation participant still holds (it
 *     was unregistered here, which leaves it there until its removal, the
 *     one event that tells the PDPs it went) starts with every PDP marked:
 *     they were told of it in the record's earlier life, and locators it
 *     announces differently from then are a change of its locators.
 *  8. A participant recorded pending authentication whose assertion the
 *     presentation participant now takes as authorized was authorized
 *     without discovery being told: the handshake's last step (joining
 *     the builtin channels, which the presentation participant retries
 *     with this assertion) failed before its notice. Its EDPs are told
 *     now, as the notice would have (the PDPs were told at its first
 *     assertion); otherwise its endpoint discovery would wait for a
 *     notice that never comes.
 *  9. An EDP that answers that it does not take a participant for now
 *     (DISC_EDP_ANSWER_ASK_AGAIN: it failed on this side, for want of
 *     resources) is asked again with each announcement of the
 *     participant, changed or not, until it answers otherwise: an
 *     unchanged announcement tells nobody else, and without it the
 *     participant would stay without endpoint discovery until it changes.
 *     The PDPs are not told again.
 * 10. A participant of this domain shows in its builtin topic once the
 *     presentation participant has taken it (or, refusing this assertion,
 *     still holds one new here): one it refuses, ignores or has no room
 *     for never appears there, as it would otherwise with every
 *     announcement, alive and disposed again, and a known one refused keeps
 *     showing what was last taken. A participant of another domain, which
 *     the presentation participant never hears of, shows its announcement
 *     and is disposed again when its record goes.
 * 11. Endpoints that could not leave the presentation participant are
 *     removed once more, from what is left: a cursor that a worker new to
 *     the tables could not make for want of memory, or a removal event
 *     not posted, does not keep the removal from completing. When that
 *     fails too, the removal stops there and fails: removing the
 *     participant then would leave its endpoints registered and matched
 *     without it, where nothing removes them any more. The participant
 *     stays with what is left of its endpoints, marked unregistered, so
 *     that the purge removes them together once its lease has run out (at
 *     once when it has, as the unregistration does), and the manager's
 *     record and its endpoint records stay, so that a later removal by a
 *     PDP tries again.
 * 12. Such a refused removal leaves the peer as the presentation
 *     participant keeps it: its builtin topic is told it is disposed only
 *     once its endpoints have gone (it would show disposed while kept, and
 *     disposed again by the removal that takes it), and the record is put
 *     back asserted by the removing PDP, so that its unregistration (which
 *     the kept peer's purge brings) or removal finds it asserted and takes
 *     it. The EDPs, told it was going, dropped their part of it: they are
 *     marked to be asked again (design note 9), so that its next
 *     announcement gives its endpoint discovery back.
 * 13. A walk by cookie goes on past a participant it cannot remove or
 *     unregister and then fails: its caller (a participant plug-in going
 *     away) drops the cookie next, and the participants after the failed
 *     one would be reached by nothing else. The one it could not take
 *     keeps its node, named again by its record, so that a later walk of
 *     the cookie, or a removal by key, finds it as before.
 * 14. A removal or unregistration by key gives this PDP's cookie node of
 *     the record back only once it goes through: as the record goes, or,
 *     for an unregistration that others' assertions keep, as this PDP's
 *     assertion goes. A refused one keeps the peer asserted by this PDP
 *     (design note 12), and so in its cookie: the removal by cookie that
 *     the PDP going away brings is what takes it then. The other PDPs'
 *     nodes (design note 5) likewise go with the record, not before: a
 *     refused removal leaves their assertions, and so their cookies. So
 *     does the announcement the record keeps while its endpoint discovery
 *     waits: a kept peer's resumption hands it to the EDPs.
 * 15. The last unregistration that the presentation participant fails
 *     (a cursor that a worker new to its tables could not make) leaves
 *     the peer alive there, announcing and matched: it is put back as a
 *     refused removal is (design note 12), still asserted by this PDP and
 *     in its cookie, so that the next unregistration or removal takes it,
 *     and its builtin topic shows it unregistered only once the
 *     presentation participant has it so.
 * 16. A removal whose endpoints went but whose participant the
 *     presentation participant could not remove leaves it there without
 *     endpoints, and alive: the purge takes only an unregistered one. It
 *     is marked unregistered, as a removal refused for its endpoints
 *     leaves it (design note 11), so that the purge takes it once its
 *     lease has run out, and the record is put back asserted (design
 *     note 12), so that the unregistration its announcer's lapse brings,
 *     or a later removal, takes it; its builtin topic has shown it
 *     disposed already, as its endpoints have gone. */
#include "discovery/PluginManager.h"

#include "discovery/DiscLog.h"

#include "datastruct/RedaLog.h"
#include "presentation/DiscoverySampleSecurityCheck.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantProperty.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/RemoteParticipantRemove.h"
#include "reliability/Facade.h"

#include <cstring>

const JIXLogMessageRecord DISC_LOG_PLUGGABLE_PARTICIPANT_DISCOVERED_s = {
    0x20c1040, "plugin discovered/updated remote participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_IGNORED_LOCATOR_s = {
    0x20c1041, "remote entity removed by user: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ASSERT_PARTICIPANT_FAILURE_s = {
    0x20c1042, "!assert remote participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_PARTICIPANT_DISPOSED_s = {
    0x20c1043, "plugin discovered disposed remote participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_REMOVE_PARTICIPANT_FAILURE_s = {
    0x20c1044, "!remove remote participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_PARTICIPANT_NOT_KNOWN_s = {
    0x20c1045, "remote participant not known by plugin: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_UNREGISTER_PARTICIPANT_FAILURE_s = {
    0x20c1046, "!unregister remote participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_PARTICIPANT_UNREGISTERED_s = {
    0x20c1047, "plugin unregistered remote participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_PARTICIPANT_FULLY_UNREGISTERED_s = {
    0x20c1048, "fully unregistered remote participant: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_REMOVE_ENDPOINTS_FAILURE_s = {
    0x20c1049, "!remove remote endpoints of remote participant: %s\n"};

namespace {

/* A reader's signature record whose signature was checked already. */
constexpr uint8_t SIGNATURE_VERIFIED = 1;
/* The status bits a participant announcement is signed with. */
constexpr uint32_t STATUS_ALIVE = 0;
constexpr uint32_t STATUS_UNREGISTERED = 0x2;
constexpr uint32_t STATUS_DISPOSED_UNREGISTERED = 0x3;

const char *participants() { return DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS; }

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

#define LOG_ERROR(CONTEXT, ...) DISCLog_manager(JIX_LOG_BIT_EXCEPTION, (CONTEXT), __VA_ARGS__)

void status(const char *context, const JIXLogMessageRecord &record, const MIGRtpsGuid *guid,
            const JIXNtpTime *t, int level = JIX_LOG_BIT_REMOTE)
{
    DISCPluginManager_logGuid(level, context, record, guid, t);
}

void failure(const char *context, const JIXLogMessageRecord &record, const MIGRtpsGuid *guid)
{
    DISCPluginManager_logGuid(JIX_LOG_BIT_EXCEPTION, context, record, guid, nullptr);
}

/* Design note 4. */
void addParticipantSample(DISCPluginManager *m, const void *data, const MIGRtpsGuid *guid,
                          const DISCSourceInfo *source, int32_t kind, const char *context,
                          REDAWorker *worker)
{
    DISCPluginManager_addBuiltinTopicSample(m, DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, data, guid,
                                            source, kind, context, worker);
}

bool hasIdentityToken(const DDS_DataHolder &token)
{
    return token.class_id != nullptr || token.properties.length > 0 ||
           token.binary_properties.length > 0;
}

/* Design note 2. */
PRESParticipantProperty propertyOf(const DISCBuiltinTopicParticipantParameter &b)
{
    PRESParticipantProperty p = PRESParticipantProperty_default();
    p.protocolVersion = b.protocolVersion;
    p.vendorId = b.vendorId;
    p.managerKeyCount = b.managerKey.count < 4 ? b.managerKey.count : 4;
    for (int32_t i = 0; i < p.managerKeyCount; ++i) p.managerKeys[i] = b.managerKey.keys[i];
    p.participantLivelinessLeaseDuration = b.leaseDuration;
    p.productVersion = b.ProductVersion;
    p.pluginPromiscuityKind = b.pluginPromiscuityKind;
    p.builtinEndpointMask = b.builtinEndpointMask;
    p.transportInfo = b.TransportInfoSeq;
    p.discoverySettings.vendorBuiltinEndpointMask = b.vendorBuiltinEndpointMask;
    p.serviceKind = b.serviceQosPolicy.kind;
    p.metatrafficUnicastLocators = b.metatrafficUnicastLocator;
    p.metatrafficMulticastLocators = b.metatrafficMulticastLocator;
    p.defaultUnicastLocators = b.defaultUnicastLocator;
    p.defaultMulticastLocators = b.defaultMulticastLocator;
    p.userData = b.userDataQosPolicy;
    p.peerHostEpoch = b.reservedVendorValue;
    p.propertyList = b.PropertyQosPolicy;
    p.participantName = b.ParticipantName;
    /* handed over for the record's copy: only a token with a class id */
    p.identityToken = b.identityToken.class_id != nullptr ? &b.identityToken : nullptr;
    return p;
}

/* Removes the record of guid a call created (steps 9 and 10). */
void undoRecord(DISCPluginManager *m, const MIGRtpsGuid *guid, const char *context,
                REDAWorker *worker)
{
    REDACursor *c = DISCPluginManager_startLockedCursor(m->_remoteParticipantCursors[1], participants(), context, worker);
    if (c == nullptr) return;
    if (REDACursor_gotoKeyEqual(c, nullptr, guid)) {
        auto *rw = static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw != nullptr) {
            DISCPluginManager_releaseRemoteParticipantData(m, rw);
            REDACursor_finishReadWriteArea(c);
        }
        if (!REDACursor_removeRecord(c, nullptr, nullptr)) {
            LOG_ERROR(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, participants());
        }
    }
    REDACursor_finish(c);
}

/* The record of guid a call created (c started and locked) for a
 * participant the presentation participant keeps though it refused this
 * assertion (its builtin channels failed after its record was made, or it
 * holds the participant from an earlier life with other immutable
 * values): it stays, asserted by no PDP, and gets what a new record gets
 * besides, so that the next accepted announcement, which finds it known,
 * tells the PDPs and starts endpoint discovery as for a new participant. */
void prepareUnassertedRecord(DISCPluginManager *m, REDACursor *c, const MIGRtpsGuid *guid,
                             bool heldBefore, const char *context)
{
    auto *rw =
        REDACursor_gotoKeyEqual(c, nullptr, guid)
            ? static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr))
            : nullptr;
    if (rw == nullptr) {
        LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, participants());
        return;
    }
    rw->serialNumber = ++m->_serialNumber;
    /* design note 7 */
    for (int32_t &told : rw->pdpTold) told = heldBefore ? 1 : 0;
    if (rw->endpointDiscoveryEnabled == 0) {
        rw->endpointDiscoveryEnabled = m->_property.enableEndpointDiscovery;
    }
    REDACursor_finishReadWriteArea(c);
}

/* 1 when an announced metatraffic list differs from the previous one. */
bool locatorsDiffer(const PRESLocatorQosPolicy &previousUnicast,
                    const PRESLocatorQosPolicy &previousMulticast,
                    const DISCBuiltinTopicParticipantParameter &body)
{
    return PRESLocatorQosPolicy_compare(&previousUnicast, &body.metatrafficUnicastLocator) != 0 ||
           PRESLocatorQosPolicy_compare(&previousMulticast, &body.metatrafficMulticastLocator) != 0;
}

/* Slot 5 of every PDP: the participant's metatraffic locators changed in
 * the presentation participant's record, from the two previous lists. */
void tellLocatorsChanged(DISCPluginManager *m, const MIGRtpsGuid *guid,
                         const PRESLocatorQosPolicy &previousUnicast,
                         const PRESLocatorQosPolicy &previousMulticast,
                         const DISCParticipantOrigin *origin, REDAWorker *worker)
{
    DISCBuiltinTopicParticipantData previous;
    DISCBuiltinTopicParticipantParameter previousBody;
    std::memset(&previous, 0, sizeof previous);
    std::memset(&previousBody, 0, sizeof previousBody);
    previous.parameter = &previousBody;
    DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&previous);
    previous.guid = *guid;
    previousBody.metatrafficUnicastLocator = previousUnicast;
    previousBody.metatrafficMulticastLocator = previousMulticast;
    const int32_t count = DISCPluginManager_getPdpCount(m);
    for (int32_t i = 0; i < count && i < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++i) {
        DISCParticipantDiscoveryPlugin *pdp = &m->_pdpPlugins[i];
        if (pdp->_listener->onAfterRemoteParticipantChanged == nullptr) continue;
        pdp->_listener->onAfterRemoteParticipantChanged(pdp->_listener, pdp, &previous, origin,
                                                        pdp->_property, worker);
    }
}

/* This PDP's cookie node of the record goes back (removal and
 * unregistration by key). */
void releaseCookieEntity(DISCPluginManager *m, const DISCParticipantDiscoveryPlugin *h,
                         DISCRemoteParticipantRW *rw, REDAWorker *worker)
{
    DISCAssertedEntity *node = rw->cookieEntity[h->_index];
    if (node == nullptr) return;
    rw->cookieEntity[h->_index] = nullptr;
    /* The node's list is its cookie's participant list; find that cookie
     * record by walking this PDP's cookies (a removed cookie took its
     * nodes with it and cleared this slot already). */
    REDACursor *c = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(m->_cookieCursors[1], &c, nullptr, worker)) {
        return;
    }
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        const auto *key = static_cast<const DISCCookieKey *>(REDACursor_getKeyFnc(c));
        if (key->plugin != h) continue;
        auto *cookie = static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (cookie == nullptr) continue;
        REDAInlineList *list = &cookie->lists[DISC_BUILTIN_TOPIC_KIND_PARTICIPANT];
        bool found = false;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            if (n == &node->node) {
                found = true;
                break;
            }
        }
        if (found) DISCPluginManager_returnCookieNode(m, list, node);
        REDACursor_finishReadWriteArea(c);
        if (found) break;
    }
    REDACursor_finish(c);
}

/* Design note 5: the other PDPs' cookie nodes of a record about to go. */
void releaseOtherCookieEntities(DISCPluginManager *m, const DISCParticipantDiscoveryPlugin *h,
                                DISCRemoteParticipantRW *rw, REDAWorker *worker)
{
    for (int i = 0; i < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++i) {
        if ((h != nullptr && i == h->_index) || rw->cookieEntity[i] == nullptr) continue;
        releaseCookieEntity(m, &m->_pdpPlugins[i], rw, worker);
    }
}

/* Design note 6: the cursor back on the record self names, started and
 * locked; nullptr when it is not (*gone 1 when the record went). */
REDACursor *reopenRecord(DISCPluginManager *m, const REDAWeakReference *self, int *gone,
                         const char *context, REDAWorker *worker)
{
    *gone = 0;
    REDACursor *c = DISCPluginManager_startLockedCursor(m->_remoteParticipantCursors[0],
                                                        participants(), context, worker);
    if (c == nullptr) return nullptr;
    if (!REDACursor_gotoWeakReference(c, nullptr, self)) {
        *gone = 1;
        REDACursor_finish(c);
        return nullptr;
    }
    return c;
}

/* The PDPs just told of the record c is on (slot 3 or 5) are marked: a
 * later report of the same participant repeats what they heard. */
void markPdpsTold(DISCPluginManager *m, REDACursor *c, const char *context)
{
    auto *rw = static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    if (rw == nullptr) {
        LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, participants());
        return;
    }
    const int32_t count = DISCPluginManager_getPdpCount(m);
    for (int32_t i = 0; i < count && i < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++i) rw->pdpTold[i] = 1;
    REDACursor_finishReadWriteArea(c);
}

/* Slot 3 of every PDP for a new participant the presentation participant
 * keeps though the assertion failed, and the record self names marked
 * told: the next accepted announcement repeats it for them. */
void tellKeptParticipant(DISCPluginManager *m, const REDAWeakReference *self,
                         const DISCBuiltinTopicParticipantData *sample,
                         const DISCParticipantOrigin *origin, const char *context,
                         REDAWorker *worker)
{
    DISCPluginManager_activatePdpListenersForRemoteParticipant(m, sample, origin, worker);
    int gone = 0;
    REDACursor *c = reopenRecord(m, self, &gone, context, worker);
    if (c == nullptr) return;
    markPdpsTold(m, c, context);
    REDACursor_finish(c);
}

}  // namespace

int DISCParticipantDiscoveryPlugin_wasToldOfRemoteParticipant(DISCParticipantDiscoveryPlugin *h,
                                                              const MIGRtpsGuid *guid,
                                                              REDAWorker *worker)
{
    static const char *const context = "DISCParticipantDiscoveryPlugin_wasToldOfRemoteParticipant";
    DISCPluginManager *m = h->_manager;
    REDACursor *c = DISCPluginManager_startLockedCursor(m->_remoteParticipantCursors[1],
                                                        participants(), context, worker);
    if (c == nullptr) return 0;
    int told = 0;
    if (REDACursor_gotoKeyEqual(c, nullptr, guid)) {
        auto *rw =
            static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw != nullptr) {
            told = rw->pdpTold[h->_index] != 0 ? 1 : 0;
            REDACursor_finishReadWriteArea(c);
        }
    }
    REDACursor_finish(c);
    return told;
}

void DISCPluginManager_releaseParticipantCookieNodes(DISCPluginManager *m,
                                                     DISCRemoteParticipantRW *rw,
                                                     REDAWorker *worker)
{
    releaseOtherCookieEntities(m, nullptr, rw, worker);
}

/* ------------------------------------------------------------------------
 * Assertion */

namespace {

/* Whether an EDP that the PDP of index consulted for the record answered
 * that it does not take the participant for now. */
bool edpAsksToBeAskedAgain(const DISCRemoteParticipantRW &rw, int32_t index)
{
    const int32_t consulted = rw.edpsConsulted[index];
    for (int32_t j = 0; j < consulted && j < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++j) {
        if (rw.edpAcceptance[index][j] == DISC_EDP_ANSWER_ASK_AGAIN) return true;
    }
    return false;
}

}  // namespace

int DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
    DISCParticipantDiscoveryPlugin *h, int *failReason, int32_t *notAccepted,
    const DISCBuiltinTopicParticipantData *sample, const DISCSourceInfo *source,
    const DISCCookieHandle *cookie, const DISCParticipantOrigin *origin, REDAWorker *worker)
{
    static const char *const context = "DISCParticipantDiscoveryPlugin_assertRemoteParticipant";
    DISCPluginManager *m = h->_manager;
    /* 1 */
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    if (notAccepted != nullptr) *notAccepted = 0;
    if (sample == nullptr || sample->parameter == nullptr) {
        LOG_ERROR(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const DISCBuiltinTopicParticipantParameter &body = *sample->parameter;
    const MIGRtpsGuid *guid = &sample->guid;
    const bool foreignDomain = body.domainId != m->_property.domainId && body.domainId != -1;
    /* 2 */
    if (foreignDomain && m->_property.ignoreDefaultDomainAnnouncements) {
        if (notAccepted != nullptr) *notAccepted = 1;
        return 1;
    }
    /* 3 */
    if (DISCPluginManager_isForeignCookie(h, cookie, context)) return 0;
    /* 4 */
    const JIXNtpTime t = DISCPluginManager_getTime(m);
    /* 5 */
    if (guid->hostId == m->_property.hostId && guid->appId == m->_property.appId &&
        guid->instanceId == m->_property.instanceId) {
        status(context, DISC_LOG_PLUGGABLE_OWN_ENTITY_s, guid, nullptr, JIX_LOG_BIT_WARN);
        setReason(failReason, DISC_FAIL_REASON_BAD_PARAMETER);
        return 0;
    }
    /* Design note 1. */
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, m->_tableEA)) {
        LOG_ERROR(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    int ok = 0;
    int existed = 0;
    REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *c = DISCPluginManager_startLockedCursor(m->_remoteParticipantCursors[0], participants(), context, worker);
    do {
        if (c == nullptr) break;
        /* 6 */
        const REDAWeakReference empty = REDA_WEAK_REFERENCE_INVALID;
        auto *rw = static_cast<DISCRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, nullptr, guid, &empty, m->_tableEA));
        if (rw == nullptr) {
            LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, participants());
            break;
        }
        /* The reference is taken apart from the insertion: a new record
         * that gets none goes again, or the next announcement would find
         * it known and never filled (no PDP, endpoint discovery off). */
        if (!REDACursor_getWeakReference(c, nullptr, &self)) {
            LOG_ERROR(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, participants());
            REDACursor_finishReadWriteArea(c);
            if (!existed && !REDACursor_removeRecord(c, nullptr, nullptr)) {
                LOG_ERROR(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, participants());
            }
            break;
        }
        REDACursor_finishReadWriteArea(c);
        /* 7, 8; the builtin-topic sample of a participant of this domain
         * waits for the presentation participant (design note 10) */
        const bool sampled =
            PRESParticipant_areUnauthenticatedParticipantsAllowed(m->_participant) ||
            hasIdentityToken(body.identityToken);
        const auto show = [&]() {
            if (sampled) {
                addParticipantSample(m, sample, guid, source, PRES_PS_READER_ADD_SAMPLE_DATA,
                                     context, worker);
            }
        };
        const auto undo = [&]() { undoRecord(m, guid, context, worker); };
        status(context, DISC_LOG_PLUGGABLE_PARTICIPANT_DISCOVERED_s, guid, &t);
        /* 9 */
        if (foreignDomain) {
            show();
            /* A new one whose record is undone is disposed again: no
             * removal or lease would ever reach its sample. */
            if (!existed) {
                undo();
                if (sampled) {
                    addParticipantSample(m, nullptr, guid, source,
                                         PRES_PS_READER_ADD_SAMPLE_DISPOSE, context, worker);
                }
            }
            if (notAccepted != nullptr) *notAccepted = 1;
            ok = 1;
            break;
        }
        /* 10 */
        const PRESParticipantProperty announced = propertyOf(body);
        PRESParticipantProperty stored = announced;
        PRESLocatorQosPolicy previousMulticast = {}, previousUnicast = {};
        /* design note 7: the presentation participant fills the previous
         * lists only for a participant it holds already */
        previousUnicast.count = -1;
        int reason = PRES_RETCODE_ERROR;
        int pending = 0;
        /* The announcement's signature information goes into the record,
         * which checks the peer's next ones by it: the nonce a new peer
         * signs with, the epoch and hash of its last announcement. */
        PRESParticipantDiscoverySampleSignature signature = {};
        if (sample->sampleSignature != nullptr) {
            signature.epoch = sample->sampleSignature->epoch;
            signature.nonce = sample->sampleSignature->nonce;
        }
        const int asserted = PRESParticipant_assertRemoteParticipantI(
            m->_participant, &reason, &stored, &previousMulticast, &previousUnicast,
            sample->sampleHash, sample->sampleSignature != nullptr ? &signature : nullptr,
            &announced, guid, &announced, worker);
        const bool heldBefore = previousUnicast.count >= 0;
        if (!heldBefore) previousUnicast.count = 0;
        if (asserted || reason == PRES_RETCODE_AUTHENTICATION_PENDING) show();
        if (!asserted) {
            if (reason == PRES_RETCODE_AUTHENTICATION_PENDING) {
                pending = 1;
            } else if (reason == PRES_RETCODE_IGNORED || reason == PRES_RETCODE_IGNORED_LOCATOR) {
                status(context,
                       reason == PRES_RETCODE_IGNORED ? DISC_LOG_PLUGGABLE_IGNORED_s
                                                      : DISC_LOG_PLUGGABLE_IGNORED_LOCATOR_s,
                       guid, nullptr, JIX_LOG_BIT_WARN);
                if (!existed) undo();
                if (notAccepted != nullptr) *notAccepted = 1;
                ok = 1;
                break;
            } else {
                failure(context, DISC_LOG_PLUGGABLE_ASSERT_PARTICIPANT_FAILURE_s, guid);
                /* A record made here for a participant the presentation
                 * participant refused goes, as for an ignored one: left
                 * unfilled, it would make the next announcement a known
                 * participant whose endpoint discovery never starts. */
                PRESParticipantProperty held = PRESParticipantProperty_default();
                bool keptNew = false;
                if (!existed) {
                    if (!PRESParticipant_getRemoteParticipantProperty(m->_participant, &held, guid,
                                                                      worker)) {
                        undo();
                    } else {
                        /* the presentation participant holds it: it shows */
                        show();
                        prepareUnassertedRecord(m, c, guid, heldBefore, context);
                        keptNew = !heldBefore;
                    }
                }
                /* A new participant the presentation participant keeps is
                 * told of now: its removal tells the PDPs it went, and
                 * would take locators they never counted. */
                if (keptNew) {
                    REDACursor_finish(c);
                    c = nullptr;
                    tellKeptParticipant(m, &self, sample, origin, context, worker);
                }
                /* A participant it held took the announced locators before
                 * it failed (its builtin channels): the PDPs follow them. */
                if (heldBefore && locatorsDiffer(previousUnicast, previousMulticast, body)) {
                    REDACursor_finish(c);
                    c = nullptr;
                    tellLocatorsChanged(m, guid, previousUnicast, previousMulticast, origin,
                                        worker);
                }
                break;
            }
        }
        /* 11 */
        if (!REDACursor_gotoKeyEqual(c, nullptr, guid) ||
            (rw = static_cast<DISCRemoteParticipantRW *>(
                 REDACursor_modifyReadWriteArea(c, nullptr))) == nullptr) {
            failure(context, DISC_LOG_PLUGGABLE_NOT_ASSERTED_s, guid);
            break;
        }
        /* 12 */
        if (origin != nullptr) {
            rw->origin = *origin;
        } else if (!existed) {
            rw->origin.kind = 0;
        }
        /* 13, 14 */
        const int index = h->_index;
        bool changed = false, locatorsChanged = false;
        const int32_t word = static_cast<int32_t>(body.reservedVendorValue);
        const int32_t assertedBefore = existed ? rw->assertedByPdp[index] : 0;
        const int32_t wordBefore = rw->announcementWord;
        if (!existed) {
            rw->serialNumber = ++m->_serialNumber;
            std::memset(rw->assertedByPdp, 0, sizeof rw->assertedByPdp);
            std::memset(rw->cookieEntity, 0, sizeof rw->cookieEntity);
            std::memset(rw->edpsConsulted, 0, sizeof rw->edpsConsulted);
            /* design note 7 */
            const int32_t told = heldBefore ? 1 : 0;
            for (int32_t &t : rw->pdpTold) t = told;
            rw->assertingPdpCount = 1;
            rw->announcementWord = word;
            rw->assertedByPdp[index] = 1;
            if (rw->endpointDiscoveryEnabled == 0) {
                rw->endpointDiscoveryEnabled = m->_property.enableEndpointDiscovery;
            }
            changed = true;
        } else {
            ++rw->serialNumber;
            if (!rw->assertedByPdp[index]) {
                ++rw->assertingPdpCount;
                rw->assertedByPdp[index] = 1;
                changed = true;
            }
            if (rw->announcementWord != word) {
                rw->announcementWord = word;
                changed = true;
            }
        }
        /* design note 7: for a participant the presentation participant
         * held, also in a new record */
        if ((existed || heldBefore) && locatorsDiffer(previousUnicast, previousMulticast, body)) {
            locatorsChanged = changed = true;
        }
        /* 15 (design note 8) */
        const bool authorizedSince = existed && rw->pendingAuthentication != 0 && pending == 0;
        rw->pendingAuthentication = pending;
        if (!DISCPluginManager_updateRemoteParticipantRW(m, rw, sample)) {
            LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "copy participant data");
            /* the EDPs are not told now: the next announcement tells them */
            if (authorizedSince) rw->pendingAuthentication = 1;
            /* No listener heard of this PDP's first assertion or of a new
             * announcement word: left counted, the next announcement would
             * find nothing changed and no PDP would ever be told. */
            if (!assertedBefore && rw->assertedByPdp[index]) {
                rw->assertedByPdp[index] = 0;
                --rw->assertingPdpCount;
            }
            if (existed) rw->announcementWord = wordBefore;
            REDACursor_finishReadWriteArea(c);
            /* The presentation participant has the new locators: the PDPs
             * follow them now, for the next announcement finds them
             * unchanged. */
            if (locatorsChanged) {
                REDACursor_finish(c);
                c = nullptr;
                tellLocatorsChanged(m, guid, previousUnicast, previousMulticast, origin, worker);
            } else if (!existed && !heldBefore) {
                REDACursor_finish(c);
                c = nullptr;
                tellKeptParticipant(m, &self, sample, origin, context, worker);
            }
            break;
        }
        /* 16; an EDP that could not take the participant for now is asked
         * again with every announcement until it answers */
        const bool askEdpsAgain = edpAsksToBeAskedAgain(*rw, index);
        REDACursor_finishReadWriteArea(c);
        if (changed || authorizedSince || askEdpsAgain) {
            /* Design note 6: the listeners may use this cursor themselves. */
            DISCRemoteParticipantRW kept;
            std::memcpy(&kept, rw, sizeof kept);
            REDACursor_finish(c);
            c = nullptr;
            int gone = 0;
            if (changed) {
                if (locatorsChanged) {
                    tellLocatorsChanged(m, guid, previousUnicast, previousMulticast, origin,
                                        worker);
                } else if (!DISCPluginManager_activatePdpListenersForRemoteParticipant(
                               m, sample, origin, worker)) {
                    LOG_ERROR(context, &DISC_LOG_PLUGGABLE_ACTIVATE_FAILURE_s, "pdp");
                    break;
                }
                c = reopenRecord(m, &self, &gone, context, worker);
                if (c == nullptr) {
                    ok = gone;
                    break;
                }
                markPdpsTold(m, c, context);
                REDACursor_finish(c);
                c = nullptr;
            }
            if (!DISCPluginManager_activateEdpListenersForRemoteParticipant(m, h, &kept, sample,
                                                                            origin, &t, worker)) {
                LOG_ERROR(context, &DISC_LOG_PLUGGABLE_ACTIVATE_FAILURE_s, "edp");
                break;
            }
            c = reopenRecord(m, &self, &gone, context, worker);
            if (c == nullptr) {
                ok = gone;
                break;
            }
            rw = static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw == nullptr) {
                LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, participants());
                break;
            }
            std::memcpy(rw->edpsConsulted, kept.edpsConsulted, sizeof rw->edpsConsulted);
            std::memcpy(rw->edpAcceptance, kept.edpAcceptance, sizeof rw->edpAcceptance);
            REDACursor_finishReadWriteArea(c);
        }
        /* 17 */
        if (cookie != nullptr && rw->cookieEntity[index] == nullptr) {
            DISCAssertedEntity *node = nullptr;
            if (!DISCPluginManager_addToCookie(m, failReason, &node, 0, h, cookie,
                                               DISC_BUILTIN_TOPIC_KIND_PARTICIPANT, &self,
                                               worker)) {
                failure(context, DISC_LOG_PLUGGABLE_COOKIE_ASSERT_FAILURE_s, guid);
                break;
            }
            rw->cookieEntity[index] = node;
        }
        /* 18 */
        ok = 1;
    } while (false);
    if (c != nullptr) REDACursor_finish(c);
    REDAWorker_leaveExclusiveArea(worker, nullptr, m->_tableEA);
    return ok;
}

/* ------------------------------------------------------------------------
 * Removal and unregistration */

namespace {

/* The EDPs this PDP consulted for the record, in order, each with the
 * acceptance it is told. */
template <typename Call>
void forConsultedEdps(DISCPluginManager *m, const DISCParticipantDiscoveryPlugin *h,
                      const DISCRemoteParticipantRW &rw, Call call)
{
    const int32_t consulted = rw.edpsConsulted[h->_index];
    for (int32_t i = 0; i < consulted && i < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++i) {
        call(&m->_edpPlugins[i],
             DISCPluginManager_toldEdpAcceptance(rw.edpAcceptance[h->_index][i]));
    }
}

/* Design notes 12 and 15: the record of a removal or unregistration the
 * presentation participant refused, put back as it keeps the peer: still
 * asserted by this PDP, and its EDPs, told it was going, asked again with
 * its next announcement. */
void keepRefusedRemoval(const DISCParticipantDiscoveryPlugin *h, REDACursor *cursor,
                        bool wasAsserted, const DISCRemoteParticipantRW &told, const char *context)
{
    auto *rw =
        static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, participants());
        return;
    }
    const int32_t index = h->_index;
    if (wasAsserted && !rw->assertedByPdp[index]) {
        rw->assertedByPdp[index] = 1;
        ++rw->assertingPdpCount;
    }
    const int32_t consulted = told.edpsConsulted[index];
    for (int32_t i = 0; i < consulted && i < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++i) {
        rw->edpAcceptance[index][i] = DISC_EDP_ANSWER_ASK_AGAIN;
    }
    REDACursor_finishReadWriteArea(cursor);
}

/* Design notes 5 and 14: every PDP's cookie node of the record the
 * cursor stands on, and its kept announcement, given back as the record
 * goes. */
void releaseGoingRecord(DISCPluginManager *m, const DISCParticipantDiscoveryPlugin *h,
                        REDACursor *cursor, const char *context, REDAWorker *worker)
{
    auto *rw =
        static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, participants());
        return;
    }
    releaseCookieEntity(m, h, rw, worker);
    releaseOtherCookieEntities(m, h, rw, worker);
    DISCPluginManager_releaseRemoteParticipantData(m, rw);
    REDACursor_finishReadWriteArea(cursor);
}

}  // namespace

int DISCParticipantDiscoveryPlugin_removeRemoteParticipantI(
    DISCParticipantDiscoveryPlugin *h, int *failReason, const MIGRtpsGuid *guid, REDACursor *cursor,
    DISCRemoteParticipantRW *rw, const DISCSourceInfo *source, const DISCParticipantOrigin *origin,
    int addDisposedSample, REDAWorker *worker)
{
    static const char *const context = "DISCParticipantDiscoveryPlugin_removeRemoteParticipantI";
    DISCPluginManager *m = h->_manager;
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    const JIXNtpTime t = DISCPluginManager_getTime(m);
    /* 1, 2 */
    const bool wasAsserted = rw->assertedByPdp[h->_index] != 0;
    if (wasAsserted) {
        rw->assertedByPdp[h->_index] = 0;
        --rw->assertingPdpCount;
    }
    const DISCRemoteParticipantRW kept = *rw;
    REDACursor_finishReadWriteArea(cursor);
    /* A removal refused past step 3 leaves the peer unregistered there and
     * its record put back (design notes 11, 12 and 16). */
    const auto refuse = [&]() {
        PRESParticipant_unregisterRemoteParticipant(m->_participant, nullptr, guid, worker);
        keepRefusedRemoval(h, cursor, wasAsserted, kept, context);
        return 0;
    };
    /* 3 */
    forConsultedEdps(m, h, kept, [&](DISCEndpointDiscoveryPlugin *edp, int32_t accepted) {
        if (edp->_listener->onBeforeRemoteParticipantDeleted != nullptr) {
            edp->_listener->onBeforeRemoteParticipantDeleted(edp->_listener, edp, guid, accepted,
                                                             origin, edp->_property, worker);
        }
    });
    /* 6, and design notes 3 and 11 */
    if (!PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(m->_participant, guid, worker)) {
        failure(context, DISC_LOG_PLUGGABLE_REMOVE_ENDPOINTS_FAILURE_s, guid);
        if (!PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(m->_participant, guid,
                                                                      worker)) {
            return refuse();
        }
    }
    /* 4, 5, once the removal goes through (design note 12) */
    if (addDisposedSample) {
        addParticipantSample(m, nullptr, guid, source, PRES_PS_READER_ADD_SAMPLE_DISPOSE, context,
                             worker);
    }
    status(context, DISC_LOG_PLUGGABLE_PARTICIPANT_DISPOSED_s, guid, &t);
    DISCPluginManager_removeRemoteEndpointRecordsOfParticipant(m, guid, addDisposedSample, source,
                                                               worker);
    /* 7, and design note 16 */
    int reason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_removeRemoteParticipant(m->_participant, &reason, guid, worker) &&
        reason != PRES_RETCODE_NOT_FOUND) {
        failure(context, DISC_LOG_PLUGGABLE_REMOVE_PARTICIPANT_FAILURE_s, guid);
        return refuse();
    }
    /* 8, and design note 14 */
    releaseGoingRecord(m, h, cursor, context, worker);
    status(context, DISC_LOG_PLUGGABLE_ENTITY_REMOVED_s, guid, &t);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        LOG_ERROR(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, participants());
        return 0;
    }
    return 1;
}

int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantI(
    DISCParticipantDiscoveryPlugin *h, int *failReason, int32_t *fullyUnregistered,
    const MIGRtpsGuid *guid, REDACursor *cursor, DISCRemoteParticipantRW *rw,
    const DISCSourceInfo *source, const DISCParticipantOrigin *origin, REDAWorker *worker)
{
    static const char *const context = "DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantI";
    DISCPluginManager *m = h->_manager;
    /* 1 */
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    if (fullyUnregistered != nullptr) *fullyUnregistered = 0;
    const JIXNtpTime t = DISCPluginManager_getTime(m);
    /* 2 */
    if (!rw->assertedByPdp[h->_index]) {
        status(context, DISC_LOG_PLUGGABLE_NOT_ASSERTED_s, guid, nullptr, JIX_LOG_BIT_WARN);
        releaseCookieEntity(m, h, rw, worker);
        REDACursor_finishReadWriteArea(cursor);
        return 1;
    }
    /* 3 */
    rw->assertedByPdp[h->_index] = 0;
    const int32_t full = --rw->assertingPdpCount <= 0 ? 1 : 0;
    if (fullyUnregistered != nullptr) *fullyUnregistered = full;
    status(context, DISC_LOG_PLUGGABLE_PARTICIPANT_UNREGISTERED_s, guid, &t);
    if (full) {
        releaseOtherCookieEntities(m, h, rw, worker);
    } else {
        releaseCookieEntity(m, h, rw, worker);
    }
    const DISCRemoteParticipantRW kept = *rw;
    REDACursor_finishReadWriteArea(cursor);
    /* 4 */
    forConsultedEdps(m, h, kept, [&](DISCEndpointDiscoveryPlugin *edp, int32_t accepted) {
        if (edp->_listener->onBeforeRemoteParticipantUnregistered != nullptr) {
            edp->_listener->onBeforeRemoteParticipantUnregistered(
                edp->_listener, edp, guid, accepted, full, origin, edp->_property, worker);
        }
    });
    /* 5 */
    if (!full) return 1;
    /* 6 */
    forConsultedEdps(m, h, kept, [&](DISCEndpointDiscoveryPlugin *edp, int32_t) {
        if (!DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                edp, nullptr, DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, guid, source, worker)) {
            LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "unregister participant's remote readers");
        }
        if (!DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                edp, nullptr, DISC_BUILTIN_TOPIC_KIND_PUBLICATION, guid, source, worker)) {
            LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "unregister participant's remote writers");
        }
    });
    /* 8, and design note 15 */
    int reason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_unregisterRemoteParticipant(m->_participant, &reason, guid, worker) &&
        reason != PRES_RETCODE_NOT_FOUND) {
        failure(context, DISC_LOG_PLUGGABLE_UNREGISTER_PARTICIPANT_FAILURE_s, guid);
        keepRefusedRemoval(h, cursor, true, kept, context);
        if (fullyUnregistered != nullptr) *fullyUnregistered = 0;
        return 0;
    }
    /* 7, once the presentation participant has it unregistered */
    addParticipantSample(m, nullptr, guid, source, PRES_PS_READER_ADD_SAMPLE_UNREGISTER, context,
                         worker);
    status(context, DISC_LOG_PLUGGABLE_PARTICIPANT_FULLY_UNREGISTERED_s, guid, &t);
    /* 9, and design note 14 */
    releaseGoingRecord(m, h, cursor, context, worker);
    status(context, DISC_LOG_PLUGGABLE_ENTITY_UNREGISTERED_s, guid, &t);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        LOG_ERROR(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, participants());
        return 0;
    }
    return 1;
}

namespace {

/* removeRemoteParticipant and unregisterRemoteParticipant. */
int byKey(DISCParticipantDiscoveryPlugin *h, int *failReason, const MIGRtpsGuid *guid,
          const DISCSourceInfo *source, const DISCParticipantOrigin *origin, bool remove,
          REDAWorker *worker)
{
    const char *context = remove ? "DISCParticipantDiscoveryPlugin_removeRemoteParticipant"
                                 : "DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant";
    DISCPluginManager *m = h->_manager;
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    REDACursor *c = DISCPluginManager_startLockedCursor(m->_remoteParticipantCursors[0], participants(), context, worker);
    if (c == nullptr) return 0;
    int ok = 1;
    if (!REDACursor_gotoKeyEqual(c, nullptr, guid)) {
        status(context,
               remove ? DISC_LOG_PLUGGABLE_NOT_ASSERTED_s : DISC_LOG_PLUGGABLE_PARTICIPANT_NOT_KNOWN_s,
               guid, nullptr);
    } else {
        auto *rw = static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw == nullptr) {
            LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, participants());
            ok = 0;
        } else {
            /* this PDP's cookie node goes once the record does (design
             * note 14) */
            ok = remove ? DISCParticipantDiscoveryPlugin_removeRemoteParticipantI(
                              h, failReason, guid, c, rw, source, origin, 1, worker)
                        : DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantI(
                              h, failReason, nullptr, guid, c, rw, source, origin, worker);
            if (!ok) {
                failure(context,
                        remove ? DISC_LOG_PLUGGABLE_REMOVE_PARTICIPANT_FAILURE_s
                               : DISC_LOG_PLUGGABLE_UNREGISTER_PARTICIPANT_FAILURE_s,
                        guid);
            }
        }
    }
    REDACursor_finish(c);
    return ok;
}

/* Design note 13: the record the cursor stands on, which a walk by
 * cookie could not take, named again by its node of the cookie. */
void keepInCookie(const DISCParticipantDiscoveryPlugin *h, REDACursor *cursor,
                  DISCAssertedEntity *entity, const char *context)
{
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &entity->entity)) return;
    auto *rw =
        static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, participants());
        return;
    }
    rw->cookieEntity[h->_index] = entity;
    REDACursor_finishReadWriteArea(cursor);
}

/* The by-cookie operations: the cookie table before the participant
 * table. */
int byCookie(DISCParticipantDiscoveryPlugin *h, int *failReason, const DISCCookieHandle *cookie,
             const DISCSourceInfo *source, const DISCParticipantOrigin *origin, bool remove,
             REDAWorker *worker)
{
    const char *context = remove ? "DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie"
                                 : "DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantsByCookie";
    DISCPluginManager *m = h->_manager;
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    if (cookie == nullptr) {
        LOG_ERROR(context, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "cookieHandle");
        return 0;
    }
    if (DISCPluginManager_isForeignCookie(h, cookie, context)) return 0;
    const JIXNtpTime t = DISCPluginManager_getTime(m);
    REDACursor *cc = nullptr;
    DISCCookieRW *crw = DISCPluginManager_openCookieRecord(m, cookie, &cc, context, worker);
    if (crw == nullptr) return 0;
    REDAInlineList *list = &crw->lists[DISC_BUILTIN_TOPIC_KIND_PARTICIPANT];
    const int32_t size = REDAInlineList_getSize(list);
    if (size == 0) {
        REDACursor_finish(cc);
        return 1;
    }
    DISCPluginManager_logByCookie(remove, size, t, context);
    REDACursor *pc = DISCPluginManager_startLockedCursor(m->_remoteParticipantCursors[0], participants(), context, worker);
    if (pc == nullptr) {
        REDACursor_finish(cc);
        return 0;
    }
    int ok = 1;
    REDAInlineListNode *node = REDAInlineList_getFirst(list);
    while (node != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        auto *entity = reinterpret_cast<DISCAssertedEntity *>(node);
        if (REDACursor_gotoWeakReference(pc, nullptr, &entity->entity)) {
            auto *rw = static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(pc, nullptr));
            if (rw == nullptr) {
                /* design note 13: the record stays in the cookie, and the
                 * walk goes on to the cookie's other participants */
                LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, participants());
                ok = 0;
                node = next;
                continue;
            }
            const MIGRtpsGuid key = *static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(pc));
            rw->cookieEntity[h->_index] = nullptr;
            const int done = remove ? DISCParticipantDiscoveryPlugin_removeRemoteParticipantI(
                                          h, failReason, &key, pc, rw, source, origin, 0, worker)
                                    : DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantI(
                                          h, failReason, nullptr, &key, pc, rw, source, origin,
                                          worker);
            if (!done) {
                failure(context,
                        remove ? DISC_LOG_PLUGGABLE_REMOVE_PARTICIPANT_FAILURE_s
                               : DISC_LOG_PLUGGABLE_UNREGISTER_PARTICIPANT_FAILURE_s,
                        &key);
                ok = 0;
                /* design note 13: the kept record stays in the cookie */
                keepInCookie(h, pc, entity, context);
                node = next;
                continue;
            }
        }
        DISCPluginManager_returnCookieNode(m, list, entity);
        node = next;
    }
    REDACursor_finish(pc);
    REDACursor_finish(cc);
    return ok;
}

}  // namespace

int DISCParticipantDiscoveryPlugin_removeRemoteParticipant(DISCParticipantDiscoveryPlugin *h,
                                                           int *failReason, const MIGRtpsGuid *guid,
                                                           const DISCSourceInfo *source,
                                                           const DISCParticipantOrigin *origin,
                                                           REDAWorker *worker)
{
    return byKey(h, failReason, guid, source, origin, true, worker);
}

int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(DISCParticipantDiscoveryPlugin *h,
                                                               int *failReason,
                                                               const MIGRtpsGuid *guid,
                                                               const DISCSourceInfo *source,
                                                               const DISCParticipantOrigin *origin,
                                                               REDAWorker *worker)
{
    return byKey(h, failReason, guid, source, origin, false, worker);
}

int DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
    DISCParticipantDiscoveryPlugin *h, int *failReason, const DISCCookieHandle *cookie,
    const DISCSourceInfo *source, const DISCParticipantOrigin *origin, REDAWorker *worker)
{
    return byCookie(h, failReason, cookie, source, origin, true, worker);
}

int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantsByCookie(
    DISCParticipantDiscoveryPlugin *h, int *failReason, const DISCCookieHandle *cookie,
    const DISCSourceInfo *source, const DISCParticipantOrigin *origin, REDAWorker *worker)
{
    return byCookie(h, failReason, cookie, source, origin, false, worker);
}

int DISCParticipantDiscoveryPlugin_verifyRemoteParticipantDiscoverySampleSignatureI(
    DISCParticipantDiscoveryPlugin *h, const MIGRtpsGuid *guid, const JIXOsapiHash *sampleHash,
    const PRESSampleSignature *signature, int32_t instanceState, REDAWorker *worker)
{
    if (h->_manager->_verifyParticipantDiscoverySampleSignature == 0) return 1;
    if (signature != nullptr && signature->flag == SIGNATURE_VERIFIED) return 1;
    /* The writer signed the status bits it sent: a disposal of a
     * participant goes out disposed and unregistered. */
    uint32_t statusInfo = STATUS_ALIVE;
    if (instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
        statusInfo = STATUS_UNREGISTERED;
    } else if (instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
        statusInfo = STATUS_DISPOSED_UNREGISTERED;
    }
    PRESParticipantDiscoverySignatureInfo info;
    if (signature != nullptr) {
        info.epoch = signature->epoch;
        info.nonce = signature->nonce;
        /* the check only reads the octets */
        info.signature = {static_cast<int32_t>(signature->length),
                          reinterpret_cast<char *>(const_cast<uint8_t *>(signature->value))};
    }
    return PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
        h->_manager->_participant, guid, signature != nullptr ? &info : nullptr, statusInfo,
        sampleHash, worker);
}

int DISCParticipantDiscoveryPlugin_assertCookie(DISCParticipantDiscoveryPlugin *h, int *failReason,
                                                DISCCookieHandle *handle,
                                                const DISCCookieValue *value, REDAWorker *worker)
{
    return DISCPluginManager_assertCookie(h->_manager, failReason, handle, 0, h, value, worker);
}

int DISCParticipantDiscoveryPlugin_removeCookie(DISCParticipantDiscoveryPlugin *h, int *failReason,
                                                const DISCCookieHandle *handle, REDAWorker *worker)
{
    return DISCPluginManager_removeCookie(h->_manager, failReason, 0, h, handle, worker);
}

int DISCParticipantDiscoveryPlugin_removeCookieByValue(DISCParticipantDiscoveryPlugin *h,
                                                       int *failReason,
                                                       const DISCCookieValue *value,
                                                       REDAWorker *worker)
{
    return DISCPluginManager_removeCookieByValue(h->_manager, failReason, 0, h, value, worker);
}

int32_t DISCParticipantDiscoveryPlugin_getDomainId(const DISCParticipantDiscoveryPlugin *h)
{
    return h->_manager->_property.domainId;
}

PRESParticipant *DISCParticipantDiscoveryPlugin_getParticipant(const DISCParticipantDiscoveryPlugin *h)
{
    return h->_manager->_participant;
}

REDAExclusiveArea *DISCParticipantDiscoveryPlugin_getTableEa(const DISCParticipantDiscoveryPlugin *h)
{
    return h->_manager->_tableEA;
}

void *DISCParticipantDiscoveryPlugin_getUserData(const DISCParticipantDiscoveryPlugin *h)
{
    return h->_userData;
}

void DISCParticipantDiscoveryPlugin_setUserData(DISCParticipantDiscoveryPlugin *h, void *userData)
{
    h->_userData = userData;
}
