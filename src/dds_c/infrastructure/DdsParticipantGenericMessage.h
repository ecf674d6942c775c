/* DdsParticipantGenericMessage: the message participants send each other
 * for security (authentication handshakes, crypto tokens) on the stateless
 * and volatile-secure message topics, its record operations and its type
 * plug-in (keyless, registered as "ParticipantGenericMessage").
 *
 * Wire form (plain CDR; the 4-octet header first, alignment counted from
 * the octet behind it, numbers in the header's byte order):
 *
 *   message_identity          source GUID 16 octets as stored, then the
 *                             signed 64-bit sequence number (8-aligned)
 *   related_message_identity  the same
 *   destination_participant_key, destination_endpoint_key,
 *   source_endpoint_key       16 octets each as stored
 *   message_class_id          CDR string (length with the NUL; 0 for NULL)
 *   message_data              uint32 count, then each data holder
 *                             (DdsDataHolderCdr.h)
 *
 * 108 octets at least without the header. A reader takes a message whose
 * buffer ends, with fewer than 4 octets left at the start of a member,
 * where that member should be: the members not read keep their reset
 * values (zero identities and GUIDs, an emptied class id, no data holder).
 * Counts come from outside: the data-holder count is refused when the
 * octets left could not hold that many holders of 12 octets, before any
 * holder is made.
 *
 * Layer: dds_c. Threads: no lock, no state; a message belongs to its
 * caller, the plug-in record is immutable once made and its endpoint data
 * follows the endpoint's threading (TypePluginDefault.h). Ownership: a
 * message owns its class id string and its data-holder sequence; the
 * plug-in record from _new is freed with _delete; the attach slots hand
 * out the default participant and endpoint data, freed by the detach
 * slots. Nothing here logs but the record operations it calls. */
#ifndef DDS_C_INFRASTRUCTURE_DDSPARTICIPANTGENERICMESSAGE_H
#define DDS_C_INFRASTRUCTURE_DDSPARTICIPANTGENERICMESSAGE_H

#include "dds_c/infrastructure/DdsDataHolderCdr.h"
#include "dds_c/infrastructure/DdsValueRecords.h"

#include "presentation/TypePlugin.h"
#include "presentation/TypePluginDefault.h"

/* A GUID as 16 octets in network order. */
struct DDS_GUID_t {
    DDS_Octet value[16];
};

/* Who sent a message and its number among that writer's messages. */
struct DDS_MessageIdentity {
    DDS_GUID_t source_guid;
    DDS_LongLong sequence_number;
};

struct DDS_ParticipantGenericMessage {
    DDS_MessageIdentity message_identity;         /* this message */
    DDS_MessageIdentity related_message_identity; /* the one answered, or zero */
    DDS_GUID_t destination_participant_key;
    DDS_GUID_t destination_endpoint_key;
    DDS_GUID_t source_endpoint_key;
    char *message_class_id;        /* owned heap string, or NULL */
    DDS_DataHolderSeq message_data; /* owned: tokens or handshake data */
};

/* "ParticipantGenericMessage": the registered and the endpoint type name. */
JIX_EXPORT extern const char *const DDS_ParticipantGenericMessageTYPENAME;

/* The unbounded serialized size. */
constexpr DDS_UnsignedLong DDS_PARTICIPANT_GENERIC_MESSAGE_UNBOUNDED_SIZE = 2147482623u;
/* Octets a data holder takes on the wire at least (three counts). */
constexpr DDS_UnsignedLong DDS_DATA_HOLDER_MINIMUM_OCTETS = 12u;

