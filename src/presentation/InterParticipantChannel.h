/* InterParticipantChannel: the participant-level channel that keeps
 * participants alive to each other. Its writers send the liveliness message
 * of InterParticipantData.h: automatic assertions (kind 1) on a periodic
 * event whose period the participant sets, manual ones (kind 2) whenever
 * the participant asserts by hand; its readers hand every received
 * assertion to the remote participant records, which refresh that peer's
 * liveliness times.
 *
 * Event chains are never cancelled: each rate change bumps the index's
 * epoch and posts a new chain; an event whose stored epoch is older than
 * the current one drops itself when it fires.
 *
 * Layer: presentation. Threads: rate changes and manual assertions run with
 * the participant's liveliness area (tableEA) held; the automatic writes
 * run on the facade's event thread, which reads the rates and epochs
 * without that area (so both are atomics, the rate one 64-bit word);
 * reception runs on receive threads in the reader group's area. Ownership:
 * the channel borrows the participant, the facade and the endpoints it is
 * given; the reader and writer records are the channel's own. */
#ifndef PRESENTATION_INTERPARTICIPANTCHANNEL_H
#define PRESENTATION_INTERPARTICIPANTCHANNEL_H

#include "presentation/InterParticipantData.h"
#include "presentation/Participant.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceProperty.h"

#include "event/EventGenerator.h"
#include "platform/NtpTime.h"
#include "reliability/Facade.h"

#include <cstdint>

/* Object ids of the builtin participant message endpoints. */
constexpr uint32_t PRES_INTER_PARTICIPANT_WRITER_OID = 0x000200C2u;
constexpr uint32_t PRES_INTER_PARTICIPANT_READER_OID = 0x000200C7u;
constexpr uint32_t PRES_INTER_PARTICIPANT_SECURE_WRITER_OID = 0xFF0200C2u;
constexpr uint32_t PRES_INTER_PARTICIPANT_SECURE_READER_OID = 0xFF0200C7u;
/* Their bits in the participant's builtin endpoint mask. */
constexpr uint32_t PRES_INTER_PARTICIPANT_WRITER_MASK = 0x400u;
constexpr uint32_t PRES_INTER_PARTICIPANT_READER_MASK = 0x800u;
constexpr uint32_t PRES_INTER_PARTICIPANT_SECURE_WRITER_MASK = 0x100000u;
constexpr uint32_t PRES_INTER_PARTICIPANT_SECURE_READER_MASK = 0x200000u;

/* "PRESInterParticipantTopic" and "PRESInterParticipantTopicSecure". */
extern const char *const PRES_INTER_PARTICIPANT_TOPIC_NAME;
extern const char *const PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME;

/* Index of the rate and epoch arrays. */
constexpr int PRES_INTER_PARTICIPANT_INDEX_PLAIN = 0;
constexpr int PRES_INTER_PARTICIPANT_INDEX_SECURE = 1;

/* The creation settings (a copy is kept). readerProperty and
 * writerProperty are the starting points of the builtin endpoints' QoS:
 * their resource limits and protocol settings are taken over. */
struct PRESInterParticipantProperty {
    PRESPsServiceReaderProperty readerProperty;
    PRESPsServiceWriterProperty writerProperty;
    int32_t transportPriority;
    uint8_t transportAliases[PRES_PS_TRANSPORT_ALIASES_SIZE];
    int32_t serviceId;
    uint32_t guidPrefix[3]; /* the local participant's, filled by the channel */
    int32_t dataMaxLength;  /* largest data sequence the readers accept */
    int32_t cdrPaddingKind; /* 0, 1 or 2 */
    int32_t readerReliable; /* non-zero: the readers are RELIABLE */
};

/* The reader side. listener comes first: the data-available callback gets
 * its address and finds the record from it. */
struct PRESInterParticipantReader {
    PRESPsReaderListener listener;
    PRESPsReader *reader;       /* not owned; NULL when absent */
    PRESPsReader *secureReader; /* not owned; NULL without authentication */
    PRESParticipant *participant;
    PRESGroup *group;           /* the reader group; NULL when absent */
    REDAExclusiveArea *groupEA; /* not owned */
    int32_t serviceId;          /* the service of the group and readers */
};

