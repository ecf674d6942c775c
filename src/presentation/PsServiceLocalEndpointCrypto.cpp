/* PsServiceLocalEndpointCrypto: registration and release of a local
 * endpoint's own crypto handle (PsServiceLocalEndpointCrypto.h). */
#include "presentation/PsServiceLocalEndpointCrypto.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceSecurityForward.h"

#include "platform/Log.h"

namespace {

/* A refused registration or release names the endpoint it was for. */
void logRefused(const char *context, const PRESParticipant *p, uint32_t oid, const char *what)
{
    // A release can get here with no participant, so the GUID parts are then logged as zeros; the
    // object id still tells which endpoint it was.
    PRESPsService_logError(context, &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxs,
                           p != nullptr ? p->guid.hostId : 0, p != nullptr ? p->guid.appId : 0,
                           p != nullptr ? p->guid.instanceId : 0, oid, what);
}

}  // namespace

bool PRESPsService_localEndpointNeedsCrypto(uint32_t oid, uint32_t mask)
{
    // Tested before the protection bits, because a mask such as 0x80000004 has one of them set and
    // still must not lead to a registration.
    if ((mask & 0x80000000u) != 0) return false;
    if (oid == PRES_PS_SERVICE_VOLATILE_SECURE_WRITER_OID ||
        oid == PRES_PS_SERVICE_VOLATILE_SECURE_READER_OID) {
        return false;
    }
    // One bit is enough. Protected discovery alone (0x2) lies outside 0x1C and gives false.
    return (mask & PRES_PS_SECURITY_SUBMESSAGE_OR_PAYLOAD_BITS) != 0;
}

int PRESPsService_registerLocalEndpointCrypto(PRESPsService *service, uint32_t oid, uint32_t mask,
                                              const PRESPropertyQosPolicy *properties,
                                              void **handle, const char *context)
{
    PRESParticipant *p = service->participant;
    // A handle already held ends the call here, so a repeated call neither registers twice nor
    // overwrites the handle that the release has to give back.
    if (*handle != nullptr || p == nullptr || p->security.forwarder == nullptr ||
        !PRESPsService_localEndpointNeedsCrypto(oid, mask)) {
        return 1;
    }
    const bool writer = PRESPsService_isLocalWriterKind(oid);
    auto registerLocal = PRESTrustPluginsForwarder_getSlot<PRESTrustRegisterLocalEndpointFunction>(
        p->security.forwarder, writer ? PRES_TRUST_SLOT_REGISTER_LOCAL_DATAWRITER
                                      : PRES_TRUST_SLOT_REGISTER_LOCAL_DATAREADER);
    // An empty slot and a plug-in that returns NULL both end as a refusal. *handle is written only
    // on success, so a later release finds NULL and does not call the plug-in.
    void *made = registerLocal != nullptr
                     ? registerLocal(p, p->security.cryptoHandle, properties)
                     : nullptr;
    if (made == nullptr) {
        logRefused(context, p, oid,
                   writer ? "register local datawriter" : "register local datareader");
        return 0;
    }
    *handle = made;
    return 1;
}

int PRESPsService_releaseLocalEndpointCrypto(PRESPsService *service, uint32_t oid, void **handle,
                                             const char *context)
{
    // Taken out of the record before the plug-in is called: whatever the outcome, a second release
    // finds NULL and returns 1, and the handle is never unregistered twice.
    void *held = *handle;
    *handle = nullptr;
    if (held == nullptr) return 1;
    PRESParticipant *p = service->participant;
    const bool writer = PRESPsService_isLocalWriterKind(oid);
    // Unlike in registration, a missing participant or forwarder is a failure here, since a handle
    // is held and cannot be given back.
    auto unregister =
        p != nullptr && p->security.forwarder != nullptr
            ? PRESTrustPluginsForwarder_getSlot<PRESTrustUnregisterEndpointFunction>(
                  p->security.forwarder, writer ? PRES_TRUST_SLOT_UNREGISTER_DATAWRITER
                                                : PRES_TRUST_SLOT_UNREGISTER_DATAREADER)
            : nullptr;
    if (unregister == nullptr || !unregister(p, held)) {
        logRefused(context, p, oid, writer ? "unregister_datawriter" : "unregister_datareader");
        return 0;
    }
    return 1;
}
