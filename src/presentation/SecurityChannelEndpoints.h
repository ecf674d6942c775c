/* SecurityChannelEndpoints: a remote participant's builtin security
 * endpoints as the services learn them: its volatile-secure message writer
 * and reader (key exchange, 0xFF0202C3 / 0xFF0202C4) and its stateless
 * message reader (authentication, 0x000201C4), each described as a
 * discovered endpoint with the fields these channels fix.
 *
 * Layer: presentation. Threads: the caller's, while the remote participant
 * is asserted to the builtin channels (inside the participant's table
 * area); the services' assertions take their own areas. Ownership: the
 * descriptions are the call's; the locator lists are copied whole. */
#ifndef PRESENTATION_SECURITYCHANNELENDPOINTS_H
#define PRESENTATION_SECURITYCHANNELENDPOINTS_H

#include "presentation/Participant.h"
#include "presentation/ParticipantProperty.h"

#include "datastruct/Worker.h"
#include "rtps/RtpsWire.h"

/* Topics and type of the security channels' endpoints. */
extern const char *const PRES_VOLATILE_SECURE_MESSAGE_TOPIC_NAME; /* "DCPSParticipantVolatileMessageSecure" */
extern const char *const PRES_STATELESS_MESSAGE_TOPIC_NAME;       /* "DCPSParticipantStatelessMessage" */
extern const char *const PRES_PARTICIPANT_GENERIC_MESSAGE_TYPE_NAME; /* "ParticipantGenericMessage" */

/* Asserts the peer's volatile-secure writer and reader (prefix with
 * 0xFF0202C3 and 0xFF0202C4) to every service: reliable, volatile, TOPIC
 * access scope, security attributes 4; the writer without locators, the
 * reader with the peer's metatraffic unicast and multicast locators.
 * *failReason: PRES_RETCODE_ERROR first, then the pair assertion's.
 * Returns: the pair assertion's answer. */
int PRESParticipant_assertKeyExchangeEndpoints(PRESParticipant *participant, int *failReason,
                                               const MIGRtpsGuid *prefix,
                                               const PRESParticipantProperty *remote,
                                               REDAWorker *worker);
/* Asserts the peer's stateless reader (prefix with 0x000201C4) alone:
 * best effort, volatile, TOPIC access scope, security attributes
 * 0x80000000, the peer's metatraffic locators. As above otherwise. */
int PRESParticipant_assertAuthenticationEndpoints(PRESParticipant *participant, int *failReason,
                                                  const MIGRtpsGuid *prefix,
                                                  const PRESParticipantProperty *remote,
                                                  REDAWorker *worker);

#endif
