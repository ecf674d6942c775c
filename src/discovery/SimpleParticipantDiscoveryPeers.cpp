/* SimpleParticipantDiscoveryPeers: the announcement destinations a
 * discovered participant brings and takes away (SimpleParticipantDiscovery.h):
 * its metatraffic locators join the destinations when the manager accepts
 * it (slot 3) and leave when it is removed (slot 7), one reference each,
 * so a locator two peers share stays while either is there.
 *
 * Design notes.
 * 1. With multicast locators of its own the participant sends to a peer's
 *    multicast locators, and to its unicast locators only of transport
 *    kinds none of those multicast locators has; without any it sends to
 *    the peer's unicast locators only.
 * 2. Slot 5 (a participant whose locators changed) takes one reference of
 *    each previous locator away, then adds the new ones as slot 3 does. The
 *    manager hands it the previous lists only; the new ones are the
 *    presentation participant's record of the participant, which the
 *    manager updated just before.
 * 3. The manager calls slot 3 again for a participant whose locators did
 *    not change (its announcement word changed, or another PDP asserts
 *    it): its locators hold their references already, so only the
 *    re-announcement follows; a second reference would outlive the
 *    participant, whose removal takes one.
 * 4. A participant's locators are counted all or none, and the plug-in
 *    keeps a node per participant whose locators are counted
 *    (countedPeers); its removal takes references only when it has one.
 *    Otherwise a removal after a failed add would take references the
 *    add never counted, from a locator another peer shares. The node is
 *    had before the add: without it nothing is counted, so no add stays
 *    unremembered. */
#include "discovery/SimpleParticipantDiscovery.h"

#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscLog.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/RemoteParticipant.h"

#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace {

/* A participant whose locators the destinations count (design note 4). */
struct CountedPeer {
    REDAInlineListNode node; /* first: the list's node is the record */
    uint32_t hostId, appId, instanceId;
};

/* The node of the participant of guid, or NULL. Requires: the writer
 * group's area held. */
CountedPeer *findCountedPeerEA(DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid *guid)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->countedPeers); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        CountedPeer *c = reinterpret_cast<CountedPeer *>(n);
        if (c->hostId == guid->hostId && c->appId == guid->appId &&
            c->instanceId == guid->instanceId) {
            return c;
        }
    }
    return nullptr;
}

#define SPDP_ERROR(CONTEXT, ...) DISCLog_simple(JIX_LOG_BIT_EXCEPTION, (CONTEXT), __VA_ARGS__)

int32_t countOf(const PRESLocatorQosPolicy *list)
{
    if (list == nullptr || list->count <= 0) return 0;
    return list->count < PRES_LOCATOR_LIST_MAX ? list->count : PRES_LOCATOR_LIST_MAX;
}

/* Runs change inside the writer group's area. Returns: false when the
 * area could not be entered (logged). */
template <typename Change>
bool inGroupArea(DISCSimpleParticipantDiscoveryPlugin *p, const char *context, Change change,
                 REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->writerGroupEA)) {
        SPDP_ERROR(context, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                   REDAWorker_getName(worker));
        return false;
    }
    change();
    REDAWorker_leaveExclusiveArea(worker, nullptr, p->writerGroupEA);
    return true;
}

/* Applies a changed list to the enabled announcer, after the caller left
 * the writer group's area (the service's tables come first). */
void applyChangedDestinations(DISCSimpleParticipantDiscoveryPlugin *p, bool changed,
                              const char *context, REDAWorker *worker)
{
    if (changed && DISCSimpleParticipantDiscoveryPlugin_isEnabled(p) &&
        !DISCSimpleParticipantDiscoveryPlugin_applyDestinations(p, worker)) {
        SPDP_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "set writer property");
    }
}

/* A new or changed participant's locators join the destinations (with
 * accept unknown peers), then the re-announcement to it (send on
 * discovery), as remoteParticipantDiscovered describes. */