/* The writer side. */
struct PRESInterParticipantWriter {
    PRESPsWriter *writer;       /* not owned; NULL when absent */
    PRESPsWriter *secureWriter; /* not owned; NULL without authentication */
    PRESParticipant *participant;
    PRESGroup *group; /* NULL when absent */
    REDAExclusiveArea *groupEA;
    int32_t serviceId;
};

/* The channel. eventListener comes first: the event callback gets its
 * address. automaticRate holds each index's rate packed as seconds (high
 * word) and fraction (low word); eventEpoch each index's live chain. Both
 * are read and written only with __atomic builtins. */
struct PRESInterParticipant {
    JIXEventGeneratorListener eventListener;
    PRESParticipant *participant;
    COMMENDFacade *facade; /* source of the clock and the event generator */
    PRESInterParticipantReader reader;
    PRESInterParticipantWriter writer;
    PRESInterParticipantProperty property;
    alignas(8) uint64_t automaticRate[2]; /* 64-bit atomics: aligned on 32-bit builds too */
    int32_t eventEpoch[2];
    /* What PRESInterParticipant_new made (NULL when absent). */
    PRESTopic *topic;
    PRESTopic *secureTopic; /* only with authentication */
    PRESTypePlugin *typePlugin; /* owned; the participant keeps a copy */
    PRESTopicListener topicListener;
};

/* ------------------------------------------------------------------------
 * Life cycle
 *
 * new, enable, shutdown and delete run on the participant's creating and
 * deleting thread, before and after the threads that use the channel. */

/* Creates the channel: the type plug-in registered as
 * "PRESInterParticipantParameter", the topic "PRESInterParticipantTopic"
 * (and "PRESInterParticipantTopicSecure" when the participant
 * authenticates), a reader group (kind 0xC9, area readerGroupEA) with the
 * readers 0x000200C7 (and 0xFF0200C7), a writer group (kind 0xC8, area
 * writerGroupEA) with the writers 0x000200C2 (and 0xFF0200C2), all in the
 * service property->serviceId, not enabled. property is copied; its
 * guidPrefix is filled with the participant's. The readers carry the
 * property "PRESInterParticipantDataMaxLength" (dataMaxLength).
 * Returns: the channel, or NULL (logged; what was built is released as
 * far as the service can destroy it). */
PRESInterParticipant *PRESInterParticipant_new(PRESParticipant *participant,
                                               COMMENDFacade *facade,
                                               REDAExclusiveArea *readerGroupEA,
                                               REDAExclusiveArea *writerGroupEA,
                                               const PRESInterParticipantProperty *property,
                                               REDAWorker *worker);
/* Enables the topics, the reader group and readers, then the writer group
 * and writers; ORs the mask bits of the endpoints that exist into the
 * participant's builtin endpoint mask (tableEA taken); registers the
 * channel with the participant (held until shutdown). Events start with
 * the first finite rate, not here. Returns: 1, or 0 (logged). */
int PRESInterParticipant_enable(PRESInterParticipant *channel, REDAWorker *worker);
/* Unregisters the channel, makes every pending event stale, clears each
 * reader's listener and destroys the readers and their group, then the
 * writers and their group, then the topics, through the service's
 * destruction slots; an enabled participant then loses every remote
 * endpoint 0x000200C2, then 0x000200C7. What the service does not destroy
 * stays referenced in the channel (logged). Returns: 1, or 0 (logged)
 * when any step failed. */
int PRESInterParticipant_shutdown(PRESInterParticipant *channel, REDAWorker *worker);
/* Frees the channel and its type plug-in record (NULL is ignored).
 * Requires: shut down, and no event of the channel can still fire: a
 * stale chain touches the channel once more when it falls due, so the
 * facade's event thread must have stopped or run past every chain's due
 * time (one rate period after shutdown). */
void PRESInterParticipant_delete(PRESInterParticipant *channel);
/* Nothing to finalize. */
void PRESInterParticipant_finalizePlugin();

