/* SimpleEndpointDiscovery: the simple endpoint discovery plug-in. Each
 * local writer and reader becomes one sample in a reliable,
 * transient-local announcer (a publication and a subscription announcer);
 * two detectors receive the announcements of the remote participants and
 * report them through the plug-in's endpoint discovery handle. With
 * authentication a second, secure set of the four endpoints lives on
 * topics of its own. The plug-in registers with the discovery plug-in
 * manager as an endpoint discovery plug-in of one presentation service.
 *
 * Sources: SimpleEndpointDiscovery.cpp (records, creation, the small
 * operations and the helpers both simple plug-ins share),
 * SimpleEndpointDiscoveryReactions.cpp (the listener slots and the
 * detectors' callbacks).
 *
 * Layer: discovery (above presentation). Threads: creation on the thread
 * that creates the participant, before anything else sees the plug-in;
 * the slots on the callers' threads and workers (see each); the plug-in
 * takes no lock of its own, _enabled is written only by the participant's
 * own enable and delete slots.
 * Ownership: the plug-in is the participant's discovery's; the topics,
 * groups and endpoints it creates belong to the presentation participant
 * (they go with it when creation fails half-way); the announcement type
 * plug-ins are process-wide (finalizePlugins). */
#ifndef DISCOVERY_SIMPLEENDPOINTDISCOVERY_H
#define DISCOVERY_SIMPLEENDPOINTDISCOVERY_H

#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"
#include "discovery/PluginManager.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceProperty.h"

#include <cstdint>

struct PRESTopic;
struct PRESGroup;

/* Object ids of the builtin endpoints (high octet 0xff: the secure ones). */
constexpr uint32_t DISC_SEDP_PUBLICATION_ANNOUNCER_OID = 0x3c2;
constexpr uint32_t DISC_SEDP_PUBLICATION_DETECTOR_OID = 0x3c7;
constexpr uint32_t DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID = 0x4c2;
constexpr uint32_t DISC_SEDP_SUBSCRIPTION_DETECTOR_OID = 0x4c7;
constexpr uint32_t DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_OID = 0xff0003c2;
constexpr uint32_t DISC_SEDP_SECURE_PUBLICATION_DETECTOR_OID = 0xff0003c7;
constexpr uint32_t DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_OID = 0xff0004c2;
constexpr uint32_t DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_OID = 0xff0004c7;

/* Builtin endpoint set bits of these endpoints. */
constexpr uint32_t DISC_SEDP_BIT_PUBLICATION_ANNOUNCER = 0x4;
constexpr uint32_t DISC_SEDP_BIT_PUBLICATION_DETECTOR = 0x8;
constexpr uint32_t DISC_SEDP_BIT_SUBSCRIPTION_ANNOUNCER = 0x10;
constexpr uint32_t DISC_SEDP_BIT_SUBSCRIPTION_DETECTOR = 0x20;
constexpr uint32_t DISC_SEDP_BIT_SECURE_PUBLICATION_ANNOUNCER = 0x10000;
constexpr uint32_t DISC_SEDP_BIT_SECURE_PUBLICATION_DETECTOR = 0x20000;
constexpr uint32_t DISC_SEDP_BIT_SECURE_SUBSCRIPTION_ANNOUNCER = 0x40000;
constexpr uint32_t DISC_SEDP_BIT_SECURE_SUBSCRIPTION_DETECTOR = 0x80000;
/* What the plug-in reports, whether or not the secure endpoints exist. */
constexpr uint32_t DISC_SEDP_BUILTIN_ENDPOINTS = 0xF003C;

/* Topic and type names. */
extern const char *const DISC_SEDP_PUBLICATION_TOPIC_NAME;         /* "DISCPublication" */
extern const char *const DISC_SEDP_SUBSCRIPTION_TOPIC_NAME;        /* "DISCSubscription" */
extern const char *const DISC_SEDP_SECURE_PUBLICATION_TOPIC_NAME;  /* "DISCPublicationsSecure" */
extern const char *const DISC_SEDP_SECURE_SUBSCRIPTION_TOPIC_NAME; /* "DISCSubscriptionSecure" */
extern const char *const DISC_SEDP_PUBLICATION_TYPE_NAME;          /* "DISCPublicationParameter" */
extern const char *const DISC_SEDP_SUBSCRIPTION_TYPE_NAME;         /* "DISCSubscriptionParameter" */

