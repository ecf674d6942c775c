/* PsWriterCoherent: coherent changes of a publisher, begin and end
 * (PsReaderWriter.h).
 *
 * Design notes.
 * 1. The publisher's record keeps the nesting count; only the outermost
 *    begin and end touch the writers, and only when the publisher's
 *    presentation has coherent_access. The count changes before the
 *    writers are visited and is never put back: a failed outermost begin
 *    leaves it raised, a failed outermost end lowered.
 * 2. A publisher's writers are adjacent in "pres psWriter" (the key is the
 *    publisher's object id, then the writer's). The walk positions its
 *    cursor afresh for every writer, at the first key after the previous
 *    writer's, so a writer removed while end waited, or a nested user of
 *    the cursor's slot, cannot lose the walk its place.
 * 3. Begin holds the publisher's record (and so its area) across the
 *    walk. End gives the record back before walking: the flush of pass 1
 *    and the marker of pass 2 may wait for room in a history, and the
 *    thread that makes room needs the publisher's area. Each writer's
 *    record is held while that writer is handled, except during a wait.
 * 4. Pass 1 flushes every enabled batching writer before any marker is
 *    written, so each writer's marker follows the samples it batched; a
 *    pass 1 failure writes no marker at all. Pass 2 clears every
 *    writer's in-coherent-set flag and has each enabled writer's history
 *    store its marker (through the batch for a batching writer), then
 *    hands the marker samples on as written samples: a zero remaining
 *    blocking time, an empty filter result and the best-effort service's
 *    saved word carried from sample to sample. A refused marker ends the
 *    call at that writer: its other markers go back to the history
 *    unsent, and later writers keep their flags and get no marker.
 * 5. A marker the history refuses for want of room blocks as a write at
 *    that limit does: it waits for room, the writer's record released,
 *    at most until the writer's max_blocking_time has passed since the
 *    end began, then fails with the time-out reason. That holds for a
 *    history full (history, instance history or send window: a KEEP_ALL
 *    history keeping a marker a reader still owes) and for outstanding
 *    loans and no room (driver reason 2: the database history's cache
 *    full of lent records) alike: a loan never given back must not hang
 *    the application's end for ever, where its write would have timed
 *    out on the same loans. The semaphore is registered once per
 *    call and removed on every exit. A batching history may flush a
 *    batch the marker cannot join before it refuses the marker's own
 *    flush: that batch is handed on before the wait (the next try fills
 *    the outputs afresh) and given back unsent with any other refusal. */
#include "presentation/PsReaderWriter.h"

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceSemaphore.h"
#include "presentation/PsWriterBatch.h"
#include "presentation/WriterHistoryDriver.h"

#include "platform/Heap.h"
#include "platform/Log.h"
#include "reliability/FilterStatus.h"
#include "writer_history/WriterHistorySessionManager.h"

#include <cstring>

namespace {

constexpr const char *BEGIN_CONTEXT = "PRESPsWriterGroup_beginCoherentChanges";
constexpr const char *END_CONTEXT = "PRESPsWriterGroup_endCoherentChanges";
constexpr int SUBMODULE = PRES_SUBMODULE_MASK_PS_SERVICE;

/* The publisher-record slot of the application threads, and the writer
 * slot of the walk: the endpoint-lookup slot, which neither the flush,
 * the history driver nor the writer services take on the calling
 * thread (they use the first two). */
constexpr int GROUP_SLOT = 0;
constexpr int WALK_SLOT = 4;

void setReason(int *failReason, int code)
{
    if (failReason != nullptr) *failReason = code;
}

JIXNtpTime clockNow(PRESPsService *service)
{
    JIXClock *clock = nullptr;
    JIXClock *externalClock = nullptr;
    PRESPsWriter_getClocks(service, &clock, &externalClock);
    return PRESPsWriter_readClock(clock);
}

/* What the calls read of the publisher's record. */
struct Publisher {
    uint32_t objectId = 0;
    bool coherentAccess = false;
};

/* Opens group's record on frame. Returns: it (with *cursor on the frame),
 * or NULL (logged under the frame's context; nothing of this call left
 * started) when it cannot be reached or the publisher is not enabled. */
PRESPsServiceWriterGroupRW *openPublisher(REDACursorFrame &frame, PRESPsWriterGroup *group,
                                          REDACursor **cursor)
{
    const char *context = frame.context();
    *cursor = nullptr;
    if (group == nullptr || group->service == nullptr || frame.worker() == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    const int depth = frame.depth();
    auto *rw = static_cast<PRESPsServiceWriterGroupRW *>(PRESPsService_openRecordOnFrame(
        frame, group->service->writerGroupCursor[GROUP_SLOT], &group->selfWR,
        PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, cursor));
    if (rw == nullptr) return nullptr;
    if (rw->group.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, context);
        frame.finishTo(depth);
        *cursor = nullptr;
        return nullptr;
    }
    return rw;
}

/* The walk over one publisher's writers (design note 2). */
class WriterWalk {
public:
    WriterWalk(PRESPsService *service, uint32_t publisher, const char *context, REDAWorker *worker)
            : service_(service),
              publisher_(publisher),
              context_(context),
              frame_(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker)
    {
    }
    ~WriterWalk() { finish(); }
    WriterWalk(const WriterWalk &) = delete;
    WriterWalk &operator=(const WriterWalk &) = delete;

