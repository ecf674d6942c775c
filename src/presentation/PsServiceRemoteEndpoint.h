/* PsServiceRemoteEndpoint: discovered writers and readers entered in the
 * service's remote tables ("pres psRemoteWriter", "pres psRemoteReader";
 * their records are in PsServiceImpl.h), which sets off their matching
 * against the local endpoints on the event thread.
 *
 * What discovery hands in is the endpoint's discovered data, writer or
 * reader form (below), its members named as the announcement's. The
 * read-only part of a record is made by the first assertion and never
 * changes; every assertion rewrites the read-write part and, for a known
 * record, posts the modify event. Removal (PsServiceRemoteEndpointRemove.cpp)
 * gives back everything a record holds and posts the remove event that
 * takes it out of the matches.
 *
 * Layer: presentation. Threads: the asserting thread (a receive thread for
 * discovery data); the table lock is held from the cursor's start to its
 * finish (the service's table area, which holds the partition table too),
 * a record's area inside it; the configuration listener is called after
 * it, under the service's remote-endpoint area. A property copy-out takes
 * the same order: the table area from before the record is opened until
 * its partition is copied, the record's area only while its members are
 * copied. Ownership: the property is only read;
 * the record owns its pool buffers, its sequence-number arrays and its
 * references (topic/type pair, TypeObject, partition). */
#ifndef PRESENTATION_PSSERVICEREMOTEENDPOINT_H
#define PRESENTATION_PSSERVICEREMOTEENDPOINT_H

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceMatching.h"

#include "cdr/TypeCode.h"
#include "cdr/TypeObjectFactory.h"

#include <cstdint>

/* ========================================================================
 * The discovered data */

/* A remote writer. Octet sequences with length 0, an empty partition, a
 * locator filter of length 0 and property lists of length 0 are "not
 * announced". unicastLocator.derived: the announcement carried none. The
 * members up to securityAttributes are laid out as discovery's
 * publication announcement body, which its handles copy whole. */
struct PRESPsServiceRemoteWriterProperty {
    PRESLocatorDerivableQosPolicy unicastLocator;
    const char *topic;    /* NULL: none */
    const char *typeName; /* NULL: none */
    uint32_t groupOid;
    const JIXCdrTypeCode *typeCode;     /* not read */
    const JIXCdrTypeObject *typeObject; /* NULL: none announced; borrowed */
    JIXCdrTypeObjectTypeKey typeId;
    PRESReliabilityQosPolicy reliabilityQosPolicy;
    int32_t expectsAck;
    int32_t sendQueueSize;
    int32_t maxSampleSerializedSize;
    int32_t strength;
    JIXNtpTime persistence;
    PRESLivelinessQosPolicy livelinessQosPolicy;
    PRESDurabilityQosPolicy durabilityQosPolicy;
    PRESDurabilityServiceQosPolicy durabilityServiceQosPolicy;
    PRESOwnershipQosPolicy ownershipQosPolicy;
    PRESPsPresentationQos presentationQosPolicy;
    PRESDestinationOrderQosPolicy destinationOrderQosPolicy;
    int32_t destinationOrderScope;
    JIXNtpTime sourceTimestampTolerance;
    JIXNtpTime deadlineQosPolicy;
    JIXNtpTime latencyBudgetQosPolicy;
    JIXNtpTime lifespanQosPolicy;
    PRESSequenceOctet userDataQosPolicy;
    PRESSequenceOctet groupDataQosPolicy;
    PRESSequenceOctet topicDataQosPolicy;
    PRESPartitionQosPolicy partitionQosPolicy;
    PRESLocatorFilterQosProperty locatorFilterQosProperty;
    PRESPropertyQosPolicy propertyQosPolicy;
    MIGRtpsGuid virtualGuid;
    MIGRtpsGuid groupVirtualGuid;
    uint32_t serviceQosPolicy; /* the service kind */
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
    int32_t isIncompatible;
    int32_t disableAcks;
    PRESEntityNameQosPolicy publicationName;
    PRESPsServiceTopicQueryPublication topicQueryPublicationProperty;
    uint32_t securityAttributes;
    /* Announced locator filters (1 when none) plus the topic-query
     * session depth. */
    int32_t channelCount;
    /* The writer's sequence-number list: snArrayCount entries at snArray
     * (NULL: no list announced). */
    int32_t snArrayCount;
    const PRESPsSequenceNumber *snArray;
};

/* A remote reader. contentFilterProperty is announced when its
 * contentFilterTopicName is set and its totalLength is not 0. Laid out as
 * discovery's subscription announcement body. */
