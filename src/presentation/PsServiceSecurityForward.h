/* PsServiceSecurityForward: the crypto work of a match between a local and
 * a remote endpoint when the participant has security plug-ins: the
 * registration of the remote endpoint with the crypto plug-in, the local
 * endpoint's crypto tokens sent to the remote side, tokens that arrived
 * before the match, the removal of all that when the match ends, and the
 * encode and decode hooks of protected submessages and messages.
 *
 * The plug-ins are reached through the participant's forwarder
 * (PRESTrustPluginsForwarder, called by position); the slots this module
 * calls and their signatures are below. The token messages travel through
 * the service's token channel (PRESPsServiceTokenChannel, PsServiceEndpoint.h).
 *
 * Layer: presentation. Threads: assert and remove run on the thread that
 * makes or ends the match, the match record held open by the caller (its
 * local endpoint's group area); encode and decode run on sending and
 * receive threads through the match tables' security cursor slot
 * (PRES_PS_SERVICE_MATCH_SECURITY_SLOT). Ownership: a match's remote
 * crypto handle and token message are the match record's from assert
 * until remove; everything else is borrowed. */
#ifndef PRESENTATION_PSSERVICESECURITYFORWARD_H
#define PRESENTATION_PSSERVICESECURITYFORWARD_H

#include "presentation/Participant.h"
#include "presentation/PresentationTypes.h"
#include "presentation/PsServiceImpl.h"

#include "datastruct/Worker.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* ------------------------------------------------------------------------
 * The forwarder slots called here (slot N is the forwarder's
 * slots[N - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT]) */

constexpr int PRES_TRUST_SLOT_UNREGISTER_DATAREADER = 15;
constexpr int PRES_TRUST_SLOT_UNREGISTER_DATAWRITER = 16;
constexpr int PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT = 23;
constexpr int PRES_TRUST_SLOT_CHECK_MATCH_PERMISSIONS = 24;
constexpr int PRES_TRUST_SLOT_SET_REMOTE_DATAWRITER_TOKENS = 26;
constexpr int PRES_TRUST_SLOT_SET_REMOTE_DATAREADER_TOKENS = 27;
constexpr int PRES_TRUST_SLOT_CREATE_LOCAL_ENDPOINT_TOKENS = 28;
constexpr int PRES_TRUST_SLOT_ENCODE_DATAWRITER_SUBMESSAGE = 29;
constexpr int PRES_TRUST_SLOT_ENCODE_DATAREADER_SUBMESSAGE = 30;
constexpr int PRES_TRUST_SLOT_ENCODE_RTPS_MESSAGE = 31;

/* Endpoint classes the registration and permission slots choose by. */
constexpr int32_t PRES_SECURITY_ENDPOINT_CLASS_WRITER = 2;
constexpr int32_t PRES_SECURITY_ENDPOINT_CLASS_READER = 1;

/* Slots 15, 16: releases a matched remote endpoint's crypto handle. */
typedef int (*PRESTrustUnregisterEndpointFunction)(PRESParticipant *participant,
                                                   void *cryptoHandle);
/* Slot 23: registers a matched remote endpoint of endpointClass (the
 * remote side's) for the local endpoint's crypto handle. Returns: the
 * remote endpoint's crypto handle, or NULL. */
typedef void *(*PRESTrustRegisterMatchedRemoteEndpointFunction)(PRESParticipant *participant,
                                                                void *localCryptoHandle,
                                                                void *remoteParticipantCryptoHandle,
                                                                void *sharedSecretHandle,
                                                                int32_t endpointClass);
/* Slot 24: may the local endpoint of endpointClass match with the remote
 * participant's? */
typedef int (*PRESTrustCheckMatchPermissionsFunction)(PRESParticipant *participant,
                                                      void *localPermissionsHandle,
                                                      void *remotePermissionsHandle,
                                                      int32_t endpointClass);
/* Slots 26, 27: hands the remote endpoint's crypto tokens (a token
 * channel sample) to the plug-in for the match. */
