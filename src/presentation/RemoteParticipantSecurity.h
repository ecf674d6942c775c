/* RemoteParticipantSecurity: the security state of a remote participant
 * (its primary and secondary records in the "remoteParticipant" read-write
 * area), its first computation, authorization, the authentication time-out,
 * the release of its plug-in resources, and the handshake that carries a
 * pending peer to authenticated (RemoteParticipantHandshake.cpp).
 *
 * The security plug-ins are reached only through the participant's
 * forwarder (PRESTrustPluginsForwarder, called by position); the slots used
 * here and their signatures are below. Messages are security-channel
 * samples; they leave through the channel's write, at once or from the
 * participant's security channel write event.
 *
 * Layer: presentation. Threads: the record functions run with the
 * record's area held (the participant's record area, topicSemaphoreEA) by
 * the caller; the processing of received messages runs on receive threads
 * and enters that area itself; the events run on the facade's event
 * thread. Ownership: the handles belong to the plug-ins and the messages
 * to the channel; a record holds each until it is released (copied over
 * from a record that does not hold it). */
#ifndef PRESENTATION_REMOTEPARTICIPANTSECURITY_H
#define PRESENTATION_REMOTEPARTICIPANTSECURITY_H

#include "presentation/Participant.h"
#include "presentation/SecurityChannel.h"

#include "datastruct/WeakReferenceManager.h"
#include "datastruct/buffer.h"
#include "platform/Log.h"
#include "platform/md5.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

struct PRESRemoteParticipantRO;
struct PRESRemoteParticipantRW;
struct PRESLoanedSampleInfo; /* PsReaderQueue.h */

/* ------------------------------------------------------------------------
 * Records */

/* States of a security record. */
constexpr int32_t PRES_SECURITY_STATE_IDLE = 0;
constexpr int32_t PRES_SECURITY_STATE_NOT_AUTHENTICATED = 1;
constexpr int32_t PRES_SECURITY_STATE_HANDSHAKE_PENDING = 2;
constexpr int32_t PRES_SECURITY_STATE_AUTHORIZING = 3;
constexpr int32_t PRES_SECURITY_STATE_AUTHENTICATED = 4;
constexpr int32_t PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED = 5;
constexpr int32_t PRES_SECURITY_STATE_NOT_AUTHORIZED = 6;
constexpr int32_t PRES_SECURITY_STATE_AUTHORIZED = 7;

/* Validation results of the authentication plug-in. */
constexpr int32_t PRES_VALIDATION_RESULT_OK = 0;
constexpr int32_t PRES_VALIDATION_RESULT_FAILED = 1;
constexpr int32_t PRES_VALIDATION_RESULT_PENDING_RETRY = 2;
constexpr int32_t PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_REQUEST = 3;
constexpr int32_t PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE = 4;
constexpr int32_t PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE = 5;

/* Levels of the security log slot. */
constexpr int32_t PRES_SECURITY_LOG_LEVEL_ERROR = 3;
constexpr int32_t PRES_SECURITY_LOG_LEVEL_WARNING = 4;

/* One security record, fields in order. Handles are the plug-ins',
 * messages the security channel's samples. */
struct PRESRemoteParticipantSecurity {
    void *remoteParticipantCryptoHandle;  /* unregister participant */
    void *remoteIdentityHandle;           /* return identity handle */
    void *remotePermissionsHandle;        /* return permissions handle */
    void *sharedSecretHandle;             /* return shared secret handle */
    int32_t state;                        /* PRES_SECURITY_STATE_* */
    void *authRequestMessage;             /* service 2 */
    void *handshakeMessage;               /* service 1: the last prepared or sent */
    void *handshakeHandle;                /* return handshake handle */
    void *participantCryptoTokensMessage; /* service 3; NULL when none */
    int32_t validationResult;             /* PRES_VALIDATION_RESULT_* */
    int32_t handshakeResendEnabled;       /* non-zero while the handshake is resent */
    REDAWeakReference recordReference;    /* the "remoteParticipant" record holding it */
};

/* Returns: the default record (null pointers, state 0, validation result
 * FAILED, unset reference). */
PRESRemoteParticipantSecurity PRESRemoteParticipantSecurity_default();

/* The trusted state of a peer as discovery saw it. */
struct PRESRemoteParticipantTrustedState {
    uint64_t epoch;    /* discoverySampleSignatureData */
    uint32_t nonce;    /* discoverySampleSigned */
    JIXOsapiHash hash; /* lastDiscoverySampleHash */
};

/* Fills *state from the read-only and read-write areas of a record. */
void PRESParticipant_copyTrustedStateFromRORW(PRESRemoteParticipantTrustedState *state,
                                              const PRESRemoteParticipantRO *readOnly,
                                              const PRESRemoteParticipantRW *readWrite);

/* ------------------------------------------------------------------------
 * Forwarder slots (slot N is slots[N - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT])
 * and their signatures */