struct PRESPsServiceRemoteReaderProperty {
    PRESLocatorDerivableQosPolicy unicastLocator;
    PRESLocatorQosPolicy multicastLocator;
    const char *topic;
    const char *typeName;
    uint32_t groupOid;
    int32_t expectsInlineQos;
    const JIXCdrTypeCode *typeCode; /* not read */
    const JIXCdrTypeObject *typeObject;
    JIXCdrTypeObjectTypeKey typeId;
    PRESDurabilityQosPolicy durabilityQosPolicy;
    PRESReliabilityQosPolicy reliabilityQosPolicy;
    int32_t recvQueueSize;
    JIXNtpTime minimumSeparation;
    PRESLivelinessQosPolicy livelinessQosPolicy;
    PRESOwnershipQosPolicy ownershipQosPolicy;
    PRESPsPresentationQos presentationQosPolicy;
    PRESDestinationOrderQosPolicy destinationOrderQosPolicy;
    int32_t destinationOrderScope;
    JIXNtpTime sourceTimestampTolerance;
    JIXNtpTime deadlineQosPolicy;
    JIXNtpTime latencyBudgetQosPolicy;
    PRESSequenceOctet userDataQosPolicy;
    PRESSequenceOctet groupDataQosPolicy;
    PRESSequenceOctet topicDataQosPolicy;
    PRESPartitionQosPolicy partitionQosPolicy;
    PRESContentFilterProperty contentFilterProperty;
    PRESPropertyQosPolicy propertyQosPolicy;
    MIGRtpsGuid virtualGuid;
    uint32_t serviceQosPolicy;
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
    int32_t isIncompatible;
    int32_t disableAcks;
    int32_t expectsVirtualHB;
    PRESEntityNameQosPolicy subscriptionName;
    int32_t typeConsistency; /* the type consistency enforcement kind */
    uint32_t securityAttributes;
    int64_t _propertyChangeEpoch; /* 0: none announced */
};

/* The previous locators an update hands to the configuration listener:
 * only the locator members of the writer or reader form are filled. */
union PRESPsServiceRemoteEndpointLocators {
    PRESPsServiceRemoteWriterProperty writer;
    PRESPsServiceRemoteReaderProperty reader;
};

/* ========================================================================
 * Hooks */

/* The remote-endpoint configuration listener (the service's
 * remoteEndpointConfigListener): told of a new user endpoint, and of an
 * updated one with the locators it had before. property is the writer or
 * reader form by the GUID's kind. */
struct PRESPsServiceRemoteEndpointConfigListener {
    void (*onNewRemoteEndpoint)(PRESPsServiceRemoteEndpointConfigListener *listener,
                                const MIGRtpsGuid *guid, const void *property,
                                REDAWorker *worker);
    void (*onRemoteEndpointChanged)(PRESPsServiceRemoteEndpointConfigListener *listener,
                                    const MIGRtpsGuid *guid,
                                    const PRESPsServiceRemoteEndpointLocators *previous,
                                    const void *property, REDAWorker *worker);
    /* Told of a removed user endpoint, with the table cursor still open
     * (the listener must not enter the remote tables). May be NULL. */
    void (*onRemoteEndpointRemoved)(PRESPsServiceRemoteEndpointConfigListener *listener,
                                    const MIGRtpsGuid *guid, REDAWorker *worker);
};

/* The access check of a discovered endpoint (the service's
 * remoteEndpointAccess; NULL asks the participant's access control,
 * PRESParticipant_checkRemoteEndpoint, which allows every endpoint while
 * the participant has no authentication). Returns: 1 allowed, 0 refused. */
struct PRESPsServiceRemoteEndpointAccess {
    int (*checkRemoteEndpoint)(PRESPsServiceRemoteEndpointAccess *self,
                               PRESParticipant *participant, const MIGRtpsGuid *guid,
                               const void *property, REDAWorker *worker);
};

/* ========================================================================
 * Operations */

/* The assertRemoteEndpoint slot: data is the endpoint's GUID, properties
 * its writer or reader form by the GUID's kind (low six bits of the
 * object id: 2, 3 writers; 4, 7, 60, 61 readers). Links a new endpoint by
 * an event. Returns: 1, or 0 with *failReason ERROR (logged) or IGNORED
 * (0x20d1013; silent: the endpoint or its topic/type pair is ignored, or
 * access control refused it). */
int PRESPsService_assertRemoteEndpoint(PRESService *service, int *failReason, const void *data,
                                       const void *properties, REDAWorker *worker);
/* The above with deferLink: 1 links a new endpoint on the event thread, 0
 * before returning (the service's own volatile secure endpoints). */
