/* The calls the participant makes of its security plug-ins' session code,
 * whose modules are not built yet. Each refuses loudly: a call that would
 * have work to do logs the precondition failure and reports failure; one
 * with nothing to release does nothing. A program that brings its own
 * bodies (the presentation tests' doubles) links those instead: this file
 * holds nothing else, so it is only linked when none is given.
 * Layer: presentation. Threads: any. */
#include "presentation/RemoteParticipant.h"

#include "presentation/ParticipantImpl.h"

namespace {

const char *const NOT_BUILT = "security and participant channels (not built)";

}  // namespace

void PRESParticipant_finalizeRemoteParticipantSecurity(PRESParticipant *,
                                                       PRESParticipantSecurityHandles *handles)
{
    if (handles == nullptr || (handles->cryptoHandle == nullptr &&
                               handles->identityHandle == nullptr &&
                               handles->permissionsHandle == nullptr)) {
        return;
    }
    PRESParticipant_logError("PRESParticipant_finalizeRemoteParticipantSecurity",
                             &JIX_LOG_PRECONDITION_FAILURE_s, NOT_BUILT);
}

int PRESParticipant_onAfterExistingRemoteParticipantAuthorized(PRESParticipant *,
                                                               const MIGRtpsGuid *,
                                                               const PRESParticipantProperty *,
                                                               int32_t, REDAWorker *)
{
    PRESParticipant_logError("PRESParticipant_onAfterExistingRemoteParticipantAuthorized",
                             &JIX_LOG_PRECONDITION_FAILURE_s, NOT_BUILT);
    return 0;
}

void PRESParticipant_finalizeRemoteParticipantSecurityState(
    PRESParticipant *, PRESRemoteParticipantSecurityState *state, REDAWorker *)
{
    if (state == nullptr || (state->authenticationRequestMessage == nullptr &&
                             state->lastHandshakeMessage == nullptr &&
                             state->participantCryptoTokenMessage == nullptr)) {
        return;
    }
    PRESParticipant_logError("PRESParticipant_finalizeRemoteParticipantSecurityState",
                             &JIX_LOG_PRECONDITION_FAILURE_s, NOT_BUILT);
}
