/* The reliable writer service's statistics slots and its list of matched
 * destinations.
 *
 * Each operation starts the calling worker's first cursor of the table it
 * reads (a start by table epoch, no table lock), goes to the writer by its
 * weak reference and then, for the reader and locator operations, walks
 * the writer's records of the remote-reader or writer-locator table: both
 * tables are hashed and ordered on the writer's object id first, so the
 * writer's records follow each other. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Facade.h"
#include "reliability/Orderings.h"

#include "netio/Sender.h"

#include "datastruct/Cursor.h"

#include "platform/Log.h"

#include <climits>
#include <cstring>

namespace {

// Reads, resets and overwrites the protocol statistics a reliable writer keeps for itself, for
// each matched reader and for each destination locator, and lists those destinations. The public
// functions hold little logic: they hand a small lambda to a template that finds the record, picks
// its block and runs the lambda between opening and finishing the read-write area. Reader and
// locator requests first turn the writer's weak reference into its object id, then scan the keys
// that begin with that id. A get that clears does so in the same opening as its copy, so the
// changes it zeroes are the ones it returned.
constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;

/* Change counters of the writer's and a matched reader's blocks, and of a
 * locator's. */
constexpr int ENDPOINT_CHANGE_COUNT = 15;
// Five groups of {count, change, bytes, change} make twenty counters, half of them changes, hence
// the ten below. The block is indexed as one uint64_t array, so both constants must follow when a
// counter is added to COMMENDLocatorStatistics or removed from it.
constexpr int LOCATOR_COUNTER_COUNT = 20;
constexpr int LOCATOR_CHANGE_COUNT = 10;

void logError(const char *context, const JIXLogMessageRecord *message, const char *argument)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, message, argument);
}

/* Zeroes the change of each of the pairs {total, change} from first. */
void clearChangeCounters(uint64_t *first, int pairs)
{
    // The change sits at the odd index of its pair: with pairs = 15 the loop zeroes indexes 1, 3
    // and so on up to 29 and keeps the totals at 0, 2 and so on up to 28. The caller must pass the
    // first total of a gap-free run of 2 * pairs counters.
    for (int i = 0; i < pairs; ++i) first[2 * i + 1] = 0;
}

// The cast checks nothing, so service must really point to a COMMENDSrWriterService; the cursor
// tables are read through the result.
COMMENDSrWriterService *asService(COMMENDWriterService *service)
{
    return reinterpret_cast<COMMENDSrWriterService *>(service);
}

/* Reads the object id of the writer (silent when it is gone, logged when
 * it has no key). Returns: true with *oidOut set. */
bool writerObjectId(COMMENDSrWriterService *s, const REDAWeakReference *writer, uint32_t *oidOut,
                    const char *context, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
    REDACursor *writers = frame.start(s->writerCursors[0], COMMEND_SR_WRITER_TABLE_NAME_WRITER);
    if (writers == nullptr) return false;
    // A null reference and one that no longer resolves end alike: false, no log line from here,
    // and *oidOut unwritten.
    if (writer == nullptr || !REDACursor_gotoWeakReference(writers, nullptr, writer)) {
        return false;
    }
    // The object id is the first 32-bit word of the writer's key, so the key is read through a
    // plain uint32_t pointer. The id is copied out, which lets the callers go on without a
    // position in the writer table.
    const uint32_t *key = static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers));
    if (key == nullptr) {
        logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        return false;
    }
    *oidOut = *key;
    return true;
}