    /* Opens the next writer's record for modification.
     * Returns: it, or NULL at the end of the publisher's writers (*failed
     * false) or on failure (*failed true, logged). */
    PRESPsServiceWriterRW *next(bool *failed)
    {
        *failed = false;
        if (done_) return nullptr;
        if (cursor_ == nullptr) {
            cursor_ =
                frame_.start(service_->writerCursor[WALK_SLOT], PRES_PS_SERVICE_TABLE_NAME_WRITER);
            if (cursor_ == nullptr) {
                *failed = true;
                return nullptr;
            }
        }
        const PRESPsServiceEndpointKey from = {publisher_, nextWriter_};
        const auto *key =
            REDACursor_gotoKeyLargerOrEqual(cursor_, nullptr, &from)
                ? static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(cursor_))
                : nullptr;
        if (key == nullptr || key->groupOid != publisher_) {
            done_ = true;
            return nullptr;
        }
        if (key->endpointOid == UINT32_MAX) {
            done_ = true; /* this one is the last a publisher can have */
        } else {
            nextWriter_ = key->endpointOid + 1;
        }
        auto *rw =
            static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor_, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(context_, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRITER);
            *failed = true;
            done_ = true;
        }
        return rw;
    }

    REDACursor *cursor() const { return cursor_; }

    /* Runs visit on each writer's record, open for modification, and
     * leaves the record after it. visit returns false to end the walk
     * (having logged why; the record may be left open to finish).
     * Returns: 1 when the publisher's writers ran out, 0 when a record
     * could not be reached (logged) or visit ended the walk. */
    template <typename Visit>
    int forEach(Visit visit)
    {
        for (;;) {
            bool failed = false;
            PRESPsServiceWriterRW *rw = next(&failed);
            if (rw == nullptr) return failed ? 0 : 1;
            if (!visit(rw)) return 0;
            leave();
        }
    }

    /* Leaves the record opened by next, when it is still open. */
    void leave()
    {
        if (cursor_ != nullptr) REDACursor_finishReadWriteArea(cursor_);
    }

    void finish()
    {
        frame_.finish();
        cursor_ = nullptr;
    }

private:
    PRESPsService *service_;
    uint32_t publisher_;
    const char *context_;
    REDACursorFrameOf<1> frame_; /* holds cursor_ while it is set */
    REDACursor *cursor_ = nullptr;
    uint32_t nextWriter_ = 0;
    bool done_ = false;
};

/* The marker samples one writer's history returns, with their sessions:
 * room for twice the session count (a batching history may flush before
 * it stores the marker); inline for the usual few sessions. */
class MarkerOutputs {
public:
    explicit MarkerOutputs(int32_t sessionCount)
    {
        capacity = 2 * (sessionCount > 0 ? sessionCount : 1);
        if (capacity <= INLINE) return;
        if (JIXOsapiHeap_allocateArray(&heapSamples, capacity, void *) == nullptr ||
            JIXOsapiHeap_allocateArray(&heapSessions, capacity, int32_t) == nullptr) {
            PRESPsService_logError(END_CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                                   capacity, static_cast<int>(sizeof(void *)));
            failed = true;
            return;
        }
        samples = heapSamples;
        sessions = heapSessions;
    }
    ~MarkerOutputs()
    {
        if (heapSamples != nullptr) JIXOsapiHeap_freeArray(heapSamples);
        if (heapSessions != nullptr) JIXOsapiHeap_freeArray(heapSessions);
    }
    MarkerOutputs(const MarkerOutputs &) = delete;
    MarkerOutputs &operator=(const MarkerOutputs &) = delete;

