/* Reliable writer GAPs to a destination.
 *
 * Design notes.
 * 1. The GAP's set is based at the exclusive end and has no bits, so one
 *    submessage declares the whole range [gapStart, gapEnd) irrelevant;
 *    a single number is the range [gapStart, gapStart + 1).
 * 2. A multicast destination gets one GAP for all its readers (the zero
 *    reader GUID); a unicast destination one per listed reader, so each
 *    reader there learns its own range even when it ignores submessages
 *    addressed to others. After every eighth GAP of a call the message is
 *    sent and a new one begun: a message holds at most eight.
 * 3. The node list of the locator is the complete list of its readers;
 *    a reader removed from its table while still listed is found here
 *    (its weak reference no longer resolves) and its node unlinked and
 *    returned to the pool, so the list does not keep stale entries. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Facade.h"

#include "rtps/MigLog.h"

#include "datastruct/fastBuffer.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const GAP_TO_LOCATOR = "COMMENDSrWriterService_sendGapToLocator";
const char *const LAZY_GAP = "COMMENDSrWriterService_sendLazyGapIfNeeded";
const char *const READER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER;
const MIGRtpsGuid ZERO_GUID = {0, 0, 0, 0};

void logError(const char *context, const JIXLogMessageRecord *message, const char *argument)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, message, argument);
}

/* The GAP debug line; "%#010d" (the '#' flag is a no-op for %d) is the
 * line's established look. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void printGapLine(uint32_t writerOid, const MIGRtpsGuid &reader, const REDASequenceNumber &start,
                  const REDASequenceNumber &end)
{
    if (!COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) return;
    JIXLog_debug(
        "%s: writer oid 0x%x sends GAP to reader (0x%x,0x%x,0x%x,0x%x) for sn "
        "[(%#010d,%08u)-(%#010d,%08u))\n",
        GAP_TO_LOCATOR, static_cast<unsigned>(writerOid), static_cast<unsigned>(reader.hostId),
        static_cast<unsigned>(reader.appId), static_cast<unsigned>(reader.instanceId),
        static_cast<unsigned>(reader.objectId), static_cast<int>(start.high),
        static_cast<unsigned>(start.low), static_cast<int>(end.high),
        static_cast<unsigned>(end.low));
}
#pragma GCC diagnostic pop

/* The GAP debug line; its "%#010d" (the '#' flag is a no-op for %d) is
 * the line's established look. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void printReaderGapLine(const char *context, const JIXNtpTime *now, uint32_t writerOid,
                        const REDASequenceNumber *start, const REDASequenceNumber *base,
                        uint32_t readerObjectId)
{
    JIXLog_debug(
        "%s:[%d,%u] writer oid 0x%x sends GAP for sn [(%#010d,%08u)-(%#010d,%08u)) to "
        "reader 0x%x\n",
        context, static_cast<int>(now->sec), static_cast<unsigned>(now->frac),
        static_cast<unsigned>(writerOid), static_cast<int>(start->high),
        static_cast<unsigned>(start->low), static_cast<int>(base->high),
        static_cast<unsigned>(base->low), static_cast<unsigned>(readerObjectId));
}
#pragma GCC diagnostic pop

/* One call's generator and destination. */
struct GapCall {
    MIGGenerator *generator;
    const COMMENDWriterServiceLocatorKey *key;
    const COMMENDSrWriterServiceWriterRW *writerRW;
    REDAWorker *worker;

    bool begin() const
    {
        if (!MIGGenerator_beginMessage(generator, -1, nullptr, &key->destinationWR, 1,
                                       writerRW->transportPriority, &writerRW->securityInfo,
                                       worker)) {
            logError(GAP_TO_LOCATOR, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
            return false;
        }
        return true;
    }
    bool finish(const char *what) const
    {
        if (!MIGGenerator_finishMessage(generator, worker)) {
            logError(GAP_TO_LOCATOR, &JIX_LOG_ANY_FAILURE_s, what);
            return false;
        }
        return true;
    }
};

/* Takes a gone reader's node out of the locator's list and gives it back
 * to the pool; the list keeps its size and last-node mark. */
void pruneNode(COMMENDSrWriterService *service, COMMENDWriterServiceLocatorRW *locatorRW,
               REDAInlineListNode *node)
{
    REDAInlineList_removeNodeEA(&locatorRW->remoteReaderList, node);
    REDAFastBufferPool_returnBuffer(service->weakReferencePool, node);
}

}  // namespace

