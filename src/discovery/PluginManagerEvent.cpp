/* The plug-in manager's event fan-out: the local participant and local
 * endpoint listener entry points, remote participant removal, ignore and
 * authentication, the PDP and EDP activations, resumption of endpoint
 * discovery and the builtin-channel forwarder.
 *
 * Design notes:
 *  1. Plug-ins are called in registration order, PDPs before EDPs, over
 *     the counts loaded with acquire (see PluginManager.cpp).
 *  2. Ignore, authentication and resumption lock "DISC_RemoteParticipants"
 *     and end the record's modification before calling out, so that the
 *     plug-ins may use the tables on the same worker; the EDP answers are
 *     written back in a second, short modification.
 *  3. The local participant data handed to the plug-ins and the forwarder's
 *     announcement carry the GUID and the scalar announced members of the
 *     participant's property (versions, lease, promiscuity, both builtin
 *     endpoint sets, the four locator lists; the plug-ins' bits ORed in for
 *     the plug-ins, with the manager's domain); names, user data,
 *     properties and transport information keep the announcement's
 *     defaults. An
 *     authenticated remote participant's data is made from its property
 *     too, with every member the property keeps of its announcement; the
 *     body lives on the stack for the call and lends the property's
 *     buffers.
 *  4. A local endpoint event carries the service's discovery property (a
 *     writer or reader property, by the GUID's kind); the EDPs get the
 *     publication or subscription announcement made from it, which lives
 *     on the stack for the call (PluginManagerLocalEndpoint.h). */
#include "discovery/PluginManager.h"

#include "discovery/DiscLog.h"
#include "discovery/PluginManagerLocalEndpoint.h"

#include "datastruct/OrderedDataType.h"
#include "datastruct/buffer.h"
#include "platform/Clock.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantProperty.h"
#include "presentation/PresentationTypes.h"
#include "reliability/Facade.h"

#include <cstring>