void addParticipantLocators(DISCSimpleParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid *guid,
                            const PRESLocatorQosPolicy *multicast,
                            const PRESLocatorQosPolicy *unicast, REDAWorker *worker,
                            bool addLocators = true)
{
    static const char *const context = "DISCSimpleParticipantDiscoveryPlugin_remoteParticipantDiscovered";
    if (addLocators && plugin->acceptUnknownPeers) {
        JIXNetioLocator locators[2 * PRES_LOCATOR_LIST_MAX];
        const int32_t n =
            DISCSimpleParticipantDiscoveryPlugin_peerLocators(plugin, multicast, unicast, locators);
        int changed = 0;
        bool asserted = false;
        /* design note 4 */
        CountedPeer *counted = nullptr;
        if (n != 0 && JIXOsapiHeap_allocateStructure(&counted, CountedPeer) == nullptr) {
            SPDP_ERROR(context, &JIX_LOG_MALLOC_FAILURE_d,
                       static_cast<unsigned long>(sizeof(CountedPeer)));
        }
        inGroupArea(
            plugin, context,
            [&] {
                if (counted == nullptr) return;
                if (findCountedPeerEA(plugin, guid) != nullptr) {
                    asserted = true; /* counted already (design note 3) */
                    return;
                }
                if (!JIXNetioDestinationList_assertWhole(&plugin->destinations, locators, n,
                                                         &changed, worker)) {
                    changed = 0;
                    return; /* a failure to add ends the step (logged by the list) */
                }
                counted->hostId = guid->hostId;
                counted->appId = guid->appId;
                counted->instanceId = guid->instanceId;
                REDAInlineList_addNodeToBackEA(&plugin->countedPeers, &counted->node);
                counted = nullptr;
                asserted = true;
                if (!changed) return;
                DISCSimpleParticipantDiscoveryPlugin_logParticipant(
                    JIX_LOG_BIT_REMOTE, context, "adding peer participant", *guid);
            },
            worker);
        if (counted != nullptr) JIXOsapiHeap_freeStructure(counted);
        /* Applied also when its locators were there already (a configured
         * peer): a destination the announcer could not make for one of them
         * before (no memory then) is made now, when the participant shows
         * it listens there. */
        applyChangedDestinations(plugin, asserted, context, worker);
    }
    DISCSimpleParticipantDiscoveryPlugin_logReannouncement(plugin, context);
    const DISCSimpleParticipantDiscoveryPluginProperty &q = plugin->property;
    if (!q.sendParticipantAnnouncementOnDiscovery) return;
    const bool toAll = q.broadcastParticipantAnnouncementOnDiscovery != 0;
    if (!PRESPsWriter_resend(plugin->announcer, nullptr, &q.minInitialParticipantAnnouncementPeriod,
                             &q.maxInitialParticipantAnnouncementPeriod,
                             q.initialParticipantAnnouncements, toAll ? nullptr : unicast,
                             toAll ? nullptr : multicast, worker)) {
        SPDP_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "resend");
    }
}

void onAfterRemoteParticipantEnabled(const DISCParticipantDiscoveryListener *listener,
                                     DISCParticipantDiscoveryPlugin *handle,
                                     const DISCBuiltinTopicParticipantData *data,
                                     const DISCParticipantOrigin *, void *, REDAWorker *worker)
{
    DISCSimpleParticipantDiscoveryPlugin *p = DISCSimpleParticipantDiscoveryPlugin_ofListener(listener);
    if (data == nullptr || data->parameter == nullptr) return;
    /* design note 3 */
    const bool told =
        handle != nullptr &&
        DISCParticipantDiscoveryPlugin_wasToldOfRemoteParticipant(handle, &data->guid, worker);
    addParticipantLocators(p, &data->guid, &data->parameter->metatrafficMulticastLocator,
                           &data->parameter->metatrafficUnicastLocator, worker, !told);
}

void onAfterRemoteParticipantChanged(const DISCParticipantDiscoveryListener *listener,
                                     DISCParticipantDiscoveryPlugin *,
                                     const DISCBuiltinTopicParticipantData *previous,
                                     const DISCParticipantOrigin *, void *, REDAWorker *worker)
{
    static const char *const context =
        "DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterRemoteParticipantChanged";
    DISCSimpleParticipantDiscoveryPlugin *p = DISCSimpleParticipantDiscoveryPlugin_ofListener(listener);
    if (previous == nullptr || previous->parameter == nullptr) return;
    const DISCBuiltinTopicParticipantParameter &old = *previous->parameter;
    DISCSimpleParticipantDiscoveryPlugin_removeRemoteParticipantLocators(
        p, &previous->guid, &old.metatrafficMulticastLocator, &old.metatrafficUnicastLocator, worker);
    /* design note 2: the new lists */
    PRESParticipantProperty now = PRESParticipantProperty_default();
    if (!PRESParticipant_getRemoteParticipantProperty(p->participant, &now, &previous->guid,
                                                      worker)) {
        SPDP_ERROR(context, &JIX_LOG_GET_FAILURE_s, "remote participant");
        return;
    }
    addParticipantLocators(p, &previous->guid, &now.metatrafficMulticastLocators,
                           &now.metatrafficUnicastLocators, worker);
}

void onBeforeRemoteParticipantRemoved(const DISCParticipantDiscoveryListener *listener,
                                      DISCParticipantDiscoveryPlugin *, const MIGRtpsGuid *guid,
                                      const PRESLocatorQosPolicy *multicast,
                                      const PRESLocatorQosPolicy *unicast, void *,
                                      REDAWorker *worker)
{
    DISCSimpleParticipantDiscoveryPlugin_removeRemoteParticipantLocators(
        DISCSimpleParticipantDiscoveryPlugin_ofListener(listener), guid, multicast, unicast,
        worker);
}

}  // namespace

