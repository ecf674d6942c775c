/* RemoteParticipantRemove: removal and unregistration of a remote
 * participant's record in "remoteParticipant", ignoring a remote
 * participant for good ("ignoredEntity"), and removing every participant
 * reachable at a locator, which is then ignored ("ignoredLocator") until it
 * is accepted again. Discovery is told of removals and ignored peers
 * through the participant's local participant configuration listener,
 * called with the areas held.
 *
 * Layer: presentation. Threads: any; removals hold the participant's area
 * of the remote-participant table (tableEA), also when the calling thread
 * already holds it; unregistration, ignoring and the locator operations
 * work through table cursors. */
#ifndef PRESENTATION_REMOTEPARTICIPANTREMOVE_H
#define PRESENTATION_REMOTEPARTICIPANTREMOVE_H

#include "presentation/RemoteParticipantRecord.h"

/* The typed form of the listener's onBeforeRemoteParticipantRemoved slot:
 * the removed peer's participant GUID, then its metatraffic multicast and
 * unicast locators. */
typedef void (*PRESLocalParticipantConfigListener_OnBeforeRemoteParticipantRemoved)(
    PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *remoteGuid,
    const PRESLocatorQosPolicy *metatrafficMulticast,
    const PRESLocatorQosPolicy *metatrafficUnicast, REDAWorker *worker);

/* The typed form of the listener's onBeforeRemoteParticipantIgnored slot:
 * the ignored peer's GUID. */
typedef void (*PRESLocalParticipantConfigListener_OnBeforeRemoteParticipantIgnored)(
    PRESLocalParticipantConfigListener *listener, const MIGRtpsGuid *remoteGuid,
    REDAWorker *worker);

/* Removes the record of prefix's GUID prefix (its buffers go back when the
 * table reclaims it; its security records are released here, once the
 * decodes of the peer's data that began before ended): first the peer
 * leaves the builtin channels (the locator ping channel gets its four
 * lists only when the peer announced the ping reader, so another peer's
 * reference to a shared locator stays; a failure, "!remove remote
 * participant from builtin channels", keeps the record), then the listener is told. *failReason (or NULL):
 * PRES_RETCODE_OK, PRES_RETCODE_NOT_FOUND (logged at warning level) or
 * PRES_RETCODE_ERROR. Returns: 1, or 0. */
int PRESParticipant_removeRemoteParticipant(PRESParticipant *participant, int *failReason,
                                            const MIGRtpsGuid *prefix, REDAWorker *worker);

/* 1 when the lease measured from last has run out at now: never for a
 * lease of seconds 0x7FFFFFFF; a deadline past the largest time is
 * infinite; expiry is at or after the deadline. */
int PRESRemoteParticipant_isLeaseExpired(const JIXNtpTime &last, const JIXNtpTime &lease,
                                         const JIXNtpTime &now);

/* Removes the unregistered peer of prefix with its endpoints when, read
 * again inside tableEA (where assertions run), it is still unregistered
 * and its lease has run out by the participant's clock: an announcement
 * asserted after the caller read the record registered and refreshed it,
 * and such a peer stays. Returns: 0 when the removal failed, else 1 (also
 * when the peer stays). */
int PRESParticipant_removeRemoteParticipantIfStillExpired(PRESParticipant *participant,
                                                          const MIGRtpsGuid *prefix,
                                                          const char *context, REDAWorker *worker);
/* Marks the record unregistered; with the liveliness purge kind, removes
 * the peer with its endpoints at once when its lease has run out.
 * *failReason: as for the removal. Returns: 1, or 0. */
int PRESParticipant_unregisterRemoteParticipant(PRESParticipant *participant, int *failReason,
                                                const MIGRtpsGuid *prefix, REDAWorker *worker);

/* Ignores the participant of remoteGuid's prefix for the participant's
 * lifetime: records it in "ignoredEntity" (bounded by
 * ignoredEntityTable.maximal; when full, the not-alive-first replacement
 * evicts the entry heard from least recently, no replacement refuses),
 * tells the listener, and removes the peer's endpoints and record. Ignoring
 * an ignored or unknown peer succeeds. Returns: 1, or 0 (logged). */
int PRESParticipant_ignoreRemoteParticipant(PRESParticipant *participant,
                                            const MIGRtpsGuid *remoteGuid, REDAWorker *worker);

/* Removes every remote participant that announced locator (kind, address
 * and port compared over its four locator lists) with its endpoints and
 * from the builtin channels (as the removal above), the listener told of each removal and of each peer as ignored (object id
 * 0x1C1), then ignores locator, also when nobody announced it. *guidOut
 * (or NULL): the prefix of the last participant removed. Returns: 1, or 0
 * (logged; what was removed stays removed). */
int PRESParticipant_removeRemoteParticipantFromLocator(PRESParticipant *participant,
                                                       const JIXNetioLocator *locator,
                                                       MIGRtpsGuid *guidOut, REDAWorker *worker);

/* Accepts locator again (a locator not ignored is a success).
 * Returns: 1, or 0 (logged). */
int PRESParticipant_unignoreLocator(PRESParticipant *participant, const JIXNetioLocator *locator,
                                    REDAWorker *worker);

#endif