namespace {

const char kTransformContext[] = "DISCPluginManager_transformSampleToCdr";
const char kEdpContext[] = "DISCPluginManager_activateEdpListenersForRemoteParticipant";
const char kIgnoreContext[] = "DISCPluginManager_onBeforeRemoteParticipantIgnored";
const char kAuthContext[] = "DISCPluginManager_onAfterRemoteParticipantAuthenticated";
const char kResumeContext[] = "DISCPluginManager_resumeEndpointDiscovery";
const char *participants() { return DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS; }

DISCPluginManager *managerOf(PRESLocalParticipantConfigListener *listener)
{
    return static_cast<DISCPluginManager *>(listener->listenerData);
}

int isDisabled(const DISCPluginManager *m)
{
    return __atomic_load_n(&m->_disabled, __ATOMIC_ACQUIRE);
}

/* The handles' helpers (PluginManagerHandlesEndpoint.cpp). */
using GuidText = DISCGuidText;
JIXNtpTime now(const DISCPluginManager *m) { return DISCPluginManager_getTime(m); }
void logTimestamp(const JIXNtpTime &t, int level) { DISCPluginManager_logTime(t, level); }

void announce(const char *context, const char *what, const MIGRtpsGuid *guid, const JIXNtpTime &t)
{
    if (!((DISCLog_g_instrumentationMask & JIX_LOG_BIT_LOCAL) &&
          (DISCLog_g_submoduleMask & DISC_SUBMODULE_MASK_PLUGGABLE))) {
        return;
    }
    GuidText text(guid);
    DISCLog_manager(JIX_LOG_BIT_LOCAL, context, &DISC_LOG_PLUGGABLE_ANNOUNCING_ss, what, text.text);
    logTimestamp(t, JIX_LOG_BIT_LOCAL);
}

int refuseWhenDisabled(const DISCPluginManager *m, const char *context)
{
    if (!isDisabled(m)) return 0;
    DISCLog_manager(JIX_LOG_BIT_LOCAL, context, &DISC_LOG_PLUGGABLE_DISABLED);
    return 1;
}

/* The announcement's defaults overwritten with the announced members of
 * the participant's property (its scalars and its four locator lists). */
void fillFromProperty(DISCBuiltinTopicParticipantData *data,
                      DISCBuiltinTopicParticipantParameter *body, const MIGRtpsGuid *guid,
                      const PRESParticipantProperty *property)
{
    std::memset(data, 0, sizeof *data);
    std::memset(body, 0, sizeof *body);
    data->parameter = body;
    DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(data);
    data->guid = *guid;
    if (property == nullptr) return;
    body->protocolVersion = property->protocolVersion;
    body->vendorId = property->vendorId;
    body->leaseDuration = property->participantLivelinessLeaseDuration;
    body->ProductVersion = property->productVersion;
    body->pluginPromiscuityKind = property->pluginPromiscuityKind;
    body->builtinEndpointMask = property->builtinEndpointMask;
    body->vendorBuiltinEndpointMask = property->discoverySettings.vendorBuiltinEndpointMask;
    /* where peers reach the participant: its builtin endpoints and, for
     * endpoints announcing none of their own, its user endpoints */
    body->metatrafficUnicastLocator = property->metatrafficUnicastLocators;
    body->metatrafficMulticastLocator = property->metatrafficMulticastLocators;
    body->defaultUnicastLocator = property->defaultUnicastLocators;
    body->defaultMulticastLocator = property->defaultMulticastLocators;
}

/* The body of an authenticated remote participant: the local fill, then
 * the other members its property keeps of the announcement (as the
 * assertion's propertyOf made them, PluginManagerHandlesParticipant.cpp).
 * The variable members are lent from the property's buffers; the identity
 * token is the data holder the property names, when it names one. */
void fillFromRemoteProperty(DISCBuiltinTopicParticipantData *data,
                            DISCBuiltinTopicParticipantParameter *body, const MIGRtpsGuid *guid,
                            const PRESParticipantProperty *property)
{
    fillFromProperty(data, body, guid, property);
    const int32_t most = DISC_BUILTIN_PARTICIPANT_MANAGER_KEY_MAX;
    int32_t keys = property->managerKeyCount;
    if (keys < 0) keys = 0;
    if (keys > most) keys = most;
    body->managerKey.count = keys;
    for (int32_t i = 0; i < keys; ++i) body->managerKey.keys[i] = property->managerKeys[i];
    body->TransportInfoSeq = property->transportInfo;
    body->serviceQosPolicy.kind = property->serviceKind;
    body->userDataQosPolicy = property->userData;
    body->reservedVendorValue = property->peerHostEpoch;
    body->PropertyQosPolicy = property->propertyList;
    body->ParticipantName = property->participantName;
    if (property->identityToken != nullptr) {
        body->identityToken = *static_cast<const DDS_DataHolder *>(property->identityToken);
    }
}

/* The local participant data of an enable or change. */
void buildLocalData(DISCPluginManager *m, DISCBuiltinTopicParticipantData *data,
                    DISCBuiltinTopicParticipantParameter *body, const MIGRtpsGuid *guid,
                    const PRESParticipantProperty *property)
{
    fillFromProperty(data, body, guid, property);
    body->domainId = m->_property.domainId;
    body->builtinEndpointMask |= m->_pluginBuiltinEndpoints;
}

enum class EndpointKind { None, Writer, Reader };

EndpointKind kindOf(const MIGRtpsGuid *guid, bool deleted)
{
    const uint32_t kind = guid->objectId & 0xFFu;
    if (kind & PRES_ENTITY_KIND_BUILTIN_BIT) return EndpointKind::None;
    switch (kind) {
    case 0x02: case 0x03: case 0x42: case 0x43: return EndpointKind::Writer;
    case 0x04: case 0x07: case 0x44: case 0x47: return EndpointKind::Reader;
    default: return deleted ? EndpointKind::Reader : EndpointKind::None;
    }
}

DISCPluginManagerServiceEntry *entryOf(PRESLocalEndpointConfigListener *listener)
{
    return static_cast<DISCPluginManagerServiceEntry *>(listener->listenerData);
}

void endpointEvent(PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *guid,
                   const PRESLocalEndpointConfigProperty *property, bool changed,
                   REDAWorker *worker)
{
    DISCPluginManagerServiceEntry *e = entryOf(listener);
    DISCPluginManager *m = e->manager;
    const char *context = changed ? "DISCPluginManager_onAfterLocalEndpointPropertyChanged"
                                  : "DISCPluginManager_onAfterLocalEndpointEnabled";
    if (refuseWhenDisabled(m, context)) return;
    const EndpointKind kind = kindOf(guid, false);
    if (kind == EndpointKind::None) return;
    const JIXNtpTime t = now(m);
    const bool writer = kind == EndpointKind::Writer;
    announce(context,
             writer ? (changed ? "modified local publication" : "new local publication")
                    : (changed ? "modified local subscription" : "new local subscription"),
             guid, t);
    DISCLocalEndpointData data;
    data.participantGuid = *guid;
    data.participantGuid.objectId = 0x000001c1;
    data.endpointGuid = *guid;
    data.property = nullptr;
    /* the service hands over its discovery property; the plug-ins write
     * the announcement record made from it */
    DISCBuiltinTopicPublicationData publication;
    DISCBuiltinTopicSubscriptionData subscription;
    DISCPluginManagerLocalPublicationRoom publicationRoom;
    DISCPluginManagerLocalSubscriptionRoom subscriptionRoom;
    if (property != nullptr && property->property != nullptr) {
        if (writer) {
            if (DISCPluginManager_makeLocalPublication(
                    &publication, &publicationRoom, &data.participantGuid, guid,
                    static_cast<const PRESPsServiceWriterProperty *>(property->property))) {
                data.property = &publication;
            }
        } else if (DISCPluginManager_makeLocalSubscription(
                       &subscription, &subscriptionRoom, &data.participantGuid, guid,
                       static_cast<const PRESPsServiceReaderProperty *>(property->property))) {
            data.property = &subscription;
        }
    }
    const int32_t flag =
        property != nullptr ? static_cast<int32_t>(property->securityAttributes & 0x2u) : 0;
    const int32_t n = __atomic_load_n(&e->count, __ATOMIC_ACQUIRE);
    for (int32_t i = 0; i < n; ++i) {
        DISCEndpointDiscoveryPlugin *h = e->plugins[i];
        const DISCEndpointDiscoveryListener *l = h->_listener;
        auto slot = writer ? (changed ? l->onAfterLocalWriterChanged : l->onAfterLocalWriterEnabled)
                           : (changed ? l->onAfterLocalReaderChanged : l->onAfterLocalReaderEnabled);
        if (slot != nullptr) slot(l, h, &data, flag, h->_property, worker);
    }
}

/* Starts the first participant cursor, locked when lock is set. */
REDACursor *startParticipants(DISCPluginManager *m, int lock, const char *context,
                              REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(m->_remoteParticipantCursors[0], &cursor,
                                                     nullptr, worker)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_START_FAILURE_s,
                        participants());
        return nullptr;
    }
    if (lock && !REDACursor_lockTable(cursor, nullptr)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s,
                        participants());
        REDACursor_finish(cursor);
        return nullptr;
    }
    return cursor;
}