/* The local writer's block, copied one way or the other inside its area. */
template <typename Copy>
int withWriterStatistics(COMMENDWriterService *service, const REDAWeakReference *writer,
                         const char *context, REDAWorker *worker, Copy copy)
{
    COMMENDSrWriterService *s = asService(service);
    REDACursorFrameOf<1> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
    REDACursor *writers = frame.start(s->writerCursors[0], COMMEND_SR_WRITER_TABLE_NAME_WRITER);
    if (writers == nullptr) return 0;
    // Unlike writerObjectId, this path logs a writer that is gone, so the local-writer calls
    // report what the reader and locator calls pass over in silence.
    if (writer == nullptr || !REDACursor_gotoWeakReference(writers, nullptr, writer)) {
        logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        return 0;
    }
    auto *rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        logError(context, &JIX_LOG_ANY_FAILURE_s, "copyReadWriteArea of local SRW stats");
        return 0;
    }
    // The block may live outside the record: a statisticsRef that is set wins, and the embedded
    // block is the fallback. The copy has to run before the finish below, because the block is
    // only to be touched while the area is open.
    copy(rw->statisticsRef != nullptr ? rw->statisticsRef : &rw->statistics);
    REDACursor_finishReadWriteArea(writers);
    return 1;
}

/* The block of the writer's first remote reader with guid, if any. */
template <typename Copy>
int withMatchedStatistics(COMMENDWriterService *service, const MIGRtpsGuid *guid,
                          const REDAWeakReference *writer, const char *context, REDAWorker *worker,
                          Copy copy)
{
    COMMENDSrWriterService *s = asService(service);
    uint32_t oid = 0;
    if (!writerObjectId(s, writer, &oid, context, worker)) return 0;
    REDACursorFrameOf<1> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
    REDACursor *readers =
        frame.start(s->remoteReaderCursors[0], COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
    if (readers == nullptr) return 0;
    // A key of this object id with a zero GUID serves as the lower bound for the writer's records.
    COMMENDSrWriterServiceRemoteReaderKey from;
    std::memset(&from, 0, sizeof from);
    from.writerOid = oid;
    // For oid 7 and keys (5,A), (7,B), (7,C), (9,D) the search lands on (7,B), steps to (7,C) and
    // stops at (9,D). The cost grows with the writer's own readers and not with the whole table.
    for (int at = REDACursor_gotoKeyLargerOrEqual(readers, nullptr, &from); at;
         at = REDACursor_gotoNextFnc(readers)) {
        const auto *key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
            REDACursor_getKeyFnc(readers));
        // The first foreign object id ends the scan, since no record of this writer can follow it.
        if (key->writerOid != oid) break;
        if (MIGRtpsGuid_compare(&key->remoteReaderGuid, guid) != 0) continue;
        auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(readers, nullptr));
        if (rw == nullptr) {
            logError(context, &JIX_LOG_ANY_FAILURE_s, "copy matched stats");
            return 0;
        }
        copy(rw->statisticsRef != nullptr ? rw->statisticsRef : &rw->statistics);
        REDACursor_finishReadWriteArea(readers);
        // One record is enough, so the scan ends after the first reader with this GUID.
        break;
    }
    // Also reached when no reader had the GUID: 1 means that nothing failed, not that copy was
    // called.
    return 1;
}

/* Visits every writer-locator record of the writer, in table order, with
 * the locator of its destination: visit(cursor, locator) returns false to
 * fail the walk (it logs). Returns: 1, or 0. */
