/* The remote endpoint pair of a builtin channel in every service. */
#include "presentation/ParticipantBuiltinChannel.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"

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
