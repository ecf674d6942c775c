/* ParticipantSecurity: what the participant does with its security state
 * and the forwarder over the security plug-ins: the security questions of
 * the layers below and beside it, the decoding of received protected RTPS
 * messages and submessages, the trusted state (the digest of its own
 * announcement, handed to authentication), the references to the
 * participant channels, and the dispatch of the participant-level builtin
 * channels' samples to its services.
 *
 * Layer: presentation. Threads: the security fields are written once at
 * creation and read without a lock; decode runs on receive threads and
 * reads "remoteParticipant" through the worker's cursor only. Installing
 * the discovery forwarder and the dispatch walk run under tableEA, as do
 * the service list's changes; updateTrustedState runs under tableEA from
 * post-enable and the property changes, and rewrites the announcement
 * buffers with topicSemaphoreEA held as well, the area under which the
 * handshakes read them. */
#ifndef PRESENTATION_PARTICIPANTSECURITY_H
#define PRESENTATION_PARTICIPANTSECURITY_H

#include "presentation/Participant.h"

#include "datastruct/buffer.h"

#include <cstdint>

struct PRESParticipantOctetBuffer; /* ParticipantImpl.h */
struct PRESSecurityChannel;        /* SecurityChannel.h */

/* ------------------------------------------------------------------------
 * Records the callers lay out */

/* The trusted state handed to authentication, fields in order. */
struct PRESParticipantTrustedState {
    uint64_t sessionEpoch;
    uint32_t sessionNonce;
    uint8_t digest[16]; /* MD5 of the serialized announcement */
};

/* Positions in PRESTrustPluginsForwarder of the slots this module calls
 * (slot N is slots[N - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT]). */
constexpr int PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT = 5;
constexpr int PRES_TRUST_SLOT_SET_LOCAL_PARTICIPANT_TRUSTED_STATE = 10;
constexpr int PRES_TRUST_SLOT_PRIVATE_SIGN = 13;
constexpr int PRES_TRUST_SLOT_TRANSFORM_INCOMING_RTPS_MESSAGE = 32;
constexpr int PRES_TRUST_SLOT_PREPROCESS_INTERCEPTOR_SUBMSG = 33;
constexpr int PRES_TRUST_SLOT_TRANSFORM_INCOMING_DATAWRITER_SUBMESSAGE = 34;
constexpr int PRES_TRUST_SLOT_TRANSFORM_INCOMING_DATAREADER_SUBMESSAGE = 35;

/* The forwarder's slot N as its typed function F (NULL when empty). */
template <typename F>
F PRESTrustPluginsForwarder_getSlot(const PRESTrustPluginsForwarder *forwarder, int slot)
{
    return reinterpret_cast<F>(forwarder->slots[slot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT]);
}

/* Their signatures. Each returns 1/0. */
/* Signs data with the participant's own identity into signature, whose
 * length is its capacity on entry and the octets written on return. */
typedef int (*PRESTrustPrivateSignFunction)(PRESParticipant *participant, REDABuffer *signature,
                                            const REDABuffer *data);
typedef int (*PRESTrustSetLocalParticipantTrustedStateFunction)(
    PRESParticipant *participant, void *identityHandle, const PRESParticipantTrustedState *state);
/* Writes the decoded form into *out (its pointer holds the room). */
typedef int (*PRESTrustTransformIncomingFunction)(PRESParticipant *participant, REDABuffer *out,
                                                  const REDABuffer *in, void *firstHandle,
                                                  void *secondHandle);
/* Classifies a protected submessage: *category 1 reader, 2 writer. */
typedef int (*PRESTrustPreprocessSubmessageFunction)(PRESParticipant *participant,
                                                     int32_t *category, void **firstHandle,
                                                     void **secondHandle, const REDABuffer *in,
                                                     void *localHandle, void *remoteHandle);
/* Categories of a protected submessage. */
constexpr int32_t PRES_SECURE_SUBMESSAGE_CATEGORY_DATAREADER = 1;
constexpr int32_t PRES_SECURE_SUBMESSAGE_CATEGORY_DATAWRITER = 2;

/* Turns a sample of the discovery type typeName into CDR (endianness 0 big,
 * 1 little endian): without buffer reports the length needed in *length;
 * with one writes at most *length octets and reports the length written. */