template <typename Visit>
int forEachWriterLocator(COMMENDWriterService *service, const REDAWeakReference *writer,
                         const char *context, REDAWorker *worker, Visit visit)
{
    COMMENDSrWriterService *s = asService(service);
    uint32_t oid = 0;
    if (!writerObjectId(s, writer, &oid, context, worker)) return 0;
    REDACursorFrameOf<1> frame(&COMMEND_SR_WRITER_FRAME_LOGGER, context, worker);
    REDACursor *locators =
        frame.start(s->writerLocatorCursors[0], COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
    if (locators == nullptr) return 0;
    COMMENDWriterServiceLocatorKey from;
    std::memset(&from, 0, sizeof from);
    from.writerOid = oid;
    from.destinationWR = REDA_WEAK_REFERENCE_INVALID;
    from.multicastKind = INT32_MIN; /* before every kind of this writer */
    // When the writer has no locator records, this lands on another writer's record or on none;
    // the walk then ends without a visit and the result is still 1.
    for (int at = REDACursor_gotoKeyLargerOrEqual(locators, nullptr, &from); at;
         at = REDACursor_gotoNextFnc(locators)) {
        const auto *key =
            static_cast<const COMMENDWriterServiceLocatorKey *>(REDACursor_getKeyFnc(locators));
        if (key->writerOid != oid) break;
        // Cleared on each turn, so a field the lookup leaves unwritten reads as 0 and not as a
        // leftover of the previous record.
        JIXNetioLocator locator;
        std::memset(&locator, 0, sizeof locator);
        // The record's key holds only a weak reference to the destination; the address itself has
        // to be asked of the sender before it can be compared or listed.
        if (!JIXNetioSender_getLocatorFromWR(s->facade->sender, &locator, &key->destinationWR,
                                             worker)) {
            logError(context, &JIX_LOG_ANY_FAILURE_s, "getLocatorFromWR");
            return 0;
        }
        // The visitor gets the cursor while it stands on the current record. If it opens the
        // read-write area it must finish it before returning, because the loop then moves the same
        // cursor on.
        if (!visit(locators, locator)) return 0;
    }
    return 1;
}

/* The blocks of the writer's records whose destination has locator. */
template <typename Copy>
int withLocatorStatistics(COMMENDWriterService *service, const JIXNetioLocator *locator,
                          const REDAWeakReference *writer, const char *context, REDAWorker *worker,
                          Copy copy)
{
    return forEachWriterLocator(
        service, writer, context, worker, [&](REDACursor *cursor, const JIXNetioLocator &at) {
            // Returning true for a different locator skips the record and keeps the walk going. A
            // match does not end it either, since several records of one writer may resolve to the
            // same locator.
            if (JIXNetioLocator_compare(&at, locator) != 0) return true;
            auto *rw = static_cast<COMMENDWriterServiceLocatorRW *>(
                REDACursor_modifyReadWriteArea(cursor, nullptr));
            if (rw == nullptr) {
                logError(context, &JIX_LOG_ANY_FAILURE_s, "copy matched stats");
                return false;
            }
            copy(rw->statistics != nullptr ? rw->statistics : &rw->statisticsBlock);
            REDACursor_finishReadWriteArea(cursor);
            return true;
        });
}

}  // namespace

int COMMENDSrWriterService_getLocalWriterStatistics(COMMENDWriterService *service,
                                                    COMMENDWriterProtocolStatistics *out,
                                                    const REDAWeakReference *writer,
                                                    int32_t clearChanges, REDAWorker *worker)
{
    // The copy comes before the clearing, so the caller still receives the changes: a pair {40, 5}
    // arrives as {40, 5} and stays behind as {40, 0}.
    return withWriterStatistics(service, writer, "COMMENDSrWriterService_getLocalWriterStatistics",
                                worker, [&](COMMENDWriterProtocolStatistics *block) {
                                    *out = *block;
                                    if (clearChanges) {
                                        clearChangeCounters(&block->pushed_sample_count,
                                                            ENDPOINT_CHANGE_COUNT);
                                    }
                                });
}

int COMMENDSrWriterService_setLocalWriterStatistics(COMMENDWriterService *service,
                                                    const COMMENDWriterProtocolStatistics *in,
                                                    const REDAWeakReference *writer,
                                                    REDAWorker *worker)
{
    // The whole struct is replaced, the first-unacknowledged subscription handle included, and not
    // just the counters.
    return withWriterStatistics(service, writer, "COMMENDSrWriterService_setLocalWriterStatistics",
                                worker,
                                [&](COMMENDWriterProtocolStatistics *block) { *block = *in; });
}

