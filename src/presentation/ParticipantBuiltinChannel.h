/* ParticipantBuiltinChannel: the remote side of the participant-level
 * builtin channels a peer is asserted to. This module holds the step every
 * such channel shares: a remote writer and reader pair asserted in each of
 * the participant's services, so that the local builtin endpoints of the
 * channel match them.
 *
 * Layer: presentation. Threads: called with the participant's area of the
 * remote-participant table held; the service list only changes before
 * enable and after disable, and each service enters its own areas. */
#ifndef PRESENTATION_PARTICIPANTBUILTINCHANNEL_H
#define PRESENTATION_PARTICIPANTBUILTINCHANNEL_H

#include "presentation/Participant.h"

#include "rtps/RtpsWire.h"

/* For every service, in the order of the participant's service list: the
 * writer (when writerGuid is given) and then the reader (when readerGuid is
 * given) through PRESParticipant_assertRemoteEndpoint with the service's
 * id, the GUID as the data and its property. A failure whose reason is
 * PRES_RETCODE_IGNORED is passed over; any other stops at once.
 * Returns: 1 when every service was done, else 0; *failReason (when given)
 * the reason of the last assertion made, PRES_RETCODE_ERROR when none
 * was. */
int PRESParticipant_assertRemoteEndpointPairForAllServices(
    PRESParticipant *participant, int *failReason, const MIGRtpsGuid *writerGuid,
    const MIGRtpsGuid *readerGuid, const void *writerProperty, const void *readerProperty,
    REDAWorker *worker);

#endif
