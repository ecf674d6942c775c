/* The calls the participant makes of its local security session's release
 * and of its security channel, whose modules are not built yet. Each refuses
 * loudly: a call that would have work to do logs the precondition failure and reports failure; one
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

int PRESSecurityChannel_write(void *, int32_t, const MIGRtpsGuid *, void *, REDAWorker *)
{
    PRESParticipant_logError("PRESSecurityChannel_write", &JIX_LOG_PRECONDITION_FAILURE_s,
                             NOT_BUILT);
    return 0;
}

void *PRESSecurityChannel_getSample(void *, int32_t, const void *)
{
    PRESParticipant_logError("PRESSecurityChannel_getSample", &JIX_LOG_PRECONDITION_FAILURE_s,
                             NOT_BUILT);
    return nullptr;
}

int PRESSecurityChannel_returnSample(void *, void *, int32_t)
{
    PRESParticipant_logError("PRESSecurityChannel_returnSample", &JIX_LOG_PRECONDITION_FAILURE_s,
                             NOT_BUILT);
    return 0;
}

int PRESSecurityChannel_generateSampleMetaData(void *, int32_t, void *,
                                               const PRESParticipantGenericMessageHeader *)
{
    PRESParticipant_logError("PRESSecurityChannel_generateSampleMetaData",
                             &JIX_LOG_PRECONDITION_FAILURE_s, NOT_BUILT);
    return 0;
}
