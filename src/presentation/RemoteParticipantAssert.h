/* RemoteParticipantAssert: the assertion of a discovered remote participant
 * in the participant's "remoteParticipant" table, as participant discovery
 * makes it for each accepted announcement: it refuses ignored peers and
 * peers that announce an ignored locator, creates or refreshes the record,
 * refreshes the peer's liveliness and asserts the peer on the builtin
 * channels (ParticipantBuiltinChannel.h).
 *
 * Layer: presentation. Threads: any receive thread; assertions are
 * serialized by the participant's area of the remote-participant table
 * (tableEA), held for the whole operation; a new record gets the
 * participant's area for remote records (topicSemaphoreEA). */
#ifndef PRESENTATION_REMOTEPARTICIPANTASSERT_H
#define PRESENTATION_REMOTEPARTICIPANTASSERT_H

#include "presentation/RemoteParticipantRecord.h"

/* The signature of a signed announcement: stored in the record. */
struct PRESParticipantDiscoverySampleSignature {
    uint64_t epoch;
    uint32_t nonce;
};

/* Asserts the remote participant of prefix's GUID prefix with property.
 * propertyOut receives the stored property (nothing is copied when it is
 * property itself); previousMulticast / previousUnicast (or NULL) receive an
 * existing record's metatraffic lists as they were; sampleHash and
 * signature (or NULL) are stored in the record; received (or NULL) is the
 * property as received, checked against the ignored locators.
 * *failReason (or NULL): PRES_RETCODE_OK, PRES_RETCODE_IGNORED (the peer is
 * ignored), PRES_RETCODE_IGNORED_LOCATOR, PRES_RETCODE_AUTHENTICATION_PENDING
 * (recorded, not yet trusted) or PRES_RETCODE_ERROR.
 * An accepted peer is then asserted on the builtin channels, still inside
 * the table's area, with the stored property and, for a known peer, its
 * locator lists as they were (a new peer, or a known one whose channels
 * failed before, everywhere; a known one only where its locators changed,
 * or where its endpoints failed to follow its metatraffic ones before);
 * a failure there ("!assert remote participant to builtin channels")
 * keeps the record, marks its channels failed and gives 0 with the
 * channel step's reason (ERROR when that was OK). On success the reason
 * stays OK.
 * Returns: 1 only when the peer is accepted and trusted, else 0. */
int PRESParticipant_assertRemoteParticipantI(
    PRESParticipant *participant, int *failReason, PRESParticipantProperty *propertyOut,
    PRESLocatorQosPolicy *previousMulticast, PRESLocatorQosPolicy *previousUnicast,
    const JIXOsapiHash *sampleHash, const PRESParticipantDiscoverySampleSignature *signature,
    const PRESParticipantProperty *received, const MIGRtpsGuid *prefix,
    const PRESParticipantProperty *property, REDAWorker *worker);

/* Compares the local transports (class id, message_size_max) with peer's
 * announced ones and logs what cannot work (error level); *incompatible
 * becomes 1 when the two cannot talk over shared memory. The peer uses
 * the class ids of releases up to 5.1 when it is of this implementation at
 * 5.1 or lower, or later with its property
 * "dds.transport.use_510_compatible_locator_kinds" true.
 * Returns: 1, or 0 when a local plug-in or its address could not be had. */
int PRESParticipant_checkTransportInfoMatching(PRESParticipant *participant,
                                               const PRESParticipantProperty *peer,
                                               const MIGRtpsGuid *prefix, int32_t *incompatible,
                                               REDAWorker *worker);

/* 1 when list holds a locator of classId. */
int PRESParticipant_containsTransport(const PRESLocatorQosPolicy *list, int32_t classId);
/* 1 when a and b share the address of a UDPv4 (class 1) or UDPv6
 * (udpv6ClassId) locator, ports aside. */
int PRESParticipant_containsCommonUdpLocators(const PRESLocatorQosPolicy *a,
                                              const PRESLocatorQosPolicy *b, int32_t udpv6ClassId);
/* Warns (warning level) when exactly one of the participant's and the
 * peer's default unicast lists holds a shared-memory locator, the two
 * share a UDP address, and the local UDP plug-in (checked to be this
 * implementation's before it is asked) ignores the loopback interface:
 * the two cannot talk on this host. */
void PRESParticipant_warnOfIgnoredLoopback(PRESParticipant *participant,
                                           const PRESParticipantProperty *property,
                                           REDAWorker *worker);

/* The public form: no optional outputs, hash or signature. */
int PRESParticipant_assertRemoteParticipant(PRESParticipant *participant, int *failReason,
                                            const PRESParticipantProperty *received,
                                            const MIGRtpsGuid *prefix,
                                            const PRESParticipantProperty *property,
                                            REDAWorker *worker);

#endif
