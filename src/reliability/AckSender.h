/* COMMEND acknowledgment senders: one ACKNACK (or ACK_BATCH, ACK_SESSION)
 * or one APP_ACK, each in an RTPS message of its own, to the destinations
 * of a remote writer, through the facade's message generator.
 * Layer: reliability. Threads: any thread; no lock of their own (the
 * message under construction lives in the calling worker's generator
 * context). */
#ifndef RELIABILITY_ACKSENDER_H
#define RELIABILITY_ACKSENDER_H

#include "reliability/Facade.h"

#include "rtps/Generator.h"
#include "rtps/RtpsBitmap.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* Sends INFO_DST plus an acknowledgment of readerState (kind 1 plain, 2
 * batch, 3 session) from reader readerOid to writerGuid.
 * Returns: 1, with *sizeOut (when given) the acknowledgment submessage's
 * octets (28 + 4 per bitmap word); 1 without sending (warning logged) for a
 * destination count of 0 or less; 0 (logged) when the message cannot be
 * begun, added to or finished. */
int COMMENDFacade_sendAck(COMMENDFacade *facade, int *sizeOut,
                          const REDAWeakReference *destinations,
                          int destinationCount, int32_t transportPriority,
                          int8_t flags, uint32_t readerOid,
                          const MIGRtpsGuid *writerGuid,
                          const MIGRtpsBitmap *readerState, int32_t count,
                          int32_t kind, const MIGGeneratorProtection *security,
                          REDAWorker *worker);
/* Sends INFO_DST plus an APP_ACK; unused is not read.
 * Returns: as COMMENDFacade_sendAck. */
int COMMENDFacade_sendAppAck(COMMENDFacade *facade, void *unused,
                             const REDAWeakReference *destinations,
                             int destinationCount, int32_t transportPriority,
                             int8_t flags, uint32_t readerOid,
                             const MIGRtpsGuid *writerGuid, MIGRtpsAppAck *ack,
                             const MIGGeneratorProtection *security,
                             REDAWorker *worker);

#endif
