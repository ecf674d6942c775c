/* SrWriterRepairImpl: helpers shared by the reliable writer's repair
 * modules (synchronous repair, send-data event, fragment repairs and
 * application acknowledgments) and by no other file. Layer: reliability.
 * Threads: pure over their arguments, or as the functions they call. */
#ifndef RELIABILITY_SRWRITERREPAIRIMPL_H
#define RELIABILITY_SRWRITERREPAIRIMPL_H

#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterStatistics.h"

#include "datastruct/SequenceNumber.h"

namespace sr_writer_repair_detail {

inline bool snLess(const REDASequenceNumber &a, const REDASequenceNumber &b)
{
    return REDASequenceNumber_compare(&a, &b) < 0;
}

inline bool snEqual(const REDASequenceNumber &a, const REDASequenceNumber &b)
{
    return REDASequenceNumber_compare(&a, &b) == 0;
}

inline REDASequenceNumber successor(REDASequenceNumber sn)
{
    REDASequenceNumber_plusplus(&sn);
    return sn;
}

/* Returns: the last number a set covers (base + numBits - 1, the low word
 * carrying into the high one). */
inline REDASequenceNumber lastCoveredBy(const MIGRtpsBitmap &set)
{
    REDASequenceNumber last = set.base;
    const REDASequenceNumber width = {0, static_cast<uint32_t>(set.numBits)};
    REDASequenceNumber_add(&last, &last, &width);
    REDASequenceNumber_minusminus(&last);
    return last;
}

/* Counts one transmission of kind on the writer, the reader and the
 * reader's locator records (through locatorCursor, or a cursor of the
 * service's own when NULL); a locator that cannot be counted is logged
 * there and does not fail the caller. */
inline void countSent(COMMENDSrWriterService *service, COMMENDSrWriterServiceWriterRW *writerRW,
                      const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
                      COMMENDSrWriterServiceRemoteReaderRW *readerRW, int kind, int octets,
                      REDACursor *locatorCursor, REDAWorker *worker)
{
    COMMENDSrWriterService_countOnWriter(
        writerRW->statisticsRef != nullptr ? writerRW->statisticsRef : &writerRW->statistics, kind,
        octets);
    COMMENDSrWriterService_countOnReader(
        readerRW->statisticsRef != nullptr ? readerRW->statisticsRef : &readerRW->statistics, kind,
        octets);
    COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
        service, readerRO, readerRW, kind, octets, locatorCursor, worker);
}

/* Counts one HEARTBEAT (32 octets) to the reader as countSent does. */
inline void countHeartbeat(COMMENDSrWriterService *service,
                           COMMENDSrWriterServiceWriterRW *writerRW,
                           const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
                           COMMENDSrWriterServiceRemoteReaderRW *readerRW,
                           REDACursor *locatorCursor, REDAWorker *worker)
{
    countSent(service, writerRW, readerRO, readerRW, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
              COMMEND_SR_WRITER_HEARTBEAT_OCTETS, locatorCursor, worker);
}

}  // namespace sr_writer_repair_detail

#endif