int COMMENDSrWriterService_sendGapToLocator(
    COMMENDSrWriterService *service, const uint32_t *writerOid,
    COMMENDSrWriterServiceWriterRW *writerRW, const COMMENDWriterServiceLocatorKey *locatorKey,
    COMMENDWriterServiceLocatorRW *locatorRW, REDACursor *remoteReaderCursor, int restartMessage,
    const REDASequenceNumber *gapStart, const REDASequenceNumber *gapEnd, REDAWorker *worker)
{
    /* 3. The set {base gapEnd, no bits}. */
    REDASequenceNumber end = *gapStart;
    if (gapEnd != nullptr) {
        end = *gapEnd;
    } else {
        REDASequenceNumber_plusplus(&end);
    }
    MIGRtpsBitmap set;
    std::memset(&set, 0, sizeof set);
    set.base = end;
    set.numBits = 0;

    const GapCall call = {service->facade->generator, locatorKey, writerRW, worker};
    /* 4, 5. */
    if (restartMessage && !call.finish("finishMessage")) return 0;
    if (!call.begin()) return 0;

    COMMENDWriterProtocolStatistics *ws = COMMENDSrWriterService_writerStatisticsOf(writerRW);
    COMMENDLocatorStatistics *ls = COMMENDSrWriterService_locatorStatisticsOf(locatorRW);
    if (locatorRW->refcount < 0) {
        /* 6. Multicast: one GAP for all readers there. */
        int bytes = 0;
        if (!MIGGenerator_addGap(call.generator, &bytes, 0, &ZERO_GUID, *writerOid, gapStart, &set,
                                 worker)) {
            logError(GAP_TO_LOCATOR, &MIG_LOG_ADD_FAILURE_s, "GAP");
            return 0;
        }
        printGapLine(*writerOid, ZERO_GUID, *gapStart, end);
        COMMENDSrWriterService_countOnWriter(ws, COMMEND_SR_WRITER_SEND_KIND_GAP, bytes);
        COMMENDSrWriterService_countOnLocator(ls, COMMEND_SR_WRITER_SEND_KIND_GAP, bytes);
        if (!COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
                service, locatorRW, COMMEND_SR_WRITER_SEND_KIND_GAP, bytes, remoteReaderCursor,
                worker)) {
            logError(GAP_TO_LOCATOR, &JIX_LOG_ANY_FAILURE_s, "update remote reader statistics");
            return 0;
        }
    } else {
        /* 7. Unicast: one GAP per listed reader. */
        int added = 0;
        REDAInlineListNode *next = REDAInlineList_getFirst(&locatorRW->remoteReaderList);
        while (next != nullptr) {
            REDAInlineListNode *node = next;
            next = REDAInlineListNode_getNext(node);
            const auto *entry =
                reinterpret_cast<const COMMENDWriterServiceLocatorReaderNode *>(node);
            if (!REDACursor_gotoWeakReference(remoteReaderCursor, nullptr, &entry->reader)) {
                pruneNode(service, locatorRW, node);
                continue;
            }
            const auto *key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
                REDACursor_getKeyFnc(remoteReaderCursor));
            auto *reader = key == nullptr
                               ? nullptr
                               : static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                                     REDACursor_modifyReadWriteArea(remoteReaderCursor, nullptr));
            if (reader == nullptr) {
                logError(GAP_TO_LOCATOR, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, READER_TABLE);
                return 0;
            }
            const MIGRtpsGuid guid = key->remoteReaderGuid;
            int bytes = 0;
            if (!MIGGenerator_addGap(call.generator, &bytes, 0, &guid, *writerOid, gapStart, &set,
                                     worker)) {
                logError(GAP_TO_LOCATOR, &MIG_LOG_ADD_FAILURE_s, "GAP");
                REDACursor_finishReadWriteArea(remoteReaderCursor);
                return 0;
            }
            if (++added % COMMEND_SR_WRITER_GAPS_PER_MESSAGE_MAX == 0) {
                if (!call.finish("finishMessage - filter GAP") || !call.begin()) {
                    REDACursor_finishReadWriteArea(remoteReaderCursor);
                    return 0;
                }
            }
            printGapLine(*writerOid, guid, *gapStart, end);
            COMMENDSrWriterService_countOnReader(COMMENDSrWriterService_readerStatisticsOf(reader),
                                                 COMMEND_SR_WRITER_SEND_KIND_GAP, bytes);
            COMMENDSrWriterService_countOnWriter(ws, COMMEND_SR_WRITER_SEND_KIND_GAP, bytes);
            COMMENDSrWriterService_countOnLocator(ls, COMMEND_SR_WRITER_SEND_KIND_GAP, bytes);
            REDACursor_finishReadWriteArea(remoteReaderCursor);
        }
    }
    /* 8. */
    if (!call.finish("finishMessage - filter GAP")) return 0;
    if (restartMessage && !call.begin()) return 0;
    return 1;
}

