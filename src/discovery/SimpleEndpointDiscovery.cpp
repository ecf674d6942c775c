/* SimpleEndpointDiscovery: the plug-in record, its creation (types,
 * topics, groups, detectors, announcers, listener table, registration),
 * the small operations and the helpers both simple plug-ins share.
 *
 * Design notes.
 * 1. Each creation step logs its own error and stops creation; what the
 *    presentation participant already holds (types, topics, groups,
 *    endpoints) stays with it and goes with the participant, while the
 *    record itself is freed, so a failed creation leaks nothing of ours.
 * 2. An announcement list carries announcements of its own kind, so the
 *    size properties of the publication lists (publication detector and
 *    announcer) come from the writer and publisher limits, those of the
 *    subscription lists from the reader and subscriber limits.
 * 3. The secure endpoints share their plain twin's property; the security
 *    attribute word of protected discovery is set only after the plain
 *    endpoints exist, so only the secure ones carry it. It is the word the
 *    service reads for protection (securityAttributeMask), so the secure
 *    endpoints register their own crypto handles and the compatibility
 *    checks see them as protected. */
#include "discovery/SimpleEndpointDiscovery.h"

#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscLog.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"

#include "platform/Heap.h"
#include "platform/Log.h"
#include "reliability/Facade.h"

#include <cstring>

const char *const DISC_SEDP_PUBLICATION_TOPIC_NAME = "DISCPublication";
const char *const DISC_SEDP_SUBSCRIPTION_TOPIC_NAME = "DISCSubscription";
const char *const DISC_SEDP_SECURE_PUBLICATION_TOPIC_NAME = "DISCPublicationsSecure";
const char *const DISC_SEDP_SECURE_SUBSCRIPTION_TOPIC_NAME = "DISCSubscriptionSecure";
const char *const DISC_SEDP_PUBLICATION_TYPE_NAME = "DISCPublicationParameter";
const char *const DISC_SEDP_SUBSCRIPTION_TYPE_NAME = "DISCSubscriptionParameter";

