/* PsServiceWriterSampleListener: the callbacks the writer services make
 * into the service for a writer's samples: loans returned, the first
 * unacknowledged sample moved, asynchronous best-effort publication
 * completed, sample keep durations, forms serialized when they are sent,
 * the send window, the lifespan pruning of the queue and the writer-info
 * list of virtual heartbeats.
 *
 * Design notes.
 * 1. Every callback reaches its writer the same way (the frame below):
 *    the handle's weak reference, the record opened for modification
 *    (entering the publisher's area) and the writer enabled. The queue
 *    update uses the second writer cursor, since the writer services may
 *    call it while the caller holds the writer through the first; the
 *    others use the first.
 * 2. The counts around a change of the history are the non-reclaimable
 *    counts of selectors -1 and -2; a reliable writer's queue status is
 *    checked with them before and after.
 * 3. The keep-duration pacing divides the keep duration as a 16.16 value
 *    by the sample count, which is the liveliness assertion period's
 *    division; that function serves both.
 * 4. A data request lends the history's session sample described by a
 *    writer service's sample record from the writer's pool
 *    (PRESPsWriter_lendServiceSample); the loan's end takes the record
 *    back and returns the session sample to the history.
 * 5. A request for a filtered remote reader gives the history that
 *    reader's filter (its match's content filter policy), found through
 *    the reader's filtered record under each of the four selector pairs
 *    in turn. Its cursors (the second slot of the filtered table, the
 *    callback slot of the match table, apart from the write road's) stay
 *    open over the request, since the policy lives in the match record,
 *    and are finished in reverse order.
 * 6. The writer's filter status lends the request its pair for the
 *    reader's index: the index's state bit is set (no verdict) before the
 *    history request, the history clears it only when it settles a
 *    verdict for this sample, and the caller gets that verdict or none.
 *    A sample the history never judged for the reader (a writer that
 *    refilters nothing, a reader that matched after the sample) thus gets
 *    no verdict rather than the writer's last one. The index stays in use
 *    afterwards (its state bit is cleared again). Every index the status
 *    holds is served, those of its array (32 and above) as the inline ones.
 * 7. The writer-info list a heartbeat carries is the publisher's (its
 *    record's list), emptied and refilled at every request with the
 *    writer informations the histories hand out: one per session, each an
 *    MIGRtpsWriterInfo the history owns and the list only links. A
 *    GROUP-scope writer (of no persistence service) lists every enabled
 *    writer of its publisher in key order; the publisher is its key's
 *    first word. The walk reads the other writers through the second
 *    cursor; the requesting writer is the frame's record already open. A
 *    history that keeps no writer information answers none: nothing is
 *    added for it.
 * 8. A form the writer makes when it is sent (a lazily got buffer) is
 *    serialized into the writer service's record of the sample, never
 *    into the history's: the record's buffer is the one the service hands
 *    back, and every send or repair makes its own. The data are the
 *    write's own while that write lends its samples (the driver holds
 *    them); otherwise the application is asked for them by the sample's
 *    cookie through the writer listener's data-request slot and given
 *    them back through its data-return slot before the callback ends,
 *    whatever the serialization gave. A disposal's form is the instance's
 *    serialized key. Both callbacks open the writer through the second
 *    cursor: the services call them while the write holds the first. */
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PresentationLog.h"
#include "presentation/WriterHistoryDriver.h"
#include "writer_history/WriterHistorySessionManager.h"

#include "platform/Log.h"
#include "rtps/RtpsContent.h"

#include <cstring>

PRESPsWriterQueueCounts PRESPsWriter_getQueueCounts(PRESWriterHistoryDriver *driver)
{
    int32_t ids[2] = {-1, PRES_WRITERHISTORYDRIVER_SESSION_LARGEST};
    int32_t counts[2] = {0, 0};
    PRESPsWriterQueueCounts c;
    if (PRESWriterHistoryDriver_getNonReclaimableCount(driver, counts, 2, ids)) {
        c.unacknowledged = counts[0];
        c.largest = counts[1];
        c.known = true;
    }
    return c;
}

int PRESPsService_waitForAcknowledgementsTriggerAfter(PRESPsServiceWriterRW *rw,
                                                      PRESPsService *service,
                                                      const PRESPsWriterQueueCounts &after,
                                                      REDAWorker *worker)
{
    /* no count is no sign that everything was acknowledged: -1 never
     * reaches 0 */
    return PRESPsService_waitForAcknowledgementsTrigger(rw, service,
                                                        after.known ? after.unacknowledged : -1,
                                                        after.known ? after.largest : -1, worker);
}

