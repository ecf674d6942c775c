/* SecurityChannel: how the participant sends participant generic messages
 * to one remote participant: handshake messages and authentication
 * requests on its stateless message writer (0x000201C3), crypto tokens on
 * its volatile-secure message writer (0xFF0202C3). The channel stamps a
 * message's identity (source GUID and per-writer sequence number) and
 * chooses the writer and the destination reader; the samples themselves
 * are made, converted and freed by the builtin channel forwarder of the
 * service the channel was created for.
 *
 * Layer: presentation. Threads: metadata generation and write run on
 * receive threads and the event thread at once; the channel takes no lock
 * (the sequence numbers are handed out by atomic increments, and shutdown
 * waits for the writes in progress by an atomic count). Creation,
 * enable, shutdown and delete run on the participant's creation and
 * deletion thread. Ownership: the channel owns nothing but its record;
 * messages are the caller's (taken from and given back to the forwarder
 * through getSample and returnSample). */
#ifndef PRESENTATION_SECURITYCHANNEL_H
#define PRESENTATION_SECURITYCHANNEL_H

#include "presentation/Participant.h"

#include "datastruct/SequenceNumber.h"
#include "datastruct/Worker.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

struct PRESPsServiceBuiltinChannelForwarder; /* PsServicePropertyCheck.h */
struct PRESPsWriter;
struct PRESOriginalWriterInfo;
struct PRESWriteParams;

/* The writers' write the channel hands its messages to (the signature of
 * PRESPsWriter_writeInternal, PsReaderWriter.h). */
typedef int (*PRESSecurityChannelWriteFunction)(PRESPsWriter *writer, int32_t *failReason,
                                                int32_t session, const uint8_t *destinationGuid,
                                                const PRESOriginalWriterInfo *originalWriter,
                                                const void *data, PRESWriteParams *params,
                                                REDAWorker *worker);

/* Entity ids of the participant's stateless and volatile-secure message
 * endpoints. */
constexpr uint32_t PRES_STATELESS_MESSAGE_WRITER_OID = 0x000201c3u;
constexpr uint32_t PRES_STATELESS_MESSAGE_READER_OID = 0x000201c4u;
constexpr uint32_t PRES_VOLATILE_SECURE_MESSAGE_WRITER_OID = 0xff0202c3u;
constexpr uint32_t PRES_VOLATILE_SECURE_MESSAGE_READER_OID = 0xff0202c4u;

/* Returns: the message class id of a service id 1 to 5 ("dds.sec.auth",
 * "com.jix.sec.auth.request", "dds.sec.participant_crypto_tokens",
 * "dds.sec.datawriter_crypto_tokens", "dds.sec.datareader_crypto_tokens"),
 * "UNKNOWN" for any other. */
const char *PRESSecurityChannel_serviceClassName(int32_t serviceId);

/* The kind getSample and returnSample take for a data holder (a copy of
 * an identity token) instead of a message. */
constexpr int32_t PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND = -1;

/* A message identity: the sender's GUID and its sequence number. */
struct PRESParticipantGenericMessageIdentity {
    MIGRtpsGuid sourceGuid;
    REDASequenceNumber sequenceNumber;
};

/* The presentation form of a generic message's header, as the channel
 * hands it to the forwarder and as the dispatch receives it. */
struct PRESParticipantGenericMessage {
    PRESParticipantGenericMessageIdentity messageIdentity;
    PRESParticipantGenericMessageIdentity relatedMessageIdentity;
    MIGRtpsGuid sourceEndpointGuid;      /* the remote endpoint on receipt */
    MIGRtpsGuid destinationEndpointGuid; /* the local endpoint on receipt */
};

/* What the channel (and the generic message dispatch) passes as the param
 * of the forwarder's operations for a generic message: the type name, the
 * service id, the creator's three context pointers and, for createSample,
 * the message whose data the new one copies (NULL: none). The forwarder's
 * transformSampleFromPres gets the message to fill in *sampleOut and the
 * PRESParticipantGenericMessage as presSample. */
struct PRESBuiltinChannelForwarderCall {
    const PRESPsServiceBuiltinChannelForwarder *forwarder;
    const char *typeName;
    int32_t kind;
    void *context[3];
    const void *source;
};

/* Slot 17 of PRESService: the service's builtin channel forwarder (NULL:
 * none). */
typedef void *(*PRESServiceGetBuiltinChannelForwarderFunction)(PRESService *service);

/* The creation property. */
struct PRESSecurityChannelProperty {
    int32_t serviceId;  /* the service whose forwarder the channel uses */
    void *context[3];   /* handed unchanged to the forwarder */
};

