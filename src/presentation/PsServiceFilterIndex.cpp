/* PsServiceFilterIndex: the filter indices of a writer that evaluates its
 * filtered readers' filters itself.
 *
 * Design notes.
 * 1. The writer's filter status keeps a pair of words per 32 indices:
 *    indices 0 to 31 inline, index i of 32 and above in element i / 32 of
 *    the array (element 0 is the array's header). The state bit is set
 *    while the index is free; the status bit is cleared when an index is
 *    handed out and left alone when it comes back.
 * 2. A failed growth for lack of memory reports failure: the callers take
 *    0x7fffffff as no index either way.
 * 3. A write that finds a filtered record's remote reader or match gone
 *    gives the record's index back but cannot remove the record (the
 *    write holds the writer's area, above the table's), so the record of
 *    the next reader given that index first removes the writer's records
 *    that name the index for a reader or match that is gone: left in
 *    place, such a record has the new record's key (its assertion fails
 *    and the reader is not linked) or, with other flags, frees the new
 *    reader's index at the next write.
 * 4. The stored samples are refiltered for an index in every live-data
 *    session: a multi-channel writer keeps each channel's samples in a
 *    session of its own, and a write's verdicts go with its first sample,
 *    in whichever session that is. Refiltered in the first session only,
 *    the other channels' samples kept the verdicts of the reader that had
 *    the index before, and a request from the new reader took them as
 *    its own. The topic-query answers' session (after the live ones) is
 *    left alone: an answer takes no reader's filter. */
#include "presentation/PsServiceMatching.h"

#include "presentation/ContentFilterType.h"
#include "presentation/Participant.h"

#include "datastruct/Cursor.h"
#include "datastruct/WeakReferenceManager.h"
#include "reliability/FilterStatus.h"

#include <cstring>

namespace {

/* The status (or state) word that holds index (design note 1), or NULL
 * for an index the status does not cover. */
uint32_t *wordOf(COMMENDFilterStatus *status, int32_t index, bool state)
{
    COMMENDFilterStatusWord *pair = COMMENDFilterStatus_getPair(status, index);
    if (pair == nullptr) return nullptr;
    return state ? &pair->state : &pair->status;
}

uint32_t bitOf(int32_t index) { return 1u << (static_cast<uint32_t>(index) % 32u); }

/* Takes a free index, growing an unlimited writer's status once. */
int32_t allocate(PRESPsServiceWriterRW *writer)
{
    COMMENDFilterStatus *status = &writer->filterStatus;
    int32_t index =
        COMMENDFilterStatus_allocateIndex(status, static_cast<int>(writer->filterCapacity));
    if (index != COMMEND_FILTER_STATUS_INDEX_INVALID) return index;
    const PRESPsWriterResourceLimitsQos &limits = writer->qos.writerResourceLimits;
    if (limits.maxRemoteReaderFilters != PRES_PS_SERVICE_FILTERS_UNLIMITED) {
        return PRES_PS_SERVICE_FILTER_INDEX_NONE;
    }
    const uint32_t capacity = writer->filterCapacity;
    if (capacity > PRES_PS_SERVICE_FILTER_CAPACITY_MAX - 1) return PRES_PS_SERVICE_FILTER_INDEX_NONE;
    const uint32_t step = limits.serviceLimit2 > 0 ? static_cast<uint32_t>(limits.serviceLimit2) : 0;
    const uint32_t grown = PRES_PS_SERVICE_FILTER_CAPACITY_MAX - capacity < step
                               ? PRES_PS_SERVICE_FILTER_CAPACITY_MAX
                               : capacity + step;
    if (grown == capacity || !COMMENDFilterStatus_extend(status, static_cast<int>(grown))) {
        return PRES_PS_SERVICE_FILTER_INDEX_NONE;
    }
    writer->filterCapacity = grown;
    return COMMENDFilterStatus_allocateIndex(status, static_cast<int>(grown));
}

}  // namespace