void PRESPsService_checkReliableQueueStatusAround(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                                  const PRESPsWriterQueueCounts &before,
                                                  const PRESPsWriterQueueCounts &after,
                                                  REDAWorker *worker)
{
    /* no count is no sign of a change: the known side stands for both */
    const int32_t last = rw->queue.lastCheckedCount;
    const int32_t b = after.known ? after.unacknowledged : last;
    const int32_t e = after.known ? after.largest : 0;
    const bool both = before.known && after.known;
    PRESPsService_checkReliableQueueStatus(service, rw, both ? before.unacknowledged : b, b,
                                           both ? before.largest : e, e, worker);
}

namespace {

constexpr int FIRST_WRITER_CURSOR = 0;
constexpr int SECOND_WRITER_CURSOR = 1;

PRESPsService *serviceOf(const COMMENDWriterSampleListener *listener)
{
    return static_cast<PRESPsService *>(listener->listenerData);
}

/* The writer a callback is about (design note 1): its cursor on a frame
 * whose lines go under context, finished on every exit. */
struct Frame {
    /* Ownership: borrows context and worker while open. */
    Frame(const char *context, REDAWorker *worker)
            : frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker)
    {
    }
    REDACursorFrameOf<1> frame; /* holds cursor */
    REDACursor *cursor = nullptr;
    PRESPsServiceWriterRW *rw = nullptr;
    int32_t session = 0;
};

bool openFrame(Frame *f, PRESPsService *service, int slot, const COMMENDWriterHandle *handle)
{
    const char *table = PRES_PS_SERVICE_TABLE_NAME_WRITER;
    REDAWeakReference wr;
    std::memcpy(&wr, handle->word, sizeof wr);
    f->session = handle->word[4];
    f->cursor = f->frame.start(service->writerCursor[slot], table);
    if (f->cursor == nullptr || !f->frame.gotoReference(f->cursor, &wr, table)) return false;
    f->rw = static_cast<PRESPsServiceWriterRW *>(
        f->frame.modify(f->cursor, table, &JIX_LOG_GET_FAILURE_s));
    if (f->rw == nullptr) return false;
    if (f->rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(table, f->frame.context());
        return false;
    }
    return true;
}

/* The two non-reclaimable counts (design note 2). */
using Counts = PRESPsWriterQueueCounts;
Counts countsOf(PRESWriterHistoryDriver *driver) { return PRESPsWriter_getQueueCounts(driver); }

void checkAround(PRESPsService *service, PRESPsServiceWriterRW *rw, const Counts &before,
                 REDAWorker *worker)
{
    if (!rw->qos.reliable) return;
    const Counts after = countsOf(rw->historyDriver);
    PRESPsService_checkReliableQueueStatusAround(service, rw, before, after, worker);
}

/* The filter index of "no reader's filter". */
constexpr int32_t NO_FILTER_INDEX = 0x7fffffff;

constexpr int FILTERED_SLOT = 1;
constexpr int MATCH_SLOT = PRES_PS_SERVICE_MATCH_CURSOR_COUNT - 1;

/* The filter of one remote reader (design note 5): the filtered and match
 * cursors on one frame, finished in reverse. */
struct ReaderFilter {
    /* Ownership: borrows context and worker while open. */
    ReaderFilter(const char *context, REDAWorker *worker)
            : frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker)
    {
    }
    REDACursorFrameOf<2> frame;
    REDACursor *filtered = nullptr;
    REDACursor *match = nullptr;
    PRESWriterHistoryDriverFilter filter;
    bool found = false;
};

/* Looks the reader of filterIndex up (design note 5). Returns: false on a
 * cursor failure (logged); true with r->found when it has a filter. */
bool findReaderFilter(ReaderFilter *r, PRESPsService *service, const Frame &f, int32_t filterIndex)
{
    const auto *writerKey =
        static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(f.cursor));
    r->filtered = r->frame.start(service->filteredWriterRemoteReaderCursor[FILTERED_SLOT],
                                 PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR);
    if (r->filtered == nullptr || writerKey == nullptr) return false;
    static const uint32_t selectors[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    const PRESPsServiceFilteredRO *ro = nullptr;
    for (const auto &selector : selectors) {
        const PRESPsServiceFilteredKey key = {*writerKey, static_cast<uint32_t>(filterIndex),
                                              selector[0], selector[1]};
        if (REDACursor_gotoKeyEqual(r->filtered, nullptr, &key)) {
            ro = static_cast<const PRESPsServiceFilteredRO *>(
                REDACursor_getReadOnlyAreaFnc(r->filtered));
            break;
        }
    }
    if (ro == nullptr) return true; /* no filter state */
    const char *table = PRES_PS_SERVICE_TABLE_NAME_WRR;
    r->match = r->frame.start(service->writerReaderMatchCursor[MATCH_SLOT], table);
    REDACursorFrameRecord opened;
    if (r->match == nullptr || !r->frame.open(r->match, &ro->match, table, &opened)) return false;
    const auto *m = static_cast<PRESPsServiceMatchingRW *>(opened.readWrite);
    r->found = m->contentFilterPolicy != nullptr &&
               PRESPsWriter_fillHistoryFilter(&r->filter, m->contentFilterPolicy);
    return true;
}