namespace {

constexpr const char *NEW_CONTEXT = "DISCSimpleEndpointDiscoveryPlugin_new";
constexpr const char *DETECTORS_CONTEXT = "DISCSimpleEndpointDiscoveryPlugin_createDetectors";
constexpr const char *ANNOUNCERS_CONTEXT = "DISCSimpleEndpointDiscoveryPlugin_createAnnouncers";

#define LOG_ERROR(CONTEXT, ...) DISCLog_simple(JIX_LOG_BIT_EXCEPTION, (CONTEXT), __VA_ARGS__)

/* The two further words of the builtin endpoints' properties: the word the
 * participant sets for its stateless and volatile secure message
 * endpoints, set; the word an isolated reader clears (a writer's
 * counterpart, default -1), cleared. */
constexpr int32_t FURTHER_WORD_SET = 1;
constexpr int32_t FURTHER_WORD_CLEARED = 0;

constexpr int32_t DURABILITY_TRANSIENT_LOCAL = 1;
constexpr int32_t HISTORY_KEEP_LAST = 0;

/* Design note 2: the size properties of one list. */
DISCBuiltinEndpointPropertyLimits listLimits(const DISCSimpleEndpointDiscoveryPluginProperty &p,
                                             int kind)
{
    const bool publication = kind == DISC_BUILTIN_ENDPOINT_KIND_PUBLICATION;
    DISCBuiltinEndpointPropertyLimits l;
    std::memset(&l, 0, sizeof l);
    l.userDataMaxLength = publication ? p.writerUserDataMaxLength : p.readerUserDataMaxLength;
    l.topicDataMaxLength = p.topicDataMaxLength;
    l.groupDataMaxLength =
        publication ? p.publisherGroupDataMaxLength : p.subscriberGroupDataMaxLength;
    l.partitionMaxLength = p.maxPartitionCumulativeCharacters;
    l.typeCodeMaxLength = p.typeCodeMaxSerializedLength;
    l.propertyListMaxLength =
        publication ? p.writerPropertyListMaxLength : p.readerPropertyListMaxLength;
    l.propertyStringMaxLength =
        publication ? p.writerPropertyStringMaxLength : p.readerPropertyStringMaxLength;
    l.contentFilterPropertyMaxLength = p.contentfilterPropertyMaxLength;
    l.maxPartitions = p.maxPartitions;
    l.locatorFilterSeqMaxLength = p.channelSeqMaxLength;
    l.locatorFilterExpMaxLength = p.channelFilterExpressionMaxLength;
    l.typeObjectMaxSerializedLength = p.typeObjectMaxSerializedLength;
    l.typeObjectMaxDeserializedLength = p.typeObjectMaxDeserializedLength;
    l.serializedTypeObjectAllocationThreshold = p.serializedTypeObjectDynamicAllocationThreshold;
    l.deserializedTypeObjectAllocationThreshold =
        p.deserializedTypeObjectDynamicAllocationThreshold;
    return l;
}

/* Builds the list of kind into list (emptied first). Returns: 1, or 0
 * with "!create %s" of what (what was allocated freed). */
bool buildList(const DISCSimpleEndpointDiscoveryPluginProperty &p, PRESPropertyQosPolicy *list,
               int kind, const char *what, const char *context)
{
    std::memset(list, 0, sizeof *list);
    const DISCBuiltinEndpointPropertyLimits limits = listLimits(p, kind);
    if (DISCBuiltin_createEndpointProperties(list, kind, &limits)) return true;
    DISCBuiltin_deleteProperties(list);
    LOG_ERROR(context, &JIX_LOG_CREATION_FAILURE_s, what);
    return false;
}

void setDetectorSettings(PRESPsServiceReaderProperty *r)
{
    r->flags = (r->flags | PRES_PS_ENDPOINT_FLAG_STATEFUL) & ~PRES_PS_ENDPOINT_FLAG_STATELESS;
    r->reliability.kind = PRES_RELIABILITY_RELIABLE;
    r->durability.kind = DURABILITY_TRANSIENT_LOCAL;
    r->history.kind = HISTORY_KEEP_LAST;
    r->history.depth = 1;
    r->expectsInlineQos = 0;
    r->statelessSpecial = FURTHER_WORD_SET;
    r->serviceWord2 = FURTHER_WORD_CLEARED;
    /* Data available is the detector's own listener's: its group has no
     * listener but its mask asks for data on readers, which would end the
     * cascade at the group and no announcement would ever be taken. */
    r->groupNotNotified = 1;
    /* A disposed endpoint's instance goes once its disposal is taken: its
     * announcer, which lives on, never unregisters it, so it would hold a
     * place at the detector's instance limit for the announcer's life and
     * refuse later announcements. */
    r->readerDataLifecycle.autopurgeDisposedInstancesDelay = {0, 0};
}

void setAnnouncerSettings(PRESPsServiceWriterProperty *w)
{
    w->flags = (w->flags | PRES_PS_ENDPOINT_FLAG_STATEFUL) & ~PRES_PS_ENDPOINT_FLAG_STATELESS;
    w->reliability.kind = PRES_RELIABILITY_RELIABLE;
    w->durability.kind = DURABILITY_TRANSIENT_LOCAL;
    w->history.kind = HISTORY_KEEP_LAST;
    w->history.depth = 1;
    w->writerResourceLimits.initialConcurrentBlockingThreads = 1;
    w->writerResourceLimits.maxConcurrentBlockingThreads = 1;
    w->protocol.reliable.pushOnWrite = 1;
    w->serviceWords[0] = FURTHER_WORD_SET;
    w->serviceWords[2] = FURTHER_WORD_CLEARED;
}

template <typename Endpoint>
Endpoint *createEndpoint(DISCSimpleEndpointDiscoveryPlugin *p, PRESGroup *group, PRESTopic *topic,
                         uint32_t objectId, const void *property, const void *listener,
                         uint32_t mask, const char *context, REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    PRESLocalEndpoint *e = PRESParticipant_createLocalEndpoint(
        p->_participant, &reason, nullptr, group, topic, objectId, property, listener, mask, worker);
    if (e == nullptr) {
        LOG_ERROR(context, &JIX_LOG_CREATION_FAILURE_s, "local endpoint");
        return nullptr;
    }
    return reinterpret_cast<Endpoint *>(e);
}

void fillDetectorListener(DISCSimpleEndpointDiscoveryDetectorListener *l,
                          DISCSimpleEndpointDiscoveryPlugin *p, bool publication)
{
    std::memset(l, 0, sizeof *l);
    if (publication) {
        l->base.onSampleRejected =
            DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnSampleRejected;
        l->base.onSampleLost = DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnSampleLost;
        l->base.onDataAvailable =
            DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable;
    } else {
        l->base.onSampleRejected =
            DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnSampleRejected;
        l->base.onSampleLost =
            DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnSampleLost;
        l->base.onDataAvailable =
            DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable;
    }
    l->plugin = p;
}

bool registerType(DISCSimpleEndpointDiscoveryPlugin *p, PRESTypePlugin **slot,
                  PRESTypePlugin **kept, const char *typeName, REDAWorker *worker)
{
    if (slot == nullptr || *slot == nullptr) {
        LOG_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "type");
        return false;
    }
    *kept = *slot;
    int reason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_registerType(p->_participant, &reason, *kept, typeName, nullptr, worker)) {
        LOG_ERROR(NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "register type");
        return false;
    }
    return true;
}