/* Kinds and masks of what creation makes. */
constexpr uint32_t DISC_SEDP_TOPIC_KIND = 0xCA;
constexpr int32_t DISC_SEDP_ANNOUNCER_GROUP_KIND = 0xC8;
constexpr int32_t DISC_SEDP_DETECTOR_GROUP_KIND = 0xC9;
constexpr uint32_t DISC_SEDP_ENTITY_LISTENER_MASK = 0x1EEFFF;
/* SAMPLE_LOST, SAMPLE_REJECTED and DATA_AVAILABLE in presentation bits. */
constexpr uint32_t DISC_SEDP_DETECTOR_LISTENER_MASK = 0x8A;
/* The endpoint security attribute word of protected discovery. */
constexpr uint32_t DISC_SEDP_PROTECTED_SECURITY_ATTRIBUTES = 4;
/* The participant entity id of a GUID prefix. */
constexpr uint32_t DISC_SEDP_PARTICIPANT_OID = 0x1c1;
/* At most this many samples queued per remote announcer. */
constexpr int32_t DISC_SEDP_MAX_SEND_QUEUE_SIZE = 256;

/* The creation property, filled by the participant from its QoS and
 * copied whole into the plug-in. */
struct DISCSimpleEndpointDiscoveryPluginProperty {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    uint32_t serviceId; /* the builtin groups' and the registration's service */
    /* The participant resource limits of these names. */
    int32_t topicDataMaxLength;
    int32_t publisherGroupDataMaxLength;
    int32_t writerUserDataMaxLength;
    int32_t subscriberGroupDataMaxLength;
    int32_t readerUserDataMaxLength;
    int32_t maxPartitions;
    int32_t maxPartitionCumulativeCharacters;
    int32_t typeCodeMaxSerializedLength;
    int32_t typeObjectMaxSerializedLength;
    int32_t serializedTypeObjectDynamicAllocationThreshold;
    int32_t typeObjectMaxDeserializedLength;
    int32_t deserializedTypeObjectDynamicAllocationThreshold;
    int32_t contentfilterPropertyMaxLength;
    int32_t channelSeqMaxLength;
    int32_t channelFilterExpressionMaxLength;
    int32_t sedpRelyOnSpdpOnly; /* boolean */
    PRESPsServiceReaderProperty publicationDetector;
    PRESPsServiceReaderProperty subscriptionDetector;
    PRESPsServiceWriterProperty publicationAnnouncer;
    PRESPsServiceWriterProperty subscriptionAnnouncer;
    PRESPsServiceGroupProperty announcerGroup;
    int32_t writerPropertyListMaxLength;   /* at least 14 */
    int32_t writerPropertyStringMaxLength; /* at least 814 */
    int32_t readerPropertyListMaxLength;
    int32_t readerPropertyStringMaxLength;
};

/* Returns: a property with the default endpoint, group and limit values
 * (prefix zero, service 0, the limits of a default participant; the
 * announcers heartbeat every 3 s, ten retries). */
DISCSimpleEndpointDiscoveryPluginProperty DISCSimpleEndpointDiscoveryPluginProperty_default();

struct DISCSimpleEndpointDiscoveryPlugin;

/* A detector's listener: the presentation reader slots (base first, the
 * reader keeps its address), then the listener data. */
struct DISCSimpleEndpointDiscoveryDetectorListener {
    PRESPsReaderListener base;
    DISCSimpleEndpointDiscoveryPlugin *plugin;
};