extern "C" {

/* ------------------------------------------------------------------------
 * Record operations */

/* Zero identities and GUIDs; with params->memory TRUE a new empty class id
 * and an initialized data-holder sequence (maximum 0, params as its element
 * allocation parameters); FALSE: an existing class id emptied (NULL stays
 * NULL) and the sequence's length 0. Returns: FALSE for a NULL argument or
 * a failed allocation. */
JIX_EXPORT DDS_Boolean DDS_ParticipantGenericMessage_initialize_w_params(
    DDS_ParticipantGenericMessage *self, const DDS_TypeAllocationParams_t *params);
JIX_EXPORT DDS_Boolean DDS_ParticipantGenericMessage_initialize_ex(
    DDS_ParticipantGenericMessage *self, DDS_Boolean allocate_pointers,
    DDS_Boolean allocate_memory);
JIX_EXPORT DDS_Boolean DDS_ParticipantGenericMessage_initialize(
    DDS_ParticipantGenericMessage *self);
/* Frees the class id (NULL afterwards) and finalizes the sequence with
 * params as its element deallocation parameters; NULL is ignored. Twice is
 * harmless. */
JIX_EXPORT void DDS_ParticipantGenericMessage_finalize_w_params(
    DDS_ParticipantGenericMessage *self, const DDS_TypeDeallocationParams_t *params);
JIX_EXPORT void DDS_ParticipantGenericMessage_finalize_ex(DDS_ParticipantGenericMessage *self,
                                                          DDS_Boolean delete_pointers);
JIX_EXPORT void DDS_ParticipantGenericMessage_finalize(DDS_ParticipantGenericMessage *self);
/* Copies every member in order. Returns: FALSE for a NULL argument or at
 * the first failed copy (what was copied stays). */
JIX_EXPORT DDS_Boolean DDS_ParticipantGenericMessage_copy(
    DDS_ParticipantGenericMessage *self, const DDS_ParticipantGenericMessage *src);

/* Returns: the kind the dispatcher hands on for class_id (whole text,
 * case-sensitive, the texts of PRESSecurityChannel_serviceClassName):
 * 1 "dds.sec.auth", 2 "com.jix.sec.auth.request", 3, 4, 5 the
 * participant, writer and reader crypto tokens, 0 anything else or NULL. */
JIX_EXPORT DDS_Long DDS_ParticipantGenericMessage_kindOfClassId(const char *class_id);

/* ------------------------------------------------------------------------
 * Sample management */

/* A new heap message initialized with allocate_pointers and memory TRUE,
 * or NULL. */
JIX_EXPORT DDS_ParticipantGenericMessage *DDS_ParticipantGenericMessagePluginSupport_create_data();
/* Finalizes and frees sample (NULL is ignored). */
JIX_EXPORT void DDS_ParticipantGenericMessagePluginSupport_destroy_data(
    DDS_ParticipantGenericMessage *sample);

/* ------------------------------------------------------------------------
 * Plug-in operations */

/* Writes the header when serialize_encapsulation (ids 0 to 3; others fail
 * before anything is written; the origin is put back after the body), then
 * the members when serialize_sample. Returns: FALSE without room or for a
 * list longer than DDS_DATA_HOLDER_LIST_MAXIMUM; the stream stays where it
 * stopped. A NULL sample with serialize_sample fails before anything is
 * written. */
JIX_EXPORT int DDS_ParticipantGenericMessagePlugin_serialize(
    PRESTypePluginEndpointData endpoint_data, const void *sample, JIXCdrStream *stream,
    int serialize_encapsulation, uint16_t encapsulation_id, int serialize_sample,
    void *endpoint_plugin_qos);
/* Reads the header when asked (ids 0 to 3), resets sample without
 * allocating, then reads the members (see the wire form above for a short
 * buffer). Returns: FALSE for a NULL sample, a bad header, a refused count
 * or a member that cannot be read with 4 or more octets left; the sample
 * may then be partly filled. */
JIX_EXPORT int DDS_ParticipantGenericMessagePlugin_deserialize_sample(
    PRESTypePluginEndpointData endpoint_data, DDS_ParticipantGenericMessage *sample,
    JIXCdrStream *stream, int deserialize_encapsulation, int deserialize_sample,
    void *endpoint_plugin_qos);
/* deserialize_sample of *sample (NULL when sample is NULL). */
JIX_EXPORT int DDS_ParticipantGenericMessagePlugin_deserialize(
    PRESTypePluginEndpointData endpoint_data, void **sample, int *drop_sample,
    JIXCdrStream *stream, int deserialize_encapsulation, int deserialize_sample,
    void *endpoint_plugin_qos);

/* Sizes in octets from current_alignment; with include_encapsulation the
 * header (to an even offset, plus 4) and a body aligned from 0; an id
 * above 3 gives 1. The maximum is always the unbounded size (*overflow
 * set by the _ex form). */
JIX_EXPORT uint32_t DDS_ParticipantGenericMessagePlugin_get_serialized_sample_max_size_ex(
    PRESTypePluginEndpointData endpoint_data, int *overflow, int include_encapsulation,
    uint16_t encapsulation_id, uint32_t current_alignment);
JIX_EXPORT uint32_t DDS_ParticipantGenericMessagePlugin_get_serialized_sample_max_size(
    PRESTypePluginEndpointData endpoint_data, int include_encapsulation,
    uint16_t encapsulation_id, uint32_t current_alignment);
JIX_EXPORT uint32_t DDS_ParticipantGenericMessagePlugin_get_serialized_sample_min_size(
    PRESTypePluginEndpointData endpoint_data, int include_encapsulation,
    uint16_t encapsulation_id, uint32_t current_alignment);
/* The octets serialize writes for sample; 0 for a NULL sample. */
JIX_EXPORT uint32_t DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size(
    PRESTypePluginEndpointData endpoint_data, int include_encapsulation,
    uint16_t encapsulation_id, uint32_t current_alignment, const void *sample);

/* Returns: PRES_TYPEPLUGIN_NO_KEY. */
JIX_EXPORT int32_t DDS_ParticipantGenericMessagePlugin_get_key_kind();
/* DDS_ParticipantGenericMessage_copy reduced to 1 or 0. */
JIX_EXPORT int DDS_ParticipantGenericMessagePlugin_copy_sample(
    PRESTypePluginEndpointData endpoint_data, void *destination, const void *source);
/* Gives sample back to the endpoint's pool. */
JIX_EXPORT void DDS_ParticipantGenericMessagePlugin_return_sample(
    PRESTypePluginEndpointData endpoint_data, void *sample, void *handle);

JIX_EXPORT PRESTypePluginParticipantData DDS_ParticipantGenericMessagePlugin_on_participant_attached(
    void *registration_data, const PRESTypePluginParticipantInfo *info, int top_level,
    void *container_context, const JIXCdrTypeCode *type_code);
JIX_EXPORT void DDS_ParticipantGenericMessagePlugin_on_participant_detached(
    PRESTypePluginParticipantData participant_data);
/* The default endpoint data with this type's sample functions; a writer
 * also gets its maximum size and its serialization pools. Returns: NULL,
 * everything undone, on failure. */
JIX_EXPORT PRESTypePluginEndpointData DDS_ParticipantGenericMessagePlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participant_data, const PRESTypePluginEndpointInfo *info,
    int top_level, void *container_context);
