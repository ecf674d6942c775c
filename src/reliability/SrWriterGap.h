/* Reliable writer GAPs to a destination: the sequence numbers one writer
 * locator (one destination of one writer) will never get as DATA are
 * declared irrelevant, with one GAP to all readers at a multicast
 * destination or one GAP per reader at a unicast one, and the lazy GAP
 * that covers what a destination missed before a new sample goes there.
 * Layer: reliability.
 *
 * Threads: the sending thread, with the writer's record area held (the
 * caller's cursor on "srw writer" and the locator's area open); each
 * remote reader's area is entered and left around its GAP through the
 * given remote-reader cursor. Neither function changes the locator's
 * highestSnAnnounced or highestSnSent: the callers do when they send the
 * sample. The only change to the records besides statistics is that the
 * locator's remoteReaderList loses the nodes of readers that are gone
 * (given back to the service's weakReferencePool). */
#ifndef RELIABILITY_SRWRITERGAP_H
#define RELIABILITY_SRWRITERGAP_H

#include "reliability/SrWriterRecords.h"

#include "rtps/Generator.h"

#include "datastruct/Cursor.h"
#include "datastruct/SequenceNumber.h"

struct COMMENDSrWriterService;

/* Most GAP submessages one message of sendGapToLocator carries at a
 * unicast destination. */
constexpr int COMMEND_SR_WRITER_GAPS_PER_MESSAGE_MAX = 8;

/* Sends GAPs declaring [gapStart, gapEnd) irrelevant (gapStart alone when
 * gapEnd is NULL) to the destination of locatorKey: one to the zero GUID
 * at a multicast destination (refcount < 0), else one to each reader of
 * the locator's remoteReaderList, at most eight per message. With
 * restartMessage set, the message the caller was building is finished
 * first and a new one to the same destination is begun before returning.
 * Each GAP is counted on the writer, the locator and the reader(s).
 * Returns: 1, or 0 (logged) on a failure of the generator, the matched
 * statistics or a reader's area; a message begun and not finished is
 * left to the generator. */
int COMMENDSrWriterService_sendGapToLocator(
    COMMENDSrWriterService *service, const uint32_t *writerOid,
    COMMENDSrWriterServiceWriterRW *writerRW, const COMMENDWriterServiceLocatorKey *locatorKey,
    COMMENDWriterServiceLocatorRW *locatorRW, REDACursor *remoteReaderCursor, int restartMessage,
    const REDASequenceNumber *gapStart, const REDASequenceNumber *gapEnd, REDAWorker *worker);

/* Returns: true when the GAP [highestSnAnnounced + 1, sample sn) of the
 * destination is not empty (what sendLazyGapIfNeeded tests first). */
inline bool COMMENDSrWriterService_lazyGapNeeded(const COMMENDWriterServiceLocatorRW *locatorRW,
                                                 const MIGGeneratorSample *sample)
{
    REDASequenceNumber gapStart = locatorRW->highestSnAnnounced;
    REDASequenceNumber_plusplus(&gapStart);
    return REDASequenceNumber_compare(&gapStart, &sample->sn) < 0;
}

/* Before sample goes to the destination: sends the GAP
 * [highestSnAnnounced + 1, sample sn) when that range is not empty
 * (samples filtered out, written without an encapsulation for the
 * destination, or before it existed). Arguments pass through to
 * sendGapToLocator; the write path passes restartMessage 0, the
 * asynchronous agent 1.
 * Returns: 1 when nothing was needed or the GAP went, 0 (logged "send
 * GAP") when it failed. */
int COMMENDSrWriterService_sendLazyGapIfNeeded(
    COMMENDSrWriterService *service, const uint32_t *writerOid,
    COMMENDSrWriterServiceWriterRW *writerRW, const COMMENDWriterServiceLocatorKey *locatorKey,
    COMMENDWriterServiceLocatorRW *locatorRW, REDACursor *remoteReaderCursor,
    const MIGGeneratorSample *sample, int restartMessage, REDAWorker *worker);

/* The lowest sequence number a GAP may name: numbering starts at 1, so a
 * range asked from below it (the lead 0 of a reset ACKNACK) starts at 1.
 * Returns: start, or 1 when start is below 1. */
inline REDASequenceNumber COMMENDSrWriterService_gapStartFrom(const REDASequenceNumber &start)
{
    constexpr REDASequenceNumber first = {0, 1};
    return REDASequenceNumber_isBefore(start, first) ? first : start;
}

/* Tells one reader that [gapStart, gapEnd) will never be sent: a GAP
 * whose set is based at gapEnd (gapStart without gapEnd) and has no bits.
 * The range is cut to start at 1 (gapStartFrom); a range empty then sends
 * nothing, so no GAP ever starts below 1. With messageBegun given and 0, a message
 * to the destinations is begun first and *messageBegun set; the caller
 * finishes the message. *gapBytesOut gets the submessage's size. The GAP
 * is counted on the writer, the reader and its locator records.
 * Returns: 1, or 0 (logged) when the message, the GAP or the locator
 * counts fail; a begun message is left to the caller. */
int COMMENDSrWriterService_sendGapToRR(
    COMMENDSrWriterService *service, int *gapBytesOut, int *messageBegun,
    const REDASequenceNumber *gapStart, const REDASequenceNumber *gapEnd, int destinationCount,
    const REDAWeakReference *destinations, const uint32_t *writerObjectId,
    COMMENDSrWriterServiceWriterRW *writerRW, const MIGRtpsGuid *readerGuid,
    const COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, REDACursor *locatorCursor,
    const JIXNtpTime *now, REDAWorker *worker);

#endif