/* The reader side of new: group, readers, listener. secureTopic NULL: no
 * secure reader. The secure endpoint carries the security attribute word
 * 4 only when the participant protects liveliness; the plain one keeps
 * the property's. Returns: 1, or 0 (logged; what was made is shut down). */
int PRESInterParticipantReader_new(PRESInterParticipantReader *reader,
                                   PRESParticipant *participant, REDAExclusiveArea *groupEA,
                                   PRESTopic *topic, PRESTopic *secureTopic,
                                   const PRESInterParticipantProperty *property,
                                   REDAWorker *worker);
/* The group, then each reader. Returns: 1, or 0 (logged). */
int PRESInterParticipantReader_enable(PRESInterParticipantReader *reader, REDAWorker *worker);
/* Clears each reader's listener, destroys it, then the group; what was
 * destroyed is cleared in the record. Returns: 1, or 0 (logged). */
int PRESInterParticipantReader_shutdown(PRESInterParticipantReader *reader, REDAWorker *worker);
/* Zeroes the record (embedded in the channel: nothing to free). */
void PRESInterParticipantReader_delete(PRESInterParticipantReader *reader);
/* The writer side, likewise. */
int PRESInterParticipantWriter_new(PRESInterParticipantWriter *writer,
                                   PRESParticipant *participant, REDAExclusiveArea *groupEA,
                                   PRESTopic *topic, PRESTopic *secureTopic,
                                   const PRESInterParticipantProperty *property,
                                   REDAWorker *worker);
int PRESInterParticipantWriter_enable(PRESInterParticipantWriter *writer, REDAWorker *worker);
int PRESInterParticipantWriter_shutdown(PRESInterParticipantWriter *writer, REDAWorker *worker);
void PRESInterParticipantWriter_delete(PRESInterParticipantWriter *writer);

/* ------------------------------------------------------------------------
 * Endpoint settings */

/* Fills *out with the builtin readers' property: the default reader
 * property, then RELIABLE when property->readerReliable (else BEST_EFFORT),
 * TRANSIENT_LOCAL, KEEP_LAST 1, stateful, history and reader resource
 * limits and the heartbeat response delays, heartbeat suppression and nack
 * period of property->readerProperty, the transport priority and aliases,
 * the CDR padding kind. The history's instance bound, given in remote
 * participants, is doubled: each participant asserts under two keys (its
 * prefix with either kind). The data length property is the caller's. */
void PRESInterParticipantReader_fillProperty(PRESPsServiceReaderProperty *out,
                                             const PRESInterParticipantProperty *property);
/* Fills *out with the builtin writers' property: RELIABLE,
 * TRANSIENT_LOCAL, AUTOMATIC liveliness with an infinite lease and 3
 * assertions, KEEP_LAST 1, stateful; history and writer resource limits of
 * property->writerProperty (initial concurrent blocking threads forced to
 * 1; a finite sample or instance bound below 2 raised to 2, the writer's
 * own two keys); its reliable protocol except virtual heartbeats off, a keep-duration
 * increase factor of 150, a multicast resend threshold of 2 and no
 * periodic multicast heartbeat; transport priority and aliases; CDR padding
 * kind; no topic query dispatch. */
void PRESInterParticipantWriter_fillProperty(PRESPsServiceWriterProperty *out,
                                             const PRESInterParticipantProperty *property);

/* Returns: the mask bits of the endpoints that exist. */
uint32_t PRESInterParticipantReader_getEndpointMask(const PRESInterParticipantReader *reader);
uint32_t PRESInterParticipantWriter_getEndpointMask(const PRESInterParticipantWriter *writer);

/* ------------------------------------------------------------------------
 * Events and writes */

/* Prepares the event state of a channel whose other members are filled:
 * the listener's callback, both rates infinite, both epochs zero. No event
 * is posted. */
void PRESInterParticipant_initializeEvents(PRESInterParticipant *channel);
/* Makes every pending event of both indexes stale (shut-down). */
void PRESInterParticipant_orphanEvents(PRESInterParticipant *channel);

/* Stores rate as the automatic rate of the index secure chooses and bumps
 * that index's epoch; a finite rate then posts a new chain at now + rate.
 * A refused post logs "!add event". Requires: tableEA held. */