PRESTopic *createTopic(DISCSimpleEndpointDiscoveryPlugin *p, const char *topicName,
                       const char *typeName, REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    PRESTopic *t = PRESParticipant_createTopic(p->_participant, &reason, nullptr, topicName,
                                               typeName, DISC_SEDP_TOPIC_KIND, nullptr, nullptr,
                                               DISC_SEDP_ENTITY_LISTENER_MASK, worker);
    if (t == nullptr) LOG_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "topic");
    return t;
}

PRESGroup *createGroup(DISCSimpleEndpointDiscoveryPlugin *p, int32_t kind,
                       const PRESPsServiceGroupProperty *property, REDAExclusiveArea *ea,
                       REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    PRESGroup *g = PRESParticipant_createGroup(
        p->_participant, &reason, nullptr, static_cast<int32_t>(p->_property.serviceId), kind,
        property, nullptr, DISC_SEDP_ENTITY_LISTENER_MASK, ea, worker);
    if (g == nullptr) LOG_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "group");
    return g;
}

/* Creation steps 2 to 11; the record is allocated. */
bool create(DISCSimpleEndpointDiscoveryPlugin *p, PRESParticipant *participant,
            REDAExclusiveArea *detectorGroupEA, REDAExclusiveArea *announcerGroupEA,
            const DISCSimpleEndpointDiscoveryPluginProperty *property, DISCPluginManager *manager,
            REDAWorker *worker)
{
    p->_participant = participant;
    p->_facade = PRESParticipant_getFacade(participant);
    p->_detectorGroupEA = detectorGroupEA;
    p->_announcerGroupEA = announcerGroupEA;
    p->_enabled = 0;
    p->_property = *property;

    if (!registerType(p, DISCBuiltinTopicPublicationDataPlugin_assert(), &p->_publicationTypePlugin,
                      DISC_SEDP_PUBLICATION_TYPE_NAME, worker) ||
        !registerType(p, DISCBuiltinTopicSubscriptionDataPlugin_assert(),
                      &p->_subscriptionTypePlugin, DISC_SEDP_SUBSCRIPTION_TYPE_NAME, worker)) {
        return false;
    }
    p->_publicationTopic = createTopic(p, DISC_SEDP_PUBLICATION_TOPIC_NAME,
                                       DISC_SEDP_PUBLICATION_TYPE_NAME, worker);
    if (p->_publicationTopic == nullptr) return false;
    p->_subscriptionTopic = createTopic(p, DISC_SEDP_SUBSCRIPTION_TOPIC_NAME,
                                        DISC_SEDP_SUBSCRIPTION_TYPE_NAME, worker);
    if (p->_subscriptionTopic == nullptr) return false;
    if (PRESParticipant_isAuthenticationEnabled(participant)) {
        p->_securePublicationTopic = createTopic(p, DISC_SEDP_SECURE_PUBLICATION_TOPIC_NAME,
                                                 DISC_SEDP_PUBLICATION_TYPE_NAME, worker);
        if (p->_securePublicationTopic == nullptr) return false;
        p->_secureSubscriptionTopic = createTopic(p, DISC_SEDP_SECURE_SUBSCRIPTION_TOPIC_NAME,
                                                  DISC_SEDP_SUBSCRIPTION_TYPE_NAME, worker);
        if (p->_secureSubscriptionTopic == nullptr) return false;
    }

    PRESPsServiceGroupProperty detectorGroup;
    std::memset(&detectorGroup, 0, sizeof detectorGroup);
    detectorGroup.autoenableCreatedEntities = 0;
    detectorGroup.vendorSpecificEntity = 1;
    p->_detectorGroup =
        createGroup(p, DISC_SEDP_DETECTOR_GROUP_KIND, &detectorGroup, detectorGroupEA, worker);
    if (p->_detectorGroup == nullptr) return false;
    p->_property.announcerGroup.autoenableCreatedEntities = 0;
    p->_property.announcerGroup.vendorSpecificEntity = 1;
    p->_announcerGroup = createGroup(p, DISC_SEDP_ANNOUNCER_GROUP_KIND,
                                     &p->_property.announcerGroup, announcerGroupEA, worker);
    if (p->_announcerGroup == nullptr) return false;

    if (!DISCSimpleEndpointDiscoveryPlugin_createDetectors(p, worker)) {
        LOG_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "detector");
        return false;
    }
    if (!DISCSimpleEndpointDiscoveryPlugin_createAnnouncers(p, worker)) {
        LOG_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "announcer");
        return false;
    }

    DISCEndpointDiscoveryListener &l = p->_listener;
    l.compareCookies = DISCSimpleDiscoveryPluginPDFListener_compareCookies;
    l.getPluginInformation = DISCSimpleEndpointDiscoveryPluginPDFListener_getPluginInformation;
    l.onAfterLocalParticipantEnabled =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled;
    l.onBeforeLocalParticipantDeleted =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted;
    l.onAfterRemoteParticipantEnabled =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled;
    l.onBeforeRemoteParticipantUnregistered =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered;
    l.onBeforeRemoteParticipantDeleted =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantDeleted;
    l.onAfterLocalWriterEnabled = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled;
    l.onAfterLocalWriterChanged = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterChanged;
    l.onAfterLocalWriterDeleted = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted;
    l.onAfterLocalReaderEnabled = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled;
    l.onAfterLocalReaderChanged = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderChanged;
    l.onAfterLocalReaderDeleted = DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted;

    /* The listener data is the plug-in: the slots find it through the
     * handle's user data. */
    const uint8_t zeros[DISC_PLUGIN_PROPERTY_SIZE] = {};
    p->_handle = DISCPluginManager_registerEndpointDiscoveryPlugin(manager, p->_property.serviceId,
                                                                  &p->_listener, zeros, worker);
    if (p->_handle == nullptr) {
        LOG_ERROR(NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "register plugin");
        return false;
    }
    DISCEndpointDiscoveryPlugin_setUserData(p->_handle, p);
    return true;
}

}  // namespace