int onDataRequest(const COMMENDWriterSampleListener *listener, MIGGeneratorSample **sampleOut,
                  int32_t *foundOut, REDASequenceNumber *firstAvailableSn,
                  REDASequenceNumber *nextSn, REDASequenceNumber *firstAvailableVirtualSn,
                  void *valueOut, int32_t, const COMMENDWriterHandle *handle,
                  const REDASequenceNumber *snWanted, int32_t filterIndex,
                  int32_t *filterResultOut, const JIXNtpTime *, const MIGRtpsGuid *reportedReader,
                  REDAWorker *worker)
{
    static const char *const context = "PRESPsService_writerSampleListenerOnDataRequest";
    PRESPsService *service = serviceOf(listener);
    *sampleOut = nullptr;
    *foundOut = 0;
    Frame f(context, worker);
    if (!openFrame(&f, service, FIRST_WRITER_CURSOR, handle)) return 0;
    PRESPsServiceWriterRW *rw = f.rw;
    /* The topic-query answers' session takes no reader's filter: an
     * answer is for the one reader whose query took it. */
    if (PRESPsService_isTopicQuerySession(rw->enabled.channelCount,
                                          rw->qos.topicQueryDispatch.enable, f.session)) {
        filterIndex = NO_FILTER_INDEX;
    }
    /* design note 5 */
    ReaderFilter reader(context, worker);
    if (filterIndex != NO_FILTER_INDEX &&
        (rw->qos.history.refilter == 2 ||
         rw->qos.writerResourceLimits.maxRemoteReaderFilters == -1) &&
        !findReaderFilter(&reader, service, f, filterIndex)) {
        return 0;
    }
    const Counts before = countsOf(rw->historyDriver);
    /* design note 6: the index's pair, inline or in the status's array */
    COMMENDFilterStatusWord *pair = filterIndex != NO_FILTER_INDEX
                                        ? COMMENDFilterStatus_getPair(&rw->filterStatus, filterIndex)
                                        : nullptr;
    const uint32_t bit = pair != nullptr ? 1u << (filterIndex % 32) : 0u;
    const bool inUse = pair != nullptr && (pair->state & bit) == 0;
    if (inUse) pair->state |= bit;
    void *history = nullptr;
    int found = 0;
    const int ok = PRESWriterHistoryDriver_requestData(
        rw->historyDriver, &history, &found, firstAvailableSn, nextSn, firstAvailableVirtualSn,
        static_cast<REDASequenceNumber *>(valueOut), f.session, filterIndex, &rw->filterStatus,
        reader.found ? &reader.filter : nullptr, snWanted, reportedReader, worker);
    const bool judged = inUse && (pair->state & bit) == 0;
    if (filterResultOut != nullptr) {
        auto *word = reinterpret_cast<COMMENDFilterStatusWord *>(filterResultOut);
        if (judged) {
            word->state &= ~1u;
            word->status = (word->status & ~1u) | ((pair->status & bit) != 0 ? 1u : 0u);
        } else {
            word->state |= 1u;
        }
    }
    if (inUse) pair->state &= ~bit;
    checkAround(service, rw, before, worker);
    if (!ok && found == COMMEND_WRITER_SAMPLE_HELD) *foundOut = COMMEND_WRITER_SAMPLE_HELD;
    if (ok && found && history != nullptr) {
        *sampleOut = PRESPsWriter_lendServiceSample(rw, history);
        if (*sampleOut == nullptr) {
            PRESWriterHistoryDriver_finish(rw->historyDriver, history, worker);
            return 0;
        }
        *foundOut = 1;
    }
    return ok;
}

int onDataLoanFinish(const COMMENDWriterSampleListener *listener, MIGGeneratorSample *sample,
                     const COMMENDWriterHandle *handle, REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    Frame f("PRESPsService_writerSampleListenerOnDataLoanFinish", worker);
    if (!openFrame(&f, service, FIRST_WRITER_CURSOR, handle)) {
        return 0;
    }
    const Counts before = countsOf(f.rw->historyDriver);
    void *history = PRESPsWriter_returnServiceSample(f.rw, sample);
    const int ok = PRESWriterHistoryDriver_finish(f.rw->historyDriver, history, worker);
    checkAround(service, f.rw, before, worker);
    /* the return may drop samples (a lifespan that ended while lent): the
     * waits for acknowledgments see the lower counts now */
    const Counts after = countsOf(f.rw->historyDriver);
    if (f.rw->qos.reliable &&
        (after.unacknowledged < before.unacknowledged || after.largest < before.largest)) {
        PRESPsService_waitForAcknowledgementsTriggerAfter(f.rw, service, after, worker);
    }
    return ok;
}

