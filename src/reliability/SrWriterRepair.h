/* Reliable writer synchronous repair: resends the samples a remote reader
 * asked for on the calling thread, one message per designated
 * encapsulation of its destinations, covering what cannot be resent
 * (gone, filtered out, addressed to another reader) with GAPs and adding
 * a heartbeat when the reader asked for an answer. Used by the receive
 * thread that processed a NACK and by the send-data event.
 * Layer: reliability.
 *
 * Threads: the calling worker's, with the writer's record area held and
 * the writer's and the reader's read-write areas open (the caller's
 * cursors). Samples are borrowed from the publication service for the
 * call; at most COMMEND_SR_WRITER_REPAIR_LOAN_MAX at once. */
#ifndef RELIABILITY_SRWRITERREPAIR_H
#define RELIABILITY_SRWRITERREPAIR_H

#include "reliability/SrWriterRecords.h"

#include "rtps/RtpsBitmap.h"

struct COMMENDSrWriterService;

/* Most samples one repair message keeps on loan before it is sent. */
constexpr int COMMEND_SR_WRITER_REPAIR_LOAN_MAX = 32;

/* Length of the content-filter information a repair keeps in a sample's
 * inline QoS (MIG_RTPS_PID_CONTENT_FILTER_INFO; MIG_RTPS_PID_SENTINEL cuts
 * it off), and the octets the cut removes. */
constexpr uint16_t COMMEND_SR_WRITER_CONTENT_FILTER_INFO_LENGTH = 28;
constexpr int COMMEND_SR_WRITER_CONTENT_FILTER_INFO_OCTETS = 32;

/* Resends to one reader the sequence numbers that repairSet asks for (its
 * clear bits, based at firstRequestedSn; not changed), never above
 * highestSnAnnounced. With byMulticast the destinations are the entries
 * of multicastDestinationList (one per position of the reader's groups,
 * invalid where a group does not repair by multicast) and the messages
 * address every reader (GUID zero), which filter for themselves: a
 * sample the reader's filter drops is still sent; otherwise the reader's
 * unicast destinations and its GUID. Destinations that share a designated
 * encapsulation get one message each with the whole repair. With
 * answerOwed a non-final HEARTBEAT ends each message, heartbeatCount
 * advancing once for the call. Spends at most maxBytesPerNackResponse
 * octets per message (the first sample always goes); a sample larger
 * than the destinations accept ends the repair before it. Sets the
 * reader's lastNackTime (and, with a heartbeat, lastHeartbeatTime) to now.
 * Returns: 1, or 0 (logged under "COMMENDSrWriterService_sendSyncRepairData")
 * with the message under construction not sent; the samples on loan are
 * given back on both paths. */
int COMMENDSrWriterService_sendSyncRepairData(
    COMMENDSrWriterService *service, int byMulticast, int answerOwed,
    const REDASequenceNumber *highestSnAnnounced,
    const REDASequenceNumber *highestVirtualSnAnnounced, const REDASequenceNumber *firstRequestedSn,
    const MIGRtpsBitmap *repairSet, const COMMENDSrWriterServiceWriterRO *writerRO,
    COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderKey *remoteReaderKey,
    const COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW,
    const REDAWeakReference *multicastDestinationList, const JIXNtpTime *now, REDAWorker *worker);

/* Returns: the heartbeat kind of a writer: 2 with batching, else 3 with
 * sessions, else 1. */
int COMMENDSrWriterService_heartbeatKindOf(const COMMENDSrWriterServiceWriterRW *writerRW);

/* Returns: the index of the writer's encapsulation entry for
 * encapsulationId: *cachedIndex when that entry has it, else the first
 * entry that does (stored in *cachedIndex), else -1 (*cachedIndex kept). */
int COMMENDSrWriterService_findEncapsulationIndex(const COMMENDSrWriterServiceWriterRO *writerRO,
                                                  uint16_t encapsulationId, int32_t *cachedIndex);

#endif
