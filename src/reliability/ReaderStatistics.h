/* COMMEND reader statistics: the protocol counters every reader service
 * keeps per local reader and per matched remote writer, and the four
 * operations that read (optionally clearing the changes) and overwrite them,
 * written once over a service's two tables so that the reliable and the
 * best-effort reader services share them. Layer: reliability.
 * Threads: the blocks live in read-write areas guarded by the reader's
 * record exclusive area; every operation enters it through the cursor. */
#ifndef RELIABILITY_READERSTATISTICS_H
#define RELIABILITY_READERSTATISTICS_H

#include "datastruct/Cursor.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/WeakReferenceManager.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* One counter: its running total and its change since the changes were
 * last cleared. Both rise together. */
struct COMMENDStatisticsPair {
    int64_t value;
    int64_t change;
};

/* The counters of one local reader (fifteen pairs, thirty 64-bit words).
 * Kept at the end of the reader's read-write area. */
struct COMMENDLocalReaderStatistics {
    COMMENDStatisticsPair receivedSample;
    COMMENDStatisticsPair receivedSampleBytes;
    COMMENDStatisticsPair duplicateSample;
    COMMENDStatisticsPair duplicateSampleBytes;
    COMMENDStatisticsPair filteredSample;
    COMMENDStatisticsPair filteredSampleBytes;
    COMMENDStatisticsPair receivedHeartbeat;
    COMMENDStatisticsPair receivedHeartbeatBytes;
    COMMENDStatisticsPair sentAck;
    COMMENDStatisticsPair sentAckBytes;
    COMMENDStatisticsPair sentNack;
    COMMENDStatisticsPair sentNackBytes;
    COMMENDStatisticsPair receivedGap;
    COMMENDStatisticsPair receivedGapBytes;
    COMMENDStatisticsPair rejectedSample;
};

/* The counters of one matched remote writer: the local reader's pairs
 * without the filtered ones, then the writer's sequence-number state, in
 * thirty 64-bit words. Kept at the end of the remote writer's read-write
 * area. */
struct COMMENDMatchedPublicationStatistics {
    COMMENDStatisticsPair receivedSample;
    COMMENDStatisticsPair receivedSampleBytes;
    COMMENDStatisticsPair duplicateSample;
    COMMENDStatisticsPair duplicateSampleBytes;
    COMMENDStatisticsPair receivedHeartbeat;
    COMMENDStatisticsPair receivedHeartbeatBytes;
    COMMENDStatisticsPair sentAck;
    COMMENDStatisticsPair sentAckBytes;
    COMMENDStatisticsPair sentNack;
    COMMENDStatisticsPair sentNackBytes;
    COMMENDStatisticsPair receivedGap;
    COMMENDStatisticsPair receivedGapBytes;
    COMMENDStatisticsPair rejectedSample;
    REDASequenceNumber firstAvailableSampleSn;
    REDASequenceNumber lastAvailableSampleSn;
    REDASequenceNumber lastCommittedSampleSn;
    int32_t uncommittedSampleCount;
    int32_t padding; /* completes the block to thirty words */
};

static_assert(sizeof(COMMENDLocalReaderStatistics) == 30 * 8, "thirty words");
static_assert(sizeof(COMMENDMatchedPublicationStatistics) == 30 * 8, "thirty words");

/* Raises both fields of pair by by, wrapping at the top of their range as
 * the writers' unsigned counters do (the owner may set any value). */
inline void COMMENDStatisticsPair_add(COMMENDStatisticsPair *pair, int64_t by)
{
    const uint64_t step = static_cast<uint64_t>(by);
    pair->value = static_cast<int64_t>(static_cast<uint64_t>(pair->value) + step);
    pair->change = static_cast<int64_t>(static_cast<uint64_t>(pair->change) + step);
}

/* The tables and cursors one reader service's statistics operations use:
 * the reader table (key: uint32 object id; read-write area starting with
 * the statistics pointer) and the remote-writer table (key: {reader object
 * id, four GUID words}; read-write area starting with the statistics
 * pointer). Filled by the service; borrowed. */
struct COMMENDReaderStatisticsTables {
    REDACursorPerWorker *readerCursor;       /* on the reader table */
    REDACursorPerWorker *remoteWriterCursor; /* on the remote-writer table */
    const char *readerTableName;             /* "srr reader", "ber reader" */
    const char *remoteWriterTableName;
    const char *contextPrefix;        /* "COMMENDSrReaderService_" and alike */
    const char *localAreaFailureText; /* "copyReadWriteArea of local SRR stats" */
    int submodule;                    /* the service's COMMEND submodule bit */
};

/* Copies the local reader's block into out; with clearChanges, then clears
 * its fifteen changes in the same modification.
 * Returns: 1; 0 (logged; out untouched, nothing cleared) for a stale
 * reader reference or a failed cursor or area. */
int COMMENDReaderStatistics_getLocal(const COMMENDReaderStatisticsTables *tables,
                                     COMMENDLocalReaderStatistics *out,
                                     const REDAWeakReference *reader, int clearChanges,
                                     REDAWorker *worker);
/* Overwrites the local reader's block with in. Returns: as getLocal. */
int COMMENDReaderStatistics_setLocal(const COMMENDReaderStatisticsTables *tables,
                                     const COMMENDLocalReaderStatistics *in,
                                     const REDAWeakReference *reader, REDAWorker *worker);
/* Copies the block of the reader's remote writer writerGuid into out; with
 * clearChanges, then clears its thirteen changes. A writer not matched
 * with the reader leaves out untouched and succeeds.
 * Returns: 1; 0 (logged; nothing copied) for a stale reader reference or a
 * failed cursor or area. */
int COMMENDReaderStatistics_getMatched(const COMMENDReaderStatisticsTables *tables,
                                       COMMENDMatchedPublicationStatistics *out,
                                       const MIGRtpsGuid *writerGuid,
                                       const REDAWeakReference *reader, int clearChanges,
                                       REDAWorker *worker);
/* Overwrites that block with in (sequence numbers included).
 * Returns: as getMatched. */
int COMMENDReaderStatistics_setMatched(const COMMENDReaderStatisticsTables *tables,
                                       const COMMENDMatchedPublicationStatistics *in,
                                       const MIGRtpsGuid *writerGuid,
                                       const REDAWeakReference *reader, REDAWorker *worker);

#endif