/* Runs the EDP activation for every asserting PDP of the record the cursor
 * is on, from a copy of it (no modification held while calling out); the
 * answers are written back afterwards. */
void activateAsserters(DISCPluginManager *m, REDACursor *cursor, DISCRemoteParticipantRW *copy,
                       const DISCBuiltinTopicParticipantData *data, REDAWorker *worker)
{
    const DISCParticipantOrigin *origin = copy->origin.kind != 0 ? &copy->origin : nullptr;
    const JIXNtpTime t = now(m);
    int32_t n = DISCPluginManager_getPdpCount(m);
    if (n > DISC_PLUGIN_MANAGER_MAX_PLUGINS) n = DISC_PLUGIN_MANAGER_MAX_PLUGINS;
    for (int32_t i = 0; i < n; ++i) {
        if (!copy->assertedByPdp[i]) continue;
        DISCPluginManager_activateEdpListenersForRemoteParticipant(m, &m->_pdpPlugins[i], copy,
                                                                   data, origin, &t, worker);
    }
    DISCRemoteParticipantRW *rw =
        static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw != nullptr) {
        std::memcpy(rw->edpsConsulted, copy->edpsConsulted, sizeof rw->edpsConsulted);
        std::memcpy(rw->edpAcceptance, copy->edpAcceptance, sizeof rw->edpAcceptance);
        REDACursor_finishReadWriteArea(cursor);
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Local participant */

namespace {

/* Enable and change: the refusal, the line, then PDP slot 2 and EDP slot
 * 2 (enable) or PDP slot 4 (change) with the local participant data. */
void localParticipantEvent(PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
                           const PRESParticipantProperty *property, bool changed,
                           REDAWorker *worker)
{
    const char *context = changed ? "DISCPluginManager_onAfterLocalParticipantPropertyChanged"
                                  : "DISCPluginManager_onAfterLocalParticipantEnabled";
    DISCPluginManager *m = managerOf(listener);
    if (refuseWhenDisabled(m, context)) return;
    const JIXNtpTime t = now(m);
    announce(context, changed ? "modified local participant" : "new local participant", guid, t);
    DISCBuiltinTopicParticipantData data;
    DISCBuiltinTopicParticipantParameter body;
    buildLocalData(m, &data, &body, guid, property);
    const int32_t pdps = DISCPluginManager_getPdpCount(m);
    for (int32_t i = 0; i < pdps; ++i) {
        DISCParticipantDiscoveryPlugin *h = &m->_pdpPlugins[i];
        auto slot = changed ? h->_listener->onAfterLocalParticipantChanged
                            : h->_listener->onAfterLocalParticipantEnabled;
        slot(h->_listener, h, &data, h->_property, worker);
    }
    if (changed) return;
    const int32_t edps = DISCPluginManager_getEdpCount(m);
    for (int32_t i = 0; i < edps; ++i) {
        DISCEndpointDiscoveryPlugin *h = &m->_edpPlugins[i];
        h->_listener->onAfterLocalParticipantEnabled(h->_listener, h, &data, h->_property, worker);
    }
}

}  // namespace

void DISCPluginManager_onAfterLocalParticipantEnabled(PRESLocalParticipantConfigListener *listener,
                                                      const MIGRtpsGuid *guid,
                                                      const PRESParticipantProperty *property,
                                                      REDAWorker *worker)
{
    localParticipantEvent(listener, guid, property, false, worker);
}

void DISCPluginManager_onAfterLocalParticipantPropertyChanged(
    PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
    const PRESParticipantProperty *property, REDAWorker *worker)
{
    localParticipantEvent(listener, guid, property, true, worker);
}

void DISCPluginManager_onBeforeLocalParticipantDeleted(PRESLocalParticipantConfigListener *listener,
                                                       const MIGRtpsGuid *guid,
                                                       REDAWorker *worker)
{
    DISCPluginManager *m = managerOf(listener);
    const JIXNtpTime t = now(m);
    announce("DISCPluginManager_onBeforeLocalParticipantDeleted",
             "before disposed local participant", guid, t);
    const int32_t pdps = DISCPluginManager_getPdpCount(m);
    for (int32_t i = 0; i < pdps; ++i) {
        DISCParticipantDiscoveryPlugin *h = &m->_pdpPlugins[i];
        h->_listener->onBeforeLocalParticipantDeleted(h->_listener, h, guid, h->_property, worker);
    }
    const int32_t edps = DISCPluginManager_getEdpCount(m);
    for (int32_t i = 0; i < edps; ++i) {
        DISCEndpointDiscoveryPlugin *h = &m->_edpPlugins[i];
        h->_listener->onBeforeLocalParticipantDeleted(h->_listener, h, guid, h->_property, worker);
    }
    __atomic_store_n(&m->_disabled, 1, __ATOMIC_RELEASE);
}

void DISCPluginManager_onAfterLocalParticipantDeleted(PRESLocalParticipantConfigListener *listener,
                                                      const MIGRtpsGuid *guid, REDAWorker *worker)
{
    DISCPluginManager *m = managerOf(listener);
    const JIXNtpTime t = now(m);
    announce("DISCPluginManager_onAfterLocalParticipantDeleted", "after disposed local participant",
             guid, t);
    const int32_t pdps = DISCPluginManager_getPdpCount(m);
    for (int32_t i = 0; i < pdps; ++i) {
        DISCParticipantDiscoveryPlugin *h = &m->_pdpPlugins[i];
        if (h->_listener->onAfterLocalParticipantDeleted == nullptr) continue;
        h->_listener->onAfterLocalParticipantDeleted(h->_listener, h, guid, h->_property, worker);
    }
}

/* ------------------------------------------------------------------------
 * Local endpoints */

void DISCPluginManager_onAfterLocalEndpointEnabled(PRESLocalEndpointConfigListener *listener,
                                                   const MIGRtpsGuid *guid,
                                                   const PRESLocalEndpointConfigProperty *property,
                                                   REDAWorker *worker)
{
    endpointEvent(listener, guid, property, false, worker);
}

void DISCPluginManager_onAfterLocalEndpointPropertyChanged(
    PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *guid,
    const PRESLocalEndpointConfigProperty *property, REDAWorker *worker)
{
    endpointEvent(listener, guid, property, true, worker);
}

void DISCPluginManager_onAfterLocalEndpointDeleted(PRESLocalEndpointConfigListener *listener,
                                                   const MIGRtpsGuid *guid, int32_t flag,
                                                   REDAWorker *worker)
{
    static const char *const context = "DISCPluginManager_onAfterLocalEndpointDeleted";
    DISCPluginManagerServiceEntry *e = entryOf(listener);
    DISCPluginManager *m = e->manager;
    if (refuseWhenDisabled(m, context)) return;
    const EndpointKind kind = kindOf(guid, true);
    if (kind == EndpointKind::None) return;
    const bool writer = kind == EndpointKind::Writer;
    const JIXNtpTime t = now(m);
    announce(context, writer ? "disposed local publication" : "disposed local subscription", guid,
             t);
    const int32_t n = __atomic_load_n(&e->count, __ATOMIC_ACQUIRE);
    for (int32_t i = 0; i < n; ++i) {
        DISCEndpointDiscoveryPlugin *h = e->plugins[i];
        const DISCEndpointDiscoveryListener *l = h->_listener;
        auto slot = writer ? l->onAfterLocalWriterDeleted : l->onAfterLocalReaderDeleted;
        if (slot != nullptr) slot(l, h, guid, flag, h->_property, worker);
    }
}

/* ------------------------------------------------------------------------
 * Remote participants */

void DISCPluginManager_onBeforeRemoteParticipantRemoved(
    PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
    const PRESLocatorQosPolicy *metatrafficMulticast,
    const PRESLocatorQosPolicy *metatrafficUnicast, REDAWorker *worker)
{
    DISCPluginManager *m = managerOf(listener);
    if (refuseWhenDisabled(m, "DISCPluginManager_onBeforeRemoteParticipantRemoved")) return;
    const int32_t pdps = DISCPluginManager_getPdpCount(m);
    for (int32_t i = 0; i < pdps; ++i) {
        DISCParticipantDiscoveryPlugin *h = &m->_pdpPlugins[i];
        if (h->_listener->onBeforeRemoteParticipantRemoved == nullptr) continue;
        h->_listener->onBeforeRemoteParticipantRemoved(h->_listener, h, guid, metatrafficMulticast,
                                                       metatrafficUnicast, h->_property, worker);
    }
}

void DISCPluginManager_onBeforeRemoteParticipantIgnored(
    PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid, REDAWorker *worker)
{
    DISCPluginManager *m = managerOf(listener);
    if (refuseWhenDisabled(m, kIgnoreContext)) return;
    const JIXNtpTime t = now(m);
    REDACursor *cursor = startParticipants(m, 1, kIgnoreContext, worker);
    if (cursor == nullptr) return;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, guid)) {
        REDACursor_finish(cursor);
        return;
    }
    DISCRemoteParticipantRW *rw =
        static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kIgnoreContext, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                        participants());
        REDACursor_finish(cursor);
        return;
    }
    rw->ignored = 1;
    /* An ignored participant is never resumed: its kept copy goes now,
     * before the record may be removed below. */
    DISCPluginManager_releaseRemoteParticipantData(m, rw);
    /* the record goes below: the PDPs' cookie nodes of it go back now */
    DISCPluginManager_releaseParticipantCookieNodes(m, rw, worker);
    DISCRemoteParticipantRW copy;
    std::memcpy(&copy, rw, sizeof copy);
    REDACursor_finishReadWriteArea(cursor);

    const int32_t pdps = DISCPluginManager_getPdpCount(m);
    for (int32_t i = 0; i < pdps; ++i) {
        DISCParticipantDiscoveryPlugin *h = &m->_pdpPlugins[i];
        h->_listener->onBeforeRemoteParticipantIgnored(h->_listener, h, guid, h->_property, worker);
    }
    if (copy.assertingPdpCount != 0) {
        int asserter = -1;
        for (int i = 0; i < DISC_PLUGIN_MANAGER_MAX_PLUGINS && asserter < 0; ++i) {
            if (copy.assertedByPdp[i]) asserter = i;
        }
        if (asserter < 0) {
            DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kIgnoreContext,
                            &DISC_LOG_PLUGGABLE_NO_PDP_ASSERTER);
            REDACursor_finish(cursor);
            return;
        }
        int32_t consulted = copy.edpsConsulted[asserter];
        const int32_t edps = DISCPluginManager_getEdpCount(m);
        if (consulted > edps) consulted = edps;
        for (int32_t j = 0; j < consulted; ++j) {
            DISCEndpointDiscoveryPlugin *h = &m->_edpPlugins[j];
            h->_listener->onBeforeRemoteParticipantDeleted(h->_listener, h, guid,
                                                           DISCPluginManager_toldEdpAcceptance(
                                                               copy.edpAcceptance[asserter][j]),
                                                           nullptr, h->_property, worker);
        }
    }
    /* Its endpoints' records go too: their disposals will never come. */
    DISCPluginManager_removeRemoteEndpointRecordsOfParticipant(m, guid, 1, nullptr, worker);
    if (REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        if ((DISCLog_g_instrumentationMask & JIX_LOG_BIT_REMOTE) &&
            (DISCLog_g_submoduleMask & DISC_SUBMODULE_MASK_PLUGGABLE)) {
            GuidText text(guid);
            DISCLog_manager(JIX_LOG_BIT_REMOTE, kIgnoreContext,
                            &DISC_LOG_PLUGGABLE_ENTITY_REMOVED_s, text.text);
            logTimestamp(t, JIX_LOG_BIT_REMOTE);
        }
    } else {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kIgnoreContext,
                        &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, participants());
    }
    REDACursor_finish(cursor);
}

