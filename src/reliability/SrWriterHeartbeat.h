/* Reliable writer heartbeat events. The periodic event runs every
 * currentHeartbeatPeriod per writer: it heartbeats the readers that still
 * have unacknowledged samples, makes readers inactive after too many
 * unanswered heartbeats, recomputes the writer's first unacknowledged
 * sequence number and the counts that go with it, and hands late-joining
 * readers to the late-joiner event, which heartbeats them every
 * lateJoinerHeartbeatPeriod until they caught up. Layer: reliability.
 *
 * Threads: both run on the facade's event thread inside the worker's
 * event cursor on "srw writer" (the writer's record area held), entering
 * group and locator areas one at a time; listener calls are made with the
 * writer's area held. Storage of both:
 * COMMENDSrWriterServiceHeartbeatEventStorage {selfWR, heartbeatEventEpoch}
 * compared over COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH octets. */
#ifndef RELIABILITY_SRWRITERHEARTBEAT_H
#define RELIABILITY_SRWRITERHEARTBEAT_H

#include "reliability/SrWriterRecords.h"

#include "event/EventGenerator.h"

struct COMMENDSrWriterService;

/* Heartbeat kinds given to the message generator. */
constexpr int COMMEND_SR_WRITER_HEARTBEAT_KIND_PLAIN = 1;
constexpr int COMMEND_SR_WRITER_HEARTBEAT_KIND_BATCH = 2;
constexpr int COMMEND_SR_WRITER_HEARTBEAT_KIND_SESSION = 3;

/* Returns: the last number of a HEARTBEAT starting at first: announced
 * (the highest announced to the reader), but never below first - 1.
 * Samples announced to no destination may be gone from the history
 * already, and a range ending lower is malformed. */
inline REDASequenceNumber COMMENDSrWriterService_heartbeatLastSn(
    const REDASequenceNumber &first, const REDASequenceNumber &announced)
{
    const REDASequenceNumber belowFirst = REDASequenceNumber_predecessor(first);
    return REDASequenceNumber_isBefore(announced, belowFirst) ? belowFirst : announced;
}

/* Returns: the kind of the writer's heartbeats (batch, session, plain). */
int COMMENDSrWriterService_heartbeatKind(const COMMENDSrWriterServiceWriterRW *writerRW);

/* Posts the late-joiner event of writerRW at now with snooze
 * lateJoinerHeartbeatPeriod and sets lateJoinerHeartbeatEventPosted.
 * Returns: 1, or 0 (logged "!add event late joiner heartbeat"). */
int COMMENDSrWriterService_postLateJoinerHeartbeatEvent(COMMENDSrWriterService *service,
                                                        COMMENDSrWriterServiceWriterRW *writerRW,
                                                        const JIXNtpTime *now);

/* The periodic heartbeat event. Returns: 1 to run again at now +
 * currentHeartbeatPeriod while the storage's epoch is the writer's
 * heartbeatEventEpoch, also after a failure half way (logged); 1 at now +
 * 1 s when the writer cannot be reached (no destination array, its cursor
 * or area refused); 0 when the writer is gone or being destroyed, the
 * epoch changed, or its area could not be taken back. */
int COMMENDSrWriterService_onSendHeartbeatEvent(const JIXEventGeneratorListener *listener,
                                                JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                const JIXNtpTime *now, const JIXNtpTime *time,
                                                const JIXNtpTime *snooze, const void *storage,
                                                REDAWorker *worker);

/* The late-joiner heartbeat event. Returns: 1 to run again (one second
 * later when the writer could not be reached, else now +
 * lateJoinerHeartbeatPeriod); 0 when the writer is gone, no late joiner
 * was heartbeated in this run, the epoch changed, or an announced-range
 * or locator failure happened; lateJoinerHeartbeatEventPosted then 0. */
int COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *time, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker);

#endif