constexpr int PRES_TRUST_SLOT_LOG = 5;
constexpr int PRES_TRUST_SLOT_GET_PRE_AUTHENTICATED_STATE = 6;
constexpr int PRES_TRUST_SLOT_RETURN_HANDSHAKE_HANDLE = 7;
constexpr int PRES_TRUST_SLOT_GET_AUTHENTICATED_STATE = 8;
constexpr int PRES_TRUST_SLOT_RETURN_SHARED_SECRET_HANDLE = 9;
constexpr int PRES_TRUST_SLOT_VERIFY_REMOTE_TRUSTED_STATE = 11;
constexpr int PRES_TRUST_SLOT_BEGIN_HANDSHAKE_REPLY = 19;
constexpr int PRES_TRUST_SLOT_PROCESS_HANDSHAKE = 20;

/* The participant's security attributes as handed to the plug-ins. */
struct PRESParticipantSecurityAttributes {
    int32_t allowUnauthenticatedParticipants;
    int32_t accessProtected;
    int32_t rtpsProtected;
    int32_t discoveryProtected;
    int32_t livelinessProtected;
};

/* Slot 5: validates the remote identity, may prepare an authentication
 * request, processes a received one (NULL: none) and, when this side
 * begins the handshake, fills handshakeMessage and hands out the
 * handshake handle. Returns: a validation result. */
typedef int32_t (*PRESTrustGetPreAuthenticatedStateFunction)(
    PRESParticipant *participant, void **remoteIdentityHandle, void **handshakeHandle,
    void **authRequestMessage, void *handshakeMessage, const void *receivedAuthRequest,
    void *localIdentityHandle, const void *remoteIdentityToken, const MIGRtpsGuid *remotePrefix,
    const REDABuffer *localParticipantData);
/* Slot 6: validates the permissions, checks the peer with access control,
 * takes the shared secret, registers the peer with the crypto plug-in and
 * may prepare the local crypto tokens message (NULL when none).
 * Returns: 1, or 0 (refused). */
typedef int (*PRESTrustGetAuthenticatedStateFunction)(
    PRESParticipant *participant, void **remotePermissionsHandle, void **sharedSecretHandle,
    void **remoteParticipantCryptoHandle, void **participantCryptoTokensMessage,
    void *handshakeHandle, void *remoteIdentityHandle, void *localPermissionsHandle,
    const PRESParticipantProperty *remoteProperty, void *localIdentityHandle,
    void *localCryptoHandle, const PRESParticipantSecurityAttributes *attributes,
    const MIGRtpsGuid *remotePrefix);
/* Slot 7: Returns: 1 when the authenticated trusted state matches. */
typedef int (*PRESTrustVerifyRemoteTrustedStateFunction)(
    PRESParticipant *participant, void *remoteIdentityHandle, void *handshakeHandle,
    const PRESRemoteParticipantTrustedState *trustedState);
/* Slot 8: begins the reply to a received handshake request.
 * Returns: a validation result. */
typedef int32_t (*PRESTrustBeginHandshakeReplyFunction)(
    PRESParticipant *participant, void **handshakeHandle, void *replyMessage,
    const void *receivedMessage, void *remoteIdentityHandle, void *localIdentityHandle,
    const MIGRtpsGuid *remoteGuid, const REDABuffer *localParticipantData);
/* Slot 9: processes a received handshake message. Returns: a validation
 * result. */
typedef int32_t (*PRESTrustProcessHandshakeFunction)(PRESParticipant *participant,
                                                     void *replyMessage,
                                                     const void *receivedMessage,
                                                     void *handshakeHandle,
                                                     const MIGRtpsGuid *remoteGuid);
/* Slots 11, 12: release a handle. Returns: 1, or 0. */
typedef int (*PRESTrustReturnHandleFunction)(PRESParticipant *participant, void *handle);
/* Slot 13: the logging plug-in. */
typedef void (*PRESTrustLogFunction)(PRESParticipant *participant, int32_t level,
                                     const char *category, const char *function,
                                     const char *message);

/* ------------------------------------------------------------------------
 * State (22.110's operations). record: the security record being computed,
 * inside the open read-write area of its "remoteParticipant" record. */

/* Computes the first state of record and starts authentication.
 * primary NULL: record is the primary record of a new peer; otherwise the
 * secondary record of a known peer that asked again (receivedAuthRequest
 * its request). identityToken: the announced identity token (NULL: none). */
void PRESParticipant_getRemoteParticipantInitialSecurityState(
    PRESParticipant *participant, PRESRemoteParticipantSecurity *record,
    const PRESRemoteParticipantSecurity *primary, const REDAWeakReference *recordReference,
    const PRESParticipantProperty *remoteProperty, const void *identityToken,
    const PRESRemoteParticipantTrustedState *trustedState, const MIGRtpsGuid *remotePrefix,
    const void *receivedAuthRequest, REDAWorker *worker);