struct DISCSimpleEndpointDiscoveryPlugin {
    PRESParticipant *_participant;
    COMMENDFacade *_facade;
    PRESTypePlugin *_subscriptionTypePlugin;
    PRESTypePlugin *_publicationTypePlugin;
    PRESTopic *_subscriptionTopic;
    PRESTopic *_publicationTopic;
    PRESTopic *_secureSubscriptionTopic; /* NULL without authentication */
    PRESTopic *_securePublicationTopic;
    DISCSimpleEndpointDiscoveryDetectorListener _subscriptionDetectorListener;
    DISCSimpleEndpointDiscoveryDetectorListener _publicationDetectorListener;
    DISCSimpleEndpointDiscoveryDetectorListener _secureSubscriptionDetectorListener;
    DISCSimpleEndpointDiscoveryDetectorListener _securePublicationDetectorListener;
    PRESGroup *_announcerGroup;
    REDAExclusiveArea *_announcerGroupEA;
    PRESGroup *_detectorGroup;
    REDAExclusiveArea *_detectorGroupEA;
    PRESPsReader *_publicationDetector;
    PRESPsReader *_subscriptionDetector;
    PRESPsReader *_securePublicationDetector; /* NULL without authentication */
    PRESPsReader *_secureSubscriptionDetector;
    PRESPsWriter *_publicationAnnouncer;
    PRESPsWriter *_subscriptionAnnouncer;
    PRESPsWriter *_securePublicationAnnouncer; /* NULL without authentication */
    PRESPsWriter *_secureSubscriptionAnnouncer;
    DISCSimpleEndpointDiscoveryPluginProperty _property; /* creation's settings in it */
    DISCEndpointDiscoveryListener _listener;
    DISCEndpointDiscoveryPlugin *_handle;
    int32_t _enabled; /* 1 between the participant's enable and its deletion */
};

/* ------------------------------------------------------------------------
 * Creation and the small operations (SimpleEndpointDiscovery.cpp) */

/* Creates the plug-in: types, topics, the detector group (in
 * detectorGroupEA), the announcer group (announcerGroupEA), detectors,
 * announcers, the listener table and the registration with manager, in
 * that order. Returns: the plug-in, or NULL with the failing step's error
 * logged; the record is freed, what the presentation participant made
 * stays with it. */
DISCSimpleEndpointDiscoveryPlugin *DISCSimpleEndpointDiscoveryPlugin_new(
    PRESParticipant *participant, REDAExclusiveArea *detectorGroupEA,
    REDAExclusiveArea *announcerGroupEA, const DISCSimpleEndpointDiscoveryPluginProperty *property,
    DISCPluginManager *manager, REDAWorker *worker);
/* Steps of creation. Returns: 1, or 0 (logged). */
int DISCSimpleEndpointDiscoveryPlugin_createDetectors(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                      REDAWorker *worker);
int DISCSimpleEndpointDiscoveryPlugin_createAnnouncers(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                       REDAWorker *worker);
/* Do nothing (the listener slots enable and destroy). Returns: 1. */
int DISCSimpleEndpointDiscoveryPlugin_enable(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                             REDAWorker *worker);
int DISCSimpleEndpointDiscoveryPlugin_shutdown(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                               REDAWorker *worker);
/* Frees the record (NULL ignored) and nothing else. */
void DISCSimpleEndpointDiscoveryPlugin_delete(DISCSimpleEndpointDiscoveryPlugin *plugin);
/* Deletes the process-wide announcement type plug-ins (once, when the
 * participant's discovery is finalized). */
void DISCSimpleEndpointDiscoveryPlugin_finalizePlugins();
PRESPsReader *DISCSimpleEndpointDiscoveryPlugin_getPublicationReader(
    const DISCSimpleEndpointDiscoveryPlugin *plugin);
PRESPsReader *DISCSimpleEndpointDiscoveryPlugin_getSubscriptionReader(
    const DISCSimpleEndpointDiscoveryPlugin *plugin);