int DISCPluginManager_onAfterRemoteParticipantAuthenticated(
    PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *guid,
    const PRESParticipantProperty *property, REDAWorker *worker)
{
    DISCPluginManager *m = managerOf(listener);
    /* Locked, as ignore and resumption are: a concurrent assertion must not
     * make the modification fail and lose the activation. */
    REDACursor *cursor = startParticipants(m, 1, kAuthContext, worker);
    if (cursor == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, guid)) {
        REDACursor_finish(cursor);
        return 1;
    }
    DISCRemoteParticipantRW *rw =
        static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kAuthContext, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                        participants());
        REDACursor_finish(cursor);
        return 0;
    }
    rw->pendingAuthentication = 0;
    DISCRemoteParticipantRW copy;
    std::memcpy(&copy, rw, sizeof copy);
    REDACursor_finishReadWriteArea(cursor);
    DISCBuiltinTopicParticipantData data;
    DISCBuiltinTopicParticipantParameter body;
    std::memset(&data, 0, sizeof data);
    data.guid = *guid;
    if (property != nullptr) fillFromRemoteProperty(&data, &body, guid, property);
    activateAsserters(m, cursor, &copy, &data, worker);
    REDACursor_finish(cursor);
    return 1;
}

int DISCPluginManager_activatePdpListenersForRemoteParticipant(
    DISCPluginManager *m, const DISCBuiltinTopicParticipantData *data,
    const DISCParticipantOrigin *origin, REDAWorker *worker)
{
    int32_t n = DISCPluginManager_getPdpCount(m);
    if (n > DISC_PLUGIN_MANAGER_MAX_PLUGINS) n = DISC_PLUGIN_MANAGER_MAX_PLUGINS;
    for (int32_t i = 0; i < n; ++i) {
        DISCParticipantDiscoveryPlugin *h = &m->_pdpPlugins[i];
        h->_listener->onAfterRemoteParticipantEnabled(h->_listener, h, data, origin, h->_property,
                                                      worker);
    }
    return 1;
}