/* Authorizes an authenticated peer: state 7, 6 or 3 (trusted state
 * mismatch) afterwards. */
void PRESParticipant_authorizeRemoteParticipant(PRESParticipant *participant,
                                                PRESRemoteParticipantSecurity *record,
                                                const PRESParticipantProperty *remoteProperty,
                                                const PRESRemoteParticipantTrustedState *trusted,
                                                const MIGRtpsGuid *remotePrefix);

/* Accepts the peer without authentication (state 5, warning logged
 * through the security log slot). */
void PRESParticipant_allowUnauthenticatedRemoteParticipant(PRESParticipant *participant,
                                                           PRESRemoteParticipantSecurity *record,
                                                           const MIGRtpsGuid *remotePrefix);

/* Posts (or moves) the authentication time-out of the record recordReference
 * and secondary flag, due after the participant's authentication time-out.
 * Returns: 1, or 0 (logged). */
int PRESParticipant_postCheckAuthenticationTimeoutEvent(PRESParticipant *participant,
                                                        const REDAWeakReference *recordReference,
                                                        int allowUnauthenticated, int secondary,
                                                        REDAWorker *worker);

/* Releases what destination holds and source does not (see the .cpp for
 * the order), then copies source over destination.
 * Returns: 1, or 0 when any release failed (each logged). */
int PRESParticipant_copyRemoteParticipantSecurity(PRESParticipant *participant,
                                                  PRESRemoteParticipantSecurity *destination,
                                                  const PRESRemoteParticipantSecurity *source);
/* The copy from the default record. */
int PRESParticipant_finalizeRemoteParticipantSecurity(PRESParticipant *participant,
                                                      PRESRemoteParticipantSecurity *record);

/* The record of rw that the secondary flag chooses. */
PRESRemoteParticipantSecurity *PRESRemoteParticipantRW_getSecurity(PRESRemoteParticipantRW *rw,
                                                                  int secondary);

/* ------------------------------------------------------------------------
 * Handshake (RemoteParticipantHandshake.cpp) */

/* "[Local Participant: %x %x %x] [Remote Participant: %x %x %x] security: %s\n" */
extern const JIXLogMessageRecord PRES_LOG_SECURITY_PARTICIPANTS_xxxxxxs;

/* The resend period of the write event. */
constexpr int32_t PRES_SECURITY_WRITE_RESEND_PERIOD_SEC = 1;

/* Sends message now (recordReference NULL) or posts the security channel
 * write event of (serviceId, recordReference). makeMetadata stamps a new
 * message identity related to relatedHeader first; cancel posts an event
 * that only replaces the pending one. Returns: 1, or 0 (logged). */
int PRESParticipant_writeOrChangeWriteEvent(PRESParticipant *participant, int32_t serviceId,
                                            const MIGRtpsGuid *remotePrefix,
                                            const REDAWeakReference *recordReference,
                                            const PRESParticipantGenericMessage *relatedHeader,
                                            void *message, int secondary, int makeMetadata,
                                            int cancel, REDAWorker *worker);

/* The received participant generic messages the builtin channel dispatch
 * hands on (PsServiceBuiltinChannelDispatch.cpp): info is the reader's
 * sample information (its sampleHash tells repeats apart), header the
 * message's presentation form, message the sample itself.
 * Process one received handshake message (service id 1) / authentication
 * request (2). Entered with no exclusive area held. */
void PRESParticipant_processHandshake(PRESParticipant *participant,
                                      const PRESLoanedSampleInfo *info,
                                      const PRESParticipantGenericMessage *header,
                                      const void *message, REDAWorker *worker);
void PRESParticipant_processAuthRequest(PRESParticipant *participant,
                                        const PRESLoanedSampleInfo *info,
                                        const PRESParticipantGenericMessage *header,
                                        const void *message, REDAWorker *worker);
/* Hands the peer's participant crypto tokens (3) to the crypto plug-in
 * (ParticipantCryptoTokenSecurityCheck.cpp). Returns: 1, or 0 (logged). */
int PRESParticipant_processParticipantCryptoTokens(PRESParticipant *participant,
                                                   const PRESParticipantGenericMessage *header,
                                                   const void *message, REDAWorker *worker);

/* Completes the acceptance of an authorized known peer: for a secondary
 * authentication its endpoints are removed and the secondary record
 * replaces the primary; then the builtin channels (the record marks them
 * failed or joined, as an announcement's assertion does), the crypto tokens
 * (service 3) and discovery's listener. Requires: the record area held,
 * no "remoteParticipant" cursor open. Returns: 1, or 0 (logged). */
int PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
    PRESParticipant *participant, const MIGRtpsGuid *localGuid, const MIGRtpsGuid *remotePrefix,
    const REDAWeakReference *recordReference, const PRESParticipantProperty *remoteProperty,
    int cryptoTokensPending, int secondary, REDAWorker *worker);

#endif