int onFirstUnackedSnChange(const COMMENDWriterSampleListener *listener,
                           REDASequenceNumber *firstUnackedVirtualSn,
                           const COMMENDWriterHandle *handle, const MIGRtpsGuid *reportedReader,
                           int32_t flag, const REDASequenceNumber *firstUnackedSn,
                           REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    Frame f("PRESPsService_writerSampleListenerOnFirstUnackedSnChange", worker);
    if (!openFrame(&f, service, FIRST_WRITER_CURSOR, handle)) {
        return 0;
    }
    return PRESPsService_firstUnackedSnChanged(service, f.rw, firstUnackedVirtualSn,
                                               firstUnackedSn, f.session, reportedReader, flag,
                                               worker);
}

int onFirstNonElapsedSnUpdate(const COMMENDWriterSampleListener *listener,
                              const COMMENDWriterHandle *handle, REDASequenceNumber *firstSn,
                              JIXNtpTime *firstTime, JIXNtpTime *keepDuration,
                              const JIXNtpTime *now, REDAWorker *worker)
{
    static const char *const context = "PRESPsService_writerSampleListenerOnFirstNonElapsedSnUpdate";
    PRESPsService *service = serviceOf(listener);
    Frame f(context, worker);
    if (!openFrame(&f, service, FIRST_WRITER_CURSOR, handle)) return 0;
    if (keepDuration != nullptr) {
        PRESWriterHistoryDriver_scaleSampleKeepDuration(f.rw->historyDriver, f.session,
                                                        keepDuration);
        PRESPsService_setKeepDurationPacing(f.rw, keepDuration);
    }
    if (!PRESPsService_checkSampleKeepDuration(service, f.rw, firstSn, firstTime, now, f.session,
                                               worker)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "checkSampleKeepDuration");
        return 0;
    }
    return 1;
}

int onKeepDurationChange(const COMMENDWriterSampleListener *listener,
                         const COMMENDWriterHandle *handle, const JIXNtpTime *keepDuration,
                         const JIXNtpTime *, REDAWorker *worker)
{
    Frame f("PRESPsService_writerSampleListenerOnKeepDurationChange", worker);
    if (!openFrame(&f, serviceOf(listener), FIRST_WRITER_CURSOR, handle)) {
        return 0;
    }
    PRESWriterHistoryDriver_scaleSampleKeepDuration(f.rw->historyDriver, f.session, keepDuration);
    return 1;
}

int onSendWindowChange(const COMMENDWriterSampleListener *listener,
                       const COMMENDWriterHandle *handle, int32_t *samplesPerHeartbeat,
                       int32_t sendWindowSize, REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    Frame f("PRESPsService_writerSampleListenerOnSendWindowChange", worker);
    if (!openFrame(&f, service, FIRST_WRITER_CURSOR, handle)) {
        return 0;
    }
    PRESPsServiceWriterRW *rw = f.rw;
    const int32_t oldWindow = static_cast<int32_t>(rw->blocking.sendWindowSize);
    const int32_t limitBefore = rw->historyDriver->smallestSendWindow; /* what writes met */
    int32_t window = 0;
    PRESWriterHistoryDriver_setSendWindowSize(rw->historyDriver, &window, sendWindowSize,
                                              f.session);
    rw->blocking.sendWindowSize = window < 0 ? 0u : static_cast<uint32_t>(window);
    /* A window that grew (or no longer limits) may let a write blocked on
     * the full one through: it is woken now, not at the next
     * acknowledgment, which may never come. One that still finds no room
     * blocks again. */
    const bool grew = limitBefore > 0 && (window <= 0 || window > limitBefore);
    if (grew) PRESWriterHistoryDriver_serviceUnblockRequests(rw->historyDriver, worker);
    const int32_t limit = rw->qos.batch.enable && rw->queue.channelCount == 0
                              ? rw->qos.writerResourceLimits.maxBatches
                              : rw->qos.resourceLimits.maxSamples;
    if (samplesPerHeartbeat != nullptr) {
        *samplesPerHeartbeat = PRESPsService_getSamplesPerHeartbeat(
            rw->qos.reliableSettings.heartbeatsPerMaxSamples, limit, window);
    }
    if (window == oldWindow) return 1;

    PRESPsWriterQueueState &q = rw->queue;
    int32_t largest = 0;
    int32_t id = PRES_WRITERHISTORYDRIVER_SESSION_LARGEST;
    PRESWriterHistoryDriver_getNonReclaimableCount(rw->historyDriver, &largest, 1, &id);
    const int32_t oldHigh = q.highWatermark;
    const int32_t oldLow = q.lowWatermark;
    if (q.recomputeWatermarks != nullptr) q.recomputeWatermarks(q.recomputeWatermarksParam, rw, window);
    PRESReliableWriterCacheChangedStatus &status = rw->statuses.reliableWriterCacheChanged;
    int32_t pending;
    int32_t kind;
    if (largest < oldHigh && largest >= q.highWatermark) {
        pending = PRES_PS_WRITER_WATERMARK_HIGH;
        kind = PRES_RELIABLE_CACHE_EVENT_HIGH_WATERMARK;
    } else if (largest > oldLow && largest <= q.lowWatermark) {
        pending = PRES_PS_WRITER_WATERMARK_LOW;
        kind = PRES_RELIABLE_CACHE_EVENT_LOW_WATERMARK;
    } else {
        return 1;
    }
    PRESReliableCacheEventCount &count = status.events[kind];
    count.totalCount = PRESPsService_saturatingAdd(count.totalCount, 1);
    count.totalCountChange = PRESPsService_saturatingAdd(count.totalCountChange, 1);
    status.latestEventKind = kind;
    q.watermarkState = pending;
    return PRESPsService_postReliableQueueStatusEvent(service, rw, pending);
}

