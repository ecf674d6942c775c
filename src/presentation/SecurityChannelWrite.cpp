/* The participant's entry to its security channel's write
 * (SecurityChannel.h). Alone in this file so that a program bringing its
 * own (the presentation tests' recording double) links without it.
 * Layer: presentation. Threads: as PRESSecurityChannel_writeMessage. */
#include "presentation/SecurityChannel.h"

#include "presentation/ParticipantImpl.h"

int PRESSecurityChannel_write(PRESSecurityChannel *channel, int32_t serviceId,
                              const MIGRtpsGuid *remotePrefix, void *message, REDAWorker *worker)
{
    if (channel == nullptr) {
        PRESParticipant_logError("PRESSecurityChannel_write", &JIX_LOG_PRECONDITION_FAILURE_s,
                                 "security channel");
        return 0;
    }
    return PRESSecurityChannel_writeMessage(channel, serviceId, remotePrefix, message, worker);
}