int PRESPsService_assertRemoteEndpointEx(PRESPsService *service, int *failReason,
                                         const MIGRtpsGuid *guid, const void *property,
                                         int deferLink, REDAWorker *worker);

/* Posts the event of listener (an endpoint event: the record's reference
 * wr and objectId in its storage) on the facade's event generator, due at
 * once. Returns: false (logged "!add event" under context). */
bool PRESPsService_postEndpointEvent(PRESPsService *service,
                                     const PRESPsServiceEventListener &listener,
                                     const REDAWeakReference &wr, uint32_t objectId,
                                     const char *context);

/* Gives each of the count (0 to PRES_LOCATOR_LIST_MAX) locators of now
 * the loss probability (lossOut[i] for now's i-th) that the same locator
 * had in before (beforeLoss[j] for before's j-th, the locators compared
 * without their encapsulations), or 0 (reachable, as a new record's
 * locators are) when before does not hold it: an endpoint announced
 * again keeps what its participant's reports told of each locator,
 * whatever place the locator takes in the new list. Each value is stored
 * as an atomic word: the remote records that hold them are copied
 * without their area. lossOut may be beforeLoss. */
void PRESPsService_followLossProbability(const PRESLocatorQosPolicy &before,
                                         const float *beforeLoss, const PRESLocatorQosPolicy &now,
                                         float *lossOut);

/* Copies the unicast locators (readers also the multicast ones) of the
 * record of guid into out; no record leaves out untouched.
 * Returns: 1 when there is a record, 0 when there is none (nothing
 * logged), -1 when the record could not be looked up or read (logged). */
int PRESPsService_getRemoteWriterLocators(PRESPsService *service,
                                          PRESPsServiceRemoteWriterProperty *out,
                                          const MIGRtpsGuid *guid, REDAWorker *worker);
int PRESPsService_getRemoteReaderLocators(PRESPsService *service,
                                          PRESPsServiceRemoteReaderProperty *out,
                                          const MIGRtpsGuid *guid, REDAWorker *worker);

/* ========================================================================
 * Copy-out of a remote endpoint's discovered data
 * (PsServiceRemoteProperty.cpp) */

/* What a get fills: the discovered data form (property) with its sequence
 * members (user, topic and group data, property list, partition, a
 * writer's locator filter, a reader's content filter) copied into buffers
 * the caller attached to them before the call, and the entity name into
 * the caller's name and role buffers (a NULL buffer: not wanted). The
 * topic and type names go into topicName and typeName (the caller's, at
 * least PRES_PS_SERVICE_REMOTE_NAME_SIZE octets; NULL: not wanted), which
 * property.topic and property.typeName then designate. typeObject is a
 * copy owned by this form until the return operation deletes it;
 * property.typeObject designates it (NULL: the endpoint has none).
 * property.typeCode, typeId, the writer's snArray and the reader's
 * isIncompatible are not kept by the record: left 0. */
constexpr int32_t PRES_PS_SERVICE_REMOTE_NAME_SIZE = 256;
struct PRESPsServiceRemoteWriterPropertyCopy {
    PRESPsServiceRemoteWriterProperty property;
    char *topicName;
    char *typeName;
    JIXCdrTypeObject *typeObject;
};
struct PRESPsServiceRemoteReaderPropertyCopy {
    PRESPsServiceRemoteReaderProperty property;
    char *topicName;
    char *typeName;
    JIXCdrTypeObject *typeObject;
};

/* Copies the record of the remote writer guid into out. With localReader
 * (a PRESPsReader; NULL: any) the pair must be matched, else *failReason
 * (optional) NOT_FOUND and the remote table is not entered. A missing
 * record gives the cursor's reason. A sequence buffer too small for what
 * the record holds fails ("copy user data" and the like); a locator
 * filter is copied only when the caller attached channels for it; derived
 * unicast locators give count 0. Every failure leaves out partly filled
 * and releases the TypeObject copy it may hold. Returns: 1 with OK, or 0
 * (ERROR, logged; NOT_FOUND and the cursor's reason as warnings). */
int PRESPsService_getRemoteWriterProperty(PRESPsService *service, int *failReason,
                                          PRESPsServiceRemoteWriterPropertyCopy *out,
                                          const void *localReader, const MIGRtpsGuid *guid,
                                          REDAWorker *worker);
/* The reader twin: localWriter a PRESPsWriter; the content filter is
 * copied into the buffer the caller attached (none held: totalLength 0);
 * the multicast locators too. */
int PRESPsService_getRemoteReaderProperty(PRESPsService *service, int *failReason,
                                          PRESPsServiceRemoteReaderPropertyCopy *out,
                                          const void *localWriter, const MIGRtpsGuid *guid,
                                          REDAWorker *worker);