JIX_EXPORT void DDS_ParticipantGenericMessagePlugin_on_endpoint_detached(
    PRESTypePluginEndpointData endpoint_data);

/* With buffer NULL: *length = the size with a CDR_LE header, TRUE when not
 * 0. Otherwise writes sample with a CDR_LE header into the *length octets
 * at buffer and stores the octets written (also after a failure).
 * Returns: FALSE for a NULL length or a failed write (a NULL sample writes
 * nothing and fails in both forms). */
JIX_EXPORT DDS_Boolean DDS_ParticipantGenericMessagePlugin_serialize_to_cdr_buffer(
    char *buffer, DDS_UnsignedLong *length, const DDS_ParticipantGenericMessage *sample);
/* Reads a message with its header from the length octets at buffer into
 * an initialized sample. */
JIX_EXPORT DDS_Boolean DDS_ParticipantGenericMessagePlugin_deserialize_from_cdr_buffer(
    DDS_ParticipantGenericMessage *sample, const char *buffer, DDS_UnsignedLong length);

/* The plug-in record (keyless slots filled, kind C, version 2.0.0.0), or
 * NULL when it cannot be allocated; freed by _delete (NULL ignored). */
JIX_EXPORT PRESTypePlugin *DDS_ParticipantGenericMessagePlugin_new();
JIX_EXPORT void DDS_ParticipantGenericMessagePlugin_delete(PRESTypePlugin *plugin);

}  // extern "C"

#endif