/* Listener slot 1: stores DISC_SEDP_BUILTIN_ENDPOINTS. */
void DISCSimpleEndpointDiscoveryPluginPDFListener_getPluginInformation(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    uint32_t *builtinEndpoints, void *property, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Helpers both simple plug-ins share */

/* Orders two cookie values octet by octet, unsigned; the first difference
 * decides. Returns: -1, 0 or 1. */
int DISCSimpleDiscoveryPluginPDFListener_compareCookies(const void *notRead,
                                                        const DISCCookieValue *left,
                                                        const DISCCookieValue *right);
/* Reads the facade's external clock into info's timestamp and sets its GUID
 * to {host, app, instance, 0x1c1}. Returns: the clock's result. */
int DISCSimpleDiscoveryPlugin_initializeSourceInfo(COMMENDFacade *facade, uint32_t hostId,
                                                   uint32_t appId, uint32_t instanceId,
                                                   DISCSourceInfo *info);
/* Reads the facade's external clock into info's timestamp only. */
int DISCSimpleDiscoveryPlugin_updateSourceTimestamp(COMMENDFacade *facade, DISCSourceInfo *info);
/* Returns: 1 when the set has both 0x40 and 0x200, else 0. */
int DISCSimpleDiscoveryPlugin_isZVD(uint32_t builtinEndpointSet);
/* Logs at level, under context, the time line "at {%08x,%08X}" of time
 * (seconds, fraction) that follows a status line. */
void DISCSimpleDiscoveryPlugin_logTime(int level, const char *context, const JIXNtpTime &time);

/* ------------------------------------------------------------------------
 * Reactions (SimpleEndpointDiscoveryReactions.cpp): the listener slots 2
 * to 12 (DISCEndpointDiscoveryListener's forms; listener data the plug-in)
 * and the detectors' callbacks. */

void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    const DISCBuiltinTopicParticipantData *data, void *property, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    const MIGRtpsGuid *guid, void *property, REDAWorker *worker);
/* Returns: 1 accepted, 0 not accepted (or an assertion failed, logged). */
int DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    const DISCBuiltinTopicParticipantData *data, const DISCParticipantOrigin *origin,
    void *property, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    const MIGRtpsGuid *guid, int32_t accepted, int32_t fullyUnregistered,
    const DISCParticipantOrigin *origin, void *property, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantDeleted(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    const MIGRtpsGuid *guid, int32_t accepted, const DISCParticipantOrigin *origin,
    void *property, REDAWorker *worker);
/* Local endpoint announcements, in the secure announcer when
 * protectedFlag is non-zero: enable and change register the instance of
 * the endpoint GUID and write data->property (a
 * DISCBuiltinTopicPublicationData for writers, a
 * DISCBuiltinTopicSubscriptionData for readers; NULL: "!register
 * instance"); deletion registers it and disposes it. A failure is logged
 * and the announcement lost. */
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    const DISCLocalEndpointData *data, int32_t protectedFlag, void *property,
    REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterChanged(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    const DISCLocalEndpointData *data, int32_t protectedFlag, void *property,
    REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    const MIGRtpsGuid *guid, int32_t protectedFlag, void *property, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    const DISCLocalEndpointData *data, int32_t protectedFlag, void *property,
    REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderChanged(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    const DISCLocalEndpointData *data, int32_t protectedFlag, void *property,
    REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted(
    const DISCEndpointDiscoveryListener *listener, DISCEndpointDiscoveryPlugin *plugin,
    const MIGRtpsGuid *guid, int32_t protectedFlag, void *property, REDAWorker *worker);

/* Detector callbacks (listener data: the plug-in). Data available takes
 * every sample and reports each through the handle; the others print a
 * debug line under the warning bit. */
void DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable(
    PRESPsReaderListener *listener, PRESPsReader *reader, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable(
    PRESPsReaderListener *listener, PRESPsReader *reader, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnSampleLost(
    PRESPsReaderListener *listener, PRESPsReader *reader, const PRESSampleLostStatus *status,
    REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnSampleLost(
    PRESPsReaderListener *listener, PRESPsReader *reader, const PRESSampleLostStatus *status,
    REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnSampleRejected(
    PRESPsReaderListener *listener, PRESPsReader *reader,
    const PRESSampleRejectedStatus *status, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnSampleRejected(
    PRESPsReaderListener *listener, PRESPsReader *reader,
    const PRESSampleRejectedStatus *status, REDAWorker *worker);

/* Handles one lent sample of a detector (kind: DISC_BUILTIN_TOPIC_KIND_
 * PUBLICATION or _SUBSCRIPTION): own prefix dropped silently; alive
 * asserted, disposed removed (rank 0 only), no writers unregistered
 * through the handle. The data-available callbacks run it per sample.
 * Returns: 0 when an alive sample's assertion or a disposal's removal
 * failed (logged): the detector keeps that sample to handle it again;
 * else 1 (done with). */
int DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(
    DISCSimpleEndpointDiscoveryPlugin *plugin, uint32_t kind, const MIGRtpsGuid *key,
    void *sample, const PRESLoanedSampleInfo *info, const JIXNtpTime &now, REDAWorker *worker);

/* The fraction of ns nanoseconds: (ns * 0x89705F41) >> 29, unsigned 64-bit. */
uint32_t DISCSimpleDiscoveryPlugin_nanosecToFrac(uint32_t nanosec);

#endif
