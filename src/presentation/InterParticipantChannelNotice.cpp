/* The participant's notices to its inter-participant (liveliness) channel
 * (RemoteParticipant.h): the channel is the one attached with
 * PRESParticipant_setInterParticipantChannel. Kept apart from the channel's
 * own functions so that a program bringing its own notice bodies links
 * those instead. Layer: presentation. Threads: tableEA held by the caller. */
#include "presentation/InterParticipantChannel.h"
#include "presentation/RemoteParticipant.h"

void PRESInterParticipant_changeAutomaticLivelinessRate(void *channel, const JIXNtpTime *rate,
                                                        int secure, REDAWorker *worker)
{
    if (channel == nullptr) return;
    PRESInterParticipant_changeAutomaticLivelinessRate(
        static_cast<PRESInterParticipant *>(channel), rate, secure, worker);
}

void PRESInterParticipant_changeManualLivelinessAsserted(void *channel, REDAWorker *worker)
{
    if (channel == nullptr) return;
    PRESInterParticipant_changeManualLivelinessAsserted(
        static_cast<PRESInterParticipant *>(channel), worker);
}
