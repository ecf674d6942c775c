/* The remote endpoint pair of a builtin channel in every service. */
#include "presentation/ParticipantBuiltinChannel.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/PsServiceEndpoint.h"

#include <cstring>

int PRESParticipant_assertRemoteEndpointPairForAllServices(
    PRESParticipant *participant, int *failReason, const MIGRtpsGuid *writerGuid,
    const MIGRtpsGuid *readerGuid, const void *writerProperty, const void *readerProperty,
    REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    int ok = 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&participant->serviceList);
         ok && n != nullptr; n = REDAInlineListNode_getNext(n)) {
        const int32_t serviceId = reinterpret_cast<PRESParticipantServiceNode *>(n)->serviceId;
        const MIGRtpsGuid *guids[2] = {writerGuid, readerGuid};
        const void *properties[2] = {writerProperty, readerProperty};
        for (int i = 0; ok && i < 2; ++i) {
            if (guids[i] == nullptr) continue;
            reason = PRES_RETCODE_ERROR;
            if (!PRESParticipant_assertRemoteEndpoint(participant, &reason, serviceId, guids[i],
                                                      properties[i], worker) &&
                reason != PRES_RETCODE_IGNORED) {
                ok = 0;
            }
        }
    }
    if (failReason != nullptr) *failReason = reason;
    return ok;
}

namespace {

constexpr JIXNtpTime INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
constexpr uint32_t SECURITY_ATTRIBUTES_DEFAULT = 0x80000000u;

}  // namespace

void PRESParticipant_setBuiltinRemoteWriterDefaults(PRESPsServiceRemoteWriterProperty *w)
{
    std::memset(w, 0, sizeof *w);
    w->unicastLocator.derived = 1;
    w->reliabilityQosPolicy.kind = PRES_RELIABILITY_RELIABLE;
    w->expectsAck = 1;
    w->sendQueueSize = 1;
    w->strength = 1;
    w->livelinessQosPolicy = {0, INFINITE, 3};
    w->durabilityQosPolicy = {0, 1};
    w->durabilityServiceQosPolicy.history = {0, 1, 1};
    w->sourceTimestampTolerance = {0, 0x19999999u}; /* 100 ms */
    w->deadlineQosPolicy = INFINITE;
    w->lifespanQosPolicy = INFINITE;
    w->protocolVersion = 0x0201;
    w->vendorId = MIG_RTPS_VENDOR_ID;
    w->productVersion = {0, 0, '0', 0};
    w->securityAttributes = SECURITY_ATTRIBUTES_DEFAULT;
    w->channelCount = 1;
}

void PRESParticipant_setBuiltinRemoteReaderDefaults(PRESPsServiceRemoteReaderProperty *r)
{
    std::memset(r, 0, sizeof *r);
    r->unicastLocator.derived = 1;
    r->durabilityQosPolicy = {0, 1};
    r->reliabilityQosPolicy.kind = PRES_RELIABILITY_BEST_EFFORT;
    r->recvQueueSize = 1;
    r->livelinessQosPolicy = {0, INFINITE, 3};
    r->sourceTimestampTolerance = {30, 0};
    r->deadlineQosPolicy = INFINITE;
    r->protocolVersion = 0x0201;
    r->vendorId = MIG_RTPS_VENDOR_ID;
    r->productVersion = {0, 0, '0', 0};
    r->expectsVirtualHB = 1;
    r->securityAttributes = SECURITY_ATTRIBUTES_DEFAULT;
}

namespace {

typedef int (*EnableGroupSlot)(PRESService *, int *, PRESGroup *, REDAWorker *);
typedef int (*EnableEndpointSlot)(PRESService *, int *, PRESLocalEndpoint *, REDAWorker *);
typedef int (*DestroyEndpointSlot)(PRESService *, int *, PRESGroup *, PRESLocalEndpoint *,
                                   REDAWorker *);
typedef int (*SetListenerSlot)(PRESService *, int *, PRESLocalEndpoint *, const void *, uint32_t,
                               REDAWorker *);

}  // namespace

PRESGroup *PRESParticipant_createBuiltinGroup(PRESParticipant *participant, int32_t serviceId,
                                              int32_t kind, REDAExclusiveArea *groupEA,
                                              REDAWorker *worker)
{
    PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
    p.serviceId = serviceId;
    p.autoenableCreatedEntities = 0;
    p.vendorSpecificEntity = 1;
    int reason = PRES_RETCODE_ERROR;
    return PRESParticipant_createGroup(participant, &reason, nullptr, serviceId, kind, &p,
                                       nullptr, 0x1EEFFF, groupEA, worker);
}

int PRESParticipant_enableBuiltinGroup(PRESParticipant *participant, int32_t serviceId,
                                       PRESGroup *group, REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    PRESService *s = PRESParticipant_getService(participant, serviceId);
    return s != nullptr && s->enableGroup != nullptr &&
           reinterpret_cast<EnableGroupSlot>(s->enableGroup)(s, &reason, group, worker);
}

int PRESParticipant_enableBuiltinEndpoint(PRESParticipant *participant, int32_t serviceId,
                                          void *endpoint, REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    PRESService *s = PRESParticipant_getService(participant, serviceId);
    return s != nullptr && s->enableLocalEndpoint != nullptr &&
           reinterpret_cast<EnableEndpointSlot>(s->enableLocalEndpoint)(
               s, &reason, static_cast<PRESLocalEndpoint *>(endpoint), worker);
}

int PRESParticipant_setBuiltinEndpointListener(PRESParticipant *participant, int32_t serviceId,
                                               void *endpoint, const void *listener,
                                               uint32_t mask, REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    PRESService *s = PRESParticipant_getService(participant, serviceId);
    return s != nullptr && s->setLocalEndpointListener != nullptr &&
           reinterpret_cast<SetListenerSlot>(s->setLocalEndpointListener)(
               s, &reason, static_cast<PRESLocalEndpoint *>(endpoint), listener, mask, worker);
}

int PRESParticipant_destroyBuiltinEndpoint(PRESParticipant *participant, int32_t serviceId,
                                           PRESGroup *group, void *endpoint, REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    PRESService *s = PRESParticipant_getService(participant, serviceId);
    return s != nullptr && s->destroyLocalEndpoint != nullptr &&
           reinterpret_cast<DestroyEndpointSlot>(s->destroyLocalEndpoint)(
               s, &reason, group, static_cast<PRESLocalEndpoint *>(endpoint), worker);
}
