/* SecurityChannelLocalEndpoints: the participant's own endpoints of the
 * security channels: on "DCPSParticipantStatelessMessage" the stateless
 * message writer 0x000201C3 and reader 0x000201C4 (best effort), on
 * "DCPSParticipantVolatileMessageSecure" the volatile-secure message
 * writer 0xFF0202C3 and reader 0xFF0202C4 (reliable), all volatile, of
 * type "ParticipantGenericMessage", in one writer group and one reader
 * group of a service, both of TOPIC access scope as the peers' endpoints
 * are described. PRESSecurityChannel_enable finds the two writers
 * among the participant's entities; the readers hand every message with
 * valid data to the participant's builtin channel dispatch under the
 * channel name "[ParticipantGenericMessage]", with the kind the creator's
 * kind function reads from the message and the reader's sample
 * information (whose publication handle the dispatch checks the message's
 * source against). The stateless reader drops crypto token messages (kinds
 * 3 to 5) with a warning: that channel is not protected, so their sender
 * cannot be told from anyone writing in its name.
 *
 * The message type is the C interface's, so its plug-in and the function
 * that reads a message's kind come from the creator; this layer never
 * looks inside a message.
 *
 * Layer: presentation. Threads: new, enable, shutdown and delete run on
 * the participant's creation and deletion thread, before and after the
 * threads that use the endpoints. The readers' listener runs on receive
 * threads in the reader group's area, which lies above the participant's
 * table area that the dispatch enters, so it only posts an event on the
 * participant's event generator (one pending per reader); the event
 * thread, holding no area, takes the messages and dispatches them. Ownership: the record is
 * the caller's (from _new, freed by _delete); the type plug-in record and
 * the group areas are borrowed and must outlive the endpoints; the
 * participant keeps its own copy of the registered plug-in. */
#ifndef PRESENTATION_SECURITYCHANNELLOCALENDPOINTS_H
#define PRESENTATION_SECURITYCHANNELLOCALENDPOINTS_H

#include "presentation/Participant.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceProperty.h"
#include "presentation/TypePlugin.h"

#include "datastruct/Worker.h"
#include "event/EventGenerator.h"

#include <cstdint>

/* Returns: the dispatch kind of a received message (1 to 5, 0 unknown). */
typedef int32_t (*PRESSecurityChannelKindFunction)(const void *message);

/* What the readers hand a received message to: the signature of
 * PRESParticipant_dispatchBuiltinChannelSample (ParticipantSecurity.h). */
typedef int (*PRESSecurityChannelDispatchFunction)(PRESParticipant *participant, int *failReason,
                                                   const char *channelTopicName,
                                                   int32_t messageKind, uint64_t value,
                                                   const void *sample, const void *sampleInfo,
                                                   REDAWorker *worker);

/* writerProperty and readerProperty are the starting points of the
 * endpoints' QoS (the participant's builtin writer and reader settings:
 * resource limits, reliable protocol, heartbeat response); each endpoint
 * then gets its channel's reliability, volatile durability, keep last 16
 * (room for 32),
 * no topic query dispatch and, for writers, no virtual heartbeats and
 * buffer pools for messages up to 4096 octets (longer ones from the heap;
 * the message has no bound to size the pools by); the readers compute
 * each message's sample hash, by which the handshake knows a message sent
 * again (their property list is their own). */
struct PRESSecurityChannelLocalEndpointsProperty {
    int32_t serviceId;          /* the service that owns the endpoints */
    PRESTypePlugin *typePlugin; /* the message type's plug-in; borrowed */
    PRESSecurityChannelKindFunction kindOf;
    PRESPsServiceWriterProperty writerProperty;
    PRESPsServiceReaderProperty readerProperty;
};

/* Index of the endpoint arrays. */
constexpr int PRES_SECURITY_CHANNEL_STATELESS = 0;
constexpr int PRES_SECURITY_CHANNEL_VOLATILE_SECURE = 1;