int COMMENDSrWriterService_sendLazyGapIfNeeded(
    COMMENDSrWriterService *service, const uint32_t *writerOid,
    COMMENDSrWriterServiceWriterRW *writerRW, const COMMENDWriterServiceLocatorKey *locatorKey,
    COMMENDWriterServiceLocatorRW *locatorRW, REDACursor *remoteReaderCursor,
    const MIGGeneratorSample *sample, int restartMessage, REDAWorker *worker)
{
    /* 1, 2. */
    if (!COMMENDSrWriterService_lazyGapNeeded(locatorRW, sample)) return 1;
    REDASequenceNumber gapStart = locatorRW->highestSnAnnounced;
    REDASequenceNumber_plusplus(&gapStart);
    if (!COMMENDSrWriterService_sendGapToLocator(service, writerOid, writerRW, locatorKey,
                                                 locatorRW, remoteReaderCursor, restartMessage,
                                                 &gapStart, &sample->sn, worker)) {
        logError(LAZY_GAP, &JIX_LOG_ANY_FAILURE_s, "send GAP");
        return 0;
    }
    return 1;
}

int COMMENDSrWriterService_sendGapToRR(
    COMMENDSrWriterService *service, int *gapBytesOut, int *messageBegun,
    const REDASequenceNumber *gapStart, const REDASequenceNumber *gapEnd, int destinationCount,
    const REDAWeakReference *destinations, const uint32_t *writerObjectId,
    COMMENDSrWriterServiceWriterRW *writerRW, const MIGRtpsGuid *readerGuid,
    const COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, REDACursor *locatorCursor,
    const JIXNtpTime *now, REDAWorker *worker)
{
    static const char *const context = "COMMENDSrWriterService_sendGapToRR";
    /* A GAP from below 1 is malformed on the wire; a single number below 1
     * names nothing there is to skip. */
    if (gapEnd == nullptr && REDASequenceNumber_isBefore(*gapStart, {0, 1})) return 1;
    const REDASequenceNumber start = COMMENDSrWriterService_gapStartFrom(*gapStart);
    gapStart = &start;
    /* 1. An empty range: gapStart > gapEnd - 1, that is gapStart >= gapEnd. */
    if (gapEnd != nullptr && REDASequenceNumber_compare(gapStart, gapEnd) >= 0) return 1;
    MIGRtpsBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.base = gapEnd != nullptr ? *gapEnd : *gapStart;
    bitmap.numBits = 0;

    MIGGenerator *generator = service->facade->generator;
    /* 2. */
    if (messageBegun != nullptr && *messageBegun == 0) {
        if (!MIGGenerator_beginMessage(generator, -1, nullptr, destinations, destinationCount,
                                       writerRW->transportPriority, &writerRW->securityInfo,
                                       worker)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s,
                                  "beginMessage");
            return 0;
        }
        *messageBegun = 1;
    }
    /* 3. */
    int size = 0;
    if (!MIGGenerator_addGap(generator, &size, 0, readerGuid, *writerObjectId, gapStart, &bitmap,
                             worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, &MIG_LOG_ADD_FAILURE_s,
                              "GAP");
        return 0;
    }
    if (gapBytesOut != nullptr) *gapBytesOut = size;
    /* 4. */
    if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
        printReaderGapLine(context, now, *writerObjectId, gapStart, &bitmap.base,
                           readerGuid->objectId);
    }
    /* 5. */
    COMMENDSrWriterService_countOnWriter(COMMENDSrWriterService_writerStatisticsOf(writerRW),
                                         COMMEND_SR_WRITER_SEND_KIND_GAP, size);
    COMMENDSrWriterService_countOnReader(COMMENDSrWriterService_readerStatisticsOf(remoteReaderRW),
                                         COMMEND_SR_WRITER_SEND_KIND_GAP, size);
    if (!COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            service, remoteReaderRO, remoteReaderRW, COMMEND_SR_WRITER_SEND_KIND_GAP, size,
            locatorCursor, worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s,
                              "update locator statistics");
        return 0;
    }
    return 1;
}
