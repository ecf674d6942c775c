/* The verification of data a remote participant signed, with the identity
 * handle of its primary security record. Alone in this file so that a
 * program bringing its own (the announcement check tests' recorder)
 * links without it.
 * Layer: presentation. Threads: the caller's, the record's area held. */
#include "presentation/DiscoverySampleSecurityCheck.h"

#include "presentation/ParticipantImpl.h"

#include "platform/Log.h"

int PRESParticipant_verifySignedDataWithRemoteSecurity(PRESParticipant *p,
                                                       PRESRemoteParticipantSecurity *,
                                                       const MIGRtpsGuid *prefix,
                                                       const REDABuffer *, const REDABuffer *,
                                                       REDAWorker *)
{
    /* The primary security record keeps no identity handle yet. */
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_PARTICIPANT_SUBMODULE,
                       "PRESParticipant_verifySignedDataWithRemoteSecurity",
                       &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxxxs, p->guid.hostId,
                       p->guid.appId, p->guid.instanceId, prefix->hostId, prefix->appId,
                       prefix->instanceId,
                       "identity is not available for remote participant (not built)");
    return 0;
}