int DISCPluginManager_activateEdpListenersForRemoteParticipant(
    DISCPluginManager *m, const DISCParticipantDiscoveryPlugin *pdp, DISCRemoteParticipantRW *rw,
    const DISCBuiltinTopicParticipantData *data, const DISCParticipantOrigin *origin,
    const JIXNtpTime *timestamp, REDAWorker *worker)
{
    const bool local = (DISCLog_g_instrumentationMask & JIX_LOG_BIT_LOCAL) &&
                       (DISCLog_g_submoduleMask & DISC_SUBMODULE_MASK_PLUGGABLE);
    if (!rw->endpointDiscoveryEnabled || rw->pendingAuthentication) {
        if (local) {
            GuidText text(&data->guid);
            DISCLog_manager(JIX_LOG_BIT_LOCAL, kEdpContext,
                            &DISC_LOG_PLUGGABLE_ENDPOINT_DISCOVERY_NOT_ENABLED_ss, text.text,
                            !rw->endpointDiscoveryEnabled ? "pending endpoint discovery resumption"
                                                          : "pending authentication");
        }
        return 1;
    }
    int32_t n = DISCPluginManager_getEdpCount(m);
    if (n > DISC_PLUGIN_MANAGER_MAX_PLUGINS) n = DISC_PLUGIN_MANAGER_MAX_PLUGINS;
    const int32_t redundancy = m->_property.redundantEdpPlugins;
    const int32_t p = pdp->_index;
    int32_t accepted = 0;
    int32_t called = 0;
    for (int32_t j = 0; j < n; ++j) {
        DISCEndpointDiscoveryPlugin *h = &m->_edpPlugins[j];
        const int32_t answer = h->_listener->onAfterRemoteParticipantEnabled(
            h->_listener, h, data, origin, h->_property, worker);
        rw->edpAcceptance[p][j] = answer;
        ++called;
        if (DISCPluginManager_isEdpAcceptance(answer)) {
            ++accepted;
            if (redundancy >= 0 && accepted >= (redundancy == 0 ? 1 : redundancy)) break;
        }
    }
    rw->edpsConsulted[p] = called;
    if (n == 0) return 1;
    GuidText text(&data->guid);
    if ((DISCLog_g_instrumentationMask & JIX_LOG_BIT_REMOTE) &&
        (DISCLog_g_submoduleMask & DISC_SUBMODULE_MASK_PLUGGABLE)) {
        /* Only the plug-ins asked: the positions past them keep the
         * answers of an earlier activation. */
        for (int32_t j = 0; j < called; ++j) {
            DISCLog_manager(JIX_LOG_BIT_REMOTE, kEdpContext,
                            DISCPluginManager_isEdpAcceptance(rw->edpAcceptance[p][j])
                                ? &DISC_LOG_PLUGGABLE_ACCEPTED_s
                                : &DISC_LOG_PLUGGABLE_REJECTED_s,
                            text.text);
            logTimestamp(*timestamp, JIX_LOG_BIT_REMOTE);
        }
    }
    if (accepted == 0) {
        DISCLog_manager(JIX_LOG_BIT_WARN, kEdpContext, &DISC_LOG_PLUGGABLE_NO_EDP_ACCEPTED_s,
                        text.text);
    } else if (redundancy != -1 && accepted < redundancy) {
        DISCLog_manager(JIX_LOG_BIT_WARN, kEdpContext, &DISC_LOG_PLUGGABLE_REDUNDANCY_dds,
                        accepted, redundancy, text.text);
    }
    return 1;
}