DISCSimpleEndpointDiscoveryPluginProperty DISCSimpleEndpointDiscoveryPluginProperty_default()
{
    DISCSimpleEndpointDiscoveryPluginProperty p;
    std::memset(&p, 0, sizeof p);
    p.topicDataMaxLength = 256;
    p.publisherGroupDataMaxLength = 256;
    p.writerUserDataMaxLength = 256;
    p.subscriberGroupDataMaxLength = 256;
    p.readerUserDataMaxLength = 256;
    p.maxPartitions = 64;
    p.maxPartitionCumulativeCharacters = 256;
    p.typeCodeMaxSerializedLength = 0;
    p.typeObjectMaxSerializedLength = 3072;
    p.serializedTypeObjectDynamicAllocationThreshold = 3072;
    p.typeObjectMaxDeserializedLength = -1;
    p.deserializedTypeObjectDynamicAllocationThreshold = 4096;
    p.contentfilterPropertyMaxLength = 256;
    p.channelSeqMaxLength = 32;
    p.channelFilterExpressionMaxLength = 256;
    /* The builtin endpoints hold one instance per endpoint announced:
     * as many as the participant's default allocations of local and
     * remote writers and readers allow, which have no maximum. The plain
     * endpoint defaults (four instances) would refuse the fifth local
     * endpoint's announcement, and the fifth remote one's, for good. */
    PRESPsServiceReaderProperty detector = *PRESPsServiceReaderProperty_getDefault();
    detector.resourceLimits.maxSamples = -1;
    detector.resourceLimits.initialInstances = 64;
    detector.resourceLimits.maxInstances = -1;
    detector.resourceLimits.maxSamplesPerInstance = 1;
    p.publicationDetector = detector;
    p.subscriptionDetector = detector;
    PRESPsServiceWriterProperty announcer = *PRESPsServiceWriterProperty_getDefault();
    announcer.resourceLimits.initialSamples = 16;
    announcer.resourceLimits.maxSamples = -1;
    announcer.resourceLimits.initialInstances = 16;
    announcer.resourceLimits.maxInstances = -1;
    announcer.resourceLimits.maxSamplesPerInstance = 1;
    /* as the discovery configuration's writer data lifecycle gives it: an
     * announcement released by its endpoint's deletion leaves the history
     * once acknowledged, so that endpoints made and deleted over a long
     * life do not pile up in it now that it has no instance limit */
    announcer.writerDataLifecycle.autodisposeUnregisteredInstances = 1;
    announcer.writerDataLifecycle.autopurgeUnregisteredInstancesDelay = {0, 0};
    PRESPsReliableWriterSettings &r = announcer.protocol.reliable;
    r.heartbeatPeriod = {3, 0};
    r.fastHeartbeatPeriod = {3, 0};
    r.lateJoinerHeartbeatPeriod = {3, 0};
    r.virtualHeartbeatPeriod = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    r.maxHeartbeatRetries = 10;
    p.publicationAnnouncer = announcer;
    p.subscriptionAnnouncer = announcer;
    p.announcerGroup = *PRESPsServiceGroupProperty_getDefault();
    p.writerPropertyListMaxLength = 14;
    p.writerPropertyStringMaxLength = 814;
    p.readerPropertyListMaxLength = 14;
    p.readerPropertyStringMaxLength = 814;
    return p;
}