struct PRESSecurityChannel {
    int32_t serviceId;
    void *forwarderContext[3];
    PRESParticipant *participant;
    const PRESPsServiceBuiltinChannelForwarder *forwarder;
    /* The next sequence numbers, high word << 32 | low word; start at 1
     * and only grow (atomic increments). */
    alignas(8) uint64_t statelessSequenceNumber;
    alignas(8) uint64_t volatileSecureSequenceNumber;
    /* Found at enable, forgotten at shutdown; read and stored atomically
     * (the writes read them on other threads). */
    PRESPsWriter *statelessWriter;
    PRESPsWriter *volatileSecureWriter;
    /* Writes between their look at a writer and their return: shutdown
     * waits for none to be left before the writers may go (atomic). */
    int32_t writesInProgress;
    /* PRESPsWriter_writeInternal from creation; a test may put a recorder
     * of the writes in its place. */
    PRESSecurityChannelWriteFunction writeFunction;
};

/* Makes the channel of property's service. Returns: the channel, or NULL
 * (logged: no heap, "no service with ID %d", "!get builtin channel
 * forwarder" or "!get builtin channel forwarder functions"). */
PRESSecurityChannel *PRESSecurityChannel_new(PRESParticipant *participant,
                                             const PRESSecurityChannelProperty *property,
                                             REDAWorker *worker);
/* Finds the stateless and volatile-secure message writers among the
 * participant's entities and attaches the channel to the participant.
 * Returns: 1, or 0 ("!get stateless writer" / "!get secure volatile
 * writer"; nothing attached). */
int PRESSecurityChannel_enable(PRESSecurityChannel *channel, REDAWorker *worker);
/* The participant's callers pass its attached channel, which is NULL while
 * none is attached: getSample and generateSampleMetaData then fail (logged)
 * and returnSample has nothing to give back to (logged, 0). */
/* Returns: a new message of serviceId from the forwarder, with source's
 * data copied when given, or NULL ("!get participant generic message
 * sample"). */
void *PRESSecurityChannel_getSample(PRESSecurityChannel *channel, int32_t serviceId,
                                    const void *source);
/* Gives message back to the forwarder. Returns: 1 (0 without a channel). */
int PRESSecurityChannel_returnSample(PRESSecurityChannel *channel, void *message,
                                     int32_t serviceId);
/* Stamps message with a new identity: the local prefix with the entity id
 * of serviceId's writer and that writer's next sequence number; the
 * related identity is related's own message identity, or a zero GUID and
 * sequence number 0 without one; both endpoint GUIDs zero.
 * Returns: the forwarder's answer, or 0 for a service id other than 1 to
 * 5 ("not supported serviceId %d (UNKNOWN)"; no number used). */
int PRESSecurityChannel_generateSampleMetaData(PRESSecurityChannel *channel, int32_t serviceId,
                                               void *message,
                                               const PRESParticipantGenericMessage *related);
/* Writes message to the remote participant of remotePrefix (its object id
 * is not read) on serviceId's writer, to the matching reader (service ids
 * 1, 2: 0x000201C4; 3 to 5: 0xFF0202C4), the destination GUID in network
 * order. The message stays the caller's; nothing is kept for resends.
 * Returns: the writer's answer, or 0 (logged) for an unknown service id or
 * a channel not enabled. */
int PRESSecurityChannel_writeMessage(PRESSecurityChannel *channel, int32_t serviceId,
                                     const MIGRtpsGuid *remotePrefix, void *message,
                                     REDAWorker *worker);
/* The participant's entry to writeMessage (SecurityChannelWrite.cpp, alone
 * there so that a test may bring a recorder in its place): channel is the
 * participant's attached one, NULL when none is. Returns: writeMessage's
 * answer, or 0 (logged) without a channel. */
int PRESSecurityChannel_write(PRESSecurityChannel *channel, int32_t serviceId,
                              const MIGRtpsGuid *remotePrefix, void *message, REDAWorker *worker);
/* Detaches the channel from its participant (when it is the one attached)
 * and forgets its writers, which are destroyed next: a later write fails
 * (logged) without reaching them, and a write already past its look at a
 * writer is waited for. Requires: the caller holds no area such a write
 * could wait for. Returns: 1. */
int PRESSecurityChannel_shutdown(PRESSecurityChannel *channel);
/* Frees the record (NULL is ignored). */
void PRESSecurityChannel_delete(PRESSecurityChannel *channel);

/* The 16 octets of guid in network order (each word big-endian). */
void PRESSecurityChannel_guidToNetworkOrder(uint8_t out[16], const MIGRtpsGuid *guid);

#endif