    static constexpr int32_t INLINE = 8;
    void *inlineSamples[INLINE] = {};
    int32_t inlineSessions[INLINE] = {};
    void **samples = inlineSamples;
    int32_t *sessions = inlineSessions;
    int32_t capacity = INLINE;
    bool failed = false;

private:
    void **heapSamples = nullptr;
    int32_t *heapSessions = nullptr;
};

/* The calling thread's semaphore, registered on first need and removed
 * when the call ends (design note 5). */
struct MarkerSemaphore {
    PRESPsService *service = nullptr;
    REDAWorker *worker = nullptr;
    JIXOsapiSemaphore *semaphore = nullptr;
    REDACursor *cursor = nullptr;
    REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *cursors[2] = {};
    int cursorCount = 0;

    bool obtain()
    {
        if (semaphore != nullptr) return true;
        semaphore = PRESPsReaderWriter_obtainSemaphore(service, &cursor, &reference, cursors,
                                                       &cursorCount, worker);
        return semaphore != nullptr;
    }
    /* Returns: false when the registration could not be removed (logged). */
    bool release()
    {
        bool ok = true;
        if (semaphore != nullptr &&
            !PRESPsReaderWriter_returnSemaphore(service, semaphore, cursor, worker)) {
            ok = false;
        }
        semaphore = nullptr;
        while (cursorCount > 0) REDACursor_finish(cursors[--cursorCount]);
        return ok;
    }
};

/* Returns the markers from slot from on to the history. */
void returnMarkers(PRESPsServiceWriterRW *rw, MarkerOutputs &out, uint32_t from, uint32_t count,
                   REDAWorker *worker)
{
    for (uint32_t i = from; i < count; ++i) {
        if (out.samples[i] == nullptr) continue;
        PRESWriterHistoryDriver_finish(rw->historyDriver, out.samples[i], worker);
        out.samples[i] = nullptr;
    }
}

/* The record open again with the writer enabled. Returns: it, or NULL
 * (logged). */
PRESPsServiceWriterRW *reopen(PRESPsWriterRecordHold &hold, PRESPsServiceWriterRW *rw)
{
    if (!hold.callIn()) return nullptr;
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, END_CONTEXT);
        return nullptr;
    }
    return rw;
}

/* The record open again after a call out; when it cannot be (logged),
 * the markers from slot from on go back to the history all the same:
 * the end's own entry of the area, which they were lent under, still
 * guards the history. Returns: the record, or NULL. */
PRESPsServiceWriterRW *reopenOrReturn(PRESPsWriterRecordHold &hold, PRESPsServiceWriterRW *rw,
                                      MarkerOutputs &out, uint32_t from, uint32_t count,
                                      REDAWorker *worker)
{
    PRESPsServiceWriterRW *open = reopen(hold, rw);
    if (open == nullptr && hold.entered) {
        hold.callOut();
        returnMarkers(rw, out, from, count, worker);
    }
    return open;
}

/* Hands the first count samples of out on, as the history returned them
 * with the marker, each given back to the history after it (design note
 * 4); the record open under hold.
 * Returns: 1, or 0 (logged) with the samples not handed on given back;
 * *rwInOut NULL when the record could not be opened again. */
