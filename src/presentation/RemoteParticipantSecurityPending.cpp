/* The call the participant makes of its local security session's release,
 * whose module is not built yet. It refuses loudly: a call that would have
 * work to do logs the precondition failure and reports failure; one
 * with nothing to release does nothing. A program that brings its own
 * body (the presentation tests' doubles) runs that one instead: this file
 * holds nothing else, so a static link leaves it out and a shared layer's
 * copy gives way to the program's.
 * Layer: presentation. Threads: any. */
#include "presentation/RemoteParticipant.h"

#include "presentation/ParticipantImpl.h"

namespace {

const char *const NOT_BUILT = "security session release (not built)";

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
