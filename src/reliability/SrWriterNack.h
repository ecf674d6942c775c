/* Reliable writer negative acknowledgments and repair scheduling: what an
 * ACKNACK that is not a pure ACK asks for after its positive half ran
 * (reliability/SrWriterAckNack.h). It grows the keep duration applied for
 * readers without positive acknowledgments, counts the NACK, suppresses
 * one that repeats a recent request, records the request for the reader
 * or unites it into the reader's multicast repair groups, and then either
 * posts the send-data event (a response delay, or an asynchronous writer
 * whose repairs go through its flow controller) or repairs at once on
 * the receiving thread; finally it re-arms the writer's heartbeat event
 * when the heartbeat period in force changed. Layer: reliability.
 *
 * Threads: the acknowledgment's (a receive thread), inside the writer's
 * record area, with the reader's and the writer's read-write areas open;
 * groups are entered one at a time through the group cursor. */
#ifndef RELIABILITY_SRWRITERNACK_H
#define RELIABILITY_SRWRITERNACK_H

#include "reliability/SrWriterAckNack.h"
#include "reliability/SrWriterSendData.h"

#include "platform/NtpTime.h"

#include <cstdint>

/* Runs the negative half of the acknowledgment in p (the areas open).
 * Returns: 1 when it ran to its end (suppressed and nothing-to-send
 * outcomes included), 0 on a failure (logged). */
int COMMENDSrWriterService_processNack(COMMENDSrWriterServiceAckProcessing *p);

/* The keep duration grown by factor percent: the 32.32 fixed-point value
 * times factor times 655, shifted right by 16 (the low 64 bits kept),
 * capped at max. */
JIXNtpTime COMMENDSrWriterService_growKeepDuration(const JIXNtpTime &current, int32_t factor,
                                                   const JIXNtpTime &max);

/* The keep-duration step a repair request from a non-catching-up reader
 * takes (NACK and NACK_FRAG alike): once now is past the writer's next
 * increase time and the writer adapts its keep duration while it has
 * non-acking readers, the acknowledgment time and the next increase time
 * move on from now, and a duration below its maximum grows by the
 * increase factor and is handed to the listener. Returns: 1, or 0 when
 * the listener refused the new duration (logged). */
int COMMENDSrWriterService_adaptKeepDuration(COMMENDSrWriterServiceWriterRW *w,
                                             const COMMENDSrWriterServiceWriterRO *ro,
                                             const COMMENDSrWriterServiceRemoteReaderRW *reader,
                                             const JIXNtpTime &now, REDAWorker *worker);

/* Unites src into *dst the way the reader's and the groups' request sets
 * are kept: when dst's base is above src's, dst becomes a 256-bit copy of
 * src merged with the old dst; when resetWhenApart and src's base lies at
 * least dst's bit count beyond dst's base, dst becomes a 256-bit copy of
 * src; otherwise src is merged into dst. */
void COMMENDSrWriterService_uniteRequest(MIGRtpsBitmap *dst, const MIGRtpsBitmap *src,
                                         int resetWhenApart);

#endif
