/* ParticipantEndpoint: routing of remote endpoints to the participant's
 * services and the lookups of entities by GUID.
 *
 * Design notes
 * 1. By service id: one service, or a warning "no service with ID %d" and
 *    ERROR. Fan-outs call every service in list order and AND the results,
 *    except removal by topic, whose count stops growing at the first
 *    failure.
 * 2. Topic GUIDs (kinds 0x0a, 0x4a, 0x8a, 0xca, 0x3f) are answered from
 *    "localTopic" alone; the services are asked only of other kinds. */
#include "presentation/ParticipantEndpoint.h"

#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"

#include <cstring>

namespace {

const char *const TOPIC_TABLE = "localTopic";
const char *const IGNORED_TABLE = "ignoredEntity";

const JIXLogMessageRecord LOG_INVALID_TOPIC = {0x2175020, "invalid topic\n"};
const JIXLogMessageRecord PRES_LOG_PARTICIPANT_GET_TYPE_PLUGIN_FAILURE = {0x2175021,
                                                                         "!get type plug-in\n"};

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

template <typename F>
F slotAs(PRESServiceUntypedSlot slot)
{
    return reinterpret_cast<F>(slot);
}

/* Returns: the service serviceId, or NULL (warned, *failReason ERROR). */
PRESService *serviceOf(PRESParticipant *p, int *failReason, int32_t serviceId,
                       const char *context)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESService *service = PRESParticipant_getService(p, serviceId);
    if (service == nullptr) {
        PRESParticipant_logWarning(context, &PRES_LOG_PARTICIPANT_NO_SERVICE_d, serviceId);
    }
    return service;
}

template <typename Call>
int forEachService(PRESParticipant *p, Call call)
{
    int ok = 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->serviceList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (!call(reinterpret_cast<PRESParticipantServiceNode *>(n)->service)) ok = 0;
    }
    return ok;
}

int unregisterMatching(PRESParticipant *p, const MIGRtpsGuid *pattern, REDAWorker *worker)
{
    return forEachService(p, [&](PRESService *s) {
        auto f = slotAs<PRESServiceUnregisterMatchingFunction>(s->unregisterMatchingRemoteEndpoints);
        return f != nullptr && f(s, pattern, worker);
    });
}

bool isTopicKind(uint32_t kind)
{
    return kind == PRES_TOPIC_KIND_USER || kind == PRES_TOPIC_KIND_USER_VENDOR ||
           kind == PRES_TOPIC_KIND_BUILTIN || kind == PRES_TOPIC_KIND_INTERNAL ||
           kind == PRES_TOPIC_KIND_BUILTIN_STANDARD;
}

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}

}  // namespace

/* ========================================================================
 * Remote endpoints */

int PRESParticipant_assertRemoteEndpoint(PRESParticipant *p, int *failReason, int32_t serviceId,
                                         const void *data, const void *properties,
                                         REDAWorker *worker)
{
    PRESService *s = serviceOf(p, failReason, serviceId, "PRESParticipant_assertRemoteEndpoint");
    if (s == nullptr || s->assertRemoteEndpoint == nullptr) return 0;
    return slotAs<PRESServiceAssertRemoteEndpointFunction>(s->assertRemoteEndpoint)(
        s, failReason, data, properties, worker);
}

int PRESParticipant_removeRemoteEndpoint(PRESParticipant *p, int *failReason, int32_t serviceId,
                                         const MIGRtpsGuid *guid, REDAWorker *worker)
{
    PRESService *s = serviceOf(p, failReason, serviceId, "PRESParticipant_removeRemoteEndpoint");
    if (s == nullptr || s->removeRemoteEndpoint == nullptr) return 0;
    return slotAs<PRESServiceRemoteEndpointFunction>(s->removeRemoteEndpoint)(s, failReason, guid,
                                                                              worker);
}

int PRESParticipant_unregisterRemoteEndpoint(PRESParticipant *p, int *failReason,
                                             int32_t serviceId, const MIGRtpsGuid *guid,
                                             REDAWorker *worker)
{
    PRESService *s =
        serviceOf(p, failReason, serviceId, "PRESParticipant_unregisterRemoteEndpoint");
    if (s == nullptr || s->unregisterRemoteEndpoint == nullptr) return 0;
    return slotAs<PRESServiceRemoteEndpointFunction>(s->unregisterRemoteEndpoint)(
        s, failReason, guid, worker);
}

int PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(PRESParticipant *p,
                                                             const MIGRtpsGuid *prefix,
                                                             REDAWorker *worker)
{
    const MIGRtpsGuid pattern = {prefix->hostId, prefix->appId, prefix->instanceId, 0};
    return PRESParticipant_removeRemoteEndpointsFromServices(p, &pattern, 1, worker);
}

int PRESParticipant_removeRemoteEndpointsWithOid(PRESParticipant *p, uint32_t objectId,
                                                 REDAWorker *worker)
{
    const MIGRtpsGuid pattern = {0, 0, 0, objectId};
    return PRESParticipant_removeRemoteEndpointsFromServices(p, &pattern, 1, worker);
}

int PRESParticipant_unregisterRemoteEndpointsOfRemoteParticipant(PRESParticipant *p,
                                                                 const MIGRtpsGuid *prefix,
                                                                 REDAWorker *worker)
{
    const MIGRtpsGuid pattern = {prefix->hostId, prefix->appId, prefix->instanceId, 0};
    return unregisterMatching(p, &pattern, worker);
}

int PRESParticipant_removeRemoteEndpointsByTopic(PRESParticipant *p, int *failReason,
                                                 int32_t *count, const REDAWeakReference *topic,
                                                 REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (count != nullptr) *count = 0;
    bool failed = false;
    const int ok = forEachService(p, [&](PRESService *s) {
        auto f = slotAs<PRESServiceRemoveRemoteEndpointsByTopicFunction>(
            s->removeRemoteEndpointsByTopic);
        int32_t removed = 0;
        const int done = f != nullptr && f(s, failReason, &removed, topic, worker);
        if (!done) failed = true;
        if (done && !failed && count != nullptr) *count += removed;
        return done;
    });
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

int PRESTopic_notifyServicesOfTopicDataChange(PRESParticipant *p, const REDAWeakReference *topic,
                                              const PRESSequenceOctet *topicData,
                                              REDAWorker *worker)
{
    return forEachService(p, [&](PRESService *s) {
        auto f = slotAs<PRESServiceNotifyOfTopicDataChangeFunction>(s->notifyOfTopicDataChange);
        return f != nullptr && f(s, topic, topicData, worker);
    });
}

/* ========================================================================
 * Lookups */

void *PRESParticipant_lookupEntity(PRESParticipant *p, int *failReason, const MIGRtpsGuid *guid,
                                   REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_lookupEntity";
    if (isTopicKind(guid->objectId & 0xFFu)) {
        REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
        REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, TOPIC_TABLE);
        if (cursor == nullptr) return nullptr;
        void *found = nullptr;
        REDACursor_gotoTopFnc(cursor);
        while (found == nullptr && REDACursor_gotoNextFnc(cursor)) {
            PRESLocalTopicRW *rw =
                static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
            if (rw == nullptr) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TOPIC_TABLE);
                break;
            }
            if (sameGuid(rw->topicRecord.guid, *guid)) found = rw->topic;
            REDACursor_finishReadWriteArea(cursor);
        }
        return found;
    }
    void *found = nullptr;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->serviceList);
         n != nullptr && found == nullptr; n = REDAInlineListNode_getNext(n)) {
        PRESService *s = reinterpret_cast<PRESParticipantServiceNode *>(n)->service;
        auto f = slotAs<PRESServiceLookupEntityFunction>(s->lookupEntity);
        if (f != nullptr) found = f(s, failReason, guid, worker);
    }
    return found;
}

int PRESParticipant_containsEntity(const PRESParticipant *p, const MIGRtpsGuid *guid)
{
    return guid->hostId == p->guid.hostId && guid->appId == p->guid.appId &&
           guid->instanceId == p->guid.instanceId && guid->objectId != p->guid.objectId;
}

int PRESParticipant_isEndpointIgnored(PRESParticipant *p, const MIGRtpsGuid *guid,
                                      REDAWorker *worker)
{
    /* Most participants ignore nothing: one that never put a record into
     * the table answers without a cursor (the word is explained with
     * PRESParticipant_noteIgnoredEntity). */
    if (!PRESParticipant_mayHaveIgnoredEntity(p)) return 0;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESParticipant_isEndpointIgnored",
                               worker);
    REDACursor *cursor = frame.start(p->ignoredEntityCursorPerWorker, IGNORED_TABLE);
    if (cursor == nullptr) return 0;
    /* An empty table answers without the two lookups (its count is an
     * atomic word, read without a lock as the lookups read the records). */
    if (REDACursor_getTableRecordCountFnc(cursor) == 0) return 0;
    const MIGRtpsGuid participantGuid = {guid->hostId, guid->appId, guid->instanceId, 0};
    const int ignored = REDACursor_gotoKeyEqual(cursor, nullptr, &participantGuid) ||
                        REDACursor_gotoKeyEqual(cursor, nullptr, guid);
    return ignored;
}