int onQueueUpdate(const COMMENDWriterSampleListener *listener, REDASequenceNumber *firstAvailable,
                  REDASequenceNumber *firstAvailableVirtual, const COMMENDWriterHandle *handle,
                  REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    JIXNtpTime now = {0, 0};
    if (service->clock != nullptr) service->clock->getTime(service->clock, &now);
    Frame f("PRESPsService_writerSampleListenerOnQueueUpdate", worker);
    if (!openFrame(&f, service, SECOND_WRITER_CURSOR, handle)) {
        return 0;
    }
    if (!JIXNtpTime_isInfinite(f.rw->qos.lifespan)) {
        PRESPsService_pruneLifespanExpired(service, f.rw, firstAvailable, firstAvailableVirtual,
                                           f.session, &now, worker);
    }
    return 1;
}

int onBeAsynchPubCompleted(const COMMENDWriterSampleListener *listener,
                           const COMMENDWriterHandle *handle, REDASequenceNumber *completedSn,
                           int32_t andPrior, REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    Frame f("PRESPsService_writerSampleListenerOnBeAsynchPubCompleted", worker);
    if (!openFrame(&f, service, FIRST_WRITER_CURSOR, handle)) {
        return 0;
    }
    return PRESPsService_beAsynchPubCompleted(service, f.rw, completedSn, andPrior, 1, &f.session,
                                              worker);
}

constexpr const char *WRITER_INFO_CONTEXT = "PRESPsService_writerSampleListenerOnWriterInfoListRequest";

void logWriterInfoFailure(const char *what)
{
    PRESPsService_logError(WRITER_INFO_CONTEXT, &JIX_LOG_ANY_FAILURE_s, what);
}

/* Links the writer information of one session into list (design note 7).
 * Returns: false (logged). */
bool addWriterInfo(MIGRtpsWriterInfoList *list, PRESWriterHistoryDriver *driver, int32_t session)
{
    void *info = nullptr;
    if (!PRESWriterHistoryDriver_getWriterInfo(driver, &info, session)) {
        logWriterInfoFailure("getWriterInfo");
        return false;
    }
    if (info == nullptr) return true;
    if (!MIGRtpsWriterInfoList_addWriterInfo(list, static_cast<MIGRtpsWriterInfo *>(info))) {
        logWriterInfoFailure("addWriterInfo");
        return false;
    }
    return true;
}

/* Every session of one enabled writer. Returns: false (logged). */
bool addWriterSessions(MIGRtpsWriterInfoList *list, const PRESPsServiceWriterRW *rw)
{
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED || rw->historyDriver == nullptr) {
        return true;
    }
    const int32_t count = PRESWriterHistoryDriver_getSessionCount(rw->historyDriver);
    if (count < 0) {
        logWriterInfoFailure("getSessionCount");
        return false;
    }
    const int32_t *sessions = PRESWriterHistoryDriver_getSessions(rw->historyDriver);
    if (count > 0 && sessions == nullptr) {
        logWriterInfoFailure("getSessions");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!addWriterInfo(list, rw->historyDriver, sessions[i])) return false;
    }
    return true;
}

/* The publisher's enabled writers in key order (design note 7).
 * Returns: false (logged). */