int32_t PRESPsService_toDriverRefilterKind(int32_t refilter)
{
    switch (refilter) {
    case PRES_PS_REFILTER_ALL:
        return PRES_WRITERHISTORYDRIVER_REFILTER_ALL;
    case PRES_PS_REFILTER_NONE:
        return PRES_WRITERHISTORYDRIVER_REFILTER_NONE;
    case PRES_PS_REFILTER_ON_DEMAND:
        return PRES_WRITERHISTORYDRIVER_REFILTER_ON_DEMAND;
    default:
        return refilter;
    }
}

int PRESPsService_getFilterIndex(PRESPsServiceWriterRW *writer,
                                 const PRESWriterHistoryDriverFilter *matchFilter,
                                 int32_t *indexOut)
{
    *indexOut = PRES_PS_SERVICE_FILTER_INDEX_NONE;
    const int32_t index = allocate(writer);
    if (index == PRES_PS_SERVICE_FILTER_INDEX_NONE) return 0;
    ++writer->assignedFilterCount;
    *wordOf(&writer->filterStatus, index, false) &= ~bitOf(index);

    const bool evaluateNow =
        writer->qos.history.refilter == PRES_PS_REFILTER_ALL &&
        writer->qos.writerResourceLimits.maxRemoteReaderFilters != PRES_PS_SERVICE_FILTERS_UNLIMITED;
    PRESPsService_refilterLiveSessions(writer, index, evaluateNow ? matchFilter : nullptr);
    *indexOut = index;
    return 1;
}

void PRESPsService_refilterLiveSessions(PRESPsServiceWriterRW *writer, int32_t index,
                                        const PRESWriterHistoryDriverFilter *filter)
{
    if (writer->historyDriver == nullptr) return;
    /* design note 4 */
    const int32_t channels = writer->enabled.channelCount;
    const int32_t live = channels > 0 ? channels : 1;
    for (int32_t s = 0; s < live; ++s) {
        (void)PRESWriterHistoryDriver_refilter(writer->historyDriver, index, filter, 1, &s);
    }
}

void PRESPsService_freeFilterIndex(PRESPsServiceWriterRW *writer, int32_t index)
{
    if (index == PRES_PS_SERVICE_FILTER_INDEX_NONE || index < 0) return;
    uint32_t *state = wordOf(&writer->filterStatus, index, true);
    if (state == nullptr) return; /* never handed out by this writer */
    /* an index already free (a write gave a vanished reader's back) is
     * not counted out twice */
    if ((*state & bitOf(index)) != 0) return;
    *state |= bitOf(index);
    --writer->assignedFilterCount;
}

/* ========================================================================
 * The filtered records */

namespace {

const char *const FILTERED_WRR = PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR;
const char *const FILTERED_TYPE_WRITER = PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER;

bool sameWriter(const PRESPsServiceEndpointKey &a, const PRESPsServiceEndpointKey &b)
{
    return a.groupOid == b.groupOid && a.endpointOid == b.endpointOid;
}

void warnNotRegistered(const char *context, const char *className)
{
    PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                       &PRES_LOG_FILTER_TYPE_NOT_REGISTERED_s, className);
}

}  // namespace

bool PRESPsService_gotoFilteredRecordOfReader(REDACursor *cursor,
                                              const PRESPsServiceFilteredKey *from,
                                              const REDAWeakReference *remoteReader)
{
    for (int positioned = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, from); positioned;
         positioned = REDACursor_gotoNextFnc(cursor)) {
        const auto *key = static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(cursor));
        if (!sameWriter(key->writer, from->writer)) return false;
        const auto *ro =
            static_cast<const PRESPsServiceFilteredRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
        if (REDAWeakReference_compare(&ro->remoteReader, remoteReader) == 0) return true;
    }
    return false;
}

