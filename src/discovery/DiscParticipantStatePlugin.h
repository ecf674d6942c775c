/* DiscParticipantStatePlugin: the participant state sample and its type
 * plug-in. Participant discovery tells a relaying discovery server what the
 * local participant decided about a participant the server relayed: the
 * decision (accepted or ignored), who decided and about whom. The subject
 * is the key. On the wire, after the optional encapsulation header:
 *
 *   state 4                          stream order, 4-aligned from the origin
 *   source GUID 16, subject GUID 16  four words each, most significant
 *                                    octet first in either order, unaligned
 *
 * 36 octets, 40 with the header (at alignment 0); a key is the subject
 * GUID, 16 octets, 20 with the header. Encapsulation ids 0 and 2 are
 * big-endian, 1 and 3 little-endian; others are refused. The key hash is
 * the subject's four words most significant octet first, length 16.
 *
 * Layer: discovery. Threads: the plug-in record is made once per process
 * (DISCParticipantStateTypePlugin_assert, on the participant's creating
 * thread) and immutable afterwards; per-endpoint data follows the calling
 * endpoint's threading. Ownership: the record lives in a static until
 * DISCParticipantStateTypePlugin_delete; the attach slot hands out the
 * default endpoint data, freed by the detach slot; samples and keys are
 * zero-filled heap structures. */
#ifndef DISCOVERY_DISCPARTICIPANTSTATEPLUGIN_H
#define DISCOVERY_DISCPARTICIPANTSTATEPLUGIN_H

#include "presentation/TypePlugin.h"
#include "presentation/TypePluginDefault.h"

#include "cdr/CdrStream.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* The topic and type the participant state travels on. */
extern const char *const DISC_PARTICIPANT_STATE_TOPIC_NAME; /* "DISCParticipantState" */
extern const char *const DISC_PARTICIPANT_STATE_TYPE_NAME;  /* "DISCParticipantStateParameter" */

/* States; a freshly initialized sample holds the third. */
constexpr int32_t DISC_PARTICIPANT_STATE_ACCEPTED = 0;
constexpr int32_t DISC_PARTICIPANT_STATE_IGNORED = 1;
constexpr int32_t DISC_PARTICIPANT_STATE_UNSET = 2;

/* The sample. Fields in wire order. */
struct DISCParticipantStateParameter {
    int32_t state;                      /* DISC_PARTICIPANT_STATE_* */
    MIGRtpsGuid sourceParticipantGuid;  /* who decided (object id 0x1c1) */
    MIGRtpsGuid subjectParticipantGuid; /* decided about; the key */
};

/* ------------------------------------------------------------------------
 * The record */

/* Returns: the static holding the plug-in, made on the first call and the
 * same static on every later one; NULL when the allocation fails (the
 * static stays empty, a later call tries again). */
PRESTypePlugin **DISCParticipantStateTypePlugin_assert();
/* Frees plugin (NULL ignored); the caller clears the static. */
void DISCParticipantStateTypePlugin_delete(PRESTypePlugin *plugin);

/* ------------------------------------------------------------------------
 * Samples and keys */

/* A zeroed sample or key (heap structure), or NULL. */
DISCParticipantStateParameter *DISCParticipantStateTypePluginSupport_createData();
void DISCParticipantStateTypePluginSupport_destroyData(DISCParticipantStateParameter *sample);
DISCParticipantStateParameter *DISCParticipantStateTypePluginSupport_createKey();
void DISCParticipantStateTypePluginSupport_destroyKey(DISCParticipantStateParameter *key);
/* State 2 and both GUIDs zero. Returns: 1. */
int DISCParticipantStateTypePluginSupport_initializeData(DISCParticipantStateParameter *sample);
/* Does nothing: the sample owns no memory. */
void DISCParticipantStateTypePluginSupport_finalizeData(DISCParticipantStateParameter *sample);
/* Prints, through the debug printer at indent, "<description>:" (an empty
 * line without one), then one level deeper "NULL" for no sample, else the
 * source GUID, the state ("  accepted", "  ignored" or "  <unknown>") and
 * the subject GUID. */
void DISCParticipantStateTypePluginSupport_print(const DISCParticipantStateParameter *sample,
                                                 const char *description, int indent);

/* ------------------------------------------------------------------------
 * Slots (the plug-in record's signatures) */

PRESTypePluginEndpointData DISCParticipantStateTypePlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info,
    int topLevelRegistration, void *containerPluginContext);
/* Copies the whole sample. Returns: 1. */
int DISCParticipantStateTypePlugin_copy(PRESTypePluginEndpointData endpointData,
                                        void *destination, const void *source);
int DISCParticipantStateTypePlugin_instanceToKeyHash(PRESTypePluginEndpointData endpointData,
                                                     MIGRtpsKeyHash *keyHash,
                                                     const void *instance);
/* Reads stream into the endpoint's temporary sample and hashes its key.
 * Returns: 0 without a temporary sample or when the sample does not read. */
int DISCParticipantStateTypePlugin_serializedSampleToKeyHash(
    PRESTypePluginEndpointData endpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos);
/* Returns: 1, or 0 when the header or the GUIDs do not fit (a state that
 * does not fit is not reported by itself: the GUIDs after it cannot). */
int DISCParticipantStateTypePlugin_serialize(PRESTypePluginEndpointData endpointData,
                                             const void *sample, JIXCdrStream *stream,
                                             int serializeEncapsulation, uint16_t encapsulationId,
                                             int serializeSample, void *endpointPluginQos);
/* Returns: 1, or 0 for an unknown encapsulation id or a stream cut short
 * anywhere (the state included); members before the cut are read. */
int DISCParticipantStateTypePlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                               void **sample, int *dropSample, JIXCdrStream *stream,
                                               int deserializeEncapsulation, int deserializeSample,
                                               void *endpointPluginQos);
uint32_t DISCParticipantStateTypePlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
/* Returns: PRES_TYPEPLUGIN_USER_KEY (2). */
int32_t DISCParticipantStateTypePlugin_getKeyKind();
uint32_t DISCParticipantStateTypePlugin_getSerializedKeyMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
int DISCParticipantStateTypePlugin_instanceToKey(PRESTypePluginEndpointData endpointData,
                                                 void *key, const void *instance);
/* Initializes instance, then copies the key into its subject. */
int DISCParticipantStateTypePlugin_keyToInstance(PRESTypePluginEndpointData endpointData,
                                                 void *instance, const void *key);
int DISCParticipantStateTypePlugin_serializeKey(PRESTypePluginEndpointData endpointData,
                                                const void *sample, JIXCdrStream *stream,
                                                int serializeEncapsulation,
                                                uint16_t encapsulationId, int serializeKey,
                                                void *endpointPluginQos);
int DISCParticipantStateTypePlugin_deserializeKey(PRESTypePluginEndpointData endpointData,
                                                  void **sample, int *dropSample,
                                                  JIXCdrStream *stream,
                                                  int deserializeEncapsulation,
                                                  int deserializeKey, void *endpointPluginQos);

#endif