DISCSimpleParticipantDiscoveryPlugin *DISCSimpleParticipantDiscoveryPlugin_ofListener(
    const DISCParticipantDiscoveryListener *listener)
{
    return reinterpret_cast<DISCSimpleParticipantDiscoveryPlugin *>(
        reinterpret_cast<uintptr_t>(listener) -
        offsetof(DISCSimpleParticipantDiscoveryPlugin, listener));
}

void DISCSimpleParticipantDiscoveryPlugin_installPeerSlots(DISCParticipantDiscoveryListener *listener)
{
    listener->onAfterRemoteParticipantEnabled = onAfterRemoteParticipantEnabled;
    listener->onAfterRemoteParticipantChanged = onAfterRemoteParticipantChanged;
    listener->onBeforeRemoteParticipantRemoved = onBeforeRemoteParticipantRemoved;
}

int32_t DISCSimpleParticipantDiscoveryPlugin_peerLocators(
    const DISCSimpleParticipantDiscoveryPlugin *plugin, const PRESLocatorQosPolicy *multicast,
    const PRESLocatorQosPolicy *unicast, JIXNetioLocator *out)
{
    int32_t n = 0;
    const int32_t multicastCount = countOf(multicast);
    const int32_t unicastCount = countOf(unicast);
    if (plugin->localMulticastCount != 0) {
        for (int32_t i = 0; i < multicastCount; ++i) out[n++] = multicast->locators[i];
    }
    for (int32_t i = 0; i < unicastCount; ++i) {
        bool sharedKind = false;
        for (int32_t m = 0; plugin->localMulticastCount != 0 && m < multicastCount; ++m) {
            sharedKind = sharedKind || multicast->locators[m].kind == unicast->locators[i].kind;
        }
        if (!sharedKind) out[n++] = unicast->locators[i];
    }
    return n;
}

int DISCSimpleParticipantDiscoveryPlugin_inDestinationList(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const DISCBuiltinTopicParticipantParameter *parameter,
    REDAWorker *worker)
{
    bool found = false;
    inGroupArea(
        plugin, "DISCSimpleParticipantDiscoveryPlugin_inDestinationList",
        [&] {
            for (const PRESLocatorQosPolicy *list :
                 {&parameter->metatrafficMulticastLocator, &parameter->metatrafficUnicastLocator}) {
                for (int32_t i = 0; !found && i < countOf(list); ++i) {
                    found = JIXNetioLocatorInlineList_findEA(&plugin->destinations.list,
                                                             &list->locators[i]) != nullptr;
                }
            }
        },
        worker);
    return found ? 1 : 0;
}

void DISCSimpleParticipantDiscoveryPlugin_remoteParticipantDiscovered(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid *guid,
    const DISCBuiltinTopicParticipantParameter *parameter, REDAWorker *worker)
{
    addParticipantLocators(plugin, guid, &parameter->metatrafficMulticastLocator,
                           &parameter->metatrafficUnicastLocator, worker);
}

void DISCSimpleParticipantDiscoveryPlugin_removeRemoteParticipantLocators(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid *guid,
    const PRESLocatorQosPolicy *multicast, const PRESLocatorQosPolicy *unicast, REDAWorker *worker)
{
    static const char *const context =
        "DISCSimpleParticipantDiscoveryPlugin_removeRemoteParticipantLocators";
    if (!plugin->acceptUnknownPeers) return;
    JIXNetioLocator locators[2 * PRES_LOCATOR_LIST_MAX];
    const int32_t n =
        DISCSimpleParticipantDiscoveryPlugin_peerLocators(plugin, multicast, unicast, locators);
    if (n == 0 || guid == nullptr) return;
    int changed = 0;
    CountedPeer *counted = nullptr;
    inGroupArea(
        plugin, context,
        [&] {
            /* design note 4: an add that failed counted nothing */
            counted = findCountedPeerEA(plugin, guid);
            if (counted == nullptr) return;
            REDAInlineList_removeNodeEA(&plugin->countedPeers, &counted->node);
            if (!JIXNetioDestinationList_remove(&plugin->destinations, locators, n, 0, &changed,
                                                worker)) {
                changed = 0;
            }
        },
        worker);
    if (counted != nullptr) JIXOsapiHeap_freeStructure(counted);
    applyChangedDestinations(plugin, changed != 0, context, worker);
}

void DISCSimpleParticipantDiscoveryPlugin_releaseCountedPeers(
    DISCSimpleParticipantDiscoveryPlugin *plugin)
{
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(&plugin->countedPeers)) != nullptr) {
        REDAInlineList_removeNodeEA(&plugin->countedPeers, n);
        CountedPeer *counted = reinterpret_cast<CountedPeer *>(n);
        JIXOsapiHeap_freeStructure(counted);
    }
}