DISCSimpleEndpointDiscoveryPlugin *DISCSimpleEndpointDiscoveryPlugin_new(
    PRESParticipant *participant, REDAExclusiveArea *detectorGroupEA,
    REDAExclusiveArea *announcerGroupEA, const DISCSimpleEndpointDiscoveryPluginProperty *property,
    DISCPluginManager *manager, REDAWorker *worker)
{
    DISCSimpleEndpointDiscoveryPlugin *p = nullptr;
    if (JIXOsapiHeap_allocateStructure(&p, DISCSimpleEndpointDiscoveryPlugin) == nullptr) {
        LOG_ERROR(NEW_CONTEXT, &DISC_LOG_PLUGGABLE_MALLOC_FAILURE_d,
                  static_cast<int>(sizeof(DISCSimpleEndpointDiscoveryPlugin)));
        return nullptr;
    }
    std::memset(p, 0, sizeof *p);
    if (!create(p, participant, detectorGroupEA, announcerGroupEA, property, manager, worker)) {
        JIXOsapiHeap_freeStructure(p); /* design note 1 */
        return nullptr;
    }
    return p;
}

int DISCSimpleEndpointDiscoveryPlugin_createDetectors(DISCSimpleEndpointDiscoveryPlugin *p,
                                                      REDAWorker *worker)
{
    fillDetectorListener(&p->_publicationDetectorListener, p, true);
    fillDetectorListener(&p->_subscriptionDetectorListener, p, false);
    fillDetectorListener(&p->_securePublicationDetectorListener, p, true);
    fillDetectorListener(&p->_secureSubscriptionDetectorListener, p, false);
    PRESPsServiceReaderProperty &pub = p->_property.publicationDetector;
    PRESPsServiceReaderProperty &sub = p->_property.subscriptionDetector;
    setDetectorSettings(&pub);
    setDetectorSettings(&sub);
    if (!buildList(p->_property, &pub.propertyList, DISC_BUILTIN_ENDPOINT_KIND_PUBLICATION,
                   "publication detector properties", DETECTORS_CONTEXT)) {
        return 0;
    }
    if (!buildList(p->_property, &sub.propertyList, DISC_BUILTIN_ENDPOINT_KIND_SUBSCRIPTION,
                   "subscription detector properties", DETECTORS_CONTEXT)) {
        DISCBuiltin_deleteProperties(&pub.propertyList);
        return 0;
    }
    bool ok = true;
    p->_publicationDetector = createEndpoint<PRESPsReader>(
        p, p->_detectorGroup, p->_publicationTopic, DISC_SEDP_PUBLICATION_DETECTOR_OID, &pub,
        &p->_publicationDetectorListener, DISC_SEDP_DETECTOR_LISTENER_MASK, DETECTORS_CONTEXT,
        worker);
    ok = p->_publicationDetector != nullptr;
    if (ok) {
        p->_subscriptionDetector = createEndpoint<PRESPsReader>(
            p, p->_detectorGroup, p->_subscriptionTopic, DISC_SEDP_SUBSCRIPTION_DETECTOR_OID, &sub,
            &p->_subscriptionDetectorListener, DISC_SEDP_DETECTOR_LISTENER_MASK,
            DETECTORS_CONTEXT, worker);
        ok = p->_subscriptionDetector != nullptr;
    }
    if (ok && PRESParticipant_isAuthenticationEnabled(p->_participant)) {
        if (PRESParticipant_isDiscoveryProtected(p->_participant)) { /* design note 3 */
            pub.securityAttributeMask = DISC_SEDP_PROTECTED_SECURITY_ATTRIBUTES;
            sub.securityAttributeMask = DISC_SEDP_PROTECTED_SECURITY_ATTRIBUTES;
        }
        p->_securePublicationDetector = createEndpoint<PRESPsReader>(
            p, p->_detectorGroup, p->_securePublicationTopic,
            DISC_SEDP_SECURE_PUBLICATION_DETECTOR_OID, &pub, &p->_securePublicationDetectorListener,
            DISC_SEDP_DETECTOR_LISTENER_MASK, DETECTORS_CONTEXT, worker);
        ok = p->_securePublicationDetector != nullptr;
        if (ok) {
            p->_secureSubscriptionDetector = createEndpoint<PRESPsReader>(
                p, p->_detectorGroup, p->_secureSubscriptionTopic,
                DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_OID, &sub,
                &p->_secureSubscriptionDetectorListener, DISC_SEDP_DETECTOR_LISTENER_MASK,
                DETECTORS_CONTEXT, worker);
            ok = p->_secureSubscriptionDetector != nullptr;
        }
    }
    DISCBuiltin_deleteProperties(&pub.propertyList);
    DISCBuiltin_deleteProperties(&sub.propertyList);
    return ok ? 1 : 0;
}

