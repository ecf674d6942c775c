/* SrWriterRepairImpl: helpers shared by the reliable writer's repair
 * modules (synchronous repair, send-data event, fragment repairs and
 * application acknowledgments) and by no other file. Layer: reliability.
 * Threads: pure over their arguments, or as the functions they call; a
 * SubmessageEntry belongs to the receive thread that entered it. */
#ifndef RELIABILITY_SRWRITERREPAIRIMPL_H
#define RELIABILITY_SRWRITERREPAIRIMPL_H

#include "reliability/SrWriterRecords.h"
#include "reliability/CommendLog.h"
#include "reliability/SrWriterStatistics.h"

#include "datastruct/Cursor.h"
#include "rtps/Interpreter.h"

#include "datastruct/SequenceNumber.h"
#include "platform/Log.h"

namespace jix_srw_repair_detail {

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

/* Prints a heartbeat's debug line: format takes the context, now
 * (seconds, fraction), the writer's object id, the first and last
 * numbers (high, low each) and the count. */
inline void printHeartbeatLine(const char *format, const char *context, const JIXNtpTime *now,
                               uint32_t oid, const REDASequenceNumber &first,
                               const REDASequenceNumber &last, int32_t count)
{
    JIXLog_debug(format, context, static_cast<int>(now->sec), static_cast<unsigned>(now->frac),
                 static_cast<unsigned>(oid), static_cast<int>(first.high),
                 static_cast<unsigned>(first.low), static_cast<int>(last.high),
                 static_cast<unsigned>(last.low), static_cast<int>(count));
}

/* The context NACK_FRAG and APP_ACK failures are logged under. */
constexpr const char *SUBMESSAGE_CONTEXT = "COMMENDSrWriterService_onSubmessage";

/* Logs one failure of a reader submessage under SUBMESSAGE_CONTEXT. */
inline void failOnSubmessage(int level, const JIXLogMessageRecord *record, const char *text)
{
    COMMENDLog_logContext(level, COMMEND_SUBMODULE_MASK_RELIABLE_WRITER, SUBMESSAGE_CONTEXT, record,
                          text);
}

/* The records of one reader submessage (NACK_FRAG, APP_ACK): the reader
 * and its writer with their cursors started and read-write areas open,
 * and the locator cursor once a branch starts it. handleSubmessage's
 * frame finishes every cursor started, the last started first, when the
 * submessage is done. */
struct SubmessageEntry {
    COMMENDSrWriterService *service;
    const MIGInterpreterContext *context;
    const JIXNtpTime *now;
    REDAWorker *worker;
    REDAWeakReference readerWR;
    REDAWeakReference *destinations; /* the worker's first array */
    REDACursorFrame *frame;          /* handleSubmessage's frame, which finishes
                                        the cursors below (not owned) */
    REDACursor *readerCursor;
    REDACursor *writerCursor;
    REDACursor *locatorCursor;
    const COMMENDSrWriterServiceRemoteReaderKey *key;
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO;
    COMMENDSrWriterServiceRemoteReaderRW *readerRW;
    const COMMENDSrWriterServiceWriterRO *ro;
    COMMENDSrWriterServiceWriterRW *rw;
};

/* Puts the entered reader's destinations (its unicast ones, else its
 * multicast ones; at most the service's maxDestinations) in the worker's
 * array. Returns: their count. */
int readerDestinations(SubmessageEntry &e);

/* Enters the reader of peerReference (a "srw remote reader" weak
 * reference; listener->listenerData is the service) through the second
 * writer cursor and the third remote-reader cursor, and runs branch on
 * the entry; a reader no longer in use, or a writer without its
 * listeners, ignores the submessage.
 * Returns: branch's result; 1 when ignored; 0 on a failure to enter
 * (logged under SUBMESSAGE_CONTEXT). */
int handleSubmessage(MIGInterpreterListener *listener, const MIGInterpreterContext *context,
                     const JIXNtpTime *now, const uint8_t *peerReference, REDAWorker *worker,
                     int (*branch)(SubmessageEntry &));

}  // namespace jix_srw_repair_detail

#endif