int DISCPluginManager_resumeEndpointDiscovery(DISCPluginManager *m, const MIGRtpsGuid *guid,
                                              REDAWorker *worker)
{
    if (isDisabled(m)) {
        DISCLog_manager(JIX_LOG_BIT_WARN, kResumeContext, &DISC_LOG_PLUGGABLE_DISABLED);
        return 0;
    }
    if (m->_property.enableEndpointDiscovery) {
        DISCLog_manager(JIX_LOG_BIT_LOCAL, kResumeContext, &JIX_LOG_ANY_s,
                        "endpoint discovery is enabled for all the remote participants");
        return 1;
    }
    REDACursor *cursor = startParticipants(m, 1, kResumeContext, worker);
    if (cursor == nullptr) return 0;
    GuidText text(guid);
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, guid)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kResumeContext, &DISC_LOG_PLUGGABLE_NOT_ASSERTED_s,
                        text.text);
        REDACursor_finish(cursor);
        return 0;
    }
    DISCRemoteParticipantRW *rw =
        static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kResumeContext, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                        participants());
        REDACursor_finish(cursor);
        return 0;
    }
    if (rw->ignored) {
        REDACursor_finishReadWriteArea(cursor);
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kResumeContext, &DISC_LOG_PLUGGABLE_IGNORED_s,
                        text.text);
        REDACursor_finish(cursor);
        return 0;
    }
    if (rw->endpointDiscoveryEnabled) {
        REDACursor_finishReadWriteArea(cursor);
        DISCLog_manager(JIX_LOG_BIT_LOCAL, kResumeContext, &DISC_LOG_PLUGGABLE_ALREADY_ENABLED_s,
                        text.text);
        REDACursor_finish(cursor);
        return 1;
    }
    rw->endpointDiscoveryEnabled = 1;
    DISCRemoteParticipantRW copy;
    std::memcpy(&copy, rw, sizeof copy);
    REDACursor_finishReadWriteArea(cursor);
    activateAsserters(m, cursor, &copy, &copy.participantData, worker);
    REDACursor_finish(cursor);
    return 1;
}