struct PRESSecurityChannelLocalEndpoints;

/* The event a reader's data-available posts; listener comes first: the
 * event callback gets its address. */
struct PRESSecurityChannelReceiveEvent {
    JIXEventGeneratorListener listener;
    PRESSecurityChannelLocalEndpoints *endpoints;
};

/* listener comes first: the data-available callback gets its address.
 * open is read and written only with __atomic builtins. */
struct PRESSecurityChannelLocalEndpoints {
    PRESPsReaderListener listener;
    PRESSecurityChannelReceiveEvent receiveEvent;
    int32_t open; /* nonzero from enable to shutdown: events dispatch */
    PRESParticipant *participant;
    PRESSecurityChannelLocalEndpointsProperty property;
    PRESTopic *topics[2];   /* NULL when absent */
    PRESGroup *writerGroup; /* NULL when absent */
    PRESGroup *readerGroup;
    PRESPsWriter *writers[2];
    PRESPsReader *readers[2];
    /* PRESParticipant_dispatchBuiltinChannelSample from creation; a test
     * may put a recorder in its place. */
    PRESSecurityChannelDispatchFunction dispatch;
    int typeRegistered; /* nonzero: shutdown unregisters the type */
};

/* Registers the message type, makes both topics, the writer group (area
 * writerGroupEA) with both writers and the reader group (area
 * readerGroupEA) with both readers, none enabled. Returns: the record, or
 * NULL (logged "Could not create %s", what was made undone as far as the
 * service lets it) for a participant without authentication ("!%s" with
 * "authentication enabled"), no plug-in or kind function, or any failed
 * step. */
PRESSecurityChannelLocalEndpoints *PRESSecurityChannelLocalEndpoints_new(
    PRESParticipant *participant, REDAExclusiveArea *readerGroupEA,
    REDAExclusiveArea *writerGroupEA, const PRESSecurityChannelLocalEndpointsProperty *property,
    REDAWorker *worker);
/* Enables the topics, then the reader group and readers, then the writer
 * group and writers, and opens the receive events. Returns: 1, or 0
 * (logged). */
int PRESSecurityChannelLocalEndpoints_enable(PRESSecurityChannelLocalEndpoints *endpoints,
                                             REDAWorker *worker);
/* Stops the receive events from dispatching, clears the readers' listener
 * and destroys the readers and their group,
 * then the writers and theirs, then the topics; what went is cleared in
 * the record. Returns: 1, or 0 (logged) when any step failed. */
int PRESSecurityChannelLocalEndpoints_shutdown(PRESSecurityChannelLocalEndpoints *endpoints,
                                               REDAWorker *worker);
/* Frees the record (NULL is ignored). Requires: shut down, and the event
 * thread past every receive event posted before (a pending one touches
 * the record once more, and then does nothing). */
void PRESSecurityChannelLocalEndpoints_delete(PRESSecurityChannelLocalEndpoints *endpoints);

/* The readers' data-available callback: posts the reader's receive event
 * for now (replacing one still pending for that reader); a refused post
 * is logged ("!add event") and the messages wait for the next one. */
void PRESSecurityChannelLocalEndpoints_onDataAvailable(PRESPsReaderListener *listener,
                                                       PRESPsReader *reader, REDAWorker *worker);
/* The receive event: while open, takes every message of the reader its
 * storage names (the reader index, 32 bits) and hands each one with valid
 * data to the dispatch (a refusal is logged, "Failed to dispatch %s" with
 * the channel name, and the loop goes on); the loan is returned. A failed
 * take is logged. Returns: 0 (the event is not kept). */
int PRESSecurityChannelLocalEndpoints_onReceiveEvent(const JIXEventGeneratorListener *listener,
                                                     JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                     const JIXNtpTime *now,
                                                     const JIXNtpTime *time,
                                                     const JIXNtpTime *snooze,
                                                     const void *storage, REDAWorker *worker);

#endif
