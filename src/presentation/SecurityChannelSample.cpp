/* The security channel's samples and their identity stamping
 * (SecurityChannel.h). Alone in this file so that a program bringing its
 * own bodies of these three (the presentation tests' recording doubles)
 * links without them, static links included.
 * Layer: presentation. Threads: as SecurityChannel.h says. */
#include "presentation/SecurityChannel.h"
#include "presentation/SecurityChannelImpl.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/PsServicePropertyCheck.h"

#include "platform/Log.h"

#include <cstring>

// Hands out and takes back the channel's message samples and stamps them with an identity, leaving
// the work on the sample itself to the channel's forwarder. Each function refuses a null channel
// with a logged precondition failure, then describes its request in a call record from
// PRESSecurityChannel_callOf. A sample from getSample goes back through returnSample; the
// service's sequence counter, reached through its route, is advanced for each stamp.
void *PRESSecurityChannel_getSample(PRESSecurityChannel *c, int32_t serviceId, const void *source)
{
    if (c == nullptr) {
        PRESParticipant_logError("PRESSecurityChannel_getSample",
                                 &JIX_LOG_PRECONDITION_FAILURE_s, "security channel");
        return nullptr;
    }
    PRESBuiltinChannelForwarderCall call = PRESSecurityChannel_callOf(c, serviceId, source);
    void *message = c->forwarder->createSample(&call);
    // The failure is logged only; the null then falls through to the return, so the caller still
    // has to test for it.
    if (message == nullptr) {
        PRESParticipant_logError("PRESSecurityChannel_getSample", &JIX_LOG_GET_FAILURE_s,
                                 "participant generic message sample");
    }
    return message;
}

int PRESSecurityChannel_returnSample(PRESSecurityChannel *c, void *message, int32_t serviceId)
{
    if (c == nullptr) {
        PRESParticipant_logError("PRESSecurityChannel_returnSample",
                                 &JIX_LOG_PRECONDITION_FAILURE_s, "security channel");
        return 0;
    }
    PRESBuiltinChannelForwarderCall call = PRESSecurityChannel_callOf(c, serviceId, nullptr);
    c->forwarder->deleteSample(&call, message);
    return 1;
}

int PRESSecurityChannel_generateSampleMetaData(PRESSecurityChannel *c, int32_t serviceId,
                                               void *message,
                                               const PRESParticipantGenericMessage *related)
{
    if (c == nullptr) {
        PRESParticipant_logError("PRESSecurityChannel_generateSampleMetaData",
                                 &JIX_LOG_PRECONDITION_FAILURE_s, "security channel");
        return 0;
    }
    PRESSecurityChannelRoute route;
    // The route is looked up before the counter is touched, so an unsupported service uses up no
    // sequence number.
    if (!PRESSecurityChannel_routeOf(c, serviceId, &route)) {
        PRESParticipant_logError("PRESSecurityChannel_generateSampleMetaData",
                                 &PRES_LOG_SECURITY_CHANNEL_NOT_SUPPORTED_SERVICE_ds, static_cast<int>(serviceId),
                                 PRESSecurityChannel_serviceClassName(serviceId));
        return 0;
    }
    PRESParticipantGenericMessage meta;
    // The zero fill is what leaves relatedMessageIdentity zero when related is null.
    std::memset(&meta, 0, sizeof meta);
    meta.messageIdentity.sourceGuid = c->participant->guid;
    meta.messageIdentity.sourceGuid.objectId = route.writerOid;
    /* SecurityChannel.cpp, design note 1 */
    const uint64_t sn = __atomic_fetch_add(route.sequenceNumber, 1, __ATOMIC_RELAXED);
    // The fetch-add gave the value before the increment. It is split into two 32-bit halves:
    // 0x100000002 gives high 1 and low 2.
    meta.messageIdentity.sequenceNumber.high = static_cast<int32_t>(sn >> 32);
    meta.messageIdentity.sequenceNumber.low = static_cast<uint32_t>(sn);
    if (related != nullptr) meta.relatedMessageIdentity = related->messageIdentity;
    PRESBuiltinChannelForwarderCall call = PRESSecurityChannel_callOf(c, serviceId, nullptr);
    void *out = message;
    // A failed transform does not give the number back, so the sequence can have gaps.
    return c->forwarder->transformSampleFromPres(&call, &out, &meta) ? 1 : 0;
}