typedef int (*PRESTransformSampleToCdrFunction)(const char *typeName, int32_t one,
                                                const void *sample, uint32_t *length,
                                                uint8_t *buffer, const void *announcementData,
                                                uint8_t endianness);
/* Discovery's builtin-channel forwarder; installed by its plug-in manager.
 * Not owned by the participant. */
struct PRESParticipantBuiltinChannelDiscoveryForwarder {
    PRESTransformSampleToCdrFunction transformSampleToCdr;
};

/* Slot 20 of PRESService, with the arguments of the dispatch unchanged. */
typedef int (*PRESServiceDispatchBuiltinChannelSampleFunction)(
    PRESService *service, int *failReason, const char *channelTopicName, int32_t messageKind,
    uint64_t value, const void *sample, const void *sampleInfo, REDAWorker *worker);

/* The announcement's type name handed to the forwarder. */
extern const char *const PRES_PARTICIPANT_ANNOUNCEMENT_TYPE_NAME; /* "DISCParticipant" */
/* The property that chooses the encodings of the trusted state. */
extern const char *const PRES_PARTICIPANT_PROPERTY_HISTORY_ENDIANNESS;
/* The property that keeps the trusted state from authentication. */
extern const char *const PRES_PARTICIPANT_PROPERTY_DISABLE_SIGNATURE_VALIDATION;

/* ------------------------------------------------------------------------
 * Flags and values (no lock) */

int PRESParticipant_isAuthenticationEnabled(const PRESParticipant *participant);
/* Returns: 1 without authentication, else the first security flag. */
int PRESParticipant_areUnauthenticatedParticipantsAllowed(const PRESParticipant *participant);
int PRESParticipant_isParticipantDiscoveryStateless(const PRESParticipant *participant);
int PRESParticipant_isDiscoveryProtected(const PRESParticipant *participant);
int PRESParticipant_isLivelinessProtected(const PRESParticipant *participant);
/* Returns: the participant's RTPS protection flag (its whole messages are
 * protected), 0 without authentication. */
int PRESParticipant_isRtpsProtected(const PRESParticipant *participant);
/* Returns: the boolean property disabling signature validation, 0 when
 * absent or not a boolean. */
int PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(
    const PRESParticipant *participant);
uint32_t PRESParticipant_getSessionNonce(const PRESParticipant *participant);
/* Returns: the epoch after one atomic increment. */
uint64_t PRESParticipant_increaseSessionEpoch(PRESParticipant *participant);
/* Copies the forwarder, the three handles and the six flags into
 * *security (its token fields are left as they are). */
void PRESParticipant_getSecurity(const PRESParticipant *participant,
                                 PRESParticipantSecurity *security);
/* The plug-in handles of a remote participant's primary security record. */
struct PRESRemoteParticipantSecurityHandles {
    void *cryptoHandle;      /* NULL while it is not authorized */
    void *identityHandle;
    void *permissionsHandle;
    void *sharedSecretHandle;
};
/* Copies the handles of the primary security record of the remote
 * participant of source's prefix into *handles, through the record's own
 * area only (the table is not locked: callers may hold a group's area).
 * Returns: 1, or 0 (logged under context) when there is no record or it
 * cannot be read; *failReason (optional) is then
 * PRES_RETCODE_OUT_OF_RESOURCES when the worker's cursor could not be
 * made (a later try may read the record), else PRES_RETCODE_ERROR. */
int PRESParticipant_getRemoteParticipantSecurityHandles(
    PRESParticipant *participant, PRESRemoteParticipantSecurityHandles *handles,
    const MIGRtpsGuid *source, const char *context, REDAWorker *worker,
    int *failReason = nullptr);
/* getRemoteParticipantSecurityHandles for a caller that hands the handles
 * to the plug-ins after its cursor is finished: on success the use is
 * counted as a decode's, in *use, so that a replaced session's handles are
 * released only after PRESParticipant_endRemoteSecurityHandlesUse(*use).
 * Atomic operations only; on failure nothing is counted. Requires: the
 * caller makes no wait for a "remoteParticipant" record area nor for a
 * release between the two calls. */
int PRESParticipant_useRemoteParticipantSecurityHandles(
    PRESParticipant *participant, PRESRemoteParticipantSecurityHandles *handles,
    const MIGRtpsGuid *source, const char *context, REDAWorker *worker, int *failReason, int *use);
