/* Reliable writer send statistics. Every transmission is counted on the
 * writer, on each remote reader it reached and on each locator record it
 * went through.
 * Layer: reliability.
 *
 * Threads: run on the calling worker's thread with the writer's record
 * area held (the caller's cursor on "srw writer"); locator and reader
 * areas are entered one at a time through the given cursors. Counts made
 * before a failure are kept. */
#ifndef RELIABILITY_SRWRITERSTATISTICS_H
#define RELIABILITY_SRWRITERSTATISTICS_H

#include "reliability/SrWriterBookkeeping.h"
#include "reliability/SrWriterRecords.h"

#include "datastruct/Cursor.h"

struct COMMENDSrWriterService;

/* Kinds of transmission, one bit each. */
constexpr int COMMEND_SR_WRITER_SEND_KIND_GAP = 0x1;
constexpr int COMMEND_SR_WRITER_SEND_KIND_PUSHED = 0x2;
constexpr int COMMEND_SR_WRITER_SEND_KIND_FILTERED = 0x4;
constexpr int COMMEND_SR_WRITER_SEND_KIND_PULLED = 0x8;
constexpr int COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT = 0x10;

/* Octets counted for one HEARTBEAT. */
constexpr int COMMEND_SR_WRITER_HEARTBEAT_OCTETS = 32;

/* Returns: the statistics block a record counts in: the one its
 * statistics reference names, else its own embedded block. Defined here:
 * every write reads them several times. */
inline COMMENDWriterProtocolStatistics *COMMENDSrWriterService_writerStatisticsOf(
    COMMENDSrWriterServiceWriterRW *writerRW)
{
    return writerRW->statisticsRef != nullptr ? writerRW->statisticsRef : &writerRW->statistics;
}
inline COMMENDLocatorStatistics *COMMENDSrWriterService_locatorStatisticsOf(
    COMMENDWriterServiceLocatorRW *locatorRW)
{
    return locatorRW->statistics != nullptr ? locatorRW->statistics : &locatorRW->statisticsBlock;
}
inline COMMENDMatchedSubscriptionStatistics *COMMENDSrWriterService_readerStatisticsOf(
    COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW)
{
    return remoteReaderRW->statisticsRef != nullptr ? remoteReaderRW->statisticsRef
                                                    : &remoteReaderRW->statistics;
}

/* Add one transmission of kind (one of the bits above; other values count
 * nothing) and its octets to a count, its change, the bytes and their
 * change. */
void COMMENDSrWriterService_countOnWriter(COMMENDWriterProtocolStatistics *statistics, int kind,
                                          int octets);
void COMMENDSrWriterService_countOnReader(COMMENDMatchedSubscriptionStatistics *statistics,
                                          int kind, int octets);
void COMMENDSrWriterService_countOnLocator(COMMENDLocatorStatistics *statistics, int kind,
                                           int octets);

/* Counts one received ACK (nack 0) or NACK (nack 1) of octets (the body
 * and the submessage overhead) on the writer's and the reader's
 * statistics. */
void COMMENDSrWriterService_countReceivedAckOn(COMMENDSrWriterServiceWriterRW *writerRW,
                                               COMMENDSrWriterServiceRemoteReaderRW *readerRW,
                                               int nack, int octets);

/* Counts one written sample of sampleBytes (and, with piggybackHeartbeat,
 * one HEARTBEAT) on the writer, on each of the locator records and on
 * each of the readers; the first reader counted gives its GUID to the
 * writer's first_unacknowledged_sample_subscription_handle while that is
 * all zero. A locator or reader that is gone or cannot be modified is
 * logged at warning level and skipped. */
void COMMENDSrWriterService_updateWriteStatistics(
    COMMENDSrWriterService *service, COMMENDSrWriterServiceWriterRW *writerRW, int sampleBytes,
    REDACursor *locatorCursor, int locatorCount, const REDAWeakReference *locators,
    REDACursor *remoteReaderCursor, int readerCount, const REDAWeakReference *readers,
    int piggybackHeartbeat);

/* The same, and with visit given, visit(area, visitParam) runs on the
 * area of locators[visitIndex] while it is open, before its counts (the
 * write makes a destination's deferred pending-list entry there).
 * Returns: 1 (visit returned nonzero, or none was given), 0 (visit
 * returned 0: the counts go on), -1 (visit did not run: that locator
 * could not be opened, logged at warning level, or visitIndex names
 * none). */
int COMMENDSrWriterService_updateWriteStatisticsVisiting(
    COMMENDSrWriterService *service, COMMENDSrWriterServiceWriterRW *writerRW, int sampleBytes,
    REDACursor *locatorCursor, int locatorCount, const REDAWeakReference *locators,
    REDACursor *remoteReaderCursor, int readerCount, const REDAWeakReference *readers,
    int piggybackHeartbeat, int visitIndex, COMMENDSrWriterService_locatorVisitFunction visit,
    void *visitParam);

/* Counts one transmission of kind (2, 8, 16 or 1; others count nothing)
 * on each reader cached in the locator's remoteReaderWR (readers only in
 * its node list are not counted). A cached reader that is gone is logged
 * at warning level and passed over.
 * Returns: 1, or 0 (logged) at the first reader that cannot be modified. */
int COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
    COMMENDSrWriterService *service, const COMMENDWriterServiceLocatorRW *locatorRW, int kind,
    int bytes, REDACursor *remoteReaderCursor, REDAWorker *worker);

/* Counts one transmission on each of the reader's locator records
 * (multicast ones, else unicast ones), as the first of the kinds 2, 8, 16,
 * 1, 4 set in kind. Without locatorCursor one of the service's own is
 * started for the call.
 * Returns: 1, or 0 (logged) when the cursor cannot start or at the first
 * locator gone or not modifiable. */
int COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
    COMMENDSrWriterService *service, const COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, int kind, int bytes,
    REDACursor *locatorCursor, REDAWorker *worker);

#endif
