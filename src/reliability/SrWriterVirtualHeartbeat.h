/* Reliable writer virtual heartbeat event: every virtualHeartbeatPeriod
 * it tells each remote reader that takes virtual heartbeats (callerValue
 * set, in use) and got none for a whole period which virtual writers and
 * virtual sequence numbers the writer can deliver, in a HEARTBEAT_VIRTUAL
 * to the reader's unicast destinations. Layer: reliability.
 *
 * Threads: the facade's event thread, with its worker; the writer's
 * record area (the group's exclusive area) is held from the writer's
 * lookup to the end of the run, each reader's area entered and left
 * within its step. Storage: the writer record's REDAWeakReference
 * (COMMEND_SR_WRITER_WRITER_STORAGE_COMPARE_LENGTH octets). */
#ifndef RELIABILITY_SRWRITERVIRTUALHEARTBEAT_H
#define RELIABILITY_SRWRITERVIRTUALHEARTBEAT_H

#include "reliability/SrWriterRecords.h"

#include "event/EventGenerator.h"

/* Asks the writer's sample listener for its writer-info list.
 * Returns: 1 with *listOut set, or 0 (logged "onWriterInfoListRequest"
 * under context) when the listener fails or hands back no list.
 * Requires: the writer's area held. */
int COMMENDSrWriterService_requestWriterInfoList(const COMMENDSrWriterServiceWriterRO *writerRO,
                                                 const COMMENDSrWriterServiceWriterRW *writerRW,
                                                 MIGRtpsWriterInfoList **listOut,
                                                 const char *context, REDAWorker *worker);

/* The virtual heartbeat event. Counts one more virtualHeartbeatCount and
 * asks for the writer-info list on every firing, then sends a
 * HEARTBEAT_VIRTUAL to every reader due (now - its
 * lastVirtualHeartbeatTime >= the period; a time never set counts as no
 * time elapsed). Never writes lastVirtualHeartbeatTime.
 * Returns: 1 to run again at *newTime = now + virtualHeartbeatPeriod
 * (INFINITE when either is), *newSnooze 0, also after a failure (logged)
 * once the writer is held; 1 at now + 1 s when the writer cannot be
 * reached (no destination array, its cursor or area refused); 0 when the
 * writer is gone (silent) or being destroyed, which ends the event for
 * the writer. */
int COMMENDSrWriterService_onSendHeartbeatVirtualEvent(const JIXEventGeneratorListener *listener,
                                                       JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                       const JIXNtpTime *now,
                                                       const JIXNtpTime *time,
                                                       const JIXNtpTime *snooze,
                                                       const void *storage, REDAWorker *worker);

#endif
