/* SecurityChannelParticipant: the participant's own record of its security
 * channel, and the four steps by which the participant's lifecycle makes,
 * starts, stops and frees it.
 *
 * The order the participant keeps: initialize at creation, once the
 * services and the builtin entities exist (nothing is made without
 * authentication); enable with the participant, after its builtin
 * stateless and volatile-secure message writers are enabled; shut down in
 * the participant's tear-down; finalize only after the presentation
 * participant is deleted, because the remote participant records give
 * their identity token copies back through the attached channel until
 * then. The forwarder's sample pools are the forwarder's, not this
 * record's.
 *
 * Layer: presentation. Threads: the participant's creation and deletion
 * thread only. Ownership: the record owns its channel. */
#ifndef PRESENTATION_SECURITYCHANNELPARTICIPANT_H
#define PRESENTATION_SECURITYCHANNELPARTICIPANT_H

#include "presentation/Participant.h"
#include "presentation/SecurityChannel.h"

#include "datastruct/Worker.h"

struct PRESSecurityChannelParticipantRecord {
    PRESParticipant *participant;
    PRESSecurityChannel *channel; /* NULL without authentication */
};

/* Clears record and, when the participant has authentication, makes the
 * channel of serviceId with the three context pointers for its forwarder.
 * Returns: 1, or 0 ("!create security channel"; the record is finalized). */
int PRESSecurityChannelParticipantRecord_initialize(PRESSecurityChannelParticipantRecord *record,
                                                    PRESParticipant *participant,
                                                    int32_t serviceId, void *const context[3],
                                                    REDAWorker *worker);
/* Enables the channel (attaching it to the participant); nothing without
 * one. Returns: 1, or 0 ("!enable security channel"). */
int PRESSecurityChannelParticipantRecord_enable(PRESSecurityChannelParticipantRecord *record,
                                                REDAWorker *worker);
/* Shuts the channel down; a NULL record or one without a channel gives 1.
 * Returns: 1, or 0 ("!delete security channel"). */
int PRESSecurityChannelParticipantRecord_shutdown(PRESSecurityChannelParticipantRecord *record,
                                                  REDAWorker *worker);
/* Deletes the channel and clears the record (NULL is ignored). Requires:
 * the presentation participant already deleted, or the channel never
 * attached to it. */
void PRESSecurityChannelParticipantRecord_finalize(PRESSecurityChannelParticipantRecord *record,
                                                   REDAWorker *worker);

#endif
