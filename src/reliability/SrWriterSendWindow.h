/* Reliable writer send window and acknowledgment-delay events. The
 * send-window event resizes a writer's send window every update period:
 * it grows while readers keep up and shrinks when they ask for repairs
 * (by NACK count, mode 1, or by the ratio of writes to repairs, mode 0).
 * The acknowledgment-delay event serves readers that send no positive
 * acknowledgments: it shortens the keep duration while they stay quiet and
 * moves the writer's first unacknowledged sequence number as samples'
 * keep durations elapse. Layer: reliability.
 *
 * Threads: both run on the facade's event thread with the writer's record
 * area held through the worker's event cursor; listener calls happen
 * inside that hold. Storage of both events: the writer's selfWR. */
#ifndef RELIABILITY_SRWRITERSENDWINDOW_H
#define RELIABILITY_SRWRITERSENDWINDOW_H

#include "reliability/SrWriterRecords.h"

#include "event/EventGenerator.h"
#include "platform/Log.h"

/* Logged (local-status level) when mode 1 resizes the window. */
extern const JIXLogMessageRecord COMMEND_LOG_PUBLISHER_SEND_WINDOW_SIZE_DECREASED_d;
extern const JIXLogMessageRecord COMMEND_LOG_PUBLISHER_SEND_WINDOW_SIZE_INCREASED_d;

/* Returns: the window after one shrink: size x decreaseFactor / 100,
 * computed in 64 bits, raised to minSize and held at or below maxSize;
 * size itself when it is not above minSize. */
int32_t COMMENDSrWriterService_shrinkSendWindow(int32_t size, int32_t decreaseFactor,
                                                int32_t minSize, int32_t maxSize);
/* Returns: the window after one growth: n = size x increaseFactor / 100
 * in 64 bits; size + 1 when n is not above size, maxSize when n exceeds
 * it, else n; size itself when it is not below maxSize. */
int32_t COMMENDSrWriterService_growSendWindow(int32_t size, int32_t increaseFactor,
                                              int32_t maxSize);
/* Returns: duration x factor x 655 / 65536 on its 64-bit seconds-and-
 * fraction value, truncated to the low 64 bits (factor in percent). */
JIXNtpTime COMMENDSrWriterService_scaleKeepDuration(const JIXNtpTime &duration, int32_t factor);

/* The send-window event. Returns: 1 to run again at *newTime (now +
 * sendWindowUpdatePeriod; now + 1 s when the writer's cursor or area was
 * refused), 0 to drop it (writer gone or being destroyed, which clears
 * sendWindowEventPosted). */
int COMMENDSrWriterService_onSendWindowEvent(const JIXEventGeneratorListener *listener,
                                             JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                             const JIXNtpTime *now, const JIXNtpTime *time,
                                             const JIXNtpTime *snooze, const void *storage,
                                             REDAWorker *worker);

/* The acknowledgment-delay event. Returns: 1 to run again at the next
 * keep-duration expiry (else the last run + minKeepDuration; now +
 * minKeepDuration when the publication service failed the update; now + 1 s
 * when the writer's cursor or area was refused), 0 to drop it (no reader
 * without positive acknowledgments, everything elapsed, the writer gone or
 * being destroyed). */
int COMMENDSrWriterService_onAckDelayUpdateEvent(const JIXEventGeneratorListener *listener,
                                                 JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                 const JIXNtpTime *now, const JIXNtpTime *time,
                                                 const JIXNtpTime *snooze, const void *storage,
                                                 REDAWorker *worker);

#endif
