/* RemoteEndpointPermission: the access-control check of discovered
 * remote endpoints. */
#include "presentation/RemoteEndpointPermission.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"

#include "platform/Log.h"

namespace {

const char *const CONTEXT = "PRESParticipant_checkRemoteEndpoint";
const JIXLogMessageRecord LOG_ENDPOINT_FUNCTION_ERROR_xxxxxxxs = {
    0x217E201, "[Local Participant: %x %x %x] [Remote Participant: %x %x %x | Remote Endpoint: "
               "%x] !security function %s\n"};

void logFunctionError(const PRESParticipant *p, const MIGRtpsGuid *remote, const char *text)
{
    PRESParticipant_logError(CONTEXT, &LOG_ENDPOINT_FUNCTION_ERROR_xxxxxxxs, p->guid.hostId,
                             p->guid.appId, p->guid.instanceId, remote->hostId, remote->appId,
                             remote->instanceId, remote->objectId, text);
}

}  // namespace

int PRESParticipant_checkRemoteEndpoint(PRESParticipant *p, const MIGRtpsGuid *guid,
                                        const void *property, REDAWorker *worker,
                                        int *failReason)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_isAuthenticationEnabled(p) ||
        (guid->objectId & PRES_ENTITY_KIND_BUILTIN_BIT) != 0) {
        return 1;
    }
    const bool own = guid->hostId == p->guid.hostId && guid->appId == p->guid.appId &&
                     guid->instanceId == p->guid.instanceId;
    /* another participant's endpoints: its primary record's permissions,
     * counted in use until the plug-in is done with them (a
     * re-authentication or a removal of the peer on another thread
     * releases them only after) */
    void *permissions = p->security.permissionsHandle;
    int use = 0;
    if (!own) {
        PRESRemoteParticipantSecurityHandles remote;
        if (!PRESParticipant_useRemoteParticipantSecurityHandles(p, &remote, guid, CONTEXT, worker,
                                                                 failReason, &use)) {
            return 0;
        }
        permissions = remote.permissionsHandle;
    }
    const uint32_t kind = guid->objectId & 0x3fu;
    const bool writer = kind == 0x02u || kind == 0x03u;
    const PRESTrustPluginsForwarder *f = p->security.forwarder;
    auto check = f == nullptr ? nullptr
                              : PRESTrustPluginsForwarder_getSlot<PRESTrustCheckRemoteEndpointFunction>(
                                    f, writer ? PRES_TRUST_SLOT_CHECK_REMOTE_DATAWRITER
                                              : PRES_TRUST_SLOT_CHECK_REMOTE_DATAREADER);
    const bool accepted = check != nullptr && check(p, permissions, guid, property);
    if (!own) PRESParticipant_endRemoteSecurityHandlesUse(p, use);
    if (!accepted) {
        logFunctionError(p, guid, writer ? "check remote datawriter" : "check remote datareader");
        return 0;
    }
    return 1;
}