/* Ends a use counted by PRESParticipant_useRemoteParticipantSecurityHandles. */
void PRESParticipant_endRemoteSecurityHandlesUse(PRESParticipant *participant, int use);
/* Waits until every decode of a remote participant's protected data that
 * began before this call has ended: a crypto handle that no record holds
 * any more is then used by none, and may be released. Requires: the
 * caller holds no record area of "remoteParticipant" (a decode may wait
 * for one while it reads its peer's record); never called from a decode.
 * Threads: any. */
void PRESParticipant_awaitRemoteDecodes(PRESParticipant *participant);
/* The crypto handle alone of getRemoteParticipantSecurityHandles. */
int PRESParticipant_getRemoteParticipantCryptoHandle(PRESParticipant *participant, void **handle,
                                                     const MIGRtpsGuid *source,
                                                     const char *context, REDAWorker *worker);
/* Returns: the tokens kept with the security state (not copies). */
void *PRESParticipant_getIdentityToken(const PRESParticipant *participant);
void *PRESParticipant_getPermissionsToken(const PRESParticipant *participant);

/* ------------------------------------------------------------------------
 * Channels: each stores channel (NULL clears) and returns 1. Called by the
 * channel's own creation and shutdown, before and after the threads that
 * use it; the participant does not own them. The liveliness and ping
 * channels are stored inside the participant's table area, where the
 * assertion and removal of remote participants read them (0, logged,
 * when the area cannot be entered); readers outside it load them
 * atomically (acquire). */

int PRESParticipant_setInterParticipantChannel(PRESParticipant *participant, void *channel,
                                               REDAWorker *worker);
int PRESParticipant_setLocatorPingChannel(PRESParticipant *participant, void *channel,
                                          REDAWorker *worker);
int PRESParticipant_setSecurityChannel(PRESParticipant *participant, void *channel);
/* Returns: the security channel attached with setSecurityChannel (a
 * PRESSecurityChannel, SecurityChannel.h), or NULL while none is. */
PRESSecurityChannel *PRESParticipant_getSecurityChannel(const PRESParticipant *participant);

/* ------------------------------------------------------------------------
 * Decoding and the trusted state */

/* Decodes a protected whole message (isWholeMessage 1) or submessage from
 * the participant of source's prefix into *result (its pointer holds the
 * room; its length is 0 unless the decode succeeded). A peer without crypto
 * handle is not authorized yet: dropped with the "not yet authorized" text.
 * Returns: 1, or 0 (logged; the data is dropped). */
int PRESParticipant_decode(PRESParticipant *participant, REDABuffer *result,
                           const REDABuffer *encoded, int isWholeMessage,
                           const MIGRtpsGuid *source, REDAWorker *worker);

/* Serializes the announcement (sample, announcementData) with endianness
 * into buffer through the discovery forwarder, growing the buffer (aligned
 * 8) when it is too small; buffer->length is set on success. Without a
 * discovery forwarder succeeds and leaves the buffer untouched.
 * Returns: 1, or 0 (logged; a failed growth leaves the buffer empty with
 * capacity 0). Requires: tableEA held or the forwarder stable. */
int PRESParticipant_serializeParticipantBuiltinTopicData(PRESParticipant *participant,
                                                         PRESParticipantOctetBuffer *buffer,
                                                         const void *sample,
                                                         const void *announcementData,
                                                         uint8_t endianness);

/* ------------------------------------------------------------------------
 * Builtin channels */

/* Installs (or with NULL clears) discovery's forwarder under tableEA.
 * Returns: 1, or 0 (logged "worker %s !EA") when the area was refused. */
int PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(
    PRESParticipant *participant, const PRESParticipantBuiltinChannelDiscoveryForwarder *forwarder,
    REDAWorker *worker);

/* Hands a builtin-channel sample to every service in list order (slot 20)
 * under tableEA; the first service that refuses ends the walk.
 * Returns: 1, or 0 (logged "!dispatch"; *failReason as the service set it). */
int PRESParticipant_dispatchBuiltinChannelSample(PRESParticipant *participant, int *failReason,
                                                 const char *channelTopicName,
                                                 int32_t messageKind, uint64_t value,
                                                 const void *sample, const void *sampleInfo,
                                                 REDAWorker *worker);

#endif
