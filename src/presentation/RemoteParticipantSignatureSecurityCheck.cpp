/* The verification of data a remote participant signed, with the identity
 * handle of the given security record. Alone in this file so that a
 * program bringing its own (the announcement check tests' recorder)
 * links without it.
 * Layer: presentation. Threads: the caller's, the record's area held. */
#include "presentation/DiscoverySampleSecurityCheck.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/RemoteParticipantSecurity.h"

#include "platform/Log.h"

namespace {

void logFunctionError(const PRESParticipant *p, const MIGRtpsGuid *prefix, const char *text)
{
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_PARTICIPANT_SUBMODULE,
                       "PRESParticipant_verifySignedDataWithRemoteSecurity",
                       &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxxxs, p->guid.hostId,
                       p->guid.appId, p->guid.instanceId, prefix->hostId, prefix->appId,
                       prefix->instanceId, text);
}

}  // namespace

int PRESParticipant_verifySignedDataWithRemoteSecurity(PRESParticipant *p,
                                                       PRESRemoteParticipantSecurity *security,
                                                       const MIGRtpsGuid *prefix,
                                                       const REDABuffer *data,
                                                       const REDABuffer *signature, REDAWorker *)
{
    if (security->remoteIdentityHandle == nullptr) {
        logFunctionError(p, prefix, "identity is not available for remote participant");
        return 0;
    }
    const PRESTrustPluginsForwarder *f = p->security.forwarder;
    auto verify = f == nullptr ? nullptr
                               : PRESTrustPluginsForwarder_getSlot<
                                     PRESTrustVerifyPrivateSignatureFunction>(
                                     f, PRES_TRUST_SLOT_VERIFY_PRIVATE_SIGNATURE);
    if (verify == nullptr || !verify(p, data, signature, security->remoteIdentityHandle)) {
        logFunctionError(p, prefix, "verify_private_signature");
        return 0;
    }
    return 1;
}
