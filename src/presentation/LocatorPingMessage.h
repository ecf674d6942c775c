/* LocatorPingMessage: the locator ping sample and its type plug-in. A
 * participant sends one ping to each locator of each remote participant,
 * naming itself (the GUID, the key) and the locator the ping went to, so
 * that the receiver learns which of its own locators the sender reaches.
 * On the wire (after the optional header: id 2, options 2, big-endian):
 *
 *   hostId 4 | appId 4 | instanceId 4 | objectId 4   most significant first
 *   kind 4 | port 4                                  stream order, 4-aligned
 *   address 16                                       octets as stored
 *
 * 40 octets, 44 with the header; minimum, maximum and actual size agree.
 * Encapsulation ids 0 and 2 are big-endian, 1 and 3 little-endian, others
 * are refused. The key hash is the 16 GUID octets as on the wire. A reader
 * accepts a sample cut short in a member when fewer than 4 octets remain
 * unread; the members not read keep their initial values. Nothing here
 * logs.
 *
 * Layer: presentation. Threads: the plug-in record is immutable once made;
 * per-endpoint data follows the calling endpoint's threading (the default
 * endpoint data's pools and key-hash stream). Ownership:
 * PRESLocatorPingMessagePlugin_new hands out the record, freed by
 * PRESLocatorPingMessagePlugin_delete; the attach slot hands out the
 * default endpoint data of TypePluginDefault.h, freed by the detach slot.
 * Samples and key holders are heap structures (both a whole message). */
#ifndef PRESENTATION_LOCATORPINGMESSAGE_H
#define PRESENTATION_LOCATORPINGMESSAGE_H

#include "presentation/TypePlugin.h"
#include "presentation/TypePluginDefault.h"

#include "netio/Locator.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* The registered type name, also the endpoint type name. */
extern const char *const PRES_LOCATOR_PING_MESSAGE_TYPE_NAME; /* "PRESLocatorPingMessage" */

/* Octets of a serialized message without and with the header. */
constexpr uint32_t PRES_LOCATOR_PING_MESSAGE_SIZE = 40;
constexpr uint32_t PRES_LOCATOR_PING_MESSAGE_SIZE_WITH_HEADER = 44;

/* The key maximum reported when its size computation overflows. */
constexpr uint32_t PRES_LOCATOR_PING_MESSAGE_KEY_SIZE_OVERFLOW = 0x7FFFFBFF;

/* Print labels "GUID" and "Locator". */
struct PRESLocatorPingMessage {
    MIGRtpsGuid guid;        /* the sending participant; the key */
    JIXNetioLocator locator; /* the locator the ping was sent to */
};

/* ------------------------------------------------------------------------
 * The message */

/* Zero-fills message and sets the locator kind to -1 (invalid). */
void PRESLocatorPingMessage_initialize(PRESLocatorPingMessage *message);
/* Does nothing: the message owns no memory. */
void PRESLocatorPingMessage_finalize(PRESLocatorPingMessage *message);
/* Copies the whole message. */
void PRESLocatorPingMessage_copy(PRESLocatorPingMessage *destination,
                                 const PRESLocatorPingMessage *source);

/* A new initialized message (heap structure), or NULL. */
PRESLocatorPingMessage *PRESLocatorPingMessagePluginSupport_create_data();
/* Finalizes, then frees message (NULL is ignored). */
void PRESLocatorPingMessagePluginSupport_destroy_data(PRESLocatorPingMessage *message);
/* A key holder: a new initialized message, or NULL. */
PRESLocatorPingMessage *PRESLocatorPingMessagePluginSupport_create_key();
void PRESLocatorPingMessagePluginSupport_destroy_key(PRESLocatorPingMessage *key);
/* Copies the whole message. Returns: 1. */
int PRESLocatorPingMessagePluginSupport_copy_data(PRESLocatorPingMessage *destination,
                                                  const PRESLocatorPingMessage *source);