int DISCSimpleEndpointDiscoveryPlugin_createAnnouncers(DISCSimpleEndpointDiscoveryPlugin *p,
                                                       REDAWorker *worker)
{
    PRESPsServiceWriterProperty &pub = p->_property.publicationAnnouncer;
    PRESPsServiceWriterProperty &sub = p->_property.subscriptionAnnouncer;
    setAnnouncerSettings(&pub);
    setAnnouncerSettings(&sub);
    if (!buildList(p->_property, &pub.propertyList, DISC_BUILTIN_ENDPOINT_KIND_PUBLICATION,
                   "publication announcer properties", ANNOUNCERS_CONTEXT)) {
        return 0;
    }
    if (!buildList(p->_property, &sub.propertyList, DISC_BUILTIN_ENDPOINT_KIND_SUBSCRIPTION,
                   "subscription announcer properties", ANNOUNCERS_CONTEXT)) {
        DISCBuiltin_deleteProperties(&pub.propertyList);
        return 0;
    }
    bool ok = true;
    p->_publicationAnnouncer = createEndpoint<PRESPsWriter>(
        p, p->_announcerGroup, p->_publicationTopic, DISC_SEDP_PUBLICATION_ANNOUNCER_OID, &pub,
        nullptr, 0, ANNOUNCERS_CONTEXT, worker);
    ok = p->_publicationAnnouncer != nullptr;
    if (ok) {
        p->_subscriptionAnnouncer = createEndpoint<PRESPsWriter>(
            p, p->_announcerGroup, p->_subscriptionTopic, DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID,
            &sub, nullptr, 0, ANNOUNCERS_CONTEXT, worker);
        ok = p->_subscriptionAnnouncer != nullptr;
    }
    if (ok && PRESParticipant_isAuthenticationEnabled(p->_participant)) {
        if (PRESParticipant_isDiscoveryProtected(p->_participant)) { /* design note 3 */
            pub.securityAttributeMask = DISC_SEDP_PROTECTED_SECURITY_ATTRIBUTES;
            sub.securityAttributeMask = DISC_SEDP_PROTECTED_SECURITY_ATTRIBUTES;
        }
        p->_securePublicationAnnouncer = createEndpoint<PRESPsWriter>(
            p, p->_announcerGroup, p->_securePublicationTopic,
            DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_OID, &pub, nullptr, 0, ANNOUNCERS_CONTEXT,
            worker);
        ok = p->_securePublicationAnnouncer != nullptr;
        if (ok) {
            p->_secureSubscriptionAnnouncer = createEndpoint<PRESPsWriter>(
                p, p->_announcerGroup, p->_secureSubscriptionTopic,
                DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_OID, &sub, nullptr, 0, ANNOUNCERS_CONTEXT,
                worker);
            ok = p->_secureSubscriptionAnnouncer != nullptr;
        }
    }
    DISCBuiltin_deleteProperties(&pub.propertyList);
    DISCBuiltin_deleteProperties(&sub.propertyList);
    return ok ? 1 : 0;
}

