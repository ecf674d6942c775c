/* DiscoverySampleSecurityCheck: whether a received participant
 * announcement of a known remote participant may be processed, judged by
 * its signature information against what the peer's "remoteParticipant"
 * record holds (the nonce and epoch of its signed announcements, the hash
 * of its last announcement, the state of its primary security record),
 * and the verification of data signed by a remote participant.
 *
 * Layer: presentation. Threads: the receive thread of participant
 * discovery, with its worker's cursor on "remoteParticipant" (the record's
 * area taken while its read-write area is open); no other lock. */
#ifndef PRESENTATION_DISCOVERYSAMPLESECURITYCHECK_H
#define PRESENTATION_DISCOVERYSAMPLESECURITYCHECK_H

#include "presentation/Participant.h"

#include "datastruct/Worker.h"
#include "datastruct/buffer.h"
#include "platform/md5.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

struct PRESRemoteParticipantSecurity;

/* The signature information of a received announcement. */
struct PRESParticipantDiscoverySignatureInfo {
    uint64_t epoch;
    uint32_t nonce;
    REDABuffer signature; /* length and octets */
};

/* Slot 14 of PRESTrustPluginsForwarder: verifies signature over data with
 * the remote identity handle. Returns: 1 valid, else 0. */
constexpr int PRES_TRUST_SLOT_VERIFY_PRIVATE_SIGNATURE = 14;
typedef int (*PRESTrustVerifyPrivateSignatureFunction)(PRESParticipant *participant,
                                                       const REDABuffer *data,
                                                       const REDABuffer *signature,
                                                       void *remoteIdentityHandle);

/* May the announcement of the remote participant of prefix's GUID prefix
 * (signature: its signature information, NULL when unsigned; statusInfo:
 * 0 alive, else its status bits; hash: its hash, valid when kind bit 0 is
 * set) be processed? In order: an unknown peer yes; a repeat of the last
 * announcement (same valid hash, status 0) no with stateless participant
 * discovery (its liveliness refreshed instead), else yes; with stateless
 * discovery a peer whose primary record is in state 2 no ("authentication
 * is in progress"); a peer not in state 4 or 7 yes; then an unsigned
 * announcement only from a peer that never signed, a signed one only with
 * the peer's nonce, an epoch not below the stored one (unsigned) and a
 * signature that verifies over the signed data
 * (PRESSampleSignatureUtil_marshallSampleSignatureDataI).
 * Returns: 1 process it, 0 drop it (each refusal logged). */
int PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
    PRESParticipant *participant, const MIGRtpsGuid *prefix,
    const PRESParticipantDiscoverySignatureInfo *signature, uint32_t statusInfo,
    const JIXOsapiHash *hash, REDAWorker *worker);

/* Verifies data signed by the remote participant of prefix's GUID prefix:
 * with its primary record in state 4 or 7 through
 * PRESParticipant_verifySignedDataWithRemoteSecurity, in any other state
 * accepted unverified. Returns: 1, or 0 (logged: an unknown peer, a record
 * that cannot be opened, "!verify signed data"). */
int PRESParticipant_verifyRemoteParticipantSignedDataI(PRESParticipant *participant,
                                                       const MIGRtpsGuid *prefix,
                                                       const REDABuffer *data,
                                                       const REDABuffer *signature,
                                                       REDAWorker *worker);

/* Verifies signature over data with the remote identity handle of record
 * (the peer's primary security record) through slot 14. Returns: 1, or 0
 * (logged: "identity is not available for remote participant" without an
 * identity handle, "verify_private_signature" when refused).
 * Requires: the record's read-write area open. */
int PRESParticipant_verifySignedDataWithRemoteSecurity(
    PRESParticipant *participant, PRESRemoteParticipantSecurity *record,
    const MIGRtpsGuid *prefix, const REDABuffer *data, const REDABuffer *signature,
    REDAWorker *worker);

#endif
