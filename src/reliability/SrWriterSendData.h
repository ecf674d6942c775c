/* Reliable writer send-data event: the delayed answer to a remote reader's
 * NACK. The receive thread records the request (in the reader's
 * nackBitmap, its groups' sets, or a pool copy for a pure NACK) and posts
 * the event; at the response time the event takes the request up, applies
 * the NACK suppression and answers it: a synchronous writer through the
 * synchronous repair, an asynchronous one with one repair job per sample
 * still held, scheduled on the agents of the reader's destinations, and
 * GAPs for what is gone or filtered out. Layer: reliability.
 *
 * Threads: the facade's event thread, with its worker; the writer's record
 * area is entered through the service's per-worker cursors. */
#ifndef RELIABILITY_SRWRITERSENDDATA_H
#define RELIABILITY_SRWRITERSENDDATA_H

#include "reliability/SrWriterAgent.h"
#include "reliability/SrWriterRecords.h"

#include "event/EventGenerator.h"

#include "platform/Log.h"

struct REDAWorker;
struct JIXEventJobDispatcher;

/* Storage of one send-data event (posted with compare length 0, so every
 * request is an event of its own). Written by the poster; the event reads
 * it once. Ownership: nackCopy, when set, is a buffer of the writer's
 * nackBitmapPool that the event gives back on every path. */
struct COMMENDSrWriterServiceSendDataEventStorage {
    REDAWeakReference remoteReader; /* the requesting "srw remote reader" record */
    MIGRtpsBitmap *nackCopy;        /* a pure NACK's set, or NULL */
    REDAWeakReference writer;       /* the reader's writer record: the pool
                                       of nackCopy when the reader is gone */
};

static_assert(sizeof(COMMENDSrWriterServiceSendDataEventStorage) <= JIX_EVENT_STORAGE_SIZE,
              "the event storage fits the generator's");

/* The event listener of sendDataListener (listener's pair names the
 * service): answers the request in storage (a
 * COMMENDSrWriterServiceSendDataEventStorage). newTime and newSnooze are
 * not written.
 * Returns: 0 always: the event is never posted again. Failures are logged
 * under "COMMENDSrWriterService_onSendDataEvent"; what was sent or
 * scheduled before one stays, and a job defined before it is finalized. */
int COMMENDSrWriterService_onSendDataEvent(const JIXEventGeneratorListener *listener,
                                           JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                           const JIXNtpTime *now, const JIXNtpTime *time,
                                           const JIXNtpTime *snooze, const void *storage,
                                           REDAWorker *worker);

/* Fills a 16-octet job priority attribute for a resent sample on agent:
 * the writer's publicationPriority, as the agent's bucket adjusts it from
 * a zero scheduling record (a resend carries no priority or send deadline
 * of its own: the lent sample is a generator descriptor, not the record a
 * write hands on); logs it at instrumentation bit 0x40 under context. */
void COMMENDSrWriterService_samplePriority(JIXEventJobDispatcher *dispatcher,
                                           JIXEventJobDispatcherAgent *agent,
                                           int32_t publicationPriority, const char *context,
                                           void *attributeOut);

#endif
