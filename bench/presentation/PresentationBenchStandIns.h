/* PresentationBenchStandIns: the bodies the participant's files refer to
 * whose modules are not built yet (the security parts of the remote
 * participant code, the inter-participant channel): each does nothing and
 * reports failure where it returns. Include from exactly one source of a
 * benchmark program (it defines the functions). Threads: any. */
#ifndef BENCH_PRESENTATION_PRESENTATIONBENCHSTANDINS_H
#define BENCH_PRESENTATION_PRESENTATIONBENCHSTANDINS_H

#include "presentation/RemoteParticipant.h"

void PRESInterParticipant_changeAutomaticLivelinessRate(void *, const JIXNtpTime *, int,
                                                        REDAWorker *)
{
}
void PRESInterParticipant_changeManualLivelinessAsserted(void *, REDAWorker *) {}
void PRESParticipant_finalizeRemoteParticipantSecurity(PRESParticipant *,
                                                       PRESParticipantSecurityHandles *)
{
}
int PRESSecurityChannel_write(void *, int32_t, const MIGRtpsGuid *, void *, REDAWorker *)
{
    return 0;
}
int PRESParticipant_onAfterExistingRemoteParticipantAuthorized(PRESParticipant *,
                                                               const MIGRtpsGuid *,
                                                               const PRESParticipantProperty *,
                                                               int32_t, REDAWorker *)
{
    return 0;
}
void PRESParticipant_finalizeRemoteParticipantSecurityState(PRESParticipant *,
                                                            PRESRemoteParticipantSecurityState *,
                                                            REDAWorker *)
{
}

#endif