/* Prints, through the debug printer, the indentation and "<name>:" (an
 * empty line without name), then "NULL" for no message, else the GUID and
 * the locator one level deeper. */
void PRESLocatorPingMessagePluginSupport_print_data(const PRESLocatorPingMessage *message,
                                                    const char *name, int indent);

/* ------------------------------------------------------------------------
 * The plug-in record */

/* Returns: the record (slots filled, kind C, version 2.0.0.0), or NULL
 * when it cannot be allocated. */
PRESTypePlugin *PRESLocatorPingMessagePlugin_new();
/* Frees plugin (NULL is ignored). */
void PRESLocatorPingMessagePlugin_delete(PRESTypePlugin *plugin);

/* The default participant data of the registration, and its deletion. */
PRESTypePluginParticipantData PRESLocatorPingMessagePlugin_on_participant_attached(
    void *registrationData, const PRESTypePluginParticipantInfo *info, int topLevel,
    void *containerContext, const JIXCdrTypeCode *typeCode);
void PRESLocatorPingMessagePlugin_on_participant_detached(
    PRESTypePluginParticipantData participantData);
/* The default endpoint data with this module's sample and key functions,
 * its key-hash stream sized by the key maximum and the endpoint's
 * properties; a writer also gets its maximum sample size and its
 * serialization pools. Returns: NULL with everything undone on failure. */
PRESTypePluginEndpointData PRESLocatorPingMessagePlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *info,
    int topLevel, void *containerContext);
/* Deletes the default endpoint data (NULL is ignored). */
void PRESLocatorPingMessagePlugin_on_endpoint_detached(PRESTypePluginEndpointData endpointData);

/* Whole-message copy. Returns: 1. */
int PRESLocatorPingMessagePlugin_copy_sample(PRESTypePluginEndpointData endpointData,
                                             void *destination, const void *source);
/* The key is written into the endpoint's key-hash stream (grown to the key
 * maximum when smaller); 16 octets or fewer are the hash themselves, a
 * longer key would be hashed with MD5. Length 16.
 * Returns: 1, or 0 without endpoint data or when the stream cannot grow. */
int PRESLocatorPingMessagePlugin_instance_to_keyhash(PRESTypePluginEndpointData endpointData,
                                                     MIGRtpsKeyHash *keyHash,
                                                     const void *instance);
/* Reads the GUID of a serialized sample into the endpoint's key-hash
 * sample, then hashes it. Returns: 1, or 0. */
int PRESLocatorPingMessagePlugin_serialized_sample_to_keyhash(
    PRESTypePluginEndpointData endpointData, JIXCdrStream *stream, MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos);
/* Writes the header when serializeEncapsulation (its id selects the order;
 * an id above 3 fails), then the message when serializeSample.
 * Returns: 1, or 0 without room or for an unknown id. */
int PRESLocatorPingMessagePlugin_serialize(PRESTypePluginEndpointData endpointData,
                                           const void *sample, JIXCdrStream *stream,
                                           int serializeEncapsulation, uint16_t encapsulationId,
                                           int serializeSample, void *endpointPluginQos);
/* Reads the header when asked, initializes *sample, reads the GUID and the
 * locator; a member that cannot be read fails only when 4 or more octets
 * remain unread. Returns: 1, or 0 (the message may then be part read). */
int PRESLocatorPingMessagePlugin_deserialize(PRESTypePluginEndpointData endpointData,
                                             void **sample, int *dropSample, JIXCdrStream *stream,
                                             int deserializeEncapsulation, int deserializeSample,
                                             void *endpointPluginQos);
/* Finalizes sample, then gives it back to the default pool. */
void PRESLocatorPingMessagePlugin_return_sample(PRESTypePluginEndpointData endpointData,
                                                void *sample, void *handle);
