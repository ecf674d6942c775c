/* SecurityChannelParticipant: the participant's own record of its security
 * channel, and the four steps by which the participant's lifecycle makes,
 * starts, stops and frees it.
 *
 * The order the participant keeps: initialize at creation, once the
 * services and the builtin entities exist (nothing is made without
 * authentication); then make the channel's own message writers and
 * readers (createEndpoints); enable with the participant, which enables
 * those endpoints first, then the channel that finds the writers; shut down in
 * the participant's tear-down; finalize only after the presentation
 * participant is deleted, because the remote participant records give
 * their identity token copies back through the attached channel until
 * then. The forwarder's sample pools are the forwarder's, not this
 * record's.
 *
 * Layer: presentation. Threads: the participant's creation and deletion
 * thread only. Ownership: the record owns its channel and its endpoints
 * record. */
#ifndef PRESENTATION_SECURITYCHANNELPARTICIPANT_H
#define PRESENTATION_SECURITYCHANNELPARTICIPANT_H

#include "presentation/Participant.h"
#include "presentation/SecurityChannel.h"
#include "presentation/SecurityChannelLocalEndpoints.h"

#include "datastruct/Worker.h"

struct PRESSecurityChannelParticipantRecord {
    PRESParticipant *participant;
    PRESSecurityChannel *channel; /* NULL without authentication */
    PRESSecurityChannelLocalEndpoints *endpoints; /* NULL until made */
};

/* Clears record and, when the participant has authentication, makes the
 * channel of serviceId with the three context pointers for its forwarder.
 * Returns: 1, or 0 ("!create security channel"; the record is finalized). */
int PRESSecurityChannelParticipantRecord_initialize(PRESSecurityChannelParticipantRecord *record,
                                                    PRESParticipant *participant,
                                                    int32_t serviceId, void *const context[3],
                                                    REDAWorker *worker);
/* Makes the channel's message writers and readers
 * (SecurityChannelLocalEndpoints.h) in the record's participant; nothing
 * without a channel. Returns: 1, or 0 ("!create security channel
 * endpoints"; nothing kept). */
int PRESSecurityChannelParticipantRecord_createEndpoints(
    PRESSecurityChannelParticipantRecord *record, REDAExclusiveArea *readerGroupEA,
    REDAExclusiveArea *writerGroupEA, const PRESSecurityChannelLocalEndpointsProperty *property,
    REDAWorker *worker);
/* Enables the endpoints when made ("!enable security channel endpoints"),
 * then the channel (attaching it to the participant); nothing without
 * one. Returns: 1, or 0 ("!enable security channel"). */
int PRESSecurityChannelParticipantRecord_enable(PRESSecurityChannelParticipantRecord *record,
                                                REDAWorker *worker);
/* Shuts the channel down, then the endpoints; a NULL record or one
 * without a channel gives 1. Returns: 1, or 0 ("!delete security
 * channel", "!delete security channel endpoints"). */
int PRESSecurityChannelParticipantRecord_shutdown(PRESSecurityChannelParticipantRecord *record,
                                                  REDAWorker *worker);
/* Deletes the endpoints record and the channel and clears the record
 * (NULL is ignored). Requires: the presentation participant already
 * deleted, or the channel never attached to it, and the endpoints shut
 * down with their receive events past. */
void PRESSecurityChannelParticipantRecord_finalize(PRESSecurityChannelParticipantRecord *record,
                                                   REDAWorker *worker);

#endif