const PRESTypePlugin *PRESParticipant_getTypePluginFromTopic(PRESParticipant *p, PRESTopic *topic,
                                                             REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getTypePluginFromTopic";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, TOPIC_TABLE);
    if (cursor == nullptr) return nullptr;
    if (topic == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, &topic->selfWR)) {
        PRESParticipant_logError(context, &LOG_INVALID_TOPIC);
        return nullptr;
    }
    const REDAWeakReference localTypeWR =
        *static_cast<const REDAWeakReference *>(REDACursor_getReadOnlyAreaFnc(cursor));
    frame.finish();
    return PRESParticipant_getTypePluginFromLocalType(p, &localTypeWR, worker);
}

PRESTopic *PRESParticipant_lookupTopicOrLocalTopicWR(PRESParticipant *p,
                                                     REDAWeakReference *localTopicWR,
                                                     const char *name, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_lookupTopicOrLocalTopicWR";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, TOPIC_TABLE);
    if (cursor == nullptr) return nullptr;
    /* The first topic of the name, whatever its type's reference. */
    PRESLocalTopicKey key = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_LOWEST};
    PRESTopic *topic = nullptr;
    if (PRESParticipant_lookupStringWeakReference(p, &key.topicStringWR, name, worker) &&
        REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &key)) {
        const PRESLocalTopicKey *found =
            static_cast<const PRESLocalTopicKey *>(REDACursor_getKeyFnc(cursor));
        if (found->topicStringWR.manager == key.topicStringWR.manager &&
            found->topicStringWR.index == key.topicStringWR.index) {
            PRESLocalTopicRW *rw =
                static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
            if (rw == nullptr) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TOPIC_TABLE);
            } else {
                topic = rw->topic;
                if (localTopicWR != nullptr) *localTopicWR = rw->topicRecord.selfWR;
                REDACursor_finishReadWriteArea(cursor);
            }
        }
    }
    return topic;
}

int PRESParticipant_hasTopic(PRESParticipant *p, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESParticipant_hasTopic", worker);
    REDACursor *cursor = frame.start(p->localTopicCursorPerWorker, TOPIC_TABLE);
    if (cursor == nullptr) return 0;
    const int has = REDACursor_getTableRecordCountFnc(cursor) > 0;
    return has;
}

uint32_t PRESParticipant_getStatusChanges(PRESParticipant *, REDAWorker *) { return 0; }

/* ========================================================================
 * Local endpoints */

PRESLocalEndpoint *PRESParticipant_createLocalEndpoint(PRESParticipant *p, int *failReason,
                                                       int32_t *out, PRESGroup *group,
                                                       PRESTopic *topic, uint32_t objectId,
                                                       const void *property, const void *listener,
                                                       uint32_t listenerMask, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_createLocalEndpoint";
    setReason(failReason, PRES_RETCODE_ERROR);
    const PRESTypePlugin *plugin = PRESParticipant_getTypePluginFromTopic(p, topic, worker);
    if (plugin == nullptr) {
        PRESParticipant_logError(context, &PRES_LOG_PARTICIPANT_GET_TYPE_PLUGIN_FAILURE);
        return nullptr;
    }
    PRESService *service = group->service;
    auto create = slotAs<PRESServiceCreateLocalEndpointFunction>(service->createLocalEndpoint);
    if (create == nullptr) return nullptr;
    PRESLocalEndpoint *endpoint =
        create(service, failReason, out, group, PRESTopic_getSelfWR(topic), plugin, objectId,
               property, listener, listenerMask, worker);
    if (endpoint != nullptr) setReason(failReason, PRES_RETCODE_OK);
    return endpoint;
}

int PRESParticipant_destroyLocalEndpoint(PRESParticipant *, int *failReason, PRESGroup *group,
                                         PRESLocalEndpoint *endpoint, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESService *service = endpoint->service;
    auto destroy = slotAs<PRESServiceDestroyLocalEndpointFunction>(service->destroyLocalEndpoint);
    if (destroy == nullptr) return 0;
    const int ok = destroy(service, failReason, group, endpoint, worker);
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

void PRESParticipant_getInstanceHandle(const PRESParticipant *p, DDS_InstanceHandle_t *handle)
{
    DDS_InstanceHandle_fromGuid(handle, &p->guid);
}