typedef int (*PRESTrustSetRemoteEndpointTokensFunction)(PRESParticipant *participant,
                                                        void *localCryptoHandle,
                                                        void *remoteCryptoHandle,
                                                        const void *message);
/* Slot 28: fills message with the local endpoint's crypto tokens for the
 * remote endpoint. */
typedef int (*PRESTrustCreateLocalEndpointTokensFunction)(PRESParticipant *participant,
                                                          void *message, void *localCryptoHandle,
                                                          void *remoteCryptoHandle,
                                                          const MIGRtpsGuid *localGuid,
                                                          const MIGRtpsGuid *remoteGuid);
/* Slots 29 to 31: encodes input into output (length, or flags, as the
 * message generator passes them) with cryptoHandle; match is the match's
 * read-write area (NULL when none was looked up) and found whether one
 * was. */
typedef int (*PRESTrustEncodeFunction)(PRESParticipant *participant, const void *input,
                                       void *output, uint32_t length, void *cryptoHandle,
                                       const void *match, int32_t found);

/* ------------------------------------------------------------------------
 * Records */

/* The local endpoint's part of a match's security: its security
 * attributes (protection flags: bit 0 access-protected, 0x1C the
 * protection bits) and its crypto handle (NULL: it needs none). */
struct PRESPsServiceLocalEndpointSecurity {
    PRESEndpointSecurity attributes;
    void *cryptoHandle;
};

/* Fail reason of PRESPsService_removePendingMatch when nothing is parked. */
constexpr int PRES_PS_SERVICE_RETCODE_NO_PENDING_MATCH = 0x20d1008;

/* Object ids of the secure volatile message writer and reader
 * (PsServiceImpl.h), which exchange no tokens. */
constexpr uint32_t PRES_PS_SERVICE_VOLATILE_SECURE_WRITER_OID = 0xff0202c3u;

/* ------------------------------------------------------------------------
 * Operations */

/* Registers the remote endpoint of key {remote GUID, local object id}
 * with the crypto plug-in and stores its handle in match: with the
 * remote participant's crypto handle ("remoteParticipant" record, or the
 * local participant's own for its own prefix); first the match
 * permissions when bit 0 of the local attributes is set and the remote
 * endpoint is not builtin. Nothing to do (1) without security plug-ins,
 * when the match already holds a remote handle, or when local has no
 * crypto handle and force is 0. Returns: 1, or 0 (logged) with no
 * remote handle left in match; failReason (optional) then tells a
 * registration the plug-in could not make, or a remote participant record
 * the worker's cursor could not be made for (PRES_RETCODE_OUT_OF_RESOURCES),
 * from a refusal (PRES_RETCODE_ERROR). */
int PRESParticipant_processMatchedRemoteEndpointSecurity(
    PRESParticipant *participant, PRESPsServiceMatchingRW *match, uint32_t localObjectId,
    const MIGRtpsGuid *remoteGuid, const PRESPsServiceLocalEndpointSecurity *local, int force,
    REDAWorker *worker, int *failReason = nullptr);

/* Removes the pending record cursor stands on (table: its name, for
 * the lines; context: the caller's), its parked message given back to
 * the token channel first. The table must be locked by cursor.
 * Returns: 1, or 0 (logged: "!modify" or "!remove record"). */
int PRESPsService_removePendingRecordAtCursor(PRESPsService *service, REDACursor *cursor,
                                              const char *table, const char *context,
                                              REDAWorker *worker);

/* Gives the tokens parked for key (they came before the match) to the
 * plug-in for the match (local: the local endpoint's; remoteCryptoHandle
 * the match's), returns the message to the token channel and removes the
 * parked record. The table is the writer one for a local writer kind (2,
 * 3), else the reader one. A refusing plug-in keeps the record. Without
 * a remote crypto handle the tokens are dropped unapplied with the
 * security line and the call fails.
 * Returns: 1 with *failReason PRES_RETCODE_OK; 0 with *failReason
 * PRES_PS_SERVICE_RETCODE_NO_PENDING_MATCH when nothing is parked (or the
 * service has no pending tables), silently; 0 with
 * PRES_RETCODE_OUT_OF_RESOURCES (logged) when the worker's cursor on the
 * table could not be made, the tokens kept; else 0 with
 * PRES_RETCODE_ERROR (logged). */