/* Sizes from currentAlignment a: with the header, a padded to 2 plus 4;
 * then 16, then padding to 4 plus 24. The three agree. */
uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_max_size(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_min_size(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_size(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment, const void *sample);
/* Returns: PRES_TYPEPLUGIN_USER_KEY (2). */
int32_t PRESLocatorPingMessagePlugin_get_key_kind();
/* 16 octets, plus the header (a padded to 2 plus 4) when asked; *overflow
 * set when the size does not fit in 32 bits (the size is then 0). */
uint32_t PRESLocatorPingMessagePlugin_get_serialized_key_max_size_ex(
    PRESTypePluginEndpointData endpointData, int *overflow, int includeEncapsulation,
    uint16_t encapsulationId, uint32_t currentAlignment);
/* The same; PRES_LOCATOR_PING_MESSAGE_KEY_SIZE_OVERFLOW on overflow. */
uint32_t PRESLocatorPingMessagePlugin_get_serialized_key_max_size(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
/* Copy the GUID between a key holder and a message. Returns: 1. */
int PRESLocatorPingMessagePlugin_instance_to_key(PRESTypePluginEndpointData endpointData,
                                                 void *key, const void *instance);
int PRESLocatorPingMessagePlugin_key_to_instance(PRESTypePluginEndpointData endpointData,
                                                 void *instance, const void *key);
/* The header when asked, then the GUID only. Returns: 1, or 0. */
int PRESLocatorPingMessagePlugin_serialize_key(PRESTypePluginEndpointData endpointData,
                                               const void *sample, JIXCdrStream *stream,
                                               int serializeEncapsulation,
                                               uint16_t encapsulationId, int serializeKey,
                                               void *endpointPluginQos);
int PRESLocatorPingMessagePlugin_deserialize_key(PRESTypePluginEndpointData endpointData,
                                                 void **sample, int *dropSample,
                                                 JIXCdrStream *stream,
                                                 int deserializeEncapsulation, int deserializeKey,
                                                 void *endpointPluginQos);
/* From a whole serialized sample: the header when asked, the GUID, then
 * the locator skipped (a cut locator fails only with 4 or more octets
 * left). Returns: 1, or 0. */
int PRESLocatorPingMessagePlugin_serialized_sample_to_key(PRESTypePluginEndpointData endpointData,
                                                          void *sample, JIXCdrStream *stream,
                                                          int deserializeEncapsulation,
                                                          int deserializeKey,
                                                          void *endpointPluginQos);
/* Slot 25: PRESLocatorPingMessagePlugin_serialized_sample_to_key. */
int PRESLocatorPingMessagePlugin_deserialize_key_sample(PRESTypePluginEndpointData endpointData,
                                                        void *sample, JIXCdrStream *stream,
                                                        int deserializeEncapsulation,
                                                        int deserializeKey,
                                                        void *endpointPluginQos);
/* Moves past the header when skipEncapsulation, then past the message when
 * skipSample. Returns: 1, or 0 when the stream is too short. */
int PRESLocatorPingMessagePlugin_skip(PRESTypePluginEndpointData endpointData,
                                      JIXCdrStream *stream, int skipEncapsulation, int skipSample,
                                      void *endpointPluginQos);

/* Without buffer: stores the size with the header in *length and returns
 * whether it is not 0. With a buffer of *length octets: writes the message
 * with the header and encapsulation id 1 and stores the octets written.
 * Returns: 1, or 0 without room. */
int PRESLocatorPingMessagePlugin_serialize_to_cdr_buffer(char *buffer, uint32_t *length,
                                                         const PRESLocatorPingMessage *message);
/* Reads a message with its header from length octets at buffer.
 * Returns: 1, or 0 as PRESLocatorPingMessagePlugin_deserialize. */
int PRESLocatorPingMessagePlugin_deserialize_from_cdr_buffer(PRESLocatorPingMessage *message,
                                                             const char *buffer, uint32_t length);

#endif
