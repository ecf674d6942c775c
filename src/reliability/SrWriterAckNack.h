/* Reliable writer acknowledgment processing: the submessage listener the
 * reliable writer service registers with the message interpreter for
 * every matched remote reader. It finds the reader and its writer,
 * dispatches by submessage kind and runs the positive half of an ACKNACK
 * (ACK_BATCH, ACK_SESSION alike): the count check, the reader's
 * acknowledged sequence number and activity, the writer's first
 * unacknowledged sequence number with the at/behind counts that keep it
 * cheap, and the answers owed to a reader that acknowledges less than it
 * did before. The negative half continues in reliability/SrWriterNack.h
 * on the same processing record. Layer: reliability.
 *
 * Threads: a receive thread (or the caller's thread with a passive
 * facade). Every record touched belongs to the writer and is guarded by
 * the writer's record area, entered through the remote-reader cursor
 * first and held for the whole call; the publication service's callbacks
 * are made with the reader's and the writer's read-write areas released
 * and the record area still held. */
#ifndef RELIABILITY_SRWRITERACKNACK_H
#define RELIABILITY_SRWRITERACKNACK_H

#include "reliability/SrWriterNackFrag.h"
#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterStatistics.h"

#include "rtps/Interpreter.h"
#include "rtps/RtpsBitmap.h"

#include "datastruct/Cursor.h"
#include "platform/NtpTime.h"

#include <cstdint>

struct COMMENDSrWriterService;
struct REDAExclusiveArea;

/* Submessage ids the listener dispatches on (NACK_FRAG is
 * reliability/SrWriterNackFrag.h's). */
constexpr uint32_t COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK = 0x06;
constexpr uint32_t COMMEND_SR_WRITER_SUBMESSAGE_ACK_BATCH = 0x17;
constexpr uint32_t COMMEND_SR_WRITER_SUBMESSAGE_ACK_SESSION = 0x1A;
constexpr uint32_t COMMEND_SR_WRITER_SUBMESSAGE_APP_ACK = 0x1c;

/* Flags octet of an acknowledgment. */
constexpr uint8_t COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS = 0x1;
constexpr uint8_t COMMEND_SR_WRITER_ACK_FLAG_FINAL = 0x2;
constexpr uint8_t COMMEND_SR_WRITER_ACK_FLAG_PURE_NACK = 0x4;

/* Octets of the submessage header and the two entity ids, counted with
 * the body in the received ACK and NACK statistics. */
constexpr int COMMEND_SR_WRITER_ACK_OVERHEAD_OCTETS = 12;

/* The state of one acknowledgment being processed: the records it works
 * on, the cursors it started and what it read from the body. A plain
 * value on the listener's stack; everything it points to is borrowed. */
struct COMMENDSrWriterServiceAckProcessing {
    COMMENDSrWriterService *service;
    REDAWorker *worker;
    JIXNtpTime now; /* the reception time */
    const MIGInterpreterContext *submessage;
    REDAWeakReference *destinations; /* the worker's first array */
    REDAWeakReference readerWR;      /* the reader record */
    REDACursorFrame *frame;          /* the listener's frame, which finishes
                                        the cursors below (not owned) */
    REDACursor *readerCursor;        /* started in this order */
    REDACursor *writerCursor;
    REDACursor *groupCursor; /* NULL unless the reader has groups */
    REDACursor *locatorCursor;
    REDAExclusiveArea *recordArea; /* held for the whole call, or NULL */
    int areasOpen;                 /* both read-write areas are open */
    const COMMENDSrWriterServiceRemoteReaderKey *readerKey;
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO;
    COMMENDSrWriterServiceRemoteReaderRW *readerRW;
    uint32_t writerOid;
    const COMMENDSrWriterServiceWriterRO *writerRO;
    COMMENDSrWriterServiceWriterRW *writerRW;
    int heartbeatKind; /* COMMEND_SR_WRITER_HEARTBEAT_KIND_* */
    MIGRtpsBitmap set; /* the reader's SN set; base: the lead */
    int pureNack;
    int32_t bodyLength; /* octets after the entity ids */
    REDASequenceNumber highestSnAnnounced;
    REDASequenceNumber highestVirtualSnAnnounced;
};

/* The service's submessage listener (MIGInterpreterListener callback;
 * listenerData is the service). peerReference holds, first, the weak
 * reference of the "srw remote reader" record registered with the
 * listener; receptionTime is when the interpreter dispatched the message.
 * Every outcome is final inside the call (failures are logged).
 * Returns: 1 when the submessage was processed to its end, else 0. */
int COMMENDSrWriterService_onSubmessage(MIGInterpreterListener *listener,
                                        const MIGInterpreterContext *context,
                                        const JIXNtpTime *receptionTime,
                                        const uint8_t *peerReference, REDAWorker *worker);

/* Answers one APP_ACK (context->submessageId 0x1c), entering the reader's
 * records as COMMENDSrWriterService_onNackFragSubmessage does: unless
 * the writer has suppressAppAck, a body that reads whole to its end is
 * handed to onAppAck and, once accepted, confirmed with an APP_ACK_CONF
 * of the same content to the reader's unicast destinations.
 * Returns: as COMMENDSrWriterService_onNackFragSubmessage. */
int COMMENDSrWriterService_onAppAckSubmessage(MIGInterpreterListener *listener,
                                              const MIGInterpreterContext *context,
                                              const JIXNtpTime *now, const uint8_t *peerReference,
                                              REDAWorker *worker);

/* Reads an acknowledgment body: the SN set, then the 32-bit count when
 * the sender's version is above 1.0. Every length is checked against the
 * body's remaining octets.
 * Returns: 1 with *set (and *count, *hasCount) filled; 0 for a body that
 * is short or whose set does not deserialize (outputs unspecified). */
int COMMENDSrWriterService_readAckNackBody(MIGRtpsBitmap *set, int32_t *count, int *hasCount,
                                           const MIGInterpreterContext *context);

/* Decides whether an acknowledgment with count (hasCount 0: a sender of
 * version 1.0 or below) is taken, updating the reader's
 * lastAckNackCount and acceptNextAckNack: a reset set (lead zero, no
 * bits) re-arms the next count; a count is newer when lastAckNackCount
 * minus it is negative in 32-bit two's complement.
 * Returns: 1 taken, 0 a duplicate or stale one (nothing changed). */
int COMMENDSrWriterService_acceptAckNackCount(COMMENDSrWriterServiceRemoteReaderRW *reader,
                                              const MIGRtpsBitmap *set, int32_t count,
                                              int hasCount);

/* Releases the reader's and the writer's read-write areas (the record
 * area stays held) so that a callback may open them through cursors of
 * its own; reopenAreas takes them back.
 * Returns: 1, or 0 (logged) when an area cannot be taken back. */
void COMMENDSrWriterService_releaseAckAreas(COMMENDSrWriterServiceAckProcessing *p);
int COMMENDSrWriterService_reopenAckAreas(COMMENDSrWriterServiceAckProcessing *p);

/* Counts one received ACK (nack 0) or NACK (nack 1) of the body length
 * plus the submessage overhead on the writer's and the reader's
 * statistics. */
inline void COMMENDSrWriterService_countReceivedAck(COMMENDSrWriterServiceAckProcessing *p,
                                                    int nack)
{
    COMMENDSrWriterService_countReceivedAckOn(
        p->writerRW, p->readerRW, nack, p->bodyLength + COMMEND_SR_WRITER_ACK_OVERHEAD_OCTETS);
}

#endif
