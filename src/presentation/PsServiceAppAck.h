/* PsServiceAppAck: application acknowledgment between the service and the
 * reliability services: the writer sample listener's slot for a received
 * APP_ACK (handed to the writer history, then the queue status and the
 * acknowledgment waiters), the reader sample listener's slots that give
 * a remote writer's acknowledgment state and apply its confirmation, and
 * the reader event that sends a reader's pending application
 * acknowledgments.
 *
 * Layer: presentation. Threads: the writer slot on the receive thread
 * that processes the APP_ACK, with the writer's record (the publisher's
 * area) held; the reader slots on the reliable reader service's threads,
 * holding the match and reader records (the subscriber's area); the send
 * event on the participant's event thread with the reader's record held.
 * Ownership: nothing is allocated; the acknowledgment records are the
 * callers' and the queues'. */
#ifndef PRESENTATION_PSSERVICEAPPACK_H
#define PRESENTATION_PSSERVICEAPPACK_H

#include "event/EventGenerator.h"
#include "platform/NtpTime.h"
#include "reliability/ReaderService.h"
#include "reliability/WriterService.h"
#include "rtps/RtpsContent.h"

struct PRESPsService; /* PsServiceImpl.h */

/* Slot 11 of the writer sample listener. appAck: the MIGRtpsAppAck
 * received from remoteReader. Each virtual writer's part goes to the
 * history (assertAppAck with the handle's session); a refused part ends
 * the walk ("!assertAppAck"), the parts before it stay acknowledged. In
 * every case the reliable queue's status is then checked and the
 * acknowledgment waiters are woken by what changed.
 * Returns: 1 when every part was accepted; 0. */
int PRESPsService_writerSampleListenerOnAppAck(const COMMENDWriterSampleListener *listener,
                                               const COMMENDWriterHandle *handle,
                                               const void *appAck,
                                               const MIGRtpsGuid *remoteReader,
                                               const MIGRtpsGuid *reportedReader,
                                               const JIXNtpTime *now, REDAWorker *worker);

/* Slot 4 of the reader sample listener: the acknowledgment state of the
 * match's remote writer into out. A match left alone (bit 0x40000000)
 * or inactive gives an empty record (no virtual writer) without touching
 * the reader; else the keyless or keyed queue's remote writer queue
 * copies its state into out (failures logged "get acknowledgement state
 * (no key)" or "(key)").
 * Returns: 1 filled or nothing to acknowledge; 0 (logged). */
int PRESPsService_readerSampleListenerOnGetAppAck(const COMMENDReaderSampleListener *listener,
                                                  const void *remoteWriterRO, MIGRtpsAppAck *out,
                                                  REDAWorker *worker);

/* Slot 5: the remote writer's APP_ACK_CONF applied to the reader's queue
 * (an inactive match too; a match left alone: nothing, 1), keyless or
 * keyed ("confirm acknowledgement (no key)" or "(key)" when refused).
 * Returns: 1, or 0 (logged). */
int PRESPsService_readerSampleListenerOnAppAckConf(const COMMENDReaderSampleListener *listener,
                                                   const void *remoteWriterRO,
                                                   MIGRtpsAppAck *confirmation,
                                                   const JIXNtpTime *now, REDAWorker *worker);

/* The reader application-acknowledgment send event; storage: the
 * reader's weak reference (16 octets, posted with compare length 16 by
 * PRESPsService_postReaderImmediateAppAckSendEvent). A reader of protocol
 * acknowledgment is an error ("acknowledgment mode is protocol"). Every
 * remote writer queue of the queue's acked list is sent once through the
 * reliable reader service and taken off the list, also when its send
 * fails ("send acknowledgment"). Returns: 0 (never repeats). */
int PRESPsService_onReaderAppAckSendEvent(const JIXEventGeneratorListener *listener,
                                          JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                          const JIXNtpTime *now, const JIXNtpTime *time,
                                          const JIXNtpTime *snooze, const void *storage,
                                          REDAWorker *worker);

/* Points the three listener slots and the send event at their bodies
 * (the service's creation calls it once the listener records are
 * filled). */
void PRESPsService_installAppAck(PRESPsService *service);

#endif