int DISCSimpleEndpointDiscoveryPlugin_enable(DISCSimpleEndpointDiscoveryPlugin *, REDAWorker *)
{
    return 1;
}

int DISCSimpleEndpointDiscoveryPlugin_shutdown(DISCSimpleEndpointDiscoveryPlugin *, REDAWorker *)
{
    return 1;
}

void DISCSimpleEndpointDiscoveryPlugin_delete(DISCSimpleEndpointDiscoveryPlugin *p)
{
    if (p != nullptr) JIXOsapiHeap_freeStructure(p);
}

void DISCSimpleEndpointDiscoveryPlugin_finalizePlugins()
{
    DISCBuiltinTopicPublicationDataPlugin_delete();
    DISCBuiltinTopicSubscriptionDataPlugin_delete();
}

PRESPsReader *DISCSimpleEndpointDiscoveryPlugin_getPublicationReader(
    const DISCSimpleEndpointDiscoveryPlugin *p)
{
    return p->_publicationDetector;
}

PRESPsReader *DISCSimpleEndpointDiscoveryPlugin_getSubscriptionReader(
    const DISCSimpleEndpointDiscoveryPlugin *p)
{
    return p->_subscriptionDetector;
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_getPluginInformation(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *, uint32_t *builtinEndpoints,
    void *, REDAWorker *)
{
    *builtinEndpoints = DISC_SEDP_BUILTIN_ENDPOINTS;
}

int DISCSimpleDiscoveryPluginPDFListener_compareCookies(const void *, const DISCCookieValue *a,
                                                        const DISCCookieValue *b)
{
    const auto *l = reinterpret_cast<const uint8_t *>(a->value);
    const auto *r = reinterpret_cast<const uint8_t *>(b->value);
    for (size_t i = 0; i < sizeof a->value; ++i) {
        if (l[i] != r[i]) return l[i] > r[i] ? 1 : -1;
    }
    return 0;
}

int DISCSimpleDiscoveryPlugin_updateSourceTimestamp(COMMENDFacade *facade, DISCSourceInfo *info)
{
    JIXClock *clock = facade->externalClock;
    return clock->getTime(clock, &info->timestamp);
}

int DISCSimpleDiscoveryPlugin_initializeSourceInfo(COMMENDFacade *facade, uint32_t hostId,
                                                   uint32_t appId, uint32_t instanceId,
                                                   DISCSourceInfo *info)
{
    const int result = DISCSimpleDiscoveryPlugin_updateSourceTimestamp(facade, info);
    info->sourceGuid = {hostId, appId, instanceId, DISC_SEDP_PARTICIPANT_OID};
    return result;
}

int DISCSimpleDiscoveryPlugin_isZVD(uint32_t set)
{
    constexpr uint32_t proxyAnnouncerAndStateDetector = 0x40 | 0x200;
    return (set & proxyAnnouncerAndStateDetector) == proxyAnnouncerAndStateDetector ? 1 : 0;
}

void DISCSimpleDiscoveryPlugin_logTime(int level, const char *context, const JIXNtpTime &time)
{
    DISCLog_simple(level, context, &JIX_LOG_TIMESTAMP_xX, static_cast<unsigned>(time.sec),
                   static_cast<unsigned>(time.frac));
}

uint32_t DISCSimpleDiscoveryPlugin_nanosecToFrac(uint32_t nanosec)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(nanosec) * 0x89705F41ull) >> 29);
}