namespace {

/* Removes the records of one remote endpoint table whose key carries
 * prefix's GUID prefix; they lie together from {prefix, 0}. */
int removeEndpointsOf(REDACursorPerWorker *perWorker, const char *table, const MIGRtpsGuid *prefix,
                      const char *context, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_START_FAILURE_s, table);
        return 0;
    }
    if (!REDACursor_lockTable(cursor, nullptr)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s,
                        table);
        REDACursor_finish(cursor);
        return 0;
    }
    const MIGRtpsGuid first = {prefix->hostId, prefix->appId, prefix->instanceId, 0};
    int ok = 1;
    for (int positioned = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first); positioned;
         positioned = REDACursor_gotoNextFnc(cursor)) {
        const MIGRtpsGuid *key = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(cursor));
        if (key->hostId != prefix->hostId || key->appId != prefix->appId ||
            key->instanceId != prefix->instanceId) {
            break;
        }
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context,
                            &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
            ok = 0;
            break;
        }
    }
    REDACursor_finish(cursor);
    return ok;
}

}  // namespace

int DISCPluginManager_unregisterRemoteEndpointsOfRemoteParticipant(DISCPluginManager *m,
                                                                   int *failReason,
                                                                   const MIGRtpsGuid *guid,
                                                                   REDAWorker *worker)
{
    static const char *const context =
        "DISCPluginManager_unregisterRemoteEndpointsOfRemoteParticipant";
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (isDisabled(m)) {
        DISCLog_manager(JIX_LOG_BIT_WARN, context, &DISC_LOG_PLUGGABLE_DISABLED);
        return 0;
    }
    const JIXNtpTime t = now(m);
    GuidText text(guid);
    if (!PRESParticipant_unregisterRemoteEndpointsOfRemoteParticipant(m->_participant, guid,
                                                                     worker)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &DISC_LOG_PLUGGABLE_UNREGISTER_FAILURE_s,
                        text.text);
        return 0;
    }
    if (!removeEndpointsOf(m->_remoteWriterCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS,
                           guid, context, worker) ||
        !removeEndpointsOf(m->_remoteReaderCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS,
                           guid, context, worker)) {
        return 0;
    }
    if ((DISCLog_g_instrumentationMask & JIX_LOG_BIT_REMOTE) &&
        (DISCLog_g_submoduleMask & DISC_SUBMODULE_MASK_PLUGGABLE)) {
        DISCLog_manager(JIX_LOG_BIT_REMOTE, context, &DISC_LOG_PLUGGABLE_ENDPOINTS_REMOVED_s,
                        text.text);
        logTimestamp(t, JIX_LOG_BIT_REMOTE);
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Forwarder */

int DISCPluginManager_transformSampleToCdr(const char *typeName, int32_t serviceId,
                                           const void *sample, uint32_t *length, uint8_t *buffer,
                                           const void *announcementData, uint8_t endianness)
{
    if (typeName == nullptr || std::strcmp(typeName, "DISCParticipant") != 0) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kTransformContext, &JIX_LOG_ANY_FAILURE_s,
                        "unexpected channel topic name");
        return 0;
    }
    if (serviceId != 1) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kTransformContext, &JIX_LOG_ANY_FAILURE_s,
                        "unexpected service-id");
        return 0;
    }
    /* The presentation participant hands its GUID and its property. */
    DISCBuiltinTopicParticipantData data;
    DISCBuiltinTopicParticipantParameter body;
    fillFromProperty(&data, &body, static_cast<const MIGRtpsGuid *>(sample),
                     static_cast<const PRESParticipantProperty *>(announcementData));
    return DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
        reinterpret_cast<char *>(buffer), length, &data.guid, &body, endianness != 0);
}