int PRESPsService_assertFilteredTypeWriterRecord(PRESPsService *service,
                                                 PRESPsServiceFilteredTypeWriterRO *roOut,
                                                 REDAWeakReference *wrOut,
                                                 const PRESPsServiceWriterRW *writer,
                                                 const PRESPsServiceEndpointKey *writerKey,
                                                 const char *className, REDAWorker *worker)
{
    static const char *const context = "PRESPsService_assertFilteredTypeWriterRecord";
    PRESParticipant *participant = service->participant;
    PRESPsServiceFilteredTypeWriterKey key;
    std::memset(&key, 0, sizeof key);
    key.writer = *writerKey;
    if (!PRESParticipant_lookupStringWeakReference(participant, &key.filterTypeName, className,
                                                   worker)) {
        warnNotRegistered(context, className);
        return 0;
    }
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(service->filteredTypeWriterCursor, FILTERED_TYPE_WRITER, true);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        *roOut = *static_cast<const PRESPsServiceFilteredTypeWriterRO *>(
            REDACursor_getReadOnlyAreaFnc(cursor));
        ok = wrOut == nullptr || REDACursor_getWeakReference(cursor, nullptr, wrOut);
        frame.finish();
        return ok;
    }
    PRESPsServiceFilteredTypeWriterRO ro;
    std::memset(&ro, 0, sizeof ro);
    if (!PRESParticipant_lookupContentFilterType(participant, className, &ro.filterType, nullptr,
                                                 0, worker)) {
        warnNotRegistered(context, className);
    } else if (ro.filterType.writerAttach != nullptr) {
        const REDAFastBufferPoolGrowthProperty &readers =
            service->allocation[PRES_PS_SERVICE_ALLOCATION_REMOTE_READER].growth;
        const PRESPsServiceFilterWriterAttachSizing sizing = {
            readers.initial, readers.maximal, readers.increment,
            writer->qos.writerResourceLimits.maxRemoteReaderFilters};
        int32_t error = 0;
        const auto attach =
            reinterpret_cast<PRESPsServiceFilterWriterAttachFunction>(ro.filterType.writerAttach);
        ro.attachment = attach(ro.filterType.filterObject, &sizing, &error);
        if (error == 0) {
            int existed = 0;
            bool held = false;
            if (!REDACursor_assertRecord(cursor, nullptr, &existed, nullptr, &key, &ro) ||
                existed) {
                PRESPsService_logError(context, &JIX_LOG_ASSERT_FAILURE_s, FILTERED_TYPE_WRITER);
            } else if (wrOut != nullptr && !REDACursor_getWeakReference(cursor, nullptr, wrOut)) {
                /* The reference is taken apart from the insertion, so a
                 * failure to issue it is not taken for a record not
                 * inserted: the record, which holds the attachment, goes
                 * again before the attachment is detached. */
                PRESPsService_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s,
                                       FILTERED_TYPE_WRITER);
                if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                    PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                           FILTERED_TYPE_WRITER);
                    held = true;
                }
            } else {
                held = true;
                *roOut = ro;
                ok = 1;
            }
            if (!held) {
                /* no record holds the attachment: the writer leaves the type */
                if (ro.filterType.writerDetach != nullptr) {
                    reinterpret_cast<PRESPsServiceFilterWriterDetachFunction>(
                        ro.filterType.writerDetach)(ro.filterType.filterObject, ro.attachment);
                }
            }
        }
    }
    frame.finish();
    return ok;
}

namespace {

/* Whether the record that reference names was removed. */
bool referentGone(const REDAWeakReference &reference)
{
    return reference.manager != nullptr &&
           REDAWeakReferenceManager_follow(reference.manager, &reference, nullptr) == nullptr;
}

/* Design note 3: removes the writer's records that name index for another
 * reader than remoteReader whose remote record or match is gone.
 * Requires: cursor started, table locked. Returns: false (logged) when
 * one cannot be removed. */
bool removeStaleRecordsOfIndex(REDACursor *cursor, const PRESPsServiceEndpointKey &writerKey,
                               uint32_t index, const REDAWeakReference *remoteReader,
                               const char *context)
{
    const PRESPsServiceFilteredKey from = {writerKey, 0, 0, 0};
    for (int positioned = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &from); positioned;
         positioned = REDACursor_gotoNextFnc(cursor)) {
        const auto *key =
            static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(cursor));
        if (!sameWriter(key->writer, writerKey)) break;
        if (key->filterIndex != index) continue;
        const auto *ro =
            static_cast<const PRESPsServiceFilteredRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
        if (REDAWeakReference_compare(&ro->remoteReader, remoteReader) == 0 ||
            (!referentGone(ro->remoteReader) && !referentGone(ro->match))) {
            continue;
        }
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, FILTERED_WRR);
            return false;
        }
    }
    return true;
}

}  // namespace