int handOnMarkers(PRESPsService *service, PRESPsServiceWriterRW **rwInOut,
                  PRESPsWriterRecordHold &hold, MarkerOutputs &out, uint32_t count,
                  const JIXNtpTime &markerTime, REDAWorker *worker)
{
    PRESPsServiceWriterRW *rw = *rwInOut;
    if (count > static_cast<uint32_t>(out.capacity)) count = static_cast<uint32_t>(out.capacity);
    /* the sessions' first available numbers, as the history holds them
     * with the marker, for the writer services */
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t s = out.sessions[i];
        if (s < 0 || s >= rw->sessions.count) continue;
        PRESWriterHistoryDriver_getFirstAvailableSn(
            rw->historyDriver, &rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_SN][s],
            &rw->sessions.value[PRES_PS_SERVICE_SESSION_FIRST_AVAILABLE_VIRTUAL_SN][s], 1,
            &rw->sessions.id[s]);
    }
    const JIXNtpTime noBlocking = {0, 0};
    COMMENDFilterStatus noFilter;
    std::memset(&noFilter, 0, sizeof noFilter);
    int32_t savedWord = 0;
    const bool anonymous = (rw->qos.flags & 0x2u) != 0;
    for (uint32_t i = 0; i < count; ++i) {
        void *sample = out.samples[i];
        if (sample == nullptr) continue;
        const int32_t s = out.sessions[i];
        const auto *h = static_cast<const WriterHistorySessionSample *>(sample);
        const REDASequenceNumber sn = h->sn;
        const REDASequenceNumber virtualSn = h->virtualSn;
        REDASequenceNumber firstUnacked = {0, 0};
        hold.callOut();
        int ok = PRESPsWriter_writeCommendSampleWith(service, &firstUnacked, rw, sample, s, nullptr,
                                                     0, &noFilter, 0, &savedWord, &noBlocking,
                                                     &markerTime, worker);
        if (ok && !anonymous && rw->qos.reliable &&
            (firstUnacked.high != 0 || firstUnacked.low != 0) &&
            !PRESPsService_firstUnackedSnChanged(service, rw, nullptr, &firstUnacked, s, nullptr, 0,
                                                 worker)) {
            PRESPsService_logError(END_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "srw update first uancked sn");
            ok = 0;
        }
        PRESWriterHistoryDriver_finish(rw->historyDriver, sample, worker);
        out.samples[i] = nullptr;
        rw = reopenOrReturn(hold, rw, out, i + 1, count, worker);
        *rwInOut = rw;
        if (rw == nullptr) return 0;
        if (!ok) {
            hold.callOut();
            returnMarkers(rw, out, i + 1, count, worker);
            rw = reopen(hold, rw);
            *rwInOut = rw;
            return 0;
        }
        PRESPsWriterWriteState &w = rw->write;
        if (s >= 0 && s < w.capacity && REDASequenceNumber_isAfter(sn, w.highestSn[s])) {
            w.highestSn[s] = sn;
        }
        if (REDASequenceNumber_isAfter(virtualSn, w.highestSecondSn)) w.highestSecondSn = virtualSn;
    }
    return 1;
}

/* Pass 2 for one enabled writer, its record open under hold: stores the
 * marker (waiting, within the writer's max_blocking_time, while the
 * history has no room) and hands the returned samples on (design note 4).
 * Returns: 1, or 0 (logged) with the markers not handed on returned;
 * *rwInOut NULL when the record could not be opened again. */
int writeMarkers(PRESPsService *service, PRESPsServiceWriterRW **rwInOut,
                 PRESPsWriterRecordHold &hold, MarkerSemaphore &waiting, const JIXNtpTime &start,
                 int *failReason, REDAWorker *worker)
{
    PRESPsServiceWriterRW *rw = *rwInOut;
    MarkerOutputs out(rw->write.capacity);
    if (out.failed) return 0;
    uint32_t count = 0;
    JIXNtpTime markerTime = clockNow(service);
    for (;;) {
        int32_t reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
        count = 0;
        hold.callOut();
        const int stored = PRESWriterHistoryDriver_endCoherentChanges(
            rw->historyDriver, &reason, out.samples, &count, out.sessions);
        /* a batching history may have flushed a batch the marker could
         * not join before it refused: those samples are the history's
         * loans like the marker's */
        if (count > static_cast<uint32_t>(out.capacity)) {
            count = static_cast<uint32_t>(out.capacity);
        }
        rw = reopenOrReturn(hold, rw, out, 0, count, worker);
        *rwInOut = rw;
        if (rw == nullptr) return 0;
        if (stored) break;
        const bool contention = reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_RESOURCE_CONTENTION;
        const bool full = reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_HISTORY_FULL ||
                          reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_HISTORY_FULL ||
                          reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL;
        if (!contention && !full) {
            PRESPsService_logError(END_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "collator endCoherentChanges");
            if (count > 0) {
                hold.callOut();
                returnMarkers(rw, out, 0, count, worker);
                *rwInOut = reopen(hold, rw);
            }
            return 0;
        }
        if (contention) {
            PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, END_CONTEXT, &JIX_LOG_ANY_s,
                               "unexpected outstanding loans");
        }
        /* they go out before the wait: the next try fills the outputs
         * afresh */
        if (count > 0 && !handOnMarkers(service, rwInOut, hold, out, count, markerTime, worker)) {
            return 0;
        }
        rw = *rwInOut;
        if (!waiting.obtain()) return 0;
        /* the record is released while the thread waits: the area must
         * not stay entered on the hold's account */
        hold.leave();
        int32_t blockReason = 0;
        const int woken = PRESPsReaderWriter_blockWriter(service, &blockReason, hold.cursor, rw,
                                                         waiting.semaphore, &waiting.reference,
                                                         &start, nullptr, worker);
        hold.modifying = (hold.cursor->flags & REDA_CURSOR_FLAG_MODIFYING) != 0;
        if (!woken) {
            if (blockReason != 0) setReason(failReason, blockReason);
            *rwInOut = hold.modifying ? rw : nullptr;
            return 0;
        }
        if (!hold.enter()) {
            PRESPsService_logError(END_CONTEXT, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                                   REDAWorker_getName(worker));
            return 0;
        }
        markerTime = clockNow(service);
    }

    if (!handOnMarkers(service, rwInOut, hold, out, count, markerTime, worker)) return 0;
    (*rwInOut)->write.lastWriteTime = markerTime;
    return 1;
}

}  // namespace