bool addGroupWriters(MIGRtpsWriterInfoList *list, PRESPsService *service, const Frame &f,
                     REDAWorker *worker)
{
    const auto *self = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(f.cursor));
    if (self == nullptr) {
        PRESPsService_logError(WRITER_INFO_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return false;
    }
    const PRESPsServiceEndpointKey me = *self;
    Frame walk(WRITER_INFO_CONTEXT, worker); /* finishes the second cursor on every exit */
    walk.cursor = walk.frame.start(service->writerCursor[SECOND_WRITER_CURSOR],
                                   PRES_PS_SERVICE_TABLE_NAME_WRITER);
    if (walk.cursor == nullptr) return false;
    const PRESPsServiceEndpointKey start = {me.groupOid, 0};
    bool positioned = REDACursor_gotoKeyLargerOrEqual(walk.cursor, nullptr, &start) != 0;
    while (positioned) {
        const auto *key =
            static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(walk.cursor));
        if (key == nullptr || key->groupOid != me.groupOid) break;
        const bool isSelf = key->endpointOid == me.endpointOid;
        const PRESPsServiceWriterRW *rw =
            isSelf ? f.rw
                   : static_cast<PRESPsServiceWriterRW *>(
                         REDACursor_modifyReadWriteArea(walk.cursor, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(WRITER_INFO_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRITER);
            return false;
        }
        const bool added = addWriterSessions(list, rw);
        if (!isSelf) REDACursor_finishReadWriteArea(walk.cursor);
        if (!added) return false;
        positioned = REDACursor_gotoNextFnc(walk.cursor) != 0;
    }
    return true;
}

int onWriterInfoListRequest(const COMMENDWriterSampleListener *listener,
                            const COMMENDWriterHandle *handle, void **listOut, int32_t session,
                            REDAWorker *worker)
{
    PRESPsService *service = serviceOf(listener);
    Frame f(WRITER_INFO_CONTEXT, worker);
    if (!openFrame(&f, service, FIRST_WRITER_CURSOR, handle)) {
        return 0;
    }
    PRESPsServiceWriterGroupRW *group = f.rw->write.groupRecord;
    if (group == nullptr) {
        PRESPsService_logError(WRITER_INFO_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP);
        return 0;
    }
    MIGRtpsWriterInfoList *list = &group->writerInfoList;
    if (!MIGRtpsWriterInfoList_removeAllWriterInfo(list)) {
        logWriterInfoFailure("removeAllWriterInfo");
        return 0;
    }
    const PRESPsServiceWriterQos &q = f.rw->qos;
    const bool wholeGroup =
        q.presentation.accessScope == PRES_ACCESS_SCOPE_GROUP && q.serviceKind != 1u;
    if (wholeGroup ? !addGroupWriters(list, service, f, worker)
                   : !addWriterInfo(list, f.rw->historyDriver, session)) {
        return 0;
    }
    *listOut = list;
    return 1;
}

}  // namespace

int PRESPsService_beAsynchPubCompleted(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                       const REDASequenceNumber *sns, int andPrior, int32_t count,
                                       const int32_t *sessions, REDAWorker *worker)
{
    if (count <= 0) return 1;
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    int ok = 1;
    for (int32_t i = 0; i < count; ++i) {
        const int done =
            andPrior ? PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(driver, &sns[i],
                                                                           sessions[i], worker)
                     : PRESWriterHistoryDriver_completeBeAsynchPub(driver, &sns[i], sessions[i],
                                                                   worker);
        ok = done && ok;
    }
    const Counts after = countsOf(driver);
    PRESPsService_waitForAcknowledgementsTriggerAfter(rw, service, after, worker);
    return ok;
}

int PRESPsService_beAsynchPubCompletedBySample(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                               void *sample, int32_t session, REDAWorker *worker)
{
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    const int ok =
        PRESWriterHistoryDriver_completeBeAsynchPubBySample(driver, sample, session, worker);
    const Counts after = countsOf(driver);
    PRESPsService_waitForAcknowledgementsTriggerAfter(rw, service, after, worker);
    return ok;
}

namespace {

/* The form of encapsulationId among the sample's (design note 8): the
 * first of the writer's entries with that id. Returns: its index, or -1
 * (logged). */
int32_t formOf(const PRESWriterHistoryDriver *driver, uint16_t encapsulationId,
               const char *context)
{
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        if (driver->encapsulations[i].id == encapsulationId) return i;
    }
    PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "matching encapsulation id");
    return -1;
}

/* The application's data of a sample it must be asked for (design note
 * 8): the writer listener's data-request slot with the sample's cookie.
 * Returns: the data, or NULL (logged). */
void *askApplication(PRESPsServiceWriterRW *rw, const WriterHistorySessionSample *h,
                     PRESPsWriterCookie *cookie, const char *context, REDAWorker *worker)
{
    cookie->length = static_cast<int32_t>(h->cookieLength);
    cookie->maximum = cookie->length;
    cookie->octets = static_cast<const uint8_t *>(h->cookie);
    if (h->cookie == nullptr || cookie->length <= 0) {
        PRESPsService_logError(context, &JIX_LOG_ANY_s, "zero length cookie");
        return nullptr;
    }
    void *data = nullptr;
    PRESPsWriterListener *l = rw->listener;
    if (l != nullptr && l->onDataRequest != nullptr) {
        const auto request = reinterpret_cast<PRESPsWriterListener_onDataRequestFunction>(
            l->onDataRequest);
        data = request(l, &rw->writer, cookie, worker);
    }
    if (data == nullptr) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PS_SERVICE, context,
                           &JIX_LOG_ANY_s, "data to serialize is NULL");
    }
    return data;
}