int COMMENDSrWriterService_getMatchedSubscriptionStatistics(
    COMMENDWriterService *service, COMMENDMatchedSubscriptionStatistics *out,
    const MIGRtpsGuid *remoteReaderGuid, const REDAWeakReference *writer, int32_t clearChanges,
    REDAWorker *worker)
{
    // out is written only inside the lambda, so a caller that must tell an unknown GUID from a
    // found one has to preset out and compare.
    return withMatchedStatistics(service, remoteReaderGuid, writer,
                                 "COMMENDSrWriterService_getMatchedSubscriptionStatistics", worker,
                                 [&](COMMENDMatchedSubscriptionStatistics *block) {
                                     *out = *block;
                                     if (clearChanges) {
                                         clearChangeCounters(&block->pushed_sample_count,
                                                             ENDPOINT_CHANGE_COUNT);
                                     }
                                 });
}

int COMMENDSrWriterService_setMatchedSubscriptionStatistics(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *in,
    const MIGRtpsGuid *remoteReaderGuid, const REDAWeakReference *writer, REDAWorker *worker)
{
    return withMatchedStatistics(
        service, remoteReaderGuid, writer,
        "COMMENDSrWriterService_setMatchedSubscriptionStatistics", worker,
        [&](COMMENDMatchedSubscriptionStatistics *block) { *block = *in; });
}

int COMMENDSrWriterService_getMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, COMMENDLocatorStatistics *inOut, const JIXNetioLocator *locator,
    const REDAWeakReference *writer, int32_t clearChanges, REDAWorker *worker)
{
    return withLocatorStatistics(service, locator, writer,
                                 "COMMENDSrWriterService_getMatchedSubscriptionStatisticsByLocator",
                                 worker, [&](COMMENDLocatorStatistics *block) {
                                     // The lambda runs once per matching record and adds to inOut,
                                     // so the caller must initialise it. Starting from 0, two
                                     // records with pushed counts 3 and 4 give 7; the change
                                     // counters are summed in the same way.
                                     uint64_t *sum = &inOut->pushed_sample_count;
                                     const uint64_t *add = &block->pushed_sample_count;
                                     for (int i = 0; i < LOCATOR_COUNTER_COUNT; ++i)
                                         sum[i] += add[i];
                                     // Clears this record only after its changes have gone into
                                     // the sum, within the same opening of its area.
                                     if (clearChanges)
                                         clearChangeCounters(&block->pushed_sample_count,
                                                             LOCATOR_CHANGE_COUNT);
                                 });
}

int COMMENDSrWriterService_setMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, const COMMENDLocatorStatistics *in,
    const JIXNetioLocator *locator, const REDAWeakReference *writer, REDAWorker *worker)
{
    return withLocatorStatistics(service, locator, writer,
                                 "COMMENDSrWriterService_setMatchedSubscriptionStatisticsByLocator",
                                 worker, [&](COMMENDLocatorStatistics *block) { *block = *in; });
}

int COMMENDSrWriterService_getMatchedDestinations(COMMENDWriterService *service,
                                                  int32_t *countInOut, JIXNetioLocator *locatorsOut,
                                                  int32_t capacity, const REDAWeakReference *writer,
                                                  REDAWorker *worker)
{
    // Kept apart from *countInOut, which may start above 0 and runs past capacity. With five
    // records and capacity 3, indexes 0 to 2 are filled and the count rises by 5. A null array or
    // a capacity of 0 gives the count alone.
    int32_t stored = 0;
    return forEachWriterLocator(service, writer, "COMMENDSrWriterService_getMatchedDestinations",
                                worker, [&](REDACursor *, const JIXNetioLocator &locator) {
                                    if (locatorsOut != nullptr && stored < capacity) {
                                        locatorsOut[stored++] = locator;
                                    }
                                    // Counts records, not distinct addresses: two records with the
                                    // same locator add 2 and take two places in the array.
                                    ++*countInOut;
                                    return true;
                                });
}