/* Deletes the TypeObject copy a get left in property and clears both
 * pointers to it; nothing without one, so a second call is harmless. The
 * caller's buffers stay the caller's. */
void PRESPsService_returnRemoteWriterProperty(PRESPsService *service,
                                              PRESPsServiceRemoteWriterPropertyCopy *property,
                                              REDAWorker *worker);
void PRESPsService_returnRemoteReaderProperty(PRESPsService *service,
                                              PRESPsServiceRemoteReaderPropertyCopy *property,
                                              REDAWorker *worker);

/* Removes the records of the pending table whose remote GUID is guid
 * (the writer table for a remote reader kind 4, 7, 60 or 61, else the
 * reader table), each parked message going back to the token channel.
 * Nothing without the pending tables. *failReason (may be NULL):
 * PRES_RETCODE_OK when a record went, PRES_RETCODE_NOT_FOUND when there
 * was none, PRES_RETCODE_ERROR on failure. Returns: 1, or 0 (logged). */
int PRESPsService_removeRemoteEndpointPendingMatches(PRESPsService *service,
                                                     const MIGRtpsGuid *guid, int *failReason,
                                                     REDAWorker *worker);
/* The same for every remote endpoint of the participant of prefix's GUID
 * prefix (its object id is not read): the tokens parked for endpoints
 * never discovered leave with their participant. */
int PRESPsService_removeRemoteParticipantPendingMatches(PRESPsService *service,
                                                        const MIGRtpsGuid *prefix,
                                                        REDAWorker *worker);
/* Enters guid in the participant's ignore table, then removes the
 * service's record of it. Returns: 1 (also when there was no record), or 0
 * (logged). From then on its assertions are refused with IGNORED. */
int PRESPsService_ignoreRemoteEndpoint(PRESPsService *service, const MIGRtpsGuid *guid,
                                       REDAWorker *worker);

/* Gives back the references a remote record holds (partition, TypeObject,
 * with ro the topic/type pair) and, with ro, its entity-name buffers: what
 * the record's removal releases. Its pool buffers and sequence-number
 * arrays stay in the record, whose finalizer gives them back when the
 * database frees it (PsServiceImpl.h). */
void PRESPsService_releaseRemoteWriter(PRESPsService *service, const PRESPsServiceRemoteWriterRO *ro,
                                       PRESPsServiceRemoteWriterRW *rw, REDAWorker *worker);
void PRESPsService_releaseRemoteReader(PRESPsService *service, const PRESPsServiceRemoteReaderRO *ro,
                                       PRESPsServiceRemoteReaderRW *rw, REDAWorker *worker);

/* The removeRemoteEndpoint slot: removes the record of guid (a writer or
 * reader kind) with everything it holds, and posts the remove event that
 * takes it out of the matches on the event thread. Returns: 1, or 0 with
 * *failReason ERROR (logged) or NOT_FOUND (0x20d1008: no record; silent).
 * A failure to remove the locator ping destinations or to post the remove
 * event is logged and returns 0 after the whole removal was done. A call
 * that finds no record while the matches of a removal whose event could
 * not be posted are owed posts a remove event that takes them; when that
 * post fails too, the reason is ERROR (logged) rather than NOT_FOUND. */
int PRESPsService_removeRemoteEndpoint(PRESService *service, int *failReason,
                                       const MIGRtpsGuid *guid, REDAWorker *worker);
/* The removeRemoteEndpointsByTopic slot: removes every remote writer and
 * reader whose topic/type pair has the topic name of the pair topic. Their
 * pending matches stay; their pair references are given back (the caller
 * holds topic with a count of its own). Returns: 1 with *removedCount (optional)
 * the records removed, or 0 with *failReason ERROR (logged; *removedCount
 * untouched; also when a removal's ping destinations or remove event
 * failed, the records gone all the same). */
int PRESPsService_removeRemoteEndpointsByTopic(PRESService *service, int *failReason,
                                               int32_t *removedCount,
                                               const REDAWeakReference *topic,
                                               REDAWorker *worker);
/* The i-th (0 <= i < event->count) virtual writer GUID a removed writer
 * with group access scope stood for: its GUID with object id + 256 i. */
MIGRtpsGuid PRESPsService_removedVirtualWriterGuid(const PRESPsServiceRemoveRemoteEventStorage *event,
                                                   int32_t i);

/* Messages (texts end with a newline). */
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_TYPE_OBJECT_STORED_sss;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_STORED_sss;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_RECEIVED_sss;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_ASSERT_DESTINATIONS_FAILURE_xxxxxxx;
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_REMOVE_DESTINATIONS_FAILURE;

#endif