void giveBackToApplication(PRESPsServiceWriterRW *rw, void *data, const PRESPsWriterCookie *cookie,
                           REDAWorker *worker)
{
    PRESPsWriterListener *l = rw->listener;
    if (l == nullptr || l->onDataReturn == nullptr) return;
    const auto giveBack = reinterpret_cast<PRESPsWriterListener_onDataReturnFunction>(
        l->onDataReturn);
    giveBack(l, &rw->writer, data, cookie, worker);
}

int onSerializeSample(const COMMENDWriterSampleListener *listener,
                      const COMMENDWriterHandle *handle, MIGGeneratorSample *sample,
                      uint16_t encapsulationId, REDAWorker *worker)
{
    static const char *const context = "PRESPsService_writerSampleListenerOnSerializeSample";
    PRESPsService *service = serviceOf(listener);
    Frame f(context, worker);
    if (!openFrame(&f, service, SECOND_WRITER_CURSOR, handle)) return 0;
    PRESWriterHistoryDriver *driver = f.rw->historyDriver;
    const auto *h =
        static_cast<const WriterHistorySessionSample *>(PRESPsWriter_getHistorySampleOf(sample));
    if (driver == nullptr || h == nullptr || sample->serializedData == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* the write's own data while it lends its samples, else the
     * application's, asked for this serialization only */
    const void *data = nullptr;
    void *asked = nullptr;
    PRESPsWriterCookie cookie = {0, 0, nullptr};
    if ((sample->flags & 0x4) != 0) {
        data = PRESWriterHistoryDriver_getHeldData(driver, h);
        if (data == nullptr) {
            asked = askApplication(f.rw, h, &cookie, context, worker);
            if (asked == nullptr) return 0;
            data = asked;
        }
    }
    int ok = 0;
    const int32_t i = formOf(driver, encapsulationId, context);
    if (i >= 0) {
        MIGGeneratorSerializedData &form = sample->serializedData[i];
        REDABuffer buffer = {0, nullptr};
        REDABuffer key = {0, nullptr};
        const bool keyed = data == nullptr && PRESWriterHistoryDriver_getSampleKey(driver, h, i, &key);
        if (data == nullptr && !keyed) {
            PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "serialize sample");
        } else if (!PRESWriterHistoryDriver_serializeSample(driver, nullptr, &buffer, data,
                                                            keyed ? &key : nullptr,
                                                            encapsulationId, worker)) {
            PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "serialize sample");
        } else {
            form.encapsulationId = encapsulationId;
            form.pointer = buffer.pointer;
            form.length = buffer.length;
            ok = 1;
        }
    }
    if (asked != nullptr) giveBackToApplication(f.rw, asked, &cookie, worker);
    return ok;
}

int onReturnSerializationBuffer(const COMMENDWriterSampleListener *listener,
                                const COMMENDWriterHandle *handle, MIGGeneratorSample *sample,
                                uint16_t encapsulationId, REDAWorker *worker)
{
    static const char *const context =
        "PRESPsService_writerSampleListenerOnReturnSerializationBuffer";
    PRESPsService *service = serviceOf(listener);
    Frame f(context, worker);
    if (!openFrame(&f, service, SECOND_WRITER_CURSOR, handle)) return 0;
    PRESWriterHistoryDriver *driver = f.rw->historyDriver;
    if (driver == nullptr || sample->serializedData == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const int32_t i = formOf(driver, encapsulationId, context);
    if (i < 0) return 0;
    MIGGeneratorSerializedData &form = sample->serializedData[i];
    if (form.pointer == nullptr) return 1; /* nothing was made */
    REDABuffer buffer = {form.length, form.pointer};
    if (!PRESWriterHistoryDriver_returnSerializationBuffer(driver, nullptr, &buffer,
                                                           encapsulationId, worker)) {
        PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "return serialization buffer");
        return 0;
    }
    form.pointer = nullptr;
    form.length = 0;
    return 1;
}

}  // namespace

void PRESPsService_installWriterSampleListener(PRESPsService *service)
{
    COMMENDWriterSampleListener &l = service->commendListeners.writerSampleListener;
    l.onDataRequest = onDataRequest;
    l.onDataLoanFinish = onDataLoanFinish;
    l.onFirstUnackedSnChange = onFirstUnackedSnChange;
    l.onBeAsynchPubCompleted = onBeAsynchPubCompleted;
    l.onWriterInfoListRequest = onWriterInfoListRequest;
    l.onFirstNonElapsedSnUpdate = onFirstNonElapsedSnUpdate;
    l.onKeepDurationChange = onKeepDurationChange;
    l.onSerializeSample = onSerializeSample;
    l.onReturnSerializationBuffer = onReturnSerializationBuffer;
    l.onSendWindowChange = onSendWindowChange;
    l.onQueueUpdate = onQueueUpdate;
    l.listenerData = service;
}

