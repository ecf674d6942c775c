/* RemoteParticipantRecord: the record of one discovered remote participant
 * in the participant's "remoteParticipant" table: key (the GUID prefix as
 * three words), read-only area (what the peer may never change while the
 * record lives) and read-write area (what each announcement refreshes).
 * The announced description is a PRESParticipantProperty (the form the
 * participant's callers already hand in). These are the copies between
 * the property and the two areas, the area finalizers and the two reads
 * other modules make of a known peer. The table callbacks (compare, print,
 * finalize) are declared in ParticipantImpl.h.
 *
 * Layer: presentation. Threads: the copies and finalizers run under the
 * record's area (the cursor's open read-write area) inside the
 * remote-participant table's area; the two reads open the record
 * themselves. Ownership: every buffer a record names is the record's, from
 * the participant's pools; a shallow copy out lends them. */
#ifndef PRESENTATION_REMOTEPARTICIPANTRECORD_H
#define PRESENTATION_REMOTEPARTICIPANTRECORD_H

#include "presentation/ParticipantImpl.h"

#include "datastruct/buffer.h"

/* Fills ro (zero it first for a new image) from the immutable part of
 * property; the transport-info buffer comes from the participant's pool
 * when ro has none. sharedMemoryCompatibility and discoverySampleSigned
 * are left to the caller. Pool failures are logged and leave the list
 * empty. With an announced identity token and a security channel attached
 * to the participant, ro gets the channel's copy of the token (a data
 * holder sample; failure logged "!copy identity token sample", none kept).
 * Returns: 1, or 0 when the transport info could not be kept. */
int PRESParticipant_copyImmutableRemoteParticipantPropertyToRo(PRESParticipant *participant,
                                                               PRESRemoteParticipantRO *ro,
                                                               const PRESParticipantProperty *property);
/* Brings rw's mutable part (the lease the peer is judged by, user data,
 * properties, names, the four locator lists) up to date with property, taking and returning pool buffers as
 * needed. Pool failures are logged; rw keeps what was copied before.
 * Returns: 1, or 0 when something could not be copied. */
int PRESParticipant_copyMutableRemoteParticipantPropertyToRW(PRESParticipant *participant,
                                                             PRESRemoteParticipantRW *rw,
                                                             const PRESParticipantProperty *property);
/* Fill property's immutable (mutable) fields from ro (rw); the lease is
 * rw's (the last announced), so copy ro first. shallow: the
 * property shares the record's buffers (the identity token: the record's
 * sample, NULL when none) and must not be finalized; else sequences and
 * strings are copied into the buffers property already holds (one without
 * a buffer is left untouched; the identity token is left as it is). Failures are logged and the
 * copy goes on. Returns: 1, or 0 when a copy failed. */
int PRESParticipant_copyRoToImmutableRemoteParticipantProperty(PRESParticipant *participant,
                                                               PRESParticipantProperty *property,
                                                               const PRESRemoteParticipantRO *ro,
                                                               int shallow);
int PRESParticipant_copyRwToMutableRemoteParticipantProperty(PRESParticipantProperty *property,
                                                             const PRESRemoteParticipantRW *rw,
                                                             int shallow);

/* Returns ro's transport-info buffer to its pool and its identity token
 * sample to the participant's security channel (logged when none is
 * attached any more); also discards an image that did not become a
 * record. */
void PRESParticipant_finalizeRemoteParticipantRO(PRESParticipant *participant,
                                                 PRESRemoteParticipantRO *ro);

/* Releases the security records of the "remoteParticipant" record at
 * cursor, which the caller has just removed: both are taken out of the
 * record (left default) under its area; the area left, the release waits
 * for the decodes and counted uses of the peer's handles that began
 * before (PRESParticipant_awaitRemoteDecodes), which copied them out
 * before the removal and hand them to the plug-ins after their cursors are
 * finished. The record's finalizer then releases only what is left (what a
 * record that could not be opened here still holds, logged). Nothing
 * without authentication. Requires: cursor on the removed record, the
 * table locked; the caller holds no record area of the table. */
void PRESParticipant_releaseRemovedRemoteParticipantSecurity(PRESParticipant *participant,
                                                             REDACursor *cursor,
                                                             const char *context);

/* Copies the name of the remote participant of remoteGuid's prefix (empty
 * when it has none) into text (size text->length octets, with the
 * terminator); a longer name is truncated and logged at local-status level.
 * Returns: 1, or 0 (not logged) when the peer is unknown. */
int PRESParticipant_getRemoteParticipantName(PRESParticipant *participant, REDABuffer *text,
                                             const MIGRtpsGuid *remoteGuid, REDAWorker *worker);

#endif
