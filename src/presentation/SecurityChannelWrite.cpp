/* The participant's untyped entry to its security channel's write
 * (RemoteParticipant.h). Alone in this file so that a program bringing
 * its own (the presentation tests' recording double) links without it.
 * Layer: presentation. Threads: as PRESSecurityChannel_writeMessage. */
#include "presentation/SecurityChannel.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/RemoteParticipant.h"

int PRESSecurityChannel_write(void *channel, int32_t serviceId, const MIGRtpsGuid *remoteGuid,
                              void *message, REDAWorker *worker)
{
    if (channel == nullptr) {
        PRESParticipant_logError("PRESSecurityChannel_write", &JIX_LOG_PRECONDITION_FAILURE_s,
                                 "security channel");
        return 0;
    }
    return PRESSecurityChannel_writeMessage(static_cast<PRESSecurityChannel *>(channel),
                                            serviceId, remoteGuid, message, worker);
}