int PRESPsWriterGroup_beginCoherentChanges(PRESPsWriterGroup *group, int *failReason,
                                           REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursor *groupCursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, BEGIN_CONTEXT, worker);
    PRESPsServiceWriterGroupRW *g = openPublisher(frame, group, &groupCursor);
    if (g == nullptr) return 0;
    if (g->coherentChangeCount < INT32_MAX) ++g->coherentChangeCount;
    const Publisher p = {g->group.guid.objectId, g->presentation.coherentAccess != 0};
    if (g->coherentChangeCount > 1 || !p.coherentAccess) {
        frame.finish();
        return 1;
    }
    /* design note 3: the publisher's record stays open across the walk */
    WriterWalk walk(group->service, p.objectId, BEGIN_CONTEXT, worker);
    const int ok = walk.forEach([](PRESPsServiceWriterRW *rw) {
        rw->created.coherentChanges = 1;
        if (rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED && rw->historyDriver != nullptr) {
            /* a history that refuses is still walked past */
            (void)PRESWriterHistoryDriver_beginCoherentChanges(rw->historyDriver);
        }
        return true;
    });
    walk.finish();
    frame.finish();
    return ok;
}

int PRESPsWriterGroup_endCoherentChanges(PRESPsWriterGroup *group, int *failReason,
                                         REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    PRESPsService *service = group != nullptr ? group->service : nullptr;
    const JIXNtpTime start = service != nullptr ? clockNow(service) : JIXNtpTime{0, 0};
    REDACursor *groupCursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, END_CONTEXT, worker);
    PRESPsServiceWriterGroupRW *g = openPublisher(frame, group, &groupCursor);
    if (g == nullptr) return 0;
    if (g->coherentChangeCount <= 0) {
        frame.finish();
        setReason(failReason, PRES_RETCODE_NO_COHERENT_CHANGES);
        return 0;
    }
    --g->coherentChangeCount;
    const Publisher p = {g->group.guid.objectId, g->presentation.coherentAccess != 0};
    const bool outermost = g->coherentChangeCount == 0;
    frame.finish(); /* design note 3 */
    if (!outermost || !p.coherentAccess) return 1;

    /* pass 1: every enabled batching writer's batch goes out first */
    {
        WriterWalk walk(service, p.objectId, END_CONTEXT, worker);
        const int flushed = walk.forEach([&](PRESPsServiceWriterRW *rw) {
            if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED || !rw->effectiveBatch.enable) {
                return true;
            }
            int32_t reason = PRES_RETCODE_ERROR;
            if (PRESPsWriter_flushBatchWithCursor(&reason, service, rw, walk.cursor(), 1, 1, &start,
                                                  worker)) {
                return true;
            }
            if (reason == PRES_RETCODE_TIMEOUT) {
                setReason(failReason, PRES_RETCODE_TIMEOUT);
            } else {
                PRESPsService_logError(END_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "flush batch");
            }
            return false;
        });
        if (!flushed) return 0; /* no marker for anybody */
    }

    /* pass 2: the flags go, each enabled writer writes its marker */
    MarkerSemaphore waiting;
    waiting.service = service;
    waiting.worker = worker;
    WriterWalk walk(service, p.objectId, END_CONTEXT, worker);
    int ok = walk.forEach([&](PRESPsServiceWriterRW *rw) {
        rw->created.coherentChanges = 0;
        if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED || rw->historyDriver == nullptr) {
            return true;
        }
        PRESPsWriterRecordHold hold;
        if (!hold.take(walk.cursor(), worker, END_CONTEXT)) return false;
        const int written = writeMarkers(service, &rw, hold, waiting, start, failReason, worker);
        hold.leave();
        return written != 0; /* design note 4: later writers get no marker */
    });
    walk.finish();
    if (!waiting.release()) ok = 0;
    return ok; /* the fail reason stays ERROR on success too */
}