void PRESInterParticipant_changeAutomaticLivelinessRate(PRESInterParticipant *channel,
                                                        const JIXNtpTime *rate, int secure,
                                                        REDAWorker *worker);
/* Writes a manual assertion (kind 2, no data) on both writers. */
void PRESInterParticipant_changeManualLivelinessAsserted(PRESInterParticipant *channel,
                                                         REDAWorker *worker);
/* The event callback: drops a stale event (returns 0); else writes an
 * automatic assertion on the index's writer only (a failure is logged and
 * keeps the chain), sets *newTime to now + the index's rate and returns 1.
 * storage: the epoch (int32) then the secure flag (int32). */
int PRESInterParticipantEventGeneratorListener_onEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);

/* Writes an assertion of kind with a copy of data (NULL: none) on the
 * non-secure writer when nonSecure, then on the secure one when secure and
 * it exists. Returns: 1, or 0 when the copy or any attempted write failed
 * (logged). */
int PRESInterParticipant_write(PRESInterParticipant *channel, int nonSecure, int secure,
                               uint32_t kind, const PRESSequenceOctet *data, REDAWorker *worker);
/* The write underneath: a missing non-secure writer asked for counts as a
 * failed write. Returns: 1, or 0 when any attempted write failed. */
int PRESInterParticipantWriter_write(PRESInterParticipantWriter *writer, int nonSecure,
                                     int secure, const PRESInterParticipantParameter *sample,
                                     REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Reception */

/* Fills reader's listener: only the data-available slot. */
void PRESInterParticipantReader_initializeListener(PRESInterParticipantReader *reader);
/* Takes every sample of endpoint, a few at a time, and refreshes the
 * asserting peer's liveliness for kinds 1 (automatic) and 2 (manual);
 * other kinds, samples whose key names another participant than their
 * writer's and samples without valid data are skipped; the secure reader
 * refreshes the secure times. A failed take is logged and ends the call; a
 * failed refresh is logged and the loop goes on. Each loan is returned,
 * then the instances of the keys skipped go when they hold no sample. */
void PRESInterParticipantReaderListener_onDataAvailable(PRESPsReaderListener *listener,
                                                        PRESPsReader *endpoint,
                                                        REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Remote participants */

/* Asserts in the service property.serviceId the peer's remote writer
 * (prefix, 0x000200C2: RELIABLE, TRANSIENT_LOCAL, the peer's metatraffic
 * unicast locators, a send queue of min(32, the local readers' maximal
 * samples per remote writer; unlimited gives 32)) and remote reader
 * (prefix, 0x000200C7: reliability from readerReliable, TRANSIENT_LOCAL,
 * metatraffic unicast and multicast locators), both on the channel's topic
 * and type. remote: the peer's announced property. A peer of another
 * vendor gets the writer only when its builtin endpoint mask has 0x400 and
 * the reader only with 0x800 (neither: 1 with *failReason OK). A refusal of IGNORED
 * counts as success; any other failure logs "Could not assert remote
 * endpoint" and ends the call. *failReason (when given): the last
 * assertion's reason. A peer with an identity token also gets the secure
 * pair (0xFF0200C2 after the plain writer, 0xFF0200C7 after the plain
 * reader) on the secure topic, with security attributes 4 only when this
 * participant protects liveliness; another vendor's peer each only with
 * its bit (0x100000, 0x200000).
 * Returns: 1, or 0. */
int PRESInterParticipant_assertRemoteParticipant(PRESInterParticipant *channel, int *failReason,
                                                 const MIGRtpsGuid *prefix,
                                                 const PRESParticipantProperty *remote,
                                                 REDAWorker *worker);
/* Removes the peer's four remote endpoints (writer, reader, secure writer,
 * secure reader) from the service; each failure is logged ("Could not
 * remove remote endpoints", the remote-status level) and the next is
 * tried. Returns: 1. */
int PRESInterParticipant_removeRemoteParticipant(PRESInterParticipant *channel,
                                                 const MIGRtpsGuid *prefix, REDAWorker *worker);

#endif