int32_t PRESPsService_getSamplesPerHeartbeat(int32_t heartbeats, int32_t limit, int32_t window)
{
    if (heartbeats == 0) return 0;
    int32_t perHeartbeat = 0;
    if (limit == -1) {
        perHeartbeat = window > 0 ? window / heartbeats : 100000000 / heartbeats;
    } else {
        perHeartbeat = limit / heartbeats;
        if (window > 0 && window < perHeartbeat) perHeartbeat = window;
    }
    /* A window (or limit) smaller than the heartbeats asked for gives a
     * share of 0, which the reliable writer takes as "no piggybacked
     * heartbeat": a writer held on its full window would then wait for
     * the periodic heartbeat to be acknowledged. It gets one with every
     * sample instead. */
    return perHeartbeat > 0 ? perHeartbeat : 1;
}

void PRESPsService_setKeepDurationPacing(PRESPsServiceWriterRW *rw, const JIXNtpTime *keep)
{
    int32_t count = 0;
    if (rw->qos.batch.enable && rw->qos.writerResourceLimits.maxBatches > 0) {
        count = rw->qos.writerResourceLimits.maxBatches;
    } else if (rw->qos.maxSamples > 0) {
        count = rw->qos.maxSamples;
    } else {
        return;
    }
    rw->queue.keepDurationPacingDuration = PRESPsService_getLivelinessAssertionPeriod(keep, count);
    rw->queue.keepDurationPacingThreshold = count - (count >> 2);
}

int PRESPsService_firstUnackedSnChanged(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                        REDASequenceNumber *firstUnackedVirtualSn,
                                        const REDASequenceNumber *firstUnackedSn,
                                        int32_t session, const MIGRtpsGuid *remoteReader,
                                        int32_t readerOnly, REDAWorker *worker)
{
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    if (!rw->qos.reliable) {
        return PRESWriterHistoryDriver_changeFirstUnackedSn(driver, firstUnackedVirtualSn,
                                                            firstUnackedSn, session, remoteReader,
                                                            0, readerOnly, worker);
    }
    const Counts before = countsOf(driver);
    const int ok = PRESWriterHistoryDriver_changeFirstUnackedSn(
        driver, firstUnackedVirtualSn, firstUnackedSn, session, remoteReader, 0, readerOnly,
        worker);
    checkAround(service, rw, before, worker);
    const Counts after = countsOf(driver);
    PRESPsService_waitForAcknowledgementsTriggerAfter(rw, service, after, worker);
    return ok;
}

int32_t PRESPsService_pruneLifespanExpired(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                           REDASequenceNumber *firstAvailableSn,
                                           REDASequenceNumber *firstAvailableVirtualSn,
                                           int32_t session, const JIXNtpTime *now,
                                           REDAWorker *worker)
{
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    const Counts before = countsOf(driver);
    const int32_t pruned = PRESWriterHistoryDriver_pruneLifespanExpiredEntries(
        driver, firstAvailableSn, firstAvailableVirtualSn, session, now, 0, worker);
    if (pruned == 0) return 0;
    /* the expired samples left the counts as an acknowledgment takes
     * them out: the queue status and the waits for acknowledgments see
     * it now, not at the next acknowledgment (which may never come) */
    checkAround(service, rw, before, worker);
    const Counts after = countsOf(driver);
    PRESPsService_waitForAcknowledgementsTriggerAfter(rw, service, after, worker);
    return pruned;
}

int PRESPsService_checkSampleKeepDuration(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                          REDASequenceNumber *firstSnOut,
                                          JIXNtpTime *firstNonReclaimableTimeOut,
                                          const JIXNtpTime *now, int32_t session,
                                          REDAWorker *worker)
{
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    const int32_t sessions[1] = {session};
    REDASequenceNumber firstBefore = {0, 0};
    JIXNtpTime at = {0, 0};
    const bool known = PRESWriterHistoryDriver_getFirstNonReclaimableSn(driver, &firstBefore, &at, 1,
                                                                        sessions, worker) != 0;
    const Counts before = countsOf(driver);
    const int ok = PRESWriterHistoryDriver_checkSampleKeepDuration(
        driver, now, firstNonReclaimableTimeOut, firstSnOut, session, worker);
    checkAround(service, rw, before, worker);
    REDASequenceNumber firstAfter = {0, 0};
    if (known && PRESWriterHistoryDriver_getFirstNonReclaimableSn(driver, &firstAfter, &at, 1,
                                                                  sessions, worker) &&
        REDASequenceNumber_compare(&firstAfter, &firstBefore) > 0) {
        /* samples became reclaimable: waiters may be satisfied */
        const Counts after = countsOf(driver);
        PRESPsService_waitForAcknowledgementsTriggerAfter(rw, service, after, worker);
    }
    return ok;
}