int PRESPsService_removePendingMatch(PRESPsService *service, const PRESPsServiceMatchKey *key,
                                     const PRESPsServiceLocalEndpointSecurity *local,
                                     void *remoteCryptoHandle, int *failReason, REDAWorker *worker);

/* The security of a new match (match: its open read-write area; key
 * {remote GUID, local object id}; protectedFlag: any of bits 0x1C of the
 * endpoint security mask; sessionCount: a local writer's sessions, or
 * what a local reader's caller passes): the remote endpoint registered;
 * the secure volatile endpoints crypto-ready at once; tokens parked
 * before the match make it crypto-ready; a local endpoint with a crypto
 * handle sends its tokens (a writer one message per session, its object
 * id raised by 256 each; a reader one, the remote object id lowered by
 * sessionCount x 256) through the token channel, keeping the message in
 * the match. Without security plug-ins: 1, nothing touched.
 * Returns: 1, or 0 (logged) with the match's security state removed;
 * failReason (optional) then is PRES_RETCODE_OUT_OF_RESOURCES when the
 * remote endpoint's registration, the token message or the parked tokens'
 * record could not be had (another try may succeed), else
 * PRES_RETCODE_ERROR (a refusal). */
int PRESPsService_assertMatchSecurity(PRESPsService *service,
                                      const PRESPsServiceLocalEndpointSecurity *local,
                                      int protectedFlag, const PRESPsServiceMatchKey *key,
                                      int32_t sessionCount, PRESPsServiceMatchingRW *match,
                                      REDAWorker *worker, int *failReason = nullptr);

/* Removes the match's security state: its token message goes back to the
 * token channel, its remote crypto handle is unregistered (as a remote
 * reader of a local writer, or a remote writer of a local reader) and
 * forgotten. Returns: 1 (also with nothing to remove or no plug-ins), or
 * 0 (logged) when a step failed; the state is cleared all the same. */
int PRESPsService_removeMatchSecurity(PRESPsService *service, const MIGRtpsGuid *localGuid,
                                      const MIGRtpsGuid *remoteGuid, PRESPsServiceMatchingRW *match,
                                      REDAWorker *worker);

/* The encode hook: encodes with the writer (local writer object id),
 * reader (local reader) or whole-message (anything else, with the
 * participant's crypto handle) slot; an endpoint without cryptoHandle
 * uses its match's remote crypto handle, the match found by key {remote
 * prefix and object id of remote, local object id}. service is the hook's
 * listener parameter. Returns: the slot's result, or 0 (logged) when a
 * needed match is missing or there are no plug-ins. */
int PRESPsService_forwardEncode(PRESPsService *service, const void *input, void *output,
                                uint32_t length, uint32_t localObjectId, void *cryptoHandle,
                                const MIGRtpsGuid *remote, REDAWorker *worker);

/* The decode hook: PRESParticipant_decode of input into output (kind its
 * isWholeMessage argument). Kind 0 locks both match tables for the call,
 * so that no match changes while the plug-in looks matches up.
 * Returns: 1, or 0 (logged; the message is dropped). */
int PRESPsService_forwardDecode(PRESPsService *service, REDABuffer *output, const REDABuffer *input,
                                int kind, const MIGRtpsGuid *source, REDAWorker *worker);

/* Fills the service's two forwarding listeners (forwardEncode and
 * forwardDecode behind the generator's and interpreter's hook shapes,
 * the service as parameter) and installs them in the facade's message
 * generator and interpreter; nothing is installed without a facade. */
void PRESPsService_installForwarders(PRESPsService *service);

/* Takes the service's forwarding listeners out of the facade's message
 * generator and interpreter again where they are still installed, so
 * that neither calls into a freed service. */
void PRESPsService_removeForwarders(PRESPsService *service);

#endif