int PRESPsService_assertFilteredwrrRecord(PRESPsService *service,
                                          const PRESPsServiceEndpointKey *writerKey,
                                          const REDAWeakReference *remoteReader,
                                          const REDAWeakReference *match, int32_t filterIndex,
                                          REDAExclusiveArea *recordEA, int keyOnly,
                                          int writerCompiled, int remoteReaderReliable,
                                          REDAWorker *worker)
{
    static const char *const context = "PRESPsService_assertFilteredwrrRecord";
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor =
        frame.start(service->filteredWriterRemoteReaderCursor[0], FILTERED_WRR, true);
    if (cursor == nullptr) return 0;
    if (!removeStaleRecordsOfIndex(cursor, *writerKey, static_cast<uint32_t>(filterIndex),
                                   remoteReader, context)) {
        return 0;
    }
    const PRESPsServiceFilteredKey key = {*writerKey, static_cast<uint32_t>(filterIndex),
                                          writerCompiled ? 0u : 1u, keyOnly ? 0u : 1u};
    const PRESPsServiceFilteredRO ro = {*remoteReader, *match};
    int existed = 0;
    REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
    auto *rw = static_cast<PRESPsServiceFilteredRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, nullptr, &key, &ro, recordEA));
    int ok = 0;
    if (rw == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_ASSERT_FAILURE_s, FILTERED_WRR);
    } else if (existed) {
        PRESPsService_logError(context, &JIX_LOG_ALREADY_CREATED_s, FILTERED_WRR);
    } else {
        std::memset(rw, 0, sizeof *rw);
        rw->reliableReader = REDA_WEAK_REFERENCE_INVALID;
        rw->remoteReaderReliable = remoteReaderReliable;
        /* The reference is taken apart from the insertion, so a failure to
         * issue it is not taken for a record not inserted: the new record
         * goes again, or its key would refuse the pair's next assertion. */
        if (keyOnly && !REDACursor_getWeakReference(cursor, nullptr, &self)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, FILTERED_WRR);
            REDACursor_finishReadWriteArea(cursor);
            if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                       FILTERED_WRR);
            }
        } else {
            if (keyOnly) rw->self = self;
            ok = 1;
        }
    }
    frame.finish();
    return ok;
}

int PRESPsService_removeFilteredwrrRecord(PRESPsService *service,
                                          const PRESPsServiceEndpointKey *writerKey,
                                          const REDAWeakReference *remoteReader,
                                          int32_t *indexOut, REDAWorker *worker)
{
    static const char *const context = "PRESPsService_removeFilteredwrrRecord";
    if (indexOut != nullptr) *indexOut = PRES_PS_SERVICE_FILTER_INDEX_NONE;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor =
        frame.start(service->filteredWriterRemoteReaderCursor[0], FILTERED_WRR, true);
    if (cursor == nullptr) return 0;
    const PRESPsServiceFilteredKey from = {*writerKey, 0, 0, 0};
    int ok = 1;
    if (PRESPsService_gotoFilteredRecordOfReader(cursor, &from, remoteReader)) {
        const uint32_t index =
            static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(cursor))->filterIndex;
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, FILTERED_WRR);
            ok = 0;
        } else if (indexOut != nullptr) {
            *indexOut = static_cast<int32_t>(index);
        }
    }
    frame.finish();
    return ok;
}

int PRESPsService_removeAllFilteredwrrRecords(PRESPsService *service,
                                              const PRESPsServiceEndpointKey *writerKey,
                                              REDAWorker *worker)
{
    static const char *const context = "PRESPsService_removeAllFilteredwrrRecords";
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor =
        frame.start(service->filteredWriterRemoteReaderCursor[0], FILTERED_WRR, true);
    if (cursor == nullptr) return 0;
    const PRESPsServiceFilteredKey from = {*writerKey, 0, 0, 0};
    int ok = 1;
    for (int positioned = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &from); positioned;
         positioned = REDACursor_gotoNextFnc(cursor)) {
        const auto *key = static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(cursor));
        if (!sameWriter(key->writer, *writerKey)) break;
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, FILTERED_WRR);
            ok = 0;
            break;
        }
    }
    frame.finish();
    return ok;
}
